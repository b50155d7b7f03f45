/*
 * ldr_insert.cpp
 *    INSERT text, binding and execution of partition slots.
 */
#include "ldr_insert.h"

#include <stdio.h>
#include <string.h>

#include "adr/oxi_log.h"
#include "collection/oxi_list.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "cs/oxi_protocol.h"
#include "qac_batch_internal.h"
#include "qac_conn_internal.h"
#include "qac_stmt_internal.h"
#include "ldr_lob.h"
#include "ldr_logger.h"
#include "ldr_row.h"
#include "ldr_sender.h"
#include "ldr_stat.h"

namespace {

// Sends prepared batch slots of rows to the server and accounts for the refused ones. The function
// pointers that ldrSetInsertFuncs puts into the execution context must be in place before
// ldrExecutePrepare, which builds the statement text and prepares it through them. After that,
// each slot goes through ldrSendPartDataToRemote: rows are turned into columns if needed, bound,
// executed and committed when due. Refusals found while making LOBs, by the client library or by
// the server are then counted and logged, and the slot is emptied. The connection handle's
// statistics carry the commit bookkeeping from one slot to the next.
const CodUint32 kServerMsgMax = 255;

// A bounded appender over the caller's text, whose buffer must hold LDR_INSERT_SQL_SIZE bytes.
// Failure sticks: once one piece does not fit, ok_ stays false and later pieces are dropped, so
// callers can chain calls and ask ok() once at the end.
class SqlText {
public:
    explicit SqlText(CodText* text) : text_(text) {}
    bool add(const CodChar* bytes, CodUint32 len)
    {
        // The comparison is >= so that one byte stays free for the NUL: with a limit of 2097151
        // the longest text is 2097150 bytes. The sum is taken in 64 bits so that a large len
        // cannot wrap around and pass.
        if (!ok_ || static_cast<CodUint64>(text_->len) + len >= LDR_INSERT_SQL_SIZE) {
            ok_ = false;
            return false;
        }
        memcpy(text_->str + text_->len, bytes, len);
        text_->len += len;
        text_->str[text_->len] = '\0';
        return true;
    }
    bool add(const CodChar* s) { return add(s, static_cast<CodUint32>(strlen(s))); }
    // The text's last character (a comma) becomes c.
    void closeWith(CodChar c)
    {
        if (ok_ && text_->len > 0) {
            text_->str[text_->len - 1] = c;
        }
    }
    // A name between double quotes; quotes inside it doubled so that it stays one name.
    bool addQuoted(const CodChar* name, CodUint32 len)
    {
        // The name a"b comes out as "a""b". Results of the inner calls can be ignored, because the
        // closing quote's add also returns false after an earlier failure.
        add("\"", 1);
        for (CodUint32 i = 0; i < len && ok_; i++) {
            add(&name[i], 1);
            if (name[i] == '"') {
                add("\"", 1);
            }
        }
        return add("\"", 1);
    }
    // A column function written straight into the rest of the buffer: its argument texts are the
    // control text's and may be long, so only the statement's own limit applies to them.
    bool addFunc(const LoadColumnDef* def)
    {
        if (!ok_) {
            return false;
        }
        // The function is formatted in place behind the current text, and len moves on only after
        // success, so a partly written function never counts as part of the statement.
        if (ldrFormatColFunc(def, text_->str + text_->len, LDR_INSERT_SQL_SIZE - text_->len, COD_TRUE) != 0) {
            codCleanCurError();  // the text as a whole is refused, once
            ok_ = false;
            return false;
        }
        text_->len += static_cast<CodUint32>(strlen(text_->str + text_->len));
        return true;
    }
    bool ok() const { return ok_; }

private:
    CodText* text_;
    bool ok_ = true;
};

CodResult raiseTooLong()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

// Gives bindOne a non-null address to bind for a column whose data buffer was never allocated.
CodChar gZeroArea[1] = {0};

// Binds one column buffer as an input array. maxLen, the longest value in the column, serves as
// both the column size and the buffer length, so the buffers must be filled before this call.
CodResult bindOne(QacHandle stmt, CodUint32 position, CodUint8 type, LdrBindData* bind)
{
    QacPointer data = bind->data != nullptr ? static_cast<QacPointer>(bind->data) : static_cast<QacPointer>(gZeroArea);
    if (qacBindParameter(stmt, static_cast<QacUint16>(position), QAC_PARAM_INPUT, type, data,
                         static_cast<QacInt32>(bind->maxLen), static_cast<QacInt32>(bind->maxLen),
                         bind->indicator) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Contended rows into the slot's column buffers, in row order.
CodResult rowsToColumns(LdrPartData* slot, CodUint32 bindParamCnt)
{
    CodUint32 rows = slot->rowCount.load(std::memory_order_relaxed);
    // Buffers from an earlier batch are reused as long as they hold enough rows. A larger batch
    // frees them and allocates for its own row count, which becomes the new maxCount.
    if (slot->colData == nullptr || rows > slot->maxCount) {
        ldrFreePartColData(slot, bindParamCnt);
        if (ldrInitPartColData(slot, bindParamCnt, rows) != 0) {
            return -1;
        }
        slot->maxCount = rows;
    }
    // Reused buffers still carry the previous batch's fill position and longest value; without
    // this reset the new values would land behind the old ones.
    for (CodUint32 b = 0; b < bindParamCnt; b++) {
        slot->colData[b].offset = 0;
        slot->colData[b].maxLen = 0;
    }
    for (CodUint32 r = 0; r < rows; r++) {
        const LdrRowData* row = slot->tmpRows[r];
        // A row keeps its values back to back, and pos walks them in bind order. With lengths 3, 0
        // and 2, bytes 0 to 2 go to the first column, the second gets only its indicator, and
        // bytes 3 and 4 go to the third.
        CodUint32 pos = 0;
        for (CodUint32 c = 0; c < bindParamCnt; c++) {
            LdrBindData* bind = &slot->colData[c];
            bind->indicator[r] = row->indicator[c];
            CodUint32 len = row->bindLen[c];
            if (len != 0) {
                // The buffer grows only when the value does not fit behind those already there.
                // The copy below reads bind->data again, after the growth, and so must stay behind
                // it.
                if (static_cast<CodUint64>(bind->offset) + len > bind->size && ldrExtendDataBuffer(bind, len) != 0) {
                    return -1;
                }
                memcpy(bind->data + bind->offset, row->buffer + pos, len);
                bind->offset += len;
                pos += len;
                if (len > bind->maxLen) {
                    bind->maxLen = len;
                }
            }
        }
        // Refusals name a row by its position in the batch, so the line item is stored at that
        // position and its rowId is overwritten with it. This is how a refusal finds its way back
        // to the input line.
        slot->lineItems[r] = row->lineItem;
        slot->lineItems[r].rowId = r;
    }
    return 0;
}

// The bad-line limit is asked before the copy, as the readers do: a line that finds it reached is
// still copied and sets tripped, and the caller stops the load once the batch's lines are all in.
CodResult logRejected(ZorLdr* loader, CodChar* msgBuf, const LdrLineItem* item, const CodChar* message,
                      bool* tripped)
{
    // A silent load has no load log and no bad file to write to.
    if (loader->logger == nullptr) {
        return 0;
    }
    // The log message gives the position as offset + 1, while the copy to the bad file below needs
    // the plain offset.
    if (zorLdrLogErrorMsg(loader, msgBuf, item->csvCtrl, item->offset + 1, LDR_LINE_BAD, message) != 0) {
        return -1;
    }
    if (zorLdrCheckLineLimit(loader, nullptr, LDR_LINE_BAD) != 0) {
        *tripped = true;
    }
    return zorLdrLogLineFromFile(loader, item->csvCtrl, msgBuf, LDR_MSG_BUF_SIZE, item->offset, item->size,
                                 LDR_LINE_BAD);
}

// Rows the client library refused before sending (batch insert): logged even in silent loads.
CodResult takeClientErrors(ZorLdr* loader, CodChar* msgBuf, QacHandle stmt, const LdrPartData* slot,
                           CodUint64* rejected, bool* tripped)
{
    // A missing info or error list means that the client library kept back no row, which is a
    // normal result.
    QacBatInsInfo* info = static_cast<QacStatement*>(stmt)->batInsInfo;
    if (info == nullptr || info->errors == nullptr) {
        return 0;
    }
    List* errors = info->errors;
    CodUint32 rows = slot->rowCount.load(std::memory_order_relaxed);
    CodResult result = 0;
    for (CodUint32 i = 0; i < errors->count && result == 0; i++) {
        auto* err = static_cast<QacPutErr*>(listGet(errors, i));
        // A batch holds up to 65535 rows, in a 16-bit field that is stored signed.
        CodUint32 row = static_cast<CodUint16>(err->rowId);
        // Checked before lineItems is indexed. Row 40000 sits in the signed 16-bit field as
        // -25536, and the cast to CodUint16 gives 40000 back.
        if (row >= rows) {
            COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "refused row outside the batch");
            result = -1;
            break;
        }
        (*rejected)++;
        result = logRejected(loader, msgBuf, &slot->lineItems[row], err->errorMsg, tripped);
    }
    // The entries belong to the connection's allocator, which a truncation leaves them to.
    for (CodUint32 i = 0; i < errors->count; i++) {
        objArrayFreeWithCb(&errors->array, listGet(errors, i));
    }
    // The entries were just freed, also when logging stopped early, so the list must not go on
    // pointing at them.
    listTruncate(errors);
    return result;
}

// Rows the server refused: attributes 109 and 111. Positions are checked: the reply is peer input.
CodResult takeServerErrors(QacHandle stmt, CodUint32 rows, QacBatchError** out, CodUint32* count)
{
    *out = nullptr;
    *count = 0;
    // Asks for the number of refused rows first, then fetches that many records into an array of
    // its own. On success the caller owns the array and frees it with codSysFree; with no
    // refusals, or on failure, out stays null and count 0.
    CodUint32 n = 0;
    if (qacGetStmtAttr(stmt, QAC_ATTR_ACK_BATCH_ERRORS_SIZE, &n, sizeof(n), nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    if (n == 0) {
        return 0;
    }
    // Peer input: a count beyond the batch would also overflow the array's 32-bit length below.
    if (n > rows) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "more refused rows than the batch holds");
        return -1;
    }
    CodPointer p = nullptr;
    if (codSysAlloc(static_cast<CodSize>(n) * sizeof(QacBatchError), &p) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* errors = static_cast<QacBatchError*>(p);
    if (qacGetStmtAttr(stmt, QAC_ATTR_ACK_BATCH_ERRORS, errors, static_cast<QacInt32>(n * sizeof(QacBatchError)),
                       nullptr) != 0) {
        guardErrorCode();
        codSysFree(errors);
        return -1;
    }
    for (CodUint32 i = 0; i < n; i++) {
        // The low 16 bits of rowNum are the position in the batch. They are checked here for the
        // whole array, so ldrLogServerRefused can index the line items with them without a check
        // of its own.
        if ((errors[i].rowNum & 0xFFFFu) >= rows) {
            codSysFree(errors);
            COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "refused row outside the batch");
            return -1;
        }
    }
    *out = errors;
    *count = n;
    return 0;
}

// Rows refused for their LOB data, in slot order; logged unless silent, every record freed.
CodResult takeLobErrors(ZorLdr* loader, CodChar* msgBuf, CodBool silent, LinkList* errorList, CodUint64* rejected,
                        bool* tripped)
{
    CodResult result = 0;
    // The list is drained even after logging has failed; the remaining records are then only
    // counted and freed. The cast needs the list node to stay at the start of LdrLobError.
    for (LinkListNode* node = linkListPopFront(errorList); node != nullptr; node = linkListPopFront(errorList)) {
        auto* error = reinterpret_cast<LdrLobError*>(node);
        (*rejected)++;
        if (result == 0 && !silent) {
            result = logRejected(loader, msgBuf, &error->lineItem, error->errorMsg, tripped);
        }
        codSysFree(error);
    }
    return result;
}

// A slot with outline LOB values: temporary LOBs made and bound, the statement run, every LOB freed.
CodResult bindExecWithLobs(ZorLdrHandle* handle, const LdrExecCtx* execCtx, LdrLobAssist* assist,
                           LdrPartData* partData, bool needStat)
{
    const LdrTableInfo* info = &execCtx->tableInfo;
    CodUint32 rows = partData->rowCount.load(std::memory_order_relaxed);
    // rows is read before any refused row is taken out of the slot. The locators are reset and
    // later freed for this first count, because the slot's own count can shrink in between.
    ldrResetLobLocators(assist, info->loadTable->outLineLobCnt, rows);
    CodResult result = ldrSendMultiLobValues(handle->conn, assist, partData, info, execCtx->attr.dataCharset);
    if (result == 0) {
        // Compaction has to come before the binding, so that rows whose LOB data was refused are
        // not sent. Their records stay in errorList for takeLobErrors to count and log.
        if (!linkListIsEmpty(&assist->errorList)) {
            ldrCompactLobErrorRows(partData, info, &execCtx->attr, &assist->errorList);
        }
        CodDate start = needStat ? ldrClockNow() : 0;
        // This entry point does not tell an execution failure from others, so a LOB batch refused
        // as a whole ends as a failure of the send and not as a list of refused rows.
        result = ldrBindParamExec(handle, info, execCtx, partData);
        if (needStat) {
            ldrStatAddSince(&assist->setTime, start);
        }
    }
    // The locators are freed after a failure too. A failure to free them becomes the result only
    // when nothing failed before, so the first error decides.
    if (ldrFreeLobLocators(handle->conn, rows, info, assist->lobLocators) != 0 && result == 0) {
        result = -1;
    }
    return result;
}

/* An old server's refusal record: u32 count; per entry u16 row, 8 bytes, u16 length, message. */
const CodUint32 kOutCountSize = 4;
// The fixed part is 2 + 8 + 2 bytes with the message right behind it, so an entry with a 20-byte
// message takes 32 bytes.
const CodUint32 kOutEntryHead = 12;
const CodUint32 kOutLenAt = 10;

// Copied with memcpy because entries are not aligned: after a message of odd length the next one
// starts at an odd offset. swap is set when the server's byte order differs from the client's.
CodUint16 outU16(const QacChar* p, bool swap)
{
    CodUint16 v;
    memcpy(&v, p, sizeof(v));
    return swap ? csReverseInt16(v) : v;
}

CodUint32 outU32(const QacChar* p, bool swap)
{
    CodUint32 v;
    memcpy(&v, p, sizeof(v));
    return swap ? csReverseInt32(v) : v;
}

// The callback gets the text without its length: the cached line it was handed has it.
bool outputLineLength(QacConnection* conn, const QacChar* data, CodUint32* len)
{
    // The line is found by comparing addresses, not contents, so data must be the very pointer
    // held in the connection's cached output. A copy of the text would not be found.
    for (CodUint32 i = 0; conn->output != nullptr && i < conn->output->count; i++) {
        auto* line = static_cast<const QacOutputLine*>(listGet(conn->output, i));
        if (line != nullptr && line->text == data) {
            *len = line->len;
            return true;
        }
    }
    return false;
}

// Rows refused by an old server: the records its server output brought, each row inside the batch.
CodResult takeOldServerErrors(QacHandle conn, CodUint32 rows, QacBatchError** out, CodUint32* count)
{
    *out = nullptr;
    *count = 0;
    // Printing the output runs the callback ldrCopyServerOutput, which gathers the refusals in the
    // connection's context. The context is therefore read only after this call.
    if (qacPrintOutput(conn) != 0) {
        guardErrorCode();
        return -1;
    }
    LdrServerOutCtx* ctx = nullptr;
    if (qacGetConnAttr(conn, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUT_CTX), &ctx, sizeof(ctx), nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    // The array and the counters are taken out before the context is reset. From here on this
    // function owns the array, and the next batch starts with an empty context, whether this one
    // succeeds or not.
    QacBatchError* errors = ctx->errors;
    CodUint32 n = ctx->count;
    CodError failure = ctx->failure;
    CodUint64 failedSize = ctx->failedSize;
    *ctx = LdrServerOutCtx{};
    for (CodUint32 i = 0; i < n && failure == 0; i++) {
        if ((errors[i].rowNum & 0xFFFFu) >= rows) {
            failure = ERR_CMM_UNKNOWN_PROTOCOL;
        }
    }
    // The callback only notes what went wrong, and the error is raised here. Records gathered
    // before the failure are dropped with it.
    if (failure != 0) {
        codSysFree(errors);
        if (failure == ERR_CMM_UNKNOWN_PROTOCOL) {
            COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "refused row outside the batch or its record");
        } else {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(failedSize),
                      "server output");
        }
        return -1;
    }
    *out = errors;
    *count = n;
    return 0;
}

}  // namespace

