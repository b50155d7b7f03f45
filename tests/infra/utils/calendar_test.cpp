// The calendar: fields and values, the range check, Julian day numbers and ISO week numbering.
#include <gtest/gtest.h>

#include <ctime>

#include "infra/error_fixture.h"
#include "utils/oxi_date.h"

namespace {

constexpr CodDate kDay = COD_USECS_PER_DAY;

// Days since 1970-01-01 to proleptic Gregorian fields, derived apart from the code under test
// (eras of 400 years counted from 0000-03-01).
void civilFromDays(CodInt64 z, CodInt64* y, unsigned* m, unsigned* d)
{
    z += 719468;
    CodInt64 era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<CodInt64>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

CodDateStruct fields(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                     unsigned second = 0, unsigned fraction = 0)
{
    CodDateStruct ds = {};
    ds.year = static_cast<CodUint16>(year);
    ds.month = static_cast<CodUint8>(month);
    ds.day = static_cast<CodUint8>(day);
    ds.hour = static_cast<CodUint16>(hour);
    ds.minute = static_cast<CodUint8>(minute);
    ds.second = static_cast<CodUint8>(second);
    ds.fraction = fraction;
    return ds;
}

CodDate valueOf(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                unsigned second = 0, unsigned fraction = 0)
{
    CodDateStruct ds = fields(year, month, day, hour, minute, second, fraction);
    CodDate v;
    codGetDate(&v, &ds);
    return v;
}

TEST(CalendarTest, ValueScaleConstants)
{
    EXPECT_EQ(valueOf(1, 1, 1), COD_DATE_MIN_VALUE);
    EXPECT_EQ(valueOf(9999, 12, 31, 23, 59, 59, 999999), COD_DATE_MAX_VALUE);
    EXPECT_EQ(valueOf(10000, 1, 1), COD_DATE_END_VALUE);
    EXPECT_EQ(valueOf(0, 0, 0), COD_DATE_ZERO_VALUE);
    EXPECT_EQ(COD_JULIAN_OFFSET_USECS, COD_JULIAN_DAY_OF_EPOCH * kDay);
}

// Every 7th day over the whole range, each with a different time of day.
TEST(CalendarTest, RoundTripAgainstAnIndependentFormula)
{
    const CodInt64 first = COD_DATE_MIN_VALUE / kDay;
    const CodInt64 last = COD_DATE_MAX_VALUE / kDay;
    int checked = 0;
    for (CodInt64 days = first; days <= last; days += 7, checked++) {
        CodInt64 y;
        unsigned m, d;
        civilFromDays(days, &y, &m, &d);
        CodDate tod = (days * 7919) % kDay;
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
        codGetShortDate(&back, &ds);
        ASSERT_EQ(back, days * kDay) << days;
        CodDateStruct shortDs = {};
        codGetShortDateStruct(value, &shortDs);
        ASSERT_EQ(shortDs.year, y);
        ASSERT_EQ(shortDs.month, m);
        ASSERT_EQ(shortDs.day, d);
        ASSERT_EQ(shortDs.hour, 0);  // only the date fields are filled
        // The weekday: 1970-01-01 was a Thursday.
        CodInt32 w = static_cast<CodInt32>(((days + 4) % 7 + 7) % 7);
        ASSERT_EQ(codGetDayOfWeek(value), w) << days;
        ASSERT_EQ(codGetIsoDayOfWeek(value), w == 0 ? 7 : w) << days;
        CodInt32 jy, jm, jdd;
        julianToDate(days + COD_JULIAN_DAY_OF_EPOCH, &jy, &jm, &jdd);
        ASSERT_EQ(jy, y);
        ASSERT_EQ(jm, static_cast<CodInt32>(m));
        ASSERT_EQ(jdd, static_cast<CodInt32>(d));
    }
    EXPECT_GT(checked, 500000);
}

TEST(CalendarTest, ZeroDateAndZeroParts)
{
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
    EXPECT_TRUE(codIsLeapYear(0));
    EXPECT_TRUE(codIsLeapYear(2000));
    EXPECT_FALSE(codIsLeapYear(1900));
    EXPECT_TRUE(codIsLeapYear(2024));
    EXPECT_FALSE(codIsLeapYear(2023));
}

TEST(CalendarTest, GetDateRollsOverWithoutChecks)
{
    EXPECT_EQ(valueOf(2024, 3, 0), valueOf(2024, 2, 29));
    EXPECT_EQ(valueOf(2023, 2, 31), valueOf(2023, 3, 3));
    EXPECT_EQ(valueOf(2024, 1, 1, 25), valueOf(2024, 1, 2, 1));
}

class CalendarErrorTest : public CleanErrorTest {};

TEST_F(CalendarErrorTest, CheckDateOverFlow)
{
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
            EXPECT_EQ(codGetErrorCode(), 0u) << c.value;
        } else {
            EXPECT_EQ(rc, -1) << c.value;
            expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
        }
    }
}

TEST(CalendarTest, JulianDayNumbers)
{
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
        time_t t = static_cast<time_t>(value / 1000000);
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        char iso[16];
        strftime(iso, sizeof(iso), "%G %V", &tm);
        CodDateStruct ds;
        codGetDateStruct(value, &ds);
        CodInt32 isoYear = -1;
        codCalIsoYear(value, &ds, &isoYear);
        char got[16];
        snprintf(got, sizeof(got), "%d %02d", isoYear, calcIsoWeekOfYear(&ds));
        ASSERT_STREQ(got, iso) << ds.year << "-" << +ds.month << "-" << +ds.day;
    };
    for (unsigned year : {2004u, 2015u, 2020u, 2021u, 2024u, 2025u, 2026u, 2027u}) {
        for (CodDate v = valueOf(year - 1, 12, 20); v < valueOf(year, 1, 12); v += kDay) {
            check(v);
        }
    }
    for (CodDate v = COD_DATE_MIN_VALUE; v <= COD_DATE_MAX_VALUE; v += 997 * kDay) {
        check(v);
    }
}

TEST(CalendarTest, IsoYearEdges)
{
    struct Case {
        CodDate value;
        CodInt32 isoYear, week;
    } cases[] = {
        {valueOf(2021, 1, 1), 2020, 53},  // a Friday
        {valueOf(2024, 12, 30), 2025, 1}, // a Monday
        {valueOf(2024, 12, 29), 2024, 52},
        {valueOf(2026, 1, 1), 2026, 1},   // a Thursday
        {valueOf(1, 1, 1), 1, 1},         // a Monday
        {valueOf(9999, 12, 31), 9999, 52},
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
    struct Case {
        unsigned year;
        CodDate monday;
    } cases[] = {
        {2023, valueOf(2023, 1, 2)},  {2020, valueOf(2019, 12, 30)}, {2021, valueOf(2021, 1, 4)},
        {2022, valueOf(2022, 1, 3)},  {2024, valueOf(2024, 1, 1)},   {2025, valueOf(2024, 12, 30)},
        {2026, valueOf(2025, 12, 29)}, {1, valueOf(1, 1, 1)},
    };
    for (const Case& c : cases) {
        CodDateStruct ds = fields(c.year, 7, 14, 13, 5, 6, 7);
        calISOFirstDay(&ds);
        CodDate v;
        codGetDate(&v, &ds);
        EXPECT_EQ(v, c.monday) << c.year;  // the time of day is cleared
        EXPECT_EQ(codGetIsoDayOfWeek(v), 1);
        CodDateStruct expect;
        codGetDateStruct(c.monday, &expect);
        EXPECT_EQ(ds.dayOfYear, expect.dayOfYear);
    }
}

}  // namespace
