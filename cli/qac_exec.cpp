/*
 * qac_exec.cpp
 *    Executing statements: prepared execution with parameter sets over one or more packets,
 *    direct execution of a text, server cursors, the execute acknowledgement (out-parameter
 *    values, per-row counts and errors), implicit result sets and the retries after failover.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_conv_internal.h"
#include "qac_debug_internal.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"
#include "qac_lob_internal.h"
#include "qac_lob_rw_internal.h"
#include "qac_param_internal.h"
#include "variant/var_defs.h"

namespace {

// Returns -1 as well as recording the error, so a caller can end with "return disconnected();".
QacResult disconnected()
{
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

QacResult sequenceError()
{
    COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
    return -1;
}

// A reply that cannot be read leaves the link out of step: it is closed.
QacResult brokenAck(QacConnection* conn, const CodChar* reason)
{
    (void)qacProtocolError(reason);
    qacDisconnectWithLogout(conn, COD_FALSE);
    return -1;
}

// Caps the timeout at what the request can carry instead of cutting off its high bits: 5000000000
// becomes 4294967295, where a plain cast would give 705032704.
CodUint32 timeoutOf(const QacStatement* stmt)
{
    return stmt->attr.timeout > UINT32_MAX ? UINT32_MAX : static_cast<CodUint32>(stmt->attr.timeout);
}

// Gathers the connection's and the statement's options into the one flag byte of the execute head.
// It is computed again for each head, so an attribute changed between two executes takes effect at
// the next one.
CodUint8 execFlags(const QacStatement* stmt)
{
    const QacConnection* conn = stmt->conn;
    CodUint32 flags = 0;
    flags |= conn->attr.autoCommit ? QAC_EXEC_FLAG_AUTOCOMMIT : 0U;
    flags |= conn->attr.serverOutput != nullptr ? QAC_EXEC_FLAG_OUTPUT_ON : 0U;
    flags |= stmt->attr.isBatchRows ? QAC_EXEC_FLAG_DML_ROW : 0U;
    flags |= stmt->attr.isBatchErrors ? QAC_EXEC_FLAG_BATCH_ERROR : 0U;
    // Only the low three bits of autoTrace travel. The mask keeps a larger value from spilling
    // into neighbouring flags: 9 would be sent as 1.
    flags |= (conn->attr.autoTrace & 0x7U) << QAC_EXEC_FLAG_AUTOTRACE_SHIFT;
    flags |= stmt->attr.isDebug ? QAC_EXEC_FLAG_DEBUG : 0U;
    return static_cast<CodUint8>(flags);
}

// Starts packet with the execute head; 410 when a packet cannot hold head and body.
QacResult putReqExecute(QacStatement* stmt, CsPacket* packet, CodUint16 paramCount, CodUint16 paramsetSize,
                        CodUint32 prefetch)
{
    // This one check covers all the fixed fields below, which is why the results of the put calls
    // are ignored. A field added to the head must be counted in QAC_REQ_EXECUTE_SIZE too.
    if (packet->bufSize < CS_PACKET_HEAD_SIZE + QAC_REQ_EXECUTE_SIZE) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    csBeginWrite(packet);
    (void)csPutInt16(packet, static_cast<CodInt16>(stmt->attr.serverId));
    (void)csPutInt8(packet, static_cast<CodInt8>(execFlags(stmt)));
    (void)csPutInt8(packet, static_cast<CodInt8>(stmt->attr.isBulkLoad ? 1 : 0));
    (void)csPutInt16(packet, static_cast<CodInt16>(paramCount));
    (void)csPutInt16(packet, static_cast<CodInt16>(paramsetSize));
    (void)csPutInt32(packet, static_cast<CodInt32>(prefetch));
    return 0;
}

// Reads the fixed part of the acknowledgement without checking the single reads: the caller must
// already have made sure that the packet holds QAC_ACK_EXECUTE_SIZE bytes. The locals start at
// zero so that nothing undefined is stored.
void readAckExecute(CsPacket* packet, AckExecute* ack)
{
    CodUint32 rows = 0;
    CodUint16 outParams = 0;
    CodUint16 margin = 0;
    CodUint64 bits = 0;
    (void)csReadUint32(packet, &rows);
    (void)csReadUint16(packet, &outParams);
    (void)csReadUint16(packet, &margin);
    (void)csReadUint64(packet, &bits);
    ack->value1 = 0;
    ack->batchRows = rows;
    ack->outParams = outParams;
    ack->marginColumns = margin;
    // The status bits arrive as one 64-bit word. Callers go on to test xactStatus, hasBatchRows,
    // hasMoreRows and the like, none of which is assigned by name here, so the layout of
    // AckExecute has to match what the server sends.
    ack->value2 = bits;
}

// Frees the error array only; batchRows is not owned by the statement and is left to the callers.
// Clearing the pointer and the size lets this run again on the same statement without a second
// free.
void freeBatchErrors(QacStatement* stmt)
{
    if (stmt->ackBatch.batchErrors != nullptr) {
        qacFree(stmt->conn->env, stmt->ackBatch.batchErrors);
        stmt->ackBatch.batchErrors = nullptr;
    }
    stmt->ackBatch.errorsSize = 0;
}

}  // namespace

// Frees the client's descriptors of the implicit LOBs and asks nothing of the server, so it also
// serves when the statement is reset or its parameters are destroyed. qacFreeImplicitLobs is the
// counterpart that frees the server's LOBs as well.
void qacDropImplicitLocs(QacStatement* stmt)
{
    if (stmt->params == nullptr) {
        return;
    }
    for (CodUint32 i = 0; i < stmt->params->count; i++) {
        QacParam* param = static_cast<QacParam*>(listGet(stmt->params, i));
        if (param->implicitLoc != nullptr) {
            (void)qacLobDescFree2(static_cast<QacLobLocator*>(param->implicitLoc));
            param->implicitLoc = nullptr;
        }
    }
}

// Frees the temporary LOBs that were made for long parameter values, on the server and then in the
// client. It runs after the acknowledgement has been read, because until then the statement may
// still be using them.
QacResult qacFreeImplicitLobs(QacStatement* stmt)
{
    if (!stmt->attr.hasImplicitLob || stmt->params == nullptr) {
        return 0;
    }
    // One refused free fails the execute, but the other parameters' LOBs still go: a locator left
    // behind would be the next execute's, and its server LOB would live on.
    QacResult result = 0;
    for (CodUint32 i = 0; i < stmt->params->count; i++) {
        QacParam* param = static_cast<QacParam*>(listGet(stmt->params, i));
        if (param->implicitLoc != nullptr) {
            // The descriptor goes even when the server refuses the free: it is the client's memory.
            auto* loc = static_cast<QacLobLocator*>(param->implicitLoc);
            // The parameter lets go of the descriptor before it is freed, so a later
            // qacDropImplicitLocs cannot free it a second time.
            param->implicitLoc = nullptr;
            QacResult freed = qacLobDoFreeTemporary(stmt->conn, loc);
            (void)qacLobDescFree2(loc);
            if (freed != 0) {
                result = -1;
            }
        }
    }
    return result;
}

namespace {

// The session-parameter request sends the connection's packet as it stands, taking its head's size
// for that of an answer read into it, in local order. An answer read into a packet of its own left
// the connection's packet holding the request as sent, its size already in the server's order:
// turned once more, the size would be wrong for a server of the other byte order.
QacResult reloadSessionParameters(QacConnection* conn, const CsPacket* ack)
{
    // For example, a size of 256 (0x00000100) left in the server's order would read here as 65536
    // (0x00010000); the reversal gives 256 back before the request is built on it.
    if (ack != &conn->packet && conn->packet.diffEndian) {
        conn->packet.head->size = csReverseInt32(conn->packet.head->size);
    }
    return qacLoadSessionParameters(conn);
}

// Reads the ack head and what it announces (out values, batch data, session reload).
QacResult processAckBody(QacStatement* stmt, CsPacket* packet)
{
    QacConnection* conn = stmt->conn;
    readAckExecute(packet, &stmt->ackExec);
    // Stored before the variable parts are read, so the connection knows its transaction state
    // even when one of them fails.
    conn->attr.xactStatus = static_cast<CodUint8>(stmt->ackExec.xactStatus);
    // The out values come before the batch data in the packet, and each reader moves the packet's
    // offset on. The two steps cannot be swapped, nor can one be skipped when its part is present.
    if (stmt->ackExec.outParams != 0 && qacProcessOutParams(stmt, packet) != 0) {
        return -1;
    }
    if (stmt->ackExec.hasBatchRows && qacProcessAckBatch(stmt, packet) != 0) {
        return -1;
    }
    // Comes last because the reload sends a request in the connection's packet, which may be the
    // very packet the values above were read from.
    if (stmt->attr.csSqlType == CS_SQLTYPE_ALTER_SESSION && reloadSessionParameters(conn, packet) != 0) {
        return -1;
    }
    return 0;
}

// A statement with result columns gets a packet of its own for its rows.
QacResult takeAckPacket(QacStatement* stmt, CodBool withRows, CsPacket** ack)
{
    // Without rows the answer is read into the packet the request was built in, so its contents
    // last only until the next request on this connection.
    if (!withRows) {
        *ack = &stmt->conn->packet;
        return 0;
    }
    // The pooled packet is hung on stmt->rsPacket and stays the statement's until it is released.
    // The callers release the previous one first; otherwise its pointer would be overwritten here.
    if (qacGetResultSetPacket(stmt->conn, &stmt->rsPacket) != 0) {
        return -1;
    }
    // A pooled packet may come from a link to a server of the other byte order.
    stmt->rsPacket->data.diffEndian = stmt->conn->link.diffEndian;
    *ack = &stmt->rsPacket->data;
    return 0;
}

// Clears what the previous execution left on the statement: packets, implicit results, row
// counters and the acknowledgement. It must run before takeAckPacket, since it releases the packet
// that call would otherwise replace.
void resetForExecute(QacStatement* stmt)
{
    // Left by an execute that failed before its end: the new rows would upload over them.
    qacDropImplicitLocs(stmt);
    qacReleaseStmtPacket(stmt);
    // A cursor that is itself an implicit result of another statement skips this step; only a
    // statement without a parent releases implicit results of its own.
    if (stmt->returnResult.parentStmt == nullptr) {
        qacReleaseImpliciStmts(stmt);
    }
    qacFreeFetchedRowsPacket(stmt);
    stmt->attr.isEof = COD_FALSE;
    stmt->attr.fetchedRows = 0;
    stmt->attr.totalRows = 0;
    // Makes the next request carry an execute command; qacRequestExecute clears it after the first
    // one, and the rest go out as CMD_MORE_DATA.
    stmt->attr.isFirstExecReq = COD_TRUE;
    memset(&stmt->ackExec, 0, sizeof stmt->ackExec);
    // Implicit results that arrive during the request are attached to this statement:
    // qacAttachReturnResult finds the parent through curStmt.
    stmt->conn->curStmt = stmt;
}

// Ends the bindings. The descriptors go first, because the parameter list holds the pointers to
// them and is destroyed last.
void destroyParams(QacStatement* stmt)
{
    qacDropImplicitLocs(stmt);
    qacParamPlanReset(stmt);
    if (stmt->params != nullptr) {
        listDestroyWithCb(stmt->params);
        stmt->params = nullptr;
    }
}

}  // namespace

/* ---- parameter attributes and requests ---- */

