/*
 * qac_output.cpp
 *    Server output cached on the connection and handed to the program's callback, the cancel
 *    over a second link, ping, and the connection's pool of result-set packets.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_handle_internal.h"
#include "qac_request_internal.h"
#include "qac_stmt_internal.h"
#include "string/oxi_string.h"

// Text from server packets queues on the connection until qacPrintOutput hands each line to the
// callback, converted where the client and server character sets differ, and then frees the queue.
// A cancel runs on a duplicate of the connection's link with a packet of its own, leaving the link
// and packet of the running request alone, and finds that request by the serial in the
// connection's wait state. Ping uses the connection's own link and packet, so it must not overlap
// a request. Result-set packets come from a bounded pool, and the id in each one decides whether
// releasing it returns it to the pool or frees it.
CodUint32 gQacCancelWaitLimitMs = QAC_CANCEL_WAIT_LIMIT_MS;

namespace {

constexpr CodUint16 kOutputListExtent = 1024;
constexpr CodInt32 kCancelWaitSliceMs = 10000;
// Also how soon a stopped thread is noticed, since qacPing looks once before each step.
constexpr CodInt32 kPingWaitStepMs = 100;

// Record and buffer share one allocation, so a single qacFree of the record releases both.
QacResult newResultSetPacket(QacConnection* conn, ResultSetPacket** packet)
{
    // The buffer follows the record at an 8-byte boundary, as a head must lie.
    const CodUint32 recordSize = (sizeof(ResultSetPacket) + 7U) & ~7U;
    CodUint32 size = conn->attr.packetSize;
    // A buffer smaller than the head could not hold a packet, and the upper bound keeps recordSize
    // + size from wrapping in 32 bits.
    if (size < CS_PACKET_HEAD_SIZE || size > UINT32_MAX - recordSize) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size),
                  "new resultset packet");
        return -1;
    }
    QacPointer mem = nullptr;
    if (qacAllocFor(conn->env, recordSize + size, "new resultset packet", &mem) != 0) {
        return -1;
    }
    ResultSetPacket* record = static_cast<ResultSetPacket*>(mem);
    // The id stays so unless qacGetResultSetPacket puts the packet in a slot and overwrites it.
    record->id = QAC_RS_PACKET_OUTSIDE;
    record->isFree = COD_FALSE;
    csInitPacket(&record->data, static_cast<CodChar*>(mem) + recordSize, size, conn->link.diffEndian);
    *packet = record;
    return 0;
}

// A batch insert's server output is its refused rows in binary, not text. Only a statement that
// still lives on the connection is looked at.
bool currentIsBatchInsert(const QacConnection* conn)
{
    for (CodUint32 i = 0; conn->curStmt != nullptr && conn->stmts != nullptr && i < conn->stmts->count; i++) {
        // Addresses are compared before curStmt is followed, so a pointer to a statement no longer
        // in the list is not read through.
        if (objArrayGet(conn->stmts, i) == conn->curStmt) {
            return static_cast<const QacStatement*>(conn->curStmt)->batInsInfo != nullptr;
        }
    }
    return false;
}

}  // namespace

/* ---- server output ---- */

QacResult qacCacheOutput(QacConnection* conn, CsPacket* ack)
{
    // Without a callback the text is discarded, not kept: a callback set later will not see it.
    if (conn->attr.serverOutput == nullptr) {
        return 0;
    }
    // The list is made for the first line and again after each qacPrintOutput, which destroys it
    // and clears the pointer.
    if (conn->output == nullptr &&
        listCreate2WithCb(qacAllocCb, qacFreeCb, &conn->env->memCallbacks, kOutputListExtent,
                          sizeof(QacOutputLine), &conn->output) != 0) {
        return -1;
    }
    // An offset at or past the size means no text. With size 40 and offset 40 the length is 0 and
    // an empty line is still queued; the test keeps the unsigned subtraction from wrapping.
    CodUint32 len = ack->head->size > ack->offset ? ack->head->size - ack->offset : 0;
    QacPointer text = nullptr;
    if (qacAllocFor(conn->env, len + 1, "server output", &text) != 0) {
        return -1;
    }
    memcpy(text, ack->buf + ack->offset, len);
    static_cast<CodChar*>(text)[len] = '\0';
    CodPointer item = nullptr;
    // The text is complete before the list grows, so a failure leaves no half-filled line behind.
    // Until the line takes the pointer nobody else owns the text, hence the free here.
    if (listNewWithCb(conn->output, &item) != 0) {
        qacFree(conn->env, text);
        return -1;
    }
    QacOutputLine* line = static_cast<QacOutputLine*>(item);
    line->text = static_cast<CodChar*>(text);
    line->len = len;
    return 0;
}

