/*
 * oxi_latch.cpp
 *    Shared, intent-exclusive and exclusive latches.
 */
#include "lock/oxi_latch.h"

#include <immintrin.h>

namespace {

// Grants shared and exclusive holds on a Latch in short steps under its spin lock, and does the
// long waits outside it. A refused request polls status, pausing or sleeping through latchPause,
// and then tries again under the lock, because a poll may be out of date when it is acted on. An
// exclusive request that meets sharers sets IX, which turns new sharers away, waits for
// sharedCount to reach 0 and then takes X. The time-out forms follow the same path but stop once
// their sleep budget is spent.
bool isWriterMode(CodUint8 status)
{
    return status == LATCH_IX || status == LATCH_X;
}

// Polls outside the lock: relaxed, since a locked re-check decides. Writers store atomically.
CodUint8 polledStatus(const Latch* latch)
{
    return __atomic_load_n(&latch->status, __ATOMIC_RELAXED);
}

CodUint16 polledShared(const Latch* latch)
{
    return __atomic_load_n(&latch->sharedCount, __ATOMIC_RELAXED);
}

// Call with latch->lock held, except while the latch is being set up; the atomic store is for the
// pollers, which read without the lock.
void setStatus(Latch* latch, CodUint8 status)
{
    __atomic_store_n(&latch->status, status, __ATOMIC_RELAXED);
}

void setShared(Latch* latch, CodUint16 count)
{
    __atomic_store_n(&latch->sharedCount, count, __ATOMIC_RELAXED);
}

// The sleep budget of the time-out forms: sleeps of the thread since the call.
struct SleepBudget {
    CodUint64 start;
    CodUint32 waitTimes;
    // With waitTimes 2 the budget is spent at the third sleep, as 2 > 2 is false and 3 > 2 is
    // true. Default sleeps taken while waiting for latch->lock itself count too.
    bool spent() const { return spinGetTlsSleeps() - start > waitTimes; }
};

// Under the lock: status S or IDLE gives one more sharer.
bool takeSharedLocked(Latch* latch)
{
    // IX is refused although sharers still hold the latch; otherwise a steady flow of readers
    // could keep the count above 0 and the writer waiting.
    if (latch->status == LATCH_IDLE || latch->status == LATCH_S) {
        setStatus(latch, LATCH_S);
        setShared(latch, static_cast<CodUint16>(latch->sharedCount + 1));
        return true;
    }
    return false;
}

void takeExclusiveLocked(Latch* latch, CodUint16 hid)
{
    setStatus(latch, LATCH_X);
    // Goes from 0 to 1 on a first hold and from 1 to 2 on a re-entry; reentrantUnLatch counts it
    // down again.
    latch->latchXTimes = latch->latchXTimes + 1;
    latch->xhid = hid;
}

// From S with count 2, the first release leaves S with 1 and the second gives IDLE. Under IX the
// status stays IX even at 0, so no other request can slip in before the waiting writer.
void releaseSharedLocked(Latch* latch)
{
    setShared(latch, static_cast<CodUint16>(latch->sharedCount - 1));
    // With IX the waiting writer goes on by itself once the count is 0.
    if (latch->sharedCount == 0 && latch->status == LATCH_S) {
        setStatus(latch, LATCH_IDLE);
    }
}

enum class FirstStep { Taken, Intent, Wait };

// The first step of an exclusive request, under the lock.
FirstStep exclusiveFirstStep(Latch* latch, CodUint16 hid, CodUint32 attrId, bool reentrant)
{
    spinLock(&latch->lock, attrId);
    FirstStep step = FirstStep::Wait;
    if (latch->status == LATCH_IDLE || (reentrant && latch->status == LATCH_X && latch->xhid == hid)) {
        takeExclusiveLocked(latch, hid);
        step = FirstStep::Taken;
    } else if (latch->status == LATCH_S) {
        // A second writer finds IX here and gets Wait, so one request at a time owns the intent
        // and may later take X without testing status again.
        setStatus(latch, LATCH_IX);
        step = FirstStep::Intent;
    }
    spinUnlock(&latch->lock);
    return step;
}

void exclusive(Latch* latch, CodUint16 hid, CodUint32 attrId, bool reentrant)
{
    // Kept across rounds, so a request that keeps losing the race still reaches its sleep.
    CodUint32 spins = 0;
    for (;;) {
        switch (exclusiveFirstStep(latch, hid, attrId, reentrant)) {
            case FirstStep::Taken:
                return;
            case FirstStep::Intent:
                latchIntentExclusive(latch, hid, attrId);
                return;
            case FirstStep::Wait:
                // Ends on S as well as IDLE, since the next round can announce IX over the
                // sharers.
                while (isWriterMode(polledStatus(latch))) {
                    latchPause(attrId, &spins);
                }
                break;
        }
    }
}

}  // namespace

// Takes no lock, so it must finish before another thread can reach the latch.
void latchInit(Latch* latch)
{
    latch->lock = 0;
    setStatus(latch, LATCH_IDLE);
    latch->latchXTimes = 0;
    latch->reserved[0] = 0;
    latch->reserved[1] = 0;
    setShared(latch, 0);
    latch->xhid = LATCH_NO_HOLDER;
}

