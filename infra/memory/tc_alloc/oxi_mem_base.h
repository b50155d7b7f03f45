/*
 * oxi_mem_base.h
 *    The base of a thread-caching allocator: the owner's buffer (the eden) carved into page runs,
 *    the extent map from every page to its extent, the base's page set, the areas threads
 *    allocate from, statistics, and the allocation front without a thread cache.
 *
 * Nothing goes back to the operating system: freed pages move between page sets and forced decay
 * lowers the eden's high-water mark. The record region and the areas are taken from the system
 * allocator at attach time; no later operation calls it.
 */
#ifndef OXI_MEM_BASE_H
#define OXI_MEM_BASE_H

#include "error/oxi_error_base.h"
#include "memory/tc_alloc/oxi_mem_page_set.h"
#include "memory/tc_alloc/oxi_mem_size_class.h"
#include "memory/tc_alloc/oxi_mem_tag.h"

COD_EXTERN_C_BEGIN

#define MEM_RUN_SIZE ((CodUint64)2097152)
#define MEM_RUN_PAGES 512
#define MEM_AREA_HEAP_COUNT 32
#define MEM_CACHE_BIN_COUNT 40
#define MEM_CACHE_MAX_SIZE 32768

struct StMemArea;

typedef struct StMemCacheBinInfo {
    CodUint16 maxCaches;
} MemCacheBinInfo;

/* Thread-cache attributes of a base; set once by mtCacheStartup. */
typedef struct StMemThreadCacheAttr {
    CodBool enabled;
    CodUint64 maxSize;
    CodUint32 binCount;
    MemCacheBinInfo binInfos[64];
    CodUint64 stackSize;
    CodUint64 totalCachedSize;
} MemThreadCacheAttr;

typedef struct StMemCommonStats {
    CodUint64 allocatedBytes;
    CodUint64 allocTimes;
    CodUint64 freeTimes;
    CodUint64 requestTimes;
    CodUint64 fillTimes;
    CodUint64 flushTimes;
} MemCommonStats;

typedef struct StMemBinStats {
    CodUint64 allocTimes;
    CodUint64 fillTimes;
    CodUint64 freeTimes;
    CodUint64 requestTimes;
    CodUint64 flushTimes;
    CodUint64 currRegions; /* regions handed out */
    CodUint64 totalSlabs;
    CodUint64 reuseSlabs;
    CodUint64 currSlabs;
    CodUint64 noneFullSlabs;
} MemBinStats;

typedef struct StMemCtlStats {
    CodUint32 id;
    CodUint32 threadCount;
    CodUint64 activeExtents;
    CodUint64 freeExtents;
    CodUint64 baseBytes;
    CodUint64 mappedBytes;
    CodUint64 metadataBytes;
    CodUint64 mappedPages;
    CodUint64 activePages;
    CodUint64 purgedPages;
    CodUint64 dirtyPages;
    CodUint64 decayPages;
    MemCommonStats mergedSmallStats;
    MemCommonStats mergedLargeStats;
    MemPageHeapStats mergedHeapStats;
    MemBinStats binStats[MEM_BIN_COUNT];
    MemCommonStats largeStats[MEM_LARGE_CLASS_COUNT];
    struct {
        CodUint64 bytes; /* held in thread caches */
    } tCacheStats;
} MemCtlStats;

typedef struct StMemEden {
    CodChar* buf;
    MemAddrBits* emap; /* at the first 4096 boundary of buf */
    CodChar* start;    /* first page that can be carved */
    CodChar* end;
    CodChar* top; /* next page not yet carved */
    CodChar* extentStart;
    CodChar* extentEnd;
    CodChar* extentTop;
    CodUint64 emapSize; /* pages from emap to end, plus 2 */
    CodUint64 lastSize; /* size of the last run carved */
    CodUint64 totalSize;
} MemEden;

typedef struct StMemBaseState {
    CodUint64 totalPages;
    CodUint64 totalExtend;
} MemBaseState;

typedef struct StMemBase {
    MemPageSet pageSet;
    MemPageHeap pageHeaps[MEM_PAGE_SIZE_COUNT];
    CodUint64 pageHeapBitmap[4];
    MemExtentHeap eHeap;
    MemSizeClassData classData;
    MemThreadCacheAttr tCacheAttr;
    SpinLock lock; /* eden carving, record carving, area choice */
    MemEden eden;
    CodUint32 areaCount;
    struct StMemArea* areas;
    MemCtlStats* areaStats;
    MemCtlStats summedStats;
    SpinLock statsLock;
    MemTagQuotaGroup quotaGroup;
    MemBaseState stats;
} MemBase;

/* Attaches buf of size bytes with 4 areas per online processor; -1 with the error recorded. */
OXI_EXPORT CodResult mBaseAttach(MemBase* base, CodChar* buf, CodUint64 size);
/* The same with areaCount areas (at least 2); 0 takes 4 per online processor. */
OXI_EXPORT CodResult mBaseAttachAreas(MemBase* base, CodChar* buf, CodUint64 size, CodUint32 areaCount);
/* Gives back what attach took from the system allocator; the buffer stays the owner's. */
OXI_EXPORT void mBaseDetach(MemBase* base);
/* A new record slot from the record region; null when it is used up. */
OXI_EXPORT MemExtent* mBaseAllocExtent(MemBase* base);
/* An active run of size bytes (a multiple of 4096) owned by the base; null when none is left. */
OXI_EXPORT MemExtent* mBaseAllocPage(MemBase* base, struct StMemArea* area, CodUint64 size);
/* A run of class sizeId charged to area; null when no pages are left. */
OXI_EXPORT CodChar* mBaseAllocLarge(MemBase* base, struct StMemArea* area, CodUint8 sizeId, CodUint64 size);
OXI_EXPORT void mBaseFreePage(MemBase* base, MemExtent* extent);
OXI_EXPORT void mBaseFreeLarge(MemBase* base, MemExtent* extent);
/* The least loaded area among 1 and up, with its thread count raised. */
OXI_EXPORT struct StMemArea* mAreaChoose(MemBase* base);
/* Decays every area completely and lowers top past free runs that end there. */
OXI_EXPORT void mDecayForce(MemBase* base);
/* Fills areaStats and summedStats. */
OXI_EXPORT void mBaseMergeStats(MemBase* base);

