/*
 * oxi_memory_ex.h
 *    Extended memory pools and contexts: a thread-caching allocator over one large buffer, and
 *    per-thread contexts that keep every buffer they hand out on a list, free buffers one by one or
 *    all together when destroyed.
 *
 * A pool is shared by all its contexts; a context belongs to the thread of its handle, so mexAlloc
 * and mexFree must be called by that thread. The context record itself is a 4096-byte block of the
 * pool's area 0. Every buffer is charged to MEM_TAG_OTHERS of the pool's root quota group.
 */
#ifndef OXI_MEMORY_EX_H
#define OXI_MEMORY_EX_H

#include "oxi_types.h"
#include "collection/oxi_link_list.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "memory/tc_alloc/oxi_mem_thread_cache.h"

COD_EXTERN_C_BEGIN

#define MEX_POOL_NAME_SIZE 68
/* A pool buffer must be larger than this. */
#define MEX_POOL_MIN_SIZE ((CodUint64)16777216)
#define MEX_CONTEXT_SIZE 4096
#define MEX_BUFFER_HEAD 24
/* Buffer counts a context keeps before adding them to the pool while other threads use it. */
#define MEX_STAT_BATCH 256u
#define MEX_STAT_MIXED ((CodUintPtr)1)

typedef struct StMexPoolStat {
    CodUint32 createCtxTimes;
    CodUint32 destoryCtxTimes;
    CodUint32 allocMemTimes;
    CodUint32 freeMemTimes;
} MexPoolStat;

typedef struct StMexPool {
    MemBase base;
    /* While the live contexts are one thread's, buffers are counted in stat at once. While
     * contexts of several threads live, each keeps its counts and adds them every MEX_STAT_BATCH
     * calls, at its first call once its thread is alone again, and when it goes, with atomic
     * additions: threads then share no line at every call. Contexts are counted under the lock. */
    MexPoolStat stat;
    CodBool isAttached; /* the buffer belongs to the caller */
    CodChar name[MEX_POOL_NAME_SIZE];
    SpinLock contextsLock;
    LinkListNode contexts;     /* the live contexts */
    CodUintPtr statThread;     /* the one thread of the live contexts; MEX_STAT_MIXED for several */
} MexPool;

typedef struct StMexContext {
    MemHandle handle;
    LinkListNode buffers; /* newest first */
    CodUint64 bufferCount;
    CodUint64 holdBytes; /* usable bytes of all buffers */
    CodUint64 usedBytes; /* bytes requested, heads included */
    MexPool* pool;
    /* The buffers' charges: a child of the pool's group, drawing from it in steps and merged into
     * it when the context goes, so that most allocations touch no counter of other threads. */
    MemTagQuotaGroup quotaGroup;
    LinkListNode poolNode; /* on the pool's contexts */
    CodUintPtr thread;     /* the creating thread, as the pool's statThread names it */
    CodUint32 allocTimes;  /* buffer counts not yet added to the pool */
    CodUint32 freeTimes;
    /* thread while allocTimes and freeTimes are 0, else 0: the pool's statThread equals it exactly
     * when a buffer is counted in the pool at once, so that the common case compares once. */
    CodUintPtr atOnceThread;
} MexContext;

/* Head in front of every buffer handed out; the caller's pointer is the head + 24. */
typedef struct StMexBuffer {
    LinkListNode list;
    CodUint64 size; /* with the head, rounded up to 8 */
} MexBuffer;

/* What gMexAlloc's callbacks take as owner: the allocator record followed by its context. */
typedef struct StMexMemAllocator {
    CodMemAlloc alloc;
    MexContext* context;
} MexMemAllocator;

/* A pool over a new system buffer of size bytes; 46 when too small, 114 for a bad block size. */
OXI_EXPORT CodResult mexPoolCreate(MexPool* pool, CodUint64 size, CodUint32 blockSize, const CodChar* name);
/* Builds the pool inside the caller's buffer (the caller sets isAttached and the name); 114 or attach errors. */
OXI_EXPORT CodResult mexPoolAttach(MexPool* pool, CodChar* buf, CodUint64 size, CodUint32 blockSize,
                                   const CodChar* name);
/* Releases what the pool took; the buffer too unless it is attached. Its contexts must be gone. */
OXI_EXPORT void mexPoolDestroy(MexPool* pool);
/* A context of the calling thread; error 103 when no record can be had. */
OXI_EXPORT CodResult mexContextCreate(MexPool* pool, MexContext** ctx);
/* Frees every buffer still held, the handle and the record; null ignored. */
OXI_EXPORT void mexContextDestroy(MexContext* ctx);
/* size bytes aligned to 8 (null for 0); error 103 after a forced decay did not help. */
OXI_EXPORT CodResult mexAlloc(MexContext* ctx, CodUint32 size, CodChar** buf);
/* Gives one buffer back; null ignored, a buffer not held by a context ends the process. */
OXI_EXPORT void mexFree(MexContext* ctx, CodChar* buf);
/* The constant allocator whose owner is a MexMemAllocator. */
OXI_EXPORT CodMemAlloc* codMemGetMexAlloc(void);
OXI_EXPORT CodResult MexMemAlloc(CodPointer owner, CodUint32 size, CodPointer* out);
OXI_EXPORT void MexMemFree(CodPointer owner, CodPointer ptr);

COD_EXTERN_C_END

#endif /* OXI_MEMORY_EX_H */
