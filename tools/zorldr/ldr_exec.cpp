/*
 * ldr_exec.cpp
 *    The run of a prepared load.
 */
#include "ldr_exec.h"

#include <atomic>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "adr/oxi_log.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_file.h"
#include "string/oxi_charset.h"
#include "string/oxi_utf8.h"
#include "qac_stmt_internal.h"
#include "utils/oxi_os_stat.h"
#include "qac_batch_internal.h"
#include "qac_conn_internal.h"
#include "qac_stmt_internal.h"
#include "ldr_insert.h"
#include "ldr_lob.h"
#include "ldr_logger.h"
#include "ldr_part.h"
#include "ldr_reader.h"
#include "ldr_sender.h"
#include "ldr_split.h"

namespace {

// Written by the signal handler, read by the controller.
std::atomic<int> gSignal{0};
// The signal the controller acted on: the load stopped for it.
std::atomic<int> gStoppedBy{0};

// Keeps only the first signal in gSignal for takeInterrupt to find, because logging and raising
// errors are not possible inside a handler. A second signal of either kind fails the exchange,
// since gSignal is no longer 0, and ends the process.
void onInterrupt(int sig)
{
    int none = 0;
    if (!gSignal.compare_exchange_strong(none, sig)) {
        // The second signal: no more closing work, the process ends as the signal says.
        signal(sig, SIG_DFL);
        // A signal is blocked while its own handler runs, so this one stays pending and takes its
        // default action when the handler returns.
        raise(sig);
    }
}

// Expects SIGINT or SIGTERM, the two signals onInterrupt is installed for; any other number would
// be shown as SIGINT.
const CodChar* signalName(int sig)
{
    return sig == SIGTERM ? "SIGTERM" : "SIGINT";
}

// Records the interruption as the current error; true when a signal has come.
bool takeInterrupt()
{
    // gSignal is read but not cleared, so once a signal has come each further call returns true
    // and logs and raises again. A caller that polls must remember that it has already acted.
    int sig = gSignal.load();
    if (sig == 0) {
        return false;
    }
    // Set only here, so summarize names a signal only when the controller acted on it; one that
    // arrives after the last poll leaves no interruption line in the load log.
    gStoppedBy.store(sig);
    COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR2_CLI_RUN_ERROR, "[CONTROLLER] load interrupted by %s",
            signalName(sig));
    char text[64];
    snprintf(text, sizeof(text), "load interrupted by %s", signalName(sig));
    COD_RAISE(ERR_OXL_SQLLDR2_CLI_RUN_ERROR, "%s", text);
    return true;
}

// Serves two purposes: the smallest buffer sliceInput works with, and the memory counted for each
// reader in ldrCheckMemEstimate. Changing it moves both.
const CodUint32 kMinWorkBuffer = 8388608u;
const CodUint64 kGiB = 1073741824ull;
// Bytes counted for each row of a slot, whatever its columns; kParamOverhead is added for each
// bound parameter of that row.
const CodUint32 kSlotRowOverhead = 168u;
const CodUint32 kParamOverhead = 32u;

// A UTF-8 file saved by a spreadsheet or an editor may start with a byte-order mark. It is no text
// of the first field: loaded, it would be stored in front of the first value (or refuse a number
// there). The first slice of such a file starts after it.
CodResult skipByteOrderMarks(const LdrLoadAttr* attr, LoadContext* context)
{
    if (attr->dataCharset != UTF8) {
        return 0;
    }
    for (CodUint32 f = 0; f < context->inFileCtrlCnt; f++) {
        CsvCtrl* ctrl = &context->inFileCtrls[f];
        CsvChunk* first = ctrl->chunkCount > 0 ? &ctrl->chunks[0] : nullptr;
        // Only a chunk that starts at byte 0 can hold the mark, and one that ends before byte 3 is
        // too short for it. A file without chunks is passed over.
        if (first == nullptr || first->readStart != 0 || first->readEnd < 3) {
            continue;
        }
        CodChar head[3];
        if (csvReadFile(ctrl->fileCtrl.type, ctrl->fileCtrl.handle, 0, head, 3) != 0) {
            guardErrorCode();
            return -1;
        }
        if (utf8ByteOrderMarkLength(head, sizeof(head)) > 0) {
            // Start and offset move together, so reading begins after the mark and the size summed
            // later leaves it out: a chunk from 0 to 10 then counts 7 bytes. A chunk holding
            // nothing but the mark stays in the list with size 0.
            first->readStart = 3;
            first->readOffset = 3;
        }
    }
    return 0;
}

