// The export stream appending 1 GiB in pieces of 1 byte to 64 KiB, with a size-index back-patch
// per 1024 pieces as the record framing does, beside two references writing to the same file
// system: PlainBufferedWrite, the same pieces in the same order through stdio with a 1 MiB buffer
// (the same file bytes: it writes the final size-index entries in place instead of patching them),
// and PlainWrite, write(2) of one ready 1 MiB buffer. PlainWrite gathers nothing, so it is the floor
// of what any writer of these pieces costs: the gap to it is the copy of every piece into the
// buffer. The stream's ratio is taken to PlainBufferedWrite, which does the same work; PlainWrite
// shows what the copying costs. The stream is created once, as the export context keeps it across
// exports and as the references keep their buffers; each run opens, writes and closes the file.
// The dependency order of 100,000 objects in chains 1,000 deep.
// The rows export of a 10,000,000-row table beside PostgreSQL's own dump of the same rows, and the
// import of that dump beside PostgreSQL's restore of its own.
//
// The rows export, both sides writing one dump file of the same 10,000,000 rows of ten mixed
// columns (row i as zortestd's replayed result makes it) into the same folder:
// - PumpExportRows: qacExport in tables mode (TABLES=ZTS_REPLAY, ROWS=1) as DEMO against zortestd
//   started with --replay-rows. The exporting thread reads the dictionary, fetches every row over
//   the wire and writes the table record, the column descriptors and each value with its marker.
//   zortestd sends prepared packets, so the server's share is small.
// - PgDump: pg_dump --data-only -Fc -Z0 -t pump_rows of the throw-away PostgreSQL cluster that
//   scripts/bench_pg.sh starts (ZOR_BENCH_PGCONN; skipped when unset). Its server scans the table
//   and formats every row as COPY text; pg_dump copies that text into an uncompressed custom-format
//   archive.
// The rows import, both sides reading the dump their export side made of those rows (made once,
// before the first timed run) and sending every row to a server that keeps none or little of it:
// - PumpImportRows: qacImport in tables mode (TABLES=ZTS_REPLAY, ROWS=1, IGNORE=1 so that later
//   runs find the table there) as DEMO into a second zortestd started with --discard-rows. The
//   importing thread reads the dump, binds each value of 1024-row batches into the INSERT's
//   parameter areas and executes the batches; the server decodes every row, checks it against
//   its columns and stores none.
// - PgRestore: pg_restore --data-only of PgDump's archive into the database pump_restore of the
//   same cluster, where pump_rows is an UNLOGGED table of the same columns (emptied before each
//   run, untimed). pg_restore sends the archive's COPY text; its server parses every row and
//   writes it to the table's heap (no write-ahead log for an UNLOGGED table, fsync off).
// Items are rows; Dump_MB/s the dump's megabytes a second; CPU_ns/row the CPU time per row of the
// exporting or importing thread (the pump) or of the pg_dump or pg_restore process (the servers'
// CPU not counted).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pg_dir.h"
#ifdef ZOR_HAVE_LIBPQ
#include "pg_conns.h"
#endif
#include "pump/export/exp_object_mngr_internal.h"
#include "pump/export/exp_stream_internal.h"
#include "qac_handle_internal.h"
#include "qacli.h"
#include "support/zortestd_fixture.h"

extern char** environ;

