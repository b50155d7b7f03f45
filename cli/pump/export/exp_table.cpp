/*
 * exp_table.cpp
 *    The table record (its CREATE TABLE statement with the clauses in their order, the types it
 *    uses, LOB storage, distribution, partitions, comments, rows, grants and label policies), the
 *    tablespace list, and the tables mode that exports named tables with their indexes and
 *    constraints.
 */
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "exp_query_internal.h"
#include "exp_table_internal.h"
#include "exp_text_internal.h"
#include "string/oxi_string.h"
#include "utils/oxi_interval.h"
#include "variant/var_defs.h"

namespace {

// Size of the buffers that queries fetch names into, terminator included, so a name held here has
// at most DUMP_NAME_SIZE - 1 bytes.
constexpr CodUint32 kName = DUMP_NAME_SIZE;
// Size of the buffer that exportWithTables hands to pumpConvArgs for the converted table list.
constexpr CodUint32 kListBytes = 16384;

// Gives the -1 to return after a call to the client library, the list or the interval conversion
// has failed. Functions that raise their own error with COD_RAISE return -1 directly instead.
CodResult failed()
{
    guardErrorCode();
    return -1;
}

// Raises the error and returns -1, which leaves the severity to the caller. writeDistribution
// passes the -1 on and so ends the export, while writeTable and writeRows drop it, hand the raised
// error to expHandleWarnErrWithTab and carry on with the next table.
CodResult notImplemented(const CodChar* what)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", what);
    return -1;
}

// Type items: the creation of every type the table's columns use, ahead of the table.
CodResult writeTypeItems(ExpContext* ctx, const ExpTableDesc* t)
{
    // Holds copies of the two names, because the buffers bound below are overwritten by the next
    // fetch.
    struct Ref {
        std::string owner, name;
    };
    // The references are gathered completely before the first one is handled. The loop below
    // passes hStmt2 to doCheckStoredObjExist, and that is the statement this query is still
    // fetching from until expFetchEach returns.
    std::vector<Ref> refs;
    CodChar owner[kName] = {0};
    CodChar name[kName] = {0};
    CodChar type[kName] = {0};
    ExpQuery q(ctx->pump->hStmt2);
    q.text(owner, kName, "type owner");
    q.text(name, kName, "type name");
    q.text(type, kName, "type kind");
    if (q.open("select REFERENCED_OWNER,REFERENCED_NAME,REFERENCED_TYPE from all_dependencies where referenced_type = "
               "'TYPE' and NAME= :1 and REFERENCED_OWNER= :2",
               {t->name, t->owner}) != 0 ||
        expFetchEach(q, [&] {
            refs.push_back({owner, name});
            return 0;
        }) != 0) {
        return -1;
    }
    // The mode is the same for the whole list, so it is chosen once, and it is written into each
    // item as the four raw bytes of a CodUint32.
    auto mode = static_cast<CodUint32>(expChooseMode(ctx->pump));
    for (Ref& r : refs) {
        // One locator serves both the existence check and the writing of the type's source. It is
        // released at the end of the round whatever rc is, so the error return has to stay below
        // the release.
        QacLobLocator* locator = nullptr;
        if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &locator) != 0) {
            return failed();
        }
        CodChar typeName[] = "TYPE";
        ExpObject object = {r.name.data(), r.owner.data(), typeName, PUMP_OBJECT_TYPE, COD_FALSE};
        CodBool exists = COD_FALSE;
        CodResult rc = doCheckStoredObjExist(ctx->exportOther, &object, locator, ctx->pump->hStmt2, &exists);
        // A referenced type that the check does not find is passed over without an error, and
        // nothing is written for it. The tag therefore has to come after the check.
        if (rc == 0 && exists) {
            rc = (expWriteU8(&ctx->stream, DUMP_TAG_TYPE_ITEM) != 0 ||
                  expWriteBytes(&ctx->stream, &mode, sizeof(mode)) != 0 || expWriteStr(&ctx->stream, r.name.c_str()) != 0 ||
                  doWriteStoredObjSql(ctx, &object, locator) != 0)
                     ? -1
                     : 0;
        }
        (void)qacLobDescFree(locator, QAC_SQLT_CLOB);
        if (rc != 0) {
            return -1;
        }
    }
    return 0;
}

// Writes the ORDER BY list of the sort key columns and then the sort attributes, from two queries
// that use hStmt2 one after the other. The first is fetched to its end before the second opens. A
// table with no row in either view adds nothing to the statement.
CodResult writeSortClause(ExpContext* ctx, const ExpTableDesc* t)
{
    ExpStream* s = &ctx->stream;
    CodChar column[kName] = {0};
    ExpQuery keys(ctx->pump->hStmt2);
    keys.text(column, kName, "sort key column");
    CodResult rc = ctx->exportOther ? keys.open("select column_name from dba_sort_key_columns where owner = :1 and "
                                                "table_name = :2 order by column_position",
                                                {t->owner, t->name})
                                    : keys.open("select column_name from user_sort_key_columns where table_name = :1 "
                                                "order by column_position",
                                                {t->name});
    // Stays true until a column has been written. It picks the opening text or the comma, and
    // afterwards tells whether a parenthesis is open: columns A and B give " ORDER BY (", A, ",",
    // B, ")".
    bool first = true;
    if (rc != 0 || expFetchEach(keys, [&] {
            CodResult r = (expWriteString(s, first ? " ORDER BY (" : ",") != 0 || expWriteIdent(s, column) != 0) ? -1 : 0;
            first = false;
            return r;
        }) != 0) {
        return -1;
    }
    // Closes the list only if the fetch opened it; without key columns a lone parenthesis would
    // break the CREATE TABLE statement.
    if (!first && expWriteString(s, ")") != 0) {
        return -1;
    }
    CodChar method[5] = {0};
    CodChar sortType[12] = {0};
    CodInt32 nullsFirst = 0;
    CodInt32 sortMcol = 0;
    ExpQuery attrs(ctx->pump->hStmt2);
    attrs.text(method, sizeof(method), "sort method");
    attrs.integer(&nullsFirst, 0);
    attrs.text(sortType, sizeof(sortType), "sort type");
    attrs.integer(&sortMcol, 0);
    rc = ctx->exportOther ? attrs.open("select sort_method, decode(nulls_first, 'Y', 1, 0), sort_type, decode(sort_mcol, "
                                       "'Y', 1, 0) from dba_sort_tables where owner = :1 and table_name = :2",
                                       {t->owner, t->name})
                          : attrs.open("select sort_method, decode(nulls_first, 'Y', 1, 0), sort_type, decode(sort_mcol, "
                                       "'Y', 1, 0) from user_sort_tables where table_name = :1",
                                       {t->name});
    // The sort method goes into the statement without quotes, so it must pass expCheckBare before
    // anything of this row is written. The NULLS clause precedes the method, and SCOL is added
    // when sort_mcol is not 'Y'.
    return rc != 0 ? -1 : expFetchEach(attrs, [&] {
        return (expCheckBare(method, "_", true, "a sort method is not a keyword") != 0 ||
                expWriteString(s, nullsFirst != 0 ? " NULLS FIRST " : " NULLS LAST ") != 0 ||
                expWriteString(s, method) != 0 || (sortMcol == 0 && expWriteString(s, " SCOL ") != 0))
                   ? -1
                   : 0;
    });
}

