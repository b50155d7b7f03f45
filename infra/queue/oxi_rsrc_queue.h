/*
 * oxi_rsrc_queue.h
 *    The resource queue: admission control with tickets. A waiter takes a ticket, waits until its
 *    ticket is called, and holds `priority` shares of the concurrency limit until it ends.
 *
 * Ticket t lies in ring slot (listHead + t - listStartNum) mod 256; a slot holds the weight of a
 * waiting ticket, 0 for a waiter that gave up. The ring is full when listTail + 1 == listHead
 * (mod 256), so at most 255 tickets wait. Every field changes under lock only. Waiters sleep on
 * callingNewNumEvent at most 50 ms at a time and look again, so a lost wake-up costs at most that.
 */
#ifndef OXI_RSRC_QUEUE_H
#define OXI_RSRC_QUEUE_H

#include "oxi_types.h"
#include "concurrent/oxi_mutex.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

#define RSRC_QUEUE_RING_SIZE 256u
/* A slot is one byte: the heaviest waiter. */
#define RSRC_QUEUE_MAX_PRIORITY 255u

/* The waiter's id for log lines. */
typedef CodUint16 (*RsrcQueueGetWaiterDesc)(CodPointer waiterInfo);
/* Non-zero when the waiter must stop (checkInterrupted) or the queue is gone (checkQueueValid); the reason is recorded. */
typedef CodInt32 (*RsrcQueueCheck)(CodPointer waiterInfo);

typedef struct StRsrcQueue {
    SpinLock lock;                      /* SPINLOCK_RSRC_QUEUE */
    CodInt32 concurrencyLimit;          /* below 0: switched off; 0 admits nobody */
    CodUint32 concurrencyLimitHits;     /* times the admitted count reached the limit */
    CodUint32 concurrencyCount;         /* admitted waiters */
    CodUint32 waitCount;                /* entered, not yet admitted */
    OxiEvent callingNewNumEvent;        /* locked at start; unlocked to wake a sleeper */
    CodUint32 callingNum;               /* the last ticket called */
    CodUint32 blockingCount;            /* extra shares (weight - 1) of admitted waiters */
    CodUint32 listHead;
    CodUint32 listTail;
    CodUint32 listStartNum;             /* ticket of the head slot */
    CodUint32 timeoutCount;
    CodUint64 totalWaitTime;            /* milliseconds */
    CodInt64 timeout;                   /* seconds; below 0 none */
    CodUint8 priorityWaiter[RSRC_QUEUE_RING_SIZE];
    CodUint32 realConcurrencyCount;     /* waiters that passed the wait */
    CodUint32 realBlockingCount;        /* and their extra shares */
    RsrcQueueGetWaiterDesc getWaiterDesc;
    RsrcQueueCheck checkInterrupted;
    RsrcQueueCheck checkQueueValid;
} RsrcQueue;

/* An empty queue with the given limit, time-out in seconds and callbacks (each may be null). */
OXI_EXPORT void rsrcQueueInit(RsrcQueue* queue, CodInt32 concurrencyLimit, CodInt64 timeout,
                              RsrcQueueGetWaiterDesc getWaiterDesc, RsrcQueueCheck checkInterrupted,
                              RsrcQueueCheck checkQueueValid);
/*
 * Waits for admission with weight priority (1 to 255; else error 3 and nothing changes); *waiterNum
 * receives the ticket. preWaitedTime (milliseconds waited before) counts towards the time-out;
 * *curWaitedTime accumulates the milliseconds waited here. -1 on time-out (error 8418), when the
 * waiter is interrupted or the queue is no longer valid (the callbacks' reasons).
 */
OXI_EXPORT CodResult rsrcQueueWait(RsrcQueue* queue, CodUint32* waiterNum, CodUint64 preWaitedTime,
                                   CodUint64* curWaitedTime, CodUint32 priority, CodPointer waiterInfo);
/* Gives an admitted waiter's shares back. */
OXI_EXPORT void rsrcQueueEnd(RsrcQueue* queue, CodUint32 priority);
/* Changes the limit and the time-out. */
OXI_EXPORT void rsrcQueueUpdate(RsrcQueue* queue, CodInt32 newConcurrency, CodInt64 timeout);

COD_EXTERN_C_END

#endif /* OXI_RSRC_QUEUE_H */
