// CRC-32C on 64 B, 4 KiB and 1 MiB blocks: the routine crcInit chooses, the SSE4.2 and table
// routines, and ISA-L's crc32_iscsi side by side. Goal: at least ISA-L's speed at every size.
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>

#include <random>
#include <vector>

#include "utils/oxi_crc32.h"
#include "utils/oxi_crc32_internal.h"
#include "utils/oxi_simd_internal.h"

namespace {

// One block of 1 MiB from a fixed seed serves all routines. Each size reads from its start, so the
// largest argument in sizes() must not exceed this length.
const std::vector<unsigned char>& buffer()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> v(1 << 20);
        std::mt19937 rng(1);
        for (auto& b : v) {
            b = static_cast<unsigned char>(rng());
        }
        return v;
    }();
    return data;
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(64)->Arg(4096)->Arg(1 << 20);
}

// Taking the callable as a template parameter lets the compiler inline the lambda, so no indirect
// call is added to the 64-byte figures.
template <typename F>
void run(benchmark::State& state, F crc)
{
    const auto& data = buffer();
    auto len = static_cast<CodSize>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc(data.data(), len));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32c_Zor(benchmark::State& state)
{
    // Must come before codCrc32, whose routine is chosen here; it stays outside the timed loop.
    crcInit();
    run(state, [](const unsigned char* p, CodSize n) { return codCrc32(p, n); });
}
BENCHMARK(BM_Crc32c_Zor)->Apply(sizes);

void BM_Crc32c_IsaL(benchmark::State& state)
{
    run(state, [](const unsigned char* p, CodSize n) {
        // crc32_iscsi leaves the final inversion to its caller, so the ~ completes the checksum
        // that was started from all ones.
        return ~crc32_iscsi(const_cast<unsigned char*>(p), static_cast<int>(n), 0xFFFFFFFFu);
    });
}
BENCHMARK(BM_Crc32c_IsaL)->Apply(sizes);

void BM_Crc32c_Sse42(benchmark::State& state)
{
    // Running SSE4.2 instructions on a processor without them would kill the whole benchmark
    // process, so this case is skipped instead.
    if (!codCpuHasSse42()) {
        state.SkipWithError("no SSE4.2");
        return;
    }
    run(state, [](const unsigned char* p, CodSize n) { return codCrc32Sse42(0xFFFFFFFFu, p, n); });
}
BENCHMARK(BM_Crc32c_Sse42)->Apply(sizes);

void BM_Crc32c_SliceBy8(benchmark::State& state)
{
    run(state, [](const unsigned char* p, CodSize n) { return codCrc32Default(0xFFFFFFFFu, p, n); });
}
BENCHMARK(BM_Crc32c_SliceBy8)->Apply(sizes);

}  // namespace
