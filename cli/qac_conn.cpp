/*
 * qac_conn.cpp
 *    Connection handles: allocation and freeing, attributes, character-set ratios, statement
 *    invalidation and the release of what a lost link leaves.
 */
#include "qac_conn_internal.h"

#include <iconv.h>

#include <cstring>

#include "error/oxi_qac_errors.h"
#include "qac_handle_internal.h"
#include "qac_lob_internal.h"
#include "qac_request_internal.h"
#include "qac_exec_internal.h"
#include "qac_ha_internal.h"
#include "qac_xact_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_fmt.h"

// Code here reaches these operations through the table and tests an entry for null before calling
// it. setIsolation reports a null entry as not available, while the other callers skip the step.
// C++ requires the initialisers to follow the order in which the members are declared.
QacConnOps gQacConnOps = {
    .qacSetTxnIsolation = qacSetTxnIsolation,
    .qacEnableServerOutput = qacSetSrvOutPut,
    .qacDeleteHeartBeat = qacDeleteHeartBeat,
    .qacTafSucceedCheckReq = qacTafSucceedCheckReq,
    .qacProcessNetIoErrorBySelf = qacProcessNetIoErrorBySelf,
    .qacProcessNetIoErrorByHeartBeat = qacProcessNetIoErrorByHeartBeat,
    .qacHaConnect = qacHaConnect,
    .qacLoadBalanceConnect = qacLoadBalanceConnect,
    .qacAddHeartBeat = qacAddHeartBeat,
    .qacCacheOutput = qacCacheOutput,
    .qacAttachReturnResult = qacAttachReturnResult,
    .qacDirectExecute = qacDirectExecute,
};

