/*
 * oxi_strtod.cpp
 *    Decimal text to double in three stages: Clinger's exact fast path for short inputs, the
 *    Eisel-Lemire algorithm on a 128-bit power of five, and the simple decimal conversion on an
 *    exact decimal of up to 768 digits when the second stage cannot decide.
 *
 * When the second stage only fails because the text has more than 19 digits, the value lies
 * between two neighbouring doubles; the third stage then compares the digits, as one big integer,
 * with the point halfway between them, which costs a few multiplications by powers of five instead
 * of dozens of shifts over the 768-digit decimal. The decimal still decides when the second stage
 * cannot bound the value (a product whose low word is all ones).
 *
 * The 8-bit and the UTF-16 readers share one body; only the 8-bit one reads eight digits at a
 * time. The tables are computed at compile time from their rules.
 */
#include "charset/oxi_strtod.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "charset/oxi_strtod_internal.h"

namespace {

using u64 = CodUint64;
using u128 = unsigned __int128;

constexpr CodInt32 kMantissaBits = 52;
constexpr CodInt32 kInfinitePower = 0x7FF;
constexpr CodInt32 kMinimumExponent = -1023;
constexpr CodInt32 kDecimalPointRange = 2047;
constexpr CodUint32 kMaxShift = 60;
constexpr u64 kMinNineteenDigits = 1000000000000000000ull;

/* ---- tables, built by their rules ---- */

/* Little-endian multi-word integer, enough for 2^960 and 5^308. */
struct BigNum {
    u64 w[16] = {};
};

constexpr void bigMulSmall(BigNum& b, u64 m)
{
    u128 carry = 0;
    for (auto& x : b.w) {
        u128 t = static_cast<u128>(x) * m + carry;
        x = static_cast<u64>(t);
        carry = t >> 64;
    }
}

constexpr void bigDivSmall(BigNum& b, u64 d)
{
    u128 r = 0;
    for (int i = 15; i >= 0; i--) {
        u128 cur = (r << 64) | b.w[i];
        b.w[i] = static_cast<u64>(cur / d);
        r = cur % d;
    }
}

/* The 128 most significant bits, left-justified (truncated). */
constexpr std::array<u64, 2> bigTop128(const BigNum& b)
{
    int top = 15;
    while (top > 0 && b.w[top] == 0) {
        top--;
    }
    int lz = __builtin_clzll(b.w[top]);
    auto word = [&](int i) -> u64 { return i >= 0 ? b.w[i] : 0; };
    // Bits of words top, top-1, top-2 shifted so that the leading one is bit 127.
    u64 hi = lz != 0 ? (word(top) << lz) | (word(top - 1) >> (64 - lz)) : word(top);
    u64 lo = lz != 0 ? (word(top - 1) << lz) | (word(top - 2) >> (64 - lz)) : word(top - 1);
    return {hi, lo};
}

constexpr std::array<std::array<u64, 2>, COD_POWER_FIVE_ROWS> buildPowerFive()
{
    std::array<std::array<u64, 2>, COD_POWER_FIVE_ROWS> rows{};
    BigNum p;
    p.w[0] = 1;
    for (int q = 0; q <= COD_POWER_FIVE_MAX_EXP; q++) {
        rows[q - COD_POWER_FIVE_MIN_EXP] = bigTop128(p);
        bigMulSmall(p, 5);
    }
    // floor(2^960 / 5^k) by repeated division by 5 (floor of a floor is the floor of the whole);
    // its top 128 bits plus one are 2^j / 5^k rounded up, never exact.
    BigNum r;
    r.w[15] = 1;  // 2^960
    for (int k = 1; k <= -COD_POWER_FIVE_MIN_EXP; k++) {
        bigDivSmall(r, 5);
        auto top = bigTop128(r);
        top[1] += 1;
        if (top[1] == 0) {
            top[0] += 1;
        }
        rows[-k - COD_POWER_FIVE_MIN_EXP] = top;
    }
    return rows;
}

constexpr std::array<CodUint8, COD_LEFT_SHIFT_POW_DIGITS> buildLeftShiftPow()
{
    std::array<CodUint8, COD_LEFT_SHIFT_POW_DIGITS> out{};
    CodUint8 digits[64] = {};  // 5^i, least significant digit first
    int n = 1;
    digits[0] = 1;
    CodUint32 pos = 0;
    for (int i = 1; i <= 60; i++) {
        int carry = 0;
        for (int k = 0; k < n; k++) {
            int t = digits[k] * 5 + carry;
            digits[k] = static_cast<CodUint8>(t % 10);
            carry = t / 10;
        }
        if (carry != 0) {
            digits[n++] = static_cast<CodUint8>(carry);
        }
        for (int k = n - 1; k >= 0; k--) {
            out[pos++] = digits[k];
        }
    }
    return out;
}

constexpr std::array<CodUint16, 65> buildLeftShiftArray()
{
    std::array<CodUint16, 65> out{};
    CodUint8 five[64] = {1};  // 5^i, least significant digit first
    CodUint32 fiveDigits = 1;
    u64 two = 1;
    CodUint32 offset = 0;
    for (CodUint32 i = 1; i <= 60; i++) {
        two *= 2;
        CodUint32 twoDigits = 0;
        for (u64 v = two; v != 0; v /= 10) {
            twoDigits++;
        }
        out[i] = static_cast<CodUint16>((twoDigits << 11) | offset);
        CodUint32 carry = 0;
        for (CodUint32 k = 0; k < fiveDigits; k++) {
            CodUint32 t = five[k] * 5u + carry;
            five[k] = static_cast<CodUint8>(t % 10);
            carry = t / 10;
        }
        if (carry != 0) {
            five[fiveDigits++] = static_cast<CodUint8>(carry);
        }
        offset += fiveDigits;
    }
    for (CodUint32 i = 61; i <= 64; i++) {
        out[i] = static_cast<CodUint16>(offset);
    }
    return out;
}

}  // namespace

