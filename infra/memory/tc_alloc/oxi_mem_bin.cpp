/*
 * oxi_mem_bin.cpp
 *    Bins of the thread-caching allocator: regions cut from slabs, frees, and thread-cache fills.
 */
#include "memory/tc_alloc/oxi_mem_bin.h"

#include <cstring>

#include "memory/tc_alloc/oxi_mem_area.h"
#include "memory/tc_alloc/oxi_mem_thread_cache.h"

namespace {

/* Slabs are ordered by size, then address; all of one bin have one size. */
bool slabBelow(const MemExtent* a, const MemExtent* b)
{
    return a->size != b->size ? a->size < b->size : a->addr < b->addr;
}

/* The lowest free region of the current slab; null when it has none. */
CodChar* regionAlloc(MemBin* bin, MemExtent* slab)
{
    // A set bit marks a free region, so the count of trailing zeros finds the lowest one and word
    // & (word - 1) clears just that bit. With w = 1 and word = 0b1100, bit is 2, the word becomes
    // 0b1000 and the block is region 66, at slab->addr + 66 * sc->size.
    const MemSizeClass* sc = bin->sizeClass;
    for (CodUint32 w = 0; w < sc->bitmapSize; w++) {
        CodUint64 word = slab->bitmap[w];
        if (word != 0) {
            CodUint32 bit = (CodUint32)__builtin_ctzll(word);
            slab->bitmap[w] = word & (word - 1);
            COD_FATAL_ASSERT(slab->freeRegions > 0, "slab bitmap disagrees with its free count");
            slab->freeRegions--;
            return slab->addr + (CodUint64)(w * 64 + bit) * sc->size;
        }
    }
    COD_FATAL_ASSERT(slab->freeRegions == 0, "slab bitmap disagrees with its free count");
    return nullptr;
}

/* Moves the spent current slab to the full list and takes the lowest non-full one; false when
 * there is none. */
bool refillCurrent(MemBin* bin)
{
    // A current slab passed in here must have no free region left, as it is filed as full without
    // a check. The full-list link and the tree node share storage in the record, so a slab can be
    // in only one of the two at a time.
    if (bin->currSlab != nullptr) {
        linkListAddHead(&bin->fullList, &bin->currSlab->fullList);
        bin->currSlab = nullptr;
    }
    MemExtent* next = mExtentFromNode(mPhRemoveFirst(&bin->noneFullTree, mExtentCompareSizeAddr));
    if (next == nullptr) {
        return false;
    }
    bin->currSlab = next;
    bin->stats.reuseSlabs++;
    bin->stats.noneFullSlabs--;
    return true;
}

// Needs the bin's lock. Slabs enter the tree with at least one free region, so a successful refill
// leads to a region on the next pass. When null is returned, currSlab is null too.
CodChar* allocLocked(MemBin* bin)
{
    for (;;) {
        if (bin->currSlab != nullptr && bin->currSlab->freeRegions > 0) {
            return regionAlloc(bin, bin->currSlab);
        }
        if (!refillCurrent(bin)) {
            return nullptr;
        }
    }
}

// Needs the bin's lock, and any current slab must be spent, since it goes to the full list.
void setFresh(MemBin* bin, MemExtent* fresh)
{
    if (bin->currSlab != nullptr) {
        linkListAddHead(&bin->fullList, &bin->currSlab->fullList);
    }
    bin->currSlab = fresh;
    bin->stats.totalSlabs++;
    bin->stats.currSlabs++;
}

}  // namespace

CodChar* mBinAlloc(MemArea* area, CodUint8 binId)
{
    MemBin* bin = &area->bins[binId];
    spinLock(&bin->lock, SPINLOCK_MEX_BIN);
    CodChar* p = allocLocked(bin);
    MemExtent* unused = nullptr;
    if (p == nullptr) {
        // The lock is dropped while pages are taken, so other threads may free regions or install
        // a slab meanwhile. The bin is therefore tried again first. If that succeeds, even with
        // fresh null, the new slab is surplus and goes back after the unlock.
        spinUnlock(&bin->lock);
        MemExtent* fresh = mAreaAllocSlab(area, bin);
        spinLock(&bin->lock, SPINLOCK_MEX_BIN);
        p = allocLocked(bin);
        if (p != nullptr) {
            unused = fresh;
        } else if (fresh != nullptr) {
            setFresh(bin, fresh);
            p = regionAlloc(bin, fresh);
        }
    }
    if (p != nullptr) {
        bin->stats.allocTimes++;
        bin->stats.requestTimes++;
        bin->stats.currRegions++;
    }
    spinUnlock(&bin->lock);
    if (unused != nullptr) {
        mAreaFreeSlab(area, unused);
    }
    return p;
}

