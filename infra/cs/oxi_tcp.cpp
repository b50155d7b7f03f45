/*
 * oxi_tcp.cpp
 *    TCP links: process set-up, socket settings, connecting with resolver fall-back, duplicating
 *    and closing.
 */
#include "cs/oxi_tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cs/oxi_tcp_internal.h"
#include "error/oxi_error_base.h"
#include "lock/oxi_spinlock.h"
#include "utils/oxi_safec.h"

// Used when a caller passes no settings. With these values an idle peer that has vanished is
// noticed after about 120 + 3 * 10 = 150 seconds, both buffers ask for 2 MiB, and a close may wait
// up to 3 seconds for unsent data.
const SocketAttr gDefaultSocketAttr = {
    120,      // keepIdle
    10,       // keepIntvl
    3,        // keepCount
    2097152,  // sendBufferSize
    2097152,  // recvBufferSize
    1,        // lingerOn
    3,        // lingerTime
    1,        // nodelay
    0,        // defaultTimeout
    nullptr,  // bindAddr
};

namespace {

SpinLock gTcpInitLock = 0;
// Set once under gTcpInitLock and read without it on the fast path of tcpInit.
std::atomic<bool> gTcpInited{false};

// While gResolve is null, tcpConnect uses getaddrinfo and freeaddrinfo as a pair.
std::atomic<TcpResolveFunc> gResolve{nullptr};
std::atomic<TcpReleaseFunc> gRelease{nullptr};

// Reads errno, so it must be called straight after the failing call, before anything else can
// overwrite it. It returns -1 so that callers can raise and return in one statement.
CodResult setFailed(const char* what)
{
    COD_RAISE(ERR_CMM_SET_SOCKET, "failed to set %s, %s", what, codSysErrDesc(errno));
    return -1;
}

// Takes the reason as text because not every failure comes from errno: resolver codes and SO_ERROR
// values are described by the caller.
CodResult socketFailed(const char* what, const char* why)
{
    COD_RAISE(ERR_CMM_SOCKET_ERROR, "failed to %s, %s", what, why);
    return -1;
}

CodResult setIntOption(CodInt32 fd, int level, int name, CodInt32 value, const char* what)
{
    return setsockopt(fd, level, name, &value, sizeof(value)) == 0 ? 0 : setFailed(what);
}

// Resetting fd to -1 makes a second call harmless; otherwise it could close an unrelated
// descriptor that has since been given the same number.
void closeSocket(TcpLink* link)
{
    if (link->fd != -1) {
        close(link->fd);
        link->fd = -1;
    }
}

// Copies one resolved address into remote with the port in network order; false for other families.
bool takeAddress(const struct addrinfo* ai, CodUint16 port, SocketAddr* remote)
{
    // Clears what an earlier attempt may have left, since an IPv4 address fills less of the space
    // than an IPv6 one. The length tests below keep memcpy from reading past a short address.
    memset(remote, 0, sizeof(*remote));
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(struct sockaddr_in)) {
        memcpy(&remote->in4, ai->ai_addr, sizeof(struct sockaddr_in));
        // The port is written here from the caller's value, so it is right even if an installed
        // resolver does not fill it in.
        remote->in4.sin_port = htons(port);
        remote->saLen = sizeof(struct sockaddr_in);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(struct sockaddr_in6)) {
        memcpy(&remote->in6, ai->ai_addr, sizeof(struct sockaddr_in6));
        remote->in6.sin6_port = htons(port);
        remote->saLen = sizeof(struct sockaddr_in6);
    } else {
        return false;
    }
    remote->family = ai->ai_family;
    return true;
}

