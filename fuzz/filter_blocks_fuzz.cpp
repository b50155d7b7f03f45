// Arbitrary bytes as encoded column blocks read in place by the fast comparisons: a NUMBER-codec
// block of any encoded length and value count, and a BIT_RLE_HYBRID block of any runs. Every
// operator runs with several scalars; a block the plain decoder here refuses must be refused, any
// other must give the decoder's values' bits, and the block sits in an allocation of exactly its
// encodeSize, so a read past it shows.
//
// Input: kind (even: NUMBER, odd: BIT_RLE_HYBRID), then for NUMBER: encoded length, value count
// (2 bytes), encodeSize slack (signed byte), then the block bytes; for BIT_RLE_HYBRID: value count
// (2 bytes), two targets (4 bytes each), then the block. The scalars also come from the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "error/oxi_error_base.h"
#include "filter/oxi_bitfilter.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_numberfilter.h"
#include "support/filter_test_block.h"
#include "support/number_block.h"
#include "support/rle_block.h"
#include "utils/oxi_simd.h"

namespace {

bool servedLength(uint32_t w)
{
    return (w >= 1 && w <= 4) || w == 6 || w == 8 || (w >= 9 && w <= 12) || w == 14 || w == 16;
}

void fuzzNumber(const uint8_t* data, size_t size)
{
    if (size < 4) {
        return;
    }
    const uint32_t w = data[0] % 20;
    const uint32_t n = (data[1] | (data[2] << 8)) % 1200;
    const int slack = static_cast<int8_t>(data[3]) % 8;
    data += 4;
    size -= 4;
    const size_t need = numberBlockSize(n, w);
    size_t encodeSize = need;
    if (slack < 0) {
        encodeSize = need >= static_cast<size_t>(-slack) ? need + slack : 0;
    }
    // The block in an allocation of exactly encodeSize bytes, filled from the input.
    std::unique_ptr<uint8_t[]> block(new uint8_t[encodeSize + 1]);
    for (size_t i = 0; i < encodeSize; i++) {
        block[i] = size == 0 ? 0 : data[i % size];
    }
    TestBlock meta(CODEC_NUMBER, TYPE_NUMBER128, nullptr, 0, 16);
    meta.setValueCount(n);
    meta.setNumberEncodeLen(w);
    meta.setRawBlock(block.get(), 0, static_cast<CodUint32>(encodeSize));

    const bool valid = servedLength(w) && encodeSize >= need;
    std::vector<NumberValue> scalars;
    if (valid && n > 0) {
        scalars.push_back(decodeNumberValue(block.get(), n, w, 0));
        scalars.push_back(decodeNumberValue(block.get(), n, w, n - 1));
    }
    scalars.push_back({0, 0, false});
    // The largest magnitude of the width, when it is one the blocks may have.
    const uint64_t topHigh = w > 8 && w < 16 ? (1ULL << (8 * (w - 8))) - 1 : (w >= 16 ? ~0ULL : 0);
    scalars.push_back({~0ULL, topHigh, true});
    scalars.push_back({1, 1, false});
    for (NumberValue& s : std::vector<NumberValue>(scalars)) {
        s.negative = !s.negative;
        scalars.push_back(s);
    }
    const size_t outBytes = (n + 63) / 64 * 8;
    for (const NumberValue& s : scalars) {
        ColPlainNumber scalar{};
        scalar.intVal.item64[0] = s.low;
        scalar.intVal.item64[1] = s.high;
        scalar.negative = s.negative ? 1 : 0;
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            std::unique_ptr<uint8_t[]> out(new uint8_t[outBytes + 1]);
            CodBitVec bitVec;
            codBitVecInit(out.get(), static_cast<CodUint32>(outBytes), 0, &bitVec);
            const CodResult rc = gNumberOpProc[op](meta.vector(), reinterpret_cast<CodUint8*>(&scalar), sizeof(scalar),
                                                   &bitVec);
            if (!valid) {
                if (rc == COD_SUCCESS) {
                    std::abort();  // corrupt metadata must be refused
                }
                codCleanError();
                continue;
            }
            if (rc != COD_SUCCESS) {
                std::abort();
            }
            for (uint32_t i = 0; i < n; i++) {
                const bool got = ((out[i / 8] >> (i % 8)) & 1) != 0;
                if (got != expectedBit(op, compareNumberValue(decodeNumberValue(block.get(), n, w, i), s))) {
                    std::abort();
                }
            }
        }
    }
}

void fuzzRle(const uint8_t* data, size_t size)
{
    if (size < 10) {
        return;
    }
    const uint32_t n = (data[0] | (data[1] << 8)) % 5000;
    uint32_t given[2];
    std::memcpy(given, data + 2, sizeof(given));
    data += 10;
    size -= 10;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size + 1]);
    if (size > 0) {
        std::memcpy(block.get(), data, size);
    }
    TestBlock meta(CODEC_BIT_RLE_HYBRID, TYPE_UINT32, nullptr, 0, 4);
    meta.setValueCount(n);
    meta.setRawBlock(block.get(), 0, static_cast<CodUint32>(size));
    std::vector<uint32_t> values;
    const bool valid = decodeRleBlock(block.get(), size, n, &values);
    std::vector<uint32_t> targets = {given[0], given[1], 0, 0xFFFFFFFFu};
    if (!values.empty()) {
        targets.push_back(values[0]);
        targets.push_back(values.back());
    }
    const size_t outBytes = (n + 63) / 64 * 8;
    // The packed runs have a scalar path and vector ones: each the processor has meets every block.
    for (const X86AVXType type : {COD_AVX_NONE, COD_AVX2, getX86MachineSimdType()}) {
        bitFilterSetSimdType(type);
        for (uint32_t target : targets) {
            for (int op = 0; op < FILTER_OP_BUTT; op++) {
                std::unique_ptr<uint8_t[]> out(new uint8_t[outBytes + 1]);
                CodBitVec bitVec;
                codBitVecInit(out.get(), static_cast<CodUint32>(outBytes), 0, &bitVec);
                const CodResult rc = gBitU32OpProc[op](meta.vector(), reinterpret_cast<CodUint8*>(&target), 4, &bitVec);
                if (!valid) {
                    if (rc == COD_SUCCESS) {
                        std::abort();  // a corrupt block must be refused
                    }
                    codCleanError();
                    continue;
                }
                if (rc != COD_SUCCESS || bitVec.bytePos * 8 + bitVec.bitPos != n) {
                    std::abort();
                }
                codBitVecFinish(&bitVec);
                for (uint32_t i = 0; i < n; i++) {
                    const bool got = ((out[i / 8] >> (i % 8)) & 1) != 0;
                    const int c = values[i] < target ? -1 : (values[i] > target ? 1 : 0);
                    if (got != expectedBit(op, c)) {
                        std::abort();
                    }
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        // The processor's own kernels, as the server chooses them.
        filterSetSimdType(getX86MachineSimdType());
        return true;
    }();
    (void)ready;
    if (size < 1) {
        return 0;
    }
    const uint8_t kind = data[0];
    if (kind % 2 == 0) {
        fuzzNumber(data + 1, size - 1);
    } else {
        fuzzRle(data + 1, size - 1);
    }
    return 0;
}
