// The filters' default path (one comparator call per value, results packed 32 at a time) over a
// decoded 64 K-value block, beside a memcpy of the same column bytes. Both report bytes per
// second of the column bytes, read once; the decode is done before timing starts.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "filter/oxi_filter.h"
#include "support/filter_test_block.h"

namespace {

constexpr CodUint32 kValues = 64 * 1024;

struct Column {
    StorageDataType type;
    CodUint32 width;
};

template <typename T>
std::vector<CodUint8> column()
{
    std::mt19937_64 rng(42);
    std::vector<CodUint8> bytes(kValues * sizeof(T));
    for (CodUint32 i = 0; i < kValues; i++) {
        T v = static_cast<T>(rng() % 1000);
        std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
    }
    return bytes;
}

std::vector<CodUint8> columnOf(StorageDataType type)
{
    switch (type) {
        case TYPE_INT8: return column<CodInt8>();
        case TYPE_UINT8: return column<CodUint8>();
        case TYPE_INT16: return column<CodInt16>();
        case TYPE_UINT16: return column<CodUint16>();
        case TYPE_INT32: return column<CodInt32>();
        case TYPE_UINT32: return column<CodUint32>();
        case TYPE_INT64: return column<CodInt64>();
        case TYPE_UINT64: return column<CodUint64>();
        case TYPE_FLOAT: return column<CodFloat>();
        default: return column<CodDouble>();
    }
}

void BM_DefaultPath(benchmark::State& state, StorageDataType type, CodUint32 width)
{
    std::vector<CodUint8> bytes = columnOf(type);
    TestBlock block(CODEC_PLAIN, type, bytes.data(), kValues, width);
    // A value of the column itself, so about half the values compare below it.
    CodUint8 scalar[16] = {};
    std::memcpy(scalar, bytes.data() + 17 * width, width);
    std::vector<CodUint64> result(kValues / 64);
    CodFilterOpProc ops{};
    filterInit(&ops);
    // Decode once, outside the timed loop.
    if (filterVectorOpScalar(&ops, FILTER_OP_LT, block.vector(), scalar, width, result.data()) != COD_SUCCESS) {
        state.SkipWithError("decode failed");
        return;
    }
    for (auto _ : state) {
        CodBitVec bitVec;
        codBitVecInit(reinterpret_cast<CodUint8*>(result.data()), kValues / 8, 0, &bitVec);
        gDefaultOpProc[FILTER_OP_LT](block.vector(), scalar, static_cast<CodInt32>(width), &bitVec);
        codBitVecFinish(&bitVec);
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValues * width);
}

void BM_MemcpyColumn(benchmark::State& state, StorageDataType type, CodUint32 width)
{
    std::vector<CodUint8> bytes = columnOf(type);
    std::vector<CodUint8> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValues * width);
}

#define ZOR_FILTER_BENCH(name, type, width)                                     \
    BENCHMARK_CAPTURE(BM_DefaultPath, name, type, width);                       \
    BENCHMARK_CAPTURE(BM_MemcpyColumn, name, type, width)

ZOR_FILTER_BENCH(I8, TYPE_INT8, 1);
ZOR_FILTER_BENCH(U8, TYPE_UINT8, 1);
ZOR_FILTER_BENCH(I16, TYPE_INT16, 2);
ZOR_FILTER_BENCH(U16, TYPE_UINT16, 2);
ZOR_FILTER_BENCH(I32, TYPE_INT32, 4);
ZOR_FILTER_BENCH(U32, TYPE_UINT32, 4);
ZOR_FILTER_BENCH(I64, TYPE_INT64, 8);
ZOR_FILTER_BENCH(U64, TYPE_UINT64, 8);
ZOR_FILTER_BENCH(F32, TYPE_FLOAT, 4);
ZOR_FILTER_BENCH(F64, TYPE_DOUBLE, 8);

}  // namespace
