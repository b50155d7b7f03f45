/*
 * oxi_string_dictionary.cpp
 *    SET and ENUM dictionaries: building over caller memory, name lookup, SET text and bit maps.
 */
#include "string/oxi_string_dictionary.h"

#include <algorithm>
#include <cstring>

#include "algorithm/oxi_hashfunc.h"
#include "collection/oxi_array.h"
#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"

namespace {

// Hashes member names into chains that live in the caller's items and bucket buffer, then converts
// between names, split texts and 64-bit maps. codBuiltFixedStrDict must run first, and the owner
// must set the charset before a lookup, since comparing and splitting read it. Text to map goes
// part by part through codGetIndexInStrDict, which yields item ids, while map to text reads
// members by array position. The two directions agree just when the item at index n carries id n.
constexpr CodUint32 kMaxLenLimit = 0xFFFF;

inline bool isQuote(CodChar c)
{
    return c == '\'' || c == '"' || c == '`';
}

CodResult refuse(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
    return -1;
}

const CodStrDictItem* memberAt(const CodStrDict* dict, CodUint32 n)
{
    if (dict->isFixed) {
        return &static_cast<const CodStrDictItem*>(dict->items)[n];
    }
    return static_cast<const CodStrDictItem*>(objArrayGet(static_cast<ObjectArray*>(dict->items), n));
}

// Sums in 64 bits: a name list longer than the 16-bit field holds stops at its largest value.
CodUint16 maxLenOf(const CodStrDictItem* items, CodUint32 itemCount, CodUint8 type)
{
    // For a SET with names of 3, 4 and 5 bytes this gives 3 + (4 + 1) + (5 + 1) = 14; an ENUM of
    // the same names gives 5.
    CodUint64 len = 0;
    for (CodUint32 i = 0; i < itemCount; i++) {
        if (type == STR_DICT_ENUM) {
            len = items[i].text.len > len ? items[i].text.len : len;
        } else {
            len += items[i].text.len + (i > 0 ? 1 : 0);
        }
    }
    return static_cast<CodUint16>(len > kMaxLenLimit ? kMaxLenLimit : len);
}

// The second byte of a GBK or GB18030 character may equal an ASCII split character, so those texts
// are walked by characters; an unreadable byte counts as one.
CodUint32 charLengthAt(const CodText* text, CodUint32 pos, CodUint16 charset)
{
    // Past the end the answer is still 1, which lets the loop in codTextToSet step beyond rest.len
    // and stop.
    if (pos >= text->len || (charset != GBK && charset != GB18030)) {
        return 1;
    }
    CodInt32 n = 0;
    if (codNextCharLengthB(text, pos, &n, charset) != 0) {
        codCleanCurError();
        return 1;
    }
    return n <= 0 ? 1 : std::min<CodUint32>(static_cast<CodUint32>(n), text->len - pos);
}

}  // namespace

CodResult codBuiltFixedStrDict(CodStrDictItem* items, CodUint32 itemCount, CodPointer hashBuf, CodUint32 hashBufSize,
                               CodUint8 type, const CodChar* dictName, CodStrDict* dict)
{
    // Each refusal comes before the first write to items, hashBuf or dict, so a refused build
    // leaves them as they were.
    if (hashBufSize < sizeof(CodStrDictItem*)) {
        return refuse("a dictionary needs a bucket buffer of at least 8 bytes");
    }
    if (type == STR_DICT_SET) {
        if (itemCount > STR_DICT_SET_MAX_MEMBERS) {
            return refuse("a SET has at most 64 members");
        }
        for (CodUint32 i = 0; i < itemCount; i++) {
            // The number later becomes a shift count on a 64-bit map, where 64 or more would be
            // undefined.
            if (items[i].itemId >= STR_DICT_SET_MAX_MEMBERS) {
                return refuse("a SET member number must be below 64");
            }
        }
    }
    CodUint32 buckets = hashBufSize / static_cast<CodUint32>(sizeof(CodStrDictItem*));
    auto** heads = static_cast<CodStrDictItem**>(hashBuf);
    // The buffer may hold old bytes, and a bucket left unset would be followed as a chain pointer.
    for (CodUint32 b = 0; b < buckets; b++) {
        heads[b] = nullptr;
    }
    for (CodUint32 i = 0; i < itemCount; i++) {
        CodUint32 b = codHashBytes(items[i].text.str, items[i].text.len, buckets);
        // New items go to the front of the chain, so of two equal names the one later in the array
        // is found first.
        items[i].next = heads[b];
        heads[b] = &items[i];
    }
    // The dictionary keeps pointers to items and hashBuf, so both must outlive it; the name alone
    // is copied, cut at 67 bytes, with null giving an empty name.
    dict->items = items;
    dict->hashBuckets = heads;
    size_t nameLen = dictName == nullptr ? 0 : strnlen(dictName, STR_DICT_NAME_SIZE - 1);
    if (nameLen > 0) {
        memcpy(dict->dictName, dictName, nameLen);
    }
    dict->dictName[nameLen] = '\0';
    dict->itemCount = itemCount;
    dict->hashBucketCount = buckets;
    dict->maxLen = maxLenOf(items, itemCount, type);
    dict->isFixed = COD_TRUE;
    dict->type = type;
    return 0;
}

