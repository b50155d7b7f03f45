// LruKv under 1, 4 and 8 threads beside a std::unordered_map + std::list LRU under one
// std::mutex: 16-byte keys, nine lookups in ten of a resident key (hits), one in ten of a key never
// seen (a miss that inserts and, once full, evicts). Both caches hold the same number of items.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collection/oxi_lru_kv.h"
#include "memory/oxi_allocator.h"

namespace {

constexpr CodUint32 kCapacity = 65536;
constexpr CodUint32 kResident = kCapacity / 2;

struct Key {
    CodUint64 words[2];
    bool operator==(const Key& o) const { return words[0] == o.words[0] && words[1] == o.words[1]; }
};
static_assert(sizeof(Key) == 16, "16-byte keys");

struct KeyHash {
    size_t operator()(const Key& k) const
    {
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k.words), sizeof(k.words)));
    }
};

Key residentKey(CodUint32 n)
{
    return Key{{0x5245534944454E54ull, n}};
}

// A key no thread has used before: the thread's own prefix and a running count.
Key freshKey(int thread, CodUint64 count)
{
    return Key{{0x4652455348000000ull | static_cast<CodUint64>(thread), count}};
}

struct Rng {
    CodUint64 s;
    CodUint64 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Nine in ten: a resident key; one in ten: a fresh one.
template <typename Lookup>
void run(benchmark::State& state, Lookup&& lookup)
{
    Rng rng{0x9E3779B97F4A7C15ull * static_cast<CodUint64>(state.thread_index() + 1)};
    CodUint64 fresh = 0;
    CodInt64 hits = 0;
    CodInt64 ops = 0;
    for (auto _ : state) {
        CodUint64 r = rng.next();
        Key k = (r % 10) < 9 ? residentKey(static_cast<CodUint32>((r >> 8) % kResident))
                             : freshKey(state.thread_index(), fresh++);
        hits += lookup(k) ? 1 : 0;
        ops++;
    }
    state.SetItemsProcessed(ops);
    state.counters["hit_ratio"] = benchmark::Counter(static_cast<double>(hits) / static_cast<double>(ops),
                                                     benchmark::Counter::kAvgThreads);
}

// Cache-line aligned blocks, as an arena would give.
CodResult sysAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    return codSysAllocAligned(size, out, 64);
}

void sysFree(CodPointer, CodPointer ptr)
{
    codSysFree(ptr);
}

LruKv* gCache = nullptr;

void BM_LruKv(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        CodMemAllocator a{nullptr, sysAlloc, sysFree};
        if (lruKvCreate(&a, kCapacity, sizeof(Key), &gCache) != 0) {
            state.SkipWithError("cannot create the cache");
            return;
        }
        for (CodUint32 n = 0; n < kResident; n++) {
            Key k = residentKey(n);
            CodUint32 id = 0;
            CodBool dup = COD_FALSE;
            lruKvInsertAndPin(gCache, &k, nullptr, nullptr, &id, &dup);
            lruKvUnpin(gCache, id);
        }
    }
    run(state, [](const Key& k) {
        CodUint32 id = 0;
        if (lruKvSearchAndPin(gCache, &k, &id)) {
            lruKvUnpin(gCache, id);
            return true;
        }
        CodBool dup = COD_FALSE;
        if (lruKvInsertAndPin(gCache, &k, nullptr, nullptr, &id, &dup)) {
            lruKvUnpin(gCache, id);
        }
        return false;
    });
    if (state.thread_index() == 0) {
        lruKvFree(gCache);
        gCache = nullptr;
    }
}

// The usual LRU: a recency list and a map from key to list position, under one mutex.
struct MutexLru {
    std::mutex m;
    std::list<Key> order;
    std::unordered_map<Key, std::list<Key>::iterator, KeyHash> map;

    bool lookup(const Key& k)
    {
        std::lock_guard<std::mutex> g(m);
        auto it = map.find(k);
        if (it != map.end()) {
            order.splice(order.begin(), order, it->second);
            return true;
        }
        if (map.size() >= kCapacity) {
            map.erase(order.back());
            order.pop_back();
        }
        order.push_front(k);
        map.emplace(k, order.begin());
        return false;
    }
};

MutexLru* gMutexLru = nullptr;

void BM_MutexLru(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        gMutexLru = new MutexLru;
        gMutexLru->map.reserve(kCapacity);
        for (CodUint32 n = 0; n < kResident; n++) {
            gMutexLru->lookup(residentKey(n));
        }
    }
    run(state, [](const Key& k) { return gMutexLru->lookup(k); });
    if (state.thread_index() == 0) {
        delete gMutexLru;
        gMutexLru = nullptr;
    }
}

}  // namespace

BENCHMARK(BM_LruKv)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(BM_MutexLru)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
