/*
 * oxi_memory.cpp
 *    Aligned heap buffers, huge-page buffers, memory pools, memory contexts and block texts.
 */
#include "memory/oxi_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collection/oxi_list.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_memory_internal.h"
#include "utils/oxi_safec.h"
#include "utils/oxi_timer.h"

namespace {

// Asks the kernel for an anonymous mapping on huge pages, faulted in at once through MAP_POPULATE.
// mmap reports failure as MAP_FAILED, which is not a null pointer, so it is turned into nullptr,
// the value allocLargePageMem tests for.
void* mapHugePages(size_t length)
{
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | MAP_POPULATE,
                   -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

CodLargePageMapper gLargePageMapper = mapHugePages;

// Shared exit for both refusals of allocLargePageMem: the caller's pointer is nulled before the
// error is raised, so a failed call leaves no stale address behind.
CodResult largePageFailure(CodChar** buf, size_t size)
{
    *buf = nullptr;
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "large pages memory");
    return -1;
}

}  // namespace

// Installs a mapper and returns the previous one, so a caller can restore it; nullptr selects
// mapHugePages again. Whatever mapper is set, freeLargePageMem releases the memory with munmap, so
// a mapper must return a region that munmap can remove with the length it was asked for.
CodLargePageMapper codSetLargePageMapper(CodLargePageMapper mapper)
{
    CodLargePageMapper old = gLargePageMapper;
    gLargePageMapper = mapper != nullptr ? mapper : mapHugePages;
    return old;
}

// The buffer comes from aligned_alloc and is released through freeAlign. On failure *buf is null,
// the error is raised, and the incident hook, when one is installed, receives the same message
// text.
CodResult mallocAlign(CodChar** buf, size_t size, CodUint32 alignSize, const CodChar* bufName)
{
    *buf = static_cast<CodChar*>(aligned_alloc(alignSize, size));
    if (*buf != nullptr) {
        return 0;
    }
    // Kept because raising the error and running the hook may change errno; it is put back before
    // returning, so the caller still sees the reason the allocation failed.
    int sysErr = errno;
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), bufName);
    const CodDiagHooks* hooks = codGetDiagHooks();
    if (hooks != nullptr && hooks->throwIncident != nullptr) {
        char message[512];
        snprintf(message, sizeof(message), "cannot allocate %ld bytes for %s", static_cast<long>(size), bufName);
        hooks->throwIncident(0, ERR_CMM_ALLOC_MEMORY, bufName, message);
    }
    errno = sysErr;
    return -1;
}

void freeAlign(CodPointer ptr)
{
    free(ptr);
}

