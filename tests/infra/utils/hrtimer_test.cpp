// The high-resolution timer: forwarding, expiry order, cancelling, re-arming and statistics.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "utils/oxi_hrtimer.h"
#include "utils/oxi_timer.h"

namespace {

CodDate monoNow()
{
    return static_cast<CodDate>(codGetMonotonicTime());
}

struct ForwardCase {
    CodDate expires;
    CodDate now;
    CodUint64 interval;
    bool queued;
    CodDate newExpires;
    CodUint64 result;
};

TEST(HrtimerForwardTest, Table)
{
    const ForwardCase cases[] = {
        {1000, 3500, 1000, false, 4000, 3},  // two whole intervals still before now: one more
        {1000, 3000, 1000, false, 3000, 2},  // lands on now
        {1000, 1500, 1000, false, 2000, 1},
        {1000, 2000, 1000, false, 2000, 1},  // exactly one interval late: one interval, landing on now
        {1000, 1000, 1000, false, 2000, 1},  // due now
        {1000, 999, 1000, false, 1000, 0},   // not yet due
        {1000, 3500, 1000, true, 1000, 0},   // queued: untouched
        {1000, 3500, 0, false, 1000, 0},     // no interval: no division
        {0, 10000000, 3, false, 10000002, 3333334},
        {-5, 0, 1, false, 0, 5},  // started before the clock's zero
        {INT64_MIN, 1000, 1000, false, 1192, 9223372036854777ull},
        // Intervals the clock cannot count up to: the expiry stops at the last time, never wraps back.
        {1000, 1000, UINT64_MAX, false, INT64_MAX, 1},
        {1000, 1000, 1ull << 63, false, INT64_MAX, 1},
        {1000, 1000, INT64_MAX, false, INT64_MAX, 1},
        {0, INT64_MAX, 1ull << 62, false, INT64_MAX, 2},
        {INT64_MAX - 10, INT64_MAX - 5, 100, false, INT64_MAX, 1},
        {INT64_MAX - 100, INT64_MAX - 50, 100, false, INT64_MAX, 1},  // lands on the last time exactly
    };
    for (const ForwardCase& c : cases) {
        OxiHrtimer timer;
        hrtimerInit(&timer, nullptr, nullptr);
        timer.expires = c.expires;
        timer.isQueued = c.queued;
        EXPECT_EQ(hrtimerForward(&timer, c.now, c.interval), c.result) << c.expires << " " << c.now;
        EXPECT_EQ(timer.expires, c.newExpires) << c.expires << " " << c.now;
    }
}

class HrtimerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(hrtimerBaseStartup(&base_, nullptr), 0); }
    void TearDown() override { hrtimerBaseDestroy(&base_); }

    CodUint64 stat(EnOxiTimerStatType type)
    {
        spinLock(&base_.lock, SPINLOCK_HR_TIMER);
        CodUint64 v = base_.stats[type];
        spinUnlock(&base_.lock);
        return v;
    }
    void waitRuns(CodUint64 runs)
    {
        while (stat(TIMER_STAT_RUN) < runs) {
            usleep(500);
        }
    }
    // Microseconds until the descriptor fires; 0 when disarmed.
    CodUint64 armedIn()
    {
        struct itimerspec spec = {};
        timerfd_gettime(base_.pollFd.fd, &spec);
        return static_cast<CodUint64>(spec.it_value.tv_sec) * 1000000 + spec.it_value.tv_nsec / 1000;
    }

    OxiHrtimerBase base_;
};

std::mutex gOrderLock;
std::vector<int> gOrder;

struct Tagged {
    OxiHrtimer timer;
    int tag;
};

CodBool recordTag(OxiHrtimer* timer)
{
    std::lock_guard<std::mutex> guard(gOrderLock);
    gOrder.push_back(reinterpret_cast<Tagged*>(timer)->tag);
    return COD_FALSE;
}

TEST_F(HrtimerTest, ThreadIsNamedAndDescriptorCreated)
{
    EXPECT_TRUE(base_.fdCreated);
    EXPECT_GE(base_.pollFd.fd, 0);
    char name[32] = {};
    char path[64];
    // The thread publishes its id itself: read as it is written, atomically.
    while (__atomic_load_n(&base_.thread.id, __ATOMIC_ACQUIRE) == 0) {
        usleep(100);
    }
    snprintf(path, sizeof(path), "/proc/self/task/%u/comm", __atomic_load_n(&base_.thread.id, __ATOMIC_ACQUIRE));
    FILE* f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(fgets(name, sizeof(name), f), nullptr);
    fclose(f);
    EXPECT_STREQ(name, "SCHD_TIMER\n");
}

