// The real zorldr program: version and help, the build-tag check, the login argument and the
// settings as the user sees them, the run log, and the connection against zortestd. Each run's
// whole output and exit status are compared.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "ldr_entry.h"
#include "ldr_load.h"
#include "loader_support.h"
#include "support/zortestd_fixture.h"

namespace {

using ldrtest::banner;
using ldrtest::failed;
using ldrtest::LoaderRun;

// The expected help, compared byte for byte. The blanks before some line ends belong to it, so an
// editor that trims trailing blanks inside strings would break the tests.
std::string helpText()
{
    return "\n"
           "ZorvelDB LOADER HELP:\n"
           "To specify parameters, should use keywords:\n"
           "  Command Format:\n"
           "    ZORLDR USERNAME/PASSWORD@IP:PORT KEYWORD=value\n"
           "\n"
           "    \"USERNAME/PASSWORD@URL\" must be the first on the command line, \"@URL\" default 127.0.0.1:1688\n"
           "    KEYWORD                    DESCRIPTION (DEFAULT)\n"
           "    " + std::string(99, '-') + "\n"
           "    BATCH_SIZE                 the number of lines per batch, default 4032, range [1, 65535]\n"
           "    CONTROL_FILE               a file containing the LOAD statement\n"
           "    CONTROL_TEXT               the LOAD statement, only be used when CONTROL_FILE is not specified\n"
           "    MODE                       import mode, default BATCH, range [BASIC, BATCH] \n"
           "    PACKET_SIZE                client expected packet size, default 128KB, range [65536, 524288]\n"
           "    CONN_POOL_SIZE             client connection pool size, default 5, range [1, 32]\n"
           "    SENDERS                    the number of sender thread, default 1, range [1, 128]\n"
           "    CSV_CHUNK_SIZE             the size of file segmentation, default 128, range [16, 4096), unit MB\n"
           "    INLINE_BLOB_FORMAT         the data format of blob column in csv file, default BINARY, range [BINARY, STRING] \n"
           "    PROGRESS                   the mode of import progress display, default NULL, range [NULL, DETAIL] \n"
           "    LOG_PATH                   the directory to write the log file\n"
           "    LOG_LEVEL                  the mode of log level, default INFO, range [off, error, warn, info, debug, trace]\n"
           "    SLICE_POLICY               the file segment alloc policy, default SEQUENCE, range [SEQUENCE, RANDOM] \n"
           "    DATE_FORMAT                the csv date format, default yyyy-mm-dd hh24:mi:ss\n"
           "    TIME_FORMAT                the csv time format, default hh24:mi:ss.ff\n"
           "    TIMESTAMP_FORMAT           the csv timestamp format, default yyyy-mm-dd hh24:mi:ss.ff\n"
           "    TIMESTAMP_TZ_FORMAT        the csv timestamp with timezone format, default yyyy-mm-dd hh24:mi:ss.ff tzh:tzm\n"
           "    CSV_LINE_SIZE              the max line size, default 126, range [1, 1048576], unit KB\n"
           "    GIS_SRID                   the srid field for st_geometry column, default 0, range [0, INT_MAX]\n"
           "    CHARACTER_SET              set data file character set, range [ASCII, GBK, UTF8, ISO88591, GB18030], default the same as client character set\n"
           "    MAX_MEM_SIZE               set the max memory usage, default 40, range [1, 1024], unit GB\n"
           "    BIT_FORMAT                 set the bit columns data format, default BINARY, range [BINARY, DECIMAL]\n"
           "    DELETE                     delete the csv files after load success, default FALSE, range [TRUE, FALSE] \n"
           "    EMPTY_STRING_AS_NULL       whether the null string is treated as null, default TRUE\n"
           "    SENDER_TIMEOUT             set the sender timeout, default 30, range [0, 86400]\n"
           "\n"
           "  Example:\n"
           "    ZORLDR USERNAME/PASSWORD@IP:PORT CONTROL_FILE=LOAD.CTL\n"
           "\n";
}

// Adds nothing to LoaderDir but a suite name and a base for LoaderOnServer; the directory and the
// helpers to run the program come from there.
class Loader : public ldrtest::LoaderDir {};

// A request counts only as the sole argument, in any letter case. Help ends with status 255 like a
// failed run, and so does a start without arguments, while a version request ends with 0.
TEST_F(Loader, VersionAndHelpRequests)
{
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int status;
    } cases[] = {
        {{"-v"}, banner(), 0},
        {{"-V"}, banner(), 0},
        {{"--version"}, banner(), 0},
        {{"--VerSion"}, banner(), 0},
        {{"--help"}, banner() + helpText(), 255},
        {{"-h"}, banner() + helpText(), 255},
        {{"-H"}, banner() + helpText(), 255},
        {{}, banner() + helpText(), 255},
        // with a second argument it is the login argument, not a request
        {{"-V", "extra"}, banner() + failed("ZOR-04869 invalid user/password format"), 255},
        {{"--help", "extra"}, banner() + failed("ZOR-04869 invalid user/password format"), 255},
    };
    for (const Case& c : cases) {
        LoaderRun r = run(c.args);
        // The first argument labels a failure; the case without arguments needs its own label,
        // because args[0] of an empty vector is undefined.
        EXPECT_EQ(r.output, c.output) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// The program compares its own build tag with those of the libraries it runs with. A preloaded
// library supplies another client tag, so the mismatch can be produced without a second build.
TEST_F(Loader, ClientLibraryOfAnotherBuildStopsTheStart)
{
    // AddressSanitizer insists on being loaded first and would stop a run with another library
    // preloaded. The setting is added behind any options already present, so those stay in force.
    // An unset variable is replaced by an empty text, since getenv then returns null.
    std::string asan = std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                       ":verify_asan_link_order=0";
    LoaderRun r = run({"DEMO/demo@127.0.0.1:1"}, {"LD_PRELOAD=" ZOR_FAKE_CLI_TAG_OTHER, asan});
    // The banner shows the preloaded tag as well, so the user sees both sides of the mismatch.
    EXPECT_EQ(r.output, banner("0000000000") + "the software version is not matched with lib version: zorldr[" +
                            OXI_VERSION + "], infra[" + OXI_VERSION + "], cli[0000000000]\n");
    EXPECT_EQ(r.status, 255);
    // nothing was started: no run log
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/zorldr.log"));

    // the same tag in other letter case is the same build: the run goes on to the login argument
    std::string upper = OXI_VERSION;
    for (char& c : upper) {
        // The cast to unsigned char is required: toupper is undefined for negative values other
        // than EOF.
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    // A login without a '/' ends the run right after the build check, so no server is needed to
    // show that the check passed.
    r = run({"nouser"}, {"LD_PRELOAD=" ZOR_FAKE_CLI_TAG_UPPER, asan});
    EXPECT_EQ(r.output, banner(upper) + failed("ZOR-04869 invalid user/password format"));
    EXPECT_EQ(r.status, 255);
}

// Version and help requests are answered before the libraries' tags are compared: only a run
// meets the mismatch.
TEST_F(Loader, RequestsComeBeforeTheBuildCheck)
{
    std::string asan = std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
                       ":verify_asan_link_order=0";
    // The banner is printed with the client's tag in all of these runs, whether or not the
    // comparison is reached.
    const std::string other = banner("0000000000");
    const std::string mismatch = "the software version is not matched with lib version: zorldr[" +
                                 std::string(OXI_VERSION) + "], infra[" + OXI_VERSION + "], cli[0000000000]\n";
    // The last row has a second argument, so it is a run and not a request. It stops at the
    // mismatch and never reaches the login error that the same arguments give with matching
    // libraries.
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int status;
    } cases[] = {
        {{"-V"}, other, 0},
        {{"--HELP"}, other + helpText(), 255},
        {{}, other + helpText(), 255},
        {{"-v", "extra"}, other + mismatch, 255},
    };
    for (const Case& c : cases) {
        LoaderRun r = run(c.args, {"LD_PRELOAD=" ZOR_FAKE_CLI_TAG_OTHER, asan});
        EXPECT_EQ(r.output, c.output) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(none)" : c.args[0]);
    }
}

// The error line carries the text position only from line 1 on; only the bad-line limit's abort
// is named.
TEST(ExitMessages, PositionAndAbortLines)
{
    struct Case {
        CodTextPos pos;
        CodUint32 abortCode;
        std::string output;
    } cases[] = {
        {{2, 7, 0}, 0, "[2:7]ZOR-04883 invalid value, x is 1\n5 rows successfully loaded.\n"},
        {{0, 7, 0}, 0, "ZOR-04883 invalid value, x is 1\n5 rows successfully loaded.\n"},
        // an abort for another reason: its message is the error line alone
        {{0, 0, 0}, 4883, "ZOR-04883 invalid value, x is 1\n5 rows successfully loaded.\n"},
        {{0, 0, 0}, 4897, "ZOR-04883 invalid value, x is 1\n5 rows successfully loaded.\nLoad aborted due to why.\n"},
    };
    for (const Case& c : cases) {
        // A new loader for each case, so no count or abort code carries over from the one before.
        ZorLdr loader{};
        loader.ctrlStat.succeedCnt = 5;
        loader.pxInfo.errorCode = c.abortCode;
        // The reason is filled in for every case, even where no abort line is expected: the code,
        // and not a present message, has to decide whether it is shown.
        snprintf(loader.pxInfo.errMsg, sizeof(loader.pxInfo.errMsg), "%s", "why");
        // The order matters: clear what an earlier case left, raise the error, then give that
        // error its position.
        codCleanError();
        COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_VALUE, "invalid value, %s is %d", "x", 1);
        codSetPos(c.pos);
        testing::internal::CaptureStdout();
        ldrShowCmdLineMsg(&loader, -1);
        // The message is printed in this process through buffered stdio, so it is flushed before
        // the capture is read.
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output) << c.pos.line << " " << c.abortCode;
        // Showing the message also uses it up; the error must be clear afterwards so it cannot be
        // reported twice.
        EXPECT_EQ(codGetErrorCode(), 0);
    }
}