// Maps whole large pages and places a LargePageCtrl directly below the address given to the
// caller. freeLargePageMem finds the mapping again through that record, so the caller must pass
// back exactly this address and must not write in front of it.
CodResult allocLargePageMem(CodChar** buf, size_t size)
{
    // A size near SIZE_MAX must be refused, not wrapped into a small mapping.
    if (size > SIZE_MAX - COD_LARGE_PAGE_HEAD - COD_LARGE_PAGE_SIZE) {
        return largePageFailure(buf, size);
    }
    // Rounds size plus head up to a multiple of the large page size. The mask works only while
    // that size is a power of two, and the check above keeps the sum from wrapping.
    size_t length = (size + COD_LARGE_PAGE_HEAD + COD_LARGE_PAGE_SIZE - 1) & ~(COD_LARGE_PAGE_SIZE - 1);
    void* map = gLargePageMapper(length);
    if (map == nullptr) {
        return largePageFailure(buf, size);
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(map);
    // Leaves room for the control record, then rounds up to the alignment. COD_LARGE_PAGE_HEAD
    // must cover this shift, or the last of the caller's bytes would lie beyond the mapping.
    uintptr_t user = (start + sizeof(LargePageCtrl) + COD_LARGE_PAGE_ALIGN - 1) & ~uintptr_t{COD_LARGE_PAGE_ALIGN - 1};
    auto* ctrl = reinterpret_cast<LargePageCtrl*>(user - sizeof(LargePageCtrl));
    ctrl->realBuf = map;
    // The rounded length is stored, not the requested size, because munmap on huge pages needs a
    // multiple of the page size.
    ctrl->realSize = length;
    *buf = reinterpret_cast<CodChar*>(user);
    return 0;
}

// Steps back to the control record below buf to learn the real start and length. Null is accepted
// and does nothing.
void freeLargePageMem(CodChar* buf)
{
    if (buf == nullptr) {
        return;
    }
    const auto* ctrl = reinterpret_cast<const LargePageCtrl*>(buf - sizeof(LargePageCtrl));
    munmap(ctrl->realBuf, ctrl->realSize);
}

/* ---- memory pools ---- */

namespace {

constexpr CodUint32 kBlockHead = sizeof(MpoolBlockCtrl);
constexpr CodUint32 kBufferHead = sizeof(MpoolBuffer);
// The offsets of blocks inside a buffer are built on these two sizes. With blockSize 1000 the
// stride is 1024, so the first block's head lies at byte 16 of the buffer, its data at byte 40,
// and the second head at byte 1040.
static_assert(kBlockHead == 24 && kBufferHead == 16, "block and buffer heads");

// Alert event and actions of the alert log.
constexpr CodInt32 kAlertMempoolExhausted = 8;
constexpr CodUint8 kAlertReport = 0;
constexpr CodUint8 kAlertClear = 1;
// An exhausted pool raises its alert at most once per 300 seconds.
constexpr CodDate kAlertIntervalUs = 300000000;
// A standing alert is cleared once this share (per cent) of the blocks is free again.
constexpr CodUint64 kAlertClearPercent = 30;

CodMpoolAlertHook gMpoolAlertHook = nullptr;
CodMpoolClock gMpoolClock = codNow;

/* The pool's lock, unless one thread owns the pool. */
class PoolLock {
public:
    // The isLockFree flag is read once, here. The destructor goes by the stored pointer, so lock
    // and unlock match even if the flag changes in between.
    explicit PoolLock(MemoryPool* pool) : pool_(pool->isLockFree ? nullptr : pool)
    {
        if (pool_ != nullptr) {
            spinLock(&pool_->lock, SPINLOCK_MPOOL);
        }
    }
    ~PoolLock()
    {
        if (pool_ != nullptr) {
            spinUnlock(&pool_->lock);
        }
    }
    // A copy would unlock the same lock a second time.
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    MemoryPool* pool_;
};

// Widened before adding, so a blockSize near 4 GiB does not wrap to a tiny stride.
inline CodUint64 blockStride(CodUint32 blockSize)
{
    return static_cast<CodUint64>(blockSize) + kBlockHead;
}

/* Whole blocks a data area of size bytes holds, limited to what the 32-bit count can still take. */
CodUint64 blocksThatFit(CodUint64 size, CodUint32 blockSize, CodUint32 blockCount)
{
    // Whole strides only: 10000 bytes with blockSize 1000 give 9 blocks of 1024, and the last 784
    // bytes stay unused.
    CodUint64 n = size / blockStride(blockSize);
    return std::min<CodUint64>(n, UINT32_MAX - blockCount);
}

CodResult raiseBlockSize(const MemoryPool* pool)
{
    COD_RAISE(ERR_CMM_BLOCK_SIZE_ILLEGAL, "illegal block size for %s", pool->name);
    return -1;
}

// The free count is polled without the lock, so every change to a list's count is an atomic store.
void setListCount(MpoolBlockCtrlList* list, CodUint32 count)
{
    __atomic_store_n(&list->count, count, __ATOMIC_RELAXED);
}

// Relaxed: the locked re-check decides.
inline bool enoughFree(const MemoryPool* pool, CodUint64 wanted)
{
    return __atomic_load_n(&pool->freeBlocks.count, __ATOMIC_RELAXED) >= wanted;
}

/* Takes a new buffer from the extend callback, or raises the exhaustion alert. */
CodResult mpoolTryExtend(MemoryPool* pool, MpoolBlockCtrl** block)
{
    {
        // Held across the extend callback, so the callback must not call anything that takes this
        // pool's lock. The early returns below release it through the destructor.
        PoolLock lock(pool);
        if (pool->extend != nullptr) {
            CodChar* buf = nullptr;
            CodUint64 size = 0;
            if (pool->extend(pool->owner, &buf, &size) != 0) {
                guardErrorCode();
                return -1;
            }
            if (buf == nullptr || size < kBufferHead) {
                return raiseBlockSize(pool);
            }
            auto* head = reinterpret_cast<MpoolBuffer*>(buf);
            head->next = pool->buffer;
            // Continues the numbering of the blocks already in the pool, modulo 256. With 300
            // blocks present the last code was 43, and the new buffer starts at 44.
            head->startId = pool->blockCount % 256;
            head->size = size;
            pool->buffer = head;  // linked even when it holds no block, so that destroy frees it
            // Zero either because the buffer is too small for one stride or because the 32-bit
            // block count is already at its maximum.
            CodUint64 n = blocksThatFit(size - kBufferHead, pool->blockSize, pool->blockCount);
            if (n == 0) {
                return raiseBlockSize(pool);
            }
            MpoolBlockCtrlList fresh;
            mpoolInitBlocks(pool, &fresh, static_cast<CodUint8>(head->startId), pool->blockSize, buf + kBufferHead,
                            n * blockStride(pool->blockSize));
            pool->blockCount += fresh.count;
            // The new blocks join the free list before one is taken from it, under the same lock,
            // so the requester is sure of a block. The reserve is not consulted here.
            mpoolConcatBlockList(&pool->freeBlocks, &fresh);
            *block = mpoolListRemoveHead(&pool->freeBlocks);
            pool->poolStats.extendTimes++;
            return 0;
        }
        // Without an extend callback the shortage is final. One alert stands until mpoolFree
        // clears it, and a new one needs the interval to have passed as well: after an alert at 0
        // s that is cleared at 100 s, exhaustion at 200 s stays quiet, while at 301 s it is
        // reported.
        if (!pool->alerted) {
            CodDate now = gMpoolClock();
            if (now - pool->alertTime > kAlertIntervalUs) {
                pool->alertTime = now;
                if (gMpoolAlertHook != nullptr) {
                    gMpoolAlertHook(kAlertMempoolExhausted, kAlertReport, 0, 0, "|%s memory pool is exhausted",
                                    pool->name);
                }
                // Set even when no hook is installed, so that the state follows the pool and not
                // the presence of a listener.
                pool->alerted = COD_TRUE;
            }
        }
    }
    // Raised after the inner scope has ended, so the pool's lock is already released.
    COD_RAISE(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in %s", pool->name);
    return -1;
}

/* Gives blocks back without statistics or alert check. */
void returnBlocks(MemoryPool* pool, MpoolBlockCtrlList* list)
{
    // Used by mctxTruncate, where the context lives on, so the return must not count as a
    // destroyed context.
    PoolLock lock(pool);
    mpoolConcatBlockList(&pool->freeBlocks, list);
}

}  // namespace

// Returns the previous hook so that it can be restored; nullptr switches reporting off. The hook
// is called with the pool's lock held unless the pool is lock-free, so it must not use that pool.
CodMpoolAlertHook codSetMpoolAlertHook(CodMpoolAlertHook hook)
{
    CodMpoolAlertHook old = gMpoolAlertHook;
    gMpoolAlertHook = hook;
    return old;
}

// Replaces the time source of the alert interval, for which a microsecond count is expected. Null
// goes back to codNow, so the pointer can be called without a test.
CodMpoolClock codSetMpoolClock(CodMpoolClock clock)
{
    CodMpoolClock old = gMpoolClock;
    gMpoolClock = clock != nullptr ? clock : codNow;
    return old;
}

// The list functions take no lock themselves. For a pool's free list the caller must hold the
// pool's lock.
void mpoolListAddHead(MpoolBlockCtrlList* list, MpoolBlockCtrl* block)
{
    block->next = list->head;
    list->head = block;
    // The first block of an empty list is its tail too; a later mpoolListAddTail or concat relies
    // on tail being set whenever head is.
    if (list->tail == nullptr) {
        list->tail = block;
    }
    setListCount(list, list->count + 1);
}

void mpoolListAddTail(MpoolBlockCtrlList* list, MpoolBlockCtrl* block)
{
    block->next = nullptr;
    if (list->tail == nullptr) {
        list->head = block;
    } else {
        list->tail->next = block;
    }
    list->tail = block;
    setListCount(list, list->count + 1);
}

// Returns nullptr for an empty list. The block comes back with its next link cleared, so it can be
// put on another list without dragging the old one along.
MpoolBlockCtrl* mpoolListRemoveHead(MpoolBlockCtrlList* list)
{
    MpoolBlockCtrl* block = list->head;
    if (block == nullptr) {
        return nullptr;
    }
    list->head = block->next;
    // Once the last block is gone the tail must go as well, or the next append would link behind a
    // block the list no longer owns.
    if (list->head == nullptr) {
        list->tail = nullptr;
    }
    setListCount(list, list->count - 1);
    block->next = nullptr;
    return block;
}

// Moves the whole of src behind dst in constant time and leaves src empty, so the blocks have one
// owner afterwards. An empty src changes nothing; its null tail must not reach dst.
void mpoolConcatBlockList(MpoolBlockCtrlList* dst, MpoolBlockCtrlList* src)
{
    if (src->head == nullptr) {
        return;
    }
    // The head of a context's list is its entry block; the mark must not survive into the free
    // list. Types of the blocks further back are left as they are and are set again when a context
    // takes them.
    src->head->type = MPOOL_BLOCK_NORMAL;
    if (dst->head == nullptr) {
        dst->head = src->head;
    } else {
        dst->tail->next = src->head;
    }
    dst->tail = src->tail;
    setListCount(dst, dst->count + src->count);
    *src = MpoolBlockCtrlList{nullptr, nullptr, 0};
}

// Carves data into blocks linked in address order and overwrites *list without looking at its old
// content. The pool itself is not changed unless list points into it: mpoolCreate and mpoolAttach
// pass its free list, while mpoolTryExtend fills a separate list and joins it later.
void mpoolInitBlocks(MemoryPool* pool, MpoolBlockCtrlList* list, CodUint8 startId, CodUint32 blockSize,
                     CodChar* data, CodUint64 size)
{
    CodUint64 stride = blockStride(blockSize);
    CodUint64 n = std::min<CodUint64>(size / stride, UINT32_MAX);
    *list = MpoolBlockCtrlList{nullptr, nullptr, 0};
    for (CodUint64 i = 0; i < n; i++) {
        auto* block = reinterpret_cast<MpoolBlockCtrl*>(data + i * stride);
        block->magicNum = MPOOL_BLOCK_MAGIC;
        block->type = MPOOL_BLOCK_NORMAL;
        block->pool = pool;
        // Wraps at 256 by the cast: startId 250 gives the eleventh block code 4.
        block->continuityCode = static_cast<CodUint8>(startId + i);
        block->next = i + 1 < n ? reinterpret_cast<MpoolBlockCtrl*>(data + (i + 1) * stride) : nullptr;
    }
    if (n > 0) {
        list->head = reinterpret_cast<MpoolBlockCtrl*>(data);
        list->tail = reinterpret_cast<MpoolBlockCtrl*>(data + (n - 1) * stride);
        list->count = static_cast<CodUint32>(n);
    }
}

// Builds a pool on one buffer of its own, allocated with codSysAlloc and freed by mpoolDestroy.
// Ten blocks of 1000 bytes take 10 x 1024 + 16 = 10256 bytes.
CodResult mpoolCreate(CodUint32 blockCount, CodUint32 blockSize, MemRsrcType memType, const CodChar* name,
                      MemoryPool* pool)
{
    // Wipes the whole record, so callbacks, the reserve, the owner and the lock mode have to be
    // set after this call, not before it.
    memset(static_cast<void*>(pool), 0, sizeof(*pool));
    if (blockCount == 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a memory pool needs one block");
        return -1;
    }
    // (blockSize + head) x blockCount + buffer head can pass 2^64 for absurd arguments: refuse, never wrap.
    CodUint64 bytes;
    if (__builtin_mul_overflow(blockStride(blockSize), static_cast<CodUint64>(blockCount), &bytes) ||
        __builtin_add_overflow(bytes, static_cast<CodUint64>(kBufferHead), &bytes) || bytes > SIZE_MAX) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "memory pool", -1L);
        return -1;
    }
    CodPointer mem;
    if (codSysAlloc(bytes, &mem) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* head = static_cast<MpoolBuffer*>(mem);
    head->next = nullptr;
    head->startId = 0;
    head->size = bytes;
    if (codStrCopy(name == nullptr ? "" : name, pool->name, MPOOL_NAME_SIZE) != 0) {
        // The buffer is not linked into the pool yet, so it has to be freed here; mpoolDestroy
        // would not find it.
        codSysFree(mem);
        return -1;
    }
    pool->buffer = head;
    pool->memType = memType;
    mpoolInitBlocks(pool, &pool->freeBlocks, 0, blockSize, static_cast<CodChar*>(mem) + kBufferHead,
                    bytes - kBufferHead);
    pool->blockCount = pool->freeBlocks.count;
    pool->blockSize = blockSize;
    return 0;
}

// Builds a pool on a buffer the caller supplies. Unlike mpoolCreate it does not zero the record:
// the name when it is left out, statistics, callbacks, reserve and lock mode keep what the caller
// put there, so the record must be prepared beforehand.
CodResult mpoolAttach(CodChar* buffer, CodUint64 size, CodUint32 blockSize, MemRsrcType memType,
                      const CodChar* name, CodPointer poolOwner, MemoryPool* pool)
{
    if (name != nullptr && strlen(name) < MPOOL_NAME_SIZE) {
        strcpy(pool->name, name);  // a longer name is left out without a word
    }
    // The size is checked before anything is written into the buffer; the data area must hold at
    // least one full stride after the buffer head.
    if (size < kBufferHead || blocksThatFit(size - kBufferHead, blockSize, 0) == 0) {
        return raiseBlockSize(pool);
    }
    auto* head = reinterpret_cast<MpoolBuffer*>(buffer);
    head->next = nullptr;
    head->startId = 0;
    head->size = size;
    pool->buffer = head;
    pool->memType = memType;
    pool->owner = poolOwner;
    mpoolInitBlocks(pool, &pool->freeBlocks, 0, blockSize, buffer + kBufferHead, size - kBufferHead);
    pool->blockCount = pool->freeBlocks.count;
    pool->blockSize = blockSize;
    return 0;
}

void mpoolDestroy(MemoryPool* pool)
{
    // Buffers are freed only for a pool without an owner; otherwise they belong to the owner. An
    // extend callback of an ownerless pool must therefore supply memory that codSysFree can
    // release.
    if (pool->owner == nullptr) {
        MpoolBuffer* buffer = pool->buffer;
        while (buffer != nullptr) {
            // Read first, because the link is stored inside the buffer about to be freed.
            MpoolBuffer* next = buffer->next;
            codSysFree(buffer);
            buffer = next;
        }
    }
    pool->buffer = nullptr;
}

// The callback runs from mpoolAllocBlock without the pool's lock being taken there. It hands
// blocks over through its list argument; the first goes to the requester and the others to the
// free list.
void mpoolRegisterRecycle(MemoryPool* pool, MpoolRecycle recycle)
{
    pool->recycle = recycle;
}

// With an extend callback set, a dry pool asks it for a buffer and does not raise the exhaustion
// alert. It receives pool->owner and runs under the pool's lock.
void mpoolRegisterExtend(MemoryPool* pool, MpoolExtend extend)
{
    pool->extend = extend;
}

// Hands the blocks on the free list back one by one to the MemAllocator that pool->owner must
// point to. This suits pools whose blocks were allocated singly, not blocks carved from a larger
// buffer. Blocks in use are not reached.
void mpoolBackAllocator(MemoryPool* pool)
{
    auto* allocator = static_cast<MemAllocator*>(pool->owner);
    MpoolBlockCtrl* block = pool->freeBlocks.head;
    while (block != nullptr) {
        // The link lives in the block's own head and is gone once the block is freed.
        MpoolBlockCtrl* next = block->next;
        allocator->free(allocator->owner, block);
        block = next;
    }
}

// Takes one block or returns false without raising an error. Callers that may not touch the
// reserve must leave rsvdBlocks free: with a reserve of 10 they need 11 free blocks, while a
// caller allowed to use it needs 1.
CodBool mpoolTryAllocBlock(MemoryPool* pool, MpoolBlockCtrl** block, CodBool canAllocRsvd, CodBool isCreate)
{
    CodUint32 rsvd = canAllocRsvd ? 0 : pool->rsvdBlocks;
    if (!enoughFree(pool, static_cast<CodUint64>(rsvd) + 1)) {
        return COD_FALSE;
    }
    PoolLock lock(pool);
    if (isCreate) {
        pool->poolStats.ctxCreateTimes++;
    }
    // Decides again under the lock, since another thread may have taken blocks after the unlocked
    // look.
    if (pool->freeBlocks.count <= rsvd) {
        return COD_FALSE;
    }
    *block = mpoolListRemoveHead(&pool->freeBlocks);
    pool->poolStats.ctxAllocTimes++;
    return COD_TRUE;
}

// Cuts expect blocks off the head of the free list as one chain, or takes none. With expect 3 and
// a reserve of 10, a caller without access to the reserve needs 13 free blocks. Zero blocks
// succeed at once with an empty list.
CodBool mpoolTryAllocBlocks(MemoryPool* pool, CodUint32 expect, MpoolBlockCtrlList* list, CodBool canAllocRsvd,
                            CodBool isCreate)
{
    *list = MpoolBlockCtrlList{nullptr, nullptr, 0};
    if (expect == 0) {
        return COD_TRUE;
    }
    CodUint64 wanted = static_cast<CodUint64>(expect) + (canAllocRsvd ? 0 : pool->rsvdBlocks);
    if (!enoughFree(pool, wanted)) {
        return COD_FALSE;
    }
    PoolLock lock(pool);
    if (isCreate) {
        pool->poolStats.ctxCreateTimes++;
    }
    if (pool->freeBlocks.count < wanted) {
        return COD_FALSE;
    }
    // Walks to the last block wanted, expect - 1 steps. The count test above guarantees that the
    // chain is long enough, so next is not null on the way.
    MpoolBlockCtrl* last = pool->freeBlocks.head;
    for (CodUint32 i = 1; i < expect; i++) {
        last = last->next;
    }
    list->head = pool->freeBlocks.head;
    list->tail = last;
    list->count = expect;
    pool->freeBlocks.head = last->next;
    if (pool->freeBlocks.head == nullptr) {
        pool->freeBlocks.tail = nullptr;
    }
    setListCount(&pool->freeBlocks, pool->freeBlocks.count - expect);
    last->next = nullptr;
    // Counted once per call, however many blocks were taken.
    pool->poolStats.ctxAllocTimes++;
    return COD_TRUE;
}

// Tries the sources from cheap to costly: the free list, the recycle callback, the free list
// again, then mpoolTryExtend, which raises the error if that fails too. Recycled and extended
// blocks are given out without regard to the reserve.
CodResult mpoolAllocBlock(MemoryPool* pool, MpoolBlockCtrl** block, CodBool canAllocRsvd, CodBool isCreate)
{
    if (mpoolTryAllocBlock(pool, block, canAllocRsvd, isCreate)) {
        return 0;
    }
    if (pool->recycle != nullptr) {
        MpoolBlockCtrlList got = {nullptr, nullptr, 0};
        pool->recycle(pool, &got);
        if (got.head != nullptr) {
            MpoolBlockCtrl* first = mpoolListRemoveHead(&got);
            first->type = MPOOL_BLOCK_NORMAL;
            if (got.head != nullptr) {
                // The surplus goes through mpoolFree, so a large recycle can also clear a standing
                // alert.
                mpoolFree(pool, &got);
            }
            *block = first;
            return 0;
        }
    }
    // Blocks may have reached the free list meanwhile. COD_FALSE is passed for isCreate so that
    // one creation is not counted a second time.
    if (mpoolTryAllocBlock(pool, block, canAllocRsvd, COD_FALSE)) {
        return 0;
    }
    return mpoolTryExtend(pool, block);
}

// Charges the resource before taking the block, so a consumer over its quota does not drain the
// pool. The charge is blockSize without the 24-byte head; whoever frees the block must give the
// same amount back. Without a resource nothing is metered.
CodResult mpoolAllocBlockWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MpoolBlockCtrl** block, CodBool canAllocRsvd,
                                  CodBool isCreate)
{
    if (rsrc == nullptr) {
        return mpoolAllocBlock(pool, block, canAllocRsvd, isCreate);
    }
    if (oxiMemRsrcAllocSpaQuota(rsrc, pool->memType, pool->blockSize) != 0) {
        guardErrorCode();
        return -1;
    }
    if (mpoolAllocBlock(pool, block, canAllocRsvd, isCreate) != 0) {
        // The charge was made for a block that did not come, so it is undone.
        oxiMemRsrcFreeSpaQuota(rsrc, pool->memType, pool->blockSize);
        return -1;
    }
    return 0;
}

CodBool mpoolTryAllocBlockWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MpoolBlockCtrl** block, CodBool canAllocRsvd,
                                   CodBool isCreate)
{
    if (rsrc == nullptr) {
        return mpoolTryAllocBlock(pool, block, canAllocRsvd, isCreate);
    }
    if (oxiMemRsrcAllocSpaQuota(rsrc, pool->memType, pool->blockSize) != 0) {
        // A refused quota raises an error, but a try function reports by its result alone, so the
        // error is dropped.
        codCleanCurError();
        return COD_FALSE;
    }
    if (!mpoolTryAllocBlock(pool, block, canAllocRsvd, isCreate)) {
        oxiMemRsrcFreeSpaQuota(rsrc, pool->memType, pool->blockSize);
        return COD_FALSE;
    }
    return COD_TRUE;
}

// Returns a chain of blocks, leaves list empty, and counts one destroyed context per call. A
// standing alert is cleared here: with 1000 blocks, 300 free make 30 per cent and clear it, while
// 299 are cut down to 29 and do not.
void mpoolFree(MemoryPool* pool, MpoolBlockCtrlList* list)
{
    PoolLock lock(pool);
    mpoolConcatBlockList(&pool->freeBlocks, list);
    // In 64 bits: the share must not wrap for pools of more than 42 million blocks.
    if (pool->alerted && pool->blockCount != 0 &&
        static_cast<CodUint64>(pool->freeBlocks.count) * 100 / pool->blockCount >= kAlertClearPercent) {
        if (gMpoolAlertHook != nullptr) {
            gMpoolAlertHook(kAlertMempoolExhausted, kAlertClear, 0, 0, "%s", "");
        }
        pool->alerted = COD_FALSE;
    }
    pool->poolStats.ctxDestroyTimes++;
}

