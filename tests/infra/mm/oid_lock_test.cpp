// The object-id lock table: shared, exclusive and force-exclusive requests, unlocking, the text
// form, and many threads on one kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "mm/oxi_oid_lock.h"

namespace {

// The returned CodText borrows the string's buffer instead of copying it, so the string must stay
// alive and unchanged while the text is in use. The const_cast is needed only because the text's
// pointer is not const.
CodText T(const std::string& s)
{
    return {const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
}

// Gives each test its own newly created lock table, so items left held by one test cannot affect
// the next. The helpers look straight into the table's lists to check what the lock calls left
// there.
class OidLockTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        // The base part is set up before the table is created and torn down after the table is
        // destroyed, so the table's whole life lies inside the base fixture's.
        CleanErrorTest::SetUp();
        ASSERT_EQ(oxiCreateOidLocks(&locks_), 0);
    }
    void TearDown() override
    {
        // EXPECT rather than ASSERT: ASSERT would return at once on failure, and the base
        // tear-down below would be skipped.
        EXPECT_EQ(oxiDestroyOidLocks(&locks_), 0);
        CleanErrorTest::TearDown();
    }
    // The held item of an object, or null.
    OidLockItem* held(CodUint64 oid, ObjType kind)
    {
        // The scan takes no lock, so the caller must either hold the kind's spin lock or be the
        // only thread using the table. The pointer refers to the table's own item and should not
        // be used once that item may have been released.
        List* list = locks_.locksList[kind];
        for (CodUint32 i = 0; i < list->count; i++) {
            auto* item = static_cast<OidLockItem*>(listGet(list, i));
            if (item->oid == oid) {
                return item;
            }
        }
        return nullptr;
    }
    // Reads the count without the kind's lock, so it is meant for moments when no other thread is
    // changing the list.
    CodUint32 count(ObjType kind) { return locks_.locksList[kind]->count; }
    // The type of an object's held item read under its kind's lock, as another thread polls it;
    // -1 when none is held.
    int typeUnderLock(CodUint64 oid, ObjType kind)
    {
        // The spin lock covers both the search and the read of the type. The type is copied into a
        // plain int before unlocking, because another thread may change or remove the item right
        // afterwards.
        spinLock(&locks_.lock[kind], SPINLOCK_OID_LOCK);
        OidLockItem* item = held(oid, kind);
        int type = item == nullptr ? -1 : static_cast<int>(item->type);
        spinUnlock(&locks_.lock[kind]);
        return type;
    }

    OidLockArray locks_;
    // Zero lets requests proceed; a test sets it to 1 to make them give up.
    volatile CodUint8 interrupt_ = 0;
};

TEST_F(OidLockTest, SharedAndExclusive)
{
    // A timeout of 0 makes a request answer from a single attempt, so a conflict shows up as an
    // immediate false and the test never sleeps.
    ASSERT_TRUE(oxiLockOidSharedTimeout(&locks_, 7, OID_LOCK_TABLE, 0, &interrupt_));
    ASSERT_TRUE(oxiLockOidSharedTimeout(&locks_, 7, OID_LOCK_TABLE, 0, &interrupt_));
    // Both shared requests are kept in one item with a reference count of 2, not in two items.
    ASSERT_EQ(count(OID_LOCK_TABLE), 1u);
    EXPECT_EQ(held(7, OID_LOCK_TABLE)->refCount, 2u);
    // Refused even though the shared locks were taken by this same thread: a request names no
    // owner, so there is no upgrade for the holder.
    EXPECT_FALSE(oxiLockOidExclusiveTimeout(&locks_, 7, OID_LOCK_TABLE, 0, &interrupt_));
    EXPECT_TRUE(oxiLockOidExclusiveTimeout(&locks_, 7, OID_LOCK_USER, 0, &interrupt_));  // kinds are apart
    EXPECT_FALSE(oxiLockOidSharedTimeout(&locks_, 7, OID_LOCK_USER, 0, &interrupt_));
    // The first unlock lowers the count from 2 to 1 and keeps the item; the second takes it to 0
    // and removes the item from the list.
    oxiUnLockOid(&locks_, 7, OID_LOCK_TABLE);
    EXPECT_EQ(held(7, OID_LOCK_TABLE)->refCount, 1u);
    oxiUnLockOid(&locks_, 7, OID_LOCK_TABLE);
    EXPECT_EQ(count(OID_LOCK_TABLE), 0u);
    oxiUnLockOid(&locks_, 7, OID_LOCK_TABLE);  // nothing held: nothing happens
    oxiUnLockOid(&locks_, 7, OID_LOCK_USER);
    EXPECT_TRUE(oxiLockOidExclusiveTimeout(&locks_, 7, OID_LOCK_TABLE, 0, &interrupt_));

    // Object 8 is free, so only the interrupt flag can be the reason for these refusals, and
    // neither call may leave an item behind.
    interrupt_ = 1;
    EXPECT_FALSE(oxiLockOidSharedTimeout(&locks_, 8, OID_LOCK_TABLE, 250, &interrupt_));
    EXPECT_FALSE(oxiLockOidForceExclusiveTimeout(&locks_, 8, OID_LOCK_TABLE, 250, &interrupt_));
    EXPECT_EQ(held(8, OID_LOCK_TABLE), nullptr);
}

