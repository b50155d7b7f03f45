/*
 * oxi_cvm_buffer.cpp
 *    VM column sets over columnar memory.
 */
#include "memory/oxi_cvm_buffer.h"

#include <stdio.h>
#include <string.h>

#include "adr/oxi_blackbox.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "variant/var_defs.h"

namespace {

// Number of row descriptors writeVarValues gathers on the stack before it writes them with one
// call.
const CodUint32 kVarGroup = 128;
// Bytes of set bits written per step for a column without a null map, enough for 8192 rows.
const CodUint32 kOnesBlock = 1024;
const CodUint64 kMaxVarSlice = 0x7FFFFFFFu;

CodUint32 notNullBytes(CodUint32 maxRowNum)
{
    // Rounds up to whole 32-bit words, the unit in which cvmBufReadBits reads: 33 rows need 2
    // words, 8 bytes. The sum is taken in 64 bits so that adding 31 cannot wrap.
    return (CodUint32)(((CodUint64)maxRowNum + 31) / 32 * 4);
}

// Bytes of a column's value area without its null bitmap. Bits are padded to 4 bytes and fixed
// values to 8: 100 one-bit values take 16 bytes, 5 four-byte values take 24. A variable-length
// column has only an 8-byte descriptor per row here; its bytes go to the var slices.
CodUint64 valuesBytes(VMColType kind, CodUint32 size, CodUint32 maxRowNum)
{
    switch (kind) {
        case CVM_BUF_BIT:
            return ((CodUint64)size * maxRowNum + 31) / 32 * 4;
        case CVM_BUF_FIXED_LEN:
            return ((CodUint64)size * maxRowNum + 7) / 8 * 8;
        case CVM_BUF_VARLEN:
            return (CodUint64)8 * maxRowNum;
        default:
            return 0;
    }
}

CodBool isLargeType(CodUint8 type)
{
    // The range test comes first so that getTypeGroup is not asked about codes above 41.
    return type <= 41 && (getTypeGroup((DataType)type) & TYPE_GROUP_LOB) != 0;
}

CodResult setError(const CodChar* what)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", what);
    return -1;
}

// Appends rowNum bits to the column's bitmap at the set's current row; a set bit means the value
// is present. With 10 rows stored the first new bit is bit 2 of byte 1. A source without a bitmap
// has no nulls, so ones are written for it.
CodResult cvmBufferWriteColumnNulls(VMColumnSet* set, VMColumn* column, const VMColMeta* meta, CodUint32 rowNum)
{
    CodUint32 p = set->rowNum;
    CodUint32 byteOffset = meta->offset + p / 8;
    if (column->notNull.data != NULL) {
        return cvmWriteBits(set->allocator, set->fixedValues, byteOffset, p % 8, column->notNull, rowNum);
    }
    CodUint32 ones[kOnesBlock / 4];
    memset(ones, 0xFF, sizeof(ones));
    CodUint32 bitPos = p;
    // Goes in blocks of up to 8192 bits: 20000 rows take steps of 8192, 8192 and 3616. bitPos
    // moves along, so a start inside a byte is handled by cvmWriteBits.
    for (CodUint32 done = 0; done < rowNum;) {
        CodUint32 n = rowNum - done < kOnesBlock * 8 ? rowNum - done : kOnesBlock * 8;
        BitPtr src = {ones, 0};
        if (cvmWriteBits(set->allocator, set->fixedValues, meta->offset + bitPos / 8, bitPos % 8, src, n) != 0) {
            return -1;
        }
        done += n;
        bitPos += n;
    }
    return 0;
}

/* Pinned in the allocator's terms, resident or not: kept from eviction until unpinned. */
CodBool slicePinned(CVMPtr ptr)
{
    // Reads the slice record directly, which holds for the set's slices: they are allocated
    // without autoExtend, and only chain segments can be tagged disk handles.
    return ptr != NULL && (__atomic_load_n(&ptr->flag, __ATOMIC_RELAXED) & CVM_FLAG_CAN_SWAP) == 0;
}

