// The diagnostic repository: the files a new directory gets, the lock, checksums (and the
// unchecked all-ones word), incidents with their problems, flood control, the start-up repair,
// health-monitor runs, findings and reports. The wall clock is the test's; TZ is UTC.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adr/oxi_adr.h"
#include "adr/oxi_alert.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "infra/log_capture.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "utils/oxi_timer_internal.h"

namespace {

namespace fs = std::filesystem;

// 2024-03-05 14:07:09.123456 UTC
constexpr CodDate kStart = 1709647629123456LL;
constexpr CodDate kMinute = 60000000LL;
// Shared by the whole process, so SetUp puts it back to kStart. Tests move it forward by hand, and
// no time passes between two calls unless they do.
CodDate gClock = kStart;
CodDate testClock()
{
    return gClock;
}

// CRC-32C, bit by bit.
CodUint32 crc32c(const std::string& bytes)
{
    // Starting from all ones and inverting at the end is the CRC-32C convention. Without either
    // step the sums would not match those stored in the files.
    CodUint32 crc = 0xFFFFFFFFu;
    // Bytes are taken unsigned because a signed char of 0x80 or more would sign-extend and flip
    // the upper 24 bits of crc.
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; k++) {
            // The mask is 0u - 1 = 0xFFFFFFFF when the low bit is set and 0 when it is clear, so
            // the polynomial is applied only for a set bit, without a branch. The shift goes right
            // because this is the reflected form.
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Copying with memcpy lets a field be read from any offset without alignment or aliasing trouble.
// Nothing checks the range: off + sizeof(T) must lie within b.
template <typename T>
T at(const std::string& b, size_t off)
{
    T v;
    memcpy(&v, b.data() + off, sizeof(v));
    return v;
}

// Overwrites bytes in place and never grows the string, so b must already have the full record
// size. Callers spell out T because it sets how many bytes are written: put<CodUint64>(head, 16,
// 2u) fills eight bytes although the literal has four.
template <typename T>
void put(std::string& b, size_t off, T v)
{
    memcpy(&b[off], &v, sizeof(v));
}

// Text fields have a fixed width, and strnlen stops at the first zero byte or at that width, so a
// completely filled field does not run on into its neighbour.
std::string cstr(const std::string& b, size_t off, size_t width)
{
    return std::string(b.data() + off, strnlen(b.data() + off, width));
}

// The first four bytes hold the sum of everything after them, including the zero padding. It has
// to be the last change to a record, and rec must have the file's full record size, or the stored
// sum will not match.
void seal(std::string& rec)
{
    put<CodUint32>(rec, 0, crc32c(rec.substr(4)));
}

// Each test works in its own temporary directory and opens the repository itself, because some
// must first prepare the directory, take the lock or start the alert log.
class AdrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gClock = kStart;
        codSetClockReader(testClock);
        codCleanError();
        path_ = dir_.path();
        fs::create_directories(dir_ / "log/alert");
    }
    // Runs after a failed assertion too, and after tests that already closed the repository, so
    // adrDestory has to bear a second call. The clock is given back last, once the code that may
    // read it has closed.
    void TearDown() override
    {
        adrDestory();
        oxiCloseAlert();
        codSetClockReader(nullptr);
        codCleanError();
    }
    // An ASSERT in a helper returns from the helper only, so a test continues after a failed open.
    // The last argument is the switch that NamedOnlyOpensNothing turns on to get the path without
    // the files.
    void open() { ASSERT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), 0) << codGetLastErrorMsg(); }
    // Reads the file from disk on each call, so a copy taken earlier does not show later writes
    // and has to be fetched again.
    std::string file(const char* name) const { return readAll(dir_ / (std::string("metadata/") + name)); }
    // Data slot i of a file of record size r.
    static std::string slot(const std::string& f, size_t r, size_t i) { return f.substr((i + 1) * r, r); }
    // The offset counts bytes from the start of the file, header record included: slot 1 of a
    // 512-byte file is at 2 * 512. Opening without O_TRUNC or O_CREAT keeps the other bytes and
    // fails if the file is absent. Tests call this only while the repository is closed.
    void writeBack(const char* name, size_t offset, const std::string& rec)
    {
        int fd = ::open((dir_ / (std::string("metadata/") + name)).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, rec.data(), rec.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(rec.size()));
        close(fd);
    }
    // True means the incident was recorded; a drop by flood control, a failed write or an unopened
    // repository gives false. The 3 comes back at offset 16 of the record, and the 7 turns the
    // format into "comment 7" at offset 680.
    bool throwOne(CodError code, const char* arg)
    {
        return oxiThrowIncident(3, code, const_cast<CodChar*>(arg), const_cast<CodChar*>("comment %d"), 7);
    }

    // Declared first, so it is set before the other members exist and restored after they are
    // gone. The alert line expected in the flood control test shows local time and holds only
    // under UTC.
    ScopedEnv tz_{"TZ", "UTC"};
    TempDir dir_;
    // Kept as a string member because oxiInitAdr takes a non-const character pointer, which data()
    // supplies.
    std::string path_;
};

