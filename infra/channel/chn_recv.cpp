/*
 * chn_recv.cpp
 *    Remote channel receiving: the host hands each inbound packet to chnLinkDelivery on its link
 *    thread; the packet is checked, routed to its channel and processed by whoever owns the
 *    channel (the link thread when it is free, else the owner at its unlock). In-order data goes
 *    to the receive queue the reader reads from. Also the remote finish, abort and close.
 *
 * Every byte of a packet comes from another node: sizes, the link number and stream offsets are
 * checked before they index or size anything, and a packet that breaks the stream's order puts
 * the channel in error instead of stopping the process.
 */
#include <cstdlib>
#include <cstring>

#include "adr/oxi_log_base.h"
#include "channel/chn_internal.h"
#include "channel/chn_remote_internal.h"
#include "channel/oxi_channel.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

// Carries packets from the link into a channel's receive queue and on to the reader. A packet
// passes from chnLinkDelivery through chnDeliver, chnRecvOrBacklog and chnRecvInbound to
// chnRecvEstablished, which queues or drops it. The channel's spin lock covers short routing and
// ownership steps, while the owned flag gives one thread the whole stream state. Payload buffers
// circulate from freeList to recvQueue and back once read. SYN packets without a channel wait in
// the instance's earlySyn list until they are claimed. Threads using a channel are counted in
// pendingThreads, which chnCloseRemote waits on before it empties the queues.
#define CHN_HEAD_FLAG_ARGS(h) \
    (h)->srcId.value, (h)->dstId.value, (h)->seq, (h)->ackSeq, (h)->id, (h)->ackId, (h)->window, \
        (CodUint32)(h)->flag.isSyn, (CodUint32)(h)->flag.isAck, (CodUint32)(h)->flag.isFin

static void chnRaiseInternal(const CodChar* what)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", what);
}

// Pairs with each increment of pendingThreads. Once the count is back at zero, chnCloseRemote goes
// on to empty the queues and free lists.
static void chnLeavePending(OxiChannel* channel)
{
    __atomic_fetch_sub(&channel->pendingThreads, 1, __ATOMIC_ACQ_REL);
}

// With SYN the packet may bind a waiting channel; called under the channel's spin lock.
static CodBool chnCheckSynPacket(OxiChannel* channel, CodUint16 node, CodUint16 link, const ChnPacketHead* head)
{
    // A packet without SYN was already matched against the peer by chnRouteMatches under the same
    // lock hold.
    if (!head->flag.isSyn) {
        return COD_TRUE;
    }
    // All three fields are filled in because the peers are compared through value, which covers
    // them together.
    ChnPeer expected;
    expected.id = head->srcId;
    expected.node = node;
    expected.link = link;
    // The first SYN sender becomes the peer of a waiting channel. From then on a SYN passes only
    // with the same id, node and link; the spin lock keeps two senders from both binding.
    if (chnIsWaitingPeer(channel)) {
        channel->peer = expected;
        return COD_TRUE;
    }
    return channel->peer.value == expected.value;
}

// The stream's order broken by wire data: the channel goes into error, the process goes on.
static void chnRaiseCorrupted(OxiChannel* channel, const CodChar* what, CodUint32 a, CodUint32 b)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, %s %u expected %u", what, a, b);
    chnBkgSetError(channel);
}

// Inbound buffers that were never queued go back to freeList: the window counts on every buffer.
static void chnDropInbound(OxiChannel* channel, ChnBuff* buff)
{
    // A packet of head size alone sits in a record from chnAllocPureBuff, not in one taken from
    // freeList, so it is freed instead of being returned there.
    if (buff->len == CHN_PACKET_HEAD_SIZE) {
        chnFreeBuff(channel, &channel->mctx, buff);
        return;
    }
    chnLockedAppend(&channel->freeList, buff);
}

// Appends a payload buffer if its id directly follows nextId: with nextId 4 only id 5 is taken,
// and id 6 puts the channel in error. On false the buffer still belongs to the caller, which has
// to drop it.
static CodBool chnQueueRecv(OxiChannel* channel, ChnBuff* buff)
{
    ChnReceiver* r = &channel->receiver;
    chnTraceBuff(channel, buff, "recv in_order");
    if (buff->ctrl.id != r->nextId + 1) {
        chnRaiseCorrupted(channel, "channel packet id", buff->ctrl.id, r->nextId + 1);
        return COD_FALSE;
    }
    // Counts stream bytes without the head: nextSeq 1000 and endSeq 1200 add 200. recvTotalBytes
    // below uses len, which includes the packet head.
    r->recvDataBytes += (CodUint32)(buff->ctrl.endSeq - r->nextSeq);
    r->recvTotalBytes += buff->len;
    r->nextSeq = buff->ctrl.endSeq;
    r->nextId = buff->ctrl.id;
    COD_FATAL_ASSERT(buff->destructor == nullptr, "dump info: received channel buffer already queued");
    spinLock(&channel->recvQueue.lock, SPINLOCK_CHANNEL);
    chnListAppend(&channel->recvQueue, buff);
    spinUnlock(&channel->recvQueue.lock);
    // The whole buffer size is charged, not just the payload; chnRecvEstablished compares this sum
    // with rBuffSize before it renews the predicted window.
    __atomic_fetch_add(&channel->memAccount.rMemAlloc, buff->trueLen, __ATOMIC_RELAXED);
    // A set destructor also marks the buffer as queued, which is what the assertion above tests.
    buff->destructor = chnFreeRecvBuff;
    return COD_TRUE;
}

