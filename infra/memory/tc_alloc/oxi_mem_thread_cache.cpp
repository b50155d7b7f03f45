/*
 * oxi_mem_thread_cache.cpp
 *    Thread caches and handles: set-up, fill, flush, incremental collection and the slow paths of
 *    the allocation front.
 */
#include "memory/tc_alloc/oxi_mem_thread_cache.h"

#include <cstring>

namespace {

// Keeps per-thread stacks of free blocks in front of the shared areas and the base. mtCacheStartup
// decides how many pointers each class may hold, and mtCacheInit carves one buffer into those
// stacks between two guard words. Allocations pop from a stack and fall back to the area or the
// base, while mtCacheFlush returns surplus blocks to the areas that own them. mtCacheEvent visits
// one bin per call and adapts its contents and fill size to recent use. Teardown flushes first,
// then unbinds from the area, and releases the buffer last.
constexpr CodUint32 MAX_FLUSH = 256;

void atomicAdd(CodUint64* p, CodUint64 v)
{
    __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}

CodUint64 stackBytes(const MemBase* base)
{
    // Two 8-byte guards plus all slots. mtCacheInit and mtCacheDestroy both size the buffer from
    // this, so the quota charged and the quota returned agree.
    return 2 * sizeof(CodUint64) + base->tCacheAttr.stackSize;
}

MemExtent* extentOf(MemBase* base, CodChar* p)
{
    MemAddrBits bits = mEmapGetBits(base, p);
    COD_FATAL_ASSERT(bits != 0, "cached pointer without an extent");
    return mAddrBitsExtent(bits);
}

/* Moves the cache bin's request count into the area's counters of its class. */
void mergeBinRequests(MemArea* area, MemCacheBin* cacheBin, CodUint32 id, CodBool countFlush)
{
    // Slab classes keep their counters under the bin lock; the larger classes have no such lock
    // here and use atomic additions.
    if (id < MEM_BIN_COUNT) {
        MemBin* bin = &area->bins[id];
        spinLock(&bin->lock, SPINLOCK_MEX_BIN);
        bin->stats.requestTimes += cacheBin->stats.requestTimes;
        bin->stats.flushTimes += countFlush ? 1 : 0;
        spinUnlock(&bin->lock);
    } else {
        MemAreaLargeStats* ls = &area->stats.largeStats[id - MEM_FIRST_LARGE_ID];
        atomicAdd(&ls->requestTimes, cacheBin->stats.requestTimes);
        atomicAdd(&ls->flushTimes, countFlush ? 1 : 0);
    }
    // Reset so that the next merge adds only new requests.
    cacheBin->stats.requestTimes = 0;
}

}  // namespace

void mtCacheStartup(MemBase* base)
{
    MemThreadCacheAttr* attr = &base->tCacheAttr;
    std::memset(attr, 0, sizeof(*attr));
    attr->maxSize = MEM_CACHE_MAX_SIZE;
    attr->binCount = MEM_CACHE_BIN_COUNT;
    /* Every row has its count, the uncached ones too; only the cached classes take stack room. */
    const CodUint32 rows = sizeof(attr->binInfos) / sizeof(attr->binInfos[0]);
    for (CodUint32 i = 0; i < rows; i++) {
        CodUint32 n = 4;
        if (i < MEM_BIN_COUNT) {
            // Room for two slabs' worth of blocks, held between 4 and 200: the 16-byte class has
            // 256 regions and is cut from 512 to 200, while 14336 has 2 regions and gets 4.
            n = 2 * base->classData.sizeClasses[i].regionCount;
            n = n < 5 ? 4 : (n > 200 ? 200 : n);
        }
        attr->binInfos[i].maxCaches = (CodUint16)n;
        if (i < MEM_CACHE_BIN_COUNT) {
            attr->stackSize += (CodUint64)n * sizeof(CodChar*);
            attr->totalCachedSize += (CodUint64)n * base->classData.sizeClasses[i].size;
        }
    }
}

void mHandleInit(MemHandle* handle, MemBase* base)
{
    std::memset(handle, 0, sizeof(*handle));
    handle->base = base;
}

