/*
 * oxi_protocol.h
 *    Packets: the 8-byte head, the packet record, and the readers and writers every protocol
 *    body is built and parsed with, including the row-value encoding of column values.
 *
 * Writers return false and leave the packet untouched when a value does not fit, recording no
 * error, so that a caller can send what it has and go on in a new packet. Readers never look past
 * the received bytes (the smaller of the head's size and bufSize): a read that would fails with
 * 410 "protocol error, %s" and leaves offset where it was.
 *
 * Byte order: a packet with diffEndian talks to a peer of the other order. Plain integers are
 * reversed on the way in and out. Row-value integers and the u16 length of a long row value are
 * reversed on the way out only: the row readers hand values over as received and take that length
 * as stored. Floats and doubles travel as stored. The head's size is written in the peer's order
 * by csEndWrite and turned back to local order by the link right after it reads a head.
 */
#ifndef OXI_PROTOCOL_H
#define OXI_PROTOCOL_H

#include <string.h>

#include "oxi_types.h"
#include "error/oxi_error_base.h"

COD_EXTERN_C_BEGIN

#define CS_PACKET_HEAD_SIZE 8U

/* Row-value lead bytes: below 253 a short value of that many bytes. */
#define CS_ROW_MAX_SHORT_LEN 252U
#define CS_ROW_LONG 253U
#define CS_ROW_STREAM 254U
#define CS_ROW_NULL 255U
#define CS_ROW_MAX_LONG_LEN 65535U

/* Result byte of an acknowledgement. */
#define CS_RESULT_SUCCESS 0
#define CS_RESULT_WARNING 1
#define CS_RESULT_ERROR (-1)

/* The error record that opens a warning or error acknowledgement: line, column, code, msgLen. */
#define CS_ACK_ERROR_SIZE 16U

/* The head as it lies at the start of every packet; value clears all eight bytes at once. */
typedef struct StCsPacketHead {
    union {
        struct {
            CodUint32 size;         /* whole packet, head included */
            CodUint8 cmd;           /* command code */
            CodInt8 result;         /* 0 in requests; 0, 1 or -1 in acknowledgements */
            CodUint8 moreData : 1;  /* more packets of the same message follow */
            CodUint8 reserved : 7;  /* written 0 */
            CodUint8 cmdVer;        /* command version, 0 unless the command has versions */
        };
        CodUint64 value;
    };
} CsPacketHead;

/*
 * A packet buffer with its read or write position. head points at buf, which is 8-byte aligned
 * and at least 8 bytes long; bodies start at offset 8; the packet never grows beyond bufSize.
 */
typedef struct StCsPacket {
    CsPacketHead* head;
    CodChar* buf;
    CodUint32 bufSize;
    CodUint32 offset;
    CodBool diffEndian;
} CsPacket;

/* ---- exported row-value writers: true when appended, false (nothing written) when it does not fit ---- */

OXI_EXPORT CodBool oxiRowPutNull(CsPacket* packet);
OXI_EXPORT CodBool oxiRowPutInt8(CsPacket* packet, CodInt8 value);
OXI_EXPORT CodBool oxiRowPutInt16(CsPacket* packet, CodInt16 value);
OXI_EXPORT CodBool oxiRowPutInt32(CsPacket* packet, CodInt32 value);
OXI_EXPORT CodBool oxiRowPutInt64(CsPacket* packet, CodInt64 value);
OXI_EXPORT CodBool oxiRowPutFloat(CsPacket* packet, CodFloat value);
OXI_EXPORT CodBool oxiRowPutDouble(CsPacket* packet, CodDouble value);
/* Also false for more than 65535 bytes, which no row value can carry. */
OXI_EXPORT CodBool oxiRowPutBytes(CsPacket* packet, const CodBytes* bytes);

/* ---- byte order ---- */

static inline CodUint16 csReverseInt16(CodUint16 value)
{
    return __builtin_bswap16(value);
}
static inline CodUint32 csReverseInt32(CodUint32 value)
{
    return __builtin_bswap32(value);
}
static inline CodUint64 csReverseInt64(CodUint64 value)
{
    return __builtin_bswap64(value);
}

