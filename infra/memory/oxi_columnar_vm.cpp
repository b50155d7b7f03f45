/*
 * oxi_columnar_vm.cpp
 *    Columnar virtual memory: budgeted slices, eviction to a disk source, swap-in and chains.
 */
#include "memory/oxi_columnar_vm.h"

#include <stdio.h>
#include <string.h>

#include "adr/oxi_blackbox.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "lock/oxi_spinlock.h"
#include "string/oxi_string.h"

namespace {

// Keeps slices of data either in memory charged to a budget or in space of a disk source, and
// moves them between the two. A slice's record sits on one list at a time: a priority list while
// resident, the swap-out list while on disk, the free list when unused. Allocation asks the
// budget, then evicts from priority lists, then falls back to disk. Growing data is a chain of
// segments linked from newest to oldest. allocLock guards the lists and the work stack and is
// taken before a record's own lock, which lives in its size word.
const CodUint32 kNodeBlockRecords = 256;
// The largest count whose product with 44 stays below 0xFFFFFFF0 (4294967280): 97612892 x 44 is
// 4294967248, and one record more gives 4294967292.
const CodUint32 kMaxSliceRecords = 97612892;
const CodUint64 kPowerOfTwoLimit = 2097152;
const CodChar* const kAllocatorKind = "ColumnarVmBuffer";
/*
 * The largest slice or segment: a record's size word holds all ones while it is locked, and slice
 * memory is taken in whole 8-byte words, which must cover the size.
 */
const CodUint32 kMaxSliceBytes = 0xFFFFFFF0u;

/* A block of records: this header, then the records. budgeted is the request charged to the budget. */
struct NodeBlock {
    // Must stay the first member: cvmReleaseAllocator casts the popped list link straight back to
    // a block.
    CodSListNode link;
    CodUint64 budgeted;
};

CodUint32 flagLoad(const CosVmNode* node)
{
    return __atomic_load_n(&node->flag, __ATOMIC_RELAXED);
}

void flagSet(CosVmNode* node, CodUint32 bits)
{
    __atomic_fetch_or(&node->flag, bits, __ATOMIC_RELAXED);
}

void flagClear(CosVmNode* node, CodUint32 bits)
{
    __atomic_fetch_and(&node->flag, ~bits, __ATOMIC_RELAXED);
}

void flagSetField(CosVmNode* node, CodUint32 mask, CodUint32 value)
{
    // The other bits are carried over from the word just read. If another thread changes the word
    // in between, the exchange fails, reloads old and the new word is computed again, so no
    // concurrent flagSet or flagClear is lost.
    CodUint32 old = flagLoad(node);
    while (!__atomic_compare_exchange_n(&node->flag, &old, (old & ~mask) | (value & mask), false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
}

CodUint32 nodeLevel(const CosVmNode* node)
{
    return (flagLoad(node) & CVM_FLAG_LEVEL_MASK) >> CVM_FLAG_LEVEL_SHIFT;
}

CodUint32 nodeListId(const CosVmNode* node)
{
    return (flagLoad(node) & CVM_FLAG_LIST_MASK) >> CVM_FLAG_LIST_SHIFT;
}

/* Returns the size; the record holds all ones in its place until unlockCVMPtr. */
CodUint32 lockCVMPtr(CosVmNode* node)
{
    if ((flagLoad(node) & CVM_FLAG_NEED_LOCK) == 0) {
        return node->size;
    }
    for (;;) {
        // One exchange both takes the lock and fetches the size. Getting all ones back means
        // another thread holds the lock, and the exchange then changed nothing.
        CodUint32 size = __atomic_exchange_n(&node->size, 0xFFFFFFFFu, __ATOMIC_ACQUIRE);
        if (size != 0xFFFFFFFFu) {
            return size;
        }
        spinSleep(SPINLOCK_ALLOCATOR);
    }
}

/*
 * The size of a record another thread may hold locked (an eviction looks at every record of a
 * list, pinned or not): waits out the lock instead of taking its all ones for the size.
 */
CodUint32 peekSize(const CosVmNode* node)
{
    for (;;) {
        CodUint32 size = __atomic_load_n(&node->size, __ATOMIC_ACQUIRE);
        if (size != 0xFFFFFFFFu || (flagLoad(node) & CVM_FLAG_NEED_LOCK) == 0) {
            return size;
        }
        spinSleep(SPINLOCK_ALLOCATOR);
    }
}

void unlockCVMPtr(CosVmNode* node, CodUint32 size)
{
    if ((flagLoad(node) & CVM_FLAG_NEED_LOCK) == 0) {
        node->size = size;
        return;
    }
    // Storing a real size is what releases the lock, so every path that took it must end here,
    // with the old size if nothing changed or the new one after a growth.
    __atomic_store_n(&node->size, size, __ATOMIC_RELEASE);
}

void lockAlloc(CVMAllocator* a)
{
    if (a->multiThreadAlloc) {
        spinLock(&a->allocLock, SPINLOCK_ALLOCATOR);
    }
}

void unlockAlloc(CVMAllocator* a)
{
    if (a->multiThreadAlloc) {
        spinUnlock(&a->allocLock);
    }
}

CodResult sizeRefused(CodUint64 size)
{
    COD_RAISE(ERR_OXK_ALLOCATOR_ALLOC_MEM, "cannot allocate %lu bytes from %s allocator", (unsigned long)size,
              kAllocatorKind);
    return -1;
}

CodResult alignmentError(CVMAllocator* a)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "invalid vm handle alignment");
    cvmReportInternalError(a, sizeof(*a));
    return -1;
}

/*
 * Slice memory is taken in whole 8-byte words, so that bit runs read as words stay inside it; at
 * least one, as heaps refuse requests of 0 bytes and a refusal would evict others in vain.
 */
CodUint32 memoryBytes(CodUint32 size)
{
    // Sizes 0, 13 and 16 give 8, 16 and 16. The sum is done in 64 bits so that a size near the
    // 32-bit limit does not wrap to a small block.
    CodUint64 bytes = size == 0 ? 8 : ((CodUint64)size + 7) & ~(CodUint64)7;
    return bytes > 0xFFFFFFF8u ? 0xFFFFFFF8u : (CodUint32)bytes;
}

/* Budgeted memory; *out stays null (and no error) when the allocator refuses. */
CodResult cvmAllocMemory(CVMAllocator* a, CodUint32 size, CodUint8** out)
{
    *out = NULL;
    CodUint8* mem = NULL;
    if (codAllocFromMem(&a->allocator, memoryBytes(size), &mem) != 0 || mem == NULL) {
        codCleanError();
        return 0;
    }
    // Record blocks are taken from here too, and a CVMPtr with its low bit set stands for a disk
    // handle, so an odd address could not be told from one.
    if (((CodUintPtr)mem & 1u) != 0) {
        codFreeToMem(&a->allocator, mem);
        return alignmentError(a);
    }
    // Only usage grows here. Callers must have made sure that capacity covers the amount, as
    // nothing is checked at this point.
    a->quotator->usageSize += cvmGetAlignedAllocSize(size);
    *out = mem;
    return 0;
}

void cvmFreeMemory(CVMAllocator* a, CodUint32 size, CodUint8* ptr)
{
    // size must be the one the memory was allocated with, so that the same rounded amount is taken
    // off. Capacity falls together with usage: freed memory goes back to the budget's owner and is
    // not kept as room for the next allocation.
    CodUint64 accounted = cvmGetAlignedAllocSize(size);
    CodQuotator* q = a->quotator;
    q->usageSize -= accounted;
    q->capacity -= accounted;
    if (q->freeQuota != NULL) {
        q->freeQuota(q->quotaCtx, accounted);
    }
    codFreeToMem(&a->allocator, ptr);
}

/* Asks the budget for size more bytes with allocLock released; true when granted. */
CodBool askQuota(CVMAllocator* a, CodUint64 size)
{
    CodQuotator* q = a->quotator;
    // Other threads may change lists, records and the budget while the lock is free, so a caller
    // must not rely on anything it read before this call. It must not hold a record lock that a
    // thread owning allocLock could wait for.
    unlockAlloc(a);
    CodBool granted = q->allocQuota != NULL && q->allocQuota(q->quotaCtx, size);
    lockAlloc(a);
    if (granted) {
        // Added under the lock again and only when granted, so capacity stays the sum of what the
        // budget has given.
        q->capacity += size;
    }
    return granted;
}

CodResult diskAlloc(CVMAllocator* a, CodUint32 size, CodUint32 level, CodUint64* handle)
{
    CodUint64 h = CVM_HANDLE_NONE;
    if (a->vmDiskSource.alloc(a->vmDiskSource.ctx, size, level, &h) != 0) {
        return -1;
    }
    // The low bit of a handle must be free, because a segment without a record is named by its
    // handle with that bit set. An odd handle is given back at once.
    if ((h & 1u) != 0) {
        a->vmDiskSource.free(a->vmDiskSource.ctx, h);
        return alignmentError(a);
    }
    *handle = h;
    return 0;
}

/* Writes the first hwm bytes to disk and frees the memory; a clean slice with disk space is dropped. */
CodResult cvmNodeSwapOut(CVMAllocator* a, CosVmNode* node, CodUint32 size)
{
    CodUint32 flag = flagLoad(node);
    // A swap-in keeps the disk space and clears the dirty bit, so a slice that was only read since
    // then needs no second write.
    if (node->handle != CVM_HANDLE_NONE && (flag & CVM_FLAG_DIRTY) == 0) {
        cvmFreeMemory(a, size, node->ptr);
        flagClear(node, CVM_FLAG_IN_MEMORY);
        return 0;
    }
    if (node->handle == CVM_HANDLE_NONE) {
        CodUint64 h;
        if (diskAlloc(a, size, nodeLevel(node), &h) != 0) {
            return -1;
        }
        node->handle = h;
    }
    // Only bytes below the high-water mark were ever written, so the rest of the slice is not sent
    // to disk. A slice with hwm 0 just gets its space.
    if (node->hwm > 0 && a->vmDiskSource.write(a->vmDiskSource.ctx, node->handle, 0, node->hwm, node->ptr) != 0) {
        return -1;
    }
    cvmFreeMemory(a, size, node->ptr);
    flagClear(node, CVM_FLAG_IN_MEMORY | CVM_FLAG_DIRTY);
    return 0;
}

/* Evicts from one list until memory of allocSize is obtained; *out stays null when none was. */
CodResult cvmEvictList(CVMAllocator* a, CodUint32 listId, CodUint32 allocSize, CodUint8** out)
{
    CVMList* list = &a->lists[listId];
    // The number of looks is fixed at the start. Pinned records go to the back of the same list,
    // and without this bound a list holding nothing else would be walked forever.
    CodUint32 looks = list->nodeCnt;
    CodQuotator* q = a->quotator;
    CodUint64 accounted = cvmGetAlignedAllocSize(allocSize);
    for (CodUint32 i = 0; i < looks && list->head != NULL; i++) {
        CosVmNode* node = list->head;
        // The record lock keeps cvmPinMemory out until the slice is wholly on disk or back on its
        // list, so a pin lands either before the test of CVM_FLAG_CAN_SWAP or after the move.
        CodUint32 size = lockCVMPtr(node);
        cvmListPopFront(list);
        if ((flagLoad(node) & CVM_FLAG_CAN_SWAP) == 0) {
            cvmListPushBack(list, node);
            unlockCVMPtr(node, size);
            continue;
        }
        if (cvmNodeSwapOut(a, node, size) != 0) {
            cvmListPushBack(list, node);
            unlockCVMPtr(node, size);
            return -1;
        }
        cvmListPushBack(&a->lists[CVM_LIST_SWAPOUT], node);
        unlockCVMPtr(node, size);
        // Eviction lowers capacity along with usage, so the budget has to be asked again. With
        // both at 1024, evicting a 100-byte slice (accounted as 128) leaves both at 896; a new
        // 100-byte slice then needs 128 more, and a grant brings capacity back to 1024.
        if (accounted + q->usageSize > q->capacity) {
            askQuota(a, accounted);
        }
        if (accounted + q->usageSize <= q->capacity) {
            if (cvmAllocMemory(a, allocSize, out) != 0) {
                return -1;
            }
            // If memory was still refused, the loop goes on to the next record; one large request
            // may push out several small slices.
            if (*out != NULL) {
                return 0;
            }
        }
    }
    return 0;
}

CodResult cvmEvictAndAlloc(CVMAllocator* a, CodUint32 evictLists, CodUint32 size, CodUint8** out)
{
    *out = NULL;
    // Lists are emptied in rising order, so slices with a low priority value are the first to go
    // to disk.
    for (CodUint32 l = 0; l < evictLists && l < CVM_PROIRITY_COUNT; l++) {
        if (cvmEvictList(a, l, size, out) != 0) {
            return -1;
        }
        if (*out != NULL) {
            return 0;
        }
    }
    return 0;
}

/* Memory within the budget, evicting the first evictLists lists when needed; success may bring none. */
CodResult cvmTryAllocMemory(CVMAllocator* a, CodUint32 evictLists, CodUint32 size, CodUint8** out)
{
    *out = NULL;
    CodQuotator* q = a->quotator;
    CodUint64 accounted = cvmGetAlignedAllocSize(size);
    CodBool refused = COD_FALSE;
    if (accounted + q->usageSize > q->capacity) {
        // The shortfall is rounded up to whole steps. With capacity 1000, usage 900 and 256
        // accounted bytes, 156 are missing and a step of 1024 asks for 1024. An extendSize of 0
        // makes the step equal to the shortfall, which asks for exactly that and avoids a division
        // by zero.
        CodUint64 need = accounted + q->usageSize - q->capacity;
        CodUint64 step = q->extendSize == 0 ? need : q->extendSize;
        refused = !askQuota(a, (need + step - 1) / step * step);
    }
    if (!refused) {
        if (cvmAllocMemory(a, size, out) != 0) {
            return -1;
        }
        if (*out != NULL) {
            return 0;
        }
    }
    // Reached both when the budget refuses and when the allocator has no memory despite a grant;
    // evicting a slice can help in either case.
    return cvmEvictAndAlloc(a, evictLists, size, out);
}

CodResult cvmAddNewNodes(CVMAllocator* a, CodUint32 count, CodBool budgeted)
{
    CodUint64 bytes = sizeof(NodeBlock) + (CodUint64)count * sizeof(CosVmNode);
    if (bytes > 0xFFFFFFF0u) {
        COD_RAISE(ERR_OXK_ALLOCATOR_ALLOC_MEM, "cannot allocate %lu bytes from %s allocator", (unsigned long)bytes,
                  kAllocatorKind);
        return -1;
    }
    CodUint8* mem = NULL;
    if (budgeted) {
        if (cvmTryAllocMemory(a, CVM_PROIRITY_COUNT, (CodUint32)bytes, &mem) != 0) {
            return -1;
        }
        // No memory is not an error here: the free list simply stays empty, and cvmGetFreeVmNode
        // then pops null.
        if (mem == NULL) {
            return 0;
        }
    } else if (codAllocFromMem(&a->allocator, (CodUint32)bytes, &mem) != 0) {
        return -1;
    }
    memset(mem, 0, bytes);
    NodeBlock* block = (NodeBlock*)mem;
    // Zero marks the block made at set-up, whose cost is part of setupCharge. Releasing the
    // allocator uses this to avoid taking it off the budget twice.
    block->budgeted = budgeted ? bytes : 0;
    CosVmNode* nodes = (CosVmNode*)(mem + sizeof(NodeBlock));
    CodUint32 baseFlag = a->multiThreadAlloc ? CVM_FLAG_NEED_LOCK : 0;
    for (CodUint32 i = 0; i < count; i++) {
        nodes[i].handle = CVM_HANDLE_NONE;
        nodes[i].flag = baseFlag;
        cvmListPushBack(&a->lists[CVM_LIST_FREE], &nodes[i]);
    }
    codSListLPush(&a->nodeBuffers, &block->link);
    return 0;
}

CosVmNode* cvmGetFreeVmNode(CVMAllocator* a)
{
    // When no block can be had the error is cleared, because the caller decides what null means: a
    // fixed slice fails, while a chain segment goes to disk without a record.
    if (a->lists[CVM_LIST_FREE].head == NULL && cvmAddNewNodes(a, kNodeBlockRecords, COD_TRUE) != 0) {
        codCleanError();
        return NULL;
    }
    return cvmListPopFront(&a->lists[CVM_LIST_FREE]);
}

/* Back to the free list with everything but needLock cleared. */
void cvmPutFreeNode(CVMAllocator* a, CosVmNode* node)
{
    node->ptr = NULL;
    node->handle = CVM_HANDLE_NONE;
    node->hwm = 0;
    // The list field is left out of the mask because the push below sets it, and needLock must
    // survive since it belongs to the record for its whole life. Storing size 0 then also releases
    // the record lock if the caller held it.
    flagSetField(node, ~(CodUint32)CVM_FLAG_NEED_LOCK & ~(CodUint32)CVM_FLAG_LIST_MASK, 0);
    unlockCVMPtr(node, 0);
    cvmListPushBack(&a->lists[CVM_LIST_FREE], node);
}

void setNodeLevel(CosVmNode* node, CodUint32 level)
{
    flagSetField(node, CVM_FLAG_LEVEL_MASK, level << CVM_FLAG_LEVEL_SHIFT);
}

/* Disk space of size bytes, with head (when given) written at its start. */
CodResult diskSegment(CVMAllocator* a, CodUint32 size, CodUint32 level, AutoExtentVMHead* head, CodUint64* handle)
{
    VmDiskSource* ds = &a->vmDiskSource;
    if (diskAlloc(a, size, level, handle) != 0) {
        return -1;
    }
    // The head must be on disk before the handle is handed out, as the chain functions read it
    // first. If it cannot be written, the fresh space is given back.
    if (head != NULL && ds->write(ds->ctx, *handle, 0, sizeof(*head), (CodUint8*)head) != 0) {
        ds->free(ds->ctx, *handle);
        return -1;
    }
    return 0;
}

/* Memory for a fresh record within the budget, else disk space; the record goes back on failure. */
CodResult placeNewNode(CVMAllocator* a, CosVmNode* node, CodUint32 size, CodUint32 priority, CodUint32 level,
                       AutoExtentVMHead* head)
{
    CodUint8* mem = NULL;
    // The priority doubles as the number of lists that may be evicted, so a new slice displaces
    // only lower values: priority 2 may empty lists 0 and 1, priority 0 evicts nothing and goes to
    // disk when the budget is full.
    if (cvmTryAllocMemory(a, priority, size, &mem) != 0) {
        cvmPutFreeNode(a, node);
        return -1;
    }
    if (mem != NULL) {
        if (head != NULL) {
            memcpy(mem, head, sizeof(*head));
        }
        node->handle = CVM_HANDLE_NONE;
        node->ptr = mem;
        flagSet(node, CVM_FLAG_CAN_SWAP | CVM_FLAG_IN_MEMORY);
        cvmListPushBack(&a->lists[priority], node);
    } else {
        CodUint64 h;
        if (diskSegment(a, size, level, head, &h) != 0) {
            cvmPutFreeNode(a, node);
            return -1;
        }
        node->handle = h;
        flagClear(node, CVM_FLAG_CAN_SWAP | CVM_FLAG_IN_MEMORY);
        cvmListPushBack(&a->lists[CVM_LIST_SWAPOUT], node);
    }
    // A record from the free list has size 0; its real size is stored last, while allocLock still
    // keeps evictions away from the list it was just put on.
    unlockCVMPtr(node, size);
    return 0;
}

CodResult cvmAllocFixedVM(CVMAllocator* a, CodUint32 size, CVMPriority priority, CodUint32 level, CVMPtr* out)
{
    if (size > kMaxSliceBytes) {
        return sizeRefused(size);
    }
    CosVmNode* node = cvmGetFreeVmNode(a);
    if (node == NULL) {
        COD_RAISE(ERR_OXK_ALLOCATOR_ALLOC_MEM, "cannot allocate %lu bytes from %s allocator", (unsigned long)size,
                  kAllocatorKind);
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "allocate CVMNode failed");
        return -1;
    }
    node->hwm = 0;
    setNodeLevel(node, level);
    flagClear(node, CVM_FLAG_AUTO_EXTEND | CVM_FLAG_DIRTY);
    if (placeNewNode(a, node, size, priority, level, NULL) != 0) {
        return -1;
    }
    *out = node;
    return 0;
}

