// Local channels: chunking into buffers, the byte stream across buffers, waits that time out,
// closed and aborted ends, finish and abort notifications, close, and a two-thread stress run of
// 1 GiB as a byte stream and as whole buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel/chn_internal.h"
#include "channel/chn_local_internal.h"
#include "chn_fixture.h"

namespace {

// Sends bytes through a writer and a reader channel bound in one process, then checks what arrives
// along with the counters and memory accounts behind it. Data goes in through chnSendMsg or an
// attached send buffer, waits in the reader's recvQueue, and comes out through chnRecvMsg or an
// attached receive buffer. Queued memory stays charged to the writer until the reader gives it
// back, so many checks on the reader's work look at the writer's memAccount. Several tests change
// the timeouts in attr after localPair and rely on the bound channels seeing the new values.
class ChnLocalTest : public ChnChannelBase {
protected:
    // A fixed seed gives the same bytes on every run, and varied bytes reveal a shifted or swapped
    // piece that a constant fill would hide.
    static std::string pattern(size_t n, unsigned seed)
    {
        std::string s(n, '\0');
        std::mt19937 gen(seed);
        for (char& c : s) {
            c = (char)gen();
        }
        return s;
    }
};

// With an mss of 4096 the 12289 bytes become three full buffers and a fourth holding one byte.
TEST_F(ChnLocalTest, ASendBecomesOneBufferPerMssAndReadsBackIdentically)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    const CodUint32 mss = attr.mss;
    const std::string data = pattern(3 * mss + 1, 1);
    ChnSendFlag flag{};
    CodUint64 localPackets = stat(CHN_STAT_LOCAL_PACKETS);
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), flag), 0);
    EXPECT_EQ(r->recvQueue.count, 4u);
    EXPECT_EQ(stat(CHN_STAT_LOCAL_PACKETS), localPackets + 4);
    // The list is circular, so the node before the head is the newest buffer. The cast needs that
    // node to sit at the start of ChnBuff.
    ChnBuff* last = (ChnBuff*)(void*)r->recvQueue.head.prev;
    EXPECT_EQ(last->dataLen, 1u);
    // seq is the stream offset of the buffer's first byte, here 12288, while ids count buffers
    // from 1.
    EXPECT_EQ(last->ctrl.seq, 3 * mss);
    EXPECT_EQ(last->ctrl.id, 4u);
    EXPECT_EQ(w->sender.writeSeq, 3 * mss + 1);
    EXPECT_EQ(w->sender.writeId, 4u);
    EXPECT_EQ(w->sender.sendDataBytes, 3ull * mss + 1);
    // The total adds a 32-byte packet head per buffer: 12289 + 4 * 32 = 12417.
    EXPECT_EQ(w->sender.sendTotalBytes, 3ull * mss + 1 + 4 * 32);
    EXPECT_EQ(r->receiver.nextId, 4u);
    EXPECT_EQ(r->receiver.recvDataBytes, 3ull * mss + 1);

    // Read in pieces that straddle the buffers.
    std::string got;
    // Pieces are 1372 bytes, so the third read covers 2744 to 4115 and crosses the first buffer's
    // end at 4096.
    std::vector<char> piece(mss / 3 + 7);
    CodUint32 readSize = 0;
    // Only whole pieces are asked for here, because a read for more than is left would wait and
    // then fail. Eight reads take 10976 bytes and leave 1313 for the last one.
    while (got.size() + piece.size() <= data.size()) {
        ASSERT_EQ(chnRecvMsg(r, piece.data(), (CodUint32)piece.size(), &readSize), 0);
        ASSERT_EQ(readSize, piece.size());
        got.append(piece.data(), readSize);
    }
    CodUint32 rest = (CodUint32)(data.size() - got.size());
    ASSERT_EQ(chnRecvMsg(r, piece.data(), rest, &readSize), 0);
    got.append(piece.data(), readSize);
    EXPECT_EQ(got, data);
    EXPECT_EQ(r->recvQueue.count, 0u);
    EXPECT_EQ(r->receiver.copiedSeq, 3 * mss + 1);
    EXPECT_EQ(w->memAccount.qMemAlloc, 0u);
}

