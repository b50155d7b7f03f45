// Links on loopback beside a plain blocking socket doing the same exchange with the same peer:
// the round trip of an empty request (8-byte head) and its 8-byte answer, with p50 and p99 in
// microseconds, and 32 MiB requests answered by an 8-byte head. The plain socket gets the link's
// settings (no-delay, 2 MiB buffers), so that the ratio measures the send and receive loops.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "cs/oxi_link.h"
#include "cs/oxi_tcp.h"
#include "support/bench_percentiles.h"
#include "support/loopback_peer.h"

namespace {

constexpr CodUint32 kBigPacket = 32U << 20;

// A request packet over an aligned buffer; size is the whole packet.
struct Request {
    explicit Request(CodUint32 size) : store(size / 8 + 1)
    {
        csInitPacket(&packet, reinterpret_cast<CodChar*>(store.data()), size, COD_FALSE);
        csBeginWrite(&packet);
        packet.head->cmd = 0x30;
        packet.offset = size;
        csEndWrite(&packet);
    }
    std::vector<CodUint64> store;
    CsPacket packet{};
};

template <bool kLink>
void roundTrips(benchmark::State& state, CodUint32 requestSize)
{
    tcpInit();
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, kBigPacket + 8); });
    Request request(requestSize);
    Request ack(64);
    CsLink link = {};
    int fd = -1;
    if (kLink) {
        std::string url = "127.0.0.1:" + std::to_string(listener.port());
        if (csConnect(url.c_str(), &link) != 0) {
            state.SkipWithError("connect failed");
        }
    } else {
        fd = loopback::connectPlain(listener, gDefaultSocketAttr.sendBufferSize);
        if (fd < 0) {
            state.SkipWithError("connect failed");
        }
    }
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok;
        if (kLink) {
            ok = link.sendPacket(&link, &request.packet) == 0 && link.recvPacket(&link, &ack.packet) == 0;
        } else {
            ok = loopback::writeAll(fd, request.packet.buf, requestSize) && loopback::readAll(fd, ack.packet.buf, 8);
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    if (kLink) {
        csDisconnect(&link);
    } else if (fd >= 0) {
        close(fd);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * requestSize);
    reportPercentiles(state, &micros);
}

void BM_LinkEmptyRoundTrip(benchmark::State& state)
{
    roundTrips<true>(state, 8);
}
BENCHMARK(BM_LinkEmptyRoundTrip)->MinTime(2.0)->UseRealTime();

void BM_PlainEmptyRoundTrip(benchmark::State& state)
{
    roundTrips<false>(state, 8);
}
BENCHMARK(BM_PlainEmptyRoundTrip)->MinTime(2.0)->UseRealTime();

void BM_Link32MiBPacket(benchmark::State& state)
{
    roundTrips<true>(state, kBigPacket);
}
BENCHMARK(BM_Link32MiBPacket)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Plain32MiBPacket(benchmark::State& state)
{
    roundTrips<false>(state, kBigPacket);
}
BENCHMARK(BM_Plain32MiBPacket)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
