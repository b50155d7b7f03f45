/*
 * oxi_memory_heap.cpp
 *    The bitmap heap: pieces of consecutive items in 256-item blocks supplied by the owner.
 */
#include <cstdint>

#include "error/oxi_error_base.h"
#include "memory/oxi_memory.h"

namespace {

// Item 0 of each block holds the control head. itemsFor refuses items smaller than
// MHEAP_MIN_ITEM_SIZE, so this bound keeps the head from running into item 1, where the first
// piece goes.
static_assert(sizeof(MemHeapCtrlHead) <= MHEAP_MIN_ITEM_SIZE, "the control head fits item 0");
static_assert(sizeof(MemHeapHead) == MHEAP_PIECE_HEAD, "piece head");
static_assert(sizeof(CodDListNode) == MHEAP_UNIT_HEAD, "a list node fronts each custom unit");

// One bit per item, low bit first: item 10 is bit 2 of byte 1. A set bit means the item is taken.
inline bool bitSet(const MemHeapCtrlHead* c, CodUint32 k)
{
    return (c->bitmap[k >> 3] >> (k & 7)) & 1u;
}

inline void setBits(MemHeapCtrlHead* c, CodUint32 from, CodUint32 n, bool on)
{
    for (CodUint32 k = from; k < from + n; k++) {
        if (on) {
            c->bitmap[k >> 3] = static_cast<CodUint8>(c->bitmap[k >> 3] | (1u << (k & 7)));
        } else {
            c->bitmap[k >> 3] = static_cast<CodUint8>(c->bitmap[k >> 3] & ~(1u << (k & 7)));
        }
    }
}

/* First item of a run of n clear bits; 0 when there is none. */
CodUint32 scanRun(const MemHeapCtrlHead* c, CodUint32 n)
{
    // The scan starts at item 1 because item 0 is the control head, which leaves 0 free to mean
    // "none". With n = 3 and items 5 to 7 clear, run reaches 3 at k = 7 and the result is 7 + 1 -
    // 3 = 5.
    CodUint32 run = 0;
    for (CodUint32 k = 1; k < MHEAP_ITEMS; k++) {
        run = bitSet(c, k) ? 0 : run + 1;
        if (run == n) {
            return k + 1 - n;
        }
    }
    return 0;
}

CodResult raiseTooLarge(CodUint32 size)
{
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "oxlHeapMalloc");
    return -1;
}

/* Items a piece of size bytes takes, or 0 when the blocks cannot hold it. */
CodUint32 itemsFor(CodUint32 blockSize, CodUint32 size, bool bounded)
{
    CodUint64 itemSize = blockSize / MHEAP_ITEMS;
    // Computed in 64 bits so that a size close to the 32-bit limit cannot wrap to a small need.
    // The size is rounded up to 4 first: 101 becomes 104, then the piece head is added.
    CodUint64 need = ((static_cast<CodUint64>(size) + 3) & ~static_cast<CodUint64>(3)) + MHEAP_PIECE_HEAD;
    // Bounded by the 255 items after the control head, not by the block less one item: a block
    // size that is no multiple of 256 leaves bytes past item 255 that no bitmap bit covers.
    if (size == 0 || itemSize < MHEAP_MIN_ITEM_SIZE || need > (MHEAP_ITEMS - 1) * itemSize ||
        (bounded && need > MHEAP_MAX_NEED)) {
        return 0;
    }
    // Rounds up to whole items. The bound above keeps the result at 255 or less, so it fits the
    // 8-bit bmpNo.
    return static_cast<CodUint32>((need + itemSize - 1) / itemSize);
}

// Marks items s to s + items - 1 as taken and writes the piece head that freePiece later relies
// on. The caller must have found those items clear, with s at least 1.
CodChar* placePiece(MemHeapCtrlHead* c, CodUint32 itemSize, CodUint32 s, CodUint32 items)
{
    auto* head = reinterpret_cast<MemHeapHead*>(reinterpret_cast<CodChar*>(c) + static_cast<CodUint64>(s) * itemSize);
    head->customCode = c->customCode;
    head->magicNum = MHEAP_MAGIC;
    head->bmpId = static_cast<CodUint8>(s);
    head->bmpNo = static_cast<CodUint8>(items);
    setBits(c, s, items, true);
    c->availCount = static_cast<CodUint16>(c->availCount - items);
    c->allocTimes++;
    // hwm is one past the highest item used since the block was last empty, and hwm + hwmFreeCount
    // stays 256. In a fresh block (1 and 255), a piece of 4 items at item 1 gives 5 and 251. A
    // piece placed in a hole below hwm changes neither.
    if (s + items > c->hwm) {
        c->hwmFreeCount = static_cast<CodUint16>(c->hwmFreeCount - (s + items - c->hwm));
        c->hwm = static_cast<CodUint16>(s + items);
    }
    return reinterpret_cast<CodChar*>(head) + MHEAP_PIECE_HEAD;
}

