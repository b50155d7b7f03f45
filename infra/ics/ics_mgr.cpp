/*
 * ics_mgr.cpp
 *    The inter-node service's manager: creation, start and stop, the node operations the host
 *    calls, sending by node id, and the monitor thread that starts nodes, stops them on request,
 *    reports blocked links and runs the heartbeat check.
 */
#include <strings.h>
#include <unistd.h>

#include "cs/oxi_tcp.h"
#include "ics/ics_internal.h"
#include "ics/ics_protocol.h"

namespace {

// Keeps one record per remote node in mgr->nodes, and the calls below look a record up by id and
// work on it. Marking a node active hands it to the monitor thread, which ends a requested stop,
// starts a node that is not valid or checks its links. Sends and starts hold the node's share
// lock; a removal takes the exclusive one, so it waits for them. mgr->lock orders first-time adds
// and removals, node->lock covers the connection state and address, and stopLock the asynchronous
// stop state. A manager is created, started, shut down and destroyed in that order, and icsSend
// and icsTakeLink fail while it is not started.
#define ICS_MONITOR_SLEEP_MS 500u
// Least time between two heartbeat checks, in milliseconds. It is tested once per monitor round,
// so the real gap is rounded up to the end of a round.
#define ICS_HEARTBEAT_CHECK_MS 1000u

bool isLocal(const IcsManager* mgr, CodUint32 nodeId)
{
    return nodeId == mgr->profile.localId;
}

CodResult nullPointer()
{
    COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
    return -1;
}

void reportNodeMiss(IcsManager* mgr, CodUint32 nodeId)
{
    // The event is zeroed first, so the host sees no leftover stack bytes in the parts that a node
    // miss does not use.
    IcsEvent ev;
    memset(&ev, 0, sizeof(ev));
    ev.type = ICS_EVENT_TYPE_NODE_MISS;
    ev.nodeMiss.nodeId = (CodUint16)nodeId;
    icsReportEvent(mgr, &ev);
}

void logStartFailure(IcsNode* node)
{
    IcsNodeDesc desc;
    icsNodeGetNodeDesc(node, &desc);
    // While suppression is on for the node, the same text goes out at trace level. A start that
    // succeeds clears the suppression, so the next failure shows as an error again. The code and
    // message are the thread's last error, so this must run before codCleanError.
    CodLogLevel lvl = icsNodeIsLogSuppress(node, ICS_LOG_CONNECT) ? COD_LOG_LEVEL_TRACE : COD_LOG_LEVEL_ERROR;
    COD_LOG(lvl, codGetErrorCode(), ICS_LOG_PREFIX "ics try start node %s failed: %s", desc.desc, codGetLastErrorMsg());
}

// Makes a TRIGGERED asynchronous stop STOPPING: true for the one caller that then ends it.
bool takeTriggeredStop(IcsNode* node)
{
    // Test and change happen under one hold of the lock. When the monitor and a removal reach the
    // node together, only one of them finds TRIGGERED, so cleanNodeRes runs once per request.
    spinLock(&node->stopLock, SPINLOCK_ICS_NODE);
    bool triggered = node->asyncStopState == ICS_NODE_ASYNC_STOP_TRIGGERED;
    if (triggered) {
        icsStore(node->asyncStopState, ICS_NODE_ASYNC_STOP_STOPPING);
    }
    spinUnlock(&node->stopLock);
    return triggered;
}

// After the node's links are stopped: the host frees what it kept for the node.
void endAsyncStop(IcsManager* mgr, IcsNode* node)
{
    // The callback is optional, and it runs before the state goes back to NONE. Until then the
    // node still has a stop in progress, and icsTriggerStopNode, which acts on NONE alone, cannot
    // queue another one on top of it.
    if (mgr->profile.cleanNodeRes != nullptr) {
        mgr->profile.cleanNodeRes(mgr->profile.instance, node->id);
    }
    spinLock(&node->stopLock, SPINLOCK_ICS_NODE);
    icsStore(node->asyncStopState, ICS_NODE_ASYNC_STOP_NONE);
    spinUnlock(&node->stopLock);
}

// A removal or a stop by hand did the stop the monitor was asked for, and the monitor passes over
// removed and inactive nodes: left TRIGGERED, the node would refuse every message as stopping.
void endOvertakenStop(IcsManager* mgr, IcsNode* node)
{
    if (takeTriggeredStop(node)) {
        endAsyncStop(mgr, node);
    }
}

// One round's work for one node, called with the share lock held and the node active. A requested
// stop goes first and ends the round for this node, so the monitor does not start a node in the
// same pass that stopped it.
void monitorNode(IcsManager* mgr, IcsNode* node)
{
    if (takeTriggeredStop(node)) {
        icsNodeStop(mgr, node, COD_TRUE);
        endAsyncStop(mgr, node);
        return;
    }
    // The state is copied out and the spin lock dropped before icsNodeTryStart, so connecting does
    // not run while others spin on the lock.
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    bool valid = node->state == ICS_NODE_STATE_VALID;
    spinUnlock(&node->lock);
    if (!valid) {
        if (icsNodeTryStart(mgr, node, COD_TRUE) == 0) {
            icsNodeClearLogSuppress(node, ICS_LOG_CONNECT);
        } else {
            logStartFailure(node);
        }
        // The monitor has no caller to hand the error to, and logStartFailure has already used it.
        // As long as the node is active and not valid, the next round tries again.
        codCleanError();
        return;
    }
    icsNodeCheckLink(node);
}

void heartbeatCheck(IcsManager* mgr)
{
    CodUint64 now = icsNowMs(mgr);
    // Read once per check, so the nodes of one pass are measured against the same timeout even if
    // icsUpdateNetTimeout changes it meanwhile.
    CodUint64 netTimeout = icsLoad(mgr->profile.netTimeout);
    IcsExtArrayIter it;
    icsExtArrayIterInit(&mgr->nodes, &it);
    CodUint32 id = 0;
    IcsNode* node = nullptr;
    while (icsExtArrayIterNext(&it, &id, &node)) {
        // A false result means the node is removed and the lock is not held, which is why this
        // path goes on without icsNodeUnlock.
        if (!icsNodeShareLockAndExcludeRemoveState(node)) {
            continue;
        }
        if (icsNodeIsActive(node)) {
            IcsEvent ev;
            CodBool needHeartbeat = icsNodeHeartbeatCheck(node, now, netTimeout, mgr->profile.heartbeatTimes, &ev);
            // A broken heartbeat stops the node before the event is reported, so the host learns
            // of the disconnect after the stop call has returned. The type INVALID stands for
            // nothing to report; the check has to set the type in either case, since ev is not
            // preset here.
            if (ev.type == ICS_EVENT_TYPE_DISCONNECT) {
                IcsNodeDesc desc;
                icsNodeGetNodeDesc(node, &desc);
                COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "heartbeat broken, force stop node %s", desc.desc);
                icsNodeStop(mgr, node, COD_FALSE);
            }
            if (ev.type != ICS_EVENT_TYPE_INVALID) {
                icsReportEvent(mgr, &ev);
            }
            if (needHeartbeat) {
                icsQuickHeartbeat(mgr, node->id, COD_FALSE);
            }
        }
        icsNodeUnlock(node);
    }
}

