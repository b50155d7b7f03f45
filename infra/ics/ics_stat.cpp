/*
 * ics_stat.cpp
 *    Statistics of nodes, of the whole service and of single links, and the trace probe that
 *    measures how long a link takes to answer.
 */
#include <sys/ioctl.h>

#include "ics/ics_internal.h"
#include "ics/ics_protocol.h"

namespace {

// Gathers the counters of pools and links into figures for one node, for the whole service or for
// one link, and sends trace probes. A node's figures start from its stored statistics and, while
// it is active, grow by its send and receive pools at each level; the service figures add up those
// of the nodes found in the registry. Link counters are loaded one by one with icsLoad, so a sum
// is not a snapshot of a single moment, and throughput is computed from a private copy of the
// slots. Probes run from icsTraceTrigger through traceNode to traceLink.
CodUint64 linkThroughput(IcsThroughput* tp, CodUint32 now)
{
    IcsThroughput copy;
    copy.timeInSec = icsLoad(tp->timeInSec);
    copy.tempSlot = icsLoad(tp->tempSlot);
    for (CodUint32 i = 0; i < ICS_THROUGHPUT_SLOTS; i++) {
        copy.slot[i] = icsLoad(tp->slot[i]);
    }
    return icsThroughputCalcSum(&copy, now);
}

// Called once for each pool, so it adds to stat and sumLinks and never resets them. Block times
// are combined as a maximum instead of a sum.
void addPool(IcsLinkPool* pool, IcsNodeStat* stat, CodUint32 now, CodUint32* sumLinks)
{
    CodUint32 maxSend = icsLinkPoolGetMaxSendTime(pool);
    if (maxSend > stat->maxSendBlockTime) {
        stat->maxSendBlockTime = maxSend;
    }
    CodUint16 cmd = 0;
    CodUint32 maxRecv = icsLinkPoolGetMaxRecvBlockTime(pool, &cmd);
    // The command is replaced only together with the time it belongs to; on a tie the earlier
    // pool's command stays.
    if (maxRecv > stat->maxRecvBlockTime) {
        stat->maxRecvBlockTime = maxRecv;
        stat->maxRecvBlockCmd = cmd;
    }
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    stat->linkCount += pool->linkCount;
    *sumLinks += pool->sumLinkCount;
    stat->sendPackets += pool->sendPackets;
    stat->recvPackets += pool->recvPackets;
    stat->sendBytes += pool->sendBytes;
    stat->recvBytes += pool->recvBytes;
    stat->throughput += icsThroughputCalcSum(&pool->poolThroughput, now);
    // Totals are the pool's own counters plus those of each link slot. Slots are not tested for
    // use, so whatever counts they hold are included.
    for (CodUint16 i = 0; i < pool->maxLinkCount; i++) {
        IcsLink* l = &pool->icsLinks[i];
        stat->sendPackets += icsLoad(l->sendPackets);
        stat->recvPackets += icsLoad(l->recvPackets);
        stat->sendBytes += icsLoad(l->sendBytes);
        stat->recvBytes += icsLoad(l->recvBytes);
        stat->throughput += linkThroughput(&l->linkThroughput, now);
    }
    spinUnlock(&pool->lock);
}

// The socket's unsent or unread bytes, -1 when it would not say.
CodInt32 queueSize(const IcsLink* link, unsigned long request)
{
    int n = 0;
    return ioctl(link->cs.tcp.fd, request, &n) == 0 ? n : -1;
}

CodDate stampOf(const IcsLink* link, CodUint64 ms)
{
    // Converts a millisecond clock value into a date by its distance from the link's creation.
    // Created at 5000 and last used at 5250, the link gets its creation stamp plus 250000. A value
    // of 0 stays 0 instead of becoming a date.
    CodUint64 created = icsLoad(link->linkCreateTime);
    return ms == 0 ? 0 : link->linkCreateTimeStamp + (CodDate)((ms - created) * 1000);
}

CodResult invalidLinkId(CodUint32 node, CodUint32 level, CodUint32 link)
{
    COD_RAISE(ERR_CMM_INVALID_LINK_ID, "invalid link id %u_%u_%u", node, level, link);
    return -1;
}

CodResult traceLink(IcsManager* mgr, IcsNode* node, CodUint16 level, CodUint16 linkId, const IcsTraceParam* param)
{
    IcsLinkPool* pool = &node->sendPool[level];
    if (linkId >= pool->maxLinkCount) {
        return invalidLinkId(node->id, level, linkId);
    }
    IcsLink* link = &pool->icsLinks[linkId];
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    bool used = link->isUsed;
    spinUnlock(&pool->lock);
    // An unused slot is no error, so a sweep over all links goes on to the next one.
    if (!used) {
        return 0;
    }
    IcsMsg msg;
    IcsLinkId id = {node->id, level, linkId};
    // The same caller buffer is passed for each link, so one buffer serves the whole sweep.
    // Packing also sets msg.head, so the node ids can be filled in only afterwards.
    icsPackTraceMsg(&msg, param->buf, param->packetSize, id, icsLoad(link->traceId), COD_FALSE);
    msg.head->srcNode = (CodUint16)mgr->profile.localId;
    msg.head->dstNode = node->id;
    // The probe carries the id from before the increment: with 7 stored it is packed with 7 and
    // the link then holds 8, whether or not the send succeeds.
    __atomic_fetch_add(&link->traceId, 1, __ATOMIC_RELAXED);
    return icsLinkPoolSend(pool, &msg, 100, linkId);
}

CodResult traceNode(IcsManager* mgr, CodUint32 nodeId, const IcsTraceParam* param)
{
    IcsNode* node = nullptr;
    if (icsExtArrayObjGet(&mgr->nodes, nodeId, &node) != 0) {
        return -1;
    }
    // A node that is inactive or being removed is skipped as success. Once the second call
    // succeeds the node is share-locked, so everything below must reach icsNodeUnlock.
    if (!icsNodeIsActive(node) || !icsNodeShareLockAndExcludeRemoveState(node)) {
        return 0;
    }
    CodResult rc = 0;
    CodUint16 levels = mgr->profile.linkMaxLevel;
    CodUint16 first = param->linkId.linkLevel == ICS_ALL_LEVELS ? 0 : param->linkId.linkLevel;
    // last is exclusive: with 3 levels, all levels gives 0 to 3 and level 1 alone gives 1 to 2.
    CodUint16 last = param->linkId.linkLevel == ICS_ALL_LEVELS ? levels : (CodUint16)(first + 1);
    if (first >= levels) {
        // Sets rc instead of returning, because the node lock is still held; a value other than 0
        // also keeps the loop from starting.
        rc = invalidLinkId(nodeId, first, param->linkId.linkId);
    }
    for (CodUint16 level = first; rc == 0 && level < last; level++) {
        if (param->linkId.linkId == ICS_ANY_LINK) {
            for (CodUint16 i = 0; rc == 0 && i < mgr->profile.linkLevels[level]; i++) {
                rc = traceLink(mgr, node, level, i, param);
            }
        } else {
            rc = traceLink(mgr, node, level, param->linkId.linkId, param);
        }
    }
    icsNodeUnlock(node);
    return rc;
}

}  // namespace

