/*
 * oxi_hashmap.cpp
 *    CodHashMap: lookup, incremental rehash, iteration and release.
 */
#include "collection/oxi_hashmap.h"

#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"

namespace {

// A rehash step looks at no more than this many empty buckets.
constexpr CodUint32 kMaxEmptyVisits = 10;
// An iterator past its end.
constexpr CodInt32 kIterEnded = 2;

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
    if (bytes > UINT32_MAX) {
        return -1;
    }
    void* array = map->hashAlloc(static_cast<CodUint32>(bytes), map->mctx);
    if (array == nullptr) {
        return -1;
    }
    memset(array, 0, bytes);
    *table = static_cast<CodPointer*>(array);
    return 0;
}

void arrayTableRelease(CodHashMap* map, CodPointer* table)
{
    if (map->hashFree != nullptr) {
        map->hashFree(table, map->mctx);
    }
}

inline bool rehashing(const CodHashMap* map)
{
    return map->rehashIdx >= 0;
}

inline CodUint32 hashOf(const CodHashMap* map, const CodHashPointer* key)
{
    return static_cast<CodUint32>(map->hashCalc(key));
}

inline bool sameKey(const CodHashMap* map, const CodHashPointer* key, const CodHashPointer* entryKey)
{
    return entryKey->intValue == key->intValue || map->keyCompare(key, entryKey) == 0;
}

/* Where a key is, or where a new entry with it goes. */
struct Place {
    CodHashEntry* entry; /* null when the key is absent */
    CodHashEntry* prev;  /* the entry before it in its chain */
    CodInt32 table;
    CodUint64 bucket;
};

Place lookup(const CodHashMap* map, const CodHashPointer* key)
{
    CodUint32 h = hashOf(map, key);
    for (CodInt32 t = 0; t < 2; t++) {
        const CodHashTable* table = &map->hashTable[t];
        if (table->table != nullptr) {
            CodUint64 bucket = h & table->sizeMask;
            CodHashEntry* prev = nullptr;
            for (CodHashEntry* e = map->hashTableGet(table->table, bucket); e != nullptr; e = e->next) {
                if (sameKey(map, key, &e->key)) {
                    return Place{e, prev, t, bucket};
                }
                prev = e;
            }
        }
        if (!rehashing(map)) {
            break;
        }
    }
    CodInt32 t = rehashing(map) ? 1 : 0;
    return Place{nullptr, nullptr, t, static_cast<CodUint64>(h & map->hashTable[t].sizeMask)};
}

void finishRehash(CodHashMap* map)
{
    map->hashTableRelease(map, map->hashTable[0].table);
    map->hashTable[0] = map->hashTable[1];
    map->hashTable[1] = CodHashTable{nullptr, 0, 0, 0, 0};
    map->rehashIdx = -1;
}

/* Moves one bucket of table 0 to table 1. Never while an iteration is open. */
void rehashStep(CodHashMap* map)
{
    if (!rehashing(map) || map->iterators > 0) {
        return;
    }
    CodHashTable* from = &map->hashTable[0];
    CodHashTable* to = &map->hashTable[1];
    if (from->used == 0) {
        finishRehash(map);
        return;
    }
    CodUint32 empties = 0;
    while (static_cast<CodUint32>(map->rehashIdx) < from->size &&
           map->hashTableGet(from->table, static_cast<CodUint64>(map->rehashIdx)) == nullptr) {
        map->rehashIdx++;
        if (++empties >= kMaxEmptyVisits) {
            return;
        }
    }
    if (static_cast<CodUint32>(map->rehashIdx) >= from->size) {
        return;  // unreachable while used counts right; never read past the table
    }
    CodUint64 bucket = static_cast<CodUint64>(map->rehashIdx);
    CodHashEntry* e = map->hashTableGet(from->table, bucket);
    while (e != nullptr) {
        CodHashEntry* next = e->next;
        CodUint64 target = hashOf(map, &e->key) & to->sizeMask;
        e->next = map->hashTableGet(to->table, target);
        map->hashTableSet(to->table, static_cast<CodInt64>(target), e);
        from->used--;
        to->used++;
        e = next;
    }
    map->hashTableSet(from->table, static_cast<CodInt64>(bucket), nullptr);
    map->rehashIdx++;
    if (from->used == 0) {
        finishRehash(map);
    }
}

void endIteration(CodHashMapIterator* iter)
{
    iter->tableIdx = kIterEnded;
    iter->entry = nullptr;
    iter->nextEntry = nullptr;
    if (iter->hashMap->iterators > 0) {
        iter->hashMap->iterators--;
    }
}

}  // namespace

CodResult codHMapInit(CodHashMap* map, HmapInitCallbackSet* callbacks, CodUint32 initSize)
{
    map->tableType = HMAP_TYPE_NORMAL;
    callbacks->get = arrayTableGet;
    callbacks->set = arrayTableSet;
    callbacks->init = arrayTableInit;
    callbacks->release = arrayTableRelease;
    return codHmapInitWithCallback(map, callbacks, initSize);
}

CodResult codHmapInitWithCallback(CodHashMap* map, const HmapInitCallbackSet* callbacks, CodUint32 initSize)
{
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
    return codHMapExpand(map, initSize);
}

