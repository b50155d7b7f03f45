/*
 * oxi_number.cpp
 *    Decimal number arithmetic: add, subtract, multiply, divide, remainder, compare, square root,
 *    rounding to a precision and scale, floor and ceiling, the normal form.
 *
 * Every result is formed exactly (in 256 bits, or with a sticky digit where the exact form would
 * not fit) and rounded once to 38 digits, half up on the magnitude. The division is the one
 * exception by design: its quotient is rounded to an integer first, then to 38 digits.
 */
#include "number/oxi_number.h"

#include <cmath>
#include <limits>

#include "error/oxi_error_base.h"
#include "number/oxi_large_int_internal.h"
#include "number/oxi_number_internal.h"

using namespace zor::num;

namespace {

constexpr CodInt32 kMaxDigits = COD_NUMBER_MAX_DIGITS;
// Range of digits + exponent of a rounded result: 10^-130 <= |v| < 10^126.
constexpr CodInt32 kRangeMax = 126;
constexpr CodInt32 kRangeMin = -129;
constexpr CodUint32 kSqrtMaxSteps = 4096;

inline bool isZero(const CodNumber& n)
{
    return (n.value.item64[0] | n.value.item64[1]) == 0;
}

inline bool isNegative(const CodNumber& n)
{
    return n.sign != 0 && !isZero(n);
}

inline u128 coef(const CodNumber& n)
{
    return load128(n.value);
}

inline void setZero(CodNumber& n)
{
    n.value.item64[0] = 0;
    n.value.item64[1] = 0;
    n.sign = 0;
    n.unused = 0;
    n.exp = 0;
}

inline void setNumber(CodNumber& n, u128 c, CodInt8 sign, CodInt32 exp)
{
    if (c == 0) {
        setZero(n);
        return;
    }
    store128(n.value, c);
    n.sign = sign;
    n.unused = 0;
    n.exp = static_cast<CodInt16>(exp);
}

inline CodInt8 signOf(bool negative)
{
    return negative ? 1 : 0;
}

/* c < 10^k for any k >= 0 (every 128-bit value is below 10^39). */
inline bool belowPow10(u128 c, CodInt64 k)
{
    return k > kMaxDigits || c < kPow10U128[k];
}

/* A 256-bit magnitude as two native halves. */
struct Wide {
    u128 lo;
    u128 hi;
};

inline Wide toWide(const CodHugeInt& h)
{
    return {lowOf(h), highOf(h)};
}

inline Wide mulWide(u128 a, u128 b)
{
    CodHugeInt h;
    mul128x128(a, b, h);
    return toWide(h);
}

/* a * 10^k exactly for k <= 76, when the product fits 256 bits. */
inline Wide mulPow10(u128 a, CodUint32 k)
{
    if (k <= static_cast<CodUint32>(kMaxDigits)) {
        return mulWide(a, kPow10U128[k]);
    }
    Wide w = mulWide(a, kPow10U128[kMaxDigits]);
    const u128 m = kPow10U128[k - kMaxDigits];
    Wide p = mulWide(w.lo, m);
    return {p.lo, p.hi + w.hi * m};  // the product fits: the high half's overflow is zero
}

inline Wide addWide(Wide a, u128 b)
{
    u128 lo = a.lo + b;
    return {lo, a.hi + (lo < a.lo ? 1 : 0)};
}

inline Wide subWide(Wide a, u128 b)
{
    return {a.lo - b, a.hi - (a.lo < b ? 1 : 0)};
}

inline Wide subWide(Wide a, Wide b)
{
    return {a.lo - b.lo, a.hi - b.hi - (a.lo < b.lo ? 1 : 0)};
}

inline bool lessWide(Wide a, Wide b)
{
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
}

inline Wide mulWideSmall(Wide a, CodUint64 m)
{
    CodHugeInt lo;
    mul128x128(a.lo, m, lo);
    return {lowOf(lo), highOf(lo) + a.hi * m};
}

CodUint32 wideDigits(Wide w)
{
    if (w.hi == 0) {
        return digits128(w.lo);
    }
    CodHugeInt h;
    setHuge(h, w.lo, w.hi);
    return codGetHugeIntDigits(&h);
}

/* Wide / 10^k (k = 0..38) with the remainder; the quotient must fit 128 bits. */
inline u128 divWidePow10(Wide w, CodUint32 k, u128* rem)
{
    if (w.hi == 0) {
        return divPow10U128(w.lo, k, rem);
    }
    return divWide(w.lo, w.hi, kPow10U128[k], nullptr, rem);
}

/*
 * The range test of the 38-digit rounding: digits is the digit count of the exact magnitude
 * (before rounding) whose last digit sits at 10^exactExp; c is the rounded coefficient at 10^exp.
 * digits + exactExp below -129 gives zero, above 126 error 12.
 */
inline CodResult finishRounded(u128 c, CodInt32 digits, CodInt32 exactExp, CodInt32 exp, CodInt8 sign, CodNumber& out)
{
    CodInt32 t = digits + exactExp;
    if (t < kRangeMin) {
        setZero(out);
        return 0;
    }
    if (t > kRangeMax) {
        COD_RAISE_IN("adjustNumberExponent", ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
        return -1;
    }
    setNumber(out, c, sign, exp);
    return 0;
}

/* The 38-digit rounding of an exact magnitude: more than 38 digits are rounded half up. */
CodResult roundWide(Wide w, CodInt32 exp, CodInt8 sign, CodNumber& out)
{
    CodInt32 d = static_cast<CodInt32>(wideDigits(w));
    u128 c = w.lo;
    CodInt32 e = exp;
    if (d > kMaxDigits) {
        CodUint32 k = static_cast<CodUint32>(d - kMaxDigits);
        u128 r;
        if (k > static_cast<CodUint32>(kMaxDigits)) {
            // 77 digits and more come only from a 10^38 coefficient (10^38 * 10^38, or such an
            // operand aligned by 10^38): past the power-of-ten table. The lowest k - 38 digits go
            // first; they lie below the digit that decides the rounding.
            u128 qHigh;
            u128 qLow = divWide(w.lo, w.hi, kPow10U128[k - kMaxDigits], &qHigh, &r);
            w = {qLow, qHigh};
            k = kMaxDigits;
            e += static_cast<CodInt32>(d - 2 * kMaxDigits);
        }
        c = divWidePow10(w, k, &r);
        if (r >= lowOf(gDecimalRoundings[k])) {
            c++;  // may reach 10^38, the one 39-digit coefficient allowed
        }
        e += static_cast<CodInt32>(k);
    }
    return finishRounded(c, d, exp, e, sign, out);
}

inline bool isPowerOfTen(u128 c)
{
    return c == kPow10U128[digits128(c) - 1];
}

/* |a| + |b| with the given sign; neither is zero. */
CodResult addMagnitudes(const CodNumber& a, const CodNumber& b, CodInt8 sign, CodNumber& out)
{
    if (a.exp == b.exp) {
        u128 c1 = coef(a);
        u128 s = c1 + coef(b);
        bool carry = s < c1;
        if (!carry && s < kPow10U128[kMaxDigits] && a.exp <= 0) {
            setNumber(out, s, sign, a.exp);
            return 0;
        }
        return roundWide({s, carry ? 1u : 0u}, a.exp, sign, out);
    }
    const CodNumber& big = a.exp > b.exp ? a : b;
    const CodNumber& small = a.exp > b.exp ? b : a;
    const u128 c1 = coef(big);
    const u128 c2 = coef(small);
    const CodInt32 k = big.exp - small.exp;
    const CodInt32 d1 = static_cast<CodInt32>(digits128(c1));
    if (k > kMaxDigits && k + d1 - static_cast<CodInt32>(digits128(c2)) > kMaxDigits) {
        // The smaller operand lies wholly below the 38-digit window: below a tenth of a unit.
        out = big;
        out.sign = sign;
        return 0;
    }
    if (d1 + k <= kMaxDigits) {
        // The aligned sum stays below 2 * 10^38: native 128-bit all the way.
        return roundWide({c1 * kPow10U128[k] + c2, 0}, small.exp, sign, out);
    }
    if (d1 > kMaxDigits) {
        return roundWide(addWide(mulWide(c1, kPow10U128[k]), c2), small.exp, sign, out);
    }
    // The sum has d1 + k digits (one more on a carry): round off j = d1 + k - 38 of them. The big
    // operand's part of the window is c1 * 10^(38 - d1), the small one's its digits above 10^j.
    const CodInt32 j = d1 + k - kMaxDigits;
    u128 q2 = 0;
    bool half = false;
    if (j <= kMaxDigits) {
        u128 r2;
        q2 = divPow10U128(c2, static_cast<CodUint32>(j), &r2);
        half = r2 >= lowOf(gDecimalRoundings[j]);
    }
    const u128 t = c1 * kPow10U128[kMaxDigits - d1] + q2;
    if (t < kPow10U128[kMaxDigits]) {
        return finishRounded(t + (half ? 1 : 0), d1 + k, small.exp, small.exp + j, sign, out);
    }
    // A carry: one digit more goes; the digit of t that drops decides (the rest is below it).
    u128 r;
    u128 c = divPow10U128(t, 1, &r);
    return finishRounded(c + (r >= 5 ? 1 : 0), d1 + k + 1, small.exp, small.exp + j + 1, sign, out);
}

/*
 * |big| - |small| with big.exp > small.exp, rounded once. When the exponents are more than 38
 * apart the small operand is cut to a few digits below the window with a sticky digit, so that
 * the half-up rounding of the short difference equals that of the exact one.
 */
CodResult subAligned(const CodNumber& big, const CodNumber& small, CodNumber& out)
{
    u128 c1 = coef(big);
    u128 c2 = coef(small);
    CodUint32 k = static_cast<CodUint32>(big.exp - small.exp);
    CodInt32 d1 = static_cast<CodInt32>(digits128(c1));
    if (k <= static_cast<CodUint32>(kMaxDigits)) {
        if (d1 + static_cast<CodInt32>(k) <= kMaxDigits) {
            // Both aligned magnitudes below 10^38: exact in 128 bits, nothing to round.
            u128 x = c1 * kPow10U128[k];
            return x < c2 ? roundWide({c2 - x, 0}, small.exp, 1, out) : roundWide({x - c2, 0}, small.exp, 0, out);
        }
        if (d1 <= kMaxDigits) {
            // x > 10^38 > c2. With j = d1 + k - 38: x - c2 = t * 10^j + rem, 0 <= rem < 10^j.
            const CodUint32 j = static_cast<CodUint32>(d1) + k - kMaxDigits;
            u128 r2;
            u128 q2 = divPow10U128(c2, j, &r2);
            u128 t = c1 * kPow10U128[kMaxDigits - d1] - q2 - (r2 != 0 ? 1 : 0);
            if (t >= kPow10U128[kMaxDigits - 1]) {
                u128 rem = r2 != 0 ? kPow10U128[j] - r2 : 0;
                bool up = rem >= lowOf(gDecimalRoundings[j]);
                return finishRounded(t + (up ? 1 : 0), d1 + static_cast<CodInt32>(k), small.exp,
                                     small.exp + static_cast<CodInt32>(j), 0, out);
            }
            // The borrow took a digit (or more): the exact path below.
        }
        Wide x = mulWide(c1, kPow10U128[k]);
        if (x.hi == 0 && x.lo < c2) {
            return roundWide({c2 - x.lo, 0}, small.exp, 1, out);
        }
        return roundWide(subWide(x, c2), small.exp, 0, out);
    }
    CodInt32 d2 = static_cast<CodInt32>(digits128(c2));
    if (static_cast<CodInt32>(k) + d1 - d2 > kMaxDigits && !isPowerOfTen(c1)) {
        // Less than a tenth of a unit below a coefficient that is no power of ten: the rounded
        // difference is the larger operand itself. Below a power of ten the window moves down a
        // digit, so that case takes the exact path (10^37 - 0.06 is 9999999999999999999999999999999999999.9).
        out = big;
        out.sign = 0;
        return 0;
    }
    // Keep c1 at 40 digits (j = 40 - d1), cut c2 by t = k - j digits: A = c1 * 10^j - q has at
    // least 39 digits, so the final rounding drops at least one digit of A.
    CodUint32 j = static_cast<CodUint32>(40 - d1);
    CodUint32 t = k - j;
    u128 q = 0;
    u128 r = c2;
    if (t <= static_cast<CodUint32>(kMaxDigits)) {
        q = divPow10U128(c2, t, &r);
    }
    Wide a = j <= static_cast<CodUint32>(kMaxDigits) ? mulWide(c1, kPow10U128[j])
                                                     : mulWide(c1 * 10, kPow10U128[kMaxDigits]);
    a = subWide(a, q);
    CodInt32 exp = small.exp + static_cast<CodInt32>(t);
    if (r != 0) {
        // The cut part lies strictly between 0 and 1 unit of A: stand it in by half a unit.
        a = subWide(mulWideSmall(a, 10), 5);
        exp -= 1;
    }
    return roundWide(a, exp, 0, out);
}

/* |x| - |y|; the sign of the result says which was larger. */
CodResult subMagnitudes(const CodNumber& x, const CodNumber& y, CodNumber& out)
{
    if (x.exp == y.exp) {
        // Exact, same exponent, no rounding and no range test: the magnitude only shrinks.
        u128 c1 = coef(x);
        u128 c2 = coef(y);
        CodInt16 exp = x.exp;
        if (c1 == c2) {
            setZero(out);
        } else if (c1 > c2) {
            setNumber(out, c1 - c2, 0, exp);
        } else {
            setNumber(out, c2 - c1, 1, exp);
        }
        return 0;
    }
    if (x.exp > y.exp) {
        return subAligned(x, y, out);
    }
    CodNumber tmp;
    if (subAligned(y, x, tmp) != 0) {
        return -1;
    }
    if (!isZero(tmp)) {
        tmp.sign = tmp.sign != 0 ? 0 : 1;
    }
    out = tmp;
    return 0;
}

/* Exact comparison of magnitudes c1 * 10^e1 and c2 * 10^e2. */
CodInt32 compareMagnitudes(u128 c1, CodInt32 e1, u128 c2, CodInt32 e2)
{
    if (c1 == 0 || c2 == 0) {
        return c1 == c2 ? 0 : (c1 == 0 ? -1 : 1);
    }
    if (e1 == e2) {
        return c1 == c2 ? 0 : (c1 < c2 ? -1 : 1);
    }
    // The position of the leading digit decides unless it is the same.
    CodInt32 t1 = static_cast<CodInt32>(digits128(c1)) + e1;
    CodInt32 t2 = static_cast<CodInt32>(digits128(c2)) + e2;
    if (t1 != t2) {
        return t1 < t2 ? -1 : 1;
    }
    // Same leading position: the gap is below 39, so the scaled coefficient fits 256 bits.
    Wide w1 = e1 > e2 ? mulWide(c1, kPow10U128[e1 - e2]) : Wide{c1, 0};
    Wide w2 = e2 > e1 ? mulWide(c2, kPow10U128[e2 - e1]) : Wide{c2, 0};
    if (lessWide(w1, w2)) {
        return -1;
    }
    return lessWide(w2, w1) ? 1 : 0;
}

CodNumber numberOf(u128 c, CodInt8 sign, CodInt32 exp)
{
    CodNumber n;
    setNumber(n, c, sign, exp);
    return n;
}

}  // namespace

CodResult adjustNumberExponent(const CodHugeInt* huge, CodNumber* n, CodInt32 exp)
{
    CodNumber tmp;
    if (roundWide(toWide(*huge), exp, n->sign, tmp) != 0) {
        return -1;
    }
    *n = tmp;
    return 0;
}

CodResult subAlignExpNumber(const CodNumber* a, const CodNumber* b, CodNumber* result)
{
    CodNumber tmp;
    if (subAligned(*a, *b, tmp) != 0) {
        return -1;
    }
    *result = tmp;
    return 0;
}

CodResult subDiffExpNumber(const CodNumber* a, const CodNumber* b, CodNumber* result)
{
    CodNumber tmp;
    if (subMagnitudes(*a, *b, tmp) != 0) {
        return -1;
    }
    *result = tmp;
    return 0;
}

namespace {

/* a + b, or a - b when negateB: equal signs add magnitudes, opposite ones subtract them. */
CodResult addSigned(const CodNumber* a, const CodNumber* b, bool negateB, CodNumber* result)
{
    if (isZero(*b)) {
        *result = *a;
        return 0;
    }
    if (isZero(*a)) {
        *result = *b;
        if (negateB) {
            result->sign = b->sign != 0 ? 0 : 1;
        }
        return 0;
    }
    CodNumber tmp;
    CodResult ret;
    if ((a->sign != 0) == ((b->sign != 0) != negateB)) {
        ret = addMagnitudes(*a, *b, a->sign, tmp);
    } else if (a->sign == 0) {
        ret = subMagnitudes(*a, *b, tmp);
    } else {
        ret = subMagnitudes(*b, *a, tmp);
    }
    if (ret == 0) {
        *result = tmp;
    }
    return ret;
}

}  // namespace

CodResult codNumberAdd(const CodNumber* a, const CodNumber* b, CodNumber* result)
{
    return addSigned(a, b, false, result);
}

CodResult codNumberSub(const CodNumber* a, const CodNumber* b, CodNumber* result)
{
    return addSigned(a, b, true, result);
}

CodResult codNumberMul(const CodNumber* a, const CodNumber* b, CodNumber* result)
{
    if (isZero(*a) || isZero(*b)) {
        setZero(*result);
        return 0;
    }
    CodInt8 sign = signOf((a->sign != 0) != (b->sign != 0));
    CodInt32 exp = static_cast<CodInt32>(a->exp) + b->exp;
    u128 c1 = coef(*a);
    u128 c2 = coef(*b);
    Wide p;
    if ((c1 >> 64) == 0 && (c2 >> 64) == 0) {
        p = {c1 * c2, 0};
    } else {
        p = mulWide(c1, c2);
    }
    if (p.hi == 0 && p.lo < kPow10U128[kMaxDigits] && exp == 0) {
        setNumber(*result, p.lo, sign, 0);
        return 0;
    }
    CodNumber tmp;
    if (roundWide(p, exp, sign, tmp) != 0) {
        return -1;
    }
    *result = tmp;
    return 0;
}

namespace {

/* c1 * 10^s / c2 with s chosen so that the integer quotient has at least 38 digits. */
struct ScaledQuotient {
    CodHugeInt q;
    u128 rem;
    CodInt32 shift;
};

ScaledQuotient scaledQuotient(u128 c1, u128 c2)
{
    CodInt32 d1 = static_cast<CodInt32>(digits128(c1));
    CodInt32 d2 = static_cast<CodInt32>(digits128(c2));
    CodInt32 s = d1 >= d2 ? kMaxDigits : d2 + kMaxDigits - d1;
    Wide num = mulPow10(c1, static_cast<CodUint32>(s));
    ScaledQuotient out;
    u128 qHigh;
    u128 qLow = divWide(num.lo, num.hi, c2, &qHigh, &out.rem);
    setHuge(out.q, qLow, qHigh);
    out.shift = s;
    return out;
}

}  // namespace

CodResult codNumberDiv(const CodNumber* a, const CodNumber* b, CodNumber* result)
{
    if (isZero(*b)) {
        COD_RAISE(ERR_CMM_DIVISION_BY_ZERO, "divided by zero");
        return -1;
    }
    if (isZero(*a)) {
        setZero(*result);
        return 0;
    }
    CodInt8 sign = signOf((a->sign != 0) != (b->sign != 0));
    u128 c2 = coef(*b);
    ScaledQuotient sq = scaledQuotient(coef(*a), c2);
    // Half up at the units of the integer quotient (2 * rem fits: rem < c2 <= 10^38 < 2^127).
    if (sq.rem != 0 && 2 * sq.rem >= c2) {
        codIncreaseHugeIntI64(&sq.q, 1);
    }
    CodNumber tmp;
    if (roundWide(toWide(sq.q), static_cast<CodInt32>(a->exp) - b->exp - sq.shift, sign, tmp) != 0) {
        return -1;
    }
    *result = tmp;
    return 0;
}

CodInt32 codNumberCompare(const CodNumber* a, const CodNumber* b)
{
    bool negA = isNegative(*a);
    bool negB = isNegative(*b);
    if (negA != negB) {
        return negA ? -1 : 1;
    }
    CodInt32 m = compareMagnitudes(coef(*a), a->exp, coef(*b), b->exp);
    return negA ? -m : m;
}

CodInt32 codNumberAbsCompare(const CodNumber* a, const CodNumber* b)
{
    return compareMagnitudes(coef(*a), a->exp, coef(*b), b->exp);
}

CodResult codNumberMod(const CodNumber* a, const CodNumber* b, CodNumber* result)
{
    if (isZero(*a) || codNumberAbsCompare(a, b) == 0) {
        setZero(*result);
        return 0;
    }
    if (isZero(*b)) {
        *result = *a;
        return 0;
    }
    const u128 cb = coef(*b);
    const CodInt32 eb = b->exp;
    u128 cr = coef(*a);
    CodInt32 er = a->exp;
    // Each step takes off the truncated quotient's multiple of b; a quotient of more than 38
    // digits leaves a remainder still at least |b|, which the next step reduces.
    while (compareMagnitudes(cr, er, cb, eb) >= 0) {
        ScaledQuotient sq = scaledQuotient(cr, cb);
        CodInt32 eq = er - eb - sq.shift;
        CodHugeInt q = sq.q;
        while (eq < 0) {
            CodUint32 k = eq < -kMaxDigits ? static_cast<CodUint32>(kMaxDigits) : static_cast<CodUint32>(-eq);
            codDivHugeInt(&q, &gDecimalExponents[k].low, &q, nullptr);
            eq += static_cast<CodInt32>(k);
        }
        CodHugeInt prod;
        CodLargeInt bl;
        store128(bl, cb);
        codMulHugeLarge(&q, &bl, &prod);
        Wide p = toWide(prod);
        CodInt32 pe = eq + eb;
        Wide diff;
        CodInt32 exp;
        if (er >= pe) {
            diff = subWide(mulPow10(cr, static_cast<CodUint32>(er - pe)), p);
            exp = pe;
        } else {
            diff = subWide(Wide{cr, 0}, mulPow10(p.lo, static_cast<CodUint32>(pe - er)));
            exp = er;
        }
        cr = diff.lo;  // below |b| or |a| at this exponent: fits 128 bits
        er = exp;
        if (cr == 0) {
            setZero(*result);
            return 0;
        }
    }
    setNumber(*result, cr, a->sign != 0 ? 1 : 0, er);
    return 0;
}

CodBool codNumberIsInteger(const CodNumber* n)
{
    if (n->exp >= 0 || isZero(*n)) {
        return COD_TRUE;
    }
    CodInt32 k = -n->exp;
    if (k > kMaxDigits) {
        return COD_FALSE;  // a non-zero coefficient is below 10^39 <= 10^k
    }
    u128 r;
    divPow10U128(coef(*n), static_cast<CodUint32>(k), &r);
    return r == 0 ? COD_TRUE : COD_FALSE;
}

CodResult codNumberSqrt(CodNumber* n)
{
    if (isZero(*n)) {
        n->exp = 0;
        return 0;
    }
    if (n->sign != 0) {
        return -1;
    }
    const CodNumber two = numberOf(2, 0, 0);
    CodNumber x = numberOf(1, 0, 0);
    CodNumber prev = x;
    // Newton's iteration; rounding can make it swing between two neighbours instead of settling,
    // so a repeat of the iterate before the previous one ends it too (the smaller is taken). The
    // count only bounds the loop: from x0 = 1 it settles within a few hundred steps.
    for (CodUint32 step = 0; step < kSqrtMaxSteps; step++) {
        CodNumber q;
        CodNumber next;
        if (codNumberDiv(n, &x, &q) != 0 || codNumberAdd(&x, &q, &next) != 0 || codNumberDiv(&next, &two, &next) != 0) {
            guardErrorCode();
            return -1;
        }
        if (codNumberCompare(&next, &x) == 0) {
            break;
        }
        if (codNumberCompare(&next, &prev) == 0) {
            if (codNumberCompare(&next, &x) < 0) {
                x = next;
            }
            break;
        }
        prev = x;
        x = next;
    }
    *n = x;
    return 0;
}

namespace {

/* The hardware root; -0 gives +0 and a negative input the quiet NaN. */
template <typename T>
T hardwareSqrt(T v)
{
    T r = std::sqrt(v);
    if (r == T(0)) {
        return T(0);
    }
    return std::isnan(r) ? std::numeric_limits<T>::quiet_NaN() : r;
}

}  // namespace

CodResult codFloatSqrt(CodFloat* v)
{
    *v = hardwareSqrt(*v);
    return 0;
}

CodResult codDoubleSqrt(CodDouble* v)
{
    *v = hardwareSqrt(*v);
    return 0;
}

namespace {

/* |v| / divisor truncated against entry u of gDecimalRoundings; false when it passes 2^64. */
bool belowRounding(double v, double divisor, CodUint32 u)
{
    double scaled = v / divisor;
    if (!(scaled < 18446744073709551616.0)) {
        return false;
    }
    return static_cast<CodUint64>(scaled) < gDecimalRoundings[u].item64[0];
}

}  // namespace

CodBool codIsDoubleRoundZero(CodDouble v, CodUint32 u)
{
    double a = std::fabs(v);
    if (!(a < 1e127)) {
        return COD_FALSE;  // also NaN
    }
    if (u > 126) {
        return COD_TRUE;
    }
    bool zero;
    if (u < 20) {
        zero = belowRounding(a, 1.0, u);
    } else if (u < 39) {
        zero = belowRounding(a, 1e19, u - 19);
    } else if (u < 58) {
        zero = belowRounding(a, 1e38, u - 38);
    } else if (u < 77) {
        zero = belowRounding(a, 1e57, u - 57);
    } else {
        zero = gPowArray[u - 1] > a;
    }
    return zero ? COD_TRUE : COD_FALSE;
}

CodBool codIsFloatRoundZero(CodFloat v, CodUint32 u)
{
    double a = std::fabs(static_cast<double>(v));
    if (!(a < 1e38)) {
        return COD_FALSE;
    }
    if (u > 38) {
        return COD_TRUE;
    }
    bool zero = u < 20 ? belowRounding(a, 1.0, u) : belowRounding(a, 1e19, u - 19);
    return zero ? COD_TRUE : COD_FALSE;
}

CodResult codNumberRoundOrFloor(CodNumber* n, CodUint32 precision, CodInt32 scale, CodBool bRound)
{
    CodInt64 t = static_cast<CodInt64>(n->exp) + scale;
    CodInt64 p = precision;
    u128 c = coef(*n);
    if (t >= p) {
        COD_RAISE(ERR_CMM_NUMERIC_PREC_TOO_LARGE, "value is larger than specified precision allowed for this column");
        return -1;
    }
    if (t >= 0) {
        // A product of 39 digits or more cannot be held: cap the precision at 38 when digits are added. At t = 0
        // nothing is multiplied, so the one 39-digit coefficient a rounding carry leaves (10^38) passes.
        if (t >= kMaxDigits || !belowPow10(c, (t > 0 && p > kMaxDigits ? kMaxDigits : p) - t)) {
            COD_RAISE(ERR_CMM_NUMERIC_PREC_TOO_LARGE, "value is larger than specified precision allowed for this column");
            return -1;
        }
        setNumber(*n, c * kPow10U128[t], n->sign, -scale);
        return 0;
    }
    if (t <= -39) {
        setZero(*n);
        return 0;
    }
    CodUint32 k = static_cast<CodUint32>(-t);
    u128 r;
    u128 q = divPow10U128(c, k, &r);
    if (bRound && 2 * r >= kPow10U128[k]) {
        q++;
    }
    if (!belowPow10(q, p)) {
        COD_RAISE(ERR_CMM_NUMERIC_PREC_TOO_LARGE, "value is larger than specified precision allowed for this column");
        return -1;
    }
    setNumber(*n, q, n->sign, -scale);
    return 0;
}

CodResult codNumberRound(CodNumber* n, CodUint32 precision, CodInt32 scale)
{
    if (isZero(*n)) {
        return 0;
    }
    return codNumberRoundOrFloor(n, precision, scale, COD_TRUE);
}

CodBool codNumberNeedFloorAdjust(const CodNumber* n, CodInt32 scale)
{
    if (!isNegative(*n)) {
        return COD_FALSE;
    }
    CodInt64 t = static_cast<CodInt64>(n->exp) + scale;
    if (t >= 0) {
        return COD_FALSE;
    }
    if (-t > kMaxDigits) {
        return COD_TRUE;  // every digit is dropped and the coefficient is not zero
    }
    u128 r;
    divPow10U128(coef(*n), static_cast<CodUint32>(-t), &r);
    return r != 0 ? COD_TRUE : COD_FALSE;
}

CodResult codNumberFloor(CodNumber* n, CodUint32 precision, CodInt32 scale)
{
    if (isZero(*n)) {
        return 0;
    }
    bool adjust = codNumberNeedFloorAdjust(n, scale) != 0;
    CodNumber r = *n;
    if (codNumberRoundOrFloor(&r, precision, scale, COD_FALSE) != 0) {
        return -1;
    }
    if (adjust) {
        CodNumber unit = numberOf(1, 0, -scale);
        if (codNumberSub(&r, &unit, &r) != 0) {
            guardErrorCode();
            return -1;
        }
        // The step down can carry into a digit the precision has no room for: -99.5 floors to -100.
        if (!belowPow10(coef(r), precision)) {
            COD_RAISE(ERR_CMM_NUMERIC_PREC_TOO_LARGE,
                      "value is larger than specified precision allowed for this column");
            return -1;
        }
    }
    *n = r;
    return 0;
}

CodResult codNumberFloorOrCeil(CodNumber* n, CodNumber* retValue, CodBool isCeil)
{
    if (isZero(*n)) {
        setZero(*retValue);
        return 0;
    }
    if (codNumberIsInteger(n)) {
        *retValue = *n;
        return 0;
    }
    if (codNumberFloor(n, codGetLargeIntDigits(&n->value), 0) != 0) {
        guardErrorCode();
        return -1;
    }
    if (!isCeil) {
        *retValue = *n;
        return 0;
    }
    CodNumber one = numberOf(1, 0, 0);
    if (codNumberAdd(n, &one, retValue) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult codNumericFloatFloor(CodNumber* n)
{
    if (n->exp >= 0) {
        return 0;
    }
    if (codNumberFloor(n, codGetLargeIntDigits(&n->value), 0) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodInt32 codNumberForceAlign(CodNumber* n, CodUint32 precision, CodInt32 scale, CodBool* overflow)
{
    if (isZero(*n)) {
        return 0;
    }
    const bool negative = n->sign != 0;
    const CodInt64 p = precision;
    const CodInt64 t = static_cast<CodInt64>(n->exp) + scale;
    const u128 c = coef(*n);
    if (t >= 0 && t < p && t < kMaxDigits && belowPow10(c, (p > kMaxDigits ? kMaxDigits : p) - t)) {
        setNumber(*n, c * kPow10U128[t], n->sign, -scale);
        *overflow = COD_FALSE;
        return 0;
    }
    if (t >= -76 && t < 0) {
        CodUint32 k = static_cast<CodUint32>(-t);
        u128 q = 0;
        u128 r = c;
        if (k <= static_cast<CodUint32>(kMaxDigits)) {
            q = divPow10U128(c, k, &r);
        }
        CodInt32 direction = 0;
        if (k <= static_cast<CodUint32>(kMaxDigits) && r != 0 && 2 * r >= kPow10U128[k]) {
            q++;
            direction = 1;
        } else if (r != 0) {
            direction = -1;
        }
        if (belowPow10(q, p)) {
            setNumber(*n, q, n->sign, -scale);
            *overflow = COD_FALSE;
            return negative ? -direction : direction;
        }
    } else if (t < -76) {
        setZero(*n);
        *overflow = COD_FALSE;
        return negative ? 1 : -1;
    }
    // Too many integer digits: saturate at the largest value the precision holds.
    CodInt32 digits = p > kMaxDigits ? kMaxDigits : p;
    setNumber(*n, kPow10U128[digits] - 1, n->sign, -scale);
    *overflow = COD_TRUE;
    return negative ? 1 : -1;
}

CodResult codNumberRoundToPrecision(CodNumber* n, CodUint32 precision, CodInt32 maxExp, CodInt32 minExp,
                                    CodBool floor)
{
    if (isZero(*n)) {
        setZero(*n);
        return 0;
    }
    const CodInt64 p = precision;
    u128 c = coef(*n);
    CodInt32 e = n->exp;
    CodInt32 d = static_cast<CodInt32>(digits128(c));
    auto drop = [&](CodInt32 k) {
        if (k > kMaxDigits) {
            c = 0;  // more digits dropped than the coefficient has, and no half to round up
        } else {
            u128 r;
            c = divPow10U128(c, static_cast<CodUint32>(k), &r);
            if (!floor && 2 * r >= kPow10U128[k]) {
                c++;
            }
        }
        e += k;
    };
    if (e > maxExp) {
        CodInt32 need = e - maxExp;
        if (d + need > p || d + need > kMaxDigits) {
            COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
            return -1;
        }
        c *= kPow10U128[need];
        e = maxExp;
        d += need;
    } else if (e < minExp) {
        // Unused by the callers (their bounds never bind): round to minExp, then to precision.
        drop(minExp - e);
        if (c == 0) {
            setZero(*n);
            return 0;
        }
        d = static_cast<CodInt32>(digits128(c));
    }
    if (d > p) {
        drop(d - p);
        if (c == 0) {
            setZero(*n);
            return 0;
        }
        if (e > maxExp) {
            COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
            return -1;
        }
    }
    setNumber(*n, c, n->sign, e);
    return 0;
}

CodResult codNumericFloatRound(CodNumber* n, CodUint8 floatPrecision)
{
    CodUint32 index = floatPrecision < COD_NUMBER_BIN_PRECISION_COUNT ? floatPrecision : COD_NUMBER_BIN_PRECISION_COUNT - 1;
    return codNumberRoundToPrecision(n, gBinaryToDecimalPrecision[index], 255, -255, COD_FALSE);
}

void codNumberNormalize(CodNumber* n)
{
    if (isZero(*n) || n->exp == 0) {
        return;
    }
    u128 c = coef(*n);
    CodInt32 e = n->exp;
    while (e < 0) {
        u128 r;
        u128 q = divPow10U128(c, 1, &r);
        if (r != 0) {
            break;
        }
        c = q;
        e++;
    }
    while (e > 0 && c < kPow10U128[37]) {
        c *= 10;
        e--;
    }
    store128(n->value, c);
    n->exp = static_cast<CodInt16>(e);
}
