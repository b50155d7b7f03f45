// The channel instance: start-up limits, the record pool (versions, free order, extents) and the
// background senders (order, write or write2, failures that must not reach a record's new owner,
// buffers left queued at destruction).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "channel/chn_internal.h"
#include "chn_fixture.h"
#include "utils/oxi_os_stat.h"

namespace {

// Link callbacks that record what the senders write. blockFirst holds the first write until the
// test lets it go; failSrc makes writes of that source id fail.
struct FakeLink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> packets;
    std::vector<int> kinds; // 1 write, 2 write2
    CodUint32 failSrc = CHN_INVALID_ID;
    bool blockFirst = false;
    bool released = false;
    bool blocked = false;

    void wait(size_t n)
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return packets.size() >= n; }));
    }
    CodResult record(CodChar* head, CodUint32 headSize, const CodChar* data, CodUint32 dataSize, int kind)
    {
        std::unique_lock<std::mutex> lk(mu);
        if (blockFirst && !released) {
            blocked = true;
            cv.notify_all();
            cv.wait(lk, [&] { return released; });
        }
        std::string p(head, headSize);
        p.append(data, dataSize);
        packets.push_back(p);
        kinds.push_back(kind);
        cv.notify_all();
        return 0;
    }
    static CodResult write(CodPointer ctx, CodUint32, CodChar* buf, CodUint32 size)
    {
        auto* self = static_cast<FakeLink*>(ctx);
        self->record(buf, size, nullptr, 0, 1);
        return self->failing(buf) ? -1 : 0;
    }
    static CodResult write2(CodPointer ctx, CodUint32, CodChar* head, CodUint32 headSize, CodChar* data,
                            CodUint32 dataSize)
    {
        auto* self = static_cast<FakeLink*>(ctx);
        self->record(head, headSize, data, dataSize, 2);
        return self->failing(head) ? -1 : 0;
    }
    bool failing(const CodChar* linkHead) const;
    CodUint8 linkHeadSize = 8;
};

bool FakeLink::failing(const CodChar* linkHead) const
{
    ChnPacketHead h;
    memcpy(&h, linkHead + linkHeadSize, sizeof(h));
    return h.srcId.value == failSrc;
}

class ChnInstanceTest : public ChnTestBase {
protected:
    void TearDown() override
    {
        if (started) {
            chnDestroy(&inst);
        }
        ChnTestBase::TearDown();
    }
    CodResult start(CodUint8 linkHeadSize, CodUint8 senders, CodUint8 receivers = 0)
    {
        link.linkHeadSize = linkHeadSize;
        cb.ctx = &link;
        cb.write = FakeLink::write;
        cb.write2 = FakeLink::write2;
        memset(&inst, 0, sizeof(inst));
        CodResult rc = chnStartup(&inst, &cb, nullptr, &pool, linkHeadSize, senders, receivers);
        started = true;
        return rc;
    }
    std::vector<OxiChannel*> alloc(CodUint32 n)
    {
        std::vector<OxiChannel*> v(n);
        v.resize(chnAlloc(&inst, &pool.base, n, v.data()));
        return v;
    }
    void freeAll(std::vector<OxiChannel*>& v) { chnFree(&inst, v.data(), (CodUint32)v.size()); }
    // A buffer of channel ch, head filled from ch; an empty payload makes a pure packet.
    ChnBuff* makeBuff(OxiChannel* ch, const std::string& payload)
    {
        ChnMemContext mctx{&pool.base.areas[1], &pool.base.quotaGroup};
        ChnBuff* b = nullptr;
        EXPECT_EQ(chnAllocPureBuff(&inst, &mctx, &b), 0);
        ChnPacketHead* h = &b->packetHead;
        h->srcId = ch->id;
        h->dstId.value = 77;
        h->seq = 1000;
        h->ackSeq = 5;
        h->window = 9;
        b->ctrl.seq = 1000;
        b->ctrl.endSeq = 1000 + (CodUint32)payload.size();
        b->len = CHN_PACKET_HEAD_SIZE + (CodUint32)payload.size();
        b->dataLen = (CodUint32)payload.size();
        memset(b->linkHead, 'L', sizeof(b->linkHead));
        extra.push_back(payload);
        b->data = extra.back().data();
        return b;
    }

    ChnInstance inst{};
    ChnLinkCb cb{};
    FakeLink link;
    bool started = false;
    std::deque<std::string> extra;
};

