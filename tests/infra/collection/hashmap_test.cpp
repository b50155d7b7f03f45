// CodHashMap: sizes, growth points, incremental rehash, iteration while deleting, release.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "collection/oxi_hashmap.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"

namespace {

CodInt32 neverEqual(const CodHashPointer*, const CodHashPointer*)
{
    return 1;  // integer keys: equality comes from the integer values alone
}

// Makes bucket choice predictable: the bucket is the key masked by the table size, so with 32
// buckets keys 1 and 33 share bucket 1.
CodUint64 identityHash(const CodHashPointer* key)
{
    return key->intValue;
}

// Keys that all land in one bucket, to build long chains.
CodUint64 constantHash(const CodHashPointer*)
{
    // 7 is below both 8 and 16, so the keys stay in bucket 7 after the table doubles.
    return 7;
}

CodUint64 constantHash20(const CodHashPointer*)
{
    // 20 masked by 31 or by 63 is still 20, so the chain keeps its bucket number when 32 buckets
    // become 64.
    return 20;
}

CodInt32 compareStrings(const CodHashPointer* a, const CodHashPointer* b)
{
    return strcmp(static_cast<const char*>(a->ptrValue), static_cast<const char*>(b->ptrValue));
}

// Hashes the text, not the pointer, so two copies of one string land in the same bucket and
// compareStrings can then match them.
CodUint64 stringHash(const CodHashPointer* key)
{
    CodUint64 h = 1469598103934665603ull;
    for (const char* p = static_cast<const char*>(key->ptrValue); *p != '\0'; p++) {
        // The cast keeps bytes above 0x7F from being sign-extended into the upper bits. The
        // unsigned product simply wraps.
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    }
    return h;
}

// Entries the tests own themselves: the free callback leaves them alone and frees the rest
// (the bucket arrays).
std::set<const void*> gTestEntries;

// Entries from the fixture belong to unique_ptrs, so freeing them here as well would be a double
// free. Anything not registered is taken to come from the system allocator.
void freeUnlessTestEntry(void* ptr, CodPointer)
{
    if (gTestEntries.count(ptr) == 0) {
        codSysFree(ptr);
    }
}

// Integer keys by default; the set's table operations are filled in by codHMapInit.
HmapInitCallbackSet callbacks(CodHashCalc hash, CodHashFree freeFn, CodHashAlloc allocFn = hashMapMalloc)
{
    // Zeroing leaves the key and value free callbacks null, which suits integer keys and values
    // that own no memory.
    HmapInitCallbackSet cb{};
    cb.keyCompare = neverEqual;
    cb.hashCalc = hash;
    cb.hashAlloc = allocFn;
    cb.hashFree = freeFn;
    return cb;
}

// The fixture owns the entries and the map only links them. An entry must therefore stay alive and
// registered in gTestEntries until the map has been released, which fixes the order in TearDown.
class HashMapTest : public ::testing::Test {
protected:
    void SetUp() override { codCleanError(); }
    void TearDown() override
    {
        // Tests that build their own map leave this one without an init, and its fields are then
        // indeterminate and must not reach a release.
        if (initialised) {
            codHMapRelease(&map);
        }
        for (const auto& e : entries) {
            // Unregistering comes after the release, which still consults the set. A stale address
            // left behind could later match an unrelated allocation and stop it from being freed.
            gTestEntries.erase(e.get());
        }
        codCleanError();
    }

    void init(CodUint32 size, CodHashCalc hash = identityHash)
    {
        // This set dies when the function returns while the map goes on using the callbacks, so
        // the map has to hold its own copies.
        HmapInitCallbackSet cb = callbacks(hash, freeUnlessTestEntry);
        memset(&map, 0, sizeof(map));
        // A failed assertion leaves only this helper, not the calling test. The flag then stays
        // false and TearDown skips the release.
        ASSERT_EQ(codHMapInit(&map, &cb, size), 0);
        initialised = true;
    }