/* A chain segment with room for size data bytes and the given head. */
CodResult cvmAllocAutoExtentVM(CVMAllocator* a, CodUint32 size, CodUint32 priority, CodUint32 level,
                               AutoExtentVMHead* head, CVMPtr* out)
{
    // Added in 64 bits, so a size close to the limit is refused instead of wrapping once the head
    // is included.
    CodUint64 total64 = (CodUint64)size + CVM_AUTO_EXTENT_HEAD_SIZE;
    if (total64 > kMaxSliceBytes || priority >= CVM_PROIRITY_COUNT) {
        COD_RAISE(ERR_OXK_ALLOCATOR_ALLOC_MEM, "cannot allocate %lu bytes from %s allocator",
                  (unsigned long)total64, kAllocatorKind);
        return -1;
    }
    CodUint32 total = (CodUint32)total64;
    CosVmNode* node = cvmGetFreeVmNode(a);
    if (node == NULL) {
        /* No record: the segment lives on disk alone, named by its tagged handle. */
        CodUint64 h;
        if (diskSegment(a, total, level, head, &h) != 0) {
            return -1;
        }
        *out = (CVMPtr)(CodUintPtr)(h | 1u);
        return 0;
    }
    // The head counts as written data, so a swap-out carries it to disk even when nothing has been
    // appended yet.
    node->hwm = CVM_AUTO_EXTENT_HEAD_SIZE;
    setNodeLevel(node, level);
    flagClear(node, CVM_FLAG_DIRTY);
    flagSet(node, CVM_FLAG_AUTO_EXTEND);
    if (placeNewNode(a, node, total, priority, level, head) != 0) {
        return -1;
    }
    *out = node;
    return 0;
}

