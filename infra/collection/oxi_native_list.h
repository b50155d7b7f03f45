/*
 * oxi_native_list.h
 *    NativeList: a List whose items are unsigned integers of 1, 2, 4 or 8 bytes packed into the
 *    array's pointer slots, 8 / itemSize of them per slot, with no allocation per item.
 *
 * Item i lives in slot i / (8 / itemSize) at byte offset itemSize * (i mod (8 / itemSize)). count
 * is the number of packed items; the array's count is the number of slots in use.
 */
#ifndef OXI_NATIVE_LIST_H
#define OXI_NATIVE_LIST_H

#include "oxi_types.h"
#include "collection/oxi_list.h"

COD_EXTERN_C_BEGIN

typedef List NativeList;

typedef enum EnNativeListType {
    NATIVE_LIST_UINT8 = 0,
    NATIVE_LIST_UINT16 = 1,
    NATIVE_LIST_UINT32 = 2,
    NATIVE_LIST_UINT64 = 3,
    __NATIVE_LIST_TYPE_COUNT__ = 4,
} NativeListType;

/* Item size of each type: 1, 2, 4, 8. */
OXI_EXPORT extern const CodUint32 gNativeListItemSizes[__NATIVE_LIST_TYPE_COUNT__];

/* Initialises a zero-filled record (an unknown type leaves an item size the operations refuse). */
OXI_EXPORT void nativeListInit(AllocMem allocMem, CodPointer owner, NativeListType type, NativeList* list);
OXI_EXPORT CodResult nativeListCreate(AllocMem allocMem, CodPointer owner, NativeListType type, NativeList** list);
/* Makes room for one more item (reading 0) and returns its address; error 4 for a bad item size. */
OXI_EXPORT CodResult nativeListNew(NativeList* list, CodPointer* item);
/* Address of item id (no check against count); null for a bad item size. */
OXI_EXPORT CodPointer nativeListGet(NativeList* list, CodUint32 id);
/* Copies itemSize bytes of data into existing item id; error 4 for a bad item size. */
OXI_EXPORT CodResult nativeListAdd(NativeList* list, CodUint32 id, const void* data);
/* Frees the slot storage (objArrayDestroy); without an owner also the record. */
OXI_EXPORT void nativeListDestroy(NativeList* list);

COD_EXTERN_C_END

#endif /* OXI_NATIVE_LIST_H */