// Opens the next var slice and makes it the current one. The rest of the old slice stays unused,
// since a value is not split across slices. The set's fields change only after the allocation
// succeeded, so on failure it still points at the old slice.
CodResult cvmAddNewVarBuffer(VMColumnSet* set, CodUint32 len)
{
    CodUint32 next = set->curVarSliceId == CVM_NO_VAR_SLICE ? 0 : set->curVarSliceId + 1;
    if (next >= CVM_MAX_VAR_SLICES) {
        return setError("cvm column set needs more than 16 var slices");
    }
    // Doubling keeps the number of slices small: after 1000 bytes comes 2000, or 65535 if the
    // value at hand is that long. The cap below still holds len, because writeVarValues refuses
    // values over 65535 bytes.
    CodUint64 capacity = 2 * (CodUint64)(set->curVarSliceId == CVM_NO_VAR_SLICE ? 0 : set->curVarSliceCapacity);
    if (capacity < len) {
        capacity = len;
    }
    if (capacity > kMaxVarSlice) {
        capacity = kMaxVarSlice;
    }
    CVMPtr ptr = NULL;
    if (cvmAllocVM(set->allocator, (CodUint32)capacity, CVM_PROIRITY_MEDIUM, set->lifeTimeLevel, COD_FALSE, &ptr) !=
        0) {
        return -1;
    }
    /*
     * A set pinned while it is filled stays pinned as it grows: the owner writes and reads the new
     * slice at once, and another thread's eviction must not free it under those copies.
     */
    if (slicePinned(set->fixedValues)) {
        cvmPinMemory(ptr);
    }
    if (set->curVarSliceId != CVM_NO_VAR_SLICE) {
        // Appending has moved past this slice, so it goes to the list that is evicted before the
        // slices still being filled.
        cvmSetPriority(set->allocator, set->varValues[set->curVarSliceId], CVM_PROIRITY_LOW);
    }
    set->varValues[next] = ptr;
    set->curVarSliceId = next;
    set->curVarSliceCapacity = (CodUint32)capacity;
    set->curVarSliceUsed = 0;
    return 0;
}

/* Variable values of rows [0, rowNum) of the column, value r given by valueOf(r). */
template <typename ValueOf>
CodResult writeVarValues(VMColumnSet* set, CodUint32 dataOffset, CodUint32 rowNum, ValueOf valueOf)
{
    VMVarColItem items[kVarGroup];
    for (CodUint32 start = 0; start < rowNum; start += kVarGroup) {
        CodUint32 count = rowNum - start < kVarGroup ? rowNum - start : kVarGroup;
        for (CodUint32 i = 0; i < count; i++) {
            const CodUint8* data = NULL;
            CodUint32 len = 0;
            valueOf(start + i, &data, &len);
            // A descriptor keeps the length in 16 bits.
            if (len > 0xFFFFu) {
                return setError("cvm column set value longer than 65535 bytes");
            }
            // The sum is taken in 64 bits so that it cannot wrap near a full slice. An empty value
            // fits even when the slice is exactly full.
            if (set->curVarSliceId == CVM_NO_VAR_SLICE ||
                (CodUint64)len + set->curVarSliceUsed > set->curVarSliceCapacity) {
                if (cvmAddNewVarBuffer(set, len) != 0) {
                    return -1;
                }
            }
            if (len > 0 && cvmWrite(set->allocator, set->varValues[set->curVarSliceId], set->curVarSliceUsed, data,
                                    len) != 0) {
                return -1;
            }
            // The offset counts from the start of the slice named by id. Empty values get a real
            // position as well, and vmColumnSetTruncate relies on it to find where the bytes of
            // the kept rows end.
            items[i].offset = set->curVarSliceUsed;
            items[i].len = (CodUint16)len;
            items[i].id = (CodUint8)set->curVarSliceId;
            items[i].spare = 0;
            set->curVarSliceUsed += len;
        }
        // Descriptors follow the value bytes they point to. If either write fails, set->rowNum has
        // not moved, so readers do not see the unfinished rows.
        if (cvmWrite(set->allocator, set->fixedValues, dataOffset + (set->rowNum + start) * 8, items,
                     count * (CodUint32)sizeof(VMVarColItem)) != 0) {
            return -1;
        }
    }
    return 0;
}

/* The values of rows [0, rowNum) of the column, written at the set's row position. */
CodResult cvmBufferWriteBitsColumn(VMColumnSet* set, VMColumn* column, CodUint32 columnId, CodUint32 rowNum)
{
    const VMColMeta* meta = &set->meta->columnMeta[columnId];
    // valueSize is in bits for this kind. With 11 rows stored and 3 bits per value, writing starts
    // at bit 33, which is byte 4, bit 1.
    CodUint64 bit = (CodUint64)set->rowNum * meta->valueSize;
    return cvmWriteBits(set->allocator, set->fixedValues, cvmBufGetDataOffset(set->meta, columnId) + (CodUint32)(bit / 8),
                        (CodUint32)(bit % 8), column->bitPtr, rowNum * meta->valueSize);
}

