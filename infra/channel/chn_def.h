/*
 * chn_def.h
 *    Channels: ids, the packet head and its flags, attributes, buffers, the channel record and the
 *    per-process instance that owns the record pool, the background senders and the timer base.
 *
 * A channel moves one byte stream from one writer to one reader, in one process or between nodes
 * over the host's links. Records live in 2 MiB extents of 2048 cells of 1 KiB, so an id resolves to
 * its record with two shifts; a freed record keeps its cell and bumps the 8-bit version of its id,
 * which lets packets and failed sends that name an older version be told apart from the new owner.
 * Wire data is in the byte order of the sending host (little-endian here), never swapped.
 */
#ifndef CHN_DEF_H
#define CHN_DEF_H

#include "oxi_types.h"
#include "collection/oxi_link_list.h"
#include "collection/oxi_rbtree.h"
#include "concurrent/oxi_mutex.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_mem_rsrc.h"
#include "memory/tc_alloc/oxi_mem_area.h"
#include "memory/tc_alloc/oxi_mem_base.h"
#include "memory/tc_alloc/oxi_mem_tag.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_hrtimer.h"

COD_EXTERN_C_BEGIN

/* ---- ids ---- */

#define CHN_EXTENT_ITEMS 2048u
#define CHN_EXTENT_ITEM_BITS 11u
#define CHN_RECORD_SIZE 1024u
#define CHN_EXTENT_SIZE ((CodUint64)CHN_EXTENT_ITEMS * CHN_RECORD_SIZE)
#define CHN_EXTENT_ALIGN 1024u
#define CHN_MAX_EXTENTS 8096u
/* hwm above this means every extent is in use. */
#define CHN_MAX_HWM 16580606u
#define CHN_INVALID_ID 0xFFFFFFFFu
#define CHN_MAX_BKG_SENDERS 16u
#define CHN_MAX_CPUS 65536
#define CHN_PACKET_HEAD_SIZE 32u
/* Room in front of a buffer's inline packet head for the host's link head. */
#define CHN_LINK_HEAD_ROOM 60u
#define CHN_HEAD_PADDING (CHN_LINK_HEAD_ROOM + CHN_PACKET_HEAD_SIZE)
#define CHN_BKG_SENDER_STACK 262144u
#define CHN_BKG_WAIT_US 100000u
#define CHN_WAIT_SLICE_US 40000u
/* peer.link of a remote channel that has not learnt its peer yet. */
#define CHN_PEER_LINK_UNKNOWN 65535u

typedef union UnChannelId {
    CodUint32 value;
    struct {
        CodUint32 itemId : 11;
        CodUint32 extId : 13;
        CodUint32 version : 8;
    };
    struct {
        CodUint32 slot : 24;
        CodUint32 pending : 8;
    };
    struct {
        CodUint16 wPort;
        CodUint16 rPort;
    };
} StChannelId;
typedef StChannelId ChannelId;

typedef union UnChnPeer {
    CodUint64 value;
    struct {
        ChannelId id;
        CodUint16 node;
        CodUint16 link;
    };
} ChnPeer;

/* ---- the packet head ---- */

typedef union UnChnPacketHeadFlag {
    CodUint8 value;
    struct {
        CodUint8 isAck : 1;
        CodUint8 isPsh : 1;
        CodUint8 isRst : 1;
        CodUint8 isSyn : 1;
        CodUint8 isFin : 1;
        CodUint8 isSpn : 1;
        CodUint8 isAbort : 1;
        CodUint8 withoutPx : 1;
    };
} ChnPacketHeadFlag;

typedef struct StChnPacketHead {
    ChannelId srcId;
    ChannelId dstId; /* the port pair on a packet with SYN */
    CodUint32 seq;
    CodUint32 ackSeq;
    CodUint32 id;
    CodUint32 ackId;
    CodUint32 window;
    CodUint16 dataOffset;
    ChnPacketHeadFlag flag;
    CodUint8 reserved;
} ChnPacketHead;

