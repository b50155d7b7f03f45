/*
 * zsql_exec.cpp
 *    Runs one statement on the server and prints its outcome: aligned result columns, feedback
 *    lines, implicit result sets, timing and the AUTOTRACE plan and statistics.
 */
#include "zsql_exec.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "error/oxi_error_base.h"
#include "error/oxi_qac_errors.h"
#include "string/oxi_string.h"
#include "utils/oxi_timer.h"
#include "zsql_cmd_env.h"
#include "zsql_error.h"
#include "zsql_print.h"

// Runs statements on the handle in gExecEnv and prints what comes back. zsqlExec substitutes
// variables and trims the text, then passes it to zsqlExecuteSql, or with AUTOTRACE on to
// execTraced, which runs the statement, its plan and its statistics as separate executions. The
// column count then chooses between printNoResult and printResult; the latter describes and binds
// the columns before it fetches and prints row by row. These steps share the descriptors, the
// binding buffer and the autotrace flags in gExecEnv, so each bind replaces the previous result,
// and zsqlInitExecEnv has to run before any of them.
ZsqlExecEnv gExecEnv;

namespace {

// Cap on the default display width of numbers, text and large objects; a longer column name or a
// column setting can still make the column wider.
constexpr CodUint32 kMaxDisplay = 64;
constexpr CodUint32 kInnerTypeBlock = 7;
constexpr CodUint32 kInnerTypeMax = 9;
constexpr const CodChar* kNodeQuery = "select * from v$node";
constexpr const CodChar* kTraceQuery = "SELECT * FROM v$sql_trace order by STATISTIC#";
// Grouping by statistic gives one summed row for each. Name and sum must stay the last two
// columns, because zsqlPrintStatLine prints just those.
constexpr const CodChar* kDstbTraceQuery =
    "select  STATISTIC#,STATISTIC_NAME,sum(value) from dv$sql_trace  group by STATISTIC_NAME,STATISTIC# order by "
    "STATISTIC#";

PrintContext* out()
{
    return &gCmdEnv.print;
}

void printServerError()
{
    zsqlError(ZSQLE_FROM_OXC, "%s", "");
}

CodBool flagOn(CodUint32 flags)
{
    // Every bit in flags has to be set: MSG | FEEDBACK fails when only one of the two is on.
    return (out()->oFlag & flags) == flags;
}

const CodChar* rowsWord(CodUint32 n)
{
    return n == 1 ? "row" : "rows";
}

CodUint32 roundUp4(CodUint64 n)
{
    // Adding 3 and clearing the two low bits rounds up: 30 becomes 32, and 32 stays 32.
    return static_cast<CodUint32>((n + 3) & ~static_cast<CodUint64>(3));
}

CodBool hasColumnSettings()
{
    return gExecEnv.colPrintList != nullptr && gExecEnv.colPrintList->count > 0;
}

// Grows the binding buffer to need bytes; it never shrinks.
CodResult growBindBuffer(CodUint64 need)
{
    // A large enough buffer is reused as it is. Otherwise the old one is freed without copying, so
    // colValue pointers from an earlier bind are invalid until bindColumns sets them again.
    if (need <= gExecEnv.bindBufSize) {
        return 0;
    }
    free(gExecEnv.bindColBuf);
    gExecEnv.bindColBuf = need <= 0xFFFFFFFFu ? static_cast<CodChar*>(malloc(need)) : nullptr;
    if (gExecEnv.bindColBuf == nullptr) {
        // The size goes back to 0 together with the null pointer, so the next call that needs
        // space tries to allocate again.
        gExecEnv.bindBufSize = 0;
        zsqlError(ZSQLE_ALLOC_MEMORY, "can't allocate %d bytes for column binding buffer", static_cast<int>(need));
        return -1;
    }
    gExecEnv.bindBufSize = static_cast<CodUint32>(need);
    return 0;
}

CodUint32 connRatio(QacConnAttr attr)
{
    QacUint32 ratio = 1;
    if (qacGetConnAttr(gExecEnv.hConn, attr, &ratio, sizeof(ratio), nullptr) != 0) {
        // A connection that cannot report the ratio is no failure for the statement: the error is
        // dropped and one byte per byte is assumed.
        codCleanCurError();
        ratio = 1;
    }
    return ratio;
}

// Describes and sizes every column of the current statement; withCharInfo reads CHAR_USED and
// CHAR_SIZE too. Nothing is printed.
CodResult describeColumns(CodBool withCharInfo, CodUint64* total)
{
    CodInt16 count = 0;
    if (qacNumResultCols(gExecEnv.hStmt, &count) != 0) {
        return -1;
    }
    // The check comes before the loop because desc is indexed by column, and a larger count would
    // write past the supported columns.
    if (count < 0 || static_cast<CodUint32>(count) > ZSQL_MAX_COLUMNS) {
        COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "the result has more than 4096 columns");
        return -1;
    }
    gExecEnv.columnCount = static_cast<CodUint16>(count);
    // Cleared for each statement; zsqlGetColumnSize sets it again as soon as one column matches a
    // column setting.
    gExecEnv.hasColPrint = 0;
    CodUint32 maxRatio = connRatio(QAC_ATTR_MAX_CHARSET_RATIO);
    CodUint32 maxNRatio = connRatio(QAC_ATTR_MAX_NCHARSET_RATIO);
    *total = 0;
    for (CodUint16 i = 0; i < gExecEnv.columnCount; i++) {
        ZsqlColumnDesc* d = &gExecEnv.desc[i];
        memset(d, 0, sizeof(*d));
        if (qacDescribeCol2(gExecEnv.hStmt, i, &d->column) != 0) {
            return -1;
        }
        if (withCharInfo) {
            if (qacColAttribute(gExecEnv.hStmt, i, QAC_COL_ATTR_CHAR_USED, &d->isChar, sizeof(d->isChar), nullptr) !=
                    0 ||
                qacColAttribute(gExecEnv.hStmt, i, QAC_COL_ATTR_CHAR_SIZE, &d->charSize, sizeof(d->charSize),
                                nullptr) != 0) {
                return -1;
            }
        }
        d->bindSize = zsqlGetColumnSize(d, gExecEnv.numwidth, maxRatio, maxNRatio);
        *total += d->bindSize;
    }
    return 0;
}

