/*
 * oxi_hrtimer.cpp
 *    The timer base: a red-black tree of timers and the "SCHD_TIMER" thread on a timerfd.
 */
#include "utils/oxi_hrtimer.h"

#include <errno.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_timer.h"

namespace {

constexpr CodInt32 kPollTimeoutMs = 100;
constexpr CodDate kIdleRearmUs = 1000000;

OxiHrtimer* timerOf(RbtNode* node)
{
    return reinterpret_cast<OxiHrtimer*>(reinterpret_cast<CodChar*>(node) - offsetof(OxiHrtimer, node));
}

// Equal expiries go behind each other, so timers of one expiry run in start order.
CodBool expiresBefore(CodPointer, const RbtNode* newNode, const RbtNode* node)
{
    return timerOf(const_cast<RbtNode*>(newNode))->expires < timerOf(const_cast<RbtNode*>(node))->expires;
}

// Links a timer that is in no tree; under the base's lock.
void enqueue(OxiHrtimerBase* base, OxiHrtimer* timer)
{
    timer->isQueued = COD_TRUE;
    if (rbtInsertCached(&base->rootCached, &timer->node, nullptr, expiresBefore)) {
        hrtimerScheduleWakeup(base, timer->expires);
    }
}

// Unlinks a queued timer; under the base's lock.
void dequeue(OxiHrtimerBase* base, OxiHrtimer* timer)
{
    rbtDeleteCached(&base->rootCached, &timer->node);
    rbtClearNode(&timer->node);
    timer->isQueued = COD_FALSE;
}

// Runs every due timer in expiry order and arms the descriptor for the next one.
void runDueTimers(OxiHrtimerBase* base)
{
    spinLock(&base->lock, SPINLOCK_HR_TIMER);
    if (rbtIsEmpty(&base->rootCached.root)) {
        spinUnlock(&base->lock);
        return;
    }
    CodDate now = static_cast<CodDate>(codGetMonotonicTime());
    for (RbtNode* first = rbtFirstCached(&base->rootCached); first != nullptr;
         first = rbtFirstCached(&base->rootCached)) {
        OxiHrtimer* timer = timerOf(first);
        if (now < timer->expires) {
            hrtimerScheduleWakeup(base, timer->expires);
            spinUnlock(&base->lock);
            return;
        }
        base->running = timer;
        dequeue(base, timer);
        CodDate before = timer->expires;
        spinUnlock(&base->lock);
        CodBool again = timer->function(timer);
        spinLock(&base->lock, SPINLOCK_HR_TIMER);
        base->stats[TIMER_STAT_RUN]++;
        // A timer started again meanwhile, by the callback or by another thread, keeps the time it
        // was started for: only an expiry the callback left for the base to queue must have moved.
        if (again && !timer->isQueued) {
            COD_FATAL_ASSERT(timer->expires > before, "hrtimer callback asked to run again without moving its expiry");
            enqueue(base, timer);
        }
        base->running = nullptr;
        now = static_cast<CodDate>(codGetMonotonicTime());
    }
    hrtimerScheduleWakeup(base, now + kIdleRearmUs);
    spinUnlock(&base->lock);
}

void hrtimerProc(CodThread* thread)
{
    auto* base = static_cast<OxiHrtimerBase*>(codTakeThreadArg(thread));
    while (!codIsThreadStopped(thread) && !__atomic_load_n(&base->stopping, __ATOMIC_ACQUIRE)) {
        int n = poll(&base->pollFd, 1, kPollTimeoutMs);
        if (n < 0) {
            COD_LOG(COD_LOG_LEVEL_DEBUG, ERR_CMM_FILE_OPER, "timer sleep poll %s", codSysErrDesc(errno));
            continue;
        }
        if (n == 0) {
            continue;
        }
        // A re-arm after the poll resets the count and the read finds none: the tree still decides.
        CodUint64 expirations = 0;
        ssize_t rc = read(base->pollFd.fd, &expirations, sizeof(expirations));
        (void)rc;
        runDueTimers(base);
    }
}

// The step of hrtimerForward; under the base's lock when the timer has one.
CodUint64 forwardExpiry(OxiHrtimer* timer, CodDate now, CodUint64 interval)
{
    CodDate expires = timer->expires;
    if (now < expires || timer->isQueued || interval == 0) {
        return 0;
    }
    // Unsigned: the distance between two expiries, and an interval longer than the clock can
    // count, do not fit the signed type.
    CodUint64 d = static_cast<CodUint64>(now) - static_cast<CodUint64>(expires);
    CodUint64 n = 1;
    if (d > interval) {
        n = d / interval;
        if (d % interval != 0) {
            n++;
        }
    }
    // Past the last time the clock can show the timer never fires: it stays there, still later
    // than before, rather than wrapping round to a time long gone.
    CodUint64 room = static_cast<CodUint64>(INT64_MAX) - static_cast<CodUint64>(expires);
    if (n > room / interval) {
        timer->expires = INT64_MAX;
    } else {
        // In unsigned words too: from an expiry below zero the step may pass the signed range.
        timer->expires = static_cast<CodDate>(static_cast<CodUint64>(expires) + n * interval);
    }
    return n;
}

}  // namespace

