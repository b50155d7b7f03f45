// An 8 x 8 table queue moving rows from 8 writer threads to 8 reader threads, beside the blocking
// TCP socket pair of the channel benchmark moving the same bytes.
// - BM_TabQueue8x8Local: one channel instance, all 64 pairs local. Each writer builds 1 Mi rows of
//   32 bytes (writer, reader, sequence, two payload words, checksum) straight into attached 64 KiB
//   blocks for their target reader ports and hands each full block over; each reader takes blocks
//   from whichever writer port has one and checks every field of every row in place, then gives
//   the block back. 256 MiB of rows in all.
// - BM_TabQueue8x8Remote: the same, with reader and writer ports 0-3 in this process and 4-7 in a
//   forked one; the 32 pairs that cross are remote channels whose packets the link double frames
//   over one loopback TCP connection (acknowledgements come back the same way).
// - BM_TcpLoopback: one thread writes those 256 MiB from a pattern buffer in 64 KiB writes, another
//   reads them into a buffer.
// The queue runs time the exchange only (from the start of the threads to the last reader's end,
// both nodes ready); set-up and clean-up are outside. Bytes per second count row bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "channel/oxi_channel.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_memory_ex.h"
#include "support/stream_baselines.h"
#include "support/tab_queue_rows.h"
#include "support/tcp_loopback_bench.h"

namespace {

constexpr CodUint16 kPorts = 8;
constexpr CodUint32 kMss = 65536;
constexpr CodUint32 kInitCwnd = 16;
constexpr CodUint32 kRowsPerWriter = 1u << 20;
constexpr uint64_t kRows = (uint64_t)kPorts * kRowsPerWriter;
constexpr uint64_t kBytes = kRows * sizeof(tqrows::Row);
constexpr uint64_t kPoolSize = 1ull << 30;

using Clock = std::chrono::steady_clock;

OxiChannelAttr benchAttr()
{
    OxiChannelAttr attr = *chnGetInitAttr();
    attr.mss = kMss;
    attr.initCwnd = kInitCwnd;
    return attr;
}

// Seconds of one local exchange, or a negative value when it failed.
double localRun()
{
    MexPool pool{};
    if (mexPoolCreate(&pool, kPoolSize, 8192, "tqbench") != 0) {
        return -1;
    }
    ChnInstance inst{};
    ChnLinkCb none{};
    double seconds = -1;
    if (chnStartup(&inst, &none, nullptr, &pool, 8, 0, 0) == 0) {
        OxiChannelAttr attr = benchAttr();
        {
            tqrows::QueueNode node(kPorts, kPorts, false, 0);
            if (node.open(&inst, &attr, &pool.base, &pool.base.quotaGroup, nullptr).empty()) {
                tqrows::NodeThreads run;
                Clock::time_point t0 = Clock::now();
                run.start(&node, kRowsPerWriter, nullptr);
                run.join();
                Clock::time_point t1 = Clock::now();
                if (run.failures(node, -1).empty() && run.rowsRead() == kRows) {
                    seconds = std::chrono::duration<double>(t1 - t0).count();
                }
            }
            node.close(&pool.base.quotaGroup);
        }
        chnDestroy(&inst);
    }
    mexPoolDestroy(&pool);
    codCleanError();
    return seconds;
}

// One node of the remote run; its exchange time into *seconds. Both nodes tell each other how many
// rows their readers took once their threads are done, so each waits for the other's end.
std::string remoteNode(int fd, int ctl, int index, double* seconds)
{
    MexPool pool{};
    if (mexPoolCreate(&pool, kPoolSize, 8192, "tqbench") != 0) {
        close(fd);
        return "no memory pool";
    }
    OxiChannelAttr attr = benchAttr();
    ChnLinkSide side;
    std::string failed = tqrows::runSocketNode(&side, fd, ctl, index, kPorts, &attr, &pool, [&](tqrows::QueueNode* node) {
        tqrows::NodeThreads run;
        Clock::time_point t0 = Clock::now();
        run.start(node, kRowsPerWriter, nullptr);
        run.join();
        CodUint64 mine = run.rowsRead();
        CodUint64 theirs = 0;
        if (!loopback::writeAll(ctl, &mine, sizeof(mine)) || !loopback::readAll(ctl, &theirs, sizeof(theirs))) {
            return std::string("no end signal from the other node");
        }
        *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        std::string bad = run.failures(*node, -1);
        if (bad.empty() && mine + theirs != kRows) {
            bad = std::to_string(mine + theirs) + " rows arrived of " + std::to_string(kRows);
        }
        return bad;
    });
    mexPoolDestroy(&pool);
    codCleanError();
    return failed;
}

double remoteRun()
{
    double seconds = -1;
    bool ok = baseline::runForkedPair([&](bool forked, int fd, int ctl) {
        double ignored = 0;
        std::string failed = remoteNode(fd, ctl, forked ? 1 : 0, forked ? &ignored : &seconds);
        if (!failed.empty()) {
            fprintf(stderr, "table queue remote run: %s\n", failed.c_str());
        }
        return failed.empty();
    });
    return ok ? seconds : -1;
}

void reportRows(benchmark::State& state)
{
    state.SetBytesProcessed((int64_t)(kBytes * state.iterations()));
    state.counters["rows/s"] = benchmark::Counter((double)(kRows * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TabQueue8x8Local(benchmark::State& state)
{
    for (auto _ : state) {
        double seconds = localRun();
        if (seconds < 0) {
            state.SkipWithError("table queue local exchange failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    reportRows(state);
}
BENCHMARK(BM_TabQueue8x8Local)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TabQueue8x8Remote(benchmark::State& state)
{
    for (auto _ : state) {
        double seconds = remoteRun();
        if (seconds < 0) {
            state.SkipWithError("table queue remote exchange failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    reportRows(state);
}
BENCHMARK(BM_TabQueue8x8Remote)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TcpLoopback(benchmark::State& state)
{
    runTcpLoopback(state, baseline::patternSource(), kBytes, kMss);
    state.counters["rows/s"] = benchmark::Counter((double)(kRows * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TcpLoopback)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
