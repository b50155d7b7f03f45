// CodHashOffsetMap: offsets through the callbacks, sizes, growth without the entry bound, the
// bucket cap, rehash and iteration, errors, and relocation of the whole region.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collection/oxi_hashmapoffset.h"
#include "error/oxi_error_base.h"
#include "../error_fixture.h"

namespace {

// One region holds the map record, its bucket arrays, the entries and the key strings; offsets
// are relative to its base, which a relocation changes.
struct Region {
    // The missing initialisation matters: a bucket reads empty only if the map itself has written
    // the empty mark there.
    std::unique_ptr<CodUint64[]> words;  // 8-byte aligned storage, left uninitialised
    size_t size;
    size_t used = 0;
    size_t frees = 0;
    size_t failAllocs = 0;  // bucket-array allocations that fail from now on

    // The usable size is rounded down to whole words while the array gets one word more. For
    // example, 20 bytes give 16 usable bytes in 3 words.
    explicit Region(size_t bytes) : words(new CodUint64[bytes / 8 + 1]), size(bytes / 8 * 8) {}
    char* base() { return reinterpret_cast<char*>(words.get()); }
    size_t capacity() const { return size; }

    // Hands out space by moving a mark forward, after rounding it up to a multiple of 8: with 13
    // bytes used the next piece starts at 16. A request that does not fit returns null and leaves
    // the mark alone. Space is not given back.
    void* take(size_t bytes)
    {
        size_t at = (used + 7) & ~size_t{7};
        if (at + bytes > capacity()) {
            return nullptr;
        }
        used = at + bytes;
        return base() + at;
    }
};

// The map's callbacks are plain functions without a context argument, so they find the region
// through this global. It has to follow each change of the fixture's region, or offsets would be
// resolved against the wrong base.
Region* gRegion = nullptr;

// Valid only for addresses inside the current region. The regions here are at most 48 MiB, so the
// difference fits in 32 bits.
CodUint32 toOffset(const void* addr)
{
    return static_cast<CodUint32>(static_cast<const char*>(addr) - gRegion->base());
}

// Offset 0 is a real place, the very first piece taken, so absence needs its own mark and cannot
// be zero.
void* toAddr(CodUint32 offset)
{
    return offset == HOFFSET_EMPTY ? nullptr : gRegion->base() + offset;
}

// Only the map's bucket arrays come through here. Entries and keys call take directly, so a
// planned failure cannot hit them.
void* regionAlloc(CodUint32 size)
{
    if (gRegion->failAllocs > 0) {
        gRegion->failAllocs--;
        return nullptr;
    }
    return gRegion->take(size);
}

// Only counts the call. The space stays taken, which lets a test compare the number of frees
// without any memory being reused.
void regionFree(void*)
{
    gRegion->frees++;
}

CodInt32 compareKeys(const CodChar* a, const CodChar* b)
{
    return strcmp(a, b);
}

// Depends on the characters alone, so a key keeps its hash when the region moves or when it is
// looked up from a copy elsewhere.
CodUint64 fnvHash(const CodChar* key)
{
    CodUint64 h = 1469598103934665603ull;
    for (const char* p = key; *p != '\0'; p++) {
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    }
    return h;
}

// 3 is the last bucket of the four used with it, so all entries form one chain.
CodUint64 constantHash(const CodChar*)
{
    return 3;
}

CodInt32 neverEqual(const CodChar*, const CodChar*)
{
    return 1;
}

class HashOffsetMapTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // A fresh 8 MiB region for each test means the first map record starts at offset 0.
        region = std::make_unique<Region>(8u << 20);
        gRegion = region.get();
    }
    void TearDown() override
    {
        // Cleared while the region still exists; the member itself is destroyed only later, with
        // the fixture.
        gRegion = nullptr;
        CleanErrorTest::TearDown();
    }

    CodHashOffsetMapCallback callbacks(CodHashOffsetCalc hash = fnvHash, CodHashOffsetKeyCompare cmp = compareKeys)
    {
        // The values are matched to the fields by position, so this order has to follow the
        // struct's declaration.
        return CodHashOffsetMapCallback{cmp, hash, regionAlloc, regionFree, toOffset, toAddr};
    }

    // The map record itself lives in the region, so that a relocation carries it along.
    CodHashOffsetMap* init(CodUint32 size, CodHashOffsetCalc hash = fnvHash, CodHashOffsetKeyCompare cmp = compareKeys)
    {
        // The record is raw memory and is not zeroed here, so the map's init must set each field
        // it later relies on.
        auto* m = static_cast<CodHashOffsetMap*>(region->take(sizeof(CodHashOffsetMap)));
        // Kept as an offset so that map() finds the record again after a relocation, when the
        // pointer returned from here is no longer valid.
        mapOffset = toOffset(m);
        CodHashOffsetMapCallback cb = callbacks(hash, cmp);
        // ASSERT_EQ can be used only in functions returning void, so the helpers that return a
        // pointer check with EXPECT_EQ.
        EXPECT_EQ(codHOffsetMapInit(m, &cb, size), 0);
        return m;
    }

    CodHashOffsetMap* map() { return static_cast<CodHashOffsetMap*>(toAddr(mapOffset)); }

    const CodChar* key(const std::string& text)
    {
        auto* k = static_cast<CodChar*>(region->take(text.size() + 1));
        memcpy(k, text.c_str(), text.size() + 1);
        return k;
    }

    // The key text is a separate piece of the region and the entry stores only its offset. Taking
    // it does not disturb the entry, since pieces stay where they are.
    CodHashOffsetEntry* entry(const std::string& text, CodUint32 value)
    {
        auto* e = static_cast<CodHashOffsetEntry*>(region->take(sizeof(CodHashOffsetEntry)));
        e->next = 12345;  // ignored by the add
        e->key = toOffset(key(text));
        e->value = value;
        return e;
    }

    // Fixed-width names differ for each number: 49 gives "k0000031". Eight characters and the
    // terminator fit easily in the buffer.
    static std::string name(CodUint32 n)
    {
        char buf[16];
        snprintf(buf, sizeof(buf), "k%07x", n);
        return buf;
    }

    // A map of 32 buckets after 49 adds: the 49th started a rehash and moved at most one bucket.
    CodHashOffsetMap* initRehashing()
    {
        CodHashOffsetMap* m = init(32);
        for (CodUint32 n = 1; n <= 49; n++) {
            EXPECT_EQ(codHOffsetMapAdd(m, entry(name(n), n)), 0);
        }
        EXPECT_GE(m->rehashIdx, 0);
        return m;
    }

    CodHashOffsetEntry* find(const std::string& text)
    {
        std::string copy = text;  // another address: found by keyCompare
        return codHOffsetMapFind(map(), copy.c_str());
    }

    // Every bucket of a present array reads empty or an entry offset inside the region.
    void expectArraysWellFormed()
    {
        // Covers both tables. An absent one must also report size 0, so that no code walks buckets
        // that are not there.
        for (const CodHashOffsetTable& t : map()->hashTable) {
            if (t.table == HOFFSET_EMPTY) {
                EXPECT_EQ(t.size, 0u);
                continue;
            }
            auto* buckets = static_cast<CodUint32*>(toAddr(t.table));
            for (CodUint32 i = 0; i < t.size; i++) {
                EXPECT_TRUE(buckets[i] == HOFFSET_EMPTY || buckets[i] < region->used) << i;
            }
        }
    }

    std::unique_ptr<Region> region;
    CodUint32 mapOffset = HOFFSET_EMPTY;
};

