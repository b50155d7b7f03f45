/*
 * oxi_collation.h
 *    Collations: the operation table of one character set, sort method and case mode, the
 *    registry that picks one, the tables by collation id, and the dispatching functions through
 *    which every character-set-aware text operation runs.
 *
 * All objects and tables are filled at load and read without locks. A slot may be empty (null):
 * the number slots until the number-text services are bound, and the slots the collation table
 * leaves empty for a set. A wrapper that meets an empty slot fails with error
 * 4 where it returns CodResult; other wrappers then leave their text unchanged and give the
 * neutral answer documented with them.
 */
#ifndef OXI_COLLATION_H
#define OXI_COLLATION_H

#include "oxi_types.h"
#include "collection/oxi_stack.h"
#include "string/oxi_string.h"

COD_EXTERN_C_BEGIN

struct StCodNumber;
typedef struct StCodNumber CodNumber;

typedef enum EnCodSortMethodId {
    BINARY = 0,
    CHINESE_PINYIN = 1,
    GENERAL = 2,
    __SORT_METHOD_COUNT__ = 3,
} CodSortMethodId;

typedef enum EnCodCollationId {
    COLLATION_ID_UNKNOWN = 0,
    COLLATION_BINARY = 1,
    ASCII_BINARY_CS = 2,
    ASCII_BINARY_CI = 3,
    ASCII_GENERAL_CI = 4,
    ASCII_TOLOWER_CI = 5,
    ASCII_BIN = 6,
    GBK_BINARY_CS = 7,
    GBK_BINARY_CI = 8,
    GBK_GENERAL_CI = 9,
    GBK_TOLOWER_CI = 10,
    GBK_BIN = 11,
    UTF8_BINARY_CS = 12,
    UTF8_BINARY_CI = 13,
    UTF8_GENERAL_CI = 14,
    UTF8_PINYIN_CS = 15,
    UTF8_PINYIN_CI = 16,
    UTF8_TOLOWER_CI = 17,
    UTF8_BIN = 18,
    ISO88591_BINARY_CS = 19,
    ISO88591_BINARY_CI = 20,
    ISO88591_GENERAL_CI = 21,
    ISO88591_SWEDISH_CI = 22, /* no object */
    ISO88591_TOLOWER_CI = 23,
    ISO88591_BIN = 24,
    UTF16_BINARY_CS = 25,
    UTF16_BINARY_CI = 26,
    UTF16_PINYIN_CS = 27,
    UTF16_PINYIN_CI = 28,
    GB18030_BINARY_CS = 29,
    GB18030_BINARY_CI = 30,
    GB18030_GENERAL_CI = 31,
    GB18030_PINYIN_CS = 32,
    GB18030_PINYIN_CI = 33,
    GB18030_TOLOWER_CI = 34,
    GB18030_BIN = 35,
    __COLLATION_COUNT__ = 36,
} CodCollationId;

/* ---- slot shapes (positions count from 0; chars are characters of the set) ---- */

typedef void (*CodTrimFunc)(CodText* text);
typedef void (*CodTrimCharFunc)(CodText* text, CodChar c);
typedef void (*CodCaseFunc)(CodText* text);
typedef CodBool (*CodIsCaseFoldWordFunc)(const CodText* text);
typedef void (*CodSubstrFunc)(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub);
typedef CodResult (*CodSubstrbFunc)(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst);
typedef CodUint64 (*CodLengthFunc)(const CodText* text);
typedef CodInt32 (*CodCompareFunc)(const CodText* text1, const CodText* text2);
typedef CodBool (*CodEqualFunc)(const CodText* text1, const CodText* text2);
typedef CodInt64 (*CodInFunc)(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                              CodUint64 nth, CodBool useByte);
typedef CodInt64 (*CodKmpInFunc)(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                                 CodBool useByte);
typedef CodUint32 (*CodKmpGetFirstSubPosFunc)(const CodText* text, const CodText* sub, const CodUint8* nextArr,
                                              const TextCharInfo* charInfo);
