/*
 * chn_internal.h
 *    Services the channel sources share: record look-up, counters, trace text, buffer release and
 *    the background senders' hand-off.
 */
#ifndef CHN_INTERNAL_H
#define CHN_INTERNAL_H

#include "oxi_types.h"
#include "channel/chn_def.h"
#include "channel/oxi_channel.h"

COD_EXTERN_C_BEGIN

/* The record of id's slot, whatever its version; null for a slot never handed out. */
OxiChannel* chnGetChannel(ChnInstance* instance, ChannelId id);
/* Adds n to counter type of the calling thread's processor row; no locks (diagnostics). */
void chnStatAdd(ChnInstance* instance, ChnStatType type, CodUint64 n);
static inline void chnStatInc(ChnInstance* instance, ChnStatType type)
{
    chnStatAdd(instance, type, 1);
}

/* Body of every "CHN_BKG_SNDER" thread. */
void chnBkgSendProc(CodThread* thread);
/*
 * Queues buff (one more reference) to the sender of channel's id, which sends it in order; false
 * (nothing queued) when the instance runs no sender.
 */
CodBool chnBkgQueueBuff(ChnInstance* instance, const OxiChannel* channel, ChnBuff* buff);
/* Stores the calling thread's error as the channel's: closes it now, or at the owner's unlock. */
void chnBkgSetError(OxiChannel* channel);

/* Raises the reference count; reaching 2147483647 is fatal. */
void chnBuffGet(ChnBuff* buff);
/* Drops one reference without the destructor; the last frees record and block share through mctx. */
void chnPutBuff(ChnInstance* instance, ChnMemContext* mctx, ChnBuff* buff);
/* A zeroed record with one reference, len 32 and head at the inline packet head; error 101. */
CodResult chnAllocPureBuff(ChnInstance* instance, ChnMemContext* mctx, ChnBuff** out);
/* Clears the destructor by compare-and-swap and runs it only in the thread that cleared it. */
void chnBuffDestruct(OxiChannel* channel, ChnBuff* buff);

/* ---- buffers, blocks and memory accounting ---- */

/* A pure record from the channel's memory context (chnAllocPureBuff). */
CodResult chnAllocBuff(OxiChannel* channel, ChnBuff** out);
/* A send buffer record charged to the writer, or null (memory low, sender.ooms, error cleared). */
ChnBuff* chnAllocSendBuff(OxiChannel* channel);
/* Binds buff to the writer's current block (a spare or a new one); false without memory. */
CodBool chnBuffFragBind(OxiChannel* channel, ChnBuff* buff);
/* The writer gives up its current block (it is full, or the channel closes). */
void chnWriterDropBlock(OxiChannel* channel);
/* Releases an acknowledged or read send buffer; its block becomes a spare when it was the last. */
void chnFreeSendBuff(OxiChannel* channel, ChnMemContext* mctx, ChnBuff* buff);
/* The receive destructor: the buffer goes back to freeList, or is dropped while memory is low. */
void chnFreeRecvBuff(OxiChannel* channel, ChnBuff* buff);
/* Trims the spare send blocks to what the send limit leaves room for. */
void chnAdjustSendBuff(OxiChannel* channel);
/* Grows the receive buffers to newCount as far as memory allows. */
void chnExpandRecvBuff(OxiChannel* channel, CodUint32 newCount);
/* Frees every buffer of freeList and of sender.freeList. */
void chnReleaseFreeLists(OxiChannel* channel);
/* One spare send block parked on sender.freeList; false without memory. */
CodBool chnAddSpareBlock(OxiChannel* channel);
/* Updates the instance's memory-low condition from the channel's quota group; true while low. */
CodBool chnUpdateMemLow(OxiChannel* channel);
/* Sets the memory-low condition after a failed allocation. */
void chnMarkMemLow(ChnInstance* instance);
/* Quota of the attributes' memory resource (none to take without one). */
CodResult chnQuotaTake(OxiChannel* channel, CodUint64 size);
void chnQuotaGive(OxiChannel* channel, CodUint64 size);
/* Takes more quota when need exceeds memQuota: exactly the missing bytes. */
CodResult chnQuotaTopUp(OxiChannel* channel, CodUint64 need);
/* The bytes written but not transmitted, shifted left by shift, stay below notSentLowAt. */
CodBool chnStreamFree(const OxiChannel* writer, CodUint32 shift);
/* Grows the send limit with the congestion window and wakes a writer that waits for space. */
void chnCheckSpace(OxiChannel* channel);
/* While memory is low the writer's limit shrinks toward half its memory, never below initCwnd blocks. */
void chnShrinkSendBuff(OxiChannel* channel);

/* Memory a writer holds: its queued buffers, its spares and one more record. */
CodUint64 chnWriterUsed(const OxiChannel* writer);
/* Quota, the memory-low limit and spare trimming before a writer takes a record. */
CodResult chnWriterPrepare(OxiChannel* writer);
/* A waiting writer may go on: its queued memory and spares fit the send limit again. */
CodBool chnWriterHasRoom(OxiChannel* writer);
/* One turn of a writer's wait for space: 0 to go on (room, or aborted), -1 when the time is up
   (error 2), 1 to wait (hasNoSpace set). */
CodInt32 chnWriterSpaceTurn(OxiChannel* writer, CodUint64 remaining);
/* Copies n bytes (within the writer's block) onto the tail of buff; a full block is let go. */
void chnBuffAppend(OxiChannel* writer, ChnBuff* buff, const CodChar* data, CodUint32 n);
/* Gives buff a whole block of its own (a spare first); false without memory. */
CodBool chnBuffBindWholeBlock(OxiChannel* writer, ChnBuff* buff);