TEST_F(HashOffsetMapTest, InitialSizesAndEmptyBuckets)
{
    struct Case {
        CodUint32 given;
        CodUint32 buckets;
    };
    // Same rounding as the pointer map, with 2000000 held at 1048576. All five maps share one
    // region, and even the largest array, 4 MiB of 4-byte offsets, fits in its 8 MiB.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{32, 32}, Case{33, 64}, Case{2000000, 1048576}}) {
        CodHashOffsetMap* m = init(c.given);
        EXPECT_EQ(m->hashTable[0].size, c.buckets) << c.given;
        EXPECT_EQ(m->hashTable[0].sizeMask, c.buckets - 1);
        EXPECT_EQ(m->hashTable[0].used, 0u);
        EXPECT_EQ(m->hashTable[1].table, HOFFSET_EMPTY);
        EXPECT_EQ(m->rehashIdx, -1);
        auto* buckets = static_cast<CodUint32*>(toAddr(m->hashTable[0].table));
        for (CodUint32 i = 0; i < c.buckets; i++) {
            ASSERT_EQ(buckets[i], HOFFSET_EMPTY) << i;
        }
        codHOffsetMapRelease(m);
    }
}

TEST_F(HashOffsetMapTest, AddFindDeleteThroughOffsets)
{
    CodHashOffsetMap* m = init(8);
    CodHashOffsetEntry* a = entry("alpha", 1);
    CodHashOffsetEntry* b = entry("beta", 2);
    ASSERT_EQ(codHOffsetMapAdd(m, a), 0);
    ASSERT_EQ(codHOffsetMapAdd(m, b), 0);
    EXPECT_EQ(find("alpha"), a);
    EXPECT_EQ(find("beta")->value, 2u);
    EXPECT_EQ(find("gamma"), nullptr);
    // The links are offsets: a bucket holds the entry's offset, a chain end the empty offset.
    auto* buckets = static_cast<CodUint32*>(toAddr(m->hashTable[0].table));
    // Repeats the map's bucket choice, the low bits of the hash under the size mask, to find the
    // chain that must hold the entry.
    CodUint32 aBucket = static_cast<CodUint32>(fnvHash("alpha")) & m->hashTable[0].sizeMask;
    std::set<CodUint32> chain;
    for (CodUint32 off = buckets[aBucket]; off != HOFFSET_EMPTY;
         off = static_cast<CodHashOffsetEntry*>(toAddr(off))->next) {
        chain.insert(off);
    }
    EXPECT_TRUE(chain.count(toOffset(a)) == 1);

    EXPECT_EQ(codHOffsetMapDelete(m, "alpha"), a);
    // Delete also cuts the removed entry's own link, so it no longer leads into the chain it came
    // from.
    EXPECT_EQ(a->next, HOFFSET_EMPTY);
    EXPECT_EQ(find("alpha"), nullptr);
    EXPECT_EQ(codHOffsetMapDelete(m, "alpha"), nullptr);
    EXPECT_EQ(m->hashTable[0].used, 1u);
    EXPECT_EQ(codHOffsetMapDelete(m, "beta"), b);
    EXPECT_EQ(codHOffsetMapDelete(m, "beta"), nullptr);  // empty map: no rehash step either
    expectArraysWellFormed();
}

