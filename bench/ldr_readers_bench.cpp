// The loader's reader threads alone on the CSV benchmark's lineitem-like file (ZOR_LDR_READERS_BENCH_MB
// megabytes, 256 by default, kept in /tmp), cut into 16 MiB slices: lines decoded into rows and the
// rows placed in partition slots, which one sender stand-in empties as they are dispatched.
// BM_LdrReaders runs 1, 2, 4 and 8 readers on dedicated slots of one target, BM_LdrReadersContended
// 8 readers spreading the rows over 40 targets (contended slots). Side by side, BM_MemchrLines counts
// the line feeds of the same file at 1 and 8 threads: the bandwidth limit. All report CSV bytes per
// second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_part.h"
#include "ldr_reader.h"
#include "ldr_sender.h"
#include "support/ldr_decode_table.h"
#include "support/lineitem_csv.h"
#include "support/memchr_lines.h"
#include "variant/var_defs.h"

namespace {

constexpr CodUint32 kChunkSize = 16u << 20;
// Both the divisor in spreadOverTargets and the target count given to the slot layout. They must
// stay equal, since node ids from 0 to 39 need 40 targets.
constexpr CodUint32 kContendedTargets = 40;

const std::vector<std::pair<std::string, CodUint8>>& kColumns = ldrLineitemColumns();

std::string benchFile()
{
    const char* mb = getenv("ZOR_LDR_READERS_BENCH_MB");
    return lineitemCsvFile(false, (CodUint64)(mb != nullptr ? atoll(mb) : 256) << 20);
}

// Columns a and b give "LOAD DATA INFILE '<path>' INTO TABLE t (a, b)". The order of kColumns
// becomes the order of the row values, on which spreadOverTargets depends.
std::string controlText(const std::string& path)
{
    std::string text = "LOAD DATA INFILE '" + path + "' INTO TABLE t (";
    for (size_t i = 0; i < kColumns.size(); i++) {
        text += (i == 0 ? "" : ", ") + kColumns[i].first;
    }
    return text + ")";
}

// The standalone decoding, with each row sent to one of 40 targets by its order key.
CodResult spreadOverTargets(StZorLdrDstbInfo* dstbInfo, LdrTableInfo* tableInfo, CodPointer cursor, CodPointer meta,
                            CodUint32* nodeId, ZorLdrReader* reader)
{
    // Calls the global callback and not the one in the loader's execCtx: in a contended run that
    // one is this very function, and the call would never end.
    CodResult result = gLdrCallback.ldrSetOneRow(dstbInfo, tableInfo, cursor, meta, nodeId, reader);
    // Value 0 is the first column of the control text. The node id is set after the call above so
    // that it replaces what the call stored. The key goes through an unsigned type to keep the
    // remainder from being negative: 83 gives 3 and -1 gives 15, while null goes to target 0.
    const Variant* key = &static_cast<ZorLdrMeta*>(meta)->rowValue[0];
    *nodeId = key->isNull ? 0 : static_cast<CodUint32>(static_cast<CodUint64>(key->vInt64) % kContendedTargets);
    return result;
}

// The load record over the file, its slices, and the lines memchr counts in it.
struct ReaderLoad {
    // Must stay ahead of table: members are initialised in the order of declaration, and the
    // control text is built from this path.
    std::string path = benchFile();
    LdrDecodeTable table{controlText(path), kColumns};
    std::vector<LoadSlice> slices;
    std::vector<CsvChunk> chunks; /* as cut: reading moves their offsets */
    CodInt64 fileSize = 0;
    CodUint64 lines = 0;
    std::string error;
    std::string runError;

