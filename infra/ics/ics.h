/*
 * ics.h
 *    Chief header of the inter-node service: the host's profile and events, the manager's
 *    operations, the link slot of a link pool, its states, its connection version, its throughput
 *    window and the debug records the block report reads.
 *
 * A pool owns a fixed array of slots; a slot keeps its thread across the links it holds. The pool
 * lock guards isUsed, isIdle, state and the stop bit of ctrl; counters, times, throughput and
 * debug records are written without a lock by the thread that owns the operation.
 */
#ifndef ICS_H
#define ICS_H

#include "oxi_types.h"
#include "concurrent/oxi_mutex.h"
#include "cs/oxi_link.h"
#include "cs/oxi_tls.h"
#include "ics/ics_msg.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

struct StIcsManager;
struct StIcsLinkPool;

typedef enum EnIcsLinkState {
    ICS_LINK_STATE_INVALID = 0,
    ICS_LINK_STATE_INIT = 1,
    ICS_LINK_STATE_HANDSHAKE = 2,
    ICS_LINK_STATE_STARTING = 3,
    ICS_LINK_STATE_STARTED = 4,
} IcsLinkState;

/* Bits of IcsLink.ctrl. */
#define ICS_LINK_CTRL_CLOSE 0x01
#define ICS_LINK_CTRL_STOP 0x02

/* A connection generation; compared as the one 32-bit version. */
typedef union UnIcsConnVersion {
    CodUint32 version;
    struct {
        CodUint16 nodeVersion;     /* the peer's start-up version as last seen */
        CodUint8 localConnVersion; /* the local count of this node's generations */
        CodUint8 peerConnVersion;  /* the peer's count for the local node */
    };
} IcsConnVersion;

#define ICS_THROUGHPUT_SLOTS 12

/* Bytes per 5-second slot of one minute, slot (seconds mod 60) / 5. */
typedef struct StIcsThroughput {
    CodUint32 timeInSec; /* monotonic seconds of the last update */
    CodUint32 tempSlot;  /* bytes of the current slot */
    CodUint32 slot[ICS_THROUGHPUT_SLOTS];
} IcsThroughput;

/*
 * The operation in progress on one side of a link. The owner bumps currSeqNum before and after
 * writing the other fields, so an even value means they are complete, and copies it into
 * loggedSeqNum when the operation ends: an operation runs while the two differ.
 */
typedef struct StIcsLinkDebugInfo {
    union {
        CodUint64 threadId;      /* send side */
        CodUint8 smartData[16];  /* receive side: the message's smart data */
    };
    CodUint64 startTime;         /* monotonic milliseconds */
    CodUint32 size;
    CodUint16 cmd;
    volatile CodUint8 currSeqNum;
    volatile CodUint8 loggedSeqNum;
} IcsLinkDebugInfo;

#define ICS_LINK_NAME_SIZE 32

/* One slot of a link pool. */
typedef struct StIcsLink {
    CodUint16 id;                 /* index in its pool */
    CodBool isUsed;               /* holds an established or establishing link */
    CodBool isIdle;               /* sits in the pool free for a sender */
    IcsLinkState state;
    volatile CodUint8 ctrl;       /* ICS_LINK_CTRL_* */
    CodBool isThreadStart;
    CodUint8 isReserved : 1;      /* handed out only when taken by its id */
    CodUint8 haveRecvUserMsg : 1; /* a host message came while the node was not yet valid */
    CodUint8 traceId;             /* id of the next trace message; wraps */
    IcsConnVersion connVersion;   /* the node's version at this link's handshake; 0 when released */
    CsLink cs;                    /* its check context is the slot, its check the stop check */
    struct StIcsLinkPool* pool;
    CodChar name[ICS_LINK_NAME_SIZE];
    CodThread thread;
    OxiEvent event;               /* wakes the thread when the slot gets a link */
    CodDate linkCreateTimeStamp;  /* wall clock */
    CodUint64 linkCreateTime;     /* monotonic milliseconds */
    CodUint64 lastSendTime;       /* monotonic milliseconds */
    CodUint64 lastRecvTime;
    CodUint64 sendPackets;
    CodUint64 recvPackets;
    CodUint64 sendBytes;          /* whole messages, heads included */
    CodUint64 recvBytes;
    IcsThroughput linkThroughput;
    CodUint64 hbTraceTime;        /* monotonic microseconds */
    CodUint64 hbResponseTime;
    IcsLinkDebugInfo sendDebugInfo;
    IcsLinkDebugInfo recvDebugInfo;
} IcsLink;