CodResult ldrLogServerRefused(ZorLdr* loader, CodChar* msgBuf, const LdrPartData* partData,
                              const QacBatchError* errors, CodUint32 count)
{
    bool tripped = false;
    // The row positions must already lie inside the batch, which the functions that fill errors
    // check. Lines are copied for the whole array before a reached limit is raised below, so the
    // bad file holds each of them.
    for (CodUint32 i = 0; i < count; i++) {
        const QacBatchError& e = errors[i];
        CodChar message[kServerMsgMax + 1];
        CodUint32 len = e.msgLen < kServerMsgMax ? e.msgLen : kServerMsgMax;
        memcpy(message, e.msg, len);
        message[len] = '\0';
        if (logRejected(loader, msgBuf, &partData->lineItems[e.rowNum & 0xFFFFu], len == 0 ? "unknown error" : message,
                        &tripped) != 0) {
            return -1;
        }
    }
    if (tripped) {
        COD_RAISE(ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT, "%s rows number exceed limit", "bad");
        return -1;
    }
    return 0;
}

CodBool ldrIsOldServer(QacHandle conn)
{
    return static_cast<QacConnection*>(conn)->connVer <= CONN_VER_6 ? COD_TRUE : COD_FALSE;
}

QacResult ldrCopyServerOutput(QacHandle conn, const QacChar* data)
{
    LdrServerOutCtx* ctx = nullptr;
    if (qacGetConnAttr(conn, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUT_CTX), &ctx, sizeof(ctx), nullptr) != 0 ||
        ctx == nullptr) {
        return -1;
    }
    auto* c = static_cast<QacConnection*>(conn);
    bool swap = c->link.diffEndian;
    CodUint32 len = 0;
    // Peer input: the whole record is walked against its length before anything is taken.
    if (!outputLineLength(c, data, &len) || len < kOutCountSize) {
        // Failures are left in the context and not raised, since takeOldServerErrors turns them
        // into errors once the output has been read.
        ctx->failure = ERR_CMM_UNKNOWN_PROTOCOL;
        return -1;
    }
    CodUint32 n = outU32(data, swap);
    // Held in 64 bits so that adding entry lengths taken from the record cannot wrap around and
    // slip under len.
    CodUint64 pos = kOutCountSize;
    for (CodUint32 i = 0; i < n; i++) {
        // The fixed part must fit before its length field is read. With one entry in a 21-byte
        // record, 4 + 12 = 16 fits; a message length of 5 moves pos to 21, which is just allowed,
        // while 6 gives 22 and fails the record.
        if (pos + kOutEntryHead > len) {
            ctx->failure = ERR_CMM_UNKNOWN_PROTOCOL;
            return -1;
        }
        pos += kOutEntryHead + outU16(data + pos + kOutLenAt, swap);
        if (pos > len) {
            ctx->failure = ERR_CMM_UNKNOWN_PROTOCOL;
            return -1;
        }
    }
    if (n == 0) {
        return 0;
    }
    CodPointer p = nullptr;
    // More than one record may arrive for a batch, so the new array has room for the refusals
    // already gathered as well as these n. If it cannot be allocated, the old array stays in the
    // context, and takeOldServerErrors frees it.
    CodSize size = (static_cast<CodSize>(ctx->count) + n) * sizeof(QacBatchError);
    if (codSysAlloc(size, &p) != 0) {
        codCleanCurError();
        ctx->failure = ERR_CMM_ALLOC_MEMORY;
        ctx->failedSize = size;
        return -1;
    }
    auto* errors = static_cast<QacBatchError*>(p);
    if (ctx->count > 0) {
        memcpy(errors, ctx->errors, static_cast<CodSize>(ctx->count) * sizeof(QacBatchError));
    }
    codSysFree(ctx->errors);
    pos = kOutCountSize;
    for (CodUint32 i = 0; i < n; i++) {
        QacBatchError* e = &errors[ctx->count + i];
        CodUint32 msgLen = outU16(data + pos + kOutLenAt, swap);
        // The stored message is cut to 255 bytes, but pos below moves on by the full length. A
        // 300-byte message keeps 255 bytes and advances 312; stepping by kept would read the next
        // entry from the middle of this message.
        CodUint32 kept = msgLen < kServerMsgMax ? msgLen : kServerMsgMax;
        e->rowNum = outU16(data + pos, swap);
        e->errCode = 0;
        e->msgLen = kept;
        memcpy(e->msg, data + pos + kOutEntryHead, kept);
        e->msg[kept] = '\0';
        pos += kOutEntryHead + msgLen;
    }
    ctx->errors = errors;
    ctx->count += n;
    return 0;
}

