/*
 * oxi_plainfilter_avx2.cpp
 *    The AVX2 comparison kernels. AVX2 compares only signed integers for greater and equal: an
 *    unsigned order is the signed one after flipping the top bit.
 */
#include <immintrin.h>

#include "filter/oxi_plainfilter.h"
#include "filter/oxi_plainfilter_internal.h"

// Each kernel compares the n values of a column array with one scalar and writes one bit per value
// into bitVec's byteBuffer, value i in bit i % 8 of byte i / 8. Vector code handles the whole
// groups, 64 values for 32-bit integers and 32 for the others, and storeTail decides the rest one
// by one with the scalar rules from the shared header. The 128-bit and number kernels both go
// through order128, which combines two 64-bit compares per value. The number kernels first settle
// values whose sign differs from the target's and compare magnitudes for the others. The target
// attribute makes these functions AVX2 code, so a caller must know that the CPU has it.
#define PLAIN_AVX2 __attribute__((target("avx2")))

using namespace plainfilter;

namespace {

// Lanes are all ones where v stands in relation O to t. Less-than is greater-than with the
// operands swapped. An O other than kLt and kGt ends in the equality compare, so kLe and kGe must
// not be passed.
template <int O, class V>
PLAIN_AVX2 inline __m256i cmp32x8(V v, __m256i t)
{
    return O == kLt ? _mm256_cmpgt_epi32(t, v) : O == kGt ? _mm256_cmpgt_epi32(v, t) : _mm256_cmpeq_epi32(v, t);
}

// The four-lane form of cmp32x8, with the same limit to kLt, kGt and kEq.
template <int O>
PLAIN_AVX2 inline __m256i cmp64x4(__m256i v, __m256i t)
{
    return O == kLt ? _mm256_cmpgt_epi64(t, v) : O == kGt ? _mm256_cmpgt_epi64(v, t) : _mm256_cmpeq_epi64(v, t);
}

// Packs a 64-bit compare result into four bits, lane 0 in bit 0. movemask takes the top bit of
// each lane, which is enough because a compare leaves a lane all ones or all zeros.
PLAIN_AVX2 inline CodUint32 lanes64(__m256i mask)
{
    return static_cast<CodUint32>(_mm256_movemask_pd(_mm256_castsi256_pd(mask)));
}

// 64 values per step, one 64-bit word.
template <int O>
PLAIN_AVX2 inline void i32Kernel(const CodInt32* src, CodUint32 n, CodInt32 target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    CodUint8* out = bitVec->byteBuffer;
    const __m256i t = _mm256_set1_epi32(target);
    const CodUint32 groups = n / 64;
    for (CodUint32 g = 0; g < groups; g++) {
        // 64 values of four bytes are 256 bytes. The product is taken in 64 bits because it passes
        // 32 bits from 2^24 groups on, which is 2^30 values.
        const CodUint8* at = data + static_cast<CodUint64>(g) * 256;
        CodUint64 word = 0;
        for (CodUint32 k = 0; k < 8; k++) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * k));
            const CodUint32 m = static_cast<CodUint32>(_mm256_movemask_ps(_mm256_castsi256_ps(cmp32x8<O>(v, t))));
            // Vector k covers values 8k to 8k + 7 of the group, so its eight bits go to byte k of
            // the word.
            word |= static_cast<CodUint64>(m) << (8 * k);
        }
        storeWord(out, g, word, 8);
    }
    // The tail also stores a full eight-byte word: with n = 100 one group is done, values 64 to 99
    // go into bytes 8 to 15, and the bits past value 99 are zero. The buffer therefore needs its
    // size rounded up to whole words.
    storeTail<64>(out, groups * 64, n, [&](CodUint32 i) { return decide<O>(loadAt<CodInt32>(data, i), target); });
}

// 32 values per step, stored as four bytes of eight values each.
template <int O>
PLAIN_AVX2 inline void i64Kernel(const CodInt64* src, CodUint32 n, CodInt64 target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    CodUint8* out = bitVec->byteBuffer;
    const __m256i t = _mm256_set1_epi64x(target);
    const CodUint32 groups = n / 32;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint8* at = data + static_cast<CodUint64>(g) * 256;
        for (CodUint32 b = 0; b < 4; b++) {
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 64 * b));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 64 * b + 32));
            // The first vector fills the low four bits, the second the high four. Lane masks 0101
            // and 0010 give 0x25: values 0, 2 and 5 of these eight match.
            out[4 * static_cast<CodUint64>(g) + b] =
                static_cast<CodUint8>(lanes64(cmp64x4<O>(v0, t)) | (lanes64(cmp64x4<O>(v1, t)) << 4));
        }
    }
    storeTail<32>(out, groups * 32, n, [&](CodUint32 i) { return decide<O>(loadAt<CodInt64>(data, i), target); });
}

