/*
 * oxi_task.cpp
 *    Tasks, promises and the task queue's list operations.
 */
#include "concurrent/oxi_task.h"

#include <sched.h>

#include <cstddef>
#include <cstring>

#include "concurrent/oxi_task_internal.h"
#include "utils/oxi_timer.h"

namespace {

// One sleep of an await; the state is looked at again after each.
constexpr CodUint64 kAwaitStepUs = 100000;

// Waits until the finishing worker has released the promise. The worker holds the lock only for
// the wake-up that brought the awaiter here, so yielding beats the spin lock's 100 us sleep.
void passLock(OxiPromise* promise)
{
    while (!spinTryLock(&promise->lock)) {
        sched_yield();
    }
    spinUnlock(&promise->lock);
}

// Cancels between their look at the promise's state and the release of its queue's lock. A pool
// that ended its queued promises frees its queues only once this is 0: a cancel that saw a promise
// pending may still be on its way to that queue's lock.
CodUint32 gCancelsInFlight = 0;

}  // namespace

void taskWaitForCancels(void)
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    while (__atomic_load_n(&gCancelsInFlight, __ATOMIC_SEQ_CST) != 0) {
        sched_yield();
    }
}

void taskQueueAppend(OxiTaskQueue* queue, OxiTask* task)
{
    task->next = nullptr;
    task->prev = queue->tail;
    if (queue->tail != nullptr) {
        queue->tail->next = task;
    } else {
        queue->head = task;
    }
    queue->tail = task;
    // Read without the lock by submitters that pass over busy queues.
    __atomic_store_n(&queue->count, queue->count + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&task->queue, queue, __ATOMIC_RELEASE);
    __atomic_store_n(&task->state, static_cast<CodUint8>(TASK_SUBMITTED), __ATOMIC_RELEASE);
}

void taskQueueRemove(OxiTaskQueue* queue, OxiTask* task)
{
    if (task->prev != nullptr) {
        task->prev->next = task->next;
    } else {
        queue->head = task->next;
    }
    if (task->next != nullptr) {
        task->next->prev = task->prev;
    } else {
        queue->tail = task->prev;
    }
    task->prev = nullptr;
    task->next = nullptr;
    __atomic_store_n(&queue->count, queue->count - 1, __ATOMIC_RELAXED);
}

OxiTask* taskQueuePop(OxiTaskQueue* queue)
{
    OxiTask* task = queue->head;
    if (task != nullptr) {
        taskQueueRemove(queue, task);
        __atomic_store_n(&task->state, static_cast<CodUint8>(TASK_RUNNING), __ATOMIC_RELEASE);
    }
    return task;
}

void promiseFinish(OxiPromise* promise, TaskState state)
{
    spinLock(&promise->lock, SPINLOCK_WORKER_POOL);
    __atomic_store_n(&promise->task.state, static_cast<CodUint8>(state), __ATOMIC_RELEASE);
    oxiMutexUnlock(&promise->event.mutex);
    spinUnlock(&promise->lock);
}

void taskInit2(OxiTask* task, CodPointer taskParam, OxiTaskProc taskProc, OxiTaskErrorProc errorProc)
{
    task->param = taskParam;
    task->taskProc = taskProc;
    task->errorProc = errorProc;
    task->prev = nullptr;
    task->next = nullptr;
    task->queue = nullptr;
    task->type = TASK_SIMPLE;
    task->poolType = 0;
    task->state = TASK_INIT;
    task->shouldCancel = COD_FALSE;
}

void promiseInit(OxiPromise* promise, CodPointer taskParam, OxiTaskProc taskProc, OxiTaskErrorProc errorProc)
{
    taskInit2(&promise->task, taskParam, taskProc, errorProc);
    promise->task.type = TASK_WITH_PROMISE;
    promise->event.mutex.status = MUTEX_STATUS_LOCK;
    promise->startDate = 0;
    promise->endDate = 0;
    promise->lock = 0;
}

CodBool taskIsEnded(const OxiTask* task)
{
    CodUint8 state = __atomic_load_n(&task->state, __ATOMIC_ACQUIRE);
    return state == TASK_CANCLED || state == TASK_ERROR || state == TASK_DONE;
}

void promiseAwait(OxiPromise* promise)
{
    while (!taskIsEnded(&promise->task)) {
        oxiMutexTimedLockUs(&promise->event.mutex, kAwaitStepUs);
    }
    passLock(promise);
}

CodBool promiseTimedAwait(OxiPromise* promise, CodUint64 timeoutMs)
{
    if (!taskIsEnded(&promise->task)) {
        CodUint64 us = timeoutMs > ~0ull / 1000 ? ~0ull : timeoutMs * 1000;
        CodUint64 start = codGetMonotonicTime();
        CodUint64 deadline = us > ~0ull - start ? ~0ull : start + us;
        // In steps, as promiseAwait: the end wakes one sleeper only, so another awaiter of the same
        // promise sees it when it looks at the state again.
        for (;;) {
            CodUint64 now = codGetMonotonicTime();
            CodUint64 left = deadline > now ? deadline - now : 0;
            CodUint64 step = left < kAwaitStepUs ? left : kAwaitStepUs;
            // Only the finishing worker unlocks the event, and it writes the final state first.
            if (oxiMutexTimedLockUs(&promise->event.mutex, step) || taskIsEnded(&promise->task)) {
                break;
            }
            if (left <= kAwaitStepUs) {
                return COD_FALSE;
            }
        }
    }
    passLock(promise);
    return COD_TRUE;
}

void promiseCancel(OxiPromise* promise, CodBool cancelRunning, CodBool wait)
{
    OxiTask* task = &promise->task;
    __atomic_add_fetch(&gCancelsInFlight, 1, __ATOMIC_SEQ_CST);
    if (taskIsEnded(task)) {
        __atomic_sub_fetch(&gCancelsInFlight, 1, __ATOMIC_SEQ_CST);
        // The worker may still be inside the promise; a caller that waits may free it next.
        if (wait) {
            passLock(promise);
        }
        return;
    }
    OxiTaskQueue* queue = __atomic_load_n(&task->queue, __ATOMIC_ACQUIRE);
    bool cancelled = false;
    if (queue != nullptr) {
        spinLock(&queue->lock, SPINLOCK_WORKER_POOL);
        // Under the queue's lock a SUBMITTED task is on that queue: a worker takes it only there.
        if (__atomic_load_n(&task->state, __ATOMIC_ACQUIRE) == TASK_SUBMITTED && task->queue == queue) {
            taskQueueRemove(queue, task);
            promiseFinish(promise, TASK_CANCLED);
            cancelled = true;
        }
        spinUnlock(&queue->lock);
    }
    __atomic_sub_fetch(&gCancelsInFlight, 1, __ATOMIC_SEQ_CST);
    if (!cancelled && cancelRunning && __atomic_load_n(&task->state, __ATOMIC_ACQUIRE) == TASK_RUNNING) {
        __atomic_store_n(&task->shouldCancel, COD_TRUE, __ATOMIC_RELEASE);
    }
    if (wait) {
        promiseAwait(promise);
    }
}
