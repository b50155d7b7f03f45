/*
 * oxi_load_infile.cpp
 *    One INFILE clause (input name, field format, bad and discard files, discard limit) for the
 *    bulk loader and for the server, and the CSV sources opened from the parsed clauses.
 *
 * A field terminator or enclosure is never CR or LF (they end records) and the two are never the
 * same byte, so a parsed description always opens as a CSV source.
 */
#include "error/oxi_cmm_errors.h"
#include "io/oxi_device.h"
#include "loader/oxi_load_internal.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

using namespace oxi::loader;

namespace {

// Selects the wording in loadParseSetErr. Any other value, such as the kTerminator + 1 passed for
// enclosures, reports an enclosure error.
constexpr CodUint8 kTerminator = 1;

// The text borrows the caller's bytes and nothing is copied, so s must outlive the result. The
// string literals passed here do.
CodText suffixOf(const char* s)
{
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

/* A '*' or '?' after the last "/". */
bool hasWildcard(const CodText& name)
{
    for (CodUint32 i = name.len; i > 0; i--) {
        CodChar c = name.str[i - 1];
        if (c == '/') {
            return false;
        }
        if (c == '*' || c == '?') {
            return true;
        }
    }
    return false;
}

bool isLineEnd(CodChar c)
{
    return c == '\n' || c == '\r';
}

CodResult raiseStringExpected(const LangWord* word)
{
    COD_RAISE(ERR_OXS_LEXER_STRING_EXPECTED, "string expected");
    codSetPos(word->itext[0].pos);
    return -1;
}

/* "DISCARDS n" or "DISCARDMAX n" when one follows: the limit into allowDsc and dscMax. */
CodResult parseDiscardLimit(LoadParser* parser, LangWord* word, LoadDataDef* dataDef, bool* given)
{
    // Without the clause both limits keep the LOAD_NO_LIMIT that the callers store beforehand. The
    // given flag is raised only after the number has been converted, so a failure leaves it false.
    CodUint32 id = 0;
    *given = false;
    if (!lexTryReadOptions(parser->lexer, "DISCARDS|DISCARDMAX", &id)) {
        return 0;
    }
    if (lexReadNumber(parser->lexer, word) != 0) {
        guardErrorCode();
        return -1;
    }
    LangText* number = lexWordItem(word, 0);
    if (codText2Uint64(&number->value, &dataDef->allowDsc, COD_TRUE, parser->charset) != 0) {
        guardErrorCode();
        codSetPos(number->pos);
        return -1;
    }
    dataDef->dscMax = dataDef->allowDsc;
    *given = true;
    return 0;
}

// Finishes a bad or discard name from the input name, through loadGenFilePath. For the input
// "/data/x.csv", a missing bad name becomes "/data/x.bad", a folder "/out" becomes "/out/x.bad",
// and a relative "y.bad" becomes "/data/y.bad". The input name must therefore be resolved first.
CodResult completeName(LoadParser* parser, LoadDataDef* dataDef, LangText* file, const char* suffix)
{
    CodText sfx = suffixOf(suffix);
    if (loadGenFilePath(parser, dataDef->inFile.value, &file->value, &sfx) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

void loadParseSetErr(CodUint8 parseType, LoadParser* parser, const LangText* text)
{
    if (parseType == kTerminator) {
        COD_RAISE(ERR_OXL_SQLLDR_INVALID_COL_TERMINATE, "invalid column terminator %s", codErrT2S(&text->value));
    } else {
        COD_RAISE(ERR_OXL_SQLLDR_INVALID_COL_ENCLOSURE, "invalid column enclosure %s", codErrT2S(&text->value));
    }
    // The position reported is where the lexer stands now, not the position stored in text.
    codSetPos(lexCurrPos(parser->lexer));
}

// Turns a string of one byte, a decimal number or a hexadecimal number into one character. The
// value stays -1 until a form is accepted, and parseChar is written only on success, so a refused
// word leaves the earlier character in place.
CodResult loadParseByCommandChar(LangWord* word, LoadParser* parser, CodChar* parseChar, CodUint8 parseType)
{
    const LangText* part = lexWordItem(word, 0);
    CodInt32 value = -1;
    if (word->type == LWORD_STRING) {
        // The wrapper is removed from a copy, because the untouched word is still needed for the
        // error message below.
        LangText inner = *part;
        lexRemoveWrapper(&inner);
        if (inner.value.len == 0) {
            return raiseStringExpected(word);
        }
        if (inner.value.str[0] == '\'') {
            inner.value.str++;
            inner.value.len--;  // a doubled quote stands for the quote character
        }
        if (inner.value.len == 1) {
            // Going through an unsigned byte keeps a character above 127 from becoming negative
            // and being taken for a refusal. A string of two or more bytes, such as 'ab', leaves
            // the value at -1.
            value = static_cast<CodUint8>(inner.value.str[0]);
        }
    } else if (word->type == LWORD_NUMBER) {
        const CodText& text = part->value;
        if ((word->subType == LNUM_INTEGER || word->subType == LNUM_BIGINT) && text.len < 4) {
            CodUint8 byte = 0;
            if (codText2Uint8(&text, &byte, COD_FALSE, parser->charset) == 0) {
                value = byte;
            } else {
                // The conversion's own error is dropped, so that a number too large for a byte,
                // such as 300, ends in the same terminator or enclosure error as every other bad
                // value.
                codCleanCurError();
            }
        } else if (word->subType == LNUM_HEX && (text.len == 3 || text.len == 4)) {
            const CodUint8* s = reinterpret_cast<const CodUint8*>(text.str);
            // The digits start after a two-byte prefix: 0x9 gives 9, and 0x2C gives 2 * 16 + 12 =
            // 44, the comma.
            value = text.len == 3 ? oxiHexChar2Decimal(s[2]) : oxiHexChar2Decimal(s[2]) * 16 + oxiHexChar2Decimal(s[3]);
        }
        // This range binds the numeric forms only. It refuses the zero byte and everything from
        // 127 up, and it also catches the -1 of a number whose form was not accepted.
        if (value < 1 || value > 126) {
            value = -1;
        }
    } else {
        return raiseStringExpected(word);
    }
    // All accepted forms meet here, so a line feed is refused whether it was written as a string,
    // as 10 or as 0x0A.
    if (value < 0 || isLineEnd(static_cast<CodChar>(value))) {
        loadParseSetErr(parseType, parser, part);
        return -1;
    }
    *parseChar = static_cast<CodChar>(value);
    return 0;
}

// The caller has already consumed TERMINATED, so reading resumes at BY. The conditions run from
// left to right and stop at the first failure, which keeps the words in order.
CodResult loadParseTerminated(LoadParser* parser, LangWord* word, LoadDataDef* dataDef)
{
    if (lexReadExpected(parser->lexer, "BY") != 0 || lexRead(parser->lexer, word) != 0 ||
        loadParseByCommandChar(word, parser, &dataDef->fieldAttr.colTerminator, kTerminator) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Unlike loadParseTerminated, this reads its own leading keyword: callers consume only OPTIONALLY.
CodResult loadParseEnclosed(LoadParser* parser, LangWord* word, LoadDataDef* dataDef)
{
    if (lexReadExpected(parser->lexer, "ENCLOSED") != 0 || lexReadExpected(parser->lexer, "BY") != 0 ||
        lexRead(parser->lexer, word) != 0 ||
        loadParseByCommandChar(word, parser, &dataDef->fieldAttr.colEnclosure, kTerminator + 1) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Continues after WITH or WITHOUT, once the caller has stored withEmbedded. EMBEDDED is required,
// while the terminator and enclosure parts may each be absent but must come in this order.
CodResult loadParseWithClause(LoadParser* parser, LangWord* word, LoadDataDef* dataDef)
{
    if (lexReadExpected(parser->lexer, "EMBEDDED") != 0) {
        guardErrorCode();
        return -1;
    }
    if (lexTryRead(parser->lexer, "FIELDS")) {
        if (lexReadExpected(parser->lexer, "TERMINATED") != 0 || loadParseTerminated(parser, word, dataDef) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    if (lexTryRead(parser->lexer, "OPTIONALLY") && loadParseEnclosed(parser, word, dataDef) != 0) {
        return -1;
    }
    return 0;
}

static CodResult parseFieldFormat(LoadParser* parser, LangWord* word, LoadDataDef* dataDef)
{
    Lexer* lexer = parser->lexer;
    CodUint32 id = 0;
    if (!lexTryReadOptions(lexer, "FIELDS|WITH|WITHOUT|OPTIONALLY", &id)) {
        return 0;
    }
    // The id is the zero-based place of the word in the option list, so reordering that list would
    // change these cases. FIELDS is 0 and goes on below the switch.
    switch (id) {
        case 1:
        case 2:
            dataDef->fieldAttr.withEmbedded = id == 1 ? COD_TRUE : COD_FALSE;
            return loadParseWithClause(parser, word, dataDef);
        case 3:
            return loadParseEnclosed(parser, word, dataDef);
        default:
            break;
    }
    if (!lexTryReadOptions(lexer, "TERMINATED|CSV", &id)) {
        COD_RAISE(ERR_OXL_SQLLDR_INVALID_FIELDS_FORMAT, "invalid fields format");
        codSetPos(lexCurrPos(lexer));
        return -1;
    }
    if (id == 0) {
        if (loadParseTerminated(parser, word, dataDef) != 0) {
            return -1;
        }
        if (lexTryRead(lexer, "OPTIONALLY")) {
            return loadParseEnclosed(parser, word, dataDef);
        }
        return 0;
    }
    // A bare FIELDS CSV is complete and keeps the default attributes.
    if (!lexTryReadOptions(lexer, "WITH|WITHOUT", &id)) {
        return 0;
    }
    dataDef->fieldAttr.withEmbedded = id == 0 ? COD_TRUE : COD_FALSE;
    return loadParseWithClause(parser, word, dataDef);
}

CodResult loadTryParseFields(LoadParser* parser, LangWord* word, LoadDataDef* dataDef)
{
    // Defaults come first because each clause replaces only the attributes it names.
    dataDef->fieldAttr = gDefaultLoadCsvAttr;
    if (parseFieldFormat(parser, word, dataDef) != 0) {
        guardErrorCode();
        return -1;
    }
    // Checked after all clauses, since either character may still be the default. Naming the
    // default enclosure as terminator, with no enclosure clause, is refused here too.
    if (dataDef->fieldAttr.colTerminator == dataDef->fieldAttr.colEnclosure) {
        COD_RAISE(ERR_OXL_SQLLDR_CSV_COL_ENCLOSURE_TERMINATOR_SAME, "csv column enclosure/terminator must be different");
        codSetPos(lexCurrPos(parser->lexer));
        return -1;
    }
    return 0;
}

// The clauses are accepted in one fixed order: input name, field format, BADFILE, DISCARDFILE,
// discard limit. A word out of order is left unread in the lexer.
CodResult loadClientParseData(LoadParser* parser, LoadContext* context, LangWord* word, LoadDataDef* dataDef)
{
    dataDef->allowDsc = LOAD_NO_LIMIT;
    dataDef->dscMax = LOAD_NO_LIMIT;
    if (loadParseFile(parser, word, &dataDef->inFile, &dataDef->orgInFile, LOAD_CLIENT_IN_FILE) != 0 ||
        loadTryParseFields(parser, word, dataDef) != 0) {
        guardErrorCode();
        return -1;
    }
    bool wildcard = hasWildcard(dataDef->inFile.value);
    if (lexTryRead(parser->lexer, "BADFILE") &&
        loadParseFile(parser, word, &dataDef->badFile, nullptr, LOAD_CLIENT_OUT_FILE) != 0) {
        guardErrorCode();
        return -1;
    }
    if (!wildcard && completeName(parser, dataDef, &dataDef->badFile, ".bad") != 0) {
        return -1;
    }
    dataDef->hasDiscard = COD_FALSE;
    if (lexTryRead(parser->lexer, "DISCARDFILE")) {
        if (loadParseFile(parser, word, &dataDef->dscFile, nullptr, LOAD_CLIENT_OUT_FILE) != 0) {
            guardErrorCode();
            return -1;
        }
        dataDef->hasDiscard = COD_TRUE;
    }
    bool limit = false;
    if (parseDiscardLimit(parser, word, dataDef, &limit) != 0) {
        return -1;
    }
    // A limit alone also asks for a discard file, whose name is then derived from the input.
    if (limit) {
        dataDef->hasDiscard = COD_TRUE;
    }
    if (dataDef->hasDiscard && !wildcard && completeName(parser, dataDef, &dataDef->dscFile, ".dsc") != 0) {
        return -1;
    }
    if (wildcard) {
        // The parsed clause serves only as a template here. Each match adds its own copy, and a
        // pattern without matches adds nothing, prints a warning and still succeeds.
        if (loadProcRegexpInputFiles(parser, context->dataDefs, dataDef) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    if (objArrayAdd(context->dataDefs, dataDef) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Follows the client's clause order under the server's file name rules. There is no wildcard
// expansion, so a '*' stays an ordinary character of the name, and the wish for a discard file is
// held in local flags instead of hasDiscard.
CodResult loadServerParseData(LoadParser* parser, LoadContext* context, LangWord* word, LoadDataDef* dataDef)
{
    dataDef->allowDsc = LOAD_NO_LIMIT;
    dataDef->dscMax = LOAD_NO_LIMIT;
    if (loadParseFile(parser, word, &dataDef->inFile, &dataDef->orgInFile, LOAD_SERVER_DATA_FILE) != 0 ||
        loadTryParseFields(parser, word, dataDef) != 0) {
        guardErrorCode();
        return -1;
    }
    if (lexTryRead(parser->lexer, "BADFILE") &&
        loadParseFile(parser, word, &dataDef->badFile, nullptr, LOAD_SERVER_NOT_DATA_FILE) != 0) {
        guardErrorCode();
        return -1;
    }
    if (completeName(parser, dataDef, &dataDef->badFile, ".bad") != 0) {
        return -1;
    }
    bool discard = false;
    if (lexTryRead(parser->lexer, "DISCARDFILE")) {
        if (loadParseFile(parser, word, &dataDef->dscFile, nullptr, LOAD_SERVER_NOT_DATA_FILE) != 0) {
            guardErrorCode();
            return -1;
        }
        discard = true;
    }
    bool limit = false;
    if (parseDiscardLimit(parser, word, dataDef, &limit) != 0) {
        return -1;
    }
    if ((discard || limit) && completeName(parser, dataDef, &dataDef->dscFile, ".dsc") != 0) {
        return -1;
    }
    if (objArrayAdd(context->dataDefs, dataDef) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult loadSetCsvCtrls(LoadContext* context, CsvBuffer* buffer, MemAllocator* ma, CodUint32 csvChunkSize,
                          CodUint32 csvLineSize, CodUint32* totalSlices)
{
    CodUint32 dop = context->option[LOP_DOP].optionNum;
    // A degree of 2 gets one chunk per file, the same as 1; other values are used as they are, so
    // 4 gives 4.
    CodUint16 chunkCount = static_cast<CodUint16>(dop == 2 ? 1 : dop);
    CodUint32 count = context->dataDefs->count;
    CodPointer mem = nullptr;
    if (ma->alloc(ma->owner, static_cast<CodUint32>(sizeof(CsvCtrl)) * count, &mem) != 0) {
        guardErrorCode();
        return -1;
    }
    context->inFileCtrls = static_cast<CsvCtrl*>(mem);
    memset(context->inFileCtrls, 0, sizeof(CsvCtrl) * count);
    for (CodUint32 i = 0; i < count; i++) {
        LoadDataDef* def = static_cast<LoadDataDef*>(objArrayGet(context->dataDefs, i));
        CsvCtrl* ctrl = &context->inFileCtrls[i];
        ctrl->id = static_cast<CodUint16>(i);
        ctrl->type = CSV_FILE;
        // These pointers refer to the text of the parsed descriptions, which must stay alive as
        // long as the sources use them.
        ctrl->fileCtrl.name = def->inFile.value.str;
        ctrl->fileCtrl.orgName = def->orgInFile.str;
        ctrl->fileCtrl.fileDir = def->inFileDir.str;
        ctrl->fileCtrl.chunkSize = csvChunkSize;
        ctrl->fileCtrl.type = getDeviceType(def->inFile.value.str);
        ctrl->fileCtrl.mode = IOM_READONLY;
        // After the zero fill the handle would be 0, which can be a real descriptor; -1 marks it
        // as not open.
        ctrl->fileCtrl.handle = -1;
        ctrl->maxLineSize = csvLineSize;
        ctrl->withEmbedded = def->fieldAttr.withEmbedded;
        ctrl->colSplitChar = def->fieldAttr.colTerminator;
        ctrl->colEncloseChar = def->fieldAttr.colEnclosure;
        // The counter advances only after a successful open, so after a failure it covers just the
        // sources opened before. The slices are added to totalSlices, which the caller must have
        // initialised.
        if (csvOpen(ctrl, chunkCount, buffer, ma) != 0) {
            guardErrorCode();
            return -1;
        }
        *totalSlices += ctrl->chunkCount;
        context->inFileCtrlCnt++;
    }
    return 0;
}

}  // extern "C"