CodResult bindColumns(CodBool withIndicators)
{
    // Columns lie back to back in the buffer: with bind sizes 13, 12 and 5 they start at 0, 13 and
    // 25. The buffer must already hold the total from describeColumns.
    CodUint32 offset = 0;
    for (CodUint16 i = 0; i < gExecEnv.columnCount; i++) {
        ZsqlColumnDesc* d = &gExecEnv.desc[i];
        d->colValue = gExecEnv.bindColBuf + offset;
        d->indicator = 0;
        // Every column is bound as text whatever its own type, so the client library does the
        // conversion and the printing code handles only characters.
        if (qacBindColumn(gExecEnv.hStmt, i, QAC_SQLT_VARCHAR, d->colValue, static_cast<QacInt32>(d->bindSize),
                          withIndicators ? &d->indicator : nullptr) != 0) {
            return -1;
        }
        offset += d->bindSize;
    }
    gExecEnv.bindColOffset = offset;
    return 0;
}

CodBool trimOn(const ZsqlColumnDesc* d, CodUint32 len)
{
    CodUint32 w = static_cast<CodUint32>(d->colWidth < 0 ? -d->colWidth : d->colWidth);
    // True for a column named by a column setting; once any column in the result has one, also for
    // the others whose text is shorter than their width.
    return d->isNameCompatible || (len < w && gExecEnv.hasColPrint);
}

// Bytes of the fetched value: 0 for NULL; a cut value reports its whole length, but only what
// the buffer holds before its terminating NUL is there.
CodUint32 valueLength(const ZsqlColumnDesc* d)
{
    CodUint32 len = d->indicator > 0 ? static_cast<CodUint32>(d->indicator) : 0;
    // One byte is kept for the NUL: with bindSize 21 and a reported length of 30, only 20 bytes
    // are printed.
    CodUint32 held = d->bindSize > 0 ? d->bindSize - 1 : 0;
    return len < held ? len : held;
}

CodUint32 absWidth(const ZsqlColumnDesc* d)
{
    return static_cast<CodUint32>(d->colWidth < 0 ? -d->colWidth : d->colWidth);
}

void printFeedbackRows(CodUint32 total)
{
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG | ZSQL_PRINT_FEEDBACK, "\n%u %s fetched.\n\n", total, rowsWord(total));
}