// Writes the MCOL TTL clause by scaling the stored number by 1000000 and letting
// codDSInterval2Text format it as a day-to-second interval.
CodResult writeMcolTtl(ExpContext* ctx, const ExpTableDesc* t)
{
    // The table queries turn a null mcol_ttl into -1, so -1 stands for a table without this
    // clause. Zero is a value and is written.
    if (t->mcolTTL == -1) {
        return 0;
    }
    // The bound is checked before the multiplication, which would otherwise overflow a signed
    // 64-bit number. LLONG_MAX / 1000000 is 9223372036854, so that value still passes and
    // 9223372036855 is refused, as is a negative number other than -1.
    if (t->mcolTTL < 0 || t->mcolTTL > LLONG_MAX / 1000000) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a column TTL is out of range");
        return -1;
    }
    CodChar buf[kName] = {0};
    CodText text = {buf, 0, 0};
    if (codDSInterval2Text(static_cast<CodDSInterval>(t->mcolTTL * 1000000), &text, kName - 1) != 0) {
        return failed();
    }
    // The text is terminated here from its length, since expWriteFormat reads it as a C string.
    // The index is held to kName - 1 so that the zero stays inside buf.
    buf[text.len < kName ? text.len : kName - 1] = '\0';
    return expWriteFormat(&ctx->stream, " MCOL TTL '%s' DAY TO SECOND ", buf);
}

// The dictionary's words that the statement carries bare: anything but a word would be run as SQL.
CodResult checkTableWords(const ExpTableDesc* t)
{
    return (expCheckBare(t->tableType, "_", true, "a table type is not a keyword") != 0 ||
            expCheckBare(t->columComp, "_", true, "a compression is not a keyword") != 0 ||
            expCheckBare(t->columCompLevel, "_", true, "a compression level is not a keyword") != 0)
               ? -1
               : 0;
}

// Writes the statement tag, the CREATE TABLE text clause by clause and a closing zero byte. The
// text is streamed, not assembled, so the order of the conditions below is the order of the
// clauses, and the short-circuit stops at the first failed write. The descriptor is not const
// because exportTableColumns receives it on the way.
CodResult writeCreateTable(ExpContext* ctx, ExpTableDesc* t)
{
    ExpStream* s = &ctx->stream;
    bool lsc = strcasecmp(t->tableType, "LSC") == 0;
    // Comes before the tag, so a word that is refused fails the table before the first byte of its
    // statement.
    if (checkTableWords(t) != 0) {
        return -1;
    }
    // The table is named without its owner; the owner goes into the record through
    // exportObjectBegin in writeTable. DUPLICATED and GLOBAL TEMPORARY have to stand between
    // CREATE and TABLE.
    if (expWriteU8(s, DUMP_TAG_STATEMENT) != 0 || expWriteString(s, "CREATE") != 0 ||
        (t->duplicated != 0 && expWriteString(s, " DUPLICATED") != 0) ||
        (t->isGtt != 0 && expWriteString(s, " GLOBAL TEMPORARY") != 0) || expWriteString(s, " TABLE ") != 0 ||
        expWriteIdent(s, t->name) != 0 || expWriteString(s, "(") != 0 || exportTableColumns(ctx, t) != 0 ||
        expWriteString(s, ")") != 0) {
        return -1;
    }
    // An empty compression and UNCOMPRESSED both mean no COMPRESSION clause. DISABLE MCOL is
    // limited to LSC tables, so a zero mcolEnable on another table type adds nothing.
    if ((t->preserveRows != 0 && expWriteString(s, " ON COMMIT PRESERVE ROWS") != 0) ||
        (t->columComp[0] != '\0' && std::strcmp(t->columComp, "UNCOMPRESSED") != 0 &&
         expWriteFormat(s, " COMPRESSION %s %s ", t->columComp, t->columCompLevel) != 0) ||
        writeMcolTtl(ctx, t) != 0 || writeSortClause(ctx, t) != 0 ||
        (t->mcolEnable == 0 && lsc && expWriteString(s, " DISABLE MCOL") != 0)) {
        return -1;
    }
    // One DISABLE is followed by the features that are off, and it is left out when all three are
    // on. With transform 0, compact 1 and buildAc 0 the text is " DISABLE TRANSFORM  BUILD AC ".
    // The outer test is needed because a DISABLE with nothing after it would not be a complete
    // clause.
    if (lsc && !(t->transform != 0 && t->compact != 0 && t->buildAc != 0) &&
        (expWriteString(s, " DISABLE") != 0 || (t->transform == 0 && expWriteString(s, " TRANSFORM ") != 0) ||
         (t->compact == 0 && expWriteString(s, " COMPACT ") != 0) ||
         (t->buildAc == 0 && expWriteString(s, " BUILD AC ") != 0))) {
        return -1;
    }
    // The table queries report ENCRYPT_NONE for a table without a row in the encryption view, so
    // that word is treated like an empty one. The algorithm is written as a literal and needs no
    // check as a bare word.
    if (t->encrypting[0] != '\0' && std::strcmp(t->encrypting, "ENCRYPT_NONE") != 0 &&
        (expWriteString(s, " ENCRYPT USING ") != 0 || expWriteLiteral(s, t->encrypting) != 0 ||
         expWriteString(s, " ") != 0)) {
        return -1;
    }
    // INITRANS, MAXTRANS and PCTFREE are written even when they are zero, the other clauses only
    // when they apply: PARALLEL from degree 2 up, SEGMENT CREATION IMMEDIATE when the segment is
    // not deferred. ORGANIZATION closes the statement with the table type that checkTableWords has
    // passed.
    if (expWriteFormat(s, " INITRANS %d  MAXTRANS %d  PCTFREE %d ", t->iniTrans, t->maxTrans, t->pctFree) != 0 ||
        (t->degree > 1 && expWriteFormat(s, " PARALLEL %d ", t->degree) != 0) ||
        (t->noLogging != 0 && expWriteString(s, " NOLOGGING ") != 0) ||
        (t->segDeferred == 0 && expWriteString(s, " SEGMENT CREATION IMMEDIATE ") != 0) ||
        (t->hasUdtCol && exportTableNestClause(ctx, t->owner, t->name) != 0) ||
        expWriteFormat(s, "ORGANIZATION %s ", t->tableType) != 0) {
        return -1;
    }
    // The empty string literal supplies its terminator: one zero byte marks the end of the
    // statement text.
    return expWriteBytes(s, "", 1);
}