    // The entry is registered before the map can see it. Holding it by unique_ptr keeps its
    // address fixed when the vector reallocates, and it lives until the test ends even if the map
    // refuses or deletes it.
    CodHashEntry* entry(CodUint64 key)
    {
        entries.push_back(std::make_unique<CodHashEntry>());
        CodHashEntry* e = entries.back().get();
        gTestEntries.insert(e);
        e->key.intValue = key;
        e->value.intValue = key * 10;
        return e;
    }

    // Sets only the integer value, so it suits maps with integer keys; string keys need their own
    // probe.
    CodHashEntry* find(CodUint64 key)
    {
        CodHashPointer k;
        k.intValue = key;
        return codHMapFind(&map, &k);
    }

    CodHashMap map;
    bool initialised = false;
    std::vector<std::unique_ptr<CodHashEntry>> entries;
};

TEST_F(HashMapTest, InitialSizes)
{
    struct Case {
        CodUint32 given;
        CodUint32 buckets;
    };
    // Sizes round up to a power of two, so 33 becomes 64. Zero becomes one bucket, and 3000000 is
    // held at 1048576, which is 2^20.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{32, 32}, Case{33, 64}, Case{3000000, 1048576}}) {
        HmapInitCallbackSet cb = callbacks(identityHash, hashMapFree);
        CodHashMap m{};
        ASSERT_EQ(codHMapInit(&m, &cb, c.given), 0);
        EXPECT_EQ(m.hashTable[0].size, c.buckets) << c.given;
        // The mask replaces a modulo, which works only because the size is a power of two: 64
        // buckets give 63, all low bits set.
        EXPECT_EQ(m.hashTable[0].sizeMask, c.buckets - 1);
        EXPECT_EQ(m.rehashIdx, -1);
        EXPECT_EQ(m.tableType, HMAP_TYPE_NORMAL);
        EXPECT_NE(cb.get, nullptr);  // the built-in table operations went into the caller's set
        codHMapRelease(&m);
    }
}

TEST_F(HashMapTest, GrowthPointsAndTheCap)
{
    init(32);
    std::vector<std::pair<CodUint32, CodUint32>> growths;  // (add number, new size)
    for (CodUint32 n = 1; n <= 21000; n++) {
        CodInt32 before = map.rehashIdx;
        ASSERT_EQ(codHMapAdd(&map, entry(n)), 0) << n;
        // A rehash index going from negative to non-negative marks the add that started a growth.
        // During the rehash the new array is table 1, so its size is read there.
        if (before < 0 && map.rehashIdx >= 0) {
            growths.emplace_back(n, map.hashTable[1].size);
        }
    }
    // Growth starts when an add finds 1.5 entries per bucket: 48 on 32 buckets, so at add 49. Each
    // new size is four times the old, and 32768 buckets would next grow at add 49153, past this
    // loop.
    const std::vector<std::pair<CodUint32, CodUint32>> expect = {
        {49, 128}, {193, 512}, {769, 2048}, {3073, 8192}, {12289, 32768}};
    EXPECT_EQ(growths, expect);
    EXPECT_EQ(map.rehashIdx, -1);  // every rehash has long finished
    // When a rehash finishes, the new array takes the place of table 0, which is why the final
    // size is read there.
    EXPECT_EQ(map.hashTable[0].size, 32768u);
    EXPECT_EQ(map.hashTable[0].used, 21000u);
    for (CodUint32 n = 1; n <= 21000; n++) {
        ASSERT_NE(find(n), nullptr) << n;
    }
}

TEST_F(HashMapTest, DuplicateKeysAreRefused)
{
    init(32);
    ASSERT_EQ(codHMapAdd(&map, entry(5)), 0);
    CodHashEntry* dup = entry(5);
    dup->value.intValue = 999;
    EXPECT_EQ(codHMapAdd(&map, dup), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_DUPLICATE_OBJECT);
    EXPECT_STREQ(codGetLastErrorMsg(), "duplicate object found");
    // Still 5 x 10 and not 999: the refused entry neither replaced the first nor changed its
    // value.
    EXPECT_EQ(find(5)->value.intValue, 50u);
    EXPECT_EQ(map.hashTable[0].used, 1u);
}

