/*
 * oxi_lock.h
 *    Thread locks and condition variables: thin wrappers of the POSIX mutex and condition
 *    variable. Timed waits run on the monotonic clock, so a change of the wall clock neither
 *    stretches nor cuts them.
 */
#ifndef OXI_LOCK_H
#define OXI_LOCK_H

#include <pthread.h>

#include "oxi_types.h"
#include "time/oxi_instant.h"

COD_EXTERN_C_BEGIN

/* A POSIX mutex with default attributes. */
typedef struct StCodThreadLock {
    pthread_mutex_t mutex;
} CodThreadLock;

/* A condition variable on the monotonic clock, and its attribute record. */
typedef struct StCodCondVar {
    pthread_condattr_t attr;
    pthread_cond_t cond;
} CodCondVar;

/* Each returns the POSIX result: 0 or an error number. */
OXI_EXPORT CodInt32 codThreadLockInit(CodThreadLock* lock);
OXI_EXPORT CodInt32 codThreadLockDestory(CodThreadLock* lock);
OXI_EXPORT CodInt32 codThreadLock(CodThreadLock* lock);
OXI_EXPORT CodInt32 codThreadUnlock(CodThreadLock* lock);
/* True when the lock was taken. */
OXI_EXPORT CodBool codThreadTryLock(CodThreadLock* lock);

/* The attribute with the monotonic clock, then the condition variable; 0 or an error number. */
OXI_EXPORT CodInt32 codCondVarInit(CodCondVar* cond);
OXI_EXPORT void codCondVarDestroy(CodCondVar* cond);
OXI_EXPORT void codCondVarWait(CodCondVar* cond, CodThreadLock* lock);
/* Waits at most timeout milliseconds; true when the wait timed out. */
OXI_EXPORT CodBool codCondVarWaitTimeout(CodCondVar* cond, CodThreadLock* lock, CodUint64 timeout);
/* True at once when deadline is not after now; else waits until it, true when it timed out. */
OXI_EXPORT CodBool codCondVarWaitDeadline(CodCondVar* cond, CodThreadLock* lock, CodInstant deadline);
OXI_EXPORT void codCondVarNotifyOne(CodCondVar* cond);
OXI_EXPORT void codCondVarNotifyAll(CodCondVar* cond);

COD_EXTERN_C_END

#endif /* OXI_LOCK_H */
