/*
 * exp_error.cpp
 *    The export's error lines, its run log and its block memory.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adr/oxi_log.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "rowdump_internal.h"

namespace {

// Prints the export's errors, opens its run log and hands out its block memory. Error lines go to
// standard output and, when the log level admits errors, to the log as well; rowDumpError then
// flushes and clears the current error, so one failure does not show up again under the next. The
// allocator reports through the same function and returns -1. Memory comes from a chain of zeroed
// blocks that is released as a whole, so rowDumpCreateMem has to come first and rowDumpDestroyMem
// last.
constexpr CodUint32 kMsgSize = 2048;

void logError(CodInt32 code, const CodChar* msg)
{
    CodLogLevel level = codGetLogLevel();
    if (level >= COD_LOG_LEVEL_INFO && level <= COD_LOG_LEVEL_ERROR) {
        COD_LOG(COD_LOG_LEVEL_ERROR, code, "%s", msg);
    }
}

void printWithPos(CodInt32 line, CodInt32 column, CodInt32 code, const CodChar* msg)
{
    if (line < 1) {
        printf("ZOR-%05d %s\n", code, msg);
    } else {
        printf("[%d:%d]ZOR-%05d %s\n", line, column, code, msg);
    }
    logError(code, msg);
}

// Run-log names live as long as the log, which outlives no call.
CodChar gExpLogName[] = "%s/exp.log";
CodChar gExpLogRotateName[] = "%s/exp-%04u%02u%02u%02u%02u%02u.log";

}  // namespace

// The first two ids take code, text and position from the client or the local error state and
// ignore format, which is why callers pass nullptr. With any other id the formatted text is cut to
// 2047 bytes.
void rowDumpError(EnExpErrorId id, const CodChar* format, ...)
{
    if (id == EXP_FROM_ERROR_INFO) {
        QacInt32 code = 0;
        QacChar* msg = nullptr;
        QacTextPos pos = {0, 0};
        qacGetLastError(&code, &msg, nullptr, &pos);
        printWithPos(pos.line, pos.column, code, msg == nullptr ? "" : msg);
    } else if (id == EXP_FROM_LOCAL_ERROR_INFO) {
        CodTextPos pos = codGetErrorPos();
        const CodChar* msg = codGetLastErrorMsg();
        printWithPos(static_cast<CodInt32>(pos.line), static_cast<CodInt32>(pos.column),
                     static_cast<CodInt32>(codGetErrorCode()), msg == nullptr ? "" : msg);
    } else {
        CodChar msg[kMsgSize];
        va_list args;
        va_start(args, format);
        vsnprintf(msg, sizeof(msg), format, args);
        va_end(args);
        printf("ZOREXP-%05d %s\n", static_cast<CodInt32>(id), msg);
        logError(static_cast<CodInt32>(id), msg);
    }
    fflush(stdout);
    // This must stay last: the local error branch reads the very state that is cleared here.
    codCleanCurError();
}

// Without a log directory nothing of the run goes anywhere.
void rowDumpLog2Stdout(CodLogLevel, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar*, ...) {}

CodResult initRunlog(RowDumpEnv* env)
{
    const CodChar* level = expParamText(env->params, EXP_LOGLEVEL);
    if (oxiSetRunLogLevel(level) != 0) {
        codCleanCurError();
        rowDumpError(EXP_INVALID_PARAM_VALUE, "invalid parameter value '%s'", level);
        return -1;
    }
    if (!expParamGiven(env->params, EXP_LOGFILE)) {
        codSetLogCallback(rowDumpLog2Stdout);
        return 0;
    }
    oxiSetRunLogNameFmt(gExpLogName, gExpLogRotateName);
    if (oxiInitRunLog(expParamText(env->params, EXP_LOGFILE), &env->timer) != 0) {
        // Some of the run log's own failure lines end without a line feed.
        codCleanCurError();
        printf("\n");
        fflush(stdout);
        codSetLogCallback(rowDumpLog2Stdout);
        return -1;
    }
    // Set before the timer is started, so the flag already tells of an open log when codStartTimer
    // fails and -1 is returned.
    env->runLogOpen = COD_TRUE;
    if (codStartTimer(&env->timer, &env->threadManager) != 0) {
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    return 0;
}

/* ---- block memory ---- */

namespace {

ExpBlockCtrl* newBlock(ExpMemContext* mem, CodUint64 bytes)
{
    // Header and bytes are one allocation, zeroed, so offset starts at 0 and a single free
    // releases both.
    auto* block = static_cast<ExpBlockCtrl*>(calloc(1, sizeof(ExpBlockCtrl) + bytes));
    if (block == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s",
                  static_cast<long>(sizeof(ExpBlockCtrl) + bytes), "export memory");
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return nullptr;
    }
    block->bufSize = static_cast<CodUint32>(bytes);
    block->next = mem->blocks;
    mem->blocks = block;
    return block;
}

CodChar* blockBytes(ExpBlockCtrl* block)
{
    return reinterpret_cast<CodChar*>(block + 1);
}

}  // namespace

CodResult rowDumpCreateMem(ExpMemContext* mem)
{
    mem->blocks = nullptr;
    mem->currBlock = newBlock(mem, EXP_MEM_BLOCK_SIZE);
    return mem->currBlock == nullptr ? -1 : 0;
}

CodResult rowDumpAllocMem(ExpMemContext* mem, CodUint64 size, CodPointer* out)
{
    // Rounded to 8, not 4: the records handed out hold pointers and 64-bit counters.
    CodUint64 need = (size + 7) & ~static_cast<CodUint64>(7);
    // bufSize and offset are filled through 32-bit casts, so larger requests are refused here.
    // Before this test 13 bytes become (13 + 7) & ~7 = 16.
    if (need > UINT32_MAX - 16) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "export memory");
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    ExpBlockCtrl* block = mem->currBlock;
    if (block == nullptr || block->offset + need > block->bufSize) {
        // Blocks of their own keep large requests from wasting the rest of a list block.
        block = newBlock(mem, need < EXP_MEM_BLOCK_SIZE ? EXP_MEM_BLOCK_SIZE : need);
        if (block == nullptr) {
            return -1;
        }
        // Later requests are served from the new block; what was left in the previous one is not
        // handed out again.
        mem->currBlock = block;
    }
    *out = blockBytes(block) + block->offset;
    block->offset += static_cast<CodUint32>(need);
    return 0;
}

CodResult rowDumpAllocMemAligned(ExpMemContext* mem, CodUint64 size, CodPointer* out)
{
    // Up to 63 spare bytes are asked for so that the start can move up to a multiple of 64. An
    // address ending in 0x08 gives 0x08 + 0x3F = 0x47, masked to 0x40.
    constexpr CodUint64 kLine = 64;
    CodPointer p = nullptr;
    if (rowDumpAllocMem(mem, size + kLine - 1, &p) != 0) {
        return -1;
    }
    auto at = reinterpret_cast<uintptr_t>(p);
    *out = reinterpret_cast<CodPointer>((at + kLine - 1) & ~static_cast<uintptr_t>(kLine - 1));
    return 0;
}

// Pieces cannot be released one by one; every pointer handed out from this context ends here. An
// empty chain is accepted, so the call also fits after a failed rowDumpCreateMem.
void rowDumpDestroyMem(ExpMemContext* mem)
{
    ExpBlockCtrl* block = mem->blocks;
    while (block != nullptr) {
        // The link lies inside the block, so it is read before the block is freed.
        ExpBlockCtrl* next = block->next;
        free(block);
        block = next;
    }
    mem->blocks = nullptr;
    mem->currBlock = nullptr;
}
