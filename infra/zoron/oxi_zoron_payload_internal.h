/*
 * oxi_zoron_payload_internal.h
 *    The payload readers of each tag and the member and element readers built on them, inline so
 *    that a walk of a whole document (the JSON text writer) reads each value without a call.
 */
#ifndef OXI_ZORON_PAYLOAD_INTERNAL_H
#define OXI_ZORON_PAYLOAD_INTERNAL_H

#include <cstring>
#include <type_traits>

#include "error/oxi_error_base.h"
#include "number/oxi_number_data.h"
#include "zoron/oxi_zoron_internal.h"

namespace zoron {

/*
 * Payload<T>::read(d, p, out) reads the payload of a T at p within d. Inline types (those an
 * array entry holds in its word) also give fromWord.
 */
template <ZoronType T>
struct Payload;

// Payloads of fixed size: the bytes at p are the value itself, with no length before them. p is
// the position just after the tag, and the type OutT alone fixes how many bytes are taken.
template <typename OutT>
struct FixedPayload {
    using Out = OutT;
    static constexpr bool kInline = false;
    static CodResult read(const ZoronData& d, CodUint64 p, Out* out)
    {
        // p is 64 bits wide, so the sum cannot wrap even when p comes from a 32-bit offset near
        // its limit. A payload that ends exactly at d.len is accepted.
        if (p + sizeof(Out) > d.len) {
            return raiseOutOfBounds(d.len, p);
        }
        // A payload can start at any byte, so it is copied; a cast to Out* could make an unaligned
        // read.
        std::memcpy(out, d.ptr + p, sizeof(Out));
        return 0;
    }
};

// Values that fit an array entry's 4-byte word. The inherited read serves the same type after a
// tag, as in an object member or at the top of a document; fromWord serves array entries. OutT
// must not be wider than the word.
template <typename OutT>
struct InlinePayload : FixedPayload<OutT> {
    static constexpr bool kInline = true;
    // The low bytes of the word (little-endian), so tinyint and smallint keep their low 8 or 16 bits.
    static OutT fromWord(CodUint32 word)
    {
        // The bits are copied, not converted: a float comes back from its bit pattern, and for a
        // tinyint the word 0x000000FF gives -1, just as 0xFFFFFFFF does.
        OutT v;
        std::memcpy(&v, &word, sizeof(v));
        return v;
    }
};

// Not built on InlinePayload, because the stored value is normalised: a nonzero byte becomes
// COD_TRUE rather than being copied as it stands.
template <>
struct Payload<ZORON_TYPE_BOOL> {
    using Out = CodBool;
    static constexpr bool kInline = true;
    static CodResult read(const ZoronData& d, CodUint64 p, Out* out)
    {
        if (p + 1 > d.len) {
            return raiseOutOfBounds(d.len, p);
        }
        *out = d.ptr[p] != 0 ? COD_TRUE : COD_FALSE;
        return 0;
    }
    // The whole word is tested, not just its low byte, so 0x100 is true here, while a tinyint made
    // from the same word would be 0.
    static Out fromWord(CodUint32 word) { return word != 0 ? COD_TRUE : COD_FALSE; }
};

template <>
struct Payload<ZORON_TYPE_TINYINT> : InlinePayload<CodInt8> {};
template <>
struct Payload<ZORON_TYPE_SMALLINT> : InlinePayload<CodInt16> {};
template <>
struct Payload<ZORON_TYPE_INTEGER> : InlinePayload<CodInt32> {};
template <>
struct Payload<ZORON_TYPE_FLOAT> : InlinePayload<CodFloat> {};
// From here on the fixed types are not inline: an array entry holds an offset to them, and their
// bytes lie after a repeated tag.
template <>
struct Payload<ZORON_TYPE_BIGINT> : FixedPayload<CodInt64> {};
template <>
struct Payload<ZORON_TYPE_DOUBLE> : FixedPayload<CodDouble> {};
// Timestamp and date share one C type, so only the tag tells them apart once the value has been
// read.
template <>
struct Payload<ZORON_TYPE_TIMESTAMP> : FixedPayload<CodDate> {};
template <>
struct Payload<ZORON_TYPE_DATE> : FixedPayload<CodDate> {};
template <>
struct Payload<ZORON_TYPE_TIME> : FixedPayload<CodShortTime> {};

/* Strings and binaries: a varint length, then the bytes, returned as a view. */
template <typename OutT>
struct CountedPayload {
    using Out = OutT;
    static constexpr bool kInline = false;
    // The view points into d's bytes and nothing is copied, so it lives only as long as the
    // document. The const is cast away to fit the view types; writing through the pointer would
    // change the document. varintLen is optional and is handed on to readCounted.
    static CodResult read(const ZoronData& d, CodUint64 p, Out* out, CodUint32* varintLen = nullptr)
    {
        const CodUint8* bytes = nullptr;
        CodUint32 size = 0;
        if (readCounted(d, p, &bytes, &size, varintLen) != 0) {
            return -1;
        }
        // Must be decided at compile time: *out has just one of the two types, and the other
        // assignment would not compile.
        if constexpr (std::is_same_v<OutT, CodText>) {
            *out = CodText{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(bytes)), size, 0};
        } else {
            *out = CodBytes{const_cast<CodUint8*>(bytes), size, 0};
        }
        return 0;
    }
};

