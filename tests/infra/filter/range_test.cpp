// One range evaluated over a block, over a zone map and over a single value: the bits, the
// temporary bitmap's life on the caller's stack, the 128-byte cuts of stored bounds, the errors of
// range types, and the first-match rule of filterDefault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "filter/oxi_filter_internal.h"
#include "filter/oxi_filter_range.h"
#include "utils/oxi_simd.h"
#include "infra/error_fixture.h"
#include "infra/filter/range_support.h"
#include "support/counting_alloc.h"
#include "support/filter_test_block.h"

namespace {

std::vector<CodInt32> iota(CodInt32 n)
{
    std::vector<CodInt32> v(n);
    for (CodInt32 i = 0; i < n; i++) {
        v[i] = i;
    }
    return v;
}

std::vector<CodUint32> indexes(CodUint32 from, CodUint32 to)
{
    std::vector<CodUint32> v;
    for (CodUint32 i = from; i < to; i++) {
        v.push_back(i);
    }
    return v;
}

class RangeTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        filterInit(&opProc);
        // Bounded sections AND their two halves through the installed bitmap variant.
        filterSetSimdType(getX86MachineSimdType());
    }

    // The bits of a range over the block, with the bitmap prefilled so stale bits would show.
    std::vector<CodUint32> values(CodFilterRange* range, TestBlock& block)
    {
        const CodUint32 n = block.meta().valueCount;
        std::vector<CodUint64> bits((n + 63) / 64 + 1, ~0ULL);
        EXPECT_EQ(filterValues(&opProc, stack.get(), range, block.vector(), static_cast<CodUint32>(bits.size() - 1),
                               bits.data()),
                  COD_SUCCESS);
        return setBits(bits.data(), n);
    }

    std::vector<CodUint32> zone(CodFilterRange* range, TestBlock& min, TestBlock& max, bool cover = false)
    {
        const CodUint32 n = min.meta().valueCount;
        std::vector<CodUint64> bits((n + 63) / 64, ~0ULL);
        BitmapParam bp{static_cast<CodUint32>(bits.size()), bits.data()};
        CodResult rc = cover ? filterCoverZoneMap(&opProc, stack.get(), range, min.vector(), max.vector(), &bp)
                             : filterZoneMap(&opProc, stack.get(), range, min.vector(), max.vector(), &bp);
        EXPECT_EQ(rc, COD_SUCCESS);
        EXPECT_EQ(stack.top(), 0u);
        return setBits(bits.data(), n);
    }

    CodFilterOpProc opProc{};
    StackDouble stack;
    ServerRanges ranges;
};

TEST_F(RangeTest, BlockRangesAndTheirTemporaryBitmap)
{
    TestBlock block(CODEC_PLAIN, TYPE_INT32, iota(100));
    EXPECT_EQ(values(ranges.point(bytesOf<CodInt32>(42)), block), std::vector<CodUint32>{42});
    EXPECT_EQ(stack.allocations, 0);

    // One bound infinite: one comparison straight into the result, no temporary bitmap.
    EXPECT_EQ(values(ranges.section(inf(), closed(bytesOf<CodInt32>(5))), block), indexes(0, 6));
    EXPECT_EQ(values(ranges.section(open(bytesOf<CodInt32>(90)), inf()), block), indexes(91, 100));
    EXPECT_EQ(stack.allocations, 0);
    EXPECT_EQ(stack.saves, 0);

    // Both finite: one temporary bitmap, the mark restored afterwards.
    EXPECT_EQ(values(ranges.section(closed(bytesOf<CodInt32>(10)), open(bytesOf<CodInt32>(20))), block),
              indexes(10, 20));
    EXPECT_EQ(values(ranges.section(open(bytesOf<CodInt32>(63)), closed(bytesOf<CodInt32>(65))), block),
              (std::vector<CodUint32>{64, 65}));
    EXPECT_EQ(stack.allocations, 2);
    EXPECT_EQ(stack.saves, 2);
    EXPECT_EQ(stack.restores, 2);
    EXPECT_EQ(stack.top(), 0u);
    EXPECT_TRUE(values(ranges.section(open(bytesOf<CodInt32>(20)), open(bytesOf<CodInt32>(21))), block).empty());
}

