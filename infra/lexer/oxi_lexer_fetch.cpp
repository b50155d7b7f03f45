/*
 * oxi_lexer_fetch.cpp
 *    The word scanner: skips blanks, picks the kind of the next word by the class of its first
 *    byte, reads exactly that word and moves the current text past it.
 *
 * Nothing here copies text: every part points into the caller's text. Ordinary words use the
 * word's four inline parts and allocate nothing.
 */
#include <cstring>

#include "lexer/oxi_lexer_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "utils/oxi_byte_table_internal.h"

using namespace oxi::lexer;

namespace {

/*
 * Labels read their inner word through the reading operations, which could meet another "<<";
 * nested labels mean nothing, and refusing them keeps outside text from driving the recursion.
 */
thread_local CodUint32 tLabelDepth = 0;

class LabelScope {
public:
    LabelScope() { tLabelDepth++; }
    ~LabelScope() { tLabelDepth--; }
    LabelScope(const LabelScope&) = delete;
    LabelScope& operator=(const LabelScope&) = delete;
};

/* Restores the read mode when a name has been read, whatever the outcome. */
class ModeScope {
public:
    ModeScope(Lexer* lexer, LexReadMode mode) : lexer_(lexer), saved_(lexer->readMode) { lexer->readMode = mode; }
    ~ModeScope() { lexer_->readMode = saved_; }
    ModeScope(const ModeScope&) = delete;
    ModeScope& operator=(const ModeScope&) = delete;

private:
    Lexer* lexer_;
    LexReadMode saved_;
};

/* Finishes a word of n bytes at the head of the current text and consumes it. */
void takeSpan(Lexer* lexer, LangWord* word, CodUint32 n, CodUint32 type, CodUint8 subType)
{
    LangText* t = current(lexer);
    setPart0(word, t, n);
    word->type = type;
    word->subType = subType;
    advance(t, n);
}

/* takeSpan for a word that cannot hold a line feed. */
void takeWord(Lexer* lexer, LangWord* word, CodUint32 n, CodUint32 type, CodUint8 subType)
{
    LangText* t = current(lexer);
    setPart0(word, t, n);
    word->type = type;
    word->subType = subType;
    advanceInLine(t, n);
}

/* Bytes that end an unquoted name of the plain lexer: split characters and invalid name bytes. */
struct NameStops {
    CodUint8 stop[256];
    NameStops()
    {
        for (int b = 0; b < 256; b++) {
            stop[b] = gSplitChars[b] | gInvalidNameChars[b];
        }
    }
};

const CodUint8* plainNameStops()
{
    static const NameStops stops;
    return stops.stop;
}

/*
 * Where a run of name or parameter bytes ends: at the first byte of stop (or of extra, when
 * given) at or after byte n. A GBK or GB18030 character may have an ASCII trail byte that is a
 * stop byte (GBK 0x82 0x7D ends in "}"), so there the run is walked by whole characters; a broken
 * character counts as one byte and is left to the name check.
 */
CodUint32 runEnd(const Lexer* lexer, const CodUint8* s, CodUint32 len, CodUint32 n, const CodUint8* stop,
                 const CodUint8* extra)
{
    if (lexer->charset == UTF8 || isCharsetFixedLen(lexer->charset)) {
        // Every byte of a multi-byte UTF-8 character is above 127: bytes can be taken one by one.
        if (extra == nullptr) {
            while (n < len && !stop[s[n]]) {
                n++;
            }
        } else {
            while (n < len && !stop[s[n]] && !extra[s[n]]) {
                n++;
            }
        }
        return n;
    }
    while (n < len) {
        CodUint8 c = s[n];
        if (c < 0x80) {
            if (stop[c] || (extra != nullptr && extra[c])) {
                break;
            }
            n++;
            continue;
        }
        CodText rest{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(s)), len, 0};
        CodInt32 charLen = 1;
        ErrorMark mark;
        if (codNextCharLengthB(&rest, n, &charLen, lexer->charset) != 0 || charLen < 1 ||
            static_cast<CodUint32>(charLen) > len - n) {
            mark.restore();
            charLen = 1;
        }
        n += static_cast<CodUint32>(charLen);
    }
    return n;
}

/* Bytes inside a bracket group that need a look: quotes, comment openers and brackets. */
constexpr bool groupSpecial(int c)
{
    return c == '\'' || c == '"' || c == '-' || c == '/' || c == '(' || c == ')';
}

