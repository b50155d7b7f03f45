// Negation and ROUND: widening, the BIGINT minimum, signed zeros, texts, the types without a
// negation, ROUND's NULL rules, its rounding per value type and its dropped rounding errors.
#include <cmath>
#include <cstring>
#include <limits>

#include "error/oxi_oxs_errors.h"
#include "infra/variant/oper_fixture.h"
#include "variant/var_oper_neg.h"

namespace {

using cmpvals::Values;

// ROUND takes its digits as an INTEGER; the tables show that a SMALLINT there is answered with E7
// unless a NULL is involved.
Variant digits(CodInt32 n)
{
    return Values::integer(DTYPE_INTEGER, n);
}

}  // namespace

// Each row negates one value. The signed integers go up one width because the minimum has no
// positive partner in its own type: -(-128) is 128, which needs a SMALLINT. BIGINT has no wider
// integer, so its minimum wraps back to itself unless promotion is on.
TEST_F(OperTest, NegationWidensAndKeepsZeroPositive)
{
    struct Case {
        // Changes the result for BIGINT alone among the rows: there the result becomes a NUMBER,
        // even for 0, while INTEGER 7 still gives BIGINT -7.
        bool promote;
        Variant value;
        // E4337 marks a type without a negation. A NULL is answered before that rule, since a NULL
        // UTINYINT comes back as a NULL of its own type while a UTINYINT 5 fails.
        std::string expected;
    } cases[] = {
        {false, Values::integer(DTYPE_TINYINT, -128), "SMALLINT 128"},
        {false, Values::integer(DTYPE_SMALLINT, -32768), "INTEGER 32768"},
        {false, Values::integer(DTYPE_INTEGER, INT32_MIN), "BIGINT 2147483648"},
        {false, Values::integer(DTYPE_BIGINT, INT64_MIN), "BIGINT -9223372036854775808"},
        {false, Values::integer(DTYPE_BIGINT, 5), "BIGINT -5"},
        {true, Values::integer(DTYPE_BIGINT, INT64_MIN), "NUMBER 9223372036854775808"},
        {true, Values::integer(DTYPE_BIGINT, 0), "NUMBER 0"},
        {true, Values::integer(DTYPE_INTEGER, 7), "BIGINT -7"},
        {false, Values::number(0), "NUMBER 0"},
        {false, Values::number(15, -1), "NUMBER -15e-1"},
        {false, Values::number(15, -1, true, DTYPE_NUMERIC_FLOAT), "NUMBER 15e-1"},
        {false, Values::flt(1.5f), "FLOAT -1.5"},
        {false, Values::dbl(-2), "DOUBLE 2"},
        {false, v_.text(DTYPE_VARCHAR, "12.5"), "NUMBER -125e-1"},
        {false, v_.text(DTYPE_NCHAR, "-3"), "NUMBER 3"},
        {false, v_.text(DTYPE_CHAR, "0"), "NUMBER 0"},
        {false, v_.text(DTYPE_VARCHAR, "abc"), "E8"},
        {false, Values::integer(DTYPE_UTINYINT, 5), "E4337"},
        {false, Values::ubig(1), "E4337"},
        {false, Values::stamp(DTYPE_DATE, 0), "E4337"},
        {false, Values::ym(1), "E4337"},
        {false, Values::typed(DTYPE_UNKNOWN), "E4337"},
        {false, Values::typed(DTYPE_RECORD), "E4337"},
        {false, Values::null(DTYPE_UTINYINT), "TINYINT UNSIGNED NULL"},
        {false, Values::null(DTYPE_NUMBER), "NUMBER NULL"},
    };
    for (Case& c : cases) {
        env()->promoteNumber = c.promote;
        Variant res;
        // The result is filled with junk so that a field varNeg forgets to write, such as the type
        // or the NULL flag, cannot look right by chance.
        memset(&res, 0xA5, sizeof res);
        // Cleared first so that a code read after a failure belongs to this call.
        codCleanError();
        alignas(8) Variant value = c.value; // a text's value area is read as 8-aligned
        const CodResult rc = varNeg(env(), &value, &res);
        const std::string got = rc == 0 ? show(res) : "E" + std::to_string(codGetErrorCode());
        EXPECT_EQ(got, c.expected) << show(c.value);
        // Checks the sign field itself, beside the text, for the rows whose NUMBER is zero: the
        // plain 0, the text "0" and the promoted BIGINT 0.
        if (rc == 0 && res.type == DTYPE_NUMBER && !res.isNull) {
            EXPECT_FALSE(coefficientOf(res.vNumber) == 0 && res.vNumber.sign != 0) << "zero is positive";
        }
        codCleanError();
        env()->promoteNumber = COD_FALSE;
    }
    // A floating zero does take the minus sign, unlike the NUMBER zero above. The sign bit is read
    // because -0 compares equal to 0.
    Variant zero = Values::dbl(0);
    Variant res;
    ASSERT_EQ(varNeg(env(), &zero, &res), 0);
    EXPECT_TRUE(std::signbit(res.vDouble)) << "-DOUBLE 0 is -0";
    Variant nan = Values::flt(std::nanf(""));
    ASSERT_EQ(varNeg(env(), &nan, &res), 0);
    // The NaN is compared as integers, since two NaNs are never equal as floats. The exclusive or
    // leaves exactly the bits that changed.
    CodUint32 in;
    CodUint32 out;
    memcpy(&in, &nan.vFloat, 4);
    memcpy(&out, &res.vFloat, 4);
    EXPECT_EQ(in ^ out, 0x80000000u) << "only the sign bit changes";
    // Repeats a failing row of the table to check the return value, the named error code and the
    // message.
    Variant u = Values::integer(DTYPE_UTINYINT, 5);
    EXPECT_EQ(varNeg(env(), &u, &res), -1);
    expectError(ERR_OXS_VERIFY_INVALID_NEGATIVE, "invalid negative expression");
}

