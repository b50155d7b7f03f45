// Outside text through the SQL lexer: the scanner and the reading operations in an order the
// input chooses. Checks, beyond "no crash and no overrun": every position agrees with the bytes
// before it (offset, line and column), every word part lies inside the text, the text only moves
// forward, caller buffers keep the bytes past their room, a refused password is never echoed, and
// every failure carries a code of the lexer's own.
//
// Input: byte 0 chooses the set-up (read mode, several statements, dialect hooks); the next
// (byte 0 >> 4) + 1 bytes are the operations, used in a cycle; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lexer/oxi_lexer.h"
#include "memory/oxi_memory.h"
#include "string/oxi_charset.h"

namespace {

// Traps rather than using assert, so a failed check stops the process in a build with NDEBUG too.
void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

// The token keeps the pointer and copies nothing, so text must outlive the token sets. String
// literals do. The length leaves out the terminator.
LangToken tok(const char* text, CodUint32 id, bool namable)
{
    return LangToken{CodText{const_cast<CodChar*>(text), static_cast<CodUint32>(strlen(text)), 0}, 0, id,
                     TOKEN_KEYWORD, static_cast<CodBool>(namable)};
}

LangToken gTokens[] = {tok("AS", 1, false),     tok("CONNECT", 2, false), tok("FROM", 3, false),
                       tok("NUMBER", 4, true),  tok("SELECT", 5, false),  tok("TABLE", 6, true)};
LangTokenSet gSet = {nullptr, gTokens, sizeof(gTokens) / sizeof(gTokens[0])};
// TABLE also stands in gTokens, there with id 6 and namable. With the dialect hooks on, the lexer
// holds two sets that disagree about the same word.
LangToken gDialectTokens[] = {tok("TABLE", 60, false)};
LangTokenSet gDialectSet = {nullptr, gDialectTokens, 1};

// Adapter to the allocator shape that lexInitWordItems takes. The owner must be the MemoryContext
// handed over beside it. Blocks are not freed one by one but go when the context is destroyed.
CodResult contextAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}

// Both statics are set up on the first call and last for the whole process, so inputs share one
// pool while each makes and destroys its own context.
MemoryPool* pool()
{
    static MemoryPool p;
    static bool made = mpoolCreate(64, 65536, MEM_RSRC_OTHERS, "lexer fuzz", &p) == 0;
    check(made);
    return &p;
}

// Call it only after a failure: code 0 is in none of the ranges, so an operation that fails
// without raising an error is caught as well.
bool lexerCode(CodError code)
{
    return (code >= 4101 && code <= 4129) || code == 4202 || code == 4209 || code == 4225 || code == 4916 ||
           code == 5292 || code == 207 || code == 213 || code == 215 ||
           (code >= 101 && code <= 105) ||  // word parts the context cannot hold
           code == 220 || code == 221;      // a broken UTF-8 character under a name check
}

// Holds a view of the fuzzed text, not a copy, so that buffer must stay alive and unmoved while
// the checker is used.
struct Checker {
    const CodChar* base;
    CodUint32 size;

    // The position a byte offset must have: lines and columns counted by bytes.
    CodTextPos expected(CodUint32 offset) const
    {
        CodTextPos p{1, 1, 0};
        for (CodUint32 i = 0; i < offset; i++) {
            if (base[i] == '\n') {
                p.line++;
                p.column = 1;
            } else {
                p.column++;
            }
        }
        p.offset = offset;
        return p;
    }

    // The shift is how far a recorded position may differ from the start of its text. It applies
    // to offset and column but not to the line. A negative shift works through unsigned
    // wrap-around: offset 5 with shift -1 gives 4.
    void position(const CodChar* at, CodTextPos pos, CodInt32 shift) const
    {
        // One past the last byte is allowed, because an empty text at the end starts there. The
        // range must hold before the subtraction below means anything.
        check(at >= base && at <= base + size);
        CodUint32 offset = static_cast<CodUint32>(at - base);
        CodTextPos want = expected(offset);
        check(pos.offset == offset + shift);
        check(pos.line == want.line);
        check(pos.column == want.column + shift);
    }

    void text(const LangText& t, CodInt32 shift = 0) const
    {
        // Bounding the length first keeps a wild value from distorting the pointer sum on the next
        // line.
        check(t.value.len <= size);
        check(t.value.str >= base && t.value.str + t.value.len <= base + size);
        position(t.value.str, t.pos, shift);
    }

    void word(LangWord* w) const
    {
        // Only the first part can be shifted. A bit string whose text starts at offset 5 on the
        // first line must report offset 4 and column 5, while a raw word there must report 6 and
        // 7. The other parts must match exactly.
        CodInt32 shift = w->type == LWORD_RAW ? 1 : w->type == LWORD_BIT_STRING ? -1 : 0;
        text(w->itext[0], shift);
        for (CodUint32 i = 1; i < lexWordCount(w); i++) {
            text(*lexWordItem(w, i));
        }
    }