TEST_F(AdrTest, NewDirectoryGetsFourEmptyFiles)
{
    open();
    struct Case {
        const char* name;
        size_t recordSize;
    };
    // One header record starts each file, and it is as long as that file's data records, so the
    // range its checksum covers differs from file to file.
    for (const Case& c : {Case{"incident", 1024}, Case{"problem", 512}, Case{"hm_run", 512}, Case{"hm_finding", 2048}}) {
        std::string f = file(c.name);
        ASSERT_EQ(f.size(), 1048576u) << c.name;
        std::string head = f.substr(0, c.recordSize);
        EXPECT_EQ(at<CodUint32>(head, 0), crc32c(head.substr(4))) << c.name;
        EXPECT_EQ(at<CodUint32>(head, 4), 0u);
        EXPECT_EQ(at<CodUint32>(head, 8), 1u);
        EXPECT_EQ(at<CodUint64>(head, 16), 0u);
        // Bytes 4 to 7 are zero and byte 8 holds the 1, lowest byte first; the next check finds
        // nothing but zeros from byte 9 to the end. Together they prove that no data slot holds
        // leftovers.
        EXPECT_EQ(f.find_first_not_of('\0', 4), 8u);
        EXPECT_EQ(f.find_first_not_of('\0', 9), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat((dir_ / (std::string("metadata/") + c.name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    for (const char* folder : {"metadata", "hm", "trace"}) {
        EXPECT_TRUE(fs::is_directory(dir_ / folder)) << folder;
    }
    std::string pid = readAll(dir_ / "adr.pid");
    ASSERT_GE(pid.size(), 4u);
    // The process id is stored as a binary integer in the first four bytes, not as text.
    EXPECT_EQ(at<CodInt32>(pid, 0), getpid());
    EXPECT_STREQ(oxiGetAdrPath(), path_.c_str());
    EXPECT_EQ(adrPathMaxLen(), 207u);
}

TEST_F(AdrTest, DirectoryHeldByAnotherOwnerIsRefused)
{
    std::string pidPath = dir_ / "adr.pid";
    int fd = ::open(pidPath.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file description, so this second descriptor conflicts with
    // the repository's own even inside one process.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), 2381u);
    EXPECT_STREQ(codGetLastErrorMsg(), "diagnostic destination directory has been used by another process");
    // The refusal must come before anything is created, or a losing process could touch the files
    // of the owner.
    EXPECT_FALSE(fs::exists(dir_ / "metadata"));
    EXPECT_FALSE(throwOne(101, "x"));
    // Closing the only descriptor of that description drops the lock, which is why the open below
    // succeeds.
    close(fd);
    codCleanError();
    open();
}

// A forked child shares its parent's lock on adr.pid: opening the repository again is refused there,
// and neither that attempt nor the child's own close frees the lock for a third process.
TEST_F(AdrTest, ForkedChildNeitherOpensNorFreesTheParentsRepository)
{
    open();
    std::string pidPath = dir_ / "adr.pid";
    struct Case {
        const char* what;
        bool closeFirst;
    };
    for (const Case& c : {Case{"open again", false}, Case{"close, then open again", true}}) {
        SCOPED_TRACE(c.what);
        // Text still buffered at the fork would exist in both processes and could be printed
        // twice.
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.closeFirst) {
                adrDestory();
            }
            // An old error must not pass for the expected one: the 2381 has to come from the call
            // below.
            codCleanError();
            CodResult r = oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE);
            // The verdict travels in the exit status, since a failed expectation in the child
            // would not reach the parent's results. _exit also keeps the child from returning into
            // the test runner and running further tests as a second process.
            _exit(r == -1 && codGetErrorCode() == 2381u ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not get 2381";
        // A new open makes a new file description, which competes for the lock. The descriptor
        // inherited through fork shares the parent's description, so an explicit unlock by the
        // child would have freed the parent's lock.
        int fd = ::open(pidPath.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the repository lock was freed";
        close(fd);
    }
    // The parent still records incidents into its repository.
    EXPECT_TRUE(throwOne(101, "x"));
}

TEST_F(AdrTest, NamedOnlyOpensNothing)
{
    ASSERT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_TRUE), 0);
    EXPECT_STREQ(oxiGetAdrPath(), path_.c_str());
    EXPECT_FALSE(fs::exists(dir_ / "adr.pid"));
    EXPECT_FALSE(fs::exists(dir_ / "metadata"));
    EXPECT_FALSE(throwOne(101, "x"));
    CodText name = {const_cast<CodChar*>("r"), 1, 0};
    CodUint32 id = 0;
    CodBool exists = COD_FALSE;
    // With no file open the lookup itself fails, which differs from a successful lookup that sets
    // exists to false.
    EXPECT_EQ(adrReadHmRun(&name, &id, &exists), -1);
    codCleanError();
}

TEST_F(AdrTest, IncidentAndProblemRecords)
{
    open();
    // The pending error is what the incident stores as its message at offset 168, with the code
    // padded to five digits: "ZOR-00101 ". It must be set before the throw, and is cleared
    // afterwards so the next two do not inherit it.
    codSetError("f.c", 1, "fn", 101, "cannot allocate %ld bytes for %s", 64L, "bufA");
    ASSERT_TRUE(throwOne(101, "bufA"));
    codCleanError();
    gClock += kMinute;
    ASSERT_TRUE(throwOne(101, "bufA"));
    // An empty argument leaves the brackets out of the problem key: "ZORF 2005" against "ZORF 101
    // [bufA]".
    ASSERT_TRUE(throwOne(2005, ""));

    std::string inc = file("incident");
    std::string head = inc.substr(0, 1024);
    // After three incidents the header holds 3 used slots, 4 as the next record position (the
    // header itself is position 0) and 3 as the last number given out.
    EXPECT_EQ(at<CodUint32>(head, 4), 3u);
    EXPECT_EQ(at<CodUint32>(head, 8), 4u);
    EXPECT_EQ(at<CodUint64>(head, 16), 3u);
    std::string first = slot(inc, 1024, 0);
    EXPECT_EQ(at<CodUint32>(first, 0), crc32c(first.substr(4)));
    EXPECT_EQ(at<CodUint32>(first, 4), 0u);
    EXPECT_EQ(at<CodUint64>(first, 8), 1u);
    EXPECT_EQ(at<CodUint32>(first, 16), 3u);
    EXPECT_EQ(at<CodUint32>(first, 20), 1u);
    EXPECT_EQ(at<CodUint32>(first, 24), 101u);
    EXPECT_EQ(at<CodInt64>(first, 32), kStart);
    EXPECT_EQ(cstr(first, 40, 128), "bufA");
    EXPECT_EQ(cstr(first, 168, 512), "ZOR-00101 cannot allocate 64 bytes for bufA");
    EXPECT_EQ(cstr(first, 680, 256), "comment 7");
    // Offset 20 links an incident to its problem. The second has the same code and argument as the
    // first and joins problem 1; the third opens problem 2.
    EXPECT_EQ(at<CodUint32>(slot(inc, 1024, 1), 20), 1u);
    EXPECT_EQ(at<CodUint32>(slot(inc, 1024, 2), 20), 2u);

    std::string prob = file("problem");
    EXPECT_EQ(at<CodUint32>(prob, 4), 2u);
    EXPECT_EQ(at<CodUint32>(prob, 8), 3u);
    EXPECT_EQ(at<CodUint64>(prob, 16), 2u);
    std::string p1 = slot(prob, 512, 0);
    EXPECT_EQ(at<CodUint32>(p1, 0), crc32c(p1.substr(4)));
    // The problem's number is followed by its first incident (1), last incident (2) and incident
    // count (2), then the times of the first and last, one minute apart.
    EXPECT_EQ(at<CodUint32>(p1, 4), 1u);
    EXPECT_EQ(at<CodUint64>(p1, 8), 1u);
    EXPECT_EQ(at<CodUint64>(p1, 16), 2u);
    EXPECT_EQ(at<CodUint64>(p1, 24), 2u);
    EXPECT_EQ(at<CodInt64>(p1, 32), kStart);
    EXPECT_EQ(at<CodInt64>(p1, 40), kStart + kMinute);
    EXPECT_EQ(cstr(p1, 48, 256), "ZORF 101 [bufA]");
    EXPECT_EQ(cstr(slot(prob, 512, 1), 48, 256), "ZORF 2005");
}

TEST_F(AdrTest, FloodControlDropsTheSixthOfAnHour)
{
    // The alert log is started before the repository so that the notice of the drop has somewhere
    // to go.
    ASSERT_EQ(oxiInitAlert(path_.data(), nullptr, nullptr), 0);
    open();
    // Incidents 1 to 5 fall at minutes 0 to 4, and the clock then stands at minute 5, 14:12:09.
    // The limit counts per problem, so "poolB" and code 102 still pass and take numbers 6 and 7.
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(throwOne(101, "poolA")) << i;
        gClock += kMinute;
    }
    ASSERT_TRUE(throwOne(101, "poolB"));
    EXPECT_FALSE(throwOne(101, "poolA"));
    EXPECT_FALSE(throwOne(101, "poolA"));
    ASSERT_TRUE(throwOne(102, "poolA"));

    std::string inc = file("incident");
    EXPECT_EQ(at<CodUint64>(inc, 16), 7u);
    // Only the newest incident of the problem is marked: the fourth keeps 0, while the fifth gets
    // 2 for the hourly limit and a fresh checksum.
    EXPECT_EQ(at<CodUint32>(slot(inc, 1024, 3), 4), 0u);
    std::string newest = slot(inc, 1024, 4);
    EXPECT_EQ(at<CodUint32>(newest, 4), 2u);
    EXPECT_EQ(at<CodUint32>(newest, 0), crc32c(newest.substr(4)));
    std::string alerts = readAll(dir_ / "log/alert/alert.log");
    // Two incidents were dropped but one line is written. It names incident 5, the last of this
    // problem, although number 6 already exists for "poolB".
    EXPECT_EQ(alerts, "2024-03-05 14:12:09.123|3|Incident|0|0||the incident was controlled by flood, problem id=1, "
                      "last incident id=5\n");

    // An hour after the fifth, its kind is recorded again.
    gClock += 61 * kMinute;
    // The clock is now at minute 66, and the latest of the five was at minute 4, so none of them
    // counts any longer.
    EXPECT_TRUE(throwOne(101, "poolA"));
}

TEST_F(AdrTest, FloodControlDropsTheTwentySixthOfADayAndSurvivesARestart)
{
    open();
    // Steps of 50 minutes put at most two incidents into any hour, which keeps the hourly limit
    // out of play. The 25th falls at minute 1200 and the clock ends at 1250, still inside the
    // day's 1440.
    for (int i = 0; i < 25; i++) {
        ASSERT_TRUE(throwOne(7, "day")) << i;
        gClock += 50 * kMinute;
    }
    // Reopening shows that the counts are rebuilt from the files, not kept only in memory.
    adrDestory();
    open();
    EXPECT_FALSE(throwOne(7, "day"));
    // The daily limit marks the newest incident with 1, where the hourly one uses 2.
    EXPECT_EQ(at<CodUint32>(slot(file("incident"), 1024, 24), 4), 1u);
    // A day after the first, one slot frees.
    gClock = kStart + 24 * 60 * kMinute + 1;
    // One microsecond past 24 hours the first incident drops out, leaving 24 in the window.
    EXPECT_TRUE(throwOne(7, "day"));
}

TEST_F(AdrTest, ChecksumsAreVerifiedUnlessAllOnes)
{
    open();
    ASSERT_TRUE(throwOne(101, "a"));
    adrDestory();

    std::string head = file("incident").substr(0, 1024);
    // All ones means "not checked", so this header must be accepted although the sum is wrong. Any
    // other wrong value, such as the 12345 below, is corruption.
    put<CodUint32>(head, 0, 0xFFFFFFFFu);
    writeBack("incident", 0, head);
    open();
    adrDestory();

    put<CodUint32>(head, 0, 12345u);
    writeBack("incident", 0, head);
    EXPECT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), 2005u);
    std::string expected = "invalid file: " + (dir_ / "metadata/incident") + ", the reason: the file is corrupted";
    EXPECT_EQ(std::string(codGetLastErrorMsg()), expected);
    codCleanError();

    // An unchecked header that names slots outside the ring is refused too.
    put<CodUint32>(head, 0, 0xFFFFFFFFu);
    // With the checksum skipped, only the range check on the slot count stands between this header
    // and reads outside the file.
    put<CodUint32>(head, 4, 1000001u);
    writeBack("incident", 0, head);
    EXPECT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), 2005u);
    codCleanError();
    // Nothing was left open: the lock file is free.
    int fd = ::open((dir_ / "adr.pid").c_str(), O_RDWR);
    // Getting the lock proves that each failed open released what it had taken.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);

    // A header cut short.
    ASSERT_EQ(truncate((dir_ / "metadata/incident").c_str(), 100), 0);
    // At 100 bytes the file cannot supply the 1024-byte header, so this is reported as a read
    // problem with its own code and not as corruption.
    EXPECT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), 304u);
    codCleanError();
}

