/*
 * oxi_worker_pool.cpp
 *    The worker pool: creating, reusing, retiring and closing workers, submitting tasks to
 *    workers and queues, and the worker thread with its stealing.
 */
#include "worker/oxi_worker_pool.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "adr/oxi_log_base.h"
#include "concurrent/oxi_task_internal.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "memory/oxi_allocator.h"

const CodChar* const gWorkerNamePrefixes[WORKER_POOL_TYPE_COUNT] = {
    "SESS_WORKER", "PARAL_WORKER", "PX_WORKER",    "ACS_WORKER",   "CM_WORKER",
    "XFMR_WORKER", "TASK_WORKER",  "ELECT_WORKER", "LOGIN_WORKER", "META_AGENT_WORKER",
};

static_assert(sizeof(OxiWorker) == WORKER_SYS_ALLOC_SIZE, "the default allocator gives a worker 272 bytes");

namespace {

constexpr CodUint16 kDefaultQueueTimeoutMs = 100;
constexpr useconds_t kShrinkWaitUs = 1000000;
constexpr useconds_t kShrinkPollUs = 1000;
constexpr CodUint32 kFirstStealWindow = 2;

void workerRunTask(OxiWorker* worker, OxiTask* task);
void workerRunPromise(OxiWorker* worker, OxiTask* task);

// Task runners by OxiTaskType.
using TaskRunner = void (*)(OxiWorker*, OxiTask*);
constexpr TaskRunner gWorkerTaskRunners[TASK_TYPE_COUNT] = {workerRunTask, workerRunPromise};

bool poolClosed(const WorkerPool* pool)
{
    return __atomic_load_n(&pool->closed, __ATOMIC_ACQUIRE);
}

bool workerClosed(const OxiWorker* worker)
{
    return __atomic_load_n(&worker->thread.closed, __ATOMIC_ACQUIRE);
}

CodDate poolNow(const WorkerPool* pool)
{
    if (pool->attr.timer != nullptr) {
        CodDate now = codTimerNow(pool->attr.timer);
        if (now > 0) {
            return now;
        }
    }
    return codNow();
}

CodResult raiseClosed()
{
    COD_RAISE(ERR_CMM_WORKER_POOL_CLOSED, "worker pool is closed");
    return -1;
}

CodResult raiseParams()
{
    COD_RAISE(ERR_CMM_WORKER_POOL_PARAM, "worker pool parameters are set incorrectly");
    return -1;
}

// Appends under the queue's lock and wakes the queue; refused once the pool is closed. The wake
// comes after the lock is released: a woken worker that finds the lock held would sleep on it.
CodResult queueSubmit(WorkerPool* pool, OxiTaskQueue* queue, OxiTask* task)
{
    spinLock(&queue->lock, SPINLOCK_WORKER_POOL);
    if (poolClosed(pool)) {
        spinUnlock(&queue->lock);
        return raiseClosed();
    }
    taskQueueAppend(queue, task);
    spinUnlock(&queue->lock);
    oxiMutexUnlock(&queue->event.mutex);
    return 0;
}

// ---- the idle list (under idleLock) ----

void pushIdle(WorkerPool* pool, OxiWorker* worker)
{
    spinLock(&pool->idleLock, SPINLOCK_OTHERS);
    // A retiring worker was taken off the list after it was marked; it must not come back.
    if (!worker->isIdle && !workerClosed(worker)) {
        worker->next = pool->idleHead;
        pool->idleHead = worker->id;
        worker->isIdle = COD_TRUE;
        pool->idleCount++;
    }
    spinUnlock(&pool->idleLock);
}

// Unlinks the worker with that id from the idle list (the lock held).
void unlinkIdle(WorkerPool* pool, CodUint16 id)
{
    CodUint16* link = &pool->idleHead;
    while (*link != WORKER_ID_NONE) {
        OxiWorker* w = pool->workers[*link];
        if (*link == id) {
            *link = w->next;
            w->next = WORKER_ID_NONE;
            w->isIdle = COD_FALSE;
            pool->idleCount--;
            return;
        }
        link = &w->next;
    }
}

// Reuse: the head of the idle list; rebalance: the idle worker with the lowest id.
OxiWorker* takeIdle(WorkerPool* pool)
{
    spinLock(&pool->idleLock, SPINLOCK_OTHERS);
    CodUint16 chosen = pool->idleHead;
    if (pool->mode == WORKER_SUBMIT_REBALANCE) {
        for (CodUint16 id = pool->idleHead; id != WORKER_ID_NONE; id = pool->workers[id]->next) {
            chosen = id < chosen ? id : chosen;
        }
    }
    OxiWorker* worker = nullptr;
    if (chosen != WORKER_ID_NONE) {
        worker = pool->workers[chosen];
        unlinkIdle(pool, chosen);
    }
    spinUnlock(&pool->idleLock);
    return worker;
}

// ---- making and retiring workers (under the pool's lock) ----

void workerProc(CodThread* thread);

// A new worker with task (or none) as its first task. Without a worker, the error is dropped when
// other workers exist (result 0, *worker null), else passed on.
CodResult newWorker(WorkerPool* pool, OxiTask* task, OxiWorker** worker)
{
    *worker = nullptr;
    OxiWorker* w = nullptr;
    if (pool->attr.createWorker(pool->attr.workerDef, &w) != 0 || w == nullptr) {
        guardErrorCode();
    } else {
        CodUint16 id = pool->workerCount;
        w->id = id;
        w->next = WORKER_ID_NONE;
        w->brotherQueueId = static_cast<CodUint16>(id + 1);
        w->isIdle = COD_FALSE;
        snprintf(w->name, sizeof(w->name), "%s_%d", gWorkerNamePrefixes[pool->attr.type], static_cast<int>(id));
        memset(&w->stat, 0, sizeof(w->stat));
        // A new worker counts as having just finished work: the rebalance retires it only after 15 minutes.
        w->stat.lastActiveTime = poolNow(pool);
        w->stat.lastTaskEndTime = w->stat.lastActiveTime;
        w->pool = pool;
        w->queue = &pool->queues[id % pool->attr.maxQueues];
        w->runningTask = task;
        if (task != nullptr) {
            task->queue = w->queue;
            __atomic_store_n(&task->state, static_cast<CodUint8>(TASK_RUNNING), __ATOMIC_RELEASE);
        }
        codInitThread(pool->attr.threadM, &w->thread, workerProc, pool->attr.threadStackSize, task, w->name);
        if (codStartThread(&w->thread) == 0) {
            pool->workers[id] = w;
            __atomic_store_n(&pool->workerCount, static_cast<CodUint16>(id + 1), __ATOMIC_RELAXED);
            CodUint16 queues = pool->workerCount < pool->attr.maxQueues ? pool->workerCount : pool->attr.maxQueues;
            if (queues > pool->queueCount) {
                __atomic_store_n(&pool->queueCount, queues, __ATOMIC_RELEASE);
            }
            __atomic_store_n(&pool->isWorkerFull, pool->workerCount >= pool->attr.maxWorkers, __ATOMIC_RELEASE);
            *worker = w;
            return 0;
        }
        if (task != nullptr) {
            __atomic_store_n(&task->state, static_cast<CodUint8>(TASK_INIT), __ATOMIC_RELEASE);
        }
        pool->attr.destroyWorker(w);
    }
    if (pool->workerCount > 0) {
        codCleanCurError();
        return 0;
    }
    return -1;
}

// wPoolAllocWorker: a worker that takes the task with it, or none (result 0, *worker null).
CodResult wPoolAllocWorker(WorkerPool* pool, OxiTask* task, OxiWorker** worker)
{
    *worker = nullptr;
    if (poolClosed(pool)) {
        return raiseClosed();
    }
    if (pool->isWorkerFull) {
        return 0;
    }
    if (pool->mode != WORKER_SUBMIT_CREATE && pool->workerCount >= pool->attr.minWorkers) {
        OxiWorker* idle = takeIdle(pool);
        if (idle != nullptr) {
            *worker = idle;
            return queueSubmit(pool, idle->queue, task);
        }
    }
    return newWorker(pool, task, worker);
}

// Moves the tasks of queues that lost their worker to the queues that have one; with none left
// (a closed pool), the tasks end in ERROR and the promises' awaiters are woken. Each task leaves
// under its old queue's lock: a cancel looks for a SUBMITTED task on its queue, and one taken off
// but not yet moved or ended would be cancelled and then ended or run once more.
void requeueOrphans(WorkerPool* pool)
{
    CodUint16 live = pool->queueCount;
    bool moved = false;
    for (CodUint16 q = live; q < pool->attr.maxQueues; q++) {
        OxiTaskQueue* queue = &pool->queues[q];
        spinLock(&queue->lock, SPINLOCK_WORKER_POOL);
        for (CodUint32 i = 0; queue->head != nullptr; i++) {
            OxiTask* t = queue->head;
            taskQueueRemove(queue, t);
            if (live > 0 && !poolClosed(pool)) {
                // The live queues all lie below the orphaned ones, so this nesting has one order.
                OxiTaskQueue* to = &pool->queues[i % live];
                spinLock(&to->lock, SPINLOCK_WORKER_POOL);
                taskQueueAppend(to, t);
                spinUnlock(&to->lock);
                moved = true;
            } else if (t->type == TASK_WITH_PROMISE) {
                promiseFinish(reinterpret_cast<OxiPromise*>(t), TASK_ERROR);
            } else {
                __atomic_store_n(&t->state, static_cast<CodUint8>(TASK_ERROR), __ATOMIC_RELEASE);
            }
        }
        spinUnlock(&queue->lock);
    }
    for (CodUint16 q = 0; moved && q < live; q++) {
        oxiMutexUnlock(&pool->queues[q].event.mutex);
    }
}

/*
 * wPoolDecrese: retires the workers from the last down to index keep. Entered and left under the
 * pool's lock, but the lock is released while they finish and are joined, so that a running task
 * may still submit to its own pool.
 */
void wPoolDecrese(WorkerPool* pool, CodUint16 keep)
{
    if (keep >= pool->workerCount) {
        return;
    }
    std::vector<OxiWorker*> retired;
    for (CodUint16 i = pool->workerCount; i-- > keep;) {
        OxiWorker* w = pool->workers[i];
        // Marked under the queue's lock: a worker looks at its flag there before it takes a task.
        spinLock(&w->queue->lock, SPINLOCK_WORKER_POOL);
        __atomic_store_n(&w->thread.closed, COD_TRUE, __ATOMIC_RELEASE);
        oxiMutexUnlock(&w->queue->event.mutex);
        spinUnlock(&w->queue->lock);
        spinLock(&pool->idleLock, SPINLOCK_OTHERS);
        unlinkIdle(pool, i);
        spinUnlock(&pool->idleLock);
        retired.push_back(w);
    }
    __atomic_store_n(&pool->workerCount, keep, __ATOMIC_RELAXED);
    CodUint16 queues = keep < pool->attr.maxQueues ? keep : pool->attr.maxQueues;
    __atomic_store_n(&pool->queueCount, queues, __ATOMIC_RELEASE);
    __atomic_store_n(&pool->isWorkerFull, pool->workerCount >= pool->attr.maxWorkers, __ATOMIC_RELEASE);
    pool->shrinking++;
    spinUnlock(&pool->lock);

    if (keep > 0) {
        for (;;) {
            bool running = false;
            for (OxiWorker* w : retired) {
                running = running || __atomic_load_n(&w->runningTask, __ATOMIC_ACQUIRE) != nullptr;
            }
            if (!running) {
                break;
            }
            usleep(kShrinkWaitUs);
        }
    }
    for (OxiWorker* w : retired) {
        codStopThread(&w->thread);
    }
    spinLock(&pool->lock, SPINLOCK_WORKER_POOL);
    requeueOrphans(pool);
    for (OxiWorker* w : retired) {
        pool->attr.destroyWorker(w);
    }
    pool->shrinking--;
}

// Rebalance: the workers at the end that have been without work for 15 minutes are retired.
void retireIdleWorkers(WorkerPool* pool)
{
    spinLock(&pool->lock, SPINLOCK_WORKER_POOL);
    CodUint16 floor = pool->attr.minWorkers > 1 ? pool->attr.minWorkers : 1;
    CodDate now = poolNow(pool);
    CodUint16 keep = pool->workerCount;
    while (!poolClosed(pool) && keep > floor && pool->workerCount >= 2) {
        OxiWorker* w = pool->workers[keep - 1];
        spinLock(&w->queue->lock, SPINLOCK_WORKER_POOL);
        bool idle = __atomic_load_n(&w->runningTask, __ATOMIC_ACQUIRE) == nullptr && w->queue->count == 0 &&
                    __atomic_load_n(&w->stat.lastTaskEndTime, __ATOMIC_RELAXED) + WORKER_RETIRE_IDLE_US < now;
        spinUnlock(&w->queue->lock);
        if (!idle) {
            break;
        }
        keep--;
    }
    wPoolDecrese(pool, keep);
    spinUnlock(&pool->lock);
}

// ---- running tasks ----

void updateRunStats(OxiWorker* worker, CodDate start, CodDate end)
{
    WorkerStat* stat = &worker->stat;
    CodUint64 run = end > start ? static_cast<CodUint64>(end - start) : 0;
    stat->lastTaskStartTime = start;
    __atomic_store_n(&stat->lastTaskEndTime, end, __ATOMIC_RELAXED);
    stat->maxTaskRunTime = run > stat->maxTaskRunTime ? run : stat->maxTaskRunTime;
    if (stat->runTaskCount == 1 || run < stat->minTaskRunTime) {
        stat->minTaskRunTime = run;
    }
    stat->taskTotalRunTime += run;
}

enum class Outcome { kDone, kFailed, kCancelled, kYielded };

// Runs the error procedure for the recorded error, then clears the worker's error record.
void taskFailed(OxiWorker* worker, OxiTaskErrorProc errorProc, CodPointer param)
{
    if (errorProc != nullptr) {
        errorProc(worker, param);
    }
    codCleanError();
}

/*
 * Runs a task once. A simple task may be gone as soon as its procedure returns (its submitter
 * owns it), so nothing of it is read afterwards unless it asked to run again.
 */
Outcome runOnce(OxiWorker* worker, OxiTask* task)
{
    WorkerPool* pool = worker->pool;
    OxiTaskErrorProc errorProc = task->errorProc;
    CodPointer param = task->param;
    codCleanError();
    if (poolClosed(pool)) {
        raiseClosed();
        taskFailed(worker, errorProc, param);
        return Outcome::kFailed;
    }
    if (__atomic_load_n(&task->shouldCancel, __ATOMIC_ACQUIRE)) {
        COD_RAISE(ERR_OXK_HANDLER_CANCEL, "current session has been killed or canceled");
        taskFailed(worker, errorProc, param);
        return Outcome::kCancelled;
    }
    worker->stat.runTaskCount++;
    CodDate start = poolNow(pool);
    CodBool yield = COD_FALSE;
    CodResult rc = task->taskProc(worker, param, &yield);
    updateRunStats(worker, start, poolNow(pool));
    if (rc != 0) {
        guardErrorCode();
        taskFailed(worker, errorProc, param);
        return Outcome::kFailed;
    }
    if (codGetErrorCode() != 0) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, codGetErrorCode(), "promise catch unhandled error: %s", codGetErrorMsg2());
        codCleanError();
        return Outcome::kFailed;
    }
    if (yield) {
        OxiTaskQueue* queue = task->queue != nullptr ? task->queue : worker->queue;
        if (queueSubmit(pool, queue, task) != 0) {
            taskFailed(worker, errorProc, param);
            return Outcome::kFailed;
        }
        return Outcome::kYielded;
    }
    return Outcome::kDone;
}

