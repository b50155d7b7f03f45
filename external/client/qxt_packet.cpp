/*
 * qxt_packet.cpp
 *    Putting and getting the values of module requests and replies. Writers stay inside the
 *    buffer; readers stay inside the bytes received (the head's size), which come from the
 *    module and may say anything.
 */
#include <string.h>

#include "error/oxi_error_base.h"
#include "qxt_conn_internal.h"

// Appends values to a request and takes them from a reply, moving the packet's offset past each
// one. Fixed-width integers are copied in the byte order the caller gives, while length prefixes
// and the head's size are converted for the peer here. A value that does not fit raises the
// protocol error and leaves the offset where it was. A request is opened by qxtBeginRequest,
// filled by puts and closed by qxtEndRequest. Texts and bytes read back are views into the packet
// and last only as long as its buffer is unchanged.
static CodResult qxtWriteOverflow(void)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "writing bytes exceed the limit of packet size");
    return -1;
}

static CodResult qxtReadOverflow(void)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "reading bytes exceed the packet actual size");
    return -1;
}

static inline CodBool qxtRoomFor(const CsPacket* packet, CodUint64 size)
{
    // The 64-bit sum keeps a huge size from wrapping: offset 100 plus 0xFFFFFFFF would become 99
    // in 32 bits and pass.
    return (CodUint64)packet->offset + size <= packet->bufSize;
}

/* Bytes received: the head's size, never more than the buffer. */
static inline CodBool qxtHolds(const CsPacket* packet, CodUint64 size)
{
    CodUint64 total = packet->head->size < packet->bufSize ? packet->head->size : packet->bufSize;
    return (CodUint64)packet->offset + size <= total;
}

void qxtBeginRequest(CsPacket* packet)
{
    packet->head->value = 0;
    // Values start behind the head; its size and command are filled in by qxtEndRequest.
    packet->offset = CS_PACKET_HEAD_SIZE;
}

void qxtEndRequest(CsPacket* packet, CodUint8 cmd)
{
    // The offset has counted the head as well, so a request without values has size
    // CS_PACKET_HEAD_SIZE.
    packet->head->size = packet->diffEndian ? csReverseInt32(packet->offset) : packet->offset;
    packet->head->cmd = cmd;
    packet->head->cmdVer = 0;
}

CodResult qxtPutData(CsPacket* packet, const void* data, CodUint32 size)
{
    if (!qxtRoomFor(packet, size)) {
        return qxtWriteOverflow();
    }
    // An empty value may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size > 0) {
        memcpy(packet->buf + packet->offset, data, size);
    }
    packet->offset += size;
    return 0;
}

CodResult qxtPutInt8(CsPacket* packet, CodInt8 value)
{
    return qxtPutData(packet, &value, 1);
}

CodResult qxtPutBool(CsPacket* packet, CodBool value)
{
    CodUint8 b = value ? 1 : 0;
    return qxtPutData(packet, &b, 1);
}

CodResult qxtPutInt16(CsPacket* packet, CodInt16 value)
{
    return qxtPutData(packet, &value, 2);
}

CodResult qxtPutInt32(CsPacket* packet, CodInt32 value)
{
    return qxtPutData(packet, &value, 4);
}

CodResult qxtPutInt64(CsPacket* packet, CodInt64 value)
{
    return qxtPutData(packet, &value, 8);
}

/* A length prefix and the bytes, all or nothing. */
static CodResult qxtPutSized(CsPacket* packet, CodUint32 prefix, const void* data, CodUint32 size, CodBool nul)
{
    // Room for prefix, bytes and NUL is checked in one go, so the puts below cannot fail and their
    // results are dropped.
    if (!qxtRoomFor(packet, 4ull + size + (nul ? 1 : 0))) {
        return qxtWriteOverflow();
    }
    CodUint32 wire = packet->diffEndian ? csReverseInt32(prefix) : prefix;
    (void)qxtPutData(packet, &wire, 4);
    (void)qxtPutData(packet, data, size);
    if (nul) {
        packet->buf[packet->offset++] = '\0';
    }
    return 0;
}

