// Shared lock and unlock of one object while N objects are held in the same kind, beside a
// std::unordered_map of holders under one std::mutex doing the same counting.
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "mm/oxi_oid_lock.h"

namespace {

// Compares two ways of counting the shared holders of an object id, timing one lock followed by
// one unlock. heldOids() draws from a fixed seed, so both benchmarks hold the same ids and visit
// them in the same order. The setup takes a first hold on every id, so a timed pair works on an id
// that is already held.
std::vector<CodUint64> heldOids(size_t n)
{
    std::mt19937_64 rng(5);
    std::vector<CodUint64> oids(n);
    for (auto& o : oids) {
        o = rng() >> 20;
    }
    return oids;
}

void BM_OidLockShared(benchmark::State& state)
{
    OidLockArray locks;
    oxiCreateOidLocks(&locks);
    auto oids = heldOids(static_cast<size_t>(state.range(0)));
    for (CodUint64 o : oids) {
        oxiLockOidSharedTimeout(&locks, o, OID_LOCK_TABLE, 0, nullptr);
    }
    size_t i = 0;
    for (auto _ : state) {
        // Cycles through the ids by remainder, so the count given with Arg must not be 0.
        CodUint64 o = oids[i++ % oids.size()];
        benchmark::DoNotOptimize(oxiLockOidSharedTimeout(&locks, o, OID_LOCK_TABLE, 0, nullptr));
        oxiUnLockOid(&locks, o, OID_LOCK_TABLE);
    }
    oxiDestroyOidLocks(&locks);
}

struct Held {
    CodUint32 refCount;
    CodUint8 type;
};

void BM_MutexMapShared(benchmark::State& state)
{
    std::mutex m;
    std::unordered_map<CodUint64, Held> map;
    auto oids = heldOids(static_cast<size_t>(state.range(0)));
    for (CodUint64 o : oids) {
        map[o] = {1, OID_LOCK_SHARED};
    }
    size_t i = 0;
    for (auto _ : state) {
        CodUint64 o = oids[i++ % oids.size()];
        {
            std::lock_guard<std::mutex> g(m);
            auto it = map.find(o);
            if (it == map.end()) {
                map.emplace(o, Held{1, OID_LOCK_SHARED});
            } else if (it->second.type == OID_LOCK_SHARED) {
                it->second.refCount++;
            }
        }
        {
            // A second guard, since lock and unlock are two separate calls in the other benchmark.
            std::lock_guard<std::mutex> g(m);
            auto it = map.find(o);
            // The setup's count of 1 went to 2 above and returns to 1 here, so the erase is not
            // reached and the map keeps its size.
            if (it != map.end() && --it->second.refCount == 0) {
                map.erase(it);
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_OidLockShared)->Arg(100)->Arg(10000);
BENCHMARK(BM_MutexMapShared)->Arg(100)->Arg(10000);
