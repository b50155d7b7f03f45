/*
 * ldr_stat.cpp
 *    The loader's statistics clock.
 */
#include "ldr_stat.h"

#include <stdio.h>
#include <string.h>

#include "adr/oxi_log.h"
#include "error/oxi_error_base.h"
#include "ldr_conn.h"
#include "ldr_dstb.h"
#include "ldr_logger.h"
#include "ldr_sender.h"

// Keeps the loader's clock and turns the counters and timings of its reader and sender threads
// into a progress bar and a final report. ldrStartStatTimer publishes the clock through gLdrTimer,
// and ldrClockNow gives the start and end readings whose difference ldrStatAddSince adds to a
// record. During a load, ldrCollectProgressInfo samples the counters and ldrFormatProgressBar
// turns the sample into text. zorLdrLogExecStat writes the recorded timings as tables for readers,
// senders and nodes. Timings must be taken before ldrStopStatTimer runs, because the clock reads 0
// afterwards.
CodTimer* gLdrTimer = nullptr;

// The record stays in ma's memory and is not freed by ldrStopStatTimer, so ma must outlive the
// clock thread.
CodResult ldrStartStatTimer(MemAllocator* ma)
{
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, static_cast<CodUint32>(sizeof(CodTimer)), &p, "stat timer") != 0) {
        return -1;
    }
    auto* timer = static_cast<CodTimer*>(p);
    if (codStartTimer(timer, nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    // Set only after the thread has started, so after a failed start gLdrTimer stays as it was and
    // ldrClockNow does not read a dead clock.
    gLdrTimer = timer;
    return 0;
}

void ldrStopStatTimer(CodPointer, CodResult)
{
    if (gLdrTimer != nullptr) {
        codStopTimer(gLdrTimer);
        // Clearing the pointer makes a second call do nothing and turns later readings into 0.
        gLdrTimer = nullptr;
    }
}

CodDate ldrClockNow(void)
{
    return gLdrTimer != nullptr ? codTimerNow(gLdrTimer) : 0;
}

void ldrStatAddSince(OxiCommStat* stat, CodDate start)
{
    if (stat != nullptr) {
        // The 32-bit cast holds up to 4,294,967,295 microseconds, about 71 minutes, for a single
        // measured step. start must come from ldrClockNow while the same clock is running.
        oxiCommStatAdd(stat, static_cast<CodUint32>(ldrClockNow() - start));
    }
}

// Adds to what rows already holds, so a caller wanting plain totals must pass zeroed counters. A
// null reader context adds nothing.
void ldrSumReaderRows(const LdrReaderCtx* readers, LdrRowsCount* rows)
{
    for (CodUint32 i = 0; readers != nullptr && i < readers->count; i++) {
        const LdrRowsCount* c = &readers->readers[i].rowCount;
        rows->read += ldrCounterGet(&c->read);
        rows->bad += ldrCounterGet(&c->bad);
        rows->discard += ldrCounterGet(&c->discard);
        rows->insert += ldrCounterGet(&c->insert);
    }
}

// Fills only processedSize and count; totalSize and the two outcome flags stay as the caller set
// them. The counters are sampled one after another while threads may still change them, so the
// figures need not agree exactly with each other.
void ldrCollectProgressInfo(ZorLdrPxInfo* px, LdrProgressInfo* progress)
{
    LdrRowsCount count{};
    CodUint64 processed = 0;
    const LdrReaderCtx* readers = px->readerCtx;
    for (CodUint32 i = 0; readers != nullptr && i < readers->count; i++) {
        processed += ldrCounterGet(&readers->readers[i].csvCtx.processedSize);
    }
    ldrSumReaderRows(readers, &count);
    const LdrSenderCtx* senders = px->senderCtx;
    for (CodUint32 i = 0; senders != nullptr && i < senders->count; i++) {
        const ZorLdrEnv* env = &senders->senders[i].ldrEnv;
        // Acquire ordering lets this thread see the handle contents written before the pointer was
        // published, given a matching release store. Until then the pointer is null and the sender
        // is skipped.
        const ZorLdrHandle* handles = __atomic_load_n(&env->handles, __ATOMIC_ACQUIRE);
        for (CodUint32 n = 0; handles != nullptr && n < env->nodeCount; n++) {
            // Rows rejected or inserted through a sender's handles are added to the readers' own
            // counts. Lines read and discarded come from the readers alone.
            count.bad += ldrCounterGet(&handles[n].stat.badRows);
            count.insert += ldrCounterGet(&handles[n].stat.insertedRows);
        }
    }
    progress->processedSize = processed;
    progress->count = count;
    COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "[CONTROLLER] succeed %lu, rejected %lu, discarded %lu",
            static_cast<unsigned long>(count.insert), static_cast<unsigned long>(count.bad),
            static_cast<unsigned long>(count.discard));
}

