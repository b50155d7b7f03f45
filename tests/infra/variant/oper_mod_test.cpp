// Modulo: truncated remainders from the magnitudes, zero divisors giving x or a typed NULL, the
// BIGINT minimum, floating remainders, texts and the second dialect's images.
#include <cmath>
#include <limits>

#include "infra/variant/oper_fixture.h"
#include "variant/var_oper_mod.h"

namespace {

using cmpvals::Values;
using civil::stamp;

// Shortens the table rows. The value is signed, so UINT64_MAX does not fit and goes through
// Values::ubig() instead.
Variant i(unsigned type, long long v)
{
    return Values::integer(type, v);
}

}  // namespace

// The remainder takes the sign of the left operand and ignores that of the right: -7 mod 3 is -1,
// 7 mod -3 is 1, and 200 mod -128 is 72.
TEST_F(OperTest, ModuloEdgeCases)
{
    // In the second dialect this date is the number 20240131, so mod 100 leaves the day 31 and mod
    // 1000 leaves 131. With TIME 10:30, which is 103000, 196 whole multiples are taken off and
    // 52131 remains.
    const CodInt64 day = stamp(2024, 1, 31);
    struct Case {
        bool my;
        // Copied into the environment's promoteNumber for the row. With it set, a pair holding a
        // BIGINT gives a NUMBER: INTEGER 5 mod BIGINT 3 is "NUMBER 2" instead of "BIGINT 2".
        bool promote;
        Variant left;
        // A zero here is not an error. Depending on the pair of types it gives back the left value
        // or a NULL: TINYINT 7 mod TINYINT 0 is "SMALLINT 7", but mod UTINYINT 0 it is "INTEGER
        // NULL".
        Variant right;
        // The type is part of the text even for a NULL, so a NULL of the wrong type fails. It also
        // decides whether a fraction survives: TIME 10:30:15.5 mod INTEGER 100 is "NUMBER 155e-1",
        // but mod UTINYINT 100 it is "BIGINT 15".
        std::string expected;
    } cases[] = {
        {false, false, i(DTYPE_INTEGER, -7), i(DTYPE_INTEGER, 3), "BIGINT -1"},
        {false, false, i(DTYPE_INTEGER, 7), i(DTYPE_INTEGER, -3), "BIGINT 1"},
        {false, false, i(DTYPE_TINYINT, -7), i(DTYPE_TINYINT, 3), "SMALLINT -1"},
        {false, false, i(DTYPE_SMALLINT, -32768), i(DTYPE_SMALLINT, -1), "INTEGER 0"},
        {false, false, i(DTYPE_UTINYINT, 200), i(DTYPE_TINYINT, -128), "INT UNSIGNED 72"},
        {false, false, i(DTYPE_TINYINT, -128), i(DTYPE_UTINYINT, 3), "INTEGER -2"},
        {false, false, i(DTYPE_TINYINT, -100), i(DTYPE_UTINYINT, 200), "INTEGER -100"},
        {false, false, i(DTYPE_BIGINT, INT64_MIN), Values::ubig(UINT64_MAX), "BIGINT -9223372036854775808"},
        {false, false, Values::ubig(UINT64_MAX), i(DTYPE_BIGINT, INT64_MIN), "BIGINT UNSIGNED 9223372036854775807"},
        // zero divisors
        {false, false, i(DTYPE_TINYINT, 7), i(DTYPE_TINYINT, 0), "SMALLINT 7"},
        {false, false, i(DTYPE_TINYINT, 7), i(DTYPE_UTINYINT, 0), "INTEGER NULL"},
        {false, false, i(DTYPE_UTINYINT, 7), i(DTYPE_TINYINT, 0), "INT UNSIGNED NULL"},
        {false, false, i(DTYPE_INTEGER, 7), Values::ubig(0), "BIGINT NULL"},
        {false, false, Values::ubig(5), Values::dbl(0), "DOUBLE NULL"},
        {false, false, i(DTYPE_UTINYINT, 5), Values::flt(0), "FLOAT NULL"},
        {false, false, i(DTYPE_INTEGER, 5), Values::dbl(0), "DOUBLE 5"},
        {false, false, i(DTYPE_UTINYINT, 7), Values::number(0), "NUMBER NULL"},
        {false, false, i(DTYPE_UTINYINT, 7), v_.text(DTYPE_CHAR, "0"), "NUMBER NULL"},
        {false, false, i(DTYPE_INTEGER, 7), Values::number(0), "NUMBER 7"},
        {false, false, Values::number(7), Values::number(0), "NUMBER 7"},
        {false, false, Values::dbl(5.5), Values::dbl(0), "DOUBLE 5.5"},
        {false, false, Values::flt(5.5f), i(DTYPE_UTINYINT, 0), "FLOAT 5.5"},
        {false, false, Values::time(stamp(1970, 1, 1, 10, 30)), i(DTYPE_UTINYINT, 0), "BIGINT NULL"},
        {false, false, i(DTYPE_UTINYINT, 7), Values::time(0), "BIGINT UNSIGNED NULL"},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, day), i(DTYPE_UTINYINT, 0), "BIGINT NULL"},
        // the BIGINT minimum
        {false, false, i(DTYPE_BIGINT, INT64_MIN), i(DTYPE_BIGINT, -1), "BIGINT 0"},
        {false, true, i(DTYPE_BIGINT, INT64_MIN), i(DTYPE_BIGINT, -1), "NUMBER 0"},
        {false, true, i(DTYPE_INTEGER, 5), i(DTYPE_BIGINT, 3), "NUMBER 2"},
        {false, false, i(DTYPE_INTEGER, 5), i(DTYPE_BIGINT, 3), "BIGINT 2"},
        {false, true, i(DTYPE_BIGINT, 5), i(DTYPE_BIGINT, 0), "NUMBER 5"},
        // floating values, numbers, texts, times
        {false, false, Values::flt(5.5f), Values::flt(2), "FLOAT 1.5"},
        {false, false, Values::dbl(-5.5), Values::dbl(2), "DOUBLE -1.5"},
        {false, false, Values::number(75, -1), Values::number(2), "NUMBER 15e-1"},
        {false, false, Values::number(75, -1, true), i(DTYPE_UBIGINT, 2), "NUMBER -15e-1"},
        {false, false, v_.text(DTYPE_CHAR, "10"), i(DTYPE_INTEGER, 4), "NUMBER 2"},
        {false, false, v_.text(DTYPE_NVARCHAR, "-10"), v_.text(DTYPE_VARCHAR, "4"), "NUMBER -2"},
        {false, false, v_.text(DTYPE_CHAR, "10"), Values::dbl(4), "DOUBLE 2"},
        {false, false, Values::time(stamp(1970, 1, 1, 10, 30, 15, 500000)), i(DTYPE_INTEGER, 100), "NUMBER 155e-1"},
        {false, false, Values::time(stamp(1970, 1, 1, 10, 30, 15, 500000)), i(DTYPE_UTINYINT, 100), "BIGINT 15"},
        {false, false, Values::ubig(1000000), Values::time(stamp(1970, 1, 1, 10, 30)), "BIGINT UNSIGNED 73000"},
        {false, false, Values::time(stamp(1970, 1, 1, 10, 30)), Values::dbl(7), "DOUBLE 2"},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5)), i(DTYPE_UTINYINT, 100),
         "BIGINT 5"},
        {false, false, i(DTYPE_UTINYINT, 200), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5)),
         "BIGINT UNSIGNED 200"},
        // the second dialect
        {true, false, Values::stamp(DTYPE_DATE, day), i(DTYPE_INTEGER, 100), "BIGINT 31"},
        {true, false, Values::stamp(DTYPE_DATE, day), i(DTYPE_INTEGER, 0), "BIGINT 20240131"},
        {true, false, Values::stamp(DTYPE_DATE, day), i(DTYPE_UTINYINT, 0), "BIGINT NULL"},
        {true, false, i(DTYPE_UTINYINT, 200), Values::stamp(DTYPE_DATE, day), "BIGINT UNSIGNED 200"},
        {true, false, i(DTYPE_INTEGER, -5), Values::stamp(DTYPE_DATE, day), "BIGINT -5"},
        {true, true, Values::stamp(DTYPE_DATE, day), i(DTYPE_BIGINT, 100), "NUMBER 31"},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.bits(100), "BIGINT 31"},
        {true, true, v_.bits(100), Values::stamp(DTYPE_DATE, day), "NUMBER 1e2"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::flt(0), "DOUBLE 20240131"},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.text(DTYPE_VARCHAR, "1000"), "DOUBLE 131"},
        {true, false, Values::stamp(DTYPE_DATE, day), myHost_.inRowLob(DTYPE_CLOB, "1000"), "DOUBLE 131"},
        {true, false, myHost_.inRowLob(DTYPE_CLOB, "10"), v_.raw("4"), "DOUBLE 2"},
        {true, false, v_.raw("10"), myHost_.inRowLob(DTYPE_BLOB, "4"), "DOUBLE 2"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::time(stamp(1970, 1, 1, 10, 30)), "NUMBER 52131"},
        {true, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5, 500000)), i(DTYPE_INTEGER, 1000),
         "NUMBER 4055e-1"},
        {true, false, Values::flt(2.5f), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5, 500000)),
         "DOUBLE 2.5"},
        // the stamp's fraction takes part: yyyymmddhhmmss.5 with FLOAT 1 leaves 0.5
        {true, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5, 500000)), Values::flt(1), "DOUBLE 0.5"},
        {true, false, Values::dbl(20240102030406.0), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5, 500000)),
         "DOUBLE 0.5"},
        {true, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5, 500000)), v_.text(DTYPE_CHAR, "1000"),
         "DOUBLE 405.5"},
        {true, false, v_.raw("7.5"), i(DTYPE_INTEGER, 2), "DOUBLE 1.5"},
        {false, false, Values::stamp(DTYPE_DATE, day), i(DTYPE_INTEGER, 100), "E7"},
    };
    for (Case& c : cases) {
        VariantEnv* e = c.my ? myEnv() : env();
        // Has to be set before the run, because the entry takes its result type from this flag as
        // well as from the operand types.
        e->promoteNumber = c.promote;
        const CodUint32 level = e->stack->pushOffset;
        EXPECT_EQ(run(varMod, e, c.left, c.right), c.expected) << show(c.left) << " mod " << show(c.right);
        // Must hold for the rows giving NULL and the failing one too, so no way out of varMod may
        // leave a temporary on the stack.
        EXPECT_EQ(e->stack->pushOffset, level);
        // Cleared after the row, so that the setting does not outlast the row that asked for it.
        e->promoteNumber = COD_FALSE;
    }
}

