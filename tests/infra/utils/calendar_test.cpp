// The calendar: fields and values, the range check, Julian day numbers and ISO week numbering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "infra/error_fixture.h"
#include "infra/utils/date_values.h"
#include "utils/oxi_date.h"

namespace {

// Values count microseconds from 1970-01-01, so a multiple of this is a midnight, before 1970 as
// well as after.
constexpr CodDate kDay = COD_USECS_PER_DAY;

// Days since 1970-01-01 to proleptic Gregorian fields, derived apart from the code under test
// (eras of 400 years counted from 0000-03-01).
void civilFromDays(CodInt64 z, CodInt64* y, unsigned* m, unsigned* d)
{
    // Moves the origin from 1970-01-01 to 0000-03-01. With years that begin in March the leap day
    // comes last, so it does not shift the months before it.
    z += 719468;
    // Division truncates toward zero, so negative days are lowered first to get the floor: -1
    // becomes -146097 / 146097 = -1, the era before, and not 0.
    CodInt64 era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this
    // gives (146096 - 100 + 4 - 1) / 365 = 399 and not 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0, and five of them in a row from there span 153 days. For
    // 1970-01-01 the day of the March year is 306, so mp = 1532 / 153 = 10, which turns into
    // January, day 306 - 306 + 1 = 1, of the following calendar year.
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<CodInt64>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

TEST(CalendarTest, ValueScaleConstants)
{
    EXPECT_EQ(dateValue(1, 1, 1), COD_DATE_MIN_VALUE);
    EXPECT_EQ(dateValue(9999, 12, 31, 23, 59, 59, 999999), COD_DATE_MAX_VALUE);
    // The end value is exclusive: it lies one microsecond after the maximum.
    EXPECT_EQ(dateValue(10000, 1, 1), COD_DATE_END_VALUE);
    EXPECT_EQ(dateValue(0, 0, 0), COD_DATE_ZERO_VALUE);
    EXPECT_EQ(COD_JULIAN_OFFSET_USECS, COD_JULIAN_DAY_OF_EPOCH * kDay);
}

// Every 7th day over the whole range, each with a different time of day.
TEST(CalendarTest, RoundTripAgainstAnIndependentFormula)
{
    // The minimum is a midnight, so this division is exact although the value is negative. The
    // maximum is positive and truncates to the number of its own day.
    const CodInt64 first = COD_DATE_MIN_VALUE / kDay;
    const CodInt64 last = COD_DATE_MAX_VALUE / kDay;
    int checked = 0;
    for (CodInt64 days = first; days <= last; days += 7, checked++) {
        CodInt64 y;
        unsigned m, d;
        civilFromDays(days, &y, &m, &d);
        CodDate tod = (days * 7919) % kDay;
        // The remainder takes the sign of the dividend, so days before 1970 give a negative one.
        // Adding a day brings it into range: for day -1, -7919 becomes kDay - 7919.
        if (tod < 0) {
            tod += kDay;
        }
        CodDate value = days * kDay + tod;
        CodDateStruct ds;
        codGetDateStruct(value, &ds);
        ASSERT_EQ(ds.year, y) << days;
        ASSERT_EQ(ds.month, m) << days;
        ASSERT_EQ(ds.day, d) << days;
        ASSERT_EQ(ds.secondOfDay, static_cast<CodUint32>(tod / 1000000)) << days;
        ASSERT_EQ(ds.fraction, static_cast<CodUint32>(tod % 1000000)) << days;
        CodDate back;
        codGetDate(&back, &ds);
        ASSERT_EQ(back, value) << days;
        // The short form drops the time of day and returns the midnight of the same date.
        codGetShortDate(&back, &ds);
        ASSERT_EQ(back, days * kDay) << days;
        // Cleared first, so that the hour checked below can only be nonzero if the call wrote it.
        CodDateStruct shortDs = {};
        codGetShortDateStruct(value, &shortDs);
        ASSERT_EQ(shortDs.year, y);
        ASSERT_EQ(shortDs.month, m);
        ASSERT_EQ(shortDs.day, d);
        ASSERT_EQ(shortDs.hour, 0);  // only the date fields are filled
        // The weekday: 1970-01-01 was a Thursday.
        CodInt32 w = static_cast<CodInt32>(((days + 4) % 7 + 7) % 7);
        // Sunday is 0 here and 7 in the ISO numbering; the other days agree. Day 0 gives (0 + 4) %
        // 7 = 4, a Thursday.
        ASSERT_EQ(codGetDayOfWeek(value), w) << days;
        ASSERT_EQ(codGetIsoDayOfWeek(value), w == 0 ? 7 : w) << days;
        CodInt32 jy, jm, jdd;
        julianToDate(days + COD_JULIAN_DAY_OF_EPOCH, &jy, &jm, &jdd);
        ASSERT_EQ(jy, y);
        ASSERT_EQ(jm, static_cast<CodInt32>(m));
        ASSERT_EQ(jdd, static_cast<CodInt32>(d));
    }
    // Guards against a loop that ends early or never starts: the range has 3652059 days, so a
    // stride of 7 makes 521723 rounds.
    EXPECT_GT(checked, 500000);
}

// Every day from the zero date to 9999-12-31 against a calendar that steps one day at a time: the
// zero date, the 31 zero-month days of year 0, then the ordinary days from 0000-01-01.
TEST(CalendarTest, EveryDayAgainstAStepByStepCalendar)
{
    // The first index is 1 for a leap year, the second is the month less one.
    static const unsigned kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
    // The calendar state starts at the zero date, whose year, month, day and day of year are all
    // 0. It must move on exactly once for each Julian day, at the end of the loop body.
    unsigned y = 0;
    unsigned m = 0;
    unsigned d = 0;
    unsigned doy = 0;
    // The loop has no end condition of its own; it stops at the break for 9999-12-31.
    for (CodInt64 jd = COD_ZERO_DATE_JULIAN_DAY;; jd++) {
        CodInt64 days = jd - COD_JULIAN_DAY_OF_EPOCH;
        // The first and last microsecond of the day, and one between that moves with the day.
        CodDate moving =
            (days * 7919 % 86400 + 86400) % 86400 * 1000000 + (days * 104729 % 1000000 + 1000000) % 1000000;
        const CodDate tods[] = {0, kDay - 1, moving};
        for (CodDate tod : tods) {
            CodDateStruct ds;
            // Filled with a pattern instead of zeros, because zero is a correct value for several
            // fields and would hide one that was never written.
            memset(&ds, 0xA5, sizeof(ds));
            codGetDateStruct(days * kDay + tod, &ds);
            ASSERT_EQ(ds.year, y) << jd;
            ASSERT_EQ(ds.month, m) << jd;
            ASSERT_EQ(ds.day, d) << jd;
            ASSERT_EQ(ds.dayOfYear, doy) << jd;
            ASSERT_EQ(ds.secondOfDay, static_cast<CodUint32>(tod / 1000000)) << jd;
            ASSERT_EQ(ds.hour * 3600u + ds.minute * 60u + ds.second, ds.secondOfDay) << jd;
            ASSERT_EQ(ds.fraction, static_cast<CodUint32>(tod % 1000000)) << jd;
            ASSERT_EQ(ds.dayOfWeek, 0xA5) << jd;  // not the breakdown's to fill
        }
        CodInt32 jy, jm, jdd;
        julianToDate(jd, &jy, &jm, &jdd);
        ASSERT_EQ(jy, static_cast<CodInt32>(y)) << jd;
        ASSERT_EQ(jm, static_cast<CodInt32>(m)) << jd;
        ASSERT_EQ(jdd, static_cast<CodInt32>(d)) << jd;
        if (y == 9999 && m == 12 && d == 31) {
            ASSERT_EQ(days * kDay + kDay - 1, COD_DATE_MAX_VALUE);
            break;
        }
        bool leap = y % 400 == 0 || (y % 4 == 0 && y % 100 != 0);
        // Counts through 0000-00-31, with the day of the year running along from 0 to 31.
        if (m == 0 && d < 31) {
            d++;
            doy++;
        } else if (m == 0 || (m == 12 && d == 31)) {
            // Leaving month zero stays in year 0, so 0000-00-31 is followed by 0000-01-01; only 31
            // December moves the year on. In both cases the day of the year restarts at 1.
            y += m == 0 ? 0 : 1;
            m = 1;
            d = 1;
            doy = 1;
        } else if (d == kMonthDays[leap ? 1 : 0][m - 1]) {
            m++;
            d = 1;
            doy++;
        } else {
            d++;
            doy++;
        }
    }
}

// Julian days beyond those of any value still break down as the proleptic calendar does, on both
// sides of the limits where the breakdown changes its way of counting eras.
TEST(CalendarTest, FarJulianDays)
{
    // Two groups of three neighbours straddle the limits, one on each side of zero. The last pair
    // is 0000-02-29 and 0000-03-01, where the reference formula begins a new era.
    const CodInt64 jds[] = {-115156481, -115156480, -115156479, 958585341, 958585342, 958585343,
                            -100000000000LL, 100000000000LL, 0, -1, 1721119, 1721120};
    for (CodInt64 jd : jds) {
        CodInt64 y;
        unsigned m, d;
        civilFromDays(jd - COD_JULIAN_DAY_OF_EPOCH, &y, &m, &d);
        CodInt32 jy, jm, jdd;
        julianToDate(jd, &jy, &jm, &jdd);
        // The reference year is 64 bits wide but fits the narrower type: 100000000000 days are
        // about 274 million years.
        EXPECT_EQ(jy, static_cast<CodInt32>(y)) << jd;
        EXPECT_EQ(jm, static_cast<CodInt32>(m)) << jd;
        EXPECT_EQ(jdd, static_cast<CodInt32>(d)) << jd;
    }
}

TEST(CalendarTest, ZeroDateAndZeroParts)
{
    // Year 0 opens with the zero date and 31 days of month zero, so its January begins 32 days
    // after the zero date. The last case comes at it from the other end, one day before
    // 0001-01-01.
    struct Case {
        CodDate value;
        unsigned year, month, day;
    } cases[] = {
        {COD_DATE_ZERO_VALUE, 0, 0, 0},
        {COD_DATE_ZERO_VALUE + kDay, 0, 0, 1},
        {COD_DATE_ZERO_VALUE + 31 * kDay, 0, 0, 31},
        {COD_DATE_ZERO_VALUE + 32 * kDay, 0, 1, 1},
        {COD_DATE_MIN_VALUE - kDay, 0, 12, 31},
    };
    for (const Case& c : cases) {
        CodDateStruct ds;
        codGetDateStruct(c.value, &ds);
        EXPECT_EQ(ds.year, c.year) << c.value;
        EXPECT_EQ(ds.month, c.month) << c.value;
        EXPECT_EQ(ds.day, c.day) << c.value;
    }
    // Year 0 is a leap year: 0000-12-31 is its 366th day.
    CodDateStruct ds;
    codGetDateStruct(COD_DATE_MIN_VALUE - kDay, &ds);
    EXPECT_EQ(ds.dayOfYear, 366);
    // Year 0 and 2000 are divisible by 400 and so are leap years; 1900 is divisible only by 100
    // and is not.
    EXPECT_TRUE(codIsLeapYear(0));
    EXPECT_TRUE(codIsLeapYear(2000));
    EXPECT_FALSE(codIsLeapYear(1900));
    EXPECT_TRUE(codIsLeapYear(2024));
    EXPECT_FALSE(codIsLeapYear(2023));
}

TEST(CalendarTest, GetDateRollsOverWithoutChecks)
{
    // Day 0 is the day before the first, and surplus days or hours run on into the next unit: 31
    // February 2023 is three days past the 28th, so it becomes 3 March. Callers that need to
    // reject such fields must check them beforehand.
    EXPECT_EQ(dateValue(2024, 3, 0), dateValue(2024, 2, 29));
    EXPECT_EQ(dateValue(2023, 2, 31), dateValue(2023, 3, 3));
    EXPECT_EQ(dateValue(2024, 1, 1, 25), dateValue(2024, 1, 2, 1));
}

// A separate name is needed because GoogleTest does not allow TEST and TEST_F in the same suite.
class CalendarErrorTest : public CleanErrorTest {};

TEST_F(CalendarErrorTest, CheckDateOverFlow)
{
    // The two flags are independent. zeroDate admits exactly the zero date at midnight, and
    // zeroInDate admits what lies strictly between that and the minimum. One microsecond after the
    // zero date therefore needs the second flag, and the first does not help. Neither widens the
    // range below the zero date or above the maximum.
    struct Case {
        CodDate value;
        bool zeroDate, zeroInDate, ok;
    } cases[] = {
        {COD_DATE_MAX_VALUE, false, false, true},
        {COD_DATE_END_VALUE, true, true, false},
        {COD_DATE_MIN_VALUE, false, false, true},
        {COD_DATE_MIN_VALUE - 1, false, false, false},
        {COD_DATE_MIN_VALUE - 1, false, true, true},
        {COD_DATE_ZERO_VALUE, false, true, false},
        {COD_DATE_ZERO_VALUE, true, false, true},
        {COD_DATE_ZERO_VALUE + 1, true, false, false},
        {COD_DATE_ZERO_VALUE + 1, false, true, true},
        {COD_DATE_ZERO_VALUE - 1, true, true, false},
        {0, false, false, true},
        {INT64_MIN, true, true, false},
        {INT64_MAX, true, true, false},
    };
    for (const Case& c : cases) {
        CodResult rc = checkDateOverFlow(&c.value, c.zeroDate, c.zeroInDate);
        if (c.ok) {
            EXPECT_EQ(rc, 0) << c.value;
            // Several passing cases come right after failing ones, so this also relies on
            // expectError leaving no error behind.
            EXPECT_EQ(codGetErrorCode(), 0u) << c.value;
        } else {
            EXPECT_EQ(rc, -1) << c.value;
            expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
        }
    }
}

TEST(CalendarTest, JulianDayNumbers)
{
    // The days 5 to 14 October 1582, dropped in the change of calendar, all give the number of the
    // 15th. Earlier dates count in the Julian calendar, unlike in julianToDate, which extends the
    // Gregorian one backwards. So 0001-01-01 is 1721424 here, while julianToDate finds that date
    // at 1721426.
    struct Case {
        CodInt32 year, month, day;
        CodInt64 jd;
    } cases[] = {
        {1582, 10, 4, 2299160},  {1582, 10, 5, 2299161}, {1582, 10, 10, 2299161}, {1582, 10, 14, 2299161},
        {1582, 10, 15, 2299161}, {1582, 10, 16, 2299162}, {2000, 1, 1, 2451545},  {1970, 1, 1, 2440588},
        {1582, 2, 28, 2298942},  {1, 1, 1, 1721424},      {9999, 12, 31, 5373484}, {1000, 1, 1, 2086308},
        {1000, 2, 29, 2086367},  {1000, 3, 1, 2086368},  // 1000 is a leap year of the Julian calendar
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dateToJulianDay(c.year, c.month, c.day), c.jd) << c.year << "-" << c.month << "-" << c.day;
    }
}

TEST(CalendarTest, IsoWeekNumberingAgainstTheSystemLibrary)
{
    // Every day of a few turns of the year, and a stride over the whole range.
    auto check = [](CodDate value) {
        // The division truncates, which is exact here because both loops below pass only
        // midnights, even before 1970.
        time_t t = static_cast<time_t>(value / 1000000);
        struct tm tm;
        // A fatal assertion inside the lambda leaves only the lambda, so the loops go on with the
        // next day after a failure.
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char iso[16];
        // %G is the year that the ISO week belongs to, which can differ from the calendar year
        // around 1 January, and %V is the week in two digits.
        strftime(iso, sizeof(iso), "%G %V", &tm);
        CodDateStruct ds;
        codGetDateStruct(value, &ds);
        CodInt32 isoYear = -1;
        codCalIsoYear(value, &ds, &isoYear);
        char got[16];
        snprintf(got, sizeof(got), "%d %02d", isoYear, calcIsoWeekOfYear(&ds));
        // The unary plus promotes month and day to int, so that a byte-sized field prints as a
        // number and not as a character.
        ASSERT_STREQ(got, iso) << ds.year << "-" << +ds.month << "-" << +ds.day;
    };
    for (unsigned year : {2004u, 2015u, 2020u, 2021u, 2024u, 2025u, 2026u, 2027u}) {
        // Runs from 20 December to 11 January, wide enough to hold the change of week year on
        // either side of 1 January.
        for (CodDate v = dateValue(year - 1, 12, 20); v < dateValue(year, 1, 12); v += kDay) {
            check(v);
        }
    }
    // 997 leaves a remainder of 3 when divided by 7, so the stride passes through all the
    // weekdays.
    for (CodDate v = COD_DATE_MIN_VALUE; v <= COD_DATE_MAX_VALUE; v += 997 * kDay) {
        check(v);
    }
}

TEST(CalendarTest, IsoYearEdges)
{
    // A week belongs to the year that holds its Thursday. 2021-01-01 is a Friday whose Thursday
    // was still in 2020, and the Thursday after Monday 2024-12-30 is 2025-01-02, so those two days
    // carry the neighbouring year.
    struct Case {
        CodDate value;
        CodInt32 isoYear, week;
    } cases[] = {
        {dateValue(2021, 1, 1), 2020, 53},  // a Friday
        {dateValue(2024, 12, 30), 2025, 1}, // a Monday
        {dateValue(2024, 12, 29), 2024, 52},
        {dateValue(2026, 1, 1), 2026, 1},   // a Thursday
        {dateValue(1, 1, 1), 1, 1},         // a Monday
        {dateValue(9999, 12, 31), 9999, 52},
    };
    for (const Case& c : cases) {
        CodDateStruct ds;
        codGetDateStruct(c.value, &ds);
        CodInt32 isoYear = 0;
        codCalIsoYear(c.value, &ds, &isoYear);
        EXPECT_EQ(isoYear, c.isoYear) << c.value;
        EXPECT_EQ(calcIsoWeekOfYear(&ds), c.week) << c.value;
    }
}

TEST(CalendarTest, IsoFirstDay)
{
    // The ISO year begins with the Monday of the week that contains 4 January. That is the Monday
    // on or before 1 January if that day falls on Monday to Thursday, and the one after it
    // otherwise, so the result can lie in December of the year before.
    struct Case {
        unsigned year;
        CodDate monday;
    } cases[] = {
        {2023, dateValue(2023, 1, 2)},  {2020, dateValue(2019, 12, 30)}, {2021, dateValue(2021, 1, 4)},
        {2022, dateValue(2022, 1, 3)},  {2024, dateValue(2024, 1, 1)},   {2025, dateValue(2024, 12, 30)},
        {2026, dateValue(2025, 12, 29)}, {1, dateValue(1, 1, 1)},
    };
    for (const Case& c : cases) {
        // Starts from an arbitrary day in July with a time of day, since only the year may
        // influence the result.
        CodDateStruct ds = dateFields(c.year, 7, 14, 13, 5, 6, 7);
        calISOFirstDay(&ds);
        CodDate v;
        codGetDate(&v, &ds);
        EXPECT_EQ(v, c.monday) << c.year;  // the time of day is cleared
        EXPECT_EQ(codGetIsoDayOfWeek(v), 1);
        CodDateStruct expect;
        codGetDateStruct(c.monday, &expect);
        // The day of the year has to follow the date across the year boundary: for 2020 the result
        // is 2019-12-30, day 364.
        EXPECT_EQ(ds.dayOfYear, expect.dayOfYear);
    }
}

TEST_F(CalendarErrorTest, TimeOfDayFields)
{
    CodDateStruct ds = {};
    ds.year = 2024;
    codGetTimeStruct(13 * COD_USECS_PER_HOUR + 5 * COD_USECS_PER_MINUTE + 9 * COD_USECS_PER_SECOND + 42, &ds);
    EXPECT_EQ(ds.hour, 13);
    EXPECT_EQ(ds.minute, 5);
    EXPECT_EQ(ds.second, 9);
    EXPECT_EQ(ds.fraction, 42u);
    EXPECT_EQ(ds.secondOfDay, 13u * 3600 + 5 * 60 + 9);
    EXPECT_EQ(ds.year, 2024);  // the date is not touched

    CodShortTime t = -1;
    ASSERT_EQ(codGetTime(&t, &ds), 0);
    EXPECT_EQ(t, 13 * COD_USECS_PER_HOUR + 5 * COD_USECS_PER_MINUTE + 9 * COD_USECS_PER_SECOND + 42);
    CodDateStruct last = dateFields(1, 1, 1, 23, 59, 59, 999999);
    ASSERT_EQ(codGetTime(&t, &last), 0);
    EXPECT_EQ(t, kDay - 1);
    // 24:00:00 is already refused here, one microsecond after the last value accepted above.
    CodDateStruct full = dateFields(1, 1, 1, 24);
    EXPECT_EQ(codGetTime(&t, &full), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : value is out of range");
    EXPECT_EQ(t, kDay);  // the sum is written even so
}

TEST(CalendarTest, DialectTimeParts)
{
    // Hours are not reduced to a day, so 838 comes back whole. A negative time is split by its
    // magnitude with the sign reported apart: -1 gives a fraction of 1 and the negative flag.
    struct Case {
        CodShortTime time;
        bool negative;
        unsigned hours, minutes, seconds, fraction;
    } cases[] = {
        {0, false, 0, 0, 0, 0},
        {838 * COD_USECS_PER_HOUR + 59 * COD_USECS_PER_MINUTE + 59 * COD_USECS_PER_SECOND, false, 838, 59, 59, 0},
        {-(25 * COD_USECS_PER_HOUR + 7 * COD_USECS_PER_MINUTE + 3 * COD_USECS_PER_SECOND + 5), true, 25, 7, 3, 5},
        {-1, true, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // The outputs start at 9, which none of the cases expects, so a part left unwritten shows
        // up.
        CodUint16 h = 9;
        CodUint32 m = 9, sec = 9, f = 9;
        CodBool neg = 9;
        codGetMyTimeStruct(c.time, &h, &m, &sec, &f, &neg);
        EXPECT_EQ(neg, c.negative ? COD_TRUE : COD_FALSE) << c.time;
        EXPECT_EQ(h, c.hours) << c.time;
        EXPECT_EQ(m, c.minutes) << c.time;
        EXPECT_EQ(sec, c.seconds) << c.time;
        EXPECT_EQ(f, c.fraction) << c.time;
    }
    // A null part leaves its amount to the smaller parts.
    CodUint32 m = 0, f = 0;
    CodBool neg = COD_FALSE;
    codGetMyTimeStruct(-(2 * COD_USECS_PER_HOUR + 3 * COD_USECS_PER_MINUTE + 4 * COD_USECS_PER_SECOND + 5), nullptr, &m,
                       nullptr, &f, &neg);
    // Two hours go into the minutes, 2 * 60 + 3 = 123, and the four seconds into the fraction, 4 *
    // 1000000 + 5.
    EXPECT_EQ(m, 123u);
    EXPECT_EQ(f, 4000005u);
    EXPECT_EQ(neg, COD_TRUE);
    // The magnitude of the smallest value is 2^63, which has no positive signed counterpart, so
    // negating it as a signed number would overflow. With the other parts null the whole amount
    // goes to the fraction, and its low 32 bits are 0.
    codGetMyTimeStruct(std::numeric_limits<CodInt64>::min(), nullptr, nullptr, nullptr, &f, &neg);
    EXPECT_EQ(neg, COD_TRUE);
    EXPECT_EQ(f, static_cast<CodUint32>(9223372036854775808ULL));  // the magnitude's low word, no overflow
}

TEST_F(CalendarErrorTest, AddingDays)
{
    // A fraction above half a second makes it visible whether an operation rounds to whole
    // seconds.
    const CodDate dotSeven = dateValue(2020, 1, 1, 0, 0, 0, 700000);
    // 1969-12-30 23:59:59.5: half a day later is -43200.5 s, which rounds away from zero.
    const CodDate beforeEpoch = -kDay - 500000;
    // The date operations keep the microseconds for a whole number of days and otherwise round the
    // sum to seconds: 0.5 gives 12:00:00.7, stored as 12:00:01. The timestamp operations round
    // only the amount added and keep the .7: 1.5e-6 days are 0.13 s and add nothing, 1e-5 days are
    // 0.86 s and add one second. So 1e-6 days, 0.0864 s, still move a date to the next full
    // second.
    struct Case {
        const char* what;
        CodResult (*op)(CodDate*, CodDouble, CodBool, CodBool);
        CodDate value;
        double days;
        CodDate expect;
    } cases[] = {
        {"date + 0.5", codDateIncrease, dotSeven, 0.5, dateValue(2020, 1, 1, 12, 0, 1)},
        {"date + 1", codDateIncrease, dotSeven, 1, dateValue(2020, 1, 2, 0, 0, 0, 700000)},
        {"date - 1", codDateDecrease, dotSeven, 1, dateValue(2019, 12, 31, 0, 0, 0, 700000)},
        {"date - 0.25", codDateDecrease, dotSeven, 0.25, dateValue(2019, 12, 31, 18, 0, 1)},
        {"date before 1970", codDateIncrease, beforeEpoch, 0.5, dateValue(1969, 12, 31, 11, 59, 59)},
        {"date + 1e-6", codDateIncrease, dotSeven, 1e-6, dateValue(2020, 1, 1, 0, 0, 1)},
        {"stamp + 0.5", codTimestampIncrease, dotSeven, 0.5, dateValue(2020, 1, 1, 12, 0, 0, 700000)},
        {"stamp + 1.5e-6", codTimestampIncrease, dotSeven, 1.5e-6, dotSeven},
        {"stamp + 1e-5", codTimestampIncrease, dotSeven, 1e-5, dotSeven + 1000000},
        {"stamp - 1", codTimestampDecrease, dotSeven, 1, dateValue(2019, 12, 31, 0, 0, 0, 700000)},
        {"to the last day", codDateIncrease, dateValue(9999, 12, 30), 1, dateValue(9999, 12, 31)},
        {"to the first day", codTimestampDecrease, dateValue(1, 1, 2, 3), 1, dateValue(1, 1, 1, 3)},
    };
    for (const Case& c : cases) {
        CodDate v = c.value;
        ASSERT_EQ(c.op(&v, c.days, COD_FALSE, COD_FALSE), 0) << c.what;
        EXPECT_EQ(v, c.expect) << c.what;
        EXPECT_EQ(codGetErrorCode(), 0u) << c.what;
    }

    // Both flags are on to show that they do not excuse a number that is not finite, and the value
    // must stay as it was.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        CodDate v = dotSeven;
        EXPECT_EQ(codDateIncrease(&v, bad, COD_TRUE, COD_TRUE), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
        EXPECT_EQ(v, dotSeven);
    }
    // Far out: refused before anything is stored.
    CodDate v = dotSeven;
    EXPECT_EQ(codTimestampIncrease(&v, 3000000, COD_TRUE, COD_TRUE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    EXPECT_EQ(v, dotSeven);
    // 800000 days before 2020 lies well before year 0, so even the flags for zero dates cannot
    // admit it.
    EXPECT_EQ(codDateDecrease(&v, 800000, COD_TRUE, COD_TRUE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    EXPECT_EQ(v, dotSeven);
    // The start is far outside the range, but the amount, about 9.2232e18 microseconds, would
    // bring the sum back to 1964. It is refused all the same, so a result within the range does
    // not make up for such operands.
    v = std::numeric_limits<CodInt64>::min();
    EXPECT_EQ(codTimestampIncrease(&v, 1.0675e8, COD_TRUE, COD_TRUE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    // Just out: the result is stored, then refused by the range check with the caller's flags.
    v = dateValue(9999, 12, 31);
    EXPECT_EQ(codDateIncrease(&v, 1, COD_TRUE, COD_TRUE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    // Unlike the far cases, the value has changed although the call failed, so a caller that needs
    // the old one must keep a copy.
    EXPECT_EQ(v, COD_DATE_END_VALUE);
    v = COD_DATE_MIN_VALUE;
    EXPECT_EQ(codDateDecrease(&v, 1, COD_FALSE, COD_FALSE), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    EXPECT_EQ(v, COD_DATE_MIN_VALUE - kDay);
    v = COD_DATE_MIN_VALUE;
    EXPECT_EQ(codDateDecrease(&v, 1, COD_FALSE, COD_TRUE), 0);  // 0000-12-31 with zero parts allowed
    EXPECT_EQ(v, COD_DATE_MIN_VALUE - kDay);
    v = COD_DATE_ZERO_VALUE + kDay;
    EXPECT_EQ(codDateDecrease(&v, 1, COD_FALSE, COD_TRUE), -1);  // the zero date needs its own flag
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    v = COD_DATE_ZERO_VALUE + kDay;
    // The flags the other way round: landing exactly on the zero date needs only the first one.
    EXPECT_EQ(codDateDecrease(&v, 1, COD_TRUE, COD_FALSE), 0);
    EXPECT_EQ(v, COD_DATE_ZERO_VALUE);
}

TEST_F(CalendarErrorTest, AddingSecondsToATimeOfDay)
{
    const CodShortTime lastSecond = kDay - COD_USECS_PER_SECOND;
    CodShortTime t = lastSecond;
    ASSERT_EQ(codShortTimeIncrease(&t, 1), 0);
    EXPECT_EQ(t, kDay);  // exactly 24:00:00 passes
    // From here one second leads to 24:00:00.000001, and the refused call leaves the time
    // unchanged.
    t = lastSecond + 1;
    EXPECT_EQ(codShortTimeIncrease(&t, 1), -1);  // one microsecond more
    expectError(ERR_CMM_TIME_OVERFLOW, "time value overflow");
    EXPECT_EQ(t, lastSecond + 1);
    t = 0;
    // The check works to the microsecond: one below midnight already fails instead of wrapping to
    // the previous day.
    EXPECT_EQ(codShortTimeIncrease(&t, -0.000001), -1);  // negative is out of range too
    expectError(ERR_CMM_TIME_OVERFLOW, "time value overflow");
    t = 0;
    ASSERT_EQ(codShortTimeIncrease(&t, 1.9999999e-6), 0);  // truncated to whole microseconds
    EXPECT_EQ(t, 1);
    t = 10 * COD_USECS_PER_SECOND;
    ASSERT_EQ(codShortTimeIncrease(&t, -2.5), 0);
    EXPECT_EQ(t, 7500000);
    t = 0;
    // A finite number of any size counts as an overflow, while NaN below is a conversion error, so
    // the two have different codes.
    EXPECT_EQ(codShortTimeIncrease(&t, 1e300), -1);
    expectError(ERR_CMM_TIME_OVERFLOW, "time value overflow");
    EXPECT_EQ(codShortTimeIncrease(&t, std::nan("")), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
}

TEST_F(CalendarErrorTest, UtcBreakdown)
{
    const CodDate stamp = dateValue(2024, 1, 5, 13, 45, 9, 123456);
    CodDateTimeDesc desc;
    codDecodeDateTime(stamp, &desc);
    EXPECT_EQ(desc.usec, 123456);
    EXPECT_EQ(desc.sec, 9);
    EXPECT_EQ(desc.min, 45);
    EXPECT_EQ(desc.hour, 13);
    EXPECT_EQ(desc.mday, 5);
    // The fields are based as in struct tm: months and days of the year count from 0, years from
    // 1900 and weekdays from Sunday = 0, but the day of the month counts from 1.
    EXPECT_EQ(desc.month, 0);
    EXPECT_EQ(desc.year, 124);
    EXPECT_EQ(desc.wday, 5);
    EXPECT_EQ(desc.yday, 4);
    EXPECT_EQ(desc.isdst, 0);
    char text[COD_DATE_TIME_STR_SIZE];
    codDateTimeToStr(&desc, text);
    EXPECT_STREQ(text, "2024 Jan 05 13:45:09,Fri(UTC)");
    CodDate back = 0;
    ASSERT_EQ(codEncodeDateTime(&desc, &back), 0);
    EXPECT_EQ(back, stamp);

    // Only the year and the day of the month need setting, since month 0 is January and the time
    // is midnight. The failing cases below start from copies of this record and change one field
    // each.
    CodDateTimeDesc epoch = {};
    epoch.year = 70;
    epoch.mday = 1;
    ASSERT_EQ(codEncodeDateTime(&epoch, &back), 0);
    EXPECT_EQ(back, 0);
    codDecodeDateTime(0, &desc);
    codDateTimeToStr(&desc, text);
    EXPECT_STREQ(text, "1970 Jan 01 00:00:00,Thu(UTC)");
    codDecodeDateTime(dateValue(9999, 12, 31, 23, 59, 59), &desc);
    codDateTimeToStr(&desc, text);
    EXPECT_STREQ(text, "9999 Dec 31 23:59:59,Fri(UTC)");

    // Round trips and the system library's inverse over 1970..9999.
    for (CodDate v = 0; v <= COD_DATE_MAX_VALUE; v += 86413 * 1000003LL + 17) {
        codDecodeDateTime(v, &desc);
        ASSERT_EQ(codEncodeDateTime(&desc, &back), 0);
        ASSERT_EQ(back, v);
        struct tm tm = {};
        tm.tm_year = desc.year;
        tm.tm_mon = desc.month;
        tm.tm_mday = desc.mday;
        tm.tm_hour = desc.hour;
        tm.tm_min = desc.min;
        tm.tm_sec = desc.sec;
        // timegm reads the fields as UTC, where mktime would apply the local time zone. The
        // division is exact enough because the loop starts at 0 and dropping the microseconds
        // rounds down.
        ASSERT_EQ(static_cast<CodInt64>(timegm(&tm)), v / 1000000);
    }

    // A marker that none of the failing calls below may overwrite; it is checked once after the
    // last of them.
    back = 777;
    CodDateTimeDesc before = epoch;
    before.sec = -1;  // 1969-12-31 23:59:59
    EXPECT_EQ(codEncodeDateTime(&before, &back), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: param value of datetime is out of range");
    before = epoch;
    // Months run from 0 to 11, so 12 is the first one refused and does not roll over into the next
    // year.
    before.month = 12;
    EXPECT_EQ(codEncodeDateTime(&before, &back), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: param value of datetime is out of range");
    before = epoch;
    // Adding 1900 to this year would overflow 32 bits; the call has to report it as out of range.
    before.year = std::numeric_limits<CodInt32>::max();
    EXPECT_EQ(codEncodeDateTime(&before, &back), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: param value of datetime is out of range");
    EXPECT_EQ(codEncodeDateTime(nullptr, &back), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unexpected null pointer");
    EXPECT_EQ(codEncodeDateTime(&epoch, nullptr), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unexpected null pointer");
    EXPECT_EQ(back, 777);  // untouched by the failures above

    // A record that did not come from the decoder stays inside the buffer.
    CodDateTimeDesc odd = {};
    odd.year = 100000;
    odd.month = 40;
    odd.wday = -1;
    odd.mday = 123;
    // The eight extra bytes behind the official size make an overrun visible without damaging
    // other memory.
    char guarded[COD_DATE_TIME_STR_SIZE + 8];
    memset(guarded, 'x', sizeof(guarded));
    codDateTimeToStr(&odd, guarded);
    // The text is cut to the size of the buffer and still terminated.
    EXPECT_EQ(strlen(guarded), COD_DATE_TIME_STR_SIZE - 1u);
    // The year prints as 100000 + 1900, a month without a name as question marks, and the 1 is the
    // first digit of day 123.
    EXPECT_EQ(std::string(guarded, 12), "101900 ??? 1");
    EXPECT_EQ(guarded[COD_DATE_TIME_STR_SIZE], 'x');
}

TEST_F(CalendarErrorTest, FirstMondayOfTheYear)
{
    // One year for each weekday of 1 January.
    struct Case {
        unsigned year;
        CodDate monday;
    } cases[] = {
        {2023, dateValue(2023, 1, 2)},   // Sunday
        {2024, dateValue(2024, 1, 1)},   // Monday
        {2019, dateValue(2018, 12, 31)}, // Tuesday
        {2020, dateValue(2019, 12, 30)}, // Wednesday
        {2015, dateValue(2014, 12, 29)}, // Thursday
        {2021, dateValue(2021, 1, 4)},   // Friday
        {2022, dateValue(2022, 1, 3)},   // Saturday
        {1, dateValue(1, 1, 1)},
    };
    for (const Case& c : cases) {
        CodDateStruct ds = dateFields(c.year, 5, 6);
        CodDate v = 0;
        ASSERT_EQ(calFirstMonOfCurrYear(&ds, &v), 0) << c.year;
        EXPECT_EQ(v, c.monday) << c.year;
        // Both functions must find the same Monday; this one rewrites the fields in place, while
        // the other hands back a value.
        calISOFirstDay(&ds);
        CodDate same;
        codGetDate(&same, &ds);
        EXPECT_EQ(same, v) << c.year;
    }
    CodDateStruct ds = dateFields(2024, 8, 9, 10, 11, 12);
    // Cleared so that the weekday checked below must come from the call.
    ds.dayOfWeek = 0;
    CodDate v = 0;
    // 4 January lies in ISO week 1 of every year, so the call goes to that day whatever date it
    // starts from, clears the time and fills in the weekday.
    calWeekOfISODay(&ds, &v);
    EXPECT_EQ(v, dateValue(2024, 1, 4));
    EXPECT_EQ(ds.month, 1);
    EXPECT_EQ(ds.day, 4);
    EXPECT_EQ(ds.hour, 0);
    EXPECT_EQ(ds.dayOfYear, 4);
    EXPECT_EQ(ds.dayOfWeek, 4);  // a Thursday
    ds = dateFields(2026, 2, 3);
    calWeekOfISODay(&ds, &v);
    EXPECT_EQ(ds.dayOfWeek, 7);  // 2026-01-04 is a Sunday
}

TEST_F(CalendarErrorTest, DayStepping)
{
    // The week functions take dayOfWeek as the caller set it, even where it is not the real
    // weekday. They go back dayOfWeek - 1 days or forward 8 - dayOfWeek: 2024-03-01 with 6 goes
    // back 5 days to 25 February, and 2023-12-29 with 4 goes forward 4 days to 2 January. The time
    // of day is kept.
    struct Case {
        const char* what;
        CodResult (*op)(CodDateStruct*, CodDate*);
        CodDateStruct from;
        CodUint8 dayOfWeek;
        CodDate expect;  // 0: fails with "not a valid year"
    } cases[] = {
        {"next day, leap", calNextDayOfDate, dateFields(2024, 2, 28, 7, 8, 9, 10), 0, dateValue(2024, 2, 29, 7, 8, 9, 10)},
        {"next day, year end", calNextDayOfDate, dateFields(2023, 12, 31, 23), 0, dateValue(2024, 1, 1, 23)},
        {"next day, last", calNextDayOfDate, dateFields(9999, 12, 30), 0, dateValue(9999, 12, 31)},
        {"next day, past 9999", calNextDayOfDate, dateFields(9999, 12, 31), 0, 0},
        {"week start, month", calFirstDayOfCurrWeek, dateFields(2024, 3, 1, 5), 6, dateValue(2024, 2, 25, 5)},
        {"week start, year", calFirstDayOfCurrWeek, dateFields(2024, 1, 2), 4, dateValue(2023, 12, 30)},
        {"week start, same day", calFirstDayOfCurrWeek, dateFields(2024, 1, 2), 1, dateValue(2024, 1, 2)},
        {"week start, year 1", calFirstDayOfCurrWeek, dateFields(1, 1, 3), 3, dateValue(1, 1, 1)},
        {"week start, before 1", calFirstDayOfCurrWeek, dateFields(1, 1, 3), 4, 0},
        {"next week, year", calFirstDayOfNextWeek, dateFields(2023, 12, 29, 1), 4, dateValue(2024, 1, 2, 1)},
        {"next week, month", calFirstDayOfNextWeek, dateFields(2024, 2, 29), 7, dateValue(2024, 3, 1)},
        {"next week, last", calFirstDayOfNextWeek, dateFields(9999, 12, 24), 1, dateValue(9999, 12, 31)},
        {"next week, past 9999", calFirstDayOfNextWeek, dateFields(9999, 12, 25), 1, 0},
    };
    for (const Case& c : cases) {
        CodDateStruct ds = c.from;
        ds.dayOfWeek = c.dayOfWeek;
        // A marker in a field that the steps must leave alone.
        ds.weekName = 3;
        CodDate v = 12345;
        CodResult rc = c.op(&ds, &v);
        // Zero can stand for failure because no case expects 1970-01-01 00:00:00, which is what it
        // would mean as a value.
        if (c.expect == 0) {
            EXPECT_EQ(rc, -1) << c.what;
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid year");
            EXPECT_EQ(v, 12345) << c.what;
            // On failure neither the value nor the day in the fields may have moved.
            EXPECT_EQ(ds.day, c.from.day) << c.what;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.what;
        EXPECT_EQ(v, c.expect) << c.what;
        CodDateStruct expect;
        codGetDateStruct(c.expect, &expect);
        EXPECT_EQ(ds.year, expect.year) << c.what;
        EXPECT_EQ(ds.month, expect.month) << c.what;
        EXPECT_EQ(ds.day, expect.day) << c.what;
        EXPECT_EQ(ds.hour, expect.hour) << c.what;
        EXPECT_EQ(ds.dayOfYear, expect.dayOfYear) << c.what;
        EXPECT_EQ(ds.weekName, 3) << c.what;
    }
    CodDateStruct ds = dateFields(2023, 12, 31, 23, 30);
    CodDate v = 0;
    calNextHourOfDate(&ds, &v);
    EXPECT_EQ(v, dateValue(2024, 1, 1, 0, 30));
    EXPECT_EQ(ds.year, 2024);
    EXPECT_EQ(ds.hour, 0);
    EXPECT_EQ(ds.dayOfYear, 1);
    // Continues from the fields the first call updated, which shows that steps can be chained
    // without breaking the value down again.
    calNextHourOfDate(&ds, &v);
    EXPECT_EQ(v, dateValue(2024, 1, 1, 1, 30));
}

}  // namespace
