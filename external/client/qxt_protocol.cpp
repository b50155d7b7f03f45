/*
 * qxt_protocol.cpp
 *    Encoding the module requests and decoding its replies. Replies come from another process:
 *    every count, length and offset in them is checked against the bytes received before use.
 */
#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qxt_protocol_internal.h"

// Encodes link and procedure requests field by field and decodes the module's replies, using the
// packet put and get functions. A request encoder begins the packet, puts the fields in wire order
// and ends it only when all of them fitted. A reply decoder sets the offset behind the head and
// reads forward, so calls must follow the order of the reply. Getters for single values and column
// groups put the offset back on failure, while whole-reply decoders may stop midway. Decoded names
// and values point into the packet and must be used before it is filled again.
static_assert(sizeof(QlkStmtReqHead) == 48, "statement request head");
static_assert(sizeof(QlkStmtAckHead) == 32, "statement reply head");
// Column attributes travel as an array of this structure, so its size is the stride: three columns
// take 24 bytes.
static_assert(sizeof(QlkColumnAttr) == 8, "column attribute");

// A link value opens with a lead byte: 0 to 252 is the length itself, 253 and 254 announce a
// 16-bit length, and 255 is NULL. qlkPutValue writes 253 for long values; qlkGetValue takes both.
#define QLK_VALUE_LONG 253U
#define QLK_VALUE_STREAM 254U
#define QLK_VALUE_NULL 255U
#define QLK_VALUE_MAX_SHORT 252U
#define QLK_ACK_MIN_SIZE (CS_PACKET_HEAD_SIZE + sizeof(QlkStmtAckHead))

static CodResult qxtBadReply(const CodChar* what)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", what);
    return -1;
}

static CodResult qxtReadPastEnd(void)
{
    return qxtBadReply("reading bytes exceed the packet actual size");
}

static inline CodUint16 qxtPeer16(const CsPacket* packet, CodUint16 v)
{
    // Swapping is its own inverse, so the same helper serves values going out and coming in:
    // 0x0102 becomes 0x0201 and back.
    return packet->diffEndian ? csReverseInt16(v) : v;
}

static inline CodUint32 qxtPeer32(const CsPacket* packet, CodUint32 v)
{
    return packet->diffEndian ? csReverseInt32(v) : v;
}

/* ---- requests ---- */

void qxtEncodeEmpty(CsPacket* packet, CodUint8 cmd)
{
    qxtBeginRequest(packet);
    qxtEndRequest(packet, cmd);
}

CodResult qlkPutStmtReqHead(CsPacket* packet, const QlkStmtReqHead* head)
{
    // The head is copied as it lies in memory, so the caller must have filled in every field, in
    // the order the module expects.
    return qxtPutData(packet, head, sizeof(*head));
}