CodResult printImplicitResults()
{
    // The binding and fetching helpers work on gExecEnv.hStmt, so each implicit result takes its
    // place for a while and the block's own handle is kept here.
    QacHandle block = gExecEnv.hStmt;
    QacHandle result = nullptr;
    for (int n = 1; qacStmtGetNextResult(block, &result, nullptr) == 0; n++) {
        gExecEnv.hStmt = result;
        CodUint32 total = 0;
        CodResult rc = zsqlBindAllColumns();
        if (rc == 0) {
            zsqlPrintfIf(out(), ZSQL_PRINT_MSG | ZSQL_PRINT_FEEDBACK, "ResultSet #%d\n\n", n);
            zsqlPrintColumnTitles(ZSQL_PRINT_HEADING, gExecEnv.columnCount, gExecEnv.desc);
            CodUint32 rows = 0;
            rc = zsqlFetchRows(zsqlPrintResLine, &rows, &total);
        }
        // Put back before the error check, so both the failure return and the next
        // qacStmtGetNextResult see the block's handle.
        gExecEnv.hStmt = block;
        if (rc != 0) {
            // zsqlBindAllColumns and zsqlFetchRows printed the error already.
            (void)qacFreeHandle(QAC_HANDLE_STMT, result);
            return -1;
        }
        printFeedbackRows(total);
        (void)qacFreeHandle(QAC_HANDLE_STMT, result);
    }
    codCleanCurError();  // the end of the list is no error
    return 0;
}

CodResult printNoResult()
{
    (void)qacPrintOutput(gExecEnv.hConn);
    // The flag is good for one statement: it silences this outcome and is cleared, so the plan or
    // statistics run that follows prints normally.
    if (gExecEnv.autoTraceNotShowRes) {
        gExecEnv.autoTraceNotShowRes = 0;
        return 0;
    }
    QacUint32 type = 0;
    if (qacGetInnerSqlType(gExecEnv.hStmt, &type) != 0) {
        printServerError();
        return -1;
    }
    const CodUint32 feedback = ZSQL_PRINT_MSG | ZSQL_PRINT_FEEDBACK;
    // The type picks the wording: 0 or above 9 gives a plain success line, 7 is a block whose
    // implicit results follow, and the rest report affected rows.
    if (type == 0 || type > kInnerTypeMax) {
        zsqlPrintfIf(out(), feedback, "\nSucceed.\n\n");
    } else if (type == kInnerTypeBlock) {
        zsqlPrintfIf(out(), feedback, "\nPL/SQL Succeed.\n\n");
        return printImplicitResults();
    } else {
        CodUint32 affected = 0;
        if (qacGetStmtAttr(gExecEnv.hStmt, QAC_ATTR_ROWS_AFFECTED, &affected, sizeof(affected), nullptr) != 0) {
            printServerError();
            return -1;
        }
        zsqlPrintfIf(out(), feedback, "\n%u %s affected.\n\n", affected, rowsWord(affected));
    }
    return 0;
}

CodResult printResult()
{
    if (zsqlBindAllColumns() != 0) {
        return -1;
    }
    CodUint32 rows = 0;
    CodUint32 total = 0;
    if (gExecEnv.autoTraceNotShowRes) {
        // Cleared before fetching, so that even a failed fetch cannot hide the output of the next
        // statement.
        gExecEnv.autoTraceNotShowRes = 0;
        // The rows are read to the end but not printed, and they do not enter autoTraceTotalRows.
        do {
            if (qacFetch(gExecEnv.hStmt, &rows) != 0) {
                printServerError();
                return -1;
            }
        } while (rows > 0);
        return 0;
    }
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "\n");
    zsqlPrintColumnTitles(gExecEnv.autoTraceExecExpl ? ZSQL_PRINT_MSG : ZSQL_PRINT_HEADING, gExecEnv.columnCount,
                          gExecEnv.desc);
    if (zsqlFetchRows(gExecEnv.autoTraceExecStat ? zsqlPrintStatLine : zsqlPrintResLine, &rows, &total) != 0) {
        return -1;
    }
    const CodUint32 feedback = ZSQL_PRINT_MSG | ZSQL_PRINT_FEEDBACK;
    if (gExecEnv.autoTrace != AUTOT_OFF) {
        // Rows add up over the printed runs of one traced statement, and only the last run reports
        // them: 3 result rows and then a plan of 4 rows end in "7 rows fetched."
        gExecEnv.autoTraceTotalRows += total;
        if (gExecEnv.autoTraceLast) {
            CodUint32 all = gExecEnv.autoTraceTotalRows;
            zsqlPrintfIf(out(), feedback, "\n%u %s fetched.\n", all, rowsWord(all));
            zsqlPrintfIf(out(), feedback, "\n");
        } else {
            zsqlPrintfIf(out(), feedback, "\n\n\n");
        }
    } else {
        printFeedbackRows(total);
        (void)qacPrintOutput(gExecEnv.hConn);
    }
    return 0;
}