// The lanes where (high, low) stands in relation O to (th, tl): high words signed or unsigned as
// asked, low words unsigned; both sides of an unsigned compare come with the top bit flipped.
template <int O>
PLAIN_AVX2 inline __m256i order128(__m256i hi, __m256i lo, __m256i th, __m256i tl)
{
    // Equality needs no care about flipped bits as long as both sides are flipped alike. The high
    // words decide an order unless they are equal, and only then do the low words count.
    const __m256i hiEq = _mm256_cmpeq_epi64(hi, th);
    if (O == kEq) {
        return _mm256_and_si256(hiEq, _mm256_cmpeq_epi64(lo, tl));
    }
    const __m256i hiLt = _mm256_cmpgt_epi64(th, hi);
    const __m256i hiGt = _mm256_cmpgt_epi64(hi, th);
    const __m256i loLt = _mm256_cmpgt_epi64(tl, lo);
    const __m256i loGt = _mm256_cmpgt_epi64(lo, tl);
    switch (O) {
        case kLt: return _mm256_or_si256(hiLt, _mm256_and_si256(hiEq, loLt));
        // There is no less-or-equal compare, so it is built as "equal high words and low not
        // greater"; andnot inverts its first operand. Against (1, 5), the value (1, 5) passes
        // here, (1, 6) does not, and (0, 9) passes through hiLt.
        case kLe: return _mm256_or_si256(hiLt, _mm256_andnot_si256(loGt, hiEq));
        case kGt: return _mm256_or_si256(hiGt, _mm256_and_si256(hiEq, loGt));
        default: return _mm256_or_si256(hiGt, _mm256_andnot_si256(loLt, hiEq));
    }
}

PLAIN_AVX2 inline __m256i topBit()
{
    return _mm256_set1_epi64x(static_cast<CodInt64>(0x8000000000000000ULL));
}

// 32 values per step: four at a time split into their low and high words.
template <int O>
PLAIN_AVX2 inline void i128Kernel(const CodInt128* src, CodUint32 n, const CodInt128* target, CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    const CodInt128 t = loadAt<CodInt128>(reinterpret_cast<const CodUint8*>(target), 0);
    CodUint8* out = bitVec->byteBuffer;
    const __m256i flip = topBit();
    const __m256i th = _mm256_set1_epi64x(t.high);
    // Only the low word is flipped, since the high word of a CodInt128 is signed already. After
    // the flip 0 becomes the smallest signed value and 2^64 - 1 the largest, so the signed compare
    // gives the unsigned order. The values' low words get the same flip in the loop.
    const __m256i tl = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<CodInt64>(t.low)), flip);
    const CodUint32 groups = n / 32;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint8* at = data + static_cast<CodUint64>(g) * 32 * 16;
        CodUint32 word = 0;
        for (CodUint32 k = 0; k < 8; k++) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 64 * k));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 64 * k + 32));
            // unpack works per 128-bit half: values come out as 0, 2, 1, 3 and are put back in order.
            const __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
            const __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
            // Each round yields four bits, so round k = 3 fills bits 12 to 15 with values 12 to
            // 15.
            word |= lanes64(order128<O>(hi, _mm256_xor_si256(lo, flip), th, tl)) << (4 * k);
        }
        storeWord(out, g, word, 4);
    }
    storeTail<32>(out, groups * 32, n,
                  [&](CodUint32 i) { return decideI128<O>(loadAt<CodInt128>(data, i), t); });
}

