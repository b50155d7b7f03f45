/*
 * qlk_xact.cpp
 *    Database-link transactions (XA start and prepare, commit, rollback, release), link keys and
 *    their validity across module restarts, link invalidation and the statistics views.
 */
#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qlk_internal.h"
#include "qxt_host_internal.h"

// Every operation here is one request and one reply on a connection obtained for the session id.
// qlkRoundTrip drives most of them: it takes the connection, lets a small builder function encode
// the request, makes the call, and then gives the connection back or hands it to a caller that
// still has to read the reply. The session's transaction flag and xid live behind env->profile and
// are touched only after the module has answered successfully, so a failed call leaves them as
// they were. Link keys are tied to the age of the module process that issued them.
#define QLK_XACT_CONN_TIMEOUT_MS 10000U
// All 64 bits set, which through the QxtKey union is also id 0xFFFFFFFF with version 0xFFFFFFFF.
#define QLK_INVALID_KEY 0xFFFFFFFFFFFFFFFFULL

/* Sends the request built by the caller on a connection of its own; the reply stays in conn. */
typedef CodResult (*QlkBuildFunc)(CsPacket* req, const void* arg);

// Ownership of the connection depends on kept. With NULL it is always returned here. Otherwise a
// result of 0 passes it to the caller, who must call qxtReleaseConn, while on failure it is
// already released and *kept is not set.
static CodResult qlkRoundTrip(QxtEnv* env, CodUint32 sid, CodPointer handler, QlkBuildFunc build, const void* arg,
                              QxtConn** kept)
{
    QxtConn* conn;
    if (qxtGetConn(env, sid, QLK_XACT_CONN_TIMEOUT_MS, &conn) != 0) {
        return -1;
    }
    CodResult rc = build(qxtGetSendPacket(conn), arg);
    if (rc == 0) {
        rc = qxtCall(handler, conn, 0);
    }
    if (rc == 0 && kept != NULL) {
        *kept = conn;
        return 0;
    }
    qxtReleaseConn(conn);
    return rc;
}

// Carries three values through the single const void* that a QlkBuildFunc receives. It can sit on
// the caller's stack because the builder runs before qlkRoundTrip returns.
typedef struct StQlkXactEndArg {
    CodUint8 cmd;
    CodUint32 xid;
    CodBool isLogOut;
} QlkXactEndArg;

static CodResult qlkBuildXactEnd(CsPacket* req, const void* arg)
{
    const QlkXactEndArg* a = static_cast<const QlkXactEndArg*>(arg);
    return qxtEncodeXactEnd(req, a->cmd, a->xid, a->isLogOut);
}

// Shared path of commit, rollback and prepare. For example, a commit without isLogOut clears the
// transaction flag and leaves the recorded xid, while a prepare with isLogOut leaves the flag and
// clears the xid.
static CodResult qlkXactEnd(QxtEnv* env, CodUint8 cmd, CodUint32 sid, CodUint32 xid, CodPointer handler,
                            CodBool isLogOut)
{
    QlkXactEndArg arg = {cmd, xid, isLogOut};
    if (qlkRoundTrip(env, sid, handler, qlkBuildXactEnd, &arg, NULL) != 0) {
        return -1;
    }
    // A prepared transaction is still open until its commit or rollback arrives, so prepare must
    // not mark the session as having none.
    if (cmd != DBLINK_CMD_XA_PREPARE) {
        qxtProfileSetXact(&env->profile, sid, COD_FALSE);
    }
    if (isLogOut) {
        qxtProfileSetXid(&env->profile, sid, QLK_NO_XID);
    }
    return 0;
}

CodResult qlkCommit(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler, CodBool isLogOut)
{
    return qlkXactEnd(hEnv, DBLINK_CMD_COMMIT, sid, xid, handler, isLogOut);
}