TEST_F(AdrTest, StartUpRemovesTheNewestProblemWhoseIncidentWasNeverWritten)
{
    open();
    ASSERT_TRUE(throwOne(101, "a"));
    adrDestory();
    // Problem 2 at slot 1, its only incident (2) never written.
    std::string p2(512, '\0');
    // Problem 2 is built by hand with first and last incident both 2 and a count of 1, while the
    // incident file ends at number 1. That is the state left by a stop between the two writes.
    put<CodUint32>(p2, 4, 2u);
    put<CodUint64>(p2, 8, 2u);
    put<CodUint64>(p2, 16, 2u);
    put<CodUint64>(p2, 24, 1u);
    memcpy(&p2[48], "ZORF 9", 6);
    seal(p2);
    writeBack("problem", 2 * 512, p2);
    std::string head(512, '\0');
    // The header must agree with the planted record: two slots used, position 3 next, last number
    // 2. Otherwise the repair would not see problem 2 as the newest.
    put<CodUint32>(head, 4, 2u);
    put<CodUint32>(head, 8, 3u);
    put<CodUint64>(head, 16, 2u);
    seal(head);
    writeBack("problem", 0, head);

    open();
    std::string prob = file("problem");
    // The repair steps the header back to 1, 2 and 1, so the slot and the number are both free
    // again.
    EXPECT_EQ(at<CodUint32>(prob, 4), 1u);
    EXPECT_EQ(at<CodUint32>(prob, 8), 2u);
    EXPECT_EQ(at<CodUint64>(prob, 16), 1u);
    // The next problem takes its place.
    ASSERT_TRUE(throwOne(9, ""));
    prob = file("problem");
    EXPECT_EQ(at<CodUint32>(slot(prob, 512, 1), 4), 2u);
    // The number 2 is used afresh for the problem, and its first incident is 2, since that
    // incident number had never been written.
    EXPECT_EQ(at<CodUint64>(slot(prob, 512, 1), 8), 2u);
}

