// The worker pool beside a plain std::thread pool (one mutex and condition variable around one
// queue) and beside oneTBB's task_arena::enqueue: 10^6 empty tasks from 1 and 8 submitters, and
// the latency of one promise submit-await round trip. Every pool runs 4 workers.
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "worker/oxi_worker_pool.h"

namespace {

constexpr int kWorkers = 4;
constexpr int kTasks = 1000000;

// Shared by all pools and zeroed by submitAll, so only one run may use it at a time.
std::atomic<long> gDone{0};

// ---- the plain pool ----

class PlainPool {
public:
    // A plain function pointer and argument, so queueing needs no closure object. The queue does
    // not own arg; it must stay valid until the job has run.
    struct Job {
        void (*fn)(void*);
        void* arg;
    };
    explicit PlainPool(int n)
    {
        for (int i = 0; i < n; i++) {
            // Threads start in the constructor's body, when the mutex, queue and stop flag they
            // use are already initialised.
            threads_.emplace_back([this] { run(); });
        }
    }
    ~PlainPool()
    {
        {
            // The flag is set under the mutex, so a worker between testing its condition and going
            // to sleep cannot miss the wake-up. The lock is released before the joins, since
            // workers need it to leave.
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }
    void submit(Job job)
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            jobs_.push_back(job);
        }
        // Notified after unlocking, so the woken worker does not run straight into a mutex still
        // held here.
        cv_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                // The wait ends with an empty queue only when stopping. Jobs still queued at that
                // moment are run first, so destruction drains the queue.
                if (jobs_.empty()) {
                    return;
                }
                job = jobs_.front();
                jobs_.pop_front();
            }
            // Called outside the lock, so other workers can fetch jobs and a job may itself
            // submit.
            job.fn(job.arg);
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

void countDone(void*)
{
    gDone.fetch_add(1, std::memory_order_relaxed);
}

CodResult countDoneTask(OxiWorker*, CodPointer, CodBool*)
{
    gDone.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

CodResult emptyTask(OxiWorker*, CodPointer, CodBool*)
{
    return 0;
}

void waitDone(long total)
{
    while (gDone.load(std::memory_order_relaxed) < total) {
        std::this_thread::yield();
    }
}

// Runs kTasks submissions split over `submitters` threads; submit(i) hands task i over.
template <typename Submit>
void submitAll(int submitters, Submit submit)
{
    gDone = 0;
    std::vector<std::thread> threads;
    for (int s = 0; s < submitters; s++) {
        threads.emplace_back([&, s] {
            // Interleaves the indexes so that each task is submitted exactly once: with 8
            // submitters, thread 3 takes 3, 11, 19 and so on.
            for (int i = s; i < kTasks; i += submitters) {
                submit(i);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Joining the submitters only shows that everything was handed over; this wait includes the
    // execution in the measured time.
    waitDone(kTasks);
}

struct ZorPool {
    ZorPool()
    {
        // Clears the whole structure first, so that attributes not set below are zero; it must
        // therefore come before the assignments.
        memset(&pool, 0, sizeof(pool));
        pool.attr.type = WORKER_POOL_TASK;
        pool.attr.threadStackSize = COD_THREAD_STACK_SIZE;
        // Equal minimum and maximum hold the pool at four workers, the same number PlainPool
        // starts.
        pool.attr.minWorkers = kWorkers;
        pool.attr.maxWorkers = kWorkers;
        pool.attr.maxQueues = kWorkers;
        pool.attr.createWorker = workerCreateBySysAlloc;
        pool.attr.destroyWorker = workerDestroyBySysAlloc;
        wPoolCreate(&pool, WORKER_SUBMIT_CREATE);
    }
    ~ZorPool() { wPoolDestroy(&pool); }
    WorkerPool pool;
};

void BM_EmptyTasks_WorkerPool(benchmark::State& state)
{
    ZorPool zp;
    std::vector<OxiTask> tasks(kTasks);
    for (auto _ : state) {
        // The tasks are initialised again for every round inside the timed loop, so that cost is
        // part of this pool's figure.
        for (auto& t : tasks) {
            taskInit2(&t, nullptr, countDoneTask, nullptr);
        }
        submitAll(static_cast<int>(state.range(0)), [&](int i) { wPoolSubmit(&zp.pool, &tasks[i]); });
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
// The argument is the number of submitting threads. Wall time is used because the work happens on
// threads other than the benchmark's own.
BENCHMARK(BM_EmptyTasks_WorkerPool)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyTasks_PlainPool(benchmark::State& state)
{
    PlainPool pool(kWorkers);
    for (auto _ : state) {
        submitAll(static_cast<int>(state.range(0)), [&](int) { pool.submit({countDone, nullptr}); });
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_EmptyTasks_PlainPool)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyTasks_TbbArena(benchmark::State& state)
{
    tbb::task_arena arena(kWorkers);
    for (auto _ : state) {
        submitAll(static_cast<int>(state.range(0)), [&](int) { arena.enqueue([] { countDone(nullptr); }); });
    }
    state.SetItemsProcessed(state.iterations() * kTasks);
}
BENCHMARK(BM_EmptyTasks_TbbArena)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PromiseRoundTrip_WorkerPool(benchmark::State& state)
{
    ZorPool zp;
    OxiPromise promise;
    for (auto _ : state) {
        // One promise object serves every round, so it is initialised again, which is allowed only
        // after the previous await has returned.
        promiseInit(&promise, nullptr, emptyTask, nullptr);
        wPoolSubmit(&zp.pool, &promise.task);
        promiseAwait(&promise);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PromiseRoundTrip_WorkerPool)->UseRealTime();

void fulfil(void* arg)
{
    static_cast<std::promise<void>*>(arg)->set_value();
}

void BM_PromiseRoundTrip_PlainPool(benchmark::State& state)
{
    PlainPool pool(kWorkers);
    for (auto _ : state) {
        // A std::promise can be fulfilled only once, so each round makes a new one and the figure
        // includes allocating its shared state.
        std::promise<void> done;
        std::future<void> result = done.get_future();
        pool.submit({fulfil, &done});
        result.wait();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PromiseRoundTrip_PlainPool)->UseRealTime();

}  // namespace