// Copies the source as one block, so its values must lie back to back at exactly valueSize bytes
// each.
CodResult cvmBufferWriteFixedColumn(VMColumnSet* set, VMColumn* column, CodUint32 columnId, CodUint32 rowNum)
{
    const VMColMeta* meta = &set->meta->columnMeta[columnId];
    return cvmWrite(set->allocator, set->fixedValues,
                    cvmBufGetDataOffset(set->meta, columnId) + set->rowNum * meta->valueSize, column->fixBytePtr,
                    rowNum * meta->valueSize);
}

// The source needs rowNum + 1 offsets, as a value ends where the next one begins: offsets 0, 3, 3,
// 8 describe lengths 3, 0 and 5.
CodResult cvmBufferWriteVarColumn(VMColumnSet* set, VMColumn* column, CodUint32 columnId, CodUint32 rowNum)
{
    const VarBytesPtr* v = &column->varBytesPtr;
    return writeVarValues(set, cvmBufGetDataOffset(set->meta, columnId), rowNum,
                          [v](CodUint32 r, const CodUint8** data, CodUint32* len) {
                              *data = v->data + v->offset[r];
                              *len = v->offset[r + 1] - v->offset[r];
                          });
}

// Here each row brings its own pointer and length, so the values may lie anywhere in memory;
// writeVarValues packs them together.
CodResult cvmBufferWriteDynVarColumn(VMColumnSet* set, VMColumn* column, CodUint32 columnId, CodUint32 rowNum)
{
    const DynBytesPtr* d = &column->dynBytesPtr;
    return writeVarValues(set, cvmBufGetDataOffset(set->meta, columnId), rowNum,
                          [d](CodUint32 r, const CodUint8** data, CodUint32* len) {
                              *data = d->values[r];
                              *len = d->length[r];
                          });
}

/* By the source kind of the column handed in. */
typedef CodResult (*WriteProc)(VMColumnSet*, VMColumn*, CodUint32, CodUint32);
// Indexed by column->type, so the order must follow the source kinds. The stored kind of the
// column is not consulted, so the caller has to hand in a source that fits the column's layout.
const WriteProc kWriteProcs[CVM_SRC_COL_COUNT] = {cvmBufferWriteBitsColumn, cvmBufferWriteFixedColumn,
                                                  cvmBufferWriteVarColumn, cvmBufferWriteDynVarColumn};

// One read request passed down through the read functions. tryAttach permits a result that points
// into the resident slice instead of a copy from memCtx.
typedef struct StVMColReadAssist {
    VMColumnSet* buffer;
    CodUint32 begin;
    CodUint32 rowNum;
    CodMemAllocator* memCtx;
    CodBool tryAttach;
} VMColReadAssist;

CodResult takeMem(VMColReadAssist* ra, CodUint64 size, CodUint8** out)
{
    *out = NULL;
    if (size > 0xFFFFFFF0u) {
        return setError("cvm column read too large");
    }
    // An empty range still gets a small buffer, so callers have a pointer to use and free as in
    // the other cases.
    return codAllocFromMem(ra->memCtx, size == 0 ? 4 : (CodUint32)size, out);
}

CodBool attachable(VMColReadAssist* ra)
{
    // Tested anew for each part of a read. An attached pointer is good only while the slice stays
    // resident, so the set should be pinned for as long as the result is used.
    return ra->tryAttach && cvmInMemory(ra->buffer->fixedValues);
}

/* The bits of the range, bitsPerValue per row, from byte valuesStart of the fixed slice. */
CodResult cvmBufReadBits(VMColReadAssist* ra, CodUint32 valuesStart, CodUint32 bitsPerValue, BitPtr* out, CodBool* copied)
{
    // First bit and end bit of the range, in 64 bits because rows times bits per value can pass 32
    // bits.
    CodUint64 s = (CodUint64)ra->begin * bitsPerValue;
    CodUint64 e = ((CodUint64)ra->begin + ra->rowNum) * bitsPerValue;
    *copied = COD_FALSE;
    if (attachable(ra)) {
        CodUint8* mem = (CodUint8*)cvmTryGetMemPtr(ra->buffer->fixedValues);
        // Results start at a whole word with the remaining bits in offset: row 40 of a bitmap
        // gives word 1, offset 8.
        out->data = (CodUint32*)(mem + valuesStart) + s / 32;
        out->offset = (CodUint32)(s % 32);
        return 0;
    }
    // Counts the words the range touches. Rows 40 to 69 of a bitmap span bits 40 up to 70, so (70
    // + 31) / 32 - 1 = 2 words are read from byte 4 on. An empty range on a word boundary needs
    // none, and the read is skipped.
    CodUint64 words = (e + 31) / 32 - s / 32;
    CodUint8* mem = NULL;
    if (takeMem(ra, words * 4, &mem) != 0) {
        return -1;
    }
    if (words > 0 && cvmRead(ra->buffer->allocator, ra->buffer->fixedValues, valuesStart + (CodUint32)(s / 32) * 4,
                             mem, (CodUint32)words * 4) != 0) {
        codFreeToMem(ra->memCtx, mem);
        return -1;
    }
    out->data = (CodUint32*)mem;
    out->offset = (CodUint32)(s % 32);
    *copied = COD_TRUE;
    return 0;
}