namespace {

// This helper and the four after it record an error and return -1, so that an attribute case can
// fail with a single return statement.
QacResult unknownAttr()
{
    COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    return -1;
}

QacResult readonlyAttr()
{
    COD_RAISE(ERR_QAC_ATTR_READONLY, "attribute is readonly");
    return -1;
}

QacResult disconnected()
{
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

QacResult setAfterConnected()
{
    COD_RAISE(ERR_QAC_INVALID_ATTR_SET_AFTER_CONNECTED, "invalid attr set after connected");
    return -1;
}

QacResult invalidParameter(const CodChar* reason)
{
    COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
    return -1;
}

QacResult checkConnHandle(QacHandle handle)
{
    return checkHandleOfType(handle, QAC_HANDLE_DBC, "QAC_HANDLE_DBC");
}

// A 32-bit value of at least four bytes, else 8004 naming what.
QacResult readUint32(const QacVoid* value, QacInt32 len, const CodChar* what, CodUint32* out)
{
    // The size is cast to signed so that a negative len fails the test. Compared as unsigned, -1
    // would count as a huge buffer. On failure the output is left untouched.
    if (len < static_cast<QacInt32>(sizeof(CodUint32))) {
        return qacBufferTooSmall(what);
    }
    // The bytes are copied because the caller's buffer need not be aligned for a 32-bit read.
    // Bytes beyond the fourth are ignored.
    memcpy(out, value, sizeof(CodUint32));
    return 0;
}

// The counterpart of readUint32. Narrower fields are widened by the parameter type, so the caller
// always receives four bytes.
QacResult writeUint32(QacVoid* value, QacInt32 bufLen, const CodChar* what, CodUint32 in)
{
    if (bufLen < static_cast<QacInt32>(sizeof(CodUint32))) {
        return qacBufferTooSmall(what);
    }
    memcpy(value, &in, sizeof(in));
    return 0;
}

// Hands out the address itself, not what it points to, so the buffer must hold a full pointer.
QacResult writePointer(QacVoid* value, QacInt32 bufLen, const CodChar* what, const void* in)
{
    if (bufLen < static_cast<QacInt32>(sizeof(CodPointer))) {
        return qacBufferTooSmall(what);
    }
    memcpy(value, &in, sizeof(in));
    return 0;
}

// Which attributes must come with a value, before any other check of theirs.
bool needsValue(CodInt32 attr)
{
    switch (attr) {
        case QAC_ATTR_LOGONINFO:
        case QAC_ATTR_AUTOCOMMIT:
        case QAC_ATTR_STATEMENT_COUNT:
        case QAC_ATTR_PACKET_SIZE:
        case QAC_ATTR_TXN_ISOLATION:
        case QAC_ATTR_NUMWIDTH:
        case QAC_ATTR_AUTOTRACE:
        case QAC_ATTR_CREDT:
        case QAC_ATTR_HEARTBEAT_ENABLED:
        case QAC_ATTR_CLIENT_COMPAT_VECTOR:
            return true;
        // A null value is meaningful for some of the remaining attributes: it clears the TAF
        // callback, switches server output off, or is stored as the output context. Read-only and
        // unknown ids must reach their own errors instead of a complaint about the value.
        default:
            return false;
    }
}

// Checks run from the cheapest up: length, range, connection, then whether anything changes at
// all. Only a new level on a live connection reaches the operation.
QacResult setIsolation(QacConnection* conn, const QacVoid* value, QacInt32 len)
{
    CodUint32 level = 0;
    if (readUint32(value, len, "attribute ISOLATION", &level) != 0) {
        return -1;
    }
    // The level is unsigned, so this one comparison bounds it on both sides.
    if (level > QAC_TXN_SERIALIZABLE) {
        COD_RAISE(ERR_QAC_TXN_ISOLATION_INVALID, "invalid transaction isolation level");
        return -1;
    }
    if (!conn->attr.connected) {
        return disconnected();
    }
    // Asking for the level already in force succeeds without calling the operation.
    if (level == conn->attr.isoLevel) {
        return 0;
    }
    if (gQacConnOps.qacSetTxnIsolation == nullptr) {
        return qacNotAvailable("transaction isolation level");
    }
    if (gQacConnOps.qacSetTxnIsolation(conn, level) != 0) {
        return -1;
    }
    // Stored only after the operation has succeeded, so qacGetConnAttr never reports a level that
    // was refused.
    conn->attr.isoLevel = static_cast<CodUint8>(level);
    return 0;
}

// Accepts one of two mode names, and only before the connection is made. The connected test comes
// before the name test, so on a live connection even a wrong name is reported as set too late.
QacResult setClientCompatVector(QacConnection* conn, const QacVoid* value, QacInt32 len)
{
    // A length equal to the array size is refused too, because the terminating NUL needs the last
    // byte.
    if (len >= QAC_COMPAT_VECTOR_SIZE) {
        return invalidParameter("the size of COMPAT_VECTOR is too long");
    }
    if (conn->attr.connected) {
        return setAfterConnected();
    }
    // The value comes with a length and need not end in a NUL, so it is wrapped as a text. The
    // const_cast only fits the field's type.
    CodText mode = {static_cast<CodChar*>(const_cast<QacVoid*>(value)), static_cast<CodUint32>(len), 0};
    if (codTextCompareStr(&mode, "MYSQL", CASE_INS) != 0 && codTextCompareStr(&mode, "ZORVEL", CASE_INS) != 0) {
        return invalidParameter("invalid value of COMPAT_VECTOR");
    }
    // The caller's bytes are stored as given, so the letter case used by the program is kept.
    memcpy(conn->attr.clientSetCompatVector, value, static_cast<size_t>(len));
    conn->attr.clientSetCompatVector[len] = '\0';
    return 0;
}

// Writes the logon time as text. While no time is recorded the result is an empty string with
// length 0, not an error.
QacResult getLogonTime(const QacConnection* conn, QacVoid* value, QacInt32 bufLen, QacInt32* stringLength)
{
    CodChar* out = static_cast<CodChar*>(value);
    CodText text = {out, 0, 0};
    if (conn->attr.lolgonTime != 0) {
        // The length leaves out the NUL that sizeof counts at the end of the format.
        CodText fmt = {const_cast<CodChar*>(QAC_LOGON_TIME_FORMAT), sizeof(QAC_LOGON_TIME_FORMAT) - 1, 0};
        DateTimeElmtMember member;
        memset(&member, 0, sizeof(member));
        member.fmt = &fmt;
        // One byte stays for the NUL.
        if (codTimestamp2Text(conn->attr.lolgonTime, &member, &text, static_cast<CodUint32>(bufLen) - 1) != 0) {
            return -1;
        }
    }
    // The terminator is written on both paths. The length reported below does not count it.
    out[text.len] = '\0';
    if (stringLength != nullptr) {
        *stringLength = static_cast<QacInt32>(text.len);
    }
    return 0;
}

// Gives the most bytes in the wide set that one byte of the narrow set can turn into, rounded up.
// Widths 4 and 1 give (4 - 1) / 1 + 1 = 4; widths 3 and 2 give (3 - 1) / 2 + 1 = 2, where plain
// division would give 1 and leave a buffer too small.
CodUint32 widthRatio(CodUint32 wide, CodUint32 narrow)
{
    CodUint32 maxWidth = gMaxCharWidth[wide & 0xFF];
    CodUint32 minWidth = gMinCharWidth[narrow & 0xFF];
    if (minWidth == 0) {
        minWidth = 1;  // an unnamed id: count bytes one for one
    }
    // This also catches a maximum width of 0, for which the subtraction below would wrap round to
    // a huge number.
    if (maxWidth <= minWidth) {
        return 1;
    }
    return (maxWidth - 1) / minWidth + 1;
}

// The slot storage, then the record, both through the array's own callbacks.
void destroyStmtArray(ObjectArray* stmts)
{
    objArrayDestroyWithCb(stmts);
    objArrayFreeWithCb(stmts, stmts);
}

// Gives the number of slots to visit, not the number of live statements, so callers must skip null
// entries.
CodUint32 stmtWalkBound(const QacConnection* conn)
{
    if (conn->stmts == nullptr) {
        return 0;
    }
    // A freed statement leaves a null slot below live ones: the walk covers every slot.
    return conn->stmts->count;
}

}  // namespace

// Creates a connection record that is not yet connected. A null env selects the client's default
// environment. The caller's pointer is set only on success, and each failure releases what was
// built before it.
QacResult qacAllocConn(QacEnv* env, QacConnection** conn)
{
    if (checkHandleNotNull(conn) != 0) {
        return -1;
    }
    if (env == nullptr) {
        (void)qacInitDefaultEnv();
        (void)qacInitEncryptEngine();
        env = &gClientEnv;
    }
    // The results of the default initialisation above are dropped; this check judges the default
    // environment in the same way as one the caller supplied.
    if (checkHandleOfType(env, QAC_HANDLE_ENV, "QAC_HANDLE_ENV") != 0) {
        return -1;
    }
    QacPointer mem = nullptr;
    if (qacAllocFor(env, sizeof(QacConnection), "creating connection", &mem) != 0) {
        return -1;
    }
    QacConnection* record = static_cast<QacConnection*>(mem);
    // qacFreeConn relies on this zeroing: it tells by null pointers and cleared connected flags
    // which parts were never set up.
    memset(static_cast<void*>(record), 0, sizeof(QacConnection));
    record->env = env;
    record->type = QAC_HANDLE_DBC;
    if (objArrayCreateWithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, &record->stmts) != 0) {
        qacFree(env, record);
        return -1;
    }
    if (listCreate2WithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, QAC_LOB_LIST_EXTENT, QAC_LOB_LIST_ITEM_SIZE,
                          &record->updateKnlLobList) != 0) {
        // Undone in reverse order. The array must go before the environment frees the record,
        // which holds the only pointer to it.
        destroyStmtArray(record->stmts);
        qacFree(env, record);
        return -1;
    }
    record->chunkSize = QAC_CHUNK_SIZE_UNKNOWN;
    *conn = record;
    return 0;
}

