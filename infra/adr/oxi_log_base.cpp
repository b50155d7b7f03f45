/*
 * oxi_log_base.cpp
 *    The logger record and its standard-output callback.
 */
#include "adr/oxi_log_base.h"

#include <cstdarg>
#include <cstdio>

// Keeps the level and callback that log sites read through codGetLogger, and supplies the
// standard-output callback. Both fields are constant-initialised, so logging works before any
// set-up call, printing ERROR and FATAL only.
Logger g_logger = {COD_LOG_LEVEL_ERROR, log2Stdout};

namespace {

constexpr const CodChar* kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};
// Levels run from 1 to COD_LOG_OFF (7) without gaps, so a level added without its name stops the
// build.
static_assert(sizeof(kLevelNames) / sizeof(kLevelNames[0]) == COD_LOG_OFF);

}  // namespace

Logger* codGetLogger(void)
{
    return &g_logger;
}

void codSetLogCallback(CodLogCallback cb)
{
    // cb must not be null, as COD_LOG calls it unchecked.
    g_logger.log = cb;
}

CodLogCallback codGetLogCallback(void)
{
    return g_logger.log;
}

void codResetLogCallback(void)
{
    g_logger.log = log2Stdout;
}

void codSetLogLevel(CodLogLevel level)
{
    if (level >= COD_LOG_LEVEL_TRACE && level <= COD_LOG_OFF) {
        g_logger.level = level;
    }
}

CodLogLevel codGetLogLevel(void)
{
    return g_logger.level;
}

const CodChar* codGetLogLevelDesc(CodLogLevel level)
{
    if (level >= COD_LOG_LEVEL_TRACE && level <= COD_LOG_OFF) {
        // Levels start at 1, so WARN (4) reads index 3.
        return kLevelNames[level - 1];
    }
    return "UNKNOWN";
}

void log2Stdout(CodLogLevel level, CodInt32 errcode, const CodChar*, const CodChar*, CodInt32,
                const CodChar* fmt, ...)
{
    // Repeats COD_LOG's test for direct calls; at level OFF (7) even FATAL (6) is dropped.
    if (level < g_logger.level) {
        return;
    }
    // One lock over the three pieces keeps lines of concurrent threads whole.
    flockfile(stdout);
    if (errcode != 0) {
        fprintf(stdout, "[%5s][errno=%05d]: ", codGetLogLevelDesc(level), errcode);
    } else {
        fprintf(stdout, "[%5s]: ", codGetLogLevelDesc(level));
    }
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fputc('\n', stdout);
    funlockfile(stdout);
}
