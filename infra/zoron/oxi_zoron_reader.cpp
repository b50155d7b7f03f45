/*
 * oxi_zoron_reader.cpp
 *    Bounded readers of zoron documents: the document handle, value views, objects by key, arrays
 *    by index, lazy values and iterators. Every family shares one payload reader per tag.
 */
#include "zoron/oxi_zoron_reader.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number_data.h"
#include "zoron/oxi_zoron_internal.h"
#include "zoron/oxi_zoron_payload_internal.h"

namespace zoron {

// Checks the header and table of an object or array and makes the view that the other readers rely
// on. index is the byte after the tag and must be at least 1, since the view reaches back to the
// tag. The members themselves are not checked here; each is bounded when it is read.
CodResult readContainer(const ZoronData& d, CodUint64 index, CodUint32 entryWidth, ZoronData* view)
{
    // The size (4 bytes) and the count (2 bytes) must be present before either is loaded.
    if (index + 6 > d.len) {
        return raiseOutOfBounds(d.len, index + 6);
    }
    CodUint32 size = load32(d.ptr + index);
    CodUint32 count = load16(d.ptr + index + 4);
    // With index 1, two members and 4-byte entries, the table ends at 1 + 6 + 8 = 15.
    CodUint64 tableEnd = index + 6 + static_cast<CodUint64>(entryWidth) * count;
    if (tableEnd > d.len) {
        return raiseOutOfBounds(d.len, tableEnd);
    }
    // The stored size leaves out the tag and the size field but includes the count. With index 1
    // and size 20 the container ends at 25, and the view is 20 + 5 = 25 bytes long. Once this
    // check has passed, size + 5 cannot overflow 32 bits.
    CodUint64 end = index + 4 + size;
    if (end > d.len) {
        return raiseOutOfBounds(d.len, end);
    }
    // A table running past the container's own end would make its members reach into its
    // neighbours' bytes; no builder writes one.
    if (tableEnd > end) {
        // Both figures are counted from the container's tag, as positions in its view are, not
        // from the start of d.
        return raiseOutOfBounds(static_cast<CodUint64>(size) + 5, tableEnd - index + 1);
    }
    *view = ZoronData{d.ptr + index - 1, size + 5, count};
    return 0;
}

// One length byte, then that many bytes of encoded number. *bytes is a view into d and is already
// set when the coefficient check fails, so it counts only if 0 is returned.
CodResult readNumberBytes(const ZoronData& d, CodUint64 index, CodBytes* bytes)
{
    if (index >= d.len) {
        return raiseOutOfBounds(d.len, index + 1);
    }
    CodUint32 n = d.ptr[index];
    // The length is held to the limit first, so an impossible length is reported as an invalid
    // number and not as a read past the end.
    if (n > ZORON_MAX_NUMBER_LEN) {
        return raiseInvalidNumber();
    }
    if (index + 1 + n > d.len) {
        return raiseOutOfBounds(d.len, index + 1 + n);
    }
    *bytes = CodBytes{const_cast<CodUint8*>(d.ptr + index + 1), n, 0};
    // A document that passes the check must render: a coefficient no number has is refused here.
    return codNumberDataFits(bytes) ? 0 : raiseInvalidNumber();
}

}  // namespace zoron

