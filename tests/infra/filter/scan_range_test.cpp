// Scan-range sets: narrowed by a range over a sorted block and over sorted zone maps (checked
// against a linear scan and against the zone-map bitmaps), united, and written as bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filter/oxi_filter_range.h"
#include "infra/error_fixture.h"
#include "infra/filter/range_support.h"
#include "support/filter_test_block.h"

namespace {

using Intervals = std::vector<std::pair<CodUint32, CodUint32>>;

// Appends without checking the room in the set, so callers pass at most eight intervals, ascending
// and apart. Each is half-open: {1, 3} stands for indexes 1 and 2.
CodFilterScanRangeSet setOf(const Intervals& intervals)
{
    CodFilterScanRangeSet set{};
    for (const auto& [b, e] : intervals) {
        set.ranges[set.rangeCount++] = {b, e};
    }
    return set;
}

// Reads only the first rangeCount entries, so slots left over from a set that has been narrowed do
// not show up in comparisons.
Intervals intervalsOf(const CodFilterScanRangeSet& set)
{
    Intervals out;
    for (CodUint32 i = 0; i < set.rangeCount; i++) {
        out.emplace_back(set.ranges[i].begin, set.ranges[i].end);
    }
    return out;
}

// Sorts nothing. It only declares the order the block's values already have, with 0 standing for
// descending, and it overwrites the other decode flags. A wrong direction would send the binary
// search to the wrong side.
template <typename T>
void sortedBlock(TestBlock& block, bool asc)
{
    block.vector()->decodeResultFlag = asc ? COD_FILTER_VECTOR_ASC : 0;
}

// The helpers turn a set into plain intervals, so tests can compare whole results at once. The
// ranges member owns each range a test builds, which keeps the returned pointers valid until the
// test ends.
class ScanRangeTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        filterInit(&opProc);
    }

    // Narrows a fresh set made from start, while the block is the caller's and keeps its state
    // between calls.
    Intervals values(const CodFilterRange* range, TestBlock& block, const Intervals& start)
    {
        CodFilterScanRangeSet set = setOf(start);
        EXPECT_EQ(filterSortedValues(range, block.vector(), &set), COD_SUCCESS);
        return intervalsOf(set);
    }

    // Starts from all blocks of the zone map, where min and max hold one value per block. Without
    // cover it returns the blocks that may contain a match, with cover those whose rows all match.
    Intervals blocks(CodFilterRange* range, TestBlock& min, TestBlock& max, bool cover = false)
    {
        CodFilterScanRangeSet set = setOf({{0, min.meta().valueCount}});
        CodResult rc = cover ? filterCoverSortedBlocks(range, min.vector(), max.vector(), &set)
                             : filterSortedBlocks(range, min.vector(), max.vector(), &set);
        EXPECT_EQ(rc, COD_SUCCESS);
        return intervalsOf(set);
    }

    CodFilterOpProc opProc{};
    StackDouble stack;
    ServerRanges ranges;
};

std::string i32(CodInt32 v)
{
    return bytesOf(v);
}

