// CRC-32C: every routine against a bitwise reference, the routine choice on each processor level,
// and the processor levels themselves.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "adr/oxi_log_base.h"
#include "infra/utils/cpu_probe_fake.h"
#include "utils/oxi_crc32.h"
#include "utils/oxi_crc32_internal.h"
#include "utils/oxi_simd.h"

namespace {

// Compares the CRC routines with a slow reference that works bit by bit, and checks which routine
// and vector level are chosen for a described processor. The table of routines pairs each one with
// a test of the real hardware, so that unsupported ones are skipped instead of run. The tests
// change two globals, the processor probe and the routine pointer gCodCrc32c, and the fixture
// resets both after each test.
CodUint32 bitwiseCrc(CodUint32 crc, const CodUint8* p, size_t n, CodUint32 poly = COD_CRC32C_POLY)
{
    while (n-- > 0) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++) {
            // Bits leave at the low end, so the polynomial must be given in its bit-reversed form.
            // The register is not inverted on entry or exit; that is left to the caller.
            crc = (crc & 1) != 0 ? (crc >> 1) ^ poly : crc >> 1;
        }
    }
    return crc;
}

bool hardwareHasSse42()
{
    // Removes any fake probe first, so the answer is about the real processor. Calling this inside
    // a ScopedFakeCpu scope would therefore end the fake early.
    codSetCpuProbe(nullptr);
    return codCpuHasSse42();
}

bool hardwareHasVpclmul512()
{
    codSetCpuProbe(nullptr);
    return codCpuHasVpclmul512();
}

struct Routine {
    const char* name;
    CodCrc32Func func;
    // Must be asked before func is run, because an instruction the processor lacks would stop the
    // whole test program.
    bool (*available)();
};

CodUint32 defaultRoutine(CodUint32 crc, const void* data, CodSize len)
{
    return codCrc32Default(crc, data, len);
}

const Routine kRoutines[] = {
    {"slice-by-8", defaultRoutine, [] { return true; }},
    {"sse4.2", codCrc32Sse42, hardwareHasSse42},
    {"vpclmul512", codCrc32Vpclmul512, hardwareHasVpclmul512},
};

class CrcTest : public ::testing::Test {
protected:
    // Runs even when a failed assertion leaves the test early, so a fake probe or a null routine
    // pointer does not reach the next test.
    void TearDown() override
    {
        codSetCpuProbe(nullptr);
        gCodCrc32c = codCrc32Default;
    }
};

TEST_F(CrcTest, EveryRoutineMatchesTheReference)
{
    // Lengths around every stream and fold boundary (one, two and three rounds of vector folds
    // beside instruction streams start at 3648, 6272 and 8896 bytes), at every misalignment.
    std::mt19937 rng(42);
    // The spare 64 bytes leave room for the longest length of 1 << 20 at the largest offset, 7.
    std::vector<CodUint8> data((1 << 20) + 64);
    for (auto& b : data) {
        b = static_cast<CodUint8>(rng());
    }
    std::vector<size_t> lengths = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 319, 320, 511,
                                   512, 767, 768, 769, 1000, 3647, 3648, 3649, 4096, 4097, 6271, 6272, 6273, 8895,
                                   8896, 8897, 24575, 24576, 24577, 100000, 1 << 20};
    for (int i = 0; i < 40; i++) {
        lengths.push_back(rng() % 3000);
    }
    for (const Routine& r : kRoutines) {
        if (!r.available()) {
            std::printf("skipping %s: not supported by this processor\n", r.name);
            continue;
        }
        for (size_t len : lengths) {
            for (size_t offset : {0, 1, 3, 7}) {
                const CodUint8* p = data.data() + offset;
                // Varies the starting register with the length, so a routine that ignored its seed
                // would be caught; the product is cut to 32 bits. Length 0 gives seed 0 and length
                // 1 gives 2654435761.
                CodUint32 seed = static_cast<CodUint32>(len * 2654435761u);
                ASSERT_EQ(r.func(seed, p, len), bitwiseCrc(seed, p, len))
                    << r.name << " len " << len << " offset " << offset;
            }
        }
    }
}

