// The CSV reader on a generated lineitem-like file, plain and with quoted fields that hold
// separators, doubled quotes and line ends, at 1, 2, 4 and 8 threads; side by side with a plain
// memchr line count of the same file read the same way. The one-thread runs also go the other
// ways of the reader (prefix XOR by shifts, no block index) for comparison.
//
// The files are written to /tmp on first use (ZOR_CSV_BENCH_MB megabytes each, 1024 by default)
// and kept there for later runs; they are never part of the repository.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "csv/oxi_csv.h"
#include "csv/oxi_csv_index_internal.h"
#include "csv/oxi_csv_scan_internal.h"
#include "error/oxi_error_base.h"
#include "support/csv_pipe.h"
#include "support/lineitem_csv.h"
#include "support/memchr_lines.h"

namespace {

CodUint64 benchBytes()
{
    const char* mb = getenv("ZOR_CSV_BENCH_MB");
    return (CodUint64)(mb != nullptr ? atoll(mb) : 1024) << 20;
}

// The generated file of the given kind, of benchBytes() bytes.
std::string benchFile(bool quoted)
{
    return lineitemCsvFile(quoted, benchBytes());
}

struct Totals {
    std::atomic<CodUint64> lines{0};
    std::atomic<CodUint64> bytes{0};
    std::atomic<CodUint64> bad{0};
};

// One thread's reader and cursor: the cursor's attach reads the next block of the chunk.
struct Worker : CsvBlockPipe {
    std::vector<CodBytes> groups = std::vector<CodBytes>(MAT_MAX_COLUMN_COUNT);
    std::vector<CodBytes*> pointers = std::vector<CodBytes*>(MAT_MAX_COLUMN_GROUPS);
    MatColumnLocator locator{};

    explicit Worker(CsvCtrl* ctrl)
    {
        for (CodUint32 g = 0; g < MAT_MAX_COLUMN_GROUPS; g++) {
            pointers[g] = groups.data() + g * MAT_COLUMN_GROUP_SIZE;
        }
        locator = {pointers.data(), MAT_MAX_COLUMN_COUNT, MAT_MAX_COLUMN_COUNT, MAT_MAX_COLUMN_GROUPS, {0, 0, 0}, {}};
        connect(ctrl, &locator, LDRTRIM);
    }

    void readChunk(CsvChunk* chunk, Totals& totals)
    {
        startChunk(chunk);
        CodUint64 lines = 0;
        CodUint64 bytes = 0;
        CodUint64 bad = 0;
        for (;;) {
            CodBool end = COD_FALSE;
            CodBool isBad = COD_FALSE;
            if (csvFetch(&cursor, &end, &isBad) != 0) {
                if (!isBad) {
                    fprintf(stderr, "csv read failed: %s\n", codGetErrorMsg2());
                    break;
                }
                codCleanError();
                bad++;
                continue;
            }
            if (end) {
                break;
            }
            lines++;
            for (CodUint32 k = 0; k < cursor.status.curColId; k++) {
                bytes += groups[k].size;
            }
        }
        totals.lines += lines;
        totals.bytes += bytes;
        totals.bad += bad;
    }
};

// A source over a benchmark file, cut into chunks of 16 MiB so that 8 threads have work to share.
struct Source {
    Source(std::string& path, bool quoted) : work(2 * CSV_DEFAULT_LINE_SIZE)
    {
        ctrl.type = CSV_FILE;
        ctrl.fileCtrl.name = path.data();
        ctrl.fileCtrl.orgName = path.data();
        ctrl.fileCtrl.type = DEVICE_FS;
        ctrl.fileCtrl.mode = IOM_READONLY;
        ctrl.fileCtrl.handle = -1;
        ctrl.fileCtrl.chunkSize = 16 << 20;
        ctrl.maxLineSize = CSV_DEFAULT_LINE_SIZE;
        ctrl.withEmbedded = quoted;
        ctrl.colSplitChar = ',';
        ctrl.colEncloseChar = '"';
    }
    ~Source() { csvClose(&ctrl, &ma); }
    CodResult open()
    {
        CsvBuffer buffer = {(CodUint32)work.size(), 0, nullptr, work.data()};
        return csvOpen(&ctrl, 2, &buffer, &ma);
    }

