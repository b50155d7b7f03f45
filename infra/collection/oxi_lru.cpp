/*
 * oxi_lru.cpp
 *    Lru: queue moves, the hit carry-over, lruAdd and the clock eviction passes.
 */
#include "collection/oxi_lru.h"

#include <cstring>

#include "collection/oxi_block_internal.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_utilities.h"

namespace {

// Ceiling for historyHits; carryOver skips an addition that would go past it.
constexpr CodUint32 kMaxHistoryHits = 0x7FFFFFFFu;

// recentHits is raised by lruHits without the lock, so every access to it is atomic.
inline CodUint32 recentOf(const LruItem* item)
{
    return __atomic_load_n(&item->recentHits, __ATOMIC_RELAXED);
}

// Relaxed order is enough because the counter publishes no other data; the queue links are guarded
// by the spin lock.
inline void setRecent(LruItem* item, CodUint32 hits)
{
    __atomic_store_n(&item->recentHits, hits, __ATOMIC_RELAXED);
}

// The caller must have seen at least one hit while holding the lock, since 0 would wrap to
// 4294967295. A concurrent lruHits can only raise the count.
inline void dropOneRecent(LruItem* item)
{
    __atomic_fetch_sub(&item->recentHits, 1u, __ATOMIC_RELAXED);
}

// The item must be in no queue, as its old links are overwritten. In an empty queue it becomes the
// tail too.
void pushHead(Lru* lru, LruList* list, CodUint32 id)
{
    LruItem* item = &lru->item[id];
    item->lruNext = list->head;
    item->lruPrev = LRU_INVALID_ID;
    if (list->head != LRU_INVALID_ID) {
        lru->item[list->head].lruPrev = id;
    } else {
        list->tail = id;
    }
    list->head = id;
    list->count++;
}

// The item must be in this very list: an end item rewrites the list's head or tail, and count is
// lowered in any case.
void unlink(Lru* lru, LruList* list, CodUint32 id)
{
    LruItem* item = &lru->item[id];
    if (item->lruPrev != LRU_INVALID_ID) {
        lru->item[item->lruPrev].lruNext = item->lruNext;
    } else {
        list->head = item->lruNext;
    }
    if (item->lruNext != LRU_INVALID_ID) {
        lru->item[item->lruNext].lruPrev = item->lruPrev;
    } else {
        list->tail = item->lruPrev;
    }
    item->lruNext = LRU_INVALID_ID;
    item->lruPrev = LRU_INVALID_ID;
    list->count--;
}

// from and to may be the same queue, which turns a tail into the head and leaves count as it was.
// queueId is not touched; callers that change queue set it themselves.
void moveToHead(Lru* lru, LruList* from, LruList* to, CodUint32 id)
{
    unlink(lru, from, id);
    pushHead(lru, to, id);
}

// Adds the recent hits to the history, all or nothing. With a history of 2147483646, one recent
// hit brings it to the limit, while two leave it unchanged. recentHits is not cleared here; the
// callers lower or reset it.
void carryOver(LruItem* item)
{
    CodUint32 recent = recentOf(item);
    // Unsigned: a recent count past the limit would wrap the room left and pass the check.
    if (recent != 0 && recent <= kMaxHistoryHits && item->historyHits <= kMaxHistoryHits - recent) {
        item->historyHits += recent;
    }
}

// A COLD tail with enough hits goes to HOT keeping one hit less.
void promoteToHot(Lru* lru, CodUint32 id)
{
    LruItem* item = &lru->item[id];
    carryOver(item);
    item->queueId = LRU_QUEUE_HOT;
    dropOneRecent(item);
    moveToHead(lru, &lru->clockEvict.cold, &lru->clockEvict.hot, id);
}

// Takes the item out of its queue and clears both counters, so that its next use starts without
// old hits. queueId keeps its former mark until lruAdd sets it again.
CodUint32 evictFrom(Lru* lru, LruList* list, CodUint32 id)
{
    LruItem* item = &lru->item[id];
    unlink(lru, list, id);
    item->historyHits = 0;
    setRecent(item, 0);
    return id;
}

}  // namespace

