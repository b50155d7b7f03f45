/*
 * exp_params.cpp
 *    The 26 export options: their setters, defaults and single-value checks.
 */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "error/oxi_error_base.h"
#include "lexer/oxi_lexer.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "rowdump_internal.h"

namespace {

// Stores, checks and looks up the export options. Each row of gExpParamItems ties an option name
// to a setter, an optional setter for its default and an optional check. The setters copy text
// into the export's block memory and mark the kind of value, but leave the set-by-line and
// set-by-file flags alone; the checks and expParamText rely on those flags to tell a given value
// from a default. A setter or check that fails has already printed its error and returns -1.
CodResult storeText(CodChar** dst, CodUint32* cap, ExpMemContext* mem, const CodChar* value, size_t len)
{
    // The old buffer is written over when it has room for the text and its terminator: a capacity
    // of 4 takes abc, while abcd needs 5 and gets a new buffer. The replaced one stays allocated
    // until the whole memory context is destroyed.
    if (*dst == nullptr || *cap < len + 1) {
        CodPointer p = nullptr;
        if (rowDumpAllocMem(mem, len + 1, &p) != 0) {
            return -1;
        }
        *dst = static_cast<CodChar*>(p);
        *cap = static_cast<CodUint32>(len + 1);
    }
    memcpy(*dst, value, len);
    (*dst)[len] = '\0';
    return 0;
}

// 'abc' given on the command line means abc.
void unquote(const CodChar* value, const CodChar** start, size_t* len)
{
    size_t n = strlen(value);
    // A lone quote has length 1 and stays as it is. Two quotes give an empty text, which checks
    // such as expCheckEmpty then refuse. Quotes inside the value are not touched.
    if (n > 1 && value[0] == '\'' && value[n - 1] == '\'') {
        *start = value + 1;
        *len = n - 2;
    } else {
        *start = value;
        *len = n;
    }
}

// A repeated option replaces the earlier value. The kind bit is set only once the text is stored,
// so a failed allocation does not mark the parameter.
CodResult expSetString(RowDumpParam* param, ExpMemContext* mem, const CodText*, const CodChar* value)
{
    const CodChar* start;
    size_t len;
    unquote(value, &start, &len);
    if (storeText(&param->value.str, &param->value.strCap, mem, start, len) != 0) {
        return -1;
    }
    param->type |= EXP_PARAM_STRING;
    return 0;
}

// The default has a field of its own, so it never overwrites a given value. With the capacity
// starting at 0 and not kept, a second call takes new memory if the first default was longer than
// nothing fits, or simply reuses none of it.
CodResult expSetDefaultString(RowDumpParam* param, ExpMemContext* mem, const CodText*, const CodChar* value)
{
    const CodChar* start;
    size_t len;
    unquote(value, &start, &len);
    CodUint32 cap = 0;
    if (storeText(&param->value.defaultStr, &cap, mem, start, len) != 0) {
        return -1;
    }
    param->type |= EXP_PARAM_STRING;
    return 0;
}

CodResult expSetUint32(RowDumpParam* param, ExpMemContext*, const CodText*, const CodChar* value)
{
    // The text only borrows value for the conversion; nothing is copied. On failure num and type
    // keep what they had.
    CodText text = {const_cast<CodChar*>(value), static_cast<CodUint32>(strlen(value)), 0};
    CodUint32 n = 0;
    if (codText2Uint32(&text, &n, COD_TRUE, UTF8) != 0) {
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    param->num = n;
    param->type |= EXP_PARAM_UNIT32;
    return 0;
}

int hexDigit(CodChar c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The cast matters because tolower is undefined for a negative char. F becomes f, and 'f' -
    // 'a' + 10 gives 15.
    c = static_cast<CodChar>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

CodBool isHexByte(const CodChar* value, size_t n)
{
    // The length is tested first, so value[2] exists when it is read and value[3] is read only for
    // four characters. 0x7 and 0x2C pass; 0x and 0x123 do not.
    return n >= 3 && n <= 4 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X') && hexDigit(value[2]) >= 0 &&
           (n == 3 || hexDigit(value[3]) >= 0);
}

// The value of a hexadecimal number word, 0x1F or X'1F'; -1 without digits or with more than two.
int hexWordValue(const CodText* word)
{
    const CodChar* s = word->str;
    CodUint32 from = 2;
    CodUint32 to = word->len;
    // Both spellings have a two-character prefix, but X'1F' also ends in a quote that must not be
    // read as a digit. There len is 5, so the digits are at 2 and 3 and give 1 * 16 + 15 = 31.
    if (word->len >= 2 && s[1] == '\'') {
        to = word->len - 1;
    }
    if (to <= from || to - from > 2) {
        return -1;
    }
    int v = 0;
    for (CodUint32 i = from; i < to; i++) {
        int d = hexDigit(s[i]);
        if (d < 0) {
            return -1;
        }
        v = v * 16 + d;
    }
    return v;
}

// The one character of a quoted text word, two quotes inside standing for one: -1 when the text
// is empty, -2 when it holds more than one character.
int quotedChar(const CodText* word)
{
    // The loop leaves out the first and last character, the enclosing quotes. For four quotes in a
    // row it sees the one at 1, skips its pair at 2 and stops, giving one quote. Bytes are
    // counted, so a character of several bytes ends as -2.
    CodUint32 count = 0;
    int c = -1;
    for (CodUint32 i = 1; i + 1 < word->len; i++) {
        c = static_cast<unsigned char>(word->str[i]);
        if (word->str[i] == '\'') {
            i++;
        }
        count++;
    }
    return count == 0 ? -1 : count > 1 ? -2 : c;
}

// One character, read like a SQL literal: a bare character is quoted first (a quote, given as '
// or '', as a doubled quote), three characters are read as they stand, and so is a hexadecimal
// byte 0xN or 0xNN.
CodResult expSetStringWithLexer(RowDumpParam* param, ExpMemContext* mem, const CodText*, const CodChar* value)
{
    size_t n = strlen(value);
    // Sized for the longest literal, four characters such as 0x2C or four quotes, plus the
    // terminator.
    CodChar literal[5];
    // A comma becomes ',' with its quotes here. An empty value, or two characters other than two
    // quotes, matches neither this branch nor the next and is refused.
    if (n == 1 || (n == 2 && value[0] == '\'' && value[1] == '\'')) {
        if (value[0] == '\'') {
            memcpy(literal, "''''", 5);
        } else {
            literal[0] = '\'';
            literal[1] = value[0];
            literal[2] = '\'';
            literal[3] = '\0';
        }
    } else if (n == 3 || isHexByte(value, n)) {
        // One byte more than n is copied to bring the terminator along, since strlen is taken of
        // the literal below.
        memcpy(literal, value, n + 1);
    } else {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value %s", value);
        return -1;
    }
    CodText text = {literal, static_cast<CodUint32>(strlen(literal)), 0};
    Lexer lexer;
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    lexInit(&lexer, &text, nullptr, static_cast<CodUint16>(codGetLocalCharset()), nullptr, COD_FALSE);
    if (lexFetch(&lexer, &word) != 0) {
        codCleanCurError();
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid csv parameter input format");
        return -1;
    }
    const CodText* w = &word.itext[0].value;
    int c = -1;
    if (word.type == LWORD_STRING) {
        c = quotedChar(w);
        if (c == -1) {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid csv parameter value blank");
            return -1;
        }
        if (c == -2) {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid csv parameter value %s", value);
            return -1;
        }
    } else if (word.type == LWORD_NUMBER && word.subType == LNUM_HEX) {
        c = hexWordValue(w);
        // 0 would end the stored text at once, and values above 126 are refused, so 0x7F fails.
        // 0x2C gives 44, the comma.
        if (c < 1 || c > 126) {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid hex parameter value %s", value);
            return -1;
        }
    } else if (word.type == LWORD_NUMBER) {
        // A bare digit such as 5 does not come here, as it was quoted above and reads as a string.
        // A three-character value such as 123 is read as it stands and is refused as a number.
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid csv parameter value %s", value);
        return -1;
    } else {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid csv parameter value, string expected");
        return -1;
    }
    // The literal is the whole value: 'a'b or 0x2C, is no one-character text.
    LangWord rest;
    lexInitWordItems(nullptr, nullptr, &rest);
    if (lexFetch(&lexer, &rest) != 0 || rest.type != LWORD_EOF) {
        codCleanCurError();
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid csv parameter input format");
        return -1;
    }
    // Exactly one byte is stored, never zero, so expCheckFieldsEnclosure and expCheckFieldsTerm
    // need to look at the first character only.
    CodChar ch = static_cast<CodChar>(c);
    if (storeText(&param->value.str, &param->value.strCap, mem, &ch, 1) != 0) {
        return -1;
    }
    param->type |= EXP_PARAM_STRING;
    return 0;
}

// Defaults do not count as given. Checks built on this can therefore let an option pass when it
// was left out, or insist on it.
CodBool givenText(const RowDumpParam* param)
{
    return (param->type & (EXP_PARAM_SET_BY_LINE | EXP_PARAM_SET_BY_FILE)) != 0 && param->value.str != nullptr;
}

// For options that must be given: a missing value fails just like an empty one.
CodResult expCheckHasSet(const CodText* name, RowDumpParam* param)
{
    if (!givenText(param) || param->value.str[0] == '\0') {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "%.*s expected", static_cast<int>(name->len), name->str);
        return -1;
    }
    return 0;
}

// For optional texts: leaving the option out passes, giving it an empty value does not.
CodResult expCheckEmpty(const CodText* name, RowDumpParam* param)
{
    if (givenText(param) && param->value.str[0] == '\0') {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "%.*s expected", static_cast<int>(name->len), name->str);
        return -1;
    }
    return 0;
}

CodResult expCheckFieldsEnclosure(const CodText*, RowDumpParam* param)
{
    if (givenText(param) && (param->value.str[0] == '\n' || param->value.str[0] == ' ')) {
        // A line feed is shown as \n so that the error stays on one line.
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid enclose parameter value %s",
                     param->value.str[0] == '\n' ? "\\n" : "space");
        return -1;
    }
    return 0;
}

