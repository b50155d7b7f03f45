// The NUMBER-codec comparisons: every kernel of every table against a reference that reads blocks
// written here from the stored layout, for every length up to past three groups, reading only the
// block (its sign bitmap ends at an unreadable page), the AVX-512 kernels also word for word
// against their scalar twins and reading nothing past a whole group; the entries' choice between a
// kernel and the fill, their refusals of corrupt metadata, the variant choice (on a fake processor
// too), and the path from the dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_numberfilter.h"
#include "infra/error_fixture.h"
#include "infra/utils/cpu_probe_fake.h"
#include "support/filter_test_block.h"
#include "support/guarded_bytes.h"
#include "support/number_block.h"
#include "support/simd_level.h"
#include "utils/oxi_simd_internal.h"

namespace {

// Encoded lengths that have a kernel of their own. 5, 7, 13 and 15 are left out: their table slots
// repeat the next width's kernel, and the entries refuse them as corrupt metadata.
const CodUint32 kServed[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 12, 14, 16};
// Indexed by the FILTER_OP_ value, so the order has to follow that enum. The rows of
// VARIANT_TABLES depend on the same order.
const char* const kOpName[] = {"Lt", "Le", "Eq", "Gt", "Ge"};
// Differs from both 0x00 and 0xFF, the two bytes a fill can write, so a stray fill byte is as
// visible as a stray kernel word.
constexpr CodUint8 kCanary = 0xA5;

// Builds the scalar an entry or kernel receives: low 64 bits in item64[0], high 64 bits in
// item64[1], the sign kept apart from the magnitude. The scale is fixed at 2, and the dispatch
// test gives its block the same scale.
ColPlainNumber scalarOf(const NumberValue& v)
{
    ColPlainNumber s{};
    s.intVal.item64[0] = v.low;
    s.intVal.item64[1] = v.high;
    s.scale = 2;
    s.negative = v.negative ? 1 : 0;
    return s;
}

// One variant's twenty tables, by op and sign.
struct Variant {
    const char* name;
    int level;  // X86AVXType the kernels need
    // Second index is the sign of the scalar, 0 positive and 1 negative. The row found there is
    // indexed by the encoded length itself, so slot 0 exists but stays null.
    const NumberCmpLowFunc* low[FILTER_OP_BUTT][2];
    // The rows here start at encoded length 9, so the slot is the length minus 9: W 11 is slot 2
    // and W 16 is slot 7.
    const NumberCmpLowHighFunc* lowHigh[FILTER_OP_BUTT][2];
};

// Expands to two initializers, the low tables and then the low-high tables, which fill the last
// two members of Variant in that order. Each pair is positive first, negative second, to match the
// sign index.
#define VARIANT_TABLES(V)                                                                                       \
    {{g##V##NumberCmpLtPosLow, g##V##NumberCmpLtNegLow},                                                        \
     {g##V##NumberCmpLePosLow, g##V##NumberCmpLeNegLow},                                                        \
     {g##V##NumberCmpEqPosLow, g##V##NumberCmpEqNegLow},                                                        \
     {g##V##NumberCmpGtPosLow, g##V##NumberCmpGtNegLow},                                                        \
     {g##V##NumberCmpGePosLow, g##V##NumberCmpGeNegLow}},                                                       \
    {                                                                                                           \
        {g##V##NumberCmpLtPosLowHigh, g##V##NumberCmpLtNegLowHigh},                                             \
            {g##V##NumberCmpLePosLowHigh, g##V##NumberCmpLeNegLowHigh},                                         \
            {g##V##NumberCmpEqPosLowHigh, g##V##NumberCmpEqNegLowHigh},                                         \
            {g##V##NumberCmpGtPosLowHigh, g##V##NumberCmpGtNegLowHigh},                                         \
        {                                                                                                       \
            g##V##NumberCmpGePosLowHigh, g##V##NumberCmpGeNegLowHigh                                            \
        }                                                                                                       \
    }

const Variant kNormal = {"Normal", COD_AVX_NONE, VARIANT_TABLES(Normal)};
const Variant kAvx512 = {"Avx512", COD_AVX512, VARIANT_TABLES(Avx512)};

// Whether this processor runs the variant's kernels; the AVX-512 ones need AVX-512BW too.
bool runsVariant(const Variant& v, std::string* lacking)
{
    // Tested ahead of the level because a processor may reach the AVX-512 level and still lack the
    // byte instructions. The lacking text is set just on the paths that return false.
    if (v.level == COD_AVX512 && codCpuHasAvx512bw() == COD_FALSE) {
        *lacking = "AVX-512F with AVX-512BW";
        return false;
    }
    if (!cpuRunsLevel(static_cast<X86AVXType>(v.level))) {
        *lacking = simdLevelName(static_cast<X86AVXType>(v.level));
        return false;
    }
    return true;
}

// Calls the kernel of width w straight from the variant's table, as the entry would.
void runKernel(const Variant& v, int op, int sign, CodUint32 w, CodUint8* block, CodUint32 n, ColPlainNumber* scalar,
               CodUint8* out)
{
    // The kernels take 64-bit pointers for the result and the signs, although both are sized in
    // 4-byte words: 33 values use 8 bytes, 3 values use 4.
    auto* bitmap = reinterpret_cast<CodUint64*>(out);
    // The sign bitmap follows the n * w magnitude bytes, so 3 values of 2 bytes put it at byte 6.
    // The product is formed in size_t to keep it from wrapping in 32 bits.
    auto* signs = reinterpret_cast<CodUint64*>(block + static_cast<size_t>(n) * w);
    // Up to 8 bytes a magnitude is stored whole. From 9 on, the block holds the low 8 bytes of all
    // n values and then their remaining w - 8 bytes. With W 11 and n 33 the high parts start at
    // byte 264, take 3 bytes each and end at 363, where the signs begin.
    if (w <= 8) {
        v.low[op][sign][w](block, signs, n, scalar, bitmap);
    } else {
        v.lowHigh[op][sign][w - 9](reinterpret_cast<CodUint64*>(block), block + 8 * static_cast<size_t>(n), signs, n,
                                   scalar, bitmap);
    }
}

// Magnitudes of w bytes that meet the scalar, its neighbours, its high part and the width's limits.
class Draw {
public:
    // The seed is passed in and fixed by each test, so a failing draw comes back on the next run.
    explicit Draw(CodUint32 seed) : rng_(seed) {}
    CodUint64 any() { return (static_cast<CodUint64>(rng_()) << 32) ^ rng_(); }
    // n must not be zero, since it is the divisor. The result lies in 0 to n - 1.
    CodUint32 pick(CodUint32 n) { return static_cast<CodUint32>(rng_() % n); }

    // Largest magnitude of w bytes, 65535 for w = 2. Width 16 needs its own case because shifting
    // a 128-bit one by 128 bits is undefined.
    static unsigned __int128 top(CodUint32 w)
    {
        return w == 16 ? ~static_cast<unsigned __int128>(0) : (static_cast<unsigned __int128>(1) << (8 * w)) - 1;
    }

    // Draws a magnitude that always fits w bytes, leaning towards values close to near. Without
    // near the target is 0, so the neighbour cases give 1 and the width's maximum. The sign is
    // left for the caller to set.
    NumberValue magnitude(CodUint32 w, const NumberValue* near)
    {
        const unsigned __int128 t = near != nullptr ? (static_cast<unsigned __int128>(near->high) << 64) | near->low : 0;
        unsigned __int128 m;
        switch (pick(8)) {
            case 0: m = t; break;
            case 1: m = t + 1; break;
            case 2: m = t - 1; break;
            case 3: m = top(w); break;
            case 4: m = 0; break;
            case 5:  // the scalar's high part, any low part
                // Shifting right and back left clears the low 64 bits, so values agree with the
                // scalar in the high part and the comparison has to be settled by the low part.
                // For widths up to 8 the mask below removes the high part and leaves a random
                // value.
                m = (t >> 64 << 64) | any();
                break;
            default: m = (static_cast<unsigned __int128>(any()) << 64) | any();
        }
        // Cuts the draw to the width, which also folds the neighbours around its limits: for w =
        // 1, 255 + 1 becomes 0 and 0 - 1 becomes 255. It also keeps values valid when near itself
        // is wider than w, as in the fill test.
        m &= top(w);
        NumberValue v;
        v.low = static_cast<CodUint64>(m);
        v.high = static_cast<CodUint64>(m >> 64);
        return v;
    }

private:
    std::mt19937 rng_;
};

// The block's bytes flush against the unreadable page.
void place(GuardedBytes& to, const std::vector<CodUint8>& bytes)
{
    // An empty vector may hand out a null pointer, which memcpy does not accept even for a length
    // of zero; n = 0 gets here.
    if (!bytes.empty()) {
        std::memcpy(to.data(), bytes.data(), bytes.size());
    }
}

// ---- kernels ----

struct KernelCase {
    // Held by address, so a test can tell the scalar variant from the others by comparing
    // pointers.
    const Variant* variant;
    CodUint32 w;
};

void PrintTo(const KernelCase& c, std::ostream* os)
{
    *os << c.variant->name << " W " << c.w;
}

class NumberKernelTest : public ::testing::TestWithParam<KernelCase> {};

// Every op and sign of the width against the reference for n = 0 to 97: the bits of the n values,
// ceil(n / 32) words written and nothing after them, sign bits past n set at random, no read past
// the sign bitmap's 4 * ceil(n / 32) bytes.
TEST_P(NumberKernelTest, MatchesTheReferenceForEveryLength)
{
    const Variant& v = *GetParam().variant;
    const CodUint32 w = GetParam().w;
    std::string lacking;
    if (!runsVariant(v, &lacking)) {
        GTEST_SKIP() << v.name << " kernels need " << lacking << ", which this processor lacks";
    }
    // Adding the width gives each one its own sequence, independent of which other cases run.
    Draw draw(20261215u + w);
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        for (int sign = 0; sign < 2; sign++) {
            // 97 is three groups of 32 plus one, so tails of each length from 0 to 31 are met both
            // alone and after whole groups.
            for (CodUint32 n = 0; n <= 97; n++) {
                NumberValue scalar = draw.magnitude(w, nullptr);
                // In about a quarter of the rounds the scalar is the width's maximum. Then scalar
                // + 1 folds to 0 in the values, and no magnitude lies above the scalar.
                if (draw.pick(4) == 0) {
                    scalar.low = static_cast<CodUint64>(Draw::top(w));
                    scalar.high = static_cast<CodUint64>(Draw::top(w) >> 64);
                }
                scalar.negative = sign == 1;
                std::vector<NumberValue> values(n);
                for (auto& value : values) {
                    value = draw.magnitude(w, &scalar);
                    value.negative = draw.pick(2) == 0;
                }
                std::vector<CodUint8> bytes = encodeNumberBlock(values, w);
                // Starts at the byte holding the first unused sign bit and runs to the end of the
                // bitmap. For n = 9 that is byte 1 with used = 0x01, so bits 1 to 7 are random; in
                // bytes 2 and 3 used is 0 and all eight bits are. The real signs stay as encoded,
                // or the reference would no longer match.
                for (size_t b = n / 8; b < bytes.size() - static_cast<size_t>(n) * w; b++) {
                    const CodUint8 used = n > 8 * b ? static_cast<CodUint8>((1u << (n - 8 * b)) - 1) : 0;
                    bytes[n * w + b] |= static_cast<CodUint8>(draw.pick(256)) & ~used;
                }
                // Sized exactly to the block, so a kernel that reads beyond the last sign word
                // faults at once instead of passing by luck.
                GuardedBytes block(bytes.size());
                place(block, bytes);
                // Kernels write whole 32-bit words: 0 bytes for n = 0, 4 for n = 32, 8 for n = 33.
                // The 16 bytes added below hold canaries to catch a wider store.
                const CodUint32 written = (n + 31) / 32 * 4;
                std::vector<CodUint8> out(written + 16, kCanary);
                ColPlainNumber s = scalarOf(scalar);
                runKernel(v, op, sign, w, block.data(), n, &s, out.data());
                for (CodUint32 i = 0; i < n; i++) {
                    const bool got = ((out[i / 8] >> (i % 8)) & 1) != 0;
                    // Bit i of the result belongs to value i, lowest bit first: value 10 is bit 2
                    // of byte 1.
                    ASSERT_EQ(got, expectedBit(op, compareNumberValue(values[i], scalar)))
                        << v.name << " " << kOpName[op] << (sign ? " negative" : " positive") << " W " << w << " n "
                        << n << " value " << i;
                }
                for (size_t b = written; b < out.size(); b++) {
                    ASSERT_EQ(out[b], kCanary) << v.name << " " << kOpName[op] << " W " << w << " n " << n
                                               << " wrote byte " << b;
                }
                if (&v != &kNormal) {
                    // Word for word the scalar twin's result, the bits past n included.
                    std::vector<CodUint8> twin(written + 16, kCanary);
                    // The twin gets the same block, random sign bits included, and the same
                    // scalar. The vectors are compared whole, canaries too, so a difference in how
                    // many bytes are written fails as well.
                    runKernel(kNormal, op, sign, w, block.data(), n, &s, twin.data());
                    ASSERT_EQ(out, twin) << v.name << " " << kOpName[op] << " W " << w << " n " << n;
                }
            }
        }
    }
}

std::vector<KernelCase> kernelCases(const Variant* v)
{
    std::vector<KernelCase> cases;
    for (CodUint32 w : kServed) {
        cases.push_back({v, w});
    }
    return cases;
}

// GoogleTest requires unique names made of letters, digits and underscores, so the default
// printing of the parameter would not do. A case reads for example Avx512_W11.
std::string kernelCaseName(const ::testing::TestParamInfo<KernelCase>& info)
{
    return std::string(info.param.variant->name) + "_W" + std::to_string(info.param.w);
}

INSTANTIATE_TEST_SUITE_P(Normal, NumberKernelTest, ::testing::ValuesIn(kernelCases(&kNormal)), kernelCaseName);
// These cases are registered on every machine; a processor that lacks the instructions skips them
// at run time inside the test body.
INSTANTIATE_TEST_SUITE_P(Avx512, NumberKernelTest, ::testing::ValuesIn(kernelCases(&kAvx512)), kernelCaseName);

// Whole groups of the AVX-512 kernels read exactly their magnitudes: with the low part (W up to 8)
// or the high part (W from 9) ending at an unreadable page and the sign bitmap elsewhere, n = 32,
// 64 and 96 run without a fault and give the reference's bits.
TEST(NumberAvx512Test, WholeGroupsReadNothingPastTheirValues)
{
    std::string lacking;
    if (!runsVariant(kAvx512, &lacking)) {
        GTEST_SKIP() << "the AVX-512 kernels need " << lacking << ", which this processor lacks";
    }
    Draw draw(96);
    for (CodUint32 w : kServed) {
        // Multiples of 32 leave no tail, so the whole-group code alone is exercised here.
        for (CodUint32 n : {32u, 64u, 96u}) {
            for (int op = 0; op < FILTER_OP_BUTT; op++) {
                for (int sign = 0; sign < 2; sign++) {
                    NumberValue scalar = draw.magnitude(w, nullptr);
                    scalar.negative = sign == 1;
                    std::vector<NumberValue> values(n);
                    for (auto& value : values) {
                        value = draw.magnitude(w, &scalar);
                        value.negative = draw.pick(3) == 0;
                    }
                    const std::vector<CodUint8> bytes = encodeNumberBlock(values, w);
                    // With W 11 and n 32 the low part is 256 bytes, the high part 96, and the
                    // signs start at byte 352.
                    const size_t lowSize = static_cast<size_t>(n) * (w <= 8 ? w : 8);
                    const size_t highSize = w <= 8 ? 0 : static_cast<size_t>(n) * (w - 8);
                    std::vector<CodUint8> lowPart(bytes.begin(), bytes.begin() + static_cast<long>(lowSize));
                    // Copied out of the block so that the signs no longer follow the magnitudes.
                    // In a normal block an overread would land in the bitmap and go unnoticed.
                    std::vector<CodUint8> signs(bytes.begin() + static_cast<long>(n) * w, bytes.end());
                    // Just one of the two guards is in use for a given width; the other has size
                    // 0. From W 9 on, the low part stays in an ordinary vector and the guard
                    // stands behind the high part.
                    GuardedBytes guardedLow(w <= 8 ? lowSize : 0);
                    GuardedBytes guardedHigh(highSize);
                    CodUint8* low = lowPart.data();
                    if (w <= 8) {
                        std::memcpy(guardedLow.data(), lowPart.data(), lowSize);
                        low = guardedLow.data();
                    } else {
                        std::memcpy(guardedHigh.data(), bytes.data() + lowSize, highSize);
                    }
                    // Exact without rounding, since n is a multiple of 32.
                    std::vector<CodUint8> out(n / 8, 0);
                    ColPlainNumber s = scalarOf(scalar);
                    auto* bitmap = reinterpret_cast<CodUint64*>(out.data());
                    auto* signWords = reinterpret_cast<CodUint64*>(signs.data());
                    if (w <= 8) {
                        // Called straight from the table because runKernel works out the parts'
                        // addresses from one contiguous block, and here they lie in separate
                        // buffers.
                        kAvx512.low[op][sign][w](low, signWords, n, &s, bitmap);
                    } else {
                        kAvx512.lowHigh[op][sign][w - 9](reinterpret_cast<CodUint64*>(low), guardedHigh.data(),
                                                         signWords, n, &s, bitmap);
                    }
                    for (CodUint32 i = 0; i < n; i++) {
                        ASSERT_EQ(((out[i / 8] >> (i % 8)) & 1) != 0,
                                  expectedBit(op, compareNumberValue(values[i], scalar)))
                            << kOpName[op] << (sign ? " negative" : " positive") << " W " << w << " n " << n
                            << " value " << i;
                    }
                }
            }
        }
    }
}

// Widths 3, 6, 11 and 14 read each magnitude through a wider word; for the last value that word
// ends in the sign bitmap, whose bytes must not reach the magnitude's bits. Every variant this
// processor runs, since the AVX-512 tails read as the scalar ones do.
TEST(NumberKernelOverreadTest, TheByteAfterThePartDoesNotChangeTheResult)
{
    for (const Variant* v : {&kNormal, &kAvx512}) {
        std::string lacking;
        if (!runsVariant(*v, &lacking)) {
            // Moves on instead of skipping, so the scalar kernels are still checked on a processor
            // without AVX-512.
            continue;
        }
        for (CodUint32 w : {3u, 6u, 11u, 14u}) {
            // Each length is one more than a multiple of 32, so the last value is a tail of its
            // own and sits directly before the sign bitmap.
            for (CodUint32 n : {1u, 33u, 65u}) {
                for (int op = 0; op < FILTER_OP_BUTT; op++) {
                    for (int sign = 0; sign < 2; sign++) {
                        // 0x123456 fills three bytes, so it fits W 3, and the high part 0x1234
                        // fits the 3 and 6 high bytes of W 11 and 14. For the narrower widths the
                        // high part has to be 0, or the scalar would not fit.
                        NumberValue scalar{0x123456, 0x1234, sign == 1};
                        if (w <= 8) {
                            scalar.high = 0;
                        }
                        std::vector<NumberValue> values(n, scalar);
                        // The last value exceeds the scalar by one and the others equal it. A
                        // stray byte mixed in above the magnitude would change which of the two is
                        // larger, or break an equality.
                        values[n - 1].low += 1;
                        std::vector<CodUint8> results[2];
                        // The byte after the last magnitude is 0x00 in the first pass and non-zero
                        // in the second. The signs also take part in the comparison, so the passes
                        // may differ from each other; each is held to the reference for its own
                        // signs.
                        for (int fill = 0; fill < 2; fill++) {
                            for (auto& value : values) {
                                value.negative = fill == 1;
                            }
                            std::vector<CodUint8> bytes = encodeNumberBlock(values, w);
                            GuardedBytes block(bytes.size());
                            place(block, bytes);
                            results[fill].assign((n + 31) / 32 * 4, 0);
                            ColPlainNumber s = scalarOf(scalar);
                            runKernel(*v, op, sign, w, block.data(), n, &s, results[fill].data());
                            for (CodUint32 i = 0; i < n; i++) {
                                ASSERT_EQ(((results[fill][i / 8] >> (i % 8)) & 1) != 0,
                                          expectedBit(op, compareNumberValue(values[i], scalar)))
                                    << v->name << " W " << w << " n " << n << " op " << kOpName[op] << " sign byte "
                                    << (fill ? "0xFF" : "0x00") << " value " << i;
                            }
                        }
                    }
                }
            }
        }
    }
}

// ---- tables and variant choice ----

TEST(NumberTablesTest, SlotsFollowTheEncodedLength)
{
    for (const Variant* v : {&kNormal, &kAvx512}) {
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        for (int sign = 0; sign < 2; sign++) {
            const NumberCmpLowFunc* low = v->low[op][sign];
            const NumberCmpLowHighFunc* lowHigh = v->lowHigh[op][sign];
            // An encoded length of 0 has no kernel.
            EXPECT_EQ(low[0], nullptr);
            // Slots 5 and 7 repeat the kernels of 6 and 8. In the second table slots 4 to 7 stand
            // for W 13 to 16, so 13 repeats 14 and 15 repeats 16.
            EXPECT_EQ(low[5], low[6]);
            EXPECT_EQ(low[7], low[8]);
            EXPECT_EQ(lowHigh[4], lowHigh[5]);
            EXPECT_EQ(lowHigh[6], lowHigh[7]);
            // Held as void pointers because the two tables have different function types and could
            // not be compared directly. Each new kernel is checked against all the earlier ones of
            // this op and sign.
            std::vector<void*> distinct;
            for (CodUint32 w : kServed) {
                void* k = w <= 8 ? reinterpret_cast<void*>(low[w]) : reinterpret_cast<void*>(lowHigh[w - 9]);
                ASSERT_NE(k, nullptr) << kOpName[op] << " W " << w;
                for (void* other : distinct) {
                    EXPECT_NE(k, other) << kOpName[op] << " W " << w << " shares a kernel";
                }
                distinct.push_back(k);
            }
            // No kernel serves two operations or both signs.
            for (int op2 = 0; op2 < FILTER_OP_BUTT; op2++) {
                for (int sign2 = 0; sign2 < 2; sign2++) {
                    if (op2 != op || sign2 != sign) {
                        // Slot 1 and slot 0, that is W 1 and W 9, stand in for the whole rows
                        // here; the other widths are not compared across operations.
                        EXPECT_NE(low[1], v->low[op2][sign2][1]);
                        EXPECT_NE(lowHigh[0], v->lowHigh[op2][sign2][0]);
                    }
                }
            }
            // The variants share no kernel.
            EXPECT_NE(low[3], (v == &kNormal ? kAvx512 : kNormal).low[op][sign][3]);
        }
    }
    }
}

// The variant each level installs in the ten active tables.
const Variant* activeVariantFor(int level);

// Compares the addresses of the installed rows, not the kernels in them: the active tables point
// at a variant's own rows, so one equal pointer covers all its widths. All five operations and
// both signs must match, so a half-finished switch counts as wrong.
bool activeIs(const Variant& v)
{
    const NumberCmpLowFunc* const* low[] = {gNumberCmpLtLow, gNumberCmpLeLow, gNumberCmpEqLow, gNumberCmpGtLow,
                                            gNumberCmpGeLow};
    const NumberCmpLowHighFunc* const* lowHigh[] = {gNumberCmpLtLowHigh, gNumberCmpLeLowHigh, gNumberCmpEqLowHigh,
                                                    gNumberCmpGtLowHigh, gNumberCmpGeLowHigh};
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        for (int sign = 0; sign < 2; sign++) {
            if (low[op][sign] != v.low[op][sign] || lowHigh[op][sign] != v.lowHigh[op][sign]) {
                return false;
            }
        }
    }
    return true;
}

TEST(NumberTablesTest, EveryLevelInstallsItsVariant)
{
    // The AVX-512 level comes twice, the second time after levels that install the scalar tables,
    // so switching is tested in both directions. 7 and -1 expect the scalar tables like any level
    // other than COD_AVX512.
    for (int level : {int{COD_AVX512}, int{COD_AVX2}, 7, int{COD_AVX512}, int{COD_AVX_NONE}, -1}) {
        filterNumberSetSimdType(static_cast<X86AVXType>(level));
        EXPECT_TRUE(activeIs(*activeVariantFor(level))) << "level " << level;
    }
    // Leaves the scalar tables for whatever test runs next, since the active tables are global.
    filterSetSimdType(COD_AVX_NONE);
}

const Variant* activeVariantFor(int level)
{
    // Asks the processor again, so on a machine without the byte instructions the expected answer
    // for COD_AVX512 is the scalar variant.
    return level == COD_AVX512 && codCpuHasAvx512bw() != COD_FALSE ? &kAvx512 : &kNormal;
}

// COD_AVX512 takes the AVX-512 tables only where the processor has AVX-512BW: an AVX-512F
// processor without it would stop at the first byte shuffle.
TEST(NumberTablesTest, TheAvx512LevelNeedsByteInstructions)
{
    // Shared by all the cases, so they differ just in the feature bits and the last field. The
    // third has the same feature bits as the first, and the last field alone turns the answer
    // around.
    const CodUint32 leaf1 = (1u << 27) | FakeCpu::kSse42;
    const struct {
        const char* name;
        FakeCpu cpu;
        const Variant* expected;
    } cases[] = {
        {"AVX-512F and BW", FakeCpu{leaf1, FakeCpu::kAvx2 | FakeCpu::kAvx512f | FakeCpu::kAvx512bw, 0, 0xE6}, &kAvx512},
        {"AVX-512F without BW", FakeCpu{leaf1, FakeCpu::kAvx2 | FakeCpu::kAvx512f, 0, 0xE6}, &kNormal},
        {"BW not enabled by the OS", FakeCpu{leaf1, FakeCpu::kAvx2 | FakeCpu::kAvx512f | FakeCpu::kAvx512bw, 0, 0x6},
         &kNormal},
        {"AVX2 only", FakeCpu{leaf1, FakeCpu::kAvx2, 0, 0x6}, &kNormal},
    };
    // Copied from the const array because the fake takes the address of a FakeCpu it may need to
    // modify.
    for (auto c : cases) {
        {
            ScopedFakeCpu fake(&c.cpu);
            filterNumberSetSimdType(COD_AVX512);
            EXPECT_TRUE(activeIs(*c.expected)) << c.name;
            // Going down a level must put the scalar tables back, also right after the AVX-512
            // ones were installed.
            filterNumberSetSimdType(COD_AVX2);
            EXPECT_TRUE(activeIs(kNormal)) << c.name;
        }
    }
    filterNumberSetSimdType(COD_AVX_NONE);
}

// ---- entries ----

class NumberEntryTest : public CleanErrorTest {
protected:
    // The active tables are global, so each test starts by installing the scalar ones. That makes
    // the results independent of the machine and undoes whatever an earlier test left, an emptied
    // slot included.
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        filterNumberSetSimdType(COD_AVX_NONE);
    }

    // A CODEC_NUMBER block of the values at encoded length w.
    static std::unique_ptr<TestBlock> blockOf(const std::vector<NumberValue>& values, CodUint32 w)
    {
        auto block = std::make_unique<TestBlock>(CODEC_NUMBER, TYPE_NUMBER64, nullptr, 0, 8);
        // Count and encoded length are metadata beside the bytes; the corruption tests overwrite
        // them later to make them disagree with the block.
        block->setValueCount(static_cast<CodUint32>(values.size()));
        block->setEncoded(encodeNumberBlock(values, w), w, 24);
        return block;
    }

    // Calls the entry directly, without the dispatch. The scalar is copied because the entry takes
    // a pointer to non-const bytes; capacity is the size of out in bytes.
    static CodResult call(int op, TestBlock& block, const ColPlainNumber& scalar, CodUint8* out, CodUint32 capacity)
    {
        CodBitVec bitVec;
        codBitVecInit(out, capacity, 0, &bitVec);
        ColPlainNumber s = scalar;
        return gNumberOpProc[op](block.vector(), reinterpret_cast<CodUint8*>(&s), sizeof(s), &bitVec);
    }
};

// 300, -5 and 0 at W = 2 (2C 01 05 00 00 00, sign byte 02).
TEST_F(NumberEntryTest, TheWorkedBlock)
{
    // 300 is 0x012C, stored low byte first as 2C 01, and 5 is 05 00. Just the second value is
    // negative, so bit 1 of the sign byte is set.
    const std::vector<NumberValue> values = {{300, 0, false}, {5, 0, true}, {0, 0, false}};
    std::vector<CodUint8> bytes = encodeNumberBlock(values, 2);
    ASSERT_EQ(std::vector<CodUint8>(bytes.begin(), bytes.begin() + 7),
              (std::vector<CodUint8>{0x2C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x02}));
    // Bit 0 is 300, bit 1 is -5 and bit 2 is 0. Against -5 nothing is smaller, so Lt gives 000,
    // while 300 and 0 are greater, so Gt gives 101. Against 300 the other two are smaller, so Lt
    // gives 110.
    const struct {
        NumberValue scalar;
        int op;
        CodUint8 bits;
    } rows[] = {
        {{5, 0, true}, FILTER_OP_LT, 0b000},   {{5, 0, true}, FILTER_OP_LE, 0b010},   {{5, 0, true}, FILTER_OP_EQ, 0b010},
        {{5, 0, true}, FILTER_OP_GT, 0b101},   {{5, 0, true}, FILTER_OP_GE, 0b111},   {{300, 0, false}, FILTER_OP_LT, 0b110},
        {{300, 0, false}, FILTER_OP_LE, 0b111}, {{300, 0, false}, FILTER_OP_EQ, 0b001}, {{300, 0, false}, FILTER_OP_GT, 0b000},
        {{300, 0, false}, FILTER_OP_GE, 0b001},
    };
    CodFilterOpProc ops{};
    filterInit(&ops);
    for (const auto& row : rows) {
        auto block = blockOf(values, 2);
        CodUint8 out[8];
        std::memset(out, kCanary, sizeof(out));
        ASSERT_EQ(call(row.op, *block, scalarOf(row.scalar), out, sizeof(out)), COD_SUCCESS);
        // Masked to the three values, because a kernel writes a whole 32-bit word and the bits
        // past them are not part of the answer.
        EXPECT_EQ(out[0] & 0x7, row.bits) << kOpName[row.op] << " scalar " << (row.scalar.negative ? "-" : "")
                                          << row.scalar.low;
        // The same through the dispatch, which takes gNumberOpProc for the number storage types.
        for (StorageDataType type : {TYPE_NUMBER, TYPE_NUMBER32, TYPE_NUMBER64, TYPE_NUMBER128}) {
            // The same block is relabelled for each storage type; its bytes and encoded length
            // stay as they are.
            block->meta().typeInfo.dataType = type;
            block->meta().typeInfo.scale = 2;
            // Starts as all ones, so a dispatch that returned success without writing would fail
            // for the rows that expect a 0 bit.
            CodUint64 result = ~0ULL;
            ColPlainNumber s = scalarOf(row.scalar);
            ASSERT_EQ(filterVectorOpScalar(&ops, static_cast<CodFilterOp>(row.op), block->vector(),
                                           reinterpret_cast<CodUint8*>(&s), sizeof(s), &result),
                      COD_SUCCESS);
            EXPECT_EQ(result & 0x7, row.bits) << kOpName[row.op] << " type " << type;
            EXPECT_EQ(block->decodeCalls(), 0) << "the block is read in place";
        }
    }
}

// A scalar wider than the block's magnitudes takes the fill of ceil(n / 8) bytes and reads no byte
// of the block (it sits on an unreadable page); one that fits goes to the kernel.
TEST_F(NumberEntryTest, KernelOrFillByTheScalarsWidth)
{
    // The pairs sit on either side of a width's limit: 65535 fits 2 bytes and 65536 does not; for
    // W 9 the high part is one byte, so 255 fits and 256 does not. At W 16 every scalar fits. Both
    // signs appear because the choice depends on the magnitude alone.
    const struct {
        CodUint32 w;
        CodUint32 n;
        NumberValue scalar;
        bool fill;
    } cases[] = {
        {2, 3, {65535, 0, false}, false},  {2, 3, {65536, 0, false}, true},   {2, 3, {65536, 0, true}, true},
        {1, 8, {256, 0, false}, true},     {1, 9, {256, 0, true}, true},      {1, 5, {255, 0, false}, false},
        {1, 4, {0, 0, false}, false},      {8, 40, {0, 1, false}, true},      {8, 70, {1, 1, true}, true},
        {6, 17, {1ULL << 48, 0, false}, true}, {6, 17, {(1ULL << 48) - 1, 0, false}, false},
        {16, 33, {~0ULL, ~0ULL, false}, false}, {16, 33, {~0ULL, ~0ULL, true}, false},
        {9, 12, {0, 256, false}, true},    {9, 12, {0, 255, true}, false},    {14, 12, {0, 1ULL << 48, true}, true},
    };
    Draw draw(5);
    for (const auto& c : cases) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            std::vector<NumberValue> values(c.n);
            for (auto& value : values) {
                // The values are cut to the width even when the scalar exceeds it, so they stay
                // encodable in the fill cases.
                value = draw.magnitude(c.w, &c.scalar);
                value.negative = draw.pick(2) == 0;
            }
            const size_t size = numberBlockSize(c.n, c.w);
            std::vector<CodUint8> bytes = encodeNumberBlock(values, c.w);
            GuardedBytes readable(size);
            GuardedBytes unreadable(0);
            std::memcpy(readable.data(), bytes.data(), size);
            auto block = blockOf(values, c.w);
            // Redirects the block after it was built. The true size is still reported, so the size
            // check passes and a fault can come only from reading the bytes.
            block->setRawBlock(c.fill ? unreadable.data() : readable.data(), 0, static_cast<CodUint32>(size));
            std::vector<CodUint8> out(16, kCanary);
            ASSERT_EQ(call(op, *block, scalarOf(c.scalar), out.data(), 16), COD_SUCCESS);
            for (CodUint32 i = 0; i < c.n; i++) {
                ASSERT_EQ(((out[i / 8] >> (i % 8)) & 1) != 0, expectedBit(op, compareNumberValue(values[i], c.scalar)))
                    << kOpName[op] << " W " << c.w << " scalar " << c.scalar.high << ":" << c.scalar.low << " value "
                    << i;
            }
            // The two paths write different amounts: 9 values take 2 bytes from the fill but 4
            // from a kernel.
            const size_t touched = c.fill ? (c.n + 7) / 8 : (c.n + 31) / 32 * 4;
            if (c.fill) {
                // A scalar larger than any magnitude of the width lies on one side of all the
                // values. If it is positive they are all smaller, so Lt and Le are all ones; if
                // negative, Gt and Ge are. Eq is all zeros either way, hence one repeated byte.
                const CodUint8 fillByte = out[0];
                EXPECT_TRUE(fillByte == 0x00 || fillByte == 0xFF);
                for (size_t b = 0; b < touched; b++) {
                    EXPECT_EQ(out[b], fillByte) << "fill byte " << b;
                }
            }
            for (size_t b = touched; b < out.size(); b++) {
                ASSERT_EQ(out[b], kCanary) << kOpName[op] << " W " << c.w << " n " << c.n << " byte " << b;
            }
        }
    }
}

// W = 1 with the scalar 256: Lt writes the one byte 0xFF for up to 8 values, Eq and Gt one 0x00.
TEST_F(NumberEntryTest, TheFillWritesWholeBytesOnly)
{
    // Eight values need exactly one byte, so a fill rounded up to a 32-bit word would overwrite
    // the canary in out[1].
    std::vector<NumberValue> values(8, NumberValue{7, 0, false});
    auto block = blockOf(values, 1);
    const struct {
        int op;
        CodUint8 byte;
    } rows[] = {{FILTER_OP_LT, 0xFF}, {FILTER_OP_LE, 0xFF}, {FILTER_OP_EQ, 0x00}, {FILTER_OP_GT, 0x00}, {FILTER_OP_GE, 0x00}};
    for (const auto& row : rows) {
        CodUint8 out[4] = {kCanary, kCanary, kCanary, kCanary};
        ASSERT_EQ(call(row.op, *block, scalarOf({256, 0, false}), out, sizeof(out)), COD_SUCCESS);
        EXPECT_EQ(out[0], row.byte) << kOpName[row.op];
        EXPECT_EQ(out[1], kCanary) << kOpName[row.op];
    }
}

TEST_F(NumberEntryTest, NoValuesWriteNothing)
{
    for (CodUint32 w : kServed) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            // The second scalar has a high part, so it fits from W 9 on but not below. The empty
            // block is thereby sent down both the kernel and the fill path.
            for (const NumberValue& s : {NumberValue{0, 0, false}, NumberValue{1, 1, true}}) {
                auto block = blockOf({}, w);
                GuardedBytes unreadable(0);
                block->setRawBlock(unreadable.data(), 0, 0);
                CodUint8 out[8];
                std::memset(out, kCanary, sizeof(out));
                ASSERT_EQ(call(op, *block, scalarOf(s), out, sizeof(out)), COD_SUCCESS);
                for (CodUint8 b : out) {
                    ASSERT_EQ(b, kCanary) << "W " << w << " " << kOpName[op];
                }
            }
        }
    }
}

// The sign byte is a flag: 2 or 255 is a negative scalar, never an index past the two tables.
TEST_F(NumberEntryTest, AnyNonZeroSignByteIsNegative)
{
    // Against -5 the order of the values is mixed on purpose: -5 is equal, 5 and -4 are greater,
    // -6 is smaller. Lt gives 0100, Eq 0001 and Gt 1010, so reading the scalar as +5 would change
    // the results.
    std::vector<NumberValue> values = {{5, 0, true}, {5, 0, false}, {6, 0, true}, {4, 0, true}};
    for (CodUint8 flag : {2, 128, 255}) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            auto block = blockOf(values, 4);
            ColPlainNumber s = scalarOf({5, 0, true});
            // The expected bits come from the same entry with the flag set to 1, so this checks
            // that the flags agree, not the comparison itself.
            CodUint8 expected[8] = {};
            ASSERT_EQ(call(op, *block, s, expected, sizeof(expected)), COD_SUCCESS);
            s.negative = flag;
            CodUint8 out[8] = {};
            ASSERT_EQ(call(op, *block, s, out, sizeof(out)), COD_SUCCESS);
            EXPECT_EQ(out[0] & 0xF, expected[0] & 0xF) << kOpName[op] << " flag " << int(flag);
        }
    }
}

// An emptied table slot, or a block without the server's callbacks, leaves an entry nothing to call:
// internal error 2, never a call through an empty slot.
TEST_F(NumberEntryTest, NothingToCallIsAnError)
{
    std::vector<NumberValue> values(3, NumberValue{1, 0, false});
    // 0 empties the kernel row, 1 removes the encoded length callback, 2 removes the raw pointer
    // callback. The message is the same for all three.
    for (int missing = 0; missing < 3; missing++) {
        auto block = blockOf(values, 2);
        if (missing == 0) {
            // Index 0 is the positive sign, and the call below is an Eq with a positive scalar, so
            // this is the row it will look up.
            gNumberCmpEqLow[0] = nullptr;
        } else if (missing == 1) {
            block->vector()->decodeContext.numberEncodeLen = nullptr;
        } else {
            block->vector()->decodeContext.getSliceRawPtr = nullptr;
        }
        CodUint8 out[8];
        std::memset(out, kCanary, sizeof(out));
        ASSERT_EQ(call(FILTER_OP_EQ, *block, scalarOf({1, 0, false}), out, sizeof(out)), COD_ERROR) << missing;
        expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unexpected null pointer");
        EXPECT_EQ(out[0], kCanary);
        // Restores the emptied global row before the next round, which would otherwise fail for
        // the wrong reason. If an assertion leaves the test early, the next SetUp does it.
        filterNumberSetSimdType(COD_AVX_NONE);
    }
}

// An encoded length the tables do not serve, or a block that cannot hold its values, is corrupt
// metadata: error 2, nothing written, no byte of the block read.
TEST_F(NumberEntryTest, CorruptMetadataIsRefused)
{
    GuardedBytes unreadable(0);
    // 5, 7, 13 and 15 lie inside the tables and their slots are filled, so they must be refused by
    // value and not by an empty slot. 17 and above would index past the tables.
    for (CodUint32 w : {0u, 5u, 7u, 13u, 15u, 17u, 255u, 0xFFFFFFFFu}) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            auto block = blockOf(std::vector<NumberValue>(3), 2);
            // A generous size, so the refusal can come only from the encoded length.
            block->setRawBlock(unreadable.data(), 0, 1u << 20);
            block->setNumberEncodeLen(w);
            CodUint8 out[8];
            std::memset(out, kCanary, sizeof(out));
            ASSERT_EQ(call(op, *block, scalarOf({1, 0, false}), out, sizeof(out)), COD_ERROR);
            expectError(ERR_CMM_INTERNAL_ERROR,
                        ("internal error: data corrupted, invalid number encode length " + std::to_string(w)).c_str());
            for (CodUint8 b : out) {
                ASSERT_EQ(b, kCanary);
            }
        }
    }
    // The first needs 6 magnitude bytes plus a 4-byte bitmap, 10, and has 9; the second needs 528
    // + 8 and has 535. The last two catch 32-bit arithmetic: 0x10000000 * 16 wraps to 0, and
    // 0xFFFFFFFF + 31 wraps to 30, which would make the bitmap empty and the block seem to fit
    // exactly.
    const struct {
        CodUint32 n;
        CodUint32 w;
        CodUint32 encodeSize;
    } short_[] = {{3, 2, 9}, {33, 16, 33 * 16 + 7}, {0x10000000, 16, 0xFFFFFFFF}, {0xFFFFFFFF, 1, 0xFFFFFFFF}};
    for (const auto& c : short_) {
        auto block = blockOf(std::vector<NumberValue>(3), 2);
        block->setValueCount(c.n);
        block->setNumberEncodeLen(c.w);
        block->setRawBlock(unreadable.data(), 0, c.encodeSize);
        CodUint8 out[8];
        std::memset(out, kCanary, sizeof(out));
        ASSERT_EQ(call(FILTER_OP_GE, *block, scalarOf({0, 0, false}), out, sizeof(out)), COD_ERROR);
        expectError(ERR_CMM_INTERNAL_ERROR,
                    ("internal error: data corrupted, number block past block end, valueCount " + std::to_string(c.n) +
                     " encodeLen " + std::to_string(c.w) + " encodeSize " + std::to_string(c.encodeSize))
                        .c_str());
        EXPECT_EQ(out[0], kCanary);
    }
    // Exactly the bytes the block needs are enough.
    std::vector<NumberValue> values(3, NumberValue{1, 0, false});
    auto block = blockOf(values, 2);
    // Ten bytes, one more than the first refused case above, which pins the limit from both sides.
    block->meta().encodeSize = static_cast<CodUint32>(numberBlockSize(3, 2));
    CodUint8 out[8] = {};
    EXPECT_EQ(call(FILTER_OP_EQ, *block, scalarOf({1, 0, false}), out, sizeof(out)), COD_SUCCESS);
    EXPECT_EQ(out[0] & 7, 7);
}

}  // namespace
