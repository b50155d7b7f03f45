/*
 * oxi_hashmap.h
 *    CodHashMap: a chained hash map of caller-built entries, with pluggable key comparison,
 *    hashing, memory and bucket-table callbacks.
 *
 * The map grows by doubling into a second table and moves the entries over one bucket per later
 * add or delete, so that no single operation pays for a whole rehash. Growth starts at a load of
 * 1.5 entries per bucket and stops once twice the entry count reaches 33824; bucket arrays never
 * pass 2^20 entries.
 *
 * Ownership: the map never allocates entries. It stores the caller's CodHashEntry records,
 * returns them from codHMapDelete without freeing them, and frees them (with their key and value
 * pointers) only in codHMapRelease, through the free callbacks. No lock.
 */
#ifndef OXI_HASHMAP_H
#define OXI_HASHMAP_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define HMAP_GROW_LIMIT 33824u
#define HMAP_MAX_BUCKETS 1048576u

typedef union UnCodHashPointer {
    void* ptrValue;
    CodUint64 intValue;
} CodHashPointer;

typedef struct StCodHashEntry {
    struct StCodHashEntry* next; /* the bucket chain */
    CodHashPointer key;
    CodHashPointer value;
} CodHashEntry;

/* size is a power of two; used counts the entries of this table. */
typedef struct StCodHashTable {
    CodPointer* table;
    CodUint32 size;
    CodUint32 sizeMask;
    CodUint32 used;
    CodUint32 reserved;
} CodHashTable;

typedef enum EnHMapTBType {
    HMAP_TYPE_NORMAL = 0,
    HMAP_TYPE_OBJ_ARRAY = 1,
} HMapTBType;

struct StCodHashMap;

/* 0 when the two keys are equal. */
typedef CodInt32 (*CodHashKeyCompare)(const CodHashPointer* a, const CodHashPointer* b);
/* Only the low 32 bits are used. */
typedef CodUint64 (*CodHashCalc)(const CodHashPointer* key);
/* Allocates a bucket array; null on failure. */
typedef void* (*CodHashAlloc)(CodUint32 size, CodPointer mctx);
typedef void (*CodHashFree)(void* ptr, CodPointer mctx);
typedef CodHashEntry* (*CodHashTableGet)(CodPointer* table, CodUint64 index);
typedef void (*CodHashTableSet)(CodPointer* table, CodInt64 index, CodHashEntry* entry);
typedef CodResult (*CodHashTableInit)(struct StCodHashMap* map, CodPointer** table, CodUint64 bytes);
typedef void (*CodHashTableRelease)(struct StCodHashMap* map, CodPointer* table);

/*
 * Invariants: every entry is in exactly one chain of table 0 or table 1; keys are unique (equal
 * integer values, or keyCompare 0); while rehashIdx >= 0 the buckets of table 0 below it are
 * empty and new entries go to table 1.
 */
typedef struct StCodHashMap {
    CodHashTable hashTable[2];
    CodHashKeyCompare keyCompare;
    CodHashCalc hashCalc;
    CodHashAlloc hashAlloc;
    CodHashFree hashFree;
    CodHashFree keyFree;
    CodHashFree valFree;
    CodHashTableGet hashTableGet;
    CodHashTableSet hashTableSet;
    CodHashTableInit hashTableInit;
    CodHashTableRelease hashTableRelease;
    CodPointer mctx;         /* last argument of the memory callbacks; set by the caller */
    CodInt32 rehashIdx;      /* -1 when no rehash runs, else the next bucket of table 0 to move */
    CodUint8 tableType;      /* HMapTBType */
    CodUint8 memType;        /* kept for other table kinds */
    CodUint16 switchThreshold;
    CodUint32 iterators;     /* open iterations: no rehash step runs while one is open */
} CodHashMap;

/* The caller's description of a map. */
typedef struct StHmapInitCallbackSet {
    CodHashKeyCompare keyCompare;
    CodHashCalc hashCalc;
    CodHashAlloc hashAlloc;
    CodHashFree hashFree;
    CodHashFree keyFree;
    CodHashFree valueFree;
    CodHashTableGet get;
    CodHashTableSet set;
    CodHashTableInit init;
    CodHashTableRelease release;
} HmapInitCallbackSet;

/* tableIdx is 0 or 1 during an iteration and 2 once it has ended. */
typedef struct StCodHashMapIterator {
    CodHashMap* hashMap;
    CodHashEntry* entry;     /* the entry last returned */
    CodHashEntry* nextEntry; /* its successor, taken before the entry is handed out */
    CodInt32 tableIdx;
    CodInt32 hashIdx;
} CodHashMapIterator;

/* Built-in array tables: writes their operations into callbacks, then codHmapInitWithCallback. */
OXI_EXPORT CodResult codHMapInit(CodHashMap* map, HmapInitCallbackSet* callbacks, CodUint32 initSize);
/* Copies the callbacks, empties both tables and expands to initSize. */
OXI_EXPORT CodResult codHmapInitWithCallback(CodHashMap* map, const HmapInitCallbackSet* callbacks,
                                             CodUint32 initSize);
/* Grows to the power of two >= newSize (at most 2^20); errors 4 (a rehash runs), 3, 105. */
OXI_EXPORT CodResult codHMapExpand(CodHashMap* map, CodUint32 newSize);
/* Inserts the entry (key and value filled); error 210 for a key already present. */
OXI_EXPORT CodResult codHMapAdd(CodHashMap* map, CodHashEntry* entry);
/* The entry with an equal key, or null. Changes nothing. */
OXI_EXPORT CodHashEntry* codHMapFind(CodHashMap* map, const CodHashPointer* key);
/* Unlinks and returns the entry with an equal key, or null. */
OXI_EXPORT CodHashEntry* codHMapDelete(CodHashMap* map, const CodHashPointer* key);
/* Frees every entry and both bucket arrays through the callbacks. */
OXI_EXPORT void codHMapRelease(CodHashMap* map);
/* Starts an iteration; rehashing pauses until it ends. */
OXI_EXPORT void codHMapInitIterator(CodHashMap* map, CodHashMapIterator* iter);
/*
 * The next entry, or null at the end (which ends the iteration). The caller may delete the entry
 * it was just given.
 */
OXI_EXPORT CodHashEntry* codHMapGetNext(CodHashMapIterator* iter);
/* Ends an iteration before its end, so that rehashing can go on; nothing for an ended one. */
OXI_EXPORT void codHMapEndIterator(CodHashMapIterator* iter);
/* Ready-made hashAlloc: system allocation, null on failure. */
OXI_EXPORT void* hashMapMalloc(CodUint32 size, CodPointer memCtx);
/* Ready-made free callback: system free; null ignored. */
OXI_EXPORT void hashMapFree(void* ptr, CodPointer memCtx);

COD_EXTERN_C_END

#endif /* OXI_HASHMAP_H */
