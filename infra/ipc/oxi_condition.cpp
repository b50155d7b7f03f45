/*
 * oxi_condition.cpp
 *    The monotonic condition: a timed wake-up without a predicate.
 */
#include "ipc/oxi_condition.h"

#include <errno.h>
#include <time.h>

namespace {

// Gives a thread a timed sleep that others can cut short. A wait turns its relative milliseconds
// into an absolute monotonic deadline and sleeps once, while a release signals or broadcasts under
// the same mutex. No flag is kept, so a spurious wake-up also returns true.
constexpr CodUint64 kNanosPerSecond = 1000000000ull;

}  // namespace

CodResult codInitCondition(CodCondition* cond, CodUint32 maxCount)
{
    (void)maxCount;
    pthread_mutex_init(&cond->mutex, nullptr);
    pthread_condattr_init(&cond->attr);
    // Must come before pthread_cond_init, which reads the attribute; codWaitCondition takes its
    // deadline from this same clock.
    pthread_condattr_setclock(&cond->attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond->cv, &cond->attr);
    return 0;
}

void codReleaseCondition(CodCondition* cond)
{
    pthread_mutex_lock(&cond->mutex);
    pthread_cond_broadcast(&cond->cv);
    pthread_mutex_unlock(&cond->mutex);
}

void codReleaseConditionSignal(CodCondition* cond)
{
    pthread_mutex_lock(&cond->mutex);
    pthread_cond_signal(&cond->cv);
    pthread_mutex_unlock(&cond->mutex);
}

CodBool codWaitCondition(CodCondition* cond, CodUint32 timeOut)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    CodUint64 ns = static_cast<CodUint64>(now.tv_nsec) + static_cast<CodUint64>(timeOut % 1000) * 1000000ull;
    // Carries full seconds: 1500 ms from 10.7 s gives ns = 1200000000, hence 12 s and 200000000
    // ns.
    struct timespec deadline = {now.tv_sec + static_cast<time_t>(timeOut / 1000 + ns / kNanosPerSecond),
                                static_cast<long>(ns % kNanosPerSecond)};
    pthread_mutex_lock(&cond->mutex);
    int rc = pthread_cond_timedwait(&cond->cv, &cond->mutex, &deadline);
    pthread_mutex_unlock(&cond->mutex);
    return rc != ETIMEDOUT;
}

void codDestroyCondition(CodCondition* cond)
{
    pthread_cond_destroy(&cond->cv);
    pthread_condattr_destroy(&cond->attr);
    pthread_mutex_destroy(&cond->mutex);
}
