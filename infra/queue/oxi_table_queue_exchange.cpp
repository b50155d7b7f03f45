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
