// Extended contexts (mexAlloc/mexFree) and the memory manager (mmAlloc/mmFree) against jemalloc's
// and glibc's malloc/free: batches of 64 blocks of 16 B to 16 KiB (fixed sizes and a random mix),
// on 1 and 8 threads. Each thread has its own context or partition. A context charges its own quota
// group, counts every buffer (in the pool at once at one thread, batched per context at eight) and
// links it on its list; the manager takes its partition's spin lock at every allocation and free,
// as its slab counters require. jemalloc is called through plain malloc/free, as its users do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "memory/oxi_mem_manager.h"
#include "memory/oxi_memory_ex.h"

/* jemalloc's archive, linked with its public names renamed (see tc_alloc.cmake). */
extern "C" void* benchje_malloc(size_t size);
extern "C" void benchje_free(void* ptr);

namespace {

constexpr CodUint64 POOL_SIZE = 1ull << 30;
constexpr int BATCH = 64;
constexpr CodUint32 MIXED = 0;

MexPool* mexPool()
{
    static MexPool* pool = [] {
        auto* p = new MexPool();
        if (mexPoolCreate(p, POOL_SIZE, 8192, "bench") != 0) {
            std::fprintf(stderr, "cannot create the pool\n");
            std::abort();
        }
        return p;
    }();
    return pool;
}

MemManager* manager()
{
    static MemManager* mm = [] {
        auto* m = new MemManager();
        auto* buf = static_cast<CodChar*>(std::aligned_alloc(4096, POOL_SIZE));
        if (buf == nullptr || mmAttach(m, buf, POOL_SIZE) != 0) {
            std::fprintf(stderr, "cannot attach the manager\n");
            std::abort();
        }
        return m;
    }();
    return mm;
}

struct Mex {
    MexContext* ctx = nullptr;
    explicit Mex(int)
    {
        if (mexContextCreate(mexPool(), &ctx) != 0) {
            std::abort();
        }
    }
    ~Mex() { mexContextDestroy(ctx); }
    CodChar* alloc(CodUint32 size)
    {
        CodChar* p = nullptr;
        return mexAlloc(ctx, size, &p) == 0 ? p : nullptr;
    }
    void release(CodChar* p) { mexFree(ctx, p); }
};

struct Mm {
    CodUint32 part;
    explicit Mm(int thread) : part((CodUint32)thread) { manager(); }
    CodChar* alloc(CodUint32 size)
    {
        CodChar* p = nullptr;
        return mmAlloc(manager(), size, part, &p) == 0 ? p : nullptr;
    }
    void release(CodChar* p) { mmFree(manager(), p); }
};

struct Je {
    explicit Je(int) {}
    CodChar* alloc(CodUint32 size) { return static_cast<CodChar*>(benchje_malloc(size)); }
    void release(CodChar* p) { benchje_free(p); }
};

struct Glibc {
    explicit Glibc(int) {}
    CodChar* alloc(CodUint32 size) { return static_cast<CodChar*>(std::malloc(size)); }
    void release(CodChar* p) { std::free(p); }
};

template <typename A>
void BM_Batch(benchmark::State& state)
{
    const CodUint32 fixed = (CodUint32)state.range(0);
    std::mt19937 rng(11 + state.thread_index());
    std::vector<CodUint32> sizes(4096);
    for (CodUint32& s : sizes) {
        s = fixed != MIXED ? fixed : 16 + rng() % (16384 - 16 + 1);
    }
    A a(state.thread_index());
    CodChar* ptrs[BATCH];
    size_t k = 0;
    for (auto _ : state) {
        for (CodChar*& p : ptrs) {
            p = a.alloc(sizes[k++ & 4095]);
            *p = 1;  // touch it: a block nobody writes measures nothing
        }
        benchmark::DoNotOptimize(ptrs);
        for (CodChar* p : ptrs) {
            a.release(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
}

#define MEM_BENCH(A)                                                                              \
    BENCHMARK_TEMPLATE(BM_Batch, A)->ArgName("size")->Arg(16)->Arg(256)->Arg(1024)->Arg(16384)->Arg(MIXED) \
        ->Threads(1)->Threads(8)->UseRealTime()

MEM_BENCH(Mex);
MEM_BENCH(Mm);
MEM_BENCH(Je);
MEM_BENCH(Glibc);

}  // namespace