constinit const std::array<CodDouble, 23> gPowTenDouble = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constinit const std::array<std::array<CodUint64, 2>, COD_POWER_FIVE_ROWS> gPowerFive128 = buildPowerFive();
constinit const std::array<CodUint8, COD_LEFT_SHIFT_POW_DIGITS> leftShiftPowArray = buildLeftShiftPow();
constinit const std::array<CodUint16, 65> leftShiftArray = buildLeftShiftArray();
constinit const std::array<CodUint8, 19> decimalPowers = {0,  3,  6,  9,  13, 16, 19, 23, 26, 29,
                                                          33, 36, 39, 43, 46, 49, 53, 56, 59};

static_assert(buildLeftShiftArray()[60] == ((19u << 11) | (COD_LEFT_SHIFT_POW_DIGITS - 42)) &&
                  buildLeftShiftArray()[61] == COD_LEFT_SHIFT_POW_DIGITS,
              "5^60 has 42 digits and ends the digit table");
static_assert(buildPowerFive()[342][0] == 0x8000000000000000ull && buildPowerFive()[341][0] == 0xCCCCCCCCCCCCCCCCull &&
                  buildPowerFive()[341][1] == 0xCCCCCCCCCCCCCCCDull,
              "rows of 5^0 and 5^-1");

