/*
 * oxi_bitmapwriter.h
 *    A bitmap of fixed capacity that keeps a count of its set bits. The caller allocates the header
 *    and its bit area as one block: offsetof(CodBitmapWriter, data) + (capacity >> 3) + 8 bytes, so
 *    the count may read ceil(capacity / 64) whole 64-bit words.
 *
 *    A position at or past the capacity is a breach of the caller's contract: the process ends
 *    through codFatalAssert, leaving the writer's bits in the black box when one is open.
 */
#ifndef OXI_BITMAPWRITER_H
#define OXI_BITMAPWRITER_H

#include <stddef.h>
#include <string.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* The cardinality value that marks the count as stale. */
#define COD_BITMAP_CARDINALITY_STALE 0xFFFFFFFFu

/*
 * Bits 0 to capacity - 1 of data, least significant bit of each byte first; bits past the capacity
 * stay 0. When cardinality is not COD_BITMAP_CARDINALITY_STALE it is the number of set bits.
 */
typedef struct StCodBitmapWriter {
    CodUint32 capacity;
    CodUint32 cardinality;
    CodUint8 data[8];
} CodBitmapWriter;

/* Clears the bit area and sets the count to 0. */
static inline void codClearBitmap(CodBitmapWriter* writer)
{
    /* Addressed from the header: the area runs past the declared 8 bytes. */
    memset((CodUint8*)writer + offsetof(CodBitmapWriter, data), 0, (writer->capacity >> 3) + 8);
    writer->cardinality = 0;
}

/* Stores the capacity and clears the bitmap. */
OXI_EXPORT void codCreateBitmap(CodBitmapWriter* writer, CodUint32 capacity);
/* Sets bit pos; a current count grows when the bit was clear. */
OXI_EXPORT void codSetBitmap(CodBitmapWriter* writer, CodUint32 pos);
/* Clears bit pos; a current count shrinks when the bit was set. */
OXI_EXPORT void codUnsetBitmap(CodBitmapWriter* writer, CodUint32 pos);
/* Sets bits pos to pos + num - 1 (all checked before any is written); the count becomes stale. */
OXI_EXPORT void codSetRangeBitmap(CodBitmapWriter* writer, CodUint32 pos, CodUint32 num);
/* The number of set bits: the kept count, or a fresh count that is then kept. */
OXI_EXPORT CodUint32 codCalcBitmapCardinality(CodBitmapWriter* writer);

COD_EXTERN_C_END

#endif /* OXI_BITMAPWRITER_H */
