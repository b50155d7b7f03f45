// Memory-context allocation against malloc/free for 16 to 256-byte objects: a batch of objects
// with one lifetime is allocated and then released (the context as a whole, malloc one by one).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "memory/oxi_memory.h"

namespace {

constexpr int kBatch = 1024;

void BM_MctxBatch(benchmark::State& state)
{
    CodUint32 size = static_cast<CodUint32>(state.range(0));
    MemoryPool pool;
    if (mpoolCreate(64, 65536, MEM_RSRC_OTHERS, "bench", &pool) != 0) {
        state.SkipWithError("no pool");
        return;
    }
    for (auto _ : state) {
        MemoryContext* ctx = nullptr;
        mctxCreate(&pool, &ctx);
        for (int i = 0; i < kBatch; i++) {
            CodChar* p = nullptr;
            mctxAlloc(ctx, size, &p);
            benchmark::DoNotOptimize(p);
            p[0] = 1;
        }
        mctxDestroy(ctx);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    mpoolDestroy(&pool);
}

void BM_MallocBatch(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    std::vector<void*> held(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            held[i] = malloc(size);
            benchmark::DoNotOptimize(held[i]);
            static_cast<char*>(held[i])[0] = 1;
        }
        for (int i = 0; i < kBatch; i++) {
            free(held[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// One object at a time: the context's bump against malloc followed at once by free.
void BM_MctxSingle(benchmark::State& state)
{
    CodUint32 size = static_cast<CodUint32>(state.range(0));
    MemoryPool pool;
    // 256 blocks of 64 KiB hold the 32768 objects of 256 bytes taken before each restart.
    if (mpoolCreate(256, 65536, MEM_RSRC_OTHERS, "bench", &pool) != 0) {
        state.SkipWithError("no pool");
        return;
    }
    MemoryContext* ctx = nullptr;
    mctxCreate(&pool, &ctx);
    CodUint64 used = 0;
    for (auto _ : state) {
        CodChar* p = nullptr;
        if (mctxAlloc(ctx, size, &p) != 0) {
            state.SkipWithError("context ran dry");
            break;
        }
        benchmark::DoNotOptimize(p);
        if (++used == 32768) {  // start over before the pool runs dry
            state.PauseTiming();
            mctxDestroy(ctx);
            mctxCreate(&pool, &ctx);
            used = 0;
            state.ResumeTiming();
        }
    }
    mctxDestroy(ctx);
    mpoolDestroy(&pool);
}

void BM_MallocFreeSingle(benchmark::State& state)
{
    size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = malloc(size);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

BENCHMARK(BM_MctxBatch)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_MallocBatch)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_MctxSingle)->RangeMultiplier(2)->Range(16, 256);
BENCHMARK(BM_MallocFreeSingle)->RangeMultiplier(2)->Range(16, 256);

}  // namespace
