/*
 * oxi_thread.cpp
 *    The thread starter, cooperative stops, the thread manager's node lists, and process and
 *    thread queries.
 */
#include "thread/oxi_thread.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "io/qfs/oxi_qfs_client.h"
#include "memory/oxi_allocator.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_timer.h"
#include "utils/oxi_utilities.h"

// Each managed thread is tracked by a node that belongs to the manager, while the caller owns the
// thread record. A start takes a node from the free list and puts it on a run list, and threadProc
// then runs the entry function. A joinable thread's node comes back through codStopThread; a
// detached one moves its own node to the to-detach list, where codJoinDetachedThread or
// codCloseThreadManager joins it. The manager's spin lock guards the lists, while status and
// closed are atomics in the record. Shutdown order is to stop the joinable threads, close the
// manager, then destroy it.
static_assert(sizeof(CodThreadNode) == 72, "a block of 128 nodes is 9216 bytes");

namespace {

constexpr CodUint32 kNodeBlockSize = COD_THREAD_NODES_PER_BLOCK * sizeof(CodThreadNode);
constexpr pthread_t kNoHandle = static_cast<pthread_t>(-1);
// Also bounds how long codThreadSleep takes to notice a stop, since closed is polled once per
// step.
constexpr CodUint32 kSleepStepMs = 100;
constexpr CodUint32 kMaxOsGroups = 1024;
constexpr CodUint32 kOsLookupBufSize = 1024;

// Zero means not asked yet, which works as a marker because the kernel gives no thread the id 0.
__thread CodUint32 tlsKernelThreadId;

// status and closed are written by one thread and polled by another: atomic, same code on x86-64.
CodUint8 loadStatus(const CodThread* thread)
{
    return __atomic_load_n(&thread->status, __ATOMIC_ACQUIRE);
}

void storeStatus(CodThread* thread, CodUint8 status)
{
    // Release pairs with the acquire in loadStatus: whoever reads EXITED also sees what the thread
    // wrote before storing it.
    __atomic_store_n(&thread->status, status, __ATOMIC_RELEASE);
}

void storeClosed(volatile CodBool* closed, CodBool value)
{
    __atomic_store_n(closed, value, __ATOMIC_RELEASE);
}

CodBool loadClosed(const volatile CodBool* closed)
{
    return __atomic_load_n(closed, __ATOMIC_ACQUIRE);
}

// List counts change under the manager's lock but are also polled without it.
void setCount(CodThreadList* list, CodUint32 count)
{
    // Relaxed is enough because a poll without the lock uses only the number; the links are
    // followed under the lock.
    __atomic_store_n(&list->count, count, __ATOMIC_RELAXED);
}

// ---- node lists (under the manager's lock) ----

void listAppend(CodThreadList* list, CodThreadNode* node, CodThreadListType type)
{
    // The node must be off every list here, as its old links are overwritten without being
    // repaired.
    node->prev = list->tail;
    node->next = nullptr;
    if (list->tail != nullptr) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    setCount(list, list->count + 1);
    // The type must match the list really used, because releaseNode later picks the list to unlink
    // from by this field alone.
    node->threadListType = type;
}

// The list passed must be the one holding the node: a missing neighbour moves that list's head or
// tail, and its count drops in any case.
void listRemove(CodThreadList* list, CodThreadNode* node)
{
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    node->prev = nullptr;
    node->next = nullptr;
    setCount(list, list->count - 1);
}

CodThreadNode* listPopHead(CodThreadList* list)
{
    CodThreadNode* node = list->head;
    if (node != nullptr) {
        listRemove(list, node);
    }
    return node;
}

// Maps a node's recorded type back to its list; an unknown value gives null, which releaseNode
// takes as nothing to unlink.
CodThreadList* listOfType(CodThreadManager* manager, CodUint8 type)
{
    switch (type) {
        case COD_THREAD_FREE_LIST:
            return &manager->freeList;
        case COD_THREAD_JOIN_LIST:
            return &manager->runLists[COD_THREAD_RUN_JOINNABLE];
        case COD_THREAD_DETACHED_LIST:
            return &manager->runLists[COD_THREAD_RUN_DETACHED];
        case COD_THREAD_TO_DETACH_LIST:
            return &manager->toDetachList;
        default:
            return nullptr;
    }
}

// A new block of 128 nodes onto the free list.
CodResult addNodeBlock(CodThreadManager* manager)
{
    CodPointer block = nullptr;
    if (codSysAlloc(kNodeBlockSize, &block) != 0) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(kNodeBlockSize),
                  "thread manager");
        return -1;
    }
    // The block is recorded before its nodes are listed, so that codDestroyThreadManager can free
    // it and its node count adds up: two blocks must give 256 free nodes. Blocks are added and
    // never resized, so node pointers held by running threads stay valid.
    if (objArrayAdd(&manager->nodeGroups, block) != 0) {
        codSysFree(block);
        guardErrorCode();
        return -1;
    }
    memset(block, 0, kNodeBlockSize);
    auto* nodes = static_cast<CodThreadNode*>(block);
    for (CodUint32 i = 0; i < COD_THREAD_NODES_PER_BLOCK; i++) {
        listAppend(&manager->freeList, &nodes[i], COD_THREAD_FREE_LIST);
    }
    return 0;
}