// The node of a non-local id, or -1 with 418 (and NODE_MISS when asked).
CodResult findNode(IcsManager* mgr, CodUint32 nodeId, bool reportMiss, IcsNode** node)
{
    if (icsExtArrayObjGet(&mgr->nodes, nodeId, node) != 0) {
        if (reportMiss) {
            reportNodeMiss(mgr, nodeId);
        }
        return -1;
    }
    return 0;
}

// The record a host operation on a node names: 1 for the local id (nothing to do), 0 with the
// record, -1 with the error, logged with logFormat when there is one.
int remoteNode(IcsManager* mgr, CodUint32 nodeId, const CodChar* logFormat, IcsNode** node)
{
    if (mgr == nullptr) {
        return nullPointer();
    }
    if (isLocal(mgr, nodeId)) {
        // The output is left as it was on this path, so callers test the result before they touch
        // the node.
        return 1;
    }
    if (findNode(mgr, nodeId, false, node) != 0) {
        if (logFormat != nullptr && codGetLogger()->level <= COD_LOG_LEVEL_ERROR) {
            // The logger is called directly because the format arrives as an argument. It must
            // take the node id as an unsigned number first and the error text as a string second.
            codGetLogger()->log(COD_LOG_LEVEL_ERROR, codGetErrorCode(), __FILE__, __func__, __LINE__, logFormat, nodeId,
                                codGetLastErrorMsg());
        }
        return -1;
    }
    return 0;
}

CodResult nodeRemoved(const IcsNode* node)
{
    COD_RAISE(ERR_CMM_NODE_REMOVED, "node(%u) has been removed", (CodUint32)node->id);
    return -1;
}

}  // namespace

