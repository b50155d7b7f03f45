/*
 * qxt_conn.cpp
 *    The connection pool and the remote call. A connection is held by one caller at a time, so
 *    its link and packets need no lock; only the stripes' free lists are shared.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "utils/oxi_utilities.h"
#include "utils/oxi_timer.h"
#include "qxt_env_internal.h"
#include "qxt_host_internal.h"

static void qxtPushFree(QxtConnMngr* mngr, QxtConn* conn)
{
    IdList* list = &mngr->pools[conn->id % QXT_POOL_STRIPES].list;
    if (list->count == 0) {
        list->head = conn->id;
        list->tail = conn->id;
        conn->next = QXT_NO_CONN;
    } else {
        conn->next = list->head;
        list->head = conn->id;
    }
    list->count++;
}

CodResult qxtCreateConnMngr(QxtEnv* env)
{
    QxtConnMngr* mngr = &env->connMngr;
    CodUint32 count = env->profile.conns < QXT_MIN_CONNS ? QXT_MIN_CONNS : env->profile.conns;
    CodUint64 bytes = (CodUint64)count * sizeof(QxtConn);
    mngr->items = static_cast<QxtConn*>(calloc(count, sizeof(QxtConn)));
    if (mngr->items == NULL) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)bytes, "connection pool");
        return -1;
    }
    mngr->count = count;
    for (CodUint32 i = 0; i < QXT_POOL_STRIPES; i++) {
        mngr->pools[i].lock = 0;
        mngr->pools[i].list = IdList{QXT_NO_CONN, QXT_NO_CONN, (CodUint32)sizeof(QxtConn), 0};
    }
    for (CodUint32 i = 0; i < count; i++) {
        QxtConn* conn = &mngr->items[i];
        conn->env = env;
        conn->id = i;
        conn->next = QXT_NO_CONN;
        conn->link.tcp.fd = -1;
        csInitPacket(&conn->sendPacket, conn->sendBuf, QXT_PACKET_BUF_SIZE, COD_FALSE);
        csInitPacket(&conn->recvPacket, conn->recvBuf, QXT_PACKET_BUF_SIZE, COD_FALSE);
        conn->serverAge = qxtEnvServerAge(env);
        if (i != 0) {
            qxtPushFree(mngr, conn);
        }
    }
    return 0;
}

void qxtDestroyConnMngr(QxtEnv* env)
{
    QxtConnMngr* mngr = &env->connMngr;
    for (CodUint32 i = 0; i < mngr->count; i++) {
        if (mngr->items[i].link.connected) {
            csDisconnect(&mngr->items[i].link);
        }
    }
    free(mngr->items);
    mngr->items = NULL;
    mngr->count = 0;
}

CodResult qxtAllocConn(QxtEnv* env, CodUint32 sid, CodUint32 timeout, QxtConn** conn)
{
    QxtConnMngr* mngr = &env->connMngr;
    CodUint32 stripe = sid % QXT_POOL_STRIPES;
    CodUint64 attempts = 0;
    for (;;) {
        QxtConnPool* pool = &mngr->pools[stripe];
        spinLock(&pool->lock, SPINLOCK_OTHERS);
        if (pool->list.count > 0) {
            QxtConn* taken = &mngr->items[pool->list.head];
            pool->list.count--;
            if (pool->list.count == 0) {
                pool->list.head = QXT_NO_CONN;
                pool->list.tail = QXT_NO_CONN;
            } else {
                pool->list.head = taken->next;
            }
            taken->next = QXT_NO_CONN;
            spinUnlock(&pool->lock);
            *conn = taken;
            return 0;
        }
        spinUnlock(&pool->lock);
        stripe = (stripe + 1) % QXT_POOL_STRIPES;
        attempts++;
        if (attempts % QXT_POOL_STRIPES == 0) {
            if ((CodUint64)timeout < QXT_CALL_STEP_MS * attempts) {
                COD_RAISE(ERR_QXT_TIMEOUT, "external module timeout, reason: %s", "no idle connections");
                return -1;
            }
            codSleep(QXT_CALL_STEP_MS);
        }
    }
}

void qxtReleaseConn(QxtConn* conn)
{
    QxtConnMngr* mngr = &conn->env->connMngr;
    QxtConnPool* pool = &mngr->pools[conn->id % QXT_POOL_STRIPES];
    spinLock(&pool->lock, SPINLOCK_OTHERS);
    qxtPushFree(mngr, conn);
    spinUnlock(&pool->lock);
}

/* The module socket must belong to the server's own user: link passwords travel over it. */
static CodBool qxtPeerIsOwnUser(const CsLink* link)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(link->tcp.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return COD_FALSE;
    }
    return cred.uid == getuid() ? COD_TRUE : COD_FALSE;
}

