// LOB fields: location specifiers and LOB side files (LOB LLS), inline bytes with doubled
// enclosures (LOB CSV), over locators of the server's stored LOBs filled as fetch fills them;
// whole tables with LOB and JSON columns (RowDumpLobColumns); one environment exporting table
// after table (RowDumpTableAfterTable).
#include <gtest/gtest.h>

#include <set>

#include "qac_lob_internal.h"
#include "rowdump_support.h"
#include "support/zts_lob_locator.h"
#include "variant/var_defs.h"

namespace {

using rdtest::DumpDir;
using rdtest::kStoredBlob;
using rdtest::kStoredClob;

// Decodes the argument text into an environment and connects a single-thread execution
// environment for it as DEMO.
void connectExecEnv(ExpMemContext* mem, const std::string& args, RowDumpEnv** env, RowDumpExecEnv** exec)
{
    ASSERT_EQ(rowDumpAllocExecEnv(env, mem), 0);
    std::vector<char> buf(args.begin(), args.end());
    buf.push_back('\0');
    ASSERT_EQ(rowDumpDecodeArgsText(*env, buf.data()), 0);
    ASSERT_EQ(expCreateSingleExecEnv(exec, mem), 0);
    (*exec)->expEnv = *env;
    (*exec)->params = (*env)->params;
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &(*exec)->hEnv), 0);
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_DBC, (*exec)->hEnv, &(*exec)->hConn), 0);
    std::string h = rdtest::host();
    ASSERT_EQ(qacConnect((*exec)->hConn, h.c_str(), -2, "DEMO", -2, "demo", -2), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_STMT, (*exec)->hConn, &(*exec)->hStmt), 0);
}

class RowDumpLobField : public rdtest::RunDir {
protected:
    void TearDown() override
    {
        for (QacLobLocator* loc : locs_) {
            qacLobDescFree2(loc);
        }
        if (exec_ != nullptr) {
            rowDumpStreamFlushStop(&exec_->expContext->stream);
            rowDumpCloseStream(&exec_->expContext->stream);
            rowDumpCloseFile(&lob_.file);
            releaseExecEnv(exec_);
        }
        RunDir::TearDown();
    }

    // A connected execution environment with one LOB column of type, writing the CSV file "csv".
    void start(const std::string& options, CodUint8 type)
    {
        std::string args = "-u DEMO -p demo -f csv -q select 1 from dual -F " + dir_ + " " + options;
        ASSERT_NO_FATAL_FAILURE(connectExecEnv(&mem_, args, &env_, &exec_));
        RowDumpRowAssist* ra = &exec_->expContext->rowAssist;
        ra->columnCount = 1;
        types_[0] = type;
        ra->columnTypes = types_;
        ra->bindAddrs = reinterpret_cast<CodChar*>(addrs_);
        ra->lobLocators = reinterpret_cast<CodChar*>(locators_);
        ra->indicators = indicators_;
        ra->lobBuf = lobBuf_.data();
        ra->convBuf = conv_.data();
        ra->convSize = conv_.size();
        lob_.file.hFile = -1;
        if (lobExportLls(env_->params)) {
            ASSERT_EQ(rowDumpOpenLobFile(&lob_.file, (dir_ + "/LOB00000.ext").c_str()), 0);
            addrs_[0] = reinterpret_cast<CodChar*>(&lob_);
        }
        ExpStream* stream = &exec_->expContext->stream;
        ASSERT_EQ(rowDumpStreamFlushStart(&threads_, stream), 0);
        ASSERT_EQ(rowDumpOpenStream(stream, (dir_ + "/csv").c_str()), 0);
    }
    // Points the column at a fresh locator of the stored LOB id (length bytes long).
    void value(CodUint8 type, CodUint64 id, CodUint64 length)
    {
        QacLobLocator* loc = nullptr;
        ASSERT_EQ(qacLobDescAlloc(exec_->hConn, type, &loc), 0);
        locs_.push_back(loc);
        std::vector<uint8_t> v = lobColumn("", serverLocator(0, type, id, length));
        ASSERT_EQ(qacLobDecodeColumn(static_cast<QacConnection*>(exec_->hConn), v.data(), CodUint32(v.size()), type,
                                     loc),
                  0)
            << codGetLastErrorMsg();
        lob_.locator = loc;
        locators_[0] = loc;
    }
    std::string finish()
    {
        EXPECT_EQ(rowDumpFlushStream(&exec_->expContext->stream), 0);
        rowDumpCloseStream(&exec_->expContext->stream);
        return read("csv");
    }

