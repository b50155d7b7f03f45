/*
 * oxi_table_queue_exchange.cpp
 *    Table queue exchange: handing blocks over and taking them, choosing ports, messages outside
 *    blocks, end of stream and abort, bounded waits on the port events, and the channel callbacks
 *    that keep the end-of-stream and abort state.
 */
#include "queue/oxi_table_queue.h"

#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

// Moves blocks between a writer's per-port buffers and the channels, and from the channels to a
// reader, one block per call. A writer attaches a send buffer for its current reader port, fills
// it and detaches it, which stamps the head with the route and time that the reader later checks
// and uses for its latency figures. Channel callbacks set one bit per peer port, lower the working
// counts under the queue lock and signal the owner's event, on which the bounded waits block.
// Attached large-object pages are taken over by the reader and freed when it detaches or aborts.
static_assert(sizeof(TabQueueBlockHead) == TAB_QUEUE_BLOCK_HEAD_SIZE, "the block head is 40 bytes on the wire");

namespace {

// Changed under the queue lock; stored atomically because the owner's thread reads without it.
inline CodBool testAndSetBit(CodUint64* bitmap, CodUint32 bit)
{
    // Bit n lives in word n / 64, so port 70 uses word 1 with mask 1 << 6. The load and the store
    // are separate steps, so two setters without the lock could lose a bit.
    CodUint64 mask = 1ull << (bit % 64);
    CodUint64 word = __atomic_load_n(&bitmap[bit / 64], __ATOMIC_RELAXED);
    if ((word & mask) != 0) {
        return COD_FALSE;
    }
    __atomic_store_n(&bitmap[bit / 64], word | mask, __ATOMIC_RELEASE);
    return COD_TRUE;
}

// The event's mutex serves as a signal: unlocking sets it, and the timed lock in the wait
// functions consumes it. A waiter therefore has to look at the queue state again after waking.
inline void setEvent(TabQueuePortStatus* status)
{
    oxiMutexUnlock(&status->event.mutex);
}

// A duplicated notice must not count its port once more; the owner is woken either way.
void countPortOnce(TabQueue* queue, TabQueuePortStatus* status, CodUint16 port, CodUint16 portCount,
                   CodUint16* working)
{
    spinLock(&queue->lock, SPINLOCK_TAB_QUEUE);
    CodUint16 left = __atomic_load_n(working, __ATOMIC_RELAXED);
    // The range test comes first so that an unknown port cannot write beyond the bitmap. The test
    // on left keeps the unsigned count from wrapping from 0 to 65535.
    if (port < portCount && testAndSetBit(status->isEofBitmap, port) && left > 0) {
        __atomic_store_n(working, (CodUint16)(left - 1), __ATOMIC_RELEASE);
    }
    spinUnlock(&queue->lock);
    setEvent(status);
}

inline TabQueueBlockHead* blockOf(const ChnBuff* buff)
{
    return reinterpret_cast<TabQueueBlockHead*>(buff->data);
}

inline CodBool isAbortedChannel(const OxiChannel* ch)
{
    return __atomic_load_n(&ch->isAbort, __ATOMIC_ACQUIRE);
}

inline CodBool isRemoteChannel(const OxiChannel* ch)
{
    return ch->opType == CHN_OP_REMOTE_WRITER || ch->opType == CHN_OP_REMOTE_READER;
}

// Milliseconds since the queue's start; a clock set back reads as the start.
CodUint32 tabQueueNow(const TabQueue* queue)
{
    // The difference is divided down to milliseconds: 2500000 timer units after the start give
    // 2500. Testing the order first avoids turning a negative difference into a huge unsigned one.
    CodDate now = codTimerNow(queue->timer);
    return now > queue->startTime ? (CodUint32)((now - queue->startTime) / 1000) : 0;
}

// Writers and readers share these counters, so in a reader's records the send fields count the
// blocks it received. Callers add each block twice, once to the port record and once to the record
// of the port pair.
void tabQueueStatBlock(TabQueueIOStat* stat, const TabQueueBlockHead* block)
{
    stat->sendBlocks++;
    stat->rows += block->rows;
    stat->sendBytes += block->dataSize;
}

// A writer's port record also takes the latency its readers see, from their threads.
void tabQueueStatLatency(TabQueue* queue, CodUint16 rPort, CodUint16 wPort, CodUint32 delta)
{
    __atomic_fetch_add(&tabQueueGetPortStatR(queue, rPort)->latency, delta, __ATOMIC_RELAXED);
    __atomic_fetch_add(&tabQueueGetPortStatW(queue, wPort)->latency, delta, __ATOMIC_RELAXED);
}

void tabQueueInitBlock(ChnBuff* buff)
{
    // Only the 40-byte head is cleared; the row area keeps its old bytes. A zero dataSize marks
    // the block as empty for tabQueueDetachAnotherW, and the zeroed page list holds nothing to
    // free.
    memset(blockOf(buff), 0, TAB_QUEUE_BLOCK_HEAD_SIZE);
}

void vmFree(TabQueue* queue, CodPointer ctx, TabQueueBlockHead* block)
{
    if (queue->vmOp != nullptr && queue->vmOp->freeVm != nullptr) {
        queue->vmOp->freeVm(ctx, &block->vmCacheList);
    }
}

void vmMoveOut(TabQueue* queue, CodPointer ctx, TabQueueBlockHead* block)
{
    if (queue->vmOp != nullptr && queue->vmOp->moveOutVm != nullptr) {
        queue->vmOp->moveOutVm(ctx, &block->vmCacheList);
    }
}

// Compares the whole structure, not just its count, so a list with count 0 but leftover bytes
// elsewhere is not empty. tabQueueDetachW clears the list of a remote block entirely, which is
// what lets it pass here.
CodBool isEmptyVmList(const VmCacheList* list)
{
    static const VmCacheList empty{};
    return memcmp(list, &empty, sizeof(empty)) == 0;
}

// Page ids name memory of the node that chained them: a block from another node carries none,
// and the head must name the pair it arrived on, or the rows would be counted for the wrong one.
CodResult checkReceivedBlock(const TabQueueReader* reader, const OxiChannel* ch, CodUint16 wPort, const ChnBuff* buff)
{
    // The length is tested before the head is read, and that also keeps the subtraction from
    // wrapping. With dataLen 100 the head may claim at most 60 bytes of data; a 39-byte block is
    // refused without looking at its head.
    if (buff->data == nullptr || buff->dataLen < TAB_QUEUE_BLOCK_HEAD_SIZE ||
        blockOf(buff)->dataSize > buff->dataLen - TAB_QUEUE_BLOCK_HEAD_SIZE) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, table queue block of %u bytes on port %u->%u",
                  buff->dataLen, wPort, reader->route.rPort);
        return -1;
    }
    const TabQueueBlockHead* block = blockOf(buff);
    if (block->route.wPort != wPort || block->route.rPort != reader->route.rPort) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, table queue block route %u->%u on port %u->%u",
                  block->route.wPort, block->route.rPort, wPort, reader->route.rPort);
        return -1;
    }
    if (isRemoteChannel(ch) && !isEmptyVmList(&block->vmCacheList)) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s",
                  "data corrupted, table queue block with large objects from a remote port");
        return -1;
    }
    return 0;
}

