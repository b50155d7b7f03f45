/*
 * oxi_bits.h
 *    Bit ranges on plain byte arrays and whole-word bitmaps. Bit n of an area is bit (n mod 8) of
 *    byte n / 8, least significant first; on 64-bit words that is bit n mod 64 of word n / 64.
 *
 *    Nothing here checks its arguments: every run lies in memory the caller owns.
 */
#ifndef OXI_BITS_H
#define OXI_BITS_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Sets bits pos to pos + num - 1; never clears a bit. */
OXI_EXPORT void codSetRangeBits(CodUint8* dstBits, CodUint32 pos, CodUint32 num);
/* The bitsNum (0 to 8) bits from pos, the first in bit 0; the byte after is read only when needed. */
OXI_EXPORT CodUint8 codGetBits8(const CodUint8* bits, CodUint32 pos, CodUint32 bitsNum);
/* Copies num bits; destination bits outside the run keep their values. */
OXI_EXPORT void codCopyBits(CodUint8* dstBits, CodUint32 dstBeginPos, const CodUint8* srcBits, CodUint32 srcBeginPos,
                            CodUint32 num);
/* Sets bits 0 to itemCount - 1 and clears the rest of the last word; later words are not touched. */
OXI_EXPORT void codInitBitmap(CodUint64* bitmap, CodUint32 itemCount);
/* The number of set bits in bitmapWordsNum words. */
OXI_EXPORT CodInt32 codCalcCardinality(const CodUint64* bitmap, CodUint32 bitmapWordsNum);

COD_EXTERN_C_END

#endif /* OXI_BITS_H */
