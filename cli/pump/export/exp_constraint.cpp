/*
 * exp_constraint.cpp
 *    Index and constraint records: CREATE INDEX with its columns, flags, storage numbers and local
 *    partitions; check, unique, primary and foreign keys as ALTER TABLE statements. They follow
 *    the tables in a dump so that the import builds them once the rows are in.
 */
#include <strings.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "exp_query_internal.h"
#include "exp_table_internal.h"

namespace {

constexpr CodUint32 kName = DUMP_NAME_SIZE;

// One row of the index query, reused for every index. Most fields are bound in doExportIndexes,
// but writeIndex replaces space for a partitioned index and fills sharded with a query of its own.
struct ExpIndexDesc {
    CodChar owner[kName];
    CodChar name[kName];
    CodChar space[kName];
    CodChar tabOwner[kName];
    CodChar tabName[kName];
    CodChar indexType[28];
    CodInt32 isUinque;
    CodInt32 partitioned;
    // When set, writeIndex writes no record for the index.
    CodInt32 isConsIndex;
    CodInt32 pctFree;
    CodInt32 iniTrans;
    CodInt32 maxTrans;
    CodInt32 inVisible;
    CodInt32 unUsable;
    // A property of the index's table, not of the index. It goes into the record header and
    // suppresses the tablespace clauses of partitions and subpartitions.
    CodInt32 sharded;
};

// Adds the tablespace of the index behind a unique or primary key, for example USING INDEX
// TABLESPACE "TS1". With isDstb set, or without a known tablespace, it writes nothing and
// succeeds.
CodResult exportConsSpace(ExpContext* ctx, const CodChar* space)
{
    if (ctx->isDstb || space[0] == '\0') {
        return 0;
    }
    return (expWriteString(&ctx->stream, " USING INDEX TABLESPACE ") != 0 || expWriteIdent(&ctx->stream, space) != 0)
               ? -1
               : 0;
}

// Writes one entry of the index column list, either a quoted column name or an expression. It runs
// inside writeIndex's column loop, which occupies hStmt2, so its own lookup takes hStmt3. The
// lookup is by table owner, which may differ from the index owner.
CodResult exportIndexColumnName(ExpContext* ctx, const ExpIndexDesc& index, const CodChar* column)
{
    CodInt32 userColumn = 0;
    std::vector<CodChar> expr(8000);
    ExpQuery q(ctx->pump->hStmt3);
    q.integer(&userColumn, 0);
    q.text(expr.data(), static_cast<CodUint32>(expr.size()), "index expression");
    std::string sql = std::string("select decode(USER_GENERATED, 'Y', 1, 0),  data_default from ") +
                      (ctx->exportOther ? "dba_tab_cols" : "all_tab_cols") +
                      " where owner = :1 and table_name = :2 and column_name = :3";
    if (q.open(sql.c_str(), {index.tabOwner, index.tabName, column}) != 0) {
        return -1;
    }
    return expFetchEach(q, [&] {
        // A hidden column carries the expression of a function-based index.
        return userColumn == 1 ? expWriteIdent(&ctx->stream, column) : expWriteString(&ctx->stream, expr.data());
    });
}

// Writes the partitions as a separately tagged piece after the CREATE INDEX statement, in the form
// LOCAL ( PARTITION "P1" ... ). The nested loops need a statement handle each: hStmt3 for
// partitions and hStmt4 for subpartitions, with hStmt2 used up front for the locality.
CodResult writeIndexPartitions(ExpContext* ctx, const ExpIndexDesc& index)
{
    ExpStream* s = &ctx->stream;
    CodInt32 local = 0;
    ExpQuery locality(ctx->pump->hStmt2);
    locality.integer(&local, 0);
    CodResult rc =
        ctx->exportOther
            ? locality.open("select decode(LOCALITY, 'LOCAL', 1, 0) from dba_part_indexes where owner = :1 and "
                            "index_name = :2",
                            {index.owner, index.name})
            : locality.open("select decode(LOCALITY, 'LOCAL', 1, 0) from user_part_indexes where index_name = :1",
                            {index.name});
    std::vector<CodInt32> rows;
    if (rc != 0 || expFetchEach(locality, [&] {
            rows.push_back(local);
            return 0;
        }) != 0) {
        return -1;
    }
    // An index without a locality row gets no partition piece at all, and the function still
    // succeeds.
    for (CodInt32 isLocal : rows) {
        // Only local partitioning can be written. Any other locality ends the export with an
        // error, so the index is not silently exported without its partitions.
        if (isLocal == 0) {
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "unsupported part index type");
            return -1;
        }
        CodChar part[kName] = {0};
        CodChar space[kName] = {0};
        CodInt32 pctFree = 0, iniTrans = 0, maxTrans = 0, unusable = 0, composite = 0;
        // This cursor stays open while the subpartitions of each partition are read, so nothing
        // called from the loop below may use hStmt3.
        ExpQuery parts(ctx->pump->hStmt3);
        parts.text(part, kName, "partition name");
        parts.text(space, kName, "tablespace name");
        parts.integer(&pctFree, 0);
        parts.integer(&iniTrans, 0);
        parts.integer(&maxTrans, 0);
        parts.integer(&unusable, 0);
        parts.integer(&composite, 0);
        std::string cols = "select partition_name, tablespace_name, pct_free, ini_trans, max_trans, decode(STATUS, "
                           "'UNUSABLE', 1, 0), decode(composite, 'Y', 1, 0) from ";
        rc = ctx->exportOther ? parts.open((cols + "dba_ind_partitions where index_owner = :1 and index_name = :2 order "
                                                   "by partition_position")
                                               .c_str(),
                                           {index.owner, index.name})
                              : parts.open((cols + "user_ind_partitions where index_name = :1 order by "
                                                   "partition_position")
                                               .c_str(),
                                           {index.name});
        bool first = true;
        if (rc != 0 || expWriteU8(s, DUMP_TAG_PARTITION) != 0 || expWriteString(s, " LOCAL (") != 0 ||
            expFetchEach(parts, [&] {
                if ((!first && expWriteString(s, ",") != 0) || expWriteString(s, " PARTITION ") != 0 ||
                    expWriteIdent(s, part) != 0 || expWriteString(s, " ") != 0) {
                    return -1;
                }
                first = false;
                // The clause needs both conditions: the table is not sharded and the partition has
                // a tablespace of its own.
                if (index.sharded == 0 && space[0] != '\0' &&
                    (expWriteString(s, " TABLESPACE ") != 0 || expWriteIdent(s, space) != 0 ||
                     expWriteString(s, " ") != 0)) {
                    return -1;
                }
                if (expWriteFormat(s, " INITRANS %d  MAXTRANS %d  PCTFREE %d ", iniTrans, maxTrans, pctFree) != 0 ||
                    (unusable != 0 && expWriteString(s, " UNUSABLE ") != 0)) {
                    return -1;
                }
                // A partition that is not composite is complete here; the rest of the callback
                // only adds its subpartition list.
                if (composite == 0) {
                    return 0;
                }
                CodChar sub[kName] = {0};
                CodChar subSpace[kName] = {0};
                CodInt32 subUnusable = 0;
                // A fourth handle is needed because hStmt1 holds the index row and hStmt3 the
                // current partition. The name in part stays valid for the bind, since the next
                // partition is fetched only after this callback returns.
                ExpQuery subs(ctx->pump->hStmt4);
                subs.text(sub, kName, "subpartition name");
                subs.text(subSpace, kName, "tablespace name");
                subs.integer(&subUnusable, 0);
                CodResult r =
                    ctx->exportOther
                        ? subs.open("select subpartition_name, tablespace_name, decode(STATUS, 'UNUSABLE', 1, 0) from "
                                    "dba_ind_subpartitions where index_owner = :1 and index_name = :2 and "
                                    "partition_name = :3 order by subpartition_position",
                                    {index.owner, index.name, part})
                        : subs.open("select subpartition_name, tablespace_name, decode(STATUS, 'UNUSABLE', 1, 0) from "
                                    "user_ind_subpartitions where index_name = :1 and partition_name = :2 order by "
                                    "subpartition_position",
                                    {index.name, part});
                bool firstSub = true;
                if (r != 0 || expWriteString(s, "(") != 0 || expFetchEach(subs, [&] {
                        if ((!firstSub && expWriteString(s, ",") != 0) || expWriteString(s, " SUBPARTITION ") != 0 ||
                            expWriteIdent(s, sub) != 0 || expWriteString(s, " ") != 0) {
                            return -1;
                        }
                        firstSub = false;
                        // As for partitions: a subpartition without a tablespace name takes its parent's.
                        if (index.sharded == 0 && subSpace[0] != '\0' &&
                            (expWriteString(s, " TABLESPACE ") != 0 || expWriteIdent(s, subSpace) != 0 ||
                             expWriteString(s, " ") != 0)) {
                            return -1;
                        }
                        // A subpartition carries only its name, tablespace and unusable state;
                        // INITRANS, MAXTRANS and PCTFREE are written for the partition alone.
                        return (subUnusable != 0 && expWriteString(s, " UNUSABLE ") != 0) ? -1 : 0;
                    }) != 0) {
                    return -1;
                }
                return expWriteString(s, ")");
            }) != 0 ||
            expWriteString(s, ")") != 0 || expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
    }
    return 0;
}

// Writes the complete record of one index: header, CREATE INDEX statement, then the partitions if
// there are any. It is called for each row while hStmt1 is still fetching, so it and its helpers
// stay on hStmt2 to hStmt4. After a failure the stream may already hold part of the record.
CodResult writeIndex(ExpContext* ctx, ExpIndexDesc& index)
{
    // A partitioned index takes the default tablespace of its partitions. The query writes
    // straight into index.space, so the earlier value is saved first and put back when no row
    // comes.
    if (index.partitioned != 0) {
        ExpQuery q(ctx->pump->hStmt3);
        q.text(index.space, kName, "tablespace name");
        CodBool got = COD_FALSE;
        CodChar saved[kName];
        std::memcpy(saved, index.space, kName);
        CodResult rc =
            ctx->exportOther
                ? q.open("select DEF_TABLESPACE_NAME from DBA_PART_INDEXES where INDEX_NAME = :1 and OWNER= :2",
                         {index.name, index.owner})
                : q.open("select DEF_TABLESPACE_NAME from USER_PART_INDEXES where INDEX_NAME = :1", {index.name});
        if (rc != 0 || q.fetch(&got) != 0) {
            return -1;
        }
        if (!got) {
            std::memcpy(index.space, saved, kName);
        }
    }
    // Adding the constraint creates this index again, so a statement of its own would collide with
    // it. No record has been started yet, which is why exportObjectEnd is not needed here.
    if (index.isConsIndex != 0) {
        return 0;
    }
    ExpStream* s = &ctx->stream;
    if (index.space[0] != '\0') {
        expMarkUsedSpace(ctx, index.space);
    }
    // The header has a fixed order: table name, tablespace, partitioned byte, sharded byte. These
    // fields precede the statement tag, and a change in their order or number changes the dump
    // format.
    if (exportObjectBegin(ctx, DUMP_TAG_INDEX, index.tabOwner) != 0 || expWriteStr(s, index.tabName) != 0 ||
        expWriteStr(s, index.space) != 0 || expWriteU8(s, static_cast<CodUint8>(index.partitioned)) != 0) {
        return -1;
    }
    // The descriptor is shared by all rows. Without this reset, an index whose table yields no row
    // here would inherit the value of the index before it.
    index.sharded = 0;
    ExpQuery sharding(ctx->pump->hStmt2);
    sharding.integer(&index.sharded, 0);
    std::string sql = std::string("select decode(SHARDED, 'Y', 1, 0) from ") +
                      (ctx->exportOther ? "dba_tables" : "all_tables") + " where OWNER = :1 and TABLE_NAME = :2 ";
    // The callback does nothing because the fetch itself stores the value in index.sharded. It has
    // to be read before the header byte is written and before writeIndexPartitions tests it.
    if (sharding.open(sql.c_str(), {index.tabOwner, index.tabName}) != 0 || expFetchEach(sharding, [] { return 0; }) != 0 ||
        expWriteU8(s, static_cast<CodUint8>(index.sharded)) != 0) {
        return -1;
    }
    const CodChar* kind = "INDEX ";
    // Has to live as long as kind, which may point into it.
    std::string typed;
    // Uniqueness takes precedence over the index type. Of the other types only COLUMNAR and RTREE
    // become keywords, giving for instance CREATE RTREE INDEX; the rest use plain INDEX.
    if (index.isUinque != 0) {
        kind = "UNIQUE INDEX ";
    } else if (strcasecmp(index.indexType, "COLUMNAR") == 0 || strcasecmp(index.indexType, "RTREE") == 0) {
        typed = std::string(index.indexType) + " INDEX ";
        kind = typed.c_str();
    }
    if (expWriteU8(s, DUMP_TAG_STATEMENT) != 0 || expWriteString(s, "CREATE ") != 0 || expWriteString(s, kind) != 0 ||
        expWriteIdent(s, index.name) != 0 || expWriteString(s, " ON ") != 0 || expWriteIdent(s, index.tabName) != 0 ||
        expWriteString(s, "(") != 0) {
        return -1;
    }
    CodChar column[kName] = {0};
    CodInt32 desc = 0;
    // The sharding query has been read to its end, so hStmt2 is free for the columns. It stays
    // busy during the loop, where exportIndexColumnName works on hStmt3.
    ExpQuery cols(ctx->pump->hStmt2);
    cols.text(column, kName, "index column");
    cols.integer(&desc, 0);
    CodResult rc =
        ctx->exportOther
            ? cols.open("select column_name, decode(DESCEND, 'DESC', 1, 0) from dba_ind_columns where index_owner = :1 "
                        "and index_name = :2 order by column_position",
                        {index.owner, index.name})
            : cols.open("select column_name, decode(DESCEND, 'DESC', 1, 0) from user_ind_columns where index_name = :1 "
                        "order by column_position",
                        {index.name});
    bool first = true;
    if (rc != 0 || expFetchEach(cols, [&] {
            // Only a descending column is marked; ascending is the default and is left out.
            // Columns A and B, with B descending, give "A","B" desc.
            CodResult r = ((!first && expWriteString(s, ",") != 0) || exportIndexColumnName(ctx, index, column) != 0 ||
                           (desc != 0 && expWriteString(s, " desc") != 0))
                              ? -1
                              : 0;
            first = false;
            return r;
        }) != 0) {
        return -1;
    }
    // A reversed index is recognised by its type text alone, in the normal and in the
    // function-based form, and becomes the keyword REVERSE after the column list.
    bool reverse = std::strcmp(index.indexType, "NORMAL/REV") == 0 ||
                   std::strcmp(index.indexType, "FUNCTION-BASED NORMAL/REV") == 0;
    // Closes the column list and adds the options. The terminating byte ends the statement here,
    // before the partition piece that writeIndexPartitions may add.
    if (expWriteString(s, ") ") != 0 || (index.unUsable != 0 && expWriteString(s, " UNUSABLE ") != 0) ||
        (index.inVisible != 0 && expWriteString(s, " INVISIBLE ") != 0) ||
        (reverse && expWriteString(s, " REVERSE ") != 0) ||
        expWriteFormat(s, " INITRANS %d  MAXTRANS %d  PCTFREE %d ", index.iniTrans, index.maxTrans, index.pctFree) != 0 ||
        expWriteBytes(s, "", 1) != 0) {
        return -1;
    }
    if (index.partitioned != 0 && writeIndexPartitions(ctx, index) != 0) {
        return -1;
    }
    exportObjectEnd(ctx);
    return 0;
}

// Record start of a constraint: the owner switch, the table name and the table's tablespace.
CodResult beginConstraint(ExpContext* ctx, const CodChar* owner, const CodChar* table, const CodChar* space)
{
    // The statement tag is written last, so the caller has to continue directly with the statement
    // text.
    return (exportObjectBegin(ctx, DUMP_TAG_CONSTRAINT, owner) != 0 || expWriteStr(&ctx->stream, table) != 0 ||
            expWriteStr(&ctx->stream, space) != 0 || expWriteU8(&ctx->stream, DUMP_TAG_STATEMENT) != 0)
               ? -1
               : 0;
}

// "ALTER TABLE "T" ADD " then, for a named constraint, "CONSTRAINT "N" ".
CodResult writeAlterAdd(ExpContext* ctx, const CodChar* table, const CodChar* name, bool generated)
{
    ExpStream* s = &ctx->stream;
    // For a generated constraint the name argument is ignored and the server picks a new one. With
    // a name the text becomes ALTER TABLE "T" ADD CONSTRAINT "C1" and a blank, ready for the
    // constraint's own clause.
    return (expWriteString(s, "ALTER TABLE ") != 0 || expWriteIdent(s, table) != 0 || expWriteString(s, " ADD ") != 0 ||
            (!generated &&
             (expWriteString(s, "CONSTRAINT ") != 0 || expWriteIdent(s, name) != 0 || expWriteString(s, " ") != 0)))
               ? -1
               : 0;
}

// Returns the answer and reports failure through rc, so false may mean either "not LSC" or "lookup
// failed" and the caller has to look at both. A table without a row counts as not LSC. It uses
// hStmt3 and leaves the caller's cursor on hStmt1 alone.
bool tableIsLsc(ExpContext* ctx, const CodChar* owner, const CodChar* table, CodResult* rc)
{
    CodChar type[9] = {0};
    ExpQuery q(ctx->pump->hStmt3);
    q.text(type, sizeof(type), "table type");
    *rc = ctx->exportOther ? q.open("select table_type from dba_tables where database_maintained = 'N' and owner = :1 "
                                    "and  table_name = :2 ",
                                    {owner, table})
                           : q.open("select table_type from user_tables where database_maintained = 'N' and table_name "
                                    "= :1",
                                    {table});
    bool lsc = false;
    if (*rc == 0) {
        *rc = expFetchEach(q, [&] {
            lsc = lsc || std::strcmp(type, "LSC") == 0;
            return 0;
        });
    }
    return lsc;
}

}  // namespace

