// Remote channels piece by piece: what the first packets carry, the peer's window, Nagle and
// cork, acknowledgements with the RTT estimate and the congestion window, the receive window and
// acknowledgement decisions, delivery of malformed or misrouted packets, SYN packets that come
// before their channel, time-outs that keep what was read, the end of the stream, abort and
// close. Packets are made by hand and delivered on the test thread where the order matters; the
// other node's replies go through the link double.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chn_remote_fixture.h"

namespace {

// Reads channel state as its owner, so the other node's threads are not mid-change.
template <typename F>
auto owned(OxiChannel* ch, F f)
{
    chnLock(ch);
    auto v = f();
    chnUnlock(ch);
    return v;
}

ChnPacketHead makeHead(CodUint32 src, CodUint32 dst, CodUint32 seq, CodUint32 ackSeq, CodUint32 ackId,
                       CodUint32 window, CodUint8 flags)
{
    ChnPacketHead h{};
    h.srcId.value = src;
    h.dstId.value = dst;
    h.seq = seq;
    h.ackSeq = ackSeq;
    h.ackId = ackId;
    h.window = window;
    h.flag.value = flags;
    return h;
}

std::vector<char> packetBytes(const ChnPacketHead& h, CodUint32 payload, char fill = 'p')
{
    std::vector<char> bytes(sizeof(h) + payload, fill);
    memcpy(bytes.data(), &h, sizeof(h));
    return bytes;
}

constexpr CodUint8 kSyn = 0x08;
constexpr CodUint32 kPorts12 = 1u | (2u << 16); // wPort 1, rPort 2

class ChnRemoteTest : public ChnRemoteBase {
protected:
    // Delivers a hand-made packet to node b's instance as if node 1 sent it on link 0.
    CodResult toB(const ChnPacketHead& h, CodUint32 payload, CodUint32 size = 0)
    {
        std::vector<char> bytes = packetBytes(h, payload);
        return ChnLinkSide::deliverNow(&b.inst, bytes, 1, 0, size != 0 ? size : (CodUint32)bytes.size());
    }
    CodResult toA(const ChnPacketHead& h, CodUint32 payload = 0)
    {
        std::vector<char> bytes = packetBytes(h, payload);
        return ChnLinkSide::deliverNow(&a.inst, bytes, 2, 0, (CodUint32)bytes.size());
    }
    static ChnSendFlag noFlag() { return ChnSendFlag{}; }
};

TEST_F(ChnRemoteTest, FirstPacketsCarrySynAndThePortPairThenTheRealIds)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    // The reader reads nothing here: two packets stay within its window.
    std::vector<char> data(100, 'd');
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), noFlag()), 0);
    ASSERT_EQ(chnWaitFinish(w), 0);
    ASSERT_TRUE(waitFor([&] { return owned(w, [&] { return w->sender.packetsOut; }) == 0; }));
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), noFlag()), 0);
    ASSERT_EQ(chnWaitFinish(w), 0);
    ASSERT_TRUE(waitFor([&] { return owned(w, [&] { return w->sender.packetsOut; }) == 0 && b.queued() == 0; }));

    std::vector<ChnSeenPacket> fromW = a.sent();
    ASSERT_GE(fromW.size(), 2u);
    EXPECT_EQ(fromW.front().head.flag.isSyn, 1u);
    EXPECT_EQ(fromW.front().head.dstId.value, kPorts12);
    EXPECT_EQ(fromW.back().head.flag.isSyn, 0u);
    EXPECT_EQ(fromW.back().head.dstId.value, r->id.value);
    for (const ChnSeenPacket& p : fromW) {
        EXPECT_EQ(p.head.flag.isSpn, 1u);       // every packet of a writer
        EXPECT_EQ(p.head.flag.withoutPx, 0u);
        EXPECT_EQ(p.head.srcId.value, w->id.value);
    }
    std::vector<ChnSeenPacket> fromR = b.sent();
    ASSERT_FALSE(fromR.empty());
    EXPECT_EQ(fromR.front().head.flag.isSyn, 1u);
    EXPECT_EQ(fromR.front().head.dstId.value, kPorts12);
    EXPECT_EQ(fromR.front().size, 32u);
    EXPECT_EQ(fromR.front().head.flag.isSpn, 0u);
    EXPECT_EQ(fromR.back().head.dstId.value, w->id.value);
    EXPECT_EQ(w->peer.node, 2u);
    EXPECT_EQ(r->peer.node, 1u);
}

// Transmitting does not teach a writer its peer: it keeps waiting, and keeps sending SYN with the
// port pair, until the reader's first packet (with SYN) binds it.
TEST_F(ChnRemoteTest, AWriterWaitsForItsPeerUntilTheReadersSynArrives)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    // Link threads bind the peer under the channel's spin lock.
    auto peerOf = [](OxiChannel* ch, bool* waiting) {
        spinLock(&ch->lock, SPINLOCK_CHANNEL);
        ChnPeer p = ch->peer;
        *waiting = chnIsWaitingPeer(ch);
        spinUnlock(&ch->lock);
        return p;
    };
    bool waiting = false;
    peerOf(w, &waiting);
    EXPECT_TRUE(waiting);
    peerOf(r, &waiting);
    EXPECT_TRUE(waiting);
    a.hold(true);  // nothing reaches the writer's node
    ASSERT_EQ(chnSendMsg(w, "one", 3, noFlag()), 0);
    ASSERT_EQ(chnWaitFinish(w), 0);
    ASSERT_EQ(chnSendMsg(w, "two", 3, noFlag()), 0);
    ASSERT_EQ(chnFlushWrite(w), 0);
    ASSERT_EQ(chnWaitFinish(w), 0);
    peerOf(w, &waiting);
    EXPECT_TRUE(waiting) << "transmitting does not bind the peer";
    ASSERT_TRUE(waitFor([&] { return a.sent().size() >= 2; }));
    for (const ChnSeenPacket& p : a.sent()) {
        EXPECT_EQ(p.head.flag.isSyn, 1u);
        EXPECT_EQ(p.head.dstId.value, kPorts12);
    }
    // The reader learnt its peer from the first packet.
    ASSERT_TRUE(waitFor([&] { peerOf(r, &waiting); return !waiting; }));
    EXPECT_EQ(peerOf(r, &waiting).id.value, w->id.value);
    a.hold(false);
    ASSERT_TRUE(waitFor([&] { peerOf(w, &waiting); return !waiting; }));
    EXPECT_EQ(peerOf(w, &waiting).id.value, r->id.value);
    EXPECT_EQ(peerOf(w, &waiting).node, 2u);
}

TEST_F(ChnRemoteTest, ZeroPeerWindowArmsTheRepushTimer)
{
    useFakeClock();
    start();
    struct Case {
        CodUint32 rto;
        CodUint64 expectedDelay;
    };
    CodUint16 port = 20;
    for (const Case& c : {Case{1000, 200000}, Case{300000, 300000}, Case{200000000, 120000000}}) {
        SCOPED_TRACE(c.rto);
        OxiChannel *w, *r;
        // Ports of their own: an earlier pair's late SYN must not reach this writer.
        pair(&w, &r, port, (CodUint16)(port + 1));
        port = (CodUint16)(port + 2);
        w->sender.sendWindow = 0;
        w->sender.sendWindEnd = w->sender.unAckId;
        w->rtoSample.rto = c.rto;
        const CodUint32 writesBefore = a.writes();
        const CodUint32 startsBefore = ChnFakeClock::starts;
        ASSERT_EQ(chnSendMsg(w, "hello", 5, noFlag()), 0);
        EXPECT_EQ(a.writes(), writesBefore);
        EXPECT_EQ(w->sender.totalRwndLimited, 1u);
        EXPECT_EQ(w->sender.totalXmit0, 1u);
        EXPECT_EQ(w->sendSchedule.pending, 4u);
        EXPECT_EQ(ChnFakeClock::starts, startsBefore + 1);
        EXPECT_EQ(w->sendSchedule.timeout, ChnFakeClock::now + c.expectedDelay);
        EXPECT_EQ(ChnFakeClock::lastExpiry, ChnFakeClock::now + c.expectedDelay);

        // The timer fires while the window is still shut: it re-arms; once open, it sends.
        EXPECT_FALSE(chnRepushTimerCb(&w->repushTimer));
        EXPECT_EQ(w->sendSchedule.pending, 4u);
        EXPECT_EQ(a.writes(), writesBefore);
        w->sender.sendWindEnd = w->sender.unAckId + 4;
        EXPECT_FALSE(chnRepushTimerCb(&w->repushTimer));
        EXPECT_EQ(w->sendSchedule.pending, 0u);
        EXPECT_TRUE(waitFor([&] { return a.writes() == writesBefore + 1; }));
    }
}

