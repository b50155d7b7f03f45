/*
 * exp_driver.cpp
 *    qacExport: the frame of every export. Checks the parameters, connects, probes what the login
 *    and the server offer, reserves the header, runs the mode's sequence and finishes the dump
 *    only when everything succeeded; a failed export removes the dump it began.
 */
#include "exp_context_internal.h"
#include "exp_security_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adr/oxi_log.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_conn_internal.h"
#include "qac_handle_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

ExpModeOps gExpModeOps = {exportFull, exportUsers, exportWithTables};

namespace {

constexpr CodUint16 kCharsetUtf16 = 4;
constexpr CodError kErrObjectNotExist = 2012;
constexpr CodError kErrLbacMissing1 = 4833;
constexpr CodError kErrLbacMissing2 = 4371;

QacResult allocFailed(size_t size, const CodChar* what)
{
    codCleanCurError();
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), what);
    return -1;
}

QacResult checkParams(QacPump* pump)
{
    if (pumpParamStr(pump, QAC_EXP_FILE) == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter %s", "FILE");
        return -1;
    }
    bool full = pumpParamInt(pump, QAC_EXP_FULL) == 1;
    bool owner = pumpParamStr(pump, QAC_EXP_OWNER) != nullptr;
    bool tables = pumpParamStr(pump, QAC_EXP_TABLES) != nullptr;
    if ((full && owner) || (tables && (full || owner))) {
        COD_RAISE(ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified");
        return -1;
    }
    const CodChar* charset = pumpParamStr(pump, QAC_EXP_CHARACTER_SET);
    if (charset != nullptr) {
        CodText name;
        codStr2Text(charset, &name);
        // UTF16 is only a national set: found among all sets, it gets its own code.
        CodUint16 id = 0;
        CodUint16 validId = 0;
        bool known = codGetCharsetIdWithError(&name, &id) == 0;
        if (!known || (id != kCharsetUtf16 && codGetValidCharsetId(&name, &validId) != 0)) {
            codCleanError();
            while (codGetErrorStackDepth() > 0) {
                codCleanCurError();
            }
            COD_RAISE(ERR_QAC_CHARSET_INVALID,
                      "invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030.");
            return -1;
        }
        if (id == kCharsetUtf16) {
            COD_RAISE(ERR_QAC_CHARSET_CODE_INVALID,
                      "invalid charset code,the value must be one of ASCII GBK UTF8 ISO88591 GB18030.");
            return -1;
        }
    }
    return 0;
}

}  // namespace

QacResult expSwitchCharsets(ExpContext* ctx)
{
    CodUint32 server = static_cast<QacConnection*>(ctx->pump->hConn)->attr.serverCharset;
    if (pumpSwitchCharset(ctx->pump, server, &ctx->oriEnvCharset) != 0) {
        return -1;
    }
    ctx->summary.charset = static_cast<CodUint8>(server);
    return 0;
}

namespace {

}  // namespace

QacResult expProbeServer(ExpContext* ctx)
{
    QacHandle stmt = ctx->pump->hStmt1;
    static const CodChar kDbaProbe[] = "select 1 from dba_users limit 0";
    if (qacPrepare(stmt, kDbaProbe, static_cast<QacInt32>(sizeof(kDbaProbe) - 1)) == 0) {
        ctx->hasDBAPriv = COD_TRUE;
    } else {
        if (codGetErrorCode() != kErrObjectNotExist) {
            guardErrorCode();
            return -1;
        }
        codCleanCurError();
    }
    static const CodChar kNodeProbe[] = "select * from V$NODE";
    QacUint32 rows = 0;
    if (qacDirectExecute(stmt, kNodeProbe, static_cast<QacInt32>(sizeof(kNodeProbe) - 1)) != 0 ||
        qacFetch(stmt, &rows) != 0) {
        guardErrorCode();
        return -1;
    }
    ctx->isDstb = rows > 0;
    static const CodChar kLbacProbe[] = "select * from all_sa_table_policies";
    ctx->isSupportLbac = COD_TRUE;
    if (qacDirectExecute(stmt, kLbacProbe, static_cast<QacInt32>(sizeof(kLbacProbe) - 1)) != 0) {
        CodError code = codGetErrorCode();
        if (code == kErrLbacMissing1 || code == kErrLbacMissing2) {
            ctx->isSupportLbac = COD_FALSE;
        }
        codCleanCurError();
    }
    return 0;
}

