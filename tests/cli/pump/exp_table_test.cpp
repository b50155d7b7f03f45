// The table record against zortestd: column definitions, comments and views written from the
// dictionary rows of the catalogue (owned by DEMO, the login user, so that the USER_ views show
// them), table records with their rows, and the index and constraint records. Expected texts are
// written from the record templates, never taken from the writer.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/pump/dump_bytes.h"
#include "cli/pump/exp_server_fixture.h"
#include "pump/export/exp_query_internal.h"
#include "pump/export/exp_security_internal.h"
#include "variant/var_defs.h"

namespace {

// Turns a C++ text into a SQL literal: it is wrapped in single quotes and each quote inside is
// doubled. The dictionary default 'it''s', quotes included, becomes '''it''''s''', so the server
// stores the seven characters of the default exactly as given.
std::string lit(const std::string& v)
{
    // The word NULL stands for SQL null and goes out bare. The text NULL therefore cannot be
    // stored through this helper; a test that needs the four letters as a value, such as a list
    // partition bound, writes its INSERT by hand.
    if (v == "NULL") {
        return v;
    }
    std::string out = "'";
    for (char c : v) {
        out += c;
        if (c == '\'') {
            out += c;
        }
    }
    return out + "'";
}

// Base of the fixtures in this file. A test fills catalogue rows whose names start with XT, calls
// one writer on ctx_, and compares the bytes the writer added to the stream. The helpers below
// write the rows and cut out those bytes; run() and ctx_ come from the parent fixture.
class ExpTableTest : public ExpServerTest {
protected:
    // Removes the XT rows of the catalogue tables that the column, comment, view and constraint
    // tests fill. Tests also call it between the cases of a loop, where the same names are
    // inserted again. It leaves zts_cat_tables alone, so a test that adds rows there has to delete
    // them itself or use a fixture that does.
    void clean() override
    {
        for (const char* t : {"tab_cols", "tab_comments", "col_comments", "encrypted_columns"}) {
            run(std::string("DELETE FROM zts_cat_") + t + " WHERE TABLE_NAME LIKE 'XT%'");
        }
        // The views have their own name column and the geometry table has no zts_cat_ prefix, so
        // neither fits the loop above.
        run("DELETE FROM zts_cat_views WHERE VIEW_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_constraints WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_cons_columns WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM GEOMETRY_COLUMN_TYPE_MODE WHERE TABLE_NAME LIKE 'XT%'");
    }
    // One column row of table XT_COLS: type owner, type, length, precision, scale, default, char
    // semantics, compression, level, encoding, length in characters ("NULL" for null).
    void column(const std::string& name, int id, const std::string& typeOwner, const std::string& type,
                const std::string& len, const std::string& prec, const std::string& scale,
                const std::string& dflt = "NULL", const std::string& charUsed = "NULL",
                const std::string& comp = "NULL", const std::string& level = "NULL", const std::string& enc = "NULL",
                const std::string& charLen = "0", const std::string& table = "XT_COLS")
    {
        // Length, precision, scale and length in characters are pasted without quotes, so "NULL"
        // gives a null and digits give a number. The other values go through lit(), where "NULL"
        // gives a null too. An argument for one of the bare places must therefore be valid SQL by
        // itself.
        run("INSERT INTO zts_cat_tab_cols VALUES ('DEMO', " + lit(table) + ", " + lit(name) + ", " + std::to_string(id) +
            ", " + lit(typeOwner) + ", " + lit(type) + ", " + len + ", " + prec + ", " + scale + ", " + lit(dflt) +
            ", 'Y', " + lit(charUsed) + ", " + lit(comp) + ", " + lit(level) + ", " + lit(enc) + ", " + charLen +
            ", 'Y')");
    }
    // Gives a column of XT_COLS a constraint of type C with no condition text, which the column
    // writer turns into NOT NULL. Several may be set on one column, as long as their names differ;
    // the column test does this with a named and a generated one.
    void notNull(const std::string& name, const std::string& column, const std::string& generated,
                 const std::string& status, const std::string& validated)
    {
        // Two rows are needed: the first holds the constraint with its states, the second ties it
        // by name to the column. Without the second nothing would say which column the NOT NULL
        // belongs to.
        run("INSERT INTO zts_cat_constraints VALUES ('DEMO', " + lit(name) + ", 'C', 'XT_COLS', NULL, " +
            lit(generated) + ", " + lit(status) + ", " + lit(validated) + ", NULL, NULL, 4, 'N', NULL, NULL, NULL, NULL)");
        run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', " + lit(name) + ", 'XT_COLS', " + lit(column) + ", 1)");
    }
    // What the writer appended to the stream since `from`.
    std::string appended(CodUint32 from) const
    {
        // The result is right only while the stream buffer has not been written out since `from`
        // was taken, because both offsets point into that buffer. Tests whose output outgrows the
        // buffer read the dump file through dump_ or use stream positions instead.
        return std::string(ctx_->stream.buf + from, ctx_->stream.bufOffset - from);
    }
    // Runs the column writer and returns the column list without the brackets of CREATE TABLE. The
    // descriptor is an output as well: the writer sets hasLobCol, hasUdtCol and isEncrypted in it,
    // so callers that check these flags must look at the same object afterwards.
    std::string columnsOf(ExpTableDesc* t)
    {
        CodUint32 from = ctx_->stream.bufOffset;
        // EXPECT rather than ASSERT, since ASSERT can be used only in a function returning void.
        // After a failure the helper still returns whatever was written.
        EXPECT_EQ(exportTableColumns(ctx_, t), 0) << codGetLastErrorMsg();
        return appended(from);
    }
    // Builds a descriptor of a DEMO table with the other fields zero, so the table starts as not
    // sharded, not encrypted and without large objects. A test changes just the flags it is about;
    // snprintf keeps names and type terminated within their arrays.
    static ExpTableDesc table(const char* name, const char* type = "HEAP")
    {
        ExpTableDesc t = {};
        snprintf(t.owner, sizeof(t.owner), "DEMO");
        snprintf(t.name, sizeof(t.name), "%s", name);
        snprintf(t.tableType, sizeof(t.tableType), "%s", type);
        return t;
    }
};

// Each case makes XT_COLS a table with the single column C and compares the whole column text. The
// same loop checks the flags: a type owner marks a user-defined type, CLOB marks a large object,
// and with no encrypted_columns row the table is not encrypted.
TEST_F(ExpTableTest, EachColumnTypeTakesTheSizeClauseOfItsTemplate)
{
    struct Case {
        // The seven values are not in the order of column()'s parameters, which has the default
        // between scale and char semantics and the compression values before the length in
        // characters. The call in the loop puts them into place.
        std::vector<std::string> row;  // type owner, type, length, precision, scale, char semantics, char length
        const char* want;
    };
    // The cases show where a size comes from. VARCHAR with semantics C takes the length in
    // characters, 20 and not 80, and adds CHAR; with B it takes the bare number. DOUBLE with a
    // scale but no precision is written with precision 255. TIMESTAMP WITH TIME ZONE drops its
    // precision 6. The double spaces before INTERVAL and the trailing space after TO MONTH belong
    // to the expected bytes.
    const Case cases[] = {
        {{"NULL", "VARCHAR", "80", "NULL", "NULL", "C", "20"}, "\"C\" VARCHAR(20 CHAR)"},
        {{"NULL", "VARCHAR", "80", "NULL", "NULL", "B", "80"}, "\"C\" VARCHAR(80)"},
        {{"NULL", "CHAR", "4", "NULL", "NULL", "NULL", "4"}, "\"C\" CHAR(4)"},
        {{"NULL", "NUMBER", "22", "10", "2", "NULL", "0"}, "\"C\" NUMBER(10, 2)"},
        {{"NULL", "NUMBER", "22", "NULL", "NULL", "NULL", "0"}, "\"C\" NUMBER"},
        {{"NULL", "DOUBLE", "8", "NULL", "3", "NULL", "0"}, "\"C\" DOUBLE(255,3)"},
        {{"NULL", "DOUBLE", "8", "NULL", "NULL", "NULL", "0"}, "\"C\" DOUBLE"},
        {{"NULL", "DOUBLE", "8", "20", "NULL", "NULL", "0"}, "\"C\" DOUBLE(20)"},
        {{"NULL", "TIMESTAMP", "8", "6", "NULL", "NULL", "0"}, "\"C\" TIMESTAMP(6)"},
        {{"NULL", "TIMESTAMP WITH TIME ZONE", "10", "6", "NULL", "NULL", "0"}, "\"C\" TIMESTAMP WITH TIME ZONE"},
        {{"NULL", "DATE", "8", "NULL", "NULL", "NULL", "0"}, "\"C\" DATE"},
        {{"NULL", "CLOB", "4000", "NULL", "NULL", "NULL", "0"}, "\"C\" CLOB"},
        {{"NULL", "BOOLEAN", "1", "NULL", "NULL", "NULL", "0"}, "\"C\" BOOLEAN"},
        {{"NULL", "INTERVAL DAY TO SECOND", "8", "2", "6", "NULL", "0"}, "\"C\"  INTERVAL DAY(2) TO SECOND(6)"},
        {{"NULL", "INTERVAL YEAR TO MONTH", "4", "3", "NULL", "NULL", "0"}, "\"C\"  INTERVAL YEAR(3) TO MONTH "},
        // Precisions never declared are null in the dictionary: no "(-1)" in the statement.
        {{"NULL", "INTERVAL DAY TO SECOND", "8", "NULL", "NULL", "NULL", "0"}, "\"C\"  INTERVAL DAY TO SECOND"},
        {{"NULL", "INTERVAL DAY TO SECOND", "8", "NULL", "3", "NULL", "0"}, "\"C\"  INTERVAL DAY TO SECOND(3)"},
        {{"NULL", "INTERVAL YEAR TO MONTH", "4", "NULL", "NULL", "NULL", "0"}, "\"C\"  INTERVAL YEAR TO MONTH "},
        {{"NULL", "TIMESTAMP", "8", "NULL", "NULL", "NULL", "0"}, "\"C\" TIMESTAMP"},
        {{"NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "0"}, "\"C\" INTEGER"},
        {{"NULL", "BINARY_BIGINT", "8", "19", "NULL", "NULL", "0"}, "\"C\" BINARY_BIGINT(19)"},
        {{"NULL", "NVARCHAR", "40", "NULL", "NULL", "C", "10"}, "\"C\" NVARCHAR(10)"},
        {{"NULL", "RAW", "16", "NULL", "NULL", "NULL", "0"}, "\"C\" RAW(16)"},
        {{"NULL", "DECIMAL", "22", "8", "0", "NULL", "0"}, "\"C\" DECIMAL(8, 0)"},
        {{"O", "T", "8000", "NULL", "NULL", "NULL", "0"}, "\"C\" \"O\".\"T\""},
        {{"MDSYS", "ST_GEOMETRY", "8000", "NULL", "NULL", "NULL", "0"}, "\"C\" \"MDSYS\".\"ST_GEOMETRY\""},
    };
    for (const Case& c : cases) {
        // Each case reuses column name C with id 0. A row left from the case before would come out
        // as a second column in the list.
        clean();
        const auto& r = c.row;
        // r[5] is the char semantics and r[6] the length in characters; the three values between
        // them are compression, level and encoding, kept null so that no storage clause follows
        // the type.
        column("C", 0, r[0], r[1], r[2], r[3], r[4], "NULL", r[5], "NULL", "NULL", "NULL", r[6]);
        ExpTableDesc t = table("XT_COLS");
        EXPECT_EQ(columnsOf(&t), c.want) << r[1];
        EXPECT_EQ(t.hasUdtCol != 0, r[0] != "NULL") << r[1];
        EXPECT_EQ(t.hasLobCol != 0, r[1] == "CLOB") << r[1];
        EXPECT_FALSE(t.isEncrypted);
    }
}

// The only column test here that lets the server's own DDL fill the dictionary. It then feeds the
// written list back into a CREATE TABLE, which would fail if a clause such as an interval
// precision were malformed.
TEST_F(ExpTableTest, ColumnsDeclaredWithoutPrecisionsAreWrittenSoTheServerTakesThemBack)
{
    clean();
    // Both tables are dropped first because a run that stopped halfway would have left them, and
    // the plain CREATE TABLE below would then fail.
    run("DROP TABLE IF EXISTS \"XT_PREC\"");
    run("DROP TABLE IF EXISTS \"XT_PREC_BACK\"");
    run("CREATE TABLE \"XT_PREC\" (\"DS\" INTERVAL DAY TO SECOND, \"YM\" INTERVAL YEAR TO MONTH, \"TS\" TIMESTAMP)");
    ExpTableDesc t = table("XT_PREC");
    const std::string columns = columnsOf(&t);
    // The two intervals come back without a precision, while TIMESTAMP gets one: the server's
    // dictionary holds 6 for it even though the statement named none. The space before the second
    // comma is the trailing one of the YEAR TO MONTH template.
    EXPECT_EQ(columns, "\"DS\"  INTERVAL DAY TO SECOND,\"YM\"  INTERVAL YEAR TO MONTH ,\"TS\" TIMESTAMP(6)");
    // The written column list must create the table again.
    run("CREATE TABLE \"XT_PREC_BACK\" (" + columns + ")");
    run("DROP TABLE \"XT_PREC_BACK\"");
    run("DROP TABLE \"XT_PREC\"");
}

// The Z and M flags are appended to the subtype and the reference system follows after a comma. Z
// 1, M 0 and 4326 on POINT give (POINTZ,4326). Reference system 0 is left out, and without a
// subtype the whole bracket is, even when a reference system is stored.
TEST_F(ExpTableTest, GeometryColumnsCarryTheirSubtypeAndReferenceSystem)
{
    struct Case {
        const char* z;
        const char* m;
        const char* srid;
        const char* subtype;
        const char* want;
    };
    const Case cases[] = {
        {"1", "0", "4326", "POINT", "\"G\" \"MDSYS\".\"ST_GEOMETRY\"(POINTZ,4326)"},
        {"1", "1", "0", "POINT", "\"G\" \"MDSYS\".\"ST_GEOMETRY\"(POINTZM)"},
        {"0", "0", "4326", "", "\"G\" \"MDSYS\".\"ST_GEOMETRY\""},
    };
    for (const Case& c : cases) {
        clean();
        column("G", 0, "MDSYS", "ST_GEOMETRY", "8000", "NULL", "NULL");
        // The column row alone describes a plain ST_GEOMETRY; this second row, matched by table
        // and column name, carries the details of the bracket. The flags and the reference system
        // are pasted as numbers, the subtype as a quoted text.
        run(std::string("INSERT INTO GEOMETRY_COLUMN_TYPE_MODE VALUES ('DEMO', 'XT_COLS', 'G', ") + c.z + ", " + c.m +
            ", " + c.srid + ", " + lit(c.subtype) + ")");
        ExpTableDesc t = table("XT_COLS");
        EXPECT_EQ(columnsOf(&t), c.want);
    }
}

// Checks the order of the clauses after the type: default, constraints, compression, encoding,
// encryption. Column C has encoding AUTO, for which no ENCODING clause is written, while DICT on
// column B is. A storage clause ends with a space, which is why some commas have one before them.
TEST_F(ExpTableTest, DefaultsConstraintsAndStorageClausesFollowTheType)
{
    // The default is stored as SQL text, quotes and doubled quote included, and reaches the
    // statement unchanged. The writer must not quote it again, or the column would get a different
    // default.
    column("A", 0, "NULL", "VARCHAR", "80", "NULL", "NULL", "'it''s'", "B", "NULL", "NULL", "NULL", "80");
    column("B", 1, "NULL", "INTEGER", "4", "NULL", "NULL", "0", "NULL", "LZ4", "HIGH", "DICT");
    column("C", 2, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "ZSTD", "NULL", "AUTO");
    column("D", 3, "NULL", "CLOB", "4000", "NULL", "NULL");
    // Both constraints sit on column B. The one with a user's name is written with CONSTRAINT and
    // that name, the one with a generated name as a bare NOT NULL. The stored states ENABLED and
    // NOT VALIDATED become the keywords ENABLE and NOVALIDATE.
    notNull("NN_B", "B", "USER NAME", "ENABLED", "VALIDATED");
    notNull("SYS_C1", "B", "GENERATED NAME", "DISABLED", "NOT VALIDATED");
    // This row makes the writer add ENCRYPT USING to column C and also sets isEncrypted for the
    // whole table. The column row itself says nothing of the encryption.
    run("INSERT INTO zts_cat_encrypted_columns VALUES ('DEMO', 'XT_COLS', 'C', 'AES128')");
    ExpTableDesc t = table("XT_COLS");
    EXPECT_EQ(columnsOf(&t),
              "\"A\" VARCHAR(80) DEFAULT 'it''s',"
              "\"B\" INTEGER DEFAULT 0 CONSTRAINT \"NN_B\" NOT NULL  ENABLE VALIDATE NOT NULL  DISABLE NOVALIDATE"
              " COMPRESSION LZ4 HIGH  ENCODING DICT ,"
              "\"C\" INTEGER COMPRESSION ZSTD  ENCRYPT USING 'AES128' ,"
              "\"D\" CLOB");
    EXPECT_TRUE(t.hasLobCol);
    EXPECT_TRUE(t.isEncrypted);
    EXPECT_FALSE(t.hasUdtCol);
}

// Two ends of the same rule: a value is written in full or the export stops. The first part stores
// a long default and expects it back uncut, the second stores names that cannot be written and
// expects an error.
TEST_F(ExpTableTest, DictionaryValuesReachTheStatementWholeOrFailTheExport)
{
    // A default of 4000 bytes is written whole.
    const std::string longDefault = "'" + std::string(3998, 'd') + "'";
    column("A", 0, "NULL", "VARCHAR", "4000", "NULL", "NULL", longDefault, "B", "NULL", "NULL", "NULL", "4000");
    ExpTableDesc t = table("XT_COLS");
    EXPECT_EQ(columnsOf(&t), "\"A\" VARCHAR(4000) DEFAULT " + longDefault);

    // A name holding a NUL byte would be cut at it; a quote in a name cannot be quoted.
    struct Case {
        // A SQL expression rather than a text, because a NUL byte cannot stand in the statement
        // itself; char(0) makes the server produce it. For this reason the INSERT below is built
        // by hand and does not go through column().
        const char* nameExpr;
        const char* msg;
    };
    const Case cases[] = {
        {"'B' || char(0) || 'X'", "invalid parameter, reason: a dictionary value holds a NUL byte"},
        {"'B\"X'", "invalid parameter, reason: a name holds a double quote"},
    };
    for (const Case& c : cases) {
        clean();
        run(std::string("INSERT INTO zts_cat_tab_cols VALUES ('DEMO', 'XT_COLS', ") + c.nameExpr +
            ", 0, NULL, 'INTEGER', 4, NULL, NULL, NULL, 'Y', NULL, NULL, NULL, NULL, 0, 'Y')");
        ExpTableDesc u = table("XT_COLS");
        // Both failures are reported as error 3 and differ in the reason text, so the message is
        // compared too. Without it, one check could hide that the other had stopped working.
        EXPECT_EQ(exportTableColumns(ctx_, &u), -1) << c.nameExpr;
        EXPECT_EQ(codGetErrorCode(), 3u);
        EXPECT_STREQ(codGetLastErrorMsg(), c.msg);
        // Takes the expected error away, so that the next case sees only its own.
        codCleanError();
    }
}

// An EPC table has its primary key written in the column list. For a heap table the list ends
// after the columns, and the key is left to doExportPrimaryKeys, which in turn skips EPC tables;
// the constraint test below covers that half.
TEST_F(ExpTableTest, PrimaryKeysGoInsideTheColumnListOfEpcTablesOnly)
{
    column("A", 0, "NULL", "INTEGER", "4", "NULL", "NULL");
    run("INSERT INTO zts_cat_constraints VALUES ('DEMO', 'XT_PK', 'P', 'XT_COLS', NULL, 'USER NAME', 'ENABLED', "
        "'VALIDATED', 'DEMO', 'XT_PK', 1, 'N', NULL, NULL, NULL, NULL)");
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'XT_PK', 'XT_COLS', 'A', 1)");
    // clean() does not touch zts_cat_tables, so the row is deleted here before the insert and
    // again at the end of the test. A leftover would otherwise stay for the tests that follow.
    run("DELETE FROM zts_cat_tables WHERE TABLE_NAME = 'XT_COLS'");
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, DATABASE_MAINTAINED) VALUES ('DEMO', "
        "'XT_COLS', 'USERS', 'N')");
    ExpTableDesc heap = table("XT_COLS");
    EXPECT_EQ(columnsOf(&heap), "\"A\" INTEGER");
    // The type is given in small letters on purpose: the writer has to recognise EPC whatever its
    // case.
    ExpTableDesc epc = table("XT_COLS", "epc");
    EXPECT_EQ(columnsOf(&epc), "\"A\" INTEGER, CONSTRAINT \"XT_PK\"  PRIMARY KEY(\"A\")");
    // The same descriptor is exported again after this change. With a generated name the key is
    // written without CONSTRAINT and its name, so the receiving server makes a name of its own.
    run("UPDATE zts_cat_constraints SET GENERATED = 'GENERATED NAME' WHERE CONSTRAINT_NAME = 'XT_PK'");
    EXPECT_EQ(columnsOf(&epc), "\"A\" INTEGER, PRIMARY KEY(\"A\")");
    run("DELETE FROM zts_cat_tables WHERE TABLE_NAME = 'XT_COLS'");
}