typedef CodInt64 (*CodInLongFunc)(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                  CodUint64* nth, CodBool useByte);
typedef CodUint32 (*CodCharPosFunc)(const CodText* text, CodUint64 n);
typedef CodResult (*CodDeduplicateFunc)(const CodText* text, CodChar* buf, CodUint32* len);
typedef void (*CodDisplayWidthFunc)(const CodText* text, CodUint32 pos, CodUint32* width);
typedef void (*CodPosMoveFunc)(CodText* text, CodTextPos* pos, CodUint32 n);
typedef CodResult (*CodSortKeyFunc)(const CodText* src, CodText* key, CodUint32 bufLen);
typedef CodResult (*CodTranslateFunc)(const CodText* src, const CodText* pattern, const CodText* translation,
                                      CodText* out);
typedef CodResult (*CodFromIntFunc)(CodInt64 value, CodText* text, CodChar* buf, CodUint32 bufLen);
typedef CodResult (*CodFromUintFunc)(CodUint64 value, CodText* text, CodChar* buf, CodUint32 bufLen);
typedef void (*CodUnusedSlotFunc)(void);
typedef CodBool (*CodSplitFunc)(const CodText* text, CodChar c, CodText* sub1, CodText* sub2);
typedef CodUint8 (*CodCharBoundaryFunc)(const CodChar* str, CodUint32 offset);
typedef CodUint32 (*CodTrimInvalidCharFunc)(const CodChar* str, CodUint32 size);
typedef void (*CodSetLikeSubInfoFunc)(const CodText* pattern, LikeKmpInfo* kmpInfo);
typedef CodInt64 (*CodBackwardInFastFunc)(const CodText* sub, const CodText* text, CodInt64 startPos,
                                          CodUint64* nth, TextBackInFastAssist* assist, CodBool useByte);
typedef CodResult (*CodToNumberByFormFunc)(const CodText* text, const CodText* format, const CodText* nlsParam,
                                           CodNumber* number);
typedef CodResult (*CodToNumberFunc)(const CodText* text, CodNumber* number);
typedef CodResult (*CodToTruncNumberFunc)(const CodText* text, CodNumber* number, CodBool allowScientific);
typedef CodResult (*CodToFloatFunc)(const CodText* text, CodFloat* value);
typedef CodResult (*CodToDoubleFunc)(const CodText* text, CodDouble* value);
typedef CodResult (*CodToUint64Func)(const CodText* text, CodUint64* value, CodBool isStrict);
typedef CodResult (*CodToUint32Func)(const CodText* text, CodUint32* value, CodBool isStrict);
typedef CodResult (*CodToUint16Func)(const CodText* text, CodUint16* value, CodBool isStrict);
typedef CodResult (*CodToUint8Func)(const CodText* text, CodUint8* value, CodBool isStrict);
typedef CodResult (*CodToBoolFunc)(const CodText* text, CodBool* value);
/* Bytes of the character at start (end is one past the last byte), below 0 when invalid or cut. */
typedef CodInt32 (*CodToUniFunc)(const CodChar* start, const CodChar* end, CodWChar* wc);
/* Bytes written, below 1 when the set cannot hold the code point. */
typedef CodInt32 (*CodFromUniFunc)(CodWChar wc, CodChar* out);

