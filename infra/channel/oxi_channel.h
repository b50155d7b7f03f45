/*
 * oxi_channel.h
 *    The public channel operations: the instance (start-up, pool, background senders) and the
 *    channel defaults.
 *
 * The host starts one instance with chnStartup before allocating channels and destroys it after
 * every channel went back with chnFree. Records come from the pool in batches; a freed record
 * keeps its cell and carries the next version of its id.
 */
#ifndef OXI_CHANNEL_H
#define OXI_CHANNEL_H

#include "oxi_types.h"
#include "channel/chn_def.h"
#include "memory/oxi_memory_ex.h"

COD_EXTERN_C_BEGIN

/* ---- the instance ---- */

/*
 * Starts the instance in caller storage (nodeId and logBuff are the host's to set). At most 16
 * senders run; 0 serves local channels only. Errors: 2 (65536 processors or more, a link head
 * above 60 bytes), 101 (the sender block), the extent and timer failures; -1 leaves what was set
 * up for chnDestroy.
 */
OXI_EXPORT CodResult chnStartup(ChnInstance* instance, const ChnLinkCb* linkConf, CodThreadManager* tManager,
                                MexPool* mManager, CodUint8 linkHeadSize, CodUint8 bkgSenderCount,
                                CodUint8 bkgReceiverCount);
/* Stops the senders and the timer and frees the pool; a channel still handed out is fatal. */
OXI_EXPORT void chnDestroy(ChnInstance* instance);
/* Stores up to expect records into channels and returns how many; their contexts use base's areas. */
OXI_EXPORT CodUint32 chnAlloc(ChnInstance* instance, MemBase* base, CodUint32 expect, OxiChannel** channels);
/* Returns count records in one step; each id moves to its next version. */
OXI_EXPORT void chnFree(ChnInstance* instance, OxiChannel** channels, CodUint32 count);
/* True while a remote channel has not learnt its peer. */
OXI_EXPORT CodBool chnIsWaitingPeer(const OxiChannel* channel);

/* ---- the operation table ---- */

typedef CodResult (*ChnSendMsgFunc)(OxiChannel* channel, const CodChar* buf, CodUint32 bufSize, ChnSendFlag flag);
typedef CodResult (*ChnRecvMsgFunc)(OxiChannel* channel, CodChar* buf, CodUint32 bufSize, CodUint32* readSize);
typedef CodResult (*ChnAttachSendBuffFunc)(OxiChannel* channel, ChnSendFlag flag, ChnBuff** outBuff);
typedef CodResult (*ChnDetachSendBuffFunc)(OxiChannel* channel, ChnBuff* buff);
typedef ChnBuff* (*ChnAttachRecvBuffFunc)(OxiChannel* channel);
typedef CodResult (*ChnDetachRecvBuffFunc)(OxiChannel* channel, ChnBuff* buff);
typedef CodResult (*ChnInitFunc)(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup,
                                 ChnOpType opType);
typedef CodResult (*ChnWaitFinishFunc)(OxiChannel* channel);
typedef void (*ChnCloseFunc)(OxiChannel* channel);
typedef CodResult (*ChnAbortFunc)(OxiChannel* channel);
typedef CodResult (*ChnFinishFunc)(OxiChannel* channel);

typedef struct StChannelOp {
    CodText name;
    ChnSendMsgFunc chnSendMsg;
    ChnRecvMsgFunc chnRecvMsg;
    ChnAttachSendBuffFunc chnAttachSendBuff;
    ChnDetachSendBuffFunc chnDetachSendBuff;
    ChnAttachRecvBuffFunc chnAttachRecvBuff;
    ChnDetachRecvBuffFunc chnDetachRecvBuff;
    ChnInitFunc chnInit;
    ChnWaitFinishFunc chnWaitFinish;
    ChnCloseFunc chnClose;
    ChnAbortFunc chnAbort;
    ChnFinishFunc chnFinish;
} StChannelOp;
typedef StChannelOp ChannelOp;

