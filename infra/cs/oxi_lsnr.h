/*
 * oxi_lsnr.h
 *    Listeners: up to 16 listening sockets (TCP on IPv4 or IPv6, or local sockets) watched by one
 *    poll thread, which hands each accepted connection, set up as a link, to the item's callback.
 *
 * Items are added before the thread starts and the table is not locked. Callbacks run one after
 * another on the poll thread; the link record lives only during the call, so a callback that
 * keeps the connection copies the record (and may start TLS on it first).
 */
#ifndef OXI_LSNR_H
#define OXI_LSNR_H

#include <poll.h>

#include "oxi_types.h"
#include "cs/oxi_link.h"
#include "cs/oxi_tcp.h"
#include "cs/oxi_tls.h"
#include "thread/oxi_thread.h"

COD_EXTERN_C_BEGIN

#define TCP_LSNR_MAX_ITEMS 16u
#define TCP_LSNR_BACKLOG 16384
/* Poll time-out of the thread; it bounds the delay of a stop request. */
#define TCP_LSNR_POLL_MS 100
/* Host text of a local-socket item. */
#define UDS_LSNR_HOST "UNIX DOMAIN SOCKET"
/* Buffer sizes of a local listening socket. */
#define UDS_LSNR_BUFFER_SIZE 2097152

/* Called on the poll thread for every accepted link; the result is not looked at. */
typedef CodResult (*LsnrAcceptProc)(CsLink* link, CodPointer data);

/* One listening socket; a free slot has fd -1. */
typedef struct StTcpLsnrItem {
    CodChar host[TCP_HOST_SIZE]; /* the host of a TCP item, UDS_LSNR_HOST for a local one */
    SocketAddr addr;             /* the address listened on */
    CodInt32 fd;
    CodUint16 port;
    LsnrAcceptProc cbAccept;
    CodPointer cbData;
    SSLConfig sslConfig;          /* filled by the owner; accepted links point at it */
    const SocketAttr* socketAttr; /* settings of accepted sockets, never null once added */
} TcpLsnrItem;

typedef struct StTcpLsnr {
    struct pollfd pfds[TCP_LSNR_MAX_ITEMS];
    TcpLsnrItem items[TCP_LSNR_MAX_ITEMS];
    CodUint32 count; /* items in use: items[0 .. count) */
    CodBool started;
    CodThread thread;
} TcpLsnr;

typedef TcpLsnr UdsLsnr;

/* Clears the record and marks every item's socket closed. */
OXI_EXPORT void tcpInitLsnr(TcpLsnr* lsnr);
/*
 * Adds a TCP item on a numeric address (attr null: the defaults; kept by pointer). 403 when 16
 * items are in use, 404 for a host that is not a numeric address, 415 (428 for IPv6) when the
 * socket cannot be set up; the slot stays free on failure.
 */
OXI_EXPORT CodResult tcpLsnrAdd(TcpLsnr* lsnr, const CodChar* host, CodUint16 port, LsnrAcceptProc cbAccept,
                                CodPointer cbData, const SocketAttr* attr);
/* tcpLsnrAdd with the default settings on a "host:port" or "[ipv6]:port" URL; tcpDecodeUrl's errors. */
OXI_EXPORT CodResult tcpLsnrAdd2(TcpLsnr* lsnr, const CodChar* url, LsnrAcceptProc cbAccept, CodPointer cbData);
/*
 * Adds a local-socket item at path (at most 107 bytes). An old socket file at the path is
 * removed; any other file there, or a socket a listener still answers on, is kept and fails the
 * add. The socket file gets mode 0600.
 * 403 when full, 414 naming the path and the reason.
 */
OXI_EXPORT CodResult udsLsnrAdd(UdsLsnr* lsnr, const CodChar* path, LsnrAcceptProc cbAccept, CodPointer cbData);
/* Starts the poll thread over the items added so far; codStartThread's errors. */
OXI_EXPORT CodResult tcpStartLsnr(TcpLsnr* lsnr, CodThreadManager* manager, const CodChar* name);
/* Stops the poll thread when started, then closes every listening socket; items and count stay. */
OXI_EXPORT void tcpStopLsnr(TcpLsnr* lsnr);
/* The poll thread's entry; its argument is the listener. */
OXI_EXPORT void tcpLsnrProc(CodThread* thread);
/* Accepts one connection of the item and calls its callback; every failure is silent. */
OXI_EXPORT void tcpLsnrAccept(TcpLsnrItem* item);

COD_EXTERN_C_END

#endif /* OXI_LSNR_H */
