/*
 * oxi_mem_page_set.cpp
 *    Pairing heaps, page sets (best fit, split, merge, eviction) and spare extent records.
 */
#include "memory/tc_alloc/oxi_mem_page_set.h"

#include <cstring>

#include "memory/tc_alloc/oxi_mem_base.h"

namespace {

/* b becomes a's first child, or the other way round; the smaller root wins. */
PhNode* phMeld(PhNode* a, PhNode* b, PhCompare cmp)
{
    // Both roots must be non-null, and on equal keys a stays on top. The winner's own left and
    // sibling are not touched, so callers have to clear them.
    if (cmp(b, a) < 0) {
        PhNode* t = a;
        a = b;
        b = t;
    }
    b->left = a;
    b->sibling = a->child;
    if (a->child != nullptr) {
        a->child->left = b;
    }
    a->child = b;
    return a;
}

/* Merges a sibling list two by two from the first, then the first two of the results in turn,
 * the merged heap going to the end, until one heap is left. */
PhNode* phMergeSiblings(PhNode* first, PhCompare cmp)
{
    // Keys 5, 3, 8, 1, 4 show both passes: the first pairs them into 3, 1, 4; the second melds 3
    // and 1 and puts the result behind 4, then melds 4 and 1, leaving 1 as the root.
    if (first == nullptr) {
        return nullptr;
    }
    PhNode* head = nullptr;
    PhNode* tail = nullptr;
    PhNode* cur = first;
    while (cur != nullptr) {
        PhNode* a = cur;
        PhNode* b = a->sibling;
        // The start of the next pair is saved before the links are cleared, since clearing and
        // melding overwrite sibling.
        cur = b != nullptr ? b->sibling : nullptr;
        a->sibling = a->left = nullptr;
        PhNode* m = a;
        if (b != nullptr) {
            b->sibling = b->left = nullptr;
            m = phMeld(a, b, cmp);
        }
        m->sibling = nullptr;
        if (tail != nullptr) {
            tail->sibling = m;
        } else {
            head = m;
        }
        tail = m;
    }
    while (head != tail) {
        PhNode* a = head;
        PhNode* b = a->sibling;
        head = b->sibling;
        a->sibling = b->sibling = nullptr;
        PhNode* m = phMeld(a, b, cmp);
        m->sibling = nullptr;
        // With no heap left in the list, tail is one of the two nodes just melded, so the result
        // starts a new list instead of being appended.
        if (head == nullptr) {
            head = m;
        } else {
            tail->sibling = m;
        }
        tail = m;
    }
    head->left = nullptr;
    return head;
}

CodUint64 pagesOf(const MemExtent* e)
{
    return e->size >> MEM_PAGE_LG;
}

void pageCountAdd(MemPageSet* set, CodInt64 pages)
{
    // A negative count wraps when made unsigned, so adding it subtracts: 10 plus (2^64 - 3) gives
    // 7.
    __atomic_fetch_add(&set->pageCount, (CodUint64)pages, __ATOMIC_RELAXED);
}

void heapSetMin(MemPageHeap* heap)
{
    // A copy of the root's key, which has to be refreshed after every insert or removal; an empty
    // heap shows size 0 and a null address.
    MemExtent* root = mExtentFromNode(heap->rootCached.root);
    heap->heapMin.size = root != nullptr ? root->size : 0;
    heap->heapMin.addr = root != nullptr ? root->addr : nullptr;
}

/* Takes a free extent out of its heap and age list, keeping its state. */
void setRemove(MemPageSet* set, MemExtent* e)
{
    // The heap is found from the extent's size, so the size must not change while the extent is in
    // the set. Callers remove first and resize afterwards.
    CodUint32 idx = mPageSizeIndex(e->size);
    MemPageHeap* heap = &set->heaps[idx];
    mPhRemove(&heap->rootCached, &e->node, mExtentCompareSizeAddr);
    heap->stats.extentCount--;
    heap->stats.bytes -= e->size;
    if (heap->rootCached.root == nullptr) {
        set->bitmap[idx >> 6] &= ~(1ull << (idx & 63));
    }
    heapSetMin(heap);
    linkListRemoveNode(&e->lru);
    pageCountAdd(set, -(CodInt64)pagesOf(e));
}

MemBase* baseOf(MemExtentHeap* eHeap)
{
    return eHeap->base;
}

}  // namespace

