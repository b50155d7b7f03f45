/*
 * imp_rows.cpp
 *    A table's rows: the column list, the batch size it allows, and the batched inserts with
 *    their LOBs, refused rows and commits.
 */
#include "imp_rows_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "imp_context_internal.h"
#include "imp_exec_internal.h"
#include "pump/export/exp_text_internal.h"
#include "pump/pump_dump_internal.h"
#include "qac_conn_internal.h"
#include "qac_param_internal.h"
#include "qac_stmt_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "variant/var_defs.h"

namespace {

constexpr CodUint8 kTypeChar = 24;
constexpr CodUint8 kTypeVarchar = 26;
constexpr CodUint8 kTypeRaw = 28;
constexpr CodUint32 kMaxBatchedStringSize = 65534;
constexpr CodUint8 kTypeNclob = 33;

bool isLobKind(CodUint8 t)
{
    return t == DTYPE_CLOB || t == DTYPE_BLOB || t == kTypeNclob || t == DTYPE_JSON || t == DTYPE_XML;
}

// Every area starts on 8 bytes: the indicators and fixed values are stored as integers.
CodUint64 align8(CodUint64 n)
{
    return (n + 7u) & ~static_cast<CodUint64>(7u);
}

bool isStrKind(CodUint8 t)
{
    return t == kTypeChar || t == DTYPE_NCHAR || t == kTypeVarchar || t == DTYPE_NVARCHAR;
}

// The client binds no JSON parameter: the JSON LOB's locator travels as a BLOB's, and the server
// keeps its bytes as the binary document they are.
CodUint32 boundType(const ImpBindingColumn* c)
{
    return c->type == DTYPE_NUMERIC_FLOAT ? CodUint32{DTYPE_NUMBER} : c->type == DTYPE_JSON ? CodUint32{DTYPE_BLOB} : c->type;
}

// The room of one row's value. Text and bytes lie packed one after another; any other value is
// read by the client at its type's own width (a LOB's slot holds a locator pointer), whatever size
// the file declares, so a file declaring a narrower column cannot make it read past the area.
CodUint64 slotWidth(const ImpBindingColumn* c)
{
    if (isStrKind(c->type) || c->type == kTypeRaw) {
        return c->size;
    }
    return qacGetBindingTypeLen(static_cast<CodUint8>(boundType(c)), c->size);
}

CodUint64 valueAreaSize(const ImpBindingColumn* c, CodUint32 batch)
{
    return align8(slotWidth(c) * batch);
}

}  // namespace

CodResult impReadColumnList(ImpStream* stream, CodUint16* colCount, ImpBindingColumn* columns)
{
    if (impReadUint16(stream, colCount) != 0) {
        return -1;
    }
    if (*colCount == 0 || *colCount > IMP_MAX_COLUMNS) {
        COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "number of column is mismatched");
        return -1;
    }
    for (CodUint16 i = 0; i < *colCount; ++i) {
        ImpBindingColumn* c = &columns[i];
        CodUint16 size = 0;
        *c = ImpBindingColumn{};
        if (impReadUint8(stream, &c->type) != 0 || impReadUint16(stream, &size) != 0) {
            return -1;
        }
        c->size = size;
        if (size == DUMP_COLUMN_SIZE_ESCAPE && impReadUint32(stream, &c->size) != 0) {
            return -1;
        }
    }
    return 0;
}

