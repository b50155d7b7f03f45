/*
 * oxi_lru.h
 *    Lru: a clock replacement policy over a fixed set of item ids 0 .. maxNum - 1.
 *
 * New items enter a probation queue (OLD); items without enough hits move on to COLD, items
 * with enough hits to HOT. Eviction sweeps COLD and then HOT like a clock, asking the owner
 * through callbacks whether an item may go. The policy stores no keys or values; it lives in one
 * block from a CodMemAllocator and never allocates after creation.
 *
 * lruAdd, each eviction pass and lruGetStat run under the LRU's spin lock (attribute row
 * SPINLOCK_LRU); lruHits touches a single counter without it. Item ids are not checked: they are
 * below maxNum.
 */
#ifndef OXI_LRU_H
#define OXI_LRU_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

#define LRU_INVALID_ID 0xFFFFFFFFu
#define LRU_HOT_HITS_THRESHOLD 2u
#define LRU_EVICT_ATTEMPTS 1000u

typedef enum EnLruQueue {
    LRU_QUEUE_FREE = 0, /* never added */
    LRU_QUEUE_OLD = 1,
    LRU_QUEUE_COLD = 2,
    LRU_QUEUE_HOT = 3,
} LruQueue;

/* Doubly linked through the items by id; new items at the head, the tail is the oldest. */
typedef struct StLruList {
    CodUint32 head;
    CodUint32 tail;
    CodUint32 count;
} LruList;

typedef struct StLruItem {
    CodUint32 itemId;
    CodUint32 lruNext;     /* towards the tail */
    CodUint32 lruPrev;     /* towards the head */
    CodUint32 historyHits; /* hits carried over from earlier rounds, at most 0x7FFFFFFF */
    CodUint32 recentHits;  /* hits since the last sweep */
    CodUint8 queueId;      /* LruQueue; an evicted item keeps the mark of its last queue */
} LruItem;

typedef struct StSimpleClockEvict {
    SpinLock spinLock;
    LruList hot;
    LruList old;
    LruList cold;
    CodUint32 coldQueueThreshold; /* maxNum * 5 / 100 */
    CodUint32 oldQueueThreshold;  /* maxNum * 5 / 100 */
    CodUint32 hotHitsThreshold;   /* LRU_HOT_HITS_THRESHOLD */
} SimpleClockEvict;

/* True when the owner has let the item go and it may be evicted. */
typedef CodBool (*LruTryInvalidItem)(CodPointer procArg, CodUint32 itemId);
typedef CodBool (*LruIsLowPriorityItem)(CodPointer procArg, CodUint32 itemId);

typedef struct StLruCb {
    LruTryInvalidItem tryInvalid;
    LruIsLowPriorityItem isLowPriority;
    CodPointer procArg;
} LruCb;

typedef struct StLru {
    CodMemAllocator allocator;
    SimpleClockEvict clockEvict;
    CodAtomicInt64 readCnt;
    LruCb cb;
    LruItem item[]; /* maxNum items */
} Lru;

/* Bytes of an Lru with maxNum items; 0 when that does not fit 32 bits. */
OXI_EXPORT CodUint32 lruSize(CodUint32 maxNum);
/* Allocates a zero-filled block: queues empty, every item FREE. Error 3 when too large. */
OXI_EXPORT CodResult lruCreate(CodMemAllocator* allocator, CodUint32 maxNum, LruCb cb, Lru** lru);
/* Returns the block through the allocator. */
OXI_EXPORT void lruDestroy(Lru* lru);
/* Enters an item at the head of OLD, moving the OLD and COLD tails on as the thresholds say. */
OXI_EXPORT void lruAdd(Lru* lru, CodUint32 itemId);
/* One more recent hit (no lock). */
OXI_EXPORT void lruHits(Lru* lru, CodUint32 itemId);
/*
 * An evicted item id, taken out of its queue; LRU_INVALID_ID when nothing could go after up to
 * 1000 passes 1 millisecond apart, or at once when COLD is within its threshold and HOT empty.
 */
OXI_EXPORT CodUint32 lruEvict(Lru* lru);
/* One eviction pass; the caller holds the LRU lock. An evicted id or LRU_INVALID_ID. */
OXI_EXPORT CodUint32 lruEvictQueue(Lru* lru);
/* The item's queue mark (no lock). */
OXI_EXPORT void lruGetStat(Lru* lru, CodUint32 itemId, CodUint8* queueId);

COD_EXTERN_C_END

#endif /* OXI_LRU_H */