// The login is split at a '/' outside quotes and an '@', and each part has its own check: a
// lacking user or password and an overlong user share one error, while an overlong password and an
// overlong address have their own. An empty address is accepted and means a local server, so that
// run fails later, on the data folder.
TEST_F(Loader, BadLoginArguments)
{
    const std::string bad = "ZOR-04869 invalid user/password format";
    struct Case {
        std::string login;
        std::string error;
    } cases[] = {
        {"", bad},
        {"scott", bad},
        {"/scott", bad},
        {"scott/", bad},
        {"\"a/b\"", bad},                      // the only '/' is quoted
        {"/@127.0.0.1:1", bad},
        {"a/b@", bad.substr(0, 0) + "ZOR-06017 failed to get environment ZORDB_DATA"},  // local: no data folder
        {"@x/y", bad},
        {std::string(68, 'u') + "/p@h:1", bad},
        {"u/" + std::string(256, 'p') + "@h:1", "ZOR-04870 the password length is too long"},
        {"u/p@" + std::string(256, 'h'), "ZOR-04871 invalid server URL"},
    };
    for (const Case& c : cases) {
        // The setting is a valid one, so the error can only come from the login.
        LoaderRun r = run({c.login, "BATCH_SIZE=1"});
        EXPECT_EQ(r.output, banner() + failed(c.error)) << c.login;
        EXPECT_EQ(r.status, 255) << c.login;
    }
}