CodUint32 ldrFormatProgressBar(const LdrProgressInfo* progress, CodChar* buffer, CodUint32 size)
{
    const LdrRowsCount* c = &progress->count;
    CodUint64 percent = 0;
    // Reading the input accounts for the first 80 percent: 300 of 1000 bytes give 300 * 80 / 1000
    // = 24 percent. This branch also keeps a zero totalSize away from the division.
    if (progress->processedSize < progress->totalSize) {
        percent = progress->processedSize * 80 / progress->totalSize;
        percent = percent > 80 ? 80 : percent;
    } else {
        // With all input consumed, the share of read lines already inserted moves the bar between
        // 80 and 99. With 1000 lines read, 900 inserted show 90 percent, 500 still show 80, and
        // all 1000 show 99 until the load is marked as succeeded.
        percent = c->read == 0 ? 0 : c->insert * 100 / c->read;
        percent = percent < 80 ? 80 : (percent > 99 ? 99 : percent);
    }
    // Each cell stands for two percent, so 24 percent fills 12 of the 50 cells and 99 percent
    // fills 49.
    CodUint32 filled = static_cast<CodUint32>(percent / 2);
    // Input consumed without a line read (only empty or skipped lines): nothing is left to load. An
    // aborted load never shows 100 %.
    bool nothingRead = progress->totalSize > 0 && progress->processedSize >= progress->totalSize && c->read == 0 &&
                       !progress->isAborted;
    // A succeeded load shows 100 percent even if some lines were rejected or discarded, since the
    // ratio above is replaced here.
    if (progress->isSucceed || nothingRead) {
        percent = 100;
        filled = LDR_PROGRESS_CELLS;
    }
    CodChar cells[LDR_PROGRESS_CELLS + 1];
    for (CodUint32 i = 0; i < LDR_PROGRESS_CELLS; i++) {
        cells[i] = i < filled ? '#' : '-';
    }
    cells[LDR_PROGRESS_CELLS] = '\0';
    // The leading carriage return makes each bar overwrite the previous one on the same terminal
    // line. With three 20-digit counters the text takes 153 characters plus the NUL, which fits
    // LDR_PROGRESS_BAR_SIZE.
    int n = snprintf(buffer, size, "\r[%s] %3lu%%\tIMPORTED: %lu  REJECTED: %lu  DISCARD: %lu%s", cells,
                     static_cast<unsigned long>(percent), static_cast<unsigned long>(c->insert),
                     static_cast<unsigned long>(c->bad), static_cast<unsigned long>(c->discard),
                     progress->isAborted || progress->isSucceed ? "\n" : "");
    // snprintf returns the length the full text would have had, so a cut text is reported as size
    // - 1, the characters really stored. size must be at least 1.
    return n < 0 ? 0 : (static_cast<CodUint32>(n) < size ? static_cast<CodUint32>(n) : size - 1);
}

void zorLdrPrintProgressBar(LdrProgressInfo* progress)
{
    CodChar bar[LDR_PROGRESS_BAR_SIZE];
    CodUint32 n = ldrFormatProgressBar(progress, bar, sizeof(bar));
    fwrite(bar, 1, n, stdout);
    // Most bars end without a line feed, so a line-buffered stdout would hold them back without
    // this flush.
    fflush(stdout);
}

