/*
 * ics_pool.cpp
 *    Link pools: slot allocation, rotating borrowing, link creation and adoption, sending with
 *    retry, stopping links and the per-link throughput window.
 */
#include <unistd.h>

#include "ics/ics_internal.h"
#include "ics/ics_protocol.h"

namespace {

void eventInitLocked(OxiEvent* event)
{
    event->mutex.status = MUTEX_STATUS_LOCK;
}

void eventSignal(OxiEvent* event)
{
    oxiMutexUnlock(&event->mutex);
}

void eventWait(OxiEvent* event, CodUint32 ms)
{
    (void)oxiMutexTimedLockUs(&event->mutex, (CodUint64)ms * 1000);
}

void setState(IcsLink* link, IcsLinkState state)
{
    icsStore(link->state, state);
}

void nodeDesc(IcsLinkPool* pool, IcsNodeDesc* desc)
{
    icsNodeGetNodeDesc(pool->node, desc);
}

// The seconds of the clock for the throughput window.
CodUint32 nowSec(IcsManager* mgr)
{
    return (CodUint32)(icsNowUs(mgr) / 1000000);
}

// The window's fields are read by statistics while their owner writes them.
void throughputUpdate(IcsThroughput* tp, CodUint32 t)
{
    CodUint32 last = icsLoad(tp->timeInSec);
    if (last == 0 || t - last >= 60) {
        for (CodUint32 i = 0; i < ICS_THROUGHPUT_SLOTS; i++) {
            icsStore(tp->slot[i], 0);
        }
        icsStore(tp->tempSlot, 0);
        icsStore(tp->timeInSec, t);
        return;
    }
    CodUint32 c = (last % 60) / 5;
    CodUint32 target = (t % 60) / 5;
    if (t - last < 5 && target == c) {
        icsStore(tp->timeInSec, t);
        return;
    }
    icsStore(tp->slot[c], icsLoad(tp->tempSlot));
    icsStore(tp->tempSlot, 0);
    for (CodUint32 i = (c + 1) % ICS_THROUGHPUT_SLOTS; i != target; i = (i + 1) % ICS_THROUGHPUT_SLOTS) {
        icsStore(tp->slot[i], 0);
    }
    icsStore(tp->timeInSec, t);
}

void raiseMax(IcsLinkPool* pool, CodUint32* field, CodUint32 cost, CodUint16 cmd, bool recv)
{
    if (cost <= icsLoad(*field)) {
        return;
    }
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    if (cost > *field) {
        icsStore(*field, cost);
        if (recv) {
            pool->maxRecvBlockCmd = cmd;
        }
    }
    spinUnlock(&pool->lock);
}

const CodChar* cmdDesc(IcsManager* mgr, CodUint16 cmd)
{
    return mgr->profile.getCmdDesc != nullptr ? mgr->profile.getCmdDesc(cmd) : "unknown";
}

template <typename T>
void addRelaxed(T& field, T value)
{
    __atomic_fetch_add(&field, value, __ATOMIC_RELAXED);
}

// The blocks of a chain that hold its size bytes, and no more: the peer reads exactly the head's
// size, so a block left past the end (spare caller blocks, room reserved ahead and not filled)
// would be taken for the next message's head and corrupt the stream.
CodResult sendChain(IcsLink* link, IcsMsg* msg, CodUint32 size)
{
    // Blocks may differ in size: the walk finds the one that holds the message's last byte.
    CodUint64 left = size;
    CodUint32 count = 0;
    while (count < msg->iovNum && msg->iovs[count].bufSize < left) {
        left -= msg->iovs[count].bufSize;
        count++;
    }
    if (count == msg->iovNum || msg->iovs[count].bufSize == left) {
        return link->cs.sendIoVec(&link->cs, msg->iovs, count == msg->iovNum ? count : count + 1);
    }
    // That block holds more than the message: only its share goes out.
    if (count > 0 && link->cs.sendIoVec(&link->cs, msg->iovs, count) != 0) {
        return -1;
    }
    return left == 0 ? 0 : link->cs.sendBytes(&link->cs, msg->iovs[count].buf, (CodUint32)left);
}

// A send of the message on the link at nowMs, the clock read its caller already took.
CodResult linkSendAt(IcsLink* link, IcsMsg* msg, CodUint64 nowMs)
{
    if (icsLinkCtrl(link) != 0) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    IcsManager* mgr = link->pool->mgr;
    if (msg->head->cmd == ICS_CMD_TRACE) {
        icsStore(link->hbTraceTime, icsNowUs(mgr));
    }
    CodUint32 size = msg->head->size;
    CodResult rc = msg->iovNum > 0 ? sendChain(link, msg, size) : link->cs.sendBytes(&link->cs, msg->buf, size);
    addRelaxed(link->sendPackets, (CodUint64)1);
    addRelaxed(link->sendBytes, (CodUint64)size);
    icsThroughputIncrease(&link->linkThroughput, (CodUint32)(nowMs / 1000), size);
    return rc;
}

}  // namespace

