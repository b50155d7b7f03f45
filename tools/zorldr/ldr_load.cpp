/*
 * ldr_load.cpp
 *    The load over the controller's connection: its preparation, up to the choice of routing and
 *    insertion mode.
 */
#include "ldr_load.h"

#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "adr/oxi_log.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "memory/oxi_memory.h"
#include "qac_conn_internal.h"
#include "qac_env_internal.h"
#include "string/oxi_string.h"
#include "ldr_dstb.h"
#include "ldr_insert.h"
#include "ldr_split.h"
#include "ldr_stat.h"

namespace {

// Turns the control text and the command parameters into a load that is ready to run, then hands
// it to ldrExecuteLoad. ldrDoLoad drives the order: ldrPrepareControl parses and fills the load
// attributes, the table description is fetched and checked, and only then are node kind, routing
// and insertion mode settled. The steps share the ZorLdr record and rely on fields that earlier
// steps wrote. The mode, for instance, starts in the parameters, is copied into the attributes and
// can still change in ldrSetRouting. A failing step returns -1 and ends the chain.
const CodUint32 kInFileDirMax = 254; /* the folder with its '/', in a 256-byte buffer */

// Returns -1 like notImplemented below, so a check can raise its error and leave its own function
// in one return statement. The hint is the remedy shown after the reason.
CodResult invalidParameter(const CodChar* what, const CodChar* hint)
{
    COD_RAISE(ERR_OXL_SQLLDR2_CLI_INVALID_PARAMETER_ACTION, "invalid parameter: %s(Hint: %s)", what, hint);
    return -1;
}

CodResult notImplemented(const CodChar* what)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", what);
    return -1;
}

// Looks at entry 0 of the table definitions alone, so the control text must already be parsed into
// the context.
LoadTableDef* firstTable(LoadContext* context)
{
    return static_cast<LoadTableDef*>(objArrayGet(context->tableDefs, 0));
}

// Checks every column that carries a function against the one supported entry, then fits the mode
// to it. It has to run before setLoadAttr, which copies params->mode into the attributes: a mode
// changed after that copy would not reach the load.
CodResult checkColumnFunctions(LoadContext* context, LdrParams* params)
{
    LoadTableDef* table = firstTable(context);
    CodBool hasFunc = COD_FALSE;
    const LdrColFuncParam* sf = &gSupportFunc[0];
    for (CodUint32 i = 0; i < table->columnDefs->count; i++) {
        auto* def = static_cast<LoadColumnDef*>(objArrayGet(table->columnDefs, i));
        // Columns without a function put no limit on the mode; if all are like this, the mode
        // stays as the user gave it.
        if (def->func == nullptr) {
            continue;
        }
        // The name may be the function's own or its alias, in upper or lower case; a column is
        // refused only when both comparisons fail.
        if (strcasecmp(def->func->name, sf->funcName) != 0 && strcasecmp(def->func->name, sf->aliasName) != 0) {
            CodChar text[256];
            (void)snprintf(text, sizeof(text), "function %s on column to %s", def->func->name,
                           def->name.value.str);
            return notImplemented(text);
        }
        // A missing argument list counts as zero arguments, so it passes only if the minimum is
        // zero. Both bounds are inclusive: with a range of 1 to 2, one or two arguments pass and
        // three are refused.
        CodUint32 argCnt = def->func->args != nullptr ? def->func->args->count : 0;
        if (argCnt < sf->minParamCnt || argCnt > sf->maxParamCnt) {
            CodChar text[160];
            (void)snprintf(text, sizeof(text), "params count of function %s should between [%d, %d]", sf->funcName,
                           static_cast<int>(sf->minParamCnt), static_cast<int>(sf->maxParamCnt));
            COD_RAISE(ERR_OXL_SQLLDR2_CLI_RUN_ERROR, "%s", text);
            return -1;
        }
        hasFunc = COD_TRUE;
    }
    if (!hasFunc) {
        return 0;
    }
    // A function call needs the INSERT text that BASIC mode sends. An explicit BATCH request is
    // refused here rather than silently replaced.
    if (params->mode == LDR_MODE_BATCH) {
        return notImplemented("function on column in batch mode");
    }
    CodUint32 runLevel = context->option[LOP_RUN_LEVEL].optionNum;
    // Split runs are refused as well, because ldrSetRouting puts them into BATCH mode later and
    // would undo the BASIC set below.
    if (runLevel == LOAD_RUN_SPLIT || runLevel == LOAD_RUN_SPLIT_TO_PART) {
        return notImplemented("function on column in split mode");
    }
    params->mode = LDR_MODE_BASIC;
    return 0;
}

