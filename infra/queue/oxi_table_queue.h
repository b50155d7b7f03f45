/*
 * oxi_table_queue.h
 *    The data-exchange queue of parallel execution: what the rest of the library sees of it.
 *
 * The CSV reader only carries a queue and a queue reader for its host, so both stay opaque here.
 * The column locator is shared: a queue reader fills it from received rows and a CSV cursor fills
 * it with the fields of the current line.
 */
#ifndef OXI_TABLE_QUEUE_H
#define OXI_TABLE_QUEUE_H

#include "oxi_types.h"
#include "channel/oxi_channel.h"
#include "collection/oxi_array.h"
#include "concurrent/oxi_mutex.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "udtsrlz/oxi_cs_udt_srlz.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

typedef struct StTabQueue TabQueue;
typedef struct StTabQueueReader TabQueueReader;

#define MAT_COLUMN_GROUP_SIZE 64
#define MAT_MAX_COLUMN_COUNT 4096
#define MAT_MAX_COLUMN_GROUPS (MAT_MAX_COLUMN_COUNT / MAT_COLUMN_GROUP_SIZE)

/* The server's column definition of a row declaration; the queue only copies it. */
typedef struct StMatColumnDef {
    CodPointer attrs;
    CodPointer numPs;
    CodPointer offsets;
    CodPointer sizes;
} MatColumnDef;

/* The server's row declaration: what the queue reads of it. */
typedef struct StMatDecl {
    CodUint16 colCount;
    CodUint16 keyCount;
    CodUint32 reserved;
    MatColumnDef colDef;
} MatDecl;

/*
 * Column views of one row. colGroups holds groupCount pointers, each to 64 views: column k is
 * entry k % 64 of group k / 64. The owner allocates the groups; writers never touch a column at or
 * past groupCount * 64.
 */
typedef struct StMatColumnLocator {
    CodBytes** colGroups;
    CodUint16 colCount;
    CodUint16 keyCount;
    CodUint8 groupCount; /* ceil(colCount / 64), at most 64 */
    CodUint8 reserved[3];
    MatColumnDef colDef; /* copy of the value declaration's column definition */
} MatColumnLocator;

/* The view of column k; the caller keeps k below groupCount * 64. */
static inline CodBytes* matLocatorColumn(const MatColumnLocator* locator, CodUint32 k)
{
    return &locator->colGroups[k / MAT_COLUMN_GROUP_SIZE][k % MAT_COLUMN_GROUP_SIZE];
}

typedef enum EnTabQueueType {
    TAB_QUEUE_SINGLE_2_SINGLE = 0,
    TAB_QUEUE_MULTI_2_SINGLE = 1,
    TAB_QUEUE_SINGLE_2_MULTI = 2,
    TAB_QUEUE_MULTI_2_MULTI = 3,
    TAB_QUEUE_SINGLE_2_MULTI_BROADCAST = 4,
    TAB_QUEUE_MULTI_2_MULTI_BROADCAST = 5,
    TAB_QUEUE_TYPE_COUNT = 6,
} TabQueueType;

typedef CodUint16 TabQueueId;

typedef struct StTabQueueRoute {
    CodUint16 wPort;
    CodUint16 rPort;
} TabQueueRoute;

typedef struct StTabQueuePort {
    CodUint16 endpoint;
    CodUint16 start;
    CodUint16 count;
    CodBool isAbort;
} TabQueuePort;

typedef enum EnStagePipeType {
    STAGE_PIPE_GROUP = 0,
    STAGE_PIPE_NODE = 1,
} StagePipeType;

typedef struct StStagePipe {
    StagePipeType type;
    CodUint32 groupId;
    CodUint32 groupNodeId;
} StagePipe;

typedef enum EnGroupStrategy {
    GROUP_STRATEGY_ALL_ENDPOINT = 0,
    GROUP_STRATEGY_SINGLE_ENDPOINT = 1,
    GROUP_STRATEGY_LOCAL_ENDPOINT = 2,
} GroupStrategy;

typedef struct StGroupDesc {
    StagePipe pipe;
    GroupStrategy strategy;
} GroupDesc;

#define TAB_QUEUE_GROUP_NONE 0xFFFFFFFFu

