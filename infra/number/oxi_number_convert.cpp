/*
 * oxi_number_convert.cpp
 *    Decimal numbers to and from native integers, float and double.
 *
 * Integers: half up (or toward zero) with range checks naming the SQL type. Binary to decimal:
 * the exact value of the binary number, cut to 17 (double) or 9 (float) significant digits half
 * up. Decimal to binary: the nearest double, through the decimal-to-double conversion.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "charset/oxi_strtod.h"
#include "error/oxi_error_base.h"
#include "number/oxi_large_int_internal.h"
#include "number/oxi_number.h"
#include "number/oxi_number_internal.h"

using namespace zor::num;

// Conversions between the decimal record and native integers, float and double, plus the table of
// decimal digits per binary precision. Number to integer funnels through toSigned or toUnsigned
// into doNumber2NativeInt or doNumber2NativeUint, which share numberMagnitude for scaling,
// rounding and range checks on the absolute value; the sign is applied last. Number to double
// divides by an exact power from this array when it can and otherwise goes through decimal text,
// and float is narrowed from that double. In the other direction, float and double are split into
// mantissa and binary exponent and handed to bits2Number. No mutable state is shared, and outputs
// are written only on success, except where a number is converted in place.
const CodDouble gPowArray[COD_NUMBER_POW_ARRAY_COUNT] = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,
    1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,
    1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44,
    1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,
    1e60,  1e61,  1e62,  1e63,  1e64,  1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,
    1e75,  1e76,  1e77,  1e78,  1e79,  1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,
    1e90,  1e91,  1e92,  1e93,  1e94,  1e95,  1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103, 1e104,
    1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129, 1e130, 1e131,
};
static_assert(sizeof(gPowArray) == COD_NUMBER_POW_ARRAY_COUNT * sizeof(CodDouble));

const CodChar gDecimalChars[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

namespace {

/* ceil(p * 0.30103), p >= 1; p * 30103 is never a multiple of 100000 for p <= 126. */
constexpr CodUint8 decimalPrecisionOf(CodUint32 p)
{
    // Integer form of the ceiling: p = 53 gives 1595459 / 100000 = 15, plus 1 = 16, and p = 126
    // gives 38. The entry for p = 80 is a fixed exception, since the formula would yield 25 there.
    return p == 0 ? 1 : p == 80 ? 24 : static_cast<CodUint8>(p * 30103 / 100000 + 1);
}

#define ZOR_BP10(F, b) F(b + 0), F(b + 1), F(b + 2), F(b + 3), F(b + 4), F(b + 5), F(b + 6), F(b + 7), F(b + 8), F(b + 9)

}  // namespace

// Indexed directly by binary precision, so the order of the entries matters. constinit forces
// evaluation at compile time, so the table is ready before any dynamic initialiser can read it.
constinit const CodUint8 gBinaryToDecimalPrecision[COD_NUMBER_BIN_PRECISION_COUNT] = {
    ZOR_BP10(decimalPrecisionOf, 0),   ZOR_BP10(decimalPrecisionOf, 10),  ZOR_BP10(decimalPrecisionOf, 20),
    ZOR_BP10(decimalPrecisionOf, 30),  ZOR_BP10(decimalPrecisionOf, 40),  ZOR_BP10(decimalPrecisionOf, 50),
    ZOR_BP10(decimalPrecisionOf, 60),  ZOR_BP10(decimalPrecisionOf, 70),  ZOR_BP10(decimalPrecisionOf, 80),
    ZOR_BP10(decimalPrecisionOf, 90),  ZOR_BP10(decimalPrecisionOf, 100), ZOR_BP10(decimalPrecisionOf, 110),
    decimalPrecisionOf(120),           decimalPrecisionOf(121),           decimalPrecisionOf(122),
    decimalPrecisionOf(123),           decimalPrecisionOf(124),           decimalPrecisionOf(125),
    decimalPrecisionOf(126),
};
static_assert(sizeof(gBinaryToDecimalPrecision) == COD_NUMBER_BIN_PRECISION_COUNT);

const CodUint8* oxiGetNumFloatDecimalPrecision(void)
{
    return gBinaryToDecimalPrecision;
}

