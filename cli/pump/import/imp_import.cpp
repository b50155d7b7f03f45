/*
 * imp_import.cpp
 *    qacImport: the frame of every import. Checks the parameters before anything is connected,
 *    connects, refuses a dump whose header is not that of a finished export, decides whose
 *    objects are taken, walks the records and names what was asked for but not found.
 */
#include "imp_context_internal.h"
#include "imp_driver_internal.h"
#include "imp_exec_internal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "pump/export/exp_context_internal.h"
#include "qac_env_internal.h"

namespace {

// One import run keeps its state in an ImpContext hung on the pump: createImportContext builds it,
// runImport drives it and destroyImportContext frees it. runImport depends on its order: the
// dump's summary gives the character set, the switch to that set gives the caller's original one,
// and both are needed before startMode can convert owner and table lists. Those lists must be
// filled before importFile runs. Failing steps return -1 without cleaning up, leaving that to the
// tail of qacImport, which runs on success and failure alike.
constexpr CodUint32 kTablesConvBufSize = 16384;

// Clears the pending error first, so the allocation failure is the one reported, and returns -1
// for callers to pass straight on.
QacResult allocFailed(size_t size, const CodChar* what)
{
    codCleanCurError();
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), what);
    return -1;
}

// fmt must hold no more %s than there are non-null arguments; a surplus argument is ignored by
// snprintf. Text beyond PUMP_MSG_BUF_SIZE - 1 bytes is cut. ctx->callback must already be set.
void progress(ImpContext* ctx, const CodChar* fmt, const CodChar* a, const CodChar* b, const CodChar* c = nullptr)
{
    CodChar line[PUMP_MSG_BUF_SIZE];
    std::snprintf(line, sizeof(line), fmt, a, b, c);
    ctx->callback->execRecord(ctx, line);
}

// A list parameter in the dump's character set, as the file's names are: *out points at text itself
// when the two sets are the same, else at the conversion in buf.
CodResult convToDump(const ImpContext* ctx, const CodChar* text, CodChar** out, std::vector<CodChar>* buf)
{
    *out = buf->data();
    // Works only after switchCharset, which fills oriEnvCharset with the set the caller's
    // parameters are written in.
    return pumpConvArgs(text, out, static_cast<CodUint32>(buf->size()), static_cast<CodUint16>(ctx->oriEnvCharset),
                        ctx->summary.charset);
}

// The TABLES items, in the dump's character set as the file's names are.
CodResult setTableList(ImpContext* ctx, const CodChar* tables)
{
    // converted may point into buf, so buf has to live until the loop below is done.
    std::vector<CodChar> buf(kTablesConvBufSize);
    CodChar* converted = nullptr;
    if (convToDump(ctx, tables, &converted, &buf) != 0) {
        return -1;
    }
    for (const std::string& name : impSplitList(converted)) {
        std::string item = name.substr(0, DUMP_NAME_SIZE - 1);
        // An owner is chosen by FROMUSER: a qualified name would import into a schema unasked for.
        if (item.find('.') != std::string::npos) {
            COD_RAISE(ERR_QAC_INVALID_PUMP_TABLE, "cannot qualify table name by owner %s, %s", item.c_str(),
                      "use FROMUSER parameter");
            return -1;
        }
        // memcpy brings no terminator: the zeroed entry supplies it, which is why the item was cut
        // to DUMP_NAME_SIZE - 1 bytes. existInFile starts false as well, the state reportNotFound
        // looks for.
        ImpObjName entry = {};
        std::memcpy(entry.name, item.data(), item.size());
        ctx->tables.push_back(entry);
    }
    return 0;
}

QacResult switchCharset(ImpContext* ctx)
{
    // The file's statements are sent as they are stored.
    if (pumpSwitchCharset(ctx->pump, ctx->summary.charset, &ctx->oriEnvCharset) != 0) {
        return -1;
    }
    // Set only once the switch has succeeded, because impConvToCaller converts from the dump's set
    // as soon as this is true.
    ctx->charsetSwitched = COD_TRUE;
    return 0;
}

