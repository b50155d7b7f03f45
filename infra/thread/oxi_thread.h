/*
 * oxi_thread.h
 *    Threads started through one starter, the thread manager that accounts for them, and small
 *    process and thread queries.
 *
 * Every thread gets its name (the kernel keeps the first 15 bytes), the caller's stack size
 * (262144 bytes as a rule; the starter has no default) and its start time. A stop is
 * cooperative: the stopper sets closed and joins; the entry polls codIsThreadStopped.
 */
#ifndef OXI_THREAD_H
#define OXI_THREAD_H

#include <pthread.h>

#include "oxi_types.h"
#include "collection/oxi_array.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

#define COD_THREAD_STACK_SIZE 262144u
/* Kernel thread names hold 15 bytes and a NUL. */
#define COD_THREAD_NAME_SIZE 16u
#define COD_THREAD_NODES_PER_BLOCK 128u

struct StCodThread;
struct StCodThreadNode;
struct StCodThreadManager;

typedef void (*CodThreadEntry)(struct StCodThread* thread);

typedef enum EnCodThreadRunType {
    COD_THREAD_RUN_JOINNABLE = 0,
    COD_THREAD_RUN_DETACHED = 1,
} CodThreadRunType;

typedef enum EnCodThreadStatus {
    COD_THREAD_STATUS_INIT = 0,
    COD_THREAD_STATUS_STARTING = 1,
    COD_THREAD_STATUS_RUNNING = 2,
    COD_THREAD_STATUS_EXITED = 3,
    COD_THREAD_STATUS_JOINED = 4,
    COD_THREAD_STATUS_DETACHED = 5,
    COD_THREAD_STATUS_FAILURE = 6,
} CodThreadStatus;

typedef enum EnCodThreadListType {
    COD_THREAD_FREE_LIST = 0,
    COD_THREAD_JOIN_LIST = 1,
    COD_THREAD_DETACHED_LIST = 2,
    COD_THREAD_TO_DETACH_LIST = 3,
} CodThreadListType;

/*
 * Owned by the caller, usually inside the component's record. status and closed are written by
 * one side and polled by the other; arg is taken once with an atomic exchange.
 */
typedef struct StCodThread {
    CodUint32 id;                /* kernel thread id, set by the thread itself */
    CodUint32 stackSize;
    CodUint8 runType;            /* CodThreadRunType */
    volatile CodUint8 status;    /* CodThreadStatus */
    volatile CodBool closed;     /* true asks the thread to finish */
    CodUint8 reserved[5];
    pthread_t handle;            /* (pthread_t)-1 before the start */
    CodDate startTime;
    const CodChar* name;         /* the caller's constant text */
    CodThreadEntry entry;
    CodPointer volatile arg;
    struct StCodThreadNode* node;
    struct StCodThreadManager* manager;
} CodThread;

/* Owned by the manager; 72 bytes, so a block of 128 is 9216 bytes. */
typedef struct StCodThreadNode {
    struct StCodThreadNode* prev;
    struct StCodThreadNode* next;
    CodThread* thread;
    CodChar name[COD_THREAD_NAME_SIZE];
    CodUint32 id;                /* (CodUint32)-1 until the thread runs */
    CodUint32 stackSize;
    CodDate startTime;
    pthread_t handle;            /* (pthread_t)-1 until the thread runs */
    CodUint8 threadListType;     /* CodThreadListType: the list the node is on */
} CodThreadNode;

typedef struct StCodThreadList {
    CodThreadNode* head;
    CodThreadNode* tail;
    CodUint32 count;
    CodUint32 reserved;
} CodThreadList;

/*
 * Invariant: every node is on exactly one of the four lists, and its threadListType names it;
 * with no thread left the free list holds 128 nodes per block. Lists change under lock only.
 */
