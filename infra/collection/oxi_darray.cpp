/*
 * oxi_darray.cpp
 *    CodDArray: contiguous fixed-size items growing by doubling.
 */
#include "collection/oxi_darray.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error/oxi_error_base.h"

namespace {

// Only codDArrayInit applies this default. A 0 stored later by codDArraySetInitCapacity stays 0,
// and reserveOne then makes a first block of one item.
constexpr CodUint32 kDefaultInitCapacity = 8;

CodResult raiseOutOfIndex(CodUint32 index, CodUint32 high)
{
    // The upper bound is the caller's choice: codDArrayPutItem passes count, since inserting right
    // at the end is legal, while codDArrayRemove passes count - 1.
    COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", index, 0u, high);
    return -1;
}

/*
 * The allocator interfaces take 32-bit sizes: a block that would pass 4 GiB (or a capacity that
 * would pass the 32-bit count) is refused here rather than wrapped into a small one.
 */
CodResult blockBytes(CodUint64 items, CodUint32 elementSize, CodUint32* bytes)
{
    CodUint64 total;
    // The product is formed in 64 bits so that the 32-bit limit can be tested on its true value.
    // The separate test on items matters when elementSize is 0: 4294967296 items then give a total
    // of 0, yet the count would not fit the capacity field.
    bool overflow = __builtin_mul_overflow(items, static_cast<CodUint64>(elementSize), &total);
    if (overflow || total > UINT32_MAX || items > UINT32_MAX) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "dynamic array",
                  overflow ? -1L : static_cast<long>(total));
        return -1;
    }
    *bytes = static_cast<CodUint32>(total);
    return 0;
}

/* Makes room for one more item; the array is unchanged on failure. */
CodResult reserveOne(CodDArray* array)
{
    if (array->count < array->capacity) {
        return 0;
    }
    CodMemAlloc* owner = array->owner;
    // A block of no items would be "full" for ever: the first block and every doubling hold one at least.
    CodUint64 items;
    // With initCapacity 8 and 24-byte items the first block takes 192 bytes. The ninth insertion
    // asks for 16 items, or 384 bytes.
    if (array->ptr == nullptr) {
        items = array->initCapacity == 0 ? 1 : array->initCapacity;
    } else {
        items = array->capacity == 0 ? 1 : static_cast<CodUint64>(array->capacity) * 2;
    }
    CodUint32 bytes;
    if (blockBytes(items, array->elementSize, &bytes) != 0) {
        return -1;
    }
    CodPointer block = array->ptr;
    // The extend call needs the old size as well as the new one. The 32-bit product of capacity
    // and elementSize cannot wrap, because blockBytes accepted the same product when that block
    // was made, provided elementSize has not changed since.
    if (array->ptr == nullptr) {
        if (owner->alloc(owner, bytes, &block) != 0) {
            guardErrorCode();
            return -1;
        }
    } else if (codMemExtend(owner, &block, array->capacity * array->elementSize, bytes, COD_TRUE) != 0) {
        guardErrorCode();
        return -1;
    }
    // The fields change only after the allocator has succeeded, which is what keeps the old block
    // and its items usable after a failure.
    array->ptr = static_cast<CodUint8*>(block);
    array->capacity = static_cast<CodUint32>(items);
    return 0;
}

inline CodUint8* itemAt(const CodDArray* array, CodUint32 index)
{
    // There is no range check here, so callers compare index with count first. codDArrayNewItem
    // passes count itself, which is in range only because reserveOne has just made room.
    return array->ptr + static_cast<size_t>(index) * array->elementSize;
}

}  // namespace

void codDArrayInit(CodDArray* array, CodUint32 elementSize, CodMemAlloc* owner, CodUint32 initCapacity)
{
    array->owner = owner;
    array->ptr = nullptr;
    array->elementSize = elementSize;
    array->initCapacity = initCapacity == 0 ? kDefaultInitCapacity : initCapacity;
    array->capacity = 0;
    array->count = 0;
}

void codDArraySetInitCapacity(CodDArray* array, CodUint32 initCapacity)
{
    array->initCapacity = initCapacity;
}

CodResult codDArrayNewItem(CodDArray* array, void** item)
{
    // Growth comes before the address is computed, since it may move the block and leave an
    // earlier address stale.
    if (reserveOne(array) != 0) {
        *item = nullptr;
        return -1;
    }
    *item = itemAt(array, array->count);
    array->count++;
    return 0;
}

CodResult codDArrayPushBackItem(CodDArray* array, const void* item)
{
    void* slot;
    if (codDArrayNewItem(array, &slot) != 0) {
        return -1;
    }
    // The copy happens after a possible growth, so item must not point into this array's own
    // block: the block may have moved by now.
    memcpy(slot, item, array->elementSize);
    return 0;
}

