// Local channels moving 1 GiB from one thread to another (64 KiB mss), as a byte stream and as
// whole buffers, beside a blocking TCP socket pair on 127.0.0.1 and a memcpy ring between the same
// two threads. Bytes per second count payload bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel/oxi_channel.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_memory_ex.h"
#include "support/chn_link_double.h"
#include "support/stream_baselines.h"

namespace {

constexpr uint64_t kTotal = 1ull << 30;
constexpr uint32_t kMss = 65536;
// A 2 MiB send limit (2 x mss x initCwnd): 32 blocks in flight, as many as the ring below holds in half.
constexpr uint32_t kInitCwnd = 16;

const std::string& source()
{
    static const std::string s = [] {
        std::string t(4u << 20, '\0');
        for (size_t i = 0; i < t.size(); i++) {
            t[i] = (char)(i * 2654435761u >> 13);
        }
        return t;
    }();
    return s;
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

// Two channel instances in one process joined by the link double (every packet copied once more
// on its way, as a host link would): total bytes in writes of piece bytes. Only the transfer is
// timed, as above.
bool remoteMove(benchmark::State& state, uint64_t total, uint32_t piece, bool nagleOff)
{
    state.PauseTiming();
    MexPool pool{};
    if (mexPoolCreate(&pool, 256ull << 20, 8192, "chnbench") != 0) {
        state.ResumeTiming();
        return false;
    }
    ChnLinkSide a;
    ChnLinkSide b;
    a.node = 1;
    b.node = 2;
    a.peer = &b;
    b.peer = &a;
    bool ok = true;
    for (ChnLinkSide* side : {&a, &b}) {
        ChnLinkCb cb = side->callbacks();
        ok = ok && chnStartup(&side->inst, &cb, nullptr, &pool, ChnLinkSide::kLinkHead, 1, 1) == 0;
        side->inst.nodeId = side->node;
        side->startDelivery();
    }
    OxiChannelAttr attr = *chnGetInitAttr();
    attr.mss = kMss;
    attr.initCwnd = kInitCwnd;
    OxiChannel* w = nullptr;
    OxiChannel* r = nullptr;
    ok = ok && chnAlloc(&a.inst, &pool.base, 1, &w) == 1 && chnAlloc(&b.inst, &pool.base, 1, &r) == 1;
    ok = ok && chnInit(w, &attr, &pool.base.quotaGroup, CHN_OP_REMOTE_WRITER) == 0 &&
         chnInit(r, &attr, &pool.base.quotaGroup, CHN_OP_REMOTE_READER) == 0;
    if (ok) {
        w->remoteCtx.peerId.wPort = 1;
        w->remoteCtx.peerId.rPort = 2;
        r->remoteCtx.peerId = w->remoteCtx.peerId;
        a.registerPort(1, 2, w);
        b.registerPort(1, 2, r);
        w->nagleFlag.isOff = nagleOff ? 1 : 0;
        const std::string& src = source();
        state.ResumeTiming();
        std::thread writer([&] {
            ChnSendFlag flag{};
            for (uint64_t done = 0; done < total; done += piece) {
                const char* p = src.data() + done % (src.size() - piece + 1);
                if (chnSendMsg(w, p, piece, flag) != 0) {
                    ok = false;
                    break;
                }
            }
            if (ok && (chnWaitFinish(w) != 0 || chnFinish(w) != 0)) {
                ok = false;
            }
        });
        std::vector<char> out(kMss);
        for (uint64_t done = 0; done < total && ok;) {
            CodUint32 got = 0;
            if (chnRecvMsg(r, out.data(), kMss, &got) != 0 || got == 0) {
                ok = false;
            }
            done += got;
        }
        writer.join();
        state.PauseTiming();
    }
    a.stopDelivery();
    b.stopDelivery();
    if (w != nullptr) {
        chnClose(w);
        chnFree(&a.inst, &w, 1);
    }
    if (r != nullptr) {
        chnClose(r);
        chnFree(&b.inst, &r, 1);
    }
    chnDestroy(&a.inst);
    chnDestroy(&b.inst);
    mexPoolDestroy(&pool);
    codCleanError();
    state.ResumeTiming();
    return ok;
}

void BM_RemoteChannel(benchmark::State& state)
{
    source();
    for (auto _ : state) {
        if (!remoteMove(state, kTotal, kMss, false)) {
            state.SkipWithError("remote channel transfer failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(kTotal * state.iterations()));
}
BENCHMARK(BM_RemoteChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64-byte writes: coalesced into full packets either way; Nagle decides how many short ones leave.
void BM_RemoteSmallWrites(benchmark::State& state, bool nagleOff)
{
    constexpr uint64_t kSmallTotal = 32ull << 20;
    source();
    for (auto _ : state) {
        if (!remoteMove(state, kSmallTotal, 64, nagleOff)) {
            state.SkipWithError("remote channel transfer failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(kSmallTotal * state.iterations()));
}
BENCHMARK_CAPTURE(BM_RemoteSmallWrites, nagle_on, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RemoteSmallWrites, nagle_off, true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TcpLoopback(benchmark::State& state)
{
    source();
    for (auto _ : state) {
        if (!baseline::tcpMove(source(), kTotal, kMss)) {
            state.SkipWithError("TCP loopback transfer failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(kTotal * state.iterations()));
}
BENCHMARK(BM_TcpLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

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