void hrtimerScheduleWakeup(OxiHrtimerBase* base, CodDate expires)
{
    struct itimerspec spec = {};
    // An expiry of 0 would disarm the descriptor: the earliest time it can fire is 1 ns.
    CodDate us = expires > 0 ? expires : 0;
    spec.it_value.tv_sec = static_cast<time_t>(us / 1000000);
    spec.it_value.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) {
        spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(base->pollFd.fd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

CodResult hrtimerBaseStartup(OxiHrtimerBase* base, CodThreadManager* tm)
{
    base->lock = 0;
    base->fdCreated = COD_FALSE;
    base->stopping = COD_FALSE;
    memset(base->reserved, 0, sizeof(base->reserved));
    memset(base->stats, 0, sizeof(base->stats));
    base->rootCached = RbtRootCached{};
    base->running = nullptr;
    base->pollFd.events = POLLIN;
    base->pollFd.revents = 0;
    // The thread record first: a base whose start-up failed is still destroyed safely.
    codInitThread(tm, &base->thread, hrtimerProc, HRTIMER_STACK_SIZE, base, "SCHD_TIMER");
    base->pollFd.fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (base->pollFd.fd < 0) {
        base->pollFd.fd = -1;
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "create timer", codSysErrDesc(errno));
        return -1;
    }
    base->fdCreated = COD_TRUE;
    if (codStartThread(&base->thread) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

void hrtimerBaseDestroy(OxiHrtimerBase* base)
{
    // The thread is woken at once rather than left to finish its poll interval: a process that
    // stops its instance would otherwise wait up to that long.
    __atomic_store_n(&base->stopping, COD_TRUE, __ATOMIC_RELEASE);
    if (base->fdCreated) {
        spinLock(&base->lock, SPINLOCK_HR_TIMER);
        hrtimerScheduleWakeup(base, 0);
        spinUnlock(&base->lock);
    }
    codStopThread(&base->thread);
    if (base->fdCreated) {
        close(base->pollFd.fd);
        base->pollFd.fd = -1;
        base->fdCreated = COD_FALSE;
    }
}

void hrtimerStart(OxiHrtimer* timer, CodDate expires)
{
    OxiHrtimerBase* base = timer->base;
    spinLock(&base->lock, SPINLOCK_HR_TIMER);
    if (timer->isQueued) {
        dequeue(base, timer);
    }
    timer->expires = expires;
    enqueue(base, timer);
    base->stats[TIMER_STAT_START]++;
    spinUnlock(&base->lock);
}

CodBool hrtimerTryCancel(OxiHrtimer* timer)
{
    OxiHrtimerBase* base = timer->base;
    spinLock(&base->lock, SPINLOCK_HR_TIMER);
    if (base->running == timer) {
        spinUnlock(&base->lock);
        return COD_FALSE;
    }
    if (timer->isQueued) {
        dequeue(base, timer);
        base->stats[TIMER_STAT_CANCEL]++;
    }
    spinUnlock(&base->lock);
    return COD_TRUE;
}

void hrtimerCancel(OxiHrtimer* timer)
{
    while (!hrtimerTryCancel(timer)) {
        sched_yield();
    }
}

CodUint64 hrtimerForward(OxiHrtimer* timer, CodDate now, CodUint64 interval)
{
    OxiHrtimerBase* base = timer->base;
    if (base == nullptr) {
        return forwardExpiry(timer, now, interval);
    }
    // Another thread may start this timer while its callback forwards it: looking at isQueued
    // and moving expires in one hold of the lock keeps a queued timer's key from changing under
    // the tree.
    spinLock(&base->lock, SPINLOCK_HR_TIMER);
    CodUint64 n = forwardExpiry(timer, now, interval);
    spinUnlock(&base->lock);
    return n;
}