// Body of the monitor thread. Each round walks the active nodes, runs the heartbeat check when it
// is due and then sleeps. A node's share lock is held while it is worked on, so icsRemoveNode
// cannot mark it removed halfway through.
void icsMonitorProc(CodThread* thread)
{
    IcsManager* mgr = static_cast<IcsManager*>(thread->arg);
    while (!codIsThreadStopped(thread)) {
        IcsExtArrayIter it;
        icsExtArrayIterInit(&mgr->nodes, &it);
        CodUint32 id = 0;
        IcsNode* node = nullptr;
        // The stop flag is tested for each node too, so icsShutdown need not wait for a walk over
        // the whole array.
        while (!codIsThreadStopped(thread) && icsExtArrayIterNext(&it, &id, &node)) {
            if (!icsNodeShareLockAndExcludeRemoveState(node)) {
                continue;
            }
            if (icsNodeIsActive(node)) {
                monitorNode(mgr, node);
            }
            icsNodeUnlock(node);
        }
        CodUint64 now = icsNowMs(mgr);
        // The comparison is strict. Rounds exactly 500 ms apart would give gaps of 500, 1000 and
        // 1500, and the check would run at 1500; the time the round itself takes usually pushes
        // the second gap past 1000, so it runs then.
        if (now - mgr->lastHeartbeatCheck > ICS_HEARTBEAT_CHECK_MS) {
            mgr->lastHeartbeatCheck = now;
            heartbeatCheck(mgr);
        }
        codCleanError();
        codThreadSleep(thread, ICS_MONITOR_SLEEP_MS);
    }
}

CodUint64 icsNowUs(const IcsManager* mgr)
{
    // A timer from the host and the system clock need not count from the same zero, so compare
    // only times that were taken from the same manager.
    return mgr->profile.timer != nullptr ? codTimerMonoTime(mgr->profile.timer) : codGetMonotonicTime();
}

void icsReportEvent(IcsManager* mgr, const IcsEvent* event)
{
    // No null test is needed, since icsCreate refuses a profile without this callback. It runs on
    // the thread that found the event: the monitor for heartbeats, the sending thread for a
    // missing node.
    mgr->profile.reportEvent(mgr->profile.instance, event);
}

CodUint32 icsMaxMsgSize(const IcsManager* mgr)
{
    // A profile value of 0 selects the default.
    return mgr->profile.maxMsgSize != 0 ? mgr->profile.maxMsgSize : ICS_DEFAULT_MAX_MSG_SIZE;
}

CodResult icsCreate(const IcsProfile* profile, IcsManager** manager)
{
    if (profile == nullptr || manager == nullptr || profile->readMsg == nullptr || profile->reportEvent == nullptr) {
        return nullPointer();
    }
    // The level checks in icsSend, icsTakeLink and icsGetNextLinkId compare with linkMaxLevel
    // before they index a node's pools, so the bound has to be settled here.
    if (profile->linkMaxLevel == 0 || profile->linkMaxLevel > ICS_MAX_LINK_LEVEL) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "link level count out of range");
        return -1;
    }
    if (tcpInit() != 0) {
        guardErrorCode();
        return -1;
    }
    IcsManager* mgr = new (std::nothrow) IcsManager();
    if (mgr == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)sizeof(IcsManager), "ics manager");
        return -1;
    }
    // The profile is copied by value, so the caller's struct may go away afterwards. What its
    // pointers lead to, such as the timer and the thread manager, must outlive the manager.
    mgr->profile = *profile;
    // The address is later used as a C string, so a caller's array without a terminator is cut at
    // its last byte.
    mgr->profile.address[ICS_ADDRESS_SIZE - 1] = '\0';
    icsExtArrayInit(&mgr->nodes);
    *manager = mgr;
    return 0;
}

CodResult icsStartup(IcsManager* mgr)
{
    if (mgr == nullptr) {
        return nullPointer();
    }
    // Set before the listener starts, because icsSend and icsTakeLink refuse to work while it is
    // off and a peer may connect as soon as the listener is up. Both failure paths below set it
    // back.
    icsStore(mgr->isStarted, COD_TRUE);
    if (icsStartLsnr(mgr, mgr->profile.address) != 0) {
        icsStore(mgr->isStarted, COD_FALSE);
        return -1;
    }
    codInitThread(mgr->profile.threadM, &mgr->monitor, icsMonitorProc, ICS_THREAD_STACK_SIZE, mgr, "ICS_MONITOR");
    if (codStartThread(&mgr->monitor) != 0) {
        guardErrorCode();
        icsStore(mgr->isStarted, COD_FALSE);
        // Undoes the listener in the order icsShutdown uses: stop accepting, wait for the
        // connections still being certified, and only then drop the SSL state.
        icsStopLsnr(mgr);
        icsLsnrWaitCertified(mgr);
        icsSSLDestroy(mgr);
        return -1;
    }
    // Tells icsShutdown that there is a thread to stop.
    mgr->monitorStarted = COD_TRUE;
    COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "ics startup successfully");
    return 0;
}