TEST_F(CrcTest, CheckValueAndContinuation)
{
    const std::string check = "123456789";
    for (const Routine& r : kRoutines) {
        if (!r.available()) {
            continue;
        }
        // codCrc32 and codCrc32c go through this pointer, so setting it runs the same checks on
        // each routine.
        gCodCrc32c = r.func;
        SCOPED_TRACE(r.name);
        // The published CRC-32C check value for the digits 1 to 9.
        EXPECT_EQ(codCrc32(check.data(), check.size()), 0xE3069283u);
        EXPECT_EQ(codCrc32(nullptr, 0), 0u);
        std::string a(300, 'a');
        std::string b = "then some more bytes, enough to cross a block: " + std::string(500, 'b');
        // The third argument is the finished checksum of the first part, not a raw register, and
        // carrying on from it must equal one pass over both parts.
        EXPECT_EQ(codCrc32c(b.data(), b.size(), codCrc32(a.data(), a.size())), codCrc32((a + b).data(), a.size() + b.size()));
    }
}

TEST_F(CrcTest, TablesFromAnyPolynomial)
{
    // Static because 8 tables of 256 four-byte entries take 8192 bytes.
    static CodUint32 rebuilt[8][256];
    codInitCrc32TableWithPoly(rebuilt, COD_CRC32C_POLY);
    EXPECT_EQ(memcmp(rebuilt, gCodCrc32Table, sizeof(rebuilt)), 0) << "the static tables are the built ones";
    // Builds the global tables again in place, which must leave them as they were.
    codInitCrc32Table();
    EXPECT_EQ(memcmp(rebuilt, gCodCrc32Table, sizeof(rebuilt)), 0);

    // The IEEE polynomial through the same code gives the common CRC-32 check value.
    static CodUint32 ieee[8][256];
    codInitCrc32TableWithPoly(ieee, 0xEDB88320u);
    const char* check = "123456789";
    // This function works on the raw register, so the caller supplies the starting value of all
    // ones and inverts the result.
    EXPECT_EQ(~codCrc32DefaultFromTable(ieee, 0xFFFFFFFFu, check, 9), 0xCBF43926u);
    std::string longer(1000, 'z');
    // No inversion on either side here: the seed 5 goes in raw and the raw register is compared
    // with the reference.
    EXPECT_EQ(codCrc32Sb8(ieee, 5, longer.data(), longer.size()),
              bitwiseCrc(5, reinterpret_cast<const CodUint8*>(longer.data()), longer.size(), 0xEDB88320u));
}

