/*
 * chn_local.cpp
 *    Local channels: the writer fills buffers from its own memory and puts them straight on the
 *    reader's queue; the reader copies out (or takes whole buffers) and gives each back, so the
 *    writer's blocks come back as spares.
 */
#include <cstring>

#include "channel/chn_internal.h"
#include "channel/chn_local_internal.h"
#include "channel/oxi_channel.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_timer.h"


// Carries data between two bound channels in memory, with no link in between. The writer's thread
// takes a record, gives it a block and passes it through chnHandOverLocal to chnQueueDataLocal,
// which puts it on the reader's recvQueue. The reader copies from there or takes whole buffers,
// and chnGiveBackLocal returns them to the writer's account and wakes it. Both threads touch the
// other side's record, so a send and a copying read count themselves in that record's
// pendingThreads, and chnCloseLocal waits for zero before it releases buffers.
static inline CodUint32 chnLoad(const volatile CodUint32* p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

static void chnRaiseInternal(const CodChar* what)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", what);
}

// The result is not null: an unbound channel is fatal here. chnCloseLocal reads peerChannel
// directly, because it also has to work without a peer.
static OxiChannel* chnLocalPeer(OxiChannel* channel)
{
    COD_FATAL_ASSERT(channel->peerChannel != nullptr, "dump info: local channel not bound");
    return channel->peerChannel;
}

// Waits until the reader gave memory back. The plain test "qMemAlloc below the limit" can hold
// while spare blocks still fill the record room; the spares are trimmed first, and the wait
// returns at once only when that made room, so a time-out always runs down.
static CodResult chnWaitForSpaceLocal(OxiChannel* writer, CodUint64* remaining)
{
    ChnMemAccount* acc = &writer->memAccount;
    OxiChannel* reader = chnLocalPeer(writer);
    writer->sender.waits++;
    if (chnCheckAbnormalAbort(writer) != 0) {
        return -1;
    }
    for (;;) {
        CodInt32 turn = chnWriterSpaceTurn(writer, *remaining);
        if (turn <= 0) {
            return turn;
        }
        // Space comes back when the reader consumes, so a reader asleep on its event is woken
        // before this thread sleeps.
        chnWakeReader(reader);
        // Being counted keeps chnCloseLocal from releasing the writer's buffers while this thread
        // may sleep on its event. The abort flag is read again after the count, to avoid sleeping
        // on a channel already given up.
        __atomic_fetch_add(&writer->pendingThreads, 1, __ATOMIC_ACQ_REL);
        // One slice at a time: a returned buffer may only turn into a spare, which the trim at the
        // top of the loop gives back.
        if (!CHN_LOAD(writer->isAbort) && chnWriterUsed(writer) > CHN_LOAD(acc->sendBuffSize)) {
            chnWaitSlice(&acc->sendEvent, remaining, &writer->sender.timeouts);
        }
        __atomic_fetch_sub(&writer->pendingThreads, 1, __ATOMIC_ACQ_REL);
        if (chnCheckAbnormalAbort(writer) != 0) {
            return -1;
        }
    }
}

/* Adds to a counter that one thread writes and others may read; returns the new value. */
template <typename T>
static inline T bumpCounter(T* counter, T by)
{
    T next = __atomic_load_n(counter, __ATOMIC_RELAXED) + by;
    __atomic_store_n(counter, next, __ATOMIC_RELAXED);
    return next;
}

// Runs on the writer's thread and moves the reader's expected id and sequence past buff. The byte
// count is a 32-bit difference, so it survives a wrap: from nextSeq 4294967290 to endSeq 10 it is
// 16.
static void chnUpdateRecvNext(OxiChannel* reader, const ChnBuff* buff)
{
    ChnReceiver* r = &reader->receiver;
    COD_FATAL_ASSERT(buff->ctrl.id == r->nextId + 1, "dump info: local channel buffer out of order");
    // The writer's thread counts into the reader's record while the reader's thread may copy the
    // counters into its statistics: the counters the statistics read are stored atomically. Only
    // the writer's thread counts, so a plain read and an atomic store do, with no locked add.
    bumpCounter(&r->recvDataBytes, (CodUint64)(CodUint32)(buff->ctrl.endSeq - r->nextSeq));
    r->recvTotalBytes += buff->len;
    r->nextSeq = buff->ctrl.endSeq;
    r->nextId = buff->ctrl.id;
}