// Writes both states out in full and never relies on server defaults. Any status but ENABLED
// becomes DISABLE, and any validation but VALIDATED becomes NOVALIDATE, so "ENABLED" with "NOT
// VALIDATED" gives ENABLE NOVALIDATE. writeNotNulls uses it for column constraints as well.
CodResult exportConstraintStates(ExpContext* ctx, const CodChar* status, const CodChar* validated)
{
    return (expWriteString(&ctx->stream, strcasecmp(status, "ENABLED") != 0 ? " DISABLE" : " ENABLE") != 0 ||
            expWriteString(&ctx->stream, strcasecmp(validated, "VALIDATED") == 0 ? " VALIDATE" : " NOVALIDATE") != 0)
               ? -1
               : 0;
}

// Writes the column list of a key in the order of its positions. It takes hStmt2, so a caller must
// not be fetching on that handle; writeInlinePrimaryKeys collects its keys beforehand for this
// reason.
CodResult exportConsColumns(ExpContext* ctx, const CodChar* owner, const CodChar* consName)
{
    ExpStream* s = &ctx->stream;
    CodChar column[kName] = {0};
    ExpQuery q(ctx->pump->hStmt2);
    q.text(column, kName, "constraint column");
    if (q.open("select column_name from all_cons_columns where owner = :1 and  constraint_name = :2 order by position",
               {owner, consName}) != 0) {
        return -1;
    }
    return expWriteIdentList(s, q, column);
}

