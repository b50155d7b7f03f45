/*
 * oxi_lsnr.cpp
 *    Listeners: listening sockets, the poll thread and the accept step.
 */
#include "cs/oxi_lsnr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cs/oxi_tcp_internal.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_safec.h"

namespace {

// One byte is kept for the terminator: sun_path has 108 bytes on Linux, so a path may have 107
// characters.
constexpr CodUint32 kUdsPathLimit = sizeof(((struct sockaddr_un*)nullptr)->sun_path) - 1;

// Zero is a valid descriptor, so zero-filling alone would make an empty slot look open; -1 marks
// it closed.
void clearItem(TcpLsnrItem* item)
{
    memset(item, 0, sizeof(*item));
    item->fd = -1;
}

// Takes the error number as an argument, so callers can save errno before other calls change it.
CodResult socketFailed(const char* what, int err)
{
    COD_RAISE(ERR_CMM_SOCKET_ERROR, "failed to %s, %s", what, codSysErrDesc(err));
    return -1;
}

CodResult setFailed(const char* what, int err)
{
    COD_RAISE(ERR_CMM_SET_SOCKET, "failed to set %s, %s", what, codSysErrDesc(err));
    return -1;
}

CodResult setBuffer(CodInt32 fd, int name, CodInt32 size, const char* what, int* err)
{
    if (setsockopt(fd, SOL_SOCKET, name, &size, sizeof(size)) != 0) {
        *err = errno;
        return setFailed(what, *err);
    }
    return 0;
}

// 0 when no listener answers at the socket file any more, else why it must stay: EADDRINUSE
// while a listener answers (removing its file would leave it alive but unreachable, where a TCP
// port in use fails the add), or the error that kept us from asking.
int socketInUse(const struct sockaddr_un* addr)
{
    // Non-blocking, so that the probe cannot hang on a listener whose backlog is full.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return errno;
    }
    // A full backlog answers EAGAIN, which still means somebody listens.
    bool live = connect(fd, reinterpret_cast<const struct sockaddr*>(addr), sizeof(*addr)) == 0 || errno == EAGAIN;
    // The answer is worked out before this close, which could change errno.
    close(fd);
    return live ? EADDRINUSE : 0;
}

// Removes a socket file left at path by an earlier run; any other kind of file, or a socket a
// listener still holds, is not ours to delete, so it fails the add instead.
CodResult removeOldSocket(const struct sockaddr_un* addr, int* err)
{
    const char* path = addr->sun_path;
    struct stat st;
    // lstat judges a symbolic link itself rather than its target, so a link counts as a foreign
    // file and is kept. When lstat fails, usually because nothing is there, bind is left to report
    // any real problem.
    if (lstat(path, &st) != 0) {
        return 0;
    }
    *err = S_ISSOCK(st.st_mode) ? socketInUse(addr) : EADDRINUSE;
    if (*err != 0) {
        return socketFailed("bind socket", *err);
    }
    // ENOENT means that the file vanished since lstat, which is just the state wanted.
    if (unlink(path) != 0 && errno != ENOENT) {
        *err = errno;
        return socketFailed("bind socket", *err);
    }
    return 0;
}

