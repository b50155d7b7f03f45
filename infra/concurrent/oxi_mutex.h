/*
 * oxi_mutex.h
 *    A futex mutex of three states with a timed lock; the event of promises and task queues.
 */
#ifndef OXI_MUTEX_H
#define OXI_MUTEX_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnOxiMutexStatus {
    MUTEX_STATUS_UNLOCK = 0,
    MUTEX_STATUS_LOCK = 1,
    MUTEX_STATUS_WAIT = 2, /* locked, and a thread may sleep on it */
} OxiMutexStatus;

/* Zero-filled is unlocked. */
typedef struct StOxiMutex {
    volatile CodUint32 status;
} OxiMutex;

typedef struct StOxiEvent {
    OxiMutex mutex;
} OxiEvent;

/* Takes the mutex, waiting at most us microseconds; true when taken. */
OXI_EXPORT CodBool oxiMutexTimedLockUs(OxiMutex* mutex, CodUint64 us);
/* Releases it and wakes one sleeper when one may sleep. */
OXI_EXPORT void oxiMutexUnlock(OxiMutex* mutex);

COD_EXTERN_C_END

#endif /* OXI_MUTEX_H */
