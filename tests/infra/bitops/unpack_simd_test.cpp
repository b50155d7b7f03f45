// The AVX2 and AVX-512 unpack kernels against their scalar twins. Each variant the processor has is
// called directly, whatever level the selector would pick; the others are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "bit_stream_ref.h"
#include "bitops/oxi_bitpack.h"
#include "support/guarded_bytes.h"
#include "support/simd_level.h"
#include "utils/oxi_simd.h"

namespace {

struct Variant {
    const char* name;
    const UnpackBit32* table;
    Unpack32 driver;
    X86AVXType level;
    const char* missing;
};

const Variant kVariants[] = {
    {"Avx2", gUnpack32Simd256, codUnpack32Simd256, COD_AVX2, "no AVX2 on this CPU"},
    {"Avx512", gUnpack32Simd512, codUnpack32Simd512, COD_AVX512, "no AVX-512F on this CPU"},
};

constexpr uint8_t kCanary = 0xC5;
constexpr size_t kCanaryBytes = 16;

class UnpackSimd : public ::testing::TestWithParam<Variant> {
protected:
    static void SetUpTestSuite()
    {
        std::cout << "[ bitops   ] getX86MachineSimdType() found " << simdLevelName(getX86MachineSimdType()) << std::endl;
    }
    void SetUp() override
    {
        if (!cpuRunsLevel(GetParam().level)) {
            GTEST_SKIP() << GetParam().missing;
        }
    }

    // Unpacks the group at in with the variant's kernel into out at the given misalignment from
    // 64 bytes, and checks the values against the scalar kernel, the returned pointer and the
    // canaries on both sides of the 32 values.
    static void expectLikeScalar(const uint8_t* in, unsigned width, size_t misalign)
    {
        SCOPED_TRACE("output misaligned by " + std::to_string(misalign));
        std::vector<CodUint32> expected(32);
        EXPECT_EQ(gUnpack32Normal[width](in, expected.data()), in + 4 * width);

        alignas(64) uint8_t area[64 + kCanaryBytes + 128 + kCanaryBytes];
        memset(area, kCanary, sizeof(area));
        uint8_t* out = area + misalign + kCanaryBytes;
        EXPECT_EQ(GetParam().table[width](in, reinterpret_cast<CodUint32*>(out)), in + 4 * width);
        EXPECT_EQ(memcmp(out, expected.data(), 128), 0) << "values differ from the scalar kernel";
        for (uint8_t* p = area; p < out; p++) {
            ASSERT_EQ(*p, kCanary) << "byte " << (out - p) << " before out[0] written";
        }
        for (uint8_t* p = out + 128; p < area + sizeof(area); p++) {
            ASSERT_EQ(*p, kCanary) << "byte " << (p - out - 128) << " after out[31] written";
        }
    }
};

// Every width with all values at their maximum, all zero and random, the group flush against an
// unreadable page or at an odd address, into outputs at an odd and at a merely 4-byte-aligned address.
TEST_P(UnpackSimd, EveryWidthMatchesScalarKernel)
{
    for (unsigned width = 1; width <= 31; width++) {
        SCOPED_TRACE("width " + std::to_string(width));
        size_t size = 4 * width;
        std::vector<std::vector<uint8_t>> groups = {std::vector<uint8_t>(size, 0xFF), std::vector<uint8_t>(size, 0)};
        for (uint32_t seed : {1u, 2u, 3u}) {
            groups.push_back(randomBytes(size, seed * 1000 + width));
        }
        for (const std::vector<uint8_t>& group : groups) {
            GuardedBytes in(size);
            memcpy(in.data(), group.data(), size);
            expectLikeScalar(in.data(), width, 1);
            expectLikeScalar(in.data(), width, 4);
            // A group inside a bit vector's buffer starts at any byte: here at odd addresses.
            for (size_t shift : {1u, 3u}) {
                SCOPED_TRACE("input misaligned by " + std::to_string(shift));
                std::vector<uint8_t> odd(shift + size);  // exact: the sanitizer sees a read past the group
                memcpy(odd.data() + shift, group.data(), size);
                expectLikeScalar(odd.data() + shift, width, 0);
            }
        }
    }
}

// All values at their maximum come out as such: in particular at width 31, where values 1 to 30
// each start in one word and end in the next.
TEST_P(UnpackSimd, ValuesCrossingWordsComeOutWhole)
{
    for (unsigned width : {3u, 17u, 29u, 31u}) {
        SCOPED_TRACE("width " + std::to_string(width));
        std::vector<uint32_t> values(32);
        for (unsigned i = 0; i < 32; i++) {
            values[i] = (uint32_t)((0x9E3779B97F4A7C15ull * (i + 1)) >> 32) & ((1u << width) - 1);
        }
        RefBitWriter ref;
        for (uint32_t v : values) {
            ref.append(v, width);
        }
        std::vector<uint32_t> back(32);
        GetParam().table[width](ref.bytes().data(), back.data());
        EXPECT_EQ(back, values);
    }
}

TEST_P(UnpackSimd, WorkedGroupUnpacks)
{
    const uint8_t bytes[] = {0xDD, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0};
    std::vector<uint32_t> expected(32, 0);
    expected[0] = 5;
    expected[1] = 3;
    expected[2] = 7;
    expected[31] = 6;
    std::vector<uint32_t> back(32, 0xABABABAB);
    EXPECT_EQ(GetParam().driver(bytes, 3, back.data(), 32), 32u);
    EXPECT_EQ(back, expected);
}

// A run of groups whose last one ends at an unreadable page gives the scalar driver's values;
// the batch tail past the whole groups is left alone and fewer than 32 values touch nothing.
TEST_P(UnpackSimd, DriverMatchesScalarDriver)
{
    constexpr unsigned kGroups = 5;
    for (unsigned width = 0; width <= 32; width++) {
        SCOPED_TRACE("width " + std::to_string(width));
        size_t size = kGroups * 4 * width;
        GuardedBytes in(size);
        std::vector<uint8_t> bytes = randomBytes(size, width);
        std::copy(bytes.begin(), bytes.end(), in.data());
        std::vector<uint32_t> expected(kGroups * 32 + 3, 0x7777);
        std::vector<uint32_t> got(kGroups * 32 + 3, 0x7777);
        EXPECT_EQ(codUnpack32Normal(in.data(), width, expected.data(), kGroups * 32 + 3), kGroups * 32);
        EXPECT_EQ(GetParam().driver(in.data(), width, got.data(), kGroups * 32 + 3), kGroups * 32);
        EXPECT_EQ(got, expected);
    }
    GuardedBytes none(0);
    EXPECT_EQ(GetParam().driver(none.data(), 7, reinterpret_cast<CodUint32*>(none.data()), 31), 0u);
}

// Slots 0 and 32 are the scalar kernels; this needs no vector unit.
TEST(UnpackSimdTables, EndSlotsAreScalar)
{
    for (const Variant& v : kVariants) {
        EXPECT_EQ(v.table[0], gUnpack32Normal[0]) << v.name;
        EXPECT_EQ(v.table[32], gUnpack32Normal[32]) << v.name;
        for (unsigned width = 1; width <= 31; width++) {
            EXPECT_NE(v.table[width], gUnpack32Normal[width]) << v.name << " width " << width;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, UnpackSimd, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
