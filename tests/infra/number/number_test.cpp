// Decimal numbers: the edge cases of the arithmetic, rounding, alignment and the native
// conversions, with exact records (coefficient, sign, exponent) and exact error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "error/oxi_error_base.h"
#include "infra/number/number_util.h"
#include "number/oxi_number.h"
#include "number/oxi_number_internal.h"

namespace {

using u128 = unsigned __int128;

/* "[-]digits[.digits][e[-]exp]" with the coefficient taken digit for digit (no normalising). */
CodNumber num(const char* text)
{
    // The text is not validated: whatever stands before the exponent, apart from the sign and the
    // point, is taken as a digit. "-0" yields a zero with its sign set, which the comparison cases
    // rely on.
    CodNumber n{};
    const char* p = text;
    if (*p == '-') {
        n.sign = 1;
        p++;
    }
    std::string digits;
    int exp = 0;
    bool point = false;
    for (; *p != '\0' && *p != 'e' && *p != 'E'; p++) {
        if (*p == '.') {
            point = true;
        } else {
            digits += *p;
            // Each digit after the point lowers the exponent by one. "12.5e3" collects the digits
            // 125 with exponent -1, and the suffix then raises it to 2.
            exp -= point ? 1 : 0;
        }
    }
    if (*p == 'e' || *p == 'E') {
        exp += atoi(p + 1);
    }
    codStr2LargeInt(digits.c_str(), &n.value);
    n.exp = static_cast<CodInt16>(exp);
    return n;
}

/* The record as "[-]coefficientEexponent"; a sign on a zero shows. */
std::string rec(const CodNumber& n)
{
    // A 128-bit coefficient has at most 39 digits, so 48 bytes leave room to spare. The text is
    // read from the returned pointer, not from the start of buf.
    char buf[48];
    CodUint32 len;
    const char* p = codLargeInt2Str(&n.value, buf, sizeof(buf), &len);
    return std::string(n.sign != 0 ? "-" : "") + p + "E" + std::to_string(n.exp);
}

/* Runs one native conversion; the value is widened into out only on success. */
template <typename T, typename Out>
CodResult convertTo(CodResult (*fn)(const CodNumber*, T*), const CodNumber& n, Out& out)
{
    T x{};
    CodResult ret = fn(&n, &x);
    if (ret == 0) {
        out = static_cast<Out>(x);
    }
    return ret;
}

class NumberTest : public ::testing::Test {
protected:
    void SetUp() override { codCleanError(); }

