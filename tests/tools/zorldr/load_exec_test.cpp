// The run of a load: thread counts, memory estimate, progress bar, elapsed time, and whole loads of
// the real program against zortestd with their output, load log, bad and discard files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_exec.h"
#include "loader_server_fixture.h"
#include "loader_support.h"

namespace {

using ldrtest::banner;
using ldrtest::failed;
using ldrtest::hex;
using ldrtest::LoaderRun;

// A second server that decodes the rows of INSERTs in full and stores none.
struct DiscardTag {};
ZorTestServer& discardServer()
{
    return optionTestServer<DiscardTag>({"--discard-rows"});
}

TEST(LoadThreadCounts, ReadersAndSendersFromProcessorsAndSettings)
{
    struct Case {
        CodUint32 cpus, dop, times, senders;
        bool split;
        CodUint32 slices;
        CodResult result;
        CodUint32 wantReaders, wantSenders;
        std::string error; // empty: a refusal of the loader's own choosing, any code
    } cases[] = {
        {4, 32, 1, 0, false, 100, 0, 16, 16, ""},
        {4, 256, 1, 0, false, 100, 0, 16, 16, ""}, // 8 per processor bounds the degree
        {4, 32, 1, 0, false, 3, 0, 3, 16, ""},     // no more readers than slices
        {4, 32, 3, 0, false, 100, 0, 24, 8, ""},
        {4, 32, 1, 31, false, 100, 0, 1, 31, ""},
        {4, 32, 1, 32, false, 100, -1, 0, 0,
         "sender count 32 exceeds max thread count 32(CPU_EXTEND_FACTOR:8, DEGREE_OF_PARALLELISM:32)"},
        {4, 32, 1, 0, true, 100, 0, 32, 0, ""}, // split: readers only
        {1, 2, 255, 0, false, 5, 0, 1, 1, ""},  // the smallest settings still leave a reader
        {1, 2, 1, 0, false, 1, 0, 1, 1, ""},
        {2, 64, 1, 0, false, 100, 0, 8, 8, ""}, // 16 threads: (1 + 16) / 2 senders
        {4, 32, 1, 0, true, 5, 0, 5, 0, ""},    // split: no more readers than slices either
        {4, 1, 1, 0, true, 100, 0, 1, 0, ""},
        {4, 1, 1, 0, false, 100, -1, 0, 0, ""}, // one sender and no reader: never started
        {4, 1, 1, 1, false, 100, -1, 0, 0,
         "sender count 1 exceeds max thread count 1(CPU_EXTEND_FACTOR:8, DEGREE_OF_PARALLELISM:1)"},
    };
    for (const Case& c : cases) {
        CodUint32 readers = 99, senders = 99;
        codCleanError();
        EXPECT_EQ(ldrComputeThreadCounts(c.cpus, c.dop, c.times, c.senders, c.split ? COD_TRUE : COD_FALSE, c.slices,
                                         &readers, &senders),
                  c.result)
            << c.cpus << " " << c.dop << " " << c.senders;
        if (c.result == 0) {
            EXPECT_EQ(readers, c.wantReaders) << c.dop << " " << c.times << " " << c.senders;
            EXPECT_EQ(senders, c.wantSenders) << c.dop << " " << c.times << " " << c.senders;
        } else if (c.error.empty()) {
            EXPECT_NE(codGetErrorCode(), 0) << c.dop;
        } else {
            EXPECT_EQ(codGetErrorCode(), 4964);
            EXPECT_STREQ(codGetLastErrorMsg(), c.error.c_str());
        }
    }
    codCleanError();
}

TEST(LoadMemEstimate, FailsOnlyWhenTheInputIsLargerThanTheLimitToo)
{
    // 4 readers, 40 partitions: 384 contended slots of 3 parameters and 1000 rows
    const CodUint64 estimate = 4ull * 8388608 + 384ull * (3 * 32 + 168) * 1000;
    ASSERT_LT(estimate, 1ull << 30);
    EXPECT_EQ(ldrCheckMemEstimate(4, 384, 3, 1000, 1, 2ull << 30), 0);
    // an estimate above 1 GiB with an input that is not
    EXPECT_EQ(ldrCheckMemEstimate(4, 384, 3, 100000, 1, 1ull << 30), 0);
    codCleanError();
    EXPECT_EQ(ldrCheckMemEstimate(4, 384, 3, 100000, 1, (1ull << 30) + 1), -1);
    EXPECT_EQ(codGetErrorCode(), 4970);
    EXPECT_STREQ(codGetLastErrorMsg(), "The estimated memory usage exceeds the MAX_MEM_SIZE value. Try increase the "
                                       "MAX_MEM_SIZE or use basic mode to load.");
    codCleanError();
}

std::string bar(const LdrProgressInfo& p)
{
    CodChar text[LDR_PROGRESS_BAR_SIZE];
    CodUint32 n = ldrFormatProgressBar(&p, text, sizeof(text));
    return std::string(text, n);
}

TEST(LoadProgressBar, PercentageCellsAndCounts)
{
    LdrProgressInfo p{};
    p.totalSize = 1000;
    p.processedSize = 1000;
    p.count = {1000, 10, 0, 990};
    EXPECT_EQ(bar(p), "\r[" + std::string(49, '#') + "-]  99%\tIMPORTED: 990  REJECTED: 10  DISCARD: 0");
    p.isSucceed = true;
    EXPECT_EQ(bar(p), "\r[" + std::string(50, '#') + "] 100%\tIMPORTED: 990  REJECTED: 10  DISCARD: 0\n");
    // an aborted load keeps its percentage and ends the line
    p.isSucceed = false;
    p.isAborted = true;
    p.count = {1000, 500, 0, 500};
    EXPECT_EQ(bar(p), "\r[" + std::string(40, '#') + std::string(10, '-') +
                          "]  80%\tIMPORTED: 500  REJECTED: 500  DISCARD: 0\n");
    // before the input is consumed, never above 80 %
    p = LdrProgressInfo{};
    p.totalSize = 1000;
    p.count = {10, 0, 0, 10};
    for (CodUint64 processed : {0ull, 1ull, 500ull, 999ull}) {
        p.processedSize = processed;
        std::string text = bar(p);
        unsigned percent = std::stoul(text.substr(54, 3));
        EXPECT_LE(percent, 80u) << processed;
        EXPECT_EQ(percent, processed * 80 / 1000) << processed;
        EXPECT_EQ(std::count(text.begin(), text.end(), '#'), static_cast<long>(percent / 2)) << processed;
    }
    // input consumed with no line read: nothing left, no division by zero
    p.processedSize = 1000;
    p.count = {0, 0, 0, 0};
    EXPECT_EQ(bar(p), "\r[" + std::string(50, '#') + "] 100%\tIMPORTED: 0  REJECTED: 0  DISCARD: 0");
    // the same load aborted never shows 100 %
    p.isAborted = true;
    EXPECT_EQ(bar(p), "\r[" + std::string(40, '#') + std::string(10, '-') +
                          "]  80%\tIMPORTED: 0  REJECTED: 0  DISCARD: 0\n");
}

// Every step of the percentage and the cells: 80 % for the input, then the share of the lines read
// that were loaded, between 80 and 99 until the final bar.
TEST(LoadProgressBar, PercentageByInputAndByLoadedLines)
{
    struct Case {
        CodUint64 processed, total, read, insert;
        bool aborted, succeed;
        unsigned percent, cells;
    } cases[] = {
        {0, 1000, 0, 0, false, false, 0, 0},
        {37, 1000, 5, 5, false, false, 2, 1},     // 2.96 % shown as 2, one cell
        {999, 1000, 50, 50, false, false, 79, 39}, // 79.92 %
        {1000, 1000, 1000, 1000, false, false, 99, 49}, // everything loaded: 99 until the final bar
        {1000, 1000, 1000, 985, false, false, 98, 49},
        {1000, 1000, 1000, 850, false, false, 85, 42},
        {1000, 1000, 1000, 100, false, false, 80, 40}, // raised to 80
        {1000, 1000, 1000, 10, false, true, 100, 50},  // the final bar of a load that was not aborted
        {1000, 1000, 1000, 1000, true, false, 99, 49}, // aborted after the last line: never 100
        {500, 1000, 300, 200, true, false, 40, 20},    // aborted in the middle of the input
    };
    for (const Case& c : cases) {
        LdrProgressInfo p{};
        p.processedSize = c.processed;
        p.totalSize = c.total;
        p.count = {c.read, 7, 3, c.insert};
        p.isAborted = c.aborted;
        p.isSucceed = c.succeed;
        char percent[8];
        snprintf(percent, sizeof(percent), "%3u", c.percent);
        std::string want = "\r[" + std::string(c.cells, '#') + std::string(50 - c.cells, '-') + "] " + percent +
                           "%\tIMPORTED: " + std::to_string(c.insert) + "  REJECTED: 7  DISCARD: 3" +
                           (c.aborted || c.succeed ? "\n" : "");
        EXPECT_EQ(bar(p), want) << c.processed << " " << c.read << " " << c.insert;
    }
}

TEST(LoadElapsedTime, HoursMinutesSecondsMilliseconds)
{
    struct Case {
        CodDate us;
        const char* text;
    } cases[] = {
        {0, "00:00:00.000"},
        {1234567, "00:00:01.234"},
        {3599999999LL, "00:59:59.999"},
        {25LL * 3600 * 1000000, "25:00:00.000"}, // a day or more: the total hours
    };
    for (const Case& c : cases) {
        CodChar text[48];
        ldrFormatElapsed(c.us, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.us;
    }
}

// Intermediate progress bars depend on timing: only the last one is kept.
std::string lastBar(const std::string& out)
{
    size_t first = out.find('\r');
    size_t last = out.rfind('\r');
    if (first == std::string::npos || first == last) {
        return out;
    }
    return out.substr(0, first) + out.substr(last);
}

// The load log with its times masked.
std::string masked(const std::string& log)
{
    std::string s = std::regex_replace(log, std::regex("Production on [0-9: .-]+\n"), "Production on T\n");
    return std::regex_replace(s, std::regex("Elapsed time was: [0-9:.]+\n"), "Elapsed time was: T\n");
}

const std::string kColumns =
    "\nTable EMP:\n"
    "column_name                                                        infile_column\n"
    "EMPNO                                                              1\n"
    "ENAME                                                              2\n"
    "JOB                                                                3\n"
    "MGR                                                                NULL\n"
    "HIREDATE                                                           NULL\n"
    "SAL                                                                NULL\n"
    "COMM                                                               NULL\n"
    "DEPTNO                                                             NULL\n\n";

std::string logHead()
{
    return banner() + "Production on T\n" + kColumns;
}

std::string dataFiles()
{
    return "\nTotal 1 data files:\n\n"
           "Data File:     a.csv\n"
           "Bad File:      a.bad\n"
           "Discard File:  a.dsc (Discards allow: ALL)\n";
}

std::string summary(int read, int loaded, int bad, int discarded)
{
    return "\nTable EMP:\n  " + std::to_string(read) + " logical rows read.\n  " + std::to_string(loaded) +
           " rows successfully loaded.\n  " + std::to_string(bad) + " rows not loaded due to data errors.\n  " +
           std::to_string(discarded) +
           " rows not loaded because all fields were null.\n  0 rows not loaded because cached in memory or not "
           "committed yet.\n";
}

// A third server that drops every link after its 30th answer: the loader's sender link in the
// middle of a load, the controller's before its closing statements.
struct DroppingTag {};
ZorTestServer& droppingServer()
{
    return optionTestServer<DroppingTag>({"--fault", "drop", "--fault-after", "29"});
}

class LoadOnServer : public ldrtest::LoaderOnServer {
protected:
    void TearDown() override
    {
        sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
        LoaderOnServer::TearDown();
    }
    static std::string control(const std::string& options = "")
    {
        return "LOAD DATA " + options +
               " INFILE 'a.csv' BADFILE 'a.bad' DISCARDFILE 'a.dsc' INTO TABLE emp (empno, ename, job)";
    }
    static CodInt32 loaded() { return count("SELECT COUNT(*) FROM emp WHERE empno BETWEEN 9000 AND 9999"); }
    static std::string login() { return "DEMO/demo@127.0.0.1:" + std::to_string(sharedTestServer().port()); }
};

TEST_F(LoadOnServer, GoodBadAndDiscardedLines)
{
    write("a.csv", "9101,ALPHA,CLERK\n9102,BETA,MANAGER\n9103,THISNAMEISTOOLONG,X\n,,\n9104,DELTA,CLERK\n");
    LoaderRun r = load(control(), {"PROGRESS=DETAIL"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastBar(r.output), banner() + "\r[" + std::string(50, '#') +
                                     "] 100%\tIMPORTED: 3  REJECTED: 1  DISCARD: 1\n"
                                     "3 rows successfully loaded.\nCheck a.log for more info.\n"
                                     "[ZORLDR] execute finished with warnings\n");
    EXPECT_EQ(masked(read("a.log")), logHead() +
                                         "infile a.csv offset 61 is discarded by table EMP because\n"
                                         "all columns were null.\n"
                                         "infile a.csv offset 36 is rejected by table EMP because\n"
                                         "column value too big.\n" +
                                         dataFiles() + summary(5, 3, 1, 1) + "\nElapsed time was: T\n");
    EXPECT_EQ(read("a.bad"), "9103,THISNAMEISTOOLONG,X\n");
    EXPECT_EQ(read("a.dsc"), ",,\n");
    EXPECT_EQ(loaded(), 3);
}

TEST_F(LoadOnServer, EveryLineLoadedWithStatistics)
{
    write("a.csv", "9201,A,X\n9202,B,Y\n9203,C,Z\n");
    LoaderRun r = load(control("OPTIONS(STATS=TRUE)"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + "3 rows successfully loaded.\nCheck a.log for more info.\n"
                                   "[ZORLDR] execute succeeded\n");
    EXPECT_EQ(loaded(), 3);
    std::string log = masked(read("a.log"));
    std::string head = logHead() + dataFiles() + summary(3, 3, 0, 0) +
                       "\n--- ZorvelDB Loader execution statistics ---\nReaders: 1\tSenders: 1\nParses: ";
    ASSERT_EQ(log.substr(0, head.size()), head);
    std::string port = std::to_string(sharedTestServer().port());
    std::string address = "127.0.0.1:" + port;
    std::regex report(
        "Parses: [0-9]+\tPrepare: [0-9]+\tTimeUint: \xCE\xBCs\n\n"
        "Reader Execution Statistics:\n"
        "   id    io_cnt     io_cost    avg_cost     lines   max_len   min_len   avg_len  fetch_cost  decode_cost "
        "locate_cost  to_row_cost    wait_cost   enque_cost      elapsed\n"
        "    0 +1 +[0-9]+ +[0-9]+ +3 +9 +9 +9 +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+\n\n"
        "Sender Execution Statistics:\n"
        "   id    send_cnt   send_cost    max_cost  commit_cnt commit_cost  deque_cost to_col_cost     elapsed\n"
        "    0 +1 +[0-9]+ +[0-9]+ +1 +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+\n\n"
        "Node Send Statistics:\n"
        "   id       lines    send_cnt   send_cost    max_cost  commit_cnt commit_cost                       "
        "address\n"
        "    0           3           1 +[0-9]+ +[0-9]+           1 +[0-9]+ +" +
        address + "\n\nElapsed time was: T\n");
    std::string tail = log.substr(head.size() - std::string("Parses: ").size());
    EXPECT_TRUE(std::regex_match(tail, report)) << tail;
    // the node table's address column is 30 wide
    EXPECT_NE(log.find(std::string(30 - address.size(), ' ') + address + "\n"), std::string::npos);
}

// Split mode: the summary counts split rows, the report has readers only, and the whole input
// split is a success.
TEST_F(LoadOnServer, SplitWithStatisticsReportsReadersOnly)
{
    write("a.csv", "9251,A,X\n9252,B,Y\n9253,C,Z\n9254,D,W\n");
    std::filesystem::create_directories(dir_ + "/out");
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT, STATS=TRUE) INFILE 'a.csv' BADFILE 'a.bad' DISCARDFILE "
                       "'a.dsc' INTO TABLE emp (empno, ename, job) DIRECTORY '" +
                       dir_ + "/out'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, banner() + "4 rows successfully split.\nCheck a.log for more info.\n"
                                   "[ZORLDR] execute succeeded\n");
    EXPECT_EQ(loaded(), 0);
    std::string log = masked(read("a.log"));
    std::string head = logHead() + dataFiles() +
                       "\nTable EMP:\n  4 logical rows read.\n  4 rows successfully split.\n"
                       "  0 rows not split due to partition error.\n"
                       "\n--- ZorvelDB Loader execution statistics ---\nReaders: 1\tSenders: 0\n";
    ASSERT_EQ(log.substr(0, head.size()), head) << log;
    std::regex report(
        "Parses: [0-9]+\tPrepare: [0-9]+\tTimeUint: \xCE\xBCs\n\n"
        "Reader Execution Statistics:\n"
        "   id    io_cnt     io_cost    avg_cost     lines   max_len   min_len   avg_len  fetch_cost  decode_cost "
        "locate_cost  to_row_cost    wait_cost   enque_cost      elapsed\n"
        "    0 +1 +[0-9]+ +[0-9]+ +4 +9 +9 +9 +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+\n"
        "\nElapsed time was: T\n");
    std::string tail = log.substr(head.size());
    EXPECT_TRUE(std::regex_match(tail, report)) << tail;
}

// Two input files for two readers and two senders: a report row for each, and the node's lines
// summed over both senders' connections.
TEST_F(LoadOnServer, StatisticsOfEveryReaderAndSender)
{
    write("a.csv", "9261,A,X\n9262,B,Y\n9263,C,Z\n");
    write("b.csv", "9264,D,X\n9265,E,Y\n");
    LoaderRun r = load("LOAD DATA OPTIONS(STATS=TRUE, DEGREE_OF_PARALLELISM=4) INFILE 'a.csv' BADFILE 'a.bad' "
                       "INFILE 'b.csv' BADFILE 'b.bad' INTO TABLE emp (empno, ename, job)",
                       {"SENDERS=2"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(loaded(), 5);
    std::string log = masked(read("a.log"));
    EXPECT_NE(log.find("\nTable EMP:\n  5 logical rows read.\n  5 rows successfully loaded.\n"), std::string::npos)
        << log;
    size_t stat = log.find("\n--- ZorvelDB Loader execution statistics ---\nReaders: 2\tSenders: 2\nParses: ");
    ASSERT_NE(stat, std::string::npos) << log;
    std::string n = " +[0-9]+";
    std::string address = "127.0.0.1:" + std::to_string(sharedTestServer().port());
    std::regex report(
        "\n--- ZorvelDB Loader execution statistics ---\nReaders: 2\tSenders: 2\n"
        "Parses: [0-9]+\tPrepare: [0-9]+\tTimeUint: \xCE\xBCs\n\n"
        "Reader Execution Statistics:\n[^\n]+\n"
        "    0" + n + n + n + n + n + n + n + n + n + n + n + n + n + n + "\n"
        "    1" + n + n + n + n + n + n + n + n + n + n + n + n + n + n + "\n\n"
        "Sender Execution Statistics:\n[^\n]+\n"
        "    0" + n + n + n + n + n + n + n + n + "\n"
        "    1" + n + n + n + n + n + n + n + n + "\n\n"
        "Node Send Statistics:\n[^\n]+\n"
        "    0           5" + n + n + n + n + n + " +" + address + "\n"
        "\nElapsed time was: T\n");
    std::string tail = log.substr(stat);
    EXPECT_TRUE(std::regex_match(tail, report)) << tail;
}

// A silent load loads the same and writes no load log, so none is named on the way out.
TEST_F(LoadOnServer, SilentLoadWritesNoLoadLog)
{
    write("a.csv", "9271,A,X\n9272,B,Y\n");
    LoaderRun r = load(control("OPTIONS(SILENT=TRUE, STATS=TRUE)"), {"PROGRESS=DETAIL"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lastBar(r.output), banner() + "\r[" + std::string(50, '#') +
                                     "] 100%\tIMPORTED: 2  REJECTED: 0  DISCARD: 0\n"
                                     "2 rows successfully loaded.\n[ZORLDR] execute succeeded\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.log"));
    EXPECT_EQ(loaded(), 2);
}

TEST_F(LoadOnServer, EmptyInputLoadsNothingAndWritesNoLog)
{
    write("a.csv", "");
    LoaderRun r = load(control(), {"LOG_PATH=" + dir_, "LOG_LEVEL=INFO"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, banner() + "0 rows successfully loaded.\n[ZORLDR] execute succeeded\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.log"));
    std::string runLog = read("zorldr.log");
    EXPECT_NE(runLog.find("[CONTROLLER] file contents are empty, no need to load"), std::string::npos) << runLog;
    EXPECT_EQ(runLog.find("started"), std::string::npos) << runLog;
}

// Run-log lines of a worker name its kernel thread, the same from its first line to its last; with
// one reader and one sender, index 0 would stand in both places.
TEST_F(LoadOnServer, RunLogNamesWorkersByTheirKernelThread)
{
    write("a.csv", "9291,A,X\n9292,B,Y\n");
    LoaderRun r = load(control(), {"LOG_PATH=" + dir_, "LOG_LEVEL=INFO"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string runLog = read("zorldr.log");
    for (const char* role : {"READER", "SENDER"}) {
        SCOPED_TRACE(role);
        std::smatch start, finish;
        std::string tag = std::string("\\[") + role + " (\\d+)\\] thread ";
        ASSERT_TRUE(std::regex_search(runLog, start, std::regex(tag + "start to process"))) << runLog;
        ASSERT_TRUE(std::regex_search(runLog, finish, std::regex(tag + "finish process and exit"))) << runLog;
        EXPECT_NE(start[1].str(), "0");
        EXPECT_EQ(start[1].str(), finish[1].str());
    }
    std::smatch block;
    ASSERT_TRUE(std::regex_search(runLog, block, std::regex("\\[READER (\\d+)\\] read \\d+ bytes from file")))
        << runLog;
    EXPECT_NE(block[1].str(), "0");
}

// Started from a script with standard streams closed: the run log, the load log and the server
// link open after them and must not take their numbers, or the version line and the progress bars
// land in the run log and in the link's request stream.
TEST_F(LoadOnServer, ClosedStandardStreamsLeaveLogsAndLinkAlone)
{
    const std::vector<int> closings[] = {{1}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(closed.size());
        write("a.csv", "9281,A,X\n9282,B,Y\n9283,C,Z\n");
        LoaderRun r = run({login(), "CONTROL_FILE=" + write("load.ctl", control()), "PROGRESS=DETAIL",
                           "LOG_PATH=" + dir_},
                          {}, [&closed] {
                              for (int fd : closed) {
                                  close(fd);
                              }
                          });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(loaded(), 3);
        std::string runLog = read("zorldr.log");
        EXPECT_EQ(runLog.find("ZorvelDB Loader"), std::string::npos) << runLog;
        EXPECT_EQ(runLog.find("IMPORTED"), std::string::npos) << runLog;
        EXPECT_EQ(read("a.log").find("IMPORTED"), std::string::npos);
        sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
        std::filesystem::remove(dir_ + "/zorldr.log");
    }
}

// A bad file that reaches the file size limit fails the load with its write error and the closing
// messages; SIGXFSZ would end the loader without a word and with no exit status of its own.
TEST_F(LoadOnServer, FileSizeLimitFailsTheLoadWithItsWriteError)
{
    std::string lines;
    for (int i = 0; i < 2000; i++) {
        lines += "X" + std::to_string(i) + ",A,X\n";
    }
    write("a.csv", lines);
    LoaderRun r = run({login(), "CONTROL_FILE=" + write("load.ctl", control("OPTIONS(ERRORS=100000)"))}, {}, [] {
        struct rlimit limit = {8192, 8192};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, banner() + "ZOR-00301 file operation \"write file\" failed, errno 27, error message \"File too "
                                   "large\"\n0 rows successfully loaded.\nCheck a.log for more info.\n"
                                   "[ZORLDR] execute failed\n");
    EXPECT_EQ(loaded(), 0);
}

TEST_F(LoadOnServer, FailuresExitWith255)
{
    write("a.csv", "9301,A,X\n");
    // degree 2 leaves room for one sender only
    LoaderRun r = load(control("OPTIONS(DEGREE_OF_PARALLELISM=2)"), {"SENDERS=2"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, banner() + failed("ZOR-04964 sender count 2 exceeds max thread count "
                                          "2(CPU_EXTEND_FACTOR:8, DEGREE_OF_PARALLELISM:2)"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.log"));
    EXPECT_EQ(loaded(), 0);
}

// Flagged partitioned without a partitioning in the dictionary: one target, either mode.
TEST_F(LoadOnServer, PartitionedTableWithoutPartitionsLoadsInEitherMode)
{
    sql({"INSERT INTO zts_table_flags VALUES ('EMP', 'N', 'Y', 'N', 'Y')"});
    write("a.csv", "9351,A,X\n");
    LoaderRun batch = load(control(), {"MODE=BATCH"});
    write("a.csv", "9352,B,Y\n");
    LoaderRun basic = load(control(), {"MODE=BASIC"});
    sql({"DELETE FROM zts_table_flags"});
    EXPECT_EQ(batch.status, 0) << batch.output;
    EXPECT_EQ(basic.status, 0) << basic.output;
    EXPECT_EQ(loaded(), 2);
}

// A UTF-8 file that starts with a byte-order mark, as spreadsheets save it: the mark is no part of
// the first value, in either mode and whatever the file is cut into; a file of the mark alone
// loads nothing. Under another character set the same bytes are data and stay.
TEST_F(LoadOnServer, AByteOrderMarkIsNoPartOfTheFirstValue)
{
    const std::string mark = "\xEF\xBB\xBF";
    const struct {
        std::vector<std::string> args;
        std::string options;
    } cases[] = {
        {{"CHARACTER_SET=UTF8", "MODE=BATCH"}, ""},
        {{"CHARACTER_SET=UTF8", "MODE=BASIC"}, ""},
        {{"CHARACTER_SET=UTF8"}, "OPTIONS(DEGREE_OF_PARALLELISM=4)"},
        {{}, ""},  // the client's character set, UTF-8 here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "client" : c.args.back() + c.options);
        sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
        write("a.csv", mark + "9371,FIRST,CLERK\n9372,SECOND,CLERK\n");
        LoaderRun r = load(control(c.options), c.args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(loaded(), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM emp WHERE empno = 9371 AND ename = 'FIRST'"), 1);
    }
    sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
    write("a.csv", mark);
    LoaderRun only = load(control(), {"CHARACTER_SET=UTF8"});
    EXPECT_EQ(only.status, 0) << only.output;
    EXPECT_EQ(loaded(), 0);
    // In GBK the three bytes are a character and the start of another: the line is data, refused.
    write("a.csv", mark + "9373,X,CLERK\n");
    LoaderRun gbk = load(control(), {"CHARACTER_SET=GBK"});
    EXPECT_EQ(gbk.status, 1) << gbk.output;
    EXPECT_EQ(read("a.bad"), mark + "9373,X,CLERK\n");
}

// A GBK file with one line that is not GBK: in either mode only that line is refused, into the
// bad file with the conversion error, and the good lines beside it arrive as UTF-8.
TEST_F(LoadOnServer, AnInvalidGbkLineIsRefusedAloneInEitherMode)
{
    const std::string zhongwen = "\xD6\xD0\xCE\xC4";  // two ideographs in GBK
    const std::string hao = "\xBA\xC3";
    const std::string bad = "9362,A\x81 B,X\n";  // a lead byte without its trail byte
    for (const char* mode : {"MODE=BATCH", "MODE=BASIC"}) {
        SCOPED_TRACE(mode);
        sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
        write("a.csv", "9361," + zhongwen + ",CLERK\n" + bad + "9363," + hao + ",MANAGER\n");
        LoaderRun r = load(control(), {"CHARACTER_SET=GBK", mode});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(read("a.bad"), bad);
        EXPECT_NE(read("a.log").find("infile a.csv offset 17 is rejected by table EMP because\n"
                                     "string conversion failed.\n"),
                  std::string::npos)
            << read("a.log");
        EXPECT_EQ(loaded(), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM emp WHERE empno = 9361 AND ename = '\xE4\xB8\xAD\xE6\x96\x87'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM emp WHERE empno = 9363 AND ename = '\xE5\xA5\xBD'"), 1);
    }
}

TEST_F(LoadOnServer, AnAbortedLoadStillWritesItsSummary)
{
    write("a.csv", "9401,A,X\nnotanumber,B,Y\n9403,C,Z\n");
    LoaderRun r = load(control("OPTIONS(ERRORS=0)"), {"PROGRESS=DETAIL"});
    EXPECT_EQ(r.status, 255) << r.output;
    std::string out = lastBar(r.output);
    // the last bar ends its line without claiming the whole load
    EXPECT_EQ(out.find("] 100%"), std::string::npos) << out;
    EXPECT_NE(out.find("\tIMPORTED: "), std::string::npos) << out;
    EXPECT_NE(out.find("ZOR-00002 internal error: "), std::string::npos) << out;
    EXPECT_NE(out.find("[ZORLDR] execute failed\n"), std::string::npos) << out;
    std::string log = masked(read("a.log"));
    EXPECT_NE(log.find("\nTable EMP:\n  "), std::string::npos) << log;
    EXPECT_NE(log.find("\nElapsed time was: T\n"), std::string::npos) << log;
}

// The line that finds the bad-line limit is kept like the ones before it: the count in the log
// and the bad file agree, and no line read is in neither the table nor the bad file.
TEST_F(LoadOnServer, TheLineThatTripsTheBadLineLimitIsKept)
{
    std::string text, firstBad;
    for (int i = 0; i < 80; i++) {
        std::string line = i % 2 == 0 ? std::to_string(9000 + i) + ",A,X\n" : "x" + std::to_string(i) + ",B,Y\n";
        text += line;
        if (i % 2 == 1 && i < 12) {
            firstBad += line;
        }
    }
    write("a.csv", text);
    // 40 bad lines in the input, read in order by one reader: a limit of 5 keeps the first 6,
    // the one that tripped it included
    LoaderRun r = load(control("OPTIONS(ERRORS=5)"));
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.output.find("Load aborted due to bad rows number exceed limit.\n"), std::string::npos) << r.output;
    EXPECT_EQ(read("a.bad"), firstBad);
    std::string log = masked(read("a.log"));
    EXPECT_NE(log.find("  6 rows not loaded due to data errors.\n"), std::string::npos) << log;
}

// Input files that share one bad file and one discard file, each ending in a rejected or discarded
// line without a line feed: whatever order the readers copy them in, every line stays a line.
TEST_F(LoadOnServer, LastLinesWithoutLineEndStayApartInASharedBadFile)
{
    write("a.csv", "9311,A,X\n9312,THISNAMEISTOOLONG,X");
    write("b.csv", "9313,B,Y\n9314,THISNAMEISTOOLONG,Y");
    write("c.csv", "9315,C,Z\n,,");
    write("d.csv", "9316,D,W\n ,,");
    std::string control = "LOAD DATA";
    for (const char* name : {"a", "b", "c", "d"}) {
        control += std::string(" INFILE '") + name + ".csv' BADFILE 'x.bad' DISCARDFILE 'x.dsc'";
    }
    LoaderRun r = load(control + " INTO TABLE emp (empno, ename, job)");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(loaded(), 4);
    std::string bad = read("x.bad");
    EXPECT_EQ(ldrtest::sortedLines(bad),
              (std::vector<std::string>{"9312,THISNAMEISTOOLONG,X", "9314,THISNAMEISTOOLONG,Y"}))
        << bad;
    std::string dsc = read("x.dsc");
    EXPECT_EQ(ldrtest::sortedLines(dsc), (std::vector<std::string>{" ,,", ",,"})) << dsc;
}

// Rows the server refuses count against the same limit as the readers' bad lines: ERRORS=2 lets two
// duplicate keys through as a load with warnings, a third one stops the load and is kept too.
TEST_F(LoadOnServer, ServerRefusedRowsStopTheLoadOnlyBeyondTheLimit)
{
    const std::string twoDuplicates = "7369,A,X\n9801,B,Y\n7499,C,Z\n";
    for (const char* mode : {"MODE=BASIC", "MODE=BATCH"}) {
        SCOPED_TRACE(mode);
        sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
        write("a.csv", twoDuplicates);
        LoaderRun r = load(control("OPTIONS(ERRORS=2)"), {mode});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.output, banner() + "1 rows successfully loaded.\nCheck a.log for more info.\n"
                                       "[ZORLDR] execute finished with warnings\n");
        EXPECT_EQ(read("a.bad"), "7369,A,X\n7499,C,Z\n");
        EXPECT_EQ(loaded(), 1);

        sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
        write("a.csv", twoDuplicates + "7521,D,W\n");
        r = load(control("OPTIONS(ERRORS=2)"), {mode});
        EXPECT_EQ(r.status, 255) << r.output;
        EXPECT_NE(r.output.find("Load aborted due to bad rows number exceed limit.\n"), std::string::npos) << r.output;
        EXPECT_EQ(read("a.bad"), "7369,A,X\n7499,C,Z\n7521,D,W\n");
    }
}

// A load log that cannot be made (its folder is a file, or its name a folder: refused whoever
// runs the test) is named in the error and not offered as the place to look.
TEST_F(LoadOnServer, ALoadLogThatCannotBeMadeIsNotShownAsThePlaceToLook)
{
    write("a.csv", "9701,A,X\n");
    write("f", "a file\n");
    std::filesystem::create_directories(dir_ + "/a.log");
    struct Case {
        std::string options, error;
    } cases[] = {
        {"OPTIONS(LOG='f/a.log')", "ZOR-00313 failed to open file f/a.log, errno 20, error message \"Not a directory\""},
        {"", "ZOR-00313 failed to open file a.log, errno 21, error message \"Is a directory\""},
    };
    for (const Case& c : cases) {
        LoaderRun r = load(control(c.options));
        EXPECT_EQ(r.status, 255) << c.options;
        EXPECT_EQ(r.output, banner() + failed(c.error)) << c.options;
    }
    EXPECT_EQ(loaded(), 0);
}

// A large load of the real program, in BASIC mode with the logging switch, and a wait until its
// first rows are committed: polled without sleeping, bounded, and given up when the loader ended.
class InterruptedLoad : public LoadOnServer {
protected:
    static constexpr int kLines = 300000;
    void SetUp() override
    {
        LoadOnServer::SetUp();
        std::string text;
        for (int i = 0; i < kLines; i++) {
            text += std::to_string(100000 + i) + ",N,J\n";
        }
        write("a.csv", text);
    }
    void TearDown() override
    {
        sql({"DELETE FROM emp WHERE empno >= 100000"});
        LoadOnServer::TearDown();
    }
    static CodInt32 stored() { return count("SELECT COUNT(*) FROM emp WHERE empno >= 100000"); }
    pid_t startFlowing()
    {
        std::string ctl = write("load.ctl", control("OPTIONS(NOLOGGING=TRUE, COMMIT_ROWS=1000)"));
        pid_t pid = ldrtest::startLoader(dir_,
                                         {"DEMO/demo@127.0.0.1:" + std::to_string(sharedTestServer().port()),
                                          "CONTROL_FILE=" + ctl, "MODE=BASIC", "BATCH_SIZE=100"},
                                         {}, out());
        for (int poll = 0; poll < 1000000; poll++) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
                ADD_FAILURE() << "the loader ended before its rows were seen";
                break;
            }
            if (stored() > 0) {
                break;
            }
        }
        return pid;
    }
    std::string out() const { return dir_ + ".out"; }
};

TEST_F(InterruptedLoad, StopsClosesAndReportsLikeAFailedLoad)
{
    for (int sig : {SIGINT, SIGTERM}) {
        const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
        size_t traced = sharedTestServer().readTrace().size();
        pid_t pid = startFlowing();
        ASSERT_EQ(kill(pid, sig), 0);
        LoaderRun r = ldrtest::finishLoader(pid, out());
        CodInt32 kept = stored();
        EXPECT_EQ(r.status, 255) << name << r.output;
        EXPECT_GT(kept, 0) << name;
        EXPECT_LT(kept, kLines) << name;
        // what was committed is what the summary says, on standard output and in the load log
        EXPECT_EQ(r.output, banner() + "ZOR-00002 internal error: load interrupted by " + name + "\n" +
                                std::to_string(kept) +
                                " rows successfully loaded.\nCheck a.log for more info.\n[ZORLDR] execute failed\n");
        std::string log = masked(read("a.log"));
        EXPECT_EQ(log.substr(0, logHead().size()), logHead()) << name;
        EXPECT_NE(log.find("  " + std::to_string(kept) + " rows successfully loaded.\n  0 rows not loaded due to data "
                           "errors.\n  0 rows not loaded because all fields were null.\n"),
                  std::string::npos)
            << name << log;
        const std::string end = "\nLoad interrupted by " + name + ".\n\nElapsed time was: T\n";
        ASSERT_GE(log.size(), end.size()) << name << log;
        EXPECT_EQ(log.substr(log.size() - end.size()), end) << name << log;
        // the table's logging switched back after the last insert
        std::string trace = sharedTestServer().readTrace().substr(traced);
        size_t off = trace.find(hex("ALTER TABLE DEMO.emp NOLOGGING"));
        ASSERT_NE(off, std::string::npos) << name;
        size_t on = trace.find(hex("ALTER TABLE DEMO.emp LOGGING ASYNC"), off);
        ASSERT_NE(on, std::string::npos) << name;
        EXPECT_EQ(trace.find(hex("INSERT INTO "), on), std::string::npos) << name;
        sql({"DELETE FROM emp WHERE empno >= 100000"});
    }
}

// The second signal does not wait for the closing work: the process ends by it.
TEST_F(InterruptedLoad, ASecondSignalEndsTheLoaderAtOnce)
{
    pid_t pid = startFlowing();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    LoaderRun r = ldrtest::finishLoader(pid, out());
    // both may arrive together: the one handled second ends the process
    EXPECT_TRUE(r.status == 128 + SIGINT || r.status == 128 + SIGTERM) << r.status << r.output;
    EXPECT_EQ(r.output.find("[ZORLDR]"), std::string::npos) << r.output;
}

TEST_F(LoadOnServer, NoLoggingAroundTheInsertsOfALoggingTable)
{
    write("a.csv", "9501,A,X\n9502,B,Y\n");
    // BASIC: the statement text of the inserts is in the trace
    LoaderRun r = load(control("OPTIONS(NOLOGGING=TRUE)"), {"MODE=BASIC"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(loaded(), 2);
    std::string trace = sharedTestServer().readTrace();
    size_t off = trace.rfind(hex("ALTER TABLE DEMO.emp NOLOGGING"));
    ASSERT_NE(off, std::string::npos);
    size_t insert = trace.find(hex("INSERT INTO "), off);
    size_t on = trace.find(hex("ALTER TABLE DEMO.emp LOGGING ASYNC"), off);
    size_t check = trace.find(hex("SELECT * FROM DEMO.emp WHERE 1 = 2"), off);
    ASSERT_NE(insert, std::string::npos);
    ASSERT_NE(on, std::string::npos);
    ASSERT_NE(check, std::string::npos);
    EXPECT_LT(insert, on);
    EXPECT_LT(on, check);
    EXPECT_EQ(trace.find(hex("INSERT INTO "), on), std::string::npos);
    // a table that does not log is left alone
    sql({"INSERT INTO zts_table_flags VALUES ('EMP', 'N', 'N', 'N', 'N')"});
    write("a.csv", "9503,C,Z\n");
    r = load(control("OPTIONS(NOLOGGING=TRUE)"));
    sql({"DELETE FROM zts_table_flags"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(loaded(), 3);
    trace = sharedTestServer().readTrace();
    EXPECT_EQ(trace.find(hex("NOLOGGING"), check), std::string::npos);
    EXPECT_NE(trace.find(hex("SELECT * FROM DEMO.emp WHERE 1 = 2"), check + 1), std::string::npos);
}

// The same file into a server that stores it and one that discards it: the same rows decoded,
// with the same checksum, in either mode.
TEST_F(LoadOnServer, DiscardingServerDecodesTheSameRows)
{
    ASSERT_TRUE(discardServer().alive());
    std::string text;
    for (int i = 0; i < 300; i++) {
        text += std::to_string(9600 + i) + ",N" + std::to_string(i) + (i % 7 == 0 ? "," : ",J" + std::to_string(i)) +
                "\n";
    }
    write("a.csv", text);
    for (const char* mode : {"MODE=BATCH", "MODE=BASIC"}) {
        std::pair<int64_t, int64_t> kept0 = decodedRows(), gone0 = decodedRows(discardServer());
        LoaderRun kept = load(control(), {mode, "BATCH_SIZE=64"});
        LoaderRun gone = load(control(), {mode, "BATCH_SIZE=64"}, discardServer());
        std::pair<int64_t, int64_t> kept1 = decodedRows(), gone1 = decodedRows(discardServer());
        EXPECT_EQ(kept.status, 0) << mode << kept.output;
        EXPECT_EQ(gone.status, 0) << mode << gone.output;
        EXPECT_EQ(kept1.first - kept0.first, 300) << mode;
        EXPECT_EQ(gone1.first - gone0.first, 300) << mode;
        EXPECT_EQ(uint64_t(kept1.second) - uint64_t(kept0.second), uint64_t(gone1.second) - uint64_t(gone0.second))
            << mode;
        EXPECT_NE(kept1.second, kept0.second) << mode;
        EXPECT_EQ(loaded(), 300) << mode;
        EXPECT_EQ(count("SELECT COUNT(*) FROM emp WHERE empno BETWEEN 9600 AND 9899 AND ename = 'N' || (empno - 9600)"),
                  300)
            << mode;
        EXPECT_EQ(count("SELECT COUNT(*) FROM emp WHERE empno BETWEEN 9600 AND 9899 AND job IS NULL"), 43) << mode;
        sql({"DELETE FROM emp WHERE empno BETWEEN 9000 AND 9999"});
    }
}

TEST_F(LoadOnServer, ALinkDroppedInTheMiddleEndsTheLoadWithWhatWasCommitted)
{
    ASSERT_TRUE(droppingServer().alive());
    std::string text;
    for (int i = 0; i < 300; i++) {
        text += std::to_string(9600 + i) + ",N" + std::to_string(i) + ",J\n";
    }
    write("a.csv", text);
    // BASIC: the server keeps a batch insert's rows without the client's commit, so only the
    // statement inserts leave the rows of the dropped link uncommitted
    LoaderRun r = load(control("OPTIONS(COMMIT_ROWS=50)"), {"MODE=BASIC", "BATCH_SIZE=10"}, droppingServer());
    EXPECT_EQ(r.status, 255);
    ZorLdrHandle h{};
    connect(&h, droppingServer());
    CodInt32 stored = -1;
    EXPECT_EQ(ldrQueryGetCount(h.stmt, "SELECT COUNT(*) FROM emp WHERE empno BETWEEN 9600 AND 9899", &stored), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(qacDirectExecute(h.stmt, "DELETE FROM emp WHERE empno BETWEEN 9600 AND 9899", -2), 0);
    EXPECT_EQ(qacCommit(h.conn), 0);
    ldrDisconnect(&h, COD_TRUE);
    // the rows counted are exactly the rows the server kept, and some were lost with the link
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 300);
    EXPECT_EQ(r.output, banner() + "ZOR-00002 internal error: connection is closed\n" + std::to_string(stored) +
                            " rows successfully loaded.\nCheck a.log for more info.\n[ZORLDR] execute failed\n");
    std::string log = masked(read("a.log"));
    EXPECT_NE(log.find("  300 logical rows read.\n  " + std::to_string(stored) + " rows successfully loaded.\n"),
              std::string::npos)
        << log;
    // what was read but neither loaded, rejected nor discarded is counted as not committed
    EXPECT_NE(log.find("  0 rows not loaded due to data errors.\n  0 rows not loaded because all fields were null.\n  " +
                       std::to_string(300 - stored) + " rows not loaded because cached in memory or not committed yet.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\nElapsed time was: T\n"), std::string::npos) << log;
}

}  // namespace