// Every pair of small and extreme integers against the exact truncated remainder.
TEST_F(OperTest, IntegerRemaindersAreTruncatedFromTheMagnitudes)
{
    // Zero, both units, small values of either sign, and the bounds of TINYINT and BIGINT. All of
    // them run as BIGINT, so the extremes meet each other as well as the small values.
    const long long values[] = {0, 1, -1, 3, -3, 7, -7, 127, -128, INT64_MAX, INT64_MIN};
    for (long long x : values) {
        for (long long y : values) {
            Variant a = i(DTYPE_BIGINT, x);
            Variant b = i(DTYPE_BIGINT, y);
            // Worked out in 128 bits because INT64_MIN % -1 overflows in 64, although the
            // remainder is simply 0. The operator % itself truncates toward zero, which is the
            // rule wanted here, and a zero divisor is kept away from it and expected to give back
            // x.
            const __int128 r = y == 0 ? x : static_cast<__int128>(x) % y;
            // Narrowing to 64 bits loses nothing, since a remainder is never larger in magnitude
            // than x. The expected type holds while promoteNumber is off; with it on, these pairs
            // would give NUMBER.
            EXPECT_EQ(run(varMod, env(), a, b), "BIGINT " + std::to_string(static_cast<long long>(r)))
                << x << " mod " << y;
        }
    }
}

