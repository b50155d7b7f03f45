// The bitmap heap: item runs, the control and piece heads as laid out, the hwm fast path and the
// bitmap scan, shrink, the custom-block variants, error 101, and damaged or doubled frees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "infra/error_fixture.h"
#include "memory/oxi_memory.h"

namespace {

/* The heap's owner: counts what it hands out and takes back. */
struct Owner {
    std::set<void*> live;
    int allocs = 0;
    int frees = 0;
    int failAt = -1; /* allocation number that fails */

    static CodResult alloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        auto* o = static_cast<Owner*>(owner);
        if (o->allocs++ == o->failAt) {
            COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "heap block", (long)size);
            return -1;
        }
        *out = std::aligned_alloc(64, (size + 63) / 64 * 64);
        o->live.insert(*out);
        return 0;
    }
    static void release(CodPointer owner, CodPointer p)
    {
        auto* o = static_cast<Owner*>(owner);
        o->frees++;
        EXPECT_EQ(o->live.erase(p), 1u);
        std::free(p);
    }
};

class MemHeapTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        codDListInit(&heap.list);
        heap.allocMem = Owner::alloc;
        heap.freeMem = Owner::release;
        heap.owner = &owner;
        heap.prime = 7919;
        heap.id = 42;
        heap.blockSize = 65536;
    }
    void TearDown() override
    {
        for (void* p : owner.live) {
            std::free(p);
        }
        CleanErrorTest::TearDown();
    }
    static const MemHeapHead* headOf(const CodChar* p) { return reinterpret_cast<const MemHeapHead*>(p - 4); }
    MemHeapCtrlHead* ctrl(CodUint32 i = 0)
    {
        CodDListNode* n = codDListAt(&heap.list, i);
        return n == nullptr ? nullptr : static_cast<MemHeapCtrlHead*>(n->data.ptrValue);
    }
    static bool bit(const MemHeapCtrlHead* c, CodUint32 k) { return (c->bitmap[k / 8] >> (k % 8)) & 1; }
    CodUint32 blocks() const
    {
        CodUint32 n = 0;
        for (CodDListNode* p = heap.list.head; p != nullptr; p = p->next) {
            n++;
        }
        return n;
    }

    Owner owner;
    MemHeap heap{};
};

TEST_F(MemHeapTest, PiecesTakeItemRunsBehindTheirHeads)
{
    CodChar* a = nullptr;
    ASSERT_EQ(mheapAlloc(&heap, 1, &a), 0);
    MemHeapCtrlHead* c = ctrl();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(owner.allocs, 2);  // the list node and the block
    EXPECT_EQ(c->magicNum, 203);
    EXPECT_EQ(c->id, 42);
    // Item 1 of 256-byte items, the head 4 bytes in front of the caller's pointer.
    EXPECT_EQ(a, reinterpret_cast<CodChar*>(c) + 256 + 4);
    const MemHeapHead* h = headOf(a);
    EXPECT_EQ(h->customCode, c->customCode);
    EXPECT_EQ(h->magicNum, 203);
    EXPECT_EQ(h->bmpId, 1);
    EXPECT_EQ(h->bmpNo, 1);
    EXPECT_EQ(c->availCount, 254);
    EXPECT_EQ(c->hwm, 2);
    EXPECT_EQ(c->hwmFreeCount, 254);
    EXPECT_EQ(c->bitmap[0], 0x03);

    CodChar* b = nullptr;
    ASSERT_EQ(mheapAlloc(&heap, 300, &b), 0);  // 304 + 4 bytes: two items
    EXPECT_EQ(headOf(b)->bmpId, 2);
    EXPECT_EQ(headOf(b)->bmpNo, 2);
    EXPECT_EQ(c->bitmap[0], 0x0F);
    EXPECT_EQ(c->hwm, 4);
    EXPECT_EQ(c->hwmFreeCount, 252);
    EXPECT_EQ(c->allocTimes, 2);

    mheapFree(&heap, a);
    EXPECT_EQ(c->hwm, 4);  // not lowered while a piece stands above
    EXPECT_EQ(c->availCount, 253);
    mheapFree(&heap, b);
    EXPECT_EQ(c->availCount, 255);
    EXPECT_EQ(c->hwm, 1);
    EXPECT_EQ(c->hwmFreeCount, 255);
    EXPECT_EQ(c->freeTimes, 2);
    EXPECT_EQ(c->bitmap[0], 0x01);

    mheapShrink(&heap);
    EXPECT_EQ(blocks(), 0u);
    EXPECT_EQ(owner.frees, 2);
    EXPECT_TRUE(owner.live.empty());
}

