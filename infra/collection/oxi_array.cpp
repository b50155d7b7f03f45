/*
 * oxi_array.cpp
 *    ObjectArray growth, editing, sorting and release; DynamicArray.
 */
#include "collection/oxi_array.h"

#include <cstring>

#include "memory/oxi_memory.h"

namespace {

// The first half extent takes the four inline items and the fifth: H = E / 2 must be at least 5.
constexpr CodUint32 kMinLayoutExtent = 10;

// The extent is clamped first and then rounded up to even, so that E / 2 splits it into two equal
// halves: 21 becomes 22 and 22 stays 22, as long as both lie within the limits.
CodUint16 normaliseExtent(CodUint16 extent)
{
    if (extent < OBJ_ARRAY_MIN_EXTENT) {
        return OBJ_ARRAY_MIN_EXTENT;
    }
    if (extent > OBJ_ARRAY_MAX_EXTENT) {
        return OBJ_ARRAY_MAX_EXTENT;
    }
    return static_cast<CodUint16>((extent + 1) & ~1u);
}

/* One zero-filled block of n pointers; the allocator's error stands on failure. */
CodResult allocPointers(ObjectArray* array, CodUint32 n, CodPointer** out)
{
    // n is at most 3 * 65535 pointers: the byte size always fits the 32-bit allocator size.
    CodUint32 bytes = n * static_cast<CodUint32>(sizeof(CodPointer));
    CodPointer block = nullptr;
    if (array->allocMem(array->owner, bytes, &block) != 0) {
        guardErrorCode();
        return -1;
    }
    // Table entries whose extent is not allocated yet, and slots not used yet, start out null.
    memset(block, 0, bytes);
    *out = static_cast<CodPointer*>(block);
    return 0;
}

// Reached only through grow, when count equals capacity, so count - 1 is the last valid index and
// cannot wrap.
CodResult raiseFull(const ObjectArray* array)
{
    COD_RAISE_IN("objArrayAdd", ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", array->count, 0u,
                 array->count - 1);
    return -1;
}

/* Table block of a group: E extent entries followed by the E slots of extent 0. */
ObjArrayExtent* makeGroupTable(CodPointer* block, CodUint32 e)
{
    // The cast needs an ObjArrayExtent to be exactly one pointer wide, since E table entries have
    // to fit in the first E pointers of the block. The caller allocates at least 2 * E pointers
    // from block on.
    auto* extents = reinterpret_cast<ObjArrayExtent*>(block);
    extents[0].items = block + e;
    return extents;
}

/* Grows the storage by one piece; nothing changes on failure. */
CodResult grow(ObjectArray* array)
{
    // Existing blocks never move after the inline stage; each step only adds one. With E = 10 the
    // capacity runs 4, 5, 10, then by tens to 110 when the group is full, then by tens to 1110
    // when the chunk is full.
    CodUint32 e = array->extentSize;
    CodUint32 h = e / 2;
    if (array->type > OBJ_ARRAY_CHUNK) {
        codReportInternalError(__FILE__, __LINE__, "dump info: array type unexpected");
        COD_RAISE_IN("objArrayAdd", ERR_CMM_INTERNAL_ERROR, "internal error: %s", "array type unexpected");
        return -1;
    }
    // The init functions store the extent as given, so a value too small for the layout is first
    // caught here, when the inline items are used up.
    if (e < kMinLayoutExtent) {
        COD_RAISE_IN("objArrayAdd", ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                     "object array extent below 10");
        return -1;
    }
    // Written as a subtraction so that the test itself cannot wrap. The earlier layouts hold at
    // most E slots, far below the 32-bit limit, and need no test.
    if (array->type >= OBJ_ARRAY_GROUP && array->capacity > UINT32_MAX - e) {
        return raiseFull(array);  // the 32-bit count ends before the layout does for very large extents
    }
    CodPointer* block;
    switch (array->type) {
        case OBJ_ARRAY_INIT: {
            if (allocPointers(array, h, &block) != 0) {
                return -1;
            }
            // Items keep their index: 0 to 3 land in the first four slots of the half extent and
            // the item being added takes slot 4.
            memcpy(block, array->initItems, sizeof(array->initItems));
            array->halves[0].items = block;
            array->halves[1].items = nullptr;
            array->group.extents = nullptr;
            array->chunk.groups = nullptr;
            array->capacity = h;
            array->type = OBJ_ARRAY_HALF_EXTENT;
            return 0;
        }
        case OBJ_ARRAY_HALF_EXTENT:
            // E - H slots, so that an odd extent still gives E addressable slots.
            if (allocPointers(array, e - h, &block) != 0) {
                return -1;
            }
            array->halves[1].items = block;
            array->capacity = e;
            array->type = OBJ_ARRAY_ONE_EXTENT;
            return 0;
        case OBJ_ARRAY_ONE_EXTENT:
            // Half of this block is the extent table and half the slots of extent 0, so 2 * E
            // pointers raise the capacity by E only.
            if (allocPointers(array, 2 * e, &block) != 0) {
                return -1;
            }
            array->group.extents = makeGroupTable(block, e);
            array->capacity += e;
            array->groupCount = 1;
            array->extentCount = 1;
            array->type = OBJ_ARRAY_GROUP;
            return 0;
        case OBJ_ARRAY_GROUP:
            if (array->extentCount < e) {
                if (allocPointers(array, e, &block) != 0) {
                    return -1;
                }
                // extentCount is both the number of extents in the group and the index of the next
                // free table entry; it moves on only after the allocation succeeded.
                array->group.extents[array->extentCount].items = block;
                array->extentCount++;
                array->capacity += e;
                return 0;
            }
            // The chunk's group table, group 0's extent table and its extent 0 in one block.
            if (allocPointers(array, 3 * e, &block) != 0) {
                return -1;
            }
            // With E = 10, pointers 0 to 9 of the block are the group table, 10 to 19 the extent
            // table of group 0 and 20 to 29 its first slots. Only groups is the start of an
            // allocation; the other two must not be released on their own.
            array->chunk.groups = reinterpret_cast<ObjArrayGroup*>(block);
            array->chunk.groups[0].extents = makeGroupTable(block + e, e);
            array->capacity += e;
            // From here on both counters describe the chunk. The count of the separate group is no
            // longer kept: it is full, and releaseStorage passes E for it.
            array->extentCount = 1;
            array->groupCount = 1;
            array->type = OBJ_ARRAY_CHUNK;
            return 0;
        case OBJ_ARRAY_CHUNK:
            // In a chunk extentCount covers the last group only; the groups before it hold E
            // extents each.
            if (array->extentCount < e) {
                if (allocPointers(array, e, &block) != 0) {
                    return -1;
                }
                array->chunk.groups[array->groupCount - 1].extents[array->extentCount].items = block;
                array->extentCount++;
                array->capacity += e;
                return 0;
            }
            if (array->groupCount < e) {
                if (allocPointers(array, 2 * e, &block) != 0) {
                    return -1;
                }
                array->chunk.groups[array->groupCount].extents = makeGroupTable(block, e);
                array->groupCount++;
                array->extentCount = 1;
                array->capacity += e;
                return 0;
            }
            // All E groups of E extents are in use, which with the first extent and the separate
            // group makes E + E * E + E * E * E slots.
            return raiseFull(array);
        default:
            return -1;  // refused above
    }
}

/* Non-fatal slot address: null for a broken layout code. */
CodPointer* itemAddrOrNull(ObjectArray* array, CodUint32 id)
{
    return array->type <= OBJ_ARRAY_CHUNK ? objArrayItemAddr(array, id) : nullptr;
}

// allocated includes extent 0, which has no block of its own: with allocated = 3 the blocks
// released are extents 1 and 2 and then the table. The pointers are read from the table, so it
// cannot go earlier.
template <typename Release>
void releaseGroup(ObjArrayExtent* extents, CodUint32 allocated, Release release)
{
    // Extent 0 lives in the table block, which goes last.
    for (CodUint32 i = 1; i < allocated; i++) {
        release(extents[i].items);
    }
    release(extents);
}

/* Frees whole blocks, in the order their grouping requires. */
template <typename Release>
void releaseStorage(ObjectArray* array, Release release)
{
    // Only the storage blocks are released, not the stored objects or the ObjectArray record. The
    // layout decides which pointers are valid, so these cases must mirror the allocations made in
    // grow.
    CodUint32 e = array->extentSize;
    switch (array->type) {
        // The items are still inside the record, so there is no block to release.
        case OBJ_ARRAY_INIT:
            return;
        case OBJ_ARRAY_HALF_EXTENT:
            release(array->halves[0].items);
            return;
        case OBJ_ARRAY_ONE_EXTENT:
            release(array->halves[0].items);
            release(array->halves[1].items);
            return;
        case OBJ_ARRAY_GROUP:
            release(array->halves[0].items);
            release(array->halves[1].items);
            releaseGroup(array->group.extents, array->extentCount, release);
            return;
        case OBJ_ARRAY_CHUNK: {
            release(array->halves[0].items);
            release(array->halves[1].items);
            // The separate group is full by the time a chunk exists, hence E rather than
            // extentCount, which now belongs to the chunk's last group.
            releaseGroup(array->group.extents, e, release);
            ObjArrayGroup* groups = array->chunk.groups;
            CodUint32 last = array->groupCount - 1u;
            // Groups strictly between the first and the last are full. With groupCount = 4 this
            // loop takes groups 1 and 2, the next step takes group 3 with extentCount extents, and
            // group 0 follows separately.
            for (CodUint32 g = 1; g + 1 < array->groupCount; g++) {
                releaseGroup(groups[g].extents, e, release);
            }
            if (array->groupCount > 1) {
                releaseGroup(groups[last].extents, array->extentCount, release);
            }
            // Group 0's table and extent 0 sit inside the chunk's group table block, freed last.
            CodUint32 group0 = array->groupCount == 1 ? array->extentCount : e;
            // releaseGroup cannot be used for group 0: it would release the extent table, which is
            // not the start of an allocation.
            for (CodUint32 i = 1; i < group0; i++) {
                release(groups[0].extents[i].items);
            }
            release(groups);
            return;
        }
        default:
            array->count = 0;
            return;
    }
}

CodResult createRecord(AllocMem allocMem, CodPointer owner, ObjectArray** array)
{
    CodPointer record = nullptr;
    if (allocMem(owner, sizeof(ObjectArray), &record) != 0) {
        guardErrorCode();
        return -1;
    }
    // The init functions set only some of the fields; count, the layout code, freeMem and the
    // storage pointers rely on this zero fill.
    memset(record, 0, sizeof(ObjectArray));
    *array = static_cast<ObjectArray*>(record);
    return 0;
}

}  // namespace

