/*
 * oxi_eventfd.h
 *    An event descriptor: a non-blocking eventfd watched by an epoll instance of its own, so that
 *    a thread can wait for a wake-up with a time-out.
 *
 * Releases are counted by the kernel and not lost: several releases before a wait make one
 * wake-up, and the wait's read empties the counter. Closed descriptors are -1.
 */
#ifndef OXI_EVENTFD_H
#define OXI_EVENTFD_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StCodEventFD {
    CodInt32 eventFd;
    CodInt32 epollFd;
} CodEventFD;

/* Creates the epoll instance and the eventfd and links them; error 301, both -1, on failure. */
OXI_EXPORT CodResult codInitEventFD(CodEventFD* fd);
/* Waits at most timeOut milliseconds for a release and consumes it; error 301 when the wait fails. */
OXI_EXPORT void codWaitEventFD(CodEventFD* fd, CodInt32 timeOut);
/* Wakes a waiter, or the next wait. */
OXI_EXPORT void codReleaseEventFD(CodEventFD* fd);
/* Closes the open descriptors and sets them to -1. */
OXI_EXPORT void codDestroyEventFD(CodEventFD* fd);

COD_EXTERN_C_END

#endif /* OXI_EVENTFD_H */
