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
// refused and ends the link. Without drop, duplicate or reorder faults a packet goes out in one
// gathered write straight from the channel's buffers, and delivery reads the payload from the
// socket straight into the receive buffer, so the bytes are copied no more often than by TCP.
// Reads are buffered as a link thread's would be: one read takes every head that is waiting (a
// run of acknowledgements), and the read that ends a payload takes the next frame's head with it,
// so a data packet costs one read, not three. Only payload bytes that a read of heads happened to
// bring in are copied once more, out of the read buffer.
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

#include <sys/uio.h>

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
    // Keeps every written packet head for sent(). A benchmark's long stream turns it off: the
    // growing record costs the sending thread reallocations and page faults no host link has.
    bool recordSent = true;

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
    // A socket side whose delivery never started drops what the peer sent, up to its end.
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
        if (socketMode_ && sock_ >= 0 && !thread_.joinable()) {
            char skipped[4096];
            while (recv(sock_, skipped, sizeof(skipped), 0) > 0) {
            }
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
    // Lets held ends (holdEndsUntilStop) go without stopping the node.
    void releaseEnds()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            stopping_ = true;
        }
        endCv_.notify_all();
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
        Packet p{bytes.data(), bytes.size()};
        return chnLinkDelivery(instance, &p, node, link, size);
    }

