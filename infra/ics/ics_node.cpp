/*
 * ics_node.cpp
 *    Node records: start state, connection state and versions, the heartbeat rule, starting and
 *    stopping a node's links, and the limiting of repeated error messages.
 */
#include <strings.h>
#include <unistd.h>

#include "ics/ics_internal.h"

namespace {

// p is newer than q, allowing for one wrap of the 8-bit counter.
bool peerVersionNewer(CodUint8 p, CodUint8 q)
{
    // The two edge bands decide a wrap: p = 3 against q = 250 counts as newer, though 3 is the
    // smaller number. Outside them the plain comparison holds, and equal versions are not newer.
    if (p <= 31 && q > 223) {
        return true;
    }
    // The mirror case: p = 250 against q = 3 is the older one, because q has already wrapped; the
    // plain comparison would say the opposite.
    if (q <= 31 && p > 223) {
        return false;
    }
    return p > q;
}

// Under node->lock.
bool setConnStateLocked(IcsNode* node, EnIcsConnState state, IcsConnVersion version)
{
    // REMOVE is final here: no later state replaces it.
    CodUint8 cur = node->stat.connState;
    if (cur == ICS_CONN_STATE_REMOVE) {
        return false;
    }
    // Out of PENDING any state is taken without comparing versions, yet the result is false.
    // Callers raise an event only on true, so leaving PENDING this way reports nothing, and
    // localConnVersion stays as it was.
    if (cur == ICS_CONN_STATE_PENDING) {
        icsStore(node->stat.connState, state);
        return false;
    }
    // The version must be the one the caller saw. A caller that took its copy before the
    // connection was renewed therefore cannot bring down the newer one.
    if (cur != state && version.version == node->connVersion.version) {
        // Ending a connection moves localConnVersion on, while lastVersion keeps the version that
        // has just ended.
        if (state == ICS_CONN_STATE_INVALID) {
            node->connVersion.localConnVersion++;
            node->lastVersion = version;
        }
        icsStore(node->stat.connState, state);
        return true;
    }
    return false;
}

}  // namespace

// The record comes from its own context when the profile has a pool, else from calloc. Either way
// it starts as zeros, which icsNodeDestroy relies on after a failed pool initialisation: it then
// also releases pools that were never set up. On failure *out is left untouched.
CodResult icsNodeCreate(IcsManager* mgr, IcsNode** out)
{
    IcsNode* node = nullptr;
    MemoryContext* mctx = nullptr;
    if (mgr->profile.pool != nullptr) {
        CodChar* buf = nullptr;
        if (mctxCreate(mgr->profile.pool, &mctx) != 0) {
            guardErrorCode();
            return -1;
        }
        if (mctxAlloc(mctx, sizeof(IcsNode), &buf) != 0) {
            guardErrorCode();
            mctxDestroy(mctx);
            return -1;
        }
        memset(buf, 0, sizeof(IcsNode));
        node = reinterpret_cast<IcsNode*>(buf);
    } else {
        node = static_cast<IcsNode*>(calloc(1, sizeof(IcsNode)));
        if (node == nullptr) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)sizeof(IcsNode), "ics node");
            return -1;
        }
    }
    // mgr and mctx are set before the first step that can fail, because icsNodeDestroy chooses by
    // mctx how to give the record back.
    node->mgr = mgr;
    node->mctx = mctx;
    latchInit(&node->nodeLock);
    for (CodUint16 i = 0; i < mgr->profile.linkMaxLevel; i++) {
        if (icsLinkPoolInit(&node->sendPool[i], mgr, node, i, mgr->profile.linkLevels[i], COD_TRUE) != 0) {
            icsNodeDestroy(node);
            return -1;
        }
    }
    for (CodUint16 i = 0; i < mgr->profile.linkMaxLevel; i++) {
        if (icsLinkPoolInit(&node->recvPool[i], mgr, node, i, mgr->profile.linkLevels[i], COD_FALSE) != 0) {
            icsNodeDestroy(node);
            return -1;
        }
    }
    *out = node;
    return 0;
}

