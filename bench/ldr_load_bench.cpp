// Loading the CSV benchmark's lineitem-like file (ZOR_LDR_BENCH_MB megabytes, 1024 by default,
// kept in /tmp and read warm from the page cache) end to end: the real zorldr from start to exit
// into zortestd --discard-rows, which decodes every row and stores none (BATCH with one reader and
// one sender, and with eight of each; BASIC and a table of 40 hash partitions for information),
// beside PostgreSQL's COPY FROM of the same file into an UNLOGGED table of the same shape (one
// connection; eight over eight parts of the file split at line ends), and the memchr line count of
// the file, the bandwidth limit. Every case reports CSV bytes per second over wall time and rows a
// second; the loader's cases also the loader's CPU seconds per GB. scripts/bench.sh starts the
// PostgreSQL server and sets ZOR_BENCH_PGCONN; without it the COPY cases skip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_conn.h"
#include "support/lineitem_csv.h"
#include "support/memchr_lines.h"
#include "pg_dir.h"
#include "support/zortestd_fixture.h"
#include "tools/zorldr/loader_spawn.h"

#ifdef ZOR_HAVE_LIBPQ
#include <libpq-fe.h>

#include "pg_conns.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The control files name the columns in the order of tableDdl. COPY gets no list and so depends on
// the table's own order, which must stay the same.
const char* const kColumns =
    "(l_orderkey, l_partkey, l_suppkey, l_linenumber, l_quantity, l_extendedprice, l_discount, l_tax, "
    "l_returnflag, l_linestatus, l_shipdate, l_commitdate, l_receiptdate, l_shipinstruct, l_shipmode, l_comment)";

// One text serves both servers so that the tables cannot drift apart; just the CREATE words and
// the name of the decimal type differ. UNLOGGED keeps PostgreSQL's write-ahead log out of the
// comparison.
std::string tableDdl(const std::string& name, bool pg)
{
    std::string number = pg ? "NUMERIC(15,2)" : "NUMBER(15,2)";
    return std::string(pg ? "CREATE UNLOGGED TABLE " : "CREATE TABLE ") + name +
           " (L_ORDERKEY BIGINT, L_PARTKEY BIGINT, L_SUPPKEY BIGINT, L_LINENUMBER INTEGER, L_QUANTITY " + number +
           ", L_EXTENDEDPRICE " + number + ", L_DISCOUNT " + number + ", L_TAX " + number +
           ", L_RETURNFLAG CHAR(1), L_LINESTATUS CHAR(1), L_SHIPDATE DATE, L_COMMITDATE DATE, L_RECEIPTDATE DATE,"
           " L_SHIPINSTRUCT VARCHAR(25), L_SHIPMODE VARCHAR(10), L_COMMENT VARCHAR(64))";
}

// The generated file, warm, with its size and line count.
struct InputFile {
    std::string path;
    // Stays 0 when the file cannot be opened, which the load and COPY cases test before they do
    // anything else.
    int64_t size = 0;
    uint64_t lines = 0;
};

const InputFile& input()
{
    static InputFile f = [] {
        InputFile in;
        const char* mb = getenv("ZOR_LDR_BENCH_MB");
        in.path = lineitemCsvFile(false, uint64_t(mb != nullptr ? atoll(mb) : 1024) << 20);
        int fd = open(in.path.c_str(), O_RDONLY);
        if (fd >= 0) {
            in.size = lseek(fd, 0, SEEK_END);
            // This count is what the server must report as decoded after each load. Counting at
            // the first use also keeps it out of the timed part of the cases.
            in.lines = memchrLineCount(fd, in.size, 8, 16 << 20, 1 << 20);
            close(fd);
        }
        return in;
    }();
    return f;
}

// Where the loader's and PostgreSQL's files go: the cluster's folder when PostgreSQL runs.
const std::string& workDir()
{
    static std::string dir = benchPgSideDir("ldr_load_bench", 0755);
    return dir;
}

