/*
 * exp_entry.cpp
 *    rowDumpMain: the build-tag check, the argument text and the run.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "adr/oxi_log_base.h"
#include "oxi_inc.h"
#include "process/oxi_process.h"
#include "rowdump.h"
#include "rowdump_internal.h"

namespace {

const CodChar* const kBuildTag = OXI_VERSION;

typedef struct StExpHandle {
    RowDumpEnv* hExpEnv;
    CodChar* cmdBuf;
    ExpMemContext mem;
} ExpHandle;
static_assert(sizeof(ExpHandle) == 32);

CodInt32 runCall(ExpHandle* handle, CodInt32 argc, CodChar** argv)
{
    if (rowDumpCreateMem(&handle->mem) != 0) {
        return -1;
    }
    CodPointer p = nullptr;
    if (rowDumpAllocMem(&handle->mem, EXP_CMD_BUF_SIZE, &p) != 0 ||
        rowDumpAllocExecEnv(&handle->hExpEnv, &handle->mem) != 0) {
        return -1;
    }
    handle->cmdBuf = static_cast<CodChar*>(p);
    CodUint32 used = 0;
    for (CodInt32 i = 1; i < argc; i++) {
        size_t n = strlen(argv[i]);
        // The text keeps room for its terminator.
        if (used + n + 1 >= EXP_CMD_BUF_SIZE) {
            rowDumpError(EXP_TOO_MANY_ARGS, "too many arguments");
            return -1;
        }
        memcpy(handle->cmdBuf + used, argv[i], n);
        used += static_cast<CodUint32>(n);
        handle->cmdBuf[used++] = ' ';
    }
    handle->cmdBuf[used] = '\0';
    RowDumpEnv* env = handle->hExpEnv;
    if (rowDumpDecodeArgsText(env, handle->cmdBuf) != 0 || rowDumpVerifyArgsText(env) != 0) {
        return -1;
    }
    rowDumpAdjustArgsText(env);
    return rowDumpExcute(env);
}

}  // namespace

CodInt32 rowDumpMain(CodInt32 argc, CodChar** argv)
{
    // The messages go to descriptor 1 whatever the caller left there: a closed one would be taken by
    // the server link and the messages sent to the server as requests.
    oxiHoldStdDescriptors();
    // The caller's logger comes back as it was: the run's own lines go to its log or nowhere.
    CodLogCallback callerLog = codGetLogCallback();
    CodLogLevel callerLevel = codGetLogLevel();
    codSetLogCallback(rowDumpLog2Stdout);
    // A file over the size limit must fail its write, so that the table is reported failed and its
    // file removed; left to SIGXFSZ, the caller's process ends and keeps a file cut in mid-row. A
    // caller that handles the signal itself keeps its handler.
    struct sigaction callerXfsz {};
    CodBool ignoreXfsz = sigaction(SIGXFSZ, nullptr, &callerXfsz) == 0 && callerXfsz.sa_handler == SIG_DFL &&
                         (callerXfsz.sa_flags & SA_SIGINFO) == 0;
    if (ignoreXfsz) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        (void)sigaction(SIGXFSZ, &ignore, nullptr);
    }
    CodInt32 result = -1;
    if (strcasecmp(kBuildTag, oxiGetVersion()) != 0) {
        rowDumpError(EXP_INVALID_LIB, "the linking library INFRA is invalid");
    } else if (strcasecmp(kBuildTag, qacGetVersion()) != 0) {
        rowDumpError(EXP_INVALID_LIB, "the linking library CLI is invalid");
    } else {
        auto* handle = static_cast<ExpHandle*>(calloc(1, sizeof(ExpHandle)));
        if (handle == nullptr) {
            rowDumpError(EXP_ALLOC_MEMORY, "can't allocate %u bytes for export buffer",
                         static_cast<CodUint32>(sizeof(ExpHandle)));
        } else {
            result = runCall(handle, argc, argv);
            rowDumpDestroyMem(&handle->mem);
            free(handle);
        }
    }
    if (ignoreXfsz) {
        (void)sigaction(SIGXFSZ, &callerXfsz, nullptr);
    }
    codSetLogCallback(callerLog);
    codSetLogLevel(callerLevel);
    fflush(stdout);
    return result;
}