TEST_F(ChnRemoteTest, RepushTimerOnAnOwnedChannelDefersToTheUnlock)
{
    useFakeClock();
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    w->sender.sendWindEnd = w->sender.unAckId;
    ASSERT_EQ(chnSendMsg(w, "abc", 3, noFlag()), 0);
    ASSERT_EQ(w->sendSchedule.pending, 4u);
    w->sender.sendWindEnd = w->sender.unAckId + 4;
    chnLock(w);
    EXPECT_FALSE(chnRepushTimerCb(&w->repushTimer));
    EXPECT_EQ(w->taskFlag & CHN_TASK_RETRANS_DEFERRED, CHN_TASK_RETRANS_DEFERRED);
    EXPECT_EQ(w->sendSchedule.pending, 0u); // the spent timer can be armed again
    EXPECT_EQ(w->sender.nextSeq, 0u);
    chnUnlock(w);
    EXPECT_EQ(w->sender.nextSeq, 3u);
}

// The fake clock, with a hook run at its next reading: something that happens part-way through.
struct ChnHookClock {
    static inline std::function<void()> once;
    static CodUint64 read()
    {
        if (once) {
            std::function<void()> f = std::move(once);
            once = nullptr;
            f();
        }
        return ChnFakeClock::read();
    }
};

TEST_F(ChnRemoteTest, AWindowUpdateThatComesWhileTheTimerHoldsTheChannelIsApplied)
{
    useFakeClock();
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    w->sender.sendWindow = 0;
    w->sender.sendWindEnd = w->sender.unAckId;
    ASSERT_EQ(chnSendMsg(w, "abc", 3, noFlag()), 0);
    ASSERT_EQ(w->sendSchedule.pending, 4u);
    // The reader's window update arrives while the timer's transmit attempt holds the channel.
    gChnClock.now = ChnHookClock::read;
    ChnHookClock::once = [&] { toA(makeHead(777, kPorts12, 0, 0, 0, 4, (CodUint8)(gChnAckPktFlag | kSyn))); };
    EXPECT_FALSE(chnRepushTimerCb(&w->repushTimer));
    EXPECT_FALSE(ChnHookClock::once);
    // Applied before the timer let the channel go, and the data left with it.
    EXPECT_EQ(w->bkgRecvQueue.count, 0u);
    EXPECT_EQ(w->sender.sendWindow, 4u);
    EXPECT_EQ(w->sender.nextSeq, 3u);
}

TEST_F(ChnRemoteTest, NagleHoldsAShortWriteUntilTheAckOrAFlush)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    b.hold(true); // no data reaches the reader, so nothing is acknowledged
    ASSERT_EQ(chnSendMsg(w, "first", 5, noFlag()), 0);
    ASSERT_TRUE(waitFor([&] { return a.writes() == 1; }));
    ASSERT_EQ(chnSendMsg(w, "second", 6, noFlag()), 0);
    EXPECT_EQ(w->sendQueue.count, 1u);
    EXPECT_EQ(w->sender.nextSeq, 5u);
    ASSERT_EQ(chnFlushWrite(w), 0);
    EXPECT_EQ(w->sendQueue.count, 0u);
    EXPECT_EQ(w->sender.nextSeq, 11u);

    // The acknowledgement releases the next short write.
    ASSERT_EQ(chnSendMsg(w, "third", 5, noFlag()), 0);
    EXPECT_EQ(w->sendQueue.count, 1u);
    b.hold(false);
    EXPECT_TRUE(waitFor([&] { return owned(w, [&] { return w->sender.nextSeq; }) == 16u; }));

    std::vector<char> got(16);
    CodUint32 n = 0;
    ASSERT_EQ(chnRecvMsg(r, got.data(), 16, &n), 0);
    EXPECT_EQ(std::string(got.data(), n), "firstsecondthird");

    // With Nagle off short writes leave at once.
    OxiChannel *w2, *r2;
    pair(&w2, &r2, 3, 4);
    b.hold(true);
    w2->nagleFlag.isOff = 1;
    ASSERT_EQ(chnSendMsg(w2, "x", 1, noFlag()), 0);
    ASSERT_EQ(chnSendMsg(w2, "y", 1, noFlag()), 0);
    EXPECT_EQ(w2->sender.nextSeq, 2u);
    EXPECT_EQ(w2->sendQueue.count, 0u);
    b.hold(false);
}

TEST_F(ChnRemoteTest, HasMoreCorksUntilTheFlush)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    ChnSendFlag more{};
    more.hasMore = 1;
    ASSERT_EQ(chnSendMsg(w, "tail", 4, more), 0);
    EXPECT_EQ(a.writes(), 0u);
    EXPECT_EQ(w->sendQueue.count, 1u);
    ASSERT_EQ(chnFlushWrite(w), 0);
    EXPECT_TRUE(waitFor([&] { return a.writes() >= 1; }));
    EXPECT_EQ(w->sender.nextSeq, 4u);
}

TEST_F(ChnRemoteTest, WaitFinishNeedsNoAcknowledgement)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    b.hold(true);
    std::vector<char> data(2 * attr.mss + 100, 'z');
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), noFlag()), 0);
    ASSERT_EQ(chnWaitFinish(w), 0);
    EXPECT_EQ(w->sender.nextSeq, data.size());
    EXPECT_EQ(w->sender.packetsOut, 3u);
    EXPECT_EQ(w->sender.unAckSeq, 0u);
    b.hold(false);
}

// An attach tops the quota up for the buffer record it takes, and only for that: the whole block
// it binds is charged by the next top-up. The resource's refusal fails the attach with its error.
TEST_F(ChnRemoteTest, AttachTopsTheQuotaUpForItsRecordAndARefusalFails)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    const CodUint64 rec = sizeof(ChnBuff);
    // A fresh writer holds mss of quota and one spare (block and record).
    ASSERT_EQ(w->memAccount.memQuota, attr.mss);
    ASSERT_EQ(w->memAccount.freeListMem, attr.mss + rec);
    const CodUint64 usedBefore = rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL];
    quota.refuseNext = 1;
    ChnBuff* buff = nullptr;
    EXPECT_EQ(chnAttachSendBuff(w, noFlag(), &buff), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    EXPECT_EQ(buff, nullptr);
    EXPECT_EQ(w->memAccount.memQuota, attr.mss);

    ASSERT_EQ(chnAttachSendBuff(w, noFlag(), &buff), 0);
    ASSERT_NE(buff, nullptr);
    // need = qMemAlloc 0 + spare (mss + record) + the new record.
    EXPECT_EQ(w->memAccount.memQuota, attr.mss + 2 * rec);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], usedBefore + 2 * rec);
    // The spare's block went into the buffer: the spare's record is gone with it.
    EXPECT_EQ(w->sender.freeList.count, 0u);
    EXPECT_EQ(w->memAccount.qMemAlloc, attr.mss + rec);
    EXPECT_EQ(buff->trueLen, attr.mss + rec);
    EXPECT_EQ(buff->dataLen, 0u);
    EXPECT_EQ(buff->ctrl.headFlag.value, (CodUint8)(gChnAckPktFlag | 0x20));
    memset(buff->data, 'q', attr.mss);
    ASSERT_EQ(chnDetachSendBuff(w, buff), 0);
    ASSERT_EQ(chnWaitFinish(w), 0);
    EXPECT_EQ(w->sender.writeSeq, attr.mss);
    EXPECT_EQ(w->sender.nextSeq, attr.mss);
}

