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

// ---- well-formed UTF-8 runs (the lookup method: three nibble tables find every ill-formed pair
// of bytes, and the bytes two and three after a lead are checked for being continuations) ----

constexpr CodUint8 kTooShort = 1 << 0;
constexpr CodUint8 kTooLong = 1 << 1;
constexpr CodUint8 kOverlong3 = 1 << 2;
constexpr CodUint8 kTooLarge = 1 << 3;
constexpr CodUint8 kSurrogate = 1 << 4;
constexpr CodUint8 kOverlong2 = 1 << 5;
constexpr CodUint8 kTooLarge1000 = 1 << 6;
constexpr CodUint8 kOverlong4 = 1 << 6;
constexpr CodUint8 kTwoConts = 1 << 7;
constexpr CodUint8 kCarry = kTooShort | kTooLong | kTwoConts;

COD_AVX2_TARGET inline __m256i table16(CodUint8 t0, CodUint8 t1, CodUint8 t2, CodUint8 t3, CodUint8 t4, CodUint8 t5,
                                       CodUint8 t6, CodUint8 t7, CodUint8 t8, CodUint8 t9, CodUint8 t10, CodUint8 t11,
                                       CodUint8 t12, CodUint8 t13, CodUint8 t14, CodUint8 t15)
{
    return _mm256_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2),
                            static_cast<char>(t3), static_cast<char>(t4), static_cast<char>(t5),
                            static_cast<char>(t6), static_cast<char>(t7), static_cast<char>(t8),
                            static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                            static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14),
                            static_cast<char>(t15), static_cast<char>(t0), static_cast<char>(t1),
                            static_cast<char>(t2), static_cast<char>(t3), static_cast<char>(t4),
                            static_cast<char>(t5), static_cast<char>(t6), static_cast<char>(t7),
                            static_cast<char>(t8), static_cast<char>(t9), static_cast<char>(t10),
                            static_cast<char>(t11), static_cast<char>(t12), static_cast<char>(t13),
                            static_cast<char>(t14), static_cast<char>(t15));
}

COD_AVX2_TARGET inline __m256i highNibble(__m256i x)
{
    return _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F));
}

// The input shifted by n bytes, the previous block's last bytes coming in at the front.
template <int N>
COD_AVX2_TARGET inline __m256i prevBytes(__m256i input, __m256i prevInput)
{
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prevInput, input, 0x21), 16 - N);
}

COD_AVX2_TARGET inline __m256i blockErrors(__m256i input, __m256i prevInput)
{
    const __m256i byte1High = table16(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                                      kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                                      kTooShort | kOverlong3 | kSurrogate,
                                      kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    const __m256i byte1Low = table16(
        kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry, kCarry | kTooLarge,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000);
    const __m256i byte2High = table16(
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge, kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort, kTooShort);
    __m256i prev1 = prevBytes<1>(input, prevInput);
    __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(byte1High, highNibble(prev1)),
                         _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
        _mm256_shuffle_epi8(byte2High, highNibble(input)));
    __m256i third = _mm256_subs_epu8(prevBytes<2>(input, prevInput), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    __m256i fourth = _mm256_subs_epu8(prevBytes<3>(input, prevInput), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(must23, special);
}

// Whether the block ends inside a character (a lead in one of its last three bytes that needs more).
COD_AVX2_TARGET inline bool endsIncomplete(__m256i input)
{
    const __m256i limits = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return !_mm256_testz_si256(_mm256_subs_epu8(input, limits), _mm256_subs_epu8(input, limits));
}

// The end of the last whole character of the checked blocks [p, p + i): before a character that
// they leave open.
inline CodUint32 wholeCharsEnd(const CodUint8* p, CodUint32 i)
{
    for (CodUint32 back = 1; back <= 3 && back <= i; back++) {
        CodUint8 b = p[i - back];
        if ((b & 0xC0) != 0x80) {
            CodUint32 need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return need > back ? i - back : i;
        }
    }
    return i;
}

COD_AVX2_TARGET CodUint32 validRunAvx2(const CodUint8* p, CodUint32 len, CodUint64* chars)
{
    CodUint32 i = 0;
    CodUint64 count = 0;
    __m256i prevInput = _mm256_setzero_si256();
    bool incomplete = false;
    const __m256i lastCont = _mm256_set1_epi8(static_cast<char>(0xBF));
    for (; len - i >= 32; i += 32) {
        __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (_mm256_movemask_epi8(input) == 0) {
            if (incomplete) {
                break;
            }
            count += 32;
        } else {
            __m256i err = blockErrors(input, prevInput);
            if (!_mm256_testz_si256(err, err)) {
                break;
            }
            incomplete = endsIncomplete(input);
            // Step starts: every byte that is not a continuation byte (signed above 0xBF).
            unsigned starts = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(input, lastCont)));
            count += static_cast<CodUint32>(__builtin_popcount(starts));
        }
        prevInput = input;
    }
    CodUint32 end = wholeCharsEnd(p, i);
    *chars = count - (end != i ? 1 : 0);
    return end;
}

// The fold-equal, well-formed blocks of a and b: as validRunAvx2 over a, stopping as well at the
// first block where a and b differ other than by the case of ASCII letters.
COD_AVX2_TARGET CodUint32 foldSameRunAvx2(const CodUint8* a, const CodUint8* b, CodUint32 len)
{
    CodUint32 i = 0;
    __m256i prevInput = _mm256_setzero_si256();
    bool incomplete = false;
    for (; len - i >= 32; i += 32) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(foldAvx2(x), foldAvx2(y))) != -1) {
            break;
        }
        if (_mm256_movemask_epi8(x) == 0) {
            if (incomplete) {
                break;
            }
        } else {
            __m256i err = blockErrors(x, prevInput);
            if (!_mm256_testz_si256(err, err)) {
                break;
            }
            incomplete = endsIncomplete(x);
        }
        prevInput = x;
    }
    return wholeCharsEnd(a, i);
}

CodUint32 validRunNone(const CodUint8* p, CodUint32 len, CodUint64* chars)
{
    (void)p;
    (void)len;
    *chars = 0;
    return 0;
}

CodUint32 foldSameRunNone(const CodUint8*, const CodUint8*, CodUint32)
{
    return 0;
}

struct Kernels {
    CodUint32 (*prefix)(const CodUint8*, CodUint32);
    CodUint32 (*mismatch)(const CodUint8*, const CodUint8*, CodUint32, bool);
    CodUint32 (*validRun)(const CodUint8*, CodUint32, CodUint64*);
    CodUint32 (*foldSameRun)(const CodUint8*, const CodUint8*, CodUint32);
};

const Kernels& kernels()
{
    static const Kernels chosen = getX86MachineSimdType() >= COD_AVX2
                                      ? Kernels{prefixAvx2, mismatchAvx2, validRunAvx2, foldSameRunAvx2}
                                      : Kernels{prefixSse2, mismatchSse2, validRunNone, foldSameRunNone};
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

CodUint32 utf8ValidRun(const CodUint8* p, CodUint32 len, CodUint64* chars)
{
    return kernels().validRun(p, len, chars);
}

CodUint32 utf8FoldSameRun(const CodUint8* a, const CodUint8* b, CodUint32 len)
{
    return kernels().foldSameRun(a, b, len);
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