void icsThroughputIncrease(IcsThroughput* tp, CodUint32 now, CodUint32 bytes)
{
    throughputUpdate(tp, now);
    icsStore(tp->tempSlot, icsLoad(tp->tempSlot) + bytes);
}

CodUint64 icsThroughputCalcSum(IcsThroughput* tp, CodUint32 now)
{
    throughputUpdate(tp, now);
    CodUint64 sum = 0;
    for (CodUint32 i = 0; i < ICS_THROUGHPUT_SLOTS; i++) {
        sum += icsLoad(tp->slot[i]);
    }
    return sum;
}

void icsThroughputFold(IcsThroughput* pool, IcsThroughput* link, CodUint32 now)
{
    throughputUpdate(pool, now);
    throughputUpdate(link, now);
    for (CodUint32 i = 0; i < ICS_THROUGHPUT_SLOTS; i++) {
        pool->slot[i] += icsLoad(link->slot[i]);
        icsStore(link->slot[i], 0);
    }
    pool->tempSlot += icsLoad(link->tempSlot);
    icsStore(link->tempSlot, 0);
    icsStore(link->timeInSec, 0);
}

CodResult icsLinkPoolInit(IcsLinkPool* pool, IcsManager* mgr, IcsNode* node, CodUint16 level, CodUint16 count,
                          CodBool isSend)
{
    memset(pool, 0, sizeof(*pool));
    pool->mgr = mgr;
    pool->node = node;
    pool->isSend = isSend;
    pool->linkLevel = level;
    pool->maxLinkCount = count;
    eventInitLocked(&pool->event);
    CodUint32 bytes = (CodUint32)((count == 0 ? 1 : count) * sizeof(IcsLink));
    if (node->mctx != nullptr) {
        CodChar* buf = nullptr;
        if (mctxAlloc(node->mctx, bytes, &buf) != 0) {
            guardErrorCode();
            return -1;
        }
        memset(buf, 0, bytes);
        pool->icsLinks = reinterpret_cast<IcsLink*>(buf);
    } else {
        pool->icsLinks = static_cast<IcsLink*>(calloc(1, bytes));
        if (pool->icsLinks == nullptr) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)bytes, "ics link pool");
            return -1;
        }
    }
    const IcsProfile* p = &mgr->profile;
    for (CodUint16 i = 0; i < count; i++) {
        IcsLink* link = &pool->icsLinks[i];
        link->id = i;
        link->pool = pool;
        link->state = ICS_LINK_STATE_INVALID;
        link->cs.tcp.fd = -1;
        eventInitLocked(&link->event);
        if (p->reserveLinkNum > 0 && p->reserveLinks.linkLevel == level && p->reserveLinks.linkId == i) {
            link->isReserved = 1;
        }
    }
    return 0;
}

void icsLinkPoolRelease(IcsLinkPool* pool)
{
    // Slots in the node's memory context go with it.
    if (pool->node == nullptr || pool->node->mctx == nullptr) {
        free(pool->icsLinks);
    }
    pool->icsLinks = nullptr;
}

