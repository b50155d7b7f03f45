// Inter-node message harness shared by the tests and the fuzz targets: an allocator that keeps
// every block it hands out (and can be told to fail), and a link slot whose socket link is one end
// of a local socket pair fed from the other end.
#ifndef TESTS_SUPPORT_ICS_TEST_LINK_H
#define TESTS_SUPPORT_ICS_TEST_LINK_H

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "cs/oxi_tcp.h"
#include "error/oxi_error_base.h"
#include "ics/ics.h"
#include "ics/ics_link_thread.h"
#include "support/loopback_peer.h"

// AllocMem/FreeMem over malloc with the owner as this record; whatever is left is freed at the end.
struct TrackAlloc {
    std::vector<void*> live;
    std::vector<CodUint32> sizes;  // of every successful allocation, in order
    int calls = 0;
    int frees = 0;
    int failAt = -1;               // the call (from 0) that fails
    CodUint32 maxSize = 0xFFFFFFFFu;

    TrackAlloc() = default;
    TrackAlloc(const TrackAlloc&) = delete;
    TrackAlloc& operator=(const TrackAlloc&) = delete;
    ~TrackAlloc()
    {
        for (void* p : live) {
            std::free(p);
        }
    }

    static CodResult alloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        auto* self = static_cast<TrackAlloc*>(owner);
        void* p = nullptr;
        if (self->calls++ != self->failAt && size <= self->maxSize) {
            p = std::malloc(size == 0 ? 1 : size);
        }
        if (p == nullptr) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)size, "test");
            return -1;
        }
        self->live.push_back(p);
        self->sizes.push_back(size);
        *out = p;
        return 0;
    }
    static void free(CodPointer owner, CodPointer ptr)
    {
        auto* self = static_cast<TrackAlloc*>(owner);
        auto it = std::find(self->live.begin(), self->live.end(), ptr);
        if (it != self->live.end()) {
            self->live.erase(it);
        }
        self->frees++;
        std::free(ptr);
    }
};

// A link slot reading from one end of a socket pair; the test writes the peer's bytes into the
// other end and closes it to make further reads fail with "connection is closed".
class SocketPairLink {
public:
    SocketPairLink()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        int size = 1 << 20;
        setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(fds_[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        slot.cs.type = CS_LINK_UDS;
        slot.cs.tcp.fd = fds_[0];
        slot.cs.connected = COD_TRUE;
        slot.cs.recvBytes = tcpRecvBytes;
        slot.cs.sendBytes = tcpSendBytes;
        slot.cs.waitForRecv = tcpWaitForRecv;
    }
    ~SocketPairLink()
    {
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    SocketPairLink(const SocketPairLink&) = delete;
    SocketPairLink& operator=(const SocketPairLink&) = delete;

    bool ok() const { return fds_[0] >= 0; }
    // Writes bytes for the slot to read (they must fit the socket's buffer).
    bool feed(const void* data, size_t size) { return loopback::writeAll(fds_[1], data, size); }
    // No more bytes will come.
    void endFeed() { shutdown(fds_[1], SHUT_WR); }
    // Reads what the slot wrote; false when fewer bytes come.
    bool take(void* data, size_t size) { return loopback::readAll(fds_[1], data, size); }
    IcsLinkReader reader(CodUint32 remain) { return IcsLinkReader{nullptr, &slot, remain, 0, 0, 0}; }

    IcsLink slot{};

private:
    int fds_[2] = {-1, -1};
};

#endif  // TESTS_SUPPORT_ICS_TEST_LINK_H
