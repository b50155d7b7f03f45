/*
 * ldr_entry.cpp
 *    The zorldr program: banner, version and help, the build-tag check, the top-level run and
 *    the exit chain that prints the final messages.
 */
#include "ldr_entry.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "adr/oxi_log.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "oxi_inc.h"
#include "process/oxi_process.h"
#include "qacli.h"
#include "ldr_conn.h"
#include "ldr_exec.h"
#include "ldr_load.h"
#include "ldr_params.h"
#include "ldr_stat.h"

namespace {

// Runs the loader from the command line to the process exit code. The main routine answers version
// and help requests, compares build tags, then hands the arguments to the load routine, which
// brings up memory, timer, log and connection in that order. Each of memory, timer and log
// registers its release on a chain held in the loader object. The chain runs backwards after the
// load, on success and failure alike, so what was set up last is released first and the result
// line comes out at the very end.
const CodChar* const kBuildTag = OXI_VERSION;
constexpr const CodChar* kProduct = "ZorvelDB ";
constexpr CodUint32 kPoolBlocks = 8;
constexpr CodUint32 kPoolBlockSize = 8388608;
// 128 MiB plus 400 bytes (134217728 + 400), requested from the system each time the pool has to
// grow.
constexpr CodUint64 kPoolExtendSize = 134218128;

const CodChar* const kHelp[] = {
    "",
    "ZorvelDB LOADER HELP:",
    "To specify parameters, should use keywords:",
    "  Command Format:",
    "    ZORLDR USERNAME/PASSWORD@IP:PORT KEYWORD=value",
    "",
    "    \"USERNAME/PASSWORD@URL\" must be the first on the command line, \"@URL\" default 127.0.0.1:1688",
    "    KEYWORD                    DESCRIPTION (DEFAULT)",
    "    ---------------------------------------------------------------------------------------------------",
    "    BATCH_SIZE                 the number of lines per batch, default 4032, range [1, 65535]",
    "    CONTROL_FILE               a file containing the LOAD statement",
    "    CONTROL_TEXT               the LOAD statement, only be used when CONTROL_FILE is not specified",
    "    MODE                       import mode, default BATCH, range [BASIC, BATCH] ",
    "    PACKET_SIZE                client expected packet size, default 128KB, range [65536, 524288]",
    "    CONN_POOL_SIZE             client connection pool size, default 5, range [1, 32]",
    "    SENDERS                    the number of sender thread, default 1, range [1, 128]",
    "    CSV_CHUNK_SIZE             the size of file segmentation, default 128, range [16, 4096), unit MB",
    "    INLINE_BLOB_FORMAT         the data format of blob column in csv file, default BINARY, range [BINARY, STRING] ",
    "    PROGRESS                   the mode of import progress display, default NULL, range [NULL, DETAIL] ",
    "    LOG_PATH                   the directory to write the log file",
    "    LOG_LEVEL                  the mode of log level, default INFO, range [off, error, warn, info, debug, trace]",
    "    SLICE_POLICY               the file segment alloc policy, default SEQUENCE, range [SEQUENCE, RANDOM] ",
    "    DATE_FORMAT                the csv date format, default yyyy-mm-dd hh24:mi:ss",
    "    TIME_FORMAT                the csv time format, default hh24:mi:ss.ff",
    "    TIMESTAMP_FORMAT           the csv timestamp format, default yyyy-mm-dd hh24:mi:ss.ff",
    "    TIMESTAMP_TZ_FORMAT        the csv timestamp with timezone format, default yyyy-mm-dd hh24:mi:ss.ff tzh:tzm",
    "    CSV_LINE_SIZE              the max line size, default 126, range [1, 1048576], unit KB",
    "    GIS_SRID                   the srid field for st_geometry column, default 0, range [0, INT_MAX]",
    ("    CHARACTER_SET              set data file character set, range [ASCII, GBK, UTF8, ISO88591, GB18030], "
     "default the same as client character set"),
    "    MAX_MEM_SIZE               set the max memory usage, default 40, range [1, 1024], unit GB",
    "    BIT_FORMAT                 set the bit columns data format, default BINARY, range [BINARY, DECIMAL]",
    "    DELETE                     delete the csv files after load success, default FALSE, range [TRUE, FALSE] ",
    "    EMPTY_STRING_AS_NULL       whether the null string is treated as null, default TRUE",
    "    SENDER_TIMEOUT             set the sender timeout, default 30, range [0, 86400]",
    "",
    "  Example:",
    "    ZORLDR USERNAME/PASSWORD@IP:PORT CONTROL_FILE=LOAD.CTL",
    "",
};
// Guards the table against a lost comma, which would silently join two help lines into one. The
// parenthesised CHARACTER_SET entry joins two literals on purpose and counts once. Adding or
// removing a line means changing this number.
static_assert(sizeof(kHelp) / sizeof(kHelp[0]) == 38);

// Growth callback of the pool. The outputs are written only when the allocation succeeds, so on -1
// the caller's buffer and size are as they were.
CodResult ldrMpoolExtend(CodPointer, CodChar** buffer, CodUint64* size)
{
    CodPointer p = nullptr;
    if (codSysAlloc(kPoolExtendSize, &p) != 0) {
        guardErrorCode();
        return -1;
    }
    *buffer = static_cast<CodChar*>(p);
    *size = kPoolExtendSize;
    return 0;
}

}  // namespace