TEST_F(RangeTest, FailuresRestoreTheMarkAndKeepTheAllocatorError)
{
    TestBlock block(CODEC_PLAIN, TYPE_INT32, iota(10));
    CodFilterRange* section = ranges.section(closed(bytesOf<CodInt32>(1)), closed(bytesOf<CodInt32>(3)));
    CodUint64 word = 0;

    stack.refuse();
    EXPECT_EQ(filterValues(&opProc, stack.get(), section, block.vector(), 1, &word), COD_ERROR);
    EXPECT_EQ(stack.restores, 1);
    EXPECT_EQ(stack.top(), 0u);
    ASSERT_GE(codGetErrorStackDepth(), 2u);
    EXPECT_EQ(codGetSpecifiedError(codGetErrorStackDepth() - 2)->code, static_cast<CodUint32>(ERR_CMM_OUT_OF_MEMORY));
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unexpected null pointer");

    StackDouble fresh;
    TestBlock broken(CODEC_PLAIN, TYPE_INT32, iota(10));
    broken.failDecode();
    EXPECT_EQ(filterValues(&opProc, fresh.get(), section, broken.vector(), 1, &word), COD_ERROR);
    EXPECT_EQ(fresh.saves, 1);
    EXPECT_EQ(fresh.restores, 1);
    EXPECT_EQ(fresh.top(), 0u);
    codCleanError();
}

TEST_F(RangeTest, RangeTypeErrors)
{
    TestBlock block(CODEC_PLAIN, TYPE_INT32, iota(10));
    CodUint64 word = 0;
    BitmapParam bp{1, &word};
    CodFilterRange* list = ranges.add(COS_RANGE_LIST, {closed(bytesOf<CodInt32>(1))});
    EXPECT_EQ(filterValues(&opProc, stack.get(), list, block.vector(), 1, &word), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"list range filter\" has not been implemented yet");
    EXPECT_EQ(filterZoneMap(&opProc, stack.get(), list, block.vector(), block.vector(), &bp), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"filterBlocks with type 2\" has not been implemented yet");
    EXPECT_EQ(filterCoverZoneMap(&opProc, stack.get(), list, block.vector(), block.vector(), &bp), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"filterCoverBlocks with type 2\" has not been implemented yet");

    CodFilterRange* odd = ranges.add(static_cast<CodRangeType>(7), {closed(bytesOf<CodInt32>(1))});
    EXPECT_EQ(filterValues(&opProc, stack.get(), odd, block.vector(), 1, &word), COD_ERROR);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error:  unknown range type 7");
    EXPECT_EQ(filterZoneMap(&opProc, stack.get(), odd, block.vector(), block.vector(), &bp), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"filterBlocks with type 7\" has not been implemented yet");
}

TEST_F(RangeTest, ZoneMapSelectsAndCoversBlocks)
{
    // Blocks of ten: block b holds 10b to 10b + 9.
    TestBlock min(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{0, 10, 20, 30, 40});
    TestBlock max(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{9, 19, 29, 39, 49});
    auto i32 = [](CodInt32 v) { return bytesOf(v); };
    EXPECT_EQ(zone(ranges.point(i32(15)), min, max), std::vector<CodUint32>{1});
    EXPECT_EQ(zone(ranges.point(i32(20)), min, max), std::vector<CodUint32>{2});
    EXPECT_EQ(zone(ranges.section(closed(i32(19)), open(i32(21))), min, max), (std::vector<CodUint32>{1, 2}));
    EXPECT_EQ(zone(ranges.section(open(i32(19)), open(i32(20))), min, max), std::vector<CodUint32>{});
    EXPECT_EQ(zone(ranges.section(inf(), open(i32(10))), min, max), std::vector<CodUint32>{0});
    EXPECT_EQ(zone(ranges.section(open(i32(39)), inf()), min, max), std::vector<CodUint32>{4});

    EXPECT_EQ(zone(ranges.section(closed(i32(10)), closed(i32(29))), min, max, true), (std::vector<CodUint32>{1, 2}));
    EXPECT_EQ(zone(ranges.section(open(i32(10)), closed(i32(29))), min, max, true), std::vector<CodUint32>{2});
    EXPECT_EQ(zone(ranges.section(closed(i32(10)), open(i32(29))), min, max, true), std::vector<CodUint32>{1});
    EXPECT_EQ(zone(ranges.section(inf(), closed(i32(19))), min, max, true), (std::vector<CodUint32>{0, 1}));
    EXPECT_EQ(zone(ranges.section(closed(i32(30)), inf()), min, max, true), (std::vector<CodUint32>{3, 4}));
    EXPECT_EQ(zone(ranges.point(i32(15)), min, max, true), std::vector<CodUint32>{});

    TestBlock one(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{5, 6});
    EXPECT_EQ(zone(ranges.point(i32(5)), one, one, true), std::vector<CodUint32>{0});
}