CodBool mHandleInitSlow(MemHandle* handle)
{
    // An area chosen by an earlier attempt is kept when mtCacheInit failed and is tried again.
    if (handle->area == nullptr) {
        handle->area = mAreaChoose(handle->base);
    }
    return mtCacheInit(handle);
}

CodBool mtCacheInit(MemHandle* handle)
{
    MemBase* base = handle->base;
    MemThreadCache* tc = &handle->tCache;
    CodUint32 stackId = mSize2Id(stackBytes(base));
    CodUint64 stackSize = mSizeFromId(stackId);
    std::memset(tc, 0, sizeof(*tc));
    for (CodUint32 i = 0; i < MEM_BIN_COUNT; i++) {
        // A shift of 1 makes the first fill ask for half of the bin's capacity.
        tc->fillDivLg[i] = 1;
    }
    tc->gcTicker.circle = MEM_CACHE_GC_CIRCLE;
    // The whole class size is charged, not just the bytes asked for, and it is charged before the
    // buffer is taken so that a refusal leaves nothing to free.
    if (!mTagAllocMem(&base->quotaGroup, MEM_TAG_OTHERS, (CodInt64)stackSize)) {
        return COD_FALSE;
    }
    CodChar* buf = mBaseSizeAlloc(&base->areas[0], stackId);
    if (buf == nullptr) {
        mTagFreeMem(&base->quotaGroup, MEM_TAG_OTHERS, (CodInt64)stackSize);
        return COD_FALSE;
    }
    std::memcpy(buf, MEM_CACHE_GUARD_HEAD, 8);
    CodChar** slot = (CodChar**)(buf + 8);
    for (CodUint32 i = 0; i < MEM_CACHE_BIN_COUNT; i++) {
        MemCacheBin* bin = &tc->cacheBins[i];
        CodUint16 n = base->tCacheAttr.binInfos[i].maxCaches;
        bin->binInfo.maxCaches = n;
        // Each stack grows downwards: full is its lowest slot and empty is one past its highest,
        // which is also where the next bin's slots begin. With the head at the empty position the
        // bin holds nothing.
        bin->fullLowBits = mtCacheLowBits(slot);
        slot += n;
        bin->emptyLowBits = mtCacheLowBits(slot);
        bin->lowWaterLowBits = bin->emptyLowBits;
        bin->stackHead = slot;
    }
    CodUint64 tail = MEM_CACHE_GUARD_TAIL;
    std::memcpy(slot, &tail, sizeof(tail));
    tc->allocMem = buf;
    // Joins the area's list only once the bins are set up, because mtCacheAreaCachedBytes walks
    // every bin of each listed cache.
    mtCacheBindArea(handle);
    return COD_TRUE;
}

void mtCacheBindArea(MemHandle* handle)
{
    MemArea* area = handle->area;
    handle->tCache.area = area;
    spinLock(&area->tCacheLock, SPINLOCK_MEX_AREA);
    linkListAddTail(&area->tCacheList, &handle->tCache.list);
    spinUnlock(&area->tCacheLock);
}

void mtCacheMergeStats(MemThreadCache* tCache, MemArea* area)
{
    for (CodUint32 i = 0; i < MEM_CACHE_BIN_COUNT; i++) {
        if (tCache->cacheBins[i].stats.requestTimes != 0) {
            mergeBinRequests(area, &tCache->cacheBins[i], i, COD_FALSE);
        }
    }
}

void mtCacheUnbindArea(MemHandle* handle)
{
    MemArea* area = handle->tCache.area;
    if (area == nullptr) {
        return;
    }
    spinLock(&area->tCacheLock, SPINLOCK_MEX_AREA);
    linkListRemoveNode(&handle->tCache.list);
    // Bin locks are taken here while tCacheLock is held, so code that holds a bin lock must not go
    // on to take tCacheLock.
    mtCacheMergeStats(&handle->tCache, area);
    spinUnlock(&area->tCacheLock);
    handle->tCache.area = nullptr;
}

