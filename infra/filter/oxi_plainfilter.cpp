/*
 * oxi_plainfilter.cpp
 *    The plain comparison entries, the plain x86-64 kernels, the kernel slots and the choice of
 *    variant. The vector kernels live in their own sources, each compiled for its instruction set
 *    through per-function attributes only.
 */
#include "filter/oxi_plainfilter.h"
#include "filter/oxi_plainfilter_internal.h"

using namespace plainfilter;

namespace {

// 32 values per word, prefetching 128 values ahead (a hint: past the block it never faults).
template <int O, class T>
inline void directKernel(const T* src, CodUint32 n, T target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    // Output is addressed as raw bytes, so bits land from byte 0 of the buffer whatever it held
    // before; whole words are stored, not merged into old contents.
    CodUint8* out = bitVec->byteBuffer;
    // With n = 70 this gives 2 groups: the loop covers values 0 to 63, and the tail packs values
    // 64 to 69 into a third word.
    const CodUint32 groups = n / 32;
    for (CodUint32 g = 0; g < groups; g++) {
        // Byte offset of the group, formed in 64 bits because a large block can pass 4 GB: with
        // 8-byte values, group 3 starts at 3 * 32 * 8 = 768.
        const CodUint8* at = data + static_cast<CodUint64>(g) * 32 * sizeof(T);
        // The address is computed as an integer because forming a pointer far past the end of the
        // array is undefined even when it is not read. 128 values are four groups, so with 8-byte
        // values the hint points 1024 bytes ahead. The arguments 0 and 3 ask for a read and for
        // keeping the line in all cache levels.
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + 128 * sizeof(T)), 0, 3);
        CodUint32 word = 0;
        for (CodUint32 j = 0; j < 32; j++) {
            // Each result is ORed in without a branch, so speed does not depend on how the matches
            // are spread. The cast comes before the shift so that a shift by 31 works on an
            // unsigned word and not on a signed int.
            word |= static_cast<CodUint32>(decide<O>(loadAt<T>(at, j), target)) << j;
        }
        storeWord(out, g, word, 4);
    }
    // The lambda receives the index within the whole block, hence it loads from data and not from
    // a group start.
    storeTail<32>(out, groups * 32, n, [&](CodUint32 i) { return decide<O>(loadAt<T>(data, i), target); });
}

// Same scheme as directKernel, but with 16 values to a 2-byte word and the target passed by
// address. The bit stream is identical; only the rounding at the end differs: n = 20 fills one
// word and puts four bits in a second, 4 bytes in all.
template <int O>
inline void i128Kernel(const CodInt128* src, CodUint32 n, const CodInt128* target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    // The target is copied once into a local, so stores through the byte pointer out cannot force
    // it to be read again for each value.
    const CodInt128 t = loadAt<CodInt128>(reinterpret_cast<const CodUint8*>(target), 0);
    CodUint8* out = bitVec->byteBuffer;
    const CodUint32 groups = n / 16;
    for (CodUint32 g = 0; g < groups; g++) {
        CodUint32 word = 0;
        for (CodUint32 j = 0; j < 16; j++) {
            // The index g * 16 + j stays below n, so the 32-bit arithmetic cannot wrap.
            word |= static_cast<CodUint32>(decideI128<O>(loadAt<CodInt128>(data, g * 16 + j), t)) << j;
        }
        // Only the low 16 bits of word are ever set, which is why a width of 2 bytes loses
        // nothing. The width must follow the group size, or word g would land at the wrong offset.
        storeWord(out, g, word, 2);
    }
    storeTail<16>(out, groups * 16, n,
                  [&](CodUint32 i) { return decideI128<O>(loadAt<CodInt128>(data, i), t); });
}

// The group of 32 values from `first` on: bit j set when value first + j has the other sign than
// the target (below zero for a target of 0 or above, not below zero for a negative target). Always
// inlined, as the group helpers below: a call per group costs the kernel about 6%.
template <bool NegativeTarget>
__attribute__((always_inline)) inline CodUint32 cmp32SignSSE4(const CodUint8* data, CodUint64 first)
{
    CodUint32 other = 0;
    for (CodUint32 j = 0; j < 32; j++) {
        // For a negative target the test is inverted: a value of 3 yields false != true, so its
        // bit is set, while -3 yields true != true and leaves it clear.
        other |= static_cast<CodUint32>(numberNegative(data, first + j) != NegativeTarget) << j;
    }
    return other;
}

