// Reading a 256 MiB CLOB from zortestd on loopback through qacLobRead in 1 MiB calls: converted
// from the server's UTF-8 to a GBK client, and copied to a UTF-8 client. Beside them, the same
// text converted in memory by iconv alone in 1 MiB steps, the bound the converted read can reach.
// Throughput counts the CLOB's bytes (MB/s of source text).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qac_lob_internal.h"
#include "string/oxi_charset.h"
#include "support/zortestd_fixture.h"

namespace {

constexpr size_t kLobSize = size_t(256) << 20;
constexpr size_t kStep = size_t(1) << 20;

// Mixed ASCII and Chinese text of exactly n bytes (whole characters).
std::string sampleText(size_t n)
{
    const std::string unit = "The quick brown fox \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6 jumps \xE6\xB5\x8B\xE8\xAF\x95 ";
    std::string out;
    out.reserve(n);
    while (out.size() + unit.size() <= n) {
        out += unit;
    }
    out.append(n - out.size(), 'x');
    return out;
}

const std::string& text()
{
    static const std::string t = sampleText(kLobSize);
    return t;
}

struct Session {
    ZorTestServer server;
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    QacLobLocator* lob = nullptr;

    Session()
    {
        // No packet trace: even into /dev/null the server would turn every byte into hex, CPU
        // the client's read is measured against.
        if (!server.start({"--trace", ""})) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        std::string url = "127.0.0.1:" + std::to_string(server.port());
        if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0 ||
            qacConnect(conn, url.c_str(), -2, "DEMO", -2, "demo", -2) != 0 ||
            qacLobDescAlloc(conn, QAC_SQLT_CLOB, &lob) != 0 || qacLobCreateTemporary(conn, lob) != 0) {
            fprintf(stderr, "no LOB session: %s\n", codGetLastErrorMsg());
            abort();
        }
        const std::string& t = text();
        // Each write ends on a character boundary: the client checks its text whole.
        for (size_t at = 0; at < t.size();) {
            size_t end = std::min(at + 8 * kStep, t.size());
            while (end < t.size() && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) {
                end--;
            }
            CodUint64 n = 0;
            if (qacLobWrite(conn, lob, &n, t.data() + at, end - at) != 0) {
                fprintf(stderr, "write failed: %s\n", codGetLastErrorMsg());
                abort();
            }
            at = end;
        }
    }
};

Session& session()
{
    static Session s;
    return s;
}

void readWhole(benchmark::State& state, CodUint32 clientCharset)
{
    Session& s = session();
    s.env->charset = clientCharset;
    std::vector<char> buf(kStep);
    size_t delivered = 0;
    for (auto _ : state) {
        s.lob->readOffset = 0;
        s.lob->cache.len = 0;
        s.lob->cache.readPos = 0;
        delivered = 0;
        for (;;) {
            CodUint64 n = kStep;
            if (qacLobRead(s.conn, s.lob, &n, buf.data(), kStep) != 0) {
                state.SkipWithError(codGetLastErrorMsg());
                return;
            }
            if (n == 0) {
                break;
            }
            delivered += n;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kLobSize));
    state.counters["delivered_MiB"] = double(delivered) / double(1 << 20);
}

void BM_ClobReadUtf8ToGbk(benchmark::State& state)
{
    readWhole(state, GBK);
}
BENCHMARK(BM_ClobReadUtf8ToGbk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ClobReadUtf8Copy(benchmark::State& state)
{
    readWhole(state, UTF8);
}
BENCHMARK(BM_ClobReadUtf8Copy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The conversion alone: iconv over the same text in 1 MiB steps, no network, no LOB code.
void BM_IconvUtf8ToGbkInMemory(benchmark::State& state)
{
    const std::string& t = text();
    std::vector<char> out(kStep * 2);
    iconv_t cd = iconv_open("GBK", "UTF-8");
    for (auto _ : state) {
        char* in = const_cast<char*>(t.data());
        size_t left = t.size();
        while (left > 0) {
            char* o = out.data();
            size_t room = kStep;
            size_t take = std::min(left, kStep);
            size_t inLeft = take;
            iconv(cd, &in, &inLeft, &o, &room);
            left -= take - inLeft;
            benchmark::DoNotOptimize(out.data());
        }
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations() * kLobSize));
}
BENCHMARK(BM_IconvUtf8ToGbkInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