// Sorts a payload packet by its place in the stream: the predicted next packet takes a short path,
// one inside the window a fuller one, and one outside is answered with an ack. On each path the
// buffer ends either in recvQueue or in chnDropInbound.
static void chnRecvEstablished(OxiChannel* channel, ChnBuff* buff)
{
    ChnReceiver* r = &channel->receiver;
    ChnAck* ack = &channel->ack;
    const ChnPacketHead* head = &buff->packetHead;
    channel->mostRecentTimestamp = gChnClock.now();
    CodUint8 flags = (CodUint8)(head->flag.value & gChnRecvPktFlag);
    if (head->dataOffset != 0 && head->dataOffset > buff->len) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "channel buff data offset invalid");
        chnDropInbound(channel, buff);
        return;
    }
    // The short path needs a plain ack packet with no data offset, an unchanged window and a start
    // exactly at nextSeq. It skips the window arithmetic and does not force an immediate ack.
    if (head->dataOffset == 0 && flags == gChnAckPktFlag && head->window == r->predicateWin &&
        buff->ctrl.seq == r->nextSeq) {
        if (!chnQueueRecv(channel, buff)) {
            chnDropInbound(channel, buff);
            return;
        }
        chnEventDataRecv(channel, buff);
        chnCheckSendData(channel);
        chnCheckSendAck(channel, &channel->mctx);
        chnWakeReader(channel);
        return;
    }
    // None of the flags in gChnRecvPktFlag is set, so the packet is counted as invalid and
    // dropped.
    if (flags == 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "channel buff flag invalid");
        chnStatInc(channel->instance, CHN_STAT_INVALID_FLAG);
        chnDropInbound(channel, buff);
        return;
    }
    // Read as signed so that an overrun grant counts as zero: recvWindow 8, ackId 10 and nextId 20
    // give -2, and limit stays at nextSeq. With nextId 13 the result is 5.
    CodInt32 extra = (CodInt32)(r->recvWindow + r->ackId - r->nextId);
    CodUint32 limit = r->nextSeq + (extra > 0 ? (CodUint32)extra : 0);
    // A packet is inside the window when it ends at or after winUpdateSeq and starts at or before
    // limit.
    if (!chnSeqBefore(buff->ctrl.endSeq, r->winUpdateSeq) && !chnSeqAfter(buff->ctrl.seq, limit)) {
        if (head->flag.isRst) {
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "channel reset");
            chnDropInbound(channel, buff);
        } else if (buff->ctrl.endSeq == buff->ctrl.seq) {
            chnDropInbound(channel, buff);
        } else if (buff->ctrl.seq != r->nextSeq) {
            // No data is kept here for later reordering, so a packet inside the window that does
            // not start at nextSeq closes the channel. The reader is woken so that it notices
            // instead of sleeping on.
            chnEnterQuickAck(channel);
            ack->pending |= CHN_ACK_SCHED;
            ack->ato = 40000;
            chnDropInbound(channel, buff);
            CHN_STORE(channel->state, CHN_STATE_CLOSED);
            chnWakeReader(channel);
        } else {
            if (!chnQueueRecv(channel, buff)) {
                chnDropInbound(channel, buff);
                return;
            }
            chnEventDataRecv(channel, buff);
            ack->pending |= CHN_ACK_NOW;
            // The prediction is renewed only while there is window and memory left. Later packets
            // carrying this same window value can then take the short path again.
            if (r->recvWindow > 0 && CHN_LOAD(channel->memAccount.rMemAlloc) < CHN_LOAD(channel->memAccount.rBuffSize)) {
                r->predicateWin = channel->sender.sendWindow;
            }
            chnWakeReader(channel);
        }
        // The branches above may have left the channel closed or in error, and then nothing more
        // is sent.
        if (!chnIsAbnormal(channel)) {
            chnCheckSendData(channel);
            chnCheckSendAck(channel, &channel->mctx);
        }
        return;
    }
    if (head->flag.isRst) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "channel reset");
    } else {
        CodUint32 now = (CodUint32)channel->mostRecentTimestamp;
        CodUint32 since = now - channel->sender.lastOowAckTime;
        CodUint32 rate = channel->attr->invalidRateLimit;
        // Limits the acks sent for empty packets outside the window. With invalidRateLimit 500 and
        // the last such ack at 1000, a packet at 1300 is only counted, while one at 1600 is
        // answered. Packets that carry data are answered regardless of the interval.
        if (buff->ctrl.endSeq == buff->ctrl.seq && (CodInt32)since >= 0 && since < rate) {
            chnStatInc(channel->instance, CHN_STAT_ACK_SKIPPED_SEQ);
        } else {
            channel->sender.lastOowAckTime = now;
            chnSendAck(channel, &channel->mctx);
        }
    }
    chnDropInbound(channel, buff);
}

