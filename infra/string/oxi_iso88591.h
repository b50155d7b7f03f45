/*
 * oxi_iso88591.h
 *    The ISO-8859-1 character set: one character per byte. Case and code points come from the
 *    ISO-8859-1 code page; without it case operations leave bytes unchanged and bytes from 0x80
 *    convert to "?".
 */
#ifndef OXI_ISO88591_H
#define OXI_ISO88591_H

#include "oxi_types.h"
#include "string/oxi_collation.h"

/* Declares, with C linkage, the text operations of a set in which a character offset and a byte
   offset are the same number. Trimming and case changes take a writable text and hand the result
   back through it, while comparisons and searches leave their inputs const and answer by return
   value. Operations that build new text write into storage passed in by the caller. */
COD_EXTERN_C_BEGIN

OXI_EXPORT void iso88591TrimLeft(CodText* text);
OXI_EXPORT void iso88591TrimRight(CodText* text);
OXI_EXPORT void iso88591TrimCharLeft(CodText* text, CodChar c);
OXI_EXPORT void iso88591TrimCharRight(CodText* text, CodChar c);
OXI_EXPORT void iso88591TextUpper(CodText* text);
OXI_EXPORT void iso88591TextLower(CodText* text);
OXI_EXPORT CodBool iso88591IsCaseFoldWord(const CodText* text);
OXI_EXPORT CodUint64 iso88591Length(const CodText* text);
/* The void return leaves no way to report a failure, unlike iso88591Substrb, so a caller can judge
   the outcome only from sub. */
OXI_EXPORT void iso88591Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub);
OXI_EXPORT CodResult iso88591Substrb(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst);
OXI_EXPORT CodInt32 iso88591BinaryCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 iso88591BinaryCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 iso88591GeneralCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool iso88591BinaryCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool iso88591BinaryCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool iso88591GeneralCiEqual(const CodText* text1, const CodText* text2);
/* nth is passed by value, so a miss cannot hand back a match count; iso88591TextInLongText takes a
   pointer instead. */
OXI_EXPORT CodInt64 iso88591TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                       CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 iso88591TextInLongText(CodStack* stack, const CodText* sub, const CodText* text,
                                           CodInt64 startPos, CodUint64* nth, CodBool useByte);
OXI_EXPORT CodInt64 iso88591TextBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);
/* One-byte characters have at most 256 distinct values, so the distinct characters fit in the
   smaller of text->len and 256 bytes: "abca" needs 3. */
OXI_EXPORT CodResult iso88591Deduplicate(const CodText* text, CodChar* buf, CodUint32* len);
/* There is no capacity parameter, so the room available can only be conveyed through out itself. */
OXI_EXPORT CodResult iso88591Translate(const CodText* src, const CodText* pattern, const CodText* translation,
                                       CodText* out);
OXI_EXPORT CodBool ios88591Split(const CodText* text, CodChar c, CodText* sub1, CodText* sub2);
OXI_EXPORT CodResult iso88591GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult iso88591GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodInt32 iso88591ToUni(const CodChar* start, const CodChar* end, CodWChar* wc);
/* U+00E9 is the single byte 0xE9 in ISO-8859-1, while U+4E2D has no byte there. */
OXI_EXPORT CodInt32 iso88591FromUni(CodWChar wc, CodChar* out);
OXI_EXPORT CodResult iso88591GeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult iso88591ToLowerMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);

COD_EXTERN_C_END

#endif /* OXI_ISO88591_H */