CodUint8 icsLinkCtrl(const IcsLink* link)
{
    return icsLoad(link->ctrl);
}

void icsLinkSetCtrl(IcsLink* link, CodUint8 bits)
{
    __atomic_fetch_or(&link->ctrl, bits, __ATOMIC_ACQ_REL);
}

CodResult icsLinkCheckStop(CodPointer ctx)
{
    if (icsLinkCtrl(static_cast<IcsLink*>(ctx)) != 0) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    return 0;
}

CodResult icsLinkAlloc(IcsLinkPool* pool, CodUint16 linkId, IcsLink** out)
{
    IcsNode* node = pool->node;
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    if (pool->linkCount >= pool->maxLinkCount) {
        CodUint32 count = pool->linkCount;
        spinUnlock(&pool->lock);
        COD_RAISE(ERR_CMM_CONNECT_NUM_LIMIT, "number of connections exceeds the limit, current: %u max: %u", count,
                  (CodUint32)pool->maxLinkCount);
        return -1;
    }
    IcsLink* link = nullptr;
    if (linkId != ICS_ANY_LINK) {
        if (linkId >= pool->maxLinkCount || pool->icsLinks[linkId].isUsed) {
            spinUnlock(&pool->lock);
            COD_RAISE(linkId >= pool->maxLinkCount ? ERR_CMM_INVALID_LINK_ID : ERR_CMM_LINK_IN_USE,
                      linkId >= pool->maxLinkCount ? "invalid link id %u_%u_%u" : "ICS link %u_%u_%u already in use",
                      (CodUint32)node->id, (CodUint32)pool->linkLevel, (CodUint32)linkId);
            return -1;
        }
        link = &pool->icsLinks[linkId];
    } else {
        // A reserved slot is only ever made by its taker, never handed to a plain sender.
        for (CodUint16 i = 0; i < pool->maxLinkCount && link == nullptr; i++) {
            IcsLink* l = &pool->icsLinks[i];
            if (!l->isUsed && !(pool->isSend && l->isReserved)) {
                link = l;
            }
        }
        if (link == nullptr) {
            CodUint32 count = pool->linkCount;
            spinUnlock(&pool->lock);
            COD_RAISE(ERR_CMM_CONNECT_NUM_LIMIT, "number of connections exceeds the limit, current: %u max: %u", count,
                      (CodUint32)pool->maxLinkCount);
            return -1;
        }
    }
    if ((icsLinkCtrl(link) & ICS_LINK_CTRL_STOP) != 0) {
        spinUnlock(&pool->lock);
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    setState(link, ICS_LINK_STATE_HANDSHAKE);
    link->isUsed = COD_TRUE;
    icsStore(link->ctrl, 0);
    link->isIdle = COD_FALSE;
    pool->linkCount++;
    spinUnlock(&pool->lock);
    *out = link;
    return 0;
}

void icsLinkRelease(IcsLink* link)
{
    IcsLinkPool* pool = link->pool;
    CodUint32 now = nowSec(pool->mgr);
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    if (link->isUsed) {
        link->isUsed = COD_FALSE;
        pool->linkCount--;
        pool->sendPackets += icsLoad(link->sendPackets);
        pool->recvPackets += icsLoad(link->recvPackets);
        pool->sendBytes += icsLoad(link->sendBytes);
        pool->recvBytes += icsLoad(link->recvBytes);
        icsThroughputFold(&pool->poolThroughput, &link->linkThroughput, now);
        link->haveRecvUserMsg = 0;
        icsStore(link->sendPackets, 0);
        icsStore(link->recvPackets, 0);
        icsStore(link->sendBytes, 0);
        icsStore(link->recvBytes, 0);
        icsStore(link->connVersion.version, 0);
        link->isIdle = COD_FALSE;
        setState(link, ICS_LINK_STATE_INIT);
    }
    spinUnlock(&pool->lock);
}

IcsLink* icsLinkGetIdle(IcsLinkPool* pool, CodUint16 linkId)
{
    IcsLink* found = nullptr;
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    CodUint16 n = pool->maxLinkCount;
    if (linkId != ICS_ANY_LINK) {
        if (linkId < n && pool->icsLinks[linkId].isIdle) {
            found = &pool->icsLinks[linkId];
        }
    } else if (n == 1) {
        if (pool->icsLinks[0].isIdle && !pool->icsLinks[0].isReserved) {
            found = &pool->icsLinks[0];
        }
    } else if (n > 1) {
        CodUint16 start = pool->checkIdleStart >= n ? 0 : pool->checkIdleStart;
        for (CodUint16 k = 0; k < n && found == nullptr; k++) {
            IcsLink* l = &pool->icsLinks[(start + k) % n];
            if (l->isIdle && !l->isReserved) {
                found = l;
            }
        }
        if (found != nullptr) {
            pool->checkIdleStart = (CodUint16)(found->id + 1);
        }
    }
    if (found != nullptr && icsLinkCtrl(found) != 0) {
        found = nullptr;
    }
    if (found != nullptr) {
        found->isIdle = COD_FALSE;
    }
    spinUnlock(&pool->lock);
    return found;
}

void icsLinkPoolPushFree(IcsLinkPool* pool, IcsLink* link)
{
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    link->isIdle = COD_TRUE;
    spinUnlock(&pool->lock);
    eventSignal(&pool->event);
}

void icsReturnLink(IcsLink* link)
{
    icsLinkPoolPushFree(link->pool, link);
}

CodUint16 icsLinkPoolLinkCount(IcsLinkPool* pool)
{
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    CodUint16 n = pool->linkCount;
    spinUnlock(&pool->lock);
    return n;
}

CodBool icsLinkIsUpperLimit(IcsLinkPool* pool)
{
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    CodBool full = pool->linkCount >= pool->maxLinkCount ? COD_TRUE : COD_FALSE;
    spinUnlock(&pool->lock);
    return full;
}

CodUint32 icsLinkPoolGetMaxSendTime(IcsLinkPool* pool)
{
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    CodUint32 max = pool->maxSendBlockTime;
    spinUnlock(&pool->lock);
    return max;
}

CodUint32 icsLinkPoolGetMaxRecvBlockTime(IcsLinkPool* pool, CodUint16* cmd)
{
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    CodUint32 max = pool->maxRecvBlockTime;
    *cmd = pool->maxRecvBlockCmd;
    spinUnlock(&pool->lock);
    return max;
}

CodUint64 icsLinkPoolGetLatestRecvTime(IcsLinkPool* pool)
{
    CodUint64 newest = 0;
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    for (CodUint16 i = 0; i < pool->maxLinkCount; i++) {
        IcsLink* l = &pool->icsLinks[i];
        CodUint64 t = icsLoad(l->lastRecvTime);
        if (l->isUsed && t > newest) {
            newest = t;
        }
    }
    spinUnlock(&pool->lock);
    return newest;
}

void waitLinkState(IcsLink* link, CodBool orStarting, const CodChar* label)
{
    CodUint32 sleeps = 0;
    for (;;) {
        IcsLinkState s = icsLoad(link->state);
        if (!(s == ICS_LINK_STATE_HANDSHAKE || (orStarting && s == ICS_LINK_STATE_STARTING))) {
            break;
        }
        usleep(10000);
        sleeps++;
        if (sleeps == 1000) {
            IcsNodeDesc desc;
            nodeDesc(link->pool, &desc);
            COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "long wait ics link %s for node %s, level %u, link id %u timeout(10s)",
                    label, desc.desc, (CodUint32)link->pool->linkLevel, (CodUint32)link->id);
        }
    }
    if (sleeps >= 1000) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "long wait complete");
    }
}

