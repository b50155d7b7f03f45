/*
 * oxi_timer.h
 *    Reading the system clocks and shifting time stamps between UTC and a time zone.
 *
 * A time-zone bias is a signed count of minutes east of UTC: local time = UTC + bias minutes.
 */
#ifndef OXI_TIMER_H
#define OXI_TIMER_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Wall-clock UTC in microseconds since 1970 (gettimeofday). */
OXI_EXPORT CodDate codNow(void);
/* time - bias minutes: a zone's wall clock to UTC. */
OXI_EXPORT CodDate codDateTZ2UTC(CodDate time, CodInt16 bias);

COD_EXTERN_C_END

#endif /* OXI_TIMER_H */