void ldrFormatElapsed(CodDate elapsed, CodChar* buffer, CodUint32 size)
{
    // A negative duration, as when the clock has stopped since start was taken, is shown as zero.
    // As a worked case, 90061234000 microseconds are 90061234 ms and print as 25:01:01.234.
    CodUint64 us = elapsed > 0 ? static_cast<CodUint64>(elapsed) : 0;
    CodUint64 ms = us / 1000;
    // Whole days stay in the hours: a load of 25 hours is never reported as one of 1 hour.
    snprintf(buffer, size, "%02lu:%02lu:%02lu.%03lu", static_cast<unsigned long>(ms / 3600000),
             static_cast<unsigned long>(ms / 60000 % 60), static_cast<unsigned long>(ms / 1000 % 60),
             static_cast<unsigned long>(ms % 1000));
}

CodResult ldrWriteElapsedTime(CodDate start, ZorLdrLogger* logger)
{
    CodChar text[48];
    ldrFormatElapsed(ldrClockNow() - start, text, sizeof(text));
    return zorLdrLogFormatMsg(logger, "\nElapsed time was: %s\n", text);
}

namespace {

unsigned long avg(const OxiCommStat* s)
{
    // A record without samples gives 0 instead of dividing by zero.
    return static_cast<unsigned long>(s->count == 0 ? 0 : s->total / s->count);
}

// Writes one table row for a reader. Missing timing records are replaced by the all-zero kNone, so
// the format call needs no null checks of its own.
CodResult logReaderStat(ZorLdrLogger* logger, const ZorLdrReader* r)
{
    const CsvReader* csv = r->csvCtx.csvReader;
    const CsvCursor* cur = r->csvCtx.csvCursor;
    static const OxiCommStat kNone = {0, 0, 0, 0};
    const OxiCommStat* io = csv != nullptr && csv->timeStat != nullptr ? csv->timeStat : &kNone;
    const OxiCommStat* line = cur != nullptr && cur->timeStat != nullptr ? cur->timeStat : &kNone;
    const OxiCommStat* len = cur != nullptr && cur->fetchStat != nullptr ? cur->fetchStat : &kNone;
    const LdrReaderStat* st = r->stat;
    // The order of the slots is that of the decode, locate, to_row, wait and enque columns in the
    // header written by zorLdrLogExecStat.
    const OxiCommStat* steps[5] = {&kNone, &kNone, &kNone, &kNone, &kNone};
    if (st != nullptr) {
        steps[0] = &st->decodeRow;
        steps[1] = &st->locatePart;
        steps[2] = &st->convertRow;
        steps[3] = &st->waitPart;
        steps[4] = &st->enqueue;
    }
    // A reader lacking either CSV object gets zeros in all columns but its id and elapsed time.
    bool none = csv == nullptr || cur == nullptr;
    return zorLdrLogFormatMsg(
        logger, "%5lu%10lu%12lu%12lu%10lu%10lu%10lu%10lu%12lu%13lu%12lu%13lu%13lu%13lu%13lu\n",
        static_cast<unsigned long>(r->id), none ? 0ul : static_cast<unsigned long>(io->count),
        none ? 0ul : static_cast<unsigned long>(io->total),
        none ? 0ul : static_cast<unsigned long>(io->count == 0 ? io->total : io->total / io->count),
        none ? 0ul : static_cast<unsigned long>(line->count), none ? 0ul : static_cast<unsigned long>(len->max),
        none ? 0ul : static_cast<unsigned long>(len->min), none ? 0ul : avg(len),
        none ? 0ul : static_cast<unsigned long>(line->total), none ? 0ul : static_cast<unsigned long>(steps[0]->total),
        none ? 0ul : static_cast<unsigned long>(steps[1]->total),
        none ? 0ul : static_cast<unsigned long>(steps[2]->total),
        none ? 0ul : static_cast<unsigned long>(steps[3]->total),
        none ? 0ul : static_cast<unsigned long>(steps[4]->total), static_cast<unsigned long>(r->elapsedTime));
}

CodResult logSenderStat(ZorLdrLogger* logger, const ZorLdrSender* s)
{
    // Without a stat record the row is still written, with zeros after the id, so the table keeps
    // one row per sender.
    if (s->stat == nullptr) {
        return zorLdrLogFormatMsg(logger, "%5lu%12lu%12lu%12lu%12lu%12lu%12lu%12lu%12lu\n",
                                  static_cast<unsigned long>(s->id), 0ul, 0ul, 0ul, 0ul, 0ul, 0ul, 0ul, 0ul);
    }
    CodUint64 commitCnt = 0, commitCost = 0;
    // Commits are recorded per node handle, so the sender's figures are sums over its handles.
    for (CodUint32 n = 0; s->ldrEnv.handles != nullptr && n < s->ldrEnv.nodeCount; n++) {
        const OxiCommStat* c = &s->ldrEnv.handles[n].stat.commitStat;
        if (c->count != 0) {
            commitCnt += c->count;
            commitCost += c->total;
        }
    }
    const LdrSenderStat* st = s->stat;
    return zorLdrLogFormatMsg(logger, "%5lu%12lu%12lu%12lu%12lu%12lu%12lu%12lu%12lu\n", static_cast<unsigned long>(s->id),
                              static_cast<unsigned long>(st->useConnStat.count),
                              static_cast<unsigned long>(st->useConnStat.total),
                              static_cast<unsigned long>(st->useConnStat.max), static_cast<unsigned long>(commitCnt),
                              static_cast<unsigned long>(commitCost), static_cast<unsigned long>(st->dequeStat.total),
                              static_cast<unsigned long>(st->rowToCol.total),
                              static_cast<unsigned long>(s->elapsedTime));
}

// Turns the senders' per-handle records around: for each node it gathers the handle with that
// index from each sender. The fields are read plainly, so the figures are final only once the
// senders have stopped.
CodResult logNodeStat(ZorLdr* loader)
{
    ZorLdrLogger* logger = loader->logger;
    const LdrSenderCtx* ctx = loader->pxInfo.senderCtx;
    const ZorLdrDstbInfo* dstb = loader->execCtx.runningNode == RUNNING_CN ? loader->instance.dstbInfo : nullptr;
    for (CodUint32 node = 0; node < loader->instance.nodeCount; node++) {
        CodUint64 lines = 0, sendCnt = 0, sendCost = 0, maxCost = 0, commitCnt = 0, commitCost = 0;
        for (CodUint32 i = 0; ctx != nullptr && i < ctx->count; i++) {
            const ZorLdrEnv* env = &ctx->senders[i].ldrEnv;
            // A sender without handles, or with fewer nodes than the instance, has nothing to add
            // for this node.
            if (env->handles == nullptr || node >= env->nodeCount) {
                continue;
            }
            const ZorLdrHandleStat* h = &env->handles[node].stat;
            lines += h->badRows + h->insertedRows;
            if (h->rowTime.count != 0) {
                sendCnt += h->rowTime.count;
                sendCost += h->rowTime.total;
                // Counts and costs are summed but the maximum is the largest single value: two
                // senders with costs 300 and 500 and maxima 40 and 70 give 800 and 70.
                maxCost = h->rowTime.max > maxCost ? h->rowTime.max : maxCost;
            }
            if (h->commitStat.count != 0) {
                commitCnt += h->commitStat.count;
                commitCost += h->commitStat.total;
            }
        }
        // A coordinator's targets are its data-node groups; anywhere else the one server of the login.
        const CodText* url = &loader->ldrCtx.params.url;
        CodText address = url->str != nullptr ? *url : CodText{const_cast<CodChar*>(""), 0, 0};
        if (dstb != nullptr) {
            const CodChar* addr = ldrDstbGroupAddr(dstb, node);
            // strnlen bounds the scan to the address field's size, so the length is right even if
            // the text fills the field without a NUL.
            address = CodText{const_cast<CodChar*>(addr), static_cast<CodUint32>(strnlen(addr, LDR_DSTB_ADDR_SIZE)), 0};
        }
        // The address is right-aligned in 30 columns; a longer one is printed whole because the
        // precision is its own length.
        if (zorLdrLogFormatMsg(logger, "%5lu%12lu%12lu%12lu%12lu%12lu%12lu%30.*s\n", static_cast<unsigned long>(node),
                               static_cast<unsigned long>(lines), static_cast<unsigned long>(sendCnt),
                               static_cast<unsigned long>(sendCost), static_cast<unsigned long>(maxCost),
                               static_cast<unsigned long>(commitCnt), static_cast<unsigned long>(commitCost),
                               static_cast<int>(address.len), address.str) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

CodResult zorLdrLogExecStat(ZorLdr* loader)
{
    ZorLdrLogger* logger = loader->logger;
    const LdrReaderCtx* readers = loader->pxInfo.readerCtx;
    const LdrSenderCtx* senders = loader->pxInfo.senderCtx;
    CodUint32 readerCnt = readers != nullptr ? readers->count : 0;
    CodUint32 senderCnt = senders != nullptr ? senders->count : 0;
    // The || chain stops at the first failed write. The column widths here must match the row
    // format in logReaderStat, and those of the later headers the formats in logSenderStat and
    // logNodeStat.
    if (zorLdrLogFormatMsg(logger, "\n--- ZorvelDB Loader execution statistics ---\n") != 0 ||
        zorLdrLogFormatMsg(logger, "Readers: %u\tSenders: %u\n", readerCnt, senderCnt) != 0 ||
        zorLdrLogFormatMsg(logger, "Parses: %lu\tPrepare: %lu\tTimeUint: \xCE\xBCs\n\n",
                           static_cast<unsigned long>(loader->ctrlStat.parseTime),
                           static_cast<unsigned long>(loader->ctrlStat.prepTime)) != 0 ||
        zorLdrLogFormatMsg(logger, "Reader Execution Statistics:\n") != 0 ||
        zorLdrLogFormatMsg(logger, "%5s%10s%12s%12s%10s%10s%10s%10s%12s%13s%12s%13s%13s%13s%13s\n", "id", "io_cnt",
                           "io_cost", "avg_cost", "lines", "max_len", "min_len", "avg_len", "fetch_cost",
                           "decode_cost", "locate_cost", "to_row_cost", "wait_cost", "enque_cost", "elapsed") != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < readerCnt; i++) {
        if (logReaderStat(logger, &readers->readers[i]) != 0) {
            return -1;
        }
    }
    // In split mode the readers write the lines to files themselves, so the sender and node tables
    // are left out.
    if (!loader->execCtx.attr.isSplit) {
        if (zorLdrLogFormatMsg(logger, "\nSender Execution Statistics:\n") != 0 ||
            zorLdrLogFormatMsg(logger, "%5s%12s%12s%12s%12s%12s%12s%12s%12s\n", "id", "send_cnt", "send_cost",
                               "max_cost", "commit_cnt", "commit_cost", "deque_cost", "to_col_cost", "elapsed") != 0) {
            return -1;
        }
        for (CodUint32 i = 0; i < senderCnt; i++) {
            if (logSenderStat(logger, &senders->senders[i]) != 0) {
                return -1;
            }
        }
        if (zorLdrLogFormatMsg(logger, "\nNode Send Statistics:\n") != 0 ||
            zorLdrLogFormatMsg(logger, "%5s%12s%12s%12s%12s%12s%12s%30s\n", "id", "lines", "send_cnt", "send_cost",
                               "max_cost", "commit_cnt", "commit_cost", "address") != 0 ||
            logNodeStat(loader) != 0) {
            return -1;
        }
    }
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[CONTROLLER] generate import report into %s", logger->fileName);
    return 0;
}
