/*
 * oxi_eventfd.cpp
 *    The event descriptor: eventfd plus an edge-triggered epoll instance.
 */
#include "ipc/oxi_eventfd.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "error/oxi_error_base.h"

namespace {

// Pairs a non-blocking eventfd with a private epoll instance so that a wait can be given a
// time-out. A release adds one to the kernel's counter and so makes an edge; the wait sees the
// edge and reads the counter back to zero. A set-up step that fails goes through fail, which
// closes whatever was opened before it.
void fail(CodEventFD* fd, const CodChar* operation)
{
    // Recorded before the descriptors are closed, because close can overwrite errno.
    COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", operation, codSysErrDesc(errno));
    codDestroyEventFD(fd);
}

}  // namespace

CodResult codInitEventFD(CodEventFD* fd)
{
    // Set before the first step that can fail, since codDestroyEventFD closes every descriptor
    // that is not -1.
    fd->eventFd = -1;
    fd->epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (fd->epollFd < 0) {
        fail(fd, "create epoll fd");
        return -1;
    }
    fd->eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd->eventFd < 0) {
        fail(fd, "create event fd");
        return -1;
    }
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLET;
    ev.data.fd = fd->eventFd;
    if (epoll_ctl(fd->epollFd, EPOLL_CTL_ADD, fd->eventFd, &ev) != 0) {
        fail(fd, "epoll_ctl");
        return -1;
    }
    return 0;
}

void codWaitEventFD(CodEventFD* fd, CodInt32 timeOut)
{
    struct epoll_event ev = {};
    int n = epoll_wait(fd->epollFd, &ev, 1, timeOut);
    if (n < 0) {
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "epoll_wait", codSysErrDesc(errno));
        return;
    }
    if (n > 0 && (ev.events & EPOLLIN) != 0) {
        // Edge-triggered: the read must empty the counter, or the next release makes no new edge.
        CodUint64 count = 0;
        ssize_t rc = read(fd->eventFd, &count, sizeof(count));
        (void)rc;
    }
}

void codReleaseEventFD(CodEventFD* fd)
{
    // An eventfd takes its increment as an eight-byte integer; a shorter write is refused.
    CodUint64 one = 1;
    ssize_t rc = write(fd->eventFd, &one, sizeof(one));
    (void)rc;
}

void codDestroyEventFD(CodEventFD* fd)
{
    if (fd->eventFd != -1) {
        close(fd->eventFd);
        fd->eventFd = -1;
    }
    if (fd->epollFd != -1) {
        close(fd->epollFd);
        fd->epollFd = -1;
    }
}