    // Cuts the file once and keeps what every run needs: the slices, the chunks as they were cut,
    // and the expected number of lines. On failure error is set and the rest stays empty.
    ReaderLoad()
    {
        ZorLdr& loader = table.loader;
        LdrLoadAttr& attr = loader.execCtx.attr;
        attr.isSilent = COD_TRUE;
        attr.csvChunkSize = kChunkSize;
        std::vector<CodChar> work(ldrReaderBlockSize(attr.csvLineSize));
        CsvBuffer buffer{static_cast<CodUint32>(work.size()), 0, work.data(), work.data()};
        CodUint32 total = 0;
        LoadContext* context = loader.ldrCtx.context;
        // The empty path is tested first, so the cutting is not tried without a file, and the
        // message below can tell the two cases apart.
        if (path.empty() ||
            loadSetCsvCtrls(context, &buffer, &loader.memCtx.memAlloc, kChunkSize, attr.csvLineSize, &total) != 0) {
            error = path.empty() ? "cannot write the lineitem file" : codGetLastErrorMsg();
            return;
        }
        // Flattens files and their chunks into one list. slices[i] and chunks[i] belong together,
        // which run() uses to put the chunks back.
        for (CodUint32 f = 0; f < context->inFileCtrlCnt; f++) {
            for (CodUint16 c = 0; c < context->inFileCtrls[f].chunkCount; c++) {
                slices.push_back(LoadSlice{static_cast<CodUint16>(f), c, 0});
                chunks.push_back(context->inFileCtrls[f].chunks[c]);
            }
        }
        int fd = open(path.c_str(), O_RDONLY);
        fileSize = lseek(fd, 0, SEEK_END);
        // Taken as the truth that each run is checked against: rows read plus bad rows must equal
        // it.
        lines = memchrLineCount(fd, fileSize, 1, 16 << 20, CSV_READ_BLOCK_SIZE);
        close(fd);
    }

