/*
 * oxi_unpack_avx2_internal.h
 *    AVX2 unpacking kernels unpack32_256_1 .. unpack32_256_31: four steps of eight values, each a
 *    gather of the words that hold the values, a funnel shift by fixed lane offsets and a mask.
 *    Included only by oxi_bitpack.cpp; run only where the processor has AVX2.
 */
#ifndef OXI_UNPACK_AVX2_INTERNAL_H
#define OXI_UNPACK_AVX2_INTERNAL_H

#include <immintrin.h>

#include "bitops/oxi_bitpack_layout_internal.h"

namespace bitpack {

// Lane constants of one width. Value j = 8s + k is the 64 bits hi:lo shifted right by shr[s][k],
// lo being word aIdx[s][k] of the window loaded for a, hi word bIdx[s][k] of b's window. shl is
// 32 - shr, and 32 (giving zero) where the value starts a word: then hi adds nothing.
struct Avx2Plan {
    alignas(32) CodInt32 aIdx[4][8];
    alignas(32) CodInt32 bIdx[4][8];
    alignas(32) CodInt32 shr[4][8];
    alignas(32) CodInt32 shl[4][8];
    alignas(32) CodInt32 loadMask[8];  // lanes of the whole group when it is shorter than a vector
    unsigned aBase[4];                  // first word of each step's windows (N >= 8)
    unsigned bBase[4];
    bool bSameWindow[4];
};

constexpr unsigned kAvx2Lanes = 8;

constexpr Avx2Plan makeAvx2Plan(unsigned n)
{
    Avx2Plan p{};
    // A group shorter than one vector is loaded whole, by a masked load that touches only its words.
    bool whole = n < kAvx2Lanes;
    for (unsigned k = 0; k < kAvx2Lanes; k++) {
        p.loadMask[k] = k < n ? -1 : 0;
    }
    for (unsigned s = 0; s < 4; s++) {
        unsigned first = firstWord(n, s * kAvx2Lanes);
        // Windows are clamped into the group: nothing past word n - 1 is read.
        unsigned aBase = whole ? 0 : (first < n - kAvx2Lanes ? first : n - kAvx2Lanes);
        unsigned bBase = whole ? 0 : (first + 1 < n - kAvx2Lanes ? first + 1 : n - kAvx2Lanes);
        bool same = true;
        for (unsigned k = 0; k < kAvx2Lanes; k++) {
            unsigned j = s * kAvx2Lanes + k;
            unsigned w = firstWord(n, j);
            // A value that ends inside its word takes nothing from hi: any word of the group serves.
            unsigned hiWord = w + 1 < n ? w + 1 : n - 1;
            p.aIdx[s][k] = (CodInt32)(w - aBase);
            p.shr[s][k] = (CodInt32)bitShift(n, j);
            p.shl[s][k] = (CodInt32)(32 - bitShift(n, j));
            if (hiWord - aBase >= kAvx2Lanes) {
                same = false;
            }
        }
        for (unsigned k = 0; k < kAvx2Lanes; k++) {
            unsigned w = firstWord(n, s * kAvx2Lanes + k);
            unsigned hiWord = w + 1 < n ? w + 1 : n - 1;
            p.bIdx[s][k] = (CodInt32)(hiWord - (same ? aBase : bBase));
        }
        for (unsigned k = 0; k < kAvx2Lanes; k++) {
            if (p.aIdx[s][k] < 0 || p.aIdx[s][k] >= (CodInt32)kAvx2Lanes || p.bIdx[s][k] < 0 ||
                p.bIdx[s][k] >= (CodInt32)kAvx2Lanes) {
                throw "a value lies outside its step's window";  // stops the compile
            }
        }
        p.aBase[s] = aBase;
        p.bBase[s] = same ? aBase : bBase;
        p.bSameWindow[s] = same;
    }
    return p;
}

template <unsigned N>
inline constexpr Avx2Plan kAvx2Plan = makeAvx2Plan(N);

__attribute__((target("avx2"), always_inline)) inline __m256i avx2Const(const CodInt32* lanes)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

template <unsigned N, unsigned S>
__attribute__((target("avx2"), always_inline)) inline void unpack256Step(const CodUint8* in, __m256i whole,
                                                                         CodUint32* out)
{
    constexpr const Avx2Plan& p = kAvx2Plan<N>;
    __m256i lo;
    __m256i hi;
    if constexpr (N < kAvx2Lanes) {
        lo = _mm256_permutevar8x32_epi32(whole, avx2Const(p.aIdx[S]));
        hi = _mm256_permutevar8x32_epi32(whole, avx2Const(p.bIdx[S]));
    } else {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * p.aBase[S]));
        __m256i b = a;
        if constexpr (!p.bSameWindow[S]) {
            b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * p.bBase[S]));
        }
        lo = _mm256_permutevar8x32_epi32(a, avx2Const(p.aIdx[S]));
        hi = _mm256_permutevar8x32_epi32(b, avx2Const(p.bIdx[S]));
    }
    __m256i v = _mm256_or_si256(_mm256_srlv_epi32(lo, avx2Const(p.shr[S])), _mm256_sllv_epi32(hi, avx2Const(p.shl[S])));
    v = _mm256_and_si256(v, _mm256_set1_epi32((CodInt32)valueMask(N)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + S * kAvx2Lanes), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + S * kAvx2Lanes + 4), _mm256_extracti128_si256(v, 1));
}

template <unsigned N>
__attribute__((target("avx2"), always_inline)) inline const CodUint8* unpack256(const CodUint8* in, CodUint32* out)
{
    static_assert(N >= 1 && N <= 31, "widths 0 and 32 are the scalar kernels");
    __m256i whole = _mm256_setzero_si256();
    if constexpr (N < kAvx2Lanes) {
        whole = _mm256_maskload_epi32(reinterpret_cast<const int*>(in), avx2Const(kAvx2Plan<N>.loadMask));
    }
    unpack256Step<N, 0>(in, whole, out);
    unpack256Step<N, 1>(in, whole, out);
    unpack256Step<N, 2>(in, whole, out);
    unpack256Step<N, 3>(in, whole, out);
    return in + 4 * N;
}

namespace {

#define BITPACK_UNPACKERS_256(N)                                                                  \
    __attribute__((target("avx2"))) const CodUint8* unpack32_256_##N(const CodUint8* in, CodUint32* out) \
    {                                                                                             \
        return unpack256<N>(in, out);                                                             \
    }
BITPACK_WIDTHS_1_31(BITPACK_UNPACKERS_256)
#undef BITPACK_UNPACKERS_256

}  // namespace

}  // namespace bitpack

#endif /* OXI_UNPACK_AVX2_INTERNAL_H */