// Statements are freed first, while the session is still there, then comes the logout, then the
// link, then the memory, and the record last. Fields are cleared as their contents go, so later
// steps do not meet freed memory. A null connection is accepted.
void qacFreeConn(QacConnection* conn)
{
    if (conn == nullptr) {
        return;
    }
    if (conn->stmts != nullptr) {
        // The bound is taken once before the loop, while each slot is read afresh, so statements
        // may leave the array as they are freed.
        CodUint32 bound = stmtWalkBound(conn);
        for (CodUint32 i = 0; i < bound; i++) {
            QacHandle stmt = objArrayGet(conn->stmts, i);
            if (stmt != nullptr && gQacHandleOps.qacFreeStmt != nullptr) {
                (void)gQacHandleOps.qacFreeStmt(stmt, COD_FALSE);
            }
        }
        destroyStmtArray(conn->stmts);
        conn->stmts = nullptr;
        conn->stmtCount = 0;
    }
    if (conn->attr.connected) {
        // Comparing the code before and after keeps an error the program has not yet read: it is
        // wiped only when the logout has changed the code.
        CodError before = codGetErrorCode();
        qacDisconnectWithLogout(conn, COD_TRUE);
        if (codGetErrorCode() != before) {
            codCleanCurError();  // freeing never fails: a failed logout is forgotten
        }
    }
    // The link has its own connected flag, apart from the session's, so a link that is still open
    // here is closed even when no logout took place.
    if (conn->link.connected) {
        csDisconnect(&conn->link);
    }
    qacFreePacket(conn, conn->lobPacket);
    qacFreePacket(conn, conn->cursorPacket);
    conn->lobPacket = nullptr;
    conn->cursorPacket = nullptr;
    // The packet itself is part of the record; only its buffer is a separate allocation.
    if (conn->packet.buf != nullptr) {
        qacFree(conn->env, conn->packet.buf);
        conn->packet.buf = nullptr;
    }
    // Locators live on in the environment; none may keep pointing at this record.
    qacLobDetachAll(conn);
    if (conn->updateKnlLobList != nullptr) {
        listDestroyWithCb(conn->updateKnlLobList);
        conn->updateKnlLobList = nullptr;
    }
    qacFreeResultSetPackets(conn);
    // The text buffers are released while the list that leads to them still exists; destroying the
    // list first would lose them.
    if (conn->output != nullptr) {
        qacFreeOutputStrBuf(conn->env, conn->output);
        listDestroyWithCb(conn->output);
        conn->output = nullptr;
    }
    if (conn->iconvContext.handle != nullptr) {
        // A descriptor from iconv holds resources of its own, which freeing the record would not
        // return.
        iconv_close(static_cast<iconv_t>(conn->iconvContext.handle));
        conn->iconvContext.handle = nullptr;
    }
    qacFreeTcpIpPortList(&conn->connInfo);
    qacReleaseSSLCtx(conn, &gClientEnv.sslInitAttr.callbackSet);
    // Kept for logging in again after a failover; they must not outlive the handle.
    explicit_bzero(conn->connInfo.pwd, sizeof(conn->connInfo.pwd));
    // A plain memset just before the free could be removed by the compiler as a store nobody
    // reads; explicit_bzero is guaranteed to stay.
    explicit_bzero(conn->connInfo.uKeyPin, sizeof(conn->connInfo.uKeyPin));
    // The mark is cleared before the memory goes back, so the block is not returned still labelled
    // as a connection.
    conn->type = QAC_HANDLE_UNKNOWN;
    qacFree(conn->env, conn);
}