TEST_F(RangeTest, ZoneMapBoundsCutTo128Bytes)
{
    const std::string p128(128, 'k');
    // Stored minima and maxima; block 1's maximum is the 128-byte cut of something longer.
    TestBlock min(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{"a", "b", "x"});
    TestBlock max(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{"c", p128, "z"});

    // A 200-byte POINT is compared on its first 128 bytes: block 1 stays selected.
    EXPECT_EQ(zone(ranges.point(p128 + std::string(72, 'q')), min, max), std::vector<CodUint32>{1});
    // An open left bound of exactly 128 bytes counts as at least those bytes.
    EXPECT_EQ(zone(ranges.section(open(p128), inf()), min, max), (std::vector<CodUint32>{1, 2}));
    EXPECT_EQ(zone(ranges.section(open(p128.substr(0, 127)), inf()), min, max), (std::vector<CodUint32>{1, 2}));
    EXPECT_EQ(zone(ranges.section(open("k"), open("kz")), min, max), std::vector<CodUint32>{1});

    // Cover: a 128-byte POINT covers nothing, even a block whose bounds both equal it.
    TestBlock same(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{p128});
    EXPECT_EQ(zone(ranges.point(p128), same, same, true), std::vector<CodUint32>{});
    const std::string p127(127, 'k');
    TestBlock same127(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{p127});
    EXPECT_EQ(zone(ranges.point(p127), same127, same127, true), std::vector<CodUint32>{0});
    // A closed right bound of 128 bytes is strict; one of 127 bytes is not.
    EXPECT_EQ(zone(ranges.section(closed("b"), closed(p128)), min, max, true), std::vector<CodUint32>{});
    TestBlock max127(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{"c", p127, "z"});
    EXPECT_EQ(zone(ranges.section(closed("b"), closed(p127)), min, max127, true), std::vector<CodUint32>{1});
}

// Fixed-length bounds of exactly 128 bytes may be cuts whose blank padding compares above the
// true value: such a block is always selected and never covered.
TEST_F(RangeTest, FixedLengthCutBoundsAreUndecided)
{
    const std::string a128(128, 'a');
    // Zone-map values of their own lengths.
    TestBlock min(CODEC_PLAIN, TYPE_FIXED_BYTES, std::vector<std::string>{a128, "c"});
    TestBlock max(CODEC_PLAIN, TYPE_FIXED_BYTES, std::vector<std::string>{a128, "d"});
    // Block 0 truly holds a*128 + 0x01, which lies below this bound.
    const std::string right = a128 + "\x10";
    EXPECT_EQ(zone(ranges.section(inf(), closed(right)), min, max), std::vector<CodUint32>{0});
    EXPECT_EQ(zone(ranges.point(a128 + "\x01"), min, max), std::vector<CodUint32>{0});
    EXPECT_EQ(zone(ranges.section(inf(), closed("z")), min, max, true), std::vector<CodUint32>{1});
    // Zone-map values 128 bytes wide: every one may be a cut.
    const std::string mins = a128 + std::string(128, 'c');
    TestBlock wide(CODEC_PLAIN, TYPE_FIXED_BYTES, mins.data(), 2, 128);
    EXPECT_EQ(zone(ranges.section(inf(), closed("b")), wide, wide), (std::vector<CodUint32>{0, 1}));
    EXPECT_EQ(zone(ranges.section(inf(), closed("z")), wide, wide, true), std::vector<CodUint32>{});

    // Below 128 bytes a fixed-length bound is exact.
    const std::string a8(8, 'a');
    const std::string mins8 = a8 + std::string(8, 'c');
    TestBlock min8(CODEC_PLAIN, TYPE_FIXED_BYTES, mins8.data(), 2, 8);
    EXPECT_EQ(zone(ranges.section(inf(), closed(a8 + "\x10")), min8, min8), std::vector<CodUint32>{});
    EXPECT_EQ(zone(ranges.section(inf(), closed("z")), min8, min8, true), (std::vector<CodUint32>{0, 1}));
}

