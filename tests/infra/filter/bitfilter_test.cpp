// BIT_RLE_HYBRID comparisons on the runs: the worked block, the run kinds' edges, corrupt runs
// refused without a read past the block (it ends at an unreadable page), and random blocks of
// mixed runs against a value-by-value reference, through the entries and through the dispatch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "filter/oxi_bitfilter.h"
#include "filter/oxi_filter.h"
#include "infra/error_fixture.h"
#include "support/filter_test_block.h"
#include "support/guarded_bytes.h"
#include "support/rle_block.h"
#include "infra/utils/cpu_probe_fake.h"
#include "utils/oxi_simd_internal.h"

namespace {

const char* const kOpName[] = {"Lt", "Le", "Eq", "Gt", "Ge"};

int compareU32(uint32_t a, uint32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A block in memory that ends at an unreadable page, handed over as the server would.
class RleCall {
public:
    RleCall(const std::vector<uint8_t>& bytes, uint32_t valueCount)
        : guarded_(bytes.size()), block_(CODEC_BIT_RLE_HYBRID, TYPE_UINT32, nullptr, 0, 4)
    {
        if (!bytes.empty()) {
            std::memcpy(guarded_.data(), bytes.data(), bytes.size());
        }
        block_.setRawBlock(guarded_.data(), 0, static_cast<CodUint32>(bytes.size()));
        block_.setValueCount(valueCount);
        out_.assign((valueCount + 63) / 64 + 1, 0xA5A5A5A5A5A5A5A5ULL);
    }

    // The entry's result and the bits it appended (their count in appended()).
    CodResult run(int op, uint32_t target)
    {
        std::fill(out_.begin(), out_.end(), 0xA5A5A5A5A5A5A5A5ULL);
        codBitVecInit(reinterpret_cast<CodUint8*>(out_.data()), static_cast<CodUint32>(out_.size() * 8), 0, &bits_);
        const CodResult rc = gBitU32OpProc[op](block_.vector(), reinterpret_cast<CodUint8*>(&target), 4, &bits_);
        appended_ = bits_.bytePos * 8 + bits_.bitPos;
        codBitVecFinish(&bits_);
        return rc;
    }

    uint64_t word(size_t k) const { return out_[k]; }
    bool bit(size_t i) const { return ((out_[i / 64] >> (i % 64)) & 1) != 0; }
    uint32_t appended() const { return appended_; }
    TestBlock& block() { return block_; }

private:
    GuardedBytes guarded_;
    TestBlock block_;
    std::vector<CodUint64> out_;
    CodBitVec bits_{};
    uint32_t appended_ = 0;
};

class BitFilterTest : public CleanErrorTest {};

// Every op against each target: success, one bit appended per value, each as the values say.
void everyOp(RleCall& call, const std::vector<uint32_t>& values, std::initializer_list<uint32_t> targets,
             const std::string& where)
{
    const auto n = static_cast<uint32_t>(values.size());
    for (uint32_t target : targets) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            ASSERT_EQ(call.run(op, target), COD_SUCCESS) << codGetLastErrorMsg();
            ASSERT_EQ(call.appended(), n);
            for (uint32_t i = 0; i < n; i++) {
                ASSERT_EQ(call.bit(i), expectedBit(op, compareU32(values[i], target)))
                    << where << " " << kOpName[op] << " target " << target << " value " << i;
            }
        }
    }
}

// The scalar path, and the AVX2 and AVX-512 VBMI ones where the processor has them.
std::vector<X86AVXType> everyPath()
{
    std::vector<X86AVXType> paths = {COD_AVX_NONE};
    if (__builtin_cpu_supports("avx2")) {
        paths.push_back(COD_AVX2);
    }
    if (codCpuHasAvx512vbmi() != COD_FALSE) {
        paths.push_back(COD_AVX512);
    }
    return paths;
}

// 7, 7, 7 (RLE), 0 to 7 (packed at width 3), 2 (RLE).
const std::vector<uint8_t> kWorked = {0x06, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x07, 0x01, 0x88,
                                      0xC6, 0xFA, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

TEST_F(BitFilterTest, TheWorkedBlock)
{
    RleBlockWriter w;
    w.rle(3, 7);
    w.packed(3, 1, {0, 1, 2, 3, 4, 5, 6, 7});
    w.rle(1, 2);
    ASSERT_EQ(w.bytes(), kWorked) << "the test encoder";
    const struct {
        uint32_t target;
        uint64_t words[FILTER_OP_BUTT];
    } rows[] = {{5, {0x8F8, 0x9F8, 0x100, 0x607, 0x707}}, {8, {0xFFF, 0xFFF, 0, 0, 0}}};
    CodFilterOpProc ops{};
    filterInit(&ops);
    for (const auto& row : rows) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            RleCall call(kWorked, 12);
            ASSERT_EQ(call.run(op, row.target), COD_SUCCESS);
            EXPECT_EQ(call.appended(), 12u);
            EXPECT_EQ(call.word(0) & 0xFFF, row.words[op]) << kOpName[op] << " target " << row.target;
            // The same through the dispatch.
            CodUint64 result = 0;
            CodUint32 target = row.target;
            ASSERT_EQ(filterVectorOpScalar(&ops, static_cast<CodFilterOp>(op), call.block().vector(),
                                           reinterpret_cast<CodUint8*>(&target), 4, &result),
                      COD_SUCCESS);
            EXPECT_EQ(result, row.words[op]) << kOpName[op] << " target " << row.target;
            EXPECT_EQ(call.block().decodeCalls(), 0) << "the block is read in place";
        }
    }
}