// The format text in the data character set, in a new buffer of twice its length.
CodResult convertFormat(MemAllocator* ma, const CodText* src, CodUint16 from, CodUint16 to, const CodChar* name,
                        CodText* dst)
{
    // A missing or empty format is handed on as it is, so a null text never reaches the converter.
    if (src->str == nullptr || src->len == 0) {
        *dst = *src;
        return 0;
    }
    // Room for the terminator as well: an ASCII text doubles exactly in a two-byte set.
    CodUint32 size = src->len * 2 + 2;
    CodPointer buf = nullptr;
    CodUint32 len = 0;
    if (ldrMemAlloc(ma, size, &buf, name) != 0 ||
        codTextConvert(src, to, static_cast<CodChar*>(buf), size, &len, from) != 0) {
        guardErrorCode();
        return -1;
    }
    // dst is written only once the conversion has succeeded; after a failure it still holds what
    // the caller put there.
    dst->str = static_cast<CodChar*>(buf);
    dst->len = len;
    dst->aux = 0;
    return 0;
}

// Gathers control text options and command parameters into the one attribute record.
// ldrPrepareControl calls it last, when the checks have passed and the mode is fixed as far as the
// control text can fix it.
CodResult setLoadAttr(ZorLdr* loader, CodUint16 clientCharset)
{
    LdrLoadAttr* a = &loader->execCtx.attr;
    LdrParams* p = &loader->ldrCtx.params;
    LoadContext* c = loader->ldrCtx.context;
    MemAllocator* ma = &loader->memCtx.memAlloc;
    CodUint32 runLevel = c->option[LOP_RUN_LEVEL].optionNum;
    a->isBulkLoad = c->option[LOP_ENABLE_BULK].optionBool;
    a->isSilent = c->option[LOP_SILENT].optionBool;
    // Provisional: ldrDoLoad has set runningNode to RUNNING_SA by now, so this gives false.
    // ldrSetRouting computes it again once the server has been asked for its node kind.
    a->isDstbPart = loader->execCtx.runningNode != RUNNING_SA;
    a->needStat = c->option[LOP_STAT].optionBool;
    a->isSinglePart = COD_TRUE;
    // Splitting to partitions is also a split, so isSplitToPart never holds without isSplit, and
    // code that handles both cases can test isSplit alone.
    a->isSplit = runLevel == LOAD_RUN_SPLIT || runLevel == LOAD_RUN_SPLIT_TO_PART;
    a->isSplitToPart = runLevel == LOAD_RUN_SPLIT_TO_PART;
    a->noLogging = c->option[LOP_NOLOGGING].optionBool;
    a->isPathRelative = c->option[LOP_LOB_PATH].optionBool;
    a->enableDedup = c->option[LOP_ENABLE_DEDUP].optionBool;
    a->emptyStringAsNull = p->emptyStringAsNull;
    a->inlineBlobFmt = static_cast<CodUint8>(p->inlineBlobFmt);
    // The option is a 32-bit number and the attribute a single byte, so only the low 8 bits are
    // kept: 257 would become 1.
    a->nullLobFormat = static_cast<CodUint8>(c->option[LOP_NULL_FORMAT_SIZE].optionNum & 0xFF);
    a->trimType = static_cast<CodUint8>(c->option[LOP_TRIM].optionNum & 0xFF);
    a->bitColFmt = static_cast<CodUint8>(p->bitColFmt);
    a->commitRows = c->option[LOP_COMMIT_ROWS].optionNum;
    a->batchSize = p->batchSize;
    a->packetSize = p->packetSize;
    a->csvChunkSize = p->csvChunkSize;
    a->csvLineSize = p->csvLineSize;
    a->progressMode = static_cast<CodUint32>(p->progress);
    a->gisSrid = p->gisSrid;
    a->mode = p->mode;
    a->maxMemSize = p->maxMemSize;
    a->senderTimeout = p->senderTimeout;
    // The four formats start as the parameters' own texts, sharing their memory. They are replaced
    // below only if the data is in another character set than the client.
    a->dateFormat = p->dateFormat;
    a->timeFormat = p->timeFormat;
    a->timestampFormat = p->timestampFormat;
    a->timestampTzFormat = p->timestampTzFormat;
    a->dataCharset = clientCharset;
    // Without a given character set the data counts as being in the client's set. A given set
    // equal to the client's needs no conversion, so the shared texts stay in place.
    if (p->charset != LDR_CHARSET_NOT_GIVEN) {
        a->dataCharset = p->charset;
        if (p->charset != clientCharset &&
            (convertFormat(ma, &p->dateFormat, clientCharset, p->charset, "convDateFormat size", &a->dateFormat) != 0 ||
             convertFormat(ma, &p->timeFormat, clientCharset, p->charset, "convTimeFormat size", &a->timeFormat) != 0 ||
             convertFormat(ma, &p->timestampFormat, clientCharset, p->charset, "convTimeStampFormat size",
                           &a->timestampFormat) != 0 ||
             convertFormat(ma, &p->timestampTzFormat, clientCharset, p->charset, "convTimeStampTzFormat size",
                           &a->timestampTzFormat) != 0)) {
            return -1;
        }
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0,
            "[CONTROLLER] LOAD DML parameters: {COMMIT_ROWS=%u; ENABLE_BULK=%d; ENABLE_DEDUP=%d; "
            "LOB_PATH_RELATIVE=%d; NOLOGGING=%d; NULL_LOB_FORMAT_SIZE=%d;  IS_SPILT=%d, IS_SPILT_TO_PART=%d; "
            "SILENT=%d; STATS=%d; TRIM=%d}",
            a->commitRows, a->isBulkLoad, a->enableDedup, a->isPathRelative, a->noLogging, a->nullLobFormat,
            a->isSplit, a->isSplitToPart, a->isSilent, a->needStat, a->trimType);
    // The log is turned off after the parameters have been written, so a silent run is still asked
    // to log that one line.
    if (a->isSilent) {
        (void)oxiSetRunLogLevel("OFF");
    }
    return 0;
}

