/*
 * oxi_text_simd.cpp
 *    The block kernels behind the ASCII fast paths of the text code: the ASCII run length and the
 *    case-folded mismatch search. One body per instruction set (SSE2, which every x86-64 has, AVX2
 *    and, for the comparisons, AVX-512BW and VBMI), chosen once from the detected processor.
 */
#include <immintrin.h>

#include "string/oxi_text_internal.h"
#include "utils/oxi_simd.h"
#include "utils/oxi_simd_internal.h"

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

// ---- AVX-512BW: 64 bytes a step, the last part of a text read by a masked load (the bytes past
// its end read as zero on both sides, equal ASCII), so a call needs no scalar tail ----

#define COD_AVX512_TARGET __attribute__((target("avx512f,avx512bw")))

// Bytes that differ after folding (and, with stopAtNonAscii, that are not ASCII on both sides):
// equal up to case means the bytes differ at most in bit 0x20, and there only where it makes a
// letter; where no other bit differs, y is ASCII exactly where x is.
COD_AVX512_TARGET inline __mmask64 badAvx512(__m512i x, __m512i y, bool stopAtNonAscii)
{
    const __m512i caseBit = _mm512_set1_epi8(0x20);
    __m512i d = _mm512_xor_si512(x, y);
    __mmask64 bad = _mm512_test_epi8_mask(d, _mm512_set1_epi8(static_cast<char>(~0x20)));
    __m512i fromA = _mm512_sub_epi8(_mm512_or_si512(x, caseBit), _mm512_set1_epi8('a'));
    // The masks are combined by mask instructions: GCC otherwise moves each to a general register.
    bad = _kor_mask64(bad, _mm512_mask_cmpge_epu8_mask(_mm512_test_epi8_mask(d, caseBit), fromA, _mm512_set1_epi8(26)));
    return stopAtNonAscii ? _kor_mask64(bad, _mm512_movepi8_mask(x)) : bad;
}

COD_AVX512_TARGET inline __m512i load64(const CodUint8* p)
{
    return _mm512_loadu_si512(reinterpret_cast<const void*>(p));
}

constexpr CodUint32 kAlignFrom = 4096;

// On long texts the bytes before a's next 64-byte boundary go first: a 64-byte load across two
// cache lines costs about twice one within a line once the text is out of the first cache. True
// with *at the mismatch when it lies there, else *at where the aligned blocks start.
COD_AVX512_TARGET inline bool alignedStart(const CodUint8* a, const CodUint8* b, CodUint32 len, bool stopAtNonAscii,
                                           CodUint32* at)
{
    CodUint32 head = static_cast<CodUint32>(-reinterpret_cast<uintptr_t>(a) & 63);
    *at = 0;
    if (head == 0 || len < kAlignFrom) {
        return false;
    }
    __mmask64 live = (1ULL << head) - 1;
    __mmask64 bad = badAvx512(_mm512_maskz_loadu_epi8(live, a), _mm512_maskz_loadu_epi8(live, b), stopAtNonAscii);
    *at = bad != 0 ? static_cast<CodUint32>(__builtin_ctzll(bad)) : head;
    return bad != 0;
}

COD_AVX512_TARGET CodUint32 mismatchAvx512(const CodUint8* a, const CodUint8* b, CodUint32 len, bool stopAtNonAscii)
{
    CodUint32 i = 0;
    if (alignedStart(a, b, len, stopAtNonAscii, &i)) {
        return i;
    }
    for (; len - i >= 128; i += 128) {
        __mmask64 lo = badAvx512(load64(a + i), load64(b + i), stopAtNonAscii);
        __mmask64 hi = badAvx512(load64(a + i + 64), load64(b + i + 64), stopAtNonAscii);
        if (!_kortestz_mask64_u8(lo, hi)) {
            return i + static_cast<CodUint32>(lo != 0 ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(hi));
        }
    }
    for (; i < len; i += 64) {
        __mmask64 live = len - i >= 64 ? ~0ULL : (1ULL << (len - i)) - 1;
        __mmask64 bad = badAvx512(_mm512_maskz_loadu_epi8(live, a + i), _mm512_maskz_loadu_epi8(live, b + i),
                                  stopAtNonAscii);
        if (bad != 0) {
            return i + static_cast<CodUint32>(__builtin_ctzll(bad));
        }
    }
    return len;
}