CodResult icsGetNodeStat(IcsManager* mgr, CodUint32 nodeId, IcsNodeStat* stat)
{
    if (mgr == nullptr || stat == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    IcsNode* node = nullptr;
    if (icsExtArrayObjGet(&mgr->nodes, nodeId, &node) != 0) {
        return -1;
    }
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    *stat = node->stat;
    // The structure copy is a plain read, so dropPackets is loaded again with icsLoad to replace
    // the copied value.
    stat->dropPackets = icsLoad(node->stat.dropPackets);
    spinUnlock(&node->lock);
    stat->isActive = icsNodeIsActive(node);
    // An inactive node still succeeds, with its stored figures only; its pools are not visited.
    if (!stat->isActive) {
        return 0;
    }
    CodUint32 now = (CodUint32)(icsNowUs(mgr) / 1000000);
    CodUint32 sumLinks = 0;
    for (CodUint16 level = 0; level < mgr->profile.linkMaxLevel; level++) {
        addPool(&node->sendPool[level], stat, now, &sumLinks);
        addPool(&node->recvPool[level], stat, now, &sumLinks);
        stat->sendTimeoutCnt[level] = icsLoad(node->sendPool[level].sendTimeoutCnt);
        stat->recvTimeoutCnt[level] = icsLoad(node->recvPool[level].recvTimeoutCnt);
    }
    // A sum too large for 16 bits is reported as 0 and not truncated: 70000 gives 0, not 4464.
    stat->sumLinkCount = sumLinks > 65535 ? 0 : (CodUint16)sumLinks;
    return 0;
}

CodResult icsGetStat(IcsManager* mgr, IcsStat* stat)
{
    if (mgr == nullptr || stat == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    memset(stat, 0, sizeof(*stat));
    IcsExtArrayIter it;
    icsExtArrayIterInit(&mgr->nodes, &it);
    CodUint32 id = 0;
    IcsNode* node = nullptr;
    while (icsExtArrayIterNext(&it, &id, &node)) {
        // Nodes being removed add nothing to the sums, though nodeNum below still counts them
        // while they are registered.
        if (icsNodeConnStateIsRemove(node)) {
            continue;
        }
        IcsNodeStat ns;
        // One failing node fails the whole call, and stat then holds the sums reached so far.
        if (icsGetNodeStat(mgr, id, &ns) != 0) {
            return -1;
        }
        stat->sendPackets += ns.sendPackets;
        stat->recvPackets += ns.recvPackets;
        stat->sendBytes += ns.sendBytes;
        stat->recvBytes += ns.recvBytes;
        stat->disconnectTimes += ns.disconnectTimes;
        stat->linkCount += ns.linkCount;
        stat->sumLinkCount += ns.sumLinkCount;
        for (CodUint32 l = 0; l < ICS_MAX_LINK_LEVEL; l++) {
            stat->sendTimeoutCnt[l] += ns.sendTimeoutCnt[l];
            stat->recvTimeoutCnt[l] += ns.recvTimeoutCnt[l];
        }
        if (ns.maxSendBlockTime > stat->maxSendBlockTime) {
            stat->maxSendBlockTime = ns.maxSendBlockTime;
        }
        if (ns.maxRecvBlockTime > stat->maxRecvBlockTime) {
            stat->maxRecvBlockTime = ns.maxRecvBlockTime;
            stat->maxRecvBlockCmd = ns.maxRecvBlockCmd;
        }
    }
    stat->nodeNum = (CodUint16)icsExtArrayObjCount(&mgr->nodes);
    // Derived from the link count and not measured: 6 links give 8.
    stat->threadNum = (CodUint16)(stat->linkCount + 2);
    return 0;
}

CodResult icsGetLinkStat(IcsManager* mgr, IcsLinkId linkId, IcsLinkStat* stat)
{
    if (mgr == nullptr || stat == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    IcsLink* link = nullptr;
    if (icsGetLinkById(mgr, linkId, &link) != 0) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, codGetErrorCode(), ICS_LOG_PREFIX "failed to get link stat, reason: %s",
                codGetLastErrorMsg());
        return -1;
    }
    memset(stat, 0, sizeof(*stat));
    IcsLinkPool* pool = link->pool;
    stat->peerId = pool->node->id;
    // -1 marks a size that could not be read. It stays when the link has no usable socket, and the
    // checks after the unlock test for it.
    stat->sendQueueSize = -1;
    stat->recvQueueSize = -1;
    // The socket is closed only after its slot left these states under the pool lock.
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    IcsLinkState state = icsLoad(link->state);
    stat->linkState = (CodUint8)state;
    if (link->isUsed && (state == ICS_LINK_STATE_STARTING || state == ICS_LINK_STATE_STARTED)) {
        (void)icsGetAddr(&link->cs, stat->addr, COD_TRUE);
        (void)icsGetAddr(&link->cs, stat->peerAddr, COD_FALSE);
        stat->sendQueueSize = queueSize(link, TIOCOUTQ);
        stat->recvQueueSize = queueSize(link, FIONREAD);
    }
    spinUnlock(&pool->lock);
    // From here on a missing queue size records an error but does not fail the call: the other
    // fields are still filled and 0 is returned. Callers recognise the case by the -1 in the size.
    codCleanError();
    if (stat->sendQueueSize < 0) {
        COD_RAISE(ERR_CMM_SOCKET_ERROR, "failed to %s, %s", "get tcp send queue size", "no socket");
    }
    if (stat->recvQueueSize < 0) {
        COD_RAISE(ERR_CMM_SOCKET_ERROR, "failed to %s, %s", "get tcp recv queue size", "no socket");
    }
    stat->linkLevel = linkId.linkLevel;
    stat->linkId = linkId.linkId;
    IcsConnVersion v;
    // The version is loaded once as a whole, so the parts taken from v below belong together.
    v.version = icsLoad(link->connVersion.version);
    stat->connVersion = v.version;
    stat->peerNodeVersion = v.nodeVersion;
    stat->localConnVersion = v.localConnVersion;
    stat->peerConnVersion = v.peerConnVersion;
    stat->linkCreateTime = link->linkCreateTimeStamp;
    stat->sendPackets = icsLoad(link->sendPackets);
    stat->recvPackets = icsLoad(link->recvPackets);
    stat->sendBytes = icsLoad(link->sendBytes);
    stat->recvBytes = icsLoad(link->recvBytes);
    stat->throughput = linkThroughput(&link->linkThroughput, (CodUint32)(icsNowUs(mgr) / 1000000));
    stat->hbTraceTime = icsLoad(link->hbTraceTime);
    stat->hbResponseTime = icsLoad(link->hbResponseTime);
    stat->lastSendTime = stampOf(link, icsLoad(link->lastSendTime));
    stat->lastRecvTime = stampOf(link, icsLoad(link->lastRecvTime));
    return 0;
}

CodResult icsTraceTrigger(IcsManager* mgr, const IcsTraceParam* param)
{
    if (mgr == nullptr || param == nullptr || param->buf == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    // The probe is a message: a size below its head would be refused by the peer as corrupt.
    if (param->packetSize < ICS_MSG_HEAD_SIZE) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "trace packet size below the message head");
        return -1;
    }
    // Probing the local node does nothing and counts as success.
    if (param->linkId.nodeId == mgr->profile.localId) {
        return 0;
    }
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0,
            ICS_LOG_PREFIX "trace triggered with param(nodeId:%u, linkLevel:%u, linkId:%u, packetSize:%u)",
            param->linkId.nodeId, (CodUint32)param->linkId.linkLevel, (CodUint32)param->linkId.linkId,
            param->packetSize);
    if (param->linkId.nodeId != ICS_ALL_NODES) {
        return traceNode(mgr, param->linkId.nodeId, param);
    }
    CodUint32 id = ICS_ALL_NODES;
    while (icsGetNextNodeId(mgr, &id)) {
        // The callback is optional and is asked before each node, not between links. Stopping
        // early returns 0, so success does not mean that all nodes were probed.
        if (param->interrupt != nullptr && param->interrupt(param->caller)) {
            return 0;
        }
        // The first node that fails ends the sweep; later ones are not probed.
        if (traceNode(mgr, id, param) != 0) {
            return -1;
        }
        // Ends the walk at the highest possible id instead of asking for one after it.
        if (id == ICS_MAX_NODE_NUM - 1) {
            break;
        }
    }
    return 0;
}