// Numbers are tried just outside the ranges in the help: 0 and 65536 for BATCH_SIZE, and 4096 for
// CSV_CHUNK_SIZE, whose upper end is excluded. 4294967296 is 2 to the 32nd and fails while being
// read, before any range is looked at. Unquoted words are put in upper case, so fast is reported
// as FAST, whereas 'batch' keeps its quotes and matches no mode.
TEST_F(Loader, BadSettingsEndTheRunBeforeAnyConnection)
{
    // The login names a port nobody listens on: a run that got as far as connecting would say so.
    const std::string login = "u/p@127.0.0.1:1";
    std::string longName(256, 'c');
    struct Case {
        std::vector<std::string> pairs;
        std::string error;
    } cases[] = {
        {{"FOO=1"}, "ZOR-04872 unrecognized keyword 'FOO'"},
        {{"NULL=x"}, "ZOR-04872 unrecognized keyword 'NULL'"},
        {{"BATCH_SIZE=0"}, "ZOR-04877 batch size is out of range"},
        {{"BATCH_SIZE=65536"}, "ZOR-04877 batch size is out of range"},
        {{"BATCH_SIZE=4294967296"}, "ZOR-00013 value is larger than 32 bits unsigned integer allowed"},
        {{"PACKET_SIZE=65535"}, "ZOR-04876 packet size is out of range"},
        {{"CONN_POOL_SIZE=33"}, "ZOR-04896 connection pool size is out of range"},
        {{"CSV_CHUNK_SIZE=4096"}, "ZOR-04963 CSV_CHUNK_SIZE is out of range"},
        {{"CSV_CHUNK_SIZE=15"}, "ZOR-04963 CSV_CHUNK_SIZE is out of range"},
        {{"CSV_LINE_SIZE=1048577"}, "ZOR-04963 CSV_LINE_SIZE is out of range"},
        {{"SENDERS=0"}, "ZOR-04963 SENDERS is out of range"},
        {{"GIS_SRID=2147483648"}, "ZOR-04963 GIS_SRID is out of range"},
        {{"SENDER_TIMEOUT=86401"}, "ZOR-04963 SENDER_TIMEOUT is out of range"},
        {{"MAX_MEM_SIZE=0"}, "ZOR-04963 MAX_MEM_SIZE is out of range"},
        {{"EMPTY_STRING_AS_NULL=yes"}, "ZOR-04963 EMPTY_STRING_AS_NULL is out of range"},
        {{"MODE='batch'"}, "ZOR-04875 invalid mode 'BATCH'"},
        {{"MODE=fast"}, "ZOR-04875 invalid mode FAST"},
        {{"MODE=advance"}, "ZOR-00004 feature \"zorldr advance mode\" has not been implemented yet"},
        {{"BIT_FORMAT=hex"}, "ZOR-04965 invalid parameter BIT_FORMAT, expect [DECIMAL,BINARY]"},
        {{"INLINE_BLOB_FORMAT=hex"}, "ZOR-04965 invalid parameter INLINE_BLOB_FORMAT, expect [BINARY,STRING]"},
        {{"PROGRESS=bar"}, "ZOR-04965 invalid parameter PROGRESS, expect [NULL,DETAIL]"},
        {{"SLICE_POLICY=any"}, "ZOR-04965 invalid parameter SLICE_POLICY, expect [SEQUENCE,RANDOM]"},
        {{"DELETE=1"}, "ZOR-04965 invalid parameter DELETE, expect [TRUE,FALSE]"},
        {{"CHARACTER_SET=UTF16"}, "ZOR-08042 invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030."},
        {{"DATE_FORMAT=xyz"}, "ZOR-08064 invalid parameter, reason: invalid date format"},
        {{"TIME_FORMAT=xyz"}, "ZOR-08064 invalid parameter, reason: invalid time format"},
        {{"TIMESTAMP_FORMAT=xyz"}, "ZOR-08064 invalid parameter, reason: invalid timestamp format"},
        {{"TIMESTAMP_TZ_FORMAT=yyyy-yyyy"}, "ZOR-08064 invalid parameter, reason: invalid timestamp tz format"},
        {{"LOG_PATH=" + dir_ + "/missing"}, "ZOR-00310 invalid file path " + dir_ + "/missing"},
        {{"CONTROL_FILE=" + longName}, "ZOR-00302 file " + longName + " is invalid because filename is too long"},
        {{"BATCH_SIZE"}, "[1:11]ZOR-04115 \"=\" expected but missing"},
        // the first bad pair ends the run; a later repeat never gets a say
        {{"BATCH_SIZE=0", "BATCH_SIZE=10"}, "ZOR-04877 batch size is out of range"},
        {{"LOG_LEVEL=LOUD"}, "ZOR-00003 invalid parameter, reason: log level must be one of [OFF, ERROR, WARN, INFO, "
                             "DEBUG, TRACE]"},
    };
    for (const Case& c : cases) {
        // The login has to come first; the pairs follow in the order given, which decides which
        // error is met.
        std::vector<std::string> args = {login};
        args.insert(args.end(), c.pairs.begin(), c.pairs.end());
        LoaderRun r = run(args);
        // The whole output is compared, so a second error after the first, or a sign of a
        // connection attempt, would fail the case.
        EXPECT_EQ(r.output, banner() + failed(c.error)) << c.pairs[0];
        EXPECT_EQ(r.status, 255) << c.pairs[0];
    }
}

