/*
 * oxi_string.h
 *    Counted text: the byte-oriented operations to cut, compare, copy, format and join texts.
 *
 * A CodText does not own its bytes and is not NUL-terminated; len counts bytes (even for UTF-16).
 * These operations neither read nor set aux, except that a whole-record copy carries it along.
 * Capacities are passed explicitly and running over one is an error: 213 for copies, 215 for
 * joins, 219 for formatting. Operations that depend on a character set (trimming, case mapping,
 * character lengths, comparing under a collation, searching) live with the collations.
 */
#ifndef OXI_STRING_H
#define OXI_STRING_H

#include <stdarg.h>
#include <string.h>

#include "oxi_types.h"
#include "error/oxi_error_base.h"
#include "collection/oxi_stack.h"
#include "utils/oxi_safec.h"

COD_EXTERN_C_BEGIN

/* ---- character classes: 256 entries indexed by the byte, 1 for a member ---- */

/* NUL, TAB, LF, CR and space. */
OXI_EXPORT extern const CodUint8 gTrimChars[256];
/* The trim characters, '"', '@' and ! % & ' ( * + , - . / : ; < = > ? \ ^ | */
OXI_EXPORT extern const CodUint8 gSplitChars[256];
/* '0' to '9'. */
OXI_EXPORT extern const CodUint8 gNumChars[256];
/* 'A' to 'Z' and 'a' to 'z'. */
OXI_EXPORT extern const CodUint8 gAlphabetChars[256];
/* Value of a hexadecimal digit (0 to 15); 0 for every other byte. */
OXI_EXPORT extern const CodUint8 gHexCharDecimals[256];
/* "0123456789ABCDEF". */
OXI_EXPORT extern const CodChar gDecimalHexChars[17];

static inline CodBool oxiIsTrimChar(CodUint8 c)
{
    return gTrimChars[c];
}
static inline CodBool oxiIsSplitChar(CodUint8 c)
{
    return gSplitChars[c];
}
static inline CodBool oxiIsNumChar(CodUint8 c)
{
    return gNumChars[c];
}
static inline CodBool oxiIsAlphabetChar(CodUint8 c)
{
    return gAlphabetChars[c];
}
static inline CodUint8 oxiHexChar2Decimal(CodUint8 c)
{
    return gHexCharDecimals[c];
}
/* The digit of the low four bits of value. */
static inline CodChar oxiDecimal2HexChar(CodUint8 value)
{
    return gDecimalHexChars[value & 0xF];
}

/* ---- fetching and splitting (bytes; the split character is one byte) ---- */

/*
 * Takes the head of text up to splitChar into subText and advances text. A split character in
 * the first byte is skipped (skipSplit) or returned alone; otherwise text continues after it
 * (skipSplit) or at it. Without a split character subText is the whole text and text is left
 * empty at its end. False only for an empty text.
 */
OXI_EXPORT CodBool codTextFetchNoTrim(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit);
/* The mirror image from the end, at the last split character. False for an empty text. */
OXI_EXPORT CodBool codTextRFetchNoTrim(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit);
/* Takes the next line (without its LF; a CR stays) and advances text. False for an empty text. */
OXI_EXPORT CodBool codTextFetchLine(CodText* text, CodText* subText);
/* Splits at the first split character; false (outputs untouched) when there is none. */
OXI_EXPORT CodBool codTextSplitNoTrim(const CodText* text, CodChar splitChar, CodText* subText1, CodText* subText2);
/* codTextFetchNoTrim after trimming blanks from both ends of text by its charset. */
OXI_EXPORT CodBool codTextFetch(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit,
                                CodUint16 charset);
/* codTextFetch where a split character between double quotes does not split. */
OXI_EXPORT CodBool codTextFetchWord(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit,
                                    CodUint16 charset);
/*
 * Trims text; true and text advanced past word when its head equals word (ASCII case ignored)
 * followed by splitChar or the end. The split character stays at the head of text.
 */