// Comment rows exist for the table name once as TABLE and once as VIEW; the last argument of
// doExportComments picks which kind is written. Both kinds use the words COMMENT ON TABLE. An
// empty or null comment gives no statement at all.
TEST_F(ExpTableTest, CommentsAreStatementsWithTheirQuotesDoubled)
{
    run("INSERT INTO zts_cat_tab_comments VALUES ('DEMO', 'XT_C', 'it''s', 'TABLE')");
    run("INSERT INTO zts_cat_tab_comments VALUES ('DEMO', 'XT_C', 'a view''s', 'VIEW')");
    run("INSERT INTO zts_cat_tab_comments VALUES ('DEMO', 'XT_C', '', 'TABLE')");
    run("INSERT INTO zts_cat_col_comments VALUES ('DEMO', 'XT_C', 'A', 'col ''a''')");
    run("INSERT INTO zts_cat_col_comments VALUES ('DEMO', 'XT_C', 'B', NULL)");
    // Column comments are exported first, so they come first in the expected bytes. Each statement
    // is the byte 3 followed by the text with its closing NUL, without a record tag or an owner
    // switch before it.
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportColComments(ctx_, "DEMO", "XT_C"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(doExportComments(ctx_, "DEMO", "XT_C", COD_FALSE), 0) << codGetLastErrorMsg();
    Bytes want;
    want.u8(3).str("COMMENT ON COLUMN \"XT_C\".\"A\" IS 'col ''a'''");
    want.u8(3).str("COMMENT ON TABLE \"XT_C\" IS 'it''s'");
    EXPECT_EQ(appended(from), want.get());
    from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportComments(ctx_, "DEMO", "XT_C", COD_TRUE), 0) << codGetLastErrorMsg();
    EXPECT_EQ(appended(from), Bytes().u8(3).str("COMMENT ON TABLE \"XT_C\" IS 'a view''s'").get());
    EXPECT_EQ(ctx_->objectId, 0u);  // comments are no records of their own
}

// Three objects are exported one after another: a view with column rows, one without, and one that
// the dictionary does not know. The last returns success with `written` false, which is different
// from an error and leaves the stream as it was.
TEST_F(ExpTableTest, ViewsAreForceViewsWithTheirColumnListWhenTheyHaveOne)
{
    run("INSERT INTO zts_cat_views VALUES ('DEMO', 'XT_V1', 'select a, b from t')");
    run("INSERT INTO zts_cat_views VALUES ('DEMO', 'XT_V2', 'select 1 from dual')");
    // These rows carry the table name XT_V1, which is all that links them to the view. XT_V2 has
    // none and is therefore created without a column list.
    column("A", 0, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "XT_V1");
    column("B", 1, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "XT_V1");
    // The owner has to be known and the owner set built before an object is added. The objects
    // below belong to DEMO, and the tests rely on that order wherever they use expObjectAdd.
    ASSERT_EQ(expOwnerAdd(&ctx_->objMngr, "DEMO"), 0);
    expInitOwnerSet(&ctx_->objMngr);
    // expObjectAdd works on a filled descriptor; the three lengths are taken from snprintf, so
    // they match the texts as long as these fit their arrays, as the short names here do.
    for (const char* name : {"XT_V1", "XT_V2", "XT_MISSING"}) {
        ExpObjectDesc d{};
        d.ownerLen = snprintf(d.owner, sizeof(d.owner), "DEMO");
        d.nameLen = snprintf(d.name, sizeof(d.name), "%s", name);
        d.typeLen = snprintf(d.type, sizeof(d.type), "VIEW");
        ASSERT_EQ(expObjectAdd(&ctx_->objMngr, &d), 0);
    }
    std::vector<CodBool> written;
    for (CodUint32 i = 0; i < 3; ++i) {
        CodBool w = COD_FALSE;
        ASSERT_EQ(exportView(ctx_, static_cast<ExpObject*>(listGet(ctx_->objMngr.objects, i)), &w), 0) << codGetLastErrorMsg();
        // exportObjectEnd closes a record and must follow only an export that wrote one. For the
        // view without a dictionary row there is no open record.
        if (w) {
            exportObjectEnd(ctx_);
        }
        written.push_back(w);
    }
    EXPECT_EQ(written, (std::vector<CodBool>{COD_TRUE, COD_TRUE, COD_FALSE}));
    // Skips the file header and the first size index block, which is one tag byte and 1024 sizes
    // of 8 bytes, 8192 together. What remains starts with the switch to owner DEMO. The switch
    // appears once, since the second view has the same owner.
    std::string got = dump_.closed().substr(DUMP_HEADER_SIZE + 1 + 8192);
    Bytes want;
    want.u8(5).str("DEMO");
    want.u8(12).u8(3).str("CREATE FORCE VIEW \"XT_V1\"(\"A\",\"B\") AS select a, b from t");
    want.u8(12).u8(3).str("CREATE FORCE VIEW \"XT_V2\" AS select 1 from dual");
    EXPECT_EQ(got, want.get());
}

// The import reads a statement whole into its 4 MiB buffer with its NUL: a view statement longer
// than that fails the export instead of leaving a dump the import refuses.
TEST_F(ExpTableTest, AViewStatementTheImportCannotHoldFailsTheExport)
{
    ASSERT_EQ(expOwnerAdd(&ctx_->objMngr, "DEMO"), 0);
    expInitOwnerSet(&ctx_->objMngr);
    // The part of the statement the writer puts before the view's text. Its length is subtracted
    // below so that the whole statement comes out at exactly the size of the case.
    const std::string head = "CREATE FORCE VIEW \"XT_VB\" AS ";
    struct Case {
        size_t statement;
        CodResult rc;
    };
    // The two sizes on either side of the limit. With its NUL the first statement takes 4194304
    // bytes, which fills 4 MiB exactly; the second is one byte longer and has to be refused.
    for (const Case& c : {Case{4194303, 0}, Case{4194304, -1}}) {
        SCOPED_TRACE(c.statement);
        clean();
        // The view text is "select 1 from dual --", 21 characters, and a run of x inside the
        // comment. Head, 21 and the run add up to c.statement. printf with %.*c repeats the
        // character on the server, so the long text is not sent with the INSERT.
        run("INSERT INTO zts_cat_views VALUES ('DEMO', 'XT_VB', 'select 1 from dual --' || printf('%.*c', " +
            std::to_string(c.statement - head.size() - 21) + ", 'x'))");
        ExpObjectDesc d{};
        d.ownerLen = snprintf(d.owner, sizeof(d.owner), "DEMO");
        d.nameLen = snprintf(d.name, sizeof(d.name), "XT_VB");
        d.typeLen = snprintf(d.type, sizeof(d.type), "VIEW");
        ASSERT_EQ(expObjectAdd(&ctx_->objMngr, &d), 0);
        // The object just added is the last one in the list. Index 0 would give the first case's
        // object again in the second round, because the list is kept between the cases.
        auto* view = static_cast<ExpObject*>(listGet(ctx_->objMngr.objects, ctx_->objMngr.objects->count - 1));
        CodBool w = COD_FALSE;
        EXPECT_EQ(exportView(ctx_, view, &w), c.rc);
        // Only a successful export leaves a record to close. The size is known after
        // exportObjectEnd, which is why it is checked after that call and stands in the first
        // slot: this is the first record of the dump.
        if (c.rc == 0) {
            ASSERT_TRUE(w);
            exportObjectEnd(ctx_);
            // The record's body: the marker, the statement and its NUL.
            EXPECT_EQ(ctx_->sizeArray[0], static_cast<CodInt64>(c.statement + 2));
        } else {
            // A refused view must report that nothing was written; together with the error this
            // keeps the caller from closing a record that was never opened.
            EXPECT_FALSE(w);
            EXPECT_EQ(codGetErrorCode(), 4008u);
            EXPECT_STREQ(codGetLastErrorMsg(), "XT_VB size exceeding limit 4194303");
            codCleanError();
        }
    }
}

// The user views' table query of the tables mode, for one table of the login user.
std::string userTableQuery(const std::string& table)
{
    // The order of the columns is what doExportTables reads by position, so a column added or
    // moved here must be moved there as well. Y and N flags become 1 and 0, with logging turned
    // round: N gives 1. A null mcol_ttl becomes -1, and a table without an encryption row gets
    // ENCRYPT_NONE. Materialized views and tables kept by the database are left out.
    return "select to_char('DEMO'), tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, "
           "tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), "
           "decode(tab.logging, 'N', 1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = "
           "tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', "
           "1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), "
           "decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), "
           "decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from user_tables tab "
           "LEFT JOIN USER_TAB_ENCRYPTED enc ON enc.table_name = tab.table_name where tab.table_name not in (select "
           "mview_name from user_mviews) and tab.database_maintained = 'N' and tab.table_name = '" +
           table + "'";
}

// For tests of whole table records. The tables are really created on the server, which fills the
// dictionary, and tests then change single rows of it. The fixture also collects the progress and
// failure messages of the export in lines_.
class ExpTableRecordTest : public ExpTableTest {
protected:
    void SetUp() override
    {
        ExpTableTest::SetUp();
        // Tables are dropped before the callback is set, so messages from this preparation are not
        // collected, and lines_ is emptied because, being static, it keeps the lines of the test
        // before.
        dropTables();
        lines_.clear();
        // The callback is a plain function pointer, so the lambda can capture nothing; this is why
        // lines_ is a static member. Each call appends one element, and the tests compare the
        // messages call by call, a lone newline being an element too.
        qacSetMessageCallback(dump_.handle, [](void*, const QacChar* m) { lines_.push_back(m); }, nullptr);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the tables go while the parent fixture is still up.
        dropTables();
        ExpTableTest::TearDown();
    }
    // Drops the tables and then deletes their rows by name from the catalogue. The second step
    // catches rows that tests insert by hand, such as grants and policies. Sort, distribution and
    // large object rows are not in the list; tests that add those delete them themselves.
    void dropTables()
    {
        for (const char* t : {"XT_R", "XT_E"}) {
            run(std::string("DROP TABLE IF EXISTS \"") + t + "\"");
            for (const char* c : {"tables", "tab_cols", "tab_privs", "sa_table_policies", "tab_encrypted"}) {
                run(std::string("DELETE FROM zts_cat_") + c + " WHERE TABLE_NAME = '" + t + "'");
            }
            run(std::string("DELETE FROM zts_cat_objects WHERE OBJECT_NAME = '") + t + "'");
        }
        run("DELETE FROM zts_cat_constraints WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_cons_columns WHERE TABLE_NAME LIKE 'XT%'");
    }
    // Switches the export of rows on or off for the session. The option takes a 4-byte integer,
    // handed over by address.
    void rows(CodInt32 on) { ASSERT_EQ(qacSetPumpParam(dump_.handle, QAC_EXP_ROWS, &on, 4, COD_TRUE), 0); }

    // One list for the whole class, shared by its tests and cleared in SetUp.
    static std::vector<std::string> lines_;
};

std::vector<std::string> ExpTableRecordTest::lines_;

// The clauses every table made by the substitute server's DDL carries after its column list.
const std::string kHeapClauses = " COMPRESSION NONE   INITRANS 2  MAXTRANS 255  PCTFREE 10  SEGMENT CREATION IMMEDIATE "
                                 "ORGANIZATION HEAP ";

// Compares a complete dump byte by byte: the size index, the owner switch, the table record with
// its rows, two grants and one policy. The rows are chosen for the value encodings: empty against
// null, and text lengths on both sides of the point where the length no longer fits one byte.
TEST_F(ExpTableRecordTest, ATableRecordCarriesItsStatementRowsGrantsAndPolicies)
{
    run("CREATE TABLE \"XT_R\" (\"A\" INTEGER, \"B\" VARCHAR(300), \"C\" CLOB)");
    // The empty text and the null must stay apart in the dump. The text is written as the length
    // byte 0, the null CLOB as the marker 244.
    run("INSERT INTO \"XT_R\" VALUES (1, '', NULL)");
    // A text of 241 bytes is the longest here with its length in a single byte. The next row has
    // 242, where the byte 242 becomes a marker and the length follows in two bytes.
    run("INSERT INTO \"XT_R\" VALUES (NULL, '" + std::string(241, 'x') + "', 'hello')");
    run("INSERT INTO \"XT_R\" VALUES (3, '" + std::string(242, 'y') + "', printf('%.*c', 3145728, 'z'))");
    // The first grant is made by the owner with the grant option, the second by SYSDBA without it.
    // The statement of the owner's grant names the table alone; the other has to name the schema
    // DEMO as well.
    run("INSERT INTO zts_cat_tab_privs VALUES ('DEMO', 'PUMPB', 'SELECT', 'DEMO', 'XT_R', 'Y', 'TABLE')");
    run("INSERT INTO zts_cat_tab_privs VALUES ('SYSDBA', 'PUMPB', 'UPDATE', 'DEMO', 'XT_R', 'N', 'TABLE')");
    run("INSERT INTO zts_cat_sa_table_policies VALUES ('P1', 'DEMO', 'XT_R', 'ENABLED', 'READ_CONTROL', "
        "'lf(''x'')', 'pred')");
    // Set by hand so that the table policies are exported; the policy record at the end of the
    // expected dump depends on it.
    ctx_->isSupportLbac = COD_TRUE;
    // The position in this list is the index into usedSpaces: SYSTEM is 0 and USERS is 1.
    // Exporting a table in USERS must mark entry 1 and leave entry 0 alone.
    ASSERT_EQ(expSpaceAdd(&ctx_->objMngr, "SYSTEM"), 0);
    ASSERT_EQ(expSpaceAdd(&ctx_->objMngr, "USERS"), 0);
    expInitSpaceSet(&ctx_->objMngr);
    rows(1);
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_R").c_str()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ctx_->summary.tableCount, 1u);
    EXPECT_EQ(ctx_->summary.usedSpaces[1], 1);
    EXPECT_EQ(ctx_->summary.usedSpaces[0], 0);
    EXPECT_FALSE(pump_->termWithWarning);
    EXPECT_EQ(lines_, (std::vector<std::string>{"    exporting table DEMO.XT_R \t 3 rows exported", "\n"}));

    Bytes table;
    // The body begins with the name, the tablespace and two flag bytes. The first flag is 1 for a
    // partitioned table, as the test of a partitioned table below expects.
    table.str("XT_R").str("USERS").u8(0).u8(0);
    table.u8(3).str("CREATE TABLE \"XT_R\"(\"A\" INTEGER,\"B\" VARCHAR(300),\"C\" CLOB)" + kHeapClauses);
    // The CLOB's segment, which the definition recorded in the table's tablespace, in row.
    table.u8(22).str(" LOB(\"C\") STORE AS (TABLESPACE \"USERS\"  ENABLE STORAGE IN ROW )");
    // The rows section: the byte 4, the byte 6, then the number of columns in two bytes. Without
    // rows the section is the byte 4 alone.
    table.u8(4).u8(6).u16(3);
    // One descriptor per column, a type byte and a bind size. INTEGER is type 4 with 4 bytes;
    // VARCHAR(300) is type 26 with 601, twice the length and one more; the CLOB is type 29 with 8,
    // whatever its content.
    table.u8(4).u16(4).u8(26).u16(2 * 300 + 1).u8(29).u16(8);
    // Row 1: a length byte 4 and the integer 1, length 0 for the empty text, 244 for the null
    // CLOB. In the next row 243 introduces a large object, followed by its length in four bytes.
    table.u8(4).u32(1).u8(0).u8(244);
    table.u8(244).u8(241).raw(std::string(241, 'x')).u8(243).u32(5).raw("hello");
    table.u8(4).u32(3).u8(242).u16(242).raw(std::string(242, 'y')).u8(243).u32(3145728).raw(std::string(3145728, 'z'));
    // The byte 255 ends the rows. A reader can tell it from a value because the encodings used
    // here start with a length up to 241 or with a marker from 242 to 244.
    table.u8(255);
    Bytes grant1;
    grant1.str("XT_R").str("USERS").str("DEMO").str("PUMPB").u8(3).str(
        "GRANT SELECT ON \"XT_R\" TO \"PUMPB\" WITH GRANT OPTION");
    Bytes grant2;
    grant2.str("XT_R").str("USERS").str("SYSDBA").str("PUMPB").u8(3).str("GRANT UPDATE ON \"DEMO\".\"XT_R\" TO \"PUMPB\"");
    Bytes policy;
    policy.str("XT_R").u8(3).str(
        " CALL SA_POLICY_ADMIN.APPLY_TABLE_POLICY ( 'P1' ,'DEMO' ,'XT_R' ,'READ_CONTROL' ,'lf(''x'')' ,'pred')");
    Bytes want;
    // The size index holds one 8-byte size per record in the order they are written, without the
    // record's tag byte. Four sizes are followed by 1020 empty slots, 1024 in all.
    want.u8(1).u64(table.size()).u64(grant1.size()).u64(grant2.size()).u64(policy.size()).zero(8 * 1020);
    want.u8(5).str("DEMO").u8(2).raw(table.get()).u8(16).raw(grant1.get()).u8(16).raw(grant2.get());
    want.u8(32).raw(policy.get());
    std::string got = dump_.finished().substr(DUMP_HEADER_SIZE);
    // The sizes must agree before the loop below runs, since it uses positions of the one text to
    // index the other. ASSERT ends the test here if they do not.
    ASSERT_EQ(got.size(), want.size());
    // A plain true or false, because EXPECT_EQ would print both texts of more than 3 MB. The loop
    // then reports the first position that differs with the next 80 bytes.
    EXPECT_TRUE(got == want.get());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want.get()[i]) {
            ADD_FAILURE() << "first difference at " << i << ": " << got.substr(i, 80);
            break;
        }
    }
}

// The same empty table is exported twice. With rows off, the message has no count and the record
// ends with the byte 4; with rows on, the message says 0 rows and the record has the column
// descriptor and the end marker.
TEST_F(ExpTableRecordTest, WithoutRowsATableEndsWithTheRowsByteAndAnEmptyTableGivesZeroRows)
{
    run("CREATE TABLE \"XT_E\" (\"A\" INTEGER)");
    rows(0);
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_E").c_str()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(lines_, (std::vector<std::string>{"    exporting table DEMO.XT_E", "\n"}));
    rows(1);
    lines_.clear();
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_E").c_str()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(lines_, (std::vector<std::string>{"    exporting table DEMO.XT_E \t 0 rows exported", "\n"}));
    Bytes body;
    body.str("XT_E").str("USERS").u8(0).u8(0).u8(3).str("CREATE TABLE \"XT_E\"(\"A\" INTEGER)" + kHeapClauses);
    Bytes want;
    // The first record is the body and the byte 4. The second adds 8 bytes: 1 for the byte 4, 3
    // for the byte 6 with the column count, 3 for the descriptor and 1 for the end marker. Two
    // sizes leave 1022 slots of the index empty.
    want.u8(1).u64(body.size() + 1).u64(body.size() + 1 + 3 + 3 + 1).zero(8 * 1022);
    want.u8(5).str("DEMO").u8(2).raw(body.get()).u8(4);
    // There is no second owner switch: the current owner is still DEMO from the first export.
    want.u8(2).raw(body.get()).u8(4).u8(6).u16(1).u8(4).u16(4).u8(255);
    EXPECT_EQ(dump_.finished().substr(DUMP_HEADER_SIZE), want.get());
}

