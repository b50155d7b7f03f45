/*
 * ics_protocol.cpp
 *    Command names and the acknowledgement codecs.
 */
#include "ics/ics_protocol.h"

#include <cstdio>
#include <cstring>

#include "error/oxi_error_base.h"
#include "ics/ics_msg_internal.h"

namespace {

// Maps command numbers to printable names, and encodes and decodes the bodies of three
// acknowledgements through a message builder or reader. Nothing on the wire names or separates the
// fields, so each write function and its read counterpart must handle them in the same order, and
// a change to one side must be made to the other. The calls joined by || stop at the first
// failure, and the function then leaves through guarded(). Error text is used where it lies in the
// message, while delta buffers are copied into a list the caller supplies.
struct CommandName {
    CodUint16 cmd;
    const CodChar* name;
};

constexpr CommandName kInnerNames[] = {
    {ICS_CMD_INVALID, "invalid"},
    {ICS_CMD_HEARTBEAT, "heartbeat"},
    {ICS_CMD_HEARTBEAT_ACK, "heartbeat ack"},
    {ICS_CMD_TRACE, "trace"},
    {ICS_CMD_TRACE_ACK, "trace ack"},
};

// The load-data and meta-agent commands have no name of their own.
constexpr CommandName kHostNames[] = {
    {ICS_CMD_EXECUTE_START, "execute start"},
    {ICS_CMD_DIN_CONNECT, "din connect"},
    {ICS_CMD_DPH_INNER, "dispatcher inner"},
    {ICS_CMD_DPH_NET, "dispatcher net command"},
    {ICS_CMD_DPH_WORKER, "dispatcher worker command"},
    {ICS_CMD_TABQ, "table queue"},
    {ICS_CMD_DPH_BACK, "dispatcher back command"},
    {ICS_CMD_DATA_BUS, "stats data bus"},
    {ICS_CMD_DATA_LOB, "data lob"},
    {ICS_CMD_CM_REGISTER, "cm register"},
    {ICS_CMD_CM_REGISTER_ACK, "cm register ack"},
    {ICS_CMD_CM_PULL, "cm pull"},
    {ICS_CMD_CM_PULL_ACK, "cm pull ack"},
    {ICS_CMD_CM_PUSH, "cm push"},
    {ICS_CMD_CM_PUSH_ACK, "cm push ack"},
    {ICS_CMD_CM_NOTIFY, "cm notify"},
    {ICS_CMD_CM_NOTIFY_ACK, "cm notify ack"},
    {ICS_CMD_CM_PROBE, "cm probe"},
    {ICS_CMD_CM_PROBE_ACK, "cm probe ack"},
    {ICS_CMD_TASK, "task"},
    {ICS_CMD_TASK_ACK, "task ack"},
    {ICS_CMD_TASK_CUSTOM, "task custom"},
    {ICS_CMD_TASK_CUSTOM_ACK, "task custom ack"},
    {ICS_CMD_MM_START, "mm start"},
    {ICS_CMD_PUBLISH, "pub msg"},
    {ICS_CMD_SYN_GTS, "syn gts"},
    {ICS_CMD_PUBLISH_ACK, "pub ack msg"},
    {ICS_CMD_FETCH_DV_2PCPENDING, "fetch dv 2pcpending"},
    {ICS_CMD_FETCH_DV_2PCPENDING_ACK, "fetch dv 2pcpending ack"},
    {ICS_CMD_FETCH_INCOMPLETE_PENDING, "fetch incomplete pending"},
    {ICS_CMD_FETCH_INCOMPLETE_PENDING_ACK, "fetch incomplete pending ack"},
    {ICS_CMD_XA_PENDING_PROC_RESULT, "xa pending proc result"},
    {ICS_CMD_XA_PENDING_PROC_RESULT_ACK, "xa pending proc result ack"},
};
// Adding or removing a row means changing 33 as well. The check counts rows only and does not
// notice a number entered twice.
static_assert(sizeof(kHostNames) / sizeof(kHostNames[0]) == 33, "every named host command");


// Shared exit for a codec whose builder, reader or list call has failed. The checks made by the
// codecs themselves raise their own error and return -1 directly.
CodResult guarded()
{
    guardErrorCode();
    return -1;
}

}  // namespace

// The number first selects the table, then a linear scan finds the row: 7 gives "unknown inner
// cmd", 32 gives "execute start" and 175 gives "unknown cmd". The result is a string literal and
// never null, so callers can print it directly and must not free it.
const CodChar* icsCommandName(CodUint16 cmd)
{
    if (cmd < __ICS_CMD_RESERVED_COUNT__) {
        for (const CommandName& entry : kInnerNames) {
            if (entry.cmd == cmd) {
                return entry.name;
            }
        }
        return "unknown inner cmd";
    }
    for (const CommandName& entry : kHostNames) {
        if (entry.cmd == cmd) {
            return entry.name;
        }
    }
    return "unknown cmd";
}

