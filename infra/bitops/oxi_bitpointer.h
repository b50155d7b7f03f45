/*
 * oxi_bitpointer.h
 *    A pointer to any bit of memory, and runs of bits from it: copy, fill, count, compare, expand.
 *    Bit i of the run is bit (offset + i) mod 32 of the 32-bit word (offset + i) / 32 words past
 *    data; words are little-endian, so that is the same bit as bit n of a byte area counted least
 *    significant bit first.
 *
 *    Runs are read and written as whole aligned words: every word that holds a bit of a run lies in
 *    memory the caller owns. Nothing here checks pointers or counts.
 */
#ifndef OXI_BITPOINTER_H
#define OXI_BITPOINTER_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* A value owning nothing. data is 4-byte aligned; offset is 0 to 31. */
typedef struct StBitPtr {
    CodUint32* data;
    CodUint32 offset;
} BitPtr;

/* Advances by step bits; the sum with the offset is taken in 32 bits. */
static inline void bitPtrNext(BitPtr* ptr, CodUint32 step)
{
    CodUint32 sum = ptr->offset + step;
    ptr->data += sum >> 5;
    ptr->offset = sum & 31;
}

/* Points at bit offset counted from the byte data. */
OXI_EXPORT void bitPtrNew(BitPtr* ptr, CodUint8* data, CodUint32 offset);
/* The bit position bits past ptr, 0 or 1. */
OXI_EXPORT CodBool bitPtrGetBitVal(BitPtr ptr, CodUint32 position);
/* Sets (value TRUE) or clears the bit position bits past ptr. */
OXI_EXPORT void bitPtrFillValue(BitPtr ptr, CodUint32 position, CodBool value);
/* Sets count bits from ptr on. */
OXI_EXPORT void bitPtrFillWithTrue(BitPtr ptr, CodUint32 count);
/* Clears count bits from ptr on. */
OXI_EXPORT void bitPtrFillWithFalse(BitPtr ptr, CodUint32 count);
/* Copies count bits from source to dest; dest bits outside the run keep their values. */
OXI_EXPORT void bitPtrFillFrom(BitPtr dest, BitPtr source, CodUint32 count);
/* Writes one byte per bit, 0 or 1, into dest[0] to dest[count - 1]. */
OXI_EXPORT void bitPtrTransferTo(CodBool* dest, BitPtr source, CodUint32 count);
/* The number of set bits among bitCount bits from source. */
OXI_EXPORT CodUint32 bitPtrPopCount(BitPtr source, CodUint32 bitCount);
/*
 * TRUE when the runs of size bits at p1 and p2 are equal. A null data pointer is a run of its own:
 * two nulls are equal, a null and a non-null are not.
 */
OXI_EXPORT CodBool bitPtrCmp(BitPtr p1, BitPtr p2, CodUint32 size);

COD_EXTERN_C_END

#endif /* OXI_BITPOINTER_H */
