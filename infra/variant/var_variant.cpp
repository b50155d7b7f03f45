/*
 * var_variant.cpp
 *    The per-value services of Variant: attaching stored bytes, the stored form, sizes, the hash
 *    that hash partitions go by, keeping work-stack results, signs and NULL members.
 */
#include "variant/var_variant.h"

#include <cstring>

#include "algorithm/oxi_hashfunc.h"
#include "error/oxi_error_base.h"
#include "number/oxi_number_data.h"
#include "variant/var_attach.h"
#include "variant/var_defs.h"

// Moves values between stored bytes and the 20-byte value area of a Variant, and answers questions
// about a value's size, hash, sign and NULL members. varInit registers the attach functions in a
// table indexed by type id; varDetach goes the other way. Fixed-width values are copied into the
// Variant, while strings, binaries and LOBs only point at the caller's buffer, which must outlive
// them. The keep functions walk a result on the work stack and lower the stack's push offset below
// its blocks, recursing through records and collections.
static_assert(sizeof(Variant) == 24, "a 20-byte value area and a 4-byte control word");
// The widest attach copies fill all 20 bytes of the value area, so the control word has to start
// right after them or they would overwrite type and NULL flag.
static_assert(offsetof(Variant, ctrl) == 20);
// The attach functions for row ids, objects and collections copy these structs with literal widths
// of 16 and 20; a changed struct must stop the build here.
static_assert(sizeof(VarLob) == 20 && sizeof(VarVarray) == 20 && sizeof(VarRecord) == 16 && sizeof(VarRowId) == 16);
static_assert(sizeof(VarLobHead) == 20 && offsetof(VarLobHead, couponSize) == 8 && offsetof(VarLobHead, data) == 12);
static_assert(sizeof(DateTimeFormat) == 72);

namespace {

CodResult invalidAttach()
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "invalid attach");
    return -1;
}

// A stored value shorter than its type's width would be read past its end: refused like a bad size.
template <unsigned Width>
CodResult copyFixed(const CodBytes* bytes, Variant* var)
{
    if (bytes->size < Width) {
        return invalidAttach();
    }
    // A longer input is accepted and the bytes after Width are ignored.
    memcpy(var->vArea, bytes->data, Width);
    return 0;
}

// Sizes 1, 2, 4 and 8 up to the target's width, sign- or zero-extended. Written through the byte
// area: the value area is only 4-aligned, too little for a 64-bit store through its member.
template <typename T, bool Signed>
CodResult attachInteger(const CodBytes* bytes, Variant* var)
{
    const CodUint8* p = bytes->data;
    T value;
    // The byte 0xFF becomes -1 in a signed target and 255 in an unsigned one, whatever the
    // target's width.
    if (bytes->size == 1) {
        value = Signed ? static_cast<T>(static_cast<CodInt8>(p[0])) : static_cast<T>(p[0]);
    } else if (bytes->size == 2 && sizeof(T) >= 2) {
        CodUint16 v;
        // Copied out instead of read through a cast pointer, since stored bytes may start at any
        // address.
        memcpy(&v, p, 2);
        value = Signed ? static_cast<T>(static_cast<CodInt16>(v)) : static_cast<T>(v);
    } else if (bytes->size == 4 && sizeof(T) >= 4) {
        CodUint32 v;
        memcpy(&v, p, 4);
        value = Signed ? static_cast<T>(static_cast<CodInt32>(v)) : static_cast<T>(v);
    } else if (bytes->size == 8 && sizeof(T) == 8) {
        memcpy(&value, p, 8);
    } else {
        // Reached for sizes such as 0 or 3 and for values wider than the target, so 8 bytes are
        // refused for a 32-bit type instead of being cut.
        return invalidAttach();
    }
    // Writes the full target width even when fewer bytes were stored, so nothing of an earlier
    // value is left in it.
    memcpy(var->vArea, &value, sizeof value);
    return 0;
}

}  // namespace

// The byte is taken as it is and not reduced to 0 or 1.
CodResult attachVarBool(CodBytes* bytes, Variant* var)
{
    return copyFixed<1>(bytes, var);
}

CodResult attachVarInt8(CodBytes* bytes, Variant* var)
{
    return copyFixed<1>(bytes, var);
}

