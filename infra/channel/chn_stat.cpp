/*
 * chn_stat.cpp
 *    Channel trace text.
 */
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "channel/chn_internal.h"

namespace {
// Every background sender and every delivering link thread writes into the instance's one trace
// buffer: a line is formatted, terminated and counted under this lock, so lines never overlap and
// no line's length is lost from the fill level. Only a traced instance gets here.
SpinLock gChnLogLock = 0;
}  // namespace

// Appends one line at the fill level trueSize and moves the level on; a missing or zero-sized
// buffer drops the line. vsnprintf returns the length the whole line needs, not what was stored,
// so a cut line pushes the level past the end: with buffSize 100 and trueSize 90, a line of 30
// stores nine characters and a terminator and leaves trueSize at 120. Later lines are then
// dropped, and a reader must not take trueSize as the stored length without capping it.
void chnLog(ChnLogBuff* logBuff, const CodChar* format, ...)
{
    if (logBuff == nullptr || logBuff->buff == nullptr || logBuff->buffSize == 0) {
        return;
    }
    spinLock(&gChnLogLock, SPINLOCK_CHANNEL);
    // The test also guards the unsigned subtraction below: with the level past buffSize it would
    // wrap and tell vsnprintf that a huge space is left.
    if (logBuff->trueSize < logBuff->buffSize) {
        va_list args;
        va_start(args, format);
        int n = vsnprintf(logBuff->buff + logBuff->trueSize, logBuff->buffSize - logBuff->trueSize, format, args);
        va_end(args);
        // A negative result is a formatting error; the level stays where it was, so the next line
        // writes over whatever was left there.
        if (n > 0) {
            logBuff->trueSize += (CodUint32)n;
        }
    }
    spinUnlock(&gChnLogLock);
}

#include "channel/oxi_channel.h"
#include "utils/oxi_timer.h"

// attr stays the caller's pointer from chnInitBase, so the switch is read afresh at each trace
// call; a channel without attributes counts as untraced.
CodBool isChnLogEnable(const OxiChannel* channel)
{
    return channel->attr != nullptr && channel->attr->isLogOn;
}

// Charges the time since the last switch to the type being left, then starts the clock for the new
// one. A channel that entered one type at 1000 and switches at 1300 adds 300 to the old type's
// total.
void chnLatencySwitch(OxiChannel* channel, ChnLatencyType type)
{
    // Only the low 32 bits of the microsecond clock are kept, a range of about 71 minutes.
    CodUint32 now = (CodUint32)codGetNowMicroSecs();
    channel->latencyStat[channel->latencyType] += now - channel->latencyStart;
    channel->latencyStart = now;
    channel->latencyType = type;
}

// Mixes two sources: sequence numbers and id come from the buffer's control block, while the
// acknowledgement fields and both channel ids come from the packet head, which must therefore be
// filled in before the call.
void chnTraceBuff(OxiChannel* channel, const ChnBuff* buff, const CodChar* tag)
{
    if (!isChnLogEnable(channel)) {
        return;
    }
    const ChnPacketHead* head = (const ChnPacketHead*)buff->head;
    const ChnMemAccount* acc = &channel->memAccount;
    chnLog(channel->instance->logBuff,
           "chnTraceBuff %s %u.%u->%u.%u len %u seq %u endSeq %u ackSeq %u id %u ackId %u sendBuff %u qMem %u "
           "recvBuff %u rMem %u bkgCount %u unAckId %u sendWnd %u sendWndEnd %u\n",
           tag, buff->ctrl.srcNode, head->srcId.value, head->dstId.value, buff->ctrl.dstNode, buff->len,
           buff->ctrl.seq, buff->ctrl.endSeq, head->ackSeq, buff->ctrl.id, head->ackId, acc->sendBuffSize,
           acc->qMemAlloc, acc->rBuffSize, acc->rMemAlloc, channel->bkgRecvQueue.count, channel->sender.unAckId,
           channel->sender.sendWindow, channel->sender.sendWindEnd);
}

// Needs only a head, so it also serves where there is no ChnBuff; seq and id are taken from the
// head here, unlike in chnTraceBuff.
void chnTracePacket(OxiChannel* channel, const ChnPacketHead* head, const CodChar* tag)
{
    if (!isChnLogEnable(channel)) {
        return;
    }
    chnLog(channel->instance->logBuff,
           "chnTracePacket %s %u->%u seq %u ackSeq %u id %u ackId %u wnd %u flag[syn %u ack %u fin %u]\n", tag,
           head->srcId.value, head->dstId.value, head->seq, head->ackSeq, head->id, head->ackId, head->window,
           (CodUint32)head->flag.isSyn, (CodUint32)head->flag.isAck, (CodUint32)head->flag.isFin);
}

void chnTraceTimer(OxiChannel* channel)
{
    if (!isChnLogEnable(channel)) {
        return;
    }
    CodChar what[32];
    // At most 8 characters of text, 10 digits and the terminator, 19 bytes, so the 32 are enough.
    snprintf(what, sizeof(what), "timeout %u", CHN_LOAD(channel->sendSchedule.pending));
    const ChnSender* s = &channel->sender;
    const ChnReceiver* r = &channel->receiver;
    chnLog(channel->instance->logBuff,
           "chnTrace %p %u.%u.%u -> %u.%u.%u [%s], state %u, sender unAckSeq %u nextSeq %u writeSeq %u writeId %u "
           "unAckId %u packetsOut %u sendQueueCount %u, receiver winUpdateSeq %u nextSeq %u copiedSeq %u "
           "recvQueueCount %u\n",
           (void*)(uintptr_t)codSimpleThreadId(), channel->node, channel->id.slot, channel->id.version,
           channel->peer.node, channel->peer.id.slot, channel->peer.id.version, what, (CodUint32)channel->state,
           s->unAckSeq, s->nextSeq, s->writeSeq, s->writeId, s->unAckId, s->packetsOut, channel->sendQueue.count,
           r->winUpdateSeq, r->nextSeq, r->copiedSeq, channel->recvQueue.count);
}