TEST_F(HashOffsetMapTest, DuplicateKeysAreRefused)
{
    CodHashOffsetMap* m = init(8);
    ASSERT_EQ(codHOffsetMapAdd(m, entry("x", 1)), 0);
    EXPECT_EQ(codHOffsetMapAdd(m, entry("x", 2)), -1);
    expectError(ERR_CMM_DUPLICATE_OBJECT, "duplicate object found");
    EXPECT_EQ(find("x")->value, 1u);
    EXPECT_EQ(m->hashTable[0].used, 1u);
}

TEST_F(HashOffsetMapTest, TheSameKeyAddressIsOneKey)
{
    // keyCompare calls every pair different; the same key address still matches.
    CodHashOffsetMap* m = init(8, fnvHash, neverEqual);
    CodHashOffsetEntry* a = entry("k", 1);
    ASSERT_EQ(codHOffsetMapAdd(m, a), 0);
    auto* dup = static_cast<CodHashOffsetEntry*>(region->take(sizeof(CodHashOffsetEntry)));
    // The second entry points at the very same key text. Its value and link stay unset, which does
    // no harm because the add is refused.
    dup->key = a->key;
    EXPECT_EQ(codHOffsetMapAdd(m, dup), -1);
    codCleanError();
    // The address inside the region equals the stored key's address and matches without
    // keyCompare. The literal below has the same text at another address, so only neverEqual
    // decides and nothing is found.
    EXPECT_EQ(codHOffsetMapFind(m, static_cast<const CodChar*>(toAddr(a->key))), a);
    EXPECT_EQ(codHOffsetMapFind(m, "k"), nullptr);
}

TEST_F(HashOffsetMapTest, GrowthPointsAndNoEntryBound)
{
    CodHashOffsetMap* m = init(32);
    std::vector<std::pair<CodUint32, CodUint32>> growths;  // (add number, new size)
    const CodUint32 total = 60000;
    for (CodUint32 n = 1; n <= total; n++) {
        CodInt32 before = m->rehashIdx;
        ASSERT_EQ(codHOffsetMapAdd(m, entry(name(n), n)), 0) << n;
        // Catches the add that turned an idle map into a rehashing one; the new array is then
        // table 1.
        if (before < 0 && m->rehashIdx >= 0) {
            growths.emplace_back(n, m->hashTable[1].size);
        }
    }
    // The growths of the pointer map, and beyond its bound of 33824 the table still grows.
    const std::vector<std::pair<CodUint32, CodUint32>> expect = {
        {49, 128}, {193, 512}, {769, 2048}, {3073, 8192}, {12289, 32768}, {49153, 131072}};
    EXPECT_EQ(growths, expect);
    // The last rehash may still be running, so an entry can be counted in either table and only
    // the sum is certain.
    EXPECT_EQ(m->hashTable[0].used + m->hashTable[1].used, total);
    for (CodUint32 n = 1; n <= total; n += 7) {
        ASSERT_NE(find(name(n)), nullptr) << n;
    }
    expectArraysWellFormed();
}