TEST_F(MemHeapTest, ABlockFullAboveHwmIsSearchedByItsBitmap)
{
    CodChar* p[255];
    for (CodChar*& x : p) {
        ASSERT_EQ(mheapAlloc(&heap, 200, &x), 0);
    }
    MemHeapCtrlHead* c = ctrl();
    EXPECT_EQ(blocks(), 1u);
    EXPECT_EQ(c->availCount, 0);
    EXPECT_EQ(c->hwmFreeCount, 0);
    mheapFree(&heap, p[4]);  // item 5
    mheapFree(&heap, p[6]);  // item 7
    CodChar* again = nullptr;
    ASSERT_EQ(mheapAlloc(&heap, 100, &again), 0);
    EXPECT_EQ(again, p[4]);
    EXPECT_EQ(blocks(), 1u);
    // Two items in a row are nowhere free: the block is passed over and a second one taken.
    CodChar* two = nullptr;
    ASSERT_EQ(mheapAlloc(&heap, 400, &two), 0);
    EXPECT_EQ(blocks(), 2u);
    EXPECT_EQ(headOf(two)->bmpId, 1);
    EXPECT_EQ(c->availCount, 1);
    // The second block keeps its piece through shrink; the first one too.
    mheapShrink(&heap);
    EXPECT_EQ(blocks(), 2u);
}

