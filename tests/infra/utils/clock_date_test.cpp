// The clock functions and the calendar breakdown the logs use.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "infra/error_fixture.h"
#include "infra/scoped_env.h"
#include "infra/utils/date_values.h"
#include "infra/utils/pinned_clock.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_date.h"
#include "utils/oxi_timer.h"

namespace {

// Holds the clock, calendar and timer functions to values worked out by hand. A date is a signed
// count of microseconds from 1970-01-01 00:00, so earlier times are negative. Tests that need a
// known instant pin the wall clock, and tests that need a known zone set TZ for the length of a
// scope. The timer tests also run a background thread: the zone is set before it starts, and the
// thread is stopped before its timer record goes out of scope.
TEST(ClockTest, TimeZoneBiasAndShifts)
{
    struct Case {
        const char* tz;
        // Minutes east of UTC. POSIX TZ strings count the other way, so "-5:45" in the string
        // gives 5 * 60 + 45 = 345.
        CodInt16 bias;
    } cases[] = {{"UTC0", 0}, {"<+0545>-5:45", 345}, {"<-0330>3:30", -210}, {"<+14>-14", 840}};
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(codGetTimeZoneBias(), c.bias) << c.tz;
        CodDate utc = codNow();
        CodDate local = codLocalTime(utc);
        // One minute is 60000000 microseconds; the cast widens the 16-bit bias before the product,
        // which for 345 is already 20700000000.
        EXPECT_EQ(local, utc + static_cast<CodDate>(c.bias) * 60000000);
        // Shifting out and back by the same bias must give the instant back unchanged.
        EXPECT_EQ(codDateTZ2UTC(codUTCTZ2Date(utc, c.bias), c.bias), utc);
    }
}

TEST(ClockTest, MonotonicTimeDoesNotGoBack)
{
    CodUint64 a = codGetMonotonicTime();
    CodUint64 b = codGetMonotonicTime();
    EXPECT_GT(a, 0u);
    // Equal readings are allowed, since two calls may fall within one tick of the clock.
    EXPECT_GE(b, a);
}