CodResult expCheckFieldsTerm(const CodText*, RowDumpParam* param)
{
    // isspace needs the unsigned cast for bytes above 127. It refuses more than the enclosure
    // check does: a tab may enclose fields but not end them.
    if (givenText(param) && isspace(static_cast<unsigned char>(param->value.str[0]))) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid terminator parameter value %s",
                     param->value.str[0] == '\n' ? "\\n" : param->value.str);
        return -1;
    }
    return 0;
}

CodResult expCheckSingleAscii(const CodText*, RowDumpParam* param)
{
    if (!givenText(param)) {
        return 0;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(param->value.str);
    // The order keeps the reads inside the text: s[1] is looked at only when s[0] is not the
    // terminator. The value comes from expSetString, which has no length limit and turns no
    // escapes into characters, so a backslash followed by n counts as two characters and fails.
    if (s[0] == 0 || s[0] > 127 || s[1] != 0) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%s'", param->value.str);
        return -1;
    }
    return 0;
}

CodResult checkKeyword(const CodText* name, RowDumpParam* param, const CodChar* a, const CodChar* b)
{
    if (givenText(param) && param->value.str[0] == '\0') {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "%.*s expected", static_cast<int>(name->len), name->str);
        return -1;
    }
    // Without a given value the default is checked instead, so it has to be stored before this
    // runs; with neither, v is null and the check fails.
    const CodChar* v = givenText(param) ? param->value.str : param->value.defaultStr;
    if (v == nullptr || (strcasecmp(v, a) != 0 && strcasecmp(v, b) != 0)) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%s'", v == nullptr ? "" : v);
        return -1;
    }
    return 0;
}

