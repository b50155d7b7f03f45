/*
 * oxi_hashmap.cpp
 *    CodHashMap: lookup, incremental rehash, iteration and release.
 */
#include "collection/oxi_hashmap.h"

#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "collection/oxi_hashmap_core_internal.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"

namespace {

/* ---- the built-in array tables ---- */

CodHashEntry* arrayTableGet(CodPointer* table, CodUint64 index)
{
    return static_cast<CodHashEntry*>(table[index]);
}

void arrayTableSet(CodPointer* table, CodInt64 index, CodHashEntry* entry)
{
    table[index] = entry;
}

CodResult arrayTableInit(CodHashMap* map, CodPointer** table, CodUint64 bytes)
{
    // The allocator callback takes a 32-bit size. With 8-byte pointers, 536870912 buckets need
    // exactly 4 GiB and are refused rather than wrapped to 0.
    if (bytes > UINT32_MAX) {
        return -1;
    }
    void* array = map->hashAlloc(static_cast<CodUint32>(bytes), map->mctx);
    if (array == nullptr) {
        return -1;
    }
    // A null head marks an empty bucket, so the array must be cleared before any chain is read;
    // hashAlloc need not return zeroed memory.
    memset(array, 0, bytes);
    *table = static_cast<CodPointer*>(array);
    return 0;
}

void arrayTableRelease(CodHashMap* map, CodPointer* table)
{
    // A map without hashFree leaves the array allocated here.
    if (map->hashFree != nullptr) {
        map->hashFree(table, map->mctx);
    }
}

// Pointer links: a bucket holds the chain head's address through the table operations.
struct PtrLinks {
    using Entry = CodHashEntry;
    using Key = const CodHashPointer*;

    static bool hasArray(const CodHashTable* t) { return t->table != nullptr; }
    static CodHashEntry* head(const CodHashMap* map, const CodHashTable* t, CodUint32 bucket)
    {
        return map->hashTableGet(t->table, bucket);
    }
    static void setHead(CodHashMap* map, CodHashTable* t, CodUint32 bucket, CodHashEntry* e)
    {
        map->hashTableSet(t->table, static_cast<CodInt64>(bucket), e);
    }
    static CodHashEntry* next(const CodHashMap*, const CodHashEntry* e) { return e->next; }
    static void setNext(CodHashMap*, CodHashEntry* e, CodHashEntry* next) { e->next = next; }
    static Key keyOf(const CodHashMap*, const CodHashEntry* e) { return &e->key; }
    static CodUint32 hash(const CodHashMap* map, Key key) { return static_cast<CodUint32>(map->hashCalc(key)); }
    static bool sameKey(const CodHashMap* map, Key key, Key entryKey)
    {
        // Comparing the integer view first settles identical pointers and equal integer keys
        // without a callback. Otherwise keyCompare decides, with 0 meaning equal. Keys it calls
        // equal must also get the same value from hashCalc, or they are looked for in different
        // buckets.
        return entryKey->intValue == key->intValue || map->keyCompare(key, entryKey) == 0;
    }
    static constexpr CodUint64 kBucketBytes = sizeof(CodPointer);
    static constexpr CodUint32 kMaxBuckets = HMAP_MAX_BUCKETS;
    // Beyond the bound the table stops growing and the chains lengthen.
    static bool mayGrow(CodUint64 used, CodUint64 size) { return 2 * used >= 3 * size && 2 * used < HMAP_GROW_LIMIT; }
    static bool newTable(CodHashMap* map, CodUint32 size, CodHashTable* out)
    {
        CodPointer* array = nullptr;
        // The size is widened before multiplying so that the table's init callback sees the true
        // byte count and can refuse it. The output table is written only after that callback
        // succeeds.
        if (map->hashTableInit(map, &array, static_cast<CodUint64>(size) * kBucketBytes) != 0) {
            return false;
        }
        *out = CodHashTable{array, size, size - 1, 0, 0};
        return true;
    }
    static void finishRehash(CodHashMap* map)
    {
        // The old array is released before its slot is overwritten, as its address would otherwise
        // be lost. Only the array goes; the entries live on in the new table. Slot 1 is then
        // cleared without a release, because slot 0 now holds the same array.
        map->hashTableRelease(map, map->hashTable[0].table);
        map->hashTable[0] = map->hashTable[1];
        map->hashTable[1] = CodHashTable{nullptr, 0, 0, 0, 0};
        map->rehashIdx = -1;
    }
};

}  // namespace

CodResult codHMapInit(CodHashMap* map, HmapInitCallbackSet* callbacks, CodUint32 initSize)
{
    // The caller's callback set is modified: its four table operations are replaced by the
    // built-in ones. The key, value, hash and allocation callbacks must already be filled in.
    map->tableType = HMAP_TYPE_NORMAL;
    callbacks->get = arrayTableGet;
    callbacks->set = arrayTableSet;
    callbacks->init = arrayTableInit;
    callbacks->release = arrayTableRelease;
    return codHmapInitWithCallback(map, callbacks, initSize);
}