// Must run while the calling thread owns the channel, since it changes receiver and sender state
// without the spin lock. It consumes buff on each path: a head-only packet is freed after its
// flags and ack are applied, a payload packet is queued or dropped.
void chnRecvInbound(OxiChannel* channel, ChnBuff* buff)
{
    ChnReceiver* r = &channel->receiver;
    const ChnPacketHead* head = &buff->packetHead;
    channel->mostRecentTimestamp = gChnClock.now();
    if (buff->len == CHN_PACKET_HEAD_SIZE) {
        // Testing isAbort first limits the callback and the wake to the first abort notice, even
        // if the packet is repeated.
        if (head->flag.isAbort && !CHN_LOAD(channel->isAbort)) {
            CHN_STORE(channel->isAbort, COD_TRUE);
            if (!chnIsAbnormal(channel) && channel->tabQueueCb.notifyWriterAbort != nullptr) {
                channel->tabQueueCb.notifyWriterAbort(channel);
            }
            chnWakeWriter(channel);
        }
        // The flag is stored before the wake, so the reader finds it set when it looks again.
        if (head->flag.isFin && !CHN_LOAD(channel->isFin)) {
            CHN_STORE(channel->isFin, COD_TRUE);
            if (!chnIsAbnormal(channel) && channel->tabQueueCb.notifyReaderEof != nullptr) {
                channel->tabQueueCb.notifyReaderEof(channel);
            }
            chnWakeReader(channel);
        }
        r->packetsIn++;
        // A refused ack does not fail the delivery; its error is cleared so that it does not
        // linger on the thread.
        if (chnRecvAck(channel, &channel->mctx, head, COD_TRUE)) {
            chnXmitRecovery(channel);
        } else {
            codCleanError();
        }
        chnFreeBuff(channel, &channel->mctx, buff);
        return;
    }
    r->packetsIn++;
    r->dataPacketsIn++;
    // The id is counted here on arrival, not read from the packet. chnQueueRecv compares it with
    // nextId, so a payload packet dropped after this point leaves a gap that the next one to be
    // queued reports.
    buff->ctrl.id = r->dataPacketsIn;
    if (!chnRecvAck(channel, &channel->mctx, head, COD_FALSE)) {
        codCleanError();
        chnLockedAppend(&channel->freeList, buff);
        return;
    }
    if (chnIsAbnormal(channel)) {
        chnDropInbound(channel, buff);
        return;
    }
    chnRecvEstablished(channel, buff);
}

// Hands an inbound buffer to the owner: processed now when the channel is free, else queued to
// the backlog the owner runs at its unlock.
static void chnRecvOrBacklog(OxiChannel* channel, ChnBuff* buff)
{
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    // The owned test and the append happen in one hold of the spin lock. Otherwise the owner could
    // unlock between them and leave the buffer lying in the backlog.
    if (CHN_LOAD(channel->owned)) {
        ChnBuffBkgList* backlog = &channel->bkgRecvQueue;
        buff->bkgNext = nullptr;
        if (backlog->tail == nullptr) {
            backlog->head = buff;
        } else {
            backlog->tail->bkgNext = buff;
        }
        backlog->tail = buff;
        // The release order pairs with the acquire loads in chnRecvMsgRemote and
        // chnAttachRecvBuffCb, which look at the count without taking the lock.
        __atomic_fetch_add(&backlog->count, 1, __ATOMIC_RELEASE);
        spinUnlock(&channel->lock);
        return;
    }
    // Ownership is taken under the spin lock and kept after it is released, so packets arriving
    // during the processing go to the backlog instead of waiting.
    __atomic_store_n(&channel->owned, 1, __ATOMIC_RELEASE);
    spinUnlock(&channel->lock);
    // Wakes are handed out only after chnUnlock, so that a woken thread does not run into a
    // channel this thread still owns.
    CodBool held = chnHoldWakes();
    chnRecvInbound(channel, buff);
    chnUnlock(channel);
    chnGiveWakes(held);
}

// Where delivery reads a packet's payload from: the host's link, or a held copy.
typedef struct StChnPacketSource {
    // Returns 0 on success. With chnReadLink, packet is the host's data context and ctx the
    // instance; with chnReadHeld, packet is the ChnEarlySyn record and ctx is unused.
    CodResult (*read)(CodPointer ctx, CodPointer packet, CodPointer dest, CodUint32 size);
    CodPointer ctx;
} ChnPacketSource;

static void chnLogInvalidRoute(ChnInstance* instance, const ChnPacketHead* head)
{
    chnStatInc(instance, CHN_STAT_INVALID_ROUTE);
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0,
            "[CHN] invalid packet route, %u->%u seq %u ackSeq %u id %u ackId %u wnd %u flag[syn %u ack %u fin %u]",
            CHN_HEAD_FLAG_ARGS(head));
}

// A packet without SYN names its channel by id, and only the channel's peer may address it;
// called under the channel's spin lock.
static CodBool chnRouteMatches(const OxiChannel* channel, CodUint16 node, CodUint16 link, const ChnPacketHead& head)
{
    ChnPeer expected;
    expected.id = head.srcId;
    expected.node = node;
    expected.link = link;
    return channel->peer.value == expected.value && channel->id.value == head.dstId.value;
}

