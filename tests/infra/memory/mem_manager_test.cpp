// The buddy allocator, slab caches and the memory manager: layout in the caller's buffer, orders,
// splitting and merging, cache choice, free headers, minPartial, partitions, errors, and the
// fatal paths with their diagnostic lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "memory/oxi_mem_manager.h"

namespace {

constexpr CodUint64 KiB = 1024;
constexpr CodUint64 MiB = 1024 * KiB;

/* A buffer aligned to 4096 bytes, filled with a pattern so that nothing relies on zeroes. */
struct Buffer {
    // The size is also the length given to aligned_alloc, so keep it a multiple of 4096, as 64 KiB
    // and 136 MiB are. With fill off, the constructor never writes to the memory.
    explicit Buffer(CodUint64 n, bool fill = true) : size(n), p(static_cast<CodChar*>(std::aligned_alloc(4096, n)))
    {
        if (fill) {
            std::memset(p, 0xA5, n);
        }
    }
    ~Buffer() { std::free(p); }
    // The destructor frees p, so a copy would free the same memory twice.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    CodUint64 size;
    CodChar* p;
};

// A writable array, because the allocator takes its name as CodChar*. The name comes back in the
// expected message "buddy allocator B is out of memory".
CodChar gBuddyName[] = "B";

// With order limit 4 the valid orders are 0 to 3, so a run holds 1, 2, 4 or 8 blocks. Each test
// calls attach() itself, which lets SetUpErrors try other parameters on the same buffer.
class BuddyTest : public CleanErrorTest {
protected:
    // 1 KiB blocks, runs of at most 8 blocks.
    void attach() { ASSERT_EQ(mBuddyAttach(&buddy, gBuddyName, buf.p, buf.size, 1024, 4), 0); }
    // Controls and blocks share their numbering: control i describes the block at buddy.blocks + i
    // * 1024.
    BuddyBlockCtrl* at(CodUint32 i) { return &buddy.ctrls[i]; }

