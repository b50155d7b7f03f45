// zorldr's split of the CSV benchmark's lineitem-like file (ZOR_LDR_SPLIT_BENCH_MB megabytes, 256
// by default, kept in /tmp) into 64 files, one per data-node group of a zortestd coordinator in
// its multi-node mode, keyed by the BIGINT l_orderkey, with 1, 2 and 4 readers (BM_LdrSplit; two
// readers read the same bytes given as the file's two halves, see there), side by side with GNU
// split and a memchr count of the file's lines (BM_MemchrLines). All write (or read) on the same
// file system and report CSV bytes per second. Each iteration runs its program once, process
// start included on both sides; the server is started once before any case, outside every timed
// span (its start of about 2 s lies well within the fixture's start limit).
//
// The reference the ratio is taken against is BM_GnuSplitRoundRobin, `split -n r/64`: like the
// loader it looks at every line and appends it whole to one of 64 files picked per line (by its
// number there, by the hash of its distribution key here), so both find each line end and
// scatter the lines over 64 buffered outputs. BM_GnuSplit, `split -n l/64`, cuts the file into 64
// contiguous line-aligned pieces: it copies large runs and finds only 63 line ends, less work
// than any per-line split; it stays as the floor of what reading and writing the bytes cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/lineitem_csv.h"
#include "support/zortestd_fixture.h"