// Takes the next received block of writer port wPort, if any, with its bookkeeping.
CodResult attachFromPort(TabQueueReader* reader, CodUint16 wPort)
{
    TabQueue* queue = reader->queue;
    OxiChannel* ch = reader->channels[wPort];
    ChnBuff* buff = chnAttachRecvBuff(ch);
    if (buff == nullptr) {
        return 0;
    }
    // The check runs before reader->buff and the route are set, so a refused block leaves the
    // reader as it was.
    if (checkReceivedBlock(reader, ch, wPort, buff) != 0) {
        (void)chnDetachRecvBuff(ch, buff);
        return -1;
    }
    TabQueueBlockHead* block = blockOf(buff);
    // This overwrites whatever was attached, so the caller must have detached the previous block
    // first. The route has to be set with it, because tabQueueDetachR uses route.wPort to find the
    // channel to return the block to.
    reader->buff = buff;
    reader->route.wPort = wPort;
    vmMoveOut(queue, reader->ctx, block);
    CodUint32 now = tabQueueNow(queue);
    // A block opened at 120 ms and taken at 150 ms adds 30 to both port records. When the clock
    // shows no progress nothing is added, as the unsigned difference could wrap.
    if (now > block->openTime) {
        tabQueueStatLatency(queue, reader->route.rPort, wPort, now - block->openTime);
    }
    tabQueueStatBlock(tabQueueGetPortStatR(queue, reader->route.rPort), block);
    tabQueueStatBlock(tabQueueStatGetR(queue, reader->route.rPort, wPort), block);
    return 0;
}

}  // namespace

