/*
 * oxi_kv.cpp
 *    KvHashTable: layout of the one block, the free list, bucket chains and pins.
 */
#include "collection/oxi_kv.h"

#include <cstring>

#include "algorithm/oxi_hashfunc.h"
#include "collection/oxi_block_internal.h"
#include "error/oxi_error_base.h"

// Keeps a fixed number of items with fixed-size keys in one memory block and finds them through
// hash buckets chained by item id. An item is taken from the free list with its key copied in,
// linked into a bucket and pinned, then found and unpinned as often as needed; once no pin is left
// it can be unlinked and given back. The same hashNext field links an item into the free list or
// into a bucket chain, so it may be on only one of them at a time. The table's spin lock guards
// the free list, and each bucket's lock guards its chain and the pins of its items.
static_assert(sizeof(KvItem) == 128, "an item is a 128-byte record");
static_assert(sizeof(KvHashBucket) == 8, "a bucket is 8 bytes");
static_assert(sizeof(KvHashTable) == 80, "the header is 80 bytes");

namespace {

// Buckets for maxKvNum items: the smallest power of two >= 2 * maxKvNum, 1 for none.
CodUint64 bucketCount(CodUint32 maxKvNum)
{
    // Widened first, since doubling a count above 2147483647 would overflow 32 bits. For 3 items
    // want is 6 and the result 8; for 5 it is 10 and 16.
    CodUint64 want = 2 * static_cast<CodUint64>(maxKvNum);
    CodUint64 b = 1;
    while (b < want) {
        b <<= 1;
    }
    return b;
}

inline KvItem* itemOf(KvHashTable* table, CodUint32 itemId)
{
    return &table->kvItem[itemId];
}

// The key area follows the items; derived rather than read from key, whose line it shares with
// pinnedKeyNum, which every pin and unpin writes.
inline CodUint8* keyOf(KvHashTable* table, CodUint32 itemId)
{
    // With 16-byte keys, the key of item 2 starts 32 bytes into the key area.
    return reinterpret_cast<CodUint8*>(table->kvItem + table->maxKvNum) + static_cast<CodUint64>(itemId) * table->keySize;
}

inline CodUint32 hashKey(const KvHashTable* table, const void* key)
{
    // Reads exactly keySize bytes, so a shorter key must be padded by the caller, and the padding
    // counts as part of the key.
    return codMurmurHash(key, table->keySize, KV_HASH_SEED);
}

inline KvHashBucket* bucketOf(KvHashTable* table, CodUint32 hash)
{
    // The mask picks a bucket only because the bucket count is a power of two.
    return &table->hashTable[hash & (table->hashTableSize - 1)];
}

// Under the item's bucket lock. The LRU and the statistics read the counts without that lock,
// so they are changed atomically; the lock still orders pins against each other.
void pin(KvHashTable* table, KvItem* item)
{
    // hisRef counts each pin since the item was last freed, ref the pins held now. pinnedKeyNum
    // counts items rather than pins, so it moves only when ref goes from 0 to 1.
    __atomic_fetch_add(&item->hisRef, 1, __ATOMIC_RELAXED);
    if (__atomic_add_fetch(&item->ref, 1, __ATOMIC_RELAXED) == 1) {
        __atomic_fetch_add(&table->pinnedKeyNum, 1, __ATOMIC_RELAXED);
    }
}

}  // namespace

CodUint32 kvHashSize(CodUint32 maxKvNum, CodUint32 keySize)
{
    CodUint64 n = maxKvNum;
    // The factor 8 counts in 8-byte units: 10 for the header, 1 per bucket, 16 per item. For 3
    // items with 16-byte keys this is 48 + 8 * (8 + 48 + 10) = 576. A result of 0 can mark a table
    // that is too large, since even one without items needs 88 bytes.
    CodUint64 bytes = n * keySize + 8 * (bucketCount(maxKvNum) + 16 * n + 10);
    return bytes > UINT32_MAX ? 0 : static_cast<CodUint32>(bytes);
}

CodResult kvHashCreate(CodMemAllocator* allocator, CodUint32 maxKvNum, CodUint32 keySize, KvHashTable** table)
{
    if (maxKvNum == 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a key-value table needs an item");
        return -1;
    }
    CodUint8* block = nullptr;
    if (codAllocZeroedBlock(allocator, kvHashSize(maxKvNum, keySize), "a key-value table must fit in 4294967295 bytes",
                            &block) != 0) {
        return -1;
    }
    auto* t = reinterpret_cast<KvHashTable*>(block);
    CodUint32 buckets = static_cast<CodUint32>(bucketCount(maxKvNum));
    t->allocator = *allocator;
    t->spinLock = 0;
    t->hashTableSize = buckets;
    t->keySize = keySize;
    t->maxKvNum = maxKvNum;
    t->hashTable = reinterpret_cast<KvHashBucket*>(block + sizeof(KvHashTable));
    t->kvItem = reinterpret_cast<KvItem*>(block + sizeof(KvHashTable) + buckets * sizeof(KvHashBucket));
    t->key = reinterpret_cast<CodUint8*>(t->kvItem + maxKvNum);
    // Id 0 is a real item, so a bucket left zeroed would seem to hold item 0. The bucket locks,
    // values and pin counts do start from the zeroed block.
    for (CodUint32 b = 0; b < buckets; b++) {
        t->hashTable[b].hashFirst = KV_INVALID_ID;
    }
    // Chains all items into the free list in id order: for 3 items 0, 1, 2, then KV_INVALID_ID.
    for (CodUint32 i = 0; i < maxKvNum; i++) {
        t->kvItem[i].itemId = i;
        t->kvItem[i].hashNext = i + 1 < maxKvNum ? i + 1 : KV_INVALID_ID;
    }
    t->freeItemId = 0;
    t->freeItemNum = maxKvNum;
    *table = t;
    return 0;
}

