// LruKv: creation and its failures, hits and misses, duplicate inserts, eviction when full, a
// cache full of pins, and eight threads inserting, pinning and evicting one cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "collection/oxi_lru_kv.h"
#include "recording_alloc.h"
#include "../error_fixture.h"

namespace {

// Keys are compared by their full 16 bytes, padding after the text included, so two keys match
// only if the unused tail matches too.
struct Key {
    char bytes[16];
};

Key keyOf(unsigned n)
{
    // Zeroing first gives the bytes after the terminator a fixed value; otherwise two keys built
    // from one number could differ. The longest text, "key-" plus ten digits and the terminator,
    // takes 15 of the 16 bytes.
    Key k{};
    snprintf(k.bytes, sizeof(k.bytes), "key-%u", n);
    return k;
}

// Values that remember their key, so that a value served for another key shows at once.
struct Value {
    unsigned key;
    int magic;
};

// Atomic because the release callback runs on whichever thread evicts the item. It outlives a
// single test, so SetUp resets it.
std::atomic<int> gReleased{0};

// Release callback for values made with new: the cache owns such a value once an insert has stored
// it, and this ends its life. The magic check catches a pointer that is not an intact Value.
void releaseValue(CodPointer v)
{
    auto* value = static_cast<Value*>(v);
    EXPECT_EQ(value->magic, 0x5EED);
    value->magic = 0;
    delete value;
    gReleased++;
}

// Release callback for values that live on a test's stack. It never touches the pointer, so
// TearDown can still free the cache after those locals are gone.
void countOnly(CodPointer)
{
    gReleased++;
}

class LruKvTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        gReleased = 0;
        // The allocator carries a pointer to rec, so the cache must be freed while the fixture
        // still exists; TearDown does that.
        allocator = CodMemAllocator{&rec, RecordingAlloc::alloc, RecordingAlloc::free};
    }
    void TearDown() override
    {
        // A test that frees the cache itself must set the pointer to null, or it would be freed a
        // second time here.
        if (cache != nullptr) {
            lruKvFree(cache);
        }
        CleanErrorTest::TearDown();
    }

    LruKv* create(CodUint32 items)
    {
        EXPECT_EQ(lruKvCreate(&allocator, items, sizeof(Key), &cache), 0);
        return cache;
    }

    // Inserts a new key with a fresh value and unpins it; the item id.
    CodUint32 put(unsigned n)
    {
        // Only for keys not yet in the cache: on a duplicate the cache would not take the new
        // Value and nobody would delete it. dup starts true so that the check below proves the
        // insert wrote it.
        Key k = keyOf(n);
        CodUint32 id = KV_INVALID_ID;
        CodBool dup = COD_TRUE;
        EXPECT_TRUE(lruKvInsertAndPin(cache, &k, new Value{n, 0x5EED}, releaseValue, &id, &dup));
        EXPECT_FALSE(dup);
        lruKvUnpin(cache, id);
        return id;
    }

    void stats(CodInt64* hits, CodInt64* misses, CodInt64* evictions)
    {
        lruKvGetStat(cache, hits, misses, evictions);
    }

    RecordingAlloc rec;
    CodMemAllocator allocator{};
    LruKv* cache = nullptr;
};

TEST_F(LruKvTest, CreateBuildsThreeBlocksAndFreesThem)
{
    create(50);
    // Must stop the test on failure, since the next lines index the first three sizes.
    ASSERT_EQ(rec.allocated.size(), 3u);
    EXPECT_EQ(rec.sizes[0], sizeof(LruKv));
    EXPECT_EQ(rec.sizes[1], kvHashSize(50, sizeof(Key)));
    EXPECT_EQ(rec.sizes[2], lruSize(50));
    // The LRU hands this argument to its callbacks, so it has to be the table whose items are
    // being evicted.
    EXPECT_EQ(cache->lru->cb.procArg, cache->kv);
    lruKvFree(cache);
    cache = nullptr;
    EXPECT_EQ(rec.freed.size(), 3u);
    for (void* p : rec.allocated) {
        EXPECT_TRUE(rec.wasFreed(p));
    }
}

