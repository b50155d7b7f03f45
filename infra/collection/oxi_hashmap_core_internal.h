/*
 * oxi_hashmap_core_internal.h
 *    The chained hash map with incremental rehash, shared by CodHashMap (pointer links) and
 *    CodHashOffsetMap (offset links).
 *
 * Both maps keep two tables, move one bucket of table 0 to table 1 per add or delete while a
 * rehash runs (looking at no more than 10 empty buckets), pause rehashing while an iteration is
 * open, and search table 0 and then, while rehashing, table 1. They differ only in how a link is
 * stored, which the Links type tells:
 *   Entry, Key                           the entry and key types
 *   hasArray(table)                      the table has a bucket array
 *   head(map, table, bucket)             the chain head, null when empty
 *   setHead(map, table, bucket, entry)   entry may be null (empty bucket)
 *   next(map, entry), setNext(map, entry, next)
 *   keyOf(map, entry)                    the entry's key
 *   hash(map, key)                       low 32 bits of the map's hash
 *   sameKey(map, key, entryKey)          the same key, or keyCompare 0
 *   finishRehash(map)                    frees table 0's array, table 1 becomes table 0
 *   newTable(map, size, out)             a table with a fresh array of size empty buckets
 *   kBucketBytes, kMaxBuckets            bytes of one bucket; the largest array
 *   mayGrow(used, size)                  whether an add grows table 0 (2 * used >= 3 * size)
 * The map record has hashTable[2], rehashIdx and iterators; an iterator has hashMap, entry,
 * nextEntry, tableIdx and hashIdx.
 */
#ifndef OXI_HASHMAP_CORE_INTERNAL_H
#define OXI_HASHMAP_CORE_INTERNAL_H

#include "oxi_types.h"
#include "algorithm/oxi_algorithm.h"
#include "error/oxi_error_base.h"

namespace hashcore {

// A rehash step looks at no more than this many empty buckets.
constexpr CodUint32 kMaxEmptyVisits = 10;
// An iterator past its end.
constexpr CodInt32 kIterEnded = 2;

template <typename Map>
inline bool rehashing(const Map* map)
{
    return map->rehashIdx >= 0;
}

/* Where a key is, or where a new entry with it goes. */
template <typename Entry>
struct Place {
    Entry* entry; /* null when the key is absent */
    Entry* prev;  /* the entry before it in its chain */
    CodInt32 table;
    CodUint32 bucket;
};

template <typename Links, typename Map>
Place<typename Links::Entry> lookup(const Map* map, typename Links::Key key)
{
    using Entry = typename Links::Entry;
    CodUint32 h = Links::hash(map, key);
    for (CodInt32 t = 0; t < 2; t++) {
        const auto* table = &map->hashTable[t];
        if (Links::hasArray(table)) {
            CodUint32 bucket = h & table->sizeMask;
            Entry* prev = nullptr;
            for (Entry* e = Links::head(map, table, bucket); e != nullptr; e = Links::next(map, e)) {
                if (Links::sameKey(map, key, Links::keyOf(map, e))) {
                    return Place<Entry>{e, prev, t, bucket};
                }
                prev = e;
            }
        }
        if (!rehashing(map)) {
            break;
        }
    }
    CodInt32 t = rehashing(map) ? 1 : 0;
    return Place<Entry>{nullptr, nullptr, t, h & map->hashTable[t].sizeMask};
}

/* Moves one bucket of table 0 to table 1. Never while an iteration is open. */
template <typename Links, typename Map>
void rehashStep(Map* map)
{
    using Entry = typename Links::Entry;
    if (!rehashing(map) || map->iterators > 0) {
        return;
    }
    auto* from = &map->hashTable[0];
    auto* to = &map->hashTable[1];
    if (from->used == 0) {
        Links::finishRehash(map);
        return;
    }
    CodUint32 empties = 0;
    while (static_cast<CodUint32>(map->rehashIdx) < from->size &&
           Links::head(map, from, static_cast<CodUint32>(map->rehashIdx)) == nullptr) {
        map->rehashIdx++;
        if (++empties >= kMaxEmptyVisits) {
            return;
        }
    }
    if (static_cast<CodUint32>(map->rehashIdx) >= from->size) {
        return;  // unreachable while used counts right; never read past the table
    }
    CodUint32 bucket = static_cast<CodUint32>(map->rehashIdx);
    Entry* e = Links::head(map, from, bucket);
    while (e != nullptr) {
        Entry* next = Links::next(map, e);
        CodUint32 target = Links::hash(map, Links::keyOf(map, e)) & to->sizeMask;
        Links::setNext(map, e, Links::head(map, to, target));
        Links::setHead(map, to, target, e);
        from->used--;
        to->used++;
        e = next;
    }
    Links::setHead(map, from, bucket, nullptr);
    map->rehashIdx++;
    if (from->used == 0) {
        Links::finishRehash(map);
    }
}

/*
 * Grows to the power of two >= newSize (at most kMaxBuckets): the first array becomes table 0,
 * a later one table 1 and starts a rehash. Errors 4 (a rehash runs), 3 (fewer buckets than
 * entries), 105 (no array).
 */
template <typename Links, typename Map>
CodResult expand(Map* map, CodUint32 newSize)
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
        newSize < 2 ? 1 : (newSize >= Links::kMaxBuckets ? Links::kMaxBuckets : codMinPowerOf2(newSize));
    if (map->hashTable[0].size == size) {
        return 0;
    }
    auto fresh = map->hashTable[0];
    if (!Links::newTable(map, size, &fresh)) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "hash table",
                  static_cast<long>(static_cast<CodUint64>(size) * Links::kBucketBytes));
        return -1;
    }
    if (!Links::hasArray(&map->hashTable[0])) {
        map->hashTable[0] = fresh;
    } else {
        map->hashTable[1] = fresh;
        map->rehashIdx = 0;
    }
    return 0;
}

