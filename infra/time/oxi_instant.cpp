/*
 * oxi_instant.cpp
 *    Monotonic instants and durations.
 */
#include "time/oxi_instant.h"

#include <ctime>

namespace {

// Both factors are whole numbers of nanoseconds, so conversions into a duration are exact and only
// the divisions back lose a remainder.
constexpr CodUint64 kNanosPerSecond = 1000000000;
constexpr CodUint64 kNanosPerMilli = 1000000;

// Compares before subtracting because the operands are unsigned: 5 - 8 would wrap to nearly 2^64,
// whereas this gives 0.
CodUint64 saturatingSub(CodUint64 a, CodUint64 b)
{
    return a > b ? a - b : 0;
}

}  // namespace

CodInstant codInstantNow(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2000000005.
    return {static_cast<CodUint64>(ts.tv_sec) * kNanosPerSecond + static_cast<CodUint64>(ts.tv_nsec)};
}

CodDuration codInstantDurationSince(CodInstant instant, CodInstant earlier)
{
    return {saturatingSub(instant.timestamp, earlier.timestamp)};
}

CodDuration codInstantElapsed(CodInstant instant)
{
    // The fresh reading must be the first argument; swapped, the saturation would turn elapsed
    // times into 0.
    return codInstantDurationSince(codInstantNow(), instant);
}

CodInstant codInstantAdd(CodInstant instant, CodDuration duration)
{
    return {instant.timestamp + duration.nanosecond};
}

CodInstant codInstantSub(CodInstant instant, CodDuration duration)
{
    return {saturatingSub(instant.timestamp, duration.nanosecond)};
}

CodDuration codDurationAdd(CodDuration a, CodDuration b)
{
    return {a.nanosecond + b.nanosecond};
}

CodDuration codDurationSub(CodDuration a, CodDuration b)
{
    return {saturatingSub(a.nanosecond, b.nanosecond)};
}

CodDuration codDurationFromSecond(CodUint64 second)
{
    // The product fits in 64 bits up to 18446744073 seconds.
    return {second * kNanosPerSecond};
}

CodDuration codDurationFromMillisecond(CodUint64 ms)
{
    return {ms * kNanosPerMilli};
}

CodUint64 codDurationSecond(CodDuration duration)
{
    return duration.nanosecond / kNanosPerSecond;
}

CodUint64 codDurationMillisecond(CodDuration duration)
{
    return duration.nanosecond / kNanosPerMilli;
}
