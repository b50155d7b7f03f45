// Lru: thresholds, OLD/COLD/HOT moves on lruAdd, the hit carry-over, the eviction passes and
// lruEvict's give-up rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "collection/oxi_lru.h"
#include "recording_alloc.h"
#include "../error_fixture.h"

namespace {

// The owner's side: ids it refuses to let go, and whether items count as low priority.
struct Owner {
    std::set<CodUint32> pinned;
    bool lowPriority = true;
    std::vector<CodUint32> asked;  // tryInvalid calls in order
};

CodBool ownerTryInvalid(CodPointer arg, CodUint32 id)
{
    auto* o = static_cast<Owner*>(arg);
    o->asked.push_back(id);
    return o->pinned.count(id) == 0;
}

CodBool ownerIsLowPriority(CodPointer arg, CodUint32)
{
    return static_cast<Owner*>(arg)->lowPriority;
}

class LruTest : public CleanErrorTest {
protected:
    void TearDown() override
    {
        if (lru != nullptr) {
            lruDestroy(lru);
        }
        CleanErrorTest::TearDown();
    }

    Lru* create(CodUint32 maxNum)
    {
        CodMemAllocator a{&rec, RecordingAlloc::alloc, RecordingAlloc::free};
        EXPECT_EQ(lruCreate(&a, maxNum, LruCb{ownerTryInvalid, ownerIsLowPriority, &owner}, &lru), 0);
        return lru;
    }

    // A queue's ids from head to tail, checking its links, count and the members' marks.
    std::vector<CodUint32> walk(const LruList& list, CodUint8 queue)
    {
        std::vector<CodUint32> ids;
        CodUint32 prev = LRU_INVALID_ID;
        for (CodUint32 id = list.head; id != LRU_INVALID_ID; id = lru->item[id].lruNext) {
            EXPECT_EQ(lru->item[id].lruPrev, prev);
            EXPECT_EQ(lru->item[id].queueId, queue);
            ids.push_back(id);
            prev = id;
            if (ids.size() > list.count) {
                ADD_FAILURE() << "queue longer than its count";
                break;
            }
        }
        EXPECT_EQ(list.tail, prev);
        EXPECT_EQ(ids.size(), list.count);
        return ids;
    }

    std::vector<CodUint32> old() { return walk(lru->clockEvict.old, LRU_QUEUE_OLD); }
    std::vector<CodUint32> cold() { return walk(lru->clockEvict.cold, LRU_QUEUE_COLD); }
    std::vector<CodUint32> hot() { return walk(lru->clockEvict.hot, LRU_QUEUE_HOT); }

    void hits(CodUint32 id, int n)
    {
        for (int i = 0; i < n; i++) {
            lruHits(lru, id);
        }
    }