// Freeing through the loader's allocator does nothing: a block stays taken until the whole pool is
// destroyed in the exit chain. Code that allocates repeatedly through it therefore keeps growing
// the pool.
void memDummyFree(CodPointer, CodPointer) {}

void zorLdrReleaseText(CodChar* buffer, CodUint32 size)
{
    // The client library's software version without the product name, and the tag.
    const CodChar* v = qacGetSoftwareVersion();
    // The prefix includes its trailing space, so 9 characters are skipped and the text starts at
    // the version itself. A string without the prefix is used whole.
    size_t n = strlen(kProduct);
    if (strncmp(v, kProduct, n) == 0) {
        v += n;
    }
    (void)snprintf(buffer, size, "%s %s", v, qacGetVersion());
}

void zorLdrPrintVersion(void)
{
    CodChar text[LDR_RELEASE_TEXT_SIZE];
    zorLdrReleaseText(text, sizeof(text));
    printf("%s%s\n", "ZorvelDB Loader ", text);
}

void zorLdrPrintHelp(void)
{
    for (const CodChar* line : kHelp) {
        printf("%s\n", line);
    }
}

// Appends to a fixed array of LDR_EXIT_PROC_COUNT slots. When it is full an error is raised and
// nothing is stored, so the caller still owns the resource it meant to hand over.
CodResult ldrRegisterExitProc(LdrOnExitCtx* ctx, LdrOnExitCallback function, CodPointer arg)
{
    if (ctx->exitIndex >= LDR_EXIT_PROC_COUNT) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "exit procedures exceed the limit");
        return -1;
    }
    ctx->exitLList[ctx->exitIndex].function = function;
    ctx->exitLList[ctx->exitIndex].arg = arg;
    ctx->exitIndex++;
    return 0;
}

// Calls the procedures last registered first. After a run that got as far as opening the log, the
// order is: close log, stop timer, print details, destroy pool, print result.
void ldrOnExitProc(LdrOnExitCtx* ctx, CodResult result)
{
    // The index is signed so that the loop can end at -1; an empty chain calls nothing.
    for (CodInt32 i = ctx->exitIndex - 1; i >= 0; i--) {
        ctx->exitLList[i].function(ctx->exitLList[i].arg, result);
    }
    // Emptying the chain keeps a second call from releasing the same resources twice.
    ctx->exitIndex = 0;
}

void ldrShowLoadResultMsg(CodPointer, CodResult result)
{
    if (result == 0) {
        printf("[ZORLDR] execute succeeded\n");
    } else if (result == -1) {
        printf("[ZORLDR] execute failed\n");
    } else {
        printf("[ZORLDR] execute finished with warnings\n");
    }
}

// Registered after the pool's release, so it runs before it and can still read strings allocated
// from the pool.
void ldrShowCmdLineMsg(CodPointer arg, CodResult result)
{
    auto* loader = static_cast<ZorLdr*>(arg);
    if (result == -1) {
        QacInt32 code = 0;
        QacChar* msg = nullptr;
        QacTextPos pos = {0, 0};
        qacGetLastError(&code, &msg, nullptr, &pos);
        if (pos.line >= 1) {
            printf("[%d:%d]ZOR-%05d %s\n", pos.line, pos.column, code, msg);
        } else {
            printf("ZOR-%05d %s\n", code, msg);
        }
        // Cleared only after printing, because the message is read through a pointer obtained from
        // the error state.
        codCleanCurError();
    }
    // Printed for a failed run too, with whatever count was reached.
    printf("%lu rows successfully %s.\n", static_cast<unsigned long>(loader->ctrlStat.succeedCnt),
           loader->execCtx.attr.isSplit ? "split" : "loaded");
    if (result != -1 && !loader->execCtx.attr.isSplit && loader->execCtx.attr.enableDedup) {
        printf("Notice: due to enable_dedup option turned on, the actual inserted rows may be smaller than the number "
               "shown above.\n");
    }
    // Tested apart from the result, so the reason for stopping appears whatever value the run
    // returned.
    if (loader->pxInfo.errorCode == ERR_OXL_SQLLDR_CLI_EXCEED_ERROR_LIMIT) {
        printf("%s aborted due to %s.\n", loader->execCtx.attr.isSplit ? "Split" : "Load",
               loader->pxInfo.errMsg);
    }
    if (loader->loadLogName != nullptr) {
        printf("Check %s for more info.\n", loader->loadLogName);
    }
}

void ldrReleaseMemPool(CodPointer pool, CodResult)
{
    mpoolDestroy(static_cast<MemoryPool*>(pool));
}

void ldrCloseRunLogger(CodPointer, CodResult)
{
    oxiCloseRunLog();
}