ZorTestServer& server()
{
    static ZorTestServer* s = [] {
        std::string fixture = workDir() + "/lineitem.sql";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server is started on it. The second table is described as 40 hash
        // partitions on L_ORDERKEY, under the same DEMO name that the loader logs in with.
        std::ofstream(fixture) << tableDdl("LDR_LINEITEM", false) << ";\n"
                               << tableDdl("LDR_LINEITEM40", false) << ";\n"
                               << "INSERT INTO ALL_PART_TABLES VALUES ('DEMO', 'LDR_LINEITEM40', 'HASH', 40, 1, "
                                  "'NONE', 0, NULL);\n"
                               << "INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', 'LDR_LINEITEM40', 'TABLE', "
                                  "'L_ORDERKEY', 0);\n"
                               << "INSERT INTO zts_table_flags VALUES ('LDR_LINEITEM40', 'N', 'Y', 'N', 'Y');\n";
        static ZorTestServer srv;
        // No packet trace: it would write every byte sent in hex.
        if (!srv.start({"--discard-rows", "--fixture", fixture, "--trace", ""})) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        return &srv;
    }();
    return *s;
}

// The rows the server has decoded so far, -1 when it cannot be asked.
int64_t decodedRows()
{
    ZorLdrHandle h{};
    std::string url = "127.0.0.1:" + std::to_string(server().port());
    std::string user = "DEMO", password = "demo";
    // These records point into the strings above, which therefore have to live until the connect
    // call returns. The length 4 fits both DEMO and demo and must change with them.
    CodText u{url.data(), CodUint32(url.size()), 0};
    CodText n{user.data(), 4, 0};
    CodText p{password.data(), 4, 0};
    if (ldrConnect(&h, &u, &n, &p) != 0) {
        return -1;
    }
    int64_t rows = -1;
    QacUint32 fetched = 0;
    // The steps run in order and stop at the first failure. The fetch writes through the bound
    // address of rows, so the failure branch sets -1 again instead of relying on the initial
    // value.
    if (qacDirectExecute(h.stmt, "SELECT zts_rows_decoded() FROM dual", -2) != 0 ||
        qacBindColumn(h.stmt, 0, QAC_SQLT_BIGINT, &rows, sizeof(rows), nullptr) != 0 ||
        qacFetch(h.stmt, &fetched) != 0 || fetched != 1) {
        rows = -1;
    }
    // Reached whether or not the query worked; a failed connect has already returned above.
    ldrDisconnect(&h, COD_TRUE);
    return rows;
}

// One run of zorldr: its exit status, wall seconds and CPU seconds.
struct LoaderRun {
    int status = -1;
    double wall = 0;
    double cpu = 0;
};

// The clock runs from before the process is started until it has been reaped, so start-up, login
// and exit are all part of the wall time.
LoaderRun runLoader(const std::vector<std::string>& args)
{
    LoaderRun r;
    Clock::time_point start = Clock::now();
    pid_t pid = ldrtest::startLoader(workDir(), args, {}, "/dev/null");
    int status = 0;
    struct rusage usage {};
    // wait4 returns the usage of this one child. RUSAGE_CHILDREN would add up all children waited
    // for so far and mix the runs.
    wait4(pid, &status, 0, &usage);
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    // A loader killed by a signal gets the shell's form of status: signal 9 gives 137. It is
    // nonzero in any case, so the caller sees a failure.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // User and system time together: 3 s + 1 s and 250000 us + 250000 us make 4.5 s.
    r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return r;
}

// Callers pass the number of runs they completed. As the cases use manual time, the rates are
// taken over the seconds given to SetIterationTime.
void report(benchmark::State& state, uint64_t runs)
{
    const InputFile& in = input();
    state.SetBytesProcessed(int64_t(runs) * in.size);
    state.counters["rows/s"] = benchmark::Counter(double(runs) * double(in.lines), benchmark::Counter::kIsRate);
}

