/*
 * oxi_mutex.cpp
 *    The futex mutex: 0 free, 1 held, 2 held with possible sleepers.
 */
#include "concurrent/oxi_mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "utils/oxi_timer.h"

namespace {

// The result equals expected exactly when the swap took place, since a failed exchange overwrites
// expected with the value found.
CodUint32 compareAndSwap(OxiMutex* mutex, CodUint32 expected, CodUint32 desired)
{
    __atomic_compare_exchange_n(&mutex->status, &expected, desired, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    return expected;  // the state seen
}

// The kernel sleeps only while status still equals expected, so an unlock just before the call is
// not slept through. Wake-up, time-out, signal and mismatch all look alike here, so the caller
// must try the lock again.
void futexWait(OxiMutex* mutex, CodUint32 expected, CodUint64 us)
{
    struct timespec ts = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    syscall(SYS_futex, &mutex->status, FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

}  // namespace

CodBool oxiMutexTimedLockUs(OxiMutex* mutex, CodUint64 us)
{
    CodUint32 seen = compareAndSwap(mutex, MUTEX_STATUS_UNLOCK, MUTEX_STATUS_LOCK);
    if (seen == MUTEX_STATUS_UNLOCK) {
        return COD_TRUE;
    }
    CodUint64 start = codGetMonotonicTime();
    // Saturates instead of wrapping: a wait of ~0ull would otherwise give a deadline already past.
    CodUint64 deadline = us > ~0ull - start ? ~0ull : start + us;
    CodUint64 remaining = us;
    for (;;) {
        // Status must be 2 before sleeping, or the unlock would skip its wake call. If this swap
        // finds 0, the mutex was just freed and the sleep is skipped.
        if (seen == MUTEX_STATUS_WAIT ||
            compareAndSwap(mutex, MUTEX_STATUS_LOCK, MUTEX_STATUS_WAIT) != MUTEX_STATUS_UNLOCK) {
            futexWait(mutex, MUTEX_STATUS_WAIT, remaining);
        }
        // A thread that got the mutex after sleeping leaves it in 2: others may still sleep.
        seen = compareAndSwap(mutex, MUTEX_STATUS_UNLOCK, MUTEX_STATUS_WAIT);
        if (seen == MUTEX_STATUS_UNLOCK) {
            return COD_TRUE;
        }
        CodUint64 now = codGetMonotonicTime();
        if (now >= deadline) {
            return COD_FALSE;
        }
        remaining = deadline - now;
    }
}

void oxiMutexUnlock(OxiMutex* mutex)
{
    if (__atomic_exchange_n(&mutex->status, MUTEX_STATUS_UNLOCK, __ATOMIC_RELEASE) == MUTEX_STATUS_WAIT) {
        syscall(SYS_futex, &mutex->status, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}
