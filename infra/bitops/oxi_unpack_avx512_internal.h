/*
 * oxi_unpack_avx512_internal.h
 *    AVX-512 unpacking kernels unpack32_512_1 .. unpack32_512_31, Foundation instructions only: the
 *    group is loaded whole into two registers by masked loads, then two steps of sixteen values each
 *    gather their words, funnel-shift by fixed lane offsets and mask. Included only by
 *    oxi_bitpack.cpp; run only where the processor has AVX-512F.
 */
#ifndef OXI_UNPACK_AVX512_INTERNAL_H
#define OXI_UNPACK_AVX512_INTERNAL_H

#include <immintrin.h>

#include "bitops/oxi_bitpack_layout_internal.h"

namespace bitpack {

// Lane constants of one width: value j = 16s + k is the 64 bits of group words hiIdx:loIdx shifted
// right by shr; shl is 32 - shr, and 32 (giving zero) where hi adds nothing.
struct Avx512Plan {
    alignas(64) CodInt32 loIdx[2][16];
    alignas(64) CodInt32 hiIdx[2][16];
    alignas(64) CodInt32 shr[2][16];
    alignas(64) CodInt32 shl[2][16];
    bool crosses[2];  // some value of the step runs into the next word
};

constexpr unsigned kAvx512Lanes = 16;

constexpr Avx512Plan makeAvx512Plan(unsigned n)
{
    Avx512Plan p{};
    for (unsigned s = 0; s < 2; s++) {
        for (unsigned k = 0; k < kAvx512Lanes; k++) {
            unsigned j = s * kAvx512Lanes + k;
            unsigned w = firstWord(n, j);
            // A value that ends inside its word takes nothing from hi: any word of the group serves.
            p.loIdx[s][k] = (CodInt32)w;
            p.hiIdx[s][k] = (CodInt32)(w + 1 < n ? w + 1 : n - 1);
            p.shr[s][k] = (CodInt32)bitShift(n, j);
            p.shl[s][k] = (CodInt32)(32 - bitShift(n, j));
            p.crosses[s] = p.crosses[s] || crossesWord(n, j);
        }
    }
    return p;
}

template <unsigned N>
inline constexpr Avx512Plan kAvx512Plan = makeAvx512Plan(N);

// The zero-masked forms with every lane on: the plain forms of GCC 12's headers start from an
// "undefined" register that its own -Wuninitialized reports at every use.
constexpr __mmask16 kAllLanes = 0xFFFF;

__attribute__((target("avx512f"), always_inline)) inline __m512i avx512Const(const CodInt32* lanes)
{
    return _mm512_load_si512(lanes);
}

// Words idx of the group held in lo (words 0-15) and hi (words 16-31).
template <unsigned N>
__attribute__((target("avx512f"), always_inline)) inline __m512i avx512Words(__m512i lo, __m512i hi,
                                                                            const CodInt32* idx)
{
    if constexpr (N <= kAvx512Lanes) {
        return _mm512_maskz_permutexvar_epi32(kAllLanes, avx512Const(idx), lo);
    } else {
        return _mm512_permutex2var_epi32(lo, avx512Const(idx), hi);
    }
}

template <unsigned N, unsigned S>
__attribute__((target("avx512f"), always_inline)) inline void unpack512Step(__m512i lo, __m512i hi, CodUint32* out)
{
    constexpr const Avx512Plan& p = kAvx512Plan<N>;
    __m512i v = _mm512_maskz_srlv_epi32(kAllLanes, avx512Words<N>(lo, hi, p.loIdx[S]), avx512Const(p.shr[S]));
    if constexpr (p.crosses[S]) {
        v = _mm512_or_si512(
            v, _mm512_maskz_sllv_epi32(kAllLanes, avx512Words<N>(lo, hi, p.hiIdx[S]), avx512Const(p.shl[S])));
    }
    _mm512_storeu_si512(out + S * kAvx512Lanes, _mm512_and_si512(v, _mm512_set1_epi32((CodInt32)valueMask(N))));
}

template <unsigned N>
__attribute__((target("avx512f"), always_inline)) inline const CodUint8* unpack512(const CodUint8* in, CodUint32* out)
{
    static_assert(N >= 1 && N <= 31, "widths 0 and 32 are the scalar kernels");
    // Masked loads touch only the group's words: a group may end at the last readable byte.
    __m512i lo;
    __m512i hi = _mm512_setzero_si512();
    if constexpr (N >= kAvx512Lanes) {
        lo = _mm512_loadu_si512(in);
    } else {
        lo = _mm512_maskz_loadu_epi32((__mmask16)((1u << N) - 1), in);
    }
    if constexpr (N > kAvx512Lanes) {
        hi = _mm512_maskz_loadu_epi32((__mmask16)((1u << (N - kAvx512Lanes)) - 1), in + 64);
    }
    unpack512Step<N, 0>(lo, hi, out);
    unpack512Step<N, 1>(lo, hi, out);
    return in + 4 * N;
}

namespace {

#define BITPACK_UNPACKERS_512(N)                                                                     \
    __attribute__((target("avx512f"))) const CodUint8* unpack32_512_##N(const CodUint8* in, CodUint32* out) \
    {                                                                                                \
        return unpack512<N>(in, out);                                                                \
    }
BITPACK_WIDTHS_1_31(BITPACK_UNPACKERS_512)
#undef BITPACK_UNPACKERS_512

}  // namespace

}  // namespace bitpack

#endif /* OXI_UNPACK_AVX512_INTERNAL_H */