/* Frees one slice or segment (memory, disk space, record); allocLock held. */
void cvmFreeOne(CVMAllocator* a, CVMPtr ptr)
{
    if (cvmIsHandle(ptr)) {
        a->vmDiskSource.free(a->vmDiskSource.ctx, cvmGetHandle(ptr));
        return;
    }
    CosVmNode* node = cvmGetPointer(ptr);
    CodUint32 size = lockCVMPtr(node);
    CodUint32 listId = nodeListId(node);
    // A record that is on no list is left alone here; removing it would damage the list's ends and
    // count.
    if (listId < CVM_LIST_FREE) {
        cvmListRemove(&a->lists[listId], node);
    }
    // Memory goes back under the size returned by the lock, since the size word itself holds all
    // ones at this moment. A slice that was swapped in again can own both memory and disk space,
    // so the two are checked separately.
    if ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0) {
        cvmFreeMemory(a, size, node->ptr);
    }
    if (node->handle != CVM_HANDLE_NONE) {
        a->vmDiskSource.free(a->vmDiskSource.ctx, node->handle);
    }
    cvmPutFreeNode(a, node);
}

CodBool isChain(CVMPtr ptr)
{
    return cvmIsHandle(ptr) || (flagLoad(cvmGetPointer(ptr)) & CVM_FLAG_AUTO_EXTEND) != 0;
}

CodResult readHead(CVMAllocator* a, CVMPtr ptr, AutoExtentVMHead* head)
{
    return cvmRead(a, ptr, 0, head, sizeof(*head));
}

