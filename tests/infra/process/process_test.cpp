// Daemonising: each case forks, and the daemon reports what it sees through a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <climits>
#include <cstring>

#include "error/oxi_error_base.h"
#include "process/oxi_process.h"

namespace {

// What the daemon reports.
struct Report {
    pid_t pid;
    pid_t sid;
    mode_t umask;
    char cwd[PATH_MAX];
    int stdoutIsNull;
};

Report describeSelf()
{
    Report r = {};
    r.pid = getpid();
    r.sid = getsid(0);
    r.umask = umask(0);
    umask(r.umask);
    if (getcwd(r.cwd, sizeof(r.cwd)) == nullptr) {
        r.cwd[0] = '\0';
    }
    struct stat out;
    struct stat null;
    r.stdoutIsNull = fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev;
    return r;
}

// Daemonises with flag; the daemon writes its report to a pipe and ends; the report is returned.
Report runDaemon(const char* daemonDir, CodUint32 flag, CodInt32* parentPid)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t self = getpid();
    CodInt32 pid = -1;
    CodResult rc = oxiDaemonize(daemonDir, flag, &pid);
    if (getpid() != self) {
        // The child or the grandchild: never return into the test.
        if (rc == 0 && pid == 0) {
            Report r = describeSelf();
            if (write(fds[1], &r, sizeof(r)) < 0 && daemonDir != nullptr) {
                // The pipe was closed with every other descriptor: report on standard output.
                dprintf(STDOUT_FILENO, "pipe closed\n");
                dprintf(STDERR_FILENO, "stderr too\n");
            }
        }
        _exit(0);
    }
    EXPECT_EQ(rc, 0);
    *parentPid = pid;
    close(fds[1]);
    Report r = {};
    ssize_t n = read(fds[0], &r, sizeof(r));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n != sizeof(r)) {
        r.pid = -1;
    }
    return r;
}

TEST(DaemonizeTest, ChildLeadsANewSession)
{
    CodInt32 pid = 0;
    Report r = runDaemon(nullptr, 0, &pid);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(r.pid, pid);
    EXPECT_EQ(r.sid, pid);
}

TEST(DaemonizeTest, RootDirectoryAndUmask)
{
    CodInt32 pid = 0;
    Report r = runDaemon(nullptr, OXI_DAEMON_CHDIR_ROOT | OXI_DAEMON_UMASK | OXI_DAEMON_IGNORE_SIGNALS, &pid);
    EXPECT_EQ(r.pid, pid);
    EXPECT_STREQ(r.cwd, "/");
    EXPECT_EQ(r.umask, 0033u);
}

TEST(DaemonizeTest, SecondForkHandsBackTheGrandchild)
{
    CodInt32 pid = 0;
    Report r = runDaemon(nullptr, OXI_DAEMON_FORK_TWICE, &pid);
    // The parent sees the first child; that child hands back the grandchild's pid and exits.
    EXPECT_GT(pid, 0);
    EXPECT_GT(r.pid, 0);
    EXPECT_NE(r.pid, pid);
    EXPECT_EQ(r.sid, pid);  // the grandchild stays in the first child's session
}

TEST(DaemonizeTest, DirectoryBecomesTheStandardDescriptors)
{
    char path[] = "/tmp/zor_daemon_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    CodInt32 pid = 0;
    Report r = runDaemon(path, 0, &pid);
    EXPECT_EQ(r.pid, -1);  // nothing came through the pipe
    char buf[64] = {};
    fd = open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    unlink(path);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(buf, "pipe closed\nstderr too\n");
}

TEST(DaemonizeTest, RunningAsRoot)
{
    EXPECT_EQ(oxiIsRunningAsRoot(), geteuid() == 0);
}

}  // namespace
