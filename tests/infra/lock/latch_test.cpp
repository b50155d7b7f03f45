// Latches: the shared, intent-exclusive and exclusive modes, re-entry and time-outs in sleeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lock/oxi_latch.h"

namespace {

// Walks one latch through its idle, shared, intent-exclusive and exclusive states and compares its
// fields after the steps that matter. Single-threaded cases pin down the counts, holder ids and
// time-outs; threaded cases hold the latch from the test thread, watch for the intent state as
// proof that a writer is waiting, and only then release. Release takes no holder id, so one thread
// often gives back a hold that another thread took. The last case runs readers and writers against
// a plain counter to show that exclusion holds.
constexpr CodUint32 kAttr = SPINLOCK_OTHERS;

// The fields are loaded one after another, not as a snapshot, so call this only while no other
// thread can change the latch state. The internal lock word must read 0 as well, which shows that
// no latch operation left it taken.
void expectLatch(const Latch& latch, CodUint8 status, CodUint16 sharers, CodUint8 xTimes, CodUint16 xhid)
{
    // Atomic reads: a waiter may be polling the same words.
    EXPECT_EQ(__atomic_load_n(&latch.status, __ATOMIC_ACQUIRE), status);
    EXPECT_EQ(__atomic_load_n(&latch.sharedCount, __ATOMIC_ACQUIRE), sharers);
    EXPECT_EQ(__atomic_load_n(&latch.latchXTimes, __ATOMIC_ACQUIRE), xTimes);
    EXPECT_EQ(__atomic_load_n(&latch.xhid, __ATOMIC_ACQUIRE), xhid);
    EXPECT_EQ(__atomic_load_n(&latch.lock, __ATOMIC_ACQUIRE), 0u);
}

TEST(LatchTest, InitAndPlainModes)
{
    Latch latch;
    // The non-zero fill makes the next check prove that latchInit writes these fields itself,
    // instead of passing on a stack that happened to hold zeros.
    memset(&latch, 0x77, sizeof(latch));
    latchInit(&latch);
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);

    latchShared(&latch, kAttr);
    EXPECT_TRUE(tryLatchShared(&latch, kAttr));
    expectLatch(latch, LATCH_S, 2, 0, LATCH_NO_HOLDER);
    // Two shared holds need two releases: the first takes the count from 2 to 1, the second makes
    // the latch idle.
    unLatch(&latch, kAttr);
    unLatch(&latch, kAttr);
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);

    latchExclusive(&latch, 9, kAttr);
    expectLatch(latch, LATCH_X, 0, 1, 9);
    EXPECT_FALSE(tryLatchShared(&latch, kAttr));
    // The intent test must be false for a granted exclusive latch, since the threaded cases below
    // rely on it to mean a writer that still waits.
    EXPECT_FALSE(latchIsIntentX(&latch));
    unLatch(&latch, kAttr);
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);
}

TEST(LatchTest, WriterAnnouncesItselfAndKeepsNewReadersOut)
{
    Latch latch;
    latchInit(&latch);
    latchShared(&latch, kAttr);
    latchShared(&latch, kAttr);

    std::atomic<bool> writerHolds{false};
    std::thread writer([&] {
        latchExclusive(&latch, 3, kAttr);
        writerHolds = true;
    });
    // With two shared holds outstanding the writer can get no further than the intent state, so
    // this loop ends with it waiting. Without the loop, the try below could run before the
    // announcement and succeed.
    while (!latchIsIntentX(&latch)) {
        usleep(100);
    }
    EXPECT_EQ(latch.sharedCount, 2);
    // A third reader must wait behind the announced writer.
    EXPECT_FALSE(tryLatchShared(&latch, kAttr));
    std::atomic<bool> readerHolds{false};
    std::thread reader([&] {
        latchShared(&latch, kAttr);
        readerHolds = true;
    });
    // Gives the reader time to reach its wait. If the thread starts late the check below still
    // passes, so the pause affects how much is tested, not the result.
    usleep(2000);
    EXPECT_FALSE(readerHolds.load());

    unLatch(&latch, kAttr);
    // One sharer is left, so the writer's announcement must survive the first release; the second
    // release lets it in.
    EXPECT_EQ(latch.status, LATCH_IX);
    unLatch(&latch, kAttr);
    writer.join();
    EXPECT_TRUE(writerHolds.load());
    EXPECT_FALSE(readerHolds.load());
    expectLatch(latch, LATCH_X, 0, 1, 3);

    // Releases the exclusive hold for the writer thread, which has already ended. The reader's
    // shared hold is given back the same way after its join.
    unLatch(&latch, kAttr);
    reader.join();
    expectLatch(latch, LATCH_S, 1, 0, LATCH_NO_HOLDER);
    unLatch(&latch, kAttr);
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);
}

TEST(LatchTest, ExclusiveTimeoutAgainstSharers)
{
    Latch latch;
    latchInit(&latch);
    latchShared(&latch, kAttr);
    EXPECT_FALSE(latchExclusiveTimeout(&latch, 4, kAttr, 0));
    // A writer that gives up must put the status back to shared. An intent state left behind would
    // keep new readers out although no writer is waiting.
    expectLatch(latch, LATCH_S, 1, 0, LATCH_NO_HOLDER);
    EXPECT_FALSE(latchExclusiveTimeout(&latch, 4, kAttr, 3));
    expectLatch(latch, LATCH_S, 1, 0, LATCH_NO_HOLDER);
    unLatch(&latch, kAttr);

    // A budget of 0 still makes one attempt, so a free latch is taken; the shared form below does
    // the same.
    EXPECT_TRUE(latchExclusiveTimeout(&latch, 4, kAttr, 0));
    expectLatch(latch, LATCH_X, 0, 1, 4);
    // Against a writer both time-out forms give up and change nothing.
    EXPECT_FALSE(latchExclusiveTimeout(&latch, 5, kAttr, 1));
    EXPECT_FALSE(latchSharedTimeout(&latch, kAttr, 1));
    expectLatch(latch, LATCH_X, 0, 1, 4);
    unLatch(&latch, kAttr);
    EXPECT_TRUE(latchSharedTimeout(&latch, kAttr, 0));
    expectLatch(latch, LATCH_S, 1, 0, LATCH_NO_HOLDER);
    unLatch(&latch, kAttr);
}

