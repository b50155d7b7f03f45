// Fetching 1,000,000 rows of ten mixed columns (BIGINT, INTEGER, NUMBER(20,4), VARCHAR(30), DATE,
// TIMESTAMP, DOUBLE, VARCHAR(8), SMALLINT, VARCHAR(30) with NULLs) on loopback, 1000 rows a rowset:
// from zortestd's replayed result (packets encoded once, so the server is not what is measured)
// into text bindings and into native ones, and beside it the same rows from a local PostgreSQL
// through libpq in single-row mode, as text and in binary format decoded to the same native types
// (NUMERIC to double, DATE and TIMESTAMP to microseconds). Counters: rows/s of wall time and the
// fetching thread's CPU time per row (CLOCK_THREAD_CPUTIME_ID, user and kernel; the kernel part
// from RUSAGE_THREAD beside it). scripts/bench.sh starts the PostgreSQL server and sets
// ZOR_BENCH_PGCONN; without it the libpq cases skip.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "qacli.h"
#include "support/zortestd_fixture.h"

#ifdef ZOR_HAVE_LIBPQ
#include <arpa/inet.h>
#include <libpq-fe.h>
#endif

namespace {

constexpr uint64_t kRows = 1000000;
constexpr uint32_t kRowset = 1000;
constexpr uint16_t kColumns = 10;
constexpr uint32_t kTextWidth = 64;

// Microseconds from 0001-01-01 to 2000-01-01, the epoch of PostgreSQL's binary dates; read from
// the client's own DATE of the first replayed row, so that both sides give the same numbers.
int64_t gPgEpochShift = 0;

double threadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// The thread's time in the kernel so far.
double threadSysNs()
{
    rusage ru;
    getrusage(RUSAGE_THREAD, &ru);
    return double(ru.ru_stime.tv_sec) * 1e9 + double(ru.ru_stime.tv_usec) * 1e3;
}

// The measure of one case: rows, wall and thread CPU (and its kernel part) over every iteration.
struct Meter {
    uint64_t rows = 0;
    double wallNs = 0;
    double cpuNs = 0;
    double sysNs = 0;
    std::chrono::steady_clock::time_point wall0;
    double cpu0 = 0;
    double sys0 = 0;

    void start()
    {
        wall0 = std::chrono::steady_clock::now();
        cpu0 = threadCpuNs();
        sys0 = threadSysNs();
    }
    void stop(uint64_t fetched)
    {
        cpuNs += threadCpuNs() - cpu0;
        sysNs += threadSysNs() - sys0;
        wallNs += double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wall0)
                             .count());
        rows += fetched;
    }
    void report(benchmark::State& state) const
    {
        if (rows == 0) {
            return;
        }
        state.counters["rows_per_s"] = double(rows) / (wallNs / 1e9);
        state.counters["cpu_ns_per_row"] = cpuNs / double(rows);
        state.counters["sys_ns_per_row"] = sysNs / double(rows);
    }
};

// Where a rowset lands: ten columns of text, or each column in its native type.
struct Buffers {
    std::vector<char> text[kColumns];
    std::vector<int32_t> ind[kColumns];
    std::vector<int64_t> id, created;
    std::vector<int32_t> qty;
    std::vector<double> amount, rate;
    std::vector<QacTimestampInside> updated;
    std::vector<int16_t> flag;

    Buffers() : id(kRowset), created(kRowset), qty(kRowset), amount(kRowset), rate(kRowset), updated(kRowset), flag(kRowset)
    {
        for (uint16_t c = 0; c < kColumns; c++) {
            text[c].resize(size_t(kRowset) * kTextWidth);
            ind[c].resize(kRowset);
        }
    }
};

// ---- the client library against the replayed result ----

struct Client {
    ZorTestServer server;
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    QacHandle stmt = nullptr;

    Client()
    {
        // No packet trace: it would write every byte sent in hex.
        if (!server.start({"--replay-rows", std::to_string(kRows), "--trace", ""})) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        std::string url = "127.0.0.1:" + std::to_string(server.port());
        if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0 ||
            qacConnect(conn, url.c_str(), -2, "DEMO", -2, "demo", -2) != 0 ||
            qacAllocHandle(QAC_HANDLE_STMT, conn, &stmt) != 0) {
            fprintf(stderr, "no session: %s\n", codGetLastErrorMsg());
            abort();
        }
    }
};

Client& client()
{
    static Client c;
    return c;
}

bool bindText(QacHandle stmt, Buffers& b)
{
    for (uint16_t c = 0; c < kColumns; c++) {
        if (qacBindColumn(stmt, c, QAC_SQLT_VARCHAR, b.text[c].data(), kTextWidth, b.ind[c].data()) != 0) {
            return false;
        }
    }
    return true;
}