// Learns whether the server is distributed: a node of kind "CN" in v$node.
CodResult probeServerType()
{
    // Reuses the shared statement handle and descriptors, so it may only run once the rows of the
    // traced statement and its plan have been printed.
    if (qacDirectExecute(gExecEnv.hStmt, kNodeQuery, -2) != 0 || zsqlBindAllColumns() != 0) {
        printServerError();
        return -1;
    }
    CodUint8 type = SVR_SINGLE;
    QacUint32 rows = 0;
    for (;;) {
        if (qacFetch(gExecEnv.hStmt, &rows) != 0) {
            printServerError();
            return -1;
        }
        if (rows == 0) {
            break;
        }
        const ZsqlColumnDesc* d = &gExecEnv.desc[0];
        // The indicator is checked first, so exactly two bytes are compared and a NULL or longer
        // value does not match. Only the first column counts.
        if (gExecEnv.columnCount > 0 && d->indicator == 2 && memcmp(d->colValue, "CN", 2) == 0) {
            type = SVR_DSTB;
        }
    }
    gExecEnv.serverType = type;
    return 0;
}

CodBool startsWithWord(const CodChar* s, CodUint32 len, const CodChar* word)
{
    size_t n = strlen(word);
    return len >= n && strncasecmp(s, word, n) == 0;
}

CodBool isTracedDml(const CodChar* s, CodUint32 len)
{
    CodUint32 i = 0;
    // Opening parentheses are skipped along with blanks, so "( (select 1" is still recognised as a
    // SELECT.
    while (i < len && (s[i] == ' ' || s[i] == '(' || oxiIsTrimChar(static_cast<CodUint8>(s[i])))) {
        i++;
    }
    if (i == len) {
        return COD_FALSE;
    }
    const CodChar* w = s + i;
    CodUint32 left = len - i;
    // The first letter picks the single word worth comparing. The cast keeps toupper defined for
    // bytes above 0x7F.
    switch (toupper(static_cast<unsigned char>(*w))) {
        case 'D':
            return startsWithWord(w, left, "DELETE");
        case 'I':
            return startsWithWord(w, left, "INSERT");
        case 'M':
            return startsWithWord(w, left, "MERGE");
        case 'S':
            return startsWithWord(w, left, "SELECT");
        case 'U':
            return startsWithWord(w, left, "UPDATE");
        case 'W':
            return startsWithWord(w, left, "WITH");
        default:
            return COD_FALSE;
    }
}

// The traced run: the statement sits after "EXPLAIN " in the substitution buffer.
CodResult execTraced(const CodChar* text, CodUint32 len)
{
    // All per-statement trace state is reset here, because an earlier run that failed may have
    // left flags or a row total behind.
    gExecEnv.autoTraceLast = 0;
    gExecEnv.autoTraceExecStat = 0;
    gExecEnv.autoTraceNotShowRes = 0;
    gExecEnv.autoTraceExecExpl = 0;
    gExecEnv.autoTraceTotalRows = 0;
    CodChar* buf = gCmdEnv.subSqlBuf;
    if (buf == nullptr) {
        zsqlError(ZSQLE_SQLTEXT_TOO_LONG, "the length of sql text exceed limit");
        return -1;
    }
    // After substitution the text may already sit behind the prefix space; then neither the length
    // check nor the move is needed.
    if (text != buf + ZSQL_EXPLAIN_PREFIX_LEN) {
        if (static_cast<CodUint64>(len) + ZSQL_EXPLAIN_PREFIX_LEN > ZSQL_SQL_SIZE) {
            zsqlError(ZSQLE_SQLTEXT_TOO_LONG, "the length of sql text exceed limit");
            return -1;
        }
        // memmove, since text may overlap the buffer. It has to come before the prefix is written,
        // which would otherwise overwrite the start of a text lying at buf.
        memmove(buf + ZSQL_EXPLAIN_PREFIX_LEN, text, len);
    }
    memcpy(buf, ZSQL_EXPLAIN_PREFIX, ZSQL_EXPLAIN_PREFIX_LEN);
    const CodChar* stmt = buf + ZSQL_EXPLAIN_PREFIX_LEN;
    CodUint32 v = gExecEnv.autoTrace;
    // Other statements have no plan or statistics run: they execute once, and that run counts as
    // the last so that it prints the row total.
    if (!isTracedDml(stmt, len)) {
        gExecEnv.autoTraceLast = 1;
        return zsqlExecuteSql(stmt, len);
    }
    if ((v & AUTOT_RES_BIT) == 0) {
        gExecEnv.autoTraceNotShowRes = 1;
    }
    if (zsqlExecuteSql(stmt, len) != 0) {
        // A statement that fails in execution never reaches the printing code that clears this
        // flag, so it is cleared here.
        gExecEnv.autoTraceNotShowRes = 0;
        return -1;
    }
    if ((v & AUTOT_EXP_BIT) != 0) {
        // The plan is the last run only when no statistics follow; otherwise the total waits for
        // the statistics run.
        if ((v & AUTOT_STAT_BIT) == 0) {
            gExecEnv.autoTraceLast = 1;
        }
        gExecEnv.autoTraceExecExpl = 1;
        // Runs from the start of the buffer, so the server gets the same statement with the
        // EXPLAIN prefix in front.
        CodResult rc = zsqlExecuteSql(buf, len + ZSQL_EXPLAIN_PREFIX_LEN);
        gExecEnv.autoTraceExecExpl = 0;
        if (rc != 0) {
            return -1;
        }
    }
    if ((v & AUTOT_STAT_BIT) != 0) {
        gExecEnv.autoTraceLast = 1;
        // The probe's answer is kept in serverType, so later statements skip the extra query as
        // long as it stays set.
        if (gExecEnv.serverType == SVR_NONE && probeServerType() != 0) {
            return -1;
        }
        // Set after the probe and cleared after the query, because it switches titles and rows to
        // the statistics layout for any result printed meanwhile.
        gExecEnv.autoTraceExecStat = 1;
        const CodChar* q = gExecEnv.serverType == SVR_DSTB ? kDstbTraceQuery : kTraceQuery;
        CodResult rc = zsqlExecuteSql(q, static_cast<CodUint32>(strlen(q)));
        gExecEnv.autoTraceExecStat = 0;
        return rc;
    }
    return 0;
}

}  // namespace

