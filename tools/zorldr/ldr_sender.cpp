/*
 * ldr_sender.cpp
 *    Sender threads and their task queues.
 */
#include "ldr_sender.h"

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#include "adr/oxi_log.h"
#include "error/oxi_error_base.h"
#include "ldr_insert.h"
#include "ldr_lob.h"
#include "ldr_part.h"
#include "ldr_reader.h"
#include "ldr_stat.h"
#include "qac_conn_internal.h"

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

namespace {

const long kIdleNanos = 50000;        /* one round of an idle sender */
const CodUint32 kRoundsPerSecond = 20000;

void idle()
{
    timespec ts{0, kIdleNanos};
    nanosleep(&ts, nullptr);
}

bool readersDone(const ZorLdrPxInfo* px)
{
    return px->readerCtx == nullptr || px->readerCtx->allExited.load(std::memory_order_acquire);
}

CodResult setFlag(QacHandle stmt, QacStmtAttr attr, CodBool value)
{
    CodUint8 v = value ? 1 : 0;
    if (qacSetStmtAttr(stmt, attr, &v, 1) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Every connection of the sender prepared for the load's insert, with the attributes it needs.
CodResult prepareConnections(ZorLdrSender* sender, const LdrExecCtx* exec)
{
    const LdrLoadAttr* attr = &exec->attr;
    for (CodUint32 i = 0; i < sender->ldrEnv.nodeCount; i++) {
        ZorLdrHandle* h = ldrGetNodeHandle(&sender->ldrEnv, i);
        CodInt32 charset = attr->dataCharset;
        if (ldrExecutePrepare(exec, h->stmt) != 0 || setFlag(h->stmt, QAC_ATTR_IS_BULK_LOAD, attr->isBulkLoad) != 0 ||
            setFlag(h->stmt, QAC_ATTR_IS_DSTB_PART, attr->isDstbPart) != 0 ||
            setFlag(h->stmt, QAC_ATTR_IS_SINGLE_PART, attr->isSinglePart) != 0 ||
            setFlag(h->stmt, QAC_ATTR_IS_BATCH_ERRORS, COD_TRUE) != 0 ||
            setFlag(h->stmt, QAC_ATTR_IS_BATCH_ROWS, COD_TRUE) != 0 ||
            setFlag(h->stmt, QAC_ATTR_IS_DEDUP, attr->enableDedup) != 0) {
            return -1;
        }
        if (qacSetEnvAttr(h->env, QAC_ATTR_CHARSET_CODE, &charset, sizeof(charset)) != 0) {
            guardErrorCode();
            return -1;
        }
        // Older servers send the refused rows of a batch as server output.
        if (ldrIsOldServer(h->conn) &&
            (qacSetConnAttr(h->conn, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUTPUT),
                            reinterpret_cast<QacVoid*>(&ldrCopyServerOutput), sizeof(QacServerOutput)) != 0 ||
             qacSetConnAttr(h->conn, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUT_CTX), &sender->serverOutCtx,
                            sizeof(CodPointer)) != 0)) {
            guardErrorCode();
            return -1;
        }
    }
    return 0;
}

// The rows of every connection committed; what the connection kept is counted as committed.
CodResult commitConnections(ZorLdrSender* sender, bool needStat)
{
    CodResult result = 0;
    for (CodUint32 i = 0; i < sender->ldrEnv.nodeCount; i++) {
        ZorLdrHandle* h = ldrGetNodeHandle(&sender->ldrEnv, i);
        if (h->conn == nullptr) {
            continue;
        }
        CodDate start = needStat ? ldrClockNow() : 0;
        if (qacCommit(h->conn) != 0) {
            guardErrorCode();
            result = -1;
            continue;
        }
        if (needStat) {
            ldrStatAddSince(&h->stat.commitStat, start);
        }
        h->stat.committedRows += h->stat.nextCommitRows - h->stat.nextBadRows;
        h->stat.nextCommitRows = 0;
        h->stat.nextBadRows = 0;
    }
    return result;
}

// A slot without rows is only emptied.
CodResult sendSlot(ZorLdrPxInfo* px, ZorLdrSender* sender, const LdrExecCtx* exec, LdrPartData* slot)
{
    if (slot->rowCount.load(std::memory_order_relaxed) == 0) {
        ldrEmptyPartData(slot, exec->tableInfo.bindParamCnt);
        return 0;
    }
    return ldrSendPartDataToRemote(px, sender, exec, sender->lobAssist, slot);
}

// Waits for the next slot of the own queue: null when the readers are done and nothing is left,
// or when the time-out's rounds are used up.
LdrPartData* nextSlot(ZorLdrSender* sender, ZorLdrPxInfo* px, CodUint32 timeout)
{
    CodUint64 rounds = static_cast<CodUint64>(timeout) * kRoundsPerSecond + 1;
    for (CodUint64 r = 0; timeout == 0 || r < rounds; r++) {
        LdrPartData* slot = ldrTaskQueuePop(&sender->taskQueue);
        if (slot != nullptr) {
            return slot;
        }
        if (readersDone(px)) {
            return ldrTaskQueuePop(&sender->taskQueue);
        }
        if (ldrIsAborted(px) || __atomic_load_n(&sender->thread.closed, __ATOMIC_ACQUIRE)) {
            return nullptr;
        }
        idle();
    }
    return nullptr;
}

CodResult serveQueue(ZorLdrSender* sender, ZorLdr* loader)
{
    ZorLdrPxInfo* px = &loader->pxInfo;
    const LdrExecCtx* exec = &loader->execCtx;
    while (!ldrIsAborted(px) && !__atomic_load_n(&sender->thread.closed, __ATOMIC_ACQUIRE)) {
        CodDate start = sender->stat != nullptr ? ldrClockNow() : 0;
        LdrPartData* slot = nextSlot(sender, px, exec->attr.senderTimeout);
        if (sender->stat != nullptr) {
            ldrStatAddSince(&sender->stat->dequeStat, start);
        }
        if (slot == nullptr) {
            return 0;
        }
        if (sendSlot(px, sender, exec, slot) != 0) {
            return -1;
        }
    }
    return 0;
}

void exitSender(ZorLdrSender* sender, CodDate startTime)
{
    LdrSenderCtx* ctx = sender->loader->pxInfo.senderCtx;
    if (ctx->runningCount.load(std::memory_order_acquire) == 0) {
        ctx->allExited.store(true, std::memory_order_release);
    }
    sender->elapsedTime = ldrClockNow() - startTime;
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SENDER %lu] thread finish process and exit",
            static_cast<unsigned long>(codSimpleThreadId()));
}

}  // namespace