/* A piece in an existing block, or null. */
CodChar* allocExisting(MemHeap* heap, CodUint32 itemSize, CodUint32 items)
{
    for (CodDListNode* n = heap->list.head; n != nullptr; n = n->next) {
        auto* c = static_cast<MemHeapCtrlHead*>(n->data.ptrValue);
        COD_FATAL_ASSERT(c->magicNum == MHEAP_MAGIC, "bitmap heap control head overwritten");
        // availCount is the total of free items, which may be scattered, so passing this test does
        // not yet promise a run.
        if (c->availCount < items) {
            continue;
        }
        // Everything from hwm up is clear, so a piece that fits there needs no bitmap scan. Holes
        // left by earlier frees are searched only once that tail is too short.
        CodUint32 s = c->hwmFreeCount >= items ? c->hwm : scanRun(c, items);
        if (s != 0) {
            return placePiece(c, itemSize, s, items);
        }
    }
    return nullptr;
}

// Finds the block from the piece alone, by stepping back bmpId items from its head. blockSize must
// therefore be the one the piece was allocated with.
void freePiece(CodUint32 blockSize, CodChar* buf)
{
    CodUint32 itemSize = blockSize / MHEAP_ITEMS;
    auto* head = reinterpret_cast<MemHeapHead*>(buf - MHEAP_PIECE_HEAD);
    COD_FATAL_ASSERT(head->magicNum == MHEAP_MAGIC && head->bmpId != 0 && head->bmpNo != 0 &&
                         static_cast<CodUint32>(head->bmpId) + head->bmpNo <= MHEAP_ITEMS,
                     "bitmap heap piece head overwritten");
    auto* c = reinterpret_cast<MemHeapCtrlHead*>(reinterpret_cast<CodChar*>(head) -
                                                 static_cast<CodUint64>(head->bmpId) * itemSize);
    COD_FATAL_ASSERT(c->magicNum == MHEAP_MAGIC && c->customCode == head->customCode,
                     "bitmap heap piece of no block");
    // A double free must not give items back twice (nor reset hwm under a live piece).
    for (CodUint32 k = head->bmpId; k < static_cast<CodUint32>(head->bmpId) + head->bmpNo; k++) {
        COD_FATAL_ASSERT(bitSet(c, k), "bitmap heap piece freed twice");
    }
    setBits(c, head->bmpId, head->bmpNo, false);
    c->availCount = static_cast<CodUint16>(c->availCount + head->bmpNo);
    c->freeTimes++;
    // Only a block that has become wholly empty gets its hwm back to 1; the shrink routines take
    // that value as the sign that it can be released.
    if (c->availCount == MHEAP_ITEMS - 1) {
        c->hwmFreeCount = MHEAP_ITEMS - 1;
        c->hwm = 1;
    }
}

}  // namespace

void mheapInitCtrlHead(MemHeap* heap, MemHeapCtrlHead* ctrlHead)
{
    // The low byte of this mix of block address and heap prime becomes customCode. Each piece head
    // carries a copy, which freePiece compares with the block it arrives at.
    CodUint64 mixed = (reinterpret_cast<CodUintPtr>(ctrlHead) + heap->prime) * static_cast<CodUint64>(-109);
    *ctrlHead = MemHeapCtrlHead{};
    ctrlHead->magicNum = MHEAP_MAGIC;
    ctrlHead->customCode = static_cast<CodUint8>(mixed);
    ctrlHead->id = heap->id;
    ctrlHead->availCount = MHEAP_ITEMS - 1;
    ctrlHead->hwmFreeCount = MHEAP_ITEMS - 1;
    ctrlHead->hwm = 1;
    ctrlHead->bitmap[0] = 1;
}