// Bounds of a fixed-scale column as the scan filter stores them, evaluated over blocks of that
// column: a point no value can equal is kept as 10^precision and a bound past the column's digits is
// clipped, and both must still evaluate (to nothing, or to every value) rather than fail.
TEST_F(RangeTest, AlignedNumberBoundsOverFixedScaleBlocks)
{
    struct Case {
        const char* name;
        Bound left;
        Bound right;
        bool point;
        std::vector<CodUint32> expect;  // over the values -1.23, 0, 1.23, 1.24 and the largest
    };
    const std::string huge = plainNumber(10000000000000000000ULL, -20);  // 10^39: more digits than any column
    const Case cases[] = {
        {"= 1.234", closed(plainNumber(1234, 3)), {}, true, {}},
        {"= -1.234", closed(plainNumber(1234, 3, true)), {}, true, {}},
        {"= 1.230", closed(plainNumber(1230, 3)), {}, true, {2}},
        {">= 10^39", closed(huge), inf(), false, {}},
        {"<= 10^39", inf(), closed(huge), false, {0, 1, 2, 3, 4}},
        {"> -10^39", open(plainNumber(10000000000000000000ULL, -20, true)), inf(), false, {0, 1, 2, 3, 4}},
        {"> -1.234", open(plainNumber(1234, 3, true)), inf(), false, {0, 1, 2, 3, 4}},
        {"(1.234, 10^39]", open(plainNumber(1234, 3)), closed(huge), false, {3, 4}},
        // -0.001 rounds to zero at the column's scale: a zero, never a negative zero.
        {"> -0.001", open(plainNumber(1, 3, true)), inf(), false, {1, 2, 3, 4}},
        {"< -0.001", inf(), open(plainNumber(1, 3, true)), false, {0}},
        {"<= -0.000", inf(), closed(plainNumber(0, 3, true)), false, {0, 1}},
    };
    struct Column {
        StorageDataType type;
        CodUint8 precision;
    };
    for (const Column column : {Column{TYPE_NUMBER32, 5}, Column{TYPE_NUMBER64, 12}, Column{TYPE_NUMBER128, 30}}) {
        // The largest value of the column: 10^precision - 1 at scale 2.
        __int128 top = 1;
        for (CodUint8 i = 0; i < column.precision; i++) {
            top *= 10;
        }
        top -= 1;
        const __int128 scaled[] = {-123, 0, 123, 124, top};
        std::string raw;
        const CodUint32 width = column.type == TYPE_NUMBER32 ? 4 : (column.type == TYPE_NUMBER64 ? 8 : 16);
        for (__int128 v : scaled) {
            raw.append(reinterpret_cast<const char*>(&v), width);  // little-endian: the low bytes first
        }
        CountingAlloc counting;
        CodMemAllocator allocator = counting.allocator();
        CodScanFilter* filter = nullptr;
        ASSERT_EQ(filterCreateScanFilter(&allocator, COD_FILTER_ROW, &filter), COD_SUCCESS);
        const std::unique_ptr<CodScanFilter, void (*)(CodScanFilter*)> owner(filter, filterDestroyScanFilter);
        const CodFilterColDef def{column.type, column.precision, 2};
        for (const Case& c : cases) {
            ServerRanges server;
            if (c.point) {
                server.add(COS_RANGE_POINT, {c.left});
            } else {
                server.section(c.left, c.right);
            }
            ColumnFilterAssist assist{filter, 1, const_cast<CodFilterColDef*>(&def), server.list.data(), 1, COD_FALSE};
            CodBool accepted = COD_FALSE;
            ASSERT_EQ(filterSetColumnFilter(&assist, &accepted), COD_SUCCESS) << c.name;
            CodFilterRange* stored = filter->items[0].items[0];
            for (CosCodecType codec : {CODEC_PLAIN, CODEC_NUMBER}) {
                TestBlock block(codec, column.type, raw.data(), 5, width);
                block.meta().typeInfo.precision = column.precision;
                block.meta().typeInfo.scale = 2;
                CodUint64 bits[2] = {~0ULL, ~0ULL};
                ASSERT_EQ(filterValues(&opProc, stack.get(), stored, block.vector(), 1, bits), COD_SUCCESS)
                    << c.name << " type " << column.type << " codec " << codec << ": " << codGetErrorMsg();
                EXPECT_EQ(setBits(bits, 5), c.expect) << c.name << " type " << column.type << " codec " << codec;
            }
        }
    }
}

