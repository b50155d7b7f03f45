/*
 * oxi_string.cpp
 *    Counted text: character classes, fetching and splitting, copying, quotes, formatting and
 *    replacing, all on bytes; and the conversion of texts between charsets through iconv.
 */
#include "string/oxi_string.h"

#include <iconv.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/oxi_byte_table_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf16.h"

namespace {

// The zero byte counts as blank, so zero padding is classed like spaces. Being constexpr, this and
// the other class functions can fill the byte tables below at compile time.
constexpr CodUint8 trimClass(int c)
{
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

constexpr CodUint8 splitClass(int c)
{
    // The double quote, the at sign and the punctuation marks; ')' is deliberately not a member.
    constexpr const char kMarks[] = "\"@!%&'(*+,-./:;<=>?\\^|";
    // The escapes make the literal hard to count by eye, so the build stops if an edit adds or
    // drops a mark.
    static_assert(sizeof(kMarks) - 1 == 22);
    if (trimClass(c)) {
        return 1;
    }
    for (char m : kMarks) {
        // The loop also visits the literal's closing zero byte, which is not a mark and is passed
        // over here; a zero byte in c was already accepted by trimClass above.
        if (m != '\0' && c == static_cast<unsigned char>(m)) {
            return 1;
        }
    }
    return 0;
}

constexpr CodUint8 numClass(int c)
{
    return c >= '0' && c <= '9';
}

constexpr CodUint8 alphabetClass(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A byte that is no hex digit gives 0, the same as '0', so callers must check the digit before
// they trust the value. For example 'b' gives 'b' - 'a' + 10 = 11.
constexpr CodUint8 hexValue(int c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<CodUint8>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<CodUint8>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<CodUint8>(c - 'a' + 10);
    }
    return 0;
}

// Bytes from 0x80 up pass unchanged, so folding never alters the bytes of a multibyte character
// that lie in that range.
inline CodUint8 asciiUpper(CodUint8 c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<CodUint8>(c - ('a' - 'A')) : c;
}

// Both a and b must have len readable bytes; the lengths are compared by the callers beforehand.
bool asciiCaseEqual(const CodChar* a, const CodChar* b, CodUint32 len)
{
    for (CodUint32 i = 0; i < len; i++) {
        if (asciiUpper(static_cast<CodUint8>(a[i])) != asciiUpper(static_cast<CodUint8>(b[i]))) {
            return false;
        }
    }
    return true;
}

const CodChar* findByte(const CodChar* str, CodUint32 len, CodChar c)
{
    // An empty text may carry a null pointer, which must not reach memchr even with a length of
    // zero.
    return len == 0 ? nullptr : static_cast<const CodChar*>(memchr(str, c, len));
}

const CodChar* findLastByte(const CodChar* str, CodUint32 len, CodChar c)
{
    return len == 0 ? nullptr : static_cast<const CodChar*>(memrchr(str, c, len));
}

// Returns -1 in every case, so a caller can raise the error and leave in one statement.
CodResult copyTooLong(CodUint32 len, CodUint32 bufSize)
{
    COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", len, bufSize);
    return -1;
}

// Copies src into dst's buffer with copy (memcpy or memmove) when it fits in bufSize.
CodResult copyText(const CodText* src, CodText* dst, CodUint32 bufSize, void* (*copy)(void*, const void*, size_t))
{
    // A length equal to bufSize still fits, because counted text needs no terminator here.
    if (src->len > bufSize) {
        return copyTooLong(src->len, bufSize);
    }
    // Skipping the copy for an empty source keeps null pointers away from memcpy and memmove. On
    // failure dst keeps its old length.
    if (src->len > 0) {
        copy(dst->str, src->str, src->len);
    }
    dst->len = src->len;
    return 0;
}

CodResult conversionOverflow()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "conversion buffer overflow");
    return -1;
}

// Formats one number into a local buffer of its widest text; the caller's format may still
// produce more, which is the same overflow as a full target.
template <size_t Room, typename T>
bool formatNumber(char (&buf)[Room], const CodChar* fmt, T value, CodUint32* len)
{
    // snprintf returns the length it wanted, without the terminator, so n equal to Room already
    // means that the last character was cut. With Room 11, a ten-digit number passes and an
    // eleven-character one fails.
    int n = snprintf(buf, Room, fmt, value);
    if (n < 0 || static_cast<size_t>(n) >= Room) {
        return false;
    }
    *len = static_cast<CodUint32>(n);
    return true;
}

template <size_t Room, typename T>
CodResult textConcatNumber(CodText* text, CodUint32 maxLen, T value, const CodChar* fmt)
{
    char buf[Room];
    CodUint32 len;
    // The order of the tests matters: len is set only once formatNumber succeeds, and len > maxLen
    // is ruled out before maxLen - len is formed, which would wrap otherwise. With maxLen 10, a
    // text of 8 and a number of 3 digits, 8 > 7 refuses the join.
    if (!formatNumber(buf, fmt, value, &len) || len > maxLen || text->len > maxLen - len) {
        return conversionOverflow();
    }
    // The text stays counted: no terminator is added after the digits, and on failure neither the
    // bytes nor the length change.
    memcpy(text->str + text->len, buf, len);
    text->len += len;
    return 0;
}

template <size_t Room, typename T>
CodResult strConcatNumber(CodChar* dst, CodUint32 dstLen, T value, const CodChar* fmt)
{
    char buf[Room];
    CodUint32 len;
    // The search for the end stops at dstLen, so a dst without a zero byte in that range counts as
    // full and refuses the number.
    size_t start = strnlen(dst, dstLen);
    if (!formatNumber(buf, fmt, value, &len) || len > dstLen || start > dstLen - len) {
        return conversionOverflow();
    }
    memcpy(dst + start, buf, len);
    return 0;
}

CodResult formatInto(CodChar* buf, CodUint32 bufSize, CodUint32* realSize, bool allowCut, const CodChar* fmt,
                     va_list args)
{
    // vsnprintf reports the length the whole text would need, which is how a cut is noticed
    // afterwards.
    int n = vsnprintf(buf, bufSize, fmt, args);
    if (n < 0) {
        // errno is saved first because raising the error may itself make calls that change it.
        int err = errno;
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "vsnprintf", err);
        return -1;
    }
    // bufSize includes the terminator: with bufSize 8 a text of 7 characters passes and one of 8
    // is refused unless cutting is allowed. Even when refused, buf already holds the cut text.
    if (static_cast<CodUint64>(n) >= bufSize && !allowCut) {
        COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)",
                  static_cast<CodUint32>(n), bufSize - 1);
        return -1;
    }
    // The one caller that allows cutting passes nullptr, so a length reported here is the length
    // really stored.
    if (realSize != nullptr) {
        *realSize = static_cast<CodUint32>(n);
    }
    return 0;
}

}  // namespace

extern "C" {

// The tables are indexed by the byte value 0 to 255, so a plain char must be cast to unsigned
// before the lookup, or bytes from 0x80 up could give a negative index.
const CodUint8 gTrimChars[256] = {COD_BYTE_TABLE(trimClass)};
const CodUint8 gSplitChars[256] = {COD_BYTE_TABLE(splitClass)};
const CodUint8 gNumChars[256] = {COD_BYTE_TABLE(numClass)};
const CodUint8 gAlphabetChars[256] = {COD_BYTE_TABLE(alphabetClass)};
const CodUint8 gHexCharDecimals[256] = {COD_BYTE_TABLE(hexValue)};
// Sixteen digits and the terminator; indexed by a value from 0 to 15.
const CodChar gDecimalHexChars[17] = "0123456789ABCDEF";

}  // extern "C"

/* ---- fetching and splitting ---- */