CodResult writeHead(CVMAllocator* a, CVMPtr ptr, AutoExtentVMHead* head)
{
    return cvmWrite(a, ptr, 0, head, sizeof(*head));
}

/* A block of size bytes on the allocator's work stack; a failed push is an internal error. */
CodResult cvmPush(CVMAllocator* a, CodUint32 size, CodUint8** out)
{
    CodPointer mem = NULL;
    if (size == 0 || codStackPush(&a->tempStack, size, &mem) != 0) {
        codCleanError();
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: cvm push failed alloc size %u", size);
        cvmReportInternalError(a, sizeof(*a));
        return -1;
    }
    *out = (CodUint8*)mem;
    return 0;
}

/* The largest block the work stack can still give: min(want, free bytes - 16). */
CodResult cvmPushMaxBuffer(CVMAllocator* a, CodUint32 want, CodUint8** out, CodUint32* got)
{
    // pushOffset counts the free bytes, of which 16 are held back: with 516 free and 1000 wanted
    // the block has 500 bytes. When nothing is left the size is 0 and cvmPush reports an internal
    // error.
    CodUint32 room = a->tempStack.pushOffset > 16 ? a->tempStack.pushOffset - 16 : 0;
    CodUint32 size = want < room ? want : room;
    if (cvmPush(a, size, out) != 0) {
        return -1;
    }
    *got = size;
    return 0;
}

void moveList(CVMAllocator* a, CosVmNode* node, CodUint32 to)
{
    CodUint32 from = nodeListId(node);
    if (from < CVM_LIST_COUNT) {
        cvmListRemove(&a->lists[from], node);
    }
    cvmListPushBack(&a->lists[to], node);
}

/* Brings a record back to memory on newPriority's list (a resident one only moves); allocLock held. */
CodResult cvmNodeSwapIn(CVMAllocator* a, CosVmNode* node, CVMPriority newPriority)
{
    CodUint32 size = lockCVMPtr(node);
    if ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0) {
        if (nodeListId(node) != (CodUint32)newPriority) {
            moveList(a, node, newPriority);
        }
        unlockCVMPtr(node, size);
        return 0;
    }
    /*
     * The record lock is not held while memory is sought (the budget is asked with allocLock
     * released); on the swap-out list the slice is no eviction's victim meanwhile. The budget is
     * asked before evicting, or a lone slice could never come back.
     */
    unlockCVMPtr(node, size);
    CodUint8* mem = NULL;
    // All priority lists may be evicted for a swap-in, unlike for a new slice. Success with no
    // memory is possible: the slice then stays on disk and 0 is returned, so callers have to ask
    // cvmInMemory.
    CodResult rc = cvmTryAllocMemory(a, CVM_PROIRITY_COUNT, size, &mem);
    CodUint32 asked = size;
    size = lockCVMPtr(node);
    /*
     * Another reader's swap-in may have brought the slice back meanwhile (its bytes may be newer
     * than the disk's by now), or a growth moved it to larger disk space: the memory is not used.
     */
    if (mem != NULL && ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0 || size != asked)) {
        // Released under the size it was asked with, not the record's present size, so that the
        // budget gets back what was charged.
        cvmFreeMemory(a, asked, mem);
        mem = NULL;
        if ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0 && nodeListId(node) != (CodUint32)newPriority) {
            moveList(a, node, newPriority);
        }
    }
    if (rc == 0 && mem != NULL) {
        VmDiskSource* ds = &a->vmDiskSource;
        // Bytes above the high-water mark were never written and are not read. If the read fails,
        // the record is still on the swap-out list with its disk space, so the slice is unchanged.
        if (node->hwm > 0 && ds->read(ds->ctx, node->handle, 0, node->hwm, mem) != 0) {
            cvmFreeMemory(a, size, mem);
            rc = -1;
        } else {
            node->ptr = mem;
            flagSet(node, CVM_FLAG_IN_MEMORY);
            // Memory and disk agree now; the disk space is kept so that a later eviction can drop
            // the slice without writing it.
            flagClear(node, CVM_FLAG_DIRTY);
            moveList(a, node, newPriority);
        }
    }
    unlockCVMPtr(node, size);
    return rc;
}

}  // namespace

