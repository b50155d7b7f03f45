/*
 * oxi_plainfilter_avx512.cpp
 *    The AVX-512 comparison kernels: AVX-512F only, whose compares take the predicate and the
 *    signedness directly and yield lane masks.
 */
#include <immintrin.h>

#include "filter/oxi_plainfilter.h"
#include "filter/oxi_plainfilter_internal.h"

// Each kernel tests the n values of an array against one scalar and sets bit i of bitVec's
// byteBuffer when value i matches. The integer kernels build a 32-bit word per 32 values, while
// the 128-bit and number kernels write one byte per eight. What is left after the whole groups
// goes to storeTail, which applies the shared scalar decisions and zeroes the unused bits of its
// last word. order128 joins the high and low word compares, with signed high words for 128-bit
// integers and unsigned ones for number magnitudes. Callers must make sure that the CPU supports
// AVX-512F.
#define PLAIN_AVX512 __attribute__((target("avx512f")))

using namespace plainfilter;

namespace {

// GT and GE are "not less or equal" and "not less".
constexpr int predicateOf(int o)
{
    switch (o) {
        case kLt: return _MM_CMPINT_LT;
        case kLe: return _MM_CMPINT_LE;
        case kEq: return _MM_CMPINT_EQ;
        // Integers have no unordered case, so the negated predicates mean exactly GT here and GE
        // below.
        case kGt: return _MM_CMPINT_NLE;
        default: return _MM_CMPINT_NLT;
    }
}

// The high-word compare that decides alone: strictly below for LT and LE, above for GT and GE.
constexpr int strictPredicateOf(int o)
{
    // kEq would get the "above" predicate, which does no harm because order128 returns before
    // using it.
    return (o == kLt || o == kLe) ? _MM_CMPINT_LT : _MM_CMPINT_NLE;
}

// Compares 16 values at any alignment, lane 0 in bit 0. Casting -1 to T tells at compile time
// whether T is signed, which selects the signed or the unsigned compare.
template <int O, class T>
PLAIN_AVX512 inline CodUint32 cmp16(const CodUint8* at, __m512i t)
{
    const __m512i v = _mm512_loadu_si512(at);
    return sizeof(T) == 4 && static_cast<T>(-1) < 0 ? _mm512_cmp_epi32_mask(v, t, predicateOf(O))
                                                    : _mm512_cmp_epu32_mask(v, t, predicateOf(O));
}

// The same for eight 64-bit values. The mask is widened to 32 bits so that callers can shift it
// into its place in the word.
template <int O, class T>
PLAIN_AVX512 inline CodUint32 cmp8(const CodUint8* at, __m512i t)
{
    const __m512i v = _mm512_loadu_si512(at);
    return static_cast<T>(-1) < 0 ? _mm512_cmp_epi64_mask(v, t, predicateOf(O))
                                  : _mm512_cmp_epu64_mask(v, t, predicateOf(O));
}

// 32 values per step into one 32-bit word, first vector in the lowest bits.
template <int O, class T>
PLAIN_AVX512 inline void directKernel(const T* src, CodUint32 n, T target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    CodUint8* out = bitVec->byteBuffer;
    // The casts keep the bits: an unsigned 4294967295 is broadcast as -1, and the unsigned compare
    // reads it as 4294967295 again.
    const __m512i t = sizeof(T) == 4 ? _mm512_set1_epi32(static_cast<int>(target))
                                     : _mm512_set1_epi64(static_cast<long long>(target));
    const CodUint32 groups = n / 32;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint8* at = data + static_cast<CodUint64>(g) * 32 * sizeof(T);
        // The lines 128 values ahead, as the plain kernels ask: without them a memory-resident
        // column ran at about two thirds of the copy rate.
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(at) + 128 * sizeof(T);
        // One request per 64-byte line of a group: two for four-byte values, four for eight-byte
        // ones. Near the end the address lies past the array, which is why it is computed as an
        // integer; a prefetch of such an address does not fault.
        for (CodUint32 line = 0; line < 32 * sizeof(T); line += 64) {
            __builtin_prefetch(reinterpret_cast<const void*>(ahead + line), 0, 3);
        }
        CodUint32 word;
        // This is an ordinary if, so both branches are instantiated for every T and must compile
        // for it, though only the one that fits its size runs.
        if (sizeof(T) == 4) {
            word = cmp16<O, T>(at, t) | (cmp16<O, T>(at + 64, t) << 16);
        } else {
            // Four vectors of eight values: the one at byte 128 holds values 16 to 23 and so lands
            // in bits 16 to 23.
            word = cmp8<O, T>(at, t) | (cmp8<O, T>(at + 64, t) << 8) | (cmp8<O, T>(at + 128, t) << 16) |
                   (cmp8<O, T>(at + 192, t) << 24);
        }
        storeWord(out, g, word, 4);
    }
    storeTail<32>(out, groups * 32, n, [&](CodUint32 i) { return decide<O>(loadAt<T>(data, i), target); });
}

