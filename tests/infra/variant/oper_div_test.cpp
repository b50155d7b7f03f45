// Division and integer division: decimal quotients against the decimal oracle, zero divisors by
// kind of quotient, intervals, time of day, the second dialect's images and LOB dividends, and the
// truncating cells of integer division.
#include <cmath>
#include <cstring>

#include "infra/variant/oper_fixture.h"
#include "variant/var_oper_div.h"
#include "variant/var_oper_mul.h"

namespace {

using cmpvals::Values;
using civil::stamp;

// One hour in microseconds, the unit in which the DAY TO SECOND intervals here are counted, so 7 *
// kHour / 2 is three and a half hours.
constexpr CodInt64 kHour = 3600 * civil::kUsPerSec;

}  // namespace

// The quotients come from the data file oper_div.txt, which checkOracle() feeds through varDiv in
// the first dialect. Results are compared as canonical NUMBER text, so both the digits and the
// exponent have to agree.
TEST_F(OperTest, DecimalQuotientsMatchTheDecimalOracle)
{
    // The number is the count of lines read. It keeps a truncated data file from passing
    // unnoticed, and it has to change together with the file.
    EXPECT_EQ(checkOracle("div", varDiv), 20);
}

// Runs a table of pairs through varDiv, then tests 0 / 0 apart from it, because a NaN has to be
// compared by its bits and not by its printed form.
TEST_F(OperTest, DivisionEdgeCases)
{
    // A double NaN with the sign bit clear and just the top fraction bit set. The sign matters: on
    // x86 the hardware's own 0.0 / 0.0 has it set, so a plain division would not give these bits
    // there.
    const CodInt64 nanBits = 0x7FF8000000000000LL;
    // A zero divisor is judged by the kind of quotient: an exact or interval quotient fails with
    // E11, while a floating one becomes an infinity. TIME 10:30:15 over DOUBLE 0 is therefore
    // "DOUBLE inf", but TINYINT 2 over TIME 0 is E11.
    struct Case {
        // Chooses the host: true runs the row in the second dialect, where a DATE takes part as
        // the number yyyymmdd. 2024-01-01 over 100 is then 20240101 / 100, printed as 20240101e-2.
        bool my;
        // Times of day and timestamps divide as their digit images: 10:30:15 is 103015, and half
        // of it is 51507.5. Interval quotients drop their fraction toward zero, so -18 months over
        // 4 give -4 and not -5.
        Variant left;
        // The divisor's type also sets the precision. 20240101 lies above 2^24, where FLOAT holds
        // just even integers, so DATE over FLOAT 4 works on 20240100 and gives 5060025 instead of
        // 5060025.25.
        Variant right;
        // Either the text show() gives, an exact error code such as "E11", or a bare "E" for a
        // failure whose code is left open.
        std::string expected;
    } cases[] = {
        {false, Values::flt(1), Values::integer(DTYPE_INTEGER, 0), "FLOAT inf"},
        {false, Values::flt(-1), Values::integer(DTYPE_INTEGER, 0), "FLOAT -inf"},
        {false, Values::dbl(-0.0), Values::dbl(5), "DOUBLE 0"},
        {false, Values::flt(7), Values::integer(DTYPE_INTEGER, 2), "FLOAT 3.5"},
        {false, Values::integer(DTYPE_INTEGER, 1), Values::dbl(4), "DOUBLE 0.25"},
        {false, v_.text(DTYPE_CHAR, "1"), Values::flt(4), "FLOAT 0.25"},
        {false, Values::ym(18), Values::integer(DTYPE_TINYINT, 4), "INTERVAL YEAR TO MONTH 4"},
        {false, Values::ym(-18), Values::integer(DTYPE_TINYINT, 4), "INTERVAL YEAR TO MONTH -4"},
        {false, Values::ym(18), Values::dbl(0), "E11"},
        {false, Values::ym(18), Values::number(0), "E11"},
        {false, Values::ym(18), Values::dbl(NAN), "E8"},
        {false, Values::ym(18), Values::dbl(INFINITY), "E12"},
        {false, Values::ym(2000000000), Values::dbl(0.5), "E8"},
        {false, Values::dsi(7 * kHour), Values::flt(2), "INTERVAL DAY TO SECOND " + std::to_string(7 * kHour / 2)},
        {false, Values::dsi(10), v_.text(DTYPE_NVARCHAR, "3"), "INTERVAL DAY TO SECOND 3"},
        {false, Values::time(stamp(1970, 1, 1, 10, 30, 15)), Values::integer(DTYPE_TINYINT, 2), "NUMBER 515075e-1"},
        {false, Values::integer(DTYPE_TINYINT, 2), Values::time(0), "E11"},
        {false, Values::time(stamp(1970, 1, 1, 10, 30, 15)), Values::dbl(0), "DOUBLE inf"},
        {false, Values::time(stamp(1970, 1, 1, 10, 30, 15)), v_.text(DTYPE_VARCHAR, "2"), "DOUBLE 51507.5"},
        {false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30, 0, 500000)),
         Values::integer(DTYPE_UTINYINT, 10), "NUMBER 202401151030005e-2"},
        // the second dialect
        {true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), Values::integer(DTYPE_INTEGER, 100), "NUMBER 20240101e-2"},
        {true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), v_.bits(100), "NUMBER 20240101e-2"},
        {true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), Values::integer(DTYPE_INTEGER, 0), "E11"},
        {true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)),
         Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1)), "NUMBER 1e-6"},
        {true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), Values::flt(4), "DOUBLE 5060025"}, // in single precision
        {true, Values::dbl(20240101), Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), "DOUBLE 1"},
        {true, v_.text(DTYPE_VARCHAR, "40480202"), Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), "DOUBLE 2"},
        {true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), Values::dbl(0), "DOUBLE inf"},
        {true, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30, 0, 500000)), Values::dbl(1),
         "DOUBLE 20240115103000.5"},
        {true, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30, 0, 500000)), v_.text(DTYPE_CHAR, "1"),
         "DOUBLE 20240115103000"},
        {true, v_.raw("7"), Values::integer(DTYPE_INTEGER, 2), "DOUBLE 3.5"},
        {true, Values::integer(DTYPE_INTEGER, 7), v_.raw("2"), "DOUBLE 3.5"},
        {true, myHost_.inRowLob(DTYPE_CLOB, "9"), v_.raw("2"), "DOUBLE 4.5"},
        {true, v_.raw("9"), myHost_.inRowLob(DTYPE_BLOB, "2"), "DOUBLE 4.5"},
        {true, myHost_.inRowLob(DTYPE_CLOB, "40480202"), Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), "DOUBLE 2"},
        {true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), myHost_.inRowLob(DTYPE_CLOB, "x"), "E"},
    };
    for (Case& c : cases) {
        VariantEnv* e = c.my ? myEnv() : env();
        // Taken afresh for each row, so that a temporary left on the work stack is reported at the
        // row that left it. Failing rows are held to the same rule.
        const CodUint32 level = e->stack->pushOffset;
        const std::string got = run(varDiv, e, c.left, c.right);
        // A bare "E" compares the first character alone; the CLOB "x" row uses it, since that text
        // is not a number.
        if (c.expected == "E") {
            EXPECT_EQ(got.substr(0, 1), "E") << show(c.left) << " / " << show(c.right);
        } else {
            // Floating results are printed with enough digits to tell neighbouring values apart,
            // so equal text means equal value. The sign of zero shows as well: -0.0 / 5 must print
            // "0" and not "-0".
            EXPECT_EQ(got, c.expected) << show(c.left) << " / " << show(c.right);
        }
        EXPECT_EQ(e->stack->pushOffset, level) << "the work stack is back at its level";
    }
    // 0 / 0 in floating point is the canonical quiet NaN, not an error
    for (Entry entry : {varDiv, varDivTrunc}) {
        // A DOUBLE zero over an integer zero: one floating operand is enough to make the quotient
        // floating, so this succeeds where two integers would fail.
        Variant zero = Values::dbl(0);
        Variant tiny = Values::integer(DTYPE_TINYINT, 0);
        Variant res;
        ASSERT_EQ(entry(env(), &zero, &tiny, &res), 0);
        CodInt64 bits;
        // The bits are copied out because a NaN compares unequal even to itself.
        memcpy(&bits, &res.vDouble, sizeof bits);
        EXPECT_EQ(bits, nanBits);
        // Zeros of opposite sign, to show that the sign of an operand does not reach the NaN.
        Variant f = Values::flt(-0.0f);
        Variant g = Values::flt(0.0f);
        ASSERT_EQ(entry(env(), &f, &g, &res), 0);
        CodUint32 fbits;
        memcpy(&fbits, &res.vFloat, sizeof fbits);
        // The FLOAT counterpart of nanBits: sign clear, exponent all ones, top fraction bit set.
        EXPECT_EQ(fbits, 0x7FC00000u);
    }
}