CodUint64 mtCacheAreaCachedBytes(MemArea* area)
{
    CodUint64 bytes = 0;
    spinLock(&area->tCacheLock, SPINLOCK_MEX_AREA);
    for (LinkListNode* n = area->tCacheList.next; n != &area->tCacheList; n = n->next) {
        // The list node is embedded in the cache, so stepping back by its offset yields the cache
        // itself.
        MemThreadCache* tc = (MemThreadCache*)((CodChar*)n - offsetof(MemThreadCache, list));
        for (CodUint32 i = 0; i < MEM_CACHE_BIN_COUNT; i++) {
            bytes += (CodUint64)mtCacheBinCount(&tc->cacheBins[i]) * mSizeFromId(i);
        }
    }
    spinUnlock(&area->tCacheLock);
    return bytes;
}

void mtCacheDestroy(MemHandle* handle)
{
    MemBase* base = handle->base;
    MemArea* area = handle->area;
    // The flush has to come first: it reads the stacks inside the buffer that is freed below, and
    // it merges request counts into the area.
    mtCacheFlushBins(handle);
    mtCacheUnbindArea(handle);
    CodChar* buf = (CodChar*)handle->tCache.allocMem;
    CodUint64 stackSize = mSizeFromId(mSize2Id(stackBytes(base)));
    handle->tCache.cacheBins[0].stackHead = nullptr;
    handle->tCache.allocMem = nullptr;
    mBaseAddrFree(base, buf);
    mTagFreeMem(&base->quotaGroup, MEM_TAG_OTHERS, (CodInt64)stackSize);
    mAreaDecay(area, COD_FALSE);
}

void mHandleDestroy(MemHandle* handle)
{
    if (handle->base == nullptr) {
        return;
    }
    if (handle->area != nullptr) {
        // A handle can have an area but no cache, when mtCacheInit failed, so the thread count is
        // dropped outside this test.
        if (mtCacheIsInited(handle)) {
            mtCacheDestroy(handle);
        }
        __atomic_fetch_sub(&handle->area->threadCount, 1, __ATOMIC_RELAXED);
        handle->area = nullptr;
    }
    handle->base = nullptr;
}

CodChar* mtCacheAllocSmallHard(MemHandle* handle, MemCacheBin* cacheBin, CodUint32 sizeId, CodBool* success)
{
    MemThreadCache* tc = &handle->tCache;
    // A capacity of 200 with a shift of 1 asks for 100 blocks. Once the shift brings the count to
    // 0, one block is still requested.
    CodUint32 count = cacheBin->binInfo.maxCaches >> tc->fillDivLg[sizeId];
    mAreaSlabFill(handle->area, cacheBin, (CodUint8)sizeId, count > 0 ? count : 1);
    handle->stats.totalFillTimes++;
    // Tells mtCacheEvent that the bin ran dry since its last visit.
    tc->refilled[sizeId] = COD_TRUE;
    CodChar* p = mtCacheBinAlloc(cacheBin);
    *success = p != nullptr;
    return p;
}

CodChar* mtCacheAllocLargeSlow(MemHandle* handle, CodUint32 sizeId, CodUint64 size)
{
    CodChar* p = nullptr;
    if (sizeId < MEM_CACHE_BIN_COUNT) {
        MemCacheBin* bin = &handle->tCache.cacheBins[sizeId];
        p = mtCacheBinAlloc(bin);
        if (p != nullptr) {
            bin->stats.requestTimes++;
        }
    }
    if (p == nullptr) {
        // Ids 35 to 63 come from the area and 64 to 230 from the base; MEM_SIZE_ID_NONE matches
        // neither and leaves p null.
        if (sizeId < MEM_FIRST_HUGE_ID) {
            p = mAreaAllocLarge(handle->area, (CodUint8)sizeId, size);
        } else if (sizeId < MEM_SIZE_ID_NONE) {
            p = mBaseAllocLarge(handle->base, handle->area, (CodUint8)sizeId, size);
        }
        handle->stats.totalFillTimes++;
    }
    if (p != nullptr) {
        handle->stats.totalAllocTimes++;
        handle->stats.totalAllocSize += size;
    }
    return p;
}