// Takes the node off its run list, zeroes it and gives it back (under the manager's lock).
void releaseNode(CodThreadManager* manager, CodThread* thread)
{
    // The thread must have a node; callers make sure of that. The list is looked up before the
    // memset, which wipes the type and the links it depends on.
    CodThreadNode* node = thread->node;
    CodThreadList* list = listOfType(manager, node->threadListType);
    if (list != nullptr) {
        listRemove(list, node);
    }
    memset(node, 0, sizeof(*node));
    listAppend(&manager->freeList, node, COD_THREAD_FREE_LIST);
    thread->node = nullptr;
}

// Per-thread resources that must go before a thread ends: the distributed file-system connection.
void releaseThreadResources()
{
    qfscClean();
}

// Start routine of each thread made here. The run type decides who cleans up: a joinable thread
// leaves its handle and node to codStopThread, a detached one without a node detaches itself, and
// a detached one with a node hands that node over for a later join.
void* threadProc(void* arg)
{
    auto* thread = static_cast<CodThread*>(arg);
    storeStatus(thread, COD_THREAD_STATUS_RUNNING);
    // The kernel keeps only 15 bytes of a name; prctl cuts a longer one where setname would fail.
    prctl(PR_SET_NAME, thread->name, 0, 0, 0);
    // Others poll the id to see the thread running.
    __atomic_store_n(&thread->id, codSimpleThreadId(), __ATOMIC_RELEASE);
    // Copied out before the entry runs, because a detached thread's record may no longer exist
    // when the entry returns.
    CodThreadNode* node = thread->node;
    CodThreadManager* manager = thread->manager;
    if (node != nullptr) {
        // The thread fills in its own handle, since pthread_create may not yet have stored it in
        // the record; codJoinDetachedHandles joins through this copy.
        node->handle = pthread_self();
        node->id = thread->id;
    }
    if (thread->runType == COD_THREAD_RUN_DETACHED) {
        // From now on codStopThread only logs and returns instead of joining.
        storeStatus(thread, COD_THREAD_STATUS_DETACHED);
        if (node == nullptr) {
            pthread_detach(pthread_self());
            thread->entry(thread);
        } else {
            thread->entry(thread);
            // From here the record may be gone; only the node (the manager's) is touched.
            spinLock(&manager->lock, SPINLOCK_OTHERS);
            // The thread is still alive after this move and has its resources to release; the
            // pthread_join on the node's handle waits for that to finish.
            listRemove(&manager->runLists[COD_THREAD_RUN_DETACHED], node);
            listAppend(&manager->toDetachList, node, COD_THREAD_TO_DETACH_LIST);
            spinUnlock(&manager->lock);
        }
    } else {
        thread->entry(thread);
        // EXITED does not mean joined: the handle and the node stay in use until codStopThread
        // runs.
        storeStatus(thread, COD_THREAD_STATUS_EXITED);
    }
    releaseThreadResources();
    return nullptr;
}

