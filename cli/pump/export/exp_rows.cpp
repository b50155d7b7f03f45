/*
 * exp_rows.cpp
 *    The rows of a table record: one bind slot per column, the column descriptors, every row in
 *    the value encoding of the dump, large objects copied through the one read buffer. A value the
 *    encoding cannot carry, or a large object that ends before its announced length, fails the
 *    export: the dump is never left with values out of step with their markers.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "adr/oxi_log.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "exp_query_internal.h"
#include "exp_table_internal.h"
#include "exp_text_internal.h"
#include "variant/var_defs.h"

namespace {

// Room for the three per-column arrays that createRowAssist places behind the bind slots: slot
// address, indicator and type, 13 bytes a column where pointers take 8. The assertion below ties
// the total to a fixed size, so changing one of the constants alone stops the build.
constexpr CodUint32 kArraysSize = EXP_ROW_MAX_COLUMNS * (sizeof(CodChar*) + sizeof(QacInt32) + sizeof(CodUint8));
static_assert(EXP_ROW_BUF_SIZE + kArraysSize == 1101824u, "row assist layout");
// Reads ask for one byte less than the buffer size they pass as capacity.
constexpr CodUint64 kLobPiece = EXP_ROW_BUF_SIZE - 1;
constexpr CodUint32 kSqlMapPiece = 4096;

// Ends the path after a library call reported failure. Checks made in this code raise their own
// error with COD_RAISE and return -1 without it.
CodResult failed()
{
    guardErrorCode();
    return -1;
}

// 10 becomes 12 and 12 stays 12. Holds for n up to 0xFFFFFFFC; above that the addition wraps.
CodUint32 roundUp4(CodUint32 n)
{
    return (n + 3u) & ~3u;
}

// Columns of these types keep a locator pointer in their slot instead of the value. Binding,
// writing and the cleanup in doExportTableRows all ask this test, so adding a type here changes
// the three together.
bool isLobType(CodUint8 type)
{
    return type == DTYPE_CLOB || type == DTYPE_BLOB || type == DTYPE_NCLOB || type == DTYPE_JSON || type == DTYPE_XML;
}

// National text is bound, and described in the dump, as its plain counterpart; columnTypes still
// keeps the declared type.
CodUint8 bindTypeOf(CodUint8 type)
{
    return type == DTYPE_NCHAR ? static_cast<CodUint8>(DTYPE_CHAR)
           : type == DTYPE_NVARCHAR ? static_cast<CodUint8>(DTYPE_VARCHAR)
                                    : type;
}

CodResult lessData()
{
    COD_RAISE(ERR_QAC_PROVIDE_LITTLE_DATA, "provide less data for writing than specified");
    return -1;
}

// The announced length, then exactly that many bytes: a short read fails rather than leaving
// the following values misread.
CodResult writeLob(ExpContext* ctx, QacLobLocator* loc)
{
    QacHandle conn = ctx->pump->hConn;
    CodUint64 len = 0;
    if (qacLobGetLengthb(conn, loc, &len) != 0) {
        return failed();
    }
    if (expWriteLobHead(&ctx->stream, len, COD_FALSE) != 0) {
        return -1;
    }
    CodUint64 remaining = len;
    while (remaining > 0) {
        // The read replaces bytes with the count it delivered, so a short but non-zero read only
        // costs another round. A length of kLobPiece + 10 takes one full read and one of 10; a
        // length of 0 writes the head alone.
        CodUint64 bytes = remaining < kLobPiece ? remaining : kLobPiece;
        if (qacLobRead(conn, loc, &bytes, ctx->rowAssist.lobBuf, EXP_ROW_BUF_SIZE) != 0) {
            return failed();
        }
        // Zero would repeat the loop without progress, and a count above remaining would wrap the
        // unsigned subtraction below.
        if (bytes == 0 || bytes > remaining) {
            return lessData();
        }
        if (expWriteBytes(&ctx->stream, ctx->rowAssist.lobBuf, bytes) != 0) {
            return -1;
        }
        remaining -= bytes;
    }
    return 0;
}

// The national text in its stored UTF-16 form; its length is known only after the last piece.
CodResult writeNclob(ExpContext* ctx, QacLobLocator* loc)
{
    ExpStream* s = &ctx->stream;
    // The head is the marker, the escape and an 8-byte length, written as 0 now and patched after
    // the last piece.
    CodUint32 escape = DUMP_LOB_LEN_ESCAPE;
    CodUint64 sum = 0;
    if (expWriteU8(s, DUMP_VALUE_LOB) != 0 || expWriteBytes(s, &escape, sizeof(escape)) != 0) {
        return -1;
    }
    // Must be taken before the placeholder is written, because expPatchStream overwrites from
    // exactly this offset, whether the bytes are still buffered or already in the file.
    CodInt64 at = expStreamPosition(s);
    if (expWriteBytes(s, &sum, sizeof(sum)) != 0) {
        return -1;
    }
    for (;;) {
        CodUint64 bytes = kLobPiece;
        if (qacLobReadUtf16(ctx->pump->hConn, loc, &bytes, ctx->rowAssist.lobBuf, EXP_ROW_BUF_SIZE) != 0) {
            return failed();
        }
        // Zero bytes is the normal end here, unlike in writeLob. An empty value leaves the length
        // at 0.
        if (bytes == 0) {
            break;
        }
        if (expWriteBytes(s, ctx->rowAssist.lobBuf, bytes) != 0) {
            return -1;
        }
        sum += bytes;
    }
    return expPatchStream(s, at, &sum, sizeof(sum));
}

// Writes column i of the current row from the slot and indicator filled by the last fetch, so i
// must be a column that bindAndWriteRows has bound.
CodResult writeValue(ExpContext* ctx, const ExpTableDesc* table, CodUint16 i)
{
    ExpRowAssist* ra = &ctx->rowAssist;
    ExpStream* s = &ctx->stream;
    QacInt32 n = ra->indicators[i];
    CodUint8 type = ra->columnTypes[i];
    CodChar* slot = ra->bindAddrs[i];
    if (n == -1) {
        return expWriteU8(s, DUMP_VALUE_NULL);
    }
    if (type == DTYPE_NCLOB || isLobType(type)) {
        QacLobLocator* loc = nullptr;
        // The slot holds a pointer stored as raw bytes; memcpy takes it out the same way
        // bindAndWriteRows put it in.
        std::memcpy(&loc, slot, sizeof(loc));
        return type == DTYPE_NCLOB ? writeNclob(ctx, loc) : writeLob(ctx, loc);
    }
    // 65535 bytes still pass and 65536 fail, as does a negative indicator other than -1. The
    // describe serves only to name the column in the message, so its result is ignored.
    if (n < 0 || n > 0xFFFF) {
        QacColumnDesc d = {};
        (void)qacDescribeCol2(ctx->pump->hStmt2, i, &d);
        std::string what = std::string("column ") + table->owner + "." + table->name + "." + (d.name ? d.name : "");
        codCleanError();
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", what.c_str(), 0xFFFFu);
        return -1;
    }
    return expWriteValue(s, slot, static_cast<CodUint32>(n));
}

}  // namespace

// The result sizes the slot and also goes into the column descriptor, so a change here alters the
// dump as well as the memory. Text of size 10 gives 2 * 12 + 1 = 25 bytes, raw data of size 10
// gives 12. Types without a case, JSON among them, get 24.
CodUint32 getColumnBindSize(CodUint32 size, CodUint8 type)
{
    switch (type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
            return 1;
        case DTYPE_SMALLINT:
            return 2;
        case DTYPE_INTEGER:
        case DTYPE_FLOAT:
        case DTYPE_YM_INTERVAL:
            return 4;
        case DTYPE_BIGINT:
        case DTYPE_DOUBLE:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_DS_INTERVAL:
        case DTYPE_CLOB:
        case DTYPE_BLOB:
        case DTYPE_NCLOB:
        case DTYPE_XML:
            return 8;
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_TIMESTAMP_TZ:
            return 12;
        case DTYPE_ROWID:
            return 16;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return 20;
        case DTYPE_CHAR:
        case DTYPE_NCHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
            return 2 * roundUp4(size) + 1;
        case DTYPE_RAW:
        case DTYPE_BIT:
            return roundUp4(size);
        default:
            return 24;
    }
}

// One allocation holds, in this order, the read buffer, the bind slots and the three arrays.
// bindSize has to cover the slots of the widest table, each rounded up to 8 bytes. When the
// allocation fails, assist is left untouched.
CodResult createRowAssist(ExpRowAssist* assist, CodUint32 bindSize)
{
    size_t total = static_cast<size_t>(bindSize) + EXP_ROW_BUF_SIZE + kArraysSize;
    auto* buf = static_cast<CodChar*>(std::malloc(total));
    if (buf == nullptr) {
        codCleanCurError();
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(total),
                  "creating row assist");
        return -1;
    }
    std::memset(assist, 0, sizeof(*assist));
    assist->buf = buf;
    assist->lobBuf = buf;
    assist->bindBuf = buf + EXP_ROW_BUF_SIZE;
    assist->bindBudSize = bindSize;
    // The arrays run from the widest element to the narrowest, so once the pointers are aligned
    // the indicators and types are too.
    assist->bindAddrs = reinterpret_cast<CodChar**>(assist->bindBuf + bindSize);
    assist->indicators = reinterpret_cast<QacInt32*>(assist->bindAddrs + EXP_ROW_MAX_COLUMNS);
    assist->columnTypes = reinterpret_cast<CodUint8*>(assist->indicators + EXP_ROW_MAX_COLUMNS);
    return 0;
}

// A single free releases every area, since all the pointers lead into buf. The zeroing makes a
// second call free a null pointer, which does nothing.
void destroyRowAssist(ExpRowAssist* assist)
{
    std::free(assist->buf);
    std::memset(assist, 0, sizeof(*assist));
}

namespace {

// Writes all column descriptors while binding, then the rows, then DUMP_ROWS_END. Locators
// allocated here are released by doExportTableRows, also when this returns early.
CodResult bindAndWriteRows(ExpContext* ctx, ExpTableDesc* table, CodInt16 count)
{
    ExpRowAssist* ra = &ctx->rowAssist;
    QacHandle stmt = ctx->pump->hStmt2;
    bool hasUdt = false;
    for (CodUint16 i = 0; i < static_cast<CodUint16>(count); ++i) {
        QacColumnDesc d = {};
        if (qacDescribeCol2(stmt, i, &d) != 0) {
            return failed();
        }
        // The range test comes first because the type indexes the attribute table.
        bool udt = d.type < TYPE_DECL_ROW_COUNT && (gTypeDeclSet.attrs[d.type].group & TYPE_GROUP_UDT) != 0;
        hasUdt = hasUdt || udt;
        CodUint32 size = getColumnBindSize(d.size, d.type);
        // A 25-byte text slot moves the offset by 32, so the next slot starts on a multiple of 8
        // from bindBuf.
        CodChar* slot = ra->bindBuf + ra->bindOffset;
        // Slots start on 8 bytes: the library stores integers and locators into them.
        ra->bindOffset += (size + 7u) & ~7u;
        ra->bindAddrs[ra->bindId++] = slot;
        ra->columnTypes[i] = d.type;
        ra->indicators[i] = 0;
        CodUint8 bindType = bindTypeOf(d.type);
        if (udt) {
            // No row of such a table is fetched.
        } else if (isLobType(d.type)) {
            // A null goes into the slot before the allocation, so that a failure leaves the
            // cleanup a defined pointer and not leftover bytes of an earlier table.
            QacLobLocator* loc = nullptr;
            std::memcpy(slot, &loc, sizeof(loc));
            if (qacLobDescAlloc(ctx->pump->hConn, d.type, &loc) != 0) {
                return failed();
            }
            std::memcpy(slot, &loc, sizeof(loc));
            if (qacBindColumn(stmt, i, d.type, slot, static_cast<QacInt32>(sizeof(loc)), &ra->indicators[i]) != 0) {
                return failed();
            }
        } else if (qacBindColumn(stmt, i, bindType, slot, static_cast<QacInt32>(size), &ra->indicators[i]) != 0) {
            return failed();
        }
        if (expWriteColumnDesc(&ctx->stream, bindType, size) != 0) {
            return -1;
        }
    }
    // Decided after the loop so that the descriptors are complete. With the end marker written at
    // once, the table stands in the dump with no rows, and the export goes on with a warning.
    if (hasUdt) {
        std::string what = std::string("export UDT column rows(") + table->owner + "." + table->name + ")";
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", what.c_str());
        expHandleWarnErrWithTab(ctx, table);
        return expWriteU8(&ctx->stream, DUMP_ROWS_END);
    }
    if (qacExecute(stmt) != 0) {
        return failed();
    }
    unsigned long rowCount = 0;
    for (;;) {
        QacUint32 rows = 0;
        if (qacFetch(stmt, &rows) != 0) {
            return failed();
        }
        // Reached after the last row, or at once for an empty table, which reports 0 rows and
        // still gets its end marker.
        if (rows == 0) {
            exportRecordProgressWithConv(ctx, "    exporting table %s.%s \t %lu rows exported", table->owner,
                                         table->name, rowCount);
            return expWriteU8(&ctx->stream, DUMP_ROWS_END);
        }
        // Each column has one slot and one indicator, so the loop relies on a fetch delivering a
        // single row.
        for (CodUint16 i = 0; i < static_cast<CodUint16>(count); ++i) {
            if (writeValue(ctx, table, i) != 0) {
                return -1;
            }
        }
        rowCount += rows;
    }
}

}  // namespace

// Expects a created rowAssist and the table's query already prepared on hStmt2, as the columns are
// described before anything is executed.
CodResult doExportTableRows(ExpContext* ctx, ExpTableDesc* table, CodInt16 count)
{
    ExpRowAssist* ra = &ctx->rowAssist;
    // The sign is tested before the casts. The upper bound is the length of the arrays in
    // rowAssist.
    if (count < 0 || static_cast<CodUint32>(count) > EXP_ROW_MAX_COLUMNS) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", "column count", EXP_ROW_MAX_COLUMNS);
        return -1;
    }
    ra->bindOffset = 0;
    ra->bindId = 0;
    ra->columnCount = static_cast<CodUint16>(count);
    // The result is kept rather than returned, so that the locators are freed on failure too.
    // bindId limits the loop to columns that got a slot.
    CodResult rc = bindAndWriteRows(ctx, table, count);
    // The locators belong to this table's query only.
    for (CodUint16 i = 0; i < ra->bindId; ++i) {
        CodUint8 type = ra->columnTypes[i];
        if (isLobType(type)) {
            QacLobLocator* loc = nullptr;
            std::memcpy(&loc, ra->bindAddrs[i], sizeof(loc));
            (void)qacLobDescFree(loc, type);
        }
    }
    ra->bindId = 0;
    return rc;
}

// Turns the current error into a warning so the caller can continue. It must run while the error
// is still set, since both text and code are read from it.
void expHandleWarnErrWithTab(ExpContext* ctx, const ExpTableDesc* table)
{
    QacPump* pump = ctx->pump;
    pump->termWithWarning = COD_TRUE;
    CodChar text[PUMP_MSG_BUF_SIZE];
    (void)std::snprintf(text, sizeof(text), "    exporting table %s.%s failed, reason:\n      %s\n", table->owner,
                        table->name, codGetErrorMsg());
    CodError code = codGetErrorCode();
    // Stays on the original text unless the conversion points it elsewhere.
    const CodChar* shown = text;
    pumpConvErrCharset(pump, text, &shown);
    pumpShowMessage(pump, shown);
    if (pumpParamStr(pump, QAC_EXP_LOG_PATH) != nullptr) {
        std::string line(shown);
        // Drops the newline that ends the console message before the line goes to the log.
        if (!line.empty()) {
            line.pop_back();
        }
        COD_LOG(COD_LOG_LEVEL_WARN, static_cast<CodInt32>(code), "%s", line.c_str());
    }
    // Comes last, after the message and code have been used; otherwise the handled error would
    // remain set for later steps.
    codCleanCurError();
}

// Fills lobBuf with the next piece and sets *bytes to its length, 0 at the end or when the read
// fails. The text is valid until the next read into lobBuf.
CodResult expReadTextPiece(ExpContext* ctx, QacLobLocator* locator, CodUint64* bytes, const CodChar* what)
{
    *bytes = EXP_ROW_BUF_SIZE;
    if (qacLobRead(ctx->pump->hConn, locator, bytes, ctx->rowAssist.lobBuf, EXP_ROW_BUF_SIZE) != 0) {
        *bytes = 0;
        return failed();
    }
    // Statement texts in the dump are closed by a NUL, so one inside the text would end the
    // statement early.
    if (*bytes != 0 && std::memchr(ctx->rowAssist.lobBuf, '\0', *bytes) != nullptr) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", what);
        return -1;
    }
    return 0;
}

// Appends the text without a terminator, which is left to the caller. No length was written ahead,
// so a read of 0 bytes simply ends the copy.
CodResult exportLobString(ExpContext* ctx, QacLobLocator* locator)
{
    CodUint64 len = 0;
    if (qacLobGetLengthb(ctx->pump->hConn, locator, &len) != 0) {
        return failed();
    }
    CodUint64 sum = 0;
    while (sum < len) {
        CodUint64 bytes = 0;
        if (expReadTextPiece(ctx, locator, &bytes, "a large text holds a NUL byte") != 0) {
            return -1;
        }
        if (bytes == 0) {
            break;
        }
        if (expWriteBytes(&ctx->stream, ctx->rowAssist.lobBuf, bytes) != 0) {
            return -1;
        }
        sum += bytes;
    }
    return 0;
}

// start is the stream position from before the statement; the check runs once its text is written.
// A text of exactly EXP_MAX_TEXT_BYTES passes.
CodResult expCheckStatementSize(ExpContext* ctx, CodInt64 start, const CodChar* name)
{
    if (expStreamPosition(&ctx->stream) - start > static_cast<CodInt64>(EXP_MAX_TEXT_BYTES)) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", name, EXP_MAX_TEXT_BYTES);
        return -1;
    }
    return 0;
}

// Copies a text that will stand inside a quoted literal; the enclosing quotes are not written
// here.
CodResult exportSqlMapLobCol(ExpContext* ctx, QacLobLocator* locator)
{
    CodUint64 len = 0;
    if (qacLobGetLengthb(ctx->pump->hConn, locator, &len) != 0) {
        return failed();
    }
    CodUint64 sum = 0;
    while (sum < len) {
        CodUint64 bytes = kSqlMapPiece;
        if (qacLobRead(ctx->pump->hConn, locator, &bytes, ctx->rowAssist.lobBuf, EXP_ROW_BUF_SIZE) != 0) {
            return failed();
        }
        if (bytes == 0) {
            break;
        }
        const CodChar* p = ctx->rowAssist.lobBuf;
        if (std::memchr(p, '\0', bytes) != nullptr) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a large text holds a NUL byte");
            return -1;
        }
        // Each quote is written twice; the runs between quotes go whole.
        const CodChar* end = p + bytes;
        while (p < end) {
            const auto* q = static_cast<const CodChar*>(std::memchr(p, '\'', static_cast<size_t>(end - p)));
            // The run includes the quote it ends with, and the second quote is written after it.
            // For it's, the writes are it' then ' then s. Each quote is handled alone, so a piece
            // may be cut anywhere.
            const CodChar* stop = q == nullptr ? end : q + 1;
            if (expWriteBytes(&ctx->stream, p, static_cast<CodUint64>(stop - p)) != 0 ||
                (q != nullptr && expWriteBytes(&ctx->stream, "'", 1) != 0)) {
                return -1;
            }
            p = stop;
        }
        sum += bytes;
    }
    return 0;
}
