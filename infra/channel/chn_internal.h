/*
 * chn_internal.h
 *    Services the channel sources share: record look-up, counters, trace text, buffer release and
 *    the background senders' hand-off.
 */
#ifndef CHN_INTERNAL_H
#define CHN_INTERNAL_H

#include "oxi_types.h"
#include "channel/chn_def.h"

COD_EXTERN_C_BEGIN

/* The record of id's slot, whatever its version; null for a slot never handed out. */
OxiChannel* chnGetChannel(ChnInstance* instance, ChannelId id);
/* Adds n to counter type of the calling thread's processor row; no locks (diagnostics). */
void chnStatAdd(ChnInstance* instance, ChnStatType type, CodUint64 n);
static inline void chnStatInc(ChnInstance* instance, ChnStatType type)
{
    chnStatAdd(instance, type, 1);
}
/* Appends formatted text; after a cut line nothing more is taken. */
OXI_EXPORT void chnLog(ChnLogBuff* logBuff, const CodChar* format, ...) __attribute__((format(printf, 2, 3)));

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
/* -1 with error 2 on an abnormal channel, -1 when the owner aborted, else 0. */
CodResult chnCheckAbnormalAbort(OxiChannel* channel);
/* Waits at most us on event; returns the time left (0 when all was spent). */
CodUint64 chnWait(OxiEvent* event, CodUint64 us, CodUint32* timeouts);
void chnWakeWriter(OxiChannel* channel);
void chnWakeReader(OxiChannel* channel);
/* Wakes one waiter of a channel event. */
void chnEventSignal(OxiEvent* event);
/* Hands an inbound buffer to the established-state receive; set by the remote-channel sources. */
extern void (*gChnRecvEstablished)(OxiChannel* channel, ChnBuff* buff);
/* Transmit recovery run at unlock; set by the remote-channel sources. */
extern void (*gChnRetransDeferred)(OxiChannel* channel);

COD_EXTERN_C_END

#endif /* CHN_INTERNAL_H */
