/*
 * qlk_dataset.cpp
 *    The database-link data-set pool of the environment: every set in one block, handed out from
 *    a free list under a spin lock. An id or link out of range means the block was overwritten.
 */
#include <stdlib.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qlk_internal.h"

// Carves one zeroed allocation into equal records, each a QlkDataSet header followed by its data
// buffer, and lends them out by index. Creation chains all records into a free list; allocation
// and release both work at its head, so the set released last is handed out first. Both pass the
// set through qlkCheckDataSet before its link is used or changed. The lock covers the list and the
// isFree flag, while the rest of a lent set is handled without it. Creation must come before any
// other call, and destruction after the last use of any set, since it frees the memory they live
// in.
#define QLK_NO_ITEM 0xFFFFFFFFU

static CodUint32 qlkRecordSize(void)
{
    // Rounds up to a multiple of 8, so a header of 201 bytes would take 208 and the buffer behind
    // it starts aligned.
    return (CodUint32)((sizeof(QlkDataSet) + 7U) & ~(size_t)7U);
}

CodResult qlkCreateDataSetPool(QxtEnv* env)
{
    QlkDataSetPool* pool = &env->dataSetPool;
    QxtProfile* profile = &env->profile;
    // The limits are written back to the profile, so later readers see the values the pool was
    // really built with.
    if (profile->lnCursors < QLK_MIN_CURSORS) {
        profile->lnCursors = QLK_MIN_CURSORS;
    }
    if (profile->lnDataSetSize < QLK_MIN_DATASET_SIZE) {
        profile->lnDataSetSize = QLK_MIN_DATASET_SIZE;
    }
    if (profile->lnDataSetSize > QLK_MAX_DATASET_SIZE) {
        profile->lnDataSetSize = QLK_MAX_DATASET_SIZE;
    }
    /* The buffer is the size asked for; only the stride is padded, so that every record stays aligned. */
    CodUint64 itemSize = (CodUint64)qlkRecordSize() + (((CodUint64)profile->lnDataSetSize + 7U) & ~(CodUint64)7U);
    CodUint64 bytes = itemSize * profile->lnCursors;
    // The stride is kept in 32 bits, so a larger one is treated as a failed allocation. Zeroed
    // memory matters: outBuf starts as NULL, and qlkDestroyDataSetPool can free it even for sets
    // never lent out.
    pool->itemBuf = itemSize > 0xFFFFFFFFull ? NULL : static_cast<CodUint8*>(calloc(1, bytes));
    if (pool->itemBuf == NULL) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)bytes, "dblink cursor pool");
        return -1;
    }
    pool->lock = 0;
    pool->count = profile->lnCursors;
    pool->itemSize = (CodUint32)itemSize;
    for (CodUint32 i = 0; i < pool->count; i++) {
        QlkDataSet* set = reinterpret_cast<QlkDataSet*>(pool->itemBuf + (CodUint64)i * itemSize);
        set->id = i;
        // With three sets the links run 0 to 1, 1 to 2, and 2 to QLK_NO_ITEM.
        set->next = i + 1 < pool->count ? i + 1 : QLK_NO_ITEM;
        set->bufSize = profile->lnDataSetSize;
        set->isFree = COD_TRUE;
        set->buf = reinterpret_cast<CodUint8*>(set) + qlkRecordSize();
    }
    pool->freeList = IdList{0, pool->count - 1, pool->itemSize, pool->count};
    return 0;
}

void qlkDestroyDataSetPool(QxtEnv* env)
{
    // Output buffers are separate allocations hanging off the sets, so they must go before the
    // block that holds their pointers.
    for (CodUint32 i = 0; i < env->dataSetPool.count; i++) {
        free(reinterpret_cast<QlkDataSet*>(env->dataSetPool.itemBuf + (CodUint64)i * env->dataSetPool.itemSize)->outBuf);
    }
    free(env->dataSetPool.itemBuf);
    env->dataSetPool.itemBuf = NULL;
    env->dataSetPool.count = 0;
    env->dataSetPool.freeList.count = 0;
}

CodResult qlkInternalError(const CodChar* file, CodInt32 line, const CodChar* what)
{
    codReportInternalError(file, line, what);
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", what);
    return -1;
}

