/*
 * oxi_signal.cpp
 *    Signal handler registration through the C library's signal function.
 */
#include "ipc/oxi_signal.h"

#include <errno.h>
#include <signal.h>

#include "error/oxi_error_base.h"

namespace {

// Registration and reset both end in one call of signal, whose SIG_ERR becomes a recorded error
// and -1; a reset only passes SIG_DFL, so the last successful call for a signal number decides its
// action.
CodResult install(CodInt32 sigNum, sighandler_t handler)
{
    if (signal(sigNum, handler) == SIG_ERR) {
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "signal", errno);
        return -1;
    }
    return 0;
}

}  // namespace

CodResult codRegisterSignal(CodInt32 sigNum, CodSignalCallback callback)
{
    return install(sigNum, reinterpret_cast<sighandler_t>(callback));
}

CodResult codResetSignal(CodInt32 sigNum)
{
    return install(sigNum, SIG_DFL);
}
