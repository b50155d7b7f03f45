/*
 * oxi_cs_udt_srlz.cpp
 *    Client-server form of user-defined-type values: the writer into a BLOB and the readers of
 *    objects and collections from a LOB or from memory.
 */
#include "udtsrlz/oxi_cs_udt_srlz.h"

#include <cstring>

#include "collection/oxi_array.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "number/oxi_number_data.h"
#include "variant/var_attach.h"
#include "udtsrlz/oxi_udt_srlz_internal.h"
#include "variant/var_defs.h"

namespace {

// initOutput lays a TempLobCoupon over the lobHead bytes and records this size in it, so the two
// must agree exactly.
static_assert(sizeof(TempLobCoupon) == CS_UDT_LOB_HEAD_SIZE, "the LOB head and coupon take 40 bytes");
static_assert(sizeof(CsUdtRowHead) == 2, "the row head takes 2 bytes");

// The two length forms share prefix values, so a reader must know which one it is in: 0xFB is the
// length 251 in a scalar but announces a u16 in a block.
constexpr CodUint8 kNull = 0xFF;
constexpr CodUint8 kEmpty = 0x00;
constexpr CodUint8 kBlockU16 = 0xFB;
constexpr CodUint8 kBlockU32 = 0xFC;
constexpr CodUint8 kScalarU16 = 0xFD;
// This limit is exclusive and the scalar one inclusive: a block of 250 bytes still has a one-byte
// length and 251 does not, while a scalar keeps one byte up to 252.
constexpr CodUint32 kBlockShortLimit = 251;
constexpr CodUint32 kScalarShortLimit = 252;
// The longest prefix, a marker byte and a u32.
constexpr CodUint32 kPrefixRoom = 5;

bool isLob(CodUint8 type)
{
    return type == DTYPE_CLOB || type == DTYPE_BLOB || type == DTYPE_NCLOB || type == DTYPE_JSON || type == DTYPE_XML;
}

// ---- writer ----

// Sets up the context's output: an empty temporary BLOB and an empty work buffer.
void initOutput(OxiCsUdtSrlzrCtx* s)
{
    // cb, procs and buf must be set before this runs, because the end point callback and the
    // buffer are used below.
    memset(&s->vmList, 0, sizeof(s->vmList));
    memset(s->lobHead, 0, sizeof(s->lobHead));
    TempLobCoupon* coupon = reinterpret_cast<TempLobCoupon*>(s->lobHead);
    coupon->head.couponSize = CS_UDT_LOB_HEAD_SIZE;
    coupon->head.varLobType = LOB_TEMP_COUPON;
    // The locator word: end point in the low 16 bits, LOB size 0 above.
    coupon->head.locator.word = s->procs.getEndPoint != nullptr ? s->procs.getEndPoint() : 0;
    coupon->cacheId = 0xFFFFFFFFu;
    coupon->remainingSize = 0;
    memset(&s->varLob, 0, sizeof(s->varLob));
    s->varLob.type = DTYPE_BLOB;
    // varLob points into the context itself. A copied context would still refer to the lobHead of
    // the first one, so contexts are filled in place.
    s->varLob.vLob.data = s->lobHead;
    s->varLob.vLob.size = CS_UDT_LOB_HEAD_SIZE;
    s->maxLen = CS_UDT_WORK_BUF_SIZE;
    memset(s->buf, 0, sizeof(CsUdtRowHead));
    // Writing starts behind the row head, whose two bytes writeStream fills in before the first
    // flush can send them.
    s->offset = sizeof(CsUdtRowHead);
}

// Hands the buffered bytes to the LOB and makes the whole buffer free again. An empty buffer
// appends nothing, and the offset goes back to 0 only once the append has succeeded.
CodResult flush(OxiCsUdtSrlzrCtx* s)
{
    if (s->offset == 0) {
        return 0;
    }
    CodBytes bytes = {s->buf, s->offset, 0};
    if (s->procs.appendBytes(s->cb, &s->vmList, &bytes, &s->varLob) != 0) {
        return -1;
    }
    s->offset = 0;
    return 0;
}

// Works for needs up to maxLen, since a flush can free no more than the buffer. At offset 8187 a
// need of 5 just fits into 8192; at 8188 it flushes first.
CodResult ensureRoom(OxiCsUdtSrlzrCtx* s, CodUint32 need)
{
    return s->offset + need > s->maxLen ? flush(s) : 0;
}

// Checks no room itself: the caller has reserved it with ensureRoom or, as putLarge does, cut the
// size to what is left.
void put(OxiCsUdtSrlzrCtx* s, const void* data, CodUint32 size)
{
    memcpy(s->buf + s->offset, data, size);
    s->offset += size;
}

void putByte(OxiCsUdtSrlzrCtx* s, CodUint8 b)
{
    s->buf[s->offset++] = b;
}

// Bytes of any size through the work buffer, flushing as it fills.
CodResult putLarge(OxiCsUdtSrlzrCtx* s, const CodUint8* data, CodUint32 size)
{
    while (size > 0) {
        // Flushes only a full buffer, so each chunk has at least one byte and the loop advances.
        // From offset 8000, 10000 bytes go as 192, 8192 and 1616.
        if (s->offset == s->maxLen && flush(s) != 0) {
            return -1;
        }
        CodUint32 n = s->maxLen - s->offset < size ? s->maxLen - s->offset : size;
        put(s, data, n);
        data += n;
        size -= n;
    }
    return 0;
}

// Declared ahead because writing is recursive: writeStream reaches writeComposite through
// writeMember, and writeComposite calls writeStream for the nested value.
CodResult writeStream(OxiCsUdtSrlzrCtx* s, Variant* v);

// A member written into a LOB of its own: a context over the work buffer buf.
void openMemberLob(const OxiCsUdtSrlzrCtx* s, OxiCsUdtSrlzrCtx* member, CodUint8* buf)
{
    member->cb = s->cb;
    member->procs = s->procs;
    member->buf = buf;
    initOutput(member);
}

// Ends such a member: on success the parent is flushed and the member appended to it; the
// member's blocks and its pushed buffer go back either way.
CodResult closeMemberLob(OxiCsUdtSrlzrCtx* s, OxiCsUdtSrlzrCtx* member, CodResult rc)
{
    // The parent's pending bytes include the member's length prefix. They must reach the parent's
    // LOB before the member is appended, or the member would stand in front of its own prefix.
    if (rc == 0) {
        rc = flush(s);
    }
    if (rc == 0) {
        rc = s->procs.append(s->cb, &s->vmList, &member->varLob, &s->varLob);
    }
    // Released only now because append reads the member's LOB from these blocks. The pop matches
    // the push made by writeComposite or writeLob, so it must happen exactly once for each member.
    s->procs.freeCacheList(s->cb, &member->vmList);
    s->procs.stackPop(s->cb);
    return rc;
}

// The prefix precedes the nested stream, but its value is known only after the stream is written.
// So the member goes into a LOB of its own, is measured there, and is then appended behind the
// prefix. Each level of nesting holds one more work buffer until it is closed.
CodResult writeComposite(OxiCsUdtSrlzrCtx* s, Variant* member)
{
    CodPointer buf = nullptr;
    if (s->procs.stackPush(s->cb, CS_UDT_WORK_BUF_SIZE, &buf) != 0) {
        return -1;
    }
    OxiCsUdtSrlzrCtx nested;
    openMemberLob(s, &nested, static_cast<CodUint8*>(buf));
    CodUint64 length = 0;
    CodResult rc = writeStream(&nested, member);
    if (rc == 0) {
        rc = s->procs.varLobGetLengthb(s->cb, &nested.varLob, &length);
    }
    if (rc == 0) {
        rc = ensureRoom(s, kPrefixRoom);
    }
    if (rc == 0) {
        // A length of 200 is the single byte 0xC8, 300 is 0xFB and a u16, and 70000 is 0xFC and a
        // u32.
        if (length < kBlockShortLimit) {
            putByte(s, (CodUint8)length);
        } else if (length <= 0xFFFF) {
            CodUint16 len = (CodUint16)length;
            putByte(s, kBlockU16);
            put(s, &len, sizeof(len));
        } else if (length <= 0xFFFFFFFFu) {
            CodUint32 len = (CodUint32)length;
            putByte(s, kBlockU32);
            put(s, &len, sizeof(len));
        } else {
            rc = udtInvalidType();
        }
    }
    return closeMemberLob(s, &nested, rc);
}

// Adds no length prefix of its own. Since readScalar expects one in front of a LOB's bytes, it has
// to be part of what prepareLobData delivers.
CodResult writeLob(OxiCsUdtSrlzrCtx* s, Variant* member)
{
    CodPointer buf = nullptr;
    CodUint32 size = 0;
    if (s->procs.pushLobBuf(s->cb, &buf, &size) != 0) {
        return -1;
    }
    // The holder never writes through its work buffer: the host prepared the bytes in buf.
    CodUint8 unused[sizeof(CsUdtRowHead)];
    OxiCsUdtSrlzrCtx holder;
    // initOutput clears the row head in whatever buffer it is given, so even this one needs two
    // bytes.
    openMemberLob(s, &holder, unused);
    CodResult rc = s->procs.prepareLobData(s->cb, member, buf, &size);
    if (rc == 0) {
        CodBytes bytes = {static_cast<CodUint8*>(buf), size, 0};
        rc = s->procs.appendBytes(s->cb, &holder.vmList, &bytes, &holder.varLob);
    }
    return closeMemberLob(s, &holder, rc);
}

CodResult writeScalar(OxiCsUdtSrlzrCtx* s, Variant* member)
{
    if (ensureRoom(s, kPrefixRoom) != 0) {
        return -1;
    }
    // Catches a value whose own flag says null although getProperty did not. The byte 0x00 is also
    // the length of an empty value, and readScalar turns both into null.
    if (member->isNull) {
        putByte(s, kEmpty);
        return 0;
    }
    CodBytes bytes = {nullptr, 0, 0};
    // Numbers are encoded into the context's numberBuf, which the next number overwrites; that is
    // fine because putLarge copies the bytes out before this call returns.
    if (member->type == DTYPE_NUMBER || member->type == DTYPE_NUMERIC_FLOAT) {
        bytes.data = s->numberBuf;
        codEncodeNumber(&member->vNumber, &bytes);
    } else {
        varDetach(member, &bytes);
    }
    // A size of 252 is the single byte 0xFC; 253 needs 0xFD and a u16.
    if (bytes.size <= kScalarShortLimit) {
        putByte(s, (CodUint8)bytes.size);
    } else if (bytes.size <= 0xFFFF) {
        CodUint16 len = (CodUint16)bytes.size;
        putByte(s, kScalarU16);
        put(s, &len, sizeof(len));
    } else {
        // The scalar form has no longer length.
        return udtInvalidType();
    }
    // Only the prefix had its room reserved; the data may be larger than the whole work buffer.
    return putLarge(s, bytes.data, bytes.size);
}

CodResult writeMember(OxiCsUdtSrlzrCtx* s, Variant* member)
{
    CsUdtInfo info = {};
    if (s->procs.getProperty(s->cb, member, &info) != 0) {
        return -1;
    }
    // Tested before the type, so a null object, collection or LOB costs one byte and opens no LOB
    // of its own.
    if (info.isNull) {
        if (ensureRoom(s, kPrefixRoom) != 0) {
            return -1;
        }
        putByte(s, kNull);
        return 0;
    }
    if (udtIsComposite(member->type)) {
        return writeComposite(s, member);
    }
    if (isLob(member->type)) {
        return writeLob(s, member);
    }
    return writeScalar(s, member);
}

// The member index of a value, or null past its members.
Variant* memberAt(Variant* v, CodUint32 i)
{
    // Anything other than these two types is treated as a collection, which holds because
    // writeStream has already refused all types but its four.
    if (v->type == DTYPE_UDT_OBJECT || v->type == DTYPE_RECORD) {
        return i < v->vRecord.count ? v->vRecord.members[i] : nullptr;
    }
    VarrayMembers* m = v->vArray.members;
    // An index-by table keeps a tree in place of the element array: it has no form here.
    if (m == nullptr || (m->flags & VARRAY_INDEX_BY_TABLE) != 0 || m->variants == nullptr ||
        i >= m->variants->count) {
        return nullptr;
    }
    return static_cast<Variant*>(objArrayGet2(m->variants, i));
}

// Row head, properties and members of v into s's LOB, flushed at the end.
CodResult writeStream(OxiCsUdtSrlzrCtx* s, Variant* v)
{
    CodUint16 rowType;
    switch (v->type) {
        case DTYPE_UDT_OBJECT:
        case DTYPE_RECORD:
            rowType = CS_UDT_ROW_OBJECT;
            break;
        case DTYPE_UDT_ARRAY:
            rowType = CS_UDT_ROW_ARRAY;
            break;
        case DTYPE_UDT_TABLE:
            rowType = CS_UDT_ROW_TABLE;
            break;
        default:
            return udtInvalidType();
    }
    CsUdtRowHead head = {rowType};
    // Copied to the start of the buffer instead of going through put, since the offset already
    // stands behind the head. This has to come before the first flush.
    memcpy(s->buf, &head, sizeof(head));
    CsUdtInfo info = {};
    if (s->procs.getProperty(s->cb, v, &info) != 0 || ensureRoom(s, CS_UDT_PROPERTY_SIZE) != 0) {
        return -1;
    }
    // The order and widths, 4 + 4 + 8 = 16 bytes, are what readProps picks apart at offsets 0, 4
    // and 8.
    put(s, &info.memCount, sizeof(info.memCount));
    put(s, &info.version, sizeof(info.version));
    put(s, &info.toid, sizeof(info.toid));
    for (CodUint32 i = 0; i < info.memCount; i++) {
        Variant* member = memberAt(v, i);
        // A count beyond the value's members would read past them.
        if (member == nullptr) {
            return udtInvalidType();
        }
        if (writeMember(s, member) != 0) {
            return -1;
        }
    }
    // Nothing may stay in the buffer: writeComposite measures the LOB right afterwards, and
    // oxiCsUdtSerialize reads its block numbers.
    return flush(s);
}

// ---- readers ----

// n bytes at the read position: a pointer into the row, or read from the LOB into buf.
CodResult take(OxiCsUdtDesrlzrCtx* d, CodUint32 n, CodUint8* buf, const CodUint8** out)
{
    // Compared by subtraction because offset + n could wrap in 32 bits. It relies on offset never
    // passing size, which initReader sets up and this check maintains. With size 100 and offset
    // 90, n = 10 passes and 11 is refused.
    if (n > d->size - d->offset) {
        return udtInvalidType();
    }
    // A source in memory ignores buf, which may then be null. For a LOB the result is buf itself,
    // so buf needs n bytes and must live as long as the result is used.
    if (!d->asLob) {
        *out = d->row + d->offset;
        d->offset += n;
        return 0;
    }
    CodUint32 got = 0;
    if (n > 0 && (d->procs.readVarLob(d->stmt, d->vLob, d->offset, n, buf, &got) != 0)) {
        return -1;
    }
    // The size of a LOB source is only an upper bound, so its real end shows here as a short read.
    if (got != n) {
        return udtInvalidType();
    }
    *out = buf;
    d->offset += n;
    return 0;
}

// Data of n bytes that must outlive the read: memory from the owner for a LOB source.
CodResult takeKept(OxiCsUdtDesrlzrCtx* d, CodUint32 n, const CodUint8** out)
{
    // Stays null for a source in memory: the result then points into row, which must outlive the
    // values built from it.
    CodUint8* buf = nullptr;
    if (d->asLob) {
        if (n > d->size - d->offset) {
            return udtInvalidType();
        }
        // The LOB's length is not known: its last byte must be there before memory is sized by n.
        CodUint8 probe;
        CodUint32 got = 0;
        // The check above keeps this sum within 32 bits. For 65535 bytes at offset 100 it asks for
        // the byte at 65634.
        if (n > 0 && d->procs.readVarLob(d->stmt, d->vLob, d->offset + n - 1, 1, &probe, &got) != 0) {
            return -1;
        }
        if (n > 0 && got != 1) {
            return udtInvalidType();
        }
        CodPointer mem = nullptr;
        // An empty piece still asks for one byte, so the allocator never sees a size of 0.
        if (d->allocMem(d->memOwner, n == 0 ? 1 : n, &mem) != 0) {
            return -1;
        }
        buf = static_cast<CodUint8*>(mem);
    }
    return take(d, n, buf, out);
}

// A length prefix: scalar (0..252, 0xFD/0xFE u16) or block (0..250, 0xFB u16, 0xFC-0xFE u32).
CodResult readLength(OxiCsUdtDesrlzrCtx* d, bool block, bool* isNull, CodUint32* len)
{
    CodUint8 local[4];
    const CodUint8* p = nullptr;
    if (take(d, 1, local, &p) != 0) {
        return -1;
    }
    CodUint8 prefix = p[0];
    *isNull = prefix == kNull;
    if (*isNull) {
        *len = 0;
        return 0;
    }
    // The byte 0xFC shows the difference: for a scalar it is the length 252, for a block it
    // announces a u32.
    if (block ? prefix < kBlockU16 : prefix <= kScalarShortLimit) {
        *len = prefix;
        return 0;
    }
    if (!block || prefix == kBlockU16) {
        CodUint16 l16;
        if (take(d, sizeof(l16), local, &p) != 0) {
            return -1;
        }
        // Copied rather than read through a cast pointer, since p can point at any address within
        // the row.
        memcpy(&l16, p, sizeof(l16));
        *len = l16;
        return 0;
    }
    if (take(d, sizeof(CodUint32), local, &p) != 0) {
        return -1;
    }
    memcpy(len, p, sizeof(CodUint32));
    return 0;
}

struct Props {
    CodUint32 memCount;
    CodUint32 version;
    CodUint64 toid;
};

// Reads all 16 bytes in one take, so a LOB source is asked once and not once per field.
CodResult readProps(OxiCsUdtDesrlzrCtx* d, Props* props)
{
    CodUint8 local[CS_UDT_PROPERTY_SIZE];
    const CodUint8* p = nullptr;
    if (take(d, CS_UDT_PROPERTY_SIZE, local, &p) != 0) {
        return -1;
    }
    memcpy(&props->memCount, p, 4);
    memcpy(&props->version, p + 4, 4);
    memcpy(&props->toid, p + 8, 8);
    // Every member takes at least one byte; refused before anything is sized by the count.
    if (props->memCount > d->size - d->offset) {
        return udtInvalidType();
    }
    return 0;
}

CodResult readScalar(OxiCsUdtDesrlzrCtx* d, CodUint8 type, Variant* value)
{
    memset(value, 0, sizeof(*value));
    value->type = type;
    // The type indexes the attach table below, so this bound has to be checked before that lookup.
    if (type >= __DTYPE_COUNT__) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "unexpected datatype");
        return -1;
    }
    bool isNull = false;
    CodUint32 len = 0;
    if (readLength(d, false, &isNull, &len) != 0) {
        return -1;
    }
    // Length 0 counts as null too, so an empty value written as 0x00 comes back as null.
    if (isNull || len == 0) {
        value->isNull = COD_TRUE;
        return 0;
    }
    const CodUint8* p = nullptr;
    // LOB types leave here, before the attach lookup: the host builds their value from the locator
    // bytes.
    if (isLob(type)) {
        if (takeKept(d, len, &p) != 0) {
            return -1;
        }
        CodBytes bytes = {const_cast<CodUint8*>(p), len, 0};
        return d->procs.setVarLobByLocator(d->stmt, value, &bytes);
    }
    auto attach = reinterpret_cast<VarAttach>(gAttachArray.procs[type]);
    if (attach == nullptr) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", getTypeName((DataType)type));
        return -1;
    }
    // Kept memory, because the value may go on pointing at the bytes after attach returns.
    if (takeKept(d, len, &p) != 0) {
        return -1;
    }
    CodBytes bytes = {const_cast<CodUint8*>(p), len, 0};
    return attach(&bytes, value);
}

