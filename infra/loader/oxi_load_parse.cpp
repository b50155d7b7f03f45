/*
 * oxi_load_parse.cpp
 *    The entry of the control-text parser: LOAD DATA, the OPTIONS clause, the INFILE clauses, the
 *    table clauses and the log name derived from the first input file.
 */
#include "loader/oxi_load_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"

using namespace oxi::loader;

namespace {

// The bracket group is pushed as a text of its own, so the end-of-text tests below mean the
// closing bracket, not the end of the control text. Each option's getOp reads its own value; this
// loop handles only names and separators.
CodResult parseOptions(LoadParser* parser, LangWord* word, LoadContext* context)
{
    Lexer* lexer = parser->lexer;
    if (lexReadBrackets(lexer, word) != 0 || lexPushWord(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    CodBsMemberSet members{gLoadOpTokenSet.owner, reinterpret_cast<CodPointer*>(gLoadOpTokenSet.items),
                           gLoadOpTokenSet.count};
    // Tested before every name, so an empty group and a comma just before the closing bracket both
    // end the loop without an error.
    while (!lexTryReadEof(lexer)) {
        if (lexRead(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        LangText* name = lexWordItem(word, 0);
        // A binary search, so the token set must stay sorted in the order loadCompToken gives,
        // which ignores case.
        CodUint32 at = codBinarySearch(&members, &name->value, loadCompToken, nullptr);
        if (at == COD_INVALID_INDEX) {
            COD_RAISE(ERR_OXL_SQLLDR_UNKNOWN_PARAMETER, "unknown parameter name %s", codErrT2S(&name->value));
            codSetPos(name->pos);
            return -1;
        }
        // The search result is a position in the sorted token table; the token's id selects the
        // option slot, so the two orders may differ.
        LoadOption* option = &context->option[gLoadOpTokens[at].id];
        // Nothing in this function clears isDefault, so finding a duplicate relies on getOp having
        // cleared it when the option was first set.
        if (!option->isDefault) {
            COD_RAISE(ERR_OXL_SQLLDR_DUPLICATE_PARAMETER, "duplicate parameter %s", codErrT2S(&name->value));
            codSetPos(lexCurrPos(lexer));
            return -1;
        }
        if (option->getOp(parser, context, word) != 0 || lexRead(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        if (word->type == LWORD_EOF) {
            break;
        }
        if (word->type != LWORD_CHAR || lexWordItem(word, 0)->value.str[0] != ',') {
            COD_RAISE(ERR_OXL_SQLLDR_INVALID_PARAM_VALUE, "invalid options parameter value");
            codSetPos(lexCurrPos(lexer));
            return -1;
        }
    }
    lexPop(lexer);
    return 0;
}

// The first INFILE is read ahead of the loop and later ones by its condition. The new dataDef is
// not added to the array here: loadParseData receives the context and has to do that.
CodResult parseInfiles(LoadParser* parser, LangWord* word, LoadContext* context)
{
    if (lexReadExpected(parser->lexer, "INFILE") != 0 ||
        objArrayCreate(contextAlloc, parser->memory, &context->dataDefs) != 0) {
        guardErrorCode();
        return -1;
    }
    do {
        LoadDataDef* dataDef = nullptr;
        // The callback gets the number of files already held, so it sees 0 for the first INFILE.
        if (parser->loadParseCallBack->loadParseFileCnt(context->dataDefs->count) != 0 ||
            allocZero(parser, &dataDef) != 0 ||
            parser->loadParseCallBack->loadParseData(parser, context, word, dataDef) != 0) {
            guardErrorCode();
            return -1;
        }
    } while (lexTryRead(parser->lexer, "INFILE"));
    // loadParseContext takes element 0 of this array without a test of its own and relies on this
    // check.
    if (context->dataDefs->count == 0) {
        COD_RAISE(ERR_OXL_SQLLDR_CLI_INFILE_EMPTY, "no files found for any INFILE specification");
        return -1;
    }
    return 0;
}

CodResult checkName(LoadParser* parser, const CodText& name, CodTextPos pos, LoadFileForm form)
{
    // A name that was not given has a null str and passes without asking the host.
    if (name.str == nullptr || parser->checkFile(parser, name.str, form) == 0) {
        return 0;
    }
    guardErrorCode();
    codSetPos(pos);
    return -1;
}

/* The host sees every name the load will open or create, in its final form. */
CodResult checkFinalNames(LoadParser* parser, LoadContext* context)
{
    // checkName calls the hook without testing it, so a parser that has none must leave here.
    if (parser->checkFile == nullptr) {
        return 0;
    }
    for (CodUint32 i = 0; i < context->dataDefs->count; i++) {
        LoadDataDef* def = static_cast<LoadDataDef*>(objArrayGet(context->dataDefs, i));
        if (checkName(parser, def->inFile.value, def->inFile.pos, LOAD_SERVER_DATA_FILE) != 0 ||
            checkName(parser, def->badFile.value, def->badFile.pos, LOAD_SERVER_NOT_DATA_FILE) != 0 ||
            checkName(parser, def->dscFile.value, def->dscFile.pos, LOAD_SERVER_NOT_DATA_FILE) != 0) {
            return -1;
        }
    }
    CodTextPos none{};
    if (checkName(parser, context->option[LOP_LOG].optionText, none, LOAD_SERVER_NOT_DATA_FILE) != 0) {
        return -1;
    }
    for (CodUint32 i = 0; context->tableDefs != nullptr && i < context->tableDefs->count; i++) {
        LoadTableDef* def = static_cast<LoadTableDef*>(objArrayGet(context->tableDefs, i));
        // Table records start zeroed, so a length of 0 means the clause had no DIRECTORY.
        if (def->splitDirPath.value.len > 0 &&
            checkName(parser, def->splitDirPath.value, def->splitDirPath.pos, LOAD_SERVER_NOT_DATA_FILE) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

CodInt32 loadCompToken(const CodBsMemberSet* set, const void* target, CodUint32 id)
{
    const LangToken* tokens = reinterpret_cast<const LangToken*>(set->items);
    // Option names are ASCII keywords whatever the control text's character set.
    return codTextCompare(static_cast<const CodText*>(target), &tokens[id].text, CASE_INS, ASCII);
}

// Reading starts at DATA, so the caller has already consumed what comes before it. *context is set
// only on success; after a failure the partly filled records stay in the parser's memory.
CodResult loadParseContext(LoadParser* parser, LangWord* word, LoadContext** context)
{
    LoadContext* ctx = nullptr;
    if (allocZero(parser, &ctx) != 0) {
        return -1;
    }
    // The defaults must be in place before OPTIONS is parsed: it overwrites single slots and tells
    // duplicates by their isDefault mark.
    memcpy(ctx->option, gDefaultLoadOps, sizeof(ctx->option));
    if (lexReadExpected(parser->lexer, "DATA") != 0) {
        guardErrorCode();
        return -1;
    }
    if (lexTryRead(parser->lexer, "OPTIONS") && parseOptions(parser, word, ctx) != 0) {
        return -1;
    }
    // Tables come after OPTIONS because loadTryParseTables reads the run level from the option
    // slots.
    if (parseInfiles(parser, word, ctx) != 0 || loadTryParseTables(parser, word, ctx) != 0) {
        guardErrorCode();
        return -1;
    }
    LoadDataDef* first = static_cast<LoadDataDef*>(objArrayGet(ctx->dataDefs, 0));
    CodText suffix{const_cast<CodChar*>(".log"), 4, 0};
    // The log path is generated before the final check so that the host sees that name too.
    if (loadGenFilePath(parser, first->inFile.value, &ctx->option[LOP_LOG].optionText, &suffix) != 0 ||
        checkFinalNames(parser, ctx) != 0) {
        guardErrorCode();
        return -1;
    }
    *context = ctx;
    return 0;
}

}  // extern "C"