// Takes the service down from the outside in. Clearing isStarted refuses new sends, ending the
// monitor keeps it from starting nodes again, and stopping the listener ends incoming connections.
// Only then are the nodes stopped, so these three cannot bring one back behind the loop. The
// records stay in mgr->nodes.
void icsShutdown(IcsManager* mgr)
{
    if (mgr == nullptr) {
        return;
    }
    icsStore(mgr->isStarted, COD_FALSE);
    if (mgr->monitorStarted) {
        codStopThread(&mgr->monitor);
        mgr->monitorStarted = COD_FALSE;
    }
    icsStopLsnr(mgr);
    icsLsnrWaitCertified(mgr);
    icsSSLDestroy(mgr);
    IcsExtArrayIter it;
    icsExtArrayIterInit(&mgr->nodes, &it);
    CodUint32 id = 0;
    IcsNode* node = nullptr;
    while (icsExtArrayIterNext(&it, &id, &node)) {
        // icsRemoveNode has already stopped the links of a removed node.
        if (!icsNodeConnStateIsRemove(node)) {
            icsNodeStop(mgr, node, COD_TRUE);
        }
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "ics shutdown successfully");
}

// Drops the nodes that are connected now but leaves the manager started, with its listener and
// monitor running. Nodes still pending are passed over.
void icsDisconnect(IcsManager* mgr)
{
    if (mgr == nullptr) {
        return;
    }
    IcsExtArrayIter it;
    icsExtArrayIterInit(&mgr->nodes, &it);
    CodUint32 id = 0;
    IcsNode* node = nullptr;
    while (icsExtArrayIterNext(&it, &id, &node)) {
        if (icsNodeConnStateIsRemove(node) || !icsNodeConnStateIsValid(node)) {
            continue;
        }
        // The version is read just before and passed along with the new state. The node is stopped
        // only when the change is reported as made.
        if (icsNodeSetConnState(node, ICS_CONN_STATE_INVALID, icsNodeConnVersion(node))) {
            icsNodeStop(mgr, node, COD_FALSE);
        }
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "ics disconnect successfully");
}

void icsDestroy(IcsManager* mgr)
{
    if (mgr == nullptr) {
        return;
    }
    if (icsIsStarted(mgr)) {
        icsShutdown(mgr);
    }
    // Records stay for the manager's life; their link threads ended with the shutdown. Records in
    // memory contexts belong to the host's pool and go with it; the others are freed here.
    for (CodUint32 id = 0; id < ICS_MAX_NODE_NUM; id++) {
        IcsNode* node = nullptr;
        if (icsExtArrayObjExist(&mgr->nodes, id) && icsExtArrayObjDelete(&mgr->nodes, id, &node) == 0 &&
            node->mctx == nullptr) {
            icsNodeDestroy(node);
        }
    }
    icsSSLDestroyClient(mgr);
    codCleanError();
    delete mgr;
}

const CodChar* icsGetLocalAddress(const IcsManager* mgr)
{
    // Points into the manager itself, so it is valid until icsDestroy.
    return mgr->profile.address;
}

// Sends to the node named in the message head. Sending also marks the node active, so the first
// message to a node that was merely added makes the monitor start it on a later round. The local
// id is refused.
CodResult icsSend(IcsManager* mgr, CodUint16 level, IcsMsg* msg, CodUint32 timeout, CodUint16 linkId)
{
    if (mgr == nullptr || msg == nullptr || msg->head == nullptr) {
        return nullPointer();
    }
    if (!icsIsStarted(mgr)) {
        COD_RAISE(ERR_CMM_ICS_NOT_STARTED, "ICS manager does not start");
        return -1;
    }
    CodUint32 dst = msg->head->dstNode;
    if (isLocal(mgr, dst)) {
        COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", dst);
        return -1;
    }
    if (level >= mgr->profile.linkMaxLevel) {
        CodChar reason[48];
        snprintf(reason, sizeof(reason), "link level %u out of range", (CodUint32)level);
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
        return -1;
    }
    IcsNode* node = nullptr;
    // A miss is reported to the host as an event as well as returned, so the host gets the chance
    // to add the node.
    if (findNode(mgr, dst, true, &node) != 0) {
        return -1;
    }
    if (icsNodeIsStopping(node)) {
        COD_RAISE(ERR_CMM_ICS_NODE_STOPPING, "ICS node(%u) is stopping", dst);
        return -1;
    }
    if (!icsNodeShareLockAndExcludeRemoveState(node)) {
        return nodeRemoved(node);
    }
    icsNodeActive(node);
    // The result is kept rather than returned at once, so the share lock is released after a
    // failed send too.
    CodResult rc = icsLinkPoolSend(&node->sendPool[level], msg, timeout, linkId);
    icsNodeUnlock(node);
    return rc;
}

