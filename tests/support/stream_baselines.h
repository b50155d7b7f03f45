// Baselines for benchmarks that move a byte stream from one thread to another: a blocking TCP
// socket pair on 127.0.0.1, and a single-producer ring of memcpy blocks. Both move total payload
// bytes in blocks of blockSize and return false when the transfer broke.
#ifndef TESTS_SUPPORT_STREAM_BASELINES_H
#define TESTS_SUPPORT_STREAM_BASELINES_H

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"

namespace baseline {

// 4 MiB of patterned bytes that the benchmarks send from, built once.
inline const std::string& patternSource()
{
    static const std::string s = [] {
        std::string t(4u << 20, '\0');
        for (size_t i = 0; i < t.size(); i++) {
            t[i] = (char)(i * 2654435761u >> 13);
        }
        return t;
    }();
    return s;
}

// A connected TCP pair on 127.0.0.1: fds[0] sends, fds[1] receives; false when it cannot be had.
inline bool tcpPair(int fds[2])
{
    loopback::Listener listener(AF_INET);
    if (!listener.ok()) {
        return false;
    }
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listener.port());
    if (c < 0 || connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (c >= 0) {
            close(c);
        }
        return false;
    }
    int s = listener.accept();
    if (s < 0) {
        close(c);
        return false;
    }
    fds[0] = c;
    fds[1] = s;
    return true;
}

// The seconds from the start of the writing thread to the reader's last byte go into *seconds:
// the connection is made before and closed after.
// Two nodes of a benchmark in two processes, joined by a loopback TCP connection (their link, fd)
// and a local socket pair (ctl, where they meet): node(forked, fd, ctl) runs in this process and in
// a forked one, whose hang ends it after 600 s (and with it the other's link). True when both did.
inline bool runForkedPair(const std::function<bool(bool forked, int fd, int ctl)>& node)
{
    int fds[2];
    if (!tcpPair(fds)) {
        return false;
    }
    int ctl[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ctl) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        for (int fd : {fds[0], fds[1], ctl[0], ctl[1]}) {
            close(fd);
        }
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        close(ctl[0]);
        alarm(600);
        _exit(node(true, fds[1], ctl[1]) ? 0 : 1);
    }
    close(fds[1]);
    close(ctl[1]);
    bool ok = node(false, fds[0], ctl[0]);
    close(ctl[0]);
    int status = 0;
    ok = waitpid(child, &status, 0) == child && ok;
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool tcpMove(const std::string& source, uint64_t total, size_t blockSize, double* seconds = nullptr)
{
    int fds[2];
    if (!tcpPair(fds)) {
        return false;
    }
    auto t0 = std::chrono::steady_clock::now();
    bool sentOk = true;
    std::thread sender([&] {
        for (uint64_t done = 0; done < total && sentOk; done += blockSize) {
            sentOk = loopback::writeAll(fds[0], source.data() + done % (source.size() - blockSize + 1), blockSize);
        }
        shutdown(fds[0], SHUT_WR);
    });
    std::vector<char> buf(blockSize);
    bool readOk = true;
    for (uint64_t done = 0; done < total && readOk; done += blockSize) {
        readOk = loopback::readAll(fds[1], buf.data(), blockSize);
    }
    if (seconds != nullptr) {
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    sender.join();
    close(fds[0]);
    close(fds[1]);
    return sentOk && readOk;
}

// A ring of 64 slots of blockSize bytes; the producer copies in, the consumer copies out.
inline bool memcpyRing(const std::string& source, uint64_t total, size_t blockSize)
{
    constexpr size_t slots = 64;
    std::vector<char> ring(slots * blockSize);
    std::atomic<uint64_t> head{0}, tail{0};
    const uint64_t blocks = total / blockSize;
    std::thread producer([&] {
        for (uint64_t i = 0; i < blocks; i++) {
            while (i - tail.load(std::memory_order_acquire) >= slots) {
                std::this_thread::yield();
            }
            memcpy(ring.data() + (i % slots) * blockSize, source.data() + (i * blockSize) % (source.size() - blockSize + 1),
                   blockSize);
            head.store(i + 1, std::memory_order_release);
        }
    });
    std::vector<char> out(blockSize);
    for (uint64_t i = 0; i < blocks; i++) {
        while (head.load(std::memory_order_acquire) <= i) {
            std::this_thread::yield();
        }
        memcpy(out.data(), ring.data() + (i % slots) * blockSize, blockSize);
        tail.store(i + 1, std::memory_order_release);
    }
    producer.join();
    return true;
}

}  // namespace baseline

#endif  // TESTS_SUPPORT_STREAM_BASELINES_H
