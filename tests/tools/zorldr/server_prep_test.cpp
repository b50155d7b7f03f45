// The load's preparation through the real program against zortestd: the table's kind from
// ALL_TABLES with the names bound, its columns from the server's description, the node query, and
// the statements the server received for names written with and without quotes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_conn.h"
#include "load_record_fixture.h"
#include "loader_server_fixture.h"
#include "loader_support.h"
#include "support/zortestd_fixture.h"

namespace {

using ldrtest::banner;
using ldrtest::failed;
using ldrtest::LoaderRun;

class LoaderPrepOnServer : public ldrtest::LoaderOnServer {};

using ldrtest::hex;

// Preparation passed: the load stops at its input, which these cases do not write.
const char* const kPrepared = "ZOR-00313 failed to open file a.csv, errno 2, error message \"No such file or directory\"";

TEST_F(LoaderPrepOnServer, PreparationOutcomes)
{
    struct Case {
        std::string control;
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno, ename, job)", {}, kPrepared},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE demo.emp (empno, x FILLER, sal)", {"MODE=BASIC"}, kPrepared},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno, nosuch)", {}, "ZOR-04243 invalid identifier NOSUCH"},
        // ALL_TABLES does not know it: a view, which BATCH mode cannot load
        {"LOAD DATA INFILE 'a.csv' INTO TABLE \"emp\" (empno)", {"MODE=BATCH"},
         "ZOR-00004 feature \"batch insert into view\" has not been implemented yet"},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno)", {"CSV_CHUNK_SIZE=16", "CSV_LINE_SIZE=16383"}, kPrepared},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno)", {"CSV_CHUNK_SIZE=16", "CSV_LINE_SIZE=16384"},
         "ZOR-04967 invalid parameter: CSV_LINE_SIZE exceeds CSV_CHUNK_SIZE(Hint: decrease the CSV_LINE_SIZE or "
         "increase the CSV_CHUNK_SIZE, execute `zorldr --help` for more.)"},
    };
    for (const Case& c : cases) {
        LoaderRun r = load(c.control, c.extra);
        EXPECT_EQ(r.output, banner() + failed(c.error)) << c.control;
        EXPECT_EQ(r.status, 255) << c.control;
    }
}

TEST_F(LoaderPrepOnServer, NodeKindAndRouting)
{
    struct Case {
        std::vector<std::string> setup;
        std::string table;
        std::string error;
        std::string logLine; // in the run log when not empty
        std::string mode = "BATCH";
        std::string columns = "(empno)";
    } cases[] = {
        {{"INSERT INTO v$node VALUES ('CN', 'STANDBY', 1, 'n1')"}, "emp", kPrepared, ""},
        {{"INSERT INTO v$node VALUES ('DN', 'PRIMARY', 1, 'n1')"}, "emp", kPrepared, ""},
        {{"INSERT INTO v$node VALUES ('XN', 'PRIMARY', 1, 'n1')"}, "emp", "ZOR-04880 invalid node type",
         "[CONTROLLER] invalid node type 99"},
        {{"INSERT INTO v$node VALUES ('CN', 'PRIMARY', 1, 'n1')"}, "\"emp\"",
         "ZOR-00004 feature \"insert into view on distribute database\" has not been implemented yet",
         "[CONTROLLER] can not insert into view on distribute database", "BASIC"},
        // a coordinator whose route table is empty has no chunk to send a row to
        {{"INSERT INTO v$node VALUES ('CN', 'PRIMARY', 1, 'n1')"}, "emp",
         "ZOR-04883 invalid value, dstb chunk count is 0", ""},
        // duplicated: loaded in BASIC mode as a data node, whatever the server is
        {{"INSERT INTO zts_table_flags VALUES ('EMP', 'N', 'Y', 'Y', 'N')"}, "emp", kPrepared,
         "[CONTROLLER] load to duplicate table, reset mode to basic"},
        // partitioned with a generated partition key: BASIC as a data node as well
        {{"CREATE TABLE ldr_gen (a INT, b INT GENERATED ALWAYS AS (a * 2) VIRTUAL)",
          "INSERT INTO zts_table_flags VALUES ('LDR_GEN', 'N', 'Y', 'N', 'Y')",
          "INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', 'LDR_GEN', 'TABLE', 'B', 1)"},
         "ldr_gen", kPrepared, "[CONTROLLER] load to part table virtual column table, reset mode to basic", "BATCH",
         "(a)"},
        {{"INSERT INTO zts_table_flags VALUES ('EMP', 'Y', 'Y', 'N', 'N')"}, "emp",
         "ZOR-04884 invalid table type: can not load to temporary table",
         "[CONTROLLER] invalid table type: can not load to temporary table"},
    };
    std::filesystem::create_directories(dir_ + "/logs");
    for (const Case& c : cases) {
        sql(c.setup);
        LoaderRun r = load("LOAD DATA INFILE 'a.csv' INTO TABLE " + c.table + " " + c.columns,
                           {"MODE=" + c.mode, "LOG_PATH=" + dir_ + "/logs", "LOG_LEVEL=INFO"});
        sql({"DELETE FROM v$node", "DELETE FROM zts_table_flags", "DELETE FROM ALL_PART_KEY_COLUMNS",
             "DROP TABLE IF EXISTS ldr_gen"});
        EXPECT_EQ(r.output, banner() + failed(c.error)) << c.setup[0];
        if (!c.logLine.empty()) {
            std::string log = read("logs/zorldr.log");
            EXPECT_NE(log.find(c.logLine), std::string::npos) << c.setup[0] << "\n" << log;
        }
    }
}

