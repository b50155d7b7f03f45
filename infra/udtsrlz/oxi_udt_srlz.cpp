/*
 * oxi_udt_srlz.cpp
 *    Storage form of user-defined-type values: writer and reader.
 */
#include "udtsrlz/oxi_udt_srlz.h"

#include <cstdint>
#include <cstring>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "udtsrlz/oxi_udt_srlz_internal.h"
#include "variant/var_defs.h"

namespace {

// Flattens a nested value into one buffer and rebuilds it, leaving to callbacks what a value is.
// Writing runs through writeValue, which hands members to writeMember; a composite member goes
// back into writeValue with a copied context over the rest of the same buffer. Reading mirrors
// this: readBody takes items with readItem and calls itself on a composite member's bytes. The put
// helpers check no room, so prepareSrlz has to succeed before them.
constexpr CodUint8 kNullItem = 0xFF;
constexpr CodUint8 kU16Item = 0xFB;
constexpr CodUint8 kU32Item = 0xFC;
// 251 is 0xFB, the first prefix with a special meaning, so only lengths up to 250 can be their own
// prefix.
constexpr CodUint32 kShortItemLimit = 251;
constexpr CodUint64 kNullToid = ~0ull;

// Room each write asks for; more than it writes, so the buffer keeps that margin.
constexpr CodUint32 kNullRoom = 1;
constexpr CodUint32 kToidRoom = 13;
constexpr CodUint32 kCountRoom = 9;
constexpr CodUint32 kCompositeRoom = 5;
constexpr CodUint32 kHeadRoom = 2;
constexpr CodUint32 kItemRoom = 5;

// The head's type byte of a value type; 0 for a type that has no storage form.
CodUint8 headType(CodUint8 type)
{
    switch (type) {
        case DTYPE_UDT_OBJECT:
        case DTYPE_RECORD:
            return DTYPE_UDT_OBJECT;
        case DTYPE_UDT_ARRAY:
        case DTYPE_UDT_TABLE:
            return type;
        default:
            return 0;
    }
}

// The sum is taken in 64 bits so it cannot wrap. A need of UINT32_MAX from writeMember therefore
// fails for any maxLen, as the head has already moved offset past 0.
CodResult udtSrlzCheckSize(CsUdtSrlzrCtx* srlzr, CodUint32 need)
{
    if ((CodUint64)srlzr->offset + need > srlzr->maxLen) {
        COD_RAISE(ERR_OXK_TOO_LARGE_ROW_SIZE, "maximum number of row size is %u", srlzr->maxLen);
        return -1;
    }
    return 0;
}

void putBytes(CsUdtSrlzrCtx* s, const void* data, CodUint32 size)
{
    if (size > 0) {
        memcpy(s->buf + s->offset, data, size);
        s->offset += size;
    }
}

void putByte(CsUdtSrlzrCtx* s, CodUint8 b)
{
    s->buf[s->offset++] = b;
}

// An item with the shortest prefix; zero bytes are the null item. Room was checked by the caller.
void putItem(CsUdtSrlzrCtx* s, const void* data, CodUint32 size)
{
    // An empty value and a null one become the same byte. Otherwise 250 bytes get the prefix 0xFA,
    // 251 get 0xFB and a u16, and 65536 get 0xFC and a u32.
    if (size == 0) {
        putByte(s, kNullItem);
    } else if (size < kShortItemLimit) {
        putByte(s, (CodUint8)size);
    } else if (size <= 0xFFFF) {
        CodUint16 len = (CodUint16)size;
        putByte(s, kU16Item);
        putBytes(s, &len, sizeof(len));
    } else {
        putByte(s, kU32Item);
        putBytes(s, &size, sizeof(size));
    }
    putBytes(s, data, size);
}

CodResult writeValue(CsUdtSrlzrCtx* s, Variant* v, CodUint8 type);

CodResult writeMember(CsUdtSrlzrCtx* s, Variant* member, CodUint8 type)
{
    if (udtIsComposite(type)) {
        if (s->prepareSrlz(s, kCompositeRoom) != 0) {
            return -1;
        }
        // The length is known only after the nested value is written, so its four bytes are
        // skipped here and filled in below. That needs a prefix of fixed size, hence 0xFC even for
        // short members.
        putByte(s, kU32Item);
        CodUint32 lenAt = s->offset;
        s->offset += sizeof(CodUint32);
        CsUdtSrlzrCtx nested = *s;
        nested.buf = s->buf + s->offset;
        nested.maxLen = s->maxLen - s->offset;
        nested.offset = 0;
        if (writeValue(&nested, member, type) != 0) {
            return -1;
        }
        // A null object member writes 3 nested bytes, two of head and 0xFF, so 3 is stored here
        // and the parent moves on by 8 in all.
        memcpy(s->buf + lenAt, &nested.offset, sizeof(CodUint32));
        s->offset += nested.offset;
        return 0;
    }
    // Size starts at 0, so a callback that leaves it alone yields the null item. The bytes are
    // copied out before the next member, which lets convBuf be reused.
    CodBytes bytes = {s->convBuf, 0, 0};
    if (s->procs.getScalarMemBytes(member, &bytes) != 0) {
        return -1;
    }
    // A size near 4 GiB would wrap the room asked for and pass the check.
    CodUint32 need = bytes.size > UINT32_MAX - kItemRoom ? UINT32_MAX : bytes.size + kItemRoom;
    if (s->prepareSrlz(s, need) != 0) {
        return -1;
    }
    putItem(s, bytes.data, bytes.size);
    return 0;
}

// Head and body of v at the writer's offset.
CodResult writeValue(CsUdtSrlzrCtx* s, Variant* v, CodUint8 type)
{
    CodUint8 head = headType(type);
    if (head == 0) {
        return udtInvalidType();
    }
    if (s->prepareSrlz(s, kHeadRoom) != 0) {
        return -1;
    }
    putByte(s, head);
    putByte(s, UDT_SRLZ_VERSION);
    CodUint64 toid = 0;
    CodUint32 count = 0;
    CodBool isNull = COD_FALSE;
    if (s->procs.getProperty(v, &toid, &count, &isNull) != 0) {
        return -1;
    }
    if (isNull) {
        if (s->prepareSrlz(s, kNullRoom) != 0) {
            return -1;
        }
        putByte(s, kNullItem);
        return 0;
    }
    if (s->prepareSrlz(s, kToidRoom) != 0) {
        return -1;
    }
    putItem(s, &toid, sizeof(toid));
    // A value without members ends at 16 bytes but needs a buffer of 20: offset is 2 after the
    // head and 11 after the id, and 11 + 9 is checked before the 5-byte count goes in.
    if (s->prepareSrlz(s, kCountRoom) != 0) {
        return -1;
    }
    putItem(s, &count, sizeof(count));
    for (CodUint32 i = 0; i < count; i++) {
        Variant* member = nullptr;
        CodUint8 memberType = 0;
        if (s->procs.getMemberType(v, i, &member, &memberType) != 0) {
            return -1;
        }
        if (memberType == 0) {
            return udtInvalidType();
        }
        if (writeMember(s, member, memberType) != 0) {
            return -1;
        }
    }
    return 0;
}

// One item at the reader's offset: isNull, or data and size inside the input.
struct Item {
    bool isNull;
    const CodUint8* data;
    CodUint32 size;
};

// Takes the item at offset and moves behind it; a refused item leaves offset where it was. offset
// never exceeds size, so rest cannot wrap.
CodResult readItem(CsUdtDesrlzrCtx* d, Item* item)
{
    CodUint32 rest = d->size - d->offset;
    if (rest < 1) {
        return udtInvalidType();
    }
    CodUint8 prefix = d->data[d->offset];
    CodUint32 headLen = 1;
    CodUint32 len = prefix;
    if (prefix == kNullItem) {
        d->offset++;
        *item = {true, nullptr, 0};
        return 0;
    }
    if (prefix == kU16Item) {
        CodUint16 l16;
        if (rest < 1 + sizeof(l16)) {
            return udtInvalidType();
        }
        memcpy(&l16, d->data + d->offset + 1, sizeof(l16));
        len = l16;
        headLen += sizeof(l16);
    } else if (prefix >= kU32Item) {
        // 0xFD and 0xFE are never written; they are read as the u32 form.
        if (rest < 1 + sizeof(len)) {
            return udtInvalidType();
        }
        memcpy(&len, d->data + d->offset + 1, sizeof(len));
        headLen += sizeof(len);
    }
    // Compared by subtraction because headLen + len could wrap for a large u32. headLen is at most
    // rest here, as the longer prefix forms were checked above.
    if (len > rest - headLen) {
        return udtInvalidType();
    }
    *item = {false, d->data + d->offset + headLen, len};
    d->offset += headLen + len;
    return 0;
}

// Builds the value in v from input that starts behind the head. A null value skips the count and
// the member loop but still reaches udtInit, with the all-ones id.
CodResult readBody(CsUdtDesrlzrCtx* d, CodUint8 type, Variant* v, CodUint32 depth)
{
    if (depth > UDT_SRLZ_MAX_DEPTH) {
        return udtInvalidType();
    }
    Item first;
    if (readItem(d, &first) != 0) {
        return -1;
    }
    CodUint64 toid = kNullToid;
    CodUint32 count = 0;
    if (!first.isNull) {
        Item countItem;
        if (first.size != sizeof(toid) || readItem(d, &countItem) != 0) {
            return udtInvalidType();
        }
        if (countItem.isNull || countItem.size != sizeof(count)) {
            return udtInvalidType();
        }
        memcpy(&toid, first.data, sizeof(toid));
        memcpy(&count, countItem.data, sizeof(count));
        // Every member takes at least one byte.
        if (count > d->size - d->offset) {
            return udtInvalidType();
        }
    }
    CodPointer udt = nullptr;
    // Comes before the members, since its handle is the parent in addMember and superUdt for
    // nested readers.
    if (d->procs.udtInit(d, toid, type, v, &udt) != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < count; i++) {
        Item item;
        CodUint8 memberType = 0;
        if (readItem(d, &item) != 0 || d->procs.getMemType(d, toid, i, &memberType) != 0) {
            return -1;
        }
        Variant* member = nullptr;
        if (udtIsComposite(memberType)) {
            // A null composite member is stored as a head and 0xFF, not as a bare null item. The
            // size test also keeps the subtraction below from wrapping.
            if (item.isNull || item.size < sizeof(CsUdtSrlzHead)) {
                return udtInvalidType();
            }
            if (d->procs.udtAlloc(d, &member) != 0) {
                return -1;
            }
            // readItem has already moved d behind the whole member, so unlike in the writer
            // nothing is carried back from the copy.
            CsUdtDesrlzrCtx nested = *d;
            nested.superUdt = udt;
            nested.data = item.data + sizeof(CsUdtSrlzHead);
            nested.size = item.size - (CodUint32)sizeof(CsUdtSrlzHead);
            nested.offset = 0;
            if (readBody(&nested, memberType, member, depth + 1) != 0) {
                return -1;
            }
        } else {
            CodBytes bytes = {const_cast<CodUint8*>(item.data), item.size, 0};
            if (d->procs.getScalarMemV(d, &bytes, memberType, &member) != 0) {
                return -1;
            }
        }
        if (d->procs.addMember(d, udt, member) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

CodResult oxiUdtSerialize(Variant* v, CodUint8* buf, CodUint32 maxSize, CsUdtSrlzrProcInit initProcs,
                          CodUint8 type, CodUint32* srlzLen)
{
    if (maxSize < sizeof(CsUdtSrlzHead)) {
        COD_RAISE(ERR_OXK_TOO_LARGE_ROW_SIZE, "maximum number of row size is %u", maxSize);
        return -1;
    }
    CsUdtSrlzrCtx s;
    memset(&s.procs, 0, sizeof(s.procs));
    initProcs(&s.procs);
    s.prepareSrlz = udtSrlzCheckSize;
    s.buf = buf;
    s.maxLen = maxSize;
    s.offset = 0;
    if (writeValue(&s, v, type) != 0) {
        return -1;
    }
    *srlzLen = s.offset;
    return 0;
}

CodResult oxiUdtDeserialize(const CodBytes* bytes, CodPointer owner, CsUdtDesrlzrProcInit initProcs, Variant* v)
{
    if (bytes->size == 0) {
        return 0;
    }
    // Records are stored as objects, so any type byte but 36, 37 or 38 is damage, not a type to hand on.
    if (bytes->size < sizeof(CsUdtSrlzHead) || bytes->data[1] != UDT_SRLZ_VERSION || bytes->data[0] == 0 ||
        headType(bytes->data[0]) != bytes->data[0]) {
        // Type 0 needs its own test above: headType returns 0 for it, so the comparison alone
        // would accept it.
        return udtInvalidType();
    }
    CsUdtDesrlzrCtx d;
    memset(&d.procs, 0, sizeof(d.procs));
    initProcs(&d.procs);
    d.memOwner = owner;
    d.superUdt = nullptr;
    d.data = bytes->data + sizeof(CsUdtSrlzHead);
    d.size = bytes->size - (CodUint32)sizeof(CsUdtSrlzHead);
    d.offset = 0;
    return readBody(&d, bytes->data[0], v, 0);
}

CodPointer oxiUdtDesrlzrGetOwner(const CsUdtDesrlzrCtx* desrlzr)
{
    return desrlzr->memOwner;
}

// While a member value is being read, callbacks given its context get the handle of the value
// around it. udtAlloc for that member still runs with the outer context, one level up.
CodPointer oxiUdtDesrlzrGetSuperUdt(const CsUdtDesrlzrCtx* desrlzr)
{
    return desrlzr->superUdt;
}