TEST_F(Loader, MemoryLimitMustStayBelowTheMachinesMemory)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kib = 0;
    // Takes one key at a time and skips the rest of its line. The loop stops with the stream just
    // behind MemTotal:, so the next read gives its number; if the key never comes, the stream has
    // failed and the ASSERT below reports it.
    while (meminfo >> key && key != "MemTotal:") {
        meminfo.ignore(1 << 10, '\n');
    }
    ASSERT_TRUE(meminfo >> kib);
    // MemTotal is in KiB and is rounded up to whole GiB: 16384000 KiB is 15.625 GiB and gives 16.
    // A size that is already whole stays as it is, and must be refused too, because equal is not
    // below.
    unsigned long long gib = (kib * 1024 + (1ull << 30) - 1) >> 30;  // the first size not below MemTotal
    // The setting itself ends at 1024, so a larger value would meet the range error instead of the
    // one tested here.
    if (gib > 1024) {
        GTEST_SKIP() << "more than 1 TiB of memory";
    }
    LoaderRun r = run({"u/p@127.0.0.1:1", "MAX_MEM_SIZE=" + std::to_string(gib)});
    EXPECT_EQ(r.output, banner() + failed("ZOR-04967 invalid parameter: MAX_MEM_SIZE exceeds os available "
                                          "memory(Hint: use `free` to get os memory info)"));
    EXPECT_EQ(r.status, 255);
}

