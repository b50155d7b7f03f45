/*
 * oxi_numberfilter_avx512.cpp
 *    The AVX-512 NUMBER-codec kernels: 32 values per step, compared into mask registers at their own
 *    width for 1 and 2 bytes, widened to 32- or 64-bit lanes above. Widths 3 and 6 come in through expanding loads of exactly
 *    their bytes and an in-lane byte shuffle (AVX-512BW), so whole groups read nothing past their
 *    values; the values after the last whole group go as in the scalar kernels.
 */
#include <immintrin.h>

#include "filter/oxi_numberfilter.h"
#include "filter/oxi_numberfilter_internal.h"

#define NUMBER_AVX512 __attribute__((target("avx512f,avx512bw")))

using namespace numberfilter;

namespace {

// Words 0 to 2 of every 128-bit lane: 12 consecutive 32-bit words, 48 bytes.
constexpr __mmask16 kExpandMask = 0x7777;
// Per 128-bit lane (the same 16 bytes in each): four 3-byte magnitudes to four 32-bit words, two
// 6-byte ones to two 64-bit words; 255 gives a zero byte.
#define NUMBER_LANE3 0, 1, 2, 255, 3, 4, 5, 255, 6, 7, 8, 255, 9, 10, 11, 255
#define NUMBER_LANE6 0, 1, 2, 3, 4, 5, 255, 255, 6, 7, 8, 9, 10, 11, 255, 255
alignas(64) const CodUint8 shuffleMask3[64] = {NUMBER_LANE3, NUMBER_LANE3, NUMBER_LANE3, NUMBER_LANE3};
alignas(64) const CodUint8 shuffleMask6[64] = {NUMBER_LANE6, NUMBER_LANE6, NUMBER_LANE6, NUMBER_LANE6};
#undef NUMBER_LANE3
#undef NUMBER_LANE6

// GT and GE are "not less or equal" and "not less".
constexpr int predicateOf(int r)
{
    switch (r) {
        case kLt: return _MM_CMPINT_LT;
        case kLe: return _MM_CMPINT_LE;
        case kEq: return _MM_CMPINT_EQ;
        case kGt: return _MM_CMPINT_NLE;
        default: return _MM_CMPINT_NLT;
    }
}

// The lanes magnitudes of B bytes widen to: 32 bits up to 4 bytes, 64 bits above.
template <int B>
constexpr bool wideLanes()
{
    return B > 4;
}

// One group's 32 magnitudes of B bytes from base (the group's first value): two vectors of
// sixteen 32-bit lanes, or four of eight 64-bit lanes, in value order.
template <int B>
struct Group {
    __m512i v[wideLanes<B>() ? 4 : 2];
};

template <int B>
NUMBER_AVX512 inline Group<B> loadGroup(const CodUint8* p)
{
    Group<B> g;
    // The zero-masking widenings: the unmasked ones start from an undefined vector some compilers
    // warn about.
    if constexpr (B == 1) {
        g.v[0] = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        g.v[1] = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    } else if constexpr (B == 2) {
        g.v[0] = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        g.v[1] = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    } else if constexpr (B == 3 || B == 6) {
        const __m512i shuffle = _mm512_load_si512(B == 3 ? shuffleMask3 : shuffleMask6);
        for (int k = 0; k < static_cast<int>(sizeof(g.v) / sizeof(g.v[0])); k++) {
            g.v[k] = _mm512_shuffle_epi8(_mm512_maskz_expandloadu_epi32(kExpandMask, p + 48 * k), shuffle);
        }
    } else {
        for (int k = 0; k < static_cast<int>(sizeof(g.v) / sizeof(g.v[0])); k++) {
            g.v[k] = _mm512_loadu_si512(p + 64 * k);
        }
    }
    return g;
}

// Bit j for magnitude j of the group: R between it and the broadcast scalar part.
template <int B, int R>
NUMBER_AVX512 inline CodUint32 groupMask(const Group<B>& g, __m512i t)
{
    if constexpr (wideLanes<B>()) {
        CodUint32 m = 0;
        for (int k = 0; k < 4; k++) {
            m |= static_cast<CodUint32>(_mm512_cmp_epu64_mask(g.v[k], t, predicateOf(R))) << (8 * k);
        }
        return m;
    } else {
        const CodUint32 lo = _mm512_cmp_epu32_mask(g.v[0], t, predicateOf(R));
        const CodUint32 hi = _mm512_cmp_epu32_mask(g.v[1], t, predicateOf(R));
        return lo | (hi << 16);
    }
}

// The mask functions by relation and element width in bits (magnitudes of 1 to 8 bytes), one bit
// per magnitude of the group; MaskOf<B, R> names the one of B bytes and relation R.
template <int B, int R>
struct MaskOf;
#define NUMBER_MASK(OP, R, BITS, B)                                                                        \
    NUMBER_AVX512 __attribute__((always_inline)) inline CodUint32 avx512##OP##Epu##BITS##Mask(const Group<B>& g, \
                                                                                        __m512i t)         \
    {                                                                                                      \
        return groupMask<B, R>(g, t);                                                                      \
    }                                                                                                      \
    template <>                                                                                            \
    struct MaskOf<B, R> {                                                                                  \
        NUMBER_AVX512 __attribute__((always_inline)) static CodUint32 of(const Group<B>& g, __m512i t)    \
        {                                                                                                  \
            return avx512##OP##Epu##BITS##Mask(g, t);                                                      \
        }                                                                                                  \
    };