namespace {

template <typename Unit>
inline bool isDigit(Unit c)
{
    return static_cast<CodUint32>(static_cast<std::make_unsigned_t<Unit>>(c)) - '0' < 10;
}

template <typename Unit>
inline CodUint32 digitOf(Unit c)
{
    return static_cast<CodUint32>(static_cast<std::make_unsigned_t<Unit>>(c)) - '0';
}

inline bool isEightDigits(u64 v)
{
    return (((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
            0x3333333333333333ull);
}

/* Eight digits at a time (8-bit text only); i may wrap, which the long-mantissa path redoes. */
template <typename Unit>
inline void eatEightDigits(const Unit*& p, const Unit* pend, u64& i)
{
    if constexpr (sizeof(Unit) == 1) {
        while (pend - p >= 8) {
            u64 chunk;
            std::memcpy(&chunk, p, 8);
            if (!isEightDigits(chunk)) {
                break;
            }
            i = i * 100000000 + parseEightDigitsUnrolledU64(chunk);
            p += 8;
        }
    }
}

/* Skips an exponent sign; true for '-'. */
template <typename Unit>
inline bool eatExponentSign(const Unit*& p, const Unit* pend)
{
    if (p != pend && (*p == '-' || *p == '+')) {
        return *p++ == '-';
    }
    return false;
}

/* Reads exponent digits; the value stops growing once it exceeds 65535 (later digits are read). */
template <typename Unit>
inline CodInt32 eatExponentDigits(const Unit*& p, const Unit* pend)
{
    CodInt32 e = 0;
    while (p != pend && isDigit(*p)) {
        if (e < 0x10000) {
            e = 10 * e + static_cast<CodInt32>(digitOf(*p));
        }
        ++p;
    }
    return e;
}

template <typename Unit>
__attribute__((always_inline)) inline ParsedNumberString parseNumber(const Unit* p, const Unit* pend, StrFormat fmt)
{
    ParsedNumberString answer{};
    if (p == pend) {
        return answer;
    }
    answer.negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
        if (p == pend || (!isDigit(*p) && *p != '.')) {
            return answer;
        }
    }
    const Unit* const startDigits = p;
    u64 i = 0;
    while (p != pend && isDigit(*p)) {
        i = 10 * i + digitOf(*p);
        ++p;
    }
    const Unit* const endOfIntegerPart = p;
    CodInt64 digitCount = endOfIntegerPart - startDigits;
    CodInt64 exponent = 0;
    if (p != pend && *p == '.') {
        ++p;
        const Unit* const firstAfterPeriod = p;
        eatEightDigits(p, pend, i);
        while (p != pend && isDigit(*p)) {
            i = 10 * i + digitOf(*p);
            ++p;
        }
        exponent = firstAfterPeriod - p;
        digitCount -= exponent;
    }
    if (digitCount == 0) {
        return answer;  // no digit on either side of the point
    }
    CodInt64 expNumber = 0;
    if ((fmt & FORMAT_SCIENTIFIC) && p != pend && (*p == 'e' || *p == 'E')) {
        const Unit* const locationOfE = p;
        ++p;
        bool negExp = eatExponentSign(p, pend);
        if (p == pend || !isDigit(*p)) {
            if (!(fmt & FORMAT_FIXED)) {
                return answer;
            }
            p = locationOfE;  // fixed: the number ends before the 'e'
        } else {
            expNumber = eatExponentDigits(p, pend);
            if (negExp) {
                expNumber = -expNumber;
            }
            exponent += expNumber;
        }
    } else if ((fmt & FORMAT_SCIENTIFIC) && !(fmt & FORMAT_FIXED)) {
        return answer;  // scientific only: the exponent is required
    }
    if constexpr (sizeof(Unit) == 1) {
        answer.lastMatch = p;
    } else {
        answer.utf16LastMatch = p;
    }
    answer.valid = COD_TRUE;
    if (digitCount > 19) {
        // Leading zeros (also after the point) are no significant digits.
        const Unit* start = startDigits;
        while (start != pend && (*start == '0' || *start == '.')) {
            if (*start == '0') {
                digitCount--;
            }
            start++;
        }
        if (digitCount > 19) {
            // Rebuild the mantissa from the first 19 significant digits; the rest shift the exponent.
            answer.tooManyDigits = COD_TRUE;
            i = 0;
            p = startDigits;
            while (i < kMinNineteenDigits && p != pend && isDigit(*p)) {
                i = i * 10 + digitOf(*p);
                ++p;
            }
            if (i >= kMinNineteenDigits) {
                exponent = (endOfIntegerPart - p) + expNumber;
            } else {
                p++;  // the point
                const Unit* const firstAfterPeriod = p;
                while (i < kMinNineteenDigits && p != pend && isDigit(*p)) {
                    i = i * 10 + digitOf(*p);
                    ++p;
                }
                exponent = (firstAfterPeriod - p) + expNumber;
            }
        }
    }
    answer.exponent = exponent;
    answer.mantissa = i;
    return answer;
}

template <typename Unit>
bool parseSpecial(const Unit* p, const Unit* end, CodDouble* value)
{
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    auto matches = [&](const char* word) {
        CodSize n = std::strlen(word);
        if (static_cast<CodSize>(end - p) != n) {
            return false;
        }
        for (CodSize k = 0; k < n; k++) {
            CodUint32 c = static_cast<CodUint32>(static_cast<std::make_unsigned_t<Unit>>(p[k]));
            if (c >= 'A' && c <= 'Z') {
                c += 'a' - 'A';
            }
            if (c != static_cast<CodUint32>(word[k])) {
                return false;
            }
        }
        return true;
    };
    u64 bits;
    if (matches("nan")) {
        bits = 0x7FF8000000000000ull;  // the quiet NaN whatever the sign
    } else if (matches("inf") || matches("infinity")) {
        bits = 0x7FF0000000000000ull | (negative ? 1ull << 63 : 0);
    } else {
        return false;
    }
    std::memcpy(value, &bits, sizeof(bits));
    return true;
}

/* The high word of the 128-bit product, refined with the low word of the power when needed. */
inline u128 productApproximation(CodInt64 q, u64 w)
{
    const auto& row = gPowerFive128[static_cast<CodSize>(q - COD_POWER_FIVE_MIN_EXP)];
    u128 first = static_cast<u128>(w) * row[0];
    constexpr u64 kPrecisionMask = 0xFFFFFFFFFFFFFFFFull >> (kMantissaBits + 3);
    if ((static_cast<u64>(first >> 64) & kPrecisionMask) == kPrecisionMask) {
        u128 second = static_cast<u128>(w) * row[1];
        u64 secondHigh = static_cast<u64>(second >> 64);
        u64 low = static_cast<u64>(first) + secondHigh;
        u64 high = static_cast<u64>(first >> 64) + (secondHigh > low ? 1 : 0);
        first = (static_cast<u128>(high) << 64) | low;
    }
    return first;
}

inline CodInt32 binaryPower(CodInt32 q)
{
    return ((q * (152170 + 65536)) >> 16) + 63;
}

template <typename Unit>
void parseDecimalT(const Unit* p, const Unit* pend, CodDecimal* d)
{
    d->numDigits = 0;
    d->decimalPoint = 0;
    d->truncated = COD_FALSE;
    d->negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    while (p != pend && *p == '0') {
        ++p;
    }
    auto keep = [d](Unit c) {
        if (d->numDigits < COD_DECIMAL_MAX_DIGITS) {
            d->digits[d->numDigits] = static_cast<CodChar>(digitOf(c));
        }
        d->numDigits++;
    };
    while (p != pend && isDigit(*p)) {
        keep(*p);
        ++p;
    }
    if (p != pend && *p == '.') {
        ++p;
        const Unit* const firstAfterPeriod = p;
        if (d->numDigits == 0) {
            while (p != pend && *p == '0') {
                ++p;  // zeros before the first significant digit
            }
        }
        while (p != pend && isDigit(*p)) {
            keep(*p);
            ++p;
        }
        d->decimalPoint = static_cast<CodInt32>(firstAfterPeriod - p);
    }
    if (d->numDigits > 0) {
        // Trailing zeros are no significant digits: drop them so truncated means non-zero digits.
        const Unit* back = p - 1;
        CodInt32 trailingZeros = 0;
        while (*back == '0' || *back == '.') {
            if (*back == '0') {
                trailingZeros++;
            }
            --back;
        }
        d->decimalPoint += static_cast<CodInt32>(d->numDigits);
        d->numDigits -= static_cast<CodUint32>(trailingZeros);
    }
    if (d->numDigits > COD_DECIMAL_MAX_DIGITS) {
        d->truncated = COD_TRUE;
        d->numDigits = COD_DECIMAL_MAX_DIGITS;
    }
    if (p != pend && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negExp = eatExponentSign(p, pend);
        CodInt32 expNumber = eatExponentDigits(p, pend);
        d->decimalPoint += negExp ? -expNumber : expNumber;
    }
}

void trimDecimal(CodDecimal* d)
{
    while (d->numDigits > 0 && d->digits[d->numDigits - 1] == 0) {
        d->numDigits--;
    }
}

constexpr CodAdjustedMantissa kZero = {0, 0};
constexpr CodAdjustedMantissa kInfinity = {0, kInfinitePower};

/* Eisel-Lemire on w * 10^q; power2 -1 when the truncated power cannot decide. */
__attribute__((always_inline)) inline CodAdjustedMantissa computeFloat(CodInt64 q, CodUint64 w)
{
    if (w == 0 || q < COD_POWER_FIVE_MIN_EXP) {
        return kZero;
    }
    if (q > COD_POWER_FIVE_MAX_EXP) {
        return kInfinity;
    }
    const CodInt32 lz = __builtin_clzll(w);
    w <<= lz;
    const u128 product = productApproximation(q, w);
    const u64 low = static_cast<u64>(product);
    const u64 high = static_cast<u64>(product >> 64);
    if (low == 0xFFFFFFFFFFFFFFFFull && (q < -27 || q > 55)) {
        // Outside -27..55 the truncated power may hide a carry: let the exact stage decide.
        return {0, -1};
    }
    const CodInt32 upperBit = static_cast<CodInt32>(high >> 63);
    u64 mantissa = high >> (upperBit + 64 - kMantissaBits - 3);
    CodInt32 power2 = binaryPower(static_cast<CodInt32>(q)) + upperBit - lz - kMinimumExponent;
    if (power2 <= 0) {
        // Subnormal: shift into place and round half up by one more bit.
        if (-power2 + 1 >= 64) {
            return kZero;
        }
        mantissa >>= -power2 + 1;
        mantissa += mantissa & 1;
        mantissa >>= 1;
        power2 = mantissa < (1ull << kMantissaBits) ? 0 : 1;
        return {mantissa, power2};
    }
    if (low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 &&
        (mantissa << (upperBit + 64 - kMantissaBits - 3)) == high) {
        mantissa &= ~1ull;  // exactly halfway: round to even
    }
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (2ull << kMantissaBits)) {
        mantissa = 1ull << kMantissaBits;
        power2++;
    }
    mantissa &= ~(1ull << kMantissaBits);
    if (power2 >= kInfinitePower) {
        return kInfinity;
    }
    return {mantissa, power2};
}

/* ---- exact comparison with the halfway point ---- */

template <u64 Base, CodSize N>
constexpr std::array<u64, N> powersOf()
{
    std::array<u64, N> t{};
    t[0] = 1;
    for (CodSize i = 1; i < N; i++) {
        t[i] = t[i - 1] * Base;
    }
    return t;
}

constexpr auto kPowTen = powersOf<10, 20>();
constexpr auto kPowFive = powersOf<5, 28>();
static_assert(kPowTen[19] == 10000000000000000000ull && kPowFive[27] == 7450580596923828125ull,
              "10^19 and 5^27 are the largest powers in a word");

/*
 * Unsigned integer of at most kLimbs 64-bit limbs, least significant first, with no zero limb on
 * top. An operation that would not fit returns false and leaves the value unusable.
 */
class BigUint {
public:
    // 768 digits take 2552 bits; a halfway point (54 bits) times 5^1091, the most asked, 2588.
    static constexpr CodUint32 kLimbs = 44;

