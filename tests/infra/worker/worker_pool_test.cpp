// The worker pool with tasks and promises: naming, the three modes, stealing, the idle list,
// retirement, shrinking, cancelling and closing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "infra/log_capture.h"
#include "ipc/oxi_semaphore.h"
#include "worker/oxi_worker_pool.h"

namespace {

// What a test task does: counts its runs, may hold until released, may fail or yield once.
struct Job {
    // The counters and flags are atomic because a worker thread writes them while the test thread
    // polls them without a lock.
    std::atomic<int> runs{0};
    std::atomic<int> errors{0};
    // Points to a flag in the test's frame, so one flag can hold several tasks at once. Null means
    // the task does not wait.
    std::atomic<bool>* hold = nullptr;
    std::atomic<bool> started{false};
    CodResult result = 0;
    // Makes jobProc raise an error and still return 0, so the return value says success while an
    // error is pending on the worker's thread.
    bool leaveError = false;
    // Number of runs that end in a yield before the task goes through. With 2 the task runs three
    // times.
    int yields = 0;
    std::atomic<int> workerId{-1};
    CodError errorSeen = 0;
    WorkerPool* submitTo = nullptr;  // submits follow to this pool while running
    OxiTask* follow = nullptr;
};

// Runs on the worker's thread in a fixed order: report the start, wait while held, submit the
// follow-up, count the run, then yield or finish. A yielding run returns 0 before the error
// branches, so only the last run can raise an error.
CodResult jobProc(OxiWorker* worker, CodPointer param, CodBool* yield)
{
    auto* job = static_cast<Job*>(param);
    // Stored before started, so a test that has seen started through waitStarted can read the
    // final workerId.
    job->workerId = worker->id;
    job->started = true;
    while (job->hold != nullptr && job->hold->load()) {
        usleep(200);
    }
    // Done after the hold is released, so a test can first bring the pool into the state it wants,
    // such as a shrink in progress, and then let the submission happen.
    if (job->submitTo != nullptr) {
        EXPECT_EQ(wPoolSubmit(job->submitTo, job->follow), 0);
    }
    // Counted before the yield check, so each yielded run counts too. The task has not returned
    // yet, so a count above 0 does not mean the worker has finished with the task.
    job->runs++;
    if (job->yields > 0) {
        job->yields--;
        *yield = COD_TRUE;
        return 0;
    }
    if (job->result != 0) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "job failed");
    } else if (job->leaveError) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "left behind");
    }
    return job->result;
}

// Records the error code pending when the pool calls the handler. It also serves a promise
// cancelled before it ran, so errorSeen can be set while runs is still 0.
void jobError(OxiWorker*, CodPointer param)
{
    auto* job = static_cast<Job*>(param);
    job->errorSeen = codGetErrorCode();
    job->errors++;
}

struct SimpleTask {
    OxiTask task;
    Job job;
    // The task keeps a pointer to the job beside it in the same object, so a SimpleTask must stay
    // at its address and must outlive the worker's use of it.
    SimpleTask() { taskInit2(&task, &job, jobProc, jobError); }
};

struct PromiseTask {
    OxiPromise promise;
    Job job;
    PromiseTask() { promiseInit(&promise, &job, jobProc, jobError); }
    // Uses an acquire load because a worker may be changing the state while the test reads it.
    CodUint8 state() const { return __atomic_load_n(&promise.task.state, __ATOMIC_ACQUIRE); }
};

// Lets held tasks go when a test ends early, so that closing the pool does not wait for ever.
struct ReleaseOnExit {
    // A reference, so the guard must be declared after the flag it releases; it is then destroyed
    // first and writes to a live flag.
    std::atomic<bool>& hold;
    ~ReleaseOnExit() { hold = false; }
};

