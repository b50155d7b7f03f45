/*
 * oxi_semaphore.h
 *    A counting semaphore private to the process. Timed waits run on the monotonic clock, so a
 *    change of the wall clock neither stretches nor cuts them.
 */
#ifndef OXI_SEMAPHORE_H
#define OXI_SEMAPHORE_H

#include <semaphore.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* codSemaWait's time-out that waits without limit. */
#define COD_SEMA_WAIT_INFINITE (~(CodUint64)0)

typedef struct StCodSemaphore {
    sem_t sem;
} CodSemaphore;

/* Count 0; error 504 when it cannot be created. */
OXI_EXPORT CodResult codSemaInit(CodSemaphore* sem);
/* Adds one; a failed post is retried after 100 microseconds, but a full count is error 506. */
OXI_EXPORT CodResult codSemaPost(CodSemaphore* sem);
/*
 * Takes one, waiting at most timeOut milliseconds (COD_SEMA_WAIT_INFINITE: without limit);
 * -1 on time-out or failure, with no error recorded.
 */
OXI_EXPORT CodResult codSemaWait(CodSemaphore* sem, CodUint64 timeOut);
OXI_EXPORT void codSemaDestroy(CodSemaphore* sem);

COD_EXTERN_C_END

#endif /* OXI_SEMAPHORE_H */