    /* The failure's code and message; clears the record for the next case. */
    std::string error()
    {
        // Code and message are read before the record is cleared. Because of the clearing, a
        // second call for the same failure would no longer show it.
        std::string s = std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg();
        codCleanError();
        return s;
    }
};

// Covers both ends of the range and the exact form of the product. Exponents add and coefficients
// multiply without stripping zeros: -2 times -3.0 is 2 times 30 with exponent -1, so 60E-1. At the
// low end 1e-130 survives while 1e-131 becomes zero without an error; at the high end 1e126 is an
// overflow. A zero product has neither sign nor exponent, whatever the operands carried.
TEST_F(NumberTest, MultiplyRange)
{
    struct Case {
        const char* a;
        const char* b;
        const char* result;  // record, or "!<code> <message>"
    } cases[] = {
        {"1e-65", "1e-65", "1E-130"},
        {"1e-65", "1e-66", "0E0"},
        {"99999999999999999999999999999999999999e88", "1", "99999999999999999999999999999999999999E88"},
        {"1e63", "1e63", "!12 numeric overflow"},
        {"-3", "0e7", "0E0"},
        {"-2", "3", "-6E0"},
        {"-2", "-3.0", "60E-1"},
        {"100000", "100000", "10000000000E0"},
        {"1e5", "1", "1E5"},  // not normalised
        // 76-digit product rounded half up to 38 digits
        {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999",
         "99999999999999999999999999999999999998E38"},
        // 10^38, the coefficient a rounding carry leaves: its square has 77 digits
        {"100000000000000000000000000000000000000", "100000000000000000000000000000000000000",
         "10000000000000000000000000000000000000E39"},
        {"-100000000000000000000000000000000000000e-3", "100000000000000000000000000000000000000",
         "-10000000000000000000000000000000000000E36"},
    };
    for (const auto& c : cases) {
        CodNumber a = num(c.a);
        CodNumber b = num(c.b);
        CodNumber r{};
        CodResult ret = codNumberMul(&a, &b, &r);
        // A leading '!' selects the failure branch, and adding 1 skips it so that the rest
        // compares with the code and message from error().
        if (c.result[0] == '!') {
            EXPECT_EQ(ret, -1) << c.a << " * " << c.b;
            EXPECT_EQ(error(), c.result + 1);
        } else {
            ASSERT_EQ(ret, 0) << c.a << " * " << c.b << ": " << error();
            EXPECT_EQ(rec(r), c.result) << c.a << " * " << c.b;
        }
    }
}

// The expected records follow from the exact sum rounded half up to 38 digits. 1e38 + 5 has 39
// digits and ends in 05, so dropping the last digit rounds up to a final 1 with exponent 1. 1e37 -
// 0.06 is 37 nines followed by .94: because the subtraction lost an integer digit, one decimal
// fits, giving 38 nines with exponent -1.
TEST_F(NumberTest, AddAndSubtract)
{
    struct Case {
        const char* a;
        char op;
        const char* b;
        const char* result;
    } cases[] = {
        {"1e38", '+', "5", "10000000000000000000000000000000000001E1"},
        {"-1.5e7", '-', "-1.5e7", "0E0"},
        {"12.5e3", '-', "12.5e3", "0E0"},
        {"1e37", '-', "0.06", "99999999999999999999999999999999999999E-1"},
        {"-1e37", '+', "0.06", "-99999999999999999999999999999999999999E-1"},
        {"0.06", '-', "1e37", "-99999999999999999999999999999999999999E-1"},
        {"2e37", '-', "0.06", "2E37"},  // no power of ten: the larger operand stands
        {"1e37", '-', "0.04", "100000000000000000000000000000000000000E-1"},  // carries to 10^38
        {"1e50", '+', "1e-50", "1E50"},
        {"0", '+', "-7e3", "-7E3"},
        {"7e3", '+', "0e9", "7E3"},
        {"0e5", '-', "7e3", "-7E3"},
        {"5", '-', "0", "5E0"},
        {"123", '-', "456", "-333E0"},
        {"1.23", '+', "-4.56", "-333E-2"},
        {"99999999999999999999999999999999999999", '+', "1", "10000000000000000000000000000000000000E1"},
        // a 10^38 coefficient aligned by 10^38: a 77-digit exact sum
        {"100000000000000000000000000000000000000e38", '+', "99999999999999999999999999999999999999",
         "10000000000000000000000000000000000000E39"},
        {"-100000000000000000000000000000000000000e38", '-', "100000000000000000000000000000000000000",
         "-10000000000000000000000000000000000000E39"},
        {"9.9999999999999999999999999999999999999e125", '+', "1e88", "!12 numeric overflow"},
        {"-1e-129", '+', "1.1e-129", "1E-130"},
        // equal exponents, opposite signs: exact, no range test
        {"1.0000000000000000000000000000000000001e-129", '-', "1.0000000000000000000000000000000000000e-129", "1E-166"},
    };
    for (const auto& c : cases) {
        CodNumber a = num(c.a);
        CodNumber b = num(c.b);
        CodNumber r{};
        // Both operations share one table, since subtraction is expected to behave like addition
        // with the second sign turned: a zero on the left must give -7E3 for 0e5 - 7e3.
        CodResult ret = c.op == '+' ? codNumberAdd(&a, &b, &r) : codNumberSub(&a, &b, &r);
        std::string what = std::string(c.a) + " " + c.op + " " + c.b;
        if (c.result[0] == '!') {
            EXPECT_EQ(ret, -1) << what;
            EXPECT_EQ(error(), c.result + 1);
        } else {
            ASSERT_EQ(ret, 0) << what << ": " << error();
            EXPECT_EQ(rec(r), c.result) << what;
        }
    }
    // The result may be an operand.
    CodNumber a = num("1.5");
    CodNumber b = num("2.25");
    // The output is first the left operand, then the right one. The second step uses the sum just
    // stored: 3.75 - 2.25 gives 150E-2, with the trailing zero kept.
    ASSERT_EQ(codNumberAdd(&a, &b, &a), 0);
    EXPECT_EQ(rec(a), "375E-2");
    ASSERT_EQ(codNumberSub(&a, &b, &b), 0);
    EXPECT_EQ(rec(b), "150E-2");
}

// Quotients are expected with 38 significant digits. 2/3 is 2 times 10^38 divided by 3, which
// rounds up to a final 7 with exponent -38. An exact quotient isn't shortened: 1/8 stays 125
// followed by 35 zeros. A divisor of zero is an error whatever its sign or exponent, whereas a
// zero dividend gives a plain 0E0.
TEST_F(NumberTest, Divide)
{
    struct Case {
        const char* a;
        const char* b;
        const char* result;
    } cases[] = {
        {"2", "3", "66666666666666666666666666666666666667E-38"},
        {"-1", "3", "-33333333333333333333333333333333333333E-38"},
        {"1", "8", "12500000000000000000000000000000000000E-38"},
        // a 10^38 dividend scaled by 10^38: a 77-digit quotient
        {"100000000000000000000000000000000000000", "1", "10000000000000000000000000000000000000E1"},
        {"100000000000000000000000000000000000000e5", "-0.1", "-10000000000000000000000000000000000000E7"},
        {"0e9", "7", "0E0"},
        {"1e-100", "1e100", "!12 numeric overflow"},  // not reachable: below range gives zero
        {"1e100", "1e-30", "!12 numeric overflow"},
        {"1", "0", "!11 divided by zero"},
        {"1", "-0e4", "!11 divided by zero"},
    };
    for (const auto& c : cases) {
        CodNumber a = num(c.a);
        CodNumber b = num(c.b);
        // Starts as 42 so that a failing call which writes to the result shows up.
        CodNumber r = num("42");
        CodResult ret = codNumberDiv(&a, &b, &r);
        // The quotient here is 1e-200, below the range, so success and a zero are checked, and the
        // row moves on before its result text is looked at.
        if (std::string(c.a) == "1e-100") {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(rec(r), "0E0");
            continue;
        }
        if (c.result[0] == '!') {
            EXPECT_EQ(ret, -1) << c.a << " / " << c.b;
            EXPECT_EQ(error(), c.result + 1);
            EXPECT_EQ(rec(r), "42E0") << "the result is untouched on failure";
        } else {
            ASSERT_EQ(ret, 0) << c.a << " / " << c.b << ": " << error();
            EXPECT_EQ(rec(r), c.result) << c.a << " / " << c.b;
        }
    }
}

// cmp takes the sign into account and absCmp ignores it: -1 against 0.5 is -1 in the first and 1
// in the second. The comparison is by value, so zeros with different signs or exponents are equal,
// and 1e50 beats 38 nines times 10^11 despite its tiny coefficient.
TEST_F(NumberTest, Compare)
{
    struct Case {
        const char* a;
        const char* b;
        int cmp;
        int absCmp;
    } cases[] = {
        {"-0", "0", 0, 0},
        {"-0e9", "0e-3", 0, 0},
        {"1", "1.000", 0, 0},
        {"-1", "0.5", -1, 1},
        {"-2", "-3", 1, -1},
        {"1e50", "99999999999999999999999999999999999999e11", 1, 1},
        {"10000000000000000000000000000000000000e1", "1e38", 0, 0},
        {"0", "1e-129", -1, -1},
        {"-1e-129", "0", -1, 1},
        {"123.4500", "123.45", 0, 0},
        {"123.4501", "123.45", 1, 1},
    };
    for (const auto& c : cases) {
        CodNumber a = num(c.a);
        CodNumber b = num(c.b);
        EXPECT_EQ(codNumberCompare(&a, &b), c.cmp) << c.a << " vs " << c.b;
        // The swapped call must give the opposite sign, which catches an alignment that works for
        // just one of the two operand orders.
        EXPECT_EQ(codNumberCompare(&b, &a), -c.cmp) << c.b << " vs " << c.a;
        EXPECT_EQ(codNumberAbsCompare(&a, &b), c.absCmp) << c.a << " vs " << c.b;
    }
}

// A nonzero remainder takes the sign of the dividend, and the divisor's sign doesn't matter: -7
// mod 3 is -1, and -5.5 mod -2 is -1.5. A zero divisor returns the dividend, unlike division,
// where it is an error. 1e50 mod 7 needs the exact remainder across a wide exponent gap: powers of
// ten repeat modulo 7 with period 6, so it equals 100 mod 7, which is 2.
TEST_F(NumberTest, Modulo)
{
    struct Case {
        const char* a;
        const char* b;
        const char* result;
    } cases[] = {
        {"-7", "3", "-1E0"},   {"7", "0", "7E0"},       {"1e50", "7", "2E0"},    {"7", "-7", "0E0"},
        {"0e3", "5", "0E0"},   {"5.5", "2", "15E-1"},   {"-5.5", "-2", "-15E-1"}, {"1", "3", "1E0"},
        {"1e-40", "3e-41", "1E-41"},
    };
    for (const auto& c : cases) {
        CodNumber a = num(c.a);
        CodNumber b = num(c.b);
        CodNumber r{};
        ASSERT_EQ(codNumberMod(&a, &b, &r), 0) << c.a << " mod " << c.b;
        EXPECT_EQ(rec(r), c.result) << c.a << " mod " << c.b;
    }
}

TEST_F(NumberTest, SquareRoot)
{
    struct Case {
        const char* n;
        const char* root;
    } cases[] = {
        {"2", "14142135623730950488016887242096980786E-37"},
        {"4", "2E0"},
        {"1e-128", "1E-64"},
        {"0e7", "0E0"},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        ASSERT_EQ(codNumberSqrt(&n), 0) << c.n;
        CodNumber expected = num(c.root);
        // Compared by value, not by record, so a root such as 2 passes with or without trailing
        // zeros in its coefficient.
        EXPECT_EQ(codNumberCompare(&n, &expected), 0) << c.n << ": " << rec(n);
    }
    CodNumber neg = num("-4");
    EXPECT_EQ(codNumberSqrt(&neg), -1);
    // The return value is the sole sign of this failure, so a caller can't rely on the error
    // record here.
    EXPECT_EQ(codGetErrorCode(), 0u) << "a negative operand records nothing";

    // IEEE 754 defines the square root of -0 as -0, so a bare sqrt would fail the sign check
    // below.
    float f = -0.0f;
    EXPECT_EQ(codFloatSqrt(&f), 0);
    EXPECT_FALSE(std::signbit(f));
    f = -1.0f;
    codFloatSqrt(&f);
    // A NaN is unequal to itself, so the bits are compared. The expected pattern is the quiet NaN
    // with a clear sign bit and no payload.
    CodUint32 fbits;
    memcpy(&fbits, &f, 4);
    EXPECT_EQ(fbits, 0x7FC00000u);
    double d = -2.0;
    codDoubleSqrt(&d);
    CodUint64 dbits;
    memcpy(&dbits, &d, 8);
    EXPECT_EQ(dbits, 0x7FF8000000000000ull);
    d = 2.25;
    codDoubleSqrt(&d);
    EXPECT_EQ(d, 1.5);
}

// Checks whether a value would round to zero at digit position u. Up to u = 21 the rows put the
// limit at half of 10^u: at 3 it is 500, so -499.99 rounds away and 500 doesn't. Position 0
// reports false even for 0.3, and a NaN or an infinity isn't reported as zero either.
TEST_F(NumberTest, RoundZeroTests)
{
    struct Case {
        double v;
        CodUint32 u;
        bool zero;
    } cases[] = {
        {449.9, 3, true},  {500, 3, false},   {-499.99, 3, true}, {0.3, 0, false}, {1e126, 127, true},
        {1e127, 200, false}, {4.9e20, 21, true}, {5e20, 21, false}, {std::nan(""), 3, false},
        {9e98, 100, true},  {2e99, 100, false},  // beyond 76 the test is 10^(u-1) > |v|
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codIsDoubleRoundZero(c.v, c.u) != 0, c.zero) << c.v << " at " << c.u;
    }
    EXPECT_TRUE(codIsFloatRoundZero(449.9f, 3));
    EXPECT_FALSE(codIsFloatRoundZero(500.0f, 3));
    EXPECT_TRUE(codIsFloatRoundZero(3e30f, 39));
    EXPECT_FALSE(codIsFloatRoundZero(std::numeric_limits<float>::infinity(), 39));
    EXPECT_TRUE(codIsFloatRoundZero(4.9e20f, 22));
}

