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

bool localMove(bool wholeBuffers)
{
    MexPool pool{};
    if (mexPoolCreate(&pool, 64ull << 20, 8192, "chnbench") != 0) {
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
        chnClose(ch[1]);
        chnClose(ch[0]);
    }
    if (ch[0] != nullptr) {
        chnFree(&inst, ch, 2);
    }
    chnDestroy(&inst);
    mexPoolDestroy(&pool);
    codCleanError();
    return ok;
}

void BM_LocalChannel(benchmark::State& state, bool wholeBuffers)
{
    source();
    for (auto _ : state) {
        if (!localMove(wholeBuffers)) {
            state.SkipWithError("local channel transfer failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(kTotal * state.iterations()));
}
BENCHMARK_CAPTURE(BM_LocalChannel, stream, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LocalChannel, attach, true)->Unit(benchmark::kMillisecond)->UseRealTime();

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