TEST_F(HashMapTest, EqualIntegerValuesAreOneKey)
{
    // keyCompare calls every pair different; equal integer values still make one key.
    init(8);
    ASSERT_EQ(codHMapAdd(&map, entry(42)), 0);
    EXPECT_EQ(codHMapAdd(&map, entry(42)), -1);
}

TEST_F(HashMapTest, StringKeysThroughKeyCompare)
{
    HmapInitCallbackSet cb{};
    cb.keyCompare = compareStrings;
    cb.hashCalc = stringHash;
    cb.hashAlloc = hashMapMalloc;
    cb.hashFree = hashMapFree;
    // With these two set, the map owns the key and value strings. They and the entries must be
    // separate system allocations, since release hands each to hashMapFree.
    cb.keyFree = hashMapFree;
    cb.valueFree = hashMapFree;
    CodHashMap m{};
    ASSERT_EQ(codHMapInit(&m, &cb, 32), 0);
    // Makes a fresh copy on each call, with one byte more for the terminator. Sharing a single "v"
    // between the three entries would free it three times.
    auto dupString = [](const char* s) {
        CodPointer p = nullptr;
        codSysAlloc(strlen(s) + 1, &p);
        strcpy(static_cast<char*>(p), s);
        return p;
    };
    for (const char* name : {"alpha", "beta", "gamma"}) {
        CodPointer mem = nullptr;
        ASSERT_EQ(codSysAlloc(sizeof(CodHashEntry), &mem), 0);
        auto* e = static_cast<CodHashEntry*>(mem);
        e->key.ptrValue = dupString(name);
        e->value.ptrValue = dupString("v");
        ASSERT_EQ(codHMapAdd(&m, e), 0);
    }
    char probe[] = "beta";  // another pointer with the same text
    CodHashPointer key;
    key.ptrValue = probe;
    ASSERT_NE(codHMapFind(&m, &key), nullptr);
    // Release frees entries, keys and values through the callbacks (the leak checker watches).
    codHMapRelease(&m);
    // Release drops the arrays and the callbacks together, so the map cannot be used again without
    // a new init.
    EXPECT_EQ(m.hashTable[0].table, nullptr);
    EXPECT_EQ(m.keyCompare, nullptr);
    EXPECT_EQ(m.hashCalc, nullptr);
}

TEST_F(HashMapTest, FindAndIterateDuringARehash)
{
    init(32);
    // Add 49 starts the growth and takes a first step, which leaves entries in both tables for the
    // lookups and the iteration below.
    for (CodUint32 n = 1; n <= 49; n++) {
        ASSERT_EQ(codHMapAdd(&map, entry(n)), 0);
    }
    ASSERT_GE(map.rehashIdx, 0);
    EXPECT_GT(map.hashTable[0].used, 0u);
    EXPECT_GT(map.hashTable[1].used, 0u);
    for (CodUint32 n = 1; n <= 49; n++) {
        ASSERT_NE(find(n), nullptr) << n;
    }
    EXPECT_EQ(find(50), nullptr);
    // A multiset keeps repeats. Its size of 49 together with 49 distinct keys shows that no entry
    // was missed or returned twice.
    std::multiset<CodUint64> seen;
    CodHashMapIterator iter;
    codHMapInitIterator(&map, &iter);
    for (CodHashEntry* e = codHMapGetNext(&iter); e != nullptr; e = codHMapGetNext(&iter)) {
        seen.insert(e->key.intValue);
    }
    EXPECT_EQ(codHMapGetNext(&iter), nullptr);  // stays at the end
    EXPECT_EQ(seen.size(), 49u);
    EXPECT_EQ(std::set<CodUint64>(seen.begin(), seen.end()).size(), 49u);
}

