// ObjectArray: the five layouts, stable slots, editing, sorting, release order; DynamicArray.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "collection/oxi_array.h"
#include "memory/oxi_memory.h"
#include "infra/context_fixture.h"
#include "infra/error_fixture.h"
#include "recording_alloc.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace {

// Carries a number in the pointer's own bits, so tests can fill an array without allocating
// objects. Such an item must not be dereferenced, and item(0) is a null pointer.
CodPointer item(uintptr_t v)
{
    return reinterpret_cast<CodPointer>(v);
}

uintptr_t value(CodPointer p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// Reads through objArrayGet instead of the storage, so a result can be compared with a plain list
// whichever layout the array is in.
std::vector<uintptr_t> contents(ObjectArray* array)
{
    std::vector<uintptr_t> out;
    for (CodUint32 i = 0; i < array->count; i++) {
        out.push_back(value(objArrayGet(array, i)));
    }
    return out;
}

// For arrays whose items point at real numbers, as in the dedup tests. Passing it a pointer made
// by item() would dereference a small integer.
CodInt32 compareValues(CodPointer, CodPointer a, CodPointer b)
{
    uintptr_t x = *static_cast<const uintptr_t*>(a);
    uintptr_t y = *static_cast<const uintptr_t*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Orders the pointer bits themselves, the counterpart of item(). It compares rather than
// subtracts, because an unsigned difference wraps and need not fit the signed result.
CodInt32 compareRaw(CodPointer, CodPointer a, CodPointer b)
{
    return value(a) < value(b) ? -1 : (value(a) > value(b) ? 1 : 0);
}

// The array starts zeroed but not initialised: each test picks the init call, and with it the
// allocator and owner. There is no teardown here, so a test must also destroy what it made the
// array allocate.
class ObjectArrayTest : public CleanErrorTest {
protected:
    ObjectArray array{};
};

// The limits follow from an extent of 32 slots. Half an extent gives 16 and a full one 32; a group
// adds 32 extents, 32 + 32 x 32 = 1056, so append 1057 needs the chunk. The chunk adds 32 groups
// of 1024 slots, and 1056 + 32768 = 33824 is the most the array can hold.
TEST_F(ObjectArrayTest, LayoutsChangeAtTheirAppendsAndSlotsNeverMove)
{
    RecordingAlloc rec;
    objArrayInitWithCb(&array, RecordingAlloc::alloc, RecordingAlloc::free, &rec);
    struct Step {
        CodUint32 append;  // the append that moves the layout on
        CodUint8 type;
        CodUint32 capacity;
    };
    const Step steps[] = {
        {5, OBJ_ARRAY_HALF_EXTENT, 16},
        {17, OBJ_ARRAY_ONE_EXTENT, 32},
        {33, OBJ_ARRAY_GROUP, 64},
        {1057, OBJ_ARRAY_CHUNK, 1088},
    };
    size_t next = 0;
    std::vector<CodPointer*> slotAddrs;
    for (CodUint32 n = 1; n <= 33824; n++) {
        CodUint8 before = array.type;
        ASSERT_EQ(objArrayAdd(&array, item(n)), 0) << n;
        // Steps are taken in table order on a change of type only. A skipped or additional layout
        // therefore shows as a wrong append number here or as a wrong total after the loop.
        if (array.type != before) {
            ASSERT_LT(next, std::size(steps));
            EXPECT_EQ(n, steps[next].append);
            EXPECT_EQ(array.type, steps[next].type);
            EXPECT_EQ(array.capacity, steps[next].capacity);
            next++;
        }
        if (n == 5) {
            // Items 1 to 4 were copied out of the inline slots with the fifth behind them.
            EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
        }
        // Addresses are sampled from the fifth item on, since the first four sit in the inline
        // slots and are copied out at append 5. Slots handed out after that must stay put.
        if (n > 4 && (n % 97 == 0 || n == 5)) {
            slotAddrs.push_back(objArrayItemAddr(&array, n - 1));
        }
    }
    EXPECT_EQ(next, std::size(steps));
    EXPECT_EQ(array.capacity, 33824u);
    EXPECT_EQ(array.groupCount, 32u);
    EXPECT_EQ(array.extentCount, 32u);
    for (CodUint32 i = 0; i < array.count; i++) {
        ASSERT_EQ(value(objArrayGet(&array, i)), i + 1u) << i;
    }
    // Every slot recorded while growing is still where it was.
    size_t k = 0;
    // The filter has to match the one used while recording, or k would pair an address with
    // another item's slot.
    for (CodUint32 n = 5; n <= 33824; n++) {
        if (n % 97 == 0 || n == 5) {
            EXPECT_EQ(objArrayItemAddr(&array, n - 1), slotAddrs[k++]);
        }
    }

    // The array is full, so this append is refused. The message names the last valid index, 33823,
    // and the checks after it show that the refusal left count, capacity and layout alone.
    EXPECT_EQ(objArrayAdd(&array, item(1)), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_INDEX);
    EXPECT_STREQ(codGetLastErrorMsg(), "index 33824 is out of [0, 33823]");
    EXPECT_EQ(array.count, 33824u);
    EXPECT_EQ(array.capacity, 33824u);
    EXPECT_EQ(array.type, OBJ_ARRAY_CHUNK);
    objArrayDestroyWithCb(&array);
    EXPECT_EQ(rec.freed.size(), rec.allocated.size());
}

// Release frees whole blocks in the order their grouping requires: half extents, then each group's
// extents 1.. before the table block that holds its extent 0, the chunk's group 0 and table last.
TEST_F(ObjectArrayTest, ReleaseOrderPerLayout)
{
    // Both ends are included: range(3, 11) yields the nine numbers 3 to 11.
    auto range = [](int from, int to) {
        std::vector<int> r(to - from + 1);
        std::iota(r.begin(), r.end(), from);
        return r;
    };
    auto cat = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all;
        for (const auto& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    // E = 10: allocations A0 halves[0], A1 halves[1], A2 group table, A3..A11 group extents 1..9,
    // A12 chunk block, A13..A21 chunk group 0 extents 1..9, A22 group 1 table, A23..A31 its
    // extents, A32 group 2 table, A33 its extent 1.
    struct Case {
        CodUint32 count;
        CodUint8 type;
        // Allocation numbers in the order they must be freed. With 30 items, 10 fill the two
        // halves and 20 fill two group extents: extent 0 lies in the table block 2 and extent 1 is
        // block 3, hence 0, 1, 3, 2.
        std::vector<int> order;
    };
    const Case cases[] = {
        {4, OBJ_ARRAY_INIT, {}},
        {5, OBJ_ARRAY_HALF_EXTENT, {0}},
        {10, OBJ_ARRAY_ONE_EXTENT, {0, 1}},
        {30, OBJ_ARRAY_GROUP, {0, 1, 3, 2}},
        {130, OBJ_ARRAY_CHUNK, cat({{0, 1}, range(3, 11), {2}, {13}, {12}})},
        {330, OBJ_ARRAY_CHUNK, cat({{0, 1}, range(3, 11), {2}, range(23, 31), {22}, {33}, {32}, range(13, 21), {12}})},
    };
    for (const Case& c : cases) {
        RecordingAlloc rec;
        ObjectArray a{};
        objArrayInitByExtentWithCb(&a, RecordingAlloc::alloc, RecordingAlloc::free, &rec, 10);
        for (CodUint32 i = 0; i < c.count; i++) {
            ASSERT_EQ(objArrayAdd(&a, item(i)), 0);
        }
        ASSERT_EQ(a.type, c.type) << c.count;
        objArrayDestroyWithCb(&a);
        EXPECT_EQ(rec.freeOrder(), c.order) << c.count;
        EXPECT_EQ(rec.freed.size(), rec.allocated.size()) << c.count;
    }
}

// Only slots past the count are looked at. The first 40 are null because they were filled so,
// while slots 40 to 63 of the 64 can be null only if the array cleared the new memory itself.
TEST_F(ObjectArrayTest, NewPiecesAreZeroFilled)
{
    RecordingAlloc rec;  // hands out 0xA5-filled memory
    objArrayInitWithCb(&array, RecordingAlloc::alloc, RecordingAlloc::free, &rec);
    ASSERT_EQ(objArrayFillWithNull(&array, 40), 0);
    for (CodUint32 i = 40; i < array.capacity; i++) {
        EXPECT_EQ(*objArrayItemAddr(&array, i), nullptr) << i;
    }
    objArrayDestroyWithCb(&array);
}

TEST_F(ObjectArrayTest, OddAndSmallExtents)
{
    // An odd extent given to an init function still addresses every slot inside its blocks.
    objArrayInitByExtent(&array, codSysAllocCb, nullptr, 11);
    // Each item equals its index, so two indexes that shared a slot would show up as a wrong value
    // in the second loop.
    for (CodUint32 i = 0; i < 300; i++) {
        ASSERT_EQ(objArrayAdd(&array, item(i)), 0);
    }
    for (CodUint32 i = 0; i < 300; i++) {
        ASSERT_EQ(value(objArrayGet(&array, i)), i);
    }
    objArrayDestroy(&array);

    // Below 10 the layouts cannot work: the four inline slots serve, growth is refused.
    ObjectArray small{};
    // This array is not destroyed: it stays in its inline slots, and that layout holds no block.
    objArrayInitByExtent(&small, codSysAllocCb, nullptr, 8);
    for (CodUint32 i = 0; i < 4; i++) {
        ASSERT_EQ(objArrayAdd(&small, item(i)), 0);
    }
    EXPECT_EQ(objArrayAdd(&small, item(4)), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_PARAMETER);
    EXPECT_EQ(small.count, 4u);
    EXPECT_EQ(small.type, OBJ_ARRAY_INIT);
}

// The create functions adjust the extent before storing it: 7 is too small and becomes 32, 1500 is
// cut to 1024, the odd 33 goes up to 34, and 128 is kept.
TEST_F(ObjectArrayTest, CreateNormalisesTheExtent)
{
    struct Case {
        CodUint16 given;
        CodUint16 stored;
    };
    for (const Case& c : {Case{7, 32}, Case{1500, 1024}, Case{33, 34}, Case{128, 128}}) {
        ObjectArray* a = nullptr;
        ASSERT_EQ(objArrayCreateByExtent(codSysAllocCb, nullptr, c.given, &a), 0);
        EXPECT_EQ(a->extentSize, c.stored) << c.given;
        EXPECT_EQ(a->type, OBJ_ARRAY_INIT);
        EXPECT_EQ(a->capacity, 4u);
        // Destroying gives back the array's storage but not the record, which create allocated
        // separately. The record is freed second because destroy still has to read it.
        objArrayDestroy(a);
        codSysFree(a);
    }
    ObjectArray* half = nullptr;
    // The first half extent, 64 of 128 slots, is taken at creation, so the inline layout is
    // skipped. The 100 items below then force growth from that starting point.
    ASSERT_EQ(objArrayCreateToHalfExtent(codSysAllocCb, nullptr, 128, &half), 0);
    EXPECT_EQ(half->type, OBJ_ARRAY_HALF_EXTENT);
    EXPECT_EQ(half->capacity, 64u);
    for (CodUint32 i = 0; i < 100; i++) {
        ASSERT_EQ(objArrayAdd(half, item(i)), 0);
    }
    EXPECT_EQ(value(objArrayGet(half, 99)), 99u);
    objArrayDestroy(half);
    codSysFree(half);

    // The record is taken, its half extent is not: the record stays with its owner.
    RecordingAlloc rec;
    // One allocation succeeds, the record's, and the next one is refused. The caller gets a null
    // result although one block stays recorded as allocated and not freed.
    rec.failAfter = 1;
    ObjectArray* left = nullptr;
    EXPECT_EQ(objArrayCreateToHalfExtent(RecordingAlloc::alloc, &rec, 64, &left), -1);
    EXPECT_EQ(left, nullptr);
    EXPECT_EQ(rec.allocated.size(), 1u);
    EXPECT_TRUE(rec.freed.empty());
}

// Each fill count leaves its layout exactly full, so the next add must allocate: 4 inline slots,
// 32 in one extent, 1056 with a full group.
TEST_F(ObjectArrayTest, FailedGrowthChangesNothing)
{
    struct Case {
        CodUint32 fill;  // items present when the allocator starts failing
        // Whether the allocator sets an error of its own when it refuses. If it does not, the
        // array must supply one, so that a return of -1 still comes with an error code.
        bool raises;
        CodError code;
    };
    for (const Case& c : {Case{4, true, ERR_CMM_ALLOC_MEMORY}, Case{32, true, ERR_CMM_ALLOC_MEMORY},
                          Case{1056, false, ERR_CMM_INTERNAL_ERROR}}) {
        // An error left by the previous round would still be set and could hide a missing one in
        // this round.
        codCleanError();
        RecordingAlloc rec;
        ObjectArray a{};
        objArrayInitWithCb(&a, RecordingAlloc::alloc, RecordingAlloc::free, &rec);
        ASSERT_EQ(objArrayFillWithNull(&a, c.fill), 0);
        // A plain copy of the record, enough to compare its fields after the failed add. It shares
        // the blocks with a, so only a is destroyed.
        ObjectArray before = a;
        rec.failAfter = 0;
        rec.raiseOnFailure = c.raises;
        EXPECT_EQ(objArrayAdd(&a, item(1)), -1);
        EXPECT_EQ(codGetErrorCode(), c.code) << c.fill;
        if (!c.raises) {
            EXPECT_STREQ(codGetLastErrorMsg(), "internal error: error code unset");
        }
        EXPECT_EQ(a.count, before.count);
        EXPECT_EQ(a.capacity, before.capacity);
        EXPECT_EQ(a.type, before.type);
        EXPECT_EQ(a.extentCount, before.extentCount);
        rec.failAfter = -1;
        objArrayDestroyWithCb(&a);
    }
}

TEST_F(ObjectArrayTest, InsertDeleteAndRemove)
{
    objArrayInit(&array, codSysAllocCb, nullptr);
    // Insert at count on an empty array is an append; one place further is refused.
    EXPECT_EQ(objArrayInsert(&array, 1, item(9)), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_INDEX);
    // The upper bound printed is count - 1 in unsigned 32-bit arithmetic, which wraps to
    // 4294967295 when the array is empty. With seven items the same message further down reads [0,
    // 6], although inserting at 7 would be accepted.
    EXPECT_STREQ(codGetLastErrorMsg(), "index 1 is out of [0, 4294967295]");
    ASSERT_EQ(objArrayInsert(&array, 0, item(1)), 0);
    for (uintptr_t v = 2; v <= 6; v++) {
        ASSERT_EQ(objArrayInsert(&array, array.count, item(v)), 0);
    }
    ASSERT_EQ(objArrayInsert(&array, 2, item(100)), 0);  // crosses the inline slots
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{1, 2, 100, 3, 4, 5, 6}));
    codCleanError();
    EXPECT_EQ(objArrayInsert(&array, 8, item(7)), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "index 8 is out of [0, 6]");
    EXPECT_EQ(array.count, 7u);

    objArrayDelete(&array, 7);  // past the end: nothing
    EXPECT_EQ(array.count, 7u);
    objArrayDelete(&array, 2);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(*objArrayItemAddr(&array, 6), nullptr);  // the vacated last slot is cleared
    // Index 5 is the last item, so nothing has to move down, yet its slot must still be cleared.
    objArrayDelete(&array, 5);
    EXPECT_EQ(*objArrayItemAddr(&array, 5), nullptr);

    // The fast form fills the gap with the last item instead of shifting: 5 takes the place of 2,
    // and the order is not kept.
    objArrayFastDelete(&array, 1);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{1, 5, 3, 4}));
    EXPECT_EQ(*objArrayItemAddr(&array, 4), nullptr);
    // An index past the end is ignored here too, so it is the tail delete that drops the 4.
    objArrayFastDelete(&array, 9);
    objArrayDeleteTail(&array);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{1, 5, 3}));

    // The range is half open: from 0 to 1 removes just the item at index 0.
    objArrayRemove(&array, 0, 1);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{5, 3}));
    objArrayRemove(&array, 1, 2);  // to == count: count becomes from
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{5}));
    objArrayDestroy(&array);
}

