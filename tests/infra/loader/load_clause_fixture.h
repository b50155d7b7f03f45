// A LoadParser over one clause text with the server's callback table (conditions, COLUMN (n), up
// to 16 tables) or the bulk loader's (column functions; no WHEN, NULLIF, COLUMN (n) or second
// table). Records come from the fixture's context.
#ifndef TESTS_INFRA_LOADER_LOAD_CLAUSE_FIXTURE_H
#define TESTS_INFRA_LOADER_LOAD_CLAUSE_FIXTURE_H

#include <string>

#include "infra/context_fixture.h"
#include "infra/text_util.h"
#include "loader/oxi_loader.h"
#include "string/oxi_charset.h"

namespace clausetest {

inline CodResult contextAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}

}  // namespace clausetest

class LoadClauseTest : public ContextTest<64, 65536> {
protected:
    static constexpr CodUint16 kUserId = 7;

    // Sets the lexer up over text (kept by the fixture) and the parser with the given callbacks.
    void open(const std::string& text, const LoadParseCallBack* cb = oxiGetServerLoadParseCallBack())
    {
        src_ = text;
        CodText t = textOf(src_);
        lexInit(&lx, &t, nullptr, UTF8, nullptr, COD_FALSE);
        lexInitWordItems(clausetest::contextAlloc, ctx, &w);
        parser = LoadParser{};
        parser.charset = UTF8;
        parser.userId = kUserId;
        parser.loadParseCallBack = cb;
        parser.lexer = &lx;
        parser.memory = ctx;
        loadCtx = LoadContext{};
        loadCtx.option[LOP_RUN_LEVEL].optionNum = __LOAD_RUN_LEVEL_COUNT__;
    }

    // Parses the table clauses of text; on success the first table definition is in def.
    CodResult parseTables(const std::string& text, const LoadParseCallBack* cb = oxiGetServerLoadParseCallBack())
    {
        open(text, cb);
        CodResult r = loadTryParseTables(&parser, &w, &loadCtx);
        def = (r == 0 && loadCtx.tableDefs->count > 0)
                  ? static_cast<LoadTableDef*>(objArrayGet(loadCtx.tableDefs, 0))
                  : nullptr;
        return r;
    }

    LoadColumnDef* column(CodUint32 i) const
    {
        return static_cast<LoadColumnDef*>(objArrayGet(def->columnDefs, i));
    }

    // The newest error's code, whole message and text position; clears the record.
    static void expectErrorAt(CodError code, const char* message, CodUint32 line, CodUint32 column)
    {
        CodTextPos pos = codGetErrorPos();
        EXPECT_EQ(pos.line, line) << message;
        EXPECT_EQ(pos.column, column) << message;
        expectError(code, message);
    }

    Lexer lx{};
    LangWord w{};
    LoadParser parser{};
    LoadContext loadCtx{};
    LoadTableDef* def = nullptr;

private:
    std::string src_;
};

#endif  // TESTS_INFRA_LOADER_LOAD_CLAUSE_FIXTURE_H