TEST_F(AdrTest, StartUpOnlyWarnsAboutAnOlderProblem)
{
    open();
    ASSERT_TRUE(throwOne(101, "a"));
    adrDestory();
    std::string p1 = slot(file("problem"), 512, 0);
    // Because first incident 1 does exist, the problem is genuine and must be kept; only its last
    // incident is missing.
    put<CodUint64>(p1, 16, 2u);  // last incident 2, never written; first stays 1
    seal(p1);
    writeBack("problem", 512, p1);
    // The capture has to start before open(), since the warning is logged during start-up.
    LogCapture capture;
    open();
    EXPECT_TRUE(capture.contains("[ADR] incident 2 associated with the problem 1 was not written successfully"));
    EXPECT_EQ(at<CodUint64>(file("problem"), 16), 1u);
}

TEST_F(AdrTest, IncidentNotOnDiskIsReportedFalse)
{
    open();
    AdrManager* m = oxiGetAdrManager();
    // Writing to a descriptor opened read-only fails at once, which simulates a disk error without
    // harming the real file.
    int readOnly = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    LogCapture capture;
    struct Case {
        AdrFile* file;
        const char* logged;
    };
    for (const Case& c : {Case{&m->problem, "[ADR] failed to record problem, error: "},
                          Case{&m->incident, "[ADR] failed to record incident, error: "}}) {
        CodInt32 saved = c.file->handle;
        c.file->handle = readOnly;
        EXPECT_FALSE(throwOne(55, c.logged));
        // The real handle goes back before the checks, so that later writes and the close in
        // TearDown use the right descriptor.
        c.file->handle = saved;
        bool seen = false;
        for (const auto& l : capture.lines()) {
            // rfind with position 0 matches only at the start of the text; the system's error
            // wording after it may vary.
            seen = seen || (l.level == COD_LOG_LEVEL_ERROR && l.text.rfind(c.logged, 0) == 0);
        }
        EXPECT_TRUE(seen) << c.logged;
        codCleanError();
    }
    close(readOnly);
    // A failed write must not use up a number or a slot in the incident header on disk.
    EXPECT_EQ(at<CodUint64>(file("incident"), 16), 0u);
    EXPECT_TRUE(throwOne(55, "later"));
}

