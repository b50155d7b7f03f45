/*
 * pump_message.cpp
 *    What a pump run shows the caller (progress lines, warnings, the last error) and its run log.
 */
#include "pump_internal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "adr/oxi_log.h"
#include "adr/oxi_sql_mask.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "export/exp_context_internal.h"
#include "import/imp_context_internal.h"
#include "string/oxi_string.h"

// Formats progress, warning and error text for a pump run, hands it to the caller's callback and
// sets up and writes the run log. Text built here goes through pumpConvErrCharset, which picks the
// import or export context to decide the caller's charset, and then to pumpShowMessage. Converted
// text may live in a buffer owned by that context, so it has to be used before the next
// conversion. SQL is masked before it is put into a warning.
CodTimer gLogTimer;

namespace {

// Passed as the capacity of the export context's sqlBuf, so that buffer must hold at least this
// many bytes.
constexpr CodUint32 kConvBufSize = 8192;

}  // namespace

// Without a registered callback the message is dropped silently.
void pumpShowMessage(QacPump* pump, const CodChar* message)
{
    if (pump->msgCb != nullptr) {
        pump->msgCb(pump->msgCbContext, message);
    }
}

// On entry *dest must point to a buffer of bufSize bytes. With equal charsets nothing is copied
// and *dest is redirected to src itself, so the caller must read the result through *dest and not
// write to it.
QacResult pumpConvArgs(const CodChar* src, CodChar** dest, CodUint32 bufSize, CodUint16 srcCharset,
                       CodUint16 dstCharset)
{
    if (srcCharset == dstCharset) {
        *dest = const_cast<CodChar*>(src);
        return 0;
    }
    CodText text;
    codStr2Text(src, &text);
    if (codTextConvert(&text, dstCharset, *dest, bufSize, nullptr, srcCharset) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Cannot fail: if the conversion does not succeed, its error is cleared and *dest stays on the
// unconverted src.
void pumpConvInto(const CodChar* src, const CodChar** dest, CodChar* buf, CodUint32 bufSize, CodUint16 srcCharset,
                  CodUint16 dstCharset)
{
    *dest = src;
    // Source and target are the same buffer, so converting would overwrite the text while it is
    // being read.
    if (src == buf) {
        return;
    }
    CodChar* out = buf;
    if (pumpConvArgs(src, &out, bufSize, srcCharset, dstCharset) != 0) {
        codCleanCurError();
        return;
    }
    *dest = out;
}

void pumpConvErrCharset(QacPump* pump, const CodChar* src, const CodChar** dest)
{
    *dest = src;
    // An import context takes precedence; with neither context, or an export without sqlBuf, the
    // text stays as it is.
    if (pump->impContext != nullptr) {
        impConvToCaller(static_cast<ImpContext*>(pump->impContext), src, dest);
        return;
    }
    ExpContext* ctx = pump->expContext;
    if (ctx != nullptr && ctx->sqlBuf != nullptr) {
        pumpConvInto(src, dest, ctx->sqlBuf, kConvBufSize, ctx->summary.charset,
                     static_cast<CodUint16>(ctx->oriEnvCharset));
    }
}

void pumpShowLastError(QacPump* pump)
{
    QacInt32 code = 0;
    QacChar* message = nullptr;
    qacGetLastError(&code, &message, nullptr, nullptr);
    CodChar buf[PUMP_MSG_BUF_SIZE];
    (void)std::snprintf(buf, sizeof(buf), "ZOR-%05d, %s.\n", code, message == nullptr ? "" : message);
    const CodChar* shown = buf;
    pumpConvErrCharset(pump, buf, &shown);
    pumpShowMessage(pump, shown);
    // The error is consumed here, so anything that still needs it, such as pumpLogTermination,
    // must run earlier.
    codCleanCurError();
}

void pumpShowWarning(QacPump* pump, CodUint32 code, const CodChar* errorMsg, const CodChar* sql)
{
    CodChar masked[PUMP_MSG_BUF_SIZE];
    CodChar buf[PUMP_MSG_BUF_SIZE];
    (void)std::snprintf(buf, sizeof(buf), "  ZOR-%05u, %s. sql:%s\n", code, errorMsg,
                        pumpMaskSecret(sql, masked, sizeof(masked)));
    const CodChar* shown = buf;
    pumpConvErrCharset(pump, buf, &shown);
    pumpShowMessage(pump, shown);
}

// rowNum counts from zero within the batch: with 1000 rows already inserted and rowNum 4, the
// warning shows rownum 1005.
void pumpShowBatchInsertWarning(QacPump* pump, const CodChar* sql, const QacBatchError* batchError,
                                CodUint64 alreadyInserted)
{
    CodChar masked[PUMP_MSG_BUF_SIZE];
    CodChar buf[PUMP_MSG_BUF_SIZE];
    (void)std::snprintf(buf, sizeof(buf), "  ZOR-%05u, %s. rownum:%lu, sql:%s\n", batchError->errCode, batchError->msg,
                        static_cast<unsigned long>(alreadyInserted + batchError->rowNum + 1),
                        pumpMaskSecret(sql, masked, sizeof(masked)));
    const CodChar* shown = buf;
    pumpConvErrCharset(pump, buf, &shown);
    pumpShowMessage(pump, shown);
}

void pumpRecordProgress(QacPump* pump, const CodChar* text, CodBool ifNeedLogging)
{
    pumpShowMessage(pump, text);
    pumpShowMessage(pump, "\n");
    if (ifNeedLogging) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "%s", text);
    }
}

