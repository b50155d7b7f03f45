// Decimal text to double: the grammar, special values and format flags, the tables against their
// rules, the steps of the exact fallback, and a bit-for-bit comparison with glibc's strtod on
// random and hard inputs (halfway cases, 800-digit texts, subnormals).
//
// ZOR_STRTOD_CASES sets the number of compared inputs: 10^6 by default, 2 * 10^5 in a sanitizer
// build (where strtod itself runs several times slower); the benchmark checks 10^6 on every run.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "charset/oxi_strtod.h"
#include "charset/oxi_strtod_internal.h"
#include "strtod_cases.h"

namespace {

// Gives the IEEE bits of d, so that comparisons tell -0 from 0 and can match a NaN, which ==
// cannot do. Copying with memcpy keeps within the aliasing rules; 1.5 gives 0x3FF8000000000000.
CodUint64 bitsOf(double d)
{
    CodUint64 b;
    memcpy(&b, &d, 8);
    return b;
}

// The outcome of one conversion, with the end pointer reduced to two flags because parse16's
// buffer is gone once that helper returns. For an empty text both flags are true.
struct Parsed {
    CodInt32 ec;
    bool atEnd;
    bool atStart;
    double value;
};

Parsed parse(const std::string& s, StrFormat fmt = FORMAT_GENERAL)
{
    // A marker that no row expects as its result: GrammarAndFormats finds it unchanged after a
    // refused text, which proves that the output was left alone.
    double v = -12345.0;
    strtodResult r = codStrtoDouble(s.data(), s.data() + s.size(), &v, fmt);
    return {r.ec, r.ptr == s.data() + s.size(), r.ptr == s.data(), v};
}

std::vector<CodChar16> wide(const std::string& s)
{
    // Widens char by char, which is right for ASCII only: where char is signed, a byte above 0x7F
    // would be sign-extended.
    return std::vector<CodChar16>(s.begin(), s.end());
}

Parsed parse16(const std::string& s, StrFormat fmt = FORMAT_GENERAL)
{
    std::vector<CodChar16> u = wide(s);
    double v = -12345.0;
    utf16StrtodResult r = utf16StrtoDouble(u.data(), u.data() + u.size(), &v, fmt);
    // The pointers are compared while u is still alive; only the flags leave the function.
    return {r.ec, r.ptr == u.data() + u.size(), r.ptr == u.data(), v};
}

TEST(StrtodTest, GrammarAndFormats)
{
    // Rows with ok false ignore value. 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53
    // + 2, and goes to the even 2^53; 9007199254740995 is 2^53 + 3 and goes up to 2^53 + 4, whose
    // significand is even.
    struct Case {
        const char* text;
        // The format decides whether an exponent may or must be there: FORMAT_FIXED refuses "1e5"
        // and FORMAT_SCIENTIFIC refuses "15". With FORMAT_HEX added, "1e5" is still read as
        // decimal and "0x10" is refused.
        StrFormat fmt;
        bool ok;
        double value;
    } cases[] = {
        {"1e5", FORMAT_GENERAL, true, 1e5},
        {"1e5", FORMAT_FIXED, false, 0},
        {"15", FORMAT_SCIENTIFIC, false, 0},
        {"1.5e3", FORMAT_SCIENTIFIC, true, 1500},
        {"1e", FORMAT_GENERAL, false, 0},
        {"1e+", FORMAT_GENERAL, false, 0},
        {"1E-2", FORMAT_GENERAL, true, 0.01},
        {"1e5", static_cast<StrFormat>(FORMAT_GENERAL | FORMAT_HEX), true, 1e5},
        {"0x10", static_cast<StrFormat>(FORMAT_GENERAL | FORMAT_HEX), false, 0},
        {" 1", FORMAT_GENERAL, false, 0},
        {"1 ", FORMAT_GENERAL, false, 0},
        {"1.5x", FORMAT_GENERAL, false, 0},
        {".", FORMAT_GENERAL, false, 0},
        {"+", FORMAT_GENERAL, false, 0},
        {"-", FORMAT_GENERAL, false, 0},
        {"", FORMAT_GENERAL, false, 0},
        {"-.", FORMAT_GENERAL, false, 0},
        {"+-1", FORMAT_GENERAL, false, 0},
        {"5.", FORMAT_GENERAL, true, 5},
        {".5", FORMAT_GENERAL, true, 0.5},
        {"+.5e1", FORMAT_GENERAL, true, 5},
        {"-12.25", FORMAT_GENERAL, true, -12.25},
        {"9007199254740993", FORMAT_GENERAL, true, 9007199254740992.0},
        {"9007199254740995", FORMAT_GENERAL, true, 9007199254740996.0},
        {"0.1", FORMAT_GENERAL, true, 0.1},
        {"1e400", FORMAT_GENERAL, true, HUGE_VAL},
        {"-1e400", FORMAT_GENERAL, true, -HUGE_VAL},
        {"1e-400", FORMAT_GENERAL, true, 0.0},
        {"1e0000000000000000000000005", FORMAT_GENERAL, true, 1e5},
        {"1e99999999", FORMAT_GENERAL, true, HUGE_VAL},
        {"1e-99999999", FORMAT_GENERAL, true, 0.0},
        {"0.000000000000000000000000000000000000000000001e45", FORMAT_GENERAL, true, 1.0},
        {"123456789012345678901234567890", FORMAT_GENERAL, true, 123456789012345678901234567890.0},
    };
    for (const auto& c : cases) {
        for (bool wide : {false, true}) {
            // The loop variable hides the function wide() in this scope; parse16 still reaches the
            // function from its own.
            Parsed p = wide ? parse16(c.text, c.fmt) : parse(c.text, c.fmt);
            if (c.ok) {
                EXPECT_EQ(p.ec, 0) << c.text << (wide ? " (utf16)" : "");
                // The whole text has to be consumed. strtod would stop at the x of "1.5x" and
                // return 1.5, whereas here such a text fails as a whole.
                EXPECT_TRUE(p.atEnd) << c.text;
                // Compared as bits because 1e-400 has to give +0, and == would accept -0 as well.
                EXPECT_EQ(bitsOf(p.value), bitsOf(c.value)) << c.text;
            } else {
                // A refusal shows in three ways together: the error code, ptr back at the start
                // even after a valid prefix such as the 1 of "1e+", and an unwritten output.
                EXPECT_EQ(p.ec, COD_STRTOD_EINVAL) << c.text << (wide ? " (utf16)" : "");
                EXPECT_TRUE(p.atStart) << c.text;
                EXPECT_EQ(p.value, -12345.0) << c.text << ": not written on failure";
            }
        }
    }
    Parsed negZero = parse("-0");
    EXPECT_EQ(negZero.ec, 0);
    EXPECT_EQ(bitsOf(negZero.value), 1ull << 63);
    // Underflow keeps the sign: the value is far below the least subnormal, 2^-1074, yet the
    // result is -0 and not +0.
    Parsed negTiny = parse("-1e-400");
    EXPECT_EQ(bitsOf(negTiny.value), 1ull << 63);
}

TEST(StrtodTest, SpecialValues)
{
    // The sign counts for infinity but not for NaN: "-nan" gives the same bits as "NaN". Only
    // complete words match, whatever the case of their letters, so "infin" and "in" fail although
    // they begin one.
    struct Case {
        const char* text;
        bool ok;
        CodUint64 bits;
    } cases[] = {
        {"INF", true, 0x7FF0000000000000ull},       {"-Infinity", true, 0xFFF0000000000000ull},
        {"+inf", true, 0x7FF0000000000000ull},      {"NaN", true, 0x7FF8000000000000ull},
        {"-nan", true, 0x7FF8000000000000ull},      {"infin", false, 0},
        {"nan1", false, 0},                          {"in", false, 0},
        {" inf", false, 0},
    };
    for (const auto& c : cases) {
        for (bool wide : {false, true}) {
            Parsed p = wide ? parse16(c.text) : parse(c.text);
            EXPECT_EQ(p.ec, c.ok ? 0 : COD_STRTOD_EINVAL) << c.text;
            // A special value and a refusal cannot be told apart by ptr, which is at the start for
            // both; ec alone decides.
            EXPECT_TRUE(p.atStart) << c.text << ": ptr stays at the start for the special values";
            if (c.ok) {
                EXPECT_EQ(bitsOf(p.value), c.bits) << c.text;
            }
        }
    }
    // A unit beyond ASCII is no letter, however its low byte looks.
    std::vector<CodChar16> u = {'i', 'n', 0x166};
    // 0x166 has the low byte 0x66, the letter f: a reader that cut units down to bytes would see
    // "inf" here and accept it.
    double v;
    EXPECT_EQ(utf16StrtoDouble(u.data(), u.data() + u.size(), &v, FORMAT_GENERAL).ec, COD_STRTOD_EINVAL);
    // The same trap for digits: the low byte of 0x130 is 0x30, so a cut unit would turn this into
    // "10".
    std::vector<CodChar16> d = {'1', 0x130};
    EXPECT_EQ(utf16StrtoDouble(d.data(), d.data() + d.size(), &v, FORMAT_GENERAL).ec, COD_STRTOD_EINVAL);
}

TEST(StrtodTest, ClearsErrno)
{
    // Set beforehand so that the 0 expected below can only come from the call. The text overflows,
    // a case in which the C library's strtod would set ERANGE itself.
    errno = ERANGE;
    double v;
    const char* s = "1e400";
    codStrtoDouble(s, s + 5, &v, FORMAT_GENERAL);
    EXPECT_EQ(errno, 0);
}

TEST(StrtodTest, LongDigitsRoundAsIfAllWereThere)
{
    // 2^-1074 * (2k+1) / 2 patterns: the halfway point between 1 and its successor, then one more
    // non-zero digit far beyond the 768th decides upward.
    std::string half = "1.00000000000000011102230246251565404236316680908203125";  // 1 + 2^-53 exactly
    // The neighbours are 1, with an even significand, and 1 + 2^-52, with an odd one, so the tie
    // falls to 1.
    EXPECT_EQ(bitsOf(parse(half).value), bitsOf(1.0)) << "a tie goes to even";
    // half has 54 digits, so the deciding 1 is digit 855. A parser that dropped it without a trace
    // would see the tie and wrongly answer 1.
    std::string above = half + std::string(800, '0') + "1";
    EXPECT_EQ(bitsOf(parse(above).value), bitsOf(std::nextafter(1.0, 2.0)));
    // The last 5 becomes 4 followed by nines: below the halfway point by a single unit in the last
    // place written.
    std::string below = "1.00000000000000011102230246251565404236316680908203124" + std::string(800, '9');
    EXPECT_EQ(bitsOf(parse(below).value), bitsOf(1.0));
    // Dropped zeros must not count as a lost remainder. If they did, this exact tie would look
    // like the case above and round up.
    std::string zeros = half + std::string(800, '0');
    EXPECT_EQ(bitsOf(parse(zeros).value), bitsOf(1.0));
}

/* The exact decimal text of v (glibc prints every digit when asked for enough). */
std::string exactText(long double v)
{
    // Room for a sign, one digit, the point, 1000 decimals and the exponent. The longest value
    // used here, 2^-1022 - 2^-1075, has 768 significant digits, so none is rounded away.
    char buf[1200];
    int n = snprintf(buf, sizeof(buf), "%.1000Le", v);
    std::string s(buf, static_cast<size_t>(n));
    size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    // The point ends this loop at the latest, so the digit before it survives; a mantissa such as
    // "1.000" is left as "1." and loses the point next.
    while (mantissa.back() == '0') {
        mantissa.pop_back();
    }
    if (mantissa.back() == '.') {
        mantissa.pop_back();
    }
    return mantissa + s.substr(e);
}

/* t with more digits put just before its exponent. */
std::string beforeExponent(const std::string& t, const std::string& more)
{
    // t needs an exponent, since substr throws when find returns npos, and a point, since only
    // then do added digits leave the scale alone: "2.5e1" with "01" becomes "2.501e1".
    size_t e = t.find('e');
    return t.substr(0, e) + more + t.substr(e);
}

/* t without the last digit before its exponent: just below t. */
std::string cutLastDigit(const std::string& t)
{
    // The result is smaller only because exactText leaves no trailing zero: the digit removed is
    // never 0. "2.47e-324" becomes "2.4e-324".
    size_t e = t.find('e');
    return t.substr(0, e - 1) + t.substr(e);
}

TEST(StrtodTest, LongTextsRoundAtTheHalfwayPoint)
{
    // More than 19 digits whose first 19 cannot decide: the exact comparison with the point
    // halfway between two doubles, at ties, just beside them, and at both ends of the range.
    const long double tiny = ldexpl(1, -1075);  // halfway between 0 and the least subnormal
    const std::string tinyText = exactText(tiny);
    // The midpoint is 2^-1022 - 2^-1075, which needs 53 significant bits and an exponent below the
    // range of double; the long double holds it exactly.
    const std::string subnormalTop = exactText(ldexpl(1, -1022) - tiny);  // largest subnormal, least normal
    const std::string maxHalf =
        "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797758720"
        "70963302864166928879109465555478519404026306574886715058206819089020007083836762738548458177115317"
        "64475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880"
        "177904174497792";  // 2^1024 - 2^970, between the largest double and 2^1024
    // 18446744073709553664 is 2^64 + 2048, halfway to the next double 2^64 + 4096, and falls to
    // the even 2^64; adding 1 sends it up. Three times tiny lies between 1 and 2 units of 2^-1074
    // and goes to 2. maxHalf is a tie as well, and its even neighbour is 2^1024, hence infinity.
    struct Case {
        std::string text;
        double value;
    } cases[] = {
        {"9007199254740993.0000000000000000000000", 0x1p53},
        {"9007199254740993.0000000000000000000001", 0x1.0000000000001p53},
        {"9007199254740995.00000000000000000000", 0x1.0000000000002p53},
        {"18446744073709553664", 0x1p64},
        {"18446744073709553665", 0x1.0000000000001p64},
        {"18446744073709557760", 0x1.0000000000002p64},
        {tinyText, 0.0},
        {beforeExponent(tinyText, std::string(30, '0') + "1"), 0x1p-1074},
        {cutLastDigit(tinyText), 0.0},
        {exactText(3 * tiny), 0x1p-1073},
        {"-" + exactText(3 * tiny), -0x1p-1073},
        {subnormalTop, DBL_MIN},
        {cutLastDigit(subnormalTop), 0x0.fffffffffffffp-1022},
        {maxHalf, HUGE_VAL},
        {maxHalf + ".000000000000000000000000000000000000000000000000000001", HUGE_VAL},
        {maxHalf.substr(0, maxHalf.size() - 1) + "1.999999999999999999999999999999999999999999", DBL_MAX},
    };
    for (const auto& c : cases) {
        for (bool wide : {false, true}) {
            Parsed p = wide ? parse16(c.text) : parse(c.text);
            // Overflow to infinity and underflow to zero are results here, not errors, so ec is 0
            // for these rows too.
            EXPECT_EQ(p.ec, 0) << c.text;
            EXPECT_EQ(bitsOf(p.value), bitsOf(c.value)) << c.text << (wide ? " (utf16)" : "");
        }
    }
}

/* ---- tables against their rules ---- */

/* Little-endian bignum for the rule checks: plain schoolbook, independent of the library's. */
struct Big {
    std::vector<CodUint32> w;  // 32-bit words
    // Multiplies in place. A word product plus the carry stays below 2^64, so t cannot overflow; a
    // new top word is added only for a non-zero carry.
    void mulSmall(CodUint32 m)
    {
        CodUint64 carry = 0;
        for (auto& x : w) {
            CodUint64 t = static_cast<CodUint64>(x) * m + carry;
            x = static_cast<CodUint32>(t);
            carry = t >> 32;
        }
        if (carry != 0) {
            w.push_back(static_cast<CodUint32>(carry));
        }
    }
    // The position of the highest set bit, counted from 1: the words {0, 1} give 33. The value
    // must not be zero, because __builtin_clz(0) is undefined. Zero words at the top are skipped,
    // since times128 leaves some.
    int bits() const
    {
        int top = static_cast<int>(w.size()) - 1;
        while (top > 0 && w[top] == 0) {
            top--;
        }
        return top * 32 + (32 - __builtin_clz(w[top]));
    }
    // Bits outside the number read as 0, which lets top128 run past bit 0 and pad a short number
    // on the right.
    int bit(int i) const { return i < 0 || i / 32 >= static_cast<int>(w.size()) ? 0 : (w[i / 32] >> (i % 32)) & 1; }
    // Compares from the top word down and takes missing words as 0, so numbers of different
    // lengths, or with zero words on top, compare by value.
    bool lessEq(const Big& o) const
    {
        for (int i = static_cast<int>(std::max(w.size(), o.w.size())) - 1; i >= 0; i--) {
            CodUint32 a = i < static_cast<int>(w.size()) ? w[i] : 0;
            CodUint32 b = i < static_cast<int>(o.w.size()) ? o.w[i] : 0;
            if (a != b) {
                return a < b;
            }
        }
        return true;
    }
};

/* x * (hi:lo) */
Big times128(const Big& x, CodUint64 hi, CodUint64 lo)
{
    const CodUint32 m[4] = {static_cast<CodUint32>(lo), static_cast<CodUint32>(lo >> 32), static_cast<CodUint32>(hi),
                            static_cast<CodUint32>(hi >> 32)};
    // The product needs four words more than x; the fifth stays zero, and bits() and lessEq() pass
    // over it.
    Big r{std::vector<CodUint32>(x.w.size() + 5, 0)};
    for (size_t i = 0; i < x.w.size(); i++) {
        CodUint64 carry = 0;
        for (size_t j = 0; j < 4; j++) {
            // The largest product plus two 32-bit values is exactly 2^64 - 1, so this sum just
            // fits.
            CodUint64 t = static_cast<CodUint64>(x.w[i]) * m[j] + r.w[i + j] + carry;
            r.w[i + j] = static_cast<CodUint32>(t);
            carry = t >> 32;
        }
        r.w[i + 4] += static_cast<CodUint32>(carry);
    }
    return r;
}

/* The top 128 bits of x, truncated. */
void top128(const Big& x, CodUint64& hi, CodUint64& lo)
{
    // Takes the bits from the highest down, so the result is left-aligned: the number 1 gives hi =
    // 2^63 and lo = 0.
    int n = x.bits();
    hi = lo = 0;
    for (int i = 0; i < 128; i++) {
        int b = x.bit(n - 1 - i);
        if (i < 64) {
            hi = (hi << 1) | b;
        } else {
            lo = (lo << 1) | b;
        }
    }
}

TEST(StrtodTest, PowerOfFiveTable)
{
    // q >= 0: the top 128 bits of 5^q, truncated.
    Big p{{1}};
    for (int q = 0; q <= COD_POWER_FIVE_MAX_EXP; q++) {
        CodUint64 hi;
        CodUint64 lo;
        top128(p, hi, lo);
        const auto& row = gPowerFive128[q - COD_POWER_FIVE_MIN_EXP];
        ASSERT_EQ(row[0], hi) << q;
        ASSERT_EQ(row[1], lo) << q;
        // Multiplied after the checks, so that p is 5^q at the top of each round, starting from
        // 5^0 = 1.
        p.mulSmall(5);
    }
    // q < 0: 2^j / 5^-q rounded up, j making a 128-bit quotient R: (R - 1) * 5^-q < 2^j < R * 5^-q
    // with 2^j the highest power of two not above R * 5^-q.
    Big five{{1}};
    for (int k = 1; k <= -COD_POWER_FIVE_MIN_EXP; k++) {
        five.mulSmall(5);
        const auto& row = gPowerFive128[-k - COD_POWER_FIVE_MIN_EXP];
        // A set top bit means that R uses its full 128 bits; without it a smaller quotient with
        // fewer significant bits could satisfy the bounds below.
        ASSERT_NE(row[0] >> 63, 0u) << -k;
        Big upper = times128(five, row[0], row[1]);
        // R - 1 with a borrow: when the low word is 0 it wraps to all ones and the high word gives
        // up one.
        Big lower = times128(five, row[1] == 0 ? row[0] - 1 : row[0], row[1] - 1);
        // Taking j from the top bit of R * 5^k makes 2^j <= R * 5^k true by construction, so only
        // the lower bound is asserted. For k = 1, R * 5 is 2^130 + 1, j is 130 and (R - 1) * 5 is
        // 2^130 - 4.
        int j = upper.bits() - 1;
        Big pow2{std::vector<CodUint32>(static_cast<size_t>(j / 32 + 1), 0)};
        pow2.w[j / 32] = 1u << (j % 32);
        // Allowing equality loses nothing: a multiple of 5^k with k >= 1 is never a power of two.
        ASSERT_TRUE(lower.lessEq(pow2)) << -k;
    }
    // Fixed rows pin the table's origin: row 342 is 5^0 in left-aligned form, and row 341 is 5^-1,
    // rounded up in its last digit.
    EXPECT_EQ(gPowerFive128[341][0], 0xCCCCCCCCCCCCCCCCull);
    EXPECT_EQ(gPowerFive128[341][1], 0xCCCCCCCCCCCCCCCDull);
    EXPECT_EQ(gPowerFive128[342][0], 0x8000000000000000ull);
    EXPECT_EQ(gPowerFive128[342][1], 0u);
}

TEST(StrtodTest, ShiftTables)
{
    std::string all;
    Big p{{1}};
    for (int i = 1; i <= 60; i++) {
        p.mulSmall(5);
        // decimal digits of 5^i by repeated division
        Big x = p;
        std::string digits;
        while (!(x.w.size() == 1 && x.w[0] == 0)) {
            CodUint64 rem = 0;
            for (int j = static_cast<int>(x.w.size()) - 1; j >= 0; j--) {
                // rem is below 10, so cur is below 10 * 2^32 and the quotient fits into one word.
                CodUint64 cur = (rem << 32) | x.w[j];
                x.w[j] = static_cast<CodUint32>(cur / 10);
                rem = cur % 10;
            }
            // The outer loop ends only at a single zero word, so emptied top words have to go or
            // it would never stop.
            while (x.w.size() > 1 && x.w.back() == 0) {
                x.w.pop_back();
            }
            digits.insert(digits.begin(), static_cast<char>('0' + rem));
        }
        unsigned twoDigits = static_cast<unsigned>(std::to_string(1ull << i).size());
        // An entry packs the digit count of 2^i above bit 11 and, below it, the offset where the
        // digits of 5^i start. For i = 4 it is (2 << 11) | 6: 16 has two digits, and "5", "25" and
        // "125" take six places.
        EXPECT_EQ(leftShiftArray[i], (twoDigits << 11) | all.size()) << i;
        all += digits;
    }
    ASSERT_EQ(all.size(), static_cast<size_t>(COD_LEFT_SHIFT_POW_DIGITS));
    for (size_t i = 0; i < all.size(); i++) {
        ASSERT_EQ(leftShiftPowArray[i], all[i] - '0') << i;
    }
    EXPECT_EQ(leftShiftArray[0], 0);
    // Entry 61 marks where the digits of 5^60 end; no digit count is stored in these last entries.
    for (int i = 61; i <= 64; i++) {
        EXPECT_EQ(leftShiftArray[i], COD_LEFT_SHIFT_POW_DIGITS);
    }
    // Entry n is the largest shift s with 2^s <= 10^n: for n = 4 that is 13, as 8192 <= 10000 <
    // 16384.
    const CodUint8 powers[19] = {0, 3, 6, 9, 13, 16, 19, 23, 26, 29, 33, 36, 39, 43, 46, 49, 53, 56, 59};
    EXPECT_EQ(memcmp(decimalPowers.data(), powers, 19), 0);
    // 10^22 is the last power of ten that a double holds exactly, because 5^22 is still below
    // 2^53.
    for (int k = 0; k <= 22; k++) {
        EXPECT_EQ(gPowTenDouble[k], std::pow(10.0, k)) << k;
    }
}

TEST(StrtodTest, FallbackSteps)
{
    CodDecimal d{};
    // Digits are stored as values 0 to 9, with the point counted from the front: "25" with point 1
    // is 2.5, and "12" with point 4 is 1200. Digits left over beyond numDigits are not cleared.
    auto load = [&d](const char* digits, CodInt32 point, bool truncated) {
        d.numDigits = static_cast<CodUint32>(strlen(digits));
        for (CodUint32 i = 0; i < d.numDigits; i++) {
            d.digits[i] = static_cast<CodChar>(digits[i] - '0');
        }
        d.decimalPoint = point;
        d.truncated = truncated;
        d.negative = false;
    };
    // 2.5 goes to 2 and 3.5 to 4, ties to even, but 2.5 with truncated set goes to 3 because
    // something non-zero followed. A point of 19 gives all ones instead of a number.
    struct RoundCase {
        const char* digits;
        CodInt32 point;
        bool truncated;
        CodUint64 value;
    } rounds[] = {
        {"25", 1, false, 2}, {"35", 1, false, 4}, {"25", 1, true, 3},  {"251", 1, false, 3},
        {"5", 0, false, 0},  {"6", 0, false, 1},  {"123", -1, false, 0}, {"1", 19, false, ~0ull},
        {"", 3, false, 0},   {"12", 4, false, 1200},
    };
    for (const auto& c : rounds) {
        load(c.digits, c.point, c.truncated);
        EXPECT_EQ(codStrtodRound(&d), c.value) << c.digits << " point " << c.point;
    }
    // A left shift by 1 adds a digit only when the leading digits reach those of 5^1.
    load("49", 2, false);
    // 49 * 2 = 98 keeps two digits, while 5 * 2 = 10 gains one.
    EXPECT_EQ(decimalLeftShift(&d, 1), 0u);
    load("5", 1, false);
    EXPECT_EQ(decimalLeftShift(&d, 1), 1u);
    load("1", 1, false);
    decLeftShift(&d, 10);  // 1024
    EXPECT_EQ(d.numDigits, 4u);
    EXPECT_EQ(d.decimalPoint, 4);
    EXPECT_EQ(codStrtodRound(&d), 1024u);
    decRightShift(&d, 3);  // 128
    EXPECT_EQ(codStrtodRound(&d), 128u);
    // 1.5 as a decimal converts to the double 1.5.
    load("15", 1, false);
    CodAdjustedMantissa am = decimalCompute(&d);
    // power2 is the exponent field as stored, bias included, and mantissa the 52 bits below it:
    // 1.5 has 1023 and 2^51. The sign is not part of the pair.
    EXPECT_EQ((static_cast<CodUint64>(am.power2) << 52) | am.mantissa, bitsOf(1.5));
    // Eisel-Lemire on 3 * 10^-1 agrees with the fast path's 0.3.
    am = doubleCompute(-1, 3);
    EXPECT_EQ((static_cast<CodUint64>(am.power2) << 52) | am.mantissa, bitsOf(0.3));
    EXPECT_EQ(parseEightDigitsUnrolledU64(0x3837363534333231ull), 12345678u);  // "12345678" in memory order
    std::string s = "0.00012345678901234567890123e7";
    ParsedNumberString pns = parseNumberString(s.data(), s.data() + s.size(), FORMAT_GENERAL);
    EXPECT_TRUE(pns.valid);
    EXPECT_TRUE(pns.tooManyDigits);
    // Zeros before the first non-zero digit do not use up the 19 places. The nineteenth digit kept
    // stands at decimal place 3 + 19 = 22, which gives the exponent 7 - 22 = -15.
    EXPECT_EQ(pns.mantissa, 1234567890123456789ull);
    EXPECT_EQ(pns.exponent, 7 - 22);
}

/* ---- bit-for-bit against glibc ---- */

TEST(StrtodTest, MatchesGlibcOnRandomAndHardCases)
{
#if defined(__SANITIZE_ADDRESS__)
    long count = 200000;
#else
    long count = 1000000;
#endif
    if (const char* env = getenv("ZOR_STRTOD_CASES")) {
        // strtol returns 0 for text without a number, and then no input is compared.
        count = strtol(env, nullptr, 10);
    }
    // The fixed seed makes case i the same text in each run, so the number in a failure message is
    // enough to find it again.
    zor::test::StrtodCaseGen gen(0x5712D0D);
    std::string text;
    long mismatches = 0;
    for (long i = 0; i < count; i++) {
        gen.next(text);
        double ours = -1;
        strtodResult r = codStrtoDouble(text.data(), text.data() + text.size(), &ours, FORMAT_GENERAL);
        double theirs = strtod(text.c_str(), nullptr);
        if (r.ec != 0 || bitsOf(ours) != bitsOf(theirs)) {
            // Counts each mismatch but prints only the first ten, so a broad failure stays
            // readable.
            if (++mismatches <= 10) {
                ADD_FAILURE() << "case " << i << " " << text.substr(0, 120) << (text.size() > 120 ? "..." : "")
                              << ": ec " << r.ec << std::hexfloat << " ours " << ours << " glibc " << theirs;
            }
        }
        if (i % 16 == 0) {
            // The UTF-16 reader shares the body; check a sixteenth of the inputs through it too.
            std::vector<CodChar16> u = wide(text);
            // From here on the name wide means this double, so u has to be built before it.
            double wide = -1;
            utf16StrtoDouble(u.data(), u.data() + u.size(), &wide, FORMAT_GENERAL);
            if (bitsOf(wide) != bitsOf(theirs) && ++mismatches <= 10) {
                ADD_FAILURE() << "utf16 case " << i << " " << text.substr(0, 120);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << count;
}

TEST(StrtodTest, DecimalFallbackMatchesGlibc)
{
    // The conversion reaches the decimal only when the second stage cannot bound the value, which
    // the random inputs never do: check the decimal on its own over the same kinds of input.
    zor::test::StrtodCaseGen gen(0xDEC1);
    std::string text;
    long mismatches = 0;
    for (int i = 0; i < 20000; i++) {
        gen.next(text);
        // Left unset on purpose of the check: parseDecimal has to fill in whatever decimalCompute
        // reads.
        CodDecimal d;
        std::vector<CodChar16> u = wide(text);
        if (i % 8 == 0) {
            parseDecimal(u.data(), u.data() + u.size(), &d);
        } else {
            parseDecimal(text.data(), text.data() + text.size(), &d);
        }
        // Saved first because decimalCompute works on d through a pointer and its result carries
        // no sign; the sign bit is added by hand below.
        const bool negative = d.negative;
        CodAdjustedMantissa am = decimalCompute(&d);
        CodUint64 bits = (static_cast<CodUint64>(am.power2) << 52) | am.mantissa | (negative ? 1ull << 63 : 0);
        double theirs = strtod(text.c_str(), nullptr);
        if (bits != bitsOf(theirs) && ++mismatches <= 10) {
            ADD_FAILURE() << "case " << i << " " << text.substr(0, 120) << std::hexfloat << " glibc " << theirs;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