void tabQueueNotifyReaderEof(OxiChannel* channel)
{
    // The writer's port number on the peer side picks the bit. When workingWriterCount reaches
    // zero, the attach and wait functions report that the writers are done.
    auto* reader = static_cast<TabQueueReader*>(channel->tabQueueCb.owner);
    countPortOnce(reader->queue, reader->portStatus, channel->remoteCtx.peerId.wPort, reader->queue->attr.writerCount,
                  &reader->workingWriterCount);
}

void tabQueueNotifyWriterAbort(OxiChannel* channel)
{
    auto* writer = static_cast<TabQueueWriter*>(channel->tabQueueCb.owner);
    countPortOnce(writer->queue, writer->portStatus, channel->remoteCtx.peerId.rPort, writer->queue->attr.readerCount,
                  &writer->workingReaderCount);
}

// Only signals the event and changes no count, so the woken thread must scan the ports to learn
// what arrived.
void tabQueueWakeupReader(OxiChannel* channel)
{
    setEvent(static_cast<TabQueueReader*>(channel->tabQueueCb.owner)->portStatus);
}

void tabQueueWakeupWriter(OxiChannel* channel)
{
    setEvent(static_cast<TabQueueWriter*>(channel->tabQueueCb.owner)->portStatus);
}

void tabQueueFreeBuffVm(TabQueue* queue, CodPointer ctx, ChnBuff* buff)
{
    if (!queue->attr.hasLobType || queue->vmOp == nullptr || queue->vmOp->freeVm == nullptr || buff->data == nullptr) {
        return;
    }
    auto* head = reinterpret_cast<TabQueueBlockHead*>(buff->data);
    if (head->vmCacheList.count > 0) {
        queue->vmOp->freeVm(ctx, &head->vmCacheList);
    }
}

/* ---- writing ---- */

CodResult tabQueueTryAttachW(TabQueueWriter* writer, CodBool* isAborted)
{
    CodUint16 r = writer->route.rPort;
    // A block that is already attached is kept, so repeated calls while filling it are harmless.
    // *isAborted is not written on this path, so the caller should initialise it.
    if (writer->buffs[r] != nullptr) {
        return 0;
    }
    OxiChannel* ch = writer->channels[r];
    if (isAbortedChannel(ch)) {
        *isAborted = COD_TRUE;
        return 0;
    }
    *isAborted = COD_FALSE;
    ChnSendFlag flag{};
    flag.noWait = 1;
    if (chnAttachSendBuff(ch, flag, &writer->buffs[r]) != 0) {
        guardErrorCode();
        return -1;
    }
    // With noWait set, success with a null buffer means that none is free at the moment; the
    // caller can wait with tabQueueWaitW and try again.
    if (writer->buffs[r] != nullptr) {
        tabQueueInitBlock(writer->buffs[r]);
    }
    return 0;
}