CodBool codTextFetchNoTrim(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit)
{
    // The piece is a view into the caller's bytes, not a copy, so it lives no longer than they do.
    // It is set before the empty test, so a false result still leaves an empty view.
    subText->str = text->str;
    subText->len = 0;
    if (text->len == 0) {
        return COD_FALSE;
    }
    const CodChar* hit = findByte(text->str, text->len, splitChar);
    if (hit == nullptr) {
        *subText = *text;
        // Moving to the end with length 0 makes the next call return false, which ends a fetch
        // loop.
        text->str += text->len;
        text->len = 0;
        return COD_TRUE;
    }
    auto at = static_cast<CodUint32>(hit - text->str);
    if (at == 0) {
        // A leading split character is returned alone unless it is skipped.
        subText->len = skipSplit ? 0 : 1;
        // One byte is consumed in both modes, so a loop always moves on. With skipping, "a,,b"
        // gives "a", an empty piece and "b".
        text->str++;
        text->len--;
        return COD_TRUE;
    }
    subText->len = at;
    // Without skipping, the split character stays at the head of text and the next call returns it
    // alone: "a,b" gives "a", "," and "b". With skipping, "a," gives just "a", since nothing is
    // left to report a last empty piece.
    CodUint32 consumed = skipSplit ? at + 1 : at;
    text->str += consumed;
    text->len -= consumed;
    return COD_TRUE;
}

// Works like codTextFetchNoTrim but from the right end: text keeps its start and only its length
// shrinks.
CodBool codTextRFetchNoTrim(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit)
{
    if (text->len == 0) {
        subText->str = text->str;
        subText->len = 0;
        return COD_FALSE;
    }
    const CodChar* hit = findLastByte(text->str, text->len, splitChar);
    if (hit == nullptr) {
        *subText = *text;
        text->len = 0;
        return COD_TRUE;
    }
    auto at = static_cast<CodUint32>(hit - text->str);
    // Without skipping, a split character at the very end is a piece of its own. "a,b" gives "b"
    // and leaves "a,", then "," and leaves "a", then "a".
    if (!skipSplit && at == text->len - 1) {
        subText->str = text->str + at;
        subText->len = 1;
        text->len = at;
        return COD_TRUE;
    }
    // With skipping, a split character at the end gives an empty piece: "a," gives "" first and
    // then "a".
    subText->str = text->str + at + 1;
    subText->len = text->len - at - 1;
    // The split character is dropped from text when skipped; otherwise it stays as the last byte,
    // for the next call to return.
    text->len = skipSplit ? at : at + 1;
    return COD_TRUE;
}

CodBool codTextFetchLine(CodText* text, CodText* subText)
{
    // At the end subText is left as it was, unlike in the fetch functions above, so callers must
    // look at the result first.
    if (text->len == 0) {
        return COD_FALSE;
    }
    subText->str = text->str;
    // Only the line feed ends a line; a carriage return before it stays in the piece, so "ab\r\n"
    // gives "ab\r". A last line without a line feed is returned too.
    const CodChar* lf = findByte(text->str, text->len, '\n');
    if (lf == nullptr) {
        subText->len = text->len;
        text->str += text->len;
        text->len = 0;
        return COD_TRUE;
    }
    auto at = static_cast<CodUint32>(lf - text->str);
    subText->len = at;
    // The line feed is consumed with its line, so "a\n" is one line and not a line followed by an
    // empty one.
    text->str += at + 1;
    text->len -= at + 1;
    return COD_TRUE;
}

namespace {

// The bytes before and after the split character at hit (none: false, outputs untouched).
CodBool splitAround(const CodText* text, const CodChar* hit, CodText* subText1, CodText* subText2)
{
    if (hit == nullptr) {
        return COD_FALSE;
    }
    auto at = static_cast<CodUint32>(hit - text->str);
    // text->len is read again after subText1 has been written, so subText1 must not be the same
    // object as text.
    subText1->str = text->str;
    subText1->len = at;
    subText2->str = text->str + at + 1;
    subText2->len = text->len - at - 1;
    return COD_TRUE;
}

}  // namespace

// Splits at the first occurrence. Without one, the result is false and both outputs keep their old
// values.
CodBool codTextSplitNoTrim(const CodText* text, CodChar splitChar, CodText* subText1, CodText* subText2)
{
    return splitAround(text, findByte(text->str, text->len, splitChar), subText1, subText2);
}

CodBool codSplitSchemaTable(const CodText* text, CodChar splitChar, CodText* schema, CodText* table, CodBool* isErr)
{
    *isErr = COD_FALSE;
    // An unquoted name is split at the first splitChar; quotes further in get no special
    // treatment.
    if (text->len == 0 || text->str[0] != '"') {
        return codTextSplitNoTrim(text, splitChar, schema, table);
    }
    // The search starts after the opening quote, so a splitChar inside the quotes belongs to the
    // name.
    const CodChar* close = text->len > 1 ? findByte(text->str + 1, text->len - 1, '"') : nullptr;
    // isErr tells an unclosed quote from the plain case of a name with nothing to split, which
    // also returns false.
    if (close == nullptr) {
        *isErr = COD_TRUE;
        return COD_FALSE;
    }
    auto end = static_cast<CodUint32>(close - text->str) + 1;  // bytes up to and with the closing quote
    if (end == text->len) {
        return COD_FALSE;
    }
    // The quotes stay in the schema part. For \"a.b\".t with a dot as splitChar, end is 5, the
    // schema is \"a.b\" with its quotes, and the table is the one byte after position 5.
    schema->str = text->str;
    schema->len = end;
    table->str = text->str + end + 1;
    table->len = text->len - end - 1;
    return COD_TRUE;
}

/* ---- comparing ---- */

CodInt32 codStringUnknownCmp(const CodText* text1, const CodText* text2)
{
    // Bytes are compared as unsigned values over the shared length, whatever the charset; a text
    // that is a prefix of the other sorts first, so "ab" comes before "abc".
    CodUint32 common = std::min(text1->len, text2->len);
    int order = common == 0 ? 0 : memcmp(text1->str, text2->str, common);
    if (order != 0) {
        // memcmp promises only a sign, so the result is brought to -1 or 1 for callers that
        // compare with exact values.
        return order < 0 ? -1 : 1;
    }
    if (text1->len == text2->len) {
        return 0;
    }
    return text1->len < text2->len ? -1 : 1;
}

CodBool codStrEmpty(const CodChar* str)
{
    return str[0] == '\0';
}

/* ---- copying and filling ---- */

CodResult codTextCopy(const CodText* src, CodText* dst, CodUint32 bufSize)
{
    // Because of memcpy the two buffers must not overlap; codTextMove is the one to use when they
    // may.
    return copyText(src, dst, bufSize, memcpy);
}

CodResult codTextMove(const CodText* src, CodText* dst, CodUint32 bufSize)
{
    return copyText(src, dst, bufSize, memmove);
}

// Removes the spaces inside the text as well as those at its ends: " a b" becomes "ab". Other
// blanks such as tabs stay.
CodResult codTextCopyTrimSpace(const CodText* src, CodText* dst, CodUint32 bufSize)
{
    // The check uses the length before removal, so a text of 5 bytes is refused by a buffer of 4
    // even if its spaces would have made it fit.
    if (src->len > bufSize) {
        return copyTooLong(src->len, bufSize);
    }
    CodUint32 kept = 0;
    for (CodUint32 i = 0; i < src->len; i++) {
        if (src->str[i] != ' ') {
            // kept never passes i, so dst may share the buffer of src: each byte is read before
            // its place can be overwritten.
            dst->str[kept++] = src->str[i];
        }
    }
    dst->len = kept;
    return 0;
}

