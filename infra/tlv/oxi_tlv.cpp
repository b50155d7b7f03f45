/*
 * oxi_tlv.cpp
 *    The plain TLV instance, the black-hole writer and fixed-capacity string decoding.
 */
#include "tlv/oxi_tlv.h"

#include <cstring>

#include "error/oxi_error_base.h"

// The tables below are filled by position, so their entries must follow the slot order of the
// struct. This check stops the build when a slot is added or removed without revisiting them.
static_assert(sizeof(TlvWriter) == 15 * sizeof(CodPointer), "15 writer slots");
static_assert(sizeof(TlvReader) == 13 * sizeof(CodPointer), "13 reader slots");

namespace {

CodResult writeOutOfBoundary()
{
    COD_RAISE(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    return -1;
}

CodResult readOutOfBoundary()
{
    COD_RAISE(ERR_CMM_TLV_READ_OUT_OF_BOUNDARY, "read TLV data out of boundary");
    return -1;
}

// ---- plain writer ----

CodResult plainPut(CodPointer ctx, const void* data, CodUint64 size)
{
    auto* writer = static_cast<TlvPlainWriter*>(ctx);
    // Compares the size with the room left instead of advancing the pointer first, so a huge size
    // cannot push it past the buffer. With 3 bytes left a 4-byte value fails and nothing is
    // written. The cast relies on currentPos never exceeding bufEnd.
    if ((CodUint64)(writer->bufEnd - writer->currentPos) < size) {
        return writeOutOfBoundary();
    }
    // An empty value may come with a null data pointer, which memcpy does not allow even for zero
    // bytes.
    if (size > 0) {
        memcpy(writer->currentPos, data, size);
    }
    writer->currentPos += size;
    return 0;
}

template <typename T>
CodResult plainWrite(CodPointer ctx, T value)
{
    // Copies the value's bytes as they lie in memory, which also works when currentPos is not
    // aligned for T.
    return plainPut(ctx, &value, sizeof(value));
}

// The position is stored even when the skip fails. That does no harm: fewer than 4 bytes then
// remain after it, so plainWriteInt32At can never find 4 written bytes there and refuses it.
CodResult plainSkipInt32(CodPointer ctx, CodUint64* pos)
{
    auto* writer = static_cast<TlvPlainWriter*>(ctx);
    *pos = (CodUint64)(uintptr_t)writer->currentPos;
    if (writer->bufEnd - writer->currentPos < 4) {
        return writeOutOfBoundary();
    }
    writer->currentPos += 4;
    return 0;
}

CodResult plainWriteInt32At(CodPointer ctx, CodUint64 pos, CodInt32 value)
{
    auto* writer = static_cast<TlvPlainWriter*>(ctx);
    // A position from a failed skip (or another buffer) would write outside this one.
    uintptr_t at = (uintptr_t)pos;
    // The upper bound is tested before the subtraction, which would otherwise wrap. With buf at
    // 1000 and currentPos at 1010, position 1006 is accepted and 1007 refused.
    if (at < (uintptr_t)writer->buf || at > (uintptr_t)writer->currentPos ||
        (uintptr_t)writer->currentPos - at < sizeof(value)) {
        return writeOutOfBoundary();
    }
    // currentPos stays put, so filling in a length does not disturb the writes that follow.
    memcpy(reinterpret_cast<CodChar*>(at), &value, sizeof(value));
    return 0;
}

CodResult plainWriteUint16AndUint8(CodPointer ctx, CodUint16 value16, CodUint8 value8)
{
    // Packing both values first gives one bounds check for all 3 bytes, so the u16 is never
    // written without its u8.
    CodUint8 bytes[3];
    memcpy(bytes, &value16, 2);
    bytes[2] = value8;
    return plainPut(ctx, bytes, sizeof(bytes));
}

CodResult plainWriteBytes(CodPointer ctx, const void* data, CodUint16 length)
{
    return plainPut(ctx, data, length);
}

CodResult plainWriteLongBytes(CodPointer ctx, const void* data, CodInt32 length)
{
    // Converted to CodUint64, a negative length would become an enormous size, so it is refused
    // here under the same error.
    if (length < 0) {
        return writeOutOfBoundary();
    }
    return plainPut(ctx, data, (CodUint64)length);
}

const TlvWriter g_tlvPlainWriter = {
    plainSkipInt32,           plainWriteInt32At,     plainWriteUint16AndUint8, plainWrite<CodInt8>,
    plainWrite<CodInt16>,     plainWrite<CodInt32>,  plainWrite<CodInt64>,     plainWrite<CodUint8>,
    plainWrite<CodUint16>,    plainWrite<CodUint32>, plainWrite<CodUint64>,    plainWrite<float>,
    plainWrite<double>,       plainWriteBytes,       plainWriteLongBytes,
};

// ---- plain reader ----

CodResult plainGet(CodPointer ctx, void* data, CodUint64 size)
{
    auto* reader = static_cast<TlvPlainReader*>(ctx);
    // The check precedes the copy, so a failed read changes neither the output nor the position.
    if ((CodUint64)(reader->bufEnd - reader->currentPos) < size) {
        return readOutOfBoundary();
    }
    if (size > 0) {
        memcpy(data, reader->currentPos, size);
    }
    reader->currentPos += size;
    return 0;
}

template <typename T>
CodResult plainRead(CodPointer ctx, T* value)
{
    return plainGet(ctx, value, sizeof(*value));
}

CodResult plainReadUint16AndUint8(CodPointer ctx, CodUint16* value16, CodUint8* value8)
{
    // Reading into a local array keeps both outputs untouched when fewer than 3 bytes are left.
    CodUint8 bytes[3];
    if (plainGet(ctx, bytes, sizeof(bytes)) != 0) {
        return -1;
    }
    memcpy(value16, bytes, 2);
    *value8 = bytes[2];
    return 0;
}

CodResult plainReadBytes(CodPointer ctx, void* data, CodUint16 length)
{
    return plainGet(ctx, data, length);
}

CodResult plainReadLongBytes(CodPointer ctx, void* data, CodInt32 length)
{
    if (length < 0) {
        return readOutOfBoundary();
    }
    return plainGet(ctx, data, (CodUint64)length);
}

const TlvReader g_tlvPlainReader = {
    plainReadUint16AndUint8, plainRead<CodInt8>,   plainRead<CodInt16>,  plainRead<CodInt32>, plainRead<CodInt64>,
    plainRead<CodUint8>,     plainRead<CodUint16>, plainRead<CodUint32>, plainRead<CodUint64>, plainRead<float>,
    plainRead<double>,       plainReadBytes,       plainReadLongBytes,
};

// ---- black hole ----

CodResult holeSkipInt32(CodPointer, CodUint64*)
{
    // The caller's position is not set, so it needs an initial value if the caller reads it;
    // holeWriteInt32At ignores it.
    return 0;
}

CodResult holeWriteInt32At(CodPointer, CodUint64, CodInt32)
{
    return 0;
}

CodResult holeWriteUint16AndUint8(CodPointer, CodUint16, CodUint8)
{
    return 0;
}

template <typename T>
CodResult holeWrite(CodPointer, T)
{
    return 0;
}

CodResult holeWriteBytes(CodPointer, const void*, CodUint16)
{
    return 0;
}

CodResult holeWriteLongBytes(CodPointer, const void*, CodInt32)
{
    return 0;
}

// Has the same slot order as the plain table, so encoding code can run against it unchanged. No
// entry looks at its context, which may therefore be null.
const TlvWriter g_tlvBlackHoleWriter = {
    holeSkipInt32,        holeWriteInt32At,    holeWriteUint16AndUint8, holeWrite<CodInt8>,
    holeWrite<CodInt16>,  holeWrite<CodInt32>, holeWrite<CodInt64>,     holeWrite<CodUint8>,
    holeWrite<CodUint16>, holeWrite<CodUint32>, holeWrite<CodUint64>,   holeWrite<float>,
    holeWrite<double>,    holeWriteBytes,      holeWriteLongBytes,
};

CodResult invalidTlvData()
{
    COD_RAISE(ERR_CMM_TLV_INVALID_DATA, "invalid TLV data");
    return -1;
}

}  // namespace

const TlvWriter* tlvGetPlainWriter(void)
{
    return &g_tlvPlainWriter;
}

const TlvReader* tlvGetPlainReader(void)
{
    return &g_tlvPlainReader;
}

const TlvWriter* tlvGetBlackHoleWriter(void)
{
    return &g_tlvBlackHoleWriter;
}

// Checks the length against capacity before any text byte is copied: a capacity of 16 takes at
// most 15 characters and the NUL. For "ab" the length is 3, and remain drops by 2 and then 3, 5 in
// all.
CodResult tlvDecodeFixedString(TlvDecoder* decoder, CodChar* text, CodUint16 capacity)
{
    CodUint16 length = 0;
    if (decoder->reader->readUint16(decoder->readCtx, &length) != 0) {
        guardErrorCode();
        return -1;
    }
    decoder->remain -= 2;
    // An encoded text always carries its NUL, so an empty one has length 1; 0 has no last byte.
    if (length == 0 || length > capacity) {
        return invalidTlvData();
    }
    if (decoder->reader->readBytes(decoder->readCtx, text, length) != 0) {
        guardErrorCode();
        return -1;
    }
    // The bytes are already in text when this check fails, and remain has dropped only by the 2
    // length bytes, so neither is meaningful after -1.
    if (text[length - 1] != '\0') {
        return invalidTlvData();
    }
    decoder->remain -= length;
    return 0;
}
