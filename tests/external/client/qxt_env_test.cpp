// The environment and its supervision of the stand-in module: start, heartbeat, relaunch,
// shutdown, the retry back-off and the statistics view state.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdarg.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qxt_test_host.h"

namespace {

struct LogLine {
    CodLogLevel level;
    CodInt32 code;
    std::string text;
};
// Guards gLog, because the callback can run on the environment's thread while a test reads the
// lines.
std::mutex gLogMutex;
std::vector<LogLine> gLog;

// Formats into the local buffer before taking the lock, so the mutex is held only for the append.
// Text beyond 511 characters is cut.
void captureLog(CodLogLevel level, CodInt32 errcode, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> guard(gLogMutex);
    gLog.push_back({level, errcode, buf});
}

size_t logCount(CodInt32 code)
{
    std::lock_guard<std::mutex> guard(gLogMutex);
    size_t n = 0;
    for (const LogLine& l : gLog) {
        n += l.code == code ? 1 : 0;
    }
    return n;
}

// Children of this process running the stand-in, ended or not.
int moduleChildren()
{
    int count = 0;
    // Returns -1 when the process table cannot be read, so that an expectation of zero children
    // fails instead of passing unnoticed.
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* e = readdir(dir)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // A stat line reads like "412 (qxt_server) S 400 ...". The name may itself hold blanks or
        // parentheses, so the fields are taken from behind the last one: close + 2 skips ") " and
        // the scan yields state 'S' and parent 400. An ended child keeps its entry until it is
        // reaped, so it still counts.
        size_t close = line.rfind(')');
        if (close == std::string::npos || line.find("(qxt_server)") == std::string::npos) {
            continue;
        }
        char state;
        int ppid;
        if (sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid()) {
            count++;
        }
    }
    closedir(dir);
    return count;
}

class QxtEnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            // gLog outlives a single test and is emptied here. The inner scope gives the mutex
            // back before captureLog, which takes the same one, is installed.
            std::lock_guard<std::mutex> guard(gLogMutex);
            gLog.clear();
        }
        savedLevel = codGetLogLevel();
        codSetLogLevel(COD_LOG_LEVEL_INFO);
        codSetLogCallback(captureLog);
        host.setScript("");
        // Has to be set before a test creates its environment, since a child process takes its
        // variables when it starts.
        setenv("QXT_SERVER_SCRIPT", host.script().c_str(), 1);
    }
    void TearDown() override
    {
        // The environment goes first, while the log callback and the script variable it may still
        // use are in place. The pointer is null here when a test destroyed the environment itself
        // or its creation failed.
        qxtDestroyEnv(env);
        env = nullptr;
        codResetLogCallback();
        codSetLogLevel(savedLevel);
        unsetenv("QXT_SERVER_SCRIPT");
    }
    QxtProfile profile(const std::string& home, const std::string& data)
    {
        // The profile only points at these texts, so they are kept in the fixture. A second call
        // overwrites them and with them what an earlier profile points at.
        homeText = home;
        dataText = data;
        QxtProfile p{};
        p.homePath = homeText.c_str();
        p.dataPath = dataText.c_str();
        p.conns = 4;
        return p;
    }
    // Expected to be 0 for the first module and to rise with the starts that follow, which lets a
    // test wait for a relaunch.
    CodUint32 age() const { return qxtEnvServerAge(env); }

    QxtHome host;
    QxtEnv* env = nullptr;
    std::string homeText;
    std::string dataText;
    CodLogLevel savedLevel = COD_LOG_LEVEL_INFO;
};

