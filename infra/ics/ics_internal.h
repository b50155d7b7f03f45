/*
 * ics_internal.h
 *    The service's own records: manager, node registry, node, link pool and handshake wire forms,
 *    and the calls between its sources.
 *
 * Lock order: manager lock, node latch, node spin locks, pool lock; the registry lock is
 * innermost. Fields that one thread writes while another reads without a lock go through the
 * atomic helpers below.
 */
#ifndef ICS_INTERNAL_H
#define ICS_INTERNAL_H

#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "adr/oxi_log_base.h"
#include "cs/oxi_lsnr.h"
#include "error/oxi_error_base.h"
#include "ics/ics.h"
#include "ics/ics_handshake.h"
#include "ics/ics_link_thread.h"
#include "lock/oxi_latch.h"
#include "lock/oxi_spinlock.h"

template <typename T>
inline std::remove_cv_t<T> icsLoad(const T& field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}
template <typename T, typename V>
inline void icsStore(T& field, V value)
{
    __atomic_store_n(&field, (T)value, __ATOMIC_RELEASE);
}

#define ICS_LOG_PREFIX "[ICS] "
#define ICS_THREAD_STACK_SIZE 262144u
#define ICS_NODE_LATCH_HOLDER 65535u
#define ICS_SUPPRESS_MS 60000u
#define ICS_BLOCK_REPORT_MS 5000u
#define ICS_SLOW_OP_MS 1000u
#define ICS_POLL_MS 100

typedef enum EnIcsNodeState {
    ICS_NODE_STATE_INVALID = 0,
    ICS_NODE_STATE_VALID = 1,
    ICS_NODE_STATE_PENDING = 2,
} EnIcsNodeState;

typedef enum EnIcsNodeAsyncStopState {
    ICS_NODE_ASYNC_STOP_NONE = 0,
    ICS_NODE_ASYNC_STOP_TRIGGERED = 1,
    ICS_NODE_ASYNC_STOP_STOPPING = 2,
} EnIcsNodeAsyncStopState;

typedef enum EnIcsConnState {
    ICS_CONN_STATE_INVALID = 0,
    ICS_CONN_STATE_VALID = 1,
    ICS_CONN_STATE_PENDING = 2,
    ICS_CONN_STATE_REMOVE = 3,
} EnIcsConnState;

typedef enum EnIcsLogType {
    ICS_LOG_CONNECT = 0,
    ICS_LOG_ACCEPT = 1,
    ICS_LOG_SEND = 2,
    ICS_LOG_RECV = 3,
    ICS_LOG_TYPE_COUNT = 4,
} EnIcsLogType;

struct StIcsNode;

typedef struct StIcsLinkPool {
    struct StIcsManager* mgr;
    struct StIcsNode* node;
    SpinLock lock;
    OxiEvent event;              /* unlocked when a link is given back or added */
    CodBool isSend;
    CodUint16 linkLevel;
    CodUint16 maxLinkCount;
    CodUint16 linkCount;
    CodUint16 sumLinkCount;
    IcsLink* icsLinks;
    CodUint64 sendPackets;
    CodUint64 recvPackets;
    CodUint64 sendBytes;
    CodUint64 recvBytes;
    CodUint32 maxSendBlockTime;
    CodUint32 maxRecvBlockTime;
    CodUint16 maxRecvBlockCmd;
    CodUint16 checkIdleStart;
    IcsThroughput poolThroughput;
    CodUint32 sendTimeoutCnt;
    CodUint32 recvTimeoutCnt;
} IcsLinkPool;

typedef struct StIcsHeartbeat {
    CodUint64 lastRecvTime; /* ms */
    CodUint64 lastUpdate;   /* ms; 0 before the first check */
    CodBool broken;
} IcsHeartbeat;


