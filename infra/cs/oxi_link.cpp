/*
 * oxi_link.cpp
 *    Links by kind: URL kinds, connecting, duplicating and closing, local-socket links, and the
 *    hook through which kind-4 links reach their encrypted session.
 */
#include "cs/oxi_link.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "cs/oxi_tcp.h"
#include "cs/oxi_tcp_internal.h"
#include "error/oxi_error_base.h"
#include "string/oxi_string.h"

namespace {

constexpr CodUint32 kUdsPrefixLen = 4;  // "UDS/"

// Null until a table is installed, then the address of gTlsOpsCopy, so the caller's own table need
// not outlive csSetTlsOps.
std::atomic<const CsTlsOps*> gTlsOps{nullptr};
CsTlsOps gTlsOpsCopy;

const CodChar* skipBlanks(const CodChar* url)
{
    while (*url != '\0' && oxiIsTrimChar((CodUint8)*url)) {
        url++;
    }
    return url;
}

// Length of url without the blanks that end it.
CodSize trimmedLength(const CodChar* url)
{
    CodSize len = strlen(url);
    while (len > 0 && oxiIsTrimChar((CodUint8)url[len - 1])) {
        len--;
    }
    return len;
}

// The result is -1 in every case, so callers can raise and return in one statement.
CodResult unsupportedType(CodUint32 type)
{
    COD_RAISE(ERR_CMM_UNSUPPORT_LINK_TYPE, "unsupported link type %u", type);
    return -1;
}

}  // namespace

void csSetTlsOps(const CsTlsOps* ops)
{
    if (ops == nullptr) {
        gTlsOps.store(nullptr);
        return;
    }
    // Installing the table in force again must not rewrite it under links that read it.
    const CsTlsOps* current = gTlsOps.load();
    if (current != nullptr && memcmp(current, ops, sizeof(*ops)) == 0) {
        return;
    }
    // The copy is filled before its address is stored, so a thread that loads the pointer from
    // null to set finds the slots written.
    gTlsOpsCopy = *ops;
    gTlsOps.store(&gTlsOpsCopy);
}

// Null tells the caller to move plain bytes: the link is of another kind, no table or no
// hasSession slot is installed, or the link has no session yet.
const CsTlsOps* csLinkSession(const CsLink* link)
{
    if (link->type != CS_LINK_TCPS) {
        return nullptr;
    }
    const CsTlsOps* ops = gTlsOps.load(std::memory_order_acquire);
    if (ops == nullptr || ops->hasSession == nullptr || !ops->hasSession(link)) {
        return nullptr;
    }
    return ops;
}

// A null URL counts as TCP. For example, "  uds//tmp/a" skips two blanks, matches the prefix
// without regard to case and gives CS_LINK_UDS.
LinkType csGetLinkType(const CodChar* url)
{
    if (url == nullptr) {
        return CS_LINK_TCP;
    }
    const CodChar* start = skipBlanks(url);
    CodSize len = trimmedLength(start);
    if (len >= kUdsPrefixLen && strncasecmp(start, "UDS/", kUdsPrefixLen) == 0) {
        return CS_LINK_UDS;
    }
    if (len >= 5 && strncasecmp(start, "RDMA/", 5) == 0) {
        return CS_LINK_RDMA;
    }
    return CS_LINK_TCP;
}

// "UDS//tmp/a" gives "/tmp/a". The prefix itself is not compared, so the URL must already be known
// as a local-socket one; a text shorter than four characters gives the empty string at its end.
const CodChar* csGetUdsFileName(const CodChar* url)
{
    const CodChar* start = skipBlanks(url);
    return strlen(start) >= kUdsPrefixLen ? start + kUdsPrefixLen : start + strlen(start);
}

CodResult udsConnect(const CodChar* url, const SocketAttr* attr, CsLink* link)
{
    TcpLink* tcp = &link->tcp;
    // Set before the first step that can fail, so a return before the socket exists does not leave
    // a stale descriptor in the link.
    tcp->fd = -1;
    memset(&tcp->remote, 0, sizeof(tcp->remote));
    tcp->remote.un.sun_family = AF_UNIX;
    tcp->remote.family = AF_UNIX;
    tcp->remote.saLen = sizeof(struct sockaddr_un);
    if (codStrCopy(csGetUdsFileName(url), tcp->remote.un.sun_path, sizeof(tcp->remote.un.sun_path)) != 0) {
        return -1;
    }
    tcp->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcp->fd < 0) {
        tcp->fd = -1;
        COD_RAISE(ERR_CMM_SOCKET_ERROR, "failed to %s, %s", "create socket", codSysErrDesc(errno));
        return -1;
    }
    // Settings and I/O time-outs are applied before connecting, so they already hold during the
    // connect. A failure in any of the three steps closes the socket here, as the caller gets no
    // descriptor back.
    if (tcpSetNetworkAttr(tcp, attr) != 0 || tcpSetIoTimeout(tcp, TCP_IO_TIMEOUT_MS) != 0 ||
        tcpConnectSocket(link) != 0) {
        close(tcp->fd);
        tcp->fd = -1;
        return -1;
    }
    tcpInstallOps(link);
    return 0;
}

CodResult csConnect(const CodChar* url, CsLink* link)
{
    CodResult result;
    link->type = csGetLinkType(url);
    switch (link->type) {
        case CS_LINK_TCP:
            result = tcpConnect2(url, nullptr, link);
            break;
        case CS_LINK_UDS:
            result = udsConnect(url, nullptr, link);
            break;
        // Of the kinds csGetLinkType returns, only RDMA arrives here; a URL never yields
        // CS_LINK_TCPS.
        default:
            link->tcp.fd = -1;
            return unsupportedType(link->type);
    }
    if (result != 0) {
        link->tcp.fd = -1;
        return -1;
    }
    link->connected = COD_TRUE;
    link->checkCtx = nullptr;
    link->checkMethod = nullptr;
    return 0;
}

// Local-socket links take the plain branch too, because they use the same TcpLink part as TCP.
void csDisconnect(CsLink* link)
{
    if (link->type == CS_LINK_TCPS) {
        tcpsDisconnect(link);
    } else {
        tcpDisconnect(link);
    }
    link->connected = COD_FALSE;
}

CodResult csDupLink(const CsLink* source, CsLink* target)
{
    *target = *source;
    target->connected = COD_FALSE;
    switch (source->type) {
        case CS_LINK_UDS:
            return udsDupLink(target);
        case CS_LINK_TCP:
            return tcpDupLink(target);
        case CS_LINK_TCPS:
            // The session belongs to the source; the copy must never reach it.
            target->tcps.sslLink = nullptr;
            target->tcps.bioMethod = nullptr;
            target->tcps.sslConfig = nullptr;
            target->tcps.tlcpConn = nullptr;
            target->tcps.mctx = nullptr;
            return tcpsDupLink(target);
        default:
            // The struct copy brought the source's descriptor along. Without this reset, closing
            // the refused copy would close the source's socket.
            target->tcp.fd = -1;
            return unsupportedType(source->type);
    }
}
