// HEART_BEAT round trips through the external module client's pool (take a connection, call,
// return it) beside a plain blocking local-socket ping-pong of the same 8-byte packets with the
// same stand-in module server; and database-link execution and fetch of 1,000,000 rows of eight
// values beside the same encoded bytes written to and read from a plain local socket. Set-up (the
// module connection; the socket pair and its peer thread) stays outside the timed span on both
// sides; the module's exchange keeps its protocol's request and reply per batch. The same bytes
// in that exchange with no other work (BM_UdsBatches*) show what waiting for each batch's answer
// costs by itself, and BM_QlkBind and BM_QlkReadRows the client's own work with no exchange.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <thread>

#include "cs/oxi_tcp.h"
#include "variant/var_defs.h"
#include "qlk_internal.h"
#include "qxt_env_internal.h"
#include "qxt_protocol_internal.h"

extern char** environ;

namespace {

// The stand-in in a temporary data folder, for the whole run.
class StandIn {
public:
    StandIn()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/qxt_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir_ = pattern;
        std::string program = QXT_SERVER_PROGRAM;
        std::string scriptFile = script();
        std::ofstream(scriptFile) << "";
        char* argv[] = {program.data(), const_cast<char*>("-d"), dir_.data(), const_cast<char*>("-s"),
                        scriptFile.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = 0;
            return;
        }
        // A generous limit: on a busy machine the stand-in can take many seconds to make its
        // socket; one that ends before that is not waited for.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status;
        while (!std::filesystem::exists(socket()) && std::chrono::steady_clock::now() < until) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~StandIn()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string socket() const { return dir_ + "/instance/qxt.ipc"; }
    std::string script() const { return dir_ + "/script"; }
    void setScript(const std::string& text) const
    {
        std::string tmp = script() + ".tmp";
        std::ofstream(tmp) << text;
        std::filesystem::rename(tmp, script());
    }

private:
    std::string dir_;
    pid_t pid_ = 0;
};

StandIn& standIn()
{
    static StandIn server;
    return server;
}

void BM_QxtHeartbeat(benchmark::State& state)
{
    tcpInit();
    QxtEnv* env = static_cast<QxtEnv*>(calloc(1, sizeof(QxtEnv)));
    snprintf(env->ipcUrl, sizeof(env->ipcUrl), "UDS/%s", standIn().socket().c_str());
    if (qxtCreateConnMngr(env) != 0) {
        state.SkipWithError("no pool");
        free(env);
        return;
    }
    for (auto _ : state) {
        QxtConn* conn = nullptr;
        if (qxtGetConn(env, 1, 1000, &conn) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
        CodResult rc = qxtCall(nullptr, conn, 10000);
        qxtReleaseConn(conn);
        if (rc != 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    qxtDestroyConnMngr(env);
    free(env);
}
BENCHMARK(BM_QxtHeartbeat)->UseRealTime();

void BM_UdsPingPong(benchmark::State& state)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", standIn().socket().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    unsigned char ping[8] = {8, 0, 0, 0, QXT_CMD_HEART_BEAT, 0, 0, 0};
    unsigned char pong[8];
    for (auto _ : state) {
        bool ok = send(fd, ping, 8, MSG_NOSIGNAL) == 8;
        size_t got = 0;
        while (ok && got < 8) {
            ssize_t n = read(fd, pong + got, 8 - got);
            ok = n > 0;
            got += n > 0 ? (size_t)n : 0;
        }
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    close(fd);
}
BENCHMARK(BM_UdsPingPong)->UseRealTime();

constexpr int kRows = 1000000;
constexpr int kParams = 8;
constexpr CodUint32 kRowBytes = kParams * 9;  // eight 8-byte values, each behind its length byte

double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

CodResult heapAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    *out = malloc(size);
    return *out == nullptr ? -1 : 0;
}

// An environment with its pools pointed at the stand-in, and a table of eight BIGINT columns.
struct LinkBench {
    QxtEnv* env = nullptr;
    QlkTable table{};
    QlkColumnDesc columns[kParams];
    std::string names[kParams];
    CodUint16 slots[kParams];
    LinkBench()
    {
        tcpInit();
        env = static_cast<QxtEnv*>(calloc(1, sizeof(QxtEnv)));
        snprintf(env->ipcUrl, sizeof(env->ipcUrl), "UDS/%s", standIn().socket().c_str());
        if (qxtCreateConnMngr(env) != 0 || qlkCreateDataSetPool(env) != 0) {
            free(env);
            env = nullptr;
            return;
        }
        for (int i = 0; i < kParams; i++) {
            names[i] = std::string(1, 'C') + std::to_string(i);
            columns[i] = QlkColumnDesc{{DTYPE_BIGINT, 0, (CodUint16)i, 8, {0, 0}},
                                       {names[i].data(), (CodUint32)names[i].size(), 0}};
            slots[i] = (CodUint16)i;
        }
        table.columns = columns;
        table.slots = slots;
        table.columnCount = kParams;
        MemAllocator heap{nullptr, heapAlloc, nullptr};
        if (qlkGroupColumns(&heap, columns, kParams, &table.columnGroups) != 0) {
            qlkDestroyDataSetPool(env);
            qxtDestroyConnMngr(env);
            free(env);
            env = nullptr;
            return;
        }
        table.name = CodText{const_cast<CodChar*>("T"), 1, 0};
        table.serverAge = qxtEnvServerAge(env);
        // The connection the cursors take is made here, outside the timed span, as the socket pair
        // of the plain socket's runs is.
        QxtConn* conn = nullptr;
        if (qxtGetConn(env, 1, 1000, &conn) == 0) {
            qxtReleaseConn(conn);
        }
    }
    ~LinkBench()
    {
        if (env != nullptr) {
            qlkDestroyDataSetPool(env);
            qxtDestroyConnMngr(env);
            free(env);
        }
    }
};

// The server's loop of an execution: rows rows of eight BIGINT values, each the row's number.
bool bindRows(QxtEnv* env, QlkCursor* cursor, int rows)
{
    Variant v;
    memset(&v, 0, sizeof(v));
    v.type = DTYPE_BIGINT;
    for (int r = 0; r < rows; r++) {
        qlkParamsetBegin(cursor);
        for (CodUint32 p = 0; p < kParams; p++) {
            QlkParamMeta meta{QDBC_PARAM_INPUT, p, DTYPE_BIGINT};
            v.vInt64 = r;
            if (qlkSendParamValue(env, nullptr, cursor, &meta, &v, nullptr) != 0) {
                return false;
            }
        }
        qlkParamsetEnd(cursor);
    }
    return true;
}

void BM_QlkExecute(benchmark::State& state)
{
    standIn().setScript("exec_sink\n");
    LinkBench bench;
    if (bench.env == nullptr) {
        state.SkipWithError("no pools");
        return;
    }
    std::string sql = "INSERT INTO T VALUES(?, ?, ?, ?, ?, ?, ?, ?)";
    double cpu = 0;
    for (auto _ : state) {
        double start = threadCpuSeconds();
        QlkCursor cursor{};
        QlkExecInfo info{kParams, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, (CodUint32)sql.size()};
        CodText text{sql.data(), (CodUint32)sql.size(), 0};
        bool ok = qlkOpenCursor(bench.env, 1, &bench.table, &cursor) == 0 &&
                  qlkExecBegin(bench.env, &cursor, &info) == 0 && qlkConfirmSql(&cursor, &text) == 0;
        ok = ok && bindRows(bench.env, &cursor, kRows);
        ok = ok && qlkExecEnd(bench.env, &cursor, nullptr) == 0;
        qlkCloseCursor(bench.env, &cursor, nullptr);
        cpu += threadCpuSeconds() - start;
        if (!ok) {
            state.SkipWithError("execution failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["cpu_ns_per_row"] = cpu * 1e9 / ((double)state.iterations() * kRows);
}
BENCHMARK(BM_QlkExecute)->UseRealTime()->Unit(benchmark::kMillisecond);

// The binding of BM_QlkExecute alone: one data set's worth of rows bound and laid out again, no
// request sent. What the client's own work costs a row, beside the exchange.
void BM_QlkBind(benchmark::State& state)
{
    LinkBench bench;
    QlkCursor cursor{};
    if (bench.env == nullptr || qlkOpenCursor(bench.env, 1, &bench.table, &cursor) != 0) {
        state.SkipWithError("no pools");
        return;
    }
    std::string sql = "INSERT INTO T VALUES(?, ?, ?, ?, ?, ?, ?, ?)";
    constexpr int kBatch = 7000;  // what fits in one data set
    bool ok = true;
    for (auto _ : state) {
        QlkExecInfo info{kParams, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, (CodUint32)sql.size()};
        CodText text{sql.data(), (CodUint32)sql.size(), 0};
        ok = qlkExecBegin(bench.env, &cursor, &info) == 0 && qlkConfirmSql(&cursor, &text) == 0 &&
             bindRows(bench.env, &cursor, kBatch);
        benchmark::DoNotOptimize(cursor.dataSet->buf);
        if (!ok) {
            break;
        }
    }
    qlkCloseCursor(bench.env, &cursor, nullptr);
    if (!ok) {
        state.SkipWithError("binding failed");
        return;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QlkBind);

// A callee of qlkSendParamValue's shape that only looks at the parameter's short-road entry, kept
// out of line and out of the optimiser's view as the library's is.
__attribute__((noipa)) CodResult sendNothing(QxtEnv*, const VariantEnv*, QlkCursor* cursor, const QlkParamMeta* meta,
                                             const Variant*, CodPointer)
{
    return cursor->dataSet->fixedParams[meta->paramId].typeAndNull == QLK_FIXED_NONE ? -1 : 0;
}

// BM_QlkBind's loop of calls with nothing done in them: what the calls alone cost a row, the floor
// of any binding through one call per value.
void BM_QlkBindCallsOnly(benchmark::State& state)
{
    QlkDataSet set{};
    QlkCursor cursor{};
    cursor.dataSet = &set;
    for (CodUint32 p = 0; p < kParams; p++) {
        set.fixedParams[p] = QlkFixedParam{DTYPE_BIGINT, 8, 0};
    }
    constexpr int kBatch = 7000;
    Variant v;
    memset(&v, 0, sizeof(v));
    v.type = DTYPE_BIGINT;
    for (auto _ : state) {
        for (int r = 0; r < kBatch; r++) {
            qlkParamsetBegin(&cursor);
            for (CodUint32 p = 0; p < kParams; p++) {
                QlkParamMeta meta{QDBC_PARAM_INPUT, p, DTYPE_BIGINT};
                v.vInt64 = r;
                if (sendNothing(nullptr, nullptr, &cursor, &meta, &v, nullptr) != 0) {
                    state.SkipWithError("no entry");
                    return;
                }
            }
            qlkParamsetEnd(&cursor);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QlkBindCallsOnly);

// The server's loop of a query: every row fetched and each of its values read. False when a
// fetch fails.
bool readRows(QxtEnv* env, QlkCursor* cursor, int* rows)
{
    CodInt64 sum = 0;
    for (;;) {
        if (qlkFetch(env, cursor, nullptr) != 0) {
            return false;
        }
        if (cursor->isEof) {
            break;
        }
        for (CodUint32 c = 0; c < kParams; c++) {
            CodBytes value;
            CodBool isNull;
            qlkGetColumnValue(cursor, c, &value, &isNull);
            CodInt64 x;
            memcpy(&x, value.data, 8);
            sum += x;
        }
        (*rows)++;
    }
    benchmark::DoNotOptimize(sum);
    return true;
}

void BM_QlkFetch(benchmark::State& state)
{
    standIn().setScript("synthetic_rows " + std::to_string(kRows) + "\n");
    LinkBench bench;
    if (bench.env == nullptr) {
        state.SkipWithError("no pools");
        return;
    }
    MemAllocator heap{nullptr, heapAlloc, nullptr};
    double cpu = 0;
    for (auto _ : state) {
        double start = threadCpuSeconds();
        QlkCursor cursor{};
        bool ok = qlkOpenCursor(bench.env, 1, &bench.table, &cursor) == 0 &&
                  qlkInitCursorWithWholeColumn(&heap, &cursor) == 0 && qlkQuery(bench.env, &cursor, nullptr, nullptr) == 0;
        int rows = 0;
        ok = ok && readRows(bench.env, &cursor, &rows);
        free(cursor.attr != nullptr ? cursor.attr->projColumnIds : nullptr);
        free(cursor.attr);
        qlkCloseCursor(bench.env, &cursor, nullptr);
        cpu += threadCpuSeconds() - start;
        if (!ok || rows != kRows) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["cpu_ns_per_row"] = cpu * 1e9 / ((double)state.iterations() * kRows);
}
BENCHMARK(BM_QlkFetch)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reading of BM_QlkFetch alone: the rows of one reply, at hand after the query (outside the
// timed span), fetched and read with no request sent.
void BM_QlkReadRows(benchmark::State& state)
{
    constexpr int kBatch = 7000;  // what one reply carries
    standIn().setScript("synthetic_rows " + std::to_string(kBatch) + "\n");
    LinkBench bench;
    if (bench.env == nullptr) {
        state.SkipWithError("no pools");
        return;
    }
    MemAllocator heap{nullptr, heapAlloc, nullptr};
    for (auto _ : state) {
        state.PauseTiming();
        QlkCursor cursor{};
        bool ok = qlkOpenCursor(bench.env, 1, &bench.table, &cursor) == 0 &&
                  qlkInitCursorWithWholeColumn(&heap, &cursor) == 0 &&
                  qlkQuery(bench.env, &cursor, nullptr, nullptr) == 0 && !cursor.dataSet->ackHead.moreData;
        state.ResumeTiming();
        int rows = 0;
        ok = ok && readRows(bench.env, &cursor, &rows);
        state.PauseTiming();
        free(cursor.attr != nullptr ? cursor.attr->projColumnIds : nullptr);
        free(cursor.attr);
        qlkCloseCursor(bench.env, &cursor, nullptr);
        state.ResumeTiming();
        if (!ok || rows != kBatch) {
            state.SkipWithError("reading failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QlkReadRows);

// The rows' bytes in packets of the data set's size, as the client sends and receives them.
std::vector<unsigned char> encodedRows()
{
    std::vector<unsigned char> bytes((size_t)kRows * kRowBytes);
    unsigned char* p = bytes.data();
    for (CodInt64 r = 0; r < kRows; r++) {
        for (int c = 0; c < kParams; c++) {
            *p++ = 8;
            memcpy(p, &r, 8);
            p += 8;
        }
    }
    return bytes;
}

bool moveAll(int fd, unsigned char* p, size_t n, bool out)
{
    while (n > 0) {
        ssize_t got = out ? send(fd, p, n, MSG_NOSIGNAL) : read(fd, p, n);
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= (size_t)got;
    }
    return true;
}

// Every row's bytes through a local socket in 524288-byte writes (or reads); the other end drains
// (or fills) on a thread of its own. With answered, the same bytes in the link's exchange and
// nothing else done: each batch behind an 8-byte head and followed by a 48-byte answer (write),
// or asked for by a 48-byte request (read). No client of a protocol that waits for each batch's
// answer can beat those: they are the floor of the link cases above.
void udsRows(benchmark::State& state, bool write, bool answered)
{
    static std::vector<unsigned char> rows = encodedRows();
    constexpr size_t kChunk = 524288;
    constexpr size_t kHead = 8;
    constexpr size_t kAnswer = 48;
    std::vector<unsigned char> buf(kChunk);
    double cpu = 0;
    for (auto _ : state) {
        // The socket pair and the peer's thread are set up outside the timed span.
        state.PauseTiming();
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.ResumeTiming();
            state.SkipWithError("socketpair failed");
            break;
        }
        std::thread peer([&] {
            std::vector<unsigned char> sink(kChunk);
            unsigned char head[kHead] = {};
            unsigned char answer[kAnswer] = {kAnswer};
            for (size_t at = 0; at < rows.size(); at += kChunk) {
                size_t n = std::min(kChunk, rows.size() - at);
                bool ok = true;
                if (write) {
                    ok = (!answered || moveAll(fds[1], head, kHead, false)) && moveAll(fds[1], sink.data(), n, false) &&
                         (!answered || moveAll(fds[1], answer, kAnswer, true));
                } else {
                    ok = (!answered || (moveAll(fds[1], answer, kAnswer, false) && moveAll(fds[1], head, kHead, true))) &&
                         moveAll(fds[1], const_cast<unsigned char*>(rows.data() + at), n, true);
                }
                if (!ok) {
                    break;
                }
            }
        });
        state.ResumeTiming();
        double start = threadCpuSeconds();
        bool ok = true;
        unsigned char head[kHead] = {};
        unsigned char answer[kAnswer] = {kAnswer};
        for (size_t at = 0; ok && at < rows.size(); at += kChunk) {
            size_t n = std::min(kChunk, rows.size() - at);
            if (write) {
                ok = (!answered || moveAll(fds[0], head, kHead, true)) &&
                     moveAll(fds[0], const_cast<unsigned char*>(rows.data() + at), n, true) &&
                     (!answered || moveAll(fds[0], answer, kAnswer, false));
            } else {
                ok = (!answered || (moveAll(fds[0], answer, kAnswer, true) && moveAll(fds[0], head, kHead, false))) &&
                     moveAll(fds[0], buf.data(), n, false);
            }
        }
        cpu += threadCpuSeconds() - start;
        peer.join();
        state.PauseTiming();
        close(fds[0]);
        close(fds[1]);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["cpu_ns_per_row"] = cpu * 1e9 / ((double)state.iterations() * kRows);
}

// The names the ratio table reads.
BENCHMARK_CAPTURE(udsRows, UdsBatchesWrite, true, true)
    ->Name("BM_UdsBatchesWrite")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(udsRows, UdsBatchesRead, false, true)
    ->Name("BM_UdsBatchesRead")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(udsRows, UdsRowsWrite, true, false)
    ->Name("BM_UdsRowsWrite")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(udsRows, UdsRowsRead, false, false)
    ->Name("BM_UdsRowsRead")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