    explicit BigUint(u64 v = 0)
    {
        if (v != 0) {
            limbs_[0] = v;
            size_ = 1;
        }
    }

    /* this = this * m + a */
    bool mulAdd(u64 m, u64 a)
    {
        u64 carry = a;
        for (CodUint32 i = 0; i < size_; i++) {
            u128 t = static_cast<u128>(limbs_[i]) * m + carry;
            limbs_[i] = static_cast<u64>(t);
            carry = static_cast<u64>(t >> 64);
        }
        if (carry != 0) {
            if (size_ == kLimbs) {
                return false;
            }
            limbs_[size_++] = carry;
        }
        return true;
    }

    bool mulPow5(CodUint32 n)
    {
        for (; n >= 27; n -= 27) {
            if (!mulAdd(kPowFive[27], 0)) {
                return false;
            }
        }
        return n == 0 || mulAdd(kPowFive[n], 0);
    }

    bool shiftLeft(CodUint32 bits)
    {
        if (size_ == 0) {
            return true;
        }
        const CodUint32 words = bits / 64;
        const CodUint32 rem = bits % 64;
        const u64 spill = rem != 0 ? limbs_[size_ - 1] >> (64 - rem) : 0;
        const CodUint32 newSize = size_ + words + (spill != 0 ? 1 : 0);
        if (newSize > kLimbs) {
            return false;
        }
        if (spill != 0) {
            limbs_[size_ + words] = spill;
        }
        for (CodUint32 i = size_ - 1; i > 0; i--) {
            limbs_[i + words] = rem != 0 ? (limbs_[i] << rem) | (limbs_[i - 1] >> (64 - rem)) : limbs_[i];
        }
        limbs_[words] = limbs_[0] << rem;
        for (CodUint32 i = 0; i < words; i++) {
            limbs_[i] = 0;
        }
        size_ = newSize;
        return true;
    }

