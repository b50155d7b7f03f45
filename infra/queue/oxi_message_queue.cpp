/*
 * oxi_message_queue.cpp
 *    The blocking message queue: a LinkList under a mutex and a monotonic condition variable.
 */
#include "queue/oxi_message_queue.h"

// The lock and the condition variable must be ready before any other call, since each of the other
// calls except destruction takes the lock first.
void codMsgQueueInit(CodMsgQueue* queue)
{
    codThreadLockInit(&queue->lock);
    codCondVarInit(&queue->cond);
    linkListInit(&queue->list);
}

void codMsgQueuePush(CodMsgQueue* queue, LinkListNode* node)
{
    codThreadLock(&queue->lock);
    linkListPushBack(&queue->list, node);
    // Woken under the lock: a consumer that pops this node may destroy the queue right after.
    codCondVarNotifyAll(&queue->cond);
    codThreadUnlock(&queue->lock);
}

void codMsgQueuePop(CodMsgQueue* queue, LinkListNode** node)
{
    codThreadLock(&queue->lock);
    // A wake-up is no promise of a node: one push wakes all waiters for a single node, so those
    // that come late find the list empty and must sleep again.
    while (linkListIsEmpty(&queue->list)) {
        codCondVarWait(&queue->cond, &queue->lock);
    }
    *node = linkListPopFront(&queue->list);
    codThreadUnlock(&queue->lock);
}

CodBool codMsgQueuePopDeadline(CodMsgQueue* queue, CodInstant deadline, LinkListNode** node)
{
    codThreadLock(&queue->lock);
    for (;;) {
        LinkListNode* first = linkListPopFront(&queue->list);
        // The list is tried before the clock, so a node already queued is returned even when the
        // deadline has passed.
        if (first != nullptr) {
            *node = first;
            codThreadUnlock(&queue->lock);
            return COD_FALSE;
        }
        if (codCondVarWaitDeadline(&queue->cond, &queue->lock, deadline)) {
            // A node pushed just as the time ran out is still taken.
            *node = linkListPopFront(&queue->list);
            codThreadUnlock(&queue->lock);
            return *node == nullptr;
        }
    }
}

CodBool codMsgQueuePopTimeout(CodMsgQueue* queue, CodUint64 timeout, LinkListNode** node)
{
    // Both conversions saturate instead of wrapping. room is 18446744073709, the largest
    // millisecond count whose nanoseconds fit in 64 bits; a larger timeout, or a sum past the end
    // of the clock, becomes the latest possible instant and not one in the past.
    CodUint64 room = ~0ull / 1000000ull;
    CodDuration wait = {timeout > room ? ~0ull : timeout * 1000000ull};
    CodInstant now = codInstantNow();
    CodInstant deadline = wait.nanosecond > ~0ull - now.timestamp ? CodInstant{~0ull} : codInstantAdd(now, wait);
    return codMsgQueuePopDeadline(queue, deadline, node);
}

void codMsgQueueTryPop(CodMsgQueue* queue, LinkListNode** node)
{
    codThreadLock(&queue->lock);
    *node = linkListPopFront(&queue->list);
    codThreadUnlock(&queue->lock);
}

CodBool codMsgQueueIsEmpty(CodMsgQueue* queue)
{
    codThreadLock(&queue->lock);
    CodBool empty = linkListIsEmpty(&queue->list);
    codThreadUnlock(&queue->lock);
    return empty;
}

void codMsgQueueDestroy(CodMsgQueue* queue)
{
    // No lock is taken here, so no other thread may still be using the queue.
    linkListDestroy(&queue->list);
    codCondVarDestroy(&queue->cond);
    codThreadLockDestory(&queue->lock);
}