void icsNodeDestroy(IcsNode* node)
{
    if (node == nullptr) {
        return;
    }
    // Runs to ICS_MAX_LINK_LEVEL, not to the profile's linkMaxLevel, so unused levels are passed
    // to the release as zeroed pools.
    for (CodUint16 i = 0; i < ICS_MAX_LINK_LEVEL; i++) {
        icsLinkPoolRelease(&node->sendPool[i]);
        icsLinkPoolRelease(&node->recvPool[i]);
    }
    // The record lies in its own context when it has one.
    MemoryContext* mctx = node->mctx;
    if (mctx != nullptr) {
        mctxDestroy(mctx);
    } else {
        free(node);
    }
}

// startTime is written before isActive is set, and a node that is already active keeps its first
// start time.
void icsNodeActive(IcsNode* node)
{
    if (!icsLoad(node->stat.isActive)) {
        spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
        node->stat.startTime = codNow();
        spinUnlock(&node->lock);
        icsStore(node->stat.isActive, COD_TRUE);
    }
}

CodBool icsNodeIsActive(IcsNode* node)
{
    return icsLoad(node->stat.isActive);
}

// Unconditional, so it also ends another thread's PENDING; that thread's icsNodeSetValid then
// returns false.
void icsNodeSetInvalid(IcsNode* node)
{
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    node->state = ICS_NODE_STATE_INVALID;
    spinUnlock(&node->lock);
}

// Only PENDING becomes VALID. If the node was set INVALID while its start was still running, that
// result stays and the call returns false.
CodBool icsNodeSetValid(IcsNode* node)
{
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    bool changed = node->state == ICS_NODE_STATE_PENDING;
    if (changed) {
        node->state = ICS_NODE_STATE_VALID;
    }
    spinUnlock(&node->lock);
    return changed ? COD_TRUE : COD_FALSE;
}

// Claims the node for one starter: the test and the change share one lock hold, so two threads
// cannot both get true. *was tells the winner what it replaced and is not written on false.
// Whoever gets true must leave PENDING again through icsNodeSetValid or icsNodeSetInvalid, or
// later starts keep waiting.
CodBool icsNodeSetPending(IcsNode* node, CodUint8* was)
{
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    bool taken = node->state != ICS_NODE_STATE_PENDING && !icsNodeIsStopping(node);
    if (taken) {
        *was = node->state;
        node->state = ICS_NODE_STATE_PENDING;
    }
    spinUnlock(&node->lock);
    return taken ? COD_TRUE : COD_FALSE;
}

// True means that this very call made the change, so of several threads noticing the same loss
// only one goes on to report it.
CodBool icsNodeSetConnState(IcsNode* node, EnIcsConnState state, IcsConnVersion version)
{
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    bool changed = setConnStateLocked(node, state, version);
    spinUnlock(&node->lock);
    return changed ? COD_TRUE : COD_FALSE;
}

CodBool icsNodeConnStateIsValid(IcsNode* node)
{
    return icsLoad(node->stat.connState) == ICS_CONN_STATE_VALID ? COD_TRUE : COD_FALSE;
}

CodBool icsNodeConnStateIsValidOrPending(IcsNode* node)
{
    // One load serves both comparisons. With two loads, a change from PENDING to VALID in between
    // could fail both tests.
    CodUint8 s = icsLoad(node->stat.connState);
    return s == ICS_CONN_STATE_VALID || s == ICS_CONN_STATE_PENDING ? COD_TRUE : COD_FALSE;
}

CodBool icsNodeConnStateIsRemove(IcsNode* node)
{
    return icsLoad(node->stat.connState) == ICS_CONN_STATE_REMOVE ? COD_TRUE : COD_FALSE;
}

IcsConnVersion icsNodeConnVersion(IcsNode* node)
{
    // Copied under the lock because the handshake changes the fields one by one; a bare read could
    // mix old and new ones.
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    IcsConnVersion v = node->connVersion;
    spinUnlock(&node->lock);
    return v;
}

// Version and state are read in one lock hold, so they belong together. *version is filled in even
// when the call fails because the state is not VALID.
CodResult icsNodeGetConnVersion(IcsNode* node, IcsConnVersion* version)
{
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    *version = node->connVersion;
    bool valid = node->stat.connState == ICS_CONN_STATE_VALID;
    spinUnlock(&node->lock);
    if (!valid) {
        COD_RAISE(ERR_CMM_CONNECT_CLOSED, "connection is closed");
        return -1;
    }
    return 0;
}

