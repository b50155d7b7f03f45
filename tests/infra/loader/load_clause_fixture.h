// A LoadParser over one clause text with a callback table of its own: the server's readers of
// conditions and field numbers, the bulk loader's column function, and table counters that refuse
// a second table (client) or a seventeenth (server). Records come from the fixture's context.
#ifndef TESTS_INFRA_LOADER_LOAD_CLAUSE_FIXTURE_H
#define TESTS_INFRA_LOADER_LOAD_CLAUSE_FIXTURE_H

#include <string>

#include "infra/context_fixture.h"
#include "infra/text_util.h"
#include "loader/oxi_loader.h"
#include "string/oxi_charset.h"

namespace loadtest {

inline CodResult contextAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}

inline CodResult refuse(const char* feature)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

inline CodResult setNullCols(LoadTableDef* def)
{
    def->isNullCols = COD_TRUE;
    return 0;
}

inline CodResult noDecorator(LoadParser*, LangWord*, LoadColumnDef*)
{
    return 0;
}

// What the database server accepts: conditions, COLUMN (n), up to 16 tables, bare names.
inline const LoadParseCallBack gServerLike = {
    nullptr,
    loadServerParseWhen,
    setNullCols,
    loadServerParseColNum,
    loadServerParseNullif,
    nullptr,
    [](CodUint32 count) -> CodResult {
        if (count >= LOAD_MAX_TABLE_COUNT) {
            COD_RAISE(ERR_OXL_SQLLDR_MAX_TABLE_COUNT, "the count of table exceeds limit %u", LOAD_MAX_TABLE_COUNT);
            return -1;
        }
        return 0;
    },
    nullptr,
    noDecorator,
};

// What the bulk loader accepts: one table, column functions, no WHEN, NULLIF or COLUMN (n).
inline const LoadParseCallBack gClientLike = {
    nullptr,
    [](LoadParser*, LangWord*, LoadTableDef*) { return refuse("sql loader client when"); },
    setNullCols,
    [](LoadParser*, LangWord*, LoadColumnDef*) { return refuse("sql loader client column num"); },
    [](LoadParser*, LangWord*, LoadColumnDef*) { return refuse("sql loader client nullif"); },
    nullptr,
    [](CodUint32 count) { return count != 0 ? refuse("sql loader client multi tables") : 0; },
    nullptr,
    loadParseColFunction,
};

}  // namespace loadtest

class LoadClauseTest : public ContextTest<64, 65536> {
protected:
    static constexpr CodUint16 kUserId = 7;

    // Sets the lexer up over text (kept by the fixture) and the parser with the given callbacks.
    void open(const std::string& text, const LoadParseCallBack* cb = &loadtest::gServerLike)
    {
        src_ = text;
        CodText t = textOf(src_);
        lexInit(&lx, &t, nullptr, UTF8, nullptr, COD_FALSE);
        lexInitWordItems(loadtest::contextAlloc, ctx, &w);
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
    CodResult parseTables(const std::string& text, const LoadParseCallBack* cb = &loadtest::gServerLike)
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