static CodResult qlkCorrupt(void)
{
    return qlkInternalError(__FILE__, __LINE__, "Qlk dataset is corrupt");
}

CodResult qlkCheckDataSet(QxtEnv* env, const QlkDataSet* dataSet)
{
    const QlkDataSetPool* pool = &env->dataSetPool;
    // The id is range-checked before it is used to compute an address; the pointer must then be
    // exactly the start of that record, not merely somewhere inside the block.
    if (dataSet->id >= pool->count || (dataSet->next != QLK_NO_ITEM && dataSet->next >= pool->count) ||
        reinterpret_cast<const CodUint8*>(dataSet) != pool->itemBuf + (CodUint64)dataSet->id * pool->itemSize) {
        return qlkCorrupt();
    }
    return 0;
}

CodResult qlkAllocDataSet(QxtEnv* hEnv, QlkDataSet** dataSet)
{
    QlkDataSetPool* pool = &hEnv->dataSetPool;
    spinLock(&pool->lock, SPINLOCK_OTHERS);
    if (pool->freeList.count == 0) {
        spinUnlock(&pool->lock);
        COD_RAISE(ERR_QXT_TOO_MANY_RESULTSETS, "too many dblink result sets");
        return -1;
    }
    QlkDataSet* set = reinterpret_cast<QlkDataSet*>(pool->itemBuf + (CodUint64)pool->freeList.head * pool->itemSize);
    // Checked before its link becomes the new head, so a damaged set leaves the list as it was.
    if (qlkCheckDataSet(hEnv, set) != 0) {
        spinUnlock(&pool->lock);
        return -1;
    }
    pool->freeList.head = set->next;
    pool->freeList.count--;
    if (pool->freeList.count == 0) {
        pool->freeList.head = QLK_NO_ITEM;
        pool->freeList.tail = QLK_NO_ITEM;
    }
    spinUnlock(&pool->lock);
    set->next = QLK_NO_ITEM;
    set->isFree = COD_FALSE;
    // Reset here because qlkReleaseDataSet does not clear it.
    set->hasLobColumn = COD_FALSE;
    *dataSet = set;
    return 0;
}

CodResult qlkReleaseDataSet(QxtEnv* hEnv, QlkDataSet* dataSet)
{
    QlkDataSetPool* pool = &hEnv->dataSetPool;
    if (qlkCheckDataSet(hEnv, dataSet) != 0) {
        return -1;
    }
    dataSet->rowOffset = 0;
    dataSet->paramsetEndOffset = 0;
    dataSet->paramOffset = 0;
    dataSet->bufOffset = 0;
    dataSet->leftDataItems = 0;
    dataSet->leftDataSize = 0;
    memset(&dataSet->ctrl, 0, sizeof(dataSet->ctrl));
    memset(&dataSet->ackHead, 0, sizeof(dataSet->ackHead));
    memset(dataSet->lens, 0, sizeof(dataSet->lens));
    memset(dataSet->offsets, 0, sizeof(dataSet->offsets));
    dataSet->shapeItems = 0;
    dataSet->shapeApplied = COD_FALSE;
    dataSet->paramsetPtr = NULL;
    dataSet->params = NULL;
    // Without a SQL area qlkExecEnd and qlkExecSeqEnd send nothing, until qlkLayOut sets one for
    // the next statement.
    dataSet->sqlBuf = NULL;
    dataSet->sqlAreaSize = 0;
    dataSet->outSize = 0;
    free(dataSet->outBuf);
    dataSet->outBuf = NULL;
    spinLock(&pool->lock, SPINLOCK_OTHERS);
    // Tested under the lock, so a set released twice is reported instead of being linked into the
    // list a second time.
    if (dataSet->isFree) {
        spinUnlock(&pool->lock);
        return qlkCorrupt();
    }
    dataSet->isFree = COD_TRUE;
    dataSet->next = pool->freeList.count == 0 ? QLK_NO_ITEM : pool->freeList.head;
    // On an empty list the returned set becomes both head and tail.
    if (pool->freeList.count == 0) {
        pool->freeList.tail = dataSet->id;
    }
    pool->freeList.head = dataSet->id;
    pool->freeList.count++;
    spinUnlock(&pool->lock);
    return 0;
}
