/*
 * exp_partition.cpp
 *    The partition piece of a table record (partitioning, subpartition template, interval,
 *    partitions and subpartitions) and the NESTED TABLE clauses of tables with nested tables.
 */
#include <strings.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "exp_query_internal.h"
#include "exp_table_internal.h"

namespace {

// Writes the partitioning clauses of a CREATE TABLE and its NESTED TABLE clauses, reading the
// dictionary while the text goes to the stream. exportTablePartDef drives the first part: keys,
// subpartition template, interval, then the partitions with their subpartitions. The queries nest,
// so each level has its own statement handle: hStmt2 for the table, hStmt3 for keys, template and
// partitions, hStmt4 for subpartitions. Where a handle is needed again further down, the rows are
// first read into a vector. exportTableNestClause works that way too and calls itself for nested
// tables within nested tables.
constexpr CodUint32 kName = DUMP_NAME_SIZE;
// Buffer size for the bound text of a partition, subpartition or template entry.
constexpr CodUint32 kBound = 4000;

// Writes the key columns in key order. The order matters, because the bound values of a partition
// are matched to the columns by position. It runs on hStmt3, so it must finish before
// writeTemplate or writePartitions opens a query there.
CodResult exportTablePartKey(ExpContext* ctx, const ExpTableDesc* t, bool sub)
{
    ExpStream* s = &ctx->stream;
    CodChar column[kName] = {0};
    ExpQuery q(ctx->pump->hStmt3);
    q.text(column, kName, "partition key column");
    // Only the tail of the view name is chosen here. With sub set and exportOther on, the query
    // reads dba_subpart_key_columns.
    std::string view = sub ? "subpart_key_columns" : "part_key_columns";
    CodResult rc = ctx->exportOther
                       ? q.open(("select column_name from dba_" + view + "  where name = :1 and owner = :2 order by "
                                                                         "column_position")
                                    .c_str(),
                                {t->name, t->owner})
                       : q.open(("select column_name from user_" + view + " where name = :1 order by column_position")
                                    .c_str(),
                                {t->name});
    // The column buffer is handed over with the query, because each fetch puts the next name into
    // it.
    return rc != 0 ? -1 : expWriteIdentList(s, q, column);
}

// The values clause of a (sub)partition by the type's first letter: list, range, nothing for hash.
CodResult writeValues(ExpStream* s, CodChar type, const CodChar* bound)
{
    // The bound is written as the dictionary holds it. For a list with the bound 1, 2 the text is
    // VALUES (1, 2), and for a range with the bound 100 it is VALUES LESS THAN (100).
    if (type == 'L') {
        return expWriteFormat(s, " VALUES (%s) ", bound);
    }
    if (type == 'R') {
        return expWriteFormat(s, " VALUES LESS THAN (%s) ", bound);
    }
    return 0;
}

// A (sub)partition the dictionary gives no tablespace takes its parent's: TABLESPACE "" names none
// and would make the server refuse the whole table.
CodResult writeSpace(ExpStream* s, const CodChar* space)
{
    return (expWriteString(s, " TABLESPACE ") != 0 || expWriteIdent(s, space) != 0 || expWriteString(s, " ") != 0) ? -1
                                                                                                                    : 0;
}

// Writes the template that the server applies to partitions without subpartitions of their own.
// subType is the first letter of the subpartitioning type and decides the form of the values
// clause.
CodResult writeTemplate(ExpContext* ctx, const ExpTableDesc* t, CodChar subType)
{
    ExpStream* s = &ctx->stream;
    CodChar name[kName] = {0};
    CodChar space[kName] = {0};
    std::vector<CodChar> bound(kBound);
    ExpQuery q(ctx->pump->hStmt3);
    q.text(name, kName, "subpartition name");
    q.text(space, kName, "tablespace name");
    q.text(bound.data(), kBound, "subpartition bound");
    CodResult rc = ctx->exportOther ? q.open("select subpartition_name, tablespace_name, high_bound from "
                                             "dba_subpartition_templates where table_name = :1 and user_name = :2 order "
                                             "by subpartition_position",
                                             {t->name, t->owner})
                                    : q.open("select subpartition_name, tablespace_name, high_bound from "
                                             "user_subpartition_templates where table_name = :1 order by "
                                             "subpartition_position",
                                             {t->name});
    // Doubles as the test for an empty result. The opening text is written with the first row, so
    // a table without a template gets neither the keyword nor the closing parenthesis.
    bool first = true;
    if (rc != 0 || expFetchEach(q, [&] {
            if (expWriteString(s, first ? " SUBPARTITION TEMPLATE(" : ",") != 0 ||
                expWriteString(s, " SUBPARTITION ") != 0 || expWriteIdent(s, name) != 0 || expWriteString(s, " ") != 0 ||
                writeValues(s, subType, bound.data()) != 0 ||
                (t->sharded == 0 && space[0] != '\0' && writeSpace(s, space) != 0)) {
                return -1;
            }
            first = false;
            return 0;
        }) != 0) {
        return -1;
    }
    return first ? 0 : expWriteString(s, ")");
}

// Writes the interval and, if the dictionary lists any, the tablespaces that new partitions are
// spread over. It queries on hStmt2, the handle of exportTablePartDef, which is possible only
// because that function has already fetched all its rows.
CodResult writeInterval(ExpContext* ctx, const ExpTableDesc* t, const CodChar* interval)
{
    ExpStream* s = &ctx->stream;
    CodChar space[kName] = {0};
    ExpQuery q(ctx->pump->hStmt2);
    q.text(space, kName, "tablespace name");
    CodResult rc = ctx->exportOther ? q.open("select tablespace_name from dba_part_store where table_name = :1 and owner "
                                             "= :2 order by position",
                                             {t->name, t->owner})
                                    : q.open("select tablespace_name from user_part_store where table_name = :1 order by "
                                             "position",
                                             {t->name});
    bool first = true;
    // The INTERVAL clause comes out even without rows. Two rows add STORE IN ( with the first
    // name, a comma with the second, and the closing parenthesis after the loop. They are read by
    // position, which keeps the order in which the server goes through them.
    if (rc != 0 || expWriteFormat(s, " INTERVAL(%s) ", interval) != 0 || expFetchEach(q, [&] {
            CodResult r = (expWriteString(s, first ? " STORE IN (" : ",") != 0 || expWriteName(s, space) != 0)
                              ? -1
                              : 0;
            first = false;
            return r;
        }) != 0) {
        return -1;
    }
    return first ? 0 : expWriteString(s, ")");
}

// Lists the subpartitions of one partition in parentheses. It is called from inside the fetch loop
// of writePartitions, so it needs a handle of its own, hStmt4; using hStmt3 would destroy the
// outer result.
CodResult writeSubpartitions(ExpContext* ctx, const ExpTableDesc* t, const CodChar* part, CodChar subType)
{
    ExpStream* s = &ctx->stream;
    CodChar name[kName] = {0};
    std::vector<CodChar> bound(kBound);
    CodChar space[kName] = {0};
    ExpQuery q(ctx->pump->hStmt4);
    q.text(name, kName, "subpartition name");
    q.text(bound.data(), kBound, "subpartition bound");
    q.text(space, kName, "tablespace name");
    // The bind order differs between the branches: the dba query takes the owner as its third
    // value, after table and partition.
    CodResult rc = ctx->exportOther ? q.open("select subpartition_name, high_value, tablespace_name  from "
                                             "dba_tab_subpartitions where table_name = :1 and partition_name = :2 and "
                                             "table_owner = :3 order by subpartition_position",
                                             {t->name, part, t->owner})
                                    : q.open("select subpartition_name, high_value, tablespace_name from "
                                             "user_tab_subpartitions where table_name = :1 and partition_name = :2 order "
                                             "by subpartition_position",
                                             {t->name, part});
    bool first = true;
    if (rc != 0 || expWriteString(s, "(") != 0 || expFetchEach(q, [&] {
            // The separating comma precedes each entry but the first, so none is left hanging
            // before the closing parenthesis.
            if ((!first && expWriteString(s, ",") != 0) || expWriteString(s, " SUBPARTITION ") != 0 ||
                expWriteIdent(s, name) != 0 || expWriteString(s, " ") != 0 || writeValues(s, subType, bound.data()) != 0 ||
                (t->sharded == 0 && space[0] != '\0' && writeSpace(s, space) != 0)) {
                return -1;
            }
            first = false;
            return 0;
        }) != 0) {
        return -1;
    }
    return expWriteString(s, ")");
}

// Writes the parenthesised partition list. partType and subType are first letters: partType shapes
// the values clause here, subType is only passed on to writeSubpartitions.
CodResult writePartitions(ExpContext* ctx, const ExpTableDesc* t, CodChar partType, CodChar subType)
{
    ExpStream* s = &ctx->stream;
    CodChar name[kName] = {0};
    std::vector<CodChar> high(kBound);
    CodChar space[kName] = {0};
    CodInt32 pctFree = 0, maxTrans = 0, iniTrans = 0, isInterval = 0, composite = 0;
    ExpQuery q(ctx->pump->hStmt3);
    q.text(name, kName, "partition name");
    q.text(high.data(), kBound, "partition bound");
    q.text(space, kName, "tablespace name");
    q.integer(&pctFree, 0);
    q.integer(&maxTrans, 0);
    q.integer(&iniTrans, 0);
    q.integer(&isInterval, 0);
    q.integer(&composite, 0);
    // INTERVAL$ and composite are decoded to 1 or 0, so the callback can test plain integers.
    static const CodChar kCols[] = "select partition_name, high_value, tablespace_name, pct_free, max_trans, ini_trans, "
                                   "decode(INTERVAL$, 'Y', 1, 0), decode(composite, 'Y', 1, 0) from ";
    CodResult rc = ctx->exportOther ? q.open((std::string(kCols) + "exu_dba_tab_partitions where table_name = :1 and "
                                                                   "table_owner = :2")
                                                 .c_str(),
                                             {t->name, t->owner})
                                    : q.open((std::string(kCols) + "exu_user_tab_partitions where table_name = :1").c_str(),
                                             {t->name});
    bool first = true;
    if (rc != 0 || expWriteString(s, "(") != 0 || expFetchEach(q, [&] {
            // Partitions the server made by itself from the interval are left out, since it makes
            // them again when rows arrive. The return comes before first is cleared, so a skipped
            // row does not cause a stray comma.
            if (isInterval == 1) {
                return 0;
            }
            // INITRANS, MAXTRANS and PCTFREE are left out for hash partitions. For the others the
            // format takes iniTrans before maxTrans, although the query returns them the other way
            // round. The buffer name still holds the current partition when writeSubpartitions
            // uses it to find its rows.
            if ((!first && expWriteString(s, ",") != 0) || expWriteString(s, " PARTITION ") != 0 ||
                expWriteIdent(s, name) != 0 || expWriteString(s, " ") != 0 || writeValues(s, partType, high.data()) != 0 ||
                (t->sharded == 0 && space[0] != '\0' && writeSpace(s, space) != 0) ||
                (partType != 'H' &&
                 expWriteFormat(s, " INITRANS %d  MAXTRANS %d  PCTFREE %d ", iniTrans, maxTrans, pctFree) != 0) ||
                (composite != 0 && writeSubpartitions(ctx, t, name, subType) != 0)) {
                return -1;
            }
            first = false;
            return 0;
        }) != 0) {
        return -1;
    }
    return expWriteString(s, ")");
}

// One nested table of a parent, held in strings of its own so that it outlives the fetch buffers.
// isStorageSet tells whether the clause gets a storage part in parentheses.
struct ExpNested {
    std::string tabName;
    std::string space;
    std::string parTabCol;
    std::string localCond;
    CodInt32 pctFree;
    CodInt32 iniTrans;
    CodInt32 maxTrans;
    bool isStorageSet;
};

// Reads all nested tables of one parent into list before anything is written. The caller recurses,
// and each level opens its query on hStmt2, so no result may still be open when the next level
// starts.
CodResult getTableNestList(ExpContext* ctx, const CodChar* owner, const CodChar* table, std::vector<ExpNested>* list)
{
    CodChar tabName[kName] = {0};
    CodChar space[kName] = {0};
    CodChar storage[kName] = {0};
    std::vector<CodChar> parTabCol(4000);
    CodChar localCond[16] = {0};
    CodInt32 pctFree = 0, iniTrans = 0, maxTrans = 0;
    ExpQuery q(ctx->pump->hStmt2);
    q.text(parTabCol.data(), 4000, "parent column");
    q.text(tabName, kName, "nested table name");
    q.integer(&pctFree, 0);
    q.integer(&iniTrans, 0);
    q.integer(&maxTrans, 0);
    q.text(space, kName, "tablespace name");
    q.text(localCond, sizeof(localCond), "local condition");
    q.text(storage, kName, "storage clause");
    // ALL_TABLES is joined twice, once for the nested table and once for its parent, to compare
    // how they are partitioned. Parent and nested table both partitioned gives LOCAL, only the
    // parent gives GLOBAL. In the remaining cases the result is the word NULL as text, not an SQL
    // null.
    if (q.open("SELECT ALL_NESTED_TABLES.PARENT_TABLE_COLUMN,ALL_NESTED_TABLES.TABLE_NAME,ALL_TABLES_NESTED.PCT_FREE,"
               "ALL_TABLES_NESTED.INI_TRANS,ALL_TABLES_NESTED.MAX_TRANS,ALL_TABLES_NESTED.TABLESPACE_NAME,CASE WHEN "
               "ALL_TABLES_PARENT.PARTITIONED = 'Y' AND ALL_TABLES_NESTED.PARTITIONED = 'Y' THEN 'LOCAL' WHEN "
               "ALL_TABLES_PARENT.PARTITIONED = 'Y' AND ALL_TABLES_NESTED.PARTITIONED = 'N' THEN 'GLOBAL' ELSE 'NULL' "
               "END LOCAL_CONDITION, ALL_NESTED_TABLES.STORAGE_SPEC FROM ALL_NESTED_TABLES,ALL_TABLES "
               "ALL_TABLES_NESTED,ALL_TABLES ALL_TABLES_PARENT WHERE ALL_NESTED_TABLES.OWNER = :1 AND "
               "ALL_NESTED_TABLES.PARENT_TABLE_NAME = :2 AND ALL_NESTED_TABLES.OWNER = ALL_TABLES_NESTED.OWNER AND "
               "ALL_NESTED_TABLES.TABLE_NAME = ALL_TABLES_NESTED.TABLE_NAME AND ALL_NESTED_TABLES.OWNER = "
               "ALL_TABLES_PARENT.OWNER AND ALL_NESTED_TABLES.PARENT_TABLE_NAME = ALL_TABLES_PARENT.TABLE_NAME ORDER BY "
               "ALL_NESTED_TABLES.PARENT_TABLE_COLUMN",
               {owner, table}) != 0) {
        return -1;
    }
    return expFetchEach(q, [&] {
        // The character buffers are copied into strings here, because the next fetch overwrites
        // them.
        list->push_back({tabName, space, parTabCol.data(), localCond, pctFree, iniTrans, maxTrans,
                         strcasecmp(storage, "USER_SPECIFIED") == 0});
        return 0;
    });
}

// True when text is quoted names only ("A", "A""B" or "A"."B"), so that written as it stands
// nothing of it can end up outside the quotes.
bool isQuotedNames(const std::string& text)
{
    // For "A""B" the scan opens at 0, counts A, takes the doubled quote at 2 and 3 as one
    // character, counts B and closes at 5. The end of the text follows, so the result is true.
    size_t i = 0;
    for (;;) {
        if (i >= text.size() || text[i] != '"') {
            return false;
        }
        size_t len = 0;
        for (++i;; ++i) {
            if (i >= text.size()) {
                return false;
            }
            // A quote followed by another is an escaped quote inside the name; a single one ends
            // the name. If the text runs out before that, the name is unclosed and the answer is
            // false.
            if (text[i] == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    ++i;
                    ++len;
                    continue;
                }
                break;
            }
            ++len;
        }
        // An empty name, written as two quotes with nothing between them, is refused.
        if (len == 0) {
            return false;
        }
        if (++i == text.size()) {
            return true;
        }
        // After a closing quote only the end or a dot may follow, so "A" X is refused. A dot sends
        // the loop back to demand another opening quote, so a trailing dot fails as well.
        if (text[i] != '.') {
            return false;
        }
        ++i;
    }
}

}  // namespace