bool isHexDigit(CodUint8 c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isSizeLetter(CodUint8 c)
{
    switch (foldAscii(c)) {
        case 'b':
        case 'e':
        case 'g':
        case 'k':
        case 'm':
        case 'p':
        case 't':
            return true;
        default:
            return false;
    }
}

/* Number type of a run of decimal digits, by comparing its text with the integer limits. */
CodUint8 integerType(const CodUint8* s, CodUint32 n)
{
    auto fits = [s, n](const CodText& limit) {
        return n < limit.len || (n == limit.len && memcmp(s, limit.str, n) <= 0);
    };
    if (fits(gMaxInt32Text)) {
        return LNUM_INTEGER;
    }
    return fits(gMaxInt64Text) ? LNUM_BIGINT : LNUM_NUMBER;
}

/* Fails the number at byte at of the current text, naming the character found there. */
CodResult invalidNumber(Lexer* lexer, CodUint32 at)
{
    LangText* t = current(lexer);
    advanceInLine(t, at);
    const CodChar* what = quoteChar(bytesOf(t->value), t->value.len, lexer->charset);
    LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character %s", what);
    return -1;
}

CodResult fetchNumber(Lexer* lexer, LangWord* word)
{
    const LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;

    if (len >= 3 && s[0] == '0' && foldAscii(s[1]) == 'x') {
        CodUint32 i = 2;
        while (i < len && isHexDigit(s[i])) {
            i++;
        }
        if (i == len || isSplit(lexer, s[i])) {
            takeWord(lexer, word, i, LWORD_NUMBER, LNUM_HEX);
            return 0;
        }
    }

    bool dot = false;
    bool exponent = false;
    bool dbl = false;
    CodUint32 i = 0;
    while (i < len && !dbl) {
        CodUint8 c = s[i];
        if (isDigit(c)) {
            i++;
        } else if (c == '.' && !dot) {
            if (i + 1 < len && s[i + 1] == '.') {
                break;  // a range such as 1..10
            }
            dot = true;
            i++;
        } else if (foldAscii(c) == 'e' && !exponent) {
            exponent = true;
            i++;
            if (i < len && (s[i] == '+' || s[i] == '-')) {
                i++;
            }
        } else if (foldAscii(c) == 'd') {
            // The D ends the number: what follows it must split, as after any other suffix.
            dbl = true;
            i++;
        } else {
            break;
        }
    }

    CodUint8 subType = dbl                 ? CodUint8{LNUM_DOUBLE}
                       : (dot || exponent) ? CodUint8{LNUM_NUMBER}
                                           : integerType(s, i);
    CodUint32 textLen = dbl ? i - 1 : i;
    if (i < len && !isSplit(lexer, s[i])) {
        if (dbl) {
            return invalidNumber(lexer, i);
        }
        // Only a number that ends in a digit is checked: one ending in "." or an exponent mark
        // simply stops there (".b" reads as the number "." and then a name).
        if (isDigit(s[i - 1])) {
            if (isSizeLetter(s[i]) && (i + 1 == len || isSplit(lexer, s[i + 1]))) {
                takeWord(lexer, word, i + 1, LWORD_SIZE, subType);
                return 0;
            }
            bool unitWord = len - i >= 4 && (headEqualsFold(s + i, "byte", 4) || headEqualsFold(s + i, "char", 4));
            if (!unitWord) {
                return invalidNumber(lexer, i);
            }
        }
    }
    LangText* cur = current(lexer);
    setPart0(word, cur, textLen);
    word->type = LWORD_NUMBER;
    word->subType = subType;
    advanceInLine(cur, i);
    return 0;
}

CodResult fetchOperator(Lexer* lexer, LangWord* word)
{
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    CodUint8 next = len > 1 ? s[1] : 0;
    CodUint8 oper = 0;  // stays 0 for "--" and "/*", which open comments
    switch (s[0]) {
        case '+':
            oper = LOPER_ADD;
            break;
        case '*':
            oper = LOPER_MUL;
            break;
        case '%':
            oper = LOPER_MOD;
            break;
        case '&':
            oper = LOPER_AND;
            break;
        case '^':
            oper = LOPER_XOR;
            break;
        case '|':
            oper = next == '|' ? LOPER_CAT : LOPER_OR;
            break;
        case '-':
            oper = next == '-' ? 0 : LOPER_SUB;
            break;
        default:  // '/'
            oper = next == '*' ? 0 : LOPER_DIV;
            break;
    }
    if (oper != 0) {
        takeWord(lexer, word, oper == LOPER_CAT ? 2 : 1, LWORD_OPERATOR, oper);
        return 0;
    }
    CodUint32 n = 0;
    if (!scanComment(s, len, &n)) {
        LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_INVALID_COMMENT, "invalid comment block text");
        return -1;
    }
    bool hint = s[0] == '/' && s[2] == '+';
    takeSpan(lexer, word, n, hint ? LWORD_HINT : LWORD_COMMENT, 0);
    return 0;
}