// Delivers buff, or releases it into the writer's account when the reader is closed or aborted.
// Either way the writer has given the buffer up.
static void chnQueueDataLocal(OxiChannel* writer, OxiChannel* reader, ChnBuff* buff)
{
    spinLock(&reader->lock, SPINLOCK_CHANNEL);
    if (CHN_LOAD(reader->state) != CHN_STATE_ESTABLISHED || CHN_LOAD(reader->isAbort)) {
        spinUnlock(&reader->lock);
        // The reader's lock is let go first, so the two channel locks are not held together and
        // need no order between them.
        spinLock(&writer->lock, SPINLOCK_CHANNEL);
        chnFreeSendBuff(writer, &writer->mctx, buff);
        spinUnlock(&writer->lock);
        return;
    }
    // Counted under the lock that guarded the state test. chnCloseLocal sets the closed state
    // under the same lock and then waits for this count, so it either turns the buffer away above
    // or finds it on the queue when it drains.
    __atomic_fetch_add(&reader->pendingThreads, 1, __ATOMIC_ACQ_REL);
    spinUnlock(&reader->lock);
    ChnReceiver* r = &reader->receiver;
    bumpCounter(&r->packetsIn, 1u);
    if (buff->dataLen > 0) {
        // The reader's own count replaces the writer's id. A writeId spent on a buffer that got no
        // block therefore leaves no gap for the order check in chnUpdateRecvNext.
        buff->ctrl.id = bumpCounter(&r->dataPacketsIn, 1u);
    }
    chnTraceBuff(reader, buff, "recv info");
    chnUpdateRecvNext(reader, buff);
    spinLock(&reader->recvQueue.lock, SPINLOCK_CHANNEL);
    chnListAppend(&reader->recvQueue, buff);
    spinUnlock(&reader->recvQueue.lock);
    __atomic_fetch_sub(&reader->pendingThreads, 1, __ATOMIC_ACQ_REL);
    chnWakeReader(reader);
}

// The common end of a send and a detach: counters, then the buffer goes to the reader.
static void chnHandOverLocal(OxiChannel* writer, ChnBuff* buff)
{
    ChnSender* s = &writer->sender;
    s->lastSendTime = codGetMonotonicTime();
    s->sendDataBytes += buff->dataLen;
    s->sendTotalBytes += buff->len;
    s->dataSegsOut++;
    s->segsOut++;
    // The fields of buff are read before the hand-over, since afterwards the reader may already
    // have released it.
    s->nextSeq = buff->ctrl.endSeq;
    s->unAckId = buff->ctrl.id;
    // With id 7 and a window of 4 the end is 11.
    s->sendWindEnd = buff->ctrl.id + s->sendWindow;
    chnStatInc(writer->instance, CHN_STAT_LOCAL_PACKETS);
    // A buffer has a single list node, so it must leave sendQueue before it can join recvQueue.
    chnLockedUnlink(&writer->sendQueue, buff);
    chnQueueDataLocal(writer, chnLocalPeer(writer), buff);
}

