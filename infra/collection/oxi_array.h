/*
 * oxi_array.h
 *    ObjectArray: a growable array of object pointers whose slots never move; DynamicArray: a
 *    push/pop array of fixed-size elements in a memory context.
 *
 * An ObjectArray starts with four inline slots and then grows one piece at a time through five
 * layouts (E is extentSize, H = E / 2):
 *   INIT         initItems[4]                                    capacity 4
 *   HALF_EXTENT  halves[0] (H slots)                             capacity H
 *   ONE_EXTENT   halves[0], halves[1]                            capacity E
 *   GROUP        + group.extents: E extent entries, extentCount  capacity E + extentCount*E
 *                  of them allocated
 *   CHUNK        + chunk.groups: E groups, groupCount of them,   up to E + E^2 + E^3
 *                  the last holding extentCount extents
 * Slots 0 to E - 1 always live in the two halves. Only the first growth copies anything (the four
 * inline items), so a slot's address stays valid for the array's life. A removal never releases
 * storage; slots between count and capacity may hold stale pointers.
 *
 * Ownership: the items are the caller's. With an owner set the slot storage belongs to the owner
 * and objArrayDestroy frees nothing; without one it is freed with codSysFree, so such an array must
 * allocate with codSysAllocCb. No lock: one thread at a time, or under the caller's lock.
 */
#ifndef OXI_ARRAY_H
#define OXI_ARRAY_H

#include "oxi_types.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

#define OBJ_ARRAY_INIT_ITEMS 4
#define OBJ_ARRAY_DEFAULT_EXTENT 32
#define OBJ_ARRAY_MIN_EXTENT 32
#define OBJ_ARRAY_MAX_EXTENT 1024
#define OBJ_ARRAY_NOT_FOUND 0xFFFFFFFFu

typedef enum EnObjectArrayType {
    OBJ_ARRAY_INIT = 0,
    OBJ_ARRAY_HALF_EXTENT = 1,
    OBJ_ARRAY_ONE_EXTENT = 2,
    OBJ_ARRAY_GROUP = 3,
    OBJ_ARRAY_CHUNK = 4,
} ObjectArrayType;

typedef struct StObjArrayHalfExtent {
    CodPointer* items;
} ObjArrayHalfExtent;

typedef struct StObjArrayExtent {
    CodPointer* items;
} ObjArrayExtent;

typedef struct StObjArrayGroup {
    ObjArrayExtent* extents;
} ObjArrayGroup;

typedef struct StObjArrayChunk {
    ObjArrayGroup* groups;
} ObjArrayChunk;

/*
 * Invariants: count <= capacity; capacity only grows; the layout only moves forward. The pieces
 * are overlaid on the inline slots, which they replace on the first growth.
 */
typedef struct StObjectArray {
    CodPointer owner;
    AllocMem allocMem;
    FreeMem freeMem;
    CodUint32 count;
    CodUint32 capacity;
    CodUint8 type;
    CodUint8 reserved;
    CodUint16 extentSize;
    CodUint16 extentCount;
    CodUint16 groupCount;
    union {
        CodPointer initItems[OBJ_ARRAY_INIT_ITEMS];
        struct {
            ObjArrayHalfExtent halves[2];
            ObjArrayGroup group;
            ObjArrayChunk chunk;
        };
    };
} ObjectArray;

/* Negative when a sorts before b, 0 when equal, positive otherwise. */
typedef CodInt32 (*ObjCompare)(CodPointer ctx, CodPointer a, CodPointer b);
/* True when the object is to be removed; index is its position before any compaction. */
typedef CodBool (*IsObjRemovable)(CodPointer context, CodPointer object, CodUint32 index);
typedef CodBool (*ObjEqual)(CodPointer a, CodPointer b);

/* ---- initialisation and creation (init: the record must be zero-filled) ---- */

OXI_EXPORT void objArrayInit(ObjectArray* array, AllocMem allocMem, CodPointer owner);
/* The extent is stored as given; the layouts need at least 10 (growth is refused below). */
OXI_EXPORT void objArrayInitByExtent(ObjectArray* array, AllocMem allocMem, CodPointer owner, CodUint16 extent);
OXI_EXPORT void objArrayInitWithCb(ObjectArray* array, AllocMem allocMem, FreeMem freeMem, CodPointer owner);
OXI_EXPORT void objArrayInitByExtentWithCb(ObjectArray* array, AllocMem allocMem, FreeMem freeMem, CodPointer owner,
                                           CodUint16 extent);