// Joins every node of the to-detach list and moves the whole list to the free list.
CodUint32 codJoinDetachedHandles(CodThreadManager* manager)
{
    // Runs under the manager's lock. A node whose join fails is logged and still goes to the free
    // list, so it counts in the result too.
    CodThreadList* list = &manager->toDetachList;
    CodUint32 joined = 0;
    CodThreadNode* last = nullptr;
    for (CodThreadNode* node = list->head; node != nullptr; node = node->next) {
        COD_FATAL_ASSERT(node->prev == last, "thread manager: broken to-detach list");
        if (node->threadListType != COD_THREAD_TO_DETACH_LIST) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[INTERVAL] unexpected thread list type: %u", node->threadListType);
        } else if (pthread_join(node->handle, nullptr) != 0) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[INTERVAL] failed to join thead");
        }
        node->thread = nullptr;
        // Retagged one by one because the splice below moves the chain without listAppend, and a
        // start checks the type of the node it pops.
        node->threadListType = COD_THREAD_FREE_LIST;
        last = node;
        joined++;
    }
    COD_FATAL_ASSERT(last == list->tail && joined == list->count, "thread manager: to-detach list disagrees");
    if (list->head != nullptr) {
        CodThreadList* free = &manager->freeList;
        // Splices the whole chain in one step: with 126 free nodes and 2 joined ones, the old free
        // tail links to the first of the 2 and the count becomes 128.
        list->head->prev = free->tail;
        if (free->tail != nullptr) {
            free->tail->next = list->head;
        } else {
            free->head = list->head;
        }
        free->tail = list->tail;
        setCount(free, free->count + list->count);
    }
    list->head = nullptr;
    list->tail = nullptr;
    setCount(list, 0);
    return joined;
}

