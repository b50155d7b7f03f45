/*
 * oxi_mem_extent.h
 *    Extents (page runs) of the thread-caching allocator, the bits of an extent-map entry, the
 *    pairing heaps that order free runs and spare records, and the page sets that hold free runs.
 *
 * Every extent size and address is a multiple of 4096. A record lives in a 128-byte slot aligned
 * to 64. A free or page-run extent has map entries at its first and last page (boundary tags); a
 * slab has one at every page. Free runs are never merged across a head: the first page of a
 * 2 MiB run that an area took from the base, beyond which the pages may belong to another area.
 */
#ifndef OXI_MEM_EXTENT_H
#define OXI_MEM_EXTENT_H

#include "collection/oxi_link_list.h"
#include "lock/oxi_spinlock.h"
#include "memory/tc_alloc/oxi_mem_size_class.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnMemExtentState {
    MEM_EXTENT_ACTIVE = 0,  /* in use, in no page set */
    MEM_EXTENT_DIRTY = 1,   /* free in an area's page set */
    MEM_EXTENT_DECAY = 2,   /* free in the base's page set */
    MEM_EXTENT_MERGING = 3, /* being merged into a neighbour */
} MemExtentState;

#define MEM_EXTENT_SLOT_SIZE 128
#define MEM_SLAB_BITMAP_WORDS 4

/* Pairing-heap links: left is the parent for a first child, else the previous sibling. */
typedef struct StPhNode {
    struct StPhNode* left;
    struct StPhNode* sibling;
    struct StPhNode* child;
} PhNode;

/* The root is always the minimum of the order the heap was built with. */
typedef struct StPairingHeap {
    PhNode* root;
    CodUint64 count;
} PairingHeap;

typedef CodInt32 (*PhCompare)(const PhNode* a, const PhNode* b);

typedef struct StMemExtent {
    CodUint32 areaId; /* the owning area; areaCount means the base */
    CodUint16 freeRegions;
    CodUint8 sizeId; /* MEM_SIZE_ID_NONE for a plain run */
    CodUint8 state;  /* MemExtentState */
    CodBool isHead;
    CodBool isSlab;
    CodUint64 size;
    CodChar* addr;
    union {
        PhNode node;           /* in a page heap, a bin's tree or a record heap */
        LinkListNode fullList; /* a full slab */
    };
    union {
        LinkListNode lru;                          /* age list of a page set */
        CodUint64 bitmap[MEM_SLAB_BITMAP_WORDS]; /* a slab's regions, bit set = free */
    };
} MemExtent;

/* One map entry: bits 0-47 the record, 48-55 sizeId, 56 isSlab, 57 isHead, 58-60 state. */
typedef CodUint64 MemAddrBits;

#define MEM_BITS_ADDR_MASK ((1ull << 48) - 1)

static inline MemAddrBits mAddrBitsEncode(const MemExtent* e, CodUint32 sizeId, CodBool isSlab, CodBool isHead,
                                          CodUint32 state)
{
    return ((CodUint64)(CodUintPtr)e & MEM_BITS_ADDR_MASK) | ((CodUint64)(sizeId & 0xFF) << 48) |
           ((CodUint64)(isSlab ? 1 : 0) << 56) | ((CodUint64)(isHead ? 1 : 0) << 57) | ((CodUint64)(state & 7) << 58);
}

static inline MemExtent* mAddrBitsExtent(MemAddrBits bits)
{
    return (MemExtent*)(CodUintPtr)(bits & MEM_BITS_ADDR_MASK);
}

static inline CodUint32 mAddrBitsSizeId(MemAddrBits bits)
{
    return (CodUint32)(bits >> 48) & 0xFF;
}

static inline CodBool mAddrBitsIsSlab(MemAddrBits bits)
{
    return (CodBool)((bits >> 56) & 1);
}

static inline CodBool mAddrBitsIsHead(MemAddrBits bits)
{
    return (CodBool)((bits >> 57) & 1);
}

static inline CodUint32 mAddrBitsState(MemAddrBits bits)
{
    return (CodUint32)(bits >> 58) & 7;
}

typedef struct StMemPageHeapStats {
    CodUint64 extentCount;
    CodUint64 bytes;
} MemPageHeapStats;

typedef struct StMemExtentSizeAddr {
    CodUint64 size;
    CodChar* addr;
} MemExtentSizeAddr;

/* Free extents of one page-size class, by size then address. */
typedef struct StMemPageHeap {
    MemPageHeapStats stats;
    PairingHeap rootCached;
    MemExtentSizeAddr heapMin;
} MemPageHeap;

struct StMemBase;

/* Spare extent records, lowest address first. */
typedef struct StMemExtentHeap {
    struct StMemBase* base;
    SpinLock lock;
    PairingHeap avail;
} MemExtentHeap;

/* Free page runs of an area (state dirty) or of the base (state decay). */
typedef struct StMemPageSet {
    SpinLock lock;
    CodUint32 state;
    CodUint32 heapCount;
    CodUint32 bitmapSize;
    CodUint32 areaId;
    CodBool delayCoalesce; /* areas: small runs merge on eviction, not on free */
    MemPageHeap* heaps;
    CodUint64* bitmap; /* bit k set while heap k is not empty */
    LinkListNode lru;  /* free extents, oldest first */
    CodUint64 pageCount;
} MemPageSet;

/* ---- pairing heaps ---- */
OXI_EXPORT void mPhInsert(PairingHeap* heap, PhNode* node, PhCompare cmp);
/* The minimum, taken out; null when empty. */
OXI_EXPORT PhNode* mPhRemoveFirst(PairingHeap* heap, PhCompare cmp);
/* Takes out a node of the heap. */
OXI_EXPORT void mPhRemove(PairingHeap* heap, PhNode* node, PhCompare cmp);
/* Order of page heaps and bins' slabs: size, then address. */
OXI_EXPORT CodInt32 mExtentCompareSizeAddr(const PhNode* a, const PhNode* b);
/* Order of spare records: the record's address. */
OXI_EXPORT CodInt32 mExtentCompareRecord(const PhNode* a, const PhNode* b);

static inline MemExtent* mExtentFromNode(PhNode* node)
{
    return node == NULL ? NULL : (MemExtent*)((CodChar*)node - __builtin_offsetof(MemExtent, node));
}

COD_EXTERN_C_END

#endif /* OXI_MEM_EXTENT_H */
