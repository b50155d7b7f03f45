/*
 * oxi_multiplexer.h
 *    A thin wrapper of epoll for services that watch many links at once.
 */
#ifndef OXI_MULTIPLEXER_H
#define OXI_MULTIPLEXER_H

#include <sys/epoll.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Lives from multiPlexerStartup to multiPlexerDestroy; epollFd is -1 when closed. */
typedef struct StOxiMultiplexer {
    struct epoll_event* watchedEvents; /* the caller's array, maxWatches long, receives ready events */
    CodUint16 maxWatches;
    CodUint16 id;                      /* the owner's number */
    CodInt32 epollFd;
} OxiMultiplexer;

/* Opens the epoll instance (close-on-exec); 301 with "create epoll fd". */
OXI_EXPORT CodResult multiPlexerStartup(OxiMultiplexer* mp, CodUint16 maxWatches, struct epoll_event* events);
/* Closes the instance when open. */
OXI_EXPORT void multiPlexerDestroy(OxiMultiplexer* mp);
/* Registers, changes or removes the interest in fd; 301 with "epoll_ctl". */
OXI_EXPORT CodResult multiPlexerAdd(OxiMultiplexer* mp, CodInt32 fd, struct epoll_event* event);
OXI_EXPORT CodResult multiPlexerMod(OxiMultiplexer* mp, CodInt32 fd, struct epoll_event* event);
OXI_EXPORT CodResult multiPlexerDel(OxiMultiplexer* mp, CodInt32 fd, struct epoll_event* event);
/*
 * Waits up to timeout ms (-1: no limit) for at most maxWatches events into watchedEvents; a wait
 * interrupted by a signal gives 0 events. 301 with "epoll_wait".
 */
OXI_EXPORT CodResult mutiPlexerWait(OxiMultiplexer* mp, CodInt32 timeout, CodInt32* count);

COD_EXTERN_C_END

#endif /* OXI_MULTIPLEXER_H */