// Checks the handle and length, then the id, then the value, and only then applies the rules of
// the single attribute. Several settings are fixed once connected, because the session already
// depends on them.
QacResult qacSetConnAttr(QacHandle handle, QacConnAttr attr, QacVoid* value, QacInt32 len)
{
    if (checkConnHandle(handle) != 0 || checkAttrSetBufValid(len) != 0) {
        return -1;
    }
    CodInt32 id = static_cast<CodInt32>(attr);
    // Testing the id before the value means that these ids are reported as unknown even when the
    // value is null.
    if (id <= 0 || id == 2 || id >= QAC_CONN_ATTR_LIMIT) {
        return unknownAttr();
    }
    if (needsValue(id) && checkValueNotNull(value) != 0) {
        return -1;
    }
    QacConnection* conn = static_cast<QacConnection*>(handle);
    QacConnectionAttr* a = &conn->attr;
    CodUint32 number = 0;
    switch (id) {
        case QAC_ATTR_LOGONINFO:
            if (len < static_cast<QacInt32>(sizeof(CodPointer))) {
                return qacBufferTooSmall("attribute LOGONINFO");
            }
            return codStrCopy(static_cast<const CodChar*>(value), a->logonInfo, QAC_LOGON_INFO_SIZE);
        case QAC_ATTR_AUTOCOMMIT:
            if (readUint32(value, len, "attribute AUTOCOMMIT", &number) != 0) {
                return -1;
            }
            // Any non-zero number switches autocommit on. Only the flag changes here; no request
            // is sent.
            a->autoCommit = number != 0;
            return 0;
        case QAC_ATTR_STATEMENT_COUNT:
            // Stored for the program: no walk over the statements takes its bound from it.
            return readUint32(value, len, "attribute STATEMENT COUNT", &conn->stmtCount);
        case QAC_ATTR_PACKET_SIZE:
            if (readUint32(value, len, "attribute PACKET SIZE", &number) != 0) {
                return -1;
            }
            // Both limits are themselves allowed sizes. A number outside them is refused as
            // invalid even on a live connection, since that test comes later.
            if (number < QAC_MIN_PACKET_SIZE || number > QAC_MAX_PACKET_SIZE) {
                COD_RAISE(ERR_QAC_PACKET_SIZE_INVALID, "invalid packet size");
                return -1;
            }
            // Once connected it holds the size the greeting agreed, which sizes every buffer the
            // server's packets are read into: another value would cut the next answer short.
            if (a->connected) {
                return setAfterConnected();
            }
            a->packetSize = number;
            return 0;
        case QAC_ATTR_TXN_ISOLATION:
            return setIsolation(conn, value, len);
        case QAC_ATTR_SERVER_OUTPUT: {
            // The value is the callback itself, not the address of a variable holding one. Null
            // means that output is to be switched off.
            QacServerOutput callback = reinterpret_cast<QacServerOutput>(value);
            a->serverOutput = callback;
            // The callback stays stored and the switch is not reported: the error record is
            // put back as it was, whether or not the switch already did so itself.
            QacErrorState before;
            qacSaveErrorState(&before);
            if (gQacConnOps.qacEnableServerOutput != nullptr &&
                gQacConnOps.qacEnableServerOutput(conn, callback != nullptr) != 0) {
                qacRestoreErrorState(&before);
            }
            return 0;
        }
        case QAC_ATTR_NUMWIDTH:
            // Read straight into the field, which keeps its old number when the buffer is too
            // short.
            return readUint32(value, len, "attribute NUMWIDTH SIZE", &a->numwidth);
        case QAC_ATTR_AUTOTRACE:
            if (readUint32(value, len, "attribute AUTOTRACE", &number) != 0) {
                return -1;
            }
            // The field holds one byte, so only the low byte survives: 257 is stored as 1.
            a->autoTrace = static_cast<CodUint8>(number & 0xFF);
            return 0;
        case QAC_ATTR_CREDT:
            a->credt = *static_cast<const CodUint8*>(value);
            return 0;
        case QAC_ATTR_TAF_CALLBACK:
            // The size test comes before the null test, so clearing the callback with a null value
            // still needs the full structure length.
            if (len < static_cast<QacInt32>(sizeof(QacTafCallbackStruct))) {
                return qacBufferTooSmall("attribute TAF CALLBACK");
            }
            if (value == nullptr) {
                memset(&conn->tafCallback, 0, sizeof(conn->tafCallback));
            } else {
                memcpy(&conn->tafCallback, value, sizeof(conn->tafCallback));
            }
            return 0;
        case QAC_ATTR_SERVER_OUT_CTX:
            // The pointer is kept without being read, and qacGetConnAttr hands the same pointer
            // back. What it points to stays the program's to manage.
            a->serverOutCtx = value;
            return 0;
        case QAC_ATTR_HEARTBEAT_ENABLED:
            if (a->connected) {
                return setAfterConnected();
            }
            a->isHbEnabled = *static_cast<const CodUint8*>(value);
            return 0;
        case QAC_ATTR_CLIENT_COMPAT_VECTOR:
            return setClientCompatVector(conn, value, len);
        case QAC_ATTR_TAF_ENABLED:
        case QAC_ATTR_MAX_NCHARSET_RATIO:
        case QAC_ATTR_SERVER_COMPAT_VECTOR:
            return readonlyAttr();
        default:  // 4, 12, 13, 19
            return unknownAttr();
    }
}

