/*
 * oxi_hashmapoffset.h
 *    CodHashOffsetMap: the chained hash map of oxi_hashmap.h whose every link is a 32-bit offset.
 *
 * The map, its bucket arrays and its entries hold no machine addresses: two caller callbacks turn
 * offsets into addresses and back, so the whole structure stays valid wherever the memory holding
 * it is placed (copied to another base, mapped at another address) as long as the callbacks
 * translate for that place. HOFFSET_EMPTY marks a missing bucket array, an empty bucket and the
 * end of a chain; toAddr must give null for it.
 *
 * Growth, incremental rehash, lookup order and iteration are those of CodHashMap, except that
 * growth has no entry bound: it stops only once the bucket array has 2^20 buckets. No rehash step
 * runs while an iteration is open. Keys are character strings referenced by offset.
 *
 * Ownership: entries and key strings are the caller's and never freed by the map; the map frees
 * only its bucket arrays. No lock.
 */
#ifndef OXI_HASHMAPOFFSET_H
#define OXI_HASHMAPOFFSET_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define HOFFSET_EMPTY 0xFFFFFFFFu
#define HOFFSET_MAX_BUCKETS 1048576u

/* The caller's record, at an offset. */
typedef struct StCodHashOffsetEntry {
    CodUint32 next;  /* offset of the next entry in the chain */
    CodUint32 key;   /* offset of the key string */
    CodUint32 value; /* the caller's value, typically an offset */
} CodHashOffsetEntry;

/* table is the offset of an array of size 32-bit entry offsets; size is a power of two. */
typedef struct StCodHashOffsetTable {
    CodUint32 table;
    CodUint32 size;
    CodUint32 sizeMask;
    CodUint32 used;
} CodHashOffsetTable;

/* 0 when the two keys are equal. */
typedef CodInt32 (*CodHashOffsetKeyCompare)(const CodChar* a, const CodChar* b);
/* Only the low 32 bits are used. */
typedef CodUint64 (*CodHashOffsetCalc)(const CodChar* key);
/* Allocates a bucket array of size bytes; null on failure. */
typedef void* (*CodHashOffsetAlloc)(CodUint32 size);
typedef void (*CodHashOffsetFree)(void* ptr);
typedef CodUint32 (*CodHashOffsetToOffset)(const void* addr);
/* Must give null for HOFFSET_EMPTY. */
typedef void* (*CodHashOffsetToAddr)(CodUint32 offset);

typedef struct StCodHashOffsetMapCallback {
    CodHashOffsetKeyCompare keyCompare;
    CodHashOffsetCalc hashCalc;
    CodHashOffsetAlloc hashAlloc;
    CodHashOffsetFree hashFree; /* may be null: the arrays are then left to their owner */
    CodHashOffsetToOffset toOffset;
    CodHashOffsetToAddr toAddr;
} CodHashOffsetMapCallback;

/*
 * Invariants: every entry is in exactly one chain of table 0 or table 1; keys are unique (the
 * same address, or keyCompare 0); while rehashIdx >= 0 the buckets of table 0 below it are empty
 * and new entries go to table 1.
 */
typedef struct StCodHashOffsetMap {
    CodHashOffsetTable hashTable[2];
    CodHashOffsetMapCallback callback;
    CodInt32 rehashIdx;  /* -1 when no rehash runs, else the next bucket of table 0 to move */
    CodUint32 iterators; /* open iterations: no rehash step runs while one is open */
} CodHashOffsetMap;

/* tableIdx is 0 or 1 during an iteration and 2 once it has ended. */
typedef struct StCodHashOffsetMapIterator {
    CodHashOffsetMap* hashMap;
    CodHashOffsetEntry* entry;     /* the entry last returned */
    CodHashOffsetEntry* nextEntry; /* its successor, taken before the entry is handed out */
    CodInt32 tableIdx;
    CodInt32 hashIdx;
} CodHashOffsetMapIterator;

/* Copies the callbacks, empties both tables and expands to initSize; 0 or -1. */
OXI_EXPORT CodInt32 codHOffsetMapInit(CodHashOffsetMap* map, const CodHashOffsetMapCallback* callback,
                                      CodUint32 initSize);
/* Grows to the power of two >= newSize (at most 2^20); errors 4 (a rehash runs), 3, 105. */
OXI_EXPORT CodInt32 codHOffsetMapExpand(CodHashOffsetMap* map, CodUint32 newSize);
/* Inserts the entry (key and value filled); error 210 for a key already present. */
OXI_EXPORT CodInt32 codHOffsetMapAdd(CodHashOffsetMap* map, CodHashOffsetEntry* entry);
/* The entry with an equal key, or null. Changes nothing. */
OXI_EXPORT CodHashOffsetEntry* codHOffsetMapFind(CodHashOffsetMap* map, const CodChar* key);
/* Unlinks and returns the entry with an equal key, or null. */
OXI_EXPORT CodHashOffsetEntry* codHOffsetMapDelete(CodHashOffsetMap* map, const CodChar* key);
/* Frees both bucket arrays, marks them missing and clears the callbacks. */
OXI_EXPORT void codHOffsetMapRelease(CodHashOffsetMap* map);
/* Starts an iteration; rehashing pauses until it ends. */
OXI_EXPORT void codHOffsetMapInitIterator(CodHashOffsetMap* map, CodHashOffsetMapIterator* iter);
/*
 * The next entry, or null at the end (which ends the iteration). The caller may delete the entry
 * it was just given.
 */
OXI_EXPORT CodHashOffsetEntry* codHOffsetMapGetNext(CodHashOffsetMapIterator* iter);
/* Ends an iteration before its end, so that rehashing can go on; nothing for an ended one. */
OXI_EXPORT void codHOffsetMapEndIterator(CodHashOffsetMapIterator* iter);

COD_EXTERN_C_END

#endif /* OXI_HASHMAPOFFSET_H */