// With AVX-512 VBMI the ASCII run of a UTF-8 comparison folds by one two-table permute per 64
// bytes (A-Z to a-z over the 128 ASCII values); the permute ignores the top bit, so non-ASCII bytes
// are found apart. The loop only asks whether 128 bytes all pass; the exact stop comes from
// badAvx512.
#define COD_AVX512VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct AsciiLowerTable {
    alignas(64) CodUint8 bytes[128];
    constexpr AsciiLowerTable() : bytes()
    {
        for (int c = 0; c < 128; c++) {
            bytes[c] = static_cast<CodUint8>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
        }
    }
};
constexpr AsciiLowerTable kAsciiLower;

COD_AVX512VBMI_TARGET inline __m512i asciiLower(__m512i x, __m512i lo, __m512i hi)
{
    return _mm512_permutex2var_epi8(lo, x, hi);
}

COD_AVX512VBMI_TARGET CodUint32 asciiRunMismatchVbmi(const CodUint8* a, const CodUint8* b, CodUint32 len,
                                                     bool stopAtNonAscii)
{
    if (!stopAtNonAscii) {
        return mismatchAvx512(a, b, len, false);
    }
    const __m512i lo = _mm512_load_si512(kAsciiLower.bytes);
    const __m512i hi = _mm512_load_si512(kAsciiLower.bytes + 64);
    CodUint32 i = 0;
    if (alignedStart(a, b, len, true, &i)) {
        return i;
    }
    for (; len - i >= 128; i += 128) {
        __m512i x0 = load64(a + i);
        __m512i y0 = load64(b + i);
        __m512i x1 = load64(a + i + 64);
        __m512i y1 = load64(b + i + 64);
        __mmask64 nonAscii = _mm512_movepi8_mask(_mm512_or_si512(_mm512_ternarylogic_epi32(x0, y0, x1, 0xFE), y1));
        __m512i d0 = _mm512_xor_si512(asciiLower(x0, lo, hi), asciiLower(y0, lo, hi));
        // d0 | (x1' ^ y1')
        __m512i diff = _mm512_ternarylogic_epi32(d0, asciiLower(x1, lo, hi), asciiLower(y1, lo, hi), 0xF6);
        if (!_kortestz_mask64_u8(_mm512_test_epi8_mask(diff, diff), nonAscii)) {
            break;  // the exact stop lies in these 128 bytes
        }
    }
    return i == len ? len : i + mismatchAvx512(a + i, b + i, len - i, true);
}

COD_AVX512_TARGET inline __m512i table16x4(CodUint8 t0, CodUint8 t1, CodUint8 t2, CodUint8 t3, CodUint8 t4,
                                           CodUint8 t5, CodUint8 t6, CodUint8 t7, CodUint8 t8, CodUint8 t9,
                                           CodUint8 t10, CodUint8 t11, CodUint8 t12, CodUint8 t13, CodUint8 t14,
                                           CodUint8 t15)
{
    const __m128i t = _mm_setr_epi8(static_cast<char>(t0), static_cast<char>(t1), static_cast<char>(t2),
                                    static_cast<char>(t3), static_cast<char>(t4), static_cast<char>(t5),
                                    static_cast<char>(t6), static_cast<char>(t7), static_cast<char>(t8),
                                    static_cast<char>(t9), static_cast<char>(t10), static_cast<char>(t11),
                                    static_cast<char>(t12), static_cast<char>(t13), static_cast<char>(t14),
                                    static_cast<char>(t15));
    return _mm512_maskz_broadcast_i32x4(0xFFFF, t);  // the masked form: GCC warns on the plain one
}

// The constants of the 64-byte lookup, made once per call rather than in every block.
struct Utf8Tables512 {
    __m512i byte1High;
    __m512i byte1Low;
    __m512i byte2High;
    __m512i lanesIndex;
    __m512i nibble;
    __m512i third;
    __m512i fourth;
    __m512i top;

    COD_AVX512_TARGET Utf8Tables512()
        : byte1High(table16x4(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
                              kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
                              kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4)),
          byte1Low(table16x4(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
                             kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                             kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                             kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                             kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
                             kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
                             kCarry | kTooLarge | kTooLarge1000)),
          byte2High(table16x4(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
                              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
                              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
                              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
                              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort,
                              kTooShort, kTooShort)),
          lanesIndex(_mm512_set_epi64(13, 12, 11, 10, 9, 8, 7, 6)),
          nibble(_mm512_set1_epi8(0x0F)),
          third(_mm512_set1_epi8(static_cast<char>(0xE0 - 0x80))),
          fourth(_mm512_set1_epi8(static_cast<char>(0xF0 - 0x80))),
          top(_mm512_set1_epi8(static_cast<char>(0x80)))
    {
    }
};