/* ---- the host's view ---- */

#define ICS_ADDRESS_SIZE 64
#define ICS_NODE_DESC_SIZE 32
#define ICS_SMART_DATA_INFO_SIZE 64
#define ICS_CLUSTER_ID_SIZE 16
#define ICS_MAX_LINK_LEVEL 4
/* Node ids are 16-bit: the registry has one slot per id. */
#define ICS_MAX_NODE_NUM 65536u
/* "every node", "every level", "every link" and "no particular slot". */
#define ICS_ALL_NODES 4294967295u
#define ICS_ALL_LEVELS 65535u
#define ICS_ANY_LINK 65535u
/* Largest head size a node accepts when the profile leaves maxMsgSize 0. */
#define ICS_DEFAULT_MAX_MSG_SIZE ICS_MAX_MSG_SIZE

typedef struct StIcsLinkId {
    CodUint32 nodeId;
    CodUint16 linkLevel;
    CodUint16 linkId;
} IcsLinkId;

typedef enum EnIcsEventType {
    ICS_EVENT_TYPE_INVALID = 0,
    ICS_EVENT_TYPE_CONNECT = 1,
    ICS_EVENT_TYPE_DISCONNECT = 2,
    ICS_EVENT_TYPE_RECONNECT = 3,
    ICS_EVENT_TYPE_RESTART = 4,
    ICS_EVENT_TYPE_NODE_MISS = 5,
} EnIcsEventType;

typedef struct StIcsEvent {
    EnIcsEventType type;
    union {
        struct {
            CodUint16 nodeId;
        } connect, nodeMiss;
        struct {
            CodUint16 nodeId;
            IcsConnVersion connVersion; /* the version that ended */
        } disconnect;
        struct {
            CodUint16 nodeId;
            IcsConnVersion oldVersion;
            IcsConnVersion newVersion;
        } reconnect, restart;
    };
} IcsEvent;

typedef struct StIcsNodeDesc {
    CodChar desc[ICS_NODE_DESC_SIZE];
} IcsNodeDesc;

typedef struct StIcsMsgSmartDataInfo {
    CodChar info[ICS_SMART_DATA_INFO_SIZE];
} IcsMsgSmartDataInfo;

struct StIcsLinkReader;

typedef CodResult (*IcsReadMsgFunc)(CodPointer instance, IcsMsgHead* head, struct StIcsLinkReader* reader);
typedef void (*IcsReportEventFunc)(CodPointer instance, const IcsEvent* event);
typedef void (*IcsGetNodeDescFunc)(CodUint16 nodeId, CodUint64 fullId, IcsNodeDesc* desc);
typedef void (*IcsReadSmartDataFunc)(CodUint16 cmd, const CodUint8* smartData, IcsMsgSmartDataInfo* info);
typedef const CodChar* (*IcsGetCmdDescFunc)(CodUint16 cmd);
typedef void (*IcsCleanNodeResFunc)(CodPointer instance, CodUint16 nodeId);
/* True when a node the registry does not know may join with this address. */
typedef CodBool (*IcsApproveNodeFunc)(CodPointer instance, CodUint16 nodeId, const CodChar* address);
typedef CodResult (*IcsLoadSSLConfigFunc)(SSLConfig* config);

/*
 * With TLS on, both ends of a TCP link verify the other's certificate against caFile, and the
 * certificate's subject common name must be the peer's node id in decimal. The node's own
 * certificate and key are those icsLoadSSLConfig names, unless sslConfig names others.
 */
typedef struct StIcsSSLProfile {
    CodBool sslOn;
    SSLConfig sslConfig;                   /* used when connecting */
    IcsLoadSSLConfigFunc icsLoadSSLConfig; /* fills the listener's configuration */
    SSLCallBackSet* sslCallBackSet;        /* filled and initialised by the host (oxiSSLInit) */
    FileName caFile;                       /* the cluster CA; required with TLS on */
} IcsSSLProfile;

