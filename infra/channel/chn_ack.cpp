/*
 * chn_ack.cpp
 *    Acknowledgement processing on the sending side: the peer's acknowledgement and window release
 *    the acknowledged buffers from the retransmission tree, feed the RTT estimate behind the repush
 *    time-out, and drive a Reno-style congestion window. Links are reliable, so nothing is ever
 *    sent twice; the congestion window only paces transmission.
 */
#include "channel/chn_internal.h"
#include "channel/chn_remote_internal.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

namespace {

enum ChnOpFlag : CodUint32 {
    CHN_FLAG_HAS_DATA = 0x01,
    CHN_FLAG_WIN_UPDATED = 0x02,
    CHN_FLAG_UNACK_ADVANCED = 0x04,
    CHN_FLAG_DATA_ACKED = 0x08,
    CHN_FLAG_RETRANS_DATA_ACKED = 0x10,
    CHN_FLAG_SYN_ACKED = 0x20,
};

void chnStoreWindow(ChnSender* s, CodUint32 window)
{
    s->sendWindow = window;
    if (window > s->maxSendWindow) {
        s->maxSendWindow = window;
    }
}

void chnRtoUpdate(OxiChannel* channel, CodUint64 sample)
{
    ChnRtoSample* rs = &channel->rtoSample;
    ChnSender* s = &channel->sender;
    CodInt64 diff = (CodInt64)(channel->mostRecentTimestamp - sample);
    CodUint32 m = diff < 0 ? 0 : (diff > 0x7fffffff ? 0x7fffffff : (CodUint32)diff);
    if (rs->smoothRtt == 0) {
        rs->smoothRtt = 8 * m;
        rs->mdevRtt = 2 * m;
        rs->smoothMdevRtt = rs->maxMdevRtt = 2 * m > rs->minRto ? 2 * m : rs->minRto;
        rs->rttSeq = s->nextSeq;
    } else {
        CodInt64 e = (CodInt64)m - (CodInt64)(rs->smoothRtt / 8);
        rs->smoothRtt = (CodUint32)((CodInt64)rs->smoothRtt + e);
        CodInt64 d;
        if (e < 0) {
            d = -e - (CodInt64)(rs->mdevRtt / 4);
            if (d > 0) {
                d = d / 8;
            }
        } else {
            d = e - (CodInt64)(rs->mdevRtt / 4);
        }
        rs->mdevRtt = (CodUint32)((CodInt64)rs->mdevRtt + d);
        if (rs->mdevRtt > rs->maxMdevRtt) {
            rs->maxMdevRtt = rs->mdevRtt;
            if (rs->maxMdevRtt > rs->smoothMdevRtt) {
                rs->smoothMdevRtt = rs->mdevRtt;
            }
        }
        if (chnSeqAfter(s->unAckSeq, rs->rttSeq)) {
            if (rs->maxMdevRtt < rs->smoothMdevRtt) {
                rs->smoothMdevRtt -= (rs->smoothMdevRtt - rs->maxMdevRtt) / 4;
            }
            rs->rttSeq = s->nextSeq;
            rs->maxMdevRtt = rs->minRto;
        }
    }
    if (rs->smoothRtt < 1) {
        rs->smoothRtt = 1;
    }
    CodUint64 rto = (CodUint64)rs->smoothRtt / 8 + rs->smoothMdevRtt;
    rs->rto = rto < CHN_MAX_RTO_US ? (CodUint32)rto : CHN_MAX_RTO_US;
}

void chnCaEnterRecovery(ChnSender* s)
{
    ChnCa* ca = &s->ca;
    if (ca->state == CHN_CA_OPEN) {
        ca->cwrAcks = 0;
        ca->congWindowRest = 0;
        ca->priorSsthresh = ca->ssthresh;
        ca->priorCongWindow = ca->congWindow;
        if (ca->congWindow > 9) {
            ca->ssthresh = ca->congWindow / 2;
            ca->congWindow = ca->congWindow / 2 + 3;
        } else {
            ca->ssthresh = 4;
            ca->congWindow = 7;
        }
        ca->ssTimes++;
        // Recovery lasts until what is in flight now is acknowledged. A stale highSeq (0 after the
        // last recovery) would end it at once in one half of the sequence space and never in the
        // other, so after 2 GiB of stream every later non-advancing ack would cut the window to 2.
        ca->highSeq = s->nextSeq;
        ca->state = CHN_CA_RECOVERY;
        return;
    }
    ca->congWindow = 2;
    ca->highSeq = s->nextSeq;
    ca->ssthresh = ca->ssthresh <= 9 ? 4 : ca->ssthresh / 2;
}

}  // namespace

