/*
 * oxi_rsrc_queue.cpp
 *    The resource queue: a ring of 255 tickets, called in order while the admitted shares stay
 *    below the concurrency limit.
 */
#include "queue/oxi_rsrc_queue.h"

#include <cstring>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "utils/oxi_timer.h"

namespace {

constexpr CodUint32 kRingMask = RSRC_QUEUE_RING_SIZE - 1;
constexpr CodUint64 kWaitStepUs = 50000;
constexpr CodUint64 kLongWaitMs = 60000;

const CodChar* const kLongWaitTicket = "[RSRC QUEUE] long wait acquiring waiter num, waiter id: %u";
const CodChar* const kLongWaitTicketDone = "[RSRC QUEUE] long wait acquiring waiter num complete, waiter id: %u";
const CodChar* const kLongWaitCalled = "[RSRC QUEUE] long wait waiting being called, waiter id: %u";
const CodChar* const kLongWaitCalledDone = "[RSRC QUEUE] long wait waiting being called complete, waiter id: %u";

// One wait of one waiter; the queue's fields are touched under its lock only.
struct Waiter {
    RsrcQueue* queue;
    CodPointer info;
    CodUint64 preWaited;
    CodUint64* curWaited;
    CodUint64 curBase;    // *curWaited when the wait began
    CodUint64 startUs;    // monotonic start of the wait
    CodUint32 ticket;
    CodUint32 priority;
    bool longWaitLogged;

    CodUint16 id() const { return queue->getWaiterDesc != nullptr ? queue->getWaiterDesc(info) : 0; }
    bool interrupted() const { return queue->checkInterrupted != nullptr && queue->checkInterrupted(info) != 0; }
    bool queueInvalid() const { return queue->checkQueueValid != nullptr && queue->checkQueueValid(info) != 0; }

    // The time-out test, on everything waited before and here.
    bool timedOut() const
    {
        CodUint64 waitedMs = preWaited + *curWaited;
        if (queue->timeout >= 0 && static_cast<CodUint64>(queue->timeout) <= waitedMs / 1000) {
            queue->timeoutCount++;
            COD_RAISE(ERR_RES_WAIT_TIMEOUT, "timeout when waiting for resource");
            return true;
        }
        return false;
    }

