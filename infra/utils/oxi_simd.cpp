/*
 * oxi_simd.cpp
 *    Processor feature detection through CPUID and XGETBV.
 */
#include "utils/oxi_simd.h"

#include <cpuid.h>

#include <atomic>

#include "utils/oxi_simd_internal.h"

namespace {

constexpr CodUint32 kLeaf1EcxPclmul = 1u << 1;
constexpr CodUint32 kLeaf1EcxSse42 = 1u << 20;
constexpr CodUint32 kLeaf1EcxOsxsave = 1u << 27;
constexpr CodUint32 kLeaf7EbxAvx2 = 1u << 5;
constexpr CodUint32 kLeaf7EbxAvx512f = 1u << 16;
constexpr CodUint32 kLeaf7EbxAvx512bw = 1u << 30;
constexpr CodUint32 kLeaf7EcxVpclmul = 1u << 10;
constexpr CodUint32 kLeaf7EcxAvx512vbmi = 1u << 1;
constexpr CodUint64 kXcr0SseAvx = 0x6;
constexpr CodUint64 kXcr0Avx512 = 0xE6;  // SSE, AVX, opmask, upper halves of ZMM0-15, ZMM16-31

void hardwareCpuid(CodUint32 leaf, CodUint32 subleaf, CodCpuIdRegs* regs)
{
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    // __get_cpuid_count checks the highest leaf first and leaves zeros above it.
    __get_cpuid_count(leaf, subleaf, &a, &b, &c, &d);
    *regs = {a, b, c, d};
}

CodUint64 hardwareXgetbv(CodUint32 xcr)
{
    CodUint32 lo;
    CodUint32 hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
    return (static_cast<CodUint64>(hi) << 32) | lo;
}

constexpr CodCpuProbe kHardwareProbe = {hardwareCpuid, hardwareXgetbv};
const CodCpuProbe* gProbe = &kHardwareProbe;
// The level the probe in use gave, or -1 before it is asked: CPUID is slow enough to show in a hot
// loop that asks it each time.
std::atomic<int> gSimdLevel{-1};

X86AVXType probeSimdType()
{
    CodUint64 xcr0 = codXcr0();
    if ((xcr0 & kXcr0SseAvx) != kXcr0SseAvx) {
        return COD_AVX_NONE;
    }
    CodCpuIdRegs r7;
    codCpuId(7, 0, &r7);
    if ((r7.ebx & kLeaf7EbxAvx512f) != 0 && (xcr0 & kXcr0Avx512) == kXcr0Avx512) {
        return COD_AVX512;
    }
    return (r7.ebx & kLeaf7EbxAvx2) != 0 ? COD_AVX2 : COD_AVX_NONE;
}

}  // namespace

void codSetCpuProbe(const CodCpuProbe* probe)
{
    gProbe = probe != nullptr ? probe : &kHardwareProbe;
    gSimdLevel.store(-1, std::memory_order_relaxed);
}

void codCpuId(CodUint32 leaf, CodUint32 subleaf, CodCpuIdRegs* regs)
{
    gProbe->cpuid(leaf, subleaf, regs);
}

CodUint64 codXcr0(void)
{
    CodCpuIdRegs r;
    codCpuId(1, 0, &r);
    // XGETBV faults unless the OS has enabled XSAVE, so ask only when it says so.
    return (r.ecx & kLeaf1EcxOsxsave) != 0 ? gProbe->xgetbv(0) : 0;
}

CodBool codCpuHasSse42(void)
{
    CodCpuIdRegs r;
    codCpuId(1, 0, &r);
    return (r.ecx & kLeaf1EcxSse42) != 0 ? COD_TRUE : COD_FALSE;
}

CodBool codCpuHasVpclmul512(void)
{
    if (getX86MachineSimdType() != COD_AVX512) {
        return COD_FALSE;
    }
    CodCpuIdRegs r1;
    CodCpuIdRegs r7;
    codCpuId(1, 0, &r1);
    codCpuId(7, 0, &r7);
    bool ok = (r1.ecx & kLeaf1EcxPclmul) != 0 && (r1.ecx & kLeaf1EcxSse42) != 0 && (r7.ecx & kLeaf7EcxVpclmul) != 0;
    return ok ? COD_TRUE : COD_FALSE;
}

CodBool codCpuHasAvx512bw(void)
{
    if (getX86MachineSimdType() != COD_AVX512) {
        return COD_FALSE;
    }
    CodCpuIdRegs r7;
    codCpuId(7, 0, &r7);
    return (r7.ebx & kLeaf7EbxAvx512bw) != 0 ? COD_TRUE : COD_FALSE;
}

CodBool codCpuHasAvx512vbmi(void)
{
    if (codCpuHasAvx512bw() == COD_FALSE) {
        return COD_FALSE;
    }
    CodCpuIdRegs r7;
    codCpuId(7, 0, &r7);
    return (r7.ecx & kLeaf7EcxAvx512vbmi) != 0 ? COD_TRUE : COD_FALSE;
}

X86AVXType getX86MachineSimdType(void)
{
    int level = gSimdLevel.load(std::memory_order_relaxed);
    if (level < 0) {
        level = probeSimdType();
        gSimdLevel.store(level, std::memory_order_relaxed);
    }
    return (X86AVXType)level;
}