void qacConvertLobHead(const CsPacket* packet, CodUint8 type, CodBytes* value, CodBool isNull)
{
    // Nothing is turned when both sides share a byte order, for a null, for a type that is not a
    // LOB, or for a value too short to hold the whole head.
    if (!packet->diffEndian || isNull || !qacIsLobType(type) || value->size < sizeof(CsLobColumn)) {
        return;
    }
    CsLobColumn head;
    // Copied out and back because the value may start at any byte of the packet, while the struct
    // needs its alignment.
    memcpy(&head, value->data, sizeof head);
    // A length of 300 (0x012C) from the other byte order reads as 11265 (0x2C01) until it is
    // turned. The result is written back over the value, so a second call on the same value would
    // undo the first.
    head.prefetchLen = csReverseInt16(head.prefetchLen);
    head.locatorLen = csReverseInt16(head.locatorLen);
    memcpy(value->data, &head, sizeof head);
}

// Sends one packet of an execute that may take several. With three packets the commands are
// CMD_EXECUTE (or CMD_DIRECT_EXECUTE), CMD_MORE_DATA and CMD_MORE_DATA, with moreData 1, 1 and 0.
// Only the last reads its answer into ack and carries the statement's timeout.
QacResult qacRequestExecute(QacStatement* stmt, CsPacket* req, CsPacket* ack, CodBool moreData, CodBool direct)
{
    csEndWrite(req);
    req->head->moreData = moreData ? 1 : 0;
    CodUint8 cmd = CMD_MORE_DATA;
    if (stmt->attr.isFirstExecReq) {
        cmd = direct ? CMD_DIRECT_EXECUTE : CMD_EXECUTE;
    }
    // An intermediate answer is read over the request itself, which leaves ack untouched for the
    // final acknowledgement.
    QacResult result = qacRequest(stmt->conn, stmt->attr.csn, cmd, req, moreData ? req : ack,
                                  moreData ? 0 : timeoutOf(stmt));
    // Cleared even when the request failed; resetForExecute sets it again for the next execution.
    stmt->attr.isFirstExecReq = COD_FALSE;
    if (result < 0) {
        return -1;
    }
    // The packet now holds the server's answer, so it is started afresh for the caller to go on
    // writing the parameters that did not fit.
    if (moreData) {
        csBeginWrite(req);
    }
    return result;
}

