/*
 * oxi_string_util.cpp
 *    String utilities shared by other layers: sizes with unit letters, strict signed integers,
 *    NLS_SORT names, SOUNDEX, SQL quoting, random identifiers, trimming by a set, shortening for
 *    messages, the PL/SQL wrapping transform, and the building blocks of TRANSLATE and
 *    de-duplication.
 */
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "algorithm/oxi_algorithm.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf16.h"
#include "utils/oxi_byte_table_internal.h"

using namespace oxi::text;

namespace {

// The index is the number of times codSize2Text divided by 1024, so 0 means no letter and 3 means
// 'G'. A 64-bit size reaches index 6 at most, because UINT64_MAX divided six times by 1024 leaves
// 15.
constexpr CodChar kUnits[] = {'\0', 'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'};
static_assert(sizeof(kUnits) == 9);

// Maps an uppercase letter to its sound group. Vowels, H, W, Y, lowercase letters and bytes that
// are not letters fall to 0, which codGetSoundex treats as a separator, so callers must uppercase
// first.
constexpr CodUint8 soundexOf(int c)
{
    switch (c) {
        case 'B': case 'F': case 'P': case 'V':
            return 1;
        case 'C': case 'G': case 'J': case 'K': case 'Q': case 'S': case 'X': case 'Z':
            return 2;
        case 'D': case 'T':
            return 3;
        case 'L':
            return 4;
        case 'M': case 'N':
            return 5;
        case 'R':
            return 6;
        default:
            return 0;
    }
}

// Returns -1 after raising, so that a parser can report the error and leave in one return
// statement.
CodResult invalidNumber(const CodText* text, const char* reason)
{
    COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(text), reason);
    return -1;
}

// Byte length of the character at pos; an unreadable one counts as one byte (error cleared).
CodUint32 charLenAt(const CodText* text, CodUint32 pos, CodUint16 charset)
{
    CodInt32 n = 1;
    if (codNextCharLengthB(text, pos, &n, charset) != 0 || n <= 0) {
        codCleanCurError();
        n = 1;
    }
    // The clamp keeps a character cut off at the end of the text from carrying the caller past
    // text->len. With pos below len the result is at least 1, so loops that step by it come to an
    // end.
    return std::min(static_cast<CodUint32>(n), text->len - pos);
}

// Walks the set one whole character at a time, so a byte inside a multi-byte character can't match
// by accident. The comparison is case sensitive, and the cost is linear in the set for each
// character tested.
bool inSet(const CodText* set, const CodChar* c, CodUint32 n, CodUint16 charset)
{
    for (CodUint32 i = 0; i < set->len;) {
        CodUint32 m = charLenAt(set, i, charset);
        CodText a = {const_cast<CodChar*>(c), n, 0};
        CodText b = {set->str + i, m, 0};
        if (codTextEqual(&a, &b, CASE_SENS, charset)) {
            return true;
        }
        i += m;
    }
    return false;
}

// Turns an unsigned magnitude and a sign into a signed value within the range given by maxPos. The
// output is written only on success.
CodResult signedRange(CodUint64 magnitude, bool negative, CodUint64 maxPos, const char* name, CodInt64* out)
{
    if (!negative && magnitude > maxPos) {
        COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", name);
        return -1;
    }
    // The negative side reaches one further than the positive. For maxPos 127 the magnitude 128 is
    // accepted with a minus sign, giving -128, and refused without one.
    if (negative && magnitude > maxPos + 1) {
        COD_RAISE(ERR_CMM_NUMERIC_TOO_SMALL, "value is less than %s allowed", name);
        return -1;
    }
    *out = negative ? static_cast<CodInt64>(0 - magnitude) : static_cast<CodInt64>(magnitude);
    return 0;
}