// Bit j set when the magnitude of value first + j stands in relation R to the target's.
template <int R>
__attribute__((always_inline)) inline CodUint32 cmp32LargeInt(const CodUint8* data, CodUint64 first, const CodLargeInt& t)
{
    CodUint32 magnitude = 0;
    for (CodUint32 j = 0; j < 32; j++) {
        const CodLargeInt m = numberMagnitude(data, first + j);
        // The three-way result of the magnitude comparison is itself compared with 0, so a single
        // template serves each relation: for kLt the bit is set when the result is below 0. Signs
        // are ignored here, so bits of values with the other sign mean nothing until numberKernel
        // combines them with its sign mask.
        magnitude |= static_cast<CodUint32>(decide<R>(codCompareLargeInt(&m, &t), 0)) << j;
    }
    return magnitude;
}

__attribute__((always_inline)) inline CodUint32 cmpLt32LargeIntSSE4(const CodUint8* data, CodUint64 first, const CodLargeInt& t)
{
    return cmp32LargeInt<kLt>(data, first, t);
}
__attribute__((always_inline)) inline CodUint32 cmpLe32LargeIntSSE4(const CodUint8* data, CodUint64 first, const CodLargeInt& t)
{
    return cmp32LargeInt<kLe>(data, first, t);
}
__attribute__((always_inline)) inline CodUint32 cmpGt32LargeIntSSE4(const CodUint8* data, CodUint64 first, const CodLargeInt& t)
{
    return cmp32LargeInt<kGt>(data, first, t);
}
__attribute__((always_inline)) inline CodUint32 cmpGe32LargeIntSSE4(const CodUint8* data, CodUint64 first, const CodLargeInt& t)
{
    return cmp32LargeInt<kGe>(data, first, t);
}

// The magnitude test of relation R over one group.
template <int R>
__attribute__((always_inline)) inline CodUint32 cmp32LargeIntOf(const CodUint8* data, CodUint64 first, const CodLargeInt& t)
{
    // The choice is made at compile time, so no test of R remains inside the group loop.
    if constexpr (R == kLt) {
        return cmpLt32LargeIntSSE4(data, first, t);
    } else if constexpr (R == kLe) {
        return cmpLe32LargeIntSSE4(data, first, t);
    } else if constexpr (R == kGt) {
        return cmpGt32LargeIntSSE4(data, first, t);
    } else {
        // This branch takes whatever is not one of the three relations above, so R has to be an
        // order relation. Equality does not pass through here; it has its own path in
        // equalNumberGroups.
        return cmpGe32LargeIntSSE4(data, first, t);
    }
}

// A group whose 32 signs settle its word reads no magnitude.
template <int O, bool NegativeTarget>
inline void numberKernel(const ColPlainNumber* src, CodUint32 n, const ColPlainNumber* target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    // Only the magnitude of the target is kept. Its sign is carried by NegativeTarget, so the
    // caller must pick the instantiation that matches; the entries do so through the slot index.
    const CodLargeInt t = numberMagnitude(reinterpret_cast<const CodUint8*>(target), 0);
    CodUint8* out = bitVec->byteBuffer;
    const CodUint32 groups = n / 32;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint64 first = static_cast<CodUint64>(g) * 32;
        const CodUint32 other = cmp32SignSSE4<NegativeTarget>(data, first);
        // A value of the other sign is settled without its magnitude, and the answer is the same
        // for all such values: against a target of 5, any negative value gives 1 for "less than"
        // and 0 for "greater than".
        const bool otherGivesOne = otherSignBit(O, NegativeTarget);
        CodUint32 word;
        // All 32 bits set means no value shares the sign of the target, so the word is constant. A
        // single value of the same sign is enough to need the magnitudes.
        if (other == ~0U) {
            word = otherGivesOne ? ~0U : 0;
        } else {
            // Among negative values the order of magnitudes runs backwards: -7 is less than -5
            // because 7 is greater than 5. The relation applied to magnitudes therefore depends on
            // the sign of the target as well as on O.
            const CodUint32 magnitude = cmp32LargeIntOf<magnitudeOp(O, NegativeTarget)>(data, first, t);
            // Magnitude bits count only where the signs agree. Shown on four bits, other = 0011
            // and magnitude = 0110 give 0111 when the other sign means 1, and 0100 when it means
            // 0; the magnitude bit at position 1 has no influence in either case.
            word = otherGivesOne ? (other | magnitude) : (~other & magnitude);
        }
        storeWord(out, g, word, 4);
    }
    storeTail<32>(out, groups * 32, n, [&](CodUint32 i) { return decideNumber<O, NegativeTarget>(data, i, t); });
}