namespace {

constexpr size_t kTotal = 1ull << 30;
constexpr size_t kPieces[] = {1, 3, 17, 64, 200, 1000, 4096, 9000, 32768, 65536};

std::string tempFile(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + std::to_string(getpid());
}

void PumpStream(benchmark::State& state)
{
    std::string path = tempFile("pump_stream_");
    std::vector<char> data(65536, 'x');
    // The pump keeps its stream, buffer and all, from one export to the next, as the references
    // keep theirs: only the file is opened and closed in the timed span.
    ExpStream s{};
    if (expCreateStream(&s, 0) != 0) {
        state.SkipWithError("stream");
        return;
    }
    for (auto _ : state) {
        if (expOpenStream(&s, path.c_str()) != 0) {
            state.SkipWithError("stream");
            break;
        }
        size_t written = 0;
        size_t n = 0;
        CodInt64 entriesAt = 0;
        CodInt64 entries[8] = {0};
        while (written < kTotal) {
            if (n % 1024 == 0) {
                if (n != 0 && expPatchStream(&s, entriesAt, entries, sizeof(entries)) != 0) {
                    state.SkipWithError("patch");
                    break;
                }
                entriesAt = expStreamPosition(&s);
                (void)expWriteBytes(&s, entries, sizeof(entries));
            }
            size_t piece = kPieces[n % std::size(kPieces)];
            if (expWriteBytes(&s, data.data(), piece) != 0) {
                state.SkipWithError("write");
                break;
            }
            entries[n % 8] = static_cast<CodInt64>(piece);
            written += piece;
            ++n;
        }
        if (expCloseStream(&s) != 0) {
            state.SkipWithError("close");
        }
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(written));
    }
    expDestroyStream(&s);
    unlink(path.c_str());
}
BENCHMARK(PumpStream)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PlainWrite(benchmark::State& state)
{
    std::string path = tempFile("plain_write_");
    std::vector<char> buf(1 << 20, 'x');
    for (auto _ : state) {
        unlink(path.c_str());
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("open");
            return;
        }
        for (size_t done = 0; done < kTotal; done += buf.size()) {
            if (write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
                state.SkipWithError("write");
                break;
            }
        }
        close(fd);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(kTotal));
    }
    unlink(path.c_str());
}
BENCHMARK(PlainWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The pieces of PumpStream, in its order, through stdio with a 1 MiB buffer. A plain buffered
// writer cannot patch what it may have written already without flushing, so it is given the final
// size-index entries up front and writes each block once: the file's bytes are PumpStream's.
void PlainBufferedWrite(benchmark::State& state)
{
    std::string path = tempFile("plain_buffered_");
    std::vector<char> data(65536, 'x');
    std::vector<char> iobuf(1 << 20);
    for (auto _ : state) {
        unlink(path.c_str());
        FILE* f = std::fopen(path.c_str(), "wxe");
        if (f == nullptr || setvbuf(f, iobuf.data(), _IOFBF, iobuf.size()) != 0) {
            state.SkipWithError("open");
            return;
        }
        size_t written = 0;
        size_t n = 0;
        CodInt64 entries[8] = {0};
        while (written < kTotal) {
            if (n % 1024 == 0) {
                // The entries PumpStream patches in once the block's 1024 pieces are written; the
                // last block, which ends the file before that, keeps its placeholder: the entries
                // of the block before.
                CodInt64 next[8];
                std::memcpy(next, entries, sizeof(next));
                size_t sum = written;
                for (size_t k = n; k < n + 1024; ++k) {
                    size_t piece = kPieces[k % std::size(kPieces)];
                    next[k % 8] = static_cast<CodInt64>(piece);
                    sum += piece;
                }
                if (sum < kTotal) {
                    std::memcpy(entries, next, sizeof(entries));
                }
                if (std::fwrite(entries, sizeof(entries), 1, f) != 1) {
                    state.SkipWithError("write");
                    break;
                }
            }
            size_t piece = kPieces[n % std::size(kPieces)];
            if (std::fwrite(data.data(), 1, piece, f) != piece) {
                state.SkipWithError("write");
                break;
            }
            written += piece;
            ++n;
        }
        std::fclose(f);
        state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(written));
    }
    unlink(path.c_str());
}
BENCHMARK(PlainBufferedWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PumpDeps(benchmark::State& state)
{
    constexpr int kChains = 100;
    constexpr int kDepth = 1000;
    auto name = [](int chain, int link) {
        char b[24];
        std::snprintf(b, sizeof(b), "C%03dL%04d", chain, link);
        return std::string(b);
    };
    for (auto _ : state) {
        state.PauseTiming();
        ExpMemory mem{};
        ExpObjectManager m{};
        if (expCreateMemory(&mem, EXP_MEMORY_BLOCK_SIZE) != 0 || expCreateObjectMngr(&mem, &m) != 0 ||
            expOwnerAdd(&m, "A") != 0) {
            state.SkipWithError("setup");
            return;
        }
        expInitOwnerSet(&m);
        // Listed by name, each link depending on the next one, as the dictionary query orders them.
        for (int c = 0; c < kChains; ++c) {
            for (int l = 0; l < kDepth; ++l) {
                ExpObjectDesc d{};
                d.ownerLen = std::snprintf(d.owner, sizeof(d.owner), "A");
                d.nameLen = std::snprintf(d.name, sizeof(d.name), "%s", name(c, l).c_str());
                d.typeLen = std::snprintf(d.type, sizeof(d.type), "VIEW");
                (void)expObjectAdd(&m, &d);
                if (l + 1 < kDepth) {
                    ExpDependenceDesc e{};
                    e.ownerLen = std::snprintf(e.owner, sizeof(e.owner), "A");
                    e.nameLen = std::snprintf(e.name, sizeof(e.name), "%s", name(c, l).c_str());
                    e.typeLen = std::snprintf(e.type, sizeof(e.type), "VIEW");
                    e.refOwnerLen = std::snprintf(e.refOwner, sizeof(e.refOwner), "A");
                    e.refNameLen = std::snprintf(e.refName, sizeof(e.refName), "%s", name(c, l + 1).c_str());
                    e.refTypeLen = std::snprintf(e.refType, sizeof(e.refType), "VIEW");
                    (void)expDependenceAdd(&m, &e);
                }
            }
        }
        state.ResumeTiming();
        if (expSortByDeps(&m) != 0 || expObjectCount(&m) != kChains * kDepth) {
            state.SkipWithError("sort");
        }
        state.PauseTiming();
        expDestroyObjectMngr(&m);
        expDestroyMemory(&mem);
        state.ResumeTiming();
    }
}
BENCHMARK(PumpDeps)->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr uint64_t kExportRows = 10000000;

const std::string& exportDir()
{
    static std::string dir = benchPgSideDir("pump_bench", 0777);
    return dir;
}

double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

void setCounters(benchmark::State& state, uint64_t bytes, double cpuNs)
{
    auto runs = double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations() * kExportRows));
    state.counters["Dump_MB/s"] = benchmark::Counter(double(bytes) * runs / 1e6, benchmark::Counter::kIsRate);
    state.counters["CPU_ns/row"] = cpuNs / (runs * double(kExportRows));
}