void icsQuickHeartbeat(IcsManager* mgr, CodUint16 nodeId, CodBool isAnswer)
{
    IcsMsg msg;
    IcsMsgHead head;
    // Message and head live in this stack frame, so the send has to be done with them when it
    // returns.
    icsPackHeartbeatMsg(&msg, &head, nodeId, (CodUint16)mgr->profile.localId, isAnswer);
    (void)icsSend(mgr, 0, &msg, 100, ICS_ANY_LINK);
    // A heartbeat that could not be sent is no error of the caller, so none is left behind for it
    // to find.
    codCleanError();
}

// Adds a node, or updates the one already known under the id. A new record starts out inactive and
// pending; nothing connects until a send, a taken link or a start call marks it active. Adding the
// local id succeeds and does nothing.
CodResult icsAddNode(IcsManager* mgr, CodUint32 nodeId, CodUint64 fullId, const CodChar* address)
{
    if (mgr == nullptr || address == nullptr) {
        return nullPointer();
    }
    if (isLocal(mgr, nodeId)) {
        return 0;
    }
    if (nodeId >= ICS_MAX_NODE_NUM) {
        COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", nodeId);
        return -1;
    }
    std::unique_lock<std::mutex> guard(mgr->lock, std::defer_lock);
    IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    if (node == nullptr) {
        // The first lookup takes no lock, which keeps repeated adds of a known node cheap. When it
        // finds nothing, the lookup is repeated under mgr->lock, and the lock is held until the
        // function returns, so two threads adding the same id cannot both insert a record.
        guard.lock();
        node = icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    }
    if (node != nullptr) {
        icsNodeShareLock(node);
        bool changed = false;
        spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
        // A removed node still has its record, and adding it again brings that back to life. The
        // new address is stored here, so the comparison below finds no difference and the node is
        // not stopped a second time.
        if (node->stat.connState == ICS_CONN_STATE_REMOVE) {
            icsStore(node->stat.connState, ICS_CONN_STATE_PENDING);
            snprintf(node->address, ICS_ADDRESS_SIZE, "%s", address);
            icsStore(node->fullId, fullId);
        }
        // All bits set serves as the mark for a full id not yet known. It is filled in once a real
        // one arrives; a known id is left alone.
        if (icsLoad(node->fullId) == ~0ULL && fullId != ~0ULL) {
            icsStore(node->fullId, fullId);
        }
        // Case is ignored, so an address that differs only in letter case does not cost the node
        // its links.
        if (strcasecmp(node->address, address) != 0) {
            snprintf(node->address, ICS_ADDRESS_SIZE, "%s", address);
            changed = true;
        }
        spinUnlock(&node->lock);
        if (changed) {
            IcsNodeDesc desc;
            icsNodeGetNodeDesc(node, &desc);
            COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "node %s change address to %s", desc.desc, address);
            // The existing links lead to the old address. The stop waits until the spin lock is
            // released, though the share lock is still held.
            icsNodeStop(mgr, node, COD_FALSE);
        }
        icsNodeUnlock(node);
        return 0;
    }
    IcsNodeDesc desc;
    if (mgr->profile.getNodeDesc != nullptr) {
        mgr->profile.getNodeDesc((CodUint16)nodeId, fullId, &desc);
        desc.desc[ICS_NODE_DESC_SIZE - 1] = '\0';
    } else {
        snprintf(desc.desc, ICS_NODE_DESC_SIZE, "%u", nodeId);
    }
    if (icsNodeCreate(mgr, &node) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), ICS_LOG_PREFIX "ics create node %s failed: %s", desc.desc,
                codGetLastErrorMsg());
        return -1;
    }
    // The record is filled in before the insert, because the monitor and senders can find it in
    // the array without mgr->lock from then on.
    node->fullId = fullId;
    node->id = (CodUint16)nodeId;
    snprintf(node->address, ICS_ADDRESS_SIZE, "%s", address);
    node->state = ICS_NODE_STATE_INVALID;
    node->asyncStopState = ICS_NODE_ASYNC_STOP_NONE;
    node->stat.connState = ICS_CONN_STATE_PENDING;
    node->stat.isActive = COD_FALSE;
    // Points at the record's own buffer, so a later change of address shows in the statistics
    // without an update.
    node->stat.addr = node->address;
    if (icsExtArrayObjInsert(&mgr->nodes, nodeId, node) != 0) {
        icsNodeDestroy(node);
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), ICS_LOG_PREFIX "ics add node %s %s failed: %s", desc.desc,
                address, codGetLastErrorMsg());
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "ics add node %s %s successfully", desc.desc, address);
    return 0;
}