CodUint32 codGetIndexInStrDict(const CodStrDict* dict, const CodText* text)
{
    if (dict->hashBucketCount == 0) {
        return STR_DICT_NOT_FOUND;
    }
    // The bytes and the bucket count must be hashed as in the build, or the search follows another
    // chain.
    CodUint32 b = codHashBytes(text->str, text->len, dict->hashBucketCount);
    for (const CodStrDictItem* item = dict->hashBuckets[b]; item != nullptr; item = item->next) {
        if (codTextEqual(text, &item->text, CASE_SENS, dict->charset)) {
            return item->itemId;
        }
    }
    return STR_DICT_NOT_FOUND;
}

CodResult codTextToSet(const CodStrDict* dict, const CodText* text, CodChar splitChar, CodUint64* map)
{
    *map = 0;
    CodText rest = *text;
    if (rest.len >= 2 && isQuote(rest.str[0]) && rest.str[rest.len - 1] == rest.str[0]) {
        rest.str++;
        rest.len -= 2;
    }
    codTextTrim(&rest, dict->charset);
    if (rest.len == 0) {
        return 0;
    }
    CodUint32 start = 0;
    // The end counts as a separator, so the last part is looked up too: "a,b" yields "a" at i = 1
    // and "b" at i = 3. Two separators in a row look up an empty name, and a repeated name sets
    // the same bit again.
    for (CodUint32 i = 0; i <= rest.len; i += charLengthAt(&rest, i, dict->charset)) {
        if (i < rest.len && rest.str[i] != splitChar) {
            continue;
        }
        CodText part = {rest.str + start, i - start, 0};
        CodUint32 id = codGetIndexInStrDict(dict, &part);
        if (id == STR_DICT_NOT_FOUND || id >= STR_DICT_SET_MAX_MEMBERS) {
            COD_RAISE(ERR_CMM_INVALID_SET_VALUE, "invalid set value %s for %s", codErrT2S(&part), dict->dictName);
            return -1;
        }
        *map |= 1ull << id;
        start = i + 1;
    }
    return 0;
}

CodResult codSetToText(CodUint64 setMap, const CodStrDict* dict, CodUint32 maxTextLen, CodText* text)
{
    text->len = 0;
    bool first = true;
    // Bits at or above the member count are passed over without an error.
    CodUint32 members = dict->itemCount < STR_DICT_SET_MAX_MEMBERS ? dict->itemCount : STR_DICT_SET_MAX_MEMBERS;
    for (CodUint32 n = 0; n < members; n++) {
        if ((setMap & (1ull << n)) == 0) {
            continue;
        }
        const CodText* name = &memberAt(dict, n)->text;
        // Summed in 64 bits so that it cannot wrap below the limit, and checked before the
        // separator is written, so a name that does not fit leaves no trailing comma.
        CodUint64 need = static_cast<CodUint64>(text->len) + (first ? 0 : 1) + name->len;
        if (need > maxTextLen) {
            COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
            return -1;
        }
        if (!first) {
            text->str[text->len++] = ',';
        }
        first = false;
        if (name->len > 0) {
            memcpy(text->str + text->len, name->str, name->len);
        }
        text->len += name->len;
    }
    return 0;
}
