/*
 * exp_task.cpp
 *    The table queue and the "EXPORT CONSUMER" threads that take tables from it.
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <new>

#include "adr/oxi_log_base.h"
#include "rowdump_internal.h"

// Hands table exports to worker threads through a linked first-in, first-out list under a spin
// lock, and lets another thread wait for them to end. Each consumer polls its own status word and
// pops tasks for exportTable only while that word is EXP_WORKING. An empty queue moves the worker
// to EXP_FINISHED, a failed table to EXP_ERROR. expWaitComplete returns as soon as no worker is in
// EXP_WORKING, and EXP_STARTED passes that test too, so workers have to be set working before the
// wait begins.
CodResult rowDumpTaskManagerInit(RowDumpTaskManager** outManager, ExpMemContext* mem)
{
    CodPointer p = nullptr;
    if (rowDumpAllocMem(mem, sizeof(RowDumpTaskManager), &p) != 0) {
        return -1;
    }
    *outManager = new (p) RowDumpTaskManager();
    return 0;
}

void rowDumpTaskQueuePush(RowDumpTaskQueue* queue, RowDumpTask* task)
{
    spinLock(&queue->lock, SPINLOCK_OTHERS);
    task->next = nullptr;
    if (queue->list.tail == nullptr) {
        queue->list.head = task;
    } else {
        queue->list.tail->next = task;
    }
    queue->list.tail = task;
    queue->list.count++;
    spinUnlock(&queue->lock);
}

void expReportTable(const char* owner, const char* table, CodBool ok)
{
    const char* result = ok ? "succeeded" : "failed";
    printf("[EXPORT] export %s.%s %s\n", owner, table, result);
    fflush(stdout);
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[EXPORT] export %s.%s %s", owner, table, result);
}

RowDumpTask* rowDumpTaskQueuePop(RowDumpTaskQueue* queue)
{
    spinLock(&queue->lock, SPINLOCK_OTHERS);
    RowDumpTask* task = queue->list.head;
    if (task != nullptr) {
        queue->list.head = task->next;
        // Taking the last task must clear the tail as well: otherwise the next push would link its
        // task behind the popped one and leave head null, so no consumer would find it.
        if (queue->list.head == nullptr) {
            queue->list.tail = nullptr;
        }
        queue->list.count--;
    }
    spinUnlock(&queue->lock);
    return task;
}

CodBool expFindTaskQueue(RowDumpTaskQueue* queue, const RowDumpTask* task)
{
    for (RowDumpTask* t = queue->list.head; t != nullptr; t = t->next) {
        if (strcasecmp(t->table, task->table) == 0 && strcasecmp(t->owner, task->owner) == 0) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

void expTablesConsumerProc(CodThread* thread)
{
    auto* worker = static_cast<RowDumpWorker*>(thread->arg);
    RowDumpExecEnv* execEnv = worker->execEnv;
    worker->status.store(EXP_STARTED, std::memory_order_release);
    struct timespec ms = {0, 1000000};
    while (!codIsThreadStopped(thread)) {
        if (worker->status.load(std::memory_order_acquire) != EXP_WORKING) {
            nanosleep(&ms, nullptr);
            continue;
        }
        RowDumpTask* task = rowDumpTaskQueuePop(&execEnv->taskManager->expQueue);
        if (task == nullptr) {
            worker->status.store(EXP_FINISHED, std::memory_order_release);
            continue;
        }
        CodBool ok = exportTable(execEnv, task->owner, task->table) == 0;
        expReportTable(task->owner, task->table, ok);
        // After a failure the worker leaves EXP_WORKING and pops nothing more; the remaining tasks
        // stay queued for the other consumers. The flag is set before the status, so a thread that
        // sees EXP_ERROR also sees anyTableFailed.
        if (!ok) {
            execEnv->expEnv->anyTableFailed = COD_TRUE;
            worker->status.store(EXP_ERROR, std::memory_order_release);
        }
    }
}

CodBool expCheckComplete(RowDumpEnv* env)
{
    for (CodUint16 i = 0; i < env->workerCount; i++) {
        if (env->workers[i].status.load(std::memory_order_acquire) == EXP_WORKING) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

void expWaitComplete(RowDumpEnv* env)
{
    struct timespec ms = {0, 1000000};
    while (!expCheckComplete(env)) {
        nanosleep(&ms, nullptr);
    }
}