CodResult icsStartLinkThread(IcsLink* link)
{
    if (icsLoad(link->isThreadStart)) {
        return 0;
    }
    IcsLinkPool* pool = link->pool;
    IcsManager* mgr = pool->mgr;
    if (link->name[0] == '\0') {
        snprintf(link->name, ICS_LINK_NAME_SIZE, "ICS_%s%u_%u_%u", pool->isSend ? "SEND" : "RECV",
                 (CodUint32)pool->node->id, (CodUint32)pool->linkLevel, (CodUint32)link->id);
    }
    if (!icsIsStarted(mgr)) {
        COD_RAISE(ERR_CMM_ICS_NOT_STARTED, "ICS manager does not start");
        return -1;
    }
    codInitThread(mgr->profile.threadM, &link->thread, icsServiceProc, ICS_THREAD_STACK_SIZE, link, link->name);
    icsStore(link->isThreadStart, COD_TRUE);
    if (codStartThread(&link->thread) != 0) {
        icsStore(link->isThreadStart, COD_FALSE);
        return -1;
    }
    return 0;
}

void icsTryReportDisConnectEvent(IcsLink* link, IcsConnVersion version)
{
    IcsLinkPool* pool = link->pool;
    IcsNode* node = pool->node;
    if (!pool->mgr->profile.isResponseLinkEvent || !icsNodeShareLockAndExcludeRemoveState(node)) {
        return;
    }
    if (icsNodeSetConnState(node, ICS_CONN_STATE_INVALID, version)) {
        IcsEvent ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = ICS_EVENT_TYPE_DISCONNECT;
        ev.disconnect.nodeId = node->id;
        ev.disconnect.connVersion = version;
        icsHandleAndReportEvent(pool->mgr, node, &ev);
    }
    icsNodeUnlock(node);
}