static CodResult qlkGroupAlloc(const MemAllocator* mem, CodUint32 size, CodPointer* out)
{
    // An empty block is asked for as one byte, so the result does not depend on how the allocator
    // treats size 0.
    if (mem->alloc(mem->owner, size == 0 ? 1 : size, out) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Splits the columns into groups with four parallel blocks each. The groups copy the attributes
// and names, so the source columns may go away afterwards. On failure the output pointer is not
// set, and blocks already taken stay with the allocator's owner.
CodResult qlkGroupColumns(const MemAllocator* mem, const QlkColumn* columns, CodUint32 count,
                          QlkColumnGroup** groups)
{
    CodUint32 groupCount = QLK_COLUMN_GROUPS(count);
    CodPointer p;
    if (qlkGroupAlloc(mem, groupCount * (CodUint32)sizeof(QlkColumnGroup), &p) != 0) {
        return -1;
    }
    QlkColumnGroup* all = static_cast<QlkColumnGroup*>(p);
    for (CodUint32 g = 0; g < groupCount; g++) {
        const QlkColumn* cols = columns + g * QLK_COLUMN_GROUP_SIZE;
        // The columns left from this group on, then capped: with 5 more columns than one group
        // holds, the first group is full and the second gets 5.
        CodUint32 n = count - g * QLK_COLUMN_GROUP_SIZE;
        n = n < QLK_COLUMN_GROUP_SIZE ? n : QLK_COLUMN_GROUP_SIZE;
        CodUint32 namesLen = 0;
        for (CodUint32 i = 0; i < n; i++) {
            // Lengths are stored in one byte, so a name of 256 bytes would be recorded as length
            // 0.
            if (cols[i].name.len > 255) {
                return qxtBadReply("writing bytes exceed the limit of packet size");
            }
            namesLen += cols[i].name.len;
        }
        QlkColumnGroup* group = &all[g];
        CodPointer attrs;
        CodPointer offsets;
        CodPointer lens;
        CodPointer names;
        if (qlkGroupAlloc(mem, n * (CodUint32)sizeof(QlkColumnAttr), &attrs) != 0 ||
            qlkGroupAlloc(mem, n * 2U, &offsets) != 0 || qlkGroupAlloc(mem, n, &lens) != 0 ||
            qlkGroupAlloc(mem, namesLen, &names) != 0) {
            return -1;
        }
        group->attrs = static_cast<QlkColumnAttr*>(attrs);
        group->nameOffsets = static_cast<CodUint16*>(offsets);
        group->nameLens = static_cast<CodUint8*>(lens);
        group->names = CodText{static_cast<CodChar*>(names), namesLen, 0};
        group->count = (CodUint16)n;
        // Names are joined without separators: id and name become idname, with lengths 2 and 4 and
        // offsets 0 and 2.
        CodUint32 at = 0;
        for (CodUint32 i = 0; i < n; i++) {
            group->attrs[i] = cols[i].attr;
            // Names of at most 255 bytes put the 258th column at offset 65535 at worst, so a
            // larger group size would overflow these 16 bits.
            group->nameOffsets[i] = (CodUint16)at;
            group->nameLens[i] = (CodUint8)cols[i].name.len;
            if (cols[i].name.len > 0) {
                memcpy(group->names.str + at, cols[i].name.str, cols[i].name.len);
            }
            at += cols[i].name.len;
        }
    }
    *groups = all;
    return 0;
}

CodResult qlkPutColumnGroups(CsPacket* packet, const QlkColumnGroup* groups, CodUint32 groupCount)
{
    for (CodUint32 g = 0; g < groupCount; g++) {
        const QlkColumnGroup* group = &groups[g];
        CodUint32 n = group->count;
        // qlkGetColumnGroup reads this same order: count, attributes, lengths, offsets, names.
        // Lengths go before offsets, unlike the allocation order above. Only the length prefix of
        // the names is converted for the peer.
        if (qxtPutInt16(packet, (CodInt16)n) != 0 || qxtPutData(packet, group->attrs, n * sizeof(QlkColumnAttr)) != 0 ||
            qxtPutData(packet, group->nameLens, n) != 0 || qxtPutData(packet, group->nameOffsets, n * 2U) != 0 ||
            qxtPutText(packet, &group->names) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult qlkPutValue(CsPacket* packet, const CodUint8* data, CodUint32 size)
{
    if (size > 0xFFFF) {
        return qxtBadReply("writing bytes exceed the limit of packet size");
    }
    // 252 bytes take 253 on the wire, while 253 bytes take 256 because of the two length bytes.
    CodUint32 need = size <= QLK_VALUE_MAX_SHORT ? 1 + size : 3 + size;
    // Checking the whole value first means nothing is written when it does not fit, and the puts
    // below cannot fail.
    if ((CodUint64)packet->offset + need > packet->bufSize) {
        return qxtBadReply("writing bytes exceed the limit of packet size");
    }
    if (size <= QLK_VALUE_MAX_SHORT) {
        (void)qxtPutInt8(packet, (CodInt8)size);
    } else {
        CodUint16 len = qxtPeer16(packet, (CodUint16)size);
        (void)qxtPutInt8(packet, (CodInt8)QLK_VALUE_LONG);
        (void)qxtPutData(packet, &len, 2);
    }
    return qxtPutData(packet, data, size);
}

CodResult qlkPutNullValue(CsPacket* packet)
{
    // The lead byte stands alone, which keeps NULL distinct from an empty value, whose lead byte
    // is 0.
    return qxtPutInt8(packet, (CodInt8)QLK_VALUE_NULL);
}

CodResult qxtPutTypedValue(CsPacket* packet, const QxtTypedValue* value)
{
    // NULL sends just the type and the marker, 3 bytes, and the data pointer is not read.
    CodUint32 size = value->length == QXT_TYPED_NULL ? 0 : value->length;
    if ((CodUint64)packet->offset + 3 + size > packet->bufSize) {
        return qxtBadReply("writing bytes exceed the limit of packet size");
    }
    (void)qxtPutInt8(packet, (CodInt8)value->type);
    (void)qxtPutInt16(packet, (CodInt16)value->length);
    return qxtPutData(packet, value->data, size);
}

CodResult qxtEncodeGetKey(CsPacket* packet, CodUint32 uid, const CodText* linkName, const CodText* user,
                          const CodBytes* password, const CodText* authUser, const CodBytes* authPassword,
                          const CodText* connectString)
{
    qxtBeginRequest(packet);
    // Names travel as texts with a NUL, the two passwords as counted bytes without one, so a zero
    // byte inside a password is kept.
    if (qxtPutInt32(packet, (CodInt32)uid) != 0 || qxtPutText2(packet, linkName) != 0 ||
        qxtPutText2(packet, user) != 0 || qxtPutBytes(packet, password) != 0 || qxtPutText2(packet, authUser) != 0 ||
        qxtPutBytes(packet, authPassword) != 0 || qxtPutText2(packet, connectString) != 0) {
        return -1;
    }
    qxtEndRequest(packet, DBLINK_CMD_GET_KEY);
    return 0;
}

CodResult qxtEncodeXactEnd(CsPacket* packet, CodUint8 cmd, CodUint32 xid, CodBool isLogOut)
{
    qxtBeginRequest(packet);
    if (qxtPutInt32(packet, (CodInt32)xid) != 0 || qxtPutBool(packet, isLogOut) != 0) {
        return -1;
    }
    qxtEndRequest(packet, cmd);
    return 0;
}

CodResult qxtEncodeRelease(CsPacket* packet, CodUint32 xid)
{
    qxtBeginRequest(packet);
    if (qxtPutInt32(packet, (CodInt32)xid) != 0) {
        return -1;
    }
    qxtEndRequest(packet, DBLINK_CMD_RELEASE);
    return 0;
}

CodResult qxtEncodeInvalidate(CsPacket* packet, CodUint64 remoteKey, CodUint32 uid, CodUint32 xid,
                              const CodText* linkName)
{
    qxtBeginRequest(packet);
    if (qxtPutInt64(packet, (CodInt64)remoteKey) != 0 || qxtPutInt32(packet, (CodInt32)uid) != 0 ||
        qxtPutInt32(packet, (CodInt32)xid) != 0 || qxtPutText2(packet, linkName) != 0) {
        return -1;
    }
    qxtEndRequest(packet, DBLINK_CMD_INVALIDATE);
    return 0;
}

CodResult qxtEncodeDrop(CsPacket* packet, CodUint8 cmd, CodUint32 uid, const CodText* name)
{
    qxtBeginRequest(packet);
    if (qxtPutInt32(packet, (CodInt32)uid) != 0 || qxtPutText2(packet, name) != 0) {
        return -1;
    }
    qxtEndRequest(packet, cmd);
    return 0;
}

/* ---- replies ---- */

CodResult qxtDecodeKeyReply(CsPacket* packet, QxtKey* key)
{
    packet->offset = CS_PACKET_HEAD_SIZE;
    if (qxtGetKey(packet, key) != 0) {
        return -1;
    }
    // The key is returned in host order here, whereas processKey hands it on as received.
    if (packet->diffEndian) {
        key->value = csReverseInt64(key->value);
    }
    return 0;
}

CodResult qxtDecodeXaStartReply(CsPacket* packet, CodUint32* xid)
{
    packet->offset = CS_PACKET_HEAD_SIZE;
    return qxtGetInt32(packet, (CodInt32*)xid);
}

CodResult qlkGetStmtAckHead(CsPacket* packet, QlkStmtAckHead* head)
{
    // A short reply is refused before the offset moves. qxtGetData below still checks the buffer's
    // size, which this test does not cover.
    if (packet->head->size < QLK_ACK_MIN_SIZE) {
        return qxtReadPastEnd();
    }
    packet->offset = CS_PACKET_HEAD_SIZE;
    // The fields are copied as received; no byte order is converted here.
    return qxtGetData(packet, head, sizeof(*head));
}

CodResult qlkGetValue(CsPacket* packet, const CodUint8** data, CodUint32* size, CodBool* isNull)
{
    CodUint32 saved = packet->offset;
    CodUint8 lead;
    if (qxtGetData(packet, &lead, 1) != 0) {
        return -1;
    }
    *isNull = COD_FALSE;
    // For 0 to 252 the lead byte is already the length, so the value follows at once.
    CodUint32 len = lead;
    if (lead == QLK_VALUE_NULL) {
        *isNull = COD_TRUE;
        *data = NULL;
        *size = 0;
        return 0;
    }
    if (lead == QLK_VALUE_LONG || lead == QLK_VALUE_STREAM) {
        CodUint16 wire;
        if (qxtGetData(packet, &wire, 2) != 0) {
            packet->offset = saved;
            return -1;
        }
        len = qxtPeer16(packet, wire);
    }
    CodUint32 at = packet->offset;
    // The size in the head comes from the module, so the buffer's own size is tested as well. At
    // offset 100 with length 300 and a reply of 350 bytes, 400 is too far and the offset returns
    // to the lead byte.
    if ((CodUint64)at + len > packet->head->size || (CodUint64)at + len > packet->bufSize) {
        packet->offset = saved;
        return qxtReadPastEnd();
    }
    *data = (const CodUint8*)packet->buf + at;
    *size = len;
    packet->offset = at + len;
    return 0;
}

CodResult qlkGetColumnGroup(CsPacket* packet, CodBool peerCounts, QlkColumn* columns, CodUint32 room,
                            CodUint32* count)
{
    CodUint32 saved = packet->offset;
    CodUint16 n;
    if (qxtGetInt16(packet, (CodInt16*)&n) != 0) {
        return -1;
    }
    // The caller says whether the count is in the peer's byte order; attributes and offsets are
    // taken as they are.
    if (peerCounts) {
        n = qxtPeer16(packet, n);
    }
    // A count of 0 would keep the loop in qlkDecodeDescribeReply from ever advancing. A count over
    // the group size would overrun the local arrays below, and one over room would overrun the
    // caller's columns.
    if (n == 0 || n > QLK_COLUMN_GROUP_SIZE || n > room) {
        packet->offset = saved;
        return qxtBadReply("invalid table description");
    }
    for (CodUint32 i = 0; i < n; i++) {
        // A later failure rewinds the packet but not the columns, so the entries are meaningful
        // only after success.
        if (qxtGetData(packet, &columns[i].attr, sizeof(QlkColumnAttr)) != 0) {
            packet->offset = saved;
            return -1;
        }
    }
    CodUint8 lens[QLK_COLUMN_GROUP_SIZE];
    CodUint16 offsets[QLK_COLUMN_GROUP_SIZE];
    CodText names;
    if (qxtGetData(packet, lens, n) != 0 || qxtGetData(packet, offsets, n * 2U) != 0 ||
        qxtGetText(packet, &names) != 0) {
        packet->offset = saved;
        return -1;
    }
    for (CodUint32 i = 0; i < n; i++) {
        // Every name must lie inside the joined names: offset 250 with length 10 in 255 bytes ends
        // at 260 and is refused.
        if ((CodUint32)offsets[i] + lens[i] > names.len) {
            packet->offset = saved;
            return qxtBadReply("invalid table description");
        }
        // The name is a view into the packet without a NUL of its own; the next name may follow
        // directly.
        columns[i].name.str = names.str + offsets[i];
        columns[i].name.len = lens[i];
        columns[i].name.aux = 0;
    }
    *count = n;
    return 0;
}

CodResult qlkDecodeDescribeReply(CsPacket* packet, QlkStmtAckHead* head, QlkColumn* columns, CodUint32 room,
                                 CodUint32* count)
{
    CodUint32 total;
    if (qlkGetStmtAckHead(packet, head) != 0 || qxtGetInt32(packet, (CodInt32*)&total) != 0) {
        return -1;
    }
    total = qxtPeer32(packet, total);
    if (total == 0) {
        return qxtBadReply("invalid table description");
    }
    // A separate error tells a column array that is too small from a malformed reply.
    if (total > room) {
        COD_RAISE(ERR_QXT_SIZE_TOO_LARGE, "the size of qxt packet is too large");
        return -1;
    }
    // What is left of the total is passed as room, so no group can go beyond it, and each adds at
    // least one column, so the loop ends. With a total of 3, a first group of 2 leaves room for 1.
    for (CodUint32 done = 0; done < total;) {
        CodUint32 n = 0;
        if (qlkGetColumnGroup(packet, COD_TRUE, columns + done, total - done, &n) != 0) {
            return -1;
        }
        done += n;
    }
    *count = total;
    return 0;
}

CodResult qxtGetTypedValue(CsPacket* packet, QxtTypedValue* value)
{
    CodUint32 saved = packet->offset;
    CodUint16 len;
    if (qxtGetData(packet, &value->type, 1) != 0 || qxtGetInt16(packet, (CodInt16*)&len) != 0) {
        packet->offset = saved;
        return -1;
    }
    len = qxtPeer16(packet, len);
    value->length = len;
    // Nothing follows the marker, so the offset already stands at the next item.
    if (len == QXT_TYPED_NULL) {
        value->data = NULL;
        return 0;
    }
    CodUint32 at = packet->offset;
    // An overrun here raises the size error rather than the protocol error used by the other
    // getters.
    if (!((CodUint64)at + len <= packet->head->size && (CodUint64)at + len <= packet->bufSize)) {
        packet->offset = saved;
        COD_RAISE(ERR_QXT_SIZE_TOO_LARGE, "the size of qxt packet is too large");
        return -1;
    }
    value->data = (const CodUint8*)packet->buf + at;
    packet->offset = at + len;
    return 0;
}

CodResult qxtGetOutputCount(CsPacket* packet, CodUint16* count)
{
    if (qxtGetInt16(packet, (CodInt16*)count) != 0) {
        return -1;
    }
    *count = qxtPeer16(packet, *count);
    return 0;
}

CodResult qxtGetOutputValue(CsPacket* packet, CodUint16* argId, QxtTypedValue* value)
{
    CodUint32 saved = packet->offset;
    if (qxtGetInt16(packet, (CodInt16*)argId) != 0) {
        return -1;
    }
    *argId = qxtPeer16(packet, *argId);
    if (qxtGetTypedValue(packet, value) != 0) {
        // The argument id is given back as well, so the offset stands at the start of the pair
        // again.
        packet->offset = saved;
        return -1;
    }
    return 0;
}

CodResult qlkDecodeLobReply(CsPacket* packet, QlkStmtAckHead* head, QlkLobAck* lob, QlkLobPieceFunc fn,
                            CodPointer ctx)
{
    // The reply holds the statement head, the LOB head and then pieces encoded like link values.
    // Both heads are copied without byte order conversion.
    if (qlkGetStmtAckHead(packet, head) != 0 || qxtGetData(packet, lob, sizeof(*lob)) != 0) {
        return -1;
    }
    CodUint64 got = 0;
    // A piece holds at most 65535 bytes, so 100000 bytes need at least two. With 0 bytes
    // announced, the callback is not called.
    while (got < lob->lobBytes) {
        const CodUint8* data;
        CodUint32 size;
        CodBool isNull;
        if (qlkGetValue(packet, &data, &size, &isNull) != 0) {
            return -1;
        }
        /* A piece that adds nothing or overshoots would never meet the announced size. */
        if (isNull || size == 0 || got + size > lob->lobBytes) {
            return qxtBadReply("reading bytes exceed the packet actual size");
        }
        // The callback gets a view into the packet and must copy what it keeps. If it fails,
        // decoding stops, and pieces already delivered are not taken back.
        if (fn(ctx, data, size) != 0) {
            return -1;
        }
        got += size;
    }
    return 0;
}
