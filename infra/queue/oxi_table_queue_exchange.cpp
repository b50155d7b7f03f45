/*
 * oxi_table_queue_exchange.cpp
 *    Table queue exchange: the channel callbacks that keep the end-of-stream and abort state.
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

} // namespace

void tabQueueNotifyReaderEof(OxiChannel* channel)
{
    auto* reader = static_cast<TabQueueReader*>(channel->tabQueueCb.owner);
    TabQueue* queue = reader->queue;
    CodUint16 wPort = channel->remoteCtx.peerId.wPort;
    spinLock(&queue->lock, SPINLOCK_TAB_QUEUE);
    // A duplicated end notice must not count a writer twice.
    if (wPort < queue->attr.writerCount && testAndSetBit(reader->portStatus->isEofBitmap, wPort) &&
        reader->workingWriterCount > 0) {
        reader->workingWriterCount--;
    }
    spinUnlock(&queue->lock);
    setEvent(reader->portStatus);
}

void tabQueueNotifyWriterAbort(OxiChannel* channel)
{
    auto* writer = static_cast<TabQueueWriter*>(channel->tabQueueCb.owner);
    TabQueue* queue = writer->queue;
    CodUint16 rPort = channel->remoteCtx.peerId.rPort;
    spinLock(&queue->lock, SPINLOCK_TAB_QUEUE);
    if (rPort < queue->attr.readerCount && testAndSetBit(writer->portStatus->isEofBitmap, rPort) &&
        writer->workingReaderCount > 0) {
        writer->workingReaderCount--;
    }
    spinUnlock(&queue->lock);
    setEvent(writer->portStatus);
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