TEST_F(OperTest, DivisionTagsTheRightOperandForTextThatIsNotANumber)
{
    Variant bad = v_.text(DTYPE_VARCHAR, "x1");
    Variant one = Values::number(1);
    Variant ym = Values::ym(12);
    Variant res;
    // The second pair is the telling one, with the bad text on the left and the tag still expected
    // on the right. expectFailures() clears the tag before each call, so one left by an earlier
    // pair cannot satisfy the check.
    expectFailures(varDiv, {{&one, &bad}, {&bad, &one}, {&ym, &bad}}, true);
    // This text does convert, so the failure has to come from the division and not from the
    // conversion.
    Variant zero = v_.text(DTYPE_VARCHAR, "0");
    EXPECT_EQ(varDiv(env(), &one, &zero, &res), -1);
    expectError(ERR_CMM_DIVISION_BY_ZERO, "divided by zero");
}

// Integer pairs give a wider type than their operands, since the minimum over -1 does not fit the
// original one: TINYINT -128 / -1 is SMALLINT 128, and for BIGINT the quotient becomes a NUMBER.
// Fractions are cut toward zero, so 7 over -2 is -3, not -4.
TEST_F(OperTest, IntegerDivisionTruncatesItsOwnCells)
{
    // 24 hours over 7 hours is 3.43, which gives the BIGINT 3 expected below.
    const CodInt64 day = 24 * kHour;
    // There is no dialect flag, because every row must give the same text in both dialects.
    struct Case {
        Variant left;
        Variant right;
        std::string expected;
    } cases[] = {
        {Values::integer(DTYPE_TINYINT, -128), Values::integer(DTYPE_TINYINT, -1), "SMALLINT 128"},
        {Values::integer(DTYPE_SMALLINT, 7), Values::integer(DTYPE_TINYINT, -2), "INTEGER -3"},
        {Values::integer(DTYPE_SMALLINT, -32768), Values::integer(DTYPE_SMALLINT, -1), "INTEGER 32768"},
        {Values::integer(DTYPE_INTEGER, INT32_MIN), Values::integer(DTYPE_INTEGER, -1), "BIGINT 2147483648"},
        {Values::integer(DTYPE_TINYINT, -7), Values::integer(DTYPE_BIGINT, 2), "BIGINT -3"},
        {Values::integer(DTYPE_BIGINT, -7), Values::integer(DTYPE_BIGINT, 2), "NUMBER -3"},
        {Values::integer(DTYPE_BIGINT, 6), Values::integer(DTYPE_INTEGER, -3), "NUMBER -2"},
        {Values::integer(DTYPE_BIGINT, INT64_MIN), Values::integer(DTYPE_TINYINT, -1), "NUMBER 9223372036854775808"},
        {Values::ym(18), Values::ym(4), "BIGINT 4"},
        {Values::ym(-18), Values::ym(4), "BIGINT -4"},
        {Values::dsi(day), Values::dsi(7 * kHour), "BIGINT 3"},
        {Values::ym(INT32_MIN), Values::ym(-1), "E8"},
        {Values::dsi(INT64_MIN), Values::dsi(-1), "E8"},
        {Values::ym(1), Values::ym(0), "E11"},
        {Values::dsi(1), Values::dsi(0), "E11"},
        // borrowed cells divide as the division does
        {Values::integer(DTYPE_INTEGER, 7), Values::integer(DTYPE_UTINYINT, 2), "NUMBER 35e-1"},
        {Values::flt(7), Values::integer(DTYPE_INTEGER, 2), "FLOAT 3.5"},
        {Values::flt(7), Values::time(2 * civil::kUsPerSec), "DOUBLE 3.5"},
        {Values::integer(DTYPE_INTEGER, 7), Values::integer(DTYPE_UTINYINT, 0), "E11"},
    };
    for (Case& c : cases) {
        // run() takes its operands by value, so the second dialect's call below starts from the
        // same pair.
        EXPECT_EQ(run(varDivTrunc, env(), c.left, c.right), c.expected) << show(c.left) << " div " << show(c.right);
        EXPECT_EQ(run(varDivTrunc, myEnv(), c.left, c.right), c.expected) << "second dialect";
    }
    // The table checks just the code E8; this call also fixes the message. The quotient 2147483648
    // is one more than a YEAR TO MONTH count can hold, and intervals have no wider type to move
    // to.
    Variant res;
    Variant b = Values::ym(INT32_MIN);
    Variant m = Values::ym(-1);
    EXPECT_EQ(varDivTrunc(env(), &b, &m, &res), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
}

TEST_F(OperTest, IntegerDivisionByZeroLeavesTheResultAsItWas)
{
    // The loops count through the type codes, so they rely on those from DTYPE_TINYINT to
    // DTYPE_BIGINT being integer types that Values::integer() can build.
    for (unsigned l = DTYPE_TINYINT; l <= DTYPE_BIGINT; l++) {
        for (unsigned r = DTYPE_TINYINT; r <= DTYPE_BIGINT; r++) {
            Variant a = Values::integer(l, -5);
            Variant z = Values::integer(r, 0);
            Variant res;
            // A fixed pattern in every byte makes any write to the result visible, even one to a
            // field that the result's type does not use.
            memset(&res, 0x3C, sizeof res);
            // The pattern is no proper flag value, so the flag is set by hand, before the copy is
            // taken.
            res.isNull = COD_FALSE;
            Variant before = res;
            EXPECT_EQ(varDivTrunc(env(), &a, &z, &res), -1);
            expectError(ERR_CMM_DIVISION_BY_ZERO, "divided by zero");
            // The whole record is compared: a zero divisor has to be found before the type, the
            // null flag or the value is written.
            EXPECT_EQ(memcmp(&res, &before, sizeof res), 0) << l << "/" << r;
        }
    }
}

// A cell's exported procedure computes what the entry computes for its pair, also for the other
// types its cell serves (VARCHAR beside CHAR, NUMERIC_FLOAT beside NUMBER, BLOB beside CLOB).
TEST_F(OperTest, NamedCellProceduresBehaveAsTheirCells)
{
    // Several rows give a procedure a type other than the one it is named for: varMyDivClobRaw
    // gets a BLOB, and varDivNumberString a NUMERIC_FLOAT with a VARCHAR.
    struct Case {
        Entry fn;
        Entry entry;
        bool my;
        Variant left;
        Variant right;
        // The products show two rules. TIMESTAMP 03:04:05.5 times UBIGINT 2 ends in 0810 and not
        // 0811, so the half second is dropped before multiplying. TINYINT -1 times UTINYINT 0 is
        // E12 although the product would be 0.
        std::string expected;
    } cases[] = {
        {varDivTruncInt8Int8, varDivTrunc, false, Values::integer(DTYPE_TINYINT, -128), Values::integer(DTYPE_TINYINT, -1),
         "SMALLINT 128"},
        {varDivTruncInt64Int32, varDivTrunc, false, Values::integer(DTYPE_BIGINT, 6), Values::integer(DTYPE_INTEGER, -3),
         "NUMBER -2"},
        {varDivTruncInt16Int8, varDivTrunc, false, Values::integer(DTYPE_SMALLINT, 7), Values::integer(DTYPE_TINYINT, 0),
         "E11"},
        {varDivYMIntervalYMInterval, varDivTrunc, false, Values::ym(18), Values::ym(4), "BIGINT 4"},
        {varDivDSIntervalDSInterval, varDivTrunc, false, Values::dsi(24 * kHour), Values::dsi(7 * kHour), "BIGINT 3"},
        {varDivInt8Uint8, varDiv, false, Values::integer(DTYPE_TINYINT, 7), Values::integer(DTYPE_UTINYINT, 2),
         "NUMBER 35e-1"},
        {varDivTimeStampUint8, varDiv, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30, 0, 500000)),
         Values::integer(DTYPE_UTINYINT, 10), "NUMBER 202401151030005e-2"},
        {varDivYMIntervalNString, varDiv, false, Values::ym(18), v_.text(DTYPE_NVARCHAR, "4"), "INTERVAL YEAR TO MONTH 4"},
        {varDivNumberString, varDiv, false, Values::number(5, 0, false, DTYPE_NUMERIC_FLOAT), v_.text(DTYPE_VARCHAR, "2"),
         "NUMBER 25e-1"},
        {varMyDivDateBit, varDiv, true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), v_.bits(100), "NUMBER 20240101e-2"},
        {varMyDivClobRaw, varDiv, true, myHost_.inRowLob(DTYPE_BLOB, "9"), v_.raw("2"), "DOUBLE 4.5"},
        {varMulInt8Int16, varMul, false, Values::integer(DTYPE_TINYINT, -128), Values::integer(DTYPE_SMALLINT, 256),
         "INTEGER -32768"},
        {varMulUint64TimeStamp, varMul, false, Values::ubig(2),
         Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5, 500000)), "BIGINT UNSIGNED 40480204060810"},
        {varMulNumberInt8, varMul, false, Values::number(15, -1), Values::integer(DTYPE_TINYINT, 2), "NUMBER 3"},
        {varMulStringInt8, varMul, false, v_.text(DTYPE_VARCHAR, "x"), Values::integer(DTYPE_TINYINT, 2), "E8"},
        {varMulInt8Uint8, varMul, false, Values::integer(DTYPE_TINYINT, -1), Values::integer(DTYPE_UTINYINT, 0), "E12"},
        {varMyMulDateBit, varMul, true, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), v_.bits(2),
         "BIGINT UNSIGNED 40480202"},
        {varMyMulRawDouble, varMul, true, v_.raw("2.5"), Values::dbl(2), "DOUBLE 5"},
    };
    for (Case& c : cases) {
        VariantEnv* e = c.my ? myEnv() : env();
        const CodUint32 level = e->stack->pushOffset;
        // Procedure and entry are both held to the same literal, so they cannot pass by agreeing
        // on a wrong value.
        EXPECT_EQ(run(c.fn, e, c.left, c.right), c.expected) << c.expected;
        EXPECT_EQ(run(c.entry, e, c.left, c.right), c.expected) << c.expected;
        EXPECT_EQ(e->stack->pushOffset, level);
    }
}
