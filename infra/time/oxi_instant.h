/*
 * oxi_instant.h
 *    Monotonic instants and durations in nanoseconds.
 *
 * Differences saturate at 0: an instant taken later than the one it is measured against gives
 * an empty duration, never a wrapped one.
 */
#ifndef OXI_INSTANT_H
#define OXI_INSTANT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StCodInstant {
    CodUint64 timestamp; /* nanoseconds of the monotonic clock */
} CodInstant;

typedef struct StCodDuration {
    CodUint64 nanosecond;
} CodDuration;

OXI_EXPORT CodInstant codInstantNow(void);
/* instant - earlier. */
OXI_EXPORT CodDuration codInstantDurationSince(CodInstant instant, CodInstant earlier);
/* Now - instant. */
OXI_EXPORT CodDuration codInstantElapsed(CodInstant instant);
OXI_EXPORT CodInstant codInstantAdd(CodInstant instant, CodDuration duration);
OXI_EXPORT CodInstant codInstantSub(CodInstant instant, CodDuration duration);
OXI_EXPORT CodDuration codDurationAdd(CodDuration a, CodDuration b);
OXI_EXPORT CodDuration codDurationSub(CodDuration a, CodDuration b);
OXI_EXPORT CodDuration codDurationFromSecond(CodUint64 second);
OXI_EXPORT CodDuration codDurationFromMillisecond(CodUint64 ms);
/* Whole seconds and milliseconds, rounded down. */
OXI_EXPORT CodUint64 codDurationSecond(CodDuration duration);
OXI_EXPORT CodUint64 codDurationMillisecond(CodDuration duration);

COD_EXTERN_C_END

#endif /* OXI_INSTANT_H */
