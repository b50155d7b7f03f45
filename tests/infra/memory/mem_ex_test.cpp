// Extended memory pools and contexts: pool sizes and block sizes, the buffer head, single and
// whole-context frees, the retry after forced decay, the allocator record, and misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "infra/error_fixture.h"
#include "memory/oxi_memory_ex.h"

namespace {

constexpr CodUint64 MiB = 1024 * 1024;

class MexTest : public CleanErrorTest {
protected:
    void TearDown() override
    {
        if (created) {
            mexPoolDestroy(&pool);
        }
        CleanErrorTest::TearDown();
    }
    void create(CodUint64 size = 32 * MiB)
    {
        ASSERT_EQ(mexPoolCreate(&pool, size, 8192, "mex"), 0);
        created = true;
    }
    const MemTagQuota& others() const { return pool.base.quotaGroup.quotas[MEM_TAG_OTHERS]; }
    // A pool of size bytes with two contexts of this thread.
    void createWithTwo(CodUint64 size, MexContext** a, MexContext** b)
    {
        create(size);
        ASSERT_EQ(mexContextCreate(&pool, a), 0);
        ASSERT_EQ(mexContextCreate(&pool, b), 0);
    }

    MexPool pool{};
    bool created = false;
};

TEST_F(MexTest, PoolSizeAndBlockSizeAreChecked)
{
    struct Case {
        CodUint64 size;
        CodUint32 blockSize;
        const char* name;
        CodError code;
        const char* message;
    };
    const std::string longName(68, 'n');
    const Case cases[] = {
        {16 * MiB, 8192, "p1", ERR_CMM_BUFFER_SIZE_TOO_SMALL, "the p1 buffer size is too small"},
        {1, 4096, "p1", ERR_CMM_BUFFER_SIZE_TOO_SMALL, "the p1 buffer size is too small"},
        // 16 MiB + 1 rounds up to 16 MiB + 4096 and passes the size test; 4096 is no multiple of 8192.
        {16 * MiB + 1, 4096, "p2", ERR_CMM_BLOCK_SIZE_ILLEGAL, "illegal block size for p2"},
        {16 * MiB + 1, 0, "p3", ERR_CMM_BLOCK_SIZE_ILLEGAL, "illegal block size for p3"},
        {16 * MiB + 1, 12288, "p4", ERR_CMM_BLOCK_SIZE_ILLEGAL, "illegal block size for p4"},
        {16 * MiB + 1, 8192, longName.c_str(), 213, "source string's length(68) must less than the buffer size(68)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MexPool p{};
        EXPECT_EQ(mexPoolCreate(&p, c.size, c.blockSize, c.name), -1);
        expectError(c.code, c.message);
    }
    MexPool p{};
    ASSERT_EQ(mexPoolCreate(&p, 16 * MiB + 1, 8192, "p5"), 0);
    EXPECT_STREQ(p.name, "p5");
    EXPECT_FALSE(p.isAttached);
    EXPECT_EQ(p.base.eden.totalSize % 8192, 0u);
    mexPoolDestroy(&p);
}

TEST_F(MexTest, OneByteTakesA32ByteBlockBehindA24ByteHead)
{
    create();
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    EXPECT_EQ(pool.stat.createCtxTimes, 1u);
    EXPECT_EQ(others().totalAllocSize, 4096u);  // the context record
    EXPECT_EQ(mBaseAllocSize(&pool.base, ctx), 4096u);

    CodChar* p = nullptr;
    ASSERT_EQ(mexAlloc(ctx, 1, &p), 0);
    auto* head = reinterpret_cast<MexBuffer*>(p - 24);
    EXPECT_EQ(head->size, 32u);
    EXPECT_EQ(mBaseAllocSize(&pool.base, head), 32u);
    EXPECT_EQ(reinterpret_cast<CodUintPtr>(p) % 8, 0u);
    EXPECT_EQ(ctx->bufferCount, 1u);
    EXPECT_EQ(ctx->holdBytes, 32u);
    EXPECT_EQ(ctx->usedBytes, 32u);
    EXPECT_EQ(ctx->buffers.next, &head->list);

    // Each buffer is charged at its class size to the context's own group, which draws from the
    // pool's in steps of 32 KiB: the pool's counters do not move until the context goes.
    const MemTagQuota& mine = ctx->quotaGroup.quotas[MEM_TAG_OTHERS];
    EXPECT_EQ(ctx->quotaGroup.parent, &pool.base.quotaGroup);
    EXPECT_EQ(mine.totalAllocSize, 32u);
    EXPECT_EQ(mine.maxQuota, MEM_TAG_QUOTA_STEP);
    CodUint64 charged = others().totalAllocSize;
    CodChar* q = nullptr;
    ASSERT_EQ(mexAlloc(ctx, 1000, &q), 0);
    EXPECT_EQ(mine.totalAllocSize, 32u + 1024u);
    EXPECT_EQ(others().totalAllocSize, charged);
    EXPECT_EQ(reinterpret_cast<MexBuffer*>(q - 24)->size, 1024u);
    EXPECT_EQ(ctx->buffers.next, &reinterpret_cast<MexBuffer*>(q - 24)->list);  // newest first
    EXPECT_EQ(ctx->usedBytes, 32u + 1024u);

    mexFree(ctx, p);
    EXPECT_EQ(ctx->bufferCount, 1u);
    EXPECT_EQ(ctx->usedBytes, 1024u);
    EXPECT_EQ(ctx->holdBytes, mBaseAllocSize(&pool.base, q - 24));
    EXPECT_EQ(pool.stat.freeMemTimes, 1u);
    mexFree(ctx, nullptr);
    EXPECT_EQ(pool.stat.freeMemTimes, 1u);
    mexContextDestroy(ctx);
}

TEST_F(MexTest, ZeroBytesIsANullSuccess)
{
    create();
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    CodChar* p = reinterpret_cast<CodChar*>(&ctx);
    EXPECT_EQ(mexAlloc(ctx, 0, &p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(ctx->bufferCount, 0u);
    mexContextDestroy(ctx);
}

TEST_F(MexTest, DestroyReturnsEveryBufferAndTheRecord)
{
    create();
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    for (CodUint32 size : {1u, 16u, 300u, 4096u, 40000u, 300000u, 3000000u}) {
        CodChar* p = nullptr;
        ASSERT_EQ(mexAlloc(ctx, size, &p), 0) << size;
        p[0] = 1;
        p[size - 1] = 2;
    }
    EXPECT_EQ(ctx->bufferCount, 7u);
    mexContextDestroy(ctx);
    EXPECT_EQ(pool.stat.createCtxTimes, 1u);
    EXPECT_EQ(pool.stat.destoryCtxTimes, 1u);
    EXPECT_EQ(pool.stat.allocMemTimes, 7u);
    // The record and the seven buffers, merged from the context's group into the pool's.
    EXPECT_GE(others().totalAllocTimes, 8u);
    EXPECT_EQ(others().totalAllocTimes, others().totalFreeTimes);
    EXPECT_EQ(others().totalAllocSize, others().totalFreeSize);
    EXPECT_EQ(others().quota, MEM_TAG_UNLIMITED);
}

// A free finds the block's class from its head: every size up to the largest cached class goes
// back to its own class's cache (the next buffer of that size is the same block), with the
// counts, the quota and the charges back where they were.
TEST_F(MexTest, EverySizeGoesBackToItsOwnClass)
{
    create(64 * MiB);
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    const MemTagQuota& mine = ctx->quotaGroup.quotas[MEM_TAG_OTHERS];
    std::vector<CodUint32> sizes;
    for (CodUint32 size = 1; size <= 4200; size++) {
        sizes.push_back(size);
    }
    for (CodUint32 size = 4200; size <= 64 * 1024; size += 997) {
        sizes.push_back(size);
    }
    for (CodUint32 size : sizes) {
        CodChar* p = nullptr;
        ASSERT_EQ(mexAlloc(ctx, size, &p), 0) << size;
        CodChar* keep = nullptr;  // a neighbour, so that p is neither alone on the list nor its newest
        ASSERT_EQ(mexAlloc(ctx, size, &keep), 0) << size;
        const CodUint64 usable = mBaseAllocSize(&pool.base, p - MEX_BUFFER_HEAD);
        ASSERT_EQ(ctx->holdBytes, 2 * usable) << size;
        const CodUint64 need = (size + MEX_BUFFER_HEAD + 7) / 8 * 8;
        // Cached classes stay in the context's cache, and their quota in the context's group.
        const bool cached = mSize2Id(need) < MEM_CACHE_BIN_COUNT;
        const CodInt64 quota = mine.quota;
        const CodUint64 freed = mine.totalFreeSize;
        mexFree(ctx, p);
        EXPECT_EQ(ctx->bufferCount, 1u) << size;
        EXPECT_EQ(ctx->holdBytes, usable) << size;
        EXPECT_EQ(ctx->usedBytes, need) << size;
        EXPECT_EQ(mine.totalFreeSize, freed + usable) << size;
        if (cached) {
            EXPECT_EQ(mine.quota, quota + static_cast<CodInt64>(usable)) << size;
        }
        CodChar* again = nullptr;
        ASSERT_EQ(mexAlloc(ctx, size, &again), 0) << size;
        if (cached) {
            EXPECT_EQ(again, p) << size;
        }
        mexFree(ctx, again);
        mexFree(ctx, keep);
        ASSERT_EQ(ctx->bufferCount, 0u) << size;
        ASSERT_EQ(ctx->holdBytes, 0u) << size;
        ASSERT_EQ(ctx->usedBytes, 0u) << size;
        ASSERT_EQ(mine.totalAllocSize, mine.totalFreeSize) << size;
        ASSERT_EQ(ctx->handle.stats.totalAllocSize, ctx->handle.stats.totalFreeSize) << size;
    }
    EXPECT_EQ(pool.stat.allocMemTimes, 3 * sizes.size());
    EXPECT_EQ(pool.stat.freeMemTimes, 3 * sizes.size());
    mexContextDestroy(ctx);
}

// Buffer counts are seen at once while one thread uses the pool, whatever its number of contexts;
// what contexts of another thread counted meanwhile arrives when it is gone, nothing lost.
TEST_F(MexTest, BufferCountsAreExactOnceOneThreadIsLeft)
{
    create();
    MexContext* a = nullptr;
    MexContext* b = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &a), 0);
    ASSERT_EQ(mexContextCreate(&pool, &b), 0);
    CodChar* p = nullptr;
    CodChar* q = nullptr;
    ASSERT_EQ(mexAlloc(a, 16, &p), 0);
    EXPECT_EQ(pool.stat.allocMemTimes, 1u);
    ASSERT_EQ(mexAlloc(b, 16, &q), 0);
    EXPECT_EQ(pool.stat.allocMemTimes, 2u);
    mexFree(a, p);
    EXPECT_EQ(pool.stat.freeMemTimes, 1u);

    // More calls on each side than a context keeps to itself before adding them to the pool.
    constexpr CodUint32 kCalls = 3 * MEX_STAT_BATCH + 7;
    std::promise<void> created;
    std::promise<void> mainDone;
    std::thread other([&] {
        MexContext* c = nullptr;
        ASSERT_EQ(mexContextCreate(&pool, &c), 0);
        created.set_value();
        mainDone.get_future().wait();
        for (CodUint32 i = 0; i < kCalls; i++) {
            CodChar* r = nullptr;
            ASSERT_EQ(mexAlloc(c, 40, &r), 0);
            if (i % 2 == 0) {
                mexFree(c, r);
            }
        }
        mexContextDestroy(c);  // the odd buffers go with it, uncounted as frees
    });
    created.get_future().wait();
    for (CodUint32 i = 0; i < kCalls; i++) {
        ASSERT_EQ(mexAlloc(a, 24, &p), 0);
        mexFree(a, p);
    }
    mainDone.set_value();
    other.join();
    EXPECT_EQ(pool.stat.createCtxTimes, 3u);
    EXPECT_EQ(pool.stat.destoryCtxTimes, 1u);
    // Each context's next call, now that one thread is left, brings in what it kept.
    ASSERT_EQ(mexAlloc(a, 8, &p), 0);
    EXPECT_EQ(pool.stat.allocMemTimes, 3u + kCalls + kCalls);
    mexFree(a, p);
    mexFree(b, q);
    EXPECT_EQ(pool.stat.freeMemTimes, 3u + kCalls + (kCalls + 1) / 2);
    mexContextDestroy(a);
    mexContextDestroy(b);
    EXPECT_EQ(pool.stat.destoryCtxTimes, 3u);
}

// The pool's statistics may be merged while a context takes and gives back buffers on its common
// path, which moves its cache's stack heads without a lock.
TEST_F(MexTest, StatisticsMergeWhileAContextAllocates)
{
    create();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        MexContext* c = nullptr;
        EXPECT_EQ(mexContextCreate(&pool, &c), 0);
        for (int round = 0; c != nullptr && round < 100; round++) {
            CodChar* ps[300] = {};
            for (CodChar*& p : ps) {
                EXPECT_EQ(mexAlloc(c, 40, &p), 0);
            }
            for (CodChar* p : ps) {
                mexFree(c, p);
            }
        }
        mexContextDestroy(c);
        done = true;
    });
    while (!done) {
        mBaseMergeStats(&pool.base);
    }
    worker.join();
    mBaseMergeStats(&pool.base);
    EXPECT_EQ(pool.base.summedStats.tCacheStats.bytes, 0u);
}