// A decimal as a digit string with 40 digits before and 40 after the point, so two of them compare
// exactly as strings whatever their scales.
std::string fixedPoint(unsigned __int128 magnitude, int scale)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (scale < 0) {
        digits.append(static_cast<size_t>(-scale), '0');
        scale = 0;
    }
    while (static_cast<int>(digits.size()) <= scale) {
        digits.insert(digits.begin(), '0');
    }
    const std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(scale));
    const std::string fraction = digits.substr(digits.size() - static_cast<size_t>(scale));
    return std::string(40 - whole.size(), '0') + whole + fraction + std::string(40 - fraction.size(), '0');
}

// The sign of a - b for two signed decimals, a zero of either sign being zero.
int compareDecimals(bool aNegative, const std::string& a, bool bNegative, const std::string& b)
{
    aNegative = aNegative && a.find_first_not_of('0') != std::string::npos;
    bNegative = bNegative && b.find_first_not_of('0') != std::string::npos;
    if (aNegative != bNegative) {
        return aNegative ? -1 : 1;
    }
    const int c = a.compare(b);
    const int sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return aNegative ? -sign : sign;
}

// Random bounds of other scales and of more digits than the column holds, stored by the scan filter
// and evaluated over blocks of the column in every layout that holds it (plain, NUMBER codec,
// dictionary, run-length, dictionary aux) and by search over the sorted block in both directions:
// the rows are exactly those whose value satisfies the bounds as given, compared digit by digit.
TEST_F(RangeTest, FixedScaleBoundsAgreeWithExactDecimalsInEveryLayout)
{
    struct Column {
        StorageDataType type;
        int precision;
        int scale;
        CodUint32 width;
    };
    struct Decimal {
        unsigned __int128 magnitude;
        int scale;
        bool negative;
    };
    auto pow10 = [](int k) {
        __int128 p = 1;
        while (k-- > 0) {
            p *= 10;
        }
        return p;
    };
    std::mt19937_64 rng(17);
    for (const Column column : {Column{TYPE_NUMBER32, 5, 2, 4}, Column{TYPE_NUMBER32, 9, 0, 4},
                                Column{TYPE_NUMBER64, 18, 6, 8}, Column{TYPE_NUMBER64, 10, -2, 8},
                                Column{TYPE_NUMBER128, 38, 10, 16}}) {
        const __int128 top = pow10(column.precision) - 1;
        std::vector<__int128> values = {-top, -top + 1, -1235, -1234, -1230, -1, 0, 1, 1230, 1234, 1235, top - 1, top};
        values.erase(std::remove_if(values.begin(), values.end(), [&](__int128 v) { return v < -top || v > top; }),
                     values.end());
        for (int i = 0; i < 30; i++) {
            const __int128 v = static_cast<__int128>(rng() % 1000000) % (top + 1);
            values.push_back((rng() & 1) != 0 ? v : -v);
        }
        auto decimalOf = [&](__int128 v) {
            return Decimal{static_cast<unsigned __int128>(v < 0 ? -v : v), column.scale, v < 0};
        };
        std::map<__int128, std::string> texts;
        for (__int128 v : values) {
            texts[v] = fixedPoint(decimalOf(v).magnitude, column.scale);
        }
        auto randomBound = [&]() {
            Decimal d{0, static_cast<int>(rng() % 9) - 2, false};
            if (rng() % 4 == 0) {
                // A value of the column, at its scale or with one more digit.
                d = decimalOf(values[rng() % values.size()]);
                if ((rng() & 1) != 0 && d.magnitude < static_cast<unsigned __int128>(pow10(37))) {
                    d.magnitude *= 10;
                    d.scale++;
                }
            } else {
                const int digits = std::min(38, static_cast<int>(rng() % static_cast<CodUint64>(column.precision + 4)));
                for (int k = 0; k < digits; k++) {
                    d.magnitude = d.magnitude * 10 + rng() % 10;
                }
            }
            d.negative = (rng() & 1) != 0 && d.magnitude != 0;
            return d;
        };
        auto bytes = [](const Decimal& d) {
            ColPlainNumber n{};
            n.intVal.item64[0] = static_cast<CodUint64>(d.magnitude);
            n.intVal.item64[1] = static_cast<CodUint64>(d.magnitude >> 64);
            n.scale = static_cast<CodInt16>(d.scale);
            n.negative = d.negative ? 1 : 0;
            return bytesOf(n);
        };
        auto rawOf = [&](const std::vector<__int128>& vs) {
            std::string raw;
            for (__int128 v : vs) {
                raw.append(reinterpret_cast<const char*>(&v), column.width);  // little-endian: the low bytes first
            }
            return raw;
        };
        std::vector<__int128> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        CountingAlloc counting;
        CodMemAllocator allocator = counting.allocator();
        CodScanFilter* filter = nullptr;
        ASSERT_EQ(filterCreateScanFilter(&allocator, COD_FILTER_ROW, &filter), COD_SUCCESS);
        const std::unique_ptr<CodScanFilter, void (*)(CodScanFilter*)> owner(filter, filterDestroyScanFilter);
        const CodFilterColDef def{column.type, static_cast<CodUint8>(column.precision), static_cast<CodInt8>(column.scale)};
        for (int iteration = 0; iteration < 400; iteration++) {
            const Decimal left = randomBound();
            const Decimal right = randomBound();
            const int shape = static_cast<int>(rng() % 4);  // POINT, both bounds, no left, no right
            const bool leftClosed = (rng() & 1) != 0;
            const bool rightClosed = (rng() & 1) != 0;
            const Bound lower = leftClosed ? closed(bytes(left)) : open(bytes(left));
            const Bound upper = rightClosed ? closed(bytes(right)) : open(bytes(right));
            ServerRanges server;
            if (shape == 0) {
                server.point(bytes(left));
            } else {
                server.section(shape == 2 ? inf() : lower, shape == 3 ? inf() : upper);
            }
            const std::string leftText = fixedPoint(left.magnitude, left.scale);
            const std::string rightText = fixedPoint(right.magnitude, right.scale);
            auto holds = [&](__int128 v) {
                const std::string& text = texts[v];
                if (shape == 0) {
                    return compareDecimals(v < 0, text, left.negative, leftText) == 0;
                }
                const int l = shape == 2 ? 1 : compareDecimals(v < 0, text, left.negative, leftText);
                const int r = shape == 3 ? -1 : compareDecimals(v < 0, text, right.negative, rightText);
                return (leftClosed ? l >= 0 : l > 0) && (rightClosed ? r <= 0 : r < 0);
            };
            ColumnFilterAssist assist{filter, 1, const_cast<CodFilterColDef*>(&def), server.list.data(), 1, COD_FALSE};
            CodBool accepted = COD_FALSE;
            ASSERT_EQ(filterSetColumnFilter(&assist, &accepted), COD_SUCCESS);
            CodFilterRange* stored = filter->items[0].items[0];
            std::vector<CodUint32> expect;
            for (CodUint32 i = 0; i < values.size(); i++) {
                if (holds(values[i])) {
                    expect.push_back(i);
                }
            }
            const std::string what = "type " + std::to_string(column.type) + " iteration " + std::to_string(iteration);
            const std::string raw = rawOf(values);
            for (CosCodecType codec : {CODEC_PLAIN, CODEC_NUMBER, CODEC_DICT, CODEC_BIT_RLE_HYBRID, CODEC_DICT_AUX}) {
                TestBlock block(codec, column.type, raw.data(), static_cast<CodUint32>(values.size()), column.width);
                block.meta().typeInfo.precision = static_cast<CodUint8>(column.precision);
                block.meta().typeInfo.scale = static_cast<CodInt8>(column.scale);
                block.setDictionaryType(column.type);
                std::vector<CodUint64> bits((values.size() + 63) / 64, ~0ULL);
                ASSERT_EQ(filterValues(&opProc, stack.get(), stored, block.vector(), static_cast<CodUint32>(bits.size()),
                                       bits.data()),
                          COD_SUCCESS)
                    << what << " codec " << codec << ": " << codGetErrorMsg();
                EXPECT_EQ(setBits(bits.data(), static_cast<CodUint32>(values.size())), expect) << what << " codec " << codec;
            }
            for (bool ascending : {true, false}) {
                std::vector<__int128> ordered = sorted;
                if (!ascending) {
                    std::reverse(ordered.begin(), ordered.end());
                }
                const std::string orderedRaw = rawOf(ordered);
                TestBlock block(CODEC_PLAIN, column.type, orderedRaw.data(), static_cast<CodUint32>(ordered.size()),
                                column.width);
                block.meta().typeInfo.precision = static_cast<CodUint8>(column.precision);
                block.meta().typeInfo.scale = static_cast<CodInt8>(column.scale);
                if (ascending) {
                    block.vector()->decodeResultFlag |= COD_FILTER_VECTOR_ASC;
                }
                CodFilterScanRangeSet set{};
                set.ranges[0] = {0, static_cast<CodUint32>(ordered.size())};
                set.rangeCount = 1;
                ASSERT_EQ(filterSortedValues(stored, block.vector(), &set), COD_SUCCESS) << what;
                std::vector<CodUint32> found;
                for (CodUint32 k = 0; k < set.rangeCount; k++) {
                    for (CodUint32 i = set.ranges[k].begin; i < set.ranges[k].end; i++) {
                        found.push_back(i);
                    }
                }
                std::vector<CodUint32> want;
                for (CodUint32 i = 0; i < ordered.size(); i++) {
                    if (holds(ordered[i])) {
                        want.push_back(i);
                    }
                }
                EXPECT_EQ(found, want) << what << (ascending ? " ascending" : " descending");
            }
        }
    }
}