OXI_EXPORT extern const CodUint8 gChnAckPktFlag;
OXI_EXPORT extern const CodUint8 gChnFinPktFlag;
OXI_EXPORT extern const CodUint8 gChnAbortPktFlag;
OXI_EXPORT extern const CodUint8 gChnRecvPktFlag;
OXI_EXPORT extern const CodUint8 gChnNagleOffFlag;
OXI_EXPORT extern const CodUint8 gChnNagleCorkFlag;
OXI_EXPORT extern const CodUint8 gChnNaglePushFlag;

typedef union UnChnSendFlag {
    CodUint32 value;
    struct {
        CodUint32 noWait : 1;
        CodUint32 hasMore : 1;
        CodUint32 isEof : 1;
        CodUint32 reserved : 29;
    };
} ChnSendFlag;

typedef union UnChnNagleFlag {
    CodUint8 value;
    struct {
        CodUint8 isOff : 1;
        CodUint8 isCork : 1;
        CodUint8 isPush : 1;
        CodUint8 reserved : 5;
    };
} ChnNagleFlag;

typedef union UnChnPushFlag {
    CodUint8 value;
    struct {
        CodUint8 pushAll : 1;
        CodUint8 isForced : 1;
        CodUint8 reserved : 6;
    };
} ChnPushFlag;

/* ---- attributes ---- */

typedef struct StOxiChannelAttr {
    CodUint32 mss;
    CodUint32 maxBuffSize;
    CodUint32 maxSendMem;
    CodUint32 maxRecvMem;
    CodUint32 maxDelayAck;
    CodUint32 maxRetries;
    CodUint32 notSentLowAt;
    CodUint32 invalidRateLimit;
    CodUint64 sendTimeout;
    CodUint64 recvTimeout;
    CodPointer queueCtx;
    CodUint32 initCwnd;
    CodBool isLogOn;
    CodUint8 reserved[3];
    MemRsrc* memRsrc;
} StOxiChannelAttr;
typedef StOxiChannelAttr OxiChannelAttr;

typedef enum EnChnOpType {
    CHN_OP_LOCAL_WRITER = 0,
    CHN_OP_LOCAL_READER = 1,
    CHN_OP_REMOTE_READER = 2,
    CHN_OP_REMOTE_WRITER = 3,
    CHN_OP_REMOTE_WITHOUT_TABQUEUE = 4,
    CHN_OP_COUNT = 5,
} ChnOpType;

typedef enum EnChnState {
    CHN_STATE_INIT = 0,
    CHN_STATE_ESTABLISHED = 1,
    CHN_STATE_CLOSED = 2,
} ChnState;

typedef enum EnChnTaskFlag {
    CHN_TASK_RETRANS_DEFERRED = 1,
    CHN_TASK_DACK_DEFERRED = 2,
    CHN_TASK_ERROR_DEFERRED = 4,
    CHN_TASK_ESTABLISH_DEFFERRED = 8,
} EnChnTaskFlag;

/* ---- buffers ---- */

struct StOxiChannel;
struct StChnBuff;
struct StChnInstance;

typedef struct StChnMemContext {
    MemArea* area;
    MemTagQuotaGroup* quotaGroup;
} ChnMemContext;

typedef struct StChnDataBuf {
    volatile CodInt32 refCount;
    CodChar* data; /* a block of mss bytes */
    CodUint32 size; /* of the block: its charge goes back with it, after its channel may be gone */
    CodUint32 reserved;
} ChnDataBuf;

typedef struct StChnFrag {
    ChnDataBuf* data;
    CodUint32 offset;
    CodUint32 size;
} ChnFrag;

typedef union UnChnBuffFlag {
    CodUint8 value;
    struct {
        CodUint8 isSysAlloc : 1;
        CodUint8 isRefUser : 1;
        CodUint8 isCloned : 1;
        CodUint8 isReadOnly : 1;
        CodUint8 isHeadInline : 1;
        CodUint8 reserved : 3;
    };
} ChnBuffFlag;

typedef union UnChnBuffStatus {
    CodUint8 value;
    struct {
        CodUint8 isSackedAcked : 1;
        CodUint8 isSackedRetrans : 1;
        CodUint8 isLost : 1;
        CodUint8 isEverRetrans : 1;
        CodUint8 reserved : 4;
    };
} ChnBuffStatus;