/* ---- set-up and framing ---- */

static inline void csInitPacket(CsPacket* packet, CodChar* buf, CodUint32 bufSize, CodBool diffEndian)
{
    packet->head = (CsPacketHead*)(void*)buf;
    packet->buf = buf;
    packet->bufSize = bufSize;
    packet->offset = CS_PACKET_HEAD_SIZE;
    packet->diffEndian = diffEndian;
    packet->head->cmdVer = 0;
}

static inline void csBeginWrite(CsPacket* packet)
{
    packet->head->value = 0;
    packet->offset = CS_PACKET_HEAD_SIZE;
}

/* Stores offset as the head's size, in the peer's order. */
static inline void csEndWrite(CsPacket* packet)
{
    packet->head->size = packet->diffEndian ? csReverseInt32(packet->offset) : packet->offset;
}

static inline void csBeginRead(CsPacket* packet)
{
    packet->offset = CS_PACKET_HEAD_SIZE;
}

/*
 * The head just received into packet->buf: its size turned to local order (and stored so) when
 * the peer's order differs, then *size set to it; 410 "protocol error, incorrect packet head size"
 * when it is below 8 (the body length would wrap) or beyond bufSize (it would overrun the buffer).
 */
static inline CodResult csTakePacketHead(CsPacket* packet, CodBool diffEndian, CodUint32* size)
{
    CodUint32 got = packet->head->size;
    if (diffEndian) {
        got = csReverseInt32(got);
        packet->head->size = got;
    }
    if (got < CS_PACKET_HEAD_SIZE || got > packet->bufSize) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "incorrect packet head size");
        return -1;
    }
    *size = got;
    return 0;
}

/* ---- plain writers ---- */

/* Whether size more bytes fit at offset. */
static inline CodBool csPacketFits(const CsPacket* packet, CodUint32 size)
{
    return packet->offset <= packet->bufSize && size <= packet->bufSize - packet->offset;
}

static inline void csPutRaw(CsPacket* packet, const void* data, CodUint32 size)
{
    if (size != 0) {
        memcpy(packet->buf + packet->offset, data, size);
    }
    packet->offset += size;
}

static inline CodBool csWriteData(CsPacket* packet, const void* data, CodUint32 size)
{
    if (!csPacketFits(packet, size)) {
        return COD_FALSE;
    }
    csPutRaw(packet, data, size);
    return COD_TRUE;
}

static inline CodBool csPutInt8(CsPacket* packet, CodInt8 value)
{
    return csWriteData(packet, &value, 1);
}
static inline CodBool csPutInt16(CsPacket* packet, CodInt16 value)
{
    CodUint16 v = packet->diffEndian ? csReverseInt16((CodUint16)value) : (CodUint16)value;
    return csWriteData(packet, &v, 2);
}
static inline CodBool csPutInt32(CsPacket* packet, CodInt32 value)
{
    CodUint32 v = packet->diffEndian ? csReverseInt32((CodUint32)value) : (CodUint32)value;
    return csWriteData(packet, &v, 4);
}
static inline CodBool csPutInt64(CsPacket* packet, CodInt64 value)
{
    CodUint64 v = packet->diffEndian ? csReverseInt64((CodUint64)value) : (CodUint64)value;
    return csWriteData(packet, &v, 8);
}

/* Reserves size bytes at offset for the caller to fill; 410 when they do not fit. */
static inline CodResult csAllocBuffer(CsPacket* packet, CodUint32 size, CodChar** buf)
{
    if (!csPacketFits(packet, size)) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "writing bytes exceed the limit of packet size");
        return -1;
    }
    *buf = packet->buf + packet->offset;
    packet->offset += size;
    return 0;
}

/* Moves offset on by size bytes already written in place; 410 past bufSize, offset unchanged. */
static inline CodResult csConsumeBuffer(CsPacket* packet, CodUint32 size)
{
    if (!csPacketFits(packet, size)) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "writing bytes exceed the limit of packet size");
        return -1;
    }
    packet->offset += size;
    return 0;
}

