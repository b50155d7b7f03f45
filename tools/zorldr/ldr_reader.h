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
#include "thread/oxi_thread.h"
#include "variant/var_variant.h"
#include "ldr_entry.h"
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
struct StQacIconvContext;

/* A reader's timings, only with statistics on; each sample is the difference of two clock readings. */
typedef struct StLdrReaderStat {
    OxiCommStat decodeRow;
    OxiCommStat locatePart;
    OxiCommStat convertRow;
    OxiCommStat waitPart;
    OxiCommStat enqueue;
} LdrReaderStat;

/* A reader's CSV state: its one block, reused in place, and the reader and cursor over it. */
typedef struct StLdrCsvCtx {
    LdrSliceCtx* sliceCtx;
    CsvBlockHead* buffer;
    CodUint32 bufferSize;   /* the block with its head */
    CodUint64 readSize;     /* data bytes asked for the current block */
    CodUint64 processedSize; /* data bytes of the earlier blocks */
    CsvReader* csvReader;
    CsvCursor* csvCursor;
} LdrCsvCtx;

typedef struct StZorLdrReader {
    CodUint32 id;
    CodThread thread;
    struct StZorLdr* loader;
    MemoryContext* mCtx;
    MemAllocator chunkMa;
    VariantEnv varEnv;
    CodChar* msgBuf; /* LDR_MSG_BUF_SIZE bytes for the load log */
    struct StZorLdrMeta* meta;
    LdrCsvCtx csvCtx;
    LdrRowsCount rowCount;
    struct StLdrReaderStat* stat; /* only with statistics on */
    LdrOnExitCtx exitCtx;
    CodDate elapsedTime;
    struct StQacIconvContext* iconvCtx; /* the data to server character set conversion */
    struct StQacBatchLocatePartCtx* locatePartCtx;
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

/*
 * The reader's next line: 0 with a line (*bad: one that could not be split), 1 when the reader is
 * to stop (closed, aborted, or the input is used up), -1 on a read failure (4969).
 */
CodResult ldrNextLine(ZorLdrReader* reader, CsvCursor* cursor, CodBool* bad);
/* A bad or discarded line: counted, logged and copied to its file; -1 ends the reader. */
CodResult ldrHandleLine(ZorLdrReader* reader, CsvCursor* cursor, CodUint8 lineType);
/* Thread entry; the argument is the ZorLdrReader. The outcome is in the abort record and the counters. */
void ldrReaderThreadProc(CodThread* thread);
/* The slice allocator of the policy (LDR_ALLOC_SLICE_RANDOM or sequential) over sliceCtx. */
CodResult ldrInitCsvAllocCtx(MemAllocator* ma, LdrSlicePolicy slicePolicy, LdrSliceCtx* sliceCtx);
CodUint32 ldrAllocSliceSequentially(LdrSliceCtx* sliceCtx);
CodUint32 ldrAllocSliceRandomly(LdrSliceCtx* sliceCtx);
/* The block callbacks between a reader's CSV reader, its cursor and its slices (ctx: LdrCsvCtx). */
CodResult ldrCsvReaderAttach(CodPointer ctx, CsvBlockHead** block, CodBool* end);
CodResult ldrCsvCursorAttach(CodPointer ctx, CsvBlockHead** block, CodBool* end);
CodResult ldrCsvDetach(CodPointer ctx, CsvBlockHead* block);
/* Replaces the current error by 4969 naming it, the file offset and the file. */
void ldrResetDataError(CodUint64 fileOffset, const CodChar* fileName);
/* Exit procedure closing a conversion handle. */
void ldrCloseIconvHandle(CodPointer handle, CodResult result);
/* The block size of a reader: max(2 x the line size, 8 MiB). */
CodUint32 ldrReaderBlockSize(CodUint32 csvLineSize);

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
