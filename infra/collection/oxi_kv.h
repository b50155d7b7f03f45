/*
 * oxi_kv.h
 *    KvHashTable: a fixed-capacity hash table of pinned items, made for caches shared between
 *    threads.
 *
 * The number of items is fixed at creation and the whole table is one block from a
 * CodMemAllocator: the header, the bucket array, the item array and the key area, in that order.
 * Items are addressed by 32-bit ids; each carries a fixed-size key (copied into the table), a
 * value pointer with its release procedure, and a pin count that keeps it from being invalidated
 * while in use.
 *
 * An item id goes: free (on the free list) -> kvHashAlloc -> allocated (key set, not findable)
 * -> kvHashInsertAndPin -> linked and pinned -> kvHashUnpin to no pin -> kvHashTryInvalid ->
 * unlinked -> kvHashFree -> free. A search can re-pin a linked item at any time, which makes a
 * later invalidation fail.
 *
 * Locks (attribute row SPINLOCK_KV): the table's lock guards the free list; each bucket's lock
 * guards its chain and the pin counts of its items. Keys and values are read and written without
 * a lock: a pinned item cannot be invalidated, so it is not freed while its pin is held.
 */
#ifndef OXI_KV_H
#define OXI_KV_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

#define KV_INVALID_ID 0xFFFFFFFFu
#define KV_HASH_SEED 16777619u

typedef void (*KvHashReleaseProc)(CodPointer value);

typedef struct StKvHashBucket {
    SpinLock spinLock;   /* guards the chain and the pin counts of its items */
    CodUint32 hashFirst; /* first item id of the chain, KV_INVALID_ID when empty */
} KvHashBucket;

/* A fixed 128-byte record: the layout size of the block counts 128 bytes per item. */
typedef union UnKvItem {
    struct {
        CodUint32 itemId;   /* its own index */
        CodUint32 hash;     /* the key's hash */
        CodUint32 hashNext; /* next item of its bucket chain or of the free list */
        CodUint64 hisRef;   /* pins taken since the item was allocated */
        CodUint32 ref;      /* pins held now */
        KvHashReleaseProc releaseProc;
        CodPointer value;
    };
    CodChar padding[128];
} KvItem;

typedef struct StKvHashTable {
    CodMemAllocator allocator;
    SpinLock spinLock; /* guards the free list */
    CodUint32 hashTableSize;
    CodUint32 keySize;
    CodUint32 maxKvNum;
    CodUint32 freeItemId; /* head of the free list, KV_INVALID_ID when empty */
    CodUint32 freeItemNum;
    KvItem* kvItem;
    KvHashBucket* hashTable;
    CodAtomicInt64 pinnedKeyNum; /* items holding at least one pin */
    CodUint8* key;               /* item i's key at i * keySize */
} KvHashTable;

/* Bytes of the block for maxKvNum items of keySize-byte keys; 0 when it does not fit 32 bits. */
OXI_EXPORT CodUint32 kvHashSize(CodUint32 maxKvNum, CodUint32 keySize);
/*
 * Allocates and lays out a table: every bucket empty, all items free in id order. Error 3 for
 * no items or a block above 32 bits (nothing allocated); the allocator's failure gives -1.
 */
OXI_EXPORT CodResult kvHashCreate(CodMemAllocator* allocator, CodUint32 maxKvNum, CodUint32 keySize,
                                  KvHashTable** table);
/* Releases every value, then returns the block through the allocator. */
OXI_EXPORT void kvHashDestroy(KvHashTable* table);
/* Takes a free item and stores key and its hash; false when none is free. */
OXI_EXPORT CodBool kvHashAlloc(KvHashTable* table, const void* key, CodUint32* itemId);
/*
 * Links an allocated item into its bucket and pins it, returning its id; when an item with an
 * equal key is already linked, pins that one instead and returns its id (the caller then frees
 * its own item).
 */
OXI_EXPORT CodUint32 kvHashInsertAndPin(KvHashTable* table, CodUint32 itemId, CodPointer value,
                                        KvHashReleaseProc releaseProc);
/* Finds a linked item by key and pins it; false and KV_INVALID_ID when there is none. */
OXI_EXPORT CodBool kvHashSearchAndPin(KvHashTable* table, const void* key, CodUint32* itemId);
/* Releases one pin; nothing for an item that holds none. */
OXI_EXPORT void kvHashUnpin(KvHashTable* table, CodUint32 itemId);
/* Unlinks the item when it holds no pin; false when pinned or not linked. */
OXI_EXPORT CodBool kvHashTryInvalid(KvHashTable* table, CodUint32 itemId);
/* Releases the value and returns the item to the free list; the item must be unlinked. */
OXI_EXPORT void kvHashFree(KvHashTable* table, CodUint32 itemId);
/* The item's key bytes. */
OXI_EXPORT CodPointer kvHashGetKey(KvHashTable* table, CodUint32 itemId);
/* -1, 0 or 1 from the byte comparison of the item's key with key. */
OXI_EXPORT CodInt32 kvHashCmpKey(KvHashTable* table, const KvItem* item, const void* key);
/* Chain search and pin; the caller holds the bucket's lock. */
OXI_EXPORT CodBool kvHashBucketSearch(KvHashTable* table, KvHashBucket* bucket, const void* key, KvItem** item);
OXI_EXPORT CodPointer kvHashGetValue(KvHashTable* table, CodUint32 itemId);
OXI_EXPORT void kvHashSetValue(KvHashTable* table, CodUint32 itemId, CodPointer value);
/* True when the value is null. */
OXI_EXPORT CodBool kvHashCheckValue(KvHashTable* table, CodUint32 itemId);
/* The item's hisRef (pins taken since allocation) in ref and its current pin count in pinNum. */
OXI_EXPORT void kvHashGetStat(KvHashTable* table, CodUint32 itemId, CodUint64* ref, CodUint32* pinNum);

COD_EXTERN_C_END

#endif /* OXI_KV_H */