const LoadColumnDef* ldrLoadedColumnDef(const LdrTableInfo* info, CodUint32 col)
{
    CodUint16 defIndex = info->loadTable->tabCol2LoadColMap[col];
    return defIndex == LOAD_NO_COLUMN ? nullptr
                                      : static_cast<const LoadColumnDef*>(objArrayGet(info->loadTable->columnDefs, defIndex));
}

CodResult ldrBuildPrepareSqlClause(const LdrExecCtx* execCtx, CodText* text)
{
    const LdrTableInfo* info = &execCtx->tableInfo;
    SqlText sql(text);
    if (execCtx->attr.mode == LDR_MODE_BATCH) {
        // The batch prepare takes just the table name, so there is no column list and no
        // placeholder in this mode.
        return sql.add(info->userTable.str, info->userTable.len) ? 0 : raiseTooLong();
    }
    sql.add("INSERT INTO ");
    sql.add(info->userTable.str, info->userTable.len);
    sql.add("(");
    for (CodUint32 col = 0; col < info->colCnt; col++) {
        const LoadColumnDef* def = ldrLoadedColumnDef(info, col);
        // A function of literals only binds nothing but still sets its column.
        if (def != nullptr) {
            sql.addQuoted(def->name.value.str, def->name.value.len);
            sql.add(",");
        }
    }
    sql.closeWith(')');
    sql.add(" VALUES(");
    CodChar srid[16];
    snprintf(srid, sizeof(srid), "%u", execCtx->attr.gisSrid);
    // Visits the same columns in the same order as the loop above, so names and values pair up.
    // For table T with a plain column A, an unloaded B and an object column G under SRID 4326, the
    // text is INSERT INTO T("A","G") VALUES(?,ST_GeomFromText(?,4326)). ldrBasicBindParameter
    // counts its positions in this order too.
    for (CodUint32 col = 0; col < info->colCnt && sql.ok(); col++) {
        const LoadColumnDef* def = ldrLoadedColumnDef(info, col);
        if (def == nullptr) {
            continue;
        }
        // The column's own function is tested first, so an object column that has one gets no
        // ST_GeomFromText around it.
        if (def->func != nullptr) {
            sql.addFunc(def);
            sql.add(",");
        } else if (info->columns[col].attr.type == DTYPE_UDT_OBJECT) {
            sql.add("ST_GeomFromText(?,");
            sql.add(srid);
            sql.add("),");
        } else {
            sql.add("?,");
        }
    }
    sql.closeWith(')');
    return sql.ok() ? 0 : raiseTooLong();
}

