// Outside bytes as acknowledgement bodies: the result, data-change and transaction-control readers
// over a contiguous message of exactly its size and over a chain of small blocks, the plain TLV
// reader over a buffer of exactly the input, and fixed-string decoding. ASan decides; the checks
// add that a decoded error text lies inside the message and that a data-change reader appends only
// entries whose bytes the message held.
//
// Input: a selector byte (block size 28 + its low 6 bits, string capacity its value), then the body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "collection/oxi_list.h"
#include "error/oxi_error_base.h"
#include "ics/ics_msg.h"
#include "ics/ics_protocol.h"
#include "memory/oxi_allocator.h"
#include "support/ics_test_link.h"
#include "tlv/oxi_tlv.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

void settle(CodResult ret)
{
    if (ret != 0) {
        check(codGetErrorCode() != 0);
    }
    codCleanError();
}

bool inMessage(const IcsMsg* msg, const CodChar* p, CodUint32 len)
{
    if (msg->iovNum == 0) {
        return p >= msg->buf && p + len <= msg->buf + msg->head->size;
    }
    for (CodUint32 i = 0; i < msg->iovNum; i++) {
        const CodChar* block = static_cast<const CodChar*>(msg->iovs[i].buf);
        if (p >= block && p + len <= block + msg->iovs[0].bufSize) {
            return true;
        }
    }
    return false;
}

void readAcks(const IcsMsg* msg)
{
    IcsMsgReader reader;
    icsMsgReaderInit(&reader, msg);
    DstbResultAck result;
    CodResult ret = icsMsgReadResultAck(&reader, &result);
    if (ret == 0 && result.errMsg.len > 0) {
        check(inMessage(msg, result.errMsg.str, result.errMsg.len));
    }
    settle(ret);

    icsMsgReaderInit(&reader, msg);
    List* list = nullptr;
    check(listCreate(codSysAllocCb, nullptr, 48, &list) == 0);
    DstbDmlAck dml{};
    dml.deltaBufferList = list;
    ret = icsMsgReadDmlAck(&reader, &dml);
    check((CodUint64)list->count * dml.deltaBufferInfoSize <= msg->head->size);
    settle(ret);
    listDestroy(list);

    icsMsgReaderInit(&reader, msg);
    DclAckMsg dcl;
    settle(icsMsgReadDclAck(&reader, &dcl));
}

void readPlain(const uint8_t* data, size_t size, CodUint16 capacity)
{
    std::vector<CodChar> copy(data, data + size);
    const CodChar* start = copy.data();
    TlvPlainReader in{start, start + size, start};
    const TlvReader* r = tlvGetPlainReader();
    std::vector<CodChar> out(65536);
    for (int round = 0; round < 4; round++) {
        CodUint16 u16;
        CodUint8 u8;
        CodInt64 i64;
        double d;
        settle(r->readUint16AndUint8(&in, &u16, &u8));
        settle(r->readInt64(&in, &i64));
        settle(r->readDouble(&in, &d));
        settle(r->readBytes(&in, out.data(), u16));
        settle(r->readLongBytes(&in, out.data(), (CodInt32)(i64 % 70000)));
        check(in.currentPos >= start && in.currentPos <= start + size);
    }
    in.currentPos = start;
    std::vector<CodChar> text(capacity > 0 ? capacity : 1);
    TlvDecoder decoder{&in, r, (CodInt32)size, (CodInt32)size};
    while (in.currentPos < start + size) {
        const CodChar* before = in.currentPos;
        CodResult ret = tlvDecodeFixedString(&decoder, text.data(), capacity);
        if (ret == 0) {
            check(memchr(text.data(), 0, capacity) != nullptr);
        }
        settle(ret);
        if (in.currentPos == before) {
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000) {
        return 0;
    }
    codCleanError();
    CodUint32 blockSize = 28 + (data[0] & 0x3F);
    const uint8_t* body = data + 1;
    CodUint32 bodySize = (CodUint32)(size - 1);
    IcsMsgHead head{};
    head.size = ICS_MSG_HEAD_SIZE + bodySize;

    // Contiguous, in a buffer of exactly the message.
    std::vector<CodChar> buf(head.size);
    IcsMsg msg;
    head.continuous = 1;
    check(icsMsgReceiveInitFix(&msg, &head, buf.data(), head.size) == 0);
    check(icsMsgReceiveAppend(&msg, body, bodySize) == 0);
    readAcks(&msg);

    // The same bytes in a chain of small blocks.
    TrackAlloc alloc;
    head.continuous = 0;
    if (icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, blockSize) == 0) {
        check(icsMsgReceiveAppend(&msg, body, bodySize) == 0);
        msg.offset = ICS_MSG_HEAD_SIZE;
        readAcks(&msg);
    } else {
        settle(-1);
    }

    readPlain(body, bodySize, data[0]);
    return 0;
}
