/*
 * oxi_string.cpp
 *    Counted text: character classes, fetching and splitting, copying, quotes, formatting and
 *    replacing. Everything here works on bytes; nothing depends on a character set.
 */
#include "string/oxi_string.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/oxi_byte_table.h"
#include "string/oxi_charset.h"

namespace {

constexpr CodUint8 trimClass(int c)
{
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

constexpr CodUint8 splitClass(int c)
{
    // The double quote, the at sign and the punctuation marks; ')' is deliberately not a member.
    constexpr const char kMarks[] = "\"@!%&'(*+,-./:;<=>?\\^|";
    static_assert(sizeof(kMarks) - 1 == 22);
    if (trimClass(c)) {
        return 1;
    }
    for (char m : kMarks) {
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

inline CodUint8 asciiUpper(CodUint8 c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<CodUint8>(c - ('a' - 'A')) : c;
}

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
    return len == 0 ? nullptr : static_cast<const CodChar*>(memchr(str, c, len));
}

const CodChar* findLastByte(const CodChar* str, CodUint32 len, CodChar c)
{
    return len == 0 ? nullptr : static_cast<const CodChar*>(memrchr(str, c, len));
}

CodResult copyTooLong(CodUint32 len, CodUint32 bufSize)
{
    COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", len, bufSize);
    return -1;
}

// Copies src into dst's buffer with copy (memcpy or memmove) when it fits in bufSize.
CodResult copyText(const CodText* src, CodText* dst, CodUint32 bufSize, void* (*copy)(void*, const void*, size_t))
{
    if (src->len > bufSize) {
        return copyTooLong(src->len, bufSize);
    }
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
    if (!formatNumber(buf, fmt, value, &len) || len > maxLen || text->len > maxLen - len) {
        return conversionOverflow();
    }
    memcpy(text->str + text->len, buf, len);
    text->len += len;
    return 0;
}

template <size_t Room, typename T>
CodResult strConcatNumber(CodChar* dst, CodUint32 dstLen, T value, const CodChar* fmt)
{
    char buf[Room];
    CodUint32 len;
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
    int n = vsnprintf(buf, bufSize, fmt, args);
    if (n < 0) {
        int err = errno;
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "vsnprintf", err);
        return -1;
    }
    if (static_cast<CodUint64>(n) >= bufSize && !allowCut) {
        COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)",
                  static_cast<CodUint32>(n), bufSize - 1);
        return -1;
    }
    if (realSize != nullptr) {
        *realSize = static_cast<CodUint32>(n);
    }
    return 0;
}

}  // namespace

extern "C" {

const CodUint8 gTrimChars[256] = {COD_BYTE_TABLE(trimClass)};
const CodUint8 gSplitChars[256] = {COD_BYTE_TABLE(splitClass)};
const CodUint8 gNumChars[256] = {COD_BYTE_TABLE(numClass)};
const CodUint8 gAlphabetChars[256] = {COD_BYTE_TABLE(alphabetClass)};
const CodUint8 gHexCharDecimals[256] = {COD_BYTE_TABLE(hexValue)};
const CodChar gDecimalHexChars[17] = "0123456789ABCDEF";

}  // extern "C"

/* ---- fetching and splitting ---- */

CodBool codTextFetchNoTrim(CodText* text, CodChar splitChar, CodText* subText, CodBool skipSplit)
{
    subText->str = text->str;
    subText->len = 0;
    if (text->len == 0) {
        return COD_FALSE;
    }
    const CodChar* hit = findByte(text->str, text->len, splitChar);
    if (hit == nullptr) {
        *subText = *text;
        text->str += text->len;
        text->len = 0;
        return COD_TRUE;
    }
    auto at = static_cast<CodUint32>(hit - text->str);
    if (at == 0) {
        // A leading split character is returned alone unless it is skipped.
        subText->len = skipSplit ? 0 : 1;
        text->str++;
        text->len--;
        return COD_TRUE;
    }
    subText->len = at;
    CodUint32 consumed = skipSplit ? at + 1 : at;
    text->str += consumed;
    text->len -= consumed;
    return COD_TRUE;
}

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
    if (!skipSplit && at == text->len - 1) {
        subText->str = text->str + at;
        subText->len = 1;
        text->len = at;
        return COD_TRUE;
    }
    subText->str = text->str + at + 1;
    subText->len = text->len - at - 1;
    text->len = skipSplit ? at : at + 1;
    return COD_TRUE;
}