// One encrypted column is enough to hold back the rows of the whole table. The statement with its
// ENCRYPT clause is kept, so the table can be created again, but empty.
TEST_F(ExpTableRecordTest, AnEncryptedTableKeepsItsStatementButNoRows)
{
    run("CREATE TABLE \"XT_E\" (\"A\" INTEGER, \"B\" VARCHAR(8) ENCRYPT USING 'AES128')");
    run("INSERT INTO \"XT_E\" VALUES (1, 'b')");
    rows(1);
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_E").c_str()), 0) << codGetLastErrorMsg();
    // The export returns 0 and still leaves error 4842 behind. A caller that looks at the return
    // value alone would not notice that rows were left out; the test clears the error after
    // checking it.
    EXPECT_EQ(codGetErrorCode(), 4842u);
    EXPECT_STREQ(codGetLastErrorMsg(), "cannot exp encrypted objects");
    codCleanError();
    EXPECT_TRUE(lines_.empty());
    Bytes body;
    body.str("XT_E").str("USERS").u8(0).u8(0).u8(3).str(
        "CREATE TABLE \"XT_E\"(\"A\" INTEGER,\"B\" VARCHAR(8) ENCRYPT USING 'AES128' )" + kHeapClauses);
    body.u8(4);
    Bytes want;
    want.u8(1).u64(body.size()).zero(8 * 1023).u8(5).str("DEMO").u8(2).raw(body.get());
    EXPECT_EQ(dump_.finished().substr(DUMP_HEADER_SIZE), want.get());
}

// Adds index and constraint helpers and two known tablespaces. PT_SPACE is entry 0 and USERS entry
// 1 of usedSpaces. The rows are cleaned before and after each test, since the index queries select
// by the table name XT_I alone.
class ExpIndexTest : public ExpTableTest {
protected:
    void SetUp() override
    {
        ExpTableTest::SetUp();
        cleanIndexes();
        ASSERT_EQ(expSpaceAdd(&ctx_->objMngr, "PT_SPACE"), 0);
        ASSERT_EQ(expSpaceAdd(&ctx_->objMngr, "USERS"), 0);
        expInitSpaceSet(&ctx_->objMngr);
    }
    void TearDown() override
    {
        cleanIndexes();
        ExpTableTest::TearDown();
    }
    // Drops the storage tables and deletes the rows of indexes, partitions, grants and access
    // constraints. Not every catalogue table has a TABLE_NAME: partitions are found by index name,
    // access constraint columns by NAME.
    void cleanIndexes()
    {
        // The ALL_ table and column views list the tables SQLite holds.
        for (const char* t : {"xt_i", "xt_n", "xt_nt1", "xt_nt2", "xt_nt3"}) {
            run(std::string("DROP TABLE IF EXISTS ") + t);
        }
        run("DELETE FROM zts_cat_indexes WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_ind_columns WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_part_indexes WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_ind_partitions WHERE INDEX_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_ind_subpartitions WHERE INDEX_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_tables WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_tab_privs WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_acs WHERE TABLE_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_ac_columns WHERE NAME LIKE 'XT%'");
    }
    // Writes one index row on DEMO.XT_I. The flags are turned into the words the dictionary uses,
    // and the export query turns them back into 1 and 0. The three numbers come in the order
    // PCTFREE, INITRANS, MAXTRANS, while the statement writes them in another order.
    void index(const std::string& name, const std::string& space, const std::string& type, bool unique,
               bool partitioned, bool consIndex, int pct, int ini, int max, bool invisible, bool unusable)
    {
        run("INSERT INTO zts_cat_indexes VALUES ('DEMO', " + lit(name) + ", " + lit(space) + ", 'DEMO', 'XT_I', " +
            lit(type) + ", '" + (unique ? "Y" : "N") + "', '" + (partitioned ? "Y" : "N") + "', '" +
            (consIndex ? "Y" : "N") + "', " + std::to_string(pct) + ", " + std::to_string(ini) + ", " +
            std::to_string(max) + ", '" + (invisible ? "INVISIBLE" : "VISIBLE") + "', '" +
            (unusable ? "UNUSABLE" : "VALID") + "', 'N')");
    }
    // Index columns are separate rows. The position gives their order in the statement, and only a
    // descending one gets a word after its name.
    void indexColumn(const std::string& index, const std::string& column, int pos, bool desc)
    {
        run("INSERT INTO zts_cat_ind_columns VALUES ('DEMO', " + lit(index) + ", 'DEMO', 'XT_I', " + lit(column) + ", " +
            std::to_string(pos) + ", '" + (desc ? "DESC" : "ASC") + "')");
    }
    // Exports the indexes of XT_I. The result code is returned and not checked here, so that a
    // test can also expect a failure; `out` is filled in both cases.
    CodResult indexes(std::string* out)
    {
        CodUint32 from = ctx_->stream.bufOffset;
        CodResult rc = doExportIndexes(
            ctx_, "select to_char ('DEMO'), index_name, tablespace_name, table_owner, table_name, index_type, "
                  "decode(uniqueness, 'Y', 1, 0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), "
                  "pct_free, ini_trans, max_trans, decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1, "
                  " 0) from user_indexes where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', "
                  "'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE') and table_name = 'XT_I'");
        *out = appended(from);
        return rc;
    }
    // Records after the first size index block and the owner switch to DEMO.
    std::string records(CodUint32 from) const { return appended(from).substr(1 + 8192 + 6); }
};

// Five indexes go in and four records come out: the index that belongs to a constraint is skipped,
// since adding the constraint creates it. The others cover descending columns, an expression,
// every state word, and both forms of a columnar index.
TEST_F(ExpIndexTest, IndexRecordsFollowTheTemplateAndConstraintIndexesAreLeftToTheirConstraint)
{
    // Storage only (SQLite's IF NOT EXISTS form): the test writes the table's dictionary rows itself.
    run("CREATE TABLE IF NOT EXISTS xt_i (a INTEGER, b INTEGER)");
    column("A", 0, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "XT_I");
    column("B", 1, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "XT_I");
    // The hidden column behind a function-based index. Its default text is the expression, and the
    // index statement must show UPPER("A") in place of the made-up name SYS_NC1$.
    run("INSERT INTO zts_cat_tab_cols VALUES ('DEMO', 'XT_I', 'SYS_NC1$', 20001, NULL, 'VARCHAR', 80, NULL, NULL, "
        "'UPPER(\"A\")', 'Y', NULL, NULL, NULL, NULL, 20, 'N')");
    index("XT_I1", "USERS", "NORMAL", false, false, false, 10, 2, 255, false, false);
    indexColumn("XT_I1", "A", 1, false);
    indexColumn("XT_I1", "B", 2, true);
    // All the special states at once. /REV in the type gives REVERSE, and the numbers 20, 4 and 8
    // come out as INITRANS 4, MAXTRANS 8 and PCTFREE 20, so a mix-up of the three would show.
    index("XT_I2", "PT_SPACE", "FUNCTION-BASED NORMAL/REV", true, false, false, 20, 4, 8, true, true);
    indexColumn("XT_I2", "SYS_NC1$", 1, false);
    index("XT_I3", "USERS", "COLUMNAR", false, false, false, 10, 2, 255, false, false);
    indexColumn("XT_I3", "B", 1, false);
    // The same type as XT_I3 but unique: the statement then says UNIQUE and not COLUMNAR.
    index("XT_I4", "USERS", "COLUMNAR", true, false, false, 10, 2, 255, false, false);
    indexColumn("XT_I4", "B", 1, false);
    index("XT_PK", "USERS", "NORMAL", true, false, true, 10, 2, 255, false, false);
    indexColumn("XT_PK", "A", 1, false);
    std::string got;
    ASSERT_EQ(indexes(&got), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ctx_->summary.usedSpaces[0], 1);  // PT_SPACE
    auto record = [](const std::string& space, const std::string& sql) {
        return Bytes().u8(8).str("XT_I").str(space).u8(0).u8(0).u8(3).str(sql).get();
    };
    std::string want =
        record("USERS", "CREATE INDEX \"XT_I1\" ON \"XT_I\"(\"A\",\"B\" desc)  INITRANS 2  MAXTRANS 255  PCTFREE 10 ") +
        record("PT_SPACE", "CREATE UNIQUE INDEX \"XT_I2\" ON \"XT_I\"(UPPER(\"A\"))  UNUSABLE  INVISIBLE  REVERSE  "
                           "INITRANS 4  MAXTRANS 8  PCTFREE 20 ") +
        record("USERS", "CREATE COLUMNAR INDEX \"XT_I3\" ON \"XT_I\"(\"B\")  INITRANS 2  MAXTRANS 255  PCTFREE 10 ") +
        record("USERS", "CREATE UNIQUE INDEX \"XT_I4\" ON \"XT_I\"(\"B\")  INITRANS 2  MAXTRANS 255  PCTFREE 10 ");
    EXPECT_EQ(got.substr(1 + 8192 + 6), want);
    // Counts the records, not the indexes read, so the constraint's index is not in it.
    EXPECT_EQ(ctx_->objectId, 4u);
}

// The partition clause is a second piece of the record, introduced by the byte 10. A subpartition
// list follows in brackets where the partition is composite. Each tablespace is named only when
// the dictionary has one.
TEST_F(ExpIndexTest, LocalPartitionedIndexesCarryTheirPartitionsAndGlobalOnesFail)
{
    // Storage only (SQLite's IF NOT EXISTS form): the test writes the table's dictionary rows itself.
    run("CREATE TABLE IF NOT EXISTS xt_i (a INTEGER)");
    column("A", 0, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "XT_I");
    // The index row says SYSTEM, but the record must carry USERS from the part_indexes row below.
    index("XT_IP", "SYSTEM", "NORMAL", false, true, false, 10, 2, 255, false, false);
    indexColumn("XT_IP", "A", 1, false);
    run("INSERT INTO zts_cat_part_indexes VALUES ('DEMO', 'XT_IP', 'XT_I', 'USERS', 'LOCAL')");
    run("INSERT INTO zts_cat_ind_partitions VALUES ('DEMO', 'XT_IP', 'P1', 1, 'USERS', 10, 2, 255, 'USABLE', 'N')");
    // Values unlike those of P1, so the clauses can be told apart: 15, 3 and 9 become PCTFREE 15,
    // INITRANS 3 and MAXTRANS 9. The status UNUSABLE is written after them, whereas USABLE adds no
    // word.
    run("INSERT INTO zts_cat_ind_partitions VALUES ('DEMO', 'XT_IP', 'P2', 2, 'PT_SPACE', 15, 3, 9, 'UNUSABLE', 'Y')");
    run("INSERT INTO zts_cat_ind_subpartitions VALUES ('DEMO', 'XT_IP', 'P2', 'P2_S1', 1, 'USERS', 'UNUSABLE')");
    // No tablespace name, no clause (TABLESPACE "" would make the server refuse the index).
    run("INSERT INTO zts_cat_ind_partitions VALUES ('DEMO', 'XT_IP', 'P3', 3, NULL, 10, 2, 255, 'USABLE', 'Y')");
    run("INSERT INTO zts_cat_ind_subpartitions VALUES ('DEMO', 'XT_IP', 'P3', 'P3_S1', 1, NULL, 'USABLE')");
    std::string got;
    ASSERT_EQ(indexes(&got), 0) << codGetLastErrorMsg();
    Bytes want;
    want.u8(8).str("XT_I").str("USERS").u8(1).u8(0);  // the default tablespace of a partitioned index
    want.u8(3).str("CREATE INDEX \"XT_IP\" ON \"XT_I\"(\"A\")  INITRANS 2  MAXTRANS 255  PCTFREE 10 ");
    want.u8(10).str(" LOCAL ( PARTITION \"P1\"  TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 ,"
                    " PARTITION \"P2\"  TABLESPACE \"PT_SPACE\"  INITRANS 3  MAXTRANS 9  PCTFREE 15  UNUSABLE "
                    "( SUBPARTITION \"P2_S1\"  TABLESPACE \"USERS\"  UNUSABLE ), PARTITION \"P3\"  INITRANS 2  "
                    "MAXTRANS 255  PCTFREE 10 ( SUBPARTITION \"P3_S1\" ))");
    EXPECT_EQ(got.substr(1 + 8192 + 6), want.get());

    // The same index read as a global one: the export fails with error 4 rather than writing an
    // index with other partitioning than the source has.
    run("UPDATE zts_cat_part_indexes SET LOCALITY = 'GLOBAL'");
    EXPECT_EQ(indexes(&got), -1);
    EXPECT_EQ(codGetErrorCode(), 4u);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"unsupported part index type\" has not been implemented yet");
    codCleanError();
}

// The rows are given directly as a query, so every combination can be set without catalogue rows.
// Of the five constraints three are written. The check on the LSC table and the one of type R are
// passed over without an error.
TEST_F(ExpIndexTest, ConstraintsAreAlterTableStatementsWithTheirStates)
{
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'UQ1', 'XT_I', 'A', 1)");
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'UQ1', 'XT_I', 'B', 2)");
    // CK3 is left out because of this row: the table type is looked up in the dictionary, as the
    // query itself does not carry it.
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLE_TYPE, DATABASE_MAINTAINED) VALUES ('DEMO', 'XT_L', "
        "'LSC', 'N')");
    CodUint32 from = ctx_->stream.bufOffset;
    // The sixth value tells whether the name was generated: CK1 has 1 and is written without a
    // name, CK2 has 0 and keeps it. The type may be C or the word CHECK, and the states are
    // accepted in small letters, as in UQ1.
    ASSERT_EQ(doExportTableConstraints(
                  ctx_, "select 'DEMO', 'XT_I', 'CK1', 'C', 'A > 0', 1, 'USERS', 'ENABLED', 'VALIDATED', NULL "
                        "union all select 'DEMO', 'XT_I', 'CK2', 'CHECK', 'B <> ''x''', 0, 'USERS', 'DISABLED', "
                        "'NOT VALIDATED', NULL "
                        "union all select 'DEMO', 'XT_L', 'CK3', 'C', 'A > 0', 1, 'USERS', 'ENABLED', 'VALIDATED', NULL "
                        "union all select 'DEMO', 'XT_I', 'UQ1', 'U', NULL, 0, 'USERS', 'enabled', 'validated', "
                        "'PT_SPACE' "
                        "union all select 'DEMO', 'XT_I', 'RX', 'R', NULL, 0, 'USERS', 'ENABLED', 'VALIDATED', NULL"),
              0)
        << codGetLastErrorMsg();
    run("DELETE FROM zts_cat_cons_columns WHERE CONSTRAINT_NAME = 'UQ1'");
    auto record = [](const std::string& sql) { return Bytes().u8(9).str("XT_I").str("USERS").u8(3).str(sql).get(); };
    // A unique constraint takes its columns from the cons_columns rows in their position order and
    // names the tablespace of its index. The check constraints have no index tablespace and so no
    // USING INDEX.
    std::string want = record("ALTER TABLE \"XT_I\" ADD CHECK (A > 0) ENABLE VALIDATE") +
                       record("ALTER TABLE \"XT_I\" ADD CONSTRAINT \"CK2\" CHECK (B <> 'x') DISABLE NOVALIDATE") +
                       record("ALTER TABLE \"XT_I\" ADD CONSTRAINT \"UQ1\" UNIQUE (\"A\",\"B\") USING INDEX TABLESPACE "
                              "\"PT_SPACE\" ENABLE VALIDATE");
    EXPECT_EQ(records(from), want);
    EXPECT_EQ(ctx_->objectId, 3u);

    // A distributed deployment places the index itself; an EPC table's key is inside its columns.
    ctx_->isDstb = COD_TRUE;
    from = ctx_->stream.bufOffset;
    // The heap table's key is written without USING INDEX although PT_SPACE is given, because
    // isDstb is set. The second row has the type Epc and gives no record. The brackets are empty
    // since the test adds no column rows for XT_PK.
    ASSERT_EQ(doExportPrimaryKeys(
                  ctx_, "select 'DEMO', 'XT_PK', 'XT_I', 'USERS', 'DEMO', 'HEAP', 'ENABLED', 'VALIDATED', 1, 'PT_SPACE' "
                        "union all select 'DEMO', 'XT_PK2', 'XT_I', 'USERS', 'DEMO', 'Epc', 'ENABLED', 'VALIDATED', 0, "
                        "'PT_SPACE'"),
              0)
        << codGetLastErrorMsg();
    EXPECT_EQ(appended(from), record("ALTER TABLE \"XT_I\" ADD PRIMARY KEY() ENABLE VALIDATE"));
    // Put back, so that whatever still uses the context after this point sees the normal mode.
    ctx_->isDstb = COD_FALSE;
}

// FK1 points to a table of its own owner and names it without a schema; FK2 points into PUMPB and
// needs the schema. The rules differ in wording: NO ACTION on delete stays as it is, NO ACTION on
// update becomes RESTRICT.
TEST_F(ExpIndexTest, ForeignKeysNameTheReferencedOwnerOnlyWhenItDiffers)
{
    // The columns of both ends come from here: the foreign key's own by its name, the referenced
    // ones by the owner and name of the key they point to. The table in REFERENCES is found
    // through that second row, as the query does not name it.
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'FK1', 'XT_C', 'P', 1)");
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'XT_PK', 'XT_I', 'A', 1)");
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'FK2', 'XT_C', 'Q', 1)");
    run("INSERT INTO zts_cat_cons_columns VALUES ('PUMPB', 'PB_PK', 'XT_PB', 'X', 1)");
    // Lets DEMO see the key columns of PUMPB's table. Without a visible referenced column the
    // export fails, which the next test checks.
    run("INSERT INTO zts_cat_tab_privs VALUES ('PUMPB', 'DEMO', 'REFERENCES', 'PUMPB', 'XT_PB', 'N', 'TABLE')");
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportForeignKeys(
                  ctx_, "select 'DEMO', 'FK1', 'XT_C', 'USERS', 'DEMO', 'XT_PK', 'NO ACTION', 'no action', 'ENABLED', "
                        "'VALIDATED' union all select 'DEMO', 'FK2', 'XT_C', 'USERS', 'PUMPB', 'PB_PK', 'CASCADE', "
                        "'CASCADE', 'DISABLED', 'NOT VALIDATED'"),
              0)
        << codGetLastErrorMsg();
    run("DELETE FROM zts_cat_cons_columns WHERE CONSTRAINT_NAME IN ('FK1', 'FK2', 'PB_PK', 'XT_PK')");
    auto record = [](const std::string& sql) { return Bytes().u8(9).str("XT_C").str("USERS").u8(3).str(sql).get(); };
    std::string want =
        record("ALTER TABLE \"XT_C\" ADD CONSTRAINT \"FK1\" FOREIGN KEY(\"P\") REFERENCES \"XT_I\"(\"A\") ON DELETE NO "
               "ACTION ON UPDATE RESTRICT ENABLE VALIDATE") +
        record("ALTER TABLE \"XT_C\" ADD CONSTRAINT \"FK2\" FOREIGN KEY(\"Q\") REFERENCES \"PUMPB\".\"XT_PB\"(\"X\") ON "
               "DELETE CASCADE ON UPDATE CASCADE DISABLE NOVALIDATE");
    EXPECT_EQ(records(from), want);
}

// A foreign key without its referenced columns would be a statement that names no table. The
// writer stops with an error that gives the reason, and does not skip the constraint silently.
TEST_F(ExpIndexTest, AForeignKeyWhoseReferencedColumnsAreNotVisibleFailsTheExport)
{
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'FK1', 'XT_C', 'P', 1)");
    ASSERT_EQ(doExportForeignKeys(ctx_, "select 'DEMO', 'FK1', 'XT_C', 'USERS', 'PUMPB', 'XT_HIDDEN_PK', 'CASCADE', "
                                        "'NO ACTION', 'ENABLED', 'VALIDATED'"),
              -1);
    run("DELETE FROM zts_cat_cons_columns WHERE CONSTRAINT_NAME = 'FK1'");
    expectError(static_cast<CodError>(ERR_CMM_INVALID_PARAMETER),
                "invalid parameter, reason: the referenced columns of a foreign key are not visible");
}