CodResult readObject(OxiCsUdtDesrlzrCtx* d, Variant* dst, CodUint32 depth);
CodResult readArray(OxiCsUdtDesrlzrCtx* d, Variant* dst, CodUint32 depth);

// A nested value in a length-prefixed block: null, or read from its own bytes after their head.
CodResult readNested(OxiCsUdtDesrlzrCtx* d, CodUint8 type, Variant* value, CodUint32 depth)
{
    memset(value, 0, sizeof(*value));
    value->type = type;
    // The outermost value passes depth 0, so nested values are accepted at depths 0 to 255, that
    // is 256 levels below the top. The test precedes the length, so even a null value deeper than
    // that is refused.
    if (depth >= CS_UDT_MAX_DEPTH) {
        return udtInvalidType();
    }
    bool isNull = false;
    CodUint32 len = 0;
    if (readLength(d, true, &isNull, &len) != 0) {
        return -1;
    }
    if (isNull) {
        value->isNull = COD_TRUE;
        return 0;
    }
    const CodUint8* p = nullptr;
    // A block that cannot hold its own row head is refused before memory is taken for it.
    if (len < sizeof(CsUdtRowHead) || takeKept(d, len, &p) != 0) {
        // Tells the two failures apart: a short block raises its error here, while takeKept has
        // already reported its own.
        return len < sizeof(CsUdtRowHead) ? udtInvalidType() : -1;
    }
    // The copy shares callbacks, allocator and statement, then switches to reading from memory, so
    // a LOB is read only at the outermost level. The parent's position is already past the block,
    // whatever the child consumes of it.
    OxiCsUdtDesrlzrCtx nested = *d;
    nested.row = p;
    nested.asLob = COD_FALSE;
    nested.vLob = nullptr;
    // Skips the child's row head; the type comes from the parent's dictionary.
    nested.offset = sizeof(CsUdtRowHead);
    nested.size = len;
    // The child's type is looked up relative to the parent's dictionary. Its own handle starts out
    // null, so closingDict in the child cannot close the dictionary the parent is still using.
    nested.fatherUdtDict = d->curUdtDict;
    nested.curUdtDict = nullptr;
    return type == DTYPE_UDT_OBJECT ? readObject(&nested, value, depth + 1) : readArray(&nested, value, depth + 1);
}

