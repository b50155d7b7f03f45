// Size classes, the size and page-size tables, and tag quotas.
#include <gtest/gtest.h>

#include "memory/tc_alloc/oxi_mem_size_class.h"
#include "memory/tc_alloc/oxi_mem_tag.h"

namespace {

// Builds the size class tables once for the suite and checks them against values written out by
// hand, then against each other through the lookup functions. The later tests cover tag quotas,
// where a child group draws from its parent in steps and a merge hands everything back. The class
// tests read both the suite's own data and the global tables that the same startup fills.
class SizeClassTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mSizeClassStartup(&data); }
    static MemSizeClassData data;
};

MemSizeClassData SizeClassTest::data;

TEST_F(SizeClassTest, CountsAndLimits)
{
    EXPECT_EQ(data.sizeClassCount, 231u);
    EXPECT_EQ(data.binCount, 35u);
    EXPECT_EQ(data.lookupBins, 28u);
    EXPECT_EQ(data.pageSizeCount, 199u);
    EXPECT_EQ(data.largeMinLg, 14u);
    EXPECT_EQ(data.lookupMaxSize, 4096u);
    EXPECT_EQ(data.smallMaxSize, 14336u);
    EXPECT_EQ(data.largeMinSize, 16384u);
    EXPECT_EQ(data.largeMaxSize, 0x7000000000000000ull);
    // Both tables have one entry past the last class, holding the largest size plus one page.
    // Rounding an oversized request up lands there instead of reading beyond the table.
    EXPECT_EQ(gId2SizeTab[231], 0x7000000000001000ull);
    EXPECT_EQ(gPageSizeId2SizeTab[199], 0x7000000000001000ull);
    EXPECT_EQ(gId2SizeTab[230], 0x7000000000000000ull);
}