/*
 * Whether an idle link has bytes waiting (or was closed): no request is out on it, so they are no
 * answer, and the next call would take them for its reply and every later call the one before.
 */
static CodBool qxtLinkOutOfStep(CsLink* link)
{
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    CodBool ready = COD_FALSE;
    if (link->waitForRecv(link, 0, &ready) != 0) {
        codRestoreError(savedCode, savedDepth, savedPos);
        return COD_TRUE;
    }
    return ready;
}

CodResult qxtCheckConn(QxtEnv* env, QxtConn* conn)
{
    CodUint32 age = qxtEnvServerAge(env);
    if (conn->serverAge != age || (conn->link.connected && qxtLinkOutOfStep(&conn->link))) {
        if (conn->link.connected) {
            csDisconnect(&conn->link);
        }
    } else if (conn->link.connected) {
        return 0;
    }
    if (csConnect(env->ipcUrl, &conn->link) != 0 || !qxtPeerIsOwnUser(&conn->link)) {
        if (conn->link.connected) {
            csDisconnect(&conn->link);
        }
        if (conn->id != 0) {
            qxtReleaseConn(conn);
        }
        COD_RAISE(ERR_QXT_CONNECT_FAILED, "can't establish a connection to external module");
        return -1;
    }
    conn->sendPacket.diffEndian = conn->link.diffEndian;
    conn->recvPacket.diffEndian = conn->link.diffEndian;
    conn->serverAge = age;
    return 0;
}

CodResult qxtGetConn(QxtEnv* env, CodUint32 sid, CodUint32 timeout, QxtConn** conn)
{
    QxtConn* got = NULL;
    if (sid != QXT_DAEMON_SID) {
        if (qxtAllocConn(env, sid, timeout, &got) != 0) {
            return -1;
        }
    } else {
        got = &env->connMngr.items[0];
    }
    if (qxtCheckConn(env, got) != 0) {
        return -1;
    }
    *conn = got;
    return 0;
}

CsPacket* qxtGetSendPacket(QxtConn* conn)
{
    return &conn->sendPacket;
}

CsPacket* qxtGetRecvPacket(QxtConn* conn)
{
    return &conn->recvPacket;
}

static CodResult qxtBadHeadSize(void)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "incorrect packet head size");
    return -1;
}

static CodResult qxtFailLink(QxtConn* conn)
{
    csDisconnect(&conn->link);
    guardErrorCode();
    return -1;
}

/* Records the module's error reply; 410 when it claims more than it carries. */
CodResult qxtReadErrorAck(CsPacket* packet)
{
    CodUint32 size = packet->head->size;
    QxtErrorAck ack;
    if (size < QXT_ERROR_ACK_SIZE) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "reading bytes exceed the packet actual size");
        return -1;
    }
    memcpy(&ack, packet->buf + CS_PACKET_HEAD_SIZE, sizeof(ack));
    if ((CodUint64)size < (CodUint64)QXT_ERROR_ACK_SIZE + ack.msgLen) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "reading bytes exceed the packet actual size");
        return -1;
    }
    packet->offset = QXT_ERROR_ACK_SIZE + ack.msgLen;
    /* Code 0 is no error: recorded as it stands, the failed call would reach its caller without one. */
    if (ack.code == 0) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "error reply without an error code");
        return -1;
    }
    /* The text need not end in a NUL within its length: copy what it says it holds. */
    CodChar msg[COD_ERROR_SAVED_MSG_SIZE];
    CodUint32 len = ack.msgLen < sizeof(msg) - 1 ? ack.msgLen : (CodUint32)sizeof(msg) - 1;
    memcpy(msg, packet->buf + QXT_ERROR_ACK_SIZE, len);
    msg[len] = '\0';
    COD_RAISE((CodError)ack.code, "%s", msg);
    return -1;
}

