// Thread caches, handles and the allocation front.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tc_alloc_fixture.h"

namespace {

// Binds a handle to the fixture's base and tests the path from mtCacheAlloc and mtCacheFree
// through the cache bins down to the areas. A bin is a stack of pointers: an allocation pops, a
// free pushes, an empty bin is filled from the handle's area and a full one is flushed. The handle
// gets its area and its cache on first use, so tests that need a cache without an allocation call
// mHandleInitSlow themselves. Cached regions still count as allocated in the area's statistics.
class ThreadCacheTest : public TcAllocTest {
protected:
    void SetUp() override
    {
        TcAllocTest::SetUp();
        mHandleInit(&h, &base);
    }
    void TearDown() override
    {
        // The handle goes first, because its cache memory and cached pointers belong to the base
        // that the fixture detaches next.
        mHandleDestroy(&h);
        TcAllocTest::TearDown();
    }
    MemCacheBin* bin(CodUint32 id) { return &h.tCache.cacheBins[id]; }

    MemHandle h{};
};

TEST_F(ThreadCacheTest, AttributesAndStackLayout)
{
    const MemThreadCacheAttr& a = base.tCacheAttr;
    EXPECT_EQ(a.maxSize, 32768u);
    EXPECT_EQ(a.binCount, 40u);
    const CodUint32 expected200[] = {0, 1, 2, 4, 5, 6, 8, 10};
    for (CodUint32 id : expected200) {
        EXPECT_EQ(a.binInfos[id].maxCaches, 200) << id;
    }
    // The limits of these bins agree with twice the regions of a slab, held between 4 and 200: 64
    // regions give 128, and the single region of class 27 gives 4.
    EXPECT_EQ(a.binInfos[3].maxCaches, 128);
    EXPECT_EQ(a.binInfos[27].maxCaches, 4);
    EXPECT_EQ(a.binInfos[39].maxCaches, 4);
    // Rows past the cached classes hold the default count but take no stack room.
    EXPECT_EQ(a.binInfos[40].maxCaches, 4);
    EXPECT_EQ(a.binInfos[63].maxCaches, 4);
    // The 16 bytes are the two guard words, 8 before the stacks and 8 after them.
    EXPECT_EQ(16 + a.stackSize, 21136u);

    // The first allocation makes the cache, so allocMem can be read only after it.
    ASSERT_NE(mtCacheAlloc(&h, 1), nullptr);
    const CodChar* stack = static_cast<const CodChar*>(h.tCache.allocMem);
    EXPECT_EQ(std::string(stack, 8), "<<<<<<<<");
    CodUint64 tail;
    std::memcpy(&tail, stack + 8 + a.stackSize, 8);
    EXPECT_EQ(tail, 0x3C3C3C3C3C3C3C3Dull);
    // 21136 bytes round up to the class of 24576. The block comes from area 0, which is not handed
    // to threads, and the quota is charged the full class size.
    EXPECT_EQ(mBaseAllocSize(&base, stack), 24576u);
    EXPECT_EQ(mEmapGetExtent(&base, stack)->areaId, 0u);
    EXPECT_EQ(base.quotaGroup.quotas[MEM_TAG_OTHERS].totalAllocSize, 24576u);
}

TEST_F(ThreadCacheTest, FirstAllocationBindsFillsAndPops)
{
    // With areas 1 and 2 already in use, area 3 is the first one without threads, and the handle
    // must bind to it.
    area(1)->threadCount = 3;
    area(2)->threadCount = 1;
    CodChar* p = mtCacheAlloc(&h, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(h.area, area(3));
    EXPECT_EQ(area(3)->threadCount, 1);
    // A first fill takes half of the bin's 200 places, 100 regions, and one is popped for the
    // caller. The area counts all 100 as in use, though the caller holds only two after the next
    // call.
    EXPECT_EQ(mtCacheBinCount(bin(0)), 99u);
    EXPECT_EQ(h.stats.totalFillTimes, 1u);
    // Pops come lowest address first.
    CodChar* q = mtCacheAlloc(&h, 10);
    EXPECT_EQ(q, p + 16);
    EXPECT_EQ(area(3)->bins[0].stats.currRegions, 100u);
    // A free returns the class size, so the request for 10 bytes also gives 16.
    EXPECT_EQ(mtCacheFree(&h, p), 16u);
    EXPECT_EQ(mtCacheFree(&h, q), 16u);
}

TEST_F(ThreadCacheTest, AFullBinFlushesItsOldestHalf)
{
    std::vector<CodChar*> ps;
    MemBase* b = &base;
    MemArea* a1 = area(1);
    for (int i = 0; i < 201; i++) {
        ps.push_back(mBaseAreaAlloc(a1, 16));
    }
    // Makes the cache without an allocation, so that the bin starts empty and the counts below
    // come from the frees alone.
    ASSERT_TRUE(mHandleInitSlow(&h));
    for (int i = 0; i < 200; i++) {
        mtCacheFree(&h, ps[i]);
    }
    EXPECT_EQ(mtCacheBinCount(bin(0)), 200u);
    EXPECT_EQ(a1->bins[0].stats.currRegions, 201u);
    // The bin is full at 200, so this free first flushes the 100 oldest and then pushes its own
    // pointer, leaving 101. The area goes from 201 regions to 101 in the same step.
    mtCacheFree(&h, ps[200]);
    EXPECT_EQ(mtCacheBinCount(bin(0)), 101u);
    EXPECT_EQ(a1->bins[0].stats.currRegions, 101u);
    // The newest stays on top.
    EXPECT_EQ(mtCacheAlloc(&h, 16), ps[200]);
    EXPECT_EQ(mtCacheAlloc(&h, 16), ps[199]);
    (void)b;
}

TEST_F(ThreadCacheTest, RunsUpTo32KiBAreCachedLargerOnesGoBack)
{
    CodChar* a = mtCacheAlloc(&h, 32768);
    CodChar* c = mtCacheAlloc(&h, 40960);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    // Taken while both runs are live. Freeing the cached run leaves the figure alone, while
    // freeing 40960 bytes lowers it by 10 pages at once.
    CodUint64 active = h.area->stats.activePages;
    EXPECT_EQ(mtCacheFree(&h, a), 32768u);
    EXPECT_EQ(mtCacheBinCount(bin(39)), 1u);
    EXPECT_EQ(h.area->stats.activePages, active);
    EXPECT_EQ(mtCacheFree(&h, c), 40960u);
    EXPECT_EQ(h.area->stats.activePages, active - 10);
    // 30000 rounds up to 32768, so the run cached a moment ago comes back.
    EXPECT_EQ(mtCacheAlloc(&h, 30000), a);
    mtCacheFree(&h, a);
    CodChar* huge = mtCacheAlloc(&h, 5 * MiB);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(mtCacheFree(&h, huge), 5 * MiB);
}

TEST_F(ThreadCacheTest, SizesAboveTheLargestClassFail)
{
    EXPECT_EQ(mtCacheAlloc(&h, 0x7000000000000001ull), nullptr);
    EXPECT_EQ(mtCacheAlloc(&h, ~0ull), nullptr);
    // This size has a class but does not fit into the 64 MiB buffer, so it fails later than the
    // two above.
    EXPECT_EQ(mtCacheAlloc(&h, 1ull << 40), nullptr);
}

TEST_F(ThreadCacheTest, DestroyLeavesNothingCachedAndUnbinds)
{
    std::vector<CodChar*> ps;
    // Steps of 112 bytes touch a wide range of classes up to the largest cached one, so that
    // destroying the handle has many bins to empty.
    for (CodUint64 s = 16; s <= 32768; s += 112) {
        ps.push_back(mtCacheAlloc(&h, s));
    }
    for (CodChar* p : ps) {
        mtCacheFree(&h, p);
    }
    // Kept aside because destroying the handle unbinds it from its area.
    MemArea* a = h.area;
    EXPECT_EQ(a->threadCount, 1);
    mHandleDestroy(&h);
    EXPECT_EQ(a->threadCount, 0);
    mBaseMergeStats(&base);
    EXPECT_EQ(base.summedStats.mergedSmallStats.allocatedBytes, 0u);
    EXPECT_EQ(base.summedStats.activePages, 0u);
    EXPECT_EQ(base.summedStats.tCacheStats.bytes, 0u);
    EXPECT_EQ(base.quotaGroup.quotas[MEM_TAG_OTHERS].quota, MEM_TAG_UNLIMITED);
    // A destroyed handle can be made again.
    mHandleInit(&h, &base);
    CodChar* p = mtCacheAlloc(&h, 100);
    ASSERT_NE(p, nullptr);
    mtCacheFree(&h, p);
}

TEST_F(ThreadCacheTest, CollectionReturnsUnusedPointersAndHalvesFills)
{
    ASSERT_TRUE(mHandleInitSlow(&h));
    std::vector<CodChar*> ps;
    for (int i = 0; i < 8; i++) {
        ps.push_back(mBaseAreaAlloc(h.area, 16));
    }
    for (CodChar* p : ps) {
        mtCacheFree(&h, p);
    }
    // Collection visits one bin per event; setting the id back aims the next event at bin 0 again.
    h.tCache.nextGcBinId = 0;
    mtCacheEvent(&h);  // marks the low water at 8
    EXPECT_EQ(mtCacheBinCount(bin(0)), 8u);
    h.tCache.nextGcBinId = 0;
    mtCacheEvent(&h);
    // All 8 pointers lay unused between the two events, so three quarters of them, 6, go back and
    // 2 stay. The fill shift grows from 1 to 2, which cuts the next fill from 100 to 50.
    EXPECT_EQ(mtCacheBinCount(bin(0)), 2u);
    EXPECT_EQ(h.tCache.fillDivLg[0], 2);
    EXPECT_EQ(h.tCache.nextGcBinId, 1u);
    // These two take the pointers still cached, so that the third allocation finds the bin empty
    // and has to fill it: 50 come in, one is handed out and 49 remain.
    mtCacheAlloc(&h, 16);
    mtCacheAlloc(&h, 16);
    CodChar* p = mtCacheAlloc(&h, 16);  // a fill of 200 >> 2
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mtCacheBinCount(bin(0)), 49u);
    EXPECT_TRUE(h.tCache.refilled[0]);
    // A bin that ran dry and refilled doubles its next fill.
    h.tCache.nextGcBinId = 0;
    // Moves the low water mark to the empty position, as if the bin had run dry since the last
    // event. The event then lowers the shift back to 1 and clears the refilled flag.
    bin(0)->lowWaterLowBits = bin(0)->emptyLowBits;
    mtCacheEvent(&h);
    EXPECT_EQ(h.tCache.fillDivLg[0], 1);
    EXPECT_FALSE(h.tCache.refilled[0]);
}

TEST_F(ThreadCacheTest, WithoutQuotaTheCacheIsNotMadeButFreesStillWork)
{
    CodChar* p = mBaseAreaAlloc(area(1), 64);
    // 100 bytes of quota are too few for the cache's 24576, so the allocation fails although 64
    // bytes alone would fit. The free needs no cache: it goes straight to the region's own area.
    base.quotaGroup.quotas[MEM_TAG_OTHERS].quota = 100;
    EXPECT_EQ(mtCacheAlloc(&h, 64), nullptr);
    EXPECT_EQ(mtCacheFree(&h, p), 64u);
    EXPECT_EQ(area(1)->bins[3].stats.currRegions, 0u);
}

TEST_F(ThreadCacheTest, FreesFromOtherAreasGoBackToTheirOwn)
{
    MemHandle other;
    mHandleInit(&other, &base);
    std::vector<CodChar*> ps;
    for (int i = 0; i < 300; i++) {
        ps.push_back(mtCacheAlloc(&other, 16));
    }
    for (CodChar* p : ps) {
        // All 300 regions come from the other handle's area. The bin holds 200, so some are
        // flushed during the loop and the rest when h is destroyed.
        mtCacheFree(&h, p);
    }
    // Without two different areas the test would prove nothing about returning regions to their
    // owner.
    ASSERT_NE(h.area, other.area);
    mHandleDestroy(&h);
    mHandleDestroy(&other);
    mBaseMergeStats(&base);
    EXPECT_EQ(base.summedStats.mergedSmallStats.allocatedBytes, 0u);
    EXPECT_EQ(base.summedStats.activePages, 0u);
}

// Any thread may merge the statistics while others allocate: the cached bytes it adds up are read
// from stack heads that their own threads move without a lock.
TEST_F(ThreadCacheTest, StatisticsMergeWhileAnotherThreadFillsAndFlushes)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        MemHandle w;
        mHandleInit(&w, &base);
        std::vector<CodChar*> ps;
        for (int round = 0; round < 100; round++) {
            for (int i = 0; i < 300; i++) {
                ps.push_back(mtCacheAlloc(&w, 16 + (i % 3) * 16));
            }
            for (CodChar* p : ps) {
                mtCacheFree(&w, p);
            }
            ps.clear();
        }
        mHandleDestroy(&w);
        // Set only after the handle is destroyed, so the merging loop also overlaps with the cache
        // being emptied and unbound.
        done = true;
    });
    while (!done) {
        mBaseMergeStats(&base);
    }
    worker.join();
    // The loop's last merge may have begun before the worker finished, so the final figures need
    // one more after the join.
    mBaseMergeStats(&base);
    EXPECT_EQ(base.summedStats.tCacheStats.bytes, 0u);
    EXPECT_EQ(base.summedStats.mergedSmallStats.allocatedBytes, 0u);
}

using ThreadCacheDeathTest = ThreadCacheTest;

TEST_F(ThreadCacheDeathTest, FreeingTheNewestCachedPointerAgainIsFatal)
{
    CodChar* p = mtCacheAlloc(&h, 48);
    // p is now on top of its bin's stack, where the next free of the same address meets it.
    mtCacheFree(&h, p);
    EXPECT_DEATH(mtCacheFree(&h, p), "double free");
}

}  // namespace