// A send buffer record for the writer, waiting for room as long as the time allows: 1 with the
// record, 0 without one (aborted, or no room and noRoomStops), -1 with an error. A failed record
// allocation waits for space in a send; an attach retries instead.
static CodInt32 chnWriterTakeRecord(OxiChannel* writer, CodUint64* remaining, CodBool attaching, CodBool noRoomStops,
                                    ChnBuff** out)
{
    ChnMemAccount* acc = &writer->memAccount;
    for (;;) {
        // Tested on every turn, because the channel may close or abort while this thread waits for
        // room.
        if (CHN_LOAD(writer->state) != CHN_STATE_ESTABLISHED) {
            chnRaiseInternal("channel closed when send local");
            return -1;
        }
        if (CHN_LOAD(writer->isAbort)) {
            return 0;
        }
        if (chnWriterPrepare(writer) != 0) {
            return -1;
        }
        // Using exactly sendBuffSize still counts as room.
        if (chnWriterUsed(writer) > CHN_LOAD(acc->sendBuffSize)) {
            if (noRoomStops) {
                return 0;
            }
            if (chnWaitForSpaceLocal(writer, remaining) != 0) {
                return -1;
            }
            continue;
        }
        *out = chnAllocSendBuff(writer);
        if (*out != nullptr) {
            return 1;
        }
        // Out of memory is no room either: a noWait attach returns at once instead of spinning.
        if (noRoomStops) {
            return 0;
        }
        if (attaching ? chnCheckAbnormalAbort(writer) != 0 : chnWaitForSpaceLocal(writer, remaining) != 0) {
            return -1;
        }
    }
}

// Cuts the message into buffers of at most mss bytes that also fit the rest of the writer's
// current block. With mss 8192, the block filled to 8000 and 500 bytes to send, the first buffer
// takes 192 bytes and the next 308 in a fresh block. A size of 0 sends nothing and succeeds.
CodResult chnSendMsgLocal(OxiChannel* writer, const CodChar* data, CodUint32 size, ChnSendFlag flag)
{
    chnLocalPeer(writer);
    CodUint64 remaining = flag.noWait ? 0 : writer->attr->sendTimeout;
    CodUint32 mss = writer->attr->mss;
    while (size > 0) {
        ChnBuff* buff = nullptr;
        CodInt32 got = chnWriterTakeRecord(writer, &remaining, COD_FALSE, COD_FALSE, &buff);
        // An abort gives 0, so the send ends without an error even when part of the message is
        // unsent.
        if (got <= 0) {
            return got;
        }
        ChnSender* s = &writer->sender;
        buff->ctrl.id = s->writeId++;
        // The buffer starts empty, with seq equal to endSeq.
        buff->ctrl.seq = s->writeSeq;
        buff->ctrl.endSeq = s->writeSeq;
        chnLockedAppend(&writer->sendQueue, buff);
        writer->nagleFlag.isPush = 0;
        if (!chnBuffFragBind(writer, buff)) {
            // The buffer was queued before it had a block, so it must be unlinked before it is
            // freed, or sendQueue would point at a released record. The loop then starts again
            // with a new record and the same data.
            chnLockedUnlink(&writer->sendQueue, buff);
            chnFreeBuff(writer, &writer->mctx, buff);
            if (chnWaitForSpaceLocal(writer, &remaining) != 0) {
                return -1;
            }
            continue;
        }
        CodUint32 n = size < mss ? size : mss;
        CodUint32 blockLeft = mss - s->frag.offset;
        n = n < blockLeft ? n : blockLeft;
        chnBuffAppend(writer, buff, data, n);
        chnHandOverLocal(writer, buff);
        data += n;
        size -= n;
    }
    return 0;
}

// A result of 0 does not promise a buffer: after an abort, or without room under noWait, outBuff
// is left untouched, so the caller should set it to null beforehand.
CodResult chnAttachSendBuffLocal(OxiChannel* writer, ChnSendFlag flag, ChnBuff** outBuff)
{
    CodUint64 remaining = flag.noWait ? 0 : writer->attr->sendTimeout;
    CodUint32 mss = writer->attr->mss;
    ChnMemAccount* acc = &writer->memAccount;
    for (;;) {
        ChnBuff* buff = nullptr;
        CodInt32 got = chnWriterTakeRecord(writer, &remaining, COD_TRUE, flag.noWait, &buff);
        if (got <= 0) {
            return got;
        }
        // The quota has to cover queued memory, spares and the whole block about to be bound:
        // 16384 queued, 8192 spare and an mss of 8192 need 32768.
        if (chnQuotaTopUp(writer, (CodUint64)CHN_LOAD(acc->qMemAlloc) + CHN_LOAD(acc->freeListMem) + mss) != 0) {
            chnFreeBuff(writer, &writer->mctx, buff);
            return -1;
        }
        if (!chnBuffBindWholeBlock(writer, buff)) {
            chnFreeBuff(writer, &writer->mctx, buff);
            if (flag.noWait) {
                return 0;
            }
            if (chnWaitForSpaceLocal(writer, &remaining) != 0) {
                return -1;
            }
            continue;
        }
        // An abort may have come during the waits above; the buffer is then freed here rather than
        // given to a caller who would have to return it.
        if (CHN_LOAD(writer->isAbort)) {
            chnFreeBuff(writer, &writer->mctx, buff);
            return 0;
        }
        *outBuff = buff;
        return 0;
    }
}