CodResult codHMapExpand(CodHashMap* map, CodUint32 newSize)
{
    if (rehashing(map)) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "the last expand operation");
        return -1;
    }
    if (map->hashTable[0].used > newSize) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "input size is not enough to hold the entries in the hash map");
        return -1;
    }
    CodUint32 size = newSize < 2 ? 1 : (newSize >= HMAP_MAX_BUCKETS ? HMAP_MAX_BUCKETS : codMinPowerOf2(newSize));
    if (map->hashTable[0].size == size) {
        return 0;
    }
    CodUint64 bytes = static_cast<CodUint64>(size) * sizeof(CodPointer);
    CodPointer* array = nullptr;
    if (map->hashTableInit(map, &array, bytes) != 0) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "hash table",
                  static_cast<long>(bytes));
        return -1;
    }
    CodHashTable fresh = {array, size, size - 1, 0, 0};
    if (map->hashTable[0].table == nullptr) {
        map->hashTable[0] = fresh;
    } else {
        map->hashTable[1] = fresh;
        map->rehashIdx = 0;
    }
    return 0;
}

CodResult codHMapAdd(CodHashMap* map, CodHashEntry* entry)
{
    if (!rehashing(map)) {
        CodUint64 used = map->hashTable[0].used;
        CodUint64 size = map->hashTable[0].size;
        if (2 * used >= 3 * size && 2 * used < HMAP_GROW_LIMIT &&
            codHMapExpand(map, static_cast<CodUint32>(2 * used)) != 0) {
            return -1;
        }
    } else {
        rehashStep(map);
    }
    Place place = lookup(map, &entry->key);
    if (place.entry != nullptr) {
        COD_RAISE(ERR_CMM_DUPLICATE_OBJECT, "duplicate %s found", "object");
        return -1;
    }
    CodHashTable* table = &map->hashTable[place.table];
    entry->next = map->hashTableGet(table->table, place.bucket);
    map->hashTableSet(table->table, static_cast<CodInt64>(place.bucket), entry);
    table->used++;
    return 0;
}

CodHashEntry* codHMapFind(CodHashMap* map, const CodHashPointer* key)
{
    if (map->hashTable[0].table == nullptr) {
        return nullptr;
    }
    return lookup(map, key).entry;
}

CodHashEntry* codHMapDelete(CodHashMap* map, const CodHashPointer* key)
{
    if (map->hashTable[0].used == 0 && map->hashTable[1].used == 0) {
        return nullptr;
    }
    rehashStep(map);
    Place place = lookup(map, key);
    CodHashEntry* e = place.entry;
    if (e == nullptr) {
        return nullptr;
    }
    CodHashTable* table = &map->hashTable[place.table];
    if (place.prev == nullptr) {
        map->hashTableSet(table->table, static_cast<CodInt64>(place.bucket), e->next);
    } else {
        place.prev->next = e->next;
    }
    table->used--;
    e->next = nullptr;
    return e;
}

void codHMapRelease(CodHashMap* map)
{
    for (CodHashTable& table : map->hashTable) {
        if (table.table == nullptr) {
            continue;
        }
        for (CodUint64 i = 0; i < table.size; i++) {
            CodHashEntry* e = map->hashTableGet(table.table, i);
            while (e != nullptr) {
                CodHashEntry* next = e->next;
                if (map->keyFree != nullptr) {
                    map->keyFree(e->key.ptrValue, map->mctx);
                }
                if (map->valFree != nullptr) {
                    map->valFree(e->value.ptrValue, map->mctx);
                }
                if (map->hashFree != nullptr) {
                    map->hashFree(e, map->mctx);
                }
                e = next;
            }
            map->hashTableSet(table.table, static_cast<CodInt64>(i), nullptr);
        }
        map->hashTableRelease(map, table.table);
        table = CodHashTable{nullptr, 0, 0, 0, 0};
    }
    map->keyCompare = nullptr;
    map->hashCalc = nullptr;
    map->hashAlloc = nullptr;
    map->rehashIdx = -1;
}

void codHMapInitIterator(CodHashMap* map, CodHashMapIterator* iter)
{
    iter->hashMap = map;
    iter->entry = nullptr;
    iter->nextEntry = nullptr;
    iter->tableIdx = 0;
    iter->hashIdx = -1;
    map->iterators++;
}

CodHashEntry* codHMapGetNext(CodHashMapIterator* iter)
{
    if (iter->tableIdx >= kIterEnded) {
        return nullptr;
    }
    CodHashMap* map = iter->hashMap;
    if (iter->nextEntry != nullptr) {
        iter->entry = iter->nextEntry;
        iter->nextEntry = iter->entry->next;
        return iter->entry;
    }
    for (;;) {
        const CodHashTable* table = &map->hashTable[iter->tableIdx];
        iter->hashIdx++;
        if (table->table == nullptr || static_cast<CodUint32>(iter->hashIdx) >= table->size) {
            if (iter->tableIdx == 0 && rehashing(map)) {
                iter->tableIdx = 1;
                iter->hashIdx = -1;
                continue;
            }
            endIteration(iter);
            return nullptr;
        }
        CodHashEntry* e = map->hashTableGet(table->table, static_cast<CodUint64>(iter->hashIdx));
        if (e != nullptr) {
            iter->entry = e;
            iter->nextEntry = e->next;
            return e;
        }
    }
}

void codHMapEndIterator(CodHashMapIterator* iter)
{
    if (iter->tableIdx < kIterEnded) {
        endIteration(iter);
    }
}

void* hashMapMalloc(CodUint32 size, CodPointer)
{
    CodPointer p = nullptr;
    return codSysAlloc(size, &p) == 0 ? p : nullptr;
}

void hashMapFree(void* ptr, CodPointer)
{
    codSysFree(ptr);
}