// Executes a statement without parameters. A null text runs the statement already prepared under
// its id; otherwise the text itself travels, in more than one packet if it has to.
QacResult qacExecuteNoBinding(QacStatement* stmt, CsPacket* ack, const CodChar* text, CodUint32 len)
{
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    CsPacket* packet = &conn->packet;
    // No parameters, but one parameter set: the statement runs once.
    if (putReqExecute(stmt, packet, 0, 1, 0) != 0) {
        return -1;
    }
    if (text == nullptr) {
        csEndWrite(packet);
        return qacRequest(conn, stmt->attr.csn, CMD_EXECUTE, packet, ack, timeoutOf(stmt));
    }
    CodText sql = {const_cast<CodChar*>(text), len, 0};
    // Tells whether the packet in hand is still the first of this execution. qacPutSql gets its
    // address, and the command and timeout of the last request below follow from what it holds
    // afterwards.
    CodBool first = COD_TRUE;
    if (qacPutSql(stmt, packet, &sql, CMD_DIRECT_EXECUTE, &first) != 0) {
        return -1;
    }
    csEndWrite(packet);
    stmt->attr.isFirstExecReq = COD_FALSE;
    return qacRequest(conn, stmt->attr.csn, first ? CMD_DIRECT_EXECUTE : CMD_MORE_DATA, packet, ack,
                      first ? timeoutOf(stmt) : 0);
}