// The same lookup as blockErrors, 64 bytes at a time; lanes holds the previous block's last
// 16 bytes in front of the input's first 48, the source of the bytes one to three back.
COD_AVX512_TARGET inline __m512i blockErrorsAvx512(__m512i input, __m512i prevInput, const Utf8Tables512& t)
{
    __m512i lanes = _mm512_permutex2var_epi64(prevInput, t.lanesIndex, input);
    __m512i prev1 = _mm512_alignr_epi8(input, lanes, 15);
    __m512i special = _mm512_and_si512(
        _mm512_and_si512(_mm512_shuffle_epi8(t.byte1High, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), t.nibble)),
                         _mm512_shuffle_epi8(t.byte1Low, _mm512_and_si512(prev1, t.nibble))),
        _mm512_shuffle_epi8(t.byte2High, _mm512_and_si512(_mm512_srli_epi16(input, 4), t.nibble)));
    __m512i third = _mm512_subs_epu8(_mm512_alignr_epi8(input, lanes, 14), t.third);
    __m512i fourth = _mm512_subs_epu8(_mm512_alignr_epi8(input, lanes, 13), t.fourth);
    __m512i must23 = _mm512_and_si512(_mm512_or_si512(third, fourth), t.top);
    return _mm512_xor_si512(must23, special);
}

// As foldSameRunAvx2: two blocks a step while both pass, then block by block to the exact stop;
// there a block of ASCII after one that held other bytes is checked as well, which finds a
// character the earlier block left open.
COD_AVX512_TARGET CodUint32 foldSameRunAvx512(const CodUint8* a, const CodUint8* b, CodUint32 len)
{
    const Utf8Tables512 t;
    CodUint32 i = 0;
    __m512i prevInput = _mm512_setzero_si512();
    for (; len - i >= 128; i += 128) {
        __m512i x0 = load64(a + i);
        __m512i x1 = load64(a + i + 64);
        __mmask64 bad = _kor_mask64(badAvx512(x0, load64(b + i), false), badAvx512(x1, load64(b + i + 64), false));
        __m512i err = _mm512_or_si512(blockErrorsAvx512(x0, prevInput, t), blockErrorsAvx512(x1, x0, t));
        if (!_kortestz_mask64_u8(bad, _mm512_test_epi8_mask(err, err))) {
            break;
        }
        prevInput = x1;
    }
    bool prevAscii = _mm512_movepi8_mask(prevInput) == 0;
    for (; i < len; i += 64) {
        __mmask64 live = len - i >= 64 ? ~0ULL : (1ULL << (len - i)) - 1;
        __m512i x = _mm512_maskz_loadu_epi8(live, a + i);
        __m512i y = _mm512_maskz_loadu_epi8(live, b + i);
        if (badAvx512(x, y, false) != 0) {
            break;
        }
        bool ascii = _mm512_movepi8_mask(x) == 0;
        if (!(ascii && prevAscii)) {
            __m512i err = blockErrorsAvx512(x, prevInput, t);
            if (_mm512_test_epi8_mask(err, err) != 0) {
                break;
            }
        }
        prevAscii = ascii;
        prevInput = x;
    }
    // A last block that passed may still end inside a character: a whole last block has no zeros
    // after the text to report a lead left open, so the end is taken back to a character boundary.
    return wholeCharsEnd(a, i >= len ? len : i);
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

Kernels kernelsFor(X86AVXType level)
{
    if (level == COD_AVX512 && codCpuHasAvx512vbmi()) {
        return Kernels{prefixAvx2, asciiRunMismatchVbmi, validRunAvx2, foldSameRunAvx512};
    }
    if (level == COD_AVX512 && codCpuHasAvx512bw()) {
        return Kernels{prefixAvx2, mismatchAvx512, validRunAvx2, foldSameRunAvx512};
    }
    if (level >= COD_AVX2) {
        return Kernels{prefixAvx2, mismatchAvx2, validRunAvx2, foldSameRunAvx2};
    }
    return Kernels{prefixSse2, mismatchSse2, validRunNone, foldSameRunNone};
}

Kernels& kernels()
{
    static Kernels chosen = kernelsFor(getX86MachineSimdType());
    return chosen;
}

}  // namespace

void setTextKernelLevel(X86AVXType level)
{
    kernels() = kernelsFor(level);
}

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
