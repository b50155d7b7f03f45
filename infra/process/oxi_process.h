/*
 * oxi_process.h
 *    Turning the process into a daemon, the root test and the standard descriptors kept open.
 */
#ifndef OXI_PROCESS_H
#define OXI_PROCESS_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Bits of oxiDaemonize's flag. */
#define OXI_DAEMON_IGNORE_SIGNALS 1u /* SIGCHLD and SIGHUP ignored */
#define OXI_DAEMON_FORK_TWICE 2u     /* the session leader forks once more */
#define OXI_DAEMON_CHDIR_ROOT 4u     /* working directory "/" */
#define OXI_DAEMON_UMASK 8u          /* umask 0033 */

/*
 * Forks; the parent gets *pid = the child's pid, the daemon *pid = 0, both 0. With the second
 * fork, the first child gets *pid = the grandchild's pid and returns 0 (its caller exits). When
 * daemonDir is given every descriptor is closed and it becomes standard input, output and error.
 * Error 506 when fork, setsid or chdir fails.
 */
OXI_EXPORT CodResult oxiDaemonize(const CodChar* daemonDir, CodUint32 flag, CodInt32* pid);
/* True when the effective user is root. */
OXI_EXPORT CodBool oxiIsRunningAsRoot(void);
/*
 * Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file or socket
 * opened later takes its number. A descriptor that cannot be opened stays closed.
 */
OXI_EXPORT void oxiHoldStdDescriptors(void);

COD_EXTERN_C_END

#endif /* OXI_PROCESS_H */