/* The operation table: 49 slots in this order, then name, MySQL sort key, flag and id. */
typedef struct StCodCodCollation {
    CodTrimFunc trimLeft;                         /* 0 */
    CodTrimFunc trimRight;                        /* 1 */
    CodTrimCharFunc trimCharLeft;                 /* 2 */
    CodTrimCharFunc trimCharRight;                /* 3 */
    CodCaseFunc upper;                            /* 4 */
    CodCaseFunc lower;                            /* 5 */
    CodIsCaseFoldWordFunc isCaseFoldWord;         /* 6 */
    CodSubstrFunc substr;                         /* 7 */
    CodSubstrbFunc substrb;                       /* 8 */
    CodLengthFunc length;                         /* 9 */
    CodCompareFunc compare;                       /* 10 */
    CodEqualFunc equal;                           /* 11 */
    CodInFunc in;                                 /* 12 */
    CodKmpInFunc kmpIn;                           /* 13 */
    CodKmpGetFirstSubPosFunc kmpGetFirstSubPos;   /* 14 */
    CodInLongFunc inLong;                         /* 15 */
    CodCharPosFunc charPos;                       /* 16 */
    CodCharPosFunc charPos2;                      /* 17 */
    CodDeduplicateFunc deDuplicate;               /* 18 */
    CodNextCharLengthFunc nextCharLengthB;        /* 19 */
    CodDisplayWidthFunc getDisplayWidth;          /* 20 */
    CodPosMoveFunc posMove;                       /* 21 */
    CodSortKeyFunc nlsSort;                       /* 22 */
    CodTranslateFunc translate;                   /* 23 */
    CodFromIntFunc fromInt;                       /* 24 */
    CodFromUintFunc fromUint;                     /* 25 */
    CodUnusedSlotFunc fromDouble;                 /* 26, empty */
    CodUnusedSlotFunc fromFloat;                  /* 27, empty */
    CodUnusedSlotFunc fromNumber;                 /* 28, empty */
    CodUnusedSlotFunc fromNumberByForm;           /* 29, empty */
    CodUnusedSlotFunc fromNumberBySciForm;        /* 30, empty */
    CodSplitFunc split;                           /* 31 */
    CodUnusedSlotFunc splitReverse;               /* 32, empty */
    CodCharBoundaryFunc charBoundary;             /* 33 */
    CodTrimInvalidCharFunc trimInvalidChar;       /* 34 */
    CodSetLikeSubInfoFunc setLikeSubInfo;         /* 35 */
    CodBackwardInFastFunc backwardInLongFast;     /* 36 */
    CodToNumberByFormFunc toNumberByForm;         /* 37 */
    CodToNumberFunc toNumber;                     /* 38 */
    CodToTruncNumberFunc toTruncNumber;           /* 39 */
    CodToFloatFunc toFloat;                       /* 40 */
    CodToDoubleFunc toDouble;                     /* 41 */
    CodToUint64Func toUint64;                     /* 42 */
    CodToUint32Func toUint32;                     /* 43 */
    CodToUint16Func toUint16;                     /* 44 */
    CodToUint8Func toUint8;                       /* 45 */
    CodToBoolFunc toBool;                         /* 46 */
    CodToUniFunc toUni;                           /* 47 */
    CodFromUniFunc fromUni;                       /* 48 */
    const CodChar* collationName;
    CodSortKeyFunc mysqlSort;
    CodUint16 flag; /* for the database server; nothing here reads it */
    CodUint16 collationId;
} CodCollation;

/* ---- the collation objects ---- */

OXI_EXPORT extern CodCollation gBinaryCollation;
OXI_EXPORT extern CodCollation gAsciiBinaryCsCollation;
OXI_EXPORT extern CodCollation gAsciiBinaryCiCollation;
OXI_EXPORT extern CodCollation gAsciiGeneralCiCollation;
OXI_EXPORT extern CodCollation gAsciiToLowerCiCollation;
OXI_EXPORT extern CodCollation gAsciiBinCollation;
OXI_EXPORT extern CodCollation gGbkBinaryCsCollation;
OXI_EXPORT extern CodCollation gGbkBinaryCiCollation;
OXI_EXPORT extern CodCollation gGbkGeneralCiCollation;
OXI_EXPORT extern CodCollation gGbkToLowerCiCollation;
OXI_EXPORT extern CodCollation gGbkBinCollation;
OXI_EXPORT extern CodCollation gUtf8BinaryCsCollation;
OXI_EXPORT extern CodCollation gUtf8BinaryCiCollation;
OXI_EXPORT extern CodCollation gUtf8GeneralCiCollation;
OXI_EXPORT extern CodCollation gUtf8PinyinCsCollation;
OXI_EXPORT extern CodCollation gUtf8PinyinCiCollation;
OXI_EXPORT extern CodCollation gUtf8ToLowerCiCollation;
OXI_EXPORT extern CodCollation gUtf8BinCollation;
OXI_EXPORT extern CodCollation gIso88591BinaryCsCollation;
OXI_EXPORT extern CodCollation gIso88591BinaryCiCollation;
OXI_EXPORT extern CodCollation gIso88591GeneralCiCollation;
OXI_EXPORT extern CodCollation gIso88591ToLowerCiCollation;
OXI_EXPORT extern CodCollation gIso88591BinCollation;
OXI_EXPORT extern CodCollation gUtf16GeneralCsCollation;
OXI_EXPORT extern CodCollation gUtf16GeneralCiCollation;
OXI_EXPORT extern CodCollation gUtf16PinyinCsCollation;
OXI_EXPORT extern CodCollation gUtf16PinyinCiCollation;
OXI_EXPORT extern CodCollation gGb18030BinaryCsCollation;
OXI_EXPORT extern CodCollation gGb18030BinaryCiCollation;
OXI_EXPORT extern CodCollation gGb18030GeneralCiCollation;
OXI_EXPORT extern CodCollation gGb18030PinyinCsCollation;
OXI_EXPORT extern CodCollation gGb18030PinyinCiCollation;
OXI_EXPORT extern CodCollation gGb18030ToLowerCiCollation;
OXI_EXPORT extern CodCollation gGb18030BinCollation;