// Executes with parameters. The packet takes the head, then the text for a direct execute, then
// the parameter attributes, then the values row by row; whenever it fills up, it is sent and
// writing goes on in the same buffer. The result is that of the final request.
QacResult qacExecuteWithBindings(QacStatement* stmt, CsPacket* ack, const CodChar* text, CodUint32 len)
{
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    // More bound parameters than markers are accepted, fewer are not. The test stands before any
    // writing, so nothing has been sent when it fails.
    if (stmt->params == nullptr || stmt->params->count < stmt->attr.paramCount) {
        COD_RAISE(ERR_QAC_NOT_ALL_BIND, "not all variables bounded");
        return -1;
    }
    // An unset size means one row; a zero would skip the row loop and send no values at all.
    if (stmt->attr.paramsetSize == 0) {
        stmt->attr.paramsetSize = 1;
    }
    if (stmt->attr.paramsetSize > UINT16_MAX) {
        // The request carries the row count in 16 bits.
        COD_RAISE(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of %s is illegal", "paramsetSize");
        return -1;
    }
    CsPacket* packet = &conn->packet;
    if (putReqExecute(stmt, packet, stmt->attr.paramCount, static_cast<CodUint16>(stmt->attr.paramsetSize), 0) !=
        0) {
        return -1;
    }
    CodBool direct = text != nullptr;
    if (direct) {
        if (qacCacheSql(stmt, text, len) != 0) {
            return -1;
        }
        // A shutdown text sent over TCP takes the connection off the heartbeat list first. The
        // text has to be cached before this point, since the test reads stmt->sqlStr.
        if (conn->link.type == CS_LINK_TCP && qacIsShutdownText(stmt->sqlStr) &&
            gQacConnOps.qacDeleteHeartBeat != nullptr) {
            gQacConnOps.qacDeleteHeartBeat(conn, QAC_HB_CHAIN_DESTORY_WITHOUT_IOERROR);
        }
        // The text is taken from the statement's cached copy, not from the caller's buffer.
        CodText sql = {stmt->sqlStr, len, 0};
        if (qacPutSql(stmt, packet, &sql, CMD_DIRECT_EXECUTE, &stmt->attr.isFirstExecReq) != 0) {
            return -1;
        }
    }
    // Clears the working state of the previous execution in every parameter before attributes and
    // rows are written.
    for (CodUint32 i = 0; i < stmt->params->count; i++) {
        QacParam* param = static_cast<QacParam*>(listGet(stmt->params, i));
        memset(&param->paramAssist, 0, sizeof param->paramAssist);
    }
    if (qacPutParamAttrs(stmt, packet) != 0) {
        return -1;
    }
    for (CodUint32 r = 0; r < stmt->attr.paramsetSize;) {
        // Starts at 0 for each row and is deliberately not reset after a resend: qacPutParamRow
        // receives the same variable again and can go on with the parameter that did not fit.
        CodUint16 id = 0;
        CodBool isFull = COD_FALSE;
        // Remembers where this attempt began, to tell a packet that was merely full from a value
        // that fits in no packet. In the first case earlier contents lie before startedAt, and
        // sending them makes room.
        CodUint32 startedAt = packet->offset;
        if (qacPutParamRow(stmt, packet, r, &id, &isFull) != 0) {
            return -1;
        }
        while (isFull) {
            if (packet->offset == CS_PACKET_HEAD_SIZE && startedAt == CS_PACKET_HEAD_SIZE) {
                // An empty packet cannot take the value either: sending would loop for ever.
                return qacProtocolError("writing bytes exceed the limit of packet size");
            }
            if (qacRequestExecute(stmt, packet, ack, COD_TRUE, direct) < 0) {
                return -1;
            }
            isFull = COD_FALSE;
            // Read after the packet was started again, so the test above judges the new attempt
            // alone. If that attempt writes nothing into the empty packet, the next pass stops
            // with the error.
            startedAt = packet->offset;
            if (qacPutParamRow(stmt, packet, r, &id, &isFull) != 0) {
                return -1;
            }
        }
        // The streamed values of row r follow its inline values and must be finished before row r
        // + 1 begins.
        if (qacPutParamStreams(stmt, packet, ack, r, direct) != 0) {
            return -1;
        }
        r++;
    }
    // The last packet goes out with moreData 0, even if the rows before it filled several others;
    // its answer is the acknowledgement that the caller reads from ack.
    return qacRequestExecute(stmt, packet, ack, COD_FALSE, direct);
}

/* ---- the acknowledgement ---- */

QacResult qacProcessExecAck(QacStatement* stmt, CsPacket* packet)
{
    // Checked here once, because readAckExecute ignores the results of its reads.
    if (!csPacketHolds(packet, QAC_ACK_EXECUTE_SIZE)) {
        return brokenAck(stmt->conn, "reading bytes exceed the packet actual size");
    }
    return processAckBody(stmt, packet);
}

// Hands the returned values to the output parameters by position among the output and in-out ones.
// With the directions input, output, input, in-out and two values, the first goes to index 1 and
// the second to index 3.
QacResult qacProcessOutParams(QacStatement* stmt, CsPacket* packet)
{
    QacConnection* conn = stmt->conn;
    CodUint32 next = 0;
    CodUint32 count = stmt->params == nullptr ? 0 : stmt->params->count;
    for (CodUint16 n = 0; n < stmt->ackExec.outParams; n++) {
        QacParam* param = nullptr;
        while (next < count) {
            // The search goes on behind the last match, so no parameter receives two values.
            QacParam* candidate = static_cast<QacParam*>(listGet(stmt->params, next++));
            if (candidate->direction == QAC_PARAM_OUTPUT || candidate->direction == QAC_PARAM_INOUT) {
                param = candidate;
                break;
            }
        }
        // The server announced more values than there are output parameters. The rest of the
        // packet can then not be assigned to anything, so the link is closed.
        if (param == nullptr) {
            return brokenAck(conn, "invalid out params packet");
        }
        CodBytes value = {};
        CodBool isNull = COD_FALSE;
        if (!csRowGetData(packet, &value, &isNull)) {
            // Drops the reader's own error so that the one recorded by brokenAck is what the
            // caller sees.
            codCleanCurError();
            return brokenAck(conn, "invalid out params packet");
        }
        // Has to come before the value is stored and converted, since the converters take the LOB
        // head's lengths in local order.
        qacConvertLobHead(packet, qacParamServerType(param->bindType, param->isImplicitLob), &value, isNull);
        param->value = value;
        param->isNullValue = isNull;
        // A parameter without a buffer keeps the value and its null mark in its record only, and
        // that is not an error.
        if (param->bindPtr != nullptr && qacSetParamBinding(stmt, param) < 0) {
            return -1;
        }
    }
    return 0;
}

QacResult qacSetParamBinding(QacStatement* stmt, QacParam* param)
{
    if (param->isNullValue) {
        qacSetNullBinding(param->bindType, param->bindPtr, param->indicator);
        return 0;
    }
    // Out values go through the direct converters only: a bind type with none for its own server
    // type is refused, not converted through the typed values as a result column would be.
    CodUint8 serverType = qacParamServerType(param->bindType, COD_FALSE);
    if (qacGetSetDataConv(serverType, param->bindType) == nullptr) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "unsupported binding type");
        return -1;
    }
    // The column converters serve out values: a parameter is a one-row column of its bind type.
    QacColumn column;
    // Fields not set below, such as those of the column attributes, must read as zero to the
    // converters.
    memset(&column, 0, sizeof column);
    column.isNullValue = param->isNullValue;
    column.value = param->value;
    column.attr.type = serverType;
    column.bindType = param->bindType;
    // A measured input says nothing of the buffer's room: without the buffer length a longer
    // returned value would be written past its end.
    column.bindSize = param->bindSize == QAC_BIND_SIZE_NTS ? param->outRoom : param->bindSize;
    column.bindPtr = param->bindPtr;
    column.indicator = param->indicator;
    // Row 0, because the parameter's buffer is treated as an array of one row.
    return qacSetColumnBinding(stmt, &column, 0);
}