// Context handed through objArrayRemoveBy to removeOdd. It collects the indexes the callback was
// given, and removeAll turns the parity test off.
struct RemoveProbe {
    std::vector<CodUint32> seenIndexes;
    bool removeAll = false;
};

// The index is noted before the decision, so kept and removed items both appear in the list.
CodBool removeOdd(CodPointer context, CodPointer object, CodUint32 index)
{
    auto* probe = static_cast<RemoveProbe*>(context);
    probe->seenIndexes.push_back(index);
    return probe->removeAll || (value(object) % 2) == 1;
}

TEST_F(ObjectArrayTest, RemoveByKeepsOrderAndPassesOriginalIndexes)
{
    objArrayInit(&array, codSysAllocCb, nullptr);
    for (uintptr_t v = 0; v < 10; v++) {
        ASSERT_EQ(objArrayAdd(&array, item(v)), 0);
    }
    RemoveProbe probe;
    // Starting at 2 leaves item 1 in place although it is odd. From there 3, 5, 7 and 9 go, and
    // the indexes still run 2 to 9 without a gap, as items closing up must not change what the
    // callback is told.
    objArrayRemoveBy(&array, 2, &probe, removeOdd);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{0, 1, 2, 4, 6, 8}));
    EXPECT_EQ(probe.seenIndexes, (std::vector<CodUint32>{2, 3, 4, 5, 6, 7, 8, 9}));

    RemoveProbe all{{}, true};
    objArrayRemoveBy(&array, 3, &all, removeOdd);
    EXPECT_EQ(array.count, 3u);
    objArrayRemoveBy(&array, 3, &all, removeOdd);  // start at count: nothing
    EXPECT_EQ(array.count, 3u);
    objArrayDestroy(&array);
}