// Parses the sign first and then the digits (leading zeros dropped while two bytes remain).
CodResult parseSigned(const CodText* text, CodBool isStrict, CodUint16 charset, CodUint64 maxPos, const char* name,
                      CodInt64* out)
{
    if (text->len == 0) {
        return invalidNumber(text, "null string");
    }
    // The sign and the zeros are stripped from a copy of the descriptor, so the caller's text
    // stays as it was and only the local pointer moves.
    CodText t = *text;
    bool negative = false;
    if (t.str[0] == '-') {
        negative = true;
        t.str++;
        t.len--;
    }
    // Stopping at one remaining byte keeps the digit of a plain zero: "-007" becomes "7", while
    // "000" becomes "0" and not an empty text.
    while (t.len >= 2 && t.str[0] == '0') {
        t.str++;
        t.len--;
    }
    CodUint64 magnitude = 0;
    if (codText2Uint64(&t, &magnitude, isStrict, charset) != 0) {
        guardErrorCode();
        return -1;
    }
    return signedRange(magnitude, negative, maxPos, name, out);
}

// ---- binary trees of the de-duplication and translation ----

template <typename Node, typename Key>
Node** findSlot(Node** root, Key key, Key (*keyOf)(const Node*))
{
    Node** at = root;
    while (*at != nullptr) {
        Key k = keyOf(*at);
        if (k == key) {
            return at;
        }
        at = key < k ? &(*at)->left : &(*at)->right;
    }
    return at;
}

CodUint32 dedupKey(const DedupNode* n)
{
    return n->value;
}

CodUint64 translateKey(const TranslateNode* n)
{
    return n->patternTextEncodeIndex;
}

// Writes the output for one source character and advances *len. There are three cases: no mapping
// copies the source character, a mapping with text copies that text, and a mapping with a null
// text writes nothing, which deletes the character. The room in buf is not checked here, so the
// caller must size it for the longest replacement.
void applyTranslate(const TranslateNode* node, const CodChar* src, CodInt32 srcMblen, CodChar* buf, CodUint32* len)
{
    // An mblen of 0 marks an unused slot and is treated like a missing node. A deletion carries -1
    // and therefore gets past this test.
    if (node == nullptr || node->mblen == 0) {
        memcpy(buf + *len, src, static_cast<size_t>(srcMblen));
        *len += static_cast<CodUint32>(srcMblen);
    } else if (node->translateTextStart != nullptr) {
        memcpy(buf + *len, node->translateTextStart, static_cast<size_t>(node->mblen));
        *len += static_cast<CodUint32>(node->mblen);
    }
}

}  // namespace

extern "C" {
// Indexed by an unsigned byte. A plain char must be cast to CodUint8 first, since it may be
// negative.
const CodUint8 gSoundexValue[256] = {COD_BYTE_TABLE(soundexOf)};
}

// ---- sizes ----

CodResult codText2Size(const CodText* text, CodUint64* value, CodUint16 charset)
{
    CodText t = *text;
    codTextTrim(&t, charset);
    if (t.len == 0) {
        // The error quotes the caller's text and not the trimmed copy, so the message shows what
        // was really passed in.
        return invalidNumber(text, "can't convert null string to number");
    }
    CodUint64 unit = 1;
    CodUint8 last = static_cast<CodUint8>(t.str[t.len - 1]);
    if (!oxiIsNumChar(last)) {
        static constexpr struct {
            CodChar letter;
            CodUint32 shift;
        } kLetters[] = {{'B', 0}, {'K', 10}, {'M', 20}, {'G', 30}, {'T', 40}, {'P', 50}, {'E', 60}};
        CodChar up = static_cast<CodChar>(asciiToUpper(last));
        const auto* hit = std::find_if(std::begin(kLetters), std::end(kLetters),
                                       [up](const auto& l) { return l.letter == up; });
        if (hit == std::end(kLetters)) {
            return invalidNumber(text, "invalid size value");
        }
        unit = 1ULL << hit->shift;
        // Drops the unit letter, so that only the number part goes to the integer parser.
        t.len--;
    }
    CodUint64 number = 0;
    if (codText2Uint64(&t, &number, COD_FALSE, charset) != 0) {
        guardErrorCode();
        return -1;
    }
    // Dividing first finds the overflow without causing it. For "16E" the unit is 2^60 and
    // UINT64_MAX / unit is 15, so 16 is refused while "15E" passes.
    if (number > UINT64_MAX / unit) {
        COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
        return -1;
    }
    *value = number * unit;
    return 0;
}