CodResult ldrExecutePrepare(const LdrExecCtx* execCtx, QacHandle stmt)
{
    // The text may take about 2 MB, so it is built on the heap, and it is released whether or not
    // the prepare succeeds.
    CodPointer buffer = nullptr;
    if (codSysAlloc(LDR_INSERT_SQL_SIZE, &buffer) != 0) {
        guardErrorCode();
        return -1;
    }
    CodText text = {static_cast<CodChar*>(buffer), 0, 0};
    text.str[0] = '\0';
    CodResult result = ldrBuildPrepareSqlClause(execCtx, &text);
    if (result == 0 && execCtx->prepare(stmt, text.str, static_cast<QacInt32>(text.len)) != 0) {
        guardErrorCode();
        result = -1;
    }
    codSysFree(buffer);
    return result;
}

void ldrSetInsertFuncs(LdrExecCtx* execCtx)
{
    // The three operations belong together: the modes differ in the text they prepare and in how
    // they number parameters, so they must not be mixed.
    if (execCtx->attr.mode == LDR_MODE_BATCH) {
        execCtx->prepare = ldrBatchPrepare;
        execCtx->bindParameter = ldrBatchBindParameter;
        execCtx->execute = ldrBatchExecute;
    } else {
        execCtx->prepare = ldrBasicPrepare;
        execCtx->bindParameter = ldrBasicBindParameter;
        execCtx->execute = ldrBasicExecute;
    }
}

