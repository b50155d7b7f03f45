// The host's links for channel tests: two channel instances ("nodes") joined in one process. Every
// packet a background sender writes is copied (link head, channel head, payload) into the FIFO of
// the other side, whose delivery thread hands it to chnLinkDelivery. The 8-byte link head holds
// the sending node, the link number and the packet length. SYN packets are routed by the port
// pair through a map the test fills. Faults are injected on the way out, deterministically from a
// seed: drop, duplicate or hold back (reorder) data packets, grow the size handed to delivery
// (oversize), fail writes. A held side keeps its inbound packets until released, so a test can
// look at a state between transmission and acknowledgement.
// Socket mode (useSocket) joins two processes instead: each packet travels over a loopback TCP
// socket as a 4-byte frame length and the bytes, and the delivery thread reads frames from it. The
// frame length comes from another process, so anything above link head + channel head + mss is
// refused and ends the link.
// A writer's end (FIN or ABORT) only goes to its node's background sender: a node stops with
// stopAfterEnds, which lets the link take the ends first, or the peer waits for an end that
// never comes.
#ifndef TESTS_SUPPORT_CHN_LINK_DOUBLE_H
#define TESTS_SUPPORT_CHN_LINK_DOUBLE_H

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel/oxi_channel.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "support/loopback_peer.h"

struct ChnLinkFaults {
    CodUint32 dropPerMille = 0;  // of data packets
    CodUint32 dupPerMille = 0;
    CodUint32 reorderPerMille = 0;
    CodUint32 oversize = 0;      // added to the size handed to delivery
    CodInt32 failWriteAfter = -1; // writes that succeed before every later one fails (-1: never)
    bool holdEndsUntilStop = false; // FIN and ABORT packets wait until the node's stop begins
    CodUint64 seed = 1;
};

// One recorded packet head, as written by the sender.
struct ChnSeenPacket {
    ChnPacketHead head;
    CodUint32 size;
};

class ChnLinkSide {
public:
    static constexpr CodUint32 kLinkHead = 8;

    ChnInstance inst{};
    CodUint16 node = 0;
    CodUint16 link = 0;
    ChnLinkSide* peer = nullptr;
    ChnLinkFaults faults;

    ChnLinkCb callbacks()
    {
        ChnLinkCb cb{};
        cb.ctx = this;
        cb.read = read;
        cb.write = write;
        cb.write2 = write2;
        cb.lookup = lookup;
        cb.makeHead = makeHead;
        return cb;
    }
    void startDelivery()
    {
        rng_.seed(faults.seed);
        if (socketMode_) {
            thread_ = std::thread([this] { socketLoop(); });
        } else {
            thread_ = std::thread([this] { deliveryLoop(); });
        }
    }
    // Carries this side's packets over fd (a connected TCP socket, owned from now on) instead of
    // to peer. A read that waits longer than a minute ends the link, so no stop waits forever.
    void useSocket(int fd, CodUint32 mss)
    {
        sock_ = fd;
        socketMode_ = true;
        maxFrame_ = kLinkHead + (CodUint32)sizeof(ChnPacketHead) + mss;
        timeval limit{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    // In socket mode the stop sends the end of the stream and takes in the peer's remaining
    // packets until its end arrives: closing with unread bytes would reset the connection and
    // could cost the peer data it has not read yet.
    void stopDelivery()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        if (socketMode_) {
            std::lock_guard<std::mutex> g(sockMu_);
            sockDone_ = true;
            shutdown(sock_, SHUT_WR);
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            stopping_ = true;
        }
        endCv_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        if (socketMode_ && sock_ >= 0) {
            std::lock_guard<std::mutex> g(sockMu_);
            close(sock_);
            sock_ = -1;
        }
    }
    // Stops once `ends` FIN or ABORT packets are on the link (bounded wait); false when they were not.
    bool stopAfterEnds(CodUint32 ends)
    {
        bool written;
        {
            std::unique_lock<std::mutex> g(mu_);
            stopping_ = true;
            endCv_.notify_all();
            written = endCv_.wait_for(g, std::chrono::seconds(30), [&] { return endsWritten_ >= ends; });
        }
        stopDelivery();
        return written;
    }
    void registerPort(CodUint16 wPort, CodUint16 rPort, OxiChannel* channel)
    {
        std::lock_guard<std::mutex> g(mu_);
        ports_[key(wPort, rPort)] = channel;
    }
    // Inbound packets wait while held.
    void hold(bool on)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            held_ = on;
        }
        cv_.notify_all();
    }
    // Waits (bounded) until the inbound FIFO is empty and nothing is being delivered.
    bool drained()
    {
        std::unique_lock<std::mutex> g(mu_);
        return idle_.wait_for(g, std::chrono::seconds(30), [this] { return fifo_.empty() && !busy_; });
    }
    size_t queued()
    {
        std::lock_guard<std::mutex> g(mu_);
        return fifo_.size();
    }
    std::vector<ChnSeenPacket> sent()
    {
        std::lock_guard<std::mutex> g(sentMu_);
        return sent_;
    }
    // Failed deliveries on this side: their error codes and messages.
    std::vector<std::pair<CodError, std::string>> failures()
    {
        std::lock_guard<std::mutex> g(mu_);
        return failures_;
    }
    CodUint32 writes() const { return writes_.load(); }

    // Delivers one packet now on the calling thread (bytes after the link head).
    static CodResult deliverNow(ChnInstance* instance, const std::vector<char>& bytes, CodUint16 node, CodUint16 link,
                                CodUint32 size)
    {
        Packet p{bytes, 0};
        return chnLinkDelivery(instance, &p, node, link, size);
    }