CodResult vmColumnSetReadBits(VMColReadAssist* ra, CodUint32 columnId, VMColumn* out)
{
    const VMColMeta* meta = &ra->buffer->meta->columnMeta[columnId];
    CodBool copied;
    out->type = CMV_SRC_COL_BITS;
    // copied is not passed on: values are the last part of a column to be read, so no later step
    // could fail and have to free them.
    return cvmBufReadBits(ra, cvmBufGetDataOffset(ra->buffer->meta, columnId), meta->valueSize, &out->bitPtr, &copied);
}

// Either way the result points at the value of row begin, so callers index from 0 whether it was
// attached or copied.
CodResult vmColumnSetReadFixed(VMColReadAssist* ra, CodUint32 columnId, VMColumn* out)
{
    VMColumnSet* set = ra->buffer;
    const VMColMeta* meta = &set->meta->columnMeta[columnId];
    CodUint32 start = cvmBufGetDataOffset(set->meta, columnId) + ra->begin * meta->valueSize;
    out->type = CVM_SRC_COL_FIXED_LEN;
    if (attachable(ra)) {
        out->fixBytePtr = (CodUint8*)cvmTryGetMemPtr(set->fixedValues) + start;
        return 0;
    }
    CodUint64 bytes = (CodUint64)ra->rowNum * meta->valueSize;
    CodUint8* mem = NULL;
    if (takeMem(ra, bytes, &mem) != 0) {
        return -1;
    }
    if (bytes > 0 && cvmRead(set->allocator, set->fixedValues, start, mem, (CodUint32)bytes) != 0) {
        codFreeToMem(ra->memCtx, mem);
        return -1;
    }
    out->fixBytePtr = mem;
    return 0;
}

/* The values of the range copied out, one read per run of values back to back in one slice. */
CodResult cvmBufReadVarValues(VMColReadAssist* ra, CodUint32 columnId, VMColumn* out)
{
    VMColumnSet* set = ra->buffer;
    CodUint32 n = ra->rowNum;
    CodUint8* itemMem = NULL;
    CodUint8* offsetMem = NULL;
    CodUint8* data = NULL;
    if (takeMem(ra, (CodUint64)n * sizeof(VMVarColItem), &itemMem) != 0) {
        return -1;
    }
    VMVarColItem* items = (VMVarColItem*)itemMem;
    CodResult rc = n == 0 ? 0
                          : cvmRead(set->allocator, set->fixedValues,
                                    cvmBufGetDataOffset(set->meta, columnId) + ra->begin * 8, items,
                                    n * (CodUint32)sizeof(VMVarColItem));
    if (rc == 0) {
        // One entry more than there are rows, since the last one holds the end of the last value.
        rc = takeMem(ra, ((CodUint64)n + 1) * 4, &offsetMem);
    }
    CodUint32* offsets = (CodUint32*)offsetMem;
    if (rc == 0) {
        offsets[0] = 0;
        for (CodUint32 r = 0; r < n; r++) {
            // An empty value is let through because no bytes are fetched for it. The second test
            // bounds the index into varValues even when curVarSliceId is CVM_NO_VAR_SLICE.
            if (items[r].len > 0 && (items[r].id > set->curVarSliceId || items[r].id >= CVM_MAX_VAR_SLICES)) {
                rc = setError("data corrupted, cvm column set item names no var slice");
                break;
            }
            // Running sum in the form cvmBufferWriteVarColumn takes as a source: lengths 3, 0, 5
            // become 0, 3, 3, 8.
            offsets[r + 1] = offsets[r] + items[r].len;
        }
    }
    if (rc == 0) {
        rc = takeMem(ra, offsets[n], &data);
    }
    /* One read per run of values that lie back to back in one slice. */
    for (CodUint32 r = 0; rc == 0 && r < n;) {
        // Extends the run while the next value starts exactly where the last one ended. Values
        // (slice 0, offset 0, length 3), (0, 3, 0), (0, 3, 5) and (1, 0, 4) take two reads, of 8
        // and 4 bytes. Bytes of another column in between end a run.
        CodUint32 runEnd = r + 1;
        while (runEnd < n && items[runEnd].id == items[r].id &&
               items[runEnd].offset == items[runEnd - 1].offset + items[runEnd - 1].len) {
            runEnd++;
        }
        CodUint32 bytes = offsets[runEnd] - offsets[r];
        if (bytes > 0) {
            rc = cvmRead(set->allocator, set->varValues[items[r].id], items[r].offset, data + offsets[r], bytes);
        }
        r = runEnd;
    }
    // The descriptors are needed only inside this function; the offsets and data buffers pass to
    // the caller on success.
    codFreeToMem(ra->memCtx, itemMem);
    if (rc != 0) {
        // takeMem sets its result to null first, so null here means that step was not reached or
        // got no memory.
        if (offsetMem != NULL) {
            codFreeToMem(ra->memCtx, offsetMem);
        }
        if (data != NULL) {
            codFreeToMem(ra->memCtx, data);
        }
        return -1;
    }
    out->type = CVM_SRC_COL_VARLEN;
    out->varBytesPtr.data = data;
    out->varBytesPtr.offset = offsets;
    out->varBytesPtr.dataLen = offsets[n];
    return 0;
}