    // Sleeps once on the event; entered and left under the lock. False when the queue went invalid.
    bool step(const CodChar* longWaitFmt)
    {
        spinUnlock(&queue->lock);
        if (*curWaited > kLongWaitMs && !longWaitLogged) {
            COD_LOG(COD_LOG_LEVEL_INFO, 0, longWaitFmt, static_cast<CodUint32>(id()));
            longWaitLogged = true;
        }
        oxiMutexTimedLockUs(&queue->callingNewNumEvent.mutex, kWaitStepUs);
        spinLock(&queue->lock, SPINLOCK_RSRC_QUEUE);
        if (queueInvalid()) {
            return false;
        }
        // Measured from the start of the wait, so that rounding of single steps does not add up.
        CodUint64 waited = curBase + (codGetMonotonicTime() - startUs) / 1000;
        queue->totalWaitTime += waited - *curWaited;
        *curWaited = waited;
        return true;
    }
};

bool ringFull(const RsrcQueue* queue)
{
    return ((queue->listTail + 1) & kRingMask) == queue->listHead;
}

CodUint32 slotOf(const RsrcQueue* queue, CodUint32 ticket)
{
    return (queue->listHead + ticket - queue->listStartNum) & kRingMask;
}

// The ticket is not after callingNum, in 32-bit wrap-around.
bool isCalled(const RsrcQueue* queue, CodUint32 ticket)
{
    return static_cast<CodInt32>(ticket - queue->callingNum) <= 0;
}

bool belowLimit(const RsrcQueue* queue)
{
    CodInt64 shares = static_cast<CodInt64>(queue->concurrencyCount) + queue->blockingCount;
    return shares < queue->concurrencyLimit;
}

// Wakes one sleeper, if any; a release without sleepers leaves the event free for the next wait.
void wakeOne(RsrcQueue* queue)
{
    oxiMutexUnlock(&queue->callingNewNumEvent.mutex);
}

// Calls the next tickets in order while there is room; true when the own ticket was called.
bool callTickets(RsrcQueue* queue, CodUint32 ownTicket)
{
    bool own = false;
    bool others = false;
    while (!own && queue->listHead != queue->listTail && belowLimit(queue)) {
        CodUint32 ticket = queue->listStartNum;
        CodUint8 weight = queue->priorityWaiter[queue->listHead];
        if (weight == 0) {
            queue->priorityWaiter[queue->listHead] = 1;  // a waiter that gave up: the slot is free again
        } else {
            queue->concurrencyCount++;
            queue->blockingCount += weight - 1u;
            queue->waitCount--;
            if (queue->concurrencyCount == static_cast<CodUint32>(queue->concurrencyLimit)) {
                queue->concurrencyLimitHits++;
            }
            own = ticket == ownTicket;
            others = others || !own;
        }
        queue->listHead = (queue->listHead + 1) & kRingMask;
        queue->listStartNum++;
        queue->callingNum = ticket;
    }
    if (others) {
        wakeOne(queue);
    }
    return own;
}

// A count less n, never below 0. Ends cannot tell a wait that took a share from one that a
// switched-off queue admitted without one: a count that wrapped would stop every later admission.
CodUint32 giveBack(CodUint32 count, CodUint32 n)
{
    return count > n ? count - n : 0;
}

// A waiter leaves phase 2 without admission; a ticket already called by another waiter gives its shares back.
void leaveCalling(Waiter* w)
{
    RsrcQueue* queue = w->queue;
    if (isCalled(queue, w->ticket)) {
        queue->concurrencyCount = giveBack(queue->concurrencyCount, 1);
        queue->blockingCount = giveBack(queue->blockingCount, w->priority - 1);
        if (queue->concurrencyLimit > 0 && belowLimit(queue)) {
            wakeOne(queue);
        }
    } else {
        queue->priorityWaiter[slotOf(queue, w->ticket)] = 0;
        queue->waitCount--;
    }
}

CodResult fail(RsrcQueue* queue)
{
    spinUnlock(&queue->lock);
    guardErrorCode();
    return -1;
}

// A queue switched off while its waiters wait admits them as it admits every new wait: at once
// and without a share, which an end of a switched-off queue does not give back.
bool switchedOff(const RsrcQueue* queue)
{
    return queue->concurrencyLimit < 0;
}

// Frees the slots at the ring's head whose waiters gave up, as calling would. Calling is done by
// waiters holding tickets: when every ticket of a full ring gave up, nobody would free a slot and
// the next waiters could never take one.
void dropGivenUp(RsrcQueue* queue)
{
    while (queue->listHead != queue->listTail && queue->priorityWaiter[queue->listHead] == 0) {
        queue->priorityWaiter[queue->listHead] = 1;
        queue->callingNum = queue->listStartNum;
        queue->listHead = (queue->listHead + 1) & kRingMask;
        queue->listStartNum++;
    }
}

// Phase 1: a ticket in the ring. 1 when the queue was switched off meanwhile (admitted, no ticket).
CodResult takeTicket(Waiter* w, CodUint32* waiterNum)
{
    RsrcQueue* queue = w->queue;
    for (;;) {
        if (ringFull(queue)) {
            dropGivenUp(queue);
        }
        if (!ringFull(queue)) {
            break;
        }
        if (switchedOff(queue)) {
            queue->waitCount--;
            spinUnlock(&queue->lock);
            if (w->longWaitLogged) {
                COD_LOG(COD_LOG_LEVEL_INFO, 0, kLongWaitTicketDone, static_cast<CodUint32>(w->id()));
            }
            return 1;
        }
        if (w->timedOut() || w->interrupted() || !w->step(kLongWaitTicket)) {
            queue->waitCount--;
            return fail(queue);
        }
    }
    w->ticket = queue->listStartNum + ((queue->listTail - queue->listHead) & kRingMask);
    *waiterNum = w->ticket;
    queue->priorityWaiter[queue->listTail] = static_cast<CodUint8>(w->priority);
    queue->listTail = (queue->listTail + 1) & kRingMask;
    spinUnlock(&queue->lock);
    if (w->longWaitLogged) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, kLongWaitTicketDone, static_cast<CodUint32>(w->id()));
    }
    return 0;
}