// The memory belongs to memOwner, and nothing here frees it, not even when a later step fails. It
// is cleared because no content is assumed from the allocator.
CodResult allocVariant(OxiCsUdtDesrlzrCtx* d, Variant** out)
{
    CodPointer mem = nullptr;
    if (d->allocMem(d->memOwner, sizeof(Variant), &mem) != 0) {
        return -1;
    }
    *out = static_cast<Variant*>(mem);
    memset(*out, 0, sizeof(Variant));
    return 0;
}

// A member or element of type: records read as objects, tables as arrays, the rest as scalars.
CodResult readMember(OxiCsUdtDesrlzrCtx* d, CodUint8 type, Variant* value, CodUint32 depth)
{
    // Four types shrink to two here: a record comes back as DTYPE_UDT_OBJECT and a table as
    // DTYPE_UDT_ARRAY.
    if (type == DTYPE_UDT_OBJECT || type == DTYPE_RECORD) {
        return readNested(d, DTYPE_UDT_OBJECT, value, depth);
    }
    if (type == DTYPE_UDT_ARRAY || type == DTYPE_UDT_TABLE) {
        return readNested(d, DTYPE_UDT_ARRAY, value, depth);
    }
    return readScalar(d, type, value);
}

CodResult openDict(OxiCsUdtDesrlzrCtx* d, CodUint64 toid)
{
    // The father is null for the outermost value, as initReader clears the context, and the
    // enclosing dictionary for a nested one.
    return d->procs.openDictByFather(d->stmt, d->fatherUdtDict, toid, &d->curUdtDict);
}