CodResult zsqlInitExecEnv(void)
{
    // Zeroing comes first, so a failed allocation below leaves a null buffer of size 0, which
    // zsqlReleaseExecEnv can still be called on.
    memset(&gExecEnv, 0, sizeof(gExecEnv));
    gExecEnv.numwidth = ZSQL_DEFAULT_NUMWIDTH;
    (void)codStrCopy("DEFAULT", gExecEnv.compatVector, sizeof(gExecEnv.compatVector));
    gExecEnv.bindColBuf = static_cast<CodChar*>(malloc(ZSQL_BIND_BUF_SIZE));
    if (gExecEnv.bindColBuf == nullptr) {
        zsqlError(ZSQLE_ALLOC_MEMORY, "can't allocate %d bytes for column binding buffer",
                  static_cast<int>(ZSQL_BIND_BUF_SIZE));
        return -1;
    }
    gExecEnv.bindBufSize = ZSQL_BIND_BUF_SIZE;
    return 0;
}

void zsqlReleaseExecEnv(void)
{
    free(gExecEnv.bindColBuf);
    gExecEnv.bindColBuf = nullptr;
    gExecEnv.bindBufSize = 0;
}

// Returns the bytes to bind and sets the display width and setting flags in desc. A negative
// colWidth marks a right-aligned column, which here also stands for a numeric one.
CodUint32 zsqlGetColumnSize(ZsqlColumnDesc* desc, CodUint32 numwidth, CodUint32 maxRatio, CodUint32 maxNRatio)
{
    CodUint32 size = desc->column.size;
    CodUint32 bind;
    CodUint32 width;
    CodBool right = COD_FALSE;
    auto textual = [&](CodUint64 bytes) {
        // Room for the rounded text and its NUL: VARCHAR size 10 with ratio 3 gives 30, rounded to
        // 32, so 33 bytes are bound and the width is 33. For 100 bytes the bind is 101 but the
        // width stops at 64.
        bind = roundUp4(bytes) + 1;
        width = bind < kMaxDisplay ? bind : kMaxDisplay;
    };
    switch (desc->column.type) {
        case QAC_SQLT_TINYINT:
            bind = width = 5, right = COD_TRUE;
            break;
        case QAC_SQLT_SMALLINT:
        case QAC_SQLT_CURSOR:
            bind = width = 8, right = COD_TRUE;
            break;
        case QAC_SQLT_INTEGER:
            bind = width = 12, right = COD_TRUE;
            break;
        case QAC_SQLT_BIGINT:
        case QAC_SQLT_UBIGINT:
            bind = width = 21, right = COD_TRUE;
            break;
        case QAC_SQLT_FLOAT:
        case QAC_SQLT_DOUBLE:
        case QAC_SQLT_NUMBER:
        case 40:  // NUMERIC_FLOAT
            // The SET value numwidth limits the digits, and one more byte holds the NUL: a
            // numwidth of 10 binds 11 bytes.
            bind = numwidth + 1;
            width = bind < kMaxDisplay ? bind : kMaxDisplay;
            right = COD_TRUE;
            break;
        case QAC_SQLT_DATE:
            bind = width = 48;
            break;
        case QAC_SQLT_TIMESTAMP:
        case QAC_SQLT_TIMESTAMP_LTZ:
        case QAC_SQLT_TIMESTAMP_TZ:
            bind = width = 64;
            break;
        case QAC_SQLT_YM_INTERVAL:
            bind = width = 15;
            break;
        case QAC_SQLT_DS_INTERVAL:
            bind = width = 32;
            break;
        case QAC_SQLT_CHAR:
        case QAC_SQLT_VARCHAR:
            textual(static_cast<CodUint64>(maxRatio) * size);
            break;
        case 25:  // NCHAR
        case 27:  // NVARCHAR
            textual(static_cast<CodUint64>(maxNRatio) * size);
            break;
        case QAC_SQLT_BINARY:
            // Two characters for each byte: a size of 8 needs 16 characters and binds 17 bytes.
            textual(2ULL * size);
            break;
        case QAC_SQLT_CLOB:
        case QAC_SQLT_BLOB:
        case QAC_SQLT_NCLOB:
        case QAC_SQLT_JSON:
        case QAC_SQLT_XML:
            // Large objects get a fixed slice: at most 32000 bytes of the value are shown, and
            // valueLength cuts the rest.
            bind = 32001;
            width = kMaxDisplay;
            break;
        case QAC_SQLT_BIT:
            bind = size + 1;
            width = bind < kMaxDisplay ? bind : kMaxDisplay;
            break;
        case QAC_SQLT_ROWID:
            bind = width = 44;
            break;
        default:
            bind = width = 20;
            break;
    }
    CodUint32 nameLen = desc->column.name != nullptr ? static_cast<CodUint32>(strlen(desc->column.name)) & 0xFFFFu : 0;
    // The title must fit as well: a TINYINT of width 5 under a 12-letter name becomes 12 wide.
    // This comes after the cap of 64, so a long name can exceed it.
    if (nameLen > width) {
        width = nameLen;
    }
    // colWidth is 16 bits: a wider column is shown at the widest width it can hold.
    if (width > 0x7FFF) {
        width = 0x7FFF;
    }
    desc->isFormatCompatible = COD_TRUE;
    desc->isNameCompatible = COD_FALSE;
    // An INTEGER column gets -12 and a DATE column 48, unless a longer name widened them.
    desc->colWidth = static_cast<CodInt16>(right ? -static_cast<CodInt32>(width) : static_cast<CodInt32>(width));
    if (gExecEnv.colPrintList != nullptr && desc->column.name != nullptr) {
        for (CodUint32 i = 0; i < gExecEnv.colPrintList->count; i++) {
            const ZsqlColumn* c = static_cast<const ZsqlColumn*>(listGet(gExecEnv.colPrintList, i));
            // Names match in any case, and the first matching entry wins because the loop stops
            // there.
            if (strcasecmp(c->columnName, desc->column.name) != 0) {
                continue;
            }
            desc->isNameCompatible = COD_TRUE;
            gExecEnv.hasColPrint = 1;
            // A numeric format on a text column, or the reverse, does not fit; zsqlPrintResLine
            // then fills the cell with # signs.
            desc->isFormatCompatible = c->format.isNumeric == right;
            // Only left-aligned columns take the width of the setting; numeric ones keep the width
            // worked out above.
            if (!right) {
                desc->colWidth = c->format.displaySize;
            }
            break;
        }
    }
    return bind;
}