// Appends a single block without touching statistics or alert. Blocks are taken from the head, so
// one returned here is reused after those already waiting.
void mpoolFreeBlock(MemoryPool* pool, MpoolBlockCtrl* block)
{
    PoolLock lock(pool);
    mpoolListAddTail(&pool->freeBlocks, block);
}

/* ---- memory contexts ---- */

namespace {

// Steps to the next multiple of 8: 13 becomes 16, and 8 stays 8.
constexpr CodUint32 roundUp8(CodUint32 n)
{
    return (n + 7u) & ~7u;
}

// The context record leads its first block; the first piece starts behind it.
constexpr CodUint32 kCtxRecordSize = roundUp8(sizeof(MemoryContext));

inline bool canTakeReserve(const MemoryContext* ctx)
{
    return (ctx->rsvdBlockFlags & MCTX_RSVD_CAN_ALLOC) != 0;
}

CodResult raiseUnexpectedSize(const MemoryPool* pool)
{
    COD_RAISE_IN("mctxAlloc", ERR_CMM_ALLOC_MCTX_MEM, "allocate unexpected size from memory pool, mem type %s",
                 oxiMemRsrcTypeName(pool->memType));
    return -1;
}

// Writes the context record into the data area of its own first block, so a context needs no
// separate memory and disappears with its blocks. The caller must have checked that the block
// holds kCtxRecordSize bytes.
MemoryContext* startContext(MemoryPool* pool, MemRsrc* rsrc, MpoolBlockCtrl* block, CodUint16 customCode,
                            CodBool canAllocRsvd)
{
    auto* ctx = reinterpret_cast<MemoryContext*>(mpoolBlockData(block));
    block->next = nullptr;
    block->customCode = customCode;
    block->type = MPOOL_BLOCK_ENTRY;
    ctx->pool = pool;
    ctx->memRsrc = rsrc;
    ctx->blocks = MpoolBlockCtrlList{block, block, 1};
    ctx->freeCtrl = nullptr;
    ctx->currCtrl = block;
    ctx->tail = block;
    ctx->wholeFrom = MCTX_NO_WHOLE;
    ctx->currPos = kCtxRecordSize;
    ctx->customCode = customCode;
    // Remembered so that blocks taken later follow the same rule about the reserve as the first
    // one.
    ctx->rsvdBlockFlags = canAllocRsvd ? MCTX_RSVD_CAN_ALLOC : 0;
    return ctx;
}

/* A check code that differs from context to context. */
CodUint16 generatedCode(MemoryPool* pool, const MpoolBlockCtrl* block)
{
    CodUint64 creates;
    {
        // The counter is updated by other threads under this lock, so it is read under it as well.
        PoolLock lock(pool);
        creates = pool->poolStats.ctxCreateTimes;
    }
    // Keeps the low 16 bits of the product. As 403 is odd, sums that differ in their low 16 bits
    // give different codes: 5 creations and a block at 4096 give 403 x 4101 = 1652703, which is
    // cut to 14303.
    return static_cast<CodUint16>(403u * (creates + reinterpret_cast<uintptr_t>(block)));
}

/* A spare block of the context, else a new one from the pool appended to blocks. */
CodResult takeBlock(MemoryContext* ctx, bool tryOnly, MpoolBlockCtrl** out)
{
    // Spare blocks are already in the context's list and already charged, so they are neither
    // appended nor charged again. The callers set the block's type and move ctx->tail.
    if (ctx->freeCtrl != nullptr) {
        *out = ctx->freeCtrl;
        ctx->freeCtrl = ctx->freeCtrl->next;
        return 0;
    }
    MpoolBlockCtrl* block;
    if (tryOnly) {
        if (!mpoolTryAllocBlockWithRsrc(ctx->pool, ctx->memRsrc, &block, canTakeReserve(ctx), COD_FALSE)) {
            return -1;
        }
    } else if (mpoolAllocBlockWithRsrc(ctx->pool, ctx->memRsrc, &block, canTakeReserve(ctx), COD_FALSE) != 0) {
        guardErrorCode();
        return -1;
    }
    block->customCode = ctx->customCode;
    mpoolListAddTail(&ctx->blocks, block);
    *out = block;
    return 0;
}

/* Moves carving to a fresh block. */
CodResult nextBlock(MemoryContext* ctx, bool tryOnly)
{
    MpoolBlockCtrl* block;
    if (takeBlock(ctx, tryOnly, &block) != 0) {
        return -1;
    }
    block->type = MPOOL_BLOCK_NORMAL;
    ctx->currCtrl = block;
    ctx->tail = block;
    ctx->currPos = 0;
    // The mark is a position within the block being carved, so it means nothing for the new one.
    ctx->wholeFrom = MCTX_NO_WHOLE;
    return 0;
}

}  // namespace