    int compare(const BigUint& o) const
    {
        if (size_ != o.size_) {
            return size_ < o.size_ ? -1 : 1;
        }
        for (CodUint32 i = size_; i-- > 0;) {
            if (limbs_[i] != o.limbs_[i]) {
                return limbs_[i] < o.limbs_[i] ? -1 : 1;
            }
        }
        return 0;
    }

private:
    u64 limbs_[kLimbs];
    CodUint32 size_ = 0;
};

/* n <= 19 digits (no point among them) to their value. */
template <typename Unit>
inline u64 digitsValue(const Unit* p, CodUint32 n)
{
    u64 v = 0;
    if constexpr (sizeof(Unit) == 1) {
        for (; n >= 8; n -= 8, p += 8) {
            u64 chunk;
            std::memcpy(&chunk, p, 8);
            v = v * 100000000 + parseEightDigitsUnrolledU64(chunk);
        }
    }
    for (; n > 0; n--, p++) {
        v = 10 * v + digitOf(*p);
    }
    return v;
}

/* The significant digits of a validated number, as the decimal keeps them: value * 10^exp10. */
struct Significand {
    BigUint value;
    CodInt32 exp10 = 0;
    bool truncated = false;  // non-zero digits beyond the 768th
};

template <typename Unit>
bool readSignificand(const Unit* p, const Unit* pend, Significand& s)
{
    if (*p == '-' || *p == '+') {
        ++p;
    }
    // The mantissa ends at the 'e' before the digits (and sign) at the end, if there is one.
    const Unit* mEnd = pend;
    while (mEnd != p && isDigit(mEnd[-1])) {
        --mEnd;
    }
    const Unit* expDigits = mEnd;
    CodInt64 exponent = 0;
    bool negExp = false;
    if (mEnd - p >= 2 && (mEnd[-1] == '+' || mEnd[-1] == '-') && (mEnd[-2] == 'e' || mEnd[-2] == 'E')) {
        negExp = mEnd[-1] == '-';
        mEnd -= 2;
    } else if (mEnd != p && (mEnd[-1] == 'e' || mEnd[-1] == 'E')) {
        mEnd -= 1;
    } else {
        mEnd = pend;
    }
    if (mEnd != pend) {
        exponent = eatExponentDigits(expDigits, pend);
        exponent = negExp ? -exponent : exponent;
    }
    const Unit* dot = p;
    while (dot != mEnd && *dot != '.') {
        ++dot;
    }
    const Unit* begin = p;
    while (begin != mEnd && (*begin == '0' || *begin == '.')) {
        ++begin;
    }
    const Unit* end = mEnd;
    if constexpr (sizeof(Unit) == 1) {
        for (u64 w; end - begin >= 8; end -= 8) {
            std::memcpy(&w, end - 8, 8);
            if (w != 0x3030303030303030ull) {
                break;
            }
        }
    }
    while (end != begin && (end[-1] == '0' || end[-1] == '.')) {
        --end;
    }
    if (begin == end) {
        return false;  // zero: decided before this point
    }
    // The digits in blocks of 19, at most 768 of them; the point splits them into two runs.
    CodUint32 kept = 0;
    u64 block = 0;
    CodUint32 blockLen = 0;
    const Unit* taken = begin;
    auto run = [&](const Unit* x, const Unit* e) {
        while (x != e && kept < COD_DECIMAL_MAX_DIGITS) {
            CodUint32 n = std::min({static_cast<CodUint32>(e - x), COD_DECIMAL_MAX_DIGITS - kept, 19 - blockLen});
            block = block * kPowTen[n] + digitsValue(x, n);
            blockLen += n;
            kept += n;
            x += n;
            taken = x;
            if (blockLen == 19) {
                if (!s.value.mulAdd(kPowTen[19], block)) {
                    return false;
                }
                block = 0;
                blockLen = 0;
            }
        }
        return true;
    };
    bool split = dot > begin && dot < end;
    if (!run(begin, split ? dot : end) || (split && !run(dot + 1, end))) {
        return false;
    }
    if (blockLen != 0 && !s.value.mulAdd(kPowTen[blockLen], block)) {
        return false;
    }
    s.truncated = taken != end;
    // The place of the last digit taken: 10^0 is the one just before the point.
    CodInt64 place = taken <= dot ? dot - taken : dot - taken + 1;
    CodInt64 exp10 = exponent + place;
    if (exp10 < -1200 || exp10 > 400) {
        return false;  // far outside the doubles: never asked for, the decimal handles it
    }
    s.exp10 = static_cast<CodInt32>(exp10);
    return true;
}

/*
 * bits is a finite double and the text's value lies between it and its successor: picks the one
 * nearer, ties to even, by comparing the exact value with the halfway point. False when the
 * integers do not fit, and the decimal conversion decides instead.
 */
template <typename Unit>
bool roundByHalfway(const Unit* first, const Unit* last, u64& bits)
{
    Significand s;
    if (!readSignificand(first, last, s)) {
        return false;
    }
    const CodUint32 biased = static_cast<CodUint32>(bits >> kMantissaBits);
    const u64 fraction = bits & ((1ull << kMantissaBits) - 1);
    const u64 m = biased == 0 ? fraction : fraction | (1ull << kMantissaBits);
    const CodInt32 power = (biased == 0 ? 1 : static_cast<CodInt32>(biased)) - 1075;
    // value = digits * 5^exp10 * 2^exp10 against halfway = (2m + 1) * 2^(power - 1): move the powers
    // of five to the side where they are positive, then line up the powers of two.
    BigUint& value = s.value;
    BigUint halfway(2 * m + 1);
    if (!(s.exp10 >= 0 ? value.mulPow5(static_cast<CodUint32>(s.exp10))
                       : halfway.mulPow5(static_cast<CodUint32>(-s.exp10)))) {
        return false;
    }
    const CodInt32 twos = s.exp10 - (power - 1);
    if (!(twos >= 0 ? value.shiftLeft(static_cast<CodUint32>(twos))
                    : halfway.shiftLeft(static_cast<CodUint32>(-twos)))) {
        return false;
    }
    const int c = value.compare(halfway);
    // A halfway point has at most 768 significant digits, so kept digits below it put the whole
    // value below it, and cut digits put the value above one that equals the kept digits.
    if (c > 0 || (c == 0 && (s.truncated || (m & 1) != 0))) {
        bits++;
    }
    return true;
}

/* Stages 1 to 3 on a validated scan; returns the bits of the magnitude. */
template <typename Unit>
__attribute__((always_inline)) inline u64 convert(const ParsedNumberString& pns, const Unit* first, const Unit* last, bool* exact)
{
    *exact = false;
    if (pns.exponent >= -22 && pns.exponent <= 22 && pns.mantissa <= (1ull << 53) && !pns.tooManyDigits) {
        // Both the mantissa and the power are exact doubles: one rounding gives the nearest.
        double v = static_cast<double>(pns.mantissa);
        v = pns.exponent < 0 ? v / gPowTenDouble[static_cast<CodSize>(-pns.exponent)]
                             : v * gPowTenDouble[static_cast<CodSize>(pns.exponent)];
        u64 bits;
        std::memcpy(&bits, &v, sizeof(bits));
        *exact = true;
        return bits;
    }
    CodAdjustedMantissa am = computeFloat(pns.exponent, pns.mantissa);
    if (pns.tooManyDigits && am.power2 >= 0) {
        // The truncated mantissa bounds the value from below, mantissa + 1 from above: when they
        // round apart, the value lies between am and its successor.
        CodAdjustedMantissa upper = computeFloat(pns.exponent, pns.mantissa + 1);
        if (upper.power2 != am.power2 || upper.mantissa != am.mantissa) {
            u64 bits = am.mantissa | (static_cast<u64>(am.power2) << kMantissaBits);
            if (roundByHalfway(first, last, bits)) {
                return bits;
            }
            am.power2 = -1;
        }
    }
    if (am.power2 < 0) {
        CodDecimal d;
        parseDecimal(first, last, &d);
        am = decimalCompute(&d);
    }
    return am.mantissa | (static_cast<u64>(am.power2) << kMantissaBits);
}

template <typename Unit, typename Result>
__attribute__((always_inline)) inline Result strtodT(const Unit* first, const Unit* last, CodDouble* value, StrFormat fmt)
{
    errno = 0;
    ParsedNumberString pns = parseNumber(first, last, fmt);
    const Unit* lastMatch;
    if constexpr (sizeof(Unit) == 1) {
        lastMatch = pns.lastMatch;
    } else {
        lastMatch = pns.utf16LastMatch;
    }
    if (!pns.valid || lastMatch != last) {
        if (parseSpecial(first, last, value)) {
            return {first, 0};
        }
        return {first, COD_STRTOD_EINVAL};
    }
    bool exact;
    u64 bits = convert(pns, first, last, &exact);
    if (pns.negative) {
        bits |= 1ull << 63;  // also -0 and -inf
    }
    std::memcpy(value, &bits, sizeof(bits));
    return {last, 0};
}

}  // namespace