void BM_Load(benchmark::State& state, const std::string& table, const std::string& mode, int threads)
{
    const InputFile& in = input();
    if (in.size == 0) {
        state.SkipWithError("cannot write or read the lineitem file");
        return;
    }
    // threads is compared with 1 alone: any other value gets the settings meant for eight readers
    // and eight senders, so a new thread count needs its own options here.
    std::string options = threads == 1 ? "OPTIONS(DEGREE_OF_PARALLELISM=2)"
                                       : "OPTIONS(DEGREE_OF_PARALLELISM=16, DECODER_THREAD_TIMES=1)";
    std::string control = workDir() + "/" + table + ".ctl";
    // The temporary stream closes the file at the end of the statement, before a loader reads it.
    // The name depends on the table alone, so cases on the same table overwrite each other's file.
    std::ofstream(control) << "LOAD DATA " << options << " INFILE '" << in.path << "' INTO TABLE " << table << " "
                           << kColumns << "\n";
    // Asking for the port starts the server if it is not up yet, which keeps its start out of the
    // first measured run.
    std::vector<std::string> args = {"DEMO/demo@127.0.0.1:" + std::to_string(server().port()),
                                     "CONTROL_FILE=" + control, "MODE=" + mode, "DATE_FORMAT=yyyy-mm-dd",
                                     "LOG_PATH=" + workDir()};
    double cpu = 0;
    uint64_t runs = 0;
    for (auto _ : state) {
        // The server's count goes on across runs, so a load is checked by the difference. Both
        // queries lie outside the measured time, which is r.wall alone.
        int64_t before = decodedRows();
        LoaderRun r = runLoader(args);
        int64_t after = decodedRows();
        state.SetIterationTime(r.wall);
        if (r.status != 0) {
            state.SkipWithError(("zorldr exited with " + std::to_string(r.status)).c_str());
            return;
        }
        // A failed second query needs no test of its own: after is then -1, and the negative
        // difference cannot equal a line count.
        if (before < 0 || after - before != int64_t(in.lines)) {
            state.SkipWithError(("the server decoded " + std::to_string(after - before) + " rows of " +
                                 std::to_string(in.lines))
                                    .c_str());
            return;
        }
        cpu += r.cpu;
        runs++;
    }
    report(state, runs);
    // A GB is 1e9 bytes here: 6 CPU seconds over 2 runs of 1.5e9 bytes give 2 per GB. The test for
    // 0 avoids a division by zero.
    state.counters["cpu_s/GB"] = runs == 0 ? 0 : cpu / (double(runs) * double(in.size) / 1e9);
}

#ifdef ZOR_HAVE_LIBPQ
bool pgExec(PGconn* c, const std::string& sql)
{
    // The result has to be cleared on failure too, and the message is read from the connection,
    // not from the result. PGRES_COMMAND_OK is the status of commands that return no rows, which
    // covers the DDL, TRUNCATE and COPY from a file.
    PGresult* r = PQexec(c, sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) {
        fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
    }
    PQclear(r);
    return ok;
}

// The file in n parts split at line ends, written once beside the cluster.
std::vector<std::string> fileParts(int n)
{
    const InputFile& in = input();
    // One part is the generated file itself, not a copy, so the caller must not delete it.
    if (n == 1) {
        return {in.path};
    }
    std::vector<std::string> parts;
    std::ifstream src(in.path, std::ios::binary);
    // The division drops the remainder, and the last part takes it by having the file size as its
    // goal: 103 bytes in 4 parts have the goals 25, 50, 75 and 103.
    int64_t each = in.size / n;
    int64_t at = 0;
    std::vector<char> buf(1 << 20);
    for (int i = 0; i < n; i++) {
        std::string part = workDir() + "/part" + std::to_string(n) + "_" + std::to_string(i) + ".csv";
        parts.push_back(part);
        std::ofstream out(part, std::ios::binary);
        int64_t goal = i == n - 1 ? in.size : each * (i + 1);
        // at runs on from part to part, so no byte is skipped or written twice. If the part before
        // ran past this goal to finish its line, nothing is copied here.
        while (at < goal) {
            int64_t want = std::min<int64_t>(int64_t(buf.size()), goal - at);
            src.read(buf.data(), want);
            out.write(buf.data(), src.gcount());
            at += src.gcount();
            if (src.gcount() == 0) {
                break;
            }
        }
        // to the end of the line
        for (char c; at < in.size && src.get(c);) {
            out.put(c);
            at++;
            if (c == '\n') {
                break;
            }
        }
        // COPY from a path is read by the server process, perhaps under another account, so the
        // part must be readable whatever the umask is.
        chmod(part.c_str(), 0644);
    }
    return parts;
}