/* ---- row-value writers ---- */

static inline CodBool csRowPutNull(CsPacket* packet)
{
    CodUint8 lead = CS_ROW_NULL;
    return csWriteData(packet, &lead, 1);
}

/* A short value of size bytes whose data is already in the local form the row value carries. */
/* Copies n bytes (at most 255) in word moves, the last ones overlapping, never past n: a memcpy
 * the compiler knows to be short becomes "rep movs", whose start-up costs more than the copy. */
static inline void csCopyShort(CodUint8* dst, const CodUint8* src, CodUint32 n)
{
    if (n >= 16) {
        for (CodUint32 i = 0; i + 16 < n; i += 16) {
            memcpy(dst + i, src + i, 16);
        }
        memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        memcpy(dst, src, 8);
        memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        memcpy(dst, src, 4);
        memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n != 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

static inline CodBool csRowPutFixed(CsPacket* packet, const void* data, CodUint8 size)
{
    if (!csPacketFits(packet, 1U + size)) {
        return COD_FALSE;
    }
    CodUint8* at = (CodUint8*)packet->buf + packet->offset;
    at[0] = size;
    csCopyShort(at + 1, (const CodUint8*)data, size);
    packet->offset += 1U + size;
    return COD_TRUE;
}

static inline CodBool csRowPutInt8(CsPacket* packet, CodInt8 value)
{
    return csRowPutFixed(packet, &value, 1);
}
static inline CodBool csRowPutInt16(CsPacket* packet, CodInt16 value)
{
    CodUint16 v = packet->diffEndian ? csReverseInt16((CodUint16)value) : (CodUint16)value;
    return csRowPutFixed(packet, &v, 2);
}
static inline CodBool csRowPutInt32(CsPacket* packet, CodInt32 value)
{
    CodUint32 v = packet->diffEndian ? csReverseInt32((CodUint32)value) : (CodUint32)value;
    return csRowPutFixed(packet, &v, 4);
}
static inline CodBool csRowPutInt64(CsPacket* packet, CodInt64 value)
{
    CodUint64 v = packet->diffEndian ? csReverseInt64((CodUint64)value) : (CodUint64)value;
    return csRowPutFixed(packet, &v, 8);
}
/* Floats and doubles travel as stored, whatever the peer's order. */
static inline CodBool csRowPutFloat(CsPacket* packet, CodFloat value)
{
    return csRowPutFixed(packet, &value, 4);
}
static inline CodBool csRowPutDouble(CsPacket* packet, CodDouble value)
{
    return csRowPutFixed(packet, &value, 8);
}
static inline CodBool csRowPutTimestamp(CsPacket* packet, CodDate value)
{
    return csRowPutInt64(packet, value);
}
/* Microseconds, then the zone's offset in minutes, each in the peer's order. */
static inline CodBool csRowPutTimestampTz(CsPacket* packet, CodDate value, CodInt16 tzOffset)
{
    CodUint8 data[10];
    CodUint64 v = packet->diffEndian ? csReverseInt64((CodUint64)value) : (CodUint64)value;
    CodUint16 tz = packet->diffEndian ? csReverseInt16((CodUint16)tzOffset) : (CodUint16)tzOffset;
    memcpy(data, &v, 8);
    memcpy(data + 8, &tz, 2);
    return csRowPutFixed(packet, data, 10);
}

/* The short form up to 252 bytes, else 253, a u16 length and the data; false above 65535. */
static inline CodBool csRowPutData(CsPacket* packet, const void* data, CodUint32 size)
{
    if (size <= CS_ROW_MAX_SHORT_LEN) {
        return csRowPutFixed(packet, data, (CodUint8)size);
    }
    if (size > CS_ROW_MAX_LONG_LEN || !csPacketFits(packet, size + 3U)) {
        return COD_FALSE;
    }
    CodUint8 lead = CS_ROW_LONG;
    CodUint16 len = packet->diffEndian ? csReverseInt16((CodUint16)size) : (CodUint16)size;
    csPutRaw(packet, &lead, 1);
    csPutRaw(packet, &len, 2);
    csPutRaw(packet, data, size);
    return COD_TRUE;
}
static inline CodBool csRowPutBytes(CsPacket* packet, const CodBytes* bytes)
{
    return csRowPutData(packet, bytes->data, bytes->size);
}
static inline CodBool csRowPutText(CsPacket* packet, const CodText* text)
{
    return csRowPutData(packet, text->str, text->len);
}

/* Writes the length byte of a short value of size bytes and hands back where its data goes. */
static inline CodBool csRowPrepareBuf(CsPacket* packet, CodUint32 size, CodChar** buf)
{
    if (size > CS_ROW_MAX_SHORT_LEN || !csPacketFits(packet, size + 1U)) {
        return COD_FALSE;
    }
    CodUint8 lead = (CodUint8)size;
    csPutRaw(packet, &lead, 1);
    *buf = packet->buf + packet->offset;
    packet->offset += size;
    return COD_TRUE;
}

/*
 * Writes as much of bytes as fits as one row value (at least one byte, at most 65535) and moves
 * bytes past what was written; false when fewer than 4 bytes of room are left.
 */
static inline CodBool csRowPutBytesWithTrunc(CsPacket* packet, CodBytes* bytes)
{
    if (!csPacketFits(packet, 4)) {
        return COD_FALSE;
    }
    CodUint32 n = packet->bufSize - packet->offset - 3U;
    if (n > bytes->size) {
        n = bytes->size;
    }
    if (n > CS_ROW_MAX_LONG_LEN) {
        n = CS_ROW_MAX_LONG_LEN;
    }
    (void)csRowPutData(packet, bytes->data, n);
    bytes->data += n;
    bytes->size -= n;
    return COD_TRUE;
}

/* ---- readers ---- */

/* The end of the received bytes: the head's size, never beyond the buffer. */
static inline CodUint32 csPacketEnd(const CsPacket* packet)
{
    CodUint32 size = packet->head->size;
    return size < packet->bufSize ? size : packet->bufSize;
}

/* Whether size more received bytes lie at offset. */
static inline CodBool csPacketHolds(const CsPacket* packet, CodUint32 size)
{
    CodUint32 end = csPacketEnd(packet);
    return packet->offset <= end && size <= end - packet->offset;
}

static inline CodResult csReadPastEnd(void)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "reading bytes exceed the packet actual size");
    return -1;
}

