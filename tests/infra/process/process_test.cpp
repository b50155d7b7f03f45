// Daemonising: each case forks, and the daemon reports what it sees through a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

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

// Each closed standard descriptor is filled with /dev/null and an open one is left as it is, so that
// the next file opened gets a number above 2. A child does the closing; it reports through a pipe.
TEST(StdDescriptorsTest, ClosedOnesAreHeldOnDevNull)
{
    const std::vector<int> closings[] = {{0}, {1}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(closed.size());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // above 2, so that the closings below leave the pipe alone
        int report = fcntl(fds[1], F_DUPFD, 10);
        close(fds[1]);
        pid_t pid = fork();
        if (pid == 0) {
            // the open ones are the pipe, which /dev/null cannot be mistaken for
            for (int fd = 0; fd <= 2; fd++) {
                dup2(fds[0], fd);
            }
            for (int fd : closed) {
                close(fd);
            }
            oxiHoldStdDescriptors();
            struct stat null;
            stat("/dev/null", &null);
            char seen[4];
            for (int fd = 0; fd <= 2; fd++) {
                struct stat st;
                seen[fd] = fstat(fd, &st) != 0 ? 'x' : (st.st_rdev == null.st_rdev ? 'n' : 'o');
            }
            int next = open("/dev/null", O_RDONLY);
            seen[3] = next > 2 ? '+' : '-';
            (void)!write(report, seen, sizeof(seen));
            _exit(0);
        }
        close(report);
        char seen[5] = {};
        ASSERT_EQ(read(fds[0], seen, 4), 4);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        std::string expected = "ooo+";
        for (int fd : closed) {
            expected[fd] = 'n';
        }
        EXPECT_STREQ(seen, expected.c_str());
    }
}

TEST(DaemonizeTest, RunningAsRoot)
{
    EXPECT_EQ(oxiIsRunningAsRoot(), geteuid() == 0);
}

}  // namespace