class WorkerPoolTest : public CleanErrorTest {
protected:
    // Only fills in the attributes. Each test adjusts them and then calls wPoolCreate itself with
    // the mode it wants.
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(codInitThreadManager(&tm_), 0);
        // Tests that work on pools of their own leave pool_ uncreated, and TearDown then hands
        // this zeroed pool to wPoolDestroy. The zeroes also leave unset attributes such as
        // queueTimeoutMs at 0.
        memset(&pool_, 0, sizeof(pool_));
        pool_.attr.type = WORKER_POOL_SESSION;
        pool_.attr.threadStackSize = COD_THREAD_STACK_SIZE;
        pool_.attr.minWorkers = 0;
        pool_.attr.maxWorkers = 4;
        pool_.attr.maxQueues = 4;
        pool_.attr.rbUpperWorkersLimit = 8;
        pool_.attr.createWorker = workerCreateBySysAlloc;
        pool_.attr.destroyWorker = workerDestroyBySysAlloc;
        pool_.attr.threadM = &tm_;
    }
    void TearDown() override
    {
        // The pool goes before the thread manager because its attributes point to tm_ and its
        // workers are threads started with it.
        wPoolDestroy(&pool_);
        codDestroyThreadManager(&tm_);
        CleanErrorTest::TearDown();
    }
    CodUint16 idleCount()
    {
        // Workers put themselves on the idle list from their own threads, so the count is read
        // under the list's lock.
        spinLock(&pool_.idleLock, SPINLOCK_OTHERS);
        CodUint16 n = pool_.idleCount;
        spinUnlock(&pool_.idleLock);
        return n;
    }
    // Bounded, so that a task that never starts fails the test instead of hanging it.
    static void waitStarted(const Job& job)
    {
        // 300000 turns of at least 200 microseconds give a task a minute or more to start.
        for (int i = 0; i < 300000 && !job.started; i++) {
            usleep(200);
        }
        ASSERT_TRUE(job.started) << "task did not start";
    }

    CodThreadManager tm_;
    WorkerPool pool_;
};

// Reads a thread's name back from the kernel, which shows that the name was really set on the
// thread and not just stored in the worker. The thread id is 0 until the thread has started, hence
// the wait first.
std::string kernelName(const OxiWorker* worker)
{
    while (__atomic_load_n(&worker->thread.id, __ATOMIC_ACQUIRE) == 0) {
        usleep(100);
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%u/comm", __atomic_load_n(&worker->thread.id, __ATOMIC_ACQUIRE));
    FILE* f = fopen(path, "r");
    char name[32] = {};
    if (f != nullptr) {
        if (fgets(name, sizeof(name), f) == nullptr) {
            name[0] = 0;
        }
        fclose(f);
    }
    std::string s(name);
    // The kernel ends the name with a newline, which is cut off here. An empty string, from a
    // failed open or read, is returned as it is because size() - 1 would wrap around.
    return s.empty() ? s : s.substr(0, s.size() - 1);
}

TEST_F(WorkerPoolTest, MinWorkersStartNamedThreads)
{
    pool_.attr.minWorkers = 2;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_REUSE), 0);
    ASSERT_EQ(pool_.workerCount, 2);
    EXPECT_STREQ(pool_.workers[0]->name, "SESS_WORKER_0");
    EXPECT_STREQ(pool_.workers[1]->name, "SESS_WORKER_1");
    // Linux keeps at most 15 characters of a thread name. SESS_WORKER_0 has 13 and comes back
    // whole, while a name such as META_AGENT_WORKER_0 with 19 would come back cut.
    EXPECT_EQ(kernelName(pool_.workers[0]), "SESS_WORKER_0");
    EXPECT_EQ(kernelName(pool_.workers[1]), "SESS_WORKER_1");
    // brotherQueueId is the index after the worker's own queue: worker 1 owns queues[1] and has 2
    // here, although just two workers exist so far.
    EXPECT_EQ(pool_.workers[1]->brotherQueueId, 2);
    EXPECT_EQ(pool_.workers[1]->queue, &pool_.queues[1]);
    // SetUp left the timeout at 0, so the 100 is the default that wPoolCreate filled in.
    EXPECT_EQ(pool_.attr.queueTimeoutMs, 100);
    EXPECT_EQ(pool_.idleHead == WORKER_ID_NONE, idleCount() == 0);
}

TEST_F(WorkerPoolTest, NamePrefixes)
{
    // Indexed by pool type, so the order must follow the type numbers. A new type needs an entry
    // here, or the loop up to WORKER_POOL_TYPE_COUNT reads past the end.
    const char* expected[] = {"SESS_WORKER_0", "PARAL_WORKER_0", "PX_WORKER_0",    "ACS_WORKER_0",
                              "CM_WORKER_0",   "XFMR_WORKER_0",  "TASK_WORKER_0",  "ELECT_WORKER_0",
                              "LOGIN_WORKER_0", "META_AGENT_WORKER_0"};
    for (CodUint32 type = 0; type < WORKER_POOL_TYPE_COUNT; type++) {
        WorkerPool pool;
        memset(&pool, 0, sizeof(pool));
        pool.attr = pool_.attr;
        pool.attr.type = type;
        pool.attr.minWorkers = 1;
        ASSERT_EQ(wPoolCreate(&pool, WORKER_SUBMIT_CREATE), 0);
        EXPECT_STREQ(pool.workers[0]->name, expected[type]);
        // Each pool lives in one turn of the loop, so its worker must be joined before the turn
        // ends.
        wPoolDestroy(&pool);
    }
}

