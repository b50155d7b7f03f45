/*
 * oxi_log.h
 *    The run log: every line that passes the callers' level test goes to "<dir>/run.log", which
 *    is moved aside by size and thinned to a number of kept files.
 *
 * The log-file record and its operations are also the base of the alert, listener and slow logs.
 * The run log never fails a caller and records nothing in the error record: a line that cannot
 * be written is reported on standard output and lost. Only opening it returns a failure.
 */
#ifndef OXI_LOG_H
#define OXI_LOG_H

#include <stdarg.h>

#include "oxi_types.h"
#include "adr/oxi_log_base.h"
#include "lock/oxi_lock.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

#define COD_LOG_PATH_SIZE 256
/* A line: at most 1999 bytes, then its line feed. */
#define COD_LOG_LINE_SIZE 2000
#define COD_RUN_LOG_NAME_FMT "%s/run.log"
#define COD_RUN_LOG_ROTATE_FMT "%s/run-%04u%02u%02u%02u%02u%02u.log"
#define COD_RUN_LOG_DEFAULT_SIZE 20971520ull
#define COD_RUN_LOG_DEFAULT_COUNT 10u

typedef struct StLogFile {
    CodInt32 handle;              /* -1 when closed */
    CodThreadLock lock;
    const CodChar* curNameFmt;    /* the current file's path from the directory */
    const CodChar* rotateNameFmt; /* a rotated file's path from the directory and the local time */
    CodBool rotateFail;           /* a rename failed and none has succeeded since */
    CodChar logPath[COD_LOG_PATH_SIZE];
} LogFile;

/* The run log's record. */
OXI_EXPORT extern LogFile g_runLog;
/* The log directory, without a trailing slash. */
OXI_EXPORT extern CodChar g_logPath[COD_LOG_PATH_SIZE];
/* The program's clock; its now of 0 or less means not yet set. */
OXI_EXPORT extern CodTimer* g_logTimer;
/* Size above which the current file is rotated. */
OXI_EXPORT extern CodUint64 g_logSize;
/* Log files kept, the current one included. */
OXI_EXPORT extern CodUint32 g_logCount;
/* Per thread: lines dropped while set; the line head's thread id; block-time requests. */
OXI_EXPORT extern __thread CodBool g_logOff;
OXI_EXPORT extern __thread CodInt64 g_logThreadId;
OXI_EXPORT extern __thread CodBool g_logBlockTime;

/* ---- log files ---- */

/* Makes the record's file in basePath ready: created when missing (0640), opened for appending. */
OXI_EXPORT CodResult createLogFile(LogFile* logFile, const CodChar* basePath);
/* Writes buf as one line (at most size - 1 bytes, then a line feed); failures go to stdout. */
OXI_EXPORT void writeLogFile(CodInt32 handle, CodChar* buf, CodUint32 size);
/* Puts name behind the first dirLen bytes of the 256-byte path and removes that file. */
OXI_EXPORT CodResult logFileRemove(CodChar* path, CodUint32 dirLen, const CodChar* name);

/* ---- the run log ---- */

/* Opens the run log in directory path and routes the logger to it; -1 when it cannot. */
OXI_EXPORT CodResult oxiInitRunLog(const CodChar* path, CodTimer* timer);
/* Replaces the two name formats; the strings must live as long as the log. */
OXI_EXPORT void oxiSetRunLogNameFmt(const CodChar* curNameFmt, const CodChar* routeNameFmt);
OXI_EXPORT void oxiSetRunLogSize(CodUint64 logSize);
OXI_EXPORT void oxiSetRunLogCount(CodUint32 logCount);
/* Sets the level named ("TRACE" .. "OFF", or "ALL"), without regard to case; -1 for another name. */
OXI_EXPORT CodResult oxiSetRunLogLevel(const CodChar* levelName);
OXI_EXPORT CodBool oxiIsRunLogLevelValid(const CodChar* levelName);
/* For the calling thread: drop its run-log lines while set. */
OXI_EXPORT void oxiSetLogOff(CodBool logOff);
OXI_EXPORT void oxiEnableLogBlockTime(void);
/* Closes the file and destroys the lock; the logger keeps the run log's callback. */
OXI_EXPORT void oxiCloseRunLog(void);
/* Writes one line. */
OXI_EXPORT void oxiRunLogBase(CodLogLevel level, CodInt32 errcode, const CodChar* fileName, const CodChar* funcName,
                              CodInt32 lineNo, const CodChar* fmt, va_list valist);
/* The logger callback installed by oxiInitRunLog. */
OXI_EXPORT void runLogCallback(CodLogLevel level, CodInt32 errcode, const CodChar* fileName, const CodChar* funcName,
                               CodInt32 lineNo, const CodChar* fmt, ...) __attribute__((format(printf, 6, 7)));

COD_EXTERN_C_END

#endif /* OXI_LOG_H */
