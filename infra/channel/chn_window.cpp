/*
 * chn_window.cpp
 *    The receiving side's window (counted in packets from ackId, following the free receive
 *    buffers), the receive threshold and the dynamic growth of the receive buffers, the estimates
 *    of the peer's packet size and of the acknowledgement delay, and when a pure acknowledgement
 *    goes out. No timer sends delayed acknowledgements: a due one leaves with the next packet.
 */
#include "adr/oxi_log_base.h"
#include "channel/chn_internal.h"
#include "channel/chn_remote_internal.h"
#include "error/oxi_error_base.h"

// The start time doubles as the flag: zero means memory is not low. It is read without a lock, so
// the answer can be out of date by the time it is used.
static CodBool chnMemIsLow(const OxiChannel* channel)
{
    return __atomic_load_n(&channel->instance->memLowStartTime, __ATOMIC_ACQUIRE) != 0;
}

// Picks the window to offer, in packets: the smaller of the free buffers and the threshold, cut to
// the room not taken by unread packets. It is not a pure query, since it may end quick
// acknowledgements and lower ssThresh on the way.
CodUint32 chnSelectNewWindow(OxiChannel* channel)
{
    ChnReceiver* r = &channel->receiver;
    CodUint32 free = CHN_LOAD(channel->freeList.count);
    CodUint32 count = CHN_LOAD(channel->memAccount.rBuffCount);
    // With under half the buffers free the reader is falling behind, so acknowledgements are no
    // longer hurried; low memory also cuts the threshold to 4, and a threshold already at or below
    // 4 is kept.
    if (free < count / 2) {
        channel->ack.quick = 0;
        if (chnMemIsLow(channel) && r->ssThresh > 4) {
            r->ssThresh = 4;
        }
    }
    CodUint32 offer = free < r->ssThresh ? free : r->ssThresh;
    // Packets received but not yet copied still occupy buffers. With 16 buffers, copiedId 100 and
    // nextId 106 the room is 10, so an offer of 12 is cut to 10. Unsigned ids keep the distance
    // right when they wrap.
    CodUint32 room = count + r->copiedId - r->nextId;
    return (CodInt32)(room - offer) < 0 ? room : offer;
}

void chnEnterQuickAck(OxiChannel* channel)
{
    ChnAck* ack = &channel->ack;
    // Keeps the division below from dividing by zero while there is no size estimate.
    CodUint32 recvMss = ack->recvMss == 0 ? 1 : ack->recvMss;
    CodUint32 q = channel->receiver.recvWindow / (2 * recvMss);
    if (q == 0) {
        q = 2;
    }
    if (q > 16) {
        q = 16;
    }
    // Only raises the count, so a larger allowance granted earlier survives. The result lies
    // between 2 and 16, which also makes the narrowing cast lossless.
    if (q > ack->quick) {
        ack->quick = (CodUint8)q;
    }
}

