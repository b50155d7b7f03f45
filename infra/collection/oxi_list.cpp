/*
 * oxi_list.cpp
 *    List: owning lists of fixed-size items over an ObjectArray.
 */
#include "collection/oxi_list.h"

#include <cstring>

namespace {

// Allocates and zeroes the record and sets itemSize, but leaves the array uninitialised: each
// caller must follow with one of the objArrayInit variants. On failure *list is not written.
CodResult createList(AllocMem allocMem, CodPointer owner, CodUint32 itemSize, List** list)
{
    CodPointer record = nullptr;
    if (allocMem(owner, sizeof(List), &record) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(record, 0, sizeof(List));
    *list = static_cast<List*>(record);
    (*list)->itemSize = itemSize;
    return 0;
}

// Uses the array's own allocMem and owner, so items come from the same source as the list record.
CodResult allocItem(List* list, CodPointer* item)
{
    if (list->array.allocMem(list->array.owner, list->itemSize, item) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

/* Without an owner the items are the list's, on the heap. */
void freeOwnItems(List* list, CodUint32 from)
{
    if (list->array.owner != nullptr) {
        return;
    }
    // The pointers are read from the array up to the old count, so callers run this before they
    // remove slots or lower count.
    for (CodUint32 i = from; i < list->count; i++) {
        codSysFree(objArrayGet(&list->array, i));
    }
}

}  // namespace

CodResult listCreate(AllocMem allocMem, CodPointer owner, CodUint32 itemSize, List** list)
{
    if (createList(allocMem, owner, itemSize, list) != 0) {
        return -1;
    }
    objArrayInit(&(*list)->array, allocMem, owner);
    return 0;
}

// freeMem is kept in the array, where listNewWithCb and listDestroyWithCb later reach it through
// objArrayFreeWithCb.
CodResult listCreateWithCb(AllocMem allocMem, FreeMem freeMem, CodPointer owner, CodUint32 itemSize, List** list)
{
    if (createList(allocMem, owner, itemSize, list) != 0) {
        return -1;
    }
    objArrayInitWithCb(&(*list)->array, allocMem, freeMem, owner);
    return 0;
}

CodResult listCreate2(AllocMem allocMem, CodPointer owner, CodUint16 extent, CodUint32 itemSize, List** list)
{
    if (createList(allocMem, owner, itemSize, list) != 0) {
        return -1;
    }
    objArrayInitByExtent(&(*list)->array, allocMem, owner, extent);
    return 0;
}

CodResult listCreate2WithCb(AllocMem allocMem, FreeMem freeMem, CodPointer owner, CodUint16 extent,
                            CodUint32 itemSize, List** list)
{
    if (createList(allocMem, owner, itemSize, list) != 0) {
        return -1;
    }
    objArrayInitByExtentWithCb(&(*list)->array, allocMem, freeMem, owner, extent);
    return 0;
}

// Allocates first and appends second; *item and count change only once both have succeeded, which
// keeps count equal to the array's count.
CodResult listNew(List* list, CodPointer* item)
{
    CodPointer fresh;
    if (allocItem(list, &fresh) != 0) {
        return -1;
    }
    if (objArrayAdd(&list->array, fresh) != 0) {
        // The item never reached the array, so nothing else would free it. With an owner it is
        // left to the owner; without one allocMem must give memory that codSysFree accepts.
        if (list->array.owner == nullptr) {
            codSysFree(fresh);
        }
        return -1;
    }
    *item = fresh;
    list->count++;
    return 0;
}

CodResult listNewWithCb(List* list, CodPointer* item)
{
    CodPointer fresh;
    if (allocItem(list, &fresh) != 0) {
        return -1;
    }
    if (objArrayAdd(&list->array, fresh) != 0) {
        objArrayFreeWithCb(&list->array, fresh);
        return -1;
    }
    *item = fresh;
    list->count++;
    return 0;
}

// Without an owner the list takes the pointer over: listTruncate, listTrim and listDestroy will
// pass it to codSysFree. On failure it remains the caller's.
CodResult listInsert(List* list, CodPointer object)
{
    if (objArrayAdd(&list->array, object) != 0) {
        return -1;
    }
    list->count++;
    return 0;
}

CodPointer listGet2(List* list, CodUint32 id)
{
    return listGet(list, id);
}

CodBool listIsEmpty(const List* list)
{
    return list->count == 0;
}

// Frees before removing, since the item pointers are found only through the slots. The record and
// the array stay usable for new items.
void listTruncate(List* list)
{
    freeOwnItems(list, 0);
    objArrayRemove(&list->array, 0, list->count);
    list->count = 0;
}

// With count 5 and from 3, items 3 and 4 go and count becomes 3; items 0 to 2 keep their index and
// address.
void listTrim(List* list, CodUint32 from)
{
    if (list->count <= from) {
        return;
    }
    freeOwnItems(list, from);
    objArrayRemove(&list->array, from, list->count);
    list->count = from;
}

// A linear scan that reads 8 bytes from each item, so itemSize must be at least 8. The memcpy
// spares the items any alignment demand.
CodBool isListHasUint64Value(List* list, CodUint64 value)
{
    for (CodUint32 i = 0; i < list->count; i++) {
        CodUint64 item;
        memcpy(&item, objArrayGet(&list->array, i), sizeof(item));
        if (item == value) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

// The order matters: items are reached through the slot storage, and the array is embedded in the
// record, so the record is freed last.
void listDestroy(List* list)
{
    if (list->array.owner != nullptr) {
        return;
    }
    freeOwnItems(list, 0);
    objArrayDestroy(&list->array);
    codSysFree(list);
}

// Unlike listDestroy this also frees when there is an owner, passing each item to
// objArrayFreeWithCb while the slots still exist.
void listDestroyWithCb(List* list)
{
    for (CodUint32 i = 0; i < list->count; i++) {
        objArrayFreeWithCb(&list->array, objArrayGet(&list->array, i));
    }
    objArrayDestroyWithCb(&list->array);
    // The record goes last, through the callback the array still carries.
    objArrayFreeWithCb(&list->array, list);
}
