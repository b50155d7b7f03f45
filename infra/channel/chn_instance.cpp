/*
 * chn_instance.cpp
 *    The channel instance: start-up and destruction, the record pool and the background senders.
 */
#include "channel/oxi_channel.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "channel/chn_internal.h"
#include "channel/chn_remote_internal.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_memory.h"
#include "utils/oxi_os_stat.h"

// Starts and stops a channel instance, hands out its channel records and runs the threads that
// write queued packets to the link. Records live in extents and are addressed by slot; chnAlloc
// prefers recycled cells, and chnFree changes a cell's version so that an old id can be told from
// a new one. A packet goes from chnBkgQueueBuff to a sender's queue, which chnBkgSendProc takes
// whole and chnBkgSendOne passes to the link callbacks. The pool lock guards the free list and
// versions; a queue has its own lock. chnDestroy expects the channels to be back in the pool.
static_assert(sizeof(ChnPacketHead) == CHN_PACKET_HEAD_SIZE, "the packet head is 32 bytes on the wire");
static_assert(sizeof(ChannelId) == 4 && sizeof(ChnPeer) == 8, "ids are one word");
static_assert(sizeof(OxiChannel) <= CHN_RECORD_SIZE, "a channel record fits its pool cell");
static_assert(sizeof(ChannelWrapper) == CHN_RECORD_SIZE, "pool cells are 1 KiB");
static_assert(sizeof(ChannelExtent) == CHN_EXTENT_SIZE, "an extent is 2 MiB");
// chnBkgSendOne steps back from the packet head by linkHeadSize and writes from there, so the
// padding must touch the inline head without a gap.
static_assert(offsetof(ChnBuff, packetHead) + CHN_PACKET_HEAD_SIZE ==
                  offsetof(ChnBuff, headPadding) + CHN_HEAD_PADDING,
              "the link head room ends where the inline packet head begins");

// Does no range check: the slot must have been handed out. The extId and itemId parts of an id
// have to split a slot just as chnAlloc does by dividing by CHN_EXTENT_ITEMS, because
// chnInitRecord stores the plain slot number.
static inline OxiChannel* chnCell(ChannelPool* pool, ChannelId id)
{
    return &pool->extents[id.extId]->items[id.itemId].channel;
}

OxiChannel* chnGetChannel(ChnInstance* instance, ChannelId id)
{
    // Link threads look records up while chnAlloc hands out new ones: hwm moves last, released.
    if (id.slot >= __atomic_load_n(&instance->pool.hwm, __ATOMIC_ACQUIRE)) {
        return nullptr;
    }
    return chnCell(&instance->pool, id);
}

void chnStatAdd(ChnInstance* instance, ChnStatType type, CodUint64 n)
{
    if (instance->cpuStats == nullptr || instance->cpuCount == 0) {
        return;
    }
    CodInt32 cpu = getCurrCpu();
    // An unknown processor counts in row 0 and a number past the rows wraps: processor 9 with 8
    // rows uses row 1. The thread may move after getCurrCpu, so rows can be shared and the add
    // must be atomic.
    CodUint32 row = cpu < 0 ? 0 : (CodUint32)cpu % instance->cpuCount;
    __atomic_fetch_add(&instance->cpuStats[row].counters[type], n, __ATOMIC_RELAXED);
}

// Adds one extent of uninitialised cells; chnInitRecord clears a cell when it is first handed out.
// Once the instance is in use, the caller must hold the pool lock.
static CodResult chnPoolExtend(ChannelPool* pool)
{
    CodChar* buf = nullptr;
    if (mallocAlign(&buf, CHN_EXTENT_SIZE, CHN_EXTENT_ALIGN, "CHANNEL EXTENT") != 0) {
        return -1;
    }
    pool->extents[pool->count / CHN_EXTENT_ITEMS] = (ChannelExtent*)buf;
    pool->count += CHN_EXTENT_ITEMS;
    return 0;
}

// Forgets the extents without freeing them, so chnDestroy frees them before it comes here.
static void chnPoolReset(ChannelPool* pool)
{
    pool->count = 0;
    pool->hwm = 0;
    pool->freeCount = 0;
    pool->freeHead.value = CHN_INVALID_ID;
    pool->freeTail.value = CHN_INVALID_ID;
    pool->lock = 0;
}