/* ---- initialisation, ownership and waits ---- */

/* The part of initialisation every kind shares. */
void chnInitBase(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType);
CodResult chnInitLocal(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType);
CodResult chnInitSender(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType);
CodResult chnInitRemote(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup, ChnOpType opType);
/* Takes ownership, waiting while another thread owns the channel. */
void chnLock(OxiChannel* channel);
/* Runs the backlog and the deferred tasks, then gives ownership up; fatal when not owned. */
void chnUnlock(OxiChannel* channel);
/*
 * Gives ownership up and releases the spin lock the caller holds, then wakes the threads that sleep
 * waiting for ownership. The wake comes after the release: a woken thread takes the spin lock at
 * once, and one that found it held by a waker the wake-up had just preempted would spin and then
 * sleep a whole spin-lock back-off.
 */
void chnReleaseOwnerUnlock(OxiChannel* channel);
/* The owned word while a thread may sleep on it; pauses before a waiter sleeps. */
#define CHN_OWNED_WAITED 2u
#define CHN_OWNER_SPINS 256u
/* Processes the inbound backlog of an owned channel (takes the spin lock). */
void chnDrainBacklog(OxiChannel* channel);
/* -1 with error 2 on an abnormal channel, -1 when the owner aborted, else 0. */
CodResult chnCheckAbnormalAbort(OxiChannel* channel);
/* Waits at most us on event; returns the time left (0 when all was spent). */
CodUint64 chnWait(OxiEvent* event, CodUint64 us, CodUint32* timeouts);
/* One wait of at most 40 ms, never past *remaining, which drops by the time spent. */
void chnWaitSlice(OxiEvent* event, CodUint64* remaining, CodUint32* timeouts);
void chnWakeWriter(OxiChannel* channel);
void chnWakeReader(OxiChannel* channel);
/* Wakes one waiter of a channel event. */
void chnEventSignal(OxiEvent* event);
/*
 * While a thread processes a channel it owns (an inbound packet, the backlog at unlock) the wakes
 * of writers, readers and background senders it asks for are held, and given once ownership is
 * gone: a thread woken while the waker still owned the channel would come to find it held, sleep
 * on ownership and need a second wake-up. chnHoldWakes starts holding on this thread (false when
 * an outer caller already holds them); chnGiveWakes(true) ends it and wakes. An event signalled
 * again while held wakes once, as a signal of an event already set does.
 */
CodBool chnHoldWakes(void);
void chnGiveWakes(CodBool held);
/* chnEventSignal, held while wakes are (background senders). */
void chnEventSignalHeld(OxiEvent* event);
/* What the shared code calls of the remote channels (a table, so tests can stand in for them). */
typedef struct StChnRemoteHooks {
    void (*recvEstablished)(OxiChannel* channel, ChnBuff* buff); /* an inbound buffer, owned */
    void (*retransDeferred)(OxiChannel* channel);                /* transmit recovery at unlock */
    OxiHrtimerFunc repushTimer;                                   /* the repush timer's callback */
} ChnRemoteHooks;
extern ChnRemoteHooks gChnRemoteHooks;

/* Switches the channel's time accounting to kind type. */
void chnLatencySwitch(OxiChannel* channel, ChnLatencyType type);
/* The delivery trace of a packet for a channel no longer established, when tracing is on. */
void chnTracePacket(OxiChannel* channel, const ChnPacketHead* head, const CodChar* tag);
/* The repush timer's trace line, when tracing is on. */
void chnTraceTimer(OxiChannel* channel);

/* Flags and state that other threads read: atomic, so the wake-ups are seen. */
#define CHN_LOAD(field) __atomic_load_n(&(field), __ATOMIC_ACQUIRE)
#define CHN_STORE(field, value) __atomic_store_n(&(field), (value), __ATOMIC_RELEASE)

/* ---- buffer lists ---- */

static inline void chnListInit(ChnBuffList* list)
{
    list->head.prev = &list->head;
    list->head.next = &list->head;
    list->count = 0;
    list->lock = 0;
}
static inline void chnListAppend(ChnBuffList* list, ChnBuff* buff)
{
    buff->node.prev = list->head.prev;
    buff->node.next = &list->head;
    list->head.prev->next = &buff->node;
    list->head.prev = &buff->node;
    CHN_STORE(list->count, list->count + 1);
}
static inline void chnListUnlink(ChnBuffList* list, ChnBuff* buff)
{
    buff->node.prev->next = buff->node.next;
    buff->node.next->prev = buff->node.prev;
    buff->node.prev = &buff->node;
    buff->node.next = &buff->node;
    CHN_STORE(list->count, list->count - 1);
}
static inline void chnLockedAppend(ChnBuffList* list, ChnBuff* buff)
{
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    chnListAppend(list, buff);
    spinUnlock(&list->lock);
}
static inline void chnLockedUnlink(ChnBuffList* list, ChnBuff* buff)
{
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    chnListUnlink(list, buff);
    spinUnlock(&list->lock);
}
/* The first buffer, or null. */
static inline ChnBuff* chnListFirst(ChnBuffList* list)
{
    return list->head.next == &list->head ? (ChnBuff*)0 : (ChnBuff*)(void*)list->head.next;
}

COD_EXTERN_C_END

#endif /* CHN_INTERNAL_H */