void sleepUs(CodUint64 us)
{
    // Splits into seconds and nanoseconds: 1500000 gives 1 s and 500000000 ns. After a signal,
    // nanosleep leaves the unslept time in left, so the loop sleeps only the rest.
    struct timespec left = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

// ---- the manager ----

CodResult codInitThreadManager(CodThreadManager* manager)
{
    // Must finish before other threads see the manager, as the first block is added without taking
    // the lock.
    memset(manager, 0, sizeof(*manager));
    objArrayInitByExtent(&manager->nodeGroups, codSysAllocCb, nullptr, COD_THREAD_NODES_PER_BLOCK);
    if (addNodeBlock(manager) != 0) {
        objArrayDestroy(&manager->nodeGroups);
        return -1;
    }
    return 0;
}

// Gives back how many nodes were reclaimed, 0 when none were waiting; the unlocked check keeps
// that common case off the lock.
CodUint32 codJoinDetachedThread(CodThreadManager* manager)
{
    // Relaxed: a node that arrives just after is joined by the next call or by close.
    if (__atomic_load_n(&manager->toDetachList.count, __ATOMIC_RELAXED) == 0) {
        return 0;
    }
    spinLock(&manager->lock, SPINLOCK_OTHERS);
    CodUint32 joined = codJoinDetachedHandles(manager);
    spinUnlock(&manager->lock);
    return joined;
}

// Refuses further starts, then blocks until the detached threads have ended. It does not ask them
// to stop, so their entry functions must return on their own; joinable threads are not waited for.
void codCloseThreadManager(CodThreadManager* manager)
{
    // Under the lock: a start either got its node before this or sees closed.
    spinLock(&manager->lock, SPINLOCK_OTHERS);
    storeClosed(&manager->closed, COD_TRUE);
    spinUnlock(&manager->lock);
    for (;;) {
        spinLock(&manager->lock, SPINLOCK_OTHERS);
        codJoinDetachedHandles(manager);
        // Nodes move to the to-detach list under the lock, so an empty run list seen here means
        // that every detached thread has been joined just now.
        bool done = manager->runLists[COD_THREAD_RUN_DETACHED].count == 0;
        spinUnlock(&manager->lock);
        if (done) {
            return;
        }
        // Slept without the lock, because a finishing detached thread needs it to move its node.
        spinSleepDefault();
    }
}

// Call it only after the joinable threads were stopped and codCloseThreadManager returned; the
// assertions below fail otherwise.
void codDestroyThreadManager(CodThreadManager* manager)
{
    spinLock(&manager->lock, SPINLOCK_OTHERS);
    COD_FATAL_ASSERT(manager->runLists[COD_THREAD_RUN_JOINNABLE].count == 0,
                     "thread manager destroyed with joinable threads");
    COD_FATAL_ASSERT(manager->runLists[COD_THREAD_RUN_DETACHED].count == 0,
                     "thread manager destroyed with detached threads");
    COD_FATAL_ASSERT(manager->toDetachList.count == 0, "thread manager destroyed with unjoined threads");
    COD_FATAL_ASSERT(manager->freeList.count == manager->nodeGroups.count * COD_THREAD_NODES_PER_BLOCK,
                     "thread manager lost nodes");
    for (CodUint32 i = 0; i < manager->nodeGroups.count; i++) {
        codSysFree(objArrayGet(&manager->nodeGroups, i));
    }
    objArrayDestroy(&manager->nodeGroups);
    // The free list pointed into the blocks just freed, so it is emptied as well.
    manager->freeList = CodThreadList{};
    spinUnlock(&manager->lock);
}

// ---- threads ----

void codInitThread(CodThreadManager* manager, CodThread* thread, CodThreadEntry entry, CodUint32 stackSize,
                   CodPointer arg, const CodChar* name)
{
    // Prepares a record that has no live thread: node and handle are overwritten, so a running
    // thread could no longer be joined through it.
    thread->id = 0;
    thread->stackSize = stackSize;
    thread->runType = COD_THREAD_RUN_JOINNABLE;
    storeStatus(thread, COD_THREAD_STATUS_INIT);
    // A record counts as stopped until a start clears this, so codIsThreadStopped is true before
    // the first start.
    storeClosed(&thread->closed, COD_TRUE);
    memset(thread->reserved, 0, sizeof(thread->reserved));
    thread->handle = kNoHandle;
    thread->startTime = 0;
    // Only the pointer is kept. The string must stay valid at least until the new thread has set
    // its kernel name from it; the node gets its own copy at start.
    thread->name = name;
    thread->entry = entry;
    __atomic_store_n(&thread->arg, arg, __ATOMIC_SEQ_CST);
    thread->node = nullptr;
    thread->manager = manager;
}

CodResult codStartThread(CodThread* thread)
{
    return codStartThreadByType(thread, COD_THREAD_RUN_JOINNABLE);
}

CodResult codStartThreadByType(CodThread* thread, CodThreadRunType runType)
{
    // A record that is starting, running or exited but not joined is refused, since a second start
    // would overwrite the handle and node still needed for the join. After codStopThread or a
    // failed start it can be used again.
    CodUint8 status = loadStatus(thread);
    if (status == COD_THREAD_STATUS_STARTING || status == COD_THREAD_STATUS_RUNNING ||
        status == COD_THREAD_STATUS_EXITED || thread->entry == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "thread status unexpected");
        return -1;
    }
    // Set before pthread_create, because threadProc reads it to choose its cleanup path.
    thread->runType = static_cast<CodUint8>(runType);
    thread->startTime = codNow();
    CodThreadManager* manager = thread->manager;
    if (manager != nullptr) {
        // The closed check and the move to a run list share one locked section, so
        // codCloseThreadManager cannot find the run list empty while a start is halfway through.
        spinLock(&manager->lock, SPINLOCK_OTHERS);
        if (manager->closed) {
            spinUnlock(&manager->lock);
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "thread manager closed");
            return -1;
        }
        // Grows by one block only when no node is free, so the pop below cannot return null.
        if (manager->freeList.count == 0 && addNodeBlock(manager) != 0) {
            spinUnlock(&manager->lock);
            return -1;
        }
        CodThreadNode* node = listPopHead(&manager->freeList);
        if (node->threadListType != COD_THREAD_FREE_LIST) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[INTERVAL] unexpected thread list type: %u", node->threadListType);
        }
        node->thread = thread;
        thread->node = node;
        memset(node->name, 0, sizeof(node->name));
        if (thread->name != nullptr) {
            // The node was zeroed just before and at most size minus one bytes are copied, so a
            // longer name is cut but still terminated.
            strncpy(node->name, thread->name, COD_THREAD_NAME_SIZE - 1);
        }
        node->id = static_cast<CodUint32>(-1);
        node->stackSize = thread->stackSize;
        node->startTime = thread->startTime;
        node->handle = kNoHandle;
        listAppend(&manager->runLists[runType], node,
                   runType == COD_THREAD_RUN_DETACHED ? COD_THREAD_DETACHED_LIST : COD_THREAD_JOIN_LIST);
        spinUnlock(&manager->lock);
    }
    // Both stores come before pthread_create. Done afterwards, they could replace the RUNNING or
    // EXITED of a fast thread with STARTING, or let its entry see closed still set and quit at
    // once.
    storeClosed(&thread->closed, COD_FALSE);
    storeStatus(thread, COD_THREAD_STATUS_STARTING);

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        // A size below the system's minimum is refused here and takes the same failure path as a
        // failed create.
        rc = pthread_attr_setstacksize(&attr, thread->stackSize);
        if (rc == 0) {
            rc = pthread_create(&thread->handle, &attr, threadProc, thread);
        }
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        // Undoes the start: the record reads as stopped again and its node returns to the free
        // list, so a failed create costs the manager nothing.
        storeClosed(&thread->closed, COD_TRUE);
        if (manager != nullptr) {
            spinLock(&manager->lock, SPINLOCK_OTHERS);
            releaseNode(manager, thread);
            spinUnlock(&manager->lock);
        }
        storeStatus(thread, COD_THREAD_STATUS_FAILURE);
        COD_RAISE(ERR_CMM_CREATE_THREAD, "failed to create thread %s, %s", thread->name != nullptr ? thread->name : "",
                  codSysErrDesc(rc));
        return -1;
    }
    return 0;
}

