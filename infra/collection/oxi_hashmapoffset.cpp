/*
 * oxi_hashmapoffset.cpp
 *    CodHashOffsetMap: lookup, incremental rehash, iteration and release, every link an offset.
 */
#include "collection/oxi_hashmapoffset.h"

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_error_base.h"

namespace {

// A rehash step looks at no more than this many empty buckets.
constexpr CodUint32 kMaxEmptyVisits = 10;
// An iterator past its end.
constexpr CodInt32 kIterEnded = 2;

constexpr CodHashOffsetTable kMissingTable = {HOFFSET_EMPTY, 0, 0, 0};

inline bool rehashing(const CodHashOffsetMap* map)
{
    return map->rehashIdx >= 0;
}

inline CodUint32* bucketsOf(const CodHashOffsetMap* map, const CodHashOffsetTable* table)
{
    return static_cast<CodUint32*>(map->callback.toAddr(table->table));
}

inline CodHashOffsetEntry* entryAt(const CodHashOffsetMap* map, CodUint32 offset)
{
    return static_cast<CodHashOffsetEntry*>(map->callback.toAddr(offset));
}

inline const CodChar* keyOf(const CodHashOffsetMap* map, const CodHashOffsetEntry* e)
{
    return static_cast<const CodChar*>(map->callback.toAddr(e->key));
}

inline CodUint32 offsetOf(const CodHashOffsetMap* map, const void* addr)
{
    return map->callback.toOffset(addr);
}

inline CodUint32 hashOf(const CodHashOffsetMap* map, const CodChar* key)
{
    return static_cast<CodUint32>(map->callback.hashCalc(key));
}

inline bool sameKey(const CodHashOffsetMap* map, const CodChar* key, const CodChar* entryKey)
{
    return entryKey == key || map->callback.keyCompare(key, entryKey) == 0;
}

/* Where a key is, or where a new entry with it goes. */
struct Place {
    CodHashOffsetEntry* entry; /* null when the key is absent */
    CodHashOffsetEntry* prev;  /* the entry before it in its chain */
    CodInt32 table;
    CodUint32 bucket;
};

Place lookup(const CodHashOffsetMap* map, const CodChar* key)
{
    CodUint32 h = hashOf(map, key);
    for (CodInt32 t = 0; t < 2; t++) {
        const CodHashOffsetTable* table = &map->hashTable[t];
        CodUint32* buckets = bucketsOf(map, table);
        if (buckets != nullptr) {
            CodUint32 bucket = h & table->sizeMask;
            CodHashOffsetEntry* prev = nullptr;
            for (CodHashOffsetEntry* e = entryAt(map, buckets[bucket]); e != nullptr; e = entryAt(map, e->next)) {
                if (sameKey(map, key, keyOf(map, e))) {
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
    return Place{nullptr, nullptr, t, h & map->hashTable[t].sizeMask};
}

void freeArray(CodHashOffsetMap* map, CodHashOffsetTable* table)
{
    void* array = map->callback.toAddr(table->table);
    if (array != nullptr && map->callback.hashFree != nullptr) {
        map->callback.hashFree(array);
    }
    *table = kMissingTable;
}

void finishRehash(CodHashOffsetMap* map)
{
    freeArray(map, &map->hashTable[0]);
    map->hashTable[0] = map->hashTable[1];
    map->hashTable[1] = kMissingTable;
    map->rehashIdx = -1;
}

/* Moves one bucket of table 0 to table 1. Never while an iteration is open. */
void rehashStep(CodHashOffsetMap* map)
{
    if (!rehashing(map) || map->iterators > 0) {
        return;
    }
    CodHashOffsetTable* from = &map->hashTable[0];
    CodHashOffsetTable* to = &map->hashTable[1];
    if (from->used == 0) {
        finishRehash(map);
        return;
    }
    CodUint32* fromBuckets = bucketsOf(map, from);
    CodUint32* toBuckets = bucketsOf(map, to);
    CodUint32 empties = 0;
    while (static_cast<CodUint32>(map->rehashIdx) < from->size && fromBuckets[map->rehashIdx] == HOFFSET_EMPTY) {
        map->rehashIdx++;
        if (++empties >= kMaxEmptyVisits) {
            return;
        }
    }
    if (static_cast<CodUint32>(map->rehashIdx) >= from->size) {
        return;  // unreachable while used counts right; never read past the table
    }
    CodUint32 bucket = static_cast<CodUint32>(map->rehashIdx);
    CodUint32 off = fromBuckets[bucket];
    while (off != HOFFSET_EMPTY) {
        CodHashOffsetEntry* e = entryAt(map, off);
        CodUint32 next = e->next;
        CodUint32 target = hashOf(map, keyOf(map, e)) & to->sizeMask;
        e->next = toBuckets[target];
        toBuckets[target] = off;
        from->used--;
        to->used++;
        off = next;
    }
    fromBuckets[bucket] = HOFFSET_EMPTY;
    map->rehashIdx++;
    if (from->used == 0) {
        finishRehash(map);
    }
}

void endIteration(CodHashOffsetMapIterator* iter)
{
    iter->tableIdx = kIterEnded;
    iter->entry = nullptr;
    iter->nextEntry = nullptr;
    if (iter->hashMap->iterators > 0) {
        iter->hashMap->iterators--;
    }
}

}  // namespace

CodInt32 codHOffsetMapInit(CodHashOffsetMap* map, const CodHashOffsetMapCallback* callback, CodUint32 initSize)
{
    map->callback = *callback;
    map->hashTable[0] = kMissingTable;
    map->hashTable[1] = kMissingTable;
    map->rehashIdx = -1;
    map->iterators = 0;
    return codHOffsetMapExpand(map, initSize);
}

CodInt32 codHOffsetMapExpand(CodHashOffsetMap* map, CodUint32 newSize)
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
    CodUint32 size =
        newSize < 2 ? 1 : (newSize >= HOFFSET_MAX_BUCKETS ? HOFFSET_MAX_BUCKETS : codMinPowerOf2(newSize));
    if (map->hashTable[0].size == size) {
        return 0;
    }
    CodUint32 bytes = size * static_cast<CodUint32>(sizeof(CodUint32));
    auto* array = static_cast<CodUint32*>(map->callback.hashAlloc(bytes));
    if (array == nullptr) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "hash table",
                  static_cast<long>(bytes));
        return -1;
    }
    for (CodUint32 i = 0; i < size; i++) {
        array[i] = HOFFSET_EMPTY;
    }
    CodHashOffsetTable fresh = {offsetOf(map, array), size, size - 1, 0};
    if (map->hashTable[0].table == HOFFSET_EMPTY) {
        map->hashTable[0] = fresh;
    } else {
        map->hashTable[1] = fresh;
        map->rehashIdx = 0;
    }
    return 0;
}

CodInt32 codHOffsetMapAdd(CodHashOffsetMap* map, CodHashOffsetEntry* entry)
{
    if (!rehashing(map)) {
        CodUint64 used = map->hashTable[0].used;
        CodUint64 size = map->hashTable[0].size;
        // At 2^20 buckets a same-size expansion would only move every entry again.
        bool grow = 2 * used >= 3 * size && size < HOFFSET_MAX_BUCKETS;
        CodUint64 request = 2 * used < UINT32_MAX ? 2 * used : UINT32_MAX;
        if (grow && codHOffsetMapExpand(map, static_cast<CodUint32>(request)) != 0) {
            return -1;
        }
    } else {
        rehashStep(map);
    }
    Place place = lookup(map, keyOf(map, entry));
    if (place.entry != nullptr) {
        COD_RAISE(ERR_CMM_DUPLICATE_OBJECT, "duplicate %s found", "object");
        return -1;
    }
    CodHashOffsetTable* table = &map->hashTable[place.table];
    CodUint32* buckets = bucketsOf(map, table);
    entry->next = buckets[place.bucket];
    buckets[place.bucket] = offsetOf(map, entry);
    table->used++;
    return 0;
}

CodHashOffsetEntry* codHOffsetMapFind(CodHashOffsetMap* map, const CodChar* key)
{
    if (map->hashTable[0].table == HOFFSET_EMPTY) {
        return nullptr;
    }
    return lookup(map, key).entry;
}

CodHashOffsetEntry* codHOffsetMapDelete(CodHashOffsetMap* map, const CodChar* key)
{
    if (map->hashTable[0].used == 0 && map->hashTable[1].used == 0) {
        return nullptr;
    }
    rehashStep(map);
    Place place = lookup(map, key);
    CodHashOffsetEntry* e = place.entry;
    if (e == nullptr) {
        return nullptr;
    }
    CodHashOffsetTable* table = &map->hashTable[place.table];
    if (place.prev == nullptr) {
        bucketsOf(map, table)[place.bucket] = e->next;
    } else {
        place.prev->next = e->next;
    }
    table->used--;
    e->next = HOFFSET_EMPTY;
    return e;
}

void codHOffsetMapRelease(CodHashOffsetMap* map)
{
    for (CodHashOffsetTable& table : map->hashTable) {
        if (table.table != HOFFSET_EMPTY && map->callback.toAddr != nullptr) {
            freeArray(map, &table);
        }
        table = kMissingTable;
    }
    map->callback = CodHashOffsetMapCallback{};
    map->rehashIdx = -1;
}

void codHOffsetMapInitIterator(CodHashOffsetMap* map, CodHashOffsetMapIterator* iter)
{
    iter->hashMap = map;
    iter->entry = nullptr;
    iter->nextEntry = nullptr;
    iter->tableIdx = 0;
    iter->hashIdx = -1;
    map->iterators++;
}

CodHashOffsetEntry* codHOffsetMapGetNext(CodHashOffsetMapIterator* iter)
{
    if (iter->tableIdx >= kIterEnded) {
        return nullptr;
    }
    CodHashOffsetMap* map = iter->hashMap;
    if (iter->nextEntry != nullptr) {
        iter->entry = iter->nextEntry;
        iter->nextEntry = entryAt(map, iter->entry->next);
        return iter->entry;
    }
    for (;;) {
        const CodHashOffsetTable* table = &map->hashTable[iter->tableIdx];
        CodUint32* buckets = bucketsOf(map, table);
        iter->hashIdx++;
        if (buckets == nullptr || static_cast<CodUint32>(iter->hashIdx) >= table->size) {
            if (iter->tableIdx == 0 && rehashing(map)) {
                iter->tableIdx = 1;
                iter->hashIdx = -1;
                continue;
            }
            endIteration(iter);
            return nullptr;
        }
        CodHashOffsetEntry* e = entryAt(map, buckets[iter->hashIdx]);
        if (e != nullptr) {
            iter->entry = e;
            iter->nextEntry = entryAt(map, e->next);
            return e;
        }
    }
}

void codHOffsetMapEndIterator(CodHashOffsetMapIterator* iter)
{
    if (iter->tableIdx < kIterEnded) {
        endIteration(iter);
    }
}