typedef struct StIcsProfile {
    CodUint32 localId;
    CodUint16 startupVersion;               /* sent in every handshake: peers see a restart */
    CodUint8 isStartAllLinks : 1;
    CodUint8 isResponseLinkEvent : 1;
    CodUint8 isInterruptResendWhenDisconnect : 1;
    CodUint8 reserveLinkNum;                /* 0 or 1 */
    IcsLinkId reserveLinks;                 /* its node id is not used */
    CodUint8 clusterId[ICS_CLUSTER_ID_SIZE];
    CodChar address[ICS_ADDRESS_SIZE];      /* port 0: the listener's port once started */
    CodUint64 netTimeout;                   /* ms */
    CodUint16 heartbeatTimes;
    CodUint16 linkMaxLevel;                 /* at most 4 */
    CodUint8 linkLevels[ICS_MAX_LINK_LEVEL];
    IcsReadMsgFunc readMsg;                 /* required */
    IcsReportEventFunc reportEvent;         /* required */
    IcsGetNodeDescFunc getNodeDesc;
    IcsReadSmartDataFunc readSmartData;
    IcsGetCmdDescFunc getCmdDesc;
    IcsCleanNodeResFunc cleanNodeRes;
    CodTimer* timer;                        /* null: the monotonic clock is read directly */
    CodThreadManager* threadM;
    MemoryPool* pool;                       /* every node's memory context; null: the system allocator */
    CodPointer instance;
    IcsSSLProfile sslProfile;
    IcsApproveNodeFunc approveNode;         /* null: unknown nodes are refused */
    CodUint32 maxMsgSize;                   /* 0: ICS_DEFAULT_MAX_MSG_SIZE */
} IcsProfile;

typedef struct StIcsManager IcsManager;

/* A node's counters; for an active node its pools' totals are added in. */
typedef struct StIcsNodeStat {
    CodDate startTime;
    CodDate lastActive;
    CodUint8 connState;
    CodBool isActive;
    const CodChar* addr;
    CodUint64 sendPackets;
    CodUint64 recvPackets;
    CodUint64 sendBytes;
    CodUint64 recvBytes;
    CodUint64 throughput;
    CodUint64 dropPackets; /* messages whose nodes did not match their link */
    CodUint32 maxSendBlockTime;
    CodUint32 maxRecvBlockTime;
    CodUint16 maxRecvBlockCmd;
    CodUint16 disconnectTimes;
    CodUint16 linkCount;
    CodUint16 sumLinkCount;
    CodUint32 sendTimeoutCnt[ICS_MAX_LINK_LEVEL];
    CodUint32 recvTimeoutCnt[ICS_MAX_LINK_LEVEL];
} IcsNodeStat;

typedef struct StIcsStat {
    CodUint16 nodeNum;
    CodUint16 threadNum;
    CodUint64 sendPackets;
    CodUint64 recvPackets;
    CodUint64 sendBytes;
    CodUint64 recvBytes;
    CodUint32 maxSendBlockTime;
    CodUint32 maxRecvBlockTime;
    CodUint16 maxRecvBlockCmd;
    CodUint16 disconnectTimes;
    CodUint16 linkCount;
    CodUint16 sumLinkCount;
    CodUint32 sendTimeoutCnt[ICS_MAX_LINK_LEVEL];
    CodUint32 recvTimeoutCnt[ICS_MAX_LINK_LEVEL];
} IcsStat;

typedef struct StIcsLinkStat {
    CodChar addr[ICS_ADDRESS_SIZE];
    CodUint16 peerId;
    CodChar peerAddr[ICS_ADDRESS_SIZE];
    CodUint16 linkLevel;
    CodUint16 linkId;
    CodUint32 connVersion;
    CodUint16 peerNodeVersion;
    CodUint8 localConnVersion;
    CodUint8 peerConnVersion;
    CodDate linkCreateTime;
    CodUint8 linkState;
    CodUint64 sendPackets;
    CodUint64 recvPackets;
    CodUint64 sendBytes;
    CodUint64 recvBytes;
    CodInt32 sendQueueSize; /* -1 when the socket would not say */
    CodInt32 recvQueueSize;
    CodUint64 hbTraceTime;    /* monotonic microseconds */
    CodUint64 hbResponseTime;
    CodUint64 throughput;
    CodDate lastSendTime;
    CodDate lastRecvTime;
} IcsLinkStat;