// The equality of value i without a branch: with sign and magnitude tested by short-circuit
// the mispredictions of a mixed column cost the kernel two thirds of its speed.
template <bool NegativeTarget>
__attribute__((always_inline)) inline CodUint32 equalNumber(const CodUint8* p, const CodLargeInt& t)
{
    // The XOR of each 64-bit half is zero only when the halves match, and the OR joins both, so
    // differ is 0 exactly when all 128 magnitude bits agree.
    const CodUint64 differ = (loadAt<CodUint64>(p, 0) ^ t.item64[0]) | (loadAt<CodUint64>(p, 1) ^ t.item64[1]);
    // Signs are matched as flags, not byte by byte: two negative numbers whose sign bytes hold
    // different nonzero values still count as equal.
    const bool sign = NegativeTarget ? p[kNumberSignAt] != 0 : p[kNumberSignAt] == 0;
    return static_cast<CodUint32>(differ == 0) & static_cast<CodUint32>(sign);
}

// Whole groups, unrolled so that every bit goes to its place by a constant shift.
template <bool NegativeTarget>
inline void equalNumberGroups(const CodUint8* data, CodUint32 groups, const CodLargeInt& t, CodUint8* out)
{
    // Handles whole groups only. For n below 32 groups is 0, nothing is written here, and the
    // caller's tail produces the whole result.
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint8* at = data + static_cast<CodUint64>(g) * 32 * kNumberSize;
        CodUint32 word = 0;
#pragma GCC unroll 32
        for (CodUint32 j = 0; j < 32; j++) {
            // equalNumber returns 0 or 1 already as an unsigned 32-bit value, so it can be shifted
            // up to bit 31 without a cast.
            word |= equalNumber<NegativeTarget>(at + j * kNumberSize, t) << j;
        }
        storeWord(out, g, word, 4);
    }
}

}  // namespace

// Templates cannot have C linkage, so the kernels' bodies stay above this point and the exported
// functions below only instantiate them. C linkage also rules out overloads, hence the macros
// paste type and variant into each name, as in plainLt + U32 + Direct.
COD_EXTERN_C_BEGIN

#define PLAIN_DIRECT_KERNELS(T, S, A, BODY)                                                   \
    void plainLt##T##Direct(S* src, CodUint32 n, A target, CodBitVec* bitVec) { BODY<kLt>(src, n, target, bitVec); } \
    void plainLe##T##Direct(S* src, CodUint32 n, A target, CodBitVec* bitVec) { BODY<kLe>(src, n, target, bitVec); } \
    void plainEq##T##Direct(S* src, CodUint32 n, A target, CodBitVec* bitVec) { BODY<kEq>(src, n, target, bitVec); } \
    void plainGt##T##Direct(S* src, CodUint32 n, A target, CodBitVec* bitVec) { BODY<kGt>(src, n, target, bitVec); } \
    void plainGe##T##Direct(S* src, CodUint32 n, A target, CodBitVec* bitVec) { BODY<kGe>(src, n, target, bitVec); }
PLAIN_DIRECT_KERNELS(U32, CodUint32, CodUint32, directKernel)
PLAIN_DIRECT_KERNELS(I32, CodInt32, CodInt32, directKernel)
PLAIN_DIRECT_KERNELS(U64, CodUint64, CodUint64, directKernel)
PLAIN_DIRECT_KERNELS(I64, CodInt64, CodInt64, directKernel)
PLAIN_DIRECT_KERNELS(I128, CodInt128, CodInt128*, i128Kernel)
#undef PLAIN_DIRECT_KERNELS