TEST_F(ObjectArrayTest, ConcatAndFastConcat)
{
    ObjectArray a{}, b{};
    objArrayInit(&a, codSysAllocCb, nullptr);
    objArrayInit(&b, codSysAllocCb, nullptr);
    for (uintptr_t v = 1; v <= 3; v++) {
        objArrayAdd(&a, item(v));
    }
    for (uintptr_t v = 11; v <= 15; v++) {
        objArrayAdd(&b, item(v));
    }
    ObjectArray* result = nullptr;
    // The result is the longer array with the shorter one's items added behind it, whatever the
    // argument order. Here b has five items and a three, so b is extended and a is left unchanged.
    ASSERT_EQ(objArrayFastConcat(&a, &b, &result), 0);
    EXPECT_EQ(result, &b);
    EXPECT_EQ(contents(&b), (std::vector<uintptr_t>{11, 12, 13, 14, 15, 1, 2, 3}));
    EXPECT_EQ(a.count, 3u);

    // A null array counts as having nothing to add: the other one is returned as it is, and two
    // nulls give null.
    ASSERT_EQ(objArrayFastConcat(nullptr, &a, &result), 0);
    EXPECT_EQ(result, &a);
    ASSERT_EQ(objArrayFastConcat(nullptr, nullptr, &result), 0);
    EXPECT_EQ(result, nullptr);

    // Source and target are the same array, so a copy loop bounded by the live count would chase
    // its own appends.
    ASSERT_EQ(objArrayConcat(&a, &a, &result), 0);  // an array appended to itself doubles once
    EXPECT_EQ(result, &a);
    EXPECT_EQ(contents(&a), (std::vector<uintptr_t>{1, 2, 3, 1, 2, 3}));
    objArrayDestroy(&a);
    objArrayDestroy(&b);
}

