// KvHashTable: the one-block layout and its size, the free list, pins, insert-or-pin-existing,
// invalidation and freeing, and two threads racing on one key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "algorithm/oxi_hashfunc.h"
#include "collection/oxi_kv.h"
#include "recording_alloc.h"
#include "../error_fixture.h"

namespace {

// The table is created with sizeof(Key) as its key size, so all 16 bytes count when keys are
// hashed or compared, including those after the text.
struct Key {
    char bytes[16];
};

Key keyOf(unsigned n)
{
    // Zeroing first is needed: snprintf writes just the text and its terminator, and stray bytes
    // behind them would make two keys with the same number differ. The longest text,
    // "key-4294967295", takes 15 bytes with its terminator, so it fits.
    Key k{};
    snprintf(k.bytes, sizeof(k.bytes), "key-%u", n);
    return k;
}

// The release callback receives the value pointer and no context, so the count lives outside the
// fixture and SetUp has to reset it.
std::atomic<int> gReleases{0};

void countRelease(CodPointer)
{
    gReleases++;
}

class KvHashTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        gReleases = 0;
        allocator = CodMemAllocator{&rec, RecordingAlloc::alloc, RecordingAlloc::free};
    }
    void TearDown() override
    {
        // A test that destroys the table itself must set the pointer to null, or it would be
        // destroyed a second time here.
        if (table != nullptr) {
            kvHashDestroy(table);
        }
        CleanErrorTest::TearDown();
    }

    KvHashTable* create(CodUint32 items, CodUint32 keySize = sizeof(Key))
    {
        // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(kvHashCreate(&allocator, items, keySize, &table), 0);
        return table;
    }

    // Allocates and links a key, returning the id it ends up pinned on.
    CodUint32 insert(unsigned n, CodPointer value = nullptr, KvHashReleaseProc proc = countRelease)
    {
        Key k = keyOf(n);
        CodUint32 id = KV_INVALID_ID;
        EXPECT_TRUE(kvHashAlloc(table, &k, &id));
        // For a key already linked this returns the earlier item, and the id allocated above is
        // lost to the caller. Tests with duplicate keys call kvHashAlloc themselves so that they
        // can free the losing item.
        return kvHashInsertAndPin(table, id, value, proc);
    }

    CodUint32 pins(CodUint32 id)
    {
        CodUint64 hisRef = 0;
        CodUint32 ref = 0;
        kvHashGetStat(table, id, &hisRef, &ref);
        return ref;
    }

    RecordingAlloc rec;
    CodMemAllocator allocator{};
    KvHashTable* table = nullptr;
};

TEST_F(KvHashTest, BlockSizes)
{
    struct Case {
        CodUint32 items;
        CodUint32 keySize;
        CodUint32 bytes;
    };
    // The size is an 80-byte header, 8 bytes a bucket, 128 an item, then the keys. Ten items with
    // 16-byte keys get 32 buckets: 80 + 256 + 1280 + 160 = 1776. Three items get 8 buckets, one
    // gets 2, and zero items still get one bucket, hence 88. A size past 32 bits gives 0 instead
    // of wrapping: 0x2000000 items of 128 bytes already reach 2^32, as do 4 keys of 0x40000000
    // bytes.
    for (const Case& c : {Case{10, 16, 1776}, Case{0, 16, 88}, Case{0, 0, 88}, Case{1, 1, 1 + 8 * (2 + 16 + 10)},
                          Case{3, 4, 12 + 8 * (8 + 48 + 10)}, Case{0x2000000, 16, 0}, Case{4, 0x40000000, 0},
                          Case{0xFFFFFFFFu, 1, 0}}) {
        EXPECT_EQ(kvHashSize(c.items, c.keySize), c.bytes) << c.items << " " << c.keySize;
    }
}