// Sets closed and blocks until the entry returns. Nothing is interrupted by force, so the entry
// has to poll codIsThreadStopped, directly or between the steps of codThreadSleep. The calls on a
// record that was never started, failed or is already joined return at once.
void codStopThread(CodThread* thread)
{
    CodUint8 status = loadStatus(thread);
    switch (status) {
        case COD_THREAD_STATUS_INIT:
        case COD_THREAD_STATUS_JOINED:
        case COD_THREAD_STATUS_FAILURE:
            return;
        case COD_THREAD_STATUS_DETACHED:
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[INTERVAL] thread status unexpected when stop thread: %u",
                    static_cast<CodUint32>(status));
            return;
        case COD_THREAD_STATUS_STARTING:
        case COD_THREAD_STATUS_RUNNING:
        case COD_THREAD_STATUS_EXITED:
            break;
        default:
            codFatalAssert(__FILE__, __LINE__, "thread status out of range");
    }
    // Catches a detached thread that was started but has not yet reached the point where it marks
    // itself DETACHED.
    COD_FATAL_ASSERT(thread->runType != COD_THREAD_RUN_DETACHED, "stopping a running detached thread");
    storeClosed(&thread->closed, COD_TRUE);
    CodThreadNode* node = thread->node;
    // Without a manager there is no node, and the join goes ahead on the record's handle alone.
    if (node != nullptr && node->threadListType != COD_THREAD_JOIN_LIST &&
        node->threadListType != COD_THREAD_TO_DETACH_LIST) {
        COD_LOG(COD_LOG_LEVEL_WARN, 0, "[INTERVAL] unexpected thread list type: %u", node->threadListType);
    } else if (pthread_join(thread->handle, nullptr) != 0) {
        COD_LOG(COD_LOG_LEVEL_WARN, 0, "[INTERVAL] failed to join thead");
    }
    CodThreadManager* manager = thread->manager;
    if (manager != nullptr && node != nullptr) {
        spinLock(&manager->lock, SPINLOCK_OTHERS);
        releaseNode(manager, thread);
        spinUnlock(&manager->lock);
    }
    // Stored last, once the node is given back, because JOINED is what allows the record to be
    // started again.
    storeStatus(thread, COD_THREAD_STATUS_JOINED);
}