typedef struct StTabQueueAttr {
    TabQueueType type;
    TabQueueId id;
    CodUint16 resId;
    CodUint16 endpoint;
    CodBool hasRemoteNode;
    CodBool hasLobType;
    CodUint16 readerCount;
    CodUint16 writerCount;
    CodUint16 readerPipeCount;
    CodUint16 writerPipeCount;
    CodUint16 readerEndpointCount;
    CodUint16 writerEndpointCount;
    StagePipe* readerPipes;
    StagePipe* writerPipes;
    TabQueuePort* readerEndpoints;
    TabQueuePort* writerEndpoints;
    CodUint32 blockSize;
    CodUint32 maxBlocks;
    MatDecl* keyMatDecl;
    MatDecl* valueMatDecl;
    CodUint16 rdop;
    CodUint16 wdop;
    CodBool isRPn;
    CodBool isRLocal;
    CodBool isShared;
    CodUint8 reserved;
} TabQueueAttr;

typedef struct StTabQueueRemoteOp {
    CodResult (*handshake)(CodPointer ctx, TabQueue* queue, CodUint16 remoteEndpoint);
} TabQueueRemoteOp;

typedef struct StTabQueueAttachOp {
    CodInt32 (*checkAbort)(CodPointer ctx);
    void (*beginWait)(CodPointer ctx);
    void (*endWait)(CodPointer ctx);
} TabQueueAttachOp;

typedef struct StTabQueueVmOp {
    void (*freeVm)(CodPointer ctx, VmCacheList* list);
    void (*moveOutVm)(CodPointer ctx, VmCacheList* list);
} TabQueueVmOp;

typedef struct StTabQueueIOStat {
    CodUint16 stageId;
    CodUint16 workerId;
    CodUint32 openTime;
    CodUint32 activeTime;
    CodUint32 rtt;
    CodUint32 sendBlocks;
    CodUint64 sendBytes;
    CodUint32 sendAcks;
    CodUint32 sendBuffSize;
    CodUint32 sendWin;
    CodUint32 congWin;
    CodUint32 slowStarts;
    CodUint32 sendWinLimited;
    CodUint32 congWinLimited;
    CodUint64 recvBytes;
    CodUint32 recvBlocks;
    CodUint32 recvAcks;
    CodUint32 recvWin;
    CodUint32 recvBuffSize;
    CodUint32 latency;
    CodFloat bandWidth;
    CodUint32 waits;
    CodUint32 timeouts;
    CodUint32 dataWaits;
    CodUint32 dataTimeouts;
    CodUint64 rows;
} TabQueueIOStat;

typedef struct StTabQueueStatExtent {
    TabQueueIOStat** items;
} TabQueueStatExtent;

typedef struct StTabQueueStat {
    CodUint16 totalCount;
    CodUint16 reserved;
    CodUint16 writerCount;
    CodUint16 readerCount;
    CodUint32 startTime;
    CodUint16* endPoints;
    TabQueueStatExtent* channelStatExtents;
    TabQueueIOStat** portStats;
} TabQueueStat;

/* An event, then one end-of-stream (reader) or abort (writer) bit per peer port. */
typedef struct StTabQueuePortStatus {
    OxiEvent event;
    CodUint64 isEofBitmap[];
} TabQueuePortStatus;

#define TAB_QUEUE_BITMAP_WORDS(n) (((CodUint32)(n) + 63) / 64)

/* The first 40 bytes of every block, little-endian on the wire. */
typedef struct StTabQueueBlockHead {
    TabQueueRoute route;
    CodUint32 dataSize;
    CodUint32 openTime; /* milliseconds from the queue's start to the hand-over */
    CodUint16 rows;
    CodUint16 msgId;
    CodUint32 offset;
    CodUint32 reserve;
    VmCacheList vmCacheList;
    CodChar data[];
} TabQueueBlockHead;

#define TAB_QUEUE_BLOCK_HEAD_SIZE 40
typedef struct StTabQueueMerge TabQueueMerge;

typedef struct StTabQueueSubReader {
    ChnBuff* buff;
    TabQueueBlockHead* block;
    CodPointer row;
    CodUint16 slot;
    CodUint8 reserved[6];
} TabQueueSubReader;

