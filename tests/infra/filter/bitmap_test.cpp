// Combining result bitmaps: every variant the processor has against a word-by-word reference, for
// counts around the vector widths, on unaligned bitmaps, touching only the given words; the
// pointers and kernel slots each level installs.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/oxi_filter.h"
#include "filter/oxi_numberfilter.h"
#include "filter/oxi_plainfilter.h"
#include "support/simd_level.h"

namespace {

enum Kind { kAnd, kOr, kXor, kAndNot };

struct Logical {
    const char* name;
    int level;
    Kind kind;
    FilterLogicalCal fn;
};

const Logical kVariants[] = {
    {"filterAndNormal", COD_AVX_NONE, kAnd, filterAndNormal}, {"filterOrNormal", COD_AVX_NONE, kOr, filterOrNormal},
    {"filterXorNormal", COD_AVX_NONE, kXor, filterXorNormal}, {"filterAndSimd256", COD_AVX2, kAnd, filterAndSimd256},
    {"filterOrSimd256", COD_AVX2, kOr, filterOrSimd256},       {"filterXorSimd256", COD_AVX2, kXor, filterXorSimd256},
    {"filterAndSimd512", COD_AVX512, kAnd, filterAndSimd512}, {"filterOrSimd512", COD_AVX512, kOr, filterOrSimd512},
    {"filterXorSimd512", COD_AVX512, kXor, filterXorSimd512}, {"filterAndNot", COD_AVX_NONE, kAndNot, filterAndNot},
};

CodUint64 reference(Kind kind, CodUint64 a, CodUint64 b)
{
    switch (kind) {
        case kAnd: return a & b;
        case kOr: return a | b;
        case kXor: return a ^ b;
        default: return a & ~b;
    }
}

CodUint64 wordAt(const CodUint8* p, size_t k)
{
    CodUint64 w;
    std::memcpy(&w, p + 8 * k, 8);
    return w;
}

class LogicalTest : public ::testing::TestWithParam<Logical> {};

// Counts 1 to 11 and 17, 33 around the 4- and 8-word vectors, 0 and below doing nothing, bitmaps
// at every byte offset: the first count words combined, every other byte as it was, bitmap2 unread
// for writing.
TEST_P(LogicalTest, MatchesTheReferenceOnUnalignedBitmaps)
{
    const Logical& v = GetParam();
    if (!cpuRunsLevel(static_cast<X86AVXType>(v.level))) {
        GTEST_SKIP() << v.name << " needs " << simdLevelName(static_cast<X86AVXType>(v.level))
                     << ", which this processor lacks";
    }
    std::mt19937_64 rng(99);
    for (CodInt32 count : {-9, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 16, 17, 33}) {
        for (size_t offset1 = 0; offset1 < 8; offset1++) {
            const size_t offset2 = (offset1 * 3) % 8;
            const size_t words = 40;
            std::vector<CodUint8> buf1(words * 8 + 16);
            std::vector<CodUint8> buf2(words * 8 + 16);
            for (auto& b : buf1) {
                b = static_cast<CodUint8>(rng());
            }
            for (auto& b : buf2) {
                b = static_cast<CodUint8>(rng());
            }
            const std::vector<CodUint8> before1 = buf1;
            const std::vector<CodUint8> before2 = buf2;
            v.fn(reinterpret_cast<CodUint64*>(buf1.data() + offset1), reinterpret_cast<CodUint64*>(buf2.data() + offset2),
                 count);
            const size_t done = count > 0 ? static_cast<size_t>(count) : 0;
            for (size_t k = 0; k < done; k++) {
                ASSERT_EQ(wordAt(buf1.data() + offset1, k),
                          reference(v.kind, wordAt(before1.data() + offset1, k), wordAt(before2.data() + offset2, k)))
                    << v.name << " count " << count << " offset " << offset1 << " word " << k;
            }
            for (size_t b = 0; b < buf1.size(); b++) {
                if (b < offset1 || b >= offset1 + 8 * done) {
                    ASSERT_EQ(buf1[b], before1[b]) << v.name << " count " << count << " touched byte " << b;
                }
            }
            ASSERT_EQ(buf2, before2) << v.name;
        }
    }
}

// XOR and AND NOT of a bitmap with itself clear it, the words after the last whole vector too.
TEST_P(LogicalTest, SelfCombination)
{
    const Logical& v = GetParam();
    if (!cpuRunsLevel(static_cast<X86AVXType>(v.level))) {
        GTEST_SKIP() << v.name << " needs " << simdLevelName(static_cast<X86AVXType>(v.level))
                     << ", which this processor lacks";
    }
    for (CodInt32 count : {1, 7, 11, 19}) {
        std::vector<CodUint64> x(static_cast<size_t>(count));
        for (size_t k = 0; k < x.size(); k++) {
            x[k] = 0x9E3779B97F4A7C15ULL * (k + 1);
        }
        const std::vector<CodUint64> before = x;
        v.fn(x.data(), x.data(), count);
        for (size_t k = 0; k < x.size(); k++) {
            const CodUint64 expected = (v.kind == kXor || v.kind == kAndNot) ? 0 : before[k];
            ASSERT_EQ(x[k], expected) << v.name << " count " << count << " word " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, LogicalTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Logical>& info) { return std::string(info.param.name); });

// filterSetSimdType installs the bitmap trio of the level and hands the same level to the plain and
// NUMBER-codec choices; any value outside 0 to 2 is the plain level.
TEST(FilterSetSimdTypeTest, EveryLevelInstallsItsVariants)
{
    const struct {
        int level;
        FilterLogicalCal andFn, orFn, xorFn;
        PlainI32CompareFunc ltI32;
    } cases[] = {
        {COD_AVX2, filterAndSimd256, filterOrSimd256, filterXorSimd256, plainLtI32DirectSimd256},
        {COD_AVX512, filterAndSimd512, filterOrSimd512, filterXorSimd512, plainLtI32DirectSimd512},
        {7, filterAndNormal, filterOrNormal, filterXorNormal, plainLtI32Direct},
        {-3, filterAndNormal, filterOrNormal, filterXorNormal, plainLtI32Direct},
        {COD_AVX_NONE, filterAndNormal, filterOrNormal, filterXorNormal, plainLtI32Direct},
    };
    for (const auto& c : cases) {
        gNumberCmpLtLow[0] = nullptr;
        filterSetSimdType(static_cast<X86AVXType>(c.level));
        EXPECT_EQ(gFilterAndFunc, c.andFn) << c.level;
        EXPECT_EQ(gFilterOrFunc, c.orFn) << c.level;
        EXPECT_EQ(gFilterXorFunc, c.xorFn) << c.level;
        EXPECT_EQ(gPlainLtI32, c.ltI32) << c.level;
        EXPECT_NE(gNumberCmpLtLow[0], nullptr) << c.level;
    }
    // The exported operations go through the installed pointers.
    CodUint64 a[3] = {0xF0F0, 0xFF00, 0x1};
    CodUint64 b[3] = {0x0FF0, 0x0F00, 0x3};
    filterAnd(a, b, 3);
    EXPECT_EQ(a[0], 0x00F0u);
    EXPECT_EQ(a[2], 0x1u);
    filterOr(a, b, 2);
    EXPECT_EQ(a[0], 0x0FF0u);
    EXPECT_EQ(a[2], 0x1u);
    filterXor(a, b, 3);
    EXPECT_EQ(a[0], 0x0u);
    EXPECT_EQ(a[2], 0x2u);
}

}  // namespace