CodUint64 parseEightDigitsUnrolledU64(CodUint64 val)
{
    constexpr u64 kMask = 0x000000FF000000FFull;
    constexpr u64 kMul1 = 0x000F424000000064ull;  // 100 + (1000000ULL << 32)
    constexpr u64 kMul2 = 0x0000271000000001ull;  // 1 + (10000ULL << 32)
    val -= 0x3030303030303030ull;
    val = (val * 10) + (val >> 8);
    val = (((val & kMask) * kMul1) + (((val >> 16) & kMask) * kMul2)) >> 32;
    return val;
}

ParsedNumberString parseNumberString(const CodChar* first, const CodChar* last, StrFormat fmt)
{
    return parseNumber(first, last, fmt);
}

ParsedNumberString parseNumberString(const CodChar16* first, const CodChar16* last, StrFormat fmt)
{
    return parseNumber(first, last, fmt);
}

CodBool parseDoubleSpecialValue(const CodChar* start, const CodChar* end, CodDouble* value)
{
    return parseSpecial(start, end, value) ? COD_TRUE : COD_FALSE;
}

CodBool utf16ParseDoubleSpecialValue(const CodChar16* start, const CodChar16* end, CodDouble* value)
{
    return parseSpecial(start, end, value) ? COD_TRUE : COD_FALSE;
}

