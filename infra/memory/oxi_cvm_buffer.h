/*
 * oxi_cvm_buffer.h
 *    VM column sets: a batch of rows kept column by column in columnar memory. One fixed slice
 *    holds each column's not-null bitmap and values (or references to variable-length values);
 *    up to 16 further slices hold the bytes of variable-length values.
 *
 * A set belongs to one thread at a time. An attached column points into slice memory: pin the set
 * while it is used.
 */
#ifndef OXI_CVM_BUFFER_H
#define OXI_CVM_BUFFER_H

#include "oxi_types.h"
#include "memory/oxi_columnar_vm.h"
#include "number/oxi_number_data.h"

COD_EXTERN_C_BEGIN

typedef enum EnVMColType {
    CVM_BUF_BIT = 0,
    CVM_BUF_FIXED_LEN = 1,
    CVM_BUF_VARLEN = 2,
    CVM_BUF_COUNT = 3,
} VMColType;

typedef enum EnVMColSrcType {
    CMV_SRC_COL_BITS = 0,
    CVM_SRC_COL_FIXED_LEN = 1,
    CVM_SRC_COL_VARLEN = 2,
    CVM_SRC_COL_DYN_VARLEN = 3,
    CVM_SRC_COL_COUNT = 4,
} VMColSrcType;

#define CVM_MAX_VAR_SLICES 16u
#define CVM_NO_VAR_SLICE 0xFFFFFFFFu
#define CVM_LARGE_MAX_SIZE 32002u

typedef struct StVMColMeta {
    CodUint32 offset;
    CodUint16 valueSize;
    CodUint16 maxSize;
    CodUint16 flag; /* bit 0 nullable, bits 1 and 2 the VMColType */
} VMColMeta;

typedef struct StVMColumnSetMeta {
    CodUint32 columnNum;
    CodUint32 maxRowNum;
    CodUint32 bufferSize;
    CodUint32 varColNum;
    VMColMeta columnMeta[];
} VMColumnSetMeta;

#define VM_COLUMN_SET_META_SIZE(columnNum) (sizeof(VMColumnSetMeta) + (columnNum) * sizeof(VMColMeta))

typedef struct StVMVarColItem {
    CodUint32 offset;
    CodUint16 len;
    CodUint8 id;
    CodUint8 spare;
} VMVarColItem;

typedef struct StVMColumnSet {
    VMColumnSetMeta* meta;
    CVMAllocator* allocator;
    CVMPtr fixedValues;
    CVMPtr varValues[CVM_MAX_VAR_SLICES];
    CodUint32 curVarSliceId;
    CodUint32 curVarSliceCapacity;
    CodUint32 curVarSliceUsed;
    CodUint32 rowNum;
    CodUint32 lifeTimeLevel;
} VMColumnSet;

typedef struct StVarBytesPtr {
    CodUint8* data;
    CodUint32* offset; /* row count + 1 offsets into data */
    CodUint32 dataLen;
} VarBytesPtr;

typedef struct StDynBytesPtr {
    CodUint16* length;
    CodUint8** values;
} DynBytesPtr;

typedef struct StVMColumn {
    union {
        BitPtr bitPtr;
        CodUint8* fixBytePtr;
        VarBytesPtr varBytesPtr;
        DynBytesPtr dynBytesPtr;
    };
    VMColSrcType type;
    BitPtr notNull; /* null data: every row has a value */
} VMColumn;

static inline CodBool vmColMetaNullable(const VMColMeta* meta)
{
    return (meta->flag & 1u) != 0;
}

static inline VMColType vmColMetaType(const VMColMeta* meta)
{
    return (VMColType)((meta->flag >> 1) & 3u);
}

/* The stored kind of a data type. */
OXI_EXPORT VMColType cvmBufColTypeFromDataType(CodUint8 type);
/* Start of the column's values area in the fixed slice. */
OXI_EXPORT CodUint32 cvmBufGetDataOffset(const VMColumnSetMeta* meta, CodUint32 columnId);
/* The most rows (a multiple of 32) whose fixed slice stays below 2 GiB. */
OXI_EXPORT CodUint32 vmColumnSetCalMaxRow(ColumnAttr* attrs, CodUint32 columnNum);
/* The layout of the fixed slice for rowNum rows. */
OXI_EXPORT void vmColumnSetInitMeta(ColumnAttr* attrs, CodUint32 columnNum, CodUint32 rowNum, VMColumnSetMeta* meta);
/* Allocates the fixed slice and the first variable slice. */
OXI_EXPORT CodResult vmColumnSetInit(CVMAllocator* allocator, CodUint32 lifeTime, VMColumnSetMeta* meta,
                                     VMColumnSet* set);
/* Appends up to rowNum rows (as many as fit); on failure rowNum of the set is unchanged. */
OXI_EXPORT CodResult vmColumnSetWriteColumns(VMColumnSet* set, VMColumn* columns, CodUint32 rowNum,
                                             CodUint32* writeRow);
/* One column's not-null bits and values at the set's current row; error 2 for an unknown kind. */
OXI_EXPORT CodResult cvmBufferWriteColumn(VMColumnSet* set, VMColumn* column, CodUint32 columnId, CodUint32 rowNum);
/* Rows [begin, end) of a column copied into memory from memCtx. */
OXI_EXPORT CodResult vmColumnSetReadColumn(VMColumnSet* set, CodUint32 columnId, CodMemAllocator* memCtx,
                                           CodUint32 begin, CodUint32 end, VMColumn* out);
/* The same pointing into resident data, else copied on the stack (its mark restored on failure). */
OXI_EXPORT CodResult vmColumnSetAttachColumn(VMColumnSet* set, CodUint32 columnId, CodStackAllocator* stack,
                                             CodUint32 begin, CodUint32 end, VMColumn* out);
/* Pins, unpins or swaps out every slice of the set. */
OXI_EXPORT void vmColumnSetPin(VMColumnSet* set);
OXI_EXPORT void vmColumnSetUnpin(VMColumnSet* set);
OXI_EXPORT CodResult vmColumnSetEvict(VMColumnSet* set, CodUint64* swappedSize);
/* Back to rowNum rows, freeing the variable slices after the one of the last value kept. */
OXI_EXPORT CodResult vmColumnSetTruncate(VMColumnSet* set, CodUint32 rowNum);
/* Bytes of the set's resident slices. */
OXI_EXPORT CodUint64 vmColumnSetGetMemSize(VMColumnSet* set);
/* Frees every slice. */
OXI_EXPORT void vmColumnSetRelease(VMColumnSet* set);
/* Writes "invalid slice type : %u" and the column record to the black-box dump. */
OXI_EXPORT void panicDumpVMColumnSet(VMColumn* column);

COD_EXTERN_C_END

#endif /* OXI_CVM_BUFFER_H */