    RowDumpEnv* env_ = nullptr;
    RowDumpExecEnv* exec_ = nullptr;
    RowDumpLob lob_{};
    CodUint8 types_[1] = {0};
    CodChar* addrs_[1] = {nullptr};
    CodPointer locators_[1] = {nullptr};
    CodInt32 indicators_[1] = {0};
    std::vector<CodChar> lobBuf_ = std::vector<CodChar>(EXP_LOB_BUF_SIZE);
    std::vector<CodChar> conv_ = std::vector<CodChar>(EXP_CONV_BUF_SIZE);
    std::vector<QacLobLocator*> locs_;
};

TEST_F(RowDumpLobField, SpecifiersPointIntoTheSideFile)
{
    ASSERT_NO_FATAL_FAILURE(start("", DTYPE_CLOB));
    ASSERT_NO_FATAL_FAILURE(value(DTYPE_CLOB, 1, kStoredClob.size()));
    ASSERT_EQ(exportLobRow(exec_, 0, COD_FALSE), 0);
    ASSERT_NO_FATAL_FAILURE(value(DTYPE_CLOB, 1, kStoredClob.size()));
    ASSERT_EQ(exportLobRow(exec_, 0, COD_FALSE), 0);
    ASSERT_EQ(exportLobRow(exec_, 0, COD_TRUE), 0);
    ASSERT_NO_FATAL_FAILURE(value(DTYPE_CLOB, 77, 0));  // an empty value
    ASSERT_EQ(exportLobRow(exec_, 0, COD_FALSE), 0);
    EXPECT_EQ(finish(), "LOB00000.ext.1.16/LOB00000.ext.17.16/LOB00000.ext.33.-1/LOB00000.ext.33.0/");
    EXPECT_EQ(read("LOB00000.ext"), kStoredClob + kStoredClob);
}

TEST_F(RowDumpLobField, SideFileBytesAreRaw)
{
    ASSERT_NO_FATAL_FAILURE(start("", DTYPE_BLOB));
    ASSERT_NO_FATAL_FAILURE(value(DTYPE_BLOB, 2, kStoredBlob.size()));
    ASSERT_EQ(exportLobRow(exec_, 0, COD_FALSE), 0);
    EXPECT_EQ(finish(), "LOB00000.ext.1.5/");
    EXPECT_EQ(read("LOB00000.ext"), kStoredBlob);
}

TEST_F(RowDumpLobField, InlineBytesDoubleTheEnclosure)
{
    ASSERT_NO_FATAL_FAILURE(start("--LOB CSV", DTYPE_BLOB));
    ASSERT_NO_FATAL_FAILURE(value(DTYPE_BLOB, 2, kStoredBlob.size()));
    ASSERT_EQ(exportLobRow(exec_, 0, COD_FALSE), 0);
    ASSERT_EQ(exportLobRow(exec_, 0, COD_TRUE), 0);  // a null writes nothing
    EXPECT_EQ(finish(), "\x01\"\"|\n\xff");
    EXPECT_FALSE(exists("LOB00000.ext"));
}

