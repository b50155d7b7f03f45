/*
 * oxi_mem_manager.h
 *    The memory manager over one buffer given by its owner (typically a shared-memory segment): a
 *    buddy allocator of 2^k blocks and 22 object caches that cut buddy blocks into equal objects,
 *    each cache split into 8 partitions with their own locks.
 *
 * Free objects carry a check word and the cache's random number; a live object never does (its
 * magic word is cleared when handed out), so corruption and double frees stop the process after
 * one diagnostic line in the black box's dump file. The buddy is shared under its spin lock
 * (SPINLOCK_MEM_BUDDY); each partition has its own (SPINLOCK_MEM_CACHE), and the buddy is never
 * called with a partition lock held.
 */
#ifndef OXI_MEM_MANAGER_H
#define OXI_MEM_MANAGER_H

#include "oxi_types.h"
#include "collection/oxi_link_list.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

typedef CodUint8 BuddyOrder;

#define BUDDY_MAX_ORDER 12
#define BUDDY_MIN_BLOCK_SIZE 1024
/* order of a block inside a run, not at its head */
#define BUDDY_ORDER_INNER 255
#define MEM_CACHE_PART_COUNT 8
#define MEM_CACHE_COUNT 22
#define MEM_CACHE_MAX_OBJ_SIZE 33554432u
#define SLAB_OBJ_MAGIC 0xABABABABu
#define MM_BLOCK_SIZE 32768u
#define MM_MAX_CACHED_SIZE 16384u

typedef enum EnMemBuddyStatType {
    MB_STAT_ALLOC = 0,
    MB_STAT_FREE = 1,
    MB_STAT_EXPAND = 2,
    MB_STAT_MERGE = 3,
    MB_STAT_COUNT = 4,
} EnMemBuddyStatType;

typedef enum EnMemCacheStatType {
    MC_STAT_ALLOC = 0,
    MC_STAT_FREE = 1,
    MC_STAT_MOVE = 2,
    MC_STAT_EXTEND = 3,
    MC_STAT_RECYCLE = 4,
    MC_STAT_COUNT = 5,
} EnMemCacheStatType;

/* One per block (64 bytes). */
typedef struct StBuddyBlockCtrl {
    BuddyOrder order; /* BUDDY_ORDER_INNER inside a run */
    CodBool isFree;   /* set at the head of a free run only */
    CodBool isSlab;
    CodUint8 reserved;
    CodInt32 refCount; /* kept */
    LinkListNode listNode;
    CodChar* block;
    CodUint8 pad[32];
} BuddyBlockCtrl;

struct StSlabObj;
struct StMemCache;

/* The control of a block cut into objects: the same 64 bytes seen differently. */
typedef struct StMemSlab {
    BuddyOrder order;
    CodBool isFree;
    CodBool isSlab;
    CodUint8 partId;
    CodUint16 inuse;
    CodUint16 total;
    LinkListNode listNode; /* on its partition's partial or full list */
    CodChar* block;
    struct StMemCache* cache;
    struct StSlabObj* freeList;
    CodUint8 pad[16];
} MemSlab;

/* Header of a free object, written objOffset bytes into its slot. */
typedef struct StSlabObj {
    CodUint32 magic;  /* SLAB_OBJ_MAGIC */
    CodUint32 random; /* the cache's random number */
    struct StSlabObj* next;
} SlabObj;

typedef struct StBuddyCtrlList {
    LinkListNode head;
    CodUint64 count;
} BuddyCtrlList;

typedef struct StMemBuddy {
    CodChar* name;
    CodUint32 hwm;   /* blocks carved from the untouched region so far */
    CodUint32 count; /* blocks in use */
    CodUint32 total; /* blocks available */
    CodUint32 blockSize;
    CodUint32 maxAllocSize; /* blockSize x 2^(maxOrder - 1) */
    CodUint8 blockShift;
    BuddyOrder maxOrder;
    SpinLock lock;
    CodUint64 bufSize;
    CodChar* buf;
    BuddyCtrlList* freeLists; /* maxOrder lists, inside buf */
    BuddyBlockCtrl* ctrls;    /* one per block, inside buf */
    CodChar* blocks;
    CodUint64 stats[MB_STAT_COUNT];
} MemBuddy;