#define PLAIN_NUMBER_KERNEL(NAME, O, NEG)                                                         \
    void NAME(ColPlainNumber* src, CodUint32 n, ColPlainNumber* target, CodBitVec* bitVec)        \
    {                                                                                             \
        numberKernel<O, NEG>(src, n, target, bitVec);                                             \
    }
PLAIN_NUMBER_ORDER_KERNELS(PLAIN_NUMBER_KERNEL, Direct)
#undef PLAIN_NUMBER_KERNEL

void plainEqNumberDirect(ColPlainNumber* src, CodUint32 n, ColPlainNumber* target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    const CodUint8* scalar = reinterpret_cast<const CodUint8*>(target);
    // The sign is read once per call and becomes a template argument below, so the group loop does
    // not test it for each value.
    const bool negative = numberNegative(scalar, 0);
    const CodLargeInt t = numberMagnitude(scalar, 0);
    CodUint8* out = bitVec->byteBuffer;
    const CodUint32 groups = n / 32;
    if (negative) {
        equalNumberGroups<true>(data, groups, t, out);
    } else {
        equalNumberGroups<false>(data, groups, t, out);
    }
    // At most 31 values are left here, so the sign is passed as an ordinary argument instead of
    // instantiating the tail twice.
    storeTail<32>(out, groups * 32, n, [&](CodUint32 i) { return decideNumberEq(data, i, negative, t); });
}

// ---- slots ----

// The plain variants until the level is chosen: an entry that runs before that is slow, never a
// call through an empty slot.
#define PLAIN_SLOTS(T, F)                                                                                  \
    F gPlainLt##T = plainLt##T##Direct, gPlainLe##T = plainLe##T##Direct, gPlainEq##T = plainEq##T##Direct, \
      gPlainGt##T = plainGt##T##Direct, gPlainGe##T = plainGe##T##Direct;
// Function addresses are constant initialisers, so the slots are filled before any dynamic
// initialisation runs.
PLAIN_SLOTS(U32, PlainU32CompareFunc)
PLAIN_SLOTS(I32, PlainI32CompareFunc)
PLAIN_SLOTS(U64, PlainU64CompareFunc)
PLAIN_SLOTS(I64, PlainI64CompareFunc)
PLAIN_SLOTS(I128, PlainI128CompareFunc)
#undef PLAIN_SLOTS
PlainNumberCompareFunc gPlainLtNumber[2] = {plainLtPositiveNumberDirect, plainLtNegativeNumberDirect};
// The order within each pair is fixed by the entries, which index with 0 for a clear sign byte and
// 1 otherwise; swapping the two would compare against the wrong sign.
PlainNumberCompareFunc gPlainLeNumber[2] = {plainLePositiveNumberDirect, plainLeNegativeNumberDirect};
PlainNumberCompareFunc gPlainGtNumber[2] = {plainGtPositiveNumberDirect, plainGtNegativeNumberDirect};
PlainNumberCompareFunc gPlainGeNumber[2] = {plainGePositiveNumberDirect, plainGeNegativeNumberDirect};
PlainNumberCompareFunc gPlainEqNumber = plainEqNumberDirect;