typedef struct StCodThreadManager {
    volatile CodBool closed;
    CodUint8 reserved[3];
    SpinLock lock;               /* attribute 0 */
    ObjectArray nodeGroups;      /* blocks of 128 nodes, freed with the manager */
    CodThreadList freeList;
    CodThreadList runLists[2];   /* indexed by CodThreadRunType */
    CodThreadList toDetachList;  /* finished detached threads awaiting their join */
} CodThreadManager;

/* ---- the manager ---- */

/* Zeroes the manager and takes its first block of 128 nodes; error 101 when that fails. */
OXI_EXPORT CodResult codInitThreadManager(CodThreadManager* manager);
/* No new threads; waits until every detached thread has ended and joins them. */
OXI_EXPORT void codCloseThreadManager(CodThreadManager* manager);
/* Frees the node blocks; every thread must be gone (a fatal assertion otherwise). */
OXI_EXPORT void codDestroyThreadManager(CodThreadManager* manager);
/* Joins the finished detached threads and returns how many; 0 without the lock when none. */
OXI_EXPORT CodUint32 codJoinDetachedThread(CodThreadManager* manager);

/* ---- threads ---- */

/* Fills the record: status INIT, closed true, no handle, no node; manager may be null. */
OXI_EXPORT void codInitThread(CodThreadManager* manager, CodThread* thread, CodThreadEntry entry,
                              CodUint32 stackSize, CodPointer arg, const CodChar* name);
/* codStartThreadByType(thread, COD_THREAD_RUN_JOINNABLE). */
OXI_EXPORT CodResult codStartThread(CodThread* thread);
/* Starts the thread; error 2 for a record still in use or a closed manager, 503 when it fails. */
OXI_EXPORT CodResult codStartThreadByType(CodThread* thread, CodThreadRunType runType);
/* Asks a joinable thread to finish and joins it; nothing for one never started. */
OXI_EXPORT void codStopThread(CodThread* thread);
/* The closed flag: the entry's loop condition. */
OXI_EXPORT CodBool codIsThreadStopped(CodThread* thread);
/* The argument, exchanged with null, so that it is taken exactly once. */
OXI_EXPORT CodPointer codTakeThreadArg(CodThread* thread);
/* Sleeps ms milliseconds in steps of at most 100, returning early once the thread is stopped. */
OXI_EXPORT void codThreadSleep(CodThread* thread, CodUint32 sleepTime);
/*
 * Starts *sleepBegin at the monotonic clock (microseconds) when it is 0, then sleeps shortSleepUs
 * during the first second since it and longSleepUs afterwards.
 */
OXI_EXPORT void codThreadFlexSleep(CodUint64* sleepBegin, CodUint64 longSleepUs, CodUint64 shortSleepUs);

/* ---- queries ---- */

/* The caller's POSIX thread handle. */
OXI_EXPORT pthread_t codGetThreadId(void);
/* The caller's kernel thread id, cached after the first call. */
OXI_EXPORT CodUint32 codSimpleThreadId(void);
/* The kernel's name of the calling thread; error 208 when size is below 16. */
OXI_EXPORT CodResult codGetThreadName(CodChar* threadName, CodUint32 size);
OXI_EXPORT CodInt32 codGetPid(void);
/* The terminal of standard input, "UNKNOWN" without one; error 213 when it does not fit. */
OXI_EXPORT CodResult codGetTtyName(CodChar* buf, CodUint32 size);
/* Path of the running program, NUL-terminated within size bytes; error 505. */
OXI_EXPORT CodResult codGetProgramName(CodChar* buf, CodUint32 size);
/* Login name of the real user; error 505 without a password entry, 213 when it does not fit. */
OXI_EXPORT CodResult codGetOsUser(CodChar* buf, CodUint32 size);
/* True when group names one of the user's groups (primary and supplementary), with case. */
OXI_EXPORT CodBool codUserInOsGroup(const CodText* user, const CodText* group, CodUint16 charset);

COD_EXTERN_C_END

#endif /* OXI_THREAD_H */
