/*
 * imp_exec.cpp
 *    The statements an import runs on the server, the rules for their errors, and the clauses
 *    appended to its DDL texts.
 */
#include "imp_exec_internal.h"
#include "imp_context_internal.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "adr/oxi_log.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "pump/export/exp_text_internal.h"
#include "qac_conn_internal.h"
#include "string/oxi_string.h"
#include "variant/var_defs.h"

namespace {

bool among(CodError code, std::initializer_list<CodUint32> codes)
{
    for (CodUint32 c : codes) {
        if (static_cast<CodUint32>(code) == c) {
            return true;
        }
    }
    return false;
}

}  // namespace

CodBool isImpIgnoreErr(CodError code)
{
    return among(code, {ERR_CMM_DUPLICATE_OBJECT, ERR_OXK_OBJECT_ALREADY_EXISTS, ERR_OXK_OUTLINE_ALREADY_EXIST,
                        ERR_OXS_VERIFY_DUPLICATE_NAME});
}

CodBool isImpFatalErr(CodError code)
{
    return among(code, {ERR_CMM_ALLOC_MEMORY, ERR_CMM_ALLOC_MPOOL_BLOCK, ERR_CMM_WORKSTACK_OVERFLOW,
                        ERR_CMM_CONNECT_CLOSED, ERR_OXK_LARGEPOOL_BUSY, ERR_OXK_VM_ERROR, ERR_OXK_ALLOCATOR_ALLOC_MEM,
                        ERR_OXS_DB_ABNORMAL_READ_ONLY, ERR_QAC_DISCONNECTION});
}

CodBool isImpCompileErr(CodError code)
{
    return among(code, {ERR_OXS_PARSER_PLSQL_COMPILING, ERR_PL_SUBPROGRAM_COMPILING});
}

ImpErrStatus impErrStatus(CodError code, CodBool ignore)
{
    if (ignore && isImpIgnoreErr(code)) {
        return IMP_ERR_IGNORE;
    }
    return isImpFatalErr(code) ? IMP_ERR_ABORT : IMP_ERR_WARNING;
}

void impWarnMessage(CodError code, const CodChar* message, CodChar* out)
{
    if (static_cast<CodUint32>(code) != ERR_CMM_UNKNOWN_TYPE) {
        std::snprintf(out, IMP_WARN_MSG_SIZE, "%s", message);
        return;
    }
    // The type id ends the message; only its first 512 bytes are looked at.
    size_t len = strnlen(message, 512);
    size_t start = len;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(message[start - 1])) != 0) {
        start--;
    }
    CodUint64 id = 0;
    for (size_t i = start; i < len && id <= 0xFFFFFFFFu; ++i) {
        id = id * 10 + static_cast<CodUint64>(message[i] - '0');
    }
    // Ids past the catalogue's rows, other than the record type, name no type.
    DataType type = id <= DTYPE_INVALID_ROW - 1 || id == DTYPE_RECORD ? static_cast<DataType>(id)
                                                                         : static_cast<DataType>(DTYPE_INVALID_ROW);
    std::snprintf(out, IMP_WARN_MSG_SIZE, "import %s has not been implemented yet", getTypeName(type));
}

CodResult getSpaceOfObject(CodText* sql, CodUint32 capacity, const CodChar* space, CodBool isSet)
{
    // The dictionary names no tablespace for some objects (a temporary table, a partitioned one
    // whose partitions hold the storage): TABLESPACE "" would make the server refuse the object.
    if (space[0] == '\0') {
        return 0;
    }
    CodUint32 before = sql->len;
    if (codTextConcatStr(sql, capacity, " TABLESPACE ") != 0 ||
        (isSet && codTextConcatStr(sql, capacity, " SET ") != 0) || quoteIdent(sql, capacity, space) != 0) {
        guardErrorCode();
        sql->len = before;
        return -1;
    }
    return 0;
}