CodAdjustedMantissa doubleCompute(CodInt64 q, CodUint64 w)
{
    return computeFloat(q, w);
}


void parseDecimal(const CodChar* first, const CodChar* last, CodDecimal* d)
{
    parseDecimalT(first, last, d);
}

void parseDecimal(const CodChar16* first, const CodChar16* last, CodDecimal* d)
{
    parseDecimalT(first, last, d);
}

CodUint32 decimalLeftShift(const CodDecimal* d, CodUint32 shift)
{
    shift &= 63;
    CodUint32 xa = leftShiftArray[shift];
    CodUint32 xb = leftShiftArray[shift + 1];
    CodUint32 newDigits = xa >> 11;
    CodUint32 pow5a = 0x7FF & xa;
    CodUint32 pow5b = 0x7FF & xb;
    const CodUint8* pow5 = leftShiftPowArray.data() + pow5a;
    // One digit fewer when the leading digits are below those of 5^shift.
    for (CodUint32 i = 0; i < pow5b - pow5a; i++) {
        if (i >= d->numDigits) {
            return newDigits - 1;
        }
        CodUint8 digit = static_cast<CodUint8>(d->digits[i]);
        if (digit == pow5[i]) {
            continue;
        }
        return digit < pow5[i] ? newDigits - 1 : newDigits;
    }
    return newDigits;
}

void decLeftShift(CodDecimal* d, CodUint32 shift)
{
    if (d->numDigits == 0) {
        return;
    }
    const CodUint32 newDigits = decimalLeftShift(d, shift);
    CodInt32 readIndex = static_cast<CodInt32>(d->numDigits) - 1;
    CodUint32 writeIndex = d->numDigits - 1 + newDigits;
    u64 n = 0;
    auto put = [d, &writeIndex](u64 remainder) {
        if (writeIndex < COD_DECIMAL_MAX_DIGITS) {
            d->digits[writeIndex] = static_cast<CodChar>(remainder);
        } else if (remainder > 0) {
            d->truncated = COD_TRUE;
        }
        writeIndex--;
    };
    while (readIndex >= 0) {
        n += static_cast<u64>(d->digits[readIndex]) << shift;
        u64 quotient = n / 10;
        put(n - 10 * quotient);
        n = quotient;
        readIndex--;
    }
    while (n > 0) {
        u64 quotient = n / 10;
        put(n - 10 * quotient);
        n = quotient;
    }
    d->numDigits += newDigits;
    if (d->numDigits > COD_DECIMAL_MAX_DIGITS) {
        d->numDigits = COD_DECIMAL_MAX_DIGITS;
    }
    d->decimalPoint += static_cast<CodInt32>(newDigits);
    trimDecimal(d);
}