TEST_F(WorkerPoolTest, ContradictingAttributesAreRefused)
{
    struct Case {
        CodUint32 type;
        CodUint16 minWorkers;
        CodUint16 maxWorkers;
        CodUint16 maxQueues;
        CodUint16 rbUpper;
        EnUseWorkerMode mode;
    } cases[] = {
        {0, 3, 2, 4, 8, WORKER_SUBMIT_CREATE},     // max below min
        {0, 1, 9, 4, 8, WORKER_SUBMIT_REBALANCE},  // max above the rebalance limit
        {0, 0, 2, 0, 8, WORKER_SUBMIT_REUSE},      // no queue
        {0, 0, 0, 4, 8, WORKER_SUBMIT_REUSE},      // no worker
        {10, 0, 2, 4, 8, WORKER_SUBMIT_REUSE},     // no such pool type
    };
    // Each case goes to a fresh zeroed pool, so a null workers pointer afterwards shows that the
    // refused create left no worker array behind.
    for (const Case& c : cases) {
        WorkerPool pool;
        memset(&pool, 0, sizeof(pool));
        pool.attr = pool_.attr;
        pool.attr.type = c.type;
        pool.attr.minWorkers = c.minWorkers;
        pool.attr.maxWorkers = c.maxWorkers;
        pool.attr.maxQueues = c.maxQueues;
        pool.attr.rbUpperWorkersLimit = c.rbUpper;
        EXPECT_EQ(wPoolCreate(&pool, c.mode), -1);
        expectError(ERR_CMM_WORKER_POOL_PARAM, "worker pool parameters are set incorrectly");
        EXPECT_EQ(pool.workers, nullptr);
    }
}

TEST_F(WorkerPoolTest, CreateModeStartsWorkersUntilMaxThenQueues)
{
    pool_.attr.maxWorkers = 3;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_CREATE), 0);
    std::atomic<bool> hold{true};
    ReleaseOnExit release{hold};
    SimpleTask t[5];
    for (int i = 0; i < 3; i++) {
        // All tasks share one flag and stay held, so no earlier worker is free and each submission
        // has to start a new one.
        t[i].job.hold = &hold;
        ASSERT_EQ(wPoolSubmit(&pool_, &t[i].task), 0);
        EXPECT_EQ(pool_.workerCount, i + 1);
    }
    EXPECT_TRUE(pool_.isWorkerFull);
    // The number of queues in use follows the number of workers: 3 here, although maxQueues allows
    // 4.
    EXPECT_EQ(pool_.queueCount, 3);
    for (int i = 0; i < 3; i++) {
        waitStarted(t[i].job);
        EXPECT_EQ(t[i].job.workerId.load(), i);
        EXPECT_EQ(t[i].task.poolType, WORKER_POOL_SESSION);
    }
    ASSERT_EQ(wPoolSubmit(&pool_, &t[3].task), 0);
    ASSERT_EQ(wPoolSubmit(&pool_, &t[4].task), 0);
    EXPECT_EQ(t[3].task.state, TASK_SUBMITTED);
    EXPECT_EQ(t[4].task.state, TASK_SUBMITTED);
    // All three workers are held, so the two extra tasks stay queued and the counts can be
    // compared exactly.
    EXPECT_EQ(pool_.queues[0].count + pool_.queues[1].count + pool_.queues[2].count, 2u);
    EXPECT_NE(t[3].task.queue, t[4].task.queue);  // a busy queue is passed over
    hold = false;
    // Every task must be through before the tasks leave this frame: a worker still finishing one
    // would write into a stack the next call already uses.
    for (auto& x : t) {
        // Covers the time until each task has counted its run, which happens shortly before
        // jobProc returns. The rest, until the worker lets go of the task, is covered by the
        // wPoolDestroy below.
        while (x.job.runs == 0) {
            usleep(200);
        }
    }
    EXPECT_EQ(pool_.workerCount, 3);
    wPoolDestroy(&pool_);  // joins the workers while the tasks on this stack still live
}