// The callback gets a bare pointer, so message->str must end in a zero byte, as qacCacheOutput
// provides. The text lasts only for the call: a converted copy is freed right after it, a queued
// line when qacPrintOutput ends.
QacResult qacProcessServerOutput(QacConnection* conn, CodText* message)
{
    QacServerOutput callback = conn->attr.serverOutput;
    if (callback == nullptr) {
        return 0;
    }
    if (conn->env->charset != conn->attr.serverCharset && !currentIsBatchInsert(conn)) {
        // Four bytes a byte: an ISO-8859-1 character may take four in GB18030, and a line whose
        // conversion found no room would be dropped.
        CodUint64 size = 4ULL * message->len + 1;
        QacPointer buf = nullptr;
        if (size > UINT32_MAX) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s",
                      static_cast<long>(4ULL * message->len), "server output");
            return -1;
        }
        if (qacAlloc(conn->env, static_cast<CodUint32>(size), &buf) != 0) {
            // Whatever qacAlloc recorded is replaced by an error that names server output and the
            // size.
            codCleanCurError();
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s",
                      static_cast<long>(4ULL * message->len), "server output");
            return -1;
        }
        CodUint32 outLen = 0;
        if (codTextConvert(message, static_cast<CodUint16>(conn->env->charset), static_cast<CodChar*>(buf),
                           static_cast<CodUint32>(size), &outLen, conn->attr.serverCharset) != 0) {
            qacFree(conn->env, buf);
            return -1;
        }
        QacResult result = callback(conn, static_cast<CodChar*>(buf));
        qacFree(conn->env, buf);
        return result;
    }
    return callback(conn, message->str) == -1 ? -1 : 0;
}

// Frees the texts but not the list or its lines, which the caller still has to destroy. The
// cleared pointers let a second pass skip them.
void qacFreeOutputStrBuf(QacEnv* env, List* output)
{
    for (CodUint32 i = 0; i < output->count; i++) {
        QacOutputLine* line = static_cast<QacOutputLine*>(listGet(output, i));
        if (line != nullptr && line->text != nullptr) {
            qacFree(env, line->text);
            line->text = nullptr;
        }
    }
}

