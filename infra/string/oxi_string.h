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
/*
 * Splits a possibly quoted two-part name. A quoted schema keeps its quotes and the byte after
 * its closing quote is the separator. A lone or unclosed quote sets *isErr and gives false; a
 * quoted name with nothing behind it gives false without an error.
 */
OXI_EXPORT CodBool codSplitSchemaTable(const CodText* text, CodChar splitChar, CodText* schema, CodText* table,
                                       CodBool* isErr);

/* ---- comparing ---- */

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
/* Copies a C string with its NUL when its length is below bufSize; error 213 otherwise. */
OXI_EXPORT CodResult codStrCopy(const CodChar* src, CodChar* dst, CodUint32 bufSize);
/*
 * Fills the buffer from byte len up to byte maxLen with the low byte of value, or for UTF16
 * with 16-bit units (low byte first); len is not changed.
 */
OXI_EXPORT void codTextFill(CodText* text, CodUint32 maxLen, CodUint16 value, CodUint16 charset);
/* True when len is even and at least 2 and the text starts and ends with whole UTF-16 characters. */
OXI_EXPORT CodBool codUtf16TextTailValid(const CodText* text);

/* ---- quotes ---- */

/* Exactly two double quotes, at least 3 bytes, one at each end. */
OXI_EXPORT CodBool codTextIsValidDoubleQuotes(const CodText* text);
/* True for an empty text and for a text without double quotes; else codTextIsValidDoubleQuotes. */
OXI_EXPORT CodBool codTextIsValidQuotes(const CodText* text);
/* Drops the enclosing double quotes of a text of at least 2 bytes; false and no change otherwise. */
OXI_EXPORT CodBool codTextTryRemoveQuotes(CodText* text);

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

/* Index of the last byte c among the first strLength bytes of str; false when there is none. */
OXI_EXPORT CodBool codStrRfind(const CodChar* str, CodChar c, CodUint32 strLength, CodUint32* index);
/*
 * Writes src into dst's buffer with every occurrence of ori (ASCII case ignored) replaced by rep.
 * dst's length on entry is the capacity and on success the length produced. Errors: 202 for a
 * zero capacity or an empty ori, 215 when the result does not fit (dst unchanged).
 */
OXI_EXPORT CodResult codTextReplace(CodText* dst, const CodText* src, const CodText* ori, const CodText* rep);
/*
 * codTextReplace in place on a C string of at most 1023 bytes (else 213); str must have room for
 * 1024 bytes, and the result must fit in 1023 (else 215, str unchanged).
 */
OXI_EXPORT CodResult codStrReplace(CodChar* str, const CodChar* oriStr, const CodChar* repStr);

/* ---- other ---- */

/* "TRUE" or "FALSE", whole and without case; else error 217 and *value false. */
OXI_EXPORT CodResult codText2Bool(const CodText* text, CodBool* value);

COD_EXTERN_C_END

#endif /* OXI_STRING_H */
