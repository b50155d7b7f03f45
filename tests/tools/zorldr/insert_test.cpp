// INSERT text of each mode, and slots inserted into zortestd: array execution, refused rows in
// the bad file, the commit bookkeeping of a connection.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ldr_insert.h"
#include "string/oxi_charset.h"
#include "ldr_lob.h"
#include "ldr_logger.h"
#include "part_slots_fixture.h"
#include "support/zortestd_fixture.h"

namespace ldrtest {
namespace {

class InsertText : public RowDecodeTest {
protected:
    std::string text(const std::string& columns, const std::vector<TableCol>& cols, LdrMode mode = LDR_MODE_BASIC,
                     CodUint32 srid = 4326)
    {
        params().mode = mode;
        setTable(columns, cols);
        info_.userTable = CodText{const_cast<CodChar*>("DEMO.T"), 6, 0};
        loader_.execCtx.tableInfo = info_;
        loader_.execCtx.attr.gisSrid = srid;
        buffer_.assign(LDR_INSERT_SQL_SIZE, '\0');
        CodText out = {buffer_.data(), 0, 0};
        codCleanError();
        if (ldrBuildPrepareSqlClause(&loader_.execCtx, &out) != 0) {
            return error();
        }
        EXPECT_EQ(out.str[out.len], '\0');
        return std::string(out.str, out.len);
    }
    std::vector<CodChar> buffer_;
};

TEST_F(InsertText, ColumnsValuesAndFunctionsAsTheControlTextGivesThem)
{
    struct Case {
        std::string columns;
        std::vector<TableCol> cols;
        LdrMode mode;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"(a, g)", {{"A", DTYPE_INTEGER}, {"G", DTYPE_UDT_OBJECT}}, LDR_MODE_BASIC,
         "INSERT INTO DEMO.T(\"A\",\"G\") VALUES(?,ST_GeomFromText(?,4326))"},
        {"(a)", {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BASIC, "INSERT INTO DEMO.T(\"A\") VALUES(?)"},
        {"(b, a)", {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BASIC,
         "INSERT INTO DEMO.T(\"A\",\"B\") VALUES(?,?)"},
        {"(a, g \"st_geomfromtext(?, 3857)\")", {{"A", DTYPE_INTEGER}, {"G", DTYPE_UDT_OBJECT}}, LDR_MODE_BASIC,
         "INSERT INTO DEMO.T(\"A\",\"G\") VALUES(?,st_geomfromtext(?,3857))"},
        {"(\"low\", a)", {{"A", DTYPE_INTEGER}, {"low", DTYPE_VARCHAR}}, LDR_MODE_BASIC,
         "INSERT INTO DEMO.T(\"A\",\"low\") VALUES(?,?)"},
        {"(a, g)", {{"A", DTYPE_INTEGER}, {"G", DTYPE_UDT_OBJECT}}, LDR_MODE_BATCH, "DEMO.T"},
        // a function of literals only takes no field but still sets its column
        {"(g \"ST_GEOMFROMTEXT('POINT(1 2)', 4326)\", a)", {{"A", DTYPE_INTEGER}, {"G", DTYPE_UDT_OBJECT}},
         LDR_MODE_BASIC, "INSERT INTO DEMO.T(\"A\",\"G\") VALUES(?,ST_GEOMFROMTEXT('POINT(1 2)',4326))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(text(c.columns, c.cols, c.mode), c.expected);
    }
}

// A name that carries a double quote stays one quoted name: the statement cannot be changed by it.
TEST_F(InsertText, QuotesInsideANameAreDoubled)
{
    ASSERT_EQ(text("(a)", {{"A", DTYPE_INTEGER}}), "INSERT INTO DEMO.T(\"A\") VALUES(?)");
    std::string name = "A\",\"B";
    auto* def = static_cast<LoadColumnDef*>(objArrayGet(table()->columnDefs, 0));
    def->name.value = CodText{name.data(), static_cast<CodUint32>(name.size()), 0};
    buffer_.assign(LDR_INSERT_SQL_SIZE, '\0');
    CodText out = {buffer_.data(), 0, 0};
    ASSERT_EQ(ldrBuildPrepareSqlClause(&loader_.execCtx, &out), 0) << error();
    EXPECT_EQ(std::string(out.str, out.len), "INSERT INTO DEMO.T(\"A\"\",\"\"B\") VALUES(?)");
}

TEST_F(InsertText, ATextBeyondTheBufferIsRefused)
{
    std::string longName(LDR_INSERT_SQL_SIZE, 'x');
    params().mode = LDR_MODE_BATCH;
    setTable("(a)", {{"A", DTYPE_INTEGER}});
    loader_.execCtx.tableInfo.userTable = CodText{longName.data(), static_cast<CodUint32>(longName.size()), 0};
    buffer_.assign(LDR_INSERT_SQL_SIZE, '\0');
    CodText out = {buffer_.data(), 0, 0};
    EXPECT_EQ(ldrBuildPrepareSqlClause(&loader_.execCtx, &out), -1);
    EXPECT_EQ(error(), "ZOR-215 length of concat texts exceeds the buffer limit");
}

// A column function is one piece of the statement like any other: only the statement's own
// limit of 2097151 bytes bounds it, however long the literals the control text gives it.
TEST_F(InsertText, AFunctionIsBoundOnlyByTheStatementLimit)
{
    const std::string literal = "'" + std::string(6000, 'x') + "'";
    const std::string columns = "(g \"ST_GEOMFROMTEXT(" + literal + ", 4326)\")";
    const std::vector<TableCol> cols = {{"G", DTYPE_UDT_OBJECT}};
    EXPECT_EQ(text(columns, cols), "INSERT INTO DEMO.T(\"G\") VALUES(ST_GEOMFROMTEXT(" + literal + ",4326))");

    // The same function where the rest of the buffer is too short for it.
    std::string longName(LDR_INSERT_SQL_SIZE - 3000, 'x');
    loader_.execCtx.tableInfo.userTable = CodText{longName.data(), static_cast<CodUint32>(longName.size()), 0};
    buffer_.assign(LDR_INSERT_SQL_SIZE, '\0');
    CodText out = {buffer_.data(), 0, 0};
    codCleanError();
    EXPECT_EQ(ldrBuildPrepareSqlClause(&loader_.execCtx, &out), -1);
    EXPECT_EQ(error(), "ZOR-215 length of concat texts exceeds the buffer limit");
    EXPECT_LT(out.len, LDR_INSERT_SQL_SIZE);
}

// Slots sent over one connection to the shared server.
class InsertOnServer : public PartSlots {
protected:
    // Not in SetUp: a fresh load (reset) runs that again.
    InsertOnServer()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zorldr_ins_XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void SetUp() override
    {
        PartSlots::SetUp();
        ASSERT_TRUE(sharedTestServer().alive());
    }
    // Also run by a fresh load (reset): the folder stays until the end.
    void TearDown() override
    {
        if (sender_.ldrEnv.handles != nullptr) {
            ldrFreeConnect(&sender_.ldrEnv, COD_TRUE);
            sender_.ldrEnv = ZorLdrEnv{};
        }
        if (lines_.ctrl.fileCtrl.handle >= 0) {
            close(lines_.ctrl.fileCtrl.handle);
            lines_.ctrl.fileCtrl.handle = -1;
        }
        PartSlots::TearDown();
    }
    ~InsertOnServer() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The table (fresh), the load over in.csv with its bad file, one connection prepared.
    void start(const std::string& table, const std::string& ddl, const std::string& columns,
               const std::vector<TableCol>& cols, LdrMode mode, CodUint32 commitRows, const std::string& input)
    {
        input_ = input;
        std::ofstream(dir_ + "/in.csv", std::ios::binary) << input;
        params().mode = mode;
        setLoad("LOAD DATA INFILE '" + dir_ + "/in.csv' BADFILE '" + dir_ + "/in.bad' INTO TABLE " + table + " " +
                    columns,
                cols);
        // The lines' source is the input file itself, so that refused lines can be copied from it.
        inName_ = dir_ + "/in.csv";
        lines_.ctrl.fileCtrl.name = inName_.data();
        lines_.ctrl.fileCtrl.orgName = inName_.data();
        lines_.ctrl.fileCtrl.type = DEVICE_FS;
        lines_.ctrl.fileCtrl.handle = open(inName_.c_str(), O_RDONLY);
        table_ = "DEMO." + table;
        info_.userTable = CodText{table_.data(), static_cast<CodUint32>(table_.size()), 0};
        loader_.execCtx.tableInfo = info_;
        loader_.execCtx.attr.commitRows = commitRows;
        loader_.execCtx.attr.gisSrid = 4326;
        ldrSetInsertFuncs(&loader_.execCtx);
        url_ = "127.0.0.1:" + std::to_string(sharedTestServer().port());
        params().url = CodText{url_.data(), static_cast<CodUint32>(url_.size()), 0};
        params().user = CodText{const_cast<CodChar*>("DEMO"), 4, 0};
        params().passwd = CodText{const_cast<CodChar*>("demo"), 4, 0};
        LdrInstanceInfo instance{1, nullptr};
        ASSERT_EQ(ldrInitConnEnv(&params(), ma(), &attr(), &instance, &sender_.ldrEnv), 0) << error();
        ZorLdrHandle* h = ldrGetNodeHandle(&sender_.ldrEnv, 0);
        sql(h, "DROP TABLE IF EXISTS " + table);
        sql(h, ddl);
        CodUint8 one = 1;
        ASSERT_EQ(qacSetStmtAttr(h->stmt, QAC_ATTR_IS_BATCH_ERRORS, &one, 1), 0) << error();
        ASSERT_EQ(qacSetStmtAttr(h->stmt, QAC_ATTR_IS_BATCH_ROWS, &one, 1), 0) << error();
        ASSERT_EQ(ldrExecutePrepare(&loader_.execCtx, h->stmt), 0) << error();
        sender_.loader = &loader_;
        sender_.msgBuf = msg_;
        logName_ = dir_ + "/load.log";
        CodText name = {logName_.data(), static_cast<CodUint32>(logName_.size()), 0};
        ASSERT_EQ(zorLdrInitLoadLogger(&loader_, &name), 0) << error();
        ASSERT_EQ(ldrRegisterExitProc(&loader_.exitCtx, zorLdrLoggerExit, loader_.logger), 0);
    }
    void sql(ZorLdrHandle* h, const std::string& text)
    {
        ASSERT_EQ(qacDirectExecute(h->stmt, text.c_str(), static_cast<QacInt32>(text.size())), 0)
            << text << ": " << error();
    }
    // Every line of the input into one slot of the given batch size.
    LdrPartData* placeAll(const LdrPartModeCallback& cb)
    {
        LdrPartData* slot = nullptr;
        for (size_t at = 0; at < input_.size();) {
            size_t end = input_.find('\n', at) + 1;
            slot = place(cb, input_.substr(at, end - at), 0, 0, at);
            at = end;
        }
        codCleanError();
        return slot;
    }
    // The same, then sent.
    CodResult sendAll(const LdrPartModeCallback& cb)
    {
        return ldrSendPartDataToRemote(&px(), &sender_, &loader_.execCtx, nullptr, placeAll(cb));
    }
    std::string rows(const std::string& query)
    {
        ZorLdrHandle* h = ldrGetNodeHandle(&sender_.ldrEnv, 0);
        std::string out;
        QacHandle stmt = nullptr;
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, h->conn, &stmt), 0);
        EXPECT_EQ(qacDirectExecute(stmt, query.c_str(), static_cast<QacInt32>(query.size())), 0) << error();
        CodChar value[256];
        QacInt32 ind = 0;
        EXPECT_EQ(qacBindColumn(stmt, 0, QAC_SQLT_VARCHAR, value, sizeof(value), &ind), 0) << error();
        QacUint32 fetched = 0;
        while (qacFetch(stmt, &fetched) == 0 && fetched > 0) {
            out += (ind < 0 ? std::string("NULL") : std::string(value)) + ";";
        }
        qacFreeHandle(QAC_HANDLE_STMT, stmt);
        return out;
    }
    void closeLoggerForRead()
    {
        if (loader_.logger != nullptr) {
            zorLdrLoggerExit(loader_.logger, 0);
            loader_.logger = nullptr;
        }
    }
    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ZorLdrSender sender_{};
    std::string dir_, input_, table_, url_, logName_, inName_;
    CodChar msg_[LDR_MSG_BUF_SIZE];
};

TEST_F(InsertOnServer, ABasicSlotIsOneArrayExecutionAndRefusedRowsGoToTheBadFile)
{
    start("LDR_INS1", "CREATE TABLE LDR_INS1(A INTEGER NOT NULL UNIQUE, B VARCHAR(10), G VARCHAR(64))", "(a, b, g)",
          {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"G", DTYPE_UDT_OBJECT}}, LDR_MODE_BASIC, 100,
          "1,x,POINT(1 2)\n2,,POINT(3 4)\n1,dup,POINT(5 6)\n3,z,POINT(7 8)\n");
    makeSlots(1, 1, false, 1, 4);
    ASSERT_EQ(sendAll(gDedicatedPartCallback), 0) << error();
    closeLoggerForRead();
    EXPECT_EQ(rows("SELECT A || ':' || COALESCE(B, 'NULL') || ':' || G FROM LDR_INS1 ORDER BY A"),
              "1:x:SRID=4326;POINT(1 2);2:NULL:SRID=4326;POINT(3 4);3:z:SRID=4326;POINT(7 8);");
    ZorLdrHandleStat& st = ldrGetNodeHandle(&sender_.ldrEnv, 0)->stat;
    EXPECT_EQ(st.badRows, 1u);
    EXPECT_EQ(st.insertedRows, 3u);
    EXPECT_EQ(readAll(dir_ + "/in.bad"), "1,dup,POINT(5 6)\n");
    std::string log = readAll(logName_);
    EXPECT_NE(log.find("offset 30 is rejected by table T because\nUNIQUE constraint failed: LDR_INS1.A.\n"),
              std::string::npos)
        << log;
    // 100 rows to a commit: nothing committed yet, the slot emptied.
    EXPECT_EQ(st.committedRows, 0u);
    EXPECT_EQ(st.nextCommitRows, 4u);
    EXPECT_EQ(st.nextBadRows, 1u);
    EXPECT_EQ(px().partData[0].status.load(), static_cast<CodUint32>(LDR_PART_EMPTY));
}

// A column set by a function of literals only takes no field and binds nothing, yet every row
// gets the function's value.
TEST_F(InsertOnServer, AFunctionOfLiteralsSetsItsColumnInEveryRow)
{
    start("LDR_INS6", "CREATE TABLE LDR_INS6(A INTEGER, G VARCHAR(64))", "(g \"ST_GEOMFROMTEXT('POINT(1 2)', 3857)\", a)",
          {{"A", DTYPE_INTEGER}, {"G", DTYPE_UDT_OBJECT}}, LDR_MODE_BASIC, 100, "1\n2\n");
    ASSERT_EQ(info_.bindParamCnt, 1u);
    makeSlots(1, 1, false, 1, 4);
    ASSERT_EQ(sendAll(gDedicatedPartCallback), 0) << error();
    EXPECT_EQ(rows("SELECT A || ':' || G FROM LDR_INS6 ORDER BY A"), "1:SRID=3857;POINT(1 2);2:SRID=3857;POINT(1 2);");
    EXPECT_EQ(ldrGetNodeHandle(&sender_.ldrEnv, 0)->stat.insertedRows, 2u);
}

// A server refusal without a message is logged as "unknown error"; a longer message is cut to
// 255 bytes; the row is found by the low 16 bits of its number.
TEST_F(InsertOnServer, RefusalsWithoutAMessageAreUnknownErrors)
{
    start("LDR_INS7", "CREATE TABLE LDR_INS7(A INTEGER)", "(a)", {{"A", DTYPE_INTEGER}}, LDR_MODE_BASIC, 100,
          "1\n22\n333\n");
    makeSlots(1, 1, false, 1, 4);
    LdrPartData* slot = placeAll(gDedicatedPartCallback);
    QacBatchError errors[2] = {};
    errors[0].rowNum = 0x30001;  // row 1
    errors[0].msgLen = 0;
    errors[1].rowNum = 2;
    errors[1].msgLen = 300;  // more than the entry holds: only its 255 bytes are read
    memset(errors[1].msg, 'm', 255);
    ASSERT_EQ(ldrLogServerRefused(&loader_, msg_, slot, errors, 2), 0) << error();
    closeLoggerForRead();
    EXPECT_EQ(readAll(dir_ + "/in.bad"), "22\n333\n");
    std::string log = readAll(logName_);
    EXPECT_NE(log.find("offset 3 is rejected by table T because\nunknown error.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("offset 6 is rejected by table T because\n" + std::string(255, 'm') + ".\n"),
              std::string::npos)
        << log;
    ldrEmptyPartData(slot, info_.bindParamCnt);
}

TEST_F(InsertOnServer, CommitsComeEveryCommitRowsAndCountWhatStayed)
{
    start("LDR_INS2", "CREATE TABLE LDR_INS2(A INTEGER NOT NULL UNIQUE, B VARCHAR(10))", "(a, b)",
          {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BASIC, 3, "1,a\n1,b\n2,c\n");
    makeSlots(1, 1, false, 1, 3);
    ASSERT_EQ(sendAll(gDedicatedPartCallback), 0) << error();
    ZorLdrHandleStat& st = ldrGetNodeHandle(&sender_.ldrEnv, 0)->stat;
    EXPECT_EQ(st.commitStatus, COMMIT_COMMITTED);
    EXPECT_EQ(st.committedRows, 2u);
    EXPECT_EQ(st.nextCommitRows, 0u);
    EXPECT_EQ(st.nextBadRows, 0u);
}

// A statement insert the server refuses as a whole (here: without row errors asked for, the first
// row's failure is the statement's) loses no row silently: every row of the batch goes to the bad
// file with the server's error and is counted as rejected, and the sender goes on with the next.
TEST_F(InsertOnServer, ABasicBatchRefusedAsAWholeGoesToTheBadFile)
{
    start("LDR_INS5", "CREATE TABLE LDR_INS5(A INTEGER NOT NULL, B VARCHAR(10))", "(a, b)",
          {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BASIC, 100, ",x\n2,b\n3,c\n");
    ZorLdrHandle* h = ldrGetNodeHandle(&sender_.ldrEnv, 0);
    CodUint8 zero = 0;
    ASSERT_EQ(qacSetStmtAttr(h->stmt, QAC_ATTR_IS_BATCH_ERRORS, &zero, 1), 0) << error();
    makeSlots(1, 1, false, 1, 3);
    ASSERT_EQ(sendAll(gDedicatedPartCallback), 0) << error();
    ZorLdrHandleStat& st = h->stat;
    EXPECT_EQ(st.badRows, 3u);
    EXPECT_EQ(st.insertedRows, 0u);
    EXPECT_EQ(st.nextCommitRows, 3u);
    EXPECT_EQ(st.nextBadRows, 3u);
    EXPECT_EQ(px().partData[0].status.load(), static_cast<CodUint32>(LDR_PART_EMPTY));
    EXPECT_EQ(rows("SELECT A FROM LDR_INS5"), "");
    closeLoggerForRead();
    EXPECT_EQ(readAll(dir_ + "/in.bad"), input_);
    std::string log = readAll(logName_);
    for (const char* offset : {"1", "4", "8"}) {
        EXPECT_NE(log.find(std::string("offset ") + offset +
                           " is rejected by table T because\nnull value.\n"),
                  std::string::npos)
            << offset << log;
    }
}

TEST_F(InsertOnServer, ContendedSlotsAreTurnedIntoColumnsFirst)
{
    start("LDR_INS3", "CREATE TABLE LDR_INS3(A INTEGER, B VARCHAR(10))", "(a, b)",
          {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BASIC, 100, "5,five\n6,\n7,seven\n");
    makeSlots(40, 1, true, 1, 3);
    ASSERT_EQ(sendAll(gContendPartCallback), 0) << error();
    EXPECT_EQ(rows("SELECT A || ':' || COALESCE(B, 'NULL') FROM LDR_INS3 ORDER BY A"), "5:five;6:NULL;7:seven;");
}

}  // namespace
}  // namespace ldrtest

namespace ldrtest {
namespace {

// BATCH: the client's batch insert of the table, every column bound, an unloaded one as null.
TEST_F(InsertOnServer, ABatchSlotBindsEveryColumn)
{
    start("LDR_INS4", "CREATE TABLE LDR_INS4(A INTEGER, C VARCHAR(10), B VARCHAR(10))", "(a, b)",
          {{"A", DTYPE_INTEGER}, {"C", DTYPE_VARCHAR}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BATCH, 1, "1,one\n2,two\n");
    makeSlots(1, 1, false, 1, 2);
    ASSERT_EQ(sendAll(gDedicatedPartCallback), 0) << error();
    EXPECT_EQ(rows("SELECT A || ':' || COALESCE(C, 'NULL') || ':' || B FROM LDR_INS4 ORDER BY A"),
              "1:NULL:one;2:NULL:two;");
    ZorLdrHandleStat& st = ldrGetNodeHandle(&sender_.ldrEnv, 0)->stat;
    EXPECT_EQ(st.insertedRows, 2u);
    EXPECT_EQ(st.committedRows, 2u);
}

// A row the client library refuses before sending (its text does not convert to the server's
// character set) goes to the bad file and is not counted as accepted by the server.
TEST_F(InsertOnServer, ARowTheClientRefusesIsBadAndNotInserted)
{
    start("LDR_INS9", "CREATE TABLE LDR_INS9(A INTEGER, B VARCHAR(10))", "(a, b)",
          {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BATCH, 100, "1,one\n2,t\xff\xff\n3,three\n");
    ZorLdrHandle* h = ldrGetNodeHandle(&sender_.ldrEnv, 0);
    CodInt32 gbk = GBK;
    ASSERT_EQ(qacSetEnvAttr(h->env, QAC_ATTR_CHARSET_CODE, &gbk, sizeof(gbk)), 0) << error();
    makeSlots(1, 1, false, 1, 4);
    ASSERT_EQ(sendAll(gDedicatedPartCallback), 0) << error();
    closeLoggerForRead();
    ASSERT_EQ(qacCommit(h->conn), 0) << error();
    EXPECT_EQ(rows("SELECT A FROM LDR_INS9 ORDER BY A"), "1;3;");
    EXPECT_EQ(readAll(dir_ + "/in.bad"), "2,t\xff\xff\n");
    EXPECT_EQ(h->stat.badRows, 1u);
    EXPECT_EQ(h->stat.insertedRows, 2u);
    EXPECT_EQ(h->stat.nextCommitRows, 3u);
    EXPECT_EQ(h->stat.nextBadRows, 1u);
}

// Lines the client keeps back and lines the server refuses each reach the bad file once, by their
// own line: a server refusal after a kept-back line is not told as the line before it, and a line
// kept back past row 32767 (positions run to 65535) does not stop the load.
struct RefusedLinesCase {
    const char* table;
    CodUint32 lines;  // a line of its own number and "v", but for the lines below
    std::map<CodUint32, std::string> odd;
    CodUint32 batchSize;
    const char* stored;  // the count of rows, or every row when the batch is small
    std::string bad;
    CodUint64 badRows;
};

class RefusedLines : public InsertOnServer, public ::testing::WithParamInterface<RefusedLinesCase> {};

TEST_P(RefusedLines, ReachTheBadFileOnceByTheirOwnLine)
{
    const RefusedLinesCase& c = GetParam();
    std::string input;
    for (CodUint32 i = 0; i < c.lines; i++) {
        input += c.odd.count(i) != 0 ? c.odd.at(i) : std::to_string(i) + ",v\n";
    }
    const std::string table = c.table;
    start(table, "CREATE TABLE " + table + "(A INTEGER PRIMARY KEY, B VARCHAR(10))", "(a, b)",
          {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BATCH, 100, input);
    ZorLdrHandle* h = ldrGetNodeHandle(&sender_.ldrEnv, 0);
    CodInt32 gbk = GBK;
    ASSERT_EQ(qacSetEnvAttr(h->env, QAC_ATTR_CHARSET_CODE, &gbk, sizeof(gbk)), 0) << error();
    makeSlots(1, 1, false, 1, c.batchSize);
    ASSERT_EQ(sendAll(gDedicatedPartCallback), 0) << error();
    closeLoggerForRead();
    ASSERT_EQ(qacCommit(h->conn), 0) << error();
    EXPECT_EQ(rows(c.lines > 10 ? "SELECT COUNT(*) FROM " + table : "SELECT A || B FROM " + table + " ORDER BY A"),
              c.stored);
    EXPECT_EQ(readAll(dir_ + "/in.bad"), c.bad);
    EXPECT_EQ(h->stat.badRows, c.badRows);
    EXPECT_EQ(h->stat.insertedRows, c.lines - c.badRows);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, RefusedLines,
    ::testing::Values(RefusedLinesCase{"LDR_INS10", 4, {{1, "1,t\xff\xff\n"}, {2, "0,dup\n"}}, 5, "0v;3v;",
                                       "1,t\xff\xff\n0,dup\n", 2},
                      RefusedLinesCase{"LDR_INS11", 32770, {{32769, "32769,t\xff\xff\n"}}, 40000, "32769;",
                                       "32769,t\xff\xff\n", 1}));

}  // namespace
}  // namespace ldrtest

namespace ldrtest {
namespace {

// A slot with LOB values: the row whose character data is invalid leaves the slot, the others go
// in order, every locator is freed, and the row counts as sent but bad.
class LobSlotOnServer : public InsertOnServer {
protected:
    // The sender's LOB state for the prepared load; null when it cannot be made.
    LdrLobAssist* makeAssist()
    {
        LdrLobAssist* assist = nullptr;
        EXPECT_EQ(ldrInitLobAssist(ma(), &loader_.execCtx, &assist), 0) << error();
        sender_.lobAssist = assist;
        return assist;
    }
    void sendLobSlot(const LdrPartModeCallback& cb, CodUint32 parts, bool partitioned)
    {
        std::string big = dir_ + "/big.txt";
        std::ofstream(big, std::ios::binary) << std::string(LDR_LOB_PIECE_SIZE + 3, '\x80');
        std::ofstream(dir_ + "/c.txt", std::ios::binary) << "abcdef";
        std::string c = dir_ + "/c.txt";
        start("LDR_INS5", "CREATE TABLE LDR_INS5(A INTEGER, C CLOB, B VARCHAR(10))", "(a, c LLS, b)",
              {{"A", DTYPE_INTEGER}, {"C", DTYPE_CLOB}, {"B", DTYPE_VARCHAR}}, LDR_MODE_BASIC, 100,
              "1," + c + ".1.2/,one\n2," + big + ".1.99999999/,two\n3," + c + ".3.-1/,three\n4," + c +
                  ".5.9/,four\n");
        makeSlots(parts, 1, partitioned, 1, 4);
        LdrLobAssist* assist = makeAssist();
        ASSERT_NE(assist, nullptr);
        LdrPartData* slot = placeAll(cb);
        ASSERT_EQ(ldrSendPartDataToRemote(&px(), &sender_, &loader_.execCtx, assist, slot), 0) << error();
        closeLoggerForRead();
        EXPECT_EQ(rows("SELECT A || ':' || COALESCE(C, 'NULL') || ':' || B FROM LDR_INS5 ORDER BY A"),
                  "1:ab:one;3:NULL:three;4:ef:four;");
        for (CodUint32 r = 0; r < 4; r++) {
            EXPECT_EQ(assist->lobLocators[0][r], nullptr) << r;
        }
        EXPECT_TRUE(linkListIsEmpty(&assist->errorList));
        ZorLdrHandleStat& st = ldrGetNodeHandle(&sender_.ldrEnv, 0)->stat;
        EXPECT_EQ(st.badRows, 1u);
        EXPECT_EQ(st.insertedRows, 3u);
        EXPECT_EQ(st.nextCommitRows, 4u);
        EXPECT_EQ(st.nextBadRows, 1u);
        EXPECT_EQ(readAll(dir_ + "/in.bad"), "2," + big + ".1.99999999/,two\n");
        EXPECT_EQ(slot->status.load(), static_cast<CodUint32>(LDR_PART_EMPTY));
    }
};

// Every row refused for its LOB data: the slot is executed with no row left, and every line is
// in the bad file.
TEST_F(LobSlotOnServer, ASlotWhoseEveryRowIsRefusedForItsLobData)
{
    std::string big = dir_ + "/big.txt";
    std::ofstream(big, std::ios::binary) << std::string(LDR_LOB_PIECE_SIZE + 3, '\x80');
    start("LDR_INS8", "CREATE TABLE LDR_INS8(A INTEGER, C CLOB)", "(a, c LLS)", {{"A", DTYPE_INTEGER}, {"C", DTYPE_CLOB}},
          LDR_MODE_BASIC, 100, "1," + big + ".1.99999999/\n2," + big + ".2.99999999/\n");
    makeSlots(1, 1, false, 1, 4);
    LdrLobAssist* assist = makeAssist();
    ASSERT_NE(assist, nullptr);
    LdrPartData* slot = placeAll(gDedicatedPartCallback);
    ASSERT_EQ(ldrSendPartDataToRemote(&px(), &sender_, &loader_.execCtx, assist, slot), 0) << error();
    closeLoggerForRead();
    EXPECT_EQ(rows("SELECT A FROM LDR_INS8"), "");
    ZorLdrHandleStat& st = ldrGetNodeHandle(&sender_.ldrEnv, 0)->stat;
    EXPECT_EQ(st.badRows, 2u);
    EXPECT_EQ(st.insertedRows, 0u);
    EXPECT_EQ(st.nextCommitRows, 2u);
    EXPECT_EQ(st.nextBadRows, 2u);
    EXPECT_EQ(readAll(dir_ + "/in.bad"), input_);
    EXPECT_EQ(slot->status.load(), static_cast<CodUint32>(LDR_PART_EMPTY));
}

TEST_F(LobSlotOnServer, DedicatedSlot)
{
    sendLobSlot(gDedicatedPartCallback, 1, false);
}

TEST_F(LobSlotOnServer, ContendedSlot)
{
    sendLobSlot(gContendPartCallback, 40, true);
}

}  // namespace
}  // namespace ldrtest
