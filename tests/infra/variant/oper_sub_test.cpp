// Subtraction: integer widths and unsigned ranges, DATE - DATE in days, differences of time stamps
// in the session's zone, the negated intervals, and the second dialect's images.
#include <cmath>
#include <limits>

#include "infra/variant/oper_fixture.h"
#include "utils/oxi_interval.h"
#include "variant/var_oper_sub.h"

namespace {

using cmpvals::Values;
using civil::stamp;

// Builds the expected text of a day-to-second interval from its plain count of microseconds, as
// the comparison text shows it.
std::string dsText(CodInt64 us)
{
    return "INTERVAL DAY TO SECOND " + std::to_string(us);
}

// Microseconds, the unit of the stamps and of the day-to-second intervals, so these can be added
// to either.
constexpr CodInt64 kHour = 3600 * civil::kUsPerSec;
constexpr CodInt64 kDay = 24 * kHour;

}  // namespace

// Each row runs varSub once and compares the type and value as text, or "E" and the code. The rows
// go from integers through mixed numbers to dates, zones and intervals, and then to the second
// dialect, where dates and times act as plain numbers.
TEST_F(OperTest, SubtractionEdgeCases)
{
    // Midnight, which the second dialect reads as 20240115. Rows that add 5 microseconds to it
    // show that a DATE result is cut to whole seconds.
    const CodInt64 day = stamp(2024, 1, 15);
    // Half past ten on 1970-01-01, the day the time values here are built on. Its numeric image is
    // 103000, so minus 5 it gives 102995 and not a time of 10:29:55.
    const CodInt64 clock1030 = stamp(1970, 1, 1, 10, 30);
    // The image is 20240115103000.5. Minus the INTEGER 1 the half is kept and the NUMBER ends in
    // 2999.5; minus an unsigned 1 or the text "1" it is dropped and the result ends in 2999.
    const Variant stamp1030half = Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30, 0, 500000));
    // DATE - DATE counts days from whole seconds: noon on 1 March 2024 minus 28 February is 2.5,
    // because of the leap day, and 999999 microseconds add nothing. If a time stamp takes part,
    // the first dialect returns an interval that keeps the microseconds.
    struct Case {
        // Selects the second dialect, where TIME 10:30 - DATE is 103000 - 20240115 = -20137115. A
        // DATE has an eight-digit image and a TIMESTAMP a fourteen-digit one, so their difference
        // is large even on the same day.
        bool my;
        // With the flag off a BIGINT wraps, so INT64_MIN - 1 is INT64_MAX; with it on the exact
        // NUMBER is returned. In the second dialect the order matters: DATE - BIGINT is promoted,
        // but BIGINT - DATE stays a BIGINT.
        bool promote;
        // The left type can decide between days and images in the second dialect. A NUMERIC_FLOAT
        // or NVARCHAR 1 taken from a DATE goes back one day, whereas a VARCHAR "0.25" is taken
        // from 20240115 and gives a DOUBLE.
        Variant left;
        Variant right;
        // A time of day stays within one day, so 01:00 minus two hours is 23:00. Months are
        // counted by the calendar: 15 March 2024 minus 13 months is 15 February 2023, and 29
        // February minus one month is 31 January, since the last day of a month stays the last
        // day.
        std::string expected;
    } cases[] = {
        // integers
        {false, false, Values::integer(DTYPE_TINYINT, -128), Values::integer(DTYPE_TINYINT, 1), "SMALLINT -129"},
        {false, false, Values::integer(DTYPE_SMALLINT, -32768), Values::integer(DTYPE_SMALLINT, 32767),
         "INTEGER -65535"},
        {false, false, Values::integer(DTYPE_INTEGER, INT32_MIN), Values::integer(DTYPE_INTEGER, INT32_MAX),
         "BIGINT -4294967295"},
        {false, false, Values::integer(DTYPE_BIGINT, INT64_MIN), Values::integer(DTYPE_TINYINT, 1),
         "BIGINT 9223372036854775807"},
        {false, true, Values::integer(DTYPE_BIGINT, INT64_MIN), Values::integer(DTYPE_TINYINT, 1),
         "NUMBER -9223372036854775809"},
        {false, true, Values::integer(DTYPE_TINYINT, 1), Values::integer(DTYPE_BIGINT, INT64_MIN),
         "NUMBER 9223372036854775809"},
        {false, false, Values::integer(DTYPE_UTINYINT, 1), Values::integer(DTYPE_UTINYINT, 2), "E12"},
        {false, false, Values::integer(DTYPE_TINYINT, -1), Values::integer(DTYPE_UTINYINT, 0), "E12"},
        {false, false, Values::integer(DTYPE_UTINYINT, 5), Values::integer(DTYPE_TINYINT, -3), "INT UNSIGNED 8"},
        {false, false, Values::ubig(UINT64_MAX), Values::integer(DTYPE_TINYINT, -1), "E12"},
        {false, false, Values::ubig(UINT64_MAX), Values::integer(DTYPE_TINYINT, 0),
         "BIGINT UNSIGNED 18446744073709551615"},
        {false, false, Values::integer(DTYPE_BIGINT, 5), Values::ubig(5), "BIGINT UNSIGNED 0"},
        {false, false, Values::integer(DTYPE_BIGINT, 5), Values::ubig(6), "E12"},
        {false, false, Values::integer(DTYPE_UINTEGER, 0), Values::integer(DTYPE_BIGINT, INT64_MIN),
         "BIGINT UNSIGNED 9223372036854775808"},
        // numbers, floating values, texts, times
        {false, false, Values::integer(DTYPE_INTEGER, 5), Values::number(15, -1), "NUMBER 35e-1"},
        {false, false, Values::number(5), Values::integer(DTYPE_UBIGINT, 7), "NUMBER -2"},
        {false, false, Values::flt(1.5f), Values::dbl(0.25), "DOUBLE 1.25"},
        {false, false, Values::number(15, -1), Values::flt(0.5f), "FLOAT 1"},
        {false, false, v_.text(DTYPE_VARCHAR, "12.5"), Values::integer(DTYPE_INTEGER, 1), "NUMBER 115e-1"},
        {false, false, Values::integer(DTYPE_INTEGER, 1), v_.text(DTYPE_NCHAR, "3"), "NUMBER -2"},
        {false, false, Values::time(clock1030), Values::integer(DTYPE_INTEGER, 5), "NUMBER 102995"},
        {false, false, Values::integer(DTYPE_INTEGER, 5), Values::time(clock1030), "NUMBER -102995"},
        {false, false, Values::time(clock1030), Values::dbl(0.5), "DOUBLE 102999.5"},
        {false, false, Values::time(stamp(1970, 1, 1, 0, 0, 3)), Values::integer(DTYPE_UTINYINT, 5), "E12"},
        {false, false, Values::ubig(5), Values::time(stamp(1970, 1, 1, 0, 0, 3)), "BIGINT UNSIGNED 2"},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30)), Values::integer(DTYPE_UTINYINT, 1),
         "BIGINT UNSIGNED 20240115102999"},
        {false, false, Values::integer(DTYPE_UTINYINT, 1), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15)), "E12"},
        // dates and time stamps
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 3, 1, 12)), Values::stamp(DTYPE_DATE, stamp(2024, 2, 28)),
         "NUMBER 25e-1"},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 1, 2, 0, 0, 0, 999999)),
         Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), "NUMBER 1"},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1, 8)), Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)),
         "NUMBER 33333333333333333333333333333333333333e-38"},
        {false, false, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_INTEGER, 1), dateText(stamp(2024, 1, 14))},
        {false, false, Values::stamp(DTYPE_DATE, day + 5), v_.text(DTYPE_VARCHAR, "1.5"),
         dateText(stamp(2024, 1, 13, 12))},
        {false, false, Values::stamp(DTYPE_DATE, day), Values::number(1, 0, true), dateText(stamp(2024, 1, 16))},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1, 0, 0, 0, 750000)),
         Values::integer(DTYPE_INTEGER, 1), dateText(stamp(2023, 12, 31))},
        {false, false, Values::zoned(stamp(2024, 1, 1, 12), 480), Values::dbl(0.5), dateText(stamp(2024, 1, 1))},
        {false, false, Values::stamp(DTYPE_DATE, day), Values::dbl(std::nan("")), "E8"},
        {false, false, Values::stamp(DTYPE_DATE, day + 5), Values::time(clock1030),
         "TIMESTAMP " + std::to_string(stamp(2024, 1, 14, 13, 30)) + " p6"},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 0, 0, 0, 500000)),
         Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), dsText(kDay + 500000)},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2)),
         dsText(-kDay)},
        {false, false, Values::zoned(stamp(2024, 1, 1, 10), 480), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1)),
         dsText(2 * kHour)},
        {false, false, Values::zoned(stamp(2024, 1, 1, 10), 480), Values::zoned(stamp(2024, 1, 1, 2), 0), dsText(0)},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 1, 1, 10)), Values::zoned(stamp(2024, 1, 1, 10), 480),
         dsText(8 * kHour)},
        {false, false, Values::time(stamp(1970, 1, 1, 10)), Values::time(stamp(1970, 1, 1, 12)), dsText(-2 * kHour)},
        {false, false, Values::time(stamp(1970, 1, 1, 1)), Values::dsi(2 * kHour),
         "TIME " + std::to_string(stamp(1970, 1, 1, 23))},
        {false, false, Values::time(stamp(1970, 1, 1, 1)), Values::dsi(-(3 * kDay + 2 * kHour)),
         "TIME " + std::to_string(stamp(1970, 1, 1, 3))},
        // the time wraps into one day: -(-2^63) is 2^63, 14454775808 past a whole number of days
        {false, false, Values::time(0), Values::dsi(INT64_MIN), "TIME 14454775808"},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 3, 15, 10)), Values::ym(13),
         dateText(stamp(2023, 2, 15, 10))},
        {false, false, Values::stamp(DTYPE_DATE, stamp(2024, 3, 15, 10, 0, 0, 7)), Values::dsi(kDay + 1),
         dateText(stamp(2024, 3, 14, 9, 59, 59))},
        {false, false, Values::zoned(stamp(2024, 2, 29, 23), -120), Values::ym(1),
         "TIMESTAMP WITH TIME ZONE " + std::to_string(stamp(2024, 1, 31, 23)) + " b-120"},
        {false, false, Values::zoned(stamp(9999, 11, 1, 4), 480), Values::ym(-2), "E507"},
        {false, false, Values::zoned(stamp(2024, 2, 29, 23), -120), Values::dsi(kHour),
         "TIMESTAMP WITH TIME ZONE " + std::to_string(stamp(2024, 2, 29, 22)) + " b-120"},
        {false, false, Values::ym(5), Values::ym(7), "INTERVAL YEAR TO MONTH -2"},
        {false, false, Values::ym(1), Values::ym(INT32_MIN), "E8"},
        {false, false, Values::ym(-COD_YM_INTERVAL_MAX), Values::ym(1), "E8"},
        {false, false, Values::dsi(1), Values::dsi(3), dsText(-2)},
        {false, false, Values::dsi(0), Values::dsi(INT64_MIN), "E8"},
        {false, false, Values::stamp(DTYPE_DATE, day), Values::stamp(DTYPE_DATE, day + kDay), "NUMBER -1"},
        {false, false, Values::stamp(DTYPE_TIMESTAMP, day), Values::zoned(day, 0), dsText(0)},
        // the second dialect's numeric images
        {true, false, Values::time(stamp(1970, 1, 1, 10)), Values::time(stamp(1970, 1, 1, 12)), "NUMBER -2e4"},
        {true, false, Values::time(clock1030), Values::stamp(DTYPE_DATE, day), "INTEGER -20137115"},
        {true, true, Values::time(clock1030), Values::stamp(DTYPE_DATE, day), "INTEGER -20137115"},
        {true, false, Values::time(stamp(1970, 1, 1, 10, 30, 0, 500000)), Values::stamp(DTYPE_DATE, day),
         "NUMBER -201371145e-1"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_UTINYINT, 20), "INT UNSIGNED 20240095"},
        {true, false, Values::integer(DTYPE_UTINYINT, 1), Values::stamp(DTYPE_DATE, day), "E12"},
        {true, false, Values::ubig(UINT64_MAX), Values::stamp(DTYPE_DATE, day), "BIGINT UNSIGNED 18446744073689311500"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_INTEGER, 15), "BIGINT 20240100"},
        {true, false, Values::integer(DTYPE_SMALLINT, 15), Values::stamp(DTYPE_DATE, day), "BIGINT -20240100"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::stamp(DTYPE_DATE, stamp(2023, 1, 15)), "BIGINT 10000"},
        {true, true, Values::stamp(DTYPE_DATE, day), Values::integer(DTYPE_BIGINT, 15), "NUMBER 202401e2"},
        {true, true, Values::integer(DTYPE_BIGINT, 15), Values::stamp(DTYPE_DATE, day), "BIGINT -20240100"},
        {true, false, Values::integer(DTYPE_BIGINT, INT64_MIN), Values::stamp(DTYPE_DATE, day),
         "BIGINT 9223372036834535693"},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.bits(4), "BIGINT UNSIGNED 20240111"},
        {true, false, v_.bits(4), Values::stamp(DTYPE_DATE, day), "E12"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::dbl(0.5), "DOUBLE 20240114.5"},
        {true, false, Values::flt(0.5f), Values::stamp(DTYPE_DATE, day), "DOUBLE -20240114.5"},
        {true, false, Values::number(5, -1), Values::stamp(DTYPE_DATE, day), "NUMBER -202401145e-1"},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.text(DTYPE_VARCHAR, "0.25"), "DOUBLE 20240114.75"},
        {true, false, v_.text(DTYPE_VARCHAR, "0.25"), Values::stamp(DTYPE_DATE, day), "DOUBLE -20240114.75"},
        {true, false, Values::stamp(DTYPE_DATE, day), myHost_.inRowLob(DTYPE_CLOB, "0.5"), "DOUBLE 20240114.5"},
        {true, false, myHost_.inRowLob(DTYPE_BLOB, "0.5"), Values::stamp(DTYPE_DATE, day), "DOUBLE -20240114.5"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::time(clock1030), "NUMBER 20137115"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 15, 10, 30)),
         "NUMBER -20240094862885"},
        {true, false, stamp1030half, Values::stamp(DTYPE_DATE, day), "NUMBER 202400948628855e-1"},
        {true, false, stamp1030half, Values::integer(DTYPE_INTEGER, 1), "NUMBER 202401151029995e-1"},
        {true, false, stamp1030half, Values::time(clock1030), "NUMBER 202401150000005e-1"},
        {true, false, stamp1030half, v_.text(DTYPE_VARCHAR, "1"), "DOUBLE 20240115102999"},
        {true, false, v_.text(DTYPE_CHAR, "1"), stamp1030half, "DOUBLE -20240115102999"},
        {true, false, stamp1030half, Values::dbl(0.25), "DOUBLE 20240115103000.25"},
        {true, false, stamp1030half, Values::integer(DTYPE_UTINYINT, 1), "BIGINT UNSIGNED 20240115102999"},
        {true, false, v_.raw("5"), Values::integer(DTYPE_INTEGER, 2), "DOUBLE 3"},
        {true, false, Values::integer(DTYPE_INTEGER, 2), v_.raw("5"), "DOUBLE -3"},
        {true, false, Values::number(1), v_.raw("5"), "DOUBLE -4"},
        {true, false, myHost_.inRowLob(DTYPE_CLOB, "1"), v_.raw("3"), "DOUBLE -2"},
        {true, false, v_.raw("3"), myHost_.inRowLob(DTYPE_BLOB, "1"), "DOUBLE 2"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::number(1, 0, false, DTYPE_NUMERIC_FLOAT),
         dateText(stamp(2024, 1, 14))},
        {true, false, Values::stamp(DTYPE_DATE, day), v_.text(DTYPE_NVARCHAR, "1"), dateText(stamp(2024, 1, 14))},
        {true, false, Values::zoned(0, 0), Values::integer(DTYPE_INTEGER, 1), "E7"},
        {true, false, Values::stamp(DTYPE_DATE, day), Values::stamp(DTYPE_TIMESTAMP_LTZ, day), "E7"},
    };
    const CodInt16 bias = env()->sessionTzBias;
    // Some rows mix a zoned stamp with one that has no zone, and their result depends on the
    // session's zone. With 0, 10:00 at +480 minutes is 02:00, two hours after the midnight stamp.
    // The old value is put back after the loop.
    env()->sessionTzBias = 0;
    for (Case& c : cases) {
        VariantEnv* e = c.my ? myEnv() : env();
        e->promoteNumber = c.promote;
        // The stack level must be the same after the call, for results and errors alike.
        const CodUint32 level = e->stack->pushOffset;
        EXPECT_EQ(run(varSub, e, c.left, c.right), c.expected) << show(c.left) << " - " << show(c.right);
        EXPECT_EQ(e->stack->pushOffset, level);
        // The environment is shared by the rows, so the flag must not reach the next one.
        e->promoteNumber = COD_FALSE;
    }
    env()->sessionTzBias = bias;
}

