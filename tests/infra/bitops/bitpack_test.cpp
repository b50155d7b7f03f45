// Packed groups through the scalar kernels and the drivers: the stored layout bit for bit, the
// batch edges, and which unpack driver is selected for each processor level.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "bit_stream_ref.h"
#include "bitops/oxi_bitpack.h"
#include "support/guarded_bytes.h"
#include "infra/utils/cpu_probe_fake.h"
#include "utils/oxi_simd.h"

namespace {

// Taken before any test runs: what an unpack before set-up would call.
const Unpack32 kStartUnpack32 = gUnpack32Func;
const Unpack64 kStartUnpack64 = gUnpack64Func;

constexpr unsigned kMaxWidth = 32;

// 5, 3, 7, 28 zeros, 6 at width 3.
const std::vector<uint8_t> kWorkedBytes = {0xDD, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0};
std::vector<uint32_t> workedValues()
{
    std::vector<uint32_t> v(32, 0);
    v[0] = 5;
    v[1] = 3;
    v[2] = 7;
    v[31] = 6;
    return v;
}

uint64_t lowBits(uint64_t v, unsigned width)
{
    return width >= 64 ? v : v & ((1ull << width) - 1);
}

TEST(BitPackLayout, WorkedGroupPacksToItsBytesAndBack)
{
    std::vector<uint32_t> values = workedValues();
    std::vector<uint64_t> wide(values.begin(), values.end());
    std::vector<uint8_t> out(12 + 4, 0xEE);
    EXPECT_EQ(codPack32(values.data(), 32, 3, out.data()), 32u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12), kWorkedBytes);
    EXPECT_EQ(out[12], 0xEE);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(codPack64(wide.data(), 32, 3, out.data()), 32u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12), kWorkedBytes);

    std::vector<uint32_t> back(32, 0xABABABAB);
    EXPECT_EQ(codUnpack32Normal(kWorkedBytes.data(), 3, back.data(), 32), 32u);
    EXPECT_EQ(back, values);
    std::vector<uint64_t> backWide(32, ~0ull);
    EXPECT_EQ(codUnpack64Normal(kWorkedBytes.data(), 3, backWide.data(), 32), 32u);
    EXPECT_EQ(backWide, wide);
}

// Two groups of random values (with bits above the width) at every width: the driver's bytes are
// those of the same values appended one at a time, the 64-bit packer writes the same bytes, and
// both unpackers give back the values cut to the width. Input and output end at unreadable pages,
// so a kernel that reads or writes a byte too many faults.
TEST(BitPackLayout, EveryWidthMatchesValueByValueStream)
{
    std::mt19937_64 rng(84);
    for (unsigned width = 0; width <= kMaxWidth; width++) {
        SCOPED_TRACE("width " + std::to_string(width));
        constexpr unsigned kValues = 64;
        std::vector<uint64_t> wide(kValues);
        std::vector<uint32_t> narrow(kValues);
        RefBitWriter ref;
        for (unsigned i = 0; i < kValues; i++) {
            wide[i] = rng();
            narrow[i] = (uint32_t)wide[i];
            ref.append(wide[i], width);
        }
        size_t packedSize = 2 * 4 * width;
        ASSERT_EQ(ref.bytes().size(), packedSize);

        GuardedBytes in32(sizeof(uint32_t) * kValues);
        GuardedBytes in64(sizeof(uint64_t) * kValues);
        memcpy(in32.data(), narrow.data(), sizeof(uint32_t) * kValues);
        memcpy(in64.data(), wide.data(), sizeof(uint64_t) * kValues);
        GuardedBytes packed(packedSize);
        EXPECT_EQ(codPack32(reinterpret_cast<const CodUint32*>(in32.data()), kValues, width, packed.data()), kValues);
        EXPECT_EQ(std::vector<uint8_t>(packed.data(), packed.data() + packedSize), ref.bytes());
        memset(packed.data(), 0x5A, packedSize);
        EXPECT_EQ(codPack64(reinterpret_cast<const CodUint64*>(in64.data()), kValues, width, packed.data()), kValues);
        EXPECT_EQ(std::vector<uint8_t>(packed.data(), packed.data() + packedSize), ref.bytes());

        std::vector<uint32_t> back(kValues + 1, 0xABABABAB);
        std::vector<uint64_t> backWide(kValues + 1, ~0ull);
        EXPECT_EQ(codUnpack32Normal(packed.data(), width, back.data(), kValues), kValues);
        EXPECT_EQ(codUnpack64Normal(packed.data(), width, backWide.data(), kValues), kValues);
        for (unsigned i = 0; i < kValues; i++) {
            ASSERT_EQ(back[i], lowBits(wide[i], width)) << "value " << i;
            ASSERT_EQ(backWide[i], lowBits(wide[i], width)) << "value " << i;
        }
        EXPECT_EQ(back[kValues], 0xABABABABu);
        EXPECT_EQ(backWide[kValues], ~0ull);
    }
}

