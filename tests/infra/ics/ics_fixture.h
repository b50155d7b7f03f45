// Inter-node message tests: byte helpers, messages over buffers and blocks, and a link slot
// connected over TCP loopback to a peer that sends the bytes a test gives it.
#ifndef TESTS_INFRA_ICS_ICS_FIXTURE_H
#define TESTS_INFRA_ICS_ICS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs/oxi_link.h"
#include "cs/oxi_tcp.h"
#include "ics/ics_link_thread.h"
#include "ics/ics_msg.h"
#include "infra/error_fixture.h"
#include "support/ics_test_link.h"
#include "support/loopback_peer.h"

using Bytes = std::vector<CodUint8>;

// "01 0a ff" -> bytes.
inline Bytes hexBytes(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            i++;
            continue;
        }
        out.push_back((CodUint8)std::stoul(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

inline Bytes counting(size_t size, CodUint8 first = 0)
{
    Bytes out(size);
    for (size_t i = 0; i < size; i++) {
        out[i] = (CodUint8)(first + i);
    }
    return out;
}

// The message's bytes from offset 0 up to head size, gathered from its blocks.
inline Bytes messageBytes(const IcsMsg* msg)
{
    Bytes out(msg->head->size);
    if (msg->iovNum == 0) {
        memcpy(out.data(), msg->buf, out.size());
        return out;
    }
    size_t blockSize = msg->iovs[0].bufSize;
    for (size_t i = 0; i < out.size(); i++) {
        out[i] = static_cast<CodUint8*>(msg->iovs[i / blockSize].buf)[i % blockSize];
    }
    return out;
}

// count blocks of size bytes and their iovecs.
struct Blocks {
    Blocks(CodUint32 count, CodUint64 size) : store(count, Bytes(size, 0xEE)), iovs(count)
    {
        for (CodUint32 i = 0; i < count; i++) {
            iovs[i].buf = store[i].data();
            iovs[i].bufSize = size;
        }
    }
    std::vector<Bytes> store;
    std::vector<CsIov> iovs;
};

// A link slot connected over TCP loopback to a peer that writes the given bytes and then waits
// for the link to close.
class LoopbackLink {
public:
    explicit LoopbackLink(Bytes bytes)
        : listener_(AF_INET),
          peer_(listener_, [bytes](int fd) {
              loopback::writeAll(fd, bytes.data(), bytes.size());
              char c;
              while (recv(fd, &c, 1, 0) > 0) {
              }
          })
    {
        slot.cs.tcp.fd = -1;
        tcpInit();
        std::string url = "127.0.0.1:" + std::to_string(listener_.port());
        connected_ = csConnect(url.c_str(), &slot.cs) == 0;
    }
    ~LoopbackLink() { csDisconnect(&slot.cs); }
    LoopbackLink(const LoopbackLink&) = delete;
    LoopbackLink& operator=(const LoopbackLink&) = delete;

    bool ok() const { return connected_; }
    IcsLinkReader reader(CodUint32 remain) { return IcsLinkReader{nullptr, &slot, remain, 0, 0, 0}; }
    // The next size bytes the peer sent, read straight from the socket.
    Bytes next(size_t size)
    {
        Bytes out(size);
        EXPECT_TRUE(loopback::readAll(slot.cs.tcp.fd, out.data(), size));
        return out;
    }

    IcsLink slot{};

private:
    loopback::Listener listener_;
    loopback::Peer peer_;
    bool connected_ = false;
};

// A head of the given size and layout.
inline IcsMsgHead makeHead(CodUint32 size, bool continuous, CodUint16 cmd = 40)
{
    IcsMsgHead head{};
    head.size = size;
    head.cmd = cmd;
    head.continuous = continuous ? 1 : 0;
    head.srcNode = 3;
    head.dstNode = 7;
    for (int i = 0; i < 16; i++) {
        head.smartData[i] = (CodUint8)(0xA0 + i);
    }
    return head;
}

#endif  // TESTS_INFRA_ICS_ICS_FIXTURE_H