TEST_F(ChnLocalTest, AWriterWithoutAReaderTimesOut)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    attr.sendTimeout = 20000;
    const std::string data = pattern(16 * attr.mss, 2);
    ChnSendFlag flag{};
    EXPECT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), flag), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait write memory failed");
    EXPECT_GE(w->sender.waits, 1u);
    EXPECT_GE(w->sender.timeouts, 1u);
    EXPECT_TRUE(w->memAccount.hasNoSpace);
    // What was queued stays readable.
    EXPECT_GT(r->recvQueue.count, 0u);

    // noWait: the time-out is 0 from the start.
    attr.sendTimeout = 5000000;
    flag.noWait = 1;
    EXPECT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), flag), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait write memory failed");
    ChnBuff* none = nullptr;
    // Unlike chnSendMsg, attaching reports a lack of room as success with a null buffer, so
    // callers must test the pointer too.
    EXPECT_EQ(chnAttachSendBuff(w, flag, &none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ChnLocalTest, ASpareThatFillsTheRoomDoesNotStopTheTimeOut)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    const CodUint32 mss = attr.mss;
    const std::string data = pattern(3 * mss, 7);
    ChnSendFlag flag{};
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), flag), 0);
    // Three blocks queued (below the four-block limit) and one spare parked: no room for another
    // record, and the spare is the one trimming keeps. Nothing is read, so the wait must time out.
    ASSERT_TRUE(chnAddSpareBlock(w));
    // Shows that the queued bytes are still under the writer's limit, so it is the parked spare
    // that leaves no room.
    ASSERT_LT(w->memAccount.qMemAlloc, w->memAccount.sendBuffSize);
    attr.sendTimeout = 20000;
    EXPECT_EQ(chnSendMsg(w, "x", 1, flag), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait write memory failed");
    EXPECT_GE(w->sender.timeouts, 1u);
}