/* One row per ChnOpType; a call through an empty slot records error 4. */
OXI_EXPORT extern ChannelOp gChnOps[CHN_OP_COUNT];

/* ---- defaults ---- */

OXI_EXPORT extern OxiChannelAttr gInitChnAttr;
OXI_EXPORT OxiChannelAttr* chnGetInitAttr(void);
/* Copies the sizes, limits and time-outs of attr into the defaults (not isLogOn, memRsrc,
   invalidRateLimit or queueCtx). */
OXI_EXPORT void chnSetInitAttr(const OxiChannelAttr* attr);

/* ---- public operations: dispatch by kind ---- */

/* Sets the channel up as kind opType; attr must outlive the channel. */
OXI_EXPORT CodResult chnInit(OxiChannel* channel, OxiChannelAttr* attr, MemTagQuotaGroup* quotaGroup,
                             ChnOpType opType);
OXI_EXPORT CodResult chnSendMsg(OxiChannel* channel, const CodChar* buf, CodUint32 bufSize, ChnSendFlag flag);
OXI_EXPORT CodResult chnRecvMsg(OxiChannel* channel, CodChar* buf, CodUint32 bufSize, CodUint32* readSize);
OXI_EXPORT CodResult chnAttachSendBuff(OxiChannel* channel, ChnSendFlag flag, ChnBuff** outBuff);
OXI_EXPORT CodResult chnDetachSendBuff(OxiChannel* channel, ChnBuff* buff);
/* The next received buffer, or null at once. */
OXI_EXPORT ChnBuff* chnAttachRecvBuff(OxiChannel* channel);
OXI_EXPORT CodResult chnDetachRecvBuff(OxiChannel* channel, ChnBuff* buff);
OXI_EXPORT void chnClose(OxiChannel* channel);
/* 0 at once on an aborted or abnormal channel. */
OXI_EXPORT CodResult chnWaitFinish(OxiChannel* channel);
/* 0 at once on an aborted or abnormal channel. */
OXI_EXPORT CodResult chnAbort(OxiChannel* channel);
/* 0 at once on a finished, aborted or abnormal channel. */
OXI_EXPORT CodResult chnFinish(OxiChannel* channel);
/* The state is not established. */
OXI_EXPORT CodBool chnIsAbnormal(const OxiChannel* channel);
/* Binds the two ends of a local channel to each other. */
OXI_EXPORT void chnBindLocal(OxiChannel* channel, OxiChannel* peerChannel);
/* Runs the destructor once and drops one reference to buff. */
OXI_EXPORT void chnFreeBuff(OxiChannel* channel, ChnMemContext* mctx, ChnBuff* buff);

/* ---- remote channels ---- */

/*
 * One inbound packet of size bytes (after the link head) on the host's link thread; dataCtx is
 * the host's handle for its read callback. 0 also for packets that are dropped; -1 with error 2
 * for a short or corrupt packet, a failed read or a packet beyond the receive window (the last
 * three put the channel in error).
 */
OXI_EXPORT CodResult chnLinkDelivery(ChnInstance* instance, CodPointer dataCtx, CodUint16 node, CodUint16 link,
                                     CodUint32 size);
/* Transmits everything the windows allow, short packets included. */
OXI_EXPORT CodResult chnFlushWrite(OxiChannel* channel);

/* ---- statistics and tracing ---- */

/* Appends formatted text; after a cut line nothing more is taken. */
OXI_EXPORT void chnLog(ChnLogBuff* logBuff, const CodChar* format, ...) __attribute__((format(printf, 2, 3)));
OXI_EXPORT CodBool isChnLogEnable(const OxiChannel* channel);
/* One buffer trace line into the instance's trace buffer, when the channel's tracing is on. */
OXI_EXPORT void chnTraceBuff(OxiChannel* channel, const ChnBuff* buff, const CodChar* tag);
/* The channel's state in 23 lines, when its tracing is on. */
OXI_EXPORT void chnPrint(OxiChannel* channel, ChnLogBuff* logBuff);

COD_EXTERN_C_END

#endif /* OXI_CHANNEL_H */