void objArrayInit(ObjectArray* array, AllocMem allocMem, CodPointer owner)
{
    objArrayInitByExtent(array, allocMem, owner, OBJ_ARRAY_DEFAULT_EXTENT);
}

// Expects a zero-filled record, since only four fields are written. Capacity starts at the inline
// items, so no storage is allocated until they are full. The extent is not normalised: with 8,
// four adds succeed and the fifth fails in grow.
void objArrayInitByExtent(ObjectArray* array, AllocMem allocMem, CodPointer owner, CodUint16 extent)
{
    array->allocMem = allocMem;
    array->owner = owner;
    array->capacity = OBJ_ARRAY_INIT_ITEMS;
    array->extentSize = extent;
}

void objArrayInitWithCb(ObjectArray* array, AllocMem allocMem, FreeMem freeMem, CodPointer owner)
{
    objArrayInitByExtentWithCb(array, allocMem, freeMem, owner, OBJ_ARRAY_DEFAULT_EXTENT);
}

// Same preconditions as objArrayInitByExtent. freeMem is what objArrayFreeWithCb and the scratch
// stack of objArraySort use later.
void objArrayInitByExtentWithCb(ObjectArray* array, AllocMem allocMem, FreeMem freeMem, CodPointer owner,
                                CodUint16 extent)
{
    objArrayInitByExtent(array, allocMem, owner, extent);
    array->freeMem = freeMem;
}

