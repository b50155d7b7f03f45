/*
 * oxi_string_dictionary.h
 *    String dictionaries: the member names of a SET or ENUM type, mapped between names and
 *    member numbers.
 *
 * A SET value in memory is one 64-bit map: bit n is set when the member numbered n belongs to the
 * value, so a SET has at most 64 members. A SET value's text is its member names separated by a
 * split character. Names are compared with case in the dictionary's charset, which the owner
 * sets. A built dictionary is read-only and may be shared by threads.
 */
#ifndef OXI_STRING_DICTIONARY_H
#define OXI_STRING_DICTIONARY_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define STR_DICT_NAME_SIZE 68
#define STR_DICT_SET_MAX_MEMBERS 64
#define STR_DICT_NOT_FOUND 4294967295u

typedef enum EnStrDictType {
    STR_DICT_SET = 0,
    STR_DICT_ENUM = 1,
} StrDictType;

typedef struct StCodStrDictItem {
    struct StCodStrDictItem* next; /* the next item of the same hash chain */
    CodText text;                  /* the member name */
    CodUint16 itemId;              /* the member number, also its bit in a SET map */
} CodStrDictItem;

typedef struct StCodStrDict {
    /* fixed: the caller's CodStrDictItem array indexed by member number; else an ObjectArray of item pointers */
    CodPointer items;
    CodStrDictItem** hashBuckets;
    CodChar dictName[STR_DICT_NAME_SIZE]; /* for messages; at most 67 bytes */
    CodUint32 itemCount;
    CodUint32 hashBucketCount;
    /* longest value text: ENUM the longest name; SET all names with a separator between each two */
    CodUint16 maxLen;
    CodUint16 charset; /* set by the owner */
    CodBool isFixed;
    CodUint8 type; /* StrDictType */
} CodStrDict;

/*
 * Builds a fixed dictionary over caller memory: items (text and itemId filled), hashBuf of
 * hashBufSize bytes as the bucket array (hashBufSize / 8 buckets); leaves charset as it is.
 * Error 3 for a SET of more than 64 members or with a member number of 64 or more, and for a
 * bucket buffer below 8 bytes.
 */
OXI_EXPORT CodResult codBuiltFixedStrDict(CodStrDictItem* items, CodUint32 itemCount, CodPointer hashBuf,
                                          CodUint32 hashBufSize, CodUint8 type, const CodChar* dictName,
                                          CodStrDict* dict);
/* The member number of the name equal to text, or STR_DICT_NOT_FOUND. */
OXI_EXPORT CodUint32 codGetIndexInStrDict(const CodStrDict* dict, const CodText* text);
/*
 * Parses a SET value's text into map: one pair of enclosing quotes (', " or `) is dropped, the
 * rest trimmed, then split at every splitChar. Error 52 for a part that names no member; the map
 * then holds the members before it.
 */
OXI_EXPORT CodResult codTextToSet(const CodStrDict* dict, const CodText* text, CodChar splitChar, CodUint64* map);
/*
 * Writes the names of the members in setMap, in member order and separated by ",", into
 * text->str (at most maxTextLen bytes) and sets text->len. Error 215 when they do not fit; the
 * text then holds the names before it.
 */
OXI_EXPORT CodResult codSetToText(CodUint64 setMap, const CodStrDict* dict, CodUint32 maxTextLen, CodText* text);

COD_EXTERN_C_END

#endif /* OXI_STRING_DICTIONARY_H */