TEST_F(HrtimerTest, ExpiryOrderAndStartOrderForEqualExpiries)
{
    gOrder.clear();
    Tagged t[5];
    for (int i = 0; i < 5; i++) {
        hrtimerInit(&t[i].timer, &base_, recordTag);
        t[i].tag = i;
    }
    CodDate at = monoNow() + 30000;
    hrtimerStart(&t[2].timer, at);
    hrtimerStart(&t[0].timer, at);
    hrtimerStart(&t[4].timer, at + 1000);
    hrtimerStart(&t[1].timer, at);
    hrtimerStart(&t[3].timer, at - 1000);
    waitRuns(5);
    EXPECT_EQ(gOrder, (std::vector<int>{3, 2, 0, 1, 4}));
    EXPECT_EQ(stat(TIMER_STAT_START), 5u);
    EXPECT_EQ(stat(TIMER_STAT_CANCEL), 0u);
    for (auto& x : t) {
        EXPECT_FALSE(x.timer.isQueued);
        EXPECT_TRUE(rbtIsClearedNode(&x.timer.node));
    }
}

struct Periodic {
    OxiHrtimer timer;
    std::atomic<int> runs;
};

CodBool periodicTick(OxiHrtimer* timer)
{
    auto* p = reinterpret_cast<Periodic*>(timer);
    if (++p->runs >= 3) {
        return COD_FALSE;
    }
    hrtimerForward(timer, monoNow(), 2000);
    return COD_TRUE;
}

TEST_F(HrtimerTest, CallbackThatForwardsRunsAgain)
{
    Periodic p;
    p.runs = 0;
    hrtimerInit(&p.timer, &base_, periodicTick);
    hrtimerStart(&p.timer, monoNow() + 1000);
    waitRuns(3);
    EXPECT_EQ(p.runs.load(), 3);
    EXPECT_EQ(stat(TIMER_STAT_START), 1u);
    EXPECT_FALSE(p.timer.isQueued);
}

std::atomic<int> gLongRuns{0};

CodBool forwardByAnAge(OxiHrtimer* timer)
{
    gLongRuns++;
    hrtimerForward(timer, monoNow(), UINT64_MAX);
    return COD_TRUE;
}

// A periodic timer whose period is longer than the clock can count runs once and then waits at
// the last time instead of being queued again in the past.
TEST_F(HrtimerTest, IntervalBeyondTheClockParksTheTimer)
{
    OxiHrtimer timer;
    hrtimerInit(&timer, &base_, forwardByAnAge);
    hrtimerStart(&timer, monoNow());
    bool parked = false;
    const CodDate giveUp = monoNow() + 30000000;
    while (!parked && monoNow() < giveUp) {
        spinLock(&base_.lock, SPINLOCK_HR_TIMER);
        // The run is counted in the same hold of the lock that queues the timer again.
        parked = base_.stats[TIMER_STAT_RUN] == 1 && base_.running == nullptr;
        spinUnlock(&base_.lock);
        if (!parked) {
            sched_yield();
        }
    }
    ASSERT_TRUE(parked);
    EXPECT_TRUE(timer.isQueued);
    EXPECT_EQ(timer.expires, INT64_MAX);
    EXPECT_EQ(gLongRuns.load(), 1);
    EXPECT_EQ(stat(TIMER_STAT_RUN), 1u);
    hrtimerCancel(&timer);
    EXPECT_TRUE(rbtIsEmpty(&base_.rootCached.root));
}

struct Contended {
    OxiHrtimer timer;
    std::atomic<CodUint64> starts{0};  // relaxed: must not order the starts before the forwards
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};
};

// Forwards its timer only after another thread has started it again during this callback.
CodBool forwardWhileRestarted(OxiHrtimer* timer)
{
    auto* c = reinterpret_cast<Contended*>(timer);
    if (c->done) {
        return COD_FALSE;
    }
    CodUint64 seen = c->starts.load(std::memory_order_relaxed);
    const CodDate giveUp = monoNow() + 10000000;
    while (c->starts.load(std::memory_order_relaxed) < seen + 2 && monoNow() < giveUp) {
        sched_yield();
    }
    hrtimerForward(timer, monoNow(), 1000);
    if (++c->runs == 20) {
        c->done = true;
        return COD_FALSE;
    }
    return COD_TRUE;
}

