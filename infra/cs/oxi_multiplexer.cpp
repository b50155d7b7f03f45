/*
 * oxi_multiplexer.cpp
 *    The epoll wrapper.
 */
#include "cs/oxi_multiplexer.h"

#include <unistd.h>

#include <cerrno>

#include "error/oxi_error_base.h"

namespace {

// Wraps the epoll calls so that each failure becomes -1 with an error recorded that names the
// failed step. Startup must come first, because it stores the caller's event array and the
// descriptor that the other calls use. Add, modify and delete share one helper, and the wait
// writes ready events into that array.
CodResult fileOperFailed(const char* what)
{
    COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", what, codSysErrDesc(errno));
    return -1;
}

CodResult control(OxiMultiplexer* mp, int op, CodInt32 fd, struct epoll_event* event)
{
    return epoll_ctl(mp->epollFd, op, fd, event) == 0 ? 0 : fileOperFailed("epoll_ctl");
}

}  // namespace

CodResult multiPlexerStartup(OxiMultiplexer* mp, CodUint16 maxWatches, struct epoll_event* events)
{
    mp->watchedEvents = events;
    mp->maxWatches = maxWatches;
    // The size hint is ignored by the kernel; close-on-exec keeps the instance out of children.
    mp->epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (mp->epollFd < 0) {
        mp->epollFd = -1;
        return fileOperFailed("create epoll fd");
    }
    return 0;
}

void multiPlexerDestroy(OxiMultiplexer* mp)
{
    // The -1 left after closing makes a second destroy do nothing, instead of closing a descriptor
    // number that may since have been reused.
    if (mp->epollFd != -1) {
        close(mp->epollFd);
        mp->epollFd = -1;
    }
}

CodResult multiPlexerAdd(OxiMultiplexer* mp, CodInt32 fd, struct epoll_event* event)
{
    return control(mp, EPOLL_CTL_ADD, fd, event);
}

CodResult multiPlexerMod(OxiMultiplexer* mp, CodInt32 fd, struct epoll_event* event)
{
    return control(mp, EPOLL_CTL_MOD, fd, event);
}

CodResult multiPlexerDel(OxiMultiplexer* mp, CodInt32 fd, struct epoll_event* event)
{
    return control(mp, EPOLL_CTL_DEL, fd, event);
}

CodResult mutiPlexerWait(OxiMultiplexer* mp, CodInt32 timeout, CodInt32* count)
{
    // epoll_wait refuses an array length of zero, so maxWatches must be at least 1.
    int n = epoll_wait(mp->epollFd, mp->watchedEvents, mp->maxWatches, timeout);
    if (n < 0) {
        *count = 0;
        return errno == EINTR ? 0 : fileOperFailed("epoll_wait");
    }
    *count = n;
    return 0;
}
