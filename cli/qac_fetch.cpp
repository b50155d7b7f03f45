/*
 * qac_fetch.cpp
 *    Fetching result rows rowset by rowset into bound buffers: rows joined across packets, the
 *    next packet from the server or from an implicit result's cache, row statuses, and the rows
 *    kept for get-data.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_conv_internal.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"
#include "variant/var_defs.h"

namespace {

constexpr CodUint32 kRecordSize = (sizeof(CsPacket) + 7U) & ~7U;

QacResult brokenRows(QacConnection* conn)
{
    (void)qacProtocolError("invalid resultset packet");
    qacDisconnectWithLogout(conn, COD_FALSE);
    return -1;
}

CsPacket* currentPacket(QacStatement* stmt)
{
    return stmt->rsPacket != nullptr ? &stmt->rsPacket->data : &stmt->conn->packet;
}

void setRowStatus(QacStatement* stmt, CodUint32 row, QacRowStatus status)
{
    if (stmt->attr.rowStatus != nullptr && row < stmt->attr.rowsetSize) {
        static_cast<QacRowStatus*>(stmt->attr.rowStatus)[row] = status;
    }
}

// A cached row: a packet record with its buffer right behind it.
// The first copied bytes of the row are filled from bytes; len is the row's whole size.
QacResult newCachedRow(QacEnv* env, const CsPacket* from, const CodChar* bytes, CodUint32 copied, CodUint32 len,
                       QacRowCached** out)
{
    QacPointer mem = nullptr;
    CodUint32 size = CS_PACKET_HEAD_SIZE + len;
    if (len > UINT32_MAX - kRecordSize - CS_PACKET_HEAD_SIZE ||
        qacAllocFor(env, kRecordSize + size, "cached row", &mem) != 0) {
        if (mem == nullptr) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "cached row");
        }
        return -1;
    }
    QacRowCached* row = static_cast<QacRowCached*>(mem);
    csInitPacket(row, static_cast<CodChar*>(mem) + kRecordSize, size, from->diffEndian);
    memcpy(row->buf, from->buf, CS_PACKET_HEAD_SIZE);
    row->head->size = size;
    if (copied > 0) {
        memcpy(row->buf + CS_PACKET_HEAD_SIZE, bytes, copied);
    }
    *out = row;
    return 0;
}

// Keeps the bytes of columns just read: a new row from column 0, else the rest of row slot.
QacResult cacheRowBytes(QacStatement* stmt, const CsPacket* packet, CodUint32 from, CodUint32 slot, CodBool newRow)
{
    QacEnv* env = stmt->conn->env;
    List** list = &stmt->fetchedRows.rowsCachedList;
    if (*list == nullptr &&
        listCreateWithCb(qacAllocCb, qacFreeCb, &env->memCallbacks, sizeof(QacRowCached*), list) != 0) {
        return -1;
    }
    const CodChar* bytes = packet->buf + from;
    CodUint32 len = packet->offset - from;
    if (newRow) {
        QacRowCached* row = nullptr;
        if (newCachedRow(env, packet, bytes, len, len, &row) != 0) {
            return -1;
        }
        CodPointer item = nullptr;
        if (listNewWithCb(*list, &item) != 0) {
            qacFree(env, row);
            return -1;
        }
        *static_cast<QacRowCached**>(item) = row;
        return 0;
    }
    if (slot >= (*list)->count) {
        return 0;  // the row's start was not kept
    }
    QacRowCached** at = static_cast<QacRowCached**>(listGet(*list, slot));
    QacRowCached* old = *at;
    CodUint32 had = old->head->size - CS_PACKET_HEAD_SIZE;
    if (len > UINT32_MAX - had - kRecordSize - CS_PACKET_HEAD_SIZE) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(UINT32_MAX),
                  "cached row");
        return -1;
    }
    QacRowCached* grown = nullptr;
    if (newCachedRow(env, old, old->buf + CS_PACKET_HEAD_SIZE, had, had + len, &grown) != 0) {
        return -1;
    }
    memcpy(grown->buf + CS_PACKET_HEAD_SIZE + had, bytes, len);
    *at = grown;
    qacFree(env, old);
    return 0;
}

}  // namespace

QacResult qacReadRowValue(CsPacket* packet, const CodChar* reason, CodBytes* value, CodBool* isNull)
{
    if (packet->offset >= csPacketEnd(packet) || !csRowGetData(packet, value, isNull)) {
        codCleanCurError();
        return qacProtocolError(reason);
    }
    return 0;
}

namespace {

// Reads past the values of columns [first, end) without converting them.
CodBool skipColumns(CsPacket* packet, CodUint16 first, CodUint16 end)
{
    CodBytes value;
    CodBool isNull = COD_FALSE;
    for (CodUint16 c = first; c < end; c++) {
        if (!csRowGetData(packet, &value, &isNull)) {
            codCleanCurError();
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

// qacFetchFromPacket without the disconnect: QAC_FETCH_BROKEN_ROW for values that cannot be read.
// A value that does not convert still leaves the packet past all of columns [first, end): the
// next fetch must start at the next row, not inside this one, or it would hand out the rest of
// this row's values as the next row's.
QacResult fetchPart(QacStatement* stmt, CsPacket* packet, CodUint32* rows, CodUint16 first, CodUint16 end)
{
    CodUint32 startedAt = packet->offset;
    QacResult result = qacFetchColumns(stmt, packet, *rows, first, end);
    if (result == QAC_FETCH_BROKEN_ROW) {
        return QAC_FETCH_BROKEN_ROW;
    }
    if (result < 0) {
        packet->offset = startedAt;
        return skipColumns(packet, first, end) ? -1 : QAC_FETCH_BROKEN_ROW;
    }
    if (stmt->attr.getDataSupport && cacheRowBytes(stmt, packet, startedAt, *rows, first == 0) != 0) {
        return -1;
    }
    if (end == stmt->attr.columnCount) {
        (*rows)++;
    }
    return result;
}

}  // namespace

QacResult qacFetchFromPacket(QacStatement* stmt, CsPacket* packet, CodUint32* rows, CodUint16 first, CodUint16 end)
{
    QacResult result = fetchPart(stmt, packet, rows, first, end);
    return result == QAC_FETCH_BROKEN_ROW ? brokenRows(stmt->conn) : result;
}

QacResult doFetchRows(QacStatement* stmt, CodUint32* rows, QacNextPacketFunc nextPacket)
{
    QacResult result = 0;
    CodUint32 r = *rows;
    CodUint16 columns = stmt->attr.columnCount;
    while (r < stmt->attr.rowsetSize && !stmt->attr.isEof) {
        CodUint32 before = r;
        QacResult rowInfo = 0;
        if (stmt->attr.fetchedRows < stmt->ackExec.batchRows) {
            rowInfo = fetchPart(stmt, currentPacket(stmt), &r, 0, columns);
            if (rowInfo < 0) {
                setRowStatus(stmt, r, QAC_ROW_ERROR);
                *rows = r;
                if (rowInfo == QAC_FETCH_BROKEN_ROW) {
                    return brokenRows(stmt->conn);
                }
                stmt->attr.fetchedRows++;  // the row was read past
                return -1;
            }
            stmt->attr.fetchedRows++;
        } else if (stmt->ackExec.hasMoreRows) {
            CodUint16 m = stmt->ackExec.marginColumns;
            CodUint16 s = 0;
            CodBool complete = COD_FALSE;
            // A value of a row split across packets that did not convert: the row's other values
            // are still read past, up to its end in a later packet, before the fetch fails.
            CodBool failed = COD_FALSE;
            for (;;) {
                if (m != 0) {
                    if (m > columns || m < s) {
                        setRowStatus(stmt, r, QAC_ROW_ERROR);
                        *rows = r;
                        return brokenRows(stmt->conn);
                    }
                    QacResult part = failed ? (skipColumns(currentPacket(stmt), s, m) ? 0 : QAC_FETCH_BROKEN_ROW)
                                            : fetchPart(stmt, currentPacket(stmt), &r, s, m);
                    if (part == QAC_FETCH_BROKEN_ROW) {
                        setRowStatus(stmt, r, QAC_ROW_ERROR);
                        *rows = r;
                        return brokenRows(stmt->conn);
                    }
                    if (part < 0) {
                        failed = COD_TRUE;
                    }
                    rowInfo = part == 1 ? 1 : rowInfo;
                    if (m == columns) {
                        stmt->attr.fetchedRows++;
                        complete = COD_TRUE;
                        break;
                    }
                }
                s = m;
                stmt->attr.fetchedRows = 0;
                if (nextPacket(stmt) != 0) {
                    // The packet no longer holds the rows its counts describe (a failed read or
                    // an error answer went into it): a later fetch must ask the server again,
                    // never read them a second time.
                    stmt->ackExec.batchRows = 0;
                    stmt->ackExec.marginColumns = 0;
                    setRowStatus(stmt, r, QAC_ROW_ERROR);
                    *rows = r;
                    return -1;
                }
                if (stmt->ackExec.batchRows != 0) {
                    m = columns;
                    continue;
                }
                m = stmt->ackExec.marginColumns;
                if (m == 0) {
                    break;
                }
            }
            if (!complete) {
                // Values of a row were taken and the server ended without the rest of it: the
                // counts were broken, and ending quietly would lose the row.
                if (s != 0) {
                    setRowStatus(stmt, r, QAC_ROW_ERROR);
                    *rows = r;
                    return brokenRows(stmt->conn);
                }
                stmt->attr.isEof = COD_TRUE;
            }
            if (failed) {
                setRowStatus(stmt, r, QAC_ROW_ERROR);
                *rows = r;
                return -1;
            }
        } else {
            stmt->attr.isEof = COD_TRUE;
            if (stmt->ackExec.marginColumns != 0) {
                setRowStatus(stmt, r, QAC_ROW_ERROR);
                *rows = r;
                return brokenRows(stmt->conn);
            }
        }
        if (r > before) {
            setRowStatus(stmt, before, rowInfo == 1 ? QAC_ROW_SUCCESS_WITH_INFO : QAC_ROW_SUCCESS);
            if (rowInfo == 1) {
                result = 1;
            }
        }
    }
    stmt->attr.totalRows += r - *rows;
    for (CodUint32 i = r; i < stmt->attr.rowsetSize; i++) {
        setRowStatus(stmt, i, QAC_ROW_NO_ROW);
    }
    *rows = r;
    return result;
}

QacResult qacSendRequestFetch(QacStatement* stmt, CsPacket* ack)
{
    QacConnection* conn = stmt->conn;
    CsPacket* packet = &conn->packet;
    if (packet->bufSize < CS_PACKET_HEAD_SIZE + QAC_REQ_FETCH_SIZE) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    csBeginWrite(packet);
    (void)csPutInt16(packet, static_cast<CodInt16>(stmt->attr.serverId));
    (void)csPutInt16(packet, 0);
    csEndWrite(packet);
    return qacRequest(conn, stmt->attr.csn, CMD_FETCH, packet, ack, 0);
}

QacResult qacDoRequestFetch(QacStatement* stmt)
{
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    CsPacket* ack = currentPacket(stmt);
    if (qacSendRequestFetch(stmt, ack) < 0) {
        return -1;
    }
    if (csSkipInfo(ack) != 0) {
        codCleanCurError();
        return brokenRows(conn);
    }
    if (qacProcessExecAck(stmt, ack) != 0) {
        return -1;
    }
    stmt->attr.cmdFetchCountForTAF++;
    return 0;
}

QacResult qacTAFFetch(QacStatement* stmt)
{
    codCleanCurError();
    CodUint64 total = stmt->attr.totalRows;
    CodUint64 fetches = stmt->attr.cmdFetchCountForTAF;
    // The rows of the rowset being filled stay for get-data: the execute again would drop them, and
    // the rest of the rowset would be cached from slot 0 on.
    List* cached = stmt->fetchedRows.rowsCachedList;
    stmt->fetchedRows.rowsCachedList = nullptr;
    QacResult executed = qacDoExecute(stmt);
    qacFreeFetchedRowsPacket(stmt);
    stmt->fetchedRows.rowsCachedList = cached;
    if (executed < 0) {
        return -1;
    }
    CsPacket* ack = currentPacket(stmt);
    for (CodUint64 i = 0; i < fetches; i++) {
        if (qacSendRequestFetch(stmt, ack) < 0) {
            return -1;
        }
    }
    stmt->attr.cmdFetchCountForTAF = fetches;
    stmt->attr.totalRows = total;
    return qacDoRequestFetch(stmt);
}

QacResult qacRequestFetch(QacStatement* stmt)
{
    if (qacDoRequestFetch(stmt) == 0) {
        return 0;
    }
    if (!isTAFSelectSucceed(stmt)) {
        return -1;
    }
    return qacTAFFetch(stmt);
}

QacResult getNextReturnResultPacket(QacStatement* stmt)
{
    List* cached = stmt->returnResult.cachePackets;
    if (cached == nullptr || stmt->returnResult.fetchedCachePkts + 1 >= cached->count) {
        COD_RAISE(ERR_QAC_FETCH_INVALID, "invalid fetch");
        return -1;
    }
    stmt->returnResult.fetchedCachePkts++;
    stmt->rsPacket = *static_cast<ResultSetPacket**>(listGet(cached, stmt->returnResult.fetchedCachePkts));
    CsPacket* packet = &stmt->rsPacket->data;
    if (csSkipInfo(packet) != 0) {
        codCleanCurError();
        return brokenRows(stmt->conn);
    }
    // The packet was answered while the returning block ran: the transaction state it carries is
    // that of then, and the connection's has moved on since.
    CodUint8 xactStatus = stmt->conn->attr.xactStatus;
    QacResult result = qacProcessExecAck(stmt, packet);
    stmt->conn->attr.xactStatus = xactStatus;
    return result;
}

void qacFreeFetchedRowsPacket(QacStatement* stmt)
{
    List* list = stmt->fetchedRows.rowsCachedList;
    if (list == nullptr) {
        return;
    }
    for (CodUint32 i = 0; i < list->count; i++) {
        qacFree(stmt->conn->env, *static_cast<QacRowCached**>(listGet(list, i)));
    }
    listDestroyWithCb(list);
    stmt->fetchedRows.rowsCachedList = nullptr;
}

QacResult qacFetch(QacHandle handle, QacUint32* rows)
{
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (stmt->attr.phase != QAC_STMT_EXCEUTED) {
        COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
        return -1;
    }
    if (stmt->conn == nullptr) {
        COD_RAISE(ERR_QAC_CONNECTION_INVALID, "invalid connection");
        return -1;
    }
    if (!stmt->conn->attr.connected) {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    if (rows == nullptr || stmt->columns == nullptr) {
        COD_RAISE(ERR_QAC_FETCH_INVALID, "invalid fetch");
        return -1;
    }
    qacFreeFetchedRowsPacket(stmt);
    *rows = 0;
    QacNextPacketFunc next = stmt->returnResult.parentStmt != nullptr ? getNextReturnResultPacket : qacRequestFetch;
    CodUint32 placed = 0;
    QacResult result = doFetchRows(stmt, &placed, next);
    *rows = placed;
    return result;
}

/* ---- get-data ---- */