// A relative control file name is looked up in the dbfiles folder under ZORDB_DATA. The three runs
// show the order of the checks: a name with two dots is refused before the file is looked for, a
// plain name is turned into a full path and opened, and only then does the run try to connect.
TEST_F(Loader, ControlFileUnderTheDataFolder)
{
    std::string data = "ZORDB_DATA=" + dir_ + "/data";
    write("data/dbfiles/plain.ctl", "LOAD DATA INFILE 'a.csv' INTO TABLE t");
    LoaderRun r = run({"u/p@127.0.0.1:1", "CONTROL_FILE=../up.ctl"}, {data});
    EXPECT_EQ(r.output, banner() + failed("ZOR-00340 the datafile name must not contain the string .."));
    r = run({"u/p@127.0.0.1:1", "CONTROL_FILE=missing.ctl"}, {data});
    EXPECT_EQ(r.output, banner() + failed("ZOR-00313 failed to open file " + dir_ +
                                          "/data/dbfiles/missing.ctl, errno 2, error message \"No such file or "
                                          "directory\""));
    // a plain name is found in the data folder's dbfiles: the run goes on to the connection
    r = run({"u/p@127.0.0.1:1", "CONTROL_FILE=plain.ctl"}, {data});
    // Only part of the output is compared, since reaching the connection is all that matters here;
    // the port has no listener.
    EXPECT_NE(r.output.find("ZOR-00402 failed to connect socket"), std::string::npos) << r.output;
    EXPECT_EQ(r.status, 255);
}

// A password the shell split at a blank leaves its rest as an argument of its own: the keyword
// error never shows it, while a misspelt KEYWORD=value pair is still named.
TEST_F(Loader, TheRestOfASplitPasswordIsNeverShown)
{
    // A bare word is masked when it follows the login, a PASSWORD pair or another masked word's
    // place in a split password. Once a complete pair such as MODE=BASIC stands between, the word
    // is shown again, so FOO is still named for the user.
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"u/p@127.0.0.1:1", "PASSWORD=my", "se_cret7"}, "******"},
        {{"u/my", "se_cret7@127.0.0.1:1"}, "******"},
        {{"u/p@127.0.0.1:1", "PASSWORD='my", "x'", "se_cret7"}, "******"},
        {{"u/p@127.0.0.1:1", "MODE=BASIC", "PASSWORD=my", "se_cret7", "MODE=BATCH"}, "******"},
        // not after a password: the word is the user's own
        {{"u/p@127.0.0.1:1", "MODE=BASIC", "FOO"}, "FOO"},
        {{"u/p@127.0.0.1:1", "PASSWORD=my", "MODE=BASIC", "FOO"}, "FOO"},
        // a pair right after the login or the password: shown up to its '='
        {{"u/p@127.0.0.1:1", "CONTROL_FILEX=a.ctl"}, "CONTROL_FILEX"},
        {{"u/p@127.0.0.1:1", "PASSWORD=my", "FOO=1"}, "FOO"},
    };
    for (const Case& c : cases) {
        LoaderRun r = run(c.args);
        // Only the masked or named word may appear: comparing the full output also proves that
        // se_cret7 is printed nowhere else.
        EXPECT_EQ(r.output, banner() + failed("ZOR-04872 unrecognized keyword '" + c.shown + "'")) << c.args[1];
        EXPECT_EQ(r.status, 255) << c.args[1];
    }
}