OXI_EXPORT CodBool codTextTryFetch(CodText* text, CodChar splitChar, const CodChar* word, CodUint16 charset);
/* Tries each '|'-separated alternative of options; *id gets its index, or 0xFFFFFFFF. */
OXI_EXPORT CodBool codTextFetchOptions(CodText* text, CodChar splitChar, const CodChar* options, CodUint32* id,
                                       CodUint16 charset);
/* Splits at the last split character, both parts trimmed by charset; false when there is none. */
OXI_EXPORT CodBool codTextSplitReverse(const CodText* text, CodChar splitChar, CodText* subText1,
                                       CodText* subText2, CodUint16 charset);
/*
 * Splits a possibly quoted two-part name. A quoted schema keeps its quotes and the byte after
 * its closing quote is the separator. A lone or unclosed quote sets *isErr and gives false; a
 * quoted name with nothing behind it gives false without an error.
 */
OXI_EXPORT CodBool codSplitSchemaTable(const CodText* text, CodChar splitChar, CodText* schema, CodText* table,
                                       CodBool* isErr);

/* ---- comparing ---- */

/* Compares a text with a C string under the ASCII binary collation of caseMode. */
OXI_EXPORT CodInt32 codTextCompareStr(const CodText* text, const CodChar* str, CodCaseMode caseMode);
/* Compares two C strings the same way. */
OXI_EXPORT CodInt32 codStrCompare(const CodChar* str1, const CodChar* str2, CodCaseMode caseMode);
/* Compares the head of text (as many bytes as head has) with head; 0 when text begins with it. */
OXI_EXPORT CodInt32 codTextHeadCompare(const CodText* text, const CodText* head, CodCaseMode caseMode,
                                       CodUint16 charset);
OXI_EXPORT CodInt32 codTextHeadCompareStr(const CodText* text, const CodChar* head, CodCaseMode caseMode,
                                          CodUint16 charset);
/* codTextHeadCompareStr under ASCII: 0 when text begins with str. */
OXI_EXPORT CodInt32 codTextCompareStrHead(const CodText* text, const CodChar* str, CodCaseMode caseMode);
/* 0 when the C string str begins with head (ASCII). */
OXI_EXPORT CodInt32 codStrHeadCompareStr(const CodChar* str, const CodChar* head, CodCaseMode caseMode);
/*
 * Compares text (of charset, normally UTF16) with a short ASCII C string converted to that set;
 * -1 when the string does not fit in five characters of the set or cannot be converted.
 */
OXI_EXPORT CodInt32 codUtf16CompareStr(const CodText* text, const CodChar* str, CodCaseMode caseMode,
                                       CodUint16 charset);
/* Bytes over the shorter length, then the shorter text first: -1, 0 or 1. */
OXI_EXPORT CodInt32 codStringUnknownCmp(const CodText* text1, const CodText* text2);
/* True when the C string is empty. */
OXI_EXPORT CodBool codStrEmpty(const CodChar* str);

/* ---- copying and filling ---- */

/* Copies src into dst's buffer and sets dst's length; error 213 when src is longer than bufSize. */
OXI_EXPORT CodResult codTextCopy(const CodText* src, CodText* dst, CodUint32 bufSize);
/* codTextCopy for overlapping memory. */
OXI_EXPORT CodResult codTextMove(const CodText* src, CodText* dst, CodUint32 bufSize);
/* codTextCopy that leaves out every space (0x20). */
OXI_EXPORT CodResult codTextCopyTrimSpace(const CodText* src, CodText* dst, CodUint32 bufSize);
/*
 * Fills the buffer from byte len up to byte maxLen with the low byte of value, or for UTF16
 * with 16-bit units (low byte first); len is not changed.
 */
OXI_EXPORT void codTextFill(CodText* text, CodUint32 maxLen, CodUint16 value, CodUint16 charset);
/*
 * Sets text->len to the end of the whole characters that start below textLen (a character that
 * straddles textLen is kept); stops at an invalid character.
 */