// One attempt on the address in remote; the socket is closed again on failure.
CodResult connectOne(const SocketAttr* attr, CsLink* link)
{
    TcpLink* tcp = &link->tcp;
    tcp->fd = socket(tcp->remote.family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (tcp->fd < 0) {
        tcp->fd = -1;
        return socketFailed("create socket", codSysErrDesc(errno));
    }
    // The settings come before the connect: non-blocking mode is what lets tcpConnectSocket limit
    // the wait, a local bind must precede connecting, and the receive buffer has to be set by then
    // to count in TCP window scaling. remote must already be filled, since its family decides
    // which settings apply.
    if (tcpSetNetworkAttr(tcp, attr) != 0 || tcpSetIoTimeout(tcp, TCP_IO_TIMEOUT_MS) != 0 ||
        tcpConnectSocket(link) != 0) {
        closeSocket(tcp);
        return -1;
    }
    return 0;
}

// A new socket of the remote address's family, left blocking, connected to it.
CodResult dupSocket(CsLink* link, int protocol)
{
    TcpLink* tcp = &link->tcp;
    tcp->fd = socket(tcp->remote.family, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (tcp->fd < 0) {
        tcp->fd = -1;
        return socketFailed("create socket", codSysErrDesc(errno));
    }
    if (tcpConnectSocket(link) != 0) {
        closeSocket(tcp);
        return -1;
    }
    return 0;
}

}  // namespace

// A non-null resolve needs a matching release, because tcpConnect falls back to freeaddrinfo only
// when resolve is null. The resolver must follow getaddrinfo's contract: 0 or an error code that
// gai_strerror can describe.
void tcpSetResolver(TcpResolveFunc resolve, TcpReleaseFunc release)
{
    gResolve.store(resolve);
    gRelease.store(release);
}

CodResult tcpInit(void)
{
    if (gTcpInited.load(std::memory_order_acquire)) {
        return 0;
    }
    spinLock(&gTcpInitLock, SPINLOCK_OTHERS);
    // Checked again under the lock: a thread that waited here while another did the set-up must
    // not repeat it. The lock already orders this read, so relaxed is enough; the release store
    // below pairs with the acquire load above.
    if (!gTcpInited.load(std::memory_order_relaxed)) {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        // With SIGPIPE ignored, writing to a closed connection returns EPIPE, which the send path
        // can report as an error. This holds for the whole process, not just for these links.
        sigaction(SIGPIPE, &action, nullptr);
        gTcpInited.store(true, std::memory_order_release);
    }
    spinUnlock(&gTcpInitLock);
    return 0;
}

CodResult tcpSetNetworkAttr(TcpLink* link, const SocketAttr* attr)
{
    if (attr == nullptr) {
        attr = &gDefaultSocketAttr;
    }
    // Keeps the settings with the link. For bindAddr only the pointer is copied, so its text must
    // live as long as anyone reads it through the link.
    link->attr = *attr;
    link->timeout = attr->defaultTimeout;
    CodInt32 fd = link->fd;
    if (setIntOption(fd, SOL_SOCKET, SO_SNDBUF, attr->sendBufferSize, "send_buffer_size") != 0 ||
        setIntOption(fd, SOL_SOCKET, SO_RCVBUF, attr->recvBufferSize, "recv_buffer_size") != 0) {
        return -1;
    }
    // The present flags are read first so that setting O_NONBLOCK does not drop the others.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return setFailed("non-blocking IO");
    }
    // A local socket has no TCP options, and the IPPROTO_TCP calls below would fail on it.
    if (link->remote.family == AF_UNIX) {
        return 0;
    }
    if (setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "keep_alive") != 0 ||
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, attr->keepIdle, "keep_idle failed") != 0 ||
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, attr->keepIntvl, "keep_interval") != 0 ||
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, attr->keepCount, "keep_count") != 0) {
        return -1;
    }
    struct linger linger = {attr->lingerOn, attr->lingerTime};
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, sizeof(linger)) != 0) {
        return setFailed("linger failed");
    }
    if (setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, attr->nodelay, "tcp nodelay") != 0) {
        return -1;
    }
    return attr->bindAddr != nullptr ? tcpBindLocalAddr(link, attr->bindAddr) : 0;
}