void kvHashDestroy(KvHashTable* table)
{
    if (table == nullptr) {
        return;
    }
    // Takes no locks and ignores pins, so no other thread may still use the table. Values of items
    // never linked into a bucket are released too.
    for (CodUint32 i = 0; i < table->maxKvNum; i++) {
        KvItem* item = itemOf(table, i);
        if (item->value != nullptr && item->releaseProc != nullptr) {
            item->releaseProc(item->value);
        }
        item->value = nullptr;
    }
    // Copied out first, because the allocator record lies inside the block being freed.
    CodMemAllocator allocator = table->allocator;
    codFreeToMem(&allocator, table);
}

CodBool kvHashAlloc(KvHashTable* table, const void* key, CodUint32* itemId)
{
    // Spares a full table the lock. The count may be out of date by the time the lock is held, so
    // the list head decides below.
    if (__atomic_load_n(&table->freeItemNum, __ATOMIC_RELAXED) == 0) {
        return COD_FALSE;
    }
    spinLock(&table->spinLock, SPINLOCK_KV);
    CodUint32 id = table->freeItemId;
    if (id == KV_INVALID_ID) {
        spinUnlock(&table->spinLock);
        return COD_FALSE;
    }
    KvItem* item = itemOf(table, id);
    table->freeItemId = item->hashNext;
    // Read without the lock by the quick check above.
    __atomic_fetch_sub(&table->freeItemNum, 1, __ATOMIC_RELAXED);
    spinUnlock(&table->spinLock);
    // The item is on no list now: nobody else reads it until it is linked.
    __atomic_store_n(&item->ref, 0, __ATOMIC_RELAXED);
    // The stored hash lets insert, unpin and invalidation find the item's bucket again without
    // hashing the key. Whether the key is already in the table is checked only at insertion.
    item->hash = hashKey(table, key);
    memcpy(keyOf(table, id), key, table->keySize);
    item->hashNext = KV_INVALID_ID;
    *itemId = id;
    return COD_TRUE;
}

// The caller must hold the bucket's lock. A hit is pinned before that lock is dropped, so the item
// cannot be invalidated between being found and being used.
CodBool kvHashBucketSearch(KvHashTable* table, KvHashBucket* bucket, const void* key, KvItem** item)
{
    for (CodUint32 id = bucket->hashFirst; id != KV_INVALID_ID;) {
        KvItem* it = itemOf(table, id);
        if (memcmp(keyOf(table, id), key, table->keySize) == 0) {
            pin(table, it);
            *item = it;
            return COD_TRUE;
        }
        id = it->hashNext;
    }
    *item = nullptr;
    return COD_FALSE;
}

CodUint32 kvHashInsertAndPin(KvHashTable* table, CodUint32 itemId, CodPointer value, KvHashReleaseProc releaseProc)
{
    KvItem* item = itemOf(table, itemId);
    KvHashBucket* bucket = bucketOf(table, item->hash);
    spinLock(&bucket->spinLock, SPINLOCK_KV);
    KvItem* present = nullptr;
    if (kvHashBucketSearch(table, bucket, keyOf(table, itemId), &present)) {
        spinUnlock(&bucket->spinLock);
        // Another item already has this key: its id is returned, pinned, and the value passed in
        // is not stored. The caller's own item stays unlinked, so a returned id other than itemId
        // means that it still has to go back through kvHashFree. Reading present after the unlock
        // works because the pin keeps it in place.
        return present->itemId;
    }
    item->releaseProc = releaseProc;
    item->value = value;
    item->hashNext = bucket->hashFirst;
    bucket->hashFirst = itemId;
    pin(table, item);
    spinUnlock(&bucket->spinLock);
    return itemId;
}

CodBool kvHashSearchAndPin(KvHashTable* table, const void* key, CodUint32* itemId)
{
    KvHashBucket* bucket = bucketOf(table, hashKey(table, key));
    spinLock(&bucket->spinLock, SPINLOCK_KV);
    KvItem* item = nullptr;
    CodBool found = kvHashBucketSearch(table, bucket, key, &item);
    spinUnlock(&bucket->spinLock);
    *itemId = found ? item->itemId : KV_INVALID_ID;
    return found;
}

