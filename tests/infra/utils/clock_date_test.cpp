// The clock functions and the calendar breakdown the logs use.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "infra/scoped_env.h"
#include "utils/oxi_date.h"
#include "utils/oxi_timer.h"

namespace {

TEST(ClockTest, TimeZoneBiasAndShifts)
{
    struct Case {
        const char* tz;
        CodInt16 bias;
    } cases[] = {{"UTC0", 0}, {"<+0545>-5:45", 345}, {"<-0330>3:30", -210}, {"<+14>-14", 840}};
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(codGetTimeZoneBias(), c.bias) << c.tz;
        CodDate utc = codNow();
        CodDate local = codLocalTime(utc);
        EXPECT_EQ(local, utc + static_cast<CodDate>(c.bias) * 60000000);
        EXPECT_EQ(codDateTZ2UTC(codUTCTZ2Date(utc, c.bias), c.bias), utc);
    }
}

TEST(ClockTest, MonotonicTimeDoesNotGoBack)
{
    CodUint64 a = codGetMonotonicTime();
    CodUint64 b = codGetMonotonicTime();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
}

TEST(DateTest, Breakdown)
{
    struct Case {
        CodDate value;
        unsigned year, month, day, hour, minute, second, fraction, dayOfYear, secondOfDay;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0, 0, 1, 0},
        {-1, 1969, 12, 31, 23, 59, 59, 999999, 365, 86399},
        {1709647629123456LL, 2024, 3, 5, 14, 7, 9, 123456, 65, 50829},
        {951782400000000LL, 2000, 2, 29, 0, 0, 0, 0, 60, 0},
        {-62135596800000000LL, 1, 1, 1, 0, 0, 0, 0, 1, 0},
        {253402300799999999LL, 9999, 12, 31, 23, 59, 59, 999999, 365, 86399},
        {-62169984000000000LL, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // the zero date
    };
    for (const Case& c : cases) {
        CodDateStruct ds = {};
        ds.dayOfWeek = 9;
        codGetDateStruct(c.value, &ds);
        EXPECT_EQ(ds.year, c.year) << c.value;
        EXPECT_EQ(ds.month, c.month) << c.value;
        EXPECT_EQ(ds.day, c.day) << c.value;
        EXPECT_EQ(ds.hour, c.hour) << c.value;
        EXPECT_EQ(ds.minute, c.minute) << c.value;
        EXPECT_EQ(ds.second, c.second) << c.value;
        EXPECT_EQ(ds.fraction, c.fraction) << c.value;
        EXPECT_EQ(ds.dayOfYear, c.dayOfYear) << c.value;
        EXPECT_EQ(ds.secondOfDay, c.secondOfDay) << c.value;
        EXPECT_EQ(ds.dayOfWeek, 9);  // not touched
    }
}

TEST(DateTest, AgreesWithTheSystemCalendar)
{
    std::mt19937_64 rng(20240305);
    std::uniform_int_distribution<CodInt64> seconds(-62135596800LL, 253402300799LL);
    for (int i = 0; i < 20000; i++) {
        CodInt64 s = seconds(rng);
        CodDate value = s * 1000000 + static_cast<CodInt64>(rng() % 1000000);
        time_t t = static_cast<time_t>(s);
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        CodDateStruct ds;
        codGetDateStruct(value, &ds);
        ASSERT_EQ(ds.year, tm.tm_year + 1900) << s;
        ASSERT_EQ(ds.month, tm.tm_mon + 1) << s;
        ASSERT_EQ(ds.day, tm.tm_mday) << s;
        ASSERT_EQ(ds.hour, tm.tm_hour) << s;
        ASSERT_EQ(ds.minute, tm.tm_min) << s;
        ASSERT_EQ(ds.second, tm.tm_sec) << s;
        ASSERT_EQ(ds.dayOfYear, tm.tm_yday + 1) << s;
    }
}

TEST(DateTest, JulianDaysAroundTheZeroDate)
{
    struct Case {
        CodInt64 jd;
        CodInt32 year, month, day;
    } cases[] = {{1721028, 0, 0, 0},   {1721029, 0, 0, 1},     {1721059, 0, 0, 31}, {1721060, 0, 1, 1},
                 {1721425, 0, 12, 31}, {1721426, 1, 1, 1},     {2440588, 1970, 1, 1}, {2451545, 2000, 1, 1},
                 {5373484, 9999, 12, 31}};
    for (const Case& c : cases) {
        CodInt32 y, m, d;
        julianToDate(c.jd, &y, &m, &d);
        EXPECT_EQ(y, c.year) << c.jd;
        EXPECT_EQ(m, c.month) << c.jd;
        EXPECT_EQ(d, c.day) << c.jd;
    }
}

}  // namespace
