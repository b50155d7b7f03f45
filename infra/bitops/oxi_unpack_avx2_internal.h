/*
 * oxi_unpack_avx2_internal.h
 *    AVX2 unpacking kernels unpack32_256_1 .. unpack32_256_31: four steps of eight values. Each lane
 *    gets a 32-bit word that holds its whole value at a fixed offset, is shifted right by that offset
 *    and masked. Included only by oxi_bitpack.cpp; run only where the processor has AVX2.
 *
 *    Widths 4 to 25 take each lane's word as the four bytes from the value's first byte (a value
 *    starts at most 7 bits into its first byte, so 25 bits fit): two 16-byte loads and one byte
 *    shuffle per step, which keeps the cross-lane permute unit free. Other widths gather the
 *    value's first word and the next and funnel-shift the pair.
 */
#ifndef OXI_UNPACK_AVX2_INTERNAL_H
#define OXI_UNPACK_AVX2_INTERNAL_H

#include <immintrin.h>

#include "bitops/oxi_bitpack_layout_internal.h"

namespace bitpack {

constexpr unsigned kAvx2Lanes = 8;
constexpr unsigned kAvx2Steps = kGroupValues / kAvx2Lanes;
constexpr unsigned kWindowBytes = 16;

constexpr bool avx2ByteWindows(unsigned n)
{
    return n >= kWindowBytes / 4 && n + 7 <= 32;
}

// Lane constants of one width.
struct Avx2Plan {
    // Byte windows: per step the byte shuffle of both 16-byte halves; bytes past the group are
    // zeroed by the shuffle (index 0x80), never loaded.
    alignas(32) CodUint8 shuffle[kAvx2Steps][32];
    unsigned window[kAvx2Steps][2];  // first group byte of each half's window
    alignas(32) CodInt32 shr[kAvx2Steps][kAvx2Lanes];  // both forms: the value's offset in its lane
    // Word funnel: value = (hi:lo) >> shr, lo word aIdx of a's window, hi word bIdx of b's window;
    // shl is 32 - shr, and 32 (giving zero) where the value starts a word.
    alignas(32) CodInt32 aIdx[kAvx2Steps][kAvx2Lanes];
    alignas(32) CodInt32 bIdx[kAvx2Steps][kAvx2Lanes];
    alignas(32) CodInt32 shl[kAvx2Steps][kAvx2Lanes];
    alignas(32) CodInt32 loadMask[kAvx2Lanes];  // words of a group shorter than one vector
    unsigned aBase[kAvx2Steps];                  // first word of each step's windows (n >= 8)
    unsigned bBase[kAvx2Steps];
    bool bSameWindow[kAvx2Steps];
    bool crosses[kAvx2Steps];  // some value of the step runs into the next word
};

constexpr void planByteWindows(Avx2Plan& p, unsigned n)
{
    unsigned groupBytes = 4 * n;
    for (unsigned s = 0; s < kAvx2Steps; s++) {
        for (unsigned h = 0; h < 2; h++) {
            unsigned first = (s * kAvx2Lanes + 4 * h) * n / 8;
            // Clamped into the group: nothing past its last byte is loaded.
            unsigned window = first < groupBytes - kWindowBytes ? first : groupBytes - kWindowBytes;
            p.window[s][h] = window;
            for (unsigned k = 0; k < 4; k++) {
                unsigned j = s * kAvx2Lanes + 4 * h + k;
                p.shr[s][4 * h + k] = (CodInt32)(j * n % 8);
                for (unsigned b = 0; b < 4; b++) {
                    unsigned byte = j * n / 8 + b;
                    if (byte >= groupBytes) {
                        p.shuffle[s][16 * h + 4 * k + b] = 0x80;
                    } else if (byte - window >= kWindowBytes) {
                        throw "a value lies outside its window";  // stops the compile
                    } else {
                        p.shuffle[s][16 * h + 4 * k + b] = (CodUint8)(byte - window);
                    }
                }
            }
        }
    }
}

constexpr void planWordFunnel(Avx2Plan& p, unsigned n)
{
    // A group shorter than one vector is loaded whole, by a masked load that touches only its words.
    bool whole = n < kAvx2Lanes;
    for (unsigned k = 0; k < kAvx2Lanes; k++) {
        p.loadMask[k] = k < n ? -1 : 0;
    }
    for (unsigned s = 0; s < kAvx2Steps; s++) {
        unsigned first = firstWord(n, s * kAvx2Lanes);
        // Windows are clamped into the group: nothing past word n - 1 is read.
        unsigned aBase = whole ? 0 : (first < n - kAvx2Lanes ? first : n - kAvx2Lanes);
        unsigned bBase = whole ? 0 : (first + 1 < n - kAvx2Lanes ? first + 1 : n - kAvx2Lanes);
        bool same = true;
        bool crosses = false;
        for (unsigned k = 0; k < kAvx2Lanes; k++) {
            unsigned j = s * kAvx2Lanes + k;
            unsigned w = firstWord(n, j);
            // A value that ends inside its word takes nothing from hi: any word of the group serves.
            unsigned hiWord = w + 1 < n ? w + 1 : n - 1;
            p.aIdx[s][k] = (CodInt32)(w - aBase);
            p.shr[s][k] = (CodInt32)bitShift(n, j);
            p.shl[s][k] = (CodInt32)(32 - bitShift(n, j));
            same = same && hiWord - aBase < kAvx2Lanes;
            crosses = crosses || crossesWord(n, j);
        }
        for (unsigned k = 0; k < kAvx2Lanes; k++) {
            unsigned w = firstWord(n, s * kAvx2Lanes + k);
            unsigned hiWord = w + 1 < n ? w + 1 : n - 1;
            p.bIdx[s][k] = (CodInt32)(hiWord - (same ? aBase : bBase));
            if (p.aIdx[s][k] < 0 || p.aIdx[s][k] >= (CodInt32)kAvx2Lanes || p.bIdx[s][k] < 0 ||
                p.bIdx[s][k] >= (CodInt32)kAvx2Lanes) {
                throw "a value lies outside its step's window";  // stops the compile
            }
        }
        p.aBase[s] = aBase;
        p.bBase[s] = same ? aBase : bBase;
        p.bSameWindow[s] = same;
        p.crosses[s] = crosses;
    }
}

constexpr Avx2Plan makeAvx2Plan(unsigned n)
{
    Avx2Plan p{};
    if (avx2ByteWindows(n)) {
        planByteWindows(p, n);
    } else {
        planWordFunnel(p, n);
    }
    return p;
}

template <unsigned N>
inline constexpr Avx2Plan kAvx2Plan = makeAvx2Plan(N);

template <typename T>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2Const(const T* lanes)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

template <unsigned N, unsigned S>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2ByteWindowStep(const CodUint8* in)
{
    constexpr const Avx2Plan& p = kAvx2Plan<N>;
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p.window[S][0]));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p.window[S][1]));
    __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), avx2Const(p.shuffle[S]));
    return _mm256_srlv_epi32(v, avx2Const(p.shr[S]));
}