// Each call rewrites all slots, so switching from one level to another leaves no variant of the
// earlier one behind. The slots are ordinary variables stored one by one without locking, so the
// call has to finish before other threads run comparisons. The processor is not checked here: the
// caller must pass a level it supports, or the first vector kernel stops on an illegal
// instruction.
void plainFilterSetSimdType(X86AVXType type)
{
// The suffixes are given in the order Lt, Le, Eq, Gt, Ge. The macro expands to five statements and
// leaves the last semicolon to the user, so it needs braces around it when placed under an if.
#define PLAIN_SET(T, LT, LE, EQ, GT, GE) \
    gPlainLt##T = plainLt##T##LT;        \
    gPlainLe##T = plainLe##T##LE;        \
    gPlainEq##T = plainEq##T##EQ;        \
    gPlainGt##T = plainGt##T##GT;        \
    gPlainGe##T = plainGe##T##GE
// V is pasted after the sign part of the name, so Simd256 yields plainLtPositiveNumberSimd256 for
// element 0 and plainLtNegativeNumberSimd256 for element 1.
#define PLAIN_SET_NUMBER(V)                              \
    gPlainLtNumber[0] = plainLtPositiveNumber##V;        \
    gPlainLeNumber[0] = plainLePositiveNumber##V;        \
    gPlainGtNumber[0] = plainGtPositiveNumber##V;        \
    gPlainGeNumber[0] = plainGePositiveNumber##V;        \
    gPlainLtNumber[1] = plainLtNegativeNumber##V;        \
    gPlainLeNumber[1] = plainLeNegativeNumber##V;        \
    gPlainGtNumber[1] = plainGtNegativeNumber##V;        \
    gPlainGeNumber[1] = plainGeNegativeNumber##V
    // Levels are matched by equality, not by order, so a value added to X86AVXType falls into the
    // plain branch until it gets a branch of its own.
    if (type == COD_AVX512) {
        PLAIN_SET(U32, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512);
        PLAIN_SET(I32, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512);
        PLAIN_SET(U64, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512);
        PLAIN_SET(I64, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512, DirectSimd512);
        PLAIN_SET(I128, Avx512, Avx512, Avx512, Avx512, Avx512);
        PLAIN_SET_NUMBER(Simd512);
    } else if (type == COD_AVX2) {
        PLAIN_SET(U32, Direct, Direct, Direct, Direct, Direct);
        // Le and Ge stay plain at this level, so neighbouring slots write words of different size:
        // for n = 20, Lt stores one 64-bit word (8 bytes) and Le one 32-bit word (4 bytes).
        // Readers may rely on the bits below n, not on how many bytes were touched.
        PLAIN_SET(I32, DirectSimd256, Direct, DirectSimd256, DirectSimd256, Direct);
        PLAIN_SET(U64, Direct, Direct, Direct, Direct, Direct);
        PLAIN_SET(I64, DirectSimd256, Direct, DirectSimd256, DirectSimd256, Direct);
        PLAIN_SET(I128, Avx2, Avx2, Avx2, Avx2, Avx2);
        PLAIN_SET_NUMBER(Simd256);
    } else {
        PLAIN_SET(U32, Direct, Direct, Direct, Direct, Direct);
        PLAIN_SET(I32, Direct, Direct, Direct, Direct, Direct);
        PLAIN_SET(U64, Direct, Direct, Direct, Direct, Direct);
        PLAIN_SET(I64, Direct, Direct, Direct, Direct, Direct);
        PLAIN_SET(I128, Direct, Direct, Direct, Direct, Direct);
        PLAIN_SET_NUMBER(Direct);
    }
    // Number equality runs the plain kernel at each level, hence the store stands outside the
    // branches.
    gPlainEqNumber = plainEqNumberDirect;
#undef PLAIN_SET
#undef PLAIN_SET_NUMBER
}

// ---- entries ----

// Each 8- and 16-bit entry runs its own inline kernel, NAME##Direct, in place.
#define PLAIN_SMALL_ENTRY(NAME, O, T)                                                           \
    static inline void NAME##Direct(const T* src, CodUint32 n, T target, CodBitVec* bitVec)     \
    {                                                                                           \
        directKernel<O, T>(src, n, target, bitVec);                                             \
    }                                                                                           \
    void NAME(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* bitVec)            \
    {                                                                                           \
        NAME##Direct(reinterpret_cast<const T*>(vector->decodeResult.vector.data),              \
                     vector->decodeResult.meta.valueCount, loadAt<T>(value, 0), bitVec);        \
    }
// The slot is read at the time of the call, so a level set later takes effect for entries already
// held in tables. The scalar is loaded from the value bytes and the length argument is ignored, so
// value must hold at least sizeof(T) bytes.
#define PLAIN_WIDE_ENTRY(NAME, SLOT, T)                                                         \
    void NAME(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* bitVec)            \
    {                                                                                           \
        SLOT(reinterpret_cast<T*>(vector->decodeResult.vector.data), vector->decodeResult.meta.valueCount, \
             loadAt<T>(value, 0), bitVec);                                                      \
    }
