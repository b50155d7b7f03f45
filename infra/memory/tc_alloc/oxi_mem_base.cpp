/*
 * oxi_mem_base.cpp
 *    The base of a thread-caching allocator: attaching the eden, carving runs and records, the
 *    base's page set, the area choice, forced decay, statistics and the front without a cache.
 */
#include "memory/tc_alloc/oxi_mem_base.h"

#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "memory/oxi_allocator.h"
#include "memory/tc_alloc/oxi_mem_area.h"
#include "memory/tc_alloc/oxi_mem_thread_cache.h"
#include "utils/oxi_os_stat.h"

namespace {

// The base splits a caller's buffer into a page map (emap) and an eden, from whose top runs are
// carved upwards, while extent records and areas live in system memory. Runs given back gather in
// the base's page set, which is searched before the eden is touched. Allocation goes by size class
// to a bin, an area or straight to the base, and a free finds its way back through the emap alone.
// mBaseAttachAreas must succeed before anything else is called, and mBaseDetach comes last. The
// base lock guards the eden and the record slots, and the page set has its own.
constexpr CodUint64 PAGE = MEM_PAGE_SIZE;

// align must be a power of two. With 64, 130 becomes 193 and is masked down to 192, while 128
// stays 128.
CodUintPtr roundUp(CodUintPtr v, CodUintPtr align)
{
    return (v + align - 1) & ~(align - 1);
}

void atomicAdd(CodUint64* p, CodInt64 v)
{
    __atomic_fetch_add(p, (CodUint64)v, __ATOMIC_RELAXED);
}

}  // namespace

CodResult mBaseAttachAreas(MemBase* base, CodChar* buf, CodUint64 size, CodUint32 areaCount)
{
    std::memset(base, 0, sizeof(*base));
    if (areaCount == 0) {
        CodInt32 cpus = getAvailableCpuNum();
        // Four areas per CPU: 8 CPUs give 32, and a failed CPU count is treated as one CPU, giving
        // 4.
        areaCount = 4 * (CodUint32)(cpus > 0 ? cpus : 1);
    }
    // Two is the least because area 0 serves mBase0Alloc and mAreaChoose starts from area 1. The
    // base uses areaCount itself as its own id, so ids run up to and including the upper limit.
    if (areaCount < 2 || areaCount > 0xFFFFFF) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "area count must be from 2 to 16777215");
        return -1;
    }
    base->areaCount = areaCount;
    mSizeClassStartup(&base->classData);
    mtCacheStartup(base);

    MemEden* eden = &base->eden;
    CodUintPtr emap = roundUp((CodUintPtr)buf, PAGE);
    // The start is rounded up and the end down, so just whole pages inside the buffer are used.
    // The comparison below must precede the subtraction, which would wrap for a buffer without a
    // full page.
    CodUintPtr end = ((CodUintPtr)buf + size) & ~(CodUintPtr)(PAGE - 1);
    if (buf == nullptr || emap >= end) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "buffer too small for the allocator");
        return -1;
    }
    // One entry per page from the map's own start, plus two: 1024 pages give 1026 entries. The map
    // takes its room from the front of those pages, and the eden starts on the next page boundary,
    // with space for at least one run.
    CodUint64 emapSize = (end - emap) / PAGE + 2;
    CodUintPtr start = roundUp(emap + emapSize * sizeof(MemAddrBits), PAGE);
    if (start + MEM_RUN_SIZE > end) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "buffer too small for the allocator");
        return -1;
    }
    eden->buf = buf;
    eden->emap = (MemAddrBits*)emap;
    eden->start = (CodChar*)start;
    eden->end = (CodChar*)end;
    eden->top = eden->start;
    eden->emapSize = emapSize;
    eden->lastSize = MEM_RUN_SIZE;
    eden->totalSize = size;
    std::memset(eden->emap, 0, emapSize * sizeof(MemAddrBits));

    CodPointer records = nullptr;
    // Records are kept outside the buffer, one slot for each emap entry.
    if (codSysAllocAligned(MEM_EXTENT_SLOT_SIZE * emapSize, &records, 64) != 0) {
        return -1;
    }
    eden->extentStart = eden->extentTop = (CodChar*)records;
    eden->extentEnd = eden->extentStart + MEM_EXTENT_SLOT_SIZE * emapSize;

    // The state MEM_EXTENT_DECAY, unlike the areas' MEM_EXTENT_DIRTY, tells the base's free runs
    // apart in the emap; mDecayForce relies on it.
    mPageSetInit(&base->pageSet, MEM_EXTENT_DECAY, areaCount, COD_FALSE, base->pageHeaps, MEM_PAGE_SIZE_COUNT,
                 base->pageHeapBitmap, 4);
    base->eHeap.base = base;
    mTagInitRoot(&base->quotaGroup);

    CodPointer areas = nullptr;
    CodPointer stats = nullptr;
    if (codSysAllocAligned(sizeof(MemArea) * areaCount, &areas, 64) != 0 ||
        codSysAlloc(sizeof(MemCtlStats) * areaCount, &stats) != 0) {
        // The statistics come last, so when this fails there are none to free. Clearing the base
        // leaves no pointer to the freed blocks.
        codSysFree(areas);
        codSysFree(records);
        std::memset(base, 0, sizeof(*base));
        return -1;
    }
    // mAreaInit sets just part of each area and counts on the rest being zero.
    std::memset(areas, 0, sizeof(MemArea) * areaCount);
    std::memset(stats, 0, sizeof(MemCtlStats) * areaCount);
    base->areas = (MemArea*)areas;
    base->areaStats = (MemCtlStats*)stats;
    for (CodUint32 i = 0; i < areaCount; i++) {
        mAreaInit(&base->areas[i], base, i);
    }
    return 0;
}

