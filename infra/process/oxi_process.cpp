/*
 * oxi_process.cpp
 *    Daemonising, and the standard descriptors kept open.
 */
#include "process/oxi_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"

namespace {

// errno is saved first, because raising the error or logging may overwrite it.
CodResult systemCallFailed(const char* call, const char* logLine)
{
    int err = errno;
    COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", call, err);
    COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_SYSTEM_CALL, "%s", logLine);
    return -1;
}

void closeAllDescriptors()
{
#ifdef SYS_close_range
    // One call closes the whole range from 0 up. If it fails, for example on a kernel without it,
    // the loop below closes them one by one.
    if (syscall(SYS_close_range, 0u, ~0u, 0u) == 0) {
        return;
    }
#endif
    for (long fd = sysconf(_SC_OPEN_MAX); fd >= 0; fd--) {
        close(static_cast<int>(fd));
    }
}

}  // namespace

// Returns in every process involved. A positive *pid marks a parent, including the middle process
// of a double fork; 0 marks the daemon. The first parent gets the middle process's number.
CodResult oxiDaemonize(const CodChar* daemonDir, CodUint32 flag, CodInt32* pid)
{
    pid_t child = fork();
    if (child < 0) {
        return systemCallFailed("fork", "[OXI] fork failed");
    }
    if (child > 0) {
        *pid = child;
        return 0;
    }
    // The child of a fork is not a process group leader, which setsid requires.
    if (setsid() < 0) {
        return systemCallFailed("setsid", "[OXI] setsid failed");
    }
    if (flag & OXI_DAEMON_IGNORE_SIGNALS) {
        signal(SIGCHLD, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
    }
    if (flag & OXI_DAEMON_FORK_TWICE) {
        // The new child is not the session leader, so opening a terminal cannot make it the
        // controlling one.
        child = fork();
        if (child < 0) {
            return systemCallFailed("fork", "[OXI] fork failed");
        }
        if (child > 0) {
            *pid = child;
            return 0;
        }
    }
    if (flag & OXI_DAEMON_UMASK) {
        // Files created with mode 0666 come out as 0644.
        umask(0033);
    }
    if ((flag & OXI_DAEMON_CHDIR_ROOT) && chdir("/") != 0) {
        return systemCallFailed("chdir", "[OXI] chdir failed");
    }
    if (daemonDir != nullptr) {
        closeAllDescriptors();
        // The lowest free descriptor is 0; the duplicates give 1 and 2.
        int fd = open(daemonDir, O_RDWR);
        if (fd >= 0) {
            (void)!dup(fd);
            (void)!dup(fd);
        }
    }
    *pid = 0;
    return 0;
}

CodBool oxiIsRunningAsRoot(void)
{
    return geteuid() == 0;
}

void oxiHoldStdDescriptors(void)
{
    // Otherwise a file opened later could get number 1 or 2 and receive stray output.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Every lower number is open by now, so the lowest free one is fd itself.
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}