// A zoned stamp is moved into the session's zone only when the zones differ.
TEST_F(OperTest, ZonedDifferencesFollowTheSessionZone)
{
    // Saved because the test sets several session zones on the same environment.
    const CodInt16 bias = env()->sessionTzBias;
    struct Case {
        // Minutes, like the zone of a stamp. 10:00 at +480 is 03:00 in a session at +60, hence
        // three hours after midnight there. In a session at +480 nothing is moved and the
        // difference is ten hours.
        CodInt16 session;
        Variant left;
        Variant right;
        // Microseconds. The last row expects 0 although neither stamp is in the session's zone,
        // because 10:00 at +480 and 02:00 at 0 are the same instant.
        CodInt64 expected;
    } cases[] = {
        {0, Values::zoned(stamp(2024, 1, 1, 10), 480), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1)), 2 * kHour},
        {60, Values::zoned(stamp(2024, 1, 1, 10), 480), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1)), 3 * kHour},
        {480, Values::zoned(stamp(2024, 1, 1, 10), 480), Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1)), 10 * kHour},
        {480, Values::stamp(DTYPE_TIMESTAMP_LTZ, stamp(2024, 1, 1)), Values::zoned(stamp(2024, 1, 1, 2), 0),
         -10 * kHour},
        {-300, Values::zoned(stamp(2024, 1, 1, 10), 480), Values::zoned(stamp(2024, 1, 1, 2), 0), 0},
    };
    for (Case& c : cases) {
        // Has to be set before the call, since varSub gets the session's zone through the
        // environment alone.
        env()->sessionTzBias = c.session;
        EXPECT_EQ(run(varSub, env(), c.left, c.right), "INTERVAL DAY TO SECOND " + std::to_string(c.expected))
            << c.session;
    }
    // With the session at +60, a stamp at -720 moves by 60 + 720 = 780 minutes, the term added to
    // the expected difference below.
    env()->sessionTzBias = 60;
    // the last and the first valid stamps, moved by a zone, still give their exact difference
    EXPECT_EQ(run(varSub, env(), Values::zoned(COD_DATE_MAX_VALUE, -720), Values::stamp(DTYPE_DATE, COD_DATE_ZERO_VALUE)),
              dsText(COD_DATE_MAX_VALUE + 780 * 60000000LL - COD_DATE_ZERO_VALUE));
    // a stamp of no valid date, on either side and in either zone, is refused rather than wrapped
    const Variant far[] = {Values::zoned(INT64_MAX, 0), Values::zoned(COD_DATE_END_VALUE, 60),
                           Values::stamp(DTYPE_TIMESTAMP, INT64_MIN), Values::stamp(DTYPE_TIMESTAMP_LTZ, INT64_MAX),
                           Values::stamp(DTYPE_DATE, COD_DATE_ZERO_VALUE - 1), Values::stamp(DTYPE_DATE, INT64_MAX)};
    // One valid partner for each kind of subtraction: a stamp without a zone, a DATE and a zoned
    // stamp. At 0 they are well inside the range, so the error can come from the other operand
    // alone.
    const Variant valid[] = {Values::stamp(DTYPE_TIMESTAMP, 0), Values::stamp(DTYPE_DATE, 0), Values::zoned(0, 0)};
    for (const Variant& f : far) {
        for (const Variant& v : valid) {
            // Both orders are run, 36 subtractions in all. Moving INT64_MAX from zone 0 to +60
            // would already pass the 64-bit range, so the check has to come before the arithmetic.
            // E507 is expected even for two DATE values, which otherwise give a NUMBER of days.
            EXPECT_EQ(run(varSub, env(), f, v), "E507") << show(f) << " - " << show(v);
            EXPECT_EQ(run(varSub, env(), v, f), "E507") << show(v) << " - " << show(f);
        }
    }
    // Puts back the zone that was in force before the test.
    env()->sessionTzBias = bias;
}