// Case is ignored and the stored text keeps the caller's spelling, so lls passes and lobExportLls
// has to ignore case as well.
CodResult expCheckLob(const CodText* name, RowDumpParam* param)
{
    return checkKeyword(name, param, "LLS", "CSV");
}

CodResult expCheckInLineLobFmt(const CodText* name, RowDumpParam* param)
{
    return checkKeyword(name, param, "BINARY", "STRING");
}

CodResult expCheckBitFmt(const CodText* name, RowDumpParam* param)
{
    return checkKeyword(name, param, "BINARY", "DECIMAL");
}

CodResult expChecEmptyStringAsNull(const CodText* name, RowDumpParam* param)
{
    return checkKeyword(name, param, "TRUE", "FALSE");
}

CodResult expCheckLogLevel(const CodText* name, RowDumpParam* param)
{
    if (!givenText(param)) {
        return 0;
    }
    if (param->value.str[0] == '\0') {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "%.*s expected", static_cast<int>(name->len), name->str);
        return -1;
    }
    // Only these two words are turned away here. Other words pass this check and are judged by
    // oxiSetRunLogLevel when initRunlog starts the log.
    if (strcasecmp(param->value.str, "FATAL") == 0 || strcasecmp(param->value.str, "ALL") == 0) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%s'", param->value.str);
        return -1;
    }
    return 0;
}

