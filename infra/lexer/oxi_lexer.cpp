/*
 * oxi_lexer.cpp
 *    The lexer's tables, its set-up, the stack of nested texts, keyword lookup and the helpers
 *    on words and their parts.
 */
#include "lexer/oxi_lexer.h"

#include <cstring>
#include <string_view>

#include "algorithm/oxi_algorithm.h"
#include "lexer/oxi_lexer_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "utils/oxi_byte_table_internal.h"

using namespace oxi::lexer;

namespace {

// Fills the lexer's character tables from per-character functions and manages the text being read,
// its position and its keywords. lexInit puts the whole text at the bottom of a fixed stack;
// lexPushWord strips a bracket or hint word and pushes its inside, and lexPop goes back to the
// outer text. lexMatchTokens classes a word by binary search in the token sets. The other helpers
// read a word's parts, and the shared scans work on raw bytes and report how many they cover.
constexpr bool among(int c, std::string_view set)
{
    for (char m : set) {
        if (c == static_cast<unsigned char>(m)) {
            return true;
        }
    }
    return false;
}

// NUL counts as blank, so it also splits in both tables built on this function.
constexpr bool isBlank(int c)
{
    return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Judges by one byte alone: '-' and '/' are operators here even where they open a comment, and '.'
// is a number even between names. A byte no test accepts, such as '#', gives 0.
constexpr CodUint32 typeClass(int c)
{
    if ((c >= '0' && c <= '9') || c == '.') {
        return LWORD_NUMBER;
    }
    if (among(c, "%&*+-/^|")) {
        return LWORD_OPERATOR;
    }
    if (c == '\'') {
        return LWORD_STRING;
    }
    if (c == '(') {
        return LWORD_BRACKETS;
    }
    if (c == ':' || c == '?') {
        return LWORD_PARAM;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '"') {
        return LWORD_NAME;
    }
    if (c == ',') {
        return LWORD_CHAR;
    }
    if (among(c, "!<=>")) {
        return LWORD_COMPARISON;
    }
    if (c == ';') {
        return LEX_CLASS_STATEMENT_END;
    }
    return 0;
}

constexpr CodUint8 invalidNameClass(int c)
{
    return among(c, "')@[]`{}~");
}

constexpr CodUint8 invalidPasswordClass(int c)
{
    return among(c, "%';?\\`~");
}

constexpr CodUint8 splitPasswordClass(int c)
{
    return isBlank(c);
}

constexpr CodUint8 javaNameSplitClass(int c)
{
    return isBlank(c) || among(c, "!%&(*+,-:;<=>?\\^|");
}

// The length is given by hand and must match the literal. The cast only fits CodText's pointer
// type; the bytes must not be written.
constexpr CodText constText(const char* s, CodUint32 len)
{
    return CodText{const_cast<CodChar*>(s), len, 0};
}

/*
 * Orders a word against a keyword exactly as codTextCompare does without case under ASCII
 * (letters folded to lower case, then the shorter text first), without its dispatch: lookup runs
 * for every name the lexer reads, and keywords are a few bytes long.
 */
CodInt32 compareToken(const CodBsMemberSet* set, const void* target, CodUint32 index)
{
    const CodText* key = static_cast<const CodText*>(target);
    const CodText* item = &reinterpret_cast<const LangToken*>(set->items)[index].text;
    CodUint32 common = key->len < item->len ? key->len : item->len;
    const CodUint8* a = bytesOf(*key);
    const CodUint8* b = bytesOf(*item);
    for (CodUint32 i = 0; i < common; i++) {
        CodUint8 x = foldAscii(a[i]);
        CodUint8 y = foldAscii(b[i]);
        // The bytes are compared unsigned, so those from 0x80 up sort after ASCII.
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // "in" against "INT" agrees on two bytes and gives -1, as the shorter text comes first.
    return key->len == item->len ? 0 : key->len < item->len ? -1 : 1;
}

// The set must be sorted in compareToken's order, or the search misses words. Letters fold to
// lower case there, so A_B comes before AAB ('_' is 95, 'a' is 97), while an upper-case order
// would put it after.
const LangToken* findToken(const LangTokenSet* set, const CodText* key)
{
    if (set == nullptr || set->count == 0) {
        return nullptr;
    }
    // The items are LangToken records, not pointers; the cast only suits the search's record, and
    // compareToken casts back before it indexes.
    CodBsMemberSet members{set->owner, reinterpret_cast<CodPointer*>(set->items), set->count};
    CodUint32 at = codBinarySearch(&members, key, compareToken, nullptr);
    return at == COD_INVALID_INDEX ? nullptr : &set->items[at];
}

}  // namespace

extern "C" {

const CodUint32 g_typeMap[256] = {COD_BYTE_TABLE(typeClass)};
const CodUint8 gInvalidNameChars[256] = {COD_BYTE_TABLE(invalidNameClass)};
const CodUint8 gInvalidPasswordChars[256] = {COD_BYTE_TABLE(invalidPasswordClass)};
const CodUint8 gSplitPasswordChars[256] = {COD_BYTE_TABLE(splitPasswordClass)};
const CodUint8 gJavaNameSplitChars[256] = {COD_BYTE_TABLE(javaNameSplitClass)};

const CodText gInvalidTokenName[3] = {constText("ROWID", 5), constText("ROWNUM", 6), constText("ROWSCN", 6)};
const CodText gInvalidTokenColumnName[2] = {constText("\"ROWID\"", 7), constText("\"ROWSCN\"", 8)};
const CodText gMaxInt32Text = constText("2147483647", 10);
const CodText gMaxInt64Text = constText("9223372036854775807", 19);
const CodTextPos gDefaultLexPos = {1, 1, 0};

}  // extern "C"

/* ---- set-up and the text stack ---- */

void lexInitWithoutTrimRight(Lexer* lexer, const CodText* text, LangTokenSet* tokens, CodUint16 charset,
                             const CodTextPos* pos)
{
    // The fields compat, hasMoreSql and allowMoreSql are not set here. lexInit sets them first; a
    // direct caller must do so itself, as lexMatchTokens reads compat.
    CodTextPos start = pos != nullptr ? *pos : gDefaultLexPos;
    lexer->orignalText = *text;
    lexer->stack.depth = 0;
    lexer->stack.texts[0].pos = start;
    lexer->stack.texts[0].value = *text;
    lexer->globalPos = start;
    lexer->tokenSet = tokens;
    lexer->charset = charset;
    lexer->readMode = LREAD_MODE_SINGLE;
    lexer->exUnamableToken = LEX_NO_UNAMABLE_TOKEN;
}

void lexInit(Lexer* lexer, const CodText* text, LangTokenSet* tokens, CodUint16 charset, const CodTextPos* pos,
             CodBool allowMoreSql)
{
    lexer->compat = nullptr;
    lexer->hasMoreSql = COD_FALSE;
    lexer->allowMoreSql = allowMoreSql;
    lexInitWithoutTrimRight(lexer, text, tokens, charset, pos);
    // Only the stack's entry is trimmed; orignalText keeps the full length.
    codTextTrimRight(&lexer->stack.texts[0].value, charset);
}

CodResult lexPush(Lexer* lexer, const LangText* text)
{
    // The depth is the index of the top entry, so the last usable one is LEX_STACK_SIZE - 1. The
    // test comes before any change, so a refused push leaves the stack as it was.
    if (lexer->stack.depth + 1 >= LEX_STACK_SIZE) {
        LEX_RAISE_AT(text->pos, ERR_OXS_LEXER_STACK_OVERFLOW, "sql too complex");
        return -1;
    }
    lexer->stack.depth++;
    lexer->stack.texts[lexer->stack.depth] = *text;
    lexer->globalPos = text->pos;
    return 0;
}

void lexPop(Lexer* lexer)
{
    // The bottom entry is never popped, so there is always a text to read.
    if (lexer->stack.depth == 0) {
        return;
    }
    lexer->stack.depth--;
    lexer->globalPos = lexer->stack.texts[lexer->stack.depth].pos;
}

namespace {

/* Drops head bytes and tail bytes; a text too short for both is emptied, not wrapped around. */
void unwrap(LangText* text, CodUint32 head, CodUint32 tail)
{
    if (text->value.len < head + tail) {
        head = text->value.len;
        tail = 0;
    }
    text->value.str += head;
    text->value.len -= head + tail;
    text->pos.column += head;
    text->pos.offset += head;
}

}  // namespace

void lexRemoveWrapper(LangText* text)
{
    unwrap(text, 1, 1);
}

void lexRemoveHintWrapper(LangText* text)
{
    unwrap(text, 3, 2);
}

CodResult lexPushWord(Lexer* lexer, const LangWord* word)
{
    // The wrapper is removed from a copy, so the word itself keeps its brackets or hint marks.
    LangText text = word->itext[0];
    if (word->type == LWORD_BRACKETS) {
        lexRemoveWrapper(&text);
    } else if (word->type == LWORD_HINT) {
        lexRemoveHintWrapper(&text);
    }
    if (lexPush(lexer, &text) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

void lexTrim(Lexer* lexer)
{
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    CodTextPos pos = t->pos;
    CodUint32 n = 0;
    for (; n < len && gTrimChars[s[n]]; n++) {
        if (s[n] == '\n') {
            pos.line++;
            pos.column = 1;
        } else {
            pos.column++;
        }
    }
    pos.offset += n;
    t->pos = pos;
    t->value.str += n;
    t->value.len -= n;
}

void lexMove(Lexer* lexer, CodUint32 n)
{
    LangText* t = current(lexer);
    codTextPosMove(&t->value, &t->pos, n, lexer->charset);
}

void lexRemoveRightChar(Lexer* lexer, CodChar c)
{
    LangText* t = current(lexer);
    // Removes at most one character; the start does not move, so the position stays valid.
    if (t->value.len > 0 && t->value.str[t->value.len - 1] == c) {
        t->value.len--;
    }
}

/* ---- keywords and words ---- */

void lexMatchTokens(Lexer* lexer, LangWord* word)
{
    const CodText* key = &word->itext[0].value;
    const LangToken* token = nullptr;
    // The compat set is searched first, so its entry hides one for the same word in the lexer's
    // own set.
    if (lexer->compat != nullptr) {
        token = findToken(lexer->compat->tokenSet, key);
    }
    if (token == nullptr) {
        token = findToken(lexer->tokenSet, key);
    }
    if (token == nullptr) {
        // A word in neither set may serve as a name; its tokenType is left unchanged.
        word->namable = 1;
        word->tokenId = -1;
        return;
    }
    // The id must fit in 16 signed bits, and -1 is taken as the mark for no keyword.
    word->tokenId = static_cast<CodInt16>(token->id);
    word->tokenType = token->type;
    // Besides keywords that are never names, exUnamableToken bars one more.
    word->namable = token->isNamable && token->id != lexer->exUnamableToken;
}

// Compares byte for byte with the quotes included: "ROWID" in quotes is refused, but unquoted
// ROWID and quoted "rowid" pass.
CodBool lexValidColumnToken(const LangText* item)
{
    for (const CodText& bad : gInvalidTokenColumnName) {
        if (item->value.len == bad.len && memcmp(item->value.str, bad.str, bad.len) == 0) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

void lexGetWordOriginText(const LangWord* word, CodText* text)
{
    LangWord* w = const_cast<LangWord*>(word);
    CodUint32 count = lexWordCount(w);
    const LangText* first = lexWordItem(w, 0);
    *text = first->value;
    if (count > 1) {
        const LangText* last = lexWordItem(w, count - 1);
        // Spans from the first part's start to the last part's end, with all that lies between:
        // for "ab . cde" that is 8 bytes. The parts must lie in one buffer, in order.
        text->len = static_cast<CodUint32>(last->value.str + last->value.len - first->value.str);
    }
}

// Counts the parts before the first bracketed one: parts a, b and (1) give 2. Without brackets
// every part counts.
CodUint32 lexWordAccessNameCount(const LangWord* word)
{
    LangWord* w = const_cast<LangWord*>(word);
    CodUint32 count = lexWordCount(w);
    for (CodUint32 i = 0; i < count; i++) {
        const CodText& part = lexWordItem(w, i)->value;
        if (part.len >= 2 && part.str[0] == '(' && part.str[part.len - 1] == ')') {
            return i;
        }
    }
    return count;
}

// The section needs room for LEX_WORD_SECTION_SIZE bytes. An id past the last part and an empty or
// too long part all leave it as an empty string, with no error.
void lexGetWordSection(const LangWord* word, CodUint32 id, CodChar* section, CodUint16 charset)
{
    section[0] = '\0';
    LangWord* w = const_cast<LangWord*>(word);
    if (id >= lexWordCount(w)) {
        return;
    }
    const CodText& part = lexWordItem(w, id)->value;
    // The section keeps its NUL inside its room: a part that would need all 67 bytes for its text
    // (as a 67-byte parameter would) is refused like any longer one.
    if (part.len == 0 || part.len >= LEX_WORD_SECTION_SIZE) {
        return;
    }
    CodText out{section, part.len, 0};
    // A quoted part loses its quotes and keeps its case; any other is put in upper case, so ab
    // becomes AB.
    if (part.len >= 2 && part.str[0] == '"' && part.str[part.len - 1] == '"') {
        out.len = part.len - 2;
        memcpy(section, part.str + 1, out.len);
    } else {
        memcpy(section, part.str, part.len);
        codTextUpper(&out, charset);
    }
    section[out.len] = '\0';
}

/* ---- shared scans ---- */

namespace oxi::lexer {

// The caller must already have seen a comment opening, since s[1] is read without a length check
// and anything but '-' there means a block comment. A line comment ends before its line feed, so
// "-- x" gives 4 and the line feed remains to be counted. An unclosed block returns false with n
// unset.
bool scanComment(const CodUint8* s, CodUint32 len, CodUint32* n)
{
    if (s[1] == '-') {
        const void* lf = len > 2 ? memchr(s + 2, '\n', len - 2) : nullptr;
        *n = lf != nullptr ? static_cast<CodUint32>(static_cast<const CodUint8*>(lf) - s) : len;
        return true;
    }
    // The closing mark is searched from the third byte on, so that "/*/" does not close itself.
    for (CodUint32 i = 2; i + 1 < len; i++) {
        if (s[i] == '*' && s[i + 1] == '/') {
            *n = i + 2;
            return true;
        }
    }
    return false;
}

// Takes s[0] as the opening quote without looking. A doubled quote is skipped as a pair, so 'a''b'
// gives n = 6, both outer quotes included. A NUL or a missing closing quote returns false with n
// unset.
bool scanString(const CodUint8* s, CodUint32 len, CodUint32* n)
{
    for (CodUint32 i = 1; i < len; i++) {
        if (s[i] == '\0') {
            return false;
        }
        if (s[i] == '\'') {
            if (i + 1 < len && s[i + 1] == '\'') {
                i++;
                continue;
            }
            *n = i + 1;
            return true;
        }
    }
    return false;
}

// Cuts the text to its first whole character for use in a message. If the length cannot be found
// or runs past the end, one byte is taken, so len must be at least 1.
const CodChar* quoteChar(const CodUint8* s, CodUint32 len, CodUint16 charset)
{
    CodText rest{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(s)), len, 0};
    CodInt32 charLen = 1;
    ErrorMark mark;
    if (codNextCharLengthB(&rest, 0, &charLen, charset) != 0 || charLen < 1 ||
        static_cast<CodUint32>(charLen) > len) {
        mark.restore();
        charLen = 1;
    }
    rest.len = static_cast<CodUint32>(charLen);
    return codErrT2S(&rest);
}

}  // namespace oxi::lexer