CodResult mctxCreate(MemoryPool* pool, MemoryContext** ctx)
{
    return mctxCreateWithRsrc(pool, nullptr, ctx);
}

CodResult mctxCreateWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MemoryContext** ctx)
{
    // Tested before a block is taken, so a refusal has nothing to undo. A block of exactly the
    // record's size passes; the first piece then goes to a second block.
    if (pool->blockSize < kCtxRecordSize) {
        return raiseUnexpectedSize(pool);
    }
    MpoolBlockCtrl* block;
    if (mpoolAllocBlockWithRsrc(pool, rsrc, &block, COD_FALSE, COD_TRUE) != 0) {
        guardErrorCode();
        return -1;
    }
    *ctx = startContext(pool, rsrc, block, generatedCode(pool, block), COD_FALSE);
    return 0;
}

// Differs from mctxCreateWithRsrc in taking the check code from the caller and in letting the
// context draw on the pool's reserve, for the first block and for later ones.
CodResult mctxCustomCreate(MemoryPool* pool, MemRsrc* rsrc, CodUint16 customCode, CodBool canAllocRsvd,
                           MemoryContext** ctx)
{
    if (pool->blockSize < kCtxRecordSize) {
        return raiseUnexpectedSize(pool);
    }
    MpoolBlockCtrl* block;
    if (mpoolAllocBlockWithRsrc(pool, rsrc, &block, canAllocRsvd, COD_TRUE) != 0) {
        guardErrorCode();
        return -1;
    }
    *ctx = startContext(pool, rsrc, block, customCode, canAllocRsvd);
    return 0;
}