TEST_F(AdrTest, LibraryIncidentsArriveThroughTheDiagHook)
{
    open();
    const CodDiagHooks* hooks = codGetDiagHooks();
    ASSERT_NE(hooks, nullptr);
    ASSERT_NE(hooks->throwIncident, nullptr);
    // The library's finished message is stored in the comment field at offset 680, and the hook's
    // first argument at offset 16.
    hooks->throwIncident(4, 101, "ADR file buffer", "cannot allocate 5 bytes for x");
    std::string rec = slot(file("incident"), 1024, 0);
    EXPECT_EQ(at<CodUint32>(rec, 16), 4u);
    EXPECT_EQ(cstr(rec, 40, 128), "ADR file buffer");
    EXPECT_EQ(cstr(rec, 680, 256), "cannot allocate 5 bytes for x");
    adrDestory();
    // The hooks are fetched again because closing must withdraw the callback; otherwise library
    // errors would be sent to a closed repository.
    hooks = codGetDiagHooks();
    EXPECT_TRUE(hooks == nullptr || hooks->throwIncident == nullptr);
}

TEST_F(AdrTest, ConcurrentIncidentsAreAllCounted)
{
    open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 30; i++) {
                // Four threads with ten arguments each give 40 problems, and i % 10 brings each
                // argument up three times, so 120 incidents are expected.
                std::string arg = "t" + std::to_string(t) + "_" + std::to_string(i % 10);
                // Three of each key: all within flood control's limits.
                EXPECT_TRUE(oxiThrowIncident(static_cast<CodUint32>(t), 101, arg.data(), const_cast<CodChar*>("c")));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(at<CodUint64>(file("incident"), 16), 120u);
    std::string prob = file("problem");
    EXPECT_EQ(at<CodUint64>(prob, 16), 40u);
    // Adding up the counts of all 40 problems catches an update lost between threads, which the
    // header totals alone might hide.
    CodUint64 total = 0;
    for (size_t i = 0; i < 40; i++) {
        total += at<CodUint64>(slot(prob, 512, i), 24);
    }
    EXPECT_EQ(total, 120u);
}

