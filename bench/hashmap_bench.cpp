// CodHashMap against std::unordered_map and absl::flat_hash_map: insert, hit and miss look-up at
// 10^3, 10^5 and 10^7 entries of 64-bit keys. All three use the same key mixer, so the figures
// compare the tables, not the hash functions.
#include <benchmark/benchmark.h>

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "collection/oxi_hashmap.h"
#include "memory/oxi_allocator.h"

namespace {

inline CodUint64 mix(CodUint64 k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

struct Mixer {
    size_t operator()(CodUint64 k) const { return mix(k); }
};

CodUint64 hashKey(const CodHashPointer* key)
{
    return mix(key->intValue);
}

CodInt32 neverEqual(const CodHashPointer*, const CodHashPointer*)
{
    return 1;  // integer keys: equal integer values already match
}

// Present keys are even, absent ones odd; both in a random order.
std::vector<CodUint64> makeKeys(size_t n, bool present)
{
    std::vector<CodUint64> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    for (auto& k : keys) {
        k = k * 2 + (present ? 0 : 1);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(n));
    return keys;
}

struct CodMap {
    CodHashMap map{};
    std::vector<CodHashEntry> entries;

    explicit CodMap(size_t n) : entries(n)
    {
        HmapInitCallbackSet cb{};
        cb.keyCompare = neverEqual;
        cb.hashCalc = hashKey;
        cb.hashAlloc = hashMapMalloc;
        cb.hashFree = hashMapFree;  // for the bucket arrays outgrown by a rehash
        codHMapInit(&map, &cb, 32);
    }
    ~CodMap()
    {
        // The entries are the vector's: only the bucket arrays go back.
        codSysFree(map.hashTable[0].table);
        codSysFree(map.hashTable[1].table);
    }
    void insert(size_t i, CodUint64 key)
    {
        entries[i].key.intValue = key;
        entries[i].value.intValue = key;
        codHMapAdd(&map, &entries[i]);
    }
    bool find(CodUint64 key)
    {
        CodHashPointer k;
        k.intValue = key;
        return codHMapFind(&map, &k) != nullptr;
    }
};

struct StdMap {
    std::unordered_map<CodUint64, CodUint64, Mixer> map;
    explicit StdMap(size_t) {}
    void insert(size_t, CodUint64 key) { map.emplace(key, key); }
    bool find(CodUint64 key) { return map.find(key) != map.end(); }
};

struct AbslMap {
    absl::flat_hash_map<CodUint64, CodUint64, Mixer> map;
    explicit AbslMap(size_t) {}
    void insert(size_t, CodUint64 key) { map.emplace(key, key); }
    bool find(CodUint64 key) { return map.find(key) != map.end(); }
};

template <typename Map>
void BM_Insert(benchmark::State& state)
{
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<CodUint64> keys = makeKeys(n, true);
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<Map>(n);
        state.ResumeTiming();
        for (size_t i = 0; i < n; i++) {
            map->insert(i, keys[i]);
        }
        benchmark::DoNotOptimize(map.get());
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

// One filled map at a time: building the large ones is the slow part, so it is kept between the
// runs of one benchmark and dropped when the next one needs another. At 10^7 entries the chained
// map (its growth stops at 32768 buckets) takes minutes to fill.
template <typename Map>
Map* filled(size_t n)
{
    static std::unique_ptr<Map> map;
    static size_t size = 0;
    if (map == nullptr || size != n) {
        map.reset();
        map = std::make_unique<Map>(n);
        std::vector<CodUint64> keys = makeKeys(n, true);
        for (size_t i = 0; i < n; i++) {
            map->insert(i, keys[i]);
        }
        size = n;
    }
    return map.get();
}

// Hit and miss run back to back per size, so that each filled map is built once.
template <typename Map>
void BM_Lookup(benchmark::State& state)
{
    bool hit = state.range(0) != 0;
    size_t n = static_cast<size_t>(state.range(1));
    Map* map = filled<Map>(n);
    std::vector<CodUint64> keys = makeKeys(std::min<size_t>(n, 1 << 20), hit);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map->find(keys[i]));
        if (++i == keys.size()) {
            i = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

#define SIZES Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kNanosecond)
#define LOOKUPS ArgsProduct({{1, 0}, {1000, 100000, 1000000}})->ArgNames({"hit", "n"})

BENCHMARK_TEMPLATE(BM_Insert, CodMap)->SIZES->UseRealTime();
BENCHMARK_TEMPLATE(BM_Insert, StdMap)->SIZES->UseRealTime();
BENCHMARK_TEMPLATE(BM_Insert, AbslMap)->SIZES->UseRealTime();
BENCHMARK_TEMPLATE(BM_Lookup, CodMap)->LOOKUPS;
BENCHMARK_TEMPLATE(BM_Lookup, StdMap)->LOOKUPS;
BENCHMARK_TEMPLATE(BM_Lookup, AbslMap)->LOOKUPS;

}  // namespace