ZorTestServer& replayServer()
{
    static ZorTestServer* s = [] {
        static ZorTestServer srv;
        // No packet trace: it would write every byte sent in hex.
        if (!srv.start({"--replay-rows", std::to_string(kExportRows), "--trace", ""})) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        return &srv;
    }();
    return *s;
}

// A pump handle with its environment, freed at the end of the scope.
struct PumpHandle {
    QacEnv* env = nullptr;
    QacHandle pump = nullptr;
    PumpHandle()
    {
        if (qacAllocEnv(&env) != 0 ||
            qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env, &pump) != 0) {
            pump = nullptr;
        }
    }
    ~PumpHandle()
    {
        if (pump != nullptr) {
            (void)qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), pump);
        }
        if (env != nullptr) {
            (void)qacFreeEnv(env);
        }
    }
    bool text(QacPumpParam id, std::string v)
    {
        return qacSetPumpParam(pump, id, v.data(), QacInt32(v.size()), COD_TRUE) == 0;
    }
    bool integer(QacPumpParam id, CodInt32 v) { return qacSetPumpParam(pump, id, &v, 4, COD_TRUE) == 0; }
};

std::string hostOf(const ZorTestServer& s)
{
    return "127.0.0.1:" + std::to_string(s.port());
}

// The replayed table exported as DEMO into file; text parameters read as null after every run,
// so they are set for each.
bool exportRows(PumpHandle& h, const std::string& file)
{
    return h.text(QAC_EXP_FILE, file) && h.text(QAC_EXP_TABLES, "ZTS_REPLAY") &&
           h.text(QAC_EXP_LOG_PATH, exportDir()) && h.text(QAC_EXP_LOG_LEVEL, "INFO") &&
           h.integer(QAC_EXP_ROWS, 1) &&
           qacExport(h.pump, hostOf(replayServer()).c_str(), std::string("DEMO").data(), "demo") == 0;
}