// The lanes where (hi, lo) stands in relation O to (th, tl); high words signed or unsigned as asked.
template <int O, bool SignedHigh>
PLAIN_AVX512 inline CodUint32 order128(__m512i hi, __m512i lo, __m512i th, __m512i tl)
{
    const __mmask8 hiEq = _mm512_cmpeq_epi64_mask(hi, th);
    // The masked compare yields 0 in lanes outside hiEq, so low words count only where the high
    // words tie. For kEq this is already the full answer.
    const __mmask8 low = _mm512_mask_cmp_epu64_mask(hiEq, lo, tl, predicateOf(O));
    if (O == kEq) {
        return low;
    }
    // The high words need the strict compare even for LE and GE. Against (1, 5) under LE, a
    // non-strict one would accept (1, 6) for its equal high word alone.
    const __mmask8 strict = SignedHigh ? _mm512_cmp_epi64_mask(hi, th, strictPredicateOf(O))
                                       : _mm512_cmp_epu64_mask(hi, th, strictPredicateOf(O));
    return static_cast<CodUint32>(strict | low);
}

// 8 values per step: two vectors split into one of low and one of high words.
template <int O>
PLAIN_AVX512 inline void i128Kernel(const CodInt128* src, CodUint32 n, const CodInt128* target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    const CodInt128 t = loadAt<CodInt128>(reinterpret_cast<const CodUint8*>(target), 0);
    CodUint8* out = bitVec->byteBuffer;
    const __m512i th = _mm512_set1_epi64(t.high);
    const __m512i tl = _mm512_set1_epi64(static_cast<long long>(t.low));
    // Indexes 0 to 7 pick words of a and 8 to 15 words of b. Value j has its low word at 2j and
    // its high word at 2j + 1, so value 4 starts at index 8, and the results are in value order
    // without a further shuffle.
    const __m512i lowAt = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i highAt = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const CodUint32 groups = n / 8;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint8* at = data + static_cast<CodUint64>(g) * 8 * 16;
        const __m512i a = _mm512_loadu_si512(at);
        const __m512i b = _mm512_loadu_si512(at + 64);
        const __m512i lo = _mm512_permutex2var_epi64(a, lowAt, b);
        const __m512i hi = _mm512_permutex2var_epi64(a, highAt, b);
        out[g] = static_cast<CodUint8>(order128<O, true>(hi, lo, th, tl));
    }
    // With n = 20 two bytes come from the loop, and values 16 to 19 go into the low four bits of
    // byte 2.
    storeTail<8>(out, groups * 8, n, [&](CodUint32 i) { return decideI128<O>(loadAt<CodInt128>(data, i), t); });
}

