/*
 * oxi_text_simd.cpp
 *    The block kernels behind the ASCII fast paths of the text code: the ASCII run length and the
 *    case-folded mismatch search. One body per instruction set (SSE2, which every x86-64 has, and
 *    AVX2), chosen once from the detected processor.
 */
#include <immintrin.h>

#include "string/oxi_text_internal.h"
#include "utils/oxi_simd.h"

namespace oxi::text {

namespace {

// ---- SSE2 ----

inline __m128i foldSse2(__m128i x)
{
    __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(x, _mm_set1_epi8('Z' + 1)));
    return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

CodUint32 prefixSse2(const CodUint8* p, CodUint32 len)
{
    CodUint32 i = 0;
    for (; len - i >= 16; i += 16) {
        int m = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (m != 0) {
            return i + static_cast<CodUint32>(__builtin_ctz(static_cast<unsigned>(m)));
        }
    }
    while (i < len && p[i] < 0x80) {
        i++;
    }
    return i;
}

CodUint32 mismatchSse2(const CodUint8* a, const CodUint8* b, CodUint32 len, bool stopAtNonAscii)
{
    CodUint32 i = 0;
    for (; len - i >= 16; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        unsigned bad = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(foldSse2(x), foldSse2(y)))) & 0xFFFF;
        if (stopAtNonAscii) {
            bad |= static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(x, y)));
        }
        if (bad != 0) {
            return i + static_cast<CodUint32>(__builtin_ctz(bad));
        }
    }
    for (; i < len; i++) {
        if (asciiToLower(a[i]) != asciiToLower(b[i]) || (stopAtNonAscii && ((a[i] | b[i]) & 0x80))) {
            return i;
        }
    }
    return len;
}

// ---- AVX2 ----

#define COD_AVX2_TARGET __attribute__((target("avx2")))

// A-Z by one signed compare: x + (128 - 'A') lands in [-128, -103] exactly for the capitals.
COD_AVX2_TARGET inline __m256i foldAvx2(__m256i x)
{
    __m256i shifted = _mm256_add_epi8(x, _mm256_set1_epi8(static_cast<char>(128 - 'A')));
    __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)), shifted);
    return _mm256_or_si256(x, _mm256_and_si256(upper, _mm256_set1_epi8(0x20)));
}

COD_AVX2_TARGET CodUint32 prefixAvx2(const CodUint8* p, CodUint32 len)
{
    CodUint32 i = 0;
    for (; len - i >= 64; i += 64) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(x, y)) != 0) {
            break;
        }
    }
    for (; len - i >= 32; i += 32) {
        unsigned m = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))));
        if (m != 0) {
            return i + static_cast<CodUint32>(__builtin_ctz(m));
        }
    }
    return i + prefixSse2(p + i, len - i);
}

// Bytes that are equal after folding (and, with stopAtNonAscii, ASCII on both sides) have their
// top bit set.
COD_AVX2_TARGET inline __m256i goodAvx2(const CodUint8* a, const CodUint8* b, bool stopAtNonAscii)
{
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    __m256i eq = _mm256_cmpeq_epi8(foldAvx2(x), foldAvx2(y));
    return stopAtNonAscii ? _mm256_andnot_si256(_mm256_or_si256(x, y), eq) : eq;
}

COD_AVX2_TARGET CodUint32 mismatchAvx2(const CodUint8* a, const CodUint8* b, CodUint32 len, bool stopAtNonAscii)
{
    CodUint32 i = 0;
    for (; len - i >= 64; i += 64) {
        __m256i lo = goodAvx2(a + i, b + i, stopAtNonAscii);
        __m256i hi = goodAvx2(a + i + 32, b + i + 32, stopAtNonAscii);
        if (_mm256_movemask_epi8(_mm256_and_si256(lo, hi)) != -1) {
            unsigned badLo = ~static_cast<unsigned>(_mm256_movemask_epi8(lo));
            unsigned badHi = ~static_cast<unsigned>(_mm256_movemask_epi8(hi));
            return i + static_cast<CodUint32>(badLo != 0 ? __builtin_ctz(badLo) : 32 + __builtin_ctz(badHi));
        }
    }
    for (; len - i >= 32; i += 32) {
        unsigned bad = ~static_cast<unsigned>(_mm256_movemask_epi8(goodAvx2(a + i, b + i, stopAtNonAscii)));
        if (bad != 0) {
            return i + static_cast<CodUint32>(__builtin_ctz(bad));
        }
    }
    return i + mismatchSse2(a + i, b + i, len - i, stopAtNonAscii);
}

struct Kernels {
    CodUint32 (*prefix)(const CodUint8*, CodUint32);
    CodUint32 (*mismatch)(const CodUint8*, const CodUint8*, CodUint32, bool);
};

const Kernels& kernels()
{
    static const Kernels chosen = getX86MachineSimdType() >= COD_AVX2 ? Kernels{prefixAvx2, mismatchAvx2}
                                                                       : Kernels{prefixSse2, mismatchSse2};
    return chosen;
}

}  // namespace

CodUint32 asciiPrefixLen(const CodUint8* p, CodUint32 len)
{
    return kernels().prefix(p, len);
}

CodUint32 asciiFoldMismatch(const CodUint8* a, const CodUint8* b, CodUint32 len, bool stopAtNonAscii)
{
    return kernels().mismatch(a, b, len, stopAtNonAscii);
}

int asciiFoldCmp(const CodUint8* a, const CodUint8* b, CodUint32 len)
{
    CodUint32 i = asciiFoldMismatch(a, b, len, false);
    if (i >= len) {
        return 0;
    }
    return asciiToLower(a[i]) < asciiToLower(b[i]) ? -1 : 1;
}

}  // namespace oxi::text