TEST(RowDumpDoubling, EnclosuresDoubledAndJsonBounded)
{
    std::vector<CodChar> out(16);
    CodUint64 n = 5;
    ASSERT_EQ(expAddDoubleEnclose(out.data(), out.size(), "a\"b\"\"", &n, '"', COD_FALSE), 0);
    EXPECT_EQ(std::string(out.data(), n), "a\"\"b\"\"\"\"");
    n = 0;
    ASSERT_EQ(expAddDoubleEnclose(out.data(), out.size(), "", &n, '"', COD_FALSE), 0);
    EXPECT_EQ(n, 0u);

    // a JSON text longer than 131072 bytes once doubled is refused
    std::string json(65537, '"');
    std::vector<CodChar> big(300000);
    n = json.size();
    CodLogCallback caller = codGetLogCallback();
    codSetLogCallback(rowDumpLog2Stdout);
    testing::internal::CaptureStdout();
    EXPECT_NE(expAddDoubleEnclose(big.data(), big.size(), json.data(), &n, '"', COD_TRUE), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZOREXP-00012 json data too long\n");
    codSetLogCallback(caller);
    n = 65536;
    EXPECT_EQ(expAddDoubleEnclose(big.data(), big.size(), json.data(), &n, '"', COD_TRUE), 0);
    EXPECT_EQ(n, 131072u);
}

TEST(RowDumpTypes, FetchSizesAndEnclosure)
{
    struct Case {
        CodUint8 type;
        CodUint32 size;
        CodBool lls;
        CodUint32 bytes;
        CodBool enclosed;
    } cases[] = {
        {DTYPE_TINYINT, 1, 1, 5, 0},     {DTYPE_SMALLINT, 2, 1, 8, 0},  {DTYPE_INTEGER, 4, 1, 12, 0},
        {DTYPE_BIGINT, 8, 1, 21, 0},     {DTYPE_NUMBER, 18, 1, 128, 0}, {DTYPE_DOUBLE, 8, 1, 128, 0},
        {DTYPE_DATE, 8, 1, 64, 1},       {DTYPE_SHORTTIME, 8, 1, 65, 1}, {DTYPE_YM_INTERVAL, 4, 1, 15, 1},
        {DTYPE_VARCHAR, 10, 1, 25, 1},   {DTYPE_CHAR, 5, 1, 17, 1},     {DTYPE_RAW, 3, 1, 8, 1},
        {DTYPE_RAW, 16, 1, 36, 1},
        {DTYPE_BIT, 4, 1, 8, 0},         {DTYPE_CLOB, 0, 1, 280, 1},    {DTYPE_BLOB, 0, 0, 8, 1},
        {DTYPE_ROWID, 16, 1, 44, 0},     {DTYPE_JSON, 0, 1, 24, 1},     {DTYPE_BOOL, 1, 1, 24, 0},
    };
    for (const Case& c : cases) {
        QacColumnDesc d{};
        d.type = c.type;
        d.size = c.size;
        EXPECT_EQ(getColumnBindSize(&d, c.lls), c.bytes) << int(c.type);
        EXPECT_EQ(expNeedEnclose(c.type), c.enclosed) << int(c.type);
    }
}

class RowDumpLobColumns : public DumpDir {};

TEST_F(RowDumpLobColumns, TableWithLobColumnsIntoSideFiles)
{
    rdtest::Session s;
    s.exec("CREATE TABLE rd_lob (k INTEGER, c CLOB, b BLOB)");
    s.exec("INSERT INTO rd_lob VALUES (1, 'ten bytes!', NULL)");
    s.exec("INSERT INTO rd_lob VALUES (2, 'five!', NULL)");
    s.exec("INSERT INTO rd_lob VALUES (3, '', NULL)");
    rdtest::DumpRun r = rdtest::runDump(rdtest::login({"-T", "rd_lob", "-O", "DEMO", "-F", dir_}));
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.rd_lob succeeded\n");
    EXPECT_EQ(read("rd_lob"), "1|\"LOB00000.ext.1.10/\"|\"LOB00001.ext.1.-1/\"\n"
                              "2|\"LOB00000.ext.11.5/\"|\"LOB00001.ext.1.-1/\"\n"
                              "3|\"LOB00000.ext.16.0/\"|\"LOB00001.ext.1.-1/\"\n");
    EXPECT_EQ(read("LOB00000.ext"), "ten bytes!five!");
    // a second export never writes into the side files the first one's CSV points into
    r = rdtest::runDump(rdtest::login({"-T", "rd_lob", "-O", "DEMO", "-F", dir_, "--EMPTY-STRING-AS-NULL", "FALSE"}));
    EXPECT_EQ(read("rd_lob"), "1|\"LOB00002.ext.1.10/\"|LOB00003.ext.1.-1/\n"
                              "2|\"LOB00002.ext.11.5/\"|LOB00003.ext.1.-1/\n"
                              "3|\"LOB00002.ext.16.0/\"|LOB00003.ext.1.-1/\n");
    EXPECT_EQ(read("LOB00000.ext"), "ten bytes!five!");
}

// A side file that cannot take its LOB fails the table like its CSV file would: the CSV file is
// removed, and so are the side files, the one cut short among them; the next table still goes.
TEST_F(RowDumpLobColumns, AFailedSideFileWriteLeavesNoSideFiles)
{
    rdtest::Session s;
    s.exec("CREATE TABLE rd_lobcut (k INTEGER, c CLOB, b BLOB)");
    s.exec("INSERT INTO rd_lobcut VALUES (1, '" + std::string(300, 'c') + "', NULL)");
    // Files may not grow beyond 200 bytes for the call: the CLOB does not fit, dept does.
    rdtest::DumpRun r =
        rdtest::runDumpWithFileLimit(rdtest::login({"-T", "rd_lobcut,dept", "-O", "DEMO", "-F", dir_}), 200);
    EXPECT_EQ(r.output, "ZOR-00325 write file failed\n[EXPORT] export DEMO.rd_lobcut failed\n"
                        "[EXPORT] export DEMO.dept succeeded\n");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(files(), std::vector<std::string>({"dept"}));
}

TEST_F(RowDumpLobColumns, NullAndEmptyLobsUnderBothNullRules)
{
    // A null LOB in a side file's specifier keeps its enclosures only when nulls are written as
    // empty texts; inline, a null is nothing or an empty text while an empty LOB is always an
    // empty text. A JSON document goes as its text either way. An enclosure that also occurs in
    // a specifier is doubled there like in any enclosed text.
    rdtest::Session s;
    s.exec("CREATE TABLE rd_lobnull (k INTEGER, c CLOB, j JSON)");
    s.exec("INSERT INTO rd_lobnull VALUES (1, 'a\"b', '[1]')");
    s.exec("INSERT INTO rd_lobnull VALUES (2, '', '\"\"')");
    s.exec("INSERT INTO rd_lobnull VALUES (3, NULL, NULL)");
    struct Case {
        const char* lob;
        const char* emptyAsNull;
        std::string csv;
        bool sideFile;
        const char* enclosure = "\"";
    } cases[] = {
        {"LLS", "TRUE",
         "1|\"LOB00000.ext.1.3/\"|\"[1]\"\n2|\"LOB00000.ext.4.0/\"|\"\"\"\"\"\"\n"
         "3|\"LOB00000.ext.4.-1/\"|\"\"\n",
         true},
        {"LLS", "FALSE",
         "1|\"LOB00000.ext.1.3/\"|\"[1]\"\n2|\"LOB00000.ext.4.0/\"|\"\"\"\"\"\"\n3|LOB00000.ext.4.-1/|\n", true},
        {"CSV", "TRUE", "1|\"a\"\"b\"|\"[1]\"\n2|\"\"|\"\"\"\"\"\"\n3|\"\"|\"\"\n", false},
        {"CSV", "FALSE", "1|\"a\"\"b\"|\"[1]\"\n2|\"\"|\"\"\"\"\"\"\n3||\n", false},
        {"LLS", "TRUE", "1|eLOB00000.eext.1.3/e|e[1]e\n2|eLOB00000.eext.4.0/e|e\"\"e\n3|eLOB00000.eext.4.-1/e|ee\n",
         true, "e"},
        {"LLS", "FALSE", "1|.LOB00000..ext..1..3/.|.[1].\n2|.LOB00000..ext..4..0/.|.\"\".\n3|LOB00000.ext.4.-1/|\n",
         true, "."},
        {"LLS", "TRUE",
         "1|0LOB0000000000.ext.1.3/0|0[1]0\n2|0LOB0000000000.ext.4.00/0|0\"\"0\n3|0LOB0000000000.ext.4.-1/0|00\n",
         true, "0"},
    };
    for (const Case& c : cases) {
        std::string what =
            std::string(c.lob) + ", EMPTY-STRING-AS-NULL " + c.emptyAsNull + ", enclosure " + c.enclosure;
        // a folder of its own: the side files' numbers start at 0 in each
        std::string folder = dir_ + "/" + std::to_string(&c - cases);
        std::filesystem::create_directory(folder);
        rdtest::DumpRun r = rdtest::runDump(
            rdtest::login({"-q", "SELECT * FROM rd_lobnull ORDER BY k", "-F", folder, "-qo", "out.csv", "--LOB", c.lob,
                           "--EMPTY-STRING-AS-NULL", c.emptyAsNull, "--FIELDS-ENCLOSED-BY", c.enclosure}));
        EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n") << what;
        EXPECT_EQ(rdtest::readAll(folder + "/out.csv"), c.csv) << what;
        EXPECT_EQ(std::filesystem::exists(folder + "/LOB00000.ext"), c.sideFile) << what;
        if (c.sideFile) {
            EXPECT_EQ(rdtest::readAll(folder + "/LOB00000.ext"), "a\"b") << what;  // the bytes unchanged
        }
    }
}

// The specifier names its side file without a folder and the loader looks for it beside the CSV
// file: a query's CSV file in a folder of its own keeps its side files there.
TEST_F(RowDumpLobColumns, SideFilesLieBesideTheQuerysCsvFile)
{
    rdtest::Session s;
    s.exec("CREATE TABLE rd_lobdir (k INTEGER, c CLOB)");
    s.exec("INSERT INTO rd_lobdir VALUES (1, 'beside')");
    struct Case {
        bool withFile;       // FILE is dir_, else the export runs in dir_ without FILE
        std::string outFile; // QUERY-OUT-FILE
        std::string folder;  // where the CSV file and its side file lie, below dir_
    } cases[] = {
        {true, "q1/out", "q1"},
        {false, "q2/out", "q2"},
        {false, dir_ + "/q3/out", "q3"},
        {true, "out", ""},  // last: the others check that FILE itself holds no side file
    };
    std::string cwd = std::filesystem::current_path().string();
    for (const Case& c : cases) {
        std::string folder = c.folder.empty() ? dir_ : dir_ + "/" + c.folder;
        std::filesystem::create_directories(folder);
        std::vector<std::string> args = {"-q", "SELECT k, c FROM rd_lobdir", "-qo", c.outFile};
        if (c.withFile) {
            args.insert(args.end(), {"-F", dir_});
        }
        std::filesystem::current_path(dir_);
        rdtest::DumpRun r = rdtest::runDump(rdtest::login(args));
        std::filesystem::current_path(cwd);
        EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n") << c.outFile;
        EXPECT_EQ(rdtest::readAll(folder + "/out"), "1|\"LOB00000.ext.1.6/\"\n") << c.outFile;
        EXPECT_EQ(rdtest::readAll(folder + "/LOB00000.ext"), "beside") << c.outFile;
        if (!c.folder.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir_ + "/LOB00000.ext")) << c.outFile;
        }
    }
}

