/*
 * ics_link_thread.cpp
 *    The thread of a link slot: its receive loop, the receipt of one message, body reads, the
 *    service's own heartbeat and trace messages, the clean-up of a link and the block report.
 */
#include "ics/ics_link_thread.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "adr/oxi_log.h"
#include "cs/oxi_tcp.h"
#include "ics/ics_internal.h"
#include "ics/ics_protocol.h"
#include "utils/oxi_timer.h"

namespace {

#define ICS_DRAIN_PIECE 512u

// The bytes a link thread took off its socket beyond the read that asked for them: a small
// message comes with its head in one receive, and the next head often with it. Only the thread
// serving the link reads through it, and only from a plain socket link.
struct RecvAhead {
    static constexpr CodUint32 kSize = 16u << 10;
    IcsLink* link = nullptr;
    CodUint32 begin = 0;
    CodUint32 end = 0;
    CodUint8 data[kSize];
};

thread_local RecvAhead* tRecvAhead = nullptr;

RecvAhead* recvAheadOf(const IcsLink* link)
{
    RecvAhead* ahead = tRecvAhead;
    return ahead != nullptr && ahead->link == link && link->cs.recvBytes == tcpRecvBytes ? ahead : nullptr;
}

// Exactly size bytes of the link: first those read ahead; a short rest is received with what
// follows it on the socket, a long one straight into buf.
CodResult recvLink(IcsLink* link, CodPointer buf, CodUint32 size)
{
    RecvAhead* ahead = recvAheadOf(link);
    if (ahead == nullptr) {
        return link->cs.recvBytes(&link->cs, buf, size);
    }
    CodUint8* out = static_cast<CodUint8*>(buf);
    CodUint32 taken = std::min(size, ahead->end - ahead->begin);
    memcpy(out, ahead->data + ahead->begin, taken);
    ahead->begin += taken;
    if (taken == size) {
        return 0;
    }
    ahead->begin = 0;
    ahead->end = 0;
    CodUint32 rest = size - taken;
    if (rest >= RecvAhead::kSize / 2) {
        return link->cs.recvBytes(&link->cs, out + taken, rest);
    }
    CodInt64 n = tcpRecvAtLeast(&link->cs, ahead->data, rest, RecvAhead::kSize);
    if (n < 0) {
        guardErrorCode();
        return -1;
    }
    memcpy(out + taken, ahead->data, rest);
    ahead->begin = rest;
    ahead->end = (CodUint32)n;
    return 0;
}

// True when the next size bytes of the link all wait in its read-ahead.
bool recvAheadCovers(const IcsLink* link, CodUint32 size)
{
    const RecvAhead* ahead = recvAheadOf(link);
    return ahead != nullptr && ahead->end - ahead->begin >= size;
}

// True when bytes of the link wait in its read-ahead: the socket may have nothing more to poll.
bool recvAheadPending(const IcsLink* link)
{
    const RecvAhead* ahead = recvAheadOf(link);
    return ahead != nullptr && ahead->end > ahead->begin;
}

// A receive link carries one direction: once its handshake is answered nothing is sent on it, so
// its thread may wait in the receive itself, one call per wake-up where a poll and a receive were
// two. The receive time-out brings the thread back to its stop checks as the poll's did. Only a
// plain socket read through the read-ahead: an encrypted session may write while it reads.
bool waitsInRecv(IcsLink* link)
{
    if (link->pool->isSend || link->cs.type == CS_LINK_TCPS || recvAheadOf(link) == nullptr) {
        return false;
    }
    if (tcpSetBlockingRecv(&link->cs.tcp, ICS_POLL_MS) != 0) {
        codCleanError();
        return false;
    }
    return true;
}

CodResult drain(IcsLinkReader* reader)
{
    CodChar piece[ICS_DRAIN_PIECE];
    while (reader->remain > 0) {
        CodUint32 n = reader->remain < ICS_DRAIN_PIECE ? reader->remain : ICS_DRAIN_PIECE;
        if (icsLinkRead(reader, piece, n) != 0) {
            return -1;
        }
    }
    return 0;
}

// The manager's clock; a reader made without one (outside the service) reads the system's.
CodUint64 readerNowMs(const IcsLinkReader* reader)
{
    return reader->mgr != nullptr ? icsNowMs(reader->mgr) : codGetMonotonicTime() / 1000;
}

void logLinkFailure(IcsLink* link, const CodChar* fmt)
{
    IcsNode* node = link->pool->node;
    // A link told to close ends its loop by design: that is no failure to report.
    if (icsLinkCtrl(link) != 0) {
        codCleanError();
        return;
    }
    CodLogLevel lvl = icsNodeIsLogSuppress(node, ICS_LOG_RECV) ? COD_LOG_LEVEL_TRACE : COD_LOG_LEVEL_ERROR;
    if (codGetLogger()->level <= lvl) {
        codGetLogger()->log(lvl, codGetErrorCode(), __FILE__, __func__, __LINE__, fmt, (CodUint32)node->id,
                            (CodUint32)link->pool->linkLevel, (CodUint32)link->id, codGetLastErrorMsg());
    }
    codCleanError();
}

}  // namespace