TEST_F(OidLockTest, TimedRequestRetriesUntilReleased)
{
    ASSERT_TRUE(oxiLockOidExclusiveTimeout(&locks_, 1, OID_LOCK_PLAN, 0, &interrupt_));
    std::thread releaser([&] {
        // The release at about 50 ms falls between the first attempt at 0 ms and the second at
        // about 100 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        oxiUnLockOid(&locks_, 1, OID_LOCK_PLAN);
    });
    // 250 ms allow three attempts, 100 ms apart: the second finds the lock free.
    EXPECT_TRUE(oxiLockOidSharedTimeout(&locks_, 1, OID_LOCK_PLAN, 250, &interrupt_));
    // The thread must be joined before its object goes out of scope, or std::terminate is called.
    // That is also why the check above is an EXPECT, which does not return early.
    releaser.join();
}

TEST_F(OidLockTest, ForceExclusiveWaitsOutSharedHolders)
{
    // This shared lock stands for another session's. The forced request marks the item as
    // intent-exclusive, waits for the shared count to drain, and then turns the same item into an
    // exclusive one.
    ASSERT_TRUE(oxiLockOidSharedTimeout(&locks_, 5, OID_LOCK_DBLINK, 0, &interrupt_));
    std::atomic<bool> sawIntent{false};
    std::atomic<bool> sharedRefused{false};
    std::thread holder([&] {
        // Waits until the forced request has left its mark. A shared request made earlier would
        // simply succeed, and its refusal could not be put down to the intent.
        while (typeUnderLock(5, OID_LOCK_DBLINK) != OID_LOCK_INTENT_EXCLUSIVE) {
            std::this_thread::yield();
        }
        sawIntent = true;
        sharedRefused = !oxiLockOidSharedTimeout(&locks_, 5, OID_LOCK_DBLINK, 0, &interrupt_);
        // Gives back the shared lock taken at the start of the test, which is what lets the
        // waiting request finish well before its 5000 ms are over.
        oxiUnLockOid(&locks_, 5, OID_LOCK_DBLINK);
    });
    EXPECT_TRUE(oxiLockOidForceExclusiveTimeout(&locks_, 5, OID_LOCK_DBLINK, 5000, &interrupt_));
    holder.join();
    EXPECT_TRUE(sawIntent);
    EXPECT_TRUE(sharedRefused);
    OidLockItem* item = held(5, OID_LOCK_DBLINK);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type, OID_LOCK_EXCLUSIVE);
    EXPECT_EQ(item->refCount, 1u);
}

TEST_F(OidLockTest, ForceExclusiveTimingOutLeavesTheSharedLock)
{
    ASSERT_TRUE(oxiLockOidSharedTimeout(&locks_, 5, OID_LOCK_PROFILE, 0, &interrupt_));
    ASSERT_TRUE(oxiLockOidSharedTimeout(&locks_, 5, OID_LOCK_PROFILE, 0, &interrupt_));
    // With two shared holders that never leave, the 10 ms run out. The intent mark must then be
    // taken back, since it would keep refusing new shared requests although nobody is waiting any
    // more.
    EXPECT_FALSE(oxiLockOidForceExclusiveTimeout(&locks_, 5, OID_LOCK_PROFILE, 10, &interrupt_));
    OidLockItem* item = held(5, OID_LOCK_PROFILE);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type, OID_LOCK_SHARED);
    EXPECT_EQ(item->refCount, 2u);
    EXPECT_TRUE(oxiLockOidForceExclusiveTimeout(&locks_, 6, OID_LOCK_PROFILE, 0, &interrupt_));  // free: at once
}