TEST_F(ObjectArrayTest, SortAcrossLayouts)
{
    struct Case {
        const char* name;
        std::vector<uintptr_t> input;
    };
    std::vector<uintptr_t> shuffled(2000);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    // The fixed seed keeps the input the same from run to run. The 2000 items exceed 1056, so this
    // sort works across the chunk layout.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
    std::vector<uintptr_t> sorted(300);
    std::iota(sorted.begin(), sorted.end(), 0);
    std::vector<uintptr_t> dups(500);
    for (size_t i = 0; i < dups.size(); i++) {
        dups[i] = i % 7;
    }
    const Case cases[] = {
        {"shuffled", shuffled}, {"sorted", sorted}, {"equal", std::vector<uintptr_t>(100, 5)},
        {"dups", dups},         {"one", {3}},       {"two", {2, 1}},
    };
    for (const Case& c : cases) {
        RecordingAlloc rec;
        ObjectArray a{};
        objArrayInitWithCb(&a, RecordingAlloc::alloc, RecordingAlloc::free, &rec);
        for (uintptr_t v : c.input) {
            ASSERT_EQ(objArrayAdd(&a, item(v)), 0);
        }
        ASSERT_EQ(objArraySort(&a, nullptr, compareRaw), 0) << c.name;
        std::vector<uintptr_t> expect = c.input;
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(contents(&a), expect) << c.name;
        objArrayDestroyWithCb(&a);
        EXPECT_EQ(rec.freed.size(), rec.allocated.size()) << c.name;  // the range stack went back too
    }

    // When the owner cannot give the range stack the heap does, and no error is left behind.
    RecordingAlloc rec;
    ObjectArray a{};
    objArrayInitWithCb(&a, RecordingAlloc::alloc, RecordingAlloc::free, &rec);
    for (uintptr_t v : shuffled) {
        objArrayAdd(&a, item(v));
    }
    // Refusal starts only after the array is filled, so the range stack is the one request it can
    // hit.
    rec.failAfter = 0;
    ASSERT_EQ(objArraySort(&a, nullptr, compareRaw), 0);
    // The owner's refusal may have set an error on the way, but a sort that succeeded through the
    // heap must not leave it for the caller to find.
    EXPECT_EQ(codGetErrorCode(), 0u);
    std::vector<uintptr_t> after = contents(&a);
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    rec.failAfter = -1;
    objArrayDestroyWithCb(&a);
}

