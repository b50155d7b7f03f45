// Outside bytes as an inter-node message arriving on a link: an arbitrary head and body go through
// the receivers over a local socket pair, then through every reader, continuousPtr, the
// acknowledgement readers and the modifier. Checks that a refused head allocates nothing, that an
// accepted message's buffer holds its head size, and that no reader passes head size.
//
// Input: a block-size byte (blocks of 28 + that many bytes), an append count byte, the 28 head
// bytes, then the bytes the peer sends (the first append-count of them are appended by hand).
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

namespace {

constexpr size_t kMaxBody = 100000;  // stays within the socket pair's buffer

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

void checkFailed()
{
    check(codGetErrorCode() != 0);
    codCleanError();
}

void readEverything(const IcsMsg* msg, const uint8_t* program, size_t size)
{
    IcsMsgReader reader;
    icsMsgReaderInit(&reader, msg);
    std::vector<uint8_t> out(300);
    for (size_t i = 0; i < size; i++) {
        CodUint32 n = program[i];
        CodUint32 before = reader.msg.offset;
        if (i % 2 == 0) {
            if (reader.readData(&reader, out.data(), n) == 0) {
                check(reader.msg.offset == before + n);
            } else {
                check(reader.msg.offset == before);
                checkFailed();
            }
        } else {
            CodPointer at = nullptr;
            if (reader.continuousPtr(&reader, n, &at) == 0) {
                if (n > 0) {
                    memcpy(out.data(), at, n);  // ASan decides whether those bytes are the message's
                }
                reader.msg.offset += n;
            } else {
                checkFailed();
            }
        }
        check(reader.msg.offset <= msg->head->size);
    }
}

void readAcks(const IcsMsg* msg)
{
    IcsMsgReader reader;
    icsMsgReaderInit(&reader, msg);
    DstbResultAck result;
    if (icsMsgReadResultAck(&reader, &result) == 0) {
        check(reader.msg.offset <= msg->head->size);
    } else {
        checkFailed();
    }
    icsMsgReaderInit(&reader, msg);
    List* list = nullptr;
    check(listCreate(codSysAllocCb, nullptr, 64, &list) == 0);
    DstbDmlAck dml{};
    dml.deltaBufferList = list;
    if (icsMsgReadDmlAck(&reader, &dml) == 0) {
        check(list->count == dml.deltaBufferCount);
    } else {
        checkFailed();
    }
    listDestroy(list);
    icsMsgReaderInit(&reader, msg);
    DclAckMsg dcl;
    if (icsMsgReadDclAck(&reader, &dcl) != 0) {
        checkFailed();
    }
}

void modifyEverything(const IcsMsg* msg, const uint8_t* program, size_t size)
{
    IcsMsgModifier modifier;
    icsMsgModifierInit(&modifier, msg);
    CodUint32 headSize = msg->head->size;
    std::vector<uint8_t> fill(256, 0x5A);
    for (size_t i = 0; i < size; i++) {
        CodUint32 n = program[i];
        CodResult ret = i % 2 == 0 ? icsMsgModify(&modifier, fill.data(), n) : icsMsgModifierSkip(&modifier, n);
        if (ret != 0) {
            checkFailed();
        }
        check(modifier.msg.offset <= headSize);
    }
    check(msg->head->size == headSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 + ICS_MSG_HEAD_SIZE) {
        return 0;
    }
    codCleanError();
    CodUint32 blockSize = 28 + data[0];
    size_t appendCount = data[1];
    IcsMsgHead head;
    memcpy(&head, data + 2, ICS_MSG_HEAD_SIZE);
    const uint8_t* body = data + 2 + ICS_MSG_HEAD_SIZE;
    size_t bodySize = size - 2 - ICS_MSG_HEAD_SIZE;
    if (bodySize > kMaxBody) {
        bodySize = kMaxBody;
    }
    if (appendCount > bodySize) {
        appendCount = bodySize;
    }

    TrackAlloc alloc;
    alloc.maxSize = 1 << 20;
    IcsMsg msg;
    if (icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, blockSize) != 0) {
        if (head.size < ICS_MSG_HEAD_SIZE || head.size > ICS_MAX_MSG_SIZE) {
            check(alloc.calls == 0);
        }
        checkFailed();
        return 0;
    }
    check(msg.bufSize >= head.size && msg.offset == ICS_MSG_HEAD_SIZE);

    SocketPairLink link;
    check(link.ok());
    if (icsMsgReceiveAppend(&msg, body, (CodUint32)appendCount) != 0) {
        checkFailed();
        return 0;
    }
    check(link.feed(body + appendCount, bodySize - appendCount));
    link.endFeed();
    CodUint32 expected = head.size - ICS_MSG_HEAD_SIZE;
    CodUint32 remain = expected > appendCount ? expected - (CodUint32)appendCount : 0;
    IcsLinkReader reader = link.reader(remain);
    if (icsMsgReceive(&msg, &reader) != 0) {
        checkFailed();
        return 0;
    }
    check(reader.remain == 0 && msg.offset == ICS_MSG_HEAD_SIZE);

    readEverything(&msg, body, bodySize < 64 ? bodySize : 64);
    readAcks(&msg);
    modifyEverything(&msg, body, bodySize < 32 ? bodySize : 32);
    return 0;
}