// Acknowledgements made by hand for a writer whose three packets are in flight (the reader's
// node holds them). The fake clock dates the transmissions.
class ChnAckTest : public ChnRemoteTest {
protected:
    void SetUp() override
    {
        ChnRemoteTest::SetUp();
        useFakeClock();
        start();
        pair(&w, &r);
        b.hold(true);
        ChnFakeClock::now = 5000000;
        if (streamStart != 0) {
            ChnSender* s = &w->sender;
            s->writeSeq = s->nextSeq = s->unAckSeq = s->pushedSeq = s->lastSmallSeq = streamStart;
            s->windowUpdateSeq = s->ca.cwndUsageSeq = streamStart;
        }
        data.assign(3 * attr.mss, 'a');
        ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), noFlag()), 0);
        ASSERT_EQ(w->sender.packetsOut, 3u);
        ASSERT_EQ(w->rtxQueue.count, 3u);
    }
    // An acknowledgement from the reader's node (SYN with the port pair binds the writer).
    CodResult ack(CodUint32 ackSeq, CodUint32 ackId, CodUint32 window, CodUint32 seq = 0)
    {
        return toA(makeHead(777, kPorts12, seq, ackSeq, ackId, window, (CodUint8)(gChnAckPktFlag | kSyn)));
    }

    OxiChannel* w = nullptr;
    OxiChannel* r = nullptr;
    std::vector<char> data;
    CodUint32 streamStart = 0; // sequence number of the writer's first byte
};

// The same writer with its stream in the upper half of the sequence space, where every offset
// compares as before 0.
class ChnAckHighSeqTest : public ChnAckTest {
protected:
    void SetUp() override
    {
        streamStart = 0x90000000u;
        ChnAckTest::SetUp();
    }
};

TEST_F(ChnAckTest, FirstSampleSetsRtoAndAFullAckEmptiesTheTree)
{
    const CodUint32 mss = attr.mss;
    ChnFakeClock::now = 5001000;
    // A partial acknowledgement releases the first packet only.
    ASSERT_EQ(ack(mss, 1, w->sender.sendWindow), 0);
    EXPECT_EQ(w->sender.packetsOut, 2u);
    EXPECT_EQ(w->sender.unAckId, 1u);
    EXPECT_EQ(w->rtoSample.rto, 201000u);
    EXPECT_EQ(w->rtoSample.smoothRtt, 8000u);
    EXPECT_EQ(w->peer.id.value, 777u);
    // The rest: the tree empties and unAckId is one past the last released id.
    ASSERT_EQ(ack(3 * mss, 3, w->sender.sendWindow), 0);
    EXPECT_EQ(w->sender.packetsOut, 0u);
    EXPECT_TRUE(rbtIsEmpty(&w->rtxQueue));
    EXPECT_EQ(w->sender.unAckId, 3u);
    EXPECT_EQ(w->sender.unAckSeq, 3 * mss);
    EXPECT_EQ(w->sender.ackedBytes, 3ull * mss);
    EXPECT_EQ(w->sender.sendWindEnd, 3u + w->sender.sendWindow);
    EXPECT_GE(w->rtoSample.rto, 200000u);
    EXPECT_LE(w->rtoSample.rto, 120000000u);
    // A huge sample is capped at 120 s.
    ASSERT_EQ(chnSendMsg(w, data.data(), mss, noFlag()), 0);
    ChnFakeClock::now = ChnFakeClock::now + 4000000000ull;
    ASSERT_EQ(ack(4 * mss, 4, w->sender.sendWindow), 0);
    EXPECT_EQ(w->rtoSample.rto, 120000000u);
}

TEST_F(ChnAckTest, NonAdvancingAcksEnterAndDeepenRecovery)
{
    struct Case {
        CodUint32 cwnd;
        CodUint32 ssthresh;
        CodUint32 recoveryCwnd;
    };
    // One channel per case would need its own packets; the state is reset between cases instead.
    for (const Case& c : {Case{10, 5, 8}, Case{9, 4, 7}}) {
        SCOPED_TRACE(c.cwnd);
        w->sender.ca.state = CHN_CA_OPEN;
        w->sender.ca.congWindow = c.cwnd;
        w->sender.ca.ssthresh = 2147483647;
        ASSERT_EQ(ack(0, 0, w->sender.sendWindow), 0);
        EXPECT_EQ(w->sender.ca.state, CHN_CA_RECOVERY);
        EXPECT_EQ(w->sender.ca.ssthresh, c.ssthresh);
        EXPECT_EQ(w->sender.ca.congWindow, c.recoveryCwnd);
        EXPECT_EQ(w->sender.ca.priorCongWindow, c.cwnd);
    }
    EXPECT_EQ(w->sender.ca.ssTimes, 2u);
    // Again in recovery: the window drops to 2 and highSeq moves to nextSeq.
    ASSERT_EQ(ack(0, 0, w->sender.sendWindow), 0);
    EXPECT_EQ(w->sender.ca.congWindow, 2u);
    EXPECT_EQ(w->sender.ca.ssthresh, 4u);
    EXPECT_EQ(w->sender.ca.highSeq, w->sender.nextSeq);
    // An advance that reaches highSeq leaves recovery with the prior window restored.
    ASSERT_EQ(ack(3 * attr.mss, 3, w->sender.sendWindow), 0);
    EXPECT_EQ(w->sender.ca.state, CHN_CA_OPEN);
    EXPECT_EQ(w->sender.ca.congWindow, 9u);
}

TEST_F(ChnAckHighSeqTest, RecoveryLastsUntilWhatWasInFlightIsAcknowledged)
{
    const CodUint32 mss = attr.mss;
    const CodUint32 window = w->sender.sendWindow;
    w->sender.ca.congWindow = 10;
    ASSERT_EQ(ack(streamStart, 0, window), 0);
    ASSERT_EQ(w->sender.ca.state, CHN_CA_RECOVERY);
    EXPECT_EQ(w->sender.ca.highSeq, streamStart + 3 * mss);
    // An advance short of what was in flight keeps recovery; one that covers it ends recovery with
    // the prior window back, wherever the stream stands.
    ASSERT_EQ(ack(streamStart + mss, 1, window), 0);
    EXPECT_EQ(w->sender.ca.state, CHN_CA_RECOVERY);
    ASSERT_EQ(ack(streamStart + 3 * mss, 3, window), 0);
    EXPECT_EQ(w->sender.ca.state, CHN_CA_OPEN);
    EXPECT_EQ(w->sender.ca.congWindow, 10u);
    EXPECT_EQ(w->sender.packetsOut, 0u);
}

TEST_F(ChnAckTest, SlowStartGrowsTheWindowUpToTheClamp)
{
    w->sender.ca.congWindow = 3;
    w->sender.ca.ssthresh = 2147483647;
    w->sender.ca.isCwndLimited = 1;
    w->receiver.clampWindow = 100;
    ASSERT_EQ(ack(3 * attr.mss, 3, w->sender.sendWindow), 0);
    EXPECT_EQ(w->sender.ca.congWindow, 6u);
    // Congestion avoidance: growth by whole windows of acknowledged packets, capped at the clamp.
    chnLock(w);
    w->sender.ca.ssthresh = 4;
    w->sender.ca.congWindow = 4;
    w->sender.ca.congWindowRest = 0;
    w->sender.ca.lastAckedPackets = 9;
    chnCaGrowWindow(w);
    EXPECT_EQ(w->sender.ca.congWindow, 6u);
    EXPECT_EQ(w->sender.ca.congWindowRest, 1u);
    w->receiver.clampWindow = 5;
    w->sender.ca.lastAckedPackets = 100;
    chnCaGrowWindow(w);
    EXPECT_EQ(w->sender.ca.congWindow, 5u);
    chnUnlock(w);
}