TEST_F(ObjectArrayTest, SortWithoutAnOwnerReturnsItsRangeStack)
{
    // No owner and no free callback: the stack came from the heap and nobody else would free it
    // (the leak check at exit reports it otherwise).
    objArrayInit(&array, codSysAllocCb, nullptr);
    for (uintptr_t v : {5, 3, 8, 1, 9, 2, 7}) {
        objArrayAdd(&array, item(v));
    }
    ASSERT_EQ(objArraySort(&array, nullptr, compareRaw), 0);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{1, 2, 3, 5, 7, 8, 9}));
    objArrayDestroy(&array);
}

// The bounds 0 and 4 are both included and 5 is the pivot. Two items are smaller, so it lands at
// index 2, which is returned. The exact order is checked too: swapping smaller items forward gives
// 2 7 9 4 5, then 2 4 9 7 5, and exchanging the pivot with 9 gives 2 4 5 7 9.
TEST_F(ObjectArrayTest, PartitionAroundTheLastItem)
{
    objArrayInit(&array, codSysAllocCb, nullptr);
    for (uintptr_t v : {7, 2, 9, 4, 5}) {
        objArrayAdd(&array, item(v));
    }
    EXPECT_EQ(objSortPartition(&array, nullptr, compareRaw, 0, 4), 2);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{2, 4, 5, 7, 9}));
    objArrayDestroy(&array);
}