// The first match wins: SQL mode, then a non-empty TABLES, then a non-empty FROMUSER, and only
// then FULL. Judged here alone, FULL=1 together with FROMUSER=A gives IMP_MODE_USERS. With none of
// them given the result is also IMP_MODE_USERS.
ImportMode chooseMode(const QacPump* pump)
{
    if (isSqlMode(pump)) {
        return IMP_MODE_SQL;
    }
    const CodChar* tables = pumpParamStr(pump, QAC_IMP_TABLES);
    if (tables != nullptr && tables[0] != '\0') {
        return IMP_MODE_TABLES;
    }
    const CodChar* fromUser = pumpParamStr(pump, QAC_IMP_FROMUSER);
    if (fromUser != nullptr && fromUser[0] != '\0') {
        return IMP_MODE_USERS;
    }
    return pumpParamInt(pump, QAC_IMP_FULL) == 1 ? IMP_MODE_FULL : IMP_MODE_USERS;
}

// SQL mode needs no owner lists and leaves at once. A full import needs the DBA privilege and
// leaves both lists empty; the other modes check privileges and then fill them.
CodResult startMode(ImpContext* ctx)
{
    QacPump* pump = ctx->pump;
    const CodChar* file = pumpParamStr(pump, QAC_IMP_FILE);
    const CodChar* fromUser = pumpParamStr(pump, QAC_IMP_FROMUSER);
    const CodChar* toUser = pumpParamStr(pump, QAC_IMP_TOUSER);
    if (ctx->mode == IMP_MODE_SQL) {
        return 0;
    }
    if (ctx->mode == IMP_MODE_FULL) {
        if (!ctx->hasDBAPriv) {
            COD_RAISE(ERR_QAC_INVALID_PUMP_PRIV, "%s may not %s other users", "non-dbas", "import");
            return -1;
        }
        ctx->importOther = COD_TRUE;
        progress(ctx, "Start import the whole file from file %s", file, nullptr);
        return 0;
    }
    if (importCheckPrivs(fromUser, toUser, ctx->loginUser, ctx->hasDBAPriv, &ctx->importOther) != 0) {
        return -1;
    }
    // The lists are matched against the file's owner names, which are in the dump's character set.
    std::vector<CodChar> fromBuf(kTablesConvBufSize);
    std::vector<CodChar> toBuf(kTablesConvBufSize);
    CodChar* from = fromBuf.data();
    CodChar* to = toBuf.data();
    // Without FROMUSER the login user is the only source owner. A missing TOUSER is handed on as
    // null, not as the empty buffer that to points at.
    if (convToDump(ctx, fromUser != nullptr ? fromUser : ctx->loginUser, &from, &fromBuf) != 0 ||
        (toUser != nullptr && convToDump(ctx, toUser, &to, &toBuf) != 0) ||
        setUserList(from, toUser != nullptr ? to : nullptr, ctx->loginUser, &ctx->users, &ctx->tousers) != 0) {
        return -1;
    }
    if (ctx->mode == IMP_MODE_TABLES) {
        const CodChar* tables = pumpParamStr(pump, QAC_IMP_TABLES);
        if (setTableList(ctx, tables) != 0) {
            return -1;
        }
        // The message shows the caller's own text, not the converted copy held in the lists.
        progress(ctx, "Start import table [%s] from file %s", tables, file);
    } else if (toUser != nullptr) {
        progress(ctx, "Start import from User [%s] to User [%s] from file %s", fromUser, toUser, file);
    } else {
        progress(ctx, "Start import User [%s] from file %s", fromUser != nullptr ? fromUser : ctx->loginUser, file);
    }
    return 0;
}

// Owners and tables asked for that the file does not hold: the import still succeeds.
void reportNotFound(ImpContext* ctx)
{
    // Both lists are empty after a full import, so nothing is reported then.
    for (const auto* list : {&ctx->users, &ctx->tables}) {
        for (const ImpObjName& entry : *list) {
            if (entry.existInFile) {
                continue;
            }
            COD_RAISE(ERR_QAC_OBJECT_NOT_IN_FILE, "%s %s not found in export file",
                      list == &ctx->users ? "user" : "table", entry.name);
            pumpShowLastError(ctx->pump);
            ctx->pump->termWithWarning = COD_TRUE;
        }
    }
}