TEST_F(KvHashTest, CreateLaysOutOneBlock)
{
    create(10);
    ASSERT_EQ(rec.allocated.size(), 1u);
    EXPECT_EQ(rec.sizes[0], 1776u);
    auto* block = static_cast<CodUint8*>(rec.allocated[0]);
    EXPECT_EQ(reinterpret_cast<CodUint8*>(table), block);
    EXPECT_EQ(table->hashTableSize, 32u);
    // Buckets start at 80, items at 80 + 256 = 336 and keys at 336 + 1280 = 1616; the 160 key
    // bytes then end at 1776, the size allocated.
    EXPECT_EQ(reinterpret_cast<CodUint8*>(table->hashTable), block + 80);
    EXPECT_EQ(reinterpret_cast<CodUint8*>(table->kvItem), block + 80 + 32 * 8);
    EXPECT_EQ(table->key, block + 80 + 32 * 8 + 10 * 128);
    EXPECT_EQ(table->freeItemId, 0u);
    EXPECT_EQ(table->freeItemNum, 10u);
    for (CodUint32 b = 0; b < 32; b++) {
        EXPECT_EQ(table->hashTable[b].hashFirst, KV_INVALID_ID);
        EXPECT_EQ(table->hashTable[b].spinLock, 0u);
    }
    // A free item is in no bucket chain, so hashNext doubles as the free-list link: 0 leads to 1
    // and so on up to 9, which ends the list.
    for (CodUint32 i = 0; i < 10; i++) {
        EXPECT_EQ(table->kvItem[i].itemId, i);
        EXPECT_EQ(table->kvItem[i].hashNext, i + 1 < 10 ? i + 1 : KV_INVALID_ID);
    }
    EXPECT_EQ(table->pinnedKeyNum, 0);
}