void pumpRecordProgressWithConv(QacPump* pump, const CodChar* text, CodBool ifNeedLogging)
{
    const CodChar* shown = text;
    pumpConvErrCharset(pump, text, &shown);
    pumpRecordProgress(pump, shown, ifNeedLogging);
}

// A null logPath means no run log and returns success before logLevel is looked at; once a path is
// given, a null level is an error.
QacResult pumpInitRunLog(const CodChar* logPath, const CodChar* logLevel, const CodChar* currentFmt,
                         const CodChar* rotateFmt)
{
    if (logPath == nullptr) {
        return 0;
    }
    bool failed = false;
    if (std::strlen(logPath) >= PUMP_LOG_PATH_MAX) {
        COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", "the value of log_path is too long");
        failed = true;
    }
    struct stat st;
    if (stat(logPath, &st) != 0 || !S_ISDIR(st.st_mode)) {
        COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "the value of log_path is not a directory");
        failed = true;
    }
    if (failed) {
        return -1;
    }
    oxiSetRunLogNameFmt(currentFmt, rotateFmt);
    if (oxiInitRunLog(logPath, &gLogTimer) != 0) {
        // The same words for export and import: the parameter to check is named either way.
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", "exp.log", "check the value of LOG_PATH");
        return -1;
    }
    if (logLevel == nullptr || oxiSetRunLogLevel(logLevel) != 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "log_level must be one of [ERROR, WARN, INFO, DEBUG, TRACE]");
        return -1;
    }
    return 0;
}

// Returns buf so the call can stand directly as a format argument; buf must outlive that use.
const CodChar* pumpMaskSecret(const CodChar* sql, CodChar* buf, CodUint32 bufSize)
{
    CodUint32 len = sql == nullptr ? 0 : static_cast<CodUint32>(strnlen(sql, UINT32_MAX));
    (void)oxiMaskSqlSecrets(sql, len, buf, bufSize);
    return buf;
}

void pumpLogTermination(QacPump* pump, const CodChar* task, CodResult result)
{
    if (result == 0) {
        if (pump->termWithWarning) {
            COD_LOG(COD_LOG_LEVEL_INFO, 1, "%s terminated successfully with warnings", task);
        } else {
            COD_LOG(COD_LOG_LEVEL_INFO, 0, "%s terminated successfully", task);
        }
        return;
    }
    // Read before the conversion below, because a failed conversion clears the current error.
    CodError code = codGetErrorCode();
    const CodChar* shown = codGetLastErrorMsg();
    // The source pointer is passed by value, so shown can serve as both input and output.
    pumpConvErrCharset(pump, shown, &shown);
    COD_LOG(COD_LOG_LEVEL_ERROR, static_cast<CodInt32>(code), "%s", shown);
    COD_LOG(COD_LOG_LEVEL_INFO, -1, "%s terminated unsuccessfully", task);
}
