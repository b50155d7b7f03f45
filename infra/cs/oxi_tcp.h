/*
 * oxi_tcp.h
 *    TCP and local-socket links: addresses and URLs, connecting, socket settings, and the
 *    non-blocking send and receive loops behind a link's operations.
 *
 * The loops try once without waiting, then poll in 100 ms steps; between polls they run the
 * link's check, stop when the link is no longer connected, and fail with 413 once the link's
 * time-out has passed without a byte moving (silence, not the whole transfer, is timed).
 */
#ifndef OXI_TCP_H
#define OXI_TCP_H

#include "oxi_types.h"
#include "cs/oxi_link.h"

COD_EXTERN_C_BEGIN

/* Room for a host with its terminator; hosts have at most 249 characters. */
#define TCP_HOST_SIZE 250
/* Wait of the connect step, and of a link with fastConnect. */
#define TCP_CONNECT_WAIT_MS 5000
#define TCP_FAST_CONNECT_WAIT_MS 500
/* Socket send and receive time-outs of a new link, and the poll step of the loops. */
#define TCP_IO_TIMEOUT_MS 100000
#define TCP_POLL_STEP_MS 100

/* ---- process and address helpers ---- */

/* Once per process, under a spin lock: a broken pipe must not end the process. Always 0. */
OXI_EXPORT CodResult tcpInit(void);
/* True when ip parses as IPv6 and is IPv4-mapped (::ffff:a.b.c.d). */
OXI_EXPORT CodBool tcpIsIPV4MapIPV6(const CodChar* ip);
/*
 * "%" and the interface name of an IPv6 scope index into buf, or an empty text when the index is
 * 0 or has no name; a null buf is ignored.
 */
OXI_EXPORT void tcpIdx2Interface(CodUint32 index, CodChar* buf, CodUint32 size);
/* AF_INET6 when the host (blanks around it ignored) holds a ":", else AF_INET. */
OXI_EXPORT CodInt32 getInetVersion(const CodChar* host);
/*
 * Splits "host:port" or "[ipv6]:port" into host (TCP_HOST_SIZE bytes) and port; 404 with
 * "IPV6" or "IPV4" for a malformed URL, the number conversion's error for a bad port.
 */
OXI_EXPORT CodResult tcpDecodeUrl(const CodChar* url, CodChar* host, CodUint16* port);
/* Index of the host-port separator of a URL; 404 with "IPV6" or "IPV4" when there is none. */
OXI_EXPORT CodResult tcpPosOfSeparator(const CodChar* url, CodInt32* pos);
/*
 * Cuts a "%interface" suffix off host and gives the interface's scope id (0 without a suffix);
 * 404 with "IPV6" unless the address is a link-local one (FE80...) of at least 8 characters or
 * the interface is unknown.
 */
OXI_EXPORT CodResult tcpIpv6LinkLocal(CodChar* host, CodUint32* scopeId);
/* A numeric IPv4 or IPv6 address (scope from "%interface") and port; 404 when it does not parse. */
OXI_EXPORT CodResult sockHost2Addr(const CodChar* host, CodUint16 port, SocketAddr* addr);
/* The remote port of an IPv4 or IPv6 link, 0 for others. */
OXI_EXPORT CodUint16 tcpGetRemotePort(const CsLink* link);

/* ---- socket settings ---- */

/*
 * Applies settings (null: the defaults) and makes the socket non-blocking; keep-alive, linger,
 * no-delay and the bind address only for TCP. 411 naming the setting that failed, or
 * tcpBindLocalAddr's error.
 */
OXI_EXPORT CodResult tcpSetNetworkAttr(TcpLink* link, const SocketAttr* attr);
/* Send and receive time-outs of the socket; 411 with "send_timeout" or "recv_timeout". */
OXI_EXPORT CodResult tcpSetIoTimeout(TcpLink* link, CodUint32 ms);
/*
 * Makes the socket blocking with a receive time-out of ms (0: non-blocking again, the time-out
 * left as it is). For a socket only one thread reads and nobody writes to: that thread then
 * waits in the receive itself. 411 with "blocking IO" or "recv_timeout".
 */
