/*
 * ldr_exec.h
 *    The run of a prepared load: slices, reader and sender threads, the wait with progress, the
 *    table's logging mode around the load, and the summary.
 */
#ifndef LDR_EXEC_H
#define LDR_EXEC_H

#include "oxi_types.h"
#include "ldr_load.h"
#include "ldr_stat.h"

COD_EXTERN_C_BEGIN

#define LDR_THREAD_STACK_SIZE 262144u
#define LDR_CPU_EXTEND_FACTOR 8u

/*
 * Reader and sender counts: at most 8 threads per processor and dop in all; senderCount 0 lets the
 * decoder factor choose. Fails with 4964 when the given senders leave no room for a reader.
 */
CodResult ldrComputeThreadCounts(CodUint32 cpus, CodUint32 dop, CodUint32 decoderTimes, CodUint32 senderCount,
                                 CodBool isSplit, CodUint32 sliceCnt, CodUint32* readers, CodUint32* senders);
/* The slots' memory against MAX_MEM_SIZE (GiB); 4970 only when the input is larger than it too. */
CodResult ldrCheckMemEstimate(CodUint32 readers, CodUint32 totalSlotCount, CodUint32 bindParamCnt,
                              CodUint32 batchSize, CodUint32 maxMemSize, CodUint64 csvSize);
CodResult ldrCreateSenderThread(MemAllocator* ma, ZorLdr* loader, CodUint32 count, struct StLdrSenderCtx* ctx);
/*
 * Polls the threads' exit flags (showing progress when asked), then joins them all. An interrupt
 * signal seen meanwhile aborts the load, so that the threads stop and the load closes as a failed one.
 */
void ldrWaitThreadDone(ZorLdrPxInfo* px, LdrProgressInfo* progress);
/*
 * SIGINT and SIGTERM end a load as a failure with its closing work and summary done; a second
 * signal ends the process at once; SIGXFSZ is ignored, so that a file over the size limit fails
 * its write. Installed by the program only.
 */
void ldrInstallInterruptHandlers(void);

COD_EXTERN_C_END

#endif /* LDR_EXEC_H */