TEST_F(ChnAckTest, OldAcksAreIgnoredOrRefusedAndUnsentDataClosesTheChannel)
{
    const CodUint32 mss = attr.mss;
    ASSERT_EQ(ack(2 * mss, 2, w->sender.sendWindow), 0);
    w->sender.maxSendWindow = 1;
    // One window of full packets behind unAckSeq: accepted without any change.
    chnLock(w);
    ChnPacketHead h = makeHead(777, w->id.value, 0, mss, 1, w->sender.sendWindow, gChnAckPktFlag);
    EXPECT_TRUE(chnRecvAck(w, &w->mctx, &h, COD_TRUE));
    EXPECT_EQ(w->sender.unAckSeq, 2 * mss);
    // Further back: data injection, dropped, the channel stays open.
    h.ackSeq = mss - 1;
    EXPECT_FALSE(chnRecvAck(w, &w->mctx, &h, COD_TRUE));
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: data injection");
    codCleanError();
    EXPECT_FALSE(chnIsAbnormal(w));
    // Beyond what was sent: the channel closes (at the owner's unlock).
    h.ackSeq = 3 * mss + 1;
    EXPECT_FALSE(chnRecvAck(w, &w->mctx, &h, COD_TRUE));
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: ack unsent data");
    codCleanError();
    chnUnlock(w);
    EXPECT_TRUE(chnIsAbnormal(w));
    EXPECT_EQ(w->errCode, ERR_CMM_INTERNAL_ERROR);
    // The next send reports the closed channel with the background error on top.
    EXPECT_EQ(chnSendMsg(w, "x", 1, noFlag()), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    EXPECT_EQ(codGetErrorStackDepth(), 2u);
    codCleanError();
}

// A fixed trace of writes and acknowledgements against a writer on a hand-driven clock, with the
// state after each step worked out by hand from the estimator's and the window's rules: later RTT
// samples, the variation that decays once a window of data is acknowledged, slow start, recovery
// entered, deepened and left, and the window that only grows while the writer uses it.
TEST_F(ChnRemoteTest, AckTraceFollowsTheRtoAndCongestionRules)
{
    struct Step {
        CodUint64 at;        // microseconds after the writer's first write
        bool write;          // write args[0] full packets, else acknowledge
        CodUint32 args[3];   // ackSeq in packets, ackId, window
        CodUint32 packetsOut;
        CodUint32 sendWindEnd;
        CodUint32 caState;
        CodUint32 ssthresh;
        CodUint32 congWindow;
        CodUint32 smoothRtt;
        CodUint32 mdevRtt;
        CodUint32 smoothMdevRtt;
        CodUint32 rto;
    };
    const Step trace[] = {
        {0, true, {6}, 4, 4, 0, 2147483647, 4, 0, 1000000, 0, 200000},
        {150000, false, {1, 1, 4}, 4, 5, 0, 2147483647, 5, 1200000, 300000, 300000, 450000},
        {160000, false, {2, 2, 4}, 4, 6, 0, 2147483647, 6, 1210000, 235000, 300000, 451250},
        {170000, false, {4, 4, 4}, 2, 8, 0, 2147483647, 8, 1228750, 195000, 300000, 453593},
        {400000, false, {6, 6, 4}, 0, 10, 0, 2147483647, 10, 1325157, 242657, 300000, 465644},
        {400000, true, {4}, 4, 10, 0, 2147483647, 10, 1325157, 242657, 300000, 465644},
        {410000, false, {8, 8, 4}, 2, 12, 0, 2147483647, 10, 1169513, 254529, 288633, 434822},
        {700000, false, {10, 10, 4}, 0, 14, 0, 2147483647, 10, 1323324, 344708, 344708, 510123},
        {700000, true, {6}, 4, 14, 0, 2147483647, 10, 1323324, 344708, 344708, 510123},
        {701000, false, {10, 10, 4}, 4, 14, 1, 5, 8, 1323324, 344708, 344708, 510123},
        {702000, false, {10, 10, 4}, 4, 14, 1, 4, 2, 1323324, 344708, 344708, 510123},
        {710000, false, {12, 12, 8}, 4, 20, 1, 4, 4, 1167909, 353362, 353362, 499350},
        {720000, false, {16, 16, 8}, 0, 24, 0, 2147483647, 10, 1041921, 358068, 358068, 488308},
    };
    useFakeClock();
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    b.hold(true);
    const CodUint64 t0 = 5000000;
    std::vector<char> data(6 * attr.mss, 'a');
    for (const Step& step : trace) {
        SCOPED_TRACE(step.at);
        ChnFakeClock::now = t0 + step.at;
        if (step.write) {
            ASSERT_EQ(chnSendMsg(w, data.data(), step.args[0] * attr.mss, noFlag()), 0);
        } else {
            ASSERT_EQ(toA(makeHead(777, kPorts12, 0, step.args[0] * attr.mss, step.args[1], step.args[2],
                                   (CodUint8)(gChnAckPktFlag | kSyn))),
                      0);
        }
        chnLock(w);
        const ChnSender& s = w->sender;
        const ChnRtoSample& rs = w->rtoSample;
        EXPECT_EQ(s.packetsOut, step.packetsOut);
        EXPECT_EQ(s.sendWindEnd, step.sendWindEnd);
        EXPECT_EQ((CodUint32)s.ca.state, step.caState);
        EXPECT_EQ(s.ca.ssthresh, step.ssthresh);
        EXPECT_EQ(s.ca.congWindow, step.congWindow);
        EXPECT_EQ(rs.smoothRtt, step.smoothRtt);
        EXPECT_EQ(rs.mdevRtt, step.mdevRtt);
        EXPECT_EQ(rs.smoothMdevRtt, step.smoothMdevRtt);
        EXPECT_EQ(rs.rto, step.rto);
        chnUnlock(w);
    }
}

// The reader's side of such a trace: full packets arriving in order and reads on a hand-driven
// clock. When a pure acknowledgement goes out and the window it offers, the receiver's RTT
// estimate, the threshold and the receive buffers grown from the reader's pace are worked out by
// hand from the rules.
TEST_F(ChnRemoteTest, ReceiveTraceFollowsTheWindowAndAcknowledgementRules)
{
    struct Step {
        CodUint64 at;            // microseconds after the first packet
        bool read;               // read `bytes`, else a data packet of `bytes` arrives
        CodUint32 bytes;
        CodUint32 acksSent;      // pure acknowledgements sent so far
        CodUint32 lastWindow;    // window of the last one
        CodUint32 ssThresh;
        CodUint32 clampWindow;
        CodUint32 rtt;           // receiver-side estimate, x 8
    };
    const Step trace[] = {
        {0, false, 4096, 1, 3, 4, 4, 0},         // the first packet enters quick mode
        {100, false, 4096, 2, 2, 4, 4, 0},       // the last quick acknowledgement
        {200, false, 4096, 2, 2, 4, 4, 0},       // not more than one packet since the last one
        {300, false, 4096, 2, 2, 4, 4, 0},       // the window would shrink: no acknowledgement
        {1000, true, 8192, 3, 2, 4, 4, 0},       // what was due goes out with the read
        {1200, true, 8192, 4, 4, 4, 4, 0},       // the window doubles: an update
        {2000, false, 4096, 4, 4, 4, 4, 16000},  // one window of data: the first RTT measure
        {2100, false, 4096, 4, 4, 4, 4, 16000},
        {2200, false, 4096, 4, 4, 4, 4, 16000},
        {2300, false, 4096, 4, 4, 4, 4, 16000},
        {60000, true, 16384, 5, 4, 4, 44, 16000}, // the reader's pace grows the buffers to 44
        {60100, false, 4096, 6, 43, 43, 44, 72100}, // the threshold follows and asks for a quick answer
        {60200, false, 4096, 6, 43, 43, 44, 72100},
        {60300, false, 4096, 6, 43, 43, 44, 72100},
        {130000, true, 12288, 7, 43, 43, 44, 72100},
    };
    useFakeClock();
    start();
    OxiChannel* r = open(&b, CHN_OP_REMOTE_READER, 1, 2);
    a.hold(true);
    const CodUint64 t0 = 5000000;
    ChnFakeClock::now = t0;
    CodUint32 seq = 0;
    std::vector<char> buf(16384);
    for (const Step& step : trace) {
        SCOPED_TRACE(step.at);
        ChnFakeClock::now = t0 + step.at;
        if (step.read) {
            CodUint32 got = 0;
            ASSERT_EQ(chnRecvMsg(r, buf.data(), step.bytes, &got), 0);
            ASSERT_EQ(got, step.bytes);
        } else {
            // Only the first packet names the reader by the port pair.
            bool first = seq == 0;
            ChnPacketHead h = makeHead(900, first ? kPorts12 : r->id.value, seq, 0, 0, 4,
                                       (CodUint8)(gChnAckPktFlag | (first ? kSyn : 0)));
            ASSERT_EQ(toB(h, step.bytes), 0);
            seq += step.bytes;
        }
        ASSERT_TRUE(waitFor([&] { return b.sent().size() == owned(r, [&] { return r->sender.segsOut; }); }));
        std::vector<ChnSeenPacket> acks = b.sent();
        EXPECT_EQ(acks.size(), step.acksSent);
        ASSERT_FALSE(acks.empty());
        EXPECT_EQ(acks.back().head.window, step.lastWindow);
        chnLock(r);
        EXPECT_EQ(r->receiver.ssThresh, step.ssThresh);
        EXPECT_EQ(r->receiver.clampWindow, step.clampWindow);
        EXPECT_EQ(r->memAccount.rBuffCount, step.clampWindow);
        EXPECT_EQ(r->receiver.rttEst.rtt, step.rtt);
        EXPECT_EQ(r->state, CHN_STATE_ESTABLISHED);
        chnUnlock(r);
    }
}

// The reader side with hand-made data packets from a writer id 900 on node 1.
class ChnReaderTest : public ChnRemoteTest {
protected:
    void SetUp() override
    {
        ChnRemoteTest::SetUp();
        start();
        r = open(&b, CHN_OP_REMOTE_READER, 1, 2);
        r->tabQueueCb.notifyReaderEof = [](OxiChannel*) { eofCalls++; };
        r->tabQueueCb.notifyWriterAbort = [](OxiChannel*) { abortCalls++; };
        eofCalls = 0;
        abortCalls = 0;
    }
    // The next in-order data packet of len payload bytes.
    CodResult data(CodUint32 len, CodUint8 extraFlags = 0)
    {
        CodResult rc = toB(makeHead(900, kPorts12, seq, 0, 0, 4, (CodUint8)(gChnAckPktFlag | kSyn | extraFlags)), len);
        seq += len;
        return rc;
    }
    CodResult pure(CodUint8 flags)
    {
        return toB(makeHead(900, kPorts12, seq, 0, 0, 4, (CodUint8)(flags | kSyn)), 0);
    }

    OxiChannel* r = nullptr;
    CodUint32 seq = 0;
    static inline std::atomic<int> eofCalls{0};
    static inline std::atomic<int> abortCalls{0};
};

TEST_F(ChnReaderTest, DeliveryRefusesMalformedPackets)
{
    ASSERT_EQ(data(100), 0);
    ASSERT_EQ(r->recvQueue.count, 1u);
    EXPECT_EQ(r->peer.id.value, 900u);
    EXPECT_EQ(r->peer.node, 1u);

    // Too short for a head.
    std::vector<char> bytes = packetBytes(makeHead(900, r->id.value, seq, 0, 0, 4, gChnAckPktFlag), 0);
    EXPECT_EQ(ChnLinkSide::deliverNow(&b.inst, bytes, 1, 0, 31), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: invalid channel head size");
    codCleanError();
    // A head the link cannot supply.
    bytes.resize(20);
    EXPECT_EQ(ChnLinkSide::deliverNow(&b.inst, bytes, 1, 0, 40), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: link error");
    codCleanError();
    // Unknown ids: dropped and counted.
    const CodUint64 invalidBefore = stat(b, CHN_STAT_INVALID_ROUTE);
    EXPECT_EQ(toB(makeHead(900, 0x00ffffff, seq, 0, 0, 4, gChnAckPktFlag), 10), 0);
    EXPECT_EQ(toB(makeHead(901, r->id.value, seq, 0, 0, 4, gChnAckPktFlag), 10), 0); // not its peer
    EXPECT_EQ(toB(makeHead(900, kPorts12 + 1, seq, 0, 0, 4, (CodUint8)(gChnAckPktFlag | kSyn)), 10), 0);
    EXPECT_EQ(stat(b, CHN_STAT_INVALID_ROUTE), invalidBefore + 3);
    EXPECT_EQ(codGetErrorCode(), 0);
    EXPECT_EQ(r->recvQueue.count, 1u);
    EXPECT_FALSE(chnIsAbnormal(r));
}

TEST_F(ChnReaderTest, CorruptSizesAndLinksPutTheChannelInError)
{
    struct Case {
        CodUint16 link;
        CodUint32 payload;
        const char* message;
    };
    const Case cases[] = {
        {1, 10, "internal error: data corrupted, channel packet link 1 size 42"},
        {0, 4097, "internal error: data corrupted, channel packet link 0 size 4129"},
    };
    CodUint16 port = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        OxiChannel* ch = open(&b, CHN_OP_REMOTE_READER, port, port);
        CodUint32 ports = (CodUint32)port | ((CodUint32)port << 16);
        port++;
        std::vector<char> bytes = packetBytes(makeHead(900, ports, 0, 0, 0, 4, (CodUint8)(gChnAckPktFlag | kSyn)), c.payload);
        const CodUint64 invalidBefore = stat(b, CHN_STAT_INVALID_ROUTE);
        EXPECT_EQ(ChnLinkSide::deliverNow(&b.inst, bytes, 1, c.link, (CodUint32)bytes.size()), -1);
        expectError(ERR_CMM_INTERNAL_ERROR, c.message);
        codCleanError();
        EXPECT_EQ(stat(b, CHN_STAT_INVALID_ROUTE), invalidBefore + 1);
        EXPECT_TRUE(chnIsAbnormal(ch));
        EXPECT_EQ(ch->errCode, ERR_CMM_INTERNAL_ERROR);
        EXPECT_EQ(ch->recvQueue.count, 0u);
    }
}

TEST_F(ChnReaderTest, AFailedPayloadReadClosesTheChannelAndKeepsTheBuffer)
{
    std::vector<char> bytes = packetBytes(makeHead(900, kPorts12, 0, 0, 0, 4, (CodUint8)(gChnAckPktFlag | kSyn)), 50);
    const CodUint32 freeBefore = r->freeList.count;
    EXPECT_EQ(ChnLinkSide::deliverNow(&b.inst, bytes, 1, 0, 100), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: link error");
    codCleanError();
    EXPECT_TRUE(chnIsAbnormal(r));
    EXPECT_EQ(r->freeList.count, freeBefore);
    // A closed channel drops what comes next quietly.
    EXPECT_EQ(data(10), 0);
    EXPECT_EQ(codGetErrorCode(), 0);
}

TEST_F(ChnReaderTest, NoFreeBufferIsPacketOutOfOrder)
{
    const CodUint32 buffers = r->freeList.count;
    for (CodUint32 i = 0; i < buffers; i++) {
        ASSERT_EQ(data(64), 0);
    }
    EXPECT_EQ(r->freeList.count, 0u);
    EXPECT_EQ(chnSelectNewWindow(r), 0u);
    const CodUint64 dropsBefore = stat(b, CHN_STAT_OFO_DROP);
    EXPECT_EQ(data(64), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: packet out of order");
    codCleanError();
    EXPECT_EQ(stat(b, CHN_STAT_OFO_DROP), dropsBefore + 1);
    EXPECT_TRUE(chnIsAbnormal(r));
}

TEST_F(ChnReaderTest, AFreedAndReusedRecordDropsPacketsForItsOldOwner)
{
    ASSERT_EQ(data(10), 0);
    const ChannelId oldId = r->id;
    chnClose(r);
    EXPECT_EQ(r->peer.value, ~0ull);
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        if (it->second == r) {
            channels.erase(it);
            break;
        }
    }
    chnFree(&b.inst, &r, 1);
    OxiChannel* again = open(&b, CHN_OP_REMOTE_READER, 7, 7);
    ASSERT_EQ(again->id.slot, oldId.slot);
    // A record waiting for its peer has peer = its own id: make the old peer's packet otherwise fit.
    const CodUint64 invalidBefore = stat(b, CHN_STAT_INVALID_ROUTE);
    EXPECT_EQ(toB(makeHead(900, oldId.value, seq, 0, 0, 4, gChnAckPktFlag), 10), 0);
    EXPECT_EQ(stat(b, CHN_STAT_INVALID_ROUTE), invalidBefore + 1);
    EXPECT_EQ(again->recvQueue.count, 0u);
    r = again;
}

TEST_F(ChnReaderTest, ResetAndFlaglessPacketsAreDropped)
{
    ASSERT_EQ(data(10), 0);
    const CodUint32 freeBefore = r->freeList.count;
    // RST inside the window: error 4, the channel unchanged.
    // (A window other than the predicted one keeps it off the fast path, which examines no RST.)
    ASSERT_EQ(toB(makeHead(900, r->id.value, seq, 0, 0, 5, (CodUint8)(gChnAckPktFlag | 0x04)), 10), 0);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"channel reset\" has not been implemented yet");
    codCleanError();
    EXPECT_FALSE(chnIsAbnormal(r));
    // No examined flag at all.
    const CodUint64 invalidBefore = stat(b, CHN_STAT_INVALID_FLAG);
    ASSERT_EQ(toB(makeHead(900, r->id.value, seq, 0, 0, 4, 0), 10), 0);
    EXPECT_EQ(stat(b, CHN_STAT_INVALID_FLAG), invalidBefore + 1);
    EXPECT_EQ(r->recvQueue.count, 1u);
    EXPECT_EQ(r->freeList.count, freeBefore);
}

TEST_F(ChnReaderTest, AGapInPacketNumbersIsCorruptionNotAFatalError)
{
    ASSERT_EQ(data(10), 0);
    // The next packet is counted but refused as data injection: the one after finds a gap.
    r->sender.maxSendWindow = 0;
    r->sender.unAckSeq = 100;
    r->sender.nextSeq = 100;
    ASSERT_EQ(toB(makeHead(900, r->id.value, seq, 5, 0, 4, gChnAckPktFlag), 10), 0);
    codCleanError();
    r->sender.unAckSeq = 0;
    r->sender.nextSeq = 0;
    EXPECT_EQ(data(10), 0);
    EXPECT_TRUE(chnIsAbnormal(r));
    EXPECT_EQ(r->errCode, ERR_CMM_INTERNAL_ERROR);
    EXPECT_EQ(r->recvQueue.count, 1u);
}

TEST_F(ChnReaderTest, FinTwiceNotifiesOnceAndEndsABlockedRead)
{
    ASSERT_EQ(data(100), 0);
    CodResult rc = -2;
    CodUint32 n = 0;
    std::vector<char> buf(1000);
    std::thread reader([&] { rc = chnRecvMsg(r, buf.data(), (CodUint32)buf.size(), &n); });
    ASSERT_EQ(pure(gChnFinPktFlag), 0);
    ASSERT_EQ(pure(gChnFinPktFlag), 0);
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(eofCalls, 1);
    EXPECT_TRUE(r->isFin);
    // After the end a read returns 0 bytes at once.
    ASSERT_EQ(chnRecvMsg(r, buf.data(), 10, &n), 0);
    EXPECT_EQ(n, 0u);
}

TEST_F(ChnReaderTest, AbortFromThePeerNotifiesOnce)
{
    ASSERT_EQ(pure(gChnAbortPktFlag), 0);
    ASSERT_EQ(pure(gChnAbortPktFlag), 0);
    EXPECT_TRUE(r->isAbort);
    EXPECT_EQ(abortCalls, 1);
}

TEST_F(ChnReaderTest, ZeroTimeoutAndNoData)
{
    OxiChannelAttr quick = attr;
    quick.recvTimeout = 0;
    r->attr = &quick;
    char buf[8];
    CodUint32 n = 5;
    EXPECT_EQ(chnRecvMsg(r, buf, sizeof(buf), &n), 0);
    EXPECT_EQ(n, 0u);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: recv failed");
    codCleanError();
    r->attr = &attr;
}

// A read that copied some bytes and then timed out returns them: they have left the queue and
// exist nowhere else. The time-out is reported by the next read that finds nothing.
TEST_F(ChnReaderTest, ATimedOutReadReturnsTheBytesItCopied)
{
    struct Case {
        std::vector<CodUint32> packets;
        CodUint32 bufSize;
    };
    OxiChannelAttr quick = attr;
    quick.recvTimeout = 1000;
    r->attr = &quick;
    CodUint32 copied = 0;
    for (const Case& c : {Case{{3}, 8}, Case{{100, 50}, 1000}, Case{{attr.mss, 7}, 2 * attr.mss}}) {
        CodUint32 sent = 0;
        for (CodUint32 len : c.packets) {
            ASSERT_EQ(data(len), 0);
            sent += len;
        }
        SCOPED_TRACE(sent);
        std::vector<char> buf(c.bufSize, 0);
        CodUint32 n = 0;
        EXPECT_EQ(chnRecvMsg(r, buf.data(), c.bufSize, &n), 0) << codGetErrorMsg();
        EXPECT_EQ(codGetErrorCode(), 0);
        ASSERT_EQ(n, sent);
        EXPECT_EQ(std::string(buf.data(), n), std::string(sent, 'p'));
        copied += sent;
        EXPECT_EQ(r->receiver.copiedSeq, copied);
        EXPECT_FALSE(r->isFin);
        n = 7;
        EXPECT_EQ(chnRecvMsg(r, buf.data(), c.bufSize, &n), -1);
        EXPECT_EQ(n, 0u);
        expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait remote data failed");
        codCleanError();
    }
    r->attr = &attr;
}

TEST_F(ChnReaderTest, FreeingHalfTheFullBuffersSendsAWindowUpdate)
{
    const CodUint32 buffers = r->memAccount.rBuffCount;
    ASSERT_EQ(buffers, 4u);
    for (CodUint32 i = 0; i < buffers; i++) {
        ASSERT_EQ(data(attr.mss), 0);
    }
    ASSERT_TRUE(waitFor([&] { return b.writes() >= 1; }));
    const CodUint64 zeroBefore = stat(b, CHN_STAT_ZERO_WIN_ADV);
    chnLock(r);
    r->ack.pending = 0;
    chnSendAck(r, &r->mctx); // all buffers hold unread data
    chnUnlock(r);
    EXPECT_EQ(stat(b, CHN_STAT_ZERO_WIN_ADV), zeroBefore + 1);
    EXPECT_EQ(r->receiver.recvWindow, 0u);
    // Every packet the reader transmitted is on the link (it is node 2's only channel).
    auto allWritten = [&] { return b.sent().size() == owned(r, [&] { return r->sender.segsOut; }); };
    ASSERT_TRUE(waitFor(allWritten));
    EXPECT_EQ(b.sent().back().head.window, 0u);
    const size_t sentBefore = b.sent().size();
    for (int i = 0; i < 2; i++) {
        ChnBuff* buff = chnAttachRecvBuff(r);
        ASSERT_NE(buff, nullptr);
        ASSERT_EQ(chnDetachRecvBuff(r, buff), 0);
    }
    ASSERT_TRUE(waitFor(allWritten));
    ASSERT_GT(b.sent().size(), sentBefore);
    EXPECT_GT(b.sent().back().head.window, 0u);
    EXPECT_EQ(r->receiver.copiedSeq, 2 * attr.mss);
    EXPECT_EQ(stat(b, CHN_STAT_FROM_ZERO_WIN_ADV), 1u);
}

TEST_F(ChnReaderTest, WindowThresholdAndQuickMode)
{
    chnLock(r);
    // Memory low: the offered window never exceeds 4.
    chnExpandRecvBuff(r, 12);
    r->receiver.ssThresh = 10;
    ChnBuff* taken[7];
    for (ChnBuff*& t : taken) {
        t = chnListFirst(&r->freeList);
        chnListUnlink(&r->freeList, t);
    }
    b.inst.memLowStartTime = 1;
    EXPECT_EQ(chnSelectNewWindow(r), 4u);
    EXPECT_EQ(r->receiver.ssThresh, 4u);
    b.inst.memLowStartTime = 0;
    for (ChnBuff* t : taken) {
        chnListAppend(&r->freeList, t);
    }
    // Small packets do not grow the threshold; full ones do.
    r->receiver.clampWindow = 12;
    ChnBuff probe{};
    probe.len = 64;
    probe.trueLen = 64;
    chnEventDataRecv(r, &probe);
    EXPECT_EQ(r->receiver.ssThresh, 4u);
    probe.len = attr.mss;
    probe.trueLen = attr.mss;
    chnEventDataRecv(r, &probe);
    EXPECT_GT(r->receiver.ssThresh, 4u);
    EXPECT_LE(r->receiver.ssThresh, 12u);
    // Quick mode: recvWindow / (2 recvMss), at least 2 and at most 16.
    struct Case {
        CodUint32 window;
        CodUint32 recvMss;
        CodUint8 quick;
    };
    for (const Case& c : {Case{4, 2048, 2}, Case{40, 2, 10}, Case{1000, 2, 16}}) {
        r->ack.quick = 0;
        r->receiver.recvWindow = c.window;
        r->ack.recvMss = c.recvMss;
        chnEnterQuickAck(r);
        EXPECT_EQ(r->ack.quick, c.quick);
    }
    // Data after a pause longer than rto enters quick mode (64-byte packets: recvMss 64, window
    // 1024 gives 8); a pause between ato and rto does not.
    struct Pause {
        CodUint64 us;
        CodUint8 quick;
    };
    for (const Pause& p : {Pause{100000, 0}, Pause{r->rtoSample.rto + 1ull, 8}}) {
        r->ack.quick = 0;
        r->ack.ato = 40000;
        r->ack.recvMss = 64;
        r->receiver.recvWindow = 1024;
        r->mostRecentTimestamp = 50000000;
        r->ack.lastRecvTime = r->mostRecentTimestamp - p.us;
        probe.len = 64;
        chnEventDataRecv(r, &probe);
        EXPECT_EQ(r->ack.quick, p.quick) << p.us;
        EXPECT_EQ(r->ack.lastRecvTime, 50000000u);
    }
    chnUnlock(r);
}

TEST_F(ChnReaderTest, PureAcksThatCannotBeMadeRetryAtMostTenTimes)
{
    MemTagQuotaGroup refusing{};
    for (MemTagQuota& q : refusing.quotas) {
        q.limit = 0;
    }
    ChnMemContext none{r->mctx.area, &refusing};
    chnLock(r);
    for (int i = 0; i < 15; i++) {
        chnSendAck(r, &none);
    }
    EXPECT_EQ(r->ack.retries, 10u);
    EXPECT_EQ(r->ack.pending & CHN_ACK_SCHED, CHN_ACK_SCHED);
    EXPECT_EQ(r->ack.ato, 40000u);
    EXPECT_EQ(codGetErrorCode(), 0);
    chnUnlock(r);
    b.inst.memLowStartTime = 0;
}

TEST_F(ChnRemoteTest, ReaderAbortStopsTheWriterQuietly)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    std::atomic<int> aborts{0};
    w->tabQueueCb.ctx = &aborts;
    w->tabQueueCb.notifyWriterAbort = [](OxiChannel* ch) { (*static_cast<std::atomic<int>*>(ch->tabQueueCb.ctx))++; };
    ASSERT_EQ(chnSendMsg(w, "hello", 5, noFlag()), 0);
    ASSERT_TRUE(waitFor([&] { return owned(r, [&] { return r->recvQueue.count; }) == 1; }));
    ASSERT_EQ(chnAbort(r), 0);
    EXPECT_TRUE(chnIsAbnormal(r));
    // The flag is set before the owner is told: wait for the notice itself.
    ASSERT_TRUE(waitFor([&] { return aborts.load() == 1; }));
    EXPECT_TRUE(w->isAbort);
    std::vector<char> more(100000, 'm');
    EXPECT_EQ(chnSendMsg(w, more.data(), (CodUint32)more.size(), noFlag()), 0);
    EXPECT_EQ(chnWaitFinish(w), 0);
}

TEST_F(ChnRemoteTest, AFailingLinkWriteClosesTheWriterWithItsError)
{
    a.faults.failWriteAfter = 0;
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    const CodUint64 failuresBefore = stat(a, CHN_STAT_BKG_SEND_FAILURE);
    ASSERT_EQ(chnSendMsg(w, "lost", 4, noFlag()), 0);
    ASSERT_TRUE(waitFor([&] { return chnIsAbnormal(w); }));
    EXPECT_EQ(w->errCode, ERR_CMM_SEND_FAIL);
    // The sender counts the failure after it closed the channel.
    EXPECT_TRUE(waitFor([&] { return stat(a, CHN_STAT_BKG_SEND_FAILURE) == failuresBefore + 1; }));
    EXPECT_EQ(chnSendMsg(w, "more", 4, noFlag()), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SEND_FAIL);
    EXPECT_EQ(codGetErrorStackDepth(), 2u);
    codCleanError();
    ChnBuff* buff = nullptr;
    EXPECT_EQ(chnAttachSendBuff(w, noFlag(), &buff), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SEND_FAIL);
    codCleanError();
}

// A reader that stops reading without closing keeps its window shut: the writer's wait for the
// end ends at the channel's send time-out with the writer's time-out error, and the channel stays
// open, so the wait succeeds once the reader reads again.
TEST_F(ChnRemoteTest, WaitFinishEndsAtTheSendTimeOutWhenTheReaderStalls)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    // A wait that never ends would hang the test: the owner gives up after many slices instead,
    // which the error check below tells apart from the time-out.
    static std::atomic<CodUint32> checks{0};
    checks = 0;
    w->tabQueueCb.checkAbort = [](CodPointer) -> CodInt32 { return ++checks > 500 ? 1 : 0; };
    std::vector<char> data(6 * attr.mss);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = (char)(i * 7);
    }
    ASSERT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), noFlag()), 0) << codGetErrorMsg();
    attr.sendTimeout = 50000;
    EXPECT_EQ(chnWaitFinish(w), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait write memory failed");
    codCleanError();
    EXPECT_FALSE(chnIsAbnormal(w));
    EXPECT_NE(owned(w, [&] { return w->sender.nextSeq; }), w->sender.writeSeq);

    attr.sendTimeout = 20000000;
    std::vector<char> got(data.size());
    CodUint32 n = 0;
    ASSERT_EQ(chnRecvMsg(r, got.data(), (CodUint32)got.size(), &n), 0) << codGetErrorMsg();
    EXPECT_TRUE(got == data);
    EXPECT_EQ(chnWaitFinish(w), 0) << codGetErrorMsg();
}