CodResult readObjectBody(OxiCsUdtDesrlzrCtx* d, Variant* dst, CodUint32 depth)
{
    Props props;
    if (readProps(d, &props) != 0) {
        return -1;
    }
    if (d->procs.checkMemberCount(props.memCount) != 0) {
        // Raises a general error only if the callback left none, so a more precise one is not
        // overwritten.
        if (codGetErrorCode() == 0) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "member count refused");
        }
        return -1;
    }
    // The record counts its members in 16 bits, with room for the type id after them.
    if (props.memCount >= 0xFFFF) {
        return udtInvalidType();
    }
    memset(dst, 0, sizeof(*dst));
    dst->type = DTYPE_UDT_OBJECT;
    VarRecord* rec = &dst->vRecord;
    rec->isObject = COD_TRUE;
    CodPointer mem = nullptr;
    // One slot more than the count, for the type id. With 3 members, slots 0 to 2 hold them and
    // slot 3 the id, while count ends at 3.
    if (d->allocMem(d->memOwner, (props.memCount + 1) * (CodUint32)sizeof(Variant*), &mem) != 0) {
        return -1;
    }
    rec->members = static_cast<Variant**>(mem);
    memset(rec->members, 0, (props.memCount + 1) * sizeof(Variant*));
    Variant* toid = nullptr;
    if (allocVariant(d, &toid) != 0) {
        return -1;
    }
    toid->type = DTYPE_BIGINT;
    toid->vInt64 = (CodInt64)props.toid;
    rec->members[props.memCount] = toid;
    if (openDict(d, props.toid) != 0) {
        return -1;
    }
    CodUint32 dictCount = 0;
    if (d->procs.getMemCount(d->curUdtDict, &dictCount) != 0) {
        return -1;
    }
    // Members carry no type of their own, so each is read as the dictionary describes that index.
    // A differing count would ask for types the dictionary lacks or leave members unread.
    if (dictCount != props.memCount) {
        return udtInvalidType();
    }
    for (CodUint32 i = 0; i < props.memCount; i++) {
        Variant* member = nullptr;
        CodUint8 type = 0;
        if (allocVariant(d, &member) != 0 || d->procs.getMemType(d->curUdtDict, i, &type) != 0) {
            return -1;
        }
        if (readMember(d, type, member, depth) != 0) {
            return -1;
        }
        // Stored and counted only when completely read, so after a failure count covers finished
        // members only.
        rec->members[i] = member;
        rec->count++;
    }
    return 0;
}

