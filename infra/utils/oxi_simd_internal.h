/*
 * oxi_simd_internal.h
 *    The processor probe behind every feature test: CPUID and XGETBV, replaceable so that tests
 *    can present any processor. Internal to the library.
 */
#ifndef OXI_SIMD_INTERNAL_H
#define OXI_SIMD_INTERNAL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StCodCpuIdRegs {
    CodUint32 eax;
    CodUint32 ebx;
    CodUint32 ecx;
    CodUint32 edx;
} CodCpuIdRegs;

typedef struct StCodCpuProbe {
    /* Registers of CPUID leaf and subleaf; zeros for a leaf above the highest one. */
    void (*cpuid)(CodUint32 leaf, CodUint32 subleaf, CodCpuIdRegs* regs);
    /* Extended control register xcr; only asked when CPUID reports OSXSAVE. */
    CodUint64 (*xgetbv)(CodUint32 xcr);
} CodCpuProbe;

/* Replaces the probe (null: the processor's own). Not for use while other threads probe. */
void codSetCpuProbe(const CodCpuProbe* probe);
void codCpuId(CodUint32 leaf, CodUint32 subleaf, CodCpuIdRegs* regs);
/* XCR0 when the OS reports XSAVE support, else 0. */
CodUint64 codXcr0(void);
/* CPUID leaf 1, ECX bit 20. */
CodBool codCpuHasSse42(void);
/* The AVX-512 level with VPCLMULQDQ and PCLMULQDQ: the wide carry-less multiply. */
CodBool codCpuHasVpclmul512(void);
/* The AVX-512 level with the byte and word instructions (BW), which that level alone does not promise. */
CodBool codCpuHasAvx512bw(void);
/* BW together with VBMI, the byte permute across the whole register. */
CodBool codCpuHasAvx512vbmi(void);

COD_EXTERN_C_END

#endif /* OXI_SIMD_INTERNAL_H */