CodResult objArrayCreate(AllocMem allocMem, CodPointer owner, ObjectArray** array)
{
    if (createRecord(allocMem, owner, array) != 0) {
        return -1;
    }
    objArrayInit(*array, allocMem, owner);
    return 0;
}

// Unlike objArrayInitByExtent, this corrects an extent outside the limits or an odd one instead of
// storing it as it is.
CodResult objArrayCreateByExtent(AllocMem allocMem, CodPointer owner, CodUint16 extent, ObjectArray** array)
{
    if (createRecord(allocMem, owner, array) != 0) {
        return -1;
    }
    objArrayInitByExtent(*array, allocMem, owner, normaliseExtent(extent));
    return 0;
}

// Starts directly in the half-extent layout, so the inline items are never used and never copied:
// an extent of 128 gives 64 slots at once. The output pointer is written only when both
// allocations succeeded.
CodResult objArrayCreateToHalfExtent(AllocMem allocMem, CodPointer owner, CodUint16 extents, ObjectArray** array)
{
    ObjectArray* created;
    if (createRecord(allocMem, owner, &created) != 0) {
        return -1;
    }
    objArrayInitByExtent(created, allocMem, owner, normaliseExtent(extents));
    CodPointer* half;
    if (allocPointers(created, created->extentSize / 2u, &half) != 0) {
        // With an owner the record is the owner's; without one nobody else could free it.
        if (owner == nullptr) {
            codSysFree(created);
        }
        return -1;
    }
    created->halves[0].items = half;
    created->capacity = created->extentSize / 2u;
    created->type = OBJ_ARRAY_HALF_EXTENT;
    *array = created;
    return 0;
}