CodBool mctxTryCreate(MemoryPool* pool, MemoryContext** ctx)
{
    return mctxTryCreateWithRsrc(pool, nullptr, ctx);
}

// Returns false without raising an error, even when the pool's blocks are too small for the
// record, and leaves *ctx untouched in that case.
CodBool mctxTryCreateWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MemoryContext** ctx)
{
    MpoolBlockCtrl* block;
    if (pool->blockSize < kCtxRecordSize || !mpoolTryAllocBlockWithRsrc(pool, rsrc, &block, COD_FALSE, COD_TRUE)) {
        return COD_FALSE;
    }
    *ctx = startContext(pool, rsrc, block, generatedCode(pool, block), COD_FALSE);
    return COD_TRUE;
}

CodBool mctxTryCustomCreate(MemoryPool* pool, MemRsrc* rsrc, CodUint16 customCode, CodBool canAllocRsvd,
                            MemoryContext** ctx)
{
    MpoolBlockCtrl* block;
    if (pool->blockSize < kCtxRecordSize ||
        !mpoolTryAllocBlockWithRsrc(pool, rsrc, &block, canAllocRsvd, COD_TRUE)) {
        return COD_FALSE;
    }
    *ctx = startContext(pool, rsrc, block, customCode, canAllocRsvd);
    return COD_TRUE;
}

// Pieces are rounded up to 8 bytes and carved one after another. With 1024-byte blocks and currPos
// 1000, a request for 20 becomes 24 and still fits, while 25 becomes 32 and opens a new block.
// Size 0 returns the current place without moving it. Pieces are not freed singly, but by
// mctxTruncate or mctxDestroy.
CodResult mctxAlloc(MemoryContext* ctx, CodUint32 size, CodChar** buf)
{
    CodUint32 blockSize = ctx->pool->blockSize;
    // Rounded in 64 bits: a size near 4 GiB must be refused, not wrapped to a small one.
    CodUint64 need = (static_cast<CodUint64>(size) + 7) & ~static_cast<CodUint64>(7);
    if (need > blockSize) {
        return raiseUnexpectedSize(ctx->pool);
    }
    // A request that fills a block gets one to itself, and carving goes on in the current block,
    // whose remainder is not lost. With 1024-byte blocks this covers sizes from 1017 to 1024.
    if (need == blockSize) {
        MpoolBlockCtrl* block;
        if (takeBlock(ctx, false, &block) != 0) {
            return -1;
        }
        block->type = MPOOL_BLOCK_WHOLE;
        // Only the first whole piece sets the mark, which is the lowest position at which one was
        // taken. A place below it is older than all those pieces, and mctxTruncate depends on
        // that.
        if (ctx->wholeFrom == MCTX_NO_WHOLE) {
            ctx->wholeFrom = ctx->currPos;
        }
        ctx->tail = block;
        *buf = mpoolBlockData(block);
        return 0;
    }
    if (ctx->currPos + need > blockSize && nextBlock(ctx, false) != 0) {
        return -1;
    }
    *buf = mpoolBlockData(ctx->currCtrl) + ctx->currPos;
    ctx->currPos += static_cast<CodUint32>(need);
    return 0;
}

