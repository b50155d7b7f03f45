/*
 * oxi_trace.h
 *    Trace files (".trc" in the repository's "trace" folder): the buffered, size-limited and
 *    optionally rotating trace writer, session trace files with their head, dump sections, the
 *    SQL-context dump and the trace signal that makes a thread write its own stack into another
 *    session's trace.
 *
 * Writing a trace never fails the caller: errors are logged and the text dropped. Only opening a
 * session trace file fails. A writer belongs to one thread at a time and is not locked here.
 * Without a repository path nothing is written anywhere.
 */
#ifndef OXI_TRACE_H
#define OXI_TRACE_H

#include <stdio.h>

#include "oxi_types.h"
#include "adr/oxi_log.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

#define TRACE_BUFFER_SIZE 4096
/* The longest piece of text; a longer text is cut into pieces of this many characters. */
#define TRACE_PIECE_SIZE 1024
#define TRACE_MSG_BUFFER_SIZE 2097152
/* Above this a session trace rotates, each file taking a fifth of the limit. */
#define TRACE_ROTATE_THRESHOLD 20971520ull
#define TRACE_IDENTIFIER_MAX_LEN 32
#define TRACE_NO_SIZE 18446744073709551615ull
#define TRACE_NO_SESSION 65535u
#define TRACE_NO_THREAD 4294967295u
#define TRACE_STACK_DEPTH 256

typedef struct StTraceLogFile {
    LogFile file;         /* logPath: the path without ".trc" */
    CodUint32 fileIndex;  /* next rotated file's number */
    CodBool allowRotate;
    CodBool isLimited;    /* the size-limit line has been written; later text is dropped */
    CodBool notNewLine;   /* false: every piece gets a line feed */
    CodUint16 bufferLen;
    CodInt64 fileSize;
    CodInt64 maxFileSize;
    CodInt64 maxDirSize;  /* trace folder limit applied on close (0: none) */
    CodChar buffer[TRACE_BUFFER_SIZE];
} TraceLogFile;

typedef enum EnTraceStatus {
    TRACE_STOP = 0,
    TRACE_START = 1,
    TRACE_RUNNING = 2,
} TraceStatus;

typedef struct StTraceFile {
    TraceLogFile* traceLog; /* the asking session's writer */
    FILE* proc;             /* open memory-map file copied into the trace */
    SpinLock lock;          /* the request fields */
    SpinLock msgLock;       /* buf */
    CodUint32 execSid;
    CodUint32 pid;          /* kernel thread id of the thread to trace */
    TraceStatus status;
    CodChar* buf;           /* TRACE_MSG_BUFFER_SIZE bytes once oxiInitTrace ran */
} TraceFile;

typedef struct StTraceController {
    SpinLock lock;
    CodBool isAging;
} TraceController;

typedef enum EnDumpType {
    DUMP_BACK_TRACE = 0,
    DUMP_PRIVATE_LOG = 1,
    DUMP_LOGFILE_BLOCKS = 2,
    DUMP_DATAFILE_BLOCKS = 3,
    DUMP_SQL_CONTEXT = 4,
    DUMP_DEAD_LOCK_LOG = 5,
} DumpType;

/* Creates "<path>/trace" when missing and allocates the 2 MiB message buffer (error 101). */
OXI_EXPORT CodResult oxiInitTrace(CodChar* path);
OXI_EXPORT void oxiCloseTrace(void);
OXI_EXPORT TraceFile* oxiGetTraceFile(void);

/* A writer that is closed and empty (handle -1). */
OXI_EXPORT void oxiTraceLogFileReset(TraceLogFile* traceLog);
/* Writes one piece of text (cut into 1024-character pieces), rotating or limiting by size. */
OXI_EXPORT void oxiTraceLog(TraceLogFile* traceLog, CodText* text);
/* Flushes the buffer. */
OXI_EXPORT void oxiWriteTraceCache(TraceLogFile* traceLog);
/* Flushes, syncs and closes, then keeps the trace folder under maxDirSize. */
OXI_EXPORT void oxiTraceCloseLog(TraceLogFile* traceLog);
/*
 * (Re)opens the session trace file "zorveldb_<date>_<sid>[_<identifier>].trc": no limit for a
 * maxFileSize of 0, rotation at a fifth of a limit above 20 MiB. Errors 5378, 311 and 313.
 */
OXI_EXPORT CodResult oxiInitTraceEventsFile(CodUint16 sid, CodText* identifier, CodUint64 maxFileSize,
                                            CodUint64 maxDirSize, TraceLogFile* traceLog);
/* The four head lines of a session trace file. */
OXI_EXPORT void oxiTraceLogFileHead(CodDate sessionTime, CodUint16 sid, TraceLogFile* traceLog);
/* A dump section: time line, type, the asking session for stacks, the size unless TRACE_NO_SIZE. */
OXI_EXPORT void trcWriteDumpInfo(TraceLogFile* traceLog, DumpType type, CodUint64 size);
/* The SQL context of the calling thread's session into its trace; 0 also when it has none. */
OXI_EXPORT CodResult trcDumpSqlContext(void);
/* Sends sigNum to the thread threadId of this process. */
OXI_EXPORT void trcSendSignal(CodUint32 threadId, CodInt32 sigNum);
/*
 * The body of the host's trace-signal handler. Async-signal-safe: it only try-locks the request
 * and gives up when the lock is held.
 */
OXI_EXPORT void trcHandleSignal(void);
/* Ends a trace request: proc closed, TRACE_STOP, no session and thread. */
OXI_EXPORT void trcRelease(void);
/* Opens "<path>/trace/<namePrefix>.trc" for appending; error 313. */
OXI_EXPORT CodResult trcOpenFile(CodChar* path, CodChar* namePrefix, FILE** file);
/* Empty, or at most 32 of [0-9a-zA-Z_.-]; error 6001 naming itemName. */
OXI_EXPORT CodResult trcCheckIdentifier(const CodChar* itemName, const CodText* value);
/* The session trace file name (without ".trc") into traceFileFmt (256 bytes). */
OXI_EXPORT CodResult trcBuildFileName(CodText* identifier, CodUint16 sid, CodChar* traceFileFmt);
/* Keeps the trace folder at most maxSize bytes (0: no limit), thinning it to two thirds. */
OXI_EXPORT CodResult trcEnsureDirSize(CodInt64 maxSize);

COD_EXTERN_C_END

#endif /* OXI_TRACE_H */