TEST_F(OperTest, SubtractionErrorsAndTags)
{
    Variant x = v_.text(DTYPE_VARCHAR, "x");
    Variant one = Values::integer(DTYPE_INTEGER, 1);
    Variant n = Values::number(1);
    Variant res;
    // The bad text is tried on both sides of an INTEGER and of a NUMBER, with one expectation for
    // the four pairs. As in the multiplication, the pair with a DOUBLE differs in the last
    // argument.
    expectFailures(varSub, {{&x, &one}, {&one, &x}, {&n, &x}, {&x, &n}}, true);
    Variant d = Values::dbl(1);
    expectFailures(varSub, {{&x, &d}}, false);

    // An unsigned result cannot be negative, so 1 - 2 is reported as an overflow and does not
    // wrap.
    Variant a = Values::integer(DTYPE_UTINYINT, 1);
    Variant b = Values::integer(DTYPE_UTINYINT, 2);
    EXPECT_EQ(varSub(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
    a = Values::ym(1);
    // Subtracting means adding the negated interval, and -INT32_MIN is 2147483648, which no 32-bit
    // month count can hold. It must end as a range error and not wrap back to a negative interval.
    b = Values::ym(INT32_MIN);
    EXPECT_EQ(varSub(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
    a = Values::stamp(DTYPE_DATE, stamp(2024, 1, 15));
    // An infinite number of days is refused as not a number, a conversion error. An infinite
    // factor for an interval, in the multiplication test, is an overflow instead.
    b = Values::dbl(INFINITY);
    EXPECT_EQ(varSub(env(), &a, &b, &res), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
    a = Values::stamp(DTYPE_DATE, stamp(2024, 1, 15));
    b = Values::integer(DTYPE_INTEGER, 1);
    // The operands are swapped on purpose: a DATE minus a number of days has a meaning in the
    // first dialect, a number minus a DATE has none. The message names the left type first.
    EXPECT_EQ(varSub(env(), &b, &a, &res), -1);
    expectError(ERR_CMM_NO_OPERATOR_METHOD, "no sub method for INTEGER DATE");
}

// Calls the DATE - DATE procedure directly, without varSub in front of it, and expects the same
// 2.5 days as the row in the edge case table.
TEST_F(OperTest, SubDateDateIsTheCellsProcedure)
{
    Variant a = Values::stamp(DTYPE_DATE, stamp(2024, 3, 1, 12));
    Variant b = Values::stamp(DTYPE_DATE, stamp(2024, 2, 28));
    Variant res;
    // The junk makes sure that the procedure sets the type and the NULL flag by itself, as no
    // caller has prepared the result.
    memset(&res, 0xA5, sizeof res);
    ASSERT_EQ(varSubDateDate(env(), &a, &b, &res), 0);
    EXPECT_EQ(show(res), "NUMBER 25e-1");
    EXPECT_EQ(res.isNull, COD_FALSE);
    DataType out;
    // Relies on promoteNumber being off. 103000 - 20240115 and its like fit an INTEGER, which is
    // the reported type.
    ASSERT_EQ(varGetSubDataType(myEnv(), DTYPE_SHORTTIME, DTYPE_DATE, &out), 0);
    EXPECT_EQ(out, DTYPE_INTEGER);
    // Under promotion the reported type becomes NUMBER, although varSub still returned an INTEGER
    // for this pair in the table. The reported type and the type of a computed value can therefore
    // differ.
    myEnv()->promoteNumber = COD_TRUE;
    ASSERT_EQ(varGetSubDataType(myEnv(), DTYPE_SHORTTIME, DTYPE_DATE, &out), 0);
    EXPECT_EQ(out, DTYPE_NUMBER);
    // BIGINT - DATE is reported as BIGINT even with the flag on, in line with the table's row for
    // 15 minus a DATE.
    ASSERT_EQ(varGetSubDataType(myEnv(), DTYPE_BIGINT, DTYPE_DATE, &out), 0);
    EXPECT_EQ(out, DTYPE_BIGINT);
    myEnv()->promoteNumber = COD_FALSE;
}