typedef struct StIcsNode {
    CodUint64 fullId;
    CodUint16 id;
    CodUint8 state;          /* EnIcsNodeState, under lock */
    CodUint8 asyncStopState; /* under stopLock */
    Latch nodeLock;
    SpinLock lock;           /* row 100 */
    SpinLock stopLock;       /* row 137 */
    OxiMutex threadStopLock; /* over joining the link threads: each thread is joined once */
    CodChar address[ICS_ADDRESS_SIZE];
    IcsLinkPool sendPool[ICS_MAX_LINK_LEVEL];
    IcsLinkPool recvPool[ICS_MAX_LINK_LEVEL];
    struct StIcsManager* mgr;
    MemoryContext* mctx;     /* holds the record and its slots; null: both from the system allocator */
    IcsHeartbeat heartbeat;
    IcsConnVersion connVersion;
    IcsConnVersion lastVersion;
    IcsNodeStat stat;
    CodUint64 errLogTimes[ICS_LOG_TYPE_COUNT];
} IcsNode;

typedef struct StIcsExtArray {
    SpinLock lock; /* row 101 */
    CodUint32 count;
    CodUint64 map[ICS_MAX_NODE_NUM / 64];
    IcsNode* objects[ICS_MAX_NODE_NUM];
} IcsExtArray;

typedef struct StIcsExtArrayIter {
    IcsExtArray* array;
    CodUint32 next;
} IcsExtArrayIter;

typedef struct StIcsLsnr {
    LinkType type;
    TcpLsnr tcpLsnr;
} IcsLsnr;

struct StIcsManager {
    IcsProfile profile;
    std::mutex lock; /* adding and removing nodes */
    IcsExtArray nodes;
    CodThread monitor;
    CodBool monitorStarted;
    IcsLsnr lsnr;
    CodBool lsnrStarted;
    CodBool isStarted;
    CodUint64 lastHeartbeatCheck; /* ms */
    std::mutex certifyLock;       /* over certifying */
    std::condition_variable certifyDone;
    CodUint32 certifying;         /* accepted links still being certified */
    OXI_SSL_CTX serverSslCtx;     /* the listener's; its entry is cleared when it stops */
    OXI_SSL_CTX clientSslCtx;     /* made here when the host gave none; freed by icsDestroy */
};

/* ---- clock ---- */

CodUint64 icsNowUs(const IcsManager* mgr);
inline CodUint64 icsNowMs(const IcsManager* mgr)
{
    return icsNowUs(mgr) / 1000;
}
inline CodBool icsIsStarted(const IcsManager* mgr)
{
    return icsLoad(mgr->isStarted);
}
void icsReportEvent(IcsManager* mgr, const IcsEvent* event);
CodUint32 icsMaxMsgSize(const IcsManager* mgr);

/* ---- registry ---- */

void icsExtArrayInit(IcsExtArray* array);
CodUint32 icsExtArrayObjCount(IcsExtArray* array);
CodBool icsExtArrayObjExist(IcsExtArray* array, CodUint32 id);
IcsNode* icsExtArrayObjTryGet(IcsExtArray* array, CodUint32 id);
CodResult icsExtArrayObjGet(IcsExtArray* array, CodUint32 id, IcsNode** node);
CodResult icsExtArrayObjInsert(IcsExtArray* array, CodUint32 id, IcsNode* node);
CodResult icsExtArrayObjDelete(IcsExtArray* array, CodUint32 id, IcsNode** node);
void icsExtArrayIterInit(IcsExtArray* array, IcsExtArrayIter* iter);
CodBool icsExtArrayIterNext(IcsExtArrayIter* iter, CodUint32* id, IcsNode** node);

/* ---- nodes ---- */

CodResult icsNodeCreate(IcsManager* mgr, IcsNode** node);
void icsNodeDestroy(IcsNode* node);
void icsNodeActive(IcsNode* node);
CodBool icsNodeIsActive(IcsNode* node);
void icsNodeSetInvalid(IcsNode* node);
/* PENDING to VALID; true when that changed the start state. */
CodBool icsNodeSetValid(IcsNode* node);
/*
 * Takes the start for the caller: sets PENDING and gives the state it had, unless a start is
 * already under way or the node is being stopped (false, nothing changed).
 */
