/*
 * oxi_tcp_internal.h
 *    What the link files share inside the library, and the resolver seam of the tests.
 */
#ifndef OXI_TCP_INTERNAL_H
#define OXI_TCP_INTERNAL_H

#include <netdb.h>

#include "cs/oxi_tcp.h"

/* getaddrinfo and freeaddrinfo, or stand-ins that hand out addresses of their own. */
typedef int (*TcpResolveFunc)(const char* host, const char* service, const struct addrinfo* hints,
                              struct addrinfo** result);
typedef void (*TcpReleaseFunc)(struct addrinfo* list);

/* Replaces the resolver of tcpConnect (null: the system's). Tests only. */
void tcpSetResolver(TcpResolveFunc resolve, TcpReleaseFunc release);

/* Connects the link's socket to remote, waiting for a connect in progress; 413 or 402. */
CodResult tcpConnectSocket(CsLink* link);
/* The eight operations of TCP, local and encrypted links. */
void tcpInstallOps(CsLink* link);
/* The session operations when the link is of kind 4 and has a session, else null. */
const CsTlsOps* csLinkSession(const CsLink* link);

#endif /* OXI_TCP_INTERNAL_H */