namespace {

using zoron::load32;
using zoron::raiseOutOfBounds;
using zoron::raiseUnexpectedType;
using zoron::tagIsValid;
using zoron::Payload;
using zoron::OutOf;
using zoron::readValueAt;
using zoron::keyAt;
using zoron::entryAt;
using zoron::isInlineTag;
using zoron::inlineValue;

/* A plain lazy value from the tag at index to the end of d. */
CodResult lazyAt(const ZoronData& d, CodUint64 index, ZoronLazyValue* lazy)
{
    // Only the tag is looked at. A damaged payload goes unnoticed until a typed getter reads it,
    // which keeps walking over unwanted members cheap.
    if (index >= d.len) {
        return raiseOutOfBounds(d.len, index);
    }
    CodUint32 tag = d.ptr[index];
    if (!tagIsValid(tag)) {
        return zoron::raiseInvalidType(tag);
    }
    *lazy = ZoronLazyValue{ZoronData{d.ptr + index, static_cast<CodUint32>(d.len - index), 0}, 0,
                           static_cast<ZoronType>(tag), COD_FALSE};
    return 0;
}

/* A value of type T whose tag starts the view. */
template <ZoronType T>
CodResult typedValue(const ZoronData& d, OutOf<T>* out)
{
    // The tag byte needs its own check, since the payload reader only bounds what follows it.
    if (d.len == 0) {
        return raiseOutOfBounds(0, 0);
    }
    // No separate validity check is needed: an unknown tag differs from T and is reported as an
    // unexpected type.
    if (d.ptr[0] != T) {
        return raiseUnexpectedType(T, d.ptr[0]);
    }
    return Payload<T>::read(d, 1, out);
}

// Skips the tag test, so the caller must already know that the document holds a T; otherwise
// another type's bytes are read as a T. The payload reader still applies its bounds.
template <ZoronType T>
CodResult docGetUnchecked(const Zoron* doc, OutOf<T>* out)
{
    return Payload<T>::read(doc->data, 1, out);
}


// Needed because keyAt accepts a key that ends at the object's last byte, where no tag follows.
// The tag is returned unchecked; callers compare it or pass it to tagIsValid.
CodResult memberTag(const ZoronObject* o, CodUint32 valueTypeIndex, CodUint32* tag)
{
    if (valueTypeIndex >= o->data.len) {
        return raiseOutOfBounds(o->data.len, valueTypeIndex);
    }
    *tag = o->data.ptr[valueTypeIndex];
    return 0;
}

/* The binary search of the offset table. */
inline CodResult findKey(const ZoronObject* object, const CodText* key, CodBool* found, CodUint32* valueTypeIndex)
{
    // No stored key is longer than its 16-bit length field can say: such a key is simply absent.
    if (key->len > ZORON_MAX_KEY_LEN) {
        *found = COD_FALSE;
        return 0;
    }
    // The key can only be in the half-open range [low, high). An empty object has high 0, skips
    // the loop and reports the key absent.
    CodUint32 low = 0;
    CodUint32 high = object->data.aux;
    while (low < high) {
        // With five members and a key sorting after them all, middle is 2, then 3 + (5 - 3) / 2 =
        // 4, then low reaches 5 and the loop ends.
        CodUint32 middle = low + (high - low) / 2;
        const CodUint8* bytes = nullptr;
        CodUint32 len = 0;
        CodUint32 vti = 0;
        // A broken record ends the search with an error. *found is not set then, so callers must
        // look at the return code first.
        if (keyAt(object, load32(object->keyOffsets + 4 * middle), &bytes, &len, &vti) != 0) {
            return -1;
        }
        // The table must be sorted by this same comparison; with entries in another order a
        // present key could be missed.
        CodInt32 c = zoron::compareKeys(bytes, len, reinterpret_cast<const CodUint8*>(key->str), key->len);
        if (c == 0) {
            *found = COD_TRUE;
            *valueTypeIndex = vti;
            return 0;
        }
        if (c > 0) {
            high = middle;
        } else {
            // The + 1 guarantees progress: with one entry left middle equals low, and low = middle
            // would loop forever.
            low = middle + 1;
        }
    }
    *found = COD_FALSE;
    return 0;
}

/* Finds key and checks its member's tag; *valueIndex is the payload's position. */
inline CodResult valueIndexOf(const ZoronObject* object, const CodText* key, ZoronType type, CodBool* found,
                              CodUint32* valueIndex)
{
    CodUint32 vti = 0;
    CodUint32 tag = 0;
    if (findKey(object, key, found, &vti) != 0) {
        return -1;
    }
    // An absent key is a success with *found false, and *valueIndex stays as it was.
    if (!*found) {
        return 0;
    }
    if (memberTag(object, vti, &tag) != 0) {
        return -1;
    }
    // A member of another type is an error, not an absence; *found is already true at this point.
    if (tag != static_cast<CodUint32>(type)) {
        return raiseUnexpectedType(type, tag);
    }
    *valueIndex = vti + 1;
    return 0;
}

// Search, tag check and payload read in one. The read is bounded by the object's own view, so a
// member's payload cannot run on into the bytes after the object.
template <ZoronType T>
CodResult objectGet(const ZoronObject* o, const CodText* key, CodBool* found, OutOf<T>* out)
{
    CodUint32 valueIndex = 0;
    if (valueIndexOf(o, key, T, found, &valueIndex) != 0) {
        return -1;
    }
    // For an absent key *out is left untouched and 0 is returned, so *found must be checked before
    // *out is used.
    return *found ? Payload<T>::read(o->data, valueIndex, out) : 0;
}


template <ZoronType T>
CodResult arrayGet(const ZoronArray* a, CodInt64 index, OutOf<T>* out)
{
    CodUint32 tag = 0;
    CodUint32 word = 0;
    if (entryAt(a, index, &tag, &word) != 0) {
        return -1;
    }
    // This has to come before the word is used, because the tag decides whether the word is a
    // value or an offset.
    if (tag != T) {
        return raiseUnexpectedType(T, tag);
    }
    // Resolved at compile time, since fromWord exists only for the inline types.
    if constexpr (Payload<T>::kInline) {
        *out = Payload<T>::fromWord(word);
        return 0;
    } else {
        // Past the repeated tag of the out-of-line value.
        return Payload<T>::read(a->data, 6ULL + word, out);
    }
}



CodResult arrayValue(const ZoronArray* a, CodInt64 index, ZoronValue* value)
{
    CodUint32 tag = 0;
    CodUint32 word = 0;
    if (entryAt(a, index, &tag, &word) != 0) {
        return -1;
    }
    // An inline element has nothing outside the table, so its value is complete here.
    if (isInlineTag(tag)) {
        inlineValue(tag, word, value);
        return 0;
    }
    // Offsets count from the count field, as in objects, and lead to a repetition of the tag. A
    // word of 20 puts that tag at byte 25 and the payload at 26; readValueAt takes the type from
    // the repeated tag.
    return readValueAt(a->data, 5ULL + word, value);
}

// The lazy value keeps the whole array view and the raw entry word in valuePos. Neither is
// resolved yet, and a bad offset shows up only when the value is fetched. isArrayMember tells
// lazyGet to read valuePos this way.
CodResult arrayLazy(const ZoronArray* a, CodInt64 index, ZoronLazyValue* lazy)
{
    CodUint32 tag = 0;
    CodUint32 word = 0;
    if (entryAt(a, index, &tag, &word) != 0) {
        return -1;
    }
    *lazy = ZoronLazyValue{a->data, word, static_cast<ZoronType>(tag), COD_TRUE};
    return 0;
}

/*
 * A member's type is checked even for inline types: an array member's word is a value or an
 * offset depending on it, and taking one for the other would read the wrong bytes.
 */
template <ZoronType T>
CodResult lazyGet(const ZoronLazyValue* lazy, OutOf<T>* out)
{
    // Outside arrays the view itself starts at the value's tag, and valuePos is not used.
    if (!lazy->isArrayMember) {
        return typedValue<T>(lazy->data, out);
    }
    if (lazy->type != T) {
        return raiseUnexpectedType(T, lazy->type);
    }
    if constexpr (Payload<T>::kInline) {
        *out = Payload<T>::fromWord(lazy->valuePos);
        return 0;
    } else {
        CodUint64 pos = static_cast<CodUint64>(lazy->valuePos) + 5;
        // Keeps the subtraction below from wrapping. pos equal to the length passes and gives an
        // empty view, which typedValue then refuses.
        if (pos > lazy->data.len) {
            return raiseOutOfBounds(lazy->data.len, pos);
        }
        // The view starts at the repeated tag, so typedValue checks the type there a second time.
        ZoronData rest{lazy->data.ptr + pos, static_cast<CodUint32>(lazy->data.len - pos), 0};
        return typedValue<T>(rest, out);
    }
}

}  // namespace

