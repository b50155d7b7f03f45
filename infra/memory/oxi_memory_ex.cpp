/*
 * oxi_memory_ex.cpp
 *    Extended memory pools and contexts over the thread-caching allocator.
 */
#include "memory/oxi_memory_ex.h"

#include <sys/mman.h>

#include <cstring>

#include "error/oxi_error_base.h"
#include "utils/oxi_safec.h"

namespace {

static_assert(sizeof(MexBuffer) == MEX_BUFFER_HEAD, "buffer head");
static_assert(sizeof(MexContext) <= MEX_CONTEXT_SIZE, "the context record fits its block");

constexpr CodUint64 kPoolPageSize = 4096;
// The eden is carved into runs of this size; its buffer starts on one so each run can sit in one
// transparent huge page.
constexpr CodUint64 kEdenAlign = MEM_RUN_SIZE;
constexpr CodUint32 kBlockSizeUnit = 8192;

/* Counters of the pool are plain by design; the relaxed pair keeps racing contexts well defined. */
inline void countStat(CodUint32* counter)
{
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

/* An address of the calling thread's own: never 0 or MEX_STAT_MIXED. */
CodUintPtr callingThread()
{
    static thread_local char token;
    return reinterpret_cast<CodUintPtr>(&token);
}

void publishCounts(MexContext* ctx)
{
    MexPoolStat* stat = &ctx->pool->stat;
    __atomic_fetch_add(&stat->allocMemTimes, ctx->allocTimes, __ATOMIC_RELAXED);
    __atomic_fetch_add(&stat->freeMemTimes, ctx->freeTimes, __ATOMIC_RELAXED);
    ctx->allocTimes = 0;
    ctx->freeTimes = 0;
    ctx->atOnceThread = ctx->thread;
}

inline MexContext* contextOfNode(LinkListNode* node)
{
    return reinterpret_cast<MexContext*>(reinterpret_cast<CodChar*>(node) - offsetof(MexContext, poolNode));
}

/* The thread of every live context, or MEX_STAT_MIXED; the caller holds contextsLock. */
CodUintPtr contextsThread(MexPool* pool)
{
    CodUintPtr thread = 0;
    for (LinkListNode* n = pool->contexts.next; n != &pool->contexts; n = n->next) {
        CodUintPtr t = contextOfNode(n)->thread;
        if (thread != 0 && t != thread) {
            return MEX_STAT_MIXED;
        }
        thread = t;
    }
    return thread;
}

/* One more buffer: in the pool at once, or in the context for now while threads share the pool,
 * so that they do not all write one line at every call. */
inline void countBuffer(MexContext* ctx, CodUint32* poolCounter, CodUint32* pending)
{
    if (COD_LIKELY(__atomic_load_n(&ctx->pool->statThread, __ATOMIC_RELAXED) == ctx->thread)) {
        if (COD_UNLIKELY((ctx->allocTimes | ctx->freeTimes) != 0)) {
            publishCounts(ctx);
        }
        ctx->atOnceThread = ctx->thread;
        countStat(poolCounter);
        return;
    }
    ctx->atOnceThread = 0;
    if (++*pending >= MEX_STAT_BATCH) {
        publishCounts(ctx);
    }
}

CodResult raiseNoBlock(const MexPool* pool)
{
    COD_RAISE(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in %s", pool->name);
    return -1;
}

/* Unspent quota a context keeps after a free; above it goes back to the pool at once. */
constexpr CodInt64 kKeptQuota = 4 * MEM_TAG_QUOTA_STEP;

/* One charged allocation through the handle; null leaves nothing charged. */
inline CodChar* chargedAlloc(MexContext* ctx, CodUint64 need, CodUint32 id, CodUint64 charge)
{
    MemTagQuotaGroup* group = &ctx->quotaGroup;
    if (!mTagAllocMemInline(group, MEM_TAG_OTHERS, static_cast<CodInt64>(charge))) {
        return nullptr;
    }
    CodChar* p = id < MEM_CACHE_BIN_COUNT ? mtCacheAllocSmall(&ctx->handle, id) : mtCacheAlloc(&ctx->handle, need);
    if (p == nullptr) {
        mTagFreeMemInline(group, MEM_TAG_OTHERS, static_cast<CodInt64>(charge));
        // As after a free: a context that got nothing must not keep what it drew for the request,
        // which other contexts under a tight pool quota would then be refused.
        if (group->quotas[MEM_TAG_OTHERS].quota > kKeptQuota) {
            mTagFlushQuota(group, MEM_TAG_OTHERS);
        }
    }
    return p;
}

void mexFreeBuffer(MexContext* ctx, MexBuffer* head)
{
    linkListRemoveNode(&head->list);
    ctx->bufferCount--;
    ctx->usedBytes -= head->size;
    // The usable size, as it was added to holdBytes and charged to the tag.
    CodUint64 size = mtCacheFree(&ctx->handle, reinterpret_cast<CodChar*>(head));
    ctx->holdBytes -= size;
    mTagFreeMemInline(&ctx->quotaGroup, MEM_TAG_OTHERS, static_cast<CodInt64>(size));
    if (ctx->quotaGroup.quotas[MEM_TAG_OTHERS].quota > kKeptQuota) {
        mTagFlushQuota(&ctx->quotaGroup, MEM_TAG_OTHERS);
    }
}

/* Links a new block into the context; the caller counts it and hands out the room after its head. */
inline void linkBuffer(MexContext* ctx, CodChar* p, CodUint64 need, CodUint64 usable)
{
    auto* head = reinterpret_cast<MexBuffer*>(p);
    head->size = need;
    linkListAddHead(&ctx->buffers, &head->list);
    ctx->bufferCount++;
    ctx->holdBytes += usable;
    ctx->usedBytes += need;
}

/* Links a new block into the context, counts it and hands out the room after its head. */
inline void addBuffer(MexContext* ctx, CodChar* p, CodUint64 need, CodUint64 usable, CodChar** buf)
{
    linkBuffer(ctx, p, need, usable);
    countBuffer(ctx, &ctx->pool->stat.allocMemTimes, &ctx->allocTimes);
    *buf = p + MEX_BUFFER_HEAD;
}

/* The one retry a refused charge or allocation gets, after a forced decay of the whole pool. */
__attribute__((noinline)) CodResult allocAfterDecay(MexContext* ctx, CodUint64 need, CodUint32 id, CodChar** buf)
{
    MexPool* pool = ctx->pool;
    mDecayForce(&pool->base);
    CodUint64 charge = mSizeFromId(id);
    CodChar* p = chargedAlloc(ctx, need, id, charge);
    if (p == nullptr) {
        return raiseNoBlock(pool);
    }
    addBuffer(ctx, p, need, mBaseAllocSize(&pool->base, p), buf);
    return 0;
}

/* Classes above the slab classes, and sizes beyond every class. */
__attribute__((noinline)) CodResult allocBig(MexContext* ctx, CodUint64 need, CodUint32 id, CodChar** buf)
{
    MexPool* pool = ctx->pool;
    if (id >= MEM_SIZE_ID_NONE) {
        return raiseNoBlock(pool);
    }
    CodChar* p = chargedAlloc(ctx, need, id, mSizeFromId(id));
    if (p == nullptr) {
        return allocAfterDecay(ctx, need, id, buf);
    }
    addBuffer(ctx, p, need, mBaseAllocSize(&pool->base, p), buf);
    return 0;
}

/* The counter that takes one more buffer when that calls nothing, or null (countBuffer's case): the
 * pool's at once while its contexts are this thread's and the context holds no counts of its own,
 * else the context's below its batch. The pool's thread is read once, as countBuffer reads it. */
inline CodUint32* quickCounter(MexContext* ctx, CodUint32* poolCounter, CodUint32* pending)
{
    CodUintPtr thread = __atomic_load_n(&ctx->pool->statThread, __ATOMIC_RELAXED);
    if (COD_LIKELY(thread == ctx->atOnceThread)) {
        return poolCounter;
    }
    if (thread != ctx->thread && *pending + 1 < MEX_STAT_BATCH) {
        ctx->atOnceThread = 0;
        return pending;
    }
    return nullptr;
}

/* A count and a byte total that lie side by side, moved by one load and one store: the common
 * allocation and free update three such pairs, and their stores are what bounds them. */
typedef CodUint64 CountPair __attribute__((vector_size(16)));

inline void addPair(CodUint64* count, CountPair by)
{
    CountPair v;
    std::memcpy(&v, count, sizeof(v));
    v += by;
    std::memcpy(count, &v, sizeof(v));
}

inline void subPair(CodUint64* count, CountPair by)
{
    CountPair v;
    std::memcpy(&v, count, sizeof(v));
    v -= by;
    std::memcpy(count, &v, sizeof(v));
}

static_assert(offsetof(MexContext, holdBytes) == offsetof(MexContext, bufferCount) + 8, "count pair");
static_assert(offsetof(MemHandleStats, totalAllocSize) == offsetof(MemHandleStats, totalAllocTimes) + 8, "count pair");
static_assert(offsetof(MemHandleStats, totalFreeSize) == offsetof(MemHandleStats, totalFreeTimes) + 8, "count pair");
static_assert(offsetof(MemTagQuota, totalAllocSize) == offsetof(MemTagQuota, totalAllocTimes) + 8, "count pair");
static_assert(offsetof(MemTagQuota, totalFreeSize) == offsetof(MemTagQuota, totalFreeTimes) + 8, "count pair");

/* A freed head carries the list's poison marks: freeing it again would unlink wild pointers. */
inline void assertHeld(const MexBuffer* head)
{
    COD_FATAL_ASSERT(head->list.prev != LINK_LIST_POISON_PREV && head->list.next != LINK_LIST_POISON_NEXT &&
                         head->list.prev->next == &head->list && head->list.next->prev == &head->list,
                     "mexFree of a buffer the context does not hold");
}

/* Every allocation that mexAlloc's common case does not serve, with the same effects. */
__attribute__((noinline)) CodResult allocGeneral(MexContext* ctx, CodUint64 need, CodUint32 id, CodChar** buf)
{
    if (COD_UNLIKELY(id >= MEM_BIN_COUNT)) {
        return allocBig(ctx, need, id, buf);
    }
    CodUint64 charge = mSizeFromId(id);
    CodChar* p = chargedAlloc(ctx, need, id, charge);
    if (COD_UNLIKELY(p == nullptr)) {
        return allocAfterDecay(ctx, need, id, buf);
    }
    addBuffer(ctx, p, need, charge, buf);
    return 0;
}

/* Every free that mexFree's common case does not serve, of a head already found held. */
__attribute__((noinline)) void freeGeneral(MexContext* ctx, MexBuffer* head)
{
    countBuffer(ctx, &ctx->pool->stat.freeMemTimes, &ctx->freeTimes);
    mexFreeBuffer(ctx, head);
}

const CodMemAlloc gMexAlloc = {MexMemAlloc, nullptr, MexMemFree};

}  // namespace

CodResult mexPoolCreate(MexPool* pool, CodUint64 size, CodUint32 blockSize, const CodChar* name)
{
    CodUint64 block = (static_cast<CodUint64>(blockSize) + kPoolPageSize - 1) / kPoolPageSize * kPoolPageSize;
    if (block != 0) {
        size = (size + block - 1) / block * block;
    }
    std::memset(pool, 0, sizeof(*pool));
    // 16 MiB itself is too small as well: the smallest pool passes that by at least one page.
    if (size <= MEX_POOL_MIN_SIZE) {
        COD_RAISE(ERR_CMM_BUFFER_SIZE_TOO_SMALL, "the %s buffer size is too small", name);
        return -1;
    }
    CodPointer buf = nullptr;
    if (codSysAllocAligned(size, &buf, static_cast<CodUint32>(kEdenAlign)) != 0) {
        guardErrorCode();
        return -1;
    }
    // The eden is handed out in runs of a huge page's size and gives nothing back while the pool
    // lives, so huge pages hold little it would not hold anyway. On small pages, first touching a
    // large pool took one fault per 4 KiB, which where faults are dear cost more than the work
    // that touched it. The advice is only advice: where the kernel declines it, small pages serve.
    (void)madvise(buf, size, MADV_HUGEPAGE);
    if (block > UINT32_MAX ||
        mexPoolAttach(pool, static_cast<CodChar*>(buf), size, static_cast<CodUint32>(block), name) != 0) {
        if (block > UINT32_MAX) {
            COD_RAISE(ERR_CMM_BLOCK_SIZE_ILLEGAL, "illegal block size for %s", name);
        }
        codSysFree(buf);
        return -1;
    }
    if (codStrCopy(name, pool->name, MEX_POOL_NAME_SIZE) != 0) {
        mBaseDetach(&pool->base);
        codSysFree(buf);
        return -1;
    }
    return 0;
}

CodResult mexPoolAttach(MexPool* pool, CodChar* buf, CodUint64 size, CodUint32 blockSize, const CodChar* name)
{
    if (blockSize == 0 || blockSize % kBlockSizeUnit != 0) {
        COD_RAISE(ERR_CMM_BLOCK_SIZE_ILLEGAL, "illegal block size for %s", name);
        return -1;
    }
    if (mBaseAttach(&pool->base, buf, size) != 0) {
        guardErrorCode();
        return -1;
    }
    pool->contextsLock = 0;
    initLinkList(&pool->contexts);
    pool->statThread = 0;
    return 0;
}

void mexPoolDestroy(MexPool* pool)
{
    CodChar* eden = pool->base.eden.buf;
    // The record region and the areas came from the system allocator at attach, whoever owns the buffer.
    mBaseDetach(&pool->base);
    if (!pool->isAttached) {
        codSysFree(eden);
    }
    pool->base.eden.buf = nullptr;
}

CodResult mexContextCreate(MexPool* pool, MexContext** ctx)
{
    MemTagQuotaGroup* group = &pool->base.quotaGroup;
    CodInt64 charge = static_cast<CodInt64>(mSizeFromId(mSize2Id(MEX_CONTEXT_SIZE)));
    if (!mTagAllocMem(group, MEM_TAG_OTHERS, charge)) {
        return raiseNoBlock(pool);
    }
    CodChar* block = mBase0Alloc(&pool->base, MEX_CONTEXT_SIZE);
    if (block == nullptr) {
        mTagFreeMem(group, MEM_TAG_OTHERS, charge);
        return raiseNoBlock(pool);
    }
    std::memset(block, 0, MEX_CONTEXT_SIZE);
    auto* c = reinterpret_cast<MexContext*>(block);
    mHandleInit(&c->handle, &pool->base);
    c->pool = pool;
    c->quotaGroup.parent = group;
    for (MemTagQuota& q : c->quotaGroup.quotas) {
        q.limit = MEM_TAG_UNLIMITED;
    }
    initLinkList(&c->buffers);
    c->thread = callingThread();
    c->atOnceThread = c->thread;
    spinLock(&pool->contextsLock, SPINLOCK_MEX_STATS);
    CodUintPtr thread = isLinkListEmpty(&pool->contexts) || pool->statThread == c->thread ? c->thread : MEX_STAT_MIXED;
    linkListAddTail(&pool->contexts, &c->poolNode);
    __atomic_store_n(&pool->statThread, thread, __ATOMIC_RELAXED);
    countStat(&pool->stat.createCtxTimes);
    spinUnlock(&pool->contextsLock);
    *ctx = c;
    return 0;
}

void mexContextDestroy(MexContext* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    MexPool* pool = ctx->pool;
    publishCounts(ctx);
    spinLock(&pool->contextsLock, SPINLOCK_MEX_STATS);
    countStat(&pool->stat.destoryCtxTimes);
    linkListRemoveNode(&ctx->poolNode);
    if (pool->statThread == MEX_STAT_MIXED) {
        // The others may all be one thread's now: its contexts count at once from their next call.
        __atomic_store_n(&pool->statThread, contextsThread(pool), __ATOMIC_RELAXED);
    }
    spinUnlock(&pool->contextsLock);
    while (!isLinkListEmpty(&ctx->buffers)) {
        mexFreeBuffer(ctx, reinterpret_cast<MexBuffer*>(ctx->buffers.next));
    }
    mTagMerge(&ctx->quotaGroup);
    mHandleDestroy(&ctx->handle);
    CodUint64 size = mBaseAllocSize(&pool->base, ctx);
    mBase0Free(&pool->base, reinterpret_cast<CodChar*>(ctx));
    mTagFreeMem(&pool->base.quotaGroup, MEM_TAG_OTHERS, static_cast<CodInt64>(size));
}

CodResult mexAlloc(MexContext* ctx, CodUint32 size, CodChar** buf)
{
    if (size == 0) {
        *buf = nullptr;
        return 0;
    }
    // 64-bit: a size near 4 GiB must not wrap into a small block.
    CodUint64 need = (static_cast<CodUint64>(size) + MEX_BUFFER_HEAD + 7) & ~static_cast<CodUint64>(7);
    CodUint32 id = mSize2Id(need);
    if (COD_LIKELY(id < MEM_BIN_COUNT)) {
        // A slab class's block is exactly the class size.
        CodUint64 charge = mSizeFromId(id);
        MemTagQuota* q = &ctx->quotaGroup.quotas[MEM_TAG_OTHERS];
        MemCacheBin* bin = &ctx->handle.tCache.cacheBins[id];
        CodChar** top = bin->stackHead;
        CodUint32* counter;
        // A context's group always has the pool's as its parent (mTagAllocMemInline's common case).
        // A cache not made ready yet has every bin zeroed, at its low-water mark.
        if (COD_LIKELY(q->quota >= static_cast<CodInt64>(charge) && mtCacheLowBits(top) != bin->lowWaterLowBits &&
                       (counter = quickCounter(ctx, &ctx->pool->stat.allocMemTimes, &ctx->allocTimes)) != nullptr)) {
            // The handle's counts, linkBuffer and mTagChildCharge, a pair at a time.
            const CountPair one = {1, charge};
            CodChar* p = *top;
            mtCacheBinSetHead(bin, top + 1);
            bin->stats.requestTimes++;
            addPair(&ctx->handle.stats.totalAllocTimes, one);
            auto* head = reinterpret_cast<MexBuffer*>(p);
            head->size = need;
            linkListAddHead(&ctx->buffers, &head->list);
            addPair(&ctx->bufferCount, one);
            ctx->usedBytes += need;
            addPair(&q->totalAllocTimes, one);
            q->quota -= static_cast<CodInt64>(charge);
            countStat(counter);
            *buf = p + MEX_BUFFER_HEAD;
            return 0;
        }
    }
    return allocGeneral(ctx, need, id, buf);
}

void mexFree(MexContext* ctx, CodChar* buf)
{
    if (buf == nullptr) {
        return;
    }
    auto* head = reinterpret_cast<MexBuffer*>(buf - MEX_BUFFER_HEAD);
    assertHeld(head);
    MemHandle* handle = &ctx->handle;
    // Every buffer took the class of its head's size (mexAlloc), and a slab class's block is that
    // class: the extent map would say the same, a chain of loads later.
    CodUint32 sizeId = mSize2Id(head->size);
    CodUint32* counter;
    // A cache not made ready yet has every bin zeroed, at its full mark (below).
    if (COD_LIKELY(sizeId < MEM_BIN_COUNT &&
                   (counter = quickCounter(ctx, &ctx->pool->stat.freeMemTimes, &ctx->freeTimes)) != nullptr)) {
        MemCacheBin* bin = &handle->tCache.cacheBins[sizeId];
        CodUint64 size = mSizeFromId(sizeId);
        MemTagQuota* q = &ctx->quotaGroup.quotas[MEM_TAG_OTHERS];
        MemTicker* ticker = &handle->tCache.gcTicker;
        if (COD_LIKELY(mtCacheLowBits(bin->stackHead) != bin->fullLowBits && ticker->tick < ticker->circle &&
                       q->quota + static_cast<CodInt64>(size) <= kKeptQuota)) {
            // mexFreeBuffer's counts and mTagChildGive, a pair at a time.
            const CountPair one = {1, size};
            countStat(counter);
            linkListRemoveNode(&head->list);
            addPair(&handle->stats.totalFreeTimes, one);
            subPair(&ctx->bufferCount, one);
            ctx->usedBytes -= head->size;
            COD_FATAL_ASSERT(*bin->stackHead != reinterpret_cast<CodChar*>(head) ||
                                 mtCacheLowBits(bin->stackHead) == bin->emptyLowBits,
                             "double free of a cached block");
            bin->stackHead[-1] = reinterpret_cast<CodChar*>(head);
            mtCacheBinSetHead(bin, bin->stackHead - 1);
            ticker->tick++;
            addPair(&q->totalFreeTimes, one);
            q->quota += static_cast<CodInt64>(size);
            return;
        }
    }
    freeGeneral(ctx, head);
}

CodMemAlloc* codMemGetMexAlloc(void)
{
    return const_cast<CodMemAlloc*>(&gMexAlloc);
}

CodResult MexMemAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    auto* rec = static_cast<MexMemAllocator*>(owner);
    CodChar* p = nullptr;
    if (mexAlloc(rec->context, size, &p) != 0) {
        return -1;
    }
    *out = p;
    return 0;
}

void MexMemFree(CodPointer owner, CodPointer ptr)
{
    mexFree(static_cast<MexMemAllocator*>(owner)->context, static_cast<CodChar*>(ptr));
}