// Reads the batch part of the acknowledgement: a row count, a 4-byte number for each row, and, if
// hasBatchError is set, an error count with that many records. Errors are copied into memory of
// the statement's environment, while the row numbers stay where they were read.
QacResult qacProcessAckBatch(QacStatement* stmt, CsPacket* packet)
{
    QacConnection* conn = stmt->conn;
    AckBatch* batch = &stmt->ackBatch;
    // The results of the previous batch go first, so a failure below leaves no old counts or
    // errors behind.
    freeBatchErrors(stmt);
    batch->batchRows = nullptr;
    batch->batchRowsSize = 0;
    CodUint32 rows = 0;
    if (csReadUint32(packet, &rows) != 0) {
        codCleanCurError();
        return brokenAck(conn, "reading bytes exceed the packet actual size");
    }
    if (rows == 0) {
        return 0;
    }
    CodChar* counts = nullptr;
    // The first test keeps the byte count from wrapping: 1073741824 rows times 4 would come out as
    // 0 in 32 bits and pass the read.
    if (rows > UINT32_MAX / 4U || csReadData(packet, rows * 4U, &counts) != 0) {
        codCleanCurError();
        return brokenAck(conn, "reading bytes exceed the packet actual size");
    }
    // Counts rows, not bytes. The pointer beside it is borrowed from the packet and never freed
    // through the batch, so it is good only while the packet keeps its contents.
    batch->batchRowsSize = rows;
    batch->batchRows = reinterpret_cast<const CodUint8*>(counts);
    if (!stmt->ackExec.hasBatchError) {
        return 0;
    }
    CodUint32 errors = 0;
    if (csReadUint32(packet, &errors) != 0) {
        codCleanCurError();
        return brokenAck(conn, "reading bytes exceed the packet actual size");
    }
    if (errors == 0) {
        return 0;
    }
    // Each error takes at least 12 bytes: a count beyond the packet is not believed.
    if (errors > (csPacketEnd(packet) - packet->offset) / 12U) {
        // With 120 bytes left, for instance, at most 10 errors are accepted. The check precedes
        // the allocation, so a damaged count cannot ask for a huge array.
        return brokenAck(conn, "reading bytes exceed the packet actual size");
    }
    QacPointer mem = nullptr;
    CodUint32 size = errors * static_cast<CodUint32>(sizeof(QacBatchError));
    if (qacAllocFor(conn->env, size, "new batchErrors", &mem) != 0) {
        return -1;
    }
    // Attached to the statement before the records are read, so that freeBatchErrors can release
    // the array when one of them is cut short.
    batch->batchErrors = static_cast<QacBatchError*>(mem);
    batch->errorsSize = errors;
    memset(mem, 0, size);
    for (CodUint32 i = 0; i < errors; i++) {
        QacBatchError* e = &batch->batchErrors[i];
        CodChar* msg = nullptr;
        if (csReadUint32(packet, &e->rowNum) != 0 || csReadUint32(packet, &e->errCode) != 0 ||
            csReadUint32(packet, &e->msgLen) != 0 || csReadData(packet, e->msgLen, &msg) != 0) {
            codCleanCurError();
            freeBatchErrors(stmt);
            return brokenAck(conn, "reading bytes exceed the packet actual size");
        }
        // Shortened only after the full message was read: the packet's offset already stands at
        // the next record, whatever length is kept here.
        if (e->msgLen > QAC_BATCH_ERROR_MSG_MAX) {
            e->msgLen = QAC_BATCH_ERROR_MSG_MAX;
        }
        memcpy(e->msg, msg, e->msgLen);
        // Needs one byte beyond QAC_BATCH_ERROR_MSG_MAX in msg when the message was cut to that
        // length.
        e->msg[e->msgLen] = '\0';
    }
    return 0;
}

// Completes an execution whose answer has arrived: informational data is skipped, the
// acknowledgement read, the implicit LOBs freed, and only then does the statement count as
// executed. A failure at any step leaves the phase as it was.
QacResult qacExecuteEnd(QacStatement* stmt, CsPacket* ack)
{
    if (csSkipInfo(ack) != 0) {
        return brokenAck(stmt->conn, "reading bytes exceed the packet actual size");
    }
    // When the acknowledgement fails, the LOBs are not freed here; their descriptors wait for the
    // next resetForExecute or destroyParams.
    if (qacProcessExecAck(stmt, ack) != 0 || qacFreeImplicitLobs(stmt) != 0) {
        return -1;
    }
    stmt->attr.phase = QAC_STMT_EXCEUTED;
    return 0;
}

/* ---- execute ---- */

QacResult qacCheckUdtColumn(QacStatement* stmt)
{
    if (stmt->columns == nullptr) {
        return 0;
    }
    for (CodUint32 i = 0; i < stmt->columns->count; i++) {
        CodUint8 type = static_cast<QacColumn*>(listGet(stmt->columns, i))->attr.type;
        if (type == DTYPE_UDT_OBJECT || type == DTYPE_UDT_ARRAY || type == DTYPE_UDT_TABLE) {
            // Clears any earlier error so that the caller sees only the unsupported column.
            codCleanCurError();
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                      "selection column of UDT");
            return -1;
        }
    }
    return 0;
}