void mPhInsert(PairingHeap* heap, PhNode* node, PhCompare cmp)
{
    node->left = node->sibling = node->child = nullptr;
    PhNode* root = heap->root;
    heap->count++;
    if (root == nullptr) {
        heap->root = node;
    } else if (cmp(node, root) < 0) {
        // A root has no siblings, so the old root can become the new one's whole child list as it
        // stands.
        node->child = root;
        root->left = node;
        heap->root = node;
    } else {
        node->sibling = root->child;
        if (root->child != nullptr) {
            root->child->left = node;
        }
        node->left = root;
        root->child = node;
    }
}

PhNode* mPhRemoveFirst(PairingHeap* heap, PhCompare cmp)
{
    PhNode* root = heap->root;
    if (root == nullptr) {
        return nullptr;
    }
    heap->root = phMergeSiblings(root->child, cmp);
    heap->count--;
    root->left = root->sibling = root->child = nullptr;
    return root;
}

void mPhRemove(PairingHeap* heap, PhNode* node, PhCompare cmp)
{
    if (node == heap->root) {
        mPhRemoveFirst(heap, cmp);
        return;
    }
    // left means parent for a first child and previous sibling otherwise; comparing left->child
    // with node tells which link to close. The node must really be in this heap, as a non-root's
    // left is followed unchecked.
    if (node->left->child == node) {
        node->left->child = node->sibling;
    } else {
        node->left->sibling = node->sibling;
    }
    if (node->sibling != nullptr) {
        node->sibling->left = node->left;
    }
    // The node's children are merged into one heap and melded with the root. They cannot order
    // below the root, and ties favour it, so the root stays the same.
    PhNode* sub = phMergeSiblings(node->child, cmp);
    if (sub != nullptr) {
        heap->root = phMeld(heap->root, sub, cmp);
        heap->root->sibling = nullptr;
        heap->root->left = nullptr;
    }
    heap->count--;
    node->left = node->sibling = node->child = nullptr;
}

CodInt32 mExtentCompareSizeAddr(const PhNode* a, const PhNode* b)
{
    const MemExtent* x = mExtentFromNode(const_cast<PhNode*>(a));
    const MemExtent* y = mExtentFromNode(const_cast<PhNode*>(b));
    if (x->size != y->size) {
        return x->size < y->size ? -1 : 1;
    }
    return x->addr < y->addr ? -1 : (x->addr > y->addr ? 1 : 0);
}

CodInt32 mExtentCompareRecord(const PhNode* a, const PhNode* b)
{
    // The node sits at a fixed offset in its record, so comparing node addresses orders the
    // records.
    return a < b ? -1 : (a > b ? 1 : 0);
}

void mPageSetInit(MemPageSet* set, CodUint32 state, CodUint32 areaId, CodBool delayCoalesce, MemPageHeap* heaps,
                  CodUint32 heapCount, CodUint64* bitmap, CodUint32 bitmapSize)
{
    set->lock = 0;
    set->state = state;
    set->heapCount = heapCount;
    set->bitmapSize = bitmapSize;
    set->areaId = areaId;
    set->delayCoalesce = delayCoalesce;
    set->heaps = heaps;
    set->bitmap = bitmap;
    // The arrays belong to the caller and are cleared here. The bitmap needs a bit for each heap,
    // so bitmapSize must be at least heapCount / 64 rounded up.
    std::memset(heaps, 0, sizeof(MemPageHeap) * heapCount);
    std::memset(bitmap, 0, sizeof(CodUint64) * bitmapSize);
    initLinkList(&set->lru);
    set->pageCount = 0;
}

void mExtentActivate(MemPageSet* set, MemBase* base, MemExtent* extent)
{
    // Needs the set's lock. Writing the active state to the map keeps neighbours from merging with
    // the extent once it is out of the set.
    setRemove(set, extent);
    mEmapUpdateExtentState(base, extent, MEM_EXTENT_ACTIVE);
}

void mExtentDeactivate(MemPageSet* set, MemBase* base, MemExtent* extent)
{
    // Needs the set's lock and an extent that is in no set. The links written below overlay a
    // slab's bitmap and full-list link, so neither survives. Joining the tail of the age list
    // makes the extent the youngest.
    mEmapUpdateExtentState(base, extent, set->state);
    CodUint32 idx = mPageSizeIndex(extent->size);
    MemPageHeap* heap = &set->heaps[idx];
    mPhInsert(&heap->rootCached, &extent->node, mExtentCompareSizeAddr);
    heap->stats.extentCount++;
    heap->stats.bytes += extent->size;
    set->bitmap[idx >> 6] |= 1ull << (idx & 63);
    heapSetMin(heap);
    linkListAddTail(&set->lru, &extent->lru);
    pageCountAdd(set, (CodInt64)pagesOf(extent));
}