typedef struct StChnBuffCtrl {
    CodUint32 id;
    CodUint32 seq;
    CodUint32 endSeq; /* one past the payload; one more for a FIN */
    CodUint16 srcNode;
    CodUint16 dstNode;
    CodUint16 link;
    ChnPacketHeadFlag headFlag;
    ChnBuffFlag flag;
    ChnBuffStatus status;
    CodUint8 isSent;
    CodUint8 reserved;
    CodUint64 timestamp;
} ChnBuffCtrl;

typedef void (*ChnBuffDestructor)(struct StOxiChannel* channel, struct StChnBuff* buff);

typedef struct StChnBuff {
    union {
        LinkListNode node;
        RbtNode rbNode;
    };
    struct StChnBuff* bkgNext;
    ChnBuffCtrl ctrl;
    SpinLock lock;
    volatile CodBool isInvalid;
    volatile CodInt32 refCount;
    CodUint32 len;     /* packet head + payload */
    CodUint32 dataLen; /* payload */
    CodUint32 trueLen; /* memory charged: the record plus its block share */
    CodChar* head;
    CodChar* data;
    ChnBuffDestructor volatile destructor;
    union {
        CodChar* block;
        ChnFrag frag;
    };
    union {
        struct {
            CodChar linkHead[CHN_LINK_HEAD_ROOM];
            ChnPacketHead packetHead;
        };
        CodChar headPadding[CHN_HEAD_PADDING];
    };
} ChnBuff;

typedef struct StChnBuffList {
    LinkListNode head;
    CodUint32 count;
    SpinLock lock;
} ChnBuffList;

typedef struct StChnBuffBkgList {
    ChnBuff* head;
    ChnBuff* tail;
    SpinLock lock;
    CodUint32 count;
} ChnBuffBkgList;

typedef struct StChnMemAccount {
    volatile CodUint64 memQuota;
    volatile CodUint32 qMemAlloc;
    volatile CodUint32 sendBuffSize;
    volatile CodUint32 rMemAlloc;
    volatile CodUint32 rBuffSize;
    volatile CodUint32 rBuffCount;
    volatile CodUint32 freeListMem;
    volatile CodBool hasNoSpace;
    volatile CodBool hasNoData;
    OxiEvent sendEvent;
    OxiEvent recvEvent;
} ChnMemAccount;

/* ---- the owner's callbacks ---- */

typedef struct StChnTabQueueCb {
    CodPointer owner;
    CodPointer ctx;
    void (*wakeup)(struct StOxiChannel* channel);
    void (*notifyReaderEof)(struct StOxiChannel* channel);
    void (*notifyWriterAbort)(struct StOxiChannel* channel);
    CodInt32 (*checkAbort)(CodPointer ctx);
} ChnTabQueueCb;

/* ---- send, receive and acknowledgement state ---- */

typedef enum EnChnCaState {
    CHN_CA_OPEN = 0,
    CHN_CA_RECOVERY = 1,
} ChnCaState;

typedef struct StChnCa {
    ChnCaState state;
    CodUint32 dupAcks;
    CodUint32 cwrAcks;
    CodUint32 ssthresh;
    CodUint32 congWindow;
    CodUint32 congWindowRest;
    CodUint32 cwndUsageSeq;
    CodUint32 cwndUsed;
    CodUint32 maxPacketsOut;
    CodUint32 isCwndLimited : 1;
    CodUint32 totalCwndLimited : 31;
    CodUint32 priorSsthresh;
    CodUint32 priorCongWindow;
    CodUint32 undoMarker;
    CodUint32 highSeq;
    CodUint32 lastAckedPackets;
    CodUint32 ssTimes;
} ChnCa;