// The folder of an input file with its '/'; a bare name is in the current folder.
CodResult setInFileDir(MemAllocator* ma, LoadDataDef* data)
{
    // For data/in/a.csv the last slash is at index 7, so len is 8 and the folder is data/in/ with
    // its slash. A bare a.csv run from /home/u also gives 8: 7 bytes of path plus the slash added
    // at the end.
    const CodChar* name = data->inFile.value.str;
    const CodChar* slash = strrchr(name, '/');
    CodChar cwd[LOAD_FILE_NAME_BUF_SIZE];
    const CodChar* dir = name;
    CodUint32 len = 0;
    if (slash != nullptr) {
        len = static_cast<CodUint32>(slash - name) + 1;
    } else {
        if (getcwd(cwd, sizeof(cwd)) == nullptr) {
            COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                      static_cast<unsigned>(sizeof(cwd)), kInFileDirMax + 1);
            return -1;
        }
        dir = cwd;
        // The extra 1 is for the slash, which getcwd's result lacks; the copy below therefore
        // takes len - 1 bytes in this case.
        len = static_cast<CodUint32>(strlen(cwd)) + 1;
    }
    // Checked before allocating, as the copy below trusts len. A folder of 254 bytes including the
    // slash still fits, one of 255 is refused.
    if (len > kInFileDirMax) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", len,
                  kInFileDirMax + 1);
        return -1;
    }
    CodPointer buf = nullptr;
    // The zeroed buffer is two bytes longer than the longest folder, so the text is terminated
    // without writing a terminator.
    if (ldrMemAlloc0(ma, kInFileDirMax + 2, &buf, "in file") != 0) {
        return -1;
    }
    auto* out = static_cast<CodChar*>(buf);
    memcpy(out, dir, slash != nullptr ? len : len - 1);
    // Needed for the current folder; for a path taken from the name it writes the slash that was
    // already copied.
    out[len - 1] = '/';
    data->inFileDir.str = out;
    data->inFileDir.len = len;
    return 0;
}