TEST_F(ChnInstanceTest, StartupChecksTheLinkHeadAndCapsTheSenders)
{
    // A refused start-up leaves a record that chnDestroy takes, whatever the storage held before.
    memset(&inst, 0xAB, sizeof(inst));
    ASSERT_EQ(chnStartup(&inst, &cb, nullptr, &pool, 61, 1, 0), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel link head too big");
    chnDestroy(&inst);

    ASSERT_EQ(start(60, 20, 3), 0);
    EXPECT_EQ(inst.totalHeadSize, 92);
    EXPECT_EQ(inst.bkgSenderCount, 16);
    EXPECT_EQ(inst.bkgReceiverCount, 3);
    EXPECT_EQ(inst.cpuCount, getAllCpuNum());
    for (CodUint32 i = 0; i < 16; i++) {
        EXPECT_EQ(inst.bkgSenders[i].partId, i);
        EXPECT_STREQ(inst.bkgSenders[i].thread.name, "CHN_BKG_SNDER");
        EXPECT_NE(__atomic_load_n(&inst.bkgSenders[i].thread.status, __ATOMIC_ACQUIRE), COD_THREAD_STATUS_INIT);
    }
    EXPECT_EQ(inst.pool.count, CHN_EXTENT_ITEMS);
    EXPECT_EQ(inst.pool.freeHead.value, CHN_INVALID_ID);
    chnDestroy(&inst);
    started = false;
    EXPECT_EQ(inst.cpuStats, nullptr);
    EXPECT_EQ(inst.pool.count, 0u);

    // Local channels only: no sender, and a remote hand-off is refused without queueing.
    ASSERT_EQ(start(0, 0), 0);
    EXPECT_EQ(inst.bkgSenderCount, 0);
    auto v = alloc(1);
    ChnBuff* b = makeBuff(v[0], "x");
    EXPECT_FALSE(chnBkgQueueBuff(&inst, v[0], b));
    EXPECT_EQ(b->refCount, 1);
    ChnMemContext mctx{&pool.base.areas[1], &pool.base.quotaGroup};
    chnPutBuff(&inst, &mctx, b);
    freeAll(v);
}

TEST_F(ChnInstanceTest, ChannelIdViews)
{
    ChannelId id;
    id.value = 0;
    id.itemId = 2047;
    id.extId = 5;
    id.version = 0xAB;
    EXPECT_EQ(id.value, 0xAB000000u | (5u << 11) | 2047u);
    EXPECT_EQ(id.slot, 5u * 2048 + 2047);
    EXPECT_EQ(id.pending, 0xABu);
    id.value = 0x12345678;
    EXPECT_EQ(id.wPort, 0x5678);
    EXPECT_EQ(id.rPort, 0x1234);
}

TEST_F(ChnInstanceTest, FreedRecordsComeBackOldestFirstWithTheNextVersion)
{
    ASSERT_EQ(start(8, 1), 0);
    inst.nodeId = 12;
    OxiChannel* none = nullptr;
    EXPECT_EQ(chnAlloc(&inst, &pool.base, 0, &none), 0u);
    EXPECT_EQ(inst.pool.hwm, 0u);
    chnFree(&inst, &none, 0);
    EXPECT_EQ(inst.pool.freeCount, 0u);

    auto a = alloc(3);
    ASSERT_EQ(a.size(), 3u);
    for (CodUint32 i = 0; i < 3; i++) {
        EXPECT_EQ(a[i]->id.value, i);
        EXPECT_EQ(a[i]->state, CHN_STATE_CLOSED);
        EXPECT_EQ(a[i]->node, 12);
        EXPECT_EQ(a[i]->peer.value, ~0ull);
        EXPECT_EQ(a[i]->next.value, CHN_INVALID_ID);
        EXPECT_EQ(a[i]->instance, &inst);
        EXPECT_EQ(a[i]->memAccount.sendEvent.mutex.status, 1u);
        EXPECT_EQ(a[i]->mctx.area, &pool.base.areas[i % pool.base.areaCount]);
    }
    OxiChannel peer{};
    a[0]->peerChannel = &peer;
    // Freed in two batches: the first batch must come back first.
    chnFree(&inst, &a[1], 2);
    chnFree(&inst, &a[0], 1);
    EXPECT_EQ(a[0]->peerChannel, nullptr);
    auto b = alloc(3);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], a[1]);
    EXPECT_EQ(b[1], a[2]);
    EXPECT_EQ(b[2], a[0]);
    for (auto* ch : b) {
        EXPECT_EQ(ch->id.version, 1u);
    }
    EXPECT_EQ(inst.pool.hwm, 3u);
    EXPECT_EQ(inst.pool.freeHead.value, CHN_INVALID_ID);

    // 256 frees bring the version round to where it started.
    std::vector<OxiChannel*> one{b[0]};
    for (int i = 0; i < 255; i++) {
        freeAll(one);
        ASSERT_EQ(alloc(1), one);
    }
    EXPECT_EQ(b[0]->id.version, 0u);
    freeAll(b);
}

