/*
 * ics.h
 *    Chief header of the inter-node service: the link slot of a link pool, its states, its
 *    connection version, its throughput window and the debug records the block report reads.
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
#include "thread/oxi_thread.h"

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

COD_EXTERN_C_END

#endif /* ICS_H */