TEST_F(WorkerPoolTest, PromiseResults)
{
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_REUSE), 0);
    PromiseTask ok;
    PromiseTask failing;
    failing.job.result = -1;
    PromiseTask unhandled;
    unhandled.job.leaveError = true;
    PromiseTask cancelled;
    // Set before the submission, so the worker finds the request before it starts the task and the
    // task does not run at all.
    __atomic_store_n(&cancelled.promise.task.shouldCancel, COD_TRUE, __ATOMIC_RELEASE);
    LogCapture log(COD_LOG_LEVEL_DEBUG);
    // Submitted and awaited one at a time, so each promise has ended before the next is queued and
    // the log and states can be checked afterwards without a race.
    for (PromiseTask* p : {&ok, &failing, &unhandled, &cancelled}) {
        ASSERT_EQ(wPoolSubmit(&pool_, &p->promise.task), 0);
        promiseAwait(&p->promise);
    }
    EXPECT_EQ(ok.state(), TASK_DONE);
    EXPECT_EQ(ok.job.errors.load(), 0);
    EXPECT_EQ(failing.state(), TASK_ERROR);
    EXPECT_EQ(failing.job.errors.load(), 1);
    EXPECT_EQ(failing.job.errorSeen, ERR_CMM_INTERNAL_ERROR);
    EXPECT_EQ(unhandled.state(), TASK_ERROR);
    // The task returned 0, so the error handler is not called. The pending error still turns the
    // promise into TASK_ERROR, and the log is the place where it shows up.
    EXPECT_EQ(unhandled.job.errors.load(), 0);
    EXPECT_TRUE(log.contains("promise catch unhandled error: ZOR-00002 internal error: left behind") ||
                log.contains("promise catch unhandled error: internal error: left behind"))
        << (log.lines().empty() ? std::string() : log.lines().back().text);
    EXPECT_EQ(cancelled.state(), TASK_CANCLED);
    EXPECT_EQ(cancelled.job.runs.load(), 0);
    // The handler does run for a cancelled promise, with the cancel code as the pending error,
    // although the task itself did not run.
    EXPECT_EQ(cancelled.job.errorSeen, static_cast<CodError>(ERR_OXK_HANDLER_CANCEL));
    EXPECT_TRUE(promiseTimedAwait(&ok.promise, 0));  // ended: at once
}

TEST_F(WorkerPoolTest, CancelQueuedPromiseAndTimedAwait)
{
    pool_.attr.maxWorkers = 1;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_CREATE), 0);
    std::atomic<bool> hold{true};
    PromiseTask busy;
    busy.job.hold = &hold;
    ASSERT_EQ(wPoolSubmit(&pool_, &busy.promise.task), 0);
    waitStarted(busy.job);
    PromiseTask queued;
    ASSERT_EQ(wPoolSubmit(&pool_, &queued.promise.task), 0);
    EXPECT_EQ(queued.state(), TASK_SUBMITTED);
    // A limit of 0 is a plain poll: it returns false at once for a promise that has not ended.
    EXPECT_FALSE(promiseTimedAwait(&queued.promise, 0));
    EXPECT_FALSE(promiseTimedAwait(&busy.promise, 5));
    // The single worker is held, so this promise is still in the queue. The cancel ends it right
    // here and takes it out, which the count of 0 confirms.
    promiseCancel(&queued.promise, COD_FALSE, COD_TRUE);
    EXPECT_EQ(queued.state(), TASK_CANCLED);
    EXPECT_EQ(pool_.queues[0].count, 0u);
    promiseCancel(&busy.promise, COD_FALSE, COD_FALSE);  // running, not asked to stop
    EXPECT_FALSE(busy.promise.task.shouldCancel);
    // The second argument decides whether a running task is asked to stop. With COD_FALSE above
    // the flag stayed clear; with COD_TRUE it is set, but the task keeps running.
    promiseCancel(&busy.promise, COD_TRUE, COD_FALSE);
    EXPECT_TRUE(busy.promise.task.shouldCancel);
    hold = false;
    EXPECT_TRUE(promiseTimedAwait(&busy.promise, 600000));
    // jobProc does not look at shouldCancel, so a task that is already running finishes normally
    // in spite of the request.
    EXPECT_EQ(busy.state(), TASK_DONE);  // asked too late: it had started
    promiseCancel(&busy.promise, COD_TRUE, COD_TRUE);  // ended: nothing
    EXPECT_EQ(busy.state(), TASK_DONE);
    EXPECT_EQ(queued.job.runs.load(), 0);
}

TEST_F(WorkerPoolTest, YieldRunsAgainOnTheSameQueue)
{
    pool_.attr.maxWorkers = 1;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_CREATE), 0);
    PromiseTask p;
    // Run 1 leaves 1 yield, run 2 leaves 0 and run 3 finishes. The await must last through both
    // yields, or runs would be below 3 when it is checked.
    p.job.yields = 2;
    ASSERT_EQ(wPoolSubmit(&pool_, &p.promise.task), 0);
    promiseAwait(&p.promise);
    EXPECT_EQ(p.state(), TASK_DONE);
    EXPECT_EQ(p.job.runs.load(), 3);
    EXPECT_EQ(p.promise.task.queue, &pool_.queues[0]);
}

