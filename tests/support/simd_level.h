// Which vector kernel levels this processor can run, for tests and benchmarks that call each level
// directly and skip the ones it lacks.
#ifndef TESTS_SUPPORT_SIMD_LEVEL_H
#define TESTS_SUPPORT_SIMD_LEVEL_H

#include "utils/oxi_simd.h"
#include "utils/oxi_simd_internal.h"

inline bool cpuRunsLevel(X86AVXType level)
{
    X86AVXType found = getX86MachineSimdType();
    switch (level) {
        case COD_AVX_NONE:
            return true;
        case COD_AVX2: {
            // The AVX-512 level does not itself promise AVX2: ask for it.
            CodCpuIdRegs r7;
            codCpuId(7, 0, &r7);
            return found != COD_AVX_NONE && (r7.ebx & (1u << 5)) != 0;
        }
        case COD_AVX512:
            return found == COD_AVX512;
    }
    return false;
}

inline const char* simdLevelName(X86AVXType level)
{
    switch (level) {
        case COD_AVX_NONE:
            return "none";
        case COD_AVX2:
            return "AVX2";
        case COD_AVX512:
            return "AVX-512F";
    }
    return "unknown";
}

#endif  // TESTS_SUPPORT_SIMD_LEVEL_H