// The query yields 0 for CN and 1 for DN, the same values as RUNNING_CN and RUNNING_DN, so a valid
// result is stored without mapping. Any other node type becomes 99.
CodResult queryNodeType(QacHandle stmt, CodUint8* runningNode)
{
    static const CodChar kSql[] = "SELECT DECODE(TYPE, 'CN', 0, 'DN', 1, 99) from V$NODE WHERE ROLE = 'PRIMARY'";
    CodUint8 value = 0;
    QacUint32 rows = 0;
    if (qacDirectExecute(stmt, kSql, -2) != 0 ||
        qacBindColumn(stmt, 0, QAC_SQLT_TINYINT, &value, sizeof(value), nullptr) != 0 || qacFetch(stmt, &rows) != 0) {
        guardErrorCode();
        return -1;
    }
    // No primary row in V$NODE is not an error: the server is then taken to be standalone.
    if (rows == 0) {
        *runningNode = RUNNING_SA;
        return 0;
    }
    // This catches the 99 of an unknown type; without it that number would be stored as a node
    // kind.
    if (value > RUNNING_DN) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_DSTB_INVALID_NODE_TYPE, "[CONTROLLER] invalid node type %u",
                static_cast<unsigned>(value));
        COD_RAISE(ERR_OXL_SQLLDR_DSTB_INVALID_NODE_TYPE, "invalid node type");
        return -1;
    }
    *runningNode = value;
    return 0;
}

}  // namespace

// name serves only the message for a zero size, so callers pass a short label of what is being
// allocated.
CodResult ldrMemAlloc(MemAllocator* ma, CodUint32 size, CodPointer* out, const CodChar* name)
{
    if (size == 0) {
        COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_VALUE, "invalid value, %s is %d", name, 0);
        return -1;
    }
    if (ma->alloc(ma->owner, size, out) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult ldrMemAlloc0(MemAllocator* ma, CodUint32 size, CodPointer* out, const CodChar* name)
{
    if (ldrMemAlloc(ma, size, out, name) != 0) {
        return -1;
    }
    memset(*out, 0, size);
    return 0;
}

// Lets a MemAllocator be passed where a callback with an opaque pointer is wanted: ma must point
// to the allocator itself, not to its owner. A zero size is not refused here, and the allocator's
// result is returned as it comes.
CodResult ldrMemAllocCb(CodPointer ma, CodUint32 size, CodPointer* out)
{
    auto* a = static_cast<MemAllocator*>(ma);
    return a->alloc(a->owner, size, out);
}

// The parser keeps a pointer to the lexer, so the lexer must live as long as the parser does.
// *parser is set only after LOAD has been read, so a failed call leaves the caller's pointer
// alone.
CodResult ldrInitLexerParser(MemAllocator* ma, LdrParams* params, Lexer* lexer, LoadParser** parser,
                             CodUint16 charset)
{
    const CodText* text = params->ctrlFile.len > 0 ? &params->ctrlFile : &params->ctrlText;
    if (text->str == nullptr || text->len == 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_CLI_CTRL_NOT_FOUND, "[CONTROLLER] control text not found");
        COD_RAISE(ERR_OXL_SQLLDR_CLI_CTRL_NOT_FOUND, "control text not found");
        return -1;
    }
    lexInit(lexer, text, &gLdrTokenSet, charset, nullptr, COD_FALSE);
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, sizeof(LoadParser), &p, "load parser") != 0) {
        return -1;
    }
    auto* ps = static_cast<LoadParser*>(p);
    ps->charset = charset;
    ps->loadAddTab = nullptr;
    ps->loadParseCallBack = oxiGetClientLoadParseCallBack();
    ps->lexer = lexer;
    // The allocator's owner is taken as a MemoryContext without a check, so only allocators built
    // over such a context may be passed in.
    ps->memory = static_cast<MemoryContext*>(ma->owner);
    // Null when the variable is not set; otherwise it points into the process environment and is
    // not a copy.
    ps->home = getenv("ZORDB_DATA");
    if (lexReadExpected(lexer, "LOAD") != 0) {
        guardErrorCode();
        return -1;
    }
    *parser = ps;
    return 0;
}