CodResult zorLdrInitMemCtx(ZorLdr* loader)
{
    LdrMemCtx* mem = &loader->memCtx;
    mem->lock = 0;
    if (mpoolCreate(kPoolBlocks, kPoolBlockSize, static_cast<MemRsrcType>(0), "zorldr mem pool", &mem->mPool) != 0) {
        guardErrorCode();
        return -1;
    }
    mpoolRegisterExtend(&mem->mPool, ldrMpoolExtend);
    if (mctxCreate(&mem->mPool, &mem->mCtx) != 0) {
        guardErrorCode();
        // The pool is not on the exit chain yet, so this path has to destroy it itself.
        mpoolDestroy(&mem->mPool);
        return -1;
    }
    mem->memAlloc.owner = mem->mCtx;
    mem->memAlloc.alloc = mctxAllocCb;
    mem->memAlloc.free = memDummyFree;
    // From here the exit chain owns the pool. It is registered before anything that allocates from
    // it, hence released after those users are done.
    return ldrRegisterExitProc(&loader->exitCtx, ldrReleaseMemPool, &mem->mPool);
}

CodResult zorLdrLoad(ZorLdr* loader, CodInt32 argCount, CodChar** args)
{
    if (zorLdrInitMemCtx(loader) != 0) {
        return -1;
    }
    if (ldrRegisterExitProc(&loader->exitCtx, ldrShowCmdLineMsg, loader) != 0) {
        return -1;
    }
    LdrParams* params = &loader->ldrCtx.params;
    MemAllocator* ma = &loader->memCtx.memAlloc;
    if (zorParseLoadParams(params, ma, argCount, args) != 0) {
        return -1;
    }
    // Started before the log because opening the log takes gLdrTimer; the reverse exit order
    // closes the log before the timer stops.
    if (ldrStartStatTimer(ma) != 0 || ldrRegisterExitProc(&loader->exitCtx, ldrStopStatTimer, nullptr) != 0) {
        return -1;
    }
    oxiSetRunLogNameFmt("%s/zorldr.log", "%s/zorldr-%04u%02u%02u%02u%02u%02u.log");
    if (oxiInitRunLog(params->logPath.str, gLdrTimer) != 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "log path is not a directory");
        printf("zorldr init %s/zorldr.log failed!\n", params->logPath.str);
        return -1;
    }
    // Registered as soon as the log is open, so that a bad level closes it too.
    if (ldrRegisterExitProc(&loader->exitCtx, ldrCloseRunLogger, nullptr) != 0) {
        return -1;
    }
    if (oxiSetRunLogLevel(params->logLevel.str) != 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "log level must be one of [OFF, ERROR, WARN, INFO, DEBUG, TRACE]");
        return -1;
    }
    if (ldrInitParamNodeConnect(params, ma, &loader->handle) != 0) {
        return -1;
    }
    // The result is held rather than returned at once, so that the connection is closed after a
    // failed load as well, while the pool and log still exist.
    CodResult result = ldrDoLoad(loader, &loader->handle);
    ldrDisconnect(&loader->handle, loader->execCtx.attr.isBulkLoad);
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[CONTROLLER] thread finish running and exit");
    return result;
}

int zorLdrMain(int argc, char** argv)
{
    // Started with a standard descriptor closed, the run log, a bad file or a server socket would
    // take its number and receive the messages and progress lines meant for the terminal.
    oxiHoldStdDescriptors();
    zorLdrPrintVersion();
    // Only a lone argument is taken as an option, in any letter case. With more arguments the
    // first one goes to the parameter parser.
    if (argc == 2) {
        if (strcasecmp(argv[1], "--VERSION") == 0 || strcasecmp(argv[1], "-V") == 0) {
            return LDR_EXIT_SUCCESS;
        }
        if (strcasecmp(argv[1], "--HELP") == 0 || strcasecmp(argv[1], "-H") == 0) {
            zorLdrPrintHelp();
            return LDR_EXIT_ERROR;
        }
    }
    if (argc < 2) {
        zorLdrPrintHelp();
        return LDR_EXIT_ERROR;
    }
    const CodChar* infra = oxiGetVersion();
    const CodChar* cli = qacGetVersion();
    // The program and both libraries must carry the same tag, ignoring case; a mismatch ends the
    // run before any loader state exists.
    if (strcasecmp(kBuildTag, infra) != 0 || strcasecmp(kBuildTag, cli) != 0) {
        printf("the software version is not matched with lib version: zorldr[%s], infra[%s], cli[%s]\n", kBuildTag,
               infra, cli);
        return LDR_EXIT_ERROR;
    }
    ldrInstallInterruptHandlers();
    // Zeroed, so the exit chain starts empty. The result message is registered first and is
    // therefore printed last.
    ZorLdr loader{};
    (void)ldrRegisterExitProc(&loader.exitCtx, ldrShowLoadResultMsg, nullptr);
    // The program name is dropped, so the first argument passed on is the user and address.
    CodResult result = zorLdrLoad(&loader, argc - 1, argv + 1);
    // 0 is success, 1 a load finished with warnings, anything else an error.
    int code = result == 0 ? LDR_EXIT_SUCCESS : (result == 1 ? LDR_EXIT_FINISH : LDR_EXIT_ERROR);
    ldrOnExitProc(&loader.exitCtx, result);
    fflush(stdout);
    return code;
}