/* A writer's and a reader's record fill whole cache lines: their threads write them row by row. */
typedef struct __attribute__((aligned(64))) StTabQueueWriter {
    CodPointer ctx;
    TabQueue* queue;
    ChnBuff** buffs;
    OxiChannel** channels;
    TabQueuePortStatus* portStatus;
    TabQueueRoute route;
    CodUint16 workingReaderCount;
    CodUint16 activeReaderCount;
    union {
        CodUint8 writerFlag;
        struct {
            CodUint8 isConnected : 1;
            CodUint8 isBind : 1;
            CodUint8 isActive : 1;
            CodUint8 isFinFailed : 1;
            CodUint8 reservedFlag : 4;
        };
    };
} TabQueueWriter;

struct __attribute__((aligned(64))) StTabQueueReader {
    CodPointer ctx;
    TabQueue* queue;
    ChnBuff* buff;
    MatColumnLocator locator;
    CodPointer row;
    TabQueueSubReader* currInfo;
    TabQueueMerge* tabQueueMerge;
    OxiChannel** channels;
    TabQueuePortStatus* portStatus;
    CodUint32* portAbortCount;
    TabQueueRoute route;
    CodUint16 slot;
    CodUint16 workingWriterCount;
    CodUint16 activeWriterCount;
    union {
        CodUint8 readerFlag;
        struct {
            CodUint8 isConnected : 1;
            CodUint8 isEof : 1;
            CodUint8 isBind : 1;
            CodUint8 isAbortFailed : 1;
            CodUint8 isActive : 1;
            CodUint8 isColumnarBind : 1;
            CodUint8 reservedFlag : 2;
        };
    };
};

struct StTabQueue {
    TabQueueAttr attr;
    OxiChannelAttr* chnAttr;
    ChnInstance* chnInst;
    TabQueuePort* readerPorts;
    TabQueuePort* writerPorts;
    TabQueueRemoteOp* remoteOp;
    TabQueueAttachOp* rAttachOp;
    TabQueueAttachOp* wAttachOp;
    CodTimer* timer;
    TabQueueVmOp* vmOp;
    CodDate startTime;
    TabQueueWriter* writers;
    TabQueueReader* readers;
    TabQueueStat stat;
    SpinLock lock; /* SPINLOCK_TAB_QUEUE */
    CodUint16 totalBlocks;
};

OXI_EXPORT void tabQueueAttrSetRW(TabQueueAttr* attr, CodUint16 readerCount, CodUint16 writerCount, TabQueueType type);
OXI_EXPORT CodResult tabQueueInit(TabQueue* queue, TabQueueAttr* attr, MemAllocator* rwMa, MemAllocator* statMa,
                                  MemBase* base);
OXI_EXPORT CodResult tabQueueActive(TabQueue* queue, CodPointer ctx, CodUint16 activeReaderCount,
                                    CodUint16 activeWriterCount);
OXI_EXPORT void tabQueueCloseReader(TabQueueReader* reader, CodPointer ctx, MemTagQuotaGroup* quotaGroup);
OXI_EXPORT void tabQueueCloseWriter(TabQueueWriter* writer, CodPointer ctx, MemTagQuotaGroup* quotaGroup);
OXI_EXPORT void tabQueueClose(TabQueue* queue, CodPointer ctx, MemTagQuotaGroup* quotaGroup);
OXI_EXPORT void tabQueueDestroy(TabQueue* queue, MemAllocator* rwMa, MemAllocator* statMa);
OXI_EXPORT void tabQueueCopyStat(const OxiChannel* channel, TabQueueIOStat* stat);
OXI_EXPORT void tabQueueCopyWriterStat(TabQueueWriter* writer);
OXI_EXPORT void tabQueueCopyReaderStat(TabQueueReader* reader);
/* Channel callbacks: a writer's end of stream, a reader's abort, and data or space to wait for. */
OXI_EXPORT void tabQueueNotifyReaderEof(OxiChannel* channel);
OXI_EXPORT void tabQueueNotifyWriterAbort(OxiChannel* channel);
OXI_EXPORT void tabQueueWakeupReader(OxiChannel* channel);
OXI_EXPORT void tabQueueWakeupWriter(OxiChannel* channel);
/* Drops the large-object pages chained to a block when the queue carries them.
 */
OXI_EXPORT void tabQueueFreeBuffVm(TabQueue* queue, CodPointer ctx, ChnBuff* buff);

