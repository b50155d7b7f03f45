// The alert log and the listener log: the exact line, the event table, cutting, re-creation of a
// removed file, the memory pools' hook and listener batches (also malformed ones). TZ is UTC.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "adr/oxi_alert.h"
#include "adr/oxi_lsnr_log.h"
#include "error/oxi_error_base.h"
#include "infra/log_capture.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "memory/oxi_memory_internal.h"

namespace {

namespace fs = std::filesystem;

// 2024-03-05 14:07:09.123456 UTC
constexpr CodDate kNow = 1709647629123456LL;

// Cuts at each line feed and leaves the feed out, so "a\n\nb\n" gives "a", "" and "b". start
// stands just past the last feed found; if text goes on after it, the check on the size fails and
// that tail is left out of the result. Empty text gives no lines and passes, which the test of a
// closed log relies on.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
    return out;
}

// Builds the input of lsnrLogWrite: each record is its length as a raw CodUint32 in the machine's
// byte order, followed by that many bytes, with no separator or terminator. An empty record is
// therefore a bare length of 0, and a record may hold any byte, line feeds included.
std::string batch(const std::vector<std::string>& records)
{
    std::string out;
    for (const std::string& r : records) {
        CodUint32 len = static_cast<CodUint32>(r.size());
        out.append(reinterpret_cast<const char*>(&len), sizeof(len));
        out += r;
    }
    return out;
}

class AlertLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock stands still, so each line of a test carries the same time. The logs print
        // milliseconds, so .123456 becomes .123 in the expected texts.
        timer_.now = kNow;
        fs::create_directories(dir_ / "log/alert");
        fs::create_directories(dir_ / "log/listener");
        path_ = dir_.path();
    }
    void TearDown() override
    {
        // doAlert takes no clock as an argument, so the log works with what oxiInitAlert was
        // given. Both logs are closed here, while timer_ and dir_ still exist.
        oxiCloseAlert();
        oxiCloseLsnrLog();
        // A test may hand in an event table that lives on its own stack. Pointing back to
        // gAlertDBEvent keeps a later test from seeing a table that is gone.
        gAlertEvent = gAlertDBEvent;
    }
    std::vector<std::string> alertLines() const { return splitLines(readAll(dir_ / "log/alert/alert.log")); }
    std::vector<std::string> lsnrLines() const { return splitLines(readAll(dir_ / "log/listener/listener.log")); }

    // Declared first, so the time zone is set before the other members are built and restored
    // after they are destroyed. The expected lines hold 14:07:09 only under UTC.
    ScopedEnv tz_{"TZ", "UTC"};
    TempDir dir_;
    // The init functions are called with path_.data(), a mutable pointer, so the fixture keeps its
    // own string and not just the folder object.
    std::string path_;
    CodTimer timer_{};
};

