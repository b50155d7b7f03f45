// Whole exports against zortestd: tables and queries into CSV files as the loader reads them,
// the table list, the consumers, the run log, and the failures a user meets.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "rowdump_support.h"

namespace {

using rdtest::DumpDir;
using rdtest::DumpRun;
using rdtest::login;
using rdtest::runDump;
using rdtest::Session;

const std::string kDept = "10|\"ACCOUNTING\"|\"NEW YORK\"\n20|\"RESEARCH\"|\"DALLAS\"\n30|\"SALES\"|\"CHICAGO\"\n"
                          "40|\"OPERATIONS\"|\"BOSTON\"\n";

std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.insert(line);
    }
    return out;
}

// A listener in front of the test server that passes its first connection through and closes
// every later one as soon as it comes: the second session of an export cannot log in. Each request
// of the session is handed to the server only after beforeRequest has run.
class FirstSessionOnly {
public:
    explicit FirstSessionOnly(std::function<void()> beforeRequest = [] {}) : beforeRequest_(std::move(beforeRequest))
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(listen(listen_, 8), 0);
        EXPECT_EQ(getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FirstSessionOnly()
    {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void run()
    {
        int client = -1;
        int server = -1;
        while (!stop_) {
            pollfd fds[3] = {{listen_, POLLIN, 0}, {client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 3, 20) <= 0) {
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0 && client < 0 && !passed_) {
                    passed_ = true;
                    client = fd;
                    server = connectServer();
                } else if (fd >= 0) {
                    close(fd);
                }
            }
            for (int i = 1; i < 3; i++) {
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    char buf[65536];
                    ssize_t n = read(fds[i].fd, buf, sizeof(buf));
                    int to = i == 1 ? server : client;
                    if (i == 1 && n > 0) {
                        beforeRequest_();
                    }
                    if (n <= 0 || write(to, buf, size_t(n)) != n) {
                        close(client);
                        close(server);
                        client = server = -1;
                        break;
                    }
                }
            }
        }
        if (client >= 0) {
            close(client);
            close(server);
        }
    }
    static int connectServer()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(rdtest::server().port()));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        return fd;
    }

    std::function<void()> beforeRequest_;
    int listen_ = -1;
    int port_ = 0;
    bool passed_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class RowDumpExport : public DumpDir {
protected:
    static void SetUpTestSuite()
    {
        Session s;
        s.exec("CREATE TABLE rd_fmt (c CHAR(5), v VARCHAR(20), n NUMBER(10,2), i INTEGER, d DATE)");
        s.exec("INSERT INTO rd_fmt VALUES ('ab', 'a\"b', 1.5, 3, DATE '2020-01-02')");
        s.exec("INSERT INTO rd_fmt VALUES ('   ', '', NULL, NULL, NULL)");
        s.exec("CREATE TABLE rd_empty (a INTEGER)");
        s.exec("CREATE TABLE rd_wide (k INTEGER, a CLOB, b CLOB, c CLOB, d CLOB, e CLOB, f CLOB, g CLOB, h CLOB, "
               "i CLOB)");
        s.exec("INSERT INTO rd_wide (k, a) VALUES (1, '" + std::string(40000, '"') + "')");
    }
    // The export sessions the server saw after the trace text before.
    static size_t sessions(const std::string& before)
    {
        std::string trace = rdtest::server().readTrace().substr(before.size());
        size_t n = 0;
        for (size_t at = trace.find(kDriverHex); at != std::string::npos; at = trace.find(kDriverHex, at + 1)) {
            n++;
        }
        return n;
    }
    static constexpr const char* kDriverHex = "4558505F494D50";  // the client driver "EXP_IMP"
    std::vector<std::string> tables(const std::string& list, std::vector<std::string> more = {})
    {
        std::vector<std::string> a = login({"-T", list, "-O", "DEMO", "-F", dir_});
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

TEST_F(RowDumpExport, TableIntoItsFile)
{
    DumpRun r = runDump(tables("dept"));
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.dept succeeded\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(read("dept"), kDept);
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/dept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(files(), std::vector<std::string>({"dept"}));  // no run log without LOGFILE
}

TEST_F(RowDumpExport, EachTableOnceInTheGivenOrder)
{
    DumpRun r = runDump(tables("dept, emp,DEPT"));
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.dept succeeded\n[EXPORT] export DEMO.emp succeeded\n");
    EXPECT_EQ(files(), std::vector<std::string>({"dept", "emp"}));
    EXPECT_EQ(lines(read("emp")).size(), 11u);
    EXPECT_EQ(lines(read("emp")).count("7369|\"SMITH\"|\"CLERK\"|7902|\"1980-12-17\"|800||20"), 1u) << read("emp");
}

// A name of 64 bytes, the longest identifier, is exported whole on one thread as on several: it
// is neither taken for the table named by its first 63 bytes nor for a repeat of that name.
TEST_F(RowDumpExport, FullLengthTableNamesAreKeptWhole)
{
    const std::string shorter = "rd_long_" + std::string(55, 'n');
    const std::string full = shorter + "x";
    ASSERT_EQ(full.size(), 64u);
    Session s;
    s.exec("CREATE TABLE " + shorter + " (k INTEGER)");
    s.exec("CREATE TABLE " + full + " (k INTEGER)");
    s.exec("INSERT INTO " + shorter + " VALUES (63)");
    s.exec("INSERT INTO " + full + " VALUES (64)");
    for (const char* threads : {"0", "2"}) {
        SCOPED_TRACE(threads);
        DumpRun r = runDump(tables(full + "," + shorter, {"--USE-THREADS", threads}));
        EXPECT_EQ(r.result, 0) << r.output;
        EXPECT_NE(r.output.find("[EXPORT] export DEMO." + full + " succeeded\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("[EXPORT] export DEMO." + shorter + " succeeded\n"), std::string::npos) << r.output;
        EXPECT_EQ(read(full), "64\n");
        EXPECT_EQ(read(shorter), "63\n");
        EXPECT_EQ(files(), std::vector<std::string>({shorter, full}));
    }
    s.exec("DROP TABLE " + shorter);
    s.exec("DROP TABLE " + full);
}

TEST_F(RowDumpExport, EnclosuresNullsAndEmptyTexts)
{
    DumpRun r = runDump(tables("rd_fmt"));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("rd_fmt"), "\"ab\"|\"a\"\"b\"|1.5|3|\"2020-01-02\"\n\" \"|\"\"|||\"\"\n");
    r = runDump(tables("rd_fmt", {"--EMPTY-STRING-AS-NULL", "false"}));
    EXPECT_EQ(read("rd_fmt"), "\"ab\"|\"a\"\"b\"|1.5|3|\"2020-01-02\"\n\" \"|\"\"|||\n");
    r = runDump(tables("rd_fmt", {"--FIELDS-ENCLOSED-BY", "'", "--FIELDS-TERMINATED-BY", "0x2C",
                                  "--LINES-TERMINATED-BY", "#", "--DATE-FORMAT", "DD.MM.YYYY"}));
    EXPECT_EQ(read("rd_fmt"), "'ab','a\"b',1.5,3,'02.01.2020'#' ','',,,''#");
}

TEST_F(RowDumpExport, FieldFormsAlikeInBothRowWriters)
{
    // Plain columns go straight into the stream's part; a BIT column sends the whole row field by
    // field. Both give the same text for the same columns.
    Session s;
    s.exec("CREATE TABLE rd_forms (k INTEGER, c CHAR(5), v VARCHAR(20), n NUMBER(10,2), i INTEGER, d DATE, "
           "b BIT(8))");
    s.exec("INSERT INTO rd_forms VALUES (1, 'a\"', 'x\"y', 1.5, 3, DATE '2020-01-02', 5)");
    s.exec("INSERT INTO rd_forms VALUES (2, '   ', '', NULL, NULL, NULL, NULL)");
    s.exec("INSERT INTO rd_forms VALUES (3, NULL, NULL, -2, -7, NULL, 5)");
    const std::string bits[] = {"|101", "|", "|101"};
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::string> lines;  // without the BIT column and the line end
    } cases[] = {
        {"nulls as empty texts",
         {},
         {"1|\"a\"\"\"|\"x\"\"y\"|1.5|3|\"2020-01-02\"", "2|\" \"|\"\"|||\"\"", "3|\"\"|\"\"|-2|-7|\"\""}},
        {"nulls as nothing",
         {"--EMPTY-STRING-AS-NULL", "false"},
         {"1|\"a\"\"\"|\"x\"\"y\"|1.5|3|\"2020-01-02\"", "2|\" \"|\"\"|||", "3|||-2|-7|"}},
        // an enclosure that dates hold and numbers too: doubled in the dates; a number that holds
        // it is enclosed too (bare, -2 would read back as an enclosed field), the others stay bare
        {"a minus sign as enclosure",
         {"--FIELDS-ENCLOSED-BY", "-"},
         {"1|-a\"-|-x\"y-|1.5|3|-2020--01--02-", "2|- -|--|||--", "3|--|--|---2-|---7-|--"}},
    };
    for (const Case& c : cases) {
        for (bool withBit : {false, true}) {
            std::string sql = std::string("SELECT k, c, v, n, i, d") + (withBit ? ", b" : "") +
                              " FROM rd_forms ORDER BY k";
            std::vector<std::string> args = login({"-q", sql, "-F", dir_, "-qo", "forms.csv"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            DumpRun r = runDump(args);
            EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n") << c.what;
            std::string expected;
            for (size_t l = 0; l < c.lines.size(); l++) {
                expected += c.lines[l] + (withBit ? bits[l] : "") + "\n";
            }
            EXPECT_EQ(read("forms.csv"), expected) << c.what << (withBit ? ", field by field" : ", straight");
        }
    }
}

TEST_F(RowDumpExport, EnclosuresAnywhereInLongerTexts)
{
    // Texts past 16 bytes with the enclosure early, late or last; then shorter texts in the same
    // fetch buffers, behind whose end an enclosure of the row before still lies.
    Session s;
    s.exec("CREATE TABLE rd_long (k INTEGER, c CHAR(40), v VARCHAR(60))");
    s.exec("INSERT INTO rd_long VALUES (1, 'abcdefghijklmnopqrs\"tu', 'abcdefghijklmnopqrstuvwxyz01\"')");
    s.exec("INSERT INTO rd_long VALUES (2, 'abcdefghijklmnopqr', 'abcdefghijklmnopqrstuvwxyz')");
    s.exec("INSERT INTO rd_long VALUES (3, '\"bcdefghijklmnopqrstuvwxyz\"   ', 'abcdefghijklmnop')");
    DumpRun r = runDump(login({"-q", "SELECT * FROM rd_long ORDER BY k", "-F", dir_, "-qo", "long.csv"}));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("long.csv"), "1|\"abcdefghijklmnopqrs\"\"tu\"|\"abcdefghijklmnopqrstuvwxyz01\"\"\"\n"
                                "2|\"abcdefghijklmnopqr\"|\"abcdefghijklmnopqrstuvwxyz\"\n"
                                "3|\"\"\"bcdefghijklmnopqrstuvwxyz\"\"\"|\"abcdefghijklmnop\"\n");
}

TEST_F(RowDumpExport, LongTextsFullOfEnclosuresAndAGrownFetchArea)
{
    // The CLOBs inline, so that their text passes through the conversion area.
    DumpRun r = runDump(tables("rd_wide", {"--LOB", "CSV"}));
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.rd_wide succeeded\n");
    EXPECT_EQ(read("rd_wide"), "1|\"" + std::string(80000, '"') + "\"|\"\"|\"\"|\"\"|\"\"|\"\"|\"\"|\"\"|\"\"\n");
}

TEST_F(RowDumpExport, QueryIntoItsFile)
{
    DumpRun r = runDump(login({"-q", "select deptno, dname from dept where deptno >-1 and deptno < 30;", "-F", dir_}));
    EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(read("outfile"), "10|\"ACCOUNTING\"\n20|\"RESEARCH\"\n");

    r = runDump(login({"-q", "select * from rd_empty", "-F", dir_, "-qo", "none.csv"}));
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(exists("none.csv"));
    EXPECT_EQ(read("none.csv"), "");

    // a WITH statement is a query too
    r = runDump(login({"-q", "with d as (select dname from dept where deptno = 40) select * from d", "-F", dir_,
                       "-qo", "with.csv"}));
    EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n");
    EXPECT_EQ(read("with.csv"), "\"OPERATIONS\"\n");
}

TEST_F(RowDumpExport, AQueryRunsOnOneThreadWhateverUseThreadsSays)
{
    std::string trace = rdtest::server().readTrace();
    DumpRun r = runDump(login({"-q", "select deptno from dept", "-F", dir_, "--USE-THREADS", "4"}));
    EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(read("outfile"), "10\n20\n30\n40\n");
    EXPECT_EQ(sessions(trace), 1u);
}

TEST_F(RowDumpExport, FileNamesTooLong)
{
    std::string name(255, 'n');
    DumpRun r = runDump(login({"-q", "select deptno from dept", "-F", dir_, "-qo", name}));
    EXPECT_EQ(r.output, "ZOREXP-00006 file " + name + " is invalid because filename is too long\n"
                        "[EXPORT] export query sql failed\n");
    EXPECT_EQ(r.result, -1);
    // the folder and the name together
    std::string longer = std::string(255 - dir_.size() - 1, 'n');
    r = runDump(login({"-q", "select deptno from dept", "-F", dir_, "-qo", longer}));
    EXPECT_EQ(r.output, "ZOREXP-00006 file " + longer + " is invalid because filename with home is too long\n"
                        "[EXPORT] export query sql failed\n");
    std::string fits = longer.substr(1);
    r = runDump(login({"-q", "select deptno from dept", "-F", dir_, "-qo", fits}));
    EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n");
    EXPECT_EQ(files(), std::vector<std::string>({fits}));
}

TEST_F(RowDumpExport, OnlyQueriesAreExported)
{
    DumpRun r = runDump(login({"-q", "delete from dept", "-F", dir_}));
    EXPECT_EQ(r.output,
              "ZOREXP-00004 --query or --query-file value must be valid dql\n[EXPORT] export query sql failed\n");
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(files().empty());
    // a syntax error shows its place in the query
    r = runDump(login({"-q", "select deptno frm dept", "-F", dir_}));
    EXPECT_EQ(r.output.rfind("[1:", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("]ZOR-"), std::string::npos) << r.output;
    EXPECT_TRUE(files().empty());
    Session s;  // nothing was deleted
    r = runDump(tables("dept"));
    EXPECT_EQ(read("dept"), kDept);
}

TEST_F(RowDumpExport, AFailedTableLeavesNoFileAndFailsTheCall)
{
    DumpRun r = runDump(tables("nosuch,dept"));
    // the server's error with its place in the statement, then the table's line
    EXPECT_EQ(r.output, "[1:20]ZOR-02012 no such table: nosuch\n[EXPORT] export DEMO.nosuch failed\n"
                        "[EXPORT] export DEMO.dept succeeded\n");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(files(), std::vector<std::string>({"dept"}));
}

TEST_F(RowDumpExport, TableNamesStayInsideTheFolder)
{
    write("keep", "mine");
    DumpRun r = runDump(tables("../keep,.hidden"));
    EXPECT_EQ(r.output,
              "ZOREXP-00004 invalid parameter value '../keep'\n[EXPORT] export DEMO.../keep failed\n"
              "ZOREXP-00004 invalid parameter value '.hidden'\n[EXPORT] export DEMO..hidden failed\n");
    EXPECT_EQ(read("keep"), "mine");
}

TEST_F(RowDumpExport, WithoutFileTheWorkingFolder)
{
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir_);
    DumpRun r = runDump(login({"-T", "dept", "-O", "DEMO"}));
    DumpRun q = runDump(login({"-q", "select deptno from dept where deptno = 10"}));
    std::filesystem::current_path(cwd);
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("dept"), kDept);
    // a query without QUERY-OUT-FILE goes to "outfile" there
    EXPECT_EQ(q.output, "[EXPORT] export query sql succeeded\n");
    EXPECT_EQ(read("outfile"), "10\n");
}

// A caller whose standard streams are closed: the export's server link must not take descriptor 1,
// or the first table's result line is sent to the server as a request and the next table fails.
TEST_F(RowDumpExport, ClosedStandardStreamsLeaveTheServerLinkAlone)
{
    const std::vector<int> closings[] = {{1}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(closed.size());
        std::vector<std::string> store = tables("dept,emp");
        std::vector<char*> argv = {const_cast<char*>("rowdump")};
        for (std::string& a : store) {
            argv.push_back(a.data());
        }
        fflush(stdout);
        fflush(stderr);
        int saved[3];
        for (int fd : closed) {
            // above the standard numbers, which must all be free during the call
            saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        }
        for (int fd : closed) {
            close(fd);
        }
        CodInt32 result = rowDumpMain(static_cast<CodInt32>(argv.size()), argv.data());
        for (int fd : closed) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read("dept"), kDept);
        EXPECT_EQ(lines(read("emp")).size(), 11u);
        std::filesystem::remove(dir_ + "/dept");
        std::filesystem::remove(dir_ + "/emp");
    }
}

TEST_F(RowDumpExport, ConsumersShareTheTables)
{
    DumpRun r = runDump(tables("dept,emp,big_numbers,EMP,rd_fmt", {"--USE-THREADS", "4"}));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(lines(r.output), std::set<std::string>({"[EXPORT] export DEMO.dept succeeded",
                                                      "[EXPORT] export DEMO.emp succeeded",
                                                      "[EXPORT] export DEMO.big_numbers succeeded",
                                                      "[EXPORT] export DEMO.rd_fmt succeeded"}));
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 4);
    EXPECT_EQ(read("dept"), kDept);
    EXPECT_EQ(lines(read("emp")).size(), 11u);
    EXPECT_EQ(files(), std::vector<std::string>({"big_numbers", "dept", "emp", "rd_fmt"}));

    // more consumers than tables: all four connect, the two without a table finish at once
    std::string trace = rdtest::server().readTrace();
    r = runDump(tables("dept,emp", {"--USE-THREADS", "4"}));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(sessions(trace), 4u);
    EXPECT_EQ(lines(r.output), std::set<std::string>({"[EXPORT] export DEMO.dept succeeded",
                                                      "[EXPORT] export DEMO.emp succeeded"}));

    // an owner too long for the table queue ends the run before any table
    std::filesystem::remove(dir_ + "/dept");
    r = runDump(login({"-T", "dept", "-O", std::string(68, 'o'), "-F", dir_, "--USE-THREADS", "2"}));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output.rfind("ZOR-", 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_FALSE(exists("dept"));

    // a failing table stops only its consumer
    r = runDump(tables("nosuch,dept", {"--USE-THREADS", "3"}));
    EXPECT_EQ(r.result, -1);
    EXPECT_NE(r.output.find("[EXPORT] export DEMO.nosuch failed\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[EXPORT] export DEMO.dept succeeded\n"), std::string::npos) << r.output;
}

TEST_F(RowDumpExport, BitsAsDigitsOrAsNumber)
{
    Session s;
    s.exec("CREATE TABLE rd_bit (b BIT(8))");
    s.exec("INSERT INTO rd_bit VALUES (5)");
    DumpRun r = runDump(tables("rd_bit"));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("rd_bit"), "101\n");
    r = runDump(tables("rd_bit", {"--BIT-FORMAT", "decimal"}));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("rd_bit"), "5\n");
    // a plain BIT holds 64 bits: its digits fill the fetch area it is described with
    s.exec("CREATE TABLE rd_bit64 (b BIT)");
    s.exec("INSERT INTO rd_bit64 VALUES (9223372036854775807)");
    r = runDump(tables("rd_bit64"));
    EXPECT_EQ(r.result, 0) << r.output;
    EXPECT_EQ(read("rd_bit64"), std::string(63, '1') + "\n");
}