CodBool mBinFreeLocked(MemBin* bin, MemExtent* slab, CodUint32 regionId)
{
    const MemSizeClass* sc = bin->sizeClass;
    CodUint64 mask = 1ull << (regionId & 63);
    CodUint64* word = &slab->bitmap[regionId >> 6];
    // The range test comes first so that a bad regionId never reaches the bitmap read. Region 70
    // is bit 6 of word 1; finding that bit already set means the region is free already.
    COD_FATAL_ASSERT(regionId < sc->regionCount && (*word & mask) == 0, "double free of a slab region");
    *word |= mask;
    slab->freeRegions++;
    bin->stats.currRegions--;
    bin->stats.freeTimes++;
    // Where the emptied slab hangs depends on its past. The current slab is in no list, a slab of
    // one region goes straight from full to empty and is still on the full list, and any other is
    // in the tree.
    if (slab->freeRegions == sc->regionCount) {
        if (slab == bin->currSlab) {
            bin->currSlab = nullptr;
        } else if (sc->regionCount == 1) {
            linkListRemoveNode(&slab->fullList);
        } else {
            mPhRemove(&bin->noneFullTree, &slab->node, mExtentCompareSizeAddr);
            bin->stats.noneFullSlabs--;
        }
        bin->stats.currSlabs--;
        return COD_TRUE;
    }
    // Going from 0 to 1 free region means the slab was on the full list. It has to leave that list
    // before mPhInsert writes the tree node over the same storage.
    if (slab->freeRegions == 1 && slab != bin->currSlab) {
        linkListRemoveNode(&slab->fullList);
        MemExtent* cur = bin->currSlab;
        // A slab below the current one takes its place, which draws later allocations towards low
        // addresses. The displaced slab goes to the tree if it still has free regions, else to the
        // full list.
        if (cur == nullptr || slabBelow(slab, cur)) {
            bin->currSlab = slab;
            bin->stats.reuseSlabs++;
            if (cur != nullptr) {
                if (cur->freeRegions == 0) {
                    linkListAddHead(&bin->fullList, &cur->fullList);
                } else {
                    mPhInsert(&bin->noneFullTree, &cur->node, mExtentCompareSizeAddr);
                    bin->stats.noneFullSlabs++;
                }
            }
        } else {
            mPhInsert(&bin->noneFullTree, &slab->node, mExtentCompareSizeAddr);
            bin->stats.noneFullSlabs++;
        }
    }
    return COD_FALSE;
}

void mBinFree(MemArea* area, MemExtent* slab, CodChar* addr)
{
    COD_FATAL_ASSERT(slab->sizeId < MEM_BIN_COUNT, "free of a non-slab class into a bin");
    MemBin* bin = &area->bins[slab->sizeId];
    // The offset divided by the class size is the region number: with regions of 48 bytes, offset
    // 144 is region 3.
    CodUint32 region = (CodUint32)((CodUint64)(addr - slab->addr) / bin->sizeClass->size);
    spinLock(&bin->lock, SPINLOCK_MEX_BIN);
    CodBool empty = mBinFreeLocked(bin, slab, region);
    spinUnlock(&bin->lock);
    // An empty slab has already left the bin's structures, so it is given back without the lock.
    if (empty) {
        mAreaFreeSlab(area, slab);
    }
}

void mAreaSlabFill(MemArea* area, MemCacheBin* cacheBin, CodUint8 binId, CodUint32 count)
{
    MemBin* bin = &area->bins[binId];
    const MemSizeClass* sc = bin->sizeClass;
    CodChar** emptyPos = mtCacheBinEmptyPos(cacheBin);
    // Pointers are written upwards from emptyPos - count and the head is set afterwards, so the
    // cache bin must be empty on entry and have room for count; pointers already in those slots
    // would be overwritten.
    CodChar** slots = emptyPos - count;
    CodUint32 n = 0;
    MemExtent* fresh = nullptr;
    spinLock(&bin->lock, SPINLOCK_MEX_BIN);
    while (n < count) {
        MemExtent* cur = bin->currSlab;
        if (cur != nullptr && cur->freeRegions > 0) {
            for (CodUint32 w = 0; w < sc->bitmapSize && n < count; w++) {
                CodUint64 word = cur->bitmap[w];
                CodChar* wordBase = cur->addr + (CodUint64)w * 64 * sc->size;
                while (word != 0 && n < count) {
                    CodUint32 bit = (CodUint32)__builtin_ctzll(word);
                    word &= word - 1;
                    COD_FATAL_ASSERT(cur->freeRegions > 0, "slab bitmap disagrees with its free count");
                    cur->freeRegions--;
                    slots[n++] = wordBase + (CodUint64)bit * sc->size;
                }
                cur->bitmap[w] = word;
            }
            COD_FATAL_ASSERT(n == count || cur->freeRegions == 0, "slab bitmap disagrees with its free count");
            continue;
        }
        if (refillCurrent(bin)) {
            continue;
        }
        // A fresh slab is installed only after the current slab and the tree have been looked at
        // again, because other threads may have freed regions while the lock was dropped. If one
        // slab is not enough, the loop comes round and asks for another; a failed request ends the
        // fill with what it has.
        if (fresh != nullptr) {
            setFresh(bin, fresh);
            fresh = nullptr;
            continue;
        }
        spinUnlock(&bin->lock);
        fresh = mAreaAllocSlab(area, bin);
        spinLock(&bin->lock, SPINLOCK_MEX_BIN);
        if (fresh == nullptr) {
            break;
        }
    }
    bin->stats.allocTimes += n;
    bin->stats.currRegions += n;
    // The cache bin's request count is moved over and zeroed, so the next fill does not add it
    // again.
    bin->stats.requestTimes += cacheBin->stats.requestTimes;
    cacheBin->stats.requestTimes = 0;
    bin->stats.fillTimes++;
    spinUnlock(&bin->lock);
    // Still set when regions freed by other threads covered the rest of the fill.
    if (fresh != nullptr) {
        mAreaFreeSlab(area, fresh);
    }
    // A short fill is moved up against emptyPos. With count 8 and n 6, slots -8 to -3 move to -6
    // to -1; the ranges overlap, hence memmove. With n 0 the head becomes emptyPos.
    if (n < count && n > 0) {
        std::memmove(emptyPos - n, slots, n * sizeof(CodChar*));
    }
    mtCacheBinSetHead(cacheBin, emptyPos - n);
    mAreaDecayTicks(area, 1);
}
