/*
 * oxi_timer.cpp
 *    The system clocks.
 */
#include "utils/oxi_timer.h"

#include <sys/time.h>

CodDate codNow(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<CodDate>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

CodUint64 codGetMonotonicTime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<CodUint64>(ts.tv_sec) * 1000000 + static_cast<CodUint64>(ts.tv_nsec) / 1000;
}

CodInt16 codGetTimeZoneBias(void)
{
    // tzset first, so that a change of TZ takes effect at the next call.
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    return static_cast<CodInt16>(local.tm_gmtoff / 60);
}

CodDate codLocalTime(CodDate utc)
{
    return codUTCTZ2Date(utc, codGetTimeZoneBias());
}

CodDate codUTCTZ2Date(CodDate time, CodInt16 bias)
{
    return time + static_cast<CodDate>(bias) * 60000000;
}

CodDate codDateTZ2UTC(CodDate time, CodInt16 bias)
{
    return time - static_cast<CodDate>(bias) * 60000000;
}