    Buffer buf{64 * KiB};
    MemBuddy buddy{};
};

TEST_F(BuddyTest, SetUpErrors)
{
    struct Case {
        CodUint32 blockSize;
        BuddyOrder order;
        CodUint64 size;
        const char* message;
    };
    // Each row breaks one limit. 512 is a power of two but too small, while 3072 is large enough
    // but no power of two. Orders 0 and 13 lie just outside 1 to 12. Block size 2^31 and order 12
    // are each acceptable in form, but together they would mean a largest run of 2^42 bytes, which
    // is refused as an order error.
    const Case cases[] = {
        {1000, 4, 64 * KiB, "internal error: invalid block size, 2^n expected, at least 1024"},
        {512, 4, 64 * KiB, "internal error: invalid block size, 2^n expected, at least 1024"},
        {3072, 4, 64 * KiB, "internal error: invalid block size, 2^n expected, at least 1024"},
        {1024, 0, 64 * KiB, "internal error: invalid buddy order"},
        {1024, 13, 64 * KiB, "internal error: invalid buddy order"},
        {1u << 31, 12, 64 * KiB, "internal error: invalid buddy order"},
        // 3 x 1024 + 192 + 8192 bytes are the least.
        {1024, 4, 3 * 1024 + 192 + 8192 - 1, "internal error: buddy memory too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(mBuddyAttach(&buddy, gBuddyName, buf.p, c.size, c.blockSize, c.order), -1);
        expectError(ERR_CMM_INTERNAL_ERROR, c.message);
    }
    // The minimum itself, 11456 bytes, is accepted, so the limit is inclusive. The same MemBuddy
    // can be attached after failed attempts.
    EXPECT_EQ(mBuddyAttach(&buddy, gBuddyName, buf.p, 3 * 1024 + 192 + 8192, 1024, 4), 0);
}

TEST_F(BuddyTest, LayoutInTheCallersBuffer)
{
    attach();
    EXPECT_EQ(reinterpret_cast<CodChar*>(buddy.freeLists), buf.p);
    // The controls at the next block boundary; 63 blocks from there, 4 of them for 63 x 64 bytes.
    EXPECT_EQ(reinterpret_cast<CodChar*>(buddy.ctrls), buf.p + 1024);
    EXPECT_EQ(buddy.blocks, buf.p + 5 * 1024);
    // Of the 64 blocks in 64 KiB, one goes to the free lists and four to the controls, which
    // leaves 59 for data.
    EXPECT_EQ(buddy.total, 59u);
    EXPECT_EQ(buddy.hwm, 0u);
    EXPECT_EQ(buddy.count, 0u);
    // The largest run is 1024 << (4 - 1) = 8192 bytes, and blockShift is 10 because 2^10 = 1024.
    EXPECT_EQ(buddy.maxAllocSize, 8192u);
    EXPECT_EQ(buddy.blockShift, 10);
    // Old bytes of the buffer cannot make a control look free.
    for (CodUint32 i = 0; i < buddy.total; i++) {
        EXPECT_FALSE(at(i)->isFree);
    }
}

// Follows one run of eight blocks through splitting and full merging. The free-list counts after
// each step show which halves are waiting, so the order of the calls matters.
TEST_F(BuddyTest, RunsSplitAndMergeWithTheirBuddies)
{
    attach();
    BuddyBlockCtrl* a = nullptr;
    ASSERT_EQ(mBuddyAlloc(&buddy, 0, &a), 0);
    // A run of 8 blocks carved and split: 4..7, 2..3 and 1 go free.
    EXPECT_EQ(a, at(0));
    EXPECT_EQ(a->block, buddy.blocks);
    EXPECT_EQ(buddy.hwm, 8u);
    EXPECT_EQ(buddy.count, 1u);
    EXPECT_EQ(buddy.freeLists[2].count, 1u);
    EXPECT_EQ(buddy.freeLists[1].count, 1u);
    EXPECT_EQ(buddy.freeLists[0].count, 1u);
    EXPECT_TRUE(at(4)->isFree);
    EXPECT_EQ(at(4)->order, 2);
    // Only the first control of a run carries its order. The others are marked as inner, which is
    // how a free of an address in the middle of a run can be told apart.
    EXPECT_EQ(at(5)->order, BUDDY_ORDER_INNER);

    BuddyBlockCtrl* b = nullptr;
    ASSERT_EQ(mBuddyAlloc(&buddy, 0, &b), 0);
    // Block 1 was waiting on the order 0 list, so nothing needs splitting. The order 1 request
    // below likewise takes 2..3 whole.
    EXPECT_EQ(b, at(1));
    BuddyBlockCtrl* c = nullptr;
    ASSERT_EQ(mBuddyAlloc(&buddy, 1, &c), 0);
    EXPECT_EQ(c, at(2));
    // The count is in blocks, not runs: 1 + 1 + 2 = 4.
    EXPECT_EQ(buddy.count, 4u);

    mBuddyFree(&buddy, 0, b);
    EXPECT_EQ(buddy.freeLists[0].count, 1u);  // its buddy (0) is in use
    mBuddyFree(&buddy, 0, a);
    // 0+1 -> order 1; with 2..3 in use the merging stops there.
    EXPECT_EQ(buddy.freeLists[0].count, 0u);
    EXPECT_EQ(buddy.freeLists[1].count, 1u);
    EXPECT_EQ(at(0)->order, 1);
    mBuddyFree(&buddy, 1, c);
    // 0..3 and 4..7 -> the top order, which merges no further.
    EXPECT_EQ(buddy.freeLists[3].count, 1u);
    EXPECT_EQ(buddy.freeLists[2].count, 0u);
    EXPECT_TRUE(at(0)->isFree);
    EXPECT_EQ(at(0)->order, 3);
    EXPECT_EQ(buddy.count, 0u);
    EXPECT_EQ(buddy.stats[MB_STAT_ALLOC], 3u);
    EXPECT_EQ(buddy.stats[MB_STAT_FREE], 3u);
    // The counter rises once for each free that merged, not for each pair joined. Freeing a joined
    // one pair and freeing c joined two, yet the total is 2.
    EXPECT_EQ(buddy.stats[MB_STAT_MERGE], 2u);

    BuddyBlockCtrl* top1 = nullptr;
    BuddyBlockCtrl* top2 = nullptr;
    ASSERT_EQ(mBuddyAlloc(&buddy, 3, &top1), 0);
    ASSERT_EQ(mBuddyAlloc(&buddy, 3, &top2), 0);
    // The first request takes the merged run 0..7 from its free list. The second finds no free run
    // and carves a new one at the high-water mark, block 8.
    EXPECT_EQ(top2, at(8));
    mBuddyFree(&buddy, 3, top1);
    mBuddyFree(&buddy, 3, top2);
    // Runs 0..7 and 8..15 lie side by side but stay two entries, since order 3 is the highest
    // here.
    EXPECT_EQ(buddy.freeLists[3].count, 2u);
}

// Seven runs of eight use 56 of the 59 blocks, so the tail is too short for a full run. Carving
// then falls back to the largest run that still fits, and fails only when no block remains.
TEST_F(BuddyTest, TheLastBlocksAreCarvedInSmallerRunsUntilNoneIsLeft)
{
    attach();
    BuddyBlockCtrl* c = nullptr;
    for (int i = 0; i < 7; i++) {
        ASSERT_EQ(mBuddyAlloc(&buddy, 3, &c), 0);
    }
    EXPECT_EQ(buddy.hwm, 56u);
    // Three blocks are left: a run of 2, then of 1.
    EXPECT_EQ(mBuddyAlloc(&buddy, 2, &c), -1);
    expectError(ERR_CMM_BUDDY_OOM, "buddy allocator B is out of memory");
    ASSERT_EQ(mBuddyAlloc(&buddy, 0, &c), 0);
    EXPECT_EQ(c, at(56));
    // Blocks 56 and 57 were carved as one run and split. Block 57 therefore comes from the free
    // list in the next call, without moving hwm, and block 58 is carved alone after it.
    EXPECT_EQ(buddy.hwm, 58u);
    ASSERT_EQ(mBuddyAlloc(&buddy, 0, &c), 0);
    EXPECT_EQ(c, at(57));
    ASSERT_EQ(mBuddyAlloc(&buddy, 0, &c), 0);
    EXPECT_EQ(c, at(58));
    EXPECT_EQ(buddy.hwm, 59u);
    EXPECT_EQ(mBuddyAlloc(&buddy, 0, &c), -1);
    expectError(ERR_CMM_BUDDY_OOM, "buddy allocator B is out of memory");
    // Order 4 is above the highest order, so this is a different error from running out: the
    // message gives the size asked for, 1024 << 4 = 16384.
    EXPECT_EQ(mBuddyAlloc(&buddy, 4, &c), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 16384 bytes for buddy allocator");
    // An order far beyond any run: its size does not fit the message's number.
    EXPECT_EQ(mBuddyAlloc(&buddy, 255, &c), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 9223372036854775807 bytes for buddy allocator");
    // Block 58 has no buddy below hwm: it is freed without merging.
    mBuddyFree(&buddy, 0, at(58));
    EXPECT_EQ(buddy.freeLists[0].count, 1u);
}

// Attaches a whole manager to one large buffer for each test. The helpers go from an object's
// address back to its control, the same block arithmetic the tests need to look inside slabs and
// runs.
class MemManagerTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(mmAttach(&mm, buf.p, buf.size), 0);
    }
    void TearDown() override
    {
        // The manager lives inside buf, so it has to be destroyed here, before the fixture's
        // members are and the buffer is freed.
        mmDestroy(&mm);
        CleanErrorTest::TearDown();
    }
    MemSlab* slabOf(CodChar* obj)
    {
        // A slab keeps its data in the control of its block, so one address can be viewed as
        // either type. With 32 KiB blocks an offset of 70000 gives 70000 >> 15 = 2, hence control
        // 2. For a run of several blocks, pass its start, or the result is the control of an inner
        // block.
        return reinterpret_cast<MemSlab*>(&mm.buddy.ctrls[(obj - mm.buddy.blocks) >> mm.buddy.blockShift]);
    }
    BuddyBlockCtrl* ctrlOf(CodChar* obj) { return reinterpret_cast<BuddyBlockCtrl*>(slabOf(obj)); }
    static const SlabObj* headerOf(const MemCache* cache, CodChar* obj)
    {
        // The header occupies bytes of the slot itself. Its fields mean something while the slot
        // is free, or directly after allocation before the caller writes there.
        return reinterpret_cast<const SlabObj*>(obj + cache->objOffset);
    }

    // Room for a top-order run beside the slabs that stay; untouched pages are never committed.
    Buffer buf{136 * MiB, false};
    MemManager mm{};
};

TEST_F(MemManagerTest, CachesAreBuiltFromTheRootTable)
{
    EXPECT_STREQ(mm.buddy.name, "ROOT_BUDDY");
    EXPECT_EQ(mm.buddy.blockSize, 32768u);
    EXPECT_EQ(mm.buddy.maxOrder, 12);
    // 32768 << 11 = 64 MiB is the largest run, since order limit 12 makes 11 the highest order.
    EXPECT_EQ(mm.buddy.maxAllocSize, 64 * MiB);
    struct Case {
        CodUint32 row;
        const char* name;
        CodUint32 objCount;
        CodUint32 objOffset;
        BuddyOrder order;
        CodUint32 minPartial;
    };
    // For slab rows objCount is 32768 / size and objOffset is (size - 16) / 2: 1 KiB gives 32
    // objects and offset 504. Rows from 32 KiB on cannot fit two objects in a block and carry 0
    // for both. Their order is that of the run needed: 64 KiB is 2 blocks, order 1, and 32 MiB is
    // 1024 blocks, order 10.
    const Case cases[] = {
        {0, "ObjCache-16", 2048, 0, 0, 4},     {1, "ObjCache-32", 1024, 8, 0, 4},
        {6, "ObjCache-1K", 32, 504, 0, 8},     {10, "ObjCache-16K", 2, 8184, 0, 16},
        {11, "ObjCache-32K", 0, 0, 0, 16},     {12, "ObjCache-64K", 0, 0, 1, 0},
        {21, "ObjCache-32M", 0, 0, 10, 0},
    };
    for (const Case& c : cases) {
        const MemCache& cache = mm.caches[c.row];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(cache.name, c.name);
        // Row numbers in the definition table and in mm.caches must match, as the cases index both
        // with the same number.
        EXPECT_STREQ(gRootMemCacheDefs[c.row].name, c.name);
        EXPECT_EQ(cache.objCount, c.objCount);
        EXPECT_EQ(cache.objOffset, c.objOffset);
        EXPECT_EQ(cache.order, c.order);
        EXPECT_EQ(cache.minPartial, c.minPartial);
        EXPECT_EQ(cache.align, 8u);
    }
}

// Checks both sides of each switch: from one cache to the next, from slabs to buddy runs above 16
// KiB, and from one run order to the next.
TEST_F(MemManagerTest, SizesChooseTheirCacheOrRun)
{
    struct Case {
        CodUint32 size;
        const char* cache; /* null: a buddy run */
        BuddyOrder order;
    };
    // Run orders round up to a power of two in blocks. 65537 bytes need three blocks and so get
    // four, order 2, while 64 MiB is exactly 2048 blocks, order 11.
    const Case cases[] = {
        {1, "ObjCache-16", 0},     {16, "ObjCache-16", 0},     {17, "ObjCache-32", 0},
        {1000, "ObjCache-1K", 0},  {1025, "ObjCache-2K", 0},   {16384, "ObjCache-16K", 0},
        {16385, nullptr, 0},       {32768, nullptr, 0},        {32769, nullptr, 1},
        {65537, nullptr, 2},       {64 * MiB, nullptr, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        CodChar* obj = nullptr;
        ASSERT_EQ(mmAlloc(&mm, c.size, 0, &obj), 0);
        // Writes the full requested size, which shows that the slot or run really covers it.
        std::memset(obj, 0x11, c.size);
        BuddyBlockCtrl* ctrl = ctrlOf(obj);
        if (c.cache != nullptr) {
            // An ASSERT, because the control may be read as a MemSlab only if the block is a slab.
            ASSERT_TRUE(ctrl->isSlab);
            EXPECT_STREQ(slabOf(obj)->cache->name, c.cache);
            EXPECT_EQ(mmGetCache(&mm, c.size), slabOf(obj)->cache);
        } else {
            EXPECT_FALSE(ctrl->isSlab);
            EXPECT_EQ(obj, ctrl->block);
            EXPECT_EQ(ctrl->order, c.order);
        }
        mmFree(&mm, obj);
    }
    EXPECT_EQ(mmGetCache(&mm, 0), nullptr);
    // The lookup knows rows up to 32 MiB, although mmAlloc serves sizes above 16 KiB from the
    // buddy. A null cache therefore does not mean that the size cannot be allocated.
    EXPECT_EQ(mmGetCache(&mm, 33554432), &mm.caches[21]);
    EXPECT_EQ(mmGetCache(&mm, 33554433), nullptr);
    // Starts as a non-null pointer, so the null seen below must have been stored by the call. A
    // size of zero succeeds and yields null.
    CodChar* obj = reinterpret_cast<CodChar*>(&mm);
    EXPECT_EQ(mmAlloc(&mm, 0, 0, &obj), 0);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(mmAlloc(&mm, 64 * MiB + 1, 0, &obj), -1);
    expectError(ERR_CMM_BUDDY_OOM, "buddy allocator ROOT_BUDDY is out of memory");
    // Emptied slabs may stay with their caches up to minPartial and still count as used blocks.
    // Only after shrinking can the count reach zero.
    mmShrink(&mm);
    EXPECT_EQ(mm.buddy.count, 0u);
}

TEST_F(MemManagerTest, FreeObjectsCarryTheCheckWordLiveOnesNever)
{
    MemCache* cache = mmGetCache(&mm, 32);
    CodChar* a = nullptr;
    CodChar* b = nullptr;
    ASSERT_EQ(mmAlloc(&mm, 32, 0, &a), 0);
    ASSERT_EQ(mmAlloc(&mm, 32, 0, &b), 0);
    // A new slab hands out its slots from the lowest address up.
    EXPECT_EQ(b, a + 32);  // slots in address order
    EXPECT_EQ(headerOf(cache, a)->magic, 0u);
    EXPECT_EQ(headerOf(cache, b)->magic, 0u);
    MemSlab* slab = slabOf(a);
    EXPECT_EQ(slab->inuse, 2);
    EXPECT_EQ(slab->total, 1024);
    mmFree(&mm, a);
    // The free header lies (32 - 16) / 2 = 8 bytes into the slot.
    const SlabObj* h = headerOf(cache, a);
    EXPECT_EQ(reinterpret_cast<const CodChar*>(h), a + 8);
    EXPECT_EQ(h->magic, 0xABABABABu);
    EXPECT_EQ(h->random, cache->random);
    EXPECT_EQ(slab->freeList, h);
    EXPECT_EQ(slab->inuse, 1);
    CodChar* again = nullptr;
    // A request for 20 bytes belongs to the same 32-byte cache, and the slot freed last is handed
    // out first.
    ASSERT_EQ(mmAlloc(&mm, 20, 0, &again), 0);
    EXPECT_EQ(again, a);
    mmFree(&mm, again);
    mmFree(&mm, b);
}

TEST_F(MemManagerTest, EmptySlabsBeyondMinPartialGoBackToTheBuddy)
{
    // The last field is minPartial. A slot of 8 KiB gives four objects per 32 KiB block, so twenty
    // objects fill exactly five slabs.
    MemCacheDef def{"T-8K", 8192, 4};
    MemCache cache{};
    ASSERT_EQ(mCacheInit(&cache, &mm.buddy, &def, 8), 0);
    ASSERT_EQ(cache.objCount, 4u);
    CodChar* objs[5][4];
    for (auto& slab : objs) {
        for (CodChar*& o : slab) {
            ASSERT_EQ(mCacheAlloc(&cache, 2, &o), 0);
        }
    }
    MemCachePart& part = cache.parts[2];
    EXPECT_EQ(part.fullCount, 5u);
    EXPECT_EQ(part.totalSlabs, 5u);
    EXPECT_EQ(part.totalObjects, 20u);
    EXPECT_EQ(part.stats[MC_STAT_EXTEND], 5u);
    // Taken while all five slabs exist, so the later checks can be read as blocks given back since
    // this point.
    CodUint32 used = mm.buddy.count;
    for (auto& slab : objs) {
        for (CodChar*& o : slab) {
            // No partition is passed: the free finds it through the object's slab, so the object
            // returns to partition 2 where it came from.
            mCacheFree(&cache, o);
        }
    }
    // Four empty slabs stay; the last object of the fifth gives its slab back.
    EXPECT_EQ(part.partialCount, 4u);
    EXPECT_EQ(part.fullCount, 0u);
    EXPECT_EQ(part.totalSlabs, 4u);
    EXPECT_EQ(part.totalObjects, 16u);
    EXPECT_EQ(part.stats[MC_STAT_RECYCLE], 1u);
    EXPECT_EQ(mm.buddy.count, used - 1);
    // Shrinking does not honour minPartial.
    mCacheShrink(&cache);
    EXPECT_EQ(part.partialCount, 0u);
    EXPECT_EQ(part.totalSlabs, 0u);
    EXPECT_EQ(mm.buddy.count, used - 5);
    // Slabs point back to their cache, and this one is a local, so its slabs must be released
    // before it goes out of scope.
    mCacheDestroy(&cache);
}

TEST_F(MemManagerTest, FreeHeadersStayAlignedForEverySlotSize)
{
    // Slots of an odd multiple of 8 would put the header 4 bytes off its alignment; the others
    // keep the header in the middle of the slot.
    struct Case {
        CodUint32 objSize;
        CodUint32 align;
        CodUint32 objOffset;
    };
    // The offset is (slot size - 16) / 2 rounded down to a multiple of 8. For 40 bytes that is 12,
    // then 8; for 1000 it is 492, then 488. The slot size is first rounded up to the alignment: 20
    // becomes 24 with offset 0, and 24 with alignment 16 becomes 32 with offset 8.
    const Case cases[] = {
        {24, 8, 0},  {40, 8, 8},  {56, 8, 16},  {20, 8, 0},  {1000, 8, 488}, {48, 8, 16},
        {80, 8, 32}, {24, 16, 8}, {32, 8, 8},   {64, 8, 24}, {4096, 8, 2040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objSize);
        MemCacheDef def{"T-odd", c.objSize, 0};
        MemCache cache{};
        ASSERT_EQ(mCacheInit(&cache, &mm.buddy, &def, c.align), 0);
        EXPECT_EQ(cache.objOffset, c.objOffset);
        EXPECT_EQ(cache.objOffset % alignof(SlabObj), 0u);
        EXPECT_LE(cache.objOffset + sizeof(SlabObj), cache.size);
        // Two full slabs: every slot is laid out, handed out and given back.
        std::vector<CodChar*> objs(cache.objCount * 2);
        for (CodUint32 i = 0; i < objs.size(); i++) {
            ASSERT_EQ(mCacheAlloc(&cache, 5, &objs[i]), 0);
            EXPECT_EQ(reinterpret_cast<CodUintPtr>(objs[i]) % 8, 0u);
            // Fills the object including the bytes where the header will go, so the check word
            // found after the free must have been written by that free.
            std::memset(objs[i], 0x5A, cache.objSize);
        }
        EXPECT_EQ(cache.parts[5].totalSlabs, 2u);
        // With minPartial 0 an emptied slab would go back to the buddy, and its slots could no
        // longer be inspected. Freeing every second object keeps both slabs alive.
        for (CodUint32 i = 0; i < objs.size(); i += 2) {
            mCacheFree(&cache, objs[i]);
            const SlabObj* h = headerOf(&cache, objs[i]);
            EXPECT_EQ(reinterpret_cast<CodUintPtr>(h) % alignof(SlabObj), 0u);
            EXPECT_EQ(h->magic, SLAB_OBJ_MAGIC);
        }
        // Every slab keeps a live object, so exactly the freed slots come back.
        std::set<CodChar*> freed;
        for (CodUint32 i = 0; i < objs.size(); i += 2) {
            freed.insert(objs[i]);
        }
        while (!freed.empty()) {
            CodChar* again = nullptr;
            ASSERT_EQ(mCacheAlloc(&cache, 5, &again), 0);
            // Erasing exactly one entry proves that the slot was free and is not handed out twice.
            // A slot from a newly added slab would not be in the set and would fail here.
            ASSERT_EQ(freed.erase(again), 1u);
            EXPECT_EQ(headerOf(&cache, again)->magic, 0u);
        }
        EXPECT_EQ(cache.parts[5].totalSlabs, 2u);
        // All objects are live again at this point. Destroying the cache returns its slabs
        // regardless, as the block count of zero after the loop shows.
        mCacheDestroy(&cache);
    }
    EXPECT_EQ(mm.buddy.count, 0u);
}

TEST_F(MemManagerTest, SlotsOfAnAlignmentBelowEightKeepTheirFreeHeaders)
{
    // Slot sizes that are no multiple of 8 put some headers off their alignment; every slot still
    // carries its check word while free and is handed out again.
    struct Case {
        CodUint32 objSize;
        CodUint32 align;
        CodUint32 size;
    };
    // The alignment need not be a power of two: 17 bytes at alignment 12 round up to 24. The other
    // sizes are already multiples of their alignment and stay as they are.
    const Case cases[] = {{20, 4, 20}, {17, 1, 17}, {36, 4, 36}, {17, 12, 24}, {100, 2, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.objSize << " align " << c.align);
        MemCacheDef def{"T-packed", c.objSize, 0};
        MemCache cache{};
        ASSERT_EQ(mCacheInit(&cache, &mm.buddy, &def, c.align), 0);
        EXPECT_EQ(cache.size, c.size);
        std::vector<CodChar*> objs(cache.objCount * 2);
        for (CodUint32 i = 0; i < objs.size(); i++) {
            ASSERT_EQ(mCacheAlloc(&cache, 2, &objs[i]), 0);
            std::memset(objs[i], 0x5A, cache.objSize);
        }
        EXPECT_EQ(objs[1] - objs[0], static_cast<std::ptrdiff_t>(c.size));
        std::set<CodChar*> freed;
        for (CodUint32 i = 0; i < objs.size(); i += 2) {
            mCacheFree(&cache, objs[i]);
            SlabObj h;
            // The header can lie at an address that does not suit SlabObj, so it is copied out
            // instead of being read through a pointer.
            std::memcpy(&h, objs[i] + cache.objOffset, sizeof(h));
            EXPECT_EQ(h.magic, SLAB_OBJ_MAGIC);
            EXPECT_EQ(h.random, cache.random);
            freed.insert(objs[i]);
        }
        while (!freed.empty()) {
            CodChar* again = nullptr;
            ASSERT_EQ(mCacheAlloc(&cache, 2, &again), 0);
            ASSERT_EQ(freed.erase(again), 1u);
        }
        // The loop above has handed every freed slot out again, so each object in objs is live and
        // is freed once.
        for (CodChar* p : objs) {
            mCacheFree(&cache, p);
        }
        mCacheDestroy(&cache);
    }
    EXPECT_EQ(mm.buddy.count, 0u);
}

TEST_F(MemManagerTest, PartitionsAreChosenModuloEight)
{
    CodChar* a = nullptr;
    CodChar* b = nullptr;
    ASSERT_EQ(mmAlloc(&mm, 64, 3, &a), 0);
    // 11 modulo 8 is 3, so both requests share a partition and its slab.
    ASSERT_EQ(mmAlloc(&mm, 64, 11, &b), 0);
    EXPECT_EQ(slabOf(a)->partId, 3);
    EXPECT_EQ(slabOf(b), slabOf(a));
    MemCache* cache = mmGetCache(&mm, 64);
    EXPECT_EQ(cache->parts[3].stats[MC_STAT_ALLOC], 2u);
    mmFree(&mm, a);
    mmFree(&mm, b);
    EXPECT_EQ(cache->parts[3].stats[MC_STAT_FREE], 2u);
    mCacheDestroy(cache);
    EXPECT_EQ(cache->parts[3].totalSlabs, 0u);
}

// Uses a plain TEST without the fixture, so it clears the error state itself before, between and
// after the cases.
TEST(MemCacheTest, SetUpAndUseErrors)
{
    codCleanError();
    // No memory is attached. Setting up a cache needs just the block size and the largest run size
    // from the buddy.
    MemBuddy buddy{};
    buddy.blockSize = 1u << 20;
    buddy.maxAllocSize = 1u << 20;
    MemCache cache{};
    struct Case {
        CodUint32 objSize;
        const char* message;
    };
    // In order: smaller than the 16-byte free header, one byte above the largest run, and so small
    // that a 1 MiB block would be cut into 65536 slots.
    const Case cases[] = {
        {8, "internal error: invalid obj size"},
        {(1u << 20) + 1, "internal error: invalid obj size"},
        {16, "internal error: obj size too small with block size"},
    };
    for (const Case& c : cases) {
        MemCacheDef def{"X", c.objSize, 0};
        EXPECT_EQ(mCacheInit(&cache, &buddy, &def, 8), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        codCleanError();
    }
    MemCacheDef big{"Y", 1u << 20, 0};
    // An object as large as the block is accepted at setup, but the cache has no slab layout for
    // it. The refusal comes with the first allocation.
    ASSERT_EQ(mCacheInit(&cache, &buddy, &big, 8), 0);
    CodChar* obj = nullptr;
    EXPECT_EQ(mCacheAlloc(&cache, 0, &obj), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: alloc cached obj exceeding block size");
    codCleanError();
}

TEST_F(BuddyTest, ACacheOutOfBlocksFailsWith113AfterEveryPartition)
{
    attach();
    MemCacheDef def{"H", 512, 0};
    MemCache cache{};
    ASSERT_EQ(mCacheInit(&cache, &buddy, &def, 8), 0);
    // Two 512-byte objects fit in a block, so 118 objects need all 59 blocks full. Partitions
    // taken modulo eight would want more: after 56 full slabs, objects 112 to 114 take the last
    // three blocks. Objects 115 to 117 find no block left and must use the half-filled slabs of
    // other partitions.
    for (CodUint32 i = 0; i < 59 * 2; i++) {
        CodChar* o = nullptr;
        ASSERT_EQ(mCacheAlloc(&cache, i, &o), 0) << i;
    }
    CodChar* o = nullptr;
    EXPECT_EQ(mCacheAlloc(&cache, 0, &o), -1);
    // The refusals of the buddy were cleared: one error only.
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    expectError(ERR_CMM_BUDDY_OOM, "buddy allocator B is out of memory");
    mCacheDestroy(&cache);
    EXPECT_EQ(buddy.count, 0u);
}

/* ---- fatal paths ---- */

void dumpToStderr(const CodChar* text)
{
    // The brackets let a death test tell text that came through the hook from text written by
    // another route.
    fprintf(stderr, "DUMP[%s]\n", text);
}

using MemManagerDeathTest = MemManagerTest;

TEST_F(MemManagerDeathTest, ASecondFreeOfAnObjectWritesItsLineAndStops)
{
    // In this style the child starts the test program anew and runs the test up to the death
    // statement. Addresses therefore differ from those in the parent, and the patterns leave them
    // open.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CodChar* a = nullptr;
    CodChar* keep = nullptr;
    ASSERT_EQ(mmAlloc(&mm, 32, 0, &a), 0);
    ASSERT_EQ(mmAlloc(&mm, 32, 0, &keep), 0);
    mmFree(&mm, a);
    MemCache* cache = mmGetCache(&mm, 32);
    // The cache's random number is drawn again in the child that dies.
    std::string line = "obj 0x[0-9a-f]+, block 0x[0-9a-f]+, block_id 0, ctrl 0x[0-9a-f]+, ctrl_block 0x[0-9a-f]+, "
                       "block_start 0x[0-9a-f]+, block_size 32768, is_slab 1, order 0, cache_para 0x[0-9a-f]+, "
                       "obj_size 32, inuse 1, total 1024, magic 2880154539, random [0-9]+, random_exp [0-9]+";
    // The random number is compared to detect damaged headers, so it must not be zero, a value
    // that memory often holds by chance.
    EXPECT_NE(cache->random, 0u);
    // Through the black box's dump writer when one is installed.
    CodDiagHooks hooks{};
    hooks.writeDump = dumpToStderr;
    // hooks is a local variable, so the previous pointer is saved and must be restored before the
    // test ends.
    const CodDiagHooks* old = codGetDiagHooks();
    codSetDiagHooks(&hooks);
    // The fatal call runs in the child only. In the parent the object stays freed just once, so
    // the same call can be tried again below. The class [^$] also matches line breaks, which lets
    // the pattern span several output lines.
    EXPECT_DEATH(mmFree(&mm, a), "DUMP\\[" + line + "\\][^$]*slab object freed twice");
    codSetDiagHooks(old);
    EXPECT_DEATH(mmFree(&mm, a), line);
    // A free header scribbled over by the caller is still caught by the use count.
    auto* h = reinterpret_cast<SlabObj*>(keep + 8);
    mmFree(&mm, keep);
    h->magic = 0;
    EXPECT_DEATH(mmFree(&mm, keep), "inuse 0, total 1024, magic 0, .*slab object freed twice");
}

TEST_F(MemManagerDeathTest, ACorruptFreeListStopsTheNextAllocation)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CodChar* a = nullptr;
    CodChar* b = nullptr;
    ASSERT_EQ(mmAlloc(&mm, 64, 0, &a), 0);
    ASSERT_EQ(mmAlloc(&mm, 64, 0, &b), 0);
    mmFree(&mm, a);
    // 24 = (64 - 16) / 2 is the header offset. Flipping one bit guarantees a mismatch, and since
    // this slot heads the free list, the next allocation meets it.
    reinterpret_cast<SlabObj*>(a + 24)->random ^= 1;
    EXPECT_DEATH(mmAlloc(&mm, 64, 0, &a), "obj_size 64, inuse 1, total 512, magic 2880154539, .*slab free list corrupt");
}

TEST_F(MemManagerDeathTest, RunsFreedTwiceOrByAnInnerAddressStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CodChar* run = nullptr;
    CodChar* keep = nullptr;
    ASSERT_EQ(mmAlloc(&mm, 100000, 0, &run), 0);  // order 2
    // This run takes blocks 4..5 and so blocks the buddy of run 0..3. Without it the freed run
    // would merge upwards, and the line below would not report order 2.
    ASSERT_EQ(mmAlloc(&mm, 40000, 0, &keep), 0);
    // Block 1 belongs to the run but does not start it. Its control holds the inner mark, printed
    // as order 255.
    EXPECT_DEATH(mmFree(&mm, run + 32768),
                 "block_id 1, .*is_free 0, is_slab 0, order 255, ctrl_para 0x[0-9a-f]+, .*starts no run");
    // The address falls in block 0, which does start a run, but it is not the start of that block.
    EXPECT_DEATH(mmFree(&mm, run + 8), "block_id 0, .*starts no run");
    mmFree(&mm, run);
    EXPECT_DEATH(mmFree(&mm, run), "block_id 0, .*is_free 1, is_slab 0, order 2, .*mmFree of a free block");
    CodChar local[8];
    EXPECT_DEATH(mmFree(&mm, local), "mmFree of an address outside the manager's blocks");
    // Beyond the blocks carved so far.
    EXPECT_DEATH(mmFree(&mm, mm.buddy.blocks + static_cast<CodUint64>(mm.buddy.hwm) * 32768),
                 "outside the manager's blocks");
}

TEST_F(MemManagerDeathTest, AnObjectOfAnotherCacheStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CodChar* a = nullptr;
    ASSERT_EQ(mmAlloc(&mm, 32, 0, &a), 0);
    // The size in the diagnostic line is that of the cache passed in, 64, not the 32 of the cache
    // that owns the object.
    EXPECT_DEATH(mCacheFree(mmGetCache(&mm, 64), a), "is_slab 1, order 0, cache_para 0x[0-9a-f]+, obj_size 64\n"
                                                     "[^$]*object of a foreign cache");
    EXPECT_DEATH(mCacheFree(mmGetCache(&mm, 32), a + 4), "not at a slot of its slab");
    mmFree(&mm, a);
    // Slots of a size that is no power of two: 682 of 48 bytes, and 32 bytes left over.
    MemCacheDef def{"T-48", 48, 4};
    MemCache cache{};
    ASSERT_EQ(mCacheInit(&cache, &mm.buddy, &def, 8), 0);
    ASSERT_EQ(cache.objCount, 682u);
    CodChar* b = nullptr;
    ASSERT_EQ(mCacheAlloc(&cache, 0, &b), 0);
    EXPECT_DEATH(mCacheFree(&cache, b + 16), "not at a slot of its slab");
    // The distance is a multiple of 48, but slot 682 is one past the last, number 681. The address
    // lies in the 32 bytes left over, so checking the remainder alone would not catch it.
    EXPECT_DEATH(mCacheFree(&cache, b + 48 * 682), "not at a slot of its slab");
    mCacheFree(&cache, b);
    mCacheDestroy(&cache);
}

}  // namespace
