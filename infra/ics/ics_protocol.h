/*
 * ics_protocol.h
 *    Command numbers of inter-node messages, their printed names, and the bodies of the general
 *    result, data-change and transaction-control acknowledgements.
 *
 * Acknowledgement fields follow one another in the sender's byte order, unaligned and untagged,
 * from the builder's current offset. Every codec returns 0, or -1 with the error of the builder,
 * reader or list; fields read before a failure keep their values.
 */
#ifndef ICS_PROTOCOL_H
#define ICS_PROTOCOL_H

#include "oxi_types.h"
#include "collection/oxi_list.h"
#include "ics/ics_msg.h"

COD_EXTERN_C_BEGIN

/* The service's own commands; values below __ICS_CMD_RESERVED_COUNT__ never reach the host. */
typedef enum EnIcsInnerCommand {
    ICS_CMD_INVALID = 0,
    ICS_CMD_HEARTBEAT = 1,
    ICS_CMD_HEARTBEAT_ACK = 2,
    ICS_CMD_TRACE = 3,
    ICS_CMD_TRACE_ACK = 4,
    __ICS_CMD_RESERVED_COUNT__ = 32,
} EnIcsInnerCommand;

/* The host's commands: the head's cmd of host messages. */
typedef enum EnIcsCommand {
    ICS_CMD_EXECUTE_START = 32,
    ICS_CMD_DIN_CONNECT = 33,
    ICS_CMD_DPH_INNER = 34,
    ICS_CMD_DPH_NET = 35,
    ICS_CMD_DPH_WORKER = 36,
    ICS_CMD_TABQ = 37,
    ICS_CMD_DPH_BACK = 38,
    ICS_CMD_DATA_BUS = 39,
    ICS_CMD_DATA_LOB = 40,
    ICS_CMD_CM_REGISTER = 60,
    ICS_CMD_CM_REGISTER_ACK = 61,
    ICS_CMD_CM_PULL = 62,
    ICS_CMD_CM_PULL_ACK = 63,
    ICS_CMD_CM_PUSH = 64,
    ICS_CMD_CM_PUSH_ACK = 65,
    ICS_CMD_CM_NOTIFY = 66,
    ICS_CMD_CM_NOTIFY_ACK = 67,
    ICS_CMD_CM_PROBE = 68,
    ICS_CMD_CM_PROBE_ACK = 69,
    ICS_CMD_TASK = 80,
    ICS_CMD_TASK_ACK = 81,
    ICS_CMD_TASK_CUSTOM = 82,
    ICS_CMD_TASK_CUSTOM_ACK = 83,
    ICS_CMD_MM_START = 90,
    ICS_CMD_PUBLISH = 161,
    ICS_CMD_SYN_GTS = 169,
    ICS_CMD_PUBLISH_ACK = 174,
    ICS_CMD_LOAD_DATA_OIDS = 175,
    ICS_CMD_LOAD_DATA_OIDS_ACK = 176,
    ICS_CMD_FETCH_DV_2PCPENDING = 300,
    ICS_CMD_FETCH_DV_2PCPENDING_ACK = 301,
    ICS_CMD_FETCH_INCOMPLETE_PENDING = 302,
    ICS_CMD_FETCH_INCOMPLETE_PENDING_ACK = 303,
    ICS_CMD_XA_PENDING_PROC_RESULT = 304,
    ICS_CMD_XA_PENDING_PROC_RESULT_ACK = 305,
    ICS_CMD_META_AGENT_DC = 360,
    ICS_CMD_META_AGENT_DC_ACK = 361,
    ICS_CMD_META_AGENT_CHUNK = 362,
    ICS_CMD_META_AGENT_CHUNK_ACK = 363,
    ICS_CMD_META_AGENT_SLICE = 364,
    ICS_CMD_META_AGENT_SLICE_ACK = 365,
    ICS_CMD_META_AGENT_DBM = 366,
    ICS_CMD_META_AGENT_DBM_ACK = 367,
    ICS_CMD_META_AGENT_PN_ROUTE_PULL = 368,
    ICS_CMD_META_AGENT_PN_ROUTE_PULL_ACK = 369,
    ICS_CMD_META_AGENT_NOTIFY = 370,
    ICS_CMD_META_AGENT_NOTIFY_ACK = 371,
    ICS_CMD_META_AGENT_CHUNK_SET = 372,
    ICS_CMD_META_AGENT_CHUNK_SET_ACK = 373,
    __ICS_CMD_COUNT__ = 374,
} EnIcsCommand;

/* A node of a distributed database: its group and its place in the group. */
typedef struct StCodNodeId {
    CodUint32 groupId;
    CodUint32 groupNodeId;
} CodNodeId;

/*
 * The general result. On the wire: retCode; when it is not 0 the text length (4), the text
 * (no terminator), line and column; then groupId, groupNodeId, term, softMemNeed, hardMemNeed,
 * userMemCanAdjust. errPos.offset is not carried.
 */
typedef struct StDstbResultAck {
    CodInt32 retCode;
    CodText errMsg;       /* decoded: points into the message, valid as long as it */
    CodTextPos errPos;
    CodNodeId primaryNode;
    CodUint64 term;
    CodUint8 userMemCanAdjust;
    CodUint64 softMemNeed;
    CodUint64 hardMemNeed;
} DstbResultAck;

/*
 * The result of a data-changing statement. On the wire: scn, affectRows, ssn, groupId,
 * needLamport (1), isBulkloadParticipant (1), deltaBufferCount, deltaBufferInfoSize, then
 * deltaBufferCount blocks of deltaBufferInfoSize bytes: the entries of deltaBufferList.
 */
typedef struct StDstbDmlAck {
    CodUint64 scn;
    CodUint64 affectRows;
    CodUint32 ssn;
    CodUint32 groupId;
    CodUint32 deltaBufferCount;
    CodUint32 deltaBufferInfoSize;
    List* deltaBufferList;  /* entries are the addresses of the blocks */
    CodBool needLamport;
    CodBool isBulkloadParticipant;
} DstbDmlAck;

/* The result of a transaction-control statement: 8 bytes on the wire. */
typedef struct StDclAckMsg {
    CodUint64 scn;
} DclAckMsg;

/* The printed name of a command; "unknown inner cmd" or "unknown cmd" for values without one. */
OXI_EXPORT const CodChar* icsCommandName(CodUint16 cmd);

OXI_EXPORT CodResult icsMsgWriteResultAck(IcsMsgBuilder* builder, const DstbResultAck* ack);
/* Clears ack first; a text crossing a block of a chain fails with 420. */
OXI_EXPORT CodResult icsMsgReadResultAck(IcsMsgReader* reader, DstbResultAck* ack);
/* deltaBufferCount must not exceed the list's count (error 3). */
OXI_EXPORT CodResult icsMsgWriteDmlAck(IcsMsgBuilder* builder, const DstbDmlAck* ack);
/*
 * Appends one entry per block to ack->deltaBufferList (entries of at least deltaBufferInfoSize
 * bytes, else error 3; no list, error 6); a count whose blocks the message cannot hold fails with
 * 416 before any entry is appended.
 */
OXI_EXPORT CodResult icsMsgReadDmlAck(IcsMsgReader* reader, DstbDmlAck* ack);
OXI_EXPORT CodResult icsMsgWriteDclAck(IcsMsgBuilder* builder, const DclAckMsg* ack);
/* Clears ack first. */
OXI_EXPORT CodResult icsMsgReadDclAck(IcsMsgReader* reader, DclAckMsg* ack);

COD_EXTERN_C_END

#endif /* ICS_PROTOCOL_H */