// Each case: a block, its value count, a target, the expected bits per op (a string of 0 and 1 in
// value order, "" for every op that is not checked).
TEST_F(BitFilterTest, RunEdges)
{
    RleBlockWriter wide;
    wide.packed(32, 1, {4294967295u, 7});
    RleBlockWriter zero;
    zero.packed(0, 2, {});
    RleBlockWriter narrow;
    narrow.packed(31, 1, {0x7FFFFFFF, 1, 2, 3, 4, 5, 6, 7});
    RleBlockWriter empties;  // runs that cover nothing, then one value
    empties.rle(0, 9);
    empties.packed(5, 0, {});
    empties.rle(1, 4);
    RleBlockWriter cut;  // 255 groups declared, 5 values left, only their bytes present
    cut.rle(3, 1);
    cut.packed(4, 255, {1, 2, 3, 4, 5}, true);
    RleBlockWriter exact;
    exact.packed(2, 1, {0, 1, 2, 3, 0, 1, 2, 3});
    exact.rle(4, 6);
    RleBlockWriter batch;  // 64 values of one run: one batch of 32, then 32 one at a time
    std::vector<uint32_t> ramp(64);
    for (uint32_t i = 0; i < 64; i++) {
        ramp[i] = i * 3;
    }
    batch.packed(8, 8, ramp);
    std::string rampLe;
    for (uint32_t v : ramp) {
        rampLe += v <= 90 ? '1' : '0';
    }
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t count;
        uint32_t target;
        std::string bits[FILTER_OP_BUTT];
    } cases[] = {
        {"width 32", wide.bytes(), 2, 5, {"00", "00", "00", "11", "11"}},
        {"width 0 target 0", zero.bytes(), 16, 0, {std::string(16, '0'), std::string(16, '1'), std::string(16, '1'),
                                                   std::string(16, '0'), std::string(16, '1')}},
        {"width 0 target 1", zero.bytes(), 16, 1, {std::string(16, '1'), std::string(16, '1'), std::string(16, '0'),
                                                   std::string(16, '0'), std::string(16, '0')}},
        {"width 31 target 2^31", narrow.bytes(), 8, 1u << 31, {"11111111", "11111111", "00000000", "00000000", "00000000"}},
        {"empty runs", empties.bytes(), 1, 4, {"0", "1", "1", "0", "1"}},
        {"last run cut to 5", cut.bytes(), 8, 3, {"11111000", "11111100", "00000100", "00000011", "00000111"}},
        {"RLE of exactly the values left", exact.bytes(), 12, 2, {"110011000000", "111011100000", "001000100000",
                                                                   "000100011111", "001100111111"}},
        {"64 values", batch.bytes(), 64, 90, {"", rampLe, "", "", ""}},
    };
    for (const auto& c : cases) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            if (c.bits[op].empty()) {
                continue;
            }
            RleCall call(c.bytes, c.count);
            ASSERT_EQ(call.run(op, c.target), COD_SUCCESS) << c.name << " " << kOpName[op] << ": " << codGetLastErrorMsg();
            EXPECT_EQ(call.appended(), c.count) << c.name;
            std::string got;
            for (uint32_t i = 0; i < c.count; i++) {
                got += call.bit(i) ? '1' : '0';
            }
            EXPECT_EQ(got, c.bits[op]) << c.name << " " << kOpName[op];
        }
    }
}

TEST_F(BitFilterTest, NoValuesReadNothing)
{
    for (int op = 0; op < FILTER_OP_BUTT; op++) {
        RleCall call({}, 0);
        ASSERT_EQ(call.run(op, 5), COD_SUCCESS);
        EXPECT_EQ(call.appended(), 0u);
    }
}