CodResult qlkRollback(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler, CodBool isLogOut)
{
    return qlkXactEnd(hEnv, DBLINK_CMD_ROLLBACK, sid, xid, handler, isLogOut);
}

CodResult qlkXaPrepare(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler, CodBool isLogOut)
{
    return qlkXactEnd(hEnv, DBLINK_CMD_XA_PREPARE, sid, xid, handler, isLogOut);
}

static CodResult qlkBuildRelease(CsPacket* req, const void* arg)
{
    return qxtEncodeRelease(req, *static_cast<const CodUint32*>(arg));
}

// Unlike qlkXactEnd, a successful release clears both the flag and the xid unconditionally.
CodResult qlkRelease(QxtEnv* hEnv, CodUint32 sid, CodUint32 xid, CodPointer handler)
{
    if (qlkRoundTrip(hEnv, sid, handler, qlkBuildRelease, &xid, NULL) != 0) {
        return -1;
    }
    qxtProfileSetXact(&hEnv->profile, sid, COD_FALSE);
    qxtProfileSetXid(&hEnv->profile, sid, QLK_NO_XID);
    return 0;
}

// Serves commands that have no body: arg points to the command byte alone. Encoding reports no
// failure, so 0 is returned only to fit QlkBuildFunc.
static CodResult qlkBuildEmpty(CsPacket* req, const void* arg)
{
    qxtEncodeEmpty(req, *static_cast<const CodUint8*>(arg));
    return 0;
}

// The new xid exists only in the reply, so the connection is kept past the round trip. Only the
// xid is recorded; the transaction flag is not set here.
CodResult qlkXaStart(QxtEnv* hEnv, CodUint32 sid, CodPointer handler)
{
    CodUint8 cmd = DBLINK_CMD_XA_START;
    QxtConn* conn;
    if (qlkRoundTrip(hEnv, sid, handler, qlkBuildEmpty, &cmd, &conn) != 0) {
        return -1;
    }
    CodUint32 xid;
    CodResult rc = qxtDecodeXaStartReply(qxtGetRecvPacket(conn), &xid);
    // Released after decoding, because the reply lies in the connection's packet, and before rc is
    // tested, so that both outcomes give it back.
    qxtReleaseConn(conn);
    if (rc != 0) {
        return -1;
    }
    qxtProfileSetXid(&hEnv->profile, sid, xid);
    return 0;
}

static CodResult qlkBuildGetKey(CsPacket* req, const void* arg)
{
    const QlkLinkDef* link = static_cast<const QlkLinkDef*>(arg);
    return qxtEncodeGetKey(req, link->uid, &link->name, &link->user, &link->pwd, &link->authUser, &link->authPwd,
                           &link->connString);
}

// Does the steps of qlkRoundTrip by hand because it needs the connection's serverAge before the
// call. *age is therefore set even if a later step fails, but key may be used only when 0 is
// returned.
CodResult qlkGetLinkKey(QxtEnv* hEnv, CodUint32 sid, const QlkLinkDef* link, QxtKey* key, CodUint32* age,
                        CodPointer handler)
{
    QxtConn* conn;
    if (qxtGetConn(hEnv, sid, QLK_XACT_CONN_TIMEOUT_MS, &conn) != 0) {
        return -1;
    }
    *age = conn->serverAge;
    CodResult rc = qlkBuildGetKey(qxtGetSendPacket(conn), link);
    if (rc == 0) {
        rc = qxtCall(handler, conn, 0);
    }
    if (rc == 0) {
        rc = qxtDecodeKeyReply(qxtGetRecvPacket(conn), key);
    }
    qxtReleaseConn(conn);
    return rc;
}

// A key is good only for the module process that issued it: one fetched at age 3 is refused as
// soon as qxtEnvServerAge reports 4, and the caller has to fetch a new one.
CodBool qlkIsValidLinkKey(QxtEnv* hEnv, QxtKey key, CodUint32 age)
{
    if (key.value == QLK_INVALID_KEY) {
        return COD_FALSE;
    }
    return age == qxtEnvServerAge(hEnv) ? COD_TRUE : COD_FALSE;
}