typedef struct StIcsTraceParam {
    IcsLinkId linkId;    /* ICS_ALL_NODES, ICS_ALL_LEVELS, ICS_ANY_LINK: all */
    CodUint32 packetSize; /* at least 28 */
    CodChar* buf;         /* packetSize bytes; the body goes out as it is */
    CodPointer caller;
    CodBool (*interrupt)(CodPointer caller); /* true stops a trace of all nodes */
} IcsTraceParam;

OXI_EXPORT CodResult icsGetNodeStat(IcsManager* manager, CodUint32 nodeId, IcsNodeStat* stat);
OXI_EXPORT CodResult icsGetStat(IcsManager* manager, IcsStat* stat);
OXI_EXPORT CodResult icsGetLinkStat(IcsManager* manager, IcsLinkId linkId, IcsLinkStat* stat);
OXI_EXPORT CodResult icsTraceTrigger(IcsManager* manager, const IcsTraceParam* param);


/* Copies the profile; readMsg and reportEvent are required (error 6). */
OXI_EXPORT CodResult icsCreate(const IcsProfile* profile, IcsManager** manager);
OXI_EXPORT CodResult icsStartup(IcsManager* manager);
OXI_EXPORT void icsShutdown(IcsManager* manager);
OXI_EXPORT void icsDisconnect(IcsManager* manager);
OXI_EXPORT void icsDestroy(IcsManager* manager);
/* The listening address, with the port the system chose when the profile said 0. */
OXI_EXPORT const CodChar* icsGetLocalAddress(const IcsManager* manager);

/* Sends a finished message to head->dstNode over a link of the level; linkId ICS_ANY_LINK: any. */
OXI_EXPORT CodResult icsSend(IcsManager* manager, CodUint16 level, IcsMsg* msg, CodUint32 timeout, CodUint16 linkId);
OXI_EXPORT void icsQuickHeartbeat(IcsManager* manager, CodUint16 nodeId, CodBool isAnswer);

OXI_EXPORT CodResult icsAddNode(IcsManager* manager, CodUint32 nodeId, CodUint64 fullId, const CodChar* address);
OXI_EXPORT CodResult icsRemoveNode(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT CodResult icsStartNode(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT CodResult icsStopNode(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT CodResult icsTriggerStartNode(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT void icsTriggerStopNode(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT CodBool icsIsNodeStopping(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT CodBool icsIsNodeActive(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT CodBool icsIsNodeActiveOrPending(IcsManager* manager, CodUint32 nodeId);
OXI_EXPORT CodResult icsGetNodeConnVersion(IcsManager* manager, CodUint32 nodeId, IcsConnVersion* version);
OXI_EXPORT CodResult icsUpdateNetTimeout(IcsManager* manager, CodUint32 timeout);
OXI_EXPORT CodBool icsNodeUrlIsEQ(IcsManager* manager, CodUint32 nodeId, const CodChar* address);
OXI_EXPORT CodUint16 icsGetNodeNum(IcsManager* manager);
OXI_EXPORT CodBool icsGetNextNodeId(IcsManager* manager, CodUint32* nodeId);
OXI_EXPORT CodBool icsGetNextLinkId(IcsManager* manager, IcsLinkId* linkId);
/* A reserved send link for the caller's own sends; give it back with icsReturnLink. */
OXI_EXPORT CodResult icsTakeLink(IcsManager* manager, IcsLinkId linkId, CodUint32 timeout, IcsLink** link);
OXI_EXPORT CodResult icsSendByLink(IcsLink* link, IcsMsg* msg);
OXI_EXPORT void icsReturnLink(IcsLink* link);

COD_EXTERN_C_END

#endif /* ICS_H */
