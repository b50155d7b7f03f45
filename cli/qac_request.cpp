/*
 * qac_request.cpp
 *    The request and acknowledgement loop: stamping and sending a request, reading the
 *    acknowledgements that answer it (warnings, errors, server output, implicit result sets),
 *    the readers with and without a statement time-out, extra packets and protocol versions.
 */
#include <sys/socket.h>

#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_handle_internal.h"
#include "qac_request_internal.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_timer.h"

namespace {

QacResult disconnectedError()
{
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

// A send or read of the caller failed. Without a failover layer the connection is closed and the
// link's own error stands.
QacResult failedBySelf(QacConnection* conn, CodUint8 cmd)
{
    if (gQacConnOps.qacProcessNetIoErrorBySelf != nullptr) {
        return gQacConnOps.qacProcessNetIoErrorBySelf(conn, cmd);
    }
    qacSetNetIoError(conn, COD_FALSE);
    qacDisconnectWithLogout(conn, COD_FALSE);
    return -1;
}

// A heartbeat thread found the server lost.
QacResult failedByHeartBeat(QacConnection* conn, CodUint8 cmd)
{
    if (gQacConnOps.qacProcessNetIoErrorByHeartBeat != nullptr) {
        return gQacConnOps.qacProcessNetIoErrorByHeartBeat(conn, cmd);
    }
    qacSetNetIoError(conn, COD_FALSE);
    qacDisconnectWithLogout(conn, COD_FALSE);
    return disconnectedError();
}

QacResult readAck(QacConnection* conn, CsPacket* ack);
QacResult readAckWithTimeout(QacConnection* conn, CsPacket* ack, CodUint32 timeout, CodBool* timeoutSet);

bool abandoned(const QacConnection* conn)
{
    return conn->wait.serial != 0 && __atomic_load_n(&conn->wait.abandoned, __ATOMIC_ACQUIRE) == conn->wait.serial;
}

QacResult closedError()
{
    COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
    return -1;
}

// timedOut: the statement's own time-out sent the cancel that gave the request up. A server that
// cannot be reached even to be cancelled is a lost link, which a connection set to fail over does.
QacResult readFailed(QacConnection* conn, CodUint8 cmd, bool timedOut = false)
{
    const QacTafConfig& taf = conn->connInfo.tafConfig;
    bool failsOver = timedOut && taf.tafOn && taf.tafType != QAC_TAF_TYPE_NONE;
    if (abandoned(conn) && !failsOver) {
        // Given up by a cancel: no failover, the caller gets the closed link it asked for.
        qacSetNetIoError(conn, COD_FALSE);
        qacDisconnectWithLogout(conn, COD_FALSE);
        return -1;
    }
    return qacNetIoError(conn) ? failedByHeartBeat(conn, cmd) : failedBySelf(conn, cmd);
}

void shutSocket(CodInt32 fd)
{
    if (fd >= 0) {
        (void)shutdown(fd, SHUT_RDWR);
    }
}

// The reader's side of a wait: begun under the lock, so that a give-up either sees it and wakes
// the socket, or is seen by it.
bool beginWait(QacConnection* conn)
{
    QacWaitState* w = &conn->wait;
    spinLock(&w->lock, SPINLOCK_OTHERS);
    bool given = w->abandoned == w->serial && w->serial != 0;
    if (!given) {
        __atomic_store_n(&w->waiting, w->serial, __ATOMIC_RELEASE);
    }
    spinUnlock(&w->lock);
    return !given;
}

// Ends a wait; a read that failed because the request was given up reports the closed link,
// whatever the socket said.
QacResult endWait(QacConnection* conn, QacResult result)
{
    QacWaitState* w = &conn->wait;
    spinLock(&w->lock, SPINLOCK_OTHERS);
    __atomic_store_n(&w->waiting, 0U, __ATOMIC_RELEASE);
    spinUnlock(&w->lock);
    if (result != 0 && abandoned(conn)) {
        codCleanError();
        return closedError();
    }
    return result;
}

// An implicit result set that cannot be taken: let the server finish them all, reading what
// it sends in between, so that the link stays in step.
QacResult drainReturnResults(QacConnection* conn, CsPacket* ack)
{
    do {
        if (qacExitRemoteReturnResultLoop(conn, ack) != 0) {
            return -1;
        }
        do {
            if (qacReadAckPacket(conn, ack) != 0) {
                return -1;
            }
        } while (ack->head->cmd == CMD_OUTPUT);
    } while (ack->head->cmd == CMD_RETURN_RESULT);
    return 0;
}

QacResult takeReturnResult(QacConnection* conn, CodUint8 cmd, CsPacket* ack)
{
    if (!conn->attr.connected) {
        return disconnectedError();
    }
    CodUint16 stmtId = 0;
    if (csReadUint16(ack, &stmtId) != 0) {
        return -1;
    }
    CodBool hasUdt = COD_FALSE;
    if (gQacConnOps.qacAttachReturnResult == nullptr) {
        if (drainReturnResults(conn, ack) != 0) {
            return readFailed(conn, cmd);
        }
        return qacNotAvailable("implicit result sets");
    }
    CodUint32 csn = conn->attr.csn;
    if (gQacConnOps.qacAttachReturnResult(conn, stmtId, &hasUdt) != 0) {
        // However the result could not be taken (the server refused to open it, say), the server
        // waits for its end: left waiting, it would answer every later request inside the block.
        // A session lost or replaced on the way has no block left to end.
        if (!hasUdt && (!conn->attr.connected || conn->attr.csn != csn)) {
            return -1;
        }
        CodUint32 depth = codGetErrorStackDepth();
        CodError code = codGetErrorCode();
        CodTextPos pos = codGetErrorPos();
        if (drainReturnResults(conn, ack) != 0) {
            return readFailed(conn, cmd);
        }
        codRestoreError(code, depth, pos);  // the error that kept the result is the one reported
        return -1;
    }
    if (qacExitRemoteReturnResultLoop(conn, ack) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

QacResult qacProtocolError(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", reason);
    return -1;
}

CodUint8 qacLobCmdVersion(CodUint32 connVer)
{
    if (connVer == CONN_VER_INIT) {
        return 0;
    }
    if (connVer >= CONN_VER_2 && connVer <= CONN_VER_4) {
        return 1;
    }
    return 2;
}

QacResult qacRequest(QacConnection* conn, CodUint32 csn, CodUint8 cmd, CsPacket* request, CsPacket* ack,
                     CodUint32 timeout)
{
    if (csn != conn->attr.csn) {
        COD_RAISE(ERR_QAC_CONNECTION_RESET, "connection is reset");
        return -1;
    }
    if (gQacConnOps.qacTafSucceedCheckReq != nullptr && gQacConnOps.qacTafSucceedCheckReq(conn, cmd) != 0) {
        return -1;
    }
    if (qacNetIoError(conn)) {
        return failedByHeartBeat(conn, cmd);
    }
    if (!conn->link.connected || conn->link.sendPacket == nullptr) {
        return disconnectedError();
    }
    if (conn->moreDataPending && cmd != CMD_MORE_DATA) {
        // The server would take this request as the rest of the abandoned one.
        conn->moreDataPending = COD_FALSE;
        qacDisconnectWithLogout(conn, COD_FALSE);
        qacDoDisconnect(conn);
        return disconnectedError();
    }
    CsPacketHead* head = request->head;
    CodUint8 expectVer = cmd == CMD_LOB ? qacLobCmdVersion(conn->connVer) : 0;
    head->cmd = cmd;
    head->result = 0;
    head->cmdVer = expectVer;
    if (conn->link.sendPacket(&conn->link, request) != 0) {
        conn->moreDataPending = COD_FALSE;
        return failedBySelf(conn, cmd);
    }
    if (head->moreData) {
        conn->moreDataPending = COD_TRUE;
        return 0;
    }
    conn->moreDataPending = COD_FALSE;
    CodUint32 next = conn->wait.serial + 1 == 0 ? 1 : conn->wait.serial + 1;
    __atomic_store_n(&conn->wait.serial, next, __ATOMIC_RELEASE);

    CodBool timeoutSet = COD_FALSE;
    QacResult running = 0;
    for (;;) {
        if (qacReadAckPacketWithTimeout(conn, ack, &timeoutSet, timeout) != 0) {
            return readFailed(conn, cmd, timeoutSet);
        }
        switch (ack->head->result) {
            case CS_RESULT_SUCCESS:
                break;
            case CS_RESULT_WARNING: {
                // The answer's body follows the warning's record: a record that runs past the
                // packet leaves no body to read, and is refused rather than passed as a success.
                if (csSkipInfo(ack) != 0) {
                    return -1;
                }
                CodUint32 body = ack->offset;
                ack->offset = CS_PACKET_HEAD_SIZE;
                (void)qacProcessErrorInfo(conn, ack);
                ack->offset = body;
                if (!conn->env->returnSuccessWithInfo) {
                    return 0;
                }
                running = 1;
                break;
            }
            case CS_RESULT_ERROR:
                (void)qacProcessErrorInfo(conn, ack);
                if (timeoutSet && codGetErrorCode() == ERR_OXK_HANDLER_CANCEL) {
                    codCleanError();
                    COD_RAISE(ERR_QAC_STMT_TIMEOUT, "stmt execute time out");
                }
                return -1;
            default:
                return qacProtocolError("invalid packet head");
        }
        CodUint8 ackCmd = ack->head->cmd;
        if (ackCmd == cmd) {
            if (ack->head->cmdVer != expectVer) {
                (void)qacProtocolError("command version is not compatible");
                qacDisconnectWithLogout(conn, COD_TRUE);
                return -1;
            }
            if (cmd == CMD_LOB) {
                return running;
            }
        }
        if (ackCmd == CMD_OUTPUT) {
            QacResult cached = 0;
            if (gQacConnOps.qacCacheOutput != nullptr) {
                cached = gQacConnOps.qacCacheOutput(conn, ack);
                if (cached < 0) {
                    qacDisconnectWithLogout(conn, COD_FALSE);
                    return -1;
                }
            }
            if (running == 0) {
                running = cached;
            }
            continue;
        }
        if (ackCmd == CMD_RETURN_RESULT) {
            if (takeReturnResult(conn, cmd, ack) != 0) {
                return -1;
            }
            continue;
        }
        return running;
    }
}

QacResult qacExitRemoteReturnResultLoop(QacConnection* conn, CsPacket* ack)
{
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    packet->head->moreData = 1;
    csEndWrite(packet);
    QacResult result = qacRequest(conn, conn->attr.csn, CMD_MORE_DATA, packet, ack, 0);
    // The server takes this bare head as the end of the result set, not as a message's first part.
    conn->moreDataPending = COD_FALSE;
    return result;
}

QacResult qacReadAckPacket(QacConnection* conn, CsPacket* ack)
{
    if (!beginWait(conn)) {
        return closedError();
    }
    return endWait(conn, readAck(conn, ack));
}

QacResult qacReadAckPacketWithTimeout(QacConnection* conn, CsPacket* ack, CodBool* timeoutSet, CodUint32 timeout)
{
    if (timeout == 0) {
        return qacReadAckPacket(conn, ack);
    }
    return qacDoReadAckPacketWithTimeout(conn, ack, timeout, timeoutSet);
}

QacResult qacDoReadAckPacketWithTimeout(QacConnection* conn, CsPacket* ack, CodUint32 timeout, CodBool* timeoutSet)
{
    *timeoutSet = COD_FALSE;
    if (!beginWait(conn)) {
        return closedError();
    }
    return endWait(conn, readAckWithTimeout(conn, ack, timeout, timeoutSet));
}

void qacAbandonRequest(QacConnection* conn, CodUint32 serial)
{
    QacWaitState* w = &conn->wait;
    if (serial == 0) {
        return;
    }
    spinLock(&w->lock, SPINLOCK_OTHERS);
    __atomic_store_n(&w->abandoned, serial, __ATOMIC_RELEASE);
    if (__atomic_load_n(&w->waiting, __ATOMIC_ACQUIRE) == serial) {
        shutSocket(conn->link.tcp.fd);
    }
    shutSocket(w->cancelFd - 1);
    spinUnlock(&w->lock);
}

CodBool qacHoldCancelSocket(QacConnection* conn, CodUint32 serial, CodInt32 fd)
{
    QacWaitState* w = &conn->wait;
    spinLock(&w->lock, SPINLOCK_OTHERS);
    bool given = serial != 0 && w->abandoned == serial;
    if (!given && w->cancelFd == 0) {
        __atomic_store_n(&w->cancelFd, fd + 1, __ATOMIC_RELEASE);
    }
    spinUnlock(&w->lock);
    return given ? COD_FALSE : COD_TRUE;
}

void qacReleaseCancelSocket(QacConnection* conn, CodInt32 fd)
{
    QacWaitState* w = &conn->wait;
    spinLock(&w->lock, SPINLOCK_OTHERS);
    if (w->cancelFd == fd + 1) {
        __atomic_store_n(&w->cancelFd, 0, __ATOMIC_RELEASE);
    }
    spinUnlock(&w->lock);
}

namespace {

QacResult readAck(QacConnection* conn, CsPacket* ack)
{
    CsLink* link = &conn->link;
    // A connection that logs in or out waits for a bounded time only: a silent server must not
    // keep it.
    CodUint64 deadlineUs =
        conn->ackWaitMs == 0 ? 0 : codGetMonotonicTime() + static_cast<CodUint64>(conn->ackWaitMs) * 1000U;
    for (;;) {
        CodInt32 waitMs = QAC_ACK_WAIT_MS;
        if (deadlineUs != 0) {
            CodUint64 now = codGetMonotonicTime();
            if (now >= deadlineUs) {
                COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", conn->ackWaitWord);
                return -1;
            }
            CodUint64 leftMs = (deadlineUs - now + 999U) / 1000U;
            waitMs = leftMs < static_cast<CodUint64>(waitMs) ? static_cast<CodInt32>(leftMs) : waitMs;
        }
        CodBool ready = COD_FALSE;
        if (link->waitForRecv(link, waitMs, &ready) != 0 || qacNetIoError(conn)) {
            return -1;
        }
        if (ready) {
            break;
        }
    }
    if (link->recvPacket(link, ack) != 0) {
        return -1;
    }
    ack->offset = CS_PACKET_HEAD_SIZE;
    return 0;
}

QacResult readAckWithTimeout(QacConnection* conn, CsPacket* ack, CodUint32 timeout, CodBool* timeoutSet)
{
    CsLink* link = &conn->link;
    CodUint64 waited = 0;
    for (;;) {
        CodBool ready = COD_FALSE;
        if (link->waitForRecv(link, QAC_TIMEOUT_STEP_MS, &ready) != 0) {
            return -1;
        }
        if (ready) {
            break;
        }
        if (!*timeoutSet) {
            waited += QAC_TIMEOUT_STEP_MS;
            if (waited >= static_cast<CodUint64>(timeout) * 1000U) {
                // The wait goes on after the cancel until the server answers the request.
                if (qacCancel(conn) != 0) {
                    *timeoutSet = COD_TRUE;  // the request ends here, given up by its own time-out
                    return -1;
                }
                *timeoutSet = COD_TRUE;
            }
        }
        if (qacNetIoError(conn)) {
            return -1;
        }
    }
    if (qacNetIoError(conn) || link->recvPacket(link, ack) != 0) {
        return -1;
    }
    ack->offset = CS_PACKET_HEAD_SIZE;
    return 0;
}

/*
 * Cuts a message that the record's room cut back to its last whole character, so that the caller
 * never prints half a character; a message that is no valid text of the set is left as it was cut.
 */
void keepWholeChars(const CodChar* text, CodUint32* len, CodUint32 charset)
{
    CodText cut = {const_cast<CodChar*>(text), *len, 0};
    CodUint64 chars = UINT64_MAX;
    CodUint32 bytes = 0;
    if (codTextLengthUntil(&cut, static_cast<CodUint16>(charset), &chars, &bytes) != 0) {
        codCleanCurError();
        return;
    }
    *len = bytes;
}

}  // namespace

void qacDiscardRemain(QacConnection* conn, CsPacket* ack)
{
    while (ack->head->moreData) {
        if (qacReadAckPacket(conn, ack) != 0) {
            return;
        }
    }
}

QacResult qacProcessErrorInfo(QacConnection* conn, CsPacket* ack)
{
    if (ack->head->size < CS_ACK_ERROR_SIZE || !csPacketHolds(ack, CS_ACK_ERROR_SIZE)) {
        return csReadPastEnd();
    }
    AckError record = {0, 0, 0, 0};
    (void)csReadUint32(ack, &record.line);
    (void)csReadUint32(ack, &record.column);
    (void)csReadUint32(ack, &record.errCode);
    (void)csReadUint32(ack, &record.msgLen);
    CodTextPos pos = {record.line, record.column, 0};
    CodError code = static_cast<CodError>(record.errCode);
    if (code == 0) {
        // A failure without a code would reach the caller as no error at all.
        return qacProtocolError("invalid error record");
    }
    CodUint32 room = codGetCurErrMsgBufSize();
    if (room < 2 || record.msgLen == 0) {
        codSetErrorCode(code);
        codSetPos(pos);
        return -1;
    }
    CodChar* msg = nullptr;
    if (csReadData(ack, record.msgLen, &msg) != 0) {
        codSetErrorCode(code);
        codSetPos(pos);
        return -1;
    }
    QacPointer buf = nullptr;
    if (qacAlloc(conn->env, room, &buf) != 0 || buf == nullptr) {
        codSetErrorCode(code);
        codSetPos(pos);
        return -1;
    }
    CodChar* text = static_cast<CodChar*>(buf);
    CodText in = {msg, record.msgLen, 0};
    CodUint32 len = 0;
    CodResult converted;
    if (conn->attr.serverCharset == conn->env->charset) {
        len = record.msgLen < room - 1 ? record.msgLen : room - 1;
        memcpy(text, msg, len);
        converted = 0;
        if (len < record.msgLen) {
            keepWholeChars(text, &len, conn->env->charset);
        }
    } else {
        // As much of the message as the record's room holds.
        converted = codTextStreamConvert(&in, static_cast<CodUint16>(conn->env->charset), text, room - 1, &len,
                                         conn->attr.serverCharset);
    }
    if (converted != 0) {
        codCleanCurError();
        COD_RAISE(code, "%s", "convert server error failed");
    } else {
        text[len] = '\0';
        COD_RAISE(code, "%s", text);
    }
    qacFree(conn->env, buf);
    codSetPos(pos);
    return -1;
}

QacResult qacAllocPacket(QacConnection* conn, CsPacket** packet)
{
    // The buffer follows the record at an 8-byte boundary, as a head must lie.
    const CodUint32 recordSize = (sizeof(CsPacket) + 7U) & ~7U;
    CodUint32 size = conn->attr.packetSize;
    QacPointer mem = nullptr;
    if (size < CS_PACKET_HEAD_SIZE || size > UINT32_MAX - recordSize) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "new packet");
        return -1;
    }
    if (qacAllocFor(conn->env, recordSize + size, "new packet", &mem) != 0) {
        return -1;
    }
    CsPacket* record = static_cast<CsPacket*>(mem);
    csInitPacket(record, static_cast<CodChar*>(mem) + recordSize, size, conn->link.diffEndian);
    *packet = record;
    return 0;
}

void qacFreePacket(QacConnection* conn, CsPacket* packet)
{
    if (packet != nullptr) {
        qacFree(conn->env, packet);
    }
}

QacResult qacSetConnVer(QacConnection* conn, CsPacket* packet)
{
    // Counted from the read position: a login acknowledgement that carries a warning has its
    // body after the warning's record.
    CodUint32 saved = packet->offset;
    CodUint32 version = 0;
    packet->offset = saved + 4U;
    CodResult read = csReadUint32(packet, &version);
    packet->offset = saved;
    if (read != 0) {
        return -1;
    }
    if (version == 0x1000000U) {
        conn->connVer = CONN_VER_INIT;
        return 0;
    }
    if (version < 0x1000000U) {
        return qacProtocolError("unsupported protocal version");
    }
    conn->connVer = version;
    return 0;
}
