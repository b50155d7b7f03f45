/*
 * oxi_darray.h
 *    CodDArray: a contiguous array of fixed-size items, copied in by value, growing by doubling
 *    through a CodMemAlloc.
 *
 * Items 0 to count - 1 lie side by side at ptr, so the block can be sorted with qsort and searched
 * with bsearch in place. A growth may move the block: item addresses are valid only until the next
 * insertion. The array owns its block; what the items point to is the caller's. No lock.
 */
#ifndef OXI_DARRAY_H
#define OXI_DARRAY_H

#include "oxi_types.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

/* Every allocator call passes owner as its own owner; ptr is null before the first item. */
typedef struct StCodDArray {
    CodMemAlloc* owner;
    CodUint8* ptr;
    CodUint32 elementSize;
    CodUint32 initCapacity;
    CodUint32 capacity;
    CodUint32 count;
} CodDArray;

typedef CodInt32 (*CodDArrayCompareProc)(const void* a, const void* b);
typedef void (*CodDArrayReleaseItemProc)(void* item);
typedef void (*CodDArrayReleaseItemWithCtxProc)(void* item, void* ctx);

/* An empty array without a block; an initCapacity of 0 becomes 8. */
OXI_EXPORT void codDArrayInit(CodDArray* array, CodUint32 elementSize, CodMemAlloc* owner, CodUint32 initCapacity);
/* Items in the first block; meant before the first item. */
OXI_EXPORT void codDArraySetInitCapacity(CodDArray* array, CodUint32 initCapacity);
/* Reserves one item at the end (contents undefined); -1 with *item null when the block cannot grow. */
OXI_EXPORT CodResult codDArrayNewItem(CodDArray* array, void** item);
/* Appends a copy of elementSize bytes; -1 when the block cannot grow. */
OXI_EXPORT CodResult codDArrayPushBackItem(CodDArray* array, const void* item);
/* Inserts a copy at index 0..count; error 212 above count. */
OXI_EXPORT CodResult codDArrayPutItem(CodDArray* array, const void* item, CodUint32 index);
/* Removes the item at index; error 212 at or past count. */
OXI_EXPORT CodResult codDArrayRemove(CodDArray* array, CodUint32 index);
/* Address of item index, null when index >= count. */
OXI_EXPORT CodUint8* codDArrayAt(const CodDArray* array, CodUint32 index);
OXI_EXPORT CodUint32 codDArrayCount(const CodDArray* array);
/* count - 1; 0xFFFFFFFF for an empty array. */
OXI_EXPORT CodUint32 codDArrayLastItemId(const CodDArray* array);
/* Index of the item at address item; error 212 when it is not one of the items. */
OXI_EXPORT CodResult codDArrayItemIndex(const CodDArray* array, const void* item, CodUint32* index);
/* Binary search of a sorted array; the found item or null. */
OXI_EXPORT void* codDArraySearchItem(const CodDArray* array, const void* key, CodDArrayCompareProc compare);
/* Sorts in place with qsort. */
OXI_EXPORT void codDArrayQuickSort(CodDArray* array, CodDArrayCompareProc compare);
/* count 0; the block is kept. */
OXI_EXPORT void codDArrayTruncate(CodDArray* array);
/* dest takes over src's fields (dest's own block is not freed); src is left empty. */
OXI_EXPORT void codDArrayMove(CodDArray* dest, CodDArray* src);
OXI_EXPORT CodMemAlloc* codDArrayGetOwner(const CodDArray* array);
/* Frees the block through the allocator's free; ptr null, sizes and count 0; owner and initCapacity stay. */
OXI_EXPORT void codDArrayRelease(CodDArray* array);
/* releaseItemProc on every item in index order, then codDArrayRelease. */
OXI_EXPORT void codDArrayReleaseWithAllItems(CodDArray* array, CodDArrayReleaseItemProc releaseItemProc);
OXI_EXPORT void codDArrayReleaseWithAllItemsAndCtx(CodDArray* array, CodDArrayReleaseItemWithCtxProc releaseItemProc,
                                                   void* ctx);

COD_EXTERN_C_END

#endif /* OXI_DARRAY_H */
