// Whole imports through qacImport against zortestd: the refusals made before any connection, the
// header checks, the start lines of each mode, owners and tables asked for but not in the file,
// and the run log's closing lines. Dumps are built by the tests' own builder.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/pump/imp_dump_builder.h"
#include "cli/pump/pump_run_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "infra/temp_dir.h"
#include "string/oxi_charset.h"

namespace {

class ImpImportTest : public PumpRunTest {
protected:
    void SetUp() override
    {
        PumpRunTest::SetUp();
        dump_ = dir_ / "imp.dmp";
        dropTable("XT_I");
    }
    void TearDown() override
    {
        dropTable("XT_I");
        dropSequence();
        run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
        PumpRunTest::TearDown();
    }
    void write(const std::string& bytes)
    {
        std::ofstream out(dump_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Text parameters read as null after every run: each import sets its own.
    void files()
    {
        text(QAC_IMP_FILE, dump_);
        text(QAC_IMP_LOG_PATH, dir_.path());
        text(QAC_IMP_LOG_LEVEL, "INFO");
    }
    QacResult importAsDemo() { return qacImport(handle_, hostOf(pumpServer()).c_str(), "DEMO", "demo"); }
    // Imports the dump with its rows and expects it refused as a broken file, with this message.
    void expectBrokenDump(const std::string& dump, const char* message)
    {
        write(dump);
        files();
        integer(QAC_IMP_ROWS, 1);
        EXPECT_EQ(importAsDemo(), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT));
        EXPECT_STREQ(codGetLastErrorMsg(), message);
        codCleanError();
    }
    std::string log() const { return pumpFileText(dir_ / "imp.log"); }
    // DEMO's part of a dump: one table, no rows.
    static std::string demoTable()
    {
        DumpBuilder d;
        d.owner("DEMO");
        d.object(DUMP_TAG_TABLE).str("XT_I").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
        d.u8(DUMP_TAG_ROWS).end();
        return d.bytes();
    }
    void dropSequence()
    {
        // The test server keeps sequences as catalogue rows alone.
        run("DELETE FROM zts_cat_sequences WHERE SEQUENCE_NAME = 'XT_I_SEQ'");
    }
    bool tableExists() { return select("SELECT 1 FROM user_tables WHERE TABLE_NAME = 'XT_I'").size() == 1; }

    TempDir dir_;
    std::string dump_;
};

TEST_F(ImpImportTest, RefusedParametersFailBeforeAnyConnection)
{
    struct Case {
        const char* what;
        std::vector<std::pair<QacPumpParam, const char*>> texts;
        std::vector<std::pair<QacPumpParam, CodInt32>> ints;
        CodError code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no file", {}, {}, ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter FILE"},
        {"full with tables", {{QAC_IMP_FILE, "x"}, {QAC_IMP_TABLES, "T"}}, {{QAC_IMP_FULL, 1}},
         ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified"},
        {"full with fromuser", {{QAC_IMP_FILE, "x"}, {QAC_IMP_FROMUSER, "A"}}, {{QAC_IMP_FULL, 1}},
         ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified"},
        {"full with touser", {{QAC_IMP_FILE, "x"}, {QAC_IMP_TOUSER, "A"}}, {{QAC_IMP_FULL, 1}},
         ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter FROMUSER/TOUSER"},
        {"touser alone", {{QAC_IMP_FILE, "x"}, {QAC_IMP_TOUSER, "A"}}, {}, ERR_QAC_INVALID_PUMP_PARAM_VALUE,
         "invalid value of parameter FROMUSER/TOUSER"},
        {"data only without rows", {{QAC_IMP_FILE, "x"}}, {{QAC_IMP_DATA_ONLY, 1}}, ERR_QAC_INVALID_PUMP_PARAM_VALUE,
         "invalid value of parameter ROWS/DATA_ONLY"},
        {"truncate with ignore 0", {{QAC_IMP_FILE, "x"}}, {{QAC_IMP_IGNORE, 0}, {QAC_IMP_TRUNCATE, 1}},
         ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter IGNORE/TRUNCATE"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        for (const auto& [id, v] : c.texts) {
            text(id, v);
        }
        for (const auto& [id, v] : c.ints) {
            integer(id, v);
        }
        // No server listens there: a check made after connecting would fail otherwise.
        EXPECT_EQ(qacImport(handle_, "127.0.0.1:1", "DEMO", "demo"), -1) << c.what;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.what;
        EXPECT_STREQ(codGetLastErrorMsg(), c.message) << c.what;
        codCleanError();
    }
}

TEST_F(ImpImportTest, OnlyTheHeaderOfAFinishedExportIsAccepted)
{
    const struct {
        std::string file;
        const char* message;
    } cut[] = {
        {"", "invalid file format, unexpected EOF found"},
        {DumpBuilder().bytes().substr(0, DUMP_HEADER_SIZE - 1), "invalid file format, unexpected EOF found"},
    };
    for (const auto& c : cut) {
        write(c.file);
        files();
        EXPECT_EQ(importAsDemo(), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT));
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        codCleanError();
    }

    // An export stopped before its end (a killed process) leaves the closing magic number zero.
    std::string unfinished = DumpBuilder().bytes();
    std::memset(unfinished.data() + DUMP_HEADER_SIZE - 8, 0, 8);
    write(unfinished);
    files();
    EXPECT_EQ(importAsDemo(), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid file format, magic number error");
    EXPECT_NE(log().find("invalid file format, magic number error"), std::string::npos) << log();
    EXPECT_NE(log().find("import terminated unsuccessfully"), std::string::npos) << log();
    codCleanError();

    write(DumpBuilder().bytes());
    files();
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_NE(shown().find("Start import User [DEMO] from file " + dump_ + "\n"), std::string::npos) << shown();
    // The login user's own part is what a users import without FROMUSER looks for.
    EXPECT_NE(shown().find("ZOR-08035, user DEMO not found in export file.\n"), std::string::npos) << shown();
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
    EXPECT_NE(log().find("import terminated successfully with warnings"), std::string::npos) << log();

    // So is an owner FROMUSER names.
    lines().clear();
    files();
    text(QAC_IMP_FROMUSER, "DEMO");
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_NE(shown().find("ZOR-08035, user DEMO not found in export file.\n"), std::string::npos) << shown();
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
}

// The warning flag stays readable after a run, but says nothing about the next one on the pump.
TEST_F(ImpImportTest, ARunWithoutWarningsAfterOneWithWarningsEndsWithoutThem)
{
    write(DumpBuilder().bytes());
    files();
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(qacIsPumpWithWarning(handle_));
    ASSERT_NE(log().find("import terminated successfully with warnings"), std::string::npos) << log();
    std::filesystem::remove(dir_ / "imp.log");
    write(demoTable());
    lines().clear();
    files();
    text(QAC_IMP_FROMUSER, "DEMO");
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(tableExists());
    EXPECT_FALSE(qacIsPumpWithWarning(handle_));
    std::string l = log();
    EXPECT_NE(l.find("import terminated successfully"), std::string::npos) << l;
    EXPECT_EQ(l.find("with warnings"), std::string::npos) << l;
}

TEST_F(ImpImportTest, AUsersImportCreatesTheOwnersTablesAndEndsWithoutWarnings)
{
    write(demoTable());
    files();
    text(QAC_IMP_FROMUSER, "DEMO");
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(tableExists());
    const std::string out = shown();
    size_t start = out.find("Start import User [DEMO] from file " + dump_ + "\n");
    ASSERT_NE(start, std::string::npos) << out;
    EXPECT_NE(out.find("  Importing table XT_I...\n", start), std::string::npos) << out;
    EXPECT_EQ(out.find("ZOR-"), std::string::npos) << out;
    EXPECT_FALSE(qacIsPumpWithWarning(handle_));
    std::string l = log();
    EXPECT_NE(l.find("import terminated successfully"), std::string::npos) << l;
    EXPECT_EQ(l.find("with warnings"), std::string::npos) << l;
}

TEST_F(ImpImportTest, ATableThatExistsIsShownAndLoggedAsAWarning)
{
    run("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
    write(demoTable());
    files();
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    const std::string out = shown();
    EXPECT_NE(out.find(". sql:CREATE TABLE \"XT_I\"(\"ID\" INTEGER) TABLESPACE \"USERS\"\n"), std::string::npos) << out;
    // Its rows are not the import's to add to a table it did not create.
    EXPECT_EQ(out.find("Importing table XT_I"), std::string::npos) << out;
    std::string l = log();
    EXPECT_NE(l.find("[WARN]"), std::string::npos) << l;
    EXPECT_NE(l.find(", sql: CREATE TABLE \"XT_I\"(\"ID\" INTEGER) TABLESPACE \"USERS\""), std::string::npos) << l;
    EXPECT_NE(l.find("import terminated successfully with warnings"), std::string::npos) << l;
}

TEST_F(ImpImportTest, ARunWithoutLogPathWritesNothingIntoTheLastRunsLog)
{
    write(demoTable());
    files();
    text(QAC_IMP_FROMUSER, "DEMO");
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    const std::string before = log();
    dropTable("XT_I");
    text(QAC_IMP_FILE, dump_);
    text(QAC_IMP_FROMUSER, "DEMO");
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_EQ(log(), before);
}

TEST_F(ImpImportTest, TablesAreNamedWithoutOwnerAndMissingOnesAreWarnings)
{
    write(demoTable());
    files();
    text(QAC_IMP_TABLES, "DEMO.XT_I");
    EXPECT_EQ(importAsDemo(), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_TABLE));
    EXPECT_STREQ(codGetLastErrorMsg(), "cannot qualify table name by owner DEMO.XT_I, use FROMUSER parameter");
    codCleanError();
    EXPECT_FALSE(tableExists());

    files();
    text(QAC_IMP_TABLES, "XT_I, XT_NONE");
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(tableExists()) << shown();
    const std::string out = shown();
    EXPECT_NE(out.find("Start import table [XT_I, XT_NONE] from file " + dump_ + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ZOR-08035, table XT_NONE not found in export file.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("table XT_I not found"), std::string::npos) << out;
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
}

TEST_F(ImpImportTest, OtherUsersAndWholeFilesNeedDbaRights)
{
    write(demoTable());
    files();
    integer(QAC_IMP_FULL, 1);
    EXPECT_EQ(importAsDemo(), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_PRIV));
    EXPECT_STREQ(codGetLastErrorMsg(), "non-dbas may not import other users");
    codCleanError();

    files();
    integer(QAC_IMP_FULL, 0);
    text(QAC_IMP_FROMUSER, "DEMO");
    text(QAC_IMP_TOUSER, "PUMPB");
    EXPECT_EQ(importAsDemo(), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "non-dbas may not import to other users");
    codCleanError();
    EXPECT_FALSE(tableExists());

    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    files();
    integer(QAC_IMP_FULL, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_NE(shown().find("Start import the whole file from file " + dump_ + "\n"), std::string::npos) << shown();
    EXPECT_TRUE(tableExists()) << shown();
}

// FROMUSER and TOUSER are typed in the caller's character set and compared with the owner names
// of the dump, which are in the dump's: a GBK caller names a UTF-8 dump's owner and maps an owner
// to a user of a non-ASCII name.
TEST_F(ImpImportTest, FromuserAndTouserAreTakenInTheDumpsCharacterSet)
{
    const std::string utf8Name = "\xe4\xb9\xa4GBK";  // GBK 81 61 is U+4E64
    const std::string gbkName = "\x81\x61GBK";
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    if (select("SELECT 1 FROM zts_cat_users WHERE USERNAME = '" + utf8Name + "'").empty()) {
        run("CREATE USER \"" + utf8Name + "\" IDENTIFIED BY 'gbk_Pass1'");
    }
    run("DROP TABLE IF EXISTS \"" + utf8Name + "\".\"XT_I\"");
    auto utf8Dump = [](const std::string& owner) {
        DumpBuilder d;
        d.owner(owner);
        d.object(DUMP_TAG_TABLE).str("XT_I").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
        d.u8(DUMP_TAG_ROWS).end();
        std::string bytes = d.bytes();
        bytes[15] = static_cast<char>(UTF8);  // the header's character set
        return bytes;
    };
    struct Case {
        std::string owner;     // in the dump, UTF-8
        std::string fromUser;  // as the GBK caller types them
        std::string toUser;
        std::string lands;     // the schema the table is created in
    };
    const Case cases[] = {
        {utf8Name, gbkName, "DEMO", "DEMO"},
        {"DEMO", "DEMO", gbkName, utf8Name},
    };
    CodUint32 gbk = GBK;
    CodUint32 was = 0;
    ASSERT_EQ(qacGetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &was, sizeof(was), nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lands);
        write(utf8Dump(c.owner));
        lines().clear();
        files();
        text(QAC_IMP_FROMUSER, c.fromUser);
        text(QAC_IMP_TOUSER, c.toUser);
        ASSERT_EQ(qacSetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &gbk, sizeof(gbk)), 0);
        QacResult rc = importAsDemo();
        std::string error = codGetLastErrorMsg();
        codCleanError();
        ASSERT_EQ(qacSetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &was, sizeof(was)), 0);
        EXPECT_EQ(rc, 0) << error;
        EXPECT_EQ(shown().find("not found in export file"), std::string::npos) << shown();
        EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();
        EXPECT_EQ(select("SELECT COUNT(*) FROM zts_cat_tables WHERE OWNER = '" + c.lands + "' AND TABLE_NAME = 'XT_I'"),
                  (std::vector<std::vector<std::string>>{{"1"}}));
        run("DROP TABLE IF EXISTS \"" + c.lands + "\".\"XT_I\"");
    }
}

// Rows of XT_I as the export lays them out: the column list, then each value by its marker.
class RowsDump {
public:
    explicit RowsDump(const std::string& create, const std::vector<std::pair<CodUint8, CodUint16>>& columns)
    {
        d_.owner("DEMO");
        d_.object(DUMP_TAG_TABLE).str("XT_I").str("USERS").u8(0).u8(0).stmt(create);
        d_.u8(DUMP_TAG_ROWS).u8(DUMP_TAG_COLUMNS);
        CodUint16 n = static_cast<CodUint16>(columns.size());
        d_.u8(static_cast<CodUint8>(n & 0xFF)).u8(static_cast<CodUint8>(n >> 8));
        for (const auto& [type, size] : columns) {
            d_.u8(type).u8(static_cast<CodUint8>(size & 0xFF)).u8(static_cast<CodUint8>(size >> 8));
        }
    }
    RowsDump& integer(CodInt32 v)
    {
        d_.u8(4).u32(static_cast<CodUint32>(v));
        return *this;
    }
    RowsDump& text(const std::string& v)
    {
        if (v.size() <= DUMP_VALUE_SHORT_MAX) {
            d_.u8(static_cast<CodUint8>(v.size()));
        } else {
            d_.u8(DUMP_VALUE_U16).u8(static_cast<CodUint8>(v.size() & 0xFF)).u8(static_cast<CodUint8>(v.size() >> 8));
        }
        raw(v);
        return *this;
    }
    RowsDump& lob(const std::string& v)
    {
        d_.u8(DUMP_VALUE_LOB).u32(static_cast<CodUint32>(v.size()));
        raw(v);
        return *this;
    }
    RowsDump& null()
    {
        d_.u8(DUMP_VALUE_NULL);
        return *this;
    }
    // The end of the rows; more adds the records that follow the table.
    std::string end(const std::function<void(DumpBuilder&)>& more = nullptr)
    {
        d_.u8(DUMP_ROWS_END).end();
        if (more) {
            more(d_);
        }
        return d_.bytes();
    }

private:
    void raw(const std::string& v)
    {
        for (char c : v) {
            d_.u8(static_cast<CodUint8>(c));
        }
    }
    DumpBuilder d_;
};

constexpr CodUint8 kInt = 4;
constexpr CodUint8 kVarchar = 26;
constexpr CodUint8 kClob = 29;

TEST_F(ImpImportTest, RowsGoInBatchesOf1024AndTheLastLineCountsThemAll)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER, \"V\" VARCHAR(300))", {{kInt, 4}, {kVarchar, 601}});
    for (CodInt32 i = 0; i < 1025; ++i) {
        rows.integer(i);
        if (i % 10 == 0) {
            rows.null();
        } else {
            rows.text(i == 7 ? std::string(242, 'x') : "v" + std::to_string(i));
        }
    }
    write(rows.end());
    files();
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("  Importing table XT_I\t1025 rows imported\n"), std::string::npos) << shown();
    EXPECT_EQ(select("SELECT COUNT(*), SUM(\"ID\"), COUNT(\"V\") FROM \"XT_I\""),
              (std::vector<std::vector<std::string>>{{"1025", "524800", "922"}}));
    EXPECT_EQ(select("SELECT \"V\" FROM \"XT_I\" WHERE \"ID\" IN (7, 1024) ORDER BY \"ID\""),
              (std::vector<std::vector<std::string>>{{std::string(242, 'x')}, {"v1024"}}));
}