void kvHashUnpin(KvHashTable* table, CodUint32 itemId)
{
    KvItem* item = itemOf(table, itemId);
    KvHashBucket* bucket = bucketOf(table, item->hash);
    spinLock(&bucket->spinLock, SPINLOCK_KV);
    // An unpin without a pin would wrap the count and keep the item for ever.
    CodUint32 pins = __atomic_load_n(&item->ref, __ATOMIC_RELAXED);
    // Dropping the last pin leaves the item in its bucket, where it can still be found; taking it
    // out is the work of kvHashTryInvalid.
    if (pins > 0 && __atomic_sub_fetch(&item->ref, 1, __ATOMIC_RELAXED) == 0) {
        __atomic_fetch_sub(&table->pinnedKeyNum, 1, __ATOMIC_RELAXED);
    }
    spinUnlock(&bucket->spinLock);
}

CodBool kvHashTryInvalid(KvHashTable* table, CodUint32 itemId)
{
    KvItem* item = itemOf(table, itemId);
    KvHashBucket* bucket = bucketOf(table, item->hash);
    spinLock(&bucket->spinLock, SPINLOCK_KV);
    // A search has to take this same lock to pin, so a count of 0 seen here stays 0 until the item
    // is unlinked.
    if (__atomic_load_n(&item->ref, __ATOMIC_RELAXED) != 0) {
        spinUnlock(&bucket->spinLock);
        return COD_FALSE;
    }
    // link points at the field that holds the id, so the bucket head and a chain member are
    // handled alike. In the chain 5, 2, 7, removing 2 writes 7 into the hashNext of item 5.
    CodUint32* link = &bucket->hashFirst;
    while (*link != KV_INVALID_ID && *link != itemId) {
        link = &itemOf(table, *link)->hashNext;
    }
    // The item is not in this chain, for example because it was allocated but never inserted.
    if (*link != itemId) {
        spinUnlock(&bucket->spinLock);
        return COD_FALSE;
    }
    *link = item->hashNext;
    item->hashNext = KV_INVALID_ID;
    spinUnlock(&bucket->spinLock);
    return COD_TRUE;
}

// The item must be out of its bucket already, either unlinked by kvHashTryInvalid or never
// inserted; otherwise setting hashNext here would join the bucket's chain to the free list.
void kvHashFree(KvHashTable* table, CodUint32 itemId)
{
    KvItem* item = itemOf(table, itemId);
    // The value goes before the item is on the free list, so the next owner starts with a null
    // value, and releaseProc runs without the table lock.
    if (item->value != nullptr) {
        if (item->releaseProc != nullptr) {
            item->releaseProc(item->value);
        }
        item->value = nullptr;
    }
    spinLock(&table->spinLock, SPINLOCK_KV);
    __atomic_store_n(&item->hisRef, 0, __ATOMIC_RELAXED);
    item->hash = 0;
    item->hashNext = table->freeItemId;
    table->freeItemId = itemId;
    __atomic_fetch_add(&table->freeItemNum, 1, __ATOMIC_RELAXED);
    // Has to stay inside the lock: once it is dropped, another thread may take the item and copy
    // in its key, which a later memset would wipe.
    memset(keyOf(table, itemId), 0, table->keySize);
    spinUnlock(&table->spinLock);
}

CodPointer kvHashGetKey(KvHashTable* table, CodUint32 itemId)
{
    // Points into the table itself. Changing these bytes while the item is linked would leave it
    // in a bucket that no longer matches its key.
    return keyOf(table, itemId);
}

CodInt32 kvHashCmpKey(KvHashTable* table, const KvItem* item, const void* key)
{
    // Keys are ordered as unsigned bytes, and memcmp's result is reduced to -1, 0 or 1.
    int c = memcmp(keyOf(table, item->itemId), key, table->keySize);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

CodPointer kvHashGetValue(KvHashTable* table, CodUint32 itemId)
{
    return itemOf(table, itemId)->value;
}

void kvHashSetValue(KvHashTable* table, CodUint32 itemId, CodPointer value)
{
    // The old value is overwritten without calling releaseProc, and no lock is taken.
    itemOf(table, itemId)->value = value;
}

CodBool kvHashCheckValue(KvHashTable* table, CodUint32 itemId)
{
    // True means that the item holds no value.
    return itemOf(table, itemId)->value == nullptr;
}

void kvHashGetStat(KvHashTable* table, CodUint32 itemId, CodUint64* ref, CodUint32* pinNum)
{
    // The two counts are loaded one after the other without the bucket lock, so a pin in between
    // can show in one and not in the other.
    KvItem* item = itemOf(table, itemId);
    *ref = __atomic_load_n(&item->hisRef, __ATOMIC_RELAXED);
    *pinNum = __atomic_load_n(&item->ref, __ATOMIC_RELAXED);
}
