/*
 * oxi_mem_area.cpp
 *    Areas of the thread-caching allocator: page runs, slabs, large runs, decay and statistics.
 */
#include "memory/tc_alloc/oxi_mem_area.h"

#include <cstring>

#include "memory/tc_alloc/oxi_mem_thread_cache.h"

namespace {

// Pages move in a circle here: allocation looks in the area's own page set, then takes a 2 MiB run
// from the base and splits it, and a free puts the run back into the page set. Slabs and large
// runs are both built on mAreaAllocPage and mAreaFreePage, which differ from them in leaving the
// size class to the caller. Decay, started by a tick count or by force, takes free runs out again
// and hands the ones of exactly 2 MiB to the base. The page set, the spare records, the bins and
// decay have a lock each, while the area counters are relaxed atomics.
constexpr CodUint64 PAGE = MEM_PAGE_SIZE;
/* Runs from this size on merge with their neighbours at once; smaller ones on eviction. */
constexpr CodUint64 MERGE_ON_FREE_SIZE = 32768;

// A negative v is subtracted through unsigned wrap-around: adding -512 to 1024 adds 2^64 - 512 and
// leaves 512.
void atomicAdd(CodUint64* p, CodInt64 v)
{
    __atomic_fetch_add(p, (CodUint64)v, __ATOMIC_RELAXED);
}

// Relaxed loads give whole values but no order between counters, so figures read one after another
// may come from different moments.
CodUint64 atomicGet(const CodUint64* p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

// Plain additions: the caller must keep other threads away from the target, as mBaseMergeStats
// does with its statsLock.
void addCommon(MemCommonStats* to, const MemCommonStats* from)
{
    to->allocatedBytes += from->allocatedBytes;
    to->allocTimes += from->allocTimes;
    to->freeTimes += from->freeTimes;
    to->requestTimes += from->requestTimes;
    to->fillTimes += from->fillTimes;
    to->flushTimes += from->flushTimes;
}

void addBin(MemBinStats* to, const MemBinStats* from)
{
    to->allocTimes += from->allocTimes;
    to->fillTimes += from->fillTimes;
    to->freeTimes += from->freeTimes;
    to->requestTimes += from->requestTimes;
    to->flushTimes += from->flushTimes;
    to->currRegions += from->currRegions;
    to->totalSlabs += from->totalSlabs;
    to->reuseSlabs += from->reuseSlabs;
    to->currSlabs += from->currSlabs;
    to->noneFullSlabs += from->noneFullSlabs;
}

/* Entered with the decay lock held; returns with it held. */
void decayToLimit(MemArea* area, CodUint64 limitPages, CodUint64 maxPages)
{
    MemBase* base = mAreaBase(area);
    // Set before the lock is let go, so that a mAreaDecay that gets the lock meanwhile sees the
    // flag and starts no second eviction.
    area->decay.isPurging = COD_TRUE;
    spinUnlock(&area->decay.lock);

    LinkListNode evicted;
    initLinkList(&evicted);
    CodUint64 pages = 0;
    // The bound is tested before each eviction, so the last run may overshoot it: with maxPages
    // 100 and two runs of 60 pages, both are taken.
    while (pages < maxPages) {
        MemExtent* e = mPageSetEvict(&area->pageSet, &area->eHeap, limitPages);
        if (e == nullptr) {
            break;
        }
        pages += e->size / PAGE;
        // The evicted runs hang on a private list through their lru links, so they can be dealt
        // with below without holding the page set lock throughout.
        linkListAddTail(&evicted, &e->lru);
    }
    while (!isLinkListEmpty(&evicted)) {
        LinkListNode* node = linkListPopHead(&evicted);
        MemExtent* e = (MemExtent*)((CodChar*)node - offsetof(MemExtent, lru));
        // Only a whole run goes back to the base. Its areaId becomes areaCount, the id the base's
        // own page set was initialised with, and its head mark, set when the area took the run, is
        // cleared before mBaseFreePage tries to merge it.
        if (e->size == MEM_RUN_SIZE) {
            e->areaId = base->areaCount;
            mEmapUpdateExtentIsHead(base, e, COD_FALSE);
            atomicAdd(&area->stats.totalPages, -MEM_RUN_PAGES);
            atomicAdd(&area->stats.purgedPages, MEM_RUN_PAGES);
            mBaseFreePage(base, e);
        } else {
            // A run of another size stays with the area and returns to its page set, still under
            // this area's id.
            spinLock(&area->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
            mExtentDeactivate(&area->pageSet, base, e);
            spinUnlock(&area->pageSet.lock);
        }
    }

    /* Spare records drift to the base so that other areas can split with them. */
    LinkListNode moved;
    initLinkList(&moved);
    spinLock(&area->eHeap.lock, SPINLOCK_MEX_EHEAP);
    // Rounded down: of 5 spare records 2 move, and a single one stays.
    CodUint64 half = area->eHeap.avail.count / 2;
    for (CodUint64 i = 0; i < half; i++) {
        MemExtent* e = mExtentFromNode(mPhRemoveFirst(&area->eHeap.avail, mExtentCompareRecord));
        // The records pass through a private list, so the area's record lock is released before
        // the base's is taken and the two are not held together.
        linkListAddTail(&moved, &e->lru);
    }
    spinUnlock(&area->eHeap.lock);
    if (!isLinkListEmpty(&moved)) {
        spinLock(&base->eHeap.lock, SPINLOCK_MEX_EHEAP);
        while (!isLinkListEmpty(&moved)) {
            LinkListNode* node = linkListPopHead(&moved);
            MemExtent* e = (MemExtent*)((CodChar*)node - offsetof(MemExtent, lru));
            mPhInsert(&base->eHeap.avail, &e->node, mExtentCompareRecord);
        }
        spinUnlock(&base->eHeap.lock);
    }

    // Taken again because mAreaDecay unlocks after the call, whether or not it purged. The flag is
    // cleared under the lock, so the next decay sees it together with a finished purge.
    spinLock(&area->decay.lock, SPINLOCK_MEX_AREA);
    area->decay.isPurging = COD_FALSE;
}

}  // namespace

// Sets just the fields that must not be zero: locks, counters and the thread count rely on the
// caller having zeroed the area, as mBaseAttachAreas does. The size classes of the base must be
// filled in before the bins are used.
void mAreaInit(MemArea* area, MemBase* base, CodUint32 id)
{
    area->id = id;
    area->eHeap.base = base;
    area->decay.ticker.circle = MEM_DECAY_CIRCLE;
    mPageSetInit(&area->pageSet, MEM_EXTENT_DIRTY, id, COD_TRUE, area->pageHeaps, MEM_AREA_HEAP_COUNT,
                 &area->pageHeapBitmap, 1);
    for (CodUint32 i = 0; i < MEM_BIN_COUNT; i++) {
        MemBin* bin = &area->bins[i];
        bin->id = (CodUint8)i;
        // Points into the base's table rather than copying it, so the base must stay in place as
        // long as its areas are in use.
        bin->sizeClass = &base->classData.sizeClasses[i];
        initLinkList(&bin->fullList);
        initLinkList(&bin->lru);
    }
    initLinkList(&area->tCacheList);
}

// Tries the page set, then a fresh run from the base, then the page set again. The caller gets the
// pages without a size class and must set sizeId and isSlab and update the emap itself.
MemExtent* mAreaAllocPage(MemArea* area, CodUint64 size)
{
    MemBase* base = mAreaBase(area);
    MemExtent* e = mPageSetAlloc(&area->pageSet, &area->eHeap, size);
    if (e == nullptr) {
        // The base is asked for one run of MEM_RUN_SIZE whatever the size, so a larger request can
        // be met from the page set alone.
        MemExtent* run = size <= MEM_RUN_SIZE ? mBaseAllocPage(base, area, MEM_RUN_SIZE) : nullptr;
        if (run != nullptr) {
            atomicAdd(&area->stats.totalExtend, 1);
            atomicAdd(&area->stats.totalPages, MEM_RUN_PAGES);
            run->areaId = area->id;
            // Owner and head mark are set before the split, while no other thread can reach the
            // run through the page set.
            mEmapUpdateExtentIsHead(base, run, COD_TRUE);
            if (size != MEM_RUN_SIZE) {
                spinLock(&area->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
                e = mPageSetSplit(&area->pageSet, &area->eHeap, size, run);
                spinUnlock(&area->pageSet.lock);
            } else {
                e = run;
            }
        }
        if (e == nullptr) {
            // Reached when the base had no run or the split gave nothing; pages that other threads
            // have freed since the first try can still serve the request.
            e = mPageSetAlloc(&area->pageSet, &area->eHeap, size);
            if (e == nullptr) {
                return nullptr;
            }
        }
    }
    atomicAdd(&area->stats.activePages, (CodInt64)(size / PAGE));
    return e;
}

// Takes slabs and large runs alike. The extent must not be used afterwards, since merging may
// leave its pages under another record.
void mAreaFreePage(MemArea* area, MemExtent* extent)
{
    MemBase* base = mAreaBase(area);
    // Must run while isSlab is still set. The first and last page are boundaries, so a slab of
    // four pages has two interior ones to unregister and one of two pages has none.
    if (extent->isSlab && extent->size > 2 * PAGE) {
        mEmapUnregisterInterior(base, extent);
    }
    // MEM_SIZE_ID_NONE marks a run that is not allocated: the assertions in mAreaFreeLargeLocked
    // and mBaseAddrFree stop on it.
    extent->sizeId = MEM_SIZE_ID_NONE;
    extent->isSlab = COD_FALSE;
    mEmapUpdateExtent(base, extent);
    // Counted before merging, while size is still what the caller held: a 32 KiB run joined to a
    // free 64 KiB neighbour would otherwise subtract 96 KiB.
    atomicAdd(&area->stats.activePages, -(CodInt64)(extent->size / PAGE));
    spinLock(&area->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
    if (extent->size >= MERGE_ON_FREE_SIZE) {
        CodBool coalesced = COD_TRUE;
        // Each merge can bring a further free neighbour within reach, so it repeats until a try
        // reports none. The returned extent replaces the old one, which may have been absorbed.
        while (coalesced) {
            extent = mExtentTryCoalesce(&area->pageSet, &area->eHeap, extent, &coalesced);
        }
    }
    mExtentDeactivate(&area->pageSet, base, extent);
    spinUnlock(&area->pageSet.lock);
}

MemExtent* mAreaAllocSlab(MemArea* area, MemBin* bin)
{
    const MemSizeClass* sc = bin->sizeClass;
    MemExtent* e = mAreaAllocPage(area, sc->slabSize);
    if (e == nullptr) {
        return nullptr;
    }
    MemBase* base = mAreaBase(area);
    e->isSlab = COD_TRUE;
    e->sizeId = bin->id;
    e->freeRegions = (CodUint16)sc->regionCount;
    // A set bit is a free region. Words past bitmapSize are cleared, because the record may have
    // served another slab before.
    for (CodUint32 w = 0; w < MEM_SLAB_BITMAP_WORDS; w++) {
        e->bitmap[w] = w < sc->bitmapSize ? ~0ull : 0;
    }
    CodUint32 tailBits = sc->regionCount % 64;
    // Cuts the bits that have no region behind them, which would otherwise be handed out past the
    // slab's end. With 100 regions in two words, tailBits is 36 and the last word is shifted by
    // 28, leaving 36 ones; with 128 it is 0 and both words stay full.
    if (tailBits != 0) {
        e->bitmap[sc->bitmapSize - 1] >>= 64 - tailBits;
    }
    // Comes after the fields are set, since mBaseAddrFree decides from the emap whether an address
    // lies in a slab. The interior pages are registered too, because a region to be freed can
    // start in any page of the slab.
    mEmapUpdateExtent(base, e);
    mEmapRegisterInterior(base, e);
    return e;
}

void mAreaFreeSlab(MemArea* area, MemExtent* extent)
{
    mAreaFreePage(area, extent);
}

CodChar* mAreaAllocLarge(MemArea* area, CodUint8 sizeId, CodUint64 size)
{
    MemExtent* e = mAreaAllocPage(area, size);
    if (e == nullptr) {
        return nullptr;
    }
    // A whole run may also carry a small class id. It is then counted in the bin, whose plain
    // counters need the bin lock; large classes use atomics, with MEM_FIRST_LARGE_ID at index 0.
    if (sizeId < MEM_BIN_COUNT) {
        MemBin* bin = &area->bins[sizeId];
        spinLock(&bin->lock, SPINLOCK_MEX_BIN);
        bin->stats.allocTimes++;
        spinUnlock(&bin->lock);
    } else {
        atomicAdd(&area->stats.largeStats[sizeId - MEM_FIRST_LARGE_ID].allocTimes, 1);
    }
    e->sizeId = sizeId;
    e->isSlab = COD_FALSE;
    e->areaId = area->id;
    mEmapUpdateExtent(mAreaBase(area), e);
    mAreaDecayTicks(area, 1);
    return e->addr;
}

// Reads sizeId, so it has to run before mAreaFreePage resets it. For large classes the assertion
// also keeps the index below from being taken from a run already freed.
void mAreaFreeLargeLocked(MemArea* area, MemExtent* extent)
{
    if (extent->sizeId < MEM_BIN_COUNT) {
        MemBin* bin = &area->bins[extent->sizeId];
        spinLock(&bin->lock, SPINLOCK_MEX_BIN);
        bin->stats.freeTimes++;
        spinUnlock(&bin->lock);
    } else {
        COD_FATAL_ASSERT(extent->sizeId < MEM_SIZE_ID_NONE && extent->state == MEM_EXTENT_ACTIVE,
                         "free of a run that is not allocated");
        atomicAdd(&area->stats.largeStats[extent->sizeId - MEM_FIRST_LARGE_ID].freeTimes, 1);
    }
}

void mAreaFreeLarge(MemArea* area, MemExtent* extent)
{
    mAreaFreeLargeLocked(area, extent);
    mAreaFreePage(area, extent);
    mAreaDecayTicks(area, 1);
}

// Gives up at once when another thread holds the lock, so an allocation or free that triggers it
// is not held up by a running decay.
void mAreaDecay(MemArea* area, CodBool all)
{
    if (!spinTryLock(&area->decay.lock)) {
        return;
    }
    CodUint64 pages = mPageSetPageCount(&area->pageSet);
    if (!area->decay.isPurging) {
        // With 1000 free pages the limit is 500 and about 500 are evicted; a single page halves to
        // 0 and is left alone. With all set, the limit is 0 and the whole count may go.
        if (!all && pages / 2 > 0) {
            decayToLimit(area, pages / 2, pages / 2);
        } else if (all && pages > 0) {
            decayToLimit(area, 0, pages);
        }
    }
    atomicAdd(&area->stats.totalDecay, 1);
    spinUnlock(&area->decay.lock);
}

// Works in two steps: a snapshot of this area in areaStats, then its addition to summed, which the
// caller must have cleared beforehand. Locks are taken one after another, so the parts of the
// snapshot can differ slightly in time.
void mAreaMergeStats(MemArea* area, MemCtlStats* areaStats, MemCtlStats* summed)
{
    std::memset(areaStats, 0, sizeof(*areaStats));
    areaStats->id = area->id;
    areaStats->threadCount = (CodUint32)__atomic_load_n(&area->threadCount, __ATOMIC_RELAXED);
    for (CodUint32 i = 0; i < MEM_LARGE_CLASS_COUNT; i++) {
        const MemAreaLargeStats* ls = &area->stats.largeStats[i];
        MemCommonStats* to = &areaStats->largeStats[i];
        to->allocTimes = atomicGet(&ls->allocTimes);
        to->fillTimes = to->allocTimes;
        to->freeTimes = atomicGet(&ls->freeTimes);
        to->requestTimes = atomicGet(&ls->requestTimes);
        to->flushTimes = atomicGet(&ls->flushTimes);
        // Live runs times class size: 10 allocations and 7 frees in a 64 KiB class give 192 KiB.
        to->allocatedBytes = (to->allocTimes - to->freeTimes) * mSizeFromId(i + MEM_FIRST_LARGE_ID);
        addCommon(&areaStats->mergedLargeStats, to);
    }
    for (CodUint32 i = 0; i < MEM_BIN_COUNT; i++) {
        MemBin* bin = &area->bins[i];
        spinLock(&bin->lock, SPINLOCK_MEX_BIN);
        // Copied under the lock, so the sums below work on one consistent state of the bin without
        // holding it.
        areaStats->binStats[i] = bin->stats;
        spinUnlock(&bin->lock);
        const MemBinStats* bs = &areaStats->binStats[i];
        MemCommonStats* small = &areaStats->mergedSmallStats;
        small->allocatedBytes += bs->currRegions * bin->sizeClass->size;
        small->allocTimes += bs->allocTimes;
        small->freeTimes += bs->freeTimes;
        small->requestTimes += bs->requestTimes;
        small->fillTimes += bs->fillTimes;
        small->flushTimes += bs->flushTimes;
        areaStats->activeExtents += bs->currSlabs;
    }
    areaStats->tCacheStats.bytes = mtCacheAreaCachedBytes(area);
    spinLock(&area->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
    for (CodUint32 i = 0; i < MEM_AREA_HEAP_COUNT; i++) {
        areaStats->mergedHeapStats.extentCount += area->pageHeaps[i].stats.extentCount;
        areaStats->mergedHeapStats.bytes += area->pageHeaps[i].stats.bytes;
    }
    areaStats->dirtyPages = mPageSetPageCount(&area->pageSet);
    spinUnlock(&area->pageSet.lock);
    // Slabs of the bins plus free runs in the page heaps; together with the spare records this
    // gives the metadata estimate below, one slot for each.
    areaStats->activeExtents += areaStats->mergedHeapStats.extentCount;
    spinLock(&area->eHeap.lock, SPINLOCK_MEX_EHEAP);
    areaStats->freeExtents = area->eHeap.avail.count;
    spinUnlock(&area->eHeap.lock);
    areaStats->metadataBytes = (areaStats->activeExtents + areaStats->freeExtents) * MEM_EXTENT_SLOT_SIZE;
    CodUint64 totalPages = atomicGet(&area->stats.totalPages);
    areaStats->mappedBytes = totalPages * PAGE;
    areaStats->mappedPages = totalPages;
    areaStats->activePages = atomicGet(&area->stats.activePages);
    areaStats->purgedPages = atomicGet(&area->stats.purgedPages);

    summed->threadCount += areaStats->threadCount;
    summed->activeExtents += areaStats->activeExtents;
    summed->freeExtents += areaStats->freeExtents;
    summed->mappedBytes += areaStats->mappedBytes;
    summed->metadataBytes += areaStats->metadataBytes;
    summed->mappedPages += areaStats->mappedPages;
    summed->activePages += areaStats->activePages;
    summed->purgedPages += areaStats->purgedPages;
    summed->dirtyPages += areaStats->dirtyPages;
    addCommon(&summed->mergedSmallStats, &areaStats->mergedSmallStats);
    addCommon(&summed->mergedLargeStats, &areaStats->mergedLargeStats);
    summed->mergedHeapStats.extentCount += areaStats->mergedHeapStats.extentCount;
    summed->mergedHeapStats.bytes += areaStats->mergedHeapStats.bytes;
    for (CodUint32 i = 0; i < MEM_BIN_COUNT; i++) {
        addBin(&summed->binStats[i], &areaStats->binStats[i]);
    }
    for (CodUint32 i = 0; i < MEM_LARGE_CLASS_COUNT; i++) {
        addCommon(&summed->largeStats[i], &areaStats->largeStats[i]);
    }
    summed->tCacheStats.bytes += areaStats->tCacheStats.bytes;
}