TEST_F(ImpImportTest, ColumnAreasOfAnyWidthKeepTheirIndicatorsAligned)
{
    // 695 rows of a 3003-byte column: an area of odd length before the next column's indicators.
    RowsDump rows("CREATE TABLE \"XT_I\"(\"V\" VARCHAR(1500), \"ID\" INTEGER)", {{kVarchar, 3003}, {kInt, 4}});
    rows.text("a").integer(1).null().integer(2);
    write(rows.end());
    files();
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_EQ(select("SELECT \"V\", \"ID\" FROM \"XT_I\" ORDER BY \"ID\""),
              (std::vector<std::vector<std::string>>{{"a", "1"}, {"NULL", "2"}}));
}

TEST_F(ImpImportTest, LobsAreWrittenInPiecesAndTruncateReplacesTheRows)
{
    run("CREATE TABLE \"XT_I\"(\"ID\" INTEGER, \"C\" CLOB)");
    run("INSERT INTO \"XT_I\" VALUES (99, 'old')");
    std::string big(4194304 + 1, 'a');
    big.back() = 'z';
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER, \"C\" CLOB)", {{kInt, 4}, {kClob, 8}});
    // One value of exactly one piece, one a byte longer.
    rows.integer(1).lob("").integer(2).lob(big).integer(3).null().integer(4).lob(std::string(4194304, 'p'));
    write(rows.end());
    files();
    integer(QAC_IMP_ROWS, 1);
    integer(QAC_IMP_TRUNCATE, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("  Importing table XT_I\t4 rows imported\n"), std::string::npos) << shown();
    EXPECT_EQ(select("SELECT \"ID\", LENGTH(\"C\"), SUBSTR(\"C\", 4194301, 5) FROM \"XT_I\" ORDER BY \"ID\""),
              (std::vector<std::vector<std::string>>{
                  {"1", "0", ""}, {"2", "4194305", "aaaaz"}, {"3", "NULL", "NULL"}, {"4", "4194304", "pppp"}}));
}