CodUint32 impBatchSize(const ImpBindingColumn* columns, CodUint16 colCount, CodUint64* bufSize)
{
    CodUint64 rowWidth = 0;
    bool oneRow = false;
    for (CodUint16 i = 0; i < colCount; ++i) {
        rowWidth += 4u + static_cast<CodUint64>(columns[i].size);
        CodUint8 t = columns[i].type;
        oneRow = oneRow || ((t == kTypeChar || t == kTypeVarchar || t == kTypeRaw) && columns[i].size > kMaxBatchedStringSize);
    }
    CodUint64 rows = rowWidth == 0 ? IMP_MAX_BATCH_ROWS : *bufSize / rowWidth;
    if (rows == 0) {
        *bufSize = (rowWidth + IMP_BIND_BUF_UNIT - 1) / IMP_BIND_BUF_UNIT * IMP_BIND_BUF_UNIT;
        rows = *bufSize / rowWidth;
    }
    if (rows > IMP_MAX_BATCH_ROWS) {
        rows = IMP_MAX_BATCH_ROWS;
    }
    return oneRow ? 1u : static_cast<CodUint32>(rows);
}

CodUint64 impBindAreasSize(const ImpBindingColumn* columns, CodUint16 colCount, CodUint32 batch)
{
    CodUint64 need = 0;
    for (CodUint16 i = 0; i < colCount; ++i) {
        need += valueAreaSize(&columns[i], batch) + align8(4ull * batch);
    }
    return need;
}

CodResult impAllocBindBuffer(ImpContext* ctx, CodUint64 size)
{
    std::free(ctx->bindBuf);
    ctx->bindBufSize = 0;
    ctx->bindBuf = static_cast<CodUint8*>(std::malloc(size));
    if (ctx->bindBuf == nullptr) {
        codCleanCurError();
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size),
                  "allocate binding buffer");
        return -1;
    }
    ctx->bindBufSize = size;
    return 0;
}

/* ---- the rows of one table ---- */

namespace {

CodResult formatError(const CodChar* why)
{
    COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", why);
    return -1;
}

CodResult concatFailed(CodText* sql, CodUint32 before)
{
    guardErrorCode();
    sql->len = before;
    return -1;
}

// "INSERT INTO "T" VALUES(?,...)" in sqlBuf: the text shown with each refused row.
CodResult buildInsert(ImpContext* ctx, const CodChar* table, CodText* sql)
{
    sql->str = ctx->sqlBuf;
    sql->len = 0;
    CodUint32 cap = IMP_SQL_BUF_SIZE - 1;
    if (codTextConcatStr(sql, cap, "INSERT INTO ") != 0 || quoteIdent(sql, cap, table) != 0 ||
        codTextConcatStr(sql, cap, " VALUES(") != 0) {
        return concatFailed(sql, 0);
    }
    for (CodUint16 i = 0; i < ctx->colCount; ++i) {
        if (codTextConcatStr(sql, cap, i == 0 ? "?" : ",?") != 0) {
            return concatFailed(sql, 0);
        }
    }
    if (codTextConcatStr(sql, cap, ")") != 0) {
        return concatFailed(sql, 0);
    }
    sql->str[sql->len] = '\0';
    return 0;
}

CodResult truncateTable(ImpContext* ctx, const CodChar* table)
{
    CodText sql = {};
    sql.str = ctx->sqlBuf;
    CodUint32 cap = IMP_SQL_BUF_SIZE - 1;
    if (codTextConcatStr(&sql, cap, "TRUNCATE TABLE ") != 0 || quoteIdent(&sql, cap, table) != 0 ||
        codTextConcatStr(&sql, cap, " purge") != 0) {
        return concatFailed(&sql, 0);
    }
    sql.str[sql.len] = '\0';
    return execSQL(ctx, sql.str);
}

QacLobLocator** lobSlot(const ImpBindingColumn* c, CodUint32 row)
{
    return reinterpret_cast<QacLobLocator**>(c->dataPtr) + row;
}

CodResult importLobFree(ImpContext* ctx)
{
    CodResult rc = 0;
    for (CodUint16 i = 0; i < ctx->colCount; ++i) {
        const ImpBindingColumn* c = &ctx->columns[i];
        // A column the failed binding never reached has no area yet.
        if (!isLobKind(c->type) || c->dataPtr == nullptr) {
            continue;
        }
        for (CodUint32 r = 0; r < ctx->maxParamsetSize; ++r) {
            QacLobLocator** slot = lobSlot(c, r);
            if (*slot == nullptr) {
                continue;
            }
            if (qacLobFreeTemporary(ctx->pump->hConn, *slot) != 0 || qacLobDescFree(*slot, c->type) != 0) {
                rc = -1;
            }
            *slot = nullptr;
        }
    }
    return rc;
}

// The bytes of a LOB value after its marker: the file ending anywhere in them cuts the value after
// its first byte, which is no more data rather than the end of the file.
CodResult lobData(ImpStream* stream, CodUint32 n, CodUint8** ptr)
{
    CodBool isEof = COD_FALSE;
    if (impTryReadData(stream, n, ptr, &isEof) != 0) {
        return -1;
    }
    if (isEof) {
        COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "no more data");
        return -1;
    }
    return 0;
}