// Whether a heap block is still live: the address sanitizer knows; without it nothing is told.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ARRAY_TEST_SEES_FREES 1
#endif
#endif

#ifdef ARRAY_TEST_SEES_FREES
// Answers by address without reading the block, so it may be asked about one that was already
// freed.
bool heapBlockLive(const void* p)
{
    return __sanitizer_get_ownership(p) != 0;
}
#endif

TEST_F(ObjectArrayTest, DedupWithoutAnOwnerFreesTheDroppedObjects)
{
    const uintptr_t values[] = {1, 1, 2, 2, 2, 3};
    // Keeps the six addresses apart from the array, so that dropped objects can still be asked
    // about after the dedup.
    std::vector<uintptr_t*> objects;
    for (uintptr_t v : values) {
        CodPointer p = nullptr;
        ASSERT_EQ(codSysAlloc(sizeof(uintptr_t), &p), 0);
        *static_cast<uintptr_t*>(p) = v;
        objects.push_back(static_cast<uintptr_t*>(p));
    }
    // A dropped object twice and the last kept one twice: neither may be freed a second time, nor
    // the kept one at all.
    objArrayInit(&array, codSysAllocCb, nullptr);
    // The array sees the values 1 1 2 2 2 2 3 3. The first of each run stays, objects 0, 2 and 5,
    // and objects 1, 3 and 4 are freed. Object 4 is dropped twice, and the second entry of object
    // 5 equals a kept item that is itself.
    for (size_t i : {0, 1, 2, 3, 4, 4, 5, 5}) {
        objArrayAdd(&array, objects[i]);
    }
    objArrayDedup(&array, nullptr, compareValues);
    ASSERT_EQ(array.count, 3u);
    EXPECT_EQ(objArrayGet(&array, 0), objects[0]);
    EXPECT_EQ(objArrayGet(&array, 1), objects[2]);
    EXPECT_EQ(objArrayGet(&array, 2), objects[5]);
#ifdef ARRAY_TEST_SEES_FREES
    for (size_t i : {0, 2, 5}) {
        EXPECT_TRUE(heapBlockLive(objects[i])) << i;
    }
    for (size_t i : {1, 3, 4}) {
        EXPECT_FALSE(heapBlockLive(objects[i])) << i;
    }
#endif
    // The kept objects still belong to the caller. They are freed before the array is destroyed,
    // because their addresses are read from it.
    for (CodUint32 i = 0; i < array.count; i++) {
        codSysFree(objArrayGet(&array, i));
    }
    objArrayDestroy(&array);
}

