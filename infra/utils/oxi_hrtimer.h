/*
 * oxi_hrtimer.h
 *    The high-resolution timer: one thread, "SCHD_TIMER", sleeps on a monotonic timer descriptor
 *    armed for the earliest pending timer and runs each due timer's callback in expiry order.
 *
 * Times are microseconds of the monotonic clock (codGetMonotonicTime). Timers wait in a red-black
 * tree ordered by expiry (equal expiries in start order) with the leftmost node cached. The tree,
 * running and the counters change under the base's lock only; callbacks run without it, so a
 * callback may start or cancel other timers. A callback decides whether its timer runs again: it
 * moves expires forward (usually with hrtimerForward) and returns true. It must not cancel its
 * own timer with hrtimerCancel (that would wait for itself); it returns false instead.
 */
#ifndef OXI_HRTIMER_H
#define OXI_HRTIMER_H

#include <poll.h>

#include "oxi_types.h"
#include "collection/oxi_rbtree.h"
#include "lock/oxi_spinlock.h"
#include "thread/oxi_thread.h"

COD_EXTERN_C_BEGIN

#define HRTIMER_STACK_SIZE 262144u

typedef enum EnOxiTimerStatType {
    TIMER_STAT_START = 0,   /* starts */
    TIMER_STAT_CANCEL = 1,  /* cancellations of queued timers */
    TIMER_STAT_RUN = 2,     /* callbacks run */
    TIMER_STAT_HANG = 3,    /* kept for the server's watchdog; not counted here */
    TIMER_STAT_COUNT = 4,
} EnOxiTimerStatType;

struct StOxiHrtimer;

/* True to run again: the callback has then moved expires past its value before the call. */
typedef CodBool (*OxiHrtimerFunc)(struct StOxiHrtimer* timer);

typedef struct StOxiHrtimerBase {
    CodThread thread;                     /* "SCHD_TIMER" */
    struct pollfd pollFd;                 /* the timer descriptor, -1 before start-up */
    SpinLock lock;                        /* SPINLOCK_HR_TIMER */
    CodBool fdCreated;
    volatile CodBool stopping;            /* set by the destroy before it wakes the thread */
    CodUint8 reserved[2];
    CodUint64 stats[TIMER_STAT_COUNT];    /* indexed by EnOxiTimerStatType */
    RbtRootCached rootCached;             /* queued timers by expiry */
    struct StOxiHrtimer* volatile running; /* the timer whose callback runs now */
} OxiHrtimerBase;

/* Owned by the caller; node is cleared (points at itself) while the timer is in no tree. */
typedef struct StOxiHrtimer {
    RbtNode node;
    OxiHrtimerBase* base;
    volatile CodDate expires;
    OxiHrtimerFunc function;
    volatile CodBool isQueued;
} OxiHrtimer;

/* Prepares a timer of base that is in no tree. */
static inline void hrtimerInit(OxiHrtimer* timer, OxiHrtimerBase* base, OxiHrtimerFunc function)
{
    rbtClearNode(&timer->node);
    timer->base = base;
    timer->expires = 0;
    timer->function = function;
    timer->isQueued = COD_FALSE;
}

/* Creates the timer descriptor (error 301) and starts "SCHD_TIMER" under tm (errors of the thread starter). */
OXI_EXPORT CodResult hrtimerBaseStartup(OxiHrtimerBase* base, CodThreadManager* tm);
/* Stops and joins the thread and closes the descriptor; queued timers are dropped with the base. */
OXI_EXPORT void hrtimerBaseDestroy(OxiHrtimerBase* base);
/* (Re)queues the timer for expires (monotonic microseconds). */
OXI_EXPORT void hrtimerStart(OxiHrtimer* timer, CodDate expires);
/* False while the timer's callback runs; otherwise dequeues it if queued and gives true. */
OXI_EXPORT CodBool hrtimerTryCancel(OxiHrtimer* timer);
/* Repeats hrtimerTryCancel until it gives true. */
OXI_EXPORT void hrtimerCancel(OxiHrtimer* timer);
/*
 * Moves expires forward by whole intervals until it is past now and returns how many; 0 and no
 * change for a queued timer, an expiry after now, or an interval of 0. An expiry that would pass
 * the largest CodDate stops there.
 */
OXI_EXPORT CodUint64 hrtimerForward(OxiHrtimer* timer, CodDate now, CodUint64 interval);
/* Arms the descriptor to fire once at the monotonic time expires. */
OXI_EXPORT void hrtimerScheduleWakeup(OxiHrtimerBase* base, CodDate expires);

COD_EXTERN_C_END

#endif /* OXI_HRTIMER_H */