CodResult impAppendOptional(ImpStream* stream, CodUint8 tag, CodText* sql, CodUint32 capacity)
{
    CodBool isFound = COD_FALSE;
    CodText clause = {};
    if (impTryReadUint8Specified(stream, tag, &isFound) != 0 || (isFound && impReadString2(stream, &clause) != 0)) {
        return -1;
    }
    if (isFound && codTextConcat(sql, capacity, &clause) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

namespace {

CodResult impHandleAbortErr(ImpContext* ctx)
{
    if (ctx->runLogStarted) {
        const CodChar* shown = codGetLastErrorMsg();
        impConvToCaller(ctx, shown, &shown);
        COD_LOG(COD_LOG_LEVEL_ERROR, static_cast<CodInt32>(codGetErrorCode()), "%s", shown);
    }
    pumpShowLastError(ctx->pump);
    codCleanError();
    COD_RAISE(ERR_QAC_IMPORTING_BROKEN, "importing broken");
    return -1;
}

CodResult impHandleWarnErr(ImpContext* ctx, const CodChar* sql)
{
    CodError code = codGetErrorCode();
    CodChar message[IMP_WARN_MSG_SIZE];
    impWarnMessage(code, codGetLastErrorMsg(), message);
    ctx->pump->termWithWarning = COD_TRUE;
    if (ctx->runLogStarted) {
        // The log keeps no secret the statement carries.
        CodChar masked[PUMP_MSG_BUF_SIZE];
        CodChar line[PUMP_MSG_BUF_SIZE];
        std::snprintf(line, sizeof(line), "%s, sql: %s", message, pumpMaskSecret(sql, masked, sizeof(masked)));
        const CodChar* shown = line;
        impConvToCaller(ctx, line, &shown);
        COD_LOG(COD_LOG_LEVEL_WARN, static_cast<CodInt32>(code), "%s", shown);
    }
    pumpShowWarning(ctx->pump, static_cast<CodUint32>(code), message, sql);
    codCleanError();
    return 0;
}

CodResult run(ImpContext* ctx, const CodChar* sql)
{
    return qacDirectExecute(ctx->pump->hStmt1, sql, -2);
}

// A failed send or read closes the connection whatever code it leaves (a peer's reset is "failed
// to send"): nothing after it can be imported, and taken as a warning it would let an import whose
// last statement met it end as a success.
bool connectionLost(const ImpContext* ctx)
{
    const auto* conn = static_cast<const QacConnection*>(ctx->pump->hConn);
    return conn != nullptr && !conn->attr.connected;
}

}  // namespace

CodResult impHandleErr(ImpContext* ctx, const CodChar* sql)
{
    if (connectionLost(ctx)) {
        return impHandleAbortErr(ctx);
    }
    switch (impErrStatus(codGetErrorCode(), ctx->ignore)) {
        case IMP_ERR_IGNORE:
            codCleanError();
            return 0;
        case IMP_ERR_ABORT:
            return impHandleAbortErr(ctx);
        case IMP_ERR_WARNING:
        default:
            return impHandleWarnErr(ctx, sql);
    }
}

CodResult execSQL(ImpContext* ctx, const CodChar* sql)
{
    return run(ctx, sql) == 0 ? 0 : impHandleErr(ctx, sql);
}

CodResult execPLSQL(ImpContext* ctx, const CodChar* sql)
{
    if (run(ctx, sql) == 0) {
        return 0;
    }
    if (isImpCompileErr(codGetErrorCode())) {
        codCleanError();
        return 0;
    }
    return impHandleErr(ctx, sql);
}

CodResult execTableDefSQL(ImpContext* ctx, const CodChar* sql, const ImpTableDesc*, CodBool* ignoreCurrObj)
{
    *ignoreCurrObj = COD_FALSE;
    if (run(ctx, sql) == 0) {
        return 0;
    }
    // The table's objects follow it unless it neither exists nor was created.
    *ignoreCurrObj = impErrStatus(codGetErrorCode(), ctx->ignore) == IMP_ERR_WARNING ? COD_TRUE : COD_FALSE;
    return impHandleErr(ctx, sql);
}

namespace {

void impRecordProgress(ImpContext* ctx, const CodChar* line)
{
    // The run log is another run's when this one has none.
    pumpRecordProgress(ctx->pump, line, ctx->runLogStarted);
}

void impRecordProgressWithConv(ImpContext* ctx, const CodChar* line)
{
    pumpRecordProgressWithConv(ctx->pump, line, ctx->runLogStarted);
}

}  // namespace

const ImpCallback gExecuteModeCallBack = {
    execSQL,           execTableDefSQL,           execPLSQL,  trySwitchOwner, execGrant,    impRecordProgress,
    impRecordProgressWithConv, checkUsedTablespaces, checkRole, checkUser,     impHandleErr,
};