CodResult attachVarUint8(CodBytes* bytes, Variant* var)
{
    return copyFixed<1>(bytes, var);
}

// Accepts values stored in 1 or 2 bytes; the wider integer attach functions take every smaller
// size as well.
CodResult attachVarInt16(CodBytes* bytes, Variant* var)
{
    return attachInteger<CodInt16, true>(bytes, var);
}

CodResult attachVarUint16(CodBytes* bytes, Variant* var)
{
    return attachInteger<CodUint16, false>(bytes, var);
}

CodResult attachVarInt32(CodBytes* bytes, Variant* var)
{
    return attachInteger<CodInt32, true>(bytes, var);
}

CodResult attachVarUint32(CodBytes* bytes, Variant* var)
{
    return attachInteger<CodUint32, false>(bytes, var);
}

CodResult attachVarInt64(CodBytes* bytes, Variant* var)
{
    return attachInteger<CodInt64, true>(bytes, var);
}

CodResult attachVarUint64(CodBytes* bytes, Variant* var)
{
    return attachInteger<CodUint64, false>(bytes, var);
}

CodResult attachVarFloat(CodBytes* bytes, Variant* var)
{
    return copyFixed<4>(bytes, var);
}

CodResult attachVarDouble(CodBytes* bytes, Variant* var)
{
    return copyFixed<8>(bytes, var);
}