void icsProcessInnerMsg(IcsLink* link, const IcsMsgHead* head)
{
    IcsLinkPool* pool = link->pool;
    IcsManager* mgr = pool->mgr;
    IcsNode* node = pool->node;
    // Answers go to the node this link belongs to, whatever the head claims.
    switch (head->cmd) {
        case ICS_CMD_HEARTBEAT:
            icsQuickHeartbeat(mgr, node->id, COD_TRUE);
            break;
        case ICS_CMD_TRACE: {
            CodChar buf[ICS_MSG_HEAD_SIZE];
            IcsMsg ack;
            IcsLinkId id;
            memcpy(&id, head->smartData, sizeof(id));
            icsPackTraceMsg(&ack, buf, ICS_MSG_HEAD_SIZE, id, head->smartData[8], COD_TRUE);
            ack.head->srcNode = (CodUint16)mgr->profile.localId;
            ack.head->dstNode = node->id;
            (void)icsSend(mgr, 0, &ack, 100, ICS_ANY_LINK);
            codCleanError();
            break;
        }
        case ICS_CMD_TRACE_ACK: {
            IcsLinkId id;
            memcpy(&id, head->smartData, sizeof(id));
            id.nodeId = node->id;
            IcsLink* traced = nullptr;
            // The probe counts traceId up once it is sent: the answer to the latest carries one less.
            if (icsGetLinkById(mgr, id, &traced) == 0 && (CodUint8)(icsLoad(traced->traceId) - 1) == head->smartData[8]) {
                icsStore(traced->hbResponseTime, icsNowUs(mgr));
            }
            codCleanError();
            break;
        }
        default:
            break;
    }
}

CodResult icsLinkRead(IcsLinkReader* reader, CodPointer buf, CodUint32 size)
{
    if (size == 0) {
        return 0;
    }
    // Reading past the body would eat the next message's head.
    if (size > reader->remain) {
        COD_RAISE(ERR_CMM_INVALID_MSG_SIZE, "invalid message size %u", size);
        return -1;
    }
    // Bytes already read ahead cost no wait: the clock is read only around the socket.
    bool waits = !recvAheadCovers(reader->link, size);
    CodUint64 start = waits ? readerNowMs(reader) : 0;
    if (recvLink(reader->link, buf, size) != 0) {
        guardErrorCode();
        return -1;
    }
    reader->readTimes++;
    reader->readSize += size;
    if (waits) {
        reader->readCost += (CodUint32)(readerNowMs(reader) - start);
    }
    reader->remain -= size;
    return 0;
}

IcsConnVersion icsLinkVersion(const IcsLinkReader* reader)
{
    IcsConnVersion v;
    v.version = icsLoad(reader->link->connVersion.version);
    return v;
}

void icsPackHeartbeatMsg(IcsMsg* msg, IcsMsgHead* head, CodUint16 dst, CodUint16 localId, CodBool isAnswer)
{
    memset(head, 0, sizeof(*head));
    head->size = ICS_MSG_HEAD_SIZE;
    head->cmd = isAnswer ? ICS_CMD_HEARTBEAT_ACK : ICS_CMD_HEARTBEAT;
    head->continuous = 1;
    head->srcNode = localId;
    head->dstNode = dst;
    memset(msg, 0, sizeof(*msg));
    msg->buf = reinterpret_cast<CodChar*>(head);
    msg->head = head;
    msg->bufSize = ICS_MSG_HEAD_SIZE;
    msg->offset = ICS_MSG_HEAD_SIZE;
}

