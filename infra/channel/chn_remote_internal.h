/*
 * chn_remote_internal.h
 *    What the remote-channel sources (sending, acknowledgements, the receive window, receiving)
 *    share: the rows of gChnOps they fill, the transmit loop, acknowledgement processing and the
 *    acknowledgement decisions, and the clock they read.
 *
 * Every function here runs under channel ownership unless it says otherwise. Inbound packets are
 * processed by whoever owns the channel: the delivering link thread when the channel is free, the
 * owner at its unlock (the backlog) otherwise, so the protocol fields have one writer at a time.
 */
#ifndef CHN_REMOTE_INTERNAL_H
#define CHN_REMOTE_INTERNAL_H

#include "channel/chn_def.h"

COD_EXTERN_C_BEGIN

#define CHN_TIMER_PROBE0 4u
#define CHN_ACK_SCHED 2u
#define CHN_ACK_NOW 4u
#define CHN_MAX_RTO_US 120000000u
#define CHN_MIN_REPUSH_US 200000u

/* Sequence numbers and ids compare by the sign of their difference. */
static inline CodBool chnSeqBefore(CodUint32 a, CodUint32 b)
{
    return (CodInt32)(a - b) < 0;
}
static inline CodBool chnSeqAfter(CodUint32 a, CodUint32 b)
{
    return (CodInt32)(b - a) < 0;
}

/* The clock and timer start the remote channels use; tests replace them to drive time-outs. */
typedef struct StChnClock {
    CodUint64 (*now)(void);
    void (*startTimer)(OxiHrtimer* timer, CodDate expires);
} ChnClock;
extern ChnClock gChnClock;

/* ---- sending ---- */

CodResult chnSendMsgRemote(OxiChannel* channel, const CodChar* data, CodUint32 size, ChnSendFlag flag);
CodResult chnAttachSendBuffRemote(OxiChannel* channel, ChnSendFlag flag, ChnBuff** outBuff);
CodResult chnDetachSendBuffRemote(OxiChannel* channel, ChnBuff* buff);
CodResult chnWaitFinishRemote(OxiChannel* channel);
/* The transmit loop; true when nothing is in flight but data waits (arm the repush timer). */
CodBool chnWriteXmit(OxiChannel* channel, ChnNagleFlag nagleFlag, ChnPushFlag pushFlag);
/* Fills the head and hands the packet to the background sender; false (channel in error) without one. */
CodBool chnTransmitBuff(OxiChannel* channel, ChnBuff* buff);
/* Arms the repush timer when nothing is in flight and it is idle. */
void chnArmRepush(OxiChannel* channel);
CodBool chnRepushTimerCb(OxiHrtimer* timer);
/* Transmission after received data. */
void chnCheckSendData(OxiChannel* channel);
/* Transmission after an acknowledgement (also the deferred task at unlock). */
void chnXmitRecovery(OxiChannel* channel);

/* ---- acknowledgements ---- */

/* Applies the peer's acknowledgement and window; false when the packet is to be dropped. */
CodBool chnRecvAck(OxiChannel* channel, ChnMemContext* mctx, const ChnPacketHead* head, CodBool isPureAck);
void chnCaGrowWindow(OxiChannel* channel);

/* ---- receive window and acknowledgement generation ---- */

CodUint32 chnSelectNewWindow(OxiChannel* channel);
void chnEventDataRecv(OxiChannel* channel, const ChnBuff* buff);
void chnAdjustRecvSpace(OxiChannel* channel);
void chnCleanRecvBuff(OxiChannel* channel, CodUint32 copied);
void chnCheckSendAck(OxiChannel* channel, ChnMemContext* mctx);
void chnSendAck(OxiChannel* channel, ChnMemContext* mctx);
CodResult chnSendPurePkt(OxiChannel* channel, CodUint8 flags);
/* Quick-acknowledgement mode. */
void chnEnterQuickAck(OxiChannel* channel);

/* ---- receiving, finish, abort and close ---- */

CodResult chnRecvMsgRemote(OxiChannel* channel, CodChar* buf, CodUint32 bufSize, CodUint32* readSize);
ChnBuff* chnAttachRecvBuffCb(OxiChannel* channel);
CodResult chnDetachRecvBuffRemote(OxiChannel* channel, ChnBuff* buff);
CodResult chnFinishRemote(OxiChannel* channel);
CodResult chnAbortRemote(OxiChannel* channel);
void chnCloseRemote(OxiChannel* channel);
/* Delivers the SYN packets for the channel's port pair that arrived before it could be found
   (not owned by the caller). */
void chnClaimEarlySynFor(OxiChannel* channel);
/* Frees the held SYN packets nobody claimed. */
void chnFreeEarlySyn(ChnInstance* instance);
/* Processes one inbound buffer (data, or a copied pure head) under ownership: the backlog hook. */
void chnRecvInbound(OxiChannel* channel, ChnBuff* buff);

COD_EXTERN_C_END

#endif /* CHN_REMOTE_INTERNAL_H */