// The format has no default in the table, so it must be given, and csv in upper or lower case is
// the one value accepted.
CodResult expCheckFormat(const CodText* name, RowDumpParam* param)
{
    if (!givenText(param) || param->value.str[0] == '\0') {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "%.*s expected", static_cast<int>(name->len), name->str);
        return -1;
    }
    if (strcasecmp(param->value.str, "csv") != 0) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%s'", param->value.str);
        return -1;
    }
    return 0;
}

CodResult expCheckUseThreads(const CodText*, RowDumpParam* param)
{
    // num means something only once expSetUint32 has set this bit. 65535 still passes, 65536 does
    // not.
    if ((param->type & EXP_PARAM_UNIT32) != 0 && param->num > 65535) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%u'", param->num);
        return -1;
    }
    return 0;
}

CodResult expCheckQueryFormat(const CodText* name, RowDumpParam* param)
{
    if (!givenText(param)) {
        return 0;
    }
    if (param->value.str[0] == '\0') {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "%.*s expected", static_cast<int>(name->len), name->str);
        return -1;
    }
    // The length is in bytes without the terminator; a query of exactly EXP_QUERY_MAX_SIZE bytes
    // passes.
    if (strlen(param->value.str) > EXP_QUERY_MAX_SIZE) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "--query param over maxsize 2M");
        return -1;
    }
    return 0;
}

CodResult expCheckCharset(const CodText* name, RowDumpParam* param)
{
    if (!givenText(param)) {
        return 0;
    }
    if (param->value.str[0] == '\0') {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "%.*s expected", static_cast<int>(name->len), name->str);
        return -1;
    }
    CodText text = {param->value.str, static_cast<CodUint32>(strlen(param->value.str)), 0};
    CodUint16 id = 0;
    // UTF16 is refused even though the lookup knows it, with the same message as an unknown name.
    // The id serves this test only; the parameter keeps the name as text.
    if (codGetValidCharsetId(&text, &id) != 0 || id == UTF16) {
        codCleanError();
        rowDumpError(EXP_INVALID_PARAM_VALUE,
                     "invalid charset, the value must be one of ASCII GBK UTF8 ISO88591 GB18030.");
        return -1;
    }
    return 0;
}

}  // namespace

// sizeof counts the terminator, hence the - 1: --USER gives 7 - 1 = 6. This holds for string
// literals only, as a pointer would give its own size.
#define EXP_TEXT(s) {const_cast<CodChar*>(s), sizeof(s) - 1, 0}
#define EXP_NO_TEXT {nullptr, 0, 0}

