/*
 * oxi_mem_manager.cpp
 *    Buddy allocator, slab object caches and the memory manager that joins them.
 */
#include "memory/oxi_mem_manager.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_error_base.h"

// Serves memory of varied sizes out of one buffer supplied by the caller. At the bottom a buddy
// allocator hands out runs of 2^order blocks; above it, object caches cut single blocks into equal
// slots, and the manager sends small requests to a cache and larger ones to the buddy. A free
// starts from the bare address: the block's control tells whether it is a slab, a run or already
// free. The buddy has one lock and a cache has one per partition, and partition locks are dropped
// before the buddy is called. Attach must succeed before anything else is used, and the buffer has
// to outlive the manager.
const MemCacheDef gRootMemCacheDefs[MEM_CACHE_COUNT] = {
    {"ObjCache-16", 16, 4},          {"ObjCache-32", 32, 4},          {"ObjCache-64", 64, 4},
    {"ObjCache-128", 128, 4},        {"ObjCache-256", 256, 8},        {"ObjCache-512", 512, 8},
    {"ObjCache-1K", 1024, 8},        {"ObjCache-2K", 2048, 8},        {"ObjCache-4K", 4096, 16},
    {"ObjCache-8K", 8192, 16},       {"ObjCache-16K", 16384, 16},     {"ObjCache-32K", 32768, 16},
    {"ObjCache-64K", 65536, 0},      {"ObjCache-128K", 131072, 0},    {"ObjCache-256K", 262144, 0},
    {"ObjCache-512K", 524288, 0},    {"ObjCache-1M", 1048576, 0},     {"ObjCache-2M", 2097152, 0},
    {"ObjCache-4M", 4194304, 0},     {"ObjCache-8M", 8388608, 0},     {"ObjCache-16M", 16777216, 0},
    {"ObjCache-32M", 33554432, 0},
};