// The statement passed in must take no binds and select fourteen columns in exactly the order
// bound below. Its cursor on hStmt1 stays open while each index is written.
CodResult doExportIndexes(ExpContext* ctx, const CodChar* sql)
{
    ExpIndexDesc index = {};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(index.owner, kName, "index owner");
    q.text(index.name, kName, "index name");
    q.text(index.space, kName, "tablespace name");
    q.text(index.tabOwner, kName, "table owner");
    q.text(index.tabName, kName, "table name");
    q.text(index.indexType, sizeof(index.indexType), "index type");
    q.integer(&index.isUinque, 0);
    q.integer(&index.partitioned, 0);
    q.integer(&index.isConsIndex, 0);
    q.integer(&index.pctFree, 0);
    q.integer(&index.iniTrans, 0);
    q.integer(&index.maxTrans, 0);
    q.integer(&index.inVisible, 0);
    q.integer(&index.unUsable, 0);
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    return expFetchEach(q, [&] { return writeIndex(ctx, index); });
}

// Writes check and unique constraints, one record each. The statement passed in must deliver ten
// columns in the order bound here, with the table name before the constraint name; the two key
// exports below expect them the other way round.
CodResult doExportTableConstraints(ExpContext* ctx, const CodChar* sql)
{
    CodChar owner[kName] = {0};
    CodChar table[kName] = {0};
    CodChar name[kName] = {0};
    CodChar type[12] = {0};
    // The search condition can be long, so its buffer lives on the heap and not among the name
    // arrays on the stack.
    std::vector<CodChar> cond(8192);
    CodInt32 generated = 0;
    CodChar space[kName] = {0};
    CodChar status[16] = {0};
    CodChar validated[16] = {0};
    CodChar indexSpace[kName] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(owner, kName, "constraint owner");
    q.text(table, kName, "table name");
    q.text(name, kName, "constraint name");
    q.text(type, sizeof(type), "constraint type");
    q.text(cond.data(), static_cast<CodUint32>(cond.size()), "search condition");
    q.integer(&generated, 0);
    q.text(space, kName, "tablespace name");
    q.text(status, sizeof(status), "constraint status");
    q.text(validated, sizeof(validated), "constraint validation");
    q.text(indexSpace, kName, "index tablespace name");
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        if (type[0] == 'C') {
            CodResult rc = 0;
            // Two outcomes share this return. For an LSC table rc is 0, so the check constraint is
            // skipped and the loop goes on; after a failed lookup rc is not 0 and the export
            // stops.
            if (tableIsLsc(ctx, owner, table, &rc) || rc != 0) {
                return rc;
            }
            expMarkUsedSpace(ctx, space);
            // The condition is SQL text from the dictionary and is written unquoted between the
            // parentheses, giving for instance CHECK (AGE > 0).
            if (beginConstraint(ctx, owner, table, space) != 0 || writeAlterAdd(ctx, table, name, generated != 0) != 0 ||
                expWriteString(s, "CHECK (") != 0 || expWriteString(s, cond.data()) != 0 || expWriteString(s, ")") != 0) {
                return -1;
            }
        } else if (type[0] == 'U') {
            // This marks the table's tablespace; the one holding the index is written by
            // exportConsSpace after the column list.
            expMarkUsedSpace(ctx, space);
            if (beginConstraint(ctx, owner, table, space) != 0 || writeAlterAdd(ctx, table, name, generated != 0) != 0 ||
                expWriteString(s, "UNIQUE ") != 0 || exportConsColumns(ctx, owner, name) != 0 ||
                exportConsSpace(ctx, indexSpace) != 0) {
                return -1;
            }
        } else {
            // Primary and foreign keys have exports of their own, so rows of another type are
            // passed over without starting a record.
            return 0;
        }
        // Common end of both branches: the states, the terminating byte of the statement and the
        // end of the record.
        if (exportConstraintStates(ctx, status, validated) != 0 || expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        exportObjectEnd(ctx);
        return 0;
    });
}

