// Two channel instances ("nodes" 1 and 2) joined by the link double, each with one background
// sender and one receiver context, sharing the counting memory resource of chn_fixture.h. A
// writer on node 1 and a reader on node 2 make a remote pair; a hand-driven clock can replace the
// monotonic one and record repush-timer starts instead of arming them.
#ifndef TESTS_INFRA_CHANNEL_CHN_REMOTE_FIXTURE_H
#define TESTS_INFRA_CHANNEL_CHN_REMOTE_FIXTURE_H

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "channel/chn_internal.h"
#include "channel/chn_remote_internal.h"
#include "chn_fixture.h"
#include "support/chn_link_double.h"

struct ChnFakeClock {
    static inline std::atomic<CodUint64> now{1000000000};
    static inline std::atomic<CodUint64> lastExpiry{0};
    static inline std::atomic<CodUint32> starts{0};
    static CodUint64 read() { return now.load(); }
    static void start(OxiHrtimer*, CodDate expires)
    {
        lastExpiry = expires;
        starts++;
    }
};

// Polls a condition that another thread makes true; a generous bound turns a hang into a failure.
template <typename Pred>
bool waitFor(Pred pred)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class ChnRemoteBase : public ChnTestBase {
protected:
    void SetUp() override
    {
        ChnTestBase::SetUp();
        savedClock = gChnClock;
        a.node = 1;
        b.node = 2;
        a.peer = &b;
        b.peer = &a;
        attr = gInitChnAttr;
        attr.mss = 4096;
        attr.memRsrc = &rsrc;
        attr.sendTimeout = 20000000;
        attr.recvTimeout = 20000000;
        attr.initCwnd = 4;
    }
    // Starts both nodes (after the test set faults or the clock).
    void start(CodUint8 receivers = 1)
    {
        for (ChnLinkSide* side : {&a, &b}) {
            ChnLinkCb cb = side->callbacks();
            ASSERT_EQ(chnStartup(&side->inst, &cb, nullptr, &pool, ChnLinkSide::kLinkHead, 1, receivers), 0);
            side->inst.nodeId = side->node;
            side->startDelivery();
        }
        started = true;
    }
    void useFakeClock()
    {
        gChnClock.now = ChnFakeClock::read;
        gChnClock.startTimer = ChnFakeClock::start;
        ChnFakeClock::starts = 0;
    }
    void TearDown() override
    {
        if (started) {
            a.stopDelivery();
            b.stopDelivery();
            for (auto& [side, ch] : channels) {
                chnClose(ch);
            }
            EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], 0u);
            for (auto& [side, ch] : channels) {
                chnFree(&side->inst, &ch, 1);
            }
            chnDestroy(&a.inst);
            chnDestroy(&b.inst);
            EXPECT_EQ(pqTag().totalAllocSize, pqTag().totalFreeSize);
        }
        gChnClock = savedClock;
        ChnTestBase::TearDown();
    }
    // A channel whose port pair the side's lookup answers (unless registered is false).
    OxiChannel* open(ChnLinkSide* side, ChnOpType kind, CodUint16 wPort, CodUint16 rPort, bool registered = true)
    {
        OxiChannel* ch = nullptr;
        EXPECT_EQ(chnAlloc(&side->inst, &pool.base, 1, &ch), 1u);
        EXPECT_EQ(chnInit(ch, &attr, &pool.base.quotaGroup, kind), 0);
        ch->remoteCtx.peerId.wPort = wPort;
        ch->remoteCtx.peerId.rPort = rPort;
        if (registered) {
            side->registerPort(wPort, rPort, ch);
        }
        channels.emplace_back(side, ch);
        return ch;
    }
    // A writer on node 1 and its reader on node 2.
    void pair(OxiChannel** writer, OxiChannel** reader, CodUint16 wPort = 1, CodUint16 rPort = 2,
              ChnOpType writerKind = CHN_OP_REMOTE_WRITER)
    {
        *writer = open(&a, writerKind, wPort, rPort);
        *reader = open(&b, CHN_OP_REMOTE_READER, wPort, rPort);
    }
    CodUint64 stat(const ChnLinkSide& side, ChnStatType type) const
    {
        CodUint64 sum = 0;
        for (CodUint32 i = 0; i < side.inst.cpuCount; i++) {
            sum += __atomic_load_n(&side.inst.cpuStats[i].counters[type], __ATOMIC_RELAXED);
        }
        return sum;
    }

    ChnLinkSide a;
    ChnLinkSide b;
    OxiChannelAttr attr{};
    ChnClock savedClock{};
    bool started = false;
    std::vector<std::pair<ChnLinkSide*, OxiChannel*>> channels;
};

#endif  // TESTS_INFRA_CHANNEL_CHN_REMOTE_FIXTURE_H