typedef struct StChnSender {
    ChnFrag frag;
    ChnCa ca;
    CodUint32 unAckId;
    CodUint32 writeId;
    CodUint32 unAckSeq;
    CodUint32 lastSmallSeq;
    CodUint32 nextSeq;
    CodUint32 writeSeq;
    CodUint32 pushedSeq;
    CodUint32 windowUpdateSeq;
    CodUint32 sendWindow;
    CodUint32 sendWindEnd;
    CodUint32 maxSendWindow;
    CodUint32 lastOowAckTime;
    CodUint64 lastSendTime;
    CodUint64 lastRetransTime;
    CodUint64 sendTotalBytes;
    CodUint64 sendDataBytes;
    CodUint64 ackedBytes;
    CodUint64 retransBytes;
    CodUint64 lostBytes;
    CodUint32 packetsOut;
    CodUint32 retransOut;
    CodUint32 segsOut;
    CodUint32 dataSegsOut;
    CodUint32 totalXmit0;
    CodUint32 totalRwndLimited;
    CodUint32 totalRetrans;
    CodUint32 totalAcked;
    CodUint32 ackedSegs;
    CodUint32 lostOut;
    CodUint32 recoveryPackets;
    CodUint32 waits;
    CodUint32 timeouts;
    CodUint32 ooms;
    ChnBuffList freeList; /* spare send blocks, each parked on a buffer record */
} ChnSender;

typedef struct StChnRttEst {
    CodUint32 rtt; /* x 8 */
    CodUint32 seq;
    CodUint64 time;
} ChnRttEst;

typedef struct StChnSpaceEst {
    CodUint32 space;
    CodUint32 seq;
    CodUint64 time;
} ChnSpaceEst;

typedef struct StChnReceiver {
    CodUint32 predicateWin;
    CodUint32 copiedSeq;
    CodUint32 winUpdateSeq;
    CodUint32 nextSeq;
    CodUint32 ssThresh;
    CodUint32 recvLowAt;
    CodUint32 copiedId;
    CodUint32 ackId;
    CodUint32 nextId;
    CodUint32 recvWindow;
    CodUint32 clampWindow;
    volatile CodUint32 drops;
    CodUint32 packetsIn;
    CodUint32 dataPacketsIn;
    CodUint32 waits;
    CodUint32 timeouts;
    CodUint32 ooms;
    CodUint32 reserved;
    CodUint64 recvDataBytes;
    CodUint64 recvTotalBytes;
    ChnRttEst rttEst;
    ChnSpaceEst spaceEst;
    CodUint64 lastAckTime;
} ChnReceiver;

typedef struct StChnAck {
    CodUint8 pending;
    CodUint8 quick;
    CodUint8 pingpong;
    CodUint8 retries;
    CodUint32 ato;
    CodUint32 recvMss;
    CodUint32 reserved;
    CodUint64 lastRecvTime;
    CodUint64 timeout;
} ChnAck;

typedef struct StChnRtoSample {
    CodUint32 mdevRtt;
    CodUint32 maxMdevRtt;
    CodUint32 smoothMdevRtt;
    CodUint32 smoothRtt;
    CodUint32 rttSeq;
    CodUint32 rto;
    CodUint32 minRto;
    CodUint32 backOff;
} ChnRtoSample;

typedef struct StChnSchedule {
    CodUint32 pending;
    CodUint32 reserved;
    CodUint64 timeout;
} ChnSchedule;

typedef struct StChnRemoteCtx {
    CodUint16 qid;
    CodUint16 remoteEndpoint;
    ChannelId peerId;
} ChnRemoteCtx;

typedef enum EnChnLatencyType {
    CHN_LATENCY_NOSPACE = 0,
    CHN_LATENCY_BUSY = 1,
    CHN_LATENCY_RWND_LIMITED = 2,
    CHN_LATENCY_SNDBUFF_LIMITED = 3,
    CHN_LATENCY_COUNT = 4,
} ChnLatencyType;

/* ---- the channel record ---- */

