/*
 * oxi_memory_ex.cpp
 *    Extended memory pools and contexts over the thread-caching allocator.
 */
#include "memory/oxi_memory_ex.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "utils/oxi_safec.h"

namespace {

static_assert(sizeof(MexBuffer) == MEX_BUFFER_HEAD, "buffer head");
static_assert(sizeof(MexContext) <= MEX_CONTEXT_SIZE, "the context record fits its block");

constexpr CodUint64 kPoolPageSize = 4096;
constexpr CodUint32 kBlockSizeUnit = 8192;

/* Counters of the pool are plain by design; the relaxed pair keeps racing contexts well defined. */
inline void countStat(CodUint32* counter)
{
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

CodResult raiseNoBlock(const MexPool* pool)
{
    COD_RAISE(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in %s", pool->name);
    return -1;
}

/* Unspent quota a context keeps after a free; above it goes back to the pool at once. */
constexpr CodInt64 kKeptQuota = 4 * MEM_TAG_QUOTA_STEP;

/* One charged allocation through the handle; null leaves nothing charged. */
CodChar* chargedAlloc(MexContext* ctx, CodUint64 need, CodUint64 charge)
{
    MemTagQuotaGroup* group = &ctx->quotaGroup;
    if (!mTagAllocMem(group, MEM_TAG_OTHERS, static_cast<CodInt64>(charge))) {
        return nullptr;
    }
    CodChar* p = mtCacheAlloc(&ctx->handle, need);
    if (p == nullptr) {
        mTagFreeMem(group, MEM_TAG_OTHERS, static_cast<CodInt64>(charge));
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
    mTagFreeMem(&ctx->quotaGroup, MEM_TAG_OTHERS, static_cast<CodInt64>(size));
    if (ctx->quotaGroup.quotas[MEM_TAG_OTHERS].quota > kKeptQuota) {
        mTagFlushQuota(&ctx->quotaGroup, MEM_TAG_OTHERS);
    }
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
    if (codSysAllocAligned(size, &buf, static_cast<CodUint32>(kPoolPageSize)) != 0) {
        guardErrorCode();
        return -1;
    }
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
    countStat(&pool->stat.createCtxTimes);
    *ctx = c;
    return 0;
}

void mexContextDestroy(MexContext* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    MexPool* pool = ctx->pool;
    countStat(&pool->stat.destoryCtxTimes);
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
    MexPool* pool = ctx->pool;
    if (id >= MEM_SIZE_ID_NONE) {
        return raiseNoBlock(pool);
    }
    CodUint64 charge = mSizeFromId(id);
    CodChar* p = chargedAlloc(ctx, need, charge);
    if (COD_UNLIKELY(p == nullptr)) {
        mDecayForce(&pool->base);
        p = chargedAlloc(ctx, need, charge);
        if (p == nullptr) {
            return raiseNoBlock(pool);
        }
    }
    auto* head = reinterpret_cast<MexBuffer*>(p);
    head->size = need;
    linkListAddHead(&ctx->buffers, &head->list);
    ctx->bufferCount++;
    ctx->holdBytes += mBaseAllocSize(&pool->base, p);
    ctx->usedBytes += need;
    countStat(&pool->stat.allocMemTimes);
    *buf = p + MEX_BUFFER_HEAD;
    return 0;
}

void mexFree(MexContext* ctx, CodChar* buf)
{
    if (buf == nullptr) {
        return;
    }
    countStat(&ctx->pool->stat.freeMemTimes);
    auto* head = reinterpret_cast<MexBuffer*>(buf - MEX_BUFFER_HEAD);
    // A freed head carries the list's poison marks: freeing it again would unlink wild pointers.
    COD_FATAL_ASSERT(head->list.prev != LINK_LIST_POISON_PREV && head->list.next != LINK_LIST_POISON_NEXT &&
                         head->list.prev->next == &head->list && head->list.next->prev == &head->list,
                     "mexFree of a buffer the context does not hold");
    mexFreeBuffer(ctx, head);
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