QacResult runImport(QacPump* pump, const CodChar* url, const CodChar* user, const CodChar* password)
{
    // The dump is opened in here too, so a bad parameter or a file that cannot be opened ends the
    // run before pumpInit connects.
    if (createImportContext(pump) != 0) {
        return -1;
    }
    auto* ctx = static_cast<ImpContext*>(pump->impContext);
    const CodChar* logPath = pumpParamStr(pump, QAC_IMP_LOG_PATH);
    if (pumpInit(pump, 0, url, user, password) != 0 ||
        pumpInitRunLog(logPath, pumpParamStr(pump, QAC_IMP_LOG_LEVEL), "%s/imp.log",
                       "%s/imp-%04u%02u%02u%02u%02u%02u.log") != 0) {
        return -1;
    }
    // Stays false without a log path and when either call above failed; qacImport writes its
    // closing log entry only when it is true.
    ctx->runLogStarted = logPath != nullptr;
    ctx->objectId = 0xFFFFFFFFu;
    expLoginUserName(user, static_cast<CodUint16>(pump->hEnv->charset), ctx->loginUser);
    // The query is prepared but never executed: it is enough that the server accepts it for this
    // login. A refusal just means no DBA privilege, so its error is cleared and the import goes
    // on.
    static const CodChar kDbaProbe[] = "select 1 from dba_users limit 0";
    if (qacPrepare(pump->hStmt1, kDbaProbe, static_cast<QacInt32>(sizeof(kDbaProbe) - 1)) == 0) {
        ctx->hasDBAPriv = COD_TRUE;
    } else {
        codCleanError();
    }
    ctx->mode = chooseMode(pump);
    if (ctx->mode == IMP_MODE_SQL) {
        if (impSqlModeOpen(ctx, pumpParamStr(pump, QAC_IMP_FILE)) != 0) {
            return -1;
        }
    } else {
        // Has to be in place before startMode, whose progress messages go through it.
        ctx->callback = &gExecuteModeCallBack;
    }
    if (impReadSummary(&ctx->stream, &ctx->summary) != 0 || switchCharset(ctx) != 0) {
        return -1;
    }
    if (ctx->mode == IMP_MODE_SQL &&
        impSqlModeSetCharset(ctx, pumpParamStr(pump, QAC_EXP_CHARACTER_SET), ctx->oriEnvCharset) != 0) {
        return -1;
    }
    if (startMode(ctx) != 0 || importFile(ctx) != 0) {
        return -1;
    }
    if (ctx->mode != IMP_MODE_SQL) {
        reportNotFound(ctx);
    }
    return 0;
}

}  // namespace