/* ---- document handle ---- */

void zoronInit(Zoron* doc)
{
    *doc = Zoron{nullptr, ZoronData{nullptr, 0, 0}};
}

// A non-null owner hands the bytes over: zoronFree will release data.ptr through it, so the
// pointer must be one that this allocator gave out. A null owner makes a borrowed document, whose
// bytes the caller keeps alive.
Zoron zoronNew(CodMemAlloc* owner, ZoronData data)
{
    return Zoron{owner, data};
}

// Releases the bytes and clears the handle. Views, keys and strings taken from the document point
// into those bytes and end with them.
void zoronFree(Zoron* doc)
{
    // A borrowed document keeps its data pointer and stays readable. The same test makes a second
    // call on a freed document do nothing.
    if (doc->owner == nullptr) {
        return;
    }
    if (doc->data.ptr != nullptr) {
        codMemFree(doc->owner, const_cast<CodUint8*>(doc->data.ptr));
        doc->data = ZoronData{nullptr, 0, 0};
    }
    doc->owner = nullptr;
}

const CodUint8* zoronGetDataPtr(const Zoron* doc)
{
    return doc->data.ptr;
}

CodUint32 zoronGetDataLength(const Zoron* doc)
{
    return doc->data.len;
}

// Reads the first byte only, so a good type says nothing about whether the rest of the document is
// well formed.
CodResult zoronGetType(const Zoron* doc, ZoronType* type)
{
    if (doc->data.len == 0) {
        return raiseOutOfBounds(0, 0);
    }
    CodUint32 tag = doc->data.ptr[0];
    if (!tagIsValid(tag)) {
        return zoron::raiseInvalidType(tag);
    }
    *type = static_cast<ZoronType>(tag);
    return 0;
}