// Cuts the input files into chunks, then lists the chunks of all files in one flat array of
// slices, the unit by which the reader count is later limited. Returns 0 with no slice array when
// the files hold nothing to load.
CodResult sliceInput(ZorLdr* loader)
{
    LdrLoadAttr* attr = &loader->execCtx.attr;
    LoadContext* context = loader->ldrCtx.context;
    // Room for two lines of the greatest length, but not less than 8 MiB: a line size of 5 MiB
    // gives a 10 MiB buffer, one of 1 MiB gives 8 MiB.
    CodUint32 size = 2 * attr->csvLineSize > kMinWorkBuffer ? 2 * attr->csvLineSize : kMinWorkBuffer;
    CodPointer work = nullptr;
    if (codSysAlloc(size, &work) != 0) {
        guardErrorCode();
        return -1;
    }
    CsvBuffer buffer{size, 0, static_cast<CodChar*>(work), static_cast<CodChar*>(work)};
    CodUint32 total = 0;
    CodResult result = loadSetCsvCtrls(context, &buffer, &loader->memCtx.memAlloc, attr->csvChunkSize,
                                       attr->csvLineSize, &total);
    // Freed before the result is looked at, so the failure path does not leak it. It comes from
    // the system allocator and would not go with the load's pool.
    codSysFree(work);
    if (result != 0) {
        guardErrorCode();
        return -1;
    }
    // Has to run before the sizes are summed below, because it changes the readStart of first
    // chunks.
    if (skipByteOrderMarks(attr, context) != 0) {
        return -1;
    }
    LdrSliceCtx* sc = &loader->execCtx.sliceCtx;
    sc->sliceCnt = total;
    sc->inFileCtrls = context->inFileCtrls;
    if (total == 0) {
        return 0;
    }
    CodPointer p = nullptr;
    if (ldrMemAlloc0(&loader->memCtx.memAlloc, total * static_cast<CodUint32>(sizeof(LoadSlice)), &p, "slice") != 0) {
        return -1;
    }
    sc->slices = static_cast<LoadSlice*>(p);
    // Slices are numbered through file after file: with 2 chunks in the first file and 3 in the
    // second, slice 2 is file 1, chunk 0. The test against total keeps the writes inside the
    // array.
    CodUint32 n = 0;
    for (CodUint32 f = 0; f < context->inFileCtrlCnt; f++) {
        const CsvCtrl* ctrl = &context->inFileCtrls[f];
        for (CodUint32 c = 0; c < ctrl->chunkCount && n < total; c++, n++) {
            sc->slices[n].ctrlId = static_cast<CodUint16>(f);
            sc->slices[n].chunkId = static_cast<CodUint16>(c);
            sc->csvSize += static_cast<CodUint64>(ctrl->chunks[c].readEnd - ctrl->chunks[c].readStart);
        }
    }
    return ldrInitCsvAllocCtx(&loader->memCtx.memAlloc, loader->ldrCtx.params.slicePolicy, sc);
}

// Prepares count readers without starting them; startThreads does that. The context is published
// in pxInfo only when every reader is complete, so a failure midway leaves pxInfo.readerCtx as it
// was.
CodResult createReaders(ZorLdr* loader, CodUint32 count)
{
    MemAllocator* ma = &loader->memCtx.memAlloc;
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, sizeof(LdrReaderCtx), &p, "reader ctx") != 0) {
        return -1;
    }
    auto* ctx = new (p) LdrReaderCtx{};
    if (ldrMemAlloc0(ma, count * static_cast<CodUint32>(sizeof(ZorLdrReader)), &p, "reader count") != 0) {
        return -1;
    }
    ctx->readers = static_cast<ZorLdrReader*>(p);
    if (listCreate(ldrMemAllocCb, ma, LDR_LOB_FILE_NAME_SIZE, &ctx->outLineLobFiles) != 0) {
        guardErrorCode();
        return -1;
    }
    // Registered before any reader runs, and only when input files are to be deleted. The
    // procedure is given the list itself, so it sees the list as it stands at exit, not as it is
    // now.
    if (loader->ldrCtx.params.deleteFile &&
        ldrRegisterExitProc(&loader->exitCtx, ldrDeleteOutlineLobFiles, ctx->outLineLobFiles) != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < count; i++) {
        ZorLdrReader* r = new (&ctx->readers[i]) ZorLdrReader{};
        r->id = i;
        r->loader = loader;
        if (ldrCreateThreadMemCtx(loader, &r->mCtx, &r->chunkMa) != 0) {
            return -1;
        }
        codInitThread(nullptr, &r->thread, ldrReaderThreadProc, LDR_THREAD_STACK_SIZE, r, "READER");
    }
    ctx->count = count;
    // Must be false before the threads start, or ldrWaitThreadDone could take the readers for
    // finished at its first look.
    ctx->allExited.store(false);
    loader->pxInfo.readerCtx = ctx;
    return 0;
}

