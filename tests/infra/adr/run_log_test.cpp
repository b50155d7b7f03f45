// The run log: the exact line, levels, rotation by size, thinning, the tools' names, per-thread
// silence and the block-time note. The clock record is set by the tests, and TZ is UTC.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "adr/oxi_log.h"
#include "error/oxi_error_base.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_timer.h"

namespace {

namespace fs = std::filesystem;

// 2024-03-05 14:07:09.123456 UTC
constexpr CodDate kNow = 1709647629123456LL;

// Runs the run log in a temporary directory on a clock record that the tests set by hand, so time
// stamps and rotated names are known in advance. The log keeps its handle, name formats, limits
// and callback in process globals, which is why TearDown closes it and restores them for the next
// test. A typical test sets the limits, calls open(), writes through COD_LOG, and reads the result
// back with lines() and files().
class RunLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedLogger_ = g_logger;
        timer_ = CodTimer{};
        timer_.now = kNow;
        codSetLogLevel(COD_LOG_LEVEL_TRACE);
        codCleanError();
    }
    void TearDown() override
    {
        // Also runs after tests that never opened the log, so closing must work on a log that is
        // not open.
        oxiCloseRunLog();
        oxiSetRunLogNameFmt(COD_RUN_LOG_NAME_FMT, COD_RUN_LOG_ROTATE_FMT);
        oxiSetRunLogSize(COD_RUN_LOG_DEFAULT_SIZE);
        oxiSetRunLogCount(COD_RUN_LOG_DEFAULT_COUNT);
        // Left set, this flag would silence the report of a failed rename in a later test.
        g_runLog.rotateFail = COD_FALSE;
        g_logOff = COD_FALSE;
        g_logger = savedLogger_;
        EXPECT_EQ(codGetErrorCode(), 0u);  // the run log records nothing
    }
    void open() { ASSERT_EQ(oxiInitRunLog(dir_.path().c_str(), &timer_), 0); }
    // Splits the file at its line feeds and drops them. Text after the last line feed is not
    // returned, but it leaves start short of the size and fails the check; an empty file gives no
    // lines and passes.
    std::vector<std::string> lines(const std::string& name = "run.log") const
    {
        std::vector<std::string> out;
        std::string text = readAll(dir_ / name);
        size_t start = 0;
        for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
            out.push_back(text.substr(start, nl - start));
            start = nl + 1;
        }
        EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
        return out;
    }
    std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) {
            names.insert(e.path().filename().string());
        }
        return names;
    }
    // The start of a line written by the calling thread while the clock stands at kNow: .123456 is
    // cut to .123, and the thread's id follows. A line from another thread has another id, so
    // tests compare just its text.
    static std::string head()
    {
        return "2024-03-05 14:07:09.123 " + std::to_string(codSimpleThreadId()) + " ";
    }

    TempDir dir_;
    CodTimer timer_;
    Logger savedLogger_;
    ScopedEnv tz_{"TZ", "UTC0"};
};