/* By collation id (36 rows): the object (null for 0 and 22), its charset, case-insensitivity. */
OXI_EXPORT extern CodCollation* const gCollationMap[__COLLATION_COUNT__];
OXI_EXPORT extern const CodUint16 gCollationMapCharset[__COLLATION_COUNT__];
OXI_EXPORT extern const CodUint8 gCollationINS[__COLLATION_COUNT__];
OXI_EXPORT extern CodUint8 gCollationBIN[__COLLATION_COUNT__];

/* ---- lookup ---- */

/* The registry cell (charset, sort, case mode), or null. */
OXI_EXPORT CodCollation* codGetCollation(CodUint16 charset, CodSortMethodId sort, CodCaseMode caseMode);
/* Default collation id of a charset: ASCII 2, GBK 7, UTF8 12, ISO88591 19, UTF16 25, GB18030 29, else 12. */
OXI_EXPORT CodUint8 codDefaultCollation(CodUint16 charset);

/* ---- dispatching wrappers: cell (charset, BINARY, CASE_SENS) unless named ---- */

OXI_EXPORT void codTextTrimLeft(CodText* text, CodUint16 charset);
OXI_EXPORT void codTextTrimRight(CodText* text, CodUint16 charset);
OXI_EXPORT void codTextTrim(CodText* text, CodUint16 charset);
OXI_EXPORT void codTextTrimCharLeft(CodText* text, CodChar c, CodUint16 charset);
OXI_EXPORT void codTextTrimCharRight(CodText* text, CodChar c, CodUint16 charset);
OXI_EXPORT void codTextTrimChar(CodText* text, CodChar c, CodUint16 charset);
/* Case mapping in place; without the charset's code page through the C library (length may shrink). */
OXI_EXPORT void codTextUpper(CodText* text, CodUint16 charset);
OXI_EXPORT void codTextLower(CodText* text, CodUint16 charset);
OXI_EXPORT void codTextUpperLowerWithoutCodePage(CodText* text, CodUint16 charset, CodBool isUpper);
/* Whether the first character has distinct cases; false when the set has no such operation. */
OXI_EXPORT CodBool codIsCaseFoldWord(const CodText* text, CodUint16 charset);
/* At most size characters from character pos, pointing into text; empty past the end. */
OXI_EXPORT void codTextSubstr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub, CodUint16 charset);
/* Copies at most size bytes from byte pos into dst's buffer, partial characters blanked by the set's rule. */
OXI_EXPORT CodResult codTextSubstrB(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst,
                                    CodUint16 charset);
/* Characters of text (an invalid byte counts as one); 0 without an operation. */
OXI_EXPORT CodUint64 codTextLength(const CodText* text, CodUint16 charset);
/* Three-way comparison under (charset, BINARY, caseMode); byte order without an operation. */
OXI_EXPORT CodInt32 codTextCompare(const CodText* text1, const CodText* text2, CodCaseMode caseMode,
                                   CodUint16 charset);
OXI_EXPORT CodBool codTextEqual(const CodText* text1, const CodText* text2, CodCaseMode caseMode, CodUint16 charset);
/* Position (characters / bytes) of the nth occurrence of sub from startPos (< 0: backward), or -1. */
OXI_EXPORT CodInt64 codTextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                  CodUint64 nth, CodUint16 charset);
OXI_EXPORT CodInt64 codTextInTextUseByte(CodStack* stack, const CodText* sub, const CodText* text,
                                         CodInt64 startPos, CodUint64 nth, CodUint16 charset);
