// The partition-aware batch insert. (1) qacBatchLocatePart routing 10,000,000 rows with INTEGER and
// VARCHAR(20) keys into 1,000 RANGE, 100 LIST and 64 HASH partitions at 1, 2, 4 and 8 threads, each
// thread with its own locate context over one description, beside the same INTEGER keys searched
// with std::upper_bound over plain int64 bounds and hashed with a bare FNV-1. Counter: ns_per_row of
// wall time. (2) qacBatchInsertExecute of 1,000,000 rows of the eight parameters bench_qac_insert
// sends (parameter sets of 1000) into a 64-partition HASH table of zortestd started with
// --discard-rows; counters as bench_qac_insert's: rows_per_s and cpu_ns_per_row of the calling
// thread, to be read beside that benchmark's array INSERT of the same rows. (3) The same rows by
// libpq COPY FROM STDIN (text form) into a table hash-partitioned 64 ways in the PostgreSQL that
// scripts/bench.sh starts (ZOR_BENCH_PGCONN; without it the case skips), with the same counters.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qac_batch_internal.h"
#include "qac_discard_session.h"
#include "qac_param_rows.h"
#include "string/oxi_charset.h"

#ifdef ZOR_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

// kRows is also the size of the key space: keys() draws from 0 to kRows - 1 and the RANGE bounds
// step by kRows / kRangeParts = 10,000. Keep it a multiple of kRangeParts so the partitions stay
// equally wide, and within CodInt32, to which the keys are cast.
constexpr CodUint32 kRows = 10000000;
constexpr CodUint32 kRangeParts = 1000;
constexpr CodUint32 kListParts = 100;
// 100 lists of 10 values cover 0 to 999 without gaps, so a key reduced modulo the product of the
// two constants has a list to go to.
constexpr CodUint32 kListValuesPerPart = 10;
// Must stay a power of two, because BM_BareFnv1 picks the partition with the mask kHashParts - 1.
constexpr CodUint32 kHashParts = 64;

// Built on the first call and kept for the rest of the process; its memCallbacks serve the lists
// of each Description, so it must outlive them.
QacEnv* env()
{
    static QacEnv* e = [] {
        QacEnv* made = nullptr;
        if (qacAllocEnv(&made) != 0) {
            abort();
        }
        return made;
    }();
    return e;
}

// The memset leaves isNull at zero, so the value counts as present; Description sets that flag
// afterwards on its last RANGE bound.
Variant intValue(CodInt32 v)
{
    Variant out;
    memset(&out, 0, sizeof out);
    out.type = DTYPE_INTEGER;
    out.vInt32 = v;
    return out;
}

// Borrows the characters of s without copying them, so the string must neither die nor move while
// the Variant is in use.
Variant textValue(const std::string& s)
{
    Variant out;
    memset(&out, 0, sizeof out);
    out.type = DTYPE_VARCHAR;
    out.vText.str = const_cast<char*>(s.data());
    out.vText.len = CodUint32(s.size());
    return out;
}

// Zero padding to eight digits makes text order agree with number order: 9 gives k00000009, which
// sorts before k00000010. The largest value used, the bound 10,000,000, still has eight digits.
std::string textKey(CodUint32 i)
{
    char buf[16];
    snprintf(buf, sizeof buf, "k%08u", i);
    return buf;
}

// A hand-built description of one level over column 0 (INTEGER) or 1 (VARCHAR(20)).
struct Description {
    List* columns = nullptr;
    QacBatchPartCtx ctx{};
    // keyIds, listNum and texts own the memory that ctx and its bound values point into, so a
    // Description has to stay where it was built; a copy would still point into the original.
    std::vector<CodUint32> keyIds;
    std::vector<CodUint64> listNum;
    std::vector<std::string> texts;