TEST_F(RowDumpExport, SessionsIntroduceThemselves)
{
    DumpRun r = runDump(tables("dept"));
    ASSERT_EQ(r.result, 0) << r.output;
    std::string trace = rdtest::server().readTrace();
    EXPECT_NE(trace.find("4558505F494D50"), std::string::npos);  // the client driver "EXP_IMP"
}

TEST_F(RowDumpExport, ConnectionFailures)
{
    std::vector<std::string> bad = {"-u", "DEMO", "-p", "wrong", "--SERVER-HOST", rdtest::host(), "-f", "csv",
                                    "-T", "dept", "-O", "DEMO", "-F", dir_};
    DumpRun r = runDump(bad);
    EXPECT_EQ(r.output.rfind("ZOR-", 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(r.output.find("wrong"), std::string::npos);
    EXPECT_EQ(r.result, -1);

    bad.push_back("--USE-THREADS");
    bad.push_back("2");
    r = runDump(bad);
    EXPECT_EQ(r.output, "ZOREXP-00009 failed to connect to server\n");
    EXPECT_EQ(r.result, -1);
    EXPECT_TRUE(files().empty());
}

TEST_F(RowDumpExport, ASecondConsumerThatCannotConnectLeavesTheTablesToTheFirst)
{
    FirstSessionOnly gate;
    DumpRun r = runDump({"-u", "DEMO", "-p", "demo", "--SERVER-HOST", gate.host(), "-f", "csv", "-T", "dept,emp",
                         "-O", "DEMO", "-F", dir_, "--USE-THREADS", "2"});
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.dept succeeded\n[EXPORT] export DEMO.emp succeeded\n");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(read("dept"), kDept);
    EXPECT_EQ(lines(read("emp")).size(), 11u);
}

// The output file removed while it is written (its folder deleted under the export): every write
// still succeeds, into a file nobody can open any more. The export must report it failed.
TEST_F(RowDumpExport, AFileRemovedWhileWrittenIsNotReportedWritten)
{
    struct Case {
        std::vector<std::string> args;
        std::string removed;
        std::string output;
    } cases[] = {
        {{"-T", "dept,emp", "-O", "DEMO"}, "dept",
         "ZOR-00325 write file failed\n"
         "[EXPORT] export DEMO.dept failed\n[EXPORT] export DEMO.emp succeeded\n"},
        {{"-q", "select * from dept", "-qo", "q.csv"}, "q.csv",
         "ZOR-00325 write file failed\n"
         "[EXPORT] export query sql failed\n"},
    };
    for (const Case& c : cases) {
        std::string path = dir_ + "/" + c.removed;
        // The file exists once the export asks the server for its rows.
        FirstSessionOnly gate([path] { unlink(path.c_str()); });
        std::vector<std::string> args = {"-u", "DEMO", "-p", "demo", "--SERVER-HOST", gate.host(), "-f", "csv",
                                         "-F", dir_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DumpRun r = runDump(args);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(r.result, -1);
        EXPECT_FALSE(exists(c.removed));
    }
    EXPECT_EQ(files(), std::vector<std::string>({"emp"}));
}

TEST_F(RowDumpExport, RunLogOnlyWithLogfile)
{
    std::string logDir = dir_ + "/log";
    std::filesystem::create_directory(logDir);
    DumpRun r = runDump(tables("dept", {"-L", logDir, "--LOGLEVEL", "info"}));
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.dept succeeded\n");
    std::string log = rdtest::readAll(logDir + "/exp.log");
    EXPECT_NE(log.find("[EXPORT] export DEMO.dept succeeded"), std::string::npos) << log;
    EXPECT_NE(log.find("export total cost: "), std::string::npos) << log;
    EXPECT_EQ(log.find("demo"), std::string::npos) << log;  // never the password
    // an error line goes to the log as well
    r = runDump(tables("nosuch", {"-L", logDir}));
    EXPECT_EQ(r.output, "[1:20]ZOR-02012 no such table: nosuch\n[EXPORT] export DEMO.nosuch failed\n");
    log = rdtest::readAll(logDir + "/exp.log");
    EXPECT_NE(log.find("no such table: nosuch"), std::string::npos) << log;

    r = runDump(tables("dept", {"-L", logDir, "--LOGLEVEL", "loud"}));
    EXPECT_EQ(r.output, "ZOREXP-00004 invalid parameter value 'loud'\n");

    // a log folder that cannot be opened stops the run before anything is exported
    std::filesystem::remove(dir_ + "/dept");
    r = runDump(tables("dept", {"-L", dir_ + "/missing"}));
    // the run log's own line, then a line feed for the lines of the run log that end without one
    EXPECT_EQ(r.output, "create file " + dir_ + "/missing/exp.log failed, errno 2, error message \"No such file or "
                        "directory\"\n\n");
    EXPECT_EQ(r.result, -1);
    EXPECT_FALSE(exists("dept"));
}

TEST_F(RowDumpExport, AWriteErrorFailsOnlyItsTable)
{
    // Files may not grow beyond 200 bytes for the call: emp does not fit, dept does.
    DumpRun r = rdtest::runDumpWithFileLimit(tables("emp,dept"), 200);
    EXPECT_EQ(r.output, "ZOR-00325 write file failed\n[EXPORT] export DEMO.emp failed\n"
                        "[EXPORT] export DEMO.dept succeeded\n");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(files(), std::vector<std::string>({"dept"}));
    EXPECT_EQ(read("dept"), kDept);
}

TEST_F(RowDumpExport, CharacterSetAndFormatsApplied)
{
    DumpRun r = runDump(login({"-q", "select hiredate from emp where empno = 7369", "-F", dir_, "-ch", "GBK",
                               "--DATE-FORMAT", "YYYYMMDD"}));
    EXPECT_EQ(r.output, "[EXPORT] export query sql succeeded\n");
    EXPECT_EQ(read("outfile"), "\"19801217\"\n");
}

TEST_F(RowDumpExport, ReplayedTablesOnOneAndOnSeveralConsumers)
{
    DumpRun r = runDump(tables("ZTS_REPLAY"));
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.ZTS_REPLAY succeeded\n");
    std::string text = read("ZTS_REPLAY");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long(rdtest::kReplayRows));
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "1|-4963|-39876.5433|\"customer name number 1\"|\"2020-01-02\"|\"2020-01-01 01:02:03.456789\"|"
              "1.25E-001|\"K00001\"|-49|\"note 1\"\n");
    // row 10: its NOTE is null, written like an empty text
    EXPECT_NE(text.find("\n10|-4630|"), std::string::npos);
    EXPECT_NE(text.find("|\"K00010\"|-40|\"\"\n11|"), std::string::npos);
    // Rows 1000 apart differ only in their ID, wherever they fall in the stream's parts: the row
    // that meets the end of the first part goes field by field, the others straight into the part.
    ASSERT_GT(text.size(), size_t(1048576));
    std::vector<std::string> rest;
    std::istringstream in(text);
    std::string line;
    for (unsigned id = 1; std::getline(in, line); id++) {
        std::string prefix = std::to_string(id) + "|";
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        if (id <= 1000) {
            rest.push_back(line.substr(prefix.size()));
        } else {
            ASSERT_EQ(line.substr(prefix.size()), rest[(id - 1) % 1000]) << line;
        }
    }

    r = runDump(tables("ZTS_REPLAY_1,ZTS_REPLAY_2,ZTS_REPLAY_3", {"--USE-THREADS", "3"}));
    EXPECT_EQ(r.result, 0) << r.output;
    for (const char* t : {"ZTS_REPLAY_1", "ZTS_REPLAY_2", "ZTS_REPLAY_3"}) {
        EXPECT_EQ(read(t), text) << t;
    }
}

TEST_F(RowDumpExport, ExistingFilesAreReplacedAndAFailureRemovesThem)
{
    // An output file of the name is replaced (and gets the export's permission); a table or query
    // that fails removes its file, the old one included.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* file;
        bool kept;
        std::string text;
    } cases[] = {
        {"a table", tables("dept"), "dept", true, kDept},
        {"a table on consumers", tables("dept", {"--USE-THREADS", "2"}), "dept", true, kDept},
        {"a query", login({"-q", "select deptno from dept where deptno = 20", "-F", dir_, "-qo", "q.csv"}), "q.csv",
         true, "20\n"},
        {"a table that fails", tables("nosuch"), "nosuch", false, ""},
        {"a table that fails on consumers", tables("nosuch", {"--USE-THREADS", "2"}), "nosuch", false, ""},
        {"a query that fails", login({"-q", "select deptno frm dept", "-F", dir_, "-qo", "q.csv"}), "q.csv", false,
         ""},
    };
    for (const Case& c : cases) {
        std::string path = write(c.file, "old text of an earlier run, longer than what replaces it\n", 0600);
        DumpRun r = runDump(c.args);
        EXPECT_EQ(exists(c.file), c.kept) << c.what << ": " << r.output;
        if (c.kept) {
            EXPECT_EQ(read(c.file), c.text) << c.what;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
        }
        std::filesystem::remove(path);
    }
}