// Covers more than the tag: first NaN results, then texts that are not numbers, then the result
// type worked out without any values.
TEST_F(OperTest, ModuloTagsTheRightOperandForTextThatIsNotANumber)
{
    // NaN and infinities as fmod gives them; a NaN divisor is not a zero one
    for (auto [x, y] : {std::pair{static_cast<double>(INFINITY), 2.0}, std::pair{5.0, std::nan("")}}) {
        Variant a = Values::dbl(x);
        Variant b = Values::dbl(y);
        Variant res;
        ASSERT_EQ(varMod(env(), &a, &b, &res), 0);
        // Any NaN will do, whatever its sign bit, unlike the 0 / 0 check of the division tests.
        // Had the NaN divisor been taken for zero, the second pair would have given 5.
        EXPECT_TRUE(std::isnan(res.vDouble));
    }

    Variant abc = v_.text(DTYPE_CHAR, "abc");
    Variant four = i(DTYPE_INTEGER, 4);
    // Both orders are tried, and the tag has to name the right operand even when the bad text
    // stands on the left.
    expectFailures(varMod, {{&abc, &four}, {&four, &abc}}, true);
    DataType out;
    // varGetModDataType() follows the same flag as varMod, so the type announced for a pair
    // matches the one its result carries: NUMBER with the flag on, BIGINT with it off.
    env()->promoteNumber = COD_TRUE;
    ASSERT_EQ(varGetModDataType(env(), DTYPE_INTEGER, DTYPE_BIGINT, &out), 0);
    EXPECT_EQ(out, DTYPE_NUMBER);
    env()->promoteNumber = COD_FALSE;
    ASSERT_EQ(varGetModDataType(env(), DTYPE_INTEGER, DTYPE_BIGINT, &out), 0);
    EXPECT_EQ(out, DTYPE_BIGINT);
    // An unknown operand type makes the result type unknown, and the call still succeeds. The
    // variable holds BIGINT from the call before, so the check also proves that it was written.
    ASSERT_EQ(varGetModDataType(env(), DTYPE_UNKNOWN, DTYPE_BOOL, &out), 0);
    EXPECT_EQ(out, DTYPE_UNKNOWN);
    // The previous call left DTYPE_UNKNOWN here, which is also the next expected answer. Without
    // another value first, a call that wrote nothing would pass.
    out = DTYPE_BIGINT;
    ASSERT_EQ(varGetModDataType(myEnv(), DTYPE_DATE, DTYPE_UNKNOWN, &out), 0);
    EXPECT_EQ(out, DTYPE_UNKNOWN);
}

TEST_F(OperTest, DecimalRemaindersMatchTheDecimalOracle)
{
    // Ten lines must have been read from oper_mod.txt, so a data file cut short fails; adding a
    // line there means raising this number.
    EXPECT_EQ(checkOracle("mod", varMod), 10);
}
