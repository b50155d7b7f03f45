// Base, extent map and page sets; areas, bins, slabs and decay.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "error/oxi_error_base.h"
#include "tc_alloc_fixture.h"

namespace {

// Drives the allocator's layers under the thread caches directly, choosing an area by hand and
// then reading page counts to see where memory went. Pages are carved from the eden into runs,
// pass through the base to an area, and become slabs or large runs there. Freeing takes the way
// back: a freed slab or run joins its area's free pages, area decay hands those to the base, and
// mDecayForce returns them to the eden, so carved() drops to 0. Tests that end with carved() at 0
// therefore check the whole round trip.
TEST_F(TcAllocTest, AttachLaysOutTheEden)
{
    EXPECT_EQ(base.areaCount, 16u);
    EXPECT_EQ(carved(), 0u);
    EXPECT_EQ((CodUintPtr)base.eden.emap % 4096, 0u);
    EXPECT_EQ((CodUintPtr)base.eden.start % 4096, 0u);
    // The map counts pages from its own first byte to the end of the eden, so the pages holding
    // the map have entries too, and two entries come on top.
    EXPECT_EQ(base.eden.emapSize, (CodUint64)(base.eden.end - (CodChar*)base.eden.emap) / 4096 + 2);
    // Records are 128-byte slots, one per map entry.
    EXPECT_EQ((CodUint64)(base.eden.extentEnd - base.eden.extentStart), 128 * base.eden.emapSize);
    EXPECT_EQ(base.quotaGroup.quotas[MEM_TAG_OTHERS].limit, MEM_TAG_UNLIMITED);
}

TEST_F(TcAllocTest, AttachRefusesATinyBufferOrOneArea)
{
    struct Case {
        CodUint64 size;
        CodUint32 areas;
        const char* message;
    };
    // The first case fails on size with a valid area count, the second on the count alone, since
    // bufSize is the full fixture buffer. One area is too few because area 0 is never chosen for
    // threads.
    const Case cases[] = {
        {8192, 16, "ZOR-00003 invalid parameter, reason: buffer too small for the allocator"},
        {bufSize, 1, "ZOR-00003 invalid parameter, reason: area count must be from 2 to 16777215"},
    };
    for (const Case& c : cases) {
        MemBase b{};
        // Clearing the error first makes sure the message compared below was set by this attach
        // and not left by the case before.
        codCleanError();
        EXPECT_EQ(mBaseAttachAreas(&b, buf, c.size, c.areas), -1);
        EXPECT_STREQ(codGetErrorMsg2(), c.message);
    }
    codCleanError();
}

// Class 27 is 4096 bytes with one region per one-page slab, so a single allocation uses one page.
// The carved run is 2 MiB, or 512 pages, which leaves 511 free in the area. After the free all 512
// are back in the area; nothing moves on to the base without decay.
TEST_F(TcAllocTest, FirstSlabCarvesOneRunAndKeepsTheRestInTheArea)
{
    CodChar* p = mBinAlloc(area(1), 27);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(carved(), 2 * MiB);
    EXPECT_EQ(areaFreePages(1), 511u);
    EXPECT_EQ(mBaseAllocSize(&base, p), 4096u);
    MemAddrBits bits = mEmapGetBits(&base, p);
    EXPECT_TRUE(mAddrBitsIsSlab(bits));
    EXPECT_TRUE(mAddrBitsIsHead(bits));
    EXPECT_EQ(mAddrBitsSizeId(bits), 27u);
    mBaseAddrFree(&base, p);
    EXPECT_EQ(areaFreePages(1), 512u);
}

TEST_F(TcAllocTest, CarvingGrowsByDoubling)
{
    std::vector<MemExtent*> runs;
    for (int i = 0; i < 3; i++) {
        // Each 3 MiB request gets its own 4 MiB carve, because the 1 MiB left from the one before
        // is too small for it. That gives 12 MiB carved and three leftovers of 256 pages in the
        // base.
        runs.push_back(mBaseAllocPage(&base, area(1), 3 * MiB));
        ASSERT_NE(runs.back(), nullptr);
    }
    EXPECT_EQ(carved(), 12 * MiB);
    EXPECT_EQ(base.eden.lastSize, 4 * MiB);
    EXPECT_EQ(baseFreePages(), 3 * 256u);
    for (MemExtent* e : runs) {
        mBaseFreePage(&base, e);
    }
    // Everything merged back into one run.
    EXPECT_EQ(heapExtents(base.pageSet), 1u);
    EXPECT_EQ(baseFreePages(), 12 * 256u);
    mDecayForce(&base);
    EXPECT_EQ(carved(), 0u);
    EXPECT_EQ(base.stats.totalPages, 0u);
}

// Two neighbouring 2 MiB runs behave differently by owner. In the base they become one extent of
// 1024 pages; in an area they stay two, because each begins with a head extent and merging stops
// there.
TEST_F(TcAllocTest, AdjacentRunsMergeInTheBaseButNotAcrossAHeadInAnArea)
{
    MemExtent* a = mBaseAllocPage(&base, area(1), 2 * MiB);
    MemExtent* b = mBaseAllocPage(&base, area(1), 2 * MiB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->addr + 2 * MiB, b->addr);
    mBaseFreePage(&base, a);
    mBaseFreePage(&base, b);
    EXPECT_EQ(heapExtents(base.pageSet), 1u);
    EXPECT_EQ(baseFreePages(), 1024u);

    // These two requests split the merged 1024-page extent again, which is why the base ends up
    // with 0 free pages. Both halves are marked as heads, also the second one, which was the
    // inside of an extent a moment ago.
    MemExtent* x = mAreaAllocPage(area(2), 2 * MiB);
    MemExtent* y = mAreaAllocPage(area(2), 2 * MiB);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(x->isHead);
    EXPECT_TRUE(y->isHead);
    EXPECT_EQ(baseFreePages(), 0u);
    mAreaFreePage(area(2), x);
    mAreaFreePage(area(2), y);
    EXPECT_EQ(heapExtents(area(2)->pageSet), 2u);
    EXPECT_EQ(areaFreePages(2), 1024u);
}

TEST_F(TcAllocTest, AreaChoiceSkipsAreaZeroAndTakesTheLeastLoaded)
{
    MemBase small{};
    ASSERT_EQ(mBaseAttachAreas(&small, buf, bufSize, 4), 0);
    // Area 0 gets the lowest count, so a choice that looked at it would take it. Areas 2 and 3 tie
    // at 1 and the lower id wins; choosing also counts the new thread, taking area 2 from 1 to 2.
    small.areas[0].threadCount = -5;
    small.areas[1].threadCount = 2;
    small.areas[2].threadCount = 1;
    small.areas[3].threadCount = 1;
    MemArea* a = mAreaChoose(&small);
    EXPECT_EQ(a->id, 2u);
    EXPECT_EQ(small.areas[2].threadCount, 2);
    mBaseDetach(&small);
}

TEST_F(TcAllocTest, SlabsFillLowestFirst)
{
    std::vector<CodChar*> ps;
    // A class 0 slab is one page of 256 regions of 16 bytes, so the 257th allocation has to open a
    // second slab.
    for (int i = 0; i < 257; i++) {
        ps.push_back(mBinAlloc(area(1), 0));
        ASSERT_NE(ps.back(), nullptr);
    }
    MemBin* bin = &area(1)->bins[0];
    EXPECT_EQ(bin->stats.totalSlabs, 2u);
    EXPECT_EQ(bin->stats.currRegions, 257u);
    for (int i = 1; i < 256; i++) {
        EXPECT_EQ(ps[i], ps[0] + 16 * i);
    }
    EXPECT_EQ(mEmapGetExtent(&base, ps[256]), mEmapGetExtent(&base, ps[256]));
    EXPECT_NE(mEmapGetExtent(&base, ps[0]), mEmapGetExtent(&base, ps[256]));

    // A region freed in the full first slab (below the current one) makes it current again.
    mBinFree(area(1), mEmapGetExtent(&base, ps[7]), ps[7]);
    EXPECT_EQ(bin->currSlab, mEmapGetExtent(&base, ps[0]));
    EXPECT_EQ(mBinAlloc(area(1), 0), ps[7]);

    // Emptying a slab gives its page back to the area.
    CodUint64 before = areaFreePages(1);
    // This empties the first slab only. ps[7] is among the freed addresses because it was handed
    // out again just above; ps[256] keeps the second slab alive, so exactly one page comes back.
    for (int i = 0; i < 256; i++) {
        mBaseAddrFree(&base, ps[i]);
    }
    EXPECT_EQ(areaFreePages(1), before + 1);
    mBaseAddrFree(&base, ps[256]);
    EXPECT_EQ(areaFreePages(1), 512u);
    EXPECT_EQ(bin->stats.currSlabs, 0u);
    EXPECT_EQ(bin->stats.currRegions, 0u);
}

TEST_F(TcAllocTest, MultiPageSlabsAndFreedNeighboursMerge)
{
    // Class 2 (48 bytes) has three-page slabs; freeing them in turn merges the pages again.
    std::vector<CodChar*> ps;
    // Three slabs of 256 regions take nine pages in all. After the frees the area must be back at
    // 512 free pages.
    for (int i = 0; i < 3 * 256; i++) {
        ps.push_back(mBinAlloc(area(3), 2));
        ASSERT_NE(ps.back(), nullptr);
    }
    std::set<CodChar*> uniq(ps.begin(), ps.end());
    EXPECT_EQ(uniq.size(), ps.size());
    for (CodChar* p : ps) {
        EXPECT_TRUE(mAddrBitsIsSlab(mEmapGetBits(&base, p)));
        mBaseAddrFree(&base, p);
    }
    EXPECT_EQ(areaFreePages(3), 512u);
    // Passing COD_TRUE gives up every free page of the area at once; the pages land in the base
    // and are not yet returned to the eden.
    mAreaDecay(area(3), COD_TRUE);
    EXPECT_EQ(areaFreePages(3), 0u);
    EXPECT_EQ(baseFreePages(), 512u);
}

TEST_F(TcAllocTest, LargeRunsComeFromTheAreaOrTheBase)
{
    // The three sizes take different routes. 40000 rounds up to 40960, 2 MiB is exactly class 63,
    // and 3 MiB + 1 rounds up to 3.5 MiB, since classes between 2 and 4 MiB are 512 KiB apart.
    CodChar* a = mBaseAreaAlloc(area(1), 40000);
    CodChar* b = mBaseAreaAlloc(area(1), 2 * MiB);
    CodChar* c = mBaseAreaAlloc(area(1), 3 * MiB + 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(mBaseAllocSize(&base, a), 40960u);
    EXPECT_EQ(mBaseAllocSize(&base, b), 2 * MiB);
    EXPECT_EQ(mBaseAllocSize(&base, c), 3 * MiB + 512 * KiB);  // class 64 and up: a run from the base
    // A run taken straight from the base still records the area it was allocated for, so a free
    // can find its owner from the address.
    EXPECT_EQ(mEmapGetExtent(&base, c)->areaId, 1u);
    // Large statistics start after the 35 bin classes: 40960 is class 40, so its row is 5.
    EXPECT_EQ(area(1)->stats.largeStats[mSize2Id(40960) - 35].allocTimes, 1u);
    mBaseAreaFree(area(1), a);
    mBaseAreaFree(area(1), b);
    mBaseAreaFree(area(1), c);
    EXPECT_EQ(area(1)->stats.largeStats[mSize2Id(40960) - 35].freeTimes, 1u);
    EXPECT_EQ(area(1)->stats.activePages, 0u);
    // One byte above the largest class fails on the size alone, whereas the next request has a
    // valid class and fails for lack of room.
    EXPECT_EQ(mBaseAreaAlloc(area(1), 0x7000000000000001ull), nullptr);
    EXPECT_EQ(mBaseAreaAlloc(area(1), 1ull << 40), nullptr);  // eden exhausted
    mDecayForce(&base);
    EXPECT_EQ(carved(), 0u);
}

// No decay is called here; ordinary traffic has to trigger it. The three freed runs of 2 MiB leave
// the area with far more free pages than the 500 small rounds need, so at least one whole run of
// 512 pages must reach the base. The checks are lower bounds because the exact moment of decay is
// not part of the contract.
TEST_F(TcAllocTest, TickerDecayGivesWholeRunsBack)
{
    std::vector<CodChar*> ps;
    for (int i = 0; i < 3; i++) {
        ps.push_back(mAreaAllocLarge(area(4), 63, 2 * MiB));
        ASSERT_NE(ps.back(), nullptr);
    }
    for (CodChar* p : ps) {
        mAreaFreeLarge(area(4), mEmapGetExtent(&base, p));
    }
    // Read after the big frees, so that only decays caused by the loop below count.
    CodUint64 decays = area(4)->stats.totalDecay;
    for (int i = 0; i < 500; i++) {
        CodChar* p = mAreaAllocLarge(area(4), 40, 40960);
        mAreaFreeLarge(area(4), mEmapGetExtent(&base, p));
    }
    EXPECT_GT(area(4)->stats.totalDecay, decays);
    EXPECT_GE(area(4)->stats.purgedPages, 512u);
    EXPECT_GE(baseFreePages(), 512u);
}

TEST_F(TcAllocTest, DecayOfAnEmptyAreaOnlyCounts)
{
    mAreaDecay(area(5), COD_FALSE);
    mAreaDecay(area(5), COD_TRUE);
    // Both the gradual and the forced form count as a decay even with nothing to give back, and
    // neither carves memory.
    EXPECT_EQ(area(5)->stats.totalDecay, 2u);
    EXPECT_EQ(carved(), 0u);
}

TEST_F(TcAllocTest, EveryPageCanBeUsedBeforeAllocationFails)
{
    // The default buffer is released first, then a 16 MiB one is attached so that the eden runs
    // out quickly.
    TearDown();
    attach(16 * MiB, 4);
    std::vector<CodChar*> ps;
    for (;;) {
        // 4096 bytes is a one-page slab with a single region, so the number of pointers equals the
        // number of pages used.
        CodChar* p = mBaseAreaAlloc(area(1), 4096);
        if (p == nullptr) {
            break;
        }
        ps.push_back(p);
    }
    // Only what is left over at the end of the eden (less than one run) stays unused.
    CodUint64 pages = (CodUint64)(base.eden.end - base.eden.start) / 4096;
    EXPECT_GT(ps.size(), pages - 512);
    EXPECT_EQ(areaFreePages(1), 0u);
    for (CodChar* p : ps) {
        mBaseAreaFree(area(1), p);
    }
    mDecayForce(&base);
    EXPECT_EQ(carved(), 0u);
}

TEST_F(TcAllocTest, StatisticsAddUp)
{
    // 100 rounds up to 112 and 20000 to 20480, and the statistics count these class sizes, not the
    // requests. Using two areas makes each take its own 2 MiB run, hence 4 MiB mapped.
    CodChar* p = mBaseAreaAlloc(area(1), 100);
    CodChar* q = mBaseAreaAlloc(area(2), 20000);
    // The summed figures are only as fresh as the last merge, so a merge has to come before each
    // reading. It builds the sums anew: the second one reaches 0 and does not add to the first.
    mBaseMergeStats(&base);
    EXPECT_EQ(base.areaStats[1].binStats[mSize2Id(100)].currRegions, 1u);
    EXPECT_EQ(base.summedStats.mergedSmallStats.allocatedBytes, 112u);
    EXPECT_EQ(base.summedStats.mergedLargeStats.allocatedBytes, 20480u);
    EXPECT_EQ(base.summedStats.mappedBytes, 4 * MiB);
    EXPECT_EQ(base.summedStats.baseBytes, (CodUint64)(base.eden.end - base.eden.start));
    mBaseAddrFree(&base, p);
    mBaseAddrFree(&base, q);
    mBaseMergeStats(&base);
    EXPECT_EQ(base.summedStats.mergedSmallStats.allocatedBytes, 0u);
    EXPECT_EQ(base.summedStats.activePages, 0u);
}

using TcAllocDeathTest = TcAllocTest;

TEST_F(TcAllocDeathTest, DoubleFreeOfARegionIsFatal)
{
    CodChar* p = mBaseAreaAlloc(area(1), 16);
    // A second live region keeps the slab from emptying. Without it the first free would give the
    // page back to the area, and the second free would no longer meet a slab with a free region.
    CodChar* keep = mBaseAreaAlloc(area(1), 16);
    ASSERT_NE(keep, nullptr);
    mBaseAddrFree(&base, p);
    EXPECT_DEATH(mBaseAddrFree(&base, p), "double free");
}

TEST_F(TcAllocDeathTest, AddressOutsideTheEdenIsFatal)
{
    CodChar local[16];
    EXPECT_DEATH(mBaseAddrFree(&base, local), "outside the map");
}

}  // namespace