TEST_F(RowDumpExport, AFailedTableKeepsNoFileOpen)
{
    auto openFiles = [] {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
             ++it) {
            n++;
        }
        return n;
    };
    const std::vector<std::string> modes[] = {{}, {"--USE-THREADS", "2"}};
    for (const auto& mode : modes) {
        runDump(tables("nosuch", mode));  // whatever the first run sets up once stays
        size_t before = openFiles();
        DumpRun r = runDump(tables("nosuch1,nosuch2,nosuch3,dept", mode));
        EXPECT_NE(r.output.find("[EXPORT] export DEMO.nosuch1 failed\n"), std::string::npos) << r.output;
        EXPECT_EQ(openFiles(), before) << (mode.empty() ? "one thread" : "consumers");
    }
}

TEST_F(RowDumpExport, AFailedConsumerTakesNoFurtherTable)
{
    // A consumer whose table fails stops; the others share what is left of the queue.
    struct Case {
        const char* list;
        std::set<std::string> lines;  // the [EXPORT] lines, in any order
        std::vector<std::string> files;
    } cases[] = {
        {"nosuch,dept,emp",
         {"[EXPORT] export DEMO.nosuch failed", "[EXPORT] export DEMO.dept succeeded",
          "[EXPORT] export DEMO.emp succeeded"},
         {"dept", "emp"}},
        // both consumers fail on their first table: no one is left for dept, which is named as
        // failed rather than passed over in silence
        {"nosuch,nosuch2,dept",
         {"[EXPORT] export DEMO.nosuch failed", "[EXPORT] export DEMO.nosuch2 failed",
          "[EXPORT] export DEMO.dept failed"},
         {}},
    };
    for (const Case& c : cases) {
        DumpRun r = runDump(tables(c.list, {"--USE-THREADS", "2"}));
        EXPECT_EQ(r.result, -1) << c.list;
        std::set<std::string> exportLines;
        for (const std::string& l : lines(r.output)) {
            if (l.rfind("[EXPORT]", 0) == 0) {
                exportLines.insert(l);
            }
        }
        EXPECT_EQ(exportLines, c.lines) << c.list << ": " << r.output;
        EXPECT_EQ(files(), c.files) << c.list;
        for (const std::string& f : files()) {
            std::filesystem::remove(dir_ + "/" + f);
        }
    }
}