QacResult qacPrintOutput(QacHandle handle)
{
    if (checkHandleOfType(handle, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
        return -1;
    }
    QacConnection* conn = static_cast<QacConnection*>(handle);
    if (conn->output == nullptr) {
        return 0;
    }
    // A line that cannot be delivered is dropped and the others go on; what it recorded, if
    // anything, is taken back, and the program's own errors stay as they were.
    QacErrorState before;
    qacSaveErrorState(&before);
    for (CodUint32 i = 0; i < conn->output->count; i++) {
        QacOutputLine* line = static_cast<QacOutputLine*>(listGet(conn->output, i));
        CodText text = {line->text, line->len, 0};
        if (qacProcessServerOutput(conn, &text) != 0) {
            qacRestoreErrorState(&before);
        }
    }
    // Texts go first because the lines hold the only pointers to them. Clearing conn->output
    // afterwards makes qacCacheOutput start a new list.
    qacFreeOutputStrBuf(conn->env, conn->output);
    listDestroyWithCb(conn->output);
    conn->output = nullptr;
    return 0;
}

// Runs a short block on a statement of its own. A failed statement allocation keeps its error; a
// failed execution still returns -1, but its error is taken back, because the state is saved
// between the two.
QacResult qacSetSrvOutPut(QacConnection* conn, CodBool onOrOff)
{
    if (gQacHandleOps.qacAllocStmt == nullptr) {
        return qacNotAvailable("statement handle");
    }
    QacHandle stmt = nullptr;
    if (gQacHandleOps.qacAllocStmt(conn, &stmt) != 0) {
        return -1;
    }
    QacErrorState before;
    qacSaveErrorState(&before);
    const CodChar* text = onOrOff ? "BEGIN DBMS_OUTPUT.ENABLE(null); END; /* none */" : "BEGIN DBMS_OUTPUT.DISABLE(); END;";
    QacResult result = 0;
    if (gQacConnOps.qacDirectExecute == nullptr) {
        result = qacNotAvailable("direct execution");
    } else if (gQacConnOps.qacDirectExecute(stmt, text, -2) < 0) {
        result = -1;
    }
    // Freed before the error state is restored, so on failure anything the free records is taken
    // back too.
    if (gQacHandleOps.qacFreeStmt != nullptr) {
        (void)gQacHandleOps.qacFreeStmt(stmt, COD_TRUE);
    }
    if (result != 0) {
        qacRestoreErrorState(&before);  // the server's refusal does not stay behind
    }
    return result;
}

/* ---- cancel and ping ---- */

QacResult qacCancel(QacHandle handle)
{
    if (checkHandleOfType(handle, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
        return -1;
    }
    QacConnection* conn = static_cast<QacConnection*>(handle);
    // Asked again for the same request: the caller will not wait for the server any longer.
    CodUint32 serial = __atomic_load_n(&conn->wait.serial, __ATOMIC_ACQUIRE);
    // The exchange marks the request and tests for an earlier mark in one step. For serial 7 the
    // first call stores 7 and goes on to ask the server; the second finds 7 and abandons the
    // request. A later request 8 finds 7, so its first cancel asks the server again. Serial 0
    // skips this shortcut.
    if (serial != 0 && __atomic_exchange_n(&conn->wait.cancelled, serial, __ATOMIC_ACQ_REL) == serial) {
        qacAbandonRequest(conn, serial);
        return 0;
    }
    CsLink link;
    memset(&link, 0, sizeof(link));
    if (csDupLink(&conn->link, &link) != 0) {
        qacAbandonRequest(conn, serial);
        return -1;
    }
    QacResult result = -1;
    // Only an answer of the server leaves the request waiting; any other failure means the
    // server cannot be reached, and the request is given up rather than waited on for ever.
    CodBool answered = COD_FALSE;
    CodUint32 packetSize = 0;
    // Holds the cancel request and then its answer; aligned because the packet head lies at its
    // start.
    alignas(8) CodChar buf[QAC_CANCEL_BUF_SIZE];
    CsPacket packet;
    CodBool held = qacHoldCancelSocket(conn, serial, link.tcp.fd);
    // Runs once; each break leads to the shared cleanup below, which therefore also runs when the
    // socket was not held.
    do {
        if (!held) {
            COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
            break;
        }
        const CodUint32 greetingLimit = QAC_GREETING_WAIT_MS;
        // The shorter limit applies, and 0 is passed on as 1 ms.
        CodUint32 greetingMs = gQacCancelWaitLimitMs < greetingLimit ? gQacCancelWaitLimitMs : greetingLimit;
        if (qacHandShakeWithin(&link, &packetSize, conn, greetingMs == 0 ? 1 : greetingMs) != 0) {
            break;
        }
        link.connected = COD_TRUE;
        csInitPacket(&packet, buf, sizeof(buf), link.diffEndian);
        csBeginWrite(&packet);
        // sid, 0 and sKey travel as stored.
        CodUint16 sid = conn->attr.sid;
        CodUint16 zero = 0;
        CodUint32 key = conn->attr.sKey;
        (void)csWriteData(&packet, &sid, 2);
        (void)csWriteData(&packet, &zero, 2);
        (void)csWriteData(&packet, &key, 4);
        csEndWrite(&packet);
        packet.head->cmd = CMD_CANCEL_CURR;
        if (link.sendPacket(&link, &packet) != 0) {
            break;
        }
        // A server that takes the link and never answers must not keep the caller forever.
        CodBool ready = COD_FALSE;
        CodBool waitFailed = COD_FALSE;
        CodUint32 waited = 0;
        // With a limit of 25000 ms the waits are 10000, 10000 and 5000, then the timeout is
        // raised. A limit of 0 times out before the first wait.
        while (!ready) {
            if (waited >= gQacCancelWaitLimitMs) {
                COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", "cancel");
                waitFailed = COD_TRUE;
                break;
            }
            CodUint32 slice = gQacCancelWaitLimitMs - waited;
            if (slice > static_cast<CodUint32>(kCancelWaitSliceMs)) {
                slice = kCancelWaitSliceMs;
            }
            if (link.waitForRecv(&link, static_cast<CodInt32>(slice), &ready) != 0) {
                waitFailed = COD_TRUE;
                break;
            }
            waited += slice;
        }
        if (waitFailed || link.recvPacket(&link, &packet) != 0) {
            break;
        }
        packet.offset = CS_PACKET_HEAD_SIZE;
        // Set before the result is examined: a refusal is an answer too, so qacCancel returns -1
        // while the request goes on waiting.
        answered = COD_TRUE;
        if (packet.head->result != CS_RESULT_SUCCESS) {
            (void)qacProcessErrorInfo(conn, &packet);
            break;
        }
        result = 0;
    } while (false);
    // The connection must forget the descriptor before it is closed, or another thread could act
    // on a number the system has already reused.
    qacReleaseCancelSocket(conn, link.tcp.fd);
    csDisconnect(&link);
    if (!answered) {
        qacAbandonRequest(conn, serial);
    }
    return result;
}

// A return of 0 does not prove the server answered: a stopped thread also ends the wait with 0.
QacResult qacPing(QacConnection* conn, CodThread* thread)
{
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    csEndWrite(packet);
    packet->head->cmd = CMD_PING;
    if (conn->link.sendPacket(&conn->link, packet) != 0) {
        return -1;
    }
    const CodUint32 stepMs = static_cast<CodUint32>(kPingWaitStepMs);
    // Rounded up to whole steps: 250 ms gives (250 + 99) / 100 = 3 steps, up to 300 ms. With 0 no
    // wait is made and the timeout follows the send.
    const CodUint32 steps = (gQacHbWaits.pingAnswerMs + stepMs - 1) / stepMs;
    for (CodUint32 i = 0; i < steps; i++) {
        if (thread != nullptr && codIsThreadStopped(thread)) {
            return 0;
        }
        CodBool ready = COD_FALSE;
        if (conn->link.waitForRecv(&conn->link, kPingWaitStepMs, &ready) != 0) {
            return -1;
        }
        if (ready) {
            if (conn->link.recvPacket(&conn->link, packet) != 0) {
                return -1;
            }
            packet->offset = CS_PACKET_HEAD_SIZE;
            return packet->head->result == CS_RESULT_SUCCESS ? 0 : -1;
        }
    }
    COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", "ping");
    return -1;
}

/* ---- result-set packets ---- */

QacResult qacGetResultSetPacket(QacConnection* conn, ResultSetPacket** packet)
{
    ResultSetPacketArray* pool = &conn->rsPackets;
    for (CodUint32 i = 0; i < pool->count; i++) {
        if (!pool->items[i]->isFree) {
            continue;
        }
        // A packet sized for a server of an earlier login: the present one may send more.
        if (pool->items[i]->data.bufSize != conn->attr.packetSize) {
            // The replacement is allocated before the old packet is freed, so on failure the slot
            // keeps a valid packet that is still free.
            ResultSetPacket* fresh = nullptr;
            if (newResultSetPacket(conn, &fresh) != 0) {
                return -1;
            }
            qacFree(conn->env, pool->items[i]);
            fresh->id = i;
            pool->items[i] = fresh;
        }
        pool->items[i]->isFree = COD_FALSE;
        *packet = pool->items[i];
        return 0;
    }
    ResultSetPacket* record = nullptr;
    if (newResultSetPacket(conn, &record) != 0) {
        return -1;
    }
    // Reached when no slot is free. Once the pool is full, the packet keeps its outside id and
    // belongs to the caller until release frees it.
    if (pool->count < QAC_RS_PACKET_POOL_SIZE) {
        record->id = pool->count;
        pool->items[pool->count++] = record;
    }
    *packet = record;
    return 0;
}

// A null packet is accepted. A pooled packet keeps its memory, but the caller must drop the
// pointer: a later get may hand it out again or free it for its size.
void qacReleaseResultSetPacket(QacConnection* conn, ResultSetPacket* packet)
{
    if (packet == nullptr) {
        return;
    }
    if (packet->id >= QAC_RS_PACKET_POOL_SIZE) {
        qacFree(conn->env, packet);
    } else {
        packet->isFree = COD_TRUE;
    }
}

// Bypasses the pool even when a slot is free, so the packet never occupies one.
QacResult qacGetCacheRsPacket(QacConnection* conn, ResultSetPacket** packet)
{
    return newResultSetPacket(conn, packet);
}

// Frees pooled packets even when still in use, so no caller may hold one. Packets outside the pool
// are not reached and must be released one by one.
void qacFreeResultSetPackets(QacConnection* conn)
{
    for (CodUint32 i = 0; i < conn->rsPackets.count; i++) {
        qacFree(conn->env, conn->rsPackets.items[i]);
        conn->rsPackets.items[i] = nullptr;
    }
    conn->rsPackets.count = 0;
}
