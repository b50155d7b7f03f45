/*
 * oxi_semaphore.cpp
 *    The unnamed POSIX semaphore with monotonic timed waits.
 */
#include "ipc/oxi_semaphore.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include "error/oxi_error_base.h"

namespace {

constexpr CodUint64 kNanosPerSecond = 1000000000ull;
constexpr useconds_t kPostRetryUs = 100;
constexpr useconds_t kWaitRetryUs = 1;

}  // namespace

CodResult codSemaInit(CodSemaphore* sem)
{
    if (sem_init(&sem->sem, 0, 0) != 0) {
        COD_RAISE(ERR_CMM_CREATE_SEMAPHORE, "failed to create semaphore");
        return -1;
    }
    return 0;
}

CodResult codSemaPost(CodSemaphore* sem)
{
    while (sem_post(&sem->sem) != 0) {
        // A count at its maximum or a broken semaphore never recovers: retrying would hang.
        if (errno == EOVERFLOW || errno == EINVAL) {
            COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "sem_post", errno);
            return -1;
        }
        usleep(kPostRetryUs);
    }
    return 0;
}

CodResult codSemaWait(CodSemaphore* sem, CodUint64 timeOut)
{
    if (timeOut == COD_SEMA_WAIT_INFINITE) {
        while (sem_wait(&sem->sem) != 0) {
            if (errno != EINTR) {
                return -1;
            }
            usleep(kWaitRetryUs);
        }
        return 0;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    CodUint64 ns = static_cast<CodUint64>(now.tv_nsec) + (timeOut % 1000) * 1000000ull;
    struct timespec deadline = {now.tv_sec + static_cast<time_t>(timeOut / 1000 + ns / kNanosPerSecond),
                                static_cast<long>(ns % kNanosPerSecond)};
    // The deadline is absolute, so a wait cut by a signal resumes without stretching.
    while (sem_clockwait(&sem->sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return 0;
}

void codSemaDestroy(CodSemaphore* sem)
{
    sem_destroy(&sem->sem);
}