private:
    struct Packet {
        std::vector<char> bytes; // after the link head
        size_t cursor;
    };

    static CodUint32 key(CodUint16 wPort, CodUint16 rPort) { return (CodUint32)wPort | ((CodUint32)rPort << 16); }

    static CodResult read(CodPointer, CodPointer packet, CodPointer dest, CodUint32 size)
    {
        auto* p = static_cast<Packet*>(packet);
        if (p->cursor > p->bytes.size() || p->bytes.size() - p->cursor < size) {
            return -1;
        }
        memcpy(dest, p->bytes.data() + p->cursor, size);
        p->cursor += size;
        return 0;
    }
    static CodResult write(CodPointer ctx, CodUint32, CodChar* buf, CodUint32 size)
    {
        return static_cast<ChnLinkSide*>(ctx)->send(std::vector<char>(buf, buf + size));
    }
    static CodResult write2(CodPointer ctx, CodUint32, CodChar* head, CodUint32 headSize, CodChar* data,
                            CodUint32 dataSize)
    {
        std::vector<char> bytes(head, head + headSize);
        bytes.insert(bytes.end(), data, data + dataSize);
        return static_cast<ChnLinkSide*>(ctx)->send(std::move(bytes));
    }
    static OxiChannel* lookup(CodPointer ctx, CodPointer, ChnPacketHead* head)
    {
        auto* self = static_cast<ChnLinkSide*>(ctx);
        std::lock_guard<std::mutex> g(self->mu_);
        auto it = self->ports_.find(key(head->dstId.wPort, head->dstId.rPort));
        return it == self->ports_.end() ? nullptr : it->second;
    }
    static CodResult makeHead(CodPointer ctx, OxiChannel*, CodUint32 packetLen, CodChar* linkHead,
                              CodUint32 linkHeadSize)
    {
        auto* self = static_cast<ChnLinkSide*>(ctx);
        if (linkHeadSize != kLinkHead) {
            return -1;
        }
        memcpy(linkHead, &self->node, 2);
        memcpy(linkHead + 2, &self->link, 2);
        memcpy(linkHead + 4, &packetLen, 4);
        return 0;
    }

    CodResult send(std::vector<char> bytes)
    {
        CodUint32 n = writes_.fetch_add(1);
        if (faults.failWriteAfter >= 0 && n >= (CodUint32)faults.failWriteAfter) {
            COD_RAISE(ERR_CMM_SEND_FAIL, "failed to send, %s", "the link double refused the write");
            return -1;
        }
        if (bytes.size() >= kLinkHead + sizeof(ChnPacketHead)) {
            ChnSeenPacket seen{};
            memcpy(&seen.head, bytes.data() + kLinkHead, sizeof(ChnPacketHead));
            seen.size = (CodUint32)(bytes.size() - kLinkHead);
            std::lock_guard<std::mutex> g(sentMu_);
            sent_.push_back(seen);
        }
        bool isData = bytes.size() > kLinkHead + sizeof(ChnPacketHead);
        bool isEnd = false;
        if (bytes.size() == kLinkHead + sizeof(ChnPacketHead)) {
            ChnPacketHead head;
            memcpy(&head, bytes.data() + kLinkHead, sizeof(head));
            isEnd = head.flag.isFin || head.flag.isAbort;
        }
        if (isEnd && faults.holdEndsUntilStop) {
            std::unique_lock<std::mutex> g(mu_);
            endCv_.wait(g, [this] { return stopping_; });
        }
        int copies = 1;
        bool holdBack = false;
        if (isData) {
            std::lock_guard<std::mutex> g(sentMu_);
            CodUint32 roll = (CodUint32)(rng_() % 1000);
            if (roll < faults.dropPerMille) {
                copies = 0;
            } else if (roll < faults.dropPerMille + faults.dupPerMille) {
                copies = 2;
            } else if (roll < faults.dropPerMille + faults.dupPerMille + faults.reorderPerMille) {
                holdBack = true;
            }
        }
        std::lock_guard<std::mutex> g(sentMu_);
        if (holdBack && heldBack_.empty()) {
            heldBack_ = std::move(bytes);
            return 0;
        }
        for (int i = 0; i < copies; i++) {
            bool delivered = false;
            if (!forward(bytes, &delivered)) {
                return -1;
            }
            if (delivered && isEnd) {
                std::lock_guard<std::mutex> g(mu_);
                endsWritten_++;
                endCv_.notify_all();
            }
        }
        if (!heldBack_.empty()) {
            bool delivered = false;
            if (!forward(heldBack_, &delivered)) {
                return -1;
            }
            heldBack_.clear();
        }
        return 0;
    }
    // *delivered tells whether the packet went on (a stopped link drops it).
    bool forward(const std::vector<char>& bytes, bool* delivered)
    {
        if (!socketMode_) {
            *delivered = peer->enqueue(bytes);
            return true;
        }
        std::lock_guard<std::mutex> g(sockMu_);
        if (sockDone_) {
            *delivered = false;
            return true;  // after the stop, as the in-process FIFO drops them
        }
        CodUint32 len = (CodUint32)bytes.size();
        if (!loopback::writeAll(sock_, &len, sizeof(len)) || !loopback::writeAll(sock_, bytes.data(), bytes.size())) {
            COD_RAISE(ERR_CMM_SEND_FAIL, "failed to send, %s", strerror(errno));
            return false;
        }
        *delivered = true;
        return true;
    }
    bool enqueue(const std::vector<char>& bytes)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) {
                return false;
            }
            fifo_.push_back(bytes);
        }
        cv_.notify_all();
        return true;
    }
    void deliveryLoop()
    {
        for (;;) {
            std::vector<char> bytes;
            {
                std::unique_lock<std::mutex> g(mu_);
                cv_.wait(g, [this] { return stop_ || (!held_ && !fifo_.empty()); });
                if (stop_) {
                    return;
                }
                bytes = std::move(fifo_.front());
                fifo_.pop_front();
                busy_ = true;
            }
            deliver(bytes, peer->faults.oversize);
            std::lock_guard<std::mutex> g(mu_);
            busy_ = false;
            if (fifo_.empty()) {
                idle_.notify_all();
            }
        }
    }
    // bytes holds at least the link head.
    void deliver(const std::vector<char>& bytes, CodUint32 oversize)
    {
        CodUint16 fromNode, fromLink;
        CodUint32 len;
        memcpy(&fromNode, bytes.data(), 2);
        memcpy(&fromLink, bytes.data() + 2, 2);
        memcpy(&len, bytes.data() + 4, 4);
        Packet p{std::vector<char>(bytes.begin() + kLinkHead, bytes.end()), 0};
        CodResult rc = chnLinkDelivery(&inst, &p, fromNode, fromLink, len + oversize);
        std::lock_guard<std::mutex> g(mu_);
        if (rc != 0) {
            failures_.emplace_back(codGetErrorCode(), codGetErrorMsg());
        }
        codCleanError();
    }
    // Ends at the peer's end of stream, a read failure or time-out, or a refused frame.
    void socketLoop()
    {
        std::vector<char> bytes;
        for (;;) {
            CodUint32 len = 0;
            if (!loopback::readAll(sock_, &len, sizeof(len))) {
                return;
            }
            if (len < kLinkHead || len > maxFrame_) {
                COD_RAISE(ERR_CMM_RECV_FAIL, "failed to receive, %s",
                          ("frame of " + std::to_string(len) + " bytes refused").c_str());
                std::lock_guard<std::mutex> g(mu_);
                failures_.emplace_back(codGetErrorCode(), codGetErrorMsg());
                codCleanError();
                shutdown(sock_, SHUT_RD);
                return;
            }
            bytes.resize(len);
            if (!loopback::readAll(sock_, bytes.data(), len)) {
                return;
            }
            deliver(bytes, 0);
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_;
    std::deque<std::vector<char>> fifo_;
    std::map<CodUint32, OxiChannel*> ports_;
    std::vector<std::pair<CodError, std::string>> failures_;
    bool stop_ = false;
    bool held_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    CodUint32 endsWritten_ = 0;
    std::condition_variable endCv_;
    std::thread thread_;
    std::mt19937_64 rng_;
    std::mutex sentMu_;
    std::vector<ChnSeenPacket> sent_;
    std::vector<char> heldBack_;
    std::atomic<CodUint32> writes_{0};
    int sock_ = -1;
    bool socketMode_ = false;
    CodUint32 maxFrame_ = 0;
    std::mutex sockMu_;
    bool sockDone_ = false;
};

#endif  // TESTS_SUPPORT_CHN_LINK_DOUBLE_H