TEST_F(ImpImportTest, RefusedRowsAreWarningsAndTheirBatchIsKept)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER PRIMARY KEY)", {{kInt, 4}});
    rows.integer(1).integer(2).integer(1).integer(3);
    write(rows.end());
    files();
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    const std::string out = shown();
    EXPECT_NE(out.find(". rownum:3, sql:INSERT INTO \"XT_I\" VALUES(?)\n"), std::string::npos) << out;
    // The count names the rows stored, not the rows sent.
    EXPECT_NE(out.find("  Importing table XT_I\t3 rows imported\n"), std::string::npos) << out;
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
    EXPECT_EQ(select("SELECT COUNT(*) FROM \"XT_I\""), (std::vector<std::vector<std::string>>{{"3"}}));
}

// A LOB value is cut after its first byte wherever the file ends inside it: after its length, after
// the escape of a long length, or inside its bytes.
TEST_F(ImpImportTest, ADumpCutInsideALobValueHasNoMoreData)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER, \"C\" CLOB)", {{kInt, 4}, {kClob, 8}});
    rows.integer(1).lob("abc").integer(2).lob("xyz");
    const std::string whole = rows.end();
    const std::string second = std::string("\xF3\x03\x00\x00\x00xyz", 8);
    const size_t at = whole.find(second);
    ASSERT_NE(at, std::string::npos);
    const std::string head = whole.substr(0, at);
    const std::string escape = std::string("\xF3\xF2\xFF\xFF\xFF", 5);
    const std::string cuts[] = {
        head + second.substr(0, 5),                             // its length, none of its bytes
        head + second.substr(0, 6),                             // one of its three bytes
        head + escape,                                          // the escape, no long length
        head + escape + std::string("\x03\x00\x00", 3),         // part of the long length
        head + escape + std::string("\x03\x00\x00\x00\x00\x00\x00\x00", 8),  // the long length alone
    };
    for (const std::string& cut : cuts) {
        SCOPED_TRACE(cut.size() - head.size());
        run("DROP TABLE IF EXISTS \"XT_I\"");
        expectBrokenDump(cut,
                         "invalid file format, no more data (table XT_I: 0 rows committed, the rest not imported)");
    }
}