// The columns of an access constraint are one list by position, split by two counts: first the
// inputs, then the outputs, and what remains is INCLUDE. XT_AC2 with counts 1 and 1 and four
// columns gives A, then TO UPPER(B), then INCLUDE C and D.
TEST_F(ExpIndexTest, AccessConstraintsListInputOutputAndIncludedColumns)
{
    // Storage only (SQLite's IF NOT EXISTS form): the test writes the table's dictionary rows itself.
    run("CREATE TABLE IF NOT EXISTS xt_i (a INTEGER)");
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, SHARDED, DUPLICATED, DATABASE_MAINTAINED) VALUES ('DEMO', "
        "'XT_I', 'N', 'Y', 'N')");
    // No inputs and two outputs: the list starts with ON ONLY and has no TO. The sort type
    // ACOL_UNORDER adds NO ORDER at the end, which ASC does not.
    run("INSERT INTO zts_cat_acs VALUES ('DEMO', 'XT_AC1', 0, 2, 100, 'ACOL_UNORDER', NULL, 'DEMO', 'XT_I', 'USERS')");
    run("INSERT INTO zts_cat_acs VALUES ('DEMO', 'XT_AC2', 1, 1, 7, 'ASC', 'A > 0', 'DEMO', 'XT_I', 'USERS')");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC1', 'A', NULL, 'A1', 1)");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC1', 'B', NULL, 'B1', 2)");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC2', 'A', NULL, 'A2', 1)");
    // The fourth value is an expression that takes the place of the column name, the fifth is the
    // alias written after AS. A null alias leaves out the AS, as XT_AC3 shows.
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC2', 'B', 'UPPER(B)', 'UB', 2)");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC2', 'C', NULL, 'C2', 3)");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC2', 'D', NULL, 'D2', 4)");
    // Columns without an alias.
    run("INSERT INTO zts_cat_acs VALUES ('DEMO', 'XT_AC3', 1, 1, 5, 'ASC', NULL, 'DEMO', 'XT_I', 'USERS')");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC3', 'A', NULL, NULL, 1)");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC3', 'B', 'UPPER(B)', NULL, 2)");
    run("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', 'XT_AC3', 'C', NULL, NULL, 3)");
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportAcs(ctx_, "select to_char('DEMO'), ac_name, incols, outcols, bound, sorttype, filter, "
                                "table_owner, table_name,tablespace_name from user_acs where table_name ='XT_I'"),
              0)
        << codGetLastErrorMsg();
    // The byte after the name is 1 here because the table is duplicated. A later test has it 1 for
    // a sharded table and 0 for one that is neither.
    auto record = [](const std::string& name, const std::string& sql) {
        return Bytes().u8(29).str("XT_I").str("USERS").str(name).u8(1).u8(3).str(sql).get();
    };
    std::string want =
        record("XT_AC1", "CREATE ACCESS CONSTRAINT \"XT_AC1\" FROM \"DEMO\".\"XT_I\" ON ONLY  A AS \"A1\", B AS \"B1\" "
                         "BOUND 100 NO ORDER") +
        record("XT_AC2", "CREATE ACCESS CONSTRAINT \"XT_AC2\" FROM \"DEMO\".\"XT_I\" ON  A AS \"A2\" TO  UPPER(B) AS "
                         "\"UB\" BOUND 7 WHERE A > 0 INCLUDE C AS \"C2\", D AS \"D2\"") +
        record("XT_AC3",
               "CREATE ACCESS CONSTRAINT \"XT_AC3\" FROM \"DEMO\".\"XT_I\" ON  A TO  UPPER(B) BOUND 5 INCLUDE C");
    EXPECT_EQ(records(from), want);
    EXPECT_EQ(ctx_->summary.acCount, 3u);
}

// For the partition and nested table clauses, called on their own without a whole table record
// around them. The tests use the fixed table name XT_P and vary the rows that describe it.
class ExpPartitionTest : public ExpTableTest {
protected:
    void SetUp() override
    {
        ExpTableTest::SetUp();
        cleanParts();
    }
    void TearDown() override
    {
        cleanParts();
        ExpTableTest::TearDown();
    }
    // Also called inside tests to start a case from nothing. The two key column tables hold the
    // table's name in NAME, so they stand outside the loop.
    void cleanParts()
    {
        for (const char* t : {"part_tables", "part_store", "tab_partitions", "tab_subpartitions", "tables",
                              "subpartition_templates", "nested_tables"}) {
            run(std::string("DELETE FROM zts_cat_") + t + " WHERE TABLE_NAME LIKE 'XT%'");
        }
        run("DELETE FROM zts_cat_part_key_columns WHERE NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_subpart_key_columns WHERE NAME LIKE 'XT%'");
    }
    // Adds one partition of XT_P with PCTFREE 10, MAXTRANS 255 and INITRANS 2. An interval
    // partition was created by the server itself and is left out of the statement; a composite one
    // is followed by its subpartitions. The bound is SQL text, so a text bound brings its own
    // quotes.
    void partition(const std::string& name, int pos, const std::string& high, const std::string& space,
                   bool interval, bool composite)
    {
        run("INSERT INTO zts_cat_tab_partitions VALUES ('DEMO', 'XT_P', " + lit(name) + ", " + std::to_string(pos) +
            ", " + lit(high) + ", " + lit(space) + ", 10, 255, 2, '" + (interval ? "Y" : "N") + "', '" +
            (composite ? "Y" : "N") + "')");
    }
    // Exports the partition clause of XT_P and returns its bytes. Only the sharded flag varies: it
    // decides whether tablespaces are named.
    std::string partDef(bool sharded)
    {
        ExpTableDesc t = table("XT_P");
        t.sharded = sharded ? 1 : 0;
        CodUint32 from = ctx_->stream.bufOffset;
        EXPECT_EQ(exportTablePartDef(ctx_, &t), 0) << codGetLastErrorMsg();
        return appended(from);
    }
};

// Starts with a range table over two key columns, then changes the same rows into a hash table.
// The bound of a partition is one text for all key columns, and the writer puts it into the
// brackets as it is.
TEST_F(ExpPartitionTest, RangeAndHashPartitionsFollowTheirTemplates)
{
    run("INSERT INTO zts_cat_part_tables VALUES ('DEMO', 'XT_P', 'RANGE', 'NONE', NULL)");
    run("INSERT INTO zts_cat_part_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'A', 1)");
    run("INSERT INTO zts_cat_part_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'B', 2)");
    partition("P1", 1, "10, 'a'", "USERS", false, false);
    partition("P2", 2, "MAXVALUE, MAXVALUE", "PT_SPACE", false, false);
    Bytes range;
    range.u8(10).str(" PARTITION BY RANGE(\"A\",\"B\")( PARTITION \"P1\"  VALUES LESS THAN (10, 'a')  TABLESPACE "
                     "\"USERS\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 , PARTITION \"P2\"  VALUES LESS THAN (MAXVALUE, "
                     "MAXVALUE)  TABLESPACE \"PT_SPACE\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 )");
    EXPECT_EQ(partDef(false), range.get());

    run("UPDATE zts_cat_part_tables SET PARTITIONING_TYPE = 'HASH'");
    // Hash partitions have no bound in the dictionary, so the old ones are removed to match the
    // new method.
    run("UPDATE zts_cat_tab_partitions SET HIGH_VALUE = NULL");
    // Hash partitions have no bounds and no storage numbers; a sharded table names no tablespace.
    EXPECT_EQ(partDef(true),
              Bytes().u8(10).str(" PARTITION BY HASH(\"A\",\"B\")( PARTITION \"P1\" , PARTITION \"P2\" )").get());
    // Without its part_tables row the table counts as not partitioned, and the writer adds
    // nothing, not even the byte 10.
    run("DELETE FROM zts_cat_part_tables");
    EXPECT_EQ(partDef(false), "");
}

// The longest form of the clause: subpartition keys, a template, an interval with its tablespaces,
// and a composite partition. SYS_P9, an interval partition, must not appear. The second half
// repeats the export for a sharded table.
TEST_F(ExpPartitionTest, SubpartitionTemplatesIntervalsAndCompositePartitions)
{
    run("INSERT INTO zts_cat_part_tables VALUES ('DEMO', 'XT_P', 'RANGE', 'LIST', '100')");
    run("INSERT INTO zts_cat_part_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'A', 1)");
    run("INSERT INTO zts_cat_subpart_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'B', 1)");
    run("INSERT INTO zts_cat_subpartition_templates VALUES ('DEMO', 'XT_P', 'S1', 1, 'USERS', '''a''')");
    run("INSERT INTO zts_cat_subpartition_templates VALUES ('DEMO', 'XT_P', 'S2', 2, NULL, 'DEFAULT')");
    // Inserted in the wrong order on purpose: the list must come out as TS1,TS2 by position and
    // not in the order of the rows.
    run("INSERT INTO zts_cat_part_store VALUES ('DEMO', 'XT_P', 2, 'TS2')");
    run("INSERT INTO zts_cat_part_store VALUES ('DEMO', 'XT_P', 1, 'TS1')");
    partition("P1", 1, "100", "USERS", false, true);
    partition("SYS_P9", 2, "200", "TS1", true, false);
    run("INSERT INTO zts_cat_tab_subpartitions VALUES ('DEMO', 'XT_P', 'P1', 'P1_S1', 1, '''a''', 'USERS')");
    run("INSERT INTO zts_cat_tab_subpartitions VALUES ('DEMO', 'XT_P', 'P1', 'P1_S2', 2, 'DEFAULT', 'PT_SPACE')");
    Bytes want;
    // The clause is built from pieces. raw() adds text without a NUL and only the last piece,
    // added with str(), ends the text. The byte 10 stands before PARTITION BY and again before
    // SUBPARTITION BY.
    want.u8(10).raw(" PARTITION BY RANGE(\"A\")").u8(10).raw(" SUBPARTITION BY LIST(\"B\")");
    want.raw(" SUBPARTITION TEMPLATE( SUBPARTITION \"S1\"  VALUES ('a')  TABLESPACE \"USERS\" , SUBPARTITION \"S2\"  "
             "VALUES (DEFAULT) )");
    want.raw(" INTERVAL(100)  STORE IN (TS1,TS2)");
    want.str("( PARTITION \"P1\"  VALUES LESS THAN (100)  TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 "
             "( SUBPARTITION \"P1_S1\"  VALUES ('a')  TABLESPACE \"USERS\" , SUBPARTITION \"P1_S2\"  VALUES (DEFAULT)  "
             "TABLESPACE \"PT_SPACE\" ))");
    EXPECT_EQ(partDef(false), want.get());
    // A sharded table names no tablespace for its template, partitions or subpartitions.
    Bytes sharded;
    sharded.u8(10).raw(" PARTITION BY RANGE(\"A\")").u8(10).raw(" SUBPARTITION BY LIST(\"B\")");
    sharded.raw(" SUBPARTITION TEMPLATE( SUBPARTITION \"S1\"  VALUES ('a') , SUBPARTITION \"S2\"  VALUES (DEFAULT) )");
    // STORE IN stays for a sharded table; just the TABLESPACE clauses are dropped.
    sharded.raw(" INTERVAL(100)  STORE IN (TS1,TS2)");
    sharded.str("( PARTITION \"P1\"  VALUES LESS THAN (100)  INITRANS 2  MAXTRANS 255  PCTFREE 10 ( SUBPARTITION "
                "\"P1_S1\"  VALUES ('a') , SUBPARTITION \"P1_S2\"  VALUES (DEFAULT) ))");
    EXPECT_EQ(partDef(true), sharded.get());
}

// P1 has a tablespace and no subpartitions, P2 has subpartitions and no tablespace. A clause that
// is left out must leave no empty name behind, neither for a partition nor for a subpartition.
TEST_F(ExpPartitionTest, PartitionsAndSubpartitionsWithoutATablespaceNameNone)
{
    run("INSERT INTO zts_cat_part_tables VALUES ('DEMO', 'XT_P', 'RANGE', 'LIST', NULL)");
    run("INSERT INTO zts_cat_part_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'A', 1)");
    run("INSERT INTO zts_cat_subpart_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'B', 1)");
    partition("P1", 1, "100", "USERS", false, false);
    run("INSERT INTO zts_cat_tab_partitions VALUES ('DEMO', 'XT_P', 'P2', 2, 'MAXVALUE', NULL, 10, 255, 2, 'N', 'Y')");
    // Here NULL is the text of the list bound, in quotes, and the last value is a real null. The
    // helper lit() would turn both into a null, so the row is written by hand.
    run("INSERT INTO zts_cat_tab_subpartitions VALUES ('DEMO', 'XT_P', 'P2', 'P2_S1', 1, 'NULL', NULL)");
    run("INSERT INTO zts_cat_tab_subpartitions VALUES ('DEMO', 'XT_P', 'P2', 'P2_S2', 2, 'DEFAULT', 'PT_SPACE')");
    Bytes want;
    want.u8(10).raw(" PARTITION BY RANGE(\"A\")").u8(10).raw(" SUBPARTITION BY LIST(\"B\")");
    want.str("( PARTITION \"P1\"  VALUES LESS THAN (100)  TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 ,"
             " PARTITION \"P2\"  VALUES LESS THAN (MAXVALUE)  INITRANS 2  MAXTRANS 255  PCTFREE 10 ( SUBPARTITION "
             "\"P2_S1\"  VALUES (NULL) , SUBPARTITION \"P2_S2\"  VALUES (DEFAULT)  TABLESPACE \"PT_SPACE\" ))");
    EXPECT_EQ(partDef(false), want.get());
}

// The method decides the bound clause on each level by itself: LIST writes VALUES, RANGE writes
// VALUES LESS THAN and HASH writes none. The partition rows stay the same through all cases; only
// the two methods, the interval and the store-in list change.
TEST_F(ExpPartitionTest, EachMethodTakesItsValuesClauseAndIntervalCreatedPartitionsLeaveNoGap)
{
    // The interval-created partition comes first: skipping it must leave no leading comma.
    run("INSERT INTO zts_cat_part_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'A', 1)");
    run("INSERT INTO zts_cat_subpart_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'B', 1)");
    run("INSERT INTO zts_cat_subpartition_templates VALUES ('DEMO', 'XT_P', 'S1', 1, 'USERS', '''t''')");
    partition("SYS_P1", 1, "'i'", "USERS", true, false);
    partition("P2", 2, "'x'", "USERS", false, true);
    run("INSERT INTO zts_cat_tab_subpartitions VALUES ('DEMO', 'XT_P', 'P2', 'P2_S1', 1, '''s''', 'PT_SPACE')");
    struct Case {
        const char* part;
        const char* sub;
        // Pasted into the INSERT as it stands, so it is either NULL or a quoted number.
        const char* interval;  // SQL
        const char* store;     // a store-in tablespace, or null
        const char* tail;      // after the two (sub)partitioning lines
    };
    const Case cases[] = {
        {"LIST", "HASH", "NULL", nullptr,
         " SUBPARTITION TEMPLATE( SUBPARTITION \"S1\"  TABLESPACE \"USERS\" )( PARTITION \"P2\"  VALUES ('x')  "
         "TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 ( SUBPARTITION \"P2_S1\"  TABLESPACE "
         "\"PT_SPACE\" ))"},
        {"HASH", "LIST", "NULL", nullptr,
         " SUBPARTITION TEMPLATE( SUBPARTITION \"S1\"  VALUES ('t')  TABLESPACE \"USERS\" )( PARTITION \"P2\"  "
         "TABLESPACE \"USERS\" ( SUBPARTITION \"P2_S1\"  VALUES ('s')  TABLESPACE \"PT_SPACE\" ))"},
        // An interval without store-in rows has no STORE IN brackets.
        {"RANGE", "RANGE", "'1'", nullptr,
         " SUBPARTITION TEMPLATE( SUBPARTITION \"S1\"  VALUES LESS THAN ('t')  TABLESPACE \"USERS\" ) INTERVAL(1) ( "
         "PARTITION \"P2\"  VALUES LESS THAN ('x')  TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 ( "
         "SUBPARTITION \"P2_S1\"  VALUES LESS THAN ('s')  TABLESPACE \"PT_SPACE\" ))"},
        // Store-in names are written bare; _ $ and # are characters of a name.
        {"RANGE", "RANGE", "'1'", "TS_1$#",
         " SUBPARTITION TEMPLATE( SUBPARTITION \"S1\"  VALUES LESS THAN ('t')  TABLESPACE \"USERS\" ) INTERVAL(1)  "
         "STORE IN (TS_1$#)( PARTITION \"P2\"  VALUES LESS THAN ('x')  TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS "
         "255  PCTFREE 10 ( SUBPARTITION \"P2_S1\"  VALUES LESS THAN ('s')  TABLESPACE \"PT_SPACE\" ))"},
        // One created in quotes keeps them: bare, "ts low" would be no name and "ts2" another one.
        {"RANGE", "RANGE", "'1'", "ts low",
         " SUBPARTITION TEMPLATE( SUBPARTITION \"S1\"  VALUES LESS THAN ('t')  TABLESPACE \"USERS\" ) INTERVAL(1)  "
         "STORE IN (\"ts low\")( PARTITION \"P2\"  VALUES LESS THAN ('x')  TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS "
         "255  PCTFREE 10 ( SUBPARTITION \"P2_S1\"  VALUES LESS THAN ('s')  TABLESPACE \"PT_SPACE\" ))"},
    };
    // Only the rows that a case sets are replaced. The keys, the template and the partitions
    // inserted above serve every case.
    for (const Case& c : cases) {
        run("DELETE FROM zts_cat_part_tables WHERE TABLE_NAME = 'XT_P'");
        run("DELETE FROM zts_cat_part_store WHERE TABLE_NAME = 'XT_P'");
        run(std::string("INSERT INTO zts_cat_part_tables VALUES ('DEMO', 'XT_P', '") + c.part + "', '" + c.sub +
            "', " + c.interval + ")");
        if (c.store != nullptr) {
            run(std::string("INSERT INTO zts_cat_part_store VALUES ('DEMO', 'XT_P', 1, '") + c.store + "')");
        }
        Bytes want;
        // The two lines that differ from case to case only in the method are built here; the tail
        // of the case has the rest and closes the text with its NUL.
        want.u8(10).raw(std::string(" PARTITION BY ") + c.part + "(\"A\")").u8(10);
        want.raw(std::string(" SUBPARTITION BY ") + c.sub + "(\"B\")").str(c.tail);
        EXPECT_EQ(partDef(false), want.get()) << c.part << "/" << c.sub << " " << c.interval;
    }
}

TEST_F(ExpPartitionTest, BareWordsOfThePartitionPieceMustBeWords)
{
    // The types go into the statement unquoted: anything but a word fails the table instead of
    // changing the statement the import runs. A store-in name is quoted when it is no plain word,
    // and one holding a double quote cannot be.
    const char* cases[] = {
        "UPDATE zts_cat_part_tables SET PARTITIONING_TYPE = 'LIST--'",
        "UPDATE zts_cat_part_tables SET SUBPARTITIONING_TYPE = 'HASH)x'",
        "UPDATE zts_cat_part_store SET TABLESPACE_NAME = 'TS1\"),(x'",
        "UPDATE zts_cat_part_store SET TABLESPACE_NAME = 'TS\" 1'",
    };
    for (const char* c : cases) {
        // Each case starts from a table that would export without error and then spoils exactly
        // one value. An error can therefore come only from the UPDATE of the case.
        cleanParts();
        run("INSERT INTO zts_cat_part_tables VALUES ('DEMO', 'XT_P', 'RANGE', 'NONE', '5')");
        run("INSERT INTO zts_cat_part_key_columns VALUES ('DEMO', 'XT_P', 'TABLE', 'A', 1)");
        run("INSERT INTO zts_cat_part_store VALUES ('DEMO', 'XT_P', 1, 'TS1')");
        partition("P1", 1, "10", "USERS", false, false);
        run(c);
        ExpTableDesc t = table("XT_P");
        EXPECT_EQ(exportTablePartDef(ctx_, &t), -1) << c;
        EXPECT_EQ(codGetErrorCode(), 3u) << c;
        codCleanError();
    }
}