// Spies in place of the 64-bit plain kernels: what the block and the scalar held.
std::vector<CodInt64> gSeen;
void spyEq(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* bitVec)
{
    CodInt64 stored;
    CodInt64 scalar;
    std::memcpy(&stored, vector->decodeResult.vector.data, sizeof(stored));
    std::memcpy(&scalar, value, sizeof(scalar));
    gSeen = {stored, scalar};
    codBitVecAppend64(bitVec, 1, stored == scalar ? 1 : 0);
}
const SpecVectorOpScalarProc kSpy[FILTER_OP_BUTT] = {spyEq, spyEq, spyEq, spyEq, spyEq};

class DefaultTest : public RangeTest {
protected:
    CodBool match(Variant& value, std::vector<CodFilterRange*> items, ColumnAttr attr = {})
    {
        CodColumnFilter filter{};
        filter.count = static_cast<CodUint16>(items.size());
        for (size_t i = 0; i < items.size(); i++) {
            filter.items[i] = items[i];
        }
        CodBool isMatch = COD_TRUE;
        EXPECT_EQ(filterDefault(&opProc, &value, &filter, stack.get(), attr, &isMatch), COD_SUCCESS);
        return isMatch;
    }
};

TEST_F(DefaultTest, FirstMatchingRangeDecides)
{
    Variant v{};
    v.type = DTYPE_INTEGER;
    v.vInt32 = 5;
    auto i32 = [](CodInt32 x) { return bytesOf(x); };
    EXPECT_TRUE(match(v, {ranges.point(i32(7)), ranges.section(closed(i32(1)), closed(i32(10)))}));
    EXPECT_FALSE(match(v, {ranges.point(i32(7)), ranges.section(open(i32(5)), closed(i32(10)))}));
    EXPECT_FALSE(match(v, {}));
    EXPECT_EQ(stack.top(), 0u);

    // A later range that would fail is never reached once one matched.
    CodFilterRange* list = ranges.add(COS_RANGE_LIST, {closed(i32(5))});
    EXPECT_TRUE(match(v, {ranges.point(i32(5)), list}));
    CodColumnFilter failing{};
    failing.count = 2;
    failing.items[0] = ranges.point(i32(6));
    failing.items[1] = list;
    CodBool isMatch = COD_FALSE;
    EXPECT_EQ(filterDefault(&opProc, &v, &failing, stack.get(), ColumnAttr{}, &isMatch), COD_ERROR);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"list range filter\" has not been implemented yet");

    // A null value lies in no range.
    v.isNull = COD_TRUE;
    EXPECT_FALSE(match(v, {ranges.section(inf(), closed(i32(10)))}));
}