/*
 * Grows table 0 when no rehash runs and Links::mayGrow says so, else takes one rehash step; then
 * pushes the entry at the head of its chain. Error 210 for a key already present.
 */
template <typename Links, typename Map>
CodResult add(Map* map, typename Links::Entry* entry)
{
    if (!rehashing(map)) {
        CodUint64 used = map->hashTable[0].used;
        CodUint64 request = 2 * used < UINT32_MAX ? 2 * used : UINT32_MAX;
        if (Links::mayGrow(used, map->hashTable[0].size) &&
            expand<Links>(map, static_cast<CodUint32>(request)) != 0) {
            return -1;
        }
    } else {
        rehashStep<Links>(map);
    }
    Place<typename Links::Entry> place = lookup<Links>(map, Links::keyOf(map, entry));
    if (place.entry != nullptr) {
        COD_RAISE(ERR_CMM_DUPLICATE_OBJECT, "duplicate %s found", "object");
        return -1;
    }
    auto* table = &map->hashTable[place.table];
    Links::setNext(map, entry, Links::head(map, table, place.bucket));
    Links::setHead(map, table, place.bucket, entry);
    table->used++;
    return 0;
}

/* Unlinks and returns the entry with key, or null; runs one rehash step first. */
template <typename Links, typename Map>
typename Links::Entry* remove(Map* map, typename Links::Key key)
{
    using Entry = typename Links::Entry;
    if (map->hashTable[0].used == 0 && map->hashTable[1].used == 0) {
        return nullptr;
    }
    rehashStep<Links>(map);
    Place<Entry> place = lookup<Links>(map, key);
    Entry* e = place.entry;
    if (e == nullptr) {
        return nullptr;
    }
    auto* table = &map->hashTable[place.table];
    if (place.prev == nullptr) {
        Links::setHead(map, table, place.bucket, Links::next(map, e));
    } else {
        Links::setNext(map, place.prev, Links::next(map, e));
    }
    table->used--;
    Links::setNext(map, e, nullptr);
    return e;
}

template <typename Map, typename Iter>
void initIterator(Map* map, Iter* iter)
{
    iter->hashMap = map;
    iter->entry = nullptr;
    iter->nextEntry = nullptr;
    iter->tableIdx = 0;
    iter->hashIdx = -1;
    map->iterators++;
}

template <typename Iter>
void endIteration(Iter* iter)
{
    iter->tableIdx = kIterEnded;
    iter->entry = nullptr;
    iter->nextEntry = nullptr;
    if (iter->hashMap->iterators > 0) {
        iter->hashMap->iterators--;
    }
}

template <typename Links, typename Iter>
typename Links::Entry* getNext(Iter* iter)
{
    using Entry = typename Links::Entry;
    if (iter->tableIdx >= kIterEnded) {
        return nullptr;
    }
    auto* map = iter->hashMap;
    if (iter->nextEntry != nullptr) {
        iter->entry = iter->nextEntry;
        iter->nextEntry = Links::next(map, iter->entry);
        return iter->entry;
    }
    for (;;) {
        const auto* table = &map->hashTable[iter->tableIdx];
        iter->hashIdx++;
        if (!Links::hasArray(table) || static_cast<CodUint32>(iter->hashIdx) >= table->size) {
            if (iter->tableIdx == 0 && rehashing(map)) {
                iter->tableIdx = 1;
                iter->hashIdx = -1;
                continue;
            }
            endIteration(iter);
            return nullptr;
        }
        Entry* e = Links::head(map, table, static_cast<CodUint32>(iter->hashIdx));
        if (e != nullptr) {
            iter->entry = e;
            iter->nextEntry = Links::next(map, e);
            return e;
        }
    }
}

template <typename Iter>
void endIterator(Iter* iter)
{
    if (iter->tableIdx < kIterEnded) {
        endIteration(iter);
    }
}

}  // namespace hashcore

#endif /* OXI_HASHMAP_CORE_INTERNAL_H */