TEST_F(WorkerPoolTest, DestroyEndsQueuedPromisesInErrorAndWakesAwaiters)
{
    pool_.attr.maxWorkers = 1;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_CREATE), 0);
    std::atomic<bool> hold{true};
    SimpleTask busy;
    busy.job.hold = &hold;
    ASSERT_EQ(wPoolSubmit(&pool_, &busy.task), 0);
    waitStarted(busy.job);
    PromiseTask queued[3];
    std::vector<std::thread> awaiters;
    // The only worker is held by the busy task, so none of these promises can start before the
    // pool closes.
    for (auto& q : queued) {
        ASSERT_EQ(wPoolSubmit(&pool_, &q.promise.task), 0);
        awaiters.emplace_back([&q] { promiseAwait(&q.promise); });
    }
    SimpleTask plain;
    ASSERT_EQ(wPoolSubmit(&pool_, &plain.task), 0);
    // The close has to wait for the busy task, and this thread is the one that releases it, so the
    // close needs a thread of its own.
    std::thread destroyer([&] { wPoolDestroy(&pool_); });
    // The hold may be released only once closed is set. Released earlier, the worker could finish
    // the busy task and run the queued ones, and they would end as done.
    while (!__atomic_load_n(&pool_.closed, __ATOMIC_ACQUIRE)) {
        usleep(200);
    }
    hold = false;
    destroyer.join();
    for (auto& a : awaiters) {
        a.join();
    }
    for (auto& q : queued) {
        EXPECT_EQ(q.state(), TASK_ERROR);
        EXPECT_EQ(q.job.runs.load(), 0);
    }
    EXPECT_EQ(plain.task.state, TASK_ERROR);
    EXPECT_EQ(busy.job.runs.load(), 1);
    EXPECT_EQ(pool_.workers, nullptr);

    SimpleTask late;
    EXPECT_EQ(wPoolSubmit(&pool_, &late.task), -1);
    expectError(ERR_CMM_WORKER_POOL_CLOSED, "worker pool is closed");
    wPoolDestroy(&pool_);  // a second call does nothing
}

TEST_F(WorkerPoolTest, WorkerSubmitToClosingPool)
{
    pool_.attr.minWorkers = 1;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_REUSE), 0);
    OxiWorker* worker = pool_.workers[0];
    SimpleTask t;
    ASSERT_EQ(workerSubmit(worker, &t.task), 0);
    while (t.job.runs == 0) {
        usleep(200);
    }
    // Sets the flag by hand, so the refusal can be tested while the worker still exists and its
    // pointer is valid.
    __atomic_store_n(&pool_.closed, COD_TRUE, __ATOMIC_RELEASE);
    SimpleTask refused;
    EXPECT_EQ(workerSubmit(worker, &refused.task), -1);
    expectError(ERR_CMM_WORKER_POOL_CLOSED, "worker pool is closed");
    // A refused task is left untouched, so it still belongs to the caller.
    EXPECT_EQ(refused.task.state, TASK_INIT);
    // Cleared again so that TearDown's wPoolDestroy meets an open pool and does its work.
    __atomic_store_n(&pool_.closed, COD_FALSE, __ATOMIC_RELEASE);
}

TEST_F(WorkerPoolTest, ReuseModeTakesTheIdleWorker)
{
    pool_.attr.minWorkers = 1;
    // A worker goes to the idle list after its wait on the queue times out. With 1 ms this happens
    // almost at once, and it is also why timeoutCount is above 0 at the end.
    pool_.attr.queueTimeoutMs = 1;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_REUSE), 0);
    while (idleCount() == 0) {
        usleep(200);
    }
    EXPECT_EQ(pool_.idleHead, 0);
    PromiseTask p;
    ASSERT_EQ(wPoolSubmit(&pool_, &p.promise.task), 0);
    promiseAwait(&p.promise);
    EXPECT_EQ(p.job.workerId.load(), 0);
    EXPECT_EQ(pool_.workerCount, 1);
    EXPECT_GT(__atomic_load_n(&pool_.workers[0]->stat.timeoutCount, __ATOMIC_RELAXED), 0u);
}

