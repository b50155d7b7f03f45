/*
 * ldr_entry.h
 *    The zorldr program's outer shell: version and help, the build-tag check, the top-level run
 *    and the exit chain through which every clean-up and every final message runs.
 */
#ifndef LDR_ENTRY_H
#define LDR_ENTRY_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "memory/oxi_memory.h"

COD_EXTERN_C_BEGIN

typedef enum EnZorLdrExitId {
    LDR_EXIT_SUCCESS = 0, /* everything read was loaded */
    LDR_EXIT_FINISH = 1,  /* finished, but not every line read was loaded or split */
    LDR_EXIT_ERROR = 255, /* failure, help request, build mismatch */
} ZorLdrExitId;

#define LDR_EXIT_PROC_COUNT 10

typedef void (*LdrOnExitCallback)(CodPointer arg, CodResult result);

typedef struct StLdrOnExit {
    LdrOnExitCallback function;
    CodPointer arg;
} LdrOnExit;

/* Procedures run backwards at exit; exitIndex is the number registered. */
typedef struct StLdrOnExitCtx {
    LdrOnExit exitLList[LDR_EXIT_PROC_COUNT];
    CodInt32 exitIndex;
} LdrOnExitCtx;

/* The load's memory: everything comes from memAlloc and goes only when the pool is destroyed. */
typedef struct StLdrMemCtx {
    SpinLock lock; /* set to 0, taken by nobody */
    MemoryPool mPool;
    MemoryContext* mCtx;
    MemAllocator memAlloc;
} LdrMemCtx;

struct StZorLdr;

/* The free operation of load memory: it goes back with its pool only. */
void memDummyFree(CodPointer owner, CodPointer ptr);

/* The whole program: prints, checks, runs the load and returns the process exit code. */
int zorLdrMain(int argc, char** argv);
#define LDR_RELEASE_TEXT_SIZE 256
/* The release text: edition, release number, processor and build tag. */
void zorLdrReleaseText(CodChar* buffer, CodUint32 size);
/* "ZorvelDB Loader " and the release text, on standard output. */
void zorLdrPrintVersion(void);
void zorLdrPrintHelp(void);
/* Memory, settings (args[0] the login argument), clock, run log, connection, load: 0, 1 or -1. */
CodResult zorLdrLoad(struct StZorLdr* loader, CodInt32 argCount, CodChar** args);
CodResult zorLdrInitMemCtx(struct StZorLdr* loader);
/* Appends a procedure to the chain; -1 (internal error) when all slots are taken. */
CodResult ldrRegisterExitProc(LdrOnExitCtx* ctx, LdrOnExitCallback function, CodPointer arg);
/* Runs the chain from the last registered procedure to the first, then empties it. */
void ldrOnExitProc(LdrOnExitCtx* ctx, CodResult result);
void ldrShowLoadResultMsg(CodPointer arg, CodResult result);
void ldrShowCmdLineMsg(CodPointer loader, CodResult result);
void ldrReleaseMemPool(CodPointer pool, CodResult result);
void ldrCloseRunLogger(CodPointer arg, CodResult result);

COD_EXTERN_C_END

#endif /* LDR_ENTRY_H */
