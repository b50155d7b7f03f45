/*
 * ics_msg.cpp
 *    Builders, readers, receivers and the modifier of inter-node messages, and the typed values.
 */
#include "ics/ics_msg.h"

#include <cstddef>
#include <cstring>

#include "error/oxi_error_base.h"
#include "ics/ics_link_thread.h"
#include "ics/ics_msg_internal.h"

// Lays a message out as a 28-byte head followed by the body, either in one buffer or in a chain of
// equally sized blocks, and moves a cursor, msg->offset, through it. A builder carries a table of
// functions that fits its storage; writes advance the cursor, and finishing stores the total in
// the head. Receivers build the same layout from a head off the network and fill in the body from
// the link. Readers and modifiers copy only the descriptor and share the message's memory. Offsets
// count from the start of the head, and range sums are made in 64 bits so that a large size cannot
// wrap past a check.
static_assert(sizeof(IcsMsgHead) == ICS_MSG_HEAD_SIZE, "the head is 28 bytes on the wire");
// The size alone would not notice two fields changing places, so two offsets are pinned as well.
static_assert(offsetof(IcsMsgHead, srcNode) == 8 && offsetof(IcsMsgHead, smartData) == 12,
              "head fields at their wire offsets");

namespace {

constexpr CodUint32 kHead = ICS_MSG_HEAD_SIZE;
constexpr CodUint64 kMaxU32 = 0xFFFFFFFFu;

// The error texts print 32-bit numbers while the checks work in 64 bits. A larger value is shown
// as the maximum instead of its low bits, which could look like a size that fits.
CodUint32 sat32(CodUint64 value)
{
    return value > kMaxU32 ? (CodUint32)kMaxU32 : (CodUint32)value;
}

CodResult raiseOverflow(const CodChar* what, CodUint64 target, CodUint64 limit)
{
    COD_RAISE(ERR_CMM_MSG_BUFFER_OVERFLOW, "%s overflow, target %u limit %u", what, sat32(target), sat32(limit));
    return -1;
}

CodResult raiseInvalidParameter(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
    return -1;
}

bool isChain(const IcsMsg* msg)
{
    return msg->iovs != nullptr && msg->iovNum > 0;
}

// Copies size bytes between the chain at offset and bytes, block by block. The caller has checked
// that the range lies within bufSize, so every block touched exists.
template <bool kIntoMsg>
void moveChain(const IcsMsg* msg, CodUint64 offset, CodUint8* bytes, CodUint32 size)
{
    CodUint64 blockSize = msg->iovs[0].bufSize;
    // With blocks of 100 bytes, offset 250 and size 120, the copy starts in block 2 at position
    // 50, moves 50 bytes there and the other 70 at the start of block 3.
    CodUint64 block = offset / blockSize;
    CodUint64 pos = offset % blockSize;
    while (size > 0) {
        CodUint64 piece = blockSize - pos < size ? blockSize - pos : size;
        CodUint8* at = static_cast<CodUint8*>(msg->iovs[block].buf) + pos;
        if (kIntoMsg) {
            memcpy(at, bytes, piece);
        } else {
            memcpy(bytes, at, piece);
        }
        bytes += piece;
        size -= (CodUint32)piece;
        block++;
        pos = 0;
    }
}

void putBytes(const IcsMsg* msg, CodUint64 offset, const void* data, CodUint32 size)
{
    if (size == 0) {
        return;
    }
    if (isChain(msg)) {
        // The cast only lets one function serve both directions; with kIntoMsg true the bytes are
        // read and not written.
        moveChain<true>(msg, offset, static_cast<CodUint8*>(const_cast<void*>(data)), size);
    } else {
        memcpy(msg->buf + offset, data, size);
    }
}

// Bytes the blocks hold at the block size read from the first iovec. Finishing a message that
// ends in block 0 cuts that iovec, and with it the block size: a later write must not take the
// unchanged bufSize as room.
CodUint64 capacity(const IcsMsg* msg)
{
    if (!isChain(msg)) {
        return msg->bufSize;
    }
    // Example: four blocks of 100 give 400. Once a message of 60 bytes is finished in block 0, the
    // first iovec says 60, and the chain holds 4 * 60 = 240 although bufSize still says 400.
    CodUint64 blocks = msg->iovs[0].bufSize * msg->iovNum;
    return blocks < msg->bufSize ? blocks : msg->bufSize;
}

// The end of what a reader or modifier may touch: head size, never past the buffer.
CodUint64 readLimit(const IcsMsg* msg)
{
    CodUint64 room = capacity(msg);
    return msg->head->size < room ? msg->head->size : room;
}

IcsMsg* bufferMsg(CodPointer buffer)
{
    // Used for the chain and auto-scaling buffers too, so the buffer kinds must keep msg at the
    // same place.
    return &static_cast<IcsFixBuffer*>(buffer)->msg;
}

// ---- contiguous ----

CodResult fixReserve(CodPointer buffer, CodUint32 size)
{
    IcsMsg* msg = bufferMsg(buffer);
    // Widened before the addition: in 32 bits a size near the maximum would wrap to a small sum
    // and pass.
    if ((CodUint64)msg->offset + size > msg->bufSize) {
        return raiseOverflow("reserve space of fix message", (CodUint64)msg->offset + size, msg->bufSize);
    }
    return 0;
}

CodResult fixWriteData(CodPointer buffer, const void* data, CodUint32 size)
{
    IcsMsg* msg = bufferMsg(buffer);
    if ((CodUint64)msg->offset + size > msg->bufSize) {
        return raiseOverflow("prepare message space", (CodUint64)msg->offset + size, msg->bufSize);
    }
    if (size > 0) {
        memcpy(msg->buf + msg->offset, data, size);
    }
    msg->offset += size;
    // Counts body bytes only, as the head starts zeroed; icsMsgBuilderFinish replaces it with the
    // full length, head included.
    msg->head->size += size;
    return 0;
}

CodResult fixReplaceData(CodPointer buffer, CodUint32 offset, const void* data, CodUint32 size)
{
    IcsMsg* msg = bufferMsg(buffer);
    // Only bytes already written can be replaced, so the limit is the cursor and not the buffer
    // size. The offset includes the head, and the cursor does not move.
    if ((CodUint64)offset + size > msg->offset) {
        return raiseOverflow("replace data of fix message", (CodUint64)offset + size, msg->offset);
    }
    if (size > 0) {
        memcpy(msg->buf + offset, data, size);
    }
    return 0;
}

void noRelease(CodPointer)
{
}

// The order is reserve, replace, write, release. The memory belongs to the caller, so release has
// nothing to do.
const IcsBufferWriter kFixWriter = {fixReserve, fixReplaceData, fixWriteData, noRelease};

// ---- block chain ----

CodResult iovReserve(CodPointer buffer, CodUint32 size)
{
    IcsMsg* msg = bufferMsg(buffer);
    if ((CodUint64)msg->offset + size > capacity(msg)) {
        return raiseOverflow("reserve space of iov message", (CodUint64)msg->offset + size, capacity(msg));
    }
    return 0;
}

// One writer serves both kinds of chain. The reserve function passed in decides whether a lack of
// room is an error or makes the chain grow. The size in the head is left for the finish to set.
template <CodResult (*kReserve)(CodPointer, CodUint32)>
CodResult iovWriteData(CodPointer buffer, const void* data, CodUint32 size)
{
    if (kReserve(buffer, size) != 0) {
        return -1;
    }
    IcsMsg* msg = bufferMsg(buffer);
    putBytes(msg, msg->offset, data, size);
    msg->offset += size;
    return 0;
}

CodResult iovReplaceData(CodPointer buffer, CodUint32 offset, const void* data, CodUint32 size)
{
    IcsMsg* msg = bufferMsg(buffer);
    if ((CodUint64)offset + size > msg->offset) {
        return raiseOverflow("replace data of iov message", (CodUint64)offset + size, msg->offset);
    }
    putBytes(msg, offset, data, size);
    return 0;
}

// Replacing never needs new room, so the auto-scaling table further down uses the same replace
// function.
const IcsBufferWriter kIovWriter = {iovReserve, iovReplaceData, iovWriteData<iovReserve>, noRelease};

// ---- auto-scaling chain ----

CodResult autoScaleInit(IcsAutoScaleBuffer* buffer, CodUint32 blockSize, CodPointer ctx, AllocMem alloc,
                        FreeMem free)
{
    // The head must lie wholly in block 0.
    if (blockSize < kHead) {
        return raiseInvalidParameter("block size of ctx for ics message is too small");
    }
    CodPointer iovs = nullptr;
    if (alloc(ctx, ICS_INIT_IOV_COUNT * sizeof(CsIov), &iovs) != 0) {
        guardErrorCode();
        return -1;
    }
    CodPointer block = nullptr;
    if (alloc(ctx, blockSize, &block) != 0) {
        guardErrorCode();
        // A null free means that the memory goes with its context, so the array is given back only
        // when there is a way to do it.
        if (free != nullptr) {
            free(ctx, iovs);
        }
        return -1;
    }
    memset(iovs, 0, ICS_INIT_IOV_COUNT * sizeof(CsIov));
    // Block 0 carries the head, so this also clears the continuous flag: a message built here is
    // marked as a chain for its receiver.
    memset(block, 0, blockSize);
    memset(buffer, 0, sizeof(*buffer));
    buffer->ctx = ctx;
    buffer->alloc = alloc;
    buffer->free = free;
    buffer->extendSize = blockSize;
    buffer->iovsSize = ICS_INIT_IOV_COUNT;
    IcsMsg* msg = &buffer->msg;
    msg->iovs = static_cast<CsIov*>(iovs);
    msg->iovs[0].buf = block;
    msg->iovs[0].bufSize = blockSize;
    msg->iovNum = 1;
    msg->buf = static_cast<CodChar*>(block);
    msg->head = reinterpret_cast<IcsMsgHead*>(block);
    msg->bufSize = blockSize;
    msg->offset = kHead;
    return 0;
}

// The iovec array capacity for blocks entries: the block count doubled as often as needed.
CodResult autoScaleCapacity(const IcsAutoScaleBuffer* buffer, CodUint64 blocks, CodUint64* capacity)
{
    if (blocks > ICS_MAX_IOV_COUNT) {
        return raiseOverflow("extend iov", blocks, ICS_MAX_IOV_COUNT);
    }
    CodUint64 next = buffer->msg.iovNum > 0 ? buffer->msg.iovNum : 1;
    // The count is doubled at least once. With 8 blocks in use, a need for 9 gives 16 and a need
    // for 20 gives 32. The doubled figure is checked against the limit again, as it can pass it
    // when the need itself does not.
    do {
        next *= 2;
    } while (next < blocks);
    if (next > ICS_MAX_IOV_COUNT) {
        return raiseOverflow("extend iov", next, ICS_MAX_IOV_COUNT);
    }
    *capacity = next;
    return 0;
}

CodResult autoScaleGrowArray(IcsAutoScaleBuffer* buffer, CodUint64 capacity)
{
    CodPointer iovs = nullptr;
    if (buffer->alloc(buffer->ctx, (CodUint32)(capacity * sizeof(CsIov)), &iovs) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(iovs, 0, capacity * sizeof(CsIov));
    // The entries move to the new array while the blocks stay where they are, so pointers into the
    // message, msg->head among them, remain valid. A pointer to the old array does not.
    memcpy(iovs, buffer->msg.iovs, buffer->msg.iovNum * sizeof(CsIov));
    if (buffer->free != nullptr) {
        buffer->free(buffer->ctx, buffer->msg.iovs);
    }
    buffer->msg.iovs = static_cast<CsIov*>(iovs);
    buffer->iovsSize = (CodUint32)capacity;
    return 0;
}

// Makes sure that size more bytes fit after the cursor, adding blocks when needed. The limits are
// checked and the iovec array is grown before the first block is allocated.
CodResult autoScaleReserve(CodPointer ptr, CodUint32 size)
{
    auto* buffer = static_cast<IcsAutoScaleBuffer*>(ptr);
    IcsMsg* msg = &buffer->msg;
    CodUint64 need = (CodUint64)msg->offset + size;
    // True only after a finish has cut block 0. Positions are then worked out with the shorter
    // block size, so added blocks would not line up with them, and the request fails instead of
    // growing the chain.
    if (capacity(msg) < msg->bufSize && need > capacity(msg)) {
        return raiseOverflow("reserve space of iov message", need, capacity(msg));
    }
    if (need <= msg->bufSize) {
        return 0;
    }
    CodUint64 extend = buffer->extendSize;
    // Rounds up to whole blocks: a need of 250 bytes with blocks of 100 gives (250 + 99) / 100 =
    // 3.
    CodUint64 blocks = (need + extend - 1) / extend;
    CodUint64 capacity = buffer->iovsSize;
    if (blocks > capacity && autoScaleCapacity(buffer, blocks, &capacity) != 0) {
        return -1;
    }
    // bufSize is 32 bits: a chain beyond that would wrap it and let writes pass the blocks.
    if (blocks * extend > kMaxU32) {
        return raiseOverflow("extend iov", blocks, kMaxU32 / extend);
    }
    if (capacity > buffer->iovsSize && autoScaleGrowArray(buffer, capacity) != 0) {
        return -1;
    }
    while (msg->iovNum < blocks) {
        CodPointer block = nullptr;
        if (buffer->alloc(buffer->ctx, buffer->extendSize, &block) != 0) {
            guardErrorCode();
            return -1;
        }
        // Count and size go up together with each block, so if a later allocation fails the chain
        // is still consistent and autoScaleRelease frees exactly the blocks it has.
        msg->iovs[msg->iovNum].buf = block;
        msg->iovs[msg->iovNum].bufSize = buffer->extendSize;
        msg->iovNum++;
        msg->bufSize += buffer->extendSize;
    }
    return 0;
}

void autoScaleRelease(CodPointer ptr)
{
    auto* buffer = static_cast<IcsAutoScaleBuffer*>(ptr);
    // Without a free function the blocks belong to the context, and the message stays usable after
    // this call.
    if (buffer->free == nullptr) {
        return;
    }
    IcsMsg* msg = &buffer->msg;
    if (msg->iovs != nullptr) {
        for (CodUint32 i = 0; i < msg->iovNum; i++) {
            buffer->free(buffer->ctx, msg->iovs[i].buf);
        }
        buffer->free(buffer->ctx, msg->iovs);
        msg->iovs = nullptr;
        msg->iovNum = 0;
        msg->buf = nullptr;
        msg->head = nullptr;
    } else if (msg->buf != nullptr) {
        buffer->free(buffer->ctx, msg->buf);
        msg->buf = nullptr;
        msg->head = nullptr;
    }
    buffer->ctx = nullptr;
    buffer->alloc = nullptr;
    // With free cleared, a second release returns at the top instead of freeing twice.
    buffer->free = nullptr;
}

const IcsBufferWriter kAutoScaleWriter = {autoScaleReserve, iovReplaceData, iovWriteData<autoScaleReserve>,
                                          autoScaleRelease};

CodResult builderInitAutoScale(IcsMsgBuilder* builder, CodUint32 blockSize, CodPointer ctx, AllocMem alloc,
                               FreeMem free)
{
    if (autoScaleInit(&builder->buffer.autoScale, blockSize, ctx, alloc, free) != 0) {
        return -1;
    }
    builder->msg = &builder->buffer.autoScale.msg;
    builder->writer = &kAutoScaleWriter;
    return 0;
}

// ---- readers ----

template <bool kChain>
CodResult readData(IcsMsgReader* reader, void* data, CodUint32 size)
{
    IcsMsg* msg = &reader->msg;
    // Checked against the head's size as well as the room, so bytes behind the end of the message
    // are not handed out even when the buffer is larger.
    if ((CodUint64)msg->offset + size > readLimit(msg)) {
        return raiseOverflow("skip message read", (CodUint64)msg->offset + size, readLimit(msg));
    }
    if (size == 0) {
        return 0;
    }
    if (kChain) {
        moveChain<false>(msg, msg->offset, static_cast<CodUint8*>(data), size);
    } else {
        memcpy(data, msg->buf + msg->offset, size);
    }
    msg->offset += size;
    return 0;
}

// Hands out a pointer into the message instead of a copy. The cursor stays where it is.
CodResult fixContinuousPtr(IcsMsgReader* reader, CodUint32 size, CodPointer* data)
{
    IcsMsg* msg = &reader->msg;
    if ((CodUint64)msg->offset + size > readLimit(msg)) {
        return raiseOverflow("read continuous data of fix message", (CodUint64)msg->offset + size, readLimit(msg));
    }
    *data = msg->buf + msg->offset;
    return 0;
}

CodResult iovContinuousPtr(IcsMsgReader* reader, CodUint32 size, CodPointer* data)
{
    IcsMsg* msg = &reader->msg;
    if ((CodUint64)msg->offset + size > readLimit(msg)) {
        return raiseOverflow("read continuous data of iov message", (CodUint64)msg->offset + size, readLimit(msg));
    }
    CodUint64 blockSize = msg->iovs[0].bufSize;
    // The range must lie in one block. With blocks of 100 and the cursor at 90, 10 bytes are fine
    // and 11 are refused, although readData could copy them out.
    if (size > blockSize || msg->offset % blockSize + size > blockSize) {
        COD_RAISE(ERR_CMM_DISCONTINUOUS_MEMORY, "discontinuous memory");
        return -1;
    }
    CodUint64 block = msg->offset / blockSize;
    // Zero bytes at the very end of a full chain lie in no block.
    *data = block < msg->iovNum ? static_cast<CodChar*>(msg->iovs[block].buf) + msg->offset % blockSize : nullptr;
    return 0;
}

// ---- receivers ----

// A head from the network: refused before anything is allocated or copied for it.
CodResult checkHeadSize(const IcsMsgHead* head)
{
    // The lower bound also protects the subtraction in receiveChain, where a size below 28 would
    // wrap to a huge body length.
    if (head->size < kHead || head->size > ICS_MAX_MSG_SIZE) {
        COD_RAISE(ERR_CMM_INVALID_MSG_SIZE, "invalid message size %u", head->size);
        return -1;
    }
    return 0;
}

// A chain that holds the whole message, the head in block 0; the blocks stay with the owner.
CodResult receiveChain(IcsMsg* msg, const IcsMsgHead* head, CodPointer owner, AllocMem alloc, CodUint32 blockSize)
{
    IcsAutoScaleBuffer buffer;
    // No free function is passed, so nothing here returns memory to the owner, not even after a
    // failure.
    if (autoScaleInit(&buffer, blockSize, owner, alloc, nullptr) != 0) {
        return -1;
    }
    memcpy(buffer.msg.buf, head, kHead);
    CodResult ret = autoScaleReserve(&buffer, head->size - kHead);
    *msg = buffer.msg;
    return ret;
}

}  // namespace

// ---- builders ----

void icsMsgBuilderInitFix(IcsMsgBuilder* builder, CodChar* buf, CodUint32 size)
{
    IcsMsg* msg = &builder->buffer.fix.msg;
    memset(msg, 0, sizeof(*msg));
    memset(buf, 0, kHead);
    msg->buf = buf;
    msg->head = reinterpret_cast<IcsMsgHead*>(buf);
    msg->head->continuous = 1;
    msg->bufSize = size;
    msg->offset = kHead;
    builder->msg = msg;
    builder->writer = &kFixWriter;
}

CodResult icsMsgBuilderInitIov(IcsMsgBuilder* builder, CsIov* iovs, CodUint32 count)
{
    // The head is accessed through one pointer, so it must lie wholly in the first block. The loop
    // below insists on equal sizes because positions are found by dividing the offset by the size
    // of block 0.
    if (count == 0 || iovs[0].bufSize < kHead) {
        return raiseInvalidParameter("size of iov is too small");
    }
    CodUint64 blockSize = iovs[0].bufSize;
    for (CodUint32 i = 1; i < count; i++) {
        if (iovs[i].bufSize != blockSize) {
            return raiseInvalidParameter("size of iov is different");
        }
    }
    IcsMsg* msg = &builder->buffer.iov.msg;
    memset(msg, 0, sizeof(*msg));
    msg->buf = static_cast<CodChar*>(iovs[0].buf);
    msg->head = reinterpret_cast<IcsMsgHead*>(msg->buf);
    msg->head->continuous = 0;
    // Capped rather than wrapped: offsets stay below the real capacity.
    msg->bufSize = sat32(blockSize * count);
    msg->offset = kHead;
    msg->iovNum = count;
    msg->iovs = iovs;
    builder->msg = msg;
    builder->writer = &kIovWriter;
    return 0;
}

CodResult icsMsgBuilderInitAutoScale(IcsMsgBuilder* builder, CodUint32 blockSize, CodPointer ctx, AllocMem alloc)
{
    return builderInitAutoScale(builder, blockSize, ctx, alloc, nullptr);
}

CodResult icsMsgBuilderInitAutoScaleNeedFree(IcsMsgBuilder* builder, CodUint32 blockSize, CodPointer ctx,
                                             AllocMem alloc, FreeMem free)
{
    return builderInitAutoScale(builder, blockSize, ctx, alloc, free);
}

CodResult icsMsgBuilderAutoExtend(IcsMsgBuilder* builder, CodUint32 size)
{
    return builder->writer->reserve(&builder->buffer, size);
}

// Stores the total length in the head and shortens the iovec in which the message ends, so a send
// by iovecs stops at the right byte. With blocks of 100, an end at 250 cuts block 2 to 50, and an
// end at 200 cuts it to 0 if it exists.
IcsMsg* icsMsgBuilderFinish(IcsMsgBuilder* builder)
{
    IcsMsg* msg = builder->msg;
    msg->head->size = msg->offset;
    if (isChain(msg)) {
        CodUint64 blockSize = msg->iovs[0].bufSize;
        CodUint64 last = msg->offset / blockSize;
        // A message that fills its chain exactly ends behind the last block, and there is nothing
        // to cut.
        if (last < msg->iovNum) {
            msg->iovs[last].bufSize = msg->offset % blockSize;
        }
    }
    return msg;
}

CodResult icsMsgWriteRaw(IcsMsgBuilder* builder, const void* data, CodUint32 size)
{
    // Room is made first, so an auto-scaling chain grows here. The write function then checks the
    // room again on its own.
    if (builder->writer->reserve(&builder->buffer, size) != 0) {
        return -1;
    }
    return builder->writer->writeData(&builder->buffer, data, size);
}

// ---- readers ----

void icsMsgReaderInit(IcsMsgReader* reader, const IcsMsg* msg)
{
    // Copies the descriptor, not the bytes: the message's memory must outlive the reader, while
    // the message's own cursor is untouched. Several readers can therefore walk one message
    // independently.
    reader->msg = *msg;
    reader->msg.offset = kHead;
    if (isChain(msg)) {
        reader->readData = readData<true>;
        reader->continuousPtr = iovContinuousPtr;
    } else {
        reader->readData = readData<false>;
        reader->continuousPtr = fixContinuousPtr;
    }
}

CodUint32 icsMsgReaderLeft(const IcsMsgReader* reader)
{
    CodUint64 limit = readLimit(&reader->msg);
    // A cursor beyond the limit gives 0; the plain subtraction would wrap to a large number.
    return reader->msg.offset < limit ? (CodUint32)(limit - reader->msg.offset) : 0;
}

// ---- receivers ----

CodResult icsMsgReceiveInitFix(IcsMsg* msg, const IcsMsgHead* head, CodChar* buf, CodUint32 bufSize)
{
    if (checkHeadSize(head) != 0) {
        return -1;
    }
    if (head->size > bufSize) {
        return raiseOverflow("init fix receive message", head->size, bufSize);
    }
    memcpy(buf, head, kHead);
    memset(msg, 0, sizeof(*msg));
    msg->buf = buf;
    msg->head = reinterpret_cast<IcsMsgHead*>(buf);
    msg->bufSize = bufSize;
    msg->offset = kHead;
    return 0;
}

CodResult icsMsgReceiveInit(IcsMsg* msg, CodPointer owner, const IcsMsgHead* head, AllocMem alloc,
                            CodUint32 blockSize)
{
    if (checkHeadSize(head) != 0) {
        return -1;
    }
    if (!head->continuous) {
        return receiveChain(msg, head, owner, alloc, blockSize);
    }
    CodPointer buf = nullptr;
    if (alloc(owner, head->size, &buf) != 0) {
        guardErrorCode();
        return -1;
    }
    // The buffer was allocated with exactly the size in the head, so the checks repeated in this
    // call pass.
    return icsMsgReceiveInitFix(msg, head, static_cast<CodChar*>(buf), head->size);
}

CodResult icsMsgReceiveInitMemCtxAutoScale(IcsMsg* msg, const IcsMsgHead* head, MemoryContext* mctx)
{
    if (checkHeadSize(head) != 0) {
        return -1;
    }
    // The chain takes its block size from the context's pool.
    return receiveChain(msg, head, mctx, mctxAllocCb, mctx->pool->blockSize);
}

// Does the whole reception: checks the head, allocates from the context in the layout the sender
// used, and reads the body off the link. What was allocated stays with the context when a later
// step fails.
CodResult icsMsgReceiveMemCtxWrapper(IcsMsg* msg, MemoryContext* mctx, const IcsMsgHead* head,
                                     IcsLinkReader* linkReader)
{
    if (checkHeadSize(head) != 0) {
        return -1;
    }
    CodResult ret;
    if (head->continuous) {
        CodChar* buf = nullptr;
        if (mctxAlloc(mctx, head->size, &buf) != 0) {
            guardErrorCode();
            return -1;
        }
        ret = icsMsgReceiveInitFix(msg, head, buf, head->size);
    } else {
        ret = icsMsgReceiveInitMemCtxAutoScale(msg, head, mctx);
    }
    if (ret != 0) {
        return -1;
    }
    return icsMsgReceive(msg, linkReader);
}

// Adds body bytes that are already in memory to a message set up for receiving. The room was fixed
// when it was set up, so this does not grow the chain.
CodResult icsMsgReceiveAppend(IcsMsg* msg, const void* data, CodUint32 size)
{
    if ((CodUint64)msg->offset + size > capacity(msg)) {
        return raiseOverflow("append receive message", (CodUint64)msg->offset + size, capacity(msg));
    }
    putBytes(msg, msg->offset, data, size);
    msg->offset += size;
    return 0;
}

CodResult icsMsgReceive(IcsMsg* msg, IcsLinkReader* linkReader)
{
    // Worked out before the first read, because remain goes down as the link is read. What is
    // already in the message plus what is still on the link must give exactly the size in the
    // head: 28 bytes in place and 100 on the link fit only a head that says 128.
    CodUint64 total = (CodUint64)msg->offset + linkReader->remain;
    if (total != msg->head->size || total > capacity(msg)) {
        COD_RAISE(ERR_CMM_INVALID_MSG_SIZE, "invalid message size %u", sat32(total));
        return -1;
    }
    if (!isChain(msg)) {
        if (icsLinkRead(linkReader, msg->buf + msg->offset, linkReader->remain) != 0) {
            return -1;
        }
    } else {
        CodUint64 blockSize = msg->iovs[0].bufSize;
        while (msg->offset < total) {
            CodUint64 pos = msg->offset % blockSize;
            // Reads up to the end of the current block or of the message, whichever comes first.
            // With blocks of 100 and a message of 250, the reads from offset 28 on are 72, 100 and
            // 50 bytes.
            CodUint64 piece = blockSize - pos < total - msg->offset ? blockSize - pos : total - msg->offset;
            CodChar* at = static_cast<CodChar*>(msg->iovs[msg->offset / blockSize].buf) + pos;
            if (icsLinkRead(linkReader, at, (CodUint32)piece) != 0) {
                return -1;
            }
            msg->offset += (CodUint32)piece;
        }
    }
    // Puts the cursor back at the first body byte, for both layouts.
    msg->offset = kHead;
    return 0;
}

// ---- modifier ----

void icsMsgModifierInit(IcsMsgModifier* modifier, const IcsMsg* msg)
{
    modifier->msg = *msg;
    modifier->msg.offset = kHead;
}

CodResult icsMsgModify(IcsMsgModifier* modifier, const void* data, CodUint32 size)
{
    IcsMsg* msg = &modifier->msg;
    // The limit is the message's present size, so a modification can change bytes but cannot
    // lengthen the message.
    if ((CodUint64)msg->offset + size > readLimit(msg)) {
        return raiseOverflow("modify message", (CodUint64)msg->offset + size, readLimit(msg));
    }
    putBytes(msg, msg->offset, data, size);
    msg->offset += size;
    return 0;
}

CodResult icsMsgModifierSkip(IcsMsgModifier* modifier, CodUint32 size)
{
    IcsMsg* msg = &modifier->msg;
    if ((CodUint64)msg->offset + size > readLimit(msg)) {
        return raiseOverflow("skip message modify", (CodUint64)msg->offset + size, readLimit(msg));
    }
    // Moves past bytes that are to stay as they are.
    msg->offset += size;
    return 0;
}

// ---- typed values ----

CodResult icsMsgWriteInt8(IcsMsgBuilder* builder, CodInt8 value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteInt16(IcsMsgBuilder* builder, CodInt16 value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteInt32(IcsMsgBuilder* builder, CodInt32 value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteInt64(IcsMsgBuilder* builder, CodInt64 value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteUint8(IcsMsgBuilder* builder, CodUint8 value) { return icsMsgWriteValue(builder, value); }
// The argument is converted to the parameter's type before it is written, so a value that does not
// fit loses its upper bits without an error: 70000 passed here is written as 4464.
CodResult icsMsgWriteUint16(IcsMsgBuilder* builder, CodUint16 value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteUint32(IcsMsgBuilder* builder, CodUint32 value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteUint64(IcsMsgBuilder* builder, CodUint64 value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteFloat(IcsMsgBuilder* builder, float value) { return icsMsgWriteValue(builder, value); }
CodResult icsMsgWriteDouble(IcsMsgBuilder* builder, double value) { return icsMsgWriteValue(builder, value); }

// The pointer's type selects the template instance and nothing is converted, so read a field with
// the function that matches the one it was written with.
CodResult icsMsgReadInt8(IcsMsgReader* reader, CodInt8* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadInt16(IcsMsgReader* reader, CodInt16* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadInt32(IcsMsgReader* reader, CodInt32* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadInt64(IcsMsgReader* reader, CodInt64* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadUint8(IcsMsgReader* reader, CodUint8* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadUint16(IcsMsgReader* reader, CodUint16* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadUint32(IcsMsgReader* reader, CodUint32* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadUint64(IcsMsgReader* reader, CodUint64* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadFloat(IcsMsgReader* reader, float* value) { return icsMsgReadValue(reader, value); }
CodResult icsMsgReadDouble(IcsMsgReader* reader, double* value) { return icsMsgReadValue(reader, value); }