CodResult zsqlBindAllColumns(void)
{
    CodUint64 total = 0;
    if (describeColumns(COD_FALSE, &total) != 0) {
        printServerError();
        return -1;
    }
    // growBindBuffer prints its own message, so there is no printServerError here, unlike in the
    // steps before and after.
    if (growBindBuffer(total) != 0) {
        return -1;
    }
    if (bindColumns(COD_TRUE) != 0) {
        printServerError();
        return -1;
    }
    return 0;
}

CodResult zsqlPrepareSql(const CodChar* sql)
{
    // Server errors stay in the error record unprinted, so reporting them is left to the caller.
    // No row is fetched here, and the columns are bound without indicators.
    if (qacPrepare(gExecEnv.hStmt, sql, -2) != 0) {
        return -1;
    }
    CodUint64 total = 0;
    if (describeColumns(COD_TRUE, &total) != 0 || growBindBuffer(total) != 0) {
        return -1;
    }
    return bindColumns(COD_FALSE);
}

void zsqlPrintColumnTitles(CodUint32 pFlag, CodUint32 count, ZsqlColumnDesc* columns)
{
    PrintContext* ctx = out();
    // The caller chooses which flags must be on; printResult passes only MSG for a plan, so its
    // titles appear even with headings off.
    if (!flagOn(pFlag)) {
        return;
    }
    // Statistics get one fixed heading instead of column names, since their rows show just two
    // columns in swapped order.
    if (gExecEnv.autoTraceExecStat) {
        if (flagOn(ZSQL_PRINT_MSG)) {
            zsqlPrintLine(ctx, "Statistics", 10, 0, 0, 1, COD_FALSE);
            zsqlPrintf(ctx, "\n");
            zsqlPrintf(ctx, "%s\n",
                       "----------------------------------------------------------------------------------------------------");
        }
        return;
    }
    for (CodUint32 i = 0; i < count; i++) {
        const ZsqlColumnDesc* d = &columns[i];
        const CodChar* name = d->column.name != nullptr ? d->column.name : "";
        CodUint32 len = static_cast<CodUint32>(strlen(name));
        zsqlPrintLine(ctx, name, len, d->colWidth, i, count, trimOn(d, len));
    }
    zsqlPrintf(ctx, " \n");
    // Without column settings a rule has at least four dashes: a BIT column of width 2 still gets
    // "----". With settings the exact width is used.
    CodBool atLeast4 = !hasColumnSettings();
    for (CodUint32 i = 0; i < count; i++) {
        CodUint32 w = absWidth(&columns[i]);
        if (atLeast4 && w < 4) {
            w = 4;
        }
        zsqlPrintPadded(ctx, "", 0, '-', static_cast<CodInt32>(w), COD_FALSE);
        zsqlPrintPadded(ctx, " ", 1, ' ', 1, COD_FALSE);
    }
    zsqlPrintf(ctx, "\n");
}