TEST(LatchTest, ExclusiveTimeoutTakesXWhenSharersLeaveInTime)
{
    Latch latch;
    latchInit(&latch);
    latchShared(&latch, kAttr);
    // The leaver releases the test thread's shared hold only once the intent state is visible, so
    // the writer really goes from waiting to exclusive instead of finding a free latch.
    std::thread leaver([&] {
        while (!latchIsIntentX(&latch)) {
            usleep(100);
        }
        unLatch(&latch, kAttr);
    });
    // A budget of many sleeps: the sharer leaves long before it is spent.
    EXPECT_TRUE(latchExclusiveTimeout(&latch, 6, kAttr, 1000000));
    leaver.join();
    expectLatch(latch, LATCH_X, 0, 1, 6);
    unLatch(&latch, kAttr);
}

TEST(LatchTest, ReentrantExclusive)
{
    Latch latch;
    latchInit(&latch);
    reentrantLatchExclusive(&latch, 7, kAttr);
    reentrantLatchExclusive(&latch, 7, kAttr);
    expectLatch(latch, LATCH_X, 0, 2, 7);
    // Holder 7 entered twice, so the first release only lowers the count from 2 to 1 and the latch
    // stays exclusive.
    reentrantUnLatch(&latch, kAttr);
    expectLatch(latch, LATCH_X, 0, 1, 7);
    reentrantUnLatch(&latch, kAttr);
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);
    reentrantUnLatch(&latch, kAttr);  // from IDLE: nothing
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);

    // Another holder id waits like any writer.
    reentrantLatchExclusive(&latch, 7, kAttr);
    std::atomic<bool> otherHolds{false};
    std::thread other([&] {
        reentrantLatchExclusive(&latch, 8, kAttr);
        otherHolds = true;
    });
    usleep(2000);
    EXPECT_FALSE(otherHolds.load());
    reentrantUnLatch(&latch, kAttr);
    other.join();
    // The new holder starts with its own count of 1.
    expectLatch(latch, LATCH_X, 0, 1, 8);
    reentrantUnLatch(&latch, kAttr);

    // A shared hold released through the re-entrant form.
    latchShared(&latch, kAttr);
    reentrantUnLatch(&latch, kAttr);
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);
}

TEST(LatchTest, PauseSleepsEverySpinCountSteps)
{
    SpinLockAttr* attr = getSpinLockAttr(kAttr);
    CodUint64 sleeps = spinGetTlsSleeps();
    CodInt64 rowSleeps = attr->sleepTimes;
    CodUint32 spins = 0;
    // The step counter runs from 1 to spinCount - 1 without a sleep; the call after the loop
    // completes the round, sleeps once and resets the counter to 0.
    for (CodUint32 i = 1; i < attr->spinCount; i++) {
        latchPause(kAttr, &spins);
        EXPECT_EQ(spins, i);
    }
    EXPECT_EQ(spinGetTlsSleeps(), sleeps);
    latchPause(kAttr, &spins);
    EXPECT_EQ(spins, 0u);
    EXPECT_EQ(spinGetTlsSleeps(), sleeps + 1);
    // A latch pause shows in the thread's own sleep count but leaves the attribute row's count
    // alone.
    EXPECT_EQ(attr->sleepTimes, rowSleeps);
}

TEST(LatchTest, WritersExcludeEachOtherAndReaders)
{
    Latch latch;
    latchInit(&latch);
    long counter = 0;
    std::atomic<bool> broken{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                // One iteration in three writes, shifted by the thread number: thread 0 writes at
                // i = 0, thread 1 at i = 2, thread 2 at i = 1, so reads and writes of different
                // threads mix.
                if ((i + t) % 3 == 0) {
                    latchExclusive(&latch, static_cast<CodUint16>(t), kAttr);
                    // The split read and write of a plain variable makes a lost update likely to
                    // show if two writers ever overlap.
                    long seen = counter;
                    counter = seen + 1;
                    if (__atomic_load_n(&latch.xhid, __ATOMIC_RELAXED) != t ||
                        __atomic_load_n(&latch.sharedCount, __ATOMIC_RELAXED) != 0) {
                        broken = true;
                    }
                    unLatch(&latch, kAttr);
                } else {
                    latchShared(&latch, kAttr);
                    // A reader may see shared or intent-exclusive here, as a writer can announce
                    // itself during the hold; only exclusive is a violation.
                    if (__atomic_load_n(&latch.status, __ATOMIC_RELAXED) == LATCH_X) {
                        broken = true;
                    }
                    unLatch(&latch, kAttr);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_FALSE(broken.load());
    // Recounts the writing iterations with the same condition: 667 + 666 + 667 + 667 = 2667.
    long writes = 0;
    for (int t = 0; t < 4; t++) {
        for (int i = 0; i < 2000; i++) {
            writes += (i + t) % 3 == 0;
        }
    }
    EXPECT_EQ(counter, writes);
    expectLatch(latch, LATCH_IDLE, 0, 0, LATCH_NO_HOLDER);
}

}  // namespace