template <>
struct Payload<ZORON_TYPE_STRING> : CountedPayload<CodText> {};
template <>
struct Payload<ZORON_TYPE_BINARY> : CountedPayload<CodBytes> {};

// Unlike strings, a number is decoded into a value of its own, so the result does not depend on
// the document's bytes afterwards.
template <>
struct Payload<ZORON_TYPE_NUMBER> {
    using Out = CodNumber;
    static constexpr bool kInline = false;
    static CodResult read(const ZoronData& d, CodUint64 p, Out* out)
    {
        // A view of the encoded digits; readNumberBytes has already bounded its length and refused
        // data that codNumberDataFits rejects.
        CodBytes bytes{};
        if (readNumberBytes(d, p, &bytes) != 0) {
            return -1;
        }
        if (codDecodeNumber(&bytes, out) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
};

/* Objects and arrays: a view from the tag, its table of entryWidth-byte entries 7 bytes on. */
template <typename OutT, CodUint32 entryWidth>
struct ContainerPayload {
    using Out = OutT;
    static constexpr bool kInline = false;
    static CodResult read(const ZoronData& d, CodUint64 p, Out* out)
    {
        // The view begins one byte before p, at the tag. With the tag at 0 and p at 1, the entry
        // table starts at byte 7 of the view: tag, 4 bytes of size, 2 of count.
        ZoronData view{};
        if (readContainer(d, p, entryWidth, &view) != 0) {
            return -1;
        }
        *out = Out{view, view.ptr + ZORON_CONTAINER_HEADER_LEN};
        return 0;
    }
};

// An object's table holds 4-byte offsets to key records; an array's entries hold a tag and a word.
template <>
struct Payload<ZORON_TYPE_OBJECT> : ContainerPayload<ZoronObject, 4> {};
template <>
struct Payload<ZORON_TYPE_ARRAY> : ContainerPayload<ZoronArray, ZORON_ARRAY_ENTRY_LEN> {};

template <ZoronType T>
using OutOf = typename Payload<T>::Out;

/* The payload after the tag at p, into the value's member of that tag. */
inline CodResult readPayloadInto(const ZoronData& d, CodUint64 p, CodUint32 tag, ZoronValue* v)
{
    // Only the payload member is written; setting v->type is left to the caller, as readValueAt
    // does.
    switch (tag) {
        case ZORON_TYPE_OBJECT:
            return Payload<ZORON_TYPE_OBJECT>::read(d, p, &v->object);
        case ZORON_TYPE_ARRAY:
            return Payload<ZORON_TYPE_ARRAY>::read(d, p, &v->array);
        case ZORON_TYPE_STRING:
            return Payload<ZORON_TYPE_STRING>::read(d, p, &v->string);
        case ZORON_TYPE_NUMBER:
            return Payload<ZORON_TYPE_NUMBER>::read(d, p, &v->number);
        case ZORON_TYPE_BOOL:
            return Payload<ZORON_TYPE_BOOL>::read(d, p, &v->boolean);
        // Null has no payload, so nothing is read or bounded here; a null tag may be the last byte
        // of d.
        case ZORON_TYPE_NULL:
            return 0;
        case ZORON_TYPE_TINYINT:
            return Payload<ZORON_TYPE_TINYINT>::read(d, p, &v->tinyint);
        case ZORON_TYPE_SMALLINT:
            return Payload<ZORON_TYPE_SMALLINT>::read(d, p, &v->smallint);
        case ZORON_TYPE_INTEGER:
            return Payload<ZORON_TYPE_INTEGER>::read(d, p, &v->integer);
        case ZORON_TYPE_BIGINT:
            return Payload<ZORON_TYPE_BIGINT>::read(d, p, &v->bigint);
        case ZORON_TYPE_FLOAT:
            return Payload<ZORON_TYPE_FLOAT>::read(d, p, &v->floatVal);
        case ZORON_TYPE_DOUBLE:
            return Payload<ZORON_TYPE_DOUBLE>::read(d, p, &v->doubleVal);
        case ZORON_TYPE_BINARY:
            return Payload<ZORON_TYPE_BINARY>::read(d, p, &v->binary);
        case ZORON_TYPE_TIMESTAMP:
            return Payload<ZORON_TYPE_TIMESTAMP>::read(d, p, &v->timestamp);
        case ZORON_TYPE_DATE:
            return Payload<ZORON_TYPE_DATE>::read(d, p, &v->date);
        case ZORON_TYPE_TIME:
            return Payload<ZORON_TYPE_TIME>::read(d, p, &v->time);
        default:
            return raiseInvalidType(tag);
    }
}

// index is the position of the tag, not of the payload. On a payload error value->type may already
// be set, so the value must not be used unless 0 is returned.
inline CodResult readValueAt(const ZoronData& d, CodUint64 index, ZoronValue* value)
{
    if (index >= d.len) {
        return raiseOutOfBounds(d.len, index);
    }
    CodUint32 tag = d.ptr[index];
    if (!tagIsValid(tag)) {
        return raiseInvalidType(tag);
    }
    value->type = static_cast<ZoronType>(tag);
    return readPayloadInto(d, index + 1, tag, value);
}

/* The key record at an offset of the table; the member's tag lies at *valueTypeIndex. */
inline CodResult keyAt(const ZoronObject* o, CodUint32 keyOffset, const CodUint8** key, CodUint32* keyLen,
                       CodUint32* valueTypeIndex)
{
    // Stored offsets count from the count field, 5 bytes after the tag, so a record at byte 15 of
    // the view is stored as 10. The record is a 16-bit key length, the key, then the member's tag.
    // With a 3-byte key it spans 15 to 19 and the tag is at 20.
    CodUint64 at = static_cast<CodUint64>(keyOffset) + 5;
    const CodUint32 len = o->data.len;
    if (at + 2 > len) {
        return raiseOutOfBounds(len, at + 2);
    }
    CodUint32 k = load16(o->data.ptr + at);
    // A key may end exactly at the end of the object, which leaves *valueTypeIndex equal to len.
    // Whoever reads the tag must therefore check that position again, as memberTag, readValueAt
    // and lazyAt do.
    if (at + 2 + k > len) {
        return raiseOutOfBounds(len, at + 2 + k);
    }
    *key = o->data.ptr + at + 2;
    *keyLen = k;
    *valueTypeIndex = static_cast<CodUint32>(at + 2 + k);
    return 0;
}

// Reads one table entry. Only the index is checked against the count: that the whole table lies
// inside the data was established by readContainer, so the array must come from there.
inline CodResult entryAt(const ZoronArray* a, CodInt64 index, CodUint32* tag, CodUint32* word)
{
    CodUint32 count = a->data.aux;
    // The count is widened to the signed 64-bit type for the comparison, so a negative index is
    // not mistaken for a large one.
    if (index < 0 || index >= count) {
        return raiseOutOfBounds(count, static_cast<CodUint64>(index));
    }
    const CodUint8* entry = a->valueEntry + ZORON_ARRAY_ENTRY_LEN * index;
    *tag = entry[0];
    if (!tagIsValid(*tag)) {
        return raiseInvalidType(*tag);
    }
    *word = load32(entry + 1);
    return 0;
}

// Must name the same tags as the Payload types with kInline true, plus null, whose word is
// ignored. A tag missing here would have its value taken for an offset.
inline bool isInlineTag(CodUint32 tag)
{
    switch (tag) {
        case ZORON_TYPE_BOOL:
        case ZORON_TYPE_NULL:
        case ZORON_TYPE_TINYINT:
        case ZORON_TYPE_SMALLINT:
        case ZORON_TYPE_INTEGER:
        case ZORON_TYPE_FLOAT:
            return true;
        default:
            return false;
    }
}

/* An inline element's value from its entry word. */
inline void inlineValue(CodUint32 tag, CodUint32 word, ZoronValue* v)
{
    // The caller must have asked isInlineTag first: another tag would set the type and leave the
    // value unset, with no error.
    v->type = static_cast<ZoronType>(tag);
    switch (tag) {
        case ZORON_TYPE_BOOL:
            v->boolean = Payload<ZORON_TYPE_BOOL>::fromWord(word);
            break;
        case ZORON_TYPE_TINYINT:
            v->tinyint = Payload<ZORON_TYPE_TINYINT>::fromWord(word);
            break;
        case ZORON_TYPE_SMALLINT:
            v->smallint = Payload<ZORON_TYPE_SMALLINT>::fromWord(word);
            break;
        case ZORON_TYPE_INTEGER:
            v->integer = Payload<ZORON_TYPE_INTEGER>::fromWord(word);
            break;
        case ZORON_TYPE_FLOAT:
            v->floatVal = Payload<ZORON_TYPE_FLOAT>::fromWord(word);
            break;
        default:  // null
            break;
    }
}

}  // namespace zoron

#endif  // OXI_ZORON_PAYLOAD_INTERNAL_H