void mtCacheFreeSlow(MemHandle* handle, CodChar* ptr, MemAddrBits bits)
{
    MemBase* base = handle->base;
    // Without a cache the block goes straight back through the base, so a free still succeeds when
    // no stack buffer can be had.
    if (!mtCacheIsInited(handle) && !mHandleInitSlow(handle)) {
        mBaseAddrFree(base, ptr);
        return;
    }
    CodUint32 sizeId = mAddrBitsSizeId(bits);
    MemExtent* e = mAddrBitsExtent(bits);
    COD_FATAL_ASSERT(e != nullptr && sizeId < MEM_SIZE_ID_NONE, "free of a block that is not allocated");
    // A slab extent spans many blocks, so its own size would overstate a single one; the class
    // size is used instead.
    CodUint64 size = mAddrBitsIsSlab(bits) ? mSizeFromId(sizeId) : e->size;
    handle->stats.totalFreeTimes++;
    handle->stats.totalFreeSize += size;
    if (sizeId < MEM_CACHE_BIN_COUNT) {
        mtCacheFreeSmall(handle, &handle->tCache, ptr, sizeId);
    } else if (sizeId < MEM_FIRST_HUGE_ID) {
        // The block returns to the area that owns its extent, which need not be the area of the
        // freeing thread.
        mAreaFreeLarge(&base->areas[e->areaId], e);
    } else {
        mBaseFreeLarge(base, e);
    }
}

void mtCacheFlush(MemHandle* handle, MemCacheBin* cacheBin, CodChar** ptrs, CodUint16 ptrCount, CodUint32 cacheBinId,
                  CodBool isSmall)
{
    MemBase* base = handle->base;
    // Bins hold at most 200 pointers, so a full one fits the fixed arrays below.
    COD_FATAL_ASSERT(ptrCount <= MAX_FLUSH, "thread-cache flush too large");
    CodChar* rem[MAX_FLUSH];
    MemExtent* ext[MAX_FLUSH];
    MemExtent* emptied[MAX_FLUSH];
    CodUint32 count = ptrCount;
    for (CodUint32 i = 0; i < count; i++) {
        // Works on a copy, since the list is compacted in place between passes and the cache's own
        // slots must stay as they are.
        rem[i] = ptrs[i];
        ext[i] = extentOf(base, ptrs[i]);
    }
    CodBool merged = COD_FALSE;
    // Each pass serves the area of the first block left, so at least one block goes and the loop
    // ends. Blocks from areas 2, 0, 2, 1 take three passes, the first freeing two of them.
    while (count > 0) {
        MemArea* area = &base->areas[ext[0]->areaId];
        CodUint32 kept = 0;
        CodUint32 nEmptied = 0;
        CodUint32 freed = 0;
        if (isSmall) {
            MemBin* bin = &area->bins[cacheBinId];
            spinLock(&bin->lock, SPINLOCK_MEX_BIN);
            // The request count is merged once, while the lock of the right bin is held anyway.
            if (area == handle->area && !merged) {
                bin->stats.flushTimes++;
                bin->stats.requestTimes += cacheBin->stats.requestTimes;
                cacheBin->stats.requestTimes = 0;
                merged = COD_TRUE;
            }
            CodUint64 size = bin->sizeClass->size;
            for (CodUint32 i = 0; i < count; i++) {
                if (ext[i]->areaId != area->id) {
                    // kept never exceeds i, so compaction overwrites only entries already looked
                    // at.
                    rem[kept] = rem[i];
                    ext[kept++] = ext[i];
                    continue;
                }
                // In the 80-byte class, a block 320 bytes past the start of its extent is region
                // 4.
                CodUint32 region = (CodUint32)((CodUint64)(rem[i] - ext[i]->addr) / size);
                if (mBinFreeLocked(bin, ext[i], region)) {
                    emptied[nEmptied++] = ext[i];
                }
                freed++;
            }
            spinUnlock(&bin->lock);
            // Emptied slabs are handed to the area only after the bin lock is released.
            for (CodUint32 i = 0; i < nEmptied; i++) {
                mAreaFreeSlab(area, emptied[i]);
            }
        } else {
            if (area == handle->area && !merged) {
                mergeBinRequests(area, cacheBin, cacheBinId, COD_TRUE);
                merged = COD_TRUE;
            }
            spinLock(&area->largeLock, SPINLOCK_MEX_AREA);
            // This pass must leave rem and ext untouched, because the pass after the unlock
            // repeats the same area test to free the pages and gather the blocks of other areas.
            for (CodUint32 i = 0; i < count; i++) {
                if (ext[i]->areaId == area->id) {
                    mAreaFreeLargeLocked(area, ext[i]);
                }
            }
            spinUnlock(&area->largeLock);
            for (CodUint32 i = 0; i < count; i++) {
                if (ext[i]->areaId != area->id) {
                    rem[kept] = rem[i];
                    ext[kept++] = ext[i];
                    continue;
                }
                mAreaFreePage(area, ext[i]);
                freed++;
            }
        }
        count = kept;
        mAreaDecayTicks(area, freed);
    }
    // When no block belonged to the handle's own area, its counts are still pending and are merged
    // here.
    if (!merged && handle->area != nullptr) {
        mergeBinRequests(handle->area, cacheBin, cacheBinId, COD_TRUE);
    }
}

