/*
 * ldr_reader.h
 *    A reader thread's record as the row decoding and the load log see it: its conversion
 *    context, message buffer, row record and line counters. The reader threads add the rest.
 */
#ifndef LDR_READER_H
#define LDR_READER_H

#include <atomic>

#include "oxi_types.h"
#include "csv/oxi_csv.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "variant/var_variant.h"
#include "ldr_load.h"

COD_EXTERN_C_BEGIN

#define LDR_MSG_BUF_SIZE 1024u

typedef struct StLdrRowsCount {
    CodUint64 read;
    CodUint64 bad;
    CodUint64 discard;
    CodUint64 insert;
} LdrRowsCount;

struct StZorLdrMeta;
struct StList;
struct StQacBatchLocatePartCtx;

/* A reader's timings, only with statistics on; each sample is the difference of two clock readings. */
typedef struct StLdrReaderStat {
    OxiCommStat decodeRow;
    OxiCommStat locatePart;
    OxiCommStat convertRow;
    OxiCommStat waitPart;
    OxiCommStat enqueue;
} LdrReaderStat;

typedef struct StZorLdrReader {
    CodUint32 id;
    struct StZorLdr* loader;
    VariantEnv varEnv;
    CodChar* msgBuf; /* LDR_MSG_BUF_SIZE bytes for the load log */
    struct StZorLdrMeta* meta;
    LdrRowsCount rowCount;
} ZorLdrReader;

typedef struct StLdrReaderCtx {
    SpinLock lock;
    std::atomic<bool> allExited;
    CodUint32 count;
    std::atomic<CodUint32> runningCount;
    ZorLdrReader* readers;
    struct StList* outLineLobFiles;
    struct StQacBatchLocatePartCtx* locatePartCtx;
} LdrReaderCtx;

/* Raises the load's abort flag; the first caller's error is kept, every caller's own is cleared. */
void ldrRaiseAbort(ZorLdrPxInfo* pxInfo);

static inline bool ldrIsAborted(const ZorLdrPxInfo* pxInfo)
{
    return pxInfo->isAborted.load(std::memory_order_acquire);
}

/*
 * A reader's conversion context: work stack, the load's date-time formats, the session's zone
 * bias, the data character set when useDataCharset, and the dialect EMPTY_STRING_AS_NULL picks.
 */
CodResult ldrInitVarEnv(VariantEnv* varEnv, MemAllocator* ma, const LdrExecCtx* execCtx, CodBool useDataCharset);

COD_EXTERN_C_END

#endif /* LDR_READER_H */