// Prepares the statement again after a failover and puts the caller's bindings back. Column and
// parameter records are copied first, because the new prepare builds new lists without the
// bindings. It does nothing when the statement is still known to the server or has no cached text.
QacResult qacTafSucceedCheckExecute(QacStatement* stmt)
{
    QacConnection* conn = stmt->conn;
    // The failover marked every statement as not prepared on the new server, but only the first
    // request after it sees tafSucceed: a statement first used later is prepared again all the same.
    bool lost = stmt->attr.serverId == QAC_STMT_ID_INVALID;
    if ((!conn->attr.tafSucceed && !lost) || stmt->sqlStr == nullptr) {
        return 0;
    }
    QacEnv* env = conn->env;
    CodUint32 columns = stmt->columns == nullptr ? 0 : stmt->columns->count;
    CodUint32 params = stmt->params == nullptr ? 0 : stmt->params->count;
    QacPointer colCopy = nullptr;
    QacPointer paramCopy = nullptr;
    if ((columns > 0 && qacAllocFor(env, columns * sizeof(QacColumn), "taf columns", &colCopy) != 0) ||
        (params > 0 && qacAllocFor(env, params * sizeof(QacParam), "taf params", &paramCopy) != 0)) {
        // Only colCopy can have been allocated here, since the parameter copy is requested last.
        qacFree(env, colCopy);
        return -1;
    }
    for (CodUint32 i = 0; i < columns; i++) {
        // A plain copy of the record: bindPtr and indicator still point at the caller's buffers,
        // so restoring the pointers is enough to restore the binding.
        memcpy(static_cast<QacColumn*>(colCopy) + i, listGet(stmt->columns, i), sizeof(QacColumn));
    }
    for (CodUint32 i = 0; i < params; i++) {
        memcpy(static_cast<QacParam*>(paramCopy) + i, listGet(stmt->params, i), sizeof(QacParam));
    }
    // The prepare replaces the lists, but the text it caches is the one it is given.
    CodUint32 len = static_cast<CodUint32>(strlen(stmt->sqlStr));
    QacResult result = qacDoPrepare(stmt, stmt->sqlStr, static_cast<CodInt32>(len));
    if (result == 0) {
        CodUint32 n = stmt->columns == nullptr ? 0 : stmt->columns->count;
        // Matched by position up to the shorter list: with 5 columns before and 3 after, the first
        // 3 get their bindings back and the rest are dropped.
        for (CodUint32 i = 0; i < n && i < columns; i++) {
            QacColumn* to = static_cast<QacColumn*>(listGet(stmt->columns, i));
            const QacColumn* from = static_cast<QacColumn*>(colCopy) + i;
            to->bindType = from->bindType;
            to->bindSize = from->bindSize;
            to->bindPtr = from->bindPtr;
            to->indicator = from->indicator;
            to->dataNoTotal = from->dataNoTotal;
        }
        n = stmt->params == nullptr ? 0 : stmt->params->count;
        for (CodUint32 i = 0; i < n && i < params; i++) {
            QacParam* to = static_cast<QacParam*>(listGet(stmt->params, i));
            const QacParam* from = static_cast<QacParam*>(paramCopy) + i;
            to->bindPtr = from->bindPtr;
            to->bindType = from->bindType;
            to->bindSize = from->bindSize;
            to->outRoom = from->outRoom;
            to->indicator = from->indicator;
            to->direction = from->direction;
            // The binding's choice of an implicit LOB for a long value: an older server takes no stream.
            to->isImplicitLob = from->isImplicitLob;
        }
        // The plan was made for the parameters as the prepare left them, so it has to be made anew
        // from the restored bindings.
        qacParamPlanReset(stmt);
    }
    qacFree(env, colCopy);
    qacFree(env, paramCopy);
    return result;
}

// Runs a prepared statement once: state checks, a new prepare if failover calls for it, reset,
// request and acknowledgement. qacExecute adds the handle check and the single retry around it.
QacResult qacDoExecute(QacStatement* stmt)
{
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    if (stmt->attr.phase == QAC_STMT_IDLE) {
        return sequenceError();
    }
    // Both steps precede the reset, and the new prepare may change columnCount, which decides
    // below where the answer is read.
    if (qacCheckUdtColumn(stmt) != 0 || qacTafSucceedCheckExecute(stmt) != 0) {
        return -1;
    }
    resetForExecute(stmt);
    CsPacket* ack = nullptr;
    if (takeAckPacket(stmt, stmt->attr.columnCount > 0, &ack) != 0) {
        return -1;
    }
    // The null text tells both functions to execute the statement prepared on the server.
    QacResult sent = stmt->attr.paramCount != 0 ? qacExecuteWithBindings(stmt, ack, nullptr, 0)
                                                : qacExecuteNoBinding(stmt, ack, nullptr, 0);
    if (sent < 0) {
        return -1;
    }
    // This path skips qacExecuteEnd: the execution has not finished, so there is no execute
    // acknowledgement to read yet.
    if (ack->head->cmd == CMD_DEBUG) {
        // A debugged execution stopped at its first line.
        return qacProcDebugAck(stmt, ack, nullptr) != 0 ? -1 : sent;
    }
    if (qacExecuteEnd(stmt, ack) != 0) {
        return -1;
    }
    // Passes on the request's own result rather than 0, so a positive one still reaches the
    // caller.
    return sent;
}

QacResult qacExecute(QacHandle handle)
{
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    stmt->attr.cmdFetchCountForTAF = 0;
    QacResult result = qacDoExecute(stmt);
    // Only queries are run a second time. Any other statement may already have changed data before
    // the link was lost, so its first failure is returned.
    if (result >= 0 || !isTAFSelectSucceed(stmt) ||
        (stmt->attr.csSqlType != CS_SQLTYPE_QUERY && stmt->attr.csSqlType != CS_SQLTYPE_WITH)) {
        return result;
    }
    codCleanCurError();
    return qacDoExecute(stmt);
}

/* ---- direct execute ---- */

QacResult qacProcessDirectExecuteAck(QacStatement* stmt, CsPacket* packet)
{
    QacConnection* conn = stmt->conn;
    // Both fixed heads are checked together, because qacReadPrepareHead and readAckExecute are
    // called one after the other with no test between them.
    if (csSkipInfo(packet) != 0 || !csPacketHolds(packet, QAC_ACK_PREPARE_SIZE + QAC_ACK_EXECUTE_SIZE)) {
        codCleanCurError();
        return brokenAck(conn, "reading bytes exceed the packet actual size");
    }
    // The answer joins what a prepare and an execute would return: prepare head, execute head,
    // columns, parameter names, out values, batch data. The reads have to follow this order.
    CodUint16 params = qacReadPrepareHead(stmt, packet);
    stmt->attr.paramCount = params;
    readAckExecute(packet, &stmt->ackExec);
    // The server ran the statement: its transaction state holds even when a description below
    // cannot be read.
    conn->attr.xactStatus = static_cast<CodUint8>(stmt->ackExec.xactStatus);
    if (qacGetPrepColumns(stmt, packet) != 0) {
        return -1;
    }
    // The names are read only to move the offset past them; the out values start right behind.
    for (CodUint16 i = 0; i < params; i++) {
        CodBytes name = {};
        CodBool isNull = COD_FALSE;
        if (qacReadRowData(stmt, packet, &name, &isNull) != 0) {
            return -1;
        }
    }
    // The out values follow the descriptions.
    if (stmt->ackExec.outParams != 0 && qacProcessOutParams(stmt, packet) != 0) {
        return -1;
    }
    if (stmt->ackExec.hasBatchRows && qacProcessAckBatch(stmt, packet) != 0) {
        return -1;
    }
    if (stmt->attr.csSqlType == CS_SQLTYPE_ALTER_SESSION && reloadSessionParameters(conn, packet) != 0) {
        return -1;
    }
    return 0;
}