// Delivery once the packet's channel is known; the head has been read, the payload not yet.
static CodResult chnDeliver(ChnInstance* instance, const ChnPacketSource* src, CodPointer dataCtx, CodUint16 node,
                            CodUint16 link, CodUint32 size, const ChnPacketHead& head, OxiChannel* channel)
{
    // A packet that is merely unwanted, such as one from the wrong peer or for a closed channel,
    // ends with 0. A return of -1 goes together with chnBkgSetError on the channel.
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    // Checked in the same locked step that counts this thread in: a record closed, freed and
    // handed out again after a check of its own would take the old peer's packet as its own.
    if (!head.flag.isSyn && !chnRouteMatches(channel, node, link, head)) {
        spinUnlock(&channel->lock);
        chnLogInvalidRoute(instance, &head);
        return 0;
    }
    if (CHN_LOAD(channel->state) != CHN_STATE_ESTABLISHED) {
        spinUnlock(&channel->lock);
        chnTracePacket(channel, &head, "channel look up");
        COD_LOG(COD_LOG_LEVEL_DEBUG, 0,
                "[CHN] channel closed, %u->%u seq %u ackSeq %u id %u ackId %u wnd %u flag[syn %u ack %u fin %u]",
                CHN_HEAD_FLAG_ARGS(&head));
        return 0;
    }
    // A SYN from a foreign peer is not refused at once. If it has a payload, that is still read
    // from its source below, and the buffer then returns to freeList unprocessed.
    CodBool synOk = chnCheckSynPacket(channel, node, link, &head);
    // chnCloseRemote sets CLOSED under this same lock before it waits for the count. A packet
    // therefore either saw the closed state above or is waited for.
    __atomic_fetch_add(&channel->pendingThreads, 1, __ATOMIC_ACQ_REL);
    spinUnlock(&channel->lock);

    CodUint32 payload = size - CHN_PACKET_HEAD_SIZE;
    // The link number indexes bkgReceivers, so with bkgReceiverCount 4 only links 0 to 3 pass; mss
    // bounds the payload before it is read into a buffer. The subtraction above cannot wrap, as
    // chnLinkDelivery refuses sizes below the head.
    if (link >= instance->bkgReceiverCount || payload > channel->attr->mss) {
        chnStatInc(instance, CHN_STAT_INVALID_ROUTE);
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, channel packet link %u size %u",
                  (CodUint32)link, size);
        chnBkgSetError(channel);
        chnLeavePending(channel);
        return -1;
    }
    ChnMemContext* mctx = &instance->bkgReceivers[link].mctx;
    ChnBuff* buff = nullptr;
    if (payload == 0) {
        if (!synOk) {
            chnLeavePending(channel);
            return 0;
        }
        if (chnAllocPureBuff(instance, mctx, &buff) != 0) {
            // No record for the backlog: wait for the owner instead of losing a window update.
            codCleanError();
            chnLock(channel);
            ChnBuff stackBuff;
            memset((void*)&stackBuff, 0, sizeof(stackBuff));
            stackBuff.packetHead = head;
            stackBuff.len = CHN_PACKET_HEAD_SIZE;
            // The second reference outlives the one chnRecvInbound gives up, because this record
            // is on the stack and must not be released to an allocator.
            stackBuff.refCount = 2;
            chnRecvInbound(channel, &stackBuff);
            chnUnlock(channel);
            chnLeavePending(channel);
            return 0;
        }
        buff->packetHead = head;
        buff->ctrl.seq = head.seq;
        // Without payload the packet covers no stream bytes, so it starts and ends at the same
        // sequence number.
        buff->ctrl.endSeq = head.seq;
        buff->ctrl.headFlag = head.flag;
        chnRecvOrBacklog(channel, buff);
        chnLeavePending(channel);
        return 0;
    }

    // Payload buffers come from the channel's own list, so the number of packets waiting to be
    // read is bounded by the buffers it has.
    spinLock(&channel->freeList.lock, SPINLOCK_CHANNEL);
    buff = chnListFirst(&channel->freeList);
    if (buff != nullptr) {
        chnListUnlink(&channel->freeList, buff);
    }
    spinUnlock(&channel->freeList.lock);
    if (buff == nullptr) {
        chnLeavePending(channel);
        if (chnIsAbnormal(channel)) {
            return 0;
        }
        // On a healthy channel an empty freeList means more packets came in than there were
        // buffers for, which counts as a broken stream.
        chnStatInc(instance, CHN_STAT_OFO_DROP);
        chnRaiseInternal("packet out of order");
        chnBkgSetError(channel);
        return -1;
    }
    buff->len = size;
    buff->packetHead = head;
    buff->head = (CodChar*)&buff->packetHead;
    buff->dataLen = payload;
    buff->ctrl.srcNode = node;
    buff->ctrl.link = link;
    buff->ctrl.dstNode = instance->nodeId;
    buff->ctrl.seq = head.seq;
    buff->ctrl.headFlag = head.flag;
    buff->ctrl.flag.isReadOnly = 1;
    // A FIN takes one sequence number of its own: seq 500 with 100 payload bytes ends at 600, or
    // at 601 with FIN.
    buff->ctrl.endSeq = head.seq + payload + (head.flag.isFin ? 1u : 0u);
    // On a failed read the buffer goes back to freeList before the channel is put in error, so it
    // is still found and freed at close.
    if (src->read(src->ctx, dataCtx, buff->data, payload) != 0) {
        chnStatInc(instance, CHN_STAT_INVALID_ROUTE);
        chnLockedAppend(&channel->freeList, buff);
        codCleanError();
        chnRaiseInternal("link error");
        chnBkgSetError(channel);
        chnLeavePending(channel);
        return -1;
    }
    if (!synOk) {
        chnLockedAppend(&channel->freeList, buff);
    } else {
        chnRecvOrBacklog(channel, buff);
    }
    chnLeavePending(channel);
    return 0;
}