// Merges the peer's versions into the node's and returns the result. The event is cleared first
// and filled in only when a VALID connection was lost; it is not reported here, so that is left to
// the caller.
IcsConnVersion icsNodeHandshakeVer(IcsNode* node, CodUint16 peerNodeVersion, CodUint8 peerConnVersion,
                                   IcsEvent* event, IcsLink* link)
{
    memset(event, 0, sizeof(*event));
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    IcsConnVersion cur = node->connVersion;
    bool lost = false;
    // No version yet: the peer's values are adopted without counting a disconnect.
    if (cur.version == 0) {
        node->connVersion.nodeVersion = peerNodeVersion;
        node->connVersion.peerConnVersion = peerConnVersion;
    } else if (peerNodeVersion != cur.nodeVersion) {
        // The peer restarted: everything of the old generation is gone.
        node->connVersion.nodeVersion = peerNodeVersion;
        node->connVersion.peerConnVersion = peerConnVersion;
        // Only a VALID connection is marked lost. A PENDING one stays PENDING in this branch,
        // unlike in the branch for a newer peerConnVersion below.
        if (node->stat.connState == ICS_CONN_STATE_VALID) {
            icsStore(node->stat.connState, ICS_CONN_STATE_INVALID);
            lost = true;
        }
        node->stat.disconnectTimes++;
    } else if (peerVersionNewer(peerConnVersion, cur.peerConnVersion)) {
        node->connVersion.peerConnVersion = peerConnVersion;
        if (node->lastVersion.version != cur.version) {
            // PENDING falls back to INVALID too, but only a former VALID yields an event.
            if (node->stat.connState != ICS_CONN_STATE_REMOVE && node->stat.connState != ICS_CONN_STATE_INVALID) {
                lost = node->stat.connState == ICS_CONN_STATE_VALID;
                icsStore(node->stat.connState, ICS_CONN_STATE_INVALID);
            }
        }
        // Counted for each newer peer version, whether or not the connection was VALID.
        node->stat.disconnectTimes++;
    }
    if (lost) {
        event->type = ICS_EVENT_TYPE_DISCONNECT;
        event->disconnect.nodeId = node->id;
        // The event carries the version before the change, so that handleBeforeReportEvent stops
        // the links of the ended connection and not those of the new one.
        event->disconnect.connVersion = cur;
    }
    // An equal or older peerConnVersion under the same nodeVersion changes nothing, and
    // lastVersion then stays too.
    if (node->connVersion.version != cur.version) {
        node->lastVersion = cur;
    }
    IcsConnVersion now = node->connVersion;
    spinUnlock(&node->lock);
    if (link != nullptr) {
        // The link gets the version copied under the lock, the same one that is returned, not a
        // later reread of the node.
        icsStore(link->connVersion.version, now.version);
    }
    return now;
}

// Only the receive pools count, since the question is when the peer was last heard.
CodUint64 icsGetMaxTimestamp(IcsNode* node)
{
    CodUint64 newest = 0;
    for (CodUint16 i = 0; i < node->mgr->profile.linkMaxLevel; i++) {
        CodUint64 t = icsLinkPoolGetLatestRecvTime(&node->recvPool[i]);
        newest = t > newest ? t : newest;
    }
    return newest;
}

