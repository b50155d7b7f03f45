/*
 * oxi_latch.h
 *    Latches: small reader-writer locks on a spin lock, with shared, intent-exclusive and
 *    exclusive modes, holder ids, re-entry and time-outs counted in sleeps.
 *
 * A writer that finds readers announces itself with IX, which keeps new readers out, and waits
 * for the sharers to leave. Latches are not fair among writers and keep no queue.
 */
#ifndef OXI_LATCH_H
#define OXI_LATCH_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

#define LATCH_NO_HOLDER 65535u

typedef enum EnLatchStatus {
    LATCH_IDLE = 0,
    LATCH_S = 1,  /* shared */
    LATCH_IX = 2, /* a writer waits for the sharers to leave */
    LATCH_X = 3,  /* exclusive */
} LatchStatus;

/*
 * Every field changes under lock, taken with the caller's attribute id; waiters poll status
 * and sharedCount without it.
 */
typedef struct StLatch {
    SpinLock lock;
    volatile CodUint8 status;      /* LatchStatus */
    volatile CodUint8 latchXTimes; /* how often the exclusive holder holds it */
    CodUint8 reserved[2];
    volatile CodUint16 sharedCount;
    volatile CodUint16 xhid;       /* exclusive holder, LATCH_NO_HOLDER when none */
} Latch;

/* All zero, no holder. */
OXI_EXPORT void latchInit(Latch* latch);
/* Takes a shared hold, waiting as long as needed. */
OXI_EXPORT void latchShared(Latch* latch, CodUint32 attrId);
/* One attempt at a shared hold. */
OXI_EXPORT CodBool tryLatchShared(Latch* latch, CodUint32 attrId);
/* A shared hold, or false, unchanged, once the thread has slept more than waitTimes times. */
OXI_EXPORT CodBool latchSharedTimeout(Latch* latch, CodUint32 attrId, CodUint32 waitTimes);
/* Takes the exclusive hold for holder hid. */
OXI_EXPORT void latchExclusive(Latch* latch, CodUint16 hid, CodUint32 attrId);
/* The exclusive hold, or false once the thread has slept more than waitTimes times. */
OXI_EXPORT CodBool latchExclusiveTimeout(Latch* latch, CodUint16 hid, CodUint32 attrId, CodUint32 waitTimes);
/* As latchExclusive, but the exclusive holder hid may take it again. */
OXI_EXPORT void reentrantLatchExclusive(Latch* latch, CodUint16 hid, CodUint32 attrId);
/* Releases one hold. */
OXI_EXPORT void unLatch(Latch* latch, CodUint32 attrId);
/* Releases one hold of a re-entrant exclusive holder (IDLE only when the last is released). */
OXI_EXPORT void reentrantUnLatch(Latch* latch, CodUint32 attrId);
/* status is LATCH_IX. */
OXI_EXPORT CodBool latchIsIntentX(Latch* latch);
/* After IX was set: waits for the sharers to leave, then takes X for hid. */
OXI_EXPORT void latchIntentExclusive(Latch* latch, CodUint16 hid, CodUint32 attrId);
/*
 * One step of a wait: *spinCount + 1; when it reaches the row's spinCount the row's sleep runs
 * (counted in the thread's sleeps) and *spinCount restarts at 0.
 */
OXI_EXPORT void latchPause(CodUint32 attrId, CodUint32* spinCount);

COD_EXTERN_C_END

#endif /* OXI_LATCH_H */