void workerRunTask(OxiWorker* worker, OxiTask* task)
{
    runOnce(worker, task);
}

void workerRunPromise(OxiWorker* worker, OxiTask* task)
{
    auto* promise = reinterpret_cast<OxiPromise*>(task);
    switch (runOnce(worker, task)) {
        case Outcome::kYielded:
            return;
        case Outcome::kCancelled:
            promiseFinish(promise, TASK_CANCLED);
            return;
        case Outcome::kFailed:
            promiseFinish(promise, TASK_ERROR);
            return;
        case Outcome::kDone:
            promiseFinish(promise, TASK_DONE);
            return;
    }
}

void runTask(OxiWorker* worker, OxiTask* task)
{
    gWorkerTaskRunners[task->type == TASK_WITH_PROMISE ? TASK_WITH_PROMISE : TASK_SIMPLE](worker, task);
    __atomic_store_n(&worker->runningTask, static_cast<OxiTask*>(nullptr), __ATOMIC_RELEASE);
}

// Takes the head of a queue for the worker, unless the worker is closing; under the queue's lock,
// so that a retiring worker never takes a task after it was marked.
OxiTask* popFor(OxiWorker* worker, OxiTaskQueue* queue)
{
    if (__atomic_load_n(&queue->count, __ATOMIC_RELAXED) == 0) {
        return nullptr;
    }
    spinLock(&queue->lock, SPINLOCK_WORKER_POOL);
    OxiTask* task = workerClosed(worker) ? nullptr : taskQueuePop(queue);
    if (task != nullptr) {
        __atomic_store_n(&worker->runningTask, task, __ATOMIC_RELEASE);
    }
    spinUnlock(&queue->lock);
    return task;
}