TEST_F(ChnLocalTest, EmptyQueueAndClosedEnds)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    EXPECT_EQ(chnAttachRecvBuff(r), nullptr);
    attr.recvTimeout = 0;
    char buf[16];
    // Starts at a value the call must overwrite, so the 0 checked below really comes from
    // chnRecvMsg.
    CodUint32 readSize = 99;
    EXPECT_EQ(chnRecvMsg(r, buf, sizeof(buf), &readSize), 0);
    EXPECT_EQ(readSize, 0u);
    // The call returned 0 but still raised an error, so the result alone does not tell that
    // nothing was read.
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: recv failed");

    // Part of the bytes, then no more: the time-out is a failure.
    ChnSendFlag flag{};
    ASSERT_EQ(chnSendMsg(w, "abc", 3, flag), 0);
    EXPECT_EQ(chnRecvMsg(r, buf, sizeof(buf), &readSize), -1);
    // The bytes that did arrive are counted in readSize even though the call fails.
    EXPECT_EQ(readSize, 3u);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait local data failed");

    // A short waiting time runs down without data.
    attr.recvTimeout = 30000;
    EXPECT_EQ(chnRecvMsg(r, buf, sizeof(buf), &readSize), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait local data failed");
    EXPECT_GE(r->receiver.timeouts, 1u);

    chnClose(w);
    EXPECT_EQ(chnSendMsg(w, "abc", 3, flag), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel closed when send local");
    // Only the writer was closed, yet the reader's receive fails at once as closed rather than as
    // timed out.
    EXPECT_EQ(chnRecvMsg(r, buf, sizeof(buf), &readSize), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel closed when receiving");
}

TEST_F(ChnLocalTest, QueueingIntoAClosedReaderGivesTheBufferBack)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    chnClose(r);
    EXPECT_EQ(r->state, CHN_STATE_CLOSED);
    ChnSendFlag flag{};
    std::string data(attr.mss, 'x');
    // Success here does not mean delivery: the one buffer goes to the writer's free list, where it
    // no longer counts in qMemAlloc.
    ASSERT_EQ(chnSendMsg(w, data.data(), attr.mss, flag), 0);
    EXPECT_EQ(r->recvQueue.count, 0u);
    EXPECT_EQ(w->memAccount.qMemAlloc, 0u);
    EXPECT_EQ(w->sender.freeList.count, 1u);
}

TEST_F(ChnLocalTest, FinishAndAbortNotifyTheOtherEnd)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    int eof = 0, abortSeen = 0;
    r->tabQueueCb.ctx = &eof;
    // Each callback finds its counter through the ctx of the channel it is given, since a lambda
    // used as a plain function pointer cannot capture.
    r->tabQueueCb.notifyReaderEof = [](OxiChannel* ch) { ++*static_cast<int*>(ch->tabQueueCb.ctx); };
    w->tabQueueCb.ctx = &abortSeen;
    w->tabQueueCb.notifyWriterAbort = [](OxiChannel* ch) { ++*static_cast<int*>(ch->tabQueueCb.ctx); };
    EXPECT_EQ(chnFinish(w), 0);
    EXPECT_EQ(eof, 1);
    EXPECT_TRUE(r->isFin);
    // An abort by the reader marks both ends, while chnFinish above only marked the reader.
    EXPECT_EQ(chnAbort(r), 0);
    EXPECT_EQ(abortSeen, 1);
    EXPECT_TRUE(w->isAbort);
    EXPECT_TRUE(r->isAbort);
    EXPECT_EQ(r->state, CHN_STATE_CLOSED);
    // A writer that finds its reader aborted reports success and queues nothing.
    ChnSendFlag flag{};
    EXPECT_EQ(chnSendMsg(w, "abc", 3, flag), 0);
    ChnBuff* none = nullptr;
    EXPECT_EQ(chnAttachSendBuff(w, flag, &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(w->memAccount.qMemAlloc, 0u);
}

TEST_F(ChnLocalTest, CloseGivesEverythingBack)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    ChnSendFlag flag{};
    std::string data = pattern(2 * attr.mss + 10, 3);
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), flag), 0);
    ChnBuff* attached = nullptr;
    ASSERT_EQ(chnAttachSendBuff(w, flag, &attached), 0);
    ASSERT_NE(attached, nullptr);
    ASSERT_EQ(chnDetachSendBuff(w, attached), 0);
    // The data takes three buffers (4096, 4096 and 10 bytes) and the attached one makes four.
    EXPECT_EQ(r->recvQueue.count, 4u);
    // Despite its name, this counter goes up by one for each chnClose below.
    CodUint64 closes = stat(CHN_STAT_ABORT_TIMEOUT);
    // The reader closes first with four unread buffers, so they must find their way back to the
    // writer's account before that closes too.
    chnClose(r);
    chnClose(w);
    EXPECT_EQ(stat(CHN_STAT_ABORT_TIMEOUT), closes + 2);
    EXPECT_EQ(r->recvQueue.count, 0u);
    EXPECT_EQ(w->sender.freeList.count, 0u);
    EXPECT_EQ(w->sender.frag.data, nullptr);
    EXPECT_EQ(w->memAccount.memQuota, 0u);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], 0u);
    EXPECT_EQ(stat(CHN_STAT_BUFF_ALLOC), stat(CHN_STAT_BUFF_FREE));
    EXPECT_EQ(stat(CHN_STAT_BLOCK_ALLOC), stat(CHN_STAT_BLOCK_FREE));
}

