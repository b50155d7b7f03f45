/*
 * oxi_worker_pool.h
 *    The worker pool: tasks run on a bounded set of named worker threads ("%s_%d": the pool
 *    type's prefix and the worker's id). Each worker serves one of the pool's task queues and,
 *    unless queues are private, steals from its brothers' queues when its own stays empty.
 *    Workers are made on demand up to a maximum, parked on an idle list and reused, and in the
 *    rebalance mode retired after 15 minutes without work.
 *
 * The arrays and counts change under lock, each queue under its own lock, the idle list under
 * idleLock. Lock order: the pool's lock before a queue's lock before a promise's lock.
 */
#ifndef OXI_WORKER_POOL_H
#define OXI_WORKER_POOL_H

#include "oxi_types.h"
#include "concurrent/oxi_task.h"
#include "lock/oxi_spinlock.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

/* An empty idle list, a worker on no idle list. */
#define WORKER_ID_NONE 65535u
/* Size of a worker's name, "%s_%d". */
#define WORKER_NAME_SIZE 68u
/* Bytes the default allocator gives a worker. */
#define WORKER_SYS_ALLOC_SIZE 272u
/* A worker idle this long (microseconds) is retired in the rebalance mode. */
#define WORKER_RETIRE_IDLE_US 900000000ll

typedef enum EnWorkerPoolType {
    WORKER_POOL_SESSION = 0,
    WORKER_POOL_PARALLEL = 1,
    WORKER_POOL_PX = 2,
    WORKER_POOL_ASYNC_CS = 3,
    WORKER_POOL_CM = 4,
    WORKER_POOL_XFMR = 5,
    WORKER_POOL_TASK = 6,
    WORKER_POOL_ELECTION = 7,
    WORKER_POOL_LOGIN = 8,
    WORKER_POOL_META_AGENT = 9,
    WORKER_POOL_TYPE_COUNT = 10,
} EnWorkerPoolType;

typedef enum EnUseWorkerMode {
    WORKER_SUBMIT_CREATE = 0,     /* a new worker for every submission until the maximum */
    WORKER_SUBMIT_REUSE = 1,      /* reuse idle workers */
    WORKER_SUBMIT_REBALANCE = 2,  /* reuse the idle worker with the lowest id, retire long-idle ones */
} EnUseWorkerMode;

/* Worker name prefixes by pool type. */
OXI_EXPORT extern const CodChar* const gWorkerNamePrefixes[WORKER_POOL_TYPE_COUNT];

typedef struct StWorkerStat {
    CodUint64 popCount;
    CodUint64 runTaskCount;
    CodUint64 tryPopBrotherCount;
    CodUint64 runBrotherTaskCount;
    CodUint64 timeoutCount;
    CodDate lastActiveTime;
    CodDate lastTaskStartTime;
    CodDate lastTaskEndTime;
    CodUint64 maxTaskRunTime;     /* microseconds */
    CodUint64 minTaskRunTime;
    CodUint64 taskTotalRunTime;
} WorkerStat;

struct StWorkerPool;

/* May be the head of a larger record made by the pool's createWorker. */
typedef struct StOxiWorker {
    CodThread thread;             /* thread.closed: the worker is retiring */
    CodChar name[WORKER_NAME_SIZE];
    CodUint16 id;
    CodUint16 next;               /* next idle worker's id; WORKER_ID_NONE for none */
    CodUint16 brotherQueueId;     /* where stealing looks first */
    CodBool isIdle;               /* on the idle list */
    CodUint8 reserved[5];
    CodPointer threadStackBegin;
    WorkerStat stat;
    struct StWorkerPool* pool;
    OxiTaskQueue* queue;
    OxiTask* volatile runningTask;
} OxiWorker;

typedef CodResult (*WorkerCreateFunc)(CodPointer workerDef, OxiWorker** worker);
typedef void (*WorkerDestroyFunc)(OxiWorker* worker);

/* Filled by the pool's creator. */
typedef struct StWorkerPoolAttr {
    CodUint32 type;               /* EnWorkerPoolType */
    CodUint32 threadStackSize;
    CodUint16 minWorkers;
    CodUint16 queueTimeoutMs;     /* 0 means 100 */
    CodUint16 rbUpperWorkersLimit;
    CodUint16 maxWorkers;
    CodUint16 maxQueues;
    CodBool isPrivateQueue;       /* workers do not steal */
    CodUint8 reserved[7];
    CodPointer workerDef;         /* argument of createWorker */
    WorkerCreateFunc createWorker;
    WorkerDestroyFunc destroyWorker;
    CodThreadManager* threadM;
    CodTimer* timer;              /* its current time stamps the statistics; null: the system clock */
} WorkerPoolAttr;

typedef struct StWorkerPool {
    WorkerPoolAttr attr;
    OxiTaskQueue* queues;         /* maxQueues of them */
    OxiWorker** workers;          /* maxWorkers (rebalance: rbUpperWorkersLimit) slots */
    SpinLock lock;                /* SPINLOCK_WORKER_POOL */
    CodUint16 submitQueueId;
    CodUint16 queueCount;         /* queues that have a worker */
    CodUint16 workerCount;
    CodBool isWorkerFull;
    volatile CodBool closed;
    CodUint16 idleCount;
    CodUint16 idleHead;           /* WORKER_ID_NONE: empty */
    SpinLock idleLock;            /* SPINLOCK_OTHERS */
    CodUint32 shrinking;          /* shrinks joining workers with the lock released */
    CodUint32 mode;               /* EnUseWorkerMode */
    CodUint16 workerSlots;        /* room of workers */
} WorkerPool;

/*
 * Creates the pool from its attributes (a null createWorker: the default allocator) and starts
 * minWorkers workers; error 518 for contradicting attributes, 101 without memory.
 */
OXI_EXPORT CodResult wPoolCreate(WorkerPool* pool, EnUseWorkerMode mode);
/* Hands a task to a worker or a queue; error 517 when the pool is closed. */
OXI_EXPORT CodResult wPoolSubmit(WorkerPool* pool, OxiTask* task);
/* Appends a task to the worker's own queue and wakes it; error 517 when the pool is closed. */
OXI_EXPORT CodResult workerSubmit(OxiWorker* worker, OxiTask* task);
/* A new maximum; a smaller one than the worker count shrinks the pool first. Error 518 above the slots. */
OXI_EXPORT CodResult wPoolModifyMaxWorkers(WorkerPool* pool, CodUint16 maxWorkers);
/* Closes the pool, ends queued tasks in ERROR, joins every worker and frees the arrays; once. */
OXI_EXPORT void wPoolDestroy(WorkerPool* pool);
/* The default worker allocator: 272 zeroed bytes of the system allocator. */
OXI_EXPORT CodResult workerCreateBySysAlloc(CodPointer workerDef, OxiWorker** worker);
OXI_EXPORT void workerDestroyBySysAlloc(OxiWorker* worker);

COD_EXTERN_C_END

#endif /* OXI_WORKER_POOL_H */
