// Remote channels end to end over the link double: a stream arrives whole and in order through
// byte-stream reads and through whole-buffer attach and detach; the end of the stream, an abort
// and every injected link fault end cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chn_remote_fixture.h"

namespace {

std::vector<char> randomBytes(size_t n, CodUint64 seed)
{
    std::mt19937_64 rng(seed);
    std::vector<char> out(n);
    for (size_t i = 0; i < n; i += 8) {
        CodUint64 v = rng();
        memcpy(out.data() + i, &v, n - i < 8 ? n - i : 8);
    }
    return out;
}

class ChnRemoteStreamTest : public ChnRemoteBase {
protected:
    // Writes data in pieces of varying size, waits until it is on the link and sends the end.
    static void writeAll(OxiChannel* w, const std::vector<char>& data, CodResult* rc)
    {
        std::mt19937 rng(7);
        size_t at = 0;
        *rc = 0;
        while (at < data.size()) {
            size_t n = 1 + rng() % 20000;
            n = n < data.size() - at ? n : data.size() - at;
            if (chnSendMsg(w, data.data() + at, (CodUint32)n, ChnSendFlag{}) != 0) {
                *rc = -1;
                return;
            }
            at += n;
        }
        if (chnWaitFinish(w) != 0 || chnFinish(w) != 0) {
            *rc = -1;
        }
    }
};

TEST_F(ChnRemoteStreamTest, TenMegabytesArriveInOrderByStreamReads)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    const std::vector<char> data = randomBytes(10u << 20, 42);
    CodResult wrc = -2;
    std::thread writer([&] { writeAll(w, data, &wrc); });
    std::vector<char> got;
    std::vector<char> piece(7000);
    for (;;) {
        CodUint32 n = 0;
        ASSERT_EQ(chnRecvMsg(r, piece.data(), (CodUint32)piece.size(), &n), 0) << codGetErrorMsg();
        got.insert(got.end(), piece.begin(), piece.begin() + n);
        if (n < piece.size()) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(wrc, 0);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(r->isFin);
    EXPECT_EQ(r->receiver.recvDataBytes, data.size());
    EXPECT_EQ(w->sender.sendDataBytes, data.size());
    // The writer learnt the reader's id from its first packet and the reader learnt the writer's.
    EXPECT_EQ(w->peer.id.value, r->id.value);
    EXPECT_EQ(r->peer.id.value, w->id.value);
    EXPECT_TRUE(a.failures().empty());
    EXPECT_TRUE(b.failures().empty());
}

TEST_F(ChnRemoteStreamTest, TenMegabytesArriveByWholeBuffers)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r, 3, 4, CHN_OP_REMOTE_WITHOUT_TABQUEUE);
    const std::vector<char> data = randomBytes(10u << 20, 43);
    // Whole-block sends: the payload is written straight into attached blocks.
    std::atomic<bool> writerDone{false};
    std::string writerError;
    std::thread writer([&] {
        size_t at = 0;
        while (at < data.size()) {
            ChnBuff* buff = nullptr;
            if (chnAttachSendBuff(w, ChnSendFlag{}, &buff) != 0 || buff == nullptr) {
                writerError = std::string("attach: ") + codGetErrorMsg();
                break;
            }
            memcpy(buff->data, data.data() + at, attr.mss);
            at += attr.mss;
            chnDetachSendBuff(w, buff);
        }
        if (writerError.empty() && (chnWaitFinish(w) != 0 || chnFinish(w) != 0)) {
            writerError = std::string("finish: ") + codGetErrorMsg();
        }
        writerDone = true;
    });
    // chnAttachRecvBuff answers at once: poll it until everything came or the writer gave up.
    std::vector<char> got;
    while (got.size() < data.size()) {
        ChnBuff* buff = chnAttachRecvBuff(r);
        if (buff == nullptr && writerDone && (CHN_LOAD(r->isFin) || !writerError.empty())) {
            // The FIN's link thread may own the reader and still be moving the last data out of
            // the backlog: taking the channel once waits for that before the final look.
            chnLock(r);
            chnUnlock(r);
            buff = chnAttachRecvBuff(r);
            if (buff == nullptr) {
                break;
            }
        }
        if (buff == nullptr) {
            std::this_thread::yield();
            continue;
        }
        got.insert(got.end(), buff->data, buff->data + buff->dataLen);
        ASSERT_EQ(chnDetachRecvBuff(r, buff), 0);
    }
    writer.join();
    EXPECT_EQ(writerError, "") << "writer unAck " << w->sender.unAckSeq << " next " << w->sender.nextSeq << " write "
                               << w->sender.writeSeq << " wnd " << w->sender.sendWindow << " wndEnd "
                               << w->sender.sendWindEnd << " unAckId " << w->sender.unAckId << " out "
                               << w->sender.packetsOut << " cwnd " << w->sender.ca.congWindow << " queued "
                               << w->sendQueue.count << " qMem " << w->memAccount.qMemAlloc << " limit "
                               << w->memAccount.sendBuffSize << " spares " << w->memAccount.freeListMem
                               << " pending " << w->sendSchedule.pending << "; reader next " << r->receiver.nextSeq
                               << " nextId " << r->receiver.nextId << " copiedId " << r->receiver.copiedId
                               << " ackId " << r->receiver.ackId << " rwnd " << r->receiver.recvWindow << " free "
                               << r->freeList.count << " bufs " << r->memAccount.rBuffCount << " state " << r->state;
    EXPECT_TRUE(got == data);
    EXPECT_EQ(r->receiver.copiedSeq, (CodUint32)data.size());
    for (const ChnSeenPacket& p : a.sent()) {
        EXPECT_EQ(p.head.flag.withoutPx, 1u);
        EXPECT_EQ(p.head.flag.isSpn, 0u);
    }
}

} // namespace