CodResult icsLinkPoolLinkCreate(IcsLinkPool* pool, IcsLink** out, CodUint16 linkId)
{
    if (pool == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    IcsManager* mgr = pool->mgr;
    IcsNode* node = pool->node;
    IcsLink* link = nullptr;
    if (icsLinkAlloc(pool, linkId, &link) != 0) {
        return -1;
    }
    CodChar address[ICS_ADDRESS_SIZE];
    icsNodeCopyAddress(node, address);
    if (icsStartLinkThread(link) != 0 || csConnect(address, &link->cs) != 0) {
        guardErrorCode();
        icsLinkRelease(link);
        return -1;
    }
    if (codGetLogger()->level <= COD_LOG_LEVEL_TRACE) {
        CodChar local[ICS_ADDRESS_SIZE] = "";
        CodChar peer[ICS_ADDRESS_SIZE] = "";
        (void)icsGetAddr(&link->cs, local, COD_TRUE);
        (void)icsGetAddr(&link->cs, peer, COD_FALSE);
        codCleanError();
        COD_LOG(COD_LOG_LEVEL_TRACE, 0, ICS_LOG_PREFIX "new connect %s -> %s", local, peer);
    }
    link->cs.checkCtx = link;
    link->cs.checkMethod = icsLinkCheckStop;
    link->linkCreateTimeStamp = codNow();
    icsStore(link->linkCreateTime, icsNowMs(mgr));
    IcsMsgHandshakeAck ack;
    if (icsHandshake(mgr, link, pool->linkLevel, &ack) != 0) {
        guardErrorCode();
        csDisconnect(&link->cs);
        icsLinkRelease(link);
        return -1;
    }
    IcsEvent ev;
    (void)icsNodeHandshakeVer(node, ack.nodeVersion, ack.connVersion, &ev, link);
    if (ev.type != ICS_EVENT_TYPE_INVALID) {
        icsHandleAndReportEvent(mgr, node, &ev);
    }
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    setState(link, ICS_LINK_STATE_STARTING);
    spinUnlock(&pool->lock);
    eventSignal(&link->event);
    waitLinkState(link, COD_TRUE, "started");
    if (out != nullptr) {
        *out = link;
    } else {
        icsLinkPoolPushFree(pool, link);
    }
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    if (pool->sumLinkCount < 65535) {
        pool->sumLinkCount++;
    }
    spinUnlock(&pool->lock);
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, ICS_LOG_PREFIX "ics create send link %u_%u_%u", (CodUint32)node->id,
            (CodUint32)pool->linkLevel, (CodUint32)link->id);
    return 0;
}