// The sum is formed in 64 bits so that a large maxNum cannot wrap to a small size; 0 reports a
// block that does not fit.
CodUint32 lruSize(CodUint32 maxNum)
{
    CodUint64 bytes = sizeof(Lru) + static_cast<CodUint64>(maxNum) * sizeof(LruItem);
    return bytes > UINT32_MAX ? 0 : static_cast<CodUint32>(bytes);
}

CodResult lruCreate(CodMemAllocator* allocator, CodUint32 maxNum, LruCb cb, Lru** lru)
{
    CodUint8* block = nullptr;
    if (codAllocZeroedBlock(allocator, lruSize(maxNum), "an LRU must fit in 4294967295 bytes", &block) != 0) {
        return -1;
    }
    auto* l = reinterpret_cast<Lru*>(block);
    l->allocator = *allocator;
    SimpleClockEvict* ce = &l->clockEvict;
    // Id 0 is a real item, so the zeroed block does not yet describe empty queues; the ends need
    // LRU_INVALID_ID.
    ce->hot = ce->old = ce->cold = LruList{LRU_INVALID_ID, LRU_INVALID_ID, 0};
    ce->hotHitsThreshold = LRU_HOT_HITS_THRESHOLD;
    // Five percent, rounded down: 1000 items give 50, and 19 items give 0, so that a single item
    // already exceeds the threshold. The 64-bit product keeps maxNum * 5 from wrapping.
    ce->coldQueueThreshold = static_cast<CodUint32>(static_cast<CodUint64>(maxNum) * 5 / 100);
    ce->oldQueueThreshold = ce->coldQueueThreshold;
    l->cb = cb;
    for (CodUint32 i = 0; i < maxNum; i++) {
        l->item[i] = LruItem{i, LRU_INVALID_ID, LRU_INVALID_ID, 0, 0, LRU_QUEUE_FREE};
    }
    *lru = l;
    return 0;
}

void lruDestroy(Lru* lru)
{
    if (lru == nullptr) {
        return;
    }
    // The allocator is stored inside the block being freed, so a copy on the stack makes the call.
    CodMemAllocator allocator = lru->allocator;
    codFreeToMem(&allocator, lru);
}

// Puts an item that is in no queue at the head of OLD. At most one item leaves OLD per call: with
// a threshold of 50, the 51st item pushes the tail out, to HOT if it has enough hits and otherwise
// to COLD.
void lruAdd(Lru* lru, CodUint32 itemId)
{
    SimpleClockEvict* ce = &lru->clockEvict;
    spinLock(&ce->spinLock, SPINLOCK_LRU);
    lru->item[itemId].queueId = LRU_QUEUE_OLD;
    pushHead(lru, &ce->old, itemId);
    if (ce->old.count > ce->oldQueueThreshold) {
        // With a threshold of 0 this tail can be the item just added.
        CodUint32 t = ce->old.tail;
        LruItem* tail = &lru->item[t];
        if (recentOf(tail) < ce->hotHitsThreshold) {
            tail->queueId = LRU_QUEUE_COLD;
            moveToHead(lru, &ce->old, &ce->cold, t);
            // Nothing is evicted here. Only the COLD tail is looked at: it is promoted, or, if low
            // in priority, loses one hit and so moves further from promotion. The callback runs
            // with the spin lock held.
            if (ce->cold.count > ce->coldQueueThreshold) {
                CodUint32 c = ce->cold.tail;
                LruItem* cold = &lru->item[c];
                if (recentOf(cold) >= ce->hotHitsThreshold) {
                    promoteToHot(lru, c);
                } else if (recentOf(cold) > 0 && lru->cb.isLowPriority != nullptr &&
                           lru->cb.isLowPriority(lru->cb.procArg, c)) {
                    dropOneRecent(cold);
                }
            }
        } else {
            tail->queueId = LRU_QUEUE_HOT;
            moveToHead(lru, &ce->old, &ce->hot, t);
        }
    }
    spinUnlock(&ce->spinLock);
}

