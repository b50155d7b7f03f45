/*
 * oxi_task.h
 *    Tasks and promises of the worker pool, and the task queue a worker serves.
 *
 * A task is a procedure with a parameter and an error procedure, owned by its submitter. A
 * promise is a task whose submitter can await its end and cancel it. Task states are bytes
 * written by the worker and read by submitters. A promise's lock is held while its final state is
 * written and its event unlocked, so an await returns only after the worker has left the promise.
 */
#ifndef OXI_TASK_H
#define OXI_TASK_H

#include "oxi_types.h"
#include "concurrent/oxi_mutex.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

struct StOxiWorker;
struct StOxiTaskQueue;

typedef enum EnOxiTaskType {
    TASK_SIMPLE = 0,
    TASK_WITH_PROMISE = 1,
    TASK_TYPE_COUNT = 2,
} OxiTaskType;

typedef enum EnTaskState {
    TASK_INIT = 0,
    TASK_SUBMITTED = 1,
    TASK_RUNNING = 2,
    TASK_CANCLED = 3,
    TASK_ERROR = 4,
    TASK_DONE = 5,
} TaskState;

/* Runs the task; setting *yield asks to run it again later on the same queue. 0 or -1 with the error recorded. */
typedef CodResult (*OxiTaskProc)(struct StOxiWorker* worker, CodPointer param, CodBool* yield);
/* Told that the task failed or did not run; the error is recorded while it runs. */
typedef void (*OxiTaskErrorProc)(struct StOxiWorker* worker, CodPointer param);

typedef struct StOxiTask {
    CodPointer param;
    OxiTaskProc taskProc;
    OxiTaskErrorProc errorProc;         /* or null */
    struct StOxiTask* prev;             /* queue links */
    struct StOxiTask* next;
    struct StOxiTaskQueue* queue;       /* the queue it was last put on */
    CodUint8 type;                      /* OxiTaskType */
    CodUint16 poolType;
    volatile CodUint8 state;            /* TaskState */
    volatile CodBool shouldCancel;
} OxiTask;

typedef struct StOxiPromise {
    OxiTask task;
    OxiEvent event;                     /* locked while the promise is pending */
    CodDate startDate;                  /* filled by the submitter when it wants them */
    CodDate endDate;
    SpinLock lock;
} OxiPromise;

/* A worker's queue; count, head and tail change under lock (SPINLOCK_WORKER_POOL). */
typedef struct StOxiTaskQueue {
    OxiEvent event;                     /* locked at start; unlocked to wake the queue's worker */
    SpinLock lock;
    CodUint32 count;
    OxiTask* head;
    OxiTask* tail;
} OxiTaskQueue;

/* A simple task: state INIT, not cancelled, on no queue. */
OXI_EXPORT void taskInit2(OxiTask* task, CodPointer taskParam, OxiTaskProc taskProc, OxiTaskErrorProc errorProc);
/* A promise: its task as taskInit2 makes it, of type TASK_WITH_PROMISE, the event locked. */
OXI_EXPORT void promiseInit(OxiPromise* promise, CodPointer taskParam, OxiTaskProc taskProc,
                            OxiTaskErrorProc errorProc);
/* True for CANCLED, ERROR and DONE. */
OXI_EXPORT CodBool taskIsEnded(const OxiTask* task);
/* Waits until the promise ended and the finishing worker has left it. */
OXI_EXPORT void promiseAwait(OxiPromise* promise);
/* True when the promise ended within timeoutMs milliseconds, false on time-out. */
OXI_EXPORT CodBool promiseTimedAwait(OxiPromise* promise, CodUint64 timeoutMs);
/*
 * Nothing for an ended promise; a queued one is taken off its queue and ends CANCLED; a running one
 * is asked to stop (shouldCancel) only with cancelRunning. With wait, then promiseAwait.
 */
OXI_EXPORT void promiseCancel(OxiPromise* promise, CodBool cancelRunning, CodBool wait);

COD_EXTERN_C_END

#endif /* OXI_TASK_H */