// Precision is the number of digits allowed after scaling, and scale the number of decimals kept;
// a negative scale drops integer digits. 1234.5678 at scale 2 becomes 123457, which fits precision
// 6 and fails at 5. The limit applies after rounding: 999.95 at scale 1 carries to 10000, five
// digits against a precision of 4. Rounding takes halves away from zero, while the floor form goes
// towards minus infinity, so -1.25 becomes -1.3 and 1.29 becomes 1.2.
TEST_F(NumberTest, RoundAndFloor)
{
    struct Case {
        const char* n;
        CodUint32 precision;
        CodInt32 scale;
        bool floor;
        const char* result;
    } cases[] = {
        {"1234.5678", 6, 2, false, "123457E-2"},
        {"1234.5678", 5, 2, false,
         "!25 value is larger than specified precision allowed for this column"},
        {"-1234.565", 6, 2, false, "-123457E-2"},
        {"999.95", 4, 1, false, "!25 value is larger than specified precision allowed for this column"},
        {"12", 4, 2, false, "1200E-2"},
        {"12", 3, 2, false, "!25 value is larger than specified precision allowed for this column"},
        {"1e40", 38, 0, false, "!25 value is larger than specified precision allowed for this column"},
        {"4.9e-50", 10, 5, false, "0E0"},
        {"0.004", 3, 2, false, "0E0"},
        {"123456", 4, -2, false, "1235E2"},
        {"0e30", 2, 0, false, "0E30"},  // a zero is left as it is
        {"-1.25", 5, 1, true, "-13E-1"},
        {"-1.20", 5, 1, true, "-12E-1"},
        {"1.29", 5, 1, true, "12E-1"},
        {"-0.5", 5, 0, true, "-1E0"},
        // Stepping down a unit must not carry past the precision.
        {"-98.5", 2, 0, true, "-99E0"},
        {"-99.5", 2, 0, true, "!25 value is larger than specified precision allowed for this column"},
        {"-0.95", 1, 1, true, "!25 value is larger than specified precision allowed for this column"},
        {"-9999.99999", 6, 2, true, "!25 value is larger than specified precision allowed for this column"},
        {"-9999.99999", 7, 2, true, "-1000000E-2"},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        CodResult ret = c.floor ? codNumberFloor(&n, c.precision, c.scale) : codNumberRound(&n, c.precision, c.scale);
        if (c.result[0] == '!') {
            EXPECT_EQ(ret, -1) << c.n;
            EXPECT_EQ(error(), c.result + 1);
        } else {
            ASSERT_EQ(ret, 0) << c.n << ": " << error();
            EXPECT_EQ(rec(n), c.result) << c.n << " p" << c.precision << " s" << c.scale;
        }
    }
    CodNumber n = num("-1.25");
    // An adjustment is needed when truncation at the scale would raise the value, that is, for a
    // negative number with a nonzero digit beyond it. -1.25 loses its 5 at scale 1 and nothing at
    // scale 2, -1.20 loses just a zero, and for positive numbers truncation already is the floor.
    EXPECT_TRUE(codNumberNeedFloorAdjust(&n, 1));
    EXPECT_FALSE(codNumberNeedFloorAdjust(&n, 2));
    n = num("-1.20");
    EXPECT_FALSE(codNumberNeedFloorAdjust(&n, 1));
    n = num("-1e-90");
    EXPECT_TRUE(codNumberNeedFloorAdjust(&n, 0));
    n = num("1.25");
    EXPECT_FALSE(codNumberNeedFloorAdjust(&n, 1));
}