    CsvCtrl ctrl = {};
    std::vector<CodChar> work;
    MemAllocator ma = {nullptr, codSysAllocCb, codSysFreeCb};
};

void runCsv(benchmark::State& state, bool quoted)
{
    std::string path = benchFile(quoted);
    if (path.empty()) {
        state.SkipWithError("cannot write the benchmark file");
        return;
    }
    int threads = (int)state.range(0);
    CodInt64 fileSize = 0;
    Totals totals;
    for (auto _ : state) {
        Source source(path, quoted);
        if (source.open() != 0) {
            state.SkipWithError(codGetErrorMsg2());
            return;
        }
        CsvCtrl& ctrl = source.ctrl;
        fileSize = ctrl.fileCtrl.size;
        std::atomic<CodUint32> next{0};
        totals.lines = 0;
        totals.bad = 0;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++) {
            pool.emplace_back([&] {
                Worker worker(&ctrl);
                for (CodUint32 i; (i = next++) < ctrl.chunkCount;) {
                    worker.readChunk(&ctrl.chunks[i], totals);
                }
            });
        }
        for (std::thread& t : pool) {
            t.join();
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * fileSize);
    state.counters["lines"] = (double)totals.lines.load();
    state.counters["bad"] = (double)totals.bad.load();
}

// The same file read in the same blocks by the same threads, only counting line feeds.
void runMemchr(benchmark::State& state, bool quoted)
{
    std::string path = benchFile(quoted);
    int threads = (int)state.range(0);
    int fd = open(path.c_str(), O_RDONLY);
    CodInt64 fileSize = lseek(fd, 0, SEEK_END);
    const CodInt64 chunk = 16 << 20;
    CodUint64 lines = 0;
    for (auto _ : state) {
        lines = memchrLineCount(fd, fileSize, threads, chunk, CSV_READ_BLOCK_SIZE);
    }
    close(fd);
    state.SetBytesProcessed((int64_t)state.iterations() * fileSize);
    state.counters["lines"] = (double)lines;
}

void BM_CsvPlain(benchmark::State& state)
{
    runCsv(state, false);
}
void BM_MemchrPlain(benchmark::State& state)
{
    runMemchr(state, false);
}
void BM_CsvQuoted(benchmark::State& state)
{
    runCsv(state, true);
}
void BM_MemchrQuoted(benchmark::State& state)
{
    runMemchr(state, true);
}

// One thread, the other ways the reader can go: the quote state carried by shifts and XORs
// instead of the carry-less multiply, and the cursor searching the bytes itself instead of reading
// the index the block cut left (the block then read twice).
void BM_CsvQuotedShiftXor(benchmark::State& state)
{
    if (!csv::usePrefixXor(csv::PrefixXorForm::Shift)) {
        state.SkipWithError("no shift form");
        return;
    }
    runCsv(state, true);
    (void)csv::usePrefixXor(csv::PrefixXorForm::Clmul);
}
void BM_CsvQuotedNoIndex(benchmark::State& state)
{
    csv::useBlockIndex(false);
    runCsv(state, true);
    csv::useBlockIndex(true);
}
void BM_CsvPlainNoIndex(benchmark::State& state)
{
    csv::useBlockIndex(false);
    runCsv(state, false);
    csv::useBlockIndex(true);
}

// csvOpen alone: with line ends inside quotes it scans every chunk but the last to place borders.
void BM_CsvOpenQuoted(benchmark::State& state)
{
    std::string path = benchFile(true);
    CodInt64 fileSize = 0;
    for (auto _ : state) {
        Source source(path, true);
        if (source.open() != 0) {
            state.SkipWithError(codGetErrorMsg2());
            return;
        }
        fileSize = source.ctrl.fileCtrl.size;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * fileSize);
}

void threadArgs(benchmark::internal::Benchmark* b)
{
    for (int t : {1, 2, 4, 8}) {
        b->Arg(t);
    }
    b->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

BENCHMARK(BM_CsvPlain)->Apply(threadArgs);
BENCHMARK(BM_MemchrPlain)->Apply(threadArgs);
BENCHMARK(BM_CsvQuoted)->Apply(threadArgs);
BENCHMARK(BM_MemchrQuoted)->Apply(threadArgs);
BENCHMARK(BM_CsvQuotedShiftXor)->Arg(1)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvQuotedNoIndex)->Arg(1)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvPlainNoIndex)->Arg(1)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CsvOpenQuoted)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
