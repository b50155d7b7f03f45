// The futex mutex with its timed lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "concurrent/oxi_mutex.h"

namespace {

// With a time-out of 0 the call may still take a free mutex: the limit applies to waiting, not to
// the first attempt.
TEST(OxiMutexTest, FreeMutexIsTakenAtOnce)
{
    OxiMutex mutex = {};
    EXPECT_TRUE(oxiMutexTimedLockUs(&mutex, 0));
    EXPECT_EQ(mutex.status, MUTEX_STATUS_LOCK);
    oxiMutexUnlock(&mutex);
    EXPECT_EQ(mutex.status, MUTEX_STATUS_UNLOCK);
}

TEST(OxiMutexTest, HeldMutexTimesOut)
{
    OxiMutex mutex = {};
    ASSERT_TRUE(oxiMutexTimedLockUs(&mutex, 0));
    // The holder's own thread tries again here and is refused, so the mutex does not nest.
    EXPECT_FALSE(oxiMutexTimedLockUs(&mutex, 0));
    // The failed attempt announced a possible sleeper.
    EXPECT_EQ(mutex.status, MUTEX_STATUS_WAIT);
    EXPECT_FALSE(oxiMutexTimedLockUs(&mutex, 2000));
    oxiMutexUnlock(&mutex);
    EXPECT_EQ(mutex.status, MUTEX_STATUS_UNLOCK);
}

TEST(OxiMutexTest, UnlockWakesASleeper)
{
    OxiMutex mutex = {};
    ASSERT_TRUE(oxiMutexTimedLockUs(&mutex, 0));
    std::atomic<bool> taken{false};
    // 600000000 microseconds are ten minutes, so a lost wake-up shows as a hanging join instead of
    // passing by a late retry.
    std::thread waiter([&] { taken = oxiMutexTimedLockUs(&mutex, 600000000); });
    // The waiter changes the status while this loop reads it, hence the atomic load.
    while (__atomic_load_n(&mutex.status, __ATOMIC_RELAXED) != MUTEX_STATUS_WAIT) {
        usleep(100);
    }
    // The status shows only that the waiter announced itself; the pause gives it time to fall
    // asleep.
    usleep(1000);
    oxiMutexUnlock(&mutex);
    waiter.join();
    EXPECT_TRUE(taken.load());
    // Taken after sleeping: left in 2, as others may sleep too.
    EXPECT_EQ(mutex.status, MUTEX_STATUS_WAIT);
    oxiMutexUnlock(&mutex);
}

TEST(OxiMutexTest, MutualExclusion)
{
    OxiMutex mutex = {};
    // A plain long, guarded by the mutex alone: two holders at once could lose an increment and
    // end below 4 * 5000 = 20000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; i++) {
                // A time-out under contention is no failure here; retrying keeps each thread at
                // exactly 5000 increments.
                while (!oxiMutexTimedLockUs(&mutex, 1000)) {
                }
                counter = counter + 1;
                oxiMutexUnlock(&mutex);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(counter, 20000);
    EXPECT_EQ(mutex.status, MUTEX_STATUS_UNLOCK);
}

}  // namespace
