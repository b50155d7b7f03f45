/*
 * oxi_hashmapoffset.cpp
 *    CodHashOffsetMap: lookup, incremental rehash, iteration and release, every link an offset.
 */
#include "collection/oxi_hashmapoffset.h"

#include "algorithm/oxi_algorithm.h"
#include "collection/oxi_hashmap_core_internal.h"
#include "error/oxi_error_base.h"

namespace {

constexpr CodHashOffsetTable kMissingTable = {HOFFSET_EMPTY, 0, 0, 0};

void freeArray(CodHashOffsetMap* map, CodHashOffsetTable* table)
{
    void* array = map->callback.toAddr(table->table);
    if (array != nullptr && map->callback.hashFree != nullptr) {
        map->callback.hashFree(array);
    }
    *table = kMissingTable;
}

// Offset links: every bucket, chain link and key goes through toAddr and toOffset.
struct OffsetLinks {
    using Entry = CodHashOffsetEntry;
    using Key = const CodChar*;

    static bool hasArray(const CodHashOffsetTable* t) { return t->table != HOFFSET_EMPTY; }
    static CodUint32* buckets(const CodHashOffsetMap* map, const CodHashOffsetTable* t)
    {
        return static_cast<CodUint32*>(map->callback.toAddr(t->table));
    }
    static Entry* at(const CodHashOffsetMap* map, CodUint32 offset)
    {
        return static_cast<Entry*>(map->callback.toAddr(offset));
    }
    static CodUint32 offsetOf(const CodHashOffsetMap* map, const Entry* e)
    {
        return e == nullptr ? HOFFSET_EMPTY : map->callback.toOffset(e);
    }
    static Entry* head(const CodHashOffsetMap* map, const CodHashOffsetTable* t, CodUint32 bucket)
    {
        return at(map, buckets(map, t)[bucket]);
    }
    static void setHead(CodHashOffsetMap* map, CodHashOffsetTable* t, CodUint32 bucket, Entry* e)
    {
        buckets(map, t)[bucket] = offsetOf(map, e);
    }
    static Entry* next(const CodHashOffsetMap* map, const Entry* e) { return at(map, e->next); }
    static void setNext(CodHashOffsetMap* map, Entry* e, Entry* next) { e->next = offsetOf(map, next); }
    static Key keyOf(const CodHashOffsetMap* map, const Entry* e)
    {
        return static_cast<Key>(map->callback.toAddr(e->key));
    }
    static CodUint32 hash(const CodHashOffsetMap* map, Key key)
    {
        return static_cast<CodUint32>(map->callback.hashCalc(key));
    }
    static bool sameKey(const CodHashOffsetMap* map, Key key, Key entryKey)
    {
        return entryKey == key || map->callback.keyCompare(key, entryKey) == 0;
    }
    static void finishRehash(CodHashOffsetMap* map)
    {
        freeArray(map, &map->hashTable[0]);
        map->hashTable[0] = map->hashTable[1];
        map->hashTable[1] = kMissingTable;
        map->rehashIdx = -1;
    }
};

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
    if (hashcore::rehashing(map)) {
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
    CodHashOffsetTable fresh = {map->callback.toOffset(array), size, size - 1, 0};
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
    if (!hashcore::rehashing(map)) {
        CodUint64 used = map->hashTable[0].used;
        CodUint64 size = map->hashTable[0].size;
        // At 2^20 buckets a same-size expansion would only move every entry again.
        bool grow = 2 * used >= 3 * size && size < HOFFSET_MAX_BUCKETS;
        CodUint64 request = 2 * used < UINT32_MAX ? 2 * used : UINT32_MAX;
        if (grow && codHOffsetMapExpand(map, static_cast<CodUint32>(request)) != 0) {
            return -1;
        }
    } else {
        hashcore::rehashStep<OffsetLinks>(map);
    }
    auto place = hashcore::lookup<OffsetLinks>(map, OffsetLinks::keyOf(map, entry));
    if (place.entry != nullptr) {
        COD_RAISE(ERR_CMM_DUPLICATE_OBJECT, "duplicate %s found", "object");
        return -1;
    }
    hashcore::insertAt<OffsetLinks>(map, place, entry);
    return 0;
}

CodHashOffsetEntry* codHOffsetMapFind(CodHashOffsetMap* map, const CodChar* key)
{
    if (map->hashTable[0].table == HOFFSET_EMPTY) {
        return nullptr;
    }
    return hashcore::lookup<OffsetLinks>(map, key).entry;
}

CodHashOffsetEntry* codHOffsetMapDelete(CodHashOffsetMap* map, const CodChar* key)
{
    return hashcore::remove<OffsetLinks>(map, key);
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
    hashcore::initIterator(map, iter);
}

CodHashOffsetEntry* codHOffsetMapGetNext(CodHashOffsetMapIterator* iter)
{
    return hashcore::getNext<OffsetLinks>(iter);
}

void codHOffsetMapEndIterator(CodHashOffsetMapIterator* iter)
{
    hashcore::endIterator(iter);
}