CodBool codIsThreadStopped(CodThread* thread)
{
    return loadClosed(&thread->closed);
}

// Swaps in null atomically, so of several callers just one receives the argument and the others
// get null.
CodPointer codTakeThreadArg(CodThread* thread)
{
    return __atomic_exchange_n(&thread->arg, nullptr, __ATOMIC_SEQ_CST);
}

// Returns early when the thread is told to stop, but only for sleeps longer than one step; shorter
// ones run to their end without a check.
void codThreadSleep(CodThread* thread, CodUint32 sleepTime)
{
    if (sleepTime <= kSleepStepMs) {
        if (sleepTime > 0) {
            codSleep(sleepTime);
        }
        return;
    }
    CodUint32 left = sleepTime;
    while (left > 0) {
        if (loadClosed(&thread->closed)) {
            return;
        }
        CodUint32 step = left > kSleepStepMs ? kSleepStepMs : left;
        // 250 sleeps 100, 100, 50: whole steps first, the remainder last.
        codSleep(step);
        left -= step;
    }
}

// Sleeps briefly at first and longer once the wait has lasted. The caller keeps sleepBegin between
// calls and sets it to 0 to begin a new wait.
void codThreadFlexSleep(CodUint64* sleepBegin, CodUint64 longSleepUs, CodUint64 shortSleepUs)
{
    if (*sleepBegin == 0) {
        *sleepBegin = codGetMonotonicTime();
    }
    CodUint64 now = codGetMonotonicTime();
    // With a begin of 5000000, a now of 5400000 is 400000 later and takes the short sleep; at
    // 6000000 the difference is no longer below the limit and the long one applies.
    sleepUs(now - *sleepBegin < 1000000 ? shortSleepUs : longSleepUs);
}

// ---- queries ----

pthread_t codGetThreadId(void)
{
    return pthread_self();
}

CodUint32 codSimpleThreadId(void)
{
    if (tlsKernelThreadId == 0) {
        tlsKernelThreadId = static_cast<CodUint32>(syscall(SYS_gettid));
    }
    return tlsKernelThreadId;
}

CodResult codGetThreadName(CodChar* threadName, CodUint32 size)
{
    // The copy below writes the full fixed size whatever the name's length, so a smaller buffer is
    // refused up front.
    if (size < COD_THREAD_NAME_SIZE) {
        COD_RAISE(ERR_CMM_SIZE_LIMITED, "binary string '%s' out of range", "thread name buffer too small");
        return -1;
    }
    char name[COD_THREAD_NAME_SIZE] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    memcpy(threadName, name, sizeof(name));
    return 0;
}

CodInt32 codGetPid(void)
{
    return static_cast<CodInt32>(getpid());
}

CodResult codGetTtyName(CodChar* buf, CodUint32 size)
{
    // Fails when standard input is no terminal or the buffer is too small for the name; both end
    // in the fallback text.
    if (size > 0 && ttyname_r(STDIN_FILENO, buf, size) == 0) {
        return 0;
    }
    return codStrCopy("UNKNOWN", buf, size);
}