// One input with every bit set among zeros puts exactly width one bits at its own place: nothing
// above the width leaks into a neighbour, whichever word boundary the value sits on.
TEST(BitPackLayout, OnlyTheLowBitsOfAnInputArePacked)
{
    for (unsigned width : {1u, 3u, 7u, 17u, 31u, 32u}) {
        for (unsigned i = 0; i < 32; i++) {
            SCOPED_TRACE("width " + std::to_string(width) + " value " + std::to_string(i));
            std::vector<uint32_t> narrow(32, 0);
            std::vector<uint64_t> wide(32, 0);
            narrow[i] = 0xFFFFFFFFu;
            wide[i] = ~0ull;
            std::vector<uint8_t> p32(4 * width), p64(4 * width);
            codPack32(narrow.data(), 32, width, p32.data());
            codPack64(wide.data(), 32, width, p64.data());
            EXPECT_EQ(p32, p64);
            for (unsigned bit = 0; bit < 32 * width; bit++) {
                bool set = (p32[bit / 8] >> (bit % 8)) & 1;
                ASSERT_EQ(set, bit >= i * width && bit < (i + 1) * width) << "bit " << bit;
            }
        }
    }
}

TEST(BitPackLayout, Width32IsACopyAndWidensToZeroHighHalves)
{
    std::vector<uint32_t> values(32);
    std::vector<uint64_t> wide(32);
    for (unsigned i = 0; i < 32; i++) {
        values[i] = 0x89ABCDEFu * (i + 1);
        wide[i] = 0xFEDC000000000000ull | values[i];
    }
    std::vector<uint8_t> packed(128);
    codPack32(values.data(), 32, 32, packed.data());
    EXPECT_EQ(memcmp(packed.data(), values.data(), 128), 0);
    std::vector<uint8_t> packedWide(128);
    codPack64(wide.data(), 32, 32, packedWide.data());
    EXPECT_EQ(packedWide, packed);

    std::vector<uint32_t> back(32);
    std::vector<uint64_t> backWide(32);
    codUnpack32Normal(packed.data(), 32, back.data(), 32);
    codUnpack64Normal(packed.data(), 32, backWide.data(), 32);
    EXPECT_EQ(back, values);
    for (unsigned i = 0; i < 32; i++) {
        EXPECT_EQ(backWide[i], values[i]);
    }
}

// Width 0 takes no bytes: packing writes nothing and unpacking reads nothing (both pointers are on
// an unreadable page) yet fills the batch with zeros.
TEST(BitPackLayout, Width0TakesNoBytes)
{
    GuardedBytes none(0);
    std::vector<uint32_t> values(64, 0xFFFFFFFFu);
    std::vector<uint64_t> wide(64, ~0ull);
    EXPECT_EQ(codPack32(values.data(), 64, 0, none.data()), 64u);
    EXPECT_EQ(codPack64(wide.data(), 64, 0, none.data()), 64u);
    EXPECT_EQ(codUnpack32Normal(none.data(), 0, values.data(), 64), 64u);
    EXPECT_EQ(codUnpack64Normal(none.data(), 0, wide.data(), 64), 64u);
    EXPECT_EQ(values, std::vector<uint32_t>(64, 0));
    EXPECT_EQ(wide, std::vector<uint64_t>(64, 0));
}