// The last argument picks the direction: COD_FALSE floors and COD_TRUE takes the ceiling. Negative
// fractions tell the two apart from plain truncation: -1.5 gives -2 and -1.
TEST_F(NumberTest, FloorOrCeilAndIntegers)
{
    struct Case {
        const char* n;
        const char* floor;
        const char* ceil;
    } cases[] = {
        {"-1.5", "-2E0", "-1E0"}, {"2.5", "2E0", "3E0"}, {"7e2", "7E2", "7E2"}, {"0.001e3", "1E0", "1E0"},
        {"0e-5", "0E0", "0E0"},   {"-0.001", "-1E0", "0E0"},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        CodNumber r{};
        ASSERT_EQ(codNumberFloorOrCeil(&n, &r, COD_FALSE), 0);
        // Declared once and reassigned inside the comparisons because the compare function takes
        // addresses, and a temporary returned by num() has none to pass.
        CodNumber expected = num("0");
        EXPECT_EQ(codNumberCompare(&r, &(expected = num(c.floor))), 0) << c.n << " floor " << rec(r);
        // Loaded again so that the ceiling check doesn't depend on what the first call did with
        // its operand.
        n = num(c.n);
        ASSERT_EQ(codNumberFloorOrCeil(&n, &r, COD_TRUE), 0);
        EXPECT_EQ(codNumberCompare(&r, &(expected = num(c.ceil))), 0) << c.n << " ceil " << rec(r);
    }
    CodNumber n = num("-2.5");
    CodInt64 v = 0;
    ASSERT_EQ(codNumberToInt64FloorOrCeil(&n, &v, COD_TRUE), 0);
    EXPECT_EQ(v, -2);
    n = num("-2.5");
    ASSERT_EQ(codNumberToInt64FloorOrCeil(&n, &v, COD_FALSE), 0);
    EXPECT_EQ(v, -3);
    // Works in place. 12.34 loses its fraction, while 5e3 keeps its record with the exponent
    // unexpanded.
    n = num("12.34");
    ASSERT_EQ(codNumericFloatFloor(&n), 0);
    EXPECT_EQ(rec(n), "12E0");
    n = num("5e3");
    ASSERT_EQ(codNumericFloatFloor(&n), 0);
    EXPECT_EQ(rec(n), "5E3");

    struct IntCase {
        const char* n;
        bool integer;
    } ints[] = {{"5e3", true}, {"1.000", true}, {"1.001", false}, {"0e-90", true}, {"1e-80", false}, {"5e-39", false}};
    // The value decides, not the exponent: 1.000 and 0e-90 are integers despite negative
    // exponents, while 5e-39 has to be recognised as a fraction although its exponent exceeds the
    // 38-digit width.
    for (const auto& c : ints) {
        CodNumber x = num(c.n);
        EXPECT_EQ(codNumberIsInteger(&x) != 0, c.integer) << c.n;
    }
}

TEST_F(NumberTest, ForceAlign)
{
    struct Case {
        const char* n;
        CodUint32 precision;
        CodInt32 scale;
        const char* result;
        bool overflow;
        int direction;
    } cases[] = {
        {"12345", 3, 0, "999E0", true, -1},
        {"-12345", 3, 0, "-999E0", true, 1},
        {"-0.5", 3, 0, "-1E0", false, -1},
        {"0.5", 3, 0, "1E0", false, 1},
        {"1.24", 3, 1, "12E-1", false, -1},
        {"-1.24", 3, 1, "-12E-1", false, 1},
        {"12.3", 4, 2, "1230E-2", false, 0},
        {"1.2e-80", 5, 2, "0E0", false, -1},
        {"-1.2e-80", 5, 2, "0E0", false, 1},
        {"99.96", 3, 1, "999E-1", true, -1},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        // 7 is neither true nor false as the function would set it, so the rows without overflow
        // also prove that the flag is actively cleared.
        CodBool overflow = 7;
        int dir = codNumberForceAlign(&n, c.precision, c.scale, &overflow);
        EXPECT_EQ(rec(n), c.result) << c.n;
        EXPECT_EQ(overflow != 0, c.overflow) << c.n;
        EXPECT_EQ(dir, c.direction) << c.n;
    }
    CodNumber zero = num("0e4");
    CodBool overflow = 7;
    EXPECT_EQ(codNumberForceAlign(&zero, 3, 0, &overflow), 0);
    EXPECT_EQ(overflow, 7) << "a zero leaves the flag alone";
    EXPECT_EQ(rec(zero), "0E4");
}

