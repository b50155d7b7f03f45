/*
 * ldr_stat.h
 *    The loader's statistics clock: one clock thread whose reading every loader thread takes
 *    without a lock; every loader timing is the difference of two readings in microseconds.
 */
#ifndef LDR_STAT_H
#define LDR_STAT_H

#include "oxi_types.h"
#include "csv/oxi_csv.h"
#include "memory/oxi_allocator.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

/* The running clock, null before ldrStartStatTimer and after ldrStopStatTimer. */
extern CodTimer* gLdrTimer;

/* The clock's reading in microseconds, 0 while it does not run. */
CodDate ldrClockNow(void);
/* Adds the time since start to stat, cut to 32 bits; nothing without a stat record. */
void ldrStatAddSince(OxiCommStat* stat, CodDate start);

/* Allocates the clock record from ma and starts its thread; -1 when the thread cannot start. */
CodResult ldrStartStatTimer(MemAllocator* ma);
/* Exit procedure: stops the clock thread (arg and result unused). */
void ldrStopStatTimer(CodPointer arg, CodResult result);

COD_EXTERN_C_END

#endif /* LDR_STAT_H */