namespace {

// Looks at the coefficient only, so a zero that carries a sign or an exponent still counts as
// zero.
inline bool isZero(const CodNumber& n)
{
    return (n.value.item64[0] | n.value.item64[1]) == 0;
}

inline void setZero(CodNumber& n)
{
    std::memset(&n, 0, sizeof(n));
}

// Chooses the error by the sign of the input: a negative number out of range is too small, a
// positive one too large.
void raiseRange(bool negative, const CodChar* typeName)
{
    if (negative) {
        COD_RAISE(ERR_CMM_NUMERIC_TOO_SMALL, "value is less than %s allowed", typeName);
    } else {
        COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", typeName);
    }
}

/* The magnitude of n as an integer, rounded or truncated; -1 when it cannot be in range. */
CodResult numberMagnitude(const CodNumber& n, bool negative, const CodChar* typeName, CodInt32 maxExp, u128 limit,
                          CodUint64 max, bool bRound, u128* out)
{
    const u128 c = load128(n.value);
    const CodInt32 exp = n.exp;
    // Callers have already dealt with a zero coefficient, so a larger exponent means a magnitude
    // of at least 10^(maxExp + 1), beyond the type. The test also bounds the index into kPow10U128
    // and, with maxExp at most 19, keeps the power within 64 bits for the division below.
    if (exp > maxExp) {
        raiseRange(negative, typeName);
        return -1;
    }
    u128 mag;
    if (exp < -38) {
        mag = 0;  // 38 digits, or the 39-digit 10^38 a rounding carry leaves, all below one
    } else if (exp > 0) {
        // Dividing max instead of multiplying c means the product cannot overflow. For TINYINT, 12
        // * 10^1 passes because 127 / 10 = 12, while 13 * 10^1 fails. Testing negatives against
        // max loses nothing: their one extra magnitude is a power of two, never a multiple of ten.
        if ((c >> 64) != 0 || static_cast<CodUint64>(c) > max / static_cast<CodUint64>(kPow10U128[exp])) {
            COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", "datatype");
            return -1;
        }
        mag = c * kPow10U128[exp];
    } else if (exp < 0) {
        // k is 1..38 here, because smaller exponents were answered with zero above.
        CodUint32 k = static_cast<CodUint32>(-exp);
        u128 r;
        mag = divPow10U128(c, k, &r);
        // Half up on the magnitude: 125 * 10^-1 leaves 12 with r = 5, and 10 >= 10 makes it 13, so
        // -12.5 becomes -13. r is below 10^38, so doubling it still fits in 128 bits.
        if (bRound && 2 * r >= kPow10U128[k]) {
            mag++;
        }
    } else {
        mag = c;
    }
    // The test comes after rounding, so for TINYINT 127.5 becomes 128 and fails, while -128.4
    // becomes 128 and passes against the negative limit of 128.
    if (mag > limit) {
        raiseRange(negative, typeName);
        return -1;
    }
    *out = mag;
    return 0;
}

// Takes the limits from T, so the narrowing cast after a successful call cannot lose bits. On
// failure the caller's value is left untouched.
template <typename T>
CodResult toSigned(const CodNumber* n, const CodChar* typeName, CodInt32 maxExp, bool bRound, T* value)
{
    CodInt64 v;
    if (doNumber2NativeInt(n, typeName, maxExp, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                           bRound ? COD_TRUE : COD_FALSE, &v) != 0) {
        return -1;
    }
    *value = static_cast<T>(v);
    return 0;
}

// Unsigned counterpart of toSigned, always rounding half up: for UNSIGNED TINYINT 255.4 gives 255,
// while 255.5 rounds to 256 and fails.
template <typename T>
CodResult toUnsigned(const CodNumber* n, const CodChar* typeName, CodInt32 maxExp, T* value)
{
    CodUint64 v;
    if (doNumber2NativeUint(n, typeName, maxExp, std::numeric_limits<T>::max(), &v) != 0) {
        return -1;
    }
    *value = static_cast<T>(v);
    return 0;
}

}  // namespace

CodResult doNumber2NativeInt(const CodNumber* n, const CodChar* typeName, CodInt32 maxExp, CodInt64 min, CodInt64 max,
                             CodBool bRound, CodInt64* value)
{
    // Zero is answered before the sign is looked at, so a zero with sign 1 converts to 0 here,
    // unlike in doNumber2NativeUint.
    if (isZero(*n)) {
        *value = 0;
        return 0;
    }
    // Adding 1 to min before negating avoids signed overflow for the most negative 64-bit value;
    // for TINYINT it gives -(-127) + 1 = 128.
    const bool negative = n->sign != 0;
    // The magnitude limit of a negative value is -min, which is max + 1 for the native types.
    u128 limit = negative ? static_cast<u128>(-(min + 1)) + 1 : static_cast<u128>(max);
    u128 mag;
    if (numberMagnitude(*n, negative, typeName, maxExp, limit, static_cast<CodUint64>(max), bRound != 0, &mag) != 0) {
        return -1;
    }
    // Negation is done in unsigned arithmetic, because a magnitude of 2^63 has no positive
    // CodInt64; ~m + 1 maps it to the most negative value.
    CodUint64 m = static_cast<CodUint64>(mag);
    *value = negative ? static_cast<CodInt64>(~m + 1) : static_cast<CodInt64>(m);
    return 0;
}