// runName points at the caller's characters and does not copy them, so name must outlive the
// returned definition.
HmRunCheckDef runDef(const char* name)
{
    HmRunCheckDef def = {};
    def.checkId = 11;
    def.paramCount = 2;
    def.runName = {const_cast<CodChar*>(name), static_cast<CodUint32>(strlen(name)), 0};
    def.paramList[0] = {COD_TRUE, 1, 100};
    def.paramList[1] = {COD_TRUE, 2, 200};
    def.mode = HM_RUN_REACTIVE;
    return def;
}

TEST_F(AdrTest, RunsAreNamedOnceInAnyCase)
{
    open();
    HmRunCheckDef def = runDef("Check_1");
    CodUint32 runId = 0;
    // Starts at 99 so that the expected 0 proves the call wrote it. Run numbers count from 1, the
    // returned id is the slot and counts from 0.
    CodUint32 id = 99;
    ASSERT_EQ(adrInitHmRunRecord(&def, &runId, &id), 0);
    EXPECT_EQ(runId, 1u);
    EXPECT_EQ(id, 0u);
    // A run without a name is given one from its number, here "hm_run_2", which the lookup further
    // down finds.
    HmRunCheckDef unnamed = runDef("");
    ASSERT_EQ(adrInitHmRunRecord(&unnamed, &runId, &id), 0);
    EXPECT_EQ(runId, 2u);
    EXPECT_EQ(id, 1u);

    HmRunCheckDef again = runDef("CHECK_1");
    EXPECT_EQ(adrInitHmRunRecord(&again, &runId, &id), -1);
    EXPECT_EQ(codGetErrorCode(), 2242u);
    EXPECT_STREQ(codGetLastErrorMsg(), "CHECK_1 is invalid, reason: the name already exists");
    codCleanError();

    CodText find = {const_cast<CodChar*>("hm_run_2"), 8, 0};
    CodBool exists = COD_FALSE;
    ASSERT_EQ(adrReadHmRun(&find, &id, &exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(id, 1u);
    // Whole names are compared: the prefix "check_" must not find "Check_1".
    find = {const_cast<CodChar*>("check_"), 6, 0};
    ASSERT_EQ(adrReadHmRun(&find, &id, &exists), 0);
    EXPECT_FALSE(exists);

    // Takes the slot, not the run number, so 0 means run 1.
    ASSERT_EQ(adrUpdateHmRunRecord(0, 2005, HM_RUN_COMPLETED), 0);
    std::string run = slot(file("hm_run"), 512, 0);
    EXPECT_EQ(at<CodUint32>(run, 0), crc32c(run.substr(4)));
    EXPECT_EQ(at<CodUint32>(run, 4), 1u);
    EXPECT_EQ(at<CodUint32>(run, 8), 11u);
    EXPECT_EQ(at<CodUint32>(run, 16), 2005u);
    EXPECT_EQ(at<CodUint32>(run, 24), 1u);
    EXPECT_EQ(at<CodUint32>(run, 28), 5u);
    EXPECT_EQ(at<CodInt64>(run, 40), kStart);
    EXPECT_EQ(at<CodInt64>(run, 48), kStart);
    EXPECT_EQ(cstr(run, 64, 33), "Check_1");
    EXPECT_EQ(at<CodUint32>(run, 100), 2u);
    // Each parameter takes 12 bytes: the flag at 104, then 1 and 100 at 108 and 112; the second
    // starts at 116 with its values at 120 and 124.
    EXPECT_EQ(at<CodUint8>(run, 104), 1u);
    EXPECT_EQ(at<CodUint32>(run, 108), 1u);
    EXPECT_EQ(at<CodUint32>(run, 112), 100u);
    EXPECT_EQ(at<CodUint32>(run, 120), 2u);
    EXPECT_EQ(at<CodUint32>(run, 124), 200u);
    EXPECT_EQ(cstr(slot(file("hm_run"), 512, 1), 64, 33), "hm_run_2");
}

TEST_F(AdrTest, RunNamesThatAreNotPlainIdentifiersAreRefused)
{
    open();
    // Covers path parts, double dots, blanks, line breaks, format signs and a name of 33
    // characters, one over the limit. The name becomes part of a report's file name, so both entry
    // points must refuse it.
    const char* bad[] = {"../etc", "a/b", "a..b", "with space", "x\ny", "123456789012345678901234567890123", "%s%n"};
    for (const char* name : bad) {
        HmRunCheckDef def = runDef(name);
        CodUint32 runId = 0;
        CodUint32 id = 0;
        EXPECT_EQ(adrInitHmRunRecord(&def, &runId, &id), -1) << name;
        EXPECT_EQ(codGetErrorCode(), 2242u) << name;
        codCleanError();
        CodInt32 handle = -1;
        EXPECT_EQ(adrCreateRunReport(const_cast<CodChar*>("text"), const_cast<CodChar*>(name), &handle), -1) << name;
        EXPECT_EQ(codGetErrorCode(), 2242u) << name;
        codCleanError();
    }
    EXPECT_EQ(at<CodUint64>(file("hm_run"), 16), 0u);
    EXPECT_TRUE(fs::is_empty(dir_ / "hm"));
    // Exactly 32 characters, the longest that fits a 33-byte field with its terminator, using each
    // allowed kind of character.
    HmRunCheckDef ok = runDef("a.b-c_D9012345678901234567890123");
    CodUint32 runId = 0;
    CodUint32 id = 0;
    EXPECT_EQ(adrInitHmRunRecord(&ok, &runId, &id), 0);
}

TEST_F(AdrTest, FindingsOfARunAreSteppedThrough)
{
    open();
    oxiAddHmFinding(1, const_cast<CodChar*>("f1"), const_cast<CodChar*>("none"), const_cast<CodChar*>("found %d"), 1);
    oxiAddHmFinding(2, const_cast<CodChar*>("f2"), const_cast<CodChar*>("none"), const_cast<CodChar*>("found %d"), 2);
    oxiAddHmFinding(1, const_cast<CodChar*>("f3"), const_cast<CodChar*>("lost"), const_cast<CodChar*>("found %d"), 3);
    std::vector<std::string> seen;
    // The id is a cursor: 0 starts the search, each call moves it to the run's next finding, and 0
    // comes back at the end. Finding 2 belongs to run 2, so the cursor goes from 1 to 3.
    CodUint32 id = 0;
    do {
        ASSERT_EQ(adrReadHmFinding(1, &id), 0);
        if (id != 0) {
            // The record lies in the manager's shared buffer, which the next read reuses, so its
            // texts are copied out at once.
            auto* rec = reinterpret_cast<AdrHmFinding*>(oxiGetAdrManager()->hmFinding.buffer);
            seen.push_back(std::string(rec->name) + ":" + rec->description + ":" + rec->damageDecription);
        }
    } while (id != 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"f1:found 1:none", "f3:found 3:lost"}));

    std::string f = slot(file("hm_finding"), 2048, 2);
    EXPECT_EQ(at<CodUint32>(f, 0), crc32c(f.substr(4)));
    EXPECT_EQ(at<CodUint32>(f, 4), 3u);
    EXPECT_EQ(at<CodUint64>(f, 8), 1u);
    EXPECT_EQ(at<CodInt64>(f, 16), kStart);
    EXPECT_EQ(cstr(f, 24, 33), "f3");
    EXPECT_EQ(cstr(f, 57, 1024), "found 3");
    EXPECT_EQ(cstr(f, 1081, 512), "lost");
}