// An empty document is an error, not a false answer. An unknown tag, by contrast, just gives
// false.
CodResult zoronCheckType(const Zoron* doc, ZoronType type, CodBool* isType)
{
    if (doc->data.len == 0) {
        return raiseOutOfBounds(0, 0);
    }
    *isType = doc->data.ptr[0] == static_cast<CodUint32>(type) ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult zoronIsNull(const Zoron* doc, CodBool* isNull)
{
    return zoronCheckType(doc, ZORON_TYPE_NULL, isNull);
}

// Strings, binaries, objects and arrays in the result are views into the document. An empty
// document is refused by readValueAt.
CodResult zoronGetValue(const Zoron* doc, ZoronValue* value)
{
    return readValueAt(doc->data, 0, value);
}

/* ---- bounded views ---- */

ZoronData zoronDataNew(const CodUint8* ptr, CodUint32 len, CodUint32 aux)
{
    return ZoronData{ptr, len, aux};
}

// index is the position after the tag here and in the array, string and binary readers below,
// while zoronDataReadValue and zoronDataReadLazyValue expect the position of the tag itself.
CodResult zoronDataReadObject(const ZoronData* data, CodUint32 index, ZoronObject* object)
{
    return Payload<ZORON_TYPE_OBJECT>::read(*data, index, object);
}

CodResult zoronDataReadArray(const ZoronData* data, CodUint32 index, ZoronArray* array)
{
    return Payload<ZORON_TYPE_ARRAY>::read(*data, index, array);
}

CodResult zoronDataReadString(const ZoronData* data, CodUint32 index, CodText* string, CodUint32* dataLengthLen)
{
    return Payload<ZORON_TYPE_STRING>::read(*data, index, string, dataLengthLen);
}

CodResult zoronDataReadBinary(const ZoronData* data, CodUint32 index, CodBytes* binary, CodUint32* dataLengthLen)
{
    return Payload<ZORON_TYPE_BINARY>::read(*data, index, binary, dataLengthLen);
}

// index points at the tag, such as the valueTypeIndex that zoronObjectFindKey gives.
CodResult zoronDataReadValue(const ZoronData* data, CodUint32 index, ZoronValue* value)
{
    return readValueAt(*data, index, value);
}

CodResult zoronDataReadLazyValue(const ZoronData* data, CodUint32 index, ZoronLazyValue* lazyValue)
{
    return lazyAt(*data, index, lazyValue);
}

/* ---- objects ---- */

CodUint32 zoronObjectGetDataLength(const ZoronObject* object)
{
    return object->data.len;
}

// The count was loaded from a 16-bit field by readContainer, so the narrowing loses nothing for a
// view made there.
CodUint16 zoronObjectGetElementCount(const ZoronObject* object)
{
    return static_cast<CodUint16>(object->data.aux);
}

// keyOffset is a value stored in the object's table, not a position in the view; keyAt adds the 5
// bytes. The key returned is a view into the document.
CodResult zoronObjectReadKey(const ZoronObject* object, CodUint32 keyOffset, CodText* key, CodUint32* valueTypeIndex)
{
    const CodUint8* bytes = nullptr;
    CodUint32 len = 0;
    if (keyAt(object, keyOffset, &bytes, &len, valueTypeIndex) != 0) {
        return -1;
    }
    *key = CodText{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(bytes)), len, 0};
    return 0;
}

// *valueTypeIndex is the position of the member's tag and is written only when the key is found.
CodResult zoronObjectFindKey(const ZoronObject* object, const CodText* key, CodBool* found, CodUint32* valueTypeIndex)
{
    return findKey(object, key, found, valueTypeIndex);
}