// Copies even when attaching is allowed: the values of a range can be spread over several slices,
// while the result needs them in one block with one offset array.
CodResult vmColumnSetReadVarlen(VMColReadAssist* ra, CodUint32 columnId, VMColumn* out)
{
    return cvmBufReadVarValues(ra, columnId, out);
}

typedef CodResult (*ReadProc)(VMColReadAssist*, CodUint32, VMColumn*);
// Indexed by the stored kind of the column, so the order must follow VMColType.
const ReadProc kReadProcs[CVM_BUF_COUNT] = {vmColumnSetReadBits, vmColumnSetReadFixed, vmColumnSetReadVarlen};

CodResult vmColumnSetReadColumnInternal(VMColReadAssist* ra, CodUint32 columnId, VMColumn* out)
{
    VMColumnSet* set = ra->buffer;
    if (columnId >= set->meta->columnNum) {
        return setError("cvm column id out of range");
    }
    /* Rows past the stored ones were never written; past the set's last row lie other columns or no slice. */
    if ((CodUint64)ra->begin + ra->rowNum > set->rowNum || ra->rowNum > set->rowNum) {
        return setError("cvm column rows out of range");
    }
    const VMColMeta* meta = &set->meta->columnMeta[columnId];
    CodBool notNullCopied = COD_FALSE;
    // A null pointer is the answer for a column that is not nullable and means that no row is
    // null, the same convention the write side accepts.
    out->notNull.data = NULL;
    out->notNull.offset = 0;
    if (vmColMetaNullable(meta) && cvmBufReadBits(ra, meta->offset, 1, &out->notNull, &notNullCopied) != 0) {
        return -1;
    }
    VMColType kind = vmColMetaType(meta);
    if (kind >= CVM_BUF_COUNT) {
        return setError("invalid cvm column kind");
    }
    if (kReadProcs[kind](ra, columnId, out) != 0) {
        // Only a copied bitmap belongs to memCtx; an attached one points into the slice and must
        // not be freed.
        if (notNullCopied) {
            codFreeToMem(ra->memCtx, out->notNull.data);
        }
        out->notNull.data = NULL;
        return -1;
    }
    return 0;
}

CodResult stackAllocatorAlloc(CodPointer ctx, CodUint32 size, CodPointer* out)
{
    CodStackAllocator* stack = (CodStackAllocator*)ctx;
    // Starts as null so that the caller's pointer is null when the stack has no room and leaves it
    // untouched.
    CodChar* mem = NULL;
    CodResult rc = stack->pfnAlloc(stack->ctx, size, &mem);
    *out = mem;
    return rc;
}

/* Stack memory goes back with the caller's mark. */
void stackAllocatorFree(CodPointer, CodPointer) {}

// Frees the slices numbered above keep but leaves curVarSliceId alone: with keep 1 and current
// slice 3 it frees 2 and 3. The caller sets the new current slice afterwards, because the loop
// needs the old number.
void freeVarSlicesAfter(VMColumnSet* set, CodUint32 keep)
{
    if (set->curVarSliceId == CVM_NO_VAR_SLICE) {
        return;
    }
    for (CodUint32 id = keep + 1; id <= set->curVarSliceId; id++) {
        cvmFreeVM(set->allocator, set->varValues[id]);
        set->varValues[id] = NULL;
    }
}

}  // namespace