CodResult fetchString(Lexer* lexer, LangWord* word)
{
    LangText* t = current(lexer);
    CodUint32 n = 0;
    if (!scanString(bytesOf(t->value), t->value.len, &n)) {
        LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string");
        return -1;
    }
    word->namable = 0;
    word->isExtraMember = 0;
    word->tokenId = -1;
    takeSpan(lexer, word, n, LWORD_STRING, 0);
    return 0;
}

/* B'...' (the letter left out of the text) and X'...' (the letter kept). */
CodResult fetchQuotedLiteral(Lexer* lexer, LangWord* word, bool bits)
{
    LangText* t = current(lexer);
    CodUint32 n = 0;
    if (!scanString(bytesOf(t->value) + 1, t->value.len - 1, &n)) {
        CodTextPos quote = posAfter(t->pos, bytesOf(t->value), 1);
        LEX_RAISE_AT(quote, ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string");
        return -1;
    }
    if (bits) {
        setPart0(word, t, n);
        word->itext[0].value.str++;
        word->type = LWORD_BIT_STRING;
        word->subType = 0;
        advance(t, n + 1);
    } else {
        takeSpan(lexer, word, n + 1, LWORD_NUMBER, LNUM_HEX);
    }
    return 0;
}

CodResult fetchParam(Lexer* lexer, LangWord* word)
{
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    if (s[0] == '?') {
        takeWord(lexer, word, 1, LWORD_PARAM, 0);
        return 0;
    }
    const CodUint8* split = lexer->compat != nullptr ? lexer->compat->splitChars : gSplitChars;
    CodUint32 n = runEnd(lexer, s, len, 1, split, nullptr);
    takeWord(lexer, word, n, LWORD_PARAM, 0);
    // ":a..b" is a range from a parameter, not a member.
    bool member = n < len && s[n] == '.' && !(n + 1 < len && s[n + 1] == '.');
    if (!member) {
        return 0;
    }
    advance(t, 1);
    LangWord name;
    lexInitWordItems(word->items.allocMem, word->items.owner, &name);
    if (lexFetchVariant(lexer, &name) != 0) {
        guardErrorCode();
        return -1;
    }
    if (lexWordCount(&name) != 1 || name.itext[0].value.len == 0) {
        LEX_RAISE_AT(word->itext[0].pos, ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
        return -1;
    }
    LangText* part = nullptr;
    if (lexNewItems(word, &part) != 0) {
        return -1;
    }
    *part = name.itext[0];
    word->type = LWORD_PARAM_MEMBER;
    word->namable = name.namable;
    return 0;
}

CodResult fetchLabel(Lexer* lexer, LangWord* word)
{
    LangText* t = current(lexer);
    if (tLabelDepth > 0) {
        LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
        return -1;
    }
    LabelScope scope;
    advance(t, 2);
    if (lexRead(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    t = current(lexer);
    if (t->value.len < 2 || t->value.str[0] != '>' || t->value.str[1] != '>') {
        LEX_RAISE_AT(word->itext[0].pos, ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
        return -1;
    }
    advance(t, 2);
    word->subType = static_cast<CodUint8>(word->type);
    word->type = LWORD_LABEL;
    return 0;
}

CodResult fetchComparison(Lexer* lexer, LangWord* word)
{
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint8 first = s[0];
    if (first == '=') {
        takeWord(lexer, word, 1, LWORD_COMPARISON, LCMP_EQUAL);
        return 0;
    }
    if (first == '<' && t->value.len > 1 && s[1] == '<') {
        return fetchLabel(lexer, word);
    }
    const CodChar* start = t->value.str;
    takeWord(lexer, word, 1, LWORD_COMPARISON, 0);
    // The second character may stand behind blanks and comments: the keyword test skips them.
    CodUint8 sub = 0;
    if (first == '>') {
        sub = lexTryRead(lexer, "=") ? LCMP_GREAT_EQUAL : LCMP_GREAT;
    } else if (first == '<') {
        sub = lexTryRead(lexer, "=") ? LCMP_LESS_EQUAL : lexTryRead(lexer, ">") ? LCMP_NOT_EQUAL : LCMP_LESS;
    } else if (lexTryRead(lexer, "=")) {  // '!'
        sub = LCMP_NOT_EQUAL;
    } else {
        LEX_RAISE_AT(word->itext[0].pos, ERR_OXS_LEXER_INCOMPLETE_OPERATOR, "incomplete operator");
        return -1;
    }
    word->subType = sub;
    if (sub != LCMP_GREAT && sub != LCMP_LESS) {
        word->itext[0].value.len = static_cast<CodUint32>(current(lexer)->value.str - start);
    }
    return 0;
}

/* Reads one name part at the head of the current text into part; *quoted for a quoted one. */
CodResult readNamePart(Lexer* lexer, LangText* part, bool* quoted)
{
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    CodUint32 n = 0;
    CodUint32 nameLen = 0;
    *quoted = len > 0 && lexIsEnclosureChar(lexer, static_cast<CodChar>(s[0]));
    if (*quoted) {
        const void* close = len > 1 ? memchr(s + 1, s[0], len - 1) : nullptr;
        n = close != nullptr ? static_cast<CodUint32>(static_cast<const CodUint8*>(close) - s) + 1 : len;
        if (close == nullptr || n < 3) {
            CodText bad{t->value.str, n, 0};
            LEX_RAISE_AT(t->pos, ERR_OXS_PARSER_INVALID_WORD, "invalid word %s", codErrT2S(&bad));
            return -1;
        }
        nameLen = n - 2;
    } else {
        if (lexer->compat == nullptr) {
            n = runEnd(lexer, s, len, 0, plainNameStops(), nullptr);
        } else {
            n = runEnd(lexer, s, len, 0, lexer->compat->splitChars, lexer->compat->invalidNameChars);
        }
        nameLen = n;
    }
    if (nameLen > LEX_MAX_NAME_LEN) {
        LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_NAME_TOO_LONG, "name exceeding limit %u", (CodUint32)LEX_MAX_NAME_LEN);
        return -1;
    }
    part->pos = t->pos;
    part->value.str = t->value.str;
    part->value.len = n;
    part->value.aux = 0;
    if (*quoted) {
        advance(t, n);  // a quoted name may hold a line feed
    } else {
        advanceInLine(t, n);
    }
    return 0;
}

/* One name part through the dialect's hook or the built-in reader; *quoted parts skip lookup. */
CodResult readFirstPart(Lexer* lexer, LangWord* word, LangText* part, bool* quoted)
{
    *quoted = false;
    if (lexer->compat != nullptr && lexer->compat->fetchVariantItem != nullptr) {
        *quoted = true;  // the hook's part is never looked up
        if (lexer->compat->fetchVariantItem(lexer, word, part) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    return readNamePart(lexer, part, quoted);
}


/*
 * Appends ".name" parts while a dot follows (blanks skipped before each dot); an asterisk ends
 * the word as LWORD_ALL_MEMBERS. A part that is no keyword-free name clears namable unless the
 * parts belong to a call's member, which may be a keyword.
 */
CodResult readDottedParts(Lexer* lexer, LangWord* word, bool member, bool* allMembers)
{
    *allMembers = false;
    for (;;) {
        LangWord sub;
        bool dotted = false;
        if (readAfterDot(lexer, &sub, &dotted) != 0) {
            return -1;
        }
        if (!dotted) {
            return 0;
        }
        bool star = sub.type == LWORD_OPERATOR && sub.subType == LOPER_MUL;
        if (sub.type != LWORD_NAME && !star) {
            LEX_RAISE_AT(word->itext[0].pos, ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
            return -1;
        }
        LangText* part = nullptr;
        if (lexNewItems(word, &part) != 0) {
            codSetPos(word->itext[0].pos);
            return -1;
        }
        *part = sub.itext[0];
        if (star) {
            word->type = LWORD_ALL_MEMBERS;
            *allMembers = true;
            return 0;
        }
        if (!sub.namable && !member) {
            word->namable = 0;
        }
    }
}

/*
 * Function mode: bracket groups after the name become parts, and after them a ".member" (a
 * keyword allowed) with its own dotted parts and groups, as long as the text goes on so.
 */
CodResult readCallParts(Lexer* lexer, LangWord* word)
{
    for (;;) {
        CodUint32 groups = 0;
        for (;;) {
            // Blanks and comments may stand before a group; when none follows they stay unread,
            // so that a hint after the name still reaches the caller.
            LangText saved = *current(lexer);
            lexRemoveComment(lexer);
            LangText* t = current(lexer);
            if (t->value.len == 0 || t->value.str[0] != '(') {
                *t = saved;
                break;
            }
            LangText group;
            if (readBracketGroup(lexer, &group) != 0) {
                return -1;
            }
            LangText* part = nullptr;
            if (lexNewItems(word, &part) != 0) {
                codSetPos(word->itext[0].pos);
                return -1;
            }
            *part = group;
            word->type = word->type == LWORD_NAME ? LWORD_FUNCTION : LWORD_FUNCTION_MEMBER;
            groups++;
        }
        LangText* t = current(lexer);
        if (groups == 0 || !dotFollows(t)) {
            return 0;
        }
        advance(t, 1);
        CodTextPos memberPos = t->pos;
        LangText* part = nullptr;
        if (lexNewItems(word, &part) != 0) {
            codSetPos(word->itext[0].pos);
            return -1;
        }
        bool quoted = false;
        if (readFirstPart(lexer, word, part, &quoted) != 0) {
            return -1;
        }
        if (part->value.len == 0) {
            LEX_RAISE_AT(memberPos, ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
            return -1;
        }
        bool allMembers = false;
        if (readDottedParts(lexer, word, true, &allMembers) != 0) {
            return -1;
        }
        word->type = LWORD_FUNCTION_MEMBER;
        if (allMembers) {
            return 0;
        }
    }
}

}  // namespace

namespace oxi::lexer {

bool dotFollows(const LangText* t)
{
    const CodChar* s = t->value.str;
    return t->value.len > 0 && s[0] == '.' && !(t->value.len > 1 && s[1] == '.');
}

CodResult readAfterDot(Lexer* lexer, LangWord* sub, bool* dotted)
{
    lexTrim(lexer);
    LangText* t = current(lexer);
    *dotted = dotFollows(t);
    if (!*dotted) {
        return 0;
    }
    advance(t, 1);
    lexInitWordItems(nullptr, nullptr, sub);
    if (lexRead(lexer, sub) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult readBracketGroup(Lexer* lexer, LangText* group)
{
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    static constexpr CodUint8 kSpecial[256] = {COD_BYTE_TABLE(groupSpecial)};
    CodUint32 depth = 1;
    CodUint32 i = 1;
    while (i < len && depth > 0) {
        CodUint8 c = s[i];
        if (!kSpecial[c]) {
            i++;
            continue;
        }
        CodUint8 next = i + 1 < len ? s[i + 1] : 0;
        if (c == '\'' || c == '"') {
            const void* close = memchr(s + i + 1, c, len - i - 1);
            if (close == nullptr) {
                CodTextPos at = posAfter(t->pos, s, i);
                if (c == '\'') {
                    LEX_RAISE_AT(at, ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string");
                } else {
                    LEX_RAISE_AT(at, ERR_OXS_LEXER_MISSING_DOUBLE_QUOTE, "missing double quote in identifier");
                }
                return -1;
            }
            i = static_cast<CodUint32>(static_cast<const CodUint8*>(close) - s) + 1;
        } else if ((c == '-' && next == '-') || (c == '/' && next == '*')) {
            CodUint32 n = 0;
            if (!scanComment(s + i, len - i, &n)) {
                LEX_RAISE_AT(posAfter(t->pos, s, i), ERR_OXS_LEXER_INVALID_COMMENT, "invalid comment block text");
                return -1;
            }
            i += n;
        } else {
            depth += c == '(' ? 1 : 0;
            depth -= c == ')' ? 1 : 0;
            i++;
        }
    }
    if (depth > 0) {
        LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_INCOMPLETE_BRACKET, "incomplete bracket");
        return -1;
    }
    group->pos = t->pos;
    group->value.str = t->value.str;
    group->value.len = i;
    group->value.aux = 0;
    advance(t, i);
    return 0;
}

}  // namespace oxi::lexer

CodResult lexFetchVariant(Lexer* lexer, LangWord* word)
{
    lexResetItems(word);
    setPart0(word, current(lexer), 0);
    word->type = LWORD_NAME;
    word->subType = 0;
    word->namable = 1;
    word->tokenId = -1;
    word->tokenType = 0;
    bool quoted = false;
    if (readFirstPart(lexer, word, &word->itext[0], &quoted) != 0) {
        return -1;
    }
    if (!quoted) {
        lexMatchTokens(lexer, word);
    }
    LexReadMode mode = lexer->readMode;
    if (mode == LREAD_MODE_SINGLE || (!word->namable && !word->isExtraMember)) {
        return 0;
    }
    ModeScope single(lexer, LREAD_MODE_SINGLE);
    bool allMembers = false;
    if (readDottedParts(lexer, word, word->isExtraMember, &allMembers) != 0) {
        return -1;
    }
    if (mode == LREAD_MODE_FUNCTION && !allMembers) {
        return readCallParts(lexer, word);
    }
    return 0;
}

CodResult lexFetch(Lexer* lexer, LangWord* word)
{
    if (lexer->compat != nullptr && lexer->compat->fetch != nullptr) {
        CodBool handled = COD_FALSE;
        if (lexer->compat->fetch(lexer, word, &handled) != 0) {
            guardErrorCode();
            return -1;
        }
        if (handled) {
            return 0;
        }
    }
    lexTrim(lexer);
    LangText* t = current(lexer);
    if (t->value.len == 0) {
        lexResetItems(word);
        takeWord(lexer, word, 0, LWORD_EOF, 0);
        return 0;
    }
    const CodUint8* s = bytesOf(t->value);
    CodUint8 c = s[0];
    CodUint32 cls = g_typeMap[c];
    if (cls == LWORD_NAME || (cls == 0 && c > 128)) {
        bool literal = t->value.len > 1 && s[1] == '\'';
        CodUint8 letter = foldAscii(c);
        if (!literal || (letter != 'b' && letter != 'x')) {
            return lexFetchVariant(lexer, word);
        }
        lexResetItems(word);
        return fetchQuotedLiteral(lexer, word, letter == 'b');
    }
    // Part 0 starts at the word even when the scan fails, so that callers can point at it; a
    // failed word is left as an empty end-of-text word there, never half of its old self.
    lexResetItems(word);
    setPart0(word, t, 0);
    word->type = LWORD_EOF;
    word->subType = 0;
    switch (cls) {
        case LWORD_NUMBER:
            if (c == '.' && t->value.len > 1 && s[1] == '.') {
                takeWord(lexer, word, 2, LWORD_POLY, LPOLY_SO_FOR);
                return 0;
            }
            return fetchNumber(lexer, word);
        case LWORD_OPERATOR:
            return fetchOperator(lexer, word);
        case LWORD_STRING:
            return fetchString(lexer, word);
        case LWORD_BRACKETS:
            word->type = LWORD_BRACKETS;
            word->subType = 0;
            return readBracketGroup(lexer, &word->itext[0]);
        case LWORD_PARAM:
            return fetchParam(lexer, word);
        case LWORD_CHAR:
            takeWord(lexer, word, 1, LWORD_CHAR, 0);
            return 0;
        case LWORD_COMPARISON:
            return fetchComparison(lexer, word);
        case LEX_CLASS_STATEMENT_END:
            if (lexer->stack.depth == 0 && lexer->allowMoreSql) {
                // The ";" ends the statement and stays for the caller, who restarts after it.
                setPart0(word, t, 1);
                word->type = LWORD_EOF;
                word->subType = 0;
                lexer->hasMoreSql = COD_TRUE;
                return 0;
            }
            takeWord(lexer, word, 1, LWORD_CHAR, 0);
            return 0;
        default: {
            CodTextPos pos = t->pos;
            LEX_RAISE_AT(pos, ERR_OXS_LEXER_INVALID_SYMBOL, "invalid symbol %c", static_cast<char>(c));
            return -1;
        }
    }
}