TEST_F(QxtEnvTest, StartsTheModuleAndHeartbeats)
{
    QxtProfile p = profile(host.home(), host.data());
    int handler = 0;
    ASSERT_EQ(qxtCreateEnv(&p, &handler, &env), 0) << codGetErrorMsg();
    EXPECT_EQ(std::string(env->ipcUrl), host.url());
    EXPECT_EQ(env->connMngr.count, 16u);
    EXPECT_EQ(env->handler, &handler);
    EXPECT_STREQ(env->daemonThread.name, "qxt daemon");
    // The profile's texts are the environment's own copies.
    homeText.assign(homeText.size(), 'x');
    EXPECT_EQ(std::string(env->profile.homePath), host.home());
    ASSERT_TRUE(QxtHome::waitFor([this] { return qxtCheckServerActive(env); }));
    EXPECT_EQ(age(), 0u);
    EXPECT_EQ(moduleChildren(), 1);

    // Socket 0600 in a 0700 folder.
    struct stat st;
    ASSERT_EQ(stat(host.socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((host.data() + "/instance").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A module that answers with errors is inactive but, alive, not relaunched at once.
    host.setScript("error 1 7312 busy\n");
    ASSERT_TRUE(QxtHome::waitFor([this] { return !qxtCheckServerActive(env); }));
    EXPECT_EQ(moduleChildren(), 1);
    host.setScript("");
    ASSERT_TRUE(QxtHome::waitFor([this] { return qxtCheckServerActive(env); }));

    // Destroyed here and not in TearDown so that the process table can be checked afterwards: the
    // module must have ended and been reaped by the time the call returns, as even an unreaped
    // child would be counted.
    qxtDestroyEnv(env);
    env = nullptr;
    EXPECT_EQ(moduleChildren(), 0);
}

TEST_F(QxtEnvTest, ModuleThatEndsIsRelaunchedWithoutPilingUp)
{
    host.setScript("exit_after_heartbeats 2\n");
    QxtProfile p = profile(host.home(), host.data());
    ASSERT_EQ(qxtCreateEnv(&p, nullptr, &env), 0) << codGetErrorMsg();
    // Holds the highest number of children seen at any poll. A module started before the previous
    // one was reaped would show up as 2, while 0 is normal between two runs.
    int most = 0;
    ASSERT_TRUE(QxtHome::waitFor([&] {
        most = std::max(most, moduleChildren());
        return age() >= 3;
    }));
    EXPECT_LE(most, 1);
    host.setScript("");
    ASSERT_TRUE(QxtHome::waitFor([this] { return qxtCheckServerActive(env); }));
}

TEST_F(QxtEnvTest, ShutdownStopsTheModule)
{
    QxtProfile p = profile(host.home(), host.data());
    ASSERT_EQ(qxtCreateEnv(&p, nullptr, &env), 0) << codGetErrorMsg();
    ASSERT_TRUE(QxtHome::waitFor([this] { return qxtCheckServerActive(env); }));
    // The wait below needs both conditions: an active module alone could still be the old one, and
    // a higher age alone does not show that the new one answers.
    qxtShutdown(env);
    EXPECT_EQ(codGetErrorCode(), 0u);
    // The module ends, is reaped and started again under a new age.
    ASSERT_TRUE(QxtHome::waitFor([this] { return age() >= 1 && qxtCheckServerActive(env); }));
    EXPECT_EQ(moduleChildren(), 1);
}

TEST_F(QxtEnvTest, MissingProgramIsLoggedAndRetried)
{
    QxtProfile p = profile(host.home() + "/nothing here", host.data());
    // Creation succeeds although the program does not exist, because a failed start is left to the
    // supervision and reported through the log.
    ASSERT_EQ(qxtCreateEnv(&p, nullptr, &env), 0) << codGetErrorMsg();
    // Every failed heartbeat starts the program again, one every 100 ms or so, each start logged:
    // twenty come long before the generous limit (a growing pause between starts would not).
    ASSERT_TRUE(QxtHome::waitFor([this] { return age() >= 20; }, 60000));
    EXPECT_GE(logCount(ERR_QXT_SERVER_RUN_ERROR), 20u);
    EXPECT_FALSE(qxtCheckServerActive(env));
    // Logging from the environment's thread waits while this lock is held. logCount takes the same
    // non-recursive mutex, so it must not be called from here on.
    std::lock_guard<std::mutex> guard(gLogMutex);
    for (const LogLine& l : gLog) {
        if (l.code == ERR_QXT_SERVER_RUN_ERROR) {
            EXPECT_EQ(l.level, COD_LOG_LEVEL_ERROR);
            EXPECT_EQ(l.text, "[QXT] failed to run qxt_server, error no: 2");
        }
    }
    EXPECT_EQ(moduleChildren(), 0);
}

TEST_F(QxtEnvTest, DataPathWithSpacesArrivesIntact)
{
    // The blank and the two quote characters would split or change the path if it passed through a
    // command line without exact quoting.
    std::string data = host.home() + "/da ta 'x\"";
    std::filesystem::create_directories(data);
    QxtProfile p = profile(host.home(), data);
    ASSERT_EQ(qxtCreateEnv(&p, nullptr, &env), 0) << codGetErrorMsg();
    ASSERT_TRUE(QxtHome::waitFor([this] { return qxtCheckServerActive(env); }));
    EXPECT_TRUE(std::filesystem::exists(data + "/instance/qxt.ipc"));
}

TEST_F(QxtEnvTest, SocketPathMustFit)
{
    // sun_path holds 107 bytes and the NUL; "/instance/qxt.ipc" takes 17 of them.
    std::string base = host.home() + "/";
    // Pads the path to exactly 90 characters, and 90 + 17 = 107 just fits. The difference is
    // unsigned, so the temporary home with its slash must not be longer than 90.
    std::string fits = base + std::string(90 - base.size(), 'd');
    std::string tooLong = fits + "d";
    QxtProfile p = profile(host.home() + "/none", tooLong);
    EXPECT_EQ(qxtCreateEnv(&p, nullptr, &env), -1);
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_MEMORY_OVERFLOW);
    EXPECT_STREQ(codGetLastErrorMsg(), "length of concat texts exceeds the buffer limit");
    codCleanError();
    p = profile(host.home() + "/none", fits);
    ASSERT_EQ(qxtCreateEnv(&p, nullptr, &env), 0);
    EXPECT_EQ(strlen(env->ipcUrl), 4u + 107u);
}

TEST_F(QxtEnvTest, PoolsComeBeforeTheSocketPathCheck)
{
    // The transport and both pools are set up before the socket URL is formed: a profile whose
    // link data sets cannot be allocated fails on that, even with a data path that is too long.
    QxtProfile p = profile(host.home() + "/none", host.home() + "/" + std::string(300, 'd'));
    p.lnCursors = 0xFFFFFFFFu;
    p.lnDataSetSize = 0xFFFFFFFFu;
    EXPECT_EQ(qxtCreateEnv(&p, nullptr, &env), -1);
    EXPECT_EQ(env, nullptr);
    // The code tells which step failed first: the overlong data path would have given
    // ERR_CMM_MEMORY_OVERFLOW.
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_ALLOC_MEMORY);
    codCleanError();
}

TEST_F(QxtEnvTest, AbortBackOffEndsAfterTenWaits)
{
    QxtEnv bare{};
    QxtEnvDef def{&bare, 0};
    ASSERT_EQ(qxtCheckAbortTimes(&def), 0);  // 10 ms
    EXPECT_EQ(bare.tryTimes, 1);
    // Set by hand to spare the real waits, which double from 10 ms up to 10 << 9 = 5120 ms and add
    // up to 10230 ms.
    bare.tryTimes = 10;  // ten waits done: 10 << 10 is beyond the limit
    EXPECT_EQ(qxtCheckAbortTimes(&def), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_TIMEOUT);
    EXPECT_STREQ(codGetLastErrorMsg(), "external module timeout, reason: qxt_server heartbeat timeout");
    codCleanError();
    // The time-out resets the count, so the next round starts again with the shortest wait.
    EXPECT_EQ(bare.tryTimes, 0);
    EXPECT_EQ(def.lock, 0u);
}

TEST_F(QxtEnvTest, StatisticsViewState)
{
    alignas(8) CodChar buf[32] = {};
    CsPacket reply;
    csInitPacket(&reply, buf, sizeof(buf), COD_FALSE);
    CodUint32 rows = 5;
    // The row count sits directly behind the 8-byte head, so a complete reply has size 12 and a
    // size of 11 cuts its last byte.
    memcpy(buf + 8, &rows, 4);
    reply.head->size = 12;
    CsPacket* view = nullptr;
    CodUint32 count = 0;
    ASSERT_EQ(qxtSetViewFetchInfo(&reply, &view, &count), 0);
    EXPECT_EQ(view, &reply);
    EXPECT_EQ(count, 5u);
    reply.head->size = 11;
    EXPECT_EQ(qxtSetViewFetchInfo(&reply, &view, &count), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_UNKNOWN_PROTOCOL);
    codCleanError();

    QxtEnv bare{};
    bare.viewFetchRowCount = 2;
    EXPECT_EQ(qxtGetViewFetchRowCount(&bare), 2u);
    // Three calls on a count of 2 show that it stops at 0 and does not wrap around.
    qxtDeferFetchRowCount(&bare);
    qxtDeferFetchRowCount(&bare);
    qxtDeferFetchRowCount(&bare);
    EXPECT_EQ(qxtGetViewFetchRowCount(&bare), 0u);
    EXPECT_EQ(qxtGetViewFetchPacket(&bare), &bare.viewFetchPacket);
}

}  // namespace