CodResult icsLinkPoolRecvAdd(IcsLinkPool* pool, const CsLink* cs, const IcsMsgHandshake* request)
{
    IcsManager* mgr = pool->mgr;
    IcsNode* node = pool->node;
    IcsLink* link = nullptr;
    if (icsLinkAlloc(pool, ICS_ANY_LINK, &link) != 0) {
        return -1;
    }
    link->cs = *cs;
    link->cs.checkCtx = link;
    link->cs.checkMethod = icsLinkCheckStop;
    icsStore(link->connVersion.version, 0);
    link->linkCreateTimeStamp = codNow();
    icsStore(link->linkCreateTime, icsNowMs(mgr));
    IcsMsgHandshakeAck ack;
    memset(&ack, 0, sizeof(ack));
    ack.magicNumber = ICS_HANDSHAKE_ACK_MAGIC;
    ack.result = ICS_HANDSHAKE_SUCCESS;
    ack.nodeVersion = mgr->profile.startupVersion;
    ack.connVersion = icsNodeConnVersion(node).localConnVersion;
    // The link's thread reads nothing before TLS is up: it waits for the starting state.
    if (icsStartLinkThread(link) != 0 || link->cs.sendBytes(&link->cs, &ack, sizeof(ack)) != 0 ||
        icsSSLAccept(mgr, &link->cs, node->id) != 0) {
        guardErrorCode();
        // The listener closes the socket it still owns.
        link->cs.tcp.fd = -1;
        link->cs.connected = COD_FALSE;
        icsLinkRelease(link);
        return -1;
    }
    IcsEvent ev;
    (void)icsNodeHandshakeVer(node, request->srcNodeVersion, request->srcConnVersion, &ev, link);
    if (ev.type != ICS_EVENT_TYPE_INVALID) {
        icsHandleAndReportEvent(mgr, node, &ev);
    }
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    setState(link, ICS_LINK_STATE_STARTING);
    if (pool->sumLinkCount < 65535) {
        pool->sumLinkCount++;
    }
    spinUnlock(&pool->lock);
    eventSignal(&link->event);
    icsLinkPoolPushFree(pool, link);
    return 0;
}

CodBool icsLinkPoolPopFree(IcsLinkPool* pool, CodUint32 timeout, IcsLink** out, CodUint16 linkId)
{
    IcsManager* mgr = pool->mgr;
    // The clock is read only once a sender has to wait: an idle link goes out at once.
    IcsLink* idle = icsLinkGetIdle(pool, linkId);
    if (idle != nullptr) {
        *out = idle;
        return COD_TRUE;
    }
    CodUint64 start = icsNowMs(mgr);
    do {
        IcsLink* link = icsLinkGetIdle(pool, linkId);
        if (link != nullptr) {
            *out = link;
            return COD_TRUE;
        }
        spinLock(&pool->lock, SPINLOCK_ICS_POOL);
        bool canCreate = pool->linkCount < pool->maxLinkCount &&
                         (linkId == ICS_ANY_LINK || (linkId < pool->maxLinkCount && !pool->icsLinks[linkId].isUsed));
        spinUnlock(&pool->lock);
        if (canCreate) {
            if (icsLinkPoolLinkCreate(pool, out, linkId) == 0) {
                COD_LOG(COD_LOG_LEVEL_DEBUG, 0, ICS_LOG_PREFIX "create link(%u_%u) successfully",
                        (CodUint32)pool->node->id, (CodUint32)pool->linkLevel);
                return COD_TRUE;
            }
            codCleanError();
        }
        eventWait(&pool->event, timeout <= 10 ? timeout : 10);
    } while (start + timeout > icsNowMs(mgr));
    return COD_FALSE;
}

