/*
 * oxi_native_list.cpp
 *    NativeList: small unsigned integers packed into pointer slots.
 */
#include "collection/oxi_native_list.h"

#include <cstring>

const CodUint32 gNativeListItemSizes[__NATIVE_LIST_TYPE_COUNT__] = {1, 2, 4, 8};

namespace {

inline bool nativeSize(CodUint32 itemSize)
{
    return itemSize == 1 || itemSize == 2 || itemSize == 4 || itemSize == 8;
}

CodResult raiseNotNative()
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "native list none native");
    return -1;
}

inline CodUint32 itemSizeOf(NativeListType type)
{
    // The unsigned cast turns a negative type into a large number, so one comparison refuses it
    // too. The resulting size 0 then fails nativeSize in the later operations.
    return static_cast<CodUint32>(type) < __NATIVE_LIST_TYPE_COUNT__ ? gNativeListItemSizes[type] : 0;
}

CodPointer itemAddr(NativeList* list, CodUint32 id)
{
    // With 2-byte items perSlot is 4, so item 5 lies in slot 5 / 4 = 1 at byte 2 * (5 % 4) = 2. A
    // size of 0 would divide by zero, which is why callers test nativeSize first.
    CodUint32 perSlot = static_cast<CodUint32>(sizeof(CodPointer)) / list->itemSize;
    auto* slot = reinterpret_cast<CodUint8*>(objArrayItemAddr(&list->array, id / perSlot));
    return slot + list->itemSize * (id % perSlot);
}

}  // namespace

void nativeListInit(AllocMem allocMem, CodPointer owner, NativeListType type, NativeList* list)
{
    objArrayInit(&list->array, allocMem, owner);
    list->itemSize = itemSizeOf(type);
}

CodResult nativeListCreate(AllocMem allocMem, CodPointer owner, NativeListType type, NativeList** list)
{
    return listCreate(allocMem, owner, itemSizeOf(type), list);
}

CodResult nativeListNew(NativeList* list, CodPointer* item)
{
    if (!nativeSize(list->itemSize)) {
        return raiseNotNative();
    }
    CodUint32 perSlot = static_cast<CodUint32>(sizeof(CodPointer)) / list->itemSize;
    // A fresh slot reads 0 for the new item and the perSlot - 1 after it.
    if (list->count % perSlot == 0 && objArrayAdd(&list->array, nullptr) != 0) {
        return -1;
    }
    *item = itemAddr(list, list->count);
    // The count grows only once the slot exists, so a failed objArrayAdd leaves it unchanged.
    list->count++;
    return 0;
}

CodPointer nativeListGet(NativeList* list, CodUint32 id)
{
    return nativeSize(list->itemSize) ? itemAddr(list, id) : nullptr;
}

CodResult nativeListAdd(NativeList* list, CodUint32 id, const void* data)
{
    if (!nativeSize(list->itemSize)) {
        return raiseNotNative();
    }
    memcpy(itemAddr(list, id), data, list->itemSize);
    return 0;
}

void nativeListDestroy(NativeList* list)
{
    // The owner is read first, so the decision below does not depend on what objArrayDestroy
    // leaves in the array. A list with an owner keeps its record.
    CodPointer owner = list->array.owner;
    objArrayDestroy(&list->array);
    if (owner == nullptr) {
        codSysFree(list);
    }
}