TEST_F(ScanRangeTest, SortedValues)
{
    TestBlock asc(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{1, 3, 3, 5, 7});
    sortedBlock<CodInt32>(asc, true);
    // Indexes 1 and 2 hold the two threes, and the 5 at index 3 is shut out by the open bound,
    // giving {1, 3}.
    EXPECT_EQ(values(ranges.section(closed(i32(3)), open(i32(5))), asc, {{0, 5}}), (Intervals{{1, 3}}));
    EXPECT_EQ(values(ranges.point(i32(3)), asc, {{0, 5}}), (Intervals{{1, 3}}));
    // An interval without a match disappears from the set; it does not stay as an empty one.
    EXPECT_EQ(values(ranges.point(i32(4)), asc, {{0, 5}}), Intervals{});
    EXPECT_EQ(values(ranges.section(open(i32(3)), inf()), asc, {{0, 5}}), (Intervals{{3, 5}}));
    // The values up to 3 are at indexes 0 to 2, but index 2 was not in the starting set and must
    // not come back. The interval {3, 5} holds only 5 and 7 and is dropped.
    EXPECT_EQ(values(ranges.section(inf(), closed(i32(3))), asc, {{0, 2}, {3, 5}}), (Intervals{{0, 2}}));
    // Five searches over the same block cost one decode.
    EXPECT_EQ(asc.decodeCalls(), 1);

    TestBlock desc(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{7, 5, 3, 3, 1});
    sortedBlock<CodInt32>(desc, false);
    // In descending order the right bound fixes where an interval begins and the left bound where
    // it ends: 5 is at index 1 and the last 3 at index 3, hence {1, 4}.
    EXPECT_EQ(values(ranges.section(closed(i32(3)), closed(i32(5))), desc, {{0, 5}}), (Intervals{{1, 4}}));
    EXPECT_EQ(values(ranges.section(open(i32(3)), inf()), desc, {{0, 5}}), (Intervals{{0, 2}}));

    std::vector<CodInt32> k(40);
    for (CodInt32 i = 0; i < 40; i++) {
        k[i] = i;
    }
    // Each value equals its index, so the result reads directly as the searched value. The
    // interval {0, 10} lies wholly below 25 and goes.
    TestBlock identity(CODEC_PLAIN, TYPE_INT32, k);
    sortedBlock<CodInt32>(identity, true);
    EXPECT_EQ(values(ranges.point(i32(25)), identity, {{0, 10}, {20, 30}}), (Intervals{{25, 26}}));

    // A fixed-scale block holds scaled integers; the bound comes as a plain number.
    TestBlock scaled(CODEC_PLAIN, TYPE_NUMBER64, std::vector<CodInt64>{-250, 100, 125, 125, 300});
    scaled.meta().typeInfo.precision = 12;
    scaled.meta().typeInfo.scale = 2;
    sortedBlock<CodInt64>(scaled, true);
    ColPlainNumber bound{};
    bound.intVal.item64[0] = 125;
    bound.scale = 2;
    // 1.25 is stored as 125, found at indexes 2 and 3.
    EXPECT_EQ(values(ranges.point(bytesOf(bound)), scaled, {{0, 5}}), (Intervals{{2, 4}}));
    // A point the scan filter kept as 10^precision (no value equals it) and sections up to and
    // from such a magnitude are searched, not refused.
    bound.intVal.item64[0] = 1000000000000ULL;
    EXPECT_TRUE(values(ranges.point(bytesOf(bound)), scaled, {{0, 5}}).empty());
    EXPECT_EQ(values(ranges.section(inf(), closed(bytesOf(bound))), scaled, {{0, 5}}), (Intervals{{0, 5}}));
    bound.negative = 1;
    EXPECT_EQ(values(ranges.section(open(bytesOf(bound)), inf()), scaled, {{0, 5}}), (Intervals{{0, 5}}));
}

// Each call must return COD_ERROR with the expected text. What the set holds after a failure is
// not checked, so callers should not count on it.
TEST_F(ScanRangeTest, SortedValuesFailures)
{
    TestBlock block(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{1, 2});
    sortedBlock<CodInt32>(block, true);
    CodFilterScanRangeSet set = setOf({{0, 2}});
    EXPECT_EQ(filterSortedValues(ranges.add(COS_RANGE_LIST, {closed(i32(1))}), block.vector(), &set), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"list range filter\" has not been implemented yet");
    EXPECT_EQ(filterSortedValues(ranges.add(static_cast<CodRangeType>(9), {closed(i32(1))}), block.vector(), &set),
              COD_ERROR);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error:  unknown range type 9");

    block.failDecode();
    EXPECT_EQ(filterSortedValues(ranges.point(i32(1)), block.vector(), &set), COD_ERROR);
    // The text of the decode failure is not compared, so the error is cleared by hand before the
    // next check.
    codCleanError();

    CodFilterRange* list = ranges.add(COS_RANGE_LIST, {closed(i32(1))});
    // The same block serves as minimum and maximum, because the refusal depends on the range's
    // type alone. The two functions report it under different names.
    EXPECT_EQ(filterSortedBlocks(list, block.vector(), block.vector(), &set), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"filterSortedBlocks with type 2\" has not been implemented yet");
    EXPECT_EQ(filterCoverSortedBlocks(list, block.vector(), block.vector(), &set), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"filterCoverBlocks with type 2\" has not been implemented yet");
}