// Every dictionary opened is closed again, on success and on failure.
CodResult closingDict(OxiCsUdtDesrlzrCtx* d, CodResult rc)
{
    // Null when the body failed before a dictionary was opened. Clearing it afterwards prevents a
    // second close.
    if (d->curUdtDict != nullptr) {
        d->procs.closeUdtDict(d->curUdtDict);
        d->curUdtDict = nullptr;
    }
    return rc;
}

// The body returns early from many places; wrapping it gives them all one point where the
// dictionary is closed.
CodResult readObject(OxiCsUdtDesrlzrCtx* d, Variant* dst, CodUint32 depth)
{
    return closingDict(d, readObjectBody(d, dst, depth));
}

CodResult readArrayBody(OxiCsUdtDesrlzrCtx* d, Variant* dst, CodUint32 depth)
{
    memset(dst, 0, sizeof(*dst));
    dst->type = DTYPE_UDT_ARRAY;
    CodPointer mem = nullptr;
    if (d->allocMem(d->memOwner, sizeof(VarrayMembers), &mem) != 0) {
        return -1;
    }
    VarrayMembers* members = static_cast<VarrayMembers*>(mem);
    memset(members, 0, sizeof(*members));
    members->owner = d->memOwner;
    members->allocMem = d->allocMem;
    dst->vArray.members = members;
    if (objArrayCreate(d->allocMem, d->memOwner, &members->variants) != 0) {
        return -1;
    }
    Props props;
    // The definition through a local: dst may sit 4 bytes off an 8-byte boundary (Variant is packed
    // to 4), too little for the callback's pointer store.
    CodPointer udtDef = nullptr;
    if (readProps(d, &props) != 0 || openDict(d, props.toid) != 0 ||
        d->procs.getUdtDef(d->curUdtDict, &udtDef) != 0) {
        return -1;
    }
    dst->vArray.udtDef = udtDef;
    CodUint8 type = 0;
    // All elements share one type, so it is asked for once, at index 0, and used for the whole
    // loop.
    if (d->procs.getMemType(d->curUdtDict, 0, &type) != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < props.memCount; i++) {
        Variant* element = nullptr;
        if (allocVariant(d, &element) != 0) {
            return -1;
        }
        // A null object element keeps its place, as every other null element does.
        if (readMember(d, type, element, depth) != 0 || objArrayAdd(members->variants, element) != 0) {
            return -1;
        }
    }
    // Needs the dictionary still open, which it is: closingDict runs only after this body returns.
    return d->procs.getArrayLimit(d->curUdtDict, &dst->vArray.limit);
}