// SYN packets that reach a node before their channel is registered there are kept and reach the
// channel once it can be found: when it reads or takes a buffer, or ahead of the next packet the
// host's lookup routes to it, so the stream keeps its order.
class ChnEarlySynTest : public ChnRemoteTest {
protected:
    std::vector<char> fill(char c) const { return std::vector<char>(attr.mss, c); }
};

TEST_F(ChnEarlySynTest, HeldPacketsReachTheChannelOnceItIsRegistered)
{
    enum Claim { ByRead, ByAttach, ByTheNextPacket };
    attr.recvTimeout = 2000000;
    start();
    CodUint16 port = 10;
    for (Claim claim : {ByRead, ByAttach, ByTheNextPacket}) {
        SCOPED_TRACE(claim);
        OxiChannel* w = open(&a, CHN_OP_REMOTE_WRITER, port, (CodUint16)(port + 1));
        OxiChannel* r = open(&b, CHN_OP_REMOTE_READER, port, (CodUint16)(port + 1), false);
        CodUint64 misrouted = stat(b, CHN_STAT_INVALID_ROUTE);
        const std::vector<char> first = fill('x');
        ASSERT_EQ(chnSendMsg(w, first.data(), attr.mss, noFlag()), 0);
        // The packet goes out through the writer's background sender: the failed look-up on b
        // shows it arrived.
        ASSERT_TRUE(waitFor([&] { return stat(b, CHN_STAT_INVALID_ROUTE) == misrouted + 1; }));
        EXPECT_EQ(CHN_LOAD(r->recvQueue.count), 0u);
        b.registerPort(port, (CodUint16)(port + 1), r);
        std::vector<char> expected = first;
        if (claim == ByTheNextPacket) {
            const std::vector<char> second = fill('y');
            ASSERT_EQ(chnSendMsg(w, second.data(), attr.mss, noFlag()), 0);
            // b's link thread found the reader for the second packet and put the held one first.
            ASSERT_TRUE(waitFor([&] { return CHN_LOAD(r->recvQueue.count) == 2; }));
            expected.insert(expected.end(), second.begin(), second.end());
        }
        std::vector<char> got;
        if (claim == ByAttach) {
            ChnBuff* buff = chnAttachRecvBuff(r);
            ASSERT_NE(buff, nullptr);
            got.assign(buff->data, buff->data + buff->dataLen);
            ASSERT_EQ(chnDetachRecvBuff(r, buff), 0);
        } else {
            got.resize(expected.size());
            CodUint32 n = 0;
            ASSERT_EQ(chnRecvMsg(r, got.data(), (CodUint32)got.size(), &n), 0) << codGetErrorMsg();
            got.resize(n);
        }
        EXPECT_TRUE(got == expected);
        EXPECT_FALSE(chnIsAbnormal(r));
        EXPECT_EQ(r->peer.id.value, w->id.value);
        port = (CodUint16)(port + 2);
    }
}