// Each case checks the room its own type needs. Only the two text attributes, logon time and
// server compatibility vector, fill in stringLength; for the others it is left as it was.
QacResult qacGetConnAttr(QacHandle handle, QacConnAttr attr, QacVoid* value, QacInt32 bufLen, QacInt32* stringLength)
{
    if (checkConnHandle(handle) != 0 || checkAttrGetBufValid(value, bufLen) != 0) {
        return -1;
    }
    QacConnection* conn = static_cast<QacConnection*>(handle);
    const QacConnectionAttr* a = &conn->attr;
    CodUint8* byte = static_cast<CodUint8*>(value);
    switch (static_cast<CodInt32>(attr)) {
        case QAC_ATTR_LOGONINFO:
            // The caller receives an address inside the connection record. It shows later changes
            // and is invalid once the connection is freed.
            return writePointer(value, bufLen, "attribute LOGONINFO", a->logonInfo);
        // One byte is written, although qacSetConnAttr reads four for this attribute, so a caller
        // passing a wider variable must clear it first.
        case QAC_ATTR_AUTOCOMMIT:
            *byte = a->autoCommit;
            return 0;
        case QAC_ATTR_STATEMENT_COUNT:
            return writeUint32(value, bufLen, "attribute STATEMENT COUNT", conn->stmtCount);
        case QAC_ATTR_PACKET_SIZE:
            return writeUint32(value, bufLen, "attribute PACKET SIZE", a->packetSize);
        case QAC_ATTR_TXN_ISOLATION:
            return writeUint32(value, bufLen, "attribute ISOLATION", a->isoLevel);
        case QAC_ATTR_NUMWIDTH:
            return writeUint32(value, bufLen, "attribute NUMWIDTH SIZE", a->numwidth);
        case QAC_ATTR_AUTOTRACE:
            return writeUint32(value, bufLen, "attribute AUTOTRACE", a->autoTrace);
        case QAC_ATTR_CREDT:
            *byte = a->credt;
            return 0;
        case QAC_ATTR_MAX_CHARSET_RATIO:
            // Worked out on each call from the two character sets, so it follows a change in
            // either of them.
            return writeUint32(value, bufLen, "attribute MAX CHARSET RATIO", qacGetMaxCharsetRatio(conn));
        case QAC_ATTR_TRANSACTION_IN_PROGRESS:
            // Any status other than idle or end counts as a transaction in progress.
            return writeUint32(value, bufLen, "attribute TRANSACTION_IN_PROGRESS",
                               a->xactStatus == QAC_XACT_IDLE || a->xactStatus == QAC_XACT_END ? 0 : 1);
        case QAC_ATTR_TAF_ENABLED:
            // The answer is given only for a live connection. Failover must be switched on and
            // also have a type other than none to be reported as enabled.
            if (!a->connected) {
                return disconnected();
            }
            *byte = conn->connInfo.tafConfig.tafOn && conn->connInfo.tafConfig.tafType != QAC_TAF_TYPE_NONE;
            return 0;
        case QAC_ATTR_TAF_CALLBACK:
            if (bufLen < static_cast<QacInt32>(sizeof(QacTafCallbackStruct))) {
                return qacBufferTooSmall("attribute TAF CALLBACK");
            }
            memcpy(value, &conn->tafCallback, sizeof(conn->tafCallback));
            return 0;
        case QAC_ATTR_SERVER_OUT_CTX:
            return writePointer(value, bufLen, "attribute SERVER_OUT_CTX", a->serverOutCtx);
        case QAC_ATTR_MAX_NCHARSET_RATIO:
            return writeUint32(value, bufLen, "attribute MAX NCHARSET RATIO", qacGetMaxNcharsetRatio(conn));
        case QAC_ATTR_HEARTBEAT_ENABLED:
            *byte = a->isHbEnabled;
            return 0;
        case QAC_ATTR_LOGON_TIME:
            return getLogonTime(conn, value, bufLen, stringLength);
        case QAC_ATTR_SERVER_COMPAT_VECTOR: {
            if (!a->connected) {
                return disconnected();
            }
            // The search stops one byte short of the array size, so the length is bounded even if
            // no NUL is found.
            CodUint32 len = static_cast<CodUint32>(strnlen(a->serverCompatVector, QAC_COMPAT_VECTOR_SIZE - 1));
            // An equal size is refused because the NUL needs one byte more: a vector of 5
            // characters needs a buffer of at least 6.
            if (len >= static_cast<CodUint32>(bufLen)) {
                return qacBufferTooSmall("attribute COMPAT_VECTOR");
            }
            memcpy(value, a->serverCompatVector, len);
            static_cast<CodChar*>(value)[len] = '\0';
            if (stringLength != nullptr) {
                *stringLength = static_cast<QacInt32>(len);
            }
            return 0;
        }
        default:  // 0, 2, 4, 8, 21 and above
            return unknownAttr();
    }
}