// Corrupt runs: -1 with internal error 2 and the run's numbers, no read past the block's last byte.
TEST_F(BitFilterTest, CorruptRunsAreRefused)
{
    RleBlockWriter longRle;
    longRle.packed(3, 1, {0, 1, 2, 3, 4, 5, 6, 7});
    longRle.rle(3, 9);
    longRle.rle(2, 9);
    RleBlockWriter wideRun;
    wideRun.rle(2, 1);
    wideRun.raw({33 << 1 | 1, 1});
    wideRun.raw({0, 0, 0, 0, 0, 0, 0, 0});
    RleBlockWriter headerCut;
    headerCut.rle(2, 1);
    headerCut.raw({5 << 1 | 1});
    RleBlockWriter rleCut;
    rleCut.rle(2, 1);
    rleCut.raw({4, 0, 0});
    RleBlockWriter rleValueCut;
    rleValueCut.rle(2, 1);
    rleValueCut.raw({4, 0, 0, 0, 1, 2});
    RleBlockWriter valuesCut;
    valuesCut.packed(7, 2, std::vector<uint32_t>(16, 1));
    std::vector<uint8_t> valuesCutBytes = valuesCut.bytes();
    valuesCutBytes.pop_back();
    RleBlockWriter runsEnd;
    runsEnd.rle(5, 1);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t count;
        std::string message;
    } cases[] = {
        {"RLE one too long", longRle.bytes(), 12,
         "internal error: data corrupted, invalid rleNum 2, valueCount 12 decodeNum 11"},
        {"width 33", wideRun.bytes(), 10, "internal error: data corrupted, invalid bitsNum 33, valueCount 10 decodeNum 2"},
        {"header cut", headerCut.bytes(), 10, "internal error: data corrupted, run past block end, encodeSize 9 decodeNum 2"},
        {"RLE word cut", rleCut.bytes(), 10, "internal error: data corrupted, run past block end, encodeSize 11 decodeNum 2"},
        {"RLE value cut", rleValueCut.bytes(), 10,
         "internal error: data corrupted, run past block end, encodeSize 14 decodeNum 2"},
        {"packed values cut", valuesCutBytes, 16,
         "internal error: data corrupted, run past block end, encodeSize 15 decodeNum 0"},
        {"runs end early", runsEnd.bytes(), 6, "internal error: data corrupted, run past block end, encodeSize 8 decodeNum 5"},
        {"no bytes", {}, 1, "internal error: data corrupted, run past block end, encodeSize 0 decodeNum 0"},
    };
    for (X86AVXType path : everyPath()) {
        bitFilterSetSimdType(path);
        for (const auto& c : cases) {
            for (int op = 0; op < FILTER_OP_BUTT; op++) {
                RleCall call(c.bytes, c.count);
                ASSERT_EQ(call.run(op, 1), COD_ERROR) << c.name << " path " << path;
                expectError(ERR_CMM_INTERNAL_ERROR, c.message.c_str());
            }
        }
        // Every width from 33 to 127 is refused before a value is read.
        for (uint32_t width = 33; width < 128; width++) {
            std::vector<uint8_t> bytes = {static_cast<uint8_t>(width << 1 | 1), 1};
            bytes.resize(2 + 16 * 8, 0xFF);
            RleCall call(bytes, 8);
            ASSERT_EQ(call.run(FILTER_OP_EQ, 0), COD_ERROR);
            expectError(ERR_CMM_INTERNAL_ERROR, ("internal error: data corrupted, invalid bitsNum " +
                                                 std::to_string(width) + ", valueCount 8 decodeNum 0")
                                                    .c_str());
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}

// Random values as mixed runs (long repeats as RLE, the rest packed), every op and several targets.
TEST_F(BitFilterTest, RandomBlocksAgainstTheValues)
{
    std::mt19937 rng(2026);
    const std::vector<X86AVXType> paths = everyPath();
    for (int round = 0; round < 150; round++) {
        const uint32_t n = rng() % 400;
        const uint32_t width = rng() % 33;
        std::vector<uint32_t> values;
        while (values.size() < n) {
            const uint32_t v = width == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() & ((1ULL << width) - 1));
            const uint32_t repeat = rng() % 4 == 0 ? 1 + rng() % 40 : 1;
            for (uint32_t r = 0; r < repeat && values.size() < n; r++) {
                values.push_back(v);
            }
        }
        const std::vector<uint8_t> bytes = encodeRleBlock(values);
        std::vector<uint32_t> decoded;
        ASSERT_TRUE(decodeRleBlock(bytes.data(), bytes.size(), n, &decoded));
        ASSERT_EQ(decoded, values) << "the test encoder";
        RleCall call(bytes, n);
        const std::initializer_list<uint32_t> targets = {0, n > 0 ? values[rng() % n] : 1, static_cast<uint32_t>(rng()),
                                                         1u << (rng() % 32), 0xFFFFFFFFu};
        for (X86AVXType path : paths) {
            bitFilterSetSimdType(path);
            ASSERT_NO_FATAL_FAILURE(
                everyOp(call, values, targets, "round " + std::to_string(round) + " path " + std::to_string(path)));
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}

// The packed-run permute is VBMI, beside BW: either one missing (or AVX-512 state not enabled by
// the OS) keeps the scalar path.
TEST(BitFilterProbeTest, TheAvx512PathNeedsBwAndVbmi)
{
    const CodUint32 leaf1 = FakeCpu::kOsxsave | FakeCpu::kSse42;
    const CodUint32 f = FakeCpu::kAvx2 | FakeCpu::kAvx512f;
    const struct {
        const char* name;
        FakeCpu cpu;
        CodBool expected;
    } cases[] = {
        {"BW and VBMI", FakeCpu{leaf1, f | FakeCpu::kAvx512bw, FakeCpu::kAvx512vbmi, 0xE6}, COD_TRUE},
        {"BW without VBMI", FakeCpu{leaf1, f | FakeCpu::kAvx512bw, 0, 0xE6}, COD_FALSE},
        {"VBMI without BW", FakeCpu{leaf1, f, FakeCpu::kAvx512vbmi, 0xE6}, COD_FALSE},
        {"not enabled by the OS", FakeCpu{leaf1, f | FakeCpu::kAvx512bw, FakeCpu::kAvx512vbmi, 0x6}, COD_FALSE},
    };
    for (auto c : cases) {
        ScopedFakeCpu fake(&c.cpu);
        EXPECT_EQ(codCpuHasAvx512vbmi(), c.expected) << c.name;
    }
}

// Packed runs of width 1 to 32 with the given group counts, then a cut last run of 1 to cutMost
// values that ends the block; their values appended to values.
// One packed run of groups groups of random values of width bits.
void appendPackedRun(RleBlockWriter& w, std::vector<uint32_t>& values, uint32_t width, uint32_t groups,
                     std::mt19937& rng)
{
    const uint64_t top = width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
    std::vector<uint32_t> run(groups * 8);
    for (auto& v : run) {
        // Both ends of the width often, so equal and neighbouring values are met.
        const uint32_t pick = rng() % 4;
        v = static_cast<uint32_t>(pick == 0 ? 0 : pick == 1 ? top : rng() & top);
    }
    w.packed(width, groups, run);
    values.insert(values.end(), run.begin(), run.end());
}

void appendPackedRuns(RleBlockWriter& w, std::vector<uint32_t>& values, uint32_t width,
                      const std::vector<uint32_t>& groupCounts, uint32_t cutMost, std::mt19937& rng)
{
    const uint64_t top = width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
    for (uint32_t groups : groupCounts) {
        appendPackedRun(w, values, width, groups, rng);
    }
    std::vector<uint32_t> cut(1 + rng() % cutMost);
    for (auto& v : cut) {
        v = static_cast<uint32_t>(rng() & top);
    }
    w.packed(width, static_cast<uint32_t>((cut.size() + 7) / 8), cut, true);
    values.insert(values.end(), cut.begin(), cut.end());
}

// Packed runs of every width, whole groups from 1 to 255 and a cut last run, through the scalar
// and the AVX-512 paths (8-bit lanes to width 8, 16-bit lanes to 16, 32-bit lanes to 26 and at 28
// and 32, the scalar way between): the bits of the values, and no read past the block, which ends
// at an unreadable page.
TEST_F(BitFilterTest, PackedRunsOfEveryWidthOnEveryPath)
{
    struct Path {
        const char* name;
        X86AVXType type;
    };
    const Path paths[] = {{"scalar", COD_AVX_NONE}, {"AVX-512", COD_AVX512}};
    for (const Path& path : paths) {
        if (path.type == COD_AVX512 && codCpuHasAvx512vbmi() == COD_FALSE) {
            std::printf("skipping the AVX-512 path: this processor lacks AVX-512 BW and VBMI\n");
            continue;
        }
        bitFilterSetSimdType(path.type);
        std::mt19937 rng(7 + path.type);
        for (uint32_t width = 0; width <= 32; width++) {
            RleBlockWriter w;
            std::vector<uint32_t> values;
            const uint64_t top = width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
            appendPackedRuns(w, values, width, {1u, 4u, 8u, 9u, 33u, 255u, 2u}, 70, rng);
            const uint32_t n = static_cast<uint32_t>(values.size());
            RleCall call(w.bytes(), n);
            ASSERT_NO_FATAL_FAILURE(everyOp(call, values,
                                            {0, static_cast<uint32_t>(top), static_cast<uint32_t>(top / 2),
                                             values[rng() % n], values[rng() % n] + 1},
                                            std::string(path.name) + " width " + std::to_string(width)));
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}

// A result that already holds bits, ending inside a word: the block's bits follow them, which stay
// as they were, on each path and for mixed runs of every kind.
TEST_F(BitFilterTest, BitsFollowThoseAlreadyInTheResult)
{
    std::mt19937 rng(99);
    for (X86AVXType path : everyPath()) {
        bitFilterSetSimdType(path);
        for (int round = 0; round < 40; round++) {
            const uint32_t n = 1 + rng() % 900;
            const uint32_t width = 1 + rng() % 32;
            std::vector<uint32_t> values;
            while (values.size() < n) {
                const uint32_t v = static_cast<uint32_t>(rng() & (width == 32 ? 0xFFFFFFFFu : (1u << width) - 1));
                values.insert(values.end(), std::min<size_t>(rng() % 3 == 0 ? 1 + rng() % 30 : 1, n - values.size()), v);
            }
            RleCall call(encodeRleBlock(values), n);
            const uint32_t before = 1 + rng() % 127;
            const uint64_t prefix = (static_cast<uint64_t>(rng()) << 32 | rng()) & 0x5555555555555555ULL;
            std::vector<CodUint64> out((before + n + 63) / 64 + 1, 0);
            CodBitVec bits{};
            codBitVecInit(reinterpret_cast<CodUint8*>(out.data()), static_cast<CodUint32>(out.size() * 8), 0, &bits);
            for (uint32_t k = 0; k < before; k += 64) {
                ASSERT_TRUE(codBitVecAppend64(&bits, std::min(64u, before - k), prefix));
            }
            uint32_t target = values[rng() % n];
            const int op = static_cast<int>(rng() % FILTER_OP_BUTT);
            ASSERT_EQ(gBitU32OpProc[op](call.block().vector(), reinterpret_cast<CodUint8*>(&target),
                                        4, &bits),
                      COD_SUCCESS);
            ASSERT_EQ(bits.bytePos * 8 + bits.bitPos, before + n);
            codBitVecFinish(&bits);
            auto bitAt = [&](uint32_t i) { return ((out[i / 64] >> (i % 64)) & 1) != 0; };
            for (uint32_t i = 0; i < before; i++) {
                ASSERT_EQ(bitAt(i), ((prefix >> ((i % 64))) & 1) != 0) << "round " << round << " earlier bit " << i;
            }
            for (uint32_t i = 0; i < n; i++) {
                ASSERT_EQ(bitAt(before + i), expectedBit(op, compareU32(values[i], target)))
                    << "round " << round << " " << kOpName[op] << " value " << i;
            }
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}

// A result with room for fewer bits than the block's values takes them piece by piece: the runs
// before a corrupt one stay appended there too, and nothing is written past its capacity.
TEST_F(BitFilterTest, RunsBeforeACorruptOneStayInASmallResult)
{
    RleBlockWriter rleFirst;  // 100 values, then a run longer than the values left
    rleFirst.rle(100, 5);
    rleFirst.rle(2000, 5);
    std::vector<uint32_t> packedValues(320);
    for (uint32_t i = 0; i < packedValues.size(); i++) {
        packedValues[i] = (i * 7) % 32;
    }
    RleBlockWriter packedFirst;  // 320 values of width 5, then a header cut short
    packedFirst.packed(5, 40, packedValues);
    packedFirst.raw({5 << 1 | 1});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> values;  // those before the corrupt run
        std::string message;
    } cases[] = {
        {"RLE", rleFirst.bytes(), std::vector<uint32_t>(100, 5),
         "internal error: data corrupted, invalid rleNum 2000, valueCount 1000 decodeNum 100"},
        {"packed", packedFirst.bytes(), packedValues,
         "internal error: data corrupted, run past block end, encodeSize 203 decodeNum 320"},
    };
    for (X86AVXType path : everyPath()) {
        bitFilterSetSimdType(path);
        for (const auto& c : cases) {
            RleCall call(c.bytes, 1000);
            const auto n = static_cast<uint32_t>(c.values.size());
            // Room for the good runs' bits and a little more, not for the block's 1000.
            const uint32_t roomBytes = (n + 100) / 8;
            GuardedBytes room(roomBytes);
            CodBitVec bits{};
            codBitVecInit(room.data(), roomBytes, 0, &bits);
            uint32_t target = 5;
            ASSERT_EQ(gBitU32OpProc[FILTER_OP_LE](call.block().vector(), reinterpret_cast<CodUint8*>(&target), 4, &bits),
                      COD_ERROR)
                << c.name;
            expectError(ERR_CMM_INTERNAL_ERROR, c.message.c_str());
            ASSERT_EQ(bits.bytePos * 8 + bits.bitPos, n) << c.name;
            codBitVecFinish(&bits);
            for (uint32_t i = 0; i < n; i++) {
                ASSERT_EQ(((room.data()[i / 8] >> (i % 8)) & 1) != 0, c.values[i] <= target) << c.name << " value " << i;
            }
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}

// One op on one path into a result that already holds resultBits bits of prefix: the entry's result,
// the vector's fields and its whole buffer (0xA5 bytes past what was written).
struct PathRun {
    CodResult rc;
    CodBitVec bits;
    std::vector<CodUint64> words;
};

PathRun runOnPath(X86AVXType path, RleCall& call, uint32_t resultBits, uint64_t prefix, uint32_t n, int op,
                  uint32_t target)
{
    bitFilterSetSimdType(path);
    PathRun r{};
    r.words.assign((resultBits + n + 63) / 64 + 2, 0xA5A5A5A5A5A5A5A5ULL);
    codBitVecInit(reinterpret_cast<CodUint8*>(r.words.data()), static_cast<CodUint32>(r.words.size() * 8), 0, &r.bits);
    if (resultBits > 0) {
        codBitVecAppend64(&r.bits, resultBits, prefix);
    }
    r.rc = gBitU32OpProc[op](call.block().vector(), reinterpret_cast<CodUint8*>(&target), 4, &r.bits);
    return r;
}

// The scalar path's run, after each vector path has given the same result, fields and buffer.
void expectPathsAgree(const std::vector<X86AVXType>& paths, RleCall& call, uint32_t resultBits, uint64_t prefix,
                      uint32_t n, int op, uint32_t target, const std::string& where, PathRun* scalar)
{
    *scalar = runOnPath(COD_AVX_NONE, call, resultBits, prefix, n, op, target);
    ASSERT_EQ(scalar->rc, COD_SUCCESS) << where;
    for (size_t p = 1; p < paths.size(); p++) {
        const PathRun vector = runOnPath(paths[p], call, resultBits, prefix, n, op, target);
        const std::string on = where + " path " + std::to_string(paths[p]);
        ASSERT_EQ(vector.rc, COD_SUCCESS) << on;
        ASSERT_EQ(vector.bits.bytePos, scalar->bits.bytePos) << on;
        ASSERT_EQ(vector.bits.bitPos, scalar->bits.bitPos) << on;
        ASSERT_EQ(vector.bits.bitBuffer, scalar->bits.bitBuffer) << on;
        ASSERT_EQ(vector.bits.length, scalar->bits.length) << on;
        // The whole buffer: the stored words, and the bytes past them left as they were.
        ASSERT_EQ(vector.words, scalar->words) << on;
    }
}

// Each vector path against the scalar one, bit for bit and field for field: packed runs of every
// width whose counts fall around a result word (groups of 8 values, 64 values a word), after
// result bits and RLE runs that leave the result inside a word at every kind of offset (whole
// bytes or not, so runs take both the path that stores their words as they are and the one that
// shifts them), a cut last run that ends at the block's unreadable end, and targets at and around
// the width's edges (the runs that every value or none reaches are answered whole).
TEST_F(BitFilterTest, VectorRunsMatchTheScalarPath)
{
    const std::vector<X86AVXType> paths = everyPath();
    if (paths.size() == 1) {
        GTEST_SKIP() << "this processor has no vector path";
    }
    struct Lead {
        uint32_t resultBits;  // already in the result before the call
        uint32_t rleValues;   // an RLE run before the packed ones (none for 0)
    };
    const Lead leads[] = {{0, 0}, {0, 8}, {0, 5}, {8, 0}, {3, 0}, {56, 0}, {63, 1}, {1, 63}, {40, 64}, {0, 71}};
    const std::vector<uint32_t> groupCounts[] = {{1, 7, 8, 9}, {15, 16, 17, 2}, {255, 3, 8, 33}, {31, 32, 33, 64}};
    std::mt19937 rng(4242);
    for (uint32_t width = 1; width <= 32; width++) {
        const uint64_t top = width == 32 ? 0xFFFFFFFFull : (1ull << width) - 1;
        for (const Lead& lead : leads) {
            for (const auto& groups : groupCounts) {
                RleBlockWriter w;
                std::vector<uint32_t> values;
                if (lead.rleValues > 0) {
                    const auto v = static_cast<uint32_t>(rng() & top);
                    w.rle(lead.rleValues, v);
                    values.insert(values.end(), lead.rleValues, v);
                }
                appendPackedRuns(w, values, width, groups, 100, rng);
                const auto n = static_cast<uint32_t>(values.size());
                RleCall call(w.bytes(), n);
                const uint64_t prefix = static_cast<uint64_t>(rng()) << 32 | rng();
                const uint32_t some = values[rng() % n];
                const uint32_t targets[] = {0, 1, static_cast<uint32_t>(top - 1), static_cast<uint32_t>(top),
                                            static_cast<uint32_t>(top + 1), some, some + 1};
                for (uint32_t target : targets) {
                    for (int op = 0; op < FILTER_OP_BUTT; op++) {
                        const std::string where = "width " + std::to_string(width) + " result bits " +
                                                  std::to_string(lead.resultBits) + " RLE " +
                                                  std::to_string(lead.rleValues) + " groups from " +
                                                  std::to_string(groups[0]) + " " + kOpName[op] + " target " +
                                                  std::to_string(target);
                        PathRun scalar;
                        ASSERT_NO_FATAL_FAILURE(
                            expectPathsAgree(paths, call, lead.resultBits, prefix, n, op, target, where, &scalar));
                        CodBitVec done = scalar.bits;
                        codBitVecFinish(&done);
                        for (uint32_t i = 0; i < n; i++) {
                            const uint32_t at = lead.resultBits + i;
                            ASSERT_EQ(((scalar.words[at / 64] >> (at % 64)) & 1) != 0,
                                      expectedBit(op, compareU32(values[i], target)))
                                << where << " value " << i;
                        }
                    }
                }
            }
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}

// Each vector path against the scalar one and the scalar one against the values, for blocks whose
// runs the AVX-512 run loop takes itself: RLE runs of lengths at and around the 64-byte stores of
// their words (8 result words), past two of them and past 256 words, the last one ending the block
// between them; packed runs of widths 1 to 16
// after result bits and RLE runs that leave the result on a byte of a word, so that a run's first
// values complete it (and after 61 bits, which only whole-byte widths start on), runs too short to
// complete it, runs of another width between them, an RLE run that takes the result off a byte in
// the middle of the block, a run too wide for that loop in the middle of the block, and a last run
// cut short by the block's unreadable end. The result's buffer ends two words past its bits, so
// the runs near its end are stored as staged words again.
TEST_F(BitFilterTest, RunLoopEdgesMatchTheScalarPath)
{
    const std::vector<X86AVXType> paths = everyPath();
    if (paths.size() == 1) {
        GTEST_SKIP() << "this processor has no vector path";
    }
    std::mt19937 rng(2024);
    auto check = [&](const RleBlockWriter& w, const std::vector<uint32_t>& values, uint32_t resultBits,
                     std::initializer_list<uint32_t> targets, const std::string& what) {
        const auto n = static_cast<uint32_t>(values.size());
        RleCall call(w.bytes(), n);
        const uint64_t prefix = static_cast<uint64_t>(rng()) << 32 | rng();
        for (uint32_t target : targets) {
            for (int op = 0; op < FILTER_OP_BUTT; op++) {
                const std::string where = what + " result bits " + std::to_string(resultBits) + " " + kOpName[op] +
                                          " target " + std::to_string(target);
                PathRun scalar;
                ASSERT_NO_FATAL_FAILURE(expectPathsAgree(paths, call, resultBits, prefix, n, op, target, where, &scalar));
                // The staged bits written out, into the buffer the paths were compared on.
                std::vector<CodUint64> words = scalar.words;
                CodBitVec done = scalar.bits;
                done.byteBuffer = reinterpret_cast<CodUint8*>(words.data());
                codBitVecFinish(&done);
                for (uint32_t i = 0; i < n; i++) {
                    const uint32_t at = resultBits + i;
                    ASSERT_EQ(((words[at / 64] >> (at % 64)) & 1) != 0, expectedBit(op, compareU32(values[i], target)))
                        << where << " value " << i;
                }
            }
        }
    };
    const uint32_t resultBitCounts[] = {0, 8, 24, 61};
    // RLE runs alone, one bit or the other in turn.
    {
        RleBlockWriter w;
        std::vector<uint32_t> values;
        const uint32_t lengths[] = {1,    7,    8,    63,   64,    65,    127,   511, 512,
                                    513,  575,  1023, 1024, 1025,  1100,  2049,  3,   16383,
                                    16384, 16449, 16500, 40000, 1,    700};
        for (size_t k = 0; k < std::size(lengths); k++) {
            const uint32_t v = k % 2 == 0 ? 5 : 9;
            w.rle(lengths[k], v);
            values.insert(values.end(), lengths[k], v);
        }
        for (uint32_t resultBits : resultBitCounts) {
            ASSERT_NO_FATAL_FAILURE(check(w, values, resultBits, {5, 7}, "RLE runs"));
        }
    }
    auto appendPacked = [&rng](RleBlockWriter& w, std::vector<uint32_t>& values, uint32_t width, uint32_t groups) {
        appendPackedRun(w, values, width, groups, rng);
    };
    for (uint32_t width = 1; width <= 16; width++) {
        const uint32_t top = (1u << width) - 1;
        for (uint32_t lead : {0u, 8u, 16u, 40u, 56u, 64u, 72u}) {
            RleBlockWriter w;
            std::vector<uint32_t> values;
            if (lead > 0) {
                w.rle(lead, top / 3);
                values.insert(values.end(), lead, top / 3);
            }
            for (uint32_t groups : {1u, 7u, 8u, 9u, 16u, 17u, 255u, 2u}) {
                appendPacked(w, values, width, groups);
            }
            // Another narrow width, an RLE run of whole groups, then this width again.
            appendPacked(w, values, 1 + width % 16, 5);
            w.rle(24, top);
            values.insert(values.end(), 24, top);
            appendPacked(w, values, width, 33);
            // An RLE run that leaves the result off a byte, then this width again.
            w.rle(13, top / 2);
            values.insert(values.end(), 13, top / 2);
            appendPacked(w, values, width, 9);
            // A width the run loop leaves to the general one, with the rest of the block.
            if (lead % 16 == 8) {
                appendPacked(w, values, 20, 3);
                appendPacked(w, values, width, 12);
            }
            std::vector<uint32_t> cut(1 + rng() % 70);
            for (auto& v : cut) {
                v = rng() & top;
            }
            w.packed(width, static_cast<uint32_t>((cut.size() + 7) / 8), cut, true);
            values.insert(values.end(), cut.begin(), cut.end());
            const std::string what = "width " + std::to_string(width) + " lead " + std::to_string(lead);
            for (uint32_t resultBits : resultBitCounts) {
                ASSERT_NO_FATAL_FAILURE(check(w, values, resultBits,
                                              {0, 1, top / 2, top - 1, top, top + 1, values[rng() % values.size()]},
                                              what));
            }
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}


// Blocks whose last run is a long one of whole groups ending at the block's unreadable end, into a
// result that ends right after its last word at an unreadable page: the runs near both ends are
// compared with loads that stop at the block's end and stores that stay in the result, on every
// path, after result bits that leave it on a byte, off one, or on a word.
TEST_F(BitFilterTest, RunsEndingTheBlockAndTheResult)
{
    std::mt19937 rng(515);
    for (X86AVXType path : everyPath()) {
        bitFilterSetSimdType(path);
        for (uint32_t width = 1; width <= 16; width++) {
            const uint32_t top = (1u << width) - 1;
            for (uint32_t resultBits : {0u, 8u, 24u, 61u}) {
                for (uint32_t lastGroups : {1u, 8u, 9u, 40u, 255u}) {
                    RleBlockWriter w;
                    std::vector<uint32_t> values;
                    appendPackedRun(w, values, width, 33, rng);
                    appendPackedRun(w, values, 1 + width % 16, 17, rng);
                    appendPackedRun(w, values, width, lastGroups, rng);
                    const auto n = static_cast<uint32_t>(values.size());
                    RleCall call(w.bytes(), n);
                    const uint64_t prefix = static_cast<uint64_t>(rng()) << 32 | rng();
                    const uint32_t words = (resultBits + n + 63) / 64;
                    for (uint32_t target : {0u, 1u, top / 2, top, values[rng() % n]}) {
                        for (int op = 0; op < FILTER_OP_BUTT; op++) {
                            const std::string where = "path " + std::to_string(path) + " width " +
                                                      std::to_string(width) + " result bits " +
                                                      std::to_string(resultBits) + " last groups " +
                                                      std::to_string(lastGroups) + " " + kOpName[op] + " target " +
                                                      std::to_string(target);
                            GuardedBytes room(words * 8);
                            CodBitVec bits{};
                            codBitVecInit(room.data(), words * 8, 0, &bits);
                            if (resultBits > 0) {
                                ASSERT_TRUE(codBitVecAppend64(&bits, resultBits, prefix)) << where;
                            }
                            ASSERT_EQ(gBitU32OpProc[op](call.block().vector(), reinterpret_cast<CodUint8*>(&target), 4,
                                                        &bits),
                                      COD_SUCCESS)
                                << where;
                            ASSERT_EQ(bits.bytePos * 8 + bits.bitPos, resultBits + n) << where;
                            codBitVecFinish(&bits);
                            auto bitAt = [&](uint32_t i) { return ((room.data()[i / 8] >> (i % 8)) & 1) != 0; };
                            for (uint32_t i = 0; i < resultBits; i++) {
                                ASSERT_EQ(bitAt(i), ((prefix >> i) & 1) != 0) << where << " earlier bit " << i;
                            }
                            for (uint32_t i = 0; i < n; i++) {
                                ASSERT_EQ(bitAt(resultBits + i), expectedBit(op, compareU32(values[i], target)))
                                    << where << " value " << i;
                            }
                        }
                    }
                }
            }
        }
    }
    bitFilterSetSimdType(COD_AVX_NONE);
}

}  // namespace
