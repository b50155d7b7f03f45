/*
 * oxi_condition.h
 *    A condition used as a sleep that another thread can cut short: a mutex and a condition
 *    variable on the monotonic clock, waited on without a predicate.
 *
 * A release that comes before the wait starts is lost; callers that must not miss a wake-up use
 * an event descriptor, a semaphore or a message queue instead.
 */
#ifndef OXI_CONDITION_H
#define OXI_CONDITION_H

#include <pthread.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StCodCondition {
    pthread_mutex_t mutex;      /* default attributes */
    pthread_condattr_t attr;    /* with the monotonic clock */
    pthread_cond_t cv;
} CodCondition;

/* Creates the mutex, the attribute and the condition variable; always 0 (maxCount is unused). */
OXI_EXPORT CodResult codInitCondition(CodCondition* cond, CodUint32 maxCount);
/* Wakes every waiter. */
OXI_EXPORT void codReleaseCondition(CodCondition* cond);
/* Wakes one waiter. */
OXI_EXPORT void codReleaseConditionSignal(CodCondition* cond);
/* Waits at most timeOut milliseconds; true when woken, false when the time ran out. */
OXI_EXPORT CodBool codWaitCondition(CodCondition* cond, CodUint32 timeOut);
OXI_EXPORT void codDestroyCondition(CodCondition* cond);

COD_EXTERN_C_END

#endif /* OXI_CONDITION_H */