// PARENT_TABLE_COLUMN may hold a plain name or one already in quotes. The plain C1 gets quotes,
// the quoted "Q" is taken over as it is, so that it does not end up quoted twice. A text that
// starts with a quote has to consist of quoted names joined by dots.
TEST_F(ExpPartitionTest, AParentColumnIsQuotedOnceAndAQuotedOneMustBeQuotedNamesOnly)
{
    // The dictionary views list only tables that the server really holds, so empty ones are made.
    // They are not used for anything else and are dropped at the end.
    for (const char* t : {"xt_n", "xt_nt1"}) {
        run(std::string("DROP TABLE IF EXISTS ") + t);
        run(std::string("CREATE TABLE IF NOT EXISTS ") + t + " (a INTEGER)");
    }
    // Neither table partitioned: the local condition is NULL and writes nothing.
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, PARTITIONED) VALUES ('DEMO', 'XT_N', 'USERS', "
        "'N'), ('DEMO', 'XT_NT1', 'SP1', 'N')");
    struct Case {
        const char* column;  // as the dictionary holds it
        const char* want;    // the parent column part of the clause, or null when the table fails
    };
    // The refused texts each break the form at a different place. In "A"" the last two quotes
    // count as one doubled quote, so the name is never closed. In "Q" x " the first and last
    // characters look right, but the name ends before the x. An empty name and a dot with nothing
    // after it are refused too.
    const Case cases[] = {
        {"C1", "\"C1\" "},
        {"\"Q\"", "\"Q\" "},
        {"\"A\"\"B\"", "\"A\"\"B\" "},  // one name holding a quote, already doubled
        {"\"A\".\"B\"", "\"A\".\"B\" "},
        {"c\"x", nullptr},  // an unquoted text holding a quote is not a name
        {"\"Q\" x \"", nullptr},
        {"\"\"", nullptr},
        {"\"A\".B", nullptr},
        {"\"A\".", nullptr},
        {"\"A", nullptr},
        {"\"A\"\"", nullptr},
    };
    for (const Case& c : cases) {
        run("DELETE FROM zts_cat_nested_tables WHERE TABLE_NAME LIKE 'XT%'");
        run("INSERT INTO zts_cat_nested_tables VALUES ('DEMO', 'XT_NT1', 'XT_N', " + lit(c.column) + ", 'DEFAULT')");
        CodUint32 from = ctx_->stream.bufOffset;
        // A null `want` marks a text that must fail. The error is cleared and the loop goes on,
        // since the bytes of a failed call are not compared.
        if (c.want == nullptr) {
            EXPECT_EQ(exportTableNestClause(ctx_, "DEMO", "XT_N"), -1) << c.column;
            EXPECT_EQ(codGetErrorCode(), 3u) << c.column;
            codCleanError();
            continue;
        }
        EXPECT_EQ(exportTableNestClause(ctx_, "DEMO", "XT_N"), 0) << c.column << ": " << codGetLastErrorMsg();
        EXPECT_EQ(appended(from), std::string(" NESTED TABLE ") + c.want + "STORE AS \"XT_NT1\" ") << c.column;
    }
    for (const char* t : {"xt_n", "xt_nt1"}) {
        run(std::string("DROP TABLE ") + t);
    }
}

// A nested table may have nested tables of its own, and their clause belongs inside the brackets
// of the outer one. The outer table is partitioned: XT_NT1 is too and gets no word, while XT_NT2
// and XT_NT3 are not and get GLOBAL.
TEST_F(ExpPartitionTest, NestedTableClausesRecurseInsideTheirParentheses)
{
    // The ALL_ table views list the tables SQLite holds; storage only (SQLite's IF NOT EXISTS
    // form), as the test writes the tables' dictionary rows itself.
    for (const char* t : {"xt_n", "xt_nt1", "xt_nt2", "xt_nt3"}) {
        run(std::string("DROP TABLE IF EXISTS ") + t);
        run(std::string("CREATE TABLE IF NOT EXISTS ") + t + " (a INTEGER)");
    }
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, PARTITIONED) VALUES ('DEMO', 'XT_N', 'USERS', "
        "'Y'), ('DEMO', 'XT_NT1', 'SP1', 'Y'), ('DEMO', 'XT_NT2', 'SP2', 'N'), ('DEMO', 'XT_NT3', 'SP3', 'N')");
    // USER_SPECIFIED storage, in capitals or not, opens a bracket with the TABLESPACE of the
    // nested table. XT_NT2 has DEFAULT and gets none. Its clause follows SP1 inside the bracket of
    // XT_NT1, its parent.
    run("INSERT INTO zts_cat_nested_tables VALUES ('DEMO', 'XT_NT1', 'XT_N', 'C1', 'USER_SPECIFIED')");
    run("INSERT INTO zts_cat_nested_tables VALUES ('DEMO', 'XT_NT2', 'XT_NT1', '\"Q\"', 'DEFAULT')");
    run("INSERT INTO zts_cat_nested_tables VALUES ('DEMO', 'XT_NT3', 'XT_N', 'C2', 'user_specified')");
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(exportTableNestClause(ctx_, "DEMO", "XT_N"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(appended(from), " NESTED TABLE \"C1\" STORE AS \"XT_NT1\"(TABLESPACE \"SP1\" NESTED TABLE \"Q\" GLOBAL "
                              "STORE AS \"XT_NT2\" )  NESTED TABLE \"C2\" GLOBAL STORE AS \"XT_NT3\"(TABLESPACE "
                              "\"SP3\") ");
    // A parent column text that is not one quoted name fails rather than reaching the statement.
    run("UPDATE zts_cat_nested_tables SET PARENT_TABLE_COLUMN = '\"Q\" x \"' WHERE TABLE_NAME = 'XT_NT2'");
    // The bad name sits on the second level, so this also shows that an error inside the recursion
    // reaches the caller of the outermost clause.
    EXPECT_EQ(exportTableNestClause(ctx_, "DEMO", "XT_N"), -1);
    EXPECT_EQ(codGetErrorCode(), 3u);
    codCleanError();
    for (const char* t : {"xt_n", "xt_nt1", "xt_nt2", "xt_nt3"}) {
        run(std::string("DROP TABLE ") + t);
    }
}

// Covers the encodings that the first record test does not: national texts, a column too wide for
// a two-byte bind size, an NCLOB and a BLOB. The second row is null except for the NCLOB, which is
// empty and must stay different from null.
TEST_F(ExpTableRecordTest, NationalTextsWideColumnsAndLargeObjectsKeepTheirEncoding)
{
    run("CREATE TABLE \"XT_R\" (\"A\" NVARCHAR(10), \"B\" NCHAR(2), \"C\" VARCHAR(65534), \"D\" NCLOB, \"E\" BLOB)");
    run("INSERT INTO \"XT_R\" VALUES ('n', 'c', 'w', 'ab', x'0102')");
    run("INSERT INTO \"XT_R\" VALUES (NULL, NULL, NULL, '', NULL)");
    rows(1);
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_R").c_str()), 0) << codGetLastErrorMsg();
    std::string got = appended(from);
    // Looks for the start of the rows section: 4, 6 and the column count 5 as two bytes, low byte
    // first. The length is given because the last of the four bytes is a NUL.
    size_t at = got.find(std::string("\x04\x06\x05\x00", 4));
    ASSERT_NE(at, std::string::npos);
    Bytes want;
    want.u8(4).u8(6).u16(5);
    // NVARCHAR is described as VARCHAR and NCHAR as CHAR; a bind size of 65535 or more takes the u32 form.
    want.u8(26).u16(2 * 12 + 1).u8(24).u16(2 * 4 + 1).u8(26).u16(65535).u32(131073).u8(33).u16(8).u8(30).u16(8);
    want.u8(1).raw("n").u8(1).raw("c").u8(1).raw("w");
    // An NCLOB has the value 0xFFFFFFF2 where other large objects have their length, and then the
    // real length in eight bytes. "ab" takes 4 bytes in UTF-16, low byte first. The BLOB after it
    // has the ordinary four-byte length.
    want.u8(243).u32(0xFFFFFFF2u).u64(4).raw(std::string("a\0b\0", 4)).u8(243).u32(2).raw("\x01\x02");
    // Nulls are the single byte 244 for every type here. The empty NCLOB still has its full head
    // with length 0.
    want.u8(244).u8(244).u8(244).u8(243).u32(0xFFFFFFF2u).u64(0).u8(244);
    want.u8(255);
    EXPECT_EQ(got.substr(at), want.get());
}

// A table with a user-defined type column cannot have its rows exported. The call returns 0 with
// an empty error stack; the failure shows in the warning flag and in the message. The table is
// still counted, since its record with the statement stays in the dump.
TEST_F(ExpTableRecordTest, ATableWhoseRowsCannotBeWrittenIsReportedAndTheExportGoesOn)
{
    run("CREATE TABLE \"XT_R\" (\"A\" INTEGER, \"G\" \"MDSYS\".\"ST_GEOMETRY\")");
    rows(1);
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_R").c_str()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    EXPECT_TRUE(pump_->termWithWarning);
    EXPECT_EQ(lines_, (std::vector<std::string>{"    exporting table DEMO.XT_R failed, reason:\n      feature "
                                                "\"export UDT_OBJECT column\" has not been implemented yet\n"}));
    // The record keeps its statement; its rows section is the byte 4 alone.
    Bytes body;
    body.str("XT_R").str("USERS").u8(0).u8(0).u8(3).str(
        "CREATE TABLE \"XT_R\"(\"A\" INTEGER,\"G\" \"MDSYS\".\"ST_GEOMETRY\")" + kHeapClauses);
    body.u8(4);
    // The size index block is still all zeros in the stream, because the bytes are taken from the
    // buffer and not from the finished file.
    EXPECT_EQ(appended(from), Bytes().u8(1).zero(8192).u8(5).str("DEMO").u8(2).raw(body.get()).get());
    EXPECT_EQ(ctx_->summary.tableCount, 1u);
}

// Unlike a table whose rows fail, an external one leaves no trace in the dump: no record, no owner
// switch and no count. What remains is the warning flag and the message, and the export returns 0.
TEST_F(ExpTableRecordTest, ExternalTablesAreReportedAndSkipped)
{
    run("CREATE TABLE \"XT_E\" (\"A\" INTEGER)");
    run("UPDATE zts_cat_tables SET TABLE_TYPE = 'EXTERNAL' WHERE TABLE_NAME = 'XT_E'");
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_E").c_str()), 0) << codGetLastErrorMsg();
    EXPECT_EQ(appended(from), "");
    EXPECT_TRUE(pump_->termWithWarning);
    EXPECT_EQ(lines_, (std::vector<std::string>{"    exporting table DEMO.XT_E failed, reason:\n      feature "
                                                "\"export external table\" has not been implemented yet\n"}));
    EXPECT_EQ(ctx_->summary.tableCount, 0u);
}

// For objects other than tables: sequences, synonyms, links, jobs, materialized views, users and
// audit policies. It builds on the index fixture and so has its two tablespaces registered as
// well.
class ExpOtherTest : public ExpIndexTest {
protected:
    void SetUp() override
    {
        ExpIndexTest::SetUp();
        cleanOther();
    }
    void TearDown() override
    {
        cleanOther();
        ExpIndexTest::TearDown();
    }
    void cleanOther()
    {
        run("DELETE FROM zts_cat_scheduler_jobs WHERE JOB_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_mviews WHERE MVIEW_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_tablespaces WHERE TABLESPACE_NAME LIKE 'XT%'");
    }
    // Adds an object of DEMO to the export list and returns the list's entry for it. The owner is
    // added at the first call only, because it has to be there before any object. No dictionary
    // row is written; an object without one is a case the tests use too.
    ExpObject* object(const char* name, const char* type)
    {
        if (ctx_->objMngr.owners->count == 0) {
            EXPECT_EQ(expOwnerAdd(&ctx_->objMngr, "DEMO"), 0);
            expInitOwnerSet(&ctx_->objMngr);
        }
        ExpObjectDesc d{};
        d.ownerLen = snprintf(d.owner, sizeof(d.owner), "DEMO");
        d.nameLen = snprintf(d.name, sizeof(d.name), "%s", name);
        d.typeLen = snprintf(d.type, sizeof(d.type), "%s", type);
        EXPECT_EQ(expObjectAdd(&ctx_->objMngr, &d), 0);
        return static_cast<ExpObject*>(listGet(ctx_->objMngr.objects, ctx_->objMngr.objects->count - 1));
    }
};

// S1 is written with START WITH 41, its last number, so the new sequence goes on where the old one
// stood. Cache 0 becomes NOCACHE. The cycle and order flags add a word only when they are 1.
TEST_F(ExpOtherTest, SequencesStartAtTheirLastNumberAndBareValuesMustBeNumbers)
{
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportSequences(ctx_, "select 'DEMO', 'S1', '1', '9999', '1', 1, 0, '0', '41' union all select 'PUMPB', "
                                      "'S2', '-5', '100', '2', 0, 1, '20', '7'"),
              0)
        << codGetLastErrorMsg();
    Bytes want;
    want.u8(5).str("DEMO").u8(12).u8(3).str(
        "CREATE SEQUENCE \"S1\" MINVALUE 1 MAXVALUE 9999 START WITH 41 INCREMENT BY 1 NOCACHE CYCLE ");
    want.u8(5).str("PUMPB").u8(12).u8(3).str(
        "CREATE SEQUENCE \"S2\" MINVALUE -5 MAXVALUE 100 START WITH 7 INCREMENT BY 2 CACHE 20 ORDER ");
    // Skips the size index block that comes before the first record. Each of the two sequences has
    // an owner switch, because the owners differ.
    EXPECT_EQ(appended(from).substr(1 + 8192), want.get());
    EXPECT_EQ(ctx_->summary.sequenceCount, 2u);
    // The numbers come as texts and go into the statement without quotes. "9 CYCLE" would add a
    // clause, so a value that is not a number has to fail.
    EXPECT_EQ(doExportSequences(ctx_, "select 'DEMO', 'S3', '1', '9 CYCLE', '1', 0, 0, '0', '1'"), -1);
    EXPECT_EQ(codGetErrorCode(), 3u);
    codCleanError();
}

// The target's owner is written only when it is given and differs from the synonym's own. The link
// follows after @ without quotes. An owner PUBLIC makes a public synonym.
TEST_F(ExpOtherTest, SynonymsNameTheirTargetByOwnerAndLink)
{
    const char* rows = "select 'DEMO', 'SY1', 'DEMO', 'T', '' union all select 'PUBLIC', 'SY2', 'A', 'T', '' "
                       "union all select 'DEMO', 'SY3', '', 'T', 'L1' union all select 'DEMO', 'SY4', 'B', 'T', 'L.X'";
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportSynonyms(ctx_, rows, COD_FALSE), 0) << codGetLastErrorMsg();
    Bytes want;
    want.u8(5).str("DEMO").u8(12).u8(3).str("CREATE SYNONYM \"SY1\" FOR \"T\"");
    want.u8(5).str("PUBLIC").u8(12).u8(3).str("CREATE PUBLIC SYNONYM \"SY2\" FOR \"A\".\"T\"");
    want.u8(5).str("DEMO").u8(12).u8(3).str("CREATE SYNONYM \"SY3\" FOR \"T\"@L1");
    // No owner switch here: SY4 follows SY3, and both belong to DEMO.
    want.u8(12).u8(3).str("CREATE SYNONYM \"SY4\" FOR \"B\".\"T\"@L.X");
    EXPECT_EQ(appended(from).substr(1 + 8192), want.get());
    EXPECT_EQ(ctx_->summary.synonymCount, 4u);

    from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportSynonyms(ctx_, "select 'PUBLIC', 'SY2', 'A', 'T', ''", COD_TRUE), 0) << codGetLastErrorMsg();
    Bytes typed;
    // With COD_TRUE the record has the tag 26 and a four-byte export mode before the statement.
    // The switch to PUBLIC is written again because the last synonym belonged to DEMO.
    typed.u8(5).str("PUBLIC").u8(26).u32(2).u8(3).str("CREATE PUBLIC SYNONYM \"SY2\" FOR \"A\".\"T\"");
    EXPECT_EQ(appended(from), typed.get());
    EXPECT_EQ(doExportSynonyms(ctx_, "select 'DEMO', 'SY5', '', 'T', 'L1; DROP'", COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), 3u);
    codCleanError();
}

// User, password and connect text are independent clauses, and a null leaves its clause out. The
// connect text is a SQL literal, so the quote in it's:1 is doubled again in the statement.
TEST_F(ExpOtherTest, DatabaseLinksCarryOnlyTheClausesTheyHave)
{
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportDblinks(ctx_, "select 'DEMO', 'LK1', 'U1', 'pw', 'it''s:1' union all select 'PUBLIC', 'LK2', "
                                    "NULL, NULL, NULL"),
              0)
        << codGetLastErrorMsg();
    Bytes want;
    want.u8(5).str("DEMO").u8(30).u8(3).str(
        "CREATE DATABASE LINK \"LK1\" CONNECT TO \"U1\" IDENTIFIED BY VALUES \"pw\" USING 'it''s:1' ");
    want.u8(5).str("PUBLIC").u8(30).u8(3).str("CREATE PUBLIC DATABASE LINK \"LK2\" ");
    EXPECT_EQ(appended(from).substr(1 + 8192), want.get());
    EXPECT_EQ(ctx_->summary.dblinkCount, 2u);
}

// Four objects go through exportObject, which picks the writer by the type text. The job XT_MVJ,
// whose last dictionary value is 1, gets no record but is still counted as a job, so there are two
// jobs and two views in the summary against three records.
TEST_F(ExpOtherTest, JobsAndMaterializedViewsAreWrittenThroughTheObjectDispatch)
{
    run("INSERT INTO zts_cat_scheduler_jobs VALUES ('DEMO', 'XT_J', 'PLSQL_BLOCK', 'begin x(''a''); end;', 0, "
        "'2026-01-01 00:00:00', 'FREQ=DAILY', NULL, 'TRUE', 'FALSE', 'it''s', 0)");
    run("INSERT INTO zts_cat_scheduler_jobs VALUES ('DEMO', 'XT_MVJ', 'PLSQL_BLOCK', 'refresh', 0, NULL, NULL, NULL, "
        "'TRUE', 'TRUE', NULL, 1)");
    run("INSERT INTO zts_cat_mviews VALUES ('DEMO', 'XT_MV', NULL, 'select 1 from dual', 'NEVER', 'COMPLETE', NULL, "
        "NULL, 'IMMEDIATE', 'N')");
    run("INSERT INTO zts_cat_mviews VALUES ('DEMO', 'XT_MV2', NULL, 'select 2 from dual', 'DEMAND', 'FAST', "
        "'2026-01-01', 'sysdate + 1', 'DEFERRED', 'Y')");
    // The tablespace of a materialized view is not in its own row; it is taken from the table of
    // the same name.
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, DATABASE_MAINTAINED) VALUES ('DEMO', 'XT_MV', "
        "'USERS', 'N'), ('DEMO', 'XT_MV2', 'PT_SPACE', 'N')");
    column("C1", 0, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "XT_MV");
    for (ExpObject* o : {object("XT_J", "JOB"), object("XT_MVJ", "JOB"), object("XT_MV", "MATERIALIZED VIEW"),
                         object("XT_MV2", "MATERIALIZED VIEW")}) {
        ASSERT_EQ(exportObject(ctx_, o), 0) << o->name << ": " << codGetLastErrorMsg();
    }
    EXPECT_EQ(ctx_->summary.jobCount, 2u);
    EXPECT_EQ(ctx_->summary.viewCount, 2u);
    EXPECT_EQ(ctx_->objectId, 3u);
    Bytes want;
    // The texts of the job are literals with their quotes doubled, while the number and the two
    // flags are bare. The missing end date becomes an empty literal.
    want.u8(5).str("DEMO").u8(21).u8(3).str(
        "execute dbms_scheduler.create_job('XT_J', 'PLSQL_BLOCK', 'begin x(''a''); end;', 0, '2026-01-01 00:00:00', "
        "'FREQ=DAILY', '', 'DEFAULT_JOB_CLASS', TRUE, FALSE, 'it''s')");
    want.u8(12).u8(3).str("CREATE MATERIALIZED VIEW \"XT_MV\"(\"C1\") TABLESPACE  \"USERS\" BUILD IMMEDIATE  NEVER "
                          "REFRESH  DISABLE  QUERY REWRITE  AS select 1 from dual");
    want.u8(12).u8(3).str("CREATE MATERIALIZED VIEW \"XT_MV2\" TABLESPACE  \"PT_SPACE\" BUILD DEFERRED  REFRESH  ON "
                          "DEMAND  FAST  START WITH 2026-01-01 NEXT sysdate + 1 ENABLE  QUERY REWRITE  AS select 2 "
                          "from dual");
    EXPECT_EQ(dump_.finished().substr(DUMP_HEADER_SIZE + 1 + 8192), want.get());
}