MemExtent* mExtentHeapRemove(MemExtentHeap* eHeap)
{
    MemBase* base = baseOf(eHeap);
    // Spare records are tried in the given heap, then in the base's, and then a new slot is
    // carved. The two heap locks are taken one after the other, never nested.
    spinLock(&eHeap->lock, SPINLOCK_MEX_EHEAP);
    MemExtent* e = mExtentFromNode(mPhRemoveFirst(&eHeap->avail, mExtentCompareRecord));
    spinUnlock(&eHeap->lock);
    if (e == nullptr && eHeap != &base->eHeap) {
        spinLock(&base->eHeap.lock, SPINLOCK_MEX_EHEAP);
        e = mExtentFromNode(mPhRemoveFirst(&base->eHeap.avail, mExtentCompareRecord));
        spinUnlock(&base->eHeap.lock);
    }
    if (e == nullptr) {
        return mBaseAllocExtent(base);
    }
    std::memset(e, 0, MEM_EXTENT_SLOT_SIZE);
    return e;
}

MemExtent* mPageSetSplit(MemPageSet* set, MemExtentHeap* eHeap, CodUint64 size, MemExtent* from)
{
    MemBase* base = baseOf(eHeap);
    MemExtent* tail = mExtentHeapRemove(eHeap);
    // Without a record for the tail the split cannot be described, so the whole run returns to the
    // set and the caller gets null, although enough pages were free.
    if (tail == nullptr) {
        mExtentDeactivate(set, base, from);
        return nullptr;
    }
    tail->sizeId = MEM_SIZE_ID_NONE;
    tail->isHead = COD_FALSE;
    tail->isSlab = COD_FALSE;
    // Needs the set's lock, an active run and size below from->size. Splitting 5 pages at 2 leaves
    // from with pages 0-1 and gives the tail pages 2-4, so the map has entries at 0, 1, 2 and 4. A
    // head mark stays with from, which keeps the first page.
    tail->size = from->size - size;
    tail->addr = from->addr + size;
    tail->state = from->state;
    tail->areaId = set->areaId;
    from->size = size;
    mEmapUpdateExtent(base, from);
    mEmapUpdateExtent(base, tail);
    mExtentDeactivate(set, base, tail);
    return from;
}

MemExtent* mPageSetAlloc(MemPageSet* set, MemExtentHeap* eHeap, CodUint64 size)
{
    MemBase* base = baseOf(eHeap);
    // Limits how large a run may be cut for a small request. With shift 9 a class size up to 512
    // times the request passes, so one page may come from a 2 MiB class but not from a larger one.
    // With shift 63 the limit is 0 for these sizes and nothing is refused.
    CodUint32 fitShift = set->delayCoalesce ? 9 : 63;
    CodUint64 ceil = mSize2PageSizeCeil(size);
    if (ceil > MEM_LARGE_MAX_SIZE) {
        return nullptr;
    }
    CodUint32 from = mPageSizeIndex(ceil);
    spinLock(&set->lock, SPINLOCK_MEX_PAGE_SET);
    CodUint32 found = set->heapCount;
    // Looks for the first non-empty heap at or above from. For from = 70 the scan starts in word 1
    // with bits 0-5 masked out; later words are used whole.
    for (CodUint32 w = from >> 6; w < set->bitmapSize; w++) {
        CodUint64 word = set->bitmap[w];
        if (w == (from >> 6)) {
            word &= ~0ull << (from & 63);
        }
        if (word != 0) {
            found = w * 64 + (CodUint32)__builtin_ctzll(word);
            break;
        }
    }
    if (found >= set->heapCount || size < (gPageSizeId2SizeTab[found] >> fitShift)) {
        spinUnlock(&set->lock);
        return nullptr;
    }
    // The root is the smallest run of that class, lowest address first. Activating it takes it out
    // of the heap before a split changes its size.
    MemExtent* e = mExtentFromNode(set->heaps[found].rootCached.root);
    mExtentActivate(set, base, e);
    if (e->size > size) {
        e = mPageSetSplit(set, eHeap, size, e);
    }
    spinUnlock(&set->lock);
    return e;
}

