// Channel test support: a memory pool for the records' memory contexts, a counting memory
// resource whose callbacks keep a byte budget and can refuse, and a started instance.
#ifndef TESTS_INFRA_CHANNEL_CHN_FIXTURE_H
#define TESTS_INFRA_CHANNEL_CHN_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "channel/oxi_channel.h"
#include "infra/error_fixture.h"
#include "memory/oxi_mem_rsrc.h"
#include "memory/oxi_memory_ex.h"

// The owner of a MemRsrc: grants quota out of a byte budget and counts what is held. refuseNext
// refuses the next that many requests. held must be back to zero after every test.
struct CountingQuota {
    CodUint64 budget = ~0ull;
    CodUint64 held = 0;
    CodUint32 refuseNext = 0;
    CodUint32 grants = 0;
    CodUint32 returns = 0;

    static CodResult alloc(CodPointer handler, CodUint64 minSize, CodUint64 targetSize, CodUint64, CodUint64* granted)
    {
        auto* self = static_cast<CountingQuota*>(handler);
        if (self->refuseNext > 0) {
            self->refuseNext--;
            return -1;
        }
        if (self->budget - self->held < minSize) {
            return -1;
        }
        CodUint64 give = targetSize < self->budget - self->held ? targetSize : self->budget - self->held;
        self->held += give;
        self->grants++;
        *granted = give;
        return 0;
    }
    static CodBool release(CodPointer handler, CodUint64 size, CodBool)
    {
        auto* self = static_cast<CountingQuota*>(handler);
        self->held -= size;
        self->returns++;
        return COD_TRUE;
    }
    static void exceed(CodPointer) {}
    static void setMax(CodPointer, CodUint64) {}
};

class ChnTestBase : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(mexPoolCreate(&pool, 64ull * 1024 * 1024, 8192, "chn"), 0);
        ASSERT_EQ(oxiMemRsrcInit(&rsrc, &quota, CountingQuota::alloc, CountingQuota::release, CountingQuota::exceed,
                                 CountingQuota::setMax, COD_TRUE),
                  0);
        oxiMemRsrcSetMemLimit(&rsrc, ~0ull >> 2, 0, 0.5);
    }
    void TearDown() override
    {
        mexPoolDestroy(&pool);
        CleanErrorTest::TearDown();
    }
    const MemTagQuota& pqTag() const { return pool.base.quotaGroup.quotas[MEM_TAG_PQ_POOL]; }

    MexPool pool{};
    CountingQuota quota;
    MemRsrc rsrc{};
};

// A started instance (no senders: local channels) and attributes charged to the counting resource.
// Channels allocated through alloc() are closed (when still established) and freed at the end, and
// the resource's PQ pool use must then be back to zero.
class ChnChannelBase : public ChnTestBase {
protected:
    void SetUp() override
    {
        ChnTestBase::SetUp();
        ChnLinkCb none{};
        ASSERT_EQ(chnStartup(&inst, &none, nullptr, &pool, 8, 0, 0), 0);
        attr = gInitChnAttr;
        attr.mss = 4096;
        attr.memRsrc = &rsrc;
        attr.sendTimeout = 5000000;
        attr.recvTimeout = 5000000;
    }
    void TearDown() override
    {
        for (OxiChannel* ch : channels) {
            if (ch->state == CHN_STATE_ESTABLISHED && ch->opType <= CHN_OP_LOCAL_READER) {
                chnClose(ch);
            }
        }
        if (!channels.empty()) {
            chnFree(&inst, channels.data(), (CodUint32)channels.size());
        }
        chnDestroy(&inst);
        EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], 0u);
        EXPECT_EQ(pqTag().totalAllocSize, pqTag().totalFreeSize);
        ChnTestBase::TearDown();
    }
    OxiChannel* alloc()
    {
        OxiChannel* ch = nullptr;
        EXPECT_EQ(chnAlloc(&inst, &pool.base, 1, &ch), 1u);
        channels.push_back(ch);
        return ch;
    }
    // A bound local pair, both initialised.
    void localPair(OxiChannel** writer, OxiChannel** reader)
    {
        *writer = alloc();
        *reader = alloc();
        ASSERT_EQ(chnInit(*writer, &attr, &pool.base.quotaGroup, CHN_OP_LOCAL_WRITER), 0);
        ASSERT_EQ(chnInit(*reader, &attr, &pool.base.quotaGroup, CHN_OP_LOCAL_READER), 0);
        chnBindLocal(*writer, *reader);
    }
    CodUint64 stat(ChnStatType type) const
    {
        CodUint64 sum = 0;
        for (CodUint32 i = 0; i < inst.cpuCount; i++) {
            sum += __atomic_load_n(&inst.cpuStats[i].counters[type], __ATOMIC_RELAXED);
        }
        return sum;
    }

    ChnInstance inst{};
    OxiChannelAttr attr{};
    std::vector<OxiChannel*> channels;
};

#endif  // TESTS_INFRA_CHANNEL_CHN_FIXTURE_H