TEST_F(Loader, RunLogThatCannotBeOpened)
{
    // zorldr.log as a folder: the directory is fine, the file cannot be made (whoever runs the test)
    std::filesystem::create_directories(dir_ + "/logs/zorldr.log");
    // Opening a folder for writing fails with errno 21 even for root, so the result does not
    // depend on the user's rights, as a write-protected directory would.
    LoaderRun r = run({"u/p@127.0.0.1:1", "LOG_PATH=" + dir_ + "/logs"});
    // the run log's own complaint comes first, without a line feed of its own
    EXPECT_EQ(r.output, banner() + "open file " + dir_ + "/logs/zorldr.log failed, errno 21, error message \"Is a "
                            "directory\"" + "zorldr init " + dir_ + "/logs/zorldr.log failed!\n" +
                            failed("ZOR-00003 invalid parameter, reason: log path is not a directory"));
    EXPECT_EQ(r.status, 255);
}

// ---- against the substitute server ----

class LoaderOnServer : public Loader {
protected:
    // The base sets up the run directory first. A server that did not start ends the test here, so
    // no run is blamed for a refused connection.
    void SetUp() override
    {
        Loader::SetUp();
        ASSERT_TRUE(sharedTestServer().alive());
    }
    // The address with its leading '@', ready to follow USER/PASSWORD; where the bare address is
    // wanted, the caller drops the first character with substr(1).
    static std::string at() { return "@127.0.0.1:" + std::to_string(sharedTestServer().port()); }
};

// Logged in, the load starts with its control text: none was given here.
const char* const kNoControlText = "ZOR-04874 control text not found";

// The control-text error serves as the sign of a successful login, because it is only raised after
// the connection is up. The last case replaces every part of the login argument: its port 1 has no
// listener, so the run can only get that far with the URL from the pair.
TEST_F(LoaderOnServer, LoginAndTheLoadStep)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"DEMO/wrong" + at()}, "ZOR-02143 invalid username/password, login denied"},
        {{"NOBODY/demo" + at()}, "ZOR-02143 invalid username/password, login denied"},
        // logged in: the run reaches the load itself, which wants a control text
        {{"DEMO/demo" + at()}, kNoControlText},
        {{"demo/demo" + at(), "mode=basic", "batch_size=100"}, kNoControlText},
        // PASSWORD, USER and URL given as pairs take the place of the login argument's parts
        {{"DEMO/wrong" + at(), "PASSWORD=demo"}, kNoControlText},
        {{"DEMO/demo" + at(), "PASSWORD=wrong"}, "ZOR-02143 invalid username/password, login denied"},
        {{"X/y@127.0.0.1:1", "USER=SYSDBA", "PASSWORD='demo_Pass1'", "URL=" + at().substr(1)}, kNoControlText},
    };
    for (const Case& c : cases) {
        LoaderRun r = run(c.args);
        EXPECT_EQ(r.output, banner() + failed(c.error)) << c.args[0];
        EXPECT_EQ(r.status, 255) << c.args[0];
    }
}