CodResult doNumber2NativeUint(const CodNumber* n, const CodChar* typeName, CodInt32 maxExp, CodUint64 max,
                              CodUint64* value)
{
    // The sign is tested before zero, so even a zero with sign 1 is rejected. Swapping the two
    // tests would change that.
    if (n->sign != 0) {
        raiseRange(true, typeName);
        return -1;
    }
    if (isZero(*n)) {
        *value = 0;
        return 0;
    }
    u128 mag;
    if (numberMagnitude(*n, false, typeName, maxExp, max, max, true, &mag) != 0) {
        return -1;
    }
    *value = static_cast<CodUint64>(mag);
    return 0;
}

CodResult codNumberToInt8(const CodNumber* n, CodInt8* value)
{
    return toSigned(n, "TINYINT", 2, true, value);
}

// Drops the fraction toward zero, so -1.9 gives -1 and not -2.
CodResult codNumberToInt8Floor(const CodNumber* n, CodInt8* value)
{
    return toSigned(n, "TINYINT", 2, false, value);
}

CodResult codNumberToInt16(const CodNumber* n, CodInt16* value)
{
    return toSigned(n, "SMALLINT", 5, true, value);
}

CodResult codNumberToInt16Floor(const CodNumber* n, CodInt16* value)
{
    return toSigned(n, "SMALLINT", 5, false, value);
}

CodResult codNumberToInt32(const CodNumber* n, CodInt32* value)
{
    return toSigned(n, "INTEGER", 9, true, value);
}

CodResult codNumberToInt32Floor(const CodNumber* n, CodInt32* value)
{
    return toSigned(n, "INTEGER", 9, false, value);
}

CodResult codNumberToInt64(const CodNumber* n, CodInt64* value)
{
    return toSigned(n, "BIGINT", 19, true, value);
}

CodResult codNumberToInt64Truncate(const CodNumber* n, CodInt64* value)
{
    return toSigned(n, "BIGINT", 19, false, value);
}

CodResult codNumberToUint8(const CodNumber* n, CodUint8* value)
{
    return toUnsigned(n, "UNSIGNED TINYINT", 2, value);
}

CodResult codNumberToUint16(const CodNumber* n, CodUint16* value)
{
    return toUnsigned(n, "UNSIGNED SMALLINT", 4, value);
}

CodResult codNumberToUint32(const CodNumber* n, CodUint32* value)
{
    return toUnsigned(n, "UNSIGNED INTEGER", 9, value);
}

CodResult codNumberToUint64(const CodNumber* n, CodUint64* value)
{
    return toUnsigned(n, "UNSIGNED BIGINT", 19, value);
}

// Rounds by direction rather than toward zero: the floor of -1.5 is -2. n already holds the
// rounded integer when the range check runs, so it stays changed even if that check fails.
CodResult codNumberToInt64FloorOrCeil(CodNumber* n, CodInt64* value, CodBool isCeil)
{
    if (codNumberFloorOrCeil(n, n, isCeil) != 0) {
        guardErrorCode();
        return -1;
    }
    return codNumberToInt64(n, value);
}

CodResult codNumberToDouble(const CodNumber* n, CodDouble* value)
{
    // Normalising works in place, so it runs on a copy. It also brings more inputs into the quick
    // division: 1500 * 10^-3 becomes 15 * 10^-1 and is computed as 15 / 10.
    CodNumber m = *n;
    codNumberNormalize(&m);
    const u128 c = load128(m.value);
    double d;
    if (c == 0) {
        d = 0.0;
    } else if (c < (kU128One << 53) && m.exp <= 0 && m.exp >= -22) {
        // Both operands exact and one rounding: the nearest double. Beyond 10^22 the power itself
        // is inexact and repeated division drifts, so those take the text path below as well.
        d = static_cast<double>(static_cast<CodUint64>(c)) / gPowArray[-m.exp];
    } else {
        // Coefficient digits, 'E', the exponent's sign and at least three exponent digits.
        CodChar buf[64];
        CodUint32 len = 0;
        // Only the magnitude is written as text; the sign is put on at the end. A 128-bit
        // coefficient has at most 39 digits and a 16-bit exponent at most 5, so the text fits the
        // buffer.
        CodChar* digits = codLargeInt2Str(&m.value, buf, 40, &len);
        CodChar* p = digits + len;
        *p++ = 'E';
        *p++ = m.exp < 0 ? '-' : '+';
        CodUint32 ae = static_cast<CodUint32>(m.exp < 0 ? -m.exp : m.exp);
        CodChar expDigits[8];
        CodUint32 nd = 0;
        // Collects the exponent digits lowest first, padded to three, and the next loop writes
        // them reversed: exponent -5 ends the text with E-005.
        do {
            expDigits[nd++] = gDecimalChars[ae % 10];
            ae /= 10;
        } while (ae != 0 || nd < 3);
        while (nd > 0) {
            *p++ = expDigits[--nd];
        }
        strtodResult r = codStrtoDouble(digits, p, &d, FORMAT_GENERAL);
        if (r.ec != 0) {
            COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
            return -1;
        }
        // No number in range comes near; a record from outside with a wild exponent can.
        if (std::isinf(d)) {
            COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
            return -1;
        }
    }
    *value = (m.sign != 0 && c != 0) ? -d : d;
    return 0;
}