TEST_F(SizeClassTest, BinClassesAsListed)
{
    struct Bin {
        CodUint64 size;
        CodUint32 pages;
        CodUint32 regions;
    };
    // Each slab is the smallest number of whole pages that the regions fill without a remainder,
    // except that 8192 and up follow the same rule with few regions: 80 bytes need 5 pages, and
    // 20480 / 80 gives 256 regions.
    const Bin bins[35] = {{16, 1, 256},   {32, 1, 128},   {48, 3, 256},  {64, 1, 64},    {80, 5, 256},
                          {96, 3, 128},   {112, 7, 256},  {128, 1, 32},  {160, 5, 128},  {192, 3, 64},
                          {224, 7, 128},  {256, 1, 16},   {320, 5, 64},  {384, 3, 32},   {448, 7, 64},
                          {512, 1, 8},    {640, 5, 32},   {768, 3, 16},  {896, 7, 32},   {1024, 1, 4},
                          {1280, 5, 16},  {1536, 3, 8},   {1792, 7, 16}, {2048, 1, 2},   {2560, 5, 8},
                          {3072, 3, 4},   {3584, 7, 8},   {4096, 1, 1},  {5120, 5, 4},   {6144, 3, 2},
                          {7168, 7, 4},   {8192, 2, 1},   {10240, 5, 2}, {12288, 3, 1},  {14336, 7, 2}};
    for (CodUint32 i = 0; i < 35; i++) {
        const MemSizeClass& sc = data.sizeClasses[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(sc.isBin);
        EXPECT_EQ(sc.size, bins[i].size);
        EXPECT_EQ(sc.slabPages, bins[i].pages);
        EXPECT_EQ(sc.regionCount, bins[i].regions);
        // The bitmap is counted in 64-bit words: 128 regions take 2 words, and 64 or fewer take 1.
        EXPECT_EQ(sc.bitmapSize, bins[i].regions > 64 ? (bins[i].regions + 63) / 64 : 1u);
    }
    EXPECT_FALSE(data.sizeClasses[35].isBin);
    // The first class that is not a bin. From here on there are four classes to each doubling, so
    // 16384 is class 35, 32768 is class 39 and 40960 follows as class 40.
    EXPECT_EQ(data.sizeClasses[35].size, 16384u);
    EXPECT_EQ(data.sizeClasses[39].size, 32768u);
    EXPECT_EQ(data.sizeClasses[40].size, 40960u);
    EXPECT_EQ(data.sizeClasses[63].size, 2097152u);
    EXPECT_EQ(data.sizeClasses[64].size, 2621440u);
}

TEST_F(SizeClassTest, SizeToClass)
{
    struct Case {
        CodUint64 size;
        CodUint32 id;
    };
    // The pairs sit on both sides of class borders. Sizes above the largest class give 231, the
    // class count itself, and the huge values check that rounding up does not wrap round to a
    // small class.
    const Case cases[] = {{1, 0},          {16, 0},          {17, 1},           {145, 8},        {160, 8},
                          {4096, 27},      {4097, 28},       {5120, 28},        {5121, 29},      {14336, 34},
                          {14337, 35},     {2097152, 63},    {2097153, 64},     {0x7000000000000000ull, 230},
                          {0x7000000000000001ull, 231},      {~0ull, 231},      {1ull << 63, 231}};
    for (const Case& c : cases) {
        EXPECT_EQ(mSize2Id(c.size), c.id) << c.size;
    }
    EXPECT_EQ(gSize2IdLookupTab[0], 0);
    EXPECT_EQ(gSize2IdLookupTab[1], 0);
    // The lookup index is the size in 16-byte units, rounded up: 145 to 160 bytes give index 10,
    // which is class 8.
    EXPECT_EQ(gSize2IdLookupTab[10], 8);
    // Every size maps to the least class that holds it.
    for (CodUint64 s = 1; s <= 70000; s++) {
        CodUint32 id = mSize2Id(s);
        ASSERT_GE(mSizeFromId(id), s);
        // The class below must be too small, or the result was not the least one. Class 0 has none
        // below it, and testing it first keeps id - 1 from wrapping.
        ASSERT_TRUE(id == 0 || mSizeFromId(id - 1) < s) << s;
    }
}

TEST_F(SizeClassTest, ComputedClassesAgreeWithTheBuiltOnes)
{
    // The first classes are computed rather than looked up: ids and sizes must be the ones the
    // startup built, on both sides of the computed range, and 0 must take the first class.
    for (CodUint64 s = 0; s <= MEM_LOOKUP_MAX_SIZE; s++) {
        ASSERT_EQ(mSize2Id(s), gSize2IdLookupTab[(s + 15) >> 4]) << s;
    }
    for (CodUint32 id = 0; id < MEM_SIZE_CLASS_COUNT; id++) {
        ASSERT_EQ(mSizeFromId(id), data.sizeClasses[id].size) << id;
    }
    // The id one past the last class is also valid here and gives the sentinel size.
    EXPECT_EQ(mSizeFromId(MEM_SIZE_CLASS_COUNT), MEM_LARGE_MAX_SIZE + MEM_PAGE_SIZE);
}

TEST_F(SizeClassTest, PageSizeFloorAndCeil)
{
    // 20000 lies between the page sizes 16384 and 20480, so floor and ceil pick one each; an exact
    // page size such as 4096 maps to itself. A size below one page comes back from floor
    // unchanged.
    EXPECT_EQ(mSize2PageSizeFloor(20000), 16384u);
    EXPECT_EQ(mSize2PageSizeCeil(20000), 20480u);
    EXPECT_EQ(mSize2PageSizeCeil(4096), 4096u);
    EXPECT_EQ(mSize2PageSizeFloor(100), 100u);
    EXPECT_EQ(mSize2PageSizeFloor(12287), 8192u);
    EXPECT_EQ(mSize2PageSizeCeil(8193), 12288u);
    EXPECT_EQ(mSize2PageSizeFloor(0x7000000000000005ull), 0x7000000000000000ull);
    EXPECT_EQ(mSize2PageSizeCeil(0x7000000000000001ull), 0x7000000000001000ull);
    EXPECT_EQ(gPageSizeId2SizeTab[0], 4096u);
    EXPECT_EQ(gPageSizeId2SizeTab[1], 8192u);
    EXPECT_EQ(gPageSizeId2SizeTab[2], 12288u);
    EXPECT_EQ(gPageSizeId2SizeTab[3], 16384u);
    EXPECT_EQ(gPageSizeId2SizeTab[4], 20480u);
    EXPECT_EQ(gId2PageSizeIdCeilTab[27], 0);
    EXPECT_EQ(gId2PageSizeIdCeilTab[31], 1);
    EXPECT_EQ(gId2PageSizeIdCeilTab[36], 4);
    EXPECT_EQ(gId2PageSizeIdCeilTab[230], 198);
    EXPECT_EQ(gId2PageSizeIdCeilTab[28], 0);  // 5120 is no page size
    for (CodUint32 i = 0; i < 199; i++) {
        // The index must hold over the whole span of a page size, from the size itself up to one
        // page before the next. For i = 198 the next one is the sentinel entry.
        EXPECT_EQ(mPageSizeIndex(gPageSizeId2SizeTab[i]), i);
        EXPECT_EQ(mPageSizeIndex(gPageSizeId2SizeTab[i + 1] - 4096), i);
    }
}

TEST(MemTagTest, Names)
{
    EXPECT_STREQ(mTagGetName(MEM_TAG_OTHERS), "OTHERS");
    EXPECT_STREQ(mTagGetName(MEM_TAG_APP_MEM_INIT), "APP MEM INIT");
    EXPECT_STREQ(mTagGetName(MEM_TAG_APP_MEM_EXTEND), "APP MEM EXTEND");
    EXPECT_STREQ(mTagGetName(MEM_TAG_PQ_POOL), "PQ POOL");
}

TEST(MemTagTest, ChildDrawsInStepsAndRespectsItsLimit)
{
    MemTagQuotaGroup root;
    mTagInitRoot(&root);
    MemTagQuotaGroup child{};
    child.parent = &root;
    // The limit allows two steps of 32768 and no more.
    child.quotas[MEM_TAG_APP_MEM_INIT].limit = 65536;

    EXPECT_TRUE(mTagAllocMem(&child, MEM_TAG_APP_MEM_INIT, 100));
    const MemTagQuota& q = child.quotas[MEM_TAG_APP_MEM_INIT];
    // A request for 100 bytes draws a whole step of 32768 from the parent, so the parent loses the
    // step and not 100. The child keeps 32768 - 100 = 32668 for later requests. q is a reference,
    // so the checks further down see the current values.
    EXPECT_EQ(q.maxQuota, 32768);
    EXPECT_EQ(q.quota, 32668);
    EXPECT_EQ(root.quotas[MEM_TAG_APP_MEM_INIT].quota, MEM_TAG_UNLIMITED - 32768);

    // 65536 more would take maxQuota to 98304, past the limit: refused, parent untouched.
    EXPECT_FALSE(mTagAllocMem(&child, MEM_TAG_APP_MEM_INIT, 65536));
    EXPECT_EQ(root.quotas[MEM_TAG_APP_MEM_INIT].quota, MEM_TAG_UNLIMITED - 32768);
    EXPECT_EQ(q.quota, 32668);
    EXPECT_EQ(q.totalAllocTimes, 1u);

    // The free only returns the 100 bytes to the child. It is the merge that gives the drawn step
    // back to the parent, adds the child's counters to the parent's and clears them.
    mTagFreeMem(&child, MEM_TAG_APP_MEM_INIT, 100);
    mTagMerge(&child);
    EXPECT_EQ(q.quota, 0);
    EXPECT_EQ(q.maxQuota, 0);
    EXPECT_EQ(q.totalAllocTimes, 0u);
    EXPECT_EQ(root.quotas[MEM_TAG_APP_MEM_INIT].quota, MEM_TAG_UNLIMITED);
    EXPECT_EQ(root.quotas[MEM_TAG_APP_MEM_INIT].totalAllocTimes, 1u);
    EXPECT_EQ(root.quotas[MEM_TAG_APP_MEM_INIT].totalFreeSize, 100u);
}

TEST(MemTagTest, RootRefusesOnlyWhenExhausted)
{
    MemTagQuotaGroup root;
    mTagInitRoot(&root);
    for (int i = 0; i < 1000; i++) {
        ASSERT_TRUE(mTagAllocMem(&root, MEM_TAG_PQ_POOL, 1ll << 40));
    }
    // Setting the quota by hand puts it at the border: 11 is refused and leaves the 10 untouched,
    // while exactly 10 succeeds.
    root.quotas[MEM_TAG_OTHERS].quota = 10;
    EXPECT_FALSE(mTagAllocMem(&root, MEM_TAG_OTHERS, 11));
    EXPECT_EQ(root.quotas[MEM_TAG_OTHERS].quota, 10);
    EXPECT_TRUE(mTagAllocMem(&root, MEM_TAG_OTHERS, 10));
    EXPECT_EQ(root.quotas[MEM_TAG_OTHERS].totalAllocSize, 10u);
}

}  // namespace