// Marks the node removed and stops it, but keeps its record in the array for a later icsAddNode.
// An unknown, local or already removed id counts as success.
CodResult icsRemoveNode(IcsManager* mgr, CodUint32 nodeId)
{
    if (mgr == nullptr) {
        return nullPointer();
    }
    IcsNode* node = isLocal(mgr, nodeId) ? nullptr : icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    if (node == nullptr || icsNodeConnStateIsRemove(node)) {
        return 0;
    }
    std::unique_lock<std::mutex> guard(mgr->lock);
    // Waits until the share holders, such as senders and the monitor, have left the node. Once the
    // state says REMOVE, anyone asking for the share lock with the removed state excluded is
    // turned away, so the stop below is not undone by a start.
    icsNodeExclusiveLock(node);
    // Another thread may have removed the node between the first test and the lock.
    if (icsNodeConnStateIsRemove(node)) {
        icsNodeUnlock(node);
        return 0;
    }
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    icsStore(node->stat.connState, ICS_CONN_STATE_REMOVE);
    spinUnlock(&node->lock);
    IcsNodeDesc desc;
    icsNodeGetNodeDesc(node, &desc);
    icsNodeUnlock(node);
    icsNodeStop(mgr, node, COD_TRUE);
    guard.unlock();
    // Comes after mgr->lock is released, so the host's cleanNodeRes does not run under it.
    endOvertakenStop(mgr, node);
    COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "ics remove node %s successfully", desc.desc);
    return 0;
}

// Starts the node on the caller's thread, in contrast to icsTriggerStartNode, which leaves the
// work to the monitor. A node already started is a success.
CodResult icsStartNode(IcsManager* mgr, CodUint32 nodeId)
{
    IcsNode* node = nullptr;
    int found = remoteNode(mgr, nodeId, ICS_LOG_PREFIX "ics start node %u failed: %s", &node);
    if (found != 0) {
        return found > 0 ? 0 : -1;
    }
    if (!icsNodeShareLockAndExcludeRemoveState(node)) {
        return nodeRemoved(node);
    }
    icsNodeActive(node);
    IcsNodeDesc desc;
    icsNodeGetNodeDesc(node, &desc);
    CodResult rc = 0;
    if (icsNodeIsStartFinish(node)) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "node %s is already started", desc.desc);
    } else if (icsNodeTryStart(mgr, node, COD_FALSE) != 0) {
        logStartFailure(node);
        rc = -1;
    } else {
        icsNodeClearLogSuppress(node, ICS_LOG_CONNECT);
        COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "ics start node %s successfully", desc.desc);
    }
    icsNodeUnlock(node);
    return rc;
}

CodResult icsStopNode(IcsManager* mgr, CodUint32 nodeId)
{
    IcsNode* node = nullptr;
    int found = remoteNode(mgr, nodeId, ICS_LOG_PREFIX "ics stop node %u failed: %s", &node);
    if (found != 0) {
        return found > 0 ? 0 : -1;
    }
    if (icsNodeConnStateIsRemove(node)) {
        return nodeRemoved(node);
    }
    icsNodeStop(mgr, node, COD_TRUE);
    endOvertakenStop(mgr, node);
    icsNodeCheckDisconnect(node);
    return 0;
}

// Only marks the node active. The monitor makes the connection on a later round, so success here
// does not mean that the node is connected.
CodResult icsTriggerStartNode(IcsManager* mgr, CodUint32 nodeId)
{
    IcsNode* node = nullptr;
    int found = remoteNode(mgr, nodeId, nullptr, &node);
    if (found != 0) {
        return found > 0 ? 0 : -1;
    }
    if (icsNodeConnStateIsRemove(node)) {
        return nodeRemoved(node);
    }
    if (!icsNodeIsActive(node)) {
        if (icsNodeIsStopping(node)) {
            COD_RAISE(ERR_CMM_ICS_NODE_STOPPING, "ICS node(%u) is stopping", nodeId);
            return -1;
        }
        icsNodeActive(node);
    }
    return 0;
}