// The event is a mutex used as a flag: unlocking it lets a timed lock through, so a signal given
// before the wait is not lost.
void chnEventSignal(OxiEvent* event)
{
    oxiMutexUnlock(&event->mutex);
}

CodResult chnStartup(ChnInstance* instance, const ChnLinkCb* linkConf, CodThreadManager* tManager,
                     MexPool* mManager, CodUint8 linkHeadSize, CodUint8 bkgSenderCount,
                     CodUint8 bkgReceiverCount)
{
    // Whatever fails below, the record must be fit for chnDestroy.
    instance->bkgSenderCount = 0;
    instance->bkgReceiverCount = 0;
    instance->cpuStats = nullptr;
    instance->bkgSenders = nullptr;
    instance->bkgReceivers = nullptr;
    memset(&instance->timerBase, 0, sizeof(instance->timerBase));
    // Descriptor 0 is a valid one, so the cleared record needs -1 to say that none is open.
    instance->timerBase.pollFd.fd = -1;
    chnPoolReset(&instance->pool);
    memset(&instance->earlySyn, 0, sizeof(instance->earlySyn));

    CodInt32 cpus = getAllCpuNum();
    if (cpus >= CHN_MAX_CPUS) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "too manay cpus");
        return -1;
    }
    if (linkHeadSize > CHN_LINK_HEAD_ROOM) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "channel link head too big");
        return -1;
    }
    CodUint16 cpuCount = (CodUint16)(cpus < 1 ? 1 : cpus);
    instance->cpuCount = cpuCount;
    instance->linkCb = *linkConf;
    instance->linkHeadSize = linkHeadSize;
    instance->tManager = tManager;
    instance->totalHeadSize = (CodUint8)(linkHeadSize + CHN_PACKET_HEAD_SIZE);
    instance->memLowStartTime = 0;
    CodUint32 senders = bkgSenderCount < CHN_MAX_BKG_SENDERS ? bkgSenderCount : CHN_MAX_BKG_SENDERS;
    if (chnPoolExtend(&instance->pool) != 0) {
        return -1;
    }
    if (hrtimerBaseStartup(&instance->timerBase, tManager) != 0) {
        return -1;
    }

    // One zeroed block holds the senders, then the statistics rows, then the receivers. With 2
    // senders and 4 processors the rows start after 2 ChnBkgSender and the receivers after 4 more
    // ChnCpuStat.
    size_t size = sizeof(ChnBkgSender) * senders + sizeof(ChnCpuStat) * cpuCount +
                  sizeof(ChnBkgReceiver) * bkgReceiverCount;
    CodChar* block = (CodChar*)calloc(1, size);
    if (block == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)size,
                  "channel background sender");
        return -1;
    }
    instance->bkgSenders = (ChnBkgSender*)block;
    instance->cpuStats = (ChnCpuStat*)(block + sizeof(ChnBkgSender) * senders);
    instance->bkgReceivers = (ChnBkgReceiver*)(block + sizeof(ChnBkgSender) * senders +
                                               sizeof(ChnCpuStat) * cpuCount);

    MemBase* base = &mManager->base;
    for (CodUint32 i = 0; i < senders; i++) {
        ChnBkgSender* sender = &instance->bkgSenders[i];
        sender->instance = instance;
        sender->partId = (CodUint16)i;
        sender->mctx.area = mAreaChoose(base);
        sender->mctx.quotaGroup = &base->quotaGroup;
        codInitThread(tManager, &sender->thread, chnBkgSendProc, CHN_BKG_SENDER_STACK, sender, "CHN_BKG_SNDER");
        // The event starts out taken, so the first wait sleeps until a signal or the time-out.
        // This must precede the thread's start.
        sender->event.mutex.status = 1;
        if (codStartThread(&sender->thread) != 0) {
            // The senders already running serve; the area taken for this one goes back.
            __atomic_fetch_sub(&sender->mctx.area->threadCount, 1, __ATOMIC_RELAXED);
            codCleanError();
            break;
        }
        // Counted once the thread runs, since chnDestroy stops and drains exactly this many. A
        // start-up with fewer senders, even none, still succeeds; chnBkgQueueBuff spreads channels
        // over those counted.
        instance->bkgSenderCount++;
    }
    for (CodUint32 i = 0; i < bkgReceiverCount; i++) {
        instance->bkgReceivers[i].mctx.area = mAreaChoose(base);
        instance->bkgReceivers[i].mctx.quotaGroup = &base->quotaGroup;
        instance->bkgReceiverCount++;
    }
    return 0;
}

