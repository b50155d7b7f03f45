// The resource queue: tickets, weights, the limit, time-outs and given-up slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "infra/log_capture.h"
#include "queue/oxi_rsrc_queue.h"

namespace {

std::atomic<int> gInterruptAfter{-1};  // calls of checkInterrupted until it says stop; -1 never
std::atomic<bool> gQueueInvalid{false};
std::atomic<CodPointer> gInterruptOnly{nullptr};  // when set, only the waiter with this info is interrupted

CodUint16 waiterDesc(CodPointer info)
{
    return info != nullptr ? *static_cast<CodUint16*>(info) : 0;
}

CodInt32 checkInterrupted(CodPointer info)
{
    CodPointer only = gInterruptOnly.load();
    if (only != nullptr && info != only) {
        return 0;
    }
    int left = gInterruptAfter.load();
    if (left < 0) {
        return 0;
    }
    if (left == 0 || gInterruptAfter.fetch_sub(1) <= 1) {
        gInterruptAfter = 0;
        COD_RAISE(ERR_OXK_HANDLER_CANCEL, "current session has been killed or canceled");
        return 1;
    }
    return 0;
}

CodInt32 checkQueueValid(CodPointer)
{
    if (gQueueInvalid) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "queue dropped");
        return 1;
    }
    return 0;
}

class RsrcQueueTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        gInterruptAfter = -1;
        gQueueInvalid = false;
        gInterruptOnly = nullptr;
    }
    void init(CodInt32 limit, CodInt64 timeout)
    {
        rsrcQueueInit(&q_, limit, timeout, waiterDesc, checkInterrupted, checkQueueValid);
    }
    CodResult wait(CodUint32 priority, CodUint32* ticket = nullptr, CodUint64 cur = 0)
    {
        CodUint32 t = 0;
        CodResult rc = rsrcQueueWait(&q_, ticket != nullptr ? ticket : &t, 0, &cur, priority, nullptr);
        return rc;
    }
    CodUint32 locked(CodUint32 RsrcQueue::*field)
    {
        spinLock(&q_.lock, SPINLOCK_RSRC_QUEUE);
        CodUint32 v = q_.*field;
        spinUnlock(&q_.lock);
        return v;
    }
    RsrcQueue q_;
};

TEST_F(RsrcQueueTest, InitialState)
{
    init(3, 10);
    EXPECT_EQ(q_.concurrencyLimit, 3);
    EXPECT_EQ(q_.timeout, 10);
    EXPECT_EQ(q_.listStartNum, 1u);
    EXPECT_EQ(q_.callingNum, 0u);
    EXPECT_EQ(q_.listHead, 0u);
    EXPECT_EQ(q_.listTail, 0u);
    EXPECT_EQ(q_.callingNewNumEvent.mutex.status, MUTEX_STATUS_LOCK);
    for (CodUint8 slot : q_.priorityWaiter) {
        ASSERT_EQ(slot, 1);
    }
}

TEST_F(RsrcQueueTest, LimitTwoAdmitsTwoAndTheThirdWaitsForAnEnd)
{
    init(2, -1);
    CodUint32 t1 = 0;
    CodUint32 t2 = 0;
    ASSERT_EQ(wait(1, &t1), 0);
    ASSERT_EQ(wait(1, &t2), 0);
    EXPECT_EQ(t1, 1u);
    EXPECT_EQ(t2, 2u);
    EXPECT_EQ(q_.concurrencyCount, 2u);
    EXPECT_EQ(q_.concurrencyLimitHits, 1u);
    EXPECT_EQ(q_.realConcurrencyCount, 2u);

    std::atomic<bool> admitted{false};
    CodUint32 t3 = 0;
    std::thread third([&] {
        EXPECT_EQ(wait(1, &t3), 0);
        admitted = true;
    });
    while (locked(&RsrcQueue::listTail) != 3) {
        usleep(500);
    }
    EXPECT_EQ(locked(&RsrcQueue::waitCount), 1u);
    EXPECT_FALSE(admitted.load());
    rsrcQueueEnd(&q_, 1);
    third.join();
    EXPECT_EQ(t3, 3u);
    EXPECT_EQ(q_.concurrencyCount, 2u);
    EXPECT_EQ(q_.waitCount, 0u);
    EXPECT_EQ(q_.callingNum, 3u);
    rsrcQueueEnd(&q_, 1);
    rsrcQueueEnd(&q_, 1);
    EXPECT_EQ(q_.concurrencyCount, 0u);
    EXPECT_EQ(q_.realConcurrencyCount, 0u);
}

