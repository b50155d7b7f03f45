/*
 * oxi_watch.cpp
 *    Watching files through inotify.
 */
#include "utils/oxi_watch.h"

#include <sys/inotify.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"

namespace {

// Codes of the fault table that the diagnostic repository records.
constexpr CodError kFaultWatcherException = 209;
constexpr CodError kFaultWatchReachLimit = 210;

constexpr size_t kMessageSize = 512;

// Incidents go through an optional hook; with none set, the failure shows in the log alone.
void raiseIncident(CodError fault, int err, const char* message)
{
    const CodDiagHooks* hooks = codGetDiagHooks();
    if (hooks == nullptr || hooks->throwIncident == nullptr) {
        return;
    }
    char arg[32];
    snprintf(arg, sizeof(arg), "errno=%u", static_cast<unsigned>(err));
    hooks->throwIncident(0, fault, arg, message);
}

}  // namespace

void oxiDealWithWatchErr(const CodChar* errMsg)
{
    // errno is saved before anything else, since the formatting, logging and hook calls may change
    // it, and it is put back at the end.
    int err = errno;
    char message[kMessageSize];
    int used = snprintf(message, sizeof(message), "%s, ", errMsg);
    // snprintf returns the length it wanted, not the one it wrote. A 600-character prefix gives at
    // = 511, which leaves append one byte, enough for the NUL.
    size_t at = used < 0 ? 0 : std::min<size_t>(static_cast<size_t>(used), sizeof(message) - 1);
    auto append = [&](const char* reason) { snprintf(message + at, sizeof(message) - at, "%s", reason); };
    auto logError = [&]() {
        COD_LOG(COD_LOG_LEVEL_ERROR, static_cast<CodInt32>(codGetErrorCode()), "%s, error message: %s", message,
                codSysErrDesc(err));
    };

    switch (err) {
        case EBADF:
        case EINVAL:
            logError();
            break;
        case ENOSPC:
            // Unlike the other cases this one is logged as a warning, without the system's error
            // text, and has a fault code of its own.
            append("the user limit on the total number of watches was reached or the kernel failed to allocate a "
                   "needed resource");
            COD_LOG(COD_LOG_LEVEL_WARN, static_cast<CodInt32>(codGetErrorCode()), "[MONITOR] %s", message);
            raiseIncident(kFaultWatchReachLimit, err, message);
            break;
        default:
            // An error not named here keeps the bare prefix; logError adds the system's
            // description of it.
            if (err == EMFILE) {
                append("the user limit on the total number of watchers has been reached");
            } else if (err == ENOMEM) {
                append("insufficient kernel memory is available");
            } else if (err == ENAMETOOLONG) {
                append("file name is too long");
            }
            logError();
            raiseIncident(kFaultWatcherException, err, message);
            break;
    }
    errno = err;
}

CodInt32 oxiInitWatcher(void)
{
    // Non-blocking, so a read with no event pending fails with EAGAIN instead of waiting. The
    // caller owns the descriptor and has to close it.
    int fd = inotify_init1(IN_NONBLOCK);
    if (fd < 0) {
        oxiDealWithWatchErr("failed to initialize inotify");
        return -1;
    }
    return fd;
}

CodInt32 oxiWatchFile(CodInt32 handle, const CodChar* name)
{
    // Watching a file already watched through this handle returns the same watch descriptor, so
    // one oxiUnwatchFile ends both.
    int wd = inotify_add_watch(handle, name, IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF);
    if (wd < 0) {
        oxiDealWithWatchErr("failed to add inotify watch");
        return -1;
    }
    return wd;
}

void oxiUnwatchFile(CodInt32 handle, CodInt32 wd)
{
    // The result is ignored: the kernel drops a watch by itself once its file is deleted, and
    // removing it again then fails.
    inotify_rm_watch(handle, wd);
}