QacResult createImportContext(QacPump* pump)
{
    auto* ctx = new (std::nothrow) ImpContext{};
    CodChar* sqlBuf = static_cast<CodChar*>(std::malloc(IMP_SQL_BUF_SIZE));
    CodChar* convertBuf = static_cast<CodChar*>(std::malloc(IMP_CONV_BUF_SIZE));
    // The three allocations are checked together; delete and free both accept null, so whichever
    // succeeded are released. The size reported is the sum of all three.
    if (ctx == nullptr || sqlBuf == nullptr || convertBuf == nullptr) {
        delete ctx;
        std::free(sqlBuf);
        std::free(convertBuf);
        return allocFailed(sizeof(ImpContext) + IMP_SQL_BUF_SIZE + IMP_CONV_BUF_SIZE, "create importing context");
    }
    ctx->pump = pump;
    // Zero is a valid descriptor, and a zeroed context would hold it. destroyImportContext closes
    // hd whenever it is at least 0, so without -1 an early failure would close descriptor 0.
    ctx->stream.hFile = -1;
    ctx->impSqlModeCtx.hd = -1;
    ctx->sqlBuf = sqlBuf;
    ctx->sqlConvertBuf = convertBuf;
    // From here the pump holds the context, so later failures return without freeing the buffers
    // themselves.
    pump->impContext = ctx;
    ctx->insertErr = static_cast<QacBatchError*>(std::malloc(IMP_MAX_BATCH_ERRORS * sizeof(QacBatchError)));
    if (ctx->insertErr == nullptr) {
        // Also resets pump->impContext to null, which qacImport tests before it touches the
        // context.
        destroyImportContext(pump);
        return allocFailed(IMP_MAX_BATCH_ERRORS * sizeof(QacBatchError), "creating pump insert error buffer");
    }
    if (impCheckParams(pump) != 0) {
        return -1;
    }
    // Must come before IGNORE is read below. With TRUNCATE=1 and IGNORE=0, reading first would
    // leave ctx->ignore false, and a table that already exists would raise a warning instead of
    // being passed over.
    adjustImpParams(pump);
    ctx->rows = pumpParamInt(pump, QAC_IMP_ROWS) == 1 ? COD_TRUE : COD_FALSE;
    ctx->dataOnly = pumpParamInt(pump, QAC_IMP_DATA_ONLY) == 1 ? COD_TRUE : COD_FALSE;
    ctx->ignore = pumpParamInt(pump, QAC_IMP_IGNORE) == 1 ? COD_TRUE : COD_FALSE;
    if (impCreateStream(&ctx->stream) != 0 || impOpenStream(&ctx->stream, pumpParamStr(pump, QAC_IMP_FILE)) != 0 ||
        impAllocBindBuffer(ctx, IMP_BIND_BUF_UNIT) != 0) {
        return -1;
    }
    return 0;
}

// Copes with a partly built context, since buffers not yet allocated are null, and with a repeated
// call, since the pointer is cleared at the end.
void destroyImportContext(QacPump* pump)
{
    auto* ctx = static_cast<ImpContext*>(pump->impContext);
    if (ctx == nullptr) {
        return;
    }
    impDestroyStream(&ctx->stream);
    if (ctx->impSqlModeCtx.hd >= 0) {
        (void)close(ctx->impSqlModeCtx.hd);
    }
    std::free(ctx->sqlBuf);
    std::free(ctx->sqlConvertBuf);
    std::free(ctx->bindBuf);
    std::free(ctx->insertErr);
    delete ctx;
    pump->impContext = nullptr;
}

// Before the switch *dest is src itself. Afterwards it may point into the shared sqlConvertBuf, so
// use the result before the next call and do not pass that buffer as src.
void impConvToCaller(ImpContext* ctx, const CodChar* src, const CodChar** dest)
{
    *dest = src;
    if (ctx->charsetSwitched && ctx->sqlConvertBuf != nullptr) {
        pumpConvInto(src, dest, ctx->sqlConvertBuf, IMP_CONV_BUF_SIZE, ctx->summary.charset,
                     static_cast<CodUint16>(ctx->oriEnvCharset));
    }
}

QacResult qacImport(QacHandle hPump, const QacChar* url, const QacChar* user, const QacChar* password)
{
    if (pumpCheckHandle(hPump) != 0) {
        return -1;
    }
    auto* pump = static_cast<QacPump*>(hPump);
    // The flag outlives the run for the caller to read; a warning of an earlier run on this pump
    // says nothing about this one.
    pump->termWithWarning = COD_FALSE;
    QacResult rc = runImport(pump, url, user, password);
    // Read only after runImport, which creates the context; it is null when an allocation failed.
    auto* ctx = static_cast<ImpContext*>(pump->impContext);
    // The output file is settled once the outcome is known, and a failure here turns a successful
    // import into a failed one. It precedes the log entry so that the logged result includes it.
    if (ctx != nullptr && ctx->impSqlModeCtx.isSqlMode &&
        dealOutFileWhenInSqlMode(ctx, rc, pumpParamStr(pump, QAC_IMP_FILE)) != 0) {
        rc = -1;
    }
    if (ctx != nullptr && ctx->runLogStarted) {
        pumpLogTermination(pump, "import", rc);
    }
    // Comes last because the steps above still use the context and the pump's parameters.
    pumpRelease(pump);
    return rc == 0 ? 0 : -1;
}