TEST_F(RunLogTest, ExactLines)
{
    open();
    EXPECT_EQ(codGetLogCallback(), runLogCallback);
    EXPECT_EQ(codGetLogLevel(), COD_LOG_LEVEL_TRACE);  // opening does not change the level
    // Unlike on standard output, the level is not padded here. A nonzero code adds the errno part
    // and a colon; a zero code leaves just a space before the message.
    COD_LOG(COD_LOG_LEVEL_WARN, 506, "disk %s is %d%% full", "d1", 97);
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "started");
    COD_LOG(COD_LOG_LEVEL_FATAL, 2, "x");
    codSetLogLevel(COD_LOG_LEVEL_ERROR);
    COD_LOG(COD_LOG_LEVEL_WARN, 0, "filtered by the caller's test");
    auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], head() + "[WARN][errno=00506]: disk d1 is 97% full");
    EXPECT_EQ(got[1], head() + "[INFO] started");
    EXPECT_EQ(got[2], head() + "[FATAL][errno=00002]: x");
    EXPECT_EQ(fs::status(dir_ / "run.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(RunLogTest, WithoutAClockTheSystemTimeInTheLocalZone)
{
    // POSIX writes the offset with the sign reversed: -5:45 is 5 h 45 min ahead of UTC, the 345
    // minutes added below. This overrides the fixture's TZ until the test ends.
    ScopedEnv zone("TZ", "<+0545>-5:45");
    ASSERT_EQ(oxiInitRunLog(dir_.path().c_str(), nullptr), 0);
    CodDate before = codNow() + 345LL * 60000000;
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "now");
    CodDate after = codNow() + 345LL * 60000000;
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    // The stamp lies between the two readings, in the zone's wall clock.
    auto stamp = [](CodDate t) {
        // The time is in microseconds and already shifted to the zone, so gmtime_r yields the
        // local wall clock. The remainder of the second, divided by 1000, gives the milliseconds.
        time_t s = static_cast<time_t>(t / 1000000);
        struct tm tm;
        gmtime_r(&s, &tm);
        char buf[96];  // room for any int in each field, so the compiler sees no cut
        snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(t % 1000000 / 1000));
        return std::string(buf);
    };
    // The stamp takes 23 characters, "2024-03-05 14:07:09.123" for example. Its fields have fixed
    // widths and run from year to millisecond, so comparing the strings compares the times.
    std::string got0 = got[0].substr(0, 23);
    EXPECT_LE(stamp(before), got0);
    EXPECT_GE(stamp(after), got0);
}

