/*
 * oxi_lock.cpp
 *    POSIX mutex and monotonic condition-variable wrappers.
 */
#include "lock/oxi_lock.h"

#include <errno.h>
#include <time.h>

namespace {

// Wraps the POSIX mutex and condition variable, turning time-outs and deadlines into one absolute
// nanosecond value that waitUntil hands to the system. Callers hold the lock around a wait and
// test their condition again afterwards, since a wake-up does not prove it.
constexpr CodUint64 kNanosPerSecond = 1000000000ull;

// A deadline of 2500000000 becomes 2 s and 500000000 ns. False means only that the wait did not
// time out: a notify, a spurious wake-up and another error look alike.
CodBool waitUntil(CodCondVar* cond, CodThreadLock* lock, CodUint64 deadlineNs)
{
    struct timespec ts = {static_cast<time_t>(deadlineNs / kNanosPerSecond),
                          static_cast<long>(deadlineNs % kNanosPerSecond)};
    return pthread_cond_timedwait(&cond->cond, &lock->mutex, &ts) == ETIMEDOUT;
}

}  // namespace

CodInt32 codThreadLockInit(CodThreadLock* lock)
{
    return pthread_mutex_init(&lock->mutex, nullptr);
}

CodInt32 codThreadLockDestory(CodThreadLock* lock)
{
    return pthread_mutex_destroy(&lock->mutex);
}

CodInt32 codThreadLock(CodThreadLock* lock)
{
    return pthread_mutex_lock(&lock->mutex);
}

CodInt32 codThreadUnlock(CodThreadLock* lock)
{
    return pthread_mutex_unlock(&lock->mutex);
}

CodBool codThreadTryLock(CodThreadLock* lock)
{
    // A busy mutex and an error both give false.
    return pthread_mutex_trylock(&lock->mutex) == 0;
}

CodInt32 codCondVarInit(CodCondVar* cond)
{
    int rc = pthread_condattr_init(&cond->attr);
    if (rc == 0) {
        // Without this the deadlines would be read against the wall clock. A failed step skips the
        // rest, and its error number is returned.
        rc = pthread_condattr_setclock(&cond->attr, CLOCK_MONOTONIC);
    }
    if (rc == 0) {
        rc = pthread_cond_init(&cond->cond, &cond->attr);
    }
    return rc;
}

void codCondVarDestroy(CodCondVar* cond)
{
    pthread_cond_destroy(&cond->cond);
    pthread_condattr_destroy(&cond->attr);
}

void codCondVarWait(CodCondVar* cond, CodThreadLock* lock)
{
    pthread_cond_wait(&cond->cond, &lock->mutex);
}

CodBool codCondVarWaitTimeout(CodCondVar* cond, CodThreadLock* lock, CodUint64 timeout)
{
    CodUint64 now = codInstantNow().timestamp;
    // A time-out too long to express waits until the end of the clock instead of wrapping.
    CodUint64 room = (~0ull - now) / 1000000ull;
    // Timeout 20 at now 5000000000 gives 5020000000; a timeout up to room cannot overflow the sum.
    return waitUntil(cond, lock, timeout > room ? ~0ull : now + timeout * 1000000ull);
}

CodBool codCondVarWaitDeadline(CodCondVar* cond, CodThreadLock* lock, CodInstant deadline)
{
    // Returns without releasing the lock or sleeping.
    if (deadline.timestamp <= codInstantNow().timestamp) {
        return COD_TRUE;
    }
    return waitUntil(cond, lock, deadline.timestamp);
}

void codCondVarNotifyOne(CodCondVar* cond)
{
    pthread_cond_signal(&cond->cond);
}

void codCondVarNotifyAll(CodCondVar* cond)
{
    pthread_cond_broadcast(&cond->cond);
}