// Detaches the whole list at once, so the link writes happen outside the lock while
// chnBkgQueueBuff goes on adding. The queue's references pass to the caller; an empty list gives
// null.
static ChnBuff* chnTakeBkgList(ChnBuffBkgList* list)
{
    spinLock(&list->lock, SPINLOCK_CHANNEL);
    ChnBuff* head = list->head;
    list->head = nullptr;
    list->tail = nullptr;
    __atomic_store_n(&list->count, 0, __ATOMIC_RELEASE);
    spinUnlock(&list->lock);
    return head;
}

static void chnBkgSendChain(ChnBkgSender* sender, ChnBuff* buff);

// The order matters: the senders finish their queues before the extents go, because a failed write
// still looks its channel up in the pool.
void chnDestroy(ChnInstance* instance)
{
    hrtimerBaseDestroy(&instance->timerBase);
    for (CodUint32 i = 0; i < instance->bkgSenderCount; i++) {
        ChnBkgSender* sender = &instance->bkgSenders[i];
        // The flag is set before the signal, so a woken sender finds it at its loop test. Telling
        // the senders first lets them wind down side by side while the next loop stops them in
        // turn.
        __atomic_store_n(&sender->thread.closed, COD_TRUE, __ATOMIC_RELEASE);
        chnEventSignal(&sender->event);
    }
    for (CodUint32 i = 0; i < instance->bkgSenderCount; i++) {
        ChnBkgSender* sender = &instance->bkgSenders[i];
        codStopThread(&sender->thread);
        // Packets queued after the sender's last turn (a closed channel's FIN above all) still
        // reach the link, in order, before the channels' pool goes.
        chnBkgSendChain(sender, chnTakeBkgList(&sender->queue));
        __atomic_fetch_sub(&sender->mctx.area->threadCount, 1, __ATOMIC_RELAXED);
        mTagMerge(sender->mctx.quotaGroup);
    }
    for (CodUint32 i = 0; i < instance->bkgReceiverCount; i++) {
        ChnBkgReceiver* receiver = &instance->bkgReceivers[i];
        __atomic_fetch_sub(&receiver->mctx.area->threadCount, 1, __ATOMIC_RELAXED);
        mTagMerge(receiver->mctx.quotaGroup);
    }
    // This frees the statistics rows and the receivers too, as they share the block; with cpuStats
    // null, chnStatAdd then drops its counts.
    free(instance->bkgSenders);
    instance->bkgSenders = nullptr;
    instance->bkgReceivers = nullptr;
    instance->cpuStats = nullptr;
    instance->bkgSenderCount = 0;
    instance->bkgReceiverCount = 0;

    chnFreeEarlySyn(instance);

    ChannelPool* pool = &instance->pool;
    // hwm counts the cells ever handed out, so equality means that every one of them has come
    // back.
    COD_FATAL_ASSERT(pool->freeCount == pool->hwm, "dump info: channel destroyed with channels in use");
    for (CodUint32 i = 0; i < pool->count / CHN_EXTENT_ITEMS; i++) {
        freeAlign(pool->extents[i]);
        pool->extents[i] = nullptr;
    }
    chnPoolReset(pool);
}

// First-time set-up of a cell; a recycled one skips it and keeps its id, version included. The
// slot also picks the memory area in turn: with 4 areas, slot 6 gets area 2.
static void chnInitRecord(ChnInstance* instance, MemBase* base, OxiChannel* channel, CodUint32 slot)
{
    memset((void*)channel, 0, CHN_RECORD_SIZE);
    channel->id.value = slot;
    CHN_STORE(channel->state, CHN_STATE_CLOSED);
    channel->node = instance->nodeId;
    channel->peer.value = ~0ull;
    channel->next.value = CHN_INVALID_ID;
    channel->memAccount.sendEvent.mutex.status = 1;
    channel->memAccount.recvEvent.mutex.status = 1;
    channel->instance = instance;
    channel->mctx.area = &base->areas[slot % base->areaCount];
}