TEST_F(ChnInstanceTest, ThePoolGrowsByWholeExtents)
{
    ASSERT_EQ(start(8, 0), 0);
    auto v = alloc(CHN_EXTENT_ITEMS + 1);
    ASSERT_EQ(v.size(), CHN_EXTENT_ITEMS + 1);
    EXPECT_EQ(inst.pool.count, 2 * CHN_EXTENT_ITEMS);
    OxiChannel* last = v.back();
    EXPECT_EQ(last->id.extId, 1u);
    EXPECT_EQ(last->id.itemId, 0u);
    EXPECT_EQ(chnGetChannel(&inst, last->id), last);
    EXPECT_EQ((uintptr_t)inst.pool.extents[1] % CHN_EXTENT_ALIGN, 0u);
    ChannelId beyond = last->id;
    beyond.itemId = 1;
    EXPECT_EQ(chnGetChannel(&inst, beyond), nullptr);
    freeAll(v);
}

TEST_F(ChnInstanceTest, DestroyWithChannelsHandedOutIsFatal)
{
    EXPECT_DEATH(
        {
            ChnInstance local{};
            ChnLinkCb none{};
            chnStartup(&local, &none, nullptr, &pool, 8, 0, 0);
            OxiChannel* ch = nullptr;
            chnAlloc(&local, &pool.base, 1, &ch);
            chnDestroy(&local);
        },
        "channel destroyed with channels in use");
}

TEST_F(ChnInstanceTest, SendersKeepOrderAndChooseWriteOrWrite2)
{
    ASSERT_EQ(start(8, 4), 0);
    ChnLogBuff log{};
    std::vector<CodChar> text(4096);
    log.buff = text.data();
    log.buffSize = (CodUint32)text.size();
    inst.logBuff = &log;
    auto v = alloc(2);
    std::vector<std::string> payloads;
    for (int i = 0; i < 50; i++) {
        payloads.push_back(i % 2 == 0 ? "payload-" + std::to_string(i) : "");
        ChnBuff* b = makeBuff(v[0], payloads.back());
        b->packetHead.id = (CodUint32)i;
        ASSERT_TRUE(chnBkgQueueBuff(&inst, v[0], b));
        ChnMemContext mctx{&pool.base.areas[1], &pool.base.quotaGroup};
        chnPutBuff(&inst, &mctx, b); // the queue's reference keeps it alive
    }
    link.wait(50);
    std::lock_guard<std::mutex> lk(link.mu);
    for (int i = 0; i < 50; i++) {
        const std::string& p = link.packets[i];
        ChnPacketHead h;
        memcpy(&h, p.data() + 8, sizeof(h));
        EXPECT_EQ(h.id, (CodUint32)i);
        EXPECT_EQ(p.substr(0, 8), std::string(8, 'L'));
        if (i % 2 == 0) {
            EXPECT_EQ(link.kinds[i], 2);
            EXPECT_EQ(p.size(), 8 + 32 + payloads[i].size());
            EXPECT_EQ(p.substr(40), payloads[i]);
        } else {
            EXPECT_EQ(link.kinds[i], 1);
            EXPECT_EQ(p.size(), 8 + 32 + payloads[i].size());
        }
    }
    const std::string expected = "chnBkgTrace send bkg 0->77 41 1000 1009 5 win:9\n"
                                 "chnBkgTrace send bkg 0->77 32 1000 1000 5 win:9\n";
    EXPECT_EQ(std::string(text.data()).substr(0, expected.size()), expected);
    freeAll(v);
}

