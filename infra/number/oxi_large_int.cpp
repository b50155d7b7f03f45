/*
 * oxi_large_int.cpp
 *    Unsigned 128-bit and 256-bit integer arithmetic, digit counts, decimal text, and the
 *    power-of-ten tables.
 *
 * The arithmetic works on native unsigned __int128 halves; divisions use the hardware 128 by 64
 * divide (Knuth's algorithm D for two-word divisors), so a 256-bit quotient costs a handful of
 * divq instructions instead of a bit loop.
 */
#include "number/oxi_large_int.h"

#include <cstring>

#include "number/oxi_large_int_internal.h"
#include "number/oxi_text_units_internal.h"
#include "string/oxi_digit_pairs_internal.h"
#include "string/oxi_utf16.h"

namespace zor::num {

namespace {

constexpr CodHugeInt hugePow10(CodUint32 k, CodUint64 factor)
{
    CodHugeInt r{};
    r.item64[0] = factor;
    for (CodUint32 i = 0; i < k; i++) {
        u128 carry = 0;
        for (auto& w : r.item64) {
            u128 t = static_cast<u128>(w) * 10 + carry;
            w = static_cast<u64>(t);
            carry = t >> 64;
        }
    }
    return r;
}

constexpr CodHugeInt decimalExponent(CodUint32 k)
{
    return hugePow10(k, 1);
}

constexpr CodHugeInt decimalRounding(CodUint32 k)
{
    return k == 0 ? CodHugeInt{} : hugePow10(k - 1, 5);
}

/* Bytes holding 10^k - 1: the byte length of 10^k - 1 (10^k itself is never a power of two). */
constexpr CodUint8 decimalExponentBytes(CodUint32 k)
{
    if (k == 0) {
        return 16;
    }
    CodHugeInt p = hugePow10(k, 1);
    u64 borrow = 1;
    for (auto& w : p.item64) {
        u64 before = w;
        w -= borrow;
        borrow = before < borrow ? 1 : 0;
    }
    CodUint8 bytes = 0;
    for (int i = 3; i >= 0; i--) {
        if (p.item64[i] != 0) {
            CodUint32 bits = 64 - static_cast<CodUint32>(__builtin_clzll(p.item64[i]));
            bytes = static_cast<CodUint8>(i * 8 + (bits + 7) / 8);
            break;
        }
    }
    return bytes;
}

constexpr u128 pow10U128(CodUint32 k)
{
    u128 r = 1;
    for (CodUint32 i = 0; i < k; i++) {
        r *= 10;
    }
    return r;
}

/* The digit estimate of a bit length: b converted to single precision, widened, times 0.30103. */
constexpr CodUint8 digitsEstimate(CodUint32 b)
{
    return static_cast<CodUint8>(static_cast<CodUint32>(static_cast<double>(static_cast<float>(b)) * 0.30103) + 1);
}

}  // namespace

#define ZOR_SEQ10(F, b) F(b + 0), F(b + 1), F(b + 2), F(b + 3), F(b + 4), F(b + 5), F(b + 6), F(b + 7), F(b + 8), F(b + 9)
#define ZOR_SEQ77(F)                                                                                            \
    ZOR_SEQ10(F, 0), ZOR_SEQ10(F, 10), ZOR_SEQ10(F, 20), ZOR_SEQ10(F, 30), ZOR_SEQ10(F, 40), ZOR_SEQ10(F, 50), \
        ZOR_SEQ10(F, 60), F(70), F(71), F(72), F(73), F(74), F(75), F(76)
#define ZOR_SEQ39(F) ZOR_SEQ10(F, 0), ZOR_SEQ10(F, 10), ZOR_SEQ10(F, 20), F(30), F(31), F(32), F(33), F(34), F(35), F(36), F(37), F(38)

constinit const u128 kPow10U128[39] = {ZOR_SEQ39(pow10U128)};
#define ZOR_POW10_MINUS1(k) static_cast<u128>(pow10U128(k) - 1)
constinit const u128 kPow10Minus1U128[40] = {ZOR_SEQ39(ZOR_POW10_MINUS1), ~static_cast<u128>(0)};
constexpr CodHugeInt kPow10To77 = hugePow10(77, 1);

#define ZOR_DIGITS_LOW(b) static_cast<CodUint8>((b) == 0 ? 1 : digitsEstimate((b) - 1))
#define ZOR_DIGITS_HIGH(b) static_cast<CodUint8>((b) == 0 ? 1 : digitsEstimate(b))
#define ZOR_SEQ257(F)                                                                                               \
    ZOR_SEQ10(F, 0), ZOR_SEQ10(F, 10), ZOR_SEQ10(F, 20), ZOR_SEQ10(F, 30), ZOR_SEQ10(F, 40), ZOR_SEQ10(F, 50),     \
        ZOR_SEQ10(F, 60), ZOR_SEQ10(F, 70), ZOR_SEQ10(F, 80), ZOR_SEQ10(F, 90), ZOR_SEQ10(F, 100), ZOR_SEQ10(F, 110), \
        ZOR_SEQ10(F, 120), ZOR_SEQ10(F, 130), ZOR_SEQ10(F, 140), ZOR_SEQ10(F, 150), ZOR_SEQ10(F, 160),               \
        ZOR_SEQ10(F, 170), ZOR_SEQ10(F, 180), ZOR_SEQ10(F, 190), ZOR_SEQ10(F, 200), ZOR_SEQ10(F, 210),               \
        ZOR_SEQ10(F, 220), ZOR_SEQ10(F, 230), ZOR_SEQ10(F, 240), F(250), F(251), F(252), F(253), F(254), F(255), F(256)

constinit const CodUint8 kDigitsLowByBits[257] = {ZOR_SEQ257(ZOR_DIGITS_LOW)};
constinit const CodUint8 kDigitsHighByBits[257] = {ZOR_SEQ257(ZOR_DIGITS_HIGH)};
static_assert(sizeof(kDigitsLowByBits) == 257 && sizeof(kPow10U128) == 39 * sizeof(u128));

u128 divPow10U128(u128 a, CodUint32 k, u128* rem)
{
    constexpr u64 kPow19 = 10000000000000000000ull;
    auto divSmall = [](u128 v, u64 d, u64* r) -> u128 {
        u64 hi = static_cast<u64>(v >> 64);
        u64 qHi = hi / d;
        u64 qLo = div128By64(hi - qHi * d, static_cast<u64>(v), d, r);
        return (static_cast<u128>(qHi) << 64) | qLo;
    };
    u64 r1;
    if (k <= 19) {
        u128 q = divSmall(a, static_cast<u64>(kPow10U128[k]), &r1);
        *rem = r1;
        return q;
    }
    // floor(floor(a / x) / y) = floor(a / xy): two one-word divisions instead of a two-word one.
    u128 q1 = divSmall(a, kPow19, &r1);
    u64 r2;
    u128 q = divSmall(q1, static_cast<u64>(kPow10U128[k - 19]), &r2);
    *rem = static_cast<u128>(r2) * kPow19 + r1;
    return q;
}

namespace {

/* 256 by one-word division; q may alias a. Returns the remainder. */
u64 divHugeBy64(const CodHugeInt& a, u64 d, CodHugeInt& q)
{
    u64 r = 0;
    for (int i = 3; i >= 0; i--) {
        u64 w = a.item64[i];
        if (r == 0 && w < d) {
            q.item64[i] = 0;
            r = w;
            continue;
        }
        q.item64[i] = div128By64(r, w, d, &r);
    }
    return r;
}

/*
 * Knuth's algorithm D for a two-word divisor (v1 != 0); quotient words 0..2, word 3 is 0. Only
 * the dividend's significant words take part: a 128-bit quotient costs two steps, not three.
 */
void divHugeBy128(const CodHugeInt& a, u64 v0, u64 v1, CodHugeInt& q, u128* rem)
{
    int m = 4;
    while (m > 2 && a.item64[m - 1] == 0) {
        m--;
    }
    const int s = __builtin_clzll(v1);
    const u64 vn1 = s != 0 ? (v1 << s) | (v0 >> (64 - s)) : v1;
    const u64 vn0 = v0 << s;
    u64 un[5];
    un[m] = s != 0 ? a.item64[m - 1] >> (64 - s) : 0;
    for (int i = m - 1; i >= 1; i--) {
        un[i] = s != 0 ? (a.item64[i] << s) | (a.item64[i - 1] >> (64 - s)) : a.item64[i];
    }
    un[0] = a.item64[0] << s;

    u64 qw[3] = {0, 0, 0};
    for (int j = m - 2; j >= 0; j--) {
        u64 qhat;
        u64 rhat;
        bool rhatBig = false;
        if (un[j + 2] >= vn1) {
            // The top word equals the divisor's: the estimate is capped at one word.
            qhat = ~0ull;
            u128 t = static_cast<u128>(un[j + 1]) + vn1;
            rhat = static_cast<u64>(t);
            rhatBig = (t >> 64) != 0;
        } else {
            qhat = div128By64(un[j + 2], un[j + 1], vn1, &rhat);
        }
        while (!rhatBig && static_cast<u128>(qhat) * vn0 > ((static_cast<u128>(rhat) << 64) | un[j])) {
            qhat--;
            u128 t = static_cast<u128>(rhat) + vn1;
            rhat = static_cast<u64>(t);
            rhatBig = (t >> 64) != 0;
        }
        // un[j..j+2] -= qhat * (vn1:vn0)
        u128 p0 = static_cast<u128>(qhat) * vn0;
        u128 p1 = static_cast<u128>(qhat) * vn1 + static_cast<u64>(p0 >> 64);
        u64 sub0 = static_cast<u64>(p0);
        u64 sub1 = static_cast<u64>(p1);
        u64 sub2 = static_cast<u64>(p1 >> 64);
        u64 x0 = un[j] - sub0;
        u64 b = un[j] < sub0;
        u64 x1 = un[j + 1] - sub1;
        u64 b1 = un[j + 1] < sub1;
        b1 |= x1 < b;
        x1 -= b;
        u64 x2 = un[j + 2] - sub2;
        u64 b2 = un[j + 2] < sub2;
        b2 |= x2 < b1;
        x2 -= b1;
        un[j] = x0;
        un[j + 1] = x1;
        un[j + 2] = x2;
        if (b2 != 0) {
            // The estimate was one too large (rare): add the divisor back.
            qhat--;
            u128 t = static_cast<u128>(un[j]) + vn0;
            un[j] = static_cast<u64>(t);
            t = static_cast<u128>(un[j + 1]) + vn1 + static_cast<u64>(t >> 64);
            un[j + 1] = static_cast<u64>(t);
            un[j + 2] += static_cast<u64>(t >> 64);
        }
        qw[j] = qhat;
    }
    if (rem != nullptr) {
        u64 r0 = s != 0 ? (un[0] >> s) | (un[1] << (64 - s)) : un[0];
        u64 r1 = un[1] >> s;
        *rem = (static_cast<u128>(r1) << 64) | r0;
    }
    q.item64[0] = qw[0];
    q.item64[1] = qw[1];
    q.item64[2] = qw[2];
    q.item64[3] = 0;
}

}  // namespace

u128 divWide(u128 lo, u128 hi, u128 d, u128* qHigh, u128* rem)
{
    CodHugeInt a;
    setHuge(a, lo, hi);
    CodHugeInt q;
    u128 r;
    if ((d >> 64) == 0) {
        r = divHugeBy64(a, static_cast<u64>(d), q);
    } else if (hi == 0 && lo < d) {
        setHuge(q, 0, 0);
        r = lo;
    } else {
        divHugeBy128(a, static_cast<u64>(d), static_cast<u64>(d >> 64), q, &r);
    }
    if (qHigh != nullptr) {
        *qHigh = highOf(q);
    }
    if (rem != nullptr) {
        *rem = r;
    }
    return lowOf(q);
}

namespace {

/* Words of a 256-bit value that are not zero, counted from the bottom. */
int usedWords(const CodHugeInt& x)
{
    for (int i = 3; i >= 0; i--) {
        if (x.item64[i] != 0) {
            return i + 1;
        }
    }
    return 0;
}

/* r = a * b mod 2^256 over word arrays; r may alias neither operand. */
void mulWordsMod256(const u64* a, int na, const u64* b, int nb, u64* r)
{
    u64 out[4] = {0, 0, 0, 0};
    for (int i = 0; i < na && i < 4; i++) {
        if (a[i] == 0) {
            continue;
        }
        u64 carry = 0;
        for (int j = 0; j < nb && i + j < 4; j++) {
            u128 t = static_cast<u128>(a[i]) * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
        if (i + nb < 4) {
            out[i + nb] = carry;
        }
    }
    std::memcpy(r, out, sizeof(out));
}

/* Writes the eight digits of v < 10^8 (leading zeros included) ending at end. */
inline void writeEightDigits(u64 v, CodChar* end)
{
    u64 hi = v / 10000;
    u64 lo = v % 10000;
    std::memcpy(end - 8, &kDigitPairs[2 * (hi / 100)], 2);
    std::memcpy(end - 6, &kDigitPairs[2 * (hi % 100)], 2);
    std::memcpy(end - 4, &kDigitPairs[2 * (lo / 100)], 2);
    std::memcpy(end - 2, &kDigitPairs[2 * (lo % 100)], 2);
}

/* Writes the 19 digits of v < 10^19 (leading zeros included) ending at end; returns the first. */
inline CodChar* writeNineteenDigits(u64 v, CodChar* end)
{
    // Three independent pieces instead of one long chain of divisions.
    u64 top = v / 10000000000000000ull;
    u64 rest = v % 10000000000000000ull;
    writeEightDigits(rest % 100000000, end);
    writeEightDigits(rest / 100000000, end - 8);
    std::memcpy(end - 18, &kDigitPairs[2 * (top % 100)], 2);
    *(end - 19) = static_cast<CodChar>('0' + top / 100);
    return end - 19;
}

/* Writes the digits of v (no leading zeros; "0" for zero) ending at end; returns the first. */
inline CodChar* writeDigits64(u64 v, CodChar* end)
{
    CodChar* p = end;
    // Eight digits a step keep the chain of divisions short; pairs for the rest.
    while (v >= 100000000) {
        writeEightDigits(v % 100000000, p);
        p -= 8;
        v /= 100000000;
    }
    while (v >= 100) {
        std::memcpy(p -= 2, &kDigitPairs[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        std::memcpy(p -= 2, &kDigitPairs[2 * v], 2);
    } else {
        *--p = static_cast<CodChar>('0' + v);
    }
    return p;
}

/* Writes the digits of a 256-bit value right-aligned ending at end (exclusive); returns the first. */
CodChar* writeDigits(CodHugeInt x, CodChar* end)
{
    constexpr u64 kPow19 = 10000000000000000000ull;
    CodChar* p = end;
    // Chunks of 19 digits by one-word division down to 128 bits, then native 128-bit steps.
    while (x.item64[3] != 0 || x.item64[2] != 0) {
        p = writeNineteenDigits(divHugeBy64(x, kPow19, x), p);
    }
    u128 v = lowOf(x);
    while ((v >> 64) != 0) {
        u128 r;
        v = divPow10U128(v, 19, &r);
        p = writeNineteenDigits(static_cast<u64>(r), p);
    }
    return writeDigits64(static_cast<u64>(v), p);
}

CodChar* hugeToStr(const CodHugeInt& x, CodUint32 digits, CodChar* buf, CodUint32 bufSize, CodUint32* len)
{
    if (buf == nullptr || bufSize < digits + 1) {
        if (len != nullptr) {
            *len = 0;
        }
        return nullptr;
    }
    buf[bufSize - 1] = '\0';
    CodChar* first = writeDigits(x, buf + bufSize - 1);
    if (len != nullptr) {
        *len = digits;
    }
    return first;
}

/* words = words * mul + d modulo 2^(64 * nwords); d may be negative (a character below '0'). */
inline void mulAddWords(u64* words, int nwords, u64 mul, CodInt64 d)
{
    u128 carry = 0;
    for (int i = 0; i < nwords; i++) {
        u128 t = static_cast<u128>(words[i]) * mul + carry;
        words[i] = static_cast<u64>(t);
        carry = t >> 64;
    }
    const bool negative = d < 0;
    u64 c = negative ? static_cast<u64>(-d) : static_cast<u64>(d);
    for (int i = 0; i < nwords && c != 0; i++) {
        u64 before = words[i];
        if (negative) {
            words[i] -= c;
            c = before < c ? 1 : 0;
        } else {
            words[i] += c;
            c = words[i] < before ? 1 : 0;
        }
    }
}

/*
 * value = value * 10 + (c - '0') for each character, modulo 2^(64 * nwords); runs of eight digits
 * go in one step. Leading zeros need no skipping: they leave a zero value zero.
 */
void accumulateDigits(const CodChar* p, const CodChar* end, u64* words, int nwords)
{
    while (p < end) {
        if (end - p >= 8) {
            u64 chunk;
            std::memcpy(&chunk, p, 8);
            if (isEightDigits(chunk)) {
                mulAddWords(words, nwords, 100000000ull, static_cast<CodInt64>(parseEightDigits(chunk)));
                p += 8;
                continue;
            }
        }
        mulAddWords(words, nwords, 10, static_cast<CodInt64>(static_cast<unsigned char>(*p)) - '0');
        p++;
    }
}

/*
 * Up to 38 digits from eight-byte words only: the first n % 8 digits from the low bytes of the
 * first word, then whole words, no per-digit loop. False (value untouched) when a byte is not a
 * digit.
 */
bool wordDigits128(const CodChar* p, const CodChar* end, u128* value)
{
    const auto n = static_cast<CodUint32>(end - p);
    if (n < 8) {
        // The zero bytes above the text stop the digit count.
        const u64 w = loadShort(p, n);
        if (leadingDigitBytes(w) != n) {
            return false;
        }
        *value = n != 0 ? parseLowDigits(w, n) : 0;
        return true;
    }
    if (n > 38) {
        return false;
    }
    u64 w;
    std::memcpy(&w, p, 8);
    if (!isEightDigits(w)) {
        return false;
    }
    const CodUint32 r = n % 8;
    u128 v = r != 0 ? parseLowDigits(w, r) : 0;
    for (p += r; p < end; p += 8) {
        std::memcpy(&w, p, 8);
        if (!isEightDigits(w)) {
            return false;
        }
        v = v * 100000000u + parseEightDigits(w);
    }
    *value = v;
    return true;
}

/* The same rule on a native 128-bit value, whose arithmetic is already modulo 2^128. */
u128 accumulateDigits128(const CodChar* p, const CodChar* end)
{
    if (u128 fast; wordDigits128(p, end, &fast)) {
        return fast;
    }
    u128 v = 0;
    while (p < end) {
        // Up to 16 digits into one word first; the 128-bit multiply comes once per word.
        u64 chunk = 0;
        int n = 0;
        while (n < 16 && end - p >= 8) {
            u64 eight;
            std::memcpy(&eight, p, 8);
            if (!isEightDigits(eight)) {
                break;
            }
            chunk = chunk * 100000000u + parseEightDigits(eight);
            n += 8;
            p += 8;
        }
        while (n < 19 && p < end && static_cast<unsigned char>(*p - '0') < 10) {
            chunk = chunk * 10 + static_cast<u64>(*p - '0');
            n++;
            p++;
        }
        if (n > 0) {
            v = v * kPow10U128[n] + chunk;
            continue;
        }
        CodInt32 d = static_cast<CodInt32>(static_cast<unsigned char>(*p)) - '0';
        v = v * 10 + static_cast<u128>(static_cast<__int128>(d));
        p++;
    }
    return v;
}

}  // namespace

}  // namespace zor::num

using namespace zor::num;

#define ZOR_DEC_EXP(k) decimalExponent(k)
#define ZOR_DEC_ROUND(k) decimalRounding(k)
#define ZOR_DEC_BYTES(k) decimalExponentBytes(k)

constinit const CodHugeInt gDecimalExponents[COD_DECIMAL_EXPONENT_COUNT] = {ZOR_SEQ77(ZOR_DEC_EXP)};
constinit const CodHugeInt gDecimalRoundings[COD_DECIMAL_EXPONENT_COUNT] = {ZOR_SEQ77(ZOR_DEC_ROUND)};
constinit const CodUint8 gDecimalExponentsBytes[COD_DECIMAL_EXPONENT_COUNT] = {ZOR_SEQ77(ZOR_DEC_BYTES)};
static_assert(sizeof(gDecimalExponentsBytes) == 77 && sizeof(gDecimalExponents) == 77 * 32);
static_assert(sizeof(CodLargeInt) == 16 && alignof(CodLargeInt) == 4 && sizeof(CodHugeInt) == 32);

const CodUint8* oxiGetDecimalExponentsBytes(void)
{
    return gDecimalExponentsBytes;
}

CodInt32 codCompareLargeInt(const CodLargeInt* left, const CodLargeInt* right)
{
    if (left->item64[1] != right->item64[1]) {
        return left->item64[1] > right->item64[1] ? 1 : -1;
    }
    if (left->item64[0] != right->item64[0]) {
        return left->item64[0] > right->item64[0] ? 1 : -1;
    }
    return 0;
}

CodInt32 codCompareInt128(const CodInt128* left, const CodInt128* right)
{
    if (left->high != right->high) {
        return left->high > right->high ? 1 : -1;
    }
    if (left->low != right->low) {
        return left->low > right->low ? 1 : -1;
    }
    return 0;
}

void codIncreaseLargeIntI64(CodLargeInt* x, CodUint64 n)
{
    store128(*x, load128(*x) + n);
}

void codIncreaseHugeIntI64(CodHugeInt* x, CodUint64 n)
{
    u64 carry = n;
    for (int i = 0; i < 4 && carry != 0; i++) {
        u64 before = x->item64[i];
        x->item64[i] += carry;
        carry = x->item64[i] < before ? 1 : 0;
    }
}

void codAddHugeLarge(const CodHugeInt* a, const CodLargeInt* b, CodHugeInt* r)
{
    u128 lo = lowOf(*a);
    u128 sum = lo + load128(*b);
    u128 hi = highOf(*a) + (sum < lo ? 1 : 0);
    setHuge(*r, sum, hi);
}

void codSubHugeLarge(const CodHugeInt* a, const CodLargeInt* b, CodHugeInt* r)
{
    u128 lo = lowOf(*a);
    u128 sub = load128(*b);
    u128 hi = highOf(*a) - (lo < sub ? 1 : 0);
    setHuge(*r, lo - sub, hi);
}

void codMulLargeIntI64(const CodLargeInt* a, CodUint64 n, CodHugeInt* r)
{
    u128 lo = static_cast<u128>(a->item64[0]) * n;
    u128 hi = static_cast<u128>(a->item64[1]) * n + static_cast<u64>(lo >> 64);
    r->item64[0] = static_cast<u64>(lo);
    r->item64[1] = static_cast<u64>(hi);
    r->item64[2] = static_cast<u64>(hi >> 64);
    r->item64[3] = 0;
}

void codMulLargeInt(const CodLargeInt* a, const CodLargeInt* b, CodHugeInt* r)
{
    mul128x128(load128(*a), load128(*b), *r);
}

void codMulHugeIntI64(const CodLargeInt* a, CodUint64 n, CodHugeInt* r)
{
    mul128x128(load128(*a), n, *r);
}

void codPowLargeIntDecimal(const CodLargeInt* a, CodUint32 e, CodHugeInt* r)
{
    mul128x128(load128(*a), lowOf(gDecimalExponents[e]), *r);
}

void codMulHugeLarge(const CodHugeInt* a, const CodLargeInt* b, CodHugeInt* r)
{
    u64 bw[2] = {b->item64[0], b->item64[1]};
    mulWordsMod256(a->item64, usedWords(*a), bw, bw[1] != 0 ? 2 : 1, r->item64);
}

void codMulHugeInt(const CodHugeInt* a, const CodHugeInt* b, CodHugeInt* r)
{
    int nb = usedWords(*b);
    mulWordsMod256(a->item64, usedWords(*a), b->item64, nb == 0 ? 1 : nb, r->item64);
}

void codDivLargeIntI64(const CodLargeInt* a, CodUint64 d, CodLargeInt* q, CodUint64* rem)
{
    u64 hi = a->item64[1];
    u64 lo = a->item64[0];
    u64 qHi = hi / d;
    u64 r;
    u64 qLo = div128By64(hi - qHi * d, lo, d, &r);
    q->item64[0] = qLo;
    q->item64[1] = qHi;
    *rem = r;
}

void codDivHugeInt(const CodHugeInt* a, const CodLargeInt* d, CodHugeInt* q, CodLargeInt* rem)
{
    const u128 dv = load128(*d);
    const bool smallA = a->item64[2] == 0 && a->item64[3] == 0;
    if (smallA && lowOf(*a) <= dv) {
        u128 av = lowOf(*a);
        u128 r = av == dv ? 0 : av;
        setHuge(*q, av == dv ? 1 : 0, 0);
        if (rem != nullptr) {
            store128(*rem, r);
        }
        return;
    }
    if (d->item64[1] == 0) {
        CodHugeInt quotient;
        u64 r = divHugeBy64(*a, d->item64[0], quotient);
        *q = quotient;
        if (rem != nullptr) {
            store128(*rem, r);
        }
        return;
    }
    CodHugeInt quotient;
    u128 r;
    divHugeBy128(*a, d->item64[0], d->item64[1], quotient, &r);
    *q = quotient;
    if (rem != nullptr) {
        store128(*rem, r);
    }
}

CodUint32 codGetHugeIntDigits(const CodHugeInt* x)
{
    u128 hi = highOf(*x);
    if (hi == 0) {
        return digits128(lowOf(*x));
    }
    CodUint32 b = 128 + bitLength128(hi);
    if (b == 256) {
        // 2^255 has 77 digits; from 10^77 on (no value the number code builds) there are 78.
        return hi < highOf(kPow10To77) || (hi == highOf(kPow10To77) && lowOf(*x) < lowOf(kPow10To77)) ? 77 : 78;
    }
    CodUint32 lo = kDigitsLowByBits[b];
    CodUint32 top = kDigitsHighByBits[b];
    if (lo == top) {
        return lo;
    }
    const CodHugeInt& p = gDecimalExponents[top - 1];
    for (int i = 3; i >= 0; i--) {
        if (x->item64[i] != p.item64[i]) {
            return x->item64[i] > p.item64[i] ? top : lo;
        }
    }
    return top;
}

CodUint32 codGetLargeIntDigits(const CodLargeInt* x)
{
    return digits128(load128(*x));
}

CodChar* codLargeInt2Str(const CodLargeInt* x, CodChar* buf, CodUint32 bufSize, CodUint32* len)
{
    u128 v = load128(*x);
    CodUint32 digits = digits128(v);
    if (buf == nullptr || bufSize < digits + 1) {
        if (len != nullptr) {
            *len = 0;
        }
        return nullptr;
    }
    CodChar* p = buf + bufSize - 1 - digits;
    writeDigits128(v, digits, p);
    buf[bufSize - 1] = '\0';
    if (len != nullptr) {
        *len = digits;
    }
    return p;
}

void codLargeInt2Text(const CodLargeInt* x, CodChar* buf, CodUint32 bufSize, CodText* text)
{
    CodUint32 len;
    text->str = codLargeInt2Str(x, buf, bufSize, &len);
    text->len = len;
}

CodChar* codHugeInt2Str(const CodHugeInt* x, CodChar* buf, CodUint32 bufSize, CodUint32* len)
{
    return hugeToStr(*x, codGetHugeIntDigits(x), buf, bufSize, len);
}

void codHugeInt2Text(const CodHugeInt* x, CodChar* buf, CodUint32 bufSize, CodText* text)
{
    CodUint32 len;
    text->str = codHugeInt2Str(x, buf, bufSize, &len);
    text->len = len;
}

void codStr2LargeInt(const CodChar* str, CodLargeInt* x)
{
    store128(*x, accumulateDigits128(str, str + std::strlen(str)));
}

void codText2LargeInt(const CodText* text, CodLargeInt* x)
{
    store128(*x, text->len != 0 ? accumulateDigits128(text->str, text->str + text->len) : 0);
}

void codUtf16Text2LargeInt(const CodText* text, CodLargeInt* x)
{
    // Blank units are trimmed at both ends by the national set's own rule, one unit always staying.
    CodText t = {text->str, text->len & ~1U, 0};
    utf16TrimLeft(&t);
    utf16TrimRight(&t);
    u64 w[2] = {0, 0};
    for (CodUint32 i = 0; i < t.len / 2; i++) {
        mulAddWords(w, 2, 10, static_cast<CodInt64>(zor::text::utf16UnitAt(t.str, i)) - '0');
    }
    x->item64[0] = w[0];
    x->item64[1] = w[1];
}

void codStr2HugeInt(const CodChar* str, CodHugeInt* x)
{
    u64 w[4] = {0, 0, 0, 0};
    accumulateDigits(str, str + std::strlen(str), w, 4);
    std::memcpy(x->item64, w, sizeof(w));
}

void codText2HugeInt(const CodText* text, CodHugeInt* x)
{
    u64 w[4] = {0, 0, 0, 0};
    if (text->len != 0) {
        accumulateDigits(text->str, text->str + text->len, w, 4);
    }
    std::memcpy(x->item64, w, sizeof(w));
}
