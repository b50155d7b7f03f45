/*
 * oxi_message_queue.h
 *    A blocking first-in-first-out queue of intrusive list nodes for any number of producers and
 *    consumers.
 *
 * The caller embeds a LinkListNode in each message; the queue never allocates or frees one, and
 * a node belongs to the queue from its push until a pop returns it.
 */
#ifndef OXI_MESSAGE_QUEUE_H
#define OXI_MESSAGE_QUEUE_H

#include "oxi_types.h"
#include "collection/oxi_link_list.h"
#include "lock/oxi_lock.h"
#include "time/oxi_instant.h"

COD_EXTERN_C_BEGIN

typedef struct StCodMsgQueue {
    CodCondVar cond;    /* monotonic clock */
    CodThreadLock lock; /* guards list */
    LinkList list;
} CodMsgQueue;

OXI_EXPORT void codMsgQueueInit(CodMsgQueue* queue);
/* Appends the node and wakes every waiter. */
OXI_EXPORT void codMsgQueuePush(CodMsgQueue* queue, LinkListNode* node);
/* Takes the first node, waiting as long as needed. */
OXI_EXPORT void codMsgQueuePop(CodMsgQueue* queue, LinkListNode** node);
/* Takes the first node (false) or, when none came before the deadline, gives a null node (true). */
OXI_EXPORT CodBool codMsgQueuePopDeadline(CodMsgQueue* queue, CodInstant deadline, LinkListNode** node);
/* The same with a deadline timeout milliseconds from now. */
OXI_EXPORT CodBool codMsgQueuePopTimeout(CodMsgQueue* queue, CodUint64 timeout, LinkListNode** node);
/* The first node, or null at once. */
OXI_EXPORT void codMsgQueueTryPop(CodMsgQueue* queue, LinkListNode** node);
OXI_EXPORT CodBool codMsgQueueIsEmpty(CodMsgQueue* queue);
/* Releases the queue; nodes still in it stay the caller's. */
OXI_EXPORT void codMsgQueueDestroy(CodMsgQueue* queue);

COD_EXTERN_C_END

#endif /* OXI_MESSAGE_QUEUE_H */