// Phase 2: waiting until the ticket is called.
CodResult waitCalled(Waiter* w)
{
    RsrcQueue* queue = w->queue;
    w->longWaitLogged = false;
    spinLock(&queue->lock, SPINLOCK_RSRC_QUEUE);
    CodResult result = 0;
    if (w->queueInvalid()) {
        leaveCalling(w);
        result = -1;
    }
    bool admittedOff = false;
    while (result == 0) {
        if (queue->concurrencyLimit != 0 && (isCalled(queue, w->ticket) || callTickets(queue, w->ticket))) {
            break;
        }
        if (switchedOff(queue)) {
            // Not called: the ticket is given up so that calling skips it once the queue is back on.
            leaveCalling(w);
            admittedOff = true;
            break;
        }
        if (w->timedOut() || w->interrupted() || !w->step(kLongWaitCalled)) {
            leaveCalling(w);
            result = -1;
        }
    }
    if (admittedOff) {
        spinUnlock(&queue->lock);
    } else if (result == 0) {
        queue->realConcurrencyCount++;
        queue->realBlockingCount += w->priority - 1;
        spinUnlock(&queue->lock);
    } else {
        fail(queue);
    }
    if (w->longWaitLogged) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, kLongWaitCalledDone, static_cast<CodUint32>(w->id()));
    }
    return result;
}

}  // namespace

void rsrcQueueInit(RsrcQueue* queue, CodInt32 concurrencyLimit, CodInt64 timeout, RsrcQueueGetWaiterDesc getWaiterDesc,
                   RsrcQueueCheck checkInterrupted, RsrcQueueCheck checkQueueValid)
{
    memset(queue, 0, sizeof(*queue));
    queue->concurrencyLimit = concurrencyLimit;
    queue->timeout = timeout;
    queue->listStartNum = 1;
    memset(queue->priorityWaiter, 1, sizeof(queue->priorityWaiter));
    queue->callingNewNumEvent.mutex.status = MUTEX_STATUS_LOCK;
    queue->getWaiterDesc = getWaiterDesc;
    queue->checkInterrupted = checkInterrupted;
    queue->checkQueueValid = checkQueueValid;
}

CodResult rsrcQueueWait(RsrcQueue* queue, CodUint32* waiterNum, CodUint64 preWaitedTime, CodUint64* curWaitedTime,
                        CodUint32 priority, CodPointer waiterInfo)
{
    if (priority == 0 || priority > RSRC_QUEUE_MAX_PRIORITY) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "resource queue priority must be between 1 and 255");
        return -1;
    }
    if (queue->concurrencyLimit < 0) {
        return 0;
    }
    Waiter w = {queue, waiterInfo, preWaitedTime, curWaitedTime, *curWaitedTime, codGetMonotonicTime(), 0, priority,
                false};
    spinLock(&queue->lock, SPINLOCK_RSRC_QUEUE);
    queue->waitCount++;
    if (w.queueInvalid()) {
        queue->waitCount--;
        return fail(queue);
    }
    CodResult taken = takeTicket(&w, waiterNum);
    if (taken != 0) {
        return taken > 0 ? 0 : -1;
    }
    return waitCalled(&w);
}

void rsrcQueueEnd(RsrcQueue* queue, CodUint32 priority)
{
    // Given back also while the queue is switched off: a wait admitted before the switch holds its
    // shares, and kept they would shrink the limit for good once the queue is on again.
    spinLock(&queue->lock, SPINLOCK_RSRC_QUEUE);
    queue->concurrencyCount = giveBack(queue->concurrencyCount, 1);
    queue->blockingCount = giveBack(queue->blockingCount, priority - 1);
    queue->realConcurrencyCount = giveBack(queue->realConcurrencyCount, 1);
    queue->realBlockingCount = giveBack(queue->realBlockingCount, priority - 1);
    if (queue->concurrencyLimit > 0 && belowLimit(queue)) {
        wakeOne(queue);
    }
    spinUnlock(&queue->lock);
}

void rsrcQueueUpdate(RsrcQueue* queue, CodInt32 newConcurrency, CodInt64 timeout)
{
    spinLock(&queue->lock, SPINLOCK_RSRC_QUEUE);
    queue->concurrencyLimit = newConcurrency;
    queue->timeout = timeout;
    if (newConcurrency >= 1 && belowLimit(queue)) {
        wakeOne(queue);
    }
    spinUnlock(&queue->lock);
}