/* A pointer to the next size bytes, then past them. */
static inline CodResult csReadData(CsPacket* packet, CodUint32 size, CodChar** data)
{
    if (!csPacketHolds(packet, size)) {
        return csReadPastEnd();
    }
    *data = packet->buf + packet->offset;
    packet->offset += size;
    return 0;
}

static inline CodResult csReadRaw(CsPacket* packet, void* value, CodUint32 size)
{
    if (!csPacketHolds(packet, size)) {
        return csReadPastEnd();
    }
    memcpy(value, packet->buf + packet->offset, size);
    packet->offset += size;
    return 0;
}

static inline CodResult csReadInt8(CsPacket* packet, CodInt8* value)
{
    return csReadRaw(packet, value, 1);
}
static inline CodResult csReadUint8(CsPacket* packet, CodUint8* value)
{
    return csReadRaw(packet, value, 1);
}
static inline CodResult csReadUint16(CsPacket* packet, CodUint16* value)
{
    if (csReadRaw(packet, value, 2) != 0) {
        return -1;
    }
    if (packet->diffEndian) {
        *value = csReverseInt16(*value);
    }
    return 0;
}
static inline CodResult csReadUint32(CsPacket* packet, CodUint32* value)
{
    if (csReadRaw(packet, value, 4) != 0) {
        return -1;
    }
    if (packet->diffEndian) {
        *value = csReverseInt32(*value);
    }
    return 0;
}
static inline CodResult csReadUint64(CsPacket* packet, CodUint64* value)
{
    if (csReadRaw(packet, value, 8) != 0) {
        return -1;
    }
    if (packet->diffEndian) {
        *value = csReverseInt64(*value);
    }
    return 0;
}
static inline CodResult csReadInt16(CsPacket* packet, CodInt16* value)
{
    return csReadUint16(packet, (CodUint16*)value);
}
static inline CodResult csReadInt32(CsPacket* packet, CodInt32* value)
{
    return csReadUint32(packet, (CodUint32*)value);
}
static inline CodResult csReadInt64(CsPacket* packet, CodInt64* value)
{
    return csReadUint64(packet, (CodUint64*)value);
}