TEST_F(CrcTest, InitChoosesByProcessor)
{
    struct Case {
        const char* name;
        // The values stand in field order: leaf 1 ECX, leaf 7 EBX, leaf 7 ECX, XCR0. In XCR0, 0x6
        // enables the SSE and AVX state, and 0xE6 adds the three AVX-512 state bits.
        FakeCpu cpu;
        CodCrc32Func expected;
    };
    const CodUint32 all1 = FakeCpu::kSse42 | FakeCpu::kPclmul | FakeCpu::kOsxsave;
    const Case cases[] = {
        {"no sse4.2", FakeCpu{}, codCrc32Default},
        {"sse4.2", FakeCpu{FakeCpu::kSse42, 0, 0, 0}, codCrc32Sse42},
        {"avx2 only", FakeCpu{all1, FakeCpu::kAvx2, FakeCpu::kVpclmul, 0x6}, codCrc32Sse42},
        {"avx-512 without vpclmulqdq", FakeCpu{all1, FakeCpu::kAvx512f, 0, 0xE6}, codCrc32Sse42},
        {"avx-512 with vpclmulqdq", FakeCpu{all1, FakeCpu::kAvx512f, FakeCpu::kVpclmul, 0xE6}, codCrc32Vpclmul512},
        {"avx-512 not enabled by the OS", FakeCpu{all1, FakeCpu::kAvx512f, FakeCpu::kVpclmul, 0x6}, codCrc32Sse42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the cases are const and the fake counts its XGETBV calls.
        FakeCpu cpu = c.cpu;
        {
            // The inner scope removes the fake before the hardware checks below. Only the pointer
            // is compared inside it, so a choice can be tested on a machine that could not run the
            // routine.
            ScopedFakeCpu fake(&cpu);
            // Cleared so that a routine left over from the case before cannot pass for a fresh
            // choice.
            gCodCrc32c = nullptr;
            crcInit();
            EXPECT_EQ(gCodCrc32c, c.expected);
        }
        // The chosen routine gives the check value wherever this processor can run it.
        bool runnable = c.expected == codCrc32Default || (c.expected == codCrc32Sse42 && hardwareHasSse42()) ||
                        (c.expected == codCrc32Vpclmul512 && hardwareHasVpclmul512());
        if (runnable) {
            EXPECT_EQ(codCrc32("123456789", 9), 0xE3069283u);
        }
    }
}

TEST_F(CrcTest, SimdLevels)
{
    struct Case {
        const char* name;
        FakeCpu cpu;
        X86AVXType level;
        // Counts the reads of XCR0: none without the OSXSAVE bit, otherwise a single one for the
        // whole query.
        int xgetbvCalls;
    };
    const CodUint32 os = FakeCpu::kOsxsave;
    const Case cases[] = {
        {"no xsave: the register is never read", FakeCpu{0, FakeCpu::kAvx2 | FakeCpu::kAvx512f, 0, 0xE6}, COD_AVX_NONE, 0},
        {"avx state not enabled", FakeCpu{os, FakeCpu::kAvx2, 0, 0x2}, COD_AVX_NONE, 1},
        {"avx2", FakeCpu{os, FakeCpu::kAvx2, 0, 0x6}, COD_AVX2, 1},
        {"avx-512 state not enabled", FakeCpu{os, FakeCpu::kAvx2 | FakeCpu::kAvx512f, 0, 0x6}, COD_AVX2, 1},
        {"avx-512 without avx2 and state", FakeCpu{os, FakeCpu::kAvx512f, 0, 0x6}, COD_AVX_NONE, 1},
        {"avx-512", FakeCpu{os, FakeCpu::kAvx2 | FakeCpu::kAvx512f, 0, 0xE7}, COD_AVX512, 1},
        {"avx-512 without upper zmm state", FakeCpu{os, FakeCpu::kAvx512f, 0, 0x66}, COD_AVX_NONE, 1},
        {"neither", FakeCpu{os, 0, 0, 0xE6}, COD_AVX_NONE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCpu cpu = c.cpu;
        ScopedFakeCpu fake(&cpu);
        // The level needs both the feature bit and the enabled state. AVX-512 also needs AVX2
        // beside it, so a processor that reports AVX-512F alone gets no level. 0xE7 shows that
        // further state bits do no harm.
        EXPECT_EQ(getX86MachineSimdType(), c.level);
        EXPECT_EQ(cpu.xgetbvCalls, c.xgetbvCalls);
    }
}

std::string gLogged;

void captureLog(CodLogLevel, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 255 characters is cut, and the buffer still ends in a zero.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    gLogged = buf;
}

TEST_F(CrcTest, OtherProcessorsRoutinesLogAndGiveZero)
{
    // Kept so that later tests run at the level they had before.
    CodLogLevel level = codGetLogLevel();
    codSetLogLevel(COD_LOG_LEVEL_DEBUG);
    codSetLogCallback(captureLog);
    // The result is 0 whatever the seed and data, so the log message is what tells this from a
    // real checksum.
    EXPECT_EQ(codCrc32Ppc(1, "a", 1), 0u);
    EXPECT_EQ(gLogged, "[DB] crc with ppc only support on powerpc platform");
    EXPECT_EQ(codCrc32Loong(1, "a", 1), 0u);
    EXPECT_EQ(gLogged, "[DB] crc with loongarch64 only support on loongarch64 platform");
    codResetLogCallback();
    codSetLogLevel(level);
}

}  // namespace