// The table converts binary digits to decimal digits as p times log10(2), rounded up: 10 bits give
// 3.0103, so 4. The rounding cases then work with decimal precision and a cap on the exponent.
TEST_F(NumberTest, RoundToPrecision)
{
    EXPECT_EQ(gBinaryToDecimalPrecision[0], 1);
    EXPECT_EQ(gBinaryToDecimalPrecision[1], 1);
    EXPECT_EQ(gBinaryToDecimalPrecision[10], 4);
    EXPECT_EQ(gBinaryToDecimalPrecision[79], 24);
    EXPECT_EQ(gBinaryToDecimalPrecision[80], 24);
    EXPECT_EQ(gBinaryToDecimalPrecision[81], 25);
    EXPECT_EQ(gBinaryToDecimalPrecision[126], 38);
    // Compares addresses: the getter must hand out this very table, not a copy of equal content.
    EXPECT_EQ(oxiGetNumFloatDecimalPrecision(), gBinaryToDecimalPrecision);
    for (int p = 1; p <= 126; p++) {
        // The formula gives 25 for 80 bits (24.08 rounded up), but the table holds 24, which is
        // checked separately above.
        if (p != 80) {
            EXPECT_EQ(gBinaryToDecimalPrecision[p], static_cast<int>(std::ceil(p * 0.30103))) << p;
        }
    }
    // If the exponent exceeds maxExp, the excess moves into the coefficient as zeros, as long as
    // the precision allows. 1e10 with a cap of 8 becomes 100E8: three digits, fine for precision 5
    // and an overflow for 2. 123456 at precision 4 must drop two digits, which needs exponent 2
    // and so overflows with a cap of 1.
    struct Case {
        const char* n;
        CodUint32 precision;
        CodInt32 maxExp;
        bool floor;
        const char* result;
    } cases[] = {
        {"123456", 4, 255, false, "1235E2"},
        {"123456", 4, 255, true, "1234E2"},
        {"9999", 2, 255, false, "100E2"},  // the carry gives one digit more
        {"-0.0012345", 3, 255, false, "-123E-5"},
        {"1e10", 5, 8, false, "100E8"},
        {"1e10", 2, 8, false, "!12 numeric overflow"},
        {"123456", 4, 1, false, "!12 numeric overflow"},
        {"0e50", 4, 8, false, "0E0"},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        CodResult ret = codNumberRoundToPrecision(&n, c.precision, c.maxExp, -255, c.floor);
        if (c.result[0] == '!') {
            EXPECT_EQ(ret, -1) << c.n;
            EXPECT_EQ(error(), c.result + 1);
        } else {
            ASSERT_EQ(ret, 0) << c.n << ": " << error();
            EXPECT_EQ(rec(n), c.result) << c.n;
        }
    }
    CodNumber n = num("3.14159265358979");
    // The argument counts binary digits, so 10 goes through the table and becomes 4 decimal
    // digits: 3.14159... rounds to 3.142.
    ASSERT_EQ(codNumericFloatRound(&n, 10), 0);  // 4 digits
    EXPECT_EQ(rec(n), "3142E-3");
}

// Normalising moves the exponent towards zero from both sides. Trailing zeros are stripped while
// it is negative (150E-2 becomes 15E-1), and a positive one is multiplied into the coefficient
// until that has 38 digits: 1e40 takes 37 zeros and keeps exponent 3. A zero coefficient keeps the
// exponent it had.
TEST_F(NumberTest, Normalize)
{
    struct Case {
        const char* n;
        const char* result;
    } cases[] = {
        {"1.50", "15E-1"},
        {"1e3", "1000E0"},
        {"100e-2", "1E0"},
        {"0e7", "0E7"},
        {"10000000000000000000000000000000000000e1", "10000000000000000000000000000000000000E1"},
        {"1e40", "10000000000000000000000000000000000000E3"},
        {"-12.000", "-12E0"},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        codNumberNormalize(&n);
        EXPECT_EQ(rec(n), c.result) << c.n;
    }
}