// The usual periodic callback forwarding itself while another thread starts the same timer: the
// forward must see the start, so a queued timer's expiry never changes behind the tree's back.
TEST_F(HrtimerTest, ForwardFromTheCallbackWhileAnotherThreadStartsTheTimer)
{
    Contended c;
    hrtimerInit(&c.timer, &base_, forwardWhileRestarted);
    CodDate first = monoNow();
    hrtimerStart(&c.timer, first);
    std::thread starter([&c, first] {
        // Always due, and always later than any expiry before: a callback that comes back true
        // after a start has moved its expiry forward.
        CodDate last = first;
        while (!c.done) {
            last = std::max(monoNow(), last + 1);
            hrtimerStart(&c.timer, last);
            c.starts.fetch_add(1, std::memory_order_relaxed);
        }
    });
    starter.join();
    hrtimerCancel(&c.timer);
    EXPECT_EQ(c.runs.load(), 20);
    EXPECT_FALSE(c.timer.isQueued);
    EXPECT_TRUE(rbtIsEmpty(&base_.rootCached.root));
}

std::atomic<bool> gHold{false};
std::atomic<bool> gInCallback{false};

CodBool holdingCallback(OxiHrtimer*)
{
    gInCallback = true;
    while (gHold) {
        usleep(100);
    }
    return COD_FALSE;
}

TEST_F(HrtimerTest, TryCancel)
{
    OxiHrtimer idle;
    hrtimerInit(&idle, &base_, recordTag);
    EXPECT_TRUE(hrtimerTryCancel(&idle));  // not queued: true, nothing counted
    EXPECT_EQ(stat(TIMER_STAT_CANCEL), 0u);

    hrtimerStart(&idle, monoNow() + 60000000);
    EXPECT_TRUE(hrtimerTryCancel(&idle));
    EXPECT_FALSE(idle.isQueued);
    EXPECT_EQ(stat(TIMER_STAT_CANCEL), 1u);
    EXPECT_TRUE(rbtIsEmpty(&base_.rootCached.root));

    OxiHrtimer busy;
    hrtimerInit(&busy, &base_, holdingCallback);
    gHold = true;
    gInCallback = false;
    hrtimerStart(&busy, monoNow());
    while (!gInCallback) {
        usleep(100);
    }
    EXPECT_FALSE(hrtimerTryCancel(&busy));  // its callback runs now
    std::thread release([] {
        usleep(2000);
        gHold = false;
    });
    hrtimerCancel(&busy);  // waits for the callback
    release.join();
    EXPECT_EQ(stat(TIMER_STAT_CANCEL), 1u);
    EXPECT_EQ(stat(TIMER_STAT_RUN), 1u);
}

TEST_F(HrtimerTest, RestartMovesTimerAndRearmsOnlyForTheEarliest)
{
    OxiHrtimer a;
    OxiHrtimer b;
    hrtimerInit(&a, &base_, recordTag);
    hrtimerInit(&b, &base_, recordTag);
    CodDate now = monoNow();
    hrtimerStart(&a, now + 100000000);  // 100 s
    CodUint64 armed = armedIn();
    EXPECT_GT(armed, 90000000u);
    EXPECT_LE(armed, 100000000u);
    hrtimerStart(&b, now + 200000000);  // later: the descriptor stays
    EXPECT_LE(armedIn(), 100000000u);
    hrtimerStart(&b, now + 50000000);  // moved before a: re-armed
    EXPECT_LE(armedIn(), 50000000u);
    EXPECT_EQ(b.expires, now + 50000000);
    EXPECT_EQ(rbtFirstCached(&base_.rootCached), &b.node);
    EXPECT_EQ(base_.rootCached.root.count, 2u);
    EXPECT_EQ(stat(TIMER_STAT_START), 3u);
    hrtimerCancel(&a);
    hrtimerCancel(&b);
    EXPECT_TRUE(rbtIsEmpty(&base_.rootCached.root));
}

struct Chained {
    OxiHrtimer timer;
    OxiHrtimer* next;
};

CodBool startNext(OxiHrtimer* timer)
{
    auto* c = reinterpret_cast<Chained*>(timer);
    hrtimerStart(c->next, monoNow());
    return COD_FALSE;
}

TEST_F(HrtimerTest, CallbackMayStartAnotherTimer)
{
    gOrder.clear();
    Tagged second;
    hrtimerInit(&second.timer, &base_, recordTag);
    second.tag = 9;
    Chained first;
    hrtimerInit(&first.timer, &base_, startNext);
    first.next = &second.timer;
    hrtimerStart(&first.timer, monoNow());
    waitRuns(2);
    EXPECT_EQ(gOrder, std::vector<int>{9});
}

CodBool stuckCallback(OxiHrtimer*)
{
    return COD_TRUE;  // asks to run again without moving the expiry
}