    void lexer(Lexer* lx) const
    {
        // The depth is the index of the top text, not a count, hence the strict bound here and the
        // inclusive loop below.
        check(lx->stack.depth < LEX_STACK_SIZE);
        for (CodUint32 d = 0; d <= lx->stack.depth; d++) {
            text(lx->stack.texts[d]);
        }
    }
};

}  // namespace

// Each step saves the current text, runs one operation, judges its result, checks the positions
// and then makes sure the run moves on. The one word w is carried from step to step, so later
// operations meet what earlier ones left in it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    CodUint8 config = data[0];
    // Gives 1 to 16 operations, so the modulo on ops.size() has no zero divisor. For 0x35 there
    // are 4 operations, read mode 1, bit 2 set and UTF8, as bit 3 is clear. An input that ends
    // right after its operations is run with an empty text.
    size_t opCount = (config >> 4) + 1;
    if (size < 1 + opCount) {
        return 0;
    }
    std::vector<CodUint8> ops(data + 1, data + 1 + opCount);
    // The text in a buffer of its own exact size, so that any read past it is caught.
    std::vector<CodChar> buf(data + 1 + opCount, data + size);
    CodText text{buf.data(), static_cast<CodUint32>(buf.size()), 0};
    Checker checker{buf.data(), text.len};

    MemoryContext* ctx = nullptr;
    check(mctxCreate(pool(), &ctx) == 0);
    Lexer lx{};
    lexInit(&lx, &text, &gSet, (config & 8) ? ASCII : UTF8, nullptr, (config & 4) != 0);
    // The value 3 folds back to mode 0, which leaves it free to switch on the dialect hooks below.
    lx.readMode = static_cast<LexReadMode>((config & 3) % 3);
    CompatLexer compat{};
    if ((config & 3) == 3) {
        compat.tokenSet = &gDialectSet;
        // The tables are copied before '#' is added as a split character, so the globals stay the
        // same for later inputs.
        memcpy(compat.splitChars, gSplitChars, sizeof(compat.splitChars));
        compat.splitChars[static_cast<CodUint8>('#')] = 1;
        memcpy(compat.invalidNameChars, gInvalidNameChars, sizeof(compat.invalidNameChars));
        lx.compat = &compat;
    }
    LangWord w;
    lexInitWordItems(contextAlloc, ctx, &w);
    // True once an operation has filled w, and false again after a failure. Reread and the section
    // check depend on it.
    bool haveWord = false;

    codCleanError();
    // Rereads can go back and some operations read nothing, so the step count is capped. A text of
    // 10 bytes gets at most 104 steps.
    CodUint32 limit = text.len * 4 + 64;
    for (CodUint32 step = 0; step < limit; step++) {
        // A copy, not the pointer, since operations change the current text in place.
        LangText before = *lexCurrText(&lx);
        CodUint32 depthBefore = lx.stack.depth;
        CodUint8 op = ops[step % ops.size()];
        CodResult r = 0;
        // Operations that do not fill w, or check it themselves, set this to false so that a stale
        // word is not checked as a new one.
        bool wordRead = true;
        // The remainder picks the operation and the top bit its variant: 4 and 134 both reach case
        // 4, but 4 tries "(" and 134 tries "FROM".
        switch (op % 26) {
            case 0:
                r = lexRead(&lx, &w);
                break;
            case 1:
                r = lexRead2(&lx, &w);
                break;
            case 2:
                r = lexReadInMode(&lx, &w, LREAD_MODE_COMBINED);
                break;
            case 3:
                r = lexReadInMode(&lx, &w, LREAD_MODE_FUNCTION);
                break;
            case 4:
                wordRead = false;
                lexTryRead(&lx, (op & 0x80) ? "FROM" : "(");
                break;
            case 5: {
                wordRead = false;
                CodUint32 id = 0;
                r = lexReadOptions(&lx, "ON|OFF|=|(", &id);
                // The list has four options, so a successful match must give an index from 0 to 3.
                check(r != 0 || id < 4);
                break;
            }
            case 6:
                r = lexReadName(&lx, &w);
                break;
            case 7:
                r = lexReadTableName(&lx, &w, LREAD_MODE_COMBINED);
                break;
            case 8:
                r = lexReadDblinkName(&lx, &w);
                break;
            case 9:
                wordRead = false;
                r = lexCheckDblinkNotAllowed(&lx);
                break;
            case 10:
                wordRead = false;
                r = lexReadEof(&lx);
                break;
            case 11: {
                wordRead = false;  // the closing word may come first, leaving the word unread
                char out[17];
                memset(out, 'Z', sizeof(out));
                CodText collected{out, 0, 0};
                r = lexReadTextUntilWord(&lx, &w, "FROM", "FROM", 3, &collected, 16);
                // The call is told of 16 bytes of room while the array has 17, so the last byte
                // shows a write past the room.
                check(out[16] == 'Z');
                check(collected.len < 16);
                break;
            }
            case 12:
                r = lexReadWord(&lx, &w);
                break;
            case 13:
                r = lexReadDateFormatWord(&lx, &w);
                break;
            case 14: {
                r = lexReadPassword(&lx, &w);
                if (r != 0 && codGetErrorCode() == ERR_OXS_PARSER_INVALID_WORD) {
                    // The whole message is compared, so any piece of the refused text in it fails.
                    // This has to come before the common failure path clears the error.
                    check(strcmp(codGetLastErrorMsg(), "invalid word ******") == 0);
                }
                break;
            }
            case 15: {
                LangText method{};
                r = lexReadExtJavaName(&lx, &w, &method);
                if (r == 0) {
                    checker.text(method);
                }
                break;
            }
            case 16:
                wordRead = false;
                if (lexTryReadBrackets(&lx, &w)) {
                    checker.word(&w);
                    if (op & 0x80) {
                        LangWord leader;
                        lexInitWordItems(contextAlloc, ctx, &leader);
                        // The leader gets a word of its own because the brackets' text in w is the
                        // input here. Its failure does not go into r, so the error is checked and
                        // cleared on the spot, or the success path would find it.
                        if (lexGetBracketsLeader(&lx, &w.itext[0], &leader) == 0) {
                            checker.word(&leader);
                        } else {
                            check(lexerCode(codGetErrorCode()));
                            codCleanError();
                        }
                    } else {
                        // After the push, the next operations read inside the brackets until that
                        // text is used up or popped.
                        r = lexPushWord(&lx, &w);
                    }
                }
                break;
            case 17:
                wordRead = false;
                if (lexTryReadHint(&lx, &w)) {
                    checker.word(&w);
                    r = lexPushWord(&lx, &w);
                }
                break;
            case 18:
                wordRead = false;
                lexIsEncloseBrackets(&lx);
                // This is a look ahead only, so text and position must both be unchanged.
                check(memcmp(&before, lexCurrText(&lx), sizeof(before)) == 0);
                break;
            case 19:
                r = lexReadRoleName(&lx, &w);
                break;
            case 20:
                r = lexReadDataType(&lx, &w);
                break;
            case 21:
                // Rereading needs a word that was really read, and the end of the text is not one.
                if (haveWord && w.type != LWORD_EOF) {
                    r = lexReread(&lx, &w);
                } else {
                    wordRead = false;
                }
                break;
            case 22:
                wordRead = false;
                if (haveWord) {
                    char section[LEX_WORD_SECTION_SIZE + 1];
                    section[LEX_WORD_SECTION_SIZE] = 'Z';
                    for (CodUint32 i = 0; i < lexWordCount(&w); i++) {
                        lexGetWordSection(&w, i, section, lx.charset);
                        check(section[LEX_WORD_SECTION_SIZE] == 'Z');
                        check(strlen(section) < LEX_WORD_SECTION_SIZE);
                    }
                }
                // Runs with or without a held word and at whatever depth the input has reached.
                // The stack check after the switch covers the result.
                lexPop(&lx);
                break;
            case 23:
                wordRead = false;
                lexSkipErrLine(&lx);
                break;
            case 24:
                wordRead = false;
                if (op & 0x80) {
                    lexRead2Backslash(&lx);
                } else {
                    lexMove(&lx, 1);
                }
                break;
            default:
                if (op & 0x80) {
                    // When nothing was read, w is neither checked nor marked as held.
                    wordRead = lexTryReadNumber(&lx, &w);
                } else {
                    wordRead = lexTryReadString(&lx, &w);
                }
                break;
        }
        if (r != 0) {
            check(lexerCode(codGetErrorCode()));
            codCleanError();
            // Moves past the failed line so that the same error is not met again at once. The word
            // is dropped because a failed read may have left it half filled.
            lexSkipErrLine(&lx);
            haveWord = false;
        } else {
            // Covers the try operations too: finding nothing is no failure and must not leave an
            // error behind.
            check(codGetErrorCode() == 0);
            if (wordRead) {
                checker.word(&w);
                haveWord = true;
            }
        }
        checker.lexer(&lx);
        LangText* now = lexCurrText(&lx);
        // Pointers are compared only at equal depth, since a push or pop makes another text the
        // current one.
        if (lx.stack.depth == depthBefore && now->value.str < before.value.str) {
            // Only a reread goes back, and never before the word it reads again.
            check((op % 26) == 21);
        }
        bool stuck = lx.stack.depth == depthBefore && now->value.str == before.value.str;
        if (stuck && now->value.len == 0) {
            // An empty outermost text ends the run. An empty inner one is popped, and reading goes
            // on in the text around it.
            if (lx.stack.depth == 0) {
                break;
            }
            lexPop(&lx);
        } else if (stuck && (step % ops.size()) == ops.size() - 1) {
            lexMove(&lx, 1);  // a whole cycle of operations that read nothing: step over a byte
        }
    }
    // Releases all that was allocated through contextAlloc, so no word may be used after this.
    mctxDestroy(ctx);
    codCleanError();
    return 0;
}