// Rounding precedes the range check: 127.4 fits a TINYINT, while 127.5 becomes 128 and fails. The
// truncating forms drop the fraction first, so 127.9 and -128.9 still fit. The message depends on
// how the overflow is found: 1e3 names the type, but 13e1 and even -13e1 expect code 13 with the
// general text. Callers that match on codes or texts depend on this difference.
TEST_F(NumberTest, ToSignedIntegers)
{
    struct Case {
        const char* n;
        int width;  // 8, 16, 32, 64; negative for the flooring (truncating) form
        long long value;
        const char* error;
    } cases[] = {
        {"127.5", 8, 0, "13 value is larger than TINYINT allowed"},
        {"127.4", 8, 127, nullptr},
        {"-128.4", 8, -128, nullptr},
        {"-128.5", 8, 0, "24 value is less than TINYINT allowed"},
        {"-128.9", -8, -128, nullptr},
        {"127.9", -8, 127, nullptr},
        {"1e3", 8, 0, "13 value is larger than TINYINT allowed"},
        {"-1e3", 8, 0, "24 value is less than TINYINT allowed"},
        {"13e1", 8, 0, "13 value is larger than datatype allowed"},
        {"-13e1", 8, 0, "13 value is larger than datatype allowed"},
        {"32767.4", 16, 32767, nullptr},
        {"-32768.5", 16, 0, "24 value is less than SMALLINT allowed"},
        {"3e9", 32, 0, "13 value is larger than datatype allowed"},
        {"2147483647", 32, 2147483647, nullptr},
        {"-2147483648.49", 32, -2147483648LL, nullptr},
        {"-9223372036854775808", 64, std::numeric_limits<long long>::min(), nullptr},
        {"-9223372036854775809", 64, 0, "24 value is less than BIGINT allowed"},
        {"9223372036854775807.5", 64, 0, "13 value is larger than BIGINT allowed"},
        {"9223372036854775807.5", -64, std::numeric_limits<long long>::max(), nullptr},
        {"1e20", 64, 0, "13 value is larger than BIGINT allowed"},
        {"-1e20", 64, 0, "24 value is less than BIGINT allowed"},
        {"50000000000000000000000000000000000000e-38", 64, 1, nullptr},
        {"-50000000000000000000000000000000000000e-38", 64, -1, nullptr},
        {"50000000000000000000000000000000000000e-38", -64, 0, nullptr},
        {"99999999999999999999999999999999999999e-39", 64, 0, nullptr},
        // 1 held as the coefficient 10^38 that a rounding carry leaves: truncating keeps the one.
        {"100000000000000000000000000000000000000e-38", -8, 1, nullptr},
        {"-100000000000000000000000000000000000000e-38", -16, -1, nullptr},
        {"100000000000000000000000000000000000000e-38", -32, 1, nullptr},
        {"-100000000000000000000000000000000000000e-38", -64, -1, nullptr},
        {"100000000000000000000000000000000000000e-38", 64, 1, nullptr},
        {"100000000000000000000000000000000000000e-39", -64, 0, nullptr},
        {"0e50", 8, 0, nullptr},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        // An impossible result for the expected values, so a conversion that reports success
        // without storing anything is noticed.
        long long v = -7777;
        // The sign of width picks the family and its size the target type; convertTo deduces the
        // native type from the function it is given. Widths not named in the chain fall through to
        // the 64-bit truncating form, which here serves -64.
        CodResult ret = c.width == 8     ? convertTo(codNumberToInt8, n, v)
                        : c.width == -8  ? convertTo(codNumberToInt8Floor, n, v)
                        : c.width == 16  ? convertTo(codNumberToInt16, n, v)
                        : c.width == -16 ? convertTo(codNumberToInt16Floor, n, v)
                        : c.width == 32  ? convertTo(codNumberToInt32, n, v)
                        : c.width == -32 ? convertTo(codNumberToInt32Floor, n, v)
                        : c.width == 64  ? convertTo(codNumberToInt64, n, v)
                                         : convertTo(codNumberToInt64Truncate, n, v);
        // A null error text marks a row that must succeed, and value is ignored in the failing
        // rows.
        if (c.error != nullptr) {
            EXPECT_EQ(ret, -1) << c.n << " to " << c.width;
            EXPECT_EQ(error(), c.error) << c.n << " to " << c.width;
        } else {
            ASSERT_EQ(ret, 0) << c.n << " to " << c.width << ": " << error();
            EXPECT_EQ(v, c.value) << c.n << " to " << c.width;
        }
    }
}

// A negative number is refused even if it would round to zero: -0.4 is an underflow, not 0. At the
// top the check follows rounding, as 255.4 fits and 255.5 doesn't. For 64 bits the limit is
// 18446744073709551615, so 1e19 still fits although it is beyond the signed range, and 2e19 fails
// with the general text.
TEST_F(NumberTest, ToUnsignedIntegers)
{
    struct Case {
        const char* n;
        int width;
        unsigned long long value;
        const char* error;
    } cases[] = {
        {"-0.4", 8, 0, "24 value is less than UNSIGNED TINYINT allowed"},
        {"255.4", 8, 255, nullptr},
        {"255.5", 8, 0, "13 value is larger than UNSIGNED TINYINT allowed"},
        {"65535", 16, 65535, nullptr},
        {"1e5", 16, 0, "13 value is larger than UNSIGNED SMALLINT allowed"},
        {"4294967295.2", 32, 4294967295ull, nullptr},
        {"1e5", 64, 100000, nullptr},
        {"18446744073709551615", 64, 18446744073709551615ull, nullptr},
        {"18446744073709551616", 64, 0, "13 value is larger than UNSIGNED BIGINT allowed"},
        {"1e19", 64, 10000000000000000000ull, nullptr},
        {"2e19", 64, 0, "13 value is larger than datatype allowed"},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        unsigned long long v = 7777;
        CodResult ret = c.width == 8    ? convertTo(codNumberToUint8, n, v)
                        : c.width == 16 ? convertTo(codNumberToUint16, n, v)
                        : c.width == 32 ? convertTo(codNumberToUint32, n, v)
                                        : convertTo(codNumberToUint64, n, v);
        if (c.error != nullptr) {
            EXPECT_EQ(ret, -1) << c.n;
            EXPECT_EQ(error(), c.error) << c.n;
        } else {
            ASSERT_EQ(ret, 0) << c.n << ": " << error();
            EXPECT_EQ(v, c.value) << c.n;
        }
    }
}