TEST_F(DefaultTest, ValuesOfOtherTypes)
{
    Variant b{};
    b.type = DTYPE_BOOL;
    b.vBool = COD_TRUE;
    const std::string one(1, '\1');
    const std::string zero(1, '\0');
    EXPECT_TRUE(match(b, {ranges.point(one)}));
    EXPECT_FALSE(match(b, {ranges.point(zero)}));

    std::string text = "abc";
    Variant s{};
    s.type = DTYPE_VARCHAR;
    s.vBytes.data = reinterpret_cast<CodUint8*>(text.data());
    s.vBytes.size = 3;
    EXPECT_TRUE(match(s, {ranges.point("x"), ranges.section(closed("ab"), open("abd"))}));
    EXPECT_FALSE(match(s, {ranges.section(open("abc"), inf())}));
}

TEST_F(DefaultTest, NumberComparedAsTheColumnsScaledInteger)
{
    ColumnAttr attr{};
    attr.type = DTYPE_NUMBER;
    attr.precision = 10;
    attr.scale = 2;
    Variant v{};
    v.type = DTYPE_NUMBER;
    v.vNumber.value.item64[0] = 12345;  // 12.345, rounded to the column's 12.35
    v.vNumber.exp = -3;
    const Variant before = v;

    ColPlainNumber bound{};
    bound.intVal.item64[0] = 1235;
    bound.scale = 2;
    EXPECT_TRUE(match(v, {ranges.point(bytesOf(bound))}, attr));
    bound.intVal.item64[0] = 1234;
    EXPECT_FALSE(match(v, {ranges.point(bytesOf(bound))}, attr));
    EXPECT_EQ(std::memcmp(&before, &v, sizeof(v)), 0) << "the caller's value was rounded";

    // Through the 64-bit plain kernels: both sides as 64-bit scaled integers.
    opProc.normalOpProc[CODEC_PLAIN][TYPE_NUMBER64] = kSpy;
    bound.intVal.item64[0] = 1235;
    EXPECT_TRUE(match(v, {ranges.point(bytesOf(bound))}, attr));
    EXPECT_EQ(gSeen, (std::vector<CodInt64>{1235, 1235}));
}