TEST_F(HashOffsetMapTest, NoExpansionStartsAtTheBucketCap)
{
    // The larger region replaces the one from SetUp before anything is taken, and the global must
    // switch with it because the old storage is gone.
    region = std::make_unique<Region>(48u << 20);
    gRegion = region.get();
    CodHashOffsetMap* m = init(HOFFSET_MAX_BUCKETS);
    ASSERT_EQ(m->hashTable[0].size, HOFFSET_MAX_BUCKETS);
    // 1.5 entries per bucket would start a growth below the cap; at the cap none starts.
    const CodUint32 total = HOFFSET_MAX_BUCKETS * 3 / 2 + 10;
    for (CodUint32 n = 0; n < total; n++) {
        CodChar* k = static_cast<CodChar*>(region->take(8));
        ASSERT_NE(k, nullptr);
        // Six hex digits and the terminator use 7 of the 8 bytes. The widest number here still
        // needs only six digits.
        snprintf(k, 8, "%06x", n);
        CodHashOffsetEntry* e = static_cast<CodHashOffsetEntry*>(region->take(sizeof(CodHashOffsetEntry)));
        ASSERT_NE(e, nullptr);
        e->key = toOffset(k);
        e->value = n;
        ASSERT_EQ(codHOffsetMapAdd(m, e), 0) << n;
    }
    EXPECT_EQ(m->rehashIdx, -1);
    EXPECT_EQ(m->hashTable[1].table, HOFFSET_EMPTY);
    EXPECT_EQ(m->hashTable[0].size, HOFFSET_MAX_BUCKETS);
    EXPECT_EQ(m->hashTable[0].used, total);
    // Keys are stored in lower-case hex, so the probe has to use the same form. It is one of the
    // later adds, which now sit in chains.
    EXPECT_NE(codHOffsetMapFind(m, "16800a"), nullptr);
}

TEST_F(HashOffsetMapTest, RehashSearchesBothTablesAndIterationSeesEveryEntryOnce)
{
    CodHashOffsetMap* m = initRehashing();
    ASSERT_GE(m->rehashIdx, 0);
    ASSERT_GT(m->hashTable[0].used, 0u);
    // Part of the entries still wait in the old table and the rest are in the new one, so a lookup
    // that tried only one table would miss some.
    for (CodUint32 n = 1; n <= 49; n++) {
        ASSERT_NE(find(name(n)), nullptr) << n;
    }
    std::multiset<CodUint32> seen;
    CodHashOffsetMapIterator it;
    codHOffsetMapInitIterator(m, &it);
    for (CodHashOffsetEntry* e = codHOffsetMapGetNext(&it); e != nullptr; e = codHOffsetMapGetNext(&it)) {
        seen.insert(e->value);
    }
    // Both sizes are needed: 49 in the multiset shows that none was missed, and 49 distinct values
    // that none came twice.
    EXPECT_EQ(seen.size(), 49u);
    EXPECT_EQ(std::set<CodUint32>(seen.begin(), seen.end()).size(), 49u);
    EXPECT_EQ(codHOffsetMapGetNext(&it), nullptr);  // stays at the end
    EXPECT_EQ(m->iterators, 0u);
}