// The partition routing readers copy: the prepared insert's partition description, which the
// controller's direct statements leave in place, with columns and key ids of its own.
CodResult fillLocateTemplate(ZorLdr* loader, QacHandle handle)
{
    auto* stmt = static_cast<QacStatement*>(handle);
    const QacBatInsInfo* info = stmt->batInsInfo;
    // Without partitions locatePartCtx stays null, which partTargetCount takes as the sign of an
    // unpartitioned table.
    if (info == nullptr || info->partCtx.type == PART_NONE) {
        return 0;
    }
    MemAllocator* ma = &loader->memCtx.memAlloc;
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, sizeof(QacBatchLocatePartCtx), &p, "locate ctx") != 0) {
        return -1;
    }
    auto* locate = static_cast<QacBatchLocatePartCtx*>(p);
    locate->isDstbPart = loader->execCtx.attr.isDstbPart;
    locate->connVersion = stmt->conn->connVer;
    // Shared by pointer, not copied: the prepared statement must keep its batInsInfo for as long
    // as readers route rows.
    locate->partCtx = &stmt->batInsInfo->partCtx;
    // Copied by value so that the next two lines can change it without touching the statement: the
    // stack pointer is dropped and the charset becomes the server's.
    locate->varEnv = info->varEnv;
    locate->varEnv.stack = nullptr;
    locate->varEnv.charset = stmt->conn->attr.serverCharset;
    if (stmt->columns != nullptr) {
        if (listCreate(ldrMemAllocCb, ma, sizeof(QacColumn), &locate->columns) != 0) {
            guardErrorCode();
            return -1;
        }
        for (CodUint32 c = 0; c < stmt->columns->count; c++) {
            CodPointer item = nullptr;
            if (listNew(locate->columns, &item) != 0) {
                guardErrorCode();
                return -1;
            }
            // A byte copy of the column, so anything a QacColumn points to is still shared with
            // the statement.
            memcpy(item, listGet(stmt->columns, c), sizeof(QacColumn));
        }
    }
    locate->totalPartKeyCnt = info->totalPartKeyCnt;
    if (info->totalPartKeyCnt > 0) {
        CodUint32 size = info->totalPartKeyCnt * static_cast<CodUint32>(sizeof(CodUint32));
        if (ldrMemAlloc0(ma, size, &p, "total part key ids") != 0) {
            return -1;
        }
        memcpy(p, info->totalPartKeyColIds, size);
        locate->totalPartKeyColIds = static_cast<CodUint32*>(p);
    }
    loader->pxInfo.readerCtx->locatePartCtx = locate;
    return 0;
}

// The slots' targets: every partition of the lowest level on every node of a partitioned table
// (the readers key its rows by node and partition), else the nodes.
CodUint32 partTargetCount(const ZorLdr* loader, CodBool* partitioned)
{
    const LdrReaderCtx* readers = loader->pxInfo.readerCtx;
    // A node count of 0 is taken as one node, so there is at least one target for an unpartitioned
    // table.
    CodUint32 nodes = loader->instance.nodeCount > 0 ? loader->instance.nodeCount : 1;
    *partitioned = COD_FALSE;
    if (readers->locatePartCtx == nullptr) {
        return nodes;
    }
    const QacBatchPartCtx* top = readers->locatePartCtx->partCtx;
    // With two levels the child level gives the count: 2 nodes and a childPart->partCnt of 12 make
    // 24 targets, whatever the upper level's partCnt is.
    CodUint32 parts = top->childPart != nullptr ? top->childPart->partCnt : top->partCnt;
    *partitioned = COD_TRUE;
    return nodes * parts;
}