void latchPause(CodUint32 attrId, CodUint32* spinCount)
{
    SpinLockAttr* attr = getSpinLockAttr(attrId);
    // With a spinCount of 128, 127 calls pause and the 128th sleeps; with 0 every call sleeps.
    if (++*spinCount >= attr->spinCount) {
        // The row's sleep alone: a latch wait is not counted in the row's sleepTimes.
        attr->sleep();
        *spinCount = 0;
    } else {
        _mm_pause();
    }
}

void latchShared(Latch* latch, CodUint32 attrId)
{
    CodUint32 spins = 0;
    for (;;) {
        spinLock(&latch->lock, attrId);
        bool taken = takeSharedLocked(latch);
        spinUnlock(&latch->lock);
        if (taken) {
            return;
        }
        while (isWriterMode(polledStatus(latch))) {
            latchPause(attrId, &spins);
        }
    }
}

CodBool tryLatchShared(Latch* latch, CodUint32 attrId)
{
    spinLock(&latch->lock, attrId);
    bool taken = takeSharedLocked(latch);
    spinUnlock(&latch->lock);
    return taken;
}

CodBool latchSharedTimeout(Latch* latch, CodUint32 attrId, CodUint32 waitTimes)
{
    SleepBudget budget{spinGetTlsSleeps(), waitTimes};
    CodUint32 spins = 0;
    for (;;) {
        if (tryLatchShared(latch, attrId)) {
            return COD_TRUE;
        }
        // The budget is tested only after a refused attempt, so waitTimes 0 still gets one try and
        // gives up after the first sleep.
        while (isWriterMode(polledStatus(latch))) {
            if (budget.spent()) {
                return COD_FALSE;
            }
            latchPause(attrId, &spins);
        }
    }
}

void latchIntentExclusive(Latch* latch, CodUint16 hid, CodUint32 attrId)
{
    CodUint32 spins = 0;
    // Under IX the count can only fall, so a 0 seen without the lock still holds when X is taken
    // below.
    while (polledShared(latch) != 0) {
        latchPause(attrId, &spins);
    }
    spinLock(&latch->lock, attrId);
    takeExclusiveLocked(latch, hid);
    spinUnlock(&latch->lock);
}

void latchExclusive(Latch* latch, CodUint16 hid, CodUint32 attrId)
{
    exclusive(latch, hid, attrId, false);
}

void reentrantLatchExclusive(Latch* latch, CodUint16 hid, CodUint32 attrId)
{
    exclusive(latch, hid, attrId, true);
}

CodBool latchExclusiveTimeout(Latch* latch, CodUint16 hid, CodUint32 attrId, CodUint32 waitTimes)
{
    SleepBudget budget{spinGetTlsSleeps(), waitTimes};
    CodUint32 spins = 0;
    for (;;) {
        switch (exclusiveFirstStep(latch, hid, attrId, false)) {
            case FirstStep::Taken:
                return COD_TRUE;
            case FirstStep::Intent:
                while (polledShared(latch) != 0) {
                    if (budget.spent()) {
                        spinLock(&latch->lock, attrId);
                        // The last sharer may have left since the poll. Going back to S with a
                        // count of 0 would leave no sharer whose release could set IDLE, so in
                        // that case the hold is taken instead.
                        bool stillShared = latch->sharedCount != 0;
                        if (stillShared) {
                            // Withdraws the intent; leaving IX behind would block every later
                            // request.
                            setStatus(latch, LATCH_S);
                        } else {
                            takeExclusiveLocked(latch, hid);
                        }
                        spinUnlock(&latch->lock);
                        return !stillShared;
                    }
                    latchPause(attrId, &spins);
                }
                spinLock(&latch->lock, attrId);
                takeExclusiveLocked(latch, hid);
                spinUnlock(&latch->lock);
                return COD_TRUE;
            case FirstStep::Wait:
                while (isWriterMode(polledStatus(latch))) {
                    // Nothing was announced on this path, so giving up needs no undo.
                    if (budget.spent()) {
                        return COD_FALSE;
                    }
                    latchPause(attrId, &spins);
                }
                break;
        }
    }
}

void unLatch(Latch* latch, CodUint32 attrId)
{
    spinLock(&latch->lock, attrId);
    // Ends the exclusive hold whatever latchXTimes says, so it pairs with latchExclusive; nested
    // holds need reentrantUnLatch.
    if (latch->status == LATCH_X) {
        setStatus(latch, LATCH_IDLE);
        latch->xhid = LATCH_NO_HOLDER;
        latch->latchXTimes = latch->latchXTimes - 1;
    } else {
        releaseSharedLocked(latch);
    }
    spinUnlock(&latch->lock);
}

void reentrantUnLatch(Latch* latch, CodUint32 attrId)
{
    spinLock(&latch->lock, attrId);
    if (latch->status == LATCH_X) {
        latch->latchXTimes = latch->latchXTimes - 1;
        // With two holds the first release leaves X and xhid in place, and the second frees the
        // latch.
        if (latch->latchXTimes == 0) {
            setStatus(latch, LATCH_IDLE);
            latch->xhid = LATCH_NO_HOLDER;
        }
    } else if (latch->status != LATCH_IDLE) {
        releaseSharedLocked(latch);
    }
    spinUnlock(&latch->lock);
}

// A snapshot without the lock; status may have changed by the time the caller uses it.
CodBool latchIsIntentX(Latch* latch)
{
    return polledStatus(latch) == LATCH_IX;
}