TEST_F(HashOffsetMapTest, AnOpenIterationPausesTheRehash)
{
    CodHashOffsetMap* m = initRehashing();
    ASSERT_GE(m->rehashIdx, 0);
    CodHashOffsetMapIterator it;
    codHOffsetMapInitIterator(m, &it);
    CodInt32 idx = m->rehashIdx;
    // Read before the loop, because the deletions below empty both tables.
    CodUint32 inOld = m->hashTable[0].used;
    // Deleting every entry as it is handed out moves nothing between the tables.
    CodUint32 deleted = 0;
    for (CodHashOffsetEntry* e = codHOffsetMapGetNext(&it); e != nullptr; e = codHOffsetMapGetNext(&it)) {
        if (it.tableIdx == 0) {
            EXPECT_EQ(m->rehashIdx, idx);
        }
        // Copied out first, so the delete works from text that does not belong to the entry it
        // unlinks.
        std::string k = static_cast<const CodChar*>(toAddr(e->key));
        ASSERT_EQ(codHOffsetMapDelete(m, k.c_str()), e);
        deleted++;
    }
    EXPECT_EQ(deleted, 49u);
    EXPECT_GE(inOld, 1u);  // entries were still waiting in the old table
    // The deletes reached entries in both tables, although no bucket was moved in between.
    EXPECT_EQ(m->hashTable[0].used + m->hashTable[1].used, 0u);

}

TEST_F(HashOffsetMapTest, AnIterationEndedEarlyLetsTheRehashGoOn)
{
    CodHashOffsetMap* m = initRehashing();
    ASSERT_GE(m->rehashIdx, 0);
    CodHashOffsetMapIterator it;
    codHOffsetMapInitIterator(m, &it);
    ASSERT_NE(codHOffsetMapGetNext(&it), nullptr);
    CodInt32 idx = m->rehashIdx;
    // The add itself goes through during the open iteration; only the rehash step that would come
    // with it is held back.
    ASSERT_EQ(codHOffsetMapAdd(m, entry("paused", 0)), 0);
    EXPECT_EQ(m->rehashIdx, idx);
    codHOffsetMapEndIterator(&it);
    codHOffsetMapEndIterator(&it);  // a second end changes nothing
    EXPECT_EQ(m->iterators, 0u);
    EXPECT_EQ(codHOffsetMapGetNext(&it), nullptr);
    ASSERT_EQ(codHOffsetMapAdd(m, entry("resumed", 0)), 0);
    // The step may have moved the last waiting entries, and a finished rehash shows as -1, not as
    // a higher index.
    EXPECT_TRUE(m->rehashIdx == -1 || m->rehashIdx > idx);
}