CodBool codTextFetchLine(CodText* text, CodText* subText)
{
    if (text->len == 0) {
        return COD_FALSE;
    }
    subText->str = text->str;
    const CodChar* lf = findByte(text->str, text->len, '\n');
    if (lf == nullptr) {
        subText->len = text->len;
        text->str += text->len;
        text->len = 0;
        return COD_TRUE;
    }
    auto at = static_cast<CodUint32>(lf - text->str);
    subText->len = at;
    text->str += at + 1;
    text->len -= at + 1;
    return COD_TRUE;
}

CodBool codTextSplitNoTrim(const CodText* text, CodChar splitChar, CodText* subText1, CodText* subText2)
{
    const CodChar* hit = findByte(text->str, text->len, splitChar);
    if (hit == nullptr) {
        return COD_FALSE;
    }
    auto at = static_cast<CodUint32>(hit - text->str);
    subText1->str = text->str;
    subText1->len = at;
    subText2->str = text->str + at + 1;
    subText2->len = text->len - at - 1;
    return COD_TRUE;
}

CodBool codSplitSchemaTable(const CodText* text, CodChar splitChar, CodText* schema, CodText* table, CodBool* isErr)
{
    *isErr = COD_FALSE;
    if (text->len == 0 || text->str[0] != '"') {
        return codTextSplitNoTrim(text, splitChar, schema, table);
    }
    const CodChar* close = text->len > 1 ? findByte(text->str + 1, text->len - 1, '"') : nullptr;
    if (close == nullptr) {
        *isErr = COD_TRUE;
        return COD_FALSE;
    }
    auto end = static_cast<CodUint32>(close - text->str) + 1;  // bytes up to and with the closing quote
    if (end == text->len) {
        return COD_FALSE;
    }
    schema->str = text->str;
    schema->len = end;
    table->str = text->str + end + 1;
    table->len = text->len - end - 1;
    return COD_TRUE;
}

/* ---- comparing ---- */