/*
 * A reply read as the link's recvPacket reads it, except that once lead bytes of a successful
 * reply's body are in, the placer may take the next bytes of the body where they are wanted.
 */
static CodResult qxtRecvPlaced(CsLink* link, CsPacket* packet, const QxtReplyPlacer* placer)
{
    CodUint8* buf = reinterpret_cast<CodUint8*>(packet->buf);
    if (packet->bufSize < CS_PACKET_HEAD_SIZE) {
        return qxtBadHeadSize();
    }
    if (link->recvBytes(link, buf, CS_PACKET_HEAD_SIZE) != 0) {
        return -1;
    }
    CodUint32 size;
    if (csTakePacketHead(packet, link->diffEndian, &size) != 0) {
        return -1;
    }
    CodUint32 at = CS_PACKET_HEAD_SIZE;
    if (packet->head->result == 0 && size - at >= placer->lead) {
        if (link->recvBytes(link, buf + at, placer->lead) != 0) {
            return -1;
        }
        at += placer->lead;
        CodUint32 count = 0;
        CodUint8* dest = placer->place(placer->ctx, packet, size - at, &count);
        /* More than the reply still holds would read into the next reply: keep it all in the packet. */
        if (dest != NULL && count > 0 && count <= size - at) {
            if (link->recvBytes(link, dest, count) != 0) {
                return -1;
            }
            at += count;
        }
    }
    return size > at ? link->recvBytes(link, buf + at, size - at) : 0;
}

/*
 * The limits of one call over the transfers themselves: a module that stops in the middle of a
 * packet, or stops reading a request, ends the call by the same time-out and cancel as one that
 * never answers, instead of holding the caller in the link's unlimited byte loop.
 */
struct QxtCallBound {
    CsLink* link;
    CodPointer handler;
    CodUint64 deadline; /* monotonic microseconds */
    CodPointer prevCtx;
    CsCheckFunc prevMethod;
};

