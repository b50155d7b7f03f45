// A processor probe that presents whatever features a test asks for.
#ifndef TESTS_INFRA_UTILS_CPU_PROBE_FAKE_H
#define TESTS_INFRA_UTILS_CPU_PROBE_FAKE_H

#include <gtest/gtest.h>

#include "utils/oxi_simd_internal.h"

// Answers processor feature queries from values that a test fills in. ScopedFakeCpu publishes one
// FakeCpu through current() and installs the two callbacks, which read that object until the scope
// ends. The FakeCpu must outlive the scope.
struct FakeCpu {
    CodUint32 leaf1Ecx = 0;
    CodUint32 leaf7Ebx = 0;
    CodUint32 leaf7Ecx = 0;
    CodUint64 xcr0 = 0;
    int xgetbvCalls = 0;

    static constexpr CodUint32 kPclmul = 1u << 1;
    static constexpr CodUint32 kSse42 = 1u << 20;
    static constexpr CodUint32 kOsxsave = 1u << 27;
    static constexpr CodUint32 kAvx2 = 1u << 5;
    static constexpr CodUint32 kAvx512f = 1u << 16;
    static constexpr CodUint32 kAvx512bw = 1u << 30;
    static constexpr CodUint32 kVpclmul = 1u << 10;
    static constexpr CodUint32 kAvx512vbmi = 1u << 1;

    // The callbacks have no context argument, so they find the fake through this shared pointer.
    static FakeCpu*& current()
    {
        static FakeCpu* cpu = nullptr;
        return cpu;
    }

    static void cpuid(CodUint32 leaf, CodUint32, CodCpuIdRegs* regs)
    {
        // Leaves other than 1 and 7 read as zero; the subleaf is ignored.
        FakeCpu* cpu = current();
        *regs = {};
        if (leaf == 1) {
            regs->ecx = cpu->leaf1Ecx;
        } else if (leaf == 7) {
            regs->ebx = cpu->leaf7Ebx;
            regs->ecx = cpu->leaf7Ecx;
        }
    }

    static CodUint64 xgetbv(CodUint32)
    {
        FakeCpu* cpu = current();
        // A real processor faults on XGETBV without this bit.
        EXPECT_NE(cpu->leaf1Ecx & kOsxsave, 0u) << "XGETBV asked although the OS did not enable it";
        cpu->xgetbvCalls++;
        return cpu->xcr0;
    }
};

// Installs a fake processor for the life of the object.
class ScopedFakeCpu {
public:
    explicit ScopedFakeCpu(FakeCpu* cpu)
    {
        // Set before the probe goes in, since the callbacks dereference it.
        FakeCpu::current() = cpu;
        codSetCpuProbe(&probe_);
    }
    ~ScopedFakeCpu()
    {
        codSetCpuProbe(nullptr);
        FakeCpu::current() = nullptr;
    }
    // A copy's destructor would remove the fake too early.
    ScopedFakeCpu(const ScopedFakeCpu&) = delete;
    ScopedFakeCpu& operator=(const ScopedFakeCpu&) = delete;

private:
    CodCpuProbe probe_ = {FakeCpu::cpuid, FakeCpu::xgetbv};
};

#endif  // TESTS_INFRA_UTILS_CPU_PROBE_FAKE_H