CodResult icsMsgWriteResultAck(IcsMsgBuilder* builder, const DstbResultAck* ack)
{
    // retCode goes first because the reader decides from it whether the error part follows.
    if (icsMsgWriteValue(builder, ack->retCode) != 0) {
        return guarded();
    }
    if (ack->retCode != 0) {
        // The length is written even when it is 0, since the reader expects it whenever retCode is
        // not 0; only the raw write is skipped. A text of 3 bytes gives the length 3, the 3 bytes,
        // then line and column.
        if (icsMsgWriteValue(builder, ack->errMsg.len) != 0 ||
            (ack->errMsg.len > 0 && icsMsgWriteRaw(builder, ack->errMsg.str, ack->errMsg.len) != 0) ||
            icsMsgWriteValue(builder, ack->errPos.line) != 0 || icsMsgWriteValue(builder, ack->errPos.column) != 0) {
            return guarded();
        }
    }
    // The memory fields do not follow the order of the struct: userMemCanAdjust is declared before
    // softMemNeed but is sent last.
    if (icsMsgWriteValue(builder, ack->primaryNode.groupId) != 0 || icsMsgWriteValue(builder, ack->primaryNode.groupNodeId) != 0 ||
        icsMsgWriteValue(builder, ack->term) != 0 || icsMsgWriteValue(builder, ack->softMemNeed) != 0 ||
        icsMsgWriteValue(builder, ack->hardMemNeed) != 0 || icsMsgWriteValue(builder, ack->userMemCanAdjust) != 0) {
        return guarded();
    }
    return 0;
}

CodResult icsMsgReadResultAck(IcsMsgReader* reader, DstbResultAck* ack)
{
    // With retCode 0 the error fields are not on the wire, so this clearing is what leaves them
    // empty. It also sets errPos.offset, which is never read from the message.
    memset(ack, 0, sizeof(*ack));
    if (icsMsgReadValue(reader, &ack->retCode) != 0) {
        return guarded();
    }
    if (ack->retCode != 0) {
        CodUint32 len = 0;
        if (icsMsgReadValue(reader, &len) != 0) {
            return guarded();
        }
        if (len > 0) {
            // No copy: the text is used in place, so it must lie in one block.
            CodPointer text = nullptr;
            if (reader->continuousPtr(reader, len, &text) != 0) {
                return guarded();
            }
            // The text was not consumed by a read call, so the offset is moved past it by hand;
            // otherwise line would be read from the first bytes of the text.
            reader->msg.offset += len;
            ack->errMsg.str = static_cast<CodChar*>(text);
            ack->errMsg.len = len;
        }
        if (icsMsgReadValue(reader, &ack->errPos.line) != 0 || icsMsgReadValue(reader, &ack->errPos.column) != 0) {
            return guarded();
        }
    }
    if (icsMsgReadValue(reader, &ack->primaryNode.groupId) != 0 || icsMsgReadValue(reader, &ack->primaryNode.groupNodeId) != 0 ||
        icsMsgReadValue(reader, &ack->term) != 0 || icsMsgReadValue(reader, &ack->softMemNeed) != 0 ||
        icsMsgReadValue(reader, &ack->hardMemNeed) != 0 || icsMsgReadValue(reader, &ack->userMemCanAdjust) != 0) {
        return guarded();
    }
    return 0;
}

CodResult icsMsgWriteDmlAck(IcsMsgBuilder* builder, const DstbDmlAck* ack)
{
    // A missing list counts as empty: a count of 0 passes without a list, while a count of 2 is
    // refused because 2 is above 0. The check comes before the first write, so a refused ack adds
    // nothing to the message.
    CodUint32 listCount = ack->deltaBufferList != nullptr ? ack->deltaBufferList->count : 0;
    // Entries past the list's end are not there to be written.
    if (ack->deltaBufferCount > listCount) {
        CodChar reason[96];
        snprintf(reason, sizeof(reason), "delta buffer count %u above list count %u", ack->deltaBufferCount,
                 listCount);
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
        return -1;
    }
    // The flags are sent as single bytes holding 0 or 1, whatever the width of CodBool.
    CodUint8 needLamport = ack->needLamport ? 1 : 0;
    CodUint8 isBulkloadParticipant = ack->isBulkloadParticipant ? 1 : 0;
    if (icsMsgWriteValue(builder, ack->scn) != 0 || icsMsgWriteValue(builder, ack->affectRows) != 0 ||
        icsMsgWriteValue(builder, ack->ssn) != 0 || icsMsgWriteValue(builder, ack->groupId) != 0 ||
        icsMsgWriteValue(builder, needLamport) != 0 || icsMsgWriteValue(builder, isBulkloadParticipant) != 0 ||
        icsMsgWriteValue(builder, ack->deltaBufferCount) != 0 || icsMsgWriteValue(builder, ack->deltaBufferInfoSize) != 0) {
        return guarded();
    }
    for (CodUint32 i = 0; i < ack->deltaBufferCount; i++) {
        // Blocks carry no length of their own; the one deltaBufferInfoSize sent above applies to
        // all of them.
        if (icsMsgWriteRaw(builder, listGet(ack->deltaBufferList, i), ack->deltaBufferInfoSize) != 0) {
            return guarded();
        }
    }
    return 0;
}

