// A control-text parser over a test's own text: a lexer, a memory context for everything the
// parser builds, a parser filled for the bulk loader (or the server) and a scratch word. The
// test runs in a temporary folder of its own, so relative file names land there.
#ifndef TESTS_INFRA_LOADER_LOAD_FIXTURE_H
#define TESTS_INFRA_LOADER_LOAD_FIXTURE_H

#include <unistd.h>

#include <memory>
#include <string>

#include "infra/context_fixture.h"
#include "infra/temp_dir.h"
#include "infra/text_util.h"
#include "loader/oxi_loader.h"
#include "string/oxi_charset.h"

namespace loadtest {

inline CodResult contextAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}

// The current folder changed for the life of the instance.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir)
    {
        char buf[4096];
        old_ = getcwd(buf, sizeof(buf)) != nullptr ? buf : "/";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ScopedCwd() { (void)chdir(old_.c_str()); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string old_;
};

// A name of a parsed description as a string; "<null>" when there is none.
inline std::string nameOf(const CodText& t)
{
    return t.str == nullptr ? std::string("<null>") : std::string(t.str, t.len);
}

}  // namespace loadtest

class LoadTest : public ContextTest<64, 65536> {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        // Canonical: realpath of the temporary folder, so expected names match resolved ones.
        char buf[4096];
        ASSERT_NE(realpath(tmp.path().c_str(), buf), nullptr);
        dir = buf;
        cwd_ = std::make_unique<loadtest::ScopedCwd>(dir);
        home = dir + "/home";
    }
    void TearDown() override
    {
        cwd_.reset();
        ContextTest::TearDown();
    }

    // Sets the lexer over text (kept by the fixture) and fills the parser for the given table.
    void open(const std::string& text, bool server = false)
    {
        src_ = text;
        CodText t = textOf(src_);
        lexInit(&lx, &t, nullptr, UTF8, nullptr, COD_FALSE);
        lexInitWordItems(loadtest::contextAlloc, ctx, &w);
        parser = LoadParser{};
        parser.charset = UTF8;
        parser.userId = 7;
        parser.loadParseCallBack = server ? oxiGetServerLoadParseCallBack() : oxiGetClientLoadParseCallBack();
        parser.lexer = &lx;
        parser.memory = ctx;
        parser.home = home.data();
    }

    // A whole control text, LOAD included, into desc; the parser's result.
    CodResult parse(const std::string& text, bool server = false)
    {
        open(text, server);
        desc = nullptr;
        if (lexReadExpected(&lx, "LOAD") != 0) {
            return -1;
        }
        return loadParseContext(&parser, &w, &desc);
    }

    // A fresh description with an empty data-definition array, as the driver makes it.
    LoadContext* newContext()
    {
        CodChar* buf = nullptr;
        EXPECT_EQ(mctxAlloc(ctx, sizeof(LoadContext), &buf), 0);
        auto* c = reinterpret_cast<LoadContext*>(buf);
        memset(c, 0, sizeof(*c));
        memcpy(c->option, gDefaultLoadOps, sizeof(c->option));
        EXPECT_EQ(objArrayCreate(loadtest::contextAlloc, ctx, &c->dataDefs), 0);
        return c;
    }

    LoadDataDef* dataDef(LoadContext* c, CodUint32 i) { return static_cast<LoadDataDef*>(objArrayGet(c->dataDefs, i)); }

    // The error's code, whole message and position (line 1), then a clean record.
    static void expectErrorAt(CodError code, const std::string& message, CodUint32 column)
    {
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), message);
        EXPECT_EQ(codGetErrorPos().column, column) << message;
        codCleanError();
    }

    TempDir tmp;
    std::string dir;   // the test's folder, also the current folder
    std::string home;  // the parser's home: dir/home (not created unless a test needs it)
    Lexer lx{};
    LangWord w{};
    LoadParser parser{};
    LoadContext* desc = nullptr;

private:
    std::string src_;
    std::unique_ptr<loadtest::ScopedCwd> cwd_;
};

#endif  // TESTS_INFRA_LOADER_LOAD_FIXTURE_H
