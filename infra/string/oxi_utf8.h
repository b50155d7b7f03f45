/*
 * oxi_utf8.h
 *    The UTF-8 character set: the operations of its collations and the helpers other sets share.
 *
 * Decoding is strict (the well-formed sequences of the Unicode standard: no overlong forms, no
 * surrogates, nothing above U+10FFFF). Every walk counts an ill-formed or cut sequence as one
 * character of one byte.
 */
#ifndef OXI_UTF8_H
#define OXI_UTF8_H

#include "oxi_types.h"
#include "string/oxi_collation.h"

COD_EXTERN_C_BEGIN

/* By byte >> 3: 1 for 00-7F, -1 for 80-BF, 2 for C0-DF, 3 for E0-EF, 4 for F0-F7, -1 for F8-FF. */
OXI_EXPORT extern const CodInt8 gUtf8ByteMblen[32];

static inline CodInt8 utf8GetByteMblen(CodUint8 index)
{
    return gUtf8ByteMblen[index & 31];
}

/* Bytes needed for a code point: 1, 2, 3 or 4. */
OXI_EXPORT CodInt8 utf8GetCharLen(CodWChar wc);
/* Byte length of the character at start; 1 for an ill-formed or cut one (0 at the end). */
OXI_EXPORT void utf8FastNextChar(const CodChar* start, const CodChar* end, CodUint32* length);
/* Key under which de-duplication and translation file a character; 0xFFFFFFFF for a bad length. */
OXI_EXPORT CodUint32 utf8GetEncodeIndex(CodWChar wc, CodInt32 byteLen);
/* Case-insensitive comparison of two byte runs of at most cmpLen bytes each (-1, 0, 1). */
OXI_EXPORT CodInt32 utf8CaseInsCmp(const CodChar* str1, const CodChar* str2, CodUint32 cmpLen);
OXI_EXPORT CodInt32 bytesCaseSensCmp(const CodChar* str1, const CodChar* str2, CodUint32 len);
/* Byte comparison with A-Z folded to a-z. */
OXI_EXPORT CodInt32 bytesCaseInsCmp(const CodChar* str1, const CodChar* str2, CodUint32 len);
/* Case-insensitive comparison through the C library's wide lower case (no code page). */
OXI_EXPORT CodInt32 utf8CaseInsCmpWithoutCodePage(const CodText* text1, const CodText* text2);

/* Bytes of a UTF-8 byte-order mark at the start of a text: 3, or 0 without one. Editors on
 * Windows save files with it; it is no text of the file's first line. */
OXI_EXPORT CodUint32 utf8ByteOrderMarkLength(const CodChar* text, CodUint64 len);

/* Slot operations (see the collation table). */
OXI_EXPORT void utf8TrimLeft(CodText* text);
OXI_EXPORT void utf8TrimRight(CodText* text);
OXI_EXPORT void utf8TrimCharLeft(CodText* text, CodChar c);
OXI_EXPORT void utf8TrimCharRight(CodText* text, CodChar c);
OXI_EXPORT void utf8TextUpper(CodText* text);
OXI_EXPORT void utf8TextLower(CodText* text);
OXI_EXPORT CodBool utf8IsCaseFoldWord(const CodText* text);
OXI_EXPORT void utf8Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub);
OXI_EXPORT CodResult utf8Substrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst);
OXI_EXPORT CodUint64 utf8Length(const CodText* text);
OXI_EXPORT CodInt32 utf8BinaryCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 utf8BinaryCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 utf8GeneralCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 utf8PinyinCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 utf8PinyinCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf8BinaryCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf8BinaryCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf8GeneralCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf8PinyinCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf8PinyinCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt64 utf8TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                   CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 utf8TextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                     CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 utf8TextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                                      CodBool useByte);
OXI_EXPORT CodInt64 utf8TextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                       CodUint64* nth, CodBool useByte);
OXI_EXPORT CodUint32 utf8CharPos(const CodText* text, CodUint64 n);
OXI_EXPORT CodUint32 utf8CharPos2(const CodText* text, CodUint64 n);
OXI_EXPORT CodResult utf8Deduplicate(const CodText* text, CodChar* buf, CodUint32* len);
OXI_EXPORT CodResult utf8NextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length);
OXI_EXPORT void utf8GetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width);
OXI_EXPORT void utf8PosMove(CodText* text, CodTextPos* pos, CodUint32 n);
OXI_EXPORT CodResult utf8GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf8GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf8PinyinCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf8PinyinCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf8Translate(const CodText* src, const CodText* pattern, const CodText* translation,
                                   CodText* out);
OXI_EXPORT CodBool utf8Split(const CodText* text, CodChar c, CodText* sub1, CodText* sub2);
OXI_EXPORT CodUint8 utf8CharBoundary(const CodChar* str, CodUint32 offset);
OXI_EXPORT CodUint32 utf8TrimInvalidChar(const CodChar* str, CodUint32 size);
OXI_EXPORT CodInt64 utf8TextBackInFast(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                                       TextBackInFastAssist* assist, CodBool useByte);
OXI_EXPORT CodInt32 utf8ToUni(const CodChar* start, const CodChar* end, CodWChar* wc);
OXI_EXPORT CodInt32 utf8FromUni(CodWChar wc, CodChar* out);
OXI_EXPORT CodResult utf8BinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf8GeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf8ToLowerCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);

COD_EXTERN_C_END

#endif /* OXI_UTF8_H */