// Opens item->fd listening on item->addr; err receives the system error of the failing step.
CodResult openListenSocket(TcpLsnrItem* item, int protocol, CodInt32 bufferSize, int* err)
{
    *err = 0;
    item->fd = socket(item->addr.family, SOCK_STREAM | SOCK_CLOEXEC, protocol);
    if (item->fd < 0) {
        item->fd = -1;
        *err = errno;
        return socketFailed("create socket", *err);
    }
    CodResult rc = -1;
    // The cast holds because the address union is the first member of SocketAddr.
    const struct sockaddr* sa = reinterpret_cast<const struct sockaddr*>(&item->addr);
    const bool local = item->addr.family == AF_UNIX;
    int one = 1;
    int flags;
    // Runs once; a break from any step lands at the common cleanup with rc still -1.
    do {
        // Binding a local socket fails if its path exists, so a leftover file has to go first. For
        // TCP, SO_REUSEADDR lets a restarted server bind while old connections of the port are
        // still in TIME_WAIT.
        if (local) {
            if (removeOldSocket(&item->addr.un, err) != 0) {
                break;
            }
        } else if (setsockopt(item->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
            *err = errno;
            setFailed("reuse address", *err);
            break;
        }
        if (bind(item->fd, sa, item->addr.saLen) != 0) {
            *err = errno;
            socketFailed("bind socket", *err);
            break;
        }
        // Before listen nobody can connect, so the looser mode of the umask is never usable.
        if (local && chmod(item->addr.un.sun_path, S_IRUSR | S_IWUSR) != 0) {
            *err = errno;
            socketFailed("bind socket", *err);
            break;
        }
        // A client can give up between poll and accept4. On a blocking socket that accept would
        // then hang the poll thread, and with it the other listeners.
        flags = fcntl(item->fd, F_GETFL);
        if (flags < 0 || fcntl(item->fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            *err = errno;
            setFailed("noblocking socket", *err);
            break;
        }
        if (listen(item->fd, TCP_LSNR_BACKLOG) != 0) {
            *err = errno;
            socketFailed("listen socket", *err);
            break;
        }
        if (setBuffer(item->fd, SO_SNDBUF, bufferSize, "send buffer size", err) != 0 ||
            setBuffer(item->fd, SO_RCVBUF, bufferSize, "receive buffer size", err) != 0) {
            break;
        }
        rc = 0;
    } while (false);
    if (rc != 0) {
        close(item->fd);
        item->fd = -1;
    }
    return rc;
}

// Must pass before items[count] is used, because a full listener's count is one past the last
// slot.
CodResult checkRoom(const TcpLsnr* lsnr)
{
    if (lsnr->count >= TCP_LSNR_MAX_ITEMS) {
        COD_RAISE(ERR_CMM_TOO_MANY_TCPLSNR, "tcp listener count %u exceeds %u", lsnr->count, TCP_LSNR_MAX_ITEMS);
        return -1;
    }
    return 0;
}

CodResult invalidHost(const CodChar* host)
{
    COD_RAISE(ERR_CMM_INVALID_IPADDR, "address %s is an invalid %s URL/Ip address/hostname", host, "IP");
    return -1;
}

// Fills item's address from its host copy; the scope suffix of an IPv6 host is cut off.
CodResult parseHost(TcpLsnrItem* item, CodUint16 port)
{
    SocketAddr* addr = &item->addr;
    addr->family = getInetVersion(item->host);
    if (addr->family == AF_INET6) {
        CodUint32 scopeId = 0;
        // Comes before inet_pton, which does not accept an address with a "%interface" suffix. The
        // scope id stays 0 unless this call sets it.
        if (tcpIpv6LinkLocal(item->host, &scopeId) != 0) {
            return -1;
        }
        if (inet_pton(AF_INET6, item->host, &addr->in6.sin6_addr) != 1) {
            return invalidHost(item->host);
        }
        addr->in6.sin6_family = AF_INET6;
        addr->in6.sin6_port = htons(port);
        addr->in6.sin6_scope_id = scopeId;
        addr->saLen = sizeof(struct sockaddr_in6);
        return 0;
    }
    // Families other than AF_INET6 end up here, and inet_pton takes dotted numbers only, so a host
    // name is refused and not looked up.
    if (inet_pton(AF_INET, item->host, &addr->in4.sin_addr) != 1) {
        return invalidHost(item->host);
    }
    addr->in4.sin_family = AF_INET;
    addr->in4.sin_port = htons(port);
    addr->saLen = sizeof(struct sockaddr_in);
    return 0;
}

}  // namespace

// tcpStopLsnr closes every slot that is not -1, so this must run before it; zeros left in the
// slots would make it close descriptor 0.
void tcpInitLsnr(TcpLsnr* lsnr)
{
    memset(lsnr, 0, sizeof(*lsnr));
    for (CodUint32 i = 0; i < TCP_LSNR_MAX_ITEMS; i++) {
        lsnr->items[i].fd = -1;
        lsnr->pfds[i].fd = -1;
    }
}

// Fills the slot at count and raises count only on success, so a failed add leaves the slot free
// for the next one. The attr pointer is kept and read at each accept, so the settings must outlive
// the listener.
CodResult tcpLsnrAdd(TcpLsnr* lsnr, const CodChar* host, CodUint16 port, LsnrAcceptProc cbAccept,
                     CodPointer cbData, const SocketAttr* attr)
{
    if (checkRoom(lsnr) != 0) {
        return -1;
    }
    if (host == nullptr) {
        host = "";
    }
    TcpLsnrItem* item = &lsnr->items[lsnr->count];
    clearItem(item);
    (void)codSafeStrCpy(item->host, sizeof(item->host), host);
    item->cbAccept = cbAccept;
    item->cbData = cbData;
    item->socketAttr = attr != nullptr ? attr : &gDefaultSocketAttr;
    // Kept in network byte order, while parseHost and the error texts take the port in host order.
    item->port = htons(port);
    if (parseHost(item, port) != 0) {
        clearItem(item);
        return -1;
    }
    int err = 0;
    if (openListenSocket(item, IPPROTO_TCP, item->socketAttr->sendBufferSize, &err) != 0) {
        // Read before clearItem wipes the family. For the same reason the messages below use the
        // host argument and not item->host.
        bool v6 = item->addr.family == AF_INET6;
        clearItem(item);
        // Drops the error of the failing socket step, so that the listener error raised next takes
        // its place.
        codCleanCurError();
        if (v6) {
            COD_RAISE(ERR_CMM_LSNR_FAIL_V6, "failed to create listener, ipv6 host: [%s]:%u", host, (CodUint32)port);
        } else {
            COD_RAISE(ERR_CMM_LSNR_FAIL, "failed to create listener, host: %s:%u", host, (CodUint32)port);
        }
        return -1;
    }
    lsnr->count++;
    return 0;
}

CodResult tcpLsnrAdd2(TcpLsnr* lsnr, const CodChar* url, LsnrAcceptProc cbAccept, CodPointer cbData)
{
    CodChar host[TCP_HOST_SIZE];
    CodUint16 port = 0;
    if (tcpDecodeUrl(url, host, &port) != 0) {
        return -1;
    }
    return tcpLsnrAdd(lsnr, host, port, cbAccept, cbData, nullptr);
}

CodResult udsLsnrAdd(UdsLsnr* lsnr, const CodChar* path, LsnrAcceptProc cbAccept, CodPointer cbData)
{
    if (checkRoom(lsnr) != 0) {
        return -1;
    }
    if (path == nullptr) {
        path = "";
    }
    TcpLsnrItem* item = &lsnr->items[lsnr->count];
    clearItem(item);
    (void)codSafeStrCpy(item->host, sizeof(item->host), UDS_LSNR_HOST);
    item->cbAccept = cbAccept;
    item->cbData = cbData;
    item->socketAttr = &gDefaultSocketAttr;
    item->addr.family = AF_UNIX;
    item->addr.un.sun_family = AF_UNIX;
    item->addr.saLen = sizeof(struct sockaddr_un);
    int err = 0;
    // A cut path would bind a different file than the one asked for.
    CodSize len = strlen(path);
    // An empty path is reported as ENOENT and one of 108 characters as ENAMETOOLONG, both without
    // opening a socket; 107 characters still fit with their terminator.
    if (len == 0 || len > kUdsPathLimit) {
        err = len == 0 ? ENOENT : ENAMETOOLONG;
    } else {
        memcpy(item->addr.un.sun_path, path, len + 1);
        if (openListenSocket(item, 0, UDS_LSNR_BUFFER_SIZE, &err) == 0) {
            lsnr->count++;
            return 0;
        }
        codCleanCurError();
    }
    clearItem(item);
    COD_RAISE(ERR_CMM_LOCAL_LSNR_FAIL, "failed to create local listener, path %s, %s", path, codSysErrDesc(err));
    return -1;
}

// Accepts one connection and hands it to the callback. The link lives on this stack, so a callback
// that keeps it must copy it. Once called, the callback owns the descriptor: its result is ignored
// and nothing is closed here afterwards.
void tcpLsnrAccept(TcpLsnrItem* item)
{
    CsLink link;
    memset(&link, 0, sizeof(link));
    const bool local = item->addr.family == AF_UNIX;
    link.tcp.local = item->addr;
    link.tcp.fd = -1;
    link.type = local ? CS_LINK_UDS : CS_LINK_TCP;
    link.connected = COD_TRUE;
    // sslConfig lies behind the TcpLink part of the union, so setting it leaves the tcp fields
    // intact. It points into the item, which must stay in place while the link uses it.
    link.tcps.sslConfig = &item->sslConfig;
    tcpInstallOps(&link);

    // IPv4 offers 16 bytes and the other families 28; accept4 replaces room with the peer
    // address's real length, which becomes saLen.
    socklen_t room = item->addr.family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    CodInt32 fd = accept4(item->fd, reinterpret_cast<struct sockaddr*>(&link.tcp.remote), &room, SOCK_CLOEXEC);
    // Nothing is raised, for instance when the client has already gone; the poll loop simply goes
    // on.
    if (fd < 0) {
        return;
    }
    link.tcp.fd = fd;
    link.tcp.remote.family = item->addr.family;
    link.tcp.remote.saLen = room;
    // A failure costs only this connection. The error is cleared because no caller on the poll
    // thread would collect it.
    if (tcpSetNetworkAttr(&link.tcp, item->socketAttr) != 0 || tcpSetIoTimeout(&link.tcp, TCP_IO_TIMEOUT_MS) != 0) {
        close(fd);
        codCleanError();
        return;
    }
    if (item->cbAccept == nullptr) {
        close(fd);
        return;
    }
    (void)item->cbAccept(&link, item->cbData);
}

void tcpLsnrProc(CodThread* thread)
{
    TcpLsnr* lsnr = static_cast<TcpLsnr*>(codTakeThreadArg(thread));
    while (!codIsThreadStopped(thread)) {
        // The time-out bounds how long a stop request goes unnoticed. Time-outs and failed polls
        // both lead back to the stop check.
        int ready = poll(lsnr->pfds, lsnr->count, TCP_LSNR_POLL_MS);
        if (ready <= 0) {
            continue;
        }
        for (CodUint32 i = 0; i < lsnr->count; i++) {
            // Error events are tried as well, which cannot block on a non-blocking socket. Each
            // round accepts one connection per listener; poll reports those still waiting again in
            // the next round.
            if (lsnr->pfds[i].revents != 0) {
                tcpLsnrAccept(&lsnr->items[i]);
            }
        }
    }
}

CodResult tcpStartLsnr(TcpLsnr* lsnr, CodThreadManager* manager, const CodChar* name)
{
    // The descriptors are copied to the poll set only here, so listeners must be added before the
    // start. One added later keeps -1 in its poll entry, which poll ignores.
    for (CodUint32 i = 0; i < lsnr->count; i++) {
        lsnr->pfds[i].fd = lsnr->items[i].fd;
        lsnr->pfds[i].events = POLLIN;
        lsnr->pfds[i].revents = 0;
    }
    codInitThread(manager, &lsnr->thread, tcpLsnrProc, COD_THREAD_STACK_SIZE, lsnr, name);
    // On failure the sockets stay open and started stays false; tcpStopLsnr still closes them.
    if (codStartThread(&lsnr->thread) != 0) {
        return -1;
    }
    lsnr->started = COD_TRUE;
    return 0;
}

void tcpStopLsnr(TcpLsnr* lsnr)
{
    // The thread is stopped before the sockets are closed, since a closed descriptor number can be
    // reused and the loop would then accept on a foreign socket. A second call finds started false
    // and every slot at -1, and does nothing.
    if (lsnr->started) {
        codStopThread(&lsnr->thread);
        lsnr->started = COD_FALSE;
    }
    for (CodUint32 i = 0; i < TCP_LSNR_MAX_ITEMS; i++) {
        if (lsnr->items[i].fd != -1) {
            close(lsnr->items[i].fd);
            lsnr->items[i].fd = -1;
        }
    }
}