TEST_F(MemHeapTest, SizesOutsideTheBoundsFailWith101)
{
    struct Case {
        CodUint32 blockSize;
        CodUint32 size;
        bool ok;
        const char* message;
        bool custom = false;
    };
    const Case cases[] = {
        {65536, 0, false, "cannot allocate 0 bytes for oxlHeapMalloc"},
        {65536, 65276, true, nullptr},  // 65280: the block less one item, 255 items
        {65536, 65277, false, "cannot allocate 65277 bytes for oxlHeapMalloc"},
        {16777216, 65600, true, nullptr},  // need 65604
        {16777216, 65601, false, "cannot allocate 65601 bytes for oxlHeapMalloc"},
        {8192, 10, false, "cannot allocate 10 bytes for oxlHeapMalloc"},  // items of 32 bytes cannot hold the head
        // 48-byte items leave 12 bytes past item 255: a piece still ends at item 255.
        {12300, 12236, true, nullptr},
        {12300, 12237, false, "cannot allocate 12237 bytes for oxlHeapMalloc"},
        {12300, 12236, true, nullptr, true},
        {12300, 12237, false, "cannot allocate 12237 bytes for oxlHeapMalloc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << " " << c.size << (c.custom ? " custom" : ""));
        MemHeap h = heap;
        codDListInit(&h.list);
        h.blockSize = c.blockSize;
        CodChar* p = nullptr;
        CodBool fresh = COD_FALSE;
        auto alloc = [&] {
            return c.custom ? mheapCustomAlloc(&h, c.blockSize, c.size, &p, &fresh) : mheapAlloc(&h, c.size, &p);
        };
        if (c.ok) {
            ASSERT_EQ(alloc(), 0);
            EXPECT_LE(headOf(p)->bmpId + headOf(p)->bmpNo, 256);
            if (c.custom) {
                mheapCustomFree(&h, c.blockSize, p);
                mheapCustomShrink(&h, Owner::release);
            } else {
                mheapFree(&h, p);
                mheapShrink(&h);
            }
        } else {
            EXPECT_EQ(alloc(), -1);
            expectError(ERR_CMM_ALLOC_MEMORY, c.message);
            EXPECT_EQ(h.list.head, nullptr);
        }
    }
    EXPECT_TRUE(owner.live.empty());
}

TEST_F(MemHeapTest, AnOwnerFailureIsPassedOnAndNothingIsKept)
{
    // The list node first, then the block.
    const char* messages[] = {"out of memory to allocate heap block of size = 24",
                              "out of memory to allocate heap block of size = 65536"};
    for (int failAt : {0, 1}) {
        owner.allocs = 0;
        owner.failAt = failAt;
        CodChar* p = nullptr;
        EXPECT_EQ(mheapAlloc(&heap, 10, &p), -1);
        expectError(ERR_CMM_OUT_OF_MEMORY, messages[failAt]);
        EXPECT_EQ(heap.list.head, nullptr);
        EXPECT_TRUE(owner.live.empty());
    }
    owner.failAt = -1;
    heap.freeMem = nullptr;  // without freeMem shrink keeps everything
    CodChar* p = nullptr;
    ASSERT_EQ(mheapAlloc(&heap, 10, &p), 0);
    mheapFree(&heap, p);
    mheapShrink(&heap);
    EXPECT_EQ(blocks(), 1u);
}

TEST_F(MemHeapTest, CustomUnitsHoldTheirNodeInFront)
{
    CodBool fresh = COD_FALSE;
    CodChar* a = nullptr;
    ASSERT_EQ(mheapCustomAlloc(&heap, 16384, 100, &a, &fresh), 0);
    EXPECT_TRUE(fresh);
    ASSERT_EQ(owner.live.size(), 1u);
    auto* unit = static_cast<CodChar*>(*owner.live.begin());
    EXPECT_EQ(heap.list.head, reinterpret_cast<CodDListNode*>(unit));
    auto* c = reinterpret_cast<MemHeapCtrlHead*>(unit + 24);
    EXPECT_EQ(ctrl(), c);
    EXPECT_EQ(a, unit + 24 + 64 + 4);  // item 1 of 64-byte items
    EXPECT_EQ(headOf(a)->bmpNo, 2);    // 104 bytes
    CodChar* b = nullptr;
    ASSERT_EQ(mheapCustomAlloc(&heap, 16384, 100, &b, &fresh), 0);
    EXPECT_FALSE(fresh);
    // The size bound is the block less one item only.
    EXPECT_EQ(mheapCustomAlloc(&heap, 16384, 16381, &b, &fresh), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 16381 bytes for oxlHeapMalloc");
    mheapCustomFree(&heap, 16384, a);
    mheapCustomShrink(&heap, Owner::release);
    EXPECT_EQ(owner.live.size(), 1u);
    mheapCustomFree(&heap, 16384, b);
    mheapCustomRelease(&heap, Owner::release);
    EXPECT_TRUE(owner.live.empty());
    EXPECT_EQ(heap.list.head, nullptr);
}

using MemHeapDeathTest = MemHeapTest;

TEST_F(MemHeapDeathTest, DoubleAndDamagedFreesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CodChar* a = nullptr;
    CodChar* b = nullptr;
    ASSERT_EQ(mheapAlloc(&heap, 10, &a), 0);
    ASSERT_EQ(mheapAlloc(&heap, 10, &b), 0);
    mheapFree(&heap, b);
    // A second free must not give items back nor reset hwm.
    EXPECT_DEATH(mheapFree(&heap, b), "bitmap heap piece freed twice");
    auto* h = reinterpret_cast<MemHeapHead*>(a - 4);
    h->magicNum = 0;
    EXPECT_DEATH(mheapFree(&heap, a), "bitmap heap piece head overwritten");
    h->magicNum = 203;
    h->customCode = static_cast<CodUint8>(h->customCode + 1);
    EXPECT_DEATH(mheapFree(&heap, a), "bitmap heap piece of no block");
}

}  // namespace
