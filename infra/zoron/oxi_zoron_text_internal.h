/*
 * oxi_zoron_text_internal.h
 *    What the two JSON text writers of binary documents share: the escape test of 8 bytes, short
 *    texts read in a word, and integers' decimal digits.
 */
#ifndef OXI_ZORON_TEXT_INTERNAL_H
#define OXI_ZORON_TEXT_INTERNAL_H

#include <emmintrin.h>

#include <charconv>
#include <cstring>

#include "oxi_types.h"
#include "string/oxi_digit_pairs_internal.h"

namespace zoron {

/* Bit k set where byte k of the 8 needs an escape: below 0x20, '"', '\\', 0x7F, and '/' where
 * the writer escapes it. */
template <bool Solidus>
inline CodUint32 escapeMask8(CodUint64 x)
{
    const __m128i v = _mm_cvtsi64_si128(static_cast<long long>(x));
    const __m128i control = _mm_set1_epi8(0x1F);
    __m128i e = _mm_cmpeq_epi8(_mm_max_epu8(v, control), control);
    e = _mm_or_si128(e, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    e = _mm_or_si128(e, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    e = _mm_or_si128(e, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    if constexpr (Solidus) {
        e = _mm_or_si128(e, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
    }
    return static_cast<CodUint32>(_mm_movemask_epi8(e)) & 0xFFu;
}

/* The n < 8 bytes at p in the low bytes of a word, zeros above, read in two overlapping loads
 * that stay inside them. */
inline CodUint64 loadShort(const CodUint8* p, CodUint32 n)
{
    if (n >= 4) {
        CodUint32 low;
        CodUint32 high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return low | (static_cast<CodUint64>(high) << (8 * (n - 4)));
    }
    if (n >= 2) {
        CodUint16 low;
        CodUint16 high;
        std::memcpy(&low, p, 2);
        std::memcpy(&high, p + n - 2, 2);
        return low | (static_cast<CodUint64>(high) << (8 * (n - 2)));
    }
    return n == 1 ? p[0] : 0;
}

/* The low n < 8 bytes of x to o, exactly: no byte after them is written. */
inline void storeShort(char* o, CodUint64 x, CodUint32 n)
{
    if (n >= 4) {
        const CodUint32 low = static_cast<CodUint32>(x);
        const CodUint32 high = static_cast<CodUint32>(x >> (8 * (n - 4)));
        std::memcpy(o, &low, 4);
        std::memcpy(o + n - 4, &high, 4);
    } else if (n >= 2) {
        const CodUint16 low = static_cast<CodUint16>(x);
        const CodUint16 high = static_cast<CodUint16>(x >> (8 * (n - 2)));
        std::memcpy(o, &low, 2);
        std::memcpy(o + n - 2, &high, 2);
    } else if (n == 1) {
        *o = static_cast<char>(x);
    }
}

inline char* digitPair(char* o, CodUint32 d)
{
    std::memcpy(o, kDigitPairs + 2 * d, 2);
    return o + 2;
}

/* v < 10^4 without leading zeros. */
inline char* upToFourDigits(char* o, CodUint32 v)
{
    if (v < 100) {
        if (v < 10) {
            *o = static_cast<char>('0' + v);
            return o + 1;
        }
        return digitPair(o, v);
    }
    const CodUint32 high = v / 100;
    if (high < 10) {
        *o++ = static_cast<char>('0' + high);
    } else {
        o = digitPair(o, high);
    }
    return digitPair(o, v % 100);
}

/* All four digits of v < 10^4. */
inline char* fourDigits(char* o, CodUint32 v)
{
    return digitPair(digitPair(o, v / 100), v % 100);
}

/* The decimal text of v from o on (at most 20 bytes); its end. Magnitudes that fit 32 bits, as
 * nearly all do, are cut into groups of four digits whose divisions do not wait on each other,
 * where a loop of two-digit steps waits on every one and has to count the digits first. */
inline char* decimal(char* o, CodInt64 v)
{
    CodUint64 m = static_cast<CodUint64>(v);
    if (v < 0) {
        *o++ = '-';
        m = 0 - m;
    }
    if (m > UINT32_MAX) {
        return std::to_chars(o, o + 19, m).ptr;  // m <= 2^63: 19 digits at most
    }
    CodUint32 u = static_cast<CodUint32>(m);
    if (u < 10000) {
        return upToFourDigits(o, u);
    }
    if (u < 100000000) {
        return fourDigits(upToFourDigits(o, u / 10000), u % 10000);
    }
    const CodUint32 top = u / 100000000;
    u %= 100000000;
    o = top < 10 ? (*o = static_cast<char>('0' + top), o + 1) : digitPair(o, top);
    return fourDigits(fourDigits(o, u / 10000), u % 10000);
}

}  // namespace zoron

#endif  // OXI_ZORON_TEXT_INTERNAL_H