// Returns true when more than netTimeout has passed since lastUpdate, and restarts that interval.
// Separately it fills in the event when the connection state flips. The heartbeat fields are used
// outside node->lock, so two checks of one node must not overlap.
CodBool icsNodeHeartbeatCheck(IcsNode* node, CodUint64 now, CodUint64 netTimeout, CodUint16 times, IcsEvent* event)
{
    memset(event, 0, sizeof(*event));
    IcsHeartbeat* hb = &node->heartbeat;
    CodUint64 newest = icsGetMaxTimestamp(node);
    if (newest >= hb->lastRecvTime) {
        bool moved = newest > hb->lastRecvTime;
        hb->lastRecvTime = newest;
        if (moved) {
            // Traffic after a break makes the connection VALID again. If a handshake changes the
            // version between the read and icsNodeSetConnState, the call refuses and no event is
            // raised.
            if (hb->broken) {
                IcsConnVersion v = icsNodeConnVersion(node);
                COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "heartbeat active for node %u, version (%u, %u)",
                        (CodUint32)node->id, (CodUint32)v.nodeVersion, (CodUint32)v.localConnVersion);
                if (icsNodeSetConnState(node, ICS_CONN_STATE_VALID, v)) {
                    event->type = ICS_EVENT_TYPE_CONNECT;
                    event->connect.nodeId = node->id;
                }
            }
            spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
            node->stat.lastActive = codNow();
            spinUnlock(&node->lock);
            // Fresh traffic also restarts the interval, so a busy node does not get true.
            hb->lastUpdate = now;
            hb->broken = COD_FALSE;
            return COD_FALSE;
        }
    }
    // The first check of a node not yet heard from only sets the starting point; silence is not
    // judged in this call.
    if (hb->lastUpdate == 0) {
        hb->lastUpdate = now;
        hb->broken = COD_FALSE;
        return COD_FALSE;
    }
    CodUint64 silence = now - hb->lastRecvTime;
    // With times 3 and netTimeout 5000 the break comes at a silence of 15000. The cast makes the
    // product 64-bit, and broken keeps one silence from being handled twice.
    if (silence >= (CodUint64)times * netTimeout && !hb->broken) {
        hb->broken = COD_TRUE;
        spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
        // Reading the version and changing the state in one lock hold ensures that the versions
        // match and that the event names the connection that ended.
        IcsConnVersion v = node->connVersion;
        bool changed = setConnStateLocked(node, ICS_CONN_STATE_INVALID, v);
        if (changed) {
            node->stat.disconnectTimes++;
        }
        // Set even when the connection state did not change. While the node is VALID,
        // icsNodeTryStart returns at once and opens no links.
        node->state = ICS_NODE_STATE_INVALID;
        spinUnlock(&node->lock);
        COD_LOG(COD_LOG_LEVEL_ERROR, -1,
                ICS_LOG_PREFIX "heartbeat broken for node %u, version (%u, %u) and receive the last message %lums ago",
                (CodUint32)node->id, (CodUint32)v.nodeVersion, (CodUint32)v.localConnVersion, (unsigned long)silence);
        if (changed) {
            event->type = ICS_EVENT_TYPE_DISCONNECT;
            event->disconnect.nodeId = node->id;
            event->disconnect.connVersion = v;
        }
    }
    // Also reached once the node is broken, so true keeps coming at this interval. With netTimeout
    // 5000 and lastUpdate 1000, 6000 gives false and 6001 gives true.
    if (now - hb->lastUpdate > netTimeout) {
        hb->lastUpdate = now;
        return COD_TRUE;
    }
    return COD_FALSE;
}

void icsNodeCheckDisconnect(IcsNode* node)
{
    if (!icsNodeConnStateIsValid(node)) {
        return;
    }
    // Links of both directions count: a single receive link keeps the node connected.
    CodUint32 used = 0;
    for (CodUint16 i = 0; i < node->mgr->profile.linkMaxLevel; i++) {
        used += icsLinkPoolLinkCount(&node->sendPool[i]) + icsLinkPoolLinkCount(&node->recvPool[i]);
    }
    if (used != 0) {
        return;
    }
    IcsConnVersion v = icsNodeConnVersion(node);
    // The version is checked again under the lock, so a handshake that renewed it since the read
    // keeps its connection. The event goes out directly, as no counted link is left to stop.
    if (icsNodeSetConnState(node, ICS_CONN_STATE_INVALID, v)) {
        IcsEvent ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = ICS_EVENT_TYPE_DISCONNECT;
        ev.disconnect.nodeId = node->id;
        ev.disconnect.connVersion = v;
        icsReportEvent(node->mgr, &ev);
    }
}

