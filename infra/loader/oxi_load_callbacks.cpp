/*
 * oxi_load_callbacks.cpp
 *    The two callback tables of the control-text parser: the bulk loader's, which refuses the
 *    server-only clauses, and the database server's; and the small members they share.
 */
#include "loader/oxi_loader.h"

#include "error/oxi_cmm_errors.h"

namespace {

// Raises the not-implemented error and returns -1, so a client callback refuses its clause with a
// single return. The feature name is only an argument of the message, so a percent sign in it is
// harmless.
CodResult refuse(const char* feature)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

CodResult clientParseWhen(LoadParser*, LangWord*, LoadTableDef*)
{
    return refuse("sql loader client when");
}

CodResult clientParseColNum(LoadParser*, LangWord*, LoadColumnDef*)
{
    return refuse("sql loader client column num");
}

CodResult clientParseNullif(LoadParser*, LangWord*, LoadColumnDef*)
{
    return refuse("sql loader client nullif");
}

/* The bulk loader loads into one table per run. */
CodResult clientParseTabCnt(CodUint32 count)
{
    // A count of 0 passes and 1 is already refused, so the count has to exclude the table about to
    // be added.
    return count != 0 ? refuse("sql loader client multi tables") : 0;
}

CodResult serverParseTabCnt(CodUint32 count)
{
    // The limit itself is refused: the highest count that passes is LOAD_MAX_TABLE_COUNT - 1.
    if (count >= LOAD_MAX_TABLE_COUNT) {
        COD_RAISE(ERR_OXL_SQLLDR_MAX_TABLE_COUNT, "the count of table exceeds limit %u", (CodUint32)LOAD_MAX_TABLE_COUNT);
        return -1;
    }
    return 0;
}

// Succeeds without reading the word or changing the column, where the client table runs
// loadParseColFunction.
CodResult serverColDecorator(LoadParser*, LangWord*, LoadColumnDef*)
{
    return 0;
}

}  // namespace

extern "C" {

// Entries are matched to the struct's fields by position. The file and table count checks have the
// same signature, so swapping them would still compile.
const LoadParseCallBack gClientLoadParseCallBack = {
    loadClientParseData,    clientParseWhen,   loadParseTrailingNullCols,
    clientParseColNum,      clientParseNullif, loadParseCheckFileCnt,
    clientParseTabCnt,      loadParseClientLogFile, loadParseColFunction,
};

const LoadParseCallBack gServerLoadParseCallBack = {
    loadServerParseData,    loadServerParseWhen,   loadParseTrailingNullCols,
    loadServerParseColNum,  loadServerParseNullif, loadParseCheckFileCnt,
    serverParseTabCnt,      loadParseServerLogFile, serverColDecorator,
};

const LoadParseCallBack* oxiGetClientLoadParseCallBack(void)
{
    return &gClientLoadParseCallBack;
}

const LoadParseCallBack* oxiGetServerLoadParseCallBack(void)
{
    return &gServerLoadParseCallBack;
}

// Sets a flag and cannot fail; the result is there to fit the callback slot.
CodResult loadParseTrailingNullCols(LoadTableDef* tableDef)
{
    tableDef->isNullCols = COD_TRUE;
    return 0;
}

CodResult loadParseCheckFileCnt(CodUint32 count)
{
    if (count >= LOAD_MAX_FILE_COUNT) {
        COD_RAISE(ERR_OXL_SQLLDR_MAX_FILE_COUNT, "the count of input file exceeds limit %u", (CodUint32)LOAD_MAX_FILE_COUNT);
        return -1;
    }
    return 0;
}

// Differs from the server version only in the file kind passed on; note that loadParseFile takes
// the word before the file name.
CodResult loadParseClientLogFile(LoadParser* parser, LangText* fileName, LangWord* word)
{
    return loadParseFile(parser, word, fileName, nullptr, LOAD_CLIENT_OUT_FILE);
}

CodResult loadParseServerLogFile(LoadParser* parser, LangText* fileName, LangWord* word)
{
    return loadParseFile(parser, word, fileName, nullptr, LOAD_SERVER_NOT_DATA_FILE);
}

}  // extern "C"
