// A log folder that another process makes between the open's look and its own creation: the open
// succeeds and leaves no error behind. The race is made by a mkdir that reports the folder it has
// just made as already there, as the other process's would be.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "adr/oxi_alert.h"
#include "adr/oxi_lsnr_log.h"
#include "error/oxi_error_base.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"

namespace {

std::atomic<int> gRacedFolders{0};
std::atomic<bool> gRace{false};

}  // namespace

extern "C" int mkdir(const char* path, mode_t mode)
{
    using Mkdir = int (*)(const char*, mode_t);
    static const Mkdir real = reinterpret_cast<Mkdir>(dlsym(RTLD_NEXT, "mkdir"));
    int rc = real(path, mode);
    if (rc == 0 && gRace.load()) {
        gRacedFolders++;
        errno = EEXIST;
        return -1;
    }
    return rc;
}

namespace {

namespace fs = std::filesystem;

TEST(LogFolderRaceTest, AFolderMadeMeanwhileOpensWithoutAnError)
{
    ScopedEnv tz{"TZ", "UTC"};
    CodTimer timer{};
    for (bool alert : {true, false}) {
        SCOPED_TRACE(alert ? "alert log" : "listener log");
        TempDir base;
        std::string path = base.path();
        codCleanError();
        gRacedFolders = 0;
        gRace = true;
        CodResult rc = alert ? oxiInitAlert(path.data(), &timer, nullptr) : oxiInitLsnrLog(path.data(), &timer);
        gRace = false;
        EXPECT_EQ(rc, 0);
        EXPECT_GE(gRacedFolders.load(), 2);  // "log" and the log's own folder
        EXPECT_EQ(codGetErrorCode(), 0u) << codGetLastErrorMsg();
        EXPECT_TRUE(fs::exists(base / (alert ? "log/alert/alert.log" : "log/listener/listener.log")));
        oxiCloseAlert();
        oxiCloseLsnrLog();
    }
}

}  // namespace