TEST_F(RsrcQueueTest, WeightThreeUnderLimitFourLeavesRoomForOne)
{
    init(4, 0);
    ASSERT_EQ(wait(3), 0);
    EXPECT_EQ(q_.blockingCount, 2u);
    EXPECT_EQ(q_.realBlockingCount, 2u);
    ASSERT_EQ(wait(1), 0);
    EXPECT_EQ(q_.concurrencyCount, 2u);
    // The shares reached the limit: with time-out 0 the next waiter fails on its first test.
    EXPECT_EQ(wait(1), -1);
    expectError(ERR_RES_WAIT_TIMEOUT, "timeout when waiting for resource");
    EXPECT_EQ(q_.timeoutCount, 1u);
    EXPECT_EQ(q_.waitCount, 0u);
    rsrcQueueEnd(&q_, 3);
    EXPECT_EQ(q_.blockingCount, 0u);
    EXPECT_EQ(q_.concurrencyCount, 1u);
}

TEST_F(RsrcQueueTest, GivenUpSlotIsSkippedAndReset)
{
    init(1, 0);
    ASSERT_EQ(wait(1), 0);  // ticket 1 holds the only share
    CodUint32 t = 0;
    EXPECT_EQ(wait(2, &t), -1);  // ticket 2 times out at once
    codCleanError();
    EXPECT_EQ(t, 2u);
    EXPECT_EQ(q_.priorityWaiter[1], 0);  // given up
    EXPECT_EQ(q_.listTail, 2u);
    rsrcQueueEnd(&q_, 1);
    ASSERT_EQ(wait(1, &t), 0);  // ticket 3: calling passes slot 1 and resets it
    EXPECT_EQ(t, 3u);
    EXPECT_EQ(q_.priorityWaiter[1], 1);
    EXPECT_EQ(q_.callingNum, 3u);
    EXPECT_EQ(q_.listStartNum, 4u);
    EXPECT_EQ(q_.listHead, q_.listTail);
    EXPECT_EQ(q_.blockingCount, 0u);
}

TEST_F(RsrcQueueTest, SwitchedOffAndZeroLimit)
{
    init(-1, 0);
    RsrcQueue before;
    memcpy(&before, &q_, sizeof(q_));
    EXPECT_EQ(wait(5), 0);
    rsrcQueueEnd(&q_, 5);
    EXPECT_EQ(memcmp(&before, &q_, sizeof(q_)), 0);

    init(0, 0);  // admits nobody
    EXPECT_EQ(wait(1), -1);
    expectError(ERR_RES_WAIT_TIMEOUT, "timeout when waiting for resource");
    EXPECT_EQ(q_.concurrencyCount, 0u);
}

// Switching the queue off admits the waiters already in it, in both phases, as it admits every
// new wait; their tickets are given up, so that the queue switched on again calls past them.
TEST_F(RsrcQueueTest, SwitchingOffAdmitsTheWaitersInBothPhases)
{
    init(0, 30);  // the time-out only bounds a failure; nobody is admitted before the switch
    std::vector<std::thread> waiters;
    std::atomic<int> failed{0};
    for (int i = 0; i < 256; i++) {  // 255 tickets fill the ring; the last waits in phase 1
        waiters.emplace_back([&] { failed += wait(1) != 0; });
    }
    while (locked(&RsrcQueue::waitCount) != 256) {
        usleep(1000);
    }
    EXPECT_EQ(locked(&RsrcQueue::listTail), 255u);
    rsrcQueueUpdate(&q_, -1, 30);
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(q_.waitCount, 0u);
    EXPECT_EQ(q_.concurrencyCount, 0u);
    EXPECT_EQ(q_.realConcurrencyCount, 0u);

    rsrcQueueUpdate(&q_, 1, -1);
    EXPECT_EQ(wait(1), 0);
    EXPECT_EQ(q_.concurrencyCount, 1u);
    EXPECT_EQ(q_.listHead, q_.listTail);
    for (CodUint32 slot = 0; slot < RSRC_QUEUE_RING_SIZE; slot++) {
        EXPECT_EQ(q_.priorityWaiter[slot], 1u) << slot;
    }
}