// Every interval keeps exactly the indexes a linear scan finds in the range.
TEST_F(ScanRangeTest, SortedValuesAgreeWithLinearScan)
{
    // A fixed seed makes a failing round repeatable, and the round number is printed with the
    // mismatch.
    std::mt19937 rng(104);
    for (int round = 0; round < 200; round++) {
        // n runs from 0 to 49, so empty blocks are covered too. With only 15 different values,
        // longer blocks are full of duplicates, which is where the edges of a binary search go
        // wrong most easily.
        const CodUint32 n = rng() % 50;
        std::vector<CodInt64> v(n);
        for (auto& x : v) {
            x = static_cast<CodInt64>(rng() % 15);
        }
        const bool asc = rng() % 2 == 0;
        std::sort(v.begin(), v.end());
        if (!asc) {
            std::reverse(v.begin(), v.end());
        }
        TestBlock block(CODEC_PLAIN, TYPE_INT64, v);
        sortedBlock<CodInt64>(block, asc);
        // One bound in five is infinite. The others run from -1 to 15, one step outside the values
        // 0 to 14 on both sides. The two sides are drawn independently, so the left may exceed the
        // right; such a range must select nothing.
        auto bound = [&]() {
            Bound b = rng() % 5 == 0 ? inf() : Bound{bytesOf(static_cast<CodInt64>(rng() % 17) - 1), rng() % 2 == 0};
            return b;
        };
        Bound l = bound();
        Bound r = bound();
        CodFilterRange* range = ranges.section(l, r);
        Intervals start;
        // Builds up to three ascending intervals. Setting at to e + 1 leaves at least one index
        // between neighbours, so they never touch. When b reaches n or more, e is cut to n,
        // nothing is added and the loop ends.
        for (CodUint32 at = 0; at < n && start.size() < 3;) {
            CodUint32 b = at + rng() % 5;
            CodUint32 e = std::min<CodUint32>(n, b + 1 + rng() % 20);
            if (b < e) {
                start.emplace_back(b, e);
            }
            at = e + 1;
        }
        auto inRange = [&](CodInt64 x) {
            CodInt64 lv;
            CodInt64 rv;
            // An infinite bound has no value to read, so 0 bytes are copied and lv stays unset.
            // The infinite test comes first in the conditions below, so it is not used then.
            std::memcpy(&lv, l.bytes.data(), l.infinite ? 0 : 8);
            std::memcpy(&rv, r.bytes.data(), r.infinite ? 0 : 8);
            bool okLeft = l.infinite || (l.closed ? x >= lv : x > lv);
            bool okRight = r.infinite || (r.closed ? x <= rv : x < rv);
            return okLeft && okRight;
        };
        Intervals expected;
        for (const auto& [b, e] : start) {
            // The two start crossed over. If no index matches, first stays at e and last at b, and
            // the interval is left out. In sorted data the matches are contiguous, so the first
            // and last one describe them completely.
            CodUint32 first = e;
            CodUint32 last = b;
            for (CodUint32 i = b; i < e; i++) {
                if (inRange(v[i])) {
                    first = std::min(first, i);
                    last = std::max(last, i + 1);
                }
            }
            if (first < last) {
                expected.emplace_back(first, last);
            }
        }
        EXPECT_EQ(values(range, block, start), expected) << "round " << round;
    }
}

TEST_F(ScanRangeTest, SortedBlocks)
{
    // Block i spans 10 * i to 10 * i + 9.
    TestBlock min(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{0, 10, 20, 30, 40});
    TestBlock max(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{9, 19, 29, 39, 49});
    sortedBlock<CodInt32>(min, true);
    sortedBlock<CodInt32>(max, true);
    // 15 falls into block 1 and 25 into block 2, so both may hold matches although neither matches
    // completely.
    EXPECT_EQ(blocks(ranges.section(closed(i32(15)), closed(i32(25))), min, max), (Intervals{{1, 3}}));
    EXPECT_EQ(blocks(ranges.point(i32(20)), min, max), (Intervals{{2, 3}}));
    // No integer block can help here: the maximum 9 of block 0 is not above 9, and the minimum 10
    // of block 1 is not below 10.
    EXPECT_EQ(blocks(ranges.section(open(i32(9)), open(i32(10))), min, max), Intervals{});
    EXPECT_EQ(blocks(ranges.section(closed(i32(10)), closed(i32(29))), min, max, true), (Intervals{{1, 3}}));
    // Block 1 begins at 10, below the bound, so coverage starts at block 2. The POINT 20 in the
    // next check covers nothing, because block 2 reaches from 20 to 29.
    EXPECT_EQ(blocks(ranges.section(closed(i32(11)), inf()), min, max, true), (Intervals{{2, 5}}));
    EXPECT_EQ(blocks(ranges.point(i32(20)), min, max, true), Intervals{});

    TestBlock dmin(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{40, 30, 20, 10, 0});
    TestBlock dmax(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{49, 39, 29, 19, 9});
    sortedBlock<CodInt32>(dmin, false);
    sortedBlock<CodInt32>(dmax, false);
    // Block 2 spans 20 to 29 and block 3 spans 10 to 19, so the same range selects {2, 4} in
    // descending order.
    EXPECT_EQ(blocks(ranges.section(closed(i32(15)), closed(i32(25))), dmin, dmax), (Intervals{{2, 4}}));
    EXPECT_EQ(blocks(ranges.section(inf(), closed(i32(39))), dmin, dmax, true), (Intervals{{1, 5}}));
}