namespace {

QacResult runMode(ExpContext* ctx)
{
    CodResult (*run)(ExpContext*) = nullptr;
    switch (ctx->mode) {
        case EXP_MODE_FULL:
            run = gExpModeOps.exportFull;
            break;
        case EXP_MODE_TABLES:
            run = gExpModeOps.exportWithTables;
            break;
        default:
            run = gExpModeOps.exportUsers;
            break;
    }
    if (run == nullptr) {
        return qacNotAvailable("export mode");
    }
    if (run(ctx) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

QacResult runExport(QacPump* pump, const CodChar* url, CodChar* user, const CodChar* password)
{
    if (createExportContext(pump) != 0) {
        return -1;
    }
    ExpContext* ctx = pump->expContext;
    ctx->mode = expChooseMode(pump);
    if (pumpInit(pump, 0, url, user, password) != 0 ||
        pumpInitRunLog(pumpParamStr(pump, QAC_EXP_LOG_PATH), pumpParamStr(pump, QAC_EXP_LOG_LEVEL), "%s/exp.log",
                       "%s/exp-%04u%02u%02u%02u%02u%02u.log") != 0) {
        return -1;
    }
    ctx->runLogStarted = pumpParamStr(pump, QAC_EXP_LOG_PATH) != nullptr;
    ctx->summary.magicNumber = DUMP_MAGIC_NUMBER;
    // The connection was opened with the text as given; the caller gets it back upper-cased.
    // The pump's environment is a copy of the caller's (which a handle may lack) and has not
    // been switched yet.
    CodUint16 envCharset = static_cast<CodUint16>(pump->hOwnEnv->charset);
    expUpperUserText(user, envCharset);
    expLoginUserName(user, envCharset, ctx->loginUser);
    if (expSwitchCharsets(ctx) != 0 || expProbeServer(ctx) != 0) {
        return -1;
    }
    // The header goes first with a zero tail: a dump whose export fails stays incomplete.
    if (expWriteBytes(&ctx->stream, ctx->summary.block, DUMP_HEADER_SIZE) != 0 ||
        expOpenStream(&ctx->stream, pumpParamStr(pump, QAC_EXP_FILE)) != 0) {
        return -1;
    }
    if (runMode(ctx) != 0 || expFinishFile(ctx) != 0) {
        return -1;
    }
    return 0;
}

}  // namespace

ExportMode expChooseMode(const QacPump* pump)
{
    if (pumpParamStr(pump, QAC_EXP_TABLES) != nullptr) {
        return EXP_MODE_TABLES;
    }
    if (pumpParamStr(pump, QAC_EXP_OWNER) != nullptr || pumpParamInt(pump, QAC_EXP_FULL) != 1) {
        return EXP_MODE_USERS;
    }
    return EXP_MODE_FULL;
}

namespace {

bool isQuoted(const CodChar* user, size_t n)
{
    return n >= 2 && user[0] == '"' && user[n - 1] == '"';
}

}  // namespace

void expUpperUserText(CodChar* user, CodUint16 charset)
{
    size_t n = std::strlen(user);
    if (isQuoted(user, n)) {
        return;
    }
    // By characters of the set: a byte-wise upper-casing would change the trail bytes of a
    // multi-byte character into another name.
    CodText text = {user, static_cast<CodUint32>(n), 0};
    codTextUpper(&text, charset);
    user[text.len] = '\0';
}

void expLoginUserName(const CodChar* user, CodUint16 charset, CodChar out[DUMP_NAME_SIZE])
{
    size_t n = std::strlen(user);
    std::memset(out, 0, DUMP_NAME_SIZE);
    if (isQuoted(user, n)) {
        std::memcpy(out, user + 1, std::min<size_t>(n - 2, DUMP_NAME_SIZE - 1));
        return;
    }
    std::string upper(user, n);
    expUpperUserText(upper.data(), charset);
    std::memcpy(out, upper.c_str(), std::min<size_t>(std::strlen(upper.c_str()), DUMP_NAME_SIZE - 1));
}

QacResult createExportContext(QacPump* pump)
{
    auto* ctx = static_cast<ExpContext*>(std::calloc(1, sizeof(ExpContext)));
    if (ctx == nullptr) {
        return allocFailed(sizeof(ExpContext), "create exporting context");
    }
    ctx->stream.hFile = -1;
    ctx->pump = pump;
    pump->expContext = ctx;
    ctx->sqlBuf = static_cast<CodChar*>(std::malloc(EXP_SQL_BUF_SIZE));
    if (ctx->sqlBuf == nullptr) {
        return allocFailed(EXP_SQL_BUF_SIZE, "create sql buffer");
    }
    if (checkParams(pump) != 0) {
        return -1;
    }
    if (expCreateMemory(&ctx->memory, EXP_MEMORY_BLOCK_SIZE) != 0 ||
        expCreateObjectMngr(&ctx->memory, &ctx->objMngr) != 0 || expCreateStream(&ctx->stream, EXP_STREAM_MIN_BUF) != 0) {
        return -1;
    }
    return createRowAssist(&ctx->rowAssist, EXP_ROW_BUF_SIZE);
}

void destroyExportContext(QacPump* pump)
{
    ExpContext* ctx = pump->expContext;
    if (ctx == nullptr) {
        return;
    }
    expDestroyObjectMngr(&ctx->objMngr);
    expDestroyMemory(&ctx->memory);
    expDestroyStream(&ctx->stream);
    destroyRowAssist(&ctx->rowAssist);
    std::free(ctx->sqlBuf);
    std::free(ctx);
    pump->expContext = nullptr;
}

QacResult qacExport(QacHandle hPump, const QacChar* url, QacChar* user, const QacChar* password)
{
    if (pumpCheckHandle(hPump) != 0) {
        return -1;
    }
    auto* pump = static_cast<QacPump*>(hPump);
    // The flag outlives the run for the caller to read; a warning of an earlier run on this pump
    // says nothing about this one.
    pump->termWithWarning = COD_FALSE;
    QacResult rc = runExport(pump, url, user, password);
    // An unfinished dump serves nobody: the import refuses it, and it must not pass for a result.
    if (rc != 0 && pump->expContext != nullptr) {
        expDiscardStream(&pump->expContext->stream, pumpParamStr(pump, QAC_EXP_FILE));
    }
    if (pump->expContext != nullptr && pump->expContext->runLogStarted) {
        pumpLogTermination(pump, "export", rc);
    }
    pumpRelease(pump);
    return rc == 0 ? 0 : -1;
}
