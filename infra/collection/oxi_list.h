/*
 * oxi_list.h
 *    List: an owning list of fixed-size items, each allocated on its own and reached by index.
 *
 * The item pointers are kept in an ObjectArray, whose owner and callbacks are the list's, so an
 * item never moves until it is deleted or the list released. count always equals the array's
 * count. Without an owner the list owns its items and its own record (system allocator); with one
 * everything belongs to the owner. No lock.
 */
#ifndef OXI_LIST_H
#define OXI_LIST_H

#include "oxi_types.h"
#include "collection/oxi_array.h"

COD_EXTERN_C_BEGIN

typedef struct StList {
    ObjectArray array;
    CodUint32 count;
    CodUint32 itemSize;
} List;

/* Allocates the record through allocMem(owner, ...) and initialises it (extent 32). */
OXI_EXPORT CodResult listCreate(AllocMem allocMem, CodPointer owner, CodUint32 itemSize, List** list);
OXI_EXPORT CodResult listCreateWithCb(AllocMem allocMem, FreeMem freeMem, CodPointer owner, CodUint32 itemSize,
                                      List** list);
/* The same with the array's extent as given. */
OXI_EXPORT CodResult listCreate2(AllocMem allocMem, CodPointer owner, CodUint16 extent, CodUint32 itemSize,
                                 List** list);
OXI_EXPORT CodResult listCreate2WithCb(AllocMem allocMem, FreeMem freeMem, CodPointer owner, CodUint16 extent,
                                       CodUint32 itemSize, List** list);
/* Allocates an item of itemSize (contents as the allocator leaves them) and appends it. */
OXI_EXPORT CodResult listNew(List* list, CodPointer* item);
/* The same; an item whose append fails goes back through freeMem (or codSysFree). */
OXI_EXPORT CodResult listNewWithCb(List* list, CodPointer* item);
/* Appends a pointer the list did not allocate. */
OXI_EXPORT CodResult listInsert(List* list, CodPointer object);
/* The item, or null when id >= count. */
OXI_EXPORT CodPointer listGet2(List* list, CodUint32 id);
OXI_EXPORT CodBool listIsEmpty(const List* list);
/* Removes every item; without an owner frees them with codSysFree. */
OXI_EXPORT void listTruncate(List* list);
/* Removes items from on; without an owner frees them. Nothing when count <= from. */
OXI_EXPORT void listTrim(List* list, CodUint32 from);
/* True when some 8-byte item equals value. */
OXI_EXPORT CodBool isListHasUint64Value(List* list, CodUint64 value);
/* Without an owner frees the items, the slot storage and the record; with one frees nothing. */
OXI_EXPORT void listDestroy(List* list);
/* Frees items, slot storage and record through freeMem(owner, ...), or codSysFree without freeMem. */
OXI_EXPORT void listDestroyWithCb(List* list);

static inline CodPointer listGet(List* list, CodUint32 id)
{
    return id < list->count ? objArrayGet(&list->array, id) : NULL;
}

/* Removes item id (id < count) without freeing it. */
static inline void listDelete(List* list, CodUint32 id)
{
    objArrayDelete(&list->array, id);
    list->count--;
}

COD_EXTERN_C_END

#endif /* OXI_LIST_H */