CodResult objArrayCreateWithCb(AllocMem allocMem, FreeMem freeMem, CodPointer owner, ObjectArray** array)
{
    if (createRecord(allocMem, owner, array) != 0) {
        return -1;
    }
    objArrayInitWithCb(*array, allocMem, freeMem, owner);
    return 0;
}

// A null result can mean a stored null as well as a broken layout code; callers cannot tell them
// apart.
CodPointer objArrayGet2(ObjectArray* array, CodUint32 id)
{
    CodPointer* slot = itemAddrOrNull(array, id);
    return slot == nullptr ? nullptr : *slot;
}

CodResult objArrayAdd(ObjectArray* array, CodPointer object)
{
    // Growth happens only when every slot is taken, and before anything is written, so a failed
    // add leaves count and contents as they were.
    if (array->count == array->capacity && grow(array) != 0) {
        return -1;
    }
    objArraySet(array, array->count, object);
    array->count++;
    return 0;
}

// Appends count null entries after the existing ones, which are not overwritten. If growth fails
// midway, the nulls added so far stay.
CodResult objArrayFillWithNull(ObjectArray* array, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        if (objArrayAdd(array, nullptr) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult objArrayInsert(ObjectArray* array, CodUint32 loc, CodPointer object)
{
    // loc equal to count is allowed and appends.
    if (loc > array->count) {
        COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", loc, 0u, array->count - 1);
        return -1;
    }
    if (array->count == 0) {
        return objArrayAdd(array, object);
    }
    // Appending a null first makes room and may fail before any item has moved. The shift then
    // runs from the back so nothing is overwritten: inserting X at 1 into A, B, C goes through A,
    // B, C, null and A, B, B, C to A, X, B, C.
    if (objArrayAdd(array, nullptr) != 0) {
        return -1;
    }
    for (CodUint32 k = array->count - 1; k > loc; k--) {
        objArraySet(array, k, objArrayGet(array, k - 1));
    }
    objArraySet(array, loc, object);
    return 0;
}

CodResult objArrayExtendElement(ObjectArray* src, ObjectArray* dst)
{
    CodUint32 n = src->count;  // src may be dst: copy what was there at the start
    for (CodUint32 i = 0; i < n; i++) {
        if (objArrayAdd(dst, objArrayGet(src, i)) != 0) {
            return -1;
        }
    }
    return 0;
}

// No new array is made: the result is one of the inputs, extended in place with the items of the
// other, which stays unchanged. If one input is null the other is returned as it is, and two nulls
// give null.
CodResult objArrayFastConcat(ObjectArray* array1, ObjectArray* array2, ObjectArray** result)
{
    if (array1 == nullptr || array2 == nullptr) {
        *result = array1 == nullptr ? array2 : array1;
        return 0;
    }
    // The shorter array is appended to the longer to copy less, so array1's items do not always
    // come first: with counts 2 and 5 the result is array2, with array1's items at indexes 5 and
    // 6. Equal counts keep array1.
    if (array1->count < array2->count) {
        *result = array2;
        return objArrayExtendElement(array1, array2);
    }
    *result = array1;
    return objArrayExtendElement(array2, array1);
}

// Keeps the order by moving each later item down one slot, so the cost grows with the distance to
// the end. An id out of range is ignored, and the removed object is not freed.
void objArrayDelete(ObjectArray* array, CodUint32 id)
{
    if (id >= array->count) {
        return;
    }
    for (CodUint32 i = id + 1; i < array->count; i++) {
        objArraySet(array, i - 1, objArrayGet(array, i));
    }
    array->count--;
    // After the shift the last item stands in two slots; the one beyond the new count is cleared.
    objArraySet(array, array->count, nullptr);
}

// Constant time, but the order changes: deleting index 1 from A, B, C, D leaves A, D, C. Use
// objArrayDelete where order matters.
void objArrayFastDelete(ObjectArray* array, CodUint32 id)
{
    if (id >= array->count) {
        return;
    }
    CodUint32 last = array->count - 1;
    if (id != last) {
        objArraySwap(array, id, last);
    }
    objArraySet(array, last, nullptr);
    array->count = last;
}

// Removes the half-open range from `from` up to but excluding `to`; the caller must ensure from <=
// to <= count. With 6 items, removing 1 to 3 moves items 3, 4 and 5 to 1, 2 and 3 and leaves a
// count of 4. Slots past the new count keep their old pointers.
void objArrayRemove(ObjectArray* array, CodUint32 from, CodUint32 to)
{
    if (to == array->count) {
        array->count = from;
        return;
    }
    for (CodUint32 i = to; i < array->count; i++) {
        objArraySet(array, from + (i - to), objArrayGet(array, i));
    }
    array->count = from + array->count - to;
}

// Compacts in one pass and keeps the order of the survivors. Items before start are not examined,
// and removed objects are not freed here.
void objArrayRemoveBy(ObjectArray* array, CodUint32 start, CodPointer context, IsObjRemovable isObjRemovable)
{
    if (start >= array->count) {
        return;
    }
    CodUint32 w = start;
    for (CodUint32 i = start; i < array->count; i++) {
        CodPointer object = objArrayGet(array, i);
        // The callback gets the index the object had before the call, not the one it moves to; w
        // never passes i, so unread slots are still intact.
        if (isObjRemovable(context, object, i)) {
            continue;
        }
        if (w != i) {
            objArraySet(array, w, object);
        }
        w++;
    }
    array->count = w;
}

// Each item is compared only with the last one kept, so equal items must be adjacent, as after
// objArraySort with the same comparison. The first of each run survives.
void objArrayDedup(ObjectArray* array, CodPointer ctx, ObjCompare cmp)
{
    if (array->count < 2) {
        return;
    }
    // Without an owner the objects are heap blocks of the array's user: a dropped duplicate is
    // freed, except when it is the very object kept, and a second copy of the one just freed is
    // dropped without being compared (it is gone), never freed twice.
    bool freeDropped = array->owner == nullptr;
    CodPointer lastFreed = nullptr;
    CodUint32 k = 0;
    for (CodUint32 i = 1; i < array->count; i++) {
        CodPointer candidate = objArrayGet(array, i);
        CodPointer kept = objArrayGet(array, k);
        if (lastFreed != nullptr && candidate == lastFreed) {
            continue;
        }
        // For a1, a2, b1 the second equals the kept a1 and is dropped; b1 differs, so k becomes 1,
        // b1 moves from index 2 to 1 and the count ends as 2.
        if (cmp(ctx, kept, candidate) != 0) {
            k++;
            if (k != i) {
                objArraySet(array, k, candidate);
            }
        } else if (freeDropped && candidate != kept) {
            codSysFree(candidate);
            lastFreed = candidate;
        }
    }
    array->count = k + 1;
}

// Swaps from both ends inwards. With 5 items it swaps 0 with 4 and 1 with 3, and the middle one
// stays.
void objArraryReverse(ObjectArray* array)
{
    for (CodUint32 i = 0; i < array->count / 2; i++) {
        objArraySwap(array, i, array->count - 1 - i);
    }
}

// Takes the last item as pivot and returns its final index. During the scan, low to i are less
// than the pivot and i + 1 to j - 1 are not. For 3, 1, 2 the pivot is 2: 1 swaps with 3, then the
// pivot swaps with 3, giving 1, 2, 3 and index 1. The indexes are signed because i starts at -1
// when low is 0.
CodInt64 objSortPartition(ObjectArray* array, CodPointer ctx, ObjCompare cmp, CodInt64 low, CodInt64 high)
{
    CodPointer pivot = objArrayGet(array, static_cast<CodUint32>(high));
    CodInt64 i = low - 1;
    for (CodInt64 j = low; j < high; j++) {
        if (cmp(ctx, objArrayGet(array, static_cast<CodUint32>(j)), pivot) < 0) {
            i++;
            objArraySwap(array, static_cast<CodUint32>(i), static_cast<CodUint32>(j));
        }
    }
    objArraySwap(array, static_cast<CodUint32>(i + 1), static_cast<CodUint32>(high));
    return i + 1;
}

// Quicksort with an explicit stack of ranges instead of recursion, so a bad split cannot exhaust
// the call stack. Equal items may change their relative order. The only failure is running out of
// memory for the stack, before any item has moved.
CodResult objArraySort(ObjectArray* array, CodPointer ctx, ObjCompare cmp)
{
    if (array->count < 2) {
        return 0;
    }
    struct Range {
        CodInt64 low;
        CodInt64 high;
    };
    static_assert(sizeof(Range) == 16, "range stack entries are 16 bytes");
    // One entry per item is ample: pending ranges never overlap and each covers at least two
    // items. The product is taken in 64 bits because 268435456 items times 16 bytes would already
    // wrap to 0 in 32.
    CodUint64 bytes = static_cast<CodUint64>(array->count) * sizeof(Range);
    CodPointer stackMem = nullptr;
    bool fromSystem = false;
    // The error state is noted so that, if the owner's allocator fails and the heap then succeeds,
    // only an error raised by that attempt is cleared and one that stood before the sort is kept.
    CodUint32 depthBefore = codGetErrorStackDepth();
    CodError codeBefore = codGetErrorCode();
    // The owner's allocator takes 32-bit sizes; a larger stack goes straight to the heap.
    if (bytes > UINT32_MAX || array->allocMem(array->owner, static_cast<CodUint32>(bytes), &stackMem) != 0) {
        if (codGetErrorStackDepth() != depthBefore || codGetErrorCode() != codeBefore) {
            codCleanCurError();
        }
        depthBefore = codGetErrorStackDepth();
        codeBefore = codGetErrorCode();
        if (codSysAlloc(bytes, &stackMem) != 0) {
            if (codGetErrorStackDepth() != depthBefore || codGetErrorCode() != codeBefore) {
                codCleanCurError();
            }
            COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "system memory",
                      static_cast<long>(bytes));
            return -1;
        }
        // Remembered because the stack must go back to where it came from, not to the owner's
        // freeMem.
        fromSystem = true;
    }
    auto* stack = static_cast<Range*>(stackMem);
    CodInt64 top = 0;
    stack[0] = Range{0, static_cast<CodInt64>(array->count) - 1};
    while (top >= 0) {
        Range r = stack[top];
        CodInt64 p = objSortPartition(array, ctx, cmp, r.low, r.high);
        bool leftSorts = p - 1 > r.low;   // at least 2 items left of the pivot
        bool rightSorts = r.high > p + 1; // at least 2 items right of it
        // The finished range's entry is reused for the left part and the right part goes on top,
        // so the right is sorted first. Parts with fewer than two items are dropped: for 0 to 4
        // with p = 1, only 2 to 4 remains.
        if (leftSorts) {
            stack[top] = Range{r.low, p - 1};
            if (rightSorts) {
                stack[++top] = Range{p + 1, r.high};
            }
        } else if (rightSorts) {
            stack[top] = Range{p + 1, r.high};
        } else {
            top--;
        }
    }
    // Without an owner the array allocates from the heap (codSysAllocCb): nobody else would free
    // the stack.
    if (fromSystem || (array->freeMem == nullptr && array->owner == nullptr)) {
        codSysFree(stackMem);
    } else if (array->freeMem != nullptr) {
        // With an owner but no freeMem neither branch runs, and the stack stays in the owner's
        // memory.
        array->freeMem(array->owner, stackMem);
    }
    return 0;
}

// With an owner this does nothing, since the blocks are the owner's to release. Without one they
// are freed as heap blocks, so allocMem must have taken them from there. The fields are not reset:
// initialise the record afresh before using it again.
void objArrayDestroy(ObjectArray* array)
{
    if (array->owner != nullptr) {
        return;
    }
    releaseStorage(array, [](CodPointer block) { codSysFree(block); });
}

// Unlike objArrayDestroy, this releases the blocks even when the array has an owner.
void objArrayDestroyWithCb(ObjectArray* array)
{
    releaseStorage(array, [array](CodPointer block) { objArrayFreeWithCb(array, block); });
}

void objArrayFreeWithCb(ObjectArray* array, CodPointer ptr)
{
    if (array->freeMem != nullptr) {
        array->freeMem(array->owner, ptr);
    } else {
        codSysFree(ptr);
    }
}

/* ---- DynamicArray ---- */

namespace {

/* The context hands out 32-bit sizes: anything larger, or negative, is refused, not wrapped. */
CodResult dynamicBytes(CodInt64 elements, CodInt32 elSize, CodUint32* bytes)
{
    CodInt64 total = 0;
    // total is tested only together with the overflow flag, because a product that overflowed has
    // wrapped. The INT32_MAX limit on elements protects the 32-bit capacity: 2147483648 one-byte
    // elements would fit the byte limit but not that field.
    bool overflow = __builtin_mul_overflow(elements, static_cast<CodInt64>(elSize), &total);
    if (overflow || elements < 0 || elSize < 0 || total > static_cast<CodInt64>(UINT32_MAX) ||
        elements > INT32_MAX) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "dynamic array",
                  static_cast<long>(total));
        return -1;
    }
    *bytes = static_cast<CodUint32>(total);
    return 0;
}

}  // namespace