/* ---- SYN packets that come before their channel ---- */

static CodResult chnReadHeld(CodPointer ctx, CodPointer packet, CodPointer dest, CodUint32 size)
{
    (void)ctx;
    // The payload lies directly behind the record, so held + 1 is its first byte. Only a read of
    // the entire payload is accepted.
    const ChnEarlySyn* held = (const ChnEarlySyn*)packet;
    if (size != held->size - CHN_PACKET_HEAD_SIZE) {
        return -1;
    }
    memcpy(dest, held + 1, size);
    return 0;
}

// Frees the held packets older than the hold time; under the list lock.
static void chnExpireEarlySyn(ChnEarlySynList* list, CodUint64 now)
{
    // Walking by the address of the link lets a record be unlinked without tracking its
    // predecessor. The tail is rebuilt from the survivors and stays null when none is left.
    ChnEarlySyn** at = &list->head;
    list->tail = nullptr;
    while (ChnEarlySyn* held = *at) {
        // The callers read the clock before taking the lock, so a record may be newer than now.
        // The signed difference keeps it: now 100 and arrived 103 give -3, not a huge age.
        if ((CodInt64)(now - held->arrived) > (CodInt64)CHN_EARLY_SYN_HOLD_US) {
            *at = held->next;
            list->bytes -= held->size;
            CHN_STORE(list->count, list->count - 1);
            free(held);
            continue;
        }
        list->tail = held;
        at = &held->next;
    }
}

// Keeps a SYN packet no channel answers yet (its route was counted as invalid). A full list drops
// it as before; only a failing link read is an error.
static CodResult chnHoldEarlySyn(ChnInstance* instance, CodPointer dataCtx, CodUint16 node, CodUint16 link,
                                 CodUint32 size, const ChnPacketHead& head)
{
    ChnEarlySynList* list = &instance->earlySyn;
    CodUint64 now = gChnClock.now();
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    chnExpireEarlySyn(list, now);
    // Comparing size with the space left, instead of adding it to bytes, keeps a very large size
    // from wrapping past the limit. This early test spares a full list the allocation and the link
    // read.
    CodBool room = list->count < CHN_EARLY_SYN_MAX_PACKETS && size <= CHN_EARLY_SYN_MAX_BYTES - list->bytes;
    spinUnlock(&list->lock);
    if (!room) {
        return 0;
    }
    // Record and payload share one block, so a single free releases both.
    ChnEarlySyn* held = (ChnEarlySyn*)malloc(sizeof(ChnEarlySyn) + (size - CHN_PACKET_HEAD_SIZE));
    if (held == nullptr) {
        return 0;
    }
    held->next = nullptr;
    held->arrived = now;
    held->node = node;
    held->link = link;
    held->size = size;
    held->head = head;
    // The payload is read with the list lock released, so a slow link does not hold up others
    // using the list.
    if (size > CHN_PACKET_HEAD_SIZE &&
        instance->linkCb.read(instance->linkCb.ctx, dataCtx, held + 1, size - CHN_PACKET_HEAD_SIZE) != 0) {
        free(held);
        codCleanError();
        chnRaiseInternal("link error");
        return -1;
    }
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    // The limits are tested again because other threads may have added packets while the lock was
    // released.
    if (list->count >= CHN_EARLY_SYN_MAX_PACKETS || size > CHN_EARLY_SYN_MAX_BYTES - list->bytes) {
        spinUnlock(&list->lock);
        free(held);
        return 0;
    }
    if (list->tail == nullptr) {
        list->head = held;
    } else {
        list->tail->next = held;
    }
    list->tail = held;
    list->bytes += size;
    // The count is stored with CHN_STORE because chnLinkDelivery and chnClaimEarlySynFor read it
    // without the lock.
    CHN_STORE(list->count, list->count + 1);
    spinUnlock(&list->lock);
    return 0;
}

// Delivers to channel, in arrival order, the held packets for port pair `pair` (from `from`'s node
// and link unless from is null). Any later packet of theirs waits in chnLinkDelivery until these
// are in, so the stream keeps its order.
static void chnClaimEarlySyn(ChnInstance* instance, OxiChannel* channel, ChannelId pair, const ChnPeer* from)
{
    // Works in two phases: matching records move to a private chain under the list lock, then they
    // are delivered without it, since chnDeliver takes the channel's lock and may wait for its
    // owner.
    ChnEarlySynList* list = &instance->earlySyn;
    ChnEarlySyn* claimed = nullptr;
    // Appending at the tail keeps the claimed packets in the order they arrived.
    ChnEarlySyn** claimedTail = &claimed;
    CodUint64 now = gChnClock.now();
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    // Counted as a claimer before any packet leaves the list: a link thread that finds the list
    // empty then also finds the claim, and waits for it.
    __atomic_fetch_add(&list->claimers, 1, __ATOMIC_ACQ_REL);
    chnExpireEarlySyn(list, now);
    ChnEarlySyn** at = &list->head;
    list->tail = nullptr;
    while (ChnEarlySyn* held = *at) {
        if (held->head.dstId.value == pair.value &&
            (from == nullptr || (held->node == from->node && held->link == from->link))) {
            *at = held->next;
            held->next = nullptr;
            *claimedTail = held;
            claimedTail = &held->next;
            list->bytes -= held->size;
            CHN_STORE(list->count, list->count - 1);
            continue;
        }
        list->tail = held;
        at = &held->next;
    }
    // With nothing to deliver the claim is withdrawn at once, so that waiting link threads are not
    // held up.
    if (claimed == nullptr) {
        __atomic_fetch_sub(&list->claimers, 1, __ATOMIC_ACQ_REL);
    }
    spinUnlock(&list->lock);
    if (claimed == nullptr) {
        return;
    }
    ChnPacketSource src = {chnReadHeld, nullptr};
    while (claimed != nullptr) {
        ChnEarlySyn* next = claimed->next;
        if (chnDeliver(instance, &src, claimed, claimed->node, claimed->link, claimed->size, claimed->head,
                       channel) != 0) {
            codCleanError(); // the channel holds the failure (it is in error)
        }
        // The record is freed only after delivery, because chnReadHeld copies the payload out of
        // it.
        free(claimed);
        claimed = next;
    }
    // The claim ends after the last delivery; dropping it earlier would let a newer packet
    // overtake the held ones.
    __atomic_fetch_sub(&list->claimers, 1, __ATOMIC_ACQ_REL);
}

