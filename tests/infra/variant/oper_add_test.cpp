// Addition: the integer widths and overflow, the integer + NUMBER fast path, texts, dates and the
// second dialect's numeric images.
#include <cmath>
#include <limits>

#include "infra/variant/oper_fixture.h"
#include "utils/oxi_interval.h"
#include "variant/var_oper_add.h"

namespace {

using cmpvals::Values;
using civil::stamp;

}  // namespace

// Each row adds two variants through varAdd and compares the result, printed as type name and
// value, with the expected text. The wider type of a small sum is part of the contract: TINYINT
// 127 + 127 must come back as SMALLINT 254. Mixed signed and unsigned operands are judged by the
// true sum, so BIGINT minimum + UINT64_MAX gives 9223372036854775807, while -1 + unsigned 0 is an
// overflow because the result would be below zero.
TEST_F(OperTest, AdditionEdgeCases)
{
    // Midnight of 2024-01-15. In the second dialect rows it stands for the number 20240115, so
    // adding INTEGER 1 gives 20240116 and adding the date to itself gives 40480230.
    const CodInt64 day = stamp(2024, 1, 15);
    // A time of day is held as microseconds from 1970-01-01 00:00, here 37800000000. In sums with
    // numbers it counts as its digits hhmmss, 103000, so adding 5 gives 103005 and not a time five
    // seconds later.
    const CodInt64 clock1030 = stamp(1970, 1, 1, 10, 30);
    // The DATE rows without the second dialect count a number as days and drop the part below a
    // second: 1.5 days after 2024-01-15 is noon on the 16th. Months keep the day of the month, so
    // 2024-01-31 + 1 month fails for want of a February 31. A zoned value holds its wall clock,
    // but months are added in UTC: 2024-03-01 01:00 at +08:00 is February 29 17:00 UTC, a month
    // later March 29 17:00, which reads March 30 01:00 on the wall clock.
    struct Case {
        // Selects the environment of the second dialect. The same pair can give another type
        // there: DATE + INTEGER is a DATE in the first environment and a BIGINT such as 20240116
        // in the second.
        bool my;
        // Value for promoteNumber during this row. With it off, BIGINT maximum + 1 wraps to
        // -9223372036854775808; with it on, the sum is NUMBER 9223372036854775808. INTEGER 1 +
        // INTEGER 1 stays BIGINT even with it on.
        bool promote;
        // Operand order matters to the coverage: intervals and dates appear on either side,
        // because a pair and its mirror are separate cases for the operator.
        Variant left;
        Variant right;
        // Type name followed by the value, or E and an error code when the addition must fail. A
        // NUMBER is written as digits and a power of ten, without trailing zeros: 6.5 is 65e-1 and
        // 206000 is 206e3. E12 is the numeric overflow and E8 the type conversion error whose
        // messages the next test checks. Timestamps carry their raw microsecond value, so a row
        // fails on a difference of a single microsecond.
        std::string expected;
    } cases[] = {
        {false, false, Values::integer(DTYPE_TINYINT, 127), Values::integer(DTYPE_TINYINT, 127), "SMALLINT 254"},
        {false, false, Values::integer(DTYPE_SMALLINT, -32768), Values::integer(DTYPE_TINYINT, -128),
         "INTEGER -32896"},
        {false, false, Values::integer(DTYPE_INTEGER, 2147483647), Values::integer(DTYPE_INTEGER, 1),
         "BIGINT 2147483648"},
        {false, false, Values::integer(DTYPE_BIGINT, INT64_MAX), Values::integer(DTYPE_TINYINT, 1),
         "BIGINT -9223372036854775808"},
        {false, true, Values::integer(DTYPE_BIGINT, INT64_MAX), Values::integer(DTYPE_TINYINT, 1),
         "NUMBER 9223372036854775808"},
        {false, true, Values::integer(DTYPE_INTEGER, 1), Values::integer(DTYPE_INTEGER, 1), "BIGINT 2"},
        {false, false, Values::integer(DTYPE_TINYINT, -1), Values::integer(DTYPE_UTINYINT, 0), "E12"},
        {false, false, Values::integer(DTYPE_TINYINT, -1), Values::integer(DTYPE_UTINYINT, 1), "INT UNSIGNED 0"},
        {false, false, Values::ubig(UINT64_MAX), Values::integer(DTYPE_UTINYINT, 1), "E12"},
        {false, false, Values::integer(DTYPE_BIGINT, INT64_MIN), Values::ubig(UINT64_MAX), "BIGINT UNSIGNED 9223372036854775807"},
        {false, false, Values::integer(DTYPE_USMALLINT, 65535), Values::integer(DTYPE_USMALLINT, 65535),
         "INT UNSIGNED 131070"},
        {false, false, Values::integer(DTYPE_INTEGER, 5), Values::number(15, -1), "NUMBER 65e-1"},
        {false, false, Values::integer(DTYPE_INTEGER, -7), Values::number(5), "NUMBER -2"},
        {false, false, Values::integer(DTYPE_INTEGER, 5), Values::number(5, 0, false, DTYPE_NUMERIC_FLOAT),
         "NUMBER 1e1"},
        {false, false, Values::integer(DTYPE_INTEGER, 1), Values::flt(0.5f), "FLOAT 1.5"},
        {false, false, Values::flt(0.5f), Values::dbl(0.25), "DOUBLE 0.75"},
        {false, false, Values::number(15, -1), Values::dbl(1), "DOUBLE 2.5"},
        {false, false, v_.text(DTYPE_VARCHAR, "12.5"), Values::integer(DTYPE_INTEGER, 1), "NUMBER 135e-1"},
        {false, false, v_.text(DTYPE_NVARCHAR, "2"), v_.text(DTYPE_CHAR, "3"), "NUMBER 5"},
        {false, false, v_.text(DTYPE_CHAR, "0.5"), Values::flt(1), "FLOAT 1.5"},
        {false, false, Values::time(clock1030), Values::integer(DTYPE_INTEGER, 5), "NUMBER 103005"},
        {false, false, Values::time(clock1030), Values::integer(DTYPE_UTINYINT, 5), "BIGINT UNSIGNED 103005"},
        {false, false, Values::time(clock1030), Values::time(clock1030), "NUMBER 206e3"},
        {false, false, Values::time(clock1030), Values::dbl(0.5), "DOUBLE 103000.5"},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30)), Values::integer(DTYPE_UTINYINT, 1),
         "BIGINT UNSIGNED 20240115103001"},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 1, 31, 10, 20, 30)), Values::integer(DTYPE_INTEGER, 1),
         dateText(stamp(2024, 2, 1, 10, 20, 30))},
        {false, false, Values::integer(DTYPE_INTEGER, 1), Values::stamp(DTYPE_DATE, stamp(2024, 1, 31, 10, 20, 30, 999)),
         dateText(stamp(2024, 2, 1, 10, 20, 30))},
        // before 1970 the value is negative: still floored to the second, not cut towards zero
        {false, false, Values::stamp(DTYPE_DATE, stamp(1969, 12, 31, 23, 59, 59, 999999)),
         Values::integer(DTYPE_INTEGER, 1), dateText(stamp(1970, 1, 1, 23, 59, 59))},
        {false, false, Values::stamp(DTYPE_DATE, stamp(1900, 3, 1, 0, 0, 0, 1)), Values::integer(DTYPE_INTEGER, -1),
         dateText(stamp(1900, 2, 28))},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1, 0, 0, 0, 750000)),
         Values::integer(DTYPE_INTEGER, 1), dateText(stamp(2024, 1, 2))},
        {false, false, Values::zoned(stamp(2024, 1, 1, 12), 480), Values::integer(DTYPE_INTEGER, 1),
         dateText(stamp(2024, 1, 2, 12))},
        {false, false, Values::stamp(DTYPE_DATE, day), v_.text(DTYPE_VARCHAR, "1.5"), dateText(stamp(2024, 1, 16, 12))},
        {false, false, Values::stamp(DTYPE_DATE, stamp(9999, 12, 31)), Values::integer(DTYPE_INTEGER, 1), "E507"},
        {false, false, Values::stamp(DTYPE_DATE, day), Values::dbl(std::nan("")), "E8"},
        {false, false, Values::stamp(DTYPE_DATE, day + 5), Values::time(clock1030),
         "TIMESTAMP " + std::to_string(stamp(2024, 1, 15, 10, 30)) + " p6"},
        {false, false, Values::time(stamp(1970, 1, 1, 23)), Values::dsi(2 * 3600 * civil::kUsPerSec),
         "TIME " + std::to_string(stamp(1970, 1, 1, 1))},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 1, 31)), Values::ym(1), "E8"},
        {false, false, Values::ym(13), Values::stamp(DTYPE_DATE, stamp(2024, 1, 15, 10, 0, 0, 5)),
         dateText(stamp(2025, 2, 15, 10))},
        {false, false, Values::zoned(stamp(2024, 1, 31, 23), -120), Values::ym(1),
         "TIMESTAMP WITH TIME ZONE " + std::to_string(stamp(2024, 2, 29, 23)) + " b-120"},
        {false, false, Values::ym(COD_YM_INTERVAL_MAX), Values::ym(1), "E8"},
        {false, false, Values::zoned(INT64_MIN + 5, 60), Values::ym(1), "E507"},
        // months land on UTC 9999-12-31 20:00, whose wall clock at +08:00 is past the last date
        {false, false, Values::zoned(stamp(9999, 11, 1, 4), 480), Values::ym(2), "E507"},
        {false, false, Values::ym(2), Values::zoned(stamp(9999, 11, 1, 4), 480), "E507"},
        {false, false, Values::zoned(stamp(2024, 3, 1, 1), 480), Values::ym(1),
         "TIMESTAMP WITH TIME ZONE " + std::to_string(stamp(2024, 3, 30, 1)) + " b480"},
        {false, false, Values::dsi(1), Values::dsi(2), "INTERVAL DAY TO SECOND 3"},
        // the second dialect's numeric images
        {true, false, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_INTEGER, 1), "BIGINT 20240116"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::stamp(DTYPE_DATE, day), "BIGINT 40480230"},
        {true, true, Values::integer(DTYPE_BIGINT, 1), Values::stamp(DTYPE_DATE, day), "NUMBER 20240116"},
        {true, false, Values::integer(DTYPE_UTINYINT, 1), Values::stamp(DTYPE_DATE, day), "INT UNSIGNED 20240116"},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.bits(4), "BIGINT UNSIGNED 20240119"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::dbl(0.5), "DOUBLE 20240115.5"},
        {true, false, Values::flt(0), Values::stamp(DTYPE_DATE, day), "DOUBLE 20240115"},
        {true, false, Values::number(5, -1), Values::stamp(DTYPE_DATE, day), "NUMBER 202401155e-1"},
        {true, false, v_.text(DTYPE_VARCHAR, "0.25"), Values::stamp(DTYPE_DATE, day), "DOUBLE 20240115.25"},
        {true, false, Values::time(clock1030), Values::stamp(DTYPE_DATE, day), "NUMBER 20343115"},
        {true, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30, 0, 500000)),
         Values::integer(DTYPE_INTEGER, 1), "NUMBER 202401151030015e-1"},
        {true, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30, 0, 500000)), v_.text(DTYPE_VARCHAR, "1"),
         "DOUBLE 20240115103001"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30)),
         "NUMBER 20240135343115"},
        {true, false, Values::integer(DTYPE_INTEGER, 1), v_.raw("2.5"), "DOUBLE 3.5"},
        {true, false, v_.raw("1"), v_.text(DTYPE_CHAR, "2"), "DOUBLE 3"},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.raw("1"), dateText(stamp(2024, 1, 16))},
        {true, false, myHost_.inRowLob(DTYPE_CLOB, "0.5"), Values::stamp(DTYPE_DATE, day), "DOUBLE 20240115.5"},
        {true, false, myHost_.inRowLob(DTYPE_BLOB, "1"), v_.raw("2"), "DOUBLE 3"},
        {true, false, v_.raw("2"), myHost_.inRowLob(DTYPE_CLOB, "1"), "DOUBLE 3"},
        {true, false, Values::zoned(0, 0), Values::integer(DTYPE_INTEGER, 1), "E7"},
    };
    // The loop variable is a non-const reference, so the operands go to the operator from the
    // table itself without a copy being made here.
    for (Case& c : cases) {
        VariantEnv* e = c.my ? myEnv() : env();
        // The flag lives in the environment and not in the call, so it has to be set before the
        // operator runs.
        e->promoteNumber = c.promote;
        // Taken before the operator runs, to be compared afterwards.
        const CodUint32 level = e->stack->pushOffset;
        EXPECT_EQ(run(varAdd, e, c.left, c.right), c.expected) << show(c.left) << " + " << show(c.right);
        // Checked for failing rows as well: an error return must release what the addition pushed
        // on the work stack, or later calls on the same environment would have less room.
        EXPECT_EQ(e->stack->pushOffset, level);
        // Puts the flag back so that whatever uses this environment next does not inherit the
        // promotion.
        e->promoteNumber = COD_FALSE;
    }
}

