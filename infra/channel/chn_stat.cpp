/*
 * chn_stat.cpp
 *    Channel trace text.
 */
#include <cstdarg>
#include <cstdio>

#include "channel/chn_internal.h"

void chnLog(ChnLogBuff* logBuff, const CodChar* format, ...)
{
    if (logBuff == nullptr || logBuff->buff == nullptr || logBuff->buffSize == 0 ||
        logBuff->trueSize >= logBuff->buffSize) {
        return;
    }
    va_list args;
    va_start(args, format);
    int n = vsnprintf(logBuff->buff + logBuff->trueSize, logBuff->buffSize - logBuff->trueSize, format, args);
    va_end(args);
    if (n > 0) {
        logBuff->trueSize += (CodUint32)n;
    }
}