// A remote channel takes the SYN packets that reached its node before it could be found.
void chnClaimEarlySynFor(OxiChannel* channel)
{
    ChnInstance* instance = channel->instance;
    // A channel without its port pair, or one already closed, leaves them to the right owner.
    if (CHN_LOAD(instance->earlySyn.count) == 0 || channel->remoteCtx.peerId.value == CHN_INVALID_ID ||
        chnIsAbnormal(channel)) {
        return;
    }
    // The peer and the waiting state are read in one lock hold, as an arriving SYN may bind the
    // channel at any moment. A channel still waiting accepts held packets from any sender for its
    // port pair.
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    ChnPeer peer = channel->peer;
    CodBool waiting = chnIsWaitingPeer(channel);
    spinUnlock(&channel->lock);
    chnClaimEarlySyn(instance, channel, channel->remoteCtx.peerId, waiting ? nullptr : &peer);
}

void chnFreeEarlySyn(ChnInstance* instance)
{
    // Takes no lock and zeroes the list together with its lock, so it may run only when no other
    // thread uses the instance's list any more.
    ChnEarlySynList* list = &instance->earlySyn;
    while (ChnEarlySyn* held = list->head) {
        list->head = held->next;
        free(held);
    }
    memset(list, 0, sizeof(*list));
}

static CodResult chnReadLink(CodPointer ctx, CodPointer packet, CodPointer dest, CodUint32 size)
{
    ChnInstance* instance = (ChnInstance*)ctx;
    return instance->linkCb.read(instance->linkCb.ctx, packet, dest, size);
}

CodResult chnLinkDelivery(ChnInstance* instance, CodPointer dataCtx, CodUint16 node, CodUint16 link, CodUint32 size)
{
    // Tested first because later steps subtract the head size from this unsigned value, and a
    // smaller size would wrap to a huge payload.
    if (size < CHN_PACKET_HEAD_SIZE) {
        chnRaiseInternal("invalid channel head size");
        return -1;
    }
    // The head is read once into a local copy, and the checks and the later use all work on that
    // copy.
    ChnPacketHead head;
    if (instance->linkCb.read(instance->linkCb.ctx, dataCtx, &head, CHN_PACKET_HEAD_SIZE) != 0) {
        chnRaiseInternal("link error");
        return -1;
    }
    chnLog(instance->logBuff, "chnBkgTrace %s bkg %u->%u %u %u %u %u win:%u\n", "recv", head.srcId.value,
           head.dstId.value, size, head.seq, head.seq + size - CHN_PACKET_HEAD_SIZE, head.ackSeq, head.window);
    OxiChannel* channel;
    if (head.flag.isSyn) {
        // A host without a lookup callback is treated as one that found no channel, so the packet
        // is held.
        channel = instance->linkCb.lookup == nullptr ? nullptr
                                                     : instance->linkCb.lookup(instance->linkCb.ctx, dataCtx, &head);
        if (channel == nullptr) {
            CodResult rc = chnHoldEarlySyn(instance, dataCtx, node, link, size, head);
            chnLogInvalidRoute(instance, &head);
            return rc;
        }
        ChnEarlySynList* list = &instance->earlySyn;
        // The count must be read before claimers. In the other order a claim could begin and empty
        // the list between the two reads, and this packet would overtake those being delivered.
        if (CHN_LOAD(list->count) != 0 || CHN_LOAD(list->claimers) != 0) {
            ChnPeer from;
            from.value = 0;
            from.node = node;
            from.link = link;
            chnClaimEarlySyn(instance, channel, head.dstId, &from);
            // Waits for every claimer of the instance, not just for those of this channel, since
            // claimers is one shared count.
            while (CHN_LOAD(list->claimers) != 0) {
                spinSleepDefault();
            }
        }
    } else {
        channel = chnGetChannel(instance, head.dstId);
        if (channel == nullptr) {
            chnLogInvalidRoute(instance, &head);
            return 0;
        }
    }
    ChnPacketSource src = {chnReadLink, instance};
    return chnDeliver(instance, &src, dataCtx, node, link, size, head, channel);
}

/* ---- the reader ---- */