// Without TZ every re-read of the zone replaces the C library's copy of its name: the clock
// thread and the writers must not re-read it unordered.
TEST_F(RunLogTest, WritersBesideTheRunningClockInTheSystemZone)
{
    ScopedEnv zone("TZ", nullptr);
    open();
    ASSERT_EQ(codStartTimer(&timer_, nullptr), 0);
    // At least one refresh of the clock thread before the writers start.
    CodUint64 started = codTimerMonoTime(&timer_);
    // A changed monotonic time shows that the clock thread has run. The wait is bounded at 20000
    // sleeps of 1 ms, about 20 s, so a clock that never moves cannot hang the test.
    for (int i = 0; i < 20000 && codTimerMonoTime(&timer_) == started; i++) {
        usleep(1000);
    }
    constexpr int kWriters = 3;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++) {
        writers.emplace_back([w] {
            for (int i = 0; i < kLines; i++) {
                COD_LOG(COD_LOG_LEVEL_INFO, 0, "writer %d line %d", w, i);
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    // The clock thread works on timer_, a member of the fixture, so it must end before the fixture
    // is destroyed.
    codStopTimer(&timer_);
    auto got = lines();
    // 3 writers of 200 lines make 600. The writers interleave freely, so just the count and the
    // form of the lines are checked, not their order.
    ASSERT_EQ(got.size(), static_cast<size_t>(kWriters * kLines));
    for (const std::string& line : got) {
        EXPECT_NE(line.find("[INFO] writer "), std::string::npos) << line;
    }
}

TEST_F(RunLogTest, LongMessageIsCutTo1999Bytes)
{
    open();
    std::string longText(5000, 'm');
    COD_LOG(COD_LOG_LEVEL_ERROR, 0, "%s", longText.c_str());
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    // The limit covers the time stamp, thread id and level as well as the message, so the message
    // gets what the prefix leaves. lines() has removed the line feed, which comes on top of the
    // 1999 bytes.
    EXPECT_EQ(got[0].size(), 1999u);
    std::string prefix = head() + "[ERROR] ";
    EXPECT_EQ(got[0], prefix + longText.substr(0, 1999 - prefix.size()));
}

TEST_F(RunLogTest, LevelNames)
{
    struct Case {
        const char* name;
        int level;  // 0: not a level name
    } cases[] = {{"warn", 4},  {"WARN", 4},  {"all", 1},   {"ALL", 1}, {"Trace", 1}, {"debug", 2}, {"info", 3},
                 {"error", 5}, {"fatal", 6}, {"off", 7},   {"", 0},    {"verbose", 0}, {"warning", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        // Set again for each case, so that a refused name, null included, can be seen to leave the
        // level at ERROR.
        codSetLogLevel(COD_LOG_LEVEL_ERROR);
        EXPECT_EQ(oxiIsRunLogLevelValid(c.name), c.level != 0) << (c.name ? c.name : "null");
        EXPECT_EQ(oxiSetRunLogLevel(c.name), c.level != 0 ? 0 : -1);
        EXPECT_EQ(codGetLogLevel(), c.level != 0 ? c.level : COD_LOG_LEVEL_ERROR);
    }
}

TEST_F(RunLogTest, RotationKeepsCountMinusOneRotatedFiles)
{
    for (int i = 0; i < 9; i++) {
        dir_.write("run-2020010100000" + std::to_string(i) + ".log", "old\n");
    }
    dir_.write("notes.txt", "other files stay");
    // The name has the rotated form and the earliest stamp, so it would be the first to go if
    // directories were counted.
    fs::create_directory(dir_ / "run-20000101000000.log");  // a directory is never counted
    oxiSetRunLogSize(100);
    open();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "short line");
    EXPECT_EQ(files().count("run-20240305140709.log"), 0u);
    // The size is tested after a line is written: the line that passes 100 bytes still goes into
    // the old file. That is why the rotated file holds two lines and run.log is empty.
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "a line that takes the file past one hundred bytes");
    auto names = files();
    EXPECT_EQ(names.count("run-20200101000000.log"), 0u);  // the oldest went
    EXPECT_EQ(names.count("run-20200101000001.log"), 1u);
    EXPECT_EQ(names.count("run-20240305140709.log"), 1u);
    EXPECT_EQ(names.count("notes.txt"), 1u);
    EXPECT_EQ(names.count("run-20000101000000.log"), 1u);
    EXPECT_EQ(names.count("run.log"), 1u);
    // Nine old files and the new one made ten, and the oldest was removed. The other three are
    // run.log, notes.txt and the directory.
    EXPECT_EQ(names.size(), 9u + 3u);
    EXPECT_EQ(lines("run-20240305140709.log").size(), 2u);
    EXPECT_TRUE(lines().empty());  // a new, empty current file

    // A smaller count thins several at once.
    oxiSetRunLogCount(3);
    // This line alone passes 100 bytes, so it rotates at once. The clock has not moved, so the
    // plain name is taken and the new file gets the _000001 mark.
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "another line that takes the new file well past one hundred bytes, %s",
            "with room to spare");
    names = files();
    std::vector<std::string> rotated;
    for (const auto& n : names) {
        if (n.rfind("run-2", 0) == 0 && n != "run-20000101000000.log") {
            rotated.push_back(n);
        }
    }
    // A count of 3 leaves two rotated files. The marked name is the newer one and also sorts after
    // the plain one, since '.' comes before '_'.
    EXPECT_EQ(rotated, (std::vector<std::string>{"run-20240305140709.log", "run-20240305140709_000001.log"}));
}

TEST_F(RunLogTest, RotationsInTheSameSecondKeepEveryFile)
{
    // Ten bytes are fewer than the time stamp alone, so each line causes a rotation; the count of
    // 100 below keeps thinning out of the way.
    oxiSetRunLogSize(10);
    oxiSetRunLogCount(100);
    open();
    for (int i = 0; i < 3; i++) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "line %d", i);
    }
    auto names = files();
    EXPECT_EQ(names, (std::set<std::string>{"run.log", "run-20240305140709.log", "run-20240305140709_000001.log",
                                            "run-20240305140709_000002.log"}));
    EXPECT_EQ(lines("run-20240305140709.log")[0], head() + "[INFO] line 0");
    EXPECT_EQ(lines("run-20240305140709_000002.log")[0], head() + "[INFO] line 2");
}