// Unlike the other two readers this one does not clear ack, because deltaBufferList is an input:
// the caller sets it before the call.
CodResult icsMsgReadDmlAck(IcsMsgReader* reader, DstbDmlAck* ack)
{
    CodUint8 needLamport = 0;
    CodUint8 isBulkloadParticipant = 0;
    if (icsMsgReadValue(reader, &ack->scn) != 0 || icsMsgReadValue(reader, &ack->affectRows) != 0 ||
        icsMsgReadValue(reader, &ack->ssn) != 0 || icsMsgReadValue(reader, &ack->groupId) != 0 ||
        icsMsgReadValue(reader, &needLamport) != 0) {
        return guarded();
    }
    // Any byte other than 0 counts as true.
    ack->needLamport = needLamport != 0;
    if (icsMsgReadValue(reader, &isBulkloadParticipant) != 0) {
        return guarded();
    }
    ack->isBulkloadParticipant = isBulkloadParticipant != 0;
    if (icsMsgReadValue(reader, &ack->deltaBufferCount) != 0 || icsMsgReadValue(reader, &ack->deltaBufferInfoSize) != 0) {
        return guarded();
    }
    if (ack->deltaBufferCount == 0) {
        return 0;
    }
    // The count is the peer's: a caller that expects no delta buffers may pass no list, and blocks
    // of 0 bytes would pass every size check below and append to it.
    List* list = ack->deltaBufferList;
    if (list == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    // Both checks come from the peer's numbers: a block larger than an entry would overrun it,
    // and a count the message cannot hold would append entries for bytes that are not there.
    CodUint32 itemSize = list->itemSize;
    if (ack->deltaBufferInfoSize > itemSize) {
        CodChar reason[96];
        snprintf(reason, sizeof(reason), "delta buffer info size %u above list entry size %u",
                 ack->deltaBufferInfoSize, itemSize);
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
        return -1;
    }
    // The product is formed in 64 bits. In 32 bits a count of 65536 with blocks of 65536 bytes
    // would wrap to 0 and pass the check below.
    CodUint64 need = (CodUint64)ack->deltaBufferCount * ack->deltaBufferInfoSize;
    CodUint32 left = icsMsgReaderLeft(reader);
    if (need > left) {
        CodUint64 target = reader->msg.offset + need;
        // The target is capped to fit %u. At offset 100 with 50 bytes left, 10 blocks of 8 bytes
        // need 80, so the message reports target 180 and limit 150.
        COD_RAISE(ERR_CMM_MSG_BUFFER_OVERFLOW, "%s overflow, target %u limit %u", "skip message read",
                  target > 0xFFFFFFFFu ? 0xFFFFFFFFu : (CodUint32)target, reader->msg.offset + left);
        return -1;
    }
    for (CodUint32 i = 0; i < ack->deltaBufferCount; i++) {
        CodPointer item = nullptr;
        // The entry is appended first and then filled in place, so a failing read leaves it in the
        // list along with those before it. A block smaller than the entry fills only the front of
        // it.
        if (listNew(list, &item) != 0 || reader->readData(reader, item, ack->deltaBufferInfoSize) != 0) {
            return guarded();
        }
    }
    return 0;
}

CodResult icsMsgWriteDclAck(IcsMsgBuilder* builder, const DclAckMsg* ack)
{
    if (icsMsgWriteValue(builder, ack->scn) != 0) {
        return guarded();
    }
    return 0;
}

CodResult icsMsgReadDclAck(IcsMsgReader* reader, DclAckMsg* ack)
{
    memset(ack, 0, sizeof(*ack));
    if (icsMsgReadValue(reader, &ack->scn) != 0) {
        return guarded();
    }
    return 0;
}
