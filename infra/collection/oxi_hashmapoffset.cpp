/*
 * oxi_hashmapoffset.cpp
 *    CodHashOffsetMap: lookup, incremental rehash, iteration and release, every link an offset.
 */
#include "collection/oxi_hashmapoffset.h"

#include "algorithm/oxi_algorithm.h"
#include "collection/oxi_hashmap_core_internal.h"
#include "error/oxi_error_base.h"

namespace {

// Binds the shared hash core to links stored as 32-bit offsets. The exported functions mostly
// forward to the hashcore templates, which reach memory through OffsetLinks, and that in turn uses
// the toAddr and toOffset callbacks kept in the map. Init has to run first, because it stores
// those callbacks and marks both tables missing before the first array is made. Adds and deletes
// also drive a running rehash, while find leaves the tables as they are.
constexpr CodHashOffsetTable kMissingTable = {HOFFSET_EMPTY, 0, 0, 0};

void freeArray(CodHashOffsetMap* map, CodHashOffsetTable* table)
{
    // A missing table holds HOFFSET_EMPTY, which toAddr turns into null, so nothing is freed for
    // it.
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
        // An empty bucket comes out as null through toAddr, and that null is what ends the chain
        // walks in the core.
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
        // Equal addresses settle the match without a keyCompare call.
        return entryKey == key || map->callback.keyCompare(key, entryKey) == 0;
    }
    static constexpr CodUint64 kBucketBytes = sizeof(CodUint32);
    static constexpr CodUint32 kMaxBuckets = HOFFSET_MAX_BUCKETS;
    // No entry bound; at 2^20 buckets a same-size expansion would only move every entry again.
    static bool mayGrow(CodUint64 used, CodUint64 size) { return 2 * used >= 3 * size && size < kMaxBuckets; }
    static bool newTable(CodHashOffsetMap* map, CodUint32 size, CodHashOffsetTable* out)
    {
        auto* array = static_cast<CodUint32*>(map->callback.hashAlloc(size * static_cast<CodUint32>(kBucketBytes)));
        if (array == nullptr) {
            return false;
        }
        // Zeroed memory would not do here: 0 is a usable offset, so each bucket needs the explicit
        // empty mark.
        for (CodUint32 i = 0; i < size; i++) {
            array[i] = HOFFSET_EMPTY;
        }
        *out = CodHashOffsetTable{map->callback.toOffset(array), size, size - 1, 0};
        return true;
    }
    static void finishRehash(CodHashOffsetMap* map)
    {
        // The old array is freed before table 1 is copied over table 0, since the copy overwrites
        // the only record of its offset.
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
    // expand reads this state: a missing table 0 makes it install the first array directly, and
    // rehashIdx -1 keeps it from refusing with error 4. An initSize of 0 or 1 gives one bucket.
    map->hashTable[0] = kMissingTable;
    map->hashTable[1] = kMissingTable;
    map->rehashIdx = -1;
    map->iterators = 0;
    return codHOffsetMapExpand(map, initSize);
}

CodInt32 codHOffsetMapExpand(CodHashOffsetMap* map, CodUint32 newSize)
{
    // A request below the present size is accepted while it covers the entries: with 3 entries in
    // 16 buckets, newSize 5 starts a rehash into 8.
    return hashcore::expand<OffsetLinks>(map, newSize);
}

CodInt32 codHOffsetMapAdd(CodHashOffsetMap* map, CodHashOffsetEntry* entry)
{
    // The entry is linked in place, so it must stay where it is until deleted. With 6 entries in 4
    // buckets, 2 * 6 >= 3 * 4 holds, so the add asks for 12 buckets and gets 16.
    return hashcore::add<OffsetLinks>(map, entry);
}

CodHashOffsetEntry* codHOffsetMapFind(CodHashOffsetMap* map, const CodChar* key)
{
    // After a release the callbacks are cleared, and lookup calls hashCalc before it looks at the
    // tables, so this test must come first.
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
        // An all-zero map has table offset 0, which does not count as missing; the toAddr test
        // keeps such a map from calling a null callback.
        if (table.table != HOFFSET_EMPTY && map->callback.toAddr != nullptr) {
            freeArray(map, &table);
        }
        table = kMissingTable;
    }
    // Cleared only after the loop, because freeArray needs toAddr and hashFree. Both tables can
    // hold an array when a rehash was under way.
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