CodResult codNumberToFloat(const CodNumber* n, CodFloat* value)
{
    CodDouble d;
    if (codNumberToDouble(n, &d) != 0) {
        guardErrorCode();
        return -1;
    }
    // A small negative number can narrow to -0, which compares equal to 0.0f and is replaced by
    // +0.
    CodFloat f = static_cast<CodFloat>(d);
    *value = f == 0.0f ? 0.0f : f;
    return 0;
}

// Keeps value = m * 2^(steps left) * 10^dexp while turning binary steps into decimal ones, then
// cuts m to the digit limit. The 128-bit m leaves some twenty spare digits beyond the 17 kept,
// which absorb the bits dropped on the way.
CodResult bits2Number(CodUint64 bits, CodInt32 exponent2, CodInt8 sign, CodBool isDouble, CodNumber* result)
{
    constexpr u128 kFiveFits = ~static_cast<u128>(0) / 5;
    u128 m = bits;
    CodInt32 dexp = 0;
    // For 0.5 the input is 2^52 with exponent -53: 52 halvings go in one shift to m = 1, and the
    // last one gives m = 5, dexp = -1. The exponent is widened to 64 bits before negation so that
    // its lowest value does not overflow.
    if (m != 0 && exponent2 < 0) {
        // M * 2^-1 = 5M * 10^-1 while 5M fits; otherwise the halving is a shift, exact for an even
        // M (a run of them goes at once) and losing the low bit only when 5M would not fit.
        CodUint32 halvings = static_cast<CodUint32>(-static_cast<CodInt64>(exponent2));
        while (halvings > 0) {
            if ((m & 1) == 0) {
                u64 lo = static_cast<u64>(m);
                // m stays non-zero through the loop, so if the low half is zero the high half is
                // not, which matters because __builtin_ctzll is undefined for zero.
                CodUint32 tz = lo != 0 ? static_cast<CodUint32>(__builtin_ctzll(lo))
                                       : 64 + static_cast<CodUint32>(__builtin_ctzll(static_cast<u64>(m >> 64)));
                CodUint32 s = tz < halvings ? tz : halvings;
                m >>= s;
                halvings -= s;
            } else if (m <= kFiveFits) {
                m *= 5;
                dexp--;
                halvings--;
            } else {
                m >>= 1;
                halvings--;
            }
        }
    } else if (m != 0 && exponent2 > 0) {
        // M * 2 = (M / 5) * 10 once the top bit is taken.
        for (CodInt32 i = 0; i < exponent2; i++) {
            if ((m >> 127) == 0) {
                m <<= 1;
            } else {
                // Doubling would overflow here, so the factor 2 is taken as 10 / 5, with the 10
                // moved into dexp. The remainder is dropped, but m has at least 2^127 before the
                // division and so keeps about 37 digits.
                m /= 5;
                dexp++;
            }
        }
    }
    const u128 limit = isDouble ? 99999999999999999ull : 999999999ull;
    if (m > limit) {
        // The last digit removed is the highest one dropped, and it alone decides half up. The
        // double 0.1 is slightly above one tenth; its first dropped digit is 5, so the result is
        // 10000000000000001 * 10^-17.
        u128 lastRem = 0;
        while (m > limit) {
            lastRem = m % 10;
            m /= 10;
            dexp++;
        }
        if (lastRem > 4) {
            m++;  // a carry may give 10^17 (10^9)
        }
    }
    // Strips trailing zeros only while the exponent is negative, so an integer never gains a
    // positive exponent this way. A carry to 10^17 with dexp = -20 shrinks to 1 with dexp = -3.
    while (dexp < 0 && m != 0 && m % 10 == 0) {
        m /= 10;
        dexp++;
    }
    if (m == 0) {
        setZero(*result);
        return 0;
    }
    store128(result->value, m);
    result->sign = sign != 0 ? 1 : 0;
    result->unused = 0;
    result->exp = static_cast<CodInt16>(dexp);
    return 0;
}