extern "C" {

void cvmReportInternalError(const void* object, CodUint32 size)
{
    CodError code = codGetErrorCode();
    // The code and the text are copied before the report runs, as an error raised during it would
    // replace both.
    CodChar message[256];
    (void)snprintf(message, sizeof(message), "%s", codGetErrorMsg());
    if (bbxInterErrorNeedCoredump()) {
        bbxDumpMemory((CodPointer)object, size);
        bbxFault();
    }
    if (bbxInterErrorPrepare() == 0) {
        bbxDumpMemory((CodPointer)object, size);
        bbxInterError();
    }
    /* The report may have met errors of its own: the caller's stays the one recorded. */
    if (codGetErrorCode() != code) {
        codCleanError();
        COD_RAISE(code, "%s", message);
    }
}

CodUint32 cvmMemoryUsage(CodUint32 vmSliceNum)
{
    // The same 44 bytes per record and 264 fixed that cvmInitAllocator charges, without the work
    // stack: 10 slices give 704.
    return vmSliceNum * 44 + 264;
}

CodUint64 cvmGetAlignedAllocSize(CodUint64 size)
{
    // Models what a block costs with 16 bytes added and rounded up to a power of two: 100 gives
    // 128 and 113 gives 256. Above 2097152 the sum is used unrounded, so 2097136 is the last size
    // that takes part in the rounding. Charge and release both go through here and so agree.
    CodUint64 n = size + 16;
    if (n > kPowerOfTwoLimit) {
        return n;
    }
    CodUint64 p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

void cvmListInit(CVMList* list, CodUint32 listId)
{
    list->head = NULL;
    list->tail = NULL;
    list->nodeCnt = 0;
    list->listId = listId;
}

void cvmListPushBack(CVMList* list, CosVmNode* node)
{
    node->next = NULL;
    node->prev = list->tail;
    if (list->tail != NULL) {
        list->tail->next = node;
    } else {
        list->head = node;
    }
    list->tail = node;
    list->nodeCnt++;
    // The list number is written into the record's flags, which is how later code finds the list
    // to remove it from without a search.
    flagSetField(node, CVM_FLAG_LIST_MASK, list->listId << CVM_FLAG_LIST_SHIFT);
}

void cvmListRemove(CVMList* list, CosVmNode* node)
{
    // The record must be on this very list: neighbours are relinked without a check, and head,
    // tail and nodeCnt of the list given are changed.
    if (node->prev != NULL) {
        node->prev->next = node->next;
    } else {
        list->head = node->next;
    }
    if (node->next != NULL) {
        node->next->prev = node->prev;
    } else {
        list->tail = node->prev;
    }
    node->prev = NULL;
    node->next = NULL;
    list->nodeCnt--;
    flagSetField(node, CVM_FLAG_LIST_MASK, CVM_LIST_NONE << CVM_FLAG_LIST_SHIFT);
}

CosVmNode* cvmListPopFront(CVMList* list)
{
    CosVmNode* node = list->head;
    if (node != NULL) {
        cvmListRemove(list, node);
    }
    return node;
}

CosVmNode* cvmListHead(CVMList* list)
{
    return list->head;
}

CodResult cvmInitAllocator(CodMemAllocator* memAllocator, CodQuotator* quotator, VmDiskSource diskSource,
                           CVMAllocatorConfig* config, CVMAllocator** out)
{
    *out = NULL;
    // The count is cut down in the caller's config as well, so the caller can see how many records
    // it really gets.
    if ((CodUint64)config->maxMemorySlice * 44 >= 0xFFFFFFF0ull) {
        config->maxMemorySlice = kMaxSliceRecords;
    }
    CodUint64 charge = (CodUint64)config->maxMemorySlice * 44 + config->tempStackSize + 264;
    CodUint64 oldCapacity = quotator->capacity;
    CodUint64 granted = 0;
    if (quotator->usageSize + charge > quotator->capacity) {
        // Only the shortfall is asked for, without rounding to extendSize. With capacity 1000,
        // usage 900 and a charge of 704, the sum is 1604, so 604 are requested and capacity
        // becomes 1604.
        CodUint64 diff = quotator->usageSize + charge - quotator->capacity;
        if (quotator->allocQuota == NULL || !quotator->allocQuota(quotator->quotaCtx, diff)) {
            COD_RAISE(ERR_OXK_ALLOCATOR_ALLOC_MEM, "cannot allocate %lu bytes from %s allocator",
                      (unsigned long)charge, kAllocatorKind);
            return -1;
        }
        granted = diff;
        quotator->capacity = quotator->usageSize + charge;
    }
    quotator->usageSize += charge;
    /* A set-up that fails from here on gives the budget back what it granted for it. */
    auto undoCharge = [&]() {
        quotator->usageSize -= charge;
        if (granted != 0) {
            quotator->capacity = oldCapacity;
            if (quotator->freeQuota != NULL) {
                quotator->freeQuota(quotator->quotaCtx, granted);
            }
        }
    };

    // The allocator record and its work stack share one block, with the stack directly behind the
    // record, so a single free at the end releases both.
    CodUint64 bytes = sizeof(CVMAllocator) + (CodUint64)config->tempStackSize;
    CodUint8* mem = NULL;
    if (bytes > 0xFFFFFFF0u || codAllocFromMem(memAllocator, (CodUint32)bytes, &mem) != 0) {
        if (bytes > 0xFFFFFFF0u) {
            COD_RAISE(ERR_OXK_ALLOCATOR_ALLOC_MEM, "cannot allocate %lu bytes from %s allocator",
                      (unsigned long)bytes, kAllocatorKind);
        }
        undoCharge();
        return -1;
    }
    CVMAllocator* a = (CVMAllocator*)mem;
    memset(a, 0, sizeof(*a));
    a->allocator = *memAllocator;
    a->quotator = quotator;
    (void)codStrFormatTruncate(a->name, sizeof(a->name), "%s", config->name != NULL ? config->name : "");
    a->vmDiskSource = diskSource;
    codInitStack((CodChar*)(mem + sizeof(CVMAllocator)), config->tempStackSize, &a->tempStack);
    a->maxNodeCnt = config->maxMemorySlice;
    a->multiThreadAlloc = config->multiThreadAlloc;
    // Kept because release must return the amount charged now, whatever the budget looks like by
    // then.
    a->setupCharge = charge;
    codSListInit(&a->nodeBuffers);
    // Every list has to be ready before the first records are made, since cvmAddNewNodes pushes
    // them on the free list.
    for (CodUint32 i = 0; i < CVM_LIST_COUNT; i++) {
        cvmListInit(&a->lists[i], i);
    }
    if (config->maxMemorySlice > 0 && cvmAddNewNodes(a, config->maxMemorySlice, COD_FALSE) != 0) {
        codFreeToMem(memAllocator, mem);
        undoCharge();
        return -1;
    }
    *out = a;
    return 0;
}

void cvmReleaseAllocator(CVMAllocator* a)
{
    if (a == NULL) {
        return;
    }
    lockAlloc(a);
    // Slices are freed before the record blocks, because the records being walked live in those
    // blocks. Each freed record moves to the free list, so the head changes until the list is
    // empty.
    for (CodUint32 l = 0; l <= CVM_LIST_SWAPOUT; l++) {
        while (a->lists[l].head != NULL) {
            cvmFreeOne(a, a->lists[l].head);
        }
    }
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "CVM allocator %s max quota %lu", a->name,
            (unsigned long)a->quotator->capacity);
    CodSListNode* link;
    while ((link = codSListLPop(&a->nodeBuffers)) != NULL) {
        NodeBlock* block = (NodeBlock*)link;
        if (block->budgeted != 0) {
            cvmFreeMemory(a, (CodUint32)block->budgeted, (CodUint8*)block);
        } else {
            codFreeToMem(&a->allocator, block);
        }
    }
    /* The set-up charge goes back to the budget with the allocator. */
    CodQuotator* q = a->quotator;
    q->usageSize -= a->setupCharge;
    q->capacity = q->capacity > a->setupCharge ? q->capacity - a->setupCharge : 0;
    if (q->freeQuota != NULL) {
        q->freeQuota(q->quotaCtx, a->setupCharge);
    }
    unlockAlloc(a);
    // The callbacks are copied out first: the allocator record lies inside the memory being
    // released. The lock is part of it too and has to be let go before this.
    CodMemAllocator mem = a->allocator;
    codFreeToMem(&mem, a);
}

CodResult cvmAllocVM(CVMAllocator* a, CodUint32 size, CVMPriority priority, CodUint32 level, CodBool autoExtend,
                     CVMPtr* out)
{
    *out = NULL;
    if ((CodUint32)priority >= CVM_PROIRITY_COUNT) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "invalid cvm priority");
        return -1;
    }
    lockAlloc(a);
    CodResult rc;
    if (autoExtend) {
        // The first segment of a chain: no older segment, nothing used, room for size bytes, and
        // data that starts at offset 0.
        AutoExtentVMHead head = {0, 0, size, (CodUint32)priority, level, 0, 0};
        rc = cvmAllocAutoExtentVM(a, size, priority, level, &head, out);
    } else {
        rc = cvmAllocFixedVM(a, size, priority, level, out);
    }
    unlockAlloc(a);
    return rc;
}

void cvmFreeVM(CVMAllocator* a, CVMPtr ptr)
{
    if (ptr == NULL) {
        return;
    }
    lockAlloc(a);
    if (!isChain(ptr)) {
        cvmFreeOne(a, ptr);
        unlockAlloc(a);
        return;
    }
    while (ptr != NULL) {
        AutoExtentVMHead head;
        CVMPtr next = NULL;
        // The link to the older segment must be read before this one is freed. A head that cannot
        // be read leaves next null and ends the walk after this segment.
        if (readHead(a, ptr, &head) != 0) {
            codCleanError();
        } else {
            next = (CVMPtr)(CodUintPtr)head.next;
        }
        cvmFreeOne(a, ptr);
        ptr = next;
    }
    unlockAlloc(a);
}

CodResult cvmWrite(CVMAllocator* a, CVMPtr ptr, CodUint32 offset, const void* buffer, CodUint32 size)
{
    VmDiskSource* ds = &a->vmDiskSource;
    if (cvmIsHandle(ptr)) {
        return ds->write(ds->ctx, cvmGetHandle(ptr), offset, size, (CodUint8*)buffer);
    }
    CosVmNode* node = cvmGetPointer(ptr);
    // The mark is raised for slices on disk as well, because a later swap-in reads only up to it.
    // The caller must keep offset + size within the slice. No lock is taken here, so with several
    // threads the slice has to be pinned or otherwise kept from moving during the call.
    if ((CodUint64)offset + size > node->hwm) {
        node->hwm = offset + size;
    }
    if ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0) {
        memcpy(node->ptr + offset, buffer, size);
        // Without this mark an eviction would drop the memory and bring back the older bytes from
        // disk.
        flagSet(node, CVM_FLAG_DIRTY);
        return 0;
    }
    return ds->write(ds->ctx, node->handle, offset, size, (CodUint8*)buffer);
}

CodResult cvmRead(CVMAllocator* a, CVMPtr ptr, CodUint32 offset, void* buffer, CodUint32 size)
{
    VmDiskSource* ds = &a->vmDiskSource;
    if (cvmIsHandle(ptr)) {
        return ds->read(ds->ctx, cvmGetHandle(ptr), offset, size, (CodUint8*)buffer);
    }
    CosVmNode* node = cvmGetPointer(ptr);
    if ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0) {
        memcpy(buffer, node->ptr + offset, size);
        return 0;
    }
    return ds->read(ds->ctx, node->handle, offset, size, (CodUint8*)buffer);
}

