/*
 * ldr_stat.cpp
 *    The loader's statistics clock.
 */
#include "ldr_stat.h"

#include <string.h>

#include "error/oxi_error_base.h"

CodTimer* gLdrTimer = nullptr;

CodResult ldrStartStatTimer(MemAllocator* ma)
{
    CodPointer p = nullptr;
    if (ma->alloc(ma->owner, static_cast<CodUint32>(sizeof(CodTimer)), &p) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* timer = static_cast<CodTimer*>(p);
    memset(timer, 0, sizeof(CodTimer));
    if (codStartTimer(timer, nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    gLdrTimer = timer;
    return 0;
}

void ldrStopStatTimer(CodPointer, CodResult)
{
    if (gLdrTimer != nullptr) {
        codStopTimer(gLdrTimer);
        gLdrTimer = nullptr;
    }
}

CodDate ldrClockNow(void)
{
    return gLdrTimer != nullptr ? codTimerNow(gLdrTimer) : 0;
}

void ldrStatAddSince(OxiCommStat* stat, CodDate start)
{
    if (stat != nullptr) {
        oxiCommStatAdd(stat, static_cast<CodUint32>(ldrClockNow() - start));
    }
}