#define NUMBER_MASKS_OF_WIDTH(BITS, B)  \
    NUMBER_MASK(Lt, kLt, BITS, B)       \
    NUMBER_MASK(Le, kLe, BITS, B)       \
    NUMBER_MASK(Gt, kGt, BITS, B)       \
    NUMBER_MASK(Ge, kGe, BITS, B)       \
    NUMBER_MASK(Eq, kEq, BITS, B)
NUMBER_MASKS_OF_WIDTH(8, 1)
NUMBER_MASKS_OF_WIDTH(16, 2)
NUMBER_MASKS_OF_WIDTH(24, 3)
NUMBER_MASKS_OF_WIDTH(32, 4)
NUMBER_MASKS_OF_WIDTH(48, 6)
NUMBER_MASKS_OF_WIDTH(64, 8)
#undef NUMBER_MASKS_OF_WIDTH
#undef NUMBER_MASK

// The scalar part in the lanes of B-byte magnitudes; the entries keep it below 256^B.
template <int B>
NUMBER_AVX512 inline __m512i broadcastPart(CodUint64 t)
{
    return wideLanes<B>() ? _mm512_set1_epi64(static_cast<long long>(t))
                          : _mm512_set1_epi32(static_cast<int>(static_cast<CodUint32>(t)));
}

// The lines of one step's BYTES a fixed distance ahead: a hint, harmless past the block. Without
// it the memory-resident narrow kernels fell below the scalar ones, whose narrower loads the
// hardware prefetcher follows more closely.
template <int BYTES>
inline void prefetchAhead(const CodUint8* p)
{
    constexpr int kAhead = 1024;
    for (int line = 0; line < BYTES; line += 64) {
        __builtin_prefetch(p + kAhead + line, 0, 3);
    }
}

template <int O, bool Negative, int W>
NUMBER_AVX512 void lowKernel(CodUint8* low, CodUint64* sign, CodUint32 n, ColPlainNumber* target, CodUint64* bitmap)
{
    constexpr int R = magnitudeOp(O, Negative);
    const CodUint64 t = target->intVal.item64[0];
    const CodUint32 groups = n / 32;
    if constexpr (W <= 2) {
        // Two groups a step, 64 magnitudes compared at their own width, with their two sign words
        // as one; an odd last group alone, through a load of exactly its bytes.
        const __m512i tn = W == 1 ? _mm512_set1_epi8(static_cast<char>(t)) : _mm512_set1_epi16(static_cast<short>(t));
        CodUint32 g = 0;
        for (; g + 2 <= groups; g += 2) {
            const CodUint8* p = low + static_cast<CodUint64>(g) * 32 * W;
            prefetchAhead<64 * W>(p);
            CodUint64 r;
            if constexpr (W == 1) {
                r = _mm512_cmp_epu8_mask(_mm512_loadu_si512(p), tn, predicateOf(R));
            } else {
                const CodUint64 lo = _mm512_cmp_epu16_mask(_mm512_loadu_si512(p), tn, predicateOf(R));
                const CodUint64 hi = _mm512_cmp_epu16_mask(_mm512_loadu_si512(p + 64), tn, predicateOf(R));
                r = lo | hi << 32;
            }
            storePair(bitmap, g, withSign<O, Negative>(r, signPair(sign, g)));
        }
        if (g < groups) {
            const CodUint8* p = low + static_cast<CodUint64>(g) * 32 * W;
            CodUint32 r;
            if constexpr (W == 1) {
                r = static_cast<CodUint32>(
                    _mm512_cmp_epu8_mask(_mm512_maskz_loadu_epi8(0xFFFFFFFFULL, p), tn, predicateOf(R)));
            } else {
                r = _mm512_cmp_epu16_mask(_mm512_loadu_si512(p), tn, predicateOf(R));
            }
            store32(bitmap, g, withSign<O, Negative>(r, signWord(sign, g)));
        }
        numberTail<O, Negative>(groups * 32, n, sign, bitmap,
                                [&](CodUint32 i) { return relate<R>(loadPart<W>(low, i), t); });
        return;
    }
    const __m512i tv = broadcastPart<W>(t);
    for (CodUint32 g = 0; g < groups; g++) {
        prefetchAhead<32 * W>(low + static_cast<CodUint64>(g) * 32 * W);
        const Group<W> values = loadGroup<W>(low + static_cast<CodUint64>(g) * 32 * W);
        store32(bitmap, g, withSign<O, Negative>(MaskOf<W, R>::of(values, tv), signWord(sign, g)));
    }
    numberTail<O, Negative>(groups * 32, n, sign, bitmap, [&](CodUint32 i) { return relate<R>(loadPart<W>(low, i), t); });
}