CodBool icsNodeIsStartFinish(IcsNode* node)
{
    const IcsProfile* p = &node->mgr->profile;
    for (CodUint16 i = 0; i < p->linkMaxLevel; i++) {
        CodUint16 n = icsLinkPoolLinkCount(&node->sendPool[i]);
        // With isStartAllLinks a level with 3 of 4 send links is unfinished; otherwise one link
        // per level is enough. Receive links do not matter.
        if (p->isStartAllLinks ? n < node->sendPool[i].maxLinkCount : n == 0) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

// Waits until it can claim the node, opens the missing send links level by level, then marks it
// VALID. The caller may be held for long. A failed level gives -1, but the other levels are still
// tried and links already made stay.
CodResult icsNodeTryStart(IcsManager* mgr, IcsNode* node, CodBool byMonitor)
{
    CodChar address[ICS_ADDRESS_SIZE];
    icsNodeCopyAddress(node, address);
    // Refused before the state is touched, so there is no PENDING to undo.
    if (address[0] == '\0') {
        COD_RAISE(ERR_CMM_INVALID_IPADDR, "address %s is an invalid %s URL/Ip address/hostname", address,
                  "node address");
        return -1;
    }
    CodUint64 waitStart = icsNowMs(mgr);
    bool longWait = false;
    for (;;) {
        CodUint8 was = ICS_NODE_STATE_INVALID;
        // A node found VALID counts as started without a look at its links. To have links opened
        // again, the node must be set INVALID first, as the heartbeat break and a shutdown do.
        if (icsNodeSetPending(node, &was)) {
            // Another start finished meanwhile. Its VALID stays: left PENDING, every later start
            // would wait for it forever.
            if (was == ICS_NODE_STATE_VALID) {
                (void)icsNodeSetValid(node);
                return 0;
            }
            break;
        }
        // The monitor gives up at once on a stopping node; other callers keep polling until the
        // stop is over.
        if (byMonitor && icsNodeIsStopping(node)) {
            if (longWait) {
                COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "long wait complete for node stopping");
            }
            COD_RAISE(ERR_CMM_ICS_NODE_STOPPING, "ICS node(%u) is stopping", (CodUint32)node->id);
            return -1;
        }
        // Polls every 100 ms; the long wait is logged once, after 60 seconds or about 600 rounds.
        usleep(100000);
        if (!longWait && icsNowMs(mgr) - waitStart > 60000) {
            longWait = true;
            IcsNodeDesc desc;
            icsNodeGetNodeDesc(node, &desc);
            COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "long wait node: %s state to not pending", desc.desc);
        }
    }
    if (longWait) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "long wait complete");
    }
    bool failed = false;
    CodUint32 total = 0;
    for (CodUint16 i = 0; i < mgr->profile.linkMaxLevel; i++) {
        IcsLinkPool* pool = &node->sendPool[i];
        bool levelFailed = false;
        if (mgr->profile.isStartAllLinks) {
            // A reserved slot is made by its own id (a plain allocation never picks it) and then
            // waits idle for its taker; the other missing links by any free slot.
            CodUint16 missing = 0;
            // Example: of 4 slots, 0 is used and 3 is reserved. Slot 3 is created by its id,
            // missing becomes 2 for slots 1 and 2, and the next loop makes two links in any slot.
            for (CodUint16 k = 0; k < pool->maxLinkCount; k++) {
                IcsLink* slot = &pool->icsLinks[k];
                spinLock(&pool->lock, SPINLOCK_ICS_POOL);
                bool used = slot->isUsed;
                spinUnlock(&pool->lock);
                if (used) {
                    continue;
                }
                if (!slot->isReserved) {
                    missing++;
                } else if (icsLinkPoolLinkCreate(pool, nullptr, k) != 0) {
                    levelFailed = true;
                }
            }
            for (CodUint16 k = 0; k < missing; k++) {
                if (icsLinkPoolLinkCreate(pool, nullptr, ICS_ANY_LINK) != 0) {
                    levelFailed = true;
                }
            }
        } else if (icsLinkPoolLinkCount(pool) == 0 && icsLinkPoolLinkCreate(pool, nullptr, ICS_ANY_LINK) != 0) {
            // Without isStartAllLinks only an empty level gets a link, and just one.
            levelFailed = true;
        }
        if (levelFailed) {
            icsNodeSetInvalid(node);
            failed = true;
        }
        total += icsLinkPoolLinkCount(pool);
    }
    // No send link at all: if no receive link is left either, a VALID connection is reported as
    // lost.
    if (total == 0) {
        icsNodeCheckDisconnect(node);
    }
    if (failed) {
        return -1;
    }
    // Every level succeeded, so errors recorded on the way must not remain for the caller.
    codCleanError();
    IcsNodeDesc desc;
    icsNodeGetNodeDesc(node, &desc);
    // False when something set the node INVALID meanwhile, such as a heartbeat break; the call
    // still returns 0 and only the log text differs.
    bool changed = icsNodeSetValid(node);
    COD_LOG(COD_LOG_LEVEL_INFO, 0, changed ? ICS_LOG_PREFIX "start node %s successfully" : ICS_LOG_PREFIX "start node %s finish",
            desc.desc);
    return 0;
}