CodResult attachVarNumber(CodBytes* bytes, Variant* var)
{
    // A number is the one fixed type that is decoded instead of copied, so its stored length may
    // vary and the decoder decides whether the bytes are valid.
    if (codDecodeNumber(bytes, &var->vNumber) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult attachVarDate(CodBytes* bytes, Variant* var)
{
    return copyFixed<8>(bytes, var);
}

CodResult attachVarShortTime(CodBytes* bytes, Variant* var)
{
    return copyFixed<8>(bytes, var);
}

CodResult attachVarTimestamp(CodBytes* bytes, Variant* var)
{
    return copyFixed<8>(bytes, var);
}

CodResult attachVarTimestampLtz(CodBytes* bytes, Variant* var)
{
    return copyFixed<8>(bytes, var);
}

CodResult attachVarTimestampTz(CodBytes* bytes, Variant* var)
{
    // 12 bytes, the same width varDetach hands out for this type, against 8 for the other
    // timestamps.
    return copyFixed<12>(bytes, var);
}

CodResult attachVarYMInterval(CodBytes* bytes, Variant* var)
{
    return copyFixed<4>(bytes, var);
}

CodResult attachVarDSInterval(CodBytes* bytes, Variant* var)
{
    return copyFixed<8>(bytes, var);
}

CodResult attachVarString(CodBytes* bytes, Variant* var)
{
    // Points into the caller's buffer and adds no terminator, so readers must go by len.
    var->vText.str = reinterpret_cast<CodChar*>(bytes->data);
    var->vText.len = bytes->size;
    return 0;
}

CodResult attachVarBinary(CodBytes* bytes, Variant* var)
{
    // Field by field: the value area is only 4-aligned.
    var->vBytes.data = bytes->data;
    var->vBytes.size = bytes->size;
    var->vBytes.reserved = bytes->reserved;
    return 0;
}

CodResult attachVarLob(CodBytes* bytes, Variant* var)
{
    var->vLob.data = bytes->data;
    var->vLob.size = bytes->size;
    // Cleared because the value area may still hold another value's bytes, which would otherwise
    // be taken for a cursor.
    var->vLob.cursor = nullptr;
    return 0;
}

CodResult attachVarNLob(CodBytes* bytes, Variant* var)
{
    return attachVarLob(bytes, var);
}

CodResult attachVarRowId(CodBytes* bytes, Variant* var)
{
    return copyFixed<16>(bytes, var);
}

CodResult attachUdtObject(CodBytes* bytes, Variant* var)
{
    // Copies just the 16-byte record header; the members it points to stay shared with the source.
    // The two collection functions below do the same with their 20-byte header.
    return copyFixed<16>(bytes, var);
}

CodResult attachUdtVarray(CodBytes* bytes, Variant* var)
{
    return copyFixed<20>(bytes, var);
}

CodResult attachUdtTable(CodBytes* bytes, Variant* var)
{
    return copyFixed<20>(bytes, var);
}

// The position in the list is the type id, so the entries must stay in the order of the ids and a
// type without an attach function needs its nullptr. The casts erase the signature: a caller must
// cast back to a function taking CodBytes* and Variant* and returning CodResult.
TypeProcArray gAttachArray = {
    TYPE_PROC_ARRAY_UNREGISTERED,
    {
        nullptr,                                        // UNKNOWN
        reinterpret_cast<CodPointer>(attachVarBool),    // BOOL
        reinterpret_cast<CodPointer>(attachVarInt8),    // TINYINT
        reinterpret_cast<CodPointer>(attachVarInt16),   // SMALLINT
        reinterpret_cast<CodPointer>(attachVarInt32),   // INTEGER
        reinterpret_cast<CodPointer>(attachVarInt64),   // BIGINT
        reinterpret_cast<CodPointer>(attachVarUint8),   // UTINYINT
        reinterpret_cast<CodPointer>(attachVarUint16),  // USMALLINT
        reinterpret_cast<CodPointer>(attachVarUint32),  // UINTEGER
        reinterpret_cast<CodPointer>(attachVarUint64),  // UBIGINT
        reinterpret_cast<CodPointer>(attachVarFloat),   // FLOAT
        reinterpret_cast<CodPointer>(attachVarDouble),  // DOUBLE
        reinterpret_cast<CodPointer>(attachVarNumber),  // NUMBER
        reinterpret_cast<CodPointer>(attachVarDate),    // DATE
        nullptr,                                        // SHORTDATE
        reinterpret_cast<CodPointer>(attachVarShortTime),
        reinterpret_cast<CodPointer>(attachVarTimestamp),
        reinterpret_cast<CodPointer>(attachVarTimestampLtz),
        reinterpret_cast<CodPointer>(attachVarTimestampTz),
        reinterpret_cast<CodPointer>(attachVarYMInterval),
        reinterpret_cast<CodPointer>(attachVarDSInterval),
        nullptr,  // UNUSED1
        nullptr,  // UNUSED2
        nullptr,  // UNUSED3
        reinterpret_cast<CodPointer>(attachVarString),  // CHAR
        reinterpret_cast<CodPointer>(attachVarString),  // NCHAR
        reinterpret_cast<CodPointer>(attachVarString),  // VARCHAR
        reinterpret_cast<CodPointer>(attachVarString),  // NVARCHAR
        reinterpret_cast<CodPointer>(attachVarBinary),  // RAW
        reinterpret_cast<CodPointer>(attachVarLob),     // CLOB
        reinterpret_cast<CodPointer>(attachVarLob),     // BLOB
        reinterpret_cast<CodPointer>(attachVarBinary),  // BIT
        reinterpret_cast<CodPointer>(attachVarRowId),   // ROWID
        reinterpret_cast<CodPointer>(attachVarNLob),    // NCLOB
        nullptr,                                        // CURSOR
        reinterpret_cast<CodPointer>(attachVarLob),     // JSON
        reinterpret_cast<CodPointer>(attachUdtObject),  // UDT_OBJECT
        reinterpret_cast<CodPointer>(attachUdtVarray),  // UDT_ARRAY
        reinterpret_cast<CodPointer>(attachUdtTable),   // UDT_TABLE
        reinterpret_cast<CodPointer>(attachVarLob),     // XML
        reinterpret_cast<CodPointer>(attachVarNumber),  // NUMERIC_FLOAT
    },
};

namespace {

// Set without a lock: varInit runs in the single-threaded library initialisation.
bool gVarInitDone = false;

inline bool isVarLenType(unsigned type)
{
    // The range test comes first because the id indexes the attribute table.
    return type < __DTYPE_COUNT__ && (gTypeDeclSet.attrs[type].group & TYPE_GROUP_VAR_LEN) != 0;
}

inline CodUint32 hashWord(CodUint32 v)
{
    return codHashUint32Raw(v);
}

// keep(p): a block inside the stack at or below pushOffset counts as pushed, with its size word.
void keep(CodStack* stack, const void* p)
{
    const auto* q = static_cast<const CodChar*>(p);
    // Null and pointers to memory outside the stack are skipped, so callers may pass any payload
    // without knowing where it lives.
    if (q < stack->buffer || q >= stack->buffer + stack->size) {
        return;
    }
    auto o = static_cast<CodUint32>(q - stack->buffer);
    // The pushed area lies above pushOffset, so keeping a block means lowering the offset to its
    // size word: with pushOffset 1200, a block at 1000 gives 996. Blocks already above the offset
    // change nothing, so the order of calls does not matter and the lowest block decides. The
    // second test prevents the subtraction from wrapping.
    if (o <= stack->pushOffset && o >= sizeof(CodUint32)) {
        stack->pushOffset = o - sizeof(CodUint32);
    }
}

// Declared ahead because members and values call each other for nested records and collections.
void keepValue(CodStack* stack, const Variant* value);

inline bool isRecordType(unsigned type)
{
    return type == DTYPE_RECORD || type == DTYPE_UDT_OBJECT;
}

inline bool isCollectionType(unsigned type)
{
    return type == DTYPE_UDT_ARRAY || type == DTYPE_UDT_TABLE;
}

// A member: the Variant itself, then its members or its payload.
void keepMember(CodStack* stack, const Variant* member)
{
    if (member == nullptr) {
        return;
    }
    // The member's own Variant is kept here, as keepValue does not do it for records and
    // collections.
    keep(stack, member);
    if (isRecordType(member->type) || isCollectionType(member->type)) {
        keepValue(stack, member);
    } else if (isVarLenType(member->type) && !member->isNull) {
        keep(stack, member->vText.str);
    }
}

void keepRecord(CodStack* stack, const Variant* value)
{
    // A loop instead of a recursion follows the chain of extra Variants that objects carry, so a
    // long chain does not use up the call stack.
    while (true) {
        const VarRecord& rec = value->vRecord;
        bool isObject = value->type == DTYPE_UDT_OBJECT || rec.isObject;
        // A NULL object has nothing to keep, but a plain record marked NULL is still walked as
        // long as it has a members array.
        if ((value->isNull && isObject) || rec.members == nullptr) {
            return;
        }
        keep(stack, rec.members);
        for (CodUint32 i = 0; i < rec.count; i++) {
            keepMember(stack, rec.members[i]);
        }
        if (!isObject) {
            return;
        }
        // An object keeps one more Variant after its members.
        const Variant* next = rec.members[rec.count];
        if (next == nullptr) {
            return;
        }
        keep(stack, next);
        // Another record goes round the loop again; anything else is kept with its payload and
        // ends the chain.
        if (!isRecordType(next->type)) {
            keepValue(stack, next);
            return;
        }
        value = next;
    }
}

void keepCollection(CodStack* stack, const Variant* value)
{
    VarrayMembers* members = value->vArray.members;
    if (value->isNull || members == nullptr) {
        return;
    }
    keep(stack, members);
    // For an index-by table the members block is kept and the walk stops there, as its elements
    // are not read through variants.
    if ((members->flags & VARRAY_INDEX_BY_TABLE) != 0 || members->variants == nullptr) {
        return;
    }
    keep(stack, members->variants);
    for (CodUint32 i = 0; i < members->variants->count; i++) {
        keepMember(stack, static_cast<const Variant*>(objArrayGet(members->variants, i)));
    }
}

void keepValue(CodStack* stack, const Variant* value)
{
    if (isRecordType(value->type)) {
        keepRecord(stack, value);
    } else if (isCollectionType(value->type)) {
        keepCollection(stack, value);
    } else {
        // A plain value keeps its own Variant and, if it has one, its payload. The two branches
        // above keep only what hangs below the value.
        keep(stack, value);
        if (value->type <= DTYPE_INVALID_ROW && isVarLenType(value->type) && !value->isNull) {
            keep(stack, value->vText.str);
        }
    }
}

}  // namespace

CodResult varInit(void)
{
    // Repeated calls succeed without registering twice. The flag is set only after success, so a
    // failed call can be tried again.
    if (gVarInitDone) {
        return 0;
    }
    if (registerTypeProcArray(&gAttachArray) != 0) {
        guardErrorCode();
        return -1;
    }
    gVarInitDone = true;
    return 0;
}

void varDetach(Variant* value, CodBytes* bytes)
{
    CodUint32 size;
    // The widths must match those of the attach functions, or a detached value could not be
    // attached again. The NULL flag is not consulted here.
    switch (value->type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
        case DTYPE_UTINYINT:
            size = 1;
            break;
        case DTYPE_SMALLINT:
        case DTYPE_USMALLINT:
            size = 2;
            break;
        case DTYPE_INTEGER:
        case DTYPE_UINTEGER:
        case DTYPE_FLOAT:
        case DTYPE_YM_INTERVAL:
            size = 4;
            break;
        case DTYPE_BIGINT:
        case DTYPE_UBIGINT:
        case DTYPE_DOUBLE:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_DS_INTERVAL:
            size = 8;
            break;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            // The whole in-memory struct, however many digits are in use.
            size = sizeof(CodNumber);
            break;
        case DTYPE_TIMESTAMP_TZ:
            size = 12;
            break;
        case DTYPE_ROWID:
            size = 16;
            break;
        default:
            // Variable-length values hand out the pointer and size they already hold, without a
            // copy.
            bytes->data = value->vBytes.data;
            bytes->size = value->vBytes.size;
            return;
    }
    // Points into the Variant itself, so the bytes are good only while the value exists and is not
    // overwritten.
    bytes->data = value->vArea;
    bytes->size = size;
}

CodUint16 varGetSize(const Variant* value)
{
    unsigned type = value->type;
    if (type == DTYPE_UNKNOWN) {
        // A NULL reports 1, as variable-length types do below; fixed types report their declared
        // size even when NULL.
        return value->isNull ? 1 : static_cast<CodUint16>(value->vText.len);
    }
    if (type >= __DTYPE_COUNT__) {
        return 0;
    }
    if (!isVarLenType(type)) {
        return static_cast<CodUint16>(gTypeDeclSet.attrs[type].size);
    }
    if (value->isNull) {
        return 1;
    }
    // Relies on the order of the ids: the variable-length types before CLOB are the four strings
    // and RAW, whose length is their size.
    if (type < DTYPE_CLOB) {
        return static_cast<CodUint16>(value->vText.len);
    }
    if (type == DTYPE_BIT) {
        // BIT is measured in bits, with the last byte as the most significant. Two bytes ending in
        // 0x05 have 5 leading zeros, so 16 - 5 = 11 bits. Only that last byte is examined, and an
        // all-zero single byte counts as 1 bit.
        CodUint32 n = value->vBits.size;
        if (n == 0) {
            return 1;
        }
        CodUint8 last = value->vBits.data[n - 1];
        // __builtin_clz is undefined for 0, hence the separate 8. It counts in 32 bits, so 24 is
        // taken off for a byte: clz(5) is 29 and leaves 5.
        CodUint32 leading = last == 0 ? 8 : static_cast<CodUint32>(__builtin_clz(last)) - 24;
        CodUint32 bits = 8 * n - leading;
        return static_cast<CodUint16>(bits == 0 ? 1 : bits);
    }
    return 8000;
}

CodUint32 varHash(const Variant* var)
{
    // All NULLs share one hash, whatever their type, and so land in the same hash partition. Types
    // without a case below get the same value.
    if (var->isNull) {
        return 0xFFFFFFFFu;
    }
    switch (var->type) {
        case DTYPE_BOOL:
        case DTYPE_UTINYINT:
            return hashWord(var->vUint8);
        case DTYPE_TINYINT:
            // Sign extension to 32 bits gives -1 the same hash as TINYINT, SMALLINT or INTEGER.
            // Changing what is hashed for a type would send its values to other partitions than
            // before.
            return hashWord(static_cast<CodUint32>(static_cast<CodInt32>(var->vInt8)));
        case DTYPE_SMALLINT:
            return hashWord(static_cast<CodUint32>(static_cast<CodInt32>(var->vInt16)));
        case DTYPE_USMALLINT:
            return hashWord(var->vUint16);
        case DTYPE_INTEGER:
        case DTYPE_UINTEGER:
        case DTYPE_YM_INTERVAL:
        case DTYPE_FLOAT:
            // FLOAT goes in as its bit pattern, not as a number, and DOUBLE likewise in the 64-bit
            // case below.
            return hashWord(var->vUint32);
        case DTYPE_BIGINT:
        case DTYPE_UBIGINT:
        case DTYPE_DS_INTERVAL:
        case DTYPE_DOUBLE:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
            return codHashUint64Raw(var->vUint64);
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return codHashNumberRaw(&var->vNumber);
        case DTYPE_TIMESTAMP_TZ:
            return codHashTimestampTz(var->vTimestampZone.stamp, var->vTimestampZone.bias);
        case DTYPE_CHAR:
        case DTYPE_NCHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
        case DTYPE_RAW:
        case DTYPE_JSON:
            // Hashes the bytes as they are: no collation is applied, so texts differing only in
            // case or trailing blanks are different inputs.
            return codHashBytes2(var->vBytes.data, var->vBytes.size, 0);
        default:
            return 0xFFFFFFFFu;
    }
}

void varKeepStackAbstract(CodStack* stack, const Variant* value)
{
    // The value must not be null. Call it while the result's blocks are still intact, since the
    // walk reads them to find the next ones.
    keepValue(stack, value);
}

CodBool varIsNegative(const Variant* var)
{
    // Does not look at the NULL flag, so the caller has to. Unsigned types and all others without
    // a case count as not negative.
    switch (var->type) {
        case DTYPE_TINYINT:
            return var->vInt8 < 0;
        case DTYPE_SMALLINT:
            return var->vInt16 < 0;
        case DTYPE_INTEGER:
        case DTYPE_YM_INTERVAL:
            return var->vInt32 < 0;
        case DTYPE_BIGINT:
        case DTYPE_DS_INTERVAL:
            return var->vInt64 < 0;
        case DTYPE_FLOAT:
            // By the rules of floating-point comparison, -0.0 and NaN are not negative here.
            return var->vFloat < 0.0F;
        case DTYPE_DOUBLE:
            return var->vDouble < 0.0;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            // Goes by the sign field alone, where zero means not negative.
            return var->vNumber.sign != 0;
        default:
            return COD_FALSE;
    }
}

CodBool varTableMemberIsDelete(const VarrayMembers* array, CodUint32 id)
{
    // Spares the lookup when nothing was deleted. Otherwise id must be a valid position in
    // variants, and the array's own checkIsDeleted decides.
    if (array->deleteCount == 0) {
        return COD_FALSE;
    }
    return array->checkIsDeleted(static_cast<Variant*>(objArrayGet(array->variants, id)));
}

CodBool varValueHasNull(const Variant* value)
{
    if (value->isNull) {
        return COD_TRUE;
    }
    switch (value->type) {
        case DTYPE_UDT_ARRAY:
        case DTYPE_UDT_TABLE: {
            // A varray with a real limit is answered without looking at its elements; only one
            // with the limit 0xFFFFFFFF is searched like a table.
            if (value->type == DTYPE_UDT_ARRAY && value->vArray.limit != 0xFFFFFFFFu) {
                return COD_FALSE;
            }
            const VarrayMembers* members = value->vArray.members;
            if (members == nullptr || (members->flags & VARRAY_INDEX_BY_TABLE) != 0 || members->variants == nullptr) {
                return COD_FALSE;
            }
            for (CodUint32 i = 0; i < members->variants->count; i++) {
                // Deleted slots are passed over before their Variant is examined, so a NULL left
                // in one does not count.
                if (varTableMemberIsDelete(members, i)) {
                    continue;
                }
                // Recurses into nested values, so a NULL at a deeper level is found too, and the
                // search stops at the first one.
                if (varValueHasNull(static_cast<const Variant*>(objArrayGet(members->variants, i)))) {
                    return COD_TRUE;
                }
            }
            return COD_FALSE;
        }
        case DTYPE_UDT_OBJECT:
        case DTYPE_RECORD: {
            const VarRecord& rec = value->vRecord;
            // Only objects are searched; a plain record that is not NULL itself answers false even
            // if a field is NULL.
            if (!rec.isObject || rec.count == 0 || rec.members == nullptr) {
                return COD_FALSE;
            }
            for (CodUint32 i = 0; i < rec.count; i++) {
                // Unlike in keepMember, the entries are not tested for null pointers, so each of
                // the first count slots must hold a Variant.
                if (varValueHasNull(rec.members[i])) {
                    return COD_TRUE;
                }
            }
            return COD_FALSE;
        }
        default:
            return COD_FALSE;
    }
}