TEST_F(HashMapTest, DeletingWhatTheIteratorReturnedDuringARehash)
{
    init(32);
    for (CodUint32 n = 1; n <= 60; n++) {
        ASSERT_EQ(codHMapAdd(&map, entry(n)), 0);
    }
    ASSERT_GE(map.rehashIdx, 0);  // mid-rehash: deletes would move buckets between the tables
    CodInt32 rehashAt = map.rehashIdx;
    std::multiset<CodUint64> seen;
    CodHashMapIterator iter;
    codHMapInitIterator(&map, &iter);
    for (CodHashEntry* e = codHMapGetNext(&iter); e != nullptr; e = codHMapGetNext(&iter)) {
        seen.insert(e->key.intValue);
        if (e->key.intValue % 2 == 0) {
            // The key passed in lies inside the entry being removed. That works because delete
            // only unlinks the entry and returns it; the fixture still owns the memory.
            ASSERT_EQ(codHMapDelete(&map, &e->key), e);
        }
        EXPECT_EQ(map.rehashIdx, rehashAt);  // paused while the iteration is open
    }
    EXPECT_EQ(seen.size(), 60u);
    EXPECT_EQ(std::set<CodUint64>(seen.begin(), seen.end()).size(), 60u);
    // Running to the null result closes the iteration by itself, so no explicit end call is needed
    // here.
    EXPECT_EQ(map.iterators, 0u);
    for (CodUint32 n = 1; n <= 60; n++) {
        EXPECT_EQ(find(n) != nullptr, n % 2 == 1) << n;
    }
    // With the iteration over, the next delete steps the rehash again.
    CodHashPointer k;
    k.intValue = 1;
    ASSERT_NE(codHMapDelete(&map, &k), nullptr);
    EXPECT_NE(map.rehashIdx, rehashAt);
}

TEST_F(HashMapTest, AnEndedIteratorLetsTheRehashGoOn)
{
    init(32);
    for (CodUint32 n = 1; n <= 49; n++) {
        ASSERT_EQ(codHMapAdd(&map, entry(n)), 0);
    }
    CodHashMapIterator iter;
    codHMapInitIterator(&map, &iter);
    ASSERT_NE(codHMapGetNext(&iter), nullptr);
    CodInt32 at = map.rehashIdx;
    // An add still succeeds while an iteration is open; only the moving of buckets waits.
    ASSERT_EQ(codHMapAdd(&map, entry(100)), 0);
    EXPECT_EQ(map.rehashIdx, at);
    // A loop left early has to end its iterator. Otherwise the map goes on counting it as open and
    // the rehash stays paused.
    codHMapEndIterator(&iter);
    codHMapEndIterator(&iter);  // twice: no effect
    EXPECT_EQ(map.iterators, 0u);
    EXPECT_EQ(codHMapGetNext(&iter), nullptr);
    ASSERT_EQ(codHMapAdd(&map, entry(101)), 0);
    EXPECT_NE(map.rehashIdx, at);
}

TEST_F(HashMapTest, ExpandRules)
{
    init(32);
    for (CodUint32 n = 1; n <= 20; n++) {
        ASSERT_EQ(codHMapAdd(&map, entry(n)), 0);
    }
    EXPECT_EQ(codHMapExpand(&map, 32), 0);  // the current size: nothing changes
    EXPECT_EQ(map.rehashIdx, -1);
    // The map holds 20 entries, and a size below the entry count is refused before any rounding up
    // to 32 could make it fit.
    EXPECT_EQ(codHMapExpand(&map, 19), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_PARAMETER);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "invalid parameter, reason: input size is not enough to hold the entries in the hash map");
    codCleanError();
    // 100 rounds up to 128. Expanding only sets up the second table, with the index at bucket 0;
    // later operations move the entries.
    ASSERT_EQ(codHMapExpand(&map, 100), 0);
    EXPECT_EQ(map.hashTable[1].size, 128u);
    EXPECT_EQ(map.rehashIdx, 0);
    // Only one rehash can run at a time, since the map has just two tables, so a second expand is
    // refused while the first is unfinished.
    EXPECT_EQ(codHMapExpand(&map, 500), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_NOT_IMPLEMENTED);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"the last expand operation\" has not been implemented yet");
}