OXI_EXPORT void codTextGetEffectiveLen(CodText* text, CodUint32 textLen, CodUint16 charset);
/* True when len is even and at least 2 and the text starts and ends with whole UTF-16 characters. */
OXI_EXPORT CodBool codUtf16TextTailValid(const CodText* text);

/* ---- quotes ---- */

/* Exactly two double quotes, at least 3 bytes, one at each end. */
OXI_EXPORT CodBool codTextIsValidDoubleQuotes(const CodText* text);
/* True for an empty text and for a text without double quotes; else codTextIsValidDoubleQuotes. */
OXI_EXPORT CodBool codTextIsValidQuotes(const CodText* text);
/* Drops the enclosing double quotes of a text of at least 2 bytes; false and no change otherwise. */
OXI_EXPORT CodBool codTextTryRemoveQuotes(CodText* text);

/* Identifier rule: a quoted text (2 bytes or more) loses its quotes, any other is upper-cased. */
OXI_EXPORT void codProcQuoteOrUpper(CodText* text, CodUint16 charset);

/* ---- joining: maxLen counts bytes of the whole text; no terminator; unchanged on failure ---- */

static inline CodBool codTextTryConcat(CodText* text, CodUint32 maxLen, const CodText* subText)
{
    if (subText->len > maxLen || text->len > maxLen - subText->len) {
        return COD_FALSE;
    }
    if (subText->len > 0) {
        memcpy(text->str + text->len, subText->str, subText->len);
    }
    text->len += subText->len;
    return COD_TRUE;
}

static inline CodBool codTextTryConcatStr(CodText* text, CodUint32 maxLen, const CodChar* str)
{
    size_t len = strlen(str);
    if (len > maxLen || text->len > maxLen - len) {
        return COD_FALSE;
    }
    memcpy(text->str + text->len, str, len);
    text->len += (CodUint32)len;
    return COD_TRUE;
}

static inline CodBool codTextTryConcatChar(CodText* text, CodUint32 maxLen, CodChar c)
{
    if (text->len >= maxLen) {
        return COD_FALSE;
    }
    text->str[text->len++] = c;
    return COD_TRUE;
}

/* Appends subText; error 215 when the joined length exceeds maxLen. */
static inline CodResult codTextConcat(CodText* text, CodUint32 maxLen, const CodText* subText)
{
    if (!codTextTryConcat(text, maxLen, subText)) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    return 0;
}

/* Appends a C string; error 215 when the joined length exceeds maxLen. */
static inline CodResult codTextConcatStr(CodText* text, CodUint32 maxLen, const CodChar* str)
{
    if (!codTextTryConcatStr(text, maxLen, str)) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    return 0;
}

/* Appends one byte; error 215 when the new length exceeds maxLen. */
static inline CodResult codTextConcatChar(CodText* text, CodUint32 maxLen, CodChar c)
{
    if (!codTextTryConcatChar(text, maxLen, c)) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    return 0;
}

/* Points text at a C string (its length by strlen). */
static inline void codStr2Text(const CodChar* str, CodText* text)
{
    text->str = (CodChar*)str;
    text->len = (CodUint32)strlen(str);
}

/* Copies at most bufSize - 1 bytes of text into buf and terminates it; nothing for bufSize 0. */
static inline void codText2Str(const CodText* text, CodChar* buf, CodUint32 bufSize)
{
    if (bufSize == 0) {
        return;
    }
    CodUint32 len = text->len < bufSize - 1 ? text->len : bufSize - 1;
    if (len > 0) {
        memcpy(buf, text->str, len);
    }
    buf[len] = '\0';
}

static inline CodUint32 codTextLengthb(const CodText* text)
{
    return text->len;
}

/*
 * Formats value with the caller's printf format (at most 10, 20 or 39 characters) and appends
 * it; error 8 "conversion buffer overflow" when it does not fit.
 */