// The table above sees just the error code; here the full message is compared too, for failures
// that arise in interval arithmetic, in number conversion and in integer addition. Each call must
// return -1, and the result variant is not looked at after a failure.
TEST_F(OperTest, AdditionPassesTheServicesMessagesOn)
{
    Variant res;
    // The largest year to month interval, so that a single further month leaves the range.
    Variant a = Values::ym(COD_YM_INTERVAL_MAX);
    Variant b = Values::ym(1);
    EXPECT_EQ(varAdd(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
    a = Values::stamp(DTYPE_DATE, stamp(2024, 1, 15));
    // An infinite day count cannot become an offset in time. The table covers the same conversion
    // with NaN.
    b = Values::dbl(INFINITY);
    EXPECT_EQ(varAdd(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
    // The sum would be 2^64, one more than an unsigned 64-bit integer can hold, and there is no
    // wider integer type to move to.
    a = Values::ubig(UINT64_MAX);
    b = Values::integer(DTYPE_UTINYINT, 1);
    EXPECT_EQ(varAdd(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
}

// The text that cannot be read is placed on both sides of an INTEGER and of a NUMBER, because the
// tag concerns the operand position and must not depend on which side the text stands.
TEST_F(OperTest, AdditionTagsTheRightOperandForTextThatIsNotANumber)
{
    Variant abc = v_.text(DTYPE_VARCHAR, "abc");
    Variant one = Values::integer(DTYPE_INTEGER, 1);
    Variant n = Values::number(1);
    // The list holds addresses of the operands, which is why they are named locals that outlive
    // the call. The last argument states whether the tag is expected.
    expectFailures(varAdd, {{&abc, &one}, {&one, &abc}, {&n, &abc}, {&abc, &n}}, true);
    // read as a double: no tag
    Variant d = Values::dbl(1);
    // Beside a DOUBLE the same text takes a different conversion, so the failure is expected
    // without the tag.
    expectFailures(varAdd, {{&abc, &d}}, false);
}

// The in-place sum of an integer and an integral NUMBER equals the general decimal sum.
TEST_F(OperTest, IntegerPlusNumberFastPathEqualsTheDecimalSum)
{
    // The cast comes before the shift because shifting a 64-bit value by 64 is undefined. The low
    // half of the result is zero, which lets the table fill it with an OR.
    const unsigned __int128 limit = static_cast<unsigned __int128>(542101086242752217ull) << 64;
    // Chosen around the border between the low and high 64 bits. Adding 1 to UINT64_MAX carries
    // into the high half, and 2^64 + 3 less 7 borrows from it, leaving 18446744073709551612. The
    // last two entries have neighbouring high halves, limit's own and the next one, with a full
    // and a nearly empty low half.
    const unsigned __int128 coefficients[] = {0,
                                              1,
                                              5,
                                              UINT64_MAX,
                                              static_cast<unsigned __int128>(UINT64_MAX) + 1,
                                              (static_cast<unsigned __int128>(1) << 64) + 3,
                                              limit | UINT64_MAX,
                                              (limit + (static_cast<unsigned __int128>(1) << 64)) | 7};
    // Small values flip the sign of small coefficients, as in 5 - 7, or cancel them to zero, as in
    // 1 - 1. INT64_MIN is here because its magnitude, 2^63, does not fit a signed 64-bit integer,
    // so it cannot simply be negated.
    const long long ints[] = {0, 1, -1, 7, -7, INT64_MAX, INT64_MIN, -6};
    for (unsigned __int128 c : coefficients) {
        // Both signs of the NUMBER are needed: equal signs add the magnitudes, while different
        // signs subtract them and may turn the sign of the result.
        for (int sign = 0; sign < 2; sign++) {
            for (long long i : ints) {
                Variant num = Values::typed(DTYPE_NUMBER);
                num.vNumber = numberOf(c, 0, sign == 1);
                Variant integer = Values::integer(DTYPE_BIGINT, i);
                Variant res;
                // Both operand orders are checked against the same reference, since addition must
                // not depend on which side holds the NUMBER.
                for (bool swap : {false, true}) {
                    ASSERT_EQ(swap ? varAdd(env(), &num, &integer, &res) : varAdd(env(), &integer, &num, &res), 0);
                    CodNumber general;
                    CodNumber ni;
                    // The reference takes the general route: the integer becomes a CodNumber and
                    // the two are added by codNumberAdd, with no use of varAdd.
                    codNumberFromInt64(&ni, i);
                    ASSERT_EQ(codNumberAdd(&ni, &num.vNumber, &general), 0);
                    EXPECT_EQ(res.type, DTYPE_NUMBER);
                    // Compared as value texts and not field by field, so the test asks for the
                    // same number and not for the same coefficient and exponent.
                    EXPECT_EQ(valueText(0, res.vNumber), valueText(0, general))
                        << digitsText(c) << " sign " << sign << " + " << i;
                    // A sum that cancels, such as 1 + NUMBER -1, must not keep the sign of an
                    // operand, or there would be a negative zero.
                    EXPECT_FALSE(coefficientOf(res.vNumber) == 0 && res.vNumber.sign != 0) << "zero is positive";
                }
            }
        }
        // The unsigned case runs once per coefficient, with a negative NUMBER so that the
        // magnitudes are subtracted. For the coefficient UINT64_MAX the sum is zero, and for 2^64
        // it is -1.
        Variant u = Values::ubig(UINT64_MAX);
        Variant num = Values::typed(DTYPE_NUMBER);
        num.vNumber = numberOf(c, 0, true);
        Variant res;
        ASSERT_EQ(varAdd(env(), &u, &num, &res), 0);
        CodNumber nu;
        CodNumber general;
        // The unsigned conversion is needed here because UINT64_MAX is outside the signed 64-bit
        // range.
        codNumberFromUint64(&nu, UINT64_MAX);
        ASSERT_EQ(codNumberAdd(&nu, &num.vNumber, &general), 0);
        EXPECT_EQ(valueText(0, res.vNumber), valueText(0, general));
    }
    // INTEGER -7 + NUMBER 5: the sign is inverted in place, exponent 0
    Variant a = Values::integer(DTYPE_INTEGER, -7);
    Variant b = Values::number(5);
    Variant res;
    ASSERT_EQ(varAdd(env(), &a, &b, &res), 0);
    // Here the stored fields themselves are checked, not just the value: exponent 0, sign 1 and
    // coefficient 2 together mean -2.
    EXPECT_EQ(res.vNumber.exp, 0);
    EXPECT_EQ(res.vNumber.sign, 1);
    EXPECT_EQ(coefficientOf(res.vNumber), 2u);
}

// Calls procedures for single type pairs directly, without going through varAdd to choose them.
// The DATE and TIMESTAMP rows start from the same instant, 23:00 plus 500 microseconds: two hours
// later the DATE has lost the fraction and the TIMESTAMP has kept it.
TEST_F(OperTest, AdditionsExportedProceduresBehaveAsTheirCells)
{
    // Two hours are 7200000000 microseconds. Added to 23:00 they pass midnight: a time of day
    // wraps to 01:00, a date moves to the next day, and 9999-12-31 fails.
    const CodInt64 hours2 = 2 * 3600 * civil::kUsPerSec;
    struct Case {
        Entry fn;
        Variant left;
        Variant right;
        std::string expected;
    } cases[] = {
        {varAddNumberString, Values::number(1), v_.text(DTYPE_VARCHAR, "2.5"), "NUMBER 35e-1"},
        {varAddNumberNString, Values::number(1), v_.text(DTYPE_NVARCHAR, "2"), "NUMBER 3"},
        {varAddShortTimeDSInterval, Values::time(stamp(1970, 1, 1, 23)), Values::dsi(hours2),
         "TIME " + std::to_string(stamp(1970, 1, 1, 1))},
        {varAddDateDSInterval, Values::stamp(DTYPE_DATE, stamp(2024, 1, 15, 23, 0, 0, 500)), Values::dsi(hours2),
         dateText(stamp(2024, 1, 16, 1))},
        {varAddTimestampDSInterval, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 23, 0, 0, 500)),
         Values::dsi(hours2), "TIMESTAMP " + std::to_string(stamp(2024, 1, 16, 1, 0, 0, 500)) + " p6"},
        {varAddDateDSInterval, Values::stamp(DTYPE_DATE, stamp(9999, 12, 31, 23)), Values::dsi(hours2), "E507"},
    };
    for (Case& c : cases) {
        // The expected text doubles as the failure message, which identifies the row because no
        // two rows expect the same text.
        EXPECT_EQ(run(c.fn, env(), c.left, c.right), c.expected) << c.expected;
    }
}