// Writes the whole partition piece of one table and ends it with a zero byte. A table without a
// row in the partition view gets nothing and succeeds.
CodResult exportTablePartDef(ExpContext* ctx, const ExpTableDesc* t)
{
    ExpStream* s = &ctx->stream;
    CodChar partType[9] = {0};
    CodChar subType[9] = {0};
    std::vector<CodChar> interval(1000);
    ExpQuery q(ctx->pump->hStmt2);
    q.text(partType, sizeof(partType), "partitioning type");
    q.text(subType, sizeof(subType), "subpartitioning type");
    q.text(interval.data(), 1000, "interval");
    CodResult rc = ctx->exportOther ? q.open("select partitioning_type, subpartitioning_type, interval from "
                                             "dba_part_tables where table_name = :1 and owner = :2",
                                             {t->name, t->owner})
                                    : q.open("select partitioning_type, subpartitioning_type, interval from "
                                             "user_part_tables where table_name = :1",
                                             {t->name});
    struct Row {
        std::string partType, subType, interval;
    };
    // The rows are copied out first because writeInterval opens its own query on hStmt2, which
    // would end a fetch still running here.
    std::vector<Row> rows;
    if (rc != 0 || expFetchEach(q, [&] {
            rows.push_back({partType, subType, interval.data()});
            return 0;
        }) != 0) {
        return -1;
    }
    for (const Row& r : rows) {
        // Both types are written as bare keywords, so they are checked before the first byte of
        // the piece goes out.
        if (expCheckBare(r.partType.c_str(), "_", true, "a partitioning type is not a keyword") != 0 ||
            expCheckBare(r.subType.c_str(), "_", true, "a partitioning type is not a keyword") != 0) {
            return -1;
        }
        CodUint8 marker = DUMP_TAG_PARTITION;
        // One letter is enough to tell the kinds apart: L for list, R for range, H for hash. An
        // empty type gives a zero character, for which writeValues writes nothing.
        CodChar pt = r.partType.empty() ? '\0' : r.partType[0];
        CodChar st = r.subType.empty() ? '\0' : r.subType[0];
        if (expWriteBytes(s, &marker, 1) != 0 || expWriteFormat(s, " PARTITION BY %s", r.partType.c_str()) != 0 ||
            exportTablePartKey(ctx, t, false) != 0) {
            return -1;
        }
        // The type NONE marks a table without subpartitions. Otherwise the partition marker is
        // written a second time, so the subpartitioning starts a tagged part of its own, and the
        // template follows its key.
        if (r.subType != "NONE" &&
            (expWriteBytes(s, &marker, 1) != 0 || expWriteFormat(s, " SUBPARTITION BY %s", r.subType.c_str()) != 0 ||
             exportTablePartKey(ctx, t, true) != 0 || writeTemplate(ctx, t, st) != 0)) {
            return -1;
        }
        // The interval has to come before the partition list, and the zero byte closes the text
        // only after both are complete.
        if ((!r.interval.empty() && writeInterval(ctx, t, r.interval.c_str()) != 0) ||
            writePartitions(ctx, t, pt, st) != 0 || expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
    }
    return 0;
}

// Writes one NESTED TABLE clause for each nested table of the given table. With a column DOCS
// stored in DOCS_NT and a tablespace TS1 set by the user, the text is NESTED TABLE "DOCS" STORE AS
// "DOCS_NT"(TABLESPACE "TS1"). A table without nested tables adds nothing, which is also where the
// recursion ends.
CodResult exportTableNestClause(ExpContext* ctx, const CodChar* owner, const CodChar* table)
{
    std::vector<ExpNested> list;
    if (getTableNestList(ctx, owner, table, &list) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    for (const ExpNested& n : list) {
        if (expWriteString(s, " NESTED TABLE ") != 0) {
            return -1;
        }
        // A parent column already quoted in the dictionary is written as it stands.
        if (!n.parTabCol.empty() && n.parTabCol[0] == '"') {
            // Text that brings its own quotes bypasses expWriteIdent, since quoting it again would
            // turn the quotes into part of the name. It must therefore be proven to consist of
            // quoted names first.
            if (!isQuotedNames(n.parTabCol)) {
                COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                          "a quoted column name is not quoted names only");
                return -1;
            }
            if (expWriteString(s, n.parTabCol.c_str()) != 0 || expWriteString(s, " ") != 0) {
                return -1;
            }
        } else if (expWriteIdent(s, n.parTabCol.c_str()) != 0 || expWriteString(s, " ") != 0) {
            return -1;
        }
        // Only GLOBAL is spelled out; for LOCAL and the text NULL no keyword is written.
        if ((strcasecmp(n.localCond.c_str(), "GLOBAL") == 0 && expWriteString(s, "GLOBAL ") != 0) ||
            expWriteString(s, "STORE AS ") != 0 || expWriteIdent(s, n.tabName.c_str()) != 0) {
            return -1;
        }
        if (n.isStorageSet) {
            // The nested table now takes the role of the parent, and its own clauses land inside
            // these parentheses, before the closing one. That is how the server tells an inner
            // nested table from one at the same level.
            if (expWriteString(s, "(TABLESPACE ") != 0 || expWriteIdent(s, n.space.c_str()) != 0 ||
                exportTableNestClause(ctx, owner, n.tabName.c_str()) != 0 || expWriteString(s, ") ") != 0) {
                return -1;
            }
        } else if (expWriteString(s, " ") != 0) {
            return -1;
        }
    }
    return 0;
}