/* Allocates the record through allocMem and initialises it (extent 32). */
OXI_EXPORT CodResult objArrayCreate(AllocMem allocMem, CodPointer owner, ObjectArray** array);
/* The same with the extent normalised: below 32 is 32, above 1024 is 1024, odd is rounded up. */
OXI_EXPORT CodResult objArrayCreateByExtent(AllocMem allocMem, CodPointer owner, CodUint16 extent,
                                            ObjectArray** array);
/* Allocates the record and its first half extent at once (HALF_EXTENT, capacity H). */
OXI_EXPORT CodResult objArrayCreateToHalfExtent(AllocMem allocMem, CodPointer owner, CodUint16 extents,
                                                ObjectArray** array);
OXI_EXPORT CodResult objArrayCreateWithCb(AllocMem allocMem, FreeMem freeMem, CodPointer owner,
                                          ObjectArray** array);

/* ---- slot access (no check against count) ---- */

static inline CodPointer* objArrayInitItemAddr(ObjectArray* array, CodUint32 id)
{
    return &array->initItems[id];
}

static inline CodPointer* objArrayHalfItemAddr(ObjectArray* array, CodUint32 id)
{
    return &array->halves[0].items[id];
}

/* ONE_EXTENT: the first H slots in halves[0], the rest in halves[1]. */
static inline CodPointer* objArrayExtentItemAddr(ObjectArray* array, CodUint32 id)
{
    CodUint32 half = (CodUint32)array->extentSize / 2;
    return id < half ? &array->halves[0].items[id] : &array->halves[1].items[id - half];
}

static inline CodPointer* objArrayGroupItemAddr(ObjectArray* array, CodUint32 id)
{
    CodUint32 e = array->extentSize;
    if (id < e) {
        return objArrayExtentItemAddr(array, id);
    }
    CodUint32 off = id - e;
    return &array->group.extents[off / e].items[off % e];
}

static inline CodPointer* objArrayChunkItemAddr(ObjectArray* array, CodUint32 id)
{
    CodUint32 e = array->extentSize;
    if (id < e) {
        return objArrayExtentItemAddr(array, id);
    }
    CodUint32 off = id - e;
    CodUint32 ext = off / e;
    if (ext < e) {
        return &array->group.extents[ext].items[off % e];
    }
    CodUint32 f = ext - e;
    return &array->chunk.groups[f / e].extents[f % e].items[off % e];
}

/* Address of slot id by layout; a layout code outside 0..4 is a fatal assertion. */
static inline CodPointer* objArrayItemAddr(ObjectArray* array, CodUint32 id)
{
    switch (array->type) {
        case OBJ_ARRAY_INIT:
            return objArrayInitItemAddr(array, id);
        case OBJ_ARRAY_HALF_EXTENT:
            return objArrayHalfItemAddr(array, id);
        case OBJ_ARRAY_ONE_EXTENT:
            return objArrayExtentItemAddr(array, id);
        case OBJ_ARRAY_GROUP:
            return objArrayGroupItemAddr(array, id);
        case OBJ_ARRAY_CHUNK:
            return objArrayChunkItemAddr(array, id);
        default:
            codFatalAssert(__FILE__, __LINE__, "object array type unexpected");
    }
}

static inline CodPointer objArrayGet(ObjectArray* array, CodUint32 id)
{
    return *objArrayItemAddr(array, id);
}

static inline void objArraySet(ObjectArray* array, CodUint32 id, CodPointer object)
{
    *objArrayItemAddr(array, id) = object;
}

static inline void objArraySwap(ObjectArray* array, CodUint32 thiz, CodUint32 that)
{
    CodPointer* a = objArrayItemAddr(array, thiz);
    CodPointer* b = objArrayItemAddr(array, that);
    CodPointer t = *a;
    *a = *b;
    *b = t;
}

static inline CodBool isObjectArrayEmpty(const ObjectArray* array)
{
    return array == NULL || array->count == 0;
}

/* Index of the first object o with objEqual(o, item); OBJ_ARRAY_NOT_FOUND when none. */
static inline CodUint32 objArrayFind(ObjectArray* array, CodPointer item, ObjEqual objEqual)
{
    for (CodUint32 i = 0; i < array->count; i++) {
        if (objEqual(objArrayGet(array, i), item)) {
            return i;
        }
    }
    return OBJ_ARRAY_NOT_FOUND;
}

/* The item in slot id; null for a record whose layout code is broken. */
OXI_EXPORT CodPointer objArrayGet2(ObjectArray* array, CodUint32 id);

/* ---- adding (a failure leaves count, capacity and layout unchanged) ---- */