TEST_F(RunLogTest, FailedRenameIsReportedOncePerRun)
{
    // The folder "missing" does not exist yet, so the rename fails with ENOENT while run.log
    // itself opens normally.
    oxiSetRunLogNameFmt(COD_RUN_LOG_NAME_FMT, "%s/missing/run-%04u%02u%02u%02u%02u%02u.log");
    oxiSetRunLogSize(10);
    open();
    std::string printed = "rename log file " + (dir_ / "run.log") + " to " +
                          (dir_ / "missing/run-20240305140709.log") + " failed, errno " + std::to_string(ENOENT) + "\n";
    testing::internal::CaptureStdout();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "one");
    // The file is still over its limit, so the rename is tried and fails again, but rotateFail is
    // already set and nothing more is printed.
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "two");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    EXPECT_TRUE(g_runLog.rotateFail);
    // The lines stay in the current file, which goes on.
    EXPECT_EQ(lines().size(), 2u);

    // With the folder in place the next line's rename succeeds: it clears rotateFail and moves all
    // three lines at once.
    fs::create_directory(dir_ / "missing");
    testing::internal::CaptureStdout();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "three");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(g_runLog.rotateFail);
    EXPECT_EQ(lines("missing/run-20240305140709.log").size(), 3u);
}

// A rotated name too long for the path buffer: reported without a line feed, the current file
// keeps its lines, and nothing is thinned since nothing was rotated.
TEST_F(RunLogTest, TooLongRotatedPathMovesAndThinsNothing)
{
    std::string stem(231, 'r');  // stem, "-", 14 digits and ".log": a 250-byte name
    std::string rotateFmt = "%s/" + stem + "-%04u%02u%02u%02u%02u%02u.log";
    std::string older = stem + "-20200101000000.log";
    // A 250-byte name is within the 255 bytes Linux file systems commonly allow, so this file can
    // be made; it is the full path with the directory that is too long.
    dir_.write(older, "old\n");
    oxiSetRunLogNameFmt(COD_RUN_LOG_NAME_FMT, rotateFmt.c_str());
    oxiSetRunLogSize(10);
    // A count of 1 keeps no rotated file, so the older file would be gone if thinning had run.
    oxiSetRunLogCount(1);
    open();
    std::string rotated = (dir_ / stem) + "-20240305140709.log";
    ASSERT_GT(rotated.size(), 254u);
    testing::internal::CaptureStdout();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "past ten bytes");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "rotate log with the path " + rotated.substr(0, COD_LOG_PATH_SIZE - 1) + " is too long");
    EXPECT_EQ(files(), (std::set<std::string>{"run.log", older}));
    EXPECT_EQ(lines().size(), 1u);
}

// Up to the longest directory opening accepts, a full file is moved aside at every rotation; a
// second rotation in the same second keeps the earlier file only where its marked name fits.
TEST_F(RunLogTest, LongDirectoriesStillRotate)
{
    struct Case {
        size_t dirChars;
        std::set<std::string> rotated;
    };
    const std::string first = "run-20240305140709.log";
    // With its slash the plain name adds 23 characters and the marked one 30, and a path of 255
    // still fits. So 225 + 30 = 255 keeps both files, 226 + 30 = 256 keeps one, and 232 + 23 = 255
    // is the last length that opens.
    const Case cases[] = {
        {224, {first, "run-20240305140709_000001.log"}},
        {225, {first, "run-20240305140709_000001.log"}},
        {226, {first}},
        {232, {first}},
    };
    oxiSetRunLogSize(10);
    for (const Case& c : cases) {
        // The subtraction below is unsigned and would wrap round to a huge length if the temporary
        // path were already longer than the case asks for.
        ASSERT_GT(c.dirChars, dir_.path().size() + 1);
        char letter = static_cast<char>('a' + c.dirChars % 26);
        std::string dir = dir_ / std::string(c.dirChars - dir_.path().size() - 1, letter);
        ASSERT_TRUE(fs::create_directory(dir));
        ASSERT_EQ(oxiInitRunLog(dir.c_str(), &timer_), 0) << c.dirChars;
        testing::internal::CaptureStdout();
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "first past ten bytes");
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "second past ten bytes");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.dirChars;
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.insert(e.path().filename().string());
        }
        std::set<std::string> expected = c.rotated;
        expected.insert("run.log");
        EXPECT_EQ(names, expected) << c.dirChars;
        EXPECT_EQ(fs::file_size(dir + "/run.log"), 0u) << c.dirChars;
        // Where the marked name does not fit, the second rotation replaces the first file, which
        // then holds the "second" line; otherwise it still holds "first".
        EXPECT_NE(readAll(dir + "/" + first).find(c.rotated.size() == 1 ? "second" : "first"), std::string::npos)
            << c.dirChars;
        // The next case opens the log in another directory, so this one is closed first.
        oxiCloseRunLog();
    }
}