// Sends an attached buffer as a full mss, however much the caller filled. The id and sequence are
// given here and not at attach, so buffers travel in the order of their detach. dataLen must be 0
// on entry, or writeSeq would pass endSeq: from writeSeq 1000 with mss 8192, both become 9192.
CodResult chnDetachSendBuffLocal(OxiChannel* writer, ChnBuff* buff)
{
    ChnSender* s = &writer->sender;
    CodUint32 mss = writer->attr->mss;
    buff->ctrl.id = s->writeId++;
    buff->ctrl.seq = s->writeSeq;
    buff->ctrl.endSeq = s->writeSeq + mss;
    buff->dataLen += mss;
    buff->len += mss;
    s->writeSeq += buff->dataLen;
    chnLockedAppend(&writer->sendQueue, buff);
    chnHandOverLocal(writer, buff);
    return 0;
}

// Ends the count that chnRecvMsgLocal takes on the writer. Each return after that point has to
// pass through here, or the writer's chnCloseLocal would wait without end.
static void chnLeave(OxiChannel* writer)
{
    __atomic_fetch_sub(&writer->pendingThreads, 1, __ATOMIC_ACQ_REL);
}

// The block belongs to the writer's account, hence the writer's lock, but the release goes through
// the memory context of the reader, whose side makes this call. The buffer must be off recvQueue
// by now.
static void chnGiveBackLocal(OxiChannel* reader, OxiChannel* writer, ChnBuff* buff)
{
    spinLock(&writer->lock, SPINLOCK_CHANNEL);
    chnFreeSendBuff(writer, &reader->mctx, buff);
    spinUnlock(&writer->lock);
    chnWakeWriter(writer);
}

// Waits for data; 1 when some arrived, 0 for "nothing read and no time" (error recorded), -1.
static CodInt32 chnWaitForDataLocal(OxiChannel* reader, OxiChannel* writer, CodUint64* remaining, CodUint32 readSize)
{
    // Without time left the caller's progress decides: nothing read yet gives 0, a partly filled
    // read gives -1. Both record an error.
    if (*remaining == 0) {
        if (readSize == 0) {
            chnRaiseInternal("recv failed");
            return 0;
        }
        chnRaiseInternal("channel wait local data failed");
        return -1;
    }
    chnStatInc(reader->instance, CHN_STAT_WAIT_SEND_SPACE);
    reader->receiver.waits++;
    CHN_STORE(reader->memAccount.hasNoData, COD_TRUE);
    while (chnLoad(&reader->recvQueue.count) == 0) {
        if (*remaining == 0) {
            chnRaiseInternal("channel wait local data failed");
            return -1;
        }
        CHN_STORE(reader->memAccount.hasNoData, COD_TRUE);
        chnWakeWriter(writer);
        // A reader that is no longer established does not sleep; the check after it decides
        // whether to leave.
        if (CHN_LOAD(reader->state) == CHN_STATE_ESTABLISHED) {
            chnWaitSlice(&reader->memAccount.recvEvent, remaining, &reader->receiver.timeouts);
        }
        if (chnCheckAbnormalAbort(reader) != 0) {
            return -1;
        }
        // A writer that closed sends nothing more: waiting on would hold its close.
        if (CHN_LOAD(writer->state) != CHN_STATE_ESTABLISHED && chnLoad(&reader->recvQueue.count) == 0) {
            // The queue was looked at again after the writer's state, because the writer may have
            // queued its last buffer just before it closed.
            chnRaiseInternal("channel closed when receiving");
            return -1;
        }
    }
    return 1;
}