// A dump cut inside a table's rows ends the import after the batches already committed: the
// error names the table and those rows, which stay, so that the half-filled table is known.
TEST_F(ImpImportTest, ADumpCutInsideATablesRowsNamesTheTableAndTheRowsCommitted)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)", {{kInt, 4}});
    for (CodInt32 i = 0; i < 2500; ++i) {
        rows.integer(i);
    }
    std::string whole = rows.end();
    // Each row is a marker and four bytes; the cut leaves row 2101 with its marker and two bytes.
    std::string cut = whole.substr(0, whole.size() - 1 - 5 * 400 + 3);
    expectBrokenDump(cut,
                     "invalid file format, no more data (table XT_I: 2048 rows committed, the rest not imported)");
    EXPECT_EQ(select("SELECT COUNT(*), MAX(\"ID\") FROM \"XT_I\""),
              (std::vector<std::vector<std::string>>{{"2048", "2047"}}));
    std::string l = log();
    EXPECT_NE(l.find("(table XT_I: 2048 rows committed, the rest not imported)"), std::string::npos) << l;
    EXPECT_NE(l.find("import terminated unsuccessfully"), std::string::npos) << l;
}

TEST_F(ImpImportTest, ARowCutAfterItsFirstValueBreaksTheFile)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER, \"V\" VARCHAR(10))", {{kInt, 4}, {kVarchar, 25}});
    rows.integer(1).text("a").integer(2);
    write(rows.end());
    files();
    integer(QAC_IMP_ROWS, 1);
    EXPECT_EQ(importAsDemo(), -1);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "invalid file format, number of column is mismatched (table XT_I: 0 rows committed, the rest not "
                 "imported)");
    codCleanError();

    // A value's marker spoilt into the end of the rows leaves rows behind it inside the record:
    // they are not passed over as if the table had no more.
    RowsDump spoilt("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)", {{kInt, 4}});
    std::string bytes = spoilt.integer(1).integer(2).integer(3).end();
    const size_t second = bytes.find(std::string("\x04\x02\x00\x00\x00", 5));
    ASSERT_NE(second, std::string::npos);
    bytes[second] = static_cast<char>(DUMP_ROWS_END);
    run("DROP TABLE IF EXISTS \"XT_I\"");
    expectBrokenDump(bytes, "invalid file format, invalid size index entry (table XT_I: 1 rows committed, the rest "
                            "not imported)");
    EXPECT_EQ(select("SELECT COUNT(*) FROM \"XT_I\""), (std::vector<std::vector<std::string>>{{"1"}}));
    run("DROP TABLE IF EXISTS \"XT_I\"");

    // A value its column cannot hold would be written past the column's area.
    RowsDump wide("CREATE TABLE \"XT_I\"(\"ID\" INTEGER, \"V\" VARCHAR(10))", {{kInt, 4}, {kVarchar, 25}});
    wide.integer(1).text(std::string(25, 'w'));
    write(wide.end());
    files();
    integer(QAC_IMP_ROWS, 1);
    integer(QAC_IMP_IGNORE, 1);
    EXPECT_EQ(importAsDemo(), -1);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "invalid file format, value longer than its column (table XT_I: 0 rows committed, the rest not "
                 "imported)");
    codCleanError();
}