TEST_F(AlertLogTest, LineHasTheHeadAndTheText)
{
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, nullptr), 0);
    // The text of the event supplies its own bar: what stands before it fills the sixth field.
    // Here nothing does, hence the "||" in the expected line, while the next call puts lockType=3
    // there. ALERT_REPORT is written as 0 and ALERT_CLEAR as 1.
    doAlert(ALERT_EVENT_SPACE_FULL, ALERT_REPORT, 7, 42, "|tablespace %s is full", "USERS");
    // 65535 and 18446744073709551615 are the largest 16-bit and 64-bit unsigned values; they must
    // be printed in full and without a sign.
    doAlert(ALERT_EVENT_DEAD_LOCK, ALERT_CLEAR, 65535, 18446744073709551615ull, "lockType=%u|found %s dead lock, more info in %s",
            3u, "row", "x.trc");
    EXPECT_EQ(alertLines(), (std::vector<std::string>{
                                "2024-03-05 14:07:09.123|7|SpaceFull|42|0||tablespace USERS is full",
                                "2024-03-05 14:07:09.123|65535|DeadLock|18446744073709551615|1|lockType=3|found row dead "
                                "lock, more info in x.trc",
                            }));
    struct stat st;
    ASSERT_EQ(stat((dir_ / "log/alert/alert.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AlertLogTest, EventTableRows)
{
    struct Row {
        CodUint32 id;
        const char* name;
        const char* fmt;
    };
    // A sample of rows with the exact names and formats. The formats matter beyond their wording:
    // their conversions must fit the arguments that callers of doAlert pass.
    const Row rows[] = {
        {0, "DeadLock", "lockType=%u|found %s dead lock, more info in %s"},
        {3, "vgdFull", "|insert buffer is full"},
        {4, "Incident", "|the incident was controlled by flood, problem id=%u, last incident id=%lu"},
        {8, "MemoryPoolExhausted", "|%s memory pool is exhausted"},
        {11, "DistributeNodeDisconnect", "|the distribute node of %u is disconnect"},
        {16, "ExceedIdleTime", "|session killed because exceed profile limit idle_time, sid=(%d, %d), inst = %d"},
        {17, "RsrcPlanNotExists", "|plan %s of resource manager does not exist"},
        {19, "ConditionFailover", "|database condition failover is triggered, and the database will be shutdown abort"},
    };
    for (const Row& r : rows) {
        AlertDef* def = oxiGetAlertDef(r.id);
        ASSERT_NE(def, nullptr) << r.id;
        EXPECT_EQ(def->id, r.id);
        EXPECT_STREQ(def->name, r.name);
        EXPECT_STREQ(def->contentFmt, r.fmt);
    }
    // The id is also the position in the table, so a row put in the wrong place or left out breaks
    // the lookup for the rows after it. The count itself is the first id without a row and must
    // give null.
    for (CodUint32 id = 0; id < ALERT_EVENT_COUNT; id++) {
        EXPECT_EQ(oxiGetAlertDef(id)->id, id);
    }
    EXPECT_EQ(oxiGetAlertDef(ALERT_EVENT_COUNT), nullptr);
}

TEST_F(AlertLogTest, HostTableAndUnknownEvents)
{
    // A host may bring its own table; the line then takes the name "Mine" for event 0, which is
    // "DeadLock" in the built-in table.
    AlertDef mine[] = {{0, "Mine", "|%s"}};
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, mine), 0);
    doAlert(0, ALERT_REPORT, 1, 2, "|%s", "text");
    // Back to the built-in table, so that the two ids below are unknown by its range: -1 lies
    // below it and ALERT_EVENT_COUNT, which is 20, just past its end.
    gAlertEvent = gAlertDBEvent;
    // An unknown event goes to the run log; the library prints nothing on the program's output.
    LogCapture log;
    testing::internal::CaptureStdout();
    doAlert(-1, ALERT_REPORT, 1, 2, "|never");
    doAlert(ALERT_EVENT_COUNT, ALERT_REPORT, 1, 2, "|never");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.contains("alert event -1 is unknown"));
    EXPECT_TRUE(log.contains("alert event 20 is unknown"));
    // Only the first call left a line; the two unknown events added nothing to the alert log.
    EXPECT_EQ(alertLines(), (std::vector<std::string>{"2024-03-05 14:07:09.123|1|Mine|2|0||text"}));
}

