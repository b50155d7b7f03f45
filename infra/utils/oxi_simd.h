/*
 * oxi_simd.h
 *    Which vector instruction level the processor and the operating system both support.
 */
#ifndef OXI_SIMD_H
#define OXI_SIMD_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnX86AVXType {
    COD_AVX_NONE = 0,
    COD_AVX2 = 1,
    COD_AVX512 = 2,
} X86AVXType;

/*
 * COD_AVX512 when the processor has AVX-512 Foundation and the OS saves the SSE, AVX, opmask and
 * upper ZMM state; else COD_AVX2 when it has AVX2 and the OS saves SSE and AVX state; else none.
 */
OXI_EXPORT X86AVXType getX86MachineSimdType(void);

COD_EXTERN_C_END

#endif /* OXI_SIMD_H */
