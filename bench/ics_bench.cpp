// Two inter-node managers in this process on 127.0.0.1 beside a plain blocking TCP socket pair
// doing the same exchange: 64 KiB messages streamed one way (bytes per second), and a 64-byte
// request answered by a 64-byte message (p50 and p99 round trip in microseconds). The plain side
// sends the same 28-byte head before each body, so the ratio measures the service's own work.
// The service's answer is awaited by polling a counter the receiving link thread raises, where
// the plain side blocks in its read. The poll yields between looks: a caller that never gives up
// its core keeps a link thread woken there waiting for a scheduler slice, milliseconds of tail.
// Two more round trips split that figure. On the link thread: the handler of each answer sends
// the next request, as a host that carries a conversation on from its receive callback does, so
// no third thread is woken per round trip. Over one-way connections: the plain exchange with the
// request on one connection and the answer on another, as the service's links carry one
// direction each (a node sends on the links it opened and reads on those it accepted); with no
// answer to ride on, each receiving side acknowledges in segments of its own.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ics/ics.h"
#include "ics/ics_link_thread.h"
#include "support/bench_percentiles.h"
#include "support/loopback_peer.h"

namespace {

constexpr CodUint32 kStream = 64u << 10;
constexpr CodUint32 kSmall = 64;
constexpr CodUint16 kPing = 40;
constexpr CodUint16 kPong = 41;

struct Node {
    CodThreadManager threads{};
    IcsManager* mgr = nullptr;
    std::atomic<CodUint64> received{0};
    std::vector<CodUint8> scratch = std::vector<CodUint8>(kStream);
};

Node gNodes[2];

// Round trips chained on node 1's link thread: left counts those still to make; the caller
// sleeps on it meanwhile, off the cores the link threads use.
struct Relay {
    std::atomic<CodUint32> left{0};
    std::chrono::steady_clock::time_point sentAt;
    std::vector<double> micros;
    IcsMsg* ping = nullptr;
};
Relay gRelay;

// Stops both nodes before the records their threads use are destroyed.
struct Stopper {
    ~Stopper()
    {
        for (Node& n : gNodes) {
            if (n.mgr != nullptr) {
                icsDestroy(n.mgr);
                codCloseThreadManager(&n.threads);
                codDestroyThreadManager(&n.threads);
            }
        }
    }
} gStopper;

CodResult readMsg(CodPointer instance, IcsMsgHead* head, IcsLinkReader* reader)
{
    Node* self = static_cast<Node*>(instance);
    if (icsLinkRead(reader, self->scratch.data(), reader->remain) != 0) {
        return -1;
    }
    if (head->cmd == kPing) {
        std::vector<CodChar> buf(ICS_MSG_HEAD_SIZE + kSmall);
        IcsMsgBuilder b;
        icsMsgBuilderInitFix(&b, buf.data(), (CodUint32)buf.size());
        b.msg->head->cmd = kPong;
        b.msg->head->srcNode = head->dstNode;
        b.msg->head->dstNode = head->srcNode;
        b.writer->writeData(&b.buffer, self->scratch.data(), kSmall);
        (void)icsSend(self->mgr, 0, icsMsgBuilderFinish(&b), 5000, 65535);
    }
    if (head->cmd == kPong && gRelay.left.load(std::memory_order_acquire) > 0) {
        auto now = std::chrono::steady_clock::now();
        gRelay.micros.push_back(std::chrono::duration<double, std::micro>(now - gRelay.sentAt).count());
        if (gRelay.left.load(std::memory_order_relaxed) > 1) {
            gRelay.sentAt = std::chrono::steady_clock::now();
            gRelay.left.fetch_sub(1, std::memory_order_acq_rel);
            (void)icsSend(self->mgr, 0, gRelay.ping, 5000, 65535);
        } else {
            gRelay.left.store(0, std::memory_order_release);
            gRelay.left.notify_all();
        }
    }
    self->received.fetch_add(1, std::memory_order_release);
    return 0;
}

void noEvent(CodPointer, const IcsEvent*) {}

// Starts nodes 1 and 2 once for the whole run.
void startNodes()
{
    static bool started = [] {
        for (int i = 0; i < 2; i++) {
            codInitThreadManager(&gNodes[i].threads);
            IcsProfile p;
            memset(&p, 0, sizeof(p));
            p.localId = (CodUint32)(i + 1);
            p.startupVersion = 1;
            memcpy(p.clusterId, "bench-cluster-01", ICS_CLUSTER_ID_SIZE);
            strcpy(p.address, "127.0.0.1:0");
            p.netTimeout = 3000;
            p.heartbeatTimes = 3;
            p.linkMaxLevel = 1;
            p.linkLevels[0] = 1;
            p.readMsg = readMsg;
            p.reportEvent = noEvent;
            p.threadM = &gNodes[i].threads;
            p.instance = &gNodes[i];
            icsCreate(&p, &gNodes[i].mgr);
            icsStartup(gNodes[i].mgr);
        }
        icsAddNode(gNodes[0].mgr, 2, 2, icsGetLocalAddress(gNodes[1].mgr));
        icsAddNode(gNodes[1].mgr, 1, 1, icsGetLocalAddress(gNodes[0].mgr));
        return true;
    }();
    (void)started;
}

struct Message {
    explicit Message(CodUint32 body, CodUint16 cmd) : buf(ICS_MSG_HEAD_SIZE + body, 'm')
    {
        icsMsgBuilderInitFix(&builder, buf.data(), (CodUint32)buf.size());
        builder.msg->head->cmd = cmd;
        builder.msg->head->srcNode = 1;
        builder.msg->head->dstNode = 2;
        builder.msg->offset = (CodUint32)buf.size();
        msg = icsMsgBuilderFinish(&builder);
    }
    std::vector<CodChar> buf;
    IcsMsgBuilder builder{};
    IcsMsg* msg = nullptr;
};

void waitFor(std::atomic<CodUint64>& counter, CodUint64 value)
{
    while (counter.load(std::memory_order_acquire) < value) {
        sched_yield();
    }
}

void BM_IcsSend64K(benchmark::State& state)
{
    startNodes();
    Message m(kStream - ICS_MSG_HEAD_SIZE, 32);
    CodUint64 sent = gNodes[1].received.load();
    for (auto _ : state) {
        if (icsSend(gNodes[0].mgr, 0, m.msg, 5000, 65535) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        sent++;
    }
    waitFor(gNodes[1].received, sent);
    state.SetBytesProcessed((int64_t)state.iterations() * kStream);
}

void BM_IcsRoundTrip64(benchmark::State& state)
{
    startNodes();
    Message m(kSmall, kPing);
    std::vector<double> micros;
    for (auto _ : state) {
        CodUint64 before = gNodes[0].received.load(std::memory_order_acquire);
        auto start = std::chrono::steady_clock::now();
        if (icsSend(gNodes[0].mgr, 0, m.msg, 5000, 65535) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        waitFor(gNodes[0].received, before + 1);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, &micros);
}

// Each iteration a burst of round trips chained on the link thread; percentiles of every one.
void BM_IcsRoundTrip64OnLinkThread(benchmark::State& state)
{
    constexpr CodUint32 kBurst = 100;
    startNodes();
    Message m(kSmall, kPing);
    gRelay.ping = m.msg;
    gRelay.micros.clear();
    for (auto _ : state) {
        gRelay.left.store(kBurst, std::memory_order_release);
        gRelay.sentAt = std::chrono::steady_clock::now();
        if (icsSend(gNodes[0].mgr, 0, m.msg, 5000, 65535) != 0) {
            gRelay.left.store(0);
            state.SkipWithError("send failed");
            break;
        }
        for (CodUint32 left = kBurst; left != 0; left = gRelay.left.load(std::memory_order_acquire)) {
            gRelay.left.wait(left, std::memory_order_acquire);
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kBurst);
    reportPercentiles(state, &gRelay.micros);
}

// Reads head-sized messages (size in the first 4 bytes) and answers pings with an equal message.
void servePlain(int fd)
{
    std::vector<char> buf(kStream);
    for (;;) {
        CodUint32 size = 0;
        if (!loopback::readAll(fd, buf.data(), ICS_MSG_HEAD_SIZE)) {
            return;
        }
        memcpy(&size, buf.data(), sizeof(size));
        CodUint16 cmd = 0;
        memcpy(&cmd, buf.data() + 4, sizeof(cmd));
        if (!loopback::readAll(fd, buf.data() + ICS_MSG_HEAD_SIZE, size - ICS_MSG_HEAD_SIZE)) {
            return;
        }
        if (cmd == kPing && !loopback::writeAll(fd, buf.data(), size)) {
            return;
        }
    }
}

void BM_TcpStream64K(benchmark::State& state)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, servePlain);
    int fd = loopback::connectPlain(listener, gDefaultSocketAttr.sendBufferSize);
    Message m(kStream - ICS_MSG_HEAD_SIZE, 32);
    for (auto _ : state) {
        loopback::writeAll(fd, m.buf.data(), kStream);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
    state.SetBytesProcessed((int64_t)state.iterations() * kStream);
}

// The plain round trips: a ping written on out, its answer read from in.
void timePlainPingPong(benchmark::State& state, int out, int in)
{
    Message m(kSmall, kPing);
    std::vector<char> answer(ICS_MSG_HEAD_SIZE + kSmall);
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        loopback::writeAll(out, m.buf.data(), m.buf.size());
        loopback::readAll(in, answer.data(), answer.size());
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportPercentiles(state, &micros);
}

void BM_TcpPingPong64(benchmark::State& state)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, servePlain);
    int fd = loopback::connectPlain(listener, gDefaultSocketAttr.sendBufferSize);
    timePlainPingPong(state, fd, fd);
    close(fd);
}

// The plain ping-pong with the request on one connection and the answer on another.
void BM_TcpPingPong64OneWay(benchmark::State& state)
{
    loopback::Listener requests(AF_INET);
    loopback::Listener answers(AF_INET);
    std::thread server([&] {
        int in = requests.accept();
        int out = loopback::connectPlain(answers, gDefaultSocketAttr.sendBufferSize);
        std::vector<char> buf(ICS_MSG_HEAD_SIZE + kSmall);
        while (loopback::readAll(in, buf.data(), buf.size()) && loopback::writeAll(out, buf.data(), buf.size())) {
        }
        close(in);
        close(out);
    });
    int out = loopback::connectPlain(requests, gDefaultSocketAttr.sendBufferSize);
    int in = answers.accept();
    timePlainPingPong(state, out, in);
    close(out);
    server.join();
    close(in);
}

}  // namespace

BENCHMARK(BM_IcsSend64K)->UseRealTime();
BENCHMARK(BM_TcpStream64K)->UseRealTime();
BENCHMARK(BM_IcsRoundTrip64)->UseRealTime();
BENCHMARK(BM_TcpPingPong64)->UseRealTime();
BENCHMARK(BM_IcsRoundTrip64OnLinkThread)->UseRealTime();
BENCHMARK(BM_TcpPingPong64OneWay)->UseRealTime();