// A line break inside a text cannot start a record of its own: each is kept as a backslash and a
// letter, in both logs.
TEST_F(AlertLogTest, LineBreaksInTextsCannotForgeRecords)
{
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, nullptr), 0);
    ASSERT_EQ(oxiInitLsnrLog(path_.data(), &timer_), 0);
    struct Case {
        std::string text;
        std::string written;
    };
    // A complete, well-formed record. If the break before it were written as it is, a reader of
    // the log could not tell it from a real alert.
    const std::string forged = "2024-03-05 14:07:09.123|0|DeadLock|0|0||forged";
    // Each break is replaced on its own, so "\r\n" becomes the four characters \r\n and not one
    // mark. A text that is nothing but a break still gives exactly one line.
    const Case cases[] = {
        {"USERS\n" + forged, "USERS\\n" + forged},
        {"USERS\r" + forged, "USERS\\r" + forged},
        {"a\r\nb\n\n", "a\\r\\nb\\n\\n"},
        {"\n", "\\n"},
    };
    std::vector<std::string> alerts;
    std::vector<std::string> records;
    for (const Case& c : cases) {
        doAlert(ALERT_EVENT_SPACE_FULL, ALERT_REPORT, 7, 42, "|tablespace %s is full", c.text.c_str());
        alerts.push_back("2024-03-05 14:07:09.123|7|SpaceFull|42|0||tablespace " + c.written + " is full");
        records.push_back(c.text);
    }
    // The four texts travel in one batch, so the check also shows that the escapes, which lengthen
    // the output, do not shift the place where the next record is read.
    std::string b = batch(records);
    lsnrLogWrite(b.data(), static_cast<CodUint32>(b.size()));
    EXPECT_EQ(alertLines(), alerts);
    std::vector<std::string> lsnr;
    for (const Case& c : cases) {
        lsnr.push_back(c.written);
    }
    EXPECT_EQ(lsnrLines(), lsnr);

    // Escaping never makes a line longer than the cut: the line with its line feed stays 2000 bytes.
    ASSERT_EQ(truncate((dir_ / "log/listener/listener.log").c_str(), 0), 0);
    // 3000 line feeds would be 6000 characters once escaped, three times what a line may hold.
    std::string breaks = batch({std::string(3000, '\n')});
    lsnrLogWrite(breaks.data(), static_cast<CodUint32>(breaks.size()));
    std::string file = readAll(dir_ / "log/listener/listener.log");
    // An upper bound rather than an exact size: 1999 is odd and an escape takes two characters, so
    // the text may end at 1998 if pairs are kept whole. The next check wants one line feed only,
    // at the very end.
    EXPECT_LE(file.size(), 2000u);
    EXPECT_EQ(file.find('\n'), file.size() - 1);
}

TEST_F(AlertLogTest, LongTextIsCutTo1999Bytes)
{
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, nullptr), 0);
    std::string text(5000, 'x');
    doAlert(ALERT_EVENT_FORCE_SHUTDOWN, ALERT_REPORT, 1, 1, "|database will be forced to exit, the reason: %s", text.c_str());
    std::string file = readAll(dir_ / "log/alert/alert.log");
    // The head counts towards the limit: head and text together keep 1999 bytes, and the line feed
    // is byte 2000. The line feed must survive the cut, or the next record would run on in the
    // same line.
    ASSERT_EQ(file.size(), 2000u);
    EXPECT_EQ(file.back(), '\n');
    EXPECT_EQ(file.find('\n'), 1999u);
}