// Writes each primary key as an ALTER TABLE record. The statement passed in must select ten
// columns in the order bound here, without binds. Its cursor holds hStmt1, while exportConsColumns
// reads the key columns on hStmt2.
CodResult doExportPrimaryKeys(ExpContext* ctx, const CodChar* sql)
{
    CodChar owner[kName] = {0};
    CodChar name[kName] = {0};
    CodChar table[kName] = {0};
    CodChar space[kName] = {0};
    CodChar indOwner[kName] = {0};
    CodChar tableType[9] = {0};
    CodChar status[16] = {0};
    CodChar validated[16] = {0};
    CodInt32 generated = 0;
    CodChar indexSpace[kName] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(owner, kName, "constraint owner");
    q.text(name, kName, "constraint name");
    q.text(table, kName, "table name");
    q.text(space, kName, "tablespace name");
    q.text(indOwner, kName, "index owner");
    q.text(tableType, sizeof(tableType), "table type");
    q.text(status, sizeof(status), "constraint status");
    q.text(validated, sizeof(validated), "constraint validation");
    q.integer(&generated, 0);
    q.text(indexSpace, kName, "index tablespace name");
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        // exportTableColumns has already put this key inside the CREATE TABLE statement. A table
        // can have only one primary key, so a second statement would fail on import.
        if (strcasecmp(tableType, "EPC") == 0) {
            return 0;
        }
        // The clauses depend on this order: columns, then the index tablespace, then the states. A
        // missing index tablespace simply leaves its clause out.
        if (beginConstraint(ctx, owner, table, space) != 0 || writeAlterAdd(ctx, table, name, generated != 0) != 0 ||
            expWriteString(s, "PRIMARY KEY") != 0 || exportConsColumns(ctx, owner, name) != 0 ||
            exportConsSpace(ctx, indexSpace) != 0 || exportConstraintStates(ctx, status, validated) != 0 ||
            expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        exportObjectEnd(ctx);
        return 0;
    });
}