void decRightShift(CodDecimal* d, CodUint32 shift)
{
    CodUint32 readIndex = 0;
    CodUint32 writeIndex = 0;
    u64 n = 0;
    while ((n >> shift) == 0) {
        if (readIndex < d->numDigits) {
            n = 10 * n + static_cast<u64>(d->digits[readIndex++]);
        } else if (n == 0) {
            return;
        } else {
            while ((n >> shift) == 0) {
                n = 10 * n;
                readIndex++;
            }
            break;
        }
    }
    d->decimalPoint -= static_cast<CodInt32>(readIndex - 1);
    if (d->decimalPoint < -kDecimalPointRange) {
        d->numDigits = 0;
        d->decimalPoint = 0;
        d->negative = COD_FALSE;
        d->truncated = COD_FALSE;
        return;
    }
    const u64 mask = (1ull << shift) - 1;
    while (readIndex < d->numDigits) {
        CodChar newDigit = static_cast<CodChar>(n >> shift);
        n = 10 * (n & mask) + static_cast<u64>(d->digits[readIndex++]);
        d->digits[writeIndex++] = newDigit;
    }
    while (n > 0) {
        CodChar newDigit = static_cast<CodChar>(n >> shift);
        n = 10 * (n & mask);
        if (writeIndex < COD_DECIMAL_MAX_DIGITS) {
            d->digits[writeIndex++] = newDigit;
        } else if (newDigit > 0) {
            d->truncated = COD_TRUE;
        }
    }
    d->numDigits = writeIndex;
    trimDecimal(d);
}

CodUint64 codStrtodRound(const CodDecimal* d)
{
    if (d->numDigits == 0 || d->decimalPoint < 0) {
        return 0;
    }
    if (d->decimalPoint > 18) {
        return ~0ull;
    }
    const CodUint32 dp = static_cast<CodUint32>(d->decimalPoint);
    u64 n = 0;
    for (CodUint32 i = 0; i < dp; i++) {
        n = 10 * n + (i < d->numDigits ? static_cast<u64>(d->digits[i]) : 0);
    }
    bool roundUp = false;
    if (dp < d->numDigits) {
        roundUp = d->digits[dp] >= 5;
        if (d->digits[dp] == 5 && dp + 1 == d->numDigits) {
            // Exactly half unless digits were cut: then up only to reach an even value.
            roundUp = d->truncated || (dp > 0 && (d->digits[dp - 1] & 1) != 0);
        }
    }
    return roundUp ? n + 1 : n;
}

CodAdjustedMantissa decimalCompute(CodDecimal* d)
{
    if (d->numDigits == 0 || d->decimalPoint < -324) {
        return kZero;
    }
    if (d->decimalPoint >= 310) {
        return kInfinity;
    }
    CodInt32 exp2 = 0;
    while (d->decimalPoint > 0) {
        CodUint32 n = static_cast<CodUint32>(d->decimalPoint);
        CodUint32 shift = n < decimalPowers.size() ? decimalPowers[n] : kMaxShift;
        decRightShift(d, shift);
        if (d->decimalPoint < -kDecimalPointRange) {
            return kZero;
        }
        exp2 += static_cast<CodInt32>(shift);
    }
    // Shift left toward [1/2, 1).
    while (d->decimalPoint <= 0) {
        CodUint32 shift;
        if (d->decimalPoint == 0) {
            if (d->digits[0] >= 5) {
                break;
            }
            shift = d->digits[0] < 2 ? 2 : 1;
        } else {
            CodUint32 n = static_cast<CodUint32>(-d->decimalPoint);
            shift = n < decimalPowers.size() ? decimalPowers[n] : kMaxShift;
        }
        decLeftShift(d, shift);
        if (d->decimalPoint > kDecimalPointRange) {
            return kInfinity;
        }
        exp2 -= static_cast<CodInt32>(shift);
    }
    // From [1/2, 1) to the binary format's [1, 2).
    exp2--;
    while (kMinimumExponent + 1 > exp2) {
        CodUint32 n = static_cast<CodUint32>((kMinimumExponent + 1) - exp2);
        if (n > kMaxShift) {
            n = kMaxShift;
        }
        decRightShift(d, n);
        exp2 += static_cast<CodInt32>(n);
    }
    if (exp2 - kMinimumExponent >= kInfinitePower) {
        return kInfinity;
    }
    decLeftShift(d, kMantissaBits + 1);
    u64 mantissa = codStrtodRound(d);
    if (mantissa >= (1ull << (kMantissaBits + 1))) {
        // Rounding carried into a new bit: one more right shift and round again.
        decRightShift(d, 1);
        exp2 += 1;
        mantissa = codStrtodRound(d);
        if (exp2 - kMinimumExponent >= kInfinitePower) {
            return kInfinity;
        }
    }
    CodInt32 power2 = exp2 - kMinimumExponent;
    if (mantissa < (1ull << kMantissaBits)) {
        power2--;
    }
    return {mantissa & ((1ull << kMantissaBits) - 1), power2};
}

strtodResult codStrtoDouble(const CodChar* first, const CodChar* last, CodDouble* value, StrFormat fmt)
{
    return strtodT<CodChar, strtodResult>(first, last, value, fmt);
}

utf16StrtodResult utf16StrtoDouble(const CodChar16* first, const CodChar16* last, CodDouble* value, StrFormat fmt)
{
    return strtodT<CodChar16, utf16StrtodResult>(first, last, value, fmt);
}