CodResult readArray(OxiCsUdtDesrlzrCtx* d, Variant* dst, CodUint32 depth)
{
    return closingDict(d, readArrayBody(d, dst, depth));
}

CodResult initReader(OxiCsUdtDesrlzrCtx* d, CodPointer stmt, AllocMem allocMem, CodPointer memOwner,
                     OxiCsUdtDesrlzrProcInit initProcs, Variant* srcV, CodBool headInData)
{
    // Clearing also leaves both dictionary handles null and asLob false, which openDict,
    // closingDict and take rely on.
    memset(d, 0, sizeof(*d));
    initProcs(&d->procs);
    d->stmt = stmt;
    d->allocMem = allocMem;
    d->memOwner = memOwner;
    // This callback is optional, so the table must be filled before the test.
    if (d->procs.getVarEnv != nullptr && d->procs.getVarEnv(stmt, &d->varEnv) != 0) {
        return -1;
    }
    if (isLob(srcV->type)) {
        d->asLob = COD_TRUE;
        d->vLob = srcV;
        // No length is known beforehand: a read the LOB cannot fill ends the input.
        d->size = 0xFFFFFFFFu;
        d->offset = headInData ? 4 : 2;
        return 0;
    }
    d->row = srcV->vBytes.data;
    d->size = srcV->vBytes.size;
    // Guarantees that the start offset of 2 does not lie past the end, which the subtraction in
    // take depends on.
    if (d->size < sizeof(CsUdtRowHead)) {
        return udtInvalidType();
    }
    d->offset = sizeof(CsUdtRowHead);
    return 0;
}