// The address of the scalar goes straight to the kernel, so the bytes must remain valid and
// unchanged until it returns. Number equality uses this form too, because its kernel finds the
// sign of the target on its own.
#define PLAIN_PTR_ENTRY(NAME, SLOT, T)                                                          \
    void NAME(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* bitVec)            \
    {                                                                                           \
        SLOT(reinterpret_cast<T*>(vector->decodeResult.vector.data), vector->decodeResult.meta.valueCount, \
             reinterpret_cast<T*>(value), bitVec);                                              \
    }
// The sign byte is a flag: any value but 0 takes the kernel for a negative target.
#define PLAIN_NUMBER_ENTRY(NAME, SLOT)                                                          \
    void NAME(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* bitVec)            \
    {                                                                                           \
        SLOT[numberNegative(value, 0) ? 1 : 0](                                                 \
            reinterpret_cast<ColPlainNumber*>(vector->decodeResult.vector.data),                \
            vector->decodeResult.meta.valueCount, reinterpret_cast<ColPlainNumber*>(value), bitVec); \
    }

// The 8- and 16-bit entries compare in place, 32 values to a word, as the plain 32-bit kernels do.
#define PLAIN_SMALL_ENTRIES(T, C)            \
    PLAIN_SMALL_ENTRY(plainLt##T, kLt, C)    \
    PLAIN_SMALL_ENTRY(plainLe##T, kLe, C)    \
    PLAIN_SMALL_ENTRY(plainEq##T, kEq, C)    \
    PLAIN_SMALL_ENTRY(plainGt##T, kGt, C)    \
    PLAIN_SMALL_ENTRY(plainGe##T, kGe, C)
// These entries have no slot, so the chosen level does not affect them. The C type decides the
// order: byte 0xFF is 255 for U8 and -1 for I8, so "less than 0" gives 0 in the first case and 1
// in the second.
PLAIN_SMALL_ENTRIES(U8, CodUint8)
PLAIN_SMALL_ENTRIES(I8, CodInt8)
PLAIN_SMALL_ENTRIES(U16, CodUint16)
PLAIN_SMALL_ENTRIES(I16, CodInt16)

#define PLAIN_WIDE_ENTRIES(T, C)                        \
    PLAIN_WIDE_ENTRY(plainLt##T, gPlainLt##T, C)        \
    PLAIN_WIDE_ENTRY(plainLe##T, gPlainLe##T, C)        \
    PLAIN_WIDE_ENTRY(plainEq##T, gPlainEq##T, C)        \
    PLAIN_WIDE_ENTRY(plainGt##T, gPlainGt##T, C)        \
    PLAIN_WIDE_ENTRY(plainGe##T, gPlainGe##T, C)
PLAIN_WIDE_ENTRIES(U32, CodUint32)
PLAIN_WIDE_ENTRIES(I32, CodInt32)
PLAIN_WIDE_ENTRIES(U64, CodUint64)
PLAIN_WIDE_ENTRIES(I64, CodInt64)

PLAIN_PTR_ENTRY(plainLtI128, gPlainLtI128, CodInt128)
PLAIN_PTR_ENTRY(plainLeI128, gPlainLeI128, CodInt128)
PLAIN_PTR_ENTRY(plainEqI128, gPlainEqI128, CodInt128)
PLAIN_PTR_ENTRY(plainGtI128, gPlainGtI128, CodInt128)
PLAIN_PTR_ENTRY(plainGeI128, gPlainGeI128, CodInt128)

PLAIN_NUMBER_ENTRY(plainLtNumber, gPlainLtNumber)
PLAIN_NUMBER_ENTRY(plainLeNumber, gPlainLeNumber)
PLAIN_NUMBER_ENTRY(plainGtNumber, gPlainGtNumber)
PLAIN_NUMBER_ENTRY(plainGeNumber, gPlainGeNumber)
PLAIN_PTR_ENTRY(plainEqNumber, gPlainEqNumber, ColPlainNumber)

COD_EXTERN_C_END
