/*
 * oxi_table_queue_exchange.cpp
 *    Table queue exchange: choosing ports, bounded waits on the port events, and the channel
 *    callbacks that keep the end-of-stream and abort state.
 */
#include "queue/oxi_table_queue.h"

static_assert(sizeof(TabQueueBlockHead) == TAB_QUEUE_BLOCK_HEAD_SIZE, "the block head is 40 bytes on the wire");

namespace {

inline CodBool testAndSetBit(CodUint64* bitmap, CodUint32 bit)
{
    CodUint64 mask = 1ull << (bit % 64);
    if ((bitmap[bit / 64] & mask) != 0) {
        return COD_FALSE;
    }
    bitmap[bit / 64] |= mask;
    return COD_TRUE;
}

inline void setEvent(TabQueuePortStatus* status)
{
    oxiMutexUnlock(&status->event.mutex);
}

// A duplicated notice must not count its port twice; the owner is woken either way.
void countPortOnce(TabQueue* queue, TabQueuePortStatus* status, CodUint16 port, CodUint16 portCount,
                   CodUint16* working)
{
    spinLock(&queue->lock, SPINLOCK_TAB_QUEUE);
    if (port < portCount && testAndSetBit(status->isEofBitmap, port) && *working > 0) {
        (*working)--;
    }
    spinUnlock(&queue->lock);
    setEvent(status);
}

}  // namespace

void tabQueueNotifyReaderEof(OxiChannel* channel)
{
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

CodUint16 tabQueueGetMinLoadRPort(TabQueueWriter* writer)
{
    if (writer->activeReaderCount < 2) {
        return 0;
    }
    CodUint16 best = 0;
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

void tabQueueFlushWrite(TabQueueWriter* writer, CodUint16 rPort)
{
    (void)chnFlushWrite(writer->channels[rPort]);
}

CodBool tabQueueWaitW(TabQueueWriter* writer)
{
    return oxiMutexTimedLockUs(&writer->portStatus->event.mutex, TAB_QUEUE_WAIT_US);
}

CodBool tabQueueWaitR(TabQueueReader* reader)
{
    return oxiMutexTimedLockUs(&reader->portStatus->event.mutex, TAB_QUEUE_WAIT_US);
}

CodBool tabQueueTryGetActivePort(TabQueueReader* reader, TabQueueRoute* route, CodUint16 start)
{
    CodUint16 n = reader->activeWriterCount;
    for (CodUint16 i = 0; i < n; i++) {
        CodUint16 w = (CodUint16)((start + i) % n);
        const OxiChannel* ch = reader->channels[w];
        if (__atomic_load_n(&ch->recvQueue.count, __ATOMIC_ACQUIRE) +
                __atomic_load_n(&ch->bkgRecvQueue.count, __ATOMIC_ACQUIRE) >
            0) {
            route->wPort = w;
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

CodBool tabQueueWaitReaderRoute(TabQueueReader* reader, TabQueueRoute* route, CodUint16 start, CodBool* isEof)
{
    *isEof = __atomic_load_n(&reader->workingWriterCount, __ATOMIC_ACQUIRE) == 0;
    if (tabQueueTryGetActivePort(reader, route, start)) {
        return COD_TRUE;
    }
    if (*isEof || !tabQueueWaitR(reader)) {
        return COD_FALSE;
    }
    return tabQueueTryGetActivePort(reader, route, start);
}

CodResult tabQueueReaderAbortPort(TabQueueReader* reader, CodUint16 wPort)
{
    // Concurrent aborts of one port act once.
    if (__atomic_fetch_add(&reader->portAbortCount[wPort], 1u, __ATOMIC_ACQ_REL) != 0) {
        return 0;
    }
    OxiChannel* ch = reader->channels[wPort];
    if (reader->buff != nullptr && reader->route.wPort == wPort) {
        (void)chnDetachRecvBuff(ch, reader->buff);
        reader->buff = nullptr;
    }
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
