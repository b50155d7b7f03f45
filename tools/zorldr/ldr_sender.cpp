/*
 * ldr_sender.cpp
 *    Sender threads and their task queues.
 */
#include "ldr_sender.h"

#include <stddef.h>

#include "ldr_part.h"

namespace {

LdrPartData* slotOf(LinkListNode* node)
{
    return reinterpret_cast<LdrPartData*>(reinterpret_cast<CodChar*>(node) - offsetof(LdrPartData, listNode));
}

}  // namespace

void ldrInitSenderTaskQueue(ZorLdrSender* sender)
{
    LdrQueue* queue = &sender->taskQueue;
    queue->lock = 0;
    queue->count.store(0, std::memory_order_relaxed);
    linkListInit(&queue->list);
}

void ldrTaskQueuePush(LdrQueue* queue, LdrPartData* slot)
{
    spinLock(&queue->lock, SPINLOCK_TAB_QUEUE);
    linkListPushBack(&queue->list, &slot->listNode);
    // Counted under the lock, so a pop that sees the count finds the slot in the list.
    queue->count.fetch_add(1, std::memory_order_release);
    spinUnlock(&queue->lock);
}

LdrPartData* ldrTaskQueuePop(LdrQueue* queue)
{
    if (queue->count.load(std::memory_order_acquire) == 0) {
        return nullptr;
    }
    spinLock(&queue->lock, SPINLOCK_TAB_QUEUE);
    LinkListNode* node = linkListPopFront(&queue->list);
    if (node != nullptr) {
        queue->count.fetch_sub(1, std::memory_order_relaxed);
    }
    spinUnlock(&queue->lock);
    return node != nullptr ? slotOf(node) : nullptr;
}