// Also takes a trailing B after the unit: " 10kb " is trimmed and uppercased to "10KB", cut to
// "10K" and parsed as 10240. Errors raised in codText2Size therefore quote this normalized form
// and not the original text.
CodResult codText2SizeNonStrict(const CodText* text, CodUint64* value, CodUint16 charset)
{
    // Uppercasing changes bytes in place, so it works on a private copy and the caller's const
    // text is left alone. An empty text is handled apart, so that its str pointer isn't used.
    std::string copy = text->len == 0 ? std::string() : std::string(text->str, text->len);
    CodText t = {copy.data(), static_cast<CodUint32>(copy.size()), 0};
    codTextTrim(&t, charset);
    codTextUpper(&t, charset);
    while (t.len > 0 && t.str[t.len - 1] == 'B') {
        t.len--;
    }
    return codText2Size(&t, value, charset);
}

CodResult codStr2Size(const CodChar* str, CodUint64* value, CodUint16 charset)
{
    CodText t;
    codStr2Text(str, &t);
    return codText2Size(&t, value, charset);
}

CodResult codStr2Uint64(const CodChar* str, CodUint64* value)
{
    CodText t;
    codStr2Text(str, &t);
    return codText2Uint64(&t, value, COD_FALSE, ASCII);
}

// Appends the size to text in the largest unit that leaves a nonzero whole number. The remainder
// is dropped at each division, so 1536 is written as "1K" and the result can't be parsed back to
// the exact size.
CodResult codSize2Text(CodUint64 size, CodText* text, CodUint32 bufSize)
{
    CodUint32 divisions = 0;
    while (size >= 1024) {
        size /= 1024;
        divisions++;
    }
    if (codTextConcatUint64(text, bufSize, size, "%llu") != 0) {
        guardErrorCode();
        return -1;
    }
    // Below 1024 there is no letter, and the '\0' at index 0 must not be appended as a character.
    if (divisions > 0 && codTextConcatChar(text, bufSize, kUnits[divisions]) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// ---- strict signed integers ----

CodResult codText2Int64Strict(const CodText* text, CodInt64* value, CodBool isStrict, CodUint16 charset)
{
    return parseSigned(text, isStrict, charset, INT64_MAX, "64-bit signed integer", value);
}

// Parses into 64 bits and narrows afterwards. The cast can't lose bits, because parseSigned has
// already refused values outside the 32-bit range, and *value stays untouched on failure.
CodResult codText2Int32Strict(const CodText* text, CodInt32* value, CodBool isStrict, CodUint16 charset)
{
    CodInt64 v;
    if (parseSigned(text, isStrict, charset, INT32_MAX, "32-bit signed integer", &v) != 0) {
        return -1;
    }
    *value = static_cast<CodInt32>(v);
    return 0;
}

CodResult codText2Int16Strict(const CodText* text, CodInt16* value, CodBool isStrict, CodUint16 charset)
{
    CodInt64 v;
    if (parseSigned(text, isStrict, charset, INT16_MAX, "16-bit signed integer", &v) != 0) {
        return -1;
    }
    *value = static_cast<CodInt16>(v);
    return 0;
}

CodResult codText2Int8Strict(const CodText* text, CodInt8* value, CodBool isStrict, CodUint16 charset)
{
    CodInt64 v;
    if (parseSigned(text, isStrict, charset, INT8_MAX, "8-bit signed integer", &v) != 0) {
        return -1;
    }
    *value = static_cast<CodInt8>(v);
    return 0;
}

// ---- NLS_SORT names ----

CodNlssortId codGetNlssortId(CodText* name, CodUint16 charset)
{
    (void)charset;
    while (name->len > 0 && name->str[name->len - 1] == ' ') {
        name->len--;
    }
    static constexpr struct {
        const char* text;
        CodNlssortId id;
    } kNames[] = {{"BINARY", GENERAL_CS},
                  {"BINARY_CI", GENERAL_CI},
                  {"CHINESE_PINYIN", CHINESE_PINYIN_CS},
                  {"SCHINESE_PINYIN_M", CHINESE_PINYIN_CS},
                  {"CHINESE_PINYIN_CI", CHINESE_PINYIN_CI},
                  {"SCHINESE_PINYIN_M_CI", CHINESE_PINYIN_CI}};
    for (const auto& n : kNames) {
        // The lengths are compared first because name need not end in a NUL, and because "BINARY"
        // would otherwise match the start of "BINARY_CI".
        if (strlen(n.text) == name->len && strncasecmp(n.text, name->str, name->len) == 0) {
            return n.id;
        }
    }
    return __NLSSORT_COUNT__;
}

// ---- SOUNDEX ----

void codGetNormalPreSoundex(const CodText* text, CodText* preSoundex, CodUint16 charset)
{
    preSoundex->len = 0;
    bool started = false;
    for (CodUint32 i = 0; i < text->len;) {
        CodInt32 n = 0;
        if (codNextCharLengthB(text, i, &n, charset) != 0 || n <= 0) {
            codCleanCurError();
            i++;  // an invalid sequence writes nothing
            continue;
        }
        CodUint8 b = bytes(text)[i];
        if (n == 1 && oxiIsAlphabetChar(b)) {
            preSoundex->str[preSoundex->len++] = static_cast<CodChar>(asciiToUpper(b));
            started = true;
        } else if (started) {
            // The placeholder keeps letters on both sides of a gap apart, so that codGetSoundex
            // doesn't merge two equal digits across it.
            preSoundex->str[preSoundex->len++] = '0';
        }
        i += static_cast<CodUint32>(n);
    }
}

// The UTF-16 counterpart of codGetNormalPreSoundex, with the same output form in single bytes.
void codGetNationalPreSoundex(const CodText* text, CodText* preSoundex)
{
    preSoundex->len = 0;
    bool started = false;
    const CodChar* end = text->str + text->len;
    for (CodUint32 i = 0; i < text->len;) {
        CodWChar wc;
        CodInt32 n = utf16ToUni(text->str + i, end, &wc);
        if (n <= 0) {
            i++;
            continue;
        }
        CodUint8 lo = bytes(text)[i];
        CodUint8 hi = bytes(text)[i + 1];
        // The low byte comes first in memory, so an ASCII letter is a two-byte character whose
        // second byte is 0. The test on hi keeps characters such as U+0141, whose low byte is
        // 0x41, from passing as 'A'.
        if (n == 2 && hi == 0 && oxiIsAlphabetChar(lo)) {
            preSoundex->str[preSoundex->len++] = static_cast<CodChar>(asciiToUpper(lo));
            started = true;
        } else if (started) {
            preSoundex->str[preSoundex->len++] = '0';
        }
        i += static_cast<CodUint32>(n);
    }
}

// Builds the first letter plus three digits. "Robert" gives R, then b=1, r=6 and t=3, so "R163".
// The result needs room for four bytes and gets no terminator, and it is empty if the text holds
// no letter. preSoundex is scratch space supplied by the caller.
void codGetSoundex(const CodText* text, CodText* preSoundex, CodText* result, CodUint16 charset)
{
    if (charset == UTF16) {
        codGetNationalPreSoundex(text, preSoundex);
    } else {
        codGetNormalPreSoundex(text, preSoundex, charset);
    }
    result->len = 0;
    if (preSoundex->len == 0) {
        return;
    }
    CodUint8 first = static_cast<CodUint8>(preSoundex->str[0]);
    result->str[result->len++] = static_cast<CodChar>(first);
    // Starting from the first letter's own digit suppresses a following letter of the same group:
    // in "Pf" both have digit 1, so the f adds nothing.
    CodUint8 lastDigit = gSoundexValue[first];
    for (CodUint32 i = 1; i < preSoundex->len && result->len < 4; i++) {
        CodUint8 c = static_cast<CodUint8>(preSoundex->str[i]);
        CodUint8 digit = c == '0' ? 0 : gSoundexValue[c];
        if (digit != 0 && digit != lastDigit) {
            result->str[result->len++] = static_cast<CodChar>('0' + digit);
        }
        // Set for zeros too, so a vowel or a placeholder between two letters of one group lets the
        // second count again: "Tat" gives "T300", while "Tt" gives "T000".
        lastDigit = digit;
    }
    while (result->len < 4) {
        result->str[result->len++] = '0';
    }
}

// ---- quoting ----

CodChar* codEscapeSqlString(const CodChar* str, CodChar* buf)
{
    CodText t;
    codStr2Text(str, &t);
    return codEscapeSqlString2(&t, buf);
}

// Doubles each single quote, so O'Neil becomes O''Neil. The surrounding quotes are not added. In
// the worst case buf needs 2 * len + 1 bytes, and it must not overlap the source, because output
// runs ahead of input.
CodChar* codEscapeSqlString2(const CodText* text, CodChar* buf)
{
    CodUint32 o = 0;
    for (CodUint32 i = 0; i < text->len; i++) {
        buf[o++] = text->str[i];
        if (text->str[i] == '\'') {
            buf[o++] = '\'';
        }
    }
    buf[o] = '\0';
    return buf;
}

// Does the same within the text's own buffer, which must have room for len plus the number of
// quotes plus the terminator. For "a'b" the length grows from 3 to 4 and byte 4 receives the NUL.
CodChar* codEscapeSqlString3(CodText* text)
{
    CodUint32 quotes = static_cast<CodUint32>(std::count(text->str, text->str + text->len, '\''));
    // From the end, so that every byte moves before it is overwritten.
    CodUint32 o = text->len + quotes;
    text->str[o] = '\0';
    for (CodUint32 i = text->len; i > 0; i--) {
        CodChar c = text->str[i - 1];
        text->str[--o] = c;
        if (c == '\'') {
            text->str[--o] = '\'';
        }
    }
    text->len += quotes;
    return text->str;
}

namespace {

// Appends one name part in double quotes, doubling any double quote inside it.
CodResult concatQuoted(CodText* sql, CodText part, CodUint32 maxLen)
{
    codTextTrim(&part, ASCII);
    // Counted in 64 bits, so that a long part full of quotes can't wrap around and appear to fit.
    CodUint64 need = 2 + part.len + static_cast<CodUint64>(std::count(part.str, part.str + part.len, '"'));
    // The first test protects the subtraction from wrapping below zero. Since the whole space is
    // checked before the first write, a failure leaves sql unchanged.
    if (sql->len > maxLen || need > maxLen - sql->len) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    sql->str[sql->len++] = '"';
    for (CodUint32 i = 0; i < part.len; i++) {
        sql->str[sql->len++] = part.str[i];
        if (part.str[i] == '"') {
            sql->str[sql->len++] = '"';
        }
    }
    sql->str[sql->len++] = '"';
    return 0;
}

}  // namespace

// Appends a name with each part quoted: a.b becomes "a"."b". With several dots only the last one
// splits, so in a.b.c the schema part is a.b.
CodResult codConcatTableName(CodText* sql, const CodText* tableName, CodUint32 maxLen)
{
    // The last dot outside double quotes separates the schema.
    CodInt64 dot = -1;
    bool quoted = false;
    for (CodUint32 i = 0; i < tableName->len; i++) {
        if (tableName->str[i] == '"') {
            quoted = !quoted;
        } else if (tableName->str[i] == '.' && !quoted) {
            dot = i;
        }
    }
    CodUint32 saved = sql->len;
    if (dot < 0) {
        return concatQuoted(sql, *tableName, maxLen);
    }
    CodText schema = {tableName->str, static_cast<CodUint32>(dot), 0};
    CodText table = {tableName->str + dot + 1, tableName->len - static_cast<CodUint32>(dot) - 1, 0};
    if (concatQuoted(sql, schema, maxLen) != 0 || codTextConcatChar(sql, maxLen, '.') != 0 ||
        concatQuoted(sql, table, maxLen) != 0) {
        // The schema may already have been appended when a later step fails. Restoring the length
        // removes it, so callers see either the full name or none of it.
        sql->len = saved;
        return -1;
    }
    return 0;
}

// Fills exactly 32 hexadecimal digits, each from the low four bits of its own random number. No
// terminator is written, so the caller must add one if it needs a C string.
void genGuid(CodChar* buf)
{
    for (int i = 0; i < 32; i++) {
        buf[i] = oxiDecimal2HexChar(static_cast<CodUint8>(codRandomGetUint32() & 0xF));
    }
}

// ---- trimming by a set ----

void codTextLtrimBySet(CodText* text, const CodText* trimSet, CodUint16 charset)
{
    if (trimSet->len == 0) {
        return;
    }
    CodUint32 i = 0;
    while (i < text->len) {
        CodUint32 n = charLenAt(text, i, charset);
        if (!inSet(trimSet, text->str + i, n, charset)) {
            break;
        }
        i += n;
    }
    text->str += i;
    text->len -= i;
}

// Scans forward although it trims the end, because character boundaries are found from the start
// of the text. keep is the end of the last character outside the set: for "abxb" with set "b" it
// goes from 1 to 3, leaving "abx". If all characters are in the set, the length becomes 0.
void codTextRtrimBySet(CodText* text, const CodText* trimSet, CodUint16 charset)
{
    if (trimSet->len == 0) {
        return;
    }
    CodUint32 keep = 0;
    for (CodUint32 i = 0; i < text->len;) {
        CodUint32 n = charLenAt(text, i, charset);
        if (!inSet(trimSet, text->str + i, n, charset)) {
            keep = i + n;
        }
        i += n;
    }
    text->len = keep;
}

void codTextTrimBySet(CodText* text, const CodText* trimSet, CodUint16 charset)
{
    codTextLtrimBySet(text, trimSet, charset);
    codTextRtrimBySet(text, trimSet, charset);
}

// Shortens to at most buflen bytes, with the dots included and the terminator not, so buf needs
// buflen + 1 bytes. If src already fits, buf is not written at all and the caller must use src
// itself.
CodResult codStrnTailEllipsis(const CodText* src, CodChar* buf, CodUint32 buflen, CodUint16 charset)
{
    if (src->len <= buflen) {
        return 0;
    }
    CodUint32 limit = buflen >= 3 ? buflen - 3 : 0;
    CodUint32 o = 0;
    while (o < src->len) {
        CodUint32 n = charLenAt(src, o, charset);
        // Cuts between whole characters. With buflen 10 the limit is 7, so three-byte characters
        // stop at 6 bytes and the result has 9 bytes with the dots.
        if (o + n > limit) {
            break;
        }
        o += n;
    }
    memcpy(buf, src->str, o);
    // A buflen below 3 makes the limit 0 and leaves room for that many dots only, for example ".."
    // for 2.
    CodUint32 dots = std::min<CodUint32>(3, buflen - o);
    memcpy(buf + o, "...", dots);
    buf[o + dots] = '\0';
    return 0;
}

// Swaps the two halves of each byte in place, so 0x41 becomes 0x14. The length doesn't change.
void codWrapPlSqlCharReplace(CodText* text)
{
    for (CodUint32 i = 0; i < text->len; i++) {
        CodUint8 b = static_cast<CodUint8>(text->str[i]);
        text->str[i] = static_cast<CodChar>(static_cast<CodUint8>((b << 4) | (b >> 4)));
    }
}

// Swapping the halves twice restores the byte, so the transform is its own inverse.
void codUnWrapPlSqlCharReplace(CodText* text)
{
    codWrapPlSqlCharReplace(text);
}

// ---- building blocks of de-duplication and TRANSLATE ----

CodBool codHashDeduplicate(CodInt32* hashTable, CodUint32 code)
{
    CodUint32 slot = code & 0xFF;
    for (int probe = 0; probe < 256; probe++, slot = (slot + 1) & 0xFF) {
        if (hashTable[slot] == static_cast<CodInt32>(code)) {
            return COD_FALSE;
        }
        if (hashTable[slot] == 0) {
            hashTable[slot] = static_cast<CodInt32>(code);
            return COD_TRUE;
        }
    }
    return COD_TRUE;  // a full table: the caller stays below 255 codes
}

// char1 picks the tree and char2 is searched within it, so the pair is the key. Roots must be null
// and *count 0 before the first call.
CodBool codTreeDeduplicate(DedupTree* trees, DedupNode* nodeArray, CodUint8 char1, CodUint32 char2, CodUint32* count)
{
    DedupNode** at = findSlot<DedupNode, CodUint32>(&trees[char1].root, char2, dedupKey);
    if (*at != nullptr) {
        return COD_FALSE;
    }
    // nodeArray serves as the node storage and *count as its next free index. The trees point into
    // the array, so it must not move or be freed while they are used, and it needs one entry for
    // each distinct pair, as the room isn't checked.
    DedupNode* node = &nodeArray[(*count)++];
    node->value = char2;
    node->left = nullptr;
    node->right = nullptr;
    *at = node;
    return COD_TRUE;
}

// Keeps the pointer to the replacement and not a copy, so that text must live as long as the
// mapping is used. The left and right links are not set here.
void codMapTranslatePrepare(TranslateNode* node, CodUint64 code, const CodChar* translateTextStart,
                            CodInt32 translateTextMblen)
{
    node->patternTextEncodeIndex = code;
    node->translateTextStart = translateTextStart;
    // A deletion still marks the slot used.
    node->mblen = translateTextStart != nullptr ? translateTextMblen : -1;
}

// For callers that have already found the node by themselves. It may be null, in which case the
// source character is copied.
void codMapTranslate(const TranslateNode* node, const CodChar* srcTextStart, CodInt32 srcTextMblen, CodChar* buf,
                     CodUint32* len)
{
    applyTranslate(node, srcTextStart, srcTextMblen, buf, len);
}

void codHashTranslatePrepare(TranslateNode* table, CodUint64 code, const CodChar* start, CodInt32 mblen)
{
    CodUint32 slot = code & 0xFF;
    for (int probe = 0; probe < 256; probe++, slot = (slot + 1) & 0xFF) {
        // The free slot is tested before the code, because a zeroed slot also holds code 0 and
        // would otherwise look like an existing mapping for that code.
        if (table[slot].mblen == 0) {
            codMapTranslatePrepare(&table[slot], code, start, mblen);
            return;
        }
        if (table[slot].patternTextEncodeIndex == code) {
            return;  // the first mapping stays
        }
    }
}

void codHashTranslate(const TranslateNode* table, const CodChar* srcTextStart, CodUint64 code, CodInt32 srcTextMblen,
                      CodChar* buf, CodUint32* len)
{
    CodUint32 slot = code & 0xFF;
    for (int probe = 0; probe < 256; probe++, slot = (slot + 1) & 0xFF) {
        // A free slot ends the search: inserts take the first free slot on the same path and
        // nothing is removed, so the code can't be stored further on.
        if (table[slot].mblen == 0) {
            break;
        }
        if (table[slot].patternTextEncodeIndex == code) {
            applyTranslate(&table[slot], srcTextStart, srcTextMblen, buf, len);
            return;
        }
    }
    applyTranslate(nullptr, srcTextStart, srcTextMblen, buf, len);
}

// The low byte of the code picks one of 256 trees, and the whole code is the key within it. A
// repeated code returns before a node is taken, so the first mapping stays, as in the hash
// variant.
void codTreeTranslatePrepare(TranslateTree* trees, TranslateNode* nodeArray, CodUint64 code, const CodChar* start,
                             CodInt32 mblen, CodUint32* count)
{
    TranslateNode** at = findSlot<TranslateNode, CodUint64>(&trees[code & 0xFF].root, code, translateKey);
    if (*at != nullptr) {
        return;
    }
    TranslateNode* node = &nodeArray[(*count)++];
    codMapTranslatePrepare(node, code, start, mblen);
    // codMapTranslatePrepare leaves the links alone, so they are cleared here before the node is
    // hung into the tree. Otherwise findSlot could follow leftover pointers.
    node->left = nullptr;
    node->right = nullptr;
    *at = node;
}

void codTreeTranslate(const TranslateTree* trees, const CodChar* srcTextStart, CodUint64 code, CodInt32 srcTextMblen,
                      CodChar* buf, CodUint32* len)
{
    // A local copy of the root gives findSlot an address it can take although trees is const.
    // Nothing is inserted: for an unknown code the link found holds null, and applyTranslate then
    // copies the source character.
    TranslateNode* root = trees[code & 0xFF].root;
    TranslateNode** at = findSlot<TranslateNode, CodUint64>(&root, code, translateKey);
    applyTranslate(*at, srcTextStart, srcTextMblen, buf, len);
}