TEST_F(ChnInstanceTest, AFailedWriteReachesOnlyTheSameVersion)
{
    ASSERT_EQ(start(8, 1), 0);
    auto v = alloc(1);
    OxiChannel* ch = v[0];
    ch->state = CHN_STATE_ESTABLISHED;
    ChannelId oldId = ch->id;
    freeAll(v);
    v = alloc(1);
    ASSERT_EQ(v[0], ch);
    ch->state = CHN_STATE_ESTABLISHED;

    ChnMemContext mctx{&pool.base.areas[1], &pool.base.quotaGroup};
    // A packet of the record's previous owner fails: the new owner keeps its state.
    link.failSrc = oldId.value;
    ChnBuff* stale = makeBuff(ch, "old");
    stale->packetHead.srcId = oldId;
    ASSERT_TRUE(chnBkgQueueBuff(&inst, ch, stale));
    chnPutBuff(&inst, &mctx, stale);
    link.wait(1);
    // The sender marks the buffer sent and counts the failure after the write returns: a second
    // packet through the same sender proves the first one is finished.
    ChnBuff* probe = makeBuff(ch, "p");
    chnBuffGet(probe);
    ASSERT_TRUE(chnBkgQueueBuff(&inst, ch, probe));
    link.wait(2);
    while (__atomic_load_n(&probe->ctrl.isSent, __ATOMIC_ACQUIRE) == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ch->state, CHN_STATE_ESTABLISHED);
    CodUint64 failures = 0;
    for (CodUint32 i = 0; i < inst.cpuCount; i++) {
        failures += inst.cpuStats[i].counters[CHN_STAT_BKG_SEND_FAILURE];
    }
    EXPECT_EQ(failures, 1u);

    // The same failure for the current version closes the channel with the error.
    link.failSrc = ch->id.value;
    ChnBuff* cur = makeBuff(ch, "new");
    chnBuffGet(cur);
    ASSERT_TRUE(chnBkgQueueBuff(&inst, ch, cur));
    link.wait(3);
    while (__atomic_load_n(&cur->ctrl.isSent, __ATOMIC_ACQUIRE) == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(__atomic_load_n(&ch->state, __ATOMIC_ACQUIRE), CHN_STATE_CLOSED);
    chnPutBuff(&inst, &mctx, probe);
    chnPutBuff(&inst, &mctx, cur);
    ch->state = CHN_STATE_CLOSED;
    freeAll(v);
}

// A channel's last packets (its FIN above all) may still wait in the sender's queue when the
// node is destroyed: they are written, in queue order, before the pool goes, and every buffer is
// released. A buffer marked invalid is released unsent.
TEST_F(ChnInstanceTest, DestroySendsThePacketsStillQueuedInOrder)
{
    ASSERT_EQ(start(8, 1), 0);
    link.blockFirst = true;
    auto v = alloc(1);
    ChnMemContext mctx{&pool.base.areas[1], &pool.base.quotaGroup};
    for (CodUint32 i = 0; i < 6; i++) {
        ChnBuff* b = makeBuff(v[0], i == 1 ? "data" : "");
        b->packetHead.seq = 1000 + i;
        b->packetHead.flag.value = i >= 2 ? gChnFinPktFlag : gChnAckPktFlag;
        b->isInvalid = i == 3;
        ASSERT_TRUE(chnBkgQueueBuff(&inst, v[0], b));
        chnPutBuff(&inst, &mctx, b);
        if (i == 0) {
            std::unique_lock<std::mutex> lk(link.mu);
            ASSERT_TRUE(link.cv.wait_for(lk, std::chrono::seconds(30), [&] { return link.blocked; }));
        }
    }
    freeAll(v);
    // The sender sits in the first write while five more wait in its queue; it is let go only once
    // destruction asked it to stop.
    std::thread releaser([&] {
        while (!__atomic_load_n(&inst.bkgSenders[0].thread.closed, __ATOMIC_ACQUIRE)) {
            std::this_thread::yield();
        }
        std::lock_guard<std::mutex> lk(link.mu);
        link.released = true;
        link.cv.notify_all();
    });
    chnDestroy(&inst);
    started = false;
    releaser.join();
    std::vector<CodUint32> seqs;
    for (const std::string& p : link.packets) {
        ChnPacketHead h;
        memcpy(&h, p.data() + 8, sizeof(h));
        seqs.push_back(h.seq);
    }
    EXPECT_EQ(seqs, (std::vector<CodUint32>{1000, 1001, 1002, 1004, 1005}));
    EXPECT_EQ(pqTag().totalAllocTimes, pqTag().totalFreeTimes);
    EXPECT_EQ(pqTag().totalAllocSize, pqTag().totalFreeSize);
}

} // namespace
