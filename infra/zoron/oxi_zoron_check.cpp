/*
 * oxi_zoron_check.cpp
 *    zoronCheckData: the deep check of untrusted zoron documents.
 */
#include "zoron/oxi_zoron_check.h"

#include "error/oxi_error_base.h"
#include "number/oxi_number_data.h"
#include "zoron/oxi_zoron_internal.h"

namespace {

using zoron::load16;
using zoron::load32;
using zoron::load64;
using zoron::raiseOutOfBounds;

// 24 * 60 * 60 * 1000000 - 1, the last value inside one day. The bound is inclusive: checkDateTime
// refuses 86400000000.
constexpr CodUint64 kMaxTimeOfDay = 86399999999ULL;

/*
 * The bytes charged so far against the bytes of the view. Each value is charged what it holds
 * itself (a container its header, table and key records), so a valid document never passes its
 * length, while values that share bytes soon do; the walk's work stays linear in the length.
 */
struct Budget {
    // 64 bits wide, and the walk stops at the first excess, so adding one more 32-bit span cannot
    // wrap the sum before it is compared.
    CodUint64 used;
    // Length of the view the walk started from. Nested containers share this one budget and never
    // get a limit of their own.
    CodUint64 limit;

    // Adds first and compares afterwards, so reaching the limit exactly passes: with limit 20 and
    // used 17, a charge of 3 succeeds and one more byte fails. After a failure the sum stays over
    // the limit, so the caller has to stop the walk.
    CodResult charge(CodUint64 n)
    {
        used += n;
        if (used > limit) {
            COD_RAISE(ERR_CMM_ZORON_DATA_LENGTH_MISMATCHED, "zoron data length %d mismatch the actual data length %d",
                      static_cast<CodInt32>(used), static_cast<CodInt32>(limit));
            return -1;
        }
        return 0;
    }
};

CodResult invalidDateTime()
{
    codSetErrorCode(ERR_CMM_ZORON_INVALID_DATETIME);
    return -1;
}

CodResult lengthMismatch(CodUint64 declared, CodUint64 actual)
{
    COD_RAISE(ERR_CMM_ZORON_DATA_LENGTH_MISMATCHED, "zoron data length %d mismatch the actual data length %d",
              static_cast<CodInt32>(declared), static_cast<CodInt32>(actual));
    return -1;
}

// Reads eight payload bytes without a bounds test of its own; both callers compare the fixed width
// with the view length first. COD_DATE_MIN_VALUE and COD_DATE_MAX_VALUE themselves are accepted.
CodResult checkDateTime(CodUint32 tag, const CodUint8* payload)
{
    CodInt64 v = static_cast<CodInt64>(load64(payload));
    if (tag == ZORON_TYPE_TIME) {
        // Taken as unsigned: a negative time of day is out of range too.
        return static_cast<CodUint64>(v) > kMaxTimeOfDay ? invalidDateTime() : 0;
    }
    return v < COD_DATE_MIN_VALUE || v > COD_DATE_MAX_VALUE ? invalidDateTime() : 0;
}

/*
 * The stored number forms are 1 to 18 bytes and the 20-byte record; a length outside them is
 * damaged number data like any other, refused without decoding what every reader decodes again.
 */
CodResult checkNumber(const ZoronData& d, CodUint64 index, CodUint64* span)
{
    CodBytes bytes{};
    if (zoron::readNumberBytes(d, index, &bytes) != 0) {
        return -1;
    }
    // Refuses the empty number and the single length between the longest short form and the
    // 20-byte record. The span set below adds one for the length byte, so a 5-byte number spans 6
    // and is charged 7 with its tag.
    if (bytes.size == 0 || bytes.size == COD_NUMBER_DATA_MAX_SIZE + 1) {
        return zoron::raiseInvalidNumber();
    }
    *span = 1 + bytes.size;
    return 0;
}

// Handles strings and binaries alike; only text has its content tested. The span covers the length
// varint and the bytes but not the tag: 3 bytes behind a one-byte varint give 4, and checkScalar
// then charges 5.
CodResult checkCounted(const ZoronData& d, CodUint64 index, bool isText, CodUint64* span)
{
    const CodUint8* bytes = nullptr;
    CodUint32 size = 0;
    CodUint32 varintLen = 0;
    if (zoron::readCounted(d, index, &bytes, &size, &varintLen) != 0) {
        return -1;
    }
    if (isText && zoron::checkText(bytes, size) != 0) {
        return -1;
    }
    *span = static_cast<CodUint64>(varintLen) + size;
    return 0;
}

// Declared ahead because the walk is mutually recursive: checkValue calls these two, and they come
// back to it through checkMember.
CodResult checkObject(Budget& budget, const ZoronObject& o, CodUint32 depth);
CodResult checkArray(Budget& budget, const ZoronArray& a, CodUint32 depth);

/* A scalar whose tag starts v; v runs to the end of the enclosing container. */
inline CodResult checkScalar(Budget& budget, const ZoronData& v, CodUint32 tag)
{
    CodUint64 span = 0;
    switch (tag) {
        case ZORON_TYPE_STRING:
        case ZORON_TYPE_BINARY:
            if (checkCounted(v, 1, tag == ZORON_TYPE_STRING, &span) != 0) {
                return -1;
            }
            break;
        case ZORON_TYPE_NUMBER:
            if (checkNumber(v, 1, &span) != 0) {
                return -1;
            }
            break;
        case ZORON_TYPE_NULL:
            break;
        default: {
            span = zoron::fixedWidth(static_cast<ZoronType>(tag));
            // This test has to precede checkDateTime, which loads the payload unchecked. The type
            // byte accounts for the extra 1.
            if (1 + span > v.len) {
                return raiseOutOfBounds(v.len, 1 + span);
            }
            if ((tag == ZORON_TYPE_TIMESTAMP || tag == ZORON_TYPE_DATE || tag == ZORON_TYPE_TIME) &&
                checkDateTime(tag, v.ptr + 1) != 0) {
                return -1;
            }
            break;
        }
    }
    return budget.charge(1 + span);
}

/* Any value whose tag starts v; containers are walked one level deeper than depth says. */
CodResult checkValue(Budget& budget, const ZoronData& v, CodUint32 tag, CodUint32 depth)
{
    if (tag == ZORON_TYPE_OBJECT) {
        ZoronData view{};
        // The 4 is the width of one key table entry, the same stride checkObject uses to step
        // through keyOffsets.
        if (zoron::readContainer(v, 1, 4, &view) != 0) {
            return -1;
        }
        return checkObject(budget, ZoronObject{view, view.ptr + ZORON_CONTAINER_HEADER_LEN}, depth);
    }
    if (tag == ZORON_TYPE_ARRAY) {
        ZoronData view{};
        if (zoron::readContainer(v, 1, ZORON_ARRAY_ENTRY_LEN, &view) != 0) {
            return -1;
        }
        return checkArray(budget, ZoronArray{view, view.ptr + ZORON_CONTAINER_HEADER_LEN}, depth);
    }
    return checkScalar(budget, v, tag);
}

/* A member: scalars, the most of them, are checked in the caller's loop without a call. */
inline CodResult checkMember(Budget& budget, const ZoronData& v, CodUint32 tag, CodUint32 depth)
{
    return tag == ZORON_TYPE_OBJECT || tag == ZORON_TYPE_ARRAY ? checkValue(budget, v, tag, depth)
                                                               : checkScalar(budget, v, tag);
}

CodResult checkObject(Budget& budget, const ZoronObject& o, CodUint32 depth)
{
    // depth counts the containers around this one, so the root arrives with 0. With a limit of
    // 100, a container at depth 99 passes and one at depth 100 is refused. Testing before the loop
    // also bounds the recursion on the call stack.
    if (depth + 1 > ZORON_MAX_DEPTH) {
        COD_RAISE(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
        return -1;
    }
    const CodUint32 count = o.data.aux;
    const CodUint32 len = o.data.len;
    // Pays for the header and the whole key table at once; key records and values are charged in
    // the loop. A 3-byte key with a 2-byte string costs 4 here, 5 for the key record and 4 for the
    // value.
    if (budget.charge(ZORON_CONTAINER_HEADER_LEN + 4ULL * count) != 0) {
        return -1;
    }
    const CodUint8* prevKey = nullptr;
    CodUint32 prevLen = 0;
    for (CodUint32 i = 0; i < count; i++) {
        // Stored offsets count from the count field, 5 bytes into the container. The sum is 64-bit
        // so that an offset near the 32-bit maximum cannot wrap to a small position. Offset 20
        // with a 3-byte key puts the key length at 25, the key at 27 and the tag at 30, so len
        // must be at least 31.
        CodUint64 at = static_cast<CodUint64>(load32(o.keyOffsets + 4 * i)) + 5;
        if (at + 2 > len) {
            return raiseOutOfBounds(len, at + 2);
        }
        CodUint32 keyLen = load16(o.data.ptr + at);
        CodUint64 tagPos = at + 2 + keyLen;
        if (tagPos > len) {
            return raiseOutOfBounds(len, tagPos);
        }
        // The key fits but ends flush with the container, leaving no byte for the tag that is read
        // next.
        if (tagPos == len) {
            return raiseOutOfBounds(len, tagPos + 1);
        }
        CodUint32 tag = o.data.ptr[tagPos];
        if (!zoron::tagIsValid(tag)) {
            return zoron::raiseInvalidType(tag);
        }
        const CodUint8* key = o.data.ptr + at + 2;
        // Equal keys fail as well as descending ones. The first key has no predecessor, hence the
        // test on i; prevKey points into the document, so nothing is copied.
        if (i > 0 && zoron::compareKeys(prevKey, prevLen, key, keyLen) >= 0) {
            COD_RAISE(ERR_CMM_ZORON_INVALID_KEY, "unordered or duplicated zoron object keys");
            return -1;
        }
        prevKey = key;
        prevLen = keyLen;
        if (budget.charge(2ULL + keyLen) != 0) {
            return -1;
        }
        // The table gives no value length, so the view runs to the container's end and the value's
        // own length field or type decides how much of it is used.
        ZoronData member{o.data.ptr + tagPos, static_cast<CodUint32>(len - tagPos), 0};
        if (checkMember(budget, member, tag, depth + 1) != 0) {
            return -1;
        }
    }
    return 0;
}

// For these types the array entry itself holds the value, so there are no further bytes to follow
// or charge.
bool isInlineTag(CodUint32 tag)
{
    return tag == ZORON_TYPE_BOOL || tag == ZORON_TYPE_NULL || tag == ZORON_TYPE_TINYINT ||
           tag == ZORON_TYPE_SMALLINT || tag == ZORON_TYPE_INTEGER || tag == ZORON_TYPE_FLOAT;
}

/* The out-of-line element at offset word from the array's count field, which must repeat tag. */
CodResult checkElement(Budget& budget, const ZoronData& a, CodUint32 tag, CodUint32 word, CodUint32 depth)
{
    CodUint64 pos = static_cast<CodUint64>(word) + 5;
    if (pos >= a.len) {
        return raiseOutOfBounds(a.len, pos + 1);
    }
    // The caller has already validated tag, so equality also proves the tag byte in front of the
    // value valid.
    if (a.ptr[pos] != tag) {
        return zoron::raiseUnexpectedType(static_cast<ZoronType>(tag), a.ptr[pos]);
    }
    return checkMember(budget, ZoronData{a.ptr + pos, static_cast<CodUint32>(a.len - pos), 0}, tag, depth);
}

CodResult checkArray(Budget& budget, const ZoronArray& a, CodUint32 depth)
{
    if (depth + 1 > ZORON_MAX_DEPTH) {
        COD_RAISE(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
        return -1;
    }
    const CodUint32 count = a.data.aux;
    // Entries are paid for here in full, so inline elements cost nothing more. An out-of-line
    // element is charged again for its own bytes, including the repeated tag.
    if (budget.charge(ZORON_CONTAINER_HEADER_LEN + static_cast<CodUint64>(ZORON_ARRAY_ENTRY_LEN) * count) != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < count; i++) {
        const CodUint8* entry = a.valueEntry + ZORON_ARRAY_ENTRY_LEN * i;
        CodUint32 tag = entry[0];
        if (!zoron::tagIsValid(tag)) {
            return zoron::raiseInvalidType(tag);
        }
        if (!isInlineTag(tag) && checkElement(budget, a.data, tag, load32(entry + 1), depth + 1) != 0) {
            return -1;
        }
    }
    return 0;
}

/* The root scalar of tag filling all of d; containers are told apart before. */
CodResult checkRootScalar(const ZoronData& d, CodUint32 tag)
{
    // No budget is needed for a single value: its length must match the document exactly. A 3-byte
    // string with a one-byte varint needs a document of 5 bytes; a sixth byte is a length
    // mismatch.
    CodUint64 span = 0;
    switch (tag) {
        case ZORON_TYPE_STRING:
        case ZORON_TYPE_BINARY: {
            const CodUint8* bytes = nullptr;
            CodUint32 size = 0;
            CodUint32 varintLen = 0;
            if (zoron::readCounted(d, 1, &bytes, &size, &varintLen) != 0) {
                return -1;
            }
            span = static_cast<CodUint64>(varintLen) + size;
            if (1 + span != d.len) {
                return lengthMismatch(1 + span, d.len);
            }
            return tag == ZORON_TYPE_STRING ? zoronCheckValidUTF8(bytes, size) : 0;
        }
        case ZORON_TYPE_NUMBER: {
            CodBytes bytes{};
            CodNumber n{};
            if (zoron::readNumberBytes(d, 1, &bytes) != 0) {
                return -1;
            }
            // The 2 stands for the tag and the length byte.
            if (bytes.size + 2ULL != d.len) {
                return lengthMismatch(bytes.size + 2ULL, d.len);
            }
            // A root number is decoded in full, whereas checkNumber judges a member by its length
            // alone.
            if (codDecodeNumber(&bytes, &n) != 0) {
                guardErrorCode();
                return -1;
            }
            return 0;
        }
        default:
            span = zoron::fixedWidth(static_cast<ZoronType>(tag));
            if (1 + span != d.len) {
                return lengthMismatch(1 + span, d.len);
            }
            if (tag == ZORON_TYPE_TIMESTAMP || tag == ZORON_TYPE_DATE || tag == ZORON_TYPE_TIME) {
                return checkDateTime(tag, d.ptr + 1);
            }
            return 0;
    }
}

}  // namespace

CodResult zoronCheckData(const Zoron* doc)
{
    const ZoronData& d = doc->data;
    // Must come before the tag is read, since an empty document has no first byte.
    if (d.len == 0) {
        return raiseOutOfBounds(0, 0);
    }
    CodUint32 tag = d.ptr[0];
    if (!zoron::tagIsValid(tag)) {
        return zoron::raiseInvalidType(tag);
    }
    if (tag != ZORON_TYPE_OBJECT && tag != ZORON_TYPE_ARRAY) {
        return checkRootScalar(d, tag);
    }
    ZoronData view{};
    CodUint32 width = tag == ZORON_TYPE_OBJECT ? 4 : ZORON_ARRAY_ENTRY_LEN;
    if (zoron::readContainer(d, 1, width, &view) != 0) {
        return -1;
    }
    // Bytes left over after the root container are refused. The size field excludes the tag and
    // itself, so a field of 20 declares a document of 25 bytes.
    if (view.len != d.len) {
        return lengthMismatch(static_cast<CodUint64>(load32(d.ptr + 1)) + 5, d.len);
    }
    Budget budget{0, d.len};
    if (tag == ZORON_TYPE_OBJECT) {
        return checkObject(budget, ZoronObject{view, view.ptr + ZORON_CONTAINER_HEADER_LEN}, 0);
    }
    return checkArray(budget, ZoronArray{view, view.ptr + ZORON_CONTAINER_HEADER_LEN}, 0);
}

// Starts a fresh budget over this view, so separate calls do not share their charges. The levels
// above still count through depth: at 98 this container may hold one more level of containers, but
// not two.
CodResult zoronObjectCheck(const ZoronObject* object, CodUint32 depth)
{
    Budget budget{0, object->data.len};
    return checkObject(budget, *object, depth);
}

CodResult zoronArrayCheck(const ZoronArray* array, CodUint32 depth)
{
    Budget budget{0, array->data.len};
    return checkArray(budget, *array, depth);
}

CodResult zoronLazyValueCheck(const ZoronLazyValue* lazyValue, CodUint32 depth)
{
    const ZoronData& d = lazyValue->data;
    Budget budget{0, d.len};
    // The two forms differ in what data covers. For an array member it is the array, with type and
    // valuePos standing in for the entry; otherwise it begins at the value's own tag.
    if (lazyValue->isArrayMember) {
        CodUint32 tag = lazyValue->type;
        if (!zoron::tagIsValid(tag)) {
            return zoron::raiseInvalidType(tag);
        }
        // depth is passed on unchanged, while checkArray adds one for its elements, so the
        // caller's level must already include the enclosing array.
        return isInlineTag(tag) ? 0 : checkElement(budget, d, tag, lazyValue->valuePos, depth);
    }
    if (d.len == 0) {
        return raiseOutOfBounds(0, 0);
    }
    CodUint32 tag = d.ptr[0];
    if (!zoron::tagIsValid(tag)) {
        return zoron::raiseInvalidType(tag);
    }
    // The value need not fill d: bytes after it are ignored, unlike the exact fit zoronCheckData
    // demands of a root.
    return checkValue(budget, d, tag, depth);
}