/* As codTextInText; not found stores the occurrences seen in *nth. */
OXI_EXPORT CodInt64 codTextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                      CodUint64* nth, CodUint16 charset);
OXI_EXPORT CodInt64 codTextInLongTextUseByte(CodStack* stack, const CodText* sub, const CodText* text,
                                             CodInt64 startPos, CodUint64* nth, CodUint16 charset);
/* Backward search with the caller's assist table (one byte per text byte). */
OXI_EXPORT CodInt64 codTextBackwardInLongTextFast(CodStack* stack, const CodText* sub, const CodText* text,
                                                  CodInt64 startPos, CodUint64* nth, TextBackInFastAssist* assist,
                                                  CodUint16 charset);
OXI_EXPORT CodInt64 codTextBackwardInLongTextFastUseByte(CodStack* stack, const CodText* sub, const CodText* text,
                                                         CodInt64 startPos, CodUint64* nth,
                                                         TextBackInFastAssist* assist, CodUint16 charset);
/* Byte offset after n characters, stopping at the end. */
OXI_EXPORT CodUint32 codCharPos(const CodText* text, CodUint64 n, CodUint16 charset);
/* Distinct characters in first-occurrence order; error 213 when text is longer than *buflen. */
OXI_EXPORT CodResult codTextDeduplicate(const CodText* text, CodChar* buf, CodUint32* buflen, CodUint16 charset);
/* Byte length of the character at byte pos; the set's error and -1 when it is invalid. */
OXI_EXPORT CodResult codNextCharLengthB(const CodText* text, CodUint32 pos, CodInt32* length, CodUint16 charset);
/* Terminal columns of the character at byte pos; always succeeds. */
OXI_EXPORT CodResult codGetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width, CodUint16 charset);
/* Moves the start of text n characters on, keeping line, column and offset. */
OXI_EXPORT void codTextPosMove(CodText* text, CodTextPos* pos, CodUint32 n, CodUint16 charset);
/*
 * NLSSORT key: -1 without a record of its own when the code page is not loaded; error 213 when
 * bufLen is below characters x 6 + 4.
 */
OXI_EXPORT CodResult codTextNlssort(const CodText* src, CodUint32 bufLen, CodUint16 charset, CodNlssortId nlssortId,
                                    CodText* key);
/* TRANSLATE into out (its len on entry is the buffer size); error 213 when src is longer. */
OXI_EXPORT CodResult codTextTranslate(const CodText* src, const CodText* pattern, const CodText* translation,
                                      CodText* out, CodUint16 charset);
OXI_EXPORT CodResult codTextFromInt(CodInt64 value, CodText* text, CodChar* buf, CodUint32 bufLen, CodUint16 charset);
OXI_EXPORT CodResult codTextFromUint(CodUint64 value, CodText* text, CodChar* buf, CodUint32 bufLen,
                                     CodUint16 charset);
/* Split at the first c, both halves trimmed; false when there is none. */
OXI_EXPORT CodBool codTextSplit(const CodText* text, CodChar c, CodText* sub1, CodText* sub2, CodUint16 charset);
/* size without an incomplete character at its end. */
OXI_EXPORT CodUint32 codTextTrimInvalidChar(const CodChar* str, CodUint16 charset, CodUint32 size);
/* Number services through the cell's number slots; error 4 until they are bound. */
OXI_EXPORT CodResult codNumberFromText(const CodText* text, const CodText* format, const CodText* nlsParam,
                                       CodNumber* number, CodUint16 charset);
OXI_EXPORT CodResult codUseNumFromTextMethod(const CodText* text, CodNumber* number, CodUint16 charset);
OXI_EXPORT CodResult numberFromTruncText(const CodText* text, CodNumber* number, CodUint16 charset,
                                         CodBool allowScientific);