// The table row exists but its tablespace is null. The whole clause must go, since TABLESPACE with
// an empty name would not be a valid statement.
TEST_F(ExpOtherTest, AMaterializedViewWhoseTableHasNoTablespaceNameNone)
{
    run("INSERT INTO zts_cat_mviews VALUES ('DEMO', 'XT_MV', NULL, 'select 1 from dual', 'NEVER', 'COMPLETE', NULL, "
        "NULL, 'IMMEDIATE', 'N')");
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, DATABASE_MAINTAINED) VALUES ('DEMO', 'XT_MV', "
        "NULL, 'N')");
    ASSERT_EQ(exportObject(ctx_, object("XT_MV", "MATERIALIZED VIEW")), 0) << codGetLastErrorMsg();
    Bytes want;
    want.u8(5).str("DEMO").u8(12).u8(3);
    want.str("CREATE MATERIALIZED VIEW \"XT_MV\" BUILD IMMEDIATE  NEVER REFRESH  DISABLE  QUERY REWRITE  AS "
             "select 1 from dual");
    EXPECT_EQ(dump_.finished().substr(DUMP_HEADER_SIZE + 1 + 8192), want.get());
}

TEST_F(ExpOtherTest, AMaterializedViewStatementTheImportCannotHoldFailsTheExport)
{
    // The run of x alone has 4194304 characters, one more than the limit of a whole statement, so
    // the exact length of the part before it does not matter.
    run("INSERT INTO zts_cat_mviews VALUES ('DEMO', 'XT_MVB', NULL, 'select 1 from dual --' || printf('%.*c', 4194304, "
        "'x'), 'NEVER', 'COMPLETE', NULL, NULL, 'IMMEDIATE', 'N')");
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, DATABASE_MAINTAINED) VALUES ('DEMO', "
        "'XT_MVB', 'USERS', 'N')");
    EXPECT_EQ(exportObject(ctx_, object("XT_MVB", "MATERIALIZED VIEW")), -1);
    EXPECT_EQ(codGetErrorCode(), 4008u);
    EXPECT_STREQ(codGetLastErrorMsg(), "XT_MVB size exceeding limit 4194303");
    codCleanError();
    // No record may be counted for a statement that was refused.
    EXPECT_EQ(ctx_->objectId, 0u);
}

// ZED received the privilege with the grant option and passed it on to ABE. His own grant must
// come first, or the later one would be run by a user without the right to give it. An order by
// the name of the receiver would put ABE first.
TEST_F(ExpOtherTest, ObjectGrantsFollowTheGrantChain)
{
    run("INSERT INTO zts_cat_tab_privs VALUES ('DEMO', 'ZED', 'SELECT', 'DEMO', 'XT_V', 'Y', 'VIEW')");
    run("INSERT INTO zts_cat_tab_privs VALUES ('ZED', 'ABE', 'SELECT', 'DEMO', 'XT_V', 'N', 'VIEW')");
    // The same privilege on an object of the type TABLE. The export asks for VIEW, so this row
    // must not appear.
    run("INSERT INTO zts_cat_tab_privs VALUES ('DEMO', 'ABE', 'SELECT', 'DEMO', 'XT_V', 'N', 'TABLE')");
    ExpObject* view = object("XT_V", "VIEW");
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(exportObjectObjPrivs(ctx_, view, "VIEW"), 0) << codGetLastErrorMsg();
    Bytes want;
    want.u8(5).str("DEMO").u8(17).str("DEMO").str("ZED").u8(3).str(
        "GRANT SELECT ON \"DEMO\".\"XT_V\" TO \"ZED\" WITH GRANT OPTION");
    want.u8(17).str("ZED").str("ABE").u8(3).str("GRANT SELECT ON \"DEMO\".\"XT_V\" TO \"ABE\"");
    EXPECT_EQ(appended(from).substr(1 + 8192), want.get());
    EXPECT_EQ(ctx_->objectId, 2u);

    // A privilege is written bare: a text that is not keywords fails instead of changing the GRANT.
    run("INSERT INTO zts_cat_tab_privs VALUES ('DEMO', 'ABE', 'SELECT ON X TO Y;', 'DEMO', 'XT_V', 'N', 'VIEW')");
    EXPECT_EQ(exportObjectObjPrivs(ctx_, view, "VIEW"), -1);
    EXPECT_EQ(codGetErrorCode(), 3u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: a privilege is not a keyword");
    codCleanError();
}

// The length of a national text stands before its characters but is known only after they are
// converted. When the buffer has been written out by then, the eight bytes must be corrected in
// the file itself. The test reads the finished file and checks the length and what follows the
// text.
TEST_F(ExpTableRecordTest, ANationalTextLargerThanTheStreamBufferHasItsLengthPatchedInTheFile)
{
    run("CREATE TABLE \"XT_R\" (\"D\" NCLOB, \"A\" INTEGER)");
    const size_t chars = 700000;  // 1.4 MB in UTF-16: the buffer is written out before the length is known
    run("INSERT INTO \"XT_R\" VALUES (printf('%.*c', " + std::to_string(chars) + ", 'n'), 5)");
    rows(1);
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_R").c_str()), 0) << codGetLastErrorMsg();
    std::string got = dump_.finished();
    std::string head = Bytes().u8(243).u32(0xFFFFFFF2u).get();
    size_t at = got.find(head);
    ASSERT_NE(at, std::string::npos);
    CodUint64 len = 0;
    std::memcpy(&len, got.data() + at + head.size(), sizeof(len));
    // Each character takes two bytes, so 700000 of them give a length of 1400000.
    EXPECT_EQ(len, 2 * chars);
    size_t value = at + head.size() + 8;
    EXPECT_EQ(got.substr(value, 4), std::string("n\0n\0", 4));
    // After the text come the INTEGER 5 of the same row and the end marker, and then the file
    // ends. A wrong length or a misplaced write would shift or damage these bytes.
    EXPECT_EQ(got.substr(value + 2 * chars), Bytes().u8(4).u32(5).u8(255).get());
}

TEST_F(ExpTableRecordTest, TableClausesComeInTheirOrder)
{
    run("CREATE TABLE \"XT_R\" (\"A\" INTEGER, \"C\" CLOB)");
    // Sets nearly all options of the table at once, so that the expected statement fixes the order
    // of the clauses. MCOL_TTL is in seconds: 90061 is 86400 + 3600 + 60 + 1, which gives '+01
    // 01:01:01.000000'. TRANSFORM stays enabled and adds no word, and a deferred segment drops
    // SEGMENT CREATION IMMEDIATE.
    run("UPDATE zts_cat_tables SET DUPLICATED = 'Y', TEMPORARY = 'Y', DURATION = 'SYS$SESSION', COMPRESSION = 'LZ4', "
        "COMPRESSION_LEVEL = 'HIGH', MCOL_TTL = 90061, TABLE_TYPE = 'LSC', MCOL = 'DISABLE', TRANSFORM = 'ENABLE', "
        "COMPACT = 'DISABLE', BUILD_AC = 'DISABLE', DEGREE = 4, LOGGING = 'N', SEGMENT_DEFERRED = 'Y', SHARDED = 'Y' "
        "WHERE TABLE_NAME = 'XT_R'");
    run("INSERT INTO zts_cat_tab_encrypted VALUES ('DEMO', 'XT_R', 'AES256')");
    // The sort keys are inserted in reverse; the ORDER BY list must follow the position and come
    // out as "A","C".
    run("INSERT INTO zts_cat_sort_key_columns VALUES ('DEMO', 'XT_R', 'C', 2), ('DEMO', 'XT_R', 'A', 1)");
    run("INSERT INTO zts_cat_sort_tables VALUES ('DEMO', 'XT_R', 'QS', 'Y', 'ASC', 'N')");
    // The LOB segment of C is the definition's own row.
    run("INSERT INTO zts_cat_dist_tables VALUES ('DEMO', 'XT_R', 'HASH')");
    run("INSERT INTO zts_cat_dist_key_columns VALUES ('DEMO', 'XT_R', 'A', 1)");
    CodUint32 from = ctx_->stream.bufOffset;
    // Results are kept in variables and checked after the rows are deleted. ASSERT leaves the test
    // at once, and the sort and distribution rows are not among those that dropTables() removes,
    // so they would stay for later tests.
    CodResult rc = doExportTables(ctx_, userTableQuery("XT_R").c_str());
    std::string got = appended(from);
    // The second export runs over the same rows with a distribution that is not supported. It has
    // to fail, unlike the row problems above that only give a warning.
    run("UPDATE zts_cat_dist_tables SET DIST_TYPE = 'RANGE' WHERE TABLE_NAME = 'XT_R'");
    CodResult range = doExportTables(ctx_, userTableQuery("XT_R").c_str());
    std::string rangeMsg = codGetLastErrorMsg();
    codCleanError();
    for (const char* t : {"sort_key_columns", "sort_tables", "lobs", "dist_tables"}) {
        run(std::string("DELETE FROM zts_cat_") + t + " WHERE TABLE_NAME = 'XT_R'");
    }
    run("DELETE FROM zts_cat_dist_key_columns WHERE NAME = 'XT_R'");
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    Bytes want;
    want.u8(1).zero(8192).u8(5).str("DEMO").u8(2).str("XT_R").str("USERS").u8(0).u8(1);
    want.u8(3).str("CREATE DUPLICATED GLOBAL TEMPORARY TABLE \"XT_R\"(\"A\" INTEGER,\"C\" CLOB) ON COMMIT PRESERVE ROWS"
                   " COMPRESSION LZ4 HIGH  MCOL TTL '+01 01:01:01.000000' DAY TO SECOND  ORDER BY (\"A\",\"C\") NULLS FIRST QS SCOL "
                   " DISABLE MCOL DISABLE COMPACT  BUILD AC  ENCRYPT USING 'AES256'  INITRANS 2  MAXTRANS 255  "
                   "PCTFREE 10  PARALLEL 4  NOLOGGING ORGANIZATION LSC ");
    // A sharded table's LOB storage names no tablespace.
    want.u8(22).str(" LOB(\"C\") STORE AS (  ENABLE STORAGE IN ROW )");
    want.u8(28).str(" DISTRIBUTE BY HASH(\"A\")");
    want.u8(4);
    // The size index block is left out of the comparison; the check starts at the owner switch.
    const size_t skip = 1 + 8192;
    EXPECT_EQ(got.substr(skip), want.get().substr(skip));
    EXPECT_EQ(range, -1);
    EXPECT_EQ(rangeMsg, "feature \"export range/list/roundrobin\" has not been implemented yet");
}

// The table type, the compression, its level and the sort method reach the statement bare: a
// dictionary value that is not a word fails the export instead of becoming part of the SQL.
TEST_F(ExpTableRecordTest, BareWordsOfTheTableStatementMustBeWords)
{
    struct Case {
        const char* update;   // the change to XT_R's dictionary row, or null
        const char* sortRow;  // a sort_tables row of XT_R, or null
        const char* reason;
    };
    const Case cases[] = {
        {"TABLE_TYPE = 'HEAP;X'", nullptr, "a table type is not a keyword"},
        {"COMPRESSION = 'LZ4 --'", nullptr, "a compression is not a keyword"},
        {"COMPRESSION_LEVEL = 'HI)'", nullptr, "a compression level is not a keyword"},
        {nullptr, "('DEMO', 'XT_R', 'Q;', 'Y', 'ASC', 'N')", "a sort method is not a keyword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // The table is made anew for each case and dropped at its end, so a spoiled value cannot
        // reach the next case. Then one dictionary value is changed, or a sort row is added.
        run("CREATE TABLE \"XT_R\" (\"A\" INTEGER)");
        if (c.update != nullptr) {
            run(std::string("UPDATE zts_cat_tables SET ") + c.update + " WHERE TABLE_NAME = 'XT_R'");
        }
        if (c.sortRow != nullptr) {
            run(std::string("INSERT INTO zts_cat_sort_tables VALUES ") + c.sortRow);
        }
        // Result, code and message are saved before anything else runs, because the cleanup that
        // follows clears the error.
        CodResult rc = doExportTables(ctx_, userTableQuery("XT_R").c_str());
        CodError code = codGetErrorCode();
        std::string msg = codGetLastErrorMsg();
        codCleanError();
        run("DELETE FROM zts_cat_sort_tables WHERE TABLE_NAME = 'XT_R'");
        dropTables();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(code, 3u);
        EXPECT_EQ(msg, std::string("invalid parameter, reason: ") + c.reason);
    }
    // Words with an underscore or digits pass.
    run("CREATE TABLE \"XT_R\" (\"A\" INTEGER)");
    // Shows that the check for words is not too strict: an underscore, digits and a level that is
    // a single digit are accepted and written as they are.
    run("UPDATE zts_cat_tables SET COMPRESSION = 'LZ4_2', COMPRESSION_LEVEL = '9' WHERE TABLE_NAME = 'XT_R'");
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_R").c_str()), 0) << codGetLastErrorMsg();
    EXPECT_NE(appended(from).find(" COMPRESSION LZ4_2 9  INITRANS 2 "), std::string::npos) << appended(from);
}

// With isDstb set, limits of the kinds KERNEL and IPLIST are dropped and those of the kind
// PASSWORD are kept. XT_P1 has no limit left, but its CREATE PROFILE is still written with an
// empty list after LIMIT.
TEST_F(ExpOtherTest, ADistributedDeploymentKeepsOnlyPasswordLimitsOfAProfile)
{
    // Gives DEMO the role DBA for this test. The row is removed before the checks, so a failed
    // check cannot leave the role behind.
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    run("INSERT INTO zts_cat_profiles VALUES ('XT_P1', 'SESSIONS_PER_USER', 'KERNEL', '4')");
    run("INSERT INTO zts_cat_profiles VALUES ('XT_P2', 'IP_WHITELIST', 'IPLIST', 'host.example')");
    run("INSERT INTO zts_cat_profiles VALUES ('XT_P2', 'PASSWORD_LIFE_TIME', 'PASSWORD', 'UNLIMITED')");
    ctx_->isDstb = COD_TRUE;
    CodUint32 from = ctx_->stream.bufOffset;
    CodResult rc = exportProfiles(ctx_);
    std::string got = appended(from);
    run("DELETE FROM zts_cat_profiles WHERE PROFILE LIKE 'XT%'");
    run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    Bytes want;
    want.u8(24).u8(3).str("CREATE PROFILE \"XT_P1\" LIMIT ");
    want.u8(24).u8(3).str("CREATE PROFILE \"XT_P2\" LIMIT  PASSWORD_LIFE_TIME  UNLIMITED ");
    EXPECT_EQ(got, want.get());
}


// 0 is a real lifetime and gets its clause, while -1 means that none was set. The table query
// turns a null into the same -1.
TEST_F(ExpTableRecordTest, AColumnTtlOfZeroIsAZeroIntervalAndMinusOneWritesNothing)
{
    run("CREATE TABLE \"XT_R\" (\"A\" INTEGER)");
    run("CREATE TABLE \"XT_E\" (\"A\" INTEGER)");
    run("UPDATE zts_cat_tables SET MCOL_TTL = 0 WHERE TABLE_NAME = 'XT_R'");
    run("UPDATE zts_cat_tables SET MCOL_TTL = -1 WHERE TABLE_NAME = 'XT_E'");
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_R").c_str()), 0) << codGetLastErrorMsg();
    ASSERT_EQ(doExportTables(ctx_, userTableQuery("XT_E").c_str()), 0) << codGetLastErrorMsg();
    std::string got = appended(from);
    EXPECT_NE(got.find("CREATE TABLE \"XT_R\"(\"A\" INTEGER) COMPRESSION NONE   MCOL TTL '+00 00:00:00.000000' DAY TO "
                       "SECOND  INITRANS 2 "),
              std::string::npos)
        << got;
    EXPECT_NE(got.find(std::string("CREATE TABLE \"XT_E\"(\"A\" INTEGER)") + kHeapClauses), std::string::npos) << got;
    // The search starts at the name XT_E, because the record of XT_R before it does contain the
    // word TTL.
    EXPECT_EQ(got.find("TTL", got.find("XT_E")), std::string::npos) << got;
}


// An index of another owner than its table's is created in the table owner's schema: its record
// switches to the table owner.
TEST_F(ExpIndexTest, AnIndexOfAnotherOwnerGoesUnderItsTablesOwner)
{
    run("CREATE TABLE IF NOT EXISTS xt_i (a INTEGER)");  // storage only: the test writes its dictionary rows
    column("A", 0, "NULL", "INTEGER", "4", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "0", "XT_I");
    indexColumn("XT_IO", "A", 1, false);
    // sizeof includes the closing NUL. The writer believes that XT_OWN is the current owner, so
    // the expected switch to DEMO proves that the record goes by the owner of the table. Going by
    // the index's owner, it would write no switch at all.
    std::memcpy(ctx_->currOwner, "XT_OWN", sizeof("XT_OWN"));  // the index owner's, as if just written
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportIndexes(ctx_, "select 'XT_OWN', 'XT_IO', 'USERS', 'DEMO', 'XT_I', 'NORMAL', 0, 0, 0, 10, 2, 255, "
                                    "0, 0"),
              0)
        << codGetLastErrorMsg();
    Bytes want;
    want.u8(1).zero(8192).u8(5).str("DEMO").u8(8).str("XT_I").str("USERS").u8(0).u8(0);
    want.u8(3).str("CREATE INDEX \"XT_IO\" ON \"XT_I\"(\"A\")  INITRANS 2  MAXTRANS 255  PCTFREE 10 ");
    EXPECT_EQ(appended(from), want.get());
}


// The first half checks that a condition is written only when exactly one of success and failure
// is audited; both or neither mean no restriction. The second half checks the list of policy
// names, including a list that does not exist yet.
TEST_F(ExpOtherTest, AuditClausesAndTheListOfForcedPolicies)
{
    struct Case {
        bool success;
        bool failure;
        const char* want;
    };
    const Case cases[] = {
        {true, false, " WHENEVER SUCCESSFUL "},
        {false, true, " WHENEVER NOT SUCCESSFUL "},
        {true, true, ""},
        {false, false, ""},
    };
    for (const Case& c : cases) {
        CodUint32 from = ctx_->stream.bufOffset;
        CodBool failure = c.failure ? COD_TRUE : COD_FALSE;
        ASSERT_EQ(exportAuditCondition(ctx_, c.success ? COD_TRUE : COD_FALSE, &failure), 0);
        EXPECT_EQ(appended(from), c.want) << c.success << c.failure;
    }
    List* forced = nullptr;
    EXPECT_FALSE(findAuditPolicyInList(forced, "P1"));
    ASSERT_EQ(listCreate2(expAllocMemory, &ctx_->memory, 64, DUMP_NAME_SIZE, &forced), 0);
    EXPECT_FALSE(findAuditPolicyInList(forced, "P1"));
    std::string longName(80, 'P');
    // The text passed here is a temporary that is gone after the statement. The lookups below can
    // succeed only if the list holds its own copy of the name.
    ASSERT_EQ(expPolicyAdd(forced, std::string("P1").data()), 0);
    ASSERT_EQ(expPolicyAdd(forced, longName.data()), 0);
    EXPECT_TRUE(findAuditPolicyInList(forced, "P1"));
    EXPECT_FALSE(findAuditPolicyInList(forced, "p1"));  // by bytes
    // The name of 80 characters is stored shortened to the size of a list item. A lookup with its
    // first 67 characters finds it.
    EXPECT_TRUE(findAuditPolicyInList(forced, longName.substr(0, 67).c_str()));  // kept cut to the item
}

// XT_SYS is maintained by the database: no CREATE USER is written for it, but it is registered as
// an owner. XT_NP is an ordinary user for whom most clauses have nothing to say, so the statement
// is short.
TEST_F(ExpOtherTest, UsersMaintainedByTheDatabaseAreOwnersWithoutRecordsAndDefaultsAreLeftOut)
{
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    run("INSERT INTO zts_cat_users VALUES ('XT_SYS', NULL, 'SYSTEM', 'Y', 'DEFAULT', 'TEMP', NULL, 'OPEN', NULL, "
        "'DEFAULT')");
    // No verifier, the default profile and the tablespace set USERS: none of their clauses.
    run("INSERT INTO zts_cat_users VALUES ('XT_NP', NULL, 'USERS', 'N', 'DEFAULT', 'TEMP', NULL, 'OPEN', 'USERS', "
        "'DEFAULT')");
    CodUint32 from = ctx_->stream.bufOffset;
    CodResult rc = exportCreateUsers(ctx_);
    std::string got = appended(from);
    run("DELETE FROM zts_cat_users WHERE USERNAME IN ('XT_SYS', 'XT_NP')");
    run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_EQ(got.find("XT_SYS"), std::string::npos);
    Bytes plain;
    plain.u8(13).str("XT_NP").str("USERS").u8(3).str("CREATE USER \"XT_NP\" TEMPORARY TABLESPACE TEMP");
    // Searched for and not compared as a whole, because the export also covers users that are in
    // the catalogue apart from this test.
    EXPECT_NE(got.find(plain.get()), std::string::npos) << got;
    ExpObjectDesc d{};
    d.ownerLen = snprintf(d.owner, sizeof(d.owner), "XT_SYS");
    d.nameLen = snprintf(d.name, sizeof(d.name), "V");
    d.typeLen = snprintf(d.type, sizeof(d.type), "VIEW");
    // Adding an object of XT_SYS works only if the user became a known owner during the export.
    // The count of 1 shows that the object was kept.
    ASSERT_EQ(expObjectAdd(&ctx_->objMngr, &d), 0);
    EXPECT_EQ(ctx_->objMngr.objects->count, 1u);
}


// Two subjects: the order of all clauses of a user, and the values that are written without quotes
// or have to be quoted. The number of records is compared with the summary by counting the words
// CREATE USER in the output.
TEST_F(ExpOtherTest, UserRecordsTakeTheirClausesInOrderAndBareValuesMustBeWhatTheyClaim)
{
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    run("INSERT INTO zts_cat_users VALUES ('XT_L', 'S:0A', 'USERS', 'N', 'DEFAULT', NULL, 'LTEMP', 'LOCKED', NULL, "
        "'DEFAULT')");
    run("INSERT INTO zts_cat_ts_quotas VALUES ('XT_L', 'USERS', 10, 5)");
    CodUint32 users = ctx_->summary.userCount;
    CodUint32 from = ctx_->stream.bufOffset;
    CodResult rc = exportCreateUsers(ctx_);
    std::string got = appended(from);
    CodUint32 counted = ctx_->summary.userCount - users;
    // The locked account's clause comes before its quotas; every record written is counted.
    Bytes want;
    want.u8(13).str("XT_L").str("USERS").u8(3).str("CREATE USER \"XT_L\" IDENTIFIED BY VALUES S:0A LOCAL TEMPORARY "
                                                   "TABLESPACE LTEMP ACCOUNT LOCK QUOTA 10 FLOOR 5 ON USERS");
    size_t records = 0;
    for (size_t at = got.find("CREATE USER "); at != std::string::npos; at = got.find("CREATE USER ", at + 1)) {
        ++records;
    }
    // Values written bare that would change the statement fail the export, and so do tablespace
    // names that cannot be quoted.
    const char* bad[] = {
        "UPDATE zts_cat_users SET PASSWORD = 'S:0A QUOTA' WHERE USERNAME = 'XT_L'",
        "UPDATE zts_cat_users SET PASSWORD = 'S:0A', LOCAL_TEMP_TABLESPACE = 'LT\";X' WHERE USERNAME = 'XT_L'",
        "UPDATE zts_cat_users SET LOCAL_TEMP_TABLESPACE = NULL, TEMPORARY_TABLESPACE = 'T\" T' WHERE USERNAME = 'XT_L'",
    };
    std::vector<CodResult> badRc;
    std::vector<CodError> badCode;
    for (const char* b : bad) {
        run(b);
        badRc.push_back(exportCreateUsers(ctx_));
        badCode.push_back(codGetErrorCode());
        codCleanError();
    }
    // All rows are removed before the first check. The results of the failing exports were
    // collected in the two vectors for that reason.
    run("DELETE FROM zts_cat_users WHERE USERNAME = 'XT_L'");
    run("DELETE FROM zts_cat_ts_quotas WHERE USERNAME = 'XT_L'");
    run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_NE(got.find(want.get()), std::string::npos) << got;
    EXPECT_GE(records, 1u);
    EXPECT_EQ(counted, records);
    for (size_t i = 0; i < badRc.size(); ++i) {
        EXPECT_EQ(badRc[i], -1) << bad[i];
        EXPECT_EQ(badCode[i], 3u) << bad[i];
    }
}

// -1 stands for UNLIMITED in both numbers, and the larger one is written before FLOOR. The
// tablespace SYSTEM has no FLOOR clause whatever the dictionary holds, which the second case shows
// with a floor of 5 that is not written.
TEST_F(ExpOtherTest, QuotasAreUnlimitedOrByteCountsAndSystemHasNoFloor)
{
    struct Case {
        const char* space;
        const char* max;
        const char* min;
        const char* want;
    };
    const Case cases[] = {
        {"SYSTEM", "-1", "0", " QUOTA UNLIMITED ON SYSTEM"},
        {"system", "100", "5", " QUOTA 100 ON \"system\""},  // SYSTEM in any case; made in quotes, kept in them
        {"USERS", "10", "-1", " QUOTA 10 FLOOR UNLIMITED ON USERS"},
        {"USERS", "-1", "5", " QUOTA UNLIMITED FLOOR 5 ON USERS"},
        {"TS_2$#", "4294967296", "0", " QUOTA 4294967296 FLOOR 0 ON TS_2$#"},
    };
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    for (const Case& c : cases) {
        run(std::string("INSERT INTO zts_cat_ts_quotas VALUES ('XT_Q', '") + c.space + "', " + c.max + ", " + c.min +
            ")");
        CodUint32 from = ctx_->stream.bufOffset;
        CodResult rc = exportUserQuotas(ctx_, "XT_Q");
        run("DELETE FROM zts_cat_ts_quotas WHERE USERNAME = 'XT_Q'");
        EXPECT_EQ(rc, 0) << c.space << ": " << codGetLastErrorMsg();
        EXPECT_EQ(appended(from), c.want) << c.space;
    }
    // One clause per row; no row, no clause.
    run("INSERT INTO zts_cat_ts_quotas VALUES ('XT_Q', 'SYSTEM', -1, -1), ('XT_Q', 'USERS', 7, 3)");
    CodUint32 from = ctx_->stream.bufOffset;
    CodResult rc = exportUserQuotas(ctx_, "XT_Q");
    std::string both = appended(from);
    from = ctx_->stream.bufOffset;
    CodResult noneRc = exportUserQuotas(ctx_, "XT_NOQ");
    std::string none = appended(from);
    // A tablespace name that cannot be quoted fails.
    run("INSERT INTO zts_cat_ts_quotas VALUES ('XT_B', 'US\"ERS', 1, 1)");
    CodResult badRc = exportUserQuotas(ctx_, "XT_B");
    CodError badCode = codGetErrorCode();
    codCleanError();
    run("DELETE FROM zts_cat_ts_quotas WHERE USERNAME LIKE 'XT%'");
    run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_NE(both.find(" QUOTA UNLIMITED ON SYSTEM"), std::string::npos) << both;
    EXPECT_NE(both.find(" QUOTA 7 FLOOR 3 ON USERS"), std::string::npos) << both;
    EXPECT_EQ(both.size(), std::string(" QUOTA UNLIMITED ON SYSTEM QUOTA 7 FLOOR 3 ON USERS").size());
    EXPECT_EQ(noneRc, 0);
    EXPECT_EQ(none, "");
    EXPECT_EQ(badRc, -1);
    EXPECT_EQ(badCode, 3u);
}

// One writer per kind of item turns the rows of a policy into a list. Several rows give a list
// with commas, none gives no text and leaves hasItems false. The last part gives the writer too
// small a buffer.
TEST_F(ExpOtherTest, AuditPolicyListsWriteTheirItemsByKindAndAQueryPastItsBufferFails)
{
    run("DELETE FROM AUDIT_UNIFIED_POLICIES WHERE POLICY_NAME LIKE 'XT%'");
    const char* rows[] = {
        "'XT_AP', 'NO', 'CREATE TABLE', 'SYSTEM PRIVILEGE', NULL, NULL",
        "'XT_AP', 'NO', 'SELECT ANY TABLE', 'SYSTEM PRIVILEGE', NULL, NULL",
        "'XT_AP', 'NO', 'UPDATE', 'OBJECT ACTION', 'DEMO', 'T'",
        "'XT_AP', 'NO', 'LOGON', 'STANDARD ACTION', NULL, NULL",
        "'XT_AP', 'NO', 'XT_ROLE', 'ROLE PRIVILEGE', NULL, NULL",
        "'XT_RO', 'NO', 'XT_R2', 'ROLE PRIVILEGE', NULL, NULL",
    };
    for (const char* r : rows) {
        run(std::string("INSERT INTO AUDIT_UNIFIED_POLICIES VALUES (") + r + ", 'NONE', NULL)");
    }
    const std::string base = "select audit_only_toplevel, audit_option, audit_option_type, object_schema, object_name "
                             "from audit_unified_policies where policy_name = ";
    struct Case {
        const char* policy;
        int writer;  // index into gAuditOptType
        const char* want;
    };
    const Case cases[] = {
        {"'XT_AP'", 0, " PRIVILEGES  CREATE TABLE , SELECT ANY TABLE "},
        {"'XT_AP'", 1, " ACTIONS  UPDATE  ON \"DEMO\".\"T\" , LOGON "},
        {"'XT_AP'", 2, " ROLES  \"XT_ROLE\" "},
        {"'XT_RO'", 0, ""},
        {"'XT_RO'", 1, ""},
        {"'XT_RO'", 2, " ROLES  \"XT_R2\" "},
    };
    auto* def = new ExpPolicyDef{};
    std::unique_ptr<ExpPolicyDef> owned(def);
    std::vector<CodChar> buf(EXP_SQL_BUF_SIZE);
    for (const Case& c : cases) {
        std::string sql = base + c.policy;
        // The query is copied afresh for every case, because the writer adds its own condition for
        // the kind of item to the text in this buffer. Used twice, the conditions would pile up.
        std::memcpy(buf.data(), sql.c_str(), sql.size() + 1);
        CodText text = {buf.data(), static_cast<CodUint32>(sql.size()), 0};
        CodBool hasItems = COD_FALSE;
        CodUint32 from = ctx_->stream.bufOffset;
        ASSERT_EQ(gAuditOptType[c.writer].writer(ctx_, def, &text, EXP_SQL_BUF_SIZE, &hasItems), 0)
            << c.policy << c.writer << ": " << codGetLastErrorMsg();
        EXPECT_EQ(appended(from), c.want) << c.policy << c.writer;
        EXPECT_EQ(hasItems != COD_FALSE, c.want[0] != '\0') << c.policy << c.writer;
    }
    // A condition that does not fit: 215, nothing appended to the query or the statement.
    const std::string privCond = " and AUDIT_OPTION_TYPE = 'SYSTEM PRIVILEGE' ";
    std::string sql = base + "'XT_AP'";
    std::memcpy(buf.data(), sql.c_str(), sql.size() + 1);
    CodText text = {buf.data(), static_cast<CodUint32>(sql.size()), 0};
    CodBool hasItems = COD_FALSE;
    CodUint32 from = ctx_->stream.bufOffset;
    // The limit is one byte less than the query and the condition need together, even without a
    // NUL. The writer must notice this before it changes anything; the checks below compare the
    // query's length, its text and the stream.
    CodResult rc = exportPolicyPrivs(ctx_, def, &text, static_cast<CodUint32>(sql.size() + privCond.size() - 1),
                                     &hasItems);
    run("DELETE FROM AUDIT_UNIFIED_POLICIES WHERE POLICY_NAME LIKE 'XT%'");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    EXPECT_STREQ(codGetLastErrorMsg(), "length of concat texts exceeds the buffer limit");
    codCleanError();
    EXPECT_EQ(text.len, sql.size());
    EXPECT_EQ(std::string(buf.data()), sql);
    EXPECT_EQ(appended(from), "");
    EXPECT_FALSE(hasItems);
}

// REFRESH ON COMMIT and ON STATEMENT keep the method and whichever of START WITH and NEXT is
// stored. NEVER REFRESH drops all three, although the row of XT_MC has them filled.
TEST_F(ExpOtherTest, MaterializedViewsTakeOnlyTheRefreshClausesTheirModeAllows)
{
    run("INSERT INTO zts_cat_mviews VALUES ('DEMO', 'XT_MA', NULL, 'select 1 from dual', 'COMMIT', 'COMPLETE', NULL, "
        "'sysdate + 1', 'IMMEDIATE', 'N')");
    run("INSERT INTO zts_cat_mviews VALUES ('DEMO', 'XT_MB', NULL, 'select 2 from dual', 'STATEMENT', 'FORCE', "
        "'2026-02-02', NULL, 'DEFERRED', 'Y')");
    run("INSERT INTO zts_cat_mviews VALUES ('DEMO', 'XT_MC', NULL, 'select 3 from dual', 'NEVER', 'FAST', '2026-03-03', "
        "'sysdate + 7', 'IMMEDIATE', 'Y')");
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, DATABASE_MAINTAINED) VALUES ('DEMO', 'XT_MA', "
        "'USERS', 'N'), ('DEMO', 'XT_MB', 'USERS', 'N'), ('DEMO', 'XT_MC', 'USERS', 'N')");
    struct Case {
        const char* name;
        const char* statement;  // nullptr: nothing written
    };
    const Case cases[] = {
        {"XT_MA", "CREATE MATERIALIZED VIEW \"XT_MA\" TABLESPACE  \"USERS\" BUILD IMMEDIATE  REFRESH  ON COMMIT  "
                  "COMPLETE  NEXT sysdate + 1 DISABLE  QUERY REWRITE  AS select 1 from dual"},
        {"XT_MB", "CREATE MATERIALIZED VIEW \"XT_MB\" TABLESPACE  \"USERS\" BUILD DEFERRED  REFRESH  ON STATEMENT  "
                  "FORCE  START WITH 2026-02-02 ENABLE  QUERY REWRITE  AS select 2 from dual"},
        // Never refreshed: its method, start and next are left out although the dictionary has them.
        {"XT_MC", "CREATE MATERIALIZED VIEW \"XT_MC\" TABLESPACE  \"USERS\" BUILD IMMEDIATE  NEVER REFRESH  ENABLE  "
                  "QUERY REWRITE  AS select 3 from dual"},
        {"XT_MD", nullptr},  // no dictionary row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpObject* view = object(c.name, "MATERIALIZED VIEW");
        CodUint32 from = ctx_->stream.bufOffset;
        // Starts as true, so that the false expected for XT_MD can come only from the writer.
        CodBool written = COD_TRUE;
        ASSERT_EQ(doExportMView(ctx_, view, &written), 0) << codGetLastErrorMsg();
        std::string got = appended(from);
        if (c.statement == nullptr) {
            EXPECT_FALSE(written);
            EXPECT_EQ(got, "");
            continue;
        }
        EXPECT_TRUE(written);
        exportObjectEnd(ctx_);
        std::string want = Bytes().u8(12).u8(3).str(c.statement).get();
        ASSERT_GE(got.size(), want.size());
        // Only the end of the output is compared. The first view also brings the size index block
        // and the owner switch, the later ones do not.
        EXPECT_EQ(got.substr(got.size() - want.size()), want);
    }
}