TEST_F(LoaderPrepOnServer, SilentLoadTurnsTheRunLogOff)
{
    std::filesystem::create_directories(dir_ + "/logs");
    LoaderRun r = load("LOAD DATA OPTIONS(SILENT=TRUE) INFILE 'a.csv' INTO TABLE emp (empno)",
                       {"LOG_PATH=" + dir_ + "/logs", "LOG_LEVEL=INFO"});
    EXPECT_EQ(r.output, banner() + failed(kPrepared));
    std::string log = read("logs/zorldr.log");
    EXPECT_NE(log.find("[CONTROLLER] LOAD DML parameters: {COMMIT_ROWS=4096; ENABLE_BULK=0; ENABLE_DEDUP=0; "
                       "LOB_PATH_RELATIVE=0; NOLOGGING=0; NULL_LOB_FORMAT_SIZE=0;  IS_SPILT=0, IS_SPILT_TO_PART=0; "
                       "SILENT=1; STATS=0; TRIM="),
              std::string::npos)
        << log;
    // Nothing after it: the closing INFO line of the run is not written.
    EXPECT_EQ(log.find("[CONTROLLER] thread finish running and exit"), std::string::npos) << log;
}

TEST_F(LoaderPrepOnServer, NamesReachTheServerOnlyAsBoundValuesOrWholeTokens)
{
    std::string before = sharedTestServer().readTrace();
    // A quoted name holding what would end a quoted SQL literal.
    LoaderRun r = load("LOAD DATA INFILE 'a.csv' INTO TABLE demo.\"x' OR '1'='1\" (empno)", {"MODE=BASIC"});
    std::string trace = sharedTestServer().readTrace().substr(before.size());
    EXPECT_EQ(r.status, 255) << r.output;
    // Refused by the server as one unknown quoted name, never as a changed statement.
    EXPECT_NE(r.output.find("ZOR-02012 no such table: x' OR '1'='1\n"), std::string::npos) << r.output;
    EXPECT_NE(trace.find(hex("FROM ALL_TABLES WHERE OWNER = :1 AND TABLE_NAME = :2")), std::string::npos);
    // The bound values: the owner from the login, the table name without its quotes.
    EXPECT_NE(trace.find(hex("DEMO") + hex("\x0c") + hex("x' OR '1'='1")), std::string::npos);
    // The description query names the table as written: one quoted token.
    EXPECT_NE(trace.find(hex("SELECT * FROM demo.\"x' OR '1'='1\" WHERE 1 = 2")), std::string::npos);
}

}  // namespace