void icsPackTraceMsg(IcsMsg* msg, CodChar* buf, CodUint32 size, IcsLinkId linkId, CodUint8 traceId, CodBool isAnswer)
{
    IcsMsgHead* head = reinterpret_cast<IcsMsgHead*>(buf);
    memset(head, 0, sizeof(*head));
    head->size = size;
    head->cmd = isAnswer ? ICS_CMD_TRACE_ACK : ICS_CMD_TRACE;
    head->continuous = 1;
    memcpy(head->smartData, &linkId, sizeof(linkId));
    head->smartData[8] = traceId;
    memset(msg, 0, sizeof(*msg));
    msg->buf = buf;
    msg->head = head;
    msg->bufSize = size;
    msg->offset = ICS_MSG_HEAD_SIZE;
}

CodResult icsRecvMsg(IcsLink* link)
{
    IcsLinkPool* pool = link->pool;
    IcsManager* mgr = pool->mgr;
    IcsNode* node = pool->node;
    IcsMsgHead head;
    if (recvLink(link, &head, sizeof(head)) != 0) {
        guardErrorCode();
        return -1;
    }
    // A size no message can have means the stream is corrupt: nothing after it can be trusted.
    if (head.size < ICS_MSG_HEAD_SIZE || head.size > icsMaxMsgSize(mgr)) {
        icsLinkSetCtrl(link, ICS_LINK_CTRL_CLOSE);
        COD_RAISE(ERR_CMM_INVALID_MSG_SIZE, "invalid message size %u", head.size);
        return -1;
    }
    CodUint64 start = icsNowMs(mgr);
    __atomic_fetch_add(&link->recvPackets, 1, __ATOMIC_RELAXED);
    __atomic_fetch_add(&link->recvBytes, (CodUint64)head.size, __ATOMIC_RELAXED);
    icsThroughputIncrease(&link->linkThroughput, (CodUint32)(start / 1000), head.size);
    icsStore(link->lastRecvTime, start);
    IcsLinkReader reader;
    memset(&reader, 0, sizeof(reader));
    reader.mgr = mgr;
    reader.link = link;
    reader.remain = head.size - ICS_MSG_HEAD_SIZE;
    if (head.cmd < __ICS_CMD_RESERVED_COUNT__) {
        icsProcessInnerMsg(link, &head);
        return drain(&reader);
    }
    // A message that names other nodes than this link's ends is not delivered.
    if (head.srcNode != node->id || head.dstNode != mgr->profile.localId) {
        __atomic_fetch_add(&node->stat.dropPackets, 1, __ATOMIC_RELAXED);
        return drain(&reader);
    }
    if (!link->haveRecvUserMsg && !icsNodeConnStateIsValid(node)) {
        link->haveRecvUserMsg = 1;
        IcsConnVersion v = icsLinkVersion(&reader);
        if (icsNodeSetConnState(node, ICS_CONN_STATE_VALID, v)) {
            IcsEvent ev;
            memset(&ev, 0, sizeof(ev));
            ev.type = ICS_EVENT_TYPE_CONNECT;
            ev.connect.nodeId = node->id;
            icsReportEvent(mgr, &ev);
        }
    }
    IcsLinkDebugInfo* dbg = &link->recvDebugInfo;
    CodUint64 smart[2];
    memcpy(smart, head.smartData, sizeof(smart));
    CodUint64* dst = reinterpret_cast<CodUint64*>(dbg->smartData);
    icsStore(dst[0], smart[0]);
    icsStore(dst[1], smart[1]);
    __atomic_fetch_add(&dbg->currSeqNum, 1, __ATOMIC_ACQ_REL);
    icsStore(dbg->size, head.size);
    icsStore(dbg->cmd, head.cmd);
    icsStore(dbg->startTime, start);
    CodUint8 seq = __atomic_add_fetch(&dbg->currSeqNum, 1, __ATOMIC_ACQ_REL);
    CodResult rc = mgr->profile.readMsg(mgr->profile.instance, &head, &reader);
    icsStore(dbg->loggedSeqNum, seq);
    if (rc != 0) {
        icsLinkSetCtrl(link, ICS_LINK_CTRL_CLOSE);
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), ICS_LOG_PREFIX "fatal network error: %s, close the link %u_%u_%u",
                codGetLastErrorMsg(), (CodUint32)node->id, (CodUint32)pool->linkLevel, (CodUint32)link->id);
        return -1;
    }
    CodUint64 cost = icsNowMs(mgr) - start;
    if (cost > 0) {
        if (cost > icsLoad(pool->maxRecvBlockTime)) {
            spinLock(&pool->lock, SPINLOCK_ICS_POOL);
            if (cost > pool->maxRecvBlockTime) {
                icsStore(pool->maxRecvBlockTime, (CodUint32)cost);
                pool->maxRecvBlockCmd = head.cmd;
            }
            spinUnlock(&pool->lock);
        }
        if (cost > ICS_SLOW_OP_MS) {
            __atomic_fetch_add(&pool->recvTimeoutCnt, 1, __ATOMIC_RELAXED);
            COD_LOG(COD_LOG_LEVEL_WARN, 0,
                    ICS_LOG_PREFIX "process received msg from node %u cmd [%u, %s] total cost %ums, and read link size "
                                   "%u for %u times cost %ums",
                    (CodUint32)head.srcNode, (CodUint32)head.cmd,
                    mgr->profile.getCmdDesc != nullptr ? mgr->profile.getCmdDesc(head.cmd) : "unknown",
                    (CodUint32)cost, reader.readSize, reader.readTimes, reader.readCost);
        }
    }
    return drain(&reader);
}