// 8 values per step, every group's magnitudes read.
template <int O, bool NegativeTarget>
PLAIN_AVX512 inline void numberKernel(const ColPlainNumber* src, CodUint32 n, const ColPlainNumber* target,
                                      CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    // As the scale is not looked at, values and target must have the same one for the magnitudes
    // to be comparable.
    const CodLargeInt tm = numberMagnitude(reinterpret_cast<const CodUint8*>(target), 0);
    CodUint8* out = bitVec->byteBuffer;
    const __m512i th = _mm512_set1_epi64(static_cast<long long>(tm.item64[1]));
    const __m512i tl = _mm512_set1_epi64(static_cast<long long>(tm.item64[0]));
    // Byte offsets of eight 20-byte values, matching kNumberSize only while that is 20. The two
    // gathers read bytes 0 to 15 of each value and so stay inside it.
    const __m256i wordAt = _mm256_setr_epi32(0, 20, 40, 60, 80, 100, 120, 140);
    const __m512i zero = _mm512_setzero_si512();
    const bool otherGivesOne = otherSignBit(O, NegativeTarget);
    const CodUint32 groups = n / 8;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint64 first = static_cast<CodUint64>(g) * 8;
        const CodUint8* at = data + first * kNumberSize;
        CodUint32 other = 0;
        for (CodUint32 j = 0; j < 8; j++) {
            // The signs are read one at a time; bit j is set when value j and the target lie on
            // different sides of zero.
            other |= static_cast<CodUint32>(numberNegative(data, first + j) != NegativeTarget) << j;
        }
        // The masked form with a defined source: the plain one starts from an undefined vector.
        const __m512i lo = _mm512_mask_i32gather_epi64(zero, 0xFF, wordAt, at, 1);
        const __m512i hi = _mm512_mask_i32gather_epi64(zero, 0xFF, wordAt, at + 8, 1);
        // The magnitudes need no flipped bits here, since false asks for an unsigned high-word
        // compare. For a negative target magnitudeOp has turned the operation round.
        const CodUint32 magnitude = order128<magnitudeOp(O, NegativeTarget), false>(hi, lo, th, tl);
        // The sign overrides the magnitude bit where the signs differ. For x >= -5 and the values
        // 3 and -7, other is 01, the mirrored test "magnitude at most 5" gives 01, and the result
        // is 01: only 3 matches.
        out[g] = static_cast<CodUint8>(otherGivesOne ? (other | magnitude) : (~other & magnitude));
    }
    storeTail<8>(out, groups * 8, n, [&](CodUint32 i) { return decideNumber<O, NegativeTarget>(data, i, tm); });
}

}  // namespace

// Unlike the AVX2 set, all five relations exist for the 32-bit and 64-bit integers, signed and
// unsigned, because the compares take any predicate. The number kernels come from the shared list
// of eight orderings, so a name's target sign must agree with the scalar passed: the kernel does
// not check it.
COD_EXTERN_C_BEGIN

#define PLAIN_AVX512_KERNEL(NAME, S, A, BODY, ...) \
    PLAIN_AVX512 void NAME(S* src, CodUint32 n, A target, CodBitVec* bitVec) { BODY<__VA_ARGS__>(src, n, target, bitVec); }
#define PLAIN_AVX512_DIRECT(T, S)                                                         \
    PLAIN_AVX512_KERNEL(plainLt##T##DirectSimd512, S, S, directKernel, kLt, S)            \
    PLAIN_AVX512_KERNEL(plainLe##T##DirectSimd512, S, S, directKernel, kLe, S)            \
    PLAIN_AVX512_KERNEL(plainEq##T##DirectSimd512, S, S, directKernel, kEq, S)            \
    PLAIN_AVX512_KERNEL(plainGt##T##DirectSimd512, S, S, directKernel, kGt, S)            \
    PLAIN_AVX512_KERNEL(plainGe##T##DirectSimd512, S, S, directKernel, kGe, S)
PLAIN_AVX512_DIRECT(U32, CodUint32)
PLAIN_AVX512_DIRECT(I32, CodInt32)
PLAIN_AVX512_DIRECT(U64, CodUint64)
PLAIN_AVX512_DIRECT(I64, CodInt64)
PLAIN_AVX512_KERNEL(plainLtI128Avx512, CodInt128, CodInt128*, i128Kernel, kLt)
PLAIN_AVX512_KERNEL(plainLeI128Avx512, CodInt128, CodInt128*, i128Kernel, kLe)
PLAIN_AVX512_KERNEL(plainEqI128Avx512, CodInt128, CodInt128*, i128Kernel, kEq)
PLAIN_AVX512_KERNEL(plainGtI128Avx512, CodInt128, CodInt128*, i128Kernel, kGt)
PLAIN_AVX512_KERNEL(plainGeI128Avx512, CodInt128, CodInt128*, i128Kernel, kGe)
#define PLAIN_AVX512_NUMBER(NAME, O, NEG) PLAIN_AVX512_KERNEL(NAME, ColPlainNumber, ColPlainNumber*, numberKernel, O, NEG)
PLAIN_NUMBER_ORDER_KERNELS(PLAIN_AVX512_NUMBER, Simd512)
#undef PLAIN_AVX512_NUMBER
#undef PLAIN_AVX512_KERNEL
#undef PLAIN_AVX512_DIRECT

COD_EXTERN_C_END