void mtCacheBinFlushStack(MemHandle* handle, MemCacheBin* cacheBin, CodUint32 cacheBinId, CodUint32 rest,
                         CodBool isSmall)
{
    CodUint32 held = mtCacheBinCount(cacheBin);
    if (held <= rest) {
        return;
    }
    CodUint32 n = held - rest;
    CodChar** empty = mtCacheBinEmptyPos(cacheBin);
    // The head is at the low end, so the slots next to the empty position hold the oldest
    // pointers. With 10 held and rest 4, the 6 oldest are flushed, the 4 newest slide up into
    // their place and the head moves up by 6.
    mtCacheFlush(handle, cacheBin, empty - n, (CodUint16)n, cacheBinId, isSmall);
    // Source and target overlap when rest exceeds n, as with 10 held and rest 8, hence memmove.
    std::memmove(empty - rest, cacheBin->stackHead, rest * sizeof(CodChar*));
    mtCacheBinSetHead(cacheBin, cacheBin->stackHead + n);
    // The low-water count must not exceed the number held, or the subtraction in mtCacheEvent
    // would wrap.
    if (rest < mtCacheBinLowWaterCount(cacheBin)) {
        cacheBin->lowWaterLowBits = mtCacheLowBits(cacheBin->stackHead);
    }
}

void mtCacheFlushBins(MemHandle* handle)
{
    for (CodUint32 i = 0; i < MEM_CACHE_BIN_COUNT; i++) {
        mtCacheBinFlushStack(handle, &handle->tCache.cacheBins[i], i, 0, i < MEM_BIN_COUNT);
    }
}

void mtCacheEvent(MemHandle* handle)
{
    MemThreadCache* tc = &handle->tCache;
    CodUint32 id = tc->nextGcBinId;
    MemCacheBin* bin = &tc->cacheBins[id];
    if (bin->binInfo.maxCaches != 0) {
        CodUint32 lw = mtCacheBinLowWaterCount(bin);
        if (lw >= 1) {
            // Three quarters of the low-water count, rounded up: 10 gives 8 and 1 gives 1, so an
            // idle bin drains completely over repeated visits.
            CodUint32 n = lw - lw / 4;
            mtCacheBinFlushStack(handle, bin, id, mtCacheBinCount(bin) - n, id < MEM_BIN_COUNT);
            // Each increment halves later fills. It stops once the shifted capacity is 0: for 200
            // the shift ends at 8.
            if (id < MEM_BIN_COUNT && (bin->binInfo.maxCaches >> tc->fillDivLg[id]) > 0) {
                tc->fillDivLg[id]++;
            }
        } else if (id < MEM_BIN_COUNT && tc->refilled[id]) {
            // A bin that ran dry and was refilled gets its fill size doubled, up to half of its
            // capacity.
            if (tc->fillDivLg[id] > 1) {
                tc->fillDivLg[id]--;
            }
            tc->refilled[id] = COD_FALSE;
        }
        // Starts a new measuring period from what the bin holds now.
        bin->lowWaterLowBits = mtCacheLowBits(bin->stackHead);
        handle->stats.totalGcTimes++;
    }
    tc->nextGcBinId = id + 1 == MEM_CACHE_BIN_COUNT ? 0 : id + 1;
}
