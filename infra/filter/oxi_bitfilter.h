/*
 * oxi_bitfilter.h
 *    Comparison of BIT_RLE_HYBRID blocks of unsigned 32-bit values with one scalar, on the runs
 *    without decoding the block: the five fast entries of gBitU32OpProc.
 *
 * Block: runs back to back, each starting on a byte; bit 0 of the first byte gives the kind.
 *   bit-packed: byte bitsNum << 1 | 1, byte bitPaddingNum, then bitPaddingNum groups of 8 values
 *               of bitsNum bits (LSB first), cut to the values left;
 *   RLE:        32-bit word rleNum << 1, then the 32-bit value, repeated rleNum times.
 */
#ifndef OXI_BITFILTER_H
#define OXI_BITFILTER_H

#include "oxi_types.h"
#include "bitops/oxi_bitvec.h"
#include "filter/oxi_filter.h"

COD_EXTERN_C_BEGIN

/*
 * value: the target, 4 bytes in host order. Appends valueCount result bits to resultBitVec. -1
 * with internal error 2 for a corrupt block (an RLE run longer than the values left, a width
 * above 32, a run reaching past encodeSize); the bits of earlier runs stay appended then.
 */
OXI_EXPORT CodResult bitLtU32(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* resultBitVec);
OXI_EXPORT CodResult bitLeU32(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* resultBitVec);
OXI_EXPORT CodResult bitEqU32(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* resultBitVec);
OXI_EXPORT CodResult bitGtU32(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* resultBitVec);
OXI_EXPORT CodResult bitGeU32(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* resultBitVec);

/*
 * COD_AVX512 takes the packed-run kernels with the whole-register byte permute when the processor
 * has AVX-512 BW and VBMI; COD_AVX2, or COD_AVX512 without VBMI, the AVX2 kernels when it
 * has AVX2; COD_AVX_NONE, or a processor without either, the scalar ones (also the choice before
 * any call). The bits are the same on every path.
 */
OXI_EXPORT void bitFilterSetSimdType(X86AVXType type);

COD_EXTERN_C_END

#endif /* OXI_BITFILTER_H */