// The drivers handle whole groups only: the tail is neither read nor written. Input and output
// hold exactly the whole groups and end at unreadable pages, so touching the tail faults; for
// fewer than 32 values both pointers are on an unreadable page.
TEST(BitPackDrivers, HandleWholeGroupsOnly)
{
    struct Case {
        CodUint32 batchLen;
        CodUint32 handled;
    };
    const Case cases[] = {{0, 0}, {31, 0}, {32, 32}, {33, 32}, {100, 96}};
    constexpr unsigned kWidth = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE("batchLen " + std::to_string(c.batchLen));
        size_t packedSize = c.handled / 32 * 4 * kWidth;
        GuardedBytes in32(c.handled * sizeof(uint32_t));
        GuardedBytes in64(c.handled * sizeof(uint64_t));
        for (CodUint32 i = 0; i < c.handled; i++) {
            uint32_t v = i * 7 + 1;
            uint64_t w = v;
            memcpy(in32.data() + 4 * i, &v, 4);
            memcpy(in64.data() + 8 * i, &w, 8);
        }
        GuardedBytes packed(packedSize);
        auto* batch32 = reinterpret_cast<const CodUint32*>(in32.data());
        auto* batch64 = reinterpret_cast<const CodUint64*>(in64.data());
        EXPECT_EQ(codPack32(batch32, c.batchLen, kWidth, packed.data()), c.handled);
        std::vector<uint8_t> first(packed.data(), packed.data() + packedSize);
        EXPECT_EQ(codPack64(batch64, c.batchLen, kWidth, packed.data()), c.handled);
        EXPECT_EQ(std::vector<uint8_t>(packed.data(), packed.data() + packedSize), first);

        GuardedBytes out32(c.handled * sizeof(uint32_t));
        GuardedBytes out64(c.handled * sizeof(uint64_t));
        EXPECT_EQ(codUnpack32Normal(packed.data(), kWidth, reinterpret_cast<CodUint32*>(out32.data()), c.batchLen),
                  c.handled);
        EXPECT_EQ(codUnpack64Normal(packed.data(), kWidth, reinterpret_cast<CodUint64*>(out64.data()), c.batchLen),
                  c.handled);
        for (CodUint32 i = 0; i < c.handled; i++) {
            uint32_t v;
            uint64_t w;
            memcpy(&v, out32.data() + 4 * i, 4);
            memcpy(&w, out64.data() + 8 * i, 8);
            ASSERT_EQ(v, (i * 7 + 1) & 31u) << "value " << i;
            ASSERT_EQ(w, v) << "value " << i;
        }
    }
}

// A batch longer than the handled groups keeps its tail entries as they were.
TEST(BitPackDrivers, LeaveBatchEntriesPastTheGroupsAlone)
{
    std::vector<uint32_t> values(100);
    for (unsigned i = 0; i < 100; i++) {
        values[i] = i;
    }
    std::vector<uint8_t> packed(3 * 4 * 7);
    ASSERT_EQ(codPack32(values.data(), 100, 7, packed.data()), 96u);
    std::vector<uint32_t> back(100, 0xC0FFEEu);
    std::vector<uint64_t> backWide(100, 0xC0FFEEu);
    EXPECT_EQ(codUnpack32Normal(packed.data(), 7, back.data(), 100), 96u);
    EXPECT_EQ(codUnpack64Normal(packed.data(), 7, backWide.data(), 100), 96u);
    for (unsigned i = 0; i < 100; i++) {
        EXPECT_EQ(back[i], i < 96 ? i : 0xC0FFEEu) << i;
        EXPECT_EQ(backWide[i], i < 96 ? i : 0xC0FFEEu) << i;
    }
}

// Restores the selectors a test changes.
class BitPackSelect : public ::testing::Test {
protected:
    void TearDown() override
    {
        gUnpack32Func = saved32_;
        gUnpack64Func = saved64_;
    }

private:
    Unpack32 saved32_ = gUnpack32Func;
    Unpack64 saved64_ = gUnpack64Func;
};

TEST_F(BitPackSelect, UnpackBeforeSetUpIsScalar)
{
    EXPECT_EQ(kStartUnpack32, &codUnpack32Normal);
    EXPECT_EQ(kStartUnpack64, &codUnpack64Normal);
}