    Description(CodUint8 type, bool textKeys)
    {
        if (listCreateWithCb(qacAllocCb, qacFreeCb, &env()->memCallbacks, sizeof(QacColumn), &columns) != 0) {
            abort();
        }
        const CodUint8 types[2] = {DTYPE_INTEGER, DTYPE_VARCHAR};
        const CodUint16 sizes[2] = {4, 20};
        for (int c = 0; c < 2; c++) {
            CodPointer item = nullptr;
            if (listNewWithCb(columns, &item) != 0) {
                abort();
            }
            QacColumn* col = static_cast<QacColumn*>(item);
            memset(col, 0, sizeof *col);
            col->attr.id = CodUint16(c);
            col->attr.type = types[c];
            col->attr.size = sizes[c];
        }
        keyIds = {textKeys ? 1u : 0u};
        ctx.type = type;
        ctx.partKeyCnt = 1;
        ctx.partKeyColIds = keyIds.data();
        if (listCreate2WithCb(qacAllocCb, qacFreeCb, &env()->memCallbacks, 1024, sizeof(Variant),
                              &ctx.boundValues) != 0) {
            abort();
        }
        // HASH has no bound values, so its list is created but stays empty.
        CodUint32 values = type == PART_RANGE ? kRangeParts : type == PART_LIST ? kListParts * kListValuesPerPart : 0;
        // Needed for correctness, not only speed: text bounds point into these strings, and short
        // ones are usually stored inside the std::string object itself, so a reallocation would
        // leave the earlier bounds dangling.
        texts.reserve(values);
        Variant* last = nullptr;
        for (CodUint32 i = 0; i < values; i++) {
            // RANGE: bound i is the key space's (i + 1)/1000th; LIST: partition i / 10 holds value i.
            CodUint32 v = type == PART_RANGE ? (i + 1) * (kRows / kRangeParts) : i;
            CodPointer item = nullptr;
            if (listNewWithCb(ctx.boundValues, &item) != 0) {
                abort();
            }
            texts.push_back(textKey(v));
            last = static_cast<Variant*>(item);
            *last = textKeys ? textValue(texts.back()) : intValue(CodInt32(v));
        }
        // The bound 10,000,000 written by the loop's last pass turns into MAXVALUE through the
        // null flag alone, so the last partition takes keys from 9,990,000 upwards.
        if (type == PART_RANGE) {
            last->isNull = COD_TRUE;  // MAXVALUE
        }
        ctx.partCnt = type == PART_RANGE ? kRangeParts : type == PART_LIST ? kListParts : kHashParts;
        // Each partition's share of the flat value list is given by its count: with ten apiece,
        // partition 0 owns values 0 to 9 and partition 1 owns 10 to 19. The counts must add up to
        // listBoundAllCnt, here 1000.
        if (type == PART_LIST) {
            listNum.assign(kListParts, kListValuesPerPart);
            ctx.listBoundNum = listNum.data();
            ctx.listBoundAllCnt = kListParts * kListValuesPerPart;
        }
    }
};

// One reader thread's own context.
struct Locator {
    // ctx holds pointers to the other members and into their buffers, so a Locator must not be
    // copied or moved once constructed. routeRows builds it inside the thread that uses it.
    std::vector<char> stackBuf = std::vector<char>(QAC_BATCH_STACK_SIZE);
    CodStack stack;
    std::vector<char> work = std::vector<char>(QAC_BATCH_WORK_BUF_SIZE);
    QacIconvContext iconv = {UTF8, UTF8, nullptr};
    QacBatchLocatePartCtx ctx;

    explicit Locator(Description& d)
    {
        // Has to come before the assignments below, which it would otherwise wipe out; fields not
        // set here stay zero.
        memset(&ctx, 0, sizeof ctx);
        codInitStack(stackBuf.data(), CodUint32(stackBuf.size()), &stack);
        ctx.connVersion = CONN_VER_9;
        ctx.partCtx = &d.ctx;
        ctx.columns = d.columns;
        // The Description behind partCtx and columns is borrowed and shared by the threads; the
        // stack and work buffer are private to this Locator.
        ctx.varEnv.stack = &stack;
        ctx.varEnv.charset = UTF8;
        ctx.varEnv.nCharset = UTF16;
        ctx.workBuffer = work.data();
        ctx.iconvCtx = &iconv;
    }
};

// The keys every case routes: the same pseudo-random sequence.
const std::vector<CodUint32>& keys()
{
    static std::vector<CodUint32> k = [] {
        std::vector<CodUint32> out(kRows);
        // The fixed seed makes runs comparable, since the standard defines the output of mt19937
        // exactly.
        std::mt19937 gen(7);
        for (CodUint32& v : out) {
            v = gen() % kRows;
        }
        return out;
    }();
    return k;
}

// The keys as texts; for LIST, brought into the lists' value range first.
const std::vector<std::string>& textKeys(bool list)
{
    // Slot 0 holds the full-range keys, slot 1 those reduced for LIST: 1234567 becomes 567, hence
    // k00000567, which belongs to partition 56. The filling is not synchronized, so routeRows
    // calls this before it starts its threads.
    static std::vector<std::string> t[2];
    std::vector<std::string>& out = t[list ? 1 : 0];
    if (out.empty()) {
        out.reserve(kRows);
        for (CodUint32 v : keys()) {
            out.push_back(textKey(list ? v % (kListParts * kListValuesPerPart) : v));
        }
    }
    return out;
}

