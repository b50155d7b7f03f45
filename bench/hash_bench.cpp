// Throughput of the FNV and Murmur hashes on 16-byte and 4 KiB keys.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "algorithm/oxi_hashfunc.h"

namespace {

// Feeds one seeded 4096-byte buffer, built once, to five hash functions through the shared loop in
// run. Each benchmark wraps its function in a lambda taking a pointer and a length, which hides
// their differing parameters, and throughput is reported in bytes hashed.
const std::vector<unsigned char>& keys()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(4096);
        std::mt19937 rng(2);
        for (auto& b : v) {
            b = static_cast<unsigned char>(rng());
        }
        return v;
    }();
    return data;
}

template <typename F>
void run(benchmark::State& state, F hash)
{
    const auto& data = keys();
    // The benchmark's argument is the key length, always read from the start of the buffer, so it
    // must not exceed 4096.
    auto len = static_cast<CodUint32>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash(data.data(), len));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_FnvWords(benchmark::State& state)
{
    run(state, [](const void* p, CodUint32 n) { return codHashBytes(p, n, 0); });
}
void BM_FnvBytes(benchmark::State& state)
{
    run(state, [](const void* p, CodUint32 n) { return codHashBytes2(p, n, 0); });
}
void BM_Fnv64Bytes(benchmark::State& state)
{
    run(state, [](const void* p, CodUint32 n) { return codHashBytes64(p, n, 0); });
}
void BM_Murmur32(benchmark::State& state)
{
    run(state, [](const void* p, CodUint32 n) { return codMurmurHash(p, n, 0); });
}
void BM_Murmur64(benchmark::State& state)
{
    // The only one of the five called without a third argument; the others get 0.
    run(state, [](const void* p, CodUint32 n) { return codMurmurHash64(p, n); });
}

BENCHMARK(BM_FnvWords)->Arg(16)->Arg(4096);
BENCHMARK(BM_FnvBytes)->Arg(16)->Arg(4096);
BENCHMARK(BM_Fnv64Bytes)->Arg(16)->Arg(4096);
BENCHMARK(BM_Murmur32)->Arg(16)->Arg(4096);
BENCHMARK(BM_Murmur64)->Arg(16)->Arg(4096);

}  // namespace
