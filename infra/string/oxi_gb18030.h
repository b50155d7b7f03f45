/*
 * oxi_gb18030.h
 *    The GB18030 character set: the operations of its collations.
 *
 * Characters: 0x00-0x7F one byte; a lead 0x81-0xFE and a trail 0x40-0x7E or 0x80-0xFE two
 * bytes; a lead, a digit, a byte 0x81-0xFE and a digit four bytes. Every walk counts an
 * ill-formed byte as a character of one byte. Case of the multi-byte characters is not mapped
 * (only the case-insensitive comparison folds them, through the GB18030 code page); Unicode
 * mappings come from the code page, except the four-byte forms of the supplementary planes,
 * which are computed.
 */
#ifndef OXI_GB18030_H
#define OXI_GB18030_H

#include "oxi_types.h"
#include "string/oxi_collation.h"

COD_EXTERN_C_BEGIN

/*
 * Bytes of the character at start (1, 2 or 4); -11 nothing left or a byte from 0x80 as the last
 * byte, -12 fewer than 4 bytes left for a form that needs them, -1 any other ill-formed start.
 */
OXI_EXPORT CodInt32 isGb18030Char(const CodChar* start, const CodChar* end);
/* Code-page index of a two- or four-byte character (two-byte 0-23939, then the four-byte ranges); else 0xFFFFFFFF. */
OXI_EXPORT CodUint32 gb18030GetCodepageIndex(const CodChar* str, CodUint32 length);
/* Index of a code point in the from-Unicode table; 0xFFFFFFFF for ASCII, surrogates and above 0xFFFF. */
OXI_EXPORT CodUint32 uniGetCpIndexInGb18030(CodWChar wc);
/* De-duplication and translation key of a character of 1, 2 or 4 bytes. */
OXI_EXPORT CodUint32 gb18030GetUniqueIndex(const CodChar* str, CodUint32 length);
/* Bytes a code point takes in GB18030 (1 when it has no mapping: it becomes "?"). */
OXI_EXPORT CodInt8 gb18030GetCharLen(CodWChar wc);

/* Slot operations (see the collation table); trimming and split are GBK's. */
OXI_EXPORT void gb18030TextUpper(CodText* text);
OXI_EXPORT void gb18030TextLower(CodText* text);
OXI_EXPORT CodBool gb18030IsCaseFoldWord(const CodText* text);
OXI_EXPORT void gb18030Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub);
/* Bytes from pos; the parts of characters cut at either end of the copy become spaces. */
OXI_EXPORT CodResult gb18030Substrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst);
OXI_EXPORT CodUint64 gb18030Length(const CodText* text);
OXI_EXPORT CodInt32 gb18030BinaryCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 gb18030BinaryCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 gb18030GeneralCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool gb18030BinaryCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool gb18030BinaryCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool gb18030GeneralCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt64 gb18030TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                      CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 gb18030TextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                        CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 gb18030TextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                                         CodBool useByte);
OXI_EXPORT CodUint32 gb18030KmpGetFirstSubPos(const CodText* text, const CodText* sub, const CodUint8* nextArr,
                                              const TextCharInfo* charInfo);
OXI_EXPORT CodInt64 gb18030TextInLongText(CodStack* stack, const CodText* sub, const CodText* text,
                                          CodInt64 startPos, CodUint64* nth, CodBool useByte);
OXI_EXPORT CodUint32 gb18030CharPos(const CodText* text, CodUint64 n);
OXI_EXPORT CodUint32 gb18030CharPos2(const CodText* text, CodUint64 n);
OXI_EXPORT CodResult gb18030Deduplicate(const CodText* text, CodChar* buf, CodUint32* len);
/* Errors: 4462 "gb18030 sequence is wrong", 4463 "gb18030 character buffer is too small". */
OXI_EXPORT CodResult gb18030NextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length);
/* Columns of the character at pos, measured through UTF-16 by iconv; 1 when that fails. */
OXI_EXPORT void gb18030GetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width);
OXI_EXPORT void gb18030PosMove(CodText* text, CodTextPos* pos, CodUint32 n);
OXI_EXPORT CodResult gb18030GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gb18030GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gb18030PinyinCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gb18030PinyinCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gb18030Translate(const CodText* src, const CodText* pattern, const CodText* translation,
                                      CodText* out);
OXI_EXPORT CodUint8 gb18030CharBoundary(const CodChar* str, CodUint32 offset);
/* size less an incomplete character at the end, the string read as characters from its start. */
OXI_EXPORT CodUint32 gb18030TrimInvalidChar(const CodChar* str, CodUint32 size);
/* LIKE segments; a pattern of 255 bytes or more gives none (the general matcher's path). */
OXI_EXPORT void gb18030LikeSetSubInfo(const CodText* pattern, LikeKmpInfo* kmpInfo);
OXI_EXPORT CodInt64 gb18030TextBackInFast(const CodText* sub, const CodText* text, CodInt64 startPos,
                                          CodUint64* nth, TextBackInFastAssist* assist, CodBool useByte);
OXI_EXPORT CodInt32 gb18030ToUni(const CodChar* start, const CodChar* end, CodWChar* wc);
OXI_EXPORT CodInt32 gb18030FromUni(CodWChar wc, CodChar* out);
OXI_EXPORT CodResult gb18030BinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gb18030GeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult gb18030ToLowerCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);

COD_EXTERN_C_END

#endif /* OXI_GB18030_H */