CodResult mBaseAttach(MemBase* base, CodChar* buf, CodUint64 size)
{
    return mBaseAttachAreas(base, buf, size, 0);
}

// Releases the three system blocks but not the buffer, which stays the caller's. No thread may
// still use the areas, as no lock is taken here.
void mBaseDetach(MemBase* base)
{
    codSysFree(base->areas);
    codSysFree(base->areaStats);
    codSysFree(base->eden.extentStart);
    base->areas = nullptr;
    base->areaStats = nullptr;
    base->eden.extentStart = base->eden.extentTop = base->eden.extentEnd = nullptr;
}

// Hands out slots by moving extentTop up; null means they are used up. The slot is cleared after
// the unlock, because moving the top has already made it the caller's own.
MemExtent* mBaseAllocExtent(MemBase* base)
{
    spinLock(&base->lock, SPINLOCK_MEX_BASE);
    CodChar* slot = (CodChar*)roundUp((CodUintPtr)base->eden.extentTop, 64);
    if (slot + MEM_EXTENT_SLOT_SIZE > base->eden.extentEnd) {
        spinUnlock(&base->lock);
        return nullptr;
    }
    base->eden.extentTop = slot + MEM_EXTENT_SLOT_SIZE;
    spinUnlock(&base->lock);
    std::memset(slot, 0, MEM_EXTENT_SLOT_SIZE);
    return (MemExtent*)slot;
}