template <int O, bool Negative, int W>
NUMBER_AVX512 void lowHighKernel(CodUint64* low, CodUint8* high, CodUint64* sign, CodUint32 n, ColPlainNumber* target,
                                 CodUint64* bitmap)
{
    constexpr int R = magnitudeOp(O, Negative);
    constexpr int H = W - 8;
    const CodUint8* lowBytes = reinterpret_cast<const CodUint8*>(low);
    const CodUint64 tl = target->intVal.item64[0];
    const CodUint64 th = target->intVal.item64[1];
    const __m512i tlv = broadcastPart<8>(tl);
    const __m512i thv = broadcastPart<H>(th);
    const CodUint32 groups = n / 32;
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint64 first = static_cast<CodUint64>(g) * 32;
        prefetchAhead<8 * 32>(lowBytes + 8 * first);
        prefetchAhead<H * 32>(high + H * first);
        const Group<8> lows = loadGroup<8>(lowBytes + 8 * first);
        const Group<H> highs = loadGroup<H>(high + H * first);
        const CodUint32 l = MaskOf<8, R>::of(lows, tlv);
        const CodUint32 a = MaskOf<H, R>::of(highs, thv);
        const CodUint32 e = MaskOf<H, kEq>::of(highs, thv);
        store32(bitmap, g, withSign<O, Negative>(a ^ ((l ^ a) & e), signWord(sign, g)));
    }
    numberTail<O, Negative>(groups * 32, n, sign, bitmap, [&](CodUint32 i) {
        return relate2<R>(loadPart<H>(high, i), load64(lowBytes + 8 * static_cast<CodUint64>(i)), th, tl);
    });
}

}  // namespace

#define NUMBER_LOW_KERNEL(OP, O, SIGN, NEG, W)                                                               \
    NUMBER_AVX512 static void avx512Number##OP##SIGN##W##Byte(CodUint8* low, CodUint64* sign, CodUint32 n,   \
                                                              ColPlainNumber* target, CodUint64* bitmap)     \
    {                                                                                                        \
        lowKernel<O, NEG, W>(low, sign, n, target, bitmap);                                                  \
    }
#define NUMBER_LOWHIGH_KERNEL(OP, O, SIGN, NEG, W)                                                           \
    NUMBER_AVX512 static void avx512Number##OP##SIGN##W##Byte(CodUint64* low, CodUint8* high, CodUint64* sign, \
                                                              CodUint32 n, ColPlainNumber* target,           \
                                                              CodUint64* bitmap)                             \
    {                                                                                                        \
        lowHighKernel<O, NEG, W>(low, high, sign, n, target, bitmap);                                        \
    }
NUMBER_KERNELS(NUMBER_LOW_KERNEL, NUMBER_LOWHIGH_KERNEL)
#undef NUMBER_LOWHIGH_KERNEL
#undef NUMBER_LOW_KERNEL

NUMBER_TABLES(Avx512, avx512Number)