CodResult qxtPutText(CsPacket* packet, const CodText* text)
{
    return qxtPutSized(packet, text->len, text->str, text->len, COD_FALSE);
}

CodResult qxtPutText2(CsPacket* packet, const CodText* text)
{
    // One more for the NUL would wrap this length to a prefix of 0.
    if (text->len == 0xFFFFFFFFu) {
        return qxtWriteOverflow();
    }
    // The text abc goes out as prefix 4, three letters and a NUL, 8 bytes in all.
    return qxtPutSized(packet, text->len + 1, text->str, text->len, COD_TRUE);
}

CodResult qxtPutBytes(CsPacket* packet, const CodBytes* bytes)
{
    return qxtPutSized(packet, bytes->size, bytes->data, bytes->size, COD_FALSE);
}

CodResult qxtGetData(CsPacket* packet, void* data, CodUint32 size)
{
    if (!qxtHolds(packet, size)) {
        return qxtReadOverflow();
    }
    if (size > 0) {
        memcpy(data, packet->buf + packet->offset, size);
    }
    packet->offset += size;
    return 0;
}

CodResult qxtGetInt8(CsPacket* packet, CodInt8* value)
{
    return qxtGetData(packet, value, 1);
}

CodResult qxtGetBool(CsPacket* packet, CodBool* value)
{
    CodUint8 b;
    if (qxtGetData(packet, &b, 1) != 0) {
        return -1;
    }
    *value = b != 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult qxtGetInt16(CsPacket* packet, CodInt16* value)
{
    return qxtGetData(packet, value, 2);
}

CodResult qxtGetInt32(CsPacket* packet, CodInt32* value)
{
    return qxtGetData(packet, value, 4);
}

CodResult qxtGetInt64(CsPacket* packet, CodInt64* value)
{
    return qxtGetData(packet, value, 8);
}

CodResult qxtGetKey(CsPacket* packet, QxtKey* key)
{
    // The eight bytes are taken as received; a caller that needs host order swaps them itself, as
    // qxtDecodeKeyReply does.
    return qxtGetData(packet, &key->value, 8);
}

/* The length prefix and a view of the bytes; offset untouched on failure. */
static CodResult qxtGetSized(CsPacket* packet, CodUint32* size, CodChar** data)
{
    CodUint32 saved = packet->offset;
    CodUint32 len;
    if (qxtGetData(packet, &len, 4) != 0) {
        return -1;
    }
    if (packet->diffEndian) {
        len = csReverseInt32(len);
    }
    // The prefix is already consumed, so this covers the bytes alone; on failure the offset goes
    // back to before the prefix.
    if (!qxtHolds(packet, len)) {
        packet->offset = saved;
        return qxtReadOverflow();
    }
    *data = packet->buf + packet->offset;
    *size = len;
    packet->offset += len;
    return 0;
}

CodResult qxtGetText(CsPacket* packet, CodText* text)
{
    CodChar* data;
    CodUint32 len;
    if (qxtGetSized(packet, &len, &data) != 0) {
        return -1;
    }
    text->str = data;
    text->len = len;
    return 0;
}

CodResult qxtGetBytes(CsPacket* packet, CodBytes* bytes)
{
    CodChar* data;
    CodUint32 len;
    if (qxtGetSized(packet, &len, &data) != 0) {
        return -1;
    }
    bytes->data = (CodUint8*)data;
    bytes->size = len;
    return 0;
}

CodResult qxtGetText2(CsPacket* packet, CodText* text)
{
    CodUint32 saved = packet->offset;
    CodChar* data;
    CodUint32 len;
    if (qxtGetSized(packet, &len, &data) != 0) {
        return -1;
    }
    /* The length counts the NUL: without it the text would run on past its bytes. */
    if (len == 0 || data[len - 1] != '\0') {
        packet->offset = saved;
        return qxtReadOverflow();
    }
    text->str = data;
    // Prefix 4 over a, b, c and NUL gives length 3; an empty text arrives as prefix 1.
    text->len = len - 1;
    return 0;
}