// *valueIndex is one past the tag, which is the position that zoronDataReadObject and the other
// payload readers take.
CodResult zoronObjectCheckTypeAndGetValueIndex(const ZoronObject* object, const CodText* key, ZoronType type,
                                               CodBool* found, CodUint32* valueIndex)
{
    return valueIndexOf(object, key, type, found, valueIndex);
}

// Only the key records are read, so a member with a damaged value still counts as present.
CodResult zoronObjectContainsKey(const ZoronObject* object, const CodText* key, CodBool* found)
{
    CodUint32 vti = 0;
    return zoronObjectFindKey(object, key, found, &vti);
}

CodResult zoronObjectGetValue(const ZoronObject* object, const CodText* key, CodBool* found, ZoronValue* value)
{
    CodUint32 vti = 0;
    if (zoronObjectFindKey(object, key, found, &vti) != 0) {
        return -1;
    }
    // value is left as it was when the key is absent.
    return *found ? readValueAt(object->data, vti, value) : 0;
}

// An absent key still fills *lazyChild, with an empty view and the invalid type. A typed getter
// called on it fails with an out-of-bounds error instead of reading stale data.
CodResult zoronObjectGetLazyValue(const ZoronObject* object, const CodText* key, CodBool* found,
                                  ZoronLazyValue* lazyChild)
{
    CodUint32 vti = 0;
    if (zoronObjectFindKey(object, key, found, &vti) != 0) {
        return -1;
    }
    if (!*found) {
        *lazyChild = ZoronLazyValue{ZoronData{nullptr, 0, 0}, 0, ZORON_TYPE_INVALID, COD_FALSE};
        return 0;
    }
    return lazyAt(object->data, vti, lazyChild);
}

// Members are numbered by their place in the offset table, the order that the key search relies
// on, so index 0 is the lowest key.
CodResult zoronObjectGetNthLazyValue(const ZoronObject* object, CodUint16 index, ZoronLazyValue* lazyChild)
{
    if (index >= object->data.aux) {
        return raiseOutOfBounds(object->data.aux, index);
    }
    const CodUint8* bytes = nullptr;
    CodUint32 len = 0;
    CodUint32 vti = 0;
    // The key itself is dropped, but its length has to be read, because the member's tag lies
    // right after it.
    if (keyAt(object, load32(object->keyOffsets + 4 * index), &bytes, &len, &vti) != 0) {
        return -1;
    }
    return lazyAt(object->data, vti, lazyChild);
}

CodResult zoronObjectGetType(const ZoronObject* object, const CodText* key, CodBool* found, ZoronType* type)
{
    CodUint32 vti = 0;
    CodUint32 tag = 0;
    if (zoronObjectFindKey(object, key, found, &vti) != 0) {
        return -1;
    }
    if (!*found) {
        return 0;
    }
    if (memberTag(object, vti, &tag) != 0) {
        return -1;
    }
    // The tag leaves here as a ZoronType, so an unknown byte is refused rather than cast.
    if (!tagIsValid(tag)) {
        return zoron::raiseInvalidType(tag);
    }
    *type = static_cast<ZoronType>(tag);
    return 0;
}

