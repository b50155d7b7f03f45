/*
 * oxi_roaring_bitmap.h
 *    The row-id bitmap: one bit per row of a range of row ids, in a compact stored form (40-byte
 *    head, 16-byte chunk directory, chunk data as sorted positions and runs or a plain bitmap) that
 *    is read in place. Marked rows stay pending, invisible to reads, until a save gives a new form.
 *
 * A stored form handed in is checked when it is loaded: reads never go outside it. A bitmap is
 * used by one thread at a time.
 */
#ifndef OXI_ROARING_BITMAP_H
#define OXI_ROARING_BITMAP_H

#include "oxi_types.h"
#include "bitops/oxi_bitpointer.h"
#include "collection/oxi_dlist.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

#define RBM_HEAD_SIZE 40u
#define RBM_CHUNK_META_SIZE 16u
#define RBM_MAX_VALUE_PER_CHUNK 32768u
#define RBM_NODE_VALUES 128u

typedef enum EnRbmChunkType {
    RBM_ARRAY_RANGE = 0,
    RBM_BITMAP = 1,
} RbmChunkType;

/* Little-endian on disk; read through memcpy, since a caller's form need not be aligned. */
typedef struct StRbmHead {
    CodUint32 version;
    CodUint32 chunkNum;
    CodUint32 valuePerChunk;
    CodUint32 valueCount;
    CodUint32 deleteCount;
    CodUint32 flag;
    CodUint8 reserved[16];
} RbmHead;

typedef struct StRbmChunkMeta {
    CodUint32 chunkType;
    CodUint32 dataOffset;
    CodUint32 dataSize;
    CodUint32 valueCount;
} RbmChunkMeta;

typedef struct StRbmBuffer {
    CodUint8* data;
    CodUint32 size;
    CodUint32 hwm;
} RbmBuffer;

typedef struct StRowIdNode {
    CodDListNode node;
    CodUint16 values[RBM_NODE_VALUES];
} RowIdNode;

/* One allocation: this record, then chunkHwm counters, then chunkHwm lists. */
typedef struct StRowIdBuffer {
    CodMemAllocator* allocator;
    CodDList* rowIdChunks;
    CodUint32* chunkValueCount;
    CodDList freeNodes;
    CodUint32 chunkHwm;
    CodUint32 chunkNum;
} RowIdBuffer;

typedef struct StRoaringBitmap {
    CodMemAllocator* allocator;
    RbmHead* head;
    RowIdBuffer* rowIdBuffer;
    CodUint64* chunkBuffer;
    RbmBuffer dataBuffer;
    RbmBuffer storeBuffer;
    CodUint32 rbmSize;
    CodBool base;
    CodBool dirty;
} RoaringBitmap;

/* An empty bitmap with its default value; nothing loaded. */
OXI_EXPORT CodResult rbmCreate(CodMemAllocator* allocator, CodBool base, RoaringBitmap** out);
/*
 * Uses data's stored form when data->data is set, else starts an empty one. A stored form is
 * checked first: error 2 "internal error: data corrupted, ..." leaves nothing loaded.
 */
OXI_EXPORT CodResult rbmLoad(RoaringBitmap* rbm, CodUint32 rowCount, CodUint32 valuePerChunk, CodBytes* data);
/* A buffer of the bitmap's own to read a stored form into (a form living there is unloaded). */
OXI_EXPORT CodResult rbmGetBuffer(RoaringBitmap* rbm, CodUint32 size, CodUint8** out);
/* Marks rows, pending until a save; error 2 before loading or for a row past the form. */
OXI_EXPORT CodResult rbmSetRows(RoaringBitmap* rbm, CodUint32* rowIds, CodUint32 count);
/* The stored form with the pending rows, in a buffer of the bitmap's own until the next save. */
OXI_EXPORT CodResult rbmSave(RoaringBitmap* rbm, CodBytes* out);
/* Values of rows offset.. as bits at dest; rows past the form's chunks read as the default. */
OXI_EXPORT void rbmGetRange(RoaringBitmap* rbm, CodUint32 offset, CodUint32 valueCount, BitPtr dest);
/* The value of one row. */
OXI_EXPORT CodBool rbmGetValue(RoaringBitmap* rbm, CodUint32 offset);
OXI_EXPORT CodBool rbmIsDirty(RoaringBitmap* rbm);
/* The form's rows and its marked rows (0 and 0 with nothing loaded); either pointer may be null. */
OXI_EXPORT void rbmGetRowCount(RoaringBitmap* rbm, CodUint32* totalRow, CodUint32* changedRow);
/* With rows pending: drops them and unloads. */
OXI_EXPORT void rbmClear(RoaringBitmap* rbm);
OXI_EXPORT void rbmDestroy(RoaringBitmap* rbm);

COD_EXTERN_C_END

#endif /* OXI_ROARING_BITMAP_H */