TEST_F(KvHashTest, CreateRefusesWithoutAllocating)
{
    KvHashTable* t = nullptr;
    EXPECT_EQ(kvHashCreate(&allocator, 0x2000000, 16, &t), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: a key-value table must fit in 4294967295 bytes");
    EXPECT_EQ(kvHashCreate(&allocator, 0, 16, &t), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: a key-value table needs an item");
    EXPECT_TRUE(rec.allocated.empty());
    // Makes the next allocation fail. The parameters are valid this time, so creation gets as far
    // as the allocator and must still leave t null.
    rec.failAfter = 0;
    EXPECT_EQ(kvHashCreate(&allocator, 4, 16, &t), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MEMORY);
    EXPECT_EQ(t, nullptr);
}

TEST_F(KvHashTest, TheFreeListRunsOut)
{
    create(3);
    for (unsigned n = 0; n < 3; n++) {
        Key k = keyOf(n);
        CodUint32 id = KV_INVALID_ID;
        ASSERT_TRUE(kvHashAlloc(table, &k, &id));
        EXPECT_EQ(id, n);  // in id order
        EXPECT_EQ(memcmp(kvHashGetKey(table, id), &k, sizeof(k)), 0);
        // The hash is stored at allocation, before the item is linked, and covers the whole key
        // with its padding.
        EXPECT_EQ(table->kvItem[id].hash, codMurmurHash(&k, sizeof(k), 16777619u));
    }
    Key k = keyOf(9);
    CodUint32 id = 5;
    // None of the three items was ever linked, yet the table is full: allocation alone uses up the
    // free list.
    EXPECT_FALSE(kvHashAlloc(table, &k, &id));
    EXPECT_EQ(table->freeItemNum, 0u);
    EXPECT_EQ(table->freeItemId, KV_INVALID_ID);
}

TEST_F(KvHashTest, AllocatedItemsAreNotFindableUntilLinked)
{
    create(4);
    Key k = keyOf(1);
    CodUint32 id = KV_INVALID_ID;
    ASSERT_TRUE(kvHashAlloc(table, &k, &id));
    // 0 is a valid id, so starting from it shows that a miss writes KV_INVALID_ID to the output.
    CodUint32 found = 0;
    EXPECT_FALSE(kvHashSearchAndPin(table, &k, &found));
    EXPECT_EQ(found, KV_INVALID_ID);
    int value = 7;
    EXPECT_EQ(kvHashInsertAndPin(table, id, &value, countRelease), id);
    ASSERT_TRUE(kvHashSearchAndPin(table, &k, &found));
    EXPECT_EQ(found, id);
    EXPECT_EQ(kvHashGetValue(table, id), &value);
    EXPECT_FALSE(kvHashCheckValue(table, id));
    CodUint64 hisRef = 0;
    CodUint32 ref = 0;
    kvHashGetStat(table, id, &hisRef, &ref);
    // One pin comes from the insert, one from the search. hisRef counts pins ever taken, so the
    // unpins below leave it at 2, while pinnedKeyNum counts pinned items, not pins, and is 1.
    EXPECT_EQ(ref, 2u);
    EXPECT_EQ(hisRef, 2u);
    EXPECT_EQ(table->pinnedKeyNum, 1);
    kvHashUnpin(table, id);
    kvHashUnpin(table, id);
    kvHashUnpin(table, id);  // one unpin too many changes nothing
    kvHashGetStat(table, id, &hisRef, &ref);
    EXPECT_EQ(ref, 0u);
    EXPECT_EQ(hisRef, 2u);
    EXPECT_EQ(table->pinnedKeyNum, 0);
}

TEST_F(KvHashTest, InsertingAPresentKeyPinsTheFirstItem)
{
    create(4);
    int first = 1;
    int second = 2;
    CodUint32 a = insert(1, &first);
    Key k = keyOf(1);
    CodUint32 own = KV_INVALID_ID;
    ASSERT_TRUE(kvHashAlloc(table, &k, &own));
    ASSERT_NE(own, a);
    // The key is already linked under a, so the insert pins and returns a. The item in own stays
    // unlinked, and the caller has to free it.
    EXPECT_EQ(kvHashInsertAndPin(table, own, &second, countRelease), a);
    EXPECT_EQ(pins(a), 2u);
    EXPECT_EQ(kvHashGetValue(table, a), &first);
    EXPECT_TRUE(kvHashCheckValue(table, own));  // the loser never took the value
    kvHashFree(table, own);
    EXPECT_EQ(gReleases, 0);
    // Freed items go to the front of the free list: own is 1 here and now comes before 2, which
    // was next.
    EXPECT_EQ(table->freeItemId, own);
}

TEST_F(KvHashTest, InvalidationWaitsForTheLastUnpin)
{
    create(4);
    int value = 3;
    CodUint32 id = insert(2, &value);
    // The pin from the insert is still held, so the item stays linked and findable. The search
    // below adds a second pin, hence two unpins before invalidation succeeds.
    EXPECT_FALSE(kvHashTryInvalid(table, id));
    Key k = keyOf(2);
    CodUint32 found = KV_INVALID_ID;
    EXPECT_TRUE(kvHashSearchAndPin(table, &k, &found));
    kvHashUnpin(table, found);
    kvHashUnpin(table, id);
    EXPECT_TRUE(kvHashTryInvalid(table, id));
    EXPECT_FALSE(kvHashTryInvalid(table, id));  // no longer linked
    EXPECT_FALSE(kvHashSearchAndPin(table, &k, &found));
}

TEST_F(KvHashTest, InvalidationUnlinksFromAnyPlaceInTheChain)
{
    // Keys picked to share one bucket, so that they form one chain.
    create(8);
    std::vector<CodUint32> ids;
    std::vector<unsigned> keys;
    CodUint32 bucket = KV_INVALID_ID;
    // Key 0 fixes the bucket, then higher numbers are tried until four keys fall into it. The mask
    // picks a bucket because the bucket count is a power of two.
    for (unsigned n = 0; keys.size() < 4; n++) {
        Key k = keyOf(n);
        CodUint32 b = codMurmurHash(&k, sizeof(k), 16777619u) & (table->hashTableSize - 1);
        if (bucket == KV_INVALID_ID) {
            bucket = b;
        }
        if (b == bucket) {
            keys.push_back(n);
        }
    }
    for (unsigned n : keys) {
        ids.push_back(insert(n));
        kvHashUnpin(table, ids.back());
    }
    // Chain: newest first. Take the middle, then the head, then the tail.
    for (size_t i : {size_t{1}, size_t{3}, size_t{0}}) {
        // By index in ids the chain starts as 3, 2, 1, 0. Taking 1 leaves 3, 2, 0; taking 3 leaves
        // 2, 0; taking 0 leaves 2, which the last search must still reach.
        EXPECT_TRUE(kvHashTryInvalid(table, ids[i]));
        Key k = keyOf(keys[i]);
        CodUint32 found = 0;
        EXPECT_FALSE(kvHashSearchAndPin(table, &k, &found));
    }
    Key k = keyOf(keys[2]);
    CodUint32 found = 0;
    EXPECT_TRUE(kvHashSearchAndPin(table, &k, &found));
    EXPECT_EQ(found, ids[2]);
}

TEST_F(KvHashTest, FreeReleasesTheValueOnceAndRecyclesTheItem)
{
    create(4);
    int value = 5;
    CodUint32 id = insert(3, &value);
    kvHashUnpin(table, id);
    // The item has to leave its bucket chain before it is freed, because hashNext then becomes its
    // free-list link.
    ASSERT_TRUE(kvHashTryInvalid(table, id));
    kvHashFree(table, id);
    EXPECT_EQ(gReleases, 1);
    EXPECT_TRUE(kvHashCheckValue(table, id));
    std::vector<char> zeros(sizeof(Key), 0);
    EXPECT_EQ(memcmp(kvHashGetKey(table, id), zeros.data(), zeros.size()), 0);
    CodUint64 hisRef = 9;
    CodUint32 ref = 9;
    kvHashGetStat(table, id, &hisRef, &ref);
    EXPECT_EQ(hisRef, 0u);
    EXPECT_EQ(table->freeItemId, id);
    EXPECT_EQ(table->freeItemNum, 4u);
    Key k = keyOf(4);
    CodUint32 again = KV_INVALID_ID;
    ASSERT_TRUE(kvHashAlloc(table, &k, &again));
    EXPECT_EQ(again, id);
}

TEST_F(KvHashTest, DestroyReleasesEveryValue)
{
    create(8);
    int values[5];
    for (unsigned n = 0; n < 5; n++) {
        insert(n, &values[n]);
    }
    insert(7, nullptr);  // no value: nothing to release
    // The six items are still pinned, and destroy releases their values all the same.
    kvHashDestroy(table);
    table = nullptr;
    EXPECT_EQ(gReleases, 5);
    ASSERT_EQ(rec.freed.size(), 1u);
    EXPECT_EQ(rec.freed[0], rec.allocated[0]);
}

TEST_F(KvHashTest, CompareKeys)
{
    create(2);
    Key k = keyOf(5);  // "key-5"
    CodUint32 id = insert(5);
    Key lower = keyOf(4);
    Key higher = keyOf(6);
    EXPECT_EQ(kvHashCmpKey(table, &table->kvItem[id], &k), 0);
    // The result is the item's key against the argument: "key-5" is above "key-4" and below
    // "key-6".
    EXPECT_EQ(kvHashCmpKey(table, &table->kvItem[id], &lower), 1);
    EXPECT_EQ(kvHashCmpKey(table, &table->kvItem[id], &higher), -1);
    kvHashSetValue(table, id, &k);
    EXPECT_EQ(kvHashGetValue(table, id), &k);
    // k ends with the test body, before TearDown destroys the table, so the item must not keep a
    // pointer to it.
    kvHashSetValue(table, id, nullptr);
}

TEST_F(KvHashTest, TwoThreadsInsertingOneKeyShareOneItem)
{
    create(4);
    for (int round = 0; round < 100; round++) {
        Key k = keyOf(static_cast<unsigned>(round));
        CodUint32 got[2] = {KV_INVALID_ID, KV_INVALID_ID};
        CodUint32 own[2] = {KV_INVALID_ID, KV_INVALID_ID};
        std::atomic<int> ready{0};
        auto racer = [&](int t) {
            ASSERT_TRUE(kvHashAlloc(table, &k, &own[t]));
            ready++;
            // Holds each thread until both have allocated, so that the two inserts start close
            // together and can overlap.
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
            got[t] = kvHashInsertAndPin(table, own[t], nullptr, nullptr);
        };
        std::thread a(racer, 0);
        std::thread b(racer, 1);
        a.join();
        b.join();
        ASSERT_EQ(got[0], got[1]) << round;
        EXPECT_EQ(pins(got[0]), 2u);
        // One allocated item was linked and pinned by both threads; the other was never linked and
        // can be freed at once.
        CodUint32 loser = own[0] == got[0] ? own[1] : own[0];
        kvHashFree(table, loser);
        kvHashUnpin(table, got[0]);
        kvHashUnpin(table, got[0]);
        ASSERT_TRUE(kvHashTryInvalid(table, got[0]));
        kvHashFree(table, got[0]);
        // Both items must come back in each round: losing two of the 4 would leave none for the
        // third round.
        ASSERT_EQ(table->freeItemNum, 4u);
    }
    EXPECT_EQ(table->pinnedKeyNum, 0);
}

}  // namespace