// Without shutdown the links are only asked to stop. With it, a second pass also joins their
// threads, after every pool has been asked. The null version means links of any version are
// stopped.
void icsNodeStop(IcsManager* mgr, IcsNode* node, CodBool shutdown)
{
    if (shutdown) {
        icsStore(node->stat.isActive, COD_FALSE);
    }
    for (CodUint16 i = 0; i < mgr->profile.linkMaxLevel; i++) {
        icsLinkPoolStop(&node->sendPool[i], COD_FALSE, nullptr);
        icsLinkPoolStop(&node->recvPool[i], COD_FALSE, nullptr);
    }
    if (shutdown) {
        // Two stops at once (the monitor's requested stop, removal, a stop by hand) would both
        // join a slot's thread: the later join could take a thread started in the slot meanwhile,
        // which nobody asks to end, and wait for ever.
        while (!oxiMutexTimedLockUs(&node->threadStopLock, 1000000)) {
        }
        for (CodUint16 i = 0; i < mgr->profile.linkMaxLevel; i++) {
            icsLinkPoolStop(&node->sendPool[i], COD_TRUE, nullptr);
            icsLinkPoolStop(&node->recvPool[i], COD_TRUE, nullptr);
        }
        oxiMutexUnlock(&node->threadStopLock);
        // The links went while the node was inactive, so their clean-up left the start state
        // alone: still VALID, the next start would take the node as started and open nothing.
        icsNodeSetInvalid(node);
    }
    IcsNodeDesc desc;
    icsNodeGetNodeDesc(node, &desc);
    COD_LOG(COD_LOG_LEVEL_INFO, 0, ICS_LOG_PREFIX "%s node %s successfully", shutdown ? "shutdown" : "stop", desc.desc);
}

void icsNodeCheckLink(IcsNode* node)
{
    for (CodUint16 i = 0; i < node->mgr->profile.linkMaxLevel; i++) {
        icsLinkPoolCheck(&node->sendPool[i]);
    }
    for (CodUint16 i = 0; i < node->mgr->profile.linkMaxLevel; i++) {
        icsLinkPoolCheck(&node->recvPool[i]);
    }
}

void icsNodeShareLock(IcsNode* node)
{
    latchShared(&node->nodeLock, SPINLOCK_ICS_NODE);
}

void icsNodeExclusiveLock(IcsNode* node)
{
    latchExclusive(&node->nodeLock, ICS_NODE_LATCH_HOLDER, SPINLOCK_ICS_NODE);
}

void icsNodeUnlock(IcsNode* node)
{
    unLatch(&node->nodeLock, SPINLOCK_ICS_NODE);
}

// On true the caller holds the shared latch and must call icsNodeUnlock; on false it holds
// nothing. The state is read after the latch is taken, since it may change while waiting.
CodBool icsNodeShareLockAndExcludeRemoveState(IcsNode* node)
{
    icsNodeShareLock(node);
    if (icsNodeConnStateIsRemove(node)) {
        icsNodeUnlock(node);
        return COD_FALSE;
    }
    return COD_TRUE;
}

CodBool icsNodeIsLogSuppress(IcsNode* node, EnIcsLogType kind)
{
    CodUint64 now = icsNowMs(node->mgr);
    CodUint64 last = icsLoad(node->errLogTimes[kind]);
    // Times are kept per node and kind, and 0 means nothing was logged. A gap of exactly
    // ICS_SUPPRESS_MS is still suppressed. Suppressed messages do not move the time, so a steady
    // error is logged again once the interval is over.
    if (last != 0 && now - last <= ICS_SUPPRESS_MS) {
        return COD_TRUE;
    }
    // A clock reading of 0 is stored as 1, because 0 would look like no message yet.
    icsStore(node->errLogTimes[kind], now == 0 ? 1 : now);
    return COD_FALSE;
}

// Lets the next message of this kind through at once.
void icsNodeClearLogSuppress(IcsNode* node, EnIcsLogType kind)
{
    if (icsLoad(node->errLogTimes[kind]) != 0) {
        icsStore(node->errLogTimes[kind], 0);
    }
}

