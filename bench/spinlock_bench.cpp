// Spin lock against std::mutex: the uncontended lock/unlock pair and a contended counter.
#include <benchmark/benchmark.h>

#include <mutex>

#include "lock/oxi_spinlock.h"

namespace {

SpinLock gSpin = 0;
std::mutex gMutex;
long gCounter = 0;

void BM_SpinLockUncontended(benchmark::State& state)
{
    SpinLock lock = 0;
    for (auto _ : state) {
        spinLock(&lock, SPINLOCK_OTHERS);
        benchmark::ClobberMemory();
        spinUnlock(&lock);
    }
}
BENCHMARK(BM_SpinLockUncontended);

void BM_MutexUncontended(benchmark::State& state)
{
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        benchmark::ClobberMemory();
        m.unlock();
    }
}
BENCHMARK(BM_MutexUncontended);

void BM_SpinLockContended(benchmark::State& state)
{
    for (auto _ : state) {
        spinLock(&gSpin, SPINLOCK_OTHERS);
        gCounter++;
        spinUnlock(&gSpin);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpinLockContended)->ThreadRange(1, 8)->UseRealTime();

void BM_MutexContended(benchmark::State& state)
{
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(gMutex);
        gCounter++;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexContended)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