TEST_F(WorkerPoolTest, RebalanceRetiresLongIdleWorkers)
{
    // The pool takes its time from this timer, so the test can move the clock without waiting. It
    // lives in this frame, so the pool must be destroyed before the test returns.
    CodTimer timer = {};
    timer.now = codNow();
    pool_.attr.timer = &timer;
    pool_.attr.minWorkers = 1;
    pool_.attr.maxWorkers = 3;
    pool_.attr.queueTimeoutMs = 60000;  // no worker parks itself on the idle list here
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_REBALANCE), 0);
    std::atomic<bool> hold{true};
    ReleaseOnExit release{hold};
    SimpleTask t[2];
    for (auto& x : t) {
        x.job.hold = &hold;
        ASSERT_EQ(wPoolSubmit(&pool_, &x.task), 0);
    }
    // One worker from minWorkers plus one for each of the two held tasks makes 3, which is
    // maxWorkers.
    ASSERT_EQ(pool_.workerCount, 3);
    EXPECT_TRUE(pool_.isWorkerFull);
    hold = false;
    for (auto& x : t) {
        while (x.job.runs == 0) {
            usleep(200);
        }
    }
    PromiseTask fresh;
    ASSERT_EQ(wPoolSubmit(&pool_, &fresh.promise.task), 0);  // 15 minutes have not passed
    promiseAwait(&fresh.promise);
    EXPECT_EQ(pool_.workerCount, 3);

    // Puts the clock one second past the retirement limit. The store is atomic because other
    // threads may read the timer at the same time.
    __atomic_store_n(&timer.now, timer.now + WORKER_RETIRE_IDLE_US + 1000000, __ATOMIC_RELAXED);
    PromiseTask late;
    ASSERT_EQ(wPoolSubmit(&pool_, &late.promise.task), 0);
    promiseAwait(&late.promise);
    // Workers 2 and 1 were retired, the first is kept; the submission then made a new worker 1.
    EXPECT_EQ(pool_.workerCount, 2);
    // The id of a retired worker is used again: the count went from 3 to 1 and back to 2, so the
    // new worker takes slot 1.
    EXPECT_EQ(late.job.workerId.load(), 1);
    EXPECT_FALSE(pool_.isWorkerFull);
    wPoolDestroy(&pool_);  // joins the workers while the tasks on this stack still live
}

TEST_F(WorkerPoolTest, ModifyMaxWorkersShrinksAndGrows)
{
    pool_.attr.minWorkers = 3;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_CREATE), 0);
    // Shrinking may go below minWorkers, which is 3 here. The call returns with the surplus
    // workers already taken off, so the counts can be checked at once.
    ASSERT_EQ(wPoolModifyMaxWorkers(&pool_, 1), 0);
    EXPECT_EQ(pool_.workerCount, 1);
    EXPECT_EQ(pool_.queueCount, 1);
    EXPECT_TRUE(pool_.isWorkerFull);
    EXPECT_EQ(wPoolModifyMaxWorkers(&pool_, 5), -1);  // the pool has 4 slots
    expectError(ERR_CMM_WORKER_POOL_PARAM, "worker pool parameters are set incorrectly");
    // Raising the limit starts no worker by itself; it only clears isWorkerFull. The next
    // submission then creates worker 1.
    ASSERT_EQ(wPoolModifyMaxWorkers(&pool_, 2), 0);
    EXPECT_FALSE(pool_.isWorkerFull);
    PromiseTask p;
    ASSERT_EQ(wPoolSubmit(&pool_, &p.promise.task), 0);
    promiseAwait(&p.promise);
    EXPECT_EQ(pool_.workerCount, 2);
    EXPECT_STREQ(pool_.workers[1]->name, "SESS_WORKER_1");
}

// A task of a worker that is being retired can still submit to its own pool.
TEST_F(WorkerPoolTest, RunningTaskSubmitsWhileItsWorkerRetires)
{
    pool_.attr.maxWorkers = 2;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_CREATE), 0);
    SimpleTask first;
    ASSERT_EQ(wPoolSubmit(&pool_, &first.task), 0);
    std::atomic<bool> hold{true};
    PromiseTask follow;
    SimpleTask second;
    second.job.hold = &hold;
    second.job.submitTo = &pool_;
    second.job.follow = &follow.promise.task;
    ASSERT_EQ(wPoolSubmit(&pool_, &second.task), 0);
    waitStarted(second.job);
    ASSERT_EQ(second.job.workerId.load(), 1);
    // The shrink waits for worker 1, whose task is held until this thread releases it, so it must
    // run on another thread.
    std::thread shrinker([&] { EXPECT_EQ(wPoolModifyMaxWorkers(&pool_, 1), 0); });
    // The count drops before the retiring worker has finished. Releasing the task after that makes
    // it submit in the middle of the shrink, and the test would hang if the shrink kept a lock
    // that the submission needs.
    while (__atomic_load_n(&pool_.workerCount, __ATOMIC_RELAXED) != 1) {
        usleep(200);
    }
    hold = false;
    promiseAwait(&follow.promise);
    shrinker.join();
    EXPECT_EQ(follow.state(), TASK_DONE);
    EXPECT_EQ(second.job.runs.load(), 1);
    wPoolDestroy(&pool_);  // joins the workers while the tasks on this stack still live
}

