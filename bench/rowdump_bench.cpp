// Exporting 1,000,000 rows of ten mixed columns to CSV files: rowDumpMain reading zortestd's
// replayed tables (one table on one worker; ZTS_REPLAY_1 to ZTS_REPLAY_8 on eight), beside it
// PostgreSQL's COPY ... TO a file of the same rows (one connection; eight, each to its own file),
// and plain 1 MiB writes of as many bytes for the disk's bandwidth. All files go to one file system
// (the folder of the PostgreSQL cluster). Items are rows; the counters "CSV_MB/s" the CSV megabytes
// written a second and "bytes/row" the CSV bytes of one row.
// Both sides write the same CSV shape: '|' between fields, '"' around the texts, dates and
// timestamps (COPY's FORCE_QUOTE of those columns), nothing for a null (rowdump's
// --EMPTY-STRING-AS-NULL FALSE; COPY cannot write a null as "" since its null text may not hold
// the quote). What no option reaches still differs: a double is "1.25E-001" here and "1.25" there,
// a numeric keeps its trailing zeros in COPY, a timestamp its six fraction digits in rowdump.
// scripts/bench.sh starts the PostgreSQL server and sets ZOR_BENCH_PGCONN; without it the COPY
// cases skip. Each case is one export an iteration; the repetitions come from the command line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rowdump.h"
#include "pg_dir.h"
#include "support/zortestd_fixture.h"

#ifdef ZOR_HAVE_LIBPQ
#include <libpq-fe.h>

#include "pg_conns.h"
#endif

namespace {

constexpr uint64_t kRows = 1000000;

// Where every CSV file goes: the cluster's folder when PostgreSQL runs, else a temporary one; the
// database server writes its COPY files here too.
const std::string& outDir()
{
    static std::string dir = benchPgSideDir("rowdump_bench", 0777);
    return dir;
}

ZorTestServer& server()
{
    static ZorTestServer* s = [] {
        static ZorTestServer srv;
        // No packet trace: it would write every byte sent in hex.
        if (!srv.start({"--replay-rows", std::to_string(kRows), "--trace", ""})) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        return &srv;
    }();
    return *s;
}

// The CSV bytes one export of the replayed table wrote, for the plain writes.
uint64_t gOneTableBytes = 0;

void BM_RowDump(benchmark::State& state, int workers)
{
    std::string dir = outDir() + "/dump" + std::to_string(workers);
    std::filesystem::create_directories(dir);
    std::string tables = "ZTS_REPLAY";
    if (workers > 1) {
        tables.clear();
        for (int i = 1; i <= workers; i++) {
            tables += i > 1 ? ",ZTS_REPLAY_" : "ZTS_REPLAY_";
            tables += std::to_string(i);
        }
    }
    std::vector<std::string> args = {"rowdump", "-u", "DEMO", "-p", "demo", "--SERVER-HOST",
                                     "127.0.0.1:" + std::to_string(server().port()), "-f", "csv", "-T", tables,
                                     "-O", "DEMO", "-F", dir, "--USE-THREADS", std::to_string(workers),
                                     "--EMPTY-STRING-AS-NULL", "FALSE"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Its lines would mix with the report.
        fflush(stdout);
        int saved = dup(1);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        int r = rowDumpMain(int(argv.size()), argv.data());
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        close(devNull);
        if (r != 0) {
            state.SkipWithError("the export failed");
            return;
        }
        bytes = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            bytes += benchFileBytes(e.path().string());
        }
    }
    if (workers == 1) {
        gOneTableBytes = bytes;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows * uint64_t(workers)));
    state.counters["CSV_MB/s"] =
        benchmark::Counter(double(bytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["bytes/row"] = double(bytes) / double(kRows * uint64_t(workers));
    std::filesystem::remove_all(dir);
}

#ifdef ZOR_HAVE_LIBPQ
void BM_CopyTo(benchmark::State& state, int connections)
{
    std::vector<PGconn*> conns = benchPgConnect(state, connections);
    if (conns.empty()) {
        return;
    }
    std::vector<std::string> files;
    for (int i = 0; i < connections; i++) {
        files.push_back(outDir() + "/copy" + std::to_string(connections) + "_" + std::to_string(i) + ".csv");
    }
    uint64_t bytes = 0;
    bool failed = false;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::vector<int> ok(size_t(connections), 0);
        for (int i = 0; i < connections; i++) {
            threads.emplace_back([&, i] {
                std::string sql = "COPY fetch_rows TO '" + files[size_t(i)] +
                                  "' WITH (FORMAT csv, DELIMITER '|', FORCE_QUOTE (name, created, updated, code, note))";
                PGresult* r = PQexec(conns[size_t(i)], sql.c_str());
                ok[size_t(i)] = PQresultStatus(r) == PGRES_COMMAND_OK;
                if (!ok[size_t(i)]) {
                    fprintf(stderr, "COPY: %s", PQerrorMessage(conns[size_t(i)]));
                }
                PQclear(r);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        bytes = 0;
        for (int i = 0; i < connections; i++) {
            failed = failed || !ok[size_t(i)];
            bytes += benchFileBytes(files[size_t(i)]);
        }
    }
    for (PGconn* c : conns) {
        PQfinish(c);
    }
    for (const std::string& f : files) {
        unlink(f.c_str());
    }
    if (failed) {
        state.SkipWithError("COPY failed");
        return;
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows * uint64_t(connections)));
    state.counters["CSV_MB/s"] =
        benchmark::Counter(double(bytes) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["bytes/row"] = double(bytes) / double(kRows * uint64_t(connections));
}
#else
void BM_CopyTo(benchmark::State& state, int) { state.SkipWithError("built without libpq"); }
#endif

void BM_WriteFile(benchmark::State& state, int writers)
{
    uint64_t each = gOneTableBytes != 0 ? gOneTableBytes : 150000000;
    std::vector<char> piece(1048576, 'x');
    std::vector<std::string> files;
    for (int i = 0; i < writers; i++) {
        files.push_back(outDir() + "/write" + std::to_string(writers) + "_" + std::to_string(i));
    }
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; i++) {
            threads.emplace_back([&, i] {
                int fd = open(files[size_t(i)].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
                for (uint64_t done = 0; fd >= 0 && done < each;) {
                    size_t n = size_t(std::min<uint64_t>(piece.size(), each - done));
                    if (pwrite(fd, piece.data(), n, off_t(done)) != ssize_t(n)) {
                        break;
                    }
                    done += n;
                }
                close(fd);
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    for (const std::string& f : files) {
        unlink(f.c_str());
    }
    state.counters["CSV_MB/s"] = benchmark::Counter(double(each) * writers * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
}

// One export an iteration; --benchmark_repetitions sets how many (the medians are the figures).
const bool gRegistered = [] {
    for (int n : {1, 8}) {
        std::string suffix = "/threads:" + std::to_string(n);
        using Case = void (*)(benchmark::State&, int);
        const std::pair<std::string, Case> cases[] = {
            {"BM_RowDump", BM_RowDump}, {"BM_CopyTo", BM_CopyTo}, {"BM_WriteFile", BM_WriteFile}};
        for (const auto& [name, fn] : cases) {
            benchmark::RegisterBenchmark((name + suffix).c_str(), fn, n)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        }
    }
    return true;
}();

}  // namespace
