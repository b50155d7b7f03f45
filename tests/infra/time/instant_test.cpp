// Monotonic instants and durations.
#include <gtest/gtest.h>

#include "time/oxi_instant.h"
#include "utils/oxi_timer.h"

namespace {

TEST(InstantTest, ArithmeticAndConversions)
{
    CodInstant a = codInstantNow();
    CodInstant b = codInstantNow();
    // Not strictly greater: two readings taken in quick succession may be equal.
    EXPECT_GE(b.timestamp, a.timestamp);

    CodInstant t0 = {5000000000};
    CodDuration d = codDurationFromMillisecond(1500);
    EXPECT_EQ(d.nanosecond, 1500000000u);
    // 5 s plus 1.5 s gives 6.5 s, all counted in nanoseconds.
    CodInstant t1 = codInstantAdd(t0, d);
    EXPECT_EQ(t1.timestamp, 6500000000u);
    EXPECT_EQ(codInstantDurationSince(t1, t0).nanosecond, 1500000000u);
    EXPECT_EQ(codInstantSub(t1, d).timestamp, t0.timestamp);
    EXPECT_EQ(codDurationAdd(d, codDurationFromSecond(2)).nanosecond, 3500000000u);
    EXPECT_EQ(codDurationSub(codDurationFromSecond(2), d).nanosecond, 500000000u);

    // Conversions cut and do not round: 1999999 ns is 1 ms.
    EXPECT_EQ(codDurationMillisecond({1999999}), 1u);
    EXPECT_EQ(codDurationSecond({2999999999}), 2u);
}

TEST(InstantTest, DifferencesNeverWrap)
{
    CodInstant early = {100};
    CodInstant late = {200};
    // In unsigned arithmetic 100 - 200 would wrap to a huge duration; the result is held at 0.
    EXPECT_EQ(codInstantDurationSince(early, late).nanosecond, 0u);
    EXPECT_EQ(codInstantSub(early, {500}).timestamp, 0u);
    EXPECT_EQ(codDurationSub({1}, {2}).nanosecond, 0u);
    CodInstant future = codInstantAdd(codInstantNow(), codDurationFromSecond(60));
    EXPECT_EQ(codInstantElapsed(future).nanosecond, 0u);
    EXPECT_LT(codInstantElapsed(codInstantNow()).nanosecond, 60000000000u);
}

TEST(ClockTest, WallClockAndZoneShift)
{
    CodDate now = codNow();
    // CodDate counts microseconds, hence the factor of a million.
    EXPECT_GT(now, 1600000000LL * 1000000);  // after 2020
    EXPECT_EQ(codDateTZ2UTC(now, 0), now);
    // The shift is in minutes of 60000000 microseconds and is taken away: zone +90 loses an hour
    // and a half, zone -480 gains eight hours.
    EXPECT_EQ(codDateTZ2UTC(now, 90), now - 90LL * 60000000);
    EXPECT_EQ(codDateTZ2UTC(now, -480), now + 480LL * 60000000);
}

}  // namespace