TEST_F(WorkerPoolTest, IdleWorkerStealsFromItsBrother)
{
    for (bool isPrivate : {false, true}) {
        WorkerPool pool;
        memset(&pool, 0, sizeof(pool));
        pool.attr = pool_.attr;
        pool.attr.minWorkers = 2;
        pool.attr.maxWorkers = 2;
        pool.attr.maxQueues = 2;
        pool.attr.queueTimeoutMs = 1;
        pool.attr.isPrivateQueue = isPrivate;
        ASSERT_EQ(wPoolCreate(&pool, WORKER_SUBMIT_CREATE), 0);
        std::atomic<bool> hold{true};
        SimpleTask busy;
        busy.job.hold = &hold;
        // workerSubmit names the worker whose queue gets the task, while wPoolSubmit leaves the
        // choice to the pool.
        ASSERT_EQ(workerSubmit(pool.workers[0], &busy.task), 0);
        waitStarted(busy.job);
        // The idle brother may already have stolen the busy task itself: the worker that holds it
        // is the one whose queue the others wait in.
        int holder = busy.job.workerId.load();
        ASSERT_TRUE(holder == 0 || holder == 1);
        int brother = 1 - holder;
        PromiseTask stolen[4];
        for (auto& s : stolen) {
            ASSERT_EQ(workerSubmit(pool.workers[holder], &s.promise.task), 0);
        }
        // The holder is stuck in the busy task, so with shared queues its brother alone can run
        // the four promises. If the busy task was itself stolen, that counts for the holder, so
        // the brother's count is still exactly 4.
        if (!isPrivate) {
            for (auto& s : stolen) {
                promiseAwait(&s.promise);
                EXPECT_EQ(s.job.workerId.load(), brother);
            }
            EXPECT_EQ(pool.workers[brother]->stat.runBrotherTaskCount, 4u);
        } else {
            // The brother wakes every millisecond or so, and 30 ms give it many chances to steal.
            // With private queues it must not even try, and the promise waits for its own worker.
            EXPECT_FALSE(promiseTimedAwait(&stolen[0].promise, 30));
            EXPECT_EQ(pool.workers[brother]->stat.tryPopBrotherCount, 0u);
        }
        hold = false;
        for (auto& s : stolen) {
            promiseAwait(&s.promise);
            EXPECT_EQ(s.state(), TASK_DONE);
        }
        wPoolDestroy(&pool);
    }
}

// Holds a task on a semaphore until the test posts it: the task waits on the primitive, not a sleep.
CodResult gatedProc(OxiWorker*, CodPointer param, CodBool*)
{
    // The result of the wait becomes the task's result, so a failed wait ends the promise in
    // error.
    return codSemaWait(static_cast<CodSemaphore*>(param), COD_SEMA_WAIT_INFINITE);
}

// Two threads await one promise without a time limit: its end wakes both, not only the first.
TEST_F(WorkerPoolTest, EveryTimedAwaiterOfAPromiseIsWoken)
{
    pool_.attr.maxWorkers = 1;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_CREATE), 0);
    CodSemaphore gate;
    ASSERT_EQ(codSemaInit(&gate), 0);
    for (int round = 0; round < 20; round++) {
        OxiPromise p;
        promiseInit(&p, &gate, gatedProc, nullptr);
        ASSERT_EQ(wPoolSubmit(&pool_, &p.task), 0);
        std::atomic<int> waiting{0};
        std::vector<std::thread> awaiters;
        for (int i = 0; i < 2; i++) {
            awaiters.emplace_back([&] {
                // Counted before the wait begins, so the counter alone does not show that a thread
                // is already asleep.
                waiting++;
                EXPECT_TRUE(promiseTimedAwait(&p, ~0ull));
            });
        }
        // Both are in their wait once the event shows a sleeper and both have started.
        while (waiting.load() < 2 || __atomic_load_n(&p.event.mutex.status, __ATOMIC_ACQUIRE) != MUTEX_STATUS_WAIT) {
            std::this_thread::yield();
        }
        // The status can show one sleeper while the other thread is still between its count and
        // its wait. These yields give it time to get there, so that the end of the promise finds
        // two sleepers.
        for (int i = 0; i < 1000; i++) {
            std::this_thread::yield();
        }
        // One post lets exactly one gated task through, so the gate is back at zero for the next
        // round.
        ASSERT_EQ(codSemaPost(&gate), 0);
        for (auto& a : awaiters) {
            a.join();
        }
        EXPECT_EQ(__atomic_load_n(&p.task.state, __ATOMIC_ACQUIRE), TASK_DONE);
    }
    codSemaDestroy(&gate);
}