void BM_CopyFrom(benchmark::State& state, int connections)
{
    if (input().size == 0) {
        state.SkipWithError("cannot write or read the lineitem file");
        return;
    }
    std::vector<PGconn*> conns = benchPgConnect(state, connections);
    if (conns.empty()) {
        return;
    }
    // A failure is kept in ok and not returned at once, so that the connections are still closed
    // below.
    bool ok = pgExec(conns[0], "DROP TABLE IF EXISTS ldr_lineitem") && pgExec(conns[0], tableDdl("ldr_lineitem", true));
    std::vector<std::string> parts = fileParts(connections);
    uint64_t runs = 0;
    for (auto _ : state) {
        // Each pass starts from an empty table, and the truncation comes before the clock starts.
        // Leaving by break still reaches the cleanup after the loop.
        if (!ok || !pgExec(conns[0], "TRUNCATE ldr_lineitem")) {
            ok = false;
            break;
        }
        std::vector<std::thread> threads;
        // int and not bool: vector<bool> packs its elements into shared words, and threads setting
        // neighbours would race. Each thread writes its own element and uses its own connection.
        std::vector<int> done(size_t(connections), 0);
        Clock::time_point start = Clock::now();
        for (int i = 0; i < connections; i++) {
            threads.emplace_back([&, i] {
                done[size_t(i)] = pgExec(conns[size_t(i)], "COPY ldr_lineitem FROM '" + parts[size_t(i)] +
                                                               "' WITH (FORMAT csv)");
            });
        }
        // The joins come before the clock is read, so the slowest connection sets the time, and
        // before done is read, so the results are complete.
        for (std::thread& t : threads) {
            t.join();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (int d : done) {
            ok = ok && d != 0;
        }
        runs++;
    }
    pgExec(conns[0], "DROP TABLE IF EXISTS ldr_lineitem");
    for (PGconn* c : conns) {
        PQfinish(c);
    }
    // With one connection parts[0] is the generated file, which the other cases still need; just
    // the split copies are removed.
    for (size_t i = 0; connections > 1 && i < parts.size(); i++) {
        unlink(parts[i].c_str());
    }
    // Told to the library after the cleanup, so a failed COPY leaves neither connections nor part
    // files behind.
    if (!ok) {
        state.SkipWithError("COPY failed");
        return;
    }
    report(state, runs);
}
#else
// Has the same signature as the real case, so the registration below compiles with or without
// libpq.
void BM_CopyFrom(benchmark::State& state, int) { state.SkipWithError("built without libpq"); }
#endif

void BM_MemchrLines(benchmark::State& state, int threads)
{
    const InputFile& in = input();
    int fd = open(in.path.c_str(), O_RDONLY);
    if (fd < 0) {
        state.SkipWithError("cannot read the lineitem file");
        return;
    }
    uint64_t runs = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        // Takes the size found at the first use of the input, so the bytes reported and the bytes
        // counted agree.
        uint64_t lines = memchrLineCount(fd, in.size, threads, 16 << 20, 1 << 20);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        benchmark::DoNotOptimize(lines);
        runs++;
    }
    close(fd);
    report(state, runs);
}

// Runs during static initialisation, so the cases are registered before main looks for them. The
// arguments after the function are passed on to it behind the state. Manual time is needed because
// the loads run in another process, whose time the library's own CPU clock would not show.
[[maybe_unused]] const bool kRegistered = [] {
    for (int t : {1, 8}) {
        std::string suffix = "/threads:" + std::to_string(t);
        benchmark::RegisterBenchmark(("BM_LoadDiscard" + suffix).c_str(), BM_Load, "LDR_LINEITEM", "BATCH", t)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_CopyFrom" + suffix).c_str(), BM_CopyFrom, t)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_MemchrLines" + suffix).c_str(), BM_MemchrLines, t)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_LoadDiscardBasic/threads:8", BM_Load, "LDR_LINEITEM", "BASIC", 8)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LoadDiscardPart40/threads:8", BM_Load, "LDR_LINEITEM40", "BATCH", 8)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // The value has no use of its own; it gives the lambda something to initialise the constant
    // with.
    return true;
}();

}  // namespace