// Holds borrowed pointers only; name and meta must stay valid until qlkInvalidateDblink returns.
typedef struct StQlkInvalidateArg {
    const CodText* name;
    CodUint64 remoteKey;
    const QlkInvalidateMeta* meta;
} QlkInvalidateArg;

static CodResult qlkBuildInvalidate(CsPacket* req, const void* arg)
{
    const QlkInvalidateArg* a = static_cast<const QlkInvalidateArg*>(arg);
    return qxtEncodeInvalidate(req, a->remoteKey, a->meta->uid, a->meta->xid, a->name);
}

CodResult qlkInvalidateDblink(QxtEnv* hEnv, CodUint32 sid, const CodText* name, CodUint64 remoteKey,
                              const QlkInvalidateMeta* meta, CodPointer handler)
{
    QlkInvalidateArg arg = {name, remoteKey, meta};
    if (qlkRoundTrip(hEnv, sid % 65536U, handler, qlkBuildInvalidate, &arg, NULL) != 0) {
        return -1;
    }
    // Without an xid the request concerned no transaction, so the session's flag stays untouched.
    // The recorded xid is not cleared in either case.
    if (meta->xid != QLK_NO_XID) {
        qxtProfileSetXact(&hEnv->profile, sid, COD_FALSE);
    }
    return 0;
}

/* The reply goes into the caller's packet before the connection is free for another caller. */
static CodResult qlkStatInfo(QxtEnv* env, CodUint8 cmd, CodUint32 sid, CodPointer handler, CsPacket* viewPacket,
                             CodUint32* rowCount)
{
    QxtConn* conn;
    if (qlkRoundTrip(env, sid, handler, qlkBuildEmpty, &cmd, &conn) != 0) {
        return -1;
    }
    CsPacket* ack = qxtGetRecvPacket(conn);
    CodUint32 size = ack->head->size;
    CodResult rc = 0;
    // The limit is the caller's buffer, not the connection's. A reply of exactly bufSize bytes
    // still fits.
    if (size > viewPacket->bufSize) {
        COD_RAISE(ERR_QXT_SIZE_TOO_LARGE, "the size of qxt packet is too large");
        rc = -1;
    } else {
        memcpy(viewPacket->buf, ack->buf, size);
        // The bytes were copied unconverted, so the copy needs the reply's byte-order mark before
        // qxtSetViewFetchInfo reads numbers from it.
        viewPacket->diffEndian = ack->diffEndian;
        CsPacket* view;
        rc = qxtSetViewFetchInfo(viewPacket, &view, rowCount);
    }
    // Reached on the oversized path too, so the connection is returned whatever rc is.
    qxtReleaseConn(conn);
    return rc;
}

// The three statistics entry points differ only in the command byte they pass to qlkStatInfo.
CodResult qlkGetObjStatInfo(QxtEnv* hEnv, CodUint32 sid, CodPointer handler, CsPacket* viewPacket, CodUint32* rowCount)
{
    return qlkStatInfo(hEnv, DBLINK_CMD_OBJ_STAT, sid, handler, viewPacket, rowCount);
}

CodResult qlkGetMemStatInfo(QxtEnv* hEnv, CodUint32 sid, CodPointer handler, CsPacket* viewPacket, CodUint32* rowCount)
{
    return qlkStatInfo(hEnv, DBLINK_CMD_MEM_STAT, sid, handler, viewPacket, rowCount);
}

CodResult qlkGetXactStatInfo(QxtEnv* hEnv, CodUint32 sid, CodPointer handler, CsPacket* viewPacket,
                             CodUint32* rowCount)
{
    return qlkStatInfo(hEnv, DBLINK_CMD_XACT_STAT, sid, handler, viewPacket, rowCount);
}