CodResult tcpSetIoTimeout(TcpLink* link, CodUint32 ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 s and 500000 us. A value of
    // 0 means no time-out to the kernel. The time-outs have no effect on sends and receives while
    // the socket is non-blocking.
    struct timeval tv = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    if (setsockopt(link->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
        return setFailed("send_timeout");
    }
    if (setsockopt(link->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        return setFailed("recv_timeout");
    }
    return 0;
}

CodResult tcpSetBlockingRecv(TcpLink* link, CodUint32 ms)
{
    int flags = fcntl(link->fd, F_GETFL);
    // If F_GETFL failed, flags is -1 and want is meaningless, so the next test looks at flags
    // first. It also saves the second fcntl when the mode is already the wanted one.
    int want = ms > 0 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (flags < 0 || (want != flags && fcntl(link->fd, F_SETFL, want) != 0)) {
        return setFailed("blocking IO");
    }
    if (ms == 0) {
        return 0;
    }
    struct timeval tv = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    if (setsockopt(link->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        return setFailed("recv_timeout");
    }
    return 0;
}

// Data not yet sent is thrown away by such a close, so use it only where losing it is acceptable.
void tcpSetNoLinger(TcpLink* link)
{
    if (link->fd != -1) {
        struct linger linger = {1, 0};
        (void)setsockopt(link->fd, SOL_SOCKET, SO_LINGER, &linger, sizeof(linger));
    }
}

CodResult tcpBindLocalAddr(TcpLink* link, const CodChar* addr)
{
    memset(&link->local, 0, sizeof(link->local));
    if (addr == nullptr) {
        return 0;
    }
    // Port 0 lets the system choose the local port. The address must be of the socket's own
    // family: an IPv4 bindAddr makes an attempt on an IPv6 remote fail, and tcpConnect then goes
    // on to its next address.
    if (sockHost2Addr(addr, 0, &link->local) != 0) {
        return -1;
    }
    if (bind(link->fd, reinterpret_cast<const struct sockaddr*>(&link->local), link->local.saLen) != 0) {
        return socketFailed("bind socket", codSysErrDesc(errno));
    }
    return 0;
}

CodResult tcpConnectSocket(CsLink* link)
{
    TcpLink* tcp = &link->tcp;
    if (connect(tcp->fd, reinterpret_cast<const struct sockaddr*>(&tcp->remote), tcp->remote.saLen) == 0) {
        return 0;
    }
    // EINPROGRESS is the normal answer of a non-blocking socket. After EINTR the connect also
    // continues in the background, and calling connect again would not restart it, so both cases
    // wait for the socket to become writable.
    if (errno != EINPROGRESS && errno != EINTR) {
        return socketFailed("connect socket", codSysErrDesc(errno));
    }
    CodBool ready = COD_FALSE;
    CodInt32 wait = link->fastConnect ? TCP_FAST_CONNECT_WAIT_MS : TCP_CONNECT_WAIT_MS;
    if (sockWaitForSend(tcp->fd, wait, &ready) != 0) {
        return -1;
    }
    if (!ready) {
        COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", "connect to server");
        return -1;
    }
    int pending = 0;
    socklen_t len = sizeof(pending);
    // Writable only means that the attempt has ended, well or badly; a refused connection gets
    // here too. SO_ERROR tells which, and if it cannot be read, that error counts as the failure.
    if (getsockopt(tcp->fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
        pending = errno;
    }
    if (pending != 0) {
        return socketFailed("connect socket", codSysErrDesc(pending));
    }
    return 0;
}

void tcpInstallOps(CsLink* link)
{
    link->waitForRecv = tcpWaitForRecv;
    link->waitForSend = tcpWaitForSend;
    link->sendPacket = tcpSendPacket;
    link->recvPacket = tcpRecvPacket;
    link->sendBytes = tcpSendBytes;
    link->recvBytes = tcpRecvBytes;
    link->sendIoVec = tcpSendIoVec;
    link->recvIoVec = tcpRecvIoVec;
}

CodResult tcpConnect2(const CodChar* url, const SocketAttr* attr, CsLink* link)
{
    CodChar host[TCP_HOST_SIZE];
    CodUint16 port = 0;
    // Set before decoding, so that a bad URL also leaves a link which tcpDisconnect can take
    // without closing anything. A URL such as ":1611" decodes to an empty host and so means
    // loopback.
    link->tcp.fd = -1;
    if (tcpDecodeUrl(url, host, &port) != 0) {
        return -1;
    }
    return tcpConnect(host, port, attr, link);
}

CodResult tcpConnect(const CodChar* host, CodUint16 port, const SocketAttr* attr, CsLink* link)
{
    // Attempts that fail before one succeeds must leave no error behind.
    CodError savedCode = codGetErrorCode();
    CodUint32 savedDepth = codGetErrorStackDepth();
    CodTextPos savedPos = codGetErrorPos();
    link->tcp.fd = -1;

    TcpResolveFunc resolve = gResolve.load();
    TcpReleaseFunc release = gRelease.load();
    if (resolve == nullptr) {
        resolve = getaddrinfo;
        release = freeaddrinfo;
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    snprintf(service, sizeof(service), "%u", (unsigned)port);
    struct addrinfo* list = nullptr;
    // A null host without AI_PASSIVE in the hints makes getaddrinfo return loopback addresses.
    int rc = resolve(host == nullptr || host[0] == '\0' ? nullptr : host, service, &hints, &list);
    if (rc != 0) {
        char why[256];
        snprintf(why, sizeof(why), "errno %d, error message \"%s\"", rc, gai_strerror(rc));
        return socketFailed("translate host name to address", why);
    }
    CodResult result = -1;
    // Attempts run one after another, each with its own wait, so three addresses that never answer
    // take about 15 seconds, or 1.5 with fastConnect. An unsupported family is recorded as an
    // error and skipped.
    for (const struct addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (!takeAddress(ai, port, &link->tcp.remote)) {
            socketFailed("set address family", "current address family is not supported");
            continue;
        }
        if (connectOne(attr, link) == 0) {
            result = 0;
            break;
        }
    }
    release(list);
    if (result == 0) {
        // A client's TLS session checks the server's certificate against the name asked for.
        codStrCopy(host == nullptr ? "" : host, link->tcps.peerName, sizeof(link->tcps.peerName));
    }
    if (result != 0) {
        // Only an empty list needs an error of its own; otherwise the last attempt has already
        // raised one. The list is freed by now, so the pointer is just compared.
        if (list == nullptr) {
            socketFailed("translate host name to address", "no address");
        }
        return -1;
    }
    tcpInstallOps(link);
    codRestoreError(savedCode, savedDepth, savedPos);
    return 0;
}

CodResult tcpDupLink(CsLink* link)
{
    return dupSocket(link, IPPROTO_TCP);
}

// Protocol 0 selects the default for the family; a local socket does not accept IPPROTO_TCP.
CodResult udsDupLink(CsLink* link)
{
    return dupSocket(link, 0);
}

CodResult tcpsDupLink(CsLink* link)
{
    if (tcpDupLink(link) != 0) {
        return -1;
    }
    // The new socket has no encrypted session behind it, so the link must not go on as an
    // encrypted one. The type changes only after success, so a failed duplicate keeps its type.
    link->type = CS_LINK_TCP;
    return 0;
}

void tcpDisconnect(CsLink* link)
{
    // Descriptor 0, which a zero-filled link holds, is left open, as it is usually standard input.
    // Since fd becomes -1, calling this again does nothing.
    if (link->tcp.fd != -1 && link->tcp.fd != 0) {
        close(link->tcp.fd);
    }
    link->tcp.fd = -1;
}

void tcpsDisconnect(CsLink* link)
{
    const CsTlsOps* ops = csLinkSession(link);
    // The session goes first because ending it may still need the open socket. A link without a
    // session is just closed.
    if (ops != nullptr && ops->disconnect != nullptr) {
        ops->disconnect(link);
    }
    tcpDisconnect(link);
}