// A session's cancel sets the flag from another thread while its request waits: the wait ends with
// false and leaves the table as it was (no race on the flag under the thread sanitizer either).
TEST_F(OidLockTest, InterruptFromAnotherThreadEndsTheWait)
{
    for (int round = 0; round < 20; round++) {
        ASSERT_TRUE(oxiLockOidSharedTimeout(&locks_, 9, OID_LOCK_TABLE, 0, &interrupt_));
        ASSERT_TRUE(oxiLockOidExclusiveTimeout(&locks_, 10, OID_LOCK_TABLE, 0, &interrupt_));
        // A new flag for each round, separate from interrupt_, so that the setup requests are not
        // interrupted. Both threads hold a reference to it and must be joined before the round
        // ends.
        volatile CodUint8 cancel = 0;
        // Starts at -1 so that a final 0 proves the request really returned false.
        std::atomic<int> forced{-1};
        std::atomic<int> shared{-1};
        std::thread force(
            [&] { forced = oxiLockOidForceExclusiveTimeout(&locks_, 9, OID_LOCK_TABLE, 3600000, &cancel); });
        // This thread waits on an exclusively held object, the other on a shared one, so both
        // kinds of wait are cancelled. With a timeout of an hour, only the flag can end them soon.
        std::thread waiter([&] { shared = oxiLockOidSharedTimeout(&locks_, 10, OID_LOCK_TABLE, 3600000, &cancel); });
        // Only the forced request leaves a visible mark. The shared waiter may not have started
        // yet when the flag is set, but it must return false in that case too.
        while (typeUnderLock(9, OID_LOCK_TABLE) != OID_LOCK_INTENT_EXCLUSIVE) {
            std::this_thread::yield();
        }
        // Relaxed order is enough because the flag publishes no other data; the joins below order
        // the results.
        __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
        force.join();
        waiter.join();
        EXPECT_EQ(forced.load(), 0);
        EXPECT_EQ(shared.load(), 0);
        EXPECT_EQ(typeUnderLock(9, OID_LOCK_TABLE), OID_LOCK_SHARED);
        EXPECT_EQ(held(9, OID_LOCK_TABLE)->refCount, 1u);
        EXPECT_EQ(typeUnderLock(10, OID_LOCK_TABLE), OID_LOCK_EXCLUSIVE);
        oxiUnLockOid(&locks_, 9, OID_LOCK_TABLE);
        oxiUnLockOid(&locks_, 10, OID_LOCK_TABLE);
        // An empty list at the end makes every round start from the same state.
        ASSERT_EQ(count(OID_LOCK_TABLE), 0u);
    }
}