// Executes a text without a separate prepare. The bindings made before the call are used up by it:
// on success the parameter list is destroyed, while a failed request leaves it in place, so a
// retry after failover can still use it.
QacResult qacDoDirectExecute(QacStatement* stmt, const CodChar* text, CodInt32 len)
{
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    // A length of -2 stands for a text ended by a zero byte; any other negative length is refused.
    if (len < 0 && len != -2) {
        COD_RAISE(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of %s is illegal", "length");
        return -1;
    }
    resetForExecute(stmt);
    stmt->attr.paramCount = 0;
    CsPacket* ack = nullptr;
    // A packet for rows is taken every time, because whether the text returns columns is known
    // only from the answer.
    if (takeAckPacket(stmt, COD_TRUE, &ack) != 0) {
        return -1;
    }
    CodUint32 size = len == -2 ? static_cast<CodUint32>(strlen(text)) : static_cast<CodUint32>(len);
    CodText sql = {const_cast<CodChar*>(text), size, 0};
    CodUint16 markers = 0;
    // Markers are counted in the client, since the choice between the two ways of sending has to
    // be made before the server has seen the text.
    if (qacParseParamCount(&sql, &markers) != 0 || qacCacheSql(stmt, text, size) != 0) {
        return -1;
    }
    stmt->attr.paramCount = markers;
    stmt->attr.isFirstExecReq = COD_TRUE;
    QacResult sent = markers != 0 ? qacExecuteWithBindings(stmt, ack, stmt->sqlStr, size)
                                  : qacExecuteNoBinding(stmt, ack, stmt->sqlStr, size);
    if (sent < 0 || qacProcessDirectExecuteAck(stmt, ack) != 0 || qacCheckUdtColumn(stmt) != 0) {
        return -1;
    }
    // The bindings end with this call, and with them the temporary LOBs made for their long values.
    if (qacFreeImplicitLobs(stmt) != 0) {
        // The bindings end even when the server refused to free a LOB; the call still reports the
        // failure.
        destroyParams(stmt);
        return -1;
    }
    destroyParams(stmt);
    stmt->attr.phase = QAC_STMT_EXCEUTED;
    return sent;
}

// Runs the cached text once more after a failover, but only for a query. When it declines, it
// returns -1 before clearing anything, so the error of the first attempt can stand.
QacResult qacTAFDirectExecute(QacStatement* stmt)
{
    if (stmt->sqlStr == nullptr) {
        return -1;
    }
    CodUint32 len = static_cast<CodUint32>(strlen(stmt->sqlStr));
    CodUint16 type = QAC_LOCAL_SQLTYPE_UNKNOWN;
    if (qacLocalGetSqlType(stmt->sqlStr, len, &type) != 0 ||
        (type != QAC_LOCAL_SQLTYPE_SELECT && type != QAC_LOCAL_SQLTYPE_WITH)) {
        return -1;  // the first failure stands
    }
    codCleanCurError();
    return qacDoDirectExecute(stmt, stmt->sqlStr, static_cast<CodInt32>(len));
}

QacResult qacDirectExecute(QacHandle handle, const QacChar* text, QacInt32 len)
{
    if (handle == nullptr || text == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    stmt->attr.cmdFetchCountForTAF = 0;
    QacResult result = qacDoDirectExecute(stmt, text, len);
    if (result >= 0 || !isTAFSelectSucceed(stmt)) {
        return result;
    }
    // The first error is saved before the retry, which may clear it.
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    QacResult again = qacTAFDirectExecute(stmt);
    // If the second attempt fails without an error of its own, the first one is put back, so that
    // -1 does not reach the caller with nothing recorded.
    if (again < 0 && codGetErrorCode() == 0) {
        codRestoreError(code, depth, pos);
    }
    return again;
}

/* ---- server cursors and implicit result sets ---- */

QacResult qacFetchCursor(QacStatement* stmt)
{
    // Opens a cursor the server already holds: it requests the first rows by the cursor's
    // statement id and reads an answer of the same form as a direct execute's. The request is
    // built in conn->cursorPacket, which keeps it out of the connection's packet while the
    // parent's execute is still in progress.
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    // Kept from an earlier login, it may be larger than the present server accepts.
    if (conn->cursorPacket != nullptr && conn->cursorPacket->bufSize != conn->attr.packetSize) {
        qacFreePacket(conn, conn->cursorPacket);
        conn->cursorPacket = nullptr;
    }
    if (conn->cursorPacket == nullptr && qacAllocPacket(conn, &conn->cursorPacket) != 0) {
        return -1;
    }
    // Returns the old row packet first, since takeAckPacket puts a new one in its place.
    qacReleaseStmtPacket(stmt);
    CsPacket* ack = nullptr;
    if (takeAckPacket(stmt, COD_TRUE, &ack) != 0) {
        return -1;
    }
    CsPacket* packet = conn->cursorPacket;
    packet->diffEndian = conn->link.diffEndian;  // kept across reconnects
    // The head's prefetch field carries the number of rows fetched so far.
    if (putReqExecute(stmt, packet, 0, 0, stmt->attr.fetchedRows) != 0) {
        return -1;
    }
    csEndWrite(packet);
    if (qacRequest(conn, stmt->attr.csn, CMD_FETCH_CURSOR, packet, ack, 0) < 0 ||
        qacProcessDirectExecuteAck(stmt, ack) != 0) {
        return -1;
    }
    stmt->attr.phase = QAC_STMT_EXCEUTED;
    return 0;
}

// Makes cursor a child of parent and reads all its remaining packets into a list, leaving it
// positioned on the first. Rows are later served from that list, so the cursor needs the server no
// more.
QacResult qacAddReturnResultSet(QacStatement* parent, QacStatement* cursor)
{
    QacConnection* conn = parent->conn;
    QacReturnResult* rr = &parent->returnResult;
    if (rr->implicitRsStmt == nullptr) {
        if (objArrayCreateWithCb(qacAllocCb, qacFreeCb, &conn->env->memCallbacks, &rr->implicitRsStmt) != 0) {
            return -1;
        }
        // Stands before the first result, so that the first qacStmtGetNextResult moves to index 0.
        rr->implicitRsPos = -1;
    }
    // Added before the checks below: from here on the parent owns the cursor, even if this
    // function then fails.
    if (objArrayAdd(rr->implicitRsStmt, cursor) != 0) {
        return -1;
    }
    cursor->returnResult.parentStmt = parent;
    cursor->returnResult.cachePackets = nullptr;
    cursor->returnResult.fetchedCachePkts = 0;
    if (cursor->attr.phase != QAC_STMT_EXCEUTED) {
        return sequenceError();
    }
    if (cursor->columns == nullptr) {
        COD_RAISE(ERR_QAC_FETCH_INVALID, "invalid fetch");
        return -1;
    }
    // Everything already arrived in the first packet, so no list is made and cachePackets stays
    // null.
    if (cursor->attr.isEof) {
        return 0;
    }
    List* cached = nullptr;
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &conn->env->memCallbacks, sizeof(ResultSetPacket*), &cached) != 0) {
        return -1;
    }
    cursor->returnResult.cachePackets = cached;
    ResultSetPacket* first = cursor->rsPacket;
    // Each further packet overwrites the cursor's ackExec, so the first one is kept here along
    // with its packet and read position.
    AckExecute firstAck = cursor->ackExec;
    CodUint32 firstOffset = first->data.offset;
    CodPointer item = nullptr;
    if (listNewWithCb(cached, &item) != 0) {
        return -1;
    }
    *static_cast<ResultSetPacket**>(item) = first;
    // The server must hand over every packet of this result before the procedure goes on.
    while (cursor->ackExec.hasMoreRows) {
        ResultSetPacket* next = nullptr;
        if (qacGetCacheRsPacket(conn, &next) != 0) {
            return -1;
        }
        next->data.diffEndian = conn->link.diffEndian;
        if (listNewWithCb(cached, &item) != 0) {
            // The packet belongs to nobody until it is in the list, so it is given back by hand on
            // this path; after that the list holds it.
            qacReleaseResultSetPacket(conn, next);
            return -1;
        }
        *static_cast<ResultSetPacket**>(item) = next;
        if (qacSendRequestFetch(cursor, &next->data) < 0) {
            return -1;
        }
        // Also refreshes hasMoreRows, which ends the loop. With three packets in all, the loop
        // fetches two, and the last one's acknowledgement stops it.
        if (csSkipInfo(&next->data) != 0 || qacProcessExecAck(cursor, &next->data) != 0) {
            return -1;
        }
    }
    // Winds the cursor back: packet, offset and acknowledgement must all be those of the first
    // packet, or reading would begin with the rows of the last.
    cursor->ackExec = firstAck;
    cursor->rsPacket = first;
    first->data.offset = firstOffset;
    cursor->returnResult.fetchedCachePkts = 0;
    return 0;
}