TEST_F(ObjectArrayTest, DedupWithAnOwnerFreesNothing)
{
    // The items live on the stack: freeing any of them would be caught by the address sanitizer.
    uintptr_t values[] = {1, 1, 2, 2, 2, 3};
    RecordingAlloc rec;
    objArrayInitWithCb(&array, RecordingAlloc::alloc, RecordingAlloc::free, &rec);
    // The reference matters: with a copy, &v would be the address of the loop variable and not of
    // the element in values.
    for (uintptr_t& v : values) {
        objArrayAdd(&array, &v);
    }
    objArrayDedup(&array, nullptr, compareValues);
    ASSERT_EQ(array.count, 3u);
    EXPECT_EQ(objArrayGet(&array, 0), &values[0]);
    EXPECT_EQ(objArrayGet(&array, 1), &values[2]);
    EXPECT_EQ(objArrayGet(&array, 2), &values[5]);
    EXPECT_TRUE(rec.freed.empty());
}

// The find callback takes no context and answers only equal or not, so the three-way comparers
// above do not fit it.
CodBool sameValue(CodPointer a, CodPointer b)
{
    return value(a) == value(b);
}

// A null array counts as empty, and a search that finds nothing returns OBJ_ARRAY_NOT_FOUND
// instead of an index. Reversing seven items leaves the middle one, 4, where it was.
TEST_F(ObjectArrayTest, FindReverseAndEmpty)
{
    objArrayInit(&array, codSysAllocCb, nullptr);
    EXPECT_TRUE(isObjectArrayEmpty(&array));
    EXPECT_TRUE(isObjectArrayEmpty(nullptr));
    EXPECT_EQ(objArrayFind(&array, item(1), sameValue), OBJ_ARRAY_NOT_FOUND);
    for (uintptr_t v = 1; v <= 7; v++) {
        objArrayAdd(&array, item(v));
    }
    EXPECT_EQ(objArrayFind(&array, item(6), sameValue), 5u);
    objArraryReverse(&array);
    EXPECT_EQ(contents(&array), (std::vector<uintptr_t>{7, 6, 5, 4, 3, 2, 1}));
    objArraySwap(&array, 0, 6);
    EXPECT_EQ(value(objArrayGet2(&array, 0)), 1u);
    objArrayDestroy(&array);
}

// With an owner, objArrayDestroy leaves the blocks alone, even though a free callback was given at
// init. Handing them back one by one takes objArrayDestroyWithCb.
TEST_F(ObjectArrayTest, DestroyWithAnOwnerFreesNothing)
{
    RecordingAlloc rec;
    objArrayInitWithCb(&array, RecordingAlloc::alloc, RecordingAlloc::free, &rec);
    ASSERT_EQ(objArrayFillWithNull(&array, 100), 0);
    objArrayDestroy(&array);  // the storage is the owner's
    EXPECT_TRUE(rec.freed.empty());
}