CodResult writeLobPieces(ImpContext* ctx, QacLobLocator* loc, CodUint64 len)
{
    while (len > 0) {
        CodUint32 n = len < IMP_LOB_PIECE ? static_cast<CodUint32>(len) : IMP_LOB_PIECE;
        CodUint8* p = nullptr;
        CodUint64 bytes = n;
        if (lobData(&ctx->stream, n, &p) != 0 || qacLobWrite(ctx->pump->hConn, loc, &bytes, p, n) != 0) {
            return -1;
        }
        len -= n;
    }
    return 0;
}

// One LOB value into a new temporary LOB, left in the batch slot until the batch is sent.
CodResult importLob(ImpContext* ctx, CodUint32 size, const ImpBindingColumn* c, CodUint32 row)
{
    CodUint64 len = size;
    if (size == DUMP_LOB_LEN_ESCAPE) {
        CodUint8* p = nullptr;
        if (lobData(&ctx->stream, sizeof len, &p) != 0) {
            return -1;
        }
        memcpy(&len, p, sizeof len);
    }
    QacHandle conn = ctx->pump->hConn;
    QacLobLocator* loc = nullptr;
    if (qacLobDescAlloc(conn, c->type, &loc) != 0) {
        return -1;
    }
    if (qacLobCreateTemporary(conn, loc) != 0) {
        (void)qacLobDescFree(loc, c->type);
        return -1;
    }
    CodResult rc = 0;
    if (c->type == kTypeNclob) {
        // The dump holds national text as UTF-16; the environment attribute refuses that set, so
        // the write switches the environment itself, as the client's own UTF-16 read does.
        QacEnv* env = static_cast<QacConnection*>(conn)->env;
        CodUint32 charset = env->charset;
        CodUint16 varCharset = env->varEnv.charset;
        CodUint16 varNcharset = env->varEnv.ncharset;
        env->charset = UTF16;
        rc = writeLobPieces(ctx, loc, len);
        env->charset = charset;
        env->varEnv.charset = varCharset;
        env->varEnv.ncharset = varNcharset;
    } else {
        rc = writeLobPieces(ctx, loc, len);
    }
    if (rc != 0) {
        guardErrorCode();
        (void)qacLobFreeTemporary(conn, loc);
        (void)qacLobDescFree(loc, c->type);
        return -1;
    }
    *lobSlot(c, row) = loc;
    return 0;
}

