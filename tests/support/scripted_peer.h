// A peer that answers each request of a client link with packets written by hand, in either byte
// order, and keeps every packet it was sent.
#ifndef TESTS_SUPPORT_SCRIPTED_PEER_H
#define TESTS_SUPPORT_SCRIPTED_PEER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_peer.h"

namespace scripted {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes& b, uint64_t v, int width, bool big)
{
    for (int i = 0; i < width; i++) {
        b.push_back(uint8_t(v >> (8 * (big ? width - 1 - i : i))));
    }
}

// The body of an error or warning acknowledgement: line, column, code, message length, message.
inline Bytes errorBody(bool big, uint32_t code, const std::string& msg)
{
    Bytes b;
    put(b, 0, 4, big);
    put(b, 0, 4, big);
    put(b, code, 4, big);
    put(b, msg.size(), 4, big);
    b.insert(b.end(), msg.begin(), msg.end());
    return b;
}

inline Bytes packet(uint8_t cmd, const Bytes& body, bool big, int8_t result = 0, uint8_t cmdVer = 0)
{
    Bytes p;
    put(p, 8 + body.size(), 4, big);
    p.push_back(cmd);
    p.push_back(uint8_t(result));
    p.push_back(0);
    p.push_back(cmdVer);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// Sends opening as soon as the client connects (a greeting, whole or cut short), answers each
// request with the next group of packets and keeps what it was sent; after the last group it only
// listens.
class ScriptedPeer {
public:
    ScriptedPeer(bool big, std::vector<std::vector<Bytes>> replies, Bytes opening = {})
        : big_(big), replies_(std::move(replies)), opening_(std::move(opening))
    {
        thread_ = std::thread([this] { serve(); });
    }
    // Ends the conversation from this side, so a test that stops early never waits here.
    ~ScriptedPeer()
    {
        int fd = fd_.load();
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
        }
        thread_.join();
        if (fd >= 0) {
            close(fd);
        }
    }
    uint16_t port() const { return listener_.port(); }
    std::vector<Bytes> requests;

private:
    bool readPacket(int fd, Bytes& out)
    {
        uint8_t head[8];
        if (!loopback::readAll(fd, head, 8)) {
            return false;
        }
        uint32_t size = 0;
        for (int i = 0; i < 4; i++) {
            size |= uint32_t(head[big_ ? 3 - i : i]) << (8 * i);
        }
        out.assign(head, head + 8);
        out.resize(size);
        return size < 8 || loopback::readAll(fd, out.data() + 8, size - 8);
    }
    void serve()
    {
        int fd = listener_.accept();
        if (fd < 0) {
            return;
        }
        fd_.store(fd);
        loopback::writeAll(fd, opening_.data(), opening_.size());
        for (const auto& group : replies_) {
            Bytes req;
            // Packets with the more-data flag belong to the request that follows them, except the
            // bare head that ends an implicit result set.
            do {
                if (!readPacket(fd, req)) {
                    return;
                }
                requests.push_back(req);
            } while ((req[6] & 1) != 0 && req.size() > 8);
            for (const Bytes& p : group) {
                loopback::writeAll(fd, p.data(), p.size());
            }
        }
        Bytes rest;
        while (readPacket(fd, rest)) {
            requests.push_back(rest);
        }
    }

    bool big_;
    std::vector<std::vector<Bytes>> replies_;
    Bytes opening_;
    loopback::Listener listener_{AF_INET};
    std::atomic<int> fd_{-1};
    std::thread thread_;
};

}  // namespace scripted

#endif  // TESTS_SUPPORT_SCRIPTED_PEER_H