OXI_EXPORT CodResult codTextConcatUint32(CodText* text, CodUint32 maxLen, CodUint32 value, const CodChar* fmt);
OXI_EXPORT CodResult codTextConcatUint64(CodText* text, CodUint32 maxLen, CodUint64 value, const CodChar* fmt);
OXI_EXPORT CodResult codTextConcatFloat(CodText* text, CodUint32 maxLen, CodFloat value, const CodChar* fmt);
/* The same on a C string of dstLen bytes, starting at its strlen; no terminator is added. */
OXI_EXPORT CodResult codStrContactUint32(CodChar* dst, CodUint32 dstLen, CodUint32 value, const CodChar* fmt);
OXI_EXPORT CodResult codStrContactUint64(CodChar* dst, CodUint32 dstLen, CodUint64 value, const CodChar* fmt);

/* ---- formatting into C buffers (always terminated by the formatter) ---- */

/* printf into buf; error 219 when the result needs bufSize bytes or more (buf holds the cut text). */
OXI_EXPORT CodResult codStrFormat(CodChar* buf, CodUint32 bufSize, const CodChar* fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* codStrFormat where a cut result is success; only a formatter failure (506) is an error. */
OXI_EXPORT CodResult codStrFormatTruncate(CodChar* buf, CodUint32 bufSize, const CodChar* fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* codStrFormat that gives the formatted length in *realSize on success. */
OXI_EXPORT CodResult codStrNFormat(CodChar* buf, CodUint32 bufSize, CodUint32* realSize, const CodChar* fmt, ...)
    __attribute__((format(printf, 4, 5)));
OXI_EXPORT CodResult codStrVNFormat(CodChar* buf, CodUint32 bufSize, CodUint32* realSize, const CodChar* fmt,
                                    va_list args) __attribute__((format(printf, 4, 0)));
/*
 * Pads str to width characters with padChar: after it for width >= 0, before it for a negative
 * width. A null buf prints the result on standard output. Error 213 when buf is too small.
 */
OXI_EXPORT CodResult codSprintPadded(CodChar* buf, CodUint32 bufSize, const CodChar* str, CodChar padChar,
                                     CodInt32 width);

/* ---- searching and replacing ---- */

/*
 * Position of the nth occurrence of subStr in str (ASCII) from startPos; a negative start
 * searches backwards from the end. -1 when there is none.
 */
OXI_EXPORT CodInt64 codStrInStr(const CodChar* subStr, const CodChar* str, CodInt64 startPos, CodUint64 nth);
/* Index of the last byte c among the first strLength bytes of str; false when there is none. */
OXI_EXPORT CodBool codStrRfind(const CodChar* str, CodChar c, CodUint32 strLength, CodUint32* index);
/*
 * Writes src into dst's buffer with every occurrence of ori (ASCII case ignored) replaced by rep.
 * dst's length on entry is the capacity and on success the length produced; output beyond the
 * capacity is cut without error. Errors: 202 for a zero capacity or an empty ori.
 */
OXI_EXPORT CodResult codTextReplace(CodText* dst, const CodText* src, const CodText* ori, const CodText* rep);
/*
 * codTextReplace in place on a C string of at most 1023 bytes (else 213); str must have room for
 * 1024 bytes, and a result longer than 1023 bytes is cut there.
 */
OXI_EXPORT CodResult codStrReplace(CodChar* str, const CodChar* oriStr, const CodChar* repStr);

/* ---- other ---- */

/* "TRUE" or "FALSE", whole and without case; else error 217 and *value false. */
OXI_EXPORT CodResult codText2Bool(const CodText* text, CodBool* value);

/* ---- conversion through iconv ----
 * A handle is an iconv descriptor for one pair of charsets (the iconv names of the charset
 * registry); it carries conversion state and belongs to one thread at a time. A whole converted
 * text is terminated by one zero byte, two for UTF16. Errors: 218 "string conversion failed" for
 * a pair iconv refuses and any converter failure (a full buffer of a whole text included), 213
 * when a same-charset text does not fit with its terminator or input remains.
 */

/* Opens a handle converting srcCharset to dstCharset into *ic; 218 when iconv refuses. */
OXI_EXPORT CodResult codOpenIconvHandle(CodUint16 srcCharset, CodUint16 dstCharset, CodPointer* ic);
OXI_EXPORT void codCloseIconvHandle(CodPointer ic);
/*
 * Converts a whole text into buf (terminated; *len, when given, gets the bytes without the
 * terminator), opening a handle for the call.
 */
OXI_EXPORT CodResult codTextConvert(const CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize,
                                    CodUint32* len, CodUint16 srcCharset);
/* codTextConvert with the caller's handle. */
OXI_EXPORT CodResult codTextConvertWithIconv(const CodText* text, CodUint16 dstCharset, CodChar* buf,
                                             CodUint32 bufSize, CodUint32* len, CodUint16 srcCharset,
                                             CodPointer ic);
/* The copy of a text whose charsets are equal; 213 when it does not fit with its terminator. */
OXI_EXPORT CodResult codTextConvertSameCharset(const CodText* text, CodUint16 charset, CodChar* buf,
                                               CodUint32 bufSize, CodUint32* len);
/* The terminator alone (as much of it as bufSize holds); *len 0. */
OXI_EXPORT CodResult codTextConvertEmptyText(CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize, CodUint32* len);
/*
 * Converts as much of text as fits into buf (no terminator; *dstSize the bytes written) and
 * moves text past what was converted. A full buffer is no error; an invalid or cut character is
 * 218 and leaves text where it was. An empty text writes one zero byte and gives 0.
 */
OXI_EXPORT CodResult codTextStreamConvert(CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize,
                                          CodUint32* dstSize, CodUint16 srcCharset);
OXI_EXPORT CodResult codTextStreamConvertWithIconv(CodText* text, CodUint16 dstCharset, CodChar* buf,
                                                   CodUint32 bufSize, CodUint32* dstSize, CodUint16 srcCharset,
                                                   CodPointer ic);
/*
 * Converts as much as it can, stopping at a full buffer, an invalid or a cut character; never
 * fails on the data. *dstIndicator gets the bytes written and *srcIndicator the source bytes
 * consumed (either may be null); text is not moved. Only a handle iconv refuses fails (218).
 */
OXI_EXPORT CodResult codTextStreamConvertWithTrunc(const CodText* text, CodUint16 dstCharset, CodChar* buf,
                                                   CodUint32 bufSize, CodUint32* dstIndicator,
                                                   CodUint32* srcIndicator, CodUint16 srcCharset);
/* Compares two texts of envCharset without case through Unicode into *cmpRes (-1, 0, 1). */
OXI_EXPORT CodResult codTextCompareWithIconv(const CodText* text1, const CodText* text2, CodUint16 envCharset,
                                             CodInt32* cmpRes);

/* ---- string utilities ---- */

/* Linguistic sort settings; __NLSSORT_COUNT__ names none. */
typedef enum EnNlssortId {
    GENERAL_CS = 0,
    GENERAL_CI = 1,
    CHINESE_PINYIN_CS = 2,
    CHINESE_PINYIN_CI = 3,
    __NLSSORT_COUNT__ = 4,
} CodNlssortId;

/* SOUNDEX digit of each upper-case letter (0 for vowels, H, W, Y and every other byte). */
OXI_EXPORT extern const CodUint8 gSoundexValue[256];

/* De-duplication tree of character codes (Smaller values go left). */
typedef struct StDedupNode {
    CodUint32 value;
    struct StDedupNode* left;
    struct StDedupNode* right;
} DedupNode;
typedef struct StDedupTree {
    DedupNode* root;
} DedupTree;

/* TRANSLATE mapping of one source character; mblen 0 marks an empty slot. */
typedef struct StTranslateNode {
    CodInt32 mblen;
    CodUint64 patternTextEncodeIndex;
    const CodChar* translateTextStart; /* null: the character is deleted */
    struct StTranslateNode* left;
    struct StTranslateNode* right;
} TranslateNode;
typedef struct StTranslateTree {
    TranslateNode* root;
} TranslateTree;

/*
 * A size with an optional unit letter (B K M G T P E) after trimming by charset. Errors: 209 for
 * an empty text or an unknown unit, 12 when the size does not fit 64 bits, and those of
 * codText2Uint64.
 */
OXI_EXPORT CodResult codText2Size(const CodText* text, CodUint64* value, CodUint16 charset);
/* codText2Size after upper-casing and dropping trailing B letters (10KB, 512B). */
OXI_EXPORT CodResult codText2SizeNonStrict(const CodText* text, CodUint64* value, CodUint16 charset);
OXI_EXPORT CodResult codStr2Size(const CodChar* str, CodUint64* value, CodUint16 charset);
/* codText2Uint64 (lenient, ASCII) on a C string. */
OXI_EXPORT CodResult codStr2Uint64(const CodChar* str, CodUint64* value);
/* Writes a size for people (1536 gives 1K); errors 8 and 215 when it does not fit bufSize. */
OXI_EXPORT CodResult codSize2Text(CodUint64 size, CodText* text, CodUint32 bufSize);

/*
 * Strict signed integers: the sign is taken first, then leading zeros go, then the digits are
 * parsed by codText2Uint64. Errors: 209 for an empty text, 13 and 24 out of range.
 */
OXI_EXPORT CodResult codText2Int64Strict(const CodText* text, CodInt64* value, CodBool isStrict, CodUint16 charset);
OXI_EXPORT CodResult codText2Int32Strict(const CodText* text, CodInt32* value, CodBool isStrict, CodUint16 charset);
OXI_EXPORT CodResult codText2Int16Strict(const CodText* text, CodInt16* value, CodBool isStrict, CodUint16 charset);
OXI_EXPORT CodResult codText2Int8Strict(const CodText* text, CodInt8* value, CodBool isStrict, CodUint16 charset);

/* NLS_SORT name to its id (trailing spaces of name are removed in place); 4 when unknown. */
OXI_EXPORT CodNlssortId codGetNlssortId(CodText* name, CodUint16 charset);

/*
 * Four-character SOUNDEX code of text into result (4 bytes; length 0 when the text has no
 * letter). preSoundex needs one byte per character of the text.
 */
OXI_EXPORT void codGetSoundex(const CodText* text, CodText* preSoundex, CodText* result, CodUint16 charset);
OXI_EXPORT void codGetNormalPreSoundex(const CodText* text, CodText* preSoundex, CodUint16 charset);
OXI_EXPORT void codGetNationalPreSoundex(const CodText* text, CodText* preSoundex);

/* Copies str into buf with single quotes doubled and a NUL; buf needs 2 x length + 1 bytes. */
OXI_EXPORT CodChar* codEscapeSqlString(const CodChar* str, CodChar* buf);
OXI_EXPORT CodChar* codEscapeSqlString2(const CodText* text, CodChar* buf);
/* The same in place; the buffer must have room for the added quotes and a NUL. */
OXI_EXPORT CodChar* codEscapeSqlString3(CodText* text);
/*
 * Appends "schema"."table" (split at the last dot outside double quotes, both parts trimmed) or
 * "name"; embedded double quotes are doubled. Error 215 when it does not fit maxLen.
 */
OXI_EXPORT CodResult codConcatTableName(CodText* sql, const CodText* tableName, CodUint32 maxLen);

/* 32 random upper-case hexadecimal digits into buf, without a terminator. */
OXI_EXPORT void genGuid(CodChar* buf);

/* LTRIM, RTRIM and TRIM by a set of characters of charset. */
OXI_EXPORT void codTextLtrimBySet(CodText* text, const CodText* trimSet, CodUint16 charset);
OXI_EXPORT void codTextRtrimBySet(CodText* text, const CodText* trimSet, CodUint16 charset);
OXI_EXPORT void codTextTrimBySet(CodText* text, const CodText* trimSet, CodUint16 charset);

/*
 * Nothing when src fits buflen bytes; otherwise whole characters ending at most 3 bytes before
 * buflen, then "..." and a NUL into buf (buflen + 1 bytes).
 */
OXI_EXPORT CodResult codStrnTailEllipsis(const CodText* src, CodChar* buf, CodUint32 buflen, CodUint16 charset);

/* Swaps the two halves of every byte; applying it twice restores the text. */
OXI_EXPORT void codWrapPlSqlCharReplace(CodText* text);
OXI_EXPORT void codUnWrapPlSqlCharReplace(CodText* text);

/* 256-slot open-addressing set of codes: false when code is present, else stores it. */
OXI_EXPORT CodBool codHashDeduplicate(CodInt32* hashTable, CodUint32 code);
/* 256 trees chosen by char1: false when char2 is present, else adds node nodeArray[*count]. */
OXI_EXPORT CodBool codTreeDeduplicate(DedupTree* trees, DedupNode* nodeArray, CodUint8 char1, CodUint32 char2,
                                      CodUint32* count);
OXI_EXPORT void codMapTranslatePrepare(TranslateNode* node, CodUint64 code, const CodChar* translateTextStart,
                                       CodInt32 translateTextMblen);
OXI_EXPORT void codMapTranslate(const TranslateNode* node, const CodChar* srcTextStart, CodInt32 srcTextMblen,
                                CodChar* buf, CodUint32* len);
OXI_EXPORT void codHashTranslatePrepare(TranslateNode* table, CodUint64 code, const CodChar* start, CodInt32 mblen);
OXI_EXPORT void codHashTranslate(const TranslateNode* table, const CodChar* srcTextStart, CodUint64 code,
                                 CodInt32 srcTextMblen, CodChar* buf, CodUint32* len);
OXI_EXPORT void codTreeTranslatePrepare(TranslateTree* trees, TranslateNode* nodeArray, CodUint64 code,
                                        const CodChar* start, CodInt32 mblen, CodUint32* count);
OXI_EXPORT void codTreeTranslate(const TranslateTree* trees, const CodChar* srcTextStart, CodUint64 code,
                                 CodInt32 srcTextMblen, CodChar* buf, CodUint32* len);

/* ---- LIKE and substring search ---- */

struct StCodCodCollation;

/* Where a character starts in a pattern and how many bytes it has. */
typedef struct StCharInfo {
    CodUint8 offset;
    CodUint8 len;
} CharInfo;

typedef struct StTextCharInfo {
    CharInfo* array;
    CodUint32 arrayBufSize;
    CodUint8* preOffsetArray; /* by byte offset: index of the character before it */
    CodBool isAllSingleByte;
    CodUint8 count;
} TextCharInfo;

typedef struct StLikeSubInfo {
    CodUint8 startPos;
    CodUint8 len;
} LikeSubInfo;

/* State of a collation's fast LIKE path; runs and positions are 8-bit, so patterns < 255 bytes. */
typedef struct StLikeKmpInfo {
    const struct StCodCodCollation* collation;
    CodUint8 nextArr[255];
    CodBool isPreEnd;
    TextCharInfo charInfoArr[255];
    LikeSubInfo subInfoArr[255];
    CharInfo charInfoBuf[255];
    CodUint16 envCharset;
    CodUint8 subInfoCount;
} LikeKmpInfo;

/* The byte table of the backward search: the last byte of each character holds its length. */
typedef struct StTextBackInFastAssist {
    CodUint8* buf;
    CodUint32 bufSize;
    CodUint32 charCount;
    CodBool isAllSingleByte;
} TextBackInFastAssist;

/* Byte length of the character at byte pos (the collation's nextCharLengthB). */
typedef CodResult (*CodNextCharLengthFunc)(const CodText* text, CodUint32 pos, CodInt32* length);

typedef struct StTextBackInFastCBSet {
    CodInt64 (*textBackIn)(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth);
    void (*fastNextChar)(const CodChar* start, const CodChar* end, CodUint32* length);
    CodUint64 (*textLength)(const CodText* text);
    CodUint32 (*charPos)(const CodText* text, CodUint64 n);
} TextBackInFastCBSet;

/*
 * value LIKE pattern with an optional one-character escape (null: none). An empty pattern
 * matches nothing. stack serves the searches inside and may be null.
 */
OXI_EXPORT CodBool codTextLikeEscape(CodStack* stack, const CodText* text1, const CodText* text2,
                                     const CodText* escapeText, CodUint16 charset);
OXI_EXPORT CodBool codTextLike(CodStack* stack, const CodText* text1, const CodText* text2, CodUint16 charset);
/* LIKE of two C strings under ASCII after dropping trailing blanks of both. */
OXI_EXPORT CodBool codStrLike(const CodChar* str1, const CodChar* str2);
/* Cuts the next piece of a pattern that has an escape character; *escapeCount counts escapes. */
OXI_EXPORT CodBool codTextFetchForEscape(CodStack* stack, CodText* text, CodText* subText,
                                         const CodText* escapeText, CodUint32* escapeCount, CodUint16 charset);

/* 1-based KMP failure table of a byte pattern into nextArr[0 .. min(nextSize, length) - 1]. */
OXI_EXPORT void codKmpSetNextArr(CodUint8* nextArr, CodUint32 nextSize, const CodText* pattern);
/*
 * Byte offset of occurrence *nthRet (1 first) of subText in text from byte startPos; overlapping
 * occurrences count. -1 and *nthRet = occurrences seen when there is none.
 */
OXI_EXPORT CodInt64 codKmpGetSubPos(const CodText* subText, const CodText* text, CodUint32 startPos,
                                    CodUint64* nthRet);
/* The same with ASCII letters compared without case. */
OXI_EXPORT CodInt64 codKmpGetSubPosCi(const CodText* subText, const CodText* text, CodUint32 startPos,
                                      CodUint64* nthRet);
/* Byte offset just past the first occurrence of subText, or 0xFFFFFFFF. */
OXI_EXPORT CodUint32 codKmpGetFirstSubPos(const CodText* text, const CodText* subText, const TextCharInfo* charInfo,
                                          const CodUint8* nextArr, CodUint16 charset);
/* Failure tables over the characters of pattern listed in assist (bytes when all are single). */
OXI_EXPORT void codTextGetNextArray(const TextCharInfo* assist, CodUint8* nextArr, CodNextCharLengthFunc nextCharLengthb,
                                    const CodText* pattern);
OXI_EXPORT void codTextGetNextArrayUseByte(const TextCharInfo* assist, CodUint8* nextArr,
                                           CodNextCharLengthFunc nextCharLengthb, const CodText* pattern);
/*
 * Failure table of the literal run of pattern at startPos into kmpInfo->nextArr; the run's byte
 * length, 0 when there is none or when the run would reach 255 bytes (then no KMP is possible).
 */
OXI_EXPORT CodUint32 codKmpWildcardSetNextArr(LikeKmpInfo* kmpInfo, const CodText* pattern, CodUint32 startPos);
/* Fills the backward byte table of text (one byte per text byte). */
OXI_EXPORT void codFetchTextBackwardInfo(const CodText* text, CodNextCharLengthFunc nextCharLengthb,
                                         TextBackInFastAssist* assist);
/*
 * Backward search from character (length + startPos), startPos negative: 0-based character index
 * of match *nthRet, or -1 with *nthRet set to the matches found. The byte table comes from the
 * work stack; without room the set's plain textBackIn searches.
 */
OXI_EXPORT CodInt64 codTextBackInFast(CodStack* stack, const CodText* subText, const CodText* text,
                                      CodInt64 startPos, CodUint64* nthRet, const TextBackInFastCBSet* fastCbSet);
OXI_EXPORT CodInt64 codTextBackInFastCi(CodStack* stack, const CodText* subText, const CodText* text,
                                        CodInt64 startPos, CodUint64* nthRet, const TextBackInFastCBSet* fastCbSet);

COD_EXTERN_C_END

#endif /* OXI_STRING_H */
