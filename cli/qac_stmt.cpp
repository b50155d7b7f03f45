/*
 * qac_stmt.cpp
 *    Statement handles: allocation in the connection's slot table, prepare (long texts over
 *    several packets, descriptions read on demand), free, and the reading of length-prefixed
 *    values out of acknowledgements.
 */
#include <strings.h>

#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_debug_internal.h"
#include "qac_handle_internal.h"
#include "qac_exec_internal.h"
#include "qac_stmt_internal.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "variant/var_defs.h"

namespace {

// Size of the length word that goes before each piece of SQL text. qacPutSql keeps this room free
// and fills it in after the conversion, when the byte count is known.
constexpr CodUint32 kReqSqlLenSize = 4;

QacResult disconnected()
{
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

QacResult protocolError(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", reason);
    return -1;
}


/*
 * Converts a server text into a name buffer of QAC_NAME_BUF_SIZE bytes with its terminator. A name
 * that grows past the buffer in the client's character set keeps its leading whole characters:
 * the name only heads a column, and a wider client set must not make the prepare fail.
 */
QacResult convertName(QacConnection* conn, const CodUint8* data, CodUint32 len, CodChar* out, CodUint8* outLen)
{
    // Both outputs are set before anything can return, so an empty server name comes back as an
    // empty string of length 0 and counts as success.
    out[0] = '\0';
    *outLen = 0;
    if (len == 0) {
        return 0;
    }
    CodUint16 charset = static_cast<CodUint16>(conn->env->charset);
    CodText text = {reinterpret_cast<CodChar*>(const_cast<CodUint8*>(data)), len, 0};
    CodUint32 written = 0;
    // One byte less than the buffer is offered, which leaves room for the terminator. The
    // converter takes what it has used off text, so text.len afterwards is the input that did not
    // fit.
    if (codTextStreamConvert(&text, charset, out, QAC_NAME_BUF_SIZE - 1, &written, conn->attr.serverCharset) != 0) {
        return -1;
    }
    // Input left over means the buffer filled up, and the last bytes may be part of a character,
    // so the length is cut back to whole characters.
    if (text.len != 0) {
        written = qacWholeNameBytes(out, written, charset);
    }
    out[written] = '\0';
    *outLen = static_cast<CodUint8>(written);
    return 0;
}

// Takes the address of the list pointer so that it can be set to null. That makes a second call on
// the same field do nothing, which both repeated prepares and qacFreeStmt rely on.
void destroyList(List** list)
{
    if (*list != nullptr) {
        listDestroyWithCb(*list);
        *list = nullptr;
    }
}

// The list allocates through the memory callbacks of the environment, the same ones later used to
// free it, so the environment has to outlive the list.
QacResult newList(QacConnection* conn, CodUint32 itemSize, List** list)
{
    return listCreateWithCb(qacAllocCb, qacFreeCb, &conn->env->memCallbacks, itemSize, list) != 0 ? -1 : 0;
}

// Decodes one value at the packet's position by its lead byte.
QacResult decodeRowData(CsPacket* packet, CodBytes* value, CodBool* isNull)
{
    CodUint8 lead = 0;
    if (csReadUint8(packet, &lead) != 0) {
        return -1;
    }
    *isNull = COD_FALSE;
    if (lead == QAC_ROW_DATA_NULL) {
        *isNull = COD_TRUE;
        // For null and for empty values only the size is set. value->data keeps whatever it held,
        // so callers have to look at isNull and size before they touch the data.
        value->size = 0;
        return 0;
    }
    if (lead == QAC_ROW_DATA_EMPTY) {
        value->size = 0;
        return 0;
    }
    // A lead byte that is none of the markers is the length itself: a plain lead of 20 means that
    // 20 bytes of value follow. Longer values use the marker and carry a 16-bit length after it.
    CodUint32 len = lead;
    if (lead == QAC_ROW_DATA_U16_LEN) {
        CodUint16 len16 = 0;
        if (csReadRaw(packet, &len16, 2) != 0) {  // taken as stored
            return -1;
        }
        len = len16;
    }
    CodChar* data = nullptr;
    if (csReadData(packet, len, &data) != 0) {
        return -1;
    }
    // The pointer from csReadData is passed on and nothing is copied here. Callers convert or copy
    // the bytes before they read the next value, because that read may refill the packet.
    value->data = reinterpret_cast<CodUint8*>(data);
    value->size = len;
    return 0;
}

// Rebuilds the parameter list from the names in the acknowledgement. It has to run after
// qacGetPrepColumns, since the names follow the column descriptions in the same stream, and after
// paramCount has been set from the head.
QacResult readParamNames(QacStatement* stmt, CsPacket* packet)
{
    // What was derived from the old parameters is dropped while the old list still stands;
    // qacFreeStmt also drops the implicit locators before it destroys the list.
    qacDropImplicitLocs(stmt);
    qacParamPlanReset(stmt);
    destroyList(&stmt->params);
    if (stmt->attr.paramCount == 0) {
        return 0;
    }
    if (newList(stmt->conn, sizeof(QacParam), &stmt->params) != 0) {
        return -1;
    }
    for (CodUint16 i = 0; i < stmt->attr.paramCount; i++) {
        CodPointer item = nullptr;
        if (listNewWithCb(stmt->params, &item) != 0) {
            return -1;
        }
        QacParam* param = static_cast<QacParam*>(item);
        // Cleared because a null or empty name skips the conversion below: such a parameter then
        // keeps an empty name of length 0.
        memset(param, 0, sizeof(QacParam));
        CodBytes name = {};
        CodBool isNull = COD_FALSE;
        if (qacReadRowData(stmt, packet, &name, &isNull) != 0) {
            return -1;
        }
        if (!isNull && name.size > 0 &&
            convertName(stmt->conn, name.data, name.size, param->name, &param->nameLen) != 0) {
            return -1;
        }
    }
    return 0;
}


}  // namespace

// Steps through the buffer character by character and returns the number of bytes that make up
// whole characters. With UTF-8 and len 4 holding "ab" and the first two bytes of a three-byte
// character, pos reaches 2, the next character does not fit into the 2 bytes left, and the result
// is 2.
CodUint32 qacWholeNameBytes(const CodChar* buf, CodUint32 len, CodUint16 charset)
{
    CodText text = {const_cast<CodChar*>(buf), len, 0};
    CodUint32 pos = 0;
    while (pos < len) {
        CodInt32 n = 0;
        // The test for n <= 0 comes before the cast and also keeps the loop from standing still on
        // a length of zero.
        if (codNextCharLengthB(&text, pos, &n, charset) != 0 || n <= 0 || static_cast<CodUint32>(n) > len - pos) {
            // A cut or unreadable character merely ends the name, so an error raised by the length
            // call must not stay behind for the caller to see.
            codCleanCurError();
            break;
        }
        pos += static_cast<CodUint32>(n);
    }
    return pos;
}

QacResult qacCheckStmtHandle(QacHandle handle)
{
    if (handle == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    // The type is read through the statement type before the kind of handle is known, which works
    // because handles keep their type tag in the same place at the front.
    if (static_cast<QacStatement*>(handle)->type != QAC_HANDLE_STMT) {
        COD_RAISE(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected %s", "QAC_HANDLE_STMT");
        return -1;
    }
    return 0;
}

// Looks at the first word alone, ended by a space or the terminator, and ignores case. "SHUTDOWN
// immediate" matches with a word of 8 characters; "shutdown;" has 9 and does not, and a leading
// space gives a word of length 0.
CodBool qacIsShutdownText(const CodChar* text)
{
    const CodChar* end = text;
    while (*end != '\0' && *end != ' ') {
        end++;
    }
    return end - text == 8 && strncasecmp(text, "shutdown", 8) == 0;
}

// Indexed by the server's statement type (query 1, insert 2, update 3, delete 4, merge 5, with 6,
// alter session 37, grant 69, revoke 70, commit 129, rollback 130, create 144, alter 152, drop 160).
const CodUint32 gQacSqlTypeMap[QAC_SQL_TYPE_MAP_SIZE] = {
    // clang-format off
    0, 1, 2, 3, 4, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 69, 70, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 129, 130, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    11, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0,
    38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0,
    // clang-format on
};

/* ---- allocation and free ---- */

QacResult qacAllocStmt(QacHandle handle, QacHandle* out)
{
    if (handle == nullptr) {
        COD_RAISE(ERR_QAC_CONNECTION_INVALID, "invalid connection");
        return -1;
    }
    QacConnection* conn = static_cast<QacConnection*>(handle);
    if (conn->type != QAC_HANDLE_DBC) {
        COD_RAISE(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected %s", "QAC_HANDLE_DBC");
        return -1;
    }
    if (out == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    // A freed statement's slot is taken again. The program may overwrite stmtCount (connection
    // attribute 5), so any disagreement with the array, not only a larger array, starts the
    // search: a slot never reused would make the array grow with every statement until it can
    // grow no more.
    CodUint32 slot = conn->stmts->count;
    // With three slots of which slot 1 was freed, the array count is 3 and stmtCount is 2, so the
    // search runs and picks slot 1. If no slot is empty, slot stays at the count and the statement
    // is appended.
    if (conn->stmts->count != conn->stmtCount) {
        for (CodUint32 i = 0; i < conn->stmts->count; i++) {
            if (objArrayGet(conn->stmts, i) == nullptr) {
                slot = i;
                break;
            }
        }
    }
    QacPointer mem = nullptr;
    if (qacAllocFor(conn->env, sizeof(QacStatement), "new statement", &mem) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(mem);
    // The free path tests pointers such as columns, params and sqlStr for null, so a new statement
    // must start out zeroed.
    memset(static_cast<void*>(stmt), 0, sizeof(QacStatement));
    if (slot == conn->stmts->count) {
        if (objArrayAdd(conn->stmts, stmt) != 0) {
            // The statement has no slot yet and stmtCount has not been raised, so giving back the
            // memory undoes everything.
            qacFree(conn->env, stmt);
            return -1;
        }
    } else {
        objArraySet(conn->stmts, slot, stmt);
    }
    conn->stmtCount++;
    stmt->conn = conn;
    stmt->type = QAC_HANDLE_STMT;
    // The id is the slot index, which lets qacFreeStmt clear the right entry without a search.
    stmt->attr.id = static_cast<CodUint16>(slot);
    // No server statement exists yet. The first prepare sends this value and stores the id from
    // the reply; while it stands, qacFreeStmt sends nothing to the server.
    stmt->attr.serverId = QAC_STMT_ID_INVALID;
    stmt->attr.paramsetSize = 1;
    stmt->attr.rowsetSize = 1;
    stmt->attr.hasImplicitLob = COD_FALSE;
    stmt->attr.csn = conn->attr.csn;
    // The position before the first implicit result. implicitResultCount counts on -1 here to
    // report all children as still to come.
    stmt->returnResult.implicitRsPos = -1;
    *out = stmt;
    return 0;
}

// Makes a client handle for a statement that already has an id on the server, so that requests and
// the final free name that statement.
QacResult qacAllocStmtById(QacHandle conn, QacHandle* out, CodUint16 serverId)
{
    if (qacAllocStmt(conn, out) != 0) {
        return -1;
    }
    static_cast<QacStatement*>(*out)->attr.serverId = serverId;
    return 0;
}

// Gives back the result packets of a statement. A child with cached packets returns each packet in
// its cache, and rsPacket is then just cleared, so a packet set there has to be in the cache as
// well to be returned.
void qacReleaseStmtPacket(QacStatement* stmt)
{
    QacConnection* conn = stmt->conn;
    if (stmt->returnResult.parentStmt != nullptr && stmt->returnResult.cachePackets != nullptr) {
        List* cached = stmt->returnResult.cachePackets;
        for (CodUint32 i = 0; i < cached->count; i++) {
            // The list stores pointers to packets, so an item is the address of such a pointer.
            qacReleaseResultSetPacket(conn, *static_cast<ResultSetPacket**>(listGet(cached, i)));
        }
        listDestroyWithCb(cached);
        stmt->returnResult.cachePackets = nullptr;
    } else if (stmt->rsPacket != nullptr) {
        qacReleaseResultSetPacket(conn, stmt->rsPacket);
    }
    stmt->rsPacket = nullptr;
    // Rows kept for get-data belong to the result just given up; a later description must not
    // be read over them.
    qacFreeFetchedRowsPacket(stmt);
}

void qacReleaseImpliciStmts(QacStatement* stmt)
{
    ObjectArray* children = stmt->returnResult.implicitRsStmt;
    if (children == nullptr) {
        return;
    }
    // Freeing a child writes null into its place in this same array but leaves the count alone, so
    // walking by index stays valid.
    for (CodUint32 i = 0; i < children->count; i++) {
        QacHandle child = objArrayGet(children, i);
        // A child freed on the client only when the server cannot be told: it must not outlive
        // the parent it points to.
        if (child != nullptr && qacFreeStmt(child, COD_TRUE) != 0) {
            (void)qacFreeStmt(child, COD_FALSE);
        }
    }
    objArrayDestroyWithCb(children);
    objArrayFreeWithCb(children, children);
    stmt->returnResult.implicitRsStmt = nullptr;
    stmt->returnResult.implicitRsPos = -1;
}

// Frees a statement, on the server too if asked. If the server request fails it returns -1 before
// the packets, the slot and the handle are given up, so the caller still owns the handle and may
// call again. The steps before the request then run a second time and must bear that, as the
// fallback in qacReleaseImpliciStmts shows.
QacResult qacFreeStmt(QacHandle handle, CodBool freeOnServer)
{
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    // Null and handles of another kind count as already freed and give success.
    if (stmt == nullptr || stmt->type != QAC_HANDLE_STMT) {
        return 0;
    }
    QacConnection* conn = stmt->conn;
    qacFreeStmtDebug(stmt);
    qacFreeExecState(stmt);
    qacBatchFreeInsInfo(stmt);
    destroyList(&stmt->columns);
    qacDropImplicitLocs(stmt);
    destroyList(&stmt->params);
    qacParamPlanFree(stmt);
    // Only a statement without a parent owns implicit results. They go first, because each child
    // points back to this statement.
    if (stmt->returnResult.parentStmt == nullptr) {
        qacReleaseImpliciStmts(stmt);
    }
    // The server is told only if it gave the statement an id and the connection is still up;
    // otherwise the free is purely local.
    if (freeOnServer && stmt->attr.serverId != QAC_STMT_ID_INVALID && conn->attr.connected) {
        CsPacket* packet = &conn->packet;
        if (packet->bufSize < QAC_REQ_FREE_STMT_SIZE) {
            return protocolError("writing bytes exceed the limit of packet size");
        }
        // The results of the two writes can be ignored because the size of the packet buffer was
        // checked just above.
        csBeginWrite(packet);
        (void)csPutInt16(packet, static_cast<CodInt16>(stmt->attr.serverId));
        (void)csPutInt16(packet, 0);
        csEndWrite(packet);
        if (qacRequest(conn, stmt->attr.csn, CMD_FREE_STMT, packet, packet, 0) < 0) {
            return -1;
        }
    }
    // Comes after the last step that can fail, so a failed request leaves the result packets with
    // the statement.
    qacReleaseStmtPacket(stmt);
    QacStatement* parent = stmt->returnResult.parentStmt;
    // The parent's array must lose this child, or the parent would later free or hand out memory
    // that is gone.
    if (parent != nullptr && parent->returnResult.implicitRsStmt != nullptr) {
        ObjectArray* siblings = parent->returnResult.implicitRsStmt;
        for (CodUint32 i = 0; i < siblings->count; i++) {
            QacStatement* s = static_cast<QacStatement*>(objArrayGet(siblings, i));
            // By record: after a disconnect every server id reads invalid and would match all.
            if (s == stmt) {
                objArraySet(siblings, i, nullptr);
            }
        }
        stmt->returnResult.parentStmt = nullptr;
    }
    if (stmt->sqlStr != nullptr) {
        qacFree(conn->env, stmt->sqlStr);
        stmt->sqlStr = nullptr;
    }
    // Copied now because the statement's memory is given back before the slot is cleared.
    CodUint16 slot = stmt->attr.id;
    stmt->type = QAC_HANDLE_UNKNOWN;
    qacFree(conn->env, stmt);
    // The count drops while the array keeps its length. That difference is what sends the next
    // qacAllocStmt looking for the empty slot.
    conn->stmtCount--;
    if (slot < conn->stmts->count && objArrayGet(conn->stmts, slot) == stmt) {
        objArraySet(conn->stmts, slot, nullptr);
    }
    return 0;
}

void qacSetStmtServerId(QacHandle handle, CodUint16 serverId)
{
    static_cast<QacStatement*>(handle)->attr.serverId = serverId;
}

/* ---- reading acknowledgements ---- */

QacResult qacReadRowData(QacStatement* stmt, CsPacket* packet, CodBytes* value, CodBool* isNull)
{
    // The rest is requested only at the boundary between two values, so a value has to lie whole
    // within one packet.
    if (packet->offset >= packet->head->size) {
        QacConnection* conn = stmt->conn;
        if (!conn->attr.connected) {
            return disconnected();
        }
        // The packet goes back as received: the server reads it as the request for the rest.
        packet->head->moreData = 0;
        // The offset is moved to the end so that csEndWrite closes the packet at the size it came
        // with, not at some other read position.
        packet->offset = packet->head->size;
        csEndWrite(packet);
        if (qacRequest(conn, stmt->attr.csn, CMD_MORE_DATA, packet, packet, 0) < 0) {
            return -1;
        }
        // A reply without any bytes would leave nothing to decode, so it is reported here as a
        // protocol error.
        if (packet->offset >= packet->head->size) {
            return protocolError("get column description failed");
        }
    }
    return decodeRowData(packet, value, isNull);
}

// Works like qacReadRowData, but gets the next packet through qacReadAckPacket and does not send a
// CMD_MORE_DATA request of its own.
QacResult qacReadRowData2(QacStatement* stmt, CsPacket* packet, CodBytes* value, CodBool* isNull)
{
    if (packet->offset >= packet->head->size) {
        if (qacReadAckPacket(stmt->conn, packet) != 0) {
            return -1;
        }
        if (packet->offset >= packet->head->size) {
            return protocolError("get column description failed");
        }
    }
    return decodeRowData(packet, value, isNull);
}

// Takes one column description apart: 8 bytes of attributes, a length byte and the name, and for
// user-defined types the schema and type names, each after its own length byte. With lengths 4, 3
// and 5 the schema length is at 13, the type length at 17, and the whole value must be 23 bytes.
QacResult qacReadPrepColumn(QacStatement* stmt, CsPacket* packet, QacColumn* column)
{
    QacConnection* conn = stmt->conn;
    CodBytes value = {};
    CodBool isNull = COD_FALSE;
    if (qacReadRowData(stmt, packet, &value, &isNull) != 0) {
        return -1;
    }
    // Nine bytes are the attributes and the length byte of the name, so a column with an empty
    // name still passes.
    if (isNull || value.size < 9) {
        return protocolError("read bytes size error");
    }
    memcpy(&column->attr.value, value.data, 8);
    // Just the two 16-bit fields depend on byte order. The swap comes before any use of the size.
    if (packet->diffEndian) {
        column->attr.id = csReverseInt16(column->attr.id);
        column->attr.size = csReverseInt16(column->attr.size);
    }
    CodUint32 nameLen = value.data[8];
    CodUint32 expect = 9 + nameLen;
    // Needs the attributes copied above, as the type decides the layout. Connections below
    // CONN_VER_6 carry no schema and type names, so their columns are read in the short form.
    CodBool isUdt = (column->attr.type == DTYPE_UDT_OBJECT || column->attr.type == DTYPE_UDT_ARRAY ||
                     column->attr.type == DTYPE_UDT_TABLE) &&
                    conn->connVer >= CONN_VER_6;
    CodUint32 schemaLen = 0;
    CodUint32 typeLen = 0;
    if (isUdt) {
        // Each length byte must lie inside the value before it is read: first the schema length,
        // then, past the schema, the type length.
        if (value.size < expect + 1) {
            return protocolError("read bytes size error");
        }
        schemaLen = value.data[expect];
        if (value.size < expect + 2 + schemaLen) {
            return protocolError("read bytes size error");
        }
        typeLen = value.data[expect + 1 + schemaLen];
        expect += 2 + schemaLen + typeLen;
    }
    // The size has to match exactly. This is also the one check that keeps the type name within
    // the value, since its length was added without a test.
    if (value.size != expect) {
        return protocolError("read bytes size error");
    }
    if (convertName(conn, value.data + 9, nameLen, column->name, &column->nameLen) != 0) {
        return -1;
    }
    if (isUdt) {
        // Ten is the 9 fixed bytes plus the schema's length byte: with a name of 4 the schema
        // starts at 14. The type name starts one byte past the schema's end, after its own length
        // byte.
        const CodUint8* schema = value.data + 10 + nameLen;
        if (convertName(conn, schema, schemaLen, column->udtSchema, &column->udtSchemaLen) != 0 ||
            convertName(conn, schema + schemaLen + 1, typeLen, column->udtName, &column->udtNameLen) != 0) {
            return -1;
        }
    }
    return 0;
}

// Reads the fixed 8 bytes at the front of a prepare reply (three 16-bit numbers and two single
// bytes). Read results are ignored, so the caller must first make sure the packet holds 8 bytes,
// as qacDoPrepare does. The parameter count is returned for the caller to store.
CodUint16 qacReadPrepareHead(QacStatement* stmt, CsPacket* packet)
{
    CodUint16 serverId = 0;
    CodUint16 columns = 0;
    CodUint16 params = 0;
    CodUint8 sqlType = 0;
    CodUint8 unused = 0;
    (void)csReadUint16(packet, &serverId);
    (void)csReadUint16(packet, &columns);
    (void)csReadUint16(packet, &params);
    (void)csReadUint8(packet, &sqlType);
    (void)csReadUint8(packet, &unused);
    stmt->attr.serverId = serverId;
    stmt->attr.columnCount = columns;
    stmt->attr.csSqlType = sqlType;
    return params;
}

QacResult qacGetPrepColumns(QacStatement* stmt, CsPacket* packet)
{
    destroyList(&stmt->columns);
    // A statement without result columns keeps a null list, so later users must test the pointer
    // and not just the count.
    if (stmt->attr.columnCount == 0) {
        return 0;
    }
    if (newList(stmt->conn, sizeof(QacColumn), &stmt->columns) != 0) {
        return -1;
    }
    for (CodUint16 i = 0; i < stmt->attr.columnCount; i++) {
        CodPointer item = nullptr;
        if (listNewWithCb(stmt->columns, &item) != 0) {
            return -1;
        }
        QacColumn* column = static_cast<QacColumn*>(item);
        memset(column, 0, sizeof(QacColumn));
        // On failure the partly filled list stays on the statement. It is destroyed by the next
        // call here or by qacFreeStmt, and the phase stays idle after a failed prepare.
        if (qacReadPrepColumn(stmt, packet, column) != 0) {
            return -1;
        }
    }
    return 0;
}

/* ---- prepare ---- */

QacResult qacCacheSql(QacStatement* stmt, const CodChar* text, CodUint32 len)
{
    // Preparing the cached text again needs no copy, and going on would free the very text the
    // caller passed in.
    if (text == stmt->sqlStr) {
        return 0;
    }
    QacPointer copy = nullptr;
    // The new copy is made before the old one is freed, so a failed allocation leaves the old text
    // in place. The extra byte is for a terminator, which the caller's text need not have.
    if (qacAllocFor(stmt->conn->env, len + 1, "cache sql buf", &copy) != 0) {
        return -1;
    }
    memcpy(copy, text, len);
    static_cast<CodChar*>(copy)[len] = '\0';
    if (stmt->sqlStr != nullptr) {
        qacFree(stmt->conn->env, stmt->sqlStr);
    }
    stmt->sqlStr = static_cast<CodChar*>(copy);
    return 0;
}

// Writes the text into the packet in the server's character set and sends each packet that fills
// up. The last piece is left unsent, so the caller can finish and send it; first tells the caller
// whether cmd has already gone out or CMD_MORE_DATA is due.
QacResult qacPutSql(QacStatement* stmt, CsPacket* packet, CodText* text, CodUint8 cmd, CodBool* first)
{
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    for (;;) {
        if (packet->offset > packet->bufSize || packet->bufSize - packet->offset < kReqSqlLenSize) {
            return protocolError("writing bytes exceed the limit of packet size");
        }
        CodUint32 lenAt = packet->offset;
        packet->offset += kReqSqlLenSize;
        CodUint32 written = 0;
        // The converter moves text forward past what it used, so each round goes on where the last
        // one stopped. An empty text skips the conversion and goes out with length 0.
        if (text->len > 0 && packet->bufSize > packet->offset &&
            codTextStreamConvert(text, conn->attr.serverCharset, packet->buf + packet->offset,
                                 packet->bufSize - packet->offset, &written,
                                 static_cast<CodUint16>(conn->env->charset)) != 0) {
            return -1;
        }
        packet->offset += written;
        CodBool more = text->len > 0;
        // The low bit says whether more text follows, the other bits hold the byte count: 100
        // bytes with more to come give 201, a last piece of 30 bytes gives 60.
        CodUint32 word = (written << 1) | (more ? 1U : 0U);
        if (packet->diffEndian) {
            word = csReverseInt32(word);
        }
        memcpy(packet->buf + lenAt, &word, 4);
        if (!more) {
            return 0;
        }
        // Writing nothing is accepted when other fields stand before the text, because the next
        // packet starts empty and has more room.
        if (written == 0 && lenAt == CS_PACKET_HEAD_SIZE) {
            // Not even an empty packet takes the next character: sending on would never end.
            return protocolError("writing bytes exceed the limit of packet size");
        }
        csEndWrite(packet);
        packet->head->moreData = 1;
        CodUint8 sendCmd = *first ? cmd : static_cast<CodUint8>(CMD_MORE_DATA);
        *first = COD_FALSE;
        if (qacRequest(conn, stmt->attr.csn, sendCmd, packet, packet, 0) < 0) {
            return -1;
        }
        // The same packet received the reply, so it is started afresh for the next piece.
        csBeginWrite(packet);
    }
}

// Tells whether a failed prepare may be tried again: failover has succeeded, it is set up for
// selects, and no transaction is under way whose earlier work would be missing on the new
// connection.
CodBool isTAFSelectSucceed(QacStatement* stmt)
{
    QacConnection* conn = stmt->conn;
    return (conn->attr.xactStatus == QAC_XACT_IDLE || conn->attr.xactStatus == QAC_XACT_END) &&
           conn->attr.tafSucceed && conn->connInfo.tafConfig.tafType == QAC_TAF_TYPE_SELECT;
}

QacResult qacDoPrepare(QacStatement* stmt, const CodChar* text, CodInt32 len)
{
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    // Set to idle first, so that a prepare failing anywhere below leaves the statement refused by
    // calls that need known columns or parameters.
    stmt->attr.phase = QAC_STMT_IDLE;
    qacReleaseStmtPacket(stmt);
    qacBatchFreeInsInfo(stmt);
    // A length of -2 means the text ends with a terminator. qacPrepare has already refused other
    // negative lengths, which the cast would turn into huge sizes.
    CodUint32 size = len == -2 ? static_cast<CodUint32>(strlen(text)) : static_cast<CodUint32>(len);
    if (qacCacheSql(stmt, text, size) != 0) {
        return -1;
    }
    if (conn->link.type == CS_LINK_TCP && qacIsShutdownText(stmt->sqlStr) && gQacConnOps.qacDeleteHeartBeat != nullptr) {
        gQacConnOps.qacDeleteHeartBeat(conn, QAC_HB_CHAIN_DESTORY_WITHOUT_IOERROR);
    }
    CsPacket* packet = &conn->packet;
    if (packet->bufSize < CS_PACKET_HEAD_SIZE + 4) {
        return protocolError("writing bytes exceed the limit of packet size");
    }
    csBeginWrite(packet);
    (void)csPutInt16(packet, static_cast<CodInt16>(stmt->attr.serverId));
    (void)csPutInt16(packet, 0);
    // From here on the cached copy is used, not the caller's text.
    CodText sql = {stmt->sqlStr, size, 0};
    CodBool first = COD_TRUE;
    if (qacPutSql(stmt, packet, &sql, CMD_PREPARE, &first) != 0) {
        return -1;
    }
    csEndWrite(packet);
    // If the text fitted into one packet, first is still true and this is the prepare request
    // itself; otherwise it is the last of the follow-up packets.
    if (qacRequest(conn, stmt->attr.csn, first ? CMD_PREPARE : CMD_MORE_DATA, packet, packet, 0) < 0) {
        return -1;
    }
    if (!csPacketHolds(packet, 8)) {
        return protocolError("reading bytes exceed the packet actual size");
    }
    stmt->attr.paramCount = qacReadPrepareHead(stmt, packet);
    // The columns come before the parameter names in the reply, so this order is fixed. Either
    // step may ask the server for further packets.
    if (qacGetPrepColumns(stmt, packet) != 0 || readParamNames(stmt, packet) != 0) {
        return -1;
    }
    stmt->attr.phase = QAC_STMT_PREPARED;
    return 0;
}

QacResult qacPrepare(QacHandle handle, const QacChar* text, QacInt32 len)
{
    if (text == nullptr && handle != nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (len < 0 && len != -2) {
        COD_RAISE(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of %s is illegal", "length");
        return -1;
    }
    if (qacDoPrepare(stmt, text, len) == 0) {
        return 0;
    }
    // At most one retry is made. If it fails too, its own error is what the caller sees.
    if (!isTAFSelectSucceed(stmt)) {
        return -1;
    }
    // Without this, a successful second try would still leave the first error set.
    codCleanCurError();
    return qacDoPrepare(stmt, text, len);
}

// Gives the server's own type number, while QAC_ATTR_SQLTYPE gives it translated through
// gQacSqlTypeMap. Before the first prepare it is 0.
QacResult qacGetInnerSqlType(QacHandle handle, QacUint32* type)
{
    if (handle == nullptr || type == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    *type = static_cast<QacStatement*>(handle)->attr.csSqlType;
    return 0;
}