#define TAB_QUEUE_WAIT_US 400000

/* A send buffer for route.rPort when one is free now; none (and isAborted) when that port aborted. */
OXI_EXPORT CodResult tabQueueTryAttachW(TabQueueWriter* writer, CodBool* isAborted);
/* Hands the block of route.rPort over to its channel (dropped when the port aborted). */
OXI_EXPORT CodResult tabQueueDetachW(TabQueueWriter* writer);
/* Hands over the non-empty block with the most rows among the ports below route.rPort. */
OXI_EXPORT CodResult tabQueueDetachAnotherW(TabQueueWriter* writer);
/* The active reader port with the least queued send memory; 0 with fewer than two. */
OXI_EXPORT CodUint16 tabQueueGetMinLoadRPort(TabQueueWriter* writer);
OXI_EXPORT CodResult tabQueueWriteMsg(TabQueueWriter* writer, TabQueueRoute route, CodChar* buf, CodUint32 bufSize);
OXI_EXPORT void tabQueueFlushWrite(TabQueueWriter* writer, CodUint16 rPort);
/* Ends the writer's stream on every active reader port. */
OXI_EXPORT CodResult tabQueueWriteEof(TabQueueWriter* writer);
/* Bounded waits on the port event; true when it was set (the signal is consumed). */
OXI_EXPORT CodBool tabQueueWaitW(TabQueueWriter* writer);
OXI_EXPORT CodBool tabQueueWaitR(TabQueueReader* reader);
/*
 * The next received block of any writer port (or of wPort) into reader->buff, with route.wPort set
 * to the port it came from; no block is success with buff still null. A block whose head names
 * another pair, or that carries large-object pages from another node, is given back and fails.
 */
OXI_EXPORT CodResult tabQueueTryAttachR(TabQueueReader* reader, CodBool* isWriterDone);
OXI_EXPORT CodResult tabQueueTryAttachRByWport(TabQueueReader* reader, CodUint16 wPort, CodBool* isWriterDone);
/* Gives the attached block back to its channel. */
OXI_EXPORT CodResult tabQueueDetachR(TabQueueReader* reader);
OXI_EXPORT CodResult tabQueueReadMsg(TabQueueReader* reader, TabQueueRoute route, CodChar* buf, CodUint32 bufSize);
/* The first active writer port from start on (wrapping) with received data, into route->wPort. */
OXI_EXPORT CodBool tabQueueTryGetActivePort(TabQueueReader* reader, TabQueueRoute* route, CodUint16 start);
/* Like the scan, waiting once when nothing is there and some writer has not ended. */
OXI_EXPORT CodBool tabQueueWaitReaderRoute(TabQueueReader* reader, TabQueueRoute* route, CodUint16 start,
                                           CodBool* isEof);

/* Aborts the channel from one writer port once, giving back what was taken from it. */
OXI_EXPORT CodResult tabQueueReaderAbortPort(TabQueueReader* reader, CodUint16 wPort);
/* Aborts every active writer port of the reader; stops at the first failure. */
OXI_EXPORT CodResult tabQueueReaderAbort(TabQueueReader* reader);

OXI_EXPORT CodBool isSameStagePipe(const StagePipe* a, const StagePipe* b);
OXI_EXPORT CodUint32 getGroupFromPipe(ObjectArray* groupMaps, const StagePipe* pipe, GroupDesc* dst);

static inline TabQueueIOStat* tabQueueGetPortStatR(TabQueue* queue, CodUint16 rPort)
{
    return queue->stat.portStats[rPort];
}
static inline TabQueueIOStat* tabQueueGetPortStatW(TabQueue* queue, CodUint16 wPort)
{
    return queue->stat.portStats[queue->attr.readerCount + wPort];
}
static inline TabQueueIOStat* tabQueueStatGetR(TabQueue* queue, CodUint16 rPort, CodUint16 wPort)
{
    return queue->stat.channelStatExtents[rPort].items[wPort];
}
static inline TabQueueIOStat* tabQueueStatGetW(TabQueue* queue, CodUint16 wPort, CodUint16 rPort)
{
    return queue->stat.channelStatExtents[queue->attr.readerCount + wPort].items[rPort];
}

COD_EXTERN_C_END

#endif /* OXI_TABLE_QUEUE_H */