// Fills the whole of buf, across as many buffers as it takes, before it succeeds. On -1 readSize
// may still tell of bytes already copied.
CodResult chnRecvMsgLocal(OxiChannel* reader, CodChar* buf, CodUint32 bufSize, CodUint32* readSize)
{
    *readSize = 0;
    CodUint64 remaining = reader->attr->recvTimeout;
    OxiChannel* writer = chnLocalPeer(reader);
    spinLock(&writer->lock, SPINLOCK_CHANNEL);
    if (CHN_LOAD(writer->state) != CHN_STATE_ESTABLISHED) {
        spinUnlock(&writer->lock);
        chnRaiseInternal("channel closed when receiving");
        return -1;
    }
    // Taken under the writer's lock together with the state test, so that a close of the writer
    // waits until this read has returned its buffers.
    __atomic_fetch_add(&writer->pendingThreads, 1, __ATOMIC_ACQ_REL);
    spinUnlock(&writer->lock);
    ChnReceiver* r = &reader->receiver;
    while (*readSize < bufSize) {
        if (chnLoad(&reader->recvQueue.count) == 0) {
            CodInt32 got = chnWaitForDataLocal(reader, writer, &remaining, *readSize);
            if (got <= 0) {
                chnLeave(writer);
                return got == 0 ? 0 : -1;
            }
        }
        spinLock(&reader->recvQueue.lock, SPINLOCK_CHANNEL);
        // The buffer stays on the queue while it is copied, so one that is read in part is found
        // again by the next turn or call.
        ChnBuff* buff = chnListFirst(&reader->recvQueue);
        spinUnlock(&reader->recvQueue.lock);
        r->copiedId = buff->ctrl.id;
        // copiedSeq is the position up to which the stream was read. At 1300, in a buffer with seq
        // 1000 and 800 bytes, the offset is 300 and 500 bytes are left; a caller with room for 200
        // takes those, copiedSeq becomes 1500 and the buffer stays queued.
        CodUint32 offset = r->copiedSeq - buff->ctrl.seq;
        COD_FATAL_ASSERT((CodInt32)offset >= 0 && offset < buff->dataLen && !buff->ctrl.headFlag.isSyn,
                         "dump info: local channel read outside its buffer");
        CodUint32 n = buff->dataLen - offset;
        if (n > bufSize - *readSize) {
            n = bufSize - *readSize;
        }
        memcpy(buf + *readSize, buff->data + offset, n);
        r->copiedSeq += n;
        *readSize += n;
        if (offset + n == buff->dataLen) {
            spinLock(&reader->recvQueue.lock, SPINLOCK_CHANNEL);
            chnListUnlink(&reader->recvQueue, buff);
            spinUnlock(&reader->recvQueue.lock);
            chnGiveBackLocal(reader, writer, buff);
        }
    }
    chnLeave(writer);
    return 0;
}

// Does not wait: null means that nothing is queued. The caller owns the buffer until
// chnDetachRecvBuffLocal. copiedSeq does not move here, although chnRecvMsgLocal measures its
// offset from it, so mixing the two ways of reading needs care.
ChnBuff* chnAttachRecvBuffLocal(OxiChannel* reader)
{
    if (chnLoad(&reader->recvQueue.count) == 0) {
        return nullptr;
    }
    spinLock(&reader->recvQueue.lock, SPINLOCK_CHANNEL);
    ChnBuff* buff = chnListFirst(&reader->recvQueue);
    if (buff != nullptr) {
        chnListUnlink(&reader->recvQueue, buff);
    }
    spinUnlock(&reader->recvQueue.lock);
    return buff;
}

CodResult chnDetachRecvBuffLocal(OxiChannel* reader, ChnBuff* buff)
{
    chnGiveBackLocal(reader, chnLocalPeer(reader), buff);
    return 0;
}

// A send has handed its buffers over by the time it returns, so nothing is left in flight to wait
// for.
CodResult chnWaitFinishLocal(OxiChannel*)
{
    return 0;
}