// The result may be smaller than expect, so callers must handle a partial set. Recycled cells
// leave at the head while chnFree adds at the tail, so the cell that has been free longest is
// reused first.
CodUint32 chnAlloc(ChnInstance* instance, MemBase* base, CodUint32 expect, OxiChannel** channels)
{
    if (expect == 0) {
        return 0;
    }
    ChannelPool* pool = &instance->pool;
    CodUint32 stored = 0;
    spinLock(&pool->lock, SPINLOCK_CHANNEL);
    while (stored < expect) {
        if (pool->freeCount > 0) {
            OxiChannel* channel = chnCell(pool, pool->freeHead);
            pool->freeHead = channel->next;
            pool->freeCount--;
            // freeHead has already taken the end mark from the last cell, but freeTail would still
            // name the cell being handed out.
            if (pool->freeCount == 0) {
                pool->freeHead.value = CHN_INVALID_ID;
                pool->freeTail.value = CHN_INVALID_ID;
            }
            channels[stored++] = channel;
            continue;
        }
        if (pool->count == pool->hwm) {
            if (pool->hwm > CHN_MAX_HWM || chnPoolExtend(pool) != 0) {
                // Running out ends the loop with the records found so far; the short count, not an
                // error, tells the caller.
                codCleanError();
                break;
            }
        }
        OxiChannel* channel = &pool->extents[pool->hwm / CHN_EXTENT_ITEMS]->items[pool->hwm % CHN_EXTENT_ITEMS].channel;
        chnInitRecord(instance, base, channel, pool->hwm);
        __atomic_store_n(&pool->hwm, pool->hwm + 1, __ATOMIC_RELEASE);
        channels[stored++] = channel;
    }
    spinUnlock(&pool->lock);
    return stored;
}

// Appends the records as one chain. They must be distinct and in use: a repeated one would bend
// the list into a loop and spoil freeCount.
void chnFree(ChnInstance* instance, OxiChannel** channels, CodUint32 count)
{
    if (count == 0) {
        return;
    }
    ChannelPool* pool = &instance->pool;
    spinLock(&pool->lock, SPINLOCK_CHANNEL);
    for (CodUint32 i = 0; i < count; i++) {
        OxiChannel* channel = channels[i];
        // The versions change before the chain is built, because the links below copy whole ids.
        // The cast wraps 255 to 0.
        channel->id.version = (CodUint8)(channel->id.version + 1);
        channel->peerChannel = nullptr;
        channel->attr = nullptr;
    }
    for (CodUint32 i = 0; i < count; i++) {
        channels[i]->next.value = i + 1 < count ? channels[i + 1]->id.value : CHN_INVALID_ID;
    }
    if (pool->freeCount == 0) {
        pool->freeHead = channels[0]->id;
    } else {
        chnCell(pool, pool->freeTail)->next = channels[0]->id;
    }
    pool->freeTail = channels[count - 1]->id;
    pool->freeCount += count;
    spinUnlock(&pool->lock);
}

CodBool chnIsWaitingPeer(const OxiChannel* channel)
{
    return channel->peer.id.value == channel->id.value && channel->peer.node == channel->node &&
           channel->peer.link == CHN_PEER_LINK_UNKNOWN;
}

// Call it while the thread still holds the error. The code is stored ahead of the state, so a
// thread that sees the closed state also sees the reason. An owned channel is not closed under its
// owner; the flag leaves that to chnUnlock.
void chnBkgSetError(OxiChannel* channel)
{
    CHN_STORE(channel->errCode, codGetErrorCode());
    if (CHN_LOAD(channel->owned)) {
        __atomic_fetch_or(&channel->taskFlag, (CodUint8)CHN_TASK_ERROR_DEFERRED, __ATOMIC_ACQ_REL);
    } else {
        CHN_STORE(channel->state, CHN_STATE_CLOSED);
    }
}

// A failed write may name a record that has been freed and handed out again since: the version
// check under the pool lock keeps the new owner untouched.
static void chnBkgWriteFailed(ChnInstance* instance, const ChnPacketHead* head)
{
    ChannelPool* pool = &instance->pool;
    spinLock(&pool->lock, SPINLOCK_CHANNEL);
    OxiChannel* channel = chnGetChannel(instance, head->srcId);
    if (channel != nullptr && channel->id.version == head->srcId.version) {
        chnBkgSetError(channel);
    }
    spinUnlock(&pool->lock);
    chnStatInc(instance, CHN_STAT_BKG_SEND_FAILURE);
    // Cleared last, since chnBkgSetError reads the error, and so that it does not carry over to
    // the next packet.
    codCleanError();
}

