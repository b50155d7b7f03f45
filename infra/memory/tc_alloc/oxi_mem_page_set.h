/*
 * oxi_mem_page_set.h
 *    Page sets of the thread-caching allocator: free page runs kept for best fit (a pairing heap
 *    per page-size class and a bitmap of the non-empty heaps), their age list, merging of
 *    neighbouring runs through the extent map, and the heaps of spare extent records.
 *
 * Lock order: a page set's lock may be held while a record heap's lock or the base lock is
 * taken; the base lock is never held while a page set's lock is taken.
 */
#ifndef OXI_MEM_PAGE_SET_H
#define OXI_MEM_PAGE_SET_H

#include "memory/tc_alloc/oxi_mem_extent.h"

COD_EXTERN_C_BEGIN

/* An empty set over heapCount heaps and bitmapSize bitmap words that the caller owns. */
OXI_EXPORT void mPageSetInit(MemPageSet* set, CodUint32 state, CodUint32 areaId, CodBool delayCoalesce,
                             MemPageHeap* heaps, CodUint32 heapCount, CodUint64* bitmap, CodUint32 bitmapSize);
/* Best fit of size bytes, active; null when nothing fits or a needed split finds no record. */
OXI_EXPORT MemExtent* mPageSetAlloc(MemPageSet* set, MemExtentHeap* eHeap, CodUint64 size);
/* With the set's lock held: keeps the first size bytes of the active from, the rest goes into the
 * set; null (from back in the set) when no spare record is left. */
OXI_EXPORT MemExtent* mPageSetSplit(MemPageSet* set, MemExtentHeap* eHeap, CodUint64 size, MemExtent* from);
/* The oldest free run (merged with its neighbours on the way), active; null at or below limitPages. */
OXI_EXPORT MemExtent* mPageSetEvict(MemPageSet* set, MemExtentHeap* eHeap, CodUint64 limitPages);
/* With the set's lock held: merges the active extent with free neighbours of the set. */
OXI_EXPORT MemExtent* mExtentTryCoalesce(MemPageSet* set, MemExtentHeap* eHeap, MemExtent* extent,
                                         CodBool* coalesced);
/* With the set's lock held: takes a free extent of the set out, active. */
OXI_EXPORT void mExtentActivate(MemPageSet* set, struct StMemBase* base, MemExtent* extent);
/* With the set's lock held: puts an active extent into the set. */
OXI_EXPORT void mExtentDeactivate(MemPageSet* set, struct StMemBase* base, MemExtent* extent);
/* A zeroed spare record: this heap's, else the base's, else a new one; null when all are used up. */
OXI_EXPORT MemExtent* mExtentHeapRemove(MemExtentHeap* eHeap);

/* Gives a record back to a record heap. */
static inline void mExtentHeapInsert(MemExtentHeap* eHeap, MemExtent* extent)
{
    spinLock(&eHeap->lock, SPINLOCK_MEX_EHEAP);
    mPhInsert(&eHeap->avail, &extent->node, mExtentCompareRecord);
    spinUnlock(&eHeap->lock);
}

static inline CodUint64 mPageSetPageCount(const MemPageSet* set)
{
    return __atomic_load_n(&set->pageCount, __ATOMIC_RELAXED);
}

COD_EXTERN_C_END

#endif /* OXI_MEM_PAGE_SET_H */
