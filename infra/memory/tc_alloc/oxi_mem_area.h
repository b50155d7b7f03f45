/*
 * oxi_mem_area.h
 *    Areas of the thread-caching allocator: independent allocation domains that take 2 MiB runs
 *    from the base and serve small sizes from the slabs of their bins and larger ones (up to
 *    2 MiB) as page runs; freed runs stay in the area's page set until decay hands whole 2 MiB
 *    runs back to the base.
 *
 * Decay is only tried, never waited for; isPurging keeps two decays of one area apart while the
 * decay lock is released. Large-class statistics and area counters are atomic additions.
 */
#ifndef OXI_MEM_AREA_H
#define OXI_MEM_AREA_H

#include "memory/tc_alloc/oxi_mem_bin.h"

COD_EXTERN_C_BEGIN

#define MEM_DECAY_CIRCLE 1000

typedef struct StMemTicker {
    CodUint32 tick;
    CodUint32 circle;
} MemTicker;

typedef struct StMemAreaLargeStats {
    CodUint64 allocTimes;
    CodUint64 freeTimes;
    CodUint64 requestTimes;
    CodUint64 flushTimes;
    CodUint64 extentCount;
} MemAreaLargeStats;

typedef struct StMemAreaStats {
    CodUint64 totalPages;  /* taken from the base */
    CodUint64 activePages; /* handed out */
    CodUint64 purgedPages; /* given back by decay */
    CodUint64 stashedPages;
    CodUint64 totalExtend;
    CodUint64 totalDecay;
    MemAreaLargeStats largeStats[MEM_LARGE_CLASS_COUNT];
} MemAreaStats;

typedef struct StMemDecay {
    SpinLock lock;
    CodBool isPurging;
    CodUint64 pageLimit;
    CodUint64 purgedPages;
    MemTicker ticker;
} MemDecay;

typedef struct StMemArea {
    MemPageSet pageSet;
    MemPageHeap pageHeaps[MEM_AREA_HEAP_COUNT];
    CodUint64 pageHeapBitmap;
    MemAreaStats stats;
    CodInt32 threadCount; /* atomic */
    CodUint32 id;
    MemExtentHeap eHeap; /* eHeap.base is the way back to the base */
    MemBin bins[MEM_BIN_COUNT];
    MemDecay decay;
    SpinLock largeLock;
    SpinLock tCacheLock;
    LinkListNode tCacheList; /* thread caches bound to this area */
} MemArea;

/* An active run of size bytes; null when neither the area nor the base has the pages. */
OXI_EXPORT MemExtent* mAreaAllocPage(MemArea* area, CodUint64 size);
OXI_EXPORT void mAreaFreePage(MemArea* area, MemExtent* extent);
/* A fresh slab of bin's class; null when no pages. */
OXI_EXPORT MemExtent* mAreaAllocSlab(MemArea* area, MemBin* bin);
OXI_EXPORT void mAreaFreeSlab(MemArea* area, MemExtent* extent);
/* A run of class sizeId; 0 when no pages. */
OXI_EXPORT CodChar* mAreaAllocLarge(MemArea* area, CodUint8 sizeId, CodUint64 size);
OXI_EXPORT void mAreaFreeLarge(MemArea* area, MemExtent* extent);
/* Counts a large free only; the caller holds largeLock and frees the pages afterwards. */
OXI_EXPORT void mAreaFreeLargeLocked(MemArea* area, MemExtent* extent);
/* Evicts half of the free pages (all when all is set) and gives whole 2 MiB runs back. */
OXI_EXPORT void mAreaDecay(MemArea* area, CodBool all);
/* Fills areaStats with this area's figures and adds them into summedStats. */
OXI_EXPORT void mAreaMergeStats(MemArea* area, MemCtlStats* areaStats, MemCtlStats* summedStats);
/* Initialises area number id of base. */
OXI_EXPORT void mAreaInit(MemArea* area, MemBase* base, CodUint32 id);

static inline MemBase* mAreaBase(const MemArea* area)
{
    return area->eHeap.base;
}

/* Adds ticks to the decay ticker and decays once it passes the circle. */
static inline void mAreaDecayTicks(MemArea* area, CodUint32 ticks)
{
    CodUint32 tick = __atomic_add_fetch(&area->decay.ticker.tick, ticks, __ATOMIC_RELAXED);
    if (COD_UNLIKELY(tick >= area->decay.ticker.circle)) {
        __atomic_store_n(&area->decay.ticker.tick, 0u, __ATOMIC_RELAXED);
        mAreaDecay(area, COD_FALSE);
    }
}

COD_EXTERN_C_END

#endif /* OXI_MEM_AREA_H */
