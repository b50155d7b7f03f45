/*
 * qac_debug.cpp
 *    The PL debugger client: CMD_DEBUG requests in both protocol layouts, their acknowledgements
 *    (position, call stack, variables, breakpoint ids), the per-statement breakpoints and the
 *    attribute getters of the exported qacPdbg functions.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_conv_internal.h"
#include "qac_debug_internal.h"
#include "qac_env_internal.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "variant/var_defs.h"

// Runs a debugging session on a statement. The exported calls check the handle and session state,
// then pass a command to qacRequestDebug, which builds the request, sends it and hands a debug
// answer to qacProcDebugAck or any other answer to qacExecuteEnd. Answers fill the statement's
// QacDebug: the current position, the variable and frame lists, and the breakpoint ids. The
// getters read that stored state without asking the server, so a list has to be requested before
// its entries can be read. Breakpoints outlive a session and are sent again at the next start,
// while the position and lists belong to one stop.
static_assert(sizeof(DebuggerContext) == 16, "the request argument is 16 bytes");
// These structures are copied to or from packets as whole blocks of bytes, so a changed member or
// different padding would shift whatever follows them in the message.
static_assert(sizeof(DebugFrameInfo) == 16, "a frame record opens with 16 bytes");
static_assert(sizeof(DebugVariantInfo) == 8, "a variable record opens with 8 bytes");
static_assert(sizeof(ReqDebug) == 12 && sizeof(AckDebug) == 8, "the older heads");
static_assert(sizeof(ReqDebug2) == 4 && sizeof(AckDebug2) == 4, "the compact heads");

namespace {

// Used by readVersion for connections below CONN_VER_8, where the start of a session needs the
// object's version for DBG_CMD_CHECK_VERSION.
constexpr const CodChar* kVersionSql = "select VERSION from DBA_SOURCE where OBJ# = ?";
constexpr const CodChar* kPastEnd = "reading bytes exceed the packet actual size";
constexpr const CodChar* kInvalid = "invalid debug packet";

// Picks between the two protocol layouts. Request writing, record reading and the fetching of
// continuation packets all branch on this one test, so both sides of an exchange agree on the
// layout.
bool compact(const QacConnection* conn)
{
    return conn->connVer >= CONN_VER_8;
}

QacResult disconnected()
{
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

QacResult statusError(const CodChar* status)
{
    COD_RAISE(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is %s", status);
    return -1;
}

// A malformed answer leaves the conversation at an unknown place: the link is closed.
QacResult brokenAck(QacConnection* conn, const CodChar* reason)
{
    (void)qacProtocolError(reason);
    // The reason is recorded before the link is closed. The connection is unusable afterwards, for
    // the other statements on it as well.
    qacDisconnectWithLogout(conn, COD_FALSE);
    return -1;
}

// A reader that failed on the packet's bytes closes the link as a malformed answer does.
QacResult readFailed(QacConnection* conn)
{
    // The link is closed only for a protocol error and only while it is still up: nextPacket or
    // brokenAck may have closed it already, and another failure, such as one of memory, says
    // nothing against the packet's bytes.
    if (codGetErrorCode() == ERR_CMM_UNKNOWN_PROTOCOL && conn->attr.connected) {
        qacDisconnectWithLogout(conn, COD_FALSE);
    }
    return -1;
}

// Values are swapped only when the packet came from a server of the other byte order: 0x0102 then
// becomes 0x0201. The flag is taken from the packet, so it has to be set on whichever packet
// receives the answer.
CodUint16 conv16(const CsPacket* p, CodUint16 v)
{
    return p->diffEndian ? csReverseInt16(v) : v;
}

CodUint32 conv32(const CsPacket* p, CodUint32 v)
{
    return p->diffEndian ? csReverseInt32(v) : v;
}

CodUint64 conv64(const CsPacket* p, CodUint64 v)
{
    return p->diffEndian ? csReverseInt64(v) : v;
}

// Copies the value out byte by byte because a field inside a packet may lie at an address that is
// not aligned for its type, where a direct load through a cast pointer would be undefined.
template <typename T>
T at(const CodChar* p)
{
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
}

// Frees each variable's copied value, then the array. Pointer and count are reset, so a second
// call does nothing, and an array whose count is still 0 is freed too, which readList relies on
// when its first record fails.
void freeVariants(QacEnv* env, QacDebug* d)
{
    for (CodUint32 i = 0; i < d->variantCount; i++) {
        if (d->variants[i].value.data != nullptr) {
            qacFree(env, d->variants[i].value.data);
        }
    }
    if (d->variants != nullptr) {
        qacFree(env, d->variants);
    }
    d->variants = nullptr;
    d->variantCount = 0;
}

void freeFrames(QacEnv* env, QacDebug* d)
{
    if (d->frames != nullptr) {
        qacFree(env, d->frames);
    }
    d->frames = nullptr;
    d->frameCount = 0;
}

// Debugging is over: the statement runs as an ordinary one again.
void endDebug(QacStatement* stmt)
{
    // Cleared before the null test, so a statement without debug information also goes back to
    // ordinary execution.
    stmt->attr.isDebug = COD_FALSE;
    QacDebug* d = stmt->debug;
    if (d == nullptr) {
        return;
    }
    // The breakpoints and the QacDebug itself are kept: qacPdbgStart sends the list again for the
    // next session, and callers that hold the pointer across a request can go on using it.
    d->runningInfo.status = QAC_DBG_STATUS_OFF;
    freeVariants(stmt->conn->env, d);
    freeFrames(stmt->conn->env, d);
}

// Creates the debug information on first use. Breakpoints may be added before any session, so this
// runs from qacPdbgAddBreakpoint as well as from the start and the answer handling.
QacResult ensureDebug(QacStatement* stmt)
{
    if (stmt->debug != nullptr) {
        return 0;
    }
    QacPointer mem = nullptr;
    if (qacAllocFor(stmt->conn->env, sizeof(QacDebug), "debug information", &mem) != 0) {
        return -1;
    }
    // Zeroed memory gives null lists with counts and capacity 0, which is what the free functions
    // and the first growth of the breakpoint array expect.
    memset(mem, 0, sizeof(QacDebug));
    stmt->debug = static_cast<QacDebug*>(mem);
    return 0;
}

// When the packet is used up, the next one of the answer: from CONN_VER_8 on the server sends it
// by the more-data flag; below, the client asks for it with CMD_MORE_DATA.
QacResult nextPacket(QacStatement* stmt, CsPacket* packet)
{
    // Unread bytes remain, so there is nothing to fetch. Readers call this before each part of a
    // record, which lets a record continue in a following packet at those points.
    if (packet->offset < csPacketEnd(packet)) {
        return 0;
    }
    QacConnection* conn = stmt->conn;
    if (!conn->attr.connected) {
        return disconnected();
    }
    if (compact(conn)) {
        // The caller still needs data but the server announced no further packet: the answer is
        // shorter than its own counts promise.
        if (!packet->head->moreData) {
            return brokenAck(conn, kPastEnd);
        }
        if (qacReadAckPacket(conn, packet) != 0) {
            return -1;
        }
    } else {
        packet->head->moreData = 0;
        packet->offset = packet->head->size;
        csEndWrite(packet);
        // One packet carries the request and receives the answer, so the bytes read before are
        // gone afterwards. A positive result is a warning and reading goes on.
        if (qacRequest(conn, stmt->attr.csn, CMD_MORE_DATA, packet, packet, 0) < 0) {
            return -1;
        }
    }
    // A continuation that brings no bytes is malformed too. Accepting it would let the reader go
    // on with nothing to read.
    if (packet->offset >= csPacketEnd(packet)) {
        return brokenAck(conn, kPastEnd);
    }
    return 0;
}

// A fixed part of a record: it lies in one packet.
QacResult readFixed(QacStatement* stmt, CsPacket* packet, CodUint32 size, CodChar** data)
{
    if (nextPacket(stmt, packet) != 0) {
        return -1;
    }
    // The pointer handed out leads into the packet and holds only until the packet is filled
    // again.
    if (csReadData(packet, size, data) != 0) {
        return readFailed(stmt->conn);
    }
    return 0;
}

// Reads one length-prefixed value in the connection's layout. The result points to memory that the
// next read may reuse, so callers copy what they keep.
QacResult readRow(QacStatement* stmt, CsPacket* packet, CodBytes* value)
{
    if (nextPacket(stmt, packet) != 0) {
        return -1;
    }
    CodBool isNull = COD_FALSE;
    QacResult rc = compact(stmt->conn) ? qacReadRowData2(stmt, packet, value, &isNull)
                                       : qacReadRowData(stmt, packet, value, &isNull);
    if (rc != 0) {
        return readFailed(stmt->conn);
    }
    // A NULL is turned into a null pointer with size 0, so callers test the size alone. An empty
    // value and a NULL are therefore the same from here on.
    if (isNull) {
        value->data = nullptr;
        value->size = 0;
    }
    return 0;
}

// Names longer than their field are cut to the whole characters that fit: a character split at
// the field's end would fail every conversion to the client's character set. Only a character
// begun within the widest character's reach of the end can be a cut one; bytes that cannot be
// counted before that are the name's own and stay.
void keepName(const QacStatement* stmt, const void* src, CodUint32 len, CodChar* field, CodUint32 fieldSize,
              CodUint32* fieldLen)
{
    *fieldLen = len;
    // With a field of 64 bytes and a widest character of 4, whole characters ending at byte 62
    // leave 2 bytes, less than 4, so 62 bytes are kept. If counting stopped at byte 50, the 14
    // bytes left cannot be one split character, and all 64 are kept.
    if (len > fieldSize) {
        CodUint16 charset = stmt->conn->attr.serverCharset;
        CodUint32 whole = qacWholeNameBytes(static_cast<const CodChar*>(src), fieldSize, charset);
        *fieldLen = fieldSize - whole < gMaxCharWidth[charset & 0xFF] ? whole : fieldSize;
    }
    // A NULL name arrives as a null pointer with length 0, and memcpy must not be given a null
    // source even for no bytes. The field gets no terminator: its length is what counts.
    if (*fieldLen != 0) {
        memcpy(field, src, *fieldLen);
    }
}

// A row value holding a name, kept in its field.
QacResult readName(QacStatement* stmt, CsPacket* packet, CodChar* field, CodUint32 fieldSize, CodUint32* fieldLen)
{
    CodBytes name = {};
    if (readRow(stmt, packet, &name) != 0) {
        return -1;
    }
    keepName(stmt, name.data, name.size, field, fieldSize, fieldLen);
    return 0;
}

// A record of CONN_VER_8 on: its fixed part as stored, then a row value with its name.
QacResult readCompactRecord(QacStatement* stmt, CsPacket* packet, void* fixed, CodUint32 size, CodChar* field,
                            CodUint32 fieldSize, CodUint32* fieldLen)
{
    CodChar* p = nullptr;
    if (readFixed(stmt, packet, size, &p) != 0) {
        return -1;
    }
    // The fixed part is copied before the name is read, because reading the name may bring in the
    // next packet over these bytes.
    memcpy(fixed, p, size);
    return readName(stmt, packet, field, fieldSize, fieldLen);
}

// A record below CONN_VER_8: 29 fixed bytes whose last is the length of the name that follows.
QacResult readOldRecord(QacStatement* stmt, CsPacket* packet, CodChar** record, CodChar* field, CodUint32 fieldSize,
                        CodUint32* fieldLen)
{
    if (readFixed(stmt, packet, QAC_DBG_OLD_RECORD_SIZE, record) != 0) {
        return -1;
    }
    // The cast to unsigned matters: a length byte of 0xC8 means 200, while a signed character
    // would make it -56 and then a huge unsigned length.
    CodUint32 nameLen = static_cast<CodUint8>((*record)[QAC_DBG_OLD_RECORD_SIZE - 1]);
    CodChar* name = nullptr;
    // The fixed bytes may end a packet: the name then opens the next one.
    if (nameLen != 0 && nextPacket(stmt, packet) != 0) {
        return -1;
    }
    if (csReadData(packet, nameLen, &name) != 0) {
        return readFailed(stmt->conn);
    }
    keepName(stmt, name, nameLen, field, fieldSize, fieldLen);
    return 0;
}

QacResult readFrame(QacStatement* stmt, CsPacket* packet, QacDebugFrameInfo* frame)
{
    // Parts that the older layout does not carry, such as the method name of a frame that is not
    // an anonymous block, stay zero with length 0.
    memset(frame, 0, sizeof(*frame));
    if (compact(stmt->conn)) {
        if (readCompactRecord(stmt, packet, &frame->frameInfo, sizeof(DebugFrameInfo), frame->className,
                              QAC_DBG_CLASS_NAME_SIZE, &frame->classNameLen) != 0) {
            return -1;
        }
        return readName(stmt, packet, frame->methodName, QAC_DBG_METHOD_NAME_SIZE, &frame->methodNameLen);
    }
    CodChar* p = nullptr;
    if (readOldRecord(stmt, packet, &p, frame->className, QAC_DBG_CLASS_NAME_SIZE, &frame->classNameLen) != 0) {
        return -1;
    }
    // The older record is taken apart by offset: stack number at 0, subprogram at 6, object at 8,
    // line at 16, type at 24 and the name's length in the last byte, 28. Each number is converted
    // from the server's byte order.
    frame->frameInfo.stackNo = conv16(packet, at<CodUint16>(p));
    frame->frameInfo.subProgramId = conv16(packet, at<CodUint16>(p + 6));
    frame->frameInfo.objectId = conv64(packet, at<CodUint64>(p + 8));
    frame->frameInfo.lineNo = conv32(packet, at<CodUint32>(p + 16));
    // A VARCHAR record stands for an anonymous block: no object, and a method name follows.
    if (p[24] == DTYPE_VARCHAR) {
        frame->frameInfo.objectId = 0;
        frame->frameInfo.subProgramId = 0;
        return readName(stmt, packet, frame->methodName, QAC_DBG_METHOD_NAME_SIZE, &frame->methodNameLen);
    }
    return 0;
}

// Values of the catalogue's LOB group and JSON reach the client as their text.
CodUint8 recordedType(CodUint8 type)
{
    bool lob = (getTypeGroup(static_cast<DataType>(type)) & TYPE_GROUP_LOB) != 0 || type == DTYPE_JSON;
    return lob ? static_cast<CodUint8>(DTYPE_VARCHAR) : type;
}

QacResult readVariant(QacStatement* stmt, CsPacket* packet, QacDebugVariant* var)
{
    memset(var, 0, sizeof(*var));
    if (compact(stmt->conn)) {
        if (readCompactRecord(stmt, packet, &var->varInfo, sizeof(DebugVariantInfo), var->variantName,
                              QAC_DBG_VAR_NAME_SIZE, &var->variantNameLen) != 0) {
            return -1;
        }
    } else {
        CodChar* p = nullptr;
        if (readOldRecord(stmt, packet, &p, var->variantName, QAC_DBG_VAR_NAME_SIZE, &var->variantNameLen) != 0) {
            return -1;
        }
        var->varInfo.blockNo = conv32(packet, at<CodUint32>(p));
        var->varInfo.isGlobal = static_cast<CodUint8>(p[4]);
        var->varInfo.type = static_cast<CodUint8>(p[24]);
    }
    // Done for both layouts before the type is stored, so qacPdbgGetVarAttrs reports the text type
    // and qacPdbgGetVarValue converts from it.
    var->varInfo.type = recordedType(var->varInfo.type);
    // Any value other than 0 becomes 1, so callers of the getter see just two values.
    var->varInfo.isGlobal = var->varInfo.isGlobal != 0 ? 1 : 0;
    CodBytes value = {};
    if (readRow(stmt, packet, &value) != 0) {
        return -1;
    }
    // The packet is reused by the next read: the value is copied.
    if (value.size != 0) {
        QacPointer mem = nullptr;
        // This allocation is the last step that can fail. A record that fails therefore owns no
        // memory, and readList may leave it out of the count that freeVariants walks.
        if (qacAllocFor(stmt->conn->env, value.size, "debug variant value", &mem) != 0) {
            return -1;
        }
        memcpy(mem, value.data, value.size);
        var->value.data = static_cast<CodUint8*>(mem);
        var->value.size = value.size;
    }
    return 0;
}

template <typename T>
QacResult newArray(QacEnv* env, CodUint32 count, T** out)
{
    *out = nullptr;
    // A count of 0 succeeds with a null pointer and no allocation; the getters then report from
    // the count that nothing exists.
    if (count == 0) {
        return 0;
    }
    QacPointer mem = nullptr;
    if (qacAllocFor(env, static_cast<CodUint32>(sizeof(T)) * count, "debug list", &mem) != 0) {
        return -1;
    }
    // The zeroed entries keep records that have not been read yet free of stray pointers.
    memset(mem, 0, sizeof(T) * count);
    *out = static_cast<T*>(mem);
    return 0;
}

// Replaces one list by count records; the list holds what was read so far, so a failure frees
// exactly that.
template <typename T>
QacResult readList(QacStatement* stmt, CsPacket* packet, CodUint32 count,
                   QacResult (*readOne)(QacStatement*, CsPacket*, T*), T** items, CodUint32* itemCount,
                   void (*freeList)(QacEnv*, QacDebug*))
{
    QacEnv* env = stmt->conn->env;
    // The old list goes before the new one is read, so a failure leaves an empty list and never a
    // mix of two answers.
    freeList(env, stmt->debug);
    T* list = nullptr;
    if (newArray(env, count, &list) != 0) {
        return -1;
    }
    *items = list;
    // The array is hung on the statement before the loop, and the count rises only after a whole
    // record. If the third of five fails, the count is 2: the values of two records and the array
    // are freed.
    for (CodUint32 i = 0; i < count; i++) {
        if (readOne(stmt, packet, &list[i]) != 0) {
            freeList(env, stmt->debug);
            return -1;
        }
        *itemCount = i + 1;
    }
    return 0;
}

QacResult readBreakpointId(QacStatement* stmt, CsPacket* packet, CodUint32 varCount, QacPointer ackValue)
{
    QacConnection* conn = stmt->conn;
    // One breakpoint is added per request, so any other count means the answer does not belong to
    // it.
    if (varCount != 1) {
        return brokenAck(conn, kInvalid);
    }
    CodChar* p = nullptr;
    // The older layout puts a fixed record in front of the id. It is read only to move past it;
    // the id itself is the row value that follows in both layouts.
    if (!compact(conn) && readFixed(stmt, packet, QAC_DBG_OLD_RECORD_SIZE, &p) != 0) {
        return -1;
    }
    CodBytes value = {};
    if (readRow(stmt, packet, &value) != 0) {
        return -1;
    }
    // A NULL value has size 0 and ends here as well, so the copy below has its four bytes.
    if (value.size < sizeof(CodUint32)) {
        return brokenAck(conn, kInvalid);
    }
    if (ackValue != nullptr) {
        memcpy(&static_cast<QacDebugBreakpoint*>(ackValue)->bpId, value.data, sizeof(CodUint32));
    }
    return 0;
}

// Writes the request of cmd into the connection's packet.
QacResult buildRequest(QacStatement* stmt, CodUint8 cmd, const DebuggerContext* ctx)
{
    QacConnection* conn = stmt->conn;
    if (cmd < DBG_CMD_CONTINUE || cmd > DBG_CMD_CHECK_VERSION) {
        return brokenAck(conn, kInvalid);
    }
    // A missing context becomes one of zeros, so the branches that write one need no null test.
    DebuggerContext none = {};
    if (ctx == nullptr) {
        ctx = &none;
    }
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    bool ok;
    // The context's var has a different meaning for each command: the line for adding a
    // breakpoint, the breakpoint id for deleting one, and the object version for a version check.
    bool withCtx = cmd == DBG_CMD_ADD_BP || cmd == DBG_CMD_CHECK_VERSION;
    if (compact(conn)) {
        // The last byte of the compact head is 1 for adding and deleting a breakpoint and 0 for
        // the rest. DBG_CMD_CHECK_VERSION sends a context as well but still has 0 here.
        ReqDebug2 head = {stmt->attr.serverId, cmd,
                          static_cast<CodUint8>(cmd == DBG_CMD_ADD_BP || cmd == DBG_CMD_DEL_BP ? 1 : 0)};
        ok = csWriteData(packet, &head, sizeof(head));
        if (withCtx) {
            // The compact layout sends the 16 bytes of the structure as they lie in memory; the
            // older one below writes the object, subprogram and var one by one.
            ok = ok && csWriteData(packet, ctx, sizeof(*ctx));
        } else if (cmd == DBG_CMD_DEL_BP) {
            ok = ok && csPutInt32(packet, static_cast<CodInt32>(ctx->var));
        } else if (cmd == DBG_CMD_SHOW_VARS) {
            // DBG_CMD_SHOW_VARS carries one zero integer in this layout; the older layout sends
            // its head alone.
            ok = ok && csPutInt32(packet, 0);
        }
    } else {
        ReqDebug head = {};
        head.stmtId = stmt->attr.serverId;
        head.debugCmd = cmd;
        ok = csWriteData(packet, &head, sizeof(head));
        if (withCtx) {
            ok = ok && csPutInt64(packet, static_cast<CodInt64>(ctx->oid)) &&
                 csPutInt16(packet, static_cast<CodInt16>(ctx->subId)) &&
                 csPutInt32(packet, static_cast<CodInt32>(ctx->var));
        } else if (cmd == DBG_CMD_DEL_BP) {
            ok = ok && csPutInt32(packet, static_cast<CodInt32>(ctx->var));
        }
    }
    // Once one write fails, the && chain skips the later ones and the packet is not sent. The link
    // stays open here, since the server has seen nothing of this request.
    if (!ok) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    csEndWrite(packet);
    return 0;
}

QacResult checkStmt(QacHandle handle, QacStatement** stmt)
{
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    *stmt = static_cast<QacStatement*>(handle);
    return 0;
}

QacResult checkConnected(QacStatement* stmt)
{
    return stmt->conn->attr.connected ? 0 : disconnected();
}

// Common path of the commands that need a running session and carry no arguments. Success does not
// mean the session is still on: the program may have run to its end, which qacRequestDebug also
// reports as success.
QacResult step(QacHandle handle, CodUint8 cmd)
{
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0 || qacCheckDebugOn(stmt) != 0) {
        return -1;
    }
    return qacRequestDebug(stmt, cmd, nullptr, nullptr);
}

QacResult sendBreakpoint(QacStatement* stmt, QacDebugBreakpoint* bp)
{
    // The breakpoint is passed a second time as the place for the answer, so readBreakpointId
    // writes the server's id into this very entry, which deleteOnServer needs later.
    DebuggerContext ctx = {bp->objectId, bp->subProgramId, 0, bp->lineNo};
    return qacRequestDebug(stmt, DBG_CMD_ADD_BP, &ctx, bp);
}

QacResult deleteOnServer(QacStatement* stmt, const QacDebugBreakpoint* bp)
{
    DebuggerContext ctx = {bp->objectId, bp->subProgramId, 0, bp->bpId};
    return qacRequestDebug(stmt, DBG_CMD_DEL_BP, &ctx, nullptr);
}

bool debugOn(const QacStatement* stmt)
{
    return stmt->debug != nullptr && stmt->debug->runningInfo.status == QAC_DBG_STATUS_ON;
}

QacResult readVersion(QacStatement* stmt, CodUint64 objectId, CodUint32* version)
{
    QacHandle query = nullptr;
    // The query runs on a statement handle of its own on the same connection, leaving the caller's
    // statement and its prepared program untouched.
    if (qacAllocHandle(QAC_HANDLE_STMT, stmt->conn, &query) != 0) {
        return -1;
    }
    CodInt64 oid = static_cast<CodInt64>(objectId);
    CodInt32 value = 0;
    CodInt32 indicator = 0;
    QacUint32 rows = 0;
    // A success with information is a success here: the query only has to give its row.
    bool ok = qacPrepare(query, kVersionSql, -2) >= 0 &&
              qacBindParameter(query, 1, QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &oid, sizeof(oid), sizeof(oid),
                               nullptr) >= 0 &&
              qacBindColumn(query, 0, QAC_SQLT_INTEGER, &value, sizeof(value), &indicator) >= 0 &&
              qacExecute(query) >= 0 && qacFetch(query, &rows) >= 0;
    QacResult rc = ok ? 0 : -1;
    // No row means the object is gone from the catalogue, which is an error although the query
    // itself worked.
    if (rc == 0 && rows == 0) {
        COD_RAISE(ERR_PL_CONCURRENCY_DDL, "stored-object has been dropped or altered");
        rc = -1;
    }
    (void)qacFreeHandle(QAC_HANDLE_STMT, query);
    *version = static_cast<CodUint32>(value);
    return rc;
}

// ---- attribute results ----

template <typename T>
QacResult putFixed(QacPointer buf, QacInt32 bufLen, const CodChar* what, T value)
{
    // The comparison is signed, so a negative length is refused as well. A larger buffer is
    // accepted, and just the bytes of the value are written: an object id needs 8 bytes, and a
    // buffer of 4 is an error.
    if (bufLen < static_cast<QacInt32>(sizeof(T))) {
        COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", what);
        return -1;
    }
    memcpy(buf, &value, sizeof(T));
    return 0;
}

QacResult putText(QacStatement* stmt, const CodChar* text, CodUint32 len, QacPointer buf, QacInt32 bufLen,
                  QacInt32* stringLength, const CodChar* what)
{
    // Measured in the server's bytes, before any conversion. A text of 10 bytes needs a buffer of
    // at least 10 even if its converted form would be shorter.
    if (bufLen < static_cast<QacInt32>(len)) {
        COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", what);
        return -1;
    }
    CodUint32 written = len;
    QacConnection* conn = stmt->conn;
    CodUint16 clientCharset = static_cast<CodUint16>(conn->env->charset);
    if (clientCharset == conn->attr.serverCharset || len == 0) {
        // Nothing to convert: the bytes fit as they are, a terminator only when there is room.
        if (len != 0) {
            memcpy(buf, text, len);
        }
        // A text of 10 bytes in a buffer of 10 has no terminator, in one of 11 it has one. Callers
        // have to go by the reported length and not look for the zero byte.
        if (static_cast<QacInt32>(len) < bufLen) {
            static_cast<CodChar*>(buf)[len] = '\0';
        }
    } else {
        // Converted like the copy above: a text that fills the buffer exactly is whole without a
        // terminator, and one that grows past the buffer is a buffer too small, not a failure.
        CodText t = {const_cast<CodChar*>(text), len, 0};
        // The conversion is limited to bufLen, and t.len afterwards holds the source bytes that
        // were not taken. More than 0 means that the buffer filled up first.
        if (codTextStreamConvert(&t, clientCharset, static_cast<CodChar*>(buf), static_cast<CodUint32>(bufLen),
                                 &written, conn->attr.serverCharset) != 0) {
            return -1;
        }
        if (t.len != 0) {
            COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", what);
            return -1;
        }
        if (static_cast<QacInt32>(written) < bufLen) {
            static_cast<CodChar*>(buf)[written] = '\0';
        }
    }
    // The length is that of the bytes written, in the client's character set and without the
    // terminator. It is set on success only.
    if (stringLength != nullptr) {
        *stringLength = static_cast<QacInt32>(written);
    }
    return 0;
}

QacResult unknownAttr()
{
    COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    return -1;
}

QacResult checkIndex(QacUint32 index, CodUint32 count)
{
    // The callers reject an empty list first with an error of their own. With a count of 0, the
    // count - 1 in the message would wrap round to 4294967295.
    if (index >= count) {
        COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", index, 0U, count - 1);
        return -1;
    }
    return 0;
}

// The running and frame getters share the frame's attributes; names differ by getter.
struct FrameNames {
    // These strings go into the message for a buffer that is too small, so the caller learns which
    // getter and attribute it was.
    const CodChar* objId;
    const CodChar* subId;
    const CodChar* lineNo;
    const CodChar* stackNo;
    const CodChar* className;
    const CodChar* methodName;
};

constexpr FrameNames kRunningNames = {"debug objId",     "debug subId",     "debug lineNo",
                                      "debug stackNo",   "debug className", "debug methodName"};
constexpr FrameNames kFrameNames = {"debug frame objId",   "debug frame subId",     "debug frame lineNo",
                                    "debug frame stackNo", "debug frame className", "debug frame methodName"};

// A common numbering for the two getters, whose public attribute ids differ: id 3 is the line
// number for the running position but the stack number for a listed frame.
enum class FrameAttr { OBJ_ID, SUB_ID, LINE_NO, STACK_NO, CLASS_NAME, METHOD_NAME, UNKNOWN };

QacResult frameAttr(QacStatement* stmt, const QacDebugFrameInfo* f, FrameAttr attr, const FrameNames& names,
                    QacPointer buf, QacInt32 bufLen, QacInt32* stringLength)
{
    switch (attr) {
        case FrameAttr::OBJ_ID:
            return putFixed(buf, bufLen, names.objId, f->frameInfo.objectId);
        case FrameAttr::SUB_ID:
            return putFixed(buf, bufLen, names.subId, f->frameInfo.subProgramId);
        case FrameAttr::LINE_NO:
            return putFixed(buf, bufLen, names.lineNo, f->frameInfo.lineNo);
        case FrameAttr::STACK_NO:
            return putFixed(buf, bufLen, names.stackNo, f->frameInfo.stackNo);
        case FrameAttr::CLASS_NAME:
            return putText(stmt, f->className, f->classNameLen, buf, bufLen, stringLength, names.className);
        case FrameAttr::METHOD_NAME:
            return putText(stmt, f->methodName, f->methodNameLen, buf, bufLen, stringLength, names.methodName);
        default:
            return unknownAttr();
    }
}

QacResult beginGetter(QacHandle handle, QacPointer buf, QacInt32 bufLen, QacStatement** stmt)
{
    // Checks the handle first and the buffer second. It does not ask for a running session, since
    // the status and the breakpoints can be read without one; getters that need a session add
    // qacCheckDebugOn.
    return checkStmt(handle, stmt) != 0 || checkAttrGetBufValid(buf, bufLen) != 0 ? -1 : 0;
}

}  // namespace

QacResult qacCheckDebugOn(QacStatement* stmt)
{
    // The connection is tested first, so a lost link is reported as a disconnection and not as a
    // session that is off.
    if (checkConnected(stmt) != 0) {
        return -1;
    }
    return debugOn(stmt) ? 0 : statusError("off");
}

QacResult qacRequestDebug(QacStatement* stmt, CodUint8 cmd, const DebuggerContext* ctx, QacPointer ackValue)
{
    QacConnection* conn = stmt->conn;
    if (buildRequest(stmt, cmd, ctx) != 0) {
        return -1;
    }
    CsPacket* ack = &conn->packet;
    // A statement with result columns receives the answer in its own result-set packet, which is
    // created on first use; otherwise the connection's packet takes both the request and the
    // answer.
    if (stmt->attr.columnCount > 0) {
        if (stmt->rsPacket == nullptr && qacGetResultSetPacket(conn, &stmt->rsPacket) != 0) {
            return -1;
        }
        // The answer's numbers are converted by the flag of the packet that holds them, so this
        // packet has to take over the byte order of the link.
        stmt->rsPacket->data.diffEndian = conn->link.diffEndian;
        ack = &stmt->rsPacket->data;
    }
    // A warning (1 with success-with-info asked for) stays recorded: the request was carried out.
    if (qacRequest(conn, stmt->attr.csn, CMD_DEBUG, &conn->packet, ack, 0) < 0) {
        // A refusal by the server and a lost link both end the session, whatever the command was.
        // After any failed request the caller has to start again.
        endDebug(stmt);
        return -1;
    }
    if (ack->head->cmd == CMD_DEBUG) {
        // An answer not taken whole (malformed and the link closed, the link lost or the server
        // failing a continuation) leaves no session to step in: its position must not be served.
        if (qacProcDebugAck(stmt, ack, ackValue) != 0) {
            endDebug(stmt);
            return -1;
        }
        return 0;
    }
    // Any other answer is the program's own: it ran to its end.
    QacResult rc = qacExecuteEnd(stmt, ack);
    endDebug(stmt);
    return rc;
}

QacResult qacProcDebugAck(QacStatement* stmt, CsPacket* packet, QacPointer ackValue)
{
    QacConnection* conn = stmt->conn;
    if (ensureDebug(stmt) != 0) {
        return -1;
    }
    if (csSkipInfo(packet) != 0) {
        // The reader's own error is dropped so that the one recorded by brokenAck is what the
        // caller sees.
        codCleanCurError();
        return brokenAck(conn, kPastEnd);
    }
    CodUint8 cmd;
    CodUint32 varCount;
    if (compact(conn)) {
        AckDebug2 head;
        if (csReadRaw(packet, &head, sizeof(head)) != 0) {
            codCleanCurError();
            return brokenAck(conn, kPastEnd);
        }
        cmd = head.debugCmd;
        varCount = conv16(packet, head.varCount);
    } else {
        AckDebug head;
        if (csReadRaw(packet, &head, sizeof(head)) != 0) {
            codCleanCurError();
            return brokenAck(conn, kPastEnd);
        }
        cmd = head.debugCmd;
        // The older head has a 32-bit field of which the low 16 bits are the count: 0x00010002
        // gives 2. It is converted to the client's byte order first, otherwise the wrong half
        // would be kept.
        varCount = conv32(packet, head.varCount) & 0xFFFFU;
    }
    QacDebug* d = stmt->debug;
    switch (cmd) {
        case DBG_CMD_START:
        case DBG_CMD_CONTINUE:
        case DBG_CMD_STEP_INTO:
        case DBG_CMD_STEP_NEXT:
        case DBG_CMD_STEP_OUT: {
            // The position is read into a local and taken over only when whole, so a broken record
            // does not overwrite half of the current one.
            QacDebugFrameInfo frame;
            if (readFrame(stmt, packet, &frame) != 0) {
                return -1;
            }
            d->runningInfo.currentFrame = frame;
            // This marks the session as running; qacDebugStart looks at the same status after
            // qacExecute to tell a program that stopped from one that finished.
            d->runningInfo.status = QAC_DBG_STATUS_ON;
            // Variables and frames described the previous stop. With both lists empty, the getters
            // report that none exist until they are requested again.
            freeVariants(conn->env, d);
            freeFrames(conn->env, d);
            return 0;
        }
        case DBG_CMD_ADD_BP:
            return readBreakpointId(stmt, packet, varCount, ackValue);
        case DBG_CMD_DEL_BP:
        case DBG_CMD_CHECK_VERSION:
            return 0;
        case DBG_CMD_SHOW_VARS:
            return readList(stmt, packet, varCount, readVariant, &d->variants, &d->variantCount, freeVariants);
        case DBG_CMD_SHOW_FRAMES:
            // In the older layout an answer holds a single frame, whatever its count says.
            return readList(stmt, packet, compact(conn) ? varCount : 1U, readFrame, &d->frames, &d->frameCount,
                            freeFrames);
        default:
            return brokenAck(conn, kInvalid);
    }
}

QacResult qacDebugStart(QacStatement* stmt)
{
    if (checkConnected(stmt) != 0 || ensureDebug(stmt) != 0) {
        return -1;
    }
    if (debugOn(stmt)) {
        return statusError("on");
    }
    // Set before the execution, which has to run as a debugged one; endDebug clears it again.
    stmt->attr.isDebug = COD_TRUE;
    stmt->debug->runningInfo.status = QAC_DBG_STATUS_OFF;
    QacResult rc = qacExecute(stmt);
    // An execution that did not stop in the debugger has finished as an ordinary one.
    if (rc < 0 || !debugOn(stmt)) {
        endDebug(stmt);
    }
    // The execution's own result is returned, so a warning stays visible here. Callers treat only
    // a negative value as a failure.
    return rc;
}

void qacFreeStmtDebug(QacStatement* stmt)
{
    QacDebug* d = stmt->debug;
    if (d == nullptr) {
        stmt->attr.isDebug = COD_FALSE;
        return;
    }
    // A program still stopped in the debugger is aborted on the server first. Without a connection
    // there is nobody to tell, and only the memory is released.
    if (debugOn(stmt) && stmt->conn->attr.connected) {
        // The statement goes away either way: an abort that fails changes nothing here.
        if (qacRequestDebug(stmt, DBG_CMD_ABORT, nullptr, nullptr) != 0) {
            codCleanCurError();
        }
    }
    // Frees the lists but not the breakpoints or the structure, so d is still valid for the two
    // frees that follow.
    endDebug(stmt);
    QacEnv* env = stmt->conn->env;
    if (d->breakpoints != nullptr) {
        qacFree(env, d->breakpoints);
    }
    qacFree(env, d);
    stmt->debug = nullptr;
}

QacResult qacPdbgStart(QacHandle handle, CodUint64 objectId, CodUint16 subProgramId)
{
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0 || checkConnected(stmt) != 0) {
        return -1;
    }
    if (debugOn(stmt)) {
        return statusError("on");
    }
    // An execution that stopped with a warning has still started the session.
    if (!compact(stmt->conn)) {
        CodUint32 version = 0;
        // The version is read before the execution begins and sent for checking once the program
        // has stopped, so the server can compare it with the object it is running.
        if (readVersion(stmt, objectId, &version) != 0 || qacDebugStart(stmt) < 0) {
            return -1;
        }
        // The program ended without stopping. That is a success, but there is no session left to
        // check or to send breakpoints to.
        if (!debugOn(stmt)) {
            return 0;
        }
        DebuggerContext ctx = {objectId, subProgramId, 0, version};
        if (qacRequestDebug(stmt, DBG_CMD_CHECK_VERSION, &ctx, nullptr) != 0) {
            return -1;
        }
    } else if (qacDebugStart(stmt) < 0) {
        return -1;
    }
    QacDebug* d = stmt->debug;
    // Breakpoints collected beforehand are sent one at a time, and each answer replaces the id
    // kept from an earlier session. The loop also ends when the session does, as no request may
    // follow then.
    for (CodUint32 i = 0; i < d->breakpointCount && debugOn(stmt); i++) {
        if (sendBreakpoint(stmt, &d->breakpoints[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

QacResult qacPdbgContinue(QacHandle stmt)
{
    return step(stmt, DBG_CMD_CONTINUE);
}

QacResult qacPdbgStepInto(QacHandle stmt)
{
    return step(stmt, DBG_CMD_STEP_INTO);
}

QacResult qacPdbgStepNext(QacHandle stmt)
{
    return step(stmt, DBG_CMD_STEP_NEXT);
}

QacResult qacPdbgStepOut(QacHandle stmt)
{
    return step(stmt, DBG_CMD_STEP_OUT);
}

QacResult qacPdbgAbort(QacHandle stmt)
{
    return step(stmt, DBG_CMD_ABORT);
}

QacResult qacPdbgCheckVersion(QacHandle handle, CodUint64 objectId, CodUint16 subProgramId, QacUint32 version)
{
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0) {
        return -1;
    }
    // On older connections the check is part of qacPdbgStart, which finds out the version itself,
    // so the separate call is refused.
    if (!compact(stmt->conn)) {
        COD_RAISE(ERR_QAC_FEATURE_NOT_SUPPORT, "this feature is not supported in the current version");
        return -1;
    }
    if (qacCheckDebugOn(stmt) != 0) {
        return -1;
    }
    DebuggerContext ctx = {objectId, subProgramId, 0, version};
    return qacRequestDebug(stmt, DBG_CMD_CHECK_VERSION, &ctx, nullptr);
}

namespace {

// Asks for a list and reports the count of the list that replaced the old one.
QacResult showList(QacHandle handle, CodUint8 cmd, CodUint32 QacDebug::*listCount, QacUint32* count)
{
    // listCount selects the member to report, so one function serves both lists. If the program
    // ended instead of answering with a list, endDebug has emptied it and the count is 0.
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0 || qacCheckDebugOn(stmt) != 0 ||
        qacRequestDebug(stmt, cmd, nullptr, nullptr) != 0) {
        return -1;
    }
    if (count != nullptr) {
        *count = stmt->debug != nullptr ? stmt->debug->*listCount : 0;
    }
    return 0;
}

}  // namespace

QacResult qacPdbgGetAllVars(QacHandle handle, QacUint32* count)
{
    return showList(handle, DBG_CMD_SHOW_VARS, &QacDebug::variantCount, count);
}

QacResult qacPdbgGetAllFrames(QacHandle handle, QacUint32* count)
{
    return showList(handle, DBG_CMD_SHOW_FRAMES, &QacDebug::frameCount, count);
}

QacResult qacPdbgAddBreakpoint(QacHandle handle, CodUint64 objectId, CodUint16 subProgramId, QacUint32 lineNo)
{
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0 || checkConnected(stmt) != 0 || ensureDebug(stmt) != 0) {
        return -1;
    }
    QacDebug* d = stmt->debug;
    for (CodUint32 i = 0; i < d->breakpointCount; i++) {
        const QacDebugBreakpoint& bp = d->breakpoints[i];
        // Adding the same place twice succeeds without a second entry and without a request.
        // Object, subprogram and line together identify a breakpoint.
        if (bp.objectId == objectId && bp.subProgramId == subProgramId && bp.lineNo == lineNo) {
            return 0;
        }
    }
    if (d->breakpointCount == d->breakpointCapacity) {
        // Room grows from 8 to 16 to 32 and so on. The new array is allocated before the old one
        // is freed, so a failed allocation leaves the existing list as it was.
        CodUint32 capacity = d->breakpointCapacity == 0 ? 8 : d->breakpointCapacity * 2;
        QacDebugBreakpoint* grown = nullptr;
        if (newArray(stmt->conn->env, capacity, &grown) != 0) {
            return -1;
        }
        if (d->breakpointCount != 0) {
            memcpy(grown, d->breakpoints, sizeof(QacDebugBreakpoint) * d->breakpointCount);
        }
        if (d->breakpoints != nullptr) {
            qacFree(stmt->conn->env, d->breakpoints);
        }
        d->breakpoints = grown;
        d->breakpointCapacity = capacity;
    }
    // The pointer is taken after a possible growth, because growing moves the array. The id is
    // unset until the server's answer fills it in.
    QacDebugBreakpoint* bp = &d->breakpoints[d->breakpointCount++];
    *bp = {objectId, subProgramId, lineNo, QAC_DBG_BP_ID_NONE};
    // Without a session the breakpoint is only stored, and qacPdbgStart sends it later.
    return debugOn(stmt) ? sendBreakpoint(stmt, bp) : 0;
}

// Deleting edits the stored list; only a running debug session is told, through its connection.
QacResult qacPdbgDeleteBreakpoint(QacHandle handle, CodUint64 objectId, CodUint16 subProgramId, QacUint32 lineNo)
{
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0) {
        return -1;
    }
    QacDebug* d = stmt->debug;
    if (d == nullptr) {
        return 0;
    }
    for (CodUint32 i = 0; i < d->breakpointCount; i++) {
        // A copy, because the move below overwrites this slot while deleteOnServer still needs the
        // entry's id and place.
        QacDebugBreakpoint bp = d->breakpoints[i];
        if (bp.objectId == objectId && bp.subProgramId == subProgramId && bp.lineNo == lineNo) {
            // Closes the gap and keeps the order: with 5 entries and i = 1, the 3 behind it move
            // down by one. For the last entry 0 bytes are moved.
            memmove(&d->breakpoints[i], &d->breakpoints[i + 1],
                    sizeof(QacDebugBreakpoint) * (d->breakpointCount - i - 1));
            d->breakpointCount--;
            return debugOn(stmt) ? deleteOnServer(stmt, &bp) : 0;
        }
    }
    return 0;
}

QacResult qacPdbgDeleteAllBreakpoints(QacHandle handle)
{
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0) {
        return -1;
    }
    QacDebug* d = stmt->debug;
    if (d == nullptr) {
        return 0;
    }
    // The server is told before the list is freed, since each request needs the entry's id. A
    // failure returns with the list still in place; a session that ends midway just stops the
    // requests.
    for (CodUint32 i = 0; i < d->breakpointCount && debugOn(stmt); i++) {
        if (deleteOnServer(stmt, &d->breakpoints[i]) != 0) {
            return -1;
        }
    }
    if (d->breakpoints != nullptr) {
        qacFree(stmt->conn->env, d->breakpoints);
    }
    // Pointer, count and capacity are reset together: a capacity left above 0 would make the next
    // addition write through a null pointer.
    d->breakpoints = nullptr;
    d->breakpointCount = 0;
    d->breakpointCapacity = 0;
    return 0;
}

QacResult qacPdbgGetBreakpointsCount(QacHandle handle, QacUint32* count)
{
    QacStatement* stmt = nullptr;
    if (checkStmt(handle, &stmt) != 0) {
        return -1;
    }
    if (count == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    *count = stmt->debug != nullptr ? stmt->debug->breakpointCount : 0;
    return 0;
}

QacResult qacPdbgGetRunningAttrs(QacHandle handle, QacUint32 attr, QacPointer value, QacInt32 bufLen,
                                 QacInt32* stringLength)
{
    QacStatement* stmt = nullptr;
    if (beginGetter(handle, value, bufLen, &stmt) != 0) {
        return -1;
    }
    // The status is answered before the session check, so callers can ask for it at any time, even
    // with the link down or before debugging was ever used.
    if (attr == QAC_DBG_RUNNING_ATTR_STATUS) {
        CodUint32 status = stmt->debug != nullptr ? stmt->debug->runningInfo.status : QAC_DBG_STATUS_OFF;
        return putFixed(value, bufLen, "debug status", status);
    }
    if (qacCheckDebugOn(stmt) != 0) {
        return -1;
    }
    // Indexed by the public attribute id. Slot 0 is unknown here, and there is no entry for the
    // stack number, which only the frame getter offers.
    static const FrameAttr kMap[] = {FrameAttr::UNKNOWN, FrameAttr::OBJ_ID, FrameAttr::SUB_ID,
                                     FrameAttr::LINE_NO, FrameAttr::CLASS_NAME, FrameAttr::METHOD_NAME};
    // An id past the table becomes UNKNOWN and ends as an unknown-attribute error instead of
    // reading beyond the array.
    FrameAttr a = attr < sizeof(kMap) / sizeof(kMap[0]) ? kMap[attr] : FrameAttr::UNKNOWN;
    return frameAttr(stmt, &stmt->debug->runningInfo.currentFrame, a, kRunningNames, value, bufLen, stringLength);
}

QacResult qacPdbgGetFrameAttrs(QacHandle handle, QacUint32 index, QacUint32 attr, QacPointer value, QacInt32 bufLen,
                               QacInt32* stringLength)
{
    QacStatement* stmt = nullptr;
    if (beginGetter(handle, value, bufLen, &stmt) != 0 || qacCheckDebugOn(stmt) != 0) {
        return -1;
    }
    QacDebug* d = stmt->debug;
    // The list is empty until qacPdbgGetAllFrames has run, and again after each further stop.
    if (d->frameCount == 0) {
        COD_RAISE(ERR_QAC_DEBUG_FRAMES_NOT_EXIST, "debug frames information does not exist");
        return -1;
    }
    if (checkIndex(index, d->frameCount) != 0) {
        return -1;
    }
    static const FrameAttr kMap[] = {FrameAttr::OBJ_ID,   FrameAttr::SUB_ID,     FrameAttr::LINE_NO,
                                     FrameAttr::STACK_NO, FrameAttr::CLASS_NAME, FrameAttr::METHOD_NAME};
    FrameAttr a = attr < sizeof(kMap) / sizeof(kMap[0]) ? kMap[attr] : FrameAttr::UNKNOWN;
    return frameAttr(stmt, &d->frames[index], a, kFrameNames, value, bufLen, stringLength);
}

namespace {

QacResult findVariant(QacStatement* stmt, QacUint32 index, const QacDebugVariant** var)
{
    // The entry found belongs to the statement's list. It holds until the list is requested again,
    // the program moves on or the session ends, so it must not be kept across requests.
    if (qacCheckDebugOn(stmt) != 0) {
        return -1;
    }
    QacDebug* d = stmt->debug;
    if (d->variantCount == 0) {
        COD_RAISE(ERR_QAC_DEBUG_VARIANTS_NOT_EXIST, "debug variants information does not exist");
        return -1;
    }
    if (checkIndex(index, d->variantCount) != 0) {
        return -1;
    }
    *var = &d->variants[index];
    return 0;
}

}  // namespace

QacResult qacPdbgGetVarAttrs(QacHandle handle, QacUint32 index, QacUint32 attr, QacPointer value, QacInt32 bufLen,
                             QacInt32* stringLength)
{
    QacStatement* stmt = nullptr;
    const QacDebugVariant* var = nullptr;
    if (beginGetter(handle, value, bufLen, &stmt) != 0 || findVariant(stmt, index, &var) != 0) {
        return -1;
    }
    switch (attr) {
        case QAC_DBG_VAR_ATTR_BLOCK_NO:
            return putFixed(value, bufLen, "debug variant blockNo", var->varInfo.blockNo);
        case QAC_DBG_VAR_ATTR_TYPE:
            return putFixed(value, bufLen, "debug variant type", var->varInfo.type);
        case QAC_DBG_VAR_ATTR_IS_GLOBAL:
            return putFixed(value, bufLen, "debug variant isGlobal", var->varInfo.isGlobal);
        case QAC_DBG_VAR_ATTR_NAME:
            return putText(stmt, var->variantName, var->variantNameLen, value, bufLen, stringLength,
                           "debug variant name");
        case QAC_DBG_VAR_ATTR_VALUE_SIZE:
            // The size of the stored value in the server's form; 0 stands for NULL. The converted
            // value may need a buffer of another size.
            return putFixed(value, bufLen, "debug variant valueSize", var->value.size);
        default:
            return unknownAttr();
    }
}

QacResult qacPdbgGetVarValue(QacHandle handle, QacUint32 index, QacUint32 type, QacPointer value, QacInt32 bufLen,
                             QacInt32* indicator)
{
    QacStatement* stmt = nullptr;
    const QacDebugVariant* var = nullptr;
    if (beginGetter(handle, value, bufLen, &stmt) != 0 || findVariant(stmt, index, &var) != 0) {
        return -1;
    }
    // As for get-data: the column keeps a client type in 8 bits, and a wider one would be taken as
    // another type's low byte.
    if (type > UINT8_MAX && var->value.size != 0) {
        COD_RAISE(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from %s to %s", qacTypeName(var->varInfo.type),
                  qacTypeName(type));
        return -1;
    }
    // The fetch conversion serves the value: a one-row column of the variable's type.
    QacColumn column;
    // Fields not set below have to be zero, since the fetch conversion reads a full column
    // description.
    memset(&column, 0, sizeof column);
    column.isNullValue = var->value.size == 0;
    // The column borrows the variable's memory without copying it; the list stays the owner, and
    // the local column is gone when the call returns.
    column.value = var->value;
    column.attr.type = var->varInfo.type;
    column.bindType = static_cast<CodUint8>(type);
    column.bindSize = static_cast<CodUint32>(bufLen);
    column.bindPtr = value;
    column.indicator = indicator;
    // Row 0 makes the conversion write to the start of the caller's buffer. A positive result,
    // such as a value that was cut, is a success for this call.
    QacResult rc = qacSetColumnBinding(stmt, &column, 0);
    return rc < 0 ? -1 : 0;
}

QacResult qacPdbgGetBreakpointAttrs(QacHandle handle, QacUint32 index, QacUint32 attr, QacPointer value,
                                    QacInt32 bufLen, QacInt32* stringLength)
{
    (void)stringLength;
    QacStatement* stmt = nullptr;
    if (beginGetter(handle, value, bufLen, &stmt) != 0) {
        return -1;
    }
    QacDebug* d = stmt->debug;
    // Only the stored list is consulted, so this works before a session and after one, unlike the
    // getters for frames and variables.
    if (d == nullptr || d->breakpointCount == 0) {
        COD_RAISE(ERR_QAC_DEBUG_BP_NOT_EXIST, "debug breakpoints information does not exist");
        return -1;
    }
    if (checkIndex(index, d->breakpointCount) != 0) {
        return -1;
    }
    const QacDebugBreakpoint& bp = d->breakpoints[index];
    switch (attr) {
        case QAC_DBG_BP_ATTR_OBJ_ID:
            return putFixed(value, bufLen, "debug bp objId", bp.objectId);
        case QAC_DBG_BP_ATTR_SUB_ID:
            return putFixed(value, bufLen, "debug bp subId", bp.subProgramId);
        case QAC_DBG_BP_ATTR_LINE_NO:
            return putFixed(value, bufLen, "debug bp lineNo", bp.lineNo);
        default:
            return unknownAttr();
    }
}