    // One whole run of readers over every slice; false with runError set when the rows do not add up.
    bool run(CodUint32 readers, bool contended)
    {
        ZorLdr& loader = table.loader;
        ZorLdrPxInfo& px = loader.pxInfo;
        // Set afresh in each run, because a contended run before this one has left
        // spreadOverTargets in place.
        loader.execCtx.callback = gLdrCallback;
        if (contended) {
            loader.execCtx.callback.ldrSetOneRow = spreadOverTargets;
        }
        // Puts back the chunks as they were cut; without it a second run would start from the
        // offsets where the first one stopped.
        for (size_t i = 0; i < slices.size(); i++) {
            loader.ldrCtx.context->inFileCtrls[slices[i].ctrlId].chunks[slices[i].chunkId] = chunks[i];
        }
        LdrSliceCtx& sc = loader.execCtx.sliceCtx;
        sc.sliceCnt = static_cast<CodUint32>(slices.size());
        sc.slices = slices.data();
        sc.inFileCtrls = loader.ldrCtx.context->inFileCtrls;
        if (ldrInitCsvAllocCtx(&loader.memCtx.memAlloc, LDR_ALLOC_SLICE_SEQUENCE, &sc) != 0) {
            runError = codGetLastErrorMsg();
            return false;
        }
        // The layout is set before the slots are created from it. A contended run has 40 targets
        // shared by the readers, any other run a single target.
        ldrSetPartSlotLayout(&px, contended ? kContendedTargets : 1, readers, contended ? COD_TRUE : COD_FALSE);
        if (ldrCreatePartData(&px) != 0) {
            runError = codGetLastErrorMsg();
            return false;
        }
        ZorLdrSender sender{};
        LdrSenderCtx senderCtx{};
        // The queue has to be ready before the first reader can dispatch a slot to it.
        ldrInitSenderTaskQueue(&sender);
        senderCtx.count = 1;
        senderCtx.senders = &sender;
        // Sized once and not changed afterwards, since the reader context, the thread arguments
        // and the lambdas below all hold addresses of its elements.
        std::vector<ZorLdrReader> records(readers);
        LdrReaderCtx readerCtx{};
        readerCtx.count = readers;
        readerCtx.readers = records.data();
        readerCtx.runningCount.store(readers);
        readerCtx.allExited.store(false);
        px.readerCtx = &readerCtx;
        px.senderCtx = &senderCtx;
        for (CodUint32 i = 0; i < readers; i++) {
            records[i].id = i;
            records[i].loader = &loader;
            records[i].thread.arg = &records[i];
            if (ldrCreateThreadMemCtx(&loader, &records[i].mCtx, &records[i].chunkMa) != 0) {
                runError = codGetLastErrorMsg();
                return false;
            }
        }
        CodUint32 params = table.info.bindParamCnt;
        std::thread standIn([&] {
            for (;;) {
                // Read before the pop, and the order matters: if the flag is already set, an empty
                // queue is final. Read after an empty pop, the flag could turn true together with
                // a last slot, which would then be left in the queue.
                bool done = readerCtx.allExited.load(std::memory_order_acquire);
                LdrPartData* slot = ldrTaskQueuePop(&sender.taskQueue);
                if (slot != nullptr) {
                    ldrEmptyPartData(slot, params);
                } else if (done) {
                    return;
                } else {
                    // Nothing queued but readers still running: give up the processor and try
                    // again, as there is nothing here to wait on.
                    std::this_thread::yield();
                }
            }
        });
        std::vector<std::thread> threads;
        for (ZorLdrReader& r : records) {
            threads.emplace_back([&r] { ldrReaderThreadProc(&r.thread); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        standIn.join();
        CodUint64 read = 0;
        for (ZorLdrReader& r : records) {
            // Bad rows count as well, since each of them also used up a line. The counters are
            // read after the joins, so no reader is still changing them.
            read += r.rowCount.read + r.rowCount.bad;
            mctxDestroy(r.mCtx);
        }
        ldrDestroyPartData(&px, params, loader.execCtx.attr.batchSize);
        // An abort is reported first, with its own message, because its row count would be short
        // as well.
        if (ldrIsAborted(&px) || read != lines) {
            runError = ldrIsAborted(&px) ? std::string(px.errMsg) : "rows read differ from the lines of the file: " + std::to_string(read) + " of " + std::to_string(lines);
            return false;
        }
        return true;
    }
};

ReaderLoad& readerLoad()
{
    // Built on the first call and shared by all cases, so cutting the file and counting its lines
    // stay outside the timed loops.
    static ReaderLoad load;
    return load;
}

void runReaders(benchmark::State& state, bool contended)
{
    ReaderLoad& load = readerLoad();
    if (!load.error.empty()) {
        state.SkipWithError(load.error.c_str());
        return;
    }
    CodUint32 readers = static_cast<CodUint32>(state.range(0));
    for (auto _ : state) {
        // The whole run is timed, including the creation of slots and memory contexts, the start
        // of the threads and the teardown.
        if (!load.run(readers, contended)) {
            state.SkipWithError(load.runError.c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * load.fileSize);
    state.counters["lines"] = static_cast<double>(load.lines);
}

void BM_LdrReaders(benchmark::State& state)
{
    runReaders(state, false);
}

void BM_LdrReadersContended(benchmark::State& state)
{
    runReaders(state, true);
}

void BM_MemchrLines(benchmark::State& state)
{
    ReaderLoad& load = readerLoad();
    if (!load.error.empty()) {
        state.SkipWithError(load.error.c_str());
        return;
    }
    int fd = open(load.path.c_str(), O_RDONLY);
    CodUint64 lines = 0;
    for (auto _ : state) {
        // Uses the file and size of the reader cases, so the bytes per second can be compared
        // directly.
        lines = memchrLineCount(fd, load.fileSize, static_cast<int>(state.range(0)), 16 << 20, CSV_READ_BLOCK_SIZE);
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * load.fileSize);
    state.counters["lines"] = static_cast<double>(lines);
}

// Real time is needed because the work happens in other threads while the calling thread mostly
// waits in join, so its CPU time would say little. The argument name makes a case read like
// BM_LdrReaders/threads:4/real_time.
void threads(benchmark::internal::Benchmark* b, std::initializer_list<int> counts)
{
    for (int t : counts) {
        b->Arg(t);
    }
    b->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_LdrReaders)->Apply([](benchmark::internal::Benchmark* b) { threads(b, {1, 2, 4, 8}); });
BENCHMARK(BM_LdrReadersContended)->Apply([](benchmark::internal::Benchmark* b) { threads(b, {8}); });
BENCHMARK(BM_MemchrLines)->Apply([](benchmark::internal::Benchmark* b) { threads(b, {1, 8}); });