CodResult codDArrayPutItem(CodDArray* array, const void* item, CodUint32 index)
{
    if (index > array->count) {
        return raiseOutOfIndex(index, array->count);
    }
    if (index == array->count) {
        return codDArrayPushBackItem(array, item);
    }
    // This call only gains room for one item and raises count; the address it returns is not used.
    // The gap is opened below.
    void* last;
    if (codDArrayNewItem(array, &last) != 0) {
        return -1;
    }
    // The address is taken after the growth. With 5 items and index 2, count is now 6, so 6 - 1 -
    // 2 = 3 items move from slots 2 to 4 into slots 3 to 5. The ranges overlap, hence memmove. As
    // the shift precedes the copy, item must lie outside the array.
    CodUint8* at = itemAt(array, index);
    memmove(at + array->elementSize, at, static_cast<size_t>(array->count - 1 - index) * array->elementSize);
    memcpy(at, item, array->elementSize);
    return 0;
}

CodResult codDArrayRemove(CodDArray* array, CodUint32 index)
{
    if (index >= array->count) {
        return raiseOutOfIndex(index, array->count - 1);
    }
    // Removing the last item needs no move. With 5 items and index 1, the 3 items behind it move
    // down one slot. The block never shrinks, and whatever the removed item points to is not
    // released.
    if (index + 1 < array->count) {
        CodUint8* at = itemAt(array, index);
        memmove(at, at + array->elementSize, static_cast<size_t>(array->count - 1 - index) * array->elementSize);
    }
    array->count--;
    return 0;
}

CodUint8* codDArrayAt(const CodDArray* array, CodUint32 index)
{
    return index < array->count ? itemAt(array, index) : nullptr;
}

CodUint32 codDArrayCount(const CodDArray* array)
{
    return array->count;
}

CodUint32 codDArrayLastItemId(const CodDArray* array)
{
    return array->count - 1;
}

CodResult codDArrayItemIndex(const CodDArray* array, const void* item, CodUint32* index)
{
    // The test is made on byte distances from the first item; the reported index derives from it.
    auto first = reinterpret_cast<uintptr_t>(array->ptr);
    auto at = reinterpret_cast<uintptr_t>(item);
    CodUint32 derived = UINT32_MAX;
    // UINT32_MAX stays as the reported index when none can be derived. The elementSize test also
    // prevents a division by zero.
    if (array->ptr != nullptr && at >= first && array->elementSize != 0) {
        // The division rounds down, so an address inside an item yields that item's index: with
        // 24-byte items a distance of 30 bytes gives 1.
        CodUint64 idx = (at - first) / array->elementSize;
        derived = idx > UINT32_MAX ? UINT32_MAX : static_cast<CodUint32>(idx);
    }
    // The count and null tests must come first, because itemAt with count - 1 has no meaning for
    // an empty array. The upper limit is the start of the last item, so an address further inside
    // that item is refused.
    if (array->count == 0 || array->ptr == nullptr || at < first ||
        at > reinterpret_cast<uintptr_t>(itemAt(array, array->count - 1))) {
        return raiseOutOfIndex(derived, array->count - 1);
    }
    *index = derived;
    return 0;
}

void* codDArraySearchItem(const CodDArray* array, const void* key, CodDArrayCompareProc compare)
{
    if (array->count == 0) {
        return nullptr;  // bsearch must not see a null base
    }
    // The compare callback gets key as its first argument and an item as its second, and must
    // follow the order the array was sorted in. Among equal items, which one is found is
    // unspecified.
    return bsearch(key, array->ptr, array->count, array->elementSize, compare);
}

void codDArrayQuickSort(CodDArray* array, CodDArrayCompareProc compare)
{
    if (array->count < 2) {
        return;
    }
    // Items change slots, so indexes and item addresses saved earlier may now refer to other
    // items. The relative order of equal items is unspecified.
    qsort(array->ptr, array->count, array->elementSize, compare);
}

void codDArrayTruncate(CodDArray* array)
{
    // No release callback runs, so anything the items own must be released beforehand.
    array->count = 0;
}

void codDArrayMove(CodDArray* dest, CodDArray* src)
{
    *dest = *src;
    *src = CodDArray{nullptr, nullptr, 0, 0, 0, 0};
}

CodMemAlloc* codDArrayGetOwner(const CodDArray* array)
{
    return array->owner;
}

void codDArrayRelease(CodDArray* array)
{
    // An array emptied by codDArrayMove has a null ptr and owner, so releasing it frees nothing
    // and the block is freed once, through the destination.
    if (array->ptr != nullptr && array->owner != nullptr) {
        codMemFree(array->owner, array->ptr);
    }
    array->ptr = nullptr;
    // With elementSize cleared, the array needs codDArrayInit again before it can take new items.
    array->elementSize = 0;
    array->capacity = 0;
    array->count = 0;
}

void codDArrayReleaseWithAllItems(CodDArray* array, CodDArrayReleaseItemProc releaseItemProc)
{
    // The callback receives the address of the slot, not a pointer stored in it. It may free what
    // the item refers to but not the address itself, which lies inside the block freed afterwards.
    for (CodUint32 i = 0; i < array->count; i++) {
        releaseItemProc(itemAt(array, i));
    }
    codDArrayRelease(array);
}

void codDArrayReleaseWithAllItemsAndCtx(CodDArray* array, CodDArrayReleaseItemWithCtxProc releaseItemProc, void* ctx)
{
    // The items go first, while the block still exists; ctx is handed unchanged to each call.
    for (CodUint32 i = 0; i < array->count; i++) {
        releaseItemProc(itemAt(array, i), ctx);
    }
    codDArrayRelease(array);
}