TEST_F(RowDumpLobColumns, EachTableNumbersItsSideFilesInOneRun)
{
    rdtest::Session s;
    for (const char* t : {"rd_lob2_a", "rd_lob2_b", "rd_lob2_c"}) {
        s.exec(std::string("CREATE TABLE ") + t + " (c CLOB, b BLOB, d CLOB)");
        s.exec(std::string("INSERT INTO ") + t + " VALUES ('x', NULL, 'yz')");
    }
    write("LOB00004.ext", "an earlier export's");
    rdtest::DumpRun r = rdtest::runDump(rdtest::login(
        {"-T", "rd_lob2_a,rd_lob2_b,rd_lob2_c", "-O", "DEMO", "-F", dir_, "--USE-THREADS", "3"}));
    ASSERT_EQ(r.result, 0) << r.output;
    // Three numbers in a row per table, whichever consumer took it; a run that holds an existing
    // side file is passed over whole.
    std::set<unsigned> firsts;
    for (const char* t : {"rd_lob2_a", "rd_lob2_b", "rd_lob2_c"}) {
        std::string csv = read(t);
        unsigned n = 0;
        ASSERT_EQ(sscanf(csv.c_str(), "\"LOB%05u.ext.1.1/\"", &n), 1) << csv;
        char expected[128];
        snprintf(expected, sizeof(expected), "\"LOB%05u.ext.1.1/\"|\"LOB%05u.ext.1.-1/\"|\"LOB%05u.ext.1.2/\"\n", n,
                 n + 1, n + 2);
        EXPECT_EQ(csv, expected) << t;
        EXPECT_EQ(n % 3, 0u) << csv;
        firsts.insert(n);
    }
    EXPECT_EQ(firsts, std::set<unsigned>({0, 6, 9}));
    EXPECT_EQ(read("LOB00004.ext"), "an earlier export's");
}