// Writes one LOB(...) STORE AS (...) clause per LOB column, all behind a single tag and ended by a
// single zero byte. The join with the column view leaves out columns of user-defined types and the
// VARCHAR and NVARCHAR columns that also have a row in the LOB view.
CodResult writeLobStorage(ExpContext* ctx, const ExpTableDesc* t)
{
    ExpStream* s = &ctx->stream;
    CodChar column[kName] = {0};
    CodChar space[kName] = {0};
    CodInt32 inRow = 0;
    ExpQuery q(ctx->pump->hStmt2);
    q.text(column, kName, "lob column");
    q.text(space, kName, "lob tablespace");
    q.integer(&inRow, 0);
    CodResult rc =
        ctx->exportOther
            ? q.open("select lb.column_name, lb.tablespace_name, decode(lb.IN_ROW, 'Y', 1, 0) from dba_lobs lb, "
                     "dba_tab_columns c where lb.table_name = :1 and lb.owner = :2 and c.table_name = :3 and c.owner = "
                     ":4 and lb.column_name = c.column_name and c.DATA_TYPE_OWNER is NULL AND c.DATA_TYPE NOT IN "
                     "('VARCHAR', 'NVARCHAR')",
                     {t->name, t->owner, t->name, t->owner})
            : q.open("select lb.column_name, lb.tablespace_name, decode(lb.IN_ROW, 'Y', 1, 0) from user_lobs lb, "
                     "user_tab_columns c where lb.table_name = :1 and c.table_name = :2 and lb.column_name = "
                     "c.column_name and c.DATA_TYPE_OWNER is NULL AND c.DATA_TYPE NOT IN ('VARCHAR', 'NVARCHAR')",
                     {t->name, t->name});
    // Set once the first clause is out. The tag and the closing zero depend on it, so a table
    // whose LOB columns are all filtered out by the query leaves no empty item in the dump.
    bool any = false;
    if (rc != 0 || expFetchEach(q, [&] {
            if ((!any && expWriteU8(s, DUMP_TAG_LOB_STORAGE) != 0) || expWriteString(s, " LOB(") != 0 ||
                expWriteIdent(s, column) != 0 || expWriteString(s, ")") != 0) {
                return -1;
            }
            any = true;
            // The tablespace is named only for a table that is not sharded and only when the view
            // gives one. Both branches leave the parenthesis open, and the storage option below
            // goes inside it before it is closed.
            if (t->sharded == 0 && space[0] != '\0') {
                if (expWriteString(s, " STORE AS (TABLESPACE ") != 0 || expWriteIdent(s, space) != 0 ||
                    expWriteString(s, " ") != 0) {
                    return -1;
                }
            } else if (expWriteString(s, " STORE AS ( ") != 0) {
                return -1;
            }
            return (expWriteString(s, inRow != 0 ? " ENABLE STORAGE IN ROW " : " DISABLE STORAGE IN ROW ") != 0 ||
                    expWriteString(s, ")") != 0)
                       ? -1
                       : 0;
        }) != 0) {
        return -1;
    }
    return any ? expWriteBytes(s, "", 1) : 0;
}