// A double is taken to 17 significant digits and a float to 9, so the decimal shows the binary
// value, not the literal: 0.1 gives a final 1 and 0.3 a run of nines. Trailing zeros are removed
// just while the exponent is negative: 123.456 shrinks to 123456E-3, but 1e20 keeps 17 digits with
// exponent 4. Tiny values become zero without an error, whereas infinities and NaN fail with
// different codes.
TEST_F(NumberTest, FromBinaryFloatingPoint)
{
    struct Case {
        double v;
        const char* result;
    } cases[] = {
        {0.1, "10000000000000001E-17"},
        {0.3, "29999999999999999E-17"},
        {1.0 / 3, "33333333333333331E-17"},
        {123.456, "123456E-3"},
        {1e20, "10000000000000000E4"},
        {-2.5, "-25E-1"},
        {1e-140, "0E0"},
        {-0.0, "0E0"},
        {5e-324, "0E0"},
        {1e130, "!12 numeric overflow"},
        {-std::numeric_limits<double>::infinity(), "!12 numeric overflow"},
        {std::nan(""), "!8 type convert error : not a valid number"},
        {1e125, "99999999999999992E108"},
    };
    for (const auto& c : cases) {
        // Preset to 42 so that the rows expecting 0E0 prove a zero was written and not just left
        // over.
        CodNumber n = num("42");
        CodResult ret = codNumberFromDouble(&n, c.v);
        if (c.result[0] == '!') {
            EXPECT_EQ(ret, -1) << c.v;
            EXPECT_EQ(error(), c.result + 1);
        } else {
            ASSERT_EQ(ret, 0) << c.v << ": " << error();
            EXPECT_EQ(rec(n), c.result) << c.v;
        }
    }
    // The same rules with 9 digits. 16777217 is 2^24 + 1, which a float can't hold, so the literal
    // is already 16777216 before the conversion sees it. 1e-45f is the smallest subnormal, about
    // 1.40129846e-45.
    struct FloatCase {
        float v;
        const char* result;
    } floats[] = {
        {0.1f, "100000001E-9"},
        {16777217.0f, "16777216E0"},
        {-1.5f, "-15E-1"},
        {0.0f, "0E0"},
        {1e-45f, "140129846E-53"},
        {std::numeric_limits<float>::infinity(), "!12 numeric overflow"},
        {std::nanf(""), "!8 type convert error : not a valid number"},
    };
    for (const auto& c : floats) {
        CodNumber n = num("42");
        CodResult ret = codNumberFromFloat(&n, c.v);
        if (c.result[0] == '!') {
            EXPECT_EQ(ret, -1) << c.v;
            EXPECT_EQ(error(), c.result + 1);
        } else {
            ASSERT_EQ(ret, 0) << c.v << ": " << error();
            EXPECT_EQ(rec(n), c.result) << c.v;
        }
    }
}

/* The 17 significant digits of a double, half up on the exact expansion (glibc prints it exactly). */
std::string exactHalfUp17(double v)
{
    // A double has at most 767 significant decimal digits, so 800 decimals print it in full and
    // the digit that decides the rounding is a true one, not itself rounded. The buffer has room
    // for these plus the leading digit, the point and the exponent.
    static char buf[900];
    snprintf(buf, sizeof(buf), "%.800e", std::fabs(v));
    std::string digits;
    const char* p = buf;
    for (; *p != 'e'; p++) {
        if (*p >= '0' && *p <= '9') {
            digits += *p;
        }
    }
    // The first 17 digits are read as an integer, which moves the point 16 places. 0.1 prints as
    // 1.0000...e-01, so the exponent becomes -17.
    int exp10 = atoi(p + 1) - 16;
    std::string head = digits.substr(0, 17);
    u128 c = 0;
    for (char ch : head) {
        c = c * 10 + static_cast<unsigned>(ch - '0');
    }
    // Index 17 is the 18th digit. For 0.1 it is 5, so 1 followed by 16 zeros becomes
    // 10000000000000001.
    if (digits[17] >= '5') {
        c++;
    }
    // Mirrors the conversion's own rule: zeros go just while the exponent is below zero. Without
    // this stop, values such as 1e20 would be equal but have different records.
    while (exp10 < 0 && c % 10 == 0) {
        c /= 10;
        exp10++;
    }
    std::string s;
    // A do-while, so that a zero coefficient still yields one digit.
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(c % 10)));
        c /= 10;
    } while (c != 0);
    return (v < 0 ? "-" : "") + s + "E" + std::to_string(exp10);
}

TEST_F(NumberTest, FromDoubleMatchesExactExpansion)
{
    // A fixed seed makes a failure repeatable. The biased exponents drawn below run from 591 to
    // 1441, that is from 2^-432, just under 1e-130, to just above 1e126, so values slightly past
    // both ends can come up too.
    std::mt19937_64 rng(21);
    for (int i = 0; i < 3000; i++) {
        // Exponents across the whole convertible range, and short and long mantissas.
        int e = 591 + static_cast<int>(rng() % (1441 - 591 + 1));
        CodUint64 mant = rng() & ((1ull << 52) - 1);
        if (i % 3 == 0) {
            // Every third value loses a random number of low mantissa bits. A draw of 50 leaves
            // the top two, which makes a short binary fraction whose decimal form ends early and
            // exercises the removal of trailing zeros.
            mant &= ~((1ull << (rng() % 52)) - 1);
        }
        // Builds the double field by field: sign in bit 63, biased exponent from bit 52 up,
        // mantissa below. The biased exponents used are well inside the normal range, so no NaN,
        // infinity or subnormal arises.
        CodUint64 bits = (static_cast<CodUint64>(e) << 52) | mant | ((rng() & 1) << 63);
        double v;
        memcpy(&v, &bits, 8);
        CodNumber n;
        CodResult ret = codNumberFromDouble(&n, v);
        std::string expected = exactHalfUp17(v);
        // An overflow is accepted just at the very top. The bound lies slightly below 1e126
        // because such a value can round up to 1e126 at 17 digits.
        if (ret != 0) {
            EXPECT_EQ(error(), "12 numeric overflow");
            EXPECT_GE(std::fabs(v), 9.99999999999999995e125) << expected;
            continue;
        }
        // A zero is accepted for magnitudes under 1e-129; a larger value that vanished would fail
        // here.
        if (rec(n) == "0E0") {
            EXPECT_LT(std::fabs(v), 1e-129) << expected;
            continue;
        }
        ASSERT_EQ(rec(n), expected) << std::hexfloat << v;
    }
}