TEST_F(OidLockTest, TextForm)
{
    char buf[32];
    CodText text = {buf, 0, 0};
    OidLockEntry e;
    oxiSetOidLockEntry(&e, 1, OID_LOCK_SHARED, OID_LOCK_TABLE);
    ASSERT_EQ(oxiSrlzOidLockEntry(&e, &text, sizeof(buf)), 0);
    oxiSetOidLockEntry(&e, 2, OID_LOCK_EXCLUSIVE, OID_LOCK_TABLESPACE);
    ASSERT_EQ(oxiSrlzOidLockEntry(&e, &text, sizeof(buf)), 0);
    // An entry is written as id, type and kind, closed by a bar, and is appended at text.len. The
    // string is built from the length, so no terminating zero is needed.
    EXPECT_EQ(std::string(buf, text.len), "1,0,0|2,1,5|");
    // This id has 20 digits, so with two commas, two further numbers and the bar the entry needs
    // at least 25 characters. After the 12 already used that makes 37, more than the 32 available.
    oxiSetOidLockEntry(&e, 18446744073709551615ull, OID_LOCK_INTENT_EXCLUSIVE, OID_LOCK_PARTITION);
    EXPECT_EQ(oxiSrlzOidLockEntry(&e, &text, sizeof(buf)), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(text.len, 12u);

    ASSERT_EQ(oxiLockOids(&locks_, &text), 0);
    EXPECT_EQ(held(1, OID_LOCK_TABLE)->refCount, 1u);
    EXPECT_EQ(held(2, OID_LOCK_TABLESPACE)->type, OID_LOCK_EXCLUSIVE);
    // Twice: the second entry conflicts, and what this call installed is released again.
    EXPECT_EQ(oxiLockOids(&locks_, &text), -1);
    expectError(ERR_OXS_DSRLZ_BROKEN, "deserialize oid lock entry broken");
    // The count went from 1 to 2 and back to 1: the failed call undoes only its own work and keeps
    // the lock from the first call.
    EXPECT_EQ(held(1, OID_LOCK_TABLE)->refCount, 1u);
    EXPECT_EQ(held(2, OID_LOCK_TABLESPACE)->refCount, 1u);
    ASSERT_EQ(oxiUnlockOids(&locks_, &text), 0);
    EXPECT_EQ(count(OID_LOCK_TABLE), 0u);
    EXPECT_EQ(count(OID_LOCK_TABLESPACE), 0u);
    CodText empty = {nullptr, 0, 0};
    EXPECT_EQ(oxiLockOids(&locks_, &empty), 0);
}

TEST_F(OidLockTest, BadTextsInstallNothing)
{
    // Each text starts with a valid entry for object 1, so an empty table list afterwards shows
    // that locks taken before the bad entry were released. Kind 18 and type 17 are well-formed
    // numbers that are still refused.
    struct Case {
        const char* text;
        CodError code;
        const char* message;  // null: the number reader's own
    } cases[] = {
        {"1,0,0|2,0|", ERR_CMM_INIFILE_LINE, "error inifile text 2,0"},
        {"1,0,0|2,0,0", ERR_CMM_INIFILE_LINE, "error inifile text 2,0,0"},
        {"1,0,0|3,0,18|", ERR_OXS_DSRLZ_BROKEN, "deserialize oid lock entry broken"},
        {"1,0,0|3,17,1|", ERR_OXS_DSRLZ_BROKEN, "deserialize oid lock entry broken"},
        {"1,0,0|x,0,0|", 0, nullptr},
        {"1,0,0|-4,0,0|", 0, nullptr},
        {"1,0,0|4,0,99999999999|", 0, nullptr},
    };
    for (const Case& k : cases) {
        // A named copy, because the text made from it points into its buffer through both calls
        // below.
        std::string s = k.text;
        CodText text = T(s);
        EXPECT_EQ(oxiLockOids(&locks_, &text), -1) << k.text;
        if (k.message != nullptr) {
            EXPECT_EQ(codGetErrorCode(), k.code) << k.text;
            EXPECT_STREQ(codGetLastErrorMsg(), k.message);
        } else {
            EXPECT_NE(codGetErrorCode(), 0) << k.text;
        }
        // Clears the recorded error so that the next check cannot be met by a leftover from this
        // call.
        codCleanError();
        EXPECT_EQ(count(OID_LOCK_TABLE), 0u) << k.text;
        EXPECT_EQ(oxiUnlockOids(&locks_, &text), -1);
        codCleanError();
    }
}

TEST_F(OidLockTest, ManyObjectsInOneKind)
{
    std::vector<CodUint64> oids;
    std::mt19937_64 rng(3);
    for (int i = 0; i < 10000; i++) {
        oids.push_back(rng() % 1000000007);
    }
    // unique drops only neighbouring duplicates, hence the sort. A repeated id would raise a count
    // instead of adding an item, and the list sizes checked below would be off.
    std::sort(oids.begin(), oids.end());
    oids.erase(std::unique(oids.begin(), oids.end()), oids.end());
    for (CodUint64 oid : oids) {
        ASSERT_TRUE(oxiLockOidSharedTimeout(&locks_, oid, OID_LOCK_TABLE, 0, &interrupt_));
    }
    // Random order makes the removals hit the front, middle and end of the list.
    std::shuffle(oids.begin(), oids.end(), rng);
    for (size_t i = 0; i < oids.size(); i++) {
        // The refusal proves that the object is still found as held just before it is released.
        ASSERT_FALSE(oxiLockOidExclusiveTimeout(&locks_, oids[i], OID_LOCK_TABLE, 0, &interrupt_));
        oxiUnLockOid(&locks_, oids[i], OID_LOCK_TABLE);
        ASSERT_EQ(count(OID_LOCK_TABLE), oids.size() - i - 1);
        // Every object still held is still found after the moves.
        if (i % 1000 == 0) {
            for (size_t j = i + 1; j < oids.size(); j++) {
                ASSERT_FALSE(oxiLockOidExclusiveTimeout(&locks_, oids[j], OID_LOCK_TABLE, 0, &interrupt_));
            }
        }
    }
}

TEST_F(OidLockTest, ThreadsOnOneKind)
{
    std::vector<std::thread> threads;
    // The test's own tally of exclusive holders per object, kept apart from the lock table so that
    // it can contradict it. Its 16 slots match the ids drawn below.
    std::atomic<int> exclusiveHolders[16] = {};
    std::atomic<bool> overlap{false};
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int i = 0; i < 3000; i++) {
                CodUint64 oid = rng() % 16;
                if (rng() % 4 == 0) {
                    if (oxiLockOidExclusiveTimeout(&locks_, oid, OID_LOCK_USER, 0, nullptr)) {
                        // The post-increment yields the count before this thread entered, so
                        // anything but 0 means two exclusive holders at once.
                        overlap = overlap || exclusiveHolders[oid]++ != 0;
                        // Must come before the unlock; otherwise the next holder could still see
                        // this thread in the tally.
                        exclusiveHolders[oid]--;
                        oxiUnLockOid(&locks_, oid, OID_LOCK_USER);
                    }
                } else if (oxiLockOidSharedTimeout(&locks_, oid, OID_LOCK_USER, 0, nullptr)) {
                    // Shared holders may coexist and are not tallied; they only check that no
                    // exclusive holder is inside.
                    overlap = overlap || exclusiveHolders[oid] != 0;
                    oxiUnLockOid(&locks_, oid, OID_LOCK_USER);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_FALSE(overlap);
    // Every granted request was paired with an unlock and refused ones install nothing, so no item
    // may remain.
    EXPECT_EQ(count(OID_LOCK_USER), 0u);
}

}  // namespace
