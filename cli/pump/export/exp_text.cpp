/*
 * exp_text.cpp
 *    Quoting, SQL concatenation, progress lines, the sorted name index and the rewriting of a
 *    stored unit's source head.
 */
#include "exp_text_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_cmm_errors.h"
#include "lexer/oxi_lexer.h"
#include "string/oxi_string.h"

namespace {

// Composes the quoted names, literals and progress lines of the export and cleans the head of
// stored source. Quoting goes through quoteWith, which appends to a CodText within a given
// capacity and puts the length back when the piece does not fit, so a caller gets a whole piece or
// none. The name index is a CodText array that expInsertNameIndex keeps in the byte order of
// compareName. expRewriteSourceHead walks the source with a lexer and overwrites unwanted words
// with blanks, so the text after them never moves.
#define EXP_TOKEN(word, id) {{const_cast<CodChar*>(word), sizeof(word) - 1, 0}, 0, (id), TOKEN_KEYWORD, COD_TRUE}

// Sorted by text: the lexer looks keywords up by bisection.
LangToken gExpTokens[] = {
    EXP_TOKEN("BODY", 6),           EXP_TOKEN("CREATE", 0),  EXP_TOKEN("EDITIONABLE", 9),
    EXP_TOKEN("FUNCTION", 4),       EXP_TOKEN("JOB", 7),     EXP_TOKEN("NONEDITIONABLE", 10),
    EXP_TOKEN("OR", 1),             EXP_TOKEN("PACKAGE", 5), EXP_TOKEN("PROCEDURE", 3),
    EXP_TOKEN("REPLACE", 2),        EXP_TOKEN("TRIGGER", 8),
};
// A new keyword changes this count and must go in at its sorted place, or the bisection can miss
// words.
static_assert(sizeof(gExpTokens) / sizeof(gExpTokens[0]) == 11, "source keywords");

LangTokenSet gExpTokenSet = {nullptr, gExpTokens, sizeof(gExpTokens) / sizeof(LangToken)};

// Returns the failure code itself, so callers can raise and leave in one statement.
CodResult overflow()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

// The closing quote is checked like the rest. O'Brien with a single quote as q becomes 'O''Brien',
// ten bytes for seven.
CodResult quoteWith(CodText* text, CodUint32 capacity, const CodChar* s, CodChar q)
{
    CodUint32 start = text->len;
    if (!codTextTryConcatChar(text, capacity, q)) {
        return overflow();
    }
    for (const CodChar* p = s; *p != '\0'; ++p) {
        // The extra quote goes in first. If the character itself then does not fit, the length
        // reset below also drops that lone quote.
        if ((*p == q && !codTextTryConcatChar(text, capacity, q)) || !codTextTryConcatChar(text, capacity, *p)) {
            text->len = start;
            return overflow();
        }
    }
    if (!codTextTryConcatChar(text, capacity, q)) {
        text->len = start;
        return overflow();
    }
    return 0;
}

// Reads the next word when it is the keyword; otherwise leaves the lexer where it stood.
bool tryKeyword(Lexer* lexer, LangWord* word, const CodChar* keyword, CodChar** at, CodUint32* len)
{
    // The lexer is copied by value, so assigning the copy back undoes the read. word is not
    // restored, and at and len stay untouched when the answer is false.
    Lexer saved = *lexer;
    if (lexRead(lexer, word) != 0) {
        // A word that cannot be read only means "not this keyword" here, so its error must not
        // stay pending.
        codCleanCurError();
        *lexer = saved;
        return false;
    }
    const CodText& t = word->itext[0].value;
    // ASCII letters only: strncasecmp follows the host program's locale, where "editionable" need
    // not match EDITIONABLE (Turkish 'i' and 'I').
    if (word->type == LWORD_NAME && lexWordCount(word) == 1 && codTextCompareStr(&t, keyword, CASE_INS) == 0) {
        *at = t.str;
        *len = t.len;
        return true;
    }
    *lexer = saved;
    return false;
}

// Keeps the length of the source: the word's bytes are replaced, not removed.
void blank(CodChar* at, CodUint32 len)
{
    std::memset(at, ' ', len);
}

void recordProgress(ExpContext* ctx, bool conv, const CodChar* fmt, va_list args)
{
    // A longer line is cut to the buffer size less its zero byte; the result of vsnprintf is not
    // needed for that.
    CodChar line[PUMP_MSG_BUF_SIZE];
    (void)std::vsnprintf(line, sizeof(line), fmt, args);
    CodBool logging = pumpParamStr(ctx->pump, QAC_EXP_LOG_PATH) != nullptr;
    if (conv) {
        pumpRecordProgressWithConv(ctx->pump, line, logging);
    } else {
        pumpRecordProgress(ctx->pump, line, logging);
    }
}

}  // namespace

CodResult quoteIdent(CodText* text, CodUint32 capacity, const CodChar* name)
{
    // A quoted name has no escape for its quote: doubled, it would read as two words and end the
    // name early, so such a name is refused rather than written.
    if (std::strchr(name, '"') != nullptr) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "a name holds a double quote");
        return -1;
    }
    return quoteWith(text, capacity, name, '"');
}

CodResult quoteLiteral(CodText* text, CodUint32 capacity, const CodChar* value)
{
    return quoteWith(text, capacity, value, '\'');
}

