/*
 * oxi_large_int_internal.h
 *    Inline helpers of the wide-integer and decimal code: 128-bit loads and stores, the 128 by 64
 *    hardware division and digit counts of native 128-bit values. Not part of any exported header.
 */
#ifndef OXI_LARGE_INT_INTERNAL_H
#define OXI_LARGE_INT_INTERNAL_H

#include <cstring>

#include "number/oxi_large_int.h"

namespace zor::num {

using u64 = CodUint64;
using u128 = unsigned __int128;

constexpr u128 kU128One = 1;

inline u128 load128(const CodLargeInt& x)
{
    return (static_cast<u128>(x.item64[1]) << 64) | x.item64[0];
}

inline void store128(CodLargeInt& x, u128 v)
{
    x.item64[0] = static_cast<u64>(v);
    x.item64[1] = static_cast<u64>(v >> 64);
}

inline u128 lowOf(const CodHugeInt& x)
{
    return (static_cast<u128>(x.item64[1]) << 64) | x.item64[0];
}

inline u128 highOf(const CodHugeInt& x)
{
    return (static_cast<u128>(x.item64[3]) << 64) | x.item64[2];
}

inline void setHuge(CodHugeInt& x, u128 low, u128 high)
{
    x.item64[0] = static_cast<u64>(low);
    x.item64[1] = static_cast<u64>(low >> 64);
    x.item64[2] = static_cast<u64>(high);
    x.item64[3] = static_cast<u64>(high >> 64);
}

/* (hi:lo) / d with hi < d, so the quotient fits one word: one divq. */
inline u64 div128By64(u64 hi, u64 lo, u64 d, u64* rem)
{
    u64 q;
    u64 r;
    __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
    *rem = r;
    return q;
}

/* 10^k as a native value, k = 0..38. */
extern const u128 kPow10U128[39];

/* Bit length, 0 for zero. */
inline CodUint32 bitLength128(u128 v)
{
    u64 hi = static_cast<u64>(v >> 64);
    if (hi != 0) {
        return 128 - static_cast<CodUint32>(__builtin_clzll(hi));
    }
    u64 lo = static_cast<u64>(v);
    return lo == 0 ? 0 : 64 - static_cast<CodUint32>(__builtin_clzll(lo));
}

/* Lowest and highest digit count of a value of b bits (index b = 0..256). */
extern const CodUint8 kDigitsLowByBits[257];
extern const CodUint8 kDigitsHighByBits[257];

/* 10^k - 1, k = 0..38, and all ones for k = 39 (no 128-bit value has 40 digits). */
extern const u128 kPow10Minus1U128[40];

/* Decimal digits of a native 128-bit value; 1 for zero. A value of b bits has the low estimate's
 * digits or one more; a compare decides, with no branch on the value. */
inline CodUint32 digits128(u128 v)
{
    CodUint32 lo = kDigitsLowByBits[bitLength128(v)];
    return lo + (v > kPow10Minus1U128[lo] ? 1 : 0);
}

/* q = a / 10^k and the remainder, k = 0..38; a is any 128-bit value. */
u128 divPow10U128(u128 a, CodUint32 k, u128* rem);

/* (hi:lo) / d for a non-zero d: the low half of the quotient, its high half and the remainder
 * through the pointers (either may be null). */
u128 divWide(u128 lo, u128 hi, u128 d, u128* qHigh, u128* rem);

/* r = a * b exactly. */
inline void mul128x128(u128 a, u128 b, CodHugeInt& r)
{
    u64 a0 = static_cast<u64>(a), a1 = static_cast<u64>(a >> 64);
    u64 b0 = static_cast<u64>(b), b1 = static_cast<u64>(b >> 64);
    u128 p00 = static_cast<u128>(a0) * b0;
    u128 p01 = static_cast<u128>(a0) * b1;
    u128 p10 = static_cast<u128>(a1) * b0;
    u128 p11 = static_cast<u128>(a1) * b1;
    u128 mid = (p00 >> 64) + static_cast<u64>(p01) + static_cast<u64>(p10);
    u128 top = (p01 >> 64) + (p10 >> 64) + static_cast<u64>(p11) + (mid >> 64);
    r.item64[0] = static_cast<u64>(p00);
    r.item64[1] = static_cast<u64>(mid);
    r.item64[2] = static_cast<u64>(top);
    r.item64[3] = static_cast<u64>(p11 >> 64) + static_cast<u64>(top >> 64);
}

/* Eight ASCII digits in one little-endian word: true when all eight are '0'..'9'. */
inline bool isEightDigits(u64 v)
{
    return (((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
            0x3333333333333333ull);
}

/* The value of eight ASCII digits in one little-endian word, the first byte most significant. */
inline u64 parseEightDigits(u64 v)
{
    v -= 0x3030303030303030ull;
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
         (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
        32;
    return v;
}

/*
 * How many leading bytes of a little-endian word are ASCII digits (8 when all are). Each
 * non-digit byte sets its own top bit in one of the two terms; a carry or borrow only leaves a
 * byte that is itself marked, so the lowest mark is the first non-digit.
 */
inline CodUint32 leadingDigitBytes(u64 v)
{
    u64 marks = ((v + 0x4646464646464646ull) | (v - 0x3030303030303030ull)) & 0x8080808080808080ull;
    return marks == 0 ? 8 : static_cast<CodUint32>(__builtin_ctzll(marks)) / 8;
}

/* ---- digits to text ---- */

/*
 * The eight digits of v < 10^8 as ASCII in one little-endian word, the first digit in the lowest
 * byte. Lanes split 4+4, then 2+2, then 1+1 digits by multiply-and-shift divisions that stay
 * inside their lane, so the eight digits come from a few multiplies and no table.
 */
inline u64 eightDigitsWord(u64 v)
{
    u64 merged = (v / 10000) | ((v % 10000) << 32);
    u64 hundreds = ((merged * 10486) >> 20) & 0x0000007F0000007Full;  // y / 100 for y < 10^4
    merged = hundreds | ((merged - 100 * hundreds) << 16);
    u64 tens = ((merged * 103) >> 10) & 0x000F000F000F000Full;  // y / 10 for y < 100
    merged = tens | ((merged - 10 * tens) << 8);
    return merged + 0x3030303030303030ull;
}

inline void storeWord(CodChar* p, u64 w)
{
    std::memcpy(p, &w, 8);
}

/* The low n bytes (1..8) of w at p; nothing beyond p + n is written. */
inline void storeLowBytes(CodChar* p, u64 w, CodUint32 n)
{
    if (n >= 4) {
        auto a = static_cast<CodUint32>(w);
        auto b = static_cast<CodUint32>(w >> (8 * (n - 4)));
        std::memcpy(p, &a, 4);
        std::memcpy(p + n - 4, &b, 4);
    } else if (n >= 2) {
        auto a = static_cast<CodUint16>(w);
        auto b = static_cast<CodUint16>(w >> (8 * (n - 2)));
        std::memcpy(p, &a, 2);
        std::memcpy(p + n - 2, &b, 2);
    } else {
        *p = static_cast<CodChar>(w);
    }
}

/*
 * The last r (1..8) of the eight digits of g at p, then the full eight-digit groups that follow:
 * when more follow, a whole word is stored and the next group overwrites its tail.
 */
inline void storeLeadGroup(CodChar* p, u64 g, CodUint32 r, bool more)
{
    u64 w = eightDigitsWord(g) >> (8 * (8 - r));
    if (more) {
        storeWord(p, w);
    } else {
        storeLowBytes(p, w, r);
    }
}

/* The digits of v < 10^16, n of them (1..16, leading zeros included when n exceeds its digits), at p. */
inline void writeDigits16(u64 v, CodUint32 n, CodChar* p)
{
    if (n <= 8) {
        storeLeadGroup(p, v, n, false);
        return;
    }
    storeLeadGroup(p, v / 100000000, n - 8, true);
    storeWord(p + n - 8, eightDigitsWord(v % 100000000));
}

/* Sixteen digits of v < 10^16 at p, leading zeros included. */
inline void writeSixteenDigits(u64 v, CodChar* p)
{
    storeWord(p, eightDigitsWord(v / 100000000));
    storeWord(p + 8, eightDigitsWord(v % 100000000));
}

/*
 * Writes the n = digits128(v) digits of v at p[0..n) and nothing else: v is cut into base-10^16
 * parts (one division instruction per 16 digits above 64 bits), each part is two eight-digit words.
 */
inline void writeDigits128(u128 v, CodUint32 n, CodChar* p)
{
    constexpr u64 k1e16 = 10000000000000000ull;
    if (n <= 16) {
        writeDigits16(static_cast<u64>(v), n, p);
        return;
    }
    u64 hi = static_cast<u64>(v >> 64);
    u64 lo = static_cast<u64>(v);
    u64 low16;
    u64 top;
    if (hi == 0) {
        top = lo / k1e16;
        low16 = lo % k1e16;
    } else {
        u64 qh = hi / k1e16;
        top = div128By64(hi - qh * k1e16, lo, k1e16, &low16);
        if (n > 32) {
            // top = qh:top / 10^16 again; qh < 10^16, so one more division instruction.
            u64 mid;
            u64 first = div128By64(qh, top, k1e16, &mid);
            writeDigits16(first, n - 32, p);
            writeSixteenDigits(mid, p + n - 32);
            writeSixteenDigits(low16, p + n - 16);
            return;
        }
    }
    writeDigits16(top, n - 16, p);
    writeSixteenDigits(low16, p + n - 16);
}

/* n (0..) copies of c at p, nothing beyond p + n written. */
inline void fillBytes(CodChar* p, CodChar c, CodUint32 n)
{
    const u64 w = 0x0101010101010101ull * static_cast<unsigned char>(c);
    if (n >= 8) {
        for (CodUint32 k = 0; k + 8 < n; k += 8) {
            storeWord(p + k, w);
        }
        storeWord(p + n - 8, w);
    } else if (n > 0) {
        storeLowBytes(p, w, n);
    }
}

/* ---- text to digits ---- */

/*
 * The m < 8 bytes at p in the low bytes of a word, zeros above, reading nothing past p + m: two
 * overlapping loads (the shared bytes are the same on both sides).
 */
inline u64 loadShort(const CodChar* p, CodUint32 m)
{
    if (m >= 4) {
        CodUint32 a;
        CodUint32 b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + m - 4, 4);
        return a | (static_cast<u64>(b) << (8 * (m - 4)));
    }
    if (m >= 2) {
        CodUint16 a;
        CodUint16 b;
        std::memcpy(&a, p, 2);
        std::memcpy(&b, p + m - 2, 2);
        return a | (static_cast<u64>(b) << (8 * (m - 2)));
    }
    return m == 1 ? static_cast<unsigned char>(*p) : 0;
}

/*
 * The value of the r (1..8) ASCII digits that end a little-endian word (its top r bytes): the
 * bytes before them are made '0' so that the eight-digit parse reads only these.
 */
inline u64 parseTopDigits(u64 w, CodUint32 r)
{
    const u64 keep = ~0ull << (8 * (8 - r));
    return parseEightDigits((w & keep) | (0x3030303030303030ull & ~keep));
}

/* The same for the r digits in the low r bytes of a word. */
inline u64 parseLowDigits(u64 w, CodUint32 r)
{
    return parseTopDigits(w << (8 * (8 - r)), r);
}

}  // namespace zor::num

#endif /* OXI_LARGE_INT_INTERNAL_H */