TEST_F(LruKvTest, CreateFailuresLeaveNothingAllocated)
{
    // failAt is the number of allocations that succeed first: 0 fails on the first block, 2 on the
    // third after two succeeded. Those earlier blocks must have been given back.
    for (int failAt = 0; failAt < 3; failAt++) {
        RecordingAlloc r;
        r.failAfter = failAt;
        CodMemAllocator a{&r, RecordingAlloc::alloc, RecordingAlloc::free};
        LruKv* c = nullptr;
        EXPECT_EQ(lruKvCreate(&a, 50, sizeof(Key), &c), -1) << failAt;
        EXPECT_EQ(r.allocated.size(), static_cast<size_t>(failAt));
        EXPECT_EQ(r.freed.size(), static_cast<size_t>(failAt));
        codCleanError();
    }
    LruKv* c = nullptr;
    // The counts are compared with each other, not with zero, so blocks taken before the refusal
    // are fine if they are returned.
    EXPECT_EQ(lruKvCreate(&allocator, 0, sizeof(Key), &c), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: a key-value table needs an item");
    EXPECT_EQ(rec.allocated.size(), rec.freed.size());
}

// An arena-like allocator that promises 8-byte alignment and no more: every block sits 8 bytes
// past a 64-byte boundary.
struct EightAlignedAlloc {
    static constexpr size_t kSkew = 8;
    static CodResult alloc(CodPointer, CodUint32 size, CodPointer* out)
    {
        // aligned_alloc wants a size that is a multiple of 64, so the skew is added and the sum
        // rounded up. For size 100, (100 + 8 + 63) / 64 is 2, giving 128 bytes, of which 120
        // follow the skew.
        auto* base = static_cast<char*>(std::aligned_alloc(64, (size + kSkew + 63) / 64 * 64));
        *out = base + kSkew;
        return 0;
    }
    // The skew is taken off again because std::free needs the address that aligned_alloc returned.
    static void free(CodPointer, CodPointer ptr) { std::free(static_cast<char*>(ptr) - kSkew); }
};

TEST_F(LruKvTest, WorksWithBlocksAlignedToEightBytesOnly)
{
    CodMemAllocator a{nullptr, EightAlignedAlloc::alloc, EightAlignedAlloc::free};
    LruKv* c = nullptr;
    ASSERT_EQ(lruKvCreate(&a, 20, sizeof(Key), &c), 0);
    // Confirms that the cache really starts off a 64-byte boundary; without this the test could
    // pass without trying the case.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(c) % 64, EightAlignedAlloc::kSkew);
    Key k = keyOf(1);
    CodUint32 id = KV_INVALID_ID;
    CodBool dup = COD_TRUE;
    ASSERT_TRUE(lruKvInsertAndPin(c, &k, nullptr, nullptr, &id, &dup));
    EXPECT_FALSE(dup);
    CodUint32 found = KV_INVALID_ID;
    ASSERT_TRUE(lruKvSearchAndPin(c, &k, &found));
    EXPECT_EQ(found, id);
    // Two unpins, one for the pin taken by the insert and one for the search.
    lruKvUnpin(c, id);
    lruKvUnpin(c, id);
    CodInt64 h = 0, m = 0, e = 0;
    lruKvGetStat(c, &h, &m, &e);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(e, 0);
    lruKvFree(c);
}

TEST_F(LruKvTest, HitsAndMisses)
{
    create(50);
    CodUint32 id = put(1);
    Key k = keyOf(1);
    CodUint32 found = KV_INVALID_ID;
    ASSERT_TRUE(lruKvSearchAndPin(cache, &k, &found));
    EXPECT_EQ(found, id);
    EXPECT_EQ(static_cast<Value*>(lruKvGetValue(cache, found))->key, 1u);
    EXPECT_FALSE(lruKvCheckValue(cache, found));
    Key absent = keyOf(2);
    // A failed search resets the id and takes no pin. It also leaves the miss count alone: the
    // single miss expected below comes from the insert.
    EXPECT_FALSE(lruKvSearchAndPin(cache, &absent, &found));
    EXPECT_EQ(found, KV_INVALID_ID);
    CodInt64 h = 0, m = 0, e = 0;
    stats(&h, &m, &e);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(e, 0);
    CodUint64 readNum = 0;
    CodUint8 queue = 0;
    CodUint32 ref = 0;
    lruKvGetItemInfo(cache, id, &readNum, &queue, &ref);
    // The insert and the successful search each count as a read. Only the search's pin is left, as
    // put() dropped its own. With 50 items the OLD threshold is 50 * 5 / 100 = 2, so a lone item
    // stays in OLD.
    EXPECT_EQ(readNum, 2u);
    EXPECT_EQ(ref, 1u);
    EXPECT_EQ(queue, LRU_QUEUE_OLD);
    EXPECT_EQ(cache->lru->item[id].recentHits, 1u);
    lruKvUnpin(cache, id);
}

TEST_F(LruKvTest, ReinsertingAKeyIsADuplicateAndNeverReentersTheLru)
{
    create(50);
    Key k = keyOf(7);
    struct Case {
        const char* what;
        CodPointer value;
    };
    int mine = 0;
    CodUint32 id = KV_INVALID_ID;
    CodBool dup = COD_TRUE;
    ASSERT_TRUE(lruKvInsertAndPin(cache, &k, &mine, countOnly, &id, &dup));
    EXPECT_FALSE(dup);
    lruKvUnpin(cache, id);
    // The same value pointer, no value, and another value: each a duplicate of the one item.
    int other = 0;
    for (const Case& c : {Case{"same", &mine}, Case{"null", nullptr}, Case{"other", &other}}) {
        CodUint32 again = KV_INVALID_ID;
        // Starts false, the opposite of the expected result, so an insert that forgot to set it
        // would be noticed.
        CodBool again2 = COD_FALSE;
        ASSERT_TRUE(lruKvInsertAndPin(cache, &k, c.value, countOnly, &again, &again2)) << c.what;
        EXPECT_EQ(again, id) << c.what;
        EXPECT_TRUE(again2) << c.what;
        EXPECT_EQ(lruKvGetValue(cache, id), &mine);
        lruKvUnpin(cache, again);
    }
    EXPECT_EQ(cache->lru->clockEvict.old.count, 1u);
    EXPECT_EQ(cache->lru->clockEvict.old.head, id);
    // Adding the item to the queue a second time would link it to itself, and this next id would
    // then be its own.
    EXPECT_EQ(cache->lru->item[id].lruNext, LRU_INVALID_ID);
    CodInt64 h = 0, m = 0, e = 0;
    stats(&h, &m, &e);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(h, 6);  // each duplicate counts in the search and again in the insert
    // Rejected values are not passed to the release callback; they stay with the caller.
    EXPECT_EQ(gReleased, 0);
}

TEST_F(LruKvTest, GetItemStoresTheFirstValueAndKeepsIt)
{
    create(10);
    Key k = keyOf(3);
    int first = 0;
    int second = 0;
    CodUint32 id = KV_INVALID_ID;
    ASSERT_TRUE(lruKvGetItem(cache, &k, &first, countOnly, &id));
    EXPECT_EQ(lruKvGetValue(cache, id), &first);
    // The test puts the item on the LRU by hand, once, while the first pin is still held.
    lruAdd(cache->lru, id);
    // The key is present: the item is pinned again and keeps its own value; the caller keeps its.
    CodUint32 again = KV_INVALID_ID;
    ASSERT_TRUE(lruKvGetItem(cache, &k, &second, countOnly, &again));
    EXPECT_EQ(again, id);
    EXPECT_EQ(lruKvGetValue(cache, id), &first);
    CodUint64 readNum = 0;
    CodUint8 queue = 0;
    CodUint32 pins = 0;
    lruKvGetItemInfo(cache, id, &readNum, &queue, &pins);
    EXPECT_EQ(pins, 2u);
    lruKvUnpin(cache, id);
    lruKvUnpin(cache, id);
    EXPECT_EQ(gReleased, 0);
}

TEST_F(LruKvTest, AFullCacheEvictsToInsert)
{
    create(10);  // thresholds 0: every item goes straight to COLD
    std::vector<CodUint32> ids;
    for (unsigned n = 0; n < 10; n++) {
        ids.push_back(put(n));
    }
    EXPECT_EQ(cache->kv->freeItemNum, 0u);
    CodUint32 id = put(10);
    // The insert reuses the slot it just emptied, so the new key gets the id that key 0 had.
    EXPECT_EQ(id, ids[0]);  // the oldest COLD item made room
    EXPECT_EQ(gReleased, 1);
    Key first = keyOf(0);
    CodUint32 found = 0;
    EXPECT_FALSE(lruKvSearchAndPin(cache, &first, &found));
    Key newest = keyOf(10);
    ASSERT_TRUE(lruKvSearchAndPin(cache, &newest, &found));
    EXPECT_EQ(static_cast<Value*>(lruKvGetValue(cache, found))->key, 10u);
    lruKvUnpin(cache, found);
    CodInt64 h = 0, m = 0, e = 0;
    stats(&h, &m, &e);
    EXPECT_EQ(e, 1);
    // Eleven inserts of new keys make eleven misses; the failed search for key 0 adds none.
    EXPECT_EQ(m, 11);
    EXPECT_TRUE(lruKvEvict(cache));
    stats(&h, &m, &e);
    EXPECT_EQ(e, 2);
    EXPECT_EQ(cache->kv->freeItemNum, 1u);
}

TEST_F(LruKvTest, ACacheFullOfPinsRefusesANewKey)
{
    create(4);
    std::vector<CodUint32> pinned;
    for (unsigned n = 0; n < 4; n++) {
        Key k = keyOf(n);
        CodUint32 id = 0;
        CodBool dup = COD_FALSE;
        ASSERT_TRUE(lruKvInsertAndPin(cache, &k, nullptr, nullptr, &id, &dup));
        pinned.push_back(id);
    }
    Key k = keyOf(99);
    CodUint32 id = 0;
    CodBool dup = COD_FALSE;
    // With each of the four items pinned there is no victim, so the insert fails. It counts
    // neither a miss nor an eviction.
    EXPECT_FALSE(lruKvInsertAndPin(cache, &k, nullptr, nullptr, &id, &dup));
    CodInt64 h = 0, m = 0, e = 0;
    stats(&h, &m, &e);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(m, 4);
    for (CodUint32 p : pinned) {
        lruKvUnpin(cache, p);
    }
    // The same call succeeds once the pins are gone, because an item can now be evicted for it.
    EXPECT_TRUE(lruKvInsertAndPin(cache, &k, nullptr, nullptr, &id, &dup));
    lruKvUnpin(cache, id);
}

TEST_F(LruKvTest, EightThreadsShareOneCache)
{
    const CodUint32 items = 64;
    // Four times as many keys as items, so inserts keep forcing evictions while other threads hold
    // pins.
    const unsigned keys = 256;
    const int threads = 8;
    const int opsPerThread = 6000;
    create(items);
    std::atomic<long> created{0};
    std::atomic<long> wrong{0};
    std::atomic<long> duplicates{0};
    std::atomic<long> failures{0};
    auto worker = [&](int t) {
        // A fixed seed per thread repeats each thread's choices from run to run; only the
        // interleaving differs.
        std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
        std::vector<std::pair<CodUint32, unsigned>> held;  // at most two pins at a time
        for (int op = 0; op < opsPerThread; op++) {
            unsigned n = rng() % keys;
            Key k = keyOf(n);
            CodUint32 id = KV_INVALID_ID;
            unsigned what = rng() % 10;
            // Of ten draws, 0 to 3 search, 4 to 8 insert and 9 evicts. A failed search or an
            // eviction leaves no pin, so those paths skip the bookkeeping below.
            if (what < 4) {
                if (!lruKvSearchAndPin(cache, &k, &id)) {
                    continue;
                }
            } else if (what < 9) {
                auto* v = new Value{n, 0x5EED};
                CodBool dup = COD_FALSE;
                if (!lruKvInsertAndPin(cache, &k, v, releaseValue, &id, &dup)) {
                    // A failed insert does not take the value, so it must be deleted here.
                    delete v;
                    failures++;
                    continue;
                }
                if (dup) {
                    delete v;  // the cache kept the value already there
                    duplicates++;
                } else {
                    created++;
                }
            } else {
                lruKvEvict(cache);
                continue;
            }
            // While pinned, the item serves this key and no other.
            auto* v = static_cast<Value*>(lruKvGetValue(cache, id));
            if (v == nullptr || v->key != n || v->magic != 0x5EED ||
                memcmp(kvHashGetKey(cache->kv, id), &k, sizeof(k)) != 0) {
                wrong++;
            }
            // Pins are kept in a list, not a set: one item may be pinned twice by a thread and
            // then needs two unpins. The oldest goes first, leaving two held across the next
            // operation.
            held.emplace_back(id, n);
            if (held.size() > 2) {
                lruKvUnpin(cache, held.front().first);
                held.erase(held.begin());
            }
        }
        for (auto& h : held) {
            lruKvUnpin(cache, h.first);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back(worker, t);
    }
    // The joins must come before the checks below, which read the table and queues without a lock,
    // and before the captured locals go out of scope.
    for (auto& th : pool) {
        th.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failures, 0);  // at most 16 pins among 64 items: room can always be made
    EXPECT_EQ(cache->kv->pinnedKeyNum, 0);
    CodInt64 h = 0, m = 0, e = 0;
    stats(&h, &m, &e);
    EXPECT_EQ(m, created.load());
    // Each stored value carries releaseValue, so before the cache is freed the releases and the
    // evictions must agree.
    EXPECT_EQ(e, gReleased.load());
    // Every item is either free or linked under its own key, each key once.
    CodUint32 linked = 0;
    std::vector<int> seen(keys, 0);
    // Walks each bucket's chain through hashNext. Counting by the value's own key shows a key
    // linked twice, which a plain total would hide.
    for (CodUint32 b = 0; b < cache->kv->hashTableSize; b++) {
        for (CodUint32 id = cache->kv->hashTable[b].hashFirst; id != KV_INVALID_ID;
             id = cache->kv->kvItem[id].hashNext) {
            auto* v = static_cast<Value*>(lruKvGetValue(cache, id));
            ASSERT_NE(v, nullptr);
            seen[v->key]++;
            linked++;
        }
    }
    EXPECT_EQ(linked + cache->kv->freeItemNum, items);
    for (unsigned n = 0; n < keys; n++) {
        EXPECT_LE(seen[n], 1) << n;
    }
    // Nothing is lost or released twice: with 1000 values created and 940 released, 60 must still
    // be linked, leaving 4 of the 64 items free.
    EXPECT_EQ(static_cast<long>(linked) + gReleased.load(), created.load());
    const SimpleClockEvict& ce = cache->lru->clockEvict;
    // An item linked in the table but on no queue could never be evicted, so the three queue
    // counts must add up to the linked items.
    EXPECT_EQ(ce.old.count + ce.cold.count + ce.hot.count, linked);
    lruKvFree(cache);
    cache = nullptr;
    EXPECT_EQ(gReleased.load(), created.load());  // freeing the cache released the rest
    (void)duplicates;
}

}  // namespace