void chnCaGrowWindow(OxiChannel* channel)
{
    ChnCa* ca = &channel->sender.ca;
    CodUint32 acked = ca->lastAckedPackets;
    CodUint32 cwnd = ca->congWindow;
    if (!ca->isCwndLimited) {
        if (cwnd >= ca->ssthresh || 2 * ca->maxPacketsOut <= cwnd) {
            return;
        }
    }
    if (cwnd < ca->ssthresh) {
        CodUint32 grown = cwnd + acked < ca->ssthresh ? cwnd + acked : ca->ssthresh;
        acked -= grown - cwnd;
        ca->congWindow = grown > 2 ? grown : 2;
        if (acked == 0) {
            return;
        }
    }
    CodUint32 w = ca->congWindow;
    CodUint32 next = w;
    if (ca->congWindowRest >= w) {
        ca->congWindowRest = 0;
        next++;
    }
    ca->congWindowRest += acked;
    if (w > 0 && ca->congWindowRest >= w) {
        next += ca->congWindowRest / w;
        ca->congWindowRest %= w;
    }
    CodUint32 clamp = channel->receiver.clampWindow;
    if (next > clamp) {
        next = clamp;
    }
    ca->congWindow = next > 2 ? next : 2;
}

CodBool chnRecvAck(OxiChannel* channel, ChnMemContext* mctx, const ChnPacketHead* head, CodBool isPureAck)
{
    ChnSender* s = &channel->sender;
    ChnInstance* instance = channel->instance;
    CodUint32 ackSeq = head->ackSeq;
    if (chnSeqBefore(ackSeq, s->unAckSeq)) {
        // The window is in packets and the sequence in bytes: an old acknowledgement may lag by
        // at most one largest window of full packets.
        CodUint64 span = (CodUint64)s->maxSendWindow * channel->attr->mss;
        CodUint32 lag = span > 0x7fffffffu ? 0x7fffffffu : (CodUint32)span;
        if (!chnSeqBefore(ackSeq, s->unAckSeq - lag)) {
            return COD_TRUE;
        }
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "data injection");
        return COD_FALSE;
    }
    if (chnSeqAfter(ackSeq, s->nextSeq)) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "ack unsent data");
        chnBkgSetError(channel);
        return COD_FALSE;
    }
    CodUint32 flags = 0;
    CodBool advances = chnSeqAfter(ackSeq, s->unAckSeq);
    CodUint32 advance = ackSeq - s->unAckSeq;
    if (advances && head->window == s->sendWindow) {
        s->ackedSegs += head->ackId - s->unAckId;
        s->totalAcked++;
        s->unAckSeq = ackSeq;
        s->windowUpdateSeq = head->seq;
        s->ackedBytes += advance;
        s->unAckId = head->ackId;
        chnStatInc(instance, CHN_STAT_HP_ACK);
        flags = CHN_FLAG_UNACK_ADVANCED | CHN_FLAG_WIN_UPDATED;
    } else {
        if (isPureAck) {
            chnStatInc(instance, CHN_STAT_PURE_ACK);
        } else {
            flags |= CHN_FLAG_HAS_DATA;
        }
        if (advances) {
            flags |= CHN_FLAG_UNACK_ADVANCED;
        }
        if (advances || chnSeqAfter(head->seq, s->windowUpdateSeq)) {
            s->windowUpdateSeq = head->seq;
            if (head->window != s->sendWindow) {
                chnStoreWindow(s, head->window);
            }
            flags |= CHN_FLAG_WIN_UPDATED;
        } else if (head->seq == s->windowUpdateSeq && head->window > s->sendWindow) {
            chnStoreWindow(s, head->window);
            flags |= CHN_FLAG_WIN_UPDATED;
        }
        s->totalAcked++;
        s->ackedBytes += advance;
        s->ackedSegs += head->ackId - s->unAckId;
        s->unAckSeq = ackSeq;
        s->unAckId = head->ackId;
    }
    channel->receiver.lastAckTime = channel->mostRecentTimestamp;

    if (s->packetsOut > 0) {
        spinLock(&channel->sendQueue.lock, SPINLOCK_CHANNEL);
        RbtNode* node = rbtFirst(&channel->rtxQueue);
        COD_FATAL_ASSERT(node != nullptr, "dump info: channel packets out without a buffer in flight");
        ChnBuff* first = (ChnBuff*)(void*)node;
        CodUint32 released = 0;
        CodUint64 sample = 0;
        CodBool sampled = COD_FALSE;
        if (chnSeqAfter(first->ctrl.endSeq, s->unAckSeq)) {
            s->unAckId = first->ctrl.id;
        } else {
            CodUint32 lastId = 0;
            while (node != nullptr) {
                ChnBuff* buff = (ChnBuff*)(void*)node;
                if (chnSeqAfter(buff->ctrl.endSeq, s->unAckSeq)) {
                    break;
                }
                RbtNode* next = rbtNext(node);
                if (buff->ctrl.status.isSackedRetrans || buff->ctrl.status.isEverRetrans) {
                    s->retransOut--;
                    flags |= CHN_FLAG_RETRANS_DATA_ACKED;
                } else if (!buff->ctrl.status.isSackedAcked && !sampled) {
                    sample = buff->ctrl.timestamp;
                    sampled = COD_TRUE;
                }
                if (buff->ctrl.status.isLost) {
                    s->lostOut--;
                }
                flags |= buff->ctrl.headFlag.isSyn ? CHN_FLAG_SYN_ACKED : CHN_FLAG_DATA_ACKED;
                s->packetsOut--;
                lastId = buff->ctrl.id;
                rbtDelete(&channel->rtxQueue, node);
                rbtClearNode(node);
                chnFreeSendBuff(channel, mctx, buff);
                released++;
                node = next;
            }
            s->unAckId = node != nullptr ? ((ChnBuff*)(void*)node)->ctrl.id : lastId + 1;
        }
        if (sampled && !(flags & CHN_FLAG_RETRANS_DATA_ACKED)) {
            chnRtoUpdate(channel, sample);
        }
        s->ca.lastAckedPackets = released;
        spinUnlock(&channel->sendQueue.lock);
        ChnMemAccount* acc = &channel->memAccount;
        if ((CodUint64)CHN_LOAD(acc->qMemAlloc) + CHN_LOAD(acc->freeListMem) + sizeof(ChnBuff) >=
            CHN_LOAD(acc->sendBuffSize)) {
            chnAdjustSendBuff(channel);
        }
        ChnCa* ca = &s->ca;
        if (flags & CHN_FLAG_UNACK_ADVANCED) {
            if (ca->state == CHN_CA_RECOVERY && !chnSeqBefore(s->unAckSeq, ca->highSeq)) {
                ca->ssthresh = ca->priorSsthresh > ca->ssthresh ? ca->priorSsthresh : ca->ssthresh;
                ca->congWindow = ca->priorCongWindow > ca->congWindow ? ca->priorCongWindow : ca->congWindow;
                ca->dupAcks = 0;
                ca->cwrAcks = 0;
                ca->undoMarker = 0;
                ca->highSeq = 0;
                ca->state = CHN_CA_OPEN;
            } else {
                chnCaGrowWindow(channel);
            }
        } else {
            chnCaEnterRecovery(s);
        }
        __atomic_fetch_or(&channel->taskFlag, (CodUint8)CHN_TASK_RETRANS_DEFERRED, __ATOMIC_ACQ_REL);
    }
    s->sendWindEnd = s->sendWindow + s->unAckId;
    chnWakeWriter(channel);
    return COD_TRUE;
}
