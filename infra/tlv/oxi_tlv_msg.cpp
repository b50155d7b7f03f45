/*
 * oxi_tlv_msg.cpp
 *    The TLV instance over inter-node messages: writes through a builder, reads through a reader.
 */
#include <cstring>

#include "error/oxi_error_base.h"
#include "ics/ics_msg_internal.h"
#include "tlv/oxi_tlv.h"

namespace {

// The cast is unchecked: a caller going through the writer table must pass an IcsMsgBuilder as
// ctx, and one going through the reader table an IcsMsgReader.
IcsMsgBuilder* builderOf(CodPointer ctx)
{
    return static_cast<IcsMsgBuilder*>(ctx);
}

IcsMsgReader* readerOf(CodPointer ctx)
{
    return static_cast<IcsMsgReader*>(ctx);
}

// Fills the single-value slots of the writer table; the type argument alone decides how many bytes
// go into the message.
template <typename T>
CodResult msgWrite(CodPointer ctx, T value)
{
    return icsMsgWriteValue(builderOf(ctx), value);
}

// Leaves a 4-byte gap for a value known only later, which msgWriteInt32At fills. With the offset
// at 20, pos becomes 20 and the next write starts at 24. The reserve comes first, so a refusal
// returns before pos is set or the offset moved.
CodResult msgSkipInt32(CodPointer ctx, CodUint64* pos)
{
    IcsMsgBuilder* builder = builderOf(ctx);
    if (builder->writer->reserve(&builder->buffer, 4) != 0) {
        return -1;
    }
    *pos = builder->msg->offset;
    builder->msg->offset += 4;
    return 0;
}

CodResult msgWriteInt32At(CodPointer ctx, CodUint64 pos, CodInt32 value)
{
    IcsMsgBuilder* builder = builderOf(ctx);
    // replaceData checks the end against the offset; a position past 32 bits cannot be a message's.
    if (pos > 0xFFFFFFFFu) {
        // A plain cast would wrap, turning 0x100000004 into position 4 and overwriting earlier
        // bytes; the clamp keeps the position too large.
        pos = 0xFFFFFFFFu;
    }
    return builder->writer->replaceData(&builder->buffer, (CodUint32)pos, &value, sizeof(value));
}

CodResult msgWriteUint16AndUint8(CodPointer ctx, CodUint16 value16, CodUint8 value8)
{
    if (msgWrite(ctx, value16) != 0) {
        return -1;
    }
    return msgWrite(ctx, value8);
}

CodResult msgWriteBytes(CodPointer ctx, const void* data, CodUint16 length)
{
    return icsMsgWriteRaw(builderOf(ctx), data, length);
}

// A negative length asks for about 4 GiB, which no message holds: the builder refuses it.
CodResult msgWriteLongBytes(CodPointer ctx, const void* data, CodInt32 length)
{
    return icsMsgWriteRaw(builderOf(ctx), data, (CodUint32)length);
}

// The entries are positional, so their order must follow the fields of TlvWriter.
const TlvWriter g_icsTlvWriter = {
    msgSkipInt32,        msgWriteInt32At,    msgWriteUint16AndUint8, msgWrite<CodInt8>,
    msgWrite<CodInt16>,  msgWrite<CodInt32>, msgWrite<CodInt64>,     msgWrite<CodUint8>,
    msgWrite<CodUint16>, msgWrite<CodUint32>, msgWrite<CodUint64>,   msgWrite<float>,
    msgWrite<double>,    msgWriteBytes,      msgWriteLongBytes,
};

template <typename T>
CodResult msgRead(CodPointer ctx, T* value)
{
    return icsMsgReadValue(readerOf(ctx), value);
}

// Takes the pair in the order msgWriteUint16AndUint8 wrote it; after a failure value16 may already
// be set.
CodResult msgReadUint16AndUint8(CodPointer ctx, CodUint16* value16, CodUint8* value8)
{
    if (msgRead(ctx, value16) != 0) {
        return -1;
    }
    return msgRead(ctx, value8);
}

CodResult msgReadBytes(CodPointer ctx, void* data, CodUint16 length)
{
    IcsMsgReader* reader = readerOf(ctx);
    return reader->readData(reader, data, length);
}

CodResult msgReadLongBytes(CodPointer ctx, void* data, CodInt32 length)
{
    IcsMsgReader* reader = readerOf(ctx);
    return reader->readData(reader, data, (CodUint32)length);
}

const TlvReader g_icsTlvReader = {
    msgReadUint16AndUint8, msgRead<CodInt8>,   msgRead<CodInt16>,  msgRead<CodInt32>, msgRead<CodInt64>,
    msgRead<CodUint8>,     msgRead<CodUint16>, msgRead<CodUint32>, msgRead<CodUint64>, msgRead<float>,
    msgRead<double>,       msgReadBytes,       msgReadLongBytes,
};

}  // namespace

// The table is constant and holds no message state, which travels in ctx, so one pointer serves
// any number of messages and is not freed.
const TlvWriter* icsMsgGetTlvWriter(void)
{
    return &g_icsTlvWriter;
}

const TlvReader* icsMsgGetTlvReader(void)
{
    return &g_icsTlvReader;
}