MemExtent* mExtentTryCoalesce(MemPageSet* set, MemExtentHeap* eHeap, MemExtent* extent, CodBool* coalesced)
{
    MemBase* base = baseOf(eHeap);
    *coalesced = COD_FALSE;
    // Needs the set's lock and an active extent that is in no set. Without delayed merging the
    // loop runs until neither neighbour fits; with it, one merge ends the call. The result may be
    // another record than the one passed in, so callers must go on with the returned pointer.
    for (;;) {
        CodChar* next = extent->addr + extent->size;
        if (next < base->eden.end) {
            MemAddrBits bits = mEmapGetBits(base, next);
            if (bits != 0 && mAddrBitsState(bits) == set->state && !mAddrBitsIsHead(bits)) {
                MemExtent* n = mAddrBitsExtent(bits);
                // The neighbour leaves the set while its size still matches its heap. Old boundary
                // entries are cleared before the new ones are written because they share pages:
                // joining pages 10-12 and 13-14 clears 13, 14 and 12, then writes 10 and 14. The
                // record is released last, after its size has been read.
                setRemove(set, n);
                mEmapUpdateExtentState(base, n, MEM_EXTENT_MERGING);
                mEmapUnregisterBoundary(base, n);
                CodUint64 last = mEmapIndex(base, extent->addr) + pagesOf(extent) - 1;
                mEmapWrite(base, last, 0);
                extent->size += n->size;
                mEmapUpdateExtentState(base, extent, MEM_EXTENT_ACTIVE);
                mExtentHeapInsert(eHeap, n);
                *coalesced = COD_TRUE;
                if (set->delayCoalesce) {
                    return extent;
                }
                continue;
            }
        }
        // The page before the extent holds the last-page entry of the run in front. A head must
        // not merge backwards, and the first eden page has nothing before it.
        if (!extent->isHead && extent->addr > base->eden.start) {
            MemAddrBits bits = mEmapGetBits(base, extent->addr - MEM_PAGE_SIZE);
            if (bits != 0 && mAddrBitsState(bits) == set->state) {
                MemExtent* p = mAddrBitsExtent(bits);
                setRemove(set, p);
                mEmapUpdateExtentState(base, p, MEM_EXTENT_MERGING);
                mEmapUnregisterBoundary(base, extent);
                CodUint64 last = mEmapIndex(base, p->addr) + pagesOf(p) - 1;
                mEmapWrite(base, last, 0);
                // Here the lower run survives with its address and head mark, and the record
                // passed in becomes a spare.
                p->size += extent->size;
                mEmapUpdateExtentState(base, p, MEM_EXTENT_ACTIVE);
                mExtentHeapInsert(eHeap, extent);
                extent = p;
                *coalesced = COD_TRUE;
                if (set->delayCoalesce) {
                    return extent;
                }
                continue;
            }
        }
        return extent;
    }
}

MemExtent* mPageSetEvict(MemPageSet* set, MemExtentHeap* eHeap, CodUint64 limitPages)
{
    MemBase* base = baseOf(eHeap);
    spinLock(&set->lock, SPINLOCK_MEX_PAGE_SET);
    for (;;) {
        // An extent is evicted whole, so the count may fall below the limit: with 12 pages, a
        // limit of 10 and an oldest run of 8, 4 remain. Null means the limit is met or the set is
        // empty.
        if (mPageSetPageCount(set) <= limitPages || isLinkListEmpty(&set->lru)) {
            spinUnlock(&set->lock);
            return nullptr;
        }
        MemExtent* e = (MemExtent*)((CodChar*)set->lru.next - offsetof(MemExtent, lru));
        mExtentActivate(set, base, e);
        if (!set->delayCoalesce) {
            spinUnlock(&set->lock);
            return e;
        }
        // A merged run goes back as the youngest and the next oldest is tried, so the run returned
        // is one that found no neighbour to merge with. Each merge leaves one free extent fewer,
        // so the loop ends.
        CodBool coalesced = COD_FALSE;
        e = mExtentTryCoalesce(set, eHeap, e, &coalesced);
        if (!coalesced) {
            spinUnlock(&set->lock);
            return e;
        }
        mExtentDeactivate(set, base, e);
    }
}
