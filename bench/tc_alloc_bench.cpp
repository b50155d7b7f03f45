// The thread-caching allocator's handle front against mimalloc and jemalloc: same-thread small
// blocks, random sizes up to 64 KiB, producer/consumer frees on another thread and a larson-like
// mix, each at 1, 4 and 8 threads.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

#include "memory/tc_alloc/oxi_mem_thread_cache.h"

/* jemalloc's archive, linked with its public names renamed (see tc_alloc.cmake). */
extern "C" void* benchje_mallocx(size_t size, int flags);
extern "C" void benchje_dallocx(void* ptr, int flags);

namespace {

// Every Tc handle of the process draws on this one 4 GiB region, so it has to hold the live blocks
// of eight threads plus whatever stays parked in Exchange.
constexpr CodUint64 EDEN_SIZE = 4ull << 30;

// The function-local static makes the first caller build the base while other benchmark threads
// arriving at the same time wait for it. It is not freed, because parked blocks and later handles
// still refer to it after a benchmark function has returned.
MemBase* tcBase()
{
    static MemBase* base = [] {
        auto* b = new MemBase();
        auto* buf = static_cast<CodChar*>(std::aligned_alloc(4096, EDEN_SIZE));
        // A null buffer ends the test early and never reaches mBaseAttach.
        if (buf == nullptr || mBaseAttach(b, buf, EDEN_SIZE) != 0) {
            std::fprintf(stderr, "cannot attach the allocator\n");
            std::abort();
        }
        return b;
    }();
    return base;
}

// Looks a function up at run time. RTLD_LOCAL keeps the library's names out of the global scope,
// so loading it does not change what the rest of the process resolves. The library is not closed
// again, as that could invalidate the returned pointer.
template <typename F>
F symbol(const char* path, const char* name)
{
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // When dlopen fails the look-up is skipped, so one null test below covers both failures and
    // dlerror describes the one that happened.
    void* sym = lib != nullptr ? dlsym(lib, name) : nullptr;
    if (sym == nullptr) {
        std::fprintf(stderr, "cannot load %s from %s: %s\n", name, path, dlerror());
        std::abort();
    }
    return reinterpret_cast<F>(sym);
}

// Each benchmark function makes its allocator object as a local, so each thread has its own handle
// over the shared base. Blocks can outlive the handle they came from, and be released through a
// different one, when they pass through Exchange.
struct Tc {
    MemHandle h;
    Tc() { mHandleInit(&h, tcBase()); }
    ~Tc() { mHandleDestroy(&h); }
    void* alloc(CodUint64 size) { return mtCacheAlloc(&h, size); }
    void release(void* p) { mtCacheFree(&h, static_cast<CodChar*>(p)); }
};

struct Mi {
    using Malloc = void* (*)(size_t);
    using Free = void (*)(void*);
    static inline Malloc pMalloc = nullptr;
    static inline Free pFree = nullptr;
    Mi()
    {
        if (pMalloc == nullptr) {
            pMalloc = symbol<Malloc>(MIMALLOC_PATH, "mi_malloc");
            pFree = symbol<Free>(MIMALLOC_PATH, "mi_free");
        }
    }
    void* alloc(CodUint64 size) { return pMalloc(size); }
    void release(void* p) { pFree(p); }
};

// Flags of 0 ask for default alignment and the automatic thread cache. mallocx does not allow a
// size of 0; the smallest size requested in these benchmarks is 1.
struct Je {
    void* alloc(CodUint64 size) { return benchje_mallocx(size, 0); }
    void release(void* p) { benchje_dallocx(p, 0); }
};

/* Batches handed from producers to consumers, one queue per allocator. */
template <typename A>
struct Exchange {
    // Static members of a template exist once per allocator type, so a block cannot reach another
    // allocator's release. BM_CrossThreadFree and BM_LarsonMix of one allocator do share the
    // queue.
    static inline std::mutex lock;
    static inline std::deque<std::vector<void*>> batches;
};

// Releases what an earlier run left parked. Thread 0 calls it before its timed loop; the benchmark
// library holds all threads at the loop's start until the last one arrives, so no batch of the
// current run is in the queue yet.
template <typename A>
void drainExchange(A& a)
{
    std::lock_guard<std::mutex> g(Exchange<A>::lock);
    for (auto& batch : Exchange<A>::batches) {
        for (void* p : batch) {
            a.release(p);
        }
    }
    Exchange<A>::batches.clear();
}

template <typename A>
void BM_SameThreadSmall(benchmark::State& state)
{
    A a;
    void* ptrs[64];
    for (auto _ : state) {
        for (int i = 0; i < 64; i++) {
            // The sizes run from 16 (i = 0) to 1024 (i = 63) in steps of 16, and the blocks are
            // freed in the order they were allocated.
            ptrs[i] = a.alloc(16 + (CodUint64)i * 16);
        }
        benchmark::DoNotOptimize(ptrs);
        for (int i = 0; i < 64; i++) {
            a.release(ptrs[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

template <typename A>
void BM_RandomTo64K(benchmark::State& state)
{
    A a;
    // The seed depends on the thread, so threads use different size sequences while a repeated run
    // gets the same ones.
    std::mt19937_64 rng(42 + state.thread_index());
    std::vector<CodUint64> sizes(4096);
    for (CodUint64& s : sizes) {
        s = 1 + rng() % (64 * 1024);
    }
    std::vector<void*> live(256, nullptr);
    size_t k = 0;
    for (auto _ : state) {
        // 7919 is odd, so 256 successive values of k visit each of the 256 slots once: k = 0, 1, 2
        // give slots 0, 239, 222. Once the table is full, each block therefore lives for exactly
        // 256 iterations.
        size_t slot = (k * 7919) & 255;
        // Slots are empty only during the first 256 iterations.
        if (live[slot] != nullptr) {
            a.release(live[slot]);
        }
        live[slot] = a.alloc(sizes[k & 4095]);
        benchmark::DoNotOptimize(live[slot]);
        k++;
    }
    for (void* p : live) {
        if (p != nullptr) {
            a.release(p);
        }
    }
    state.SetItemsProcessed(state.iterations());
}

template <typename A>
void BM_CrossThreadFree(benchmark::State& state)
{
    A a;
    if (state.thread_index() == 0) {
        drainExchange(a);
    }
    const int threads = state.threads();
    for (auto _ : state) {
        std::vector<void*> batch;
        batch.reserve(64);
        for (int i = 0; i < 64; i++) {
            // Sizes go from 16 to 1008 in steps of 32, each used twice per batch.
            batch.push_back(a.alloc(16 + (CodUint64)(i & 31) * 32));
        }
        std::vector<void*> other;
        {
            // The lock covers only the queue operations. The blocks are released after it is
            // dropped, so threads do not wait for each other's frees.
            std::lock_guard<std::mutex> g(Exchange<A>::lock);
            Exchange<A>::batches.push_back(std::move(batch));
            // Consumers free what another thread allocated, once enough batches wait.
            if ((int)Exchange<A>::batches.size() > threads) {
                // Taking the oldest batch leaves at most one batch per thread parked. With a
                // single thread, the first iteration parks its batch and the second frees that
                // one, so the blocks are then its own.
                other = std::move(Exchange<A>::batches.front());
                Exchange<A>::batches.pop_front();
            }
        }
        for (void* p : other) {
            a.release(p);
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}

template <typename A>
void BM_LarsonMix(benchmark::State& state)
{
    A a;
    if (state.thread_index() == 0) {
        drainExchange(a);
    }
    // Slots and sizes are drawn before the loop so that the generator is not what is measured.
    std::mt19937_64 rng(7 + state.thread_index());
    std::vector<CodUint32> picks(1 << 16);
    for (CodUint32& x : picks) {
        // Packs a slot in the low 10 bits and a size of 16 to 1024 above them. Slot 5 with size
        // 100 is stored as 102405; the loop gets 5 back with & 1023 and 100 with >> 10.
        x = (CodUint32)(rng() & 1023) | (CodUint32)(16 + rng() % 1009) << 10;
    }
    std::vector<void*> slots(1024);
    // All 1024 slots are filled up front, which lets the loop release a slot without testing it
    // for null.
    for (void*& p : slots) {
        p = a.alloc(16 + rng() % 1009);
    }
    CodUint64 k = 0;
    for (auto _ : state) {
        CodUint32 pick = picks[k & 0xFFFF];
        CodUint32 i = pick & 1023;
        a.release(slots[i]);
        slots[i] = a.alloc(pick >> 10);
        if ((++k & 8191) == 0) {
            // Hand the whole working set to another thread, as larson's threads do.
            std::lock_guard<std::mutex> g(Exchange<A>::lock);
            // Pushing a copy before taking the front means the queue is never empty at front(). A
            // lone thread with no other batch waiting gets its own set back.
            Exchange<A>::batches.push_back(slots);
            slots = std::move(Exchange<A>::batches.front());
            Exchange<A>::batches.pop_front();
        }
    }
    {
        // The live blocks are parked and not freed here; the drain of a later run releases them.
        std::lock_guard<std::mutex> g(Exchange<A>::lock);
        Exchange<A>::batches.push_back(std::move(slots));
    }
    state.SetItemsProcessed(state.iterations());
}

// The last line has no semicolon, so each use supplies it. Rates are taken over wall time, which
// includes waiting for the Exchange lock.
#define ALLOC_BENCH(fn)                                                     \
    BENCHMARK_TEMPLATE(fn, Tc)->Threads(1)->Threads(4)->Threads(8)->UseRealTime(); \
    BENCHMARK_TEMPLATE(fn, Mi)->Threads(1)->Threads(4)->Threads(8)->UseRealTime(); \
    BENCHMARK_TEMPLATE(fn, Je)->Threads(1)->Threads(4)->Threads(8)->UseRealTime()

ALLOC_BENCH(BM_SameThreadSmall);
ALLOC_BENCH(BM_RandomTo64K);
ALLOC_BENCH(BM_CrossThreadFree);
ALLOC_BENCH(BM_LarsonMix);

}  // namespace