// A NUMERIC_FLOAT value holds a decimal number like a NUMBER and is compared the same way, in the
// column's form: 12.5 lies in the ranges that hold 12.5 and outside those that do not, for a column
// without a fixed scale and for one of scale 2.
TEST_F(DefaultTest, NumericFloatValuesAreComparedAsNumbers)
{
    struct Case {
        CodInt8 scale;
        std::string bound;  // at the column's scale when it has one
        bool point;         // else the section from the bound up, closed
        bool match;
    };
    const Case cases[] = {
        {COL_NUMBER_NO_SCALE, plainNumber(125, 1), true, true},  {COL_NUMBER_NO_SCALE, plainNumber(1250, 2), true, true},
        {COL_NUMBER_NO_SCALE, plainNumber(126, 1), true, false}, {COL_NUMBER_NO_SCALE, plainNumber(13, 0), false, false},
        {COL_NUMBER_NO_SCALE, plainNumber(12, 0), false, true},  {2, plainNumber(1250, 2), true, true},
        {2, plainNumber(1251, 2), true, false},                  {2, plainNumber(1251, 2), false, false},
        {2, plainNumber(1249, 2), false, true},                  {2, plainNumber(1300, 2, true), false, true},
    };
    for (DataType type : {DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT}) {
        for (const Case& c : cases) {
            ColumnAttr attr{};
            attr.type = type;
            attr.precision = 10;
            attr.scale = c.scale;
            Variant v{};
            v.type = type;
            v.vNumber.value.item64[0] = 125;
            v.vNumber.exp = -1;
            CodFilterRange* range = c.point ? ranges.point(c.bound) : ranges.section(closed(c.bound), inf());
            EXPECT_EQ(match(v, {range}, attr), c.match ? COD_TRUE : COD_FALSE)
                << "type " << type << " scale " << +c.scale << " point " << c.point;
        }
    }
}

}  // namespace