void icsCleanLink(IcsLink* link)
{
    IcsLinkPool* pool = link->pool;
    IcsNode* node = pool->node;
    waitLinkState(link, COD_FALSE, "can clean");
    spinLock(&pool->lock, SPINLOCK_ICS_POOL);
    if (!link->isUsed || icsLoad(link->state) == ICS_LINK_STATE_INIT) {
        spinUnlock(&pool->lock);
        return;
    }
    icsStore(link->state, ICS_LINK_STATE_INVALID);
    icsLinkSetCtrl(link, ICS_LINK_CTRL_CLOSE);
    spinUnlock(&pool->lock);
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, ICS_LOG_PREFIX "ics receive loop for link %u_%u_%u stopping", (CodUint32)node->id,
            (CodUint32)pool->linkLevel, (CodUint32)link->id);
    // The sender holding the link gives it back before its socket goes.
    for (;;) {
        spinLock(&pool->lock, SPINLOCK_ICS_POOL);
        if (link->isIdle) {
            link->isIdle = COD_FALSE;
            spinUnlock(&pool->lock);
            break;
        }
        spinUnlock(&pool->lock);
        usleep(1000);
    }
    csDisconnect(&link->cs);
    icsLinkRelease(link);
    if (icsNodeIsActive(node)) {
        IcsConnVersion v;
        v.version = icsLoad(link->connVersion.version);
        icsTryReportDisConnectEvent(link, v);
        icsNodeSetInvalid(node);
    }
}

void icsServiceProc(CodThread* thread)
{
    IcsLink* link = static_cast<IcsLink*>(thread->arg);
    IcsLinkPool* pool = link->pool;
    IcsNode* node = pool->node;
    if (pool->linkLevel == 0) {
        oxiSetLogOff(COD_TRUE);
    }
    // Without the buffer the link is read as asked, a receive per read.
    RecvAhead* ahead = new (std::nothrow) RecvAhead;
    if (ahead != nullptr) {
        ahead->link = link;
    }
    tRecvAhead = ahead;
    while (!codIsThreadStopped(thread)) {
        spinLock(&pool->lock, SPINLOCK_ICS_POOL);
        bool used = link->isUsed;
        spinUnlock(&pool->lock);
        if (!used) {
            (void)oxiMutexTimedLockUs(&link->event.mutex, ICS_POLL_MS * 1000);
            continue;
        }
        waitLinkState(link, COD_FALSE, "can use");
        spinLock(&pool->lock, SPINLOCK_ICS_POOL);
        bool starting = link->isUsed && icsLoad(link->state) == ICS_LINK_STATE_STARTING;
        if (starting) {
            icsStore(link->state, ICS_LINK_STATE_STARTED);
        }
        spinUnlock(&pool->lock);
        if (!starting) {
            (void)oxiMutexTimedLockUs(&link->event.mutex, ICS_POLL_MS * 1000);
            continue;
        }
        COD_LOG(COD_LOG_LEVEL_DEBUG, 0, ICS_LOG_PREFIX "ics service loop for link %s start", link->name);
        // Bytes left from the previous connection of the slot are not this one's.
        if (ahead != nullptr) {
            ahead->begin = 0;
            ahead->end = 0;
        }
        bool blocking = waitsInRecv(link);
        while (!codIsThreadStopped(thread)) {
            CodBool ready = recvAheadPending(link) ? COD_TRUE : COD_FALSE;
            if (!ready && blocking) {
                CodInt64 n = tcpRecvSome(&link->cs, ahead->data, RecvAhead::kSize);
                if (n < 0) {
                    logLinkFailure(link, ICS_LOG_PREFIX "ics link %u_%u_%u,  receive message failed: %s");
                    break;
                }
                ahead->begin = 0;
                ahead->end = (CodUint32)n;
                ready = n > 0 ? COD_TRUE : COD_FALSE;
            } else if (!ready && link->cs.waitForRecv(&link->cs, ICS_POLL_MS, &ready) != 0) {
                logLinkFailure(link, ICS_LOG_PREFIX "ics link %u_%u_%u, wait for receive message failed: %s");
                break;
            }
            if (ready) {
                if (icsRecvMsg(link) != 0) {
                    logLinkFailure(link, ICS_LOG_PREFIX "ics link %u_%u_%u,  receive message failed: %s");
                    break;
                }
                icsNodeClearLogSuppress(node, ICS_LOG_RECV);
            } else if (icsLinkCtrl(link) != 0) {
                break;
            }
        }
        if (blocking) {
            (void)tcpSetBlockingRecv(&link->cs.tcp, 0);
            codCleanError();
        }
        icsCleanLink(link);
        COD_LOG(COD_LOG_LEVEL_DEBUG, 0, ICS_LOG_PREFIX "ics service loop for link %s end", link->name);
    }
    icsCleanLink(link);
    codCleanError();
    tRecvAhead = nullptr;
    delete ahead;
    if (pool->linkLevel == 0) {
        oxiSetLogOff(COD_FALSE);
    }
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, ICS_LOG_PREFIX "%s thread terminated", link->name);
}