// Looks at window + 1 brother queues from brotherQueueId on; the window halves on a find and doubles on a miss.
OxiTask* stealFromBrothers(OxiWorker* worker, CodUint32* window)
{
    WorkerPool* pool = worker->pool;
    CodUint16 count = __atomic_load_n(&pool->queueCount, __ATOMIC_ACQUIRE);
    if (count < 2) {
        return nullptr;
    }
    for (CodUint32 i = 0; i <= *window; i++) {
        CodUint16 q = static_cast<CodUint16>((worker->brotherQueueId + i) % count);
        worker->stat.tryPopBrotherCount++;
        OxiTask* task = popFor(worker, &pool->queues[q]);
        if (task != nullptr) {
            worker->stat.runBrotherTaskCount++;
            worker->brotherQueueId = q;
            *window = *window / 2 > kFirstStealWindow ? *window / 2 : kFirstStealWindow;
            return task;
        }
    }
    CodUint32 cap = (count + 1u) / 2u;
    *window = *window * 2 < cap ? *window * 2 : cap;
    return nullptr;
}

void workerProc(CodThread* thread)
{
    auto* worker = reinterpret_cast<OxiWorker*>(thread);
    WorkerPool* pool = worker->pool;
    CodUint8 stackMark = 0;
    worker->threadStackBegin = &stackMark;
    auto* first = static_cast<OxiTask*>(codTakeThreadArg(thread));
    if (first != nullptr) {
        runTask(worker, first);
    }
    CodUint64 waitUs = static_cast<CodUint64>(pool->attr.queueTimeoutMs) * 1000;
    CodUint32 window = kFirstStealWindow;
    bool lookAtBrothers = false;
    while (!workerClosed(worker)) {
        worker->stat.popCount++;
        worker->stat.lastActiveTime = poolNow(pool);
        OxiTask* task = popFor(worker, worker->queue);
        if (task == nullptr && lookAtBrothers) {
            task = stealFromBrothers(worker, &window);
            // Keep looking while brothers have work; after a miss, sleep first.
            lookAtBrothers = task != nullptr;
        }
        if (task != nullptr) {
            runTask(worker, task);
            continue;
        }
        if (oxiMutexTimedLockUs(&worker->queue->event.mutex, waitUs)) {
            continue;
        }
        // Only this worker writes its statistics; others may read them while it runs.
        __atomic_store_n(&worker->stat.timeoutCount, worker->stat.timeoutCount + 1, __ATOMIC_RELAXED);
        if (pool->mode != WORKER_SUBMIT_CREATE && !__atomic_load_n(&pool->isWorkerFull, __ATOMIC_ACQUIRE)) {
            pushIdle(pool, worker);
        }
        lookAtBrothers = !pool->attr.isPrivateQueue;
    }
}