// Holding is bounded: a packet held longer than the hold time is dropped, and so is one that
// finds the list full; below both bounds it is kept.
TEST_F(ChnEarlySynTest, HoldingIsBoundedInTimeAndCount)
{
    struct Case {
        const char* name;
        CodUint32 fillers; // held SYN packets for a pair nobody registers
        CodUint64 waited;  // microseconds between arrival and registration
        bool delivered;
    };
    const Case cases[] = {
        {"kept", 0, 0, true},
        {"kept until the hold time", 0, CHN_EARLY_SYN_HOLD_US, true},
        {"held too long", 0, CHN_EARLY_SYN_HOLD_US + 1, false},
        {"last place", CHN_EARLY_SYN_MAX_PACKETS - 1, 0, true},
        {"list full", CHN_EARLY_SYN_MAX_PACKETS, 0, false},
    };
    useFakeClock();
    attr.recvTimeout = 0;
    start();
    CodUint16 port = 30;
    CodUint32 writerId = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the previous case left held has expired by the first packet of this one.
        ChnFakeClock::now += CHN_EARLY_SYN_HOLD_US + 1;
        OxiChannel* r = open(&b, CHN_OP_REMOTE_READER, port, (CodUint16)(port + 1), false);
        CodUint32 pair = (CodUint32)port | ((CodUint32)(port + 1) << 16);
        for (CodUint32 i = 0; i < c.fillers; i++) {
            ASSERT_EQ(toB(makeHead(800, 7u | (8u << 16), 0, 0, 0, 4, (CodUint8)(gChnAckPktFlag | kSyn)), 0), 0);
        }
        ASSERT_EQ(toB(makeHead(writerId, pair, 0, 0, 0, 4, (CodUint8)(gChnAckPktFlag | kSyn)), 100), 0);
        ChnFakeClock::now += c.waited;
        b.registerPort(port, (CodUint16)(port + 1), r);
        char buf[200];
        CodUint32 n = 0;
        EXPECT_EQ(chnRecvMsg(r, buf, sizeof(buf), &n), 0);
        if (c.delivered) {
            EXPECT_EQ(n, 100u);
            EXPECT_EQ(std::string(buf, n), std::string(100, 'p'));
            EXPECT_EQ(r->peer.id.value, writerId);
        } else {
            EXPECT_EQ(n, 0u);
            expectError(ERR_CMM_INTERNAL_ERROR, "internal error: recv failed");
            EXPECT_TRUE(chnIsWaitingPeer(r));
        }
        codCleanError();
        port = (CodUint16)(port + 2);
        writerId++;
    }
}

