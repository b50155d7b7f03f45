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
#include "ldr_reader.h"

COD_EXTERN_C_BEGIN

struct StZorLdrLogger;

/* What the progress bar shows; the counters are read from running threads without locks. */
typedef struct StLdrProgressInfo {
    bool isAborted;
    bool isSucceed;
    CodUint64 processedSize; /* input bytes consumed */
    CodUint64 totalSize;     /* input bytes of all slices */
    LdrRowsCount count;
} LdrProgressInfo;

#define LDR_PROGRESS_CELLS 50u
#define LDR_PROGRESS_BAR_SIZE 160u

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

/* Adds the readers' line counters to rows. */
void ldrSumReaderRows(const LdrReaderCtx* readers, LdrRowsCount* rows);
void ldrCollectProgressInfo(ZorLdrPxInfo* px, LdrProgressInfo* progress);
/* The bar's text (a line feed after an aborted or succeeded load's last bar); its length. */
CodUint32 ldrFormatProgressBar(const LdrProgressInfo* progress, CodChar* buffer, CodUint32 size);
void zorLdrPrintProgressBar(LdrProgressInfo* progress);
/* hh24:mi:ss.ff3 of a duration, with the total hours for a day or more. */
void ldrFormatElapsed(CodDate elapsed, CodChar* buffer, CodUint32 size);
CodResult ldrWriteElapsedTime(CodDate start, struct StZorLdrLogger* logger);
CodResult zorLdrLogExecStat(ZorLdr* loader);

COD_EXTERN_C_END

#endif /* LDR_STAT_H */