// Sets the client's compatibility vector, since the server's own is read-only. It goes through
// qacSetConnAttr, so it too must be called before connecting.
QacResult qacSetServerCompatVector(QacHandle conn, const QacChar* mode)
{
    // strlen below needs a real string, so null is turned away first.
    if (checkValueNotNull(mode) != 0) {
        return -1;
    }
    return qacSetConnAttr(conn, static_cast<QacConnAttr>(QAC_ATTR_CLIENT_COMPAT_VECTOR),
                          const_cast<QacChar*>(mode), static_cast<QacInt32>(strlen(mode))) == 0
               ? 0
               : -1;
}

// There is no result to return, so a null handle or one of another type is ignored silently. A
// null callback removes the earlier one.
void qacSetDigestCallback(QacHandle conn, QacGetDigestCB cb)
{
    if (conn != nullptr && static_cast<QacConnection*>(conn)->type == QAC_HANDLE_DBC) {
        static_cast<QacConnection*>(conn)->getDigest = cb;
    }
}

// Tells how far server text can grow when converted for the client. If the widest client character
// has 4 bytes and the narrowest server character 1, the ratio is 4, and 10 server bytes may need
// 40. Equal sets, or no connection, give 1.
QacUint32 qacGetMaxCharsetRatio(QacConnection* conn)
{
    if (conn == nullptr || conn->env->charset == conn->attr.serverCharset) {
        return 1;
    }
    return widthRatio(conn->env->charset, conn->attr.serverCharset);
}