CodResult icsLinkSend(IcsLink* link, IcsMsg* msg)
{
    return linkSendAt(link, msg, icsNowMs(link->pool->mgr));
}

CodResult icsSendByLink(IcsLink* link, IcsMsg* msg)
{
    return icsLinkSendWithDebug(link, msg, COD_FALSE);
}

CodResult icsLinkSendWithDebug(IcsLink* link, IcsMsg* msg, CodBool giveBack)
{
    IcsLinkPool* pool = link->pool;
    IcsManager* mgr = pool->mgr;
    IcsNode* node = pool->node;
    CodUint16 cmd = msg->head->cmd;
    CodUint64 start = icsNowMs(mgr);
    if (!icsNodeConnStateIsValid(node) && cmd != ICS_CMD_HEARTBEAT && cmd != ICS_CMD_HEARTBEAT_ACK) {
        // Nothing came from the node since this link was made: prove the peer answers first.
        CodUint64 created = icsLoad(link->linkCreateTime);
        if (created > icsGetMaxTimestamp(node)) {
            IcsMsg hb;
            IcsMsgHead head;
            icsPackHeartbeatMsg(&hb, &head, node->id, (CodUint16)mgr->profile.localId, COD_FALSE);
            (void)icsLinkSend(link, &hb);
            codCleanError();
            CodUint64 waitStart = icsNowMs(mgr);
            while (icsGetMaxTimestamp(node) < created && icsNowMs(mgr) - waitStart < 50) {
                usleep(1000);
            }
            if (icsGetMaxTimestamp(node) < created) {
                if (giveBack) {
                    icsLinkPoolPushFree(pool, link);
                }
                COD_RAISE(ERR_CMM_SEND_FAIL, "failed to send, %s", "the sending link is in an invalid state");
                return -1;
            }
        }
        IcsConnVersion v;
        v.version = icsLoad(link->connVersion.version);
        if (icsNodeSetConnState(node, ICS_CONN_STATE_VALID, v)) {
            IcsEvent ev;
            memset(&ev, 0, sizeof(ev));
            ev.type = ICS_EVENT_TYPE_CONNECT;
            ev.connect.nodeId = node->id;
            icsReportEvent(mgr, &ev);
        }
    }
    IcsLinkDebugInfo* dbg = &link->sendDebugInfo;
    __atomic_fetch_add(&dbg->currSeqNum, 1, __ATOMIC_ACQ_REL);
    icsStore(dbg->threadId, (CodUint64)codSimpleThreadId());
    icsStore(dbg->cmd, cmd);
    icsStore(dbg->size, msg->head->size);
    icsStore(dbg->startTime, start);
    CodUint8 seq = __atomic_add_fetch(&dbg->currSeqNum, 1, __ATOMIC_ACQ_REL);
    CodResult rc = linkSendAt(link, msg, start);
    icsStore(dbg->loggedSeqNum, seq);
    CodUint64 end = icsNowMs(mgr);
    icsStore(link->lastSendTime, end);
    IcsConnVersion version;
    version.version = icsLoad(link->connVersion.version);
    if (rc != 0) {
        CodLogLevel lvl = icsNodeIsLogSuppress(node, ICS_LOG_SEND) ? COD_LOG_LEVEL_TRACE : COD_LOG_LEVEL_ERROR;
        COD_LOG(lvl, codGetErrorCode(), ICS_LOG_PREFIX "ics link %u_%u_%u, send message failed: %s", (CodUint32)node->id,
                (CodUint32)pool->linkLevel, (CodUint32)link->id, codGetLastErrorMsg());
        icsLinkSetCtrl(link, ICS_LINK_CTRL_CLOSE);
    } else {
        icsNodeClearLogSuppress(node, ICS_LOG_SEND);
    }
    if (giveBack) {
        icsLinkPoolPushFree(pool, link);
    }
    CodUint64 cost = end - start;
    if (cost > 0) {
        raiseMax(pool, &pool->maxSendBlockTime, (CodUint32)cost, cmd, false);
        if (cost > ICS_SLOW_OP_MS) {
            addRelaxed(pool->sendTimeoutCnt, (CodUint32)1);
            COD_LOG(COD_LOG_LEVEL_WARN, 0, ICS_LOG_PREFIX "process sent from %u to %u cmd [%u, %s] cost time %ums",
                    (CodUint32)msg->head->srcNode, (CodUint32)msg->head->dstNode, (CodUint32)cmd,
                    cmdDesc(mgr, cmd), (CodUint32)cost);
        }
    }
    if (rc != 0) {
        icsTryReportDisConnectEvent(link, version);
    }
    return rc;
}