// Fails without raising an error. A request for a whole block is not set apart as in mctxAlloc:
// unless the current block is still empty, carving moves to the new block, and the old remainder
// is left behind.
CodBool mctxTryAlloc(MemoryContext* ctx, CodUint32 size, CodChar** buf)
{
    CodUint32 blockSize = ctx->pool->blockSize;
    CodUint64 need = (static_cast<CodUint64>(size) + 7) & ~static_cast<CodUint64>(7);
    if (need > blockSize) {
        return COD_FALSE;
    }
    if (ctx->currPos + need > blockSize && nextBlock(ctx, true) != 0) {
        return COD_FALSE;
    }
    *buf = mpoolBlockData(ctx->currCtrl) + ctx->currPos;
    ctx->currPos += static_cast<CodUint32>(need);
    return COD_TRUE;
}

// Gives as much of the wish as the current block still holds, so callers must go by *size. With
// 1024-byte blocks and currPos 1000, a wish for 100 yields 24 bytes; a wish for 5 yields 8 where
// there is room.
CodResult mctxAllocMax(MemoryContext* ctx, CodUint32 expectedSize, CodUint32* size, CodChar** buf)
{
    CodUint32 blockSize = ctx->pool->blockSize;
    // Only a full block is replaced. This also keeps the subtraction below from wrapping.
    if (ctx->currPos >= blockSize && nextBlock(ctx, false) != 0) {
        return -1;
    }
    CodUint64 wanted = (static_cast<CodUint64>(expectedSize) + 7) & ~static_cast<CodUint64>(7);
    CodUint32 len = static_cast<CodUint32>(std::min<CodUint64>(wanted, blockSize - ctx->currPos));
    *buf = mpoolBlockData(ctx->currCtrl) + ctx->currPos;
    ctx->currPos += len;
    *size = len;
    return 0;
}

// Rolls the context back to buf: later blocks return to the pool, their quota is given back, and
// carving resumes at buf. Pieces handed out after buf must not be used any more. An address
// outside the context's blocks is ignored.
void mctxTruncate(MemoryContext* ctx, CodChar* buf)
{
    CodUint32 blockSize = ctx->pool->blockSize;
    MpoolBlockCtrl* found = nullptr;
    for (MpoolBlockCtrl* block = ctx->blocks.head; block != nullptr; block = block->next) {
        CodChar* data = mpoolBlockData(block);
        // The end address is included, since a piece may end exactly there. It cannot be mistaken
        // for the next block's data, because at least a 24-byte head lies between two data areas.
        if (buf >= data && buf <= data + blockSize) {
            found = block;
            break;
        }
    }
    if (found == nullptr) {
        return;  // not a place in this context: nothing is given back
    }
    // Whole-block pieces taken while `found` was carved lie right behind it, yet may be older than
    // buf: given back, a live piece would go to another context. Unless buf is known to be older
    // than all of them, they stay until the context goes.
    CodUint32 offset = static_cast<CodUint32>(buf - mpoolBlockData(found));
    MpoolBlockCtrl* last = found;
    CodUint32 wholeFrom = MCTX_NO_WHOLE;
    if (found->type == MPOOL_BLOCK_WHOLE) {
        found->type = MPOOL_BLOCK_NORMAL;  // carved from buf on from now
    } else if (found != ctx->currCtrl || offset >= ctx->wholeFrom) {
        while (last != ctx->tail && last->next != nullptr && last->next->type == MPOOL_BLOCK_WHOLE) {
            last = last->next;
        }
        // Kept pieces behind an earlier block: their age against its pieces is not known at all.
        wholeFrom = last == found ? MCTX_NO_WHOLE : (found == ctx->currCtrl ? ctx->wholeFrom : 0);
    }
    // What follows the kept blocks is gathered by walking it, because tail and count must be right
    // before the chain joins the pool's list.
    MpoolBlockCtrlList rest = {last->next, nullptr, 0};
    for (MpoolBlockCtrl* block = last->next; block != nullptr; block = block->next) {
        rest.tail = block;
        rest.count++;
    }
    // Saved now, because returning the chain resets rest to empty, and the count is still needed
    // for the context's list and the quota.
    CodUint32 returned = rest.count;
    if (rest.head != nullptr) {
        returnBlocks(ctx->pool, &rest);
    }
    last->next = nullptr;
    ctx->blocks.tail = last;
    ctx->blocks.count -= returned;
    ctx->freeCtrl = nullptr;  // spare blocks lay behind the tail: they went back too
    ctx->currCtrl = found;
    ctx->tail = last;
    ctx->wholeFrom = wholeFrom;
    CodUint64 pos = (static_cast<CodUint64>(buf - mpoolBlockData(found)) + 7) & ~static_cast<CodUint64>(7);
    if (found == ctx->blocks.head) {
        pos = std::max<CodUint64>(pos, kCtxRecordSize);  // never hand out the context record itself
    }
    // Rounding up can pass the end when blockSize is not a multiple of 8: in a block of 1020
    // bytes, offset 1018 becomes 1024 and is held to 1020, which counts as full.
    ctx->currPos = static_cast<CodUint32>(std::min<CodUint64>(pos, blockSize));
    if (ctx->memRsrc != nullptr && returned > 0) {
        oxiMemRsrcFreeSpaQuota(ctx->memRsrc, ctx->pool->memType, static_cast<CodUint64>(returned) * blockSize);
    }
}

