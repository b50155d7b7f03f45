/*
 * oxi_task_internal.h
 *    Task queue operations shared by the promises and the worker pool. Each is called with the
 *    queue's lock held.
 */
#ifndef OXI_TASK_INTERNAL_H
#define OXI_TASK_INTERNAL_H

#include "concurrent/oxi_task.h"

/* Appends the task and marks it SUBMITTED on this queue. */
void taskQueueAppend(OxiTaskQueue* queue, OxiTask* task);
/* Takes the head, marked RUNNING; null when empty. */
OxiTask* taskQueuePop(OxiTaskQueue* queue);
/* Unlinks a task of the queue. */
void taskQueueRemove(OxiTaskQueue* queue, OxiTask* task);

/* Ends a promise in state and wakes its awaiter, under the promise's lock. */
void promiseFinish(OxiPromise* promise, TaskState state);
/* Waits until no promiseCancel can still reach a queue of a promise that has ended. */
void taskWaitForCancels(void);

#endif /* OXI_TASK_INTERNAL_H */