OXI_EXPORT CodResult codFloatFromText(const CodText* text, CodFloat* value, CodUint16 charset);
OXI_EXPORT CodResult codDoubleFromText(const CodText* text, CodDouble* value, CodUint16 charset);
OXI_EXPORT CodResult codText2Uint64(const CodText* text, CodUint64* value, CodBool isStrict, CodUint16 charset);
OXI_EXPORT CodResult codText2Uint32(const CodText* text, CodUint32* value, CodBool isStrict, CodUint16 charset);
OXI_EXPORT CodResult codText2Uint16(const CodText* text, CodUint16* value, CodBool isStrict, CodUint16 charset);
OXI_EXPORT CodResult codText2Uint8(const CodText* text, CodUint8* value, CodBool isStrict, CodUint16 charset);
/* Cell (charset, BINARY, CASE_INS). */
OXI_EXPORT CodResult codBoolFromBoolText(const CodText* text, CodBool* value, CodUint16 charset);
/* Writes a code point in charset (cell (charset, BINARY, CASE_INS)); the bytes written. */
OXI_EXPORT CodInt32 codCharfromUni(CodWChar wc, CodChar* out, CodUint16 charset);
/* Size of text without an incomplete last character; error 228 when a UTF-16 end cannot be read. */
OXI_EXPORT CodResult codAdjustCharBoundary(const CodText* text, CodUint16 charset, CodUint32* size);
/* Characters of a UTF-16 text, a surrogate pair counted once. */
OXI_EXPORT CodUint64 codNTextRealLength(const CodText* text);

/* ---- conversions and other operations ---- */

/* Points text at a C string (up to the first zero byte, or zero unit for UTF16). */
OXI_EXPORT void codCharacterStr2Text(const CodChar* str, CodText* text, CodUint16 charset);
/* Converts through code points, appending to out (its len starts at 0); errors 228, 229. */
OXI_EXPORT CodResult codNText2Text(const CodText* ntext, CodUint16 ncharset, CodText* text, CodUint16 charset,
                                   CodUint32 maxLen);
OXI_EXPORT CodResult codText2DstCharsetText(const CodText* src, CodUint16 srcCharset, CodText* dst,
                                            CodUint16 dstCharset, CodUint32 maxLen);
OXI_EXPORT CodResult codText2NText(const CodText* text, CodUint16 charset, CodText* ntext, CodUint16 ncharset,
                                   CodUint32 maxLen);
/* Into UTF16 through iconv, at most maxLen bytes. */
OXI_EXPORT CodResult codText2NTextWithoutCodepage(const CodText* text, CodUint16 charset, CodText* ntext,
                                                  CodUint32 maxLen);
/* True for GBK, ISO88591 and GB18030. */
OXI_EXPORT CodBool codTextWithoutCodePageNeedConvert(CodUint16 charset);
/* UNISTR into the national set; errors 49, 228, 229. */
OXI_EXPORT CodResult codGetUnistr(const CodText* text, CodUint16 charset, CodText* ntext, CodUint16 ncharset,
                                  CodUint32 maxLen);
/* Counts at most *length characters from the start: *length gets the count, *pos the bytes. */
OXI_EXPORT CodResult codTextLengthUntil(const CodText* text, CodUint16 charset, CodUint64* length, CodUint32* pos);
/* Moves sub's start pos bytes on and sets its length (size 0: the rest of strLen). */
OXI_EXPORT CodResult codTextSubStrbRaw(CodUint32 pos, CodUint32 size, CodText* sub, CodUint32 strLen);
/* Drops trailing units equal to unit; unit 0 drops nothing. */
OXI_EXPORT void codNTextTrimCharRight(Utf16Text* text, CodChar16 unit);
/* Lists the characters of the leading literal run of a LIKE pattern into info. */
OXI_EXPORT void codFetchCharInfo2(const CodText* pattern, TextCharInfo* info, CodNextCharLengthFunc nextCharLengthB);
/* Case-insensitive comparison through iconv; byte order when that fails. */
OXI_EXPORT CodInt32 codTextCompareByConvertUTF16(const CodText* text1, const CodText* text2, CodUint16 charset);

/* Position slots of the single-byte sets. */
OXI_EXPORT CodUint32 codSimpleCharPos(const CodText* text, CodUint64 n);
OXI_EXPORT CodUint32 codSimpleCharPos2(const CodText* text, CodUint64 n);
OXI_EXPORT CodResult codSimpleNextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length);

COD_EXTERN_C_END

#endif /* OXI_COLLATION_H */