// Drop, duplicate, reorder and oversize on the data path: the reader ends in an error, the writer
// in an error or a quiet end; never a crash, a hang or wrong bytes.
struct FaultCase {
    const char* name;
    ChnLinkFaults faults;
};

class ChnFaultTest : public ChnRemoteBase, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ChnFaultTest, EndsInACleanError)
{
    a.faults = GetParam().faults;
    attr.sendTimeout = 2000000;
    attr.recvTimeout = 2000000;
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    std::vector<char> data(2u << 20);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = (char)(i * 131 + (i >> 13));
    }
    CodResult wrc = 0;
    std::thread writer([&] {
        wrc = chnSendMsg(w, data.data(), (CodUint32)data.size(), ChnSendFlag{});
        if (wrc == 0) {
            wrc = chnWaitFinish(w);
        }
        codCleanError();
    });
    std::vector<char> got;
    std::vector<char> piece(5000);
    CodResult rrc = 0;
    while (got.size() < data.size()) {
        CodUint32 n = 0;
        rrc = chnRecvMsg(r, piece.data(), (CodUint32)piece.size(), &n);
        got.insert(got.end(), piece.begin(), piece.begin() + n);
        // A short read without the end is what came before a time-out; the next read reports it.
        if (rrc != 0 || (n < piece.size() && CHN_LOAD(r->isFin))) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(rrc, -1);
    codCleanError();
    ASSERT_LT(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

ChnLinkFaults faults(CodUint32 drop, CodUint32 dup, CodUint32 reorder, CodUint32 oversize)
{
    ChnLinkFaults f;
    f.dropPerMille = drop;
    f.dupPerMille = dup;
    f.reorderPerMille = reorder;
    f.oversize = oversize;
    f.seed = 99;
    return f;
}

INSTANTIATE_TEST_SUITE_P(Faults, ChnFaultTest,
                         ::testing::Values(FaultCase{"Drop", faults(50, 0, 0, 0)}, FaultCase{"Duplicate", faults(0, 50, 0, 0)},
                                           FaultCase{"Reorder", faults(0, 0, 50, 0)},
                                           FaultCase{"Oversize", faults(0, 0, 0, 8)}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

} // namespace
