// Message-queue ping-pong: one message bounces between two threads through two queues; the
// time is one round trip (two pushes and two waking pops).
#include <benchmark/benchmark.h>

#include <thread>

#include "queue/oxi_message_queue.h"

namespace {

void BM_MsgQueuePingPong(benchmark::State& state)
{
    CodMsgQueue ping;
    CodMsgQueue pong;
    codMsgQueueInit(&ping);
    codMsgQueueInit(&pong);
    LinkListNode ball = {};
    LinkListNode stop = {};
    std::thread echo([&] {
        for (;;) {
            LinkListNode* node = nullptr;
            codMsgQueuePop(&ping, &node);
            if (node == &stop) {
                return;
            }
            codMsgQueuePush(&pong, node);
        }
    });
    for (auto _ : state) {
        LinkListNode* node = nullptr;
        codMsgQueuePush(&ping, &ball);
        codMsgQueuePop(&pong, &node);
        benchmark::DoNotOptimize(node);
    }
    codMsgQueuePush(&ping, &stop);
    echo.join();
    codMsgQueueDestroy(&ping);
    codMsgQueueDestroy(&pong);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MsgQueuePingPong)->UseRealTime();

}  // namespace