// A value of a non-LOB column in its batch slot; a value its column cannot hold is a broken file.
CodResult putValue(ImpContext* ctx, ImpBindingColumn* c, CodUint32 row, CodBytes* v)
{
    CodUint8* data = v->data;
    if (v->reserved == DUMP_VALUE_LOB && impReadData(&ctx->stream, v->size, &data) != 0) {
        return -1;
    }
    CodUint64 area = static_cast<CodUint64>(c->size) * ctx->maxParamsetSize;
    CodUint8* dst = nullptr;
    if (isStrKind(c->type)) {
        if (v->size >= c->size || c->bindOffset + static_cast<CodUint64>(v->size) + 1 > area) {
            return formatError("value longer than its column");
        }
        dst = c->dataPtr + c->bindOffset;
        dst[v->size] = 0;
        c->bindOffset += v->size + 1;
    } else if (c->type == kTypeRaw) {
        if (v->size > c->size || c->bindOffset + static_cast<CodUint64>(v->size) > area) {
            return formatError("value longer than its column");
        }
        dst = c->dataPtr + c->bindOffset;
        c->bindOffset += v->size;
    } else {
        CodUint64 width = slotWidth(c);
        if (v->size > c->size || v->size > width) {
            return formatError("value longer than its column");
        }
        dst = c->dataPtr + static_cast<CodUint64>(row) * width;
    }
    if (v->size > 0) {
        std::memcpy(dst, data, v->size);
    }
    c->indPtr[row] = static_cast<CodInt32>(v->size);
    return 0;
}