TEST_F(ScanRangeTest, SortedBlocksCutTo128Bytes)
{
    // A zone-map entry of 128 bytes may be the beginning of a longer value, so its true value can
    // be greater than what is stored. Selecting has to keep such a block when in doubt, and
    // covering has to leave it out.
    const std::string p128(128, 'k');
    TestBlock min(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{"a", "j", p128, "x"});
    TestBlock max(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{"b", p128, p128, "z"});
    sortedBlock<int>(min, true);
    sortedBlock<int>(max, true);
    // A POINT of exactly 128 bytes is compared whole; 200 bytes on its first 128.
    EXPECT_EQ(blocks(ranges.point(p128), min, max), (Intervals{{1, 3}}));
    EXPECT_EQ(blocks(ranges.point(p128 + std::string(72, 'q')), min, max), (Intervals{{1, 3}}));
    // Blocks 1 and 2 have a maximum equal to the open bound. They stay because the real maximum
    // may go on past 128 bytes and so lie above it.
    EXPECT_EQ(blocks(ranges.section(open(p128), inf()), min, max), (Intervals{{1, 4}}));
    // Cover: a 128-byte POINT covers nothing; a closed 128-byte right bound is strict.
    EXPECT_EQ(blocks(ranges.point(p128), min, max, true), Intervals{});
    EXPECT_EQ(blocks(ranges.section(closed("a"), closed(p128)), min, max, true), (Intervals{{0, 1}}));
    // At 127 bytes the maximum was not cut, so being equal to a closed bound is enough and block 1
    // is covered. With the 128-byte maximum above, only block 0 was.
    const std::string p127(127, 'k');
    TestBlock max127(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{"b", p127, "l", "z"});
    sortedBlock<int>(max127, true);
    EXPECT_EQ(blocks(ranges.section(closed("a"), closed(p127)), min, max127, true), (Intervals{{0, 2}}));
}

TEST_F(ScanRangeTest, SortedFixedLengthCutBoundsAreUndecided)
{
    const std::string a128(128, 'a');
    TestBlock min(CODEC_PLAIN, TYPE_FIXED_BYTES, std::vector<std::string>{"a", a128, "b"});
    TestBlock max(CODEC_PLAIN, TYPE_FIXED_BYTES, std::vector<std::string>{"a", a128, "b"});
    sortedBlock<int>(min, true);
    sortedBlock<int>(max, true);
    // Block 1 may truly hold a*128 + 0x01, below the bound.
    EXPECT_EQ(blocks(ranges.section(inf(), closed(a128 + "\x10")), min, max), (Intervals{{0, 2}}));
    EXPECT_EQ(blocks(ranges.point(a128 + "\x01"), min, max), (Intervals{{1, 2}}));
    // Block 1 is left out because its bounds are cut, although everything beginning with a sorts
    // below z. One starting interval can thus become two, even over sorted zone maps.
    EXPECT_EQ(blocks(ranges.section(inf(), closed("z")), min, max, true), (Intervals{{0, 1}, {2, 3}}));
}

