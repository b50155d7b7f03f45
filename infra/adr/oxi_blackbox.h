/*
 * oxi_blackbox.h
 *    The black box: what a dying process leaves behind. A fatal signal (through the host's
 *    handler, bbxHandleSignal) or a fatal assertion writes a crash folder
 *    "<repository>/blackbox/YYYYMMDD_HHMMSS" with a trace of every thread, the /proc files and
 *    memory images; an internal error that the process survives writes an "inter_err_" folder
 *    with the calling thread's trace only, under flood control.
 *
 * The library installs no signal handler. The handler's work is async-signal-safe: raw
 * descriptors and buffers prepared beforehand, no stdio and no allocation. Crash folders are
 * 0700 and their files 0600, never opened through a symbolic link. Without a repository path
 * nothing is written.
 *
 * Fatal assertion: bbxPrepare(true); details into bbxGetDumpFile() and bbxDumpMemory;
 * bbxPanicLine(__FILE__, __LINE__); then a store to address 0 (bbxFault).
 */
#ifndef OXI_BLACKBOX_H
#define OXI_BLACKBOX_H

#include <stdio.h>

#include "oxi_types.h"
#include "adr/oxi_trace.h"
#include "io/oxi_file.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

#define BBX_FLOOD_SLOTS 256
#define BBX_BUFFER_SIZE 1024

typedef CodResult (*BbxPrepareCallback)(void);
/* Session served by a kernel thread (65535: none); isTrace is true for the SQL-context dump. */
typedef CodUint16 (*BbxGetSessionId)(CodUint32 threadId, CodBool isTrace);
typedef void (*BbxDumpHandler)(TraceLogFile* traceLog, CodUint16 sid, CodChar* sqlBuf);
/* Writes further files into the crash folder. */
typedef void (*BbxDumpCallback)(CodChar* folder);

typedef struct StInterErrStat {
    CodUint64 lineId[BBX_FLOOD_SLOTS]; /* source file hash << 32 | source line; 0: free */
    CodDate time[BBX_FLOOD_SLOTS];
} InterErrStat;

typedef struct StBbxManager {
    SpinLock lock;
    CodBool preventThread;
    CodBool isCreate;
    CodBool interErrNeedCore;
    CodBool debug;          /* set by the host: the handler returns after the dump */
    CodInt32 signal;
    CodUint32 threadCount;
    CodUint32 dumpCount;
    CodUint32 panicFileId;
    CodChar* panicPosFile;
    CodUint32 panicPosLine;
    CodInt32 traceFile;     /* "trace.log" while a dump is written, else -1 */
    CodInt32 tmpFile;       /* the raw backtrace file while a dump is written, else -1 */
    FILE* panicFile;        /* "panic.log" while open; unbuffered */
    TraceLogFile traceLog;
    TraceLogFile panicLog;
    FileName folder;
    CodPointer kernel;
    CodUint64 kernelSize;
    CodPointer qcsInstance;
    CodUint64 qcsInstanceSize;
    CodChar buffer[BBX_BUFFER_SIZE];
    CodChar procBuf[BBX_BUFFER_SIZE];
    CodChar* sqlBuf;
    BbxPrepareCallback prepareCallback;
    BbxGetSessionId getSessionId;
    BbxDumpHandler dumpHandler;
    CodPointer grc;
    BbxDumpCallback dumpGrc;
    InterErrStat stat;
    CodChar panicPosBuf[256]; /* holds panicPosFile */
    CodChar exePath[256];     /* the program, read before any crash */
} BbxManager;

/* x86-64 registers as they stood on entry to the handler or the internal-error dump. */
typedef struct StBbxRegisterSet {
    CodUint64 bbxRn[16]; /* 8 to 15: r8 to r15 */
    CodUint16 bbxCs;
    CodUint16 bbxSs;
    CodUint16 bbxDs;
    CodUint64 bbxRax;
    CodUint64 bbxRbx;
    CodUint64 bbxRcx;
    CodUint64 bbxRdx;
    CodUint16 bbxEs;
    CodUint16 bbxFs;
    CodUint16 bbxGs;
    CodUint64 bbxRdi;
    CodUint64 bbxRbp;
    CodUint64 bbxRsp;
    CodUint64 bbxRsi;
} BbxRegisterSet;

/* The memory area written to "kernel.dump" and the prepare hook; also readies the handler. */
OXI_EXPORT void bbxInit(CodPointer kernel, CodUint64 size, BbxPrepareCallback prepareCallback);
OXI_EXPORT BbxManager* bbxGetManger(void);
/* The fatal-signal handler body: dumps every thread in arrival order, then ends the process. */
OXI_EXPORT void bbxHandleSignal(int sigNum);
/* Prepares this process's crash folder once (and the panic file when createPanic); -1 on failure. */
OXI_EXPORT CodResult bbxPrepare(CodBool createPanic);
/* Keeps the place of the first fatal assertion. */
OXI_EXPORT void bbxPanicLine(CodChar* file, CodUint32 line);
/* Writes one "panic_<n>.dump" with size bytes of data. */
OXI_EXPORT void bbxDumpMemory(CodPointer data, CodUint32 size);
OXI_EXPORT FILE* bbxGetDumpFile(void);
OXI_EXPORT TraceLogFile* bbxGetDumpLog(void);
/* Always null. */
OXI_EXPORT FILE* bbxGetDumpHole(void);
OXI_EXPORT void bbxSetInterErrorCoredump(CodBool enable);
OXI_EXPORT CodBool bbxInterErrorNeedCoredump(void);
/* 0 with the manager's lock held when an internal-error dump may be written now. */
OXI_EXPORT CodResult bbxInterErrorPrepare(void);
/* Writes the internal-error dump and releases the lock. */
OXI_EXPORT void bbxInterError(void);
/* True when the current error's place has been dumped 5 times within the hour, or no slot is free. */
OXI_EXPORT CodBool bbxInterErrFloodControl(BbxManager* bbxm);
/* "dump info: <a>" into the panic file, then b and c as two 4-byte memory images. */
OXI_EXPORT void panicDemo(CodUint32 a, CodUint32 b, CodUint32 c);
/* Stores to address 0: enters the fatal-signal handler in the calling thread. */
OXI_EXPORT void bbxFault(void) __attribute__((noreturn));

COD_EXTERN_C_END

#endif /* OXI_BLACKBOX_H */
