// rowDumpMain through the shared library, as another program calls it: the build-tag check
// against the client library actually loaded, and a whole export.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "rowdump_support.h"

namespace {

using rdtest::DumpDir;

struct DriverRun {
    std::string output;
    int status = -1;
};

class RowDumpEntry : public DumpDir {
protected:
    // fileLimit, when not 0, limits the size of the files the driver writes, SIGXFSZ at its default.
    DriverRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, rlim_t fileLimit = 0)
    {
        std::string out = dir_ + ".out";
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) {
                _exit(126);
            }
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<std::string> store = args;
            std::vector<char*> argv = {const_cast<char*>(ROWDUMP_DRIVER_PATH)};
            for (std::string& a : store) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            for (const std::string& e : env) {
                putenv(strdup(e.c_str()));
            }
            if (fileLimit != 0) {
                struct rlimit limit = {fileLimit, fileLimit};
                signal(SIGXFSZ, SIG_DFL);
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            execv(ROWDUMP_DRIVER_PATH, argv.data());
            _exit(126);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        DriverRun r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.output = rdtest::readAll(out);
        unlink(out.c_str());
        return r;
    }
    std::string asan() const
    {
        return std::string("ASAN_OPTIONS=") + (getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") +
               ":verify_asan_link_order=0";
    }
};

TEST_F(RowDumpEntry, ClientLibraryOfAnotherBuildStopsTheCall)
{
    DriverRun r = run({"-u", "a"}, {"LD_PRELOAD=" ZOR_FAKE_CLI_TAG_OTHER, asan()});
    EXPECT_EQ(r.output, "ZOREXP-00010 the linking library CLI is invalid\n");
    EXPECT_EQ(r.status, 1);

    // the same tag in other letter case is the same build
    r = run({}, {"LD_PRELOAD=" ZOR_FAKE_CLI_TAG_UPPER, asan()});
    EXPECT_EQ(r.output, "ZOREXP-00004 --USER expected\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(RowDumpEntry, WholeExportThroughTheSharedLibrary)
{
    DriverRun r = run(rdtest::login({"-T", "dept", "-O", "DEMO", "-F", dir_}));
    EXPECT_EQ(r.output, "[EXPORT] export DEMO.dept succeeded\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("dept").substr(0, 27), "10|\"ACCOUNTING\"|\"NEW YORK\"\n");
}

// A program that leaves SIGXFSZ at its default: a table over the file size limit fails like on a
// full disk, its file removed, instead of the process ending with a file cut in mid-row.
TEST_F(RowDumpEntry, FileSizeLimitFailsTheTableNotTheProcess)
{
    DriverRun r = run(rdtest::login({"-T", "emp,dept", "-O", "DEMO", "-F", dir_}), {}, 200);
    EXPECT_EQ(r.output, "ZOR-00325 write file failed\n[EXPORT] export DEMO.emp failed\n"
                        "[EXPORT] export DEMO.dept succeeded\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("emp"));
    EXPECT_TRUE(exists("dept"));

    // in the caller's own process the signal is back at its default after the call
    rdtest::runDump({});
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
}

}  // namespace