// Writes to the buffer the caller passes, not to the instance's own. Each chnLog call takes the
// log lock separately, so lines of other threads can fall between these when the buffer is shared.
// The check at the top also makes sure attr is set, which the window line below reads.
void chnPrint(OxiChannel* channel, ChnLogBuff* logBuff)
{
    if (!isChnLogEnable(channel)) {
        return;
    }
    const ChnSender* s = &channel->sender;
    const ChnReceiver* r = &channel->receiver;
    const ChnMemAccount* acc = &channel->memAccount;
    const ChnRtoSample* rto = &channel->rtoSample;
    chnLog(logBuff, " channel %u.%u.%u  ->  %u.%u.%u\n", channel->node, channel->id.slot, channel->id.version,
           channel->peer.node, channel->peer.id.slot, channel->peer.id.version);
    // The last column is the payload share of all bytes sent. It is divided in floating point, so
    // a channel that has sent nothing prints a not-a-number text instead of trapping.
    chnLog(logBuff, " send byte %-15lu %-15lu %-15.2f\n", (unsigned long)s->sendDataBytes,
           (unsigned long)s->sendTotalBytes, (double)s->sendDataBytes / (double)s->sendTotalBytes);
    chnLog(logBuff, " send pkt  %-15u %-15u %-15.2f\n", s->dataSegsOut, s->segsOut,
           (double)s->dataSegsOut / (double)s->segsOut);
    chnLog(logBuff, " acked     %-15lu %-15u %-15u\n", (unsigned long)s->ackedBytes, s->ackedSegs, s->totalAcked);
    chnLog(logBuff, " retrans   %-15lu %-15u\n", (unsigned long)s->retransBytes, s->totalRetrans);
    chnLog(logBuff, " send wait %-15u %-15u %-15u\n", s->waits, s->timeouts, s->ooms);
    chnLog(logBuff, " send lmt  xmit %u rwnd %u cwnd %u\n", s->totalXmit0, s->totalRwndLimited,
           (CodUint32)s->ca.totalCwndLimited);
    chnLog(logBuff, " send mem  buff %u alloc %u\n", acc->sendBuffSize, acc->qMemAlloc);
    chnLog(logBuff, " send seq  write %u un_ack %u next %u\n", s->writeSeq, s->unAckSeq, s->nextSeq);
    chnLog(logBuff, " send id   write %u un_ack %u\n", s->writeId, s->unAckId);
    chnLog(logBuff, " send wnd  window %u end %u max %u mss %u\n", s->sendWindow, s->sendWindEnd, s->maxSendWindow,
           channel->attr->mss);
    chnLog(logBuff, " send ca   state %u cwnd %u ssthresh %u p_cwnd %u p_ssthresh %u ss_times %u\n",
           (CodUint32)s->ca.state, s->ca.congWindow, s->ca.ssthresh, s->ca.priorCongWindow, s->ca.priorSsthresh,
           s->ca.ssTimes);
    // The rtt column is not a stored sample but a third of rto: the starting rto of 200000 shows
    // as 66666.
    chnLog(logBuff, " send rto  rtt %u srtt %u mdev_rtt %u s_mdev_rtt %u rto %u ato %u\n", rto->rto / 3,
           rto->smoothRtt, rto->mdevRtt, rto->smoothMdevRtt, rto->rto, channel->ack.ato);
    // Total comes first and data second here, the reverse of the send byte and recv pkt lines; the
    // ratio is still data over total.
    chnLog(logBuff, " recv byte %-15lu %-15lu %-15.2f\n", (unsigned long)r->recvTotalBytes,
           (unsigned long)r->recvDataBytes, (double)r->recvDataBytes / (double)r->recvTotalBytes);
    chnLog(logBuff, " recv pkt  %-15u %-15u %-15.2f\n", r->dataPacketsIn, r->packetsIn,
           (double)r->dataPacketsIn / (double)r->packetsIn);
    chnLog(logBuff, " drops     %-15u\n", r->drops);
    chnLog(logBuff, " recv wait %-15lu %-15u %-15u\n", (unsigned long)r->waits, r->timeouts, r->ooms);
    // alloc and free are both counts of buffers, so their difference is the number of receive
    // buffers in use.
    chnLog(logBuff, " recv mem  buff %u block %u alloc %u free %u\n", acc->rBuffSize, acc->rMemAlloc, acc->rBuffCount,
           channel->freeList.count);
    chnLog(logBuff, " recv seq  copied %u update %u next %u\n", r->copiedSeq, r->winUpdateSeq, r->nextSeq);
    chnLog(logBuff, " recv id   copied %u ack %u next %u\n", r->copiedId, r->ackId, r->nextId);
    // This mss is the running estimate of the peer's packet size, while the one in the send window
    // line is the configured attribute.
    chnLog(logBuff, " recv wnd  window %u ssthresh %u clamp %u mss %u\n", r->recvWindow, r->ssThresh, r->clampWindow,
           channel->ack.recvMss);
    chnLog(logBuff, " recv rto  rtt %u seq %u time %lu\n", r->rttEst.rtt, r->rttEst.seq, (unsigned long)r->rttEst.time);
    chnLog(logBuff, " recv spc  space %u seq %u time %lu\n", r->spaceEst.space, r->spaceEst.seq,
           (unsigned long)r->spaceEst.time);
}