CodResult cvmWriteBits(CVMAllocator* a, CVMPtr ptr, CodUint32 byteOffset, CodUint32 bitsOffset, BitPtr src,
                       CodUint32 bitsNum)
{
    if (bitsNum == 0) {
        return 0;
    }
    // With both sides on a byte boundary the bits are copied as whole bytes: 10 bits take (10 + 7)
    // / 8 = 2 bytes, read straight from the source.
    if (bitsOffset == 0 && src.offset % 8 == 0) {
        return cvmWrite(a, ptr, byteOffset, (CodUint8*)src.data + src.offset / 8, (bitsNum + 7) / 8);
    }
    // Counted from byteOffset: 10 bits starting at bit 3 end in byte (3 + 10 + 7) / 8 = 2, so the
    // high-water mark moves to byteOffset + 2.
    CodUint32 lastByteEnd = (CodUint32)(((CodUint64)bitsOffset + bitsNum + 7) / 8);
    if (!cvmIsHandle(ptr) && (flagLoad(cvmGetPointer(ptr)) & CVM_FLAG_IN_MEMORY) != 0) {
        CosVmNode* node = cvmGetPointer(ptr);
        /* From the byte itself: byteOffset x 8 passes 32 bits in a slice of 512 MiB or more. */
        BitPtr dest;
        bitPtrNew(&dest, node->ptr + byteOffset, bitsOffset);
        bitPtrFillFrom(dest, src, bitsNum);
        flagSet(node, CVM_FLAG_DIRTY);
        if (byteOffset + lastByteEnd > node->hwm) {
            node->hwm = byteOffset + lastByteEnd;
        }
        return 0;
    }
    /* On disk: whole bytes go through a buffer, the edge bytes read first so their other bits stay. */
    CodUint32 buf[256];
    CodUint8* bytes = (CodUint8*)buf;
    CodUint32 pos = bitsOffset;
    CodUint32 off = byteOffset;
    CodUint32 remaining = bitsNum;
    // Only the first byte is read ahead for the leading bits, so bitsOffset is expected to be
    // below 8.
    if (pos != 0 && cvmRead(a, ptr, off, bytes, 1) != 0) {
        return -1;
    }
    while (remaining > 0) {
        // The buffer holds 8192 bits. Writing 10000 bits from bit 3 takes 8189 in the first pass,
        // which fills 1024 bytes exactly; the second pass starts at bit 0 with the remaining 1811
        // bits and 227 bytes.
        CodUint32 room = 8192 - pos;
        CodUint32 n = remaining < room ? remaining : room;
        CodUint32 nbytes = (n + pos + 7) / 8;
        // A last byte that is only partly covered is read first. When a single byte is both first
        // and last and pos is not 0, it is already in the buffer from the read before the loop.
        if ((n + pos) % 8 != 0 && (nbytes > 1 || pos == 0) &&
            cvmRead(a, ptr, off + nbytes - 1, bytes + nbytes - 1, 1) != 0) {
            return -1;
        }
        BitPtr dest = {buf, pos};
        bitPtrFillFrom(dest, src, n);
        if (cvmWrite(a, ptr, off, bytes, nbytes) != 0) {
            return -1;
        }
        bitPtrNext(&src, n);
        off += nbytes;
        remaining -= n;
        pos = 0;
    }
    return 0;
}

CodResult cvmMemset(CVMAllocator* a, CVMPtr dest, CodUint32 offset, CodUint8 value, CodUint32 size)
{
    // Besides saving work this is needed for slices on disk, as cvmPush treats a block of 0 bytes
    // as an error.
    if (size == 0) {
        return 0;
    }
    if (!cvmIsHandle(dest)) {
        CosVmNode* node = cvmGetPointer(dest);
        if ((CodUint64)offset + size > node->hwm) {
            node->hwm = offset + size;
        }
        if ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0) {
            memset(node->ptr + offset, value, size);
            flagSet(node, CVM_FLAG_DIRTY);
            return 0;
        }
    }
    /* The work stack is the allocator's, shared by its threads: held under allocLock. */
    lockAlloc(a);
    CodUint8* block;
    CodUint32 blockSize;
    if (cvmPushMaxBuffer(a, size, &block, &blockSize) != 0) {
        unlockAlloc(a);
        return -1;
    }
    memset(block, value, blockSize);
    CodResult rc = 0;
    for (CodUint32 done = 0; done < size && rc == 0;) {
        CodUint32 n = size - done < blockSize ? size - done : blockSize;
        // cvmWrite takes no lock itself, so it can be called with allocLock held. The block was
        // filled once and is written as often as needed, the last time perhaps only in part.
        rc = cvmWrite(a, dest, offset + done, block, n);
        done += n;
    }
    codStackPop(&a->tempStack);
    unlockAlloc(a);
    return rc;
}

CodResult cvmAppend(CVMAllocator* a, CVMPtr dest, CodPointer src, CodUint32 size, CVMPtr* out)
{
    AutoExtentVMHead head;
    if (readHead(a, dest, &head) != 0) {
        return -1;
    }
    // dest must be the newest segment of its chain, since older ones are full. With capacity 100,
    // 80 used and 50 bytes to add, 20 go here and 30 into a new segment of capacity 200.
    CodUint32 room = head.capacity - head.usedSize;
    CodUint32 n = size < room ? size : room;
    if (n > 0) {
        if (cvmWrite(a, dest, CVM_AUTO_EXTENT_HEAD_SIZE + head.usedSize, src, n) != 0) {
            return -1;
        }
        head.usedSize += n;
        // The head is updated after the data, so its used size never covers bytes that failed to
        // be written. If a later step fails, the n bytes stored here stay part of the chain.
        if (writeHead(a, dest, &head) != 0) {
            return -1;
        }
    }
    if (n == size) {
        *out = dest;
        return 0;
    }
    CodUint32 rest = size - n;
    /* In 64 bits: twice a capacity near the limit must not wrap to a small segment. */
    CodUint64 capacity = 2 * (CodUint64)head.capacity;
    if (capacity < rest) {
        capacity = rest;
    }
    if (capacity > CVM_MAX_SEGMENT_CAPACITY) {
        capacity = CVM_MAX_SEGMENT_CAPACITY;
    }
    if (rest > capacity) {
        COD_RAISE(ERR_OXK_ALLOCATOR_ALLOC_MEM, "cannot allocate %lu bytes from %s allocator", (unsigned long)rest,
                  kAllocatorKind);
        return -1;
    }
    // The new segment points back to the old one, tag bit included, so the link may also name a
    // segment that has only a disk handle. Its data begins at the old offset plus the old
    // capacity, which is right because the old segment has just been filled.
    AutoExtentVMHead next = {(CodUint64)(CodUintPtr)dest, rest, (CodUint32)capacity, head.priority, head.level,
                             head.curOffset + head.capacity, 0};
    CVMPtr seg = NULL;
    lockAlloc(a);
    CodResult rc = cvmAllocAutoExtentVM(a, (CodUint32)capacity, head.priority, head.level, &next, &seg);
    unlockAlloc(a);
    if (rc != 0) {
        return -1;
    }
    // On failure only the new segment is freed. Nothing in the old one refers to it, so the chain
    // as the caller knows it is still whole.
    if (cvmWrite(a, seg, CVM_AUTO_EXTENT_HEAD_SIZE, (CodUint8*)src + n, rest) != 0) {
        lockAlloc(a);
        cvmFreeOne(a, seg);
        unlockAlloc(a);
        return -1;
    }
    *out = seg;
    return 0;
}

CodResult cvmTruncate(CVMAllocator* a, CVMPtr* ptr, CodUint32 size)
{
    for (;;) {
        AutoExtentVMHead head;
        if (readHead(a, *ptr, &head) != 0) {
            return -1;
        }
        // Whole segments are dropped from the newest back. With segments at offsets 0 and 100,
        // cutting to 50 frees the second and leaves 50 used in the first; cutting to 100 keeps the
        // second with 0 used. *ptr follows, so it names the chain's newest segment even when a
        // later step fails.
        if (head.curOffset > size && head.next != 0) {
            CVMPtr next = (CVMPtr)(CodUintPtr)head.next;
            lockAlloc(a);
            cvmFreeOne(a, *ptr);
            unlockAlloc(a);
            *ptr = next;
            continue;
        }
        CodUint32 used = size > head.curOffset ? size - head.curOffset : 0;
        head.usedSize = used < head.capacity ? used : head.capacity;
        return writeHead(a, *ptr, &head);
    }
}