QacResult qacGetDataFromCachedPacket(QacStatement* stmt, QacRowCached* row, CodUint16 column, CodUint32 type,
                                     QacPointer buf, CodInt32 bufLen, CodInt32* indicator)
{
    row->offset = CS_PACKET_HEAD_SIZE;
    QacColumn* wanted = nullptr;
    for (CodUint16 c = 0; c <= column; c++) {
        wanted = static_cast<QacColumn*>(listGet(stmt->columns, c));
        if (row->offset >= csPacketEnd(row) || !csRowGetData(row, &wanted->value, &wanted->isNullValue)) {
            codCleanCurError();
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "invalid cached resultset packet");
            return -1;
        }
    }
    if (buf == nullptr) {
        return 0;
    }
    // The binding keeps a type in 8 bits: a wider one would be taken as another type's low byte.
    if (type > UINT8_MAX && !wanted->isNullValue) {
        COD_RAISE(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from %s to %s", qacTypeName(wanted->attr.type),
                  qacTypeName(type));
        return -1;
    }
    QacColumn temp;
    memset(&temp, 0, sizeof temp);
    temp.value = wanted->value;
    temp.isNullValue = wanted->isNullValue;
    temp.attr = wanted->attr;
    temp.bindType = static_cast<CodUint8>(type);
    temp.bindPtr = buf;
    temp.bindSize = qacGetBindingTypeLen(static_cast<CodUint8>(type), bufLen < 0 ? 0U : static_cast<CodUint32>(bufLen));
    temp.indicator = indicator;
    return qacSetColumnBinding(stmt, &temp, 0) < 0 ? -1 : 0;
}