CodResult codGetProgramName(CodChar* buf, CodUint32 size)
{
    // Read into room of the caller's size plus one: a link that fills it was cut and is refused
    // rather than handed out as the path of some other file.
    ssize_t len = size > 1 ? readlink("/proc/self/exe", buf, size - 1) : -1;
    // Saved at once, because later calls may change errno before the error is raised.
    int err = errno;
    // A full buffer may hold an exact fit or a cut path, and only a second read tells. With size
    // 16, a path of 15 bytes probes as 15 and is accepted, while one of 20 probes as 20 and
    // becomes ENAMETOOLONG.
    if (len >= 0 && static_cast<CodUint32>(len) == size - 1) {
        char probe[4096 + 1];
        ssize_t full = readlink("/proc/self/exe", probe, sizeof(probe));
        if (full != len) {
            len = -1;
            err = ENAMETOOLONG;
        }
    } else if (len < 0 && size <= 1) {
        err = ENAMETOOLONG;
    }
    if (len < 0) {
        COD_RAISE(ERR_CMM_ENV_ERROR, "failed to get current environment \"%s\", %s", "program name",
                  codSysErrDesc(err));
        return -1;
    }
    // readlink writes no terminator; reading at most size minus one bytes left room for it.
    buf[len] = '\0';
    return 0;
}

CodResult codGetOsUser(CodChar* buf, CodUint32 size)
{
    struct passwd pwd;
    struct passwd* found = nullptr;
    char lookup[kOsLookupBufSize];
    int rc = getpwuid_r(getuid(), &pwd, lookup, sizeof(lookup), &found);
    // getpwuid_r returns 0 with a null result when the user has no entry, so the pointer is tested
    // and ENOENT stands in for the missing error code.
    if (found == nullptr) {
        COD_RAISE(ERR_CMM_ENV_ERROR, "failed to get current environment \"%s\", %s", "username",
                  codSysErrDesc(rc != 0 ? rc : ENOENT));
        return -1;
    }
    // pw_name points into the local lookup buffer, so it has to be copied out before returning.
    if (codStrCopy(pwd.pw_name, buf, size) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodBool codUserInOsGroup(const CodText* user, const CodText* group, CodUint16 charset)
{
    char userName[kOsLookupBufSize];
    // The text carries a length, while the C library needs a terminated string; a name of up to
    // 1023 bytes leaves room for the terminator.
    if (user->len >= sizeof(userName)) {
        return COD_FALSE;
    }
    memcpy(userName, user->str, user->len);
    userName[user->len] = '\0';

    struct passwd pwd;
    struct passwd* found = nullptr;
    char lookup[kOsLookupBufSize];
    int rc = getpwnam_r(userName, &pwd, lookup, sizeof(lookup), &found);
    if (found == nullptr) {
        COD_LOG(COD_LOG_LEVEL_WARN, 0, "[OS GROUP] get os main group failed, errno = %d", rc != 0 ? rc : errno);
        return COD_FALSE;
    }
    gid_t groups[kMaxOsGroups];
    int count = static_cast<int>(kMaxOsGroups);
    // The user's main group is passed in and so is part of the list. On overflow count comes back
    // as the number found, say 1500, and must be reset or the loop would read past the array.
    if (getgrouplist(userName, pwd.pw_gid, groups, &count) < 0) {
        // More than 1024 groups: the first 1024 are looked at.
        count = static_cast<int>(kMaxOsGroups);
    }
    for (int i = 0; i < count; i++) {
        struct group grp;
        struct group* gfound = nullptr;
        char gbuf[kOsLookupBufSize];
        rc = getgrgid_r(groups[i], &grp, gbuf, sizeof(gbuf), &gfound);
        if (gfound == nullptr) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "[OS GROUP] get os group failed, errno = %d", rc != 0 ? rc : errno);
            return COD_FALSE;
        }
        CodText name = {grp.gr_name, static_cast<CodUint32>(strlen(grp.gr_name)), 0};
        // Groups are matched by name rather than by id, with case significant and under the
        // caller's character set.
        if (codTextCompare(&name, group, CASE_SENS, charset) == 0) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}