bool bindNative(QacHandle stmt, Buffers& b)
{
    return qacBindColumn(stmt, 0, QAC_SQLT_BIGINT, b.id.data(), 8, b.ind[0].data()) == 0 &&
           qacBindColumn(stmt, 1, QAC_SQLT_INTEGER, b.qty.data(), 4, b.ind[1].data()) == 0 &&
           qacBindColumn(stmt, 2, QAC_SQLT_DOUBLE, b.amount.data(), 8, b.ind[2].data()) == 0 &&
           qacBindColumn(stmt, 3, QAC_SQLT_VARCHAR, b.text[3].data(), kTextWidth, b.ind[3].data()) == 0 &&
           qacBindColumn(stmt, 4, QAC_SQLT_DATE, b.created.data(), 8, b.ind[4].data()) == 0 &&
           qacBindColumn(stmt, 5, QAC_SQLT_TIMESTAMP, b.updated.data(), sizeof(QacTimestampInside),
                         b.ind[5].data()) == 0 &&
           qacBindColumn(stmt, 6, QAC_SQLT_DOUBLE, b.rate.data(), 8, b.ind[6].data()) == 0 &&
           qacBindColumn(stmt, 7, QAC_SQLT_VARCHAR, b.text[7].data(), kTextWidth, b.ind[7].data()) == 0 &&
           qacBindColumn(stmt, 8, QAC_SQLT_SMALLINT, b.flag.data(), 2, b.ind[8].data()) == 0 &&
           qacBindColumn(stmt, 9, QAC_SQLT_VARCHAR, b.text[9].data(), kTextWidth, b.ind[9].data()) == 0;
}

// Executes the replayed query and fetches it whole; the rows fetched, or 0 with the error set.
uint64_t clientFetchAll(Buffers& b, bool native, int64_t* firstDate)
{
    Client& c = client();
    uint32_t rowset = kRowset;
    if (qacDirectExecute(c.stmt, "SELECT * FROM zts_replay", -2) != 0 ||
        qacSetStmtAttr(c.stmt, QAC_ATTR_ROWSET_SIZE, &rowset, sizeof rowset) != 0 ||
        !(native ? bindNative(c.stmt, b) : bindText(c.stmt, b))) {
        return 0;
    }
    uint64_t total = 0;
    for (;;) {
        QacUint32 got = 0;
        if (qacFetch(c.stmt, &got) != 0) {
            return 0;
        }
        if (got == 0) {
            break;
        }
        if (total == 0 && firstDate != nullptr) {
            *firstDate = b.created[0];
        }
        total += got;
        benchmark::DoNotOptimize(b.text[3].data());
    }
    return total;
}

void clientCase(benchmark::State& state, bool native)
{
    Buffers b;
    Meter m;
    for (auto _ : state) {
        m.start();
        uint64_t got = clientFetchAll(b, native, nullptr);
        m.stop(got);
        if (got != kRows) {
            state.SkipWithError(got == 0 ? codGetLastErrorMsg() : "a row short");
            return;
        }
    }
    m.report(state);
}

void BM_ClientText(benchmark::State& state) { clientCase(state, false); }
void BM_ClientNative(benchmark::State& state) { clientCase(state, true); }

#ifdef ZOR_HAVE_LIBPQ

// ---- libpq against the same rows ----

PGconn* pgConn()
{
    static PGconn* conn = [] {
        const char* info = getenv("ZOR_BENCH_PGCONN");
        if (info == nullptr || *info == '\0') {
            return static_cast<PGconn*>(nullptr);
        }
        PGconn* c = PQconnectdb(info);
        if (PQstatus(c) != CONNECTION_OK) {
            fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(c));
            PQfinish(c);
            return static_cast<PGconn*>(nullptr);
        }
        return c;
    }();
    return conn;
}

uint16_t be16(const char* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return ntohs(v);
}

uint32_t be32(const char* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return ntohl(v);
}

uint64_t be64(const char* p)
{
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
}

// NUMERIC in binary format: digit count, weight, sign, display scale, then base-10000 digits.
double numericToDouble(const char* p, int len)
{
    static const double kPow[] = {1, 1e4, 1e8, 1e12, 1e16, 1e20, 1e24, 1e28, 1e32};
    if (len < 8) {
        return 0;
    }
    int ndigits = int16_t(be16(p));
    int weight = int16_t(be16(p + 2));
    uint16_t sign = be16(p + 4);
    double v = 0;
    for (int i = 0; i < ndigits && 8 + 2 * i + 2 <= len; i++) {
        v = v * 10000 + be16(p + 8 + 2 * i);
    }
    int shift = weight - ndigits + 1;
    v = shift >= 0 ? v * kPow[shift] : v / kPow[-shift];
    return sign == 0x4000 ? -v : v;
}

