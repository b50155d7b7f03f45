/*
 * oxi_mem_bin.h
 *    Bins of the thread-caching allocator: the slabs of one small size class of an area, the
 *    current slab regions are cut from, the non-full slabs lowest address first, the full slabs.
 *
 * A bin's lock guards its slabs, their bitmaps and its statistics; it is never held while pages
 * are taken from a page set or the base. A double free or a bitmap that disagrees with its count
 * stops the process (fatal assertion): it can only come from misuse.
 */
#ifndef OXI_MEM_BIN_H
#define OXI_MEM_BIN_H

#include "memory/tc_alloc/oxi_mem_base.h"

COD_EXTERN_C_BEGIN

struct StMemCacheBin;

typedef struct StMemBin {
    SpinLock lock;
    CodUint8 id;
    MemSizeClass* sizeClass;
    MemBinStats stats;
    MemExtent* currSlab;      /* the slab regions are taken from */
    PairingHeap noneFullTree; /* slabs with free regions, lowest address first */
    LinkListNode fullList;    /* slabs without free regions */
    LinkListNode lru;
} MemBin;

/* A region of bin binId of area; 0 when no memory. */
OXI_EXPORT CodChar* mBinAlloc(struct StMemArea* area, CodUint8 binId);
/* Frees the region at addr of slab, a slab of area. */
OXI_EXPORT void mBinFree(struct StMemArea* area, MemExtent* slab, CodChar* addr);
/* With the bin's lock held: frees region regionId of slab; true when the slab became empty (the
 * caller gives it back with mAreaFreeSlab after releasing the lock). */
OXI_EXPORT CodBool mBinFreeLocked(MemBin* bin, MemExtent* slab, CodUint32 regionId);
/* Fills a thread-cache bin with up to count regions of bin binId, lowest address popped first. */
OXI_EXPORT void mAreaSlabFill(struct StMemArea* area, struct StMemCacheBin* cacheBin, CodUint8 binId,
                              CodUint32 count);

COD_EXTERN_C_END

#endif /* OXI_MEM_BIN_H */