CodResult dynamicArrayCreate(MemoryContext* memCtx, CodInt32 capacity, CodInt32 elSize, DynamicArray* array)
{
    CodUint32 bytes;
    if (dynamicBytes(capacity, elSize, &bytes) != 0) {
        return -1;
    }
    CodChar* els;
    if (mctxAlloc(memCtx, bytes, &els) != 0) {
        guardErrorCode();
        return -1;
    }
    // The record is filled in only after the allocation succeeded, so on failure it stays as it
    // was.
    array->capacity = capacity;
    array->len = 0;
    array->elSize = elSize;
    array->memCtx = memCtx;
    array->els = els;
    return 0;
}

// Copies elSize bytes from element into the array, so the caller's buffer can be reused
// afterwards.
CodResult dynamicArrayPush(DynamicArray* array, const void* element)
{
    if (array->len >= array->capacity) {
        // Doubling 0 would stay 0 and write past the block: grow to one element at least.
        CodInt64 grown = array->capacity <= 0 ? 1 : static_cast<CodInt64>(array->capacity) * 2;
        CodUint32 bytes;
        if (dynamicBytes(grown, array->elSize, &bytes) != 0) {
            return -1;
        }
        CodChar* els;
        if (mctxAlloc(array->memCtx, bytes, &els) != 0) {
            guardErrorCode();
            return -1;
        }
        if (array->len > 0) {
            memcpy(els, array->els, static_cast<size_t>(array->len) * static_cast<size_t>(array->elSize));
        }
        // The old block is not freed here but left to the memory context, and addresses taken from
        // els before the growth do not see later changes. Until this point a failure leaves the
        // array unchanged.
        array->els = els;
        array->capacity = static_cast<CodInt32>(grown);
    }
    memcpy(array->els + static_cast<size_t>(array->len) * static_cast<size_t>(array->elSize), element,
           static_cast<size_t>(array->elSize));
    array->len++;
    return 0;
}

// Copies the last element out, so element needs room for elSize bytes. On an empty array it
// returns false and leaves element untouched. The capacity does not shrink, so a push after a pop
// needs no allocation.
CodBool dynamicArrayPop(DynamicArray* array, void* element)
{
    if (array->len <= 0) {
        return COD_FALSE;
    }
    array->len--;
    memcpy(element, array->els + static_cast<size_t>(array->len) * static_cast<size_t>(array->elSize),
           static_cast<size_t>(array->elSize));
    return COD_TRUE;
}
