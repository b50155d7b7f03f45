/*
 * oxi_bits_internal.h
 *    The run kernels the bit routines and the bit pointer share, each with a vector form chosen
 *    for the processor at hand.
 */
#ifndef OXI_BITS_INTERNAL_H
#define OXI_BITS_INTERNAL_H

#include "oxi_types.h"
#include "utils/oxi_simd.h"

namespace bits {

/*
 * Writes count whole bytes at dst, byte i holding the 8 bits from bit shift + 8 * i of src (shift
 * 0 to 7). Reads only the source bytes those bits lie in.
 */
void copyShiftedBytes(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize count);

/* The set bits of words 64-bit words from p, which needs no alignment. */
CodUint64 countBits64(const CodUint8* p, CodSize words);

/*
 * Pins the kernels to a level the processor runs (COD_AVX_NONE: plain code, also for counting),
 * so that tests reach every form; until then they follow getX86MachineSimdType.
 */
void setRunKernelLevel(X86AVXType level);

}  // namespace bits

#endif /* OXI_BITS_INTERNAL_H */
