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

CodDate codDateTZ2UTC(CodDate time, CodInt16 bias)
{
    return time - static_cast<CodDate>(bias) * 60000000;
}