/* ---- front without a thread cache (any thread) ---- */
/* A block of class sizeId from area; null when no memory. */
OXI_EXPORT CodChar* mBaseSizeAlloc(struct StMemArea* area, CodUint32 sizeId);
/* A block of at least size bytes from area; null when no memory or no class. */
OXI_EXPORT CodChar* mBaseAreaAlloc(struct StMemArea* area, CodUint64 size);
/* Frees a block of the base, whichever area it came from. */
OXI_EXPORT void mBaseAddrFree(MemBase* base, CodChar* addr);
OXI_EXPORT void mBaseAreaFree(struct StMemArea* area, CodChar* addr);
OXI_EXPORT CodChar* mBase0Alloc(MemBase* base, CodUint64 size);
OXI_EXPORT void mBase0Free(MemBase* base, CodChar* addr);

/* ---- extent map ---- */

static inline CodUint64 mEmapIndex(const MemBase* base, const void* addr)
{
    CodUint64 index = (CodUint64)(((const CodChar*)addr - base->eden.start) >> MEM_PAGE_LG) + 1;
    COD_FATAL_ASSERT(index < base->eden.emapSize, "extent map index outside the map");
    return index;
}

static inline MemAddrBits mEmapRead(const MemBase* base, CodUint64 index)
{
    return __atomic_load_n(&base->eden.emap[index], __ATOMIC_RELAXED);
}

static inline void mEmapWrite(MemBase* base, CodUint64 index, MemAddrBits bits)
{
    __atomic_store_n(&base->eden.emap[index], bits, __ATOMIC_RELAXED);
}

static inline MemAddrBits mEmapGetBits(const MemBase* base, const void* addr)
{
    return mEmapRead(base, mEmapIndex(base, addr));
}

static inline MemExtent* mEmapGetExtent(const MemBase* base, const void* addr)
{
    MemAddrBits bits = mEmapGetBits(base, addr);
    COD_FATAL_ASSERT(bits != 0, "address without an extent");
    return mAddrBitsExtent(bits);
}

static inline MemAddrBits mExtentBits(const MemExtent* e)
{
    return mAddrBitsEncode(e, e->sizeId, e->isSlab, e->isHead, e->state);
}

/* Writes the extent's boundary entries (first and last page). */
static inline void mEmapUpdateExtent(MemBase* base, const MemExtent* e)
{
    MemAddrBits bits = mExtentBits(e);
    CodUint64 first = mEmapIndex(base, e->addr);
    mEmapWrite(base, first, bits);
    mEmapWrite(base, first + (e->size >> MEM_PAGE_LG) - 1, bits);
}

static inline void mEmapUpdateExtentState(MemBase* base, MemExtent* e, CodUint32 state)
{
    e->state = (CodUint8)state;
    mEmapUpdateExtent(base, e);
}

static inline void mEmapUpdateExtentIsHead(MemBase* base, MemExtent* e, CodBool isHead)
{
    e->isHead = isHead;
    mEmapUpdateExtent(base, e);
}

/* Entries of the inner pages of a slab: extent, sizeId and isSlab only. */
static inline void mEmapRegisterInterior(MemBase* base, const MemExtent* e)
{
    MemAddrBits bits = mAddrBitsEncode(e, e->sizeId, e->isSlab, COD_FALSE, MEM_EXTENT_ACTIVE);
    CodUint64 first = mEmapIndex(base, e->addr);
    CodUint64 pages = e->size >> MEM_PAGE_LG;
    for (CodUint64 i = 1; i + 1 < pages; i++) {
        mEmapWrite(base, first + i, bits);
    }
}

static inline void mEmapUnregisterInterior(MemBase* base, const MemExtent* e)
{
    CodUint64 first = mEmapIndex(base, e->addr);
    CodUint64 pages = e->size >> MEM_PAGE_LG;
    for (CodUint64 i = 1; i + 1 < pages; i++) {
        mEmapWrite(base, first + i, 0);
    }
}

static inline void mEmapUnregisterBoundary(MemBase* base, const MemExtent* e)
{
    CodUint64 first = mEmapIndex(base, e->addr);
    mEmapWrite(base, first, 0);
    mEmapWrite(base, first + (e->size >> MEM_PAGE_LG) - 1, 0);
}

/* Usable size of an allocation: the class size of a slab region, else the extent's size. */
static inline CodUint64 mBaseAllocSize(const MemBase* base, const void* ptr)
{
    MemAddrBits bits = mEmapGetBits(base, ptr);
    return mAddrBitsIsSlab(bits) ? mSizeFromId(mAddrBitsSizeId(bits)) : mAddrBitsExtent(bits)->size;
}

COD_EXTERN_C_END

#endif /* OXI_MEM_BASE_H */
