/*
 * oxi_timer.cpp
 *    The system clocks and the clock cache refreshed by the "TIMER" thread.
 */
#include "utils/oxi_timer.h"

#include <sys/time.h>

#include <cstdio>
#include <mutex>

#include "error/oxi_error_base.h"
#include "utils/oxi_timer_internal.h"

namespace {

// Set only by tests; read with relaxed loads because the "TIMER" thread reads it too.
CodClockReader gClockReader = nullptr;

// Sleep of the refresh loop: 1 ms.
constexpr struct timespec kRefreshPeriod = {0, 1000000};

CodDate systemNow()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<CodDate>(tv.tv_sec) * COD_USECS_PER_SECOND + tv.tv_usec;
}

CodDate wallClock()
{
    CodClockReader reader = __atomic_load_n(&gClockReader, __ATOMIC_RELAXED);
    return reader != nullptr ? reader() : systemNow();
}

// Whole seconds, rounded down also before 1970.
time_t secondsOf(CodDate utc)
{
    CodDate seconds = utc / COD_USECS_PER_SECOND;
    return static_cast<time_t>(utc % COD_USECS_PER_SECOND < 0 ? seconds - 1 : seconds);
}

time_t wallClockSeconds()
{
    CodClockReader reader = __atomic_load_n(&gClockReader, __ATOMIC_RELAXED);
    return reader != nullptr ? secondsOf(reader()) : time(nullptr);
}

// Orders every re-read of the zone in the process. The C library guards its zone state with a
// lock of its own that ThreadSanitizer cannot see; without TZ each re-read frees and copies the
// zone's name, so the clock thread and the callers of the zone need this visible one too.
std::mutex gZoneLock;

// The local zone's offset at the given instant, in seconds.
long localOffsetSeconds(time_t at)
{
    struct tm local = {};
    codLocalTm(at, &local);
    return local.tm_gmtoff;
}

template <typename T>
void storeRelaxed(T* field, T value)
{
    __atomic_store_n(field, value, __ATOMIC_RELAXED);
}

void refresh(CodTimer* timer)
{
    storeRelaxed(&timer->now, codNow());
    storeRelaxed(&timer->utcTime, wallClockSeconds());
    storeRelaxed(&timer->monoTime, codGetMonotonicTime());
    storeRelaxed(&timer->timeZoneBias, codGetTimeZoneBias());
}

}  // namespace

CodClockReader codSetClockReader(CodClockReader reader)
{
    return __atomic_exchange_n(&gClockReader, reader, __ATOMIC_RELAXED);
}

// ---- direct clock reads ----

CodBool codLocalTm(time_t at, struct tm* local)
{
    std::lock_guard<std::mutex> guard(gZoneLock);
    // Re-read first, so that a change of TZ takes effect at once.
    tzset();
    return localtime_r(&at, local) != nullptr ? COD_TRUE : COD_FALSE;
}

CodDate codNow(void)
{
    return wallClock();
}

CodUint64 codGetNowMicroSecs(void)
{
    return static_cast<CodUint64>(wallClock());
}

CodUint64 codGetMonotonicTime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<CodUint64>(ts.tv_sec) * 1000000 + static_cast<CodUint64>(ts.tv_nsec) / 1000;
}

CodInt16 codGetTimeZoneBias(void)
{
    return static_cast<CodInt16>(localOffsetSeconds(wallClockSeconds()) / 60);
}

CodDate codSysdate(void)
{
    CodDate utc = wallClock();
    return utc + static_cast<CodDate>(localOffsetSeconds(secondsOf(utc))) * COD_USECS_PER_SECOND;
}

CodDate codLocalTime(CodDate utc)
{
    return codUTCTZ2Date(utc, codGetTimeZoneBias());
}

CodDate codUTCTZ2Date(CodDate time, CodInt16 bias)
{
    return time + static_cast<CodDate>(bias) * COD_USECS_PER_MINUTE;
}

CodDate codDateTZ2UTC(CodDate time, CodInt16 bias)
{
    return time - static_cast<CodDate>(bias) * COD_USECS_PER_MINUTE;
}

void codShortTime2CurrDate(CodShortTime time, CodDate* date)
{
    // Whole Julian days: the day count from 1970 is a whole number of days too.
    CodDate local = codSysdate();
    CodDate days = local / COD_USECS_PER_DAY;
    if (local % COD_USECS_PER_DAY < 0) {
        days--;
    }
    *date = days * COD_USECS_PER_DAY + time;
}

CodChar* codFormatDate(CodDate utc, CodChar* buf)
{
    CodDateStruct ds;
    codGetDateStruct(codLocalTime(utc), &ds);
    snprintf(buf, COD_FORMAT_DATE_SIZE, "%4u-%02u-%02u %02u:%02u:%02u.%6u", static_cast<unsigned>(ds.year),
             static_cast<unsigned>(ds.month), static_cast<unsigned>(ds.day), static_cast<unsigned>(ds.hour),
             static_cast<unsigned>(ds.minute), static_cast<unsigned>(ds.second), static_cast<unsigned>(ds.fraction));
    return buf;
}

// ---- the clock cache ----

CodResult codStartTimer(CodTimer* timer, CodThreadManager* threadManager)
{
    // Re-initialising a running thread record would lose its handle, and the old thread would
    // keep writing the record unjoined.
    if (codTimerActive(timer)) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "thread status unexpected");
        return -1;
    }
    // Filled before the thread exists, so that readers see valid values at once.
    storeRelaxed(&timer->utcTime, wallClockSeconds());
    storeRelaxed(&timer->monoTime, codGetMonotonicTime());
    storeRelaxed(&timer->now, codNow());
    storeRelaxed(&timer->timeZoneBias, codGetTimeZoneBias());
    codInitThread(threadManager, &timer->thread, codTimerProc, COD_TIMER_STACK_SIZE, timer, "TIMER");
    if (codStartThread(&timer->thread) != 0) {
        guardErrorCode();
        return -1;
    }
    storeRelaxed(&timer->active, COD_TRUE);
    return 0;
}

void codStopTimer(CodTimer* timer)
{
    if (!codTimerActive(timer)) {
        return;
    }
    codStopThread(&timer->thread);
    storeRelaxed(&timer->active, COD_FALSE);
}

void codTimerProc(CodThread* thread)
{
    CodTimer* timer = static_cast<CodTimer*>(codTakeThreadArg(thread));
    if (timer == nullptr) {
        return;
    }
    // The stop flag is looked at only between refreshes: a stop waits at most one period and
    // one refresh.
    while (!codIsThreadStopped(thread)) {
        nanosleep(&kRefreshPeriod, nullptr);
        refresh(timer);
    }
}