CodInt32 codStringUnknownCmp(const CodText* text1, const CodText* text2)
{
    CodUint32 common = std::min(text1->len, text2->len);
    int order = common == 0 ? 0 : memcmp(text1->str, text2->str, common);
    if (order != 0) {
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
    return copyText(src, dst, bufSize, memcpy);
}

CodResult codTextMove(const CodText* src, CodText* dst, CodUint32 bufSize)
{
    return copyText(src, dst, bufSize, memmove);
}

CodResult codTextCopyTrimSpace(const CodText* src, CodText* dst, CodUint32 bufSize)
{
    if (src->len > bufSize) {
        return copyTooLong(src->len, bufSize);
    }
    CodUint32 kept = 0;
    for (CodUint32 i = 0; i < src->len; i++) {
        if (src->str[i] != ' ') {
            dst->str[kept++] = src->str[i];
        }
    }
    dst->len = kept;
    return 0;
}

CodResult codStrCopy(const CodChar* src, CodChar* dst, CodUint32 bufSize)
{
    size_t len = strlen(src);
    if (len >= bufSize) {
        return copyTooLong(static_cast<CodUint32>(std::min<size_t>(len, UINT32_MAX)), bufSize);
    }
    memcpy(dst, src, len + 1);
    return 0;
}

void codTextFill(CodText* text, CodUint32 maxLen, CodUint16 value, CodUint16 charset)
{
    if (charset != UTF16) {
        if (maxLen > text->len) {
            memset(text->str + text->len, value & 0xFF, maxLen - text->len);
        }
        return;
    }
    auto* out = reinterpret_cast<CodUint8*>(text->str);
    for (CodUint64 pos = text->len; pos + 2 <= maxLen; pos += 2) {
        out[pos] = static_cast<CodUint8>(value & 0xFF);
        out[pos + 1] = static_cast<CodUint8>(value >> 8);
    }
}

CodBool codUtf16TextTailValid(const CodText* text)
{
    if (text->len < 2 || text->len % 2 != 0) {
        return COD_FALSE;
    }
    auto unit = [text](CodUint32 i) {
        auto* p = reinterpret_cast<const CodUint8*>(text->str) + 2 * i;
        return static_cast<CodUint16>(p[0] | (p[1] << 8));
    };
    auto isHigh = [](CodUint16 u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto isLow = [](CodUint16 u) { return u >= 0xDC00 && u <= 0xDFFF; };
    CodUint32 units = text->len / 2;
    CodUint16 first = unit(0);
    CodUint16 last = unit(units - 1);
    if (isLow(first) || isHigh(last)) {
        return COD_FALSE;
    }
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
    if (text->len < 3 || text->str[0] != '"' || text->str[text->len - 1] != '"') {
        return COD_FALSE;
    }
    return findByte(text->str + 1, text->len - 2, '"') == nullptr ? COD_TRUE : COD_FALSE;
}

CodBool codTextIsValidQuotes(const CodText* text)
{
    if (findByte(text->str, text->len, '"') == nullptr) {
        return COD_TRUE;
    }
    return codTextIsValidDoubleQuotes(text);
}

CodBool codTextTryRemoveQuotes(CodText* text)
{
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
    return textConcatNumber<11>(text, maxLen, value, fmt);
}

CodResult codTextConcatUint64(CodText* text, CodUint32 maxLen, CodUint64 value, const CodChar* fmt)
{
    return textConcatNumber<21>(text, maxLen, value, fmt);
}

CodResult codTextConcatFloat(CodText* text, CodUint32 maxLen, CodFloat value, const CodChar* fmt)
{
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
    return formatInto(buf, bufSize, realSize, false, fmt, args);
}

CodResult codSprintPadded(CodChar* buf, CodUint32 bufSize, const CodChar* str, CodChar padChar, CodInt32 width)
{
    constexpr size_t kRun = 127;
    size_t len = strlen(str);
    CodInt64 absWidth = width < 0 ? -static_cast<CodInt64>(width) : width;
    size_t pad = static_cast<CodUint64>(absWidth) > len ? static_cast<size_t>(absWidth) - len : 0;
    size_t used = 0;

    auto put = [&](const CodChar* piece) -> CodResult {
        if (buf == nullptr) {
            fputs(piece, stdout);
            return 0;
        }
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
        return putPadding() == 0 && put(str) == 0 ? 0 : -1;
    }
    return put(str) == 0 && putPadding() == 0 ? 0 : -1;
}

/* ---- searching and replacing ---- */

CodBool codStrRfind(const CodChar* str, CodChar c, CodUint32 strLength, CodUint32* index)
{
    const CodChar* hit = findLastByte(str, strLength, c);
    if (hit == nullptr) {
        return COD_FALSE;
    }
    *index = static_cast<CodUint32>(hit - str);
    return COD_TRUE;
}

CodResult codTextReplace(CodText* dst, const CodText* src, const CodText* ori, const CodText* rep)
{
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
    // Measure first so that a result that does not fit leaves dst untouched.
    auto walk = [&](auto&& emit) {
        CodUint32 pos = 0;
        while (pos < src->len) {
            if (src->len - pos >= ori->len && asciiCaseEqual(src->str + pos, ori->str, ori->len)) {
                emit(rep->str, rep->len);
                pos += ori->len;
            } else {
                emit(src->str + pos, 1);
                pos++;
            }
        }
    };
    CodUint64 total = 0;
    walk([&](const CodChar*, CodUint32 n) { total += n; });
    if (total > capacity) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    CodUint32 out = 0;
    walk([&](const CodChar* piece, CodUint32 n) {
        if (n > 0) {
            memcpy(dst->str + out, piece, n);
        }
        out += n;
    });
    dst->len = out;
    return 0;
}

CodResult codStrReplace(CodChar* str, const CodChar* oriStr, const CodChar* repStr)
{
    constexpr CodUint32 kRoom = 1024;
    size_t len = strlen(str);
    if (len >= kRoom) {
        return copyTooLong(static_cast<CodUint32>(std::min<size_t>(len, UINT32_MAX)), kRoom);
    }
    CodChar result[kRoom];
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
    memcpy(str, result, dst.len);
    str[dst.len] = '\0';
    return 0;
}

/* ---- other ---- */

CodResult codText2Bool(const CodText* text, CodBool* value)
{
    *value = COD_FALSE;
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