CodResult bindColumns(ImpContext* ctx, QacHandle stmt, CodUint32 batch)
{
    CodUint64 off = 0;
    for (CodUint16 i = 0; i < ctx->colCount; ++i) {
        ImpBindingColumn* c = &ctx->columns[i];
        c->dataPtr = ctx->bindBuf + off;
        off += valueAreaSize(c, batch);
        c->indPtr = reinterpret_cast<CodInt32*>(ctx->bindBuf + off);
        off += align8(4ull * batch);
        c->bindOffset = 0;
        // Cleared before anything can fail: the tidy-up after a failure reads every LOB slot.
        if (isLobKind(c->type)) {
            std::memset(c->dataPtr, 0, sizeof(QacLobLocator*) * batch);
        }
        if (qacBindParameter(stmt, static_cast<QacUint16>(i + 1), QAC_PARAM_INPUT, boundType(c), c->dataPtr,
                             static_cast<QacInt32>(c->size), static_cast<QacInt32>(c->size), c->indPtr) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult impHandleInsertStatus(ImpContext* ctx, QacHandle stmt, CodUint64 insertNum)
{
    CodUint32 count = 0;
    if (qacGetStmtAttr(stmt, QAC_ATTR_ACK_BATCH_ERRORS_SIZE, &count, sizeof(count), nullptr) != 0) {
        return -1;
    }
    if (count > IMP_MAX_BATCH_ERRORS) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "pump insert error buffer not enough",
                  static_cast<long>(count * sizeof(QacBatchError)));
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    if (qacGetStmtAttr(stmt, QAC_ATTR_ACK_BATCH_ERRORS, ctx->insertErr,
                       static_cast<QacInt32>(IMP_MAX_BATCH_ERRORS * sizeof(QacBatchError)), nullptr) != 0) {
        return -1;
    }
    // A refused row is shown and not stored: the table's count of imported rows leaves it out.
    ctx->rowsRefused += count;
    for (CodUint32 i = 0; i < count; ++i) {
        ctx->pump->termWithWarning = COD_TRUE;
        pumpShowBatchInsertWarning(ctx->pump, ctx->sqlBuf, &ctx->insertErr[i], insertNum);
    }
    return 0;
}

// The packed values of the next batch start at the beginning of their areas again.
void resetPacked(ImpContext* ctx, QacHandle stmt)
{
    for (CodUint16 i = 0; i < ctx->colCount; ++i) {
        ctx->columns[i].bindOffset = 0;
    }
    auto* s = static_cast<QacStatement*>(stmt);
    for (CodUint32 i = 0; s->params != nullptr && i < s->params->count; ++i) {
        auto* p = static_cast<QacParam*>(listGet(s->params, i));
        p->paramAssist.bindOffset = 0;
        p->paramAssist.preBindOffset = 0;
    }
}

// The batch's error is the one reported, not the rollback's.
CodResult rollbackBatch(ImpContext* ctx)
{
    CodError code = codGetErrorCode();
    (void)qacRollback(ctx->pump->hConn);
    if (codGetErrorCode() != code) {
        codCleanCurError();
    }
    return -1;
}

// Sends the pending rows, shows the refused ones and commits; a batch that is not committed is
// rolled back, so that only the rows counted as committed stay.
CodResult sendBatch(ImpContext* ctx, QacHandle stmt, CodUint64* total)
{
    if (ctx->batchRows != ctx->maxParamsetSize &&
        qacSetStmtAttr(stmt, QAC_ATTR_PARAMSET_SIZE, &ctx->batchRows, sizeof(ctx->batchRows)) != 0) {
        return -1;
    }
    CodUint64 refusedBefore = ctx->rowsRefused;
    if (qacExecute(stmt) != 0 || impHandleInsertStatus(ctx, stmt, *total) != 0) {
        ctx->rowsRefused = refusedBefore;
        return rollbackBatch(ctx);
    }
    if (qacCommit(ctx->pump->hConn) != 0) {
        ctx->rowsRefused = refusedBefore;
        return -1;
    }
    resetPacked(ctx, stmt);
    *total += ctx->batchRows;
    ctx->batchRows = 0;
    return importLobFree(ctx);
}

void rowsDone(ImpContext* ctx, const CodChar* table, CodUint64 total)
{
    CodChar line[PUMP_MSG_BUF_SIZE];
    std::snprintf(line, sizeof(line), "  Importing table %s\t%lu rows imported", table, static_cast<unsigned long>(total));
    ctx->callback->execRecordWithConv(ctx, line);
}

CodResult rowLoop(ImpContext* ctx, QacHandle stmt, const CodChar* table)
{
    CodUint64& total = ctx->rowsCommitted;
    for (;;) {
        for (CodUint16 i = 0; i < ctx->colCount; ++i) {
            ImpBindingColumn* c = &ctx->columns[i];
            CodBytes v = {};
            CodBool isEnd = COD_FALSE;
            if (impReadColumn(&ctx->stream, &v, &isEnd) != 0) {
                return -1;
            }
            if (isEnd) {
                if (i != 0) {
                    return formatError("number of column is mismatched");
                }
                if (ctx->batchRows > 0 && sendBatch(ctx, stmt, &total) != 0) {
                    return -1;
                }
                rowsDone(ctx, table, total - ctx->rowsRefused);
                return 0;
            }
            CodUint32 row = ctx->batchRows;
            if (v.reserved != DUMP_VALUE_LOB && v.data == nullptr && v.size == DUMP_COLUMN_SIZE_ESCAPE) {
                c->indPtr[row] = QAC_IND_NULL;
            } else if (isLobKind(c->type)) {
                if (v.reserved != DUMP_VALUE_LOB) {
                    return formatError("unexpected byte found");
                }
                c->indPtr[row] = 0;
                if (importLob(ctx, v.size, c, row) != 0) {
                    return -1;
                }
            } else if (putValue(ctx, c, row, &v) != 0) {
                return -1;
            }
        }
        if (++ctx->batchRows == ctx->maxParamsetSize && sendBatch(ctx, stmt, &total) != 0) {
            return -1;
        }
    }
}

}  // namespace

CodResult importTableRows(ImpContext* ctx, const CodChar* table)
{
    ctx->rowsCommitted = 0;
    ctx->rowsRefused = 0;
    if (impReadUint8Specified(&ctx->stream, DUMP_TAG_ROWS) != 0) {
        return -1;
    }
    if (pumpParamInt(ctx->pump, QAC_IMP_TRUNCATE) == 1 && truncateTable(ctx, table) != 0) {
        return -1;
    }
    CodBool hasColumns = COD_FALSE;
    if (impTryReadUint8Specified(&ctx->stream, DUMP_TAG_COLUMNS, &hasColumns) != 0) {
        return -1;
    }
    if (!hasColumns) {
        CodChar line[PUMP_MSG_BUF_SIZE];
        std::snprintf(line, sizeof(line), "  Importing table %s...", table);
        ctx->callback->execRecordWithConv(ctx, line);
        return 0;
    }
    ctx->columns.resize(IMP_MAX_COLUMNS);
    CodText sql = {};
    if (impReadColumnList(&ctx->stream, &ctx->colCount, ctx->columns.data()) != 0 || buildInsert(ctx, table, &sql) != 0) {
        return -1;
    }
    CodUint64 bufSize = ctx->bindBufSize;
    ctx->maxParamsetSize = impBatchSize(ctx->columns.data(), ctx->colCount, &bufSize);
    CodUint64 need = impBindAreasSize(ctx->columns.data(), ctx->colCount, ctx->maxParamsetSize);
    if (need > bufSize) {
        bufSize = (need + IMP_BIND_BUF_UNIT - 1) / IMP_BIND_BUF_UNIT * IMP_BIND_BUF_UNIT;
    }
    if ((bufSize != ctx->bindBufSize || ctx->bindBuf == nullptr) && impAllocBindBuffer(ctx, bufSize) != 0) {
        return -1;
    }
    ctx->batchRows = 0;
    QacHandle stmt = ctx->pump->hStmt1;
    // The statement goes on to run the dump's other statements and to ask the dictionary one name
    // at a time: its batch size is put back with the other settings, else a later query would send
    // a batch of its single parameter.
    CodUint32 savedParamset = 1;
    CodUint8 savedErrors = 0;
    CodUint8 savedRows = 0;
    CodUint8 on = 1;
    if (qacGetStmtAttr(stmt, QAC_ATTR_PARAMSET_SIZE, &savedParamset, sizeof(savedParamset), nullptr) != 0 ||
        qacGetStmtAttr(stmt, QAC_ATTR_IS_BATCH_ERRORS, &savedErrors, sizeof(savedErrors), nullptr) != 0 ||
        qacGetStmtAttr(stmt, QAC_ATTR_IS_BATCH_ROWS, &savedRows, sizeof(savedRows), nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    // Once a setting may have changed, it is put back on every way out.
    CodUint32 batch = ctx->maxParamsetSize;
    bool ready = qacSetStmtAttr(stmt, QAC_ATTR_PARAMSET_SIZE, &batch, sizeof(batch)) == 0 &&
                 qacPrepare(stmt, sql.str, static_cast<QacInt32>(sql.len)) == 0 &&
                 bindColumns(ctx, stmt, ctx->maxParamsetSize) == 0 &&
                 qacSetStmtAttr(stmt, QAC_ATTR_IS_BATCH_ERRORS, &on, sizeof(on)) == 0 &&
                 qacSetStmtAttr(stmt, QAC_ATTR_IS_BATCH_ROWS, &on, sizeof(on)) == 0;
    CodResult rc = ready ? rowLoop(ctx, stmt, table) : -1;
    if (rc != 0) {
        guardErrorCode();
    }
    // The pending LOBs and the statement's settings go back whatever happened, each even when the
    // one before fails; the first error stays.
    auto tidy = [&rc](CodResult step) {
        if (step == 0) {
            return;
        }
        if (rc != 0) {
            codCleanCurError();
        } else {
            guardErrorCode();
            rc = -1;
        }
    };
    tidy(importLobFree(ctx));
    tidy(qacSetStmtAttr(stmt, QAC_ATTR_PARAMSET_SIZE, &savedParamset, sizeof(savedParamset)));
    tidy(qacSetStmtAttr(stmt, QAC_ATTR_IS_BATCH_ERRORS, &savedErrors, sizeof(savedErrors)));
    tidy(qacSetStmtAttr(stmt, QAC_ATTR_IS_BATCH_ROWS, &savedRows, sizeof(savedRows)));
    return rc;
}
