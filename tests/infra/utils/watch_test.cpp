// The inotify file watcher and how its failures are reported.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_watch.h"

namespace {

// Drives the inotify wrappers and checks what they report when a watch cannot be added. The
// fixture swaps in a log callback and an incident hook that append to two global lists, so a test
// acts first and then reads back the lines and incidents it caused. One test watches a real file,
// one fails on a missing path, and the last sets errno by hand and calls the reporter directly.
// The reporter takes its reason from errno and must leave errno unchanged.
struct Logged {
    CodLogLevel level;
    std::string text;
};
struct Incident {
    CodError code;
    std::string arg;
    std::string message;
};
// The callbacks are plain functions with no context argument, so what they capture has to live in
// globals, emptied in SetUp.
std::vector<Logged> gLines;
std::vector<Incident> gIncidents;

void captureLog(CodLogLevel level, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    gLines.push_back({level, buf});
}

// Both strings are copied into std::string, so neither may be null.
void captureIncident(CodUint32, CodError code, const CodChar* arg, const CodChar* message)
{
    errno = 0;  // the reporter must restore errno whatever the repository does
    gIncidents.push_back({code, arg, message});
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLines.clear();
        gIncidents.clear();
        level_ = codGetLogLevel();
        // The lowest threshold keeps the level filter from dropping warnings or errors before they
        // reach captureLog.
        codSetLogLevel(COD_LOG_LEVEL_TRACE);
        codSetLogCallback(captureLog);
        hooks_.throwIncident = captureIncident;
        codSetDiagHooks(&hooks_);
    }
    void TearDown() override
    {
        // The installed pointer refers to a member of this fixture, so it must be withdrawn before
        // the fixture is destroyed.
        codSetDiagHooks(nullptr);
        codResetLogCallback();
        codSetLogLevel(level_);
        codCleanError();
    }
    CodDiagHooks hooks_{};
    CodLogLevel level_ = COD_LOG_LEVEL_ERROR;
};

TEST_F(WatchTest, WatchesAttributeChanges)
{
    std::string path = ::testing::TempDir() + "zor_watch_" + std::to_string(getpid());
    std::ofstream(path) << "x";
    CodInt32 fd = oxiInitWatcher();
    ASSERT_GE(fd, 0);
    CodInt32 wd = oxiWatchFile(fd, path.c_str());
    ASSERT_GE(wd, 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // The buffer is read back as an inotify_event, so it needs that type's alignment.
    alignas(struct inotify_event) char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    ASSERT_GT(n, 0) << "the event is queued by the time chmod returns";
    auto* event = reinterpret_cast<struct inotify_event*>(buf);
    EXPECT_EQ(event->wd, wd);
    EXPECT_NE(event->mask & IN_ATTRIB, 0u);
    // The first read drained the queue. A second one must fail at once with EAGAIN; a blocking
    // descriptor would hang the test here.
    EXPECT_EQ(read(fd, buf, sizeof(buf)), -1) << "non-blocking";
    EXPECT_EQ(errno, EAGAIN);
    oxiUnwatchFile(fd, wd);
    close(fd);
    std::filesystem::remove(path);
    EXPECT_TRUE(gIncidents.empty());
}

TEST_F(WatchTest, MissingFileRaisesTheWatcherFault)
{
    CodInt32 fd = oxiInitWatcher();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(oxiWatchFile(fd, "/nonexistent/zor/file"), -1);
    // Checked before close and the other calls, which could change errno. captureIncident has set
    // it to 0 in the meantime, so ENOENT here shows that it was restored.
    EXPECT_EQ(errno, ENOENT) << "errno survives the report";
    close(fd);
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].level, COD_LOG_LEVEL_ERROR);
    // The doubled comma is expected: ENOENT has no reason text of its own, so "watch, " is
    // followed directly by ", error message: ". The incident message below ends after the first
    // comma.
    EXPECT_EQ(gLines[0].text, std::string("failed to add inotify watch, , error message: ") + codSysErrDesc(ENOENT));
    ASSERT_EQ(gIncidents.size(), 1u);
    EXPECT_EQ(gIncidents[0].code, 209u);
    EXPECT_EQ(gIncidents[0].arg, "errno=2");
    EXPECT_EQ(gIncidents[0].message, "failed to add inotify watch, ");
}

TEST_F(WatchTest, ReasonsByErrno)
{
    struct Case {
        int err;
        CodLogLevel level;
        const char* line;      // before the system error text for ERROR lines
        CodError fault;        // 0: no incident
        const char* message;
    };
    // EBADF and EINVAL are logged without an incident. EMFILE, ENOMEM and ENAMETOOLONG log an
    // error and raise 209. ENOSPC is a warning with a [MONITOR] prefix and no system error text,
    // and raises 210.
    const Case cases[] = {
        {EBADF, COD_LOG_LEVEL_ERROR, "m, , error message: ", 0, nullptr},
        {EINVAL, COD_LOG_LEVEL_ERROR, "m, , error message: ", 0, nullptr},
        {EMFILE, COD_LOG_LEVEL_ERROR,
         "m, the user limit on the total number of watchers has been reached, error message: ", 209,
         "m, the user limit on the total number of watchers has been reached"},
        {ENOMEM, COD_LOG_LEVEL_ERROR, "m, insufficient kernel memory is available, error message: ", 209,
         "m, insufficient kernel memory is available"},
        {ENAMETOOLONG, COD_LOG_LEVEL_ERROR, "m, file name is too long, error message: ", 209,
         "m, file name is too long"},
        {ENOSPC, COD_LOG_LEVEL_WARN,
         "[MONITOR] m, the user limit on the total number of watches was reached or the kernel failed to allocate a "
         "needed resource",
         210,
         "m, the user limit on the total number of watches was reached or the kernel failed to allocate a needed "
         "resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // SetUp runs once for the whole table, so the lists are emptied per row to keep the size
        // checks at one.
        gLines.clear();
        gIncidents.clear();
        // errno is the hidden input of the call, so it is set last, after the clearing.
        errno = c.err;
        oxiDealWithWatchErr("m");
        EXPECT_EQ(errno, c.err);
        ASSERT_EQ(gLines.size(), 1u);
        EXPECT_EQ(gLines[0].level, c.level);
        std::string expected = c.line;
        if (c.level == COD_LOG_LEVEL_ERROR) {
            expected += codSysErrDesc(c.err);
        }
        EXPECT_EQ(gLines[0].text, expected);
        // Rows without a fault carry a null message, which must not be compared with a
        // std::string.
        if (c.fault == 0) {
            EXPECT_TRUE(gIncidents.empty());
        } else {
            ASSERT_EQ(gIncidents.size(), 1u);
            EXPECT_EQ(gIncidents[0].code, c.fault);
            EXPECT_EQ(gIncidents[0].arg, "errno=" + std::to_string(c.err));
            EXPECT_EQ(gIncidents[0].message, c.message);
        }
    }
}

}  // namespace