void PumpExportRows(benchmark::State& state)
{
    std::string file = exportDir() + "/pump.dmp";
    PumpHandle h;
    if (h.pump == nullptr) {
        state.SkipWithError("no pump handle");
        return;
    }
    uint64_t bytes = 0;
    double cpuNs = 0;
    for (auto _ : state) {
        double before = threadCpuNs();
        if (!exportRows(h, file)) {
            state.SkipWithError(codGetLastErrorMsg());
            break;
        }
        cpuNs += threadCpuNs() - before;
        bytes = benchFileBytes(file);
    }
    unlink(file.c_str());
    unlink((exportDir() + "/exp.log").c_str());
    if (bytes != 0) {
        setCounters(state, bytes, cpuNs);
    }
}

// The import's input: the replayed table's dump, exported once and removed at exit.
const std::string& importDump()
{
    struct Dump {
        std::string path;
        ~Dump() { unlink(path.c_str()); }
    };
    static Dump dump{[] {
        std::string f = exportDir() + "/import.dmp";
        PumpHandle h;
        if (h.pump == nullptr || !exportRows(h, f)) {
            fprintf(stderr, "the import's dump was not written: %s\n", codGetLastErrorMsg());
            abort();
        }
        unlink((exportDir() + "/exp.log").c_str());
        return f;
    }()};
    return dump.path;
}

ZorTestServer& discardServer()
{
    static ZorTestServer* s = [] {
        static ZorTestServer srv;
        if (!srv.start({"--discard-rows", "--trace", ""})) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        return &srv;
    }();
    return *s;
}

void PumpImportRows(benchmark::State& state)
{
    const std::string& file = importDump();
    std::string url = hostOf(discardServer());
    PumpHandle h;
    if (h.pump == nullptr) {
        state.SkipWithError("no pump handle");
        return;
    }
    double cpuNs = 0;
    for (auto _ : state) {
        if (!h.text(QAC_IMP_FILE, file) || !h.text(QAC_IMP_TABLES, "ZTS_REPLAY") ||
            !h.text(QAC_IMP_LOG_PATH, exportDir()) || !h.text(QAC_IMP_LOG_LEVEL, "INFO") ||
            !h.integer(QAC_IMP_ROWS, 1) || !h.integer(QAC_IMP_IGNORE, 1)) {
            state.SkipWithError("parameters");
            break;
        }
        double before = threadCpuNs();
        if (qacImport(h.pump, url.c_str(), "DEMO", "demo") != 0 || qacIsPumpWithWarning(h.pump)) {
            state.SkipWithError(codGetLastErrorMsg());
            break;
        }
        cpuNs += threadCpuNs() - before;
    }
    unlink((exportDir() + "/imp.log").c_str());
    setCounters(state, benchFileBytes(file), cpuNs);
}

// Runs a PostgreSQL client program to its end; false unless it exits with 0. cpuNs gains its CPU time.
bool runPgTool(std::vector<std::string> args, double& cpuNs)
{
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    rusage use{};
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    cpuNs += (double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e6 +
              double(use.ru_utime.tv_usec + use.ru_stime.tv_usec)) *
             1e3;
    return true;
}

const char* pgConnInfo(benchmark::State& state)
{
    const char* info = getenv("ZOR_BENCH_PGCONN");
    if (info == nullptr || *info == '\0') {
        state.SkipWithError("ZOR_BENCH_PGCONN unset: run through scripts/bench.sh");
        return nullptr;
    }
    return info;
}

std::vector<std::string> pgDumpArgs(const std::string& file, const char* info)
{
    return {"pg_dump", "--data-only", "-Fc", "-Z0", "-t", "pump_rows", "-f", file, "-d", info};
}