// Cancellers race the pool's close over queued promises, from the moment the close ends the first:
// each promise ends once, in the state its canceller saw, and the freed queues are not touched by a
// cancel that was on its way.
TEST_F(WorkerPoolTest, CancelRacingDestroyEndsEachPromiseOnce)
{
    constexpr int kQueued = 64;
    constexpr int kCancellers = 2;
    for (int round = 0; round < 40; round++) {
        // One per round: a busy task that never ran (the pool closed first) leaves its post unused.
        CodSemaphore gate;
        ASSERT_EQ(codSemaInit(&gate), 0);
        WorkerPool pool;
        memset(&pool, 0, sizeof(pool));
        pool.attr = pool_.attr;
        pool.attr.maxWorkers = 1;
        ASSERT_EQ(wPoolCreate(&pool, WORKER_SUBMIT_CREATE), 0);
        OxiPromise busy;
        promiseInit(&busy, &gate, gatedProc, nullptr);
        ASSERT_EQ(wPoolSubmit(&pool, &busy.task), 0);
        // Sized once and not resized afterwards, because the pool's queues refer to the promises
        // by address.
        std::vector<OxiPromise> queued(kQueued);
        std::vector<CodUint8> seen(kQueued, 0);
        for (auto& q : queued) {
            promiseInit(&q, &gate, gatedProc, nullptr);
            ASSERT_EQ(wPoolSubmit(&pool, &q.task), 0);
        }
        std::vector<std::thread> cancellers;
        for (int c = 0; c < kCancellers; c++) {
            cancellers.emplace_back([&, c] {
                // The close has reached the queue once it ended the first promise.
                while (!taskIsEnded(&queued[0].task)) {
                    std::this_thread::yield();
                }
                // From the end: those are the last the close reaches.
                for (int i = kQueued - 1 - c; i >= 0; i -= kCancellers) {
                    promiseCancel(&queued[i], COD_FALSE, COD_TRUE);
                    seen[i] = __atomic_load_n(&queued[i].task.state, __ATOMIC_ACQUIRE);
                }
            });
        }
        std::thread destroyer([&] { wPoolDestroy(&pool); });
        while (!__atomic_load_n(&pool.closed, __ATOMIC_ACQUIRE)) {
            std::this_thread::yield();
        }
        // A single post is enough for the busy task, which the close has to wait for. The queued
        // promises are not meant to run, and one that did would fail the check for a cancelled or
        // error state.
        ASSERT_EQ(codSemaPost(&gate), 0);
        destroyer.join();
        for (auto& c : cancellers) {
            c.join();
        }
        for (int i = 0; i < kQueued; i++) {
            CodUint8 state = __atomic_load_n(&queued[i].task.state, __ATOMIC_ACQUIRE);
            ASSERT_TRUE(state == TASK_CANCLED || state == TASK_ERROR) << int(state);
            // A difference means the promise was ended a second time after its cancel had
            // returned, for example by the close overwriting a cancelled state.
            ASSERT_EQ(state, seen[i]) << "round " << round << " promise " << i;
        }
        codSemaDestroy(&gate);
    }
}

// Submitters, awaiters and cancellers at once: every promise ends exactly once.
TEST_F(WorkerPoolTest, ManySubmittersAwaitAndCancel)
{
    pool_.attr.minWorkers = 2;
    pool_.attr.queueTimeoutMs = 2;
    ASSERT_EQ(wPoolCreate(&pool_, WORKER_SUBMIT_REUSE), 0);
    constexpr int kThreads = 4;
    constexpr int kRounds = 1500;
    std::atomic<int> done{0};
    std::atomic<int> cancelled{0};
    std::vector<std::thread> threads;
    for (int th = 0; th < kThreads; th++) {
        threads.emplace_back([&, th] {
            for (int r = 0; r < kRounds; r++) {
                // The promise dies at the end of each turn, and the next one may use the same
                // stack memory. The pool must therefore be done with it by the time the await or
                // the cancel returns.
                PromiseTask p;
                ASSERT_EQ(wPoolSubmit(&pool_, &p.promise.task), 0);
                // Every fourth round cancels, shifted by thread: thread 0 at rounds 0 and 4,
                // thread 1 at 3 and 7. That is 375 of 1500 rounds per thread.
                if ((r + th) % 4 == 0) {
                    promiseCancel(&p.promise, COD_TRUE, COD_TRUE);
                } else {
                    promiseAwait(&p.promise);
                }
                CodUint8 state = p.state();
                ASSERT_TRUE(state == TASK_DONE || state == TASK_CANCLED) << int(state);
                (state == TASK_DONE ? done : cancelled)++;
                // A cancel that comes too late leaves the promise to end as done with one run. One
                // that wins must mean no run at all.
                ASSERT_EQ(p.job.runs.load(), state == TASK_DONE ? 1 : 0);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads with 1500 rounds make 6000. How they split between done and cancelled depends on
    // timing, so only the sum is checked.
    EXPECT_EQ(done + cancelled, kThreads * kRounds);
}

}  // namespace