TEST_F(HashMapTest, RehashStepSkipsAtMostTenEmptyBuckets)
{
    // All keys in bucket 7 of 8 (and of 16): a step has to walk empty buckets 0 to 6 first.
    init(8, constantHash);
    // Eight entries on 8 buckets stay below the growth point of 12, so the expand call below is
    // what starts the rehash.
    for (CodUint32 n = 1; n <= 8; n++) {
        ASSERT_EQ(codHMapAdd(&map, entry(n)), 0);
    }
    ASSERT_EQ(codHMapExpand(&map, 16), 0);
    ASSERT_EQ(codHMapAdd(&map, entry(100)), 0);  // one step: 7 empty buckets, then bucket 7 moves
    EXPECT_EQ(map.rehashIdx, -1);                 // table 0 emptied: the rehash finished
    EXPECT_EQ(map.hashTable[0].size, 16u);
    EXPECT_EQ(map.hashTable[0].used, 9u);

    // Bucket 20 of 32: buckets 0 to 19 are empty, and a step gives up after ten of them.
    HmapInitCallbackSet cb = callbacks(constantHash20, freeUnlessTestEntry);
    CodHashMap wide{};
    ASSERT_EQ(codHMapInit(&wide, &cb, 32), 0);
    for (CodUint32 n = 1; n <= 3; n++) {
        ASSERT_EQ(codHMapAdd(&wide, entry(n)), 0);
    }
    ASSERT_EQ(codHMapExpand(&wide, 64), 0);
    ASSERT_EQ(codHMapAdd(&wide, entry(99)), 0);
    EXPECT_EQ(wide.rehashIdx, 10);  // ten empty buckets seen, nothing moved
    // Four entries were added but table 0 still counts three: during a rehash a new entry goes
    // straight into table 1.
    EXPECT_EQ(wide.hashTable[0].used, 3u);
    codHMapRelease(&wide);
}

TEST_F(HashMapTest, DeleteAbsentAndEmpty)
{
    init(32);
    CodHashPointer k;
    k.intValue = 3;
    EXPECT_EQ(codHMapDelete(&map, &k), nullptr);
    ASSERT_EQ(codHMapAdd(&map, entry(3)), 0);
    k.intValue = 4;
    EXPECT_EQ(codHMapDelete(&map, &k), nullptr);
    k.intValue = 3;
    // Delete hands the entry back to the caller and does not free it, so its value can still be
    // read.
    CodHashEntry* e = codHMapDelete(&map, &k);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value.intValue, 30u);
    EXPECT_EQ(map.hashTable[0].used, 0u);
}

TEST_F(HashMapTest, ReleaseWithoutFreeCallbacksOnlyClears)
{
    HmapInitCallbackSet cb = callbacks(identityHash, nullptr);
    CodHashMap m{};
    ASSERT_EQ(codHMapInit(&m, &cb, 4), 0);
    CodHashEntry onStack{};
    onStack.key.intValue = 1;
    ASSERT_EQ(codHMapAdd(&m, &onStack), 0);
    // Saved before the release, which clears the field; without this copy the array could not be
    // freed at the end.
    CodPointer* buckets = m.hashTable[0].table;
    codHMapRelease(&m);  // frees nothing: a stack entry would crash a free
    EXPECT_EQ(m.hashTable[0].table, nullptr);
    EXPECT_EQ(m.hashTable[0].used, 0u);
    codSysFree(buckets);  // without hashFree the bucket array was not freed either
}

void* failingAlloc(CodUint32, CodPointer)
{
    return nullptr;
}

TEST_F(HashMapTest, BucketArrayFailure)
{
    HmapInitCallbackSet cb = callbacks(identityHash, nullptr, failingAlloc);
    CodHashMap m{};
    EXPECT_EQ(codHMapInit(&m, &cb, 32), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_MEMORY);
    // 32 buckets of one 8-byte pointer each make the 256 bytes in the message.
    EXPECT_STREQ(codGetLastErrorMsg(), "out of memory to allocate hash table of size = 256");
    EXPECT_EQ(m.hashTable[0].table, nullptr);
    CodHashPointer k;
    k.intValue = 1;
    // After a failed init there is no bucket array, so lookup and delete have to answer null
    // without touching a bucket.
    EXPECT_EQ(codHMapFind(&m, &k), nullptr);
    EXPECT_EQ(codHMapDelete(&m, &k), nullptr);
}

}  // namespace