// Asks for the result type without a value. The answers agree with the types varNeg returned
// above, for example SMALLINT for TINYINT, and NUMBER for BIGINT under promotion.
TEST_F(OperTest, NegationDataTypes)
{
    struct Case {
        bool promote;
        DataType type;
        int expected; // -1: error 4337
    } cases[] = {
        {false, DTYPE_TINYINT, DTYPE_SMALLINT},
        {false, DTYPE_INTEGER, DTYPE_BIGINT},
        {false, DTYPE_BIGINT, DTYPE_BIGINT},
        {true, DTYPE_BIGINT, DTYPE_NUMBER},
        {false, DTYPE_FLOAT, DTYPE_FLOAT},
        {false, DTYPE_NUMERIC_FLOAT, DTYPE_NUMBER},
        {false, DTYPE_NVARCHAR, DTYPE_NUMBER},
        {false, DTYPE_UNKNOWN, -1},
        {false, DTYPE_UBIGINT, -1},
        {false, DTYPE_DS_INTERVAL, -1},
        {false, static_cast<DataType>(41), -1},
    };
    for (const Case& c : cases) {
        env()->promoteNumber = c.promote;
        // A marker that no row expects. After a failure it must still be there, which shows that
        // the output is left alone on error.
        DataType out = static_cast<DataType>(77);
        const CodResult rc = varGetNegDataType(env(), c.type, &out);
        if (c.expected < 0) {
            EXPECT_EQ(rc, -1) << c.type;
            EXPECT_EQ(out, 77);
            expectError(ERR_OXS_VERIFY_INVALID_NEGATIVE, "invalid negative expression");
        } else {
            EXPECT_EQ(rc, 0) << c.type;
            EXPECT_EQ(out, c.expected) << c.type;
        }
        env()->promoteNumber = COD_FALSE;
    }
}

