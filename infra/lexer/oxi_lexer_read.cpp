/*
 * oxi_lexer_read.cpp
 *    The reading operations that parsers use on top of the scanner: the next real word, keyword
 *    tests and alternatives, words of a required kind, name checks, the end of the text, and the
 *    special readers for raw words, passwords, Java names and database links.
 *
 * A "try" operation that does not match puts the current text back where it stood and leaves the
 * error record as it found it.
 */
#include <cstring>

#include "lexer/oxi_lexer_internal.h"
#include "string/oxi_collation.h"

using namespace oxi::lexer;

namespace {

/* Where the current text stands and what the error record holds, to go back to both. */
class ReadMark {
public:
    // The copy taken is the descriptor of the current text (position, pointer, length), so a mark
    // costs no allocation; error_ records the error state at the same moment through its default
    // constructor.
    explicit ReadMark(Lexer* lexer) : lexer_(lexer), depth_(lexer->stack.depth), text_(*current(lexer)) {}
    void restore() const
    {
        // The depth goes back first, because current() picks the slot by stack.depth: writing the
        // saved text before that could land it in another level's slot.
        lexer_->stack.depth = depth_;
        *current(lexer_) = text_;
        // Errors raised by the tried read are dropped here, so a failed try does not look like a
        // failed parse to the caller.
        error_.restore();
    }

private:
    Lexer* lexer_;
    CodUint32 depth_;
    LangText text_;
    ErrorMark error_;
};

/* Reads with lexRead and checks the kind; kind errors stand after the word that was read. */
CodResult readKind(Lexer* lexer, LangWord* word, CodUint32 kinds, CodError code, const CodChar* message)
{
    if (lexRead(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    // kinds is a mask of LWORD_ values, so one call can accept several kinds, as lexReadSize does
    // with LWORD_NUMBER | LWORD_SIZE. The word has already been consumed when the kind is refused;
    // only the try forms go back.
    if ((word->type & kinds) == 0) {
        LEX_RAISE_AT(current(lexer)->pos, code, "%s", message);
        return -1;
    }
    return 0;
}

/* The try form of a read: false, text and error record back as before, where the read fails. */
template <typename Read>
CodBool tryTo(Lexer* lexer, Read read)
{
    // The mark must be made before read() runs, since the read moves the text and may raise. Only
    // the lexer and the error record are covered: the caller's word keeps whatever the failed read
    // put in it.
    ReadMark mark(lexer);
    if (read() != 0) {
        mark.restore();
        return COD_FALSE;
    }
    return COD_TRUE;
}

bool isNameKind(CodUint32 type)
{
    return type == LWORD_NAME || type == LWORD_NAME_EX;
}

bool equalsReserved(const CodText& part)
{
    // Lengths are compared before the bytes, so a name that merely begins with a reserved one
    // passes; letters match without regard to ASCII case.
    for (const CodText& reserved : gInvalidTokenName) {
        if (part.len == reserved.len && headEqualsFold(bytesOf(part), reserved.str, part.len)) {
            return true;
        }
    }
    return false;
}

CodResult invalidName(CodTextPos pos)
{
    LEX_RAISE_AT(pos, ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
    return -1;
}

// Checks the word part by part. acceptReserved lifts both the keyword test and the list of
// reserved names, but the tests of the word's kind and of its bytes still hold.
CodResult doLexVerifyName(Lexer* lexer, LangWord* word, bool acceptReserved)
{
    if (!word->namable && !acceptReserved) {
        return invalidName(word->itext[0].pos);
    }
    CodUint32 count = lexWordCount(word);
    CodUint32 checked = 0;
    if (isNameKind(word->type)) {
        checked = count;
    } else if (word->type == LWORD_FUNCTION || word->type == LWORD_ALL_MEMBERS) {
        // The last part is the bracket group or the asterisk, not a name: "a.b(1)" has three parts
        // and only "a" and "b" are checked. A second group or a member after the group makes the
        // word LWORD_FUNCTION_MEMBER, which is refused below.
        checked = count - 1;
    } else {
        return invalidName(word->itext[0].pos);
    }
    const CodUint8* invalid = lexer->compat != nullptr ? lexer->compat->invalidNameChars : gInvalidNameChars;
    for (CodUint32 i = 0; i < checked; i++) {
        const LangText* part = lexWordItem(word, i);
        const CodText& text = part->value;
        // A quoted part still carries its quotes here, so its first byte tells it apart. It may
        // hold bytes that are invalid in a plain name, and may spell a reserved name.
        if (text.len > 0 && lexIsEnclosureChar(lexer, text.str[0])) {
            continue;
        }
        // Walk whole characters: a trail byte of a multi-byte set may look like an invalid byte.
        for (CodUint32 at = 0; at < text.len;) {
            if (invalid[static_cast<CodUint8>(text.str[at])]) {
                return invalidName(part->pos);
            }
            CodInt32 charLen = 1;
            if (codNextCharLengthB(&text, at, &charLen, lexer->charset) != 0) {
                guardErrorCode();
                return -1;
            }
            // The step is at least one byte, so that a reported length of zero cannot keep the
            // loop on the same character.
            at += charLen > 0 ? static_cast<CodUint32>(charLen) : 1;
        }
        // This comes after the byte walk, so a part with an invalid byte fails on that first; both
        // cases report the position of the part, not of the whole word.
        if (!acceptReserved && equalsReserved(text)) {
            return invalidName(part->pos);
        }
    }
    return 0;
}

/* Whether the current text holds nothing more for this statement, after skipping comments. */
bool atEnd(Lexer* lexer)
{
    // The comments skipped here stay skipped even when the answer is false, so a call can move the
    // current text.
    lexRemoveComment(lexer);
    const LangText* t = current(lexer);
    if (t->value.len == 0) {
        return true;
    }
    // A ";" ends the statement only in the outermost text and only when several statements are
    // allowed. It is not consumed: the caller sees hasMoreSql and finds the ";" at the head of the
    // text.
    if (t->value.str[0] == ';' && lexer->stack.depth == 0 && lexer->allowMoreSql) {
        lexer->hasMoreSql = COD_TRUE;
        return true;
    }
    return false;
}

/*
 * Raw words: the word is recorded one column and one offset after its first byte, as the
 * shell's messages expect; longer than 32000 bytes fails.
 */
CodResult takeRaw(Lexer* lexer, LangWord* word, CodUint32 n)
{
    LangText* t = current(lexer);
    if (n > LEX_MAX_RAW_WORD_LEN) {
        LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_STRING_TOO_LONG, "string exceeding limit %lu",
                     static_cast<unsigned long>(LEX_MAX_RAW_WORD_LEN));
        return -1;
    }
    // The word is made before advance, because part 0 takes its pointer and position from the head
    // of the text.
    newWord(word, t, n, LWORD_RAW, false);
    word->itext[0].pos.column++;
    word->itext[0].pos.offset++;
    // A raw word may hold a line feed inside quotes, so the line count has to be kept by advance
    // rather than advanceInLine.
    advance(t, n);
    return 0;
}

/* Starts a raw read: blanks skipped; true when the word is LWORD_EOF. */
bool startRaw(Lexer* lexer, LangWord* word)
{
    lexTrim(lexer);
    // atEnd also skips comments, so a raw read that starts at "-- x" goes on after that comment
    // instead of returning it as a word.
    if (!atEnd(lexer)) {
        return false;
    }
    newWord(word, current(lexer), 0, LWORD_EOF, false);
    return true;
}

/* The masked form in which a refused password is named: neither its bytes nor its length. */
constexpr const CodChar* kPasswordMask = "******";

}  // namespace

namespace oxi::lexer {

CodResult readWord(Lexer* lexer, LangWord* word, bool keepHints)
{
    // These fields are cleared up front because takeWord and takeSpan set only part 0, type and
    // subType; a keyword or name flag from the word's previous use would otherwise stay with an
    // operator or a number.
    word->namable = 0;
    word->isExtraMember = 0;
    word->isDblink = 0;
    word->tokenId = -1;
    for (;;) {
        if (lexFetch(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        // A comment is simply overwritten by the next fetch into the same word. Hints are treated
        // the same way unless the caller asked for them through lexRead2.
        if (word->type != LWORD_COMMENT && (keepHints || word->type != LWORD_HINT)) {
            return 0;
        }
    }
}

}  // namespace oxi::lexer

/* ---- reading words ---- */

CodResult lexRead(Lexer* lexer, LangWord* word)
{
    return readWord(lexer, word, false);
}

CodResult lexRead2(Lexer* lexer, LangWord* word)
{
    return readWord(lexer, word, true);
}

CodResult lexReadInMode(Lexer* lexer, LangWord* word, LexReadMode mode)
{
    LexReadMode saved = lexer->readMode;
    lexer->readMode = mode;
    // No return stands between setting the mode and putting it back, so a failed read cannot leave
    // the lexer in the borrowed mode.
    CodResult r = lexRead(lexer, word);
    lexer->readMode = saved;
    return r;
}

CodResult lexReread(Lexer* lexer, LangWord* word)
{
    // An end-of-text word consumed nothing, so there is nothing to go back over.
    if (word->type == LWORD_EOF) {
        return 0;
    }
    // lexRead would pass over a comment or hint and return the word after it, so these are fetched
    // again with lexFetch. The choice is made now because the new read overwrites the type.
    bool aside = word->type == LWORD_COMMENT || word->type == LWORD_HINT;
    lexRestore(lexer, word);
    CodResult r = aside ? lexFetch(lexer, word) : lexRead(lexer, word);
    if (r != 0) {
        guardErrorCode();
    }
    return r;
}

void lexRemoveComment(Lexer* lexer)
{
    for (;;) {
        lexTrim(lexer);
        LangText* t = current(lexer);
        const CodUint8* s = bytesOf(t->value);
        if (t->value.len < 2 || !((s[0] == '-' && s[1] == '-') || (s[0] == '/' && s[1] == '*'))) {
            return;
        }
        CodUint32 n = 0;
        if (!scanComment(s, t->value.len, &n)) {
            return;  // an unclosed block comment stays for the reader that fails on it
        }
        advance(t, n);
    }
}

/* ---- keywords and alternatives ---- */

CodBool lexTryRead2(Lexer* lexer, const CodChar* keyword, CodTextPos* pos)
{
    // Leading blanks and comments are consumed even when the keyword then fails to match; only the
    // keyword itself is left in place.
    lexRemoveComment(lexer);
    LangText* t = current(lexer);
    // The position is handed out whether or not the keyword matches, and points at the first byte
    // after blanks and comments, which is where a matched keyword began.
    if (pos != nullptr) {
        *pos = t->pos;
    }
    CodUint32 n = static_cast<CodUint32>(strlen(keyword));
    if (t->value.len == 0) {
        return n == 0;
    }
    const CodUint8* s = bytesOf(t->value);
    if (t->value.len < n || !headEqualsFold(s, keyword, n)) {
        return COD_FALSE;
    }
    // A keyword must end at a word boundary: "on" does not match the head of "only". A keyword
    // whose own last byte is a split character needs nothing after it, so a symbol can be matched
    // directly before a name or a number.
    bool ends = t->value.len == n || isSplit(lexer, s[n]) || (n > 0 && isSplit(lexer, keyword[n - 1]));
    if (!ends) {
        return COD_FALSE;
    }
    advance(t, n);
    return COD_TRUE;
}

CodBool lexTryRead(Lexer* lexer, const CodChar* keyword)
{
    return lexTryRead2(lexer, keyword, nullptr);
}

CodResult lexReadExpected(Lexer* lexer, const CodChar* keyword)
{
    if (lexTryRead(lexer, keyword)) {
        return 0;
    }
    // The failed try has already skipped blanks and comments, so the error points at the word that
    // stands where the keyword should be.
    LEX_RAISE_AT(current(lexer)->pos, ERR_OXS_LEXER_WORD_EXPECTED, "\"%s\" expected but missing", keyword);
    return -1;
}

// options is a list parted by "|", and *id receives the zero-based place of the match: for
// "on|off" and the text "OFF x" it is 1. Without a match *id is 0xFFFFFFFF and the text has moved
// only past blanks and comments.
CodBool lexTryReadOptions(Lexer* lexer, const CodChar* options, CodUint32* id)
{
    *id = 0xFFFFFFFFu;
    lexRemoveComment(lexer);
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 index = 0;
    for (const CodChar* alt = options;; index++) {
        const CodChar* bar = strchr(alt, '|');
        CodUint32 n = static_cast<CodUint32>(bar != nullptr ? bar - alt : strlen(alt));
        // Unlike a keyword, an alternative always needs a split character (or the end) after it.
        if (t->value.len >= n && headEqualsFold(s, alt, n) && (t->value.len == n || isSplit(lexer, s[n]))) {
            advance(t, n);
            *id = index;
            return COD_TRUE;
        }
        // No further bar means the alternative just tried was the last. The order of the list does
        // not matter for shared beginnings: with "in|int" and the text "int", "in" is refused
        // because "t" is no split character.
        if (bar == nullptr) {
            return COD_FALSE;
        }
        alt = bar + 1;
    }
}

CodResult lexReadOptions(Lexer* lexer, const CodChar* options, CodUint32* id)
{
    if (lexTryReadOptions(lexer, options, id)) {
        return 0;
    }
    LEX_RAISE_AT(current(lexer)->pos, ERR_OXS_LEXER_WORD_EXPECTED, "\"%s\" expected but missing", options);
    return -1;
}

CodBool lexTryReadHint(Lexer* lexer, LangWord* word)
{
    // A failed read and a word of another kind both become -1, so tryTo undoes either one.
    // lexRead2 is needed because lexRead would drop the hint.
    return tryTo(lexer, [&] { return lexRead2(lexer, word) == 0 && word->type == LWORD_HINT ? 0 : -1; });
}

CodBool lexTryReadBrackets(Lexer* lexer, LangWord* word)
{
    return tryTo(lexer, [&] { return lexRead(lexer, word) == 0 && word->type == LWORD_BRACKETS ? 0 : -1; });
}

CodBool lexIsEncloseBrackets(Lexer* lexer)
{
    ReadMark mark(lexer);
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    // Looks two words ahead: "(a)" at the end of the text counts as enclosed, while "(a) + b" does
    // not, because there the brackets are only an operand. A failure of either read gives false.
    bool enclosed = lexRead(lexer, &word) == 0 && word.type == LWORD_BRACKETS && lexRead(lexer, &word) == 0 &&
                    word.type != LWORD_OPERATOR;
    // The mark is restored on both answers, since this is a pure look-ahead and the caller reads
    // the brackets itself.
    mark.restore();
    return enclosed;
}

/* ---- words of a required kind ---- */

CodResult lexReadNumber(Lexer* lexer, LangWord* word)
{
    // A number with a size letter, such as 10K, is scanned as LWORD_SIZE and so is refused here;
    // lexReadSize takes both forms.
    return readKind(lexer, word, LWORD_NUMBER, ERR_OXS_LEXER_NUMBER_EXPECTED, "number expected");
}

CodBool lexTryReadNumber(Lexer* lexer, LangWord* word)
{
    return tryTo(lexer, [&] { return lexReadNumber(lexer, word); });
}

CodResult lexReadSize(Lexer* lexer, LangWord* word)
{
    return readKind(lexer, word, LWORD_NUMBER | LWORD_SIZE, ERR_OXS_LEXER_SIZE_EXPECTED, "size expected");
}

CodResult lexReadString(Lexer* lexer, LangWord* word)
{
    return readKind(lexer, word, LWORD_STRING, ERR_OXS_LEXER_STRING_EXPECTED, "string expected");
}

CodBool lexTryReadString(Lexer* lexer, LangWord* word)
{
    return tryTo(lexer, [&] { return lexReadString(lexer, word); });
}

CodResult lexReadBrackets(Lexer* lexer, LangWord* word)
{
    return readKind(lexer, word, LWORD_BRACKETS, ERR_OXS_LEXER_BRACKET_EXPECTED, "bracket expected");
}

CodResult lexReadName(Lexer* lexer, LangWord* word)
{
    // The name is verified only after a successful read, because a failed one leaves no complete
    // word to check.
    if (lexRead(lexer, word) != 0 || lexVerifyName(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodBool lexTryReadName(Lexer* lexer, LangWord* word)
{
    return tryTo(lexer, [&] { return lexReadName(lexer, word); });
}

CodResult lexReadNameInMode(Lexer* lexer, LangWord* word, LexReadMode mode)
{
    // The mode governs the read alone and is back to its former value by the time the name is
    // verified. It decides whether "a.b(1)" arrives as one word or as several.
    if (lexReadInMode(lexer, word, mode) != 0 || lexVerifyName(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult lexReadDataType(Lexer* lexer, LangWord* word)
{
    if (lexReadInMode(lexer, word, LREAD_MODE_COMBINED) != 0) {
        guardErrorCode();
        return -1;
    }
    // The scanner matches keywords against the first part only. Once more parts follow, as in
    // "s.t", that match says nothing about the whole name, so it is cleared.
    if (lexWordCount(word) > 1) {
        word->tokenId = -1;
    }
    return 0;
}

/* ---- checking names ---- */

CodResult lexVerifyName(Lexer* lexer, LangWord* word)
{
    return doLexVerifyName(lexer, word, false);
}

CodResult lexVerifyIdentifier(Lexer* lexer, LangWord* word)
{
    return doLexVerifyName(lexer, word, true);
}

CodResult lexReadRoleName(Lexer* lexer, LangWord* word)
{
    // Taken before the read, so that the error raised by a refused "connect" can be removed
    // without touching errors recorded earlier.
    ErrorMark before;
    if (lexRead(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    if (lexVerifyName(lexer, word) == 0) {
        return 0;
    }
    const CodText& part = word->itext[0].value;
    // "connect", in any letter case, is accepted as a role name although the name check refuses
    // it. Any other failure of the check stays in the error record and is returned.
    if (codGetErrorCode() == ERR_OXS_LEXER_VARIANT_NAME_INVALID && part.len == 7 &&
        headEqualsFold(bytesOf(part), "connect", 7)) {
        before.restore();
        return 0;
    }
    return -1;
}

CodResult lexReadTableName(Lexer* lexer, LangWord* word, LexReadMode mode)
{
    ErrorMark before;
    if (lexReadInMode(lexer, word, mode) == 0) {
        return 0;
    }
    // A name that is too long keeps its own message; every other failed read is reported as a
    // missing or invalid table name. The kind of a word that was read successfully is not tested
    // here.
    if (codGetErrorCode() == ERR_OXS_LEXER_NAME_TOO_LONG) {
        return -1;
    }
    // The error of the read is removed first, so that the new one replaces it instead of being
    // stacked on top.
    before.restore();
    LEX_RAISE_AT(word->itext[0].pos, ERR_OXS_PARSER_INVALID_TABLE_NAME, "missing or invalid table name");
    return -1;
}

CodResult lexReadDblinkName(Lexer* lexer, LangWord* word)
{
    LexReadMode saved = lexer->readMode;
    // In single mode the scanner stops after one name part. The dotted parts are joined by the
    // loop below, which applies its own rules to each of them.
    lexer->readMode = LREAD_MODE_SINGLE;
    // The lambda gives all the early returns one common exit, where the read mode is put back.
    CodResult r = [&]() -> CodResult {
        lexTrim(lexer);
        if (lexRead(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        if (!word->namable) {
            LEX_RAISE_AT(word->itext[0].pos, ERR_OXS_LEXER_INVALID_SYMBOL, "invalid symbol %c", '@');
            return -1;
        }
        for (;;) {
            LangWord sub;
            bool dotted = false;
            // readAfterDot initializes sub only when it finds a dot, so sub must not be used
            // before dotted has been tested.
            if (readAfterDot(lexer, &sub, &dotted) != 0) {
                return -1;
            }
            if (!dotted) {
                return 0;
            }
            if (sub.type != LWORD_NAME) {
                return invalidName(sub.itext[0].pos);
            }
            // Here each part must be usable as a name, not just the first. A keyword among the
            // later parts is reported at the start of the whole name, while a part of the wrong
            // kind is reported where it stands.
            if (!sub.namable) {
                return invalidName(word->itext[0].pos);
            }
            LangText* part = nullptr;
            if (lexNewItems(word, &part) != 0) {
                // The failure to add a part carries no text position of its own from this
                // function, so it is tied to the part that did not fit.
                codSetPos(sub.itext[0].pos);
                return -1;
            }
            *part = sub.itext[0];
        }
    }();
    lexer->readMode = saved;
    return r;
}

CodResult lexCheckDblinkNotAllowed(Lexer* lexer)
{
    CodTextPos at;
    // The position is asked for through at because a match consumes the "@", and the current text
    // then stands behind it.
    if (!lexTryRead2(lexer, "@", &at)) {
        return 0;
    }
    LEX_RAISE_AT(at, ERR_OXS_VERIFY_DBLINK_TABLE_EXCL, "operations on dblink table are not allowed");
    return -1;
}

/* ---- end of text ---- */

CodBool lexTryReadEof(Lexer* lexer)
{
    return atEnd(lexer);
}

CodResult lexReadEof(Lexer* lexer)
{
    if (atEnd(lexer)) {
        return 0;
    }
    const LangText* t = current(lexer);
    // The whole first character is quoted, not its first byte, so that a multi-byte character is
    // not cut in the message.
    const CodChar* found = quoteChar(bytesOf(t->value), t->value.len, lexer->charset);
    LEX_RAISE_AT(t->pos, ERR_CMM_PARSER_ERROR, "end of text expected but %s found", found);
    return -1;
}

/* ---- collecting and raw reading ---- */

CodResult lexReadTextUntilWord(Lexer* lexer, LangWord* word, const CodChar* untilWord, const CodChar* keyWord,
                               CodUint32 maxItems, CodText* text, CodUint32 bufSize)
{
    // When the closing word comes at once, it is consumed and text is left exactly as the caller
    // passed it, without a terminating NUL.
    if (lexTryRead(lexer, untilWord)) {
        return 0;
    }
    // The NUL stays inside the room given: the words may take bufSize - 1 bytes.
    CodUint32 room = bufSize > 0 ? bufSize - 1 : 0;
    // The next word; the end of the text before the closing word is an error.
    auto next = [&]() -> CodResult {
        if (lexRead(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        // lexRead succeeds at the end of the text, so the missing closing word has to be
        // recognized by the word's kind; otherwise the loop below would not end.
        if (word->type == LWORD_EOF) {
            LEX_RAISE_AT(current(lexer)->pos, ERR_OXS_LEXER_WORD_EXPECTED, "\"%s\" expected but missing", keyWord);
            return -1;
        }
        return 0;
    };
    if (next() != 0) {
        return -1;
    }
    if (codTextCopy(&word->itext[0].value, text, room) != 0) {
        guardErrorCode();
        return -1;
    }
    // The first word is always taken: only words read once the limit was reached are too many.
    CodUint32 limit = maxItems > 0 ? maxItems : 1;
    // count is the number of words read so far. With maxItems 2 and the words "a b c" before the
    // closing word, "a b" is collected, "c" is read at count 2 and skipped, and the closing word
    // is met at count 3, which exceeds the limit and fails.
    for (CodUint32 count = 1;; count++) {
        CodTextPos at;
        // The closing word is tried before each further read, so that it is not collected as an
        // ordinary word.
        if (lexTryRead2(lexer, untilWord, &at)) {
            if (count > limit) {
                LEX_RAISE_AT(at, ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word %s", codErrT2S(text));
                return -1;
            }
            // The byte kept back when room was computed from bufSize takes this NUL; text->len
            // does not count it.
            text->str[text->len] = '\0';
            return 0;
        }
        if (next() != 0) {
            return -1;
        }
        // Past maxItems the words are only skipped, to find out whether the closing word comes.
        if (count < maxItems &&
            (codTextConcatChar(text, room, ' ') != 0 || codTextConcat(text, room, &word->itext[0].value) != 0)) {
            return -1;
        }
    }
}

CodResult lexReadWord(Lexer* lexer, LangWord* word)
{
    if (startRaw(lexer, word)) {
        return 0;
    }
    const LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    bool stopAtSemicolon = lexer->stack.depth == 0 && lexer->allowMoreSql;
    bool quoted = false;
    CodUint32 n = 0;
    for (; n < t->value.len; n++) {
        CodUint8 c = s[n];
        if (c == '\'') {
            // A doubled quote closes and reopens the quoted stretch, so it needs no case of its
            // own. Blanks inside quotes belong to the word: "a'b c' d" gives "a'b c'". An unclosed
            // quote runs to the end of the text.
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\n')) {
            break;
        } else if (!quoted && c == ';' && stopAtSemicolon) {
            // The ";" is left unread, as at the end of a statement elsewhere, and the flag tells
            // the caller that more text follows.
            lexer->hasMoreSql = COD_TRUE;
            break;
        }
    }
    return takeRaw(lexer, word, n);
}

CodResult lexReadDateFormatWord(Lexer* lexer, LangWord* word)
{
    if (startRaw(lexer, word)) {
        return 0;
    }
    const LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    // n stays 0 when the first byte is neither a quote nor a name byte: the result is then an
    // empty raw word and the text does not move.
    CodUint32 n = 0;
    if (s[0] == '\'') {
        // The word goes on past the closing quote up to a space, so text attached to the literal
        // belongs to it. Line feeds do not end this form.
        bool quoted = false;
        for (; n < len; n++) {
            if (s[n] == '\'') {
                quoted = !quoted;
            } else if (!quoted && s[n] == ' ') {
                break;
            }
        }
    } else if (s[0] == '"') {
        const void* close = len > 1 ? memchr(s + 1, '"', len - 1) : nullptr;
        if (close == nullptr) {
            LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_INCOMPLETE_BRACKET, "incomplete bracket");
            return -1;
        }
        // The length takes in both quotes: in "ab" with its quotes the closing one is at byte 3,
        // which gives 4.
        n = static_cast<CodUint32>(static_cast<const CodUint8*>(close) - s) + 1;
    } else if (g_typeMap[s[0]] == LWORD_NAME) {
        while (n < len && g_typeMap[s[n]] == LWORD_NAME) {
            n++;
        }
    }
    return takeRaw(lexer, word, n);
}

/* ---- special readers ---- */

CodResult lexReadPassword(Lexer* lexer, LangWord* word)
{
    lexTrim(lexer);
    LangText* t = current(lexer);
    if (t->value.len == 0) {
        LEX_RAISE_AT(t->pos, ERR_OXS_LEXER_PASSWORD_EXPECTED, "password text expected");
        return -1;
    }
    const CodUint8* s = bytesOf(t->value);
    CodUint32 n = 0;
    CodUint32 quotes = 0;
    for (; n < t->value.len; n++) {
        // Split characters count only while the number of quotes seen is even, that is, outside
        // quotes; a quoted password may therefore hold them.
        if (s[n] == '"') {
            quotes++;
        } else if (quotes % 2 == 0 && gSplitPasswordChars[s[n]]) {
            break;
        }
    }
    const CodUint8* tableEnds = lexer->compat != nullptr ? lexer->compat->splitChars : nullptr;
    bool valid;
    if (quotes > 0) {
        // At least one quote was seen, so n is at least 1 and s[n - 1] exists. With a dialect, its
        // table of split characters decides what may stand at both ends.
        bool ends = tableEnds != nullptr ? (tableEnds[s[0]] && tableEnds[s[n - 1]]) : (s[0] == '"' && s[n - 1] == '"');
        // Exactly one pair of quotes with at least one byte between them: an empty pair has n
        // equal to 2 and is refused, and so is a third quote anywhere.
        valid = quotes == 2 && n >= 3 && ends;
    } else {
        valid = true;
        for (CodUint32 i = 0; i < n && valid; i++) {
            valid = !gInvalidPasswordChars[s[i]];
        }
    }
    if (!valid) {
        // The text read is a secret even when it is malformed: it never reaches a message.
        LEX_RAISE_AT(t->pos, ERR_OXS_PARSER_INVALID_WORD, "invalid word %s", kPasswordMask);
        return -1;
    }
    newWord(word, t, n, LWORD_PASSWORD, false);
    if (quotes > 0) {
        lexRemoveWrapper(&word->itext[0]);
    }
    // n still counts the quotes, so the text moves past the closing one whatever was done to part
    // 0.
    advance(t, n);
    return 0;
}

CodResult lexReadExtJavaName(Lexer* lexer, LangWord* word, LangText* methodName)
{
    lexTrim(lexer);
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    CodUint32 n = 0;
    // len stands for "no dot seen": the loop only looks at bytes before len, so a real dot can
    // never have that value.
    CodUint32 lastDot = len;
    for (; n < len && !gJavaNameSplitChars[s[n]]; n++) {
        if (s[n] == '.') {
            lastDot = n;
        }
    }
    // The test for n == 0 must come first, since the text may be empty and s[0] is read next. At
    // least one dot is required, to part the method from its class.
    if (n == 0 || g_typeMap[s[0]] != LWORD_NAME || lastDot == len) {
        CodText bad{t->value.str, n, 0};
        LEX_RAISE_AT(t->pos, ERR_PL_INVALID_EXT_JAVA_SIG, "invalid external java procedure signature %s",
                     codErrT2S(&bad));
        return -1;
    }
    // For "pkg.Cls.run(" n is 11 and lastDot is 7, so the method starts at byte 8 and has 11 - 7 -
    // 1 = 3 bytes. This is worked out before advance moves the head that the offsets count from.
    methodName->pos = posAfter(t->pos, s, lastDot + 1);
    methodName->value.str = t->value.str + lastDot + 1;
    methodName->value.len = n - lastDot - 1;
    methodName->value.aux = 0;
    // The word keeps the whole dotted name as a single part, unlike a name read by the scanner,
    // and no keyword is looked up.
    newWord(word, t, n, LWORD_NAME, true);
    advance(t, n);
    return 0;
}

CodResult lexGetBracketsLeader(Lexer* lexer, const LangText* text, LangWord* leader)
{
    // Works on a copy of the descriptor, so the caller's text keeps its brackets and its position.
    LangText group = *text;
    for (;;) {
        lexRemoveWrapper(&group);
        if (lexPush(lexer, &group) != 0) {
            guardErrorCode();
            return -1;
        }
        CodResult r = lexRead(lexer, leader);
        // The pop comes before the result is looked at, so the stack is balanced on failure too
        // and the text below is current again.
        lexPop(lexer);
        if (r != 0) {
            guardErrorCode();
            return -1;
        }
        // For "((a, b))" the first round reads the group "(a, b)", and the second reads "a", which
        // is the leader.
        if (leader->type != LWORD_BRACKETS) {
            return 0;
        }
        // One level at a time: the stack never grows past one pushed group.
        group = leader->itext[0];
    }
}

void lexSkipErrLine(Lexer* lexer)
{
    // An error inside a pushed text gives up that whole text, and only that one level; the text
    // below continues from where it stands.
    if (lexer->stack.depth > 0) {
        lexPop(lexer);
        return;
    }
    LangText* t = current(lexer);
    const void* lf = t->value.len > 0 ? memchr(t->value.str, '\n', t->value.len) : nullptr;
    // The line feed itself is not counted, so it stays at the head of the text; without one,
    // everything left is skipped.
    CodUint32 n = lf != nullptr ? static_cast<CodUint32>(static_cast<const CodChar*>(lf) - t->value.str) : t->value.len;
    advance(t, n);
}

// Moves the text to the end of the next line that holds a single "/" and otherwise only spaces or
// tabs. In "a b\n / \nc" that line covers bytes 4 to 6, so 7 bytes are consumed and the text then
// begins with the line feed after it.
void lexRead2Backslash(Lexer* lexer)
{
    LangText* t = current(lexer);
    const CodUint8* s = bytesOf(t->value);
    CodUint32 len = t->value.len;
    // Line by line: the text's head counts as the start of a line.
    for (CodUint32 start = 0; start < len;) {
        const void* lf = memchr(s + start, '\n', len - start);
        CodUint32 end = lf != nullptr ? static_cast<CodUint32>(static_cast<const CodUint8*>(lf) - s) : len;
        CodUint32 slashes = 0;
        bool onlySlash = true;
        for (CodUint32 i = start; i < end && onlySlash; i++) {
            if (s[i] == '/') {
                slashes++;
            } else if (s[i] != ' ' && s[i] != '\t') {
                onlySlash = false;
            }
        }
        // Blank lines have no slash and "//" has two, so neither ends the skipping.
        if (onlySlash && slashes == 1) {
            advance(t, end);
            return;
        }
        // On a last line without a line feed end equals len, so start passes len and the loop
        // stops.
        start = end + 1;
    }
    // No such line was found: all that remains is consumed.
    advance(t, len);
}