void zsqlPrintResLine(void)
{
    PrintContext* ctx = out();
    CodUint32 count = gExecEnv.columnCount;
    CodBool settings = hasColumnSettings();
    // Holds 32768 signs, enough for the largest width a 16-bit colWidth can give. It is filled on
    // first use and kept for later rows.
    static CodChar hashes[0x8000];
    for (CodUint32 i = 0; i < count; i++) {
        const ZsqlColumnDesc* d = &gExecEnv.desc[i];
        if (settings && !d->isFormatCompatible) {
            CodUint32 w = absWidth(d);
            if (hashes[0] != '#') {
                memset(hashes, '#', sizeof(hashes));
            }
            zsqlPrintCell(ctx, hashes, w, d->colWidth, i, count, COD_FALSE);
            continue;
        }
        CodUint32 len = valueLength(d);
        zsqlPrintCell(ctx, d->colValue, len, d->colWidth, i, count, trimOn(d, len));
    }
}

void zsqlPrintStatLine(void)
{
    CodUint32 count = gExecEnv.columnCount;
    if (count < 2) {
        return;
    }
    PrintContext* ctx = out();
    for (CodUint32 k = 0; k < 2; k++) {
        // Counts back from the last column, so the value is printed first and its name second;
        // with three columns the order is index 2, then 1.
        const ZsqlColumnDesc* d = &gExecEnv.desc[count - 1 - k];
        CodUint32 len = valueLength(d);
        zsqlPrintCell(ctx, d->colValue, len, d->colWidth, k, 2, trimOn(d, len));
    }
}

CodResult zsqlFetchRows(ZsqlPrintLineFunc printLine, CodUint32* rows, CodUint32* totalRows)
{
    for (;;) {
        QacUint32 n = 0;
        // One line is printed and one row counted per successful fetch. The loop ends with *rows
        // at 0, while *totalRows is only added to, so the caller must start it at 0.
        if (qacFetch(gExecEnv.hStmt, &n) != 0) {
            printServerError();
            return -1;
        }
        *rows = n;
        if (n == 0) {
            return 0;
        }
        // The row's cells wait in the buffer: the line goes out in one write with its newline.
        printLine();
        *totalRows += 1;
        // With messages off no newline is added, but the rows are still fetched and counted.
        if (flagOn(ZSQL_PRINT_MSG)) {
            zsqlAppend(out(), "\n", 1);
        }
        zsqlFlush(out());
    }
}

