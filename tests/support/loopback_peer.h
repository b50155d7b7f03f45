// The far end of a link in tests and benchmarks: a listening socket on a loopback address or a
// local-socket path, and a thread that serves one accepted connection with plain blocking calls.
#ifndef TESTS_SUPPORT_LOOPBACK_PEER_H
#define TESTS_SUPPORT_LOOPBACK_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace loopback {

// Blocking transfer of a whole range; false when the peer closed or failed.
inline bool moveAll(int fd, char* p, size_t size, bool sending)
{
    while (size > 0) {
        ssize_t n = sending ? send(fd, p, size, MSG_NOSIGNAL) : recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

inline bool writeAll(int fd, const void* buf, size_t size)
{
    return moveAll(fd, static_cast<char*>(const_cast<void*>(buf)), size, true);
}

inline bool readAll(int fd, void* buf, size_t size)
{
    return moveAll(fd, static_cast<char*>(buf), size, false);
}

// A listening socket; the port is chosen by the system.
class Listener {
public:
    // family AF_INET (127.0.0.1), AF_INET6 (::1) or AF_UNIX (path).
    explicit Listener(int family, const std::string& path = std::string(), int backlog = 16)
    {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return;
        }
        int on = 1;
        if (family != AF_UNIX) {
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        }
        sockaddr_storage ss = {};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(*a);
        } else if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof(*a);
        } else {
            auto* a = reinterpret_cast<sockaddr_un*>(&ss);
            a->sun_family = AF_UNIX;
            strncpy(a->sun_path, path.c_str(), sizeof(a->sun_path) - 1);
            len = sizeof(*a);
        }
        if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd_, backlog) != 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        if (family != AF_UNIX) {
            getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
            port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        }
    }
    ~Listener()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }

    // The next connection, or -1 when none comes within waitMs.
    int accept(int waitMs = 10000) const
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1) {
            return -1;
        }
        return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Serves one connection of a listener on a thread; joined (and the connection closed) at the end.
class Peer {
public:
    Peer(const Listener& listener, std::function<void(int fd)> serve)
        : thread_([&listener, serve = std::move(serve)] {
              int fd = listener.accept();
              if (fd >= 0) {
                  serve(fd);
                  close(fd);
              }
          })
    {
    }
    ~Peer() { thread_.join(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

private:
    std::thread thread_;
};

// A plain blocking IPv4 socket to the listener with no-delay and, when bufferSize is above 0,
// buffers of that size; -1 when it does not connect.
inline int connectPlain(const Listener& listener, int bufferSize)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (bufferSize > 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads 8-byte-headed packets (size in the first 4 bytes, local order) and answers each with an
// 8-byte head of the same command byte, until the connection ends.
inline void answerPackets(int fd, size_t maxSize)
{
    std::string buf(maxSize, '\0');
    for (;;) {
        uint32_t size = 0;
        if (!readAll(fd, buf.data(), 8)) {
            return;
        }
        memcpy(&size, buf.data(), 4);
        if (size < 8 || size > maxSize || !readAll(fd, buf.data() + 8, size - 8)) {
            return;
        }
        unsigned char ack[8] = {8, 0, 0, 0, (unsigned char)buf[4], 0, 0, 0};
        if (!writeAll(fd, ack, sizeof(ack))) {
            return;
        }
    }
}

}  // namespace loopback

#endif  // TESTS_SUPPORT_LOOPBACK_PEER_H