TEST_F(AdrTest, ReportIsWrittenOnce)
{
    open();
    CodInt32 handle = -1;
    ASSERT_EQ(adrCreateRunReport(const_cast<CodChar*>("report one"), const_cast<CodChar*>("run_1"), &handle), 0);
    EXPECT_GE(handle, 0);
    // The caller owns the returned descriptor and has to close it.
    close(handle);
    handle = -1;
    // An existing report counts as success, but the handle stays at -1 and the first text is kept.
    // Callers must look at the handle before using it.
    ASSERT_EQ(adrCreateRunReport(const_cast<CodChar*>("report two"), const_cast<CodChar*>("run_1"), &handle), 0);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(readAll(dir_ / "hm/hmreport_run_1.hm"), "report one");
}

// A closed repository leaves no folder to name: reports and trace names are refused rather than
// made at the root folder.
TEST_F(AdrTest, ClosedRepositoryNamesNoFiles)
{
    open();
    adrDestory();
    EXPECT_STREQ(oxiGetAdrPath(), "");
    CodInt32 handle = -1;
    EXPECT_EQ(adrCreateRunReport(const_cast<CodChar*>("report"), const_cast<CodChar*>("run_2"), &handle), -1);
    // The untouched handle tells the caller that there is nothing to close.
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_CREATE_FILE);
    codCleanError();
    FileName name;
    EXPECT_EQ(oxiGenDeadLockTracePath(name, const_cast<CodChar*>("inst1"), 12), nullptr);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_CREATE_FILE);
    codCleanError();
}

TEST_F(AdrTest, DeadLockTraceName)
{
    std::string withSlash = path_ + "/";
    // Naming the directory is enough for building paths. The trailing slash must be trimmed, or
    // the result would contain a double one.
    ASSERT_EQ(oxiInitAdr(withSlash.data(), nullptr, COD_TRUE, COD_TRUE), 0);
    FileName name;
    ASSERT_EQ(oxiGenDeadLockTracePath(name, const_cast<CodChar*>("inst1"), 12), name);
    EXPECT_EQ(std::string(name), path_ + "/trace/inst1_zor_12.trc");
    // A name that does not fit gives null instead of a shortened path, which could point at
    // another instance's trace.
    std::string longHome(250, 'h');
    EXPECT_EQ(oxiGenDeadLockTracePath(name, longHome.data(), 1), nullptr);
    codCleanError();
}

}  // namespace