CodResult zsqlExecuteSql(const CodChar* text, CodUint32 len)
{
    QacResult rc;
    // Direct execution sends the text in one call; otherwise it is prepared first and executed
    // only if that returned 0.
    if (gCmdEnv.directExecute) {
        rc = qacDirectExecute(gExecEnv.hStmt, text, static_cast<QacInt32>(len));
    } else {
        rc = qacPrepare(gExecEnv.hStmt, text, static_cast<QacInt32>(len));
        if (rc == 0) {
            rc = qacExecute(gExecEnv.hStmt);
        }
    }
    // Set on success as well, so a failure of an earlier statement does not linger for the error
    // handling that reads it.
    gCmdEnv.whenError.sqlRet = rc == QAC_ERROR ? -1 : 0;
    if (rc == QAC_ERROR) {
        // The server's output of the failed statement comes before its error.
        (void)qacPrintOutput(gExecEnv.hConn);
        printServerError();
        return -1;
    }
    CodInt16 count = 0;
    if (qacNumResultCols(gExecEnv.hStmt, &count) != 0) {
        gCmdEnv.whenError.sqlRet = -1;
        printServerError();
        return -1;
    }
    // No result columns means DML, DDL or a block, answered with a feedback line; anything else is
    // a query whose rows are printed.
    CodResult r = count == 0 ? printNoResult() : printResult();
    // A statement that executed can still fail while its rows are fetched or printed, and that
    // counts as a failed statement too.
    if (r != 0) {
        gCmdEnv.whenError.sqlRet = -1;
    }
    return r;
}

void zsqlExec(CodText* sql)
{
    // Taken before substitution, so the elapsed time includes it. A failed substitution returns
    // early and prints no time.
    CodDate start = gCmdEnv.timing ? codNow() : 0;
    if (zsqlSubVariables(sql, gExecEnv.autoTrace != AUTOT_OFF ? ZSQL_SUB_AUTOTRACE : 0) != 0) {
        return;
    }
    gCmdEnv.isExecuting = COD_TRUE;
    // Prefix removal and trimming work on this copy; the caller's text keeps its pointer and
    // length.
    CodText text = *sql;
    // The length is tested before memcmp, so a text shorter than the prefix is not read past its
    // end.
    if (gExecEnv.autoTrace != AUTOT_OFF && text.str == gCmdEnv.subSqlBuf && text.len >= ZSQL_EXPLAIN_PREFIX_LEN &&
        memcmp(text.str, ZSQL_EXPLAIN_PREFIX, ZSQL_EXPLAIN_PREFIX_LEN) == 0) {
        // The substitution handed back the statement behind the EXPLAIN prefix.
        text.str += ZSQL_EXPLAIN_PREFIX_LEN;
        text.len -= ZSQL_EXPLAIN_PREFIX_LEN;
    }
    if (text.len > 0 && !gExecEnv.isConnected) {
        zsqlError(ZSQLE_NOT_CONNECTED, "connection is not established");
        // Emptying the text instead of returning keeps one way out, so isExecuting is still reset
        // below.
        text.len = 0;
    }
    while (text.len > 0 && oxiIsTrimChar(static_cast<CodUint8>(text.str[text.len - 1]))) {
        text.len--;
    }
    if (text.len == 0) {
        // Nothing to run: a text of blanks alone is not sent to the server.
    } else if (gExecEnv.autoTrace == AUTOT_OFF) {
        (void)zsqlExecuteSql(text.str, text.len);
    } else {
        if (execTraced(text.str, text.len) != 0) {
            // execTraced can fail before any statement runs, for example when the text is too
            // long, and then nothing else has recorded the failure.
            gCmdEnv.whenError.sqlRet = -1;
        }
    }
    gCmdEnv.isExecuting = COD_FALSE;
    if (gCmdEnv.timing && flagOn(ZSQL_PRINT_MSG)) {
        CodDate us = codNow() - start;
        // The clock may be set back during the run; a negative difference is shown as zero.
        if (us < 0) {
            us = 0;
        }
        // Microseconds to milliseconds, then split by remainders: 3725042000 us is 3725042 ms,
        // printed as 01:02:05.042.
        CodInt64 ms = us / 1000;
        zsqlPrintf(out(), "Elapsed: %02d:%02d:%02d.%03d\n", static_cast<int>(ms / 3600000 % 24),
                   static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    }
}