OXI_EXPORT CodResult tcpSetBlockingRecv(TcpLink* link, CodUint32 ms);
/* Linger on with 0 s, so that closing resets the connection; failures are ignored. */
OXI_EXPORT void tcpSetNoLinger(TcpLink* link);
/* Clears local and binds the socket to a numeric address (null: nothing); 404, or 402 "bind socket". */
OXI_EXPORT CodResult tcpBindLocalAddr(TcpLink* link, const CodChar* addr);

/* ---- connecting and closing ---- */

/* tcpDecodeUrl, then tcpConnect. */
OXI_EXPORT CodResult tcpConnect2(const CodChar* url, const SocketAttr* attr, CsLink* link);
/*
 * Tries every address the resolver gives for host in its order (an empty host: loopback) until
 * one connects; then installs the operations and puts back the error state found on entry. On
 * failure the last attempt's error stands and fd is -1.
 */
OXI_EXPORT CodResult tcpConnect(const CodChar* host, CodUint16 port, const SocketAttr* attr, CsLink* link);
/* Connects the local socket named by a "UDS/" URL (a path of at most 107 bytes). */
OXI_EXPORT CodResult udsConnect(const CodChar* url, const SocketAttr* attr, CsLink* link);
/* A new blocking socket to the link's remote address, without settings; 402 on failure, fd -1. */
OXI_EXPORT CodResult tcpDupLink(CsLink* link);
OXI_EXPORT CodResult udsDupLink(CsLink* link);
/* tcpDupLink, and the copy becomes a plain TCP link. */
OXI_EXPORT CodResult tcpsDupLink(CsLink* link);
/* Closes fd unless it is -1 or 0, then sets it -1. */
OXI_EXPORT void tcpDisconnect(CsLink* link);
/* Ends the encrypted session, then tcpDisconnect. */
OXI_EXPORT void tcpsDisconnect(CsLink* link);

/* ---- waiting and moving bytes ---- */

/* One poll of a socket; an interrupted poll is not ready; 402 for other poll failures. */
OXI_EXPORT CodResult sockWaitForSend(CodInt32 fd, CodInt32 timeout, CodBool* ready);
OXI_EXPORT CodResult sockWaitForRecv(CodInt32 fd, CodInt32 timeout, CodBool* ready);
OXI_EXPORT CodResult tcpWaitForSend(CsLink* link, CodInt32 timeout, CodBool* ready);
/* Decrypted bytes already waiting in an encrypted session count as ready without a poll. */
OXI_EXPORT CodResult tcpWaitForRecv(CsLink* link, CodInt32 timeout, CodBool* ready);
/* All size bytes; 406 on a broken pipe, 407 on other errors, 413 "tcp send timeout". */
OXI_EXPORT CodResult tcpSendBytes(CsLink* link, const void* buf, CodUint32 size);
/* All size bytes; 406 when the peer closed, 407 on other errors, 413 "recv packet timeout". */
OXI_EXPORT CodResult tcpRecvBytes(CsLink* link, void* buf, CodUint32 size);
/*
 * At least least bytes (no more than size) and at most size into buf, taking what already waits
 * on the socket past least without waiting for more: the count received, or -1 with the errors
 * of tcpRecvBytes.
 */
OXI_EXPORT CodInt64 tcpRecvAtLeast(CsLink* link, void* buf, CodUint32 least, CodUint32 size);
/*
 * One receive of at most size bytes, as many as the socket gives: the count, 0 when none came (a
 * non-blocking socket had none waiting, or a blocking one's receive time-out passed), or -1 with
 * the errors of tcpRecvBytes.
 */
OXI_EXPORT CodInt64 tcpRecvSome(CsLink* link, void* buf, CodUint32 size);
/* The head's size bytes of buf (410 when that size is below 8 or beyond bufSize). */
OXI_EXPORT CodResult tcpSendPacket(CsLink* link, CsPacket* packet);
/*
 * One packet into packet->buf, its head's size in local order; 410 "incorrect packet head size"
 * when that size is below 8 or beyond bufSize, before any body byte is read.
 */
OXI_EXPORT CodResult tcpRecvPacket(CsLink* link, CsPacket* packet);
/* Every block in order; the first failure stops. */
OXI_EXPORT CodResult tcpSendIoVec(CsLink* link, CsIov* iov, CodUint32 count);
OXI_EXPORT CodResult tcpRecvIoVec(CsLink* link, CsIov* iov, CodUint32 count);

COD_EXTERN_C_END

#endif /* OXI_TCP_H */