// Bit j set when the magnitude of value j of the 32-value group at `at` stands in relation R to
// the target's (th, tl: its words with the top bit flipped, so that signed compares order them
// as unsigned).
template <int R>
PLAIN_AVX2 __attribute__((always_inline)) inline CodUint32 cmp32LargeIntAvx2(const CodUint8* at, __m256i th, __m256i tl)
{
    const __m256i flip = topBit();
    // Byte offsets of four consecutive 20-byte values, used with a gather scale of 1. They and the
    // step of 80 bytes per round hold only while kNumberSize is 20.
    const __m128i wordAt = _mm_setr_epi32(0, 20, 40, 60);
    CodUint32 magnitude = 0;
    for (CodUint32 k = 0; k < 8; k++) {
        const CodUint8* four = at + 80 * static_cast<CodUint64>(k);
        const __m256i lo = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(four), wordAt, 1);
        const __m256i hi = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(four + 8), wordAt, 1);
        // Both words are flipped here, unlike in i128Kernel, because a magnitude is unsigned in
        // its high word too. th and tl must arrive flipped already.
        const __m256i m = order128<R>(_mm256_xor_si256(hi, flip), _mm256_xor_si256(lo, flip), th, tl);
        magnitude |= lanes64(m) << (4 * k);
    }
    return magnitude;
}

PLAIN_AVX2 __attribute__((always_inline)) inline CodUint32 cmpLt32LargeIntAvx2(const CodUint8* at, __m256i th, __m256i tl)
{
    return cmp32LargeIntAvx2<kLt>(at, th, tl);
}
PLAIN_AVX2 __attribute__((always_inline)) inline CodUint32 cmpLe32LargeIntAvx2(const CodUint8* at, __m256i th, __m256i tl)
{
    return cmp32LargeIntAvx2<kLe>(at, th, tl);
}
PLAIN_AVX2 __attribute__((always_inline)) inline CodUint32 cmpGt32LargeIntAvx2(const CodUint8* at, __m256i th, __m256i tl)
{
    return cmp32LargeIntAvx2<kGt>(at, th, tl);
}
PLAIN_AVX2 __attribute__((always_inline)) inline CodUint32 cmpGe32LargeIntAvx2(const CodUint8* at, __m256i th, __m256i tl)
{
    return cmp32LargeIntAvx2<kGe>(at, th, tl);
}

// Picks the magnitude compare for R at compile time. R has to be one of the four orderings: kEq
// would end in the greater-or-equal branch.
template <int R>
PLAIN_AVX2 __attribute__((always_inline)) inline CodUint32 cmp32LargeIntAvx2Of(const CodUint8* at, __m256i th, __m256i tl)
{
    if constexpr (R == kLt) {
        return cmpLt32LargeIntAvx2(at, th, tl);
    } else if constexpr (R == kLe) {
        return cmpLe32LargeIntAvx2(at, th, tl);
    } else if constexpr (R == kGt) {
        return cmpGt32LargeIntAvx2(at, th, tl);
    } else {
        return cmpGe32LargeIntAvx2(at, th, tl);
    }
}