private:
    // The bytes after the link head: `size` of them in memory, then in socket mode `rest` more
    // still in the socket, read only when delivery asks for them.
    struct Packet {
        const char* bytes;
        size_t size;
        size_t cursor = 0;
        ChnLinkSide* from = nullptr;  // the socket side the rest is read through
        size_t rest = 0;
        bool broken = false;
    };

    static CodUint32 key(CodUint16 wPort, CodUint16 rPort) { return (CodUint32)wPort | ((CodUint32)rPort << 16); }

    static CodResult read(CodPointer, CodPointer packet, CodPointer dest, CodUint32 size)
    {
        auto* p = static_cast<Packet*>(packet);
        size_t inMemory = p->size - p->cursor;
        if (p->broken || inMemory + p->rest < size) {
            return -1;
        }
        size_t n = inMemory < size ? inMemory : size;
        memcpy(dest, p->bytes + p->cursor, n);
        p->cursor += n;
        if (n < size) {
            if (!p->from->takeBytes(static_cast<char*>(dest) + n, size - n)) {
                p->broken = true;
                return -1;
            }
            p->rest -= size - n;
        }
        return 0;
    }
    static CodResult write(CodPointer ctx, CodUint32, CodChar* buf, CodUint32 size)
    {
        return static_cast<ChnLinkSide*>(ctx)->send(buf, size, nullptr, 0);
    }
    static CodResult write2(CodPointer ctx, CodUint32, CodChar* head, CodUint32 headSize, CodChar* data,
                            CodUint32 dataSize)
    {
        return static_cast<ChnLinkSide*>(ctx)->send(head, headSize, data, dataSize);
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

    // head holds at least the link head and the channel head when the packet has them.
    CodResult send(const char* head, size_t headSize, const char* data, size_t dataSize)
    {
        CodUint32 n = writes_.fetch_add(1);
        if (faults.failWriteAfter >= 0 && n >= (CodUint32)faults.failWriteAfter) {
            COD_RAISE(ERR_CMM_SEND_FAIL, "failed to send, %s", "the link double refused the write");
            return -1;
        }
        size_t total = headSize + dataSize;
        bool hasHead = headSize >= kLinkHead + sizeof(ChnPacketHead);
        ChnSeenPacket seen{};
        if (hasHead) {
            memcpy(&seen.head, head + kLinkHead, sizeof(ChnPacketHead));
            seen.size = (CodUint32)(total - kLinkHead);
            if (recordSent) {
                std::lock_guard<std::mutex> g(sentMu_);
                sent_.push_back(seen);
            }
        }
        bool isData = total > kLinkHead + sizeof(ChnPacketHead);
        bool isEnd = hasHead && !isData && (seen.head.flag.isFin || seen.head.flag.isAbort);
        if (isEnd && faults.holdEndsUntilStop) {
            std::unique_lock<std::mutex> g(mu_);
            endCv_.wait(g, [this] { return stopping_; });
        }
        bool plain = faults.dropPerMille == 0 && faults.dupPerMille == 0 && faults.reorderPerMille == 0;
        std::lock_guard<std::mutex> g(sentMu_);
        if (plain && heldBack_.empty()) {
            bool delivered = false;
            if (!forward(head, headSize, data, dataSize, &delivered)) {
                return -1;
            }
            if (delivered && isEnd) {
                countEnd();
            }
            return 0;
        }
        std::vector<char> bytes(head, head + headSize);
        bytes.insert(bytes.end(), data, data + dataSize);
        int copies = 1;
        bool holdBack = false;
        if (isData) {
            CodUint32 roll = (CodUint32)(rng_() % 1000);
            if (roll < faults.dropPerMille) {
                copies = 0;
            } else if (roll < faults.dropPerMille + faults.dupPerMille) {
                copies = 2;
            } else if (roll < faults.dropPerMille + faults.dupPerMille + faults.reorderPerMille) {
                holdBack = true;
            }
        }
        if (holdBack && heldBack_.empty()) {
            heldBack_ = std::move(bytes);
            return 0;
        }
        for (int i = 0; i < copies; i++) {
            bool delivered = false;
            if (!forward(bytes.data(), bytes.size(), nullptr, 0, &delivered)) {
                return -1;
            }
            if (delivered && isEnd) {
                countEnd();
            }
        }
        if (!heldBack_.empty()) {
            bool delivered = false;
            if (!forward(heldBack_.data(), heldBack_.size(), nullptr, 0, &delivered)) {
                return -1;
            }
            heldBack_.clear();
        }
        return 0;
    }
    void countEnd()
    {
        std::lock_guard<std::mutex> g(mu_);
        endsWritten_++;
        endCv_.notify_all();
    }
    // *delivered tells whether the packet went on (a stopped link drops it).
    bool forward(const char* head, size_t headSize, const char* data, size_t dataSize, bool* delivered)
    {
        if (!socketMode_) {
            std::vector<char> bytes(head, head + headSize);
            bytes.insert(bytes.end(), data, data + dataSize);
            *delivered = peer->enqueue(std::move(bytes));
            return true;
        }
        std::lock_guard<std::mutex> g(sockMu_);
        if (sockDone_) {
            *delivered = false;
            return true;  // after the stop, as the in-process FIFO drops them
        }
        CodUint32 len = (CodUint32)(headSize + dataSize);
        iovec parts[3] = {{&len, sizeof(len)}, {const_cast<char*>(head), headSize}, {const_cast<char*>(data), dataSize}};
        if (!sendAll(sock_, parts, dataSize > 0 ? 3 : 2)) {
            COD_RAISE(ERR_CMM_SEND_FAIL, "failed to send, %s", strerror(errno));
            return false;
        }
        *delivered = true;
        return true;
    }
    // One gathered write, continued after partial writes.
    static bool sendAll(int fd, iovec* parts, int count)
    {
        while (count > 0) {
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = (size_t)count;
            ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            size_t done = (size_t)n;
            while (count > 0 && done >= parts->iov_len) {
                done -= parts->iov_len;
                parts++;
                count--;
            }
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + done;
                parts->iov_len -= done;
            }
        }
        return true;
    }
    bool enqueue(std::vector<char> bytes)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            if (stop_) {
                return false;
            }
            fifo_.push_back(std::move(bytes));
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
            Packet p{bytes.data() + kLinkHead, bytes.size() - kLinkHead};
            deliver(bytes.data(), &p, peer->faults.oversize);
            std::lock_guard<std::mutex> g(mu_);
            busy_ = false;
            if (fifo_.empty()) {
                idle_.notify_all();
            }
        }
    }
    // linkHead: the packet's link head; p: the bytes after it.
    void deliver(const char* linkHead, Packet* p, CodUint32 oversize)
    {
        CodUint16 fromNode, fromLink;
        CodUint32 len;
        memcpy(&fromNode, linkHead, 2);
        memcpy(&fromLink, linkHead + 2, 2);
        memcpy(&len, linkHead + 4, 4);
        CodResult rc = chnLinkDelivery(&inst, p, fromNode, fromLink, len + oversize);
        std::lock_guard<std::mutex> g(mu_);
        if (rc != 0) {
            failures_.emplace_back(codGetErrorCode(), codGetErrorMsg());
        }
        codCleanError();
    }
    // At least n (at most kStage) bytes staged; false at the end of the stream or a failure.
    bool stageAtLeast(size_t n)
    {
        if (stageEnd_ - stageBegin_ >= n) {
            return true;
        }
        memmove(stage_, stage_ + stageBegin_, stageEnd_ - stageBegin_);
        stageEnd_ -= stageBegin_;
        stageBegin_ = 0;
        while (stageEnd_ < n) {
            ssize_t got = recv(sock_, stage_ + stageEnd_, kStage - stageEnd_, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            stageEnd_ += (size_t)got;
        }
        return true;
    }
    // size bytes of the stream into dest: the staged ones first, the rest straight from the socket,
    // with up to one frame head that follows them staged by the same read.
    bool takeBytes(char* dest, size_t size)
    {
        size_t staged = stageEnd_ - stageBegin_;
        size_t n = staged < size ? staged : size;
        memcpy(dest, stage_ + stageBegin_, n);
        stageBegin_ += n;
        dest += n;
        size -= n;
        if (size == 0) {
            return true;
        }
        stageBegin_ = 0;
        stageEnd_ = 0;
        while (size > 0) {
            iovec parts[2] = {{dest, size}, {stage_, kFrameHead}};
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = 2;
            ssize_t got = recvmsg(sock_, &msg, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            if ((size_t)got >= size) {
                stageEnd_ = (size_t)got - size;
                size = 0;
            } else {
                dest += got;
                size -= (size_t)got;
            }
        }
        return true;
    }
    // Ends at the peer's end of stream, a read failure or time-out, or a refused frame. Only the
    // heads are taken here; delivery reads the payload, and what it left is skipped.
    void socketLoop()
    {
        char head[kLinkHead + sizeof(ChnPacketHead)];
        std::vector<char> skipped;
        for (;;) {
            CodUint32 len = 0;
            if (!stageAtLeast(sizeof(len))) {
                return;
            }
            memcpy(&len, stage_ + stageBegin_, sizeof(len));
            stageBegin_ += sizeof(len);
            if (len < kLinkHead || len > maxFrame_) {
                COD_RAISE(ERR_CMM_RECV_FAIL, "failed to receive, %s",
                          ("frame of " + std::to_string(len) + " bytes refused").c_str());
                std::lock_guard<std::mutex> g(mu_);
                failures_.emplace_back(codGetErrorCode(), codGetErrorMsg());
                codCleanError();
                shutdown(sock_, SHUT_RD);
                return;
            }
            size_t inHead = len < sizeof(head) ? len : sizeof(head);
            if (!takeBytes(head, inHead)) {
                return;
            }
            Packet p{head + kLinkHead, inHead - kLinkHead, 0, this, len - inHead};
            deliver(head, &p, 0);
            if (p.broken) {
                return;
            }
            if (p.rest > 0) {
                skipped.resize(p.rest);
                if (!takeBytes(skipped.data(), p.rest)) {
                    return;
                }
            }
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
    // Socket mode's read buffer (the delivery thread's alone): stage_[stageBegin_, stageEnd_) are
    // bytes read and not yet taken.
    static constexpr size_t kFrameHead = sizeof(CodUint32) + kLinkHead + sizeof(ChnPacketHead);
    static constexpr size_t kStage = 4096;
    char stage_[kStage];
    size_t stageBegin_ = 0;
    size_t stageEnd_ = 0;
    CodUint32 maxFrame_ = 0;
    std::mutex sockMu_;
    bool sockDone_ = false;
};

#endif  // TESTS_SUPPORT_CHN_LINK_DOUBLE_H