TEST_F(RowDumpExport, TableNamesTrimmedOfBlanksTabsAndLineEnds)
{
    const std::vector<std::string> modes[] = {{}, {"--USE-THREADS", "2"}};
    for (const auto& mode : modes) {
        DumpRun r = runDump(tables("\tdept\t,\temp\r\n", mode));
        EXPECT_EQ(r.result, 0) << r.output;
        EXPECT_EQ(lines(r.output), std::set<std::string>({"[EXPORT] export DEMO.dept succeeded",
                                                          "[EXPORT] export DEMO.emp succeeded"}));
        EXPECT_EQ(files(), std::vector<std::string>({"dept", "emp"}));
        std::filesystem::remove(dir_ + "/dept");
        std::filesystem::remove(dir_ + "/emp");
    }
}

TEST_F(RowDumpExport, RunLogLinesOfEachKindOfRun)
{
    const std::regex cost("export total cost: [0-9]+\\.[0-9]{3} s");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> logged;
    } cases[] = {
        {"tables", tables("dept,nosuch"),
         {"[EXPORT] export DEMO.dept succeeded", "[EXPORT] export DEMO.nosuch failed", "no such table: nosuch"}},
        {"consumers", tables("dept,emp", {"--USE-THREADS", "2"}),
         {"[EXPORT] export DEMO.dept succeeded", "[EXPORT] export DEMO.emp succeeded"}},
        {"a query", login({"-q", "select deptno from dept", "-F", dir_}), {"[EXPORT] export query sql succeeded"}},
        {"a failed query", login({"-q", "select deptno frm dept", "-F", dir_}),
         {"[EXPORT] export query sql failed"}},
    };
    int n = 0;
    for (Case& c : cases) {
        std::string logDir = dir_ + "/log" + std::to_string(n++);
        std::filesystem::create_directory(logDir);
        c.args.push_back("-L");
        c.args.push_back(logDir);
        runDump(c.args);
        std::string log = rdtest::readAll(logDir + "/exp.log");
        for (const std::string& line : c.logged) {
            EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log;
        }
        EXPECT_TRUE(std::regex_search(log, cost)) << c.what << "\n" << log;
    }
}

TEST_F(RowDumpExport, LongTableNamesAreRefusedWhole)
{
    // One thread and the table queue alike refuse a name longer than any identifier; cut to the
    // 67 bytes a name holds, it would replace and then remove the file of that shorter name.
    std::string name(80, 't');
    std::string cut = name.substr(0, 67);
    struct Case {
        std::vector<std::string> more;
    } cases[] = {{{}}, {{"--USE-THREADS", "2"}}};
    for (const Case& c : cases) {
        write(cut, "a file of the shorter name\n", 0600);
        DumpRun r = runDump(tables(name + ",dept", c.more));
        EXPECT_NE(r.output.find("ZOREXP-00004 invalid parameter value '" + name + "'\n"), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("[EXPORT] export DEMO." + name + " failed\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("[EXPORT] export DEMO.dept succeeded\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("DEMO." + cut + " "), std::string::npos) << r.output;
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(read(cut), "a file of the shorter name\n");
        EXPECT_EQ(files(), std::vector<std::string>({"dept", cut}));
        std::filesystem::remove(dir_ + "/" + cut);
        std::filesystem::remove(dir_ + "/dept");
    }
}

}  // namespace