// Updates the acknowledgement state for one data packet, then may raise the receive threshold.
// Time is taken from mostRecentTimestamp, so the caller must have refreshed that first; the early
// returns below skip only the threshold part.
void chnEventDataRecv(OxiChannel* channel, const ChnBuff* buff)
{
    ChnReceiver* r = &channel->receiver;
    ChnAck* ack = &channel->ack;
    const OxiChannelAttr* attr = channel->attr;
    CodUint64 now = channel->mostRecentTimestamp;
    ack->pending |= CHN_ACK_SCHED;
    // A packet at least as long as the estimate replaces it, capped at attr->mss; shorter ones say
    // nothing about the peer's full size.
    if (buff->len >= ack->recvMss) {
        ack->recvMss = buff->len < attr->mss ? buff->len : attr->mss;
    }
    CodBool start = r->rttEst.time == 0;
    // A sample ends once nextSeq reaches the mark set one window of bytes ahead. rtt is kept eight
    // times enlarged: a first sample of 1000 stores 8000, and a second of 2000 gives 8000 - 1000 +
    // 2000 = 9000, an average of 1125. The cap on d keeps 8 * d within 32 bits, and a clock that
    // did not advance counts as 1 because zero means no estimate.
    if (!start && !chnSeqBefore(r->nextSeq, r->rttEst.seq)) {
        CodUint64 delta = now > r->rttEst.time ? now - r->rttEst.time : 1;
        CodUint32 d = delta > 0x0fffffffu ? 0x0fffffffu : (CodUint32)delta;
        r->rttEst.rtt = r->rttEst.rtt == 0 ? 8 * d : r->rttEst.rtt - r->rttEst.rtt / 8 + d;
        start = COD_TRUE;
    }
    if (start) {
        r->rttEst.time = now;
        r->rttEst.seq = r->nextSeq + attr->mss * r->recvWindow;
    }
    // The gap between packets steers ato. Under 20000 it is drawn towards 40000; a gap of 30000
    // against an ato of 40000 gives 50000, capped at rto. A gap above rto, when not below ato,
    // suggests a sender that had paused, so quick acknowledgement starts.
    CodUint32 m = (CodUint32)now - (CodUint32)ack->lastRecvTime;
    if (m < 20000) {
        ack->ato = ack->ato / 2 + 20000;
    } else if (m < ack->ato) {
        CodUint32 ato = ack->ato / 2 + m;
        ack->ato = ato < channel->rtoSample.rto ? ato : channel->rtoSample.rto;
    } else if (m > channel->rtoSample.rto) {
        chnEnterQuickAck(channel);
    }
    ack->lastRecvTime = (CodUint32)now;

    if (buff->len < 128) {
        return;
    }
    CodInt32 free = (CodInt32)CHN_LOAD(channel->freeList.count);
    // The threshold may not pass the free buffers or clampWindow; at that limit there is nothing
    // left to raise.
    CodInt32 limit = free < (CodInt32)r->clampWindow ? free : (CodInt32)r->clampWindow;
    if (limit <= (CodInt32)r->ssThresh) {
        return;
    }
    if (chnMemIsLow(channel)) {
        if (r->ssThresh > 4) {
            r->ssThresh = 4;
        }
        return;
    }
    CodUint32 increment;
    // A partly filled buffer must earn its growth: w and t are halved together until the data
    // reaches t, and ssThresh must not exceed w on the way. With trueLen 65536, len 10000 and
    // maxRecvMem 16777216, t goes 32768, 16384, 8192 and w ends at 2097152.
    if (buff->len < buff->trueLen) {
        CodUint32 w = attr->maxRecvMem / 2;
        CodUint32 t = buff->trueLen / 2;
        if (r->ssThresh > w) {
            return;
        }
        while (buff->len < t) {
            w /= 2;
            t /= 2;
            if (r->ssThresh > w) {
                return;
            }
        }
        increment = 2 * attr->mss;
    } else {
        increment = 2 * ack->recvMss;
    }
    if (increment != 0) {
        // A nonzero quick makes a following chnCheckSendAck acknowledge at once instead of waiting
        // for more data.
        ack->quick |= 1;
        // The step is capped by the gap, so ssThresh stops exactly at limit: from 4 with limit 10
        // and len 1000 it goes to 10.
        CodUint32 grow = 2 * buff->len > increment ? 2 * buff->len : increment;
        CodUint32 gap = (CodUint32)limit - r->ssThresh;
        r->ssThresh += grow < gap ? grow : gap;
    }
}