// The columns are setter, default setter, check, name and default text, filled by position, so
// they must follow the field order of ExpParamItem. A null check, as for --TABLES and --OWNER,
// takes the value as it is. Rows without a default have both a null default setter and
// EXP_NO_TEXT. The two lexer options store their default through expSetDefaultString, so it does
// not pass through the lexer.
const ExpParamItem gExpParamItems[EXP_PARAM_COUNT] = {
    {expSetString, nullptr, expCheckHasSet, EXP_TEXT("--USER"), EXP_NO_TEXT},
    {expSetString, nullptr, expCheckHasSet, EXP_TEXT("--PASSWORD"), EXP_NO_TEXT},
    {expSetString, expSetDefaultString, expCheckEmpty, EXP_TEXT("--SERVER-HOST"), EXP_TEXT("127.0.0.1:1688")},
    {expSetString, nullptr, nullptr, EXP_TEXT("--TABLES"), EXP_NO_TEXT},
    {expSetString, nullptr, nullptr, EXP_TEXT("--OWNER"), EXP_NO_TEXT},
    {expSetString, nullptr, expCheckEmpty, EXP_TEXT("--FILE"), EXP_NO_TEXT},
    {expSetStringWithLexer, expSetDefaultString, expCheckFieldsEnclosure,
     EXP_TEXT("--FIELDS-ENCLOSED-BY"), EXP_TEXT("\"")},
    {expSetStringWithLexer, expSetDefaultString, expCheckFieldsTerm, EXP_TEXT("--FIELDS-TERMINATED-BY"), EXP_TEXT("|")},
    {expSetString, expSetDefaultString, expCheckSingleAscii, EXP_TEXT("--LINES-TERMINATED-BY"), EXP_TEXT("\n")},
    {expSetString, expSetDefaultString, expCheckEmpty, EXP_TEXT("--DATA-FORMAT"), EXP_TEXT("YYYY-MM-DD")},
    {expSetString, expSetDefaultString, expCheckEmpty, EXP_TEXT("--TIME-FORMAT"), EXP_TEXT("HH24:MI:SS.FF")},
    {expSetString, expSetDefaultString, expCheckEmpty,
     EXP_TEXT("--TIMESTAMP-FORMAT"), EXP_TEXT("YYYY-MM-DD HH24:MI:SS.FF")},
    {expSetString, expSetDefaultString, expCheckEmpty,
     EXP_TEXT("--TIMESTAMP-TZ-FORMAT"), EXP_TEXT("YYYY-MM-DD HH24:MI:SS.FF TZH:TZM")},
    {expSetString, nullptr, expCheckEmpty, EXP_TEXT("--CONFIG-FILE"), EXP_NO_TEXT},
    {expSetString, expSetDefaultString, expCheckLob, EXP_TEXT("--LOB"), EXP_TEXT("LLS")},
    {expSetString, nullptr, expCheckEmpty, EXP_TEXT("--LOGFILE"), EXP_NO_TEXT},
    {expSetString, expSetDefaultString, expCheckLogLevel, EXP_TEXT("--LOGLEVEL"), EXP_TEXT("INFO")},
    {expSetString, nullptr, expCheckFormat, EXP_TEXT("--FORMAT"), EXP_NO_TEXT},
    {expSetUint32, nullptr, expCheckUseThreads, EXP_TEXT("--USE-THREADS"), EXP_NO_TEXT},
    {expSetString, expSetDefaultString, expCheckInLineLobFmt, EXP_TEXT("--INLINE-BLOB-FORMAT"), EXP_TEXT("BINARY")},
    {expSetString, nullptr, expCheckQueryFormat, EXP_TEXT("--QUERY"), EXP_NO_TEXT},
    {expSetString, nullptr, expCheckEmpty, EXP_TEXT("--QUERY-OUT-FILE"), EXP_NO_TEXT},
    {expSetString, nullptr, expCheckEmpty, EXP_TEXT("--QUERY-FILE"), EXP_NO_TEXT},
    {expSetString, expSetDefaultString, expCheckBitFmt, EXP_TEXT("--BIT-FORMAT"), EXP_TEXT("BINARY")},
    {expSetString, nullptr, expCheckCharset, EXP_TEXT("--CHARACTER-SET"), EXP_NO_TEXT},
    {expSetString, expSetDefaultString, expChecEmptyStringAsNull, EXP_TEXT("--EMPTY-STRING-AS-NULL"), EXP_TEXT("TRUE")},
};

// A given text wins even when it is empty; otherwise the default is returned, which is null if
// none was stored, so callers must expect null. Numbers are not found here, since expSetUint32
// fills num and no text.
const CodChar* expParamText(const RowDumpParam* params, EnRowDumpParamNum id)
{
    const RowDumpParam* p = &params[id];
    if ((p->type & (EXP_PARAM_SET_BY_LINE | EXP_PARAM_SET_BY_FILE)) != 0 && p->value.str != nullptr) {
        return p->value.str;
    }
    return p->value.defaultStr;
}

// Looks at the flags alone, so it also answers for numeric options, and a stored default does not
// make an option given. initRunlog depends on this to open a log only when --LOGFILE was set.
CodBool expParamGiven(const RowDumpParam* params, EnRowDumpParamNum id)
{
    return (params[id].type & (EXP_PARAM_SET_BY_LINE | EXP_PARAM_SET_BY_FILE)) != 0;
}

// True for a given or default LLS in any case; CSV, or no text at all, gives false.
CodBool lobExportLls(const RowDumpParam* params)
{
    const CodChar* v = expParamText(params, EXP_LOB);
    return v != nullptr && strcasecmp(v, "LLS") == 0;
}