// Without ROWS the table is created and its rows are passed over by its size entry; with ROWS a
// table whose rows section holds no column list only shows that it was met.
TEST_F(ImpImportTest, RowsAreTakenOnlyWhenAskedAndOnlyWithAColumnList)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)", {{kInt, 4}});
    rows.integer(1).integer(2);
    write(rows.end([](DumpBuilder& d) {
        d.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE SEQUENCE \"XT_I_SEQ\"").end();
    }));
    dropSequence();
    files();
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("  Importing table XT_I...\n"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("rows imported"), std::string::npos) << shown();
    EXPECT_EQ(select("SELECT COUNT(*) FROM \"XT_I\""), (std::vector<std::vector<std::string>>{{"0"}}));
    // The record after the rows is read where the size entry points.
    EXPECT_EQ(select("SELECT COUNT(*) FROM user_sequences WHERE SEQUENCE_NAME = 'XT_I_SEQ'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    dropSequence();
    dropTable("XT_I");

    lines().clear();
    write(demoTable());
    files();
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("  Importing table XT_I...\n"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("rows imported"), std::string::npos) << shown();
    EXPECT_TRUE(tableExists());
}

// A table that exists already: under IGNORE its rows go into it silently; otherwise its creation
// is a warning and its rows, indexes and constraints are passed over.
TEST_F(ImpImportTest, AnExistingTableTakesItsRowsUnderIgnoreAndNothingOtherwise)
{
    auto dump = [] {
        RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)", {{kInt, 4}});
        rows.integer(1).integer(2);
        return rows.end([](DumpBuilder& d) {
            d.object(DUMP_TAG_INDEX).str("XT_I").str("").u8(0).u8(0).stmt("CREATE INDEX \"XT_I_IX\" ON \"XT_I\"(\"ID\")");
            d.end();
            d.object(DUMP_TAG_CONSTRAINT).str("XT_I").str("").stmt("ALTER TABLE \"XT_I\" ADD CONSTRAINT \"XT_I_CK\" CHECK (\"ID\" > 0)");
            d.end();
        });
    };
    const struct {
        CodInt32 ignore;
        const char* rows;
        const char* objects;
        bool warned;
    } cases[] = {
        {1, "2", "2", false},
        {0, "0", "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ignore);
        dropTable("XT_I");
        run("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
        lines().clear();
        write(dump());
        files();
        integer(QAC_IMP_ROWS, 1);
        integer(QAC_IMP_IGNORE, c.ignore);
        ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
        EXPECT_EQ(select("SELECT COUNT(*) FROM \"XT_I\""), (std::vector<std::vector<std::string>>{{c.rows}}));
        EXPECT_EQ(select("SELECT (SELECT COUNT(*) FROM user_indexes WHERE INDEX_NAME = 'XT_I_IX') + "
                         "(SELECT COUNT(*) FROM user_constraints WHERE CONSTRAINT_NAME = 'XT_I_CK')"),
                  (std::vector<std::vector<std::string>>{{c.objects}}));
        EXPECT_EQ(qacIsPumpWithWarning(handle_) != 0, c.warned) << shown();
        EXPECT_EQ(shown().find(". sql:CREATE TABLE \"XT_I\"") != std::string::npos, c.warned) << shown();
    }
}

// A login user's own objects, the owner written in another letter case: no DBA right is needed,
// nothing is switched, the objects land in the login user's schema, and only the login user's
// grants are given. A whole file's owner "public", in any case, switches no schema either.
TEST_F(ImpImportTest, OwnObjectsStayInTheLoginSchemaAndPublicSwitchesNothing)
{
    run("DELETE FROM zts_cat_tab_privs WHERE TABLE_NAME = 'XT_I'");
    DumpBuilder d;
    d.owner("demo");
    d.object(DUMP_TAG_TABLE).str("XT_I").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
    d.u8(DUMP_TAG_ROWS).end();
    d.object(DUMP_TAG_OBJECT_PRIV).str("DEMO").str("PLAINUSER").stmt("GRANT SELECT ON \"XT_I\" TO \"PLAINUSER\"").end();
    d.object(DUMP_TAG_OBJECT_PRIV).str("PUMPB").str("PLAINUSER").stmt("GRANT INSERT ON \"XT_I\" TO \"PLAINUSER\"").end();
    write(d.bytes());
    files();
    text(QAC_IMP_FROMUSER, "demo");
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_TRUE(tableExists()) << shown();
    EXPECT_EQ(shown().find("Switch to owner"), std::string::npos) << shown();
    EXPECT_EQ(shown().find("ZOR-"), std::string::npos) << shown();
    EXPECT_EQ(select("SELECT PRIVILEGE FROM zts_cat_tab_privs WHERE TABLE_NAME = 'XT_I' ORDER BY PRIVILEGE"),
              (std::vector<std::vector<std::string>>{{"SELECT"}}));
    run("DELETE FROM zts_cat_tab_privs WHERE TABLE_NAME = 'XT_I'");
    dropTable("XT_I");

    DumpBuilder p;
    p.owner("Public");
    p.object(DUMP_TAG_TABLE).str("XT_I").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
    p.u8(DUMP_TAG_ROWS).end();
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    lines().clear();
    write(p.bytes());
    files();
    integer(QAC_IMP_FULL, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_EQ(shown().find("Switch to owner"), std::string::npos) << shown();
    EXPECT_TRUE(tableExists()) << shown();
}

// Statements between records belong to the object before them: a view's comments follow the
// view and its grants. An owner that is not imported is passed over with its views' comments, so
// that its later objects are not created in the schema of the one before; the table mode, which
// takes no views, runs none of their comments either. Neither changes a same-named table here.
TEST_F(ImpImportTest, AViewsCommentsGoWithTheViewWhenItIsNotImported)
{
    run("CREATE TABLE \"XT_I_V\"(\"ID\" INTEGER)");
    run("COMMENT ON TABLE \"XT_I_V\" IS 'mine'");
    auto view = [](DumpBuilder& d) {
        d.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE VIEW \"XT_I_V\" AS SELECT 1 AS \"A\" FROM DUAL").end();
        d.object(DUMP_TAG_OBJECT_PRIV).str("PUMPB").str("PLAINUSER").stmt("GRANT SELECT ON \"XT_I_V\" TO \"PLAINUSER\"");
        d.end();
        d.stmt("COMMENT ON TABLE \"XT_I_V\" IS 'theirs'");
    };
    DumpBuilder other;
    other.owner("PUMPB");
    view(other);
    other.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE SEQUENCE \"XT_I_SEQ\"").end();
    other.owner("DEMO");
    other.object(DUMP_TAG_TABLE).str("XT_I").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
    other.u8(DUMP_TAG_ROWS).end();
    DumpBuilder own;
    own.owner("DEMO");
    view(own);
    own.object(DUMP_TAG_TABLE).str("XT_I").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)");
    own.u8(DUMP_TAG_ROWS).end();
    struct Case {
        const char* what;
        std::string dump;
        QacPumpParam param;
        const char* value;
    } cases[] = {
        {"another owner", other.bytes(), QAC_IMP_FROMUSER, "DEMO"},
        {"table mode", own.bytes(), QAC_IMP_TABLES, "XT_I"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dropTable("XT_I");
        dropSequence();
        lines().clear();
        write(c.dump);
        files();
        text(c.param, c.value);
        ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
        EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();
        EXPECT_TRUE(tableExists()) << shown();
        EXPECT_EQ(select("SELECT COUNT(*) FROM user_sequences WHERE SEQUENCE_NAME = 'XT_I_SEQ'"),
                  (std::vector<std::vector<std::string>>{{"0"}}));
        EXPECT_EQ(select("SELECT COMMENTS FROM user_tab_comments WHERE TABLE_NAME = 'XT_I_V'"),
                  (std::vector<std::vector<std::string>>{{"mine"}}));
    }
    dropSequence();
    dropTable("XT_I_V");
}

// TRUNCATE names the table between double quotes, and a quote cannot stand inside them: a table of
// such a name is refused as a warning, nothing is sent for it, and the import goes on.
TEST_F(ImpImportTest, TruncateRefusesATableNameHoldingADoubleQuote)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)", {{kInt, 4}});
    rows.integer(1);
    std::string bytes = rows.end([](DumpBuilder& d) {
        d.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE SEQUENCE \"XT_I_SEQ\"").end();
    });
    // The record's name, not the statement's: XT_I becomes XT"I.
    size_t at = bytes.find(std::string("XT_I\0USERS", 10));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2] = '"';
    dropSequence();
    write(bytes);
    files();
    integer(QAC_IMP_ROWS, 1);
    integer(QAC_IMP_TRUNCATE, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("a name holds a double quote"), std::string::npos) << shown();
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
    EXPECT_EQ(select("SELECT COUNT(*) FROM \"XT_I\""), (std::vector<std::vector<std::string>>{{"0"}}));
    EXPECT_EQ(select("SELECT COUNT(*) FROM user_sequences WHERE SEQUENCE_NAME = 'XT_I_SEQ'"),
              (std::vector<std::vector<std::string>>{{"1"}}));
    dropSequence();
}