CodResult cvmAutoExtendPtrGetCurrOffset(CVMAllocator* a, CVMPtr ptr, CodUint32* offset)
{
    AutoExtentVMHead head;
    if (readHead(a, ptr, &head) != 0) {
        return -1;
    }
    *offset = head.curOffset + head.usedSize;
    return 0;
}

CodResult cvmCopyMemSlice(CVMAllocator* a, CVMPtr ptr, CodUint32 begin, CodUint32 end, CodUint8* buffer)
{
    if (end <= begin) {
        return 0;
    }
    if (!isChain(ptr)) {
        return cvmRead(a, ptr, begin, buffer, end - begin);
    }
    while (ptr != NULL) {
        AutoExtentVMHead head;
        if (readHead(a, ptr, &head) != 0) {
            return -1;
        }
        // The walk goes from the newest segment down, so the buffer is filled from its end. For
        // bytes 80 to 150 with segments at 100 and 0, the first copy puts 50 bytes at buffer + 20
        // and the second puts 20 at its start.
        if (head.curOffset < end) {
            CodUint32 s = begin > head.curOffset ? begin : head.curOffset;
            CodUint32 segEnd = head.curOffset + head.usedSize;
            CodUint32 e = segEnd < end ? segEnd : end;
            if (s < e &&
                cvmRead(a, ptr, CVM_AUTO_EXTENT_HEAD_SIZE + (s - head.curOffset), buffer + (s - begin), e - s) != 0) {
                return -1;
            }
            // This segment holds the start of the range, and older ones hold only earlier data.
            if (head.curOffset <= begin) {
                return 0;
            }
        }
        ptr = (CVMPtr)(CodUintPtr)head.next;
    }
    return 0;
}