/* Appends; error 212 when a CHUNK layout is full. */
OXI_EXPORT CodResult objArrayAdd(ObjectArray* array, CodPointer object);
/* Appends count null items; items added before a failure stay. */
OXI_EXPORT CodResult objArrayFillWithNull(ObjectArray* array, CodUint32 count);
/* Inserts at loc (0..count), moving later items up; error 212 beyond count. */
OXI_EXPORT CodResult objArrayInsert(ObjectArray* array, CodUint32 loc, CodPointer object);
/* Appends every item of src to dst in order. */
OXI_EXPORT CodResult objArrayExtendElement(ObjectArray* src, ObjectArray* dst);
/* Appends the smaller array's items to the larger; *result is the larger (or the one not null). */
OXI_EXPORT CodResult objArrayFastConcat(ObjectArray* array1, ObjectArray* array2, ObjectArray** result);

/* Appends every item of array2 to array1; *result is array1. */
static inline CodResult objArrayConcat(ObjectArray* array1, ObjectArray* array2, ObjectArray** result)
{
    *result = array1;
    return objArrayExtendElement(array2, array1);
}

/* ---- removing and reordering ---- */

/* Removes slot id, moving later items down; nothing for id >= count. */
OXI_EXPORT void objArrayDelete(ObjectArray* array, CodUint32 id);
/* Removes slot id by moving the last item into it; nothing for id >= count. */
OXI_EXPORT void objArrayFastDelete(ObjectArray* array, CodUint32 id);
/* Removes slots from to to - 1 (the caller keeps from <= to <= count). */
OXI_EXPORT void objArrayRemove(ObjectArray* array, CodUint32 from, CodUint32 to);
/* Removes, from start on, every object the callback names, keeping the order of the rest. */
OXI_EXPORT void objArrayRemoveBy(ObjectArray* array, CodUint32 start, CodPointer context,
                                 IsObjRemovable isObjRemovable);
/* Drops adjacent duplicates of an array sorted by cmp; without an owner frees them with codSysFree. */
OXI_EXPORT void objArrayDedup(ObjectArray* array, CodPointer ctx, ObjCompare cmp);
/* Reverses the order of the items. */
OXI_EXPORT void objArraryReverse(ObjectArray* array);
/* Sorts in place (not stable); error 105 when no room for its range stack can be had. */
OXI_EXPORT CodResult objArraySort(ObjectArray* array, CodPointer ctx, ObjCompare cmp);
/* Partitions slots low..high around the item in slot high; returns the pivot's final index. */
OXI_EXPORT CodInt64 objSortPartition(ObjectArray* array, CodPointer ctx, ObjCompare cmp, CodInt64 low,
                                     CodInt64 high);

/* Clears the last slot; count - 1. */
static inline void objArrayDeleteTail(ObjectArray* array)
{
    if (array->count == 0) {
        return;
    }
    array->count--;
    objArraySet(array, array->count, NULL);
}

/* ---- release (the record itself is the caller's) ---- */

/* Without an owner frees the slot storage with codSysFree; with one frees nothing. */
OXI_EXPORT void objArrayDestroy(ObjectArray* array);
/* Frees the slot storage through freeMem(owner, block), or codSysFree when freeMem is null. */
OXI_EXPORT void objArrayDestroyWithCb(ObjectArray* array);
/* Frees one block through freeMem(owner, ptr), or codSysFree when freeMem is null. */
OXI_EXPORT void objArrayFreeWithCb(ObjectArray* array, CodPointer ptr);

/* ---- DynamicArray ---- */

struct StMemoryContext;

/* Elements side by side in els; outgrown blocks stay with the context until it is destroyed. */
typedef struct StDynamicArray {
    CodInt32 capacity;
    CodInt32 len;
    CodInt32 elSize;
    struct StMemoryContext* memCtx;
    CodChar* els;
} DynamicArray;

/* Takes capacity * elSize bytes from the context; len 0. */
OXI_EXPORT CodResult dynamicArrayCreate(struct StMemoryContext* memCtx, CodInt32 capacity, CodInt32 elSize,
                                        DynamicArray* array);
/* Copies elSize bytes to the end, doubling the block first when full; unchanged on failure. */
OXI_EXPORT CodResult dynamicArrayPush(DynamicArray* array, const void* element);
/* Copies the last element out and removes it; false when empty. */
OXI_EXPORT CodBool dynamicArrayPop(DynamicArray* array, void* element);

COD_EXTERN_C_END

#endif /* OXI_ARRAY_H */