TEST_F(RunLogTest, ToolNamesAreRotatedAndThinned)
{
    dir_.write("run-20200101000000.log", "another program's\n");
    dir_.write("zorldr-20200101000000.log", "old\n");
    dir_.write("zorldr-20200101000001.log", "old\n");
    dir_.write("zorldr-2020010100000.log", "not a rotated name\n");
    oxiSetRunLogNameFmt("%s/zorldr.log", "%s/zorldr-%04u%02u%02u%02u%02u%02u.log");
    oxiSetRunLogSize(10);
    oxiSetRunLogCount(3);
    open();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "loaded");
    // Thinning goes by the tool's own rotated form. A count of 3 keeps the new file and the later
    // of the two old ones; the other program's file stays, and so does the name with 13 digits
    // instead of 14.
    EXPECT_EQ(files(), (std::set<std::string>{"run-20200101000000.log", "zorldr.log", "zorldr-20200101000001.log",
                                              "zorldr-20240305140709.log", "zorldr-2020010100000.log"}));
    EXPECT_EQ(lines("zorldr-20240305140709.log").size(), 1u);
}

TEST_F(RunLogTest, ThreadWithLogOffWritesNothing)
{
    open();
    std::thread quiet([] {
        oxiSetLogOff(COD_TRUE);
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "never written");
        oxiSetLogOff(COD_FALSE);
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "written again");
    });
    // Joining before the main thread writes fixes the order of the two lines in the file.
    quiet.join();
    oxiSetLogOff(COD_TRUE);
    COD_LOG(COD_LOG_LEVEL_ERROR, 0, "main is quiet");
    oxiSetLogOff(COD_FALSE);
    COD_LOG(COD_LOG_LEVEL_ERROR, 0, "main speaks");
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("[ERROR] written again"), std::string::npos);
    EXPECT_EQ(got[1], head() + "[ERROR] main speaks");
}

TEST_F(RunLogTest, BlockTimeNote)
{
    open();
    oxiEnableLogBlockTime();
    EXPECT_TRUE(g_logBlockTime);
    // Holds the log's lock while a writer waits, and moves the clock 250 ms meanwhile.
    ASSERT_EQ(codThreadLock(&g_runLog.lock), 0);
    std::thread writer([] { COD_LOG(COD_LOG_LEVEL_INFO, 0, "waited"); });
    // The clock may move just once the writer is asleep on the lock. Moved earlier, the writer
    // could take its starting time after the jump and would then note no wait.
    while (__atomic_load_n(&g_runLog.lock.mutex.__data.__lock, __ATOMIC_RELAXED) != 2) {  // glibc: 2 once a waiter sleeps
        usleep(100);
    }
    // Atomic because the writer thread reads the same field; 250000 microseconds are the 250 ms
    // expected in the note.
    __atomic_store_n(&timer_.now, kNow + 250000, __ATOMIC_RELAXED);
    codThreadUnlock(&g_runLog.lock);
    writer.join();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "not waiting");
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("[INFO] waited(block time: 250 ms)"), std::string::npos) << got[0];
    EXPECT_EQ(got[1].find("block time"), std::string::npos);
}

