/*
 * oxi_timer.h
 *    Reading the system clocks, shifting time stamps between UTC and a time zone, and the clock
 *    cache that the "TIMER" thread refreshes every millisecond.
 *
 * A time-zone bias is a signed count of minutes east of UTC: local time = UTC + bias minutes.
 * Values are UTC unless a function says it gives local wall-clock time.
 */
#ifndef OXI_TIMER_H
#define OXI_TIMER_H

#include <time.h>

#include "oxi_types.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_date.h"

COD_EXTERN_C_BEGIN

/* Size of the text codFormatDate writes, terminator included. */
#define COD_FORMAT_DATE_SIZE 35
/* Stack of the "TIMER" thread. */
#define COD_TIMER_STACK_SIZE 262144u

/*
 * The clock cache. The caller owns the record (static, inside an environment, or zero-filled);
 * only the "TIMER" thread writes a running one, and codStartTimer writes it before that thread
 * exists. Read the refreshed fields through the accessors below: each is a relaxed atomic load,
 * so a reader never sees a torn word, but two fields may come from different refreshes. A now of
 * 0 or less means no cached time exists yet: read codNow() instead.
 */
typedef struct StCodTimer {
    CodDate now;             /* wall-clock UTC, microseconds */
    time_t utcTime;          /* whole seconds since 1970 UTC */
    CodUint64 monoTime;      /* monotonic clock, microseconds */
    CodThread thread;
    CodBool active;          /* true while the thread runs */
    CodInt16 timeZoneBias;   /* local offset, minutes east of UTC */
} CodTimer;

static inline CodDate codTimerNow(const CodTimer* timer)
{
    return __atomic_load_n(&timer->now, __ATOMIC_RELAXED);
}
static inline time_t codTimerUtcTime(const CodTimer* timer)
{
    return __atomic_load_n(&timer->utcTime, __ATOMIC_RELAXED);
}
static inline CodUint64 codTimerMonoTime(const CodTimer* timer)
{
    return __atomic_load_n(&timer->monoTime, __ATOMIC_RELAXED);
}
static inline CodBool codTimerActive(const CodTimer* timer)
{
    return __atomic_load_n(&timer->active, __ATOMIC_RELAXED);
}
static inline CodInt16 codTimerTimeZoneBias(const CodTimer* timer)
{
    return __atomic_load_n(&timer->timeZoneBias, __ATOMIC_RELAXED);
}

/* ---- direct clock reads (thread-safe, no errors) ---- */

/* Wall-clock UTC in microseconds since 1970 (gettimeofday). */
OXI_EXPORT CodDate codNow(void);
/* The reading of codNow, typed unsigned, for elapsed-time measurements. */
OXI_EXPORT CodUint64 codGetNowMicroSecs(void);
/* The monotonic clock in microseconds. */
OXI_EXPORT CodUint64 codGetMonotonicTime(void);
/* The local zone's offset east of UTC in minutes; the zone is re-read on every call. */
OXI_EXPORT CodInt16 codGetTimeZoneBias(void);
/*
 * at broken down in the local zone, the zone re-read first (tzset, localtime_r); false when the C
 * library cannot. The library reads the local zone only here, under one lock of its own.
 */
OXI_EXPORT CodBool codLocalTm(time_t at, struct tm* local);
/* The local wall-clock time now. */
OXI_EXPORT CodDate codSysdate(void);
/* utc moved to the current local zone. */
OXI_EXPORT CodDate codLocalTime(CodDate utc);
/* time + bias minutes: UTC to a zone's wall clock. */
OXI_EXPORT CodDate codUTCTZ2Date(CodDate time, CodInt16 bias);
/* time - bias minutes: a zone's wall clock to UTC. */
OXI_EXPORT CodDate codDateTZ2UTC(CodDate time, CodInt16 bias);
/* *date = today's local midnight + time. */
OXI_EXPORT void codShortTime2CurrDate(CodShortTime time, CodDate* date);
/*
 * Writes utc in the local zone as "YYYY-MM-DD HH:MI:SS.FFFFFF" into buf of COD_FORMAT_DATE_SIZE
 * bytes, the microseconds padded with blanks; returns buf.
 */
OXI_EXPORT CodChar* codFormatDate(CodDate utc, CodChar* buf);

/* ---- the clock cache ---- */

/*
 * Fills the record, then starts its "TIMER" thread (registered with threadManager unless that is
 * null); error 503 from the thread service when the thread cannot be created, active then false.
 */
OXI_EXPORT CodResult codStartTimer(CodTimer* timer, CodThreadManager* threadManager);
/* Stops and joins a running timer's thread; nothing for one that is not running. */
OXI_EXPORT void codStopTimer(CodTimer* timer);
/* Body of the "TIMER" thread; its argument is the CodTimer. */
OXI_EXPORT void codTimerProc(CodThread* thread);

COD_EXTERN_C_END

#endif /* OXI_TIMER_H */
