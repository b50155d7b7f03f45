/*
 * oxi_timer.h
 *    Reading the system clocks and shifting time stamps between UTC and a time zone.
 *
 * A time-zone bias is a signed count of minutes east of UTC: local time = UTC + bias minutes.
 */
#ifndef OXI_TIMER_H
#define OXI_TIMER_H

#include <time.h>

#include "oxi_types.h"
#include "thread/oxi_thread.h"

COD_EXTERN_C_BEGIN

/*
 * The clock cache of a program's clock thread. A reader takes single fields without a lock; a
 * now of 0 or less means that no cached time exists yet and codNow() is read instead.
 */
typedef struct StCodTimer {
    volatile CodDate now;          /* wall-clock UTC, microseconds */
    volatile time_t utcTime;       /* whole seconds since 1970 UTC */
    volatile CodUint64 monoTime;   /* monotonic clock, microseconds */
    CodThread thread;
    volatile CodBool active;
    volatile CodInt16 timeZoneBias;
} CodTimer;

/* Wall-clock UTC in microseconds since 1970 (gettimeofday). */
OXI_EXPORT CodDate codNow(void);
/* The monotonic clock in microseconds. */
OXI_EXPORT CodUint64 codGetMonotonicTime(void);
/* The local zone's offset east of UTC in minutes; the zone is re-read on every call. */
OXI_EXPORT CodInt16 codGetTimeZoneBias(void);
/* utc moved to the current local zone. */
OXI_EXPORT CodDate codLocalTime(CodDate utc);
/* time + bias minutes: UTC to a zone's wall clock. */
OXI_EXPORT CodDate codUTCTZ2Date(CodDate time, CodInt16 bias);
/* time - bias minutes: a zone's wall clock to UTC. */
OXI_EXPORT CodDate codDateTZ2UTC(CodDate time, CodInt16 bias);

COD_EXTERN_C_END

#endif /* OXI_TIMER_H */