TEST_F(RowDumpLobColumns, InlineLobsAndJson)
{
    rdtest::Session s;
    s.exec("CREATE TABLE rd_inline (k INTEGER, c CLOB, b BLOB, j JSON)");
    s.exec("INSERT INTO rd_inline VALUES (1, 'a\"b', 'ABFF', '{\"b\":[1,\"x\\\"y\"],\"a\":null}')");
    s.exec("INSERT INTO rd_inline VALUES (2, NULL, '00', '\"\"')");
    s.exec("INSERT INTO rd_inline VALUES (3, 'z', NULL, NULL)");
    rdtest::DumpRun r = rdtest::runDump(rdtest::login(
        {"-T", "rd_inline", "-O", "DEMO", "-F", dir_, "--LOB", "CSV", "--INLINE-BLOB-FORMAT", "STRING"}));
    EXPECT_EQ(r.result, 0) << r.output;
    // The JSON document as its text, its enclosures doubled like any text's.
    EXPECT_EQ(read("rd_inline"), "1|\"a\"\"b\"|\"ABFF\"|\"{\"\"a\"\":null,\"\"b\"\":[1,\"\"x\\\"\"y\"\"]}\"\n"
                                 "2|\"\"|\"00\"|\"\"\"\"\"\"\n"
                                 "3|\"z\"|\"\"|\"\"\n");

    // A document whose text passes a LOB piece, and one whose doubled text passes the limit.
    s.exec("CREATE TABLE rd_json (k INTEGER, j JSON)");
    std::string big(100000, 'x');
    s.exec("INSERT INTO rd_json VALUES (1, '[\"" + big + "\"]')");
    r = rdtest::runDump(rdtest::login({"-T", "rd_json", "-O", "DEMO", "-F", dir_, "--LOB", "CSV"}));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("rd_json"), "1|\"[\"\"" + big + "\"\"]\"\n");
    std::string quotes;
    for (int i = 0; i < 45000; i++) {
        quotes += "\\\"";  // 90000 bytes of text, 135000 doubled
    }
    s.exec("UPDATE rd_json SET j = '[\"" + quotes + "\"]'");
    r = rdtest::runDump(rdtest::login({"-T", "rd_json", "-O", "DEMO", "-F", dir_, "--LOB", "CSV"}));
    EXPECT_NE(r.result, 0);
    EXPECT_NE(r.output.find("ZOREXP-00012 json data too long"), std::string::npos) << r.output;

    // A text past the limit with nothing to double: refused too, never written cut to the limit.
    std::string longText(140000, 'y');
    s.exec("UPDATE rd_json SET j = '[\"" + longText + "\"]'");
    r = rdtest::runDump(rdtest::login({"-T", "rd_json", "-O", "DEMO", "-F", dir_, "--LOB", "CSV"}));
    EXPECT_NE(r.result, 0);
    EXPECT_NE(r.output.find("ZOREXP-00012 json data too long"), std::string::npos) << r.output;
    EXPECT_FALSE(exists("rd_json"));
    // A text of exactly the limit is whole and written as it is.
    std::string fits = "[";
    for (int i = 0; i < 65534; i++) {
        fits += "1,";
    }
    fits += "11]";
    ASSERT_EQ(fits.size(), 131072u);
    s.exec("UPDATE rd_json SET j = '" + fits + "'");
    r = rdtest::runDump(rdtest::login({"-T", "rd_json", "-O", "DEMO", "-F", dir_, "--LOB", "CSV"}));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("rd_json"), "1|\"" + fits + "\"\n");
}