// Checksum of a byte stream: order matters, so a reordered, lost or doubled byte shows.
struct StreamSum {
    // a sums the bytes and b sums the successive values of a, which makes position count. Bytes 1,
    // 2 give a = 4, b = 6, while 2, 1 give a = 4, b = 7.
    CodUint64 a = 1, b = 0, n = 0;
    void add(const char* p, size_t len)
    {
        for (size_t i = 0; i < len; i++) {
            // Without the unsigned cast, bytes from 0x80 up could be negative and wrap the 64-bit
            // sum.
            a = (a + (unsigned char)p[i]) % 4294967291ull;
            b = (b + a) % 4294967291ull;
        }
        n += len;
    }
};

class ChnLocalStressTest : public ChnLocalTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChnLocalStressTest, OneGibBetweenTwoThreads)
{
    const bool wholeBuffers = GetParam();
    attr.mss = 65536;
    attr.sendTimeout = 600000000;
    attr.recvTimeout = 600000000;
    OxiChannel *w, *r;
    localPair(&w, &r);
    // This is exactly 16384 buffers of 65536 bytes, so whole-buffer mode ends on the total without
    // a short buffer.
    const CodUint64 total = 1ull << 30;
    const std::string source = pattern(1 << 20, 4);
    StreamSum sent, got;
    std::thread writer([&] {
        std::mt19937 gen(5);
        CodUint64 done = 0;
        ChnSendFlag flag{};
        while (done < total) {
            if (wholeBuffers) {
                ChnBuff* b = nullptr;
                ASSERT_EQ(chnAttachSendBuff(w, flag, &b), 0);
                ASSERT_NE(b, nullptr);
                size_t off = gen() % (source.size() - attr.mss);
                memcpy(b->data, source.data() + off, attr.mss);
                // Summed before the detach, because afterwards the reader may already have
                // consumed and released the buffer.
                sent.add(b->data, attr.mss);
                ASSERT_EQ(chnDetachSendBuff(w, b), 0);
                done += attr.mss;
            } else {
                CodUint32 n = 1 + gen() % (3 * attr.mss);
                // Clips the last send so that the writer stops exactly at the total the reader
                // counts to.
                n = (CodUint32)std::min<CodUint64>(n, total - done);
                size_t off = gen() % (source.size() - n);
                sent.add(source.data() + off, n);
                ASSERT_EQ(chnSendMsg(w, source.data() + off, n, flag), 0);
                done += n;
            }
        }
        ASSERT_EQ(chnFinish(w), 0);
    });
    std::mt19937 gen(6);
    std::vector<char> buf(3 * attr.mss);
    while (got.n < total) {
        if (wholeBuffers) {
            ChnBuff* b = chnAttachRecvBuff(r);
            if (b == nullptr) {
                CodUint32 timeouts = 0;
                // A buffer may have arrived since the attach found nothing, so the count is read
                // again before sleeping. The wait is one slice long, after which the loop looks
                // again.
                if (__atomic_load_n(&r->recvQueue.count, __ATOMIC_ACQUIRE) == 0) {
                    chnWait(&r->memAccount.recvEvent, CHN_WAIT_SLICE_US, &timeouts);
                }
                continue;
            }
            got.add(b->data, b->dataLen);
            ASSERT_EQ(chnDetachRecvBuff(r, b), 0);
        } else {
            CodUint32 n = 1 + gen() % (CodUint32)buf.size();
            // Without this clip the last read would wait for bytes that are never sent.
            n = (CodUint32)std::min<CodUint64>(n, total - got.n);
            CodUint32 readSize = 0;
            ASSERT_EQ(chnRecvMsg(r, buf.data(), n, &readSize), 0);
            ASSERT_EQ(readSize, n);
            got.add(buf.data(), n);
        }
    }
    // The writer thread owns sent until this join, and chnFinish has run by then, so sent and
    // isFin can be read below.
    writer.join();
    EXPECT_EQ(got.n, sent.n);
    EXPECT_EQ(got.a, sent.a);
    EXPECT_EQ(got.b, sent.b);
    EXPECT_TRUE(r->isFin);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChnLocalStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WholeBuffers") : std::string("ByteStream");
                         });

} // namespace