// Runs one statement built around the table name. The name is printed by its length, so it need
// not end with a null byte.
CodResult runSql(QacHandle stmt, const CodChar* prefix, const CodText* table, const CodChar* suffix)
{
    CodChar sql[LDR_SQL_BUF_SIZE];
    int n = snprintf(sql, sizeof(sql), "%s%.*s%s", prefix, static_cast<int>(table->len), table->str, suffix);
    // snprintf returns the length the full text would have had, so a result of the buffer size or
    // more means the text was cut. Such a statement is refused rather than run in part.
    if (n < 0 || static_cast<CodUint32>(n) >= sizeof(sql)) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    if (qacDirectExecute(stmt, sql, -2) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Exit procedure: what the last reader did not close (a run that never started its readers).
void closeSplitFiles(CodPointer arg, CodResult)
{
    auto* split = static_cast<LdrSplitCtx*>(arg);
    // Both arrays have partFileCnt entries and either may be null, since the procedure is
    // registered before the files are created.
    for (LoadTableFile* files : {split->partFiles, split->lobPartFiles}) {
        for (CodUint32 i = 0; files != nullptr && i < split->partFileCnt; i++) {
            closeFile(files[i].fileHandle);
            files[i].fileHandle = -1;
        }
    }
}

// Exit procedure: the slots and their column buffers come from the system allocator.
void releasePartData(CodPointer arg, CodResult)
{
    auto* loader = static_cast<ZorLdr*>(arg);
    // The parameter count and batch size are read at exit, not kept from registration, so they
    // must not change once the part data has been created.
    ldrDestroyPartData(&loader->pxInfo, loader->execCtx.tableInfo.bindParamCnt, loader->execCtx.attr.batchSize);
}

// The targets of a split exist, empty, before any reader starts.
CodResult createSplitFiles(ZorLdr* loader, ZorLdrHandle* handle)
{
    CodPointer p = nullptr;
    if (ldrMemAlloc0(&loader->memCtx.memAlloc, sizeof(LdrSplitCtx), &p, "split context") != 0) {
        return -1;
    }
    loader->splitCtx = new (p) LdrSplitCtx{};
    // Files left open by a failed run are closed with the rest of the exit chain.
    if (ldrRegisterExitProc(&loader->exitCtx, closeSplitFiles, loader->splitCtx) != 0) {
        return -1;
    }
    return ldrCreatePartFilesCtx(loader, static_cast<QacStatement*>(handle->stmt)->batInsInfo);
}

// A split inserts no rows, so it needs no switch. A table that is not logged must be left out too:
// ldrExecuteLoad ends a switch with LOGGING ASYNC, which would turn logging on for it.
bool needLoggingSwitch(const ZorLdr* loader)
{
    const LdrLoadAttr* attr = &loader->execCtx.attr;
    return attr->noLogging && loader->execCtx.tableInfo.isLogTable && !attr->isSplit;
}

// Readers first, so that senders find rows; a failed start stops the threads already running.
CodResult startThreads(ZorLdr* loader)
{
    ZorLdrPxInfo* px = &loader->pxInfo;
    LdrReaderCtx* readers = px->readerCtx;
    LdrSenderCtx* senders = px->senderCtx;
    CodResult result = 0;
    // The threads inherit a mask without the interrupt signals: only the controller takes them,
    // so no reader or sender call is cut short by a handler.
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    bool masked = pthread_sigmask(SIG_BLOCK, &stopSignals, &previous) == 0;
    // The full count is stored before the first thread starts, so no running reader can meet a
    // count that is not yet set.
    readers->runningCount.store(readers->count);
    CodUint32 startedReaders = 0;
    // The index advances only after a successful start, so on failure it is exactly the number of
    // threads to stop.
    for (; startedReaders < readers->count; startedReaders++) {
        if (codStartThread(&readers->readers[startedReaders].thread) != 0) {
            result = -1;
            break;
        }
    }
    CodUint32 startedSenders = 0;
    if (result == 0) {
        senders->runningCount.store(senders->count);
        for (; startedSenders < senders->count; startedSenders++) {
            if (codStartThread(&senders->senders[startedSenders].thread) != 0) {
                result = -1;
                break;
            }
        }
    }
    // A signal that came while the mask was set is pending and reaches the controller here, where
    // the wait loop will find it in gSignal.
    if (masked) {
        (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (result != 0) {
        guardErrorCode();
        // The abort is raised before the stops, so the running threads have been told to give up
        // by the time the controller stops them one after another.
        ldrRaiseAbort(px);
        for (CodUint32 i = 0; i < startedReaders; i++) {
            codStopThread(&readers->readers[i].thread);
        }
        for (CodUint32 i = 0; i < startedSenders; i++) {
            codStopThread(&senders->senders[i].thread);
        }
        return -1;
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[CONTROLLER] %u readers and %u senders started", readers->count, senders->count);
    return 0;
}

// Starts the threads, waits for them and turns an abort into the controller's own error with the
// text left in px->errMsg. Progress is drawn only in detail mode; otherwise the wait gets a null
// pointer.
CodResult runThreads(ZorLdr* loader)
{
    // Interrupted before any row moved: nothing to start.
    if (takeInterrupt() || startThreads(loader) != 0) {
        return -1;
    }
    ZorLdrPxInfo* px = &loader->pxInfo;
    LdrProgressInfo progress{};
    bool detail = loader->ldrCtx.params.progress == LDR_PROGRESS_DETAIL;
    progress.totalSize = loader->execCtx.sliceCtx.csvSize;
    ldrWaitThreadDone(px, detail ? &progress : nullptr);
    if (ldrIsAborted(px)) {
        const CodChar* msg = px->errMsg;
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_INTERNAL_ERROR, "[CONTROLLER] internal error: %s", msg);
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", msg);
        return -1;
    }
    return 0;
}

CodResult closingSql(ZorLdr* loader, QacHandle stmt)
{
    const CodText* table = &loader->execCtx.tableInfo.userTable;
    if (runSql(stmt, "SELECT * FROM ", table, " WHERE 1 = 2") != 0) {
        // The query selects no rows. A server that does not implement it is accepted, and the
        // error is cleared so that it is not reported as the load's; any other error fails the
        // load.
        if (codGetErrorCode() != ERR_CMM_NOT_IMPLEMENTED) {
            return -1;
        }
        codCleanCurError();
    }
    if (loader->execCtx.runningNode == RUNNING_CN) {
        // Sent only when running on RUNNING_CN, and a failure is cleared and ignored: it does not
        // change the result of the load.
        if (qacDirectExecute(stmt, "ALTER SYSTEM FLUSH GTS", -2) != 0) {
            codCleanCurError();
        }
    }
    return 0;
}

// Adds up the rows, writes the closing part of the load log and gives the final result: -1 for a
// failure, 0 when every row read was inserted, else 1.
CodResult summarize(ZorLdr* loader, CodResult result)
{
    ZorLdrPxInfo* px = &loader->pxInfo;
    LdrRowsCount rows{};
    ldrSumReaderRows(px->readerCtx, &rows);
    if (!loader->execCtx.attr.isSplit) {
        // In a load only committed rows count as inserted, so the senders' figures replace the
        // readers' one, while their bad rows are added to those of the readers. With 100 read, 2
        // refused by readers, 95 committed and 3 refused by senders, this gives 95 inserted, 5 bad
        // and result 1.
        rows.insert = 0;
        const LdrSenderCtx* senders = px->senderCtx;
        for (CodUint32 i = 0; senders != nullptr && i < senders->count; i++) {
            const ZorLdrEnv* env = &senders->senders[i].ldrEnv;
            for (CodUint32 n = 0; env->handles != nullptr && n < env->nodeCount; n++) {
                rows.insert += env->handles[n].stat.committedRows;
                rows.bad += env->handles[n].stat.badRows;
            }
        }
    }
    loader->ctrlStat.succeedCnt = rows.insert;
    int stoppedBy = gStoppedBy.load();
    if (!loader->execCtx.attr.isSilent && loader->logger != nullptr) {
        // The load's own error stays the one reported when the log cannot be written.
        if (zorLdrLogSummary(loader, &rows) != 0 ||
            (stoppedBy != 0 && zorLdrLogFormatMsg(loader->logger, "\nLoad interrupted by %s.\n",
                                                  signalName(stoppedBy)) != 0) ||
            (loader->execCtx.attr.needStat && zorLdrLogExecStat(loader) != 0) ||
            ldrWriteElapsedTime(loader->ctrlStat.startTime, loader->logger) != 0) {
            return -1;
        }
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[CONTROLLER] %s finish, succeed %lu, rejected %lu, discarded %lu",
            loader->execCtx.attr.isSplit ? "split" : "load", static_cast<unsigned long>(rows.insert),
            static_cast<unsigned long>(rows.bad), static_cast<unsigned long>(rows.discard));
    if (result != 0) {
        return -1;
    }
    return rows.read == rows.insert ? 0 : 1;
}

}  // namespace

// Shares the allowed threads between senders and readers. The limit is the smaller of the CPU
// count times the extend factor and dop, and there are never more readers than slices. A split has
// no senders and leaves all threads to the readers.
CodResult ldrComputeThreadCounts(CodUint32 cpus, CodUint32 dop, CodUint32 decoderTimes, CodUint32 senderCount,
                                 CodBool isSplit, CodUint32 sliceCnt, CodUint32* readers, CodUint32* senders)
{
    CodUint32 maxThreads = LDR_CPU_EXTEND_FACTOR * (cpus > 0 ? cpus : 1);
    maxThreads = maxThreads < dop ? maxThreads : dop;
    CodUint32 s = 0;
    if (isSplit) {
        s = 0;
    } else if (senderCount > 0) {
        // Equality is refused as well, because at least one thread must remain for a reader.
        if (maxThreads <= senderCount) {
            COD_RAISE(ERR_OXL_SQLLDR2_CLI_SENDER_INVALID,
                      "sender count %d exceeds max thread count %d(CPU_EXTEND_FACTOR:8, DEGREE_OF_PARALLELISM:%d)",
                      static_cast<int>(senderCount), static_cast<int>(maxThreads), static_cast<int>(dop));
            return -1;
        }
        s = senderCount;
    } else {
        // Rounds maxThreads / (decoderTimes + 1) up, aiming at decoderTimes readers for each
        // sender. With 16 threads and decoderTimes 3 it is 19 / 4 = 4 senders, which leaves room
        // for 12 readers; with 5 slices only 5 are used.
        s = (decoderTimes + maxThreads) / (decoderTimes + 1);
        s = s > 0 ? s : 1;
    }
    CodUint32 room = isSplit ? maxThreads : (maxThreads > s ? maxThreads - s : 0);
    *readers = room < sliceCnt ? room : sliceCnt;
    *senders = s;
    // Reached for instance with dop 1, where the single thread goes to the sender.
    if (*readers == 0) {
        // A load without readers would wait for ever: refused before any thread starts.
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no reader thread left by DEGREE_OF_PARALLELISM");
        return -1;
    }
    return 0;
}

CodResult ldrCheckMemEstimate(CodUint32 readers, CodUint32 totalSlotCount, CodUint32 bindParamCnt,
                              CodUint32 batchSize, CodUint32 maxMemSize, CodUint64 csvSize)
{
    // The casts come first so that the products are made in 64 bits. For 4 readers, 10 slots, 5
    // parameters and a batch of 1000: 4 * 8388608 + 10 * (5 * 32 + 168) * 1000 = 36834432 bytes.
    CodUint64 estimate = static_cast<CodUint64>(readers) * kMinWorkBuffer +
                         static_cast<CodUint64>(totalSlotCount) *
                             (static_cast<CodUint64>(bindParamCnt) * kParamOverhead + kSlotRowOverhead) * batchSize;
    CodUint64 limit = static_cast<CodUint64>(maxMemSize) * kGiB;
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "estimate memory usage size [%lu], MAX_MEM_SIZE [%lu], csv_size [%lu]",
            static_cast<unsigned long>(estimate), static_cast<unsigned long>(limit),
            static_cast<unsigned long>(csvSize));
    // Both must exceed the limit: input no larger than the limit is let through however high the
    // estimate is.
    if (limit < estimate && limit < csvSize) {
        COD_RAISE(ERR_OXL_SQLLDR2_CLI_RUN_ERROR, "%s",
                  "The estimated memory usage exceeds the MAX_MEM_SIZE value. Try increase the MAX_MEM_SIZE or use "
                  "basic mode to load.");
        return -1;
    }
    return 0;
}

// Prepares the senders without starting them. Each gets its memory and task queue before its
// thread is set up, and ctx->count is set last, so it stays unchanged after a failure.
CodResult ldrCreateSenderThread(MemAllocator* ma, ZorLdr* loader, CodUint32 count, LdrSenderCtx* ctx)
{
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, count * static_cast<CodUint32>(sizeof(ZorLdrSender)), &p, "ldrSender count") != 0) {
        return -1;
    }
    ctx->senders = static_cast<ZorLdrSender*>(p);
    for (CodUint32 i = 0; i < count; i++) {
        ZorLdrSender* s = new (&ctx->senders[i]) ZorLdrSender{};
        s->id = i;
        s->loader = loader;
        if (ldrCreateThreadMemCtx(loader, &s->mCtx, &s->chunkMa) != 0) {
            return -1;
        }
        ldrInitSenderTaskQueue(s);
        codInitThread(nullptr, &s->thread, ldrSenderThreadProc, LDR_THREAD_STACK_SIZE, s, "SENDER");
    }
    ctx->count = count;
    return 0;
}