// The queue for a task when no worker took it: starting at submitQueueId, a busy queue is passed
// over for the next at most twice.
CodResult submitToQueue(WorkerPool* pool, OxiTask* task)
{
    for (;;) {
        CodUint16 count = __atomic_load_n(&pool->queueCount, __ATOMIC_ACQUIRE);
        if (count == 0 || poolClosed(pool)) {
            return raiseClosed();
        }
        CodUint16 start = __atomic_load_n(&pool->submitQueueId, __ATOMIC_RELAXED);
        CodUint16 q = 0;
        for (CodUint16 i = 0; i < 3; i++) {
            q = static_cast<CodUint16>((start + i) % count);
            if (i == 2 || __atomic_load_n(&pool->queues[q].count, __ATOMIC_RELAXED) == 0) {
                break;
            }
        }
        __atomic_store_n(&pool->submitQueueId, static_cast<CodUint16>(q + 1), __ATOMIC_RELAXED);
        OxiTaskQueue* queue = &pool->queues[q];
        spinLock(&queue->lock, SPINLOCK_WORKER_POOL);
        if (poolClosed(pool)) {
            spinUnlock(&queue->lock);
            return raiseClosed();
        }
        // A shrink may have taken the queue's worker meanwhile: its tasks move on after the join,
        // so a queue past the live ones is not used.
        if (q < __atomic_load_n(&pool->queueCount, __ATOMIC_ACQUIRE)) {
            taskQueueAppend(queue, task);
            spinUnlock(&queue->lock);
            oxiMutexUnlock(&queue->event.mutex);
            return 0;
        }
        spinUnlock(&queue->lock);
    }
}

}  // namespace