extern "C" {

// Chooses the layout that valuesBytes, the write functions and the read functions agree on. Large
// types are stored like strings, through descriptors, and whatever is not singled out is
// fixed-length.
VMColType cvmBufColTypeFromDataType(CodUint8 type)
{
    if (type == DTYPE_VARCHAR || type == DTYPE_NVARCHAR || type == DTYPE_RAW) {
        return CVM_BUF_VARLEN;
    }
    if (type == DTYPE_BOOL || type == DTYPE_BIT) {
        return CVM_BUF_BIT;
    }
    if (type > 41) {
        return CVM_BUF_FIXED_LEN;
    }
    return isLargeType(type) ? CVM_BUF_VARLEN : CVM_BUF_FIXED_LEN;
}

CodUint32 cvmBufGetDataOffset(const VMColumnSetMeta* meta, CodUint32 columnId)
{
    const VMColMeta* col = &meta->columnMeta[columnId];
    // The bitmap comes first and the values follow: for a nullable column at offset 0 in a set of
    // 100 rows, the values start at byte 16.
    return col->offset + (vmColMetaNullable(col) ? notNullBytes(meta->maxRowNum) : 0);
}

// Finds how many rows keep the fixed slice within 0x7FFFFFFF bytes. A nullable 4-byte column and a
// string column need 1 bit and 12 bytes, so 13 bytes per row and 165191049 rows, cut to 165191040.
// Multiples of 32 fill the bitmap words completely, so padding adds nothing.
CodUint32 vmColumnSetCalMaxRow(ColumnAttr* attrs, CodUint32 columnNum)
{
    CodUint64 bits = 0;
    CodUint64 bytes = 0;
    for (CodUint32 i = 0; i < columnNum; i++) {
        VMColType kind = cvmBufColTypeFromDataType(attrs[i].type);
        bits += (kind == CVM_BUF_BIT ? 1 : 0) + (attrs[i].nullable ? 1 : 0);
        bytes += kind == CVM_BUF_FIXED_LEN ? attrs[i].size : (kind == CVM_BUF_VARLEN ? 8 : 0);
    }
    CodUint64 perRow = (bits + 7) / 8 + bytes;
    // Without any bits or bytes per row the division is avoided and the full limit is used.
    CodUint64 rows = perRow == 0 ? 0x7FFFFFFFu : 0x7FFFFFFFu / perRow;
    return (CodUint32)(rows / 32 * 32);
}

// Lays the columns out one after another in the fixed slice. For 100 rows a nullable 4-byte column
// takes 16 + 400 bytes at offset 0, a string column 800 bytes at 416, and bufferSize is 1216. The
// caller provides columnMeta with room for columnNum entries.
void vmColumnSetInitMeta(ColumnAttr* attrs, CodUint32 columnNum, CodUint32 rowNum, VMColumnSetMeta* meta)
{
    CodUint64 total = 0;
    meta->varColNum = 0;
    for (CodUint32 i = 0; i < columnNum; i++) {
        VMColMeta* col = &meta->columnMeta[i];
        VMColType kind = cvmBufColTypeFromDataType(attrs[i].type);
        // Offsets are kept in 32 bits, so rowNum must not exceed what vmColumnSetCalMaxRow allows
        // for the same columns.
        col->offset = (CodUint32)total;
        total += valuesBytes(kind, attrs[i].size, rowNum) + (attrs[i].nullable ? notNullBytes(rowNum) : 0);
        // For a variable-length column this is the width of a descriptor, not the declared length,
        // which goes to maxSize.
        col->valueSize = kind == CVM_BUF_VARLEN ? 8 : attrs[i].size;
        col->maxSize = (isLargeType(attrs[i].type) || attrs[i].size > 8000) ? CVM_LARGE_MAX_SIZE : attrs[i].size;
        // Bit 0 holds nullability and the kind starts at bit 1: kind 2 in a nullable column gives
        // 5.
        col->flag = (CodUint16)((attrs[i].nullable ? 1u : 0u) | ((CodUint32)kind << 1));
        if (kind == CVM_BUF_VARLEN) {
            meta->varColNum++;
        }
    }
    meta->bufferSize = (CodUint32)total;
    meta->maxRowNum = rowNum;
    meta->columnNum = columnNum;
}

// Allocates the fixed slice and, if there are variable-length columns, the first var slice. The
// set keeps the meta pointer, so meta must outlive it.
CodResult vmColumnSetInit(CVMAllocator* allocator, CodUint32 lifeTime, VMColumnSetMeta* meta, VMColumnSet* set)
{
    // allocator stays null until everything has succeeded, so vmColumnSetRelease on a set whose
    // set-up failed does nothing.
    memset(set, 0, sizeof(*set));
    if (cvmAllocVM(allocator, meta->bufferSize, CVM_PROIRITY_MEDIUM, lifeTime, COD_FALSE, &set->fixedValues) != 0) {
        return -1;
    }
    // First guess of 8 bytes per value: 2 string columns with 1000 rows start with 16000 bytes.
    // Without such columns it is 0 and no var slice is made.
    CodUint64 capacity = (CodUint64)meta->varColNum * meta->maxRowNum * 8;
    if (capacity > kMaxVarSlice) {
        capacity = kMaxVarSlice;
    }
    set->curVarSliceId = CVM_NO_VAR_SLICE;
    if (capacity > 0) {
        if (cvmAllocVM(allocator, (CodUint32)capacity, CVM_PROIRITY_MEDIUM, lifeTime, COD_FALSE,
                       &set->varValues[0]) != 0) {
            cvmFreeVM(allocator, set->fixedValues);
            set->fixedValues = NULL;
            return -1;
        }
        set->curVarSliceId = 0;
    }
    set->curVarSliceCapacity = (CodUint32)capacity;
    set->curVarSliceUsed = 0;
    set->rowNum = 0;
    set->allocator = allocator;
    set->meta = meta;
    set->lifeTimeLevel = lifeTime;
    return 0;
}

// Writes at the set's row position without moving it, so that all columns of a batch land on the
// same rows. Called directly, it leaves two things to the caller: rowNum must fit the rows left,
// and set->rowNum has to be advanced.
CodResult cvmBufferWriteColumn(VMColumnSet* set, VMColumn* column, CodUint32 columnId, CodUint32 rowNum)
{
    const VMColMeta* meta = &set->meta->columnMeta[columnId];
    // The unsigned cast lets one comparison reject negative values too before the kind is used as
    // an index.
    if ((CodUint32)column->type >= CVM_SRC_COL_COUNT) {
        panicDumpVMColumnSet(column);
        return setError("invalid cvm column source kind");
    }
    if (rowNum == 0) {
        return 0;
    }
    if (vmColMetaNullable(meta) && cvmBufferWriteColumnNulls(set, column, meta, rowNum) != 0) {
        return -1;
    }
    return kWriteProcs[column->type](set, column, columnId, rowNum);
}

CodResult vmColumnSetWriteColumns(VMColumnSet* set, VMColumn* columns, CodUint32 rowNum, CodUint32* writeRow)
{
    // Takes only what fits and reports it: with room for 1024 rows and 1000 stored, a batch of 100
    // stores 24 and the caller has to place the other 76 elsewhere. With columns null only the row
    // count moves.
    CodUint32 room = set->meta->maxRowNum - set->rowNum;
    CodUint32 n = rowNum < room ? rowNum : room;
    for (CodUint32 i = 0; i < set->meta->columnNum && columns != NULL; i++) {
        if (cvmBufferWriteColumn(set, &columns[i], i, n) != 0) {
            return -1;
        }
    }
    // Moves only after every column has been written, so a failed batch leaves the old row count.
    set->rowNum += n;
    *writeRow = n;
    return 0;
}

CodResult vmColumnSetReadColumn(VMColumnSet* set, CodUint32 columnId, CodMemAllocator* memCtx, CodUint32 begin,
                                CodUint32 end, VMColumn* out)
{
    // An end below begin wraps to a huge count, which the range check then refuses: begin 5 and
    // end 3 give 4294967294 rows. Everything is copied, and on success the buffers are the
    // caller's to free through memCtx.
    VMColReadAssist ra = {set, begin, end - begin, memCtx, COD_FALSE};
    return vmColumnSetReadColumnInternal(&ra, columnId, out);
}

CodResult vmColumnSetAttachColumn(VMColumnSet* set, CodUint32 columnId, CodStackAllocator* stack, CodUint32 begin,
                                  CodUint32 end, VMColumn* out)
{
    CodMemAllocator mem = {stack, stackAllocatorAlloc, stackAllocatorFree};
    // On failure the stack returns to this mark, which drops all partial copies at once. On
    // success they stay until the caller restores a mark of its own.
    CodUint32 mark = stack->pfnSave(stack->ctx);
    VMColReadAssist ra = {set, begin, end - begin, &mem, COD_TRUE};
    if (vmColumnSetReadColumnInternal(&ra, columnId, out) != 0) {
        stack->pfnRestore(stack->ctx, mark);
        return -1;
    }
    return 0;
}

void vmColumnSetPin(VMColumnSet* set)
{
    cvmPinMemory(set->fixedValues);
    // The explicit test is needed because CVM_NO_VAR_SLICE would otherwise serve as the upper
    // bound. Var slices added later are pinned by cvmAddNewVarBuffer.
    for (CodUint32 id = 0; set->curVarSliceId != CVM_NO_VAR_SLICE && id <= set->curVarSliceId; id++) {
        cvmPinMemory(set->varValues[id]);
    }
}

void vmColumnSetUnpin(VMColumnSet* set)
{
    cvmUnpinMemory(set->fixedValues);
    for (CodUint32 id = 0; set->curVarSliceId != CVM_NO_VAR_SLICE && id <= set->curVarSliceId; id++) {
        cvmUnpinMemory(set->varValues[id]);
    }
}

// Stops at the first failure. Slices already moved stay on disk, and their sizes remain in
// swappedSize, which is added to and not reset.
CodResult vmColumnSetEvict(VMColumnSet* set, CodUint64* swappedSize)
{
    if (cvmTrySwapOut(set->allocator, set->fixedValues, swappedSize) != 0) {
        return -1;
    }
    for (CodUint32 id = 0; set->curVarSliceId != CVM_NO_VAR_SLICE && id <= set->curVarSliceId; id++) {
        if (cvmTrySwapOut(set->allocator, set->varValues[id], swappedSize) != 0) {
            return -1;
        }
    }
    return 0;
}

// Drops rows from the end and frees the var slices that only they used. The fixed slice keeps its
// size.
CodResult vmColumnSetTruncate(VMColumnSet* set, CodUint32 rowNum)
{
    if (rowNum >= set->rowNum) {
        return 0;
    }
    CodBool noVarBytes =
        set->curVarSliceId == CVM_NO_VAR_SLICE || (set->curVarSliceId == 0 && set->curVarSliceUsed == 0);
    // With no variable bytes stored there is nothing to give back, so the row count is all that
    // changes.
    if (set->rowNum == 0 || noVarBytes) {
        set->rowNum = rowNum;
        return 0;
    }
    // Within a batch the columns are written in ascending order, so the last variable-length
    // column's value in the last kept row ends at or after all other bytes the kept rows use.
    // Writing columns in another order would break this.
    CodUint32 lastVar = CVM_NO_VAR_SLICE;
    for (CodUint32 i = 0; i < set->meta->columnNum; i++) {
        if (vmColMetaType(&set->meta->columnMeta[i]) == CVM_BUF_VARLEN) {
            lastVar = i;
        }
    }
    // Stays zero when no row is kept, which leads to slice 0 with nothing used.
    VMVarColItem item = {0, 0, 0, 0};
    if (lastVar != CVM_NO_VAR_SLICE && rowNum > 0 &&
        cvmRead(set->allocator, set->fixedValues, cvmBufGetDataOffset(set->meta, lastVar) + (rowNum - 1) * 8, &item,
                sizeof(item)) != 0) {
        return -1;
    }
    if (item.id > set->curVarSliceId) {
        return setError("data corrupted, cvm column set item names no var slice");
    }
    // Must run before curVarSliceId changes. A last value in slice 1 at offset 4000 with length
    // 20, while slice 3 is current, frees slices 2 and 3 and lets appending go on in slice 1 at
    // 4020.
    freeVarSlicesAfter(set, item.id);
    set->curVarSliceId = item.id;
    set->curVarSliceUsed = item.offset + item.len;
    set->curVarSliceCapacity = cvmGetPtrSize(set->varValues[item.id]);
    set->rowNum = rowNum;
    return 0;
}

CodUint64 vmColumnSetGetMemSize(VMColumnSet* set)
{
    // Slices that are on disk count as 0, so the result shrinks after an eviction.
    CodUint64 total = cvmInMemory(set->fixedValues) ? cvmGetPtrSize(set->fixedValues) : 0;
    for (CodUint32 id = 0; set->curVarSliceId != CVM_NO_VAR_SLICE && id <= set->curVarSliceId; id++) {
        if (cvmInMemory(set->varValues[id])) {
            total += cvmGetPtrSize(set->varValues[id]);
        }
    }
    return total;
}

void vmColumnSetRelease(VMColumnSet* set)
{
    // A null allocator marks a set that was released or never completed, so a second call is
    // harmless. The meta belongs to the caller and is not touched.
    if (set->allocator == NULL) {
        return;
    }
    cvmFreeVM(set->allocator, set->fixedValues);
    set->fixedValues = NULL;
    for (CodUint32 id = 0; set->curVarSliceId != CVM_NO_VAR_SLICE && id <= set->curVarSliceId; id++) {
        cvmFreeVM(set->allocator, set->varValues[id]);
        set->varValues[id] = NULL;
    }
    set->allocator = NULL;
}

void panicDumpVMColumnSet(VMColumn* column)
{
    FILE* dump = bbxGetDumpFile();
    if (dump != NULL) {
        fprintf(dump, "invalid slice type : %u\n", (unsigned)column->type);
    }
    // Dumps the column descriptor itself, not the values it points to, because with an unknown
    // kind its pointers cannot be interpreted.
    bbxDumpMemory(column, sizeof(*column));
}

}  // extern "C"