// Over random sorted zone maps the narrowed set is exactly the zone-map bitmap.
TEST_F(ScanRangeTest, SortedBlocksAgreeWithZoneMaps)
{
    std::mt19937 rng(33);
    for (int round = 0; round < 150; round++) {
        const CodUint32 n = 1 + rng() % 90;
        std::vector<CodInt32> mins(n);
        std::vector<CodInt32> maxs(n);
        CodInt32 at = static_cast<CodInt32>(rng() % 5);
        // Blocks are 0 to 3 wide and the next one starts 0 to 2 above the last maximum. Some
        // therefore hold a single value, and neighbours may share a boundary value.
        for (CodUint32 b = 0; b < n; b++) {
            mins[b] = at;
            maxs[b] = at + static_cast<CodInt32>(rng() % 4);
            at = maxs[b] + static_cast<CodInt32>(rng() % 3);
        }
        TestBlock min(CODEC_PLAIN, TYPE_INT32, mins);
        TestBlock max(CODEC_PLAIN, TYPE_INT32, maxs);
        sortedBlock<CodInt32>(min, true);
        sortedBlock<CodInt32>(max, true);
        auto bound = [&]() {
            // After the loop at is no lower than the last maximum, so bounds from -1 to at + 1
            // reach past both ends of the zone maps.
            return rng() % 6 == 0 ? inf() : Bound{i32(static_cast<CodInt32>(rng() % (at + 3)) - 1), rng() % 2 == 0};
        };
        CodFilterRange* range = rng() % 4 == 0 ? ranges.point(i32(static_cast<CodInt32>(rng() % (at + 2))))
                                               : ranges.section(bound(), bound());
        if (range->type == COS_RANGE_SECTION && range->values[0].infinite && range->values[1].infinite) {
            continue;
        }
        for (bool cover : {false, true}) {
            // Rounded up to whole words: 64 blocks take one word, 65 take two. With up to 90
            // blocks both sizes occur.
            std::vector<CodUint64> zoneBits((n + 63) / 64);
            BitmapParam bp{static_cast<CodUint32>(zoneBits.size()), zoneBits.data()};
            ASSERT_EQ(cover ? filterCoverZoneMap(&opProc, stack.get(), range, min.vector(), max.vector(), &bp)
                            : filterZoneMap(&opProc, stack.get(), range, min.vector(), max.vector(), &bp),
                      COD_SUCCESS);
            CodFilterScanRangeSet set = setOf({{0, n}});
            ASSERT_EQ(cover ? filterCoverSortedBlocks(range, min.vector(), max.vector(), &set)
                            : filterSortedBlocks(range, min.vector(), max.vector(), &set),
                      COD_SUCCESS);
            std::vector<CodUint64> setBitsWords(zoneBits.size());
            filterScanRange2Bitmap(&set, setBitsWords.data(), static_cast<CodUint32>(setBitsWords.size()));
            EXPECT_EQ(setBits(setBitsWords.data(), n), setBits(zoneBits.data(), n))
                << "round " << round << (cover ? " cover" : " select");
        }
    }
}

TEST_F(ScanRangeTest, Union)
{
    // The union is written into the left set, and the right one is only read.
    auto unite = [](const Intervals& l, const Intervals& r) {
        CodFilterScanRangeSet left = setOf(l);
        CodFilterScanRangeSet right = setOf(r);
        filterScanRangeOr(&left, &right);
        return intervalsOf(left);
    };
    EXPECT_EQ(unite({{0, 10}}, {{5, 20}}), (Intervals{{0, 20}}));
    // Intervals are half-open, so {0, 10} and {10, 15} have no gap between them and must become
    // one, in either order of the arguments.
    EXPECT_EQ(unite({{0, 10}}, {{10, 15}}), (Intervals{{0, 15}}));
    EXPECT_EQ(unite({{10, 15}}, {{0, 10}}), (Intervals{{0, 15}}));
    EXPECT_EQ(unite({}, {{3, 4}, {8, 9}}), (Intervals{{3, 4}, {8, 9}}));
    EXPECT_EQ(unite({{3, 4}, {8, 9}}, {}), (Intervals{{3, 4}, {8, 9}}));
    EXPECT_EQ(unite({}, {}), Intervals{});
    // Every interval the result touches joins it, so no row is read twice.
    EXPECT_EQ(unite({{0, 100}}, {{10, 20}, {30, 40}}), (Intervals{{0, 100}}));
    // A chain: {0, 5} meets {4, 31}, whose end then reaches {30, 40}. The joined end has to be
    // compared again with the other side before the interval is closed.
    EXPECT_EQ(unite({{0, 5}, {30, 40}}, {{4, 31}, {50, 60}}), (Intervals{{0, 40}, {50, 60}}));

    // Sixteen apart intervals: the closest neighbours join until eight are left.
    Intervals l;
    Intervals r;
    // Neighbours are mostly 8 apart. For i = 3 the right interval moves from 70 to 75, which
    // leaves a gap of 13 before it and only 3 up to {80, 82}.
    for (CodUint32 i = 0; i < 8; i++) {
        l.emplace_back(20 * i, 20 * i + 2);
        r.emplace_back(20 * i + 10 + (i == 3 ? 5 : 0), 20 * i + 12 + (i == 3 ? 5 : 0));
    }
    Intervals got = unite(l, r);
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i + 1 < got.size(); i++) {
        EXPECT_LT(got[i].second, got[i + 1].first);
    }
    // Joining across a gap may add rows but must not lose any, so each input interval has to lie
    // inside one interval of the result. Which neighbours were joined is not pinned down.
    for (const Intervals* side : {&l, &r}) {
        for (const auto& one : *side) {
            EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                                    [&](auto g) { return g.first <= one.first && one.second <= g.second; }));
        }
    }
}