// 32 values per step; a group whose signs settle the word reads no magnitude.
template <int O, bool NegativeTarget>
PLAIN_AVX2 inline void numberKernel(const ColPlainNumber* src, CodUint32 n, const ColPlainNumber* target,
                                    CodBitVec* bitVec)
{
    const CodUint8* data = reinterpret_cast<const CodUint8*>(src);
    // Only the 16 magnitude bytes and the sign take part, never the scale, so the order is right
    // only when values and target share one scale.
    const CodLargeInt tm = numberMagnitude(reinterpret_cast<const CodUint8*>(target), 0);
    CodUint8* out = bitVec->byteBuffer;
    const __m256i flip = topBit();
    const __m256i th = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<CodInt64>(tm.item64[1])), flip);
    const __m256i tl = _mm256_xor_si256(_mm256_set1_epi64x(static_cast<CodInt64>(tm.item64[0])), flip);
    // Byte offsets of eight consecutive 20-byte values; four rounds of 160 bytes cover the group.
    const __m256i signAt = _mm256_setr_epi32(0, 20, 40, 60, 80, 100, 120, 140);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i zero = _mm256_setzero_si256();
    const bool otherGivesOne = otherSignBit(O, NegativeTarget);
    const CodUint32 groups = n / 32;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint8* at = data + static_cast<CodUint64>(g) * 32 * kNumberSize;
        CodUint32 negative = 0;
        for (CodUint32 k = 0; k < 4; k++) {
            // The value's last four bytes (scale, sign, reserve): the sign is the third of them.
            const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(at + 160 * k + kNumberSignAt - 2),
                                                     signAt, 1);
            // Shifting by 16 brings the sign byte to the bottom and the mask drops the reserve
            // byte above it. Loading four bytes from the sign byte itself would run past the end
            // of the value, and for the last one past the array.
            const __m256i sign = _mm256_and_si256(_mm256_srli_epi32(w, 16), byteMask);
            const __m256i isZero = _mm256_cmpeq_epi32(sign, zero);
            // The mask marks zero sign bytes, so it is inverted: a nonzero byte counts as
            // negative, as in numberNegative, which the tail uses.
            negative |= static_cast<CodUint32>(~_mm256_movemask_ps(_mm256_castsi256_ps(isZero)) & 0xFF) << (8 * k);
        }
        // A set bit marks a value whose sign differs from the target's. All 32 bits are
        // meaningful, which lets the test against ~0U cover the whole group.
        const CodUint32 other = NegativeTarget ? ~negative : negative;
        CodUint32 word;
        if (other == ~0U) {
            word = otherGivesOne ? ~0U : 0;
        } else {
            // For a negative target the operation is mirrored: x < -5 asks for a magnitude above
            // 5, so -7 matches and -3 does not.
            const CodUint32 magnitude = cmp32LargeIntAvx2Of<magnitudeOp(O, NegativeTarget)>(at, th, tl);
            // The magnitude bits of values with the other sign mean nothing and are overridden, by
            // 1 or by 0. For x < 5 and the values -7 and 3, other is 01 and magnitude is 10,
            // giving 11. For x > 5 and -7 and 9, other is 01 and magnitude is 11, giving 10.
            word = otherGivesOne ? (other | magnitude) : (~other & magnitude);
        }
        storeWord(out, g, word, 4);
    }
    storeTail<32>(out, groups * 32, n, [&](CodUint32 i) { return decideNumber<O, NegativeTarget>(data, i, tm); });
}

}  // namespace

// The macro turns each kernel instance into a function with C linkage. The 32-bit and 64-bit
// integers get only LT, EQ and GT, the relations their compare helpers support; the 128-bit
// integers get all five, and numbers get the four orderings once per target sign.
COD_EXTERN_C_BEGIN

#define PLAIN_AVX2_KERNEL(NAME, S, A, BODY, ...) \
    PLAIN_AVX2 void NAME(S* src, CodUint32 n, A target, CodBitVec* bitVec) { BODY<__VA_ARGS__>(src, n, target, bitVec); }
PLAIN_AVX2_KERNEL(plainLtI32DirectSimd256, CodInt32, CodInt32, i32Kernel, kLt)
PLAIN_AVX2_KERNEL(plainEqI32DirectSimd256, CodInt32, CodInt32, i32Kernel, kEq)
PLAIN_AVX2_KERNEL(plainGtI32DirectSimd256, CodInt32, CodInt32, i32Kernel, kGt)
PLAIN_AVX2_KERNEL(plainLtI64DirectSimd256, CodInt64, CodInt64, i64Kernel, kLt)
PLAIN_AVX2_KERNEL(plainEqI64DirectSimd256, CodInt64, CodInt64, i64Kernel, kEq)
PLAIN_AVX2_KERNEL(plainGtI64DirectSimd256, CodInt64, CodInt64, i64Kernel, kGt)
PLAIN_AVX2_KERNEL(plainLtI128Avx2, CodInt128, CodInt128*, i128Kernel, kLt)
PLAIN_AVX2_KERNEL(plainLeI128Avx2, CodInt128, CodInt128*, i128Kernel, kLe)
PLAIN_AVX2_KERNEL(plainEqI128Avx2, CodInt128, CodInt128*, i128Kernel, kEq)
PLAIN_AVX2_KERNEL(plainGtI128Avx2, CodInt128, CodInt128*, i128Kernel, kGt)
PLAIN_AVX2_KERNEL(plainGeI128Avx2, CodInt128, CodInt128*, i128Kernel, kGe)
#define PLAIN_AVX2_NUMBER(NAME, O, NEG) PLAIN_AVX2_KERNEL(NAME, ColPlainNumber, ColPlainNumber*, numberKernel, O, NEG)
PLAIN_NUMBER_ORDER_KERNELS(PLAIN_AVX2_NUMBER, Simd256)
#undef PLAIN_AVX2_NUMBER
#undef PLAIN_AVX2_KERNEL

COD_EXTERN_C_END