// Measures how much the reader copied in one round trip and, when that beats the last measurement,
// enlarges the receive buffers. Since rtt is stored eightfold it is divided by 8 here; without an
// estimate nothing happens.
void chnAdjustRecvSpace(OxiChannel* channel)
{
    ChnReceiver* r = &channel->receiver;
    ChnMemAccount* acc = &channel->memAccount;
    const OxiChannelAttr* attr = channel->attr;
    CodUint64 now = gChnClock.now();
    channel->mostRecentTimestamp = now;
    if (r->rttEst.rtt == 0 || now - r->spaceEst.time < r->rttEst.rtt / 8) {
        return;
    }
    CodUint32 copied = r->copiedSeq - r->spaceEst.seq;
    // No faster than before: only a new measurement starts. A zero baseline takes the first figure
    // as it is, which also keeps it out of the division below.
    if (copied <= r->spaceEst.space || r->spaceEst.space == 0) {
        r->spaceEst.seq = r->copiedSeq;
        if (r->spaceEst.space == 0) {
            r->spaceEst.space = copied;
        }
        r->spaceEst.time = now;
        return;
    }
    // In 64 bits: the growth term multiplies two stream distances.
    CodUint64 win = (CodUint64)attr->mss + 2ull * copied;
    // Growth follows the speed-up. With mss 65536, copied 400000 and space 200000, win is 865536,
    // the added term 1731072 and the sum 2596608, which rounds up to 40 buffers.
    win += 2ull * (((CodUint64)copied - r->spaceEst.space) * win / r->spaceEst.space);
    CodUint64 bytes = win < attr->maxRecvMem ? win : attr->maxRecvMem;
    CodUint64 wanted = (bytes + attr->mss - 1) / attr->mss;
    CodBool low = chnUpdateMemLow(channel);
    if (CHN_LOAD(acc->rBuffCount) < wanted && !low) {
        CodUint64 need = wanted * attr->mss;
        CodUint64 held = CHN_LOAD(acc->memQuota);
        CodUint64 got = 0;
        // Only the part not already held is requested. A refusal is not an error for the reader,
        // so it is cleared and growth is limited to the quota in hand.
        if (need > held) {
            if (attr->memRsrc == nullptr) {
                got = need - held;
            } else if (oxiMemRsrcAllocSpaQuotaEx(attr->memRsrc, MEM_RSRC_PQ_POOL, 0, need - held, &got) != 0) {
                got = 0;
                codCleanError();
            }
            __atomic_fetch_add(&acc->memQuota, got, __ATOMIC_RELAXED);
        }
        // Never more buffers than the quota pays for: a refusal stops the growth.
        CodUint64 paid = CHN_LOAD(acc->memQuota) / attr->mss;
        chnExpandRecvBuff(channel, (CodUint32)(wanted < paid ? wanted : paid));
        // Follows the buffers really made, so that chnEventDataRecv can raise the threshold up to
        // them.
        r->clampWindow = CHN_LOAD(acc->rBuffCount);
        // The quota taken for buffers that could not be made goes back at once.
        CodUint64 notMade = (wanted - CHN_LOAD(acc->rBuffCount)) * attr->mss;
        // Capped at what this call took, so quota held from earlier is not given back.
        CodUint64 back = notMade < got ? notMade : got;
        if (back > 0) {
            chnQuotaGive(channel, back);
            __atomic_fetch_sub(&acc->memQuota, back, __ATOMIC_RELAXED);
        }
    }
    // The higher figure becomes the baseline even when memory was low and nothing grew, so the
    // next growth needs a still faster reader.
    r->spaceEst.space = copied;
    r->spaceEst.seq = r->copiedSeq;
    r->spaceEst.time = now;
}

// Decides after a read whether the peer should hear of it. A due acknowledgement goes when more
// than one recvMss is unacknowledged or the reader has emptied all buffers; otherwise one goes
// only if the window it can announce has at least doubled.
void chnCleanRecvBuff(OxiChannel* channel, CodUint32 copied)
{
    ChnReceiver* r = &channel->receiver;
    ChnAck* ack = &channel->ack;
    if (ack->pending & CHN_ACK_SCHED) {
        if (r->nextSeq - r->winUpdateSeq > ack->recvMss ||
            (copied > 0 && CHN_LOAD(channel->memAccount.rBuffCount) == CHN_LOAD(channel->freeList.count))) {
            chnSendAck(channel, &channel->mctx);
            return;
        }
    }
    if (copied == 0) {
        return;
    }
    // What is left of the window last offered: recvWindow 10, ackId 100 and nextId 106 leave 4. If
    // twice that exceeds clampWindow, no update could double it and the selection is skipped.
    CodInt32 now = (CodInt32)(r->recvWindow + r->ackId - r->nextId);
    if (now >= 0 && 2 * (CodUint32)now > r->clampWindow) {
        return;
    }
    CodUint32 fresh = chnSelectNewWindow(channel);
    CodUint32 floor = now > 0 ? (CodUint32)now : 0;
    // The test for zero is needed because an exhausted window makes floor 0, and a zero offer
    // would then pass as doubled.
    if (fresh > 0 && fresh >= 2 * floor) {
        chnSendAck(channel, &channel->mctx);
    }
}