// Returns success at once when nothing is attached. The refusal of large objects and a failed
// handshake return early with the block still attached; once the block is dropped or offered to
// the channel, the slot is cleared even if the channel reports an error.
CodResult tabQueueDetachW(TabQueueWriter* writer)
{
    TabQueue* queue = writer->queue;
    CodUint16 r = writer->route.rPort;
    ChnBuff* buff = writer->buffs[r];
    if (buff == nullptr) {
        return 0;
    }
    OxiChannel* ch = writer->channels[r];
    TabQueueBlockHead* block = blockOf(buff);
    CodResult rc = 0;
    if (isAbortedChannel(ch)) {
        // The page list is stored inside the block, so the pages must go before the buffer that
        // holds it.
        vmFree(queue, writer->ctx, block);
        chnFreeBuff(ch, &ch->mctx, buff);
    } else {
        CodBool remote = isRemoteChannel(ch);
        if (remote && block->vmCacheList.count != 0) {
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "parallel outLine lob");
            return -1;
        }
        // The peer learns of the queue before its first block; a failure leaves the block attached.
        if (remote && !ch->isConnected) {
            if (queue->remoteOp != nullptr && queue->remoteOp->handshake != nullptr &&
                queue->remoteOp->handshake(writer->ctx, queue, ch->remoteCtx.remoteEndpoint) != 0) {
                guardErrorCode();
                return -1;
            }
            ch->isConnected = COD_TRUE;
        }
        if (remote) {
            // No pages travel: what the server left in the list means nothing on another node.
            memset(&block->vmCacheList, 0, sizeof(block->vmCacheList));
        }
        // Counting and stamping come before chnDetachSendBuff, because the block is no longer the
        // writer's to touch after the hand-over. The receiver compares this route with the port
        // pair it arrived on.
        tabQueueStatBlock(tabQueueGetPortStatW(queue, writer->route.wPort), block);
        tabQueueStatBlock(tabQueueStatGetW(queue, writer->route.wPort, r), block);
        block->route = writer->route;
        block->openTime = tabQueueNow(queue);
        if (chnDetachSendBuff(ch, buff) != 0) {
            guardErrorCode();
            rc = -1;
        }
    }
    tabQueueGetPortStatW(queue, writer->route.wPort)->openTime = tabQueueNow(queue);
    writer->buffs[r] = nullptr;
    return rc;
}

CodResult tabQueueDetachAnotherW(TabQueueWriter* writer)
{
    CodUint16 target = writer->route.rPort;
    CodUint16 readers = writer->queue->attr.readerCount;
    // Limits the scan to existing buffer slots even if the target port is past the reader count.
    CodUint16 end = target < readers ? target : readers;
    CodInt32 best = -1;
    CodUint16 bestRows = 0;
    for (CodUint16 r = 0; r < end; r++) {
        const ChnBuff* buff = writer->buffs[r];
        if (buff == nullptr || blockOf(buff)->dataSize == 0) {
            continue;
        }
        // The strict comparison keeps the lowest port on a tie: rows 5, 9, 9 on ports 0 to 2
        // select port 1. Testing best < 0 lets a block with data but a row count of 0 still be
        // chosen.
        if (best < 0 || blockOf(buff)->rows > bestRows) {
            best = r;
            bestRows = blockOf(buff)->rows;
        }
    }
    if (best < 0) {
        return 0;
    }
    // tabQueueDetachW works on route.rPort, so the port is swapped in for the call and put back
    // afterwards, on failure too.
    writer->route.rPort = (CodUint16)best;
    CodResult rc = tabQueueDetachW(writer);
    writer->route.rPort = target;
    return rc;
}

CodUint16 tabQueueGetMinLoadRPort(TabQueueWriter* writer)
{
    if (writer->activeReaderCount < 2) {
        return 0;
    }
    CodUint16 best = 0;
    // The loads are read one by one without a lock while they may be changing, so the answer is a
    // balancing hint, not an exact minimum. Loads of 300, 100 and 100 give port 1, as ties stay
    // with the lower port.
    CodUint32 bestLoad = __atomic_load_n(&writer->channels[0]->memAccount.qMemAlloc, __ATOMIC_RELAXED);
    for (CodUint16 r = 1; r < writer->activeReaderCount; r++) {
        CodUint32 load = __atomic_load_n(&writer->channels[r]->memAccount.qMemAlloc, __ATOMIC_RELAXED);
        if (load < bestLoad) {
            best = r;
            bestLoad = load;
        }
    }
    return best;
}