    RecordingAlloc rec;
    Owner owner;
    Lru* lru = nullptr;
};

using Ids = std::vector<CodUint32>;

TEST_F(LruTest, CreateSetsThresholdsAndEmptyQueues)
{
    struct Case {
        CodUint32 maxNum;
        CodUint32 threshold;
    };
    for (const Case& c : {Case{100, 5}, Case{19, 0}, Case{20, 1}, Case{1000, 50}, Case{1, 0}}) {
        create(c.maxNum);
        EXPECT_EQ(rec.sizes.back(), lruSize(c.maxNum));
        EXPECT_EQ(lruSize(c.maxNum), sizeof(Lru) + c.maxNum * sizeof(LruItem));
        EXPECT_EQ(lru->clockEvict.coldQueueThreshold, c.threshold) << c.maxNum;
        EXPECT_EQ(lru->clockEvict.oldQueueThreshold, c.threshold);
        EXPECT_EQ(lru->clockEvict.hotHitsThreshold, 2u);
        for (const LruList* l : {&lru->clockEvict.old, &lru->clockEvict.cold, &lru->clockEvict.hot}) {
            EXPECT_EQ(l->head, LRU_INVALID_ID);
            EXPECT_EQ(l->tail, LRU_INVALID_ID);
            EXPECT_EQ(l->count, 0u);
        }
        for (CodUint32 i = 0; i < c.maxNum; i++) {
            EXPECT_EQ(lru->item[i].itemId, i);
            EXPECT_EQ(lru->item[i].queueId, LRU_QUEUE_FREE);
            EXPECT_EQ(lru->item[i].lruNext, LRU_INVALID_ID);
        }
        lruDestroy(lru);
        lru = nullptr;
        EXPECT_EQ(rec.freed.back(), rec.allocated.back());
    }
}

TEST_F(LruTest, CreateFailures)
{
    EXPECT_EQ(lruSize(0xFFFFFFFFu), 0u);
    CodMemAllocator a{&rec, RecordingAlloc::alloc, RecordingAlloc::free};
    Lru* l = nullptr;
    EXPECT_EQ(lruCreate(&a, 0xFFFFFFFFu, LruCb{ownerTryInvalid, ownerIsLowPriority, &owner}, &l), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: an LRU must fit in 4294967295 bytes");
    rec.failAfter = 0;
    EXPECT_EQ(lruCreate(&a, 10, LruCb{ownerTryInvalid, ownerIsLowPriority, &owner}, &l), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MEMORY);
    EXPECT_TRUE(rec.allocated.empty());
}

TEST_F(LruTest, TheSixthAddMovesTheOldestOldItemOn)
{
    create(100);
    for (CodUint32 id = 0; id < 5; id++) {
        lruAdd(lru, id);
    }
    EXPECT_EQ(old(), (Ids{4, 3, 2, 1, 0}));
    lruAdd(lru, 5);
    EXPECT_EQ(old(), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(cold(), (Ids{0}));
    // An OLD tail with two recent hits goes straight to HOT, its hits untouched.
    hits(1, 2);
    lruAdd(lru, 6);
    EXPECT_EQ(hot(), (Ids{1}));
    EXPECT_EQ(lru->item[1].recentHits, 2u);
    EXPECT_EQ(lru->item[1].historyHits, 0u);
    EXPECT_EQ(cold(), (Ids{0}));
    CodUint8 q = 0;
    lruGetStat(lru, 1, &q);
    EXPECT_EQ(q, LRU_QUEUE_HOT);
}

// The queue mark moves with the queue links under the LRU's lock, so it is read there: a reader
// that finds the lock held waits for it. The row's sleep stands in for the holder and lets go.
SpinLock* gHeldLru = nullptr;
int gWaits = 0;

void releaseHeldLru()
{
    gWaits++;
    spinUnlock(gHeldLru);
}

TEST_F(LruTest, QueueMarkIsReadUnderTheLock)
{
    create(8);
    lruAdd(lru, 1);
    SpinLockAttr* row = getSpinLockAttr(SPINLOCK_LRU);
    const CodUint32 savedSpins = row->spinCount;
    const SpinSleep savedSleep = row->sleep;
    row->spinCount = 1;
    row->sleep = releaseHeldLru;
    gHeldLru = &lru->clockEvict.spinLock;
    gWaits = 0;
    spinLock(gHeldLru, SPINLOCK_LRU);
    CodUint8 q = 0;
    lruGetStat(lru, 1, &q);
    row->spinCount = savedSpins;
    row->sleep = savedSleep;
    EXPECT_EQ(gWaits, 1);
    EXPECT_EQ(q, lru->item[1].queueId);
    EXPECT_NE(q, LRU_QUEUE_FREE);
    EXPECT_EQ(*gHeldLru, 0u);  // taken and given back
}

TEST_F(LruTest, BelowTwentyItemsEveryAddLeavesOld)
{
    create(10);
    lruAdd(lru, 3);
    EXPECT_TRUE(old().empty());
    EXPECT_EQ(cold(), (Ids{3}));
    lruAdd(lru, 4);
    EXPECT_EQ(cold(), (Ids{4, 3}));
    EXPECT_TRUE(old().empty());
}

TEST_F(LruTest, TheColdTailIsExaminedOnAdd)
{
    create(10);  // thresholds 0
    lruAdd(lru, 0);
    // Item 0 sits at the COLD tail; the next add pushes 1 into COLD and looks at 0.
    hits(0, 3);
    lruAdd(lru, 1);
    EXPECT_EQ(hot(), (Ids{0}));
    EXPECT_EQ(lru->item[0].historyHits, 3u);
    EXPECT_EQ(lru->item[0].recentHits, 2u);
    EXPECT_EQ(cold(), (Ids{1}));
    // A low-priority tail with one hit loses it and stays.
    hits(1, 1);
    lruAdd(lru, 2);
    EXPECT_EQ(cold(), (Ids{2, 1}));
    EXPECT_EQ(lru->item[1].recentHits, 0u);
    // Not low priority: the hit stays.
    owner.lowPriority = false;
    hits(1, 1);
    lruAdd(lru, 3);
    EXPECT_EQ(lru->item[1].recentHits, 1u);
}

TEST_F(LruTest, HistoryHitsNeverPassTheLimit)
{
    create(10);
    lruAdd(lru, 0);
    lru->item[0].historyHits = 0x7FFFFFFFu - 2;
    hits(0, 3);
    lruAdd(lru, 1);  // promotes 0; the carry-over would pass the limit and is skipped
    EXPECT_EQ(hot(), (Ids{0}));
    EXPECT_EQ(lru->item[0].historyHits, 0x7FFFFFFFu - 2);
    EXPECT_EQ(lru->item[0].recentHits, 2u);
    // A carry-over that lands exactly on the limit is taken.
    lru->item[0].historyHits = 0x7FFFFFFFu - 2;
    owner.pinned.insert(0);
    EXPECT_EQ(lruEvictQueue(lru), 1u);  // the cold sweep evicts 1 first
    lruAdd(lru, 1);
    lruAdd(lru, 2);
    EXPECT_EQ(lru->item[0].historyHits, 0x7FFFFFFFu - 2);
    EXPECT_EQ(lruEvictQueue(lru), 1u);
    EXPECT_EQ(lruEvictQueue(lru), 2u);
    // Now only the pinned HOT item is left: the hot sweep carries its 2 hits over.
    EXPECT_EQ(lruEvictQueue(lru), LRU_INVALID_ID);
    EXPECT_EQ(lru->item[0].historyHits, 0x7FFFFFFFu);
    EXPECT_EQ(lru->item[0].recentHits, 0u);
}

// Recent counts grow without a sweep for as long as the cache has room, so one may pass the
// history limit on its own.
TEST_F(LruTest, CarryOverOfHugeRecentCountsKeepsTheLimit)
{
    struct Case {
        CodUint32 history;
        CodUint32 recent;
        CodUint32 expected;
    };
    const Case cases[] = {
        {0, 0x7FFFFFFFu, 0x7FFFFFFFu},
        {5, 0x7FFFFFFAu, 0x7FFFFFFFu},
        {0, 0x80000000u, 0},
        {0, 0xFFFFFFFFu, 0},
        {1, 0xFFFFFFFFu, 1},
        {0x7FFFFFFFu, 0x80000001u, 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        create(10);
        lru->item[0].recentHits = c.recent;
        lruAdd(lru, 0);  // enough hits: straight on to HOT
        ASSERT_EQ(hot(), (Ids{0}));
        lru->item[0].historyHits = c.history;
        owner.pinned.insert(0);
        EXPECT_EQ(lruEvictQueue(lru), LRU_INVALID_ID);  // the hot sweep carries the hits over
        EXPECT_EQ(lru->item[0].historyHits, c.expected) << c.history << " + " << c.recent;
        EXPECT_EQ(lru->item[0].recentHits, 0u);
        owner.pinned.clear();
        lruDestroy(lru);
        lru = nullptr;
    }
}

TEST_F(LruTest, TheColdSweepEvictsPromotesAndRequeues)
{
    create(10);
    for (CodUint32 id = 0; id < 4; id++) {
        lruAdd(lru, id);
    }
    EXPECT_EQ(cold(), (Ids{3, 2, 1, 0}));
    hits(0, 2);          // the tail has enough hits: on to HOT
    owner.pinned = {1};  // the next one is pinned: back to the COLD head
    EXPECT_EQ(lruEvictQueue(lru), 2u);
    EXPECT_EQ(owner.asked, (Ids{1, 2}));
    EXPECT_EQ(hot(), (Ids{0}));
    EXPECT_EQ(lru->item[0].recentHits, 1u);
    EXPECT_EQ(lru->item[0].historyHits, 2u);
    EXPECT_EQ(cold(), (Ids{1, 3}));
    // The evicted item is on no queue, its hits cleared, its mark left as it was.
    EXPECT_EQ(lru->item[2].lruNext, LRU_INVALID_ID);
    EXPECT_EQ(lru->item[2].lruPrev, LRU_INVALID_ID);
    EXPECT_EQ(lru->item[2].recentHits, 0u);
    CodUint8 q = 0;
    lruGetStat(lru, 2, &q);
    EXPECT_EQ(q, LRU_QUEUE_COLD);
    // It may be added again.
    lruAdd(lru, 2);
    EXPECT_EQ(cold(), (Ids{2, 1, 3}));
}

TEST_F(LruTest, TheHotSweepTakesAnItemWithoutRecentHits)
{
    create(10);
    lruAdd(lru, 0);
    lruAdd(lru, 1);
    hits(0, 2);
    hits(1, 2);
    EXPECT_EQ(lruEvictQueue(lru), LRU_INVALID_ID);  // both promoted, then swept once in HOT
    EXPECT_EQ(hot(), (Ids{1, 0}));
    EXPECT_EQ(lru->item[0].recentHits, 0u);  // 2 promoted as 1, then carried over to 0
    EXPECT_EQ(lru->item[0].historyHits, 3u);
    owner.asked.clear();
    EXPECT_EQ(lruEvictQueue(lru), 0u);
    EXPECT_EQ(hot(), (Ids{1}));
    EXPECT_EQ(lru->item[0].historyHits, 0u);
}

TEST_F(LruTest, EvictGivesUpAtOnceWhenNothingCanGo)
{
    create(100);
    EXPECT_EQ(lruEvict(lru), LRU_INVALID_ID);  // empty
    for (CodUint32 id = 0; id < 5; id++) {
        lruAdd(lru, id);
    }
    EXPECT_EQ(lruEvict(lru), LRU_INVALID_ID);  // only OLD items, which no pass takes
    EXPECT_TRUE(owner.asked.empty());
    for (CodUint32 id = 5; id < 20; id++) {
        lruAdd(lru, id);
    }
    EXPECT_EQ(lruEvict(lru), 0u);  // the oldest COLD item
}

TEST_F(LruTest, EvictRetriesWhileEverythingIsPinned)
{
    create(10);
    lruAdd(lru, 0);
    lruAdd(lru, 1);
    owner.pinned = {0, 1};
    EXPECT_EQ(lruEvict(lru), LRU_INVALID_ID);
    EXPECT_EQ(owner.asked.size(), 2u * LRU_EVICT_ATTEMPTS);
    EXPECT_EQ(cold(), (Ids{1, 0}));  // each pass requeued both, keeping their order
}

// The queue rules restated on plain vectors (head first): long random runs of adds, hits, pins and
// eviction passes must move, count and evict exactly as they say, for sizes on both sides of the
// 20-item threshold rule.
struct LruModel {
    std::vector<CodUint32> old, cold, hot;
    std::vector<CodUint32> history, recent;
    std::vector<CodUint8> queue;
    CodUint32 threshold;

    explicit LruModel(CodUint32 n) : history(n), recent(n), queue(n), threshold(n * 5 / 100) {}

    static void take(std::vector<CodUint32>& q, CodUint32 id) { q.erase(std::find(q.begin(), q.end(), id)); }
    void carry(CodUint32 id)
    {
        if (recent[id] != 0 && history[id] <= 0x7FFFFFFFu - recent[id]) {
            history[id] += recent[id];
        }
    }
    void promote(CodUint32 id)  // a cold item with enough hits
    {
        carry(id);
        queue[id] = LRU_QUEUE_HOT;
        recent[id]--;
        take(cold, id);
        hot.insert(hot.begin(), id);
    }
    void add(CodUint32 id, bool lowPriority)
    {
        old.insert(old.begin(), id);
        queue[id] = LRU_QUEUE_OLD;
        if (old.size() <= threshold) {
            return;
        }
        CodUint32 t = old.back();
        old.pop_back();
        std::vector<CodUint32>& to = recent[t] < 2 ? cold : hot;
        to.insert(to.begin(), t);
        queue[t] = recent[t] < 2 ? LRU_QUEUE_COLD : LRU_QUEUE_HOT;
        if (queue[t] == LRU_QUEUE_COLD && cold.size() > threshold) {
            CodUint32 c = cold.back();
            if (recent[c] >= 2) {
                promote(c);
            } else if (recent[c] > 0 && lowPriority) {
                recent[c]--;
            }
        }
    }
    CodUint32 evictPass(const std::set<CodUint32>& pinned)
    {
        for (size_t step = 0, n = cold.size(); cold.size() > threshold && step < n; step++) {
            CodUint32 c = cold.back();
            if (recent[c] >= 2) {
                promote(c);
            } else if (pinned.count(c) == 0) {
                cold.pop_back();
                history[c] = recent[c] = 0;
                return c;
            } else {
                cold.pop_back();
                cold.insert(cold.begin(), c);
            }
        }
        for (size_t step = 0, n = hot.size(); step < n; step++) {
            CodUint32 h = hot.back();
            hot.pop_back();
            if (recent[h] == 0 && pinned.count(h) == 0) {
                history[h] = 0;
                return h;
            }
            carry(h);
            recent[h] = 0;
            hot.insert(hot.begin(), h);
        }
        return LRU_INVALID_ID;
    }
};

TEST_F(LruTest, RandomRunsFollowTheQueueRules)
{
    for (CodUint32 n : {1u, 2u, 19u, 20u, 100u, 400u}) {
        SCOPED_TRACE(n);
        if (lru != nullptr) {
            lruDestroy(lru);
        }
        create(n);
        owner = Owner{};
        LruModel model(n);
        std::vector<bool> entered(n);
        std::mt19937 rng(n);
        for (int step = 0; step < 20000; step++) {
            CodUint32 id = rng() % n;
            switch (rng() % 8) {
                case 0:
                case 1:
                    if (!entered[id]) {
                        owner.lowPriority = id % 2 == 1;
                        lruAdd(lru, id);
                        model.add(id, owner.lowPriority);
                        entered[id] = true;
                    }
                    break;
                case 2:
                case 3:
                case 4:
                    lruHits(lru, id);
                    model.recent[id]++;
                    break;
                case 5:
                    if (owner.pinned.erase(id) == 0 && rng() % 4 == 0) {
                        owner.pinned.insert(id);
                    }
                    break;
                default: {
                    CodUint32 evicted = lruEvictQueue(lru);
                    ASSERT_EQ(evicted, model.evictPass(owner.pinned)) << "step " << step;
                    if (evicted != LRU_INVALID_ID) {
                        entered[evicted] = false;
                    }
                }
            }
            if (step % 50 == 0) {
                ASSERT_EQ(old(), model.old) << "step " << step;
                ASSERT_EQ(cold(), model.cold) << "step " << step;
                ASSERT_EQ(hot(), model.hot) << "step " << step;
                for (CodUint32 i = 0; i < n; i++) {
                    ASSERT_EQ(lru->item[i].recentHits, model.recent[i]) << i;
                    ASSERT_EQ(lru->item[i].historyHits, model.history[i]) << i;
                    ASSERT_EQ(lru->item[i].queueId, model.queue[i]) << i;
                }
            }
        }
    }
}

}  // namespace