// Looks in the base's page set first, then carves from the eden and splits off what was not asked
// for. Each failure on the way ends in another look at the page set, since other threads may have
// freed pages meanwhile. Spare records come from the area's heap.
MemExtent* mBaseAllocPage(MemBase* base, MemArea* area, CodUint64 size)
{
    MemExtent* e = mPageSetAlloc(&base->pageSet, &area->eHeap, size);
    if (e != nullptr) {
        return e;
    }
    // The record is obtained before the eden moves, so no run is ever carved without one to
    // describe it.
    MemExtent* rec = mExtentHeapRemove(&area->eHeap);
    if (rec == nullptr) {
        return mPageSetAlloc(&base->pageSet, &area->eHeap, size);
    }
    MemEden* eden = &base->eden;
    // Rounds up to whole 2 MiB runs: 5 MiB becomes 6 MiB. A size near the top of the range wraps
    // to a small value, which the test rounded < size catches.
    CodUint64 rounded = (size + MEM_RUN_SIZE - 1) & ~(MEM_RUN_SIZE - 1);
    spinLock(&base->lock, SPINLOCK_MEX_BASE);
    CodUint64 left = (CodUint64)(eden->end - eden->top);
    if (rounded < size || rounded > left) {
        spinUnlock(&base->lock);
        mExtentHeapInsert(&base->eHeap, rec);
        return mPageSetAlloc(&base->pageSet, &area->eHeap, size);
    }
    CodUint64 growth = eden->lastSize;
    // Doubles from the last carve: for 6 MiB after a 2 MiB carve it goes 2, 4, 8. If 8 MiB are not
    // left, exactly 6 are taken. It ends because rounded is no more than what is left.
    while (growth < rounded) {
        growth <<= 1;
    }
    CodUint64 run = growth <= left ? growth : rounded;
    eden->lastSize = run;
    rec->addr = eden->top;
    eden->top += run;
    // From here the run belongs to this thread, as the top has passed it, so the record can be
    // filled in without the lock.
    spinUnlock(&base->lock);

    rec->areaId = base->areaCount;
    rec->sizeId = MEM_SIZE_ID_NONE;
    rec->state = MEM_EXTENT_ACTIVE;
    rec->size = run;
    mEmapUpdateExtent(base, rec);
    atomicAdd(&base->stats.totalExtend, 1);
    atomicAdd(&base->stats.totalPages, (CodInt64)(run / PAGE));
    if (run == size) {
        return rec;
    }
    spinLock(&base->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
    e = mPageSetSplit(&base->pageSet, &area->eHeap, size, rec);
    spinUnlock(&base->pageSet.lock);
    return e != nullptr ? e : mPageSetAlloc(&base->pageSet, &area->eHeap, size);
}

CodChar* mBaseAllocLarge(MemBase* base, MemArea* area, CodUint8 sizeId, CodUint64 size)
{
    MemExtent* e = mBaseAllocPage(base, area, size);
    if (e == nullptr) {
        return nullptr;
    }
    e->sizeId = sizeId;
    e->isSlab = COD_FALSE;
    // Although the pages come from the base, the run carries the area's id, so that mBaseAddrFree
    // counts its ticks there.
    e->areaId = area->id;
    mEmapUpdateExtent(base, e);
    return e->addr;
}

// Tries one merge, not a loop as in mAreaFreePage. The caller must have set areaId to areaCount
// first, as decay and mBaseFreeLarge do.
void mBaseFreePage(MemBase* base, MemExtent* extent)
{
    spinLock(&base->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
    CodBool coalesced = COD_FALSE;
    extent = mExtentTryCoalesce(&base->pageSet, &base->eHeap, extent, &coalesced);
    mExtentDeactivate(&base->pageSet, base, extent);
    spinUnlock(&base->pageSet.lock);
}

void mBaseFreeLarge(MemBase* base, MemExtent* extent)
{
    extent->sizeId = MEM_SIZE_ID_NONE;
    extent->areaId = base->areaCount;
    mEmapUpdateExtent(base, extent);
    mBaseFreePage(base, extent);
}

// Picks the area with the fewest threads, the lowest number on a tie: counts of 3, 1, 1 in areas 1
// to 3 choose area 2. Choosing and counting under one lock keeps threads that start together from
// all picking the same area.
MemArea* mAreaChoose(MemBase* base)
{
    spinLock(&base->lock, SPINLOCK_MEX_BASE);
    MemArea* best = &base->areas[1];
    CodInt32 least = __atomic_load_n(&best->threadCount, __ATOMIC_RELAXED);
    for (CodUint32 i = 2; i < base->areaCount; i++) {
        CodInt32 n = __atomic_load_n(&base->areas[i].threadCount, __ATOMIC_RELAXED);
        if (n < least) {
            least = n;
            best = &base->areas[i];
        }
    }
    __atomic_fetch_add(&best->threadCount, 1, __ATOMIC_RELAXED);
    spinUnlock(&base->lock);
    return best;
}

// First empties the areas' page sets into the base, then lowers the eden's top over free runs
// lying directly below it, so that mBaseAllocPage can carve that space afresh. The second part
// handles at most areaCount runs.
void mDecayForce(MemBase* base)
{
    for (CodUint32 i = 0; i < base->areaCount; i++) {
        mAreaDecay(&base->areas[i], COD_TRUE);
    }
    MemEden* eden = &base->eden;
    for (CodUint32 i = 0; i < base->areaCount; i++) {
        spinLock(&base->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
        spinLock(&base->lock, SPINLOCK_MEX_BASE);
        CodChar* top = eden->top;
        spinUnlock(&base->lock);
        // With an empty eden there is no page below the top to look up. Bits of 0 mean the page
        // has no entry, as with a run just carved and not yet registered.
        MemAddrBits bits = top > eden->start ? mEmapGetBits(base, top - PAGE) : 0;
        if (bits == 0 || mAddrBitsState(bits) != MEM_EXTENT_DECAY) {
            spinUnlock(&base->pageSet.lock);
            return;
        }
        MemExtent* e = mAddrBitsExtent(bits);
        // Taken out of the page set before its lock is dropped, so no other thread can allocate
        // the run while the top is checked.
        mExtentActivate(&base->pageSet, base, e);
        spinUnlock(&base->pageSet.lock);
        spinLock(&base->lock, SPINLOCK_MEX_BASE);
        // Another thread may have carved above the run since the top was read. If so, the run is
        // no longer last and goes back to the page set. Otherwise its emap entries are removed
        // before the top drops, so that a later carve finds no stale ones.
        if (eden->top == e->addr + e->size) {
            mEmapUnregisterBoundary(base, e);
            eden->top -= e->size;
            atomicAdd(&base->stats.totalPages, -(CodInt64)(e->size / PAGE));
            spinUnlock(&base->lock);
            mExtentHeapInsert(&base->eHeap, e);
            continue;
        }
        spinUnlock(&base->lock);
        spinLock(&base->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
        mExtentDeactivate(&base->pageSet, base, e);
        spinUnlock(&base->pageSet.lock);
    }
}

// The statsLock covers the whole merge because areaStats and summedStats are shared by all
// callers.
void mBaseMergeStats(MemBase* base)
{
    spinLock(&base->statsLock, SPINLOCK_MEX_STATS);
    MemCtlStats* sum = &base->summedStats;
    std::memset(sum, 0, sizeof(*sum));
    for (CodUint32 i = 0; i < base->areaCount; i++) {
        mAreaMergeStats(&base->areas[i], &base->areaStats[i], sum);
    }
    spinLock(&base->pageSet.lock, SPINLOCK_MEX_PAGE_SET);
    for (CodUint32 i = 0; i < MEM_PAGE_SIZE_COUNT; i++) {
        sum->mergedHeapStats.extentCount += base->pageHeaps[i].stats.extentCount;
        sum->mergedHeapStats.bytes += base->pageHeaps[i].stats.bytes;
    }
    CodUint64 decay = mPageSetPageCount(&base->pageSet);
    spinUnlock(&base->pageSet.lock);
    sum->mappedPages += decay;
    sum->decayPages = decay;
    spinLock(&base->lock, SPINLOCK_MEX_BASE);
    sum->baseBytes = (CodUint64)(base->eden.end - base->eden.start);
    // Replaces the sum over the areas with what has been carved from the eden, which also covers
    // the base's own runs; the metadata figure is replaced likewise by the slots handed out.
    sum->mappedBytes = (CodUint64)(base->eden.top - base->eden.start);
    sum->metadataBytes = (CodUint64)(base->eden.extentTop - base->eden.extentStart);
    spinUnlock(&base->lock);
    spinUnlock(&base->statsLock);
}

// Ids rise with the route: bins, then page runs of the area, then runs straight from the base;
// MEM_SIZE_ID_NONE and above give null. Failed requests do not tick.
CodChar* mBaseSizeAlloc(MemArea* area, CodUint32 sizeId)
{
    CodChar* p;
    if (sizeId < MEM_BIN_COUNT) {
        p = mBinAlloc(area, (CodUint8)sizeId);
    } else if (sizeId < MEM_FIRST_HUGE_ID) {
        p = mAreaAllocLarge(area, (CodUint8)sizeId, mSizeFromId(sizeId));
    } else if (sizeId < MEM_SIZE_ID_NONE) {
        p = mBaseAllocLarge(mAreaBase(area), area, (CodUint8)sizeId, mSizeFromId(sizeId));
    } else {
        return nullptr;
    }
    if (p != nullptr) {
        mAreaDecayTicks(area, 1);
    }
    return p;
}

CodChar* mBaseAreaAlloc(MemArea* area, CodUint64 size)
{
    return mBaseSizeAlloc(area, mSize2Id(size));
}

// Needs no size: the emap bits tell slab, large and huge apart. The address must be one handed out
// and not yet freed.
void mBaseAddrFree(MemBase* base, CodChar* addr)
{
    MemAddrBits bits = mEmapGetBits(base, addr);
    MemExtent* e = mAddrBitsExtent(bits);
    COD_FATAL_ASSERT(e != nullptr, "free of an address without an extent");
    // Worked out before the free, after which the record may be merged away. A run with the base's
    // own id falls back to area 0, so the index stays in range.
    MemArea* area = &base->areas[e->areaId < base->areaCount ? e->areaId : 0];
    if (mAddrBitsIsSlab(bits)) {
        mBinFree(area, e, addr);
    } else if (mAddrBitsSizeId(bits) < MEM_FIRST_HUGE_ID) {
        mAreaFreeLarge(area, e);
    } else {
        COD_FATAL_ASSERT(mAddrBitsSizeId(bits) < MEM_SIZE_ID_NONE, "free of a run that is not allocated");
        mBaseFreeLarge(base, e);
    }
    mAreaDecayTicks(area, 1);
}

// The area serves just to find the base; the memory returns to the area named in its record, which
// may be another one.
void mBaseAreaFree(MemArea* area, CodChar* addr)
{
    mBaseAddrFree(mAreaBase(area), addr);
}

// Uses area 0, which mAreaChoose never gives to a thread.
CodChar* mBase0Alloc(MemBase* base, CodUint64 size)
{
    return mBaseAreaAlloc(&base->areas[0], size);
}

void mBase0Free(MemBase* base, CodChar* addr)
{
    mBaseAddrFree(base, addr);
}