TEST(DateTest, Breakdown)
{
    struct Case {
        CodDate value;
        // secondOfDay repeats the time of day as one number: 14:07:09 is 14 * 3600 + 7 * 60 + 9 =
        // 50829. dayOfYear counts from 1, so March 5 of a leap year is 31 + 29 + 5 = 65.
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
        // No weekday has this value, so finding it again after the call shows that the breakdown
        // leaves the field alone.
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
    // A fixed seed repeats the same 20000 dates on each run, so a failure can be reproduced.
    std::mt19937_64 rng(20240305);
    // The bounds are 0001-01-01 00:00:00 and 9999-12-31 23:59:59 in seconds.
    std::uniform_int_distribution<CodInt64> seconds(-62135596800LL, 253402300799LL);
    for (int i = 0; i < 20000; i++) {
        CodInt64 s = seconds(rng);
        // The fraction is added upwards for negative seconds too, so the value stays inside second
        // s: -1 with 999999 gives -1 microsecond, which still belongs to 23:59:59.
        CodDate value = s * 1000000 + static_cast<CodInt64>(rng() % 1000000);
        time_t t = static_cast<time_t>(s);
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        CodDateStruct ds;
        codGetDateStruct(value, &ds);
        // struct tm counts years from 1900, and months and days of the year from 0, hence the
        // offsets in these checks.
        ASSERT_EQ(ds.year, tm.tm_year + 1900) << s;
        ASSERT_EQ(ds.month, tm.tm_mon + 1) << s;
        ASSERT_EQ(ds.day, tm.tm_mday) << s;
        ASSERT_EQ(ds.hour, tm.tm_hour) << s;
        ASSERT_EQ(ds.minute, tm.tm_min) << s;
        ASSERT_EQ(ds.second, tm.tm_sec) << s;
        ASSERT_EQ(ds.dayOfYear, tm.tm_yday + 1) << s;
    }
}

// Year 0 has an extra month 0 of 31 days, 1721029 to 1721059, ahead of January 1 at 1721060. The
// zero date is the day before that month, and year 0 itself runs 366 days up to 1721425.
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

// One pinned instant must give different local dates: 20:00 UTC is 01:45 the next day at +5:45 but
// 16:30 the same day at -3:30.
TEST(ClockTest, PinnedWallClock)
{
    const CodDate utc = dateValue(2024, 3, 5, 20, 0, 0, 250);
    PinnedClock clock(utc);
    EXPECT_EQ(codNow(), utc);
    EXPECT_EQ(codGetNowMicroSecs(), static_cast<CodUint64>(utc));

    // The local date and today's midnight, east and west of UTC.
    struct Case {
        const char* tz;
        CodDate sysdate, midnight;
    } cases[] = {
        {"UTC0", utc, dateValue(2024, 3, 5)},
        {"<+0545>-5:45", dateValue(2024, 3, 6, 1, 45, 0, 250), dateValue(2024, 3, 6)},
        {"<-0330>3:30", dateValue(2024, 3, 5, 16, 30, 0, 250), dateValue(2024, 3, 5)},
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(codSysdate(), c.sysdate) << c.tz;
        CodDate today = 0;
        // The time of day is laid on the local date of the current instant, so 0 gives the local
        // midnight, not the UTC one.
        codShortTime2CurrDate(0, &today);
        EXPECT_EQ(today, c.midnight) << c.tz;
        codShortTime2CurrDate(3 * COD_USECS_PER_HOUR + 7, &today);
        EXPECT_EQ(today, c.midnight + 3 * COD_USECS_PER_HOUR + 7) << c.tz;
    }
    ScopedEnv west("TZ", "<-0330>3:30");
    // 01:00 UTC less 3:30 is 21:30 on March 4, so the local date lags the UTC date.
    pin(dateValue(2024, 3, 5, 1, 0));
    CodDate today = 0;
    codShortTime2CurrDate(0, &today);
    EXPECT_EQ(today, dateValue(2024, 3, 4));  // still yesterday in the zone
}

TEST(ClockTest, BiasFollowsTheInstantInAZoneWithSummerTime)
{
    // The rule switches to summer time on the second Sunday of March and back on the first Sunday
    // of November.
    ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    PinnedClock clock(dateValue(2024, 7, 1, 12));
    EXPECT_EQ(codGetTimeZoneBias(), -240);
    EXPECT_EQ(codSysdate(), dateValue(2024, 7, 1, 8));
    // TZ stays as it is and the clock alone moves across the switch, so a bias remembered from
    // July would fail here: noon UTC is 08:00 at -240 but 07:00 at -300.
    pin(dateValue(2024, 1, 15, 12));
    EXPECT_EQ(codGetTimeZoneBias(), -300);
    EXPECT_EQ(codLocalTime(dateValue(2024, 1, 15, 12)), dateValue(2024, 1, 15, 7));
}

TEST(ClockTest, TodayFromTheSystemClockIsAWholeDay)
{
    ScopedEnv tz("TZ", "<+0545>-5:45");
    // Starts off a day boundary, so a call that wrote nothing would fail the remainder check.
    CodDate today = 1;
    codShortTime2CurrDate(0, &today);
    EXPECT_EQ(today % COD_USECS_PER_DAY, 0);
    // Read after today was computed, so it cannot be earlier than that midnight unless the system
    // clock is set back. If a new day begins between the two calls, local may lie just past today
    // plus one day, which the second of slack below absorbs.
    CodDate local = codSysdate();
    EXPECT_LE(today, local);
    EXPECT_GT(today + COD_USECS_PER_DAY, local - COD_USECS_PER_SECOND);  // a midnight may pass
}

// The text shows local time, with year and fraction padded by blanks instead of zeros. ".     5"
// therefore means 5 microseconds, not half a second.
TEST(ClockTest, FormatDate)
{
    struct Case {
        const char* tz;
        CodDate utc;
        const char* text;
    } cases[] = {
        {"UTC0", dateValue(2024, 3, 5, 14, 7, 9, 5), "2024-03-05 14:07:09.     5"},
        {"UTC0", dateValue(2024, 3, 5, 14, 7, 9, 123456), "2024-03-05 14:07:09.123456"},
        {"<+0545>-5:45", dateValue(2024, 3, 5, 20, 0, 0, 0), "2024-03-06 01:45:00.     0"},
        {"<-0330>3:30", dateValue(2024, 3, 5, 1, 0, 0, 40), "2024-03-04 21:30:00.    40"},
        {"UTC0", dateValue(999, 1, 2, 3, 4, 5, 6), " 999-01-02 03:04:05.     6"},
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        char buf[COD_FORMAT_DATE_SIZE];
        // The result is the caller's own buffer, so the call can stand directly in an argument
        // list.
        EXPECT_EQ(codFormatDate(c.utc, buf), buf);
        EXPECT_STREQ(buf, c.text) << c.tz;
    }
}

// Stops a timer when a failed assertion leaves its scope early, before the record goes away.
struct StopOnExit {
    // Not owned. The guard must be declared after the timer it points to, because locals are
    // destroyed in reverse order.
    CodTimer* timer;
    // Also runs after a test has stopped the timer itself, which relies on a second stop doing
    // nothing.
    ~StopOnExit() { codStopTimer(timer); }
};

// Runs the timer tests in a zone 345 minutes from UTC, so a bias that was left at zero cannot pass
// for a right one.
class TimerTest : public CleanErrorTest {
protected:
    // Waits (bounded) until the thread has published the pinned time; true when it did.
    static bool sawRefresh(const CodTimer* timer, CodDate expect)
    {
        // With a sleep of one millisecond per round, the wait gives up after some 20 seconds
        // instead of hanging the test run.
        for (int i = 0; i < 20000; i++) {
            if (codTimerNow(timer) == expect) {
                return true;
            }
            struct timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
        }
        return false;
    }

    ScopedEnv tz_{"TZ", "<+0545>-5:45"};  // set before any timer runs, restored after
};

// A zeroed record counts as a timer that was never started: it reads as time 0, and stopping it
// neither changes the thread status nor sets an error.
TEST_F(TimerTest, NeverStarted)
{
    CodTimer timer = {};
    EXPECT_EQ(codTimerNow(&timer), 0);
    EXPECT_FALSE(codTimerActive(&timer));
    codStopTimer(&timer);  // nothing to stop
    EXPECT_FALSE(codTimerActive(&timer));
    EXPECT_EQ(timer.thread.status, COD_THREAD_STATUS_INIT);
    EXPECT_EQ(codGetErrorCode(), 0u);
}

TEST_F(TimerTest, StartRefreshStopAndStartAgain)
{
    const CodDate first = dateValue(2024, 3, 5, 14, 7, 9, 123456);
    PinnedClock clock(first);
    CodTimer timer = {};
    StopOnExit guard{&timer};
    ASSERT_EQ(codStartTimer(&timer, nullptr), 0);
    // Filled before the thread's first refresh.
    EXPECT_EQ(codTimerNow(&timer), first);
    // The UTC time is in whole seconds, while the timer's date is in microseconds.
    EXPECT_EQ(codTimerUtcTime(&timer), static_cast<time_t>(first / 1000000));
    EXPECT_EQ(codTimerTimeZoneBias(&timer), 345);
    EXPECT_GT(codTimerMonoTime(&timer), 0u);
    EXPECT_TRUE(codTimerActive(&timer));
    EXPECT_STREQ(timer.thread.name, "TIMER");
    EXPECT_EQ(timer.thread.stackSize, 262144u);

    // Starting a running timer again is refused and leaves it running.
    EXPECT_EQ(codStartTimer(&timer, nullptr), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: thread status unexpected");
    EXPECT_TRUE(codTimerActive(&timer));

    const CodDate second = first + 5 * COD_USECS_PER_SECOND;
    // Taken before the clock is moved, so the reading after the refresh must be at least as large.
    CodUint64 mono = codTimerMonoTime(&timer);
    pin(second);
    ASSERT_TRUE(sawRefresh(&timer, second));
    EXPECT_GE(codTimerMonoTime(&timer), mono);

    codStopTimer(&timer);
    EXPECT_FALSE(codTimerActive(&timer));
    // Stopping waits for the thread to end, so nothing refreshes the record from here on.
    EXPECT_EQ(timer.thread.status, COD_THREAD_STATUS_JOINED);
    // A stopped timer keeps its last values.
    pin(second + COD_USECS_PER_SECOND);
    EXPECT_EQ(codTimerNow(&timer), second);
    EXPECT_EQ(codTimerUtcTime(&timer), static_cast<time_t>(second / 1000000));
    codStopTimer(&timer);  // a second stop does nothing

    // A joined timer may be started again, unlike a running one, and the start itself fills in the
    // newly pinned time.
    ASSERT_EQ(codStartTimer(&timer, nullptr), 0);
    EXPECT_EQ(codTimerNow(&timer), second + COD_USECS_PER_SECOND);
    codStopTimer(&timer);
    EXPECT_FALSE(codTimerActive(&timer));
    EXPECT_EQ(codGetErrorCode(), 0u);
}

TEST_F(TimerTest, RegisteredWithAThreadManager)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    CodTimer timer = {};
    // Declared after the manager, so on an early exit the timer is stopped while the manager still
    // exists.
    StopOnExit guard{&timer};
    ASSERT_EQ(codStartTimer(&timer, &manager), 0);
    // Must end the test on failure, because the next check reads through the pointer.
    ASSERT_NE(timer.thread.node, nullptr);
    EXPECT_STREQ(timer.thread.node->name, "TIMER");
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_JOINNABLE].count, 1u);
    codStopTimer(&timer);
    // Stopping takes the thread off the manager's list, which is why the timer is stopped before
    // the manager is closed and destroyed.
    EXPECT_EQ(manager.runLists[COD_THREAD_RUN_JOINNABLE].count, 0u);
    codCloseThreadManager(&manager);
    codDestroyThreadManager(&manager);
}

TEST_F(TimerTest, AFailedStartLeavesTheTimerInactive)
{
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    codCloseThreadManager(&manager);  // takes no new threads
    CodTimer timer = {};
    EXPECT_EQ(codStartTimer(&timer, &manager), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: thread manager closed");
    EXPECT_FALSE(codTimerActive(&timer));
    codStopTimer(&timer);  // nothing to stop
    // A time that is not zero is therefore no sign of a running timer; codTimerActive is what
    // tells.
    EXPECT_NE(codTimerNow(&timer), 0);  // the fields were filled before the attempt
    codDestroyThreadManager(&manager);
}

}  // namespace
