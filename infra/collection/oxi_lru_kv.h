/*
 * oxi_lru_kv.h
 *    LruKv: a cache of fixed-size keys and value pointers, a key-value hash joined with a clock
 *    LRU of the same size.
 *
 * The table and the LRU share item ids. Lookups pin items; inserts evict when the table is full;
 * hits, misses and evictions are counted atomically. A pinned item is never evicted: the LRU asks
 * the table, whose invalidation fails while a pin is held. An item id enters the LRU only when a
 * new key is inserted into it, and an evicted id returns to the table's free list, so no item
 * ever serves two keys at once.
 */
#ifndef OXI_LRU_KV_H
#define OXI_LRU_KV_H

#include "oxi_types.h"
#include "collection/oxi_kv.h"
#include "collection/oxi_lru.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

typedef struct StLruKv {
    CodMemAllocator allocator;
    KvHashTable* kv;
    Lru* lru;
    /*
     * Keeps the counters off the cache line of kv and lru (every lookup writes one and reads
     * those) by distance, not by alignment: the record comes from the caller's allocator, which
     * promises 8-byte alignment only.
     */
    CodUint8 counterGap[64];
    CodAtomicInt64 hitNum;
    CodAtomicInt64 missNum;
    CodAtomicInt64 evictNum;
} LruKv;

/* Builds the record, the table and the LRU; on a failure frees what was made and returns -1. */
OXI_EXPORT CodResult lruKvCreate(CodMemAllocator* allocator, CodUint32 maxKvNum, CodUint32 keySize, LruKv** lruKv);
/* Destroys the table (releasing every value) and the LRU, then frees the record. */
OXI_EXPORT void lruKvFree(LruKv* lruKv);
/* Finds and pins the key; a hit also counts in the item's recent hits and in hitNum. */
OXI_EXPORT CodBool lruKvSearchAndPin(LruKv* lruKv, const void* key, CodUint32* itemId);
/*
 * Finds or inserts the key, pinned, evicting as needed. When the key was present the item keeps its
 * own value and the caller keeps its value. False when the cache is full of pinned items.
 */
OXI_EXPORT CodBool lruKvGetItem(LruKv* lruKv, const void* key, CodPointer value, KvHashReleaseProc releaseProc,
                                CodUint32* itemId);
/*
 * lruKvGetItem, then a new item counts a miss and enters the LRU; a present key counts a hit and
 * sets isDuplicateValue.
 */
OXI_EXPORT CodBool lruKvInsertAndPin(LruKv* lruKv, const void* key, CodPointer value, KvHashReleaseProc releaseProc,
                                     CodUint32* itemId, CodBool* isDuplicateValue);
/* Evicts one item and frees it in the table; false when nothing could be evicted. */
OXI_EXPORT CodBool lruKvEvict(LruKv* lruKv);
OXI_EXPORT void lruKvUnpin(LruKv* lruKv, CodUint32 itemId);
OXI_EXPORT CodPointer lruKvGetValue(LruKv* lruKv, CodUint32 itemId);
OXI_EXPORT void lruKvSetValue(LruKv* lruKv, CodUint32 itemId, CodPointer value);
/* True when the value is null. */
OXI_EXPORT CodBool lruKvCheckValue(LruKv* lruKv, CodUint32 itemId);
OXI_EXPORT void lruKvGetStat(LruKv* lruKv, CodInt64* hits, CodInt64* misses, CodInt64* evictions);
/* The item's pins since allocation (readNum), its LRU queue mark and its current pin count. */
OXI_EXPORT void lruKvGetItemInfo(LruKv* lruKv, CodUint32 itemId, CodUint64* readNum, CodUint8* queueId,
                                 CodUint32* ref);
/* LRU callback, procArg the table: kvHashTryInvalid. */
OXI_EXPORT CodBool lruKvTryInvalid(CodPointer table, CodUint32 itemId);
/* LRU callback, procArg the table: true when the item holds no pin. */
OXI_EXPORT CodBool lruKvIsLowPriority(CodPointer table, CodUint32 itemId);

COD_EXTERN_C_END

#endif /* OXI_LRU_KV_H */
