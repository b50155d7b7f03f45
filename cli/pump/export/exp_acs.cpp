/*
 * exp_acs.cpp
 *    Access constraint records: CREATE ACCESS CONSTRAINT with its input, output and included
 *    columns, bound, filter and order.
 */
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "exp_query_internal.h"
#include "exp_table_internal.h"

namespace {

// Dumps access constraints by running the caller's query and turning each row into one record in
// the export stream. The outer cursor stays open on hStmt1 for the whole run, while the
// per-constraint lookups (table flags, then columns) take turns on hStmt2. A record holds the
// table, tablespace and constraint names, a flag byte, a statement tag and the CREATE text ended
// by a zero byte. The first failure stops the export with -1, and what was already written stays
// in the stream.
constexpr CodUint32 kName = DUMP_NAME_SIZE;
constexpr CodUint32 kExprSize = 4001;

struct ExpAcDesc {
    CodChar owner[kName];
    CodChar name[kName];
    CodInt32 inCols;
    CodInt32 outCols;
    CodInt64 bound;
    // Exactly fits the 12 characters of ACOL_UNORDER plus the terminator; a shorter buffer could
    // not hold the value writeAc compares with.
    CodChar sortType[13];
    CodChar filter[kExprSize];
    CodChar tableOwner[kName];
    CodChar tableName[kName];
    CodChar space[kName];
};

// Sets got even when the fetch fails, so callers test the result first and look at got only on
// success.
CodResult fetchNext(ExpQuery& q, bool* got)
{
    CodBool g = COD_FALSE;
    CodResult rc = q.fetch(&g);
    *got = g != 0;
    return rc;
}

CodResult writeAc(ExpContext* ctx, const ExpAcDesc& ac)
{
    ExpStream* s = &ctx->stream;
    if (exportObjectBegin(ctx, DUMP_TAG_ACCESS_CONSTRAINT, ac.owner) != 0) {
        return -1;
    }
    expMarkUsedSpace(ctx, ac.space);
    if (expWriteStr(s, ac.tableName) != 0 || expWriteStr(s, ac.space) != 0 || expWriteStr(s, ac.name) != 0) {
        return -1;
    }
    CodInt32 sharded = 0;
    CodInt32 duplicated = 0;
    ExpQuery flags(ctx->pump->hStmt2);
    flags.integer(&sharded, 0);
    flags.integer(&duplicated, 0);
    std::string sql = std::string("select decode(sharded, 'Y', 1, 0),  decode(duplicated, 'Y', 1, 0) from ") +
                      (ctx->exportOther ? "dba_tables" : "all_tables") + " where owner = :1 and table_name = :2";
    bool got = false;
    if (flags.open(sql.c_str(), {ac.tableOwner, ac.tableName}) != 0 || fetchNext(flags, &got) != 0) {
        return -1;
    }
    // With no row for the table, both flags are set to zero and the flag byte becomes 0.
    if (!got) {
        sharded = 0;
        duplicated = 0;
    }
    CodUint8 spread = (sharded != 0 || duplicated != 0) ? 1 : 0;
    CodUint8 marker = DUMP_TAG_STATEMENT;
    if (expWriteBytes(s, &spread, 1) != 0 || expWriteBytes(s, &marker, 1) != 0 ||
        expWriteString(s, "CREATE ACCESS CONSTRAINT ") != 0 || expWriteIdent(s, ac.name) != 0 ||
        expWriteString(s, " FROM ") != 0 || expWriteIdent(s, ac.tableOwner) != 0 || expWriteString(s, ".") != 0 ||
        expWriteIdent(s, ac.tableName) != 0) {
        return -1;
    }
    std::vector<CodChar> expr(kExprSize);
    std::vector<CodChar> alias(kExprSize);
    ExpQuery cols(ctx->pump->hStmt2);
    cols.text(expr.data(), kExprSize, "access constraint column");
    cols.text(alias.data(), kExprSize, "access constraint alias");
    CodResult rc =
        ctx->exportOther
            ? cols.open("select case when column_exprtext is not null then column_exprtext else column_name end, "
                        "column_alias from dba_ac_columns where owner = :1 and name = :2 order by column_position",
                        {ac.owner, ac.name})
            : cols.open("select case when column_exprtext is not null then column_exprtext else column_name end, "
                        "column_alias from user_ac_columns where name = :1 order by column_position",
                        {ac.name});
    if (rc != 0) {
        return -1;
    }
    // A column without an alias is written without AS: AS "" names nothing, and the import would
    // refuse the whole dump for it.
    auto column = [&] {
        return (expWriteString(s, " ") != 0 || expWriteString(s, expr.data()) != 0 ||
                (alias[0] != '\0' && (expWriteString(s, " AS ") != 0 || expWriteIdent(s, alias.data()) != 0)))
                   ? -1
                   : 0;
    };
    // Widened before adding, so two large 32-bit counts cannot overflow.
    CodInt64 n = static_cast<CodInt64>(ac.inCols) + ac.outCols;
    // Reset because the flags query left its own value here; with n at 0 the loop below is
    // skipped, and the INCLUDE loop still has to run.
    got = true;
    for (CodInt64 i = 0; i < n; ++i) {
        if (fetchNext(cols, &got) != 0) {
            return -1;
        }
        if (!got) {
            break;
        }
        // The row's position picks the keyword: inCols 2 and outCols 1 give ON a, b TO c, while
        // inCols 0 and outCols 2 give ON ONLY a, b. The zero case is tested at i == 0, so TO is
        // not written there.
        const CodChar* lead = i == 0 ? (ac.inCols == 0 ? " ON ONLY " : " ON ") : (i == ac.inCols ? " TO " : ",");
        if (expWriteString(s, lead) != 0 || column() != 0) {
            return -1;
        }
    }
    if (expWriteFormat(s, " BOUND %lld", static_cast<long long>(ac.bound)) != 0 ||
        (ac.filter[0] != '\0' && (expWriteString(s, " WHERE ") != 0 || expWriteString(s, ac.filter) != 0))) {
        return -1;
    }
    // Rows left on the same cursor after the first n are the included columns, so this must follow
    // the loop above. If that loop ran out of rows, got is false and nothing is fetched again.
    for (bool first = true; got; first = false) {
        if (fetchNext(cols, &got) != 0) {
            return -1;
        }
        if (got && (expWriteString(s, first ? " INCLUDE" : ",") != 0 || column() != 0)) {
            return -1;
        }
    }
    // The one byte taken from the empty literal is its terminator, which ends the statement text
    // in the stream.
    if ((strcasecmp(ac.sortType, "ACOL_UNORDER") == 0 && expWriteString(s, " NO ORDER") != 0) ||
        expWriteBytes(s, "", 1) != 0) {
        return -1;
    }
    exportObjectEnd(ctx);
    ctx->summary.acCount++;
    return 0;
}

}  // namespace

CodResult doExportAcs(ExpContext* ctx, const CodChar* sql)
{
    // The query's columns are bound to these fields once and each fetch refills them, so writeAc
    // must finish with a row before the next fetch.
    ExpAcDesc ac = {};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(ac.owner, kName, "owner");
    q.text(ac.name, kName, "access constraint name");
    q.integer(&ac.inCols, 0);
    q.integer(&ac.outCols, 0);
    q.bigint(&ac.bound, 0);
    q.text(ac.sortType, sizeof(ac.sortType), "sort type");
    q.text(ac.filter, sizeof(ac.filter), "filter");
    q.text(ac.tableOwner, kName, "table owner");
    q.text(ac.tableName, kName, "table name");
    q.text(ac.space, kName, "tablespace name");
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    for (;;) {
        bool got = false;
        if (fetchNext(q, &got) != 0) {
            return -1;
        }
        if (!got) {
            return 0;
        }
        if (writeAc(ctx, ac) != 0) {
            return -1;
        }
    }
}