CodResult chnRecvMsgRemote(OxiChannel* channel, CodChar* buf, CodUint32 bufSize, CodUint32* readSize)
{
    *readSize = 0;
    // Done before chnLock because chnDeliver may call chnLock itself when it gets no record, and
    // would then wait for this very thread.
    chnClaimEarlySynFor(channel);
    chnLock(channel);
    // Passed by pointer to chnWaitSlice and not reset between waits, so recvTimeout covers the
    // whole call and not each wait.
    CodUint64 remaining = channel->attr->recvTimeout;
    ChnReceiver* r = &channel->receiver;
    for (;;) {
        ChnBuff* buff;
        while ((buff = chnListFirst(&channel->recvQueue)) != nullptr) {
            // The buffer starts beyond the next byte to read, so bytes before it are absent; it is
            // logged and removed.
            if (chnSeqBefore(r->copiedSeq, buff->ctrl.seq)) {
                COD_LOG(COD_LOG_LEVEL_ERROR, 0, "chn queue seq invalid");
                chnLockedUnlink(&channel->recvQueue, buff);
                chnFreeBuff(channel, &channel->mctx, buff);
                continue;
            }
            r->copiedId = buff->ctrl.id;
            // A buffer may be read in several calls: with seq 1000, dataLen 500 and copiedSeq 1200
            // the offset is 200 and 300 bytes remain. If the caller has room for 100, copiedSeq
            // becomes 1300 and the buffer stays first in the queue.
            CodUint32 offset = r->copiedSeq - buff->ctrl.seq;
            // Without this test the length below would wrap and the copy would run past the
            // buffer.
            if (offset >= buff->dataLen) {
                chnRaiseCorrupted(channel, "channel read offset", offset, buff->dataLen);
                chnUnlock(channel);
                return -1;
            }
            CodUint32 n = buff->dataLen - offset;
            if (n > bufSize - *readSize) {
                n = bufSize - *readSize;
            }
            memcpy(buf + *readSize, buff->data + offset, n);
            r->copiedSeq += n;
            *readSize += n;
            chnAdjustRecvSpace(channel);
            if (offset + n == buff->dataLen) {
                chnLockedUnlink(&channel->recvQueue, buff);
                chnFreeBuff(channel, &channel->mctx, buff);
            }
            if (*readSize == bufSize) {
                chnCleanRecvBuff(channel, *readSize);
                chnUnlock(channel);
                return 0;
            }
        }
        if (*readSize == 0 && remaining == 0) {
            chnRaiseInternal("recv failed");
            chnUnlock(channel);
            return 0;
        }
        chnStatInc(channel->instance, CHN_STAT_WAIT_SEND_SPACE);
        r->waits++;
        CHN_STORE(channel->memAccount.hasNoData, COD_TRUE);
        for (;;) {
            // Packets that arrived while this thread owned the channel sit in the backlog, so they
            // are processed before deciding to wait.
            if (__atomic_load_n(&channel->bkgRecvQueue.count, __ATOMIC_ACQUIRE) != 0) {
                chnDrainBacklog(channel);
            }
            if (chnListFirst(&channel->recvQueue) != nullptr) {
                break;
            }
            chnCleanRecvBuff(channel, 1);
            // Looked at only once the queue is empty, so data that came before the finish is read
            // first. The caller gets 0 with the bytes copied so far in readSize, which may be
            // none.
            if (CHN_LOAD(channel->isFin)) {
                chnUnlock(channel);
                return 0;
            }
            if (remaining == 0) {
                // Bytes already copied have left the queue: they go to the caller, and the
                // time-out is reported by the next read that finds nothing.
                if (*readSize > 0) {
                    chnUnlock(channel);
                    return 0;
                }
                chnRaiseInternal("channel wait remote data failed");
                chnUnlock(channel);
                return -1;
            }
            CHN_STORE(channel->memAccount.hasNoData, COD_TRUE);
            // The sleeping reader does not own the channel, so this count is what keeps
            // chnCloseRemote from emptying it meanwhile. Close keeps signalling recvEvent until
            // the reader has left.
            __atomic_fetch_add(&channel->pendingThreads, 1, __ATOMIC_ACQ_REL);
            chnUnlock(channel);
            // The unlock just before may have processed backlog that brought data or the finish,
            // so the conditions are tested again before sleeping.
            if (!chnIsAbnormal(channel) && !CHN_LOAD(channel->isFin) && CHN_LOAD(channel->memAccount.hasNoData)) {
                chnWaitSlice(&channel->memAccount.recvEvent, &remaining, &r->timeouts);
            }
            if (chnCheckAbnormalAbort(channel) != 0) {
                chnLeavePending(channel);
                return -1;
            }
            chnClaimEarlySynFor(channel);
            chnLock(channel);
            // Given up only after the channel is owned again, so there is no moment at which the
            // reader is neither owner nor counted.
            chnLeavePending(channel);
        }
    }
}