CodResult codHmapInitWithCallback(CodHashMap* map, const HmapInitCallbackSet* callbacks, CodUint32 initSize)
{
    // The callbacks are copied one by one, so the set itself is not needed after the call. Neither
    // init function sets mctx, yet the built-in table init passes it to hashAlloc during the
    // expansion below, so the caller must set it beforehand.
    map->keyCompare = callbacks->keyCompare;
    map->hashCalc = callbacks->hashCalc;
    map->hashAlloc = callbacks->hashAlloc;
    map->hashFree = callbacks->hashFree;
    map->keyFree = callbacks->keyFree;
    map->valFree = callbacks->valueFree;
    map->hashTableGet = callbacks->get;
    map->hashTableSet = callbacks->set;
    map->hashTableInit = callbacks->init;
    map->hashTableRelease = callbacks->release;
    map->hashTable[0] = CodHashTable{nullptr, 0, 0, 0, 0};
    map->hashTable[1] = CodHashTable{nullptr, 0, 0, 0, 0};
    map->rehashIdx = -1;
    map->iterators = 0;
    // Expansion comes last because it relies on the callbacks and on both tables being marked
    // empty.
    return codHMapExpand(map, initSize);
}

CodResult codHMapExpand(CodHashMap* map, CodUint32 newSize)
{
    return hashcore::expand<PtrLinks>(map, newSize);
}

CodResult codHMapAdd(CodHashMap* map, CodHashEntry* entry)
{
    return hashcore::add<PtrLinks>(map, entry);
}

CodHashEntry* codHMapFind(CodHashMap* map, const CodHashPointer* key)
{
    // A map without a first table, such as a released one, holds nothing to find, and hashCalc,
    // which release sets to null, is not reached.
    if (map->hashTable[0].table == nullptr) {
        return nullptr;
    }
    return hashcore::lookup<PtrLinks>(map, key).entry;
}

CodHashEntry* codHMapDelete(CodHashMap* map, const CodHashPointer* key)
{
    return hashcore::remove<PtrLinks>(map, key);
}

void codHMapRelease(CodHashMap* map)
{
    // Both tables are visited, since a rehash in progress can leave entries in each.
    for (CodHashTable& table : map->hashTable) {
        if (table.table == nullptr) {
            continue;
        }
        for (CodUint64 i = 0; i < table.size; i++) {
            CodHashEntry* e = map->hashTableGet(table.table, i);
            while (e != nullptr) {
                // The link is read before the entry is freed.
                CodHashEntry* next = e->next;
                if (map->keyFree != nullptr) {
                    // The callback gets the key as a pointer, so keyFree has to be null for a map
                    // with plain integer keys. The same holds for valFree and integer values.
                    map->keyFree(e->key.ptrValue, map->mctx);
                }
                if (map->valFree != nullptr) {
                    map->valFree(e->value.ptrValue, map->mctx);
                }
                if (map->hashFree != nullptr) {
                    // Entries go through the same callback as the bucket array, so with hashFree
                    // set they must come from an allocator that matches it.
                    map->hashFree(e, map->mctx);
                }
                e = next;
            }
            map->hashTableSet(table.table, static_cast<CodInt64>(i), nullptr);
        }
        map->hashTableRelease(map, table.table);
        // The loop variable is a reference, so this clears the map's own record, and a second
        // release skips the table.
        table = CodHashTable{nullptr, 0, 0, 0, 0};
    }
    // With these callbacks gone the map must be initialised again before entries can be added.
    map->keyCompare = nullptr;
    map->hashCalc = nullptr;
    map->hashAlloc = nullptr;
    map->rehashIdx = -1;
}

void codHMapInitIterator(CodHashMap* map, CodHashMapIterator* iter)
{
    hashcore::initIterator(map, iter);
}

CodHashEntry* codHMapGetNext(CodHashMapIterator* iter)
{
    return hashcore::getNext<PtrLinks>(iter);
}

void codHMapEndIterator(CodHashMapIterator* iter)
{
    hashcore::endIterator(iter);
}

void* hashMapMalloc(CodUint32 size, CodPointer)
{
    CodPointer p = nullptr;
    // The status code becomes a null pointer, the failure sign arrayTableInit tests for. The
    // context argument is ignored, so mctx may be null with this pair of callbacks.
    return codSysAlloc(size, &p) == 0 ? p : nullptr;
}

void hashMapFree(void* ptr, CodPointer)
{
    // Matches hashMapMalloc, so the two belong together as hashAlloc and hashFree.
    codSysFree(ptr);
}