static CodResult qxtCheckCallBound(CodPointer ctx)
{
    const QxtCallBound* bound = static_cast<const QxtCallBound*>(ctx);
    if (codGetMonotonicTime() >= bound->deadline) {
        COD_RAISE(ERR_QXT_TIMEOUT, "external module timeout, reason: %s", "the wait time too long");
        return -1;
    }
    if (bound->handler != NULL && qxtHostVerifyCancel(bound->handler) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

static void qxtBindCall(QxtCallBound* bound, QxtConn* conn, CodPointer handler, CodUint32 timeout)
{
    CsLink* link = &conn->link;
    CodUint64 limitMs = timeout == 0 ? 0xFFFFFFFFull : timeout;
    *bound = QxtCallBound{link, handler, codGetMonotonicTime() + limitMs * 1000U, link->checkCtx,
                          link->checkMethod};
    link->checkCtx = bound;
    link->checkMethod = qxtCheckCallBound;
}

static CodResult qxtUnbindCall(const QxtCallBound* bound, CodResult rc)
{
    bound->link->checkCtx = bound->prevCtx;
    bound->link->checkMethod = bound->prevMethod;
    return rc;
}

/* The reply to a request already sent, waited for as doRemoteCall describes. */
static CodResult qxtAwaitReply(CodPointer handler, QxtConn* conn, CodUint32 timeout, const QxtReplyPlacer* placer)
{
    CsLink* link = &conn->link;
    CodUint64 limit = timeout == 0 ? 0xFFFFFFFFull : timeout;
    for (CodUint64 elapsed = QXT_CALL_STEP_MS;; elapsed += QXT_CALL_STEP_MS) {
        CodBool ready = COD_FALSE;
        if (link->waitForRecv(link, (CodInt32)QXT_CALL_STEP_MS, &ready) != 0) {
            return qxtFailLink(conn);
        }
        if (ready) {
            CsPacket* packet = &conn->recvPacket;
            if ((placer == NULL ? link->recvPacket(link, packet) : qxtRecvPlaced(link, packet, placer)) != 0) {
                return qxtFailLink(conn);
            }
            packet->offset = CS_PACKET_HEAD_SIZE;
            if (packet->head->result == 0) {
                return 0;
            }
            return qxtReadErrorAck(packet);
        }
        if (limit < elapsed) {
            csDisconnect(link);
            COD_RAISE(ERR_QXT_TIMEOUT, "external module timeout, reason: %s", "the wait time too long");
            return -1;
        }
        if (handler != NULL && qxtHostVerifyCancel(handler) != 0) {
            return qxtFailLink(conn);
        }
    }
}

/* 7318 over a failed call's error, but for 2017 and 7308, which the caller must see as they are. */
static CodResult qxtCallFailed(void)
{
    CodError code = codGetErrorCode();
    if (code != (CodError)ERR_OXK_TABLE_DICT_INVALIDATE && code != (CodError)ERR_QXT_OBJECT_INVALIDATED) {
        COD_RAISE(ERR_QXT_CALL_FAILED, "failed to call external module");
    }
    return -1;
}

/* The rest of a call without a time-out once its request went out (sent 0) or failed to. */
static CodResult qxtFinishCall(CodResult sent, CodPointer handler, QxtConn* conn, const QxtReplyPlacer* placer)
{
    if (sent != 0) {
        qxtFailLink(conn);
        return qxtCallFailed();
    }
    return qxtAwaitReply(handler, conn, 0, placer) == 0 ? 0 : qxtCallFailed();
}

CodResult doRemoteCall(CodPointer handler, QxtConn* conn, CodUint32 timeout)
{
    CsLink* link = &conn->link;
    QxtCallBound bound;
    qxtBindCall(&bound, conn, handler, timeout);
    if (link->sendPacket(link, &conn->sendPacket) != 0) {
        return qxtUnbindCall(&bound, qxtFailLink(conn));
    }
    return qxtUnbindCall(&bound, qxtAwaitReply(handler, conn, timeout, NULL));
}

CodResult qxtCallWithBody(CodPointer handler, QxtConn* conn, const void* body, CodUint32 size)
{
    CsPacket* packet = &conn->sendPacket;
    if ((CodUint64)packet->offset + size > packet->bufSize) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "writing bytes exceed the limit of packet size");
        return -1;
    }
    CodUint32 total = packet->offset + size;
    packet->head->size = packet->diffEndian ? csReverseInt32(total) : total;
    CsLink* link = &conn->link;
    QxtCallBound bound;
    qxtBindCall(&bound, conn, handler, 0);
    CodResult sent = link->sendBytes(link, packet->buf, packet->offset);
    if (sent == 0 && size > 0) {
        sent = link->sendBytes(link, body, size);
    }
    return qxtUnbindCall(&bound, qxtFinishCall(sent, handler, conn, NULL));
}

CodResult qxtCallPlaced(CodPointer handler, QxtConn* conn, const QxtReplyPlacer* placer)
{
    CsLink* link = &conn->link;
    QxtCallBound bound;
    qxtBindCall(&bound, conn, handler, 0);
    CodResult sent = link->sendPacket(link, &conn->sendPacket);
    return qxtUnbindCall(&bound, qxtFinishCall(sent, handler, conn, placer));
}

CodResult qxtDirectCall(CodPointer handler, QxtConn* conn, CodUint32 timeout)
{
    return doRemoteCall(handler, conn, timeout);
}

CodResult qxtCall(CodPointer handler, QxtConn* conn, CodUint32 timeout)
{
    return doRemoteCall(handler, conn, timeout) == 0 ? 0 : qxtCallFailed();
}