// One execution environment exporting table after table, as one run's single thread does.
class RowDumpTableAfterTable : public rdtest::RunDir {
protected:
    void TearDown() override
    {
        if (exec_ != nullptr) {
            rowDumpStreamFlushStop(&exec_->expContext->stream);
            releaseExecEnv(exec_);
        }
        RunDir::TearDown();
    }
    void start(const std::string& options)
    {
        std::string args = "-u DEMO -p demo -f csv -O DEMO -T x -F " + dir_ + " " + options;
        ASSERT_NO_FATAL_FAILURE(connectExecEnv(&mem_, args, &env_, &exec_));
        ASSERT_EQ(initZuvEnv(exec_), 0);
        ASSERT_EQ(rowDumpStreamFlushStart(&threads_, &exec_->expContext->stream), 0);
    }
    size_t blocks() const
    {
        size_t n = 0;
        for (const ExpBlockCtrl* b = exec_->mem.blocks; b != nullptr; b = b->next) {
            n++;
        }
        return n;
    }
    RowDumpEnv* env_ = nullptr;
    RowDumpExecEnv* exec_ = nullptr;
};

TEST_F(RowDumpTableAfterTable, TheEnvironmentsMemoryStaysAsItIsAfterTheFirstTable)
{
    // A JSON document and a long text full of enclosures both need the conversion buffer grown:
    // the environment keeps the grown one, so a run of many such tables holds no more memory
    // than one of them.
    rdtest::Session s;
    s.exec("DROP TABLE IF EXISTS rd_again");
    s.exec("CREATE TABLE rd_again (k INTEGER, j JSON, v VARCHAR(40000))");
    s.exec("INSERT INTO rd_again VALUES (1, '[\"a\"]', '" + std::string(30000, '"') + "')");
    start("--LOB CSV");
    ASSERT_EQ(exportTable(exec_, "DEMO", "rd_again"), 0);
    const std::string expected = "1|\"[\"\"a\"\"]\"|\"" + std::string(60000, '"') + "\"\n";
    EXPECT_TRUE(read("rd_again") == expected);
    size_t after = blocks();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(exportTable(exec_, "DEMO", "rd_again"), 0);
    }
    EXPECT_TRUE(read("rd_again") == expected);
    EXPECT_EQ(blocks(), after);
}

}  // namespace
