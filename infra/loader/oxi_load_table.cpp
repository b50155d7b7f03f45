/*
 * oxi_load_table.cpp
 *    The table and column clauses of a LOAD DATA control text: the load action, every INTO TABLE
 *    clause with its name, WHEN, TRAILING NULLCOLS, column list and DIRECTORY, and each column's
 *    clause (COLUMN (n), FILLER, LOBFILE, NULLIF, LLS or the bulk loader's column function).
 *
 * What the bulk loader and the server accept differently (WHEN, NULLIF, COLUMN (n), the number
 * of tables, what follows a bare column name) goes through the parser's callback table.
 */
#include <cstring>

#include "io/oxi_file.h"
#include "loader/oxi_load_clause_internal.h"
#include "string/oxi_collation.h"

using namespace oxi::loader;

namespace {

/* The keyword made of one double quote: it opens and closes a column function. */
constexpr const CodChar* kFuncQuote = "\"";

// Call it after COD_RAISE: it adds the position to the error just raised and returns -1, so a
// caller can return its result directly.
CodResult raiseAt(CodTextPos pos)
{
    codSetPos(pos);
    return -1;
}

/* A bracket group is required: the lexer's own error gives way to "bracket expected". */
CodResult readBracketsOrRaise(LoadParser* parser, LangWord* word)
{
    if (lexReadBrackets(parser->lexer, word) == 0) {
        return 0;
    }
    codCleanCurError();
    COD_RAISE(ERR_OXS_LEXER_BRACKET_EXPECTED, "bracket expected");
    return raiseAt(word->itext[0].pos);
}

/*
 * A column or field name: one plain part. A word the name check refuses (the end of the list, a
 * number, a keyword) is reported as a missing column name; the lexer's scan errors pass on.
 */
CodResult readColumnWord(LoadParser* parser, LangWord* word)
{
    // There are three outcomes: a scan error is passed on, a single plain name succeeds, and
    // everything else falls through to the error at the end. A two-part name such as a.b is read
    // without an error but still ends there, because its word count is 2.
    if (lexReadName(parser->lexer, word) != 0) {
        if (codGetErrorCode() != ERR_OXS_LEXER_VARIANT_NAME_INVALID) {
            guardErrorCode();
            return -1;
        }
        codCleanCurError();
    } else if (word->type == LWORD_NAME && lexWordCount(word) == 1) {
        return 0;
    }
    COD_RAISE(ERR_OXS_PARSER_COLUMN_NAME_EXPECTED, "column name expected");
    return raiseAt(word->itext[0].pos);
}

/* One part of a table name into a copy of its own, no case change, no terminator. */
CodResult copyNamePart(LoadParser* parser, const LangText* part, const CodChar* what, CodChar** dst, CodUint32* len)
{
    CodText src = part->value;
    CodText copy{};
    // The length is checked before the copy, and what ("table name" or "user name") only serves
    // the message.
    if (loadParseCheckTextLen(src.len, what) != 0 || loadParseCopyText(parser->memory, &src, &copy) != 0) {
        guardErrorCode();
        return -1;
    }
    *dst = copy.str;
    *len = copy.len;
    return 0;
}

/* Optional LLS after COLUMN (n) [NULLIF ...] or NULLIF ...: the field holds a LOB location specifier. */
void tryParseLls(LoadParser* parser, LoadColumnDef* column)
{
    // Without LLS the format keeps its earlier value, which is zero in a fresh column record.
    if (lexTryRead(parser->lexer, "LLS")) {
        column->lobFmt = LOAD_LLS;
    }
}

/* DIRECTORY 'folder': only a split load writes into a folder of its own. */
CodResult parseDirectory(LoadParser* parser, LangWord* word, LoadTableDef* def, CodBool isSplit)
{
    if (!isSplit) {
        COD_RAISE(ERR_OXL_SQLLDR_NOT_SPLIT, "cannot set directory in nonsplit way");
        return raiseAt(word->itext[0].pos);
    }
    if (loadParseFile(parser, word, &def->splitDirPath, nullptr, LOAD_SERVER_NOT_DATA_FILE) != 0) {
        guardErrorCode();
        return -1;
    }
    // The folder has to exist already; nothing here creates it.
    if (!isDirectory(def->splitDirPath.value.str)) {
        COD_RAISE(ERR_OXL_SQLLDR2_NOT_A_DIRECTORY, "%s is not a directory", def->splitDirPath.value.str);
        return raiseAt(lexCurrPos(parser->lexer));
    }
    return 0;
}

/* A function argument: the text of the word's first part as written, quotes of a string included. */
CodResult addFuncArg(LoadParser* parser, const LangText* part, ObjectArray* args)
{
    const CodText& text = part->value;
    LoadFuncArg* arg = nullptr;
    // Header and text share one block: the size of LoadFuncArg, the text length and one byte for
    // the NUL. The text is written through data, so it must remain the last member.
    if (mctxAlloc(parser->memory, static_cast<CodUint32>(sizeof(LoadFuncArg)) + text.len + 1,
                  reinterpret_cast<CodChar**>(&arg)) != 0) {
        guardErrorCode();
        return -1;
    }
    // Only a bare question mark is a bind parameter. The text ? has length 1 and binds, while '?'
    // has length 3 with its quotes and is a literal.
    arg->type = (text.len == 1 && text.str[0] == '?') ? LOAD_FUNC_ARG_BIND_PARAM : LOAD_FUNC_ARG_LITERAL;
    arg->len = text.len;
    if (text.len > 0) {
        memcpy(arg->data, text.str, text.len);
    }
    arg->data[text.len] = '\0';
    if (objArrayAdd(args, arg) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

}  // namespace

/* ---- shared with the condition clauses ---- */

CodResult loadCopyColumnName(LoadParser* parser, const CodText* src, CodText* dst)
{
    // Quoted names keep their case and lose the quotes, others are put in upper case: "Ab" becomes
    // Ab, ab becomes AB. The length must exceed 1 so that a lone quote is not taken for a pair,
    // which would make the unsigned len - 2 wrap around.
    bool quoted = src->len > 1 && src->str[0] == '"' && src->str[src->len - 1] == '"';
    // Only this local descriptor is moved past the quotes; the caller's src stays as it was.
    CodText from = *src;
    if (quoted) {
        from.str++;
        from.len -= 2;
    }
    if (copyName(parser, from.str, from.len, dst) != 0) {
        return -1;
    }
    if (!quoted) {
        codTextUpper(dst, parser->charset); // may shrink the text, never grow it
        // copyName put its NUL at the old length, so a text that shrank needs a new one at its
        // current end.
        dst->str[dst->len] = '\0';
    }
    return 0;
}

/* ---- the clauses ---- */

CodResult loadParseCheckTextLen(CodUint32 length, const CodChar* name)
{
    // A name of exactly LOAD_MAX_OBJECT_NAME_LEN bytes is still accepted.
    if (length > LOAD_MAX_OBJECT_NAME_LEN) {
        COD_RAISE(ERR_OXS_VERIFY_COLUMN_ALIAS_TOO_LONG, "%s length %u exceed max string length %lu", name, length,
                  static_cast<unsigned long>(LOAD_MAX_OBJECT_NAME_LEN));
        return -1;
    }
    return 0;
}

CodResult loadParseCopyText(MemoryContext* mctx, CodText* src, CodText* dst)
{
    if (mctxCopyText(mctx, src, dst) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// The action word is optional and INSERT is the default. Only INSERT and APPEND succeed; the other
// three words are recognised so that they get a "not implemented" error of their own.
CodResult loadTryParseAction(LoadParser* parser, LoadAction* action)
{
    CodUint32 id = 0;
    *action = LOAD_INSERT;
    // id is the position of the matched word in this list, so INSERT is 0 and TRUNCATE is 4. The
    // list and the cases below must change together.
    if (!lexTryReadOptions(parser->lexer, "INSERT|APPEND|REPLACE|UPDATING|TRUNCATE", &id)) {
        return 0;
    }
    switch (id) {
        case 0:
            *action = LOAD_INSERT;
            return 0;
        case 1:
            *action = LOAD_APPEND;
            return 0;
        case 2:
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "replace load table");
            return -1;
        case 3:
            // The rest of the phrase is read first, so a malformed UPDATING clause is reported as
            // a syntax error and not as a missing feature.
            if (lexReadExpected(parser->lexer, "EXISTING") != 0 || lexReadExpected(parser->lexer, "ROWS") != 0) {
                guardErrorCode();
                return -1;
            }
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "update load table");
            return -1;
        default:
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "truncate load table");
            return -1;
    }
}

// One action word stands ahead of all tables and is copied into each definition. At least one INTO
// TABLE clause is required, and the loop ends only at the end of the text or on an error.
CodResult loadTryParseTables(LoadParser* parser, LangWord* word, LoadContext* ctx)
{
    CodUint32 runLevel = ctx->option[LOP_RUN_LEVEL].optionNum;
    // Both split run levels allow the DIRECTORY clause; under the others parseDirectory refuses
    // it.
    CodBool isSplit = runLevel == LOAD_RUN_SPLIT || runLevel == LOAD_RUN_SPLIT_TO_PART;
    LoadAction action = LOAD_INSERT;
    if (loadTryParseAction(parser, &action) != 0 ||
        objArrayCreate(contextAlloc, parser->memory, &ctx->tableDefs) != 0) {
        guardErrorCode();
        return -1;
    }
    for (;;) {
        LoadTableDef* def = nullptr;
        if (allocZero(parser, &def) != 0) {
            return -1;
        }
        def->action = action;
        // The count callback runs after the clause is parsed but before it is added, so it gets 0
        // for the first table and 1 for the second.
        if (loadParseTable(parser, word, def, isSplit) != 0 ||
            parser->loadParseCallBack->loadParseTabCnt(ctx->tableDefs->count) != 0 ||
            objArrayAdd(ctx->tableDefs, def) != 0) {
            guardErrorCode();
            return -1;
        }
        // Whatever follows a table clause is taken as the next one, so stray text fails on the
        // missing INTO.
        if (lexTryReadEof(parser->lexer)) {
            return 0;
        }
    }
}

// The order of the clauses is fixed: name, WHEN, TRAILING NULLCOLS, column list, DIRECTORY. Only
// the name and the column list are required. A clause out of its place is not skipped but makes
// the next expected word fail.
CodResult loadParseTable(LoadParser* parser, LangWord* word, LoadTableDef* def, CodBool isSplit)
{
    Lexer* lexer = parser->lexer;
    const LoadParseCallBack* cb = parser->loadParseCallBack;
    if (lexReadExpected(lexer, "INTO") != 0 || lexReadExpected(lexer, "TABLE") != 0 ||
        loadParseTableName(parser, word, def) != 0) {
        guardErrorCode();
        return -1;
    }
    if (lexTryRead(lexer, "WHEN") && cb->loadParseWhen(parser, word, def) != 0) {
        guardErrorCode();
        return -1;
    }
    // Cleared before TRAILING is tried, because the callback gets def and must have the last word
    // on it.
    def->isNullCols = COD_FALSE;
    if (lexTryRead(lexer, "TRAILING") &&
        (lexReadExpected(lexer, "NULLCOLS") != 0 || cb->loadParseTrailing(def) != 0)) {
        guardErrorCode();
        return -1;
    }
    if (loadParseColumns(parser, word, def) != 0) {
        guardErrorCode();
        return -1;
    }
    if (lexTryRead(lexer, "DIRECTORY")) {
        return parseDirectory(parser, word, def, isSplit);
    }
    return 0;
}

// A name has one or two parts. T1 gives tabName T1 with the parser's own user id; U1.T1 gives user
// U1, tabName T1 and the marker LOAD_QUALIFIED_USER_ID in place of an id. The copies have no
// terminator, so they must be used with tabLen and userLen.
CodResult loadParseTableName(LoadParser* parser, LangWord* word, LoadTableDef* def)
{
    if (lexReadTableName(parser->lexer, word, LREAD_MODE_COMBINED) != 0) {
        guardErrorCode();
        return -1;
    }
    CodUint32 parts = lexWordCount(word);
    if (!word->namable || parts < 1 || parts > 2) {
        COD_RAISE(ERR_OXS_PARSER_INVALID_TABLE_NAME, "missing or invalid table name");
        return raiseAt(word->itext[0].pos);
    }
    // When this hook is set it takes over completely: none of the name fields of def are filled
    // below.
    if (parser->loadAddTab != nullptr) {
        if (parser->loadAddTab(parser, word, def) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    if (parts == 1) {
        def->userLen = 0;
        def->userId = parser->userId;
        return copyNamePart(parser, lexWordItem(word, 0), "table name", &def->tabName, &def->tabLen);
    }
    def->userId = LOAD_QUALIFIED_USER_ID;
    if (copyNamePart(parser, lexWordItem(word, 0), "user name", &def->user, &def->userLen) != 0) {
        return -1;
    }
    return copyNamePart(parser, lexWordItem(word, 1), "table name", &def->tabName, &def->tabLen);
}

// The list is parsed as a pushed text of its own. After a comma another column must follow, so an
// empty list and a trailing comma both fail with "column name expected", unlike in the OPTIONS
// group.
CodResult loadParseColumns(LoadParser* parser, LangWord* word, LoadTableDef* def)
{
    Lexer* lexer = parser->lexer;
    if (readBracketsOrRaise(parser, word) != 0 || lexPushWord(lexer, word) != 0 ||
        objArrayCreate(contextAlloc, parser->memory, &def->columnDefs) != 0) {
        guardErrorCode();
        return -1;
    }
    for (;;) {
        LoadColumnDef* column = nullptr;
        // The column is added only once its whole clause has been parsed. The last read then
        // fetches the word after it, which must be a comma or the end of the list.
        if (loadParseColumnName(parser, word, &column) != 0 || loadParseColumnClause(parser, word, column) != 0 ||
            objArrayAdd(def->columnDefs, column) != 0 || lexRead(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        // The length is tested before the first character is looked at, since a word may have an
        // empty text.
        if (word->type == LWORD_CHAR && word->itext[0].value.len > 0 && word->itext[0].value.str[0] == ',') {
            continue;
        }
        if (word->type == LWORD_EOF) {
            // Popping puts the lexer back behind the closing bracket, where loadParseTable looks
            // for DIRECTORY.
            lexPop(lexer);
            return 0;
        }
        COD_RAISE(ERR_CMM_PARSER_ERROR, "end of text expected but %s found", codErrT2S(&word->itext[0].value));
        return raiseAt(word->itext[0].pos);
    }
}

// *column is set only when the name has been read and copied, so the caller gets either a complete
// record or an error.
CodResult loadParseColumnName(LoadParser* parser, LangWord* word, LoadColumnDef** column)
{
    if (readColumnWord(parser, word) != 0) {
        return -1;
    }
    LoadColumnDef* col = nullptr;
    if (allocZero(parser, &col) != 0) {
        return -1;
    }
    col->name.pos = word->itext[0].pos;
    if (loadCopyColumnName(parser, &word->itext[0].value, &col->name.value) != 0) {
        return -1;
    }
    col->hasColClause = COD_FALSE;
    // Zero stands for no column number; loadServerParseColNum refuses it as an explicit value.
    col->csvOffset = 0;
    *column = col;
    return 0;
}

// Reads what follows a column name, up to but not including the comma. The ids follow the order of
// the words in the option string, COLUMN being 0 and LLS 4. With none of them present, the
// callback decides what may follow a bare name.
CodResult loadParseColumnClause(LoadParser* parser, LangWord* word, LoadColumnDef* column)
{
    const LoadParseCallBack* cb = parser->loadParseCallBack;
    CodUint32 id = 0;
    if (!lexTryReadOptions(parser->lexer, "COLUMN|FILLER|LOBFILE|NULLIF|LLS", &id)) {
        if (cb->loadParseColDecorator(parser, word, column) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    switch (id) {
        case 0: // COLUMN (n) [NULLIF condition] [LLS]
            // NULLIF is tried before LLS, so they are accepted in that order only.
            if (cb->loadParseColNum(parser, word, column) != 0 || loadTryParseNullif(parser, word, column) != 0) {
                guardErrorCode();
                return -1;
            }
            tryParseLls(parser, column);
            return 0;
        case 1: // FILLER [COLUMN (n)]
            // NULLIF and LLS are not read after FILLER; if present they reach loadParseColumns,
            // which expects a comma or the end of the list there.
            column->lobFmt = LOAD_FILLER;
            if (lexTryRead(parser->lexer, "COLUMN") && cb->loadParseColNum(parser, word, column) != 0) {
                guardErrorCode();
                return -1;
            }
            return 0;
        case 2:
            if (loadParseLobFile(parser, word, column) != 0) {
                guardErrorCode();
                return -1;
            }
            return 0;
        case 3: // NULLIF condition [LLS]
            if (cb->loadParseNullif(parser, word, column) != 0) {
                guardErrorCode();
                return -1;
            }
            tryParseLls(parser, column);
            return 0;
        default:
            column->lobFmt = LOAD_LLS;
            return 0;
    }
}

// Parses LOBFILE (field) [TERMINATED BY EOF] [NULLIF condition]. The field name goes through
// loadCopyColumnName, so its case is treated exactly as in the column list and the two can be
// compared. No check is made here that such a field exists.
CodResult loadParseLobFile(LoadParser* parser, LangWord* word, LoadColumnDef* column)
{
    Lexer* lexer = parser->lexer;
    if (lexReadBrackets(lexer, word) != 0 || lexPushWord(lexer, word) != 0 || readColumnWord(parser, word) != 0) {
        guardErrorCode();
        return -1;
    }
    LangText* filler = nullptr;
    if (allocZero(parser, &filler) != 0) {
        return -1;
    }
    filler->pos = word->itext[0].pos;
    // The end is required before the pop, so the brackets can hold one name and nothing more.
    if (loadCopyColumnName(parser, &word->itext[0].value, &filler->value) != 0 || lexReadEof(lexer) != 0) {
        guardErrorCode();
        return -1;
    }
    // TERMINATED stands outside the brackets, so the inner text has to be popped before it is
    // looked for.
    lexPop(lexer);
    column->fillerName = filler;
    // EOF is the only terminator accepted, and as it changes nothing in the column it is not
    // recorded.
    if (lexTryRead(lexer, "TERMINATED") &&
        (lexReadExpected(lexer, "BY") != 0 || lexReadExpected(lexer, "EOF") != 0)) {
        guardErrorCode();
        return -1;
    }
    column->lobFmt = LOAD_LOBFILE;
    return loadTryParseNullif(parser, word, column);
}

// For clauses where NULLIF is optional. The plain NULLIF clause calls the callback directly,
// because loadParseColumnClause has already consumed the keyword.
CodResult loadTryParseNullif(LoadParser* parser, LangWord* word, LoadColumnDef* column)
{
    if (lexTryRead(parser->lexer, "NULLIF") && parser->loadParseCallBack->loadParseNullif(parser, word, column) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Reads the (n) of COLUMN (n) into the 16-bit csvOffset. Numbers count from 1: (3) stores 3, (0)
// is refused below, and (70000) does not fit into 16 bits and fails in the conversion.
CodResult loadServerParseColNum(LoadParser* parser, LangWord* word, LoadColumnDef* column)
{
    Lexer* lexer = parser->lexer;
    if (lexReadBrackets(lexer, word) != 0 || lexPushWord(lexer, word) != 0 || lexReadNumber(lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    // Both number errors below are reported at this position.
    CodTextPos numPos = word->itext[0].pos;
    if (codText2Uint16(&word->itext[0].value, &column->csvOffset, COD_FALSE, parser->charset) != 0) {
        guardErrorCode();
        return raiseAt(numPos);
    }
    if (column->csvOffset == 0) {
        COD_RAISE(ERR_OXL_SQLLDR_CSV_COLUMN_BEYOND, "beyond csv file column range");
        return raiseAt(numPos);
    }
    // Set only after the number has passed both checks, so a true flag comes with a csvOffset of
    // at least 1.
    column->hasColClause = COD_TRUE;
    if (lexReadEof(lexer) != 0) {
        guardErrorCode();
        return -1;
    }
    lexPop(lexer);
    return 0;
}

// Parses a function call between double quotes, such as "substr(?, 2)": the name is substr, the
// first argument a bind parameter and the second the literal 2. Without an opening quote it
// succeeds, reads nothing and leaves column->func unset.
CodResult loadParseColFunction(LoadParser* parser, LangWord* word, LoadColumnDef* column)
{
    Lexer* lexer = parser->lexer;
    if (!lexTryRead(lexer, kFuncQuote)) {
        return 0;
    }
    if (lexReadNameInMode(lexer, word, LREAD_MODE_COMBINED) != 0) {
        guardErrorCode();
        return -1;
    }
    const CodText& name = word->itext[0].value;
    // This limit protects the copy below: name in LoadColumnFunc must have room for
    // LOAD_MAX_FUNC_NAME_LEN bytes and a NUL.
    if (name.len > LOAD_MAX_FUNC_NAME_LEN) {
        COD_RAISE(ERR_OXS_INVALID_IDENTIFIER, "invalid identifier %s", codErrT2S(&name));
        return -1;
    }
    LoadColumnFunc* func = nullptr;
    if (allocZero(parser, &func) != 0) {
        return -1;
    }
    // name refers to the text inside word, so it must be copied before word is used again for the
    // brackets.
    memcpy(func->name, name.str, name.len);
    func->name[name.len] = '\0';
    column->func = func;
    if (readBracketsOrRaise(parser, word) != 0 || lexPushWord(lexer, word) != 0 ||
        objArrayCreate(contextAlloc, parser->memory, &func->args) != 0) {
        guardErrorCode();
        return -1;
    }
    // The end of the text is accepted both before an argument and after one. So () gives an empty
    // argument array, and a comma just before the closing bracket is tolerated.
    for (;;) {
        if (lexRead(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        if (word->type == LWORD_EOF) {
            break;
        }
        // Each argument is a single lexer word; the next word must be a comma or the end.
        if (addFuncArg(parser, &word->itext[0], func->args) != 0 || lexRead(lexer, word) != 0) {
            guardErrorCode();
            return -1;
        }
        if (word->type == LWORD_EOF) {
            break;
        }
        if (word->type != LWORD_CHAR || word->itext[0].value.str[0] != ',') {
            COD_RAISE(ERR_CMM_PARSER_ERROR, "end of text expected but %s found", codErrT2S(&word->itext[0].value));
            return raiseAt(word->itext[0].pos);
        }
    }
    // The closing quote lies behind the bracket in the outer text, so the pop must come first.
    lexPop(lexer);
    if (lexReadExpected(lexer, kFuncQuote) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}