static void chnBkgSendOne(ChnBkgSender* sender, ChnBuff* buff)
{
    ChnInstance* instance = sender->instance;
    const ChnPacketHead* head = (const ChnPacketHead*)buff->head;
    chnLog(instance->logBuff, "chnBkgTrace %s bkg %u->%u %u %u %u %u win:%u\n", "send", head->srcId.value,
           head->dstId.value, buff->len, head->seq, head->seq + buff->len - CHN_PACKET_HEAD_SIZE, head->ackSeq,
           head->window);
    CodChar* linkHead = buff->head - instance->linkHeadSize;
    CodResult rc;
    // Data held apart from the head goes as a second piece after totalHeadSize bytes; otherwise
    // the packet is one run. len already includes the packet head, so a 10-byte link head and len
    // 132 make 142 bytes.
    if (!buff->ctrl.flag.isHeadInline && buff->ctrl.seq != buff->ctrl.endSeq) {
        rc = instance->linkCb.write2(instance->linkCb.ctx, sender->partId, linkHead, instance->totalHeadSize,
                                     buff->data, buff->dataLen);
    } else {
        rc = instance->linkCb.write(instance->linkCb.ctx, sender->partId, linkHead,
                                    instance->linkHeadSize + buff->len);
    }
    if (rc != 0) {
        chnBkgWriteFailed(instance, head);
    }
    // Set after a failed write as well: it says that the write was tried, not that it succeeded.
    __atomic_store_n(&buff->ctrl.isSent, 1, __ATOMIC_RELEASE);
}

// Sends a taken queue in order and drops the queue's reference to each buffer.
static void chnBkgSendChain(ChnBkgSender* sender, ChnBuff* buff)
{
    while (buff != nullptr) {
        // Read before chnPutBuff, which may free the buffer.
        ChnBuff* next = buff->bkgNext;
        buff->bkgNext = nullptr;
        if (!buff->isInvalid) {
            chnBkgSendOne(sender, buff);
        }
        chnPutBuff(sender->instance, &sender->mctx, buff);
        buff = next;
    }
}

// The count is tested without the lock, and the wait is bounded, so work is looked for again after
// a time-out even without a signal.
void chnBkgSendProc(CodThread* thread)
{
    ChnBkgSender* sender = (ChnBkgSender*)codTakeThreadArg(thread);
    while (!codIsThreadStopped(thread)) {
        if (__atomic_load_n(&sender->queue.count, __ATOMIC_ACQUIRE) == 0) {
            oxiMutexTimedLockUs(&sender->event.mutex, CHN_BKG_WAIT_US);
            continue;
        }
        // A stop that comes part-way still lets the taken packets out: they may be a channel's
        // last (its FIN), which nothing would send again.
        chnBkgSendChain(sender, chnTakeBkgList(&sender->queue));
    }
}

CodBool chnBkgQueueBuff(ChnInstance* instance, const OxiChannel* channel, ChnBuff* buff)
{
    if (instance->bkgSenderCount == 0) {
        return COD_FALSE;
    }
    // A channel maps to the same sender every time, which keeps its packets in order: item 7 with
    // 3 senders goes to sender 1.
    ChnBkgSender* sender = &instance->bkgSenders[channel->id.itemId % instance->bkgSenderCount];
    // The queue's reference is taken before the buffer becomes visible, because the sender may
    // send and drop it at once.
    chnBuffGet(buff);
    buff->bkgNext = nullptr;
    spinLock(&sender->queue.lock, SPINLOCK_CHANNEL);
    if (sender->queue.tail == nullptr) {
        sender->queue.head = buff;
    } else {
        sender->queue.tail->bkgNext = buff;
    }
    sender->queue.tail = buff;
    __atomic_fetch_add(&sender->queue.count, 1, __ATOMIC_RELEASE);
    spinUnlock(&sender->queue.lock);
    chnEventSignalHeld(&sender->event);
    return COD_TRUE;
}