TEST(HrtimerDeathTest, RunningAgainWithoutMovingIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OxiHrtimerBase base;
            hrtimerBaseStartup(&base, nullptr);
            OxiHrtimer t;
            hrtimerInit(&t, &base, stuckCallback);
            hrtimerStart(&t, monoNow());
            sleep(10);
        },
        "hrtimer callback asked to run again without moving its expiry");
}

struct Overtaken {
    OxiHrtimer timer;
    std::atomic<int> runs{0};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> restarted{false};
};

// A periodic callback that forwards itself after another thread has started its timer anew.
CodBool forwardAfterRestart(OxiHrtimer* timer)
{
    auto* o = reinterpret_cast<Overtaken*>(timer);
    if (++o->runs > 1) {
        return COD_FALSE;
    }
    o->inCallback = true;
    const CodDate giveUp = monoNow() + 10000000;
    while (!o->restarted && monoNow() < giveUp) {
        sched_yield();
    }
    hrtimerForward(timer, monoNow(), 1000);  // queued by the other start: left alone
    return COD_TRUE;
}

void restartDuringPeriodicCallback(CodDate restartAt)
{
    OxiHrtimerBase base;
    bool ok = hrtimerBaseStartup(&base, nullptr) == 0;
    Overtaken o;
    hrtimerInit(&o.timer, &base, forwardAfterRestart);
    hrtimerStart(&o.timer, monoNow());
    const CodDate giveUp = monoNow() + 10000000;
    while (!o.inCallback && monoNow() < giveUp) {
        sched_yield();
    }
    hrtimerStart(&o.timer, restartAt);
    o.restarted = true;
    while (o.runs < 2 && monoNow() < giveUp) {
        sched_yield();
    }
    hrtimerCancel(&o.timer);
    ok = ok && o.runs == 2 && !o.timer.isQueued;
    hrtimerBaseDestroy(&base);
    _exit(ok ? 0 : 1);
}

// Another thread may start a timer for any time, also while its periodic callback runs: the start
// stands and the timer runs again at that time, even one before the expiry the callback ran for.
TEST(HrtimerDeathTest, StartFromAnotherThreadDuringAPeriodicCallbackStands)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (CodDate at : {CodDate{0}, CodDate{-1}, CodDate{INT64_MIN}, monoNow()}) {
        EXPECT_EXIT(restartDuringPeriodicCallback(at), ::testing::ExitedWithCode(0), "") << at;
    }
}

void startupWithoutDescriptors()
{
    struct rlimit lim = {3, 3};
    setrlimit(RLIMIT_NOFILE, &lim);
    codCleanError();
    OxiHrtimerBase base;
    bool ok = hrtimerBaseStartup(&base, nullptr) == -1 && !base.fdCreated && base.pollFd.fd == -1 &&
              strcmp(codGetLastErrorMsg(),
                     "file operation \"create timer\" failed, errno 24, error message \"Too many open files\"") == 0;
    hrtimerBaseDestroy(&base);  // nothing was started: nothing to stop or close
    _exit(ok ? 0 : 1);
}

TEST(HrtimerDeathTest, StartupWithoutDescriptorsFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startupWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

std::atomic<int> gStressRuns{0};

CodBool countRun(OxiHrtimer*)
{
    gStressRuns++;
    return COD_FALSE;
}

// Threads start, restart and cancel their timers against the running timer thread.
TEST_F(HrtimerTest, StartAndCancelRaces)
{
    constexpr int kThreads = 4;
    constexpr int kTimers = 16;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<OxiHrtimer> timers(kThreads * kTimers);
    for (auto& t : timers) {
        hrtimerInit(&t, &base_, countRun);
    }
    for (int th = 0; th < kThreads; th++) {
        threads.emplace_back([&, th] {
            for (int r = 0; r < kRounds; r++) {
                OxiHrtimer* t = &timers[th * kTimers + r % kTimers];
                if (r % 3 == 2) {
                    hrtimerCancel(t);
                } else {
                    hrtimerStart(t, monoNow() + (r % 5) * 100);
                }
            }
            for (int i = 0; i < kTimers; i++) {
                hrtimerCancel(&timers[th * kTimers + i]);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_TRUE(rbtIsEmpty(&base_.rootCached.root));
    EXPECT_EQ(stat(TIMER_STAT_START), static_cast<CodUint64>(kThreads * (kRounds - kRounds / 3)));
    EXPECT_EQ(stat(TIMER_STAT_RUN), static_cast<CodUint64>(gStressRuns.load()));
}

}  // namespace
