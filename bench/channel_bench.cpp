// Local channels moving 1 GiB from one thread to another (64 KiB mss), as a byte stream and as
// whole buffers, and remote channels between two processes over the link double's socket mode,
// beside a blocking TCP socket pair on 127.0.0.1 and a memcpy ring between two threads. Bytes per
// second count payload bytes.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel/oxi_channel.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_memory_ex.h"
#include "support/chn_link_double.h"
#include "support/stream_baselines.h"
#include "support/tcp_loopback_bench.h"

namespace {

constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kMss = 65536;
// A 2 MiB send limit (2 x mss x initCwnd): 32 blocks in flight, as many as the ring below holds in half.
constexpr uint32_t kInitCwnd = 16;

const std::string& source()
{
    return baseline::patternSource();
}

// Only the transfer is timed: stopping the instance joins its timer thread, which may sit out its
// whole poll interval.
bool localMove(benchmark::State& state, bool wholeBuffers)
{
    state.PauseTiming();
    MexPool pool{};
    if (mexPoolCreate(&pool, 64ull << 20, 8192, "chnbench") != 0) {
        state.ResumeTiming();
        return false;
    }
    ChnInstance inst{};
    ChnLinkCb none{};
    bool ok = chnStartup(&inst, &none, nullptr, &pool, 8, 0, 0) == 0;
    OxiChannelAttr attr = *chnGetInitAttr();
    attr.mss = kMss;
    attr.initCwnd = kInitCwnd;
    OxiChannel* ch[2] = {};
    ok = ok && chnAlloc(&inst, &pool.base, 2, ch) == 2;
    ok = ok && chnInit(ch[0], &attr, &pool.base.quotaGroup, CHN_OP_LOCAL_WRITER) == 0 &&
         chnInit(ch[1], &attr, &pool.base.quotaGroup, CHN_OP_LOCAL_READER) == 0;
    if (ok) {
        chnBindLocal(ch[0], ch[1]);
        const std::string& src = source();
        state.ResumeTiming();
        std::thread writer([&] {
            ChnSendFlag flag{};
            for (uint64_t done = 0; done < kTotal; done += kMss) {
                const char* p = src.data() + done % (src.size() - kMss + 1);
                if (wholeBuffers) {
                    ChnBuff* b = nullptr;
                    if (chnAttachSendBuff(ch[0], flag, &b) != 0 || b == nullptr) {
                        ok = false;
                        break;
                    }
                    memcpy(b->data, p, kMss);
                    chnDetachSendBuff(ch[0], b);
                } else if (chnSendMsg(ch[0], p, kMss, flag) != 0) {
                    ok = false;
                    break;
                }
            }
        });
        std::vector<char> out(kMss);
        for (uint64_t done = 0; done < kTotal && ok;) {
            if (wholeBuffers) {
                ChnBuff* b = chnAttachRecvBuff(ch[1]);
                if (b == nullptr) {
                    CodUint32 timeouts = 0;
                    if (__atomic_load_n(&ch[1]->recvQueue.count, __ATOMIC_ACQUIRE) == 0) {
                        oxiMutexTimedLockUs(&ch[1]->memAccount.recvEvent.mutex, 40000);
                    }
                    (void)timeouts;
                    continue;
                }
                memcpy(out.data(), b->data, b->dataLen);
                done += b->dataLen;
                chnDetachRecvBuff(ch[1], b);
            } else {
                CodUint32 got = 0;
                if (chnRecvMsg(ch[1], out.data(), kMss, &got) != 0) {
                    ok = false;
                }
                done += got;
            }
        }
        writer.join();
        state.PauseTiming();
        chnClose(ch[1]);
        chnClose(ch[0]);
    }
    if (ch[0] != nullptr) {
        chnFree(&inst, ch, 2);
    }
    chnDestroy(&inst);
    mexPoolDestroy(&pool);
    codCleanError();
    state.ResumeTiming();
    return ok;
}

void BM_LocalChannel(benchmark::State& state, bool wholeBuffers)
{
    source();
    for (auto _ : state) {
        if (!localMove(state, wholeBuffers)) {
            state.SkipWithError("local channel transfer failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(kTotal * state.iterations()));
}
BENCHMARK_CAPTURE(BM_LocalChannel, stream, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LocalChannel, attach, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pool's first pages are faulted in with the pool, as a long-running node's are: a fresh
// process would otherwise pay the first touch of every block (huge pages cleared, on the host as
// well) inside the timed transfer, which the TCP pair, whose socket buffers come warm from the
// kernel, does not. The pool is carved from its start and a transfer carves about 20 MiB a side.
void prefault(MexPool* pool)
{
    constexpr size_t kUsed = 64u << 20;
    const MemEden& eden = pool->base.eden;
    size_t size = (size_t)(eden.end - eden.start);
    (void)madvise(eden.start, size < kUsed ? size : kUsed, MADV_POPULATE_WRITE);
}

// One node of a remote pair in its own process, joined to the other over loopback TCP by the link
// double's socket mode (each packet framed and copied through the socket, acks and window updates
// coming back the same way): node 1 writes total bytes in writes of piece bytes, node 2 reads them.
// With wholeBuffers the nodes move mss blocks as the table queue does: the writer fills each
// attached block in place and the reader takes each received block whole, so the bytes are copied
// once into the block and otherwise only by the link.
// The nodes meet on ctl twice: once both are set up, and once the reader has every byte; the writer
// times the span between, so neither the fork nor either node's set-up or clean-up is in it.
bool remoteNode(bool writing, int fd, int ctl, uint64_t total, uint32_t piece, bool nagleOff, bool wholeBuffers,
                double* seconds)
{
    MexPool pool{};
    if (mexPoolCreate(&pool, 256ull << 20, 8192, "chnbench") != 0) {
        close(fd);
        return false;
    }
    prefault(&pool);
    ChnLinkSide side;
    side.node = writing ? 1 : 2;
    side.recordSent = false;
    side.useSocket(fd, kMss);
    ChnLinkCb cb = side.callbacks();
    bool ok = chnStartup(&side.inst, &cb, nullptr, &pool, ChnLinkSide::kLinkHead, 1, 1) == 0;
    side.inst.nodeId = side.node;
    OxiChannelAttr attr = *chnGetInitAttr();
    attr.mss = kMss;
    attr.initCwnd = kInitCwnd;
    OxiChannel* ch = nullptr;
    ok = ok && chnAlloc(&side.inst, &pool.base, 1, &ch) == 1;
    ok = ok && chnInit(ch, &attr, &pool.base.quotaGroup, writing ? CHN_OP_REMOTE_WRITER : CHN_OP_REMOTE_READER) == 0;
    if (ok) {
        ch->remoteCtx.peerId.wPort = 1;
        ch->remoteCtx.peerId.rPort = 2;
        side.registerPort(1, 2, ch);
    }
    // Only now: the writer's first packets are found by their port pair, and one that came before
    // the reader's channel was registered would be dropped for good.
    side.startDelivery();
    char signal = ok ? 'r' : 'x';
    ok = loopback::writeAll(ctl, &signal, 1) && loopback::readAll(ctl, &signal, 1) && signal == 'r' && ok;
    if (ok) {
        if (writing) {
            ch->nagleFlag.isOff = nagleOff ? 1 : 0;
            const std::string& src = source();
            ChnSendFlag flag{};
            auto t0 = std::chrono::steady_clock::now();
            for (uint64_t done = 0; done < total && ok; done += piece) {
                const char* p = src.data() + done % (src.size() - piece + 1);
                if (wholeBuffers) {
                    ChnBuff* b = nullptr;
                    ok = chnAttachSendBuff(ch, flag, &b) == 0 && b != nullptr;
                    if (ok) {
                        memcpy(b->data, p, piece);
                        ok = chnDetachSendBuff(ch, b) == 0;
                    }
                } else {
                    ok = chnSendMsg(ch, p, piece, flag) == 0;
                }
            }
            ok = ok && chnWaitFinish(ch) == 0 && chnFinish(ch) == 0;
            ok = loopback::readAll(ctl, &signal, 1) && signal == 'd' && ok;
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        } else {
            std::vector<char> out(kMss);
            for (uint64_t done = 0; done < total && ok;) {
                if (wholeBuffers) {
                    ChnBuff* b = chnAttachRecvBuff(ch);
                    if (b == nullptr) {
                        // Attaching never waits: sleep until delivery wakes the reader.
                        ok = !chnIsAbnormal(ch);
                        if (__atomic_load_n(&ch->recvQueue.count, __ATOMIC_ACQUIRE) == 0 &&
                            __atomic_load_n(&ch->bkgRecvQueue.count, __ATOMIC_ACQUIRE) == 0) {
                            oxiMutexTimedLockUs(&ch->memAccount.recvEvent.mutex, 40000);
                        }
                        continue;
                    }
                    done += b->dataLen;
                    chnDetachRecvBuff(ch, b);
                    continue;
                }
                CodUint32 got = 0;
                ok = chnRecvMsg(ch, out.data(), kMss, &got) == 0 && got > 0;
                done += got;
            }
            signal = ok ? 'd' : 'x';
            ok = loopback::writeAll(ctl, &signal, 1) && ok;
        }
    }
    // Returns once the other process has stopped too: for the writer, after the reader has it all.
    side.stopDelivery();
    ok = ok && side.failures().empty();
    if (ch != nullptr) {
        chnClose(ch);
        chnFree(&side.inst, &ch, 1);
    }
    chnDestroy(&side.inst);
    mexPoolDestroy(&pool);
    codCleanError();
    return ok;
}

// Seconds of one remote transfer, or a negative value when it failed.
double remoteMove(uint64_t total, uint32_t piece, bool nagleOff, bool wholeBuffers = false)
{
    double seconds = -1;
    bool ok = baseline::runForkedPair([&](bool forked, int fd, int ctl) {
        double ignored = 0;
        return remoteNode(!forked, fd, ctl, total, piece, nagleOff, wholeBuffers, forked ? &ignored : &seconds);
    });
    return ok ? seconds : -1;
}

void remoteChannel(benchmark::State& state, bool wholeBuffers)
{
    source();
    for (auto _ : state) {
        double seconds = remoteMove(kTotal, kMss, false, wholeBuffers);
        if (seconds < 0) {
            state.SkipWithError("remote channel transfer failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed((int64_t)(kTotal * state.iterations()));
}

void BM_RemoteChannel(benchmark::State& state)
{
    remoteChannel(state, false);
}
BENCHMARK(BM_RemoteChannel)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RemoteChannelAttach(benchmark::State& state)
{
    remoteChannel(state, true);
}
BENCHMARK(BM_RemoteChannelAttach)->Unit(benchmark::kMillisecond)->UseManualTime();

// 64-byte writes: coalesced into full packets either way; Nagle decides how many short ones leave.
void BM_RemoteSmallWrites(benchmark::State& state, bool nagleOff)
{
    constexpr uint64_t kSmallTotal = 32ull << 20;
    source();
    for (auto _ : state) {
        double seconds = remoteMove(kSmallTotal, 64, nagleOff);
        if (seconds < 0) {
            state.SkipWithError("remote channel transfer failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed((int64_t)(kSmallTotal * state.iterations()));
}
BENCHMARK_CAPTURE(BM_RemoteSmallWrites, nagle_on, false)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_RemoteSmallWrites, nagle_off, true)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TcpLoopback(benchmark::State& state)
{
    runTcpLoopback(state, source(), kTotal, kMss);
}
BENCHMARK(BM_TcpLoopback)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MemcpyThreads(benchmark::State& state)
{
    source();
    for (auto _ : state) {
        baseline::memcpyRing(source(), kTotal, kMss);
    }
    state.SetBytesProcessed((int64_t)(kTotal * state.iterations()));
}
BENCHMARK(BM_MemcpyThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