void icsTriggerStopNode(IcsManager* mgr, CodUint32 nodeId)
{
    // The local id needs no test of its own, since icsAddNode does not put it in the array. An
    // inactive node is skipped because the monitor would pass it over and the request would stay
    // pending.
    IcsNode* node = mgr == nullptr ? nullptr : icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    if (node == nullptr || !icsNodeIsActive(node)) {
        return;
    }
    spinLock(&node->stopLock, SPINLOCK_ICS_NODE);
    // A request made while another is triggered or being carried out is absorbed by that one.
    if (node->asyncStopState == ICS_NODE_ASYNC_STOP_NONE) {
        icsStore(node->asyncStopState, ICS_NODE_ASYNC_STOP_TRIGGERED);
    }
    spinUnlock(&node->stopLock);
}

CodBool icsIsNodeStopping(IcsManager* mgr, CodUint32 nodeId)
{
    if (mgr == nullptr || isLocal(mgr, nodeId)) {
        return COD_FALSE;
    }
    IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    return node != nullptr && icsNodeIsStopping(node) ? COD_TRUE : COD_FALSE;
}

CodBool icsIsNodeActive(IcsManager* mgr, CodUint32 nodeId)
{
    if (isLocal(mgr, nodeId)) {
        return COD_TRUE;
    }
    IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    return node != nullptr && icsNodeIsActive(node) && icsNodeConnStateIsValid(node) ? COD_TRUE : COD_FALSE;
}

CodBool icsIsNodeActiveOrPending(IcsManager* mgr, CodUint32 nodeId)
{
    if (isLocal(mgr, nodeId)) {
        return COD_TRUE;
    }
    IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    // Differs from icsIsNodeActive only in accepting PENDING: a node just added and marked active
    // but not yet connected counts here and not there.
    return node != nullptr && icsNodeIsActive(node) && icsNodeConnStateIsValidOrPending(node) ? COD_TRUE : COD_FALSE;
}

CodResult icsGetNodeConnVersion(IcsManager* mgr, CodUint32 nodeId, IcsConnVersion* version)
{
    if (mgr == nullptr || version == nullptr) {
        return nullPointer();
    }
    if (isLocal(mgr, nodeId)) {
        // For the local node the version is filled in and the call still fails, so the output
        // holds the startup version next to the invalid destination error.
        version->nodeVersion = mgr->profile.startupVersion;
        version->localConnVersion = 0;
        version->peerConnVersion = 0;
        COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", nodeId);
        return -1;
    }
    IcsNode* node = nullptr;
    if (findNode(mgr, nodeId, false, &node) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), ICS_LOG_PREFIX "get node %u failed: %s", nodeId,
                codGetLastErrorMsg());
        return -1;
    }
    return icsNodeGetConnVersion(node, version);
}

CodResult icsUpdateNetTimeout(IcsManager* mgr, CodUint32 timeout)
{
    if (mgr == nullptr) {
        return nullPointer();
    }
    if (timeout < 1000) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "timeout value is too small");
        return -1;
    }
    CodUint64 old = icsLoad(mgr->profile.netTimeout);
    if (old != timeout) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "update net timeout from %lu to %u ms", (unsigned long)old, timeout);
        // Takes effect with the next heartbeat check, which reads the value afresh.
        icsStore(mgr->profile.netTimeout, (CodUint64)timeout);
    }
    return 0;
}

CodBool icsNodeUrlIsEQ(IcsManager* mgr, CodUint32 nodeId, const CodChar* address)
{
    IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, nodeId);
    if (node == nullptr || address == nullptr) {
        return COD_FALSE;
    }
    CodChar known[ICS_ADDRESS_SIZE];
    // Compares a copy, since icsAddNode may rewrite the address in the meantime.
    icsNodeCopyAddress(node, known);
    return strcasecmp(known, address) == 0 ? COD_TRUE : COD_FALSE;
}

CodUint16 icsGetNodeNum(IcsManager* mgr)
{
    // Removed nodes keep their records and are not filtered out here, so the count can exceed the
    // number of ids icsGetNextNodeId returns.
    return (CodUint16)icsExtArrayObjCount(&mgr->nodes);
}