namespace {

constexpr int kGroups = 64;
constexpr int kChunks = 256;

// Runs argv with its output dropped; the exit status, or -1.
int runProgram(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SplitBench {
    std::string csv;
    CodUint64 bytes = 0;
    std::string dir;
    std::string halves[2];
    ZorTestServer server;
    std::string error;

    SplitBench()
    {
        const char* mb = getenv("ZOR_LDR_SPLIT_BENCH_MB");
        csv = lineitemCsvFile(false, (CodUint64)(mb != nullptr ? atoll(mb) : 256) << 20);
        std::error_code ec;
        bytes = csv.empty() ? 0 : std::filesystem::file_size(csv, ec);
        // Beside the input: every output goes to the same file system.
        char pattern[] = "/tmp/zor_ldr_split_bench_XXXXXX";
        if (bytes == 0 || mkdtemp(pattern) == nullptr) {
            error = "cannot write the lineitem file or the work folder";
            return;
        }
        dir = pattern;
        if (!writeHalves()) {
            error = "cannot write the two halves of the lineitem file";
            return;
        }
        std::string fixture = dir + "/lineitem.sql";
        std::ofstream f(fixture);
        f << "CREATE TABLE lineitem (l_orderkey BIGINT, l_partkey BIGINT, l_suppkey BIGINT, l_linenumber INTEGER,"
             " l_quantity NUMBER(15,2), l_extendedprice NUMBER(15,2), l_discount NUMBER(15,2), l_tax NUMBER(15,2),"
             " l_returnflag CHAR(1), l_linestatus CHAR(1), l_shipdate DATE, l_commitdate DATE, l_receiptdate DATE,"
             " l_shipinstruct VARCHAR(25), l_shipmode VARCHAR(10), l_comment VARCHAR(44));\n";
        for (int c = 0; c < kChunks; c++) {
            f << "INSERT INTO SYS.ROUTE$ VALUES (" << c << ", " << (c % kGroups) + 1 << ");\n";
        }
        f << "INSERT INTO SYS.OBJ$ VALUES (201, 2, 'LINEITEM');\nINSERT INTO SYS.PARTOBJ$ VALUES (201, 1);\n"
             "INSERT INTO SYS.PARTCOL$ VALUES (201, 0, 0);\n";
        f.close();
        if (!server.start({"--dn-groups", std::to_string(kGroups), "--fixture", fixture})) {
            error = "zortestd did not start";
        }
    }
    ~SplitBench()
    {
        server.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The file cut in two at the line end nearest its middle, for two readers (see BM_LdrSplit).
    bool writeHalves()
    {
        std::ifstream in(csv, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t cut = text.find('\n', text.size() / 2);
        if (text.size() != bytes || cut == std::string::npos) {
            return false;
        }
        cut++;
        halves[0] = dir + "/lineitem_a.csv";
        halves[1] = dir + "/lineitem_b.csv";
        std::ofstream(halves[0], std::ios::binary).write(text.data(), static_cast<std::streamsize>(cut));
        std::ofstream(halves[1], std::ios::binary).write(text.data() + cut, static_cast<std::streamsize>(text.size() - cut));
        std::error_code ec;
        return std::filesystem::file_size(halves[0], ec) + std::filesystem::file_size(halves[1], ec) == bytes;
    }
    std::string freshFolder(const char* name)
    {
        std::string out = dir + "/" + name;
        std::error_code ec;
        std::filesystem::remove_all(out, ec);
        std::filesystem::create_directories(out, ec);
        return out;
    }
};

SplitBench& bench()
{
    static SplitBench b;
    return b;
}

void BM_LdrSplit(benchmark::State& state)
{
    SplitBench& b = bench();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    std::string control = b.dir + "/split.ctl";
    // Readers: one per slice, at most DEGREE_OF_PARALLELISM; a degree of 2 cuts each input into
    // one slice only (the degree's own rule), so one reader takes the whole file, and two take
    // the file given as its two halves; 3 or more cut the file into 16 MiB slices.
    int64_t readers = state.range(0);
    std::string infiles = readers == 2 ? "INFILE '" + b.halves[0] + "' INFILE '" + b.halves[1] + "'"
                                       : "INFILE '" + b.csv + "'";
    std::string chunkMiB = readers < 3 ? "4095" : "16";
    for (auto _ : state) {
        state.PauseTiming();
        std::string out = b.freshFolder("ldr");
        std::ofstream(control) << "LOAD DATA OPTIONS(RUN_LEVEL=SPLIT, DEGREE_OF_PARALLELISM=" << (readers < 2 ? 2 : readers)
                               << ") " << infiles
                               << " INTO TABLE lineitem (l_orderkey, l_partkey, l_suppkey, l_linenumber, l_quantity,"
                                  " l_extendedprice, l_discount, l_tax, l_returnflag, l_linestatus, l_shipdate,"
                                  " l_commitdate, l_receiptdate, l_shipinstruct, l_shipmode, l_comment) DIRECTORY '"
                               << out << "'";
        state.ResumeTiming();
        int rc = runProgram({ZORLDR_PATH, "DEMO/demo@127.0.0.1:" + std::to_string(b.server.port()),
                             "CONTROL_FILE=" + control, "CSV_CHUNK_SIZE=" + chunkMiB, "LOG_PATH=" + b.dir});
        if (rc != 0) {
            state.SkipWithError("zorldr failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes));
}

// GNU split cutting the file into kGroups pieces by its -n mode ("l" or "r").
void gnuSplit(benchmark::State& state, const char* mode)
{
    SplitBench& b = bench();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::string out = b.freshFolder(mode);
        state.ResumeTiming();
        if (runProgram({"split", "-n", std::string(mode) + "/" + std::to_string(kGroups), b.csv, out + "/part_"}) !=
            0) {
            state.SkipWithError("split failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes));
}

void BM_GnuSplit(benchmark::State& state)
{
    gnuSplit(state, "l");
}

void BM_GnuSplitRoundRobin(benchmark::State& state)
{
    gnuSplit(state, "r");
}

void BM_MemchrLines(benchmark::State& state)
{
    SplitBench& b = bench();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        FILE* f = fopen(b.csv.c_str(), "rb");
        CodUint64 lines = 0;
        size_t n = 0;
        while (f != nullptr && (n = fread(buf.data(), 1, buf.size(), f)) > 0) {
            for (const char* p = buf.data(); (p = static_cast<const char*>(memchr(p, '\n', buf.data() + n - p))) != nullptr;
                 p++) {
                lines++;
            }
        }
        if (f != nullptr) {
            fclose(f);
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes));
}

}  // namespace

// The readers are zorldr's own threads, not the benchmark's.
BENCHMARK(BM_LdrSplit)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GnuSplitRoundRobin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GnuSplit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond)->UseRealTime();
