/*
 * oxi_log_base.h
 *    The process-wide logger: one level and one callback through which all logging runs.
 *
 * A log site tests the level itself and then calls the callback:
 *     if (codGetLogger()->level <= COD_LOG_LEVEL_WARN) codGetLogger()->log(COD_LOG_LEVEL_WARN, ...);
 * COD_LOG does exactly that with the caller's source place. Until a run log is opened the
 * callback prints to standard output.
 */
#ifndef OXI_LOG_BASE_H
#define OXI_LOG_BASE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnCodLogLevel {
    COD_LOG_ALL = 1,
    COD_LOG_LEVEL_TRACE = 1,
    COD_LOG_LEVEL_DEBUG = 2,
    COD_LOG_LEVEL_INFO = 3,
    COD_LOG_LEVEL_WARN = 4,
    COD_LOG_LEVEL_ERROR = 5,
    COD_LOG_LEVEL_FATAL = 6,
    COD_LOG_OFF = 7,
} CodLogLevel;

typedef void (*CodLogCallback)(CodLogLevel level, CodInt32 errcode, const CodChar* fileName,
                               const CodChar* funcName, CodInt32 lineNo, const CodChar* fmt, ...)
    __attribute__((format(printf, 6, 7)));

/* Read by every thread without a lock; set by start-up code before its threads log. */
typedef struct StLogger {
    CodLogLevel level;
    CodLogCallback log;
} Logger;

OXI_EXPORT extern Logger g_logger;

/* Address of g_logger. */
OXI_EXPORT Logger* codGetLogger(void);
OXI_EXPORT void codSetLogCallback(CodLogCallback cb);
OXI_EXPORT CodLogCallback codGetLogCallback(void);
/* Back to the standard-output callback. */
OXI_EXPORT void codResetLogCallback(void);
/* Sets the level when it is 1 to 7; other values are ignored. */
OXI_EXPORT void codSetLogLevel(CodLogLevel level);
OXI_EXPORT CodLogLevel codGetLogLevel(void);
/* "TRACE" .. "OFF", "UNKNOWN" for any other value. */
OXI_EXPORT const CodChar* codGetLogLevelDesc(CodLogLevel level);

/* The standard-output callback: "[%5s][errno=%05d]: " or "[%5s]: ", the message, a line feed. */
OXI_EXPORT void log2Stdout(CodLogLevel level, CodInt32 errcode, const CodChar* fileName,
                           const CodChar* funcName, CodInt32 lineNo, const CodChar* fmt, ...)
    __attribute__((format(printf, 6, 7)));

COD_EXTERN_C_END

#define COD_LOG(lvl, errcode, ...)                                                             \
    do {                                                                                       \
        if (codGetLogger()->level <= (lvl))                                                    \
            codGetLogger()->log((lvl), (errcode), __FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)

#endif /* OXI_LOG_BASE_H */