CodResult workerCreateBySysAlloc(CodPointer workerDef, OxiWorker** worker)
{
    (void)workerDef;
    CodPointer mem = nullptr;
    if (codSysAlloc(WORKER_SYS_ALLOC_SIZE, &mem) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(mem, 0, WORKER_SYS_ALLOC_SIZE);
    *worker = static_cast<OxiWorker*>(mem);
    return 0;
}

void workerDestroyBySysAlloc(OxiWorker* worker)
{
    codSysFree(worker);
}

CodResult wPoolCreate(WorkerPool* pool, EnUseWorkerMode mode)
{
    WorkerPoolAttr* attr = &pool->attr;
    // Beside the stated rules: a type without a name prefix, or a pool without a queue or a
    // worker, could never run a task.
    if (attr->maxWorkers < attr->minWorkers || (mode == WORKER_SUBMIT_REBALANCE && attr->maxWorkers > attr->rbUpperWorkersLimit) ||
        attr->type >= WORKER_POOL_TYPE_COUNT || attr->maxQueues == 0 || attr->maxWorkers == 0) {
        return raiseParams();
    }
    if (attr->queueTimeoutMs == 0) {
        attr->queueTimeoutMs = kDefaultQueueTimeoutMs;
    }
    if (attr->createWorker == nullptr) {
        attr->createWorker = workerCreateBySysAlloc;
        attr->destroyWorker = workerDestroyBySysAlloc;
    }
    CodUint16 slots = mode == WORKER_SUBMIT_REBALANCE ? attr->rbUpperWorkersLimit : attr->maxWorkers;
    CodSize size = slots * sizeof(OxiWorker*) + attr->maxQueues * sizeof(OxiTaskQueue);
    CodPointer mem = nullptr;
    if (codSysAlloc(size, &mem) != 0) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "worker pool");
        return -1;
    }
    memset(mem, 0, size);
    pool->workers = static_cast<OxiWorker**>(mem);
    pool->queues = reinterpret_cast<OxiTaskQueue*>(static_cast<CodChar*>(mem) + slots * sizeof(OxiWorker*));
    for (CodUint16 q = 0; q < attr->maxQueues; q++) {
        pool->queues[q].event.mutex.status = MUTEX_STATUS_LOCK;
    }
    pool->lock = 0;
    pool->submitQueueId = 0;
    pool->queueCount = 0;
    pool->workerCount = 0;
    pool->isWorkerFull = COD_FALSE;
    pool->closed = COD_FALSE;
    pool->idleCount = 0;
    pool->idleHead = WORKER_ID_NONE;
    pool->idleLock = 0;
    pool->shrinking = 0;
    pool->mode = mode;
    pool->workerSlots = slots;
    spinLock(&pool->lock, SPINLOCK_WORKER_POOL);
    for (CodUint16 i = 0; i < attr->minWorkers; i++) {
        OxiWorker* worker = nullptr;
        CodUint16 before = pool->workerCount;
        if (newWorker(pool, nullptr, &worker) != 0 || worker == nullptr) {
            if (before > 0) {
                // newWorker dropped the error when other workers existed: this one was not made.
                COD_RAISE(ERR_CMM_CREATE_THREAD, "failed to create thread %s, %s", "worker", "worker not started");
            }
            spinUnlock(&pool->lock);
            wPoolDestroy(pool);
            return -1;
        }
    }
    spinUnlock(&pool->lock);
    return 0;
}