ChnBuff* chnAttachRecvBuffCb(OxiChannel* channel)
{
    chnClaimEarlySynFor(channel);
    // A cheap look at both queues without ownership lets a polling caller return at once when
    // there is nothing to fetch.
    if (CHN_LOAD(channel->recvQueue.count) == 0 && __atomic_load_n(&channel->bkgRecvQueue.count, __ATOMIC_ACQUIRE) == 0) {
        return nullptr;
    }
    chnLock(channel);
    chnDrainBacklog(channel);
    spinLock(&channel->recvQueue.lock, SPINLOCK_CHANNEL);
    ChnBuff* buff = chnListFirst(&channel->recvQueue);
    if (buff != nullptr) {
        // The unlinked buffer is the caller's until chnDetachRecvBuffRemote gives it back; the
        // read position does not move before then.
        chnListUnlink(&channel->recvQueue, buff);
    }
    spinUnlock(&channel->recvQueue.lock);
    chnUnlock(channel);
    return buff;
}

// Counts the entire buffer as read, whatever the caller used of it, and then frees it. The id and
// length must be taken before chnFreeBuff.
CodResult chnDetachRecvBuffRemote(OxiChannel* channel, ChnBuff* buff)
{
    chnLock(channel);
    ChnReceiver* r = &channel->receiver;
    r->copiedId = buff->ctrl.id;
    r->copiedSeq += buff->dataLen;
    chnFreeBuff(channel, &channel->mctx, buff);
    chnAdjustRecvSpace(channel);
    chnCleanRecvBuff(channel, 1);
    chnUnlock(channel);
    return 0;
}

/* ---- finish, abort and close ---- */

static CodResult chnSendEnd(OxiChannel* channel, CodUint8 flags)
{
    chnLock(channel);
    // A channel that has no peer id yet has nobody to notify, so the end counts as sent.
    if (channel->remoteCtx.peerId.value != CHN_INVALID_ID && chnSendPurePkt(channel, flags) != 0) {
        chnUnlock(channel);
        guardErrorCode();
        return -1;
    }
    chnUnlock(channel);
    return 0;
}

CodResult chnFinishRemote(OxiChannel* channel)
{
    // The end notice bypasses the send queue: written data still queued must be on the link first.
    if (channel->sender.writeSeq != channel->sender.nextSeq && chnWaitFinishRemote(channel) != 0) {
        return -1;
    }
    if (chnSendEnd(channel, gChnFinPktFlag) != 0) {
        return -1;
    }
    // Set only after the notice went out, so a failed finish leaves the channel unfinished.
    CHN_STORE(channel->isFin, COD_TRUE);
    return 0;
}

CodResult chnAbortRemote(OxiChannel* channel)
{
    if (chnSendEnd(channel, gChnAbortPktFlag) != 0) {
        return -1;
    }
    CHN_STORE(channel->isAbort, COD_TRUE);
    // Closing comes last because it wipes the peer and the queues.
    chnCloseRemote(channel);
    return 0;
}

static void chnReleaseQueue(OxiChannel* channel, ChnBuffList* list)
{
    // The lock is released around each chnFreeBuff so that no buffer's destructor runs under it.
    // The loop therefore starts again from the first element each time.
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    while (ChnBuff* buff = chnListFirst(list)) {
        chnListUnlink(list, buff);
        spinUnlock(&list->lock);
        chnFreeBuff(channel, &channel->mctx, buff);
        spinLock(&list->lock, SPINLOCK_CHANNEL);
    }
    spinUnlock(&list->lock);
}

void chnCloseRemote(OxiChannel* channel)
{
    // The timer is cancelled before anything is torn down, so that it does not start new work on a
    // closing channel.
    if (channel->repushTimer.base != nullptr) {
        hrtimerCancel(&channel->repushTimer);
    }
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    CHN_STORE(channel->state, CHN_STATE_CLOSED);
    chnStatInc(channel->instance, CHN_STAT_ABORT_TIMEOUT);
    // Together with the closed state this turns away later packets: no real sender's id, node and
    // link match the all-ones value.
    channel->peer.value = ~0ull;
    spinUnlock(&channel->lock);
    // The signals are repeated on each round because a thread may have tested its conditions
    // already but not yet gone to sleep when one is sent.
    while (CHN_LOAD(channel->pendingThreads) != 0) {
        chnEventSignal(&channel->memAccount.sendEvent);
        chnEventSignal(&channel->memAccount.recvEvent);
        spinSleepDefault();
    }
    chnLock(channel);
    // The counted threads have left and new packets are refused, so nothing is added to the
    // backlog after this. Draining it first moves its buffers to where the releases below find
    // them.
    chnDrainBacklog(channel);
    // Receive buffers go back to freeList through their destructor and are freed with it below.
    chnReleaseQueue(channel, &channel->recvQueue);
    chnReleaseQueue(channel, &channel->sendQueue);
    spinLock(&channel->sendQueue.lock, SPINLOCK_CHANNEL);
    while (RbtNode* node = rbtFirst(&channel->rtxQueue)) {
        rbtDelete(&channel->rtxQueue, node);
        rbtClearNode(node);
        // The cast relies on the tree node being the first member of ChnBuff. The node is taken
        // out of the tree and cleared before its buffer is freed.
        chnFreeBuff(channel, &channel->mctx, (ChnBuff*)(void*)node);
    }
    channel->sender.packetsOut = 0;
    spinUnlock(&channel->sendQueue.lock);
    chnReleaseFreeLists(channel);
    chnWriterDropBlock(channel);
    chnQuotaGive(channel, CHN_LOAD(channel->memAccount.memQuota));
    // Zeroed after the quota is given back, so the same amount is not returned twice.
    CHN_STORE(channel->memAccount.memQuota, 0);
    chnUnlock(channel);
}