void PgDump(benchmark::State& state)
{
    const char* info = pgConnInfo(state);
    if (info == nullptr) {
        return;
    }
    std::string file = exportDir() + "/pg.dump";
    uint64_t bytes = 0;
    double cpuNs = 0;
    for (auto _ : state) {
        if (!runPgTool(pgDumpArgs(file, info), cpuNs)) {
            state.SkipWithError("pg_dump failed");
            break;
        }
        bytes = benchFileBytes(file);
    }
    unlink(file.c_str());
    if (bytes != 0) {
        setCounters(state, bytes, cpuNs);
    }
}

#ifdef ZOR_HAVE_LIBPQ
bool pgRun(PGconn* c, const char* sql)
{
    PGresult* r = PQexec(c, sql);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) {
        fprintf(stderr, "%s: %s", sql, PQerrorMessage(c));
    }
    PQclear(r);
    return ok;
}

// The restore's target: pump_rows of the database pump_restore as an UNLOGGED table, empty.
PGconn* restoreTarget(benchmark::State& state, const std::string& info)
{
    std::vector<PGconn*> admin = benchPgConnect(state, 1);
    if (admin.empty()) {
        return nullptr;
    }
    PGresult* found = PQexec(admin[0], "SELECT 1 FROM pg_database WHERE datname = 'pump_restore'");
    bool exists = PQresultStatus(found) == PGRES_TUPLES_OK && PQntuples(found) == 1;
    PQclear(found);
    bool ok = exists || pgRun(admin[0], "CREATE DATABASE pump_restore");
    PQfinish(admin[0]);
    PGconn* c = ok ? PQconnectdb(info.c_str()) : nullptr;
    if (c == nullptr || PQstatus(c) != CONNECTION_OK ||
        !pgRun(c,
               "CREATE UNLOGGED TABLE IF NOT EXISTS pump_rows (id bigint, qty integer, amount numeric(20,4), "
               "name varchar(30), created date, updated timestamp, rate double precision, code varchar(8), "
               "flag smallint, note varchar(30))")) {
        PQfinish(c);
        state.SkipWithError("no restore table");
        return nullptr;
    }
    return c;
}

void PgRestore(benchmark::State& state)
{
    const char* info = pgConnInfo(state);
    if (info == nullptr) {
        return;
    }
    // The archive, made once; later options of the connection text override earlier ones.
    static std::string archive;
    double unused = 0;
    if (archive.empty() && runPgTool(pgDumpArgs(exportDir() + "/restore.dump", info), unused)) {
        archive = exportDir() + "/restore.dump";
    }
    std::string target = std::string(info) + " dbname=pump_restore";
    PGconn* c = archive.empty() ? nullptr : restoreTarget(state, target);
    if (c == nullptr) {
        if (archive.empty()) {
            state.SkipWithError("pg_dump failed");
        }
        return;
    }
    double cpuNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bool emptied = pgRun(c, "TRUNCATE pump_rows");
        state.ResumeTiming();
        if (!emptied || !runPgTool({"pg_restore", "--data-only", "-d", target, archive}, cpuNs)) {
            state.SkipWithError("pg_restore failed");
            break;
        }
    }
    PGresult* n = PQexec(c, "SELECT count(*) FROM pump_rows");
    bool all = PQresultStatus(n) == PGRES_TUPLES_OK && std::strtoull(PQgetvalue(n, 0, 0), nullptr, 10) == kExportRows;
    PQclear(n);
    PQfinish(c);
    if (!all) {
        state.SkipWithError("pg_restore did not restore every row");
        return;
    }
    setCounters(state, benchFileBytes(archive), cpuNs);
}
#endif

// One export an iteration, three repetitions: the medians are the figures to compare.
BENCHMARK(PumpExportRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(PgDump)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// One import an iteration, three repetitions, beside PostgreSQL's restore of the same rows.
BENCHMARK(PumpImportRows)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
#ifdef ZOR_HAVE_LIBPQ
BENCHMARK(PgRestore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
#endif

}  // namespace
