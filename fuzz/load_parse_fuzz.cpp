// Outside control texts through the LOAD DATA parser, with the bulk loader's and the server's
// callback tables. Checks, beyond "no crash and no overrun": a failure always leaves an error and
// no description; a success leaves none, and its description keeps the parser's promises (one to
// 250 data definitions with NUL-terminated names of at most 255 bytes, field terminators and
// enclosures that differ and are no line end, one table for the bulk loader and at most 16 for
// the server, a log name), and its collision check runs.
//
// Input: byte 0 chooses the set-up (bit 0: server table; bit 1: prepend "LOAD DATA "; bit 2: an
// access hook that refuses names holding "deny"); the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "loader/oxi_loader.h"
#include "memory/oxi_memory.h"
#include "string/oxi_charset.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

CodResult contextAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    return mctxAlloc(static_cast<MemoryContext*>(owner), size, reinterpret_cast<CodChar**>(out));
}

MemoryPool* pool()
{
    static MemoryPool p;
    static bool made = mpoolCreate(256, 65536, MEM_RSRC_OTHERS, "load parse fuzz", &p) == 0;
    check(made);
    return &p;
}

CodResult denyHook(LoadParser*, const CodChar* name, LoadFileForm form)
{
    check(form <= LOAD_CLIENT_IN_FILE);
    check(strlen(name) <= LOAD_MAX_FILE_NAME_LEN);
    if (strstr(name, "deny") != nullptr) {
        COD_RAISE(ERR_OXS_PARSER_INVALID_FILE_NAME, "invalid file name");
        return -1;
    }
    return 0;
}

void checkName(const CodText& name, bool required)
{
    if (name.str == nullptr) {
        check(!required && name.len == 0);
        return;
    }
    check(name.len <= 256);  // a completed name may take the joining "/" beyond 255
    check(name.str[name.len] == '\0');
    check(strlen(name.str) == name.len);
}

void checkDescription(const LoadContext* ctx, bool server)
{
    check(ctx->dataDefs != nullptr && ctx->dataDefs->count >= 1 && ctx->dataDefs->count <= LOAD_MAX_FILE_COUNT);
    for (CodUint32 i = 0; i < ctx->dataDefs->count; i++) {
        auto* d = static_cast<LoadDataDef*>(objArrayGet(ctx->dataDefs, i));
        checkName(d->inFile.value, true);
        checkName(d->orgInFile, true);
        checkName(d->badFile.value, true);
        checkName(d->dscFile.value, false);
        check(d->inFile.value.len > 0);
        const LoadFieldAttr& a = d->fieldAttr;
        check(a.isCsv == COD_TRUE);
        check(a.colTerminator != a.colEnclosure);
        for (CodChar c : {a.colTerminator, a.colEnclosure}) {
            check(c != '\n' && c != '\r');
        }
        check(d->dscMax == d->allowDsc);
        check(server ? d->hasDiscard == COD_FALSE : (d->dscFile.value.str != nullptr) == (d->hasDiscard != 0));
        if (server) {
            check(strstr(d->inFile.value.str, "/../") == nullptr);
        }
    }
    checkName(ctx->option[LOP_LOG].optionText, true);
    check(ctx->tableDefs != nullptr && ctx->tableDefs->count >= 1);
    check(ctx->tableDefs->count <= (server ? LOAD_MAX_TABLE_COUNT : 1u));
    for (CodUint32 i = 0; i < ctx->tableDefs->count; i++) {
        auto* t = static_cast<LoadTableDef*>(objArrayGet(ctx->tableDefs, i));
        check(t->action == LOAD_INSERT || t->action == LOAD_APPEND);
        check(t->columnDefs != nullptr && t->columnDefs->count >= 1);
        check(server || t->filter == nullptr);
    }
    for (CodUint32 i = 0; i < __LOP_COUNT__; i++) {
        check(ctx->option[i].getOp == gDefaultLoadOps[i].getOp);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Wildcards that match nothing print a warning; keep the fuzzer's own output readable.
    (void)!freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    CodUint8 config = data[0];
    bool server = (config & 1) != 0;
    std::string prefix = (config & 2) ? "LOAD DATA " : "";
    // The text in a buffer of its own exact size, so that any read past it is caught.
    std::vector<CodChar> buf(prefix.begin(), prefix.end());
    buf.insert(buf.end(), data + 1, data + size);
    CodText text{buf.data(), static_cast<CodUint32>(buf.size()), 0};

    MemoryContext* ctx = nullptr;
    check(mctxCreate(pool(), &ctx) == 0);
    Lexer lx{};
    lexInit(&lx, &text, nullptr, UTF8, nullptr, COD_FALSE);
    LangWord w;
    lexInitWordItems(contextAlloc, ctx, &w);
    char home[] = "/nonexistent-load-fuzz-home";
    LoadParser parser{};
    parser.charset = UTF8;
    parser.userId = 3;
    parser.loadParseCallBack = server ? oxiGetServerLoadParseCallBack() : oxiGetClientLoadParseCallBack();
    parser.lexer = &lx;
    parser.memory = ctx;
    parser.home = home;
    parser.checkFile = (config & 4) ? denyHook : nullptr;

    codCleanError();
    LoadContext* desc = nullptr;
    if (lexReadExpected(&lx, "LOAD") == 0) {
        CodResult r = loadParseContext(&parser, &w, &desc);
        if (r != 0) {
            check(codGetErrorCode() != 0);
            check(desc == nullptr);
        } else {
            check(codGetErrorCode() == 0);
            checkDescription(desc, server);
            if (loadCheckDuplicateFileName(desc, UTF8, server ? COD_TRUE : COD_FALSE) != 0) {
                CodError code = codGetErrorCode();
                check(code == ERR_OXL_SQLLDR_DEF_INFILE_DUPLICATED || code == ERR_OXL_SQLLDR2_GEN_SAME_FILE);
            }
        }
    }
    codCleanError();
    mctxDestroy(ctx);
    return 0;
}