TEST_F(AlertLogTest, RemovedLogIsCreatedAgain)
{
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, nullptr), 0);
    doAlert(ALERT_EVENT_VGD_FULL, ALERT_REPORT, 1, 0, "|insert buffer is full");
    // The log is still open when its name is taken away. The next call has to put the file back
    // under the same path; the first line goes with the removed file, so only the second is
    // expected.
    ASSERT_EQ(unlink((dir_ / "log/alert/alert.log").c_str()), 0);
    doAlert(ALERT_EVENT_CURSOR_EXHAUSTED, ALERT_REPORT, 2, 0, "|dict cursor is exhausted");
    EXPECT_EQ(alertLines(), (std::vector<std::string>{"2024-03-05 14:07:09.123|2|CursorExhausted|0|0||dict cursor is exhausted"}));
    struct stat st;
    ASSERT_EQ(stat((dir_ / "log/alert/alert.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AlertLogTest, OpenMakesItsFolderAndAfterCloseLinesAreDropped)
{
    // Both logs make their folders under an existing base path, as the other logs do.
    TempDir empty;
    std::string p = empty.path();
    ASSERT_EQ(oxiInitAlert(p.data(), &timer_, nullptr), 0);
    ASSERT_EQ(oxiInitLsnrLog(p.data(), &timer_), 0);
    doAlert(ALERT_EVENT_VGD_FULL, ALERT_REPORT, 1, 0, "|insert buffer is full");
    EXPECT_EQ(splitLines(readAll(empty / "log/alert/alert.log")),
              (std::vector<std::string>{"2024-03-05 14:07:09.123|1|vgdFull|0|0||insert buffer is full"}));
    EXPECT_TRUE(fs::exists(empty / "log/listener/listener.log"));
    oxiCloseAlert();
    oxiCloseLsnrLog();
    // A base path that does not exist is not made, nor a folder where a file stands.
    std::string missing = empty / "none";
    EXPECT_EQ(oxiInitAlert(missing.data(), &timer_, nullptr), -1);
    EXPECT_FALSE(fs::exists(missing));
    TempDir blocked;
    // A plain file named "log" stands where the folder is needed, so the listener log cannot make
    // its path and must report -1.
    blocked.write("log", "");
    std::string b = blocked.path();
    EXPECT_EQ(oxiInitLsnrLog(b.data(), &timer_), -1);
    codCleanError();
    std::string longPath(255, 'a');
    EXPECT_EQ(oxiInitAlert(longPath.data(), &timer_, nullptr), -1);

    // After the failed attempts a good path must still open. The alert sent after the close is
    // then dropped without any harm to the caller.
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, nullptr), 0);
    oxiCloseAlert();
    doAlert(ALERT_EVENT_VGD_FULL, ALERT_REPORT, 1, 0, "|insert buffer is full");
    EXPECT_TRUE(alertLines().empty());
}

TEST_F(AlertLogTest, MemoryPoolsWriteThroughTheAlertLogWhileItIsOpen)
{
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, nullptr), 0);
    // The setter hands back the hook that was in place, so passing null is the way to read it.
    // That also removes it, which is why it is put back two lines below.
    CodMpoolAlertHook hook = codSetMpoolAlertHook(nullptr);
    EXPECT_EQ(hook, doAlert);
    codSetMpoolAlertHook(hook);
    hook(ALERT_EVENT_MEMPOOL_EXHAUSTED, ALERT_REPORT, 0, 0, "|%s memory pool is exhausted", "SQL");
    EXPECT_EQ(alertLines(),
              (std::vector<std::string>{"2024-03-05 14:07:09.123|0|MemoryPoolExhausted|0|0||SQL memory pool is exhausted"}));
    oxiCloseAlert();
    // Closing the log must take the hook away as well, or the pools would go on calling into a
    // closed log.
    EXPECT_EQ(codSetMpoolAlertHook(nullptr), nullptr);
}