// Takes no lock and moves no links; the count takes effect when the item reaches a queue's tail.
// The atomic add keeps parallel hits from being lost.
void lruHits(Lru* lru, CodUint32 itemId)
{
    __atomic_fetch_add(&lru->item[itemId].recentHits, 1u, __ATOMIC_RELAXED);
}

// The caller must hold the spin lock, as lruEvict does. COLD is tried first, while above its
// threshold, then HOT; OLD is never searched. tryInvalid is called under the lock, and an item it
// accepts is unlinked and returned.
CodUint32 lruEvictQueue(Lru* lru)
{
    SimpleClockEvict* ce = &lru->clockEvict;
    if (ce->cold.count > ce->coldQueueThreshold) {
        // Items that cannot be invalidated go back to the head, so steps limits the pass to one
        // round. Promotions shrink COLD too: with 52 items and a threshold of 50, two promotions
        // end the loop.
        for (CodUint32 steps = ce->cold.count; steps > 0 && ce->cold.count > ce->coldQueueThreshold; steps--) {
            CodUint32 id = ce->cold.tail;
            if (recentOf(&lru->item[id]) >= ce->hotHitsThreshold) {
                promoteToHot(lru, id);
            } else if (lru->cb.tryInvalid(lru->cb.procArg, id)) {
                return evictFrom(lru, &ce->cold, id);
            } else {
                moveToHead(lru, &ce->cold, &ce->cold, id);
            }
        }
    }
    for (CodUint32 steps = ce->hot.count; steps > 0; steps--) {
        CodUint32 id = ce->hot.tail;
        LruItem* item = &lru->item[id];
        // The hit test comes first so that tryInvalid, which has a lasting effect when it
        // succeeds, is not called for an item that is to stay.
        if (recentOf(item) == 0 && lru->cb.tryInvalid(lru->cb.procArg, id)) {
            return evictFrom(lru, &ce->hot, id);
        }
        // An item that stays has its hits moved to the history and starts again from 0, so without
        // new hits it can be evicted on a later round. With hits of 2, 0 and 1 from the tail, the
        // first is reset and the second is tried.
        carryOver(item);
        setRecent(item, 0);
        moveToHead(lru, &ce->hot, &ce->hot, id);
    }
    return LRU_INVALID_ID;
}

CodUint32 lruEvict(Lru* lru)
{
    SimpleClockEvict* ce = &lru->clockEvict;
    for (CodUint32 attempt = 0; attempt < LRU_EVICT_ATTEMPTS; attempt++) {
        spinLock(&ce->spinLock, SPINLOCK_LRU);
        CodUint32 id = lruEvictQueue(lru);
        // Judged under the same lock as the pass. When COLD is within its threshold and HOT is
        // empty, the pass has no candidates, so the caller gets LRU_INVALID_ID without waiting.
        bool hopeless = ce->cold.count <= ce->coldQueueThreshold && ce->hot.count == 0;
        spinUnlock(&ce->spinLock);
        if (id != LRU_INVALID_ID) {
            return id;
        }
        if (hopeless) {
            return LRU_INVALID_ID;
        }
        // Sleeps with the lock released, giving other threads time to unpin items; after the last
        // attempt a wait would serve nothing.
        if (attempt + 1 < LRU_EVICT_ATTEMPTS) {
            codSleep(1);
        }
    }
    return LRU_INVALID_ID;
}

void lruGetStat(Lru* lru, CodUint32 itemId, CodUint8* queueId)
{
    // The mark changes with the queue links under the lock: read it there too.
    SimpleClockEvict* ce = &lru->clockEvict;
    spinLock(&ce->spinLock, SPINLOCK_LRU);
    *queueId = lru->item[itemId].queueId;
    spinUnlock(&ce->spinLock);
}