CodResult chnFinishLocal(OxiChannel* writer)
{
    OxiChannel* reader = chnLocalPeer(writer);
    // Set before the callback and the wake, so that a reader roused by either finds the end mark.
    CHN_STORE(reader->isFin, COD_TRUE);
    if (CHN_LOAD(reader->state) == CHN_STATE_ESTABLISHED && reader->tabQueueCb.notifyReaderEof != nullptr) {
        reader->tabQueueCb.notifyReaderEof(reader);
    }
    chnWakeReader(reader);
    CHN_STORE(writer->isFin, COD_TRUE);
    return 0;
}

// Flags the peer and wakes its writer side, but closes just this channel; the peer's own close is
// left to its user.
CodResult chnAbortLocal(OxiChannel* channel)
{
    OxiChannel* peer = chnLocalPeer(channel);
    CHN_STORE(peer->isAbort, COD_TRUE);
    chnWakeWriter(peer);
    if (CHN_LOAD(peer->state) == CHN_STATE_ESTABLISHED && peer->tabQueueCb.notifyWriterAbort != nullptr) {
        peer->tabQueueCb.notifyWriterAbort(peer);
    }
    // Set before the close, so that this channel's waiting threads leave their loops and the count
    // chnCloseLocal waits for can fall.
    CHN_STORE(channel->isAbort, COD_TRUE);
    chnCloseLocal(channel);
    return 0;
}

// Buffers already handed over have left this queue, so this frees those that were not.
static void chnReleaseSendQueue(OxiChannel* channel)
{
    spinLock(&channel->sendQueue.lock, SPINLOCK_CHANNEL);
    while (ChnBuff* buff = chnListFirst(&channel->sendQueue)) {
        chnListUnlink(&channel->sendQueue, buff);
        chnFreeBuff(channel, &channel->mctx, buff);
    }
    spinUnlock(&channel->sendQueue.lock);
}

void chnCloseLocal(OxiChannel* channel)
{
    // A null base marks a timer that was not set up, which must not be cancelled.
    if (channel->repushTimer.base != nullptr) {
        hrtimerCancel(&channel->repushTimer);
    }
    spinLock(&channel->lock, SPINLOCK_CHANNEL);
    CHN_STORE(channel->state, CHN_STATE_CLOSED);
    spinUnlock(&channel->lock);
    chnStatInc(channel->instance, CHN_STAT_ABORT_TIMEOUT);
    // A counted thread may sleep on either event, and may fall asleep again after a signal, so
    // both are signalled on every turn until the count is zero. The closed state, set first, turns
    // newcomers away.
    while (chnLoad(&channel->pendingThreads) != 0) {
        chnEventSignal(&channel->memAccount.sendEvent);
        chnEventSignal(&channel->memAccount.recvEvent);
        spinSleepDefault();
    }
    chnLock(channel);
    OxiChannel* peer = channel->peerChannel;
    for (;;) {
        spinLock(&channel->recvQueue.lock, SPINLOCK_CHANNEL);
        ChnBuff* buff = chnListFirst(&channel->recvQueue);
        if (buff != nullptr) {
            chnListUnlink(&channel->recvQueue, buff);
        }
        spinUnlock(&channel->recvQueue.lock);
        if (buff == nullptr) {
            break;
        }
        // Received buffers are charged to the peer's send account, so they go back there, which
        // also wakes a peer waiting for room. Without a peer they are freed through this channel.
        if (peer != nullptr) {
            chnGiveBackLocal(channel, peer, buff);
        } else {
            chnFreeBuff(channel, &channel->mctx, buff);
        }
    }
    chnReleaseFreeLists(channel);
    chnReleaseSendQueue(channel);
    chnWriterDropBlock(channel);
    chnQuotaGive(channel, CHN_LOAD(channel->memAccount.memQuota));
    // Zeroed after the quota is returned, so that a second close gives nothing back twice.
    CHN_STORE(channel->memAccount.memQuota, 0);
    chnUnlock(channel);
}
