// Spin lock against std::mutex: the uncontended lock/unlock pair and a contended counter.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// glibc skips the atomics of a mutex while the process has one thread, which would flatter it:
// a second thread, parked for the whole run, makes the process multi-threaded first.
class ParkedThread {
public:
    ParkedThread()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              wake_.wait(lock, [this] { return done_; });
          })
    {
    }
    ~ParkedThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ParkedThread(const ParkedThread&) = delete;
    ParkedThread& operator=(const ParkedThread&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

void BM_MutexUncontended(benchmark::State& state)
{
    ParkedThread other;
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
