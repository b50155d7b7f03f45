/*
 * exp_column.cpp
 *    The column list of a CREATE TABLE statement, the comments of tables, views and columns, and
 *    the CREATE FORCE VIEW statement. Every name from the dictionary is written quoted and every
 *    comment as a literal, so that a name or text holding a quote stays one name or one text.
 */
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exp_query_internal.h"
#include "exp_table_internal.h"
#include "exp_text_internal.h"

namespace {

// Capacity of every buffer that receives a dictionary name. The name arrays and the sizes given to
// the query bindings both use it, so they cannot drift apart.
constexpr CodUint32 kName = DUMP_NAME_SIZE;
constexpr CodUint32 kCommentSize = 4096;

// One row of the column query. exportTableColumns binds these fields once and each fetch
// overwrites them, so a value that must outlive its row has to be copied.
struct ExpColumnDesc {
    CodChar name[kName];
    CodChar dataTypeOwner[kName];
    CodChar dataType[kName];
    CodInt32 size;
    // -1 stands for null here and in scale, while 0 is a declared value: a scale of 0 gives a
    // clause such as "(10, 0)", a scale of -1 gives none.
    CodInt32 precision;
    CodInt32 scale;
    CodInt32 nullable;
    // 1 when the length was declared in characters; writeType then takes charLength instead of
    // size and adds the word CHAR.
    CodInt32 charUsed;
    CodChar columComp[13];
    CodChar columCompLevel[7];
    CodChar columEncoding[18];
    // The algorithm name, or ENCRYPT_NONE when the column query finds no matching encryption row.
    CodChar columEncrypting[18];
    CodChar defaultValue[4096];
    CodInt32 charLength;
};

// Builds a text entry whose length leaves out the terminator: sizeof("BLOB") is 5, so the length
// is 4. The const_cast only satisfies the type of the pointer member; the characters belong to a
// string literal and must not be written to.
#define EXP_SIZE_FREE(word) {const_cast<CodChar*>(word), sizeof(word) - 1, 0}

// Sorted: a type whose name starts with one of them takes no size clause ("TIME" covers
// "TIMESTAMP WITH TIME ZONE").
CodText gSizeFreePrefixes[] = {
    EXP_SIZE_FREE("BLOB"),  EXP_SIZE_FREE("BOOLEAN"), EXP_SIZE_FREE("CLOB"), EXP_SIZE_FREE("DATE"),
    EXP_SIZE_FREE("JSON"),  EXP_SIZE_FREE("NCLOB"),   EXP_SIZE_FREE("ROWID"), EXP_SIZE_FREE("TIME"),
    EXP_SIZE_FREE("XMLTYPE"),
};
constexpr CodUint32 kSizeFreeCount = sizeof(gSizeFreePrefixes) / sizeof(gSizeFreePrefixes[0]);
// The pointer table below is filled by hand. This assertion stops the build when a prefix is
// added, because a forgotten pointer would be null and sizeFreeTypeCompare would dereference it.
static_assert(kSizeFreeCount == 9, "size-free prefixes");
CodPointer gSizeFreeItems[kSizeFreeCount] = {
    &gSizeFreePrefixes[0], &gSizeFreePrefixes[1], &gSizeFreePrefixes[2], &gSizeFreePrefixes[3], &gSizeFreePrefixes[4],
    &gSizeFreePrefixes[5], &gSizeFreePrefixes[6], &gSizeFreePrefixes[7], &gSizeFreePrefixes[8],
};
// The set that isSizeFree searches. The items must keep the sorted order of the prefixes, or the
// binary search can miss an entry that is present.
const CodBsMemberSet gTypeFreeSet = {nullptr, gSizeFreeItems, kSizeFreeCount};

// Types that take at most one number, the precision: FLOAT with precision 10 becomes "FLOAT(10)",
// and with -1 it stays "FLOAT".
constexpr const CodChar* kIntegerSized[] = {"FLOAT",          "BINARY_FLOAT",    "TINYINT",        "SMALLINT",
                                            "INTEGER",        "BIGINT",          "BINARY_TINYINT", "BINARY_SMALLINT",
                                            "BINARY_INTEGER", "BINARY_BIGINT"};

ExpStream* out(ExpContext* ctx)
{
    return &ctx->stream;
}

// The type name against a prefix, character by character over the prefix: equal when the name
// starts with it.
CodInt32 sizeFreeTypeCompare(const CodBsMemberSet* memberSet, const void* target, CodUint32 index)
{
    const auto* type = static_cast<const CodChar*>(target);
    const auto* prefix = static_cast<const CodText*>(memberSet->items[index]);
    // A type shorter than the prefix is not read past its end: its terminator differs from the
    // prefix character at that place and ends the loop. For "CHAR" against "CLOB" the second
    // characters decide, 'H' < 'L', so the result is -1.
    for (CodUint32 i = 0; i < prefix->len; ++i) {
        auto a = static_cast<signed char>(type[i]);
        auto b = static_cast<signed char>(prefix->str[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return 0;
}

// Any index found will do, since only the presence of a matching prefix counts. The comparison is
// case-sensitive, unlike the strcasecmp tests in writeType.
bool isSizeFree(const CodChar* type)
{
    return codBinarySearch(&gTypeFreeSet, type, sizeFreeTypeCompare, nullptr) != COD_INVALID_INDEX;
}

// Compares whole names without regard to case. "NCHAR" does not match "CHAR", so callers list each
// variant they mean.
bool anyOf(const CodChar* type, std::initializer_list<const CodChar*> names)
{
    for (const CodChar* n : names) {
        if (strcasecmp(type, n) == 0) {
            return true;
        }
    }
    return false;
}

// The type name begins with the option's words, as whole words.
bool startsWithWords(const CodChar* type, const CodChar* words)
{
    size_t n = std::strlen(words);
    // Reading type[n] stays inside the string, because an equal comparison over n characters
    // proves that type has at least that many. "INTERVAL DAY TO SECOND" matches itself or itself
    // followed by a blank, but not a longer word such as "INTERVAL DAY TO SECONDS".
    return strncasecmp(type, words, n) == 0 && (type[n] == '\0' || type[n] == ' ');
}

// Writes "(6)" for 6 and "(0)" for 0. For -1 it writes nothing and still reports success, so
// callers can chain it between two pieces of a type name.
CodResult exportColumnSizeDefInteger(ExpContext* ctx, const CodInt32* value)
{
    return *value == -1 ? 0 : expWriteFormat(out(ctx), "(%d)", *value);
}

// Appends the subtype, dimensions and reference id of a geometry column: POINT with Z and srid
// 4326 gives "(POINTZ,4326)". It reads on hStmt3 because hStmt2 is still fetching the rows of the
// column query.
CodResult writeGeometryMode(ExpContext* ctx, const ExpTableDesc* table, const ExpColumnDesc& col)
{
    CodInt32 hasZ = 0;
    CodInt32 hasM = 0;
    CodInt32 srid = 0;
    CodChar geomType[24] = {0};
    ExpQuery q(ctx->pump->hStmt3);
    q.integer(&hasZ, 0);
    q.integer(&hasM, 0);
    q.integer(&srid, 0);
    q.text(geomType, sizeof(geomType), "geometry subtype");
    CodBool got = COD_FALSE;
    if (q.open("select tg.HAS_Z, tg.HAS_M, tg.SRID, tg.SUBTYPE from GEOMETRY_COLUMN_TYPE_MODE tg where tg.OWNER = :1 "
               "and tg.TABLE_NAME = :2 and tg.COLUMN_NAME = :3 ",
               {table->owner, table->name, col.name}) != 0 ||
        q.fetch(&got) != 0) {
        return -1;
    }
    // Without a mode row, or with an empty subtype, the column keeps the plain type name. That
    // counts as success.
    if (!got || geomType[0] == '\0') {
        return 0;
    }
    // The closing parenthesis is written separately below, since the srid part is optional and 0
    // leaves it out.
    if (expWriteFormat(out(ctx), "(%s%s%s", geomType, hasZ != 0 ? "Z" : "", hasM != 0 ? "M" : "") != 0 ||
        (srid != 0 && expWriteFormat(out(ctx), ",%d", srid) != 0)) {
        return -1;
    }
    return expWriteString(out(ctx), ")");
}

// Writes the type with its size clause. The order of the tests matters: owned types come first,
// then types whose name is split around a number, then the size-free ones, and the general rules
// on scale and length take what is left.
CodResult writeType(ExpContext* ctx, ExpTableDesc* table, const ExpColumnDesc& col)
{
    ExpStream* s = out(ctx);
    const CodChar* type = col.dataType;
    // A type with an owner is user-defined and is written as two quoted names joined by a dot. It
    // gets no size clause; only MDSYS.ST_GEOMETRY gets an addition, its geometry mode.
    if (col.dataTypeOwner[0] != '\0') {
        table->hasUdtCol = COD_TRUE;
        if (expWriteIdent(s, col.dataTypeOwner) != 0 || expWriteString(s, ".") != 0 || expWriteIdent(s, type) != 0) {
            return -1;
        }
        if (strcasecmp(col.dataTypeOwner, "MDSYS") == 0 && strcasecmp(type, "ST_GEOMETRY") == 0) {
            return writeGeometryMode(ctx, table, col);
        }
        return 0;
    }
    // A precision the dictionary leaves null (-1) was never declared: the type goes without it
    // and takes the server's default again, "(-1)" being no precision at all.
    if (strcasecmp(type, "TIMESTAMP") == 0) {
        // This has to be settled before isSizeFree, whose prefix "TIME" matches as well and would
        // drop the precision. Precision 6 gives "TIMESTAMP(6)".
        return (expWriteString(s, type) != 0 || exportColumnSizeDefInteger(ctx, &col.precision) != 0) ? -1 : 0;
    }
    // The numbers sit inside the type name, so it is written in pieces. Precision belongs to the
    // day and scale to the seconds: 2 and 6 give "INTERVAL DAY(2) TO SECOND(6)".
    if (startsWithWords(type, "INTERVAL DAY TO SECOND")) {
        return (expWriteString(s, " INTERVAL DAY") != 0 || exportColumnSizeDefInteger(ctx, &col.precision) != 0 ||
                expWriteString(s, " TO SECOND") != 0 || exportColumnSizeDefInteger(ctx, &col.scale) != 0)
                   ? -1
                   : 0;
    }
    if (startsWithWords(type, "INTERVAL YEAR TO MONTH")) {
        return (expWriteString(s, " INTERVAL YEAR") != 0 || exportColumnSizeDefInteger(ctx, &col.precision) != 0 ||
                expWriteString(s, " TO MONTH ") != 0)
                   ? -1
                   : 0;
    }
    // From here on the name is already in the stream, and the remaining branches may only append a
    // clause to it.
    if (expWriteString(s, type) != 0) {
        return -1;
    }
    if (isSizeFree(type)) {
        return 0;
    }
    if (strcasecmp(type, "NUMBER") == 0) {
        // Scale decides whether the clause is written: 10 and 2 give "NUMBER(10, 2)", while a
        // scale of -1 leaves "NUMBER" alone.
        return col.scale == -1 ? 0 : expWriteFormat(s, "(%d, %d)", col.precision, col.scale);
    }
    // Checked before the general scale rule further down, which would otherwise give these types a
    // second number whenever the dictionary reports a scale.
    for (const CodChar* n : kIntegerSized) {
        if (strcasecmp(type, n) == 0) {
            return exportColumnSizeDefInteger(ctx, &col.precision);
        }
    }
    if (strcasecmp(type, "DOUBLE") == 0) {
        if (col.precision == -1 && col.scale == -1) {
            return 0;
        }
        // The scale can only stand second, so a missing precision is filled with 255: precision -1
        // with scale 2 gives "(255,2)". With a precision of 10 and no scale the clause is "(10)".
        if (expWriteFormat(s, "(%d", col.precision == -1 ? 255 : col.precision) != 0 ||
            (col.scale != -1 && expWriteFormat(s, ",%d", col.scale) != 0)) {
            return -1;
        }
        return expWriteString(s, ")");
    }
    if (col.scale != -1) {
        return expWriteFormat(s, "(%d, %d)", col.precision, col.scale);
    }
    if (anyOf(type, {"VARCHAR", "CHAR"})) {
        // A length declared in characters keeps its unit, for example "(20 CHAR)". Otherwise the
        // data length is written without a unit.
        return col.charUsed == 1 ? expWriteFormat(s, "(%d CHAR)", col.charLength) : expWriteFormat(s, "(%d)", col.size);
    }
    if (anyOf(type, {"NCHAR", "NVARCHAR"})) {
        // National character types count in characters, so the character length is written and not
        // the data length.
        return expWriteFormat(s, "(%d)", col.charLength);
    }
    return expWriteFormat(s, "(%d)", col.size);
}

// Takes NOT NULL from the constraint rows and not from the nullable field, so that a constraint's
// own name and state survive the export. A column without such a row gets nothing. The query uses
// hStmt3 while hStmt2 is still fetching columns.
CodResult writeNotNulls(ExpContext* ctx, const ExpTableDesc* table, const ExpColumnDesc& col)
{
    CodChar name[kName] = {0};
    CodInt32 userNamed = 0;
    CodChar status[16] = {0};
    CodChar validated[16] = {0};
    ExpQuery q(ctx->pump->hStmt3);
    q.text(name, sizeof(name), "constraint name");
    q.integer(&userNamed, 0);
    q.text(status, sizeof(status), "constraint status");
    q.text(validated, sizeof(validated), "constraint validation");
    // exportOther selects the dba views, which need the owner as a first bind; the user views
    // cover the login's own objects and take one bind less. The value list must follow the
    // placeholders of the statement chosen.
    CodResult rc = ctx->exportOther
                       ? q.open("select c.constraint_name, decode(generated, 'USER NAME', 1, 0), c.status, c.validated "
                                "from  dba_constraint_defs c, dba_cons_columns c_col where internal_type = 4 and "
                                "c_col.owner = c.owner and c_col.constraint_name = c.constraint_name and "
                                "c_col.table_name = c.table_name and c.owner = :1 and c.table_name = :2 and "
                                "c_col.column_name = :3",
                                {table->owner, table->name, col.name})
                       : q.open("select c.constraint_name, decode(generated, 'USER NAME', 1, 0), c.status, c.validated "
                                "from  user_constraint_defs c, user_cons_columns c_col where internal_type = 4 and "
                                "c_col.constraint_name = c.constraint_name and c_col.table_name = c.table_name and "
                                "c.table_name = :1 and c_col.column_name = :2",
                                {table->name, col.name});
    if (rc != 0) {
        return -1;
    }
    return expFetchEach(q, [&] {
        // Only a name given by a user is written; otherwise the server names the constraint again
        // on import. A named one comes out as CONSTRAINT "NN1" NOT NULL, followed by its states.
        return ((userNamed == 1 &&
                 (expWriteString(out(ctx), " CONSTRAINT ") != 0 || expWriteIdent(out(ctx), name) != 0)) ||
                expWriteString(out(ctx), " NOT NULL ") != 0 || exportConstraintStates(ctx, status, validated) != 0)
                   ? -1
                   : 0;
    });
}

// Writes one complete column definition in a fixed clause order: name, type, default, NOT NULL,
// compression, encoding, encryption. On the way it raises flags in the table descriptor, which are
// therefore complete only after the last column.
CodResult writeColumn(ExpContext* ctx, ExpTableDesc* table, const ExpColumnDesc& col)
{
    ExpStream* s = out(ctx);
    if (anyOf(col.dataType, {"CLOB", "BLOB", "NCLOB", "XMLTYPE"})) {
        table->hasLobCol = COD_TRUE;
    }
    if (strcasecmp(col.columEncrypting, "ENCRYPT_NONE") != 0) {
        table->isEncrypted = COD_TRUE;
    }
    if (expWriteIdent(s, col.name) != 0 || expWriteString(s, " ") != 0 || writeType(ctx, table, col) != 0) {
        return -1;
    }
    // The default is an SQL expression and goes out as it stands. Written as a literal, a call
    // such as SYSDATE would turn into a string.
    if (col.defaultValue[0] != '\0' && (expWriteString(s, " DEFAULT ") != 0 || expWriteString(s, col.defaultValue) != 0)) {
        return -1;
    }
    if (writeNotNulls(ctx, table, col) != 0) {
        return -1;
    }
    if (col.columComp[0] != '\0') {
        CodResult rc = col.columCompLevel[0] != '\0'
                           ? expWriteFormat(s, " COMPRESSION %s %s ", col.columComp, col.columCompLevel)
                           : expWriteFormat(s, " COMPRESSION %s ", col.columComp);
        if (rc != 0) {
            return -1;
        }
    }
    // AUTO is left out like an empty value, so the clause appears only for a specific encoding.
    if (col.columEncoding[0] != '\0' && std::strcmp(col.columEncoding, "AUTO") != 0 &&
        expWriteFormat(s, " ENCODING %s ", col.columEncoding) != 0) {
        return -1;
    }
    // The algorithm is written as a quoted literal, unlike the compression and encoding words
    // above, which are bare keywords.
    if (col.columEncrypting[0] != '\0' && std::strcmp(col.columEncrypting, "ENCRYPT_NONE") != 0 &&
        (expWriteString(s, " ENCRYPT USING ") != 0 || expWriteLiteral(s, col.columEncrypting) != 0 ||
         expWriteString(s, " ") != 0)) {
        return -1;
    }
    return 0;
}

// Primary keys of an "EPC" table live inside its column list.
CodResult writeInlinePrimaryKeys(ExpContext* ctx, const ExpTableDesc* table)
{
    CodChar name[kName] = {0};
    CodChar tableName[kName] = {0};
    CodChar space[kName] = {0};
    CodInt32 generated = 0;
    // The caller has fetched its last column row by now, so hStmt2 can be used again.
    ExpQuery q(ctx->pump->hStmt2);
    q.text(name, sizeof(name), "constraint name");
    q.text(tableName, sizeof(tableName), "table name");
    q.text(space, sizeof(space), "tablespace name");
    q.integer(&generated, 0);
    CodResult rc =
        ctx->exportOther
            ? q.open("select c.constraint_name, c.table_name, t.tablespace_name, decode(c.GENERATED, 'GENERATED NAME', "
                     "1, 0) from dba_constraints c, dba_tables t where c.database_maintained = 'N' and "
                     "c.constraint_type = 'P' and c.status = 'ENABLED' and c.owner = t.owner and c.table_name = "
                     "t.table_name and c.owner = :1 and c.table_name = :2 order by c.owner, table_name",
                     {table->owner, table->name})
            : q.open("select c.constraint_name, c.table_name, t.tablespace_name, decode(c.GENERATED, 'GENERATED NAME', "
                     "1, 0) from user_constraints c, user_tables t where c.database_maintained = 'N' and "
                     "c.constraint_type = 'P' and c.status = 'ENABLED' and c.table_name = t.table_name and "
                     "c.table_name = :1 order by table_name",
                     {table->name});
    if (rc != 0) {
        return -1;
    }
    // The key's columns are read on hStmt2 too: the keys are taken first.
    std::vector<std::pair<std::string, bool>> keys;
    if (expFetchEach(q, [&] {
            // The key name is copied into a string because the next fetch overwrites the bound
            // buffer.
            keys.emplace_back(name, generated != 0);
            return 0;
        }) != 0) {
        return -1;
    }
    // Each key follows the columns in the same list and so starts with a comma. A generated name
    // is not written, but it is still needed to look up the key's columns.
    for (const auto& [key, isGenerated] : keys) {
        if (expWriteString(out(ctx), ",") != 0 ||
            (!isGenerated && (expWriteString(out(ctx), " CONSTRAINT ") != 0 || expWriteIdent(out(ctx), key.c_str()) != 0 ||
                              expWriteString(out(ctx), " ") != 0)) ||
            expWriteString(out(ctx), " PRIMARY KEY") != 0 || exportConsColumns(ctx, table->owner, key.c_str()) != 0) {
            return -1;
        }
    }
    return 0;
}

// Serves both kinds of comment. The pointers refer to buffers bound to q, so their contents change
// with each row, and a null column selects the table form. A row becomes a tag byte, a statement
// such as COMMENT ON COLUMN "T"."C" IS 'text', and a terminating zero byte.
CodResult writeCommentRows(ExpContext* ctx, ExpQuery& q, const CodChar* comment, const CodChar* tableName,
                           const CodChar* column)
{
    ExpStream* s = out(ctx);
    return expFetchEach(q, [&] {
        return (expWriteU8(s, DUMP_TAG_STATEMENT) != 0 ||
                expWriteString(s, column == nullptr ? "COMMENT ON TABLE " : "COMMENT ON COLUMN ") != 0 ||
                expWriteIdent(s, tableName) != 0 ||
                (column != nullptr && (expWriteString(s, ".") != 0 || expWriteIdent(s, column) != 0)) ||
                expWriteString(s, " IS ") != 0 || expWriteLiteral(s, comment) != 0 || expWriteBytes(s, "", 1) != 0)
                   ? -1
                   : 0;
    });
}

}  // namespace

// Writes the columns separated by commas but neither the opening nor the closing parenthesis of
// the list. The flags hasLobCol, hasUdtCol and isEncrypted can be relied on only after it has
// returned success.
CodResult exportTableColumns(ExpContext* ctx, ExpTableDesc* table)
{
    // writeColumn and writeType only ever set these flags, so they are cleared first; otherwise a
    // reused descriptor would keep the values of an earlier table.
    table->hasLobCol = COD_FALSE;
    table->hasUdtCol = COD_FALSE;
    table->isEncrypted = COD_FALSE;
    // The descriptor holds several large text buffers and is therefore kept off the stack.
    // make_unique also clears it to zero, so its texts start out empty.
    auto owned = std::make_unique<ExpColumnDesc>();
    ExpColumnDesc* col = owned.get();
    ExpQuery q(ctx->pump->hStmt2);
    // The bindings follow the select list below position by position, fourteen in both. A column
    // added to one needs its counterpart at the same place in the other.
    q.text(col->name, kName, "column name");
    q.text(col->dataTypeOwner, kName, "type owner");
    q.text(col->dataType, kName, "type name");
    q.integer(&col->size, 0);
    q.integer(&col->precision, -1);
    q.integer(&col->scale, -1);
    q.text(col->defaultValue, sizeof(col->defaultValue), "column default");
    q.integer(&col->nullable, 0);
    q.integer(&col->charUsed, 0);
    q.text(col->columComp, sizeof(col->columComp), "column compression");
    q.text(col->columCompLevel, sizeof(col->columCompLevel), "column compression level");
    q.text(col->columEncoding, sizeof(col->columEncoding), "column encoding");
    q.text(col->columEncrypting, sizeof(col->columEncrypting), "column encryption");
    q.integer(&col->charLength, 0);
    static const CodChar kSelect[] =
        "select col.column_name, col.data_type_owner, col.data_type, nvl(col.data_length, 0), nvl(col.data_precision, "
        "-1), nvl(col.data_scale, -1),col.data_default, decode(col.NULLABLE, 'Y', 1, 0), decode(col.char_used, 'C', 1, "
        "0), col.column_compression, col.column_compression_level, col.column_encoding, CASE WHEN enc.column_name = "
        "col.column_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, col.char_length from ";
    std::string sql = kSelect;
    CodResult rc = 0;
    // The left join keeps columns that have no encryption row. The filter on user_generated leaves
    // out system-made columns, such as those behind function-based indexes, and the order by
    // column_id preserves the table's column order.
    if (ctx->exportOther) {
        sql += "dba_tab_cols col LEFT JOIN DBA_ENCRYPTED_COLUMNS enc ON enc.column_name = col.column_name and "
               "enc.table_name = col.table_name where col.user_generated = 'Y' and col.owner = :1 and col.table_name = "
               ":2 order by col.column_id";
        rc = q.open(sql.c_str(), {table->owner, table->name});
    } else {
        sql += "user_tab_cols col LEFT JOIN USER_ENCRYPTED_COLUMNS enc ON enc.column_name = col.column_name and "
               "enc.table_name = col.table_name where col.user_generated = 'Y' and col.table_name = :1 order by "
               "col.column_id";
        rc = q.open(sql.c_str(), {table->name});
    }
    if (rc != 0) {
        return -1;
    }
    bool first = true;
    if (expFetchEach(q, [&] {
            CodResult r = ((!first && expWriteString(out(ctx), ",") != 0) || writeColumn(ctx, table, *col) != 0) ? -1 : 0;
            first = false;
            return r;
        }) != 0) {
        return -1;
    }
    // The key goes into the still open column list, so this has to follow the last column.
    // doExportPrimaryKeys skips these tables in turn, which keeps the key from being written
    // twice.
    if (strcasecmp(table->tableType, "EPC") == 0) {
        return writeInlinePrimaryKeys(ctx, table);
    }
    return 0;
}

CodResult doExportComments(ExpContext* ctx, const CodChar* owner, const CodChar* name, CodBool isView)
{
    std::string sql = ctx->exportOther ? "select comments from dba_tab_comments where owner = :1 and table_name = :2 "
                                         "and lengthb(comments) > 0"
                                       : "select comments from user_tab_comments where table_name = :1 and "
                                         "lengthb(comments) > 0";
    // Both statements above already end in a where clause, so the filter is appended with "and".
    // Without it a view's comment could be taken for a table's.
    sql += isView ? " and table_type = 'VIEW'" : " and table_type = 'TABLE'";
    std::vector<CodChar> comment(kCommentSize);
    ExpQuery q(ctx->pump->hStmt2);
    q.text(comment.data(), kCommentSize, "comment");
    CodResult rc = ctx->exportOther ? q.open(sql.c_str(), {owner, name}) : q.open(sql.c_str(), {name});
    if (rc != 0) {
        return -1;
    }
    return writeCommentRows(ctx, q, comment.data(), name, nullptr);
}

// Writes one statement for each column with a non-empty comment. The query does not filter on the
// kind of object, so it serves views too, through exportCommentsOfView.
CodResult doExportColComments(ExpContext* ctx, const CodChar* owner, const CodChar* name)
{
    CodChar column[kName] = {0};
    std::vector<CodChar> comment(kCommentSize);
    ExpQuery q(ctx->pump->hStmt2);
    q.text(column, kName, "column name");
    q.text(comment.data(), kCommentSize, "comment");
    CodResult rc = ctx->exportOther ? q.open("select column_name, comments from dba_col_comments where owner = :1 and "
                                             "table_name = :2 and lengthb(comments) > 0",
                                             {owner, name})
                                    : q.open("select column_name, comments from user_col_comments where table_name = "
                                             ":1 and lengthb(comments) > 0",
                                             {name});
    if (rc != 0) {
        return -1;
    }
    return writeCommentRows(ctx, q, comment.data(), name, column);
}

// Writes the view's column list, such as ("A","B"). It runs on hStmt2 because hStmt1 still holds
// the row with the view text in exportView.
CodResult exportViewColumns(ExpContext* ctx, ExpObject* view, const CodChar* owner)
{
    CodChar column[kName] = {0};
    ExpQuery q(ctx->pump->hStmt2);
    q.text(column, kName, "column name");
    CodResult rc = ctx->exportOther ? q.open("select column_name from dba_tab_cols where owner = :1 and table_name = "
                                             ":2 order by column_id",
                                             {owner, view->name})
                                    : q.open("select column_name from user_tab_columns where table_name = :1 order by "
                                             "column_id",
                                             {view->name});
    if (rc != 0) {
        return -1;
    }
    bool first = true;
    if (expFetchEach(q, [&] {
            // The opening parenthesis is written together with the first column, so a result
            // without rows leaves no stray one behind.
            CodResult r = (expWriteString(out(ctx), first ? "(" : ",") != 0 || expWriteIdent(out(ctx), column) != 0) ? -1 : 0;
            first = false;
            return r;
        }) != 0) {
        return -1;
    }
    // If first is still true there was no column, and the view is written without a list.
    return first ? 0 : expWriteString(out(ctx), ")");
}

CodResult exportCommentsOfView(ExpContext* ctx, ExpObject* view, const CodChar* owner)
{
    if (doExportColComments(ctx, owner, view->name) != 0) {
        return -1;
    }
    return doExportComments(ctx, owner, view->name, COD_TRUE);
}

// Writes a view record from the text in the dictionary. Success with *written false means that no
// such view was found, and *written becomes true only once the whole statement is in the stream.
// exportObjectEnd is not called here.
CodResult exportView(ExpContext* ctx, ExpObject* view, CodBool* written)
{
    *written = COD_FALSE;
    QacLobLocator* locator = nullptr;
    // Once this allocation succeeds, every path must reach the release at the end. That is why
    // later errors are carried in rc instead of returning at once.
    if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &locator) != 0) {
        guardErrorCode();
        return -1;
    }
    ExpQuery q(ctx->pump->hStmt1);
    q.lob(&locator, QAC_SQLT_CLOB);
    CodBool got = COD_FALSE;
    CodResult rc =
        ctx->exportOther ? q.open("select text from dba_views where owner = :1 and view_name = :2", {view->owner, view->name})
                         : q.open("select text from user_views where view_name = :1", {view->name});
    if (rc == 0) {
        rc = q.fetch(&got);
    }
    if (rc == 0 && got) {
        ExpStream* s = out(ctx);
        CodUint8 marker = DUMP_TAG_STATEMENT;
        rc = (exportObjectBegin(ctx, DUMP_TAG_VIEW_SEQ_SYN, view->owner) != 0 || expWriteBytes(s, &marker, 1) != 0)
                 ? -1
                 : 0;
        // A statement the import cannot read back whole would make it refuse the entire dump.
        const CodInt64 start = expStreamPosition(s);
        // The size is checked before the terminating byte and counted from start, so it covers the
        // text from CREATE to the end of the view's query, without the record header or tag.
        rc = (rc != 0 || expWriteString(s, "CREATE FORCE VIEW ") != 0 || expWriteIdent(s, view->name) != 0 ||
              exportViewColumns(ctx, view, view->owner) != 0 || expWriteString(s, " AS ") != 0 ||
              exportLobString(ctx, locator) != 0 || expCheckStatementSize(ctx, start, view->name) != 0 ||
              expWriteBytes(s, "", 1) != 0)
                 ? -1
                 : 0;
        *written = rc == 0;
    }
    (void)qacLobDescFree(locator, QAC_SQLT_CLOB);
    return rc;
}