// Halves are rounded away from zero: 2.345 to two digits is 2.35 and -0.5 to none is -1. Negative
// digits round left of the point, so 1250 with -2 becomes 1300. Signed integers widen as in the
// negation, unsigned ones become BIGINT UNSIGNED, and numbers, floats and texts become NUMBER.
TEST_F(OperTest, RoundByValueType)
{
    struct Case {
        // INT64_MAX rounded to tens is 9223372036854775810, three above the BIGINT range. Without
        // promotion that is E13, with it the NUMBER 922337203685477581e1.
        bool promote;
        Variant value;
        // A NULL on either side gives a NULL typed as the digits, whatever the value's type. CHAR
        // and NCHAR texts are still converted first, so "abc" with NULL digits fails with E8,
        // while the VARCHAR "abc" gives the NULL.
        Variant n;
        std::string expected;
    } cases[] = {
        {false, Values::number(2345, -3), digits(2), "NUMBER 235e-2"},
        {false, Values::number(4, -3), digits(0), "NUMBER 0"},
        {false, Values::number(5, -2, true), digits(0), "NUMBER 0"},
        {false, Values::number(5, -1, true), digits(0), "NUMBER -1"},
        {false, Values::number(999), digits(1), "NUMBER 999"},
        {false, Values::number(999), digits(-1), "NUMBER 1e3"},
        {false, Values::number(0), digits(-3), "NUMBER 0"},
        {false, Values::number(15, -1, false, DTYPE_NUMERIC_FLOAT), digits(0), "NUMBER 2"},
        {false, Values::integer(DTYPE_INTEGER, 1250), digits(-2), "BIGINT 1300"},
        {false, Values::integer(DTYPE_INTEGER, -1250), digits(-2), "BIGINT -1300"},
        {false, Values::integer(DTYPE_TINYINT, 127), digits(-1), "SMALLINT 130"},
        {false, Values::integer(DTYPE_SMALLINT, -32768), digits(-4), "INTEGER -30000"},
        {false, Values::integer(DTYPE_INTEGER, 17), digits(3), "BIGINT 17"},
        {false, Values::integer(DTYPE_INTEGER, 17), digits(-5), "BIGINT 0"},
        {false, Values::integer(DTYPE_INTEGER, 0), digits(-1), "BIGINT 0"},
        {false, Values::integer(DTYPE_BIGINT, INT64_MAX), digits(-1), "E13"},
        {true, Values::integer(DTYPE_BIGINT, INT64_MAX), digits(-1), "NUMBER 922337203685477581e1"},
        {true, Values::integer(DTYPE_BIGINT, 5), digits(2), "NUMBER 5"},
        {false, Values::dbl(2.5), digits(0), "NUMBER 3"},
        {false, Values::dbl(0.0004), digits(-1), "NUMBER 0"},
        {false, Values::dbl(0), digits(2), "NUMBER 0"},
        // -1.255 is -1.25499999999999989... as a double
        {false, Values::dbl(-1.255), digits(2), "NUMBER -125e-2"},
        {false, Values::flt(2.5f), digits(0), "NUMBER 3"},
        {false, Values::flt(1234.5f), digits(-2), "NUMBER 12e2"},
        {false, Values::dbl(INFINITY), digits(0), "E12"},
        {false, Values::dbl(std::nan("")), digits(0), "E8"},
        {false, v_.text(DTYPE_VARCHAR, "2.345"), digits(2), "NUMBER 235e-2"},
        {false, v_.text(DTYPE_NVARCHAR, "-7.5"), digits(0), "NUMBER -8"},
        {false, v_.text(DTYPE_CHAR, "abc"), digits(0), "E8"},
        // unsigned values round as the signed ones do
        {false, Values::integer(DTYPE_UINTEGER, 1250), digits(-2), "BIGINT UNSIGNED 1300"},
        {false, Values::integer(DTYPE_UTINYINT, 5), digits(-1), "BIGINT UNSIGNED 10"},
        {false, Values::integer(DTYPE_UTINYINT, 4), digits(-1), "BIGINT UNSIGNED 0"},
        {false, Values::integer(DTYPE_USMALLINT, 7), digits(1), "BIGINT UNSIGNED 7"},
        {false, Values::ubig(UINT64_MAX), digits(-1), "E13"},
        {false, Values::number(15, -1), Values::integer(DTYPE_SMALLINT, 0), "E7"},
        {false, Values::integer(DTYPE_UTINYINT, 1), Values::typed(41), "E7"},
        // NULL rules: typed as the digits
        {false, Values::null(DTYPE_NUMBER), digits(2), "INTEGER NULL"},
        {false, Values::number(15, -1), Values::null(DTYPE_INTEGER), "INTEGER NULL"},
        {false, Values::stamp(DTYPE_DATE, 0), Values::null(DTYPE_SMALLINT), "SMALLINT NULL"},
        {false, v_.text(DTYPE_CHAR, "abc"), Values::null(DTYPE_INTEGER), "E8"},
        {false, v_.text(DTYPE_NCHAR, "abc"), Values::null(DTYPE_INTEGER), "E8"},
        {false, v_.text(DTYPE_CHAR, "1.5"), Values::null(DTYPE_INTEGER), "INTEGER NULL"},
        {false, v_.text(DTYPE_VARCHAR, "abc"), Values::null(DTYPE_INTEGER), "INTEGER NULL"},
    };
    for (Case& c : cases) {
        // The rounding must not depend on the dialect, so both environments are held to the same
        // text.
        for (VariantEnv* e : {env(), myEnv()}) {
            e->promoteNumber = c.promote;
            // Kept to prove that the operand is not changed: after the call it must match this
            // copy byte for byte.
            const Variant before = c.value;
            EXPECT_EQ(run(varRoundNumber, e, c.value, c.n), c.expected)
                << "ROUND(" << show(c.value) << ", " << show(c.n) << ")";
            EXPECT_EQ(memcmp(&before, &c.value, sizeof before), 0);
            e->promoteNumber = COD_FALSE;
        }
    }
    // The same pair is an E7 row in the table; the message names the value's type first and the
    // digits' type second.
    Variant v = Values::number(15, -1);
    Variant n = Values::integer(DTYPE_SMALLINT, 0);
    Variant res;
    EXPECT_EQ(varRoundNumber(env(), &v, &n, &res), -1);
    expectError(ERR_CMM_NO_OPERATOR_METHOD, "no round method for NUMBER SMALLINT");
}

