/*
 * oxi_lru_kv.cpp
 *    LruKv: pinned lookups, inserts that evict and retry, and the cache counters.
 */
#include "collection/oxi_lru_kv.h"

#include <cstring>

#include "error/oxi_error_base.h"

namespace {

// Relaxed ordering is enough here: increments from several threads are not lost, and no other
// memory is published through the counters.
inline void count(CodAtomicInt64* counter)
{
    __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
}

}  // namespace

CodResult lruKvCreate(CodMemAllocator* allocator, CodUint32 maxKvNum, CodUint32 keySize, LruKv** lruKv)
{
    CodUint8* block = nullptr;
    if (codAllocFromMem(allocator, sizeof(LruKv), &block) != 0 || block == nullptr) {
        guardErrorCode();
        return -1;
    }
    // Zeroing is what starts the hit, miss and eviction counters at 0; nothing below sets them.
    memset(block, 0, sizeof(LruKv));
    auto* c = reinterpret_cast<LruKv*>(block);
    c->allocator = *allocator;
    if (kvHashCreate(allocator, maxKvNum, keySize, &c->kv) != 0) {
        codFreeToMem(allocator, c);
        return -1;
    }
    // The table has to exist before the LRU, because its address is handed over as procArg and
    // comes back in both callbacks. A later failure therefore undoes the table first and then the
    // record.
    LruCb cb = {lruKvTryInvalid, lruKvIsLowPriority, c->kv};
    if (lruCreate(allocator, maxKvNum, cb, &c->lru) != 0) {
        kvHashDestroy(c->kv);
        codFreeToMem(allocator, c);
        return -1;
    }
    *lruKv = c;
    return 0;
}

void lruKvFree(LruKv* lruKv)
{
    if (lruKv == nullptr) {
        return;
    }
    kvHashDestroy(lruKv->kv);
    lruDestroy(lruKv->lru);
    // The allocator is stored inside the record that is being freed, so a copy on the stack
    // carries out the last free.
    CodMemAllocator allocator = lruKv->allocator;
    codFreeToMem(&allocator, lruKv);
}

CodBool lruKvSearchAndPin(LruKv* lruKv, const void* key, CodUint32* itemId)
{
    if (!kvHashSearchAndPin(lruKv->kv, key, itemId)) {
        return COD_FALSE;
    }
    lruHits(lruKv->lru, *itemId);
    count(&lruKv->hitNum);
    return COD_TRUE;
}

namespace {

/*
 * inserted tells whether the caller's own item was linked. Comparing the item's value with the
 * caller's would not do: two callers may insert the same value (null, or a shared one), and the
 * loser would enter an item already in a queue into the LRU a second time.
 */
CodBool getItem(LruKv* lruKv, const void* key, CodPointer value, KvHashReleaseProc releaseProc, CodUint32* itemId,
                CodBool* inserted)
{
    *inserted = COD_FALSE;
    // Each round tries a lookup, then a free item, then an eviction. After an eviction it starts
    // again with the lookup, since another thread may have inserted the same key or taken the
    // freed item meanwhile.
    for (;;) {
        if (lruKvSearchAndPin(lruKv, key, itemId)) {
            return COD_TRUE;
        }
        CodUint32 own = KV_INVALID_ID;
        if (kvHashAlloc(lruKv->kv, key, &own)) {
            // The returned id names the winner: equal to own, this call linked the key; otherwise
            // it is the other thread's item, and own goes back to the table unused.
            CodUint32 id = kvHashInsertAndPin(lruKv->kv, own, value, releaseProc);
            if (id != own) {
                // Another thread linked the key meanwhile: ours never held the value.
                kvHashFree(lruKv->kv, own);
                lruHits(lruKv->lru, id);
            } else {
                *inserted = COD_TRUE;
            }
            *itemId = id;
            return COD_TRUE;
        }
        if (!lruKvEvict(lruKv)) {
            *itemId = KV_INVALID_ID;
            return COD_FALSE;
        }
    }
}

}  // namespace

CodBool lruKvGetItem(LruKv* lruKv, const void* key, CodPointer value, KvHashReleaseProc releaseProc,
                     CodUint32* itemId)
{
    CodBool inserted = COD_FALSE;
    return getItem(lruKv, key, value, releaseProc, itemId, &inserted);
}

CodBool lruKvInsertAndPin(LruKv* lruKv, const void* key, CodPointer value, KvHashReleaseProc releaseProc,
                          CodUint32* itemId, CodBool* isDuplicateValue)
{
    CodBool inserted = COD_FALSE;
    if (!getItem(lruKv, key, value, releaseProc, itemId, &inserted)) {
        return COD_FALSE;
    }
    if (inserted) {
        count(&lruKv->missNum);
        // Only the caller whose item was linked gets here, so an id is not queued twice. The item
        // is still pinned, so a sweep cannot evict it before the caller unpins it.
        lruAdd(lruKv->lru, *itemId);
        *isDuplicateValue = COD_FALSE;
    } else {
        count(&lruKv->hitNum);
        *isDuplicateValue = COD_TRUE;
    }
    return COD_TRUE;
}

CodBool lruKvEvict(LruKv* lruKv)
{
    // The LRU picks the id and takes it out of its queue; the id then returns to the table, where
    // kvHashAlloc in getItem can find it. The call can block for about a second while lruEvict
    // repeats its passes.
    CodUint32 id = lruEvict(lruKv->lru);
    if (id == LRU_INVALID_ID) {
        return COD_FALSE;
    }
    // The LRU's callback has already unlinked the item from its bucket.
    kvHashFree(lruKv->kv, id);
    count(&lruKv->evictNum);
    return COD_TRUE;
}

void lruKvUnpin(LruKv* lruKv, CodUint32 itemId)
{
    kvHashUnpin(lruKv->kv, itemId);
}

CodPointer lruKvGetValue(LruKv* lruKv, CodUint32 itemId)
{
    return kvHashGetValue(lruKv->kv, itemId);
}

void lruKvSetValue(LruKv* lruKv, CodUint32 itemId, CodPointer value)
{
    kvHashSetValue(lruKv->kv, itemId, value);
}

CodBool lruKvCheckValue(LruKv* lruKv, CodUint32 itemId)
{
    return kvHashCheckValue(lruKv->kv, itemId);
}

void lruKvGetStat(LruKv* lruKv, CodInt64* hits, CodInt64* misses, CodInt64* evictions)
{
    *hits = __atomic_load_n(&lruKv->hitNum, __ATOMIC_RELAXED);
    *misses = __atomic_load_n(&lruKv->missNum, __ATOMIC_RELAXED);
    *evictions = __atomic_load_n(&lruKv->evictNum, __ATOMIC_RELAXED);
}

void lruKvGetItemInfo(LruKv* lruKv, CodUint32 itemId, CodUint64* readNum, CodUint8* queueId, CodUint32* ref)
{
    kvHashGetStat(lruKv->kv, itemId, readNum, ref);
    lruGetStat(lruKv->lru, itemId, queueId);
}

CodBool lruKvTryInvalid(CodPointer table, CodUint32 itemId)
{
    return kvHashTryInvalid(static_cast<KvHashTable*>(table), itemId);
}

CodBool lruKvIsLowPriority(CodPointer table, CodUint32 itemId)
{
    // Read without a lock, the count is only a hint, as a pin may be taken right afterwards;
    // lruKvTryInvalid makes the binding decision.
    const KvItem* item = &static_cast<KvHashTable*>(table)->kvItem[itemId];
    return __atomic_load_n(&item->ref, __ATOMIC_RELAXED) == 0;
}