CodResult icsLinkPoolSend(IcsLinkPool* pool, IcsMsg* msg, CodUint32 timeout, CodUint16 linkId)
{
    IcsManager* mgr = pool->mgr;
    IcsNode* node = pool->node;
    if (linkId != ICS_ANY_LINK && linkId >= pool->maxLinkCount) {
        COD_RAISE(ERR_CMM_INVALID_LINK_ID, "invalid link id %u_%u_%u", (CodUint32)node->id,
                  (CodUint32)pool->linkLevel, (CodUint32)linkId);
        return -1;
    }
    CodUint64 deadline = icsNowMs(mgr) + timeout;
    for (;;) {
        if (!icsIsStarted(mgr)) {
            COD_RAISE(ERR_CMM_ICS_NOT_STARTED, "ICS manager does not start");
            return -1;
        }
        IcsLink* link = nullptr;
        if (!icsLinkPoolPopFree(pool, 100, &link, linkId)) {
            const CodChar* reason = nullptr;
            if (mgr->profile.isInterruptResendWhenDisconnect && !icsNodeConnStateIsValidOrPending(node)) {
                reason = "node disconnect and interrupt retry";
            } else if (icsNowMs(mgr) >= deadline) {
                reason = icsLinkPoolLinkCount(pool) > 0 ? "wait free link or reconnect timeout" : "try reconnect timeout";
            }
            if (reason == nullptr) {
                continue;
            }
            IcsNodeDesc desc;
            nodeDesc(pool, &desc);
            COD_RAISE(ERR_CMM_SEND_TIMEOUT, "send message to node %s with link level %u timeout %ums, %s", desc.desc,
                      (CodUint32)pool->linkLevel, timeout, reason);
            return -1;
        }
        if (icsLinkSendWithDebug(link, msg, COD_TRUE) == 0) {
            return 0;
        }
        if (icsNowMs(mgr) >= deadline) {
            return -1;
        }
        codCleanError();
    }
}

void icsLinkPoolStop(IcsLinkPool* pool, CodBool shutdown, const IcsConnVersion* version)
{
    for (CodUint16 i = 0; i < pool->maxLinkCount; i++) {
        IcsLink* link = &pool->icsLinks[i];
        if (!shutdown) {
            if (version == nullptr || icsLoad(link->connVersion.version) == version->version) {
                icsLinkSetCtrl(link, ICS_LINK_CTRL_CLOSE);
            }
            continue;
        }
        spinLock(&pool->lock, SPINLOCK_ICS_POOL);
        icsLinkSetCtrl(link, ICS_LINK_CTRL_STOP);
        spinUnlock(&pool->lock);
        waitLinkState(link, COD_FALSE, "can stop");
        if (icsLoad(link->isThreadStart)) {
            codStopThread(&link->thread);
        }
        icsStore(link->isThreadStart, COD_FALSE);
        icsStore(link->ctrl, 0);
        IcsNodeDesc desc;
        nodeDesc(pool, &desc);
        COD_LOG(COD_LOG_LEVEL_DEBUG, 0, ICS_LOG_PREFIX "ics link for node %s, level %u, link id %u stopped", desc.desc,
                (CodUint32)pool->linkLevel, (CodUint32)i);
    }
}