TEST_F(LoaderOnServer, RunLogKeepsNoPassword)
{
    std::filesystem::create_directories(dir_ + "/logs");
    // Trace is the most talkative level, so it gives a password the most chances to slip into the
    // log.
    LoaderRun r = run({"SYSDBA/demo_Pass1" + at(), "LOG_PATH=" + dir_ + "/logs", "LOG_LEVEL=trace"});
    EXPECT_EQ(r.output, banner() + failed(kNoControlText));
    std::string log = read("logs/zorldr.log");
    // Shows that the log was written up to the end of the run; the absence of the password in an
    // empty log would prove nothing.
    EXPECT_NE(log.find("[CONTROLLER] thread finish running and exit"), std::string::npos) << log;
    EXPECT_EQ(log.find("demo_Pass1"), std::string::npos) << log;

    // Here a pair replaces the login's password and the login is refused. Neither password may be
    // logged, not the one used and not the one it displaced.
    r = run({"SYSDBA/wrong_Pass2" + at(), "LOG_PATH=" + dir_ + "/logs", "PASSWORD=other_Pass3", "LOG_LEVEL=TRACE"});
    EXPECT_EQ(r.output, banner() + failed("ZOR-02143 invalid username/password, login denied"));
    log = read("logs/zorldr.log");
    EXPECT_EQ(log.find("wrong_Pass2"), std::string::npos) << log;
    EXPECT_EQ(log.find("other_Pass3"), std::string::npos) << log;
}

// A listener that takes connections and never answers them.
class SilentServer {
public:
    // The address is zeroed, so it asks for port 0 and the system picks a free one, which
    // getsockname then reads back. If any step fails, port_ stays 0 and the test must check for
    // that.
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    // Both descriptors start at -1 and only those that were opened are closed, so a half-built
    // server or one that no client reached is cleaned up as well.
    ~SilentServer()
    {
        if (peer_ >= 0) {
            close(peer_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    uint16_t port() const { return port_; }
    // True once a client has connected, within the bound.
    bool waitForClient(int ms)
    {
        // A waiting connection makes a listening socket readable. Anything but 1 from poll, be it
        // a timeout or an error, counts as no client.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) {
            return false;
        }
        // The accepted socket is kept open and never answered, which holds the client in its
        // login; the program is then still running while its arguments are read.
        peer_ = accept(fd_, nullptr, nullptr);
        return peer_ >= 0;
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

// Other users of the machine can read a running program's arguments, so the loader wipes its
// passwords from them. The test stops a real run in the middle of its login and reads the list as
// the system shows it.
TEST_F(Loader, PasswordsLeaveTheArgumentList)
{
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    std::string login = "DEMO/login_secret@127.0.0.1:" + std::to_string(server.port());
    // Covers a password in the login, in a single-argument pair, and in a pair spread over three
    // arguments.
    std::vector<std::string> args = {login, "PASSWORD=pair_secret", "BATCH_SIZE=10", "PASSWORD", "=", "'split secret'"};
    std::string out = dir_ + ".out";
    // Starts the program without waiting for its end; finishLoader must follow with the same pid
    // and output file.
    pid_t pid = ldrtest::startLoader(dir_, args, {}, out);
    ASSERT_GT(pid, 0);
    // Connecting comes after the settings: once the client is here, every password is gone.
    bool connected = server.waitForClient(30000);
    // The list is read from the memory of the process, with a zero byte after each argument.
    // Binary mode and stream-buffer iterators keep all those bytes, which a formatted read into a
    // C string would cut short.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Killed before the first check that could leave the test, because the silent server would
    // otherwise keep the program waiting.
    kill(pid, SIGKILL);
    LoaderRun r = ldrtest::finishLoader(pid, out);
    ASSERT_TRUE(connected) << r.output;
    // Bytes are overwritten in place, so all lengths stay: the entire login turns to zeros, 11
    // stand for pair_secret, and 14 for the quoted text with both its quotes. Keywords and other
    // settings stay readable. The separators are added as the character '\0', since a "\0" literal
    // would append nothing.
    std::string expected = std::string(ZORLDR_PATH) + '\0' + std::string(login.size(), '\0') + '\0' + "PASSWORD=" +
                           std::string(11, '\0') + '\0' + "BATCH_SIZE=10" + '\0' + "PASSWORD" + '\0' + "=" + '\0' +
                           std::string(14, '\0') + '\0';
    EXPECT_EQ(cmdline, expected);
}

}  // namespace