// The statement that took a table's rows in batches asks the dictionary afterwards one name at a
// time: a user or role record after the rows is checked as one row, not as the last batch's count.
TEST_F(ImpImportTest, ARoleAfterATablesRowsIsCheckedAsOneName)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER)", {{kInt, 4}});
    rows.integer(1).integer(2).integer(3);
    write(rows.end([](DumpBuilder& d) { d.u8(DUMP_TAG_ROLE).str("DBA").stmt("CREATE ROLE \"DBA\""); }));
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    files();
    integer(QAC_IMP_FULL, 1);
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("  Importing table XT_I\t3 rows imported\n"), std::string::npos) << shown();
    // The role exists: nothing is created and nothing is shown.
    EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();
    EXPECT_EQ(select("SELECT COUNT(*) FROM \"XT_I\""), (std::vector<std::vector<std::string>>{{"3"}}));
}

// Rows for a table that is not there: the INSERT cannot be prepared, which is a warning naming it,
// and the statement is left as it was for the records after it.
TEST_F(ImpImportTest, RowsOfATableThatIsNotThereAreAWarning)
{
    RowsDump rows("CREATE TABLE \"XT_I\"(\"ID\" INTEGER, \"C\" CLOB)", {{kInt, 4}, {kClob, 8}});
    rows.integer(1).lob("one").integer(2).lob("two");
    write(rows.end([](DumpBuilder& d) {
        d.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE SEQUENCE \"XT_I_SEQ\"").end();
    }));
    dropSequence();
    files();
    integer(QAC_IMP_ROWS, 1);
    integer(QAC_IMP_DATA_ONLY, 1);
    ASSERT_EQ(importAsDemo(), 0) << codGetLastErrorMsg() << shown();
    integer(QAC_IMP_DATA_ONLY, 0);
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
    EXPECT_NE(shown().find(". sql:INSERT INTO \"XT_I\" VALUES(?,?)\n"), std::string::npos) << shown();
    EXPECT_FALSE(tableExists());
}

}  // namespace