TEST_F(ObjectArrayTest, BrokenLayoutCode)
{
    objArrayInit(&array, codSysAllocCb, nullptr);
    // The four inline slots are filled, so the next add cannot simply use a free one and has to go
    // by the layout code.
    ASSERT_EQ(objArrayFillWithNull(&array, 4), 0);
    array.type = 9;
    EXPECT_EQ(objArrayAdd(&array, item(1)), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: array type unexpected");
    // The two getters differ on a broken layout code: objArrayGet2 returns null, while objArrayGet
    // ends the process. The death check runs that call in a child process, so the array here can
    // still be destroyed afterwards.
    EXPECT_EQ(objArrayGet2(&array, 0), nullptr);
    EXPECT_DEATH(objArrayGet(&array, 0), "object array type unexpected");
    objArrayDestroy(&array);
    EXPECT_EQ(array.count, 0u);
}

/* ---- DynamicArray ---- */

using DynamicArrayTest = ContextTest<8, 4096>;

TEST_F(DynamicArrayTest, GrowsByDoublingAndPops)
{
    DynamicArray a;
    ASSERT_EQ(dynamicArrayCreate(ctx, 1, sizeof(CodUint32), &a), 0);
    std::vector<CodInt32> capacities;
    for (CodUint32 v = 0; v < 20; v++) {
        ASSERT_EQ(dynamicArrayPush(&a, &v), 0);
        // Notes a capacity only when it differs from the last. Growth happens at pushes 2, 3, 5, 9
        // and 17, each time the array is full, which gives 1, 2, 4, 8, 16, 32.
        if (capacities.empty() || capacities.back() != a.capacity) {
            capacities.push_back(a.capacity);
        }
    }
    EXPECT_EQ(capacities, (std::vector<CodInt32>{1, 2, 4, 8, 16, 32}));
    // The test compares before it decrements, so the body sees 19 down to 0 and the unsigned
    // counter cannot keep the loop running.
    for (CodUint32 v = 20; v-- > 0;) {
        CodUint32 out = 0;
        ASSERT_TRUE(dynamicArrayPop(&a, &out));
        EXPECT_EQ(out, v);
    }
    CodUint32 untouched = 77;
    // Popping an empty array reports false and must not write to the output.
    EXPECT_FALSE(dynamicArrayPop(&a, &untouched));
    EXPECT_EQ(untouched, 77u);

    // A capacity of 0 still grows: doubling it would leave no room for the element.
    DynamicArray empty;
    ASSERT_EQ(dynamicArrayCreate(ctx, 0, 8, &empty), 0);
    // The eight bytes all differ, so an element copied only in part or to the wrong place would
    // not compare equal.
    CodUint64 big = 0x1122334455667788ull;
    ASSERT_EQ(dynamicArrayPush(&empty, &big), 0);
    EXPECT_EQ(empty.capacity, 1);
    CodUint64 back = 0;
    ASSERT_TRUE(dynamicArrayPop(&empty, &back));
    EXPECT_EQ(back, big);
}

TEST_F(DynamicArrayTest, SizesThatDoNotFitAreRefused)
{
    DynamicArray a;
    // 2^16 x 2^16 bytes passes the 32-bit allocation size: refused, never wrapped.
    EXPECT_EQ(dynamicArrayCreate(ctx, 65536, 65536, &a), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_MEMORY);
    // The size is reported as the full 4294967296, which a 32-bit product would have turned into
    // 0.
    EXPECT_STREQ(codGetLastErrorMsg(), "out of memory to allocate dynamic array of size = 4294967296");
    codCleanError();
    EXPECT_EQ(dynamicArrayCreate(ctx, -1, 8, &a), -1);
    codCleanError();
    // A block larger than the context's blocks is the context's error; the array stays as it was.
    ASSERT_EQ(dynamicArrayCreate(ctx, 256, 8, &a), 0);
    DynamicArray before = a;
    for (CodUint64 v = 0; v < 256; v++) {
        ASSERT_EQ(dynamicArrayPush(&a, &v), 0);
    }
    CodUint64 v = 1;
    EXPECT_EQ(dynamicArrayPush(&a, &v), 0);  // 512 x 8 = 4096: one whole block
    EXPECT_EQ(a.capacity, 512);
    // These 255 pushes follow the 257 before them and fill the 512 slots exactly.
    for (CodUint64 i = 0; i < 255; i++) {
        ASSERT_EQ(dynamicArrayPush(&a, &i), 0);
    }
    before = a;
    // Growing again would need 1024 x 8 = 8192 bytes, twice what a block holds. The elements
    // pointer is compared as well, since the old block must stay in use when the new one is
    // refused.
    EXPECT_EQ(dynamicArrayPush(&a, &v), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MCTX_MEM);
    EXPECT_EQ(a.capacity, before.capacity);
    EXPECT_EQ(a.len, before.len);
    EXPECT_EQ(a.els, before.els);
}

}  // namespace
