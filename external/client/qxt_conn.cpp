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

CodResult qxtCheckConn(QxtEnv* env, QxtConn* conn)
{
    CodUint32 age = qxtEnvServerAge(env);
    if (conn->serverAge != age) {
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
    /* The text need not end in a NUL within its length: copy what it says it holds. */
    CodChar msg[COD_ERROR_SAVED_MSG_SIZE];
    CodUint32 len = ack.msgLen < sizeof(msg) - 1 ? ack.msgLen : (CodUint32)sizeof(msg) - 1;
    memcpy(msg, packet->buf + QXT_ERROR_ACK_SIZE, len);
    msg[len] = '\0';
    COD_RAISE((CodError)ack.code, "%s", msg);
    return -1;
}

CodResult doRemoteCall(CodPointer handler, QxtConn* conn, CodUint32 timeout)
{
    CsLink* link = &conn->link;
    if (link->sendPacket(link, &conn->sendPacket) != 0) {
        return qxtFailLink(conn);
    }
    CodUint64 limit = timeout == 0 ? 0xFFFFFFFFull : timeout;
    for (CodUint64 elapsed = QXT_CALL_STEP_MS;; elapsed += QXT_CALL_STEP_MS) {
        CodBool ready = COD_FALSE;
        if (link->waitForRecv(link, (CodInt32)QXT_CALL_STEP_MS, &ready) != 0) {
            return qxtFailLink(conn);
        }
        if (ready) {
            CsPacket* packet = &conn->recvPacket;
            if (link->recvPacket(link, packet) != 0) {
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

CodResult qxtDirectCall(CodPointer handler, QxtConn* conn, CodUint32 timeout)
{
    return doRemoteCall(handler, conn, timeout);
}

CodResult qxtCall(CodPointer handler, QxtConn* conn, CodUint32 timeout)
{
    if (doRemoteCall(handler, conn, timeout) == 0) {
        return 0;
    }
    CodError code = codGetErrorCode();
    if (code != (CodError)ERR_OXK_TABLE_DICT_INVALIDATE && code != (CodError)ERR_QXT_OBJECT_INVALIDATED) {
        COD_RAISE(ERR_QXT_CALL_FAILED, "failed to call external module");
    }
    return -1;
}