// Writes the DISTRIBUTE BY item of a sharded table: the type first, then its key columns in their
// position order. HASH is the one type that is written; another type raises the not-implemented
// error and ends the export, since a table restored without its distribution would differ from the
// source.
CodResult writeDistribution(ExpContext* ctx, const ExpTableDesc* t)
{
    ExpStream* s = &ctx->stream;
    CodChar distType[10] = {0};
    ExpQuery q(ctx->pump->hStmt2);
    q.text(distType, sizeof(distType), "distribution type");
    CodResult rc = ctx->exportOther ? q.open("select dist_type from dba_dist_tables where table_name = :1 and owner = :2",
                                             {t->name, t->owner})
                                    : q.open("select dist_type from user_dist_tables where table_name = :1", {t->name});
    // The types are copied out before they are used, because the key column query in the loop
    // below needs hStmt2 as well.
    std::vector<std::string> types;
    if (rc != 0 || expFetchEach(q, [&] {
            types.emplace_back(distType);
            return 0;
        }) != 0) {
        return -1;
    }
    for (const std::string& type : types) {
        if (type != "HASH") {
            return notImplemented("export range/list/roundrobin");
        }
        CodChar column[kName] = {0};
        ExpQuery keys(ctx->pump->hStmt2);
        keys.text(column, kName, "distribution key column");
        rc = ctx->exportOther ? keys.open("select column_name from dba_dist_key_columns  where name = :1 and owner = :2 "
                                          "order by column_position",
                                          {t->name, t->owner})
                              : keys.open("select column_name from user_dist_key_columns where name = :1 order by "
                                          "column_position",
                                          {t->name});
        // The query is open at this point but not yet fetched. expWriteIdentList receives both the
        // query and the buffer bound to it, so column must stay alive and bound until that call
        // returns.
        if (rc != 0 || expWriteU8(s, DUMP_TAG_DISTRIBUTION) != 0 || expWriteFormat(s, " DISTRIBUTE BY %s", type.c_str()) != 0 ||
            expWriteIdentList(s, keys, column) != 0 || expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
    }
    return 0;
}

// Column types whose values the row encoding has no form for.
bool rowsUnsupported(CodUint8 type, const CodChar** name)
{
    if (type >= TYPE_DECL_ROW_COUNT) {
        return false;
    }
    // The caller gets the type's name for its message even when the type turns out to be
    // supported. For a type number beyond the table the function has returned before this, leaving
    // the caller's initial value in place.
    const TypeAttr& attr = gTypeDeclSet.attrs[type];
    *name = attr.name;
    // User-defined types are refused first, whatever other groups they belong to. Of the LOB
    // group, the five types listed below can be exported; another member of the group makes the
    // table's rows unsupported.
    if ((attr.group & TYPE_GROUP_UDT) != 0) {
        return true;
    }
    return (attr.group & TYPE_GROUP_LOB) != 0 && type != DTYPE_CLOB && type != DTYPE_BLOB && type != DTYPE_NCLOB &&
           type != DTYPE_JSON && type != DTYPE_XML;
}

// Writes the rows part of the table record. It prepares a select of the whole table, looks at each
// result column to find unsupported types and to add up the space one row needs, enlarges the
// shared row buffers if necessary, and then leaves the fetching to doExportTableRows on the same
// statement.
CodResult writeRows(ExpContext* ctx, ExpTableDesc* t)
{
    ExpStream* s = &ctx->stream;
    // The tag comes before the decisions below, so the table record has a rows part even when no
    // row follows, for example when rows are switched off.
    if (expWriteU8(s, DUMP_TAG_ROWS) != 0) {
        return -1;
    }
    // With rows switched off the table is still reported in the progress output, and its
    // definition stays in the dump.
    if (pumpParamInt(ctx->pump, QAC_EXP_ROWS) != 1) {
        exportRecordProgressWithConv(ctx, "    exporting table %s.%s", t->owner, t->name);
        return 0;
    }
    // Leaves room for each character of both names to be doubled by quoting. Beyond the names the
    // text needs 14 bytes for "select * from ", four quotes, the dot and the terminator, 20 in
    // all, which the 32 extra bytes cover.
    std::vector<CodChar> quoted(std::strlen(t->owner) * 2 + std::strlen(t->name) * 2 + 32);
    CodText sql = {quoted.data(), 0, 0};
    CodUint32 cap = static_cast<CodUint32>(quoted.size());
    const CodChar kSelect[] = "select * from ";
    std::memcpy(sql.str, kSelect, sizeof(kSelect) - 1);
    sql.len = sizeof(kSelect) - 1;
    // The terminating zero is appended like an ordinary character, under the same capacity check,
    // because qacPrepare below is given the bare pointer and not the length of sql.
    if (quoteIdent(&sql, cap, t->owner) != 0 || !codTextTryConcatChar(&sql, cap, '.') ||
        quoteIdent(&sql, cap, t->name) != 0 || !codTextTryConcatChar(&sql, cap, '\0')) {
        return -1;
    }
    QacHandle stmt = ctx->pump->hStmt2;
    if (qacPrepare(stmt, sql.str, -2) != 0) {
        return failed();
    }
    CodInt16 count = 0;
    if (qacNumResultCols(stmt, &count) != 0) {
        return failed();
    }
    CodUint64 need = 0;
    // The columns are examined before the column tag is written, so an unsupported one can still
    // end the rows part without leaving a column header that has no data.
    for (CodUint16 i = 0; i < static_cast<CodUint16>(count); ++i) {
        QacColumnDesc d = {};
        if (qacDescribeCol2(stmt, i, &d) != 0) {
            return failed();
        }
        const CodChar* typeName = "";
        if (rowsUnsupported(d.type, &typeName)) {
            // The unsupported type is reported as a warning against this table, and the return
            // value is 0. writeTable then completes the record, so the definition is exported
            // without rows.
            std::string what = std::string("export ") + typeName + " column";
            (void)notImplemented(what.c_str());
            expHandleWarnErrWithTab(ctx, t);
            return 0;
        }
        // Each column's space is rounded up to a multiple of 8, so a column of 13 bytes counts as
        // 16. The sum is kept in 64 bits so that many wide columns cannot wrap it before the limit
        // check below.
        need += (getColumnBindSize(d.size, d.type) + 7u) & ~7u;
    }
    if (t->isEncrypted) {
        COD_RAISE(ERR_QAC_ENCRYPT_OBJ, "cannot exp encrypted objects");
        return 0;
    }
    // The row buffers belong to the context and are shared by the tables. They are replaced only
    // when this table needs more than they hold, and the larger ones then stay for the tables that
    // follow. The new size is the need rounded up to a whole multiple of EXP_ROW_BUF_SIZE.
    if (need > ctx->rowAssist.bindBudSize) {
        CodUint64 size = (need + EXP_ROW_BUF_SIZE - 1) / EXP_ROW_BUF_SIZE * EXP_ROW_BUF_SIZE;
        // Checked on the rounded 64-bit size, because createRowAssist takes 32 bits and the cast
        // would silently drop the upper part.
        if (size > 0x7FFFFFFFu) {
            COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", "row", 0x7FFFFFFFu);
            return -1;
        }
        // The old buffers must be released first, since creating new ones in the same structure
        // would lose the pointers to them.
        destroyRowAssist(&ctx->rowAssist);
        if (createRowAssist(&ctx->rowAssist, static_cast<CodUint32>(size)) != 0) {
            return -1;
        }
    }
    // The column count goes into the dump as two raw bytes, so the variable written must have
    // exactly this type.
    CodUint16 n = static_cast<CodUint16>(count);
    if (expWriteU8(s, DUMP_TAG_COLUMNS) != 0 || expWriteBytes(s, &n, sizeof(n)) != 0) {
        return -1;
    }
    return doExportTableRows(ctx, t, count);
}

// Writes each grant on the table as an object record of its own, with its own begin and end. The
// privileges are first loaded into the context's object manager, and the loop then reads them from
// there by index.
CodResult writeTableGrants(ExpContext* ctx, const ExpTableDesc* t)
{
    ExpObjectManager* mngr = &ctx->objMngr;
    // The selected columns and their order are what expLoadPrivileges receives, the same for both
    // views. The ORDER BY gives the grants a fixed order by grantee and privilege.
    std::string sql = std::string("select grantor, grantee, privilege, owner, table_name, decode(grantable, 'Y', 1, 0) "
                                  "from ") +
                      (ctx->exportOther ? "dba_tab_privs" : "all_tab_privs") +
                      " where type='TABLE' and owner = :1 and table_name = :2 order by grantee, owner, table_name, "
                      "privilege";
    if (expLoadPrivileges(ctx, sql.c_str(), {t->owner, t->name}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    for (CodUint32 i = 0; i < expObjectPrivCount(mngr); ++i) {
        ExpObjPrivs* p = expObjectPrivGet(mngr, i);
        // The statement names the table alone when its owner made the grant. A grant made by
        // someone else qualifies the name with the owner, because the bare name would then be
        // looked up under the grantor.
        bool own = std::strcmp(p->grantor, t->owner) == 0;
        // The grantor is stored ahead of the statement, since the GRANT text itself does not say
        // who gave the privilege.
        if (exportObjectBegin(ctx, DUMP_TAG_TABLE_PRIV, t->owner) != 0 || expWriteStr(s, t->name) != 0 ||
            expWriteStr(s, t->space) != 0 || expWriteStr(s, p->grantor) != 0 || expWriteStr(s, p->grantee) != 0 ||
            expWriteU8(s, DUMP_TAG_STATEMENT) != 0 || expWriteFormat(s, "GRANT %s ON ", p->privilege) != 0 ||
            (!own && (expWriteIdent(s, t->owner) != 0 || expWriteString(s, ".") != 0)) ||
            expWriteIdent(s, t->name) != 0 || expWriteString(s, " TO ") != 0 || expWriteIdent(s, p->grantee) != 0 ||
            (p->grantOption != 0 && expWriteString(s, " WITH GRANT OPTION") != 0) || expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        // Ends the record opened by exportObjectBegin in this round; the next grant opens a new
        // one.
        exportObjectEnd(ctx);
    }
    return 0;
}

// Writes a call of SA_POLICY_ADMIN.APPLY_TABLE_POLICY for each label policy on the table, one
// object record per policy. The bound columns become the arguments of the call in the order in
// which they are bound.
CodResult writeLabelPolicies(ExpContext* ctx, const ExpTableDesc* t)
{
    CodChar policy[kName] = {0};
    CodChar schema[kName] = {0};
    CodChar table[kName] = {0};
    std::vector<CodChar> options(4000);
    std::vector<CodChar> labelFunction(4000);
    CodChar predicate[256] = {0};
    // The query selects *, so the bindings follow the column order of the view. The fourth column
    // is stepped over with skip, without which the options, the label function and the predicate
    // would each be read from the wrong column.
    ExpQuery q(ctx->pump->hStmt2);
    q.text(policy, kName, "policy name");
    q.text(schema, kName, "schema name");
    q.text(table, kName, "table name");
    q.skip();
    q.text(options.data(), 4000, "table options");
    q.text(labelFunction.data(), 4000, "label function");
    q.text(predicate, sizeof(predicate), "predicate");
    std::string sql = std::string("SELECT * FROM ") + (ctx->exportOther ? "DBA_SA_TABLE_POLICIES" : "ALL_SA_TABLE_POLICIES") +
                      " where schema_name = :1 and table_name = :2 order by policy_name";
    ExpStream* s = &ctx->stream;
    if (q.open(sql.c_str(), {t->owner, t->name}) != 0) {
        return -1;
    }
    return expFetchEach(q, [&] {
        if (exportObjectBegin(ctx, DUMP_TAG_LBAC_TABLE_POLICY, t->owner) != 0 || expWriteStr(s, t->name) != 0 ||
            expWriteU8(s, DUMP_TAG_STATEMENT) != 0 || expWriteString(s, " CALL SA_POLICY_ADMIN.APPLY_TABLE_POLICY ( ") != 0 ||
            expWriteLiteral(s, policy) != 0) {
            return -1;
        }
        // The policy name has been written as the first argument, so these five each bring their
        // comma along. All of them are literals, and an empty value still takes its place, which
        // keeps the later arguments in position.
        for (const CodChar* v : {static_cast<const CodChar*>(schema), static_cast<const CodChar*>(table),
                                 static_cast<const CodChar*>(options.data()),
                                 static_cast<const CodChar*>(labelFunction.data()),
                                 static_cast<const CodChar*>(predicate)}) {
            if (expWriteString(s, " ,") != 0 || expWriteLiteral(s, v) != 0) {
                return -1;
            }
        }
        if (expWriteString(s, ")") != 0 || expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        exportObjectEnd(ctx);
        return 0;
    });
}

// Writes the complete record of one table and then its grants and label policies. It runs inside
// the fetch loop of doExportTables, which keeps hStmt1 busy, so the queries for a single table use
// hStmt2. Returning -1 stops that loop and the export; a table that can only be warned about
// returns 0.
CodResult writeTable(ExpContext* ctx, ExpTableDesc* t)
{
    // Tested before exportObjectBegin, so a skipped external table leaves no begun record in the
    // dump and is not counted.
    if (std::strcmp(t->tableType, "EXTERNAL") == 0) {
        (void)notImplemented("export external table");
        expHandleWarnErrWithTab(ctx, t);
        return 0;
    }
    ExpStream* s = &ctx->stream;
    if (exportObjectBegin(ctx, DUMP_TAG_TABLE, t->owner) != 0) {
        return -1;
    }
    expMarkUsedSpace(ctx, t->space);
    CodUint8 partitioned = static_cast<CodUint8>(t->partitioned);
    CodUint8 sharded = static_cast<CodUint8>(t->sharded);
    // The order of these calls is the order of the parts in the record: names and flags, types,
    // CREATE TABLE, LOB storage, distribution, partitions, comments, rows. The types precede the
    // statement that uses them. hasLobCol is read after writeCreateTable, whose column export
    // works on the same descriptor.
    if (expWriteStr(s, t->name) != 0 || expWriteStr(s, t->space) != 0 || expWriteU8(s, partitioned) != 0 ||
        expWriteU8(s, sharded) != 0 || writeTypeItems(ctx, t) != 0 || writeCreateTable(ctx, t) != 0 ||
        (t->hasLobCol && writeLobStorage(ctx, t) != 0) || (t->sharded != 0 && writeDistribution(ctx, t) != 0) ||
        (t->partitioned != 0 && exportTablePartDef(ctx, t) != 0) || doExportColComments(ctx, t->owner, t->name) != 0 ||
        doExportComments(ctx, t->owner, t->name, COD_FALSE) != 0 || writeRows(ctx, t) != 0) {
        return -1;
    }
    // The table's record ends before the grants and policies, because these open records of their
    // own.
    exportObjectEnd(ctx);
    ctx->summary.tableCount++;
    if (writeTableGrants(ctx, t) != 0 || (ctx->isSupportLbac && writeLabelPolicies(ctx, t) != 0)) {
        return -1;
    }
    return 0;
}

}  // namespace

// Writes the tablespace names as one comma-separated, zero-terminated text behind its tag and adds
// each name to the context's object manager. The names carry no quotes. If the view has no rows,
// the text is empty but the tag and the zero are still written.
CodResult exportTablespaces(ExpContext* ctx)
{
    exportRecordProgress(ctx, "  Exporting %s...", "tablespaces");
    CodChar name[kName] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(name, kName, "tablespace name");
    ExpStream* s = &ctx->stream;
    bool first = true;
    // The query is opened before the tag is written, so a view that cannot be read fails without
    // leaving a started list.
    if (q.open(ctx->exportOther ? "select tablespace_name from dba_tablespaces order by tablespace_name"
                                : "select tablespace_name from user_tablespaces order by tablespace_name",
               {}) != 0 ||
        expWriteU8(s, DUMP_TAG_TABLESPACES) != 0 || expFetchEach(q, [&] {
            // The list is read back split at commas.
            if (std::strchr(name, ',') != nullptr) {
                COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a tablespace name holds a comma");
                return -1;
            }
            CodResult r = ((!first && expWriteString(s, ",") != 0) || expWriteString(s, name) != 0 ||
                           expSpaceAdd(&ctx->objMngr, name) != 0)
                              ? -1
                              : 0;
            first = false;
            return r;
        }) != 0 ||
        expWriteBytes(s, "", 1) != 0) {
        return -1;
    }
    // Called once the whole list has been added. In exportWithTables this happens before the
    // tables, whose writer marks the tablespaces they use through expMarkUsedSpace.
    expInitSpaceSet(&ctx->objMngr);
    return 0;
}

// Runs a table query and writes each row it returns through writeTable. The SQL must select
// exactly the columns bound here in this order, 24 of them, as both table queries in kCategories
// do; a column added to one place has to be added to the others.
CodResult doExportTables(ExpContext* ctx, const CodChar* sql)
{
    // One descriptor serves all rows of the query. A fetch refills the fields bound below, but it
    // does not touch the others, such as hasLobCol and hasUdtCol.
    ExpTableDesc t = {};
    // This statement stays open while the tables are written, so code called from the fetch loop
    // must not run its own query on hStmt1.
    ExpQuery q(ctx->pump->hStmt1);
    q.text(t.owner, kName, "owner");
    q.text(t.name, kName, "table name");
    q.text(t.space, kName, "tablespace name");
    q.integer(&t.iniTrans, 0);
    q.integer(&t.maxTrans, 0);
    q.integer(&t.pctFree, 0);
    q.bigint(&t.blocks, 0);
    q.integer(&t.partitioned, 0);
    q.text(t.tableType, sizeof(t.tableType), "table type");
    q.integer(&t.sharded, 0);
    q.integer(&t.noLogging, 0);
    q.text(t.columComp, sizeof(t.columComp), "table compression");
    q.text(t.columCompLevel, sizeof(t.columCompLevel), "table compression level");
    q.text(t.encrypting, sizeof(t.encrypting), "table encryption");
    // The -1 agrees with the nvl in the table queries and is the value for which writeMcolTtl
    // writes no clause.
    q.bigint(&t.mcolTTL, -1);
    q.integer(&t.isGtt, 0);
    q.integer(&t.preserveRows, 0);
    q.integer(&t.segDeferred, 0);
    q.integer(&t.duplicated, 0);
    q.integer(&t.mcolEnable, 0);
    q.integer(&t.transform, 0);
    q.integer(&t.compact, 0);
    q.integer(&t.buildAc, 0);
    q.integer(&t.degree, 0);
    if (q.open(sql, {}) != 0) {
        return -1;
    }
    return expFetchEach(q, [&] { return writeTable(ctx, &t); });
}

namespace {

// One kind of object in the tables mode: the name shown as progress, the function that runs the
// query and writes its rows, and the query itself, cut where the owner and the table name are
// inserted. Both variants must deliver the same columns, since the same writer reads them.
struct Category {
    const CodChar* name;
    CodResult (*writer)(ExpContext*, const CodChar*);
    // The pieces between O (owner) and N (table): {user before O, user between O and N, user after N}.
    const CodChar* user[3];
    // The same three pieces for the dba views, used when exportOther is set. Here the owner is a
    // condition of the query, while the user queries select it as a constant in the place of the
    // owner column.
    const CodChar* dba[3];
};

// The order of the entries is the order in the dump. Tables come first because the rest refers to
// them, and foreign keys come last because the primary keys they refer to have to exist. A null
// third user piece, as in the primary keys entry, makes composeCategory build the user query with
// composeUserPrimaryKeys.
const Category kCategories[] = {
    {"tables",
     doExportTables,
     {"select to_char(",
      "), tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, "
      "decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', "
      "1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE "
      "'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, "
      "'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), "
      "decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), "
      "decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from user_tables tab LEFT JOIN USER_TAB_ENCRYPTED enc ON "
      "enc.table_name = tab.table_name where tab.table_name not in (select mview_name from user_mviews) and "
      "tab.database_maintained = 'N' and tab.table_name = ",
      ""},
     {"select tab.owner, tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, "
      "decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', "
      "1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE "
      "'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, "
      "'SYS$SESSION', 1, 0),  decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), "
      "decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), "
      "decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from dba_tables tab LEFT JOIN DBA_TAB_ENCRYPTED enc ON "
      "enc.owner = tab.owner and enc.table_name = tab.table_name where tab.table_name not in (select mview_name from "
      "dba_mviews) and tab.database_maintained = 'N' and tab.owner = ",
      " and tab.table_name = ", ""}},
    {"access constraints",
     doExportAcs,
     {"select to_char(",
      "), ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name,tablespace_name from user_acs "
      "where table_name =",
      ""},
     {"select owner, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name from "
      "dba_acs where table_owner =",
      " and table_name = ", " order by owner, ac_name"}},
    {"indexes",
     doExportIndexes,
     {"select to_char (",
      "), index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), "
      "decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, "
      "decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from user_indexes where "
      "database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED "
      "NORMAL/REV', 'COLUMNAR', 'RTREE') and table_name = ",
      ""},
     {"select owner, index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), "
      "decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, "
      "decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from dba_indexes where "
      "database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED "
      "NORMAL/REV', 'COLUMNAR', 'RTREE') and table_owner = ",
      " and table_name = ", ""}},
    {"other constraints",
     doExportTableConstraints,
     {"select to_char(",
      "), c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, 'GENERATED "
      "NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from user_constraint_defs c left join "
      "user_indexes i on i.index_name = c.index_name join user_tables t on c.database_maintained = 'N' and "
      "c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.table_name = t.table_name and c.table_name = ",
      ""},
     {"select c.owner, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, "
      "'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from dba_constraint_defs c "
      "left join dba_indexes i on i.index_name = c.index_name  and c.index_owner = i.owner join dba_tables t on "
      "c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.owner = "
      "t.owner and c.table_name = t.table_name and c.owner = ",
      " and c.table_name = ", ""}},
    {"primary keys",
     doExportPrimaryKeys,
     {"select to_char(", "), c.constraint_name, c.table_name, t.tablespace_name, to_char(", nullptr},
     {"select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type,c.status, "
      "c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from dba_constraints c, dba_tables "
      "t, dba_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name = i.index_name  "
      "and c.index_owner = i.owner and c.owner = t.owner and c.table_name = t.table_name and t.owner = ",
      "and t.table_name = ", ""}},
    {"foreign keys",
     doExportForeignKeys,
     {"select to_char(",
      "), c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, c.delete_rule, "
      "c.update_rule, c.status, c.validated from user_constraints c, user_tables t where c.database_maintained = 'N' "
      "and c.constraint_type = 'R' and c.table_name = t.table_name and t.table_name = ",
      ""},
     {"select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, "
      "c.delete_rule, c.update_rule, c.status, c.validated from dba_constraints c, dba_tables t where "
      "c.database_maintained = 'N' and c.constraint_type = 'R' and c.owner = t.owner and c.table_name = t.table_name "
      "and t.owner = ",
      " and t.table_name = ", ""}},
};
// Stops the build when an entry is added or removed, as a reminder that the categories and their
// order shape the dump.
static_assert(sizeof(kCategories) / sizeof(kCategories[0]) == 6, "table categories");

CodResult overflow()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

// Appends a piece to the statement in the context's SQL buffer and advances its length. It writes
// no terminator; composeCategory adds that once the statement is complete.
CodResult concat(CodText* text, const CodChar* piece)
{
    size_t n = std::strlen(piece);
    // Equality is refused too, which keeps one byte free: the longest text accepted has
    // EXP_SQL_BUF_SIZE - 1 bytes, and the terminator then takes the last place.
    if (text->len + n >= EXP_SQL_BUF_SIZE) {
        return overflow();
    }
    std::memcpy(text->str + text->len, piece, n);
    text->len += static_cast<CodUint32>(n);
    return 0;
}

// The user views' primary-key query names the owner twice and the table after its join.
CodResult composeUserPrimaryKeys(CodText* sql, const ExpTable& e)
{
    // The owner stands in for both c.owner and c.index_owner of the dba query, so the two variants
    // return the same ten columns to doExportPrimaryKeys.
    return (concat(sql, "select to_char(") != 0 || exportConcatStr(sql, e.owner) != 0 ||
            concat(sql, "), c.constraint_name, c.table_name, t.tablespace_name, to_char(") != 0 ||
            exportConcatStr(sql, e.owner) != 0 ||
            concat(sql, ") ,t.table_type, c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), "
                        "i.tablespace_name from user_constraints c, user_tables t, user_indexes i where "
                        "c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name = i.index_name and "
                        "c.table_name =t.table_name and c.table_name = ") != 0 ||
            exportConcatStr(sql, e.table) != 0)
               ? -1
               : 0;
}

// Builds the query of one category for one table in ctx->sqlBuf, choosing the user or the dba
// pieces by exportOther. The buffer is reused by the next call, so the statement has to be run
// before another one is composed. The names are inserted by exportConcatStr, the fixed pieces by
// concat.
CodResult composeCategory(ExpContext* ctx, const Category& c, const ExpTable& e)
{
    CodText sql = {ctx->sqlBuf, 0, 0};
    CodResult rc = 0;
    // Must be tested before the general user branch, which would pass the null piece to concat and
    // on to strlen.
    if (!ctx->exportOther && c.user[2] == nullptr) {
        rc = composeUserPrimaryKeys(&sql, e);
    } else if (!ctx->exportOther) {
        rc = (concat(&sql, c.user[0]) != 0 || exportConcatStr(&sql, e.owner) != 0 || concat(&sql, c.user[1]) != 0 ||
              exportConcatStr(&sql, e.table) != 0 || concat(&sql, c.user[2]) != 0)
                 ? -1
                 : 0;
    } else {
        rc = (concat(&sql, c.dba[0]) != 0 || exportConcatStr(&sql, e.owner) != 0 || concat(&sql, c.dba[1]) != 0 ||
              exportConcatStr(&sql, e.table) != 0 || concat(&sql, c.dba[2]) != 0)
                 ? -1
                 : 0;
    }
    if (rc != 0) {
        return -1;
    }
    sql.str[sql.len] = '\0';
    return 0;
}

// A missing table is a warning while another named one exists; when none does, the export has
// nothing to do and fails with the last one's error instead of a dump of nothing.
CodResult checkTablesExist(ExpContext* ctx, List* tables)
{
    // Remembers whether a table has been found so far, which decides at the last name between a
    // warning and a failure.
    bool anyFound = false;
    // Other users' tables are read from the dba views, so a user without the dba privilege is
    // turned away before the first query.
    if (ctx->exportOther && !ctx->hasDBAPriv) {
        COD_RAISE(ERR_QAC_INVALID_PUMP_PRIV, "%s may not %s other users", "non-dbas", "export");
        return -1;
    }
    for (CodUint32 i = 0; i < tables->count; ++i) {
        const ExpTable& e = *static_cast<const ExpTable*>(listGet(tables, i));
        CodChar found[kName] = {0};
        ExpQuery q(ctx->pump->hStmt1);
        q.text(found, kName, "table name");
        CodBool got = COD_FALSE;
        CodResult rc = ctx->exportOther
                           ? q.open("select table_name from dba_tables where owner = :1 and table_name = :2",
                                    {e.owner, e.table})
                           : q.open("select table_name from user_tables where table_name = :1", {e.table});
        // Fetches at most one row: got tells whether the table exists, while a failed query is an
        // error and not a missing table.
        if (rc != 0 || q.fetch(&got) != 0) {
            return -1;
        }
        if (got) {
            anyFound = true;
            continue;
        }
        COD_RAISE(ERR_QAC_TABLE_NOT_FOUND, "table %s.%s does not exist", e.owner, e.table);
        ctx->pump->termWithWarning = COD_TRUE;
        // Fails only at the last name with nothing found before it. With two missing tables, the
        // first is shown as a warning and the second returns -1. If the first exists and the
        // second does not, the second is a warning too and the result is 0.
        if (!anyFound && i + 1 == tables->count) {
            return -1;
        }
        pumpShowLastError(ctx->pump);
    }
    return 0;
}

// Copies n bytes and terminates them, cutting the name at kName - 1 bytes so that the zero fits.
// The source needs no terminator, which lets the caller pass a part of a longer text.
void copyCut(CodChar out[kName], const CodChar* from, size_t n)
{
    n = n < kName - 1 ? n : kName - 1;
    std::memcpy(out, from, n);
    out[n] = '\0';
}

}  // namespace

// Runs the tables mode: converts and splits the list of names, gives each an owner, checks that
// the tables exist, and writes the tablespaces and then the categories. Whether the user or the
// dba views are read has to be settled for the whole list before the first of these queries, so
// the names are all resolved first.
CodResult exportWithTables(ExpContext* ctx)
{
    QacPump* pump = ctx->pump;
    // The entries are allocated from the context's export memory through expAllocMemory, so they
    // live as long as that memory and are not freed one by one.
    if (listCreate2(expAllocMemory, &ctx->memory, 64, sizeof(ExpTable), &ctx->tables) != 0) {
        return failed();
    }
    const CodChar* given = pumpParamStr(pump, QAC_EXP_TABLES);
    auto src = static_cast<CodUint16>(ctx->oriEnvCharset);
    std::vector<CodChar> converted(kListBytes);
    // The conversion receives the address of this pointer, so the result is read through list
    // afterwards and not through converted.
    CodChar* list = converted.data();
    if (pumpConvArgs(given, &list, kListBytes, src, ctx->summary.charset) != 0) {
        return -1;
    }
    std::string text(list);
    // The login user is the owner of names without one, in the server's character set like them.
    std::string loginUser;
    if (expLoginUserInDumpCharset(ctx, &loginUser) != 0) {
        return -1;
    }
    std::vector<CodText> index;
    if (expSplitNameList(text, "tables", &index) != 0) {
        return -1;
    }
    for (const CodText& name : index) {
        CodPointer item = nullptr;
        if (listNew(ctx->tables, &item) != 0) {
            return failed();
        }
        auto* e = static_cast<ExpTable*>(item);
        // The first dot separates the owner from the table. For HR.EMP, six bytes long, the owner
        // takes 2 bytes and the table 6 - 2 - 1 = 3; in A.B.C the table part is B.C.
        const auto* dot = static_cast<const CodChar*>(std::memchr(name.str, '.', name.len));
        if (dot != nullptr) {
            size_t ownerLen = static_cast<size_t>(dot - name.str);
            copyCut(e->owner, name.str, ownerLen);
            copyCut(e->table, dot + 1, name.len - ownerLen - 1);
            if (strcasecmp(e->owner, loginUser.c_str()) == 0) {
                // The login user in another letter case: its objects are found under its own spelling.
                copyCut(e->owner, loginUser.c_str(), loginUser.size());
            } else if (!ctx->exportOther) {
                // A single foreign owner switches the whole run to the dba views, including the
                // login user's own tables in the same list. The flag is not set back by later
                // names.
                ctx->exportOther = COD_TRUE;
            }
        } else {
            copyCut(e->owner, loginUser.c_str(), loginUser.size());
            copyCut(e->table, name.str, name.len);
        }
    }
    // A missing table that was only warned about stays in the list. The category queries filter by
    // its name and so return no rows for it.
    if (checkTablesExist(ctx, ctx->tables) != 0) {
        return -1;
    }
    exportRecordProgress(ctx, "Start export table [%s] from %s view", given, ctx->exportOther ? "dba" : "user");
    // Uses hStmt1 and reads it to the end before the categories start, whose table query runs on
    // the same statement.
    if (exportTablespaces(ctx) != 0) {
        return -1;
    }
    // The categories form the outer loop, so one kind of object is written for all named tables
    // before the next begins. A foreign key between two of the named tables thus follows both
    // tables and the primary key it refers to, whatever the order of the names.
    for (const Category& c : kCategories) {
        exportRecordProgress(ctx, "  Exporting %s...", c.name);
        for (CodUint32 i = 0; i < ctx->tables->count; ++i) {
            const auto* e = static_cast<const ExpTable*>(listGet(ctx->tables, i));
            // Composing and running alternate, because both use the one SQL buffer of the context.
            // The first failure ends the export, and the remaining tables and categories are not
            // tried.
            if (composeCategory(ctx, c, *e) != 0 || c.writer(ctx, ctx->sqlBuf) != 0) {
                return -1;
            }
        }
    }
    return 0;
}