TEST_F(BitPackSelect, EachLevelChoosesItsDriver)
{
    struct Case {
        unsigned level;
        Unpack32 expected;
    };
    const Case cases[] = {
        {COD_AVX_NONE, codUnpack32Normal}, {COD_AVX2, codUnpack32Simd256}, {COD_AVX512, codUnpack32Simd512},
        {3, codUnpack32Normal},            {255, codUnpack32Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        gUnpack32Func = nullptr;
        gUnpack64Func = nullptr;
        codBitPackSetSimdType(static_cast<X86AVXType>(c.level));
        EXPECT_EQ(gUnpack32Func, c.expected);
        EXPECT_EQ(gUnpack64Func, &codUnpack64Normal);
    }
}

// The level the processor probe reports picks the driver; the kernels are not run, so this holds
// on any machine.
TEST_F(BitPackSelect, ProbedLevelChoosesItsDriver)
{
    struct Case {
        const char* name;
        FakeCpu cpu;
        X86AVXType level;
        Unpack32 expected;
    };
    FakeCpu none;
    FakeCpu avx2;
    avx2.leaf1Ecx = FakeCpu::kOsxsave;
    avx2.leaf7Ebx = FakeCpu::kAvx2;
    avx2.xcr0 = 0x6;
    FakeCpu avx512 = avx2;
    avx512.leaf7Ebx |= FakeCpu::kAvx512f;
    avx512.xcr0 = 0xE6;
    Case cases[] = {
        {"none", none, COD_AVX_NONE, codUnpack32Normal},
        {"AVX2", avx2, COD_AVX2, codUnpack32Simd256},
        {"AVX-512", avx512, COD_AVX512, codUnpack32Simd512},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        X86AVXType level;
        {
            ScopedFakeCpu fake(&c.cpu);
            level = getX86MachineSimdType();
        }
        EXPECT_EQ(level, c.level);
        codBitPackSetSimdType(level);
        EXPECT_EQ(gUnpack32Func, c.expected);
        EXPECT_EQ(gUnpack64Func, &codUnpack64Normal);
    }
}

// codUnpack32 and codUnpack64 hand their arguments to the selected driver and return its result.
const CodUint8* gSeenIn;
CodUint32 gSeenBits;
void* gSeenBatch;
CodUint32 gSeenLen;

TEST_F(BitPackSelect, UnpackCallsTheSelectedDriver)
{
    gUnpack32Func = [](const CodUint8* in, CodUint32 bits, CodUint32* batch, CodUint32 len) -> CodUint32 {
        gSeenIn = in, gSeenBits = bits, gSeenBatch = batch, gSeenLen = len;
        return 4242;
    };
    gUnpack64Func = [](const CodUint8* in, CodUint32 bits, CodUint64* batch, CodUint32 len) -> CodUint32 {
        gSeenIn = in, gSeenBits = bits, gSeenBatch = batch, gSeenLen = len;
        return 4343;
    };
    uint8_t in[4];
    CodUint32 batch32[1];
    CodUint64 batch64[1];
    EXPECT_EQ(codUnpack32(in, 9, batch32, 77), 4242u);
    EXPECT_EQ(gSeenIn, in);
    EXPECT_EQ(gSeenBits, 9u);
    EXPECT_EQ(gSeenBatch, batch32);
    EXPECT_EQ(gSeenLen, 77u);
    EXPECT_EQ(codUnpack64(in + 1, 10, batch64, 78), 4343u);
    EXPECT_EQ(gSeenIn, in + 1);
    EXPECT_EQ(gSeenBits, 10u);
    EXPECT_EQ(gSeenBatch, batch64);
    EXPECT_EQ(gSeenLen, 78u);

    codBitPackSetSimdType(COD_AVX_NONE);
    std::vector<uint32_t> back(32);
    std::vector<uint64_t> backWide(32);
    EXPECT_EQ(codUnpack32(kWorkedBytes.data(), 3, back.data(), 32), 32u);
    EXPECT_EQ(codUnpack64(kWorkedBytes.data(), 3, backWide.data(), 32), 32u);
    EXPECT_EQ(back, workedValues());
    EXPECT_EQ(backWide, std::vector<uint64_t>(back.begin(), back.end()));
}

}  // namespace