// Acknowledges at once in quick mode or when CHN_ACK_NOW is set; otherwise it waits for more than
// one recvMss of unacknowledged data.
void chnCheckSendAck(OxiChannel* channel, ChnMemContext* mctx)
{
    ChnReceiver* r = &channel->receiver;
    ChnAck* ack = &channel->ack;
    if (!(ack->pending & CHN_ACK_SCHED)) {
        return;
    }
    if (ack->quick > 0 || (ack->pending & CHN_ACK_NOW)) {
        chnSendAck(channel, mctx);
        return;
    }
    if (r->nextSeq - r->winUpdateSeq <= ack->recvMss) {
        return;
    }
    // With enough unread data and a shrinking window the acknowledgement is left pending, to be
    // sent when the reader frees buffers through chnCleanRecvBuff.
    CodUint32 unread = r->nextSeq - r->copiedSeq;
    if (unread < r->recvLowAt || chnSelectNewWindow(channel) >= r->recvWindow) {
        chnSendAck(channel, mctx);
    }
}

static CodUint8 chnPureFlags(const OxiChannel* channel, CodUint8 flags)
{
    ChnPacketHeadFlag f;
    f.value = flags;
    // Set from the channel's kind, whatever the caller's flags held in that bit.
    f.isSpn = channel->opType == CHN_OP_REMOTE_WRITER ? 1 : 0;
    return f.value;
}

// Builds a packet without data: seq and endSeq are both nextSeq, so it uses up no sequence
// numbers. On failure the error stays set for the caller, which either clears it or logs it.
static ChnBuff* chnMakePure(OxiChannel* channel, ChnMemContext* mctx, CodUint8 flags)
{
    ChnBuff* buff = nullptr;
    if (chnAllocPureBuff(channel->instance, mctx, &buff) != 0) {
        return nullptr;
    }
    buff->ctrl.seq = channel->sender.nextSeq;
    buff->ctrl.endSeq = channel->sender.nextSeq;
    buff->ctrl.srcNode = channel->node;
    buff->ctrl.headFlag.value = chnPureFlags(channel, flags);
    return buff;
}

// Failure is not reported: the acknowledgement stays scheduled, so a later check or read tries
// again.
void chnSendAck(OxiChannel* channel, ChnMemContext* mctx)
{
    ChnAck* ack = &channel->ack;
    ChnBuff* buff = chnMakePure(channel, mctx, gChnAckPktFlag);
    if (buff == nullptr) {
        // The count rises only while the shifted delay is below the maximum, which keeps the shift
        // bounded however often allocation fails.
        if ((CHN_MIN_REPUSH_US << ack->retries) < CHN_MAX_RTO_US) {
            ack->retries++;
        }
        chnMarkMemLow(channel->instance);
        codCleanError();
        ack->pending |= CHN_ACK_SCHED;
        ack->ato = 40000;
        return;
    }
    chnTransmitBuff(channel, buff);
    chnPutBuff(channel->instance, mctx, buff);
}

// Returns 0 only if the packet was accepted for transmission; only the missing buffer is logged.
CodResult chnSendPurePkt(OxiChannel* channel, CodUint8 flags)
{
    ChnBuff* buff = chnMakePure(channel, &channel->mctx, flags);
    if (buff == nullptr) {
        COD_LOG(COD_LOG_LEVEL_ERROR, (CodInt32)codGetErrorCode(), "channel abort failed");
        return -1;
    }
    CodBool queued = chnTransmitBuff(channel, buff);
    chnFreeBuff(channel, &channel->mctx, buff);
    return queued ? 0 : -1;
}
