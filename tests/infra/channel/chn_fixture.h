// Channel test support: a memory pool for the records' memory contexts, a counting memory
// resource whose callbacks keep a byte budget and can refuse, and a started instance.
#ifndef TESTS_INFRA_CHANNEL_CHN_FIXTURE_H
#define TESTS_INFRA_CHANNEL_CHN_FIXTURE_H

#include <gtest/gtest.h>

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

#endif  // TESTS_INFRA_CHANNEL_CHN_FIXTURE_H
