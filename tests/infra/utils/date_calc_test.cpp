// Truncation, rounding, month arithmetic, gaps, interval additions and extraction of date-time values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "error/oxi_oxs_errors.h"
#include "infra/utils/date_fmt_test.h"
#include "number/oxi_number.h"
#include "string/oxi_charset.h"
#include "utils/oxi_date_calc.h"

namespace {

// Holds the date calculations to results worked out by hand, plus one random round trip. Values
// are built with dateValue, run through a function and compared as text from show, while units are
// passed as a CodText that textOf lays over the caller's string without copying it. Refused calls
// are checked for their return value and their error, and often for an output left unchanged. An
// error has to be dealt with before the next call is judged, either by expectError or by
// codCleanError.
CodText textOf(const char* s)
{
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

// "YYYY-MM-DD HH:MI:SS.FFFFFF" of a value, written by hand so the test does not lean on the writer.
std::string show(CodDate v)
{
    CodDateStruct ds = {};
    codGetDateStruct(v, &ds);
    char buf[64];
    // Zero padding keeps year 0 and small fractions at a fixed width, so results can be compared
    // as plain strings.
    snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u.%06u", ds.year, ds.month, ds.day, ds.hour, ds.minute,
             ds.second, ds.fraction);
    return buf;
}

using DateCalcTest = DateFmtTest;

// The three week units differ in where a week starts. DAY goes back to Sunday, March 3. IW goes
// back to Monday, March 4. W and WW count sevens from the first of the month and of the year:
// March 5 is day 65, and (65 - 1) % 7 = 1 puts WW one day back, on March 4.
TEST_F(DateCalcTest, TruncByEveryUnit)
{
    const CodDate v = dateValue(2024, 3, 5, 14, 7, 9, 500000);  // a Tuesday
    struct Case {
        const char* unit;
        const char* expected;
    } cases[] = {
        {"YYYY", "2024-01-01 00:00:00.000000"}, {"y", "2024-01-01 00:00:00.000000"},
        {"YEAR", "2024-01-01 00:00:00.000000"}, {"SYYYY", "2024-01-01 00:00:00.000000"},
        {"RR", "2024-01-01 00:00:00.000000"},   {"RRRR", "2024-01-01 00:00:00.000000"},
        {"IYYY", "2024-01-01 00:00:00.000000"}, {"CC", "2001-01-01 00:00:00.000000"},
        {"SCC", "2001-01-01 00:00:00.000000"},  {"DAY", "2024-03-03 00:00:00.000000"},
        {"D", "2024-03-03 00:00:00.000000"},    {"DY", "2024-03-03 00:00:00.000000"},
        {"DD", "2024-03-05 00:00:00.000000"},   {"DDD", "2024-03-05 00:00:00.000000"},
        {"J", "2024-03-05 00:00:00.000000"},    {"W", "2024-03-01 00:00:00.000000"},
        {"WW", "2024-03-04 00:00:00.000000"},   {"IW", "2024-03-04 00:00:00.000000"},
        {"MM", "2024-03-01 00:00:00.000000"},   {"MON", "2024-03-01 00:00:00.000000"},
        {"MONTH", "2024-03-01 00:00:00.000000"}, {"RM", "2024-03-01 00:00:00.000000"},
        {"Q", "2024-01-01 00:00:00.000000"},    {"HH", "2024-03-05 14:00:00.000000"},
        {"HH12", "2024-03-05 14:00:00.000000"}, {"HH24", "2024-03-05 14:00:00.000000"},
        {"MI", "2024-03-05 14:07:00.000000"},
    };
    for (const Case& c : cases) {
        CodDate d = v;
        CodText unit = textOf(c.unit);
        // The unit is given as text here, with no pre-parsed row.
        ASSERT_EQ(codTruncDate(&d, &unit, nullptr, COD_FALSE, COD_FALSE), 0) << c.unit;
        EXPECT_EQ(show(d), c.expected) << c.unit;
    }
}

// Dates at the turn of a year or century, where the unit may start in another calendar year.
// 2021-01-01 is a Friday in ISO year 2020, which began on Monday 2019-12-30. Centuries run from 01
// to 00, so 2000 goes back to 1901.
TEST_F(DateCalcTest, TruncEdgesOfYearsAndCenturies)
{
    struct Case {
        CodDate v;
        const char* unit;
        const char* expected;
    } cases[] = {
        {dateValue(2021, 1, 1), "IYYY", "2019-12-30 00:00:00.000000"},
        {dateValue(2024, 12, 30), "IYYY", "2024-12-30 00:00:00.000000"},
        {dateValue(2000, 6, 1), "CC", "1901-01-01 00:00:00.000000"},
        {dateValue(2001, 1, 1), "CC", "2001-01-01 00:00:00.000000"},
        {dateValue(2024, 1, 2), "DAY", "2023-12-31 00:00:00.000000"},
        {dateValue(2024, 5, 31), "Q", "2024-04-01 00:00:00.000000"},
        {dateValue(2024, 12, 31), "WW", "2024-12-30 00:00:00.000000"},
    };
    for (const Case& c : cases) {
        CodDate d = c.v;
        CodText unit = textOf(c.unit);
        ASSERT_EQ(codTruncDate(&d, &unit, nullptr, COD_FALSE, COD_FALSE), 0) << c.unit;
        EXPECT_EQ(show(d), c.expected) << c.unit;
    }
    // The CC element does not follow it: 2000 prints 21, as 2001 does.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(2000, 6, 1), "CC"), "21");
    // A pre-parsed row stands for the unit.
    CodDate d = dateValue(2024, 3, 5, 14, 7, 9);
    // With a null unit text, this row alone picks the unit.
    const CodUint8 rows[2] = {46, 255};  // MM
    ASSERT_EQ(codTruncDate(&d, nullptr, rows, COD_FALSE, COD_FALSE), 0);
    EXPECT_EQ(show(d), "2024-03-01 00:00:00.000000");
}

// Two kinds of refusal have different messages: SS and FF do not work as truncation units, while
// texts with two elements, an empty text and an unknown letter fail as a format.
TEST_F(DateCalcTest, TruncRefusals)
{
    struct Case {
        const char* unit;
        const char* message;
    } cases[] = {
        {"SS", "type convert error : literal does not match trunc format string"},
        {"FF", "type convert error : literal does not match trunc format string"},
        {"YYYY-MM", "type convert error : unknown date format"},
        {"MMDD", "type convert error : unknown date format"},
        {"", "type convert error : unknown date format"},
        {"X", "type convert error : unknown date format"},
    };
    for (const Case& c : cases) {
        CodDate d = dateValue(2024, 3, 5, 1, 2, 3);
        // Truncation works in place, so a refused call must be shown to leave the value as it was.
        const CodDate before = d;
        CodText unit = textOf(c.unit);
        EXPECT_EQ(codTruncDate(&d, &unit, nullptr, COD_FALSE, COD_FALSE), -1) << c.unit;
        expectError(ERR_CMM_TYPECONV_ERROR, c.message);
        EXPECT_EQ(d, before) << c.unit;
    }
    // The Sunday before 0001-01-01 (a Monday) lies outside the range.
    CodDate d = dateValue(1, 1, 1);
    CodText iso = textOf("DAY");
    EXPECT_EQ(codTruncDate(&d, &iso, nullptr, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
}

// Rounding goes up from the 16th of a month, from July 1, from the 16th of a quarter's middle
// month, from noon, from minute 30 and from second 30. In weeks, p is the position from 1 to 7
// within the unit's own week, and 5 or more goes up. For DAY, Wednesday is 4 and goes back,
// Thursday is 5 and goes forward; for IW the same step falls between Thursday and Friday.
// Centuries turn after year 50.
TEST_F(DateCalcTest, RoundByEveryRule)
{
    struct Case {
        CodDate v;
        const char* unit;  // null: no unit
        const char* expected;
    } cases[] = {
        {dateValue(2024, 1, 15), "MM", "2024-01-01 00:00:00.000000"},
        {dateValue(2024, 1, 16), "MM", "2024-02-01 00:00:00.000000"},
        {dateValue(2024, 6, 30), "YYYY", "2024-01-01 00:00:00.000000"},
        {dateValue(2024, 7, 1), "YYYY", "2025-01-01 00:00:00.000000"},
        {dateValue(2024, 2, 15), "Q", "2024-01-01 00:00:00.000000"},
        {dateValue(2024, 2, 16), "Q", "2024-04-01 00:00:00.000000"},
        {dateValue(2024, 3, 1), "Q", "2024-04-01 00:00:00.000000"},
        {dateValue(2024, 11, 20), "Q", "2025-01-01 00:00:00.000000"},
        {dateValue(2024, 3, 5, 10, 29, 59), "HH", "2024-03-05 10:00:00.000000"},
        {dateValue(2024, 3, 5, 10, 30, 0), "HH24", "2024-03-05 11:00:00.000000"},
        {dateValue(2024, 3, 5, 23, 45, 0), "HH12", "2024-03-06 00:00:00.000000"},
        {dateValue(2024, 3, 5, 10, 59, 30), "MI", "2024-03-05 11:00:00.000000"},
        {dateValue(2024, 3, 5, 10, 5, 29, 999999), "MI", "2024-03-05 10:05:00.000000"},
        {dateValue(2024, 3, 5, 11, 59, 59), nullptr, "2024-03-05 00:00:00.000000"},
        {dateValue(2024, 3, 5, 12, 0, 0), "DD", "2024-03-06 00:00:00.000000"},
        {dateValue(2024, 3, 5, 12, 0, 0), "J", "2024-03-06 00:00:00.000000"},
        {dateValue(2050, 3, 5), "CC", "2001-01-01 00:00:00.000000"},
        {dateValue(2051, 3, 5), "SCC", "2101-01-01 00:00:00.000000"},
        {dateValue(2024, 3, 6), "DAY", "2024-03-03 00:00:00.000000"},  // Wednesday
        {dateValue(2024, 3, 7), "D", "2024-03-10 00:00:00.000000"},    // Thursday
        {dateValue(2024, 3, 4, 12), "DY", "2024-03-03 00:00:00.000000"},
        {dateValue(2024, 3, 4), "W", "2024-03-01 00:00:00.000000"},  // p = 4
        {dateValue(2024, 3, 5), "W", "2024-03-08 00:00:00.000000"},  // p = 5
        {dateValue(2024, 1, 5), "WW", "2024-01-08 00:00:00.000000"},
        {dateValue(2024, 3, 8), "IW", "2024-03-11 00:00:00.000000"},  // Friday
        {dateValue(2024, 3, 7), "IW", "2024-03-04 00:00:00.000000"},  // Thursday
        {dateValue(2021, 1, 2), "IYYY", "2019-12-30 00:00:00.000000"},
        {dateValue(2021, 7, 2), "IYYY", "2022-01-03 00:00:00.000000"},
    };
    for (const Case& c : cases) {
        // The text goes unused when the case has no unit; the call then gets a null pointer and
        // rounds to the day.
        CodText unit = textOf(c.unit == nullptr ? "" : c.unit);
        CodDate out = 0;
        // Unlike truncation, rounding reads its input through a pointer and writes to a separate
        // output.
        ASSERT_EQ(codRoundDateByFmt(&c.v, c.unit == nullptr ? nullptr : &unit, &out), 0) << show(c.v) << c.unit;
        EXPECT_EQ(show(out), c.expected) << show(c.v) << " " << (c.unit ? c.unit : "(none)");
    }
}

// Rounding up from the end of 9999 would give year 10000, which is refused. The messages also tell
// two elements run together, as in MMDD, from a text with a separator, as in MM-DD.
TEST_F(DateCalcTest, RoundRefusals)
{
    struct Case {
        CodDate v;
        const char* unit;
        const char* message;
    } cases[] = {
        {dateValue(9999, 12, 20), "MM", "type convert error : not a valid year"},
        {dateValue(9999, 7, 1), "YYYY", "type convert error : not a valid year"},
        {dateValue(2024, 1, 1), "MMDD", "type convert error : too many precision specifiers"},
        {dateValue(2024, 1, 1), "MM-DD", "type convert error : date format not recognized"},
        {dateValue(2024, 1, 1), "SS", "type convert error : date format not recognized"},
        {dateValue(2024, 1, 1), "", "type convert error : date format not recognized"},
        {dateValue(2024, 1, 1), "\xC3\xA9", "type convert error : date format not recognized"},
        {dateValue(2024, 1, 1), "Z", "type convert error : date format not recognized"},
    };
    for (const Case& c : cases) {
        CodText unit = textOf(c.unit);
        // A marker value, to show that a refused call writes no result.
        CodDate out = 7;
        EXPECT_EQ(codRoundDateByFmt(&c.v, &unit, &out), -1) << c.unit;
        expectError(ERR_CMM_TYPECONV_ERROR, c.message);
        EXPECT_EQ(out, 7) << c.unit;
    }
    // The unit can be checked without a date, and lower case is accepted.
    CodText ok = textOf("hh24");
    EXPECT_EQ(codVerifyRoundDate(&ok), 0);
    CodText two = textOf("DDHH");
    EXPECT_EQ(codVerifyRoundDate(&two), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : too many precision specifiers");
}

// Both rules cut a day that the target month lacks: January 31 plus one month is February 29 in
// 2024. They differ when the start is the last day of its month. ADD_MONTHS then stays on the last
// day, so 2023-02-28 becomes 03-31, while the date addition keeps the day number and gives 03-28.
TEST_F(DateCalcTest, AddMonthsUnderBothRules)
{
    struct Case {
        CodDate v;
        CodInt32 months;
        // Chooses the date addition rule instead of the ADD_MONTHS rule.
        bool isDateAdd;
        const char* expected;
    } cases[] = {
        {dateValue(2024, 1, 31, 10, 11, 12, 13), 1, false, "2024-02-29 10:11:12.000013"},
        {dateValue(2023, 2, 28), 1, false, "2023-03-31 00:00:00.000000"},
        {dateValue(2024, 2, 29), 12, false, "2025-02-28 00:00:00.000000"},
        {dateValue(2023, 2, 28), 1, true, "2023-03-28 00:00:00.000000"},
        {dateValue(2024, 1, 31), 1, true, "2024-02-29 00:00:00.000000"},
        {dateValue(2024, 3, 15), -3, false, "2023-12-15 00:00:00.000000"},
        {dateValue(2024, 3, 15), -15, false, "2022-12-15 00:00:00.000000"},
        {dateValue(2024, 12, 15), 1, false, "2025-01-15 00:00:00.000000"},
        {dateValue(2024, 3, 15), 0, false, "2024-03-15 00:00:00.000000"},
        {dateValue(9999, 11, 30), 1, false, "9999-12-31 00:00:00.000000"},
    };
    for (const Case& c : cases) {
        CodDate d = c.v;
        ASSERT_EQ(codAddMonths(&d, c.months, c.isDateAdd ? COD_TRUE : COD_FALSE, COD_FALSE, COD_FALSE), 0)
            << show(c.v) << " " << c.months;
        EXPECT_EQ(show(d), c.expected) << show(c.v) << " " << c.months;
    }
}

TEST_F(DateCalcTest, AddMonthsOutOfRange)
{
    // Five months before May of year 1 is December of year 0, and seventeen months before is
    // December of year -1. The zero flag admits the first but not the second, and it changes the
    // lower bound named in the message.
    CodDate d = dateValue(1, 5, 1);
    EXPECT_EQ(codAddMonths(&d, -5, COD_FALSE, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_OXS_VALUE_ERROR, "value error, year must be between 1 and 9999");
    EXPECT_EQ(d, dateValue(1, 5, 1));
    EXPECT_EQ(codAddMonths(&d, -17, COD_FALSE, COD_FALSE, COD_TRUE), -1);
    expectError(ERR_OXS_VALUE_ERROR, "value error, year must be between 0 and 9999");
    // Year 0 passes with a zero flag.
    EXPECT_EQ(codAddMonths(&d, -5, COD_FALSE, COD_FALSE, COD_TRUE), 0);
    EXPECT_EQ(show(d), "0000-12-01 00:00:00.000000");
    d = dateValue(9999, 12, 1);
    // Going past year 9999 is reported as a date overflow, while going below the first year is a
    // value error.
    EXPECT_EQ(codAddMonths(&d, 1, COD_FALSE, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    // The extreme 32-bit counts are handled in 64 bits and refused, never wrapped.
    for (CodInt32 months : {INT32_MIN, INT32_MIN + 1, INT32_MAX}) {
        d = dateValue(2024, 3, 15);
        EXPECT_EQ(codAddMonths(&d, months, COD_FALSE, COD_FALSE, COD_FALSE), -1) << months;
        // The sign of the count decides which end of the calendar is passed, and with it the error
        // code.
        EXPECT_EQ(codGetErrorCode(), months > 0 ? static_cast<CodError>(ERR_CMM_DATE_OVERFLOW) : static_cast<CodError>(ERR_OXS_VALUE_ERROR));
        // Clears the first error, so the next check sees the one set by codDateAddYMInterval.
        codCleanError();
        // The interval addition reports the same overflow at both ends, unlike codAddMonths.
        EXPECT_EQ(codDateAddYMInterval(&d, months, COD_FALSE, COD_FALSE), -1) << months;
        expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    }
}

std::string numberText(const CodNumber& n)
{
    CodDouble d = 0;
    EXPECT_EQ(codNumberToDouble(&n, &d), 0);
    char buf[64];
    // Ten decimals are enough to tell thirty-firsts of a month apart and hide the rounding of the
    // double.
    snprintf(buf, sizeof(buf), "%.10f", d);
    return buf;
}

TEST_F(DateCalcTest, MonthsBetween)
{
    CodNumber n;
    ASSERT_EQ(codComputeMonthsBetween(dateValue(2024, 3, 31), dateValue(2024, 2, 29), &n), 0);
    // Two month ends count as exactly one month, although the day numbers 31 and 29 differ.
    EXPECT_EQ(n.value.item64[0], 1u);
    EXPECT_EQ(n.exp, 0);
    ASSERT_EQ(codComputeMonthsBetween(dateValue(2024, 3, 30), dateValue(2024, 2, 29), &n), 0);
    // When the days differ and are not both month ends, the rest is counted in days of a 31-day
    // month: 1 + 1/31 = 1.0322580645.
    EXPECT_EQ(numberText(n), "1.0322580645");
    ASSERT_EQ(codComputeMonthsBetween(dateValue(2024, 1, 15, 10), dateValue(2024, 1, 15, 8), &n), 0);
    EXPECT_EQ(n.value.item64[0], 0u);
    EXPECT_EQ(n.exp, 0);
    // Equal days ignore the times of day; others count them.
    ASSERT_EQ(codComputeMonthsBetween(dateValue(2024, 1, 1), dateValue(2024, 3, 1, 12), &n), 0);
    EXPECT_EQ(numberText(n), "-2.0000000000");
    ASSERT_EQ(codComputeMonthsBetween(dateValue(2024, 1, 1), dateValue(2024, 3, 2, 12), &n), 0);
    // January 1 to March 2 at noon is two months and 1.5 days, so the result is -(2 + 1.5/31) =
    // -2.0483870968.
    EXPECT_EQ(numberText(n), "-2.0483870968");
}

// MONTHS_BETWEEN(ADD_MONTHS(d, n), d) = n for days that ADD_MONTHS keeps or moves to a month end.
TEST_F(DateCalcTest, MonthsBetweenUndoesAddMonths)
{
    std::mt19937_64 rng(20240305);
    std::uniform_int_distribution<int> year(1, 9998);
    std::uniform_int_distribution<int> month(1, 12);
    // Days up to 28 exist in each month, so they are kept unless the date is the end of February.
    std::uniform_int_distribution<int> day(1, 28);
    std::uniform_int_distribution<int> months(-1200, 1200);
    std::uniform_int_distribution<CodInt64> time(0, COD_USECS_PER_DAY - 1);
    for (int i = 0; i < 20000; i++) {
        const int y = year(rng);
        const int m = month(rng);
        int d = day(rng);
        // A third of the draws are month ends, because that is where ADD_MONTHS moves the day and
        // MONTHS_BETWEEN has to treat both ends as whole months.
        if (i % 3 == 0) {
            d = gMonthDayArray[codIsLeapYear(y) ? 1 : 0][m - 1];
        }
        const CodDate v = dateValue(y, m, d) + time(rng);
        const CodInt32 n = months(rng);
        CodDate moved = v;
        // A count of up to 1200 months can leave the calendar near either end. Such draws are
        // skipped, and their error is cleared so it does not stay for the rest of the test.
        if (codAddMonths(&moved, n, COD_FALSE, COD_FALSE, COD_FALSE) != 0) {
            codCleanError();
            continue;  // beyond the calendar
        }
        CodNumber between;
        ASSERT_EQ(codComputeMonthsBetween(moved, v, &between), 0) << show(v) << " " << n;
        CodInt64 got = 0;
        ASSERT_EQ(codNumberToInt64(&between, &got), 0);
        // Checked on the number itself, since the 64-bit integer has no place for a fraction of a
        // month.
        EXPECT_TRUE(codNumberIsInteger(&between)) << show(v) << " " << n;
        EXPECT_EQ(got, n) << show(v) << " " << n;
    }
}

// The result is the second date minus the first. With carriage, a month counts when its day and
// time of day are reached, and the count is cut towards zero: January 15 10:00 to March 15 09:00
// is 1, and the reverse is -1. Without it, the year and month fields alone are subtracted. Month
// ends get no special treatment, so January 31 to February 29 is 0 with carriage.
TEST_F(DateCalcTest, WholeMonthsAndGaps)
{
    struct Case {
        CodDate a, b;
        bool carriage;
        CodInt32 months;
    } cases[] = {
        {dateValue(2024, 1, 31), dateValue(2024, 2, 29), true, 0},
        {dateValue(2024, 1, 31), dateValue(2024, 2, 29), false, 1},
        {dateValue(2024, 1, 15, 10), dateValue(2024, 3, 15, 9), true, 1},
        {dateValue(2024, 1, 15, 10), dateValue(2024, 3, 15, 10), true, 2},
        {dateValue(2024, 3, 15, 9), dateValue(2024, 1, 15, 10), true, -1},
        {dateValue(2024, 3, 20), dateValue(2024, 3, 1), true, 0},
    };
    for (const Case& c : cases) {
        CodDateStruct a = {};
        CodDateStruct b = {};
        codGetDateStruct(c.a, &a);
        codGetDateStruct(c.b, &b);
        EXPECT_EQ(codComputeMonthsMinus(&a, &b, c.carriage ? COD_TRUE : COD_FALSE, c.a, c.b), c.months)
            << show(c.a) << " " << show(c.b);
    }
    CodInt32 months = 0;
    // The order is the other way round here: the first date minus the second, one hour short of
    // two months, gives 1.
    EXPECT_EQ(codIntervalBetweenDate(dateValue(2024, 3, 15, 9), dateValue(2024, 1, 15, 10), &months), 0);
    EXPECT_EQ(months, 1);
    EXPECT_EQ(codGetMonthGapFromDate(dateValue(2024, 1, 31), dateValue(2024, 3, 30)), 1);
    // The gap functions give a distance, so the order of the two dates does not change the sign.
    EXPECT_EQ(codGetMonthGapFromDate(dateValue(2024, 3, 31), dateValue(2024, 1, 31)), 2);
    EXPECT_EQ(codGetMonthGapFromDate(dateValue(2024, 1, 31, 10), dateValue(2024, 3, 31, 9)), 1);
    EXPECT_EQ(codGetUsecondGapFromTimestamp(dateValue(2024, 1, 1, 0, 0, 1, 5), dateValue(2024, 1, 1)), 1000005);
    EXPECT_EQ(codGetUsecondGapFromTimestamp(dateValue(2024, 1, 1), dateValue(2024, 1, 1, 0, 0, 1, 5)), 1000005);
    // The date form compares whole seconds, so the 5 microseconds counted by the timestamp form
    // are dropped.
    EXPECT_EQ(codGetUsecondGapFromDate(dateValue(2024, 1, 1), dateValue(2024, 1, 1, 0, 0, 1, 5)), 1000000);
    EXPECT_EQ(codGetUsecondGapFromTimestamp(INT64_MIN, INT64_MAX), -1);  // 2^64 - 1 does not fit; wraps, never traps
}

TEST_F(DateCalcTest, DaysAndNames)
{
    CodDate d = dateValue(2024, 3, 5, 10, 20, 30, 400);
    // Leaves the time of day: 10:20:30 is 37230 seconds, and the 400 microseconds stay.
    codDateModDay(&d);
    EXPECT_EQ(d, 37230000400LL);
    // An hour before 1970 the value is negative and a plain remainder would be minus one hour; the
    // result must be 23 hours.
    d = dateValue(1969, 12, 31, 23);
    codDateModDay(&d);
    EXPECT_EQ(d, 23 * COD_USECS_PER_HOUR);

    CodDate next = 0;
    // Weekdays are numbered from 1 for Sunday to 7 for Saturday. Asking for the weekday the date
    // already has moves a full week ahead, and the time is kept down to the second, without the 7
    // microseconds.
    codComputeNextDay(dateValue(2024, 3, 5, 10, 0, 0, 7), 3, &next);  // Tuesday to Tuesday
    EXPECT_EQ(show(next), "2024-03-12 10:00:00.000000");
    codComputeNextDay(dateValue(2024, 3, 5), 1, &next);
    EXPECT_EQ(show(next), "2024-03-10 00:00:00.000000");
    codComputeNextDay(dateValue(2024, 3, 5), 7, &next);
    EXPECT_EQ(show(next), "2024-03-09 00:00:00.000000");

    struct Name {
        const char* text;
        CodInt32 weekday;  // 0: not a name
    } names[] = {{"Sunday", 1}, {"sun", 1}, {"TUESDAY  ", 3}, {"sAt", 7}, {"Tues", 0}, {" Monday", 0}, {"", 0}};
    // The full name or its first three letters match in either case, and trailing blanks are
    // ignored. A leading blank or another length, as in "Tues", is refused.
    for (const Name& n : names) {
        CodText t = textOf(n.text);
        CodInt32 w = 0;
        EXPECT_EQ(codIsValidDayName(&t, &w, ASCII), n.weekday != 0 ? COD_TRUE : COD_FALSE) << n.text;
        // The number is compared just for texts that are names, as a refused text has no weekday
        // to compare.
        if (n.weekday != 0) {
            EXPECT_EQ(w, n.weekday) << n.text;
        }
    }

    struct Last {
        CodDate v;
        const char* expected;
    } lasts[] = {
        {dateValue(2024, 2, 10, 5, 6, 7), "2024-02-29 05:06:07.000000"},
        {dateValue(2023, 2, 28), "2023-02-28 00:00:00.000000"},
        {dateValue(2024, 12, 1), "2024-12-31 00:00:00.000000"},
    };
    for (const Last& l : lasts) {
        d = l.v;
        // The day moves to the end of its month, while the time of day stays.
        codSetLastDayOfDate(&d);
        EXPECT_EQ(show(d), l.expected);
    }
}

// Year-month intervals never cut the day. January 31 plus one month and February 29 plus twelve
// months are errors here, though codAddMonths accepts both.
TEST_F(DateCalcTest, IntervalAdditions)
{
    CodDate d = dateValue(2024, 1, 31);
    EXPECT_EQ(codDateAddYMInterval(&d, 1, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid month");
    d = dateValue(2024, 2, 29);
    EXPECT_EQ(codDateAddYMInterval(&d, 12, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid month");
    d = dateValue(2024, 2, 29, 1, 2, 3);
    // 48 months lead from one leap year to the next, so February 29 exists again.
    ASSERT_EQ(codDateAddYMInterval(&d, 48, COD_FALSE, COD_FALSE), 0);
    EXPECT_EQ(show(d), "2028-02-29 01:02:03.000000");
    ASSERT_EQ(codDateAddYMInterval(&d, -14, COD_FALSE, COD_FALSE), 0);
    EXPECT_EQ(show(d), "2026-12-29 01:02:03.000000");
    d = dateValue(1, 3, 1);
    // March of year 1 less three months is December of year 0, which is refused as an overflow.
    EXPECT_EQ(codDateAddYMInterval(&d, -3, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");

    d = dateValue(2024, 12, 31, 23);
    ASSERT_EQ(codDateAddDSInterval(&d, 2 * COD_USECS_PER_HOUR, COD_FALSE, COD_FALSE), 0);
    EXPECT_EQ(show(d), "2025-01-01 01:00:00.000000");
    // One hour more is the first instant of year 10000. The value changes although the call fails,
    // so a caller that needs the old one has to keep a copy.
    d = dateValue(9999, 12, 31, 23);
    EXPECT_EQ(codDateAddDSInterval(&d, COD_USECS_PER_HOUR, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    EXPECT_EQ(d, COD_DATE_END_VALUE);  // the sum is kept

    struct Tod {
        CodShortTime t;
        CodInt64 us;
        CodShortTime expected;
    } tods[] = {
        {23 * COD_USECS_PER_HOUR, 2 * COD_USECS_PER_HOUR, COD_USECS_PER_HOUR},
        {COD_USECS_PER_HOUR, -2 * COD_USECS_PER_HOUR, 23 * COD_USECS_PER_HOUR},
        {0, INT64_MIN, 0 + (((INT64_MIN % COD_USECS_PER_DAY) + COD_USECS_PER_DAY) % COD_USECS_PER_DAY)},
        {5, -5 * COD_USECS_PER_DAY, 5},
    };
    // Times of day wrap round at midnight: 23 hours plus 2 gives 1, and 1 hour minus 2 gives 23.
    // The INT64_MIN row works out its expected value by reducing to one day first, because that
    // keeps the sum within 64 bits.
    for (const Tod& c : tods) {
        CodShortTime t = c.t;
        EXPECT_EQ(codShortTimeAddDSInterval(&t, c.us), 0);
        EXPECT_EQ(t, c.expected) << c.t << " " << c.us;
    }
}

TEST_F(DateCalcTest, Extraction)
{
    const CodDate v = dateValue(2024, 3, 5, 10, 20, 30, 250000);
    struct Case {
        // Seconds come out in microseconds with the fraction included, so 30.25 seconds is
        // 30250000.
        ExtractType type;
        CodInt32 stamp;
        CodInt32 date;  // -1: refused
    } cases[] = {
        {EXTRACT_YEAR, 2024, 2024}, {EXTRACT_MONTH, 3, 3}, {EXTRACT_DAY, 5, 5},
        {EXTRACT_HOUR, 10, -1},     {EXTRACT_MINUTE, 20, -1}, {EXTRACT_SECOND, 30250000, -1},
    };
    for (const Case& c : cases) {
        CodInt32 out = 0;
        ASSERT_EQ(codExtractTimeStamp(v, c.type, &out), 0) << c.type;
        EXPECT_EQ(out, c.stamp) << c.type;
        // A date yields its year, month and day, but the parts of its time are refused even when
        // the value holds them.
        if (c.date >= 0) {
            ASSERT_EQ(codExtractDate(v, c.type, &out), 0) << c.type;
            EXPECT_EQ(out, c.date);
        } else {
            EXPECT_EQ(codExtractDate(v, c.type, &out), -1);
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : illegal format");
        }
    }
    const CodShortTime t = 37230250000LL;  // 10:20:30.25
    CodInt32 out = 0;
    ASSERT_EQ(codExtractShortTime(t, EXTRACT_SECOND, &out), 0);
    EXPECT_EQ(out, 30250000);
    ASSERT_EQ(codExtractShortTime(t, EXTRACT_HOUR, &out), 0);
    EXPECT_EQ(out, 10);
    // A time of day has no calendar parts, so the year is refused.
    EXPECT_EQ(codExtractShortTime(t, EXTRACT_YEAR, &out), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : illegal format");
    // None of the three value kinds carries a zone, so the zone parts are refused for all of them.
    for (ExtractType zone : {EXTRACT_TIMEZONE_HOUR, EXTRACT_TIMEZONE_MINUTE, EXTRACT_TIMEZONE_REGION,
                             EXTRACT_TIMEZONE_ABBR}) {
        EXPECT_EQ(codExtractTimeStamp(v, zone, &out), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : illegal format");
        EXPECT_EQ(codExtractDate(v, zone, &out), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : illegal format");
        EXPECT_EQ(codExtractShortTime(t, zone, &out), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : illegal format");
    }

    struct Ym {
        CodInt32 months;
        CodInt32 year, month;
    } yms[] = {{-14, -1, -2}, {14, 1, 2}, {0, 0, 0}, {INT32_MIN, -178956970, -8}};
    // Both parts carry the sign of the interval: -14 months is -1 year and -2 months. INT32_MIN is
    // -178956970 * 12 - 8, and it cannot be negated in 32 bits, so the sign may not be split off
    // that way.
    for (const Ym& c : yms) {
        EXPECT_EQ(codExtractYMInterval(c.months, EXTRACT_YEAR, &out), 0);
        EXPECT_EQ(out, c.year) << c.months;
        EXPECT_EQ(codExtractYMInterval(c.months, EXTRACT_MONTH, &out), 0);
        EXPECT_EQ(out, c.month) << c.months;
    }
    // Minus 1 day, 2 hours, 3 minutes and 4.5 seconds. Each part comes out negative, and the
    // seconds are again in microseconds.
    const CodInt64 ds = -(COD_USECS_PER_DAY + 2 * COD_USECS_PER_HOUR + 3 * COD_USECS_PER_MINUTE + 4500000);
    struct Dsi {
        ExtractType type;
        CodInt32 expected;
    } dsis[] = {{EXTRACT_DAY, -1}, {EXTRACT_HOUR, -2}, {EXTRACT_MINUTE, -3}, {EXTRACT_SECOND, -4500000}};
    for (const Dsi& c : dsis) {
        EXPECT_EQ(codExtractDSInterval(ds, c.type, &out), 0);
        EXPECT_EQ(out, c.expected) << c.type;
    }
}

}  // namespace
