/*
 * oxi_timer_internal.h
 *    The seam behind the wall clock, for tests that need a fixed "now"; not exported.
 */
#ifndef OXI_TIMER_INTERNAL_H
#define OXI_TIMER_INTERNAL_H

#include "oxi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Wall-clock UTC in microseconds since 1970, in place of gettimeofday. */
typedef CodDate (*CodClockReader)(void);

/*
 * Replaces the wall clock that codNow, codSysdate, codGetTimeZoneBias (the instant whose offset
 * is taken) and the clock cache read (null: the system clock); returns the previous one.
 */
CodClockReader codSetClockReader(CodClockReader reader);

#ifdef __cplusplus
}
#endif

#endif /* OXI_TIMER_INTERNAL_H */