// Writes the fill after the text up to maxLen but leaves text->len alone; a caller that wants the
// fill to count must set the length itself.
void codTextFill(CodText* text, CodUint32 maxLen, CodUint16 value, CodUint16 charset)
{
    if (charset != UTF16) {
        // Without this test, a text already longer than maxLen would make the subtraction wrap to
        // a huge count.
        if (maxLen > text->len) {
            memset(text->str + text->len, value & 0xFF, maxLen - text->len);
        }
        return;
    }
    auto* out = reinterpret_cast<CodUint8*>(text->str);
    // The 64-bit position keeps pos + 2 from wrapping near the largest maxLen. A last odd byte is
    // left untouched: from length 4 with maxLen 9, bytes 4 to 7 are filled and byte 8 is not.
    for (CodUint64 pos = text->len; pos + 2 <= maxLen; pos += 2) {
        // The low byte goes first, so the value 0x0020 is stored as 20 00 on any host.
        out[pos] = static_cast<CodUint8>(value & 0xFF);
        out[pos + 1] = static_cast<CodUint8>(value >> 8);
    }
}

// Looks at the units at the two ends only, to see whether a cut went through a surrogate pair;
// units in between are not examined. An empty text is not valid.
CodBool codUtf16TextTailValid(const CodText* text)
{
    if (text->len < 2 || text->len % 2 != 0) {
        return COD_FALSE;
    }
    auto unit = [text](CodUint32 i) {
        // Units are put together from single bytes, so neither the alignment of the text nor the
        // host's byte order matters.
        auto* p = reinterpret_cast<const CodUint8*>(text->str) + 2 * i;
        return static_cast<CodUint16>(p[0] | (p[1] << 8));
    };
    auto isHigh = [](CodUint16 u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto isLow = [](CodUint16 u) { return u >= 0xDC00 && u <= 0xDFFF; };
    CodUint32 units = text->len / 2;
    CodUint16 first = unit(0);
    CodUint16 last = unit(units - 1);
    // A low surrogate at the start has lost its first half, and a high surrogate at the end has
    // lost its second.
    if (isLow(first) || isHigh(last)) {
        return COD_FALSE;
    }
    // Unit 1 exists here: a single high surrogate would also be the last unit and was refused
    // above.
    if (isHigh(first) && !isLow(unit(1))) {
        return COD_FALSE;
    }
    if (isLow(last) && (units < 2 || !isHigh(unit(units - 2)))) {
        return COD_FALSE;
    }
    return COD_TRUE;
}

/* ---- quotes ---- */

CodBool codTextIsValidDoubleQuotes(const CodText* text)
{
    // Three bytes are the least, so an empty pair of quotes is refused; there must be a name
    // between them.
    if (text->len < 3 || text->str[0] != '"' || text->str[text->len - 1] != '"') {
        return COD_FALSE;
    }
    return findByte(text->str + 1, text->len - 2, '"') == nullptr ? COD_TRUE : COD_FALSE;
}

CodBool codTextIsValidQuotes(const CodText* text)
{
    // A text without any quote is valid, the empty one included. As soon as one quote appears, the
    // text must be one quoted name as a whole.
    if (findByte(text->str, text->len, '"') == nullptr) {
        return COD_TRUE;
    }
    return codTextIsValidDoubleQuotes(text);
}

CodBool codTextTryRemoveQuotes(CodText* text)
{
    // The length test keeps a single quote from serving as both the opening and the closing one.
    // An empty pair is accepted and leaves an empty text, and quotes further inside are not looked
    // at.
    if (text->len < 2 || text->str[0] != '"' || text->str[text->len - 1] != '"') {
        return COD_FALSE;
    }
    text->str++;
    text->len -= 2;
    return COD_TRUE;
}

/* ---- joining numbers ---- */

CodResult codTextConcatUint32(CodText* text, CodUint32 maxLen, CodUint32 value, const CodChar* fmt)
{
    // Ten digits of 4294967295 and a terminator make 11. A format that adds a width or other text
    // beyond that is reported as overflow, even if the target has room.
    return textConcatNumber<11>(text, maxLen, value, fmt);
}

CodResult codTextConcatUint64(CodText* text, CodUint32 maxLen, CodUint64 value, const CodChar* fmt)
{
    // Twenty digits of 18446744073709551615 and a terminator make 21.
    return textConcatNumber<21>(text, maxLen, value, fmt);
}

CodResult codTextConcatFloat(CodText* text, CodUint32 maxLen, CodFloat value, const CodChar* fmt)
{
    // The format must be one for double. The largest float has 39 digits before the point, so with
    // \"%f\" it needs 46 characters and is refused by the 40-byte buffer.
    return textConcatNumber<40>(text, maxLen, static_cast<CodDouble>(value), fmt);
}

CodResult codStrContactUint32(CodChar* dst, CodUint32 dstLen, CodUint32 value, const CodChar* fmt)
{
    return strConcatNumber<11>(dst, dstLen, value, fmt);
}

CodResult codStrContactUint64(CodChar* dst, CodUint32 dstLen, CodUint64 value, const CodChar* fmt)
{
    return strConcatNumber<21>(dst, dstLen, value, fmt);
}

/* ---- formatting ---- */

CodResult codStrFormat(CodChar* buf, CodUint32 bufSize, const CodChar* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CodResult ret = formatInto(buf, bufSize, nullptr, false, fmt, args);
    va_end(args);
    return ret;
}

CodResult codStrFormatTruncate(CodChar* buf, CodUint32 bufSize, const CodChar* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // A cut text counts as success and its full length is not handed back, so the caller is not
    // told about the cut.
    CodResult ret = formatInto(buf, bufSize, nullptr, true, fmt, args);
    va_end(args);
    return ret;
}

CodResult codStrNFormat(CodChar* buf, CodUint32 bufSize, CodUint32* realSize, const CodChar* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    CodResult ret = formatInto(buf, bufSize, realSize, false, fmt, args);
    va_end(args);
    return ret;
}

CodResult codStrVNFormat(CodChar* buf, CodUint32 bufSize, CodUint32* realSize, const CodChar* fmt, va_list args)
{
    // The caller still owns args and must end it; after this call its position is indeterminate,
    // so it cannot be read again without a fresh start or a copy made earlier.
    return formatInto(buf, bufSize, realSize, false, fmt, args);
}

// Pads str to |width| bytes, on the right for a positive width and on the left for a negative one,
// the reverse of printf. With '.' as padding, "ab" and 5 give "ab..." while -5 gives "...ab". A
// null buf sends the text to standard output instead.
CodResult codSprintPadded(CodChar* buf, CodUint32 bufSize, const CodChar* str, CodChar padChar, CodInt32 width)
{
    constexpr size_t kRun = 127;
    size_t len = strlen(str);
    // Widened before the sign is turned, because the smallest 32-bit value has no positive
    // counterpart in 32 bits.
    CodInt64 absWidth = width < 0 ? -static_cast<CodInt64>(width) : width;
    // A string as long as the width or longer gets no padding and is never shortened.
    size_t pad = static_cast<CodUint64>(absWidth) > len ? static_cast<size_t>(absWidth) - len : 0;
    size_t used = 0;

    auto put = [&](const CodChar* piece) -> CodResult {
        if (buf == nullptr) {
            fputs(piece, stdout);
            return 0;
        }
        // used counts the bytes already put, so each piece starts where the previous one ended and
        // may use only what is left of bufSize.
        CodUint32 room = used < bufSize ? bufSize - static_cast<CodUint32>(used) : 0;
        if (codStrCopy(piece, buf + std::min<size_t>(used, bufSize), room) != 0) {
            guardErrorCode();
            return -1;
        }
        used += strlen(piece);
        return 0;
    };
    auto putPadding = [&]() -> CodResult {
        CodChar run[kRun + 1];
        // Padding goes out in runs of at most 127 bytes, so any width works with a small stack
        // buffer: 300 bytes are put as 127, 127 and 46.
        for (size_t left = pad; left > 0;) {
            size_t n = std::min(left, kRun);
            memset(run, padChar, n);
            run[n] = '\0';
            if (put(run) != 0) {
                return -1;
            }
            left -= n;
        }
        return 0;
    };

    if (width < 0) {
        // The && fixes the order of the two parts and stops after a failure of the first.
        return putPadding() == 0 && put(str) == 0 ? 0 : -1;
    }
    return put(str) == 0 && putPadding() == 0 ? 0 : -1;
}

/* ---- searching and replacing ---- */

CodBool codStrRfind(const CodChar* str, CodChar c, CodUint32 strLength, CodUint32* index)
{
    // Finds the last occurrence within strLength bytes; *index is set only when there is one.
    const CodChar* hit = findLastByte(str, strLength, c);
    if (hit == nullptr) {
        return COD_FALSE;
    }
    *index = static_cast<CodUint32>(hit - str);
    return COD_TRUE;
}

CodResult codTextReplace(CodText* dst, const CodText* src, const CodText* ori, const CodText* rep)
{
    // dst->len has two meanings: the capacity of the buffer on entry and the length of the result
    // on return. A caller that reuses dst must set it again.
    CodUint32 capacity = dst->len;
    if (capacity == 0) {
        COD_RAISE(ERR_CMM_STRING_ERROR, "invalid string, reason: %s", "the out size is zero");
        return -1;
    }
    // An empty pattern would match at every position without consuming input.
    if (ori->len == 0) {
        COD_RAISE(ERR_CMM_STRING_ERROR, "invalid string, reason: %s", "the replaced string is empty");
        return -1;
    }
    // Output beyond the capacity is dropped: a REPLACE result is cut at its column size, not refused.
    CodUint32 out = 0;
    // out never exceeds capacity, since take is limited to the room left; so capacity - out cannot
    // wrap.
    auto emit = [&](const CodChar* piece, CodUint32 n) {
        CodUint32 take = std::min(n, capacity - out);
        if (take > 0) {
            memcpy(dst->str + out, piece, take);
        }
        out += take;
    };
    CodUint32 pos = 0;
    while (pos < src->len && out < capacity) {
        // The length test comes first so that the comparison stays inside src. Matches are found
        // from left to right, ASCII case ignored, and do not overlap: replacing "aa" by "b" in
        // "aAa" gives "ba". The replacement goes straight to the output and is not searched again.
        if (src->len - pos >= ori->len && asciiCaseEqual(src->str + pos, ori->str, ori->len)) {
            emit(rep->str, rep->len);
            pos += ori->len;
        } else {
            // src is read while dst is being written, and the output can run ahead of the input,
            // so the two buffers must not overlap.
            emit(src->str + pos, 1);
            pos++;
        }
    }
    dst->len = out;
    return 0;
}

CodResult codStrReplace(CodChar* str, const CodChar* oriStr, const CodChar* repStr)
{
    constexpr CodUint32 kRoom = 1024;
    size_t len = strlen(str);
    // The limit applies to the input; a result that grows beyond 1023 bytes is cut by
    // codTextReplace and still counts as success.
    if (len >= kRoom) {
        return copyTooLong(static_cast<CodUint32>(std::min<size_t>(len, UINT32_MAX)), kRoom);
    }
    CodChar result[kRoom];
    // One byte less than the buffer is offered, which leaves the place for the terminator written
    // at the end.
    CodText dst = {result, kRoom - 1, 0};
    CodText src;
    CodText ori;
    CodText rep;
    codStr2Text(str, &src);
    codStr2Text(oriStr, &ori);
    codStr2Text(repStr, &rep);
    if (codTextReplace(&dst, &src, &ori, &rep) != 0) {
        guardErrorCode();
        return -1;
    }
    // The result may be longer than the original, and the size of str is not known here, so the
    // caller must provide room for it, up to 1024 bytes with the terminator. On failure str is
    // unchanged.
    memcpy(str, result, dst.len);
    str[dst.len] = '\0';
    return 0;
}

/* ---- other ---- */

CodResult codText2Bool(const CodText* text, CodBool* value)
{
    *value = COD_FALSE;
    // Blanks are not trimmed and no short forms are taken: "true" passes, "T" and " TRUE" do not.
    // On an invalid text the value is already false.
    if (text->len == 4 && asciiCaseEqual(text->str, "TRUE", 4)) {
        *value = COD_TRUE;
        return 0;
    }
    if (text->len == 5 && asciiCaseEqual(text->str, "FALSE", 5)) {
        return 0;
    }
    COD_RAISE(ERR_CMM_BOOL_INVALID_VALUE, "bool string must be \"TRUE\" or \"FALSE\"");
    return -1;
}

/* ---- operations over the collations ---- */

namespace {

// Head of text equal to word (ASCII case ignored) and followed by splitChar or the end.
bool tryFetchWord(CodText* text, CodChar splitChar, const CodChar* word, CodUint32 wordLen)
{
    // An empty word stands for nothing before the split character: it matches when text begins
    // with splitChar and consumes nothing.
    if (wordLen == 0) {
        return text->len > 0 && text->str[0] == splitChar;
    }
    // The word must end at splitChar or at the end of text, so "ON" does not match the head of
    // "ONLINE". Testing the length first keeps both the comparison and the look at the next byte
    // within the text.
    if (text->len < wordLen || !asciiCaseEqual(text->str, word, wordLen) ||
        (text->len > wordLen && text->str[wordLen] != splitChar)) {
        return false;
    }
    // The split character itself stays in text, and without a match nothing is consumed.
    text->str += wordLen;
    text->len -= wordLen;
    return true;
}

CodText textOfStr(const CodChar* str)
{
    CodText t{};
    codStr2Text(str, &t);
    return t;
}

CodInt32 headCompare(const CodText* text, const CodText* head, CodCaseMode caseMode, CodUint16 charset)
{
    // At most head->len bytes of text take part, so "tablespace" against "table" compares "table"
    // with "table". A text shorter than head is compared as it is.
    CodText part = {text->str, std::min(text->len, head->len), 0};
    return codTextCompare(&part, head, caseMode, charset);
}

}  // namespace

CodBool codTextFetch(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit, CodUint16 charset)
{
    // The trim changes the caller's text, so blanks it removes are gone even when nothing more is
    // fetched.
    codTextTrim(text, charset);
    return codTextFetchNoTrim(text, splitChar, subText, skipSplit);
}

// Fetches like codTextFetch, except that a splitChar between double quotes does not split. With a
// space, \"a b\" c gives the quoted part as one word, quotes kept, and leaves c.
CodBool codTextFetchWord(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit, CodUint16 charset)
{
    codTextTrim(text, charset);
    subText->str = text->str;
    subText->len = 0;
    if (text->len == 0) {
        return COD_FALSE;
    }
    bool quoted = false;
    CodUint32 at = 0;
    for (; at < text->len; at++) {
        if (text->str[at] == '"') {
            // Each quote switches the state, so two quotes in a row inside a quoted word cancel
            // out and the word goes on.
            quoted = !quoted;
        } else if (text->str[at] == splitChar && !quoted) {
            break;
        }
    }
    // Also reached when a quote is never closed: the rest of the text is then one word, without an
    // error.
    if (at == text->len) {
        *subText = *text;
        text->str += text->len;
        text->len = 0;
        return COD_TRUE;
    }
    if (at == 0) {
        if (!skipSplit) {
            subText->len = 1;
        }
        text->str++;
        text->len--;
        return COD_TRUE;
    }
    subText->len = at;
    CodUint32 skip = skipSplit ? at + 1 : at;
    text->str += skip;
    text->len -= skip;
    return COD_TRUE;
}

CodBool codTextTryFetch(CodText* text, CodChar splitChar, const CodChar* word, CodUint16 charset)
{
    codTextTrim(text, charset);
    if (text->len == 0) {
        return COD_FALSE;
    }
    // The trim above stays in effect even if the word does not match.
    return tryFetchWord(text, splitChar, word, static_cast<CodUint32>(strlen(word)));
}

CodBool codTextFetchOptions(CodText* text, CodChar splitChar, const CodChar* options, CodUint32* id,
                            CodUint16 charset)
{
    *id = 0xFFFFFFFF;
    codTextTrim(text, charset);
    if (text->len == 0) {
        return COD_FALSE;
    }
    // The id is the position of the option in the list, counted from 0: with "ON|OFF", the text
    // "off" gives 1. When none matches, id keeps the value set on entry.
    CodUint32 index = 0;
    for (const CodChar* p = options;; index++) {
        const CodChar* bar = strchr(p, '|');
        // The last option has no bar behind it, so its length runs to the end of the string.
        CodUint32 len = bar != nullptr ? static_cast<CodUint32>(bar - p) : static_cast<CodUint32>(strlen(p));
        // Options are tried in order and the first match wins. As whole words are compared,
        // "IN|INTO" still finds INTO as 1.
        if (tryFetchWord(text, splitChar, p, len)) {
            *id = index;
            return COD_TRUE;
        }
        if (bar == nullptr) {
            return COD_FALSE;
        }
        p = bar + 1;
    }
}

CodBool codTextSplitReverse(const CodText* text, CodChar splitChar, CodText* subText1, CodText* subText2,
                            CodUint16 charset)
{
    // Splits at the last occurrence: "a.b.c" gives "a.b" and "c". The two parts are trimmed, while
    // text itself stays as it is.
    if (!splitAround(text, findLastByte(text->str, text->len, splitChar), subText1, subText2)) {
        return COD_FALSE;
    }
    codTextTrim(subText1, charset);
    codTextTrim(subText2, charset);
    return COD_TRUE;
}

CodInt32 codTextCompareStr(const CodText* text, const CodChar* str, CodCaseMode caseMode)
{
    CodText t = textOfStr(str);
    return codTextCompare(text, &t, caseMode, ASCII);
}

CodInt32 codStrCompare(const CodChar* str1, const CodChar* str2, CodCaseMode caseMode)
{
    CodText t1 = textOfStr(str1);
    CodText t2 = textOfStr(str2);
    return codTextCompare(&t1, &t2, caseMode, ASCII);
}

CodInt32 codTextHeadCompare(const CodText* text, const CodText* head, CodCaseMode caseMode, CodUint16 charset)
{
    return headCompare(text, head, caseMode, charset);
}

CodInt32 codTextHeadCompareStr(const CodText* text, const CodChar* head, CodCaseMode caseMode, CodUint16 charset)
{
    CodText h = textOfStr(head);
    return headCompare(text, &h, caseMode, charset);
}

CodInt32 codTextCompareStrHead(const CodText* text, const CodChar* str, CodCaseMode caseMode)
{
    CodText h = textOfStr(str);
    return headCompare(text, &h, caseMode, ASCII);
}

CodInt32 codStrHeadCompareStr(const CodChar* str, const CodChar* head, CodCaseMode caseMode)
{
    CodText t = textOfStr(str);
    CodText h = textOfStr(head);
    return headCompare(&t, &h, caseMode, ASCII);
}

CodInt32 codUtf16CompareStr(const CodText* text, const CodChar* str, CodCaseMode caseMode, CodUint16 charset)
{
    // Room for five characters of the widest kind of the set: meant for short fixed words.
    CodChar buf[5 * 4];
    // The masked charset keeps the index within 256 entries, and the upper bound keeps the room
    // within buf whatever width the table holds.
    CodUint32 room = std::min<CodUint32>(5U * gMaxCharWidth[charset & 0xFF], sizeof(buf));
    CodText conv = {buf, 0, 0};
    for (const CodChar* p = str; *p != '\0'; p++) {
        CodChar tmp[8];
        // Each byte of str is taken as a code point of its own, so str must be plain ASCII and not
        // multibyte text.
        CodInt32 n = codCharfromUni(static_cast<CodUint8>(*p), tmp, charset);
        // A word that cannot be converted or does not fit gives -1, so it counts as different and
        // raises no error here. The comparison n > room - conv.len cannot wrap, as conv.len never
        // passes room.
        if (n <= 0 || static_cast<CodUint32>(n) > room - conv.len) {
            return -1;
        }
        memcpy(buf + conv.len, tmp, static_cast<size_t>(n));
        conv.len += static_cast<CodUint32>(n);
    }
    return codTextCompare(text, &conv, caseMode, charset);
}

// Shortens text to whole characters covering textLen bytes. A character that starts before textLen
// is counted in full, so the result may be longer than textLen: for three-byte UTF-8 characters
// and textLen 4 it is 6.
void codTextGetEffectiveLen(CodText* text, CodUint32 textLen, CodUint16 charset)
{
    CodUint32 pos = 0;
    if (charset == UTF8) {
        const auto* p = reinterpret_cast<const CodUint8*>(text->str);
        const CodUint8* end = p + text->len;
        while (pos < textLen && pos < text->len) {
            CodWChar wc;
            CodInt32 n = oxi::text::utf8Decode(p + pos, end, &wc);
            // An ill-formed or cut character ends the text here, without an error.
            if (n <= 0) {
                break;
            }
            pos += static_cast<CodUint32>(n);
        }
    } else {
        while (pos < textLen && pos < text->len) {
            CodInt32 n = 0;
            if (codNextCharLengthB(text, pos, &n, charset) != 0 || n <= 0) {
                // The bad character just marks the end of the usable text, so the error raised for
                // it must not stay behind for the caller.
                codCleanCurError();
                break;
            }
            pos += static_cast<CodUint32>(n);
        }
    }
    // A character length taken from the lead byte may point past the end of the text; the result
    // must not grow beyond the original length.
    text->len = std::min(pos, text->len);
}

// A quoted name loses its quotes and keeps its case; any other is put in upper case in place, so
// the bytes of text must be writable.
void codProcQuoteOrUpper(CodText* text, CodUint16 charset)
{
    if (text->len >= 2 && text->str[0] == '"' && text->str[text->len - 1] == '"') {
        text->str++;
        text->len -= 2;
        return;
    }
    codTextUpper(text, charset);
}

CodInt64 codStrInStr(const CodChar* subStr, const CodChar* str, CodInt64 startPos, CodUint64 nth)
{
    CodText sub = textOfStr(subStr);
    CodText text = textOfStr(str);
    return codTextInText(nullptr, &sub, &text, startPos, nth, ASCII);
}

/* ---- conversion through iconv ---- */

namespace {

inline iconv_t asIconv(CodPointer ic)
{
    return reinterpret_cast<iconv_t>(ic);
}

CodResult conversionFailed()
{
    COD_RAISE(ERR_CMM_CONVERT_STRING, "string conversion failed");
    return -1;
}

// UTF-16 text ends with a zero unit of two bytes; the other charsets end with one zero byte.
inline CodUint32 terminatorWidth(CodUint16 charset)
{
    return charset == UTF16 ? 2 : 1;
}

// One pass of the converter: what it took and wrote, and errno when it stopped on an error
// (E2BIG for a full buffer). iconv writes whole characters only, so a stop leaves no half one.
struct IconvPass {
    CodUint32 consumed = 0;
    CodUint32 written = 0;
    int err = 0;
};

IconvPass runIconv(CodPointer ic, const CodChar* in, CodUint32 inLen, CodChar* out, CodUint32 outLen, bool whole)
{
    iconv_t cd = asIconv(ic);
    // For a whole text the handle is first put back to its initial state, since an earlier use may
    // have left it in the middle of a shift sequence. For a chunk of a stream the state must be
    // kept.
    if (whole) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // iconv takes a non-const pointer for its input but does not write through it.
    char* ip = const_cast<char*>(in);
    size_t il = inLen;
    char* op = out;
    size_t ol = outLen;
    IconvPass pass;
    // Other results count characters converted in a non-reversible way and are not errors; only -1
    // is.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        pass.err = errno;
    } else if (whole && iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) {
        pass.err = errno;  // the closing shift sequence did not fit
    }
    // iconv leaves what remains in il and ol, so the differences are right after an early stop as
    // well.
    pass.consumed = inLen - static_cast<CodUint32>(il);
    pass.written = outLen - static_cast<CodUint32>(ol);
    return pass;
}

// Where UTF-8 input stops being Unicode: the C library's UTF-8 converter still takes the old
// forms past U+10FFFF (F4 90 and up, leads F5 to FD, five and six bytes) and then writes them as
// "?", so a text that is not UTF-8 would pass as converted. Neither byte can follow another
// character's lead, so a byte scan finds them wherever they stand.
CodUint32 utf8UnicodeEnd(const CodChar* in, CodUint32 inLen)
{
    const auto* p = reinterpret_cast<const CodUint8*>(in);
    CodUint32 i = 0;
    while (i < inLen) {
        // Eight bytes at a time while none is F4 or above: the low seven bits of such a byte
        // reach 0x80 when 0x0C is added, and no byte carries into the next.
        CodUint64 v;
        // Example: F4 gives 74 + 0C = 80 and is found, while F3 gives 7F and is not. The letter t,
        // 74, reaches 80 too, but the final test against v drops it because its own top bit is
        // clear. memcpy is used since p + i need not be aligned.
        if (inLen - i >= 8 && (memcpy(&v, p + i, 8),
                               (((v & 0x7F7F7F7F7F7F7F7FULL) + 0x0C0C0C0C0C0C0C0CULL) & v & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        // F4 8F still leads to a code point within Unicode, F4 90 no longer does. An F4 as the
        // last byte cannot be judged yet and is left to the converter as a cut character.
        if (p[i] >= 0xF5 || (p[i] == 0xF4 && i + 1 < inLen && p[i + 1] >= 0x90)) {
            return i;
        }
        i++;
    }
    return inLen;
}

// runIconv for text of srcCharset: UTF-8 beyond Unicode stops the converter as any invalid
// sequence does.
IconvPass runIconvFrom(CodUint16 srcCharset, CodPointer ic, const CodChar* in, CodUint32 inLen, CodChar* out,
                       CodUint32 outLen, bool whole)
{
    // The converter sees only the part before the first such form, so everything up to there is
    // still converted and counted.
    CodUint32 valid = srcCharset == UTF8 ? utf8UnicodeEnd(in, inLen) : inLen;
    IconvPass pass = runIconv(ic, in, valid, out, outLen, whole);
    // An error that the converter met earlier in the text stands; this one is set only when it
    // took the valid part without trouble.
    if (pass.err == 0 && valid < inLen) {
        pass.err = EILSEQ;
    }
    return pass;
}

// Closes a handle opened for one call on every way out.
struct OwnHandle {
    CodPointer ic = nullptr;
    // The close function ignores null, so a handle that was never opened, or whose opening failed,
    // needs no special case.
    ~OwnHandle() { codCloseIconvHandle(ic); }
};

}  // namespace

CodResult codOpenIconvHandle(CodUint16 srcCharset, CodUint16 dstCharset, CodPointer* ic)
{
    const CodChar* from = codGetCharsetSrcName(srcCharset);
    const CodChar* to = codGetCharsetDstName(dstCharset);
    // iconv_open takes the target first and the source second. A charset without a name fails the
    // same way as a pair that iconv does not know.
    iconv_t cd = from != nullptr && to != nullptr ? iconv_open(to, from) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return conversionFailed();
    }
    *ic = reinterpret_cast<CodPointer>(cd);
    return 0;
}

void codCloseIconvHandle(CodPointer ic)
{
    // A closed handle must not be used or closed again; the caller's pointer is not cleared here.
    if (ic != nullptr) {
        iconv_close(asIconv(ic));
    }
}

CodResult codTextConvertEmptyText(CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize, CodUint32* len)
{
    // The terminator is limited to the buffer: with UTF-16 and a bufSize of 1 one zero byte is
    // written, with 0 none, and the call still succeeds.
    CodUint32 term = std::min(terminatorWidth(dstCharset), bufSize);
    if (term > 0) {
        memset(buf, 0, term);
    }
    if (len != nullptr) {
        *len = 0;
    }
    return 0;
}

CodResult codTextConvertSameCharset(const CodText* text, CodUint16 charset, CodChar* buf, CodUint32 bufSize,
                                    CodUint32* len)
{
    CodUint32 term = terminatorWidth(charset);
    // The sum is taken in 64 bits so that it cannot wrap. The terminator must fit too: 4 bytes of
    // UTF-16 need a buffer of 6, while *len reports 4.
    if (static_cast<CodUint64>(text->len) + term > bufSize) {
        return copyTooLong(text->len, bufSize);
    }
    if (text->len > 0) {
        memcpy(buf, text->str, text->len);
    }
    memset(buf + text->len, 0, term);
    if (len != nullptr) {
        *len = text->len;
    }
    return 0;
}

CodResult codTextConvertWithIconv(const CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize,
                                  CodUint32* len, CodUint16 srcCharset, CodPointer ic)
{
    if (text->len == 0) {
        return codTextConvertEmptyText(dstCharset, buf, bufSize, len);
    }
    if (dstCharset == srcCharset) {
        return codTextConvertSameCharset(text, srcCharset, buf, bufSize, len);
    }
    CodUint32 term = terminatorWidth(dstCharset);
    // Space for the terminator is kept back from the converter; a buffer no larger than that gives
    // a room of 0 instead of wrapping.
    CodUint32 room = bufSize > term ? bufSize - term : 0;
    IconvPass pass = runIconvFrom(srcCharset, ic, text->str, text->len, buf, room, true);
    if (pass.err != 0) {
        // A full buffer fails here as well, unlike in the stream functions, because the text has
        // to be converted as a whole.
        return conversionFailed();
    }
    if (pass.consumed < text->len) {
        return copyTooLong(text->len, bufSize);
    }
    memset(buf + pass.written, 0, term);
    if (len != nullptr) {
        *len = pass.written;
    }
    return 0;
}

// Converts one whole text with a handle of its own. Opening iconv for each call costs time, so a
// caller with many texts for the same pair can open a handle once and use codTextConvertWithIconv.
CodResult codTextConvert(const CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize, CodUint32* len,
                         CodUint16 srcCharset)
{
    // The cases that need no converter come first, so they work without opening one.
    if (text->len == 0) {
        return codTextConvertEmptyText(dstCharset, buf, bufSize, len);
    }
    if (dstCharset == srcCharset) {
        return codTextConvertSameCharset(text, srcCharset, buf, bufSize, len);
    }
    OwnHandle h;
    if (codOpenIconvHandle(srcCharset, dstCharset, &h.ic) != 0) {
        return -1;
    }
    return codTextConvertWithIconv(text, dstCharset, buf, bufSize, len, srcCharset, h.ic);
}

namespace {

// The stream cases that need no converter; false when the converter must run.
bool streamWithoutIconv(CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize, CodUint32* dstSize,
                        CodUint16 srcCharset)
{
    if (text->len == 0) {
        if (bufSize > 0) {
            buf[0] = 0;
        }
        *dstSize = 0;
        return true;
    }
    if (dstCharset != srcCharset) {
        return false;
    }
    // Takes as much as fits and moves text past it, so repeated calls work through the rest: 10
    // bytes with a buffer of 4 go as 4, 4 and 2.
    CodUint32 n = std::min(text->len, bufSize);
    memcpy(buf, text->str, n);
    *dstSize = n;
    if (n == text->len) {
        // A finished text has a null pointer as well as length 0, so callers should test the
        // length and keep their own pointer if they need the start.
        text->str = nullptr;
        text->len = 0;
    } else {
        text->str += n;
        text->len -= n;
    }
    return true;
}

}  // namespace

CodResult codTextStreamConvertWithIconv(CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize,
                                        CodUint32* dstSize, CodUint16 srcCharset, CodPointer ic)
{
    if (streamWithoutIconv(text, dstCharset, buf, bufSize, dstSize, srcCharset)) {
        return 0;
    }
    // The handle belongs to the stream: its state carries on from the previous chunk.
    IconvPass pass = runIconvFrom(srcCharset, ic, text->str, text->len, buf, bufSize, false);
    // A full buffer is normal for a stream: the caller empties it and calls again while text->len
    // is above 0. Other stops, a character cut at the end of the chunk included, are failures, and
    // text is then not moved on.
    if (pass.err != 0 && pass.err != E2BIG) {
        *dstSize = 0;
        return conversionFailed();
    }
    text->str += pass.consumed;
    text->len -= pass.consumed;
    *dstSize = pass.written;
    return 0;
}

CodResult codTextStreamConvert(CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize,
                               CodUint32* dstSize, CodUint16 srcCharset)
{
    if (streamWithoutIconv(text, dstCharset, buf, bufSize, dstSize, srcCharset)) {
        return 0;
    }
    // This handle lives for one call, so no shift state passes from one chunk to the next; a
    // stream that needs it must bring its own handle.
    OwnHandle h;
    if (codOpenIconvHandle(srcCharset, dstCharset, &h.ic) != 0) {
        return -1;
    }
    return codTextStreamConvertWithIconv(text, dstCharset, buf, bufSize, dstSize, srcCharset, h.ic);
}

namespace {

// Counts both the bytes taken per round and the code points a block can hold. As a character has
// at least one byte, a round cannot overfill the block.
constexpr CodUint32 kWideBlock = 1024;

// Code points of [p, p + len), known to be well-formed whole characters: ASCII runs eight bytes a
// step, runs of three-byte characters (most of Chinese text) in a loop of their own.
CodUint32 decodeWellFormed(const CodUint8* p, CodUint32 len, CodWChar* out)
{
    CodUint32 n = 0;
    CodUint32 i = 0;
    while (i < len) {
        CodUint8 b = p[i];
        if (b < 0x80) {
            CodUint64 eight = 0;
            // One test of the eight top bits shows whether all the bytes are ASCII; then each byte
            // is its own code point.
            while (len - i >= 8 && (memcpy(&eight, p + i, 8), (eight & 0x8080808080808080ULL) == 0)) {
                for (CodUint32 k = 0; k < 8; k++) {
                    out[n + k] = p[i + k];
                }
                n += 8;
                i += 8;
            }
            while (i < len && p[i] < 0x80) {
                out[n++] = p[i++];
            }
        } else if ((b & 0xF0) == 0xE0) {
            do {
                // No bounds are checked on the following bytes, which is why the input must
                // consist of whole characters. Example: E4 B8 AD gives 4000 + E00 + 2D = 4E2D.
                out[n++] = (static_cast<CodWChar>(p[i] & 0x0F) << 12) | (static_cast<CodWChar>(p[i + 1] & 0x3F) << 6) |
                           (p[i + 2] & 0x3F);
                i += 3;
            } while (i < len && (p[i] & 0xF0) == 0xE0);
        } else if (b < 0xE0) {
            // With ASCII and three-byte leads handled above, a byte below E0 must be a two-byte
            // lead in well-formed text: C3 A9 gives C0 + 29 = E9.
            out[n++] = (static_cast<CodWChar>(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
            i += 2;
        } else {
            // Four-byte characters: F0 9F 98 80 gives 1F000 + 600 = 1F600.
            out[n++] = (static_cast<CodWChar>(b & 0x07) << 18) | (static_cast<CodWChar>(p[i + 1] & 0x3F) << 12) |
                       (static_cast<CodWChar>(p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            i += 4;
        }
    }
    return n;
}

/*
 * UTF-8 through the converter from the C library's wide characters: the library's own UTF-8
 * converter is a first step of two that costs about as much as the second, and well-formed
 * UTF-8 decodes to the same code points either way. Well-formed characters are decoded here a
 * block at a time; from the first ill-formed or cut one the UTF-8 converter takes the rest, so
 * every stop (full buffer, a character the target lacks, bad or cut input) falls where the UTF-8
 * converter alone puts it. False when the wide converter cannot be had.
 */
bool streamFromUtf8ViaWide(const CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize,
                           CodUint32* written, CodUint32* consumed)
{
    const CodChar* to = codGetCharsetDstName(dstCharset);
    OwnHandle wide;
    iconv_t cd = to != nullptr ? iconv_open(to, "WCHAR_T") : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Nothing has been written at this point, so the caller can start again with the ordinary
        // converter.
        return false;
    }
    wide.ic = reinterpret_cast<CodPointer>(cd);
    static_assert(sizeof(wchar_t) == sizeof(CodWChar), "the wide converter reads 32-bit code points");
    const CodUint8* p = reinterpret_cast<const CodUint8*>(text->str);
    const CodUint8* end = p + text->len;
    CodWChar block[kWideBlock];
    CodUint32 in = 0;
    CodUint32 out = 0;
    while (in < text->len) {
        // A block's characters: the checked run found 32 bytes at a time, else one by one.
        CodUint32 take = std::min(text->len - in, kWideBlock);
        CodUint64 runChars = 0;
        CodUint32 at = in + oxi::text::utf8ValidRun(p + in, take, &runChars);
        CodUint32 n = decodeWellFormed(p + in, at - in, block);
        while (at < in + take) {
            // Decoding may read up to the end of the whole text, not just of this round, so a
            // character that crosses the round's limit is taken in full.
            CodInt32 k = oxi::text::utf8Decode(p + at, end, &block[n]);
            if (k <= 0) {
                // The characters before the bad one are converted first in this round; the next
                // round then begins at the bad one and finds n equal to 0.
                break;
            }
            n++;
            at += static_cast<CodUint32>(k);
        }
        if (n == 0) {
            OwnHandle plain;
            if (codOpenIconvHandle(UTF8, dstCharset, &plain.ic) != 0) {
                // Output already made is kept and reported, so the error of this late opening is
                // cleared rather than left for a call that succeeds.
                codCleanCurError();
                break;
            }
            IconvPass pass =
                runIconvFrom(UTF8, plain.ic, text->str + in, text->len - in, buf + out, bufSize - out, false);
            in += pass.consumed;
            out += pass.written;
            break;
        }
        // The wide converter counts in bytes, hence the factor here and the division of
        // pass.consumed below.
        IconvPass pass = runIconv(wide.ic, reinterpret_cast<const CodChar*>(block), n * sizeof(CodWChar), buf + out,
                                  bufSize - out, false);
        out += pass.written;
        CodUint32 took = pass.consumed / sizeof(CodWChar);
        // Example: if the block holds an ASCII letter, a three-byte character and another letter,
        // and took is 2, then in moves on by 1 + 3 = 4 bytes.
        if (took < n) {
            // Stopped inside the block: count the UTF-8 bytes of the characters it took.
            for (CodUint32 i = 0; i < took; i++) {
                in += oxi::text::utf8StepLen(p + in, end);
            }
            break;
        }
        in = at;
    }
    *written = out;
    *consumed = in;
    return true;
}

}  // namespace

// Converts as much as it can and reports how far it came. Bad input or a full buffer still returns
// 0, so the caller must compare *srcIndicator with text->len; text itself is not moved.
CodResult codTextStreamConvertWithTrunc(const CodText* text, CodUint16 dstCharset, CodChar* buf, CodUint32 bufSize,
                                        CodUint32* dstIndicator, CodUint32* srcIndicator, CodUint16 srcCharset)
{
    CodUint32 written = 0;
    CodUint32 consumed = 0;
    // Between equal charsets the bytes are copied up to bufSize. An empty text touches neither the
    // buffer nor a converter and reports zero for both counts.
    if (text->len > 0 && dstCharset == srcCharset) {
        written = consumed = std::min(text->len, bufSize);
        memcpy(buf, text->str, written);
    } else if (text->len > 0 &&
               !(srcCharset == UTF8 && streamFromUtf8ViaWide(text, dstCharset, buf, bufSize, &written, &consumed))) {
        // Reached for sources other than UTF-8, or when no wide converter could be opened.
        OwnHandle h;
        if (codOpenIconvHandle(srcCharset, dstCharset, &h.ic) != 0) {
            return -1;
        }
        // Whatever stopped the converter, what it did is kept: a cut character waits for the
        // caller's next chunk.
        IconvPass pass = runIconvFrom(srcCharset, h.ic, text->str, text->len, buf, bufSize, false);
        written = pass.written;
        consumed = pass.consumed;
    }
    if (dstIndicator != nullptr) {
        *dstIndicator = written;
    }
    if (srcIndicator != nullptr) {
        *srcIndicator = consumed;
    }
    return 0;
}

namespace {

// The code point of one whole character through the handle into UTF-16.
CodResult charToCodePoint(CodPointer ic, const CodChar* p, CodUint32 n, CodWChar* wc)
{
    // One code point takes at most four bytes in UTF-16, so eight are enough.
    CodChar wide[8];
    // Run as a whole text, so every character starts from the initial state, whatever the previous
    // one left in the handle.
    IconvPass pass = runIconv(ic, p, n, wide, sizeof(wide), true);
    if (pass.err != 0 || pass.consumed != n || utf16ToUni(wide, wide + pass.written, wc) <= 0) {
        return conversionFailed();
    }
    return 0;
}

}  // namespace

namespace {

// The walk of the comparisons through iconv: *i and *j end where it stopped, at a difference or
// at the end of either text.
CodResult compareWithIconvAt(const CodText* text1, const CodText* text2, CodUint16 envCharset, CodInt32* cmpRes,
                             CodUint32* stop1, CodUint32* stop2)
{
    // Both texts go through this one handle, character by character, and its destructor closes it
    // on each of the returns below.
    OwnHandle h;
    if (codOpenIconvHandle(envCharset, UTF16, &h.ic) != 0) {
        guardErrorCode();
        return -1;
    }
    const CodUint8* a = oxi::text::bytes(text1);
    const CodUint8* b = oxi::text::bytes(text2);
    // The references keep the caller's stop positions current at every return, also when a
    // character fails.
    CodUint32& i = *stop1;
    CodUint32& j = *stop2;
    i = 0;
    j = 0;
    locale_t loc = nullptr;
    while (i < text1->len && j < text2->len) {
        // Two ASCII bytes are compared in lower case without the converter; as soon as one side is
        // not ASCII, both characters take the longer way through UTF-16.
        if (a[i] < 0x80 && b[j] < 0x80) {
            CodUint8 ca = oxi::text::asciiToLower(a[i]);
            CodUint8 cb = oxi::text::asciiToLower(b[j]);
            if (ca != cb) {
                *cmpRes = ca < cb ? -1 : 1;
                return 0;
            }
            i++;
            j++;
            continue;
        }
        CodInt32 na = 0;
        CodInt32 nb = 0;
        // The lengths may differ between the two sides, so i and j are moved separately and need
        // not stay equal.
        if (codNextCharLengthB(text1, i, &na, envCharset) != 0 || codNextCharLengthB(text2, j, &nb, envCharset) != 0) {
            guardErrorCode();
            return -1;
        }
        CodWChar wa;
        CodWChar wb;
        if (charToCodePoint(h.ic, text1->str + i, static_cast<CodUint32>(na), &wa) != 0 ||
            charToCodePoint(h.ic, text2->str + j, static_cast<CodUint32>(nb), &wb) != 0) {
            return -1;
        }
        // The locale is fetched at the first character that needs it, so pure ASCII texts do
        // without it.
        if (loc == nullptr) {
            loc = oxi::text::caseLocale();
        }
        // Without a locale the code points are compared as they are, so case then counts outside
        // ASCII.
        wint_t la = loc != nullptr ? towlower_l(static_cast<wint_t>(wa), loc) : wa;
        wint_t lb = loc != nullptr ? towlower_l(static_cast<wint_t>(wb), loc) : wb;
        if (la != lb) {
            *cmpRes = la < lb ? -1 : 1;
            return 0;
        }
        i += static_cast<CodUint32>(na);
        j += static_cast<CodUint32>(nb);
    }
    // No difference was found: two texts that end together are equal, and otherwise the one that
    // ended first sorts first.
    bool end1 = i >= text1->len;
    bool end2 = j >= text2->len;
    *cmpRes = end1 && end2 ? 0 : (end1 ? -1 : 1);
    return 0;
}

}  // namespace

// The result alone is handed out; the stop positions matter just to ciCmpWithoutCodePage.
CodResult codTextCompareWithIconv(const CodText* text1, const CodText* text2, CodUint16 envCharset, CodInt32* cmpRes)
{
    CodUint32 i = 0;
    CodUint32 j = 0;
    return compareWithIconvAt(text1, text2, envCharset, cmpRes, &i, &j);
}

namespace oxi::text {

bool ciCmpWithoutCodePage(const CodText* text1, const CodText* text2, CodUint16 charset, bool pad, CodInt32* cmpRes)
{
    // The error state is saved before the attempt, so that a failure can be undone without losing
    // an error the caller already had.
    CodUint32 depth = codGetErrorStackDepth();
    CodError code = codGetErrorCode();
    CodTextPos pos = codGetErrorPos();
    CodUint32 i = 0;
    CodUint32 j = 0;
    CodInt32 r = 0;
    if (compareWithIconvAt(text1, text2, charset, &r, &i, &j) != 0) {
        // False means that no comparison was made and *cmpRes is untouched; the error of the
        // attempt is taken back.
        codRestoreError(code, depth, pos);  // the caller's own walk decides instead
        return false;
    }
    // Equal up to the end of one text: under PAD SPACE the other's excess decides.
    if (pad && r != 0 && (i >= text1->len || j >= text2->len)) {
        // A difference found inside both texts leaves i and j short of their ends, and r then
        // stands. Here one text has run out, and the helper looks at the rest of the longer one;
        // its result is turned round when that is text2, since r is seen from text1.
        r = i >= text1->len ? -padSpaceExcess(bytes(text2) + j, text2->len - j)
                            : padSpaceExcess(bytes(text1) + i, text1->len - i);
    }
    *cmpRes = r;
    return true;
}

}  // namespace oxi::text