// Parses first, because the checks after it need the context: dedup, column functions and file
// names are all read from there.
CodResult ldrPrepareControl(ZorLdr* loader, CodUint16 clientCharset)
{
    LdrParams* params = &loader->ldrCtx.params;
    MemAllocator* ma = &loader->memCtx.memAlloc;
    MemoryContext* mctx = loader->memCtx.mCtx;
    // ldrDoLoad measures the parse time from this reading, so it is taken ahead of any parsing
    // work.
    loader->ctrlStat.startTime = ldrClockNow();
    CodPointer lexer = nullptr;
    LoadParser* parser = nullptr;
    if (ldrMemAlloc0(ma, sizeof(Lexer), &lexer, "lexer size") != 0 ||
        ldrInitLexerParser(ma, params, static_cast<Lexer*>(lexer), &parser, clientCharset) != 0) {
        return -1;
    }
    LangWord word;
    lexInitWordItems(mctxAllocCb, mctx, &word);
    if (loadParseContext(parser, &word, &loader->ldrCtx.context) != 0 ||
        loadCheckDuplicateFileName(loader->ldrCtx.context, clientCharset, COD_FALSE) != 0) {
        guardErrorCode();
        return -1;
    }
    LoadContext* context = loader->ldrCtx.context;
    // A line must be strictly smaller than a chunk; equal sizes are refused too.
    if (params->csvLineSize >= params->csvChunkSize) {
        return invalidParameter("CSV_LINE_SIZE exceeds CSV_CHUNK_SIZE",
                                "decrease the CSV_LINE_SIZE or increase the CSV_CHUNK_SIZE, execute `zorldr --help` "
                                "for more.");
    }
    if (context->option[LOP_ENABLE_DEDUP].optionBool && params->mode == LDR_MODE_BASIC) {
        return invalidParameter("basic mode not support enable_dedup operation",
                                "set the param mode to batch or set the enable_dedup option to false.");
    }
    if (checkColumnFunctions(context, params) != 0) {
        return -1;
    }
    // Deletion of the input files is registered only after the checks above, so a load they refuse
    // never gets that far.
    if (params->deleteFile && ldrRegisterExitProc(&loader->exitCtx, ldrDeleteCsvFiles, context) != 0) {
        return -1;
    }
    return setLoadAttr(loader, clientCharset);
}

// Needs tableInfo filled by ldrSetTableInfo and attributes filled by setLoadAttr. Dedup alone does
// not rule a table out; only its combination with a duplicated table does.
CodResult ldrCheckTable(const LdrLoadAttr* attr, const LdrTableInfo* info)
{
    if (info->isTempTable) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_INVALID_TABLE_TYPE, "[CONTROLLER] invalid table type: %s",
                "can not load to temporary table");
        COD_RAISE(ERR_OXL_SQLLDR_INVALID_TABLE_TYPE, "invalid table type: %s", "can not load to temporary table");
        return -1;
    }
    if (attr->enableDedup && info->isDupTable) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_NOT_IMPLEMENTED,
                "[CONTROLLER] can not load to duplicated table with duplicate option");
        return notImplemented("duplicated table support duplicate option");
    }
    if (attr->mode == LDR_MODE_BATCH && info->isView) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_NOT_IMPLEMENTED, "[CONTROLLER] can not load to view with batch option");
        return notImplemented("batch insert into view");
    }
    return 0;
}

// knlLobIds lists the LOB columns by table position, in ascending order, whatever order the
// control text names them in.
CodResult ldrSetOutLineLobInfo(ZorLdr* loader)
{
    LdrTableInfo* info = &loader->execCtx.tableInfo;
    LoadTableDef* table = info->loadTable;
    if (table->outLineLobCnt == 0) {
        return 0;
    }
    MemAllocator* ma = &loader->memCtx.memAlloc;
    ObjectArray* dataDefs = loader->ldrCtx.context->dataDefs;
    for (CodUint32 i = 0; i < dataDefs->count; i++) {
        if (setInFileDir(ma, static_cast<LoadDataDef*>(objArrayGet(dataDefs, i))) != 0) {
            return -1;
        }
    }
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, table->outLineLobCnt * static_cast<CodUint32>(sizeof(CodUint16)), &p, "kernel lob") != 0) {
        return -1;
    }
    info->knlLobIds = static_cast<CodUint16*>(p);
    CodUint32 n = 0;
    // With a map of {1, none, 0, 2} and LOBs in definitions 0 and 2, the result is {2, 3}. The
    // test on n stops the scan once the array is full.
    for (CodUint32 col = 0; col < info->colCnt && n < table->outLineLobCnt; col++) {
        CodUint16 defIndex = table->tabCol2LoadColMap[col];
        if (defIndex == LOAD_NO_COLUMN) {
            continue;
        }
        if (static_cast<LoadColumnDef*>(objArrayGet(table->columnDefs, defIndex))->lobFmt != LOAD_NOT_LOB) {
            info->knlLobIds[n++] = static_cast<CodUint16>(col);
        }
    }
    return 0;
}