// Writes each foreign key with its referenced columns and rules. The statement passed in must
// select the ten columns bound below in that order. None of them tells whether the name was
// generated, so the constraint is always written with its name.
CodResult doExportForeignKeys(ExpContext* ctx, const CodChar* sql)
{
    CodChar owner[kName] = {0};
    CodChar name[kName] = {0};
    CodChar table[kName] = {0};
    CodChar space[kName] = {0};
    CodChar refOwner[kName] = {0};
    CodChar refCons[kName] = {0};
    CodChar deleteRule[16] = {0};
    CodChar updateRule[16] = {0};
    CodChar status[16] = {0};
    CodChar validated[16] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(owner, kName, "constraint owner");
    q.text(name, kName, "constraint name");
    q.text(table, kName, "table name");
    q.text(space, kName, "tablespace name");
    q.text(refOwner, kName, "referenced owner");
    q.text(refCons, kName, "referenced constraint");
    q.text(deleteRule, sizeof(deleteRule), "delete rule");
    q.text(updateRule, sizeof(updateRule), "update rule");
    q.text(status, sizeof(status), "constraint status");
    q.text(validated, sizeof(validated), "constraint validation");
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        // exportConsColumns reads the key's own columns on hStmt2 and has to finish before the
        // referenced columns are opened on the same handle.
        if (beginConstraint(ctx, owner, table, space) != 0 || writeAlterAdd(ctx, table, name, false) != 0 ||
            expWriteString(s, "FOREIGN KEY") != 0 || exportConsColumns(ctx, owner, name) != 0) {
            return -1;
        }
        CodChar refTable[kName] = {0};
        CodChar refColumn[kName] = {0};
        ExpQuery refs(ctx->pump->hStmt2);
        refs.text(refTable, kName, "referenced table");
        refs.text(refColumn, kName, "referenced column");
        bool first = true;
        // The referenced columns are found through the name of the constraint they belong to.
        // Ordering by position pairs the first column of the key with the first referenced one,
        // and so on.
        if (refs.open("select table_name, column_name from all_cons_columns where owner = :1 and  constraint_name = :2 "
                      "order by position",
                      {refOwner, refCons}) != 0 ||
            expFetchEach(refs, [&] {
                // The first row also opens the clause, since the referenced table is known only
                // from there. The owner is written only when it differs: REFERENCES "S2"."P"("ID")
                // across schemas, but REFERENCES "P"("ID") within one.
                if (first) {
                    if (expWriteString(s, " REFERENCES ") != 0 ||
                        (std::strcmp(refOwner, owner) != 0 &&
                         (expWriteIdent(s, refOwner) != 0 || expWriteString(s, ".") != 0)) ||
                        expWriteIdent(s, refTable) != 0 || expWriteString(s, "(") != 0) {
                        return -1;
                    }
                } else if (expWriteString(s, ",") != 0) {
                    return -1;
                }
                // Also tells the code after the loop that at least one referenced column was
                // written and the parenthesis is open.
                first = false;
                return expWriteIdent(s, refColumn);
            }) != 0) {
            return -1;
        }
        // Without the referenced columns (a key the login cannot see) the statement would close a
        // parenthesis it never opened, and the import would refuse the whole dump for it.
        if (first) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                      "the referenced columns of a foreign key are not visible");
            return -1;
        }
        if (expWriteString(s, ")") != 0) {
            return -1;
        }
        // The rules are keywords; a text of anything else would change the statement.
        for (const CodChar* rule : {static_cast<const CodChar*>(deleteRule), static_cast<const CodChar*>(updateRule)}) {
            // Letters and blanks are enough for rules such as CASCADE, SET NULL or NO ACTION. Any
            // other character, a digit or semicolon for example, stops the export before the rule
            // reaches the statement.
            for (const CodChar* p = rule; *p != '\0'; ++p) {
                if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == ' ')) {
                    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a rule is not a keyword");
                    return -1;
                }
            }
        }
        // The delete rule is written as it was read. For updates NO ACTION is replaced: delete
        // rule CASCADE with update rule NO ACTION gives ON DELETE CASCADE ON UPDATE RESTRICT.
        if (expWriteFormat(s, " ON DELETE %s", deleteRule) != 0 ||
            (strcasecmp(updateRule, "NO ACTION") == 0 ? expWriteString(s, " ON UPDATE RESTRICT")
                                                      : expWriteFormat(s, " ON UPDATE %s", updateRule)) != 0 ||
            exportConstraintStates(ctx, status, validated) != 0 || expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        exportObjectEnd(ctx);
        return 0;
    });
}