template <unsigned N, unsigned S>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2WordFunnelStep(const CodUint8* in, __m256i whole)
{
    constexpr const Avx2Plan& p = kAvx2Plan<N>;
    __m256i a = whole;
    if constexpr (N >= kAvx2Lanes) {
        a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * p.aBase[S]));
    }
    __m256i v = _mm256_srlv_epi32(_mm256_permutevar8x32_epi32(a, avx2Const(p.aIdx[S])), avx2Const(p.shr[S]));
    if constexpr (p.crosses[S]) {
        __m256i b = a;
        if constexpr (!p.bSameWindow[S]) {
            b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * p.bBase[S]));
        }
        __m256i hi = _mm256_permutevar8x32_epi32(b, avx2Const(p.bIdx[S]));
        v = _mm256_or_si256(v, _mm256_sllv_epi32(hi, avx2Const(p.shl[S])));
    }
    return v;
}

template <unsigned N, unsigned S>
__attribute__((target("avx2"), always_inline)) inline void unpack256Step(const CodUint8* in, __m256i whole,
                                                                         CodUint32* out)
{
    __m256i v;
    if constexpr (avx2ByteWindows(N)) {
        v = avx2ByteWindowStep<N, S>(in);
    } else {
        v = avx2WordFunnelStep<N, S>(in, whole);
    }
    v = _mm256_and_si256(v, _mm256_set1_epi32((CodInt32)valueMask(N)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + S * kAvx2Lanes), v);
}

template <unsigned N>
__attribute__((target("avx2"), always_inline)) inline const CodUint8* unpack256(const CodUint8* in, CodUint32* out)
{
    static_assert(N >= 1 && N <= 31, "widths 0 and 32 are the scalar kernels");
    __m256i whole = _mm256_setzero_si256();
    if constexpr (N < kAvx2Lanes && !avx2ByteWindows(N)) {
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
