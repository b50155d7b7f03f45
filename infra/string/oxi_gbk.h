/*
 * oxi_gbk.h
 *    The GBK character set: the operations of its collations.
 *
 * A character is one byte, or a lead byte 0x81-0xFE followed by a trail byte 0x40-0x7E or
 * 0x80-0xFE. Every walk counts any other byte (0x80, 0xFF, a lead byte at the end or before a
 * byte that is no trail) as a character of one byte. Case and Unicode mappings of the two-byte
 * characters come from the GBK code page; without it they stay as they are, and convert to "?".
 */
#ifndef OXI_GBK_H
#define OXI_GBK_H

#include "oxi_types.h"
#include "string/oxi_collation.h"

COD_EXTERN_C_BEGIN

/* 2 when a two-byte character starts at start, else 0. */
OXI_EXPORT CodInt32 isGbkChar(const CodChar* start, const CodChar* end);
/* Bytes a code point takes: 1 below 0x80, else 2. */
OXI_EXPORT CodInt8 gbkGetCharLen(CodWChar wc);
/* De-duplication and translation key of a two-byte character: 256 + its to-Unicode index. */
OXI_EXPORT CodUint32 gbkGetEncodeIndex(const CodChar* str);
/* Byte length of the character at start by the walking rule (0 at the end). */
OXI_EXPORT void gbkFastNextChar(const CodChar* start, const CodChar* end, CodUint32* length);
/* Whether text starts with the len bytes of sub; the Ci form folds ASCII letters of one-byte characters. */
OXI_EXPORT CodBool gbkTextHeadMatched(const CodChar* text, const CodChar* sub, CodUint32 len);
OXI_EXPORT CodBool gbkTextHeadMatchedCi(const CodChar* text, const CodChar* sub, CodUint32 len);
/* Plain backward searches from character (length + startPos), startPos negative. */
OXI_EXPORT CodInt64 gbkTextBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);
OXI_EXPORT CodInt64 gbkTextBackInCi(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);

/* Slot operations (see the collation table). */
OXI_EXPORT void gbkTrimLeft(CodText* text);
OXI_EXPORT void gbkTrimRight(CodText* text);
OXI_EXPORT void gbkTrimCharLeft(CodText* text, CodChar c);
OXI_EXPORT void gbkTrimCharRight(CodText* text, CodChar c);
OXI_EXPORT void gbkTextUpper(CodText* text);
OXI_EXPORT void gbkTextLower(CodText* text);
OXI_EXPORT CodBool gbkIsCaseFoldWord(const CodText* text);
OXI_EXPORT void gbkSubstr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub);
/* Bytes from pos; a half character at either end of the copy becomes a space. */
OXI_EXPORT CodResult gbkSubstrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst);
OXI_EXPORT CodUint64 gbkLength(const CodText* text);
OXI_EXPORT CodInt32 gbkBinaryCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 gbkBinaryCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 gbkGeneralCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool gbkBinaryCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool gbkBinaryCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool gbkGeneralCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt64 gbkTextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                  CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 gbkTextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                    CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 gbkTextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                                     CodBool useByte);
OXI_EXPORT CodUint32 gbkKmpGetFirstSubPos(const CodText* text, const CodText* sub, const CodUint8* nextArr,
                                          const TextCharInfo* charInfo);
OXI_EXPORT CodInt64 gbkTextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                      CodUint64* nth, CodBool useByte);
OXI_EXPORT CodUint32 gbkCharPos(const CodText* text, CodUint64 n);
OXI_EXPORT CodUint32 gbkCharPos2(const CodText* text, CodUint64 n);
OXI_EXPORT CodResult gbkDeduplicate(const CodText* text, CodChar* buf, CodUint32* len);
/* Errors: 230 "gbk sequence is wrong", 231 "gbk character buffer is too small" (a lead byte at the end). */
OXI_EXPORT CodResult gbkNextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length);
OXI_EXPORT void gbkGetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width);
OXI_EXPORT void gbkPosMove(CodText* text, CodTextPos* pos, CodUint32 n);
OXI_EXPORT CodResult gbkGeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gbkGeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gbkTranslate(const CodText* src, const CodText* pattern, const CodText* translation,
                                  CodText* out);
OXI_EXPORT CodBool gbkSplit(const CodText* text, CodChar c, CodText* sub1, CodText* sub2);
OXI_EXPORT CodUint8 gbkCharBoundary(const CodChar* str, CodUint32 offset);
OXI_EXPORT CodUint32 gbkTrimInvalidChar(const CodChar* str, CodUint32 size);
/* LIKE segments; a pattern of 255 bytes or more gives none (the general matcher's path). */
OXI_EXPORT void gbkLikeSetSubInfo(const CodText* pattern, LikeKmpInfo* kmpInfo);
OXI_EXPORT CodInt64 gbkTextBackInFast(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                                      TextBackInFastAssist* assist, CodBool useByte);
OXI_EXPORT CodInt32 gbkToUni(const CodChar* start, const CodChar* end, CodWChar* wc);
OXI_EXPORT CodInt32 gbkFromUni(CodWChar wc, CodChar* out);
OXI_EXPORT CodResult gbkBinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gbkGeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gbkToLowerCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);

COD_EXTERN_C_END

#endif /* OXI_GBK_H */