// The union's bitmap is the OR of both bitmaps, in ascending intervals that never touch.
TEST_F(ScanRangeTest, UnionAgreesWithBitmapOr)
{
    std::mt19937 rng(17);
    // At most four intervals per set, so a union has at most eight and never needs to join
    // intervals that lie apart. Only for that reason can the result be required to equal the
    // bitwise OR exactly. The highest possible end is 119, well inside the four words used.
    auto randomSet = [&]() {
        Intervals out;
        CodUint32 at = rng() % 10;
        const CodUint32 count = rng() % 5;
        for (CodUint32 i = 0; i < count; i++) {
            CodUint32 e = at + 1 + rng() % 20;
            out.emplace_back(at, e);
            at = e + 1 + rng() % 10;
        }
        return out;
    };
    for (int round = 0; round < 300; round++) {
        CodFilterScanRangeSet left = setOf(randomSet());
        const CodFilterScanRangeSet right = setOf(randomSet());
        CodUint64 a[4];
        CodUint64 b[4];
        // Both bitmaps are taken before the union, which overwrites left. The arrays need no
        // initial value, since every word passed is written.
        filterScanRange2Bitmap(&left, a, 4);
        filterScanRange2Bitmap(&right, b, 4);
        filterScanRangeOr(&left, &right);
        CodUint64 u[4];
        filterScanRange2Bitmap(&left, u, 4);
        for (int w = 0; w < 4; w++) {
            EXPECT_EQ(u[w], a[w] | b[w]) << "round " << round;
        }
        for (CodUint32 i = 0; i + 1 < left.rangeCount; i++) {
            // Strictly less: intervals that merely touch should have been joined.
            EXPECT_LT(left.ranges[i].end, left.ranges[i + 1].begin);
        }
    }
}

TEST_F(ScanRangeTest, BitmapAndSearchability)
{
    CodFilterScanRangeSet set = setOf({{0, 3}, {62, 66}});
    // All bits start set, to show that the call clears what lies outside the intervals. {62, 66}
    // crosses a word border: bits 62 and 63 of the first word, bits 0 and 1 of the second. The
    // third word is beyond the count of 2 and must keep its bits.
    CodUint64 words[3] = {~0ULL, ~0ULL, ~0ULL};
    filterScanRange2Bitmap(&set, words, 2);
    EXPECT_EQ(words[0], 0x7ULL | (3ULL << 62));
    EXPECT_EQ(words[1], 0x3ULL);
    EXPECT_EQ(words[2], ~0ULL);

    CosCodecMeta meta{};
    meta.typeInfo.codecType = CODEC_PLAIN;
    meta.typeInfo.dataType = TYPE_INT16;
    EXPECT_FALSE(canBlockBsFilter(&meta));
    meta.typeInfo.dataType = TYPE_INT32;
    EXPECT_TRUE(canBlockBsFilter(&meta));
    meta.typeInfo.dataType = TYPE_NUMBER128;
    EXPECT_TRUE(canBlockBsFilter(&meta));
    // dataType is still TYPE_NUMBER128, which was searchable under CODEC_PLAIN, so a COD_FALSE
    // here is due to the codec alone.
    for (CosCodecType codec : {CODEC_DICT, CODEC_DICT_PLAIN, CODEC_DICT_AUX, CODEC_NUMBER}) {
        meta.typeInfo.codecType = codec;
        EXPECT_FALSE(canBlockBsFilter(&meta)) << codec;
    }
    EXPECT_FALSE(canBlockBsFilter(nullptr));
}

}  // namespace