CodResult ldrScanSend(ZorLdrPxInfo* pxInfo, ZorLdrSender* sender, const LdrExecCtx* execCtx)
{
    LdrSenderCtx* ctx = pxInfo->senderCtx;
    for (CodUint32 i = 0; i < ctx->count; i++) {
        LdrQueue* queue = &ctx->senders[i].taskQueue;
        for (LdrPartData* slot = ldrTaskQueuePop(queue); slot != nullptr; slot = ldrTaskQueuePop(queue)) {
            if (sendSlot(pxInfo, sender, execCtx, slot) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

void ldrDecreaseRunningCount(ZorLdrPxInfo* pxInfo)
{
    LdrSenderCtx* ctx = pxInfo->senderCtx;
    spinLock(&ctx->lock, SPINLOCK_TAB_QUEUE);
    ctx->runningCount.fetch_sub(1, std::memory_order_acq_rel);
    spinUnlock(&ctx->lock);
}

void ldrSenderThreadProc(CodThread* thread)
{
    auto* sender = static_cast<ZorLdrSender*>(thread->arg);
    ZorLdr* loader = sender->loader;
    ZorLdrPxInfo* px = &loader->pxInfo;
    const LdrExecCtx* exec = &loader->execCtx;
    CodDate startTime = ldrClockNow();
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[SENDER %lu] thread start to process",
            static_cast<unsigned long>(codSimpleThreadId()));
    CodPointer p = nullptr;
    CodResult result = 0;
    if (exec->attr.needStat) {
        result = ldrMemAlloc0(&sender->chunkMa, sizeof(LdrSenderStat), &p, "sender stat");
        if (result == 0) {
            sender->stat = static_cast<LdrSenderStat*>(p);
            for (OxiCommStat* s : {&sender->stat->useConnStat, &sender->stat->rowToCol, &sender->stat->dequeStat}) {
                s->min = ~0ull;
            }
        }
    }
    if (result == 0 && exec->tableInfo.loadTable->outLineLobCnt > 0 &&
        ldrInitLobAssist(&sender->chunkMa, exec, &sender->lobAssist) != 0) {
        result = -1;
    }
    if (result == 0 && ldrMemAlloc0(&sender->chunkMa, LDR_MSG_BUF_SIZE, &p, "log msg buf size") == 0) {
        sender->msgBuf = static_cast<CodChar*>(p);
    } else {
        result = -1;
    }
    if (result == 0 && (exec->callback.ldrInitConnEnv(&loader->ldrCtx.params, &sender->chunkMa, &exec->attr,
                                                      &loader->instance, &sender->ldrEnv) != 0 ||
                        prepareConnections(sender, exec) != 0)) {
        result = -1;
    }
    if (result != 0) {
        // Nothing taken yet: the queue is served by the last sender. The failure is recorded
        // before the sessions already opened are ended (like any sender's, with a logout), so
        // that a failing logout cannot take its place.
        ldrRaiseAbort(px);
        if (sender->ldrEnv.handles != nullptr) {
            exec->callback.ldrFreeConn(&sender->ldrEnv, COD_TRUE);
        }
        ldrDecreaseRunningCount(px);
        exitSender(sender, startTime);
        return;
    }
    result = serveQueue(sender, loader);
    LdrSenderCtx* ctx = px->senderCtx;
    if (result == 0 && !ldrIsAborted(px)) {
        spinLock(&ctx->lock, SPINLOCK_TAB_QUEUE);
        // The last sender keeps the lock while it drains, so no other can decide to be the last.
        if (ctx->runningCount.load(std::memory_order_relaxed) == 1) {
            while (result == 0 && !readersDone(px) && !ldrIsAborted(px)) {
                result = ldrScanSend(px, sender, exec);
                idle();
            }
            if (result == 0 && !ldrIsAborted(px)) {
                result = ldrScanSend(px, sender, exec);
            }
        }
        ctx->runningCount.fetch_sub(1, std::memory_order_acq_rel);
        spinUnlock(&ctx->lock);
        // An abort raised meanwhile (while this sender drained or before) ends it like any abort:
        // a bulk load must not commit what it inserted.
        if (result == 0 && !ldrIsAborted(px)) {
            result = commitConnections(sender, exec->attr.needStat);
            exec->callback.ldrFreeConn(&sender->ldrEnv, COD_TRUE);
            if (result != 0) {
                ldrRaiseAbort(px);
            }
            exitSender(sender, startTime);
            return;
        }
    } else {
        ldrDecreaseRunningCount(px);
    }
    // Failure or abort: the failure is recorded first, so that the closing commit cannot hide it;
    // the rows inserted so far stay unless the load is a bulk load.
    if (result != 0) {
        ldrRaiseAbort(px);
    }
    if (!exec->attr.isBulkLoad && commitConnections(sender, exec->attr.needStat) != 0) {
        ldrRaiseAbort(px);
    }
    exec->callback.ldrFreeConn(&sender->ldrEnv, COD_TRUE);
    exitSender(sender, startTime);
}