typedef struct StOxiChannel {
    SpinLock lock; /* SPINLOCK_CHANNEL */
    volatile CodUint32 owned; /* 0 free, 1 owned, CHN_OWNED_WAITED owned with a waiter that may sleep */
    ChannelId id;
    ChannelId next; /* free chain of the pool */
    CodUint16 node;
    CodUint8 taskFlag;
    ChnNagleFlag nagleFlag;
    CodBool isConnected;
    volatile CodBool isAbort;
    volatile CodBool isFin;
    CodUint8 reserved;
    ChnOpType opType;
    ChnState state;
    ChnPeer peer;
    struct StChnInstance* instance;
    OxiChannelAttr* attr;
    ChnMemAccount memAccount;
    ChnTabQueueCb tabQueueCb;
    struct StOxiChannel* peerChannel;
    ChnMemContext mctx;
    volatile CodUint32 pendingThreads;
    ChnAck ack;
    ChnSender sender;
    ChnReceiver receiver;
    RbtRoot rtxQueue;
    ChnBuffList freeList;
    ChnBuffList sendQueue;
    ChnBuffList recvQueue;
    ChnBuffBkgList bkgRecvQueue;
    ChnSchedule sendSchedule;
    OxiHrtimer repushTimer;
    ChnLatencyType latencyType;
    CodUint32 latencyStart;
    CodUint32 latencyStat[CHN_LATENCY_COUNT];
    CodUint64 wTimestamp;
    CodUint64 mostRecentTimestamp;
    ChnRtoSample rtoSample;
    ChnRemoteCtx remoteCtx;
    CodError errCode;
} StOxiChannel;
typedef StOxiChannel OxiChannel;

/* A pool cell. */
typedef union UnChannelWrapper {
    OxiChannel channel;
    CodChar padding[CHN_RECORD_SIZE];
} ChannelWrapper;

typedef struct StChannelExtent {
    ChannelWrapper items[CHN_EXTENT_ITEMS];
} ChannelExtent;

/* ---- statistics and tracing ---- */

typedef enum EnChnStatType {
    CHN_STAT_IO = 0,
    CHN_STAT_MEMORY_PRESURES = 1,
    CHN_STAT_MEMORY_PRESURES_CHRONO = 2,
    CHN_STAT_INVALID_ROUTE = 3,
    CHN_STAT_BKG_SEND_FAILURE = 4,
    CHN_STAT_FAST_RETRANS = 5,
    CHN_STAT_SLOW_START_RETRANS = 6,
    CHN_STAT_WRITE_QUEUE_TOO_BIG = 7,
    CHN_STAT_DATA_PACKETS = 8,
    CHN_STAT_LOCAL_PACKETS = 9,
    CHN_STAT_RETRANS_PACKETS = 10,
    CHN_STAT_RETRANS_SYN = 11,
    CHN_STAT_RETRANS_FAILURE = 12,
    CHN_STAT_PURE_ACK = 13,
    CHN_STAT_HP_ACK = 14,
    CHN_STAT_ACK_SKIPPED_SEQ = 15,
    CHN_STAT_RENO_RECOVERY = 16,
    CHN_STAT_RECOVERY_FAILURE = 17,
    CHN_STAT_LOSS_FAILUER = 18,
    CHN_STAT_RENO_FAILURE = 19,
    CHN_STAT_TIMEOUT = 20,
    CHN_STAT_DELAY_ACK = 21,
    CHN_STAT_INVALID_FLAG = 22,
    CHN_STAT_ABORT_TIMEOUT = 23,
    CHN_STAT_OFO_MERGE = 24,
    CHN_STAT_OFO_DROP = 25,
    CHN_STAT_OFO_QUEUE = 26,
    CHN_STAT_BUFF_ALLOC = 27,
    CHN_STAT_BUFF_FREE = 28,
    CHN_STAT_BLOCK_ALLOC = 29,
    CHN_STAT_BLOCK_FREE = 30,
    CHN_STAT_RECV_COALESCE = 31,
    CHN_STAT_RECV_MEM_ALLOC = 32,
    CHN_STAT_RECV_MEM_FREE = 33,
    CHN_STAT_WAIT_SEND_SPACE = 34,
    CHN_STAT_WAIT_RECV_SPACE = 35,
    CHN_STAT_ZERO_WIN_ADV = 36,
    CHN_STAT_TO_ZERO_WIN_ADV = 37,
    CHN_STAT_FROM_ZERO_WIN_ADV = 38,
    CHN_STAT_PROBE0 = 39,
    CHN_STAT_LOSS_PROBE = 40,
    CHN_STAT_COUNT = 41,
} ChnStatType;