TEST_F(RunLogTest, VanishedFileIsCreatedAgain)
{
    open();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "first");
    // The log's open descriptor would go on writing to the removed file, so it has to notice that
    // the name is gone and create it anew. The first line is lost with the old file.
    fs::remove(dir_ / "run.log");
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "second");
    auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], head() + "[INFO] second");
}

TEST_F(RunLogTest, OpeningFailures)
{
    Logger before = g_logger;
    struct Case {
        std::string path;
        // The second path has 233 characters, one more than is accepted. The third is short enough
        // but its directory does not exist, and opening does not create it.
        std::string printed;
    } cases[] = {
        {std::string(300, 'p'), "log with the path " + std::string(300, 'p') + " is too long\n"},
        {"/" + std::string(232, 'p'), "log with the path /" + std::string(232, 'p') + " is too long\n"},
        {"/nonexistent_zor_dir/logs", "create file /nonexistent_zor_dir/logs/run.log failed, " +
                                          std::string(codSysErrDesc(ENOENT)) + "\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(oxiInitRunLog(c.path.c_str(), &timer_), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // A failed opening must leave the earlier callback in place and no handle behind.
        EXPECT_EQ(g_logger.log, before.log);
        EXPECT_EQ(g_runLog.handle, -1);
    }
    // A name that exists but cannot be opened for writing (here a directory): the message has no line feed.
    std::string blocked = dir_.path() + "/blocked";
    // A directory cannot be opened for writing even by root, whom file permissions would not stop,
    // so this case fails the same way for every user.
    fs::create_directories(blocked + "/run.log");
    testing::internal::CaptureStdout();
    EXPECT_EQ(oxiInitRunLog(blocked.c_str(), &timer_), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "open file " + blocked + "/run.log failed, " + std::string(codSysErrDesc(EISDIR)));
    EXPECT_EQ(g_logger.log, before.log);
    EXPECT_EQ(g_runLog.handle, -1);
    // 232 characters and the 23 the rotated names need still fit; a trailing slash is dropped.
    std::string fits = dir_.path() + "/" + std::string(231 - dir_.path().size(), 'd') + "/";
    fs::create_directory(fits);
    ASSERT_EQ(oxiInitRunLog(fits.c_str(), &timer_), 0);
    EXPECT_EQ(std::string(g_logPath), fits.substr(0, fits.size() - 1));
}

TEST_F(RunLogTest, LogFileOperations)
{
    char line[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    std::string path = dir_ / "raw.log";
    // The :: is needed because the fixture's own open() hides the system call.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0640);
    ASSERT_GE(fd, 0);
    // Of the eight bytes given, seven reach the file and a line feed takes the place of 'h', so a
    // caller must count one spare byte in the size.
    writeLogFile(fd, line, sizeof(line));  // the last byte becomes the end of the text
    close(fd);
    EXPECT_EQ(readAll(path), "abcdefg\n");

    char buf[COD_LOG_PATH_SIZE];
    snprintf(buf, sizeof(buf), "%s/", dir_.path().c_str());
    // dirLen marks where the file name follows the directory and its slash. Both removals use the
    // same buffer and length, and the second still reports the right path.
    CodUint32 dirLen = static_cast<CodUint32>(strlen(buf));
    EXPECT_EQ(logFileRemove(buf, dirLen, "raw.log"), 0);
    EXPECT_FALSE(fs::exists(path));
    testing::internal::CaptureStdout();
    EXPECT_EQ(logFileRemove(buf, dirLen, "raw.log"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "failed to remove log file " + path + ", errno " + std::to_string(ENOENT) + "\n");
}

}  // namespace