namespace {

static_assert(sizeof(BuddyBlockCtrl) == 64 && sizeof(MemSlab) == 64, "block controls are 64 bytes");
// Slab code casts a control to MemSlab and back, and mmFree reads isSlab before it knows which
// view applies. The block address written when the run was carved and the order checked on release
// must therefore be found at the same place in both.
static_assert(offsetof(MemSlab, order) == offsetof(BuddyBlockCtrl, order) &&
                  offsetof(MemSlab, isFree) == offsetof(BuddyBlockCtrl, isFree) &&
                  offsetof(MemSlab, isSlab) == offsetof(BuddyBlockCtrl, isSlab) &&
                  offsetof(MemSlab, listNode) == offsetof(BuddyBlockCtrl, listNode) &&
                  offsetof(MemSlab, block) == offsetof(BuddyBlockCtrl, block),
              "a slab is its block's control seen differently");
// mCacheInit refuses objects under 16 bytes, so this size is what guarantees that a free header
// fits in the smallest slot.
static_assert(sizeof(SlabObj) == 16, "free object header");
static_assert(sizeof(MemCachePart) == 128, "cache partition");

constexpr CodUint64 kListAlign = 128;
constexpr CodUint32 kCtrlSize = sizeof(BuddyBlockCtrl);
// Orders run from 0 to 11, so the root buddy's largest single run is 2^11 = 2048 blocks.
constexpr BuddyOrder kRootOrder = 12;
constexpr CodUint32 kCacheAlign = 8;
constexpr CodUint32 kSlabObjSize = sizeof(SlabObj);
constexpr CodUint32 kSlabObjAlign = alignof(SlabObj);

// Holds the lock until the end of the scope, so early returns need no unlock. Where the buddy is
// called next, the scope is closed first.
class Locked {
public:
    Locked(SpinLock* lock, CodUint32 attr) : lock_(lock) { spinLock(lock_, attr); }
    ~Locked() { spinUnlock(lock_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SpinLock* lock_;
};

/* A free header is read and written bytewise: with an alignment below 8 the slot size need not be
 * a multiple of 8, and the header then lies off its own alignment in some slots. */
inline SlabObj loadHeader(const SlabObj* hdr)
{
    SlabObj v;
    std::memcpy(&v, static_cast<const void*>(hdr), sizeof(v));
    return v;
}

inline void storeHeader(SlabObj* hdr, CodUint32 magic, CodUint32 random, SlabObj* next)
{
    SlabObj v{magic, random, next};
    std::memcpy(static_cast<void*>(hdr), &v, sizeof(v));
}

CodResult raiseInternal(const CodChar* what)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", what);
    return -1;
}

CodResult raiseBuddyOom(const MemBuddy* buddy)
{
    COD_RAISE(ERR_CMM_BUDDY_OOM, "buddy allocator %s is out of memory", buddy->name);
    return -1;
}

CodUint32 bitLength(CodUint64 x)
{
    // __builtin_clzll is undefined for 0, hence the separate case. Otherwise this is the position
    // of the highest set bit counted from 1: 1 gives 1, 5 gives 3, 8 gives 4.
    return x == 0 ? 0 : 64u - static_cast<CodUint32>(__builtin_clzll(x));
}

/* One line in the black box's dump file (standard error when none is installed). */
__attribute__((format(printf, 1, 2))) void writeDiagLine(const CodChar* fmt, ...)
{
    char line[768];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    const CodDiagHooks* hooks = codGetDiagHooks();
    if (hooks != nullptr && hooks->writeDump != nullptr) {
        hooks->writeDump(line);
    } else {
        fprintf(stderr, "%s\n", line);
    }
}

inline CodUint32 blockIndex(const MemBuddy* buddy, const CodChar* p)
{
    return static_cast<CodUint32>(static_cast<CodUint64>(p - buddy->blocks) >> buddy->blockShift);
}

/* Ends the process when p lies outside the blocks carved so far. */
BuddyBlockCtrl* ctrlOf(const MemBuddy* buddy, const CodChar* p, const CodChar* what)
{
    COD_FATAL_ASSERT(p >= buddy->blocks && static_cast<CodUint64>(p - buddy->blocks) <
                                               (static_cast<CodUint64>(buddy->hwm) << buddy->blockShift),
                     what);
    // An address in the middle of a block passes as well, and the control returned may belong to
    // an inner block of a run. Callers still have to check that the address starts a slot or a
    // run.
    return &buddy->ctrls[blockIndex(buddy, p)];
}

[[noreturn]] void buddyBlockFatal(const MemBuddy* buddy, const CodChar* obj, const BuddyBlockCtrl* ctrl,
                                  const CodChar* why)
{
    CodUint32 id = static_cast<CodUint32>(ctrl - buddy->ctrls);
    // The head of the run the block lies in.
    const BuddyBlockCtrl* para = ctrl;
    // Inner blocks carry BUDDY_ORDER_INNER and just the first block of a run has a real order, so
    // stepping back to the nearest real order finds the head.
    while (para > buddy->ctrls && para->order == BUDDY_ORDER_INNER) {
        para--;
    }
    writeDiagLine("obj %p, block %p, block_id %u, ctrl %p, ctrl_block %p, block_start %p, block_size %u, "
                  "is_free %u, is_slab %u, order %u, ctrl_para %p, ctrl_para_block %p",
                  static_cast<const void*>(obj), static_cast<const void*>(buddy->blocks + (CodUint64)id * buddy->blockSize),
                  id, static_cast<const void*>(ctrl), static_cast<const void*>(ctrl->block),
                  static_cast<const void*>(buddy->blocks), buddy->blockSize, ctrl->isFree, ctrl->isSlab, ctrl->order,
                  static_cast<const void*>(para), static_cast<const void*>(para->block));
    codFatalAssert(__FILE__, __LINE__, why);
}

// Prints the magic and random found in the header next to the cache's own random, so the dump
// shows whether the header was overwritten. hdr may be null when the free list was empty; both
// fields then print as 0.
[[noreturn]] void slabObjFatal(const MemCache* cache, const CodChar* obj, const MemSlab* slab, const SlabObj* hdr,
                               const CodChar* why)
{
    const MemBuddy* buddy = cache->buddy;
    CodUint32 id = static_cast<CodUint32>(reinterpret_cast<const BuddyBlockCtrl*>(slab) - buddy->ctrls);
    writeDiagLine("obj %p, block %p, block_id %u, ctrl %p, ctrl_block %p, block_start %p, block_size %u, "
                  "is_slab %u, order %u, cache_para %p, obj_size %u, inuse %u, total %u, magic %u, random %u, "
                  "random_exp %u",
                  static_cast<const void*>(obj), static_cast<const void*>(buddy->blocks + (CodUint64)id * buddy->blockSize),
                  id, static_cast<const void*>(slab), static_cast<const void*>(slab->block),
                  static_cast<const void*>(buddy->blocks), buddy->blockSize, slab->isSlab, slab->order,
                  static_cast<const void*>(cache), cache->size, slab->inuse, slab->total,
                  hdr != nullptr ? loadHeader(hdr).magic : 0u, hdr != nullptr ? loadHeader(hdr).random : 0u,
                  cache->random);
    codFatalAssert(__FILE__, __LINE__, why);
}

// Leaves out the header fields: the block is no slab of this cache or the address starts no slot,
// so there is no header position to read from.
[[noreturn]] void foreignObjFatal(const MemCache* cache, const CodChar* obj, const MemSlab* slab, const CodChar* why)
{
    const MemBuddy* buddy = cache->buddy;
    CodUint32 id = static_cast<CodUint32>(reinterpret_cast<const BuddyBlockCtrl*>(slab) - buddy->ctrls);
    writeDiagLine("obj %p, block %p, block_id %u, ctrl %p, ctrl_block %p, block_start %p, block_size %u, "
                  "is_slab %u, order %u, cache_para %p, obj_size %u",
                  static_cast<const void*>(obj), static_cast<const void*>(buddy->blocks + (CodUint64)id * buddy->blockSize),
                  id, static_cast<const void*>(slab), static_cast<const void*>(slab->block),
                  static_cast<const void*>(buddy->blocks), buddy->blockSize, slab->isSlab, slab->order,
                  static_cast<const void*>(cache), cache->size);
    codFatalAssert(__FILE__, __LINE__, why);
}

/* Whether off is the start of one of the first total slots; slots of a power-of-two size (every
 * root cache) need no division. */
inline bool slotAt(CodUint32 size, CodUint64 off, CodUint32 total)
{
    // With 64-byte slots, offset 128 passes the mask and shifts down to slot 2. With 48-byte slots
    // in a 4096-byte block there are 85 slots, so offset 4080 divides evenly but gives slot 85 and
    // is refused as part of the unused tail.
    if ((size & (size - 1)) == 0) {
        return (off & (size - 1)) == 0 && (off >> __builtin_ctz(size)) < total;
    }
    return off % size == 0 && off / size < total;
}

// The caller holds the buddy's lock. front decides reuse: mBuddyAlloc takes the run at the head,
// so a freed run goes out again first, while halves left over from a split wait at the tail.
void pushFree(MemBuddy* buddy, BuddyOrder order, BuddyBlockCtrl* ctrl, bool front)
{
    ctrl->order = order;
    ctrl->isFree = COD_TRUE;
    BuddyCtrlList* list = &buddy->freeLists[order];
    if (front) {
        linkListAddHead(&list->head, &ctrl->listNode);
    } else {
        linkListAddTail(&list->head, &ctrl->listNode);
    }
    list->count++;
}

// Call this before changing ctrl->order, because the order selects the list whose count is
// lowered.
void unlinkFree(MemBuddy* buddy, BuddyBlockCtrl* ctrl)
{
    linkListRemoveNode(&ctrl->listNode);
    buddy->freeLists[ctrl->order].count--;
    ctrl->isFree = COD_FALSE;
}

/* Splits the run at ctrl from order high down to low; the upper halves go free. */
void mBuddyExpand(MemBuddy* buddy, BuddyBlockCtrl* ctrl, CodUint32 high, CodUint32 low)
{
    // Going from order 3 to 1, ctrl + 4 goes free as a run of order 2 and ctrl + 2 as one of order
    // 1, and the caller keeps the two blocks at ctrl. When high equals low nothing is split, but
    // the order and flags below are still set.
    while (high > low) {
        high--;
        pushFree(buddy, static_cast<BuddyOrder>(high), ctrl + (1u << high), false);
    }
    ctrl->order = static_cast<BuddyOrder>(low);
    ctrl->isFree = COD_FALSE;
    ctrl->isSlab = COD_FALSE;
    // count is in blocks handed out, not runs; mBuddyFree subtracts the same power of two.
    buddy->count += 1u << low;
    buddy->stats[MB_STAT_EXPAND]++;
}

/* The first free slot of slab; the caller holds the partition's lock. */
inline CodChar* takeSlot(MemCache* cache, MemCachePart* part, MemSlab* slab)
{
    SlabObj* hdr = slab->freeList;
    SlabObj head = hdr != nullptr ? loadHeader(hdr) : SlabObj{};
    // A free header must carry both the magic and this cache's random. A write into a freed slot
    // that damages them is noticed here, before the damaged next pointer is followed.
    if (hdr == nullptr || head.magic != SLAB_OBJ_MAGIC || head.random != cache->random || slab->inuse >= slab->total) {
        slabObjFatal(cache, hdr != nullptr ? reinterpret_cast<CodChar*>(hdr) - cache->objOffset : nullptr, slab, hdr,
                     "slab free list corrupt");
    }
    slab->freeList = head.next;
    slab->inuse++;
    // A live object must never look free: a stale free header would let a double free pass.
    storeHeader(hdr, 0, head.random, head.next);
    // Full slabs leave the partial list at once. That keeps the rule the callers depend on: a slab
    // on partialList has at least one free slot, so they take the first one without looking
    // further.
    if (slab->inuse == slab->total) {
        linkListRemoveNode(&slab->listNode);
        linkListAddTail(&part->fullList, &slab->listNode);
        part->partialCount--;
        part->fullCount++;
        part->stats[MC_STAT_MOVE]++;
    }
    // The list links headers, which sit objOffset bytes into their slots, so the offset is taken
    // off to reach the start of the object.
    return reinterpret_cast<CodChar*>(hdr) - cache->objOffset;
}

// Needs no partition lock, since the new slab is on no list yet. The control's order is left as
// the buddy set it, because mBuddyFree compares against it later.
MemSlab* makeSlab(MemCache* cache, BuddyBlockCtrl* ctrl, CodUint8 partId)
{
    auto* slab = reinterpret_cast<MemSlab*>(ctrl);
    slab->isSlab = COD_TRUE;
    slab->cache = cache;
    slab->inuse = 0;
    // Fits 16 bits because mCacheInit refuses more than 65534 slots in a block.
    slab->total = static_cast<CodUint16>(cache->objCount);
    slab->partId = partId;
    SlabObj* prev = nullptr;
    // Chained in address order: the slot at the lowest address is handed out first.
    for (CodUint32 i = cache->objCount; i-- > 0;) {
        // With 48-byte slots and an offset of 16, the headers lie at bytes 16, 64, 112 and so on.
        auto* hdr = reinterpret_cast<SlabObj*>(slab->block + static_cast<CodUint64>(i) * cache->size + cache->objOffset);
        storeHeader(hdr, SLAB_OBJ_MAGIC, cache->random, prev);
        prev = hdr;
    }
    slab->freeList = prev;
    return slab;
}

/* Clears the slab view and gives the block back to the buddy; no partition lock held. */
void releaseSlab(MemCache* cache, MemSlab* slab)
{
    // The slab fields are cleared before the block goes back: once mBuddyFree returns, another
    // thread may already own the block, and a leftover isSlab would make mmFree treat a plain run
    // as a slab.
    slab->isSlab = COD_FALSE;
    slab->cache = nullptr;
    slab->freeList = nullptr;
    slab->inuse = 0;
    slab->total = 0;
    mBuddyFree(cache->buddy, cache->order, reinterpret_cast<BuddyBlockCtrl*>(slab));
}

inline MemSlab* slabOfNode(LinkListNode* node)
{
    return reinterpret_cast<MemSlab*>(reinterpret_cast<CodChar*>(node) - offsetof(MemSlab, listNode));
}

/* Moves every slab of list (all, or only the empty ones) to out; returns how many. */
CodUint32 takeSlabs(LinkListNode* list, LinkListNode* out, bool onlyEmpty)
{
    CodUint32 n = 0;
    LinkListNode* node = list->next;
    while (node != list) {
        // Read before the node moves, because adding it to out rewrites its links.
        LinkListNode* next = node->next;
        if (!onlyEmpty || slabOfNode(node)->inuse == 0) {
            linkListRemoveNode(node);
            linkListAddTail(out, node);
            n++;
        }
        node = next;
    }
    return n;
}

void releaseAll(MemCache* cache, LinkListNode* out)
{
    // The slabs are on the caller's private list by now, so the partition lock is not needed while
    // the buddy's lock is taken for each.
    while (!isLinkListEmpty(out)) {
        releaseSlab(cache, slabOfNode(linkListPopHead(out)));
    }
}

inline MemCache* cacheFor(MemManager* manager, CodUint32 size)
{
    if (size == 0 || size > MEM_CACHE_MAX_OBJ_SIZE) {
        return nullptr;
    }
    // Handled apart because the formula below fails for size 1: bitLength(0) is 0 and the unsigned
    // subtraction would wrap.
    if (size <= 16) {
        return &manager->caches[0];
    }
    // Relies on gRootMemCacheDefs doubling from 16 in table order. Size 100 gives bitLength(99) =
    // 7 and index 3, the 128-byte cache; 128 gives index 3 too, and 129 gives index 4.
    return &manager->caches[bitLength(size - 1u) - 1u - 3u];
}

/* From the first partition with a partial slab, or with a fresh slab from the buddy, walking
 * from partId; the first partition was found without a partial slab already when firstSeen is set. */
__attribute__((noinline)) CodResult cacheAllocWalk(MemCache* cache, CodUint32 partId, bool firstSeen, CodChar** obj)
{
    // Each partition is tried once. Even when the buddy has nothing left, a later partition may
    // still hold a slab with a free slot, so the request fails after the last one has been tried.
    for (CodUint32 i = 0; i < MEM_CACHE_PART_COUNT; i++) {
        CodUint8 pid = static_cast<CodUint8>((partId + i) % MEM_CACHE_PART_COUNT);
        MemCachePart* part = &cache->parts[pid];
        // cacheAlloc has already searched and counted the first partition; skipping it avoids a
        // second lock and a double count in MC_STAT_ALLOC.
        if (i > 0 || !firstSeen) {
            Locked guard(&part->lock, SPINLOCK_MEM_CACHE);
            part->stats[MC_STAT_ALLOC]++;
            if (!isLinkListEmpty(&part->partialList)) {
                *obj = takeSlot(cache, part, slabOfNode(part->partialList.next));
                return 0;
            }
        }
        BuddyBlockCtrl* ctrl = nullptr;
        // Called with no partition lock held. The error is cleared because another partition may
        // still succeed; if none does, a fresh one is raised after the loop.
        if (mBuddyAlloc(cache->buddy, cache->order, &ctrl) != 0) {
            codCleanCurError();
            continue;
        }
        MemSlab* slab = makeSlab(cache, ctrl, pid);
        // The lock was free while the slab was built, so other threads may have added partial
        // slabs meanwhile. The slot is taken from the head of the list, which need not be the new
        // slab, but the list cannot be empty after the insertion.
        Locked guard(&part->lock, SPINLOCK_MEM_CACHE);
        linkListAddTail(&part->partialList, &slab->listNode);
        part->partialCount++;
        part->stats[MC_STAT_EXTEND]++;
        part->totalSlabs++;
        part->totalObjects += cache->objCount;
        *obj = takeSlot(cache, part, slabOfNode(part->partialList.next));
        return 0;
    }
    return raiseBuddyOom(cache->buddy);
}

inline CodResult cacheAlloc(MemCache* cache, CodUint32 partId, CodChar** obj)
{
    // mCacheInit leaves objCount at 0 for objects that fill a block or more. Such a cache records
    // a size and an order but cannot cut slabs.
    if (COD_UNLIKELY(cache->objCount == 0)) {
        return raiseInternal("alloc cached obj exceeding block size");
    }
    MemCachePart* part = &cache->parts[partId % MEM_CACHE_PART_COUNT];
    {
        Locked guard(&part->lock, SPINLOCK_MEM_CACHE);
        part->stats[MC_STAT_ALLOC]++;
        if (COD_LIKELY(!isLinkListEmpty(&part->partialList))) {
            *obj = takeSlot(cache, part, slabOfNode(part->partialList.next));
            return 0;
        }
    }
    return cacheAllocWalk(cache, partId, true, obj);
}

/* ctrl is the control of the block holding obj. */
inline void cacheFree(MemCache* cache, CodChar* obj, BuddyBlockCtrl* ctrl)
{
    auto* slab = reinterpret_cast<MemSlab*>(ctrl);
    // Checked before partId and the slot layout are used, since in a block that is not this
    // cache's slab those fields mean nothing for this object.
    if (!slab->isSlab || slab->cache != cache) {
        foreignObjFatal(cache, obj, slab, "object of a foreign cache");
    }
    CodUint64 off = static_cast<CodUint64>(obj - slab->block);
    if (!slotAt(cache->size, off, slab->total)) {
        foreignObjFatal(cache, obj, slab, "object not at a slot of its slab");
    }
    auto* hdr = reinterpret_cast<SlabObj*>(obj + cache->objOffset);
    // The object returns to the partition that made the slab, whichever one the allocating caller
    // asked for. That partition's lock guards the slab's free list and counts.
    MemCachePart* part = &cache->parts[slab->partId];
    bool recycle = false;
    {
        Locked guard(&part->lock, SPINLOCK_MEM_CACHE);
        SlabObj old = loadHeader(hdr);
        // takeSlot zeroes the magic when a slot goes out, so finding magic and random both intact
        // means the slot is still on the free list. A slab with no objects in use cannot have one
        // to give back either.
        if (slab->inuse == 0 || (old.magic == SLAB_OBJ_MAGIC && old.random == cache->random)) {
            slabObjFatal(cache, obj, slab, hdr, "slab object freed twice");
        }
        part->stats[MC_STAT_FREE]++;
        // Must be tested before inuse is lowered, as afterwards the slab would no longer look full
        // and would stay on fullList with a free slot.
        if (slab->inuse == slab->total) {
            linkListRemoveNode(&slab->listNode);
            linkListAddTail(&part->partialList, &slab->listNode);
            part->fullCount--;
            part->partialCount++;
            part->stats[MC_STAT_MOVE]++;
        }
        // The slot goes to the front of the slab's list, so the one freed last is handed out
        // first.
        storeHeader(hdr, SLAB_OBJ_MAGIC, cache->random, slab->freeList);
        slab->freeList = hdr;
        slab->inuse--;
        // Up to minPartial partial slabs are kept so that an alloc and free pair at the edge does
        // not keep going to the buddy. With minPartial 4, a slab that empties as the fifth is
        // released and four stay; with 0, a slab is released as soon as it empties.
        if (slab->inuse == 0 && part->partialCount > cache->minPartial) {
            linkListRemoveNode(&slab->listNode);
            part->partialCount--;
            part->stats[MC_STAT_RECYCLE]++;
            part->totalSlabs--;
            part->totalObjects -= slab->total;
            recycle = true;
        }
    }
    // Done after the lock is dropped. The slab was unlinked under it, so other threads can no
    // longer reach it through the partition.
    if (recycle) {
        releaseSlab(cache, slab);
    }
}

}  // namespace

/* ---- buddy ---- */

CodResult mBuddyAttach(MemBuddy* buddy, CodChar* name, CodChar* buf, CodUint64 bufSize, CodUint32 blockSize,
                       BuddyOrder maxOrder)
{
    if (blockSize < BUDDY_MIN_BLOCK_SIZE || (blockSize & (blockSize - 1)) != 0) {
        return raiseInternal("invalid block size, 2^n expected, at least 1024");
    }
    CodUint64 maxAlloc = maxOrder >= 1 ? static_cast<CodUint64>(blockSize) << (maxOrder - 1) : 0;
    // Runs are counted in 32 bits: an order whose largest run does not fit them is refused too.
    if (maxOrder < 1 || maxOrder > BUDDY_MAX_ORDER || maxAlloc > UINT32_MAX) {
        return raiseInternal("invalid buddy order");
    }
    // A buffer that is too small is refused here with an error; the layout checks further down end
    // the process instead.
    if (bufSize < 3ull * blockSize + 192 + maxAlloc) {
        return raiseInternal("buddy memory too small");
    }
    std::memset(buddy, 0, sizeof(*buddy));
    // The name is kept as a pointer, as is the buffer below, so both must live as long as the
    // buddy.
    buddy->name = name;
    buddy->blockSize = blockSize;
    buddy->maxAllocSize = static_cast<CodUint32>(maxAlloc);
    buddy->blockShift = static_cast<CodUint8>(__builtin_ctz(blockSize));
    buddy->maxOrder = maxOrder;
    buddy->bufSize = bufSize;
    buddy->buf = buf;
    auto start = reinterpret_cast<CodUintPtr>(buf);
    CodUintPtr end = start + bufSize;
    // The buffer is laid out as list heads on a 128-byte boundary, then the controls from the next
    // block boundary, then the blocks. Starting the controls on a boundary and giving them whole
    // blocks keeps the blocks themselves aligned to blockSize.
    CodUintPtr lists = (start + kListAlign - 1) & ~(kListAlign - 1);
    CodUintPtr ctrlStart = (lists + maxOrder * sizeof(BuddyCtrlList) + blockSize - 1) & ~static_cast<CodUintPtr>(blockSize - 1);
    COD_FATAL_ASSERT(ctrlStart < end, "buddy layout does not fit its buffer");
    CodUint64 n = (end - ctrlStart) >> buddy->blockShift;
    // Controls are reserved for all n blocks, including those the controls occupy. With 8192-byte
    // blocks and n = 1000, 64000 bytes of controls round up to 8 blocks and leave 992 to hand out.
    CodUint64 ctrlBlocks = (n * kCtrlSize + blockSize - 1) >> buddy->blockShift;
    COD_FATAL_ASSERT(n > ctrlBlocks, "buddy layout does not fit its buffer");
    CodUint64 total = n - ctrlBlocks;
    buddy->freeLists = reinterpret_cast<BuddyCtrlList*>(lists);
    for (CodUint32 i = 0; i < maxOrder; i++) {
        initLinkList(&buddy->freeLists[i].head);
        buddy->freeLists[i].count = 0;
    }
    buddy->ctrls = reinterpret_cast<BuddyBlockCtrl*>(ctrlStart);
    buddy->blocks = reinterpret_cast<CodChar*>(ctrlStart + (ctrlBlocks << buddy->blockShift));
    // Block numbers are 32 bits wide, so blocks beyond that range are left out.
    buddy->total = total > UINT32_MAX ? UINT32_MAX : static_cast<CodUint32>(total);
    // A reused buffer may hold old controls: nothing may look free or merge before it is carved.
    std::memset(buddy->ctrls, 0, static_cast<CodUint64>(buddy->total) * kCtrlSize);
    return 0;
}

CodResult mBuddyAlloc(MemBuddy* buddy, BuddyOrder order, BuddyBlockCtrl** ctrl)
{
    if (order >= buddy->maxOrder) {
        // An order up to 255 would shift past 64 bits: such a run's size is reported as the largest.
        CodUint32 shift = static_cast<CodUint32>(buddy->blockShift) + order;
        long bytes = shift < 63 ? static_cast<long>(1ull << shift) : LONG_MAX;
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", bytes, "buddy allocator");
        return -1;
    }
    Locked guard(&buddy->lock, SPINLOCK_MEM_BUDDY);
    buddy->stats[MB_STAT_ALLOC]++;
    // Takes the smallest free run that is large enough, and splits off what is not needed. New
    // blocks are carved just when no list can serve the request.
    for (CodUint32 o = order; o < buddy->maxOrder; o++) {
        BuddyCtrlList* list = &buddy->freeLists[o];
        if (isLinkListEmpty(&list->head)) {
            continue;
        }
        auto* run = reinterpret_cast<BuddyBlockCtrl*>(reinterpret_cast<CodChar*>(list->head.next) -
                                                      offsetof(BuddyBlockCtrl, listNode));
        COD_FATAL_ASSERT(run->isFree && run->order == o, "buddy free list holds a run that is not free");
        unlinkFree(buddy, run);
        mBuddyExpand(buddy, run, o, order);
        *ctrl = run;
        return 0;
    }
    CodUint32 left = buddy->total - buddy->hwm;
    if (left < (1u << order)) {
        return raiseBuddyOom(buddy);
    }
    // Carves the largest run that still fits, not merely the one asked for. With maxOrder 12, 3000
    // blocks left give a run of 2048, while 700 left give bitLength 10, so order 9 and 512 blocks.
    // Since run sizes never grow as hwm advances, each run starts at a multiple of its own length,
    // which the index arithmetic in mBuddyFree depends on.
    CodUint32 top = buddy->maxOrder - 1u;
    CodUint32 runOrder = left >= (1u << top) ? top : bitLength(left) - 1;
    CodUint32 first = buddy->hwm;
    CodUint32 blocks = 1u << runOrder;
    for (CodUint32 i = 0; i < blocks; i++) {
        BuddyBlockCtrl* c = &buddy->ctrls[first + i];
        std::memset(c, 0, sizeof(*c));
        c->order = i == 0 ? static_cast<BuddyOrder>(runOrder) : BUDDY_ORDER_INNER;
        // Inner blocks get their address too, because a later split can make one of them the head
        // of a run.
        c->block = buddy->blocks + (static_cast<CodUint64>(first + i) << buddy->blockShift);
    }
    buddy->hwm += blocks;
    mBuddyExpand(buddy, &buddy->ctrls[first], runOrder, order);
    *ctrl = &buddy->ctrls[first];
    return 0;
}

void mBuddyFree(MemBuddy* buddy, BuddyOrder order, BuddyBlockCtrl* ctrl)
{
    Locked guard(&buddy->lock, SPINLOCK_MEM_BUDDY);
    buddy->stats[MB_STAT_FREE]++;
    COD_FATAL_ASSERT(ctrl >= buddy->ctrls && ctrl < buddy->ctrls + buddy->hwm, "buddy control outside the buddy");
    // The order must be the one the run was allocated with; a head that was freed or merged into
    // another run fails this test.
    COD_FATAL_ASSERT(ctrl->order == order && !ctrl->isFree, "buddy run freed twice");
    CodUint32 idx = static_cast<CodUint32>(ctrl - buddy->ctrls);
    CodUint32 o = order;
    bool merged = false;
    // The neighbour's index differs in one bit. Freeing block 5 at order 0 looks at 4; if that is
    // free, the run becomes 4 at order 1 and looks at 6 next. Merging stops at the largest order.
    while (o + 1u < buddy->maxOrder && idx < buddy->total) {
        COD_FATAL_ASSERT((idx & ((1u << o) - 1)) == 0, "buddy run not aligned to its order");
        CodUint32 b = idx ^ (1u << o);
        // Only carved blocks merge: a control above hwm was never part of a run.
        if (b >= buddy->total || b >= buddy->hwm) {
            break;
        }
        BuddyBlockCtrl* bc = &buddy->ctrls[b];
        // The neighbour's head can be free with a smaller order when part of that half is still in
        // use, so the order has to match as well.
        if (!bc->isFree || bc->order != o) {
            break;
        }
        unlinkFree(buddy, bc);
        // Both heads become inner blocks for now; pushFree then gives the lower one the order of
        // the merged run.
        bc->order = BUDDY_ORDER_INNER;
        buddy->ctrls[idx].order = BUDDY_ORDER_INNER;
        buddy->ctrls[idx].isFree = COD_FALSE;
        idx = idx < b ? idx : b;
        o++;
        merged = true;
    }
    // Uses the order passed in, not the merged one: the neighbours were free and no longer
    // counted.
    buddy->count -= 1u << order;
    pushFree(buddy, static_cast<BuddyOrder>(o), &buddy->ctrls[idx], true);
    if (merged) {
        buddy->stats[MB_STAT_MERGE]++;
    }
}

// Has nothing to give back, since lists, controls and blocks all lie in the caller's buffer.
void mBuddyDestroy(MemBuddy* buddy)
{
    (void)buddy;
}

/* ---- object caches ---- */

CodResult mCacheInit(MemCache* cache, MemBuddy* buddy, MemCacheDef* def, CodUint32 align)
{
    if (def->objSize < 16 || def->objSize > MEM_CACHE_MAX_OBJ_SIZE || def->objSize > buddy->maxAllocSize) {
        return raiseInternal("invalid obj size");
    }
    if (align == 0) {
        align = kCacheAlign;
    }
    // Rounds up to a multiple of align: 20 bytes with an alignment of 8 become 24.
    CodUint64 size = (static_cast<CodUint64>(def->objSize) + align - 1) / align * align;
    std::memset(cache, 0, sizeof(*cache));
    cache->name = def->name;
    cache->objSize = def->objSize;
    cache->minPartial = def->minPartial;
    cache->align = align;
    cache->buddy = buddy;
    if (size < buddy->blockSize) {
        CodUint64 count = buddy->blockSize / size;
        if (count > 65534) {
            return raiseInternal("obj size too small with block size");
        }
        cache->size = static_cast<CodUint32>(size);
        // Slabs are one block long, so the control found for an object's address is the slab's own
        // control wherever the object lies.
        cache->order = 0;
        cache->objCount = static_cast<CodUint32>(count);
        // The header sits mid-slot, rounded down to its own alignment: slots of an odd multiple of
        // 8 would otherwise put it 4 bytes off. Multiples of 16 keep the plain middle.
        cache->objOffset = ((cache->size - kSlabObjSize) / 2) & ~(kSlabObjAlign - 1);
    } else {
        cache->size = def->objSize;
        // The smallest order whose run holds the object: 65536 bytes in 8192-byte blocks give
        // 65535 / 8192 = 7, so order 3, or 8 blocks.
        cache->order = static_cast<BuddyOrder>(bitLength((def->objSize - 1u) / buddy->blockSize));
        cache->objCount = 0;
    }
    // Written into the free headers of this cache and compared on alloc and free, so it must not
    // change once a slab exists.
    cache->random = codRandUint32();
    for (MemCachePart& part : cache->parts) {
        initLinkList(&part.partialList);
        initLinkList(&part.fullList);
    }
    return 0;
}

CodResult mCacheAlloc(MemCache* cache, CodUint32 partId, CodChar** obj)
{
    return cacheAlloc(cache, partId, obj);
}

// Unlike mmFree, this does not accept null: a null address lies outside the blocks and ends the
// process.
void mCacheFree(MemCache* cache, CodChar* obj)
{
    cacheFree(cache, obj, ctrlOf(cache->buddy, obj, "cache object outside the buddy's blocks"));
}

// Gives back empty slabs even below minPartial. Searching partialList is enough, because a slab on
// fullList has objects in use.
void mCacheShrink(MemCache* cache)
{
    for (MemCachePart& part : cache->parts) {
        LinkListNode out;
        initLinkList(&out);
        {
            Locked guard(&part.lock, SPINLOCK_MEM_CACHE);
            CodUint32 n = takeSlabs(&part.partialList, &out, true);
            part.partialCount -= n;
            part.stats[MC_STAT_RECYCLE] += n;
            part.totalSlabs -= n;
            part.totalObjects -= static_cast<CodUint64>(n) * cache->objCount;
        }
        releaseAll(cache, &out);
    }
}

// Takes slabs with live objects too, so pointers still held into this cache become invalid. The
// lists stay initialised but empty.
void mCacheDestroy(MemCache* cache)
{
    for (MemCachePart& part : cache->parts) {
        LinkListNode out;
        initLinkList(&out);
        {
            Locked guard(&part.lock, SPINLOCK_MEM_CACHE);
            takeSlabs(&part.partialList, &out, false);
            takeSlabs(&part.fullList, &out, false);
            part.partialCount = 0;
            part.fullCount = 0;
            part.totalSlabs = 0;
            part.totalObjects = 0;
        }
        releaseAll(cache, &out);
    }
}

/* ---- memory manager ---- */

CodResult mmAttach(MemManager* manager, CodChar* buf, CodUint64 bufSize)
{
    if (mBuddyAttach(&manager->buddy, const_cast<CodChar*>("ROOT_BUDDY"), buf, bufSize, MM_BLOCK_SIZE, kRootOrder) !=
        0) {
        guardErrorCode();
        return -1;
    }
    for (CodUint32 i = 0; i < MEM_CACHE_COUNT; i++) {
        // Fails if an object size exceeds the buddy's largest run: with 2048 blocks in it, the
        // 33554432-byte entry needs blocks of at least 16384 bytes. Caches set up before a failure
        // own no slabs, so nothing has to be undone.
        if (mCacheInit(&manager->caches[i], &manager->buddy, const_cast<MemCacheDef*>(&gRootMemCacheDefs[i]),
                       kCacheAlign) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    return 0;
}

// Returns null for size 0 or sizes above the largest cache. A cache returned for a size of a block
// or more still refuses allocations.
MemCache* mmGetCache(MemManager* manager, CodUint32 size)
{
    return cacheFor(manager, size);
}

CodResult mmAlloc(MemManager* manager, CodUint32 size, CodUint32 partId, CodChar** obj)
{
    // Zero bytes succeed with a null pointer, which mmFree accepts.
    if (size == 0) {
        *obj = nullptr;
        return 0;
    }
    if (size <= MM_MAX_CACHED_SIZE) {
        return cacheAlloc(cacheFor(manager, size), partId, obj);
    }
    // A request of three blocks gives (size - 1) / MM_BLOCK_SIZE = 2, so order 2: it occupies four
    // blocks. partId plays no part on this path.
    CodUint32 order = bitLength((size - 1u) / MM_BLOCK_SIZE);
    if (order >= manager->buddy.maxOrder) {
        return raiseBuddyOom(&manager->buddy);
    }
    BuddyBlockCtrl* ctrl = nullptr;
    if (mBuddyAlloc(&manager->buddy, static_cast<BuddyOrder>(order), &ctrl) != 0) {
        return -1;
    }
    *obj = ctrl->block;
    return 0;
}

void mmFree(MemManager* manager, CodChar* obj)
{
    if (obj == nullptr) {
        return;
    }
    MemBuddy* buddy = &manager->buddy;
    BuddyBlockCtrl* ctrl = ctrlOf(buddy, obj, "mmFree of an address outside the manager's blocks");
    // Just the head of a free run has isFree set. An address deeper inside one is caught by the
    // inner-order test below.
    if (ctrl->isFree) {
        buddyBlockFatal(buddy, obj, ctrl, "mmFree of a free block");
    }
    // Must come before the run test, because objects in a slab usually do not start at the block's
    // address.
    if (ctrl->isSlab) {
        cacheFree(reinterpret_cast<MemSlab*>(ctrl)->cache, obj, ctrl);
        return;
    }
    if (ctrl->order == BUDDY_ORDER_INNER || obj != ctrl->block) {
        buddyBlockFatal(buddy, obj, ctrl, "mmFree of an address that starts no run");
    }
    // The order comes from the control, so callers need not remember the size they asked for.
    mBuddyFree(buddy, ctrl->order, ctrl);
}

void mmShrink(MemManager* manager)
{
    for (MemCache& cache : manager->caches) {
        mCacheShrink(&cache);
    }
}

void mmDestroy(MemManager* manager)
{
    // Caches go first because their slabs are returned to the buddy. Runs that mmAlloc took
    // straight from the buddy are not tracked or released here.
    for (MemCache& cache : manager->caches) {
        mCacheDestroy(&cache);
    }
    mBuddyDestroy(&manager->buddy);
}