CodResult tabQueueWriteMsg(TabQueueWriter* writer, TabQueueRoute route, CodChar* buf, CodUint32 bufSize)
{
    OxiChannel* ch = writer->channels[route.rPort];
    // A message to an aborted port is dropped and reported as success, since its reader no longer
    // wants it.
    if (isAbortedChannel(ch)) {
        return 0;
    }
    ChnSendFlag flag{};
    flag.hasMore = 1;
    if (chnSendMsg(ch, buf, bufSize, flag) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

void tabQueueFlushWrite(TabQueueWriter* writer, CodUint16 rPort)
{
    (void)chnFlushWrite(writer->channels[rPort]);
}

CodBool tabQueueWaitW(TabQueueWriter* writer)
{
    // Waits at most 400000 microseconds, 0.4 seconds, so a caller in a loop regains control
    // regularly to check for aborts or cancellation.
    return oxiMutexTimedLockUs(&writer->portStatus->event.mutex, TAB_QUEUE_WAIT_US);
}

CodResult tabQueueWriteEof(TabQueueWriter* writer)
{
    if (writer->channels == nullptr || !writer->isActive || writer->activeReaderCount == 0) {
        return 0;
    }
    // Every active channel is waited for before the first one is finished, so a failed wait leaves
    // no port ended. A failure in the second loop can leave the earlier ports already finished;
    // isFinFailed records either case.
    for (CodUint16 r = 0; r < writer->activeReaderCount; r++) {
        if (chnWaitFinish(writer->channels[r]) != 0) {
            writer->isFinFailed = 1;
            guardErrorCode();
            return -1;
        }
    }
    for (CodUint16 r = 0; r < writer->activeReaderCount; r++) {
        if (chnFinish(writer->channels[r]) != 0) {
            writer->isFinFailed = 1;
            guardErrorCode();
            return -1;
        }
    }
    return 0;
}

/* ---- reading ---- */

CodBool tabQueueTryGetActivePort(TabQueueReader* reader, TabQueueRoute* route, CodUint16 start)
{
    CodUint16 n = reader->activeWriterCount;
    for (CodUint16 i = 0; i < n; i++) {
        // Wraps around the active ports: start 3 with 4 ports visits 3, 0, 1, 2. With no active
        // ports the loop body never runs, so there is no division by zero.
        CodUint16 w = (CodUint16)((start + i) % n);
        const OxiChannel* ch = reader->channels[w];
        // Received blocks may sit in either of the two queues, so a port counts as ready when
        // their sum is above zero.
        if (__atomic_load_n(&ch->recvQueue.count, __ATOMIC_ACQUIRE) +
                __atomic_load_n(&ch->bkgRecvQueue.count, __ATOMIC_ACQUIRE) >
            0) {
            route->wPort = w;
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

CodBool tabQueueWaitR(TabQueueReader* reader)
{
    return oxiMutexTimedLockUs(&reader->portStatus->event.mutex, TAB_QUEUE_WAIT_US);
}

CodBool tabQueueWaitReaderRoute(TabQueueReader* reader, TabQueueRoute* route, CodUint16 start, CodBool* isEof)
{
    *isEof = __atomic_load_n(&reader->workingWriterCount, __ATOMIC_ACQUIRE) == 0;
    // The end flag is read before this scan on purpose. Read afterwards, a writer could queue its
    // last block and end in between, and the caller would see the end with data still waiting.
    // Both results can be true together, so data must be drained before the flag is acted on.
    if (tabQueueTryGetActivePort(reader, route, start)) {
        return COD_TRUE;
    }
    if (*isEof || !tabQueueWaitR(reader)) {
        return COD_FALSE;
    }
    // The signal may have been an end of stream rather than data, so this scan can still find
    // nothing. *isEof keeps its value from before the wait; the next call picks up the change.
    return tabQueueTryGetActivePort(reader, route, start);
}

CodResult tabQueueTryAttachR(TabQueueReader* reader, CodBool* isWriterDone)
{
    *isWriterDone = __atomic_load_n(&reader->workingWriterCount, __ATOMIC_ACQUIRE) == 0;
    TabQueueRoute route = reader->route;
    // The scan always begins at port 0, so lower ports are served first while they have data. It
    // fills a local route, which leaves reader->route untouched when nothing is found.
    if (!tabQueueTryGetActivePort(reader, &route, 0)) {
        return 0;
    }
    return attachFromPort(reader, route.wPort);
}

CodResult tabQueueTryAttachRByWport(TabQueueReader* reader, CodUint16 wPort, CodBool* isWriterDone)
{
    *isWriterDone = (__atomic_load_n(&reader->portStatus->isEofBitmap[wPort / 64], __ATOMIC_ACQUIRE) >> (wPort % 64)) & 1;
    // Being done and receiving a block are independent: the stream of this port is exhausted only
    // when its end bit was set and reader->buff is still null.
    return attachFromPort(reader, wPort);
}

CodResult tabQueueDetachR(TabQueueReader* reader)
{
    ChnBuff* buff = reader->buff;
    if (buff == nullptr) {
        return 0;
    }
    TabQueue* queue = reader->queue;
    tabQueueGetPortStatR(queue, reader->route.rPort)->openTime = tabQueueNow(queue);
    // Frees the pages taken over at attach time while the block is still readable; after
    // chnDetachRecvBuff the buffer belongs to the channel again.
    vmFree(queue, reader->ctx, blockOf(buff));
    // Cleared before the call, so a failed return cannot lead to the same block being given back
    // twice.
    reader->buff = nullptr;
    if (chnDetachRecvBuff(reader->channels[reader->route.wPort], buff) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult tabQueueReadMsg(TabQueueReader* reader, TabQueueRoute route, CodChar* buf, CodUint32 bufSize)
{
    CodUint32 readSize = 0;
    if (chnRecvMsg(reader->channels[route.wPort], buf, bufSize, &readSize) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult tabQueueReaderAbortPort(TabQueueReader* reader, CodUint16 wPort)
{
    // Concurrent aborts of one port act once.
    if (__atomic_fetch_add(&reader->portAbortCount[wPort], 1u, __ATOMIC_ACQ_REL) != 0) {
        return 0;
    }
    OxiChannel* ch = reader->channels[wPort];
    if (reader->buff != nullptr && reader->route.wPort == wPort) {
        // The reader took the block's pages over when it attached it; nobody else would free them.
        vmFree(reader->queue, reader->ctx, blockOf(reader->buff));
        (void)chnDetachRecvBuff(ch, reader->buff);
        reader->buff = nullptr;
    }
    // A reader can hold a separate buffer per writer port here, besides reader->buff, and it has
    // to go back to its channel as well before the abort. The currInfo array must therefore exist
    // whenever a port is aborted.
    TabQueueSubReader* sub = &reader->currInfo[wPort];
    if (sub->buff != nullptr) {
        (void)chnDetachRecvBuff(ch, sub->buff);
        sub->buff = nullptr;
        sub->block = nullptr;
    }
    if (chnAbort(ch) != 0) {
        reader->isAbortFailed = 1;
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult tabQueueReaderAbort(TabQueueReader* reader)
{
    // A reader that was never activated has no channels to abort, and this counts as success.
    if (reader->channels == nullptr || !reader->isActive || reader->activeWriterCount == 0) {
        return 0;
    }
    for (CodUint16 w = 0; w < reader->activeWriterCount; w++) {
        if (tabQueueReaderAbortPort(reader, w) != 0) {
            return -1;
        }
    }
    return 0;
}