// Waits admitted on one side of a switch off and ended on the other: the queue switched on again
// admits up to its limit, neither stopped by a count that wrapped nor shrunk by shares never given back.
TEST_F(RsrcQueueTest, EndsAcrossASwitchOffKeepTheLimit)
{
    struct Case {
        const char* name;
        bool admittedOff;  // the first wait is admitted while the queue is off
        bool endedOff;     // and ended while it is off
    };
    const Case cases[] = {
        {"admitted off, ended on", true, false},
        {"admitted on, ended off", false, true},
        {"admitted off, ended off", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init(2, 0);  // a wait that finds no room fails at once
        rsrcQueueUpdate(&q_, c.admittedOff ? -1 : 2, 0);
        ASSERT_EQ(wait(2), 0);
        rsrcQueueUpdate(&q_, c.endedOff ? -1 : 2, 0);
        rsrcQueueEnd(&q_, 2);
        rsrcQueueUpdate(&q_, 2, 0);
        EXPECT_EQ(wait(1), 0);
        EXPECT_EQ(wait(1), 0);
        EXPECT_EQ(q_.concurrencyCount, 2u);
        EXPECT_EQ(q_.blockingCount, 0u);
        EXPECT_EQ(wait(1), -1);
        expectError(ERR_RES_WAIT_TIMEOUT, "timeout when waiting for resource");
        rsrcQueueEnd(&q_, 1);
        rsrcQueueEnd(&q_, 1);
        EXPECT_EQ(q_.concurrencyCount, 0u);
        EXPECT_EQ(q_.realConcurrencyCount, 0u);
        EXPECT_EQ(q_.realBlockingCount, 0u);
    }
}

TEST_F(RsrcQueueTest, InvalidWeightIsRefusedUntouched)
{
    init(2, -1);
    RsrcQueue before;
    memcpy(&before, &q_, sizeof(q_));
    for (CodUint32 priority : {0u, 256u, 1000u}) {
        EXPECT_EQ(wait(priority), -1);
        expectError(ERR_CMM_INVALID_PARAMETER,
                    "invalid parameter, reason: resource queue priority must be between 1 and 255");
        EXPECT_EQ(memcmp(&before, &q_, sizeof(q_)), 0);
    }
    EXPECT_EQ(wait(255), 0);
    EXPECT_EQ(q_.blockingCount, 254u);
}

TEST_F(RsrcQueueTest, TimeOutCountsWaitedTimeBeforeAndHere)
{
    init(0, 2);
    CodUint32 t = 0;
    CodUint64 cur = 1500;
    // 500 ms before and 1500 ms here make the 2 seconds.
    EXPECT_EQ(rsrcQueueWait(&q_, &t, 500, &cur, 1, nullptr), -1);
    expectError(ERR_RES_WAIT_TIMEOUT, "timeout when waiting for resource");
    EXPECT_EQ(cur, 1500u);
}

TEST_F(RsrcQueueTest, InterruptAndInvalidQueueGiveUp)
{
    init(0, -1);
    gInterruptAfter = 1;  // the first test already stops it
    EXPECT_EQ(wait(1), -1);
    expectError(ERR_OXK_HANDLER_CANCEL, "current session has been killed or canceled");
    EXPECT_EQ(q_.waitCount, 0u);
    EXPECT_EQ(q_.priorityWaiter[0], 0);

    gInterruptAfter = -1;
    gQueueInvalid = true;
    EXPECT_EQ(wait(1), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: queue dropped");
    EXPECT_EQ(q_.waitCount, 0u);
    EXPECT_EQ(q_.listTail, 1u);  // refused before it took a ticket
}

TEST_F(RsrcQueueTest, LongWaitIsLoggedOnce)
{
    LogCapture log(COD_LOG_LEVEL_INFO);
    init(0, -1);
    gInterruptAfter = 2;  // one wait step, then stop
    CodUint16 id = 42;
    CodUint32 t = 0;
    CodUint64 cur = 60001;
    EXPECT_EQ(rsrcQueueWait(&q_, &t, 0, &cur, 1, &id), -1);
    codCleanError();
    EXPECT_GE(cur, 60001u);
    EXPECT_EQ(q_.totalWaitTime, cur - 60001);
    std::vector<LogCapture::Line> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, COD_LOG_LEVEL_INFO);
    EXPECT_EQ(lines[0].text, "[RSRC QUEUE] long wait waiting being called, waiter id: 42");
    EXPECT_EQ(lines[1].text, "[RSRC QUEUE] long wait waiting being called complete, waiter id: 42");
}

// 255 tickets wait with nobody admitted; the 256th waits for a slot in phase 1.
TEST_F(RsrcQueueTest, FullRingHoldsTheNextWaiterInPhaseOne)
{
    LogCapture log(COD_LOG_LEVEL_INFO);
    init(0, -1);
    std::vector<std::thread> waiters;
    std::atomic<int> failed{0};
    for (int i = 0; i < 255; i++) {
        waiters.emplace_back([&] { failed += wait(1) != 0; });
    }
    while (locked(&RsrcQueue::listTail) != 255) {
        usleep(1000);
    }
    CodUint16 id = 7;
    std::atomic<bool> done{false};
    std::thread last([&] {
        CodUint32 t = 0;
        CodUint64 cur = 60001;
        failed += rsrcQueueWait(&q_, &t, 0, &cur, 1, &id) != 0;
        done = true;
    });
    while (locked(&RsrcQueue::waitCount) != 256) {
        usleep(1000);
    }
    EXPECT_FALSE(done.load());
    EXPECT_EQ(locked(&RsrcQueue::listTail), 255u);
    // The waiter in phase 1 gives up first, while the ring is still full.
    gInterruptOnly = &id;
    gInterruptAfter = 0;
    last.join();
    gInterruptOnly = nullptr;
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 256);
    EXPECT_EQ(q_.waitCount, 0u);
    EXPECT_TRUE(log.contains("[RSRC QUEUE] long wait acquiring waiter num, waiter id: 7"));
    EXPECT_FALSE(log.contains("[RSRC QUEUE] long wait acquiring waiter num complete, waiter id: 7"));

    // Every ticket of the full ring gave up: the next waiter frees their slots itself and, with
    // room under the limit, is admitted (the time-out only bounds a failure).
    gInterruptAfter = -1;
    rsrcQueueUpdate(&q_, 1, 30);
    CodUint32 ticket = 0;
    EXPECT_EQ(wait(1, &ticket), 0);
    EXPECT_EQ(ticket, 256u);
    EXPECT_EQ(q_.concurrencyCount, 1u);
    EXPECT_EQ(q_.listHead, q_.listTail);
}

// Waiters of several weights under a small limit: all are admitted in the end and the counts
// return to zero; an admitted waiter never starts while the shares it found were at the limit.
TEST_F(RsrcQueueTest, ManyWaitersAndEnds)
{
    init(4, -1);
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::atomic<int> shares{0};
    std::atomic<int> maxShares{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                CodUint32 weight = 1 + (t + r) % 3;
                ASSERT_EQ(wait(weight), 0);
                int now = shares += static_cast<int>(weight);
                int seen = maxShares.load();
                while (now > seen && !maxShares.compare_exchange_weak(seen, now)) {
                }
                shares -= static_cast<int>(weight);
                rsrcQueueEnd(&q_, weight);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(q_.concurrencyCount, 0u);
    EXPECT_EQ(q_.blockingCount, 0u);
    EXPECT_EQ(q_.waitCount, 0u);
    EXPECT_EQ(q_.realConcurrencyCount, 0u);
    EXPECT_EQ(q_.realBlockingCount, 0u);
    EXPECT_EQ(q_.listHead, q_.listTail);
    // A waiter is called while the shares are below 4, so at most 3 + its weight 3.
    EXPECT_LE(maxShares.load(), 6);
}

}  // namespace