// 9007199254740993 is 2^53 + 1, halfway between two doubles, so the tie must go to the even one,
// 9007199254740992. The long 30-digit integer and the values near 1e-130 and 1e125 would expose a
// conversion that rounds more than once on the way.
TEST_F(NumberTest, ToDoubleIsNearest)
{
    struct Case {
        const char* n;
        double v;
    } cases[] = {
        {"0.1", 0.1},
        {"-2.5", -2.5},
        {"1e-30", 1e-30},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"9007199254740993", 9007199254740992.0},
        {"1e125", 1e125},
        {"1e-130", 1e-130},
        {"-0e5", 0.0},
        {"3e-129", 3e-129},
    };
    for (const auto& c : cases) {
        CodNumber n = num(c.n);
        double d = -1;
        ASSERT_EQ(codNumberToDouble(&n, &d), 0) << c.n;
        EXPECT_EQ(d, c.v) << c.n;
        // -0.0 == 0.0 holds, so the comparison above can't see a negative zero; the sign bit is
        // tested separately.
        EXPECT_FALSE(std::signbit(d) && c.v == 0) << c.n;
    }
    // Random numbers against the C library's reading of the same text.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 5000; i++) {
        int digits = 1 + static_cast<int>(rng() % 38);
        std::string s;
        for (int k = 0; k < digits; k++) {
            s += static_cast<char>('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
        }
        int exp = static_cast<int>(rng() % 250) - 129 - digits / 2;
        // Keeps the number below 1e126. With 38 digits and the highest draw the exponent is 101,
        // which would put the value near 1e139, so it is lowered to 88.
        if (exp + digits > 126) {
            exp = 126 - digits;
        }
        std::string text = s + "e" + std::to_string(exp);
        CodNumber n = num(text.c_str());
        double d;
        ASSERT_EQ(codNumberToDouble(&n, &d), 0) << text;
        // Exact equality with no tolerance: glibc's strtod returns the nearest double, so being
        // one unit off in the last place is a failure.
        ASSERT_EQ(d, strtod(text.c_str(), nullptr)) << text;
    }
    CodNumber big = num("1e120");
    float f = 1;
    // Leaving the float range is no error: too large gives an infinity, too small a zero, and that
    // zero is positive even for a negative number.
    ASSERT_EQ(codNumberToFloat(&big, &f), 0);
    EXPECT_EQ(f, std::numeric_limits<float>::infinity());
    CodNumber tiny = num("-1e-60");
    ASSERT_EQ(codNumberToFloat(&tiny, &f), 0);
    EXPECT_EQ(f, 0.0f);
    EXPECT_FALSE(std::signbit(f));
    CodNumber third = num("0.1");
    ASSERT_EQ(codNumberToFloat(&third, &f), 0);
    EXPECT_EQ(f, 0.1f);
}

// A value past the double range (only a record from outside holds one) is an overflow, never an
// infinity; past the float range alone the float is an infinity.
TEST_F(NumberTest, BinaryValuesPastTheDoubleRangeOverflow)
{
    // The rows sit close to the limits. The largest double is about 1.798e308, so 17 times 10^307
    // fits and 18 times 10^307 doesn't. The 128-bit maximum, about 3.4e38, overflows with exponent
    // 300 although 1 with the same exponent is fine, so coefficient and exponent have to be judged
    // together.
    struct Case {
        CodNumber n;
        bool overflows;
        float f;
    } cases[] = {
        {numberOf(1, 400), true, 0},
        {numberOf(18, 307, true), true, 0},
        {numberOf(static_cast<unsigned __int128>(-1), 300), true, 0},
        {numberOf(17, 307), false, std::numeric_limits<float>::infinity()},
        {numberOf(1, 300, true), false, -std::numeric_limits<float>::infinity()},
        {numberOf(1, 38), false, 1e38f},
    };
    for (const Case& c : cases) {
        // Both start at 5, and the failing rows check that they still hold it.
        double d = 5;
        float f = 5;
        if (c.overflows) {
            EXPECT_EQ(codNumberToDouble(&c.n, &d), -1) << c.n.exp;
            EXPECT_EQ(error(), "12 numeric overflow");
            EXPECT_EQ(d, 5);
            EXPECT_EQ(codNumberToFloat(&c.n, &f), -1) << c.n.exp;
            EXPECT_EQ(error(), "12 numeric overflow");
            EXPECT_EQ(f, 5);
        } else {
            ASSERT_EQ(codNumberToDouble(&c.n, &d), 0) << c.n.exp;
            // The double must stay finite even in rows where the float becomes an infinity, which
            // shows that the two limits are applied separately.
            EXPECT_TRUE(std::isfinite(d));
            ASSERT_EQ(codNumberToFloat(&c.n, &f), 0) << c.n.exp;
            EXPECT_EQ(f, c.f) << c.n.exp;
        }
    }
}

// The value is the first argument times two to the second, negated if the third is 1: 3 with -1
// gives 1.5, and 5 with 3 and a sign gives -40. The flag picks the digits kept, 17 for COD_TRUE
// and 9 for COD_FALSE. A zero drops both its sign and its exponent.
TEST_F(NumberTest, Bits2Number)
{
    CodNumber n;
    EXPECT_EQ(bits2Number(0, -5, 1, COD_TRUE, &n), 0);
    EXPECT_EQ(rec(n), "0E0");
    EXPECT_EQ(bits2Number(3, -1, 0, COD_TRUE, &n), 0);
    EXPECT_EQ(rec(n), "15E-1");
    EXPECT_EQ(bits2Number(5, 3, 1, COD_FALSE, &n), 0);
    EXPECT_EQ(rec(n), "-40E0");
    // 2^63 keeps 17 digits: 9223372036854775808 -> 92233720368547758 * 10^2.
    EXPECT_EQ(bits2Number(1ull << 63, 0, 0, COD_TRUE, &n), 0);
    EXPECT_EQ(rec(n), "92233720368547758E2");
    // Nine digits pass unchanged. The ten nines in the next call round to nine digits and carry:
    // 999999999.9 becomes 1000000000 with exponent 1, so the coefficient may end up one digit
    // longer than the limit.
    EXPECT_EQ(bits2Number(999999999, 0, 0, COD_FALSE, &n), 0);
    EXPECT_EQ(rec(n), "999999999E0");
    EXPECT_EQ(bits2Number(9999999999ull, 0, 0, COD_FALSE, &n), 0);
    EXPECT_EQ(rec(n), "1000000000E1");
}

}  // namespace