typedef struct StChnCpuStat {
    CodUint64 counters[CHN_STAT_COUNT];
} ChnCpuStat;

/* Caller storage for trace text. */
typedef struct StChnLogBuff {
    CodChar* buff;
    CodUint32 buffSize;
    CodUint32 trueSize; /* bytes formatted so far, cut ones included */
} ChnLogBuff;

/* ---- the instance ---- */

typedef struct StChnLinkCb {
    CodPointer ctx;
    CodResult (*read)(CodPointer ctx, CodPointer packet, CodPointer dest, CodUint32 size);
    CodResult (*write)(CodPointer ctx, CodUint32 senderIndex, CodChar* buf, CodUint32 size);
    CodResult (*write2)(CodPointer ctx, CodUint32 senderIndex, CodChar* head, CodUint32 headSize,
                        CodChar* data, CodUint32 dataSize);
    OxiChannel* (*lookup)(CodPointer ctx, CodPointer packet, ChnPacketHead* head);
    CodResult (*makeHead)(CodPointer ctx, OxiChannel* channel, CodUint32 packetLen, CodChar* linkHead,
                          CodUint32 linkHeadSize);
} ChnLinkCb;

typedef struct StChnBkgSender {
    CodThread thread;
    OxiEvent event; /* 1: no wake-up pending */
    struct StChnInstance* instance;
    ChnBuffBkgList queue;
    ChnMemContext mctx;
    CodUint16 partId;
    CodUint8 reserved[6];
} ChnBkgSender;

typedef struct StChnBkgReceiver {
    ChnMemContext mctx;
} ChnBkgReceiver;

typedef struct StChannelPool {
    CodUint32 count;     /* slots in all extents */
    CodUint32 hwm;       /* slots handed out at least once */
    CodUint32 freeCount;
    ChannelId freeHead;  /* CHN_INVALID_ID when none */
    ChannelId freeTail;
    SpinLock lock;       /* SPINLOCK_CHANNEL */
    ChannelExtent* extents[CHN_MAX_EXTENTS];
} ChannelPool;

/*
 * A packet with SYN whose port pair no channel answers yet: the peer's first packets can overtake
 * the registration of their channel. Held, in arrival order, until the channel claims them, for
 * at most CHN_EARLY_SYN_HOLD_US and within CHN_EARLY_SYN_MAX_PACKETS and CHN_EARLY_SYN_MAX_BYTES
 * per instance; the payload follows the record.
 */
#define CHN_EARLY_SYN_HOLD_US 10000000u
#define CHN_EARLY_SYN_MAX_PACKETS 64u
#define CHN_EARLY_SYN_MAX_BYTES (8u << 20)

typedef struct StChnEarlySyn {
    struct StChnEarlySyn* next;
    CodUint64 arrived; /* monotonic microseconds */
    CodUint16 node;
    CodUint16 link;
    CodUint32 size; /* packet bytes after the link head */
    ChnPacketHead head;
} ChnEarlySyn;

typedef struct StChnEarlySynList {
    SpinLock lock; /* SPINLOCK_CHANNEL; guards every field but the two counts' lock-free reads */
    volatile CodUint32 count;
    volatile CodUint32 claimers; /* threads delivering claimed packets */
    CodUint64 bytes;
    ChnEarlySyn* head;
    ChnEarlySyn* tail;
} ChnEarlySynList;

typedef struct StChnInstance {
    CodThreadManager* tManager;
    OxiHrtimerBase timerBase;
    ChnLinkCb linkCb;
    volatile CodUint64 memLowStartTime;
    CodUint8 linkHeadSize;
    CodUint8 totalHeadSize;
    CodUint8 bkgSenderCount;
    CodUint8 bkgReceiverCount;
    CodUint16 nodeId;
    CodUint16 cpuCount;
    ChnCpuStat* cpuStats;
    ChnBkgSender* bkgSenders;
    ChnBkgReceiver* bkgReceivers;
    ChannelPool pool;
    ChnLogBuff* logBuff;
    ChnEarlySynList earlySyn;
} ChnInstance;

COD_EXTERN_C_END

#endif /* CHN_DEF_H */