CodResult zoronObjectCheckType(const ZoronObject* object, const CodText* key, ZoronType type, CodBool* found,
                               CodBool* isType)
{
    CodUint32 vti = 0;
    CodUint32 tag = 0;
    if (zoronObjectFindKey(object, key, found, &vti) != 0) {
        return -1;
    }
    // *isType is not written for an absent key; callers must test *found first. The same holds for
    // zoronObjectIsNull, which ends here.
    if (!*found) {
        return 0;
    }
    if (memberTag(object, vti, &tag) != 0) {
        return -1;
    }
    *isType = tag == static_cast<CodUint32>(type) ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult zoronObjectIsNull(const ZoronObject* object, const CodText* key, CodBool* found, CodBool* isNull)
{
    return zoronObjectCheckType(object, key, ZORON_TYPE_NULL, found, isNull);
}

// The iterator copies the view, so the ZoronObject may go away during the walk, but the document's
// bytes must stay.
ZoronObjectIter zoronObjectIterNew(const ZoronObject* object)
{
    return ZoronObjectIter{*object, 0};
}

CodBool zoronObjectIterHasNext(const ZoronObjectIter* iter)
{
    return iter->index < iter->object.data.aux ? COD_TRUE : COD_FALSE;
}

namespace {

/* The key and the tag position of the iterator's next member; false when there is none. */
CodResult iterMember(const ZoronObjectIter* iter, CodBool* has, CodText* key, CodUint32* vti)
{
    // Does not advance the iterator. Each caller does so once its own read has succeeded.
    if (iter->index >= iter->object.data.aux) {
        *has = COD_FALSE;
        return 0;
    }
    *has = COD_TRUE;
    CodUint32 offset = load32(iter->object.keyOffsets + 4 * iter->index);
    return zoronObjectReadKey(&iter->object, offset, key, vti);
}

}  // namespace

// After a failed read the index has not moved, so calling again meets the same member. *hasEntry
// may be true on failure, so a loop must test the return code and not just the flag.
CodResult zoronObjectIterNextEntry(ZoronObjectIter* iter, CodBool* hasEntry, CodText* key, ZoronValue* value)
{
    CodUint32 vti = 0;
    if (iterMember(iter, hasEntry, key, &vti) != 0) {
        return -1;
    }
    if (!*hasEntry) {
        return 0;
    }
    if (readValueAt(iter->object.data, vti, value) != 0) {
        return -1;
    }
    iter->index++;
    return 0;
}

// The member's value is not looked at, so keys can be listed even where a value would not read.
CodResult zoronObjectIterNextKey(ZoronObjectIter* iter, CodBool* hasKey, CodText* key)
{
    CodUint32 vti = 0;
    if (iterMember(iter, hasKey, key, &vti) != 0) {
        return -1;
    }
    if (*hasKey) {
        iter->index++;
    }
    return 0;
}

// The key has to be read anyway to find the value behind it, and is then discarded.
CodResult zoronObjectIterNextValue(ZoronObjectIter* iter, CodBool* hasValue, ZoronValue* value)
{
    CodText key{};
    return zoronObjectIterNextEntry(iter, hasValue, &key, value);
}

// Checks the member's tag but not its payload, so the iterator moves past a member whose payload
// may fail later in a getter.
CodResult zoronObjectIterNextKeyAndLazyValue(ZoronObjectIter* iter, CodBool* hasValue, CodText* key,
                                             ZoronLazyValue* lazyValue)
{
    CodUint32 vti = 0;
    if (iterMember(iter, hasValue, key, &vti) != 0) {
        return -1;
    }
    if (!*hasValue) {
        return 0;
    }
    if (lazyAt(iter->object.data, vti, lazyValue) != 0) {
        return -1;
    }
    iter->index++;
    return 0;
}

/* ---- arrays ---- */

CodUint32 zoronArrayGetDataLength(const ZoronArray* array)
{
    return array->data.len;
}

CodUint16 zoronArrayGetElementCount(const ZoronArray* array)
{
    return static_cast<CodUint16>(array->data.aux);
}

// The word is passed on raw: the value itself for the types of isInlineTag, otherwise an offset
// counted from the array's count field. The caller must look at *type before using it.
CodResult zoronArrayGetValueEntry(const ZoronArray* array, CodInt32 index, ZoronType* type, CodUint32* word)
{
    CodUint32 tag = 0;
    if (entryAt(array, index, &tag, word) != 0) {
        return -1;
    }
    *type = static_cast<ZoronType>(tag);
    return 0;
}

CodResult zoronArrayGetType(const ZoronArray* array, CodInt32 index, ZoronType* type)
{
    CodUint32 word = 0;
    return zoronArrayGetValueEntry(array, index, type, &word);
}

// An index outside the array is an error, not a false answer.
CodResult zoronArrayCheckType(const ZoronArray* array, CodInt32 index, ZoronType type, CodBool* isType)
{
    ZoronType actual = ZORON_TYPE_INVALID;
    if (zoronArrayGetType(array, index, &actual) != 0) {
        return -1;
    }
    *isType = actual == type ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult zoronArrayIsNull(const ZoronArray* array, CodInt32 index, CodBool* isNull)
{
    return zoronArrayCheckType(array, index, ZORON_TYPE_NULL, isNull);
}

// A negative index does not count from the end; entryAt refuses it.
CodResult zoronArrayGetValue(const ZoronArray* array, CodInt32 index, ZoronValue* value)
{
    return arrayValue(array, index, value);
}

// Unlike the other getters this takes an unsigned index. It is widened to 64 bits, so a large one
// stays positive and is refused as past the count.
CodResult zoronArrayGetLazyValue(const ZoronArray* array, CodUint32 index, ZoronLazyValue* lazyChild)
{
    return arrayLazy(array, index, lazyChild);
}

// Copies the view, as the object iterator does; the document must outlive the walk.
ZoronArrayIter zoronArrayIterNew(const ZoronArray* array)
{
    return ZoronArrayIter{*array, 0};
}

CodBool zoronArrayIterHasNext(const ZoronArrayIter* iter)
{
    return iter->index < iter->array.data.aux ? COD_TRUE : COD_FALSE;
}

// At the end it returns 0 with *hasEntry false and leaves value untouched. The index moves only
// after a successful read, so an error repeats on the next call.
CodResult zoronArrayIterNextValue(ZoronArrayIter* iter, CodBool* hasEntry, ZoronValue* value)
{
    *hasEntry = zoronArrayIterHasNext(iter);
    if (!*hasEntry) {
        return 0;
    }
    if (arrayValue(&iter->array, iter->index, value) != 0) {
        return -1;
    }
    iter->index++;
    return 0;
}

CodResult zoronArrayIterNextLazyValue(ZoronArrayIter* iter, CodBool* hasEntry, ZoronLazyValue* lazyValue)
{
    *hasEntry = zoronArrayIterHasNext(iter);
    if (!*hasEntry) {
        return 0;
    }
    // Checks the entry's tag only; an offset in its word is first followed by a typed getter.
    if (arrayLazy(&iter->array, iter->index, lazyValue) != 0) {
        return -1;
    }
    iter->index++;
    return 0;
}

/* ---- typed getters of the four families, one set per tag ---- */

#define ZORON_TYPED_GETTERS(Name, TAG)                                                                     \
    CodResult zoronGet##Name(const Zoron* doc, OutOf<TAG>* out)                                            \
    {                                                                                                      \
        return typedValue<TAG>(doc->data, out);                                                           \
    }                                                                                                      \
    CodResult zoronGet##Name##Unchecked(const Zoron* doc, OutOf<TAG>* out)                                 \
    {                                                                                                      \
        return docGetUnchecked<TAG>(doc, out);                                                             \
    }                                                                                                      \
    CodResult zoronObjectGet##Name(const ZoronObject* object, const CodText* key, CodBool* found,          \
                                   OutOf<TAG>* out)                                                        \
    {                                                                                                      \
        return objectGet<TAG>(object, key, found, out);                                                    \
    }                                                                                                      \
    CodResult zoronArrayGet##Name(const ZoronArray* array, CodInt32 index, OutOf<TAG>* out)                \
    {                                                                                                      \
        return arrayGet<TAG>(array, index, out);                                                           \
    }                                                                                                      \
    CodResult zoronLazyGet##Name(const ZoronLazyValue* lazyValue, OutOf<TAG>* out)                         \
    {                                                                                                      \
        return lazyGet<TAG>(lazyValue, out);                                                               \
    }

// Each line defines the five getters of one type. Null has none, since it has no Payload; the
// IsNull functions answer for it. A further type needs its Payload and a case in readPayloadInto,
// and, if inline, a place in isInlineTag and inlineValue too.
ZORON_TYPED_GETTERS(Object, ZORON_TYPE_OBJECT)
ZORON_TYPED_GETTERS(Array, ZORON_TYPE_ARRAY)
ZORON_TYPED_GETTERS(String, ZORON_TYPE_STRING)
ZORON_TYPED_GETTERS(Bool, ZORON_TYPE_BOOL)
ZORON_TYPED_GETTERS(Tinyint, ZORON_TYPE_TINYINT)
ZORON_TYPED_GETTERS(Smallint, ZORON_TYPE_SMALLINT)
ZORON_TYPED_GETTERS(Integer, ZORON_TYPE_INTEGER)
ZORON_TYPED_GETTERS(Bigint, ZORON_TYPE_BIGINT)
ZORON_TYPED_GETTERS(Float, ZORON_TYPE_FLOAT)
ZORON_TYPED_GETTERS(Double, ZORON_TYPE_DOUBLE)
ZORON_TYPED_GETTERS(Timestamp, ZORON_TYPE_TIMESTAMP)
ZORON_TYPED_GETTERS(Date, ZORON_TYPE_DATE)
ZORON_TYPED_GETTERS(Time, ZORON_TYPE_TIME)
ZORON_TYPED_GETTERS(Binary, ZORON_TYPE_BINARY)
ZORON_TYPED_GETTERS(Number, ZORON_TYPE_NUMBER)

#undef ZORON_TYPED_GETTERS