// Polls until readers and senders have all reported their end, acting on a signal once, then stops
// every thread. Both contexts must be set, even when there are no senders.
void ldrWaitThreadDone(ZorLdrPxInfo* px, LdrProgressInfo* progress)
{
    LdrReaderCtx* readers = px->readerCtx;
    LdrSenderCtx* senders = px->senderCtx;
    bool interrupted = false;
    while (!readers->allExited.load(std::memory_order_acquire) || !senders->allExited.load(std::memory_order_acquire)) {
        // Readers stop at their next line, senders after the batch in flight; the abort then
        // takes the path of any failed load: logging restored, rows counted, summary written.
        if (!interrupted && takeInterrupt()) {
            // takeInterrupt goes on returning true, so without this flag the same signal would be
            // logged and raised at every turn of the loop.
            interrupted = true;
            ldrRaiseAbort(px);
        }
        if (progress != nullptr) {
            ldrCollectProgressInfo(px, progress);
            zorLdrPrintProgressBar(progress);
        }
        // A pause of 2 milliseconds, which bounds how long a signal waits for an answer. A signal
        // cuts nanosleep short even with SA_RESTART, which only brings the next look forward.
        timespec ts{0, 2000000};
        nanosleep(&ts, nullptr);
    }
    for (CodUint32 i = 0; i < readers->count; i++) {
        codStopThread(&readers->readers[i].thread);
    }
    for (CodUint32 i = 0; i < senders->count; i++) {
        codStopThread(&senders->senders[i].thread);
    }
    if (progress != nullptr) {
        // Drawn once more after the threads have stopped, so the last bar shows the final figures
        // and the outcome.
        progress->isAborted = ldrIsAborted(px);
        progress->isSucceed = !progress->isAborted;
        ldrCollectProgressInfo(px, progress);
        zorLdrPrintProgressBar(progress);
    }
}