CodResult cvmGetMemoryPtr(CVMAllocator* a, CodStack* stack, CVMPtr ptr, CodPointer* out, CodUint32* size)
{
    *out = NULL;
    if (!isChain(ptr)) {
        CosVmNode* node = cvmGetPointer(ptr);
        // Another thread may hold the record locked; reading the size word directly could return
        // all ones as the length.
        CodUint32 bytes = peekSize(node);
        if ((flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0) {
            *out = node->ptr;
        } else {
            CodPointer block;
            // A slice on disk is copied to the caller's stack, while a resident one is returned in
            // place. The direct pointer stays good only while the slice remains in memory, so it
            // should be pinned, and changes made to a copy do not reach the slice.
            if (codStackPush(stack, bytes, &block) != 0) {
                return -1;
            }
            if (cvmRead(a, ptr, 0, block, bytes) != 0) {
                codStackPop(stack);
                return -1;
            }
            *out = block;
        }
        if (size != NULL) {
            *size = bytes;
        }
        return 0;
    }
    AutoExtentVMHead head;
    if (readHead(a, ptr, &head) != 0) {
        return -1;
    }
    // Only a chain of a single resident segment lies in one piece, so this is the one case where
    // chain data is returned without a copy.
    if (head.curOffset == 0 && !cvmIsHandle(ptr) && (flagLoad(cvmGetPointer(ptr)) & CVM_FLAG_IN_MEMORY) != 0) {
        *out = cvmGetPointer(ptr)->ptr + CVM_AUTO_EXTENT_HEAD_SIZE;
        if (size != NULL) {
            *size = head.usedSize;
        }
        return 0;
    }
    CodUint32 total = head.curOffset + head.usedSize;
    CodPointer block;
    if (codStackPush(stack, total, &block) != 0) {
        return -1;
    }
    for (;;) {
        // Segments arrive newest first, and each is placed at its own offset, so the block ends up
        // in data order without a second pass.
        if (head.usedSize > 0 && cvmRead(a, ptr, CVM_AUTO_EXTENT_HEAD_SIZE, (CodUint8*)block + head.curOffset,
                                         head.usedSize) != 0) {
            codStackPop(stack);
            return -1;
        }
        if (head.curOffset == 0 || head.next == 0) {
            break;
        }
        ptr = (CVMPtr)(CodUintPtr)head.next;
        if (readHead(a, ptr, &head) != 0) {
            codStackPop(stack);
            return -1;
        }
    }
    *out = block;
    if (size != NULL) {
        *size = total;
    }
    return 0;
}

CodResult cvmGetMemorySlicePtr(CVMAllocator* a, CodStack* stack, CVMPtr ptr, CodPointer* out, CodUint32 offset,
                               CodUint32 size)
{
    *out = NULL;
    // The offset counts from the start of this one slice. A chain is not followed, and for a
    // segment the offset includes its head.
    if (!cvmIsHandle(ptr) && (flagLoad(cvmGetPointer(ptr)) & CVM_FLAG_IN_MEMORY) != 0) {
        *out = cvmGetPointer(ptr)->ptr + offset;
        return 0;
    }
    CodPointer block;
    if (codStackPush(stack, size, &block) != 0) {
        return -1;
    }
    if (cvmRead(a, ptr, offset, block, size) != 0) {
        codStackPop(stack);
        return -1;
    }
    *out = block;
    return 0;
}

CodUint32 cvmSaveStack(CVMAllocator* a, CodStack** stack)
{
    *stack = &a->tempStack;
    // The value marks how full the stack is now. Passing it to cvmRestoreStack drops everything
    // pushed since, so a caller need not know whether cvmGetMemoryPtr returned a copy or a direct
    // pointer.
    return a->tempStack.pushOffset;
}

void cvmRestoreStack(CodStack* stack, CodUint32 offset)
{
    codStackRestore(stack, offset);
}

CodResult cvmRealloc(CVMAllocator* a, CVMPtr ptr, CodUint32 newSize)
{
    if (ptr == NULL || cvmIsHandle(ptr)) {
        return 0;
    }
    if (newSize > kMaxSliceBytes) {
        return sizeRefused(newSize);
    }
    CosVmNode* node = cvmGetPointer(ptr);
    VmDiskSource* ds = &a->vmDiskSource;
    lockAlloc(a);
    CodUint32 size = lockCVMPtr(node);
    // Slices only grow: a smaller or equal size is a success that changes nothing.
    if (size >= newSize) {
        unlockCVMPtr(node, size);
        unlockAlloc(a);
        return 0;
    }
    CodBool resident = (flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0;
    CodUint32 listId = nodeListId(node);
    if (resident) {
        /*
         * Off its list while memory is sought: the budget is asked with allocLock released, and a
         * record lock held then would meet another thread's eviction holding allocLock.
         */
        cvmListRemove(&a->lists[listId], node);
        unlockCVMPtr(node, size);
        CodUint8* mem = NULL;
        // As for a new slice, only lists below its own may be evicted. This slice is on none of
        // them while it is off its list.
        CodResult rc = cvmTryAllocMemory(a, listId < CVM_PROIRITY_COUNT ? listId : 0, newSize, &mem);
        size = lockCVMPtr(node);
        /*
         * Meanwhile another caller may have put the slice on a list again (a swap-in or a priority
         * change) or swapped it out: it goes back on the last list it was given, once, and memory
         * no longer needed is given back.
         */
        CodUint32 now = nodeListId(node);
        if (now < CVM_LIST_COUNT) {
            cvmListRemove(&a->lists[now], node);
            listId = now;
        }
        cvmListPushBack(&a->lists[listId], node);
        resident = (flagLoad(node) & CVM_FLAG_IN_MEMORY) != 0;
        if (mem != NULL && (!resident || size >= newSize)) {
            cvmFreeMemory(a, newSize, mem);
            mem = NULL;
        }
        if (rc != 0 || size >= newSize) {
            unlockCVMPtr(node, size);
            unlockAlloc(a);
            return rc;
        }
        if (mem != NULL) {
            // Only the old size is copied, as the new tail has no content yet. The old disk space
            // is too small for the grown slice and is given up with the old memory; the next
            // swap-out takes new space.
            memcpy(mem, node->ptr, size);
            cvmFreeMemory(a, size, node->ptr);
            if (node->handle != CVM_HANDLE_NONE) {
                ds->free(ds->ctx, node->handle);
                node->handle = CVM_HANDLE_NONE;
            }
            node->ptr = mem;
            flagSet(node, CVM_FLAG_DIRTY);
            unlockCVMPtr(node, newSize);
            unlockAlloc(a);
            return 0;
        }
    }
    CodUint64 h;
    // Either the slice was on disk already or no memory was found for it, so it grows in disk
    // space instead. A resident slice therefore leaves memory here, and the caller has to swap it
    // in again before using a direct pointer.
    if (diskAlloc(a, newSize, nodeLevel(node), &h) != 0) {
        unlockCVMPtr(node, size);
        unlockAlloc(a);
        return -1;
    }
    CodResult rc = 0;
    if (resident) {
        rc = ds->write(ds->ctx, h, 0, size, node->ptr);
        if (rc == 0) {
            flagClear(node, CVM_FLAG_IN_MEMORY | CVM_FLAG_DIRTY);
            moveList(a, node, CVM_LIST_SWAPOUT);
            cvmFreeMemory(a, size, node->ptr);
        }
    } else if (node->hwm > 0) {
        CodUint8* block;
        CodUint32 blockSize;
        // Data moves from the old disk space to the new one through the work stack, in as many
        // rounds as its free room requires. With hwm 0 there is nothing to copy.
        rc = cvmPushMaxBuffer(a, node->hwm, &block, &blockSize);
        if (rc == 0) {
            for (CodUint32 done = 0; done < node->hwm && rc == 0;) {
                CodUint32 n = node->hwm - done < blockSize ? node->hwm - done : blockSize;
                rc = ds->read(ds->ctx, node->handle, done, n, block);
                if (rc == 0) {
                    rc = ds->write(ds->ctx, h, done, n, block);
                }
                done += n;
            }
            codStackPop(&a->tempStack);
        }
    }
    // Up to this point the record still has its old size, disk handle and memory, so giving back
    // the new space is enough to undo the attempt. The old space is freed only after this check.
    if (rc != 0) {
        ds->free(ds->ctx, h);
        unlockCVMPtr(node, size);
        unlockAlloc(a);
        return -1;
    }
    if (node->handle != CVM_HANDLE_NONE) {
        ds->free(ds->ctx, node->handle);
    }
    node->handle = h;
    unlockCVMPtr(node, newSize);
    unlockAlloc(a);
    return 0;
}

void cvmSetPriority(CVMAllocator* a, CVMPtr ptr, CVMPriority priority)
{
    if (ptr == NULL || cvmIsHandle(ptr) || (CodUint32)priority >= CVM_PROIRITY_COUNT) {
        return;
    }
    CosVmNode* node = cvmGetPointer(ptr);
    lockAlloc(a);
    CodUint32 size = lockCVMPtr(node);
    CodUint32 listId = nodeListId(node);
    // A slice on disk must stay on the swap-out list, where eviction does not look; its priority
    // is chosen when cvmTrySwapIn brings it back.
    if (listId != (CodUint32)priority && listId != CVM_LIST_SWAPOUT && listId < CVM_LIST_COUNT) {
        moveList(a, node, priority);
    }
    unlockCVMPtr(node, size);
    unlockAlloc(a);
}

void cvmPinMemory(CVMPtr ptr)
{
    if (ptr == NULL || cvmIsHandle(ptr)) {
        return;
    }
    // Taking the record lock waits for an eviction already working on this slice. Pinning does not
    // load anything, so the slice may be on disk when this returns: pin first, then check
    // cvmInMemory.
    CodUint32 size = lockCVMPtr(ptr);
    flagClear(ptr, CVM_FLAG_CAN_SWAP);
    unlockCVMPtr(ptr, size);
}

void cvmUnpinMemory(CVMPtr ptr)
{
    if (ptr == NULL || cvmIsHandle(ptr)) {
        return;
    }
    CodUint32 size = lockCVMPtr(ptr);
    flagSet(ptr, CVM_FLAG_CAN_SWAP);
    unlockCVMPtr(ptr, size);
}

CodResult cvmTrySwapOut(CVMAllocator* a, CVMPtr ptr, CodUint64* swappedSize)
{
    if (ptr == NULL || cvmIsHandle(ptr)) {
        return 0;
    }
    CosVmNode* node = cvmGetPointer(ptr);
    lockAlloc(a);
    CodUint32 size = lockCVMPtr(node);
    CodUint32 flag = flagLoad(node);
    CodResult rc = 0;
    // A pinned slice or one already on disk is left as it is and counts as success. swappedSize is
    // added to, not set, so a caller can total several slices but must start it at a known value.
    if ((flag & CVM_FLAG_CAN_SWAP) != 0 && (flag & CVM_FLAG_IN_MEMORY) != 0) {
        rc = cvmNodeSwapOut(a, node, size);
        if (rc == 0) {
            // Unlike an eviction, a swap-out on request also takes away the right to be swapped.
            // Swap-in does not restore it, so the slice comes back pinned until cvmUnpinMemory is
            // called.
            flagClear(node, CVM_FLAG_CAN_SWAP);
            moveList(a, node, CVM_LIST_SWAPOUT);
            *swappedSize += size;
        }
    }
    unlockCVMPtr(node, size);
    unlockAlloc(a);
    return rc;
}

CodResult cvmTrySwapIn(CVMAllocator* a, CVMPtr ptr, CVMPriority newPriority)
{
    if (ptr == NULL || cvmIsHandle(ptr) || (CodUint32)newPriority >= CVM_PROIRITY_COUNT) {
        return 0;
    }
    lockAlloc(a);
    CodResult rc = cvmNodeSwapIn(a, cvmGetPointer(ptr), newPriority);
    unlockAlloc(a);
    return rc;
}

CodResult cvmEvictQuota(CVMAllocator* a, CodUint32 quotaSize, CodBool* evicted)
{
    *evicted = COD_FALSE;
    lockAlloc(a);
    CodUint8* mem = NULL;
    // Tests for room by really allocating it, which evicts slices if needed, and then frees it
    // again. The budget gets the amount back as well, so this reserves nothing; *evicted is also
    // true when the room was there without any eviction.
    CodResult rc = cvmTryAllocMemory(a, CVM_PROIRITY_COUNT, quotaSize, &mem);
    if (rc == 0 && mem != NULL) {
        *evicted = COD_TRUE;
        cvmFreeMemory(a, quotaSize, mem);
    }
    unlockAlloc(a);
    return rc;
}

CodBool cvmInMemory(CVMPtr ptr)
{
    // The answer can be out of date at once when other threads may evict, unless the slice is
    // pinned.
    return ptr != NULL && !cvmIsHandle(ptr) && (flagLoad(ptr) & CVM_FLAG_IN_MEMORY) != 0;
}

CodPointer cvmTryGetMemPtr(CVMPtr ptr)
{
    return cvmInMemory(ptr) ? cvmGetPointer(ptr)->ptr : NULL;
}

CodUint32 cvmGetPtrSize(CVMPtr ptr)
{
    // For a chain segment the size includes its head, and a segment without a record gives 0
    // because its size is not kept anywhere in memory.
    return ptr == NULL || cvmIsHandle(ptr) ? 0 : peekSize(cvmGetPointer(ptr));
}

CodUint32 cvmGetListId(CVMPtr ptr)
{
    return ptr == NULL || cvmIsHandle(ptr) ? CVM_LIST_NONE : nodeListId(ptr);
}

}  // extern "C"
