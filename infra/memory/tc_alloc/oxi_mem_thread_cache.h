/*
 * oxi_mem_thread_cache.h
 *    Thread caches and handles of the thread-caching allocator, and the allocation front that the
 *    arenas and extended contexts inline.
 *
 * A handle belongs to one thread: its cache keeps 40 stacks of free pointers (classes 0 to 39),
 * so most allocations and frees touch no lock. Stack positions are compared by their low 16 bits
 * only: a stack buffer is smaller than 64 KiB. The caller charges and uncharges its tag; the
 * front only moves memory.
 */
#ifndef OXI_MEM_THREAD_CACHE_H
#define OXI_MEM_THREAD_CACHE_H

#include "memory/tc_alloc/oxi_mem_area.h"

COD_EXTERN_C_BEGIN

#define MEM_CACHE_GC_CIRCLE 81920
#define MEM_CACHE_GUARD_HEAD "<<<<<<<<"
#define MEM_CACHE_GUARD_TAIL ((CodUint64)0x3C3C3C3C3C3C3C3Dull)

typedef struct StMemCacheBinStats {
    CodUint64 requestTimes; /* allocations served since the last merge */
} MemCacheBinStats;

typedef struct StMemCacheBin {
    CodChar** stackHead; /* the newest cached pointer */
    CodUint16 lowWaterLowBits;
    CodUint16 fullLowBits;
    CodUint16 emptyLowBits;
    MemCacheBinInfo binInfo;
    MemCacheBinStats stats;
} MemCacheBin;

typedef struct StMemThreadCache {
    MemCacheBin cacheBins[MEM_CACHE_BIN_COUNT];
    CodUint8 fillDivLg[MEM_BIN_COUNT];
    CodBool refilled[MEM_BIN_COUNT];
    MemTicker gcTicker;
    CodUint32 nextGcBinId;
    LinkListNode list;
    MemArea* area;
    CodPointer allocMem; /* the stack buffer */
} MemThreadCache;

typedef struct StMemHandleStats {
    CodUint64 totalAllocTimes;
    CodUint64 totalAllocSize;
    CodUint64 totalFreeTimes;
    CodUint64 totalFreeSize;
    CodUint64 totalFillTimes;
    CodUint64 totalGcTimes;
} MemHandleStats;

typedef struct StMemHandle {
    MemBase* base;
    MemArea* area; /* null until bound */
    MemThreadCache tCache;
    MemHandleStats stats;
} MemHandle;

/* Sets the base's thread-cache attributes. */
OXI_EXPORT void mtCacheStartup(MemBase* base);
/* An unbound handle of base. */
OXI_EXPORT void mHandleInit(MemHandle* handle, MemBase* base);
/* Binds the handle to an area and makes its cache ready; false when the cache cannot be made. */
OXI_EXPORT CodBool mHandleInitSlow(MemHandle* handle);
/* Empties the cache and unbinds the handle; it can be initialised again. */
OXI_EXPORT void mHandleDestroy(MemHandle* handle);
OXI_EXPORT CodBool mtCacheInit(MemHandle* handle);
OXI_EXPORT void mtCacheDestroy(MemHandle* handle);
OXI_EXPORT void mtCacheBindArea(MemHandle* handle);
OXI_EXPORT void mtCacheUnbindArea(MemHandle* handle);
OXI_EXPORT void mtCacheMergeStats(MemThreadCache* tCache, MemArea* area);
/* Fills an empty bin from the area and pops; success tells whether a pointer came back. */
OXI_EXPORT CodChar* mtCacheAllocSmallHard(MemHandle* handle, MemCacheBin* cacheBin, CodUint32 sizeId,
                                          CodBool* success);
/* Returns ptrCount pointers of class cacheBinId to the areas they belong to. */
OXI_EXPORT void mtCacheFlush(MemHandle* handle, MemCacheBin* cacheBin, CodChar** ptrs, CodUint16 ptrCount,
                             CodUint32 cacheBinId, CodBool isSmall);
/* Keeps the rest newest pointers of a bin and returns the others. */
OXI_EXPORT void mtCacheBinFlushStack(MemHandle* handle, MemCacheBin* cacheBin, CodUint32 cacheBinId, CodUint32 rest,
                                     CodBool isSmall);
OXI_EXPORT void mtCacheFlushBins(MemHandle* handle);
/* Incremental collection of one class. */
OXI_EXPORT void mtCacheEvent(MemHandle* handle);
/* Bytes held by the caches bound to area. */
OXI_EXPORT CodUint64 mtCacheAreaCachedBytes(MemArea* area);
OXI_EXPORT CodChar* mtCacheAllocLargeSlow(MemHandle* handle, CodUint32 sizeId, CodUint64 size);
OXI_EXPORT void mtCacheFreeSlow(MemHandle* handle, CodChar* ptr, MemAddrBits bits);

static inline CodBool mtCacheIsInited(const MemHandle* handle)
{
    return handle->tCache.cacheBins[0].stackHead != NULL;
}

static inline CodUint16 mtCacheLowBits(CodChar** pos)
{
    return (CodUint16)(CodUintPtr)pos;
}

/* Moves a bin's stack head. Only the cache's thread moves it, but the statistics read it from any
 * thread (mtCacheAreaCachedBytes): a relaxed store is the same plain store and keeps that read defined. */
static inline void mtCacheBinSetHead(MemCacheBin* bin, CodChar** head)
{
    __atomic_store_n(&bin->stackHead, head, __ATOMIC_RELAXED);
}

/* Pointers the bin holds. */
static inline CodUint32 mtCacheBinCount(const MemCacheBin* bin)
{
    CodChar** head = __atomic_load_n(&bin->stackHead, __ATOMIC_RELAXED);
    return (CodUint16)(bin->emptyLowBits - mtCacheLowBits(head)) / sizeof(CodChar*);
}