void ldrInstallInterruptHandlers(void)
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // Nothing extra is blocked, so a SIGTERM can interrupt the handling of a SIGINT; the atomic
    // exchange in onInterrupt still lets only one of them be first.
    sigemptyset(&action.sa_mask);
    // Calls of the client library on its socket go on across the handler.
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);
    // A bad, discard or log file that reaches the file size limit must fail the load with its
    // write error and the closing messages, not end the process without them.
    action.sa_handler = SIG_IGN;
    (void)sigaction(SIGXFSZ, &action, nullptr);
}

// Slices the input, prepares the insert, sizes and creates the threads and their shared data,
// opens the load log, runs the threads and closes. A failure before the logging switch returns -1
// at once, without a summary; from there on every path ends in summarize.
CodResult ldrExecuteLoad(ZorLdr* loader, ZorLdrHandle* handle)
{
    LdrExecCtx* exec = &loader->execCtx;
    LdrLoadAttr* attr = &exec->attr;
    ZorLdrPxInfo* px = &loader->pxInfo;
    MemAllocator* ma = &loader->memCtx.memAlloc;
    if (sliceInput(loader) != 0) {
        return -1;
    }
    if (loader->execCtx.sliceCtx.sliceCnt == 0) {
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "[CONTROLLER] file contents are empty, no need to load");
        return 0;
    }
    // Must come before the routing template and the split files, which both read the batInsInfo of
    // this statement.
    if (ldrExecutePrepare(exec, handle->stmt) != 0) {
        return -1;
    }
    LoadContext* context = loader->ldrCtx.context;
    CodUint32 dop = context->option[LOP_DOP].optionNum;
    CodUint32 times = context->option[LOP_DECODER_THRD_TIMES].optionNum;
    CodInt32 online = getAvailableCpuNum();
    CodUint32 cpus = online > 0 ? static_cast<CodUint32>(online) : 1;
    CodUint32 readers = 0, senders = 0;
    if (ldrComputeThreadCounts(cpus, dop, times, loader->ldrCtx.params.senderCount, attr->isSplit,
                               loader->execCtx.sliceCtx.sliceCnt, &readers, &senders) != 0) {
        return -1;
    }
    px->errorCode = 0;
    px->isAborted.store(false);
    px->errMsg[0] = '\0';
    // The order matters: fillLocateTemplate stores its result in the reader context that
    // createReaders publishes.
    if (createReaders(loader, readers) != 0 || fillLocateTemplate(loader, handle->stmt) != 0) {
        return -1;
    }
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, sizeof(LdrSenderCtx), &p, "sender ctx") != 0) {
        return -1;
    }
    auto* senderCtx = new (p) LdrSenderCtx{};
    if (senders > 0 && ldrCreateSenderThread(ma, loader, senders, senderCtx) != 0) {
        return -1;
    }
    // With no senders, as in a split, no sender thread will run to set the flag, so it starts as
    // true; otherwise the wait would not end.
    senderCtx->allExited.store(senders == 0);
    px->senderCtx = senderCtx;
    if (attr->isSplit) {
        if (createSplitFiles(loader, handle) != 0) {
            return -1;
        }
    } else {
        CodBool partitioned = COD_FALSE;
        CodUint32 targets = partTargetCount(loader, &partitioned);
        // Sets totalSlotCount, which the estimate reads; the estimate in turn comes before
        // ldrCreatePartData, so a load that is too large is refused before its slots are
        // allocated.
        ldrSetPartSlotLayout(px, targets, readers, partitioned);
        if (ldrCheckMemEstimate(readers, px->totalSlotCount, exec->tableInfo.bindParamCnt, attr->batchSize,
                                attr->maxMemSize, loader->execCtx.sliceCtx.csvSize) != 0 ||
            ldrCreatePartData(px) != 0 || ldrRegisterExitProc(&loader->exitCtx, releasePartData, loader) != 0) {
            return -1;
        }
    }
    // The time since the start without the part already counted as parsing: 50 units since the
    // start with a parseTime of 20 give 30.
    loader->ctrlStat.prepTime = static_cast<CodUint64>(ldrClockNow() - loader->ctrlStat.startTime) -
                                loader->ctrlStat.parseTime;
    if (!attr->isSilent) {
        CodText* logName = &context->option[LOP_LOG].optionText;
        if (zorLdrInitLoadLogger(loader, logName) != 0 ||
            ldrRegisterExitProc(&loader->exitCtx, zorLdrLoggerExit, loader->logger) != 0) {
            return -1;
        }
        // The header makes the file: a log that could not be made is not shown as the place to look.
        // The statistics clock's reading; a clock that has not ticked yet has none to give.
        CodDate now = ldrClockNow();
        if (zorLdrLogHeader(loader, now > 0 ? now : codNow()) != 0) {
            return -1;
        }
        loader->loadLogName = loader->logger->fileName;
    }
    CodResult result = 0;
    bool switched = false;
    if (needLoggingSwitch(loader)) {
        result = runSql(handle->stmt, "ALTER TABLE ", &exec->tableInfo.userTable, " NOLOGGING");
        // Remembers that the table was really changed, so the statement after the run undoes only
        // a switch that was made.
        switched = result == 0;
    }
    if (result == 0) {
        result = runThreads(loader);
    }
    // Runs after a failed or interrupted load too, so that the table does not stay without
    // logging. Its own failure turns a successful result into -1 but does not alter one that is
    // already a failure.
    if (switched && runSql(handle->stmt, "ALTER TABLE ", &exec->tableInfo.userTable, " LOGGING ASYNC") != 0 &&
        result == 0) {
        result = -1;
    }
    if (result == 0) {
        result = closingSql(loader, handle->stmt);
    }
    return summarize(loader, result);
}