// The request loop met an implicit result set of the statement running on conn.
QacResult qacAttachReturnResult(QacConnection* conn, CodUint16 serverStmtId, CodBool* hasUdt)
{
    *hasUdt = COD_FALSE;
    QacStatement* parent = static_cast<QacStatement*>(conn->curStmt);
    if (parent == nullptr || parent->type != QAC_HANDLE_STMT) {
        COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
        *hasUdt = COD_TRUE;  // nothing can take it: the server's remaining results are drained
        return -1;
    }
    QacHandle handle = nullptr;
    // The new handle takes the server's statement id, so its requests address the cursor the
    // server has already opened.
    if (qacAllocStmtById(conn, &handle, serverStmtId) != 0) {
        return -1;
    }
    QacStatement* cursor = static_cast<QacStatement*>(handle);
    if (qacFetchCursor(cursor) != 0) {
        (void)qacFreeStmt(cursor, COD_FALSE);
        return -1;
    }
    if (qacCheckUdtColumn(cursor) != 0) {
        *hasUdt = COD_TRUE;
        // Freeing the statement may disturb the recorded error, so it is saved before and put back
        // after.
        CodError code = codGetErrorCode();
        CodUint32 depth = codGetErrorStackDepth();
        CodTextPos pos = codGetErrorPos();
        (void)qacFreeStmt(cursor, COD_FALSE);
        codRestoreError(code, depth, pos);
        return -1;
    }
    conn->curStmt = parent;  // the cursor's own requests made it current
    if (qacAddReturnResultSet(parent, cursor) != 0) {
        return -1;  // the cursor stays among the parent's children and is freed with them
    }
    return 0;
}


// Hands out the implicit results one by one. The returned handle stays in the parent's list and
// belongs to the parent. A plain -1 without a recorded error means bad arguments, a statement that
// is itself such a result, or no result left.
QacResult qacStmtGetNextResult(QacHandle handle, QacHandle* result, QacUint32* resultType)
{
    if (handle == nullptr || result == nullptr) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (stmt->type != QAC_HANDLE_STMT || stmt->returnResult.parentStmt != nullptr) {
        return -1;
    }
    ObjectArray* children = stmt->returnResult.implicitRsStmt;
    // With two children and a position of -1, the calls return index 0, then 1, then -1. The
    // position does not move on failure, so further calls keep returning -1.
    if (children == nullptr || stmt->returnResult.implicitRsPos + 1 >= static_cast<CodInt32>(children->count)) {
        return -1;
    }
    stmt->returnResult.implicitRsPos++;
    *result = objArrayGet(children, static_cast<CodUint32>(stmt->returnResult.implicitRsPos));
    // The type is optional: a caller that does not need it may pass null.
    if (resultType != nullptr) {
        *resultType = QAC_RESULT_TYPE_SELECT;
    }
    return 0;
}

// Drops what an execution leaves on the statement. The batch errors are freed, but batchRows is
// only cleared, because it points into a packet the batch does not own.
void qacFreeExecState(QacStatement* stmt)
{
    freeBatchErrors(stmt);
    stmt->ackBatch.batchRows = nullptr;
    stmt->ackBatch.batchRowsSize = 0;
    qacFreeFetchedRowsPacket(stmt);
}