// The counterpart of the job in the dispatch test: an end date is given, the flags are the other
// way round and there is no comment, which becomes an empty literal. The number 2 and the flags
// stand without quotes.
TEST_F(ExpOtherTest, AJobsRepeatIntervalHasItsQuotesDoubledAndItsCountAndFlagsGoBare)
{
    run("INSERT INTO zts_cat_scheduler_jobs VALUES ('DEMO', 'XT_J2', 'STORED_PROCEDURE', 'P', 2, '2026-01-01 00:00:00', "
        "'FREQ=''X''', '2026-12-31 00:00:00', 'FALSE', 'TRUE', NULL, 0)");
    ExpObject* job = object("XT_J2", "JOB");
    CodUint32 from = ctx_->stream.bufOffset;
    CodBool written = COD_FALSE;
    ASSERT_EQ(doExportJob(ctx_, job, &written), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(written);
    exportObjectEnd(ctx_);
    std::string want = Bytes().u8(21).u8(3).str(
        "execute dbms_scheduler.create_job('XT_J2', 'STORED_PROCEDURE', 'P', 2, '2026-01-01 00:00:00', 'FREQ=''X''', "
        "'2026-12-31 00:00:00', 'DEFAULT_JOB_CLASS', FALSE, TRUE, '')").get();
    std::string got = appended(from);
    ASSERT_GE(got.size(), want.size());
    // The bytes before the record, among them the size index block, are not part of this check.
    EXPECT_EQ(got.substr(got.size() - want.size()), want);
}

// The owner text "public" in small letters is an ordinary user: neither its link nor its synonyms
// get the word PUBLIC. The first three links show that each clause can stand alone, even a
// password without a user.
TEST_F(ExpOtherTest, LinkAndSynonymOwnersArePublicOnlyInCapitalsAndLinksTakeEachClauseTheyHave)
{
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportDblinks(ctx_, "select 'DEMO', 'LK3', 'U3', NULL, NULL union all select 'DEMO', 'LK4', NULL, NULL, "
                                    "'host:5' union all select 'DEMO', 'LK5', NULL, 'pw5', NULL union all select "
                                    "'public', 'LK6', 'U6', 'x', NULL"),
              0)
        << codGetLastErrorMsg();
    Bytes want;
    want.u8(5).str("DEMO").u8(30).u8(3).str("CREATE DATABASE LINK \"LK3\" CONNECT TO \"U3\" ");
    want.u8(30).u8(3).str("CREATE DATABASE LINK \"LK4\" USING 'host:5' ");
    want.u8(30).u8(3).str("CREATE DATABASE LINK \"LK5\" IDENTIFIED BY VALUES \"pw5\" ");
    want.u8(5).str("public").u8(30).u8(3).str("CREATE DATABASE LINK \"LK6\" CONNECT TO \"U6\" IDENTIFIED BY VALUES \"x\" ");
    EXPECT_EQ(appended(from).substr(1 + 8192), want.get());
    EXPECT_EQ(ctx_->summary.dblinkCount, 4u);

    // Owners compare with case: a table of "demo" is not DEMO's own, and "public" is not PUBLIC.
    from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportSynonyms(ctx_, "select 'DEMO', 'SY6', 'demo', 'T', '' union all select 'public', 'SY7', 'public', "
                                     "'T', '' union all select 'public', 'SY8', 'A', 'T', ''",
                               COD_FALSE),
              0)
        << codGetLastErrorMsg();
    Bytes synonyms;
    synonyms.u8(5).str("DEMO").u8(12).u8(3).str("CREATE SYNONYM \"SY6\" FOR \"demo\".\"T\"");
    // The synonym and its target have the same owner, public, so the target is named without a
    // schema. SY6 above differs from its target's owner only in case and keeps the schema.
    synonyms.u8(5).str("public").u8(12).u8(3).str("CREATE SYNONYM \"SY7\" FOR \"T\"");
    synonyms.u8(12).u8(3).str("CREATE SYNONYM \"SY8\" FOR \"A\".\"T\"");
    EXPECT_EQ(appended(from), synonyms.get());

    // The stored password is written as one quoted word: one that could end the quotes fails instead.
    EXPECT_EQ(doExportDblinks(ctx_, "select 'DEMO', 'LK7', NULL, 'p\" USING x', NULL"), -1);
    EXPECT_EQ(codGetErrorCode(), 3u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: a name holds a double quote");
    codCleanError();
}

