// A lexer over a test's own text with a small keyword table, and a word whose parts beyond the
// fourth come from the fixture's memory context.
#ifndef TESTS_INFRA_LEXER_LEXER_FIXTURE_H
#define TESTS_INFRA_LEXER_LEXER_FIXTURE_H

#include <string>
#include <vector>

#include "infra/context_fixture.h"
#include "infra/text_util.h"
#include "lexer/oxi_lexer.h"
#include "string/oxi_charset.h"

namespace lextest {

enum Kw : CodUint32 {
    KW_AS = 1,
    KW_CONNECT = 2,
    KW_FROM = 3,
    KW_INT = 4,
    KW_NUMBER = 5,
    KW_SELECT = 6,
    KW_TABLE = 7,
    KW_VAR_POP = 8,
    KW_VARCHAR = 9,
};

inline LangToken token(const char* text, CodUint32 id, CodUint16 type, bool namable)
{
    return LangToken{textOf(text), 0, id, type, static_cast<CodBool>(namable)};
}

// Sorted as the lexer's binary search needs: "_" folds below the letters.
inline LangToken gTokens[] = {
    token("AS", KW_AS, TOKEN_KEYWORD, false),
    token("CONNECT", KW_CONNECT, TOKEN_KEYWORD, false),
    token("FROM", KW_FROM, TOKEN_KEYWORD, false),
    token("INT", KW_INT, TOKEN_DATATYPE, true),
    token("NUMBER", KW_NUMBER, TOKEN_DATATYPE, true),
    token("SELECT", KW_SELECT, TOKEN_KEYWORD, false),
    token("TABLE", KW_TABLE, TOKEN_KEYWORD, true),
    token("VAR_POP", KW_VAR_POP, TOKEN_EXPR, true),
    token("VARCHAR", KW_VARCHAR, TOKEN_DATATYPE, true),
};

inline LangTokenSet gTokenSet = {nullptr, gTokens, sizeof(gTokens) / sizeof(gTokens[0])};

inline CodResult contextAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}

// What a test compares of a word: kind, subtype and every part's text.
struct Word {
    CodUint32 type;
    CodUint8 sub;
    std::vector<std::string> parts;
    bool operator==(const Word&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Word& w)
{
    os << "{type " << w.type << ", sub " << static_cast<int>(w.sub) << ",";
    for (const auto& p : w.parts) {
        os << " [" << p << "]";
    }
    return os << "}";
}

inline Word wordOf(LangWord* w)
{
    Word out{w->type, w->subType, {}};
    for (CodUint32 i = 0; i < lexWordCount(w); i++) {
        out.parts.push_back(str(lexWordItem(w, i)->value));
    }
    return out;
}

inline Word W(CodUint32 type, CodUint8 sub, std::vector<std::string> parts)
{
    return Word{type, sub, std::move(parts)};
}

inline Word W(CodUint32 type, std::string text)
{
    return Word{type, 0, {std::move(text)}};
}

}  // namespace lextest

class LexerTest : public ContextTest<16, 65536> {
protected:
    // Sets the lexer up over text (kept by the fixture) and prepares the word with an allocator.
    void open(const std::string& text, LexReadMode mode = LREAD_MODE_SINGLE, CodBool allowMoreSql = COD_FALSE)
    {
        src_ = text;
        CodText t = textOf(src_);
        lexInit(&lx, &t, &lextest::gTokenSet, UTF8, nullptr, allowMoreSql);
        lx.readMode = mode;
        lexInitWordItems(lextest::contextAlloc, ctx, &w);
    }

    // Every word up to the end by the scanner alone, or up to the first failure.
    std::vector<lextest::Word> fetchAll()
    {
        std::vector<lextest::Word> out;
        for (int guard = 0; guard < 1000; guard++) {
            if (lexFetch(&lx, &w) != 0 || w.type == LWORD_EOF) {
                break;
            }
            out.push_back(lextest::wordOf(&w));
        }
        return out;
    }

    std::string rest() { return str(lexCurrText(&lx)->value); }

    static void expectPos(CodTextPos pos, CodUint32 line, CodUint32 column, CodUint32 offset)
    {
        EXPECT_EQ(pos.line, line);
        EXPECT_EQ(pos.column, column);
        EXPECT_EQ(pos.offset, offset);
    }

    Lexer lx{};
    LangWord w{};

private:
    std::string src_;
};

#endif  // TESTS_INFRA_LEXER_LEXER_FIXTURE_H