// Prepares the description and the keys ahead of the timed loop, then lets the threads route all
// rows once per iteration. The description is cached by type and key kind, so runs with other
// thread counts reuse it.
void routeRows(benchmark::State& state, CodUint8 type, bool text)
{
    static Description* descs[4][2] = {};
    Description*& d = descs[type][text ? 1 : 0];
    if (d == nullptr) {
        d = new Description(type, text);
    }
    const CodUint32 threads = CodUint32(state.range(0));
    const std::vector<CodUint32>& k = keys();
    const std::vector<std::string>* t = text ? &textKeys(type == PART_LIST) : nullptr;
    CodUint32 listSpan = kListParts * kListValuesPerPart;
    std::vector<CodUint64> sums(threads);
    for (auto _ : state) {
        // Starting the threads and building their Locators falls inside the measured time, spread
        // over the ten million rows.
        std::vector<std::thread> pool;
        for (CodUint32 i = 0; i < threads; i++) {
            // Only i is captured by value, because the loop changes it while the threads run; the
            // rest is taken by reference and stays alive until the joins below.
            pool.emplace_back([&, i] {
                Locator loc(*d);
                CodUint64 sum = 0;
                // Interleaved shares: with 4 threads, thread 1 takes rows 1, 5, 9 and so on, so
                // each row is routed exactly once per iteration.
                for (CodUint32 r = i; r < kRows; r += threads) {
                    CodUint32 key = type == PART_LIST ? k[r] % listSpan : k[r];
                    // Indexed by column number, matching the key column id in the description; the
                    // text column is filled only when it is the key.
                    Variant row[2];
                    row[0] = intValue(CodInt32(key));
                    if (text) {
                        row[1] = textValue((*t)[r]);
                    }
                    CodUint64 parent = 0;
                    CodUint64 child = 0;
                    if (qacBatchLocatePart(&loc.ctx, row, &parent, &child) != 0) {
                        abort();
                    }
                    sum += parent;
                }
                // Summing in a local and storing once keeps the threads from contending for the
                // cache line that holds neighbouring sums.
                sums[i] = sum;
            });
        }
        for (std::thread& th : pool) {
            th.join();
        }
    }
    benchmark::DoNotOptimize(sums.data());
    // A rate that is inverted gives seconds per row, which the library prints with a unit prefix:
    // 0.5 s for 10,000,000 rows shows as 50n.
    state.counters["ns_per_row"] = benchmark::Counter(double(kRows) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LocateRangeInt(benchmark::State& s) { routeRows(s, PART_RANGE, false); }
void BM_LocateRangeText(benchmark::State& s) { routeRows(s, PART_RANGE, true); }
void BM_LocateListInt(benchmark::State& s) { routeRows(s, PART_LIST, false); }
void BM_LocateListText(benchmark::State& s) { routeRows(s, PART_LIST, true); }
void BM_LocateHashInt(benchmark::State& s) { routeRows(s, PART_HASH, false); }
void BM_LocateHashText(benchmark::State& s) { routeRows(s, PART_HASH, true); }
// UseRealTime matters here: the calling thread mostly waits in join, so its CPU time would say
// little, and the rate counter is divided by the chosen time.
BENCHMARK(BM_LocateRangeInt)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateRangeText)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateListInt)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateListText)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateHashInt)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LocateHashText)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baselines: the same INTEGER keys against plain int64 bounds, and a bare FNV-1 of 4 bytes.
void BM_BareUpperBound(benchmark::State& state)
{
    std::vector<CodInt64> bounds(kRangeParts);
    for (CodUint32 i = 0; i < kRangeParts; i++) {
        bounds[i] = CodInt64(i + 1) * (kRows / kRangeParts);
    }
    const std::vector<CodUint32>& k = keys();
    CodUint64 sum = 0;
    for (auto _ : state) {
        for (CodUint32 r = 0; r < kRows; r++) {
            // The first bound greater than the key gives the partition, so bounds are exclusive:
            // 9,999 yields 0 and 10,000 yields 1. The largest key, 9,999,999, still lies below the
            // last bound and yields 999.
            sum += CodUint64(std::upper_bound(bounds.begin(), bounds.end(), CodInt64(k[r])) - bounds.begin());
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_row"] = benchmark::Counter(double(kRows) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareUpperBound)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareFnv1(benchmark::State& state)
{
    const std::vector<CodUint32>& k = keys();
    CodUint64 sum = 0;
    for (auto _ : state) {
        for (CodUint32 r = 0; r < kRows; r++) {
            CodUint32 h = 0x811C9DC5u;
            for (int b = 0; b < 4; b++) {
                // Multiplying before the xor is what makes this FNV-1 and not FNV-1a; the bytes go
                // in lowest first and the product wraps at 32 bits.
                h *= 16777619u;
                h ^= (k[r] >> (8 * b)) & 0xFFu;
            }
            // The left operand of the xor is the same for every row, so it only renumbers the
            // partitions and leaves the spread of rows unchanged.
            sum += ((0x811C9DC5u * 16777619u) ^ h) & (kHashParts - 1);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["ns_per_row"] = benchmark::Counter(double(kRows) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareFnv1)->Unit(benchmark::kMillisecond)->UseRealTime();

/* ---- (2) execution against a discarding server ---- */

constexpr CodUint32 kSets = 1000;

// Setup runs in a fixed order: the table and its catalog rows are committed, then the batch insert
// is prepared against T, then the parameters are bound. The rows live beside the statement so that
// they remain in place for the executes that follow.
struct Session {
    DiscardSession base;
    ParamRows rows;

    Session()
    {
        // The CREATE TABLE has no partition clause; it is the two catalog rows that describe T as
        // hashed 64 ways on column I.
        base.run({"CREATE TABLE t (i INTEGER, b BIGINT, d DOUBLE, n NUMBER(20, 4), dt DATE, ts TIMESTAMP, "
                  "name VARCHAR(30), city VARCHAR(63))",
                  "INSERT INTO ALL_PART_TABLES VALUES ('DEMO', 'T', 'HASH', 64, 1, 'NONE', 0, NULL)",
                  "INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', 'T', 'TABLE', 'I', 0)", "COMMIT"});
        if (qacBatchInsertPrepare(base.stmt, "T") != 0) {
            benchFail("batch prepare");
        }
        if (bindParamSet(base.stmt, rows) != 0) {
            benchFail("bind");
        }
    }
};

void BM_BatchInsertDiscarded(benchmark::State& state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; setup happens once and outside the timed loop.
    static Session s;
    double cpuNs = 0;
    for (auto _ : state) {
        double cpu0 = threadCpuNs();
        for (CodUint32 set = 0; set < kSets; set++) {
            // Nothing is rebound between executes, so each one sends the same parameter set again.
            if (qacBatchInsertExecute(s.base.stmt) != 0) {
                state.SkipWithError(benchLastError());
                return;
            }
        }
        cpuNs += threadCpuNs() - cpu0;
    }
    double rows = static_cast<double>(state.iterations()) * kSets * kSetRows;
    state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    // Already divided by the row count, so it is a plain value, unlike the rate above.
    state.counters["cpu_ns_per_row"] = cpuNs / rows;
}
BENCHMARK(BM_BatchInsertDiscarded)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZOR_HAVE_LIBPQ
// Where each packed city text of ParamRows starts.
const std::vector<size_t>& cityOffsets(const ParamRows& rows)
{
    // Computed from the rows of the first call and then reused whatever is passed later, so
    // callers must keep to one set of contents.
    static std::vector<size_t> at = [&rows] {
        std::vector<size_t> out;
        size_t o = 0;
        for (CodUint32 r = 0; r < kSetRows; r++) {
            out.push_back(o);
            // The extra 1 steps over the terminator: lengths 5 and 7 put the first three texts at
            // 0, 6 and 14.
            o += size_t(rows.packedInds[r]) + 1;
        }
        return out;
    }();
    return at;
}

// One row of ParamRows as a line of COPY's text form.
size_t copyLine(const ParamRows& rows, CodUint32 r, char* out, size_t room)
{
    // Takes the first 8 bytes of the number as an unscaled integer with four decimals: 1230005
    // prints as 123.0005, where the %04llu keeps the zeros after the point. Sign and scale are not
    // looked at.
    CodUint64 digits = 0;
    memcpy(&digits, &rows.numbers[r].value, 8);
    // Both values count microseconds, and gmtime_r keeps the host's time zone out of the text. A
    // stamp of 1,500,000 becomes second 1 with 500000 as its fraction.
    time_t dateSecs = time_t(rows.dates[r] / 1000000);
    time_t stampSecs = time_t(rows.stamps[r].timestamp / 1000000);
    tm d{};
    tm t{};
    gmtime_r(&dateSecs, &d);
    gmtime_r(&stampSecs, &t);
    int n = snprintf(out, room,
                     "%d\t%lld\t%.17g\t%llu.%04llu\t%04d-%02d-%02d %02d:%02d:%02d\t%04d-%02d-%02d %02d:%02d:%02d.%06lld"
                     "\t%s\t%s\n",
                     rows.ints[r], static_cast<long long>(rows.bigs[r]), rows.doubles[r],
                     static_cast<unsigned long long>(digits / 10000), static_cast<unsigned long long>(digits % 10000),
                     d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, d.tm_hour, d.tm_min, d.tm_sec, t.tm_year + 1900,
                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     static_cast<long long>(rows.stamps[r].timestamp % 1000000), &rows.slots[size_t(r) * kTextSize],
                     rows.packed.c_str() + cityOffsets(rows)[r]);
    return n > 0 ? size_t(n) : 0;
}

// Returns null when the variable is unset, which the caller turns into a skip; a failed connection
// or DDL ends the process instead. The connection is opened and the tables are rebuilt once per
// process.
PGconn* pgSession()
{
    static PGconn* conn = [] () -> PGconn* {
        const char* info = getenv("ZOR_BENCH_PGCONN");
        if (info == nullptr) {
            return nullptr;
        }
        PGconn* c = PQconnectdb(info);
        if (PQstatus(c) != CONNECTION_OK) {
            fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(c));
            abort();
        }
        // The column dt is a timestamp because a PostgreSQL date would lose the time of day.
        std::string ddl = "DROP TABLE IF EXISTS batch_t; CREATE TABLE batch_t (i integer, b bigint, d double precision, "
                          "n numeric(20, 4), dt timestamp, ts timestamp, name varchar(30), city varchar(63)) "
                          "PARTITION BY HASH (i);";
        // The remainders 0 to 63 together cover modulus 64, so no row can lack a partition.
        for (int p = 0; p < 64; p++) {
            ddl += "CREATE TABLE batch_t" + std::to_string(p) + " PARTITION OF batch_t FOR VALUES WITH (MODULUS 64, "
                   "REMAINDER " + std::to_string(p) + ");";
        }
        // PQexec stops at the first statement that fails and returns the last result, so one
        // status check covers the whole string.
        PGresult* r = PQexec(c, ddl.c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(c));
            abort();
        }
        PQclear(r);
        return c;
    }();
    return conn;
}

void BM_PgCopyHashPartitioned(benchmark::State& state)
{
    PGconn* c = pgSession();
    if (c == nullptr) {
        state.SkipWithError("ZOR_BENCH_PGCONN is not set");
        return;
    }
    static ParamRows rows;
    // Must hold a whole parameter set as text, since copyLine's return values are added up as
    // offsets; 1 MiB leaves about 1 kB a row for 1000 rows.
    std::vector<char> buf(1 << 20);
    double cpuNs = 0;
    for (auto _ : state) {
        // Empties the table so that iterations do not pile up rows. It runs before the CPU clock
        // is read but inside the loop, so it counts towards rows_per_s and not towards
        // cpu_ns_per_row.
        PQclear(PQexec(c, "TRUNCATE batch_t"));
        double cpu0 = threadCpuNs();
        PGresult* r = PQexec(c, "COPY batch_t FROM STDIN");
        if (PQresultStatus(r) != PGRES_COPY_IN) {
            state.SkipWithError(PQerrorMessage(c));
            return;
        }
        PQclear(r);
        for (CodUint32 set = 0; set < kSets; set++) {
            size_t used = 0;
            for (CodUint32 row = 0; row < kSetRows; row++) {
                // The text is formatted anew for each set, so its cost is part of the measured CPU
                // time.
                used += copyLine(rows, row, buf.data() + used, buf.size() - used);
            }
            if (PQputCopyData(c, buf.data(), int(used)) != 1) {
                state.SkipWithError(PQerrorMessage(c));
                return;
            }
        }
        // A null message ends the copy normally; a string here would make the server fail it.
        if (PQputCopyEnd(c, nullptr) != 1) {
            state.SkipWithError(PQerrorMessage(c));
            return;
        }
        // Errors in the rows surface only in this result, as PQputCopyData merely reports that
        // data was queued or sent. The status is saved before PQclear frees the result, while the
        // error text belongs to the connection and can still be read afterwards.
        r = PQgetResult(c);
        bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        cpuNs += threadCpuNs() - cpu0;
        if (!ok) {
            state.SkipWithError(PQerrorMessage(c));
            return;
        }
    }
    double n = static_cast<double>(state.iterations()) * kSets * kSetRows;
    state.counters["rows_per_s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["cpu_ns_per_row"] = cpuNs / n;
}
BENCHMARK(BM_PgCopyHashPartitioned)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