// Tries the blocks already listed, then takes a node and a block from the owner and appends them
// to the list. On failure it returns -1 and leaves *buf untouched.
CodResult mheapAlloc(MemHeap* heap, CodUint32 size, CodChar** buf)
{
    CodUint32 items = itemsFor(heap->blockSize, size, true);
    if (items == 0) {
        return raiseTooLarge(size);
    }
    CodUint32 itemSize = heap->blockSize / MHEAP_ITEMS;
    CodChar* p = allocExisting(heap, itemSize, items);
    if (p == nullptr) {
        CodPointer node = nullptr;
        CodPointer block = nullptr;
        if (heap->allocMem(heap->owner, sizeof(CodDListNode), &node) != 0) {
            guardErrorCode();
            return -1;
        }
        if (heap->allocMem(heap->owner, heap->blockSize, &block) != 0) {
            guardErrorCode();
            if (heap->freeMem != nullptr) {
                heap->freeMem(heap->owner, node);
            }
            return -1;
        }
        auto* n = static_cast<CodDListNode*>(node);
        auto* c = static_cast<MemHeapCtrlHead*>(block);
        n->data.ptrValue = c;
        codDListRPush(&heap->list, n);
        mheapInitCtrlHead(heap, c);
        // Cannot fail for lack of room: itemsFor allows at most 255 items, just what a fresh block
        // has from item 1 on.
        p = placePiece(c, itemSize, 1, items);
    }
    *buf = p;
    return 0;
}

// Emptied blocks stay on the list for reuse until mheapShrink hands them back.
void mheapFree(MemHeap* heap, CodChar* buf)
{
    freePiece(heap->blockSize, buf);
}

void mheapShrink(MemHeap* heap)
{
    if (heap->freeMem == nullptr) {
        return;
    }
    CodDListNode* n = heap->list.head;
    while (n != nullptr) {
        // Read before the node is given back, since n must not be touched afterwards.
        CodDListNode* next = n->next;
        auto* c = static_cast<MemHeapCtrlHead*>(n->data.ptrValue);
        if (c->hwm == 1) {
            codDListRemove(&heap->list, n);
            heap->freeMem(heap->owner, c);
            heap->freeMem(heap->owner, n);
        }
        n = next;
    }
}

// Like mheapAlloc, but the caller supplies the block size, MHEAP_MAX_NEED does not apply, and node
// and block come as one unit. All blocks on the heap's list must share this blockSize, because
// allocExisting applies one item size to them all. *isAllocMem is true only when a new unit was
// taken.
CodResult mheapCustomAlloc(MemHeap* heap, CodUint32 blockSize, CodUint32 size, CodChar** buf, CodBool* isAllocMem)
{
    *isAllocMem = COD_FALSE;
    CodUint32 items = itemsFor(blockSize, size, false);
    // The unit (node and block) is asked for in one 32-bit size.
    if (items == 0 || static_cast<CodUint64>(blockSize) + MHEAP_UNIT_HEAD > UINT32_MAX) {
        return raiseTooLarge(size);
    }
    CodUint32 itemSize = blockSize / MHEAP_ITEMS;
    CodChar* p = allocExisting(heap, itemSize, items);
    if (p == nullptr) {
        CodPointer unit = nullptr;
        if (heap->allocMem(heap->owner, blockSize + MHEAP_UNIT_HEAD, &unit) != 0) {
            guardErrorCode();
            return -1;
        }
        auto* n = static_cast<CodDListNode*>(unit);
        auto* c = reinterpret_cast<MemHeapCtrlHead*>(static_cast<CodChar*>(unit) + MHEAP_UNIT_HEAD);
        n->data.ptrValue = c;
        // Pushed at the front, so the next allocation tries the newest unit first.
        codDListLPush(&heap->list, n);
        mheapInitCtrlHead(heap, c);
        p = placePiece(c, itemSize, 1, items);
        *isAllocMem = COD_TRUE;
    }
    *buf = p;
    return 0;
}

void mheapCustomFree(MemHeap* heap, CodUint32 blockSize, CodChar* buf)
{
    (void)heap;
    freePiece(blockSize, buf);
}

void mheapCustomShrink(MemHeap* heap, FreeMem freeMem)
{
    CodDListNode* n = heap->list.head;
    while (n != nullptr) {
        CodDListNode* next = n->next;
        if (static_cast<MemHeapCtrlHead*>(n->data.ptrValue)->hwm == 1) {
            codDListRemove(&heap->list, n);
            // The node is the start of the unit, so this one call releases the block with it.
            freeMem(heap->owner, n);
        }
        n = next;
    }
}

// Units that still hold a live piece stay on the list.
void mheapCustomRelease(MemHeap* heap, FreeMem freeMem)
{
    mheapCustomShrink(heap, freeMem);
}