// A context charges its own group; what it frees beyond a few steps goes back to the pool at once,
// so that another thread's context under a tight pool quota finds it.
TEST_F(MexTest, FreedQuotaGoesBackToThePool)
{
    create();
    MexContext* a = nullptr;
    MexContext* b = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &a), 0);
    ASSERT_EQ(mexContextCreate(&pool, &b), 0);
    CodInt64 big = static_cast<CodInt64>(mSizeFromId(mSize2Id(1000000 + 24)));
    // Room for one big buffer and a few steps, not for two big buffers.
    pool.base.quotaGroup.quotas[MEM_TAG_OTHERS].quota = big + 8 * MEM_TAG_QUOTA_STEP;
    CodChar* p = nullptr;
    ASSERT_EQ(mexAlloc(a, 1000000, &p), 0);
    CodChar* q = nullptr;
    EXPECT_EQ(mexAlloc(b, 1000000, &q), -1);
    expectError(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in mex");
    mexFree(a, p);
    EXPECT_LE(a->quotaGroup.quotas[MEM_TAG_OTHERS].quota, 4 * MEM_TAG_QUOTA_STEP);
    ASSERT_EQ(mexAlloc(b, 1000000, &q), 0);
    mexFree(b, q);
    mexContextDestroy(b);
    mexContextDestroy(a);
    // Both groups merged: every charge is back and counted in the pool.
    CodInt64 left = others().quota;
    EXPECT_EQ(left, big + 8 * MEM_TAG_QUOTA_STEP + 2 * 4096);
    EXPECT_EQ(others().totalAllocSize, others().totalFreeSize);
    EXPECT_EQ(others().totalAllocTimes, others().totalFreeTimes);
    pool.base.quotaGroup.quotas[MEM_TAG_OTHERS].quota = MEM_TAG_UNLIMITED;
}

