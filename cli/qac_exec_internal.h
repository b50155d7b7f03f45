/*
 * qac_exec_internal.h
 *    Execution of statements (prepared, direct, server cursors, implicit result sets), the
 *    execute acknowledgement, and the fetch of result rows into bound buffers and for get-data.
 */
#ifndef QAC_EXEC_INTERNAL_H
#define QAC_EXEC_INTERNAL_H

#include "qac_stmt_internal.h"

COD_EXTERN_C_BEGIN

#define QAC_REQ_EXECUTE_SIZE 12U
#define QAC_ACK_EXECUTE_SIZE 16U
#define QAC_ACK_PREPARE_SIZE 8U
#define QAC_REQ_FETCH_SIZE 4U
#define QAC_BATCH_ERROR_MSG_MAX 255U

/* Flags byte of the execute request. */
#define QAC_EXEC_FLAG_AUTOCOMMIT 0x01U
#define QAC_EXEC_FLAG_OUTPUT_ON 0x02U
#define QAC_EXEC_FLAG_DML_ROW 0x04U
#define QAC_EXEC_FLAG_BATCH_ERROR 0x08U
#define QAC_EXEC_FLAG_AUTOTRACE_SHIFT 4U
#define QAC_EXEC_FLAG_DEBUG 0x80U

/* The leading head of a LOB column value, in the server's byte order on the wire. */
typedef struct StCsLobColumn {
    CodUint16 prefetchLen;
    CodUint16 locatorLen;
} CsLobColumn;

/* ---- execute ---- */

QacResult qacDoExecute(QacStatement* stmt);
OXI_EXPORT QacResult qacExecuteWithBindings(QacStatement* stmt, CsPacket* ack, const CodChar* text, CodUint32 len);
OXI_EXPORT QacResult qacExecuteNoBinding(QacStatement* stmt, CsPacket* ack, const CodChar* text, CodUint32 len);
QacResult qacRequestExecute(QacStatement* stmt, CsPacket* req, CsPacket* ack, CodBool moreData, CodBool direct);
OXI_EXPORT QacResult qacExecuteEnd(QacStatement* stmt, CsPacket* ack);
QacResult qacProcessExecAck(QacStatement* stmt, CsPacket* packet);
QacResult qacProcessOutParams(QacStatement* stmt, CsPacket* packet);
QacResult qacSetParamBinding(QacStatement* stmt, QacParam* param);
QacResult qacProcessAckBatch(QacStatement* stmt, CsPacket* packet);
QacResult qacDoDirectExecute(QacStatement* stmt, const CodChar* text, CodInt32 len);
QacResult qacTAFDirectExecute(QacStatement* stmt);
QacResult qacProcessDirectExecuteAck(QacStatement* stmt, CsPacket* packet);
OXI_EXPORT QacResult qacFetchCursor(QacStatement* stmt);
QacResult qacCheckUdtColumn(QacStatement* stmt);
/* Opens the cursor of an implicit result set and keeps it on the connection's current statement. */
QacResult qacAttachReturnResult(QacConnection* conn, CodUint16 serverStmtId, CodBool* hasUdt);
QacResult qacAddReturnResultSet(QacStatement* parent, QacStatement* cursor);
QacResult qacTafSucceedCheckExecute(QacStatement* stmt);
/* The two u16 of a LOB value's head come in the server's order: turned, once, in place. */
void qacConvertLobHead(const CsPacket* packet, CodUint8 type, CodBytes* value, CodBool isNull);
/* Frees, on the client only, the locators of implicit LOBs still held by the parameters. */
void qacDropImplicitLocs(QacStatement* stmt);
/*
 * Frees the temporary LOBs the parameters' long values went up in, on the server and then the
 * locators; every one goes even when the server refuses one, which fails the call.
 */
QacResult qacFreeImplicitLobs(QacStatement* stmt);
/* Frees what an execution left on the statement: batch errors and rows kept for get-data. */
void qacFreeExecState(QacStatement* stmt);

/* ---- fetch and get-data ---- */

typedef QacResult (*QacNextPacketFunc)(QacStatement* stmt);

QacResult doFetchRows(QacStatement* stmt, CodUint32* rows, QacNextPacketFunc nextPacket);
QacResult qacFetchFromPacket(QacStatement* stmt, CsPacket* packet, CodUint32* rows, CodUint16 first, CodUint16 end);
QacResult qacRequestFetch(QacStatement* stmt);
QacResult qacDoRequestFetch(QacStatement* stmt);
QacResult qacSendRequestFetch(QacStatement* stmt, CsPacket* ack);
QacResult qacTAFFetch(QacStatement* stmt);
QacResult getNextReturnResultPacket(QacStatement* stmt);
void qacFreeFetchedRowsPacket(QacStatement* stmt);
QacResult qacGetDataFromCachedPacket(QacStatement* stmt, QacRowCached* row, CodUint16 column, CodUint32 type,
                                     QacPointer buf, CodInt32 bufLen, CodInt32* indicator);
/*
 * Reads one row value at the packet's position into value and isNull without asking the server
 * for more: 410 "protocol error, %s" with reason at the end of the packet or past it.
 */
QacResult qacReadRowValue(CsPacket* packet, const CodChar* reason, CodBytes* value, CodBool* isNull);

COD_EXTERN_C_END

#endif /* QAC_EXEC_INTERNAL_H */