// Copies a text value into its slot with its terminator, as a bound text column receives it.
void copyText(std::vector<char>& col, std::vector<int32_t>& ind, uint32_t slot, const PGresult* r, int c)
{
    if (PQgetisnull(r, 0, c)) {
        ind[slot] = -1;
        col[size_t(slot) * kTextWidth] = 0;
        return;
    }
    int n = PQgetlength(r, 0, c);
    size_t len = size_t(n) < kTextWidth - 1 ? size_t(n) : kTextWidth - 1;
    memcpy(&col[size_t(slot) * kTextWidth], PQgetvalue(r, 0, c), len);
    col[size_t(slot) * kTextWidth + len] = 0;
    ind[slot] = int32_t(len);
}

void decodeNative(Buffers& b, uint32_t slot, const PGresult* r)
{
    for (int c = 0; c < kColumns; c++) {
        b.ind[c][slot] = PQgetisnull(r, 0, c) ? -1 : PQgetlength(r, 0, c);
    }
    b.id[slot] = int64_t(be64(PQgetvalue(r, 0, 0)));
    b.qty[slot] = int32_t(be32(PQgetvalue(r, 0, 1)));
    b.amount[slot] = numericToDouble(PQgetvalue(r, 0, 2), PQgetlength(r, 0, 2));
    copyText(b.text[3], b.ind[3], slot, r, 3);
    b.created[slot] = int64_t(int32_t(be32(PQgetvalue(r, 0, 4)))) * 86400000000LL + gPgEpochShift;
    b.updated[slot].timestamp = int64_t(be64(PQgetvalue(r, 0, 5))) + gPgEpochShift;
    uint64_t bits = be64(PQgetvalue(r, 0, 6));
    memcpy(&b.rate[slot], &bits, 8);
    copyText(b.text[7], b.ind[7], slot, r, 7);
    b.flag[slot] = int16_t(be16(PQgetvalue(r, 0, 8)));
    copyText(b.text[9], b.ind[9], slot, r, 9);
}

// Runs the query in single-row mode and reads every row; the rows read, or 0 after an error.
uint64_t pgFetchAll(PGconn* conn, Buffers& b, bool binary, std::string& err)
{
    const char* sql = "SELECT * FROM fetch_rows";
    int sent = binary ? PQsendQueryParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1) : PQsendQuery(conn, sql);
    if (!sent || !PQsetSingleRowMode(conn)) {
        err = PQerrorMessage(conn);
        return 0;
    }
    uint64_t total = 0;
    uint32_t slot = 0;
    bool failed = false;
    while (PGresult* r = PQgetResult(conn)) {
        ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_SINGLE_TUPLE) {
            if (binary) {
                decodeNative(b, slot, r);
            } else {
                for (int c = 0; c < kColumns; c++) {
                    copyText(b.text[c], b.ind[c], slot, r, c);
                }
            }
            total++;
            slot = slot + 1 == kRowset ? 0 : slot + 1;
        } else if (st != PGRES_TUPLES_OK) {
            err = PQresultErrorMessage(r);
            failed = true;
        }
        PQclear(r);
    }
    benchmark::DoNotOptimize(b.text[3].data());
    return failed ? 0 : total;
}

void pgCase(benchmark::State& state, bool binary)
{
    PGconn* conn = pgConn();
    if (conn == nullptr) {
        state.SkipWithError("ZOR_BENCH_PGCONN unset or PostgreSQL unreachable: run through scripts/bench.sh");
        return;
    }
    if (binary && gPgEpochShift == 0) {
        Buffers first;
        int64_t date = 0;
        // The client's DATE of 2020-01-02 less that day counted from 2000-01-01 (7306 days).
        if (clientFetchAll(first, true, &date) != kRows) {
            state.SkipWithError(codGetLastErrorMsg());
            return;
        }
        gPgEpochShift = date - 7306LL * 86400000000LL;
    }
    Buffers b;
    Meter m;
    std::string err;
    for (auto _ : state) {
        m.start();
        uint64_t got = pgFetchAll(conn, b, binary, err);
        m.stop(got);
        if (got != kRows) {
            state.SkipWithError(got == 0 ? err.c_str() : "a row short");
            return;
        }
    }
    m.report(state);
}

void BM_LibpqText(benchmark::State& state) { pgCase(state, false); }
void BM_LibpqBinary(benchmark::State& state) { pgCase(state, true); }

#else

void BM_LibpqText(benchmark::State& state) { state.SkipWithError("built without libpq"); }
void BM_LibpqBinary(benchmark::State& state) { state.SkipWithError("built without libpq"); }

#endif

BENCHMARK(BM_ClientText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LibpqText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ClientNative)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LibpqBinary)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