using TopReader = CodResult (*)(OxiCsUdtDesrlzrCtx* d, Variant* dst, CodUint32 depth);

// Both entry points share this path and differ only in the reader passed in. The context lives on
// the stack, so what the caller keeps is dstV and the memory taken from memOwner.
CodResult deserialize(TopReader read, CodPointer stmt, AllocMem allocMem, CodPointer memOwner,
                      OxiCsUdtDesrlzrProcInit initProcs, Variant* srcV, Variant* dstV, CodBool headInData)
{
    OxiCsUdtDesrlzrCtx d;
    if (initReader(&d, stmt, allocMem, memOwner, initProcs, srcV, headInData) != 0) {
        return -1;
    }
    return read(&d, dstV, 0);
}

}  // namespace

CodResult oxiCsUdtSerialize(OxiCsUdtSrlzrCtx* srlzr, CodPointer stmt, Variant* v, OxiCsUdtSrlzrProcInit initProcs)
{
    // Cleared first, so an optional callback that initProcs leaves out is null, as initOutput
    // tests for getEndPoint.
    memset(&srlzr->procs, 0, sizeof(srlzr->procs));
    initProcs(&srlzr->procs);
    srlzr->cb = stmt;
    CodPointer buf = nullptr;
    // With nothing pushed there is nothing to pop, hence the direct return; every later path runs
    // through the stackPop at the end.
    if (srlzr->procs.stackPush(stmt, CS_UDT_WORK_BUF_SIZE, &buf) != 0) {
        return -1;
    }
    srlzr->buf = static_cast<CodUint8*>(buf);
    initOutput(srlzr);
    CodResult rc = writeStream(srlzr, v);
    if (rc == 0) {
        // Read only after writeStream, whose last flush completes the coupon. The statement then
        // takes over the blocks it names.
        const TempLobCoupon* coupon = reinterpret_cast<const TempLobCoupon*>(srlzr->lobHead);
        rc = srlzr->procs.moveVmList(stmt, &srlzr->vmList, coupon->firstVmBlock, coupon->lastVmBlock,
                                     coupon->vmBlockCount);
    }
    if (rc != 0) {
        // A failed call leaves no output behind.
        srlzr->procs.freeCacheList(stmt, &srlzr->vmList);
    }
    // This ends the life of srlzr->buf but not of the output: varLob points at lobHead inside
    // srlzr, so the result is usable as long as srlzr itself exists.
    srlzr->procs.stackPop(stmt);
    return rc;
}

// The choice of entry point fixes the kind of the outermost value, since its row head is skipped
// unread. After a failure dstV may be partly filled.
CodResult oxiCsUdtObjectDeserialize(CodPointer stmt, AllocMem allocMem, CodPointer memOwner,
                                    OxiCsUdtDesrlzrProcInit initProcs, Variant* srcV, Variant* dstV,
                                    CodBool headInData)
{
    return deserialize(readObject, stmt, allocMem, memOwner, initProcs, srcV, dstV, headInData);
}

// The element type is not an argument: it comes from the dictionary opened for the type id in the
// stream.
CodResult oxiCsUdtArrayDeserialize(CodPointer stmt, AllocMem allocMem, CodPointer memOwner,
                                   OxiCsUdtDesrlzrProcInit initProcs, Variant* srcV, Variant* dstV,
                                   CodBool headInData)
{
    return deserialize(readArray, stmt, allocMem, memOwner, initProcs, srcV, dstV, headInData);
}