namespace {

// The table description read in the process, field by field.
class TableInfoOnServer : public ldrtest::LoadRecordTest {
protected:
    void SetUp() override
    {
        LoadRecordTest::SetUp();
        ASSERT_TRUE(sharedTestServer().alive());
        url_ = "127.0.0.1:" + std::to_string(sharedTestServer().port());
        CodText u{url_.data(), static_cast<CodUint32>(url_.size()), 0};
        CodText n{user_.data(), static_cast<CodUint32>(user_.size()), 0};
        CodText p{password_.data(), static_cast<CodUint32>(password_.size()), 0};
        ASSERT_EQ(ldrConnect(&handle_, &u, &n, &p), 0) << codGetLastErrorMsg();
        params().user = n;
    }
    void TearDown() override
    {
        ldrDisconnect(&handle_, COD_TRUE);
        LoadRecordTest::TearDown();
    }
    CodResult describe(const std::string& table, const std::string& columns)
    {
        params().mode = LDR_MODE_BASIC;
        EXPECT_EQ(prepare("LOAD DATA INFILE '/n/a.csv' INTO TABLE " + table + " " + columns), 0) << error();
        info_ = LdrTableInfo{};
        codCleanError();
        return ldrSetTableInfo(handle_.stmt, &loader_.ldrCtx, ma(), UTF8, &info_);
    }
    std::string url_, user_ = "DEMO", password_ = "demo";
    ZorLdrHandle handle_{};
    LdrTableInfo info_{};
};

TEST_F(TableInfoOnServer, ColumnDescriptionsAsTheLoaderKeepsThem)
{
    ASSERT_EQ(qacDirectExecute(handle_.stmt,
                               "CREATE TABLE ldr_kinds (a VARCHAR(10 CHAR), b VARCHAR(7), g ST_GEOMETRY, "
                               "p UDT_POINT_T, h INTEGER INVISIBLE, n NUMBER(7,2) NOT NULL)",
                               -2),
              0)
        << codGetLastErrorMsg();
    ASSERT_EQ(describe("ldr_kinds", "(a, b, g, h, n)"), 0) << error();
    EXPECT_FALSE(info_.isView);
    EXPECT_EQ(std::string(info_.userTable.str, info_.userTable.len), "DEMO.ldr_kinds");
    EXPECT_EQ(std::string(info_.tableName.str), "LDR_KINDS");
    ASSERT_EQ(info_.colCnt, 6u);
    const LdrColumn* c = info_.columns;
    EXPECT_EQ(std::string(c[0].name, c[0].nameLen), "A");
    EXPECT_EQ(c[0].attr.type, DTYPE_VARCHAR);
    EXPECT_TRUE(c[0].attr.isChar);
    EXPECT_EQ(c[0].attr.charLen, 10u);  // the declared length stays in characters
    EXPECT_GE(c[0].attr.size, 10u * 3); // the size became bytes for the client's character set
    EXPECT_FALSE(c[1].attr.isChar);
    EXPECT_EQ(c[1].attr.size, 7u);
    EXPECT_EQ(c[2].attr.type, DTYPE_UDT_OBJECT);
    EXPECT_EQ(std::string(c[2].udtName, c[2].udtNameLen), "ST_GEOMETRY");
    EXPECT_EQ(std::string(c[3].udtName, c[3].udtNameLen), "POINT_T");
    EXPECT_TRUE(c[4].attr.invisible);
    EXPECT_FALSE(c[0].attr.invisible);
    EXPECT_EQ(c[5].attr.type, DTYPE_NUMBER);
    EXPECT_EQ(c[5].attr.precision, 7u);
    EXPECT_EQ(c[5].attr.scale, 2);
    EXPECT_FALSE(c[5].attr.nullable);
    EXPECT_TRUE(c[1].attr.nullable);
    for (CodUint16 i = 0; i < 6; i++) {
        EXPECT_EQ(c[i].attr.id, i);
    }
    // p, loaded by nothing, takes one parameter: 1 + 1 + 1 + 1 (p) + 1 + 1
    EXPECT_EQ(info_.bindParamCnt, 6u);

    ASSERT_EQ(describe("ldr_kinds", "(a, p)"), -1);
    EXPECT_EQ(error(), "ZOR-4873 datatype UDT_OBJECT of column P is unsupported yet");
    ASSERT_EQ(describe("\"LDR_KINDS\"", "(a)"), 0) << error(); // quoted: looked up exactly
    EXPECT_FALSE(info_.isView);
    ASSERT_EQ(describe("\"ldr_kinds\"", "(a)"), 0) << error();
    EXPECT_TRUE(info_.isView); // ALL_TABLES has upper-case names only
    EXPECT_EQ(qacDirectExecute(handle_.stmt, "DROP TABLE ldr_kinds", -2), 0);
}

TEST_F(TableInfoOnServer, QuotedMixedCaseTableIsATableWithItsColumns)
{
    ASSERT_EQ(qacDirectExecute(handle_.stmt, "CREATE TABLE \"LdrMixT\" (\"ColA\" INTEGER, b VARCHAR(5))", -2), 0)
        << codGetLastErrorMsg();
    ASSERT_EQ(describe("\"LdrMixT\"", "(\"ColA\", b)"), 0) << error();
    EXPECT_FALSE(info_.isView); // ALL_TABLES lists it as written
    EXPECT_EQ(std::string(info_.tableName.str), "LdrMixT");
    ASSERT_EQ(info_.colCnt, 2u);
    EXPECT_EQ(std::string(info_.columns[0].name, info_.columns[0].nameLen), "ColA");
    EXPECT_EQ(std::string(info_.columns[1].name, info_.columns[1].nameLen), "B");
    EXPECT_EQ(qacDirectExecute(handle_.stmt, "DROP TABLE \"LdrMixT\"", -2), 0);
}

TEST_F(TableInfoOnServer, ServerNamesLongerThanTheLoaderKeepsAreRefusedNotCut)
{
    // The control text cannot name them, but the table's description holds them all.
    std::string n67(67, 'C'), n68(68, 'D');
    for (const std::string& name : {n67, n68}) {
        std::string create = "CREATE TABLE ldr_long (x INT, " + name + " INT)";
        ASSERT_EQ(qacDirectExecute(handle_.stmt, create.c_str(), -2), 0) << codGetLastErrorMsg();
        CodResult r = describe("ldr_long", "(x)");
        if (name.size() == 67) {
            ASSERT_EQ(r, 0) << error();
            EXPECT_EQ(std::string(info_.columns[1].name), n67);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(error(), "ZOR-213 source string's length(68) must less than the buffer size(68)");
        }
        EXPECT_EQ(qacDirectExecute(handle_.stmt, "DROP TABLE ldr_long", -2), 0);
    }
}

}  // namespace