QacResult ldrBasicPrepare(QacHandle stmt, const CodChar* sql, QacInt32 length)
{
    return qacPrepare(stmt, sql, length);
}

// The length is not used, so the text must end in a NUL, which SqlText writes after each piece.
QacResult ldrBatchPrepare(QacHandle stmt, const CodChar* sql, QacInt32)
{
    return qacBatchInsertPrepare(stmt, sql);
}

QacResult ldrBasicExecute(QacHandle stmt)
{
    return qacExecute(stmt);
}

QacResult ldrBatchExecute(QacHandle stmt)
{
    return qacBatchInsertExecute(stmt);
}

CodResult ldrBasicBindParameter(QacHandle stmt, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                                LdrBindData* colData)
{
    // b counts column buffers and position counts placeholders, and the two drift apart: an
    // unloaded column has a buffer but no placeholder. With A plain, B not loaded and C a function
    // of two parameters, A binds buffer 0 at position 1, buffer 1 is skipped, and C binds buffers
    // 2 and 3 at positions 2 and 3.
    CodUint32 b = 0;
    CodUint32 position = 1;
    for (CodUint32 col = 0; col < tableInfo->colCnt; col++) {
        const LoadColumnDef* def = ldrLoadedColumnDef(tableInfo, col);
        if (def == nullptr) {
            b++;
            continue;
        }
        CodUint8 type = ldrGetLoadColumnBindType(def, loadAttr);
        for (CodUint32 k = 0; k < def->bindParamCnt; k++, b++) {
            if (bindOne(stmt, position++, type, &colData[b]) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

CodResult ldrBatchBindParameter(QacHandle stmt, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                                LdrBindData* colData)
{
    // Batch insert has no column list, so each table column is bound at its own position, an
    // unloaded one as VARCHAR. This relies on colData holding exactly one buffer per table column.
    for (CodUint32 col = 0; col < tableInfo->colCnt; col++) {
        const LoadColumnDef* def = ldrLoadedColumnDef(tableInfo, col);
        CodUint8 type = def == nullptr ? static_cast<CodUint8>(DTYPE_VARCHAR) : ldrGetLoadColumnBindType(def, loadAttr);
        if (bindOne(stmt, col + 1, type, &colData[col]) != 0) {
            return -1;
        }
    }
    return 0;
}

namespace {

// The execution itself failed while the link stayed up: the server (or the client library before
// sending) refused the batch as a whole, and the failure is the batch's, not the sender's.
bool refusedWhole(const ZorLdrHandle* handle)
{
    const auto* conn = static_cast<const QacConnection*>(handle->conn);
    return conn->attr.connected && !qacNetIoError(conn);
}

// Every row of a refused statement insert, refused with the statement's error.
CodResult refuseEveryRow(CodUint32 rows, QacBatchError** out, CodUint32* count)
{
    CodChar message[kServerMsgMax + 1];
    // The message and code are saved first, because the error is cleared below so that the sender
    // can go on. A missing message becomes an empty one, which ldrLogServerRefused logs as
    // "unknown error".
    snprintf(message, sizeof(message), "%s", codGetLastErrorMsg() != nullptr ? codGetLastErrorMsg() : "");
    QacInt32 code = codGetErrorCode();
    CodPointer p = nullptr;
    if (codSysAlloc(static_cast<CodSize>(rows) * sizeof(QacBatchError), &p) != 0) {
        guardErrorCode();
        return -1;
    }
    codCleanCurError();
    auto* errors = static_cast<QacBatchError*>(p);
    CodUint32 len = static_cast<CodUint32>(strlen(message));
    for (CodUint32 r = 0; r < rows; r++) {
        errors[r].rowNum = r;
        errors[r].errCode = static_cast<QacUint32>(code);
        errors[r].msgLen = len;
        memcpy(errors[r].msg, message, len + 1);
    }
    *out = errors;
    *count = rows;
    return 0;
}

// Runs one slot and commits when its status says so. executeFailed is set only when the execution
// itself fails, which lets the caller tell a refused batch from a failed binding or commit.
CodResult bindExec(ZorLdrHandle* handle, const LdrTableInfo* tableInfo, const LdrExecCtx* execCtx,
                   LdrPartData* partData, bool* executeFailed)
{
    *executeFailed = false;
    CodUint32 rows = partData->rowCount.load(std::memory_order_relaxed);
    // LOB refusals can leave a slot empty. Nothing is executed or committed then; the caller still
    // adds the slot's rows to nextCommitRows, so a commit that was due falls to a later slot.
    if (rows == 0) {
        return 0;
    }
    CodUint64 partNum = partData->partNum;
    if (qacSetStmtAttr(handle->stmt, QAC_ATTR_PARAMSET_SIZE, &rows, sizeof(rows)) != 0 ||
        qacSetStmtAttr(handle->stmt, QAC_ATTR_PART_NUM, &partNum, sizeof(partNum)) != 0) {
        guardErrorCode();
        return -1;
    }
    if (execCtx->bindParameter(handle->stmt, tableInfo, &execCtx->attr, partData->colData) != 0) {
        return -1;
    }
    CodDate start = execCtx->attr.needStat ? ldrClockNow() : 0;
    if (execCtx->execute(handle->stmt) != 0) {
        guardErrorCode();
        *executeFailed = true;
        return -1;
    }
    if (execCtx->attr.needStat) {
        ldrStatAddSince(&handle->stat.rowTime, start);
    }
    // COMMIT_COMMITTED is set only after the commit has succeeded, and it tells the caller to move
    // the pending rows to the committed ones.
    if (handle->stat.commitStatus == COMMIT_READY) {
        start = execCtx->attr.needStat ? ldrClockNow() : 0;
        if (qacCommit(handle->conn) != 0) {
            guardErrorCode();
            return -1;
        }
        if (execCtx->attr.needStat) {
            ldrStatAddSince(&handle->stat.commitStat, start);
        }
        handle->stat.commitStatus = COMMIT_COMMITTED;
    }
    return 0;
}

}  // namespace

CodResult ldrBindParamExec(ZorLdrHandle* handle, const LdrTableInfo* tableInfo, const LdrExecCtx* execCtx,
                           LdrPartData* partData)
{
    bool executeFailed = false;
    return bindExec(handle, tableInfo, execCtx, partData, &executeFailed);
}

CodResult ldrSendPartDataToRemote(ZorLdrPxInfo*, ZorLdrSender* sender, const LdrExecCtx* execCtx,
                                  StLdrLobAssist* lobAssist, LdrPartData* partData)
{
    ZorLdr* loader = sender->loader;
    const LdrTableInfo* info = &execCtx->tableInfo;
    const LdrLoadAttr* attr = &execCtx->attr;
    CodDate sendStart = sender->stat != nullptr ? ldrClockNow() : 0;
    CodUint32 rows = partData->rowCount.load(std::memory_order_relaxed);
    CodResult result = 0;
    if (partData->tmpRows != nullptr) {
        CodDate start = sender->stat != nullptr ? ldrClockNow() : 0;
        result = rowsToColumns(partData, info->bindParamCnt);
        if (sender->stat != nullptr) {
            ldrStatAddSince(&sender->stat->rowToCol, start);
        }
    }
    ZorLdrHandle* handle = ldrGetNodeHandle(&sender->ldrEnv, partData->nodeId);
    ZorLdrHandleStat* stat = &handle->stat;
    bool withLobs = info->loadTable->outLineLobCnt > 0 && lobAssist != nullptr;
    bool executeFailed = false;
    if (result == 0) {
        // Decided before sending, because bindExec acts on it, and counting this slot's rows. With
        // commitRows 1000 and 800 rows pending, a slot of 200 makes the commit due and one of 199
        // does not. COMMIT_NEVER is left as it is.
        if (stat->commitStatus != COMMIT_NEVER) {
            stat->commitStatus = rows + stat->nextCommitRows >= attr->commitRows ? COMMIT_READY : COMMIT_NOT_READY;
        }
        result = withLobs ? bindExecWithLobs(handle, execCtx, lobAssist, partData, sender->stat != nullptr)
                          : bindExec(handle, info, execCtx, partData, &executeFailed);
    }
    // An insert statement the server refused as a whole: its rows are not loaded and are reported
    // like rows refused one by one, and the sender goes on with the next batch.
    bool wholeRefused = result != 0 && executeFailed && attr->mode == LDR_MODE_BASIC && refusedWhole(handle);
    // Rows refused for their LOB data are out of the slot; the others went to the server.
    CodUint32 sentRows = partData->rowCount.load(std::memory_order_relaxed);
    // rejected sums the refusals from all sources. The server's and the client library's are also
    // kept apart, because only those rows are still part of sentRows.
    CodUint64 rejected = 0;
    CodUint64 serverRefused = 0;
    CodUint64 clientRefused = 0;
    QacBatchError* errors = nullptr;
    CodUint32 errorCount = 0;
    bool tripped = false;
    if (withLobs) {
        // After a failed send the LOB refusals are not logged, but the call is still needed to
        // empty the list and free its records.
        CodResult logged = takeLobErrors(loader, sender->msgBuf, attr->isSilent || result != 0, &lobAssist->errorList,
                                         &rejected, &tripped);
        result = result == 0 ? logged : result;
    }
    if (wholeRefused) {
        // Logged before refuseEveryRow, which clears the error whose code and text are used here.
        COD_LOG(COD_LOG_LEVEL_WARN, codGetErrorCode(), "[SENDER %lu] %u rows refused as a whole: %s",
                static_cast<unsigned long>(codSimpleThreadId()), sentRows, codGetLastErrorMsg());
        result = refuseEveryRow(sentRows, &errors, &errorCount);
        serverRefused = errorCount;
        rejected += errorCount;
    } else if (result == 0) {
        result = takeClientErrors(loader, sender->msgBuf, handle->stmt, partData, &clientRefused, &tripped);
        rejected += clientRefused;
    }
    // A slot left without rows was not executed: the statement still holds the last execution's errors.
    if (result == 0 && sentRows > 0 && !wholeRefused) {
        // Old servers report batch refusals in their server output; in the other cases they are
        // read from statement attributes.
        result = attr->mode == LDR_MODE_BATCH && ldrIsOldServer(handle->conn)
                     ? takeOldServerErrors(handle->conn, sentRows, &errors, &errorCount)
                     : takeServerErrors(handle->stmt, sentRows, &errors, &errorCount);
        serverRefused = errorCount;
        rejected += errorCount;
    }
    if (result == 0) {
        // Of 100 rows with 3 refused for LOB data, 97 are sent. If the client library keeps back 2
        // and the server refuses 5, then 10 are bad and 97 - 5 - 2 = 90 are inserted.
        ldrCounterAdd(&stat->badRows, rejected);
        // The rows the client library kept back never reached the server either.
        ldrCounterAdd(&stat->insertedRows, sentRows - serverRefused - clientRefused);
        if (rejected > 0 && !attr->isSilent) {
            // Only the server's refusals are logged here, since the LOB and client ones were
            // logged as they were taken. tripped below stands for a limit reached among those
            // earlier ones.
            result = ldrLogServerRefused(loader, sender->msgBuf, partData, errors, errorCount);
            // The limit stops the load only when a line beyond it was copied: ERRORS=n lets n
            // refused lines through, as in the readers.
            if (result == 0 && tripped) {
                COD_RAISE(ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT, "%s rows number exceed limit", "bad");
                result = -1;
            }
            if (result != 0 && codGetErrorCode() == ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT) {
                COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT,
                        "[SENDER %lu] %s rows number exceed limit",
                        static_cast<unsigned long>(codSimpleThreadId()), "bad");
            }
        }
        // rows still includes the LOB refusals, and so does rejected, so the difference is right.
        // With 800 pending rows of which 5 are bad, a committed slot of 200 with 10 refused adds
        // 1000 - 15 = 985 committed rows.
        stat->nextCommitRows += rows;
        stat->nextBadRows += rejected;
        if (stat->commitStatus == COMMIT_COMMITTED) {
            stat->committedRows += stat->nextCommitRows - stat->nextBadRows;
            stat->nextCommitRows = 0;
            stat->nextBadRows = 0;
        }
    }
    codSysFree(errors);
    // Reached after failures as well, so the slot is handed back empty whatever the result.
    ldrEmptyPartData(partData, info->bindParamCnt);
    if (sender->stat != nullptr) {
        ldrStatAddSince(&sender->stat->useConnStat, sendStart);
    }
    return result;
}