// The same measure with UTF16 as the source set in place of the server's character set, which
// plays no part here.
QacUint32 qacGetMaxNcharsetRatio(QacConnection* conn)
{
    if (conn == nullptr || conn->env->charset == UTF16) {
        return 1;
    }
    return widthRatio(conn->env->charset, UTF16);
}

// Measures the opposite direction, from client text to server text, so the server's set is now the
// wide side. It takes the sets directly and needs no connection.
QacUint32 qacGetMaxReverseCharsetRatio(QacUint16 serverCharset, QacUint16 clientCharset)
{
    if (serverCharset == clientCharset) {
        return 1;
    }
    return widthRatio(serverCharset, clientCharset);
}

// Statements stay allocated and attached to the connection; each live one only loses its server
// id, so it cannot go on naming something in a session that has ended.
void qacSetStmtInvalid(QacConnection* conn)
{
    if (gQacHandleOps.qacSetStmtServerId == nullptr) {
        return;
    }
    CodUint32 bound = stmtWalkBound(conn);
    for (CodUint32 i = 0; i < bound; i++) {
        QacHandle stmt = objArrayGet(conn->stmts, i);
        if (stmt != nullptr) {
            gQacHandleOps.qacSetStmtServerId(stmt, QAC_STMT_ID_INVALID);
        }
    }
}

// Closes the link without the logout that qacFreeConn performs. The record and its statements
// survive, and the ids are invalidated because they belonged to the closed session.
void qacDoDisconnect(QacConnection* conn)
{
    csDisconnect(&conn->link);
    qacSetStmtInvalid(conn);
}

// Releases only the heartbeat entry and the address list. The record itself, with its statements
// and packets, is left for qacFreeConn.
void qacReleaseConnResource(QacConnection* conn)
{
    if (gQacConnOps.qacDeleteHeartBeat != nullptr) {
        gQacConnOps.qacDeleteHeartBeat(conn, QAC_HB_CHAIN_REMOVE_SELF);
    }
    qacFreeTcpIpPortList(&conn->connInfo);
}

void qacFreeTcpIpPortList(QacConnectionInfo* info)
{
    if (info->tcpIpPorts != nullptr) {
        listDestroyWithCb(info->tcpIpPorts);
        // Clearing the pointer makes a second call harmless, which matters because
        // qacReleaseConnResource and qacFreeConn both call this for the same connection.
        info->tcpIpPorts = nullptr;
    }
}