// A request the pool cannot serve gives back the quota it drew, so that a context that got nothing
// does not hold quota that other contexts under a tight pool quota are then refused.
TEST_F(MexTest, AFailedAllocationKeepsNoQuotaFromThePool)
{
    MexContext* a = nullptr;
    MexContext* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(createWithTwo(24 * MiB, &a, &b));
    const CodInt64 tight = 40 * MiB;
    pool.base.quotaGroup.quotas[MEM_TAG_OTHERS].quota = tight;
    CodChar* p = nullptr;
    // A 32 MiB block: within the quota, beyond the pool's memory.
    EXPECT_EQ(mexAlloc(a, 30 * MiB, &p), -1);
    expectError(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in mex");
    EXPECT_EQ(a->bufferCount, 0u);
    EXPECT_LE(a->quotaGroup.quotas[MEM_TAG_OTHERS].quota, 4 * MEM_TAG_QUOTA_STEP);
    // A 10 MiB block fits both the memory and the quota, once the 32 MiB are back.
    CodChar* q = nullptr;
    ASSERT_EQ(mexAlloc(b, 8 * MiB, &q), 0);
    mexFree(b, q);
    mexContextDestroy(b);
    mexContextDestroy(a);
    EXPECT_EQ(others().quota, tight + 2 * 4096);
    pool.base.quotaGroup.quotas[MEM_TAG_OTHERS].quota = MEM_TAG_UNLIMITED;
}

TEST_F(MexTest, FailedAllocationRetriesAfterForcedDecay)
{
    MexContext* a = nullptr;
    MexContext* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(createWithTwo(24 * MiB, &a, &b));
    // One MiB blocks are runs of an area: freed ones stay in that area until decay.
    std::vector<CodChar*> held;
    for (;;) {
        CodChar* p = nullptr;
        if (mexAlloc(a, 1000000, &p) != 0) {
            break;
        }
        held.push_back(p);
    }
    expectError(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in mex");
    ASSERT_GE(held.size(), 8u);
    CodUint64 before = a->bufferCount;
    EXPECT_EQ(before, held.size());  // the failure left the context alone
    for (CodChar* p : held) {
        mexFree(a, p);
    }
    // b binds to another area; only the retry after decay finds the pages a gave back.
    std::vector<CodChar*> again;
    for (size_t i = 0; i < held.size(); i++) {
        CodChar* p = nullptr;
        ASSERT_EQ(mexAlloc(b, 1000000, &p), 0) << i;
        again.push_back(p);
    }
    EXPECT_NE(a->handle.area, b->handle.area);
    mexContextDestroy(b);
    mexContextDestroy(a);
}

TEST_F(MexTest, SizesNearFourGibFailWith103)
{
    create();
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    CodChar* p = nullptr;
    EXPECT_EQ(mexAlloc(ctx, 0xFFFFFFF0u, &p), -1);
    expectError(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in mex");
    EXPECT_EQ(ctx->bufferCount, 0u);
    EXPECT_EQ(ctx->usedBytes, 0u);
    mexContextDestroy(ctx);
}

TEST_F(MexTest, ContextsThatFindNoRecordFailWith103)
{
    create();
    pool.base.quotaGroup.quotas[MEM_TAG_OTHERS].quota = 100;
    MexContext* ctx = nullptr;
    EXPECT_EQ(mexContextCreate(&pool, &ctx), -1);
    expectError(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in mex");
    EXPECT_EQ(pool.stat.createCtxTimes, 0u);
    pool.base.quotaGroup.quotas[MEM_TAG_OTHERS].quota = MEM_TAG_UNLIMITED;
}

TEST_F(MexTest, TheAllocatorRecordReachesItsContext)
{
    create();
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    MexMemAllocator rec{*codMemGetMexAlloc(), ctx};
    EXPECT_EQ(codMemGetMexAlloc(), codMemGetMexAlloc());
    EXPECT_EQ(rec.alloc.extend, nullptr);
    EXPECT_TRUE(codMemNeedFree(&rec.alloc));
    CodPointer p = nullptr;
    ASSERT_EQ(codMemAlloc(&rec.alloc, 100, &p), 0);
    EXPECT_EQ(ctx->bufferCount, 1u);
    // Growth through an allocator without extend: copied into a new buffer, the old one freed.
    static_cast<CodChar*>(p)[99] = 'x';
    ASSERT_EQ(codMemExtend(&rec.alloc, &p, 100, 5000, COD_TRUE), 0);
    EXPECT_EQ(static_cast<CodChar*>(p)[99], 'x');
    EXPECT_EQ(ctx->bufferCount, 1u);
    codMemFree(&rec.alloc, p);
    EXPECT_EQ(ctx->bufferCount, 0u);
    mexContextDestroy(ctx);
}

TEST_F(MexTest, AnAttachedPoolLeavesItsBufferToTheCaller)
{
    CodUint64 size = 20 * MiB;
    auto* buf = static_cast<CodChar*>(std::aligned_alloc(4096, size));
    ASSERT_NE(buf, nullptr);
    MexPool p{};
    EXPECT_EQ(mexPoolAttach(&p, buf, size, 4096, "att"), -1);
    expectError(ERR_CMM_BLOCK_SIZE_ILLEGAL, "illegal block size for att");
    ASSERT_EQ(mexPoolAttach(&p, buf, size, 16384, "att"), 0);
    p.isAttached = COD_TRUE;
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&p, &ctx), 0);
    CodChar* q = nullptr;
    ASSERT_EQ(mexAlloc(ctx, 64, &q), 0);
    EXPECT_GE(q, buf);
    EXPECT_LT(q, buf + size);
    mexContextDestroy(ctx);
    mexPoolDestroy(&p);
    buf[0] = 1;  // still the caller's
    std::free(buf);
}

using MexDeathTest = MexTest;

TEST_F(MexDeathTest, FreeingABufferTwiceIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    create();
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    CodChar* p = nullptr;
    CodChar* keep = nullptr;
    ASSERT_EQ(mexAlloc(ctx, 40, &p), 0);
    ASSERT_EQ(mexAlloc(ctx, 40, &keep), 0);
    mexFree(ctx, p);
    EXPECT_DEATH(mexFree(ctx, p), "mexFree of a buffer the context does not hold");
    mexContextDestroy(ctx);
}

}  // namespace
