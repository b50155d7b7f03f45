/*
 * oxi_lexer_internal.h
 *    What the lexer's files share: byte access, position keeping, raising at a text position,
 *    saving and putting back the error record, and the scans that both the scanner and the
 *    reading operations run.
 */
#ifndef OXI_LEXER_INTERNAL_H
#define OXI_LEXER_INTERNAL_H

#include <cstring>

#include "lexer/oxi_lexer.h"

/* Records an error and the text position it belongs to. */
#define LEX_RAISE_AT(pos, code, ...)     \
    do {                                 \
        COD_RAISE((code), __VA_ARGS__);  \
        codSetPos(pos);                  \
    } while (0)

namespace oxi::lexer {

inline const CodUint8* bytesOf(const CodText& t)
{
    return reinterpret_cast<const CodUint8*>(t.str);
}

inline LangText* current(Lexer* lexer)
{
    return &lexer->stack.texts[lexer->stack.depth];
}

inline bool isSplit(const Lexer* lexer, CodUint8 c)
{
    return lexIsSplitChar(lexer, c) != 0;
}

inline bool isDigit(CodUint8 c)
{
    return c >= '0' && c <= '9';
}

inline CodUint8 foldAscii(CodUint8 c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<CodUint8>(c + ('a' - 'A')) : c;
}

/* Whether the n bytes at s equal word's first n bytes, ASCII letters without case. */
inline bool headEqualsFold(const CodUint8* s, const CodChar* word, CodUint32 n)
{
    for (CodUint32 i = 0; i < n; i++) {
        if (foldAscii(s[i]) != foldAscii(static_cast<CodUint8>(word[i]))) {
            return false;
        }
    }
    return true;
}

/* The position after n bytes of s from pos: LF starts a new line, any other byte one column. */
inline CodTextPos posAfter(CodTextPos pos, const CodUint8* s, CodUint32 n)
{
    const CodUint8* end = s + n;
    for (;;) {
        const void* lf = s < end ? memchr(s, '\n', static_cast<size_t>(end - s)) : nullptr;
        if (lf == nullptr) {
            pos.column += static_cast<CodUint32>(end - s);
            break;
        }
        pos.line++;
        pos.column = 1;
        s = static_cast<const CodUint8*>(lf) + 1;
    }
    pos.offset += n;
    return pos;
}

/* Consumes n bytes of the text (n <= its length), keeping its position. */
inline void advance(LangText* text, CodUint32 n)
{
    text->pos = posAfter(text->pos, bytesOf(text->value), n);
    text->value.str += n;
    text->value.len -= n;
}

/* advance for n bytes that hold no LF (names, numbers, operators). */
inline void advanceInLine(LangText* text, CodUint32 n)
{
    text->pos.column += n;
    text->pos.offset += n;
    text->value.str += n;
    text->value.len -= n;
}

/* Part 0 of a word: the text of n bytes at the head of t, at t's position. */
inline void setPart0(LangWord* word, const LangText* t, CodUint32 n)
{
    word->itext[0].pos = t->pos;
    word->itext[0].value.str = t->value.str;
    word->itext[0].value.len = n;
    word->itext[0].value.aux = 0;
}

/* Makes word a new one-part word, no keyword, of n bytes at the head of t. */
inline void newWord(LangWord* word, const LangText* t, CodUint32 n, CodUint32 type, bool namable)
{
    lexResetItems(word);
    setPart0(word, t, n);
    word->type = type;
    word->subType = 0;
    word->namable = namable ? 1 : 0;
    word->tokenId = -1;
}

/* The error record as it stands, to be put back when a tried read fails. */
class ErrorMark {
public:
    ErrorMark() : code_(codGetErrorCode()), depth_(codGetErrorStackDepth()), pos_(codGetErrorPos()) {}
    void restore() const { codRestoreError(code_, depth_, pos_); }

private:
    CodError code_;
    CodUint32 depth_;
    CodTextPos pos_;
};

/*
 * Length of the comment at s ("--" or "/" "*"): a line comment up to its LF (excluded) or the
 * end; a block comment through its closing mark. False for a block comment that is not closed
 * (fewer than two bytes after the opening, or no closing mark).
 */
bool scanComment(const CodUint8* s, CodUint32 len, CodUint32* n);
/* Length of the string at s (s[0] is the quote), quotes included; false when it is not closed. */
bool scanString(const CodUint8* s, CodUint32 len, CodUint32* n);
/* Whether a "." (not a ".." range) is at the head of t. */
bool dotFollows(const LangText* t);
/* After blanks, consumes a "." (not "..") and reads the word behind it into sub; *dotted false: none. */
CodResult readAfterDot(Lexer* lexer, LangWord* sub, bool* dotted);
/* Reads the bracket group at the head of the current text into *group and consumes it. */
CodResult readBracketGroup(Lexer* lexer, LangText* group);
/* lexRead and lexRead2: skips comments, and hints unless keepHints. */
CodResult readWord(Lexer* lexer, LangWord* word, bool keepHints);
/* Quotes the whole character at s for a message (one byte when it is not valid in charset). */
const CodChar* quoteChar(const CodUint8* s, CodUint32 len, CodUint16 charset);

}  // namespace oxi::lexer

#endif /* OXI_LEXER_INTERNAL_H */