// A rounding that does not fit is dropped: the caller sees no error and the fallback value.
TEST_F(OperTest, RoundDropsTheRoundingsOwnErrors)
{
    Variant v = Values::number(5, -1);
    // So many digits cannot be rounded to, and 0.5 comes back unchanged as the fallback for a
    // NUMBER.
    Variant n = digits(INT32_MAX);
    Variant res;
    // Without this, a code left by an earlier call would fail the check that the error state is
    // empty afterwards.
    codCleanError();
    ASSERT_EQ(varRoundNumber(env(), &v, &n, &res), 0);
    EXPECT_EQ(show(res), "NUMBER 5e-1");
    EXPECT_EQ(codGetErrorCode(), 0);
    v = Values::integer(DTYPE_INTEGER, 5);
    // The other extreme, on an integer: the fallback is 0, which is also what 5 rounds to at such
    // a high power of ten.
    n = digits(INT32_MIN);
    ASSERT_EQ(varRoundNumber(env(), &v, &n, &res), 0);
    EXPECT_EQ(show(res), "BIGINT 0");
    EXPECT_EQ(codGetErrorCode(), 0);
}

// A rounding that carries to 10^126 leaves the number's range: numeric overflow, as for any other
// decimal result there.
TEST_F(OperTest, RoundPastTheNumberRangeIsAnOverflow)
{
    // Followed by e88 these 38 digits make the value just below 10^126. Rounded at 10^125 it
    // carries to 10^126 and fails; rounded at 10^88 no digit is lost and it passes.
    const std::string nines(38, '9');
    struct Case {
        Variant value;
        CodInt32 n;
        // The pairs lie on both sides of a half: 9.5e125 rounded at 10^126 goes up and overflows,
        // while -4.9e125 goes to 0. 9.4e125 rounded at 10^125 becomes 9e125 and stays in range.
        std::string expected;
    } cases[] = {
        {decimal(nines + "e88"), -125, "E12"},
        {decimal("-" + nines + "e88"), -126, "E12"},
        {decimal("95e124"), -126, "E12"},
        {v_.text(DTYPE_VARCHAR, "-9.99e125"), -125, "E12"},
        {v_.text(DTYPE_NCHAR, "9.5e125"), -126, "E12"},
        {Values::dbl(9.99e125), -125, "E12"},
        // roundings that stay in range
        {decimal(nines + "e88"), -88, "NUMBER " + nines + "e88"},
        {decimal("94e124"), -125, "NUMBER 9e125"},
        {decimal("-49e124"), -126, "NUMBER 0"},
        {Values::dbl(9.4e125), -125, "NUMBER 9e125"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(run(varRoundNumber, env(), c.value, digits(c.n)), c.expected) << show(c.value) << ", " << c.n;
    }
}

TEST_F(OperTest, RoundedNumbersMatchTheDecimalOracle)
{
    // The decimal cases must yield exactly 11, so an empty run cannot pass.
    EXPECT_EQ(checkOracle("round", varRoundNumber), 11);
}
