// CodDArray: doubling growth, insert and remove, search and sort, move and release.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "collection/oxi_darray.h"
#include "infra/error_fixture.h"
#include "recording_alloc.h"

namespace {

// Two 8-byte fields make a 16-byte item, which is where the block sizes below come from: 8 items
// take 128 bytes and 16 take 256.
struct Rec16 {
    CodUint64 key;
    CodUint64 payload;
};

// Compares instead of subtracting, because a 64-bit unsigned difference would wrap and then be cut
// to 32 bits, giving a wrong sign for distant keys.
CodInt32 compareKeys(const void* a, const void* b)
{
    CodUint64 x = static_cast<const Rec16*>(a)->key;
    CodUint64 y = static_cast<const Rec16*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Copies out only the keys, in array order, so one comparison checks both order and count. The
// cast holds only for arrays initialised with sizeof(Rec16).
std::vector<CodUint64> keys(const CodDArray* array)
{
    std::vector<CodUint64> out;
    for (CodUint32 i = 0; i < codDArrayCount(array); i++) {
        out.push_back(reinterpret_cast<const Rec16*>(codDArrayAt(array, i))->key);
    }
    return out;
}

using DArrayTest = CleanErrorTest;

TEST_F(DArrayTest, FirstBlockThenDoubling)
{
    RecordingMemAlloc owned;
    RecordingAlloc& rec = owned.rec;
    CodDArray array;
    codDArrayInit(&array, sizeof(Rec16), &owned.alloc, 0);
    // An initial capacity of 0 selects the default of 8. Init itself allocates nothing; the block
    // arrives with the first push.
    EXPECT_EQ(array.initCapacity, 8u);
    EXPECT_EQ(array.ptr, nullptr);
    // With no items the last id is 0xFFFFFFFF, the value of 0 - 1 in 32 unsigned bits, so a caller
    // must check for it before using it as an index.
    EXPECT_EQ(codDArrayLastItemId(&array), 0xFFFFFFFFu);
    for (CodUint64 k = 0; k < 9; k++) {
        Rec16 r = {k, k * 10};
        ASSERT_EQ(codDArrayPushBackItem(&array, &r), 0);
        if (k == 0) {
            EXPECT_EQ(rec.sizes, (std::vector<size_t>{128}));
        }
    }
    // Without an extend operation the ninth item copies into a 256-byte block and frees the old one.
    EXPECT_EQ(rec.sizes, (std::vector<size_t>{128, 256}));
    EXPECT_EQ(rec.freeOrder(), (std::vector<int>{0}));
    EXPECT_EQ(array.capacity, 16u);
    EXPECT_EQ(keys(&array), (std::vector<CodUint64>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(codDArrayLastItemId(&array), 8u);
    // Index 9 equals the count and lies within the capacity of 16, yet it gives null: the bound is
    // the count, not the block.
    EXPECT_EQ(codDArrayAt(&array, 9), nullptr);
    codDArrayRelease(&array);
    EXPECT_EQ(rec.freeOrder(), (std::vector<int>{0, 1}));
    EXPECT_EQ(array.ptr, nullptr);
    EXPECT_EQ(array.count, 0u);
    // Release also clears the element size, so the array needs a new init before it can take items
    // again. Only the initial capacity is seen to survive.
    EXPECT_EQ(array.elementSize, 0u);
    EXPECT_EQ(array.initCapacity, 8u);
}

TEST_F(DArrayTest, PutRemoveAndIndex)
{
    CodDArray array;
    // A capacity of 2 makes the third put grow the block as well as shift items.
    codDArrayInit(&array, sizeof(Rec16), codMemGetSystemAlloc(), 2);
    Rec16 r = {5, 0};
    ASSERT_EQ(codDArrayPutItem(&array, &r, 0), 0);
    r.key = 9;
    ASSERT_EQ(codDArrayPutItem(&array, &r, 1), 0);  // at count: a push
    // Inserting at 1 moves the 9 up: {5, 9} becomes {5, 7, 9}. The put at 0 then shifts all three.
    r.key = 7;
    ASSERT_EQ(codDArrayPutItem(&array, &r, 1), 0);
    r.key = 1;
    ASSERT_EQ(codDArrayPutItem(&array, &r, 0), 0);
    EXPECT_EQ(keys(&array), (std::vector<CodUint64>{1, 5, 7, 9}));
    // A put accepts the count itself as an index, so with four items 4 would be an append and 5 is
    // the first refused value.
    EXPECT_EQ(codDArrayPutItem(&array, &r, 5), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_INDEX);
    EXPECT_STREQ(codGetLastErrorMsg(), "index 5 is out of [0, 4]");

    CodUint32 index = 0;
    // The item's address is turned back into its index: the third item starts 32 bytes into the
    // block, and 32 / 16 is 2.
    ASSERT_EQ(codDArrayItemIndex(&array, codDArrayAt(&array, 2), &index), 0);
    EXPECT_EQ(index, 2u);
    codCleanError();
    EXPECT_EQ(codDArrayItemIndex(&array, codDArrayAt(&array, 3) + sizeof(Rec16), &index), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "index 4 is out of [0, 3]");

    codCleanError();
    // Unlike a put, a remove needs an existing item, so its upper bound is count - 1.
    EXPECT_EQ(codDArrayRemove(&array, 4), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "index 4 is out of [0, 3]");
    ASSERT_EQ(codDArrayRemove(&array, 1), 0);
    ASSERT_EQ(codDArrayRemove(&array, 2), 0);  // the last: just the count
    EXPECT_EQ(keys(&array), (std::vector<CodUint64>{1, 7}));
    ASSERT_EQ(codDArrayRemove(&array, 0), 0);
    ASSERT_EQ(codDArrayRemove(&array, 0), 0);
    EXPECT_EQ(codDArrayCount(&array), 0u);
    EXPECT_NE(array.ptr, nullptr);  // the block stays
    codDArrayRelease(&array);
}

TEST_F(DArrayTest, SortSearchAndTruncate)
{
    CodDArray array;
    codDArrayInit(&array, sizeof(Rec16), codMemGetSystemAlloc(), 0);
    Rec16 key = {4, 0};
    EXPECT_EQ(codDArraySearchItem(&array, &key, compareKeys), nullptr);
    codDArrayQuickSort(&array, compareKeys);  // empty: nothing to do
    // Each payload is the key plus 100, so a sort that moved keys without their payloads would
    // show up in the search result below.
    for (CodUint64 k : {9, 3, 7, 1, 5}) {
        Rec16 r = {k, k + 100};
        ASSERT_EQ(codDArrayPushBackItem(&array, &r), 0);
    }
    codDArrayQuickSort(&array, compareKeys);
    EXPECT_EQ(keys(&array), (std::vector<CodUint64>{1, 3, 5, 7, 9}));
    // The probe's payload stays 0 because compareKeys reads only the key. The result points at the
    // stored item, hence payload 107.
    key.key = 7;
    auto* found = static_cast<Rec16*>(codDArraySearchItem(&array, &key, compareKeys));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->payload, 107u);
    key.key = 4;
    EXPECT_EQ(codDArraySearchItem(&array, &key, compareKeys), nullptr);
    // Truncating drops the items but keeps the block, so the capacity stays at 8 for reuse.
    codDArrayTruncate(&array);
    EXPECT_EQ(codDArrayCount(&array), 0u);
    EXPECT_EQ(array.capacity, 8u);
    codDArrayRelease(&array);
}

TEST_F(DArrayTest, MoveLeavesTheSourceEmpty)
{
    CodDArray src, dst;
    codDArrayInit(&src, sizeof(Rec16), codMemGetSystemAlloc(), 0);
    Rec16 r = {1, 2};
    ASSERT_EQ(codDArrayPushBackItem(&src, &r), 0);
    // The destination has had no init: the move fills in all it needs, the owning allocator
    // included.
    codDArrayMove(&dst, &src);
    EXPECT_EQ(src.owner, nullptr);
    EXPECT_EQ(src.ptr, nullptr);
    EXPECT_EQ(src.count, 0u);
    EXPECT_EQ(src.capacity, 0u);
    EXPECT_EQ(codDArrayGetOwner(&dst), codMemGetSystemAlloc());
    EXPECT_EQ(keys(&dst), (std::vector<CodUint64>{1}));
    codDArrayRelease(&src);  // frees nothing
    codDArrayRelease(&dst);
}

void countItem(void* item)
{
    (void)item;
}

void sumWithCtx(void* item, void* ctx)
{
    *static_cast<CodUint64*>(ctx) += static_cast<Rec16*>(item)->key;
}

TEST_F(DArrayTest, ReleaseWithItems)
{
    CodDArray array;
    codDArrayInit(&array, sizeof(Rec16), codMemGetSystemAlloc(), 0);
    for (CodUint64 k = 1; k <= 4; k++) {
        Rec16 r = {k, 0};
        codDArrayPushBackItem(&array, &r);
    }
    CodUint64 sum = 0;
    // The callback gets each item and the caller's pointer; 1 + 2 + 3 + 4 = 10 shows that no item
    // was skipped or visited twice.
    codDArrayReleaseWithAllItemsAndCtx(&array, sumWithCtx, &sum);
    EXPECT_EQ(sum, 10u);
    EXPECT_EQ(array.ptr, nullptr);
    codDArrayInit(&array, sizeof(Rec16), codMemGetSystemAlloc(), 0);
    Rec16 r = {1, 0};
    codDArrayPushBackItem(&array, &r);
    codDArrayReleaseWithAllItems(&array, countItem);
    EXPECT_EQ(array.ptr, nullptr);
}

TEST_F(DArrayTest, GrowthFailuresLeaveTheArrayAlone)
{
    RecordingMemAlloc owned;
    RecordingAlloc& rec = owned.rec;
    CodDArray array;
    codDArrayInit(&array, sizeof(Rec16), &owned.alloc, 1);
    Rec16 r = {1, 0};
    ASSERT_EQ(codDArrayPushBackItem(&array, &r), 0);
    // Zero makes the very next allocation fail, and -1 below lifts that again. With capacity 1
    // already used, the next item has to ask for a block.
    rec.failAfter = 0;
    // Starts as a non-null address so that the null seen afterwards must have been written by the
    // failing call.
    void* slot = &r;
    EXPECT_EQ(codDArrayNewItem(&array, &slot), -1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MEMORY);
    EXPECT_EQ(array.count, 1u);
    EXPECT_EQ(array.capacity, 1u);
    EXPECT_EQ(keys(&array), (std::vector<CodUint64>{1}));
    rec.failAfter = -1;
    codDArrayRelease(&array);

    // A doubling past 4 GiB is refused before the allocator is asked.
    codCleanError();
    CodDArray wide;
    // Items of 1 GiB at capacity 4 double to 8 x 2^30 = 8589934592 bytes, more than 32 bits can
    // hold.
    codDArrayInit(&wide, 1u << 30, codMemGetSystemAlloc(), 0);
    wide.ptr = reinterpret_cast<CodUint8*>(&r);  // never touched: the size check comes first
    wide.capacity = 4;
    wide.count = 4;
    EXPECT_EQ(codDArrayNewItem(&wide, &slot), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_MEMORY);
    EXPECT_STREQ(codGetLastErrorMsg(), "out of memory to allocate dynamic array of size = 8589934592");
    // This array is not released, since its pointer is the address of a local record that no
    // allocator handed out.
    EXPECT_EQ(wide.capacity, 4u);

    // A first block of no items would never hold one: it holds one at least.
    CodDArray zero;
    codDArrayInit(&zero, sizeof(Rec16), codMemGetSystemAlloc(), 0);
    // Overrides the default of 8 with 0. The first push then makes room for one item and the
    // second doubles that to 2.
    codDArraySetInitCapacity(&zero, 0);
    ASSERT_EQ(codDArrayPushBackItem(&zero, &r), 0);
    ASSERT_EQ(codDArrayPushBackItem(&zero, &r), 0);
    EXPECT_EQ(zero.capacity, 2u);
    codDArrayRelease(&zero);
}

}  // namespace