CodBool icsGetNextNodeId(IcsManager* mgr, CodUint32* nodeId)
{
    IcsExtArrayIter it;
    icsExtArrayIterInit(&mgr->nodes, &it);
    // The search begins after the id passed in: 4 looks from 5 on, and ICS_ALL_NODES looks from 0.
    // At the end the caller's id is left unchanged.
    it.next = *nodeId == ICS_ALL_NODES ? 0 : *nodeId + 1;
    CodUint32 id = 0;
    IcsNode* node = nullptr;
    while (icsExtArrayIterNext(&it, &id, &node)) {
        if (!icsNodeConnStateIsRemove(node)) {
            *nodeId = id;
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

// Steps through the links in use, by node, then level, then link number. The caller passes back
// the id it got last; ICS_ALL_LEVELS as the level means to begin with the node after nodeId. The
// id is written only when a link is found.
CodBool icsGetNextLinkId(IcsManager* mgr, IcsLinkId* linkId)
{
    CodUint32 nodeId = linkId->nodeId;
    CodUint32 level = 0;
    CodUint32 next = 0;
    if (linkId->linkLevel == ICS_ALL_LEVELS) {
        if (!icsGetNextNodeId(mgr, &nodeId)) {
            return COD_FALSE;
        }
    } else {
        level = linkId->linkLevel;
        next = (CodUint32)linkId->linkId + 1;
    }
    for (;;) {
        IcsNode* node = icsExtArrayObjTryGet(&mgr->nodes, nodeId);
        if (node != nullptr && !icsNodeConnStateIsRemove(node)) {
            // Only the first level visited resumes in the middle; next goes back to 0 for the
            // levels after it.
            for (; level < mgr->profile.linkMaxLevel; level++, next = 0) {
                IcsLinkPool* send = &node->sendPool[level];
                IcsLinkPool* recv = &node->recvPool[level];
                CodUint32 n = send->maxLinkCount;
                // Send and receive links share one numbering, the send pool first. With 4 send
                // links, number 3 is the last of them and number 6 is receive link 2.
                for (CodUint32 k = next; k < n + recv->maxLinkCount; k++) {
                    IcsLinkPool* pool = k < n ? send : recv;
                    IcsLink* link = &pool->icsLinks[k < n ? k : k - n];
                    // The lock covers only the reading of the flag, so the link may be released
                    // again by the time the caller uses the id.
                    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
                    bool used = link->isUsed;
                    spinUnlock(&pool->lock);
                    if (used) {
                        linkId->nodeId = nodeId;
                        linkId->linkLevel = (CodUint16)level;
                        linkId->linkId = (CodUint16)k;
                        return COD_TRUE;
                    }
                }
            }
        }
        if (!icsGetNextNodeId(mgr, &nodeId)) {
            return COD_FALSE;
        }
        level = 0;
        next = 0;
    }
}

CodResult icsTakeLink(IcsManager* mgr, IcsLinkId linkId, CodUint32 timeout, IcsLink** link)
{
    if (mgr == nullptr || link == nullptr) {
        return nullPointer();
    }
    if (!icsIsStarted(mgr)) {
        COD_RAISE(ERR_CMM_ICS_NOT_STARTED, "ICS manager does not start");
        return -1;
    }
    if (linkId.nodeId >= ICS_MAX_NODE_NUM || isLocal(mgr, linkId.nodeId)) {
        COD_RAISE(ERR_CMM_INVALID_DESTINATION, "invalid destination %u", linkId.nodeId);
        return -1;
    }
    const IcsProfile* p = &mgr->profile;
    // Only the link position that the profile reserves can be taken, and it is the same level and
    // number on every node. The level is also checked against linkMaxLevel because it indexes the
    // send pools below.
    if (p->reserveLinkNum == 0 || p->reserveLinks.linkLevel != linkId.linkLevel ||
        p->reserveLinks.linkId != linkId.linkId || linkId.linkLevel >= p->linkMaxLevel) {
        COD_RAISE(ERR_CMM_TAKE_LINK, "take the link %u_%u_%u failed: %s", linkId.nodeId, (CodUint32)linkId.linkLevel,
                  (CodUint32)linkId.linkId, "not reserved");
        return -1;
    }
    IcsNode* node = nullptr;
    if (findNode(mgr, linkId.nodeId, true, &node) != 0) {
        return -1;
    }
    if (!icsNodeShareLockAndExcludeRemoveState(node)) {
        return nodeRemoved(node);
    }
    icsNodeActive(node);
    CodBool got = icsLinkPoolPopFree(&node->sendPool[linkId.linkLevel], timeout, link, linkId.linkId);
    icsNodeUnlock(node);
    // Tested after the unlock, so both outcomes release the node.
    if (!got) {
        COD_RAISE(ERR_CMM_TAKE_LINK, "take the link %u_%u_%u failed: %s", linkId.nodeId, (CodUint32)linkId.linkLevel,
                  (CodUint32)linkId.linkId, "take link timeout");
        return -1;
    }
    return 0;
}