CodBool icsNodeSetPending(IcsNode* node, CodUint8* was);
CodBool icsNodeSetConnState(IcsNode* node, EnIcsConnState state, IcsConnVersion version);
CodBool icsNodeConnStateIsValid(IcsNode* node);
CodBool icsNodeConnStateIsValidOrPending(IcsNode* node);
CodBool icsNodeConnStateIsRemove(IcsNode* node);
IcsConnVersion icsNodeConnVersion(IcsNode* node);
CodResult icsNodeGetConnVersion(IcsNode* node, IcsConnVersion* version);
IcsConnVersion icsNodeHandshakeVer(IcsNode* node, CodUint16 peerNodeVersion, CodUint8 peerConnVersion,
                                   IcsEvent* event, IcsLink* link);
CodBool icsNodeHeartbeatCheck(IcsNode* node, CodUint64 now, CodUint64 netTimeout, CodUint16 times, IcsEvent* event);
CodUint64 icsGetMaxTimestamp(IcsNode* node);
void icsNodeCheckDisconnect(IcsNode* node);
CodResult icsNodeTryStart(IcsManager* mgr, IcsNode* node, CodBool byMonitor);
void icsNodeStop(IcsManager* mgr, IcsNode* node, CodBool shutdown);
CodBool icsNodeIsStartFinish(IcsNode* node);
void icsNodeCheckLink(IcsNode* node);
void icsNodeShareLock(IcsNode* node);
void icsNodeExclusiveLock(IcsNode* node);
void icsNodeUnlock(IcsNode* node);
CodBool icsNodeShareLockAndExcludeRemoveState(IcsNode* node);
CodBool icsNodeIsLogSuppress(IcsNode* node, EnIcsLogType kind);
void icsNodeClearLogSuppress(IcsNode* node, EnIcsLogType kind);
void icsNodeGetNodeDesc(IcsNode* node, IcsNodeDesc* desc);
CodBool icsNodeIsStopping(IcsNode* node);
void icsNodeCopyAddress(IcsNode* node, CodChar* out);
CodResult icsGetLinkById(IcsManager* mgr, IcsLinkId linkId, IcsLink** link);
/* Closes the node's links of the old version a DISCONNECT, RECONNECT or RESTART names. */
void handleBeforeReportEvent(IcsManager* mgr, IcsNode* node, const IcsEvent* event);
/* handleBeforeReportEvent, then tells the host. */
void icsHandleAndReportEvent(IcsManager* mgr, IcsNode* node, const IcsEvent* event);
/* The monitor thread "ICS_MONITOR". */
void icsMonitorProc(CodThread* thread);

/* ---- pools ---- */

CodResult icsLinkPoolInit(IcsLinkPool* pool, IcsManager* mgr, IcsNode* node, CodUint16 level, CodUint16 count,
                          CodBool isSend);
