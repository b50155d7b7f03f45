// Thread locks and the condition variables on the monotonic clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lock/oxi_lock.h"

namespace {

// Checks a thread lock and a condition variable that are built anew for each test. The waits are
// called with the lock held and return true when they time out. The notify test follows the usual
// protocol: a flag is changed and the condition signalled under the lock, while the waiters loop
// on the flag. Tests must release the lock before they end, because the fixture then destroys it.
class CondVarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(codThreadLockInit(&lock_), 0);
        ASSERT_EQ(codCondVarInit(&cond_), 0);
    }
    void TearDown() override
    {
        codCondVarDestroy(&cond_);
        EXPECT_EQ(codThreadLockDestory(&lock_), 0);
    }
    CodThreadLock lock_;
    CodCondVar cond_;
};

TEST_F(CondVarTest, LockTryLockUnlock)
{
    ASSERT_EQ(codThreadLock(&lock_), 0);
    // Starts as true so that the check can pass only if the try really ran and failed. A second
    // thread makes the try, so the result does not depend on how the lock treats its own holder.
    std::atomic<bool> taken{true};
    std::thread other([&] { taken = codThreadTryLock(&lock_); });
    other.join();
    EXPECT_FALSE(taken.load());
    EXPECT_EQ(codThreadUnlock(&lock_), 0);
    EXPECT_TRUE(codThreadTryLock(&lock_));
    EXPECT_EQ(codThreadUnlock(&lock_), 0);
}

TEST_F(CondVarTest, ClockIsMonotonic)
{
    clockid_t clock;
    ASSERT_EQ(pthread_condattr_getclock(&cond_.attr, &clock), 0);
    EXPECT_EQ(clock, CLOCK_MONOTONIC);
}

TEST_F(CondVarTest, DeadlineInThePastReturnsAtOnce)
{
    codThreadLock(&lock_);
    CodInstant now = codInstantNow();
    // The current instant has been reached by the time of the call, and instant 0 lies long past;
    // both must report a time-out.
    EXPECT_TRUE(codCondVarWaitDeadline(&cond_, &lock_, now));
    EXPECT_TRUE(codCondVarWaitDeadline(&cond_, &lock_, CodInstant{0}));
    // A near deadline times out.
    EXPECT_TRUE(codCondVarWaitDeadline(&cond_, &lock_, codInstantAdd(codInstantNow(), codDurationFromMillisecond(2))));
    EXPECT_TRUE(codCondVarWaitTimeout(&cond_, &lock_, 2));
    codThreadUnlock(&lock_);
}

TEST_F(CondVarTest, NotifyWakesTheWaiters)
{
    bool ready = false;
    std::atomic<int> woken{0};
    std::atomic<int> waiting{0};
    auto waiter = [&](bool withDeadline) {
        codThreadLock(&lock_);
        // Counted while the lock is held, and the lock is given up only inside the wait. Once the
        // test thread has seen the count and then gets the lock, the waiters are in their waits
        // and the notify cannot be missed.
        waiting++;
        // A condition wait may return without a notify, so the flag decides and the wait's result
        // is ignored.
        while (!ready) {
            if (withDeadline) {
                codCondVarWaitDeadline(&cond_, &lock_,
                                       codInstantAdd(codInstantNow(), codDurationFromSecond(600)));
            } else {
                // Far beyond any clock: must not wrap into an immediate time-out loop.
                codCondVarWaitTimeout(&cond_, &lock_, ~0ull);
            }
        }
        woken++;
        codThreadUnlock(&lock_);
    };
    std::thread a(waiter, true);
    std::thread b(waiter, false);
    while (waiting.load() < 2) {
        std::this_thread::yield();
    }
    codThreadLock(&lock_);
    ready = true;
    codCondVarNotifyAll(&cond_);
    codThreadUnlock(&lock_);
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);

    // One notify for one plain waiter.
    ready = false;
    std::thread c(waiter, false);
    // The counter is not reset after the first two waiters, so the third one brings it to 3.
    while (waiting.load() < 3) {
        std::this_thread::yield();
    }
    codThreadLock(&lock_);
    ready = true;
    codCondVarNotifyOne(&cond_);
    codThreadUnlock(&lock_);
    c.join();
    EXPECT_EQ(woken.load(), 3);
}

}  // namespace