// Returns the blocks as one chain, spare ones included, and then gives back blockSize for each.
// The context pointer is invalid afterwards, as are the pieces taken from it. Null is accepted.
void mctxDestroy(MemoryContext* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    // The record lives in the first block: copy what is needed before the blocks go back.
    MemoryPool* pool = ctx->pool;
    MemRsrc* rsrc = ctx->memRsrc;
    MpoolBlockCtrlList blocks = ctx->blocks;
    CodUint64 charged = static_cast<CodUint64>(blocks.count) * pool->blockSize;
    blocks.head->type = MPOOL_BLOCK_NORMAL;
    mpoolFree(pool, &blocks);
    if (rsrc != nullptr) {
        oxiMemRsrcFreeSpaQuota(rsrc, pool->memType, charged);
    }
}

// The copy lives as long as its place in the context and gets no terminating zero. A text longer
// than one block is refused by mctxAlloc; codBlockTextCopyFromText handles those.
CodResult mctxCopyText(MemoryContext* ctx, const CodText* src, CodText* dst)
{
    CodChar* copy;
    if (mctxAlloc(ctx, src->len, &copy) != 0) {
        guardErrorCode();
        return -1;
    }
    // An empty text may carry a null pointer, which must not reach memcpy.
    if (src->len > 0) {
        memcpy(copy, src->str, src->len);
    }
    dst->str = copy;
    dst->len = src->len;
    return 0;
}

/* ---- block texts ---- */

namespace {

/*
 * Cuts total bytes into pieces that each fit what is left of the current block (a whole block
 * when it is full) and fills each piece through fill(offset, length, piece).
 */
template <typename Fill>
CodResult copyCut(MemoryContext* ctx, CodUint32 total, Fill fill, CodBlockText* dst)
{
    CodUint32 blockSize = ctx->pool->blockSize;
    // Null marks a text that lies in one piece. It is cleared before any reading, so dst must not
    // be the record that fill reads from.
    dst->blocks = nullptr;
    // A text that fits one block is kept in one piece, even if that means opening a new block.
    if (total <= blockSize) {
        CodChar* piece;
        if (mctxAlloc(ctx, total, &piece) != 0) {
            guardErrorCode();
            return -1;
        }
        fill(0, total, piece);
        dst->text.str = piece;
        dst->text.len = total;
        return 0;
    }
    List* pieces;
    // The list takes its own memory from the same context, so pieces and list are released
    // together. After a failure, what was already taken stays in the context until it is truncated
    // or destroyed.
    if (listCreate(mctxAllocCb, ctx, sizeof(CodText), &pieces) != 0) {
        guardErrorCode();
        return -1;
    }
    CodChar* first = nullptr;
    for (CodUint32 offset = 0; offset < total;) {
        CodUint32 room = blockSize - std::min(ctx->currPos, blockSize);
        // With 1024-byte blocks and currPos 1000, the next piece is 24 bytes long; with the block
        // full, it is up to 1024 bytes.
        CodUint32 len = std::min(total - offset, room == 0 ? blockSize : room);
        // The piece first: the list's own allocations move the context's position.
        CodChar* piece;
        CodPointer item;
        if (mctxAlloc(ctx, len, &piece) != 0 || listNew(pieces, &item) != 0) {
            guardErrorCode();
            return -1;
        }
        fill(offset, len, piece);
        auto* text = static_cast<CodText*>(item);
        text->str = piece;
        text->len = len;
        text->aux = 0;
        if (first == nullptr) {
            first = piece;
        }
        offset += len;
    }
    // Points at the first piece while len counts the whole text. Reading len bytes from here would
    // run past that piece, so readers must go through blocks when it is set.
    dst->text.str = first;
    dst->text.len = total;
    dst->blocks = pieces;
    return 0;
}

}  // namespace

CodResult codBlockTextCopyFromText(MemoryContext* ctx, const CodText* src, CodBlockText* dst)
{
    return copyCut(
        ctx, src->len,
        [src](CodUint32 offset, CodUint32 len, CodChar* piece) {
            if (len > 0) {
                memcpy(piece, src->str + offset, len);
            }
        },
        dst);
}

// Cuts the text anew to suit the target context; the piece boundaries of src are not kept. A
// source in pieces becomes contiguous when it fits one block of the target. dst must be a
// different record from src.
CodResult codBlockTextCopy(MemoryContext* ctx, const CodBlockText* src, CodBlockText* dst)
{
    if (src->blocks == nullptr) {
        return codBlockTextCopyFromText(ctx, &src->text, dst);
    }
    return copyCut(
        ctx, src->text.len,
        [src](CodUint32 offset, CodUint32 len, CodChar* piece) { codBlockTextMemcpy(src, offset, len, piece); },
        dst);
}

// Copies up to size bytes from offset on. A range that passes the end is shortened without notice,
// and the rest of buf stays as it was, so callers must check the length themselves.
void codBlockTextMemcpy(const CodBlockText* text, CodUint32 offset, CodUint32 size, CodChar* buf)
{
    if (text->blocks == nullptr) {
        if (offset < text->text.len) {
            memcpy(buf, text->text.str + offset, std::min(size, text->text.len - offset));
        }
        return;
    }
    auto* pieces = static_cast<List*>(text->blocks);
    CodUint64 start = 0;
    CodUint32 copied = 0;
    for (CodUint32 i = 0; i < pieces->count && copied < size; i++) {
        auto* piece = static_cast<const CodText*>(listGet(pieces, i));
        CodUint64 end = start + piece->len;
        // The next byte wanted, in 64 bits so that offset + copied cannot wrap. With pieces of
        // 1024, 1024 and 952 bytes, offset 1500 and size 1000 skip the first piece, take 548 bytes
        // from byte 476 of the second, then 452 from the start of the third.
        CodUint64 at = static_cast<CodUint64>(offset) + copied;
        if (at < end) {
            CodUint32 from = static_cast<CodUint32>(at - start);
            CodUint32 n = std::min(piece->len - from, size - copied);
            memcpy(buf + copied, piece->str + from, n);
            copied += n;
        }
        start = end;
    }
}

// Gives mctxAlloc the shape of the allocation callback that listCreate expects. The owner passed
// along must be a MemoryContext, and the memory obtained is freed with that context.
CodResult mctxAllocCb(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}