void icsNodeGetNodeDesc(IcsNode* node, IcsNodeDesc* desc)
{
    if (node->mgr->profile.getNodeDesc != nullptr) {
        node->mgr->profile.getNodeDesc(node->id, icsLoad(node->fullId), desc);
        // Ends the text whatever the callback wrote into the buffer.
        desc->desc[ICS_NODE_DESC_SIZE - 1] = '\0';
        return;
    }
    snprintf(desc->desc, ICS_NODE_DESC_SIZE, "%u", (CodUint32)node->id);
}

CodBool icsNodeIsStopping(IcsNode* node)
{
    // icsNodeSetPending calls this while holding node->lock, so it must stay a plain load: taking
    // that lock here would hang.
    return icsLoad(node->asyncStopState) != ICS_NODE_ASYNC_STOP_NONE ? COD_TRUE : COD_FALSE;
}

// out must have room for ICS_ADDRESS_SIZE bytes, as the whole field is copied. The lock keeps a
// concurrent address change from being half seen.
void icsNodeCopyAddress(IcsNode* node, CodChar* out)
{
    spinLock(&node->lock, SPINLOCK_ICS_NODE_STATE);
    memcpy(out, node->address, ICS_ADDRESS_SIZE);
    spinUnlock(&node->lock);
    out[ICS_ADDRESS_SIZE - 1] = '\0';
}

CodResult icsGetLinkById(IcsManager* mgr, IcsLinkId linkId, IcsLink** link)
{
    // Checked first because the level indexes linkLevels and the pools below.
    if (linkId.linkLevel >= mgr->profile.linkMaxLevel) {
        COD_RAISE(ERR_CMM_INVALID_LINK_ID, "invalid link id %u_%u_%u", linkId.nodeId, (CodUint32)linkId.linkLevel,
                  (CodUint32)linkId.linkId);
        return -1;
    }
    IcsNode* node = nullptr;
    if (icsExtArrayObjGet(&mgr->nodes, linkId.nodeId, &node) != 0) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, codGetErrorCode(), ICS_LOG_PREFIX "node %u get link by id failed: %s",
                linkId.nodeId, codGetLastErrorMsg());
        return -1;
    }
    CodUint16 n = mgr->profile.linkLevels[linkId.linkLevel];
    // Ids run through the send pool and then the receive pool. With n = 4, ids 0 to 3 are send
    // slots, 6 is receive slot 2, and 8 is refused.
    if (linkId.linkId < n) {
        *link = &node->sendPool[linkId.linkLevel].icsLinks[linkId.linkId];
        return 0;
    }
    if (linkId.linkId < 2 * n) {
        *link = &node->recvPool[linkId.linkLevel].icsLinks[linkId.linkId - n];
        return 0;
    }
    COD_RAISE(ERR_CMM_INVALID_LINK_ID, "invalid link id %u_%u_%u", linkId.nodeId, (CodUint32)linkId.linkLevel,
              (CodUint32)linkId.linkId);
    return -1;
}

// Stops only links of the version that ended, so those of the new connection carry on. It joins no
// threads, and other event types stop nothing.
void handleBeforeReportEvent(IcsManager* mgr, IcsNode* node, const IcsEvent* event)
{
    const IcsConnVersion* old = nullptr;
    switch (event->type) {
        case ICS_EVENT_TYPE_DISCONNECT:
            old = &event->disconnect.connVersion;
            break;
        case ICS_EVENT_TYPE_RECONNECT:
            old = &event->reconnect.oldVersion;
            break;
        case ICS_EVENT_TYPE_RESTART:
            old = &event->restart.oldVersion;
            break;
        default:
            return;
    }
    for (CodUint16 i = 0; i < mgr->profile.linkMaxLevel; i++) {
        icsLinkPoolStop(&node->sendPool[i], COD_FALSE, old);
        icsLinkPoolStop(&node->recvPool[i], COD_FALSE, old);
    }
}

void icsHandleAndReportEvent(IcsManager* mgr, IcsNode* node, const IcsEvent* event)
{
    // The old links are told to stop before the event goes out.
    handleBeforeReportEvent(mgr, node, event);
    icsReportEvent(mgr, event);
}