/* Succeeds only when every byte of the packet has been read. */
static inline CodResult csReadEOF(const CsPacket* packet)
{
    if (packet->offset != packet->head->size) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "packet EOF expected but missing");
        return -1;
    }
    return 0;
}

/*
 * Reads one row value. NULL sets isNull; a stream marker gives an empty value and sets isStream
 * (when asked for). False when no value could be read: at the end of the packet with no error
 * recorded, or, with 410 recorded and offset unchanged, when the value runs past the end.
 */
static inline CodBool csRowGetDataWithStream(CsPacket* packet, CodBytes* bytes, CodBool* isNull, CodBool* isStream)
{
    CodUint32 end = csPacketEnd(packet);
    CodUint32 at = packet->offset;
    if (at >= end) {
        return COD_FALSE;
    }
    CodUint8 lead = (CodUint8)packet->buf[at];
    CodUint32 skip = 1;
    CodUint32 size = 0;
    *isNull = COD_FALSE;
    if (isStream != NULL) {
        *isStream = COD_FALSE;
    }
    if (lead == CS_ROW_NULL) {
        *isNull = COD_TRUE;
    } else if (lead == CS_ROW_STREAM) {
        if (isStream != NULL) {
            *isStream = COD_TRUE;
        }
    } else if (lead == CS_ROW_LONG) {
        CodUint16 len;
        if (end - at < 3U) {
            (void)csReadPastEnd();
            return COD_FALSE;
        }
        memcpy(&len, packet->buf + at + 1, 2);
        skip = 3;
        size = len;
    } else {
        size = lead;
    }
    if (size > end - at - skip) {
        (void)csReadPastEnd();
        return COD_FALSE;
    }
    bytes->data = *isNull ? NULL : (CodUint8*)packet->buf + at + skip;
    bytes->size = size;
    bytes->reserved = 0;
    packet->offset = at + skip + size;
    return COD_TRUE;
}

static inline CodBool csRowGetData(CsPacket* packet, CodBytes* bytes, CodBool* isNull)
{
    return csRowGetDataWithStream(packet, bytes, isNull, NULL);
}

/*
 * Sets offset at the body of an acknowledgement: 8, or past the error record of a warning
 * acknowledgement; 410 when that record runs past the packet, offset unchanged.
 */
static inline CodResult csSkipInfo(CsPacket* packet)
{
    CodUint32 end = csPacketEnd(packet);
    CodUint32 msgLen;
    if (packet->head->result != CS_RESULT_WARNING) {
        packet->offset = CS_PACKET_HEAD_SIZE;
        return 0;
    }
    if (end < CS_PACKET_HEAD_SIZE + CS_ACK_ERROR_SIZE) {
        return csReadPastEnd();
    }
    memcpy(&msgLen, packet->buf + CS_PACKET_HEAD_SIZE + 12, 4);
    if (packet->diffEndian) {
        msgLen = csReverseInt32(msgLen);
    }
    if (msgLen > end - CS_PACKET_HEAD_SIZE - CS_ACK_ERROR_SIZE) {
        return csReadPastEnd();
    }
    packet->offset = CS_PACKET_HEAD_SIZE + CS_ACK_ERROR_SIZE + msgLen;
    return 0;
}

COD_EXTERN_C_END

#endif /* OXI_PROTOCOL_H */