// The tablespaces are handed on as one list with commas between the names. A name with a comma
// would be read as two, and the export stops rather than writing such a list.
TEST_F(ExpOtherTest, ATablespaceNameWithACommaFailsTheListInsteadOfSplittingIt)
{
    run("INSERT INTO zts_cat_tablespaces VALUES ('XT,A')");
    EXPECT_EQ(exportTablespaces(ctx_), -1);
    EXPECT_EQ(codGetErrorCode(), 3u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: a tablespace name holds a comma");
    codCleanError();
}

// The word before a column depends on its position and on the two counts. XT_A2 promises two
// outputs but has a row for one, and the statement ends cleanly without a loose comma. Its sort
// type in small letters still gives NO ORDER.
TEST_F(ExpIndexTest, AccessConstraintColumnsTakeTheirLeadFromTheirPosition)
{
    run("CREATE TABLE IF NOT EXISTS xt_i (a INTEGER)");
    run("CREATE TABLE IF NOT EXISTS xt_n (a INTEGER)");
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, SHARDED, DUPLICATED, DATABASE_MAINTAINED) VALUES ('DEMO', "
        "'XT_I', 'Y', 'N', 'N'), ('DEMO', 'XT_N', 'N', 'N', 'N')");
    // Two inputs and one output; one input and two outputs with a column row missing; no input, one
    // output and two included columns, on a table the dictionary does not list.
    run("INSERT INTO zts_cat_acs VALUES ('DEMO', 'XT_A1', 2, 1, 5, 'ASC', NULL, 'DEMO', 'XT_N', 'PT_SPACE')");
    run("INSERT INTO zts_cat_acs VALUES ('DEMO', 'XT_A2', 1, 2, -1, 'acol_unorder', NULL, 'DEMO', 'XT_I', 'USERS')");
    run("INSERT INTO zts_cat_acs VALUES ('DEMO', 'XT_A3', 0, 1, 9, 'ASC', 'X IS NOT NULL', 'DEMO', 'XT_NONE', "
        "'USERS')");
    const char* columns[][3] = {{"XT_A1", "A", "1"}, {"XT_A1", "B", "2"}, {"XT_A1", "C", "3"},
                                {"XT_A2", "A", "1"}, {"XT_A2", "B", "2"}, {"XT_A3", "X", "1"},
                                {"XT_A3", "Y", "2"}, {"XT_A3", "Z", "3"}};
    for (const auto& c : columns) {
        run(std::string("INSERT INTO zts_cat_ac_columns VALUES ('DEMO', '") + c[0] + "', '" + c[1] + "', NULL, '" +
            c[1] + "', " + c[2] + ")");
    }
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportAcs(ctx_, "select to_char('DEMO'), ac_name, incols, outcols, bound, sorttype, filter, "
                                "table_owner, table_name, tablespace_name from user_acs where ac_name in ('XT_A1', "
                                "'XT_A2', 'XT_A3') order by ac_name"),
              0)
        << codGetLastErrorMsg();
    // `spread` is the byte after the name: 1 for the sharded XT_I, 0 for XT_N, and 0 for XT_NONE,
    // about which the dictionary says nothing.
    auto record = [](const std::string& name, const std::string& table, const std::string& space, unsigned spread,
                     const std::string& sql) {
        return Bytes().u8(29).str(table).str(space).str(name).u8(spread).u8(3).str(sql).get();
    };
    std::string want =
        record("XT_A1", "XT_N", "PT_SPACE", 0,
               "CREATE ACCESS CONSTRAINT \"XT_A1\" FROM \"DEMO\".\"XT_N\" ON  A AS \"A\", B AS \"B\" TO  C AS \"C\" "
               "BOUND 5") +
        record("XT_A2", "XT_I", "USERS", 1,
               "CREATE ACCESS CONSTRAINT \"XT_A2\" FROM \"DEMO\".\"XT_I\" ON  A AS \"A\" TO  B AS \"B\" BOUND -1 NO "
               "ORDER") +
        record("XT_A3", "XT_NONE", "USERS", 0,
               "CREATE ACCESS CONSTRAINT \"XT_A3\" FROM \"DEMO\".\"XT_NONE\" ON ONLY  X AS \"X\" BOUND 9 WHERE X IS NOT "
               "NULL INCLUDE Y AS \"Y\", Z AS \"Z\"");
    EXPECT_EQ(records(from), want);
    EXPECT_EQ(ctx_->summary.acCount, 3u);
    EXPECT_EQ(ctx_->summary.usedSpaces[0], 1);  // PT_SPACE
    EXPECT_EQ(ctx_->summary.usedSpaces[1], 1);  // USERS
}

// The parameters are set one after another and never taken back, so each step also shows which one
// wins: FULL gives 1, an owner on top of it 2, and a table list on top of both 4.
TEST_F(ExpOtherTest, ATypeSynonymRecordCarriesTheExportMode)
{
    auto modeOf = [&] {
        CodUint32 from = ctx_->stream.bufOffset;
        EXPECT_EQ(doExportSynonyms(ctx_, "select 'PUBLIC', 'SY2', 'A', 'T', ''", COD_TRUE), 0) << codGetLastErrorMsg();
        std::string got = appended(from);
        // The mode is the four bytes after the tag 26. Should the tag not be found, 0 is returned,
        // which is none of the expected modes, so the check fails.
        size_t at = got.find(static_cast<char>(DUMP_TAG_TYPE_SYNONYM));
        CodUint32 mode = 0;
        if (at != std::string::npos && got.size() >= at + 5) {
            std::memcpy(&mode, got.data() + at + 1, sizeof(mode));
        }
        return mode;
    };
    EXPECT_EQ(modeOf(), 2u);  // nothing set: the login user's objects
    CodInt32 one = 1;
    ASSERT_EQ(qacSetPumpParam(dump_.handle, QAC_EXP_FULL, &one, 4, COD_TRUE), 0);
    EXPECT_EQ(modeOf(), 1u);
    std::string owner = "DEMO";
    ASSERT_EQ(qacSetPumpParam(dump_.handle, QAC_EXP_OWNER, owner.data(), 4, COD_TRUE), 0);
    EXPECT_EQ(modeOf(), 2u);
    std::string tables = "T";
    ASSERT_EQ(qacSetPumpParam(dump_.handle, QAC_EXP_TABLES, tables.data(), 1, COD_TRUE), 0);
    EXPECT_EQ(modeOf(), 4u);
}


// The table is marked as partitioned and has a hash key but no partition rows. The bracket of the
// partitions is written empty, and between the compression and INITRANS there is no ORDER BY. The
// first flag byte of the record is 1.
TEST_F(ExpTableRecordTest, APartitionedTableWithoutSortKeysHasNoSortClause)
{
    run("CREATE TABLE \"XT_R\" (\"A\" INTEGER)");
    run("UPDATE zts_cat_tables SET PARTITIONED = 'Y' WHERE TABLE_NAME = 'XT_R'");
    run("INSERT INTO zts_cat_part_tables VALUES ('DEMO', 'XT_R', 'HASH', 'NONE', NULL)");
    run("INSERT INTO zts_cat_part_key_columns VALUES ('DEMO', 'XT_R', 'TABLE', 'A', 1)");
    CodUint32 from = ctx_->stream.bufOffset;
    CodResult rc = doExportTables(ctx_, userTableQuery("XT_R").c_str());
    std::string got = appended(from);
    run("DELETE FROM zts_cat_part_tables WHERE TABLE_NAME = 'XT_R'");
    run("DELETE FROM zts_cat_part_key_columns WHERE NAME = 'XT_R'");
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    Bytes body;
    body.str("XT_R").str("USERS").u8(1).u8(0).u8(3).str("CREATE TABLE \"XT_R\"(\"A\" INTEGER)" + kHeapClauses);
    body.u8(10).str(" PARTITION BY HASH(\"A\")()").u8(4);
    EXPECT_EQ(got, Bytes().u8(1).zero(8192).u8(5).str("DEMO").u8(2).raw(body.get()).get());
}

// The row writer itself refuses a user-defined type column: the descriptors are written, the
// warning names the table and the rows end at once.
TEST_F(ExpTableRecordTest, TheRowWriterEndsTheRowsOfATableWithAUserDefinedTypeColumn)
{
    run("CREATE TABLE \"XT_R\" (\"A\" INTEGER, \"G\" \"MDSYS\".\"ST_GEOMETRY\")");
    run("INSERT INTO \"XT_R\" (\"A\") VALUES (1)");
    QacHandle stmt = pump_->hStmt2;
    // doExportTableRows reads from the statement hStmt2, which the caller has to prepare. The
    // descriptor is used here for the owner and name in the messages.
    ASSERT_EQ(qacPrepare(stmt, "select * from \"DEMO\".\"XT_R\"", -2), 0) << codGetLastErrorMsg();
    ExpTableDesc t = {};
    std::memcpy(t.owner, "DEMO", 5);
    std::memcpy(t.name, "XT_R", 5);
    CodUint32 from = ctx_->stream.bufOffset;
    ASSERT_EQ(doExportTableRows(ctx_, &t, 2), 0) << codGetLastErrorMsg();
    std::string got = appended(from);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    EXPECT_TRUE(pump_->termWithWarning);
    EXPECT_EQ(lines_, (std::vector<std::string>{"    exporting table DEMO.XT_R failed, reason:\n      feature "
                                                "\"export UDT column rows(DEMO.XT_R)\" has not been implemented yet\n"}));
    // Two descriptors of three bytes each, then the end of rows: no row value.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got.substr(0, 3), Bytes().u8(4).u16(4).get());  // the INTEGER column's descriptor
    EXPECT_EQ(got.substr(4, 2), Bytes().u16(24).get());       // a user-defined type's bind size
    EXPECT_EQ(static_cast<unsigned char>(got.back()), 255u);
}

// Needs no server, as the size is computed from the type and the described size alone. For texts,
// 5 is rounded up to 8, doubled and increased by one, which gives 17; 65534 becomes 65536 and then
// 131073. Fixed types have one size for each type, and unknown ids get 24.
TEST(ExpRowBindSizeTest, EachTypeTakesTheBindSizeOfItsGroup)
{
    struct Case {
        CodUint8 type;
        CodUint32 size;  // as described
        CodUint32 bytes;
    };
    const Case cases[] = {
        {DTYPE_BOOL, 1, 1}, {DTYPE_TINYINT, 1, 1}, {DTYPE_SMALLINT, 2, 2}, {DTYPE_INTEGER, 4, 4},
        {DTYPE_FLOAT, 4, 4}, {DTYPE_YM_INTERVAL, 4, 4}, {DTYPE_BIGINT, 8, 8}, {DTYPE_DOUBLE, 8, 8},
        {DTYPE_DATE, 8, 8}, {DTYPE_SHORTTIME, 8, 8}, {DTYPE_DS_INTERVAL, 8, 8}, {DTYPE_CLOB, 4000, 8},
        {DTYPE_BLOB, 4000, 8}, {DTYPE_NCLOB, 4000, 8}, {DTYPE_XML, 4000, 8}, {DTYPE_TIMESTAMP, 8, 12},
        {DTYPE_TIMESTAMP_LTZ, 8, 12}, {DTYPE_TIMESTAMP_TZ, 10, 12}, {DTYPE_ROWID, 16, 16}, {DTYPE_NUMBER, 18, 20},
        {DTYPE_NUMERIC_FLOAT, 18, 20},
        // Texts: twice the size rounded up to 4, and one byte.
        {DTYPE_CHAR, 1, 9}, {DTYPE_NCHAR, 4, 9}, {DTYPE_VARCHAR, 5, 17}, {DTYPE_NVARCHAR, 300, 601},
        {DTYPE_VARCHAR, 65534, 131073},
        // Bytes: the size rounded up to 4.
        {DTYPE_RAW, 5, 8}, {DTYPE_RAW, 2000, 2000}, {DTYPE_BIT, 1, 4}, {DTYPE_BIT, 64, 64},
        // Every other id, the unsigned integers, JSON and the ids above 40 included.
        {DTYPE_UNKNOWN, 0, 24}, {DTYPE_UTINYINT, 1, 24}, {DTYPE_UBIGINT, 8, 24}, {DTYPE_SHORTDATE, 4, 24},
        {DTYPE_CURSOR, 8, 24}, {DTYPE_JSON, 4000, 24}, {DTYPE_UDT_OBJECT, 8000, 24}, {DTYPE_UDT_TABLE, 8, 24},
        {41, 4, 24}, {DTYPE_OBJECT, 4, 24}, {255, 4, 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getColumnBindSize(c.size, c.type), c.bytes) << int(c.type) << " of size " << c.size;
    }
}

// Runs the row writer and the two large object writers directly, without the table statement
// around them. The table XT_R is created by each test and dropped by the parent fixture.
class ExpRowWriterTest : public ExpTableRecordTest {
protected:
    // doExportTableRows over "select * from XT_R" on hStmt2; what it appended.
    std::string rowsOf(CodInt16 count)
    {
        // The query has to be prepared on hStmt2 before the writer is called, and `count` must be
        // the number of its columns.
        EXPECT_EQ(qacPrepare(pump_->hStmt2, "select * from \"DEMO\".\"XT_R\"", -2), 0) << codGetLastErrorMsg();
        ExpTableDesc t = table("XT_R");
        CodUint32 from = ctx_->stream.bufOffset;
        EXPECT_EQ(doExportTableRows(ctx_, &t, count), 0) << codGetLastErrorMsg();
        return appended(from);
    }
    // One large-object text writer over the CLOB of each row of XT_R, in row order: where in the
    // dump each text begins and ends (the longer ones outgrow the stream's buffer).
    std::vector<std::pair<CodInt64, CodInt64>> textsOf(CodResult (*writer)(ExpContext*, QacLobLocator*))
    {
        // One locator serves all rows: every fetch makes it point to the CLOB of the current row.
        // It is allocated before the query is opened and freed after the last row.
        QacLobLocator* loc = nullptr;
        EXPECT_EQ(qacLobDescAlloc(conn_, QAC_SQLT_CLOB, &loc), 0) << codGetLastErrorMsg();
        CodInt32 id = 0;
        ExpQuery q(pump_->hStmt2);
        q.integer(&id, 0);
        q.lob(&loc, QAC_SQLT_CLOB);
        std::vector<std::pair<CodInt64, CodInt64>> out;
        EXPECT_EQ(q.open("select \"ID\", \"C\" from \"DEMO\".\"XT_R\" order by \"ID\"", {}), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(expFetchEach(q, [&] {
                      // Positions in the whole dump and not offsets in the buffer, because the
                      // buffer may be written out while a long text is copied. The texts
                      // themselves are cut from the file later.
                      CodInt64 from = expStreamPosition(&ctx_->stream);
                      CodResult rc = writer(ctx_, loc);
                      out.emplace_back(from, expStreamPosition(&ctx_->stream));
                      // The writer's result is passed back, so an error in one row becomes the
                      // result of the whole fetch loop.
                      return rc;
                  }),
                  0)
            << codGetLastErrorMsg();
        (void)qacLobDescFree(loc, QAC_SQLT_CLOB);
        return out;
    }
};

// One column of each kind, in the order of their type numbers. The first row is null throughout
// and gives 19 times the byte 244. The second fills four columns: fixed values have their size as
// length byte and then the value, RAW its real length of 3.
TEST_F(ExpRowWriterTest, EachColumnIsDescribedByItsBindTypeAndSizeAndFixedValuesTakeTheirBytes)
{
    run("CREATE TABLE \"XT_R\" (\"BO\" BOOLEAN, \"TI\" TINYINT, \"SI\" SMALLINT, \"I\" INTEGER, \"BI\" BIGINT, "
        "\"F\" FLOAT, \"D\" DOUBLE, \"N\" NUMBER(10,2), \"DA\" DATE, \"TM\" TIME, \"TS\" TIMESTAMP, "
        "\"TL\" TIMESTAMP WITH LOCAL TIME ZONE, \"TZ\" TIMESTAMP WITH TIME ZONE, \"YM\" INTERVAL YEAR TO MONTH, "
        "\"DS\" INTERVAL DAY TO SECOND, \"CH\" CHAR(5), \"R\" RAW(5), \"J\" JSON, \"X\" XMLTYPE)");
    run("INSERT INTO \"XT_R\" (\"SI\") VALUES (NULL)");
    run("INSERT INTO \"XT_R\" (\"SI\", \"BI\", \"D\", \"R\") VALUES (7, -2, 2.5, x'010203')");
    std::string got = rowsOf(19);
    Bytes want;
    want.u8(1).u16(1).u8(2).u16(1).u8(3).u16(2).u8(4).u16(4).u8(5).u16(8);
    want.u8(10).u16(4).u8(11).u16(8).u8(12).u16(20).u8(13).u16(8).u8(15).u16(8).u8(16).u16(12);
    // CHAR(5) is rounded up to 8, so its bind size is 17, and RAW(5) takes 8. JSON falls into the
    // group of other types with 24, and XMLTYPE counts as a large object with 8.
    want.u8(17).u16(12).u8(18).u16(12).u8(19).u16(4).u8(20).u16(8).u8(24).u16(2 * 8 + 1).u8(28).u16(8);
    want.u8(35).u16(24).u8(39).u16(8);
    for (int i = 0; i < 19; ++i) {
        want.u8(244);
    }
    double d = 2.5;
    CodUint64 dBits = 0;
    // Copies the bits of the double so that they can be appended as an 8-byte number; a conversion
    // would give 2.
    std::memcpy(&dBits, &d, sizeof(d));
    want.u8(244).u8(244).u8(2).u16(7).u8(244).u8(8).u64(static_cast<CodUint64>(-2)).u8(244).u8(8).u64(dBits);
    // The nine columns from N to CH, which the INSERT does not name.
    for (int i = 0; i < 9; ++i) {
        want.u8(244);
    }
    want.u8(3).raw("\x01\x02\x03").u8(244).u8(244);
    want.u8(255);
    EXPECT_EQ(got, want.get());
    EXPECT_EQ(lines_, (std::vector<std::string>{"    exporting table DEMO.XT_R \t 2 rows exported", "\n"}));
}

// Both writers copy the same three texts: an empty one, one with quotes at the edges of the read
// pieces, and one longer than 1 MiB. exportLobString must give them back unchanged,
// exportSqlMapLobCol with each quote doubled.
TEST_F(ExpRowWriterTest, LargeObjectTextsAreCopiedWholeAndSqlMapTextsHaveEveryQuoteDoubled)
{
    run("CREATE TABLE \"XT_R\" (\"ID\" INTEGER, \"C\" CLOB)");
    // Quotes on both sides of the 4096-byte pieces the SQL map writer reads.
    const std::string map = std::string(4095, 'a') + "''" + std::string(4094, 'b') + "'" + "c'";
    run("INSERT INTO \"XT_R\" VALUES (1, '')");
    run("INSERT INTO \"XT_R\" VALUES (2, " + lit(map) + ")");
    // Longer than the one read buffer: two pieces.
    run("INSERT INTO \"XT_R\" VALUES (3, printf('%.*c', 1048576, 'q') || 'it''s')");
    std::string doubled;
    for (char c : map) {
        doubled += c;
        if (c == '\'') {
            doubled += c;
        }
    }
    const std::string big = std::string(1048576, 'q') + "it's";
    std::string bigDoubled = std::string(1048576, 'q') + "it''s";
    auto sqlMaps = textsOf(exportSqlMapLobCol);
    auto texts = textsOf(exportLobString);
    // Read after both writers have run, so the file holds everything the recorded positions refer
    // to.
    const std::string file = dump_.closed();
    auto cut = [&](const std::vector<std::pair<CodInt64, CodInt64>>& at) {
        std::vector<std::string> out;
        for (auto [from, to] : at) {
            out.push_back(file.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
        }
        return out;
    };
    const std::vector<std::string> want[] = {{"", doubled, bigDoubled}, {"", map, big}};
    const std::vector<std::string> got[] = {cut(sqlMaps), cut(texts)};
    for (int w = 0; w < 2; ++w) {
        ASSERT_EQ(got[w].size(), 3u) << "writer " << w;
        for (size_t i = 0; i < 3; ++i) {
            // Length and content are checked separately and the texts are not printed, as the
            // longest is over a million characters. The message names the writer, 0 for the SQL
            // map and 1 for the plain copy, and the row.
            EXPECT_EQ(got[w][i].size(), want[w][i].size()) << "writer " << w << ", row " << i + 1;
            EXPECT_TRUE(got[w][i] == want[w][i]) << "writer " << w << ", row " << i + 1;
        }
    }
}

}  // namespace