// Settles node kind first, then callbacks, then mode and insertion functions, each step using the
// result of the one before.
CodResult ldrSetRouting(ZorLdr* loader)
{
    LdrExecCtx* exec = &loader->execCtx;
    LdrLoadAttr* attr = &exec->attr;
    const LdrTableInfo* info = &exec->tableInfo;
    if (exec->runningNode == RUNNING_CN) {
        if (info->isDupTable && attr->isSplit) {
            COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR2_DUP_TAB_SPLIT,
                    "[CONTROLLER] infile can not be split according to duplicated table on cn node");
            COD_RAISE(ERR_OXL_SQLLDR2_DUP_TAB_SPLIT, "infile can not be split according to duplicated table on cn node");
            return -1;
        }
        if (info->isView) {
            COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_NOT_IMPLEMENTED,
                    "[CONTROLLER] can not insert into view on distribute database");
            return notImplemented("insert into view on distribute database");
        }
    }
    // Such tables are loaded as on a data node even when the server is a coordinator. The change
    // must come before the callbacks are chosen, as they depend on runningNode.
    if (info->isDupTable || (info->isPartTable && info->isPartVirtualCol)) {
        exec->runningNode = RUNNING_DN;
        attr->mode = LDR_MODE_BASIC;
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "[CONTROLLER] load to %s table, reset mode to basic",
                info->isDupTable ? "duplicate" : "part table virtual column");
    }
    if (exec->runningNode == RUNNING_CN) {
        ldrGetDstbCallBack(&exec->callback);
    } else {
        ldrGetSaCallBack(&exec->callback);
    }
    // Computed again because runningNode has changed since setLoadAttr.
    attr->isDstbPart = exec->runningNode != RUNNING_SA;
    // Placed after the reset to BASIC above, so for a split run BATCH has the last word.
    if (attr->isSplit) {
        attr->mode = LDR_MODE_BATCH;
    }
    // The insertion functions belong to a mode, so they are picked after its last change.
    ldrSetInsertFuncs(exec);
    loader->instance.nodeCount = 1;
    return 0;
}

// If the context cannot be created, chunkMa is left untouched and must not be used.
CodResult ldrCreateThreadMemCtx(ZorLdr* loader, MemoryContext** mCtx, MemAllocator* chunkMa)
{
    // Only the controller makes contexts, before any thread runs: the pool needs no lock of its own here.
    if (mctxCreate(&loader->memCtx.mPool, mCtx) != 0) {
        guardErrorCode();
        return -1;
    }
    chunkMa->owner = *mCtx;
    chunkMa->alloc = mctxAllocCb;
    chunkMa->free = memDummyFree;
    return 0;
}

// A preset RUNNING_SA gives setLoadAttr a defined node kind to read, long before queryNodeType
// supplies the real one.
CodResult ldrDoLoad(ZorLdr* loader, ZorLdrHandle* handle)
{
    CodUint16 charset = static_cast<CodUint16>(static_cast<QacEnv*>(handle->env)->charset);
    LdrExecCtx* exec = &loader->execCtx;
    exec->runningNode = RUNNING_SA;
    if (ldrPrepareControl(loader, charset) != 0) {
        return -1;
    }
    exec->attr.serverCharset = static_cast<QacConnection*>(handle->conn)->attr.serverCharset;
    // The order matters: the table information feeds the check and the LOB setup, and the node
    // kind must be known before routing. The || chain stops at the first step that fails.
    if (ldrSetTableInfo(handle->stmt, &loader->ldrCtx, &loader->memCtx.memAlloc, charset, &exec->tableInfo) != 0 ||
        ldrCheckTable(&exec->attr, &exec->tableInfo) != 0 || ldrSetOutLineLobInfo(loader) != 0 ||
        queryNodeType(handle->stmt, &exec->runningNode) != 0 || ldrSetRouting(loader) != 0 ||
        ldrSetDstbInstance(loader, handle->stmt) != 0) {
        return -1;
    }
    loader->ctrlStat.parseTime = static_cast<CodUint64>(ldrClockNow() - loader->ctrlStat.startTime);
    return ldrExecuteLoad(loader, handle);
}
