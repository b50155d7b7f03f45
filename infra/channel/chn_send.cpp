/*
 * chn_send.cpp
 *    Remote channel sending: bytes become packets of at most mss payload bytes on the send queue;
 *    the transmit loop moves them to the retransmission tree and the background sender as the
 *    peer's window, the congestion window and the Nagle rules allow; a repush timer retries when
 *    data waits and nothing is in flight.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "channel/chn_internal.h"
#include "channel/chn_remote_internal.h"
#include "channel/oxi_channel.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_timer.h"

// Carries data from a writer, either copied or handed over as whole attached blocks, into numbered
// buffers and out as packets. Ids and sequence numbers are given when a buffer joins the send
// queue, so writeSeq marks what was accepted and nextSeq what the transmit loop has taken; the two
// being equal means nothing is left to send. Entry points take ownership, queue, try to transmit
// and release; a writer without room transmits what it can before it sleeps. When the loop leaves
// data waiting with nothing in flight, no acknowledgement can restart it, so the repush timer
// does, either itself or through the current owner.
static CodUint64 chnMonotonicNow(void)
{
    return codGetMonotonicTime();
}

ChnClock gChnClock = {chnMonotonicNow, hrtimerStart};

static void chnRaiseInternal(const CodChar* what)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", what);
}

// The channel's background error goes on top, so the caller sees why the channel closed.
static void chnRaiseClosed(OxiChannel* channel, const CodChar* what)
{
    chnRaiseInternal(what);
    CodError bkg = CHN_LOAD(channel->errCode);
    if (bkg != 0) {
        codSetErrorCode(bkg);
    }
}

static ChnNagleFlag chnNagle(CodUint8 value)
{
    ChnNagleFlag flag;
    flag.value = value;
    return flag;
}

// Clearing the whole value leaves isForced off, so a transmit started with this flag stays inside
// the congestion window. Without pushAll the loop ends after one packet.
static ChnPushFlag chnPush(CodBool pushAll)
{
    ChnPushFlag flag;
    flag.value = 0;
    flag.pushAll = pushAll ? 1 : 0;
    return flag;
}

// Orders the retransmission tree by sequence number, across wraparound: 0xFFFFFFF0 sorts before
// 0x10 because the difference is negative as a signed number. Two buffers may not share a seq,
// which is why the transmit loop keeps empty buffers out of the tree.
static CodBool chnRtxLess(CodPointer, const RbtNode* newNode, const RbtNode* node)
{
    const ChnBuff* a = (const ChnBuff*)(const void*)newNode;
    const ChnBuff* b = (const ChnBuff*)(const void*)node;
    COD_FATAL_ASSERT(a->ctrl.seq != b->ctrl.seq, "dump info: two channel buffers with one seq in flight");
    return chnSeqBefore(a->ctrl.seq, b->ctrl.seq);
}

// The casts between buffers, list nodes and tree nodes rely on both nodes sitting at offset 0.
// They therefore share storage, and a buffer must leave the send queue before it enters the tree.
static_assert(offsetof(ChnBuff, rbNode) == 0 && offsetof(ChnBuff, node) == 0, "a buffer is its own tree node");

void chnArmRepush(OxiChannel* channel)
{
    if (channel->sender.packetsOut != 0 || CHN_LOAD(channel->sendSchedule.pending) != 0) {
        return;
    }
    CodUint32 rto = channel->rtoSample.rto;
    // Keeps the delay between the two limits: an rto of 50000 becomes 200000, 3000000 stays as it
    // is, and 500000000 becomes 120000000.
    CodUint64 t = rto <= CHN_MAX_RTO_US ? (rto > CHN_MIN_REPUSH_US ? rto : CHN_MIN_REPUSH_US) : CHN_MAX_RTO_US;
    // Marked before the timer starts. If the mark came later, it could overwrite the callback's
    // clearing, and the timer would look armed for good.
    CHN_STORE(channel->sendSchedule.pending, CHN_TIMER_PROBE0);
    channel->sendSchedule.timeout = gChnClock.now() + t;
    gChnClock.startTimer(&channel->repushTimer, channel->sendSchedule.timeout);
}

static void chnXmitArm(OxiChannel* channel, ChnNagleFlag nagle, ChnPushFlag push)
{
    if (chnWriteXmit(channel, nagle, push)) {
        chnArmRepush(channel);
    }
}

static CodBool chnCanXmit(OxiChannel* channel)
{
    return chnListFirst(&channel->sendQueue) != nullptr && !chnIsAbnormal(channel);
}

// Runs with the buffer already numbered and, for data, already in the retransmission tree. The
// head is filled at this moment, not when the buffer was queued, so it carries the latest
// acknowledgement and window.
CodBool chnTransmitBuff(OxiChannel* channel, ChnBuff* buff)
{
    ChnInstance* instance = channel->instance;
    ChnSender* s = &channel->sender;
    ChnReceiver* r = &channel->receiver;
    // Takes the later of the two times, so packet timestamps do not step back when the stored
    // clock reading is older than the last stamp.
    CodUint64 t = channel->mostRecentTimestamp > channel->wTimestamp ? channel->mostRecentTimestamp
                                                                    : channel->wTimestamp;
    channel->wTimestamp = t;
    buff->ctrl.timestamp = t;

    ChnPacketHead* head = (ChnPacketHead*)(void*)buff->head;
    head->srcId = channel->id;
    head->seq = buff->ctrl.seq;
    head->ackSeq = r->nextSeq;
    head->id = buff->ctrl.id;
    head->dataOffset = 0;
    head->ackId = r->nextId;
    head->reserved = 0;
    head->flag = buff->ctrl.headFlag;
    head->flag.withoutPx = channel->opType == CHN_OP_REMOTE_WITHOUT_TABQUEUE ? 1 : 0;
    // The peer and the waiting state are copied under one hold of the lock, so the address and the
    // SYN decision below belong to the same moment.
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    ChnPeer peer = channel->peer;
    CodBool waiting = chnIsWaitingPeer(channel);
    spinUnlock(&channel->lock);
    // The first packet is a SYN even when the peer is already known, because sendTotalBytes is
    // still 0. Until the peer is found, later packets are SYNs too and go to the configured peer
    // id.
    if (waiting || s->sendTotalBytes == 0) {
        COD_FATAL_ASSERT(channel->remoteCtx.peerId.value != CHN_INVALID_ID, "dump info: channel peer port unset");
        head->flag.isSyn = 1;
        head->dstId = channel->remoteCtx.peerId;
    } else {
        head->dstId = peer.id;
        buff->ctrl.dstNode = peer.node;
    }

    CodUint32 window = chnSelectNewWindow(channel);
    // recvWindow still holds the previously advertised window here, so changes can be counted: 8
    // to 0 counts as a zero window and as a move to zero, 0 to 0 only as the former, and 0 to 8 as
    // a move from zero. It must be overwritten only after this.
    if (window == 0) {
        chnStatInc(instance, CHN_STAT_ZERO_WIN_ADV);
        r->predicateWin = 0;
        if (r->recvWindow != 0) {
            chnStatInc(instance, CHN_STAT_TO_ZERO_WIN_ADV);
        }
    } else if (r->recvWindow == 0) {
        chnStatInc(instance, CHN_STAT_FROM_ZERO_WIN_ADV);
    }
    r->recvWindow = window;
    r->ackId = r->nextId;
    r->winUpdateSeq = r->nextSeq;
    head->window = window;

    // An outgoing packet with the flag set serves as the acknowledgement, so whatever was pending
    // is settled. It also uses up one quick acknowledgement; when quick goes from 1 to 0, ato is
    // set to 40000.
    if (head->flag.isAck) {
        if (channel->ack.quick > 0 && --channel->ack.quick == 0) {
            channel->ack.ato = 40000;
        }
        channel->ack.pending = 0;
    }
    // A length of just the packet head means no payload, so such packets leave the data counters
    // and the last send time alone.
    if (buff->len != CHN_PACKET_HEAD_SIZE) {
        s->lastSendTime = gChnClock.now();
        s->sendDataBytes += buff->dataLen;
        s->dataSegsOut++;
    }
    s->segsOut++;
    s->sendTotalBytes += buff->len;
    COD_FATAL_ASSERT(buff->len == CHN_PACKET_HEAD_SIZE ? buff->frag.data == nullptr : buff->frag.data != nullptr,
                     "dump info: channel buffer and block disagree");
    CodUint32 linkHeadSize = instance->linkHeadSize;
    // The link head is written directly in front of the packet head, so the buffer must have
    // linkHeadSize bytes free before buff->head.
    CodResult rc = instance->linkCb.makeHead(instance->linkCb.ctx, channel, buff->len, buff->head - linkHeadSize,
                                             linkHeadSize);
    COD_FATAL_ASSERT(rc == 0, "dump info: channel link head not made");
    chnTraceBuff(channel, buff, "xmit");
    if (!chnBkgQueueBuff(instance, channel, buff)) {
        chnRaiseInternal("no channel background sender");
        chnBkgSetError(channel);
        return COD_FALSE;
    }
    return COD_TRUE;
}

// Congestion window validation after a transmit attempt.
static void chnCwndValidate(OxiChannel* channel, CodBool cwndLimited)
{
    ChnSender* s = &channel->sender;
    ChnCa* ca = &s->ca;
    // While unAckSeq is before cwndUsageSeq, the flight measured last is not fully acknowledged.
    // In that time an unlimited attempt may not erase a limited mark or a higher peak: with a
    // recorded peak of 10, 6 packets out keep the 10, while 12 replace it.
    if (chnSeqBefore(s->unAckSeq, ca->cwndUsageSeq) && !cwndLimited) {
        if (ca->isCwndLimited) {
            ca->cwndUsed = 0;
            return;
        }
        if (ca->maxPacketsOut >= s->packetsOut) {
            goto usage;
        }
    }
    ca->maxPacketsOut = s->packetsOut;
    ca->cwndUsageSeq = s->nextSeq;
    ca->isCwndLimited = cwndLimited ? 1 : 0;
    if (cwndLimited) {
        ca->cwndUsed = 0;
        return;
    }
usage:
    // Below ssthresh, using more than half of the window counts as using it. With a window of 20,
    // a peak of 12 clears cwndUsed, while a peak of 10 goes on to record the usage.
    if (ca->ssthresh > ca->congWindow && 2 * ca->maxPacketsOut > ca->congWindow) {
        ca->cwndUsed = 0;
        return;
    }
    ca->cwndUsed = ca->cwndUsed > s->packetsOut ? ca->cwndUsed : s->packetsOut;
    // All written data has been sent and the writer still lacks room, so the send buffer is what
    // holds the sender back. A latency type above the receive window one is kept.
    if (s->writeSeq == s->nextSeq && CHN_LOAD(channel->memAccount.hasNoSpace) &&
        channel->latencyType <= CHN_LATENCY_RWND_LIMITED) {
        chnLatencySwitch(channel, CHN_LATENCY_SNDBUFF_LIMITED);
    }
}

// Takes buffers from the head of the queue until a window, the Nagle rules, an empty buffer or a
// missing pushAll stops it. A false result does not mean failure: it is also the result after
// sending, when acknowledgements will drive the next round.
CodBool chnWriteXmit(OxiChannel* channel, ChnNagleFlag nagleFlag, ChnPushFlag pushFlag)
{
    ChnSender* s = &channel->sender;
    CodUint32 mss = channel->attr->mss;
    // The clock is read once per call, and chnTransmitBuff stamps the packets of this round from
    // that reading.
    channel->mostRecentTimestamp = gChnClock.now();
    CodUint32 sent = 0;
    CodBool cwndStop = COD_FALSE;
    CodBool rwndStop = COD_FALSE;
    for (;;) {
        ChnBuff* buff = chnListFirst(&channel->sendQueue);
        if (buff == nullptr) {
            break;
        }
        COD_FATAL_ASSERT(buff->ctrl.endSeq == buff->ctrl.seq + buff->dataLen, "dump info: channel buffer length");
        if (s->packetsOut >= s->ca.congWindow && !pushFlag.isForced) {
            cwndStop = COD_TRUE;
            break;
        }
        // The peer's window is counted in packet ids, not bytes, and sendWindEnd is the first id
        // not allowed: with 12, packet 11 goes out and packet 12 waits.
        if (!chnSeqBefore(buff->ctrl.id, s->sendWindEnd)) {
            rwndStop = COD_TRUE;
            if (channel->latencyType < CHN_LATENCY_RWND_LIMITED) {
                chnLatencySwitch(channel, CHN_LATENCY_RWND_LIMITED);
            }
            break;
        }
        // The tail is the buffer whose next node is the list head itself. Only the tail can still
        // gain bytes, so short buffers ahead of it are not held back.
        CodBool isLast = buff->node.next == &channel->sendQueue.head;
        if (isLast && !nagleFlag.isPush && buff->len < mss) {
            // A corked tail waits even with nothing in flight. The loop then returns true, and the
            // repush timer later sends it with the push flag, so the cork delays data but cannot
            // hold it forever.
            if (nagleFlag.isCork) {
                break;
            }
            // Holds a short tail only while an earlier short packet is unacknowledged. With
            // lastSmallSeq 1400 and nextSeq 1400, an unAckSeq of 1000 holds it and 1400 lets it
            // go. The second comparison ignores a lastSmallSeq that lies beyond what was sent.
            if (!nagleFlag.isOff && s->packetsOut > 0 && chnSeqBefore(s->unAckSeq, s->lastSmallSeq) &&
                !chnSeqAfter(s->lastSmallSeq, s->nextSeq)) {
                break;
            }
        }
        // chnSendMsgRemote queues a buffer before it has bytes. Sent empty, it would share its seq
        // with the next buffer and trip the assertion in chnRtxLess.
        if (buff->dataLen == 0) {
            break;
        }
        // The move from queue to tree is one step under the queue lock, which chnWaitFinishRemote
        // also holds when it looks at the tree.
        spinLock(&channel->sendQueue.lock, SPINLOCK_CHANNEL);
        s->nextSeq = buff->ctrl.endSeq;
        chnListUnlink(&channel->sendQueue, buff);
        rbtInsert(&channel->rtxQueue, &buff->rbNode, nullptr, chnRtxLess);
        s->packetsOut++;
        spinUnlock(&channel->sendQueue.lock);
        chnStatInc(channel->instance, CHN_STAT_DATA_PACKETS);
        if (CHN_LOAD(channel->memAccount.hasNoSpace)) {
            chnCheckSpace(channel);
        }
        if (!chnTransmitBuff(channel, buff)) {
            return COD_FALSE;
        }
        if (buff->len < mss) {
            s->lastSmallSeq = buff->ctrl.endSeq;
        }
        sent++;
        if (!pushFlag.pushAll) {
            break;
        }
    }
    if (!rwndStop) {
        if (rbtIsEmpty(&channel->rtxQueue) && s->writeSeq == s->nextSeq) {
            chnLatencySwitch(channel, CHN_LATENCY_NOSPACE);
        } else if (channel->latencyType == CHN_LATENCY_RWND_LIMITED) {
            chnLatencySwitch(channel, CHN_LATENCY_BUSY);
        }
    }
    // A window filled exactly by the last packet counts as limited too, even when the loop stopped
    // because the queue ran empty.
    CodBool cwndLimited = cwndStop || s->packetsOut >= s->ca.congWindow;
    if (sent > 0 || cwndLimited) {
        chnCwndValidate(channel, cwndLimited);
    }
    if (sent > 0) {
        if (s->ca.state == CHN_CA_RECOVERY) {
            s->recoveryPackets += sent;
        }
        return COD_FALSE;
    }
    s->totalXmit0++;
    if (rwndStop) {
        s->totalRwndLimited++;
    }
    if (cwndLimited) {
        s->ca.totalCwndLimited++;
    }
    // With packets in flight, their acknowledgements restart the loop. Only with none in flight is
    // a timer needed, hence both conditions.
    return s->packetsOut == 0 && s->writeSeq != s->nextSeq;
}

void chnCheckSendData(OxiChannel* channel)
{
    chnXmitArm(channel, channel->nagleFlag, chnPush(COD_TRUE));
    if (CHN_LOAD(channel->memAccount.hasNoSpace)) {
        chnCheckSpace(channel);
    }
}

// With nothing left to send, the acknowledgement path gets its chance instead. Otherwise the
// waiting data goes out with the Nagle-off flag.
void chnXmitRecovery(OxiChannel* channel)
{
    if (channel->sender.writeSeq == channel->sender.nextSeq) {
        channel->ack.pending |= CHN_ACK_SCHED;
        chnCheckSendAck(channel, &channel->mctx);
    } else if (chnCanXmit(channel)) {
        chnXmitArm(channel, chnNagle(gChnNagleOffFlag), chnPush(COD_TRUE));
    }
}

// Starts without ownership and does not wait for it. If the channel is owned, the work is left as
// a deferred task for the owner's unlock; otherwise the callback takes ownership itself.
CodBool chnRepushTimerCb(OxiHrtimer* timer)
{
    OxiChannel* channel = (OxiChannel*)(void*)((CodChar*)timer - offsetof(OxiChannel, repushTimer));
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    if (CHN_LOAD(channel->owned)) {
        // The timer is spent: left armed in name, it could never be started again.
        CHN_STORE(channel->sendSchedule.pending, 0);
        __atomic_fetch_or(&channel->taskFlag, (CodUint8)CHN_TASK_RETRANS_DEFERRED, __ATOMIC_ACQ_REL);
        spinUnlock(&channel->lock);
        return COD_FALSE;
    }
    // Claimed under the same lock hold as the test above, so no other thread can become owner in
    // between.
    __atomic_store_n(&channel->owned, 1, __ATOMIC_RELEASE);
    spinUnlock(&channel->lock);
    if (!chnIsAbnormal(channel)) {
        chnTraceTimer(channel);
        if (CHN_LOAD(channel->sendSchedule.pending) == CHN_TIMER_PROBE0) {
            // Cleared before transmitting, because chnArmRepush returns early while pending is set
            // and the timer could not be armed again.
            CHN_STORE(channel->sendSchedule.pending, 0);
            if (chnCanXmit(channel) && chnWriteXmit(channel, chnNagle(gChnNaglePushFlag), chnPush(COD_TRUE))) {
                chnArmRepush(channel);
            }
        } else {
            COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "invalid retransmit timer");
        }
    }
    // Packets that came while the timer held the channel wait in the backlog. The timer runs when
    // the writer waits for the peer's window, so the one that opens it may be among them; left
    // there, nothing might ever run it, and each later firing would find the window still shut.
    chnUnlock(channel);
    return COD_FALSE;
}

// Called by an owner: 0 when room appeared (or the channel is aborted), -1 with an error.
static CodResult chnWaitForSpace(OxiChannel* channel, CodUint64* remaining)
{
    ChnMemAccount* acc = &channel->memAccount;
    chnStatInc(channel->instance, CHN_STAT_WAIT_SEND_SPACE);
    channel->sender.waits++;
    // Set before transmitting, since the transmit loop calls chnCheckSpace only while this mark is
    // on.
    CHN_STORE(acc->hasNoSpace, COD_TRUE);
    for (;;) {
        if (chnCanXmit(channel)) {
            chnXmitArm(channel, chnNagle(gChnNaglePushFlag), chnPush(COD_TRUE));
        }
        if (chnCheckAbnormalAbort(channel) != 0) {
            return -1;
        }
        CodInt32 turn = chnWriterSpaceTurn(channel, *remaining);
        if (turn <= 0) {
            return turn;
        }
        // Counted from before ownership is given up until it is taken back, covering the whole
        // stretch in which this thread uses the channel without owning it.
        __atomic_fetch_add(&channel->pendingThreads, 1, __ATOMIC_ACQ_REL);
        chnUnlock(channel);
        // Giving up ownership can run the backlog, which may change these states. They are read
        // again so the thread does not sleep for something that has already happened.
        if (CHN_LOAD(acc->hasNoSpace) && !CHN_LOAD(channel->isAbort) && !chnIsAbnormal(channel)) {
            chnWaitSlice(&acc->sendEvent, remaining, &channel->sender.timeouts);
        }
        chnLock(channel);
        __atomic_fetch_sub(&channel->pendingThreads, 1, __ATOMIC_ACQ_REL);
    }
}

// The last queued buffer takes more bytes while it is short and the tail of the writer's block.
static ChnBuff* chnExtendable(OxiChannel* channel)
{
    if (channel->sendQueue.head.prev == &channel->sendQueue.head) {
        return nullptr;
    }
    ChnBuff* last = (ChnBuff*)(void*)channel->sendQueue.head.prev;
    const ChnFrag* cur = &channel->sender.frag;
    CodUint32 mss = channel->attr->mss;
    if (last->len >= mss) {
        return nullptr;
    }
    if (last->frag.data == nullptr) {
        return last;
    }
    // New bytes must land directly behind the buffer's own. A piece at offset 1000 with size 200
    // can grow only while the writer's block is at offset 1200; if another buffer has used the
    // block since, the offsets differ.
    if (!last->ctrl.flag.isReadOnly && last->frag.data == cur->data &&
        last->frag.offset + last->frag.size == cur->offset && cur->offset < mss) {
        return last;
    }
    return nullptr;
}

// Fills the tail buffer first and opens new ones as needed, transmitting along the way. On an
// error, bytes copied earlier stay queued and may already have been sent, so -1 does not mean that
// nothing was sent.
CodResult chnSendMsgRemote(OxiChannel* channel, const CodChar* data, CodUint32 size, ChnSendFlag flag)
{
    if (size == 0) {
        return 0;
    }
    chnLock(channel);
    CodUint64 remaining = flag.noWait ? 0 : channel->attr->sendTimeout;
    CodUint32 mss = channel->attr->mss;
    ChnSender* s = &channel->sender;
    ChnMemAccount* acc = &channel->memAccount;
    CodUint32 copied = 0;
    CodUint32 made = 0;
    while (copied < size) {
        if (chnIsAbnormal(channel)) {
            chnRaiseClosed(channel, "channel closed when send remote");
            chnUnlock(channel);
            return -1;
        }
        // An aborted channel ends the send with 0, not an error, even if part of the data was
        // never queued.
        if (CHN_LOAD(channel->isAbort)) {
            chnUnlock(channel);
            return 0;
        }
        // Looked up afresh each round, because a wait gives up ownership and a transmit may have
        // taken the former tail.
        ChnBuff* buff = chnExtendable(channel);
        if (buff == nullptr) {
            if (chnWriterPrepare(channel) != 0) {
                chnUnlock(channel);
                return -1;
            }
            if (chnWriterUsed(channel) > CHN_LOAD(acc->sendBuffSize) ||
                (buff = chnAllocSendBuff(channel)) == nullptr) {
                if (chnWaitForSpace(channel, &remaining) != 0) {
                    chnUnlock(channel);
                    return -1;
                }
                continue;
            }
            buff->ctrl.id = s->writeId++;
            buff->ctrl.seq = s->writeSeq;
            buff->ctrl.endSeq = s->writeSeq;
            chnLockedAppend(&channel->sendQueue, buff);
            channel->nagleFlag.isPush = 0;
            // A long send keeps ownership, so inbound packets pile up in the backlog. After every
            // eighth new buffer they are processed, which lets acknowledgements in them open the
            // window.
            if (++made == 8) {
                chnDrainBacklog(channel);
                made = 0;
            }
        }
        if (!chnBuffFragBind(channel, buff)) {
            if (buff->dataLen == 0) {
                chnLockedUnlink(&channel->sendQueue, buff);
                chnFreeBuff(channel, &channel->mctx, buff);
            }
            if (chnWaitForSpace(channel, &remaining) != 0) {
                chnUnlock(channel);
                return -1;
            }
            continue;
        }
        // The copy is the smallest of the buffer's room, the bytes left and the block's room. With
        // mss 1000, 300 bytes in the buffer, 2000 left to send and a block offset of 600, n goes
        // from 700 to 400.
        CodUint32 n = mss - buff->dataLen;
        if (n > size - copied) {
            n = size - copied;
        }
        CodUint32 blockLeft = mss - s->frag.offset;
        if (blockLeft <= n) {
            n = blockLeft;
        }
        chnBuffAppend(channel, buff, data + copied, n);
        copied += n;
        if (buff->len >= mss) {
            // Once more than half of the peer's largest window is written since the last push,
            // everything queued is pushed. With maxSendWindow 16 and mss 1000 that is past 8000
            // bytes. The flag is set first because the transmit copies it into the head.
            if (chnSeqAfter(s->writeSeq, s->pushedSeq + (s->maxSendWindow / 2) * mss)) {
                buff->ctrl.headFlag.isPsh = 1;
                s->pushedSeq = s->writeSeq;
                chnXmitArm(channel, chnNagle(gChnNaglePushFlag), chnPush(COD_TRUE));
            } else if (chnListFirst(&channel->sendQueue) == buff) {
                chnXmitArm(channel, chnNagle(gChnNaglePushFlag), chnPush(COD_FALSE));
            }
        }
    }
    if (chnCanXmit(channel)) {
        // Works on a copy, so the cork for hasMore applies to this call only and does not stay on
        // the channel.
        ChnNagleFlag nagle = channel->nagleFlag;
        if (flag.hasMore) {
            nagle.isCork = 1;
        }
        chnXmitArm(channel, nagle, chnPush(COD_TRUE));
    }
    chnUnlock(channel);
    return 0;
}

// No room for an attached buffer: 1 to try again after waiting, else the attach's result with
// ownership given up.
static CodInt32 chnAttachWait(OxiChannel* channel, ChnSendFlag flag, CodUint64* remaining)
{
    if (flag.noWait) {
        chnUnlock(channel);
        return 0;
    }
    if (chnWaitForSpace(channel, remaining) != 0) {
        chnUnlock(channel);
        return -1;
    }
    return 1;
}

// Hands out a buffer with a whole block that is in no queue and has no id or seq yet; it gets them
// in chnDetachSendBuffRemote. A result of 0 can also mean no room with noWait, or an abort. Then
// outBuff is untouched, so the caller must set it beforehand to tell the cases apart.
CodResult chnAttachSendBuffRemote(OxiChannel* channel, ChnSendFlag flag, ChnBuff** outBuff)
{
    chnLock(channel);
    CodUint64 remaining = flag.noWait ? 0 : channel->attr->sendTimeout;
    ChnMemAccount* acc = &channel->memAccount;
    for (;;) {
        if (chnIsAbnormal(channel)) {
            chnRaiseClosed(channel, "channel closed when alloc send buff");
            chnUnlock(channel);
            return -1;
        }
        if (CHN_LOAD(channel->isAbort)) {
            chnUnlock(channel);
            return 0;
        }
        if (chnWriterPrepare(channel) != 0) {
            chnUnlock(channel);
            return -1;
        }
        if (chnWriterUsed(channel) > CHN_LOAD(acc->sendBuffSize)) {
            CodInt32 rc = chnAttachWait(channel, flag, &remaining);
            if (rc != 1) {
                return rc;
            }
            continue;
        }
        ChnBuff* buff = chnAllocSendBuff(channel);
        if (buff == nullptr) {
            // Out of memory is no room either: noWait returns at once instead of spinning.
            if (flag.noWait) {
                chnUnlock(channel);
                return 0;
            }
            continue;
        }
        // The block is charged to the quota by the next top-up, as a send's bytes are. Without a
        // block the record goes back and the attach waits, so that a failing allocation cannot spin.
        if (!chnBuffBindWholeBlock(channel, buff)) {
            chnFreeBuff(channel, &channel->mctx, buff);
            // The failed allocation is handled by waiting or by returning 0, so its error must not
            // remain for the caller.
            codCleanError();
            CodInt32 rc = chnAttachWait(channel, flag, &remaining);
            if (rc != 1) {
                return rc;
            }
            continue;
        }
        chnUnlock(channel);
        *outBuff = buff;
        return 0;
    }
}

// Numbers the buffer now, so stream order follows the detach order and sends made since the attach
// come first. On an abnormal channel the buffer is still queued and the result is still 0; only
// the transmit is skipped.
CodResult chnDetachSendBuffRemote(OxiChannel* channel, ChnBuff* buff)
{
    chnLock(channel);
    ChnSender* s = &channel->sender;
    CodUint32 mss = channel->attr->mss;
    buff->ctrl.id = s->writeId++;
    buff->ctrl.seq = s->writeSeq;
    // The whole block is sent, however much the writer filled: with writeSeq 5000 and mss 1000,
    // endSeq and the new writeSeq are both 6000. This needs dataLen to be 0 on entry, or the
    // length assertion in chnWriteXmit fails.
    buff->ctrl.endSeq = s->writeSeq + mss;
    buff->ctrl.srcNode = channel->node;
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    buff->ctrl.dstNode = channel->peer.node;
    spinUnlock(&channel->lock);
    buff->dataLen += mss;
    buff->len += mss;
    s->writeSeq += buff->dataLen;
    chnLockedAppend(&channel->sendQueue, buff);
    if (!chnIsAbnormal(channel)) {
        chnXmitArm(channel, chnNagle(gChnNaglePushFlag), chnPush(COD_TRUE));
    }
    chnUnlock(channel);
    return 0;
}

// Sends a held short tail if the windows allow and does not wait; 0 is returned even when data
// remains queued.
CodResult chnFlushWrite(OxiChannel* channel)
{
    chnLock(channel);
    if (chnCanXmit(channel)) {
        chnXmitArm(channel, chnNagle(gChnNaglePushFlag), chnPush(COD_TRUE));
    }
    chnUnlock(channel);
    return 0;
}

// A reader that stops reading without closing leaves its window shut: the wait ends at the
// channel's send time-out like every other wait of the writer, instead of never.
CodResult chnWaitFinishRemote(OxiChannel* channel)
{
    CodUint64 remaining = channel->attr->sendTimeout;
    for (;;) {
        // Called before ownership is taken, as it requires, and in each round, since a SYN may
        // arrive during the wait.
        chnClaimEarlySynFor(channel);
        chnLock(channel);
        if (chnCanXmit(channel)) {
            chnXmitArm(channel, chnNagle(gChnNaglePushFlag), chnPush(COD_TRUE));
        }
        if (channel->sender.writeSeq == channel->sender.nextSeq) {
            spinLock(&channel->sendQueue.lock, SPINLOCK_CHANNEL);
            // The tree is ordered by seq, so its last entry is the newest packet. The mark is read
            // atomically because it is not guarded by channel ownership.
            RbtNode* last = rbtLast(&channel->rtxQueue);
            CodBool done = last == nullptr || __atomic_load_n(&((ChnBuff*)(void*)last)->ctrl.isSent, __ATOMIC_ACQUIRE);
            spinUnlock(&channel->sendQueue.lock);
            if (done) {
                chnUnlock(channel);
                return 0;
            }
        }
        chnUnlock(channel);
        if (chnCheckAbnormalAbort(channel) != 0) {
            return -1;
        }
        // Tested after a full attempt, so a time-out of 0 still transmits and checks once before
        // it fails.
        if (remaining == 0) {
            chnRaiseInternal("channel wait write memory failed");
            return -1;
        }
        CodUint32 timeouts = 0;
        chnWaitSlice(&channel->memAccount.sendEvent, &remaining, &timeouts);
        // An abort noticed after the wait ends it with 0, before another round can turn it into an
        // error.
        if (CHN_LOAD(channel->isAbort)) {
            return 0;
        }
    }
}
