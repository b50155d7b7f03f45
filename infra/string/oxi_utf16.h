/*
 * oxi_utf16.h
 *    The UTF-16 (little-endian) national character set: the operations of its four collations.
 *
 * A character is one 16-bit unit, low byte first, or a surrogate pair (a high surrogate followed
 * by a low one). Every walk counts an ill-formed unit as one character of two bytes (a lone last
 * byte as one of one byte). Lengths (utf16Length) count units; utf16RealLength counts characters.
 * Case and pinyin weights come from the UCS and pinyin code pages.
 */
#ifndef OXI_UTF16_H
#define OXI_UTF16_H

#include "oxi_types.h"
#include "string/oxi_collation.h"

COD_EXTERN_C_BEGIN

/*
 * Bytes of the character at start (2 or 4); -2 start past end, -3 fewer than 2 bytes, -4 a high
 * surrogate without its second unit, -1 ill-formed (a lone surrogate). *wc is 0 on failure.
 */
OXI_EXPORT CodInt32 utf16ToUni(const CodChar* start, const CodChar* end, CodWChar* wc);
/* One unit below 0x10000, a surrogate pair up to 0x10FFFF, else nothing and 0. */
OXI_EXPORT CodInt32 utf16FromUni(CodWChar wc, CodChar* out);

/* 2 below 0x10000, else 4. */
OXI_EXPORT CodInt8 utf16GetCharLen(CodWChar wc);
/* Characters of text, a surrogate pair counted once. */
OXI_EXPORT CodUint64 utf16RealLength(const CodText* text);
/* Byte length of the character at start: 2 or 4, 2 for an ill-formed unit (0 at the end). */
OXI_EXPORT void utf16FastNextChar(const CodChar* start, const CodChar* end, CodUint32* length);
/* De-duplication and translation key of a character of byteLen bytes; 0xFFFFFFFF for other lengths. */
OXI_EXPORT CodUint32 utf16GetEncodeIndex(CodWChar wc, CodInt32 byteLen);
/*
 * Copies text into buf (unless they are the same memory) with the two bytes of every unit
 * swapped. Errors: 225 for an ill-formed unit, 226 for a cut pair or a lone last byte.
 */
OXI_EXPORT CodResult utf16ConvertToBigEndian(const CodText* text, CodChar* buf);
/*
 * Searches with positions in code units (a pair counts two), forward from startPos or, for a
 * negative one, backward; the UseByte forms count bytes. *nth in: the occurrence wanted; when
 * there is none, -1 and *nth the occurrences seen.
 */
OXI_EXPORT CodInt64 utf16TextInLongText2(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);
OXI_EXPORT CodInt64 utf16TextInLongText2UseByte(const CodText* sub, const CodText* text, CodInt64 startPos,
                                                CodUint64* nth);
OXI_EXPORT CodInt64 utf16TextBackIn2(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);
OXI_EXPORT CodInt64 utf16TextBackIn2UseByte(const CodText* sub, const CodText* text, CodInt64 startPos,
                                            CodUint64* nth);

/* Slot operations (see the collation table). */
/* Trimming drops blank units (NUL, TAB, LF, CR, SP) but never the last remaining unit. */
OXI_EXPORT void utf16TrimLeft(CodText* text);
OXI_EXPORT void utf16TrimRight(CodText* text);
/* Drops leading / trailing units equal to c sign-extended to 16 bits; may empty the text. */
OXI_EXPORT void utf16TrimCharLeft(CodText* text, CodChar c);
OXI_EXPORT void utf16TrimCharRight(CodText* text, CodChar c);
/* In place; the text is cut at the first ill-formed unit. */
OXI_EXPORT void utf16TextUpper(CodText* text);
OXI_EXPORT void utf16TextLower(CodText* text);
OXI_EXPORT CodBool utf16IsCaseFoldWord(const CodText* text);
OXI_EXPORT void utf16Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub);
/* Whole units from the first character start at or after pos; nothing is blanked. */
OXI_EXPORT CodResult utf16Substrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst);
/* Code units: (bytes + 1) / 2. */
OXI_EXPORT CodUint64 utf16Length(const CodText* text);
/* Code-point order (not unit order); ill-formed input compares by bytes from there. */
OXI_EXPORT CodInt32 utf16GeneralCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 utf16GeneralCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 utf16PinyinCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 utf16PinyinCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf16GeneralCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf16GeneralCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf16PinyinCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool utf16PinyinCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt64 utf16TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                    CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 utf16TextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                                       CodBool useByte);
OXI_EXPORT CodInt64 utf16TextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                        CodUint64* nth, CodBool useByte);
OXI_EXPORT CodUint32 utf16CharPos(const CodText* text, CodUint64 n);
OXI_EXPORT CodUint32 utf16CharPos2(const CodText* text, CodUint64 n);
OXI_EXPORT CodResult utf16Deduplicate(const CodText* text, CodChar* buf, CodUint32* len);
/* Errors: 225 "utf16 sequence is wrong", 226 "utf16 character buffer is too small". */
OXI_EXPORT CodResult utf16NextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length);
OXI_EXPORT void utf16GetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width);
OXI_EXPORT void utf16PosMove(CodText* text, CodTextPos* pos, CodUint32 n);
OXI_EXPORT CodResult utf16GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf16GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf16PinyinCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf16PinyinCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult utf16Translate(const CodText* src, const CodText* pattern, const CodText* translation,
                                    CodText* out);
OXI_EXPORT CodBool utf16Split(const CodText* text, CodChar c, CodText* sub1, CodText* sub2);
/* 4 when the unit at offset is a high surrogate, else 2. */
OXI_EXPORT CodUint8 utf16CharBoundary(const CodChar* str, CodUint32 offset);
/* size rounded down to an even number. */
OXI_EXPORT CodUint32 utf16TrimInvalidChar(const CodChar* str, CodUint32 size);

COD_EXTERN_C_END

#endif /* OXI_UTF16_H */