static inline CodUint32 mtCacheBinLowWaterCount(const MemCacheBin* bin)
{
    return (CodUint16)(bin->emptyLowBits - bin->lowWaterLowBits) / sizeof(CodChar*);
}

static inline CodChar** mtCacheBinEmptyPos(const MemCacheBin* bin)
{
    return bin->stackHead + mtCacheBinCount(bin);
}

/* Pops the newest pointer; null when the bin is empty. Records the low-water mark. */
static inline CodChar* mtCacheBinAlloc(MemCacheBin* bin)
{
    CodChar** head = bin->stackHead;
    CodChar* ret = *head;
    CodUint16 low = mtCacheLowBits(head);
    if (COD_UNLIKELY(low == bin->lowWaterLowBits)) {
        if (low == bin->emptyLowBits) {
            return NULL;
        }
        mtCacheBinSetHead(bin, head + 1);
        bin->lowWaterLowBits = mtCacheLowBits(head + 1);
        return ret;
    }
    mtCacheBinSetHead(bin, head + 1);
    return ret;
}

/* Class 0 to 39 from the handle's cache; null when no memory. */
static inline CodChar* mtCacheAllocSmall(MemHandle* handle, CodUint32 sizeId)
{
    if (COD_UNLIKELY(!mtCacheIsInited(handle)) && !mHandleInitSlow(handle)) {
        return NULL;
    }
    MemCacheBin* bin = &handle->tCache.cacheBins[sizeId];
    CodChar* p = mtCacheBinAlloc(bin);
    if (COD_UNLIKELY(p == NULL)) {
        if (sizeId >= MEM_BIN_COUNT) {
            return mtCacheAllocLargeSlow(handle, sizeId, mSizeFromId(sizeId));
        }
        CodBool ok = COD_FALSE;
        p = mtCacheAllocSmallHard(handle, bin, sizeId, &ok);
        if (!ok) {
            return NULL;
        }
    }
    bin->stats.requestTimes++;
    handle->stats.totalAllocTimes++;
    handle->stats.totalAllocSize += mSizeFromId(sizeId);
    return p;
}

/* A run of class 40 and up (or a cached class whose bin is empty); null when no memory. */
static inline CodChar* mtCacheAllocLarge(MemHandle* handle, CodUint32 sizeId, CodUint64 size)
{
    if (COD_UNLIKELY(!mtCacheIsInited(handle)) && !mHandleInitSlow(handle)) {
        return NULL;
    }
    return mtCacheAllocLargeSlow(handle, sizeId, size);
}

/* A block of at least size bytes through the handle; null when no memory or no class. */
static inline CodChar* mtCacheAlloc(MemHandle* handle, CodUint64 size)
{
    CodUint32 sizeId = mSize2Id(size);
    if (COD_LIKELY(sizeId < MEM_CACHE_BIN_COUNT)) {
        return mtCacheAllocSmall(handle, sizeId);
    }
    if (sizeId >= MEM_SIZE_ID_NONE) {
        return NULL;
    }
    return mtCacheAllocLarge(handle, sizeId, mSizeFromId(sizeId));
}

/* Runs the incremental collection once every MEM_CACHE_GC_CIRCLE pushes. */
static inline void mtCacheTriggerFree(MemHandle* handle)
{
    MemTicker* t = &handle->tCache.gcTicker;
    if (COD_UNLIKELY(++t->tick > t->circle)) {
        t->tick = 0;
        mtCacheEvent(handle);
    }
}

/* Pushes a freed block of a cached class; a full bin first returns its oldest half. */
static inline void mtCacheFreeSmall(MemHandle* handle, MemThreadCache* cache, CodChar* ptr, CodUint32 sizeId)
{
    MemCacheBin* bin = &cache->cacheBins[sizeId];
    CodUint16 low = mtCacheLowBits(bin->stackHead);
    if (COD_UNLIKELY(low == bin->fullLowBits)) {
        mtCacheBinFlushStack(handle, bin, sizeId, bin->binInfo.maxCaches / 2, sizeId < MEM_BIN_COUNT);
    }
    /* The common double free: the same pointer twice in a row would be handed out twice. */
    COD_FATAL_ASSERT(*bin->stackHead != ptr || mtCacheLowBits(bin->stackHead) == bin->emptyLowBits,
                     "double free of a cached block");
    bin->stackHead[-1] = ptr;
    mtCacheBinSetHead(bin, bin->stackHead - 1);
    mtCacheTriggerFree(handle);
}

static inline void mtCacheFreeLarge(MemHandle* handle, MemThreadCache* cache, CodChar* ptr, CodUint32 sizeId)
{
    mtCacheFreeSmall(handle, cache, ptr, sizeId);
}

/* Frees a block through the handle; returns its size to give back to the tag. */
static inline CodUint64 mtCacheFree(MemHandle* handle, CodChar* ptr)
{
    MemAddrBits bits = mEmapGetBits(handle->base, ptr);
    CodUint32 sizeId = mAddrBitsSizeId(bits);
    if (COD_LIKELY(sizeId < MEM_CACHE_BIN_COUNT && mtCacheIsInited(handle))) {
        CodUint64 size = mSizeFromId(sizeId);
        handle->stats.totalFreeTimes++;
        handle->stats.totalFreeSize += size;
        mtCacheFreeSmall(handle, &handle->tCache, ptr, sizeId);
        return size;
    }
    CodUint64 size = mAddrBitsIsSlab(bits) ? mSizeFromId(sizeId) : mAddrBitsExtent(bits)->size;
    mtCacheFreeSlow(handle, ptr, bits);
    return size;
}

COD_EXTERN_C_END

#endif /* OXI_MEM_THREAD_CACHE_H */