typedef struct StMemCacheDef {
    const CodChar* name;
    CodUint32 objSize;
    CodUint32 minPartial; /* empty partial slabs kept per partition */
} MemCacheDef;

/* 128 bytes per partition, on cache lines of their own: threads of different partitions share none. */
typedef struct __attribute__((aligned(64))) StMemCachePart {
    LinkListNode partialList;
    LinkListNode fullList;
    CodUint32 partialCount;
    CodUint32 fullCount;
    SpinLock lock;
    CodUint32 reserved;
    CodUint64 totalObjects;
    CodUint64 totalSlabs;
    CodUint64 stats[MC_STAT_COUNT];
    CodUint8 pad[24];
} MemCachePart;

typedef struct StMemCache {
    const CodChar* name;
    CodUint32 size; /* object slot size */
    CodUint32 objSize;
    CodUint32 minPartial;
    CodUint32 random;
    CodUint32 align;
    CodUint32 objOffset; /* where the free header lies inside a slot */
    CodUint32 objCount;  /* slots per block; 0 when objects are a block or larger */
    CodBool isForBuddy;  /* kept */
    BuddyOrder order;    /* of one slab or one object */
    MemBuddy* buddy;
    MemCachePart parts[MEM_CACHE_PART_COUNT];
} MemCache;

typedef struct StMemManager {
    MemCache caches[MEM_CACHE_COUNT];
    MemBuddy buddy;
} MemManager;

OXI_EXPORT extern const MemCacheDef gRootMemCacheDefs[MEM_CACHE_COUNT];

/* Lays the buddy out in buf; error 2 for a bad block size, order or a buffer too small. */
OXI_EXPORT CodResult mBuddyAttach(MemBuddy* buddy, CodChar* name, CodChar* buf, CodUint64 bufSize,
                                  CodUint32 blockSize, BuddyOrder maxOrder);
/* A run of 2^order blocks; 101 for an order not below maxOrder, 113 when none is left. */
OXI_EXPORT CodResult mBuddyAlloc(MemBuddy* buddy, BuddyOrder order, BuddyBlockCtrl** ctrl);
/* Gives a run back, merging it with its free buddies; a double free ends the process. */
OXI_EXPORT void mBuddyFree(MemBuddy* buddy, BuddyOrder order, BuddyBlockCtrl* ctrl);
/* Does nothing: the buffer is the owner's. */
OXI_EXPORT void mBuddyDestroy(MemBuddy* buddy);

/* A cache of def's objects over buddy; error 2 for a size out of range. */
OXI_EXPORT CodResult mCacheInit(MemCache* cache, MemBuddy* buddy, MemCacheDef* def, CodUint32 align);
/* An object, from partition partId or the next ones; 2 for caches of block-sized objects, 113. */
OXI_EXPORT CodResult mCacheAlloc(MemCache* cache, CodUint32 partId, CodChar** obj);
/* Gives an object back; one not live in this cache ends the process. */
OXI_EXPORT void mCacheFree(MemCache* cache, CodChar* obj);
/* Gives every empty slab back to the buddy. */
OXI_EXPORT void mCacheShrink(MemCache* cache);
/* Gives every slab back to the buddy. */
OXI_EXPORT void mCacheDestroy(MemCache* cache);

/* The buddy "ROOT_BUDDY" (32 KiB blocks, order 12) and the 22 caches in buf. */
OXI_EXPORT CodResult mmAttach(MemManager* manager, CodChar* buf, CodUint64 bufSize);
/* The cache of the next power of two of size; null for 0 or above 32 MiB. */
OXI_EXPORT MemCache* mmGetCache(MemManager* manager, CodUint32 size);
/* Up to 16384 bytes from a cache, larger sizes as a buddy run; size 0 gives null. */
OXI_EXPORT CodResult mmAlloc(MemManager* manager, CodUint32 size, CodUint32 partId, CodChar** obj);
/* Gives back an object of mmAlloc; anything else ends the process. */
OXI_EXPORT void mmFree(MemManager* manager, CodChar* obj);
OXI_EXPORT void mmShrink(MemManager* manager);
OXI_EXPORT void mmDestroy(MemManager* manager);

COD_EXTERN_C_END

#endif /* OXI_MEM_MANAGER_H */