CodResult codNumberFromDouble(CodNumber* n, CodDouble v)
{
    CodUint64 bits;
    std::memcpy(&bits, &v, sizeof(bits));
    const CodInt32 e = static_cast<CodInt32>((bits >> 52) & 0x7FF);
    const CodUint64 mantissa = bits & ((1ull << 52) - 1);
    const CodInt8 sign = static_cast<CodInt8>(bits >> 63);
    // 2^-432 is about 9.0 * 10^-131, where digits plus exponent is -130, below the lowest allowed
    // -129. Since subnormals leave here, the implicit leading bit can be set unconditionally
    // below.
    if (e <= 590) {
        setZero(*n);  // below about 2^-432: zero, -0 and subnormals included
        return 0;
    }
    // The smallest value refused here is 2^419, about 1.35 * 10^126, whose digits plus exponent is
    // 127. Infinity takes the overflow branch, because only a non-zero mantissa marks a NaN.
    if (e > 1441) {
        if (e == 0x7FF && mantissa != 0) {
            COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
        } else {
            COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
        }
        return -1;
    }
    // Built in a temporary so that n is unchanged if the border test fails.
    CodNumber tmp;
    // The mantissa is passed as a 53-bit integer, so the exponent drops by the bias 1023 plus the
    // 52 fraction bits, 1075 in all.
    bits2Number(mantissa | (1ull << 52), e - 1075, sign, COD_TRUE, &tmp);
    // Exponent 1441 covers about 6.8 * 10^125 to 1.35 * 10^126, so only its part below 10^126
    // fits. Exponent 591 covers about 9.0 * 10^-131 to 1.8 * 10^-130, and its part below 10^-130
    // becomes zero.
    if (e == 1441 || e == 591) {
        // The border binades straddle the range: test digits + exponent of the result again.
        CodInt32 t = static_cast<CodInt32>(codGetLargeIntDigits(&tmp.value)) + tmp.exp;
        if (t > 126) {
            COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
            return -1;
        }
        if (t < -129) {
            setZero(tmp);
        }
    }
    *n = tmp;
    return 0;
}

CodResult codNumberFromFloat(CodNumber* n, CodFloat v)
{
    CodUint32 bits;
    std::memcpy(&bits, &v, sizeof(bits));
    const CodInt32 e = static_cast<CodInt32>((bits >> 23) & 0xFF);
    const CodUint32 mantissa = bits & ((1u << 23) - 1);
    const CodInt8 sign = static_cast<CodInt8>(bits >> 31);
    if (e == 0xFF) {
        if (mantissa != 0) {
            COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
        } else {
            COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
        }
        return -1;
    }
    if (e == 0 && mantissa == 0) {
        setZero(*n);
        return 0;
    }
    // A subnormal has no implicit leading bit and a fixed scale of 2^-149. Normal values use the
    // bias 127 plus 23 fraction bits, hence 150.
    if (e == 0) {
        return bits2Number(mantissa, -149, sign, COD_FALSE, n);
    }
    return bits2Number(mantissa | (1u << 23), e - 150, sign, COD_FALSE, n);
}

// Writes every field, so the record need not be initialised beforehand.
void codNumberFromUint64(CodNumber* n, CodUint64 v)
{
    n->value.item64[0] = v;
    n->value.item64[1] = 0;
    n->sign = 0;
    n->unused = 0;
    n->exp = 0;
}

void codNumberFromInt64(CodNumber* n, CodInt64 v)
{
    // Subtracting in unsigned arithmetic gives the magnitude without overflow, 2^63 for the most
    // negative input. The sign must be set after this call, which clears it.
    codNumberFromUint64(n, v < 0 ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v));
    n->sign = v < 0 ? 1 : 0;
}

// The narrower signed forms widen to 64 bits without loss, so even -128 gets its magnitude 128.
void codNumberFromInt8(CodNumber* n, CodInt8 v)
{
    codNumberFromInt64(n, v);
}

void codNumberFromInt16(CodNumber* n, CodInt16 v)
{
    codNumberFromInt64(n, v);
}

void codNumberFromInt32(CodNumber* n, CodInt32 v)
{
    codNumberFromInt64(n, v);
}