void icsLinkCheck(IcsLink* link)
{
    IcsLinkPool* pool = link->pool;
    IcsManager* mgr = pool->mgr;
    CodUint64 now = icsNowMs(mgr);
    for (int side = 0; side < 2; side++) {
        IcsLinkDebugInfo* dbg = side == 0 ? &link->sendDebugInfo : &link->recvDebugInfo;
        CodUint8 seq = icsLoad(dbg->currSeqNum);
        if (seq == icsLoad(dbg->loggedSeqNum) || (seq & 1U) != 0) {
            continue;
        }
        CodUint64 startTime = icsLoad(dbg->startTime);
        CodUint32 size = icsLoad(dbg->size);
        CodUint16 cmd = icsLoad(dbg->cmd);
        CodUint64 first = icsLoad(dbg->threadId);
        CodUint64 smart[2] = {first, icsLoad(reinterpret_cast<CodUint64*>(dbg->smartData)[1])};
        if (icsLoad(dbg->currSeqNum) != seq || now < startTime || now - startTime < ICS_BLOCK_REPORT_MS) {
            continue;
        }
        icsStore(dbg->loggedSeqNum, seq);
        const CodChar* desc = mgr->profile.getCmdDesc != nullptr ? mgr->profile.getCmdDesc(cmd) : "unknown";
        CodUint32 nodeId = pool->node->id;
        if (side == 0) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0,
                    ICS_LOG_PREFIX "sending block %ums for link %u_%u_%u, thread %ld cmd [%u, %s] size %u",
                    (CodUint32)(now - startTime), nodeId, (CodUint32)pool->linkLevel, (CodUint32)link->id,
                    (long)first, (CodUint32)cmd, desc, size);
        } else {
            IcsMsgSmartDataInfo info;
            snprintf(info.info, sizeof(info.info), "unknown");
            if (mgr->profile.readSmartData != nullptr) {
                mgr->profile.readSmartData(cmd, reinterpret_cast<const CodUint8*>(smart), &info);
                info.info[ICS_SMART_DATA_INFO_SIZE - 1] = '\0';
            }
            COD_LOG(COD_LOG_LEVEL_WARN, 0,
                    ICS_LOG_PREFIX "receiving block %ums for link %u_%u_%u, smart data(%s) cmd [%u, %s] size %u",
                    (CodUint32)(now - startTime), nodeId, (CodUint32)pool->linkLevel, (CodUint32)link->id, info.info,
                    (CodUint32)cmd, desc, size);
        }
    }
}

void icsLinkPoolCheck(IcsLinkPool* pool)
{
    for (CodUint16 i = 0; i < pool->maxLinkCount; i++) {
        IcsLink* link = &pool->icsLinks[i];
        spinLock(&pool->lock, SPINLOCK_ICS_POOL);
        bool used = link->isUsed;
        spinUnlock(&pool->lock);
        if (used) {
            icsLinkCheck(link);
        }
    }
}
