// The plain comparison kernels and entries: every variant the processor has against a reference
// written here from native comparisons, for every type, operation and block length up to past four
// groups, reading only the block (it ends at an unreadable page) and writing exactly the words of
// its width; the slots each level chooses; the entries and the path from the dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "filter/oxi_filter.h"
#include "filter/oxi_plainfilter.h"
#include "support/filter_test_block.h"
#include "support/guarded_bytes.h"
#include "utils/oxi_simd.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
// Only a compiler that has __has_feature and reports AddressSanitizer through it sets this, so in
// other builds the poisoning test at the end is left out instead of passing without having checked
// a read.
#define PLAIN_TEST_ASAN 1
#endif
#endif

namespace {

using i128 = __int128;
using AnyFunc = void (*)();

// The enumerators index kWidth, so both lists keep one order. The switches on a Kind treat kNum as
// their default branch, so a new kind needs its own case there or it is handled as a number.
enum Kind { kU32, kI32, kU64, kI64, kI128, kNum };
// Bytes per value. The 20 bytes of a number are the low magnitude word at 0, the high one at 8, a
// 16-bit scale at 16, the sign byte at 18 and one more byte at 19.
const CodUint32 kWidth[] = {4, 4, 8, 8, 16, 20};

// One row per kernel variant. The function pointer is stored without its signature, so kind must
// be right: runKernel uses it to pick the type to cast back to before the call.
struct Kernel {
    const char* name;
    int level;  // X86AVXType the variant needs
    Kind kind;
    int op;     // CodFilterOp
    int sign;   // number ordering kernels: the target's sign they serve; -1 otherwise
    // Values handled per output step. A started group writes its full group / 8 bytes, which gives
    // the test the exact number of bytes the kernel may touch.
    CodUint32 group;
    AnyFunc fn;
};

// Brings kernels of different signatures to one pointer type so that they fit one table and can be
// compared by address. The result must be cast back to the real signature before it is called.
#define FN(f) reinterpret_cast<AnyFunc>(f)
// The stringised name becomes both the test's name and the label in failure messages. K5 pastes
// the full kernel name together first, so the string here is the complete identifier.
#define K1(NAME, LEVEL, KIND, OP, G) {#NAME, LEVEL, KIND, OP, -1, G, FN(NAME)}
// The literals 0 to 4 have to equal FILTER_OP_LT, LE, EQ, GT and GE, because relation() switches
// on the stored op with those constants. A mismatch would hold a kernel to another operation's
// results.
#define K5(T, V, LEVEL, KIND, G)                                                                            \
    K1(plainLt##T##V, LEVEL, KIND, 0, G), K1(plainLe##T##V, LEVEL, KIND, 1, G),                              \
        K1(plainEq##T##V, LEVEL, KIND, 2, G), K1(plainGt##T##V, LEVEL, KIND, 3, G),                          \
        K1(plainGe##T##V, LEVEL, KIND, 4, G)
#define N1(NAME, LEVEL, OP, SIGN, G) {#NAME, LEVEL, kNum, OP, SIGN, G, FN(NAME)}
// Op 2 is skipped: equality has no kernel per sign, and the single plainEqNumberDirect has its own
// row in the table with sign -1.
#define N4(S, V, LEVEL, SIGN, G)                                                                             \
    N1(plainLt##S##Number##V, LEVEL, 0, SIGN, G), N1(plainLe##S##Number##V, LEVEL, 1, SIGN, G),              \
        N1(plainGt##S##Number##V, LEVEL, 3, SIGN, G), N1(plainGe##S##Number##V, LEVEL, 4, SIGN, G)

// The last argument is the group and differs between variants of one type. For 33 values a group
// of 64 or 32 writes 8 bytes, a group of 16 writes 6 and a group of 8 writes 5; a wrong group here
// makes the canary or zero-bit checks fail.
const Kernel kKernels[] = {
    K5(U32, Direct, 0, kU32, 32),          K5(I32, Direct, 0, kI32, 32),
    K5(U64, Direct, 0, kU64, 32),          K5(I64, Direct, 0, kI64, 32),
    K5(U32, DirectSimd512, 2, kU32, 32),   K5(I32, DirectSimd512, 2, kI32, 32),
    K5(U64, DirectSimd512, 2, kU64, 32),   K5(I64, DirectSimd512, 2, kI64, 32),
    K1(plainLtI32DirectSimd256, 1, kI32, 0, 64), K1(plainEqI32DirectSimd256, 1, kI32, 2, 64),
    K1(plainGtI32DirectSimd256, 1, kI32, 3, 64), K1(plainLtI64DirectSimd256, 1, kI64, 0, 32),
    K1(plainEqI64DirectSimd256, 1, kI64, 2, 32), K1(plainGtI64DirectSimd256, 1, kI64, 3, 32),
    K5(I128, Direct, 0, kI128, 16),        K5(I128, Avx2, 1, kI128, 32),
    K5(I128, Avx512, 2, kI128, 8),
    N4(Positive, Direct, 0, 0, 32),        N4(Negative, Direct, 0, 1, 32),
    N1(plainEqNumberDirect, 0, 2, -1, 32),
    N4(Positive, Simd256, 1, 0, 32),       N4(Negative, Simd256, 1, 1, 32),
    N4(Positive, Simd512, 2, 0, 8),        N4(Negative, Simd512, 2, 1, 8),
};

// GoogleTest finds this by its name and argument type when it prints a parameter. Without it the
// struct would be shown as raw bytes, addresses included.
void PrintTo(const Kernel& k, std::ostream* os)
{
    *os << k.name;
}

const char* levelName(int level)
{
    return level == COD_AVX512 ? "AVX-512F" : level == COD_AVX2 ? "AVX2" : "x86-64";
}

int machineLevel()
{
    // The static initialiser runs once per process, so the detection and its message happen a
    // single time however many tests ask. Callers compare the result with < and >, which relies on
    // a higher level including the lower ones.
    static const int level = [] {
        const int found = getX86MachineSimdType();
        std::printf("[ INFO     ] vector level of this processor: %d (%s)\n", found, levelName(found));
        return found;
    }();
    return level;
}

// Copies instead of dereferencing a cast pointer, because half of the kernel rounds place the
// values off their natural alignment.
template <typename T>
T load(const CodUint8* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <typename T>
void put(std::string& s, T v)
{
    s.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A value's place in its type's order, as a signed 129-bit-safe integer (numbers: high word < 2^63).
i128 orderKey(Kind kind, const CodUint8* p, bool* negativeZero = nullptr)
{
    switch (kind) {
        case kU32: return load<CodUint32>(p);
        case kI32: return load<CodInt32>(p);
        case kU64: return load<CodUint64>(p);
        case kI64: return load<CodInt64>(p);
        // The high word carries the sign. It is shifted as an unsigned value, which avoids
        // shifting a negative number, and the final cast restores the sign: two words of all ones
        // give -1.
        case kI128: return static_cast<i128>((static_cast<unsigned __int128>(load<CodInt64>(p + 8)) << 64) |
                                             load<CodUint64>(p));
        default: {
            const i128 m = static_cast<i128>((static_cast<unsigned __int128>(load<CodUint64>(p + 8)) << 64) |
                                             load<CodUint64>(p));
            if (negativeZero != nullptr) {
                *negativeZero = p[18] != 0 && m == 0;
            }
            // Negating the magnitude reverses the order among negative numbers: magnitudes 7 and 3
            // with the sign byte set become -7 and -3. The high word below 2^63 keeps m from being
            // negative, so the negation cannot overflow. Zero gets key 0 under either sign.
            return p[18] != 0 ? -m : m;
        }
    }
}

// The value stands on the left and the target on the right, so LT means value below target. GE is
// the default branch, and an op outside the five would be judged as GE.
bool relation(int op, i128 v, i128 t)
{
    switch (op) {
        case FILTER_OP_LT: return v < t;
        case FILTER_OP_LE: return v <= t;
        case FILTER_OP_EQ: return v == t;
        case FILTER_OP_GT: return v > t;
        default: return v >= t;
    }
}

// Values drawn to meet the target, its neighbours and the type's limits often.
class Draw {
public:
    explicit Draw(CodUint32 seed) : rng_(seed) {}

    // The generator yields 32 bits a call, so two calls are joined to fill the 64.
    CodUint64 any() { return (static_cast<CodUint64>(rng_()) << 32) ^ rng_(); }
    CodUint32 pick(CodUint32 n) { return static_cast<CodUint32>(rng_() % n); }

    // top is the type's mask of ones, which puts the signed limits in the pool as well: for
    // 0xFFFFFFFF, top >> 1 is 0x7FFFFFFF and one more is 0x80000000. A near of 0 or of all ones
    // wraps in near - 1 or near + 1, which is well defined for unsigned words and gives one more
    // limit value.
    CodUint64 word(CodUint64 near, CodUint64 top)
    {
        const CodUint64 pool[] = {0, 1, top, top >> 1, (top >> 1) + 1, near, near + 1, near - 1};
        return pick(3) == 0 ? any() : pool[pick(8)];
    }

    // One value of the kind; nearTo (same layout) is the target to gather around, or null.
    std::string value(Kind kind, const std::string* nearTo, int sign)
    {
        auto near = [&](CodUint32 at) { return nearTo != nullptr ? load<CodUint64>(
                                                                       reinterpret_cast<const CodUint8*>(nearTo->data()) + at)
                                                                 : any(); };
        std::string s;
        switch (kind) {
            case kU32:
            // Signed and unsigned kinds share the same bit patterns and differ only in how
            // orderKey reads them. The cast drops a carry out of 32 bits, so a near of 0xFFFFFFFF
            // plus 1 is stored as 0.
            case kI32: put(s, static_cast<CodUint32>(word(near(0) & 0xFFFFFFFFu, 0xFFFFFFFFu))); break;
            case kU64:
            case kI64: put(s, word(near(0), ~0ULL)); break;
            case kI128:
                // The two words are drawn independently, so a value may match the target in one
                // word and differ in the other. Such pairs show whether a kernel combines both
                // halves correctly.
                put(s, word(near(0), ~0ULL));
                put(s, word(near(8), ~0ULL));
                break;
            default: {
                CodUint64 low = word(near(0), ~0ULL);
                // Magnitudes stay below 10^38: the high word below 2^63.
                CodUint64 high = word(near(8), ~0ULL) & 0x7FFFFFFFFFFFFFFFULL;
                // Half of the values take over the target's high word, which leaves the low word
                // to decide the comparison. When a target itself is drawn there is nothing to
                // copy, and its high word becomes 0 instead.
                if (pick(2) == 0) {
                    high = nearTo != nullptr ? near(8) : 0;
                }
                // A sign of 0 forces a non-negative number, 1 a negative one, and -1 leaves it to
                // chance.
                bool negative = sign >= 0 ? sign == 1 : pick(2) == 0;
                // A zero is never given the sign byte. If a negative number was demanded, the
                // magnitude becomes 1 so that the kernels for negative targets still get one;
                // otherwise the number becomes a plain zero.
                if (negative && low == 0 && high == 0) {
                    low = sign == 1 ? 1 : low;
                    negative = sign == 1;
                }
                if (low == 0 && high == 0) {
                    negative = false;
                }
                put(s, low);
                put(s, high);
                // Each drawn number has the same scale, so orderKey can compare magnitudes without
                // looking at the scale bytes.
                put(s, static_cast<CodInt16>(2));
                put(s, static_cast<CodUint8>(negative ? 1 : 0));
                put(s, static_cast<CodUint8>(0));
            }
        }
        return s;
    }

private:
    std::mt19937 rng_;
};

// Casts the stored pointer back to the signature its kind implies and calls it. The target is a
// non-const string because the 128-bit and number kernels take a mutable pointer to it, while the
// 32- and 64-bit ones receive it by value.
void runKernel(const Kernel& k, const CodUint8* src, CodUint32 n, std::string& target, CodUint8* out)
{
    CodBitVec bitVec{};
    bitVec.byteBuffer = out;
    const CodUint8* t = reinterpret_cast<const CodUint8*>(target.data());
    switch (k.kind) {
        case kU32:
            reinterpret_cast<PlainU32CompareFunc>(k.fn)((CodUint32*)src, n, load<CodUint32>(t), &bitVec);
            break;
        case kI32: reinterpret_cast<PlainI32CompareFunc>(k.fn)((CodInt32*)src, n, load<CodInt32>(t), &bitVec); break;
        case kU64:
            reinterpret_cast<PlainU64CompareFunc>(k.fn)((CodUint64*)src, n, load<CodUint64>(t), &bitVec);
            break;
        case kI64: reinterpret_cast<PlainI64CompareFunc>(k.fn)((CodInt64*)src, n, load<CodInt64>(t), &bitVec); break;
        case kI128:
            reinterpret_cast<PlainI128CompareFunc>(k.fn)((CodInt128*)src, n, (CodInt128*)target.data(), &bitVec);
            break;
        default:
            reinterpret_cast<PlainNumberCompareFunc>(k.fn)((ColPlainNumber*)src, n, (ColPlainNumber*)target.data(),
                                                           &bitVec);
    }
}

// Bits count from the lowest of each byte: value 10 is bit 2 of byte 1.
bool bitAt(const std::vector<CodUint8>& out, CodUint32 i)
{
    return ((out[i / 8] >> (i % 8)) & 1) != 0;
}

// Fills output a kernel must leave alone. It is neither 0x00 nor 0xFF, so a stray word of cleared
// or set bits changes it and is noticed.
constexpr CodUint8 kCanary = 0xA5;

class PlainKernelTest : public ::testing::TestWithParam<Kernel> {};

// Against the reference for n = 0 to 130: the bits of the n values, 0 up to the end of the last
// word of the kernel's width, the bytes after it untouched, no read past the block, from a start
// on or off the values' alignment.
TEST_P(PlainKernelTest, MatchesTheReferenceForEveryLength)
{
    const Kernel& k = GetParam();
    // Running a kernel above the processor's level would end the whole test program with an
    // illegal instruction, so the check comes before anything is called.
    if (k.level > machineLevel()) {
        GTEST_SKIP() << k.name << " needs " << levelName(k.level) << "; this processor's level is " << machineLevel()
                     << " (" << levelName(machineLevel()) << ")";
    }
    const CodUint32 w = kWidth[k.kind];
    Draw draw(20261215u + static_cast<CodUint32>(&k - kKernels));
    // 130 is four groups of 32 plus two values, or two groups of 64 plus two. The lengths
    // therefore cover an empty block, a lone partial group, exact groups and full groups followed
    // by a tail.
    for (CodUint32 n = 0; n <= 130; n++) {
        for (int round = 0; round < 4; round++) {
            // A number ordering kernel is valid for one sign of target only, so the target must
            // have the sign in its row. For other kernels the sign is random, and it matters only
            // when the kind is a number.
            const int targetSign = k.sign >= 0 ? k.sign : static_cast<int>(draw.pick(2));
            std::string target = draw.value(k.kind, nullptr, targetSign);
            std::string block;
            for (CodUint32 i = 0; i < n; i++) {
                // The sign is left free here, so a kernel bound to one target sign still meets
                // values of both signs. The target has to be drawn first, as the values gather
                // around it.
                block += draw.value(k.kind, &target, -1);
            }
            // Rounds 0 and 1 end the block at the unreadable page; 2 and 3 start it one byte further
            // back, off the alignment of its values.
            GuardedBytes guarded(block.size() + (round >= 2 ? 1 : 0));
            CodUint8* const start = guarded.data();
            std::memcpy(start, block.data(), block.size());
            // Rounds up to whole groups: 33 values in groups of 32 give 2 groups of 4 bytes, so 8.
            // With no values this is 0, and then the entire buffer must keep its canary.
            const CodUint32 written = (n + k.group - 1) / k.group * (k.group / 8);
            const CodUint32 bitmapBytes = (n + 63) / 64 * 8;
            // The bitmap is sized in 64-bit words, and a kernel may not need more than that. For
            // 65 values a group of 32 writes 12 bytes into a bitmap of 16; the 4 bytes left over
            // are checked as canary too.
            ASSERT_LE(written, bitmapBytes) << k.name;
            std::vector<CodUint8> out(bitmapBytes + 16, kCanary);
            runKernel(k, start, n, target, out.data());

            const i128 t = orderKey(k.kind, reinterpret_cast<const CodUint8*>(target.data()));
            for (CodUint32 i = 0; i < n; i++) {
                const i128 v = orderKey(k.kind, start + static_cast<size_t>(i) * w);
                bool expected = relation(k.op, v, t);
                if (k.kind == kNum && k.op == FILTER_OP_EQ) {
                    // Equality also wants the same sign byte, because orderKey gives a zero the
                    // key 0 whatever its sign byte holds.
                    expected = expected && start[i * w + 18] == static_cast<CodUint8>(target[18]);
                }
                ASSERT_EQ(bitAt(out, i), expected) << k.name << " n " << n << " value " << i;
            }
            // The rest of the last started group has to be cleared, not left stale: with 33 values
            // in groups of 32 these are bits 33 to 63.
            for (CodUint32 i = n; i < written * 8; i++) {
                ASSERT_FALSE(bitAt(out, i)) << k.name << " n " << n << " bit " << i << " past the values";
            }
            for (size_t b = written; b < out.size(); b++) {
                ASSERT_EQ(out[b], kCanary) << k.name << " n " << n << " wrote byte " << b;
            }
        }
    }
}

// GoogleTest needs a unique suffix of letters, digits and underscores for each parameter, which a
// kernel's identifier satisfies.
INSTANTIATE_TEST_SUITE_P(AllVariants, PlainKernelTest, ::testing::ValuesIn(kKernels),
                         [](const ::testing::TestParamInfo<Kernel>& info) { return std::string(info.param.name); });

// ---- slots ----

std::vector<AnyFunc> slots()
{
    // A snapshot of the global pointers at the moment of the call. The order is a contract with S5
    // and SN: five operations per type, then the four number orderings for element 0, the four for
    // element 1, and number equality last.
    return {FN(gPlainLtU32),       FN(gPlainLeU32),       FN(gPlainEqU32),       FN(gPlainGtU32),
            FN(gPlainGeU32),       FN(gPlainLtI32),       FN(gPlainLeI32),       FN(gPlainEqI32),
            FN(gPlainGtI32),       FN(gPlainGeI32),       FN(gPlainLtU64),       FN(gPlainLeU64),
            FN(gPlainEqU64),       FN(gPlainGtU64),       FN(gPlainGeU64),       FN(gPlainLtI64),
            FN(gPlainLeI64),       FN(gPlainEqI64),       FN(gPlainGtI64),       FN(gPlainGeI64),
            FN(gPlainLtI128),      FN(gPlainLeI128),      FN(gPlainEqI128),      FN(gPlainGtI128),
            FN(gPlainGeI128),      FN(gPlainLtNumber[0]), FN(gPlainLeNumber[0]), FN(gPlainGtNumber[0]),
            FN(gPlainGeNumber[0]), FN(gPlainLtNumber[1]), FN(gPlainLeNumber[1]), FN(gPlainGtNumber[1]),
            FN(gPlainGeNumber[1]), FN(gPlainEqNumber)};
}

// Takes a variant for each operation, not one per type, because the AVX2 list mixes 256-bit and
// direct kernels within a type.
#define S5(T, A, B, C, D, E) FN(plainLt##T##A), FN(plainLe##T##B), FN(plainEq##T##C), FN(plainGt##T##D), FN(plainGe##T##E)
// The last item does not depend on V: number equality stays on the direct kernel at each of the
// three levels.
#define SN(V)                                                                                                    \
    FN(plainLtPositiveNumber##V), FN(plainLePositiveNumber##V), FN(plainGtPositiveNumber##V),                      \
        FN(plainGePositiveNumber##V), FN(plainLtNegativeNumber##V), FN(plainLeNegativeNumber##V),                  \
        FN(plainGtNegativeNumber##V), FN(plainGeNegativeNumber##V), FN(plainEqNumberDirect)

TEST(PlainFilterSlotsTest, EveryLevelStoresItsVariantInAllSlots)
{
    const std::vector<AnyFunc> direct = {S5(U32, Direct, Direct, Direct, Direct, Direct),
                                         S5(I32, Direct, Direct, Direct, Direct, Direct),
                                         S5(U64, Direct, Direct, Direct, Direct, Direct),
                                         S5(I64, Direct, Direct, Direct, Direct, Direct),
                                         S5(I128, Direct, Direct, Direct, Direct, Direct), SN(Direct)};
    // At this level the unsigned types stay direct throughout, and the signed 32- and 64-bit types
    // keep direct kernels for LE and GE.
    const std::vector<AnyFunc> avx2 = {S5(U32, Direct, Direct, Direct, Direct, Direct),
                                       S5(I32, DirectSimd256, Direct, DirectSimd256, DirectSimd256, Direct),
                                       S5(U64, Direct, Direct, Direct, Direct, Direct),
                                       S5(I64, DirectSimd256, Direct, DirectSimd256, DirectSimd256, Direct),
                                       S5(I128, Avx2, Avx2, Avx2, Avx2, Avx2), SN(Simd256)};
    const std::vector<AnyFunc> avx512 = {
        S5(U32, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512),
        S5(I32, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512),
        S5(U64, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512),
        S5(I64, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512),
        S5(I128, Avx512, Avx512, Avx512, Avx512, Avx512), SN(Simd512)};
    // Before any choice the slots hold the plain variants.
    EXPECT_EQ(slots(), direct);
    // The order matters. Each step has to overwrite what the previous one stored, the unknown
    // level 7 must fall back to the direct kernels, and the second AVX-512 step gives the final
    // reset something to undo.
    const struct {
        int level;
        const std::vector<AnyFunc>& expected;
    } cases[] = {{COD_AVX512, avx512}, {COD_AVX2, avx2}, {7, direct}, {COD_AVX512, avx512}, {COD_AVX_NONE, direct}};
    for (const auto& c : cases) {
        // This only stores pointers, and the test compares addresses without calling a kernel, so
        // levels above the processor's own can be chosen here.
        plainFilterSetSimdType(static_cast<X86AVXType>(c.level));
        EXPECT_EQ(slots(), c.expected) << "level " << c.level;
    }
    // Spells out a few slots by name, which does not rest on the order that slots() and the
    // expected lists share.
    plainFilterSetSimdType(COD_AVX2);
    EXPECT_EQ(FN(gPlainLeI32), FN(plainLeI32Direct));
    EXPECT_EQ(FN(gPlainLtI32), FN(plainLtI32DirectSimd256));
    EXPECT_EQ(FN(gPlainGtNumber[0]), FN(plainGtPositiveNumberSimd256));
    // The slots are global to the process, so the direct kernels are put back for the tests that
    // follow.
    plainFilterSetSimdType(COD_AVX_NONE);
}

// ---- entries ----

struct EntryType {
    const char* name;
    // Indexed by the FILTER_OP_ value; runEntry calls the element directly.
    const SpecVectorOpScalarProc* table;
    CodUint32 width;
    bool isSigned;
    Kind wide;  // for 32 bits and up
};

// Later tests pick rows by position: 0 is U8, 1 I8, 3 I16, 4 U32, 5 I32, 8 I128 and 9 Number.
// Inserting a row before the end would silently make them test another type.
const EntryType kEntryTypes[] = {
    {"U8", gPlainU8OpProc, 1, false, kU32},    {"I8", gPlainI8OpProc, 1, true, kI32},
    {"U16", gPlainU16OpProc, 2, false, kU32},  {"I16", gPlainI16OpProc, 2, true, kI32},
    {"U32", gPlainU32OpProc, 4, false, kU32},  {"I32", gPlainI32OpProc, 4, true, kI32},
    {"U64", gPlainU64OpProc, 8, false, kU64},  {"I64", gPlainI64OpProc, 8, true, kI64},
    {"I128", gPlainI128OpProc, 16, true, kI128}, {"Number", gPlainNumberOpProc, 20, true, kNum},
};

i128 entryKey(const EntryType& e, const CodUint8* p)
{
    switch (e.width) {
        // The signed types need the narrow cast before widening: byte 0x80 becomes -128 for I8 and
        // 128 for U8.
        case 1: return e.isSigned ? static_cast<i128>(static_cast<CodInt8>(*p)) : *p;
        case 2: return e.isSigned ? static_cast<i128>(load<CodInt16>(p)) : load<CodUint16>(p);
        default: return orderKey(e.wide, p);
    }
}

// Runs entry op of the type over the values in an area ending at an unreadable page; the result
// bitmap holds ceil(n / 64) words and 16 canary bytes after them.
std::vector<CodUint8> runEntry(const EntryType& e, int op, const std::string& values, std::string scalar)
{
    // The count comes from the byte length, so values must hold whole elements of the entry's
    // width.
    const CodUint32 n = static_cast<CodUint32>(values.size() / e.width);
    GuardedBytes src(values.size());
    std::memcpy(src.data(), values.data(), values.size());
    CodFilterVector vector{};
    vector.decodeResult.meta.valueCount = n;
    vector.decodeResult.vector.data = src.data();
    std::vector<CodUint8> out((n + 63) / 64 * 8 + 16, kCanary);
    CodBitVec bitVec{};
    bitVec.byteBuffer = out.data();
    // The scalar was taken by value, so the entry gets a mutable buffer of its own and the
    // caller's string cannot change between operations.
    e.table[op](&vector, reinterpret_cast<CodUint8*>(scalar.data()), static_cast<CodInt32>(scalar.size()), &bitVec);
    return out;
}

std::string draw8or16(Draw& draw, CodUint32 width, const std::string& near)
{
    std::string s;
    // Holds the signed and unsigned limits of both widths. At width 1 just the low byte is kept,
    // so 0x7FFF turns into 0xFF and 0x8000 into 0.
    const CodUint64 pool[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF};
    // One draw in three repeats the scalar so that equality really occurs; the others split evenly
    // between the pool and random bits.
    CodUint64 v = draw.pick(3) == 0 ? load<CodUint16>(reinterpret_cast<const CodUint8*>((near + "\0\0").data()))
                                    : draw.pick(2) == 0 ? pool[draw.pick(8)] : draw.any();
    s.append(reinterpret_cast<const char*>(&v), width);
    return s;
}

// Every entry at every level the processor has gives the reference's bits, 0 from n to the end of
// the byte, and leaves the bytes after the bitmap alone.
TEST(PlainFilterEntryTest, EveryEntryAtEveryLevelMatchesTheReference)
{
    Draw draw(87);
    for (int level = COD_AVX_NONE; level <= COD_AVX512; level++) {
        if (level > machineLevel()) {
            std::printf("[ SKIPPED  ] level %d (%s): not on this processor\n", level, levelName(level));
            continue;
        }
        // The entries reach their kernels through the global slots, so the level has to be set
        // before the first runEntry of this pass.
        plainFilterSetSimdType(static_cast<X86AVXType>(level));
        for (const EntryType& e : kEntryTypes) {
            for (int round = 0; round < 40; round++) {
                // The first three rounds fix the lengths 0, 33 and 66, which are empty, one past
                // 32 and two past 64; the remaining rounds take 0 to 199.
                const CodUint32 n = round < 3 ? round * 33 : draw.pick(200);
                const int sign = static_cast<int>(draw.pick(2));
                std::string scalar = e.width <= 2 ? draw8or16(draw, e.width, "") : draw.value(e.wide, nullptr, sign);
                std::string values;
                for (CodUint32 i = 0; i < n; i++) {
                    values += e.width <= 2 ? draw8or16(draw, e.width, scalar) : draw.value(e.wide, &scalar, -1);
                }
                for (int op = 0; op < FILTER_OP_BUTT; op++) {
                    const std::vector<CodUint8> out = runEntry(e, op, values, scalar);
                    const i128 t = entryKey(e, reinterpret_cast<const CodUint8*>(scalar.data()));
                    for (CodUint32 i = 0; i < n; i++) {
                        const CodUint8* v = reinterpret_cast<const CodUint8*>(values.data()) + i * e.width;
                        bool expected = relation(op, entryKey(e, v), t);
                        if (e.wide == kNum && op == FILTER_OP_EQ) {
                            expected = expected && v[18] == static_cast<CodUint8>(scalar[18]);
                        }
                        ASSERT_EQ(bitAt(out, i), expected) << e.name << " level " << level << " op " << op << " n "
                                                           << n << " value " << i;
                    }
                    // Stops at the byte's end because entries differ in how wide a word they
                    // write. For 33 values bits 33 to 39 must be 0, bytes 5 to 7 are not checked,
                    // and the canary starts at byte 8.
                    for (CodUint32 i = n; i % 8 != 0; i++) {
                        ASSERT_FALSE(bitAt(out, i)) << e.name << " op " << op << " n " << n;
                    }
                    for (size_t b = (n + 63) / 64 * 8; b < out.size(); b++) {
                        ASSERT_EQ(out[b], kCanary) << e.name << " op " << op << " n " << n;
                    }
                }
            }
        }
    }
    plainFilterSetSimdType(COD_AVX_NONE);
}

// The 8- and 16-bit entries write 32-bit words: 33 values two, 32 values one, none no word.
TEST(PlainFilterEntryTest, SmallEntriesWriteThirtyTwoBitWords)
{
    for (const EntryType& e : {kEntryTypes[0], kEntryTypes[3]}) {
        for (const CodUint32 n : {0u, 32u, 33u}) {
            // Zero bytes compared with a zero scalar are all equal, so each value's bit is set and
            // the words written can be read off the bytes.
            const std::string values(n * e.width, '\0');
            const std::vector<CodUint8> out = runEntry(e, FILTER_OP_EQ, values, std::string(e.width, '\0'));
            const CodUint32 written = (n + 31) / 32 * 4;
            for (CodUint32 b = 0; b < out.size(); b++) {
                // For 33 values, 8 bytes are written: 0 to 3 are 0xFF, byte 4 holds the single bit
                // of value 32 and is 0x01, 5 to 7 are 0x00, and the canary follows. For 32 values
                // the canary already starts at byte 4.
                const CodUint8 expected = b >= written ? kCanary : b * 8 + 8 <= n ? 0xFF : b * 8 < n ? 0x01 : 0x00;
                ASSERT_EQ(out[b], expected) << e.name << " n " << n << " byte " << b;
            }
        }
    }
}

std::string number(CodUint64 low, CodUint64 high, bool negative)
{
    std::string s;
    put(s, low);
    put(s, high);
    // Scale 0 on both sides keeps the magnitudes directly comparable; a test that needs another
    // scale patches byte 16.
    put(s, static_cast<CodInt16>(0));
    put(s, static_cast<CodUint8>(negative ? 1 : 0));
    put(s, static_cast<CodUint8>(0));
    return s;
}

// The first value is the leftmost character, so the text reads the opposite way to a binary
// literal of the same bits.
std::string bitsOf(const std::vector<CodUint8>& out, CodUint32 n)
{
    std::string s;
    for (CodUint32 i = 0; i < n; i++) {
        s += bitAt(out, i) ? '1' : '0';
    }
    return s;
}

template <typename T>
std::string pack(std::initializer_list<T> values)
{
    std::string s;
    for (T v : values) {
        put(s, v);
    }
    return s;
}

TEST(PlainFilterEntryTest, KnownResultsAtEveryLevel)
{
    const EntryType& u8 = kEntryTypes[0];
    const EntryType& i8 = kEntryTypes[1];
    const EntryType& u32 = kEntryTypes[4];
    const EntryType& i32 = kEntryTypes[5];
    const EntryType& i128e = kEntryTypes[8];
    const EntryType& num = kEntryTypes[9];
    // These bytes separate signed from unsigned order. Below 0x80, U8 sees 127 and 128 against 128
    // and gives 10, while I8 sees 127 and -128 against -128 and gives 00.
    const std::string small = pack<CodUint8>({0x7F, 0x80});
    const std::string sign32 = pack<CodUint32>({0x80000000u});
    const std::string minusOne = pack<CodUint64>({~0ULL, ~0ULL});
    const std::string zero128 = pack<CodUint64>({0, 0});
    // The low word comes first, so this is 2^64 and the next constant is 2^64 - 1. A kernel
    // judging by low words alone would find 0 below all ones and get GT wrong.
    const std::string twoTo64 = pack<CodUint64>({0, 1});
    const std::string below2To64 = pack<CodUint64>({~0ULL, 0});
    const std::string minus7and9 = number(7, 0, true) + number(9, 0, false);
    // Against -5 only -7 is lower, although its magnitude is the largest of the three, so LT gives
    // 100 and GT gives 011.
    const std::string minus7minus3zero = number(7, 0, true) + number(3, 0, true) + number(0, 0, false);
    const struct {
        const EntryType& e;
        int op;
        std::string values;
        std::string scalar;
        const char* bits;
    } cases[] = {
        {u8, FILTER_OP_LT, small, pack<CodUint8>({0x80}), "10"},
        {i8, FILTER_OP_LT, small, pack<CodUint8>({0x80}), "00"},
        {i8, FILTER_OP_LT, small, pack<CodUint8>({0x7F}), "01"},
        {u32, FILTER_OP_GT, sign32, pack<CodUint32>({1}), "1"},
        {i32, FILTER_OP_GT, sign32, pack<CodUint32>({1}), "0"},
        {i128e, FILTER_OP_LT, minusOne, zero128, "1"},
        {i128e, FILTER_OP_GT, twoTo64, below2To64, "1"},
        {num, FILTER_OP_LT, minus7and9, number(5, 0, false), "10"},
        {num, FILTER_OP_LT, minus7minus3zero, number(5, 0, true), "100"},
        {num, FILTER_OP_GT, minus7minus3zero, number(5, 0, true), "011"},
    };
    for (int level = COD_AVX_NONE; level <= machineLevel(); level++) {
        plainFilterSetSimdType(static_cast<X86AVXType>(level));
        for (const auto& c : cases) {
            const CodUint32 n = static_cast<CodUint32>(c.values.size() / c.e.width);
            EXPECT_EQ(bitsOf(runEntry(c.e, c.op, c.values, c.scalar), n), c.bits)
                << c.e.name << " op " << c.op << " level " << level;
        }
        // Equal values set LE, EQ and GE only.
        for (const EntryType& e : kEntryTypes) {
            // A number is built properly because its sign byte is expected to be 0 or 1; filling
            // it with 0x5A would not give that. The other types accept an arbitrary byte pattern.
            const std::string one = e.wide == kNum ? number(12, 3, true) : std::string(e.width, '\x5A');
            std::string values;
            // 40 values make a full group of 32 and a tail of 8, so both paths of a kernel with
            // that group are used.
            for (int i = 0; i < 40; i++) {
                values += one;
            }
            for (int op = 0; op < FILTER_OP_BUTT; op++) {
                const bool set = op == FILTER_OP_LE || op == FILTER_OP_EQ || op == FILTER_OP_GE;
                EXPECT_EQ(bitsOf(runEntry(e, op, values, one), 40), std::string(40, set ? '1' : '0'))
                    << e.name << " op " << op << " level " << level;
            }
        }
        // Numbers that differ from the scalar only in the high magnitude word, in a group and after it.
        std::string values;
        for (int i = 0; i < 40; i++) {
            values += number(~0ULL, (i == 3 || i == 35) ? 6 : 5, false);
        }
        std::string expected(40, '1');
        expected[3] = expected[35] = '0';
        EXPECT_EQ(bitsOf(runEntry(num, FILTER_OP_EQ, values, number(~0ULL, 5, false)), 40), expected);
    }
    plainFilterSetSimdType(COD_AVX_NONE);
}

// A fixed-scale block reaches the 64-bit kernel with the scalar as its scaled integer.
std::vector<CodInt64> gSeenTargets;
// Stands in for the 64-bit LT kernel: it records the target it was given and clears the 32-bit
// words a kernel would write, so the caller finds a defined bitmap.
void spyLtI64(CodInt64*, CodUint32 n, CodInt64 target, CodBitVec* bitVec)
{
    gSeenTargets.push_back(target);
    std::memset(bitVec->byteBuffer, 0, (n + 31) / 32 * 4);
}

TEST(PlainFilterEntryTest, FixedScaleBlockReachesTheKernelWithTheConvertedScalar)
{
    CodFilterOpProc ops{};
    filterInit(&ops);
    // Scaled integers at scale 2: -1.50, 1.50, -2.00 and 0.99.
    std::vector<CodInt64> values{-150, 150, -200, 99};
    TestBlock block(CODEC_PLAIN, TYPE_NUMBER64, values);
    block.meta().typeInfo.precision = 10;
    block.meta().typeInfo.scale = 2;
    std::string scalar = number(150, 0, true);
    scalar[16] = 2;  // -1.50 at scale 2
    // Starts with all bits set, so a result that was never written cannot pass for the expected
    // one.
    CodUint64 result = ~0ULL;
    plainFilterSetSimdType(COD_AVX_NONE);
    ASSERT_EQ(filterVectorOpScalar(&ops, FILTER_OP_LT, block.vector(), reinterpret_cast<CodUint8*>(scalar.data()),
                                   static_cast<CodInt32>(scalar.size()), &result),
              COD_SUCCESS);
    // Only -200 is below -150, and it is value 2, so bit 2 alone is set among the four.
    EXPECT_EQ(result & 0xF, 0b0100u);

    // The first call checked the result with the real kernel; the second swaps in the spy to see
    // the target itself. The kept pointer goes back afterwards because the slot is global.
    const PlainI64CompareFunc kept = gPlainLtI64;
    gSeenTargets.clear();
    gPlainLtI64 = spyLtI64;
    ASSERT_EQ(filterVectorOpScalar(&ops, FILTER_OP_LT, block.vector(), reinterpret_cast<CodUint8*>(scalar.data()),
                                   static_cast<CodInt32>(scalar.size()), &result),
              COD_SUCCESS);
    gPlainLtI64 = kept;
    // Exactly one call with -150 is expected, so a block split over several calls or left to
    // another path would fail here.
    EXPECT_EQ(gSeenTargets, std::vector<CodInt64>{-150});
}

// A number entry picks its kernel by the scalar's sign byte: element 1 for a negative scalar,
// element 0 otherwise (zero included); valueLen is not read.
std::vector<int> gSignElements;
// The two spies write no bits, as the test looks only at which element was called and in what
// order.
void spyGtPositive(ColPlainNumber*, CodUint32, ColPlainNumber*, CodBitVec*)
{
    gSignElements.push_back(0);
}
void spyGtNegative(ColPlainNumber*, CodUint32, ColPlainNumber*, CodBitVec*)
{
    gSignElements.push_back(1);
}

TEST(PlainFilterEntryTest, NumberEntryTakesTheElementOfTheScalarsSign)
{
    const PlainNumberCompareFunc kept[2] = {gPlainGtNumber[0], gPlainGtNumber[1]};
    gPlainGtNumber[0] = spyGtPositive;
    gPlainGtNumber[1] = spyGtNegative;
    std::string values = number(7, 0, true) + number(9, 0, false);
    CodFilterVector vector{};
    vector.decodeResult.meta.valueCount = 2;
    vector.decodeResult.vector.data = reinterpret_cast<CodUint8*>(values.data());
    CodUint64 result = 0;
    CodBitVec bitVec{};
    bitVec.byteBuffer = reinterpret_cast<CodUint8*>(&result);
    gSignElements.clear();
    for (const std::string& scalar : {number(5, 0, true), number(0, 0, false), number(5, 0, false)}) {
        // The list's elements are const and the entry takes a mutable pointer, so each scalar is
        // copied first.
        std::string s = scalar;
        plainGtNumber(&vector, reinterpret_cast<CodUint8*>(s.data()), -1, &bitVec);
    }
    // The real kernels return before the check, so a failed expectation does not leave the spies
    // in the slots.
    gPlainGtNumber[0] = kept[0];
    gPlainGtNumber[1] = kept[1];
    EXPECT_EQ(gSignElements, (std::vector<int>{1, 0, 0}));
}

// Decoded values narrower than the table's type are compared by their own type on the default
// path; the 64-bit kernel would read twice the bytes the decoder gave.
TEST(PlainFilterEntryTest, DecodedValuesOfAnotherWidthTakeTheDefaultPath)
{
    CodFilterOpProc ops{};
    filterInit(&ops);
    std::vector<CodInt32> values(40);
    for (int i = 0; i < 40; i++) {
        // The values run from -20 to 19, four bytes each.
        values[i] = i - 20;
    }
    TestBlock block(CODEC_PLAIN, TYPE_INT64, values);
    block.setDecodedType(TYPE_INT32);
    // The scalar keeps the column's 64-bit type; only the decoded values are narrower.
    std::string scalar = pack<CodInt64>({3});
    CodUint64 result = 0;
    ASSERT_EQ(filterVectorOpScalar(&ops, FILTER_OP_LT, block.vector(), reinterpret_cast<CodUint8*>(scalar.data()),
                                   static_cast<CodInt32>(scalar.size()), &result),
              COD_SUCCESS);
    // i - 20 < 3 holds for i from 0 to 22, which is the low 23 bits. The mask drops what lies
    // above the 40 values.
    EXPECT_EQ(result & ((1ULL << 40) - 1), (1ULL << 23) - 1);
}

#ifdef PLAIN_TEST_ASAN
// A group of 32 values of the other sign settles its word without a magnitude read: everything but
// the sign bytes is poisoned.
TEST(PlainFilterNumberTest, GroupOfOtherSignReadsNoMagnitude)
{
    for (const bool negativeValues : {true, false}) {
        // 32 numbers of 20 bytes fill 80 words. Using 64-bit words gives the area an 8-byte
        // alignment, which fits the 8-byte units in which AddressSanitizer tracks memory.
        std::vector<CodUint64> storage(32 * 20 / 8, 0);
        CodUint8* area = reinterpret_cast<CodUint8*>(storage.data());
        for (int i = 0; i < 32; i++) {
            std::string v = number(100 + i, 0, negativeValues);
            std::memcpy(area + 20 * i, v.data(), v.size());
        }
        std::string target = number(5, 0, !negativeValues);
        // Poisoning comes after the fill, since the copies above would otherwise be reported. The
        // loop then reopens the last four bytes of each number, which hold the scale and the sign.
        __asan_poison_memory_region(area, storage.size() * 8);
        for (int i = 0; i < 32; i++) {
            __asan_unpoison_memory_region(area + 20 * i + 16, 4);
        }
        // With the signs opposite, the answer is the same for the whole group: negative values
        // against a positive target make GT and GE 0 and LT and LE all ones. For positive values
        // against a negative target it is the reverse.
        const struct {
            PlainNumberCompareFunc fn;
            CodUint32 word;
        } positive[] = {{plainGtPositiveNumberDirect, 0}, {plainGePositiveNumberDirect, 0},
                        {plainLtPositiveNumberDirect, ~0U}, {plainLePositiveNumberDirect, ~0U}},
          negative[] = {{plainLtNegativeNumberDirect, 0}, {plainLeNegativeNumberDirect, 0},
                        {plainGtNegativeNumberDirect, ~0U}, {plainGeNegativeNumberDirect, ~0U}};
        for (const auto& c : negativeValues ? positive : negative) {
            // Neither all zeros nor all ones, so a kernel that writes nothing fails against both
            // expected words.
            CodUint32 word = 0x5A5A5A5A;
            CodBitVec bitVec{};
            bitVec.byteBuffer = reinterpret_cast<CodUint8*>(&word);
            c.fn(reinterpret_cast<ColPlainNumber*>(area), 32, reinterpret_cast<ColPlainNumber*>(target.data()),
                 &bitVec);
            EXPECT_EQ(word, c.word);
        }
        // Manual poison stays until it is lifted, so it is removed before the vector hands its
        // memory back.
        __asan_unpoison_memory_region(area, storage.size() * 8);
    }
}
#endif

}  // namespace