QacResult qacGetData(QacHandle handle, QacUint16 column, QacUint32 row, QacUint32 type, QacPointer buf,
                     QacInt32 bufLen, QacInt32* indicator)
{
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (!stmt->attr.getDataSupport) {
        COD_RAISE(ERR_QAC_UNSUPPORTED_GET_DATA,
                  "unsupported qacGetData invocation, please set QAC_ATTR_GET_DATA_SUPPORT");
        return -1;
    }
    List* cached = stmt->fetchedRows.rowsCachedList;
    if (cached == nullptr || cached->count == 0) {
        COD_RAISE(ERR_QAC_NO_RESULTSET_FOR_GET_DATA, "no resultset cached for qacGetData");
        return -1;
    }
    if (row == 0 || row > cached->count) {
        COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", row, 1U, cached->count);
        return -1;
    }
    if (column >= stmt->attr.columnCount || stmt->columns == nullptr) {
        COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", static_cast<CodUint32>(column), 0U,
                  static_cast<CodUint32>(stmt->attr.columnCount) - 1U);
        return -1;
    }
    QacRowCached* cachedRow = *static_cast<QacRowCached**>(listGet(cached, row - 1));
    return qacGetDataFromCachedPacket(stmt, cachedRow, column, type, buf, bufLen, indicator);
}