CodResult exportConcatStr(CodText* text, const CodChar* str)
{
    return quoteLiteral(text, EXP_SQL_BUF_SIZE, str);
}

// Names go through the literal quoting, so A and B give ('A','B') and a quote inside a name stays
// inside its literal.
CodResult exportConcatUsers(const CodChar* const* users, CodUint32 count, CodText* text)
{
    CodUint32 start = text->len;
    if (!codTextTryConcatChar(text, EXP_SQL_BUF_SIZE, '(')) {
        return overflow();
    }
    for (CodUint32 i = 0; i < count; ++i) {
        if ((i > 0 && !codTextTryConcatChar(text, EXP_SQL_BUF_SIZE, ',')) || exportConcatStr(text, users[i]) != 0) {
            text->len = start;
            // exportConcatStr may have raised its own error already; it is dropped so that one
            // overflow error remains.
            codCleanCurError();
            return overflow();
        }
    }
    if (!codTextTryConcatChar(text, EXP_SQL_BUF_SIZE, ')')) {
        text->len = start;
        return overflow();
    }
    return 0;
}

CodResult expCheckNoNul(const CodChar* value, CodInt32 fieldLen, const CodChar* what)
{
    // A length of zero or less passes without value being read.
    if (fieldLen > 0 && std::memchr(value, '\0', static_cast<size_t>(fieldLen)) != nullptr) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", what);
        return -1;
    }
    return 0;
}

void exportRecordProgress(ExpContext* ctx, const CodChar* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    recordProgress(ctx, false, fmt, args);
    va_end(args);
}

void exportRecordProgressWithConv(ExpContext* ctx, const CodChar* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    recordProgress(ctx, true, fmt, args);
    va_end(args);
}

// The sign is that of the key against the entry: key AB against entry ABC is equal over two bytes
// and shorter, so -1. With an empty name on either side memcmp is skipped and the lengths decide.
CodInt32 compareName(const CodBsMemberSet* memberSet, const void* key, CodUint32 index)
{
    const auto* k = static_cast<const CodText*>(key);
    const CodText& t = static_cast<const CodText*>(memberSet->owner)[index];
    CodUint32 n = t.len < k->len ? t.len : k->len;
    int c = n == 0 ? 0 : std::memcmp(k->str, t.str, n);
    if (c != 0) {
        return c < 0 ? -1 : 1;
    }
    return k->len == t.len ? 0 : (k->len < t.len ? -1 : 1);
}

// The caller raises its own count afterwards. Only the CodText is copied, so the bytes it points
// to must outlive the index.
void expInsertNameIndex(CodText* names, CodUint32 count, const CodText* name)
{
    CodBsMemberSet set = {names, nullptr, count};
    CodUint32 at = 0;
    (void)codBinarySearch(&set, name, compareName, &at);
    // With A and C stored and B inserted, at is 1 and one entry moves up. The ranges overlap,
    // which is why this is memmove.
    std::memmove(names + at + 1, names + at, sizeof(CodText) * (count - at));
    names[at] = *name;
}

CodResult expRewriteSourceHead(CodChar* piece, CodUint32 len, PumpObjectType type, CodUint16 charset,
                               CodBool* needCreate)
{
    // The lexer runs directly over piece, so the positions it reports can be blanked in place.
    CodText text = {piece, len, 0};
    Lexer lexer;
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);  // a name of more than four parts is refused by the read
    lexInit(&lexer, &text, &gExpTokenSet, charset, nullptr, COD_FALSE);
    CodChar* at = nullptr;
    CodUint32 n = 0;
    *needCreate = COD_FALSE;
    if (tryKeyword(&lexer, &word, "CREATE", &at, &n)) {
        if (tryKeyword(&lexer, &word, "OR", &at, &n)) {
            blank(at, n);
        }
        if (tryKeyword(&lexer, &word, "REPLACE", &at, &n)) {
            blank(at, n);
        }
        // Either edition word is stepped over but kept in the source.
        if (!tryKeyword(&lexer, &word, "EDITIONABLE", &at, &n)) {
            (void)tryKeyword(&lexer, &word, "NONEDITIONABLE", &at, &n);
        }
    } else {
        *needCreate = COD_TRUE;
    }
    // Other types have a kind word such as PROCEDURE before the name; it is read and passed over.
    // For a library the name is read at once.
    if (type != PUMP_OBJECT_LIBRARY) {
        if (lexRead(&lexer, &word) != 0) {
            guardErrorCode();
            return -1;
        }
        if (type == PUMP_OBJECT_PACKAGE_BODY || type == PUMP_OBJECT_TYPE_BODY) {
            (void)tryKeyword(&lexer, &word, "BODY", &at, &n);
        }
    }
    if (lexReadInMode(&lexer, &word, LREAD_MODE_COMBINED) != 0) {
        guardErrorCode();
        return -1;
    }
    // For APP.P1 the two parts start four bytes apart, so APP and its dot become four blanks and
    // P1 remains. A name of one part is left alone.
    if (word.type == LWORD_NAME && lexWordCount(&word) > 1) {
        // The qualifier up to the next part goes: the unit is created in the owner's schema,
        // which the record switched to.
        CodChar* from = lexWordItem(&word, 0)->value.str;
        CodChar* to = lexWordItem(&word, 1)->value.str;
        if (to > from && static_cast<size_t>(to - piece) <= len) {
            blank(from, static_cast<CodUint32>(to - from));
        }
    }
    return 0;
}
