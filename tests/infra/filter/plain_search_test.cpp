// Binary searches over sorted plain blocks: the four bounds of every value type on hand-picked
// cases, the window they stay in, and agreement with std::lower_bound / upper_bound on random
// sorted blocks of every type (duplicates, values below and above all, empty windows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filter/oxi_filter_range.h"
#include "filter/oxi_plainfilter.h"
#include "support/filter_test_block.h"

namespace {

// Copies the object representation of a value, because the searches take a scalar as raw bytes
// plus a length. The length they receive is therefore sizeof(T), for example 16 for a type made of
// two 64-bit words without padding.
template <typename T>
std::vector<CodUint8> bytesOf(const T& v)
{
    std::vector<CodUint8> out(sizeof(T));
    std::memcpy(out.data(), &v, sizeof(T));
    return out;
}

// The block decoded, as the searches require.
void decode(TestBlock& block)
{
    // The assist carries the address of the block's own metadata, so a test that changes the
    // metadata has to do so before calling decode().
    CosDecodeAssist assist{&block.meta(), nullptr, nullptr, 0, 0};
    CodFilterVector* v = block.vector();
    // A fatal assertion returns only from decode(), not from the test that called it. On failure
    // the test is marked failed, the flag below stays unset, and the caller carries on with its
    // searches.
    ASSERT_EQ(v->decodeContext.decodeBlock(nullptr, nullptr, v->aux, &assist, COD_FALSE, block.meta().typeInfo.dataType,
                                           &v->decodeResult),
              0);
    // Set by hand once decodeResult has been filled, so the flag is raised only after a successful
    // decode.
    v->decodeResultFlag |= COD_FILTER_VECTOR_DECODED;
}

// Positions count from the start of the block, not from the left end of the window. lb is the
// first place not ordered before the scalar and rb the first place ordered after it, so rb - lb is
// the number of equal values and lb == rb means no match.
struct Bounds {
    CodUint32 lb;
    CodUint32 rb;
};

// Both bounds of one direction over [left, right).
template <typename T>
Bounds search(const SpecVectorBSProc* table, bool asc, TestBlock& block, const T& scalar, CodUint32 left,
              CodUint32 right)
{
    // Held in a local so that the bytes stay alive for both calls below.
    const std::vector<CodUint8> s = bytesOf(scalar);
    // Only the left-bound slot is chosen here. The right bound is taken from base + 1, so in each
    // direction the RB index has to follow its LB index directly.
    const int base = asc ? BS_ASC_LB : BS_DESC_LB;
    return {table[base](block.vector(), s.data(), static_cast<CodInt32>(s.size()), left, right),
            table[base + 1](block.vector(), s.data(), static_cast<CodInt32>(s.size()), left, right)};
}

// Counterpart of search() for byte strings: the text itself is the scalar. The length comes from
// size(), so embedded zero bytes count and an empty string is passed with length 0.
Bounds searchBytes(const SpecVectorBSProc* table, bool asc, TestBlock& block, const std::string& s, CodUint32 left,
                   CodUint32 right)
{
    const int base = asc ? BS_ASC_LB : BS_DESC_LB;
    const auto* p = reinterpret_cast<const CodUint8*>(s.data());
    return {table[base](block.vector(), p, static_cast<CodInt32>(s.size()), left, right),
            table[base + 1](block.vector(), p, static_cast<CodInt32>(s.size()), left, right)};
}

// Evaluates the search once and checks both results. Being a macro rather than a function, it
// reports a failure at the line of the test that used it. The local is named got, so an argument
// must not refer to an outer variable of that name.
#define EXPECT_BOUNDS(b, l, r)  \
    do {                        \
        Bounds got = (b);       \
        EXPECT_EQ(got.lb, (l)); \
        EXPECT_EQ(got.rb, (r)); \
    } while (0)

// Checks the dispatch from storage type to search table. Table addresses are compared, so a type
// wired to a different table fails even if that table would give the same results.
TEST(PlainSearchTest, StorageTypeTable)
{
    // The NUMBER32, NUMBER64 and NUMBER128 types are searched as signed integers: the first two
    // share the tables of INT32 and INT64.
    const std::vector<std::pair<StorageDataType, const SpecVectorBSProc*>> expected = {
        {TYPE_INT32, gPlainI32BSProc},         {TYPE_NUMBER32, gPlainI32BSProc}, {TYPE_UINT32, gPlainU32BSProc},
        {TYPE_INT64, gPlainI64BSProc},         {TYPE_NUMBER64, gPlainI64BSProc}, {TYPE_UINT64, gPlainU64BSProc},
        {TYPE_FIXED_BYTES, gPlainFixedBytesBSProc}, {TYPE_VAR_BYTES, gPlainVarBytesBSProc},
        {TYPE_FLOAT, gPlainF32BSProc},         {TYPE_DOUBLE, gPlainF64BSProc},   {TYPE_NUMBER, gPlainNumberBSProc},
        {TYPE_NUMBER128, gPlainI128BSProc},
    };
    for (const auto& [type, table] : expected) {
        EXPECT_EQ(gPlainSortBsProc[type], table) << type;
    }
    // These types have no plain search and their entry is null, so code that indexes the table by
    // type has to test the entry before calling through it.
    for (StorageDataType type : {TYPE_BOOL, TYPE_INT8, TYPE_UINT8, TYPE_INT16, TYPE_UINT16, TYPE_LOB, TYPE_COL_LOB}) {
        EXPECT_EQ(gPlainSortBsProc[type], nullptr) << type;
    }
    // Samples of the slot order inside a table, which the search helpers above depend on when they
    // add 1 to reach the right bound.
    EXPECT_EQ(gPlainI32BSProc[BS_ASC_LB], plainBSAscI32LB);
    EXPECT_EQ(gPlainI32BSProc[BS_ASC_RB], plainBSAscI32RB);
    EXPECT_EQ(gPlainI32BSProc[BS_DESC_LB], plainBSDescI32LB);
    EXPECT_EQ(gPlainVarBytesBSProc[BS_DESC_RB], plainBSDescVarBytesRB);
}

TEST(PlainSearchTest, IntegerBoundsAndWindows)
{
    TestBlock asc(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{1, 3, 3, 3, 7});
    decode(asc);
    // The three 3s occupy positions 1 to 3, hence bounds 1 and 4. The next two scalars lie below
    // and above the whole block: both bounds then meet at 0, or at 5, one past the last value.
    EXPECT_BOUNDS(search(gPlainI32BSProc, true, asc, CodInt32{3}, 0, 5), 1u, 4u);
    EXPECT_BOUNDS(search(gPlainI32BSProc, true, asc, CodInt32{0}, 0, 5), 0u, 0u);
    EXPECT_BOUNDS(search(gPlainI32BSProc, true, asc, CodInt32{9}, 0, 5), 5u, 5u);
    // An empty or reversed window gives its left end unchanged.
    EXPECT_BOUNDS(search(gPlainI32BSProc, true, asc, CodInt32{3}, 2, 2), 2u, 2u);
    EXPECT_BOUNDS(search(gPlainI32BSProc, true, asc, CodInt32{3}, 4, 1), 4u, 4u);
    // The block is ascending, but the descending search may be used on it here because the window
    // is reversed and no value has to be compared.
    EXPECT_BOUNDS(search(gPlainI32BSProc, false, asc, CodInt32{3}, 3, 0), 3u, 3u);

    TestBlock desc(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{7, 3, 3, 1});
    decode(desc);
    // In descending order the left bound is the first value not greater than the scalar and the
    // right bound the first smaller one: for 3 these are positions 1 and 3. Scalar 9 lands in
    // front and scalar 0 at the end, the reverse of the ascending case.
    EXPECT_BOUNDS(search(gPlainI32BSProc, false, desc, CodInt32{3}, 0, 4), 1u, 3u);
    EXPECT_BOUNDS(search(gPlainI32BSProc, false, desc, CodInt32{9}, 0, 4), 0u, 0u);
    EXPECT_BOUNDS(search(gPlainI32BSProc, false, desc, CodInt32{0}, 0, 4), 4u, 4u);

    // Values outside [2, 4) do not pull a result out of it, whatever they are.
    TestBlock mixed(CODEC_PLAIN, TYPE_INT32, std::vector<CodInt32>{100, -100, 5, 6, -100, 100});
    decode(mixed);
    // Only the range of the results is asserted. The window holds 5, 6, which is not sorted for
    // the descending pass, so exact bounds would have no meaning there.
    for (CodInt32 s : {-1000, 5, 6, 1000}) {
        for (bool dir : {true, false}) {
            Bounds b = search(gPlainI32BSProc, dir, mixed, s, 2, 4);
            EXPECT_GE(b.lb, 2u);
            EXPECT_LE(b.lb, 4u);
            EXPECT_GE(b.rb, 2u);
            EXPECT_LE(b.rb, 4u);
        }
    }

    // Bit 31 set: above 1 unsigned, below 0 signed.
    const CodUint32 high = 0x80000000u;
    // The same bit pattern is used in both blocks: 2147483648 sorts last as unsigned, while the
    // signed block below reads it as -2147483648 and has it first.
    TestBlock u32(CODEC_PLAIN, TYPE_UINT32, std::vector<CodUint32>{0, 1, high});
    decode(u32);
    EXPECT_BOUNDS(search(gPlainU32BSProc, true, u32, high, 0, 3), 2u, 3u);
    TestBlock i32(CODEC_PLAIN, TYPE_INT32, std::vector<CodUint32>{high, 0, 1});
    decode(i32);
    EXPECT_BOUNDS(search(gPlainI32BSProc, true, i32, static_cast<CodInt32>(high), 0, 3), 0u, 1u);

    // 128-bit: the high word signed, then the low word unsigned.
    std::vector<CodInt128> wide = {{5, -1}, {~0ULL, 0}, {0, 1}, {1, 1}};
    TestBlock i128(CODEC_PLAIN, TYPE_NUMBER128, wide);
    decode(i128);
    // The low word is listed first in the initializer, so {~0ULL, 0} is 2^64 - 1, the second value
    // of the block.
    EXPECT_BOUNDS(search(gPlainI128BSProc, true, i128, CodInt128{~0ULL, 0}, 0, 4), 1u, 2u);
    // Zero falls between {5, -1} and {~0ULL, 0}. If the low word were compared as signed, ~0 would
    // count as -1, lie below zero, and move both bounds to 2.
    EXPECT_BOUNDS(search(gPlainI128BSProc, true, i128, CodInt128{0, 0}, 0, 4), 1u, 1u);
    EXPECT_BOUNDS(search(gPlainI128BSProc, true, i128, CodInt128{6, -1}, 0, 4), 1u, 1u);
}

// Every float bound against a count over the block in the reference order (NaN above +inf and
// equal to NaN, -0.0 equal to 0.0), both directions, NaN and finite scalars, NaNs in the block.
template <typename T>
void expectFloatBounds(const SpecVectorBSProc* table)
{
    // The expected bounds are found by counting, since the plain < operator is not a valid
    // ordering for the standard searches once NaN is among the values.
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    // Three-way comparison that settles NaN first: two NaNs are equal, and a single NaN is the
    // greater side. The remaining pairs go through < and >, which already treat -0.0 and 0.0 as
    // equal.
    auto order = [](T l, T r) {
        if (std::isnan(l) || std::isnan(r)) {
            return std::isnan(l) == std::isnan(r) ? 0 : (std::isnan(l) ? 1 : -1);
        }
        return l < r ? -1 : (l > r ? 1 : 0);
    };
    // Holds runs of duplicates at zero, at 2 and at NaN. For scalar 0.0 the ascending counts are
    // before = 2 and equal = 3, giving bounds 2 and 5; for NaN they are 8 and 2, giving 8 and 10.
    const std::vector<T> asc{-inf, -1, -0.0, 0.0, 0.0, 2, 2, inf, nan, nan};
    const std::vector<T> desc(asc.rbegin(), asc.rend());
    for (const bool ascending : {true, false}) {
        const std::vector<T>& values = ascending ? asc : desc;
        TestBlock block(CODEC_PLAIN, sizeof(T) == 4 ? TYPE_FLOAT : TYPE_DOUBLE, values);
        decode(block);
        // Covers values present in the block and gaps between them: 3 is absent, so its ascending
        // bounds are both 7, between the 2s and +inf.
        for (const T s : {nan, -inf, T(-2), T(-1), T(-0.0), T(0.0), T(1), T(2), T(3), inf}) {
            CodUint32 before = 0;
            CodUint32 equal = 0;
            for (const T v : values) {
                const int c = order(v, s);
                // In a sorted block the number of values ordered before the scalar is its left
                // bound, and adding the equal ones gives the right bound. Descending order turns
                // "before" into "greater than".
                before += (ascending ? c < 0 : c > 0) ? 1 : 0;
                equal += c == 0 ? 1 : 0;
            }
            // Names the direction and scalar in a failure message, since the loop reaches the same
            // check for many combinations.
            SCOPED_TRACE(testing::Message() << (ascending ? "asc " : "desc ") << s);
            EXPECT_BOUNDS(search(table, ascending, block, s, 0, static_cast<CodUint32>(values.size())), before,
                          before + equal);
        }
    }
}

// Runs the same counts at both widths, each against its own table; the element type must match the
// table, because the scalar's byte length is derived from it.
TEST(PlainSearchTest, FloatBoundsMatchTheReferenceOrder)
{
    expectFloatBounds<CodFloat>(gPlainF32BSProc);
    expectFloatBounds<CodDouble>(gPlainF64BSProc);
}

TEST(PlainSearchTest, FloatsNumbersAndBytes)
{
    TestBlock dbl(CODEC_PLAIN, TYPE_DOUBLE, std::vector<CodDouble>{-1.5, -0.0, 0.0, 2.0});
    decode(dbl);
    // Either zero as scalar matches both stored zeros, positions 1 and 2, although their bit
    // patterns differ.
    EXPECT_BOUNDS(search(gPlainF64BSProc, true, dbl, 0.0, 0, 4), 1u, 3u);
    EXPECT_BOUNDS(search(gPlainF64BSProc, true, dbl, -0.0, 0, 4), 1u, 3u);

    // NaN sorts above +inf and equals NaN, as in the comparison kernels.
    const CodFloat nan = std::numeric_limits<CodFloat>::quiet_NaN();
    const CodFloat inf = std::numeric_limits<CodFloat>::infinity();
    TestBlock flt(CODEC_PLAIN, TYPE_FLOAT, std::vector<CodFloat>{-inf, 1.0f, inf, nan, nan});
    decode(flt);
    EXPECT_BOUNDS(search(gPlainF32BSProc, true, flt, nan, 0, 5), 3u, 5u);
    // The run for +inf ends at 3, where the NaNs begin, so NaN is not taken as equal to infinity.
    EXPECT_BOUNDS(search(gPlainF32BSProc, true, flt, inf, 0, 5), 2u, 3u);
    TestBlock fltDesc(CODEC_PLAIN, TYPE_FLOAT, std::vector<CodFloat>{nan, inf, 1.0f});
    decode(fltDesc);
    EXPECT_BOUNDS(search(gPlainF32BSProc, false, fltDesc, nan, 0, 3), 0u, 1u);

    // Builds a number from its magnitude in the lowest word and a separate sign, at scale 2, so
    // num(-3) stands for -0.03. Value initialization clears the remaining words.
    auto num = [](CodInt64 v) {
        ColPlainNumber n{};
        n.intVal.item64[0] = static_cast<CodUint64>(v < 0 ? -v : v);
        n.scale = 2;
        n.negative = v < 0 ? 1 : 0;
        return n;
    };
    TestBlock numbers(CODEC_PLAIN, TYPE_NUMBER, std::vector<ColPlainNumber>{num(-7), num(-3), num(0), num(5)});
    decode(numbers);
    // Since the sign is stored apart, -7 has the larger magnitude but must come before -3. The
    // next scalar, 1, is absent and falls between 0 and 5.
    EXPECT_BOUNDS(search(gPlainNumberBSProc, true, numbers, num(-3), 0, 4), 1u, 2u);
    EXPECT_BOUNDS(search(gPlainNumberBSProc, true, numbers, num(1), 0, 4), 3u, 3u);
    TestBlock numbersDesc(CODEC_PLAIN, TYPE_NUMBER, std::vector<ColPlainNumber>{num(5), num(0), num(-3), num(-7)});
    decode(numbersDesc);
    EXPECT_BOUNDS(search(gPlainNumberBSProc, false, numbersDesc, num(-3), 0, 4), 2u, 3u);

    // Width 2: "ab" is "ab  " and lies above "ab\0".
    const std::string fixed = std::string("aa") + "ab" + "ab" + "ba";
    // Four entries of width 2 lie back to back in one buffer with no separators.
    TestBlock fix(CODEC_PLAIN, TYPE_FIXED_BYTES, fixed.data(), 4, 2);
    decode(fix);
    EXPECT_BOUNDS(searchBytes(gPlainFixedBytesBSProc, true, fix, "ab  ", 0, 4), 1u, 3u);
    // The explicit length 3 keeps the zero byte in the string. At the third byte the padded entry
    // has a space, 0x20, against 0x00, so the scalar falls between "aa" and "ab".
    EXPECT_BOUNDS(searchBytes(gPlainFixedBytesBSProc, true, fix, std::string("ab\0", 3), 0, 4), 1u, 1u);
    EXPECT_BOUNDS(searchBytes(gPlainFixedBytesBSProc, true, fix, "ab", 0, 4), 1u, 3u);

    // Variable length: "ab" < "ab\0" < "b", no padding.
    TestBlock var(CODEC_PLAIN, TYPE_VAR_BYTES,
                  std::vector<std::string>{"", "ab", "ab", std::string("ab\0", 3), "b"});
    decode(var);
    EXPECT_BOUNDS(searchBytes(gPlainVarBytesBSProc, true, var, "ab", 0, 5), 1u, 3u);
    EXPECT_BOUNDS(searchBytes(gPlainVarBytesBSProc, true, var, std::string("ab\0", 3), 0, 5), 3u, 4u);
    // An empty scalar matches only the empty string at position 0.
    EXPECT_BOUNDS(searchBytes(gPlainVarBytesBSProc, true, var, "", 0, 5), 0u, 1u);
    EXPECT_BOUNDS(searchBytes(gPlainVarBytesBSProc, true, var, "c", 0, 5), 5u, 5u);
    TestBlock varDesc(CODEC_PLAIN, TYPE_VAR_BYTES, std::vector<std::string>{"b", "ab", "ab", "a"});
    decode(varDesc);
    EXPECT_BOUNDS(searchBytes(gPlainVarBytesBSProc, false, varDesc, "ab", 0, 4), 1u, 3u);
}

// A block without a fixed scale keeps each number at its own scale: its order is the numbers',
// not their magnitudes' (2 lies below 1.50 by magnitude, above it by value). Bounds found by a
// count over the values at one common scale, in both directions, for scalars at other scales.
TEST(PlainSearchTest, NumbersWithoutFixedScaleGoByValue)
{
    // The value is magnitude / 10^scale; a negative scale multiplies, so {1, -3} is 1000.
    struct Num {
        CodUint64 magnitude;
        CodInt16 scale;
        bool negative;
    };
    auto plain = [](const Num& n) {
        ColPlainNumber p{};
        p.intVal.item64[0] = n.magnitude;
        p.scale = n.scale;
        p.negative = n.negative ? 1 : 0;
        return p;
    };
    // The value times 10^4.
    auto scaled = [](const Num& n) {
        // Each step raises the scale by one until it reaches 4: {150, 2} takes two steps to 15000
        // and {1, -3} takes seven to 10000000. A scale above 4 would pass through unchanged and
        // not be comparable, so the test data has to stay at 4 or below.
        CodInt64 v = static_cast<CodInt64>(n.magnitude);
        for (CodInt16 k = n.scale; k < 4; k++) {
            v *= 10;
        }
        return n.negative ? -v : v;
    };
    // -25, -2.5, 1.50, 2, 2.00, 10, 10.01, 1E+3 ascending.
    const std::vector<Num> ascending = {{25, 0, true}, {25, 1, true}, {150, 2, false}, {2, 0, false},
                                        {200, 2, false}, {1, -1, false}, {1001, 2, false}, {1, -3, false}};
    // Several scalars equal a stored value but are written at another scale: {20000, 4} is 2.0000
    // and must match both 2 and 2.00, with ascending bounds 3 and 5. Others, such as 0.1, 0 and
    // -30, have no match.
    const Num scalars[] = {{2, 0, false},  {20000, 4, false}, {15, 1, false}, {25, 1, true},   {1, 1, false},
                           {10, 0, false}, {1, -1, false},    {0, 0, false},  {100, -1, false}, {30, 0, true}};
    for (bool asc : {true, false}) {
        std::vector<Num> values = ascending;
        if (!asc) {
            std::reverse(values.begin(), values.end());
        }
        std::vector<ColPlainNumber> stored;
        for (const Num& v : values) {
            stored.push_back(plain(v));
        }
        TestBlock block(CODEC_PLAIN, TYPE_NUMBER, stored);
        // Has to precede decode(), which hands this metadata to the decoder.
        block.meta().typeInfo.scale = COL_NUMBER_NO_SCALE;
        decode(block);
        const CodUint32 n = static_cast<CodUint32>(values.size());
        for (const Num& s : scalars) {
            CodUint32 before = 0;
            CodUint32 notAfter = 0;
            for (const Num& v : values) {
                // A comparison adds 1 when true. The first counter gives the left bound; the
                // second also includes equal values and so gives the right bound.
                before += asc ? scaled(v) < scaled(s) : scaled(v) > scaled(s);
                notAfter += asc ? scaled(v) <= scaled(s) : scaled(v) >= scaled(s);
            }
            const Bounds got = search(gPlainNumberBSProc, asc, block, plain(s), 0, n);
            EXPECT_EQ(got.lb, before) << (asc ? "asc" : "desc") << " scalar " << scaled(s);
            EXPECT_EQ(got.rb, notAfter) << (asc ? "asc" : "desc") << " scalar " << scaled(s);
        }
    }
}

// Against the standard searches on random sorted blocks, both directions, every window.
template <typename T, typename Gen, typename Less>
void checkRandom(StorageDataType type, const SpecVectorBSProc* table, Gen gen, Less less, std::mt19937& rng)
{
    for (int round = 0; round < 40; round++) {
        // Zero is in the range, so empty blocks are built, decoded and searched too.
        const CodUint32 n = std::uniform_int_distribution<CodUint32>(0, 70)(rng);
        std::vector<T> values(n);
        for (auto& v : values) {
            v = gen(rng);
        }
        std::sort(values.begin(), values.end(), less);
        // The descending block is the exact reverse, so both directions are tested on the same
        // values.
        std::vector<T> desc(values.rbegin(), values.rend());
        TestBlock ascBlock(CODEC_PLAIN, type, values);
        TestBlock descBlock(CODEC_PLAIN, type, desc);
        decode(ascBlock);
        decode(descBlock);
        // Swapping the arguments turns less into the descending order that the standard searches
        // need for the reversed data.
        auto greater = [&](const T& a, const T& b) { return less(b, a); };
        for (int probe = 0; probe < 12; probe++) {
            // Half the scalars are values of the block, so runs of equal values are hit.
            const T s = (n != 0 && probe % 2 == 0) ? values[rng() % n] : gen(rng);
            // The left end may equal n, which gives an empty window at the very end. The right end
            // is then drawn from left to n: with n = 10 and left = 4, the remainder is 0 to 6 and
            // right is 4 to 10.
            const CodUint32 left = n == 0 ? 0 : rng() % (n + 1);
            const CodUint32 right = left + (n == left ? 0 : rng() % (n - left + 1));
            // Subtracting the start of the whole vector, not of the window, gives block positions,
            // which is what the searches return.
            auto lo = std::lower_bound(values.begin() + left, values.begin() + right, s, less) - values.begin();
            auto hi = std::upper_bound(values.begin() + left, values.begin() + right, s, less) - values.begin();
            Bounds a = search(table, true, ascBlock, s, left, right);
            EXPECT_EQ(a.lb, static_cast<CodUint32>(lo)) << "type " << type << " n " << n;
            EXPECT_EQ(a.rb, static_cast<CodUint32>(hi)) << "type " << type << " n " << n;
            auto dlo = std::lower_bound(desc.begin() + left, desc.begin() + right, s, greater) - desc.begin();
            auto dhi = std::upper_bound(desc.begin() + left, desc.begin() + right, s, greater) - desc.begin();
            Bounds d = search(table, false, descBlock, s, left, right);
            EXPECT_EQ(d.lb, static_cast<CodUint32>(dlo)) << "type " << type << " n " << n;
            EXPECT_EQ(d.rb, static_cast<CodUint32>(dhi)) << "type " << type << " n " << n;
        }
    }
}

template <typename T>
auto smallInts()
{
    // A narrow spread gives long runs of duplicates; the extremes of the type are included.
    return [](std::mt19937& rng) -> T {
        // One draw in eight gives the minimum and one the maximum. The others give -10 to 10; the
        // cast to int comes before the subtraction because the generator's result is unsigned. For
        // an unsigned T the negative ones wrap, for example -1 to the type's maximum, so such
        // blocks mix small and very large values.
        switch (rng() % 8) {
            case 0: return std::numeric_limits<T>::min();
            case 1: return std::numeric_limits<T>::max();
            default: return static_cast<T>(static_cast<int>(rng() % 21) - 10);
        }
    };
}

TEST(PlainSearchTest, AgreesWithStandardSearchOnRandomBlocks)
{
    // The fixed seed makes a failure repeatable. The calls below share one generator, so adding or
    // reordering them changes the data of those that follow.
    std::mt19937 rng(90);
    checkRandom<CodInt32>(TYPE_INT32, gPlainI32BSProc, smallInts<CodInt32>(), std::less<CodInt32>(), rng);
    checkRandom<CodUint32>(TYPE_UINT32, gPlainU32BSProc, smallInts<CodUint32>(), std::less<CodUint32>(), rng);
    checkRandom<CodInt64>(TYPE_INT64, gPlainI64BSProc, smallInts<CodInt64>(), std::less<CodInt64>(), rng);
    checkRandom<CodUint64>(TYPE_UINT64, gPlainU64BSProc, smallInts<CodUint64>(), std::less<CodUint64>(), rng);
    // Takes the table through the dispatch array, so the decimal type is tested by the route that
    // starts from its storage type.
    checkRandom<CodInt32>(TYPE_NUMBER32, gPlainSortBsProc[TYPE_NUMBER32], smallInts<CodInt32>(),
                          std::less<CodInt32>(), rng);
    // Steps of 0.25 from -2.5 to 2.5, which are exact in binary and contain no NaN, so std::less
    // is a valid order here. The doubles below go in steps of 0.125.
    auto floats = [](std::mt19937& r) { return static_cast<CodFloat>(static_cast<int>(r() % 21) - 10) / 4; };
    checkRandom<CodFloat>(TYPE_FLOAT, gPlainF32BSProc, floats, std::less<CodFloat>(), rng);
    auto doubles = [](std::mt19937& r) { return static_cast<CodDouble>(static_cast<int>(r() % 21) - 10) / 8; };
    checkRandom<CodDouble>(TYPE_DOUBLE, gPlainF64BSProc, doubles, std::less<CodDouble>(), rng);

    auto wide = [](std::mt19937& r) {
        // The low word is 0, 2^63 - 1 or 2^64 - 2. The last has its top bit set, so comparing low
        // words as signed would give a different order. With five high words there are only 15
        // distinct values, hence many duplicates.
        return CodInt128{static_cast<CodUint64>(r() % 3) * 0x7fffffffffffffffULL, static_cast<CodInt64>(r() % 5) - 2};
    };
    auto wideLess = [](const CodInt128& a, const CodInt128& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    };
    checkRandom<CodInt128>(TYPE_NUMBER128, gPlainI128BSProc, wide, wideLess, rng);

    auto number = [](std::mt19937& r) {
        ColPlainNumber n{};
        n.intVal.item64[0] = r() % 7;
        n.intVal.item64[1] = r() % 2;
        // The sign is set only for a nonzero magnitude, so no negative zero is generated.
        n.negative = (n.intVal.item64[0] | n.intVal.item64[1]) != 0 && r() % 2 != 0;
        return n;
    };
    // The expected order comes from codColPlainNumberCmp, so this case checks that the searches
    // agree with that comparison.
    auto numberLess = [](const ColPlainNumber& a, const ColPlainNumber& b) { return codColPlainNumberCmp(&a, &b) < 0; };
    checkRandom<ColPlainNumber>(TYPE_NUMBER, gPlainNumberBSProc, number, numberLess, rng);
}

// The byte types keep lengths: strings over a small alphabet, compared like the searches do.
TEST(PlainSearchTest, ByteSearchesAgreeWithStandardSearch)
{
    std::mt19937 rng(91);
    auto text = [&](CodUint32 maxLen) {
        std::string s(rng() % (maxLen + 1), 'a');
        for (auto& c : s) {
            // The literal's four characters are a, space, b and a zero byte. Space and zero matter
            // because padding makes them sort differently from the end of a string.
            c = "a b\0"[rng() % 4];
        }
        return s;
    };
    // Bytes are compared as unsigned, and a string that is a prefix of another comes first.
    auto binaryLess = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return static_cast<CodUint8>(x) < static_cast<CodUint8>(y); });
    };
    // Works on its own copy. resize() would also cut a longer string, but text() is asked for at
    // most 6 characters here, so it only adds spaces.
    auto padded = [](std::string s) {
        s.resize(8, ' ');
        return s;
    };
    for (int round = 0; round < 30; round++) {
        const CodUint32 n = rng() % 40;
        std::vector<std::string> vars(n);
        std::vector<std::string> fixed(n);
        for (CodUint32 i = 0; i < n; i++) {
            vars[i] = text(4);
            fixed[i] = padded(text(4));
        }
        std::sort(vars.begin(), vars.end(), binaryLess);
        // Sorted after padding, because padding can change the order: "a" is below "a\0" as it
        // stands, but padded to 8 it is above, since a space is greater than a zero byte.
        std::sort(fixed.begin(), fixed.end(), binaryLess);
        TestBlock var(CODEC_PLAIN, TYPE_VAR_BYTES, vars);
        std::string flat;
        for (const auto& f : fixed) {
            flat += f;
        }
        TestBlock fix(CODEC_PLAIN, TYPE_FIXED_BYTES, flat.data(), n, 8);
        decode(var);
        decode(fix);
        for (int probe = 0; probe < 10; probe++) {
            // Up to 6 characters, while stored strings have at most 4, so some scalars are longer
            // than any entry.
            const std::string s = text(6);
            auto lo = std::lower_bound(vars.begin(), vars.end(), s, binaryLess) - vars.begin();
            auto hi = std::upper_bound(vars.begin(), vars.end(), s, binaryLess) - vars.begin();
            EXPECT_BOUNDS(searchBytes(gPlainVarBytesBSProc, true, var, s, 0, n), static_cast<CodUint32>(lo),
                          static_cast<CodUint32>(hi));
            // The fixed-length scalar of any length compares as if padded with spaces.
            const std::string p = padded(s);
            lo = std::lower_bound(fixed.begin(), fixed.end(), p, binaryLess) - fixed.begin();
            hi = std::upper_bound(fixed.begin(), fixed.end(), p, binaryLess) - fixed.begin();
            // The search receives the unpadded s while the expected bounds were computed from the
            // padded p, so they agree only if the search itself accounts for the missing spaces.
            EXPECT_BOUNDS(searchBytes(gPlainFixedBytesBSProc, true, fix, s, 0, n), static_cast<CodUint32>(lo),
                          static_cast<CodUint32>(hi));
        }
    }
}

}  // namespace
