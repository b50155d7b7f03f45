/*
 * oxi_loader.cpp
 *    The 15 load options: their keyword table, their defaults and the reader of each option's
 *    value in an OPTIONS clause.
 */
#include "loader/oxi_loader.h"

#include "error/oxi_cmm_errors.h"
#include "string/oxi_collation.h"

namespace {

// Supplies the tables that tie a load option's name to its id, its default and the function that
// reads its value, then defines those functions. The name table gives an id, and the entry of the
// defaults table at that position holds the reader in getOp, so both tables must stay in
// LoadOptionId order. A reader runs after the option name has been consumed, takes "=" and the
// value from the parser's lexer and writes to the context's own option array. It stores the value
// and clears isDefault only once the whole value is accepted, so a failure leaves that entry as it
// was.
constexpr LangToken opToken(const char* text, CodUint32 len, LoadOptionId id)
{
    // The cast only fits the literal to CodText's non-const pointer; the characters must never be
    // written through it.
    return LangToken{CodText{const_cast<CodChar*>(text), len, 0}, 0, static_cast<CodUint32>(id), TOKEN_KEYWORD,
                     COD_TRUE};
}

// The name must be a string literal: sizeof counts its NUL, so "LOG" gives 4 - 1 = 3, whereas a
// pointer would give the pointer's size.
#define LOAD_OP_TOKEN(name, id) opToken(name, sizeof(name) - 1, id)

constexpr LoadOption numOption(LoadGetOp getOp, CodUint32 value)
{
    // The braces zero the reserved bytes and start the union as optionText; assigning optionNum
    // below then makes that the member to read.
    LoadOption op{};
    op.isDefault = COD_TRUE;
    op.getOp = getOp;
    op.optionNum = value;
    return op;
}

constexpr LoadOption boolOption(LoadGetOp getOp)
{
    LoadOption op{};
    op.isDefault = COD_TRUE;
    op.getOp = getOp;
    // Options built here are off until the control text turns them on.
    op.optionBool = COD_FALSE;
    return op;
}

constexpr LoadOption textOption(LoadGetOp getOp)
{
    LoadOption op{};
    op.isDefault = COD_TRUE;
    op.getOp = getOp;
    // A null text with length 0 stands for no name given.
    op.optionText = CodText{nullptr, 0, 0};
    return op;
}

CodResult readEqual(LoadParser* parser)
{
    if (lexReadExpected(parser->lexer, "=") != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

/* "=" and a number into the option; a value outside [low, high] is error 4854 naming the option. */
CodResult readNumOption(LoadParser* parser, LoadContext* context, LangWord* word, LoadOptionId id, CodUint32 low,
                        CodUint32 high, const char* name)
{
    if (readEqual(parser) != 0 || lexReadNumber(parser->lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    CodUint32 value = 0;
    if (codText2Uint32(&lexWordItem(word, 0)->value, &value, COD_FALSE, parser->charset) != 0) {
        guardErrorCode();
        return -1;
    }
    // Both bounds are inclusive: with low 2 and high 256, the values 2 and 256 pass while 1 and
    // 257 are refused.
    if (value < low || value > high) {
        COD_RAISE(ERR_OXL_SQLLDR_PARAMETER_OUT_OF_RANGE, "parameter %s is out of range", name);
        codSetPos(lexCurrPos(parser->lexer));
        return -1;
    }
    // A second call for the same option overwrites the first value, as isDefault is not consulted
    // here.
    context->option[id].optionNum = value;
    context->option[id].isDefault = COD_FALSE;
    return 0;
}

/* "=" and one of the '|'-separated alternatives; its index into *index. */
CodResult readChoice(LoadParser* parser, const char* options, CodUint32* index)
{
    if (readEqual(parser) != 0 || lexReadOptions(parser->lexer, options, index) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult readBoolOption(LoadParser* parser, LoadContext* context, LoadOptionId id)
{
    CodUint32 index = 0;
    if (readChoice(parser, "FALSE|TRUE", &index) != 0) {
        return -1;
    }
    // The index follows the order of the list above, FALSE being 0 and TRUE 1, so swapping the
    // words would invert every switch.
    context->option[id].optionBool = index == 1 ? COD_TRUE : COD_FALSE;
    context->option[id].isDefault = COD_FALSE;
    return 0;
}

}  // namespace

extern "C" {

/* Sorted as the lexer's keyword tables: no two names differ first at a "_", so case folding cannot reorder them. */
const LangToken gLoadOpTokens[__LOP_COUNT__] = {
    LOAD_OP_TOKEN("COMMIT_ROWS", LOP_COMMIT_ROWS),
    LOAD_OP_TOKEN("DECODER_THREAD_TIMES", LOP_DECODER_THRD_TIMES),
    LOAD_OP_TOKEN("DEGREE_OF_PARALLELISM", LOP_DOP),
    LOAD_OP_TOKEN("ENABLE_BULK", LOP_ENABLE_BULK),
    LOAD_OP_TOKEN("ENABLE_DEDUP", LOP_ENABLE_DEDUP),
    LOAD_OP_TOKEN("ERRORS", LOP_ERRORS),
    LOAD_OP_TOKEN("LOB_PATH_RELATIVE", LOP_LOB_PATH),
    LOAD_OP_TOKEN("LOG", LOP_LOG),
    LOAD_OP_TOKEN("NOLOGGING", LOP_NOLOGGING),
    LOAD_OP_TOKEN("NULL_LOB_FORMAT_SIZE", LOP_NULL_FORMAT_SIZE),
    LOAD_OP_TOKEN("RUN_LEVEL", LOP_RUN_LEVEL),
    LOAD_OP_TOKEN("SILENT", LOP_SILENT),
    LOAD_OP_TOKEN("SINGLE_PART", LOP_SINGLE_PART),
    LOAD_OP_TOKEN("STATS", LOP_STAT),
    LOAD_OP_TOKEN("TRIM", LOP_TRIM),
};

// The set takes a non-const token pointer, but the table itself is const, so writing through the
// set would be undefined behaviour.
const LangTokenSet gLoadOpTokenSet = {nullptr, const_cast<LangToken*>(gLoadOpTokens), __LOP_COUNT__};

/* Constant-initialised: other libraries may copy it from their own start-up code. */
constinit const LoadOption gDefaultLoadOps[__LOP_COUNT__] = {
    numOption(loadGetOpCommit, 4096),
    numOption(loadGetOpDecoder, 7),
    numOption(loadGetOpDop, 8),
    boolOption(loadGetOpEnableBcp),
    boolOption(loadGetOpDedup),
    numOption(loadGetOpErrors, 50),
    boolOption(loadGetOpLobPath),
    textOption(loadGetOpLog),
    boolOption(loadGetOpEnableNologging),
    numOption(loadGetNullLobFormatSize, 0),
    numOption(loadGetOpRunLevel, __LOAD_RUN_LEVEL_COUNT__),
    boolOption(loadGetOpSilent),
    boolOption(loadGetOpSinglePart),
    boolOption(loadGetOpStat),
    numOption(loadGetOpTrim, LDRTRIM),
};

// Terminator and enclosure must differ, since a field format that makes them equal is refused with
// 4899.
const LoadFieldAttr gDefaultLoadCsvAttr = {COD_TRUE, COD_FALSE, ',', '"'};

CodResult loadGetOpCommit(LoadParser* parser, LoadContext* context, LangWord* word)
{
    // With these bounds 0 is the only 32-bit value refused.
    return readNumOption(parser, context, word, LOP_COMMIT_ROWS, 1, 0xFFFFFFFFu, "COMMIT_ROWS");
}

CodResult loadGetOpDecoder(LoadParser* parser, LoadContext* context, LangWord* word)
{
    return readNumOption(parser, context, word, LOP_DECODER_THRD_TIMES, 1, 255, "DECODER_THREAD_TIMES");
}

CodResult loadGetOpDop(LoadParser* parser, LoadContext* context, LangWord* word)
{
    // The lower bound is 2, so a degree of 1 cannot be requested.
    return readNumOption(parser, context, word, LOP_DOP, 2, 256, "DEGREE_OF_PARALLELISM");
}

CodResult loadGetOpErrors(LoadParser* parser, LoadContext* context, LangWord* word)
{
    // The bounds span the whole 32-bit range, so the range error cannot occur here and 0 is
    // accepted.
    return readNumOption(parser, context, word, LOP_ERRORS, 0, 0xFFFFFFFFu, "ERRORS");
}

// The word parameter stays unnamed because readChoice needs no word buffer, yet it must remain for
// the signature to match LoadGetOp.
CodResult loadGetOpEnableBcp(LoadParser* parser, LoadContext* context, LangWord*)
{
    return readBoolOption(parser, context, LOP_ENABLE_BULK);
}

CodResult loadGetOpDedup(LoadParser* parser, LoadContext* context, LangWord*)
{
    return readBoolOption(parser, context, LOP_ENABLE_DEDUP);
}

CodResult loadGetOpLobPath(LoadParser* parser, LoadContext* context, LangWord*)
{
    return readBoolOption(parser, context, LOP_LOB_PATH);
}

CodResult loadGetOpEnableNologging(LoadParser* parser, LoadContext* context, LangWord*)
{
    return readBoolOption(parser, context, LOP_NOLOGGING);
}

CodResult loadGetOpSilent(LoadParser* parser, LoadContext* context, LangWord*)
{
    return readBoolOption(parser, context, LOP_SILENT);
}

CodResult loadGetOpSinglePart(LoadParser* parser, LoadContext* context, LangWord*)
{
    return readBoolOption(parser, context, LOP_SINGLE_PART);
}

CodResult loadGetOpStat(LoadParser* parser, LoadContext* context, LangWord*)
{
    return readBoolOption(parser, context, LOP_STAT);
}

CodResult loadGetNullLobFormatSize(LoadParser* parser, LoadContext* context, LangWord*)
{
    CodUint32 index = 0;
    if (readChoice(parser, "0|1", &index) != 0) {
        return -1;
    }
    // The alternatives are listed so that each index equals the digit written: "0" gives 0 and "1"
    // gives 1.
    context->option[LOP_NULL_FORMAT_SIZE].optionNum = index;
    context->option[LOP_NULL_FORMAT_SIZE].isDefault = COD_FALSE;
    return 0;
}

CodResult loadGetOpTrim(LoadParser* parser, LoadContext* context, LangWord*)
{
    CodUint32 index = 0;
    if (readChoice(parser, "LDRTRIM|NOTRIM", &index) != 0) {
        return -1;
    }
    // The index is stored unconverted as a LoadOpTrim value, so the list must keep the order of
    // that enum.
    context->option[LOP_TRIM].optionNum = index;
    context->option[LOP_TRIM].isDefault = COD_FALSE;
    return 0;
}

CodResult loadGetOpRunLevel(LoadParser* parser, LoadContext* context, LangWord*)
{
    CodUint32 index = 0;
    // The words must follow LoadRunLevel, because the index is both compared with and stored as a
    // level.
    if (readChoice(parser, "READ|DECODE|BIND|INSERT|SPLIT|SPLIT_TO_PART", &index) != 0) {
        return -1;
    }
    // The four lower levels are recognised but refused: INSERT gives 3, below LOAD_RUN_SPLIT (4),
    // and raises the error, while SPLIT_TO_PART gives 5 and is stored. The default, 6, is one past
    // the last level, so it never equals a value stored here.
    if (index < LOAD_RUN_SPLIT) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                  "run_level READ|DECODE|BIND|INSERT");
        return -1;
    }
    context->option[LOP_RUN_LEVEL].optionNum = index;
    context->option[LOP_RUN_LEVEL].isDefault = COD_FALSE;
    return 0;
}

CodResult loadGetOpLog(LoadParser* parser, LoadContext* context, LangWord* word)
{
    LangText name{};
    // The name goes through the callback table because client and server have different log file
    // parsers; loadParseCallBack must therefore be set before this option is read.
    if (readEqual(parser) != 0 || parser->loadParseCallBack->loadParseLogFile(parser, &name, word) != 0) {
        guardErrorCode();
        return -1;
    }
    // Only the text descriptor is copied out of the local; its characters belong to the parser's
    // memory context and the option is valid only as long as that lives.
    context->option[LOP_LOG].optionText = name.value;
    context->option[LOP_LOG].isDefault = COD_FALSE;
    return 0;
}

}  // extern "C"