CodResult wPoolSubmit(WorkerPool* pool, OxiTask* task)
{
    task->poolType = static_cast<CodUint16>(pool->attr.type);
    if (pool->mode == WORKER_SUBMIT_REBALANCE && __atomic_load_n(&pool->workerCount, __ATOMIC_RELAXED) >= 2) {
        retireIdleWorkers(pool);
    }
    if (!__atomic_load_n(&pool->isWorkerFull, __ATOMIC_ACQUIRE)) {
        spinLock(&pool->lock, SPINLOCK_WORKER_POOL);
        OxiWorker* worker = nullptr;
        CodResult rc = wPoolAllocWorker(pool, task, &worker);
        spinUnlock(&pool->lock);
        if (rc != 0) {
            guardErrorCode();
            return -1;
        }
        if (worker != nullptr) {
            return 0;
        }
    }
    return submitToQueue(pool, task);
}

CodResult workerSubmit(OxiWorker* worker, OxiTask* task)
{
    task->poolType = static_cast<CodUint16>(worker->pool->attr.type);
    return queueSubmit(worker->pool, worker->queue, task);
}

CodResult wPoolModifyMaxWorkers(WorkerPool* pool, CodUint16 maxWorkers)
{
    // The worker slots were allocated with the pool: a larger maximum would write past them.
    if (maxWorkers == 0 || maxWorkers > pool->workerSlots) {
        return raiseParams();
    }
    spinLock(&pool->lock, SPINLOCK_WORKER_POOL);
    if (maxWorkers < pool->workerCount) {
        wPoolDecrese(pool, maxWorkers);
    }
    pool->attr.maxWorkers = maxWorkers;
    __atomic_store_n(&pool->isWorkerFull, pool->workerCount >= maxWorkers, __ATOMIC_RELEASE);
    spinUnlock(&pool->lock);
    return 0;
}

void wPoolDestroy(WorkerPool* pool)
{
    spinLock(&pool->lock, SPINLOCK_WORKER_POOL);
    if (poolClosed(pool) || pool->workers == nullptr) {
        spinUnlock(&pool->lock);
        return;
    }
    __atomic_store_n(&pool->closed, COD_TRUE, __ATOMIC_RELEASE);
    wPoolDecrese(pool, 0);
    // Other shrinks may still be joining their workers with the lock released.
    while (pool->shrinking > 0) {
        spinUnlock(&pool->lock);
        usleep(kShrinkPollUs);
        spinLock(&pool->lock, SPINLOCK_WORKER_POOL);
    }
    // Every queued promise has ended: a cancel that saw one pending may still be on its way to the queue.
    taskWaitForCancels();
    codSysFree(pool->workers);
    pool->workers = nullptr;
    pool->queues = nullptr;
    pool->idleHead = WORKER_ID_NONE;
    spinUnlock(&pool->lock);
}