TEST_F(HashOffsetMapTest, ExpandErrorsLeaveTheMapUnchanged)
{
    CodHashOffsetMap* m = init(8);
    for (CodUint32 n = 1; n <= 5; n++) {
        ASSERT_EQ(codHOffsetMapAdd(m, entry(name(n), n)), 0);
    }
    ASSERT_EQ(m->rehashIdx, -1);
    // Five entries are stored, so a size of 4 is refused and 8, the present size, counts as done.
    EXPECT_EQ(codHOffsetMapExpand(m, 4), -1);
    expectError(ERR_CMM_INVALID_PARAMETER,
                "invalid parameter, reason: input size is not enough to hold the entries in the hash map");
    EXPECT_EQ(codHOffsetMapExpand(m, 8), 0);  // same size: nothing to do
    EXPECT_EQ(m->rehashIdx, -1);

    region->failAllocs = 1;
    // 1000 rounds up to 1024 buckets of 4 bytes each, hence 4096 in the message.
    EXPECT_EQ(codHOffsetMapExpand(m, 1000), -1);
    expectError(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate hash table of size = 4096");
    // The second table is filled in only after its array has been obtained, so a failed allocation
    // leaves no half-started rehash.
    EXPECT_EQ(m->hashTable[0].size, 8u);
    EXPECT_EQ(m->hashTable[1].table, HOFFSET_EMPTY);

    // The planned failure has been used up, so this expand succeeds and leaves a rehash open for
    // the refusal below.
    ASSERT_EQ(codHOffsetMapExpand(m, 64), 0);
    ASSERT_GE(m->rehashIdx, 0);
    EXPECT_EQ(codHOffsetMapExpand(m, 128), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"the last expand operation\" has not been implemented yet");
    for (CodUint32 n = 1; n <= 5; n++) {
        EXPECT_NE(find(name(n)), nullptr);
    }
}

TEST_F(HashOffsetMapTest, AFailedGrowthFailsTheAdd)
{
    CodHashOffsetMap* m = init(2);
    for (CodUint32 n = 1; n <= 3; n++) {
        ASSERT_EQ(codHOffsetMapAdd(m, entry(name(n), n)), 0);
    }
    region->failAllocs = 1;
    // Three entries on 2 buckets reach 1.5 per bucket, so the fourth add asks for 8 buckets of 4
    // bytes, 32 in all. When that fails the add stops before linking its entry.
    EXPECT_EQ(codHOffsetMapAdd(m, entry(name(4), 4)), -1);
    expectError(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate hash table of size = 32");
    EXPECT_EQ(find(name(4)), nullptr);
    EXPECT_EQ(m->hashTable[0].used, 3u);
}

TEST_F(HashOffsetMapTest, LongChainsDeleteFromTheMiddle)
{
    CodHashOffsetMap* m = init(4, constantHash);
    // Five entries on 4 buckets stay under the growth point of 6, so the chain remains in one
    // table.
    for (CodUint32 n = 1; n <= 5; n++) {
        ASSERT_EQ(codHOffsetMapAdd(m, entry(name(n), n)), 0);
    }
    // The 3 sits in the middle of the chain. 1 and 5 then sit at its two ends, so the head and
    // tail cases are covered too, whichever end new entries join.
    for (CodUint32 n : {3u, 1u, 5u}) {
        CodHashOffsetEntry* e = codHOffsetMapDelete(m, name(n).c_str());
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value, n);
    }
    EXPECT_NE(find(name(2)), nullptr);
    EXPECT_NE(find(name(4)), nullptr);
    EXPECT_EQ(find(name(3)), nullptr);
}

TEST_F(HashOffsetMapTest, ARelocatedRegionWorksUnchanged)
{
    CodHashOffsetMap* m = init(32);
    for (CodUint32 n = 1; n <= 1000; n++) {
        ASSERT_EQ(codHOffsetMapAdd(m, entry(name(n), n)), 0);
    }
    ASSERT_EQ(codHOffsetMapAdd(m, entry("last", 7)), 0);
    // Copy the whole region elsewhere, wipe the old one and translate for the new base.
    auto moved = std::make_unique<Region>(region->capacity());
    memcpy(moved->base(), region->base(), region->used);
    // The mark has to move along. Otherwise the next piece taken would start at offset 0 and
    // overwrite the map record.
    moved->used = region->used;
    // Wiping the old copy makes a raw pointer left in the map show up as garbage, where an intact
    // copy could hide it.
    memset(region->base(), 0xEE, region->used);
    region = std::move(moved);
    // From here on the map is reached through map(), since the pointer from init still refers to
    // the old storage.
    gRegion = region.get();

    for (CodUint32 n = 1; n <= 1000; n++) {
        CodHashOffsetEntry* e = find(name(n));
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->value, n);
        EXPECT_EQ(static_cast<const char*>(toAddr(e->key)), name(n));
    }
    CodUint32 count = 0;
    CodHashOffsetMapIterator it;
    codHOffsetMapInitIterator(map(), &it);
    while (codHOffsetMapGetNext(&it) != nullptr) {
        count++;
    }
    // The 1000 numbered entries plus "last" make 1001.
    EXPECT_EQ(count, 1001u);
    // Adding after the move shows that new entries, too, get offsets against the new base.
    ASSERT_EQ(codHOffsetMapAdd(map(), entry("after", 9)), 0);
    EXPECT_EQ(find("after")->value, 9u);
    EXPECT_NE(codHOffsetMapDelete(map(), "last"), nullptr);
    expectArraysWellFormed();
}

TEST_F(HashOffsetMapTest, ReleaseFreesOnlyTheBucketArrays)
{
    CodHashOffsetMap* m = initRehashing();
    ASSERT_GE(m->rehashIdx, 0);  // two arrays present
    size_t freesBefore = region->frees;
    codHOffsetMapRelease(m);
    // One call for each of the two bucket arrays. Entries and key strings belong to the caller and
    // do not reach hashFree.
    EXPECT_EQ(region->frees - freesBefore, 2u);
    // The record can still be read because it lies in the region and the release does not free it.
    for (const CodHashOffsetTable& t : m->hashTable) {
        EXPECT_EQ(t.table, HOFFSET_EMPTY);
        EXPECT_EQ(t.size, 0u);
        EXPECT_EQ(t.sizeMask, 0u);
        EXPECT_EQ(t.used, 0u);
    }
    // With the callbacks cleared the map can no longer resolve an offset, so it needs a new init
    // before further use.
    EXPECT_EQ(m->callback.keyCompare, nullptr);
    EXPECT_EQ(m->callback.toAddr, nullptr);
    EXPECT_EQ(m->callback.hashFree, nullptr);
    EXPECT_EQ(m->rehashIdx, -1);
}

}  // namespace