TEST_F(AlertLogTest, ConcurrentLinesDoNotMix)
{
    ASSERT_EQ(oxiInitAlert(path_.data(), &timer_, nullptr), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            // Each thread writes 300 copies of its own letter, so a line put together from two
            // threads shows up as a mix of letters.
            std::string text(300, static_cast<char>('a' + t));
            for (int i = 0; i < 100; i++) {
                doAlert(ALERT_EVENT_SPACE_FULL, ALERT_REPORT, static_cast<CodUint16>(t), static_cast<CodUint64>(i),
                        "|tablespace %s is full", text.c_str());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::vector<std::string> lines = alertLines();
    ASSERT_EQ(lines.size(), 400u);
    for (const std::string& l : lines) {
        size_t bar = l.find("||tablespace ");
        ASSERT_NE(bar, std::string::npos) << l;
        // "||tablespace " is 13 characters long, so the 300 letters start at bar + 13 and the
        // fixed ending follows directly after them.
        std::string text = l.substr(bar + 13, 300);
        EXPECT_EQ(text, std::string(300, text[0]));
        EXPECT_EQ(l.substr(bar + 13 + 300), " is full");
    }
}

TEST(AlertCleanable, ThirtyPerCentFree)
{
    struct Case {
        CodBool alerted;
        CodUint32 total;
        CodUint32 free;
        CodBool expected;
    };
    // The limit of 30 per cent is inclusive: 3 of 10 and 30 of 100 pass, 29 of 100 does not. Small
    // totals must not be rounded in favour: 1 of 3 is 33 per cent and passes, 2 of 7 is 28 and
    // does not. Without an earlier alert, or with a total of 0, the answer is false.
    const Case cases[] = {
        {COD_TRUE, 10, 3, COD_TRUE},   {COD_TRUE, 10, 2, COD_FALSE},  {COD_FALSE, 10, 10, COD_FALSE},
        {COD_TRUE, 3, 1, COD_TRUE},    {COD_TRUE, 7, 2, COD_FALSE},   {COD_TRUE, 0, 0, COD_FALSE},
        {COD_TRUE, 100, 29, COD_FALSE}, {COD_TRUE, 100, 30, COD_TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alertCleanable(c.alerted, c.total, c.free), c.expected) << c.total << " " << c.free;
    }
}


TEST_F(AlertLogTest, ListenerBatchesBecomeLines)
{
    ASSERT_EQ(oxiInitLsnrLog(path_.data(), &timer_), 0);
    std::string b = batch({"first", "", "third record"});
    lsnrLogWrite(b.data(), static_cast<CodUint32>(b.size()));
    // The size decides, not the bytes behind the pointer: a batch of size 0 writes nothing.
    lsnrLogWrite(b.data(), 0);
    // The first record is cut to 1999 bytes in the log, but the reader must still step over all
    // 2500 bytes to find "after".
    std::string big = batch({std::string(2500, 'y'), "after"});
    lsnrLogWrite(big.data(), static_cast<CodUint32>(big.size()));
    EXPECT_EQ(lsnrLines(), (std::vector<std::string>{"first", "", "third record", std::string(1999, 'y'), "after"}));
}

TEST_F(AlertLogTest, ListenerRecordPastTheBatchEndIsNotRead)
{
    ASSERT_EQ(oxiInitLsnrLog(path_.data(), &timer_), 0);
    LogCapture capture;
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // Three ways to be malformed, the first two after a good record that must still be written: a
    // length of 1000000 with 3 bytes behind it, and a batch that ends inside the length field
    // itself.
    std::string overlong = batch({"ok"});
    CodUint32 huge = 1000000;
    overlong.append(reinterpret_cast<const char*>(&huge), sizeof(huge));
    overlong += "abc";
    std::string shortHead = batch({"ok"}) + std::string("\x01\x00", 2);
    std::string exact = batch({"ok"});
    // Raises the length from 2 to 3 by changing its lowest byte, which comes first on a
    // little-endian machine. No part of such a record is written, so this case expects no lines.
    exact[0] = 3;  // one byte past the end
    const Case cases[] = {{overlong, {"ok"}}, {shortHead, {"ok"}}, {exact, {}}};
    for (const Case& c : cases) {
        ASSERT_EQ(truncate((dir_ / "log/listener/listener.log").c_str(), 0), 0);
        // A heap copy of exactly the batch's size: a read past it would be caught.
        std::vector<char> heap(c.bytes.begin(), c.bytes.end());
        lsnrLogWrite(heap.data(), static_cast<CodUint32>(heap.size()));
        EXPECT_EQ(lsnrLines(), c.lines);
    }
    size_t warns = 0;
    for (const auto& l : capture.lines()) {
        // The comparison adds 0 or 1, so warns counts the matching lines; one is expected for each
        // of the three malformed batches.
        warns += l.level == COD_LOG_LEVEL_WARN && l.text.find("runs past the batch end") != std::string::npos;
    }
    EXPECT_EQ(warns, 3u);
}

}  // namespace
