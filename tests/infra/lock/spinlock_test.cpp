// Spin locks: the attribute table, try-lock rules and contention counting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "lock/oxi_spinlock.h"

namespace {

// Checks the table of spin lock attributes, then the lock functions that count their sleeps in it.
// A lock is a plain integer, 0 when free and 1 when taken, so tests make a busy lock by setting it
// to 1. Sleeps are counted twice, in the row of the attribute id and in a count of the calling
// thread. Neither is reset between tests, so the checks compare differences.
TEST(SpinLockAttrTest, TableRows)
{
    struct Case {
        CodUint32 id;
        const char* name;
    } cases[] = {{SPINLOCK_OTHERS, "OTHERS"},
                 {SPINLOCK_MPOOL, "MEMORY POOL"},
                 {SPINLOCK_WORKER_POOL, "WORKER POOL"},
                 {SPINLOCK_DSTB_SESSION_MANAGEER, "DSTB SESSION MANAGER"},
                 {SPINLOCK_INIFILE, "INIFILE"},
                 {SPINLOCK_TRACE_FILE, "TRACE_FILE"},
                 {SPINLOCK_LOCK_CACHE, "READ CACHE"},
                 {SPINLOCK_MEX_STATS, "MEX STATS"},
                 {SPINLOCK_BIP, "BUILTIN PACK"}};
    // The ids are spread from the first row to the last, so a row left out or doubled in between
    // would show as a name that no longer matches its id.
    for (const auto& c : cases) {
        EXPECT_STREQ(getSpinLockAttr(c.id)->name, c.name) << c.id;
    }
    static_assert(SPINLOCK_BIP == 226 && SPINLOCK_ATTR_COUNT == 227);
    for (CodUint32 id = 0; id < SPINLOCK_ATTR_COUNT; id++) {
        const SpinLockAttr* row = getSpinLockAttr(id);
        ASSERT_NE(row->name, nullptr) << id;
        EXPECT_GT(strlen(row->name), 0u) << id;
        EXPECT_EQ(row->spinCount, 128u) << id;
        EXPECT_EQ(row->sleep, spinSleepDefault) << id;
    }
    // Valid ids are 0 to 226. 227 is the first one past the end and must fall back to row 0, as
    // must any larger id such as 500.
    EXPECT_EQ(getSpinLockAttr(227), &g_SpinLockAttrs[0]);
    EXPECT_EQ(getSpinLockAttr(500), &g_SpinLockAttrs[0]);
}

TEST(SpinLockTest, TryLockAndUnlock)
{
    SpinLock lock = 0;
    EXPECT_TRUE(spinTryLock(&lock));
    EXPECT_EQ(lock, 1u);
    // The lock is not re-entrant: a second try by the thread that holds it fails as well.
    EXPECT_FALSE(spinTryLock(&lock));
    spinUnlock(&lock);
    EXPECT_EQ(lock, 0u);
    spinUnlock(nullptr);
    spinLock(&lock, SPINLOCK_OTHERS);
    EXPECT_EQ(lock, 1u);
    spinUnlock(&lock);
}

TEST(SpinLockTest, TryLockTimesZeroMakesOneAttempt)
{
    SpinLock lock = 1;
    SpinLockAttr* row = getSpinLockAttr(SPINLOCK_KV);
    CodInt64 before = row->sleepTimes;
    CodUint64 tlsBefore = spinGetTlsSleeps();
    // A budget of 0 means one attempt without a sleep, so both counts stay as they were; the same
    // call then succeeds on a free lock.
    EXPECT_FALSE(spinTryLockTimes(&lock, SPINLOCK_KV, 0));
    EXPECT_EQ(row->sleepTimes, before);
    EXPECT_EQ(spinGetTlsSleeps(), tlsBefore);
    lock = 0;
    EXPECT_TRUE(spinTryLockTimes(&lock, SPINLOCK_KV, 0));
    spinUnlock(&lock);
}

TEST(SpinLockTest, TryLockTimesCountsEverySleep)
{
    SpinLock lock = 1;
    SpinLockAttr* row = getSpinLockAttr(SPINLOCK_LRU);
    CodInt64 before = row->sleepTimes;
    CodUint64 tlsBefore = spinGetTlsSleeps();
    // Nobody releases this lock, so the call uses its whole budget: three sleeps, each counted
    // once in the row and once for the thread.
    EXPECT_FALSE(spinTryLockTimes(&lock, SPINLOCK_LRU, 3));
    EXPECT_EQ(row->sleepTimes - before, 3);
    EXPECT_EQ(spinGetTlsSleeps() - tlsBefore, 3u);
}

TEST(SpinLockTest, UnknownAttributeCountsInRowZero)
{
    SpinLock lock = 1;
    CodInt64 before = g_SpinLockAttrs[0].sleepTimes;
    EXPECT_FALSE(spinTryLockTimes(&lock, 500, 2));
    EXPECT_EQ(g_SpinLockAttrs[0].sleepTimes - before, 2);

    // spinLock waits through sleeps counted in row 0 until another thread releases.
    std::atomic<bool> waiting{false};
    CodInt64 mark = g_SpinLockAttrs[0].sleepTimes;
    std::thread waiter([&] {
        waiting = true;
        spinLock(&lock, 500);
        spinUnlock(&lock);
    });
    // The flag alone would only show that the thread has started. A changed count shows that it
    // has slept on the taken lock, so the release below ends a real wait. The load is atomic
    // because the waiter may be counting at that moment.
    while (!waiting || __atomic_load_n(&g_SpinLockAttrs[0].sleepTimes, __ATOMIC_RELAXED) == mark) {
        std::this_thread::yield();
    }
    spinUnlock(&lock);
    waiter.join();
    EXPECT_GT(g_SpinLockAttrs[0].sleepTimes, mark);
}

TEST(SpinLockTest, ContendedCounterIsExact)
{
    SpinLock lock = 0;
    constexpr int kThreads = 4;
    constexpr int kIterations = 20000;
    long counter = 0;
    SpinLockAttr* row = getSpinLockAttr(SPINLOCK_MEM_CACHE);
    CodInt64 before = row->sleepTimes;
    std::atomic<CodUint64> threadSleeps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            // The sleep count belongs to the calling thread, so each worker must take its own
            // difference and add it to the shared sum.
            CodUint64 start = spinGetTlsSleeps();
            for (int i = 0; i < kIterations; i++) {
                spinLock(&lock, SPINLOCK_MEM_CACHE);
                // A plain increment: any overlap of two holders could lose a step and leave the
                // total under 4 * 20000 = 80000.
                counter++;
                spinUnlock(&lock);
            }
            threadSleeps += spinGetTlsSleeps() - start;
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kIterations);
    // Every sleep of a waiter shows once in its row and once in its thread's count.
    EXPECT_EQ(static_cast<CodUint64>(row->sleepTimes - before), threadSleeps.load());
}

}  // namespace