void icsLinkPoolRelease(IcsLinkPool* pool);
CodResult icsLinkPoolSend(IcsLinkPool* pool, IcsMsg* msg, CodUint32 timeout, CodUint16 linkId);
CodBool icsLinkPoolPopFree(IcsLinkPool* pool, CodUint32 timeout, IcsLink** link, CodUint16 linkId);
void icsLinkPoolPushFree(IcsLinkPool* pool, IcsLink* link);
CodResult icsLinkPoolLinkCreate(IcsLinkPool* pool, IcsLink** link, CodUint16 linkId);
CodResult icsLinkPoolRecvAdd(IcsLinkPool* pool, const CsLink* cs, const IcsMsgHandshake* request);
void icsLinkPoolStop(IcsLinkPool* pool, CodBool shutdown, const IcsConnVersion* version);
CodBool icsLinkIsUpperLimit(IcsLinkPool* pool);
CodUint64 icsLinkPoolGetLatestRecvTime(IcsLinkPool* pool);
CodUint32 icsLinkPoolGetMaxSendTime(IcsLinkPool* pool);
/* The longest processing of one received message and, in cmd, its command. */
CodUint32 icsLinkPoolGetMaxRecvBlockTime(IcsLinkPool* pool, CodUint16* cmd);
CodUint16 icsLinkPoolLinkCount(IcsLinkPool* pool);
CodResult icsLinkAlloc(IcsLinkPool* pool, CodUint16 linkId, IcsLink** link);
IcsLink* icsLinkGetIdle(IcsLinkPool* pool, CodUint16 linkId);
void icsLinkRelease(IcsLink* link);
CodResult icsLinkSend(IcsLink* link, IcsMsg* msg);
CodResult icsLinkSendWithDebug(IcsLink* link, IcsMsg* msg, CodBool giveBack);
CodResult icsLinkCheckStop(CodPointer ctx);
void icsLinkSetCtrl(IcsLink* link, CodUint8 bits);
CodUint8 icsLinkCtrl(const IcsLink* link);
CodResult icsStartLinkThread(IcsLink* link);
/* Waits while the link is in HANDSHAKE (or STARTING too), logging a wait of 10 s once. */
void waitLinkState(IcsLink* link, CodBool orStarting, const CodChar* label);
void icsTryReportDisConnectEvent(IcsLink* link, IcsConnVersion version);
void icsThroughputIncrease(IcsThroughput* tp, CodUint32 nowSec, CodUint32 bytes);
CodUint64 icsThroughputCalcSum(IcsThroughput* tp, CodUint32 nowSec);
void icsThroughputFold(IcsThroughput* pool, IcsThroughput* link, CodUint32 nowSec);

/* ---- link threads ---- */

void icsServiceProc(CodThread* thread);
void icsCleanLink(IcsLink* link);
void icsLinkPoolCheck(IcsLinkPool* pool);
/* Block report of one used slot, send side and receive side. */
void icsLinkCheck(IcsLink* link);
/* Heartbeat and trace messages, on the link thread; the body is left to the caller to drain. */
void icsProcessInnerMsg(IcsLink* link, const IcsMsgHead* head);
void icsPackHeartbeatMsg(IcsMsg* msg, IcsMsgHead* head, CodUint16 dst, CodUint16 localId, CodBool isAnswer);
void icsPackTraceMsg(IcsMsg* msg, CodChar* buf, CodUint32 size, IcsLinkId linkId, CodUint8 traceId,
                     CodBool isAnswer);

/* ---- handshake and listener ---- */

/* True when the node's id is below the local id: its links give way when a pool is full. */
CodBool icsIsLowerPriority(IcsManager* mgr, IcsNode* node);
CodResult icsStartLsnr(IcsManager* mgr, const CodChar* address);
void icsStopLsnr(IcsManager* mgr);
CodResult icsSSLInit(IcsManager* mgr, SSLConfig* config);
/* The manager's own settings for connecting: its context is made once and kept to icsDestroy. */
CodResult icsSSLInitClient(IcsManager* mgr, const SSLConfig* server);
void icsSSLDestroy(IcsManager* mgr);
void icsSSLDestroyClient(IcsManager* mgr);
/*
 * TLS on a connected TCP link whose peer must prove it is node nodeId: its certificate chains to
 * the cluster CA and its subject common name is the id in decimal. 610 when it does not.
 */
CodResult icsSSLConnect(CsLink* cs, SSLConfig* config, CodUint16 nodeId);
/* The accepting side of the same with the listener's context; nothing when TLS is off. */
CodResult icsSSLAccept(IcsManager* mgr, CsLink* cs, CodUint16 nodeId);
/* The listener's callback: hands the accepted link to a worker that certifies and adopts it. */
CodResult icsLsnrProc(CsLink* cs, CodPointer data);
/* Certifies and adopts one accepted link, or closes it. */
CodResult icsLsnrAccept(IcsManager* mgr, CsLink* cs);
/* Waits until no accepted link is being certified; the listener must be stopped. */
void icsLsnrWaitCertified(IcsManager* mgr);

#endif /* ICS_INTERNAL_H */
