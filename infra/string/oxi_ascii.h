/*
 * oxi_ascii.h
 *    The ASCII character set: one character per byte, letters A-Z and a-z only. Its operations
 *    also serve ISO-8859-1, the binary collation and every bin collation (asciiBinCmp).
 */
#ifndef OXI_ASCII_H
#define OXI_ASCII_H

#include "oxi_types.h"
#include "string/oxi_collation.h"

/* Declares, with C linkage, the operations on text in which each character is one byte: trimming,
   case mapping, substrings, comparison, search, sort keys and conversion to and from wide
   characters. Text travels as CodText. A function that changes its text takes it non-const and
   hands the result back through it, while readers take const text and answer by return value or
   out parameter. */
COD_EXTERN_C_BEGIN

OXI_EXPORT void asciiTrimLeft(CodText* text);
OXI_EXPORT void asciiTrimRight(CodText* text);
OXI_EXPORT void asciiTrimCharLeft(CodText* text, CodChar c);
OXI_EXPORT void asciiTrimCharRight(CodText* text, CodChar c);
OXI_EXPORT void asciiTrimChar(CodText* text, CodChar c);
/* There is no output parameter, so the result replaces the argument; a caller that still needs the
   original spelling must keep a copy. */
OXI_EXPORT void asciiTextUpper(CodText* text);
OXI_EXPORT void asciiTextLower(CodText* text);
OXI_EXPORT CodBool asciiIsCaseFoldWord(const CodText* text);
/* Takes no buffer limit and returns no result code, unlike asciiSubstrb, which copies the same
   range into the caller's buffer. */
OXI_EXPORT void asciiSubstr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub);
/* asciiSubstr copied into dst's buffer by codTextCopy with the limit size (error 213). */
OXI_EXPORT CodResult asciiSubstrb(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst);
OXI_EXPORT CodUint64 asciiLength(const CodText* text);
OXI_EXPORT CodInt32 asciiBinaryCsCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 asciiBinaryCiCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodInt32 asciiGeneralCiCmp(const CodText* text1, const CodText* text2);
/* Bytes over the common length, then the longer text's excess under PAD SPACE. */
OXI_EXPORT CodInt32 asciiBinCmp(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool asciiBinaryCsEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool asciiBinaryCiEqual(const CodText* text1, const CodText* text2);
OXI_EXPORT CodBool asciiGeneralCiEqual(const CodText* text1, const CodText* text2);
/* Under the rule given for asciiBinCmp, "ab" and "ab  " compare as equal, because the excess is
   weighed against spaces. A change to that rule must reach this function too, or equality and
   ordering would disagree. */
OXI_EXPORT CodBool asciiBinEqual(const CodText* text1, const CodText* text2);
/* Byte and character offsets coincide in single-byte text: the third character starts at offset 2
   by either count. */
OXI_EXPORT CodInt64 asciiTextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                    CodUint64 nth, CodBool useByte);
OXI_EXPORT CodInt64 asciiTextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                      CodUint64 nth, CodBool useByte);
/* Unlike in asciiTextInText, nth is a pointer, so the call can alter the caller's count; set it
   again before an unrelated search. */
OXI_EXPORT CodInt64 asciiTextInLongText(CodStack* stack, const CodText* sub, const CodText* text,
                                        CodInt64 startPos, CodUint64* nth, CodBool useByte);
OXI_EXPORT CodInt64 asciiTextInLongTextCi(CodStack* stack, const CodText* sub, const CodText* text,
                                          CodInt64 startPos, CodUint64* nth, CodBool useByte);
/* Backward byte search from (length + startPos); the nth match's start or -1 with *nth set. */
OXI_EXPORT CodInt64 asciiTextBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);
/* Takes the same parameters as asciiTextBackIn, where a 10-byte text with startPos -3 is searched
   from offset 7. */
OXI_EXPORT CodInt64 asciiTextBackInCi(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);
OXI_EXPORT CodResult asciiDeduplicate(const CodText* text, CodChar* buf, CodUint32* len);
OXI_EXPORT CodResult asciiTranslate(const CodText* src, const CodText* pattern, const CodText* translation,
                                    CodText* out);
OXI_EXPORT void asciiPosMove(CodText* text, CodTextPos* pos, CodUint32 n);
/* bufLen is separate because a CodText's len describes the text it holds, not the room behind it. */
OXI_EXPORT CodResult asciiGeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult asciiGeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodBool asciiSplit(const CodText* text, CodChar c, CodText* sub1, CodText* sub2);
OXI_EXPORT CodInt32 asciiToUni(const CodChar* start, const CodChar* end, CodWChar* wc);
/* No size is passed for out, so the caller must guarantee the room. */
OXI_EXPORT CodInt32 asciiFromUni(CodWChar wc, CodChar* out);
/* With one byte per character, no offset can fall inside a character. */
OXI_EXPORT CodUint8 asciiCharBoundary(const CodChar* str, CodUint32 offset);
OXI_EXPORT CodUint32 asciiTrimInvalidChar(const CodChar* str, CodUint32 size);
OXI_EXPORT void asciiGetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width);
/* Sort keys are comparable only with keys built by the same function. */
OXI_EXPORT CodResult asciiBinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult asciiGeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);
OXI_EXPORT CodResult asciiToLowerMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen);

COD_EXTERN_C_END

#endif /* OXI_ASCII_H */
