// Table queue exchange: port choice from the channels' counters and the bounded waits; blocks,
// messages, end of stream and abort between the two nodes of the fixture, and the received blocks
// that are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "infra/queue/table_queue_fixture.h"

namespace {

TabQueueBlockHead* headOf(const ChnBuff* buff)
{
    return reinterpret_cast<TabQueueBlockHead*>(buff->data);
}

// Hand-built channel records: the port choice only reads their counters.
struct Channels {
    explicit Channels(size_t n) : records(n), pointers(n)
    {
        for (size_t i = 0; i < n; i++) {
            pointers[i] = &records[i];
        }
    }
    std::vector<OxiChannel> records;
    std::vector<OxiChannel*> pointers;
};

TEST(TabQueueExchangeTest, MinLoadReaderPortReadsQueuedMemory)
{
    Channels chans(3);
    TabQueueWriter writer{};
    writer.activeReaderCount = 1;
    writer.channels = nullptr;  // one active reader: no channel is read
    EXPECT_EQ(tabQueueGetMinLoadRPort(&writer), 0);
    writer.channels = chans.pointers.data();
    writer.activeReaderCount = 3;
    const CodUint32 loads[3] = {500, 300, 300};
    for (int i = 0; i < 3; i++) {
        chans.records[i].memAccount.qMemAlloc = loads[i];
    }
    EXPECT_EQ(tabQueueGetMinLoadRPort(&writer), 1) << "the lowest port on ties";
    chans.records[2].memAccount.qMemAlloc = 10;
    EXPECT_EQ(tabQueueGetMinLoadRPort(&writer), 2);
}

TEST(TabQueueExchangeTest, ActivePortScanWrapsFromStart)
{
    Channels chans(4);
    TabQueueReader reader{};
    reader.channels = chans.pointers.data();
    reader.activeWriterCount = 4;
    TabQueueRoute route{99, 0};
    EXPECT_FALSE(tabQueueTryGetActivePort(&reader, &route, 2));
    EXPECT_EQ(route.wPort, 99) << "untouched when no port has data";
    chans.records[0].recvQueue.count = 1;
    EXPECT_TRUE(tabQueueTryGetActivePort(&reader, &route, 2));
    EXPECT_EQ(route.wPort, 0);
    chans.records[3].bkgRecvQueue.count = 2;
    EXPECT_TRUE(tabQueueTryGetActivePort(&reader, &route, 2));
    EXPECT_EQ(route.wPort, 3) << "background-received blocks count too";
}

// A port status for up to 64 peers.
struct PortStatus1 {
    alignas(8) CodUint8 bytes[sizeof(TabQueuePortStatus) + sizeof(CodUint64)]{};
    TabQueuePortStatus& status = *reinterpret_cast<TabQueuePortStatus*>(bytes);
};

// All writers ended and no data: false at once with isEof, no wait (the event stays unsignalled).
TEST(TabQueueExchangeTest, ReaderRouteAtEndReturnsAtOnce)
{
    Channels chans(2);
    PortStatus1 ps;
    ps.status.event.mutex.status = 1;
    TabQueueReader reader{};
    reader.channels = chans.pointers.data();
    reader.portStatus = &ps.status;
    reader.activeWriterCount = 2;
    reader.workingWriterCount = 0;
    TabQueueRoute route{};
    CodBool isEof = COD_FALSE;
    EXPECT_FALSE(tabQueueWaitReaderRoute(&reader, &route, 0, &isEof));
    EXPECT_TRUE(isEof);
    // With a writer still working and the event set, the one wait consumes the signal and rescans.
    reader.workingWriterCount = 1;
    ps.status.event.mutex.status = 0;
    chans.records[1].recvQueue.count = 1;
    EXPECT_TRUE(tabQueueWaitReaderRoute(&reader, &route, 0, &isEof));
    EXPECT_FALSE(isEof);
    EXPECT_EQ(route.wPort, 1);
    chans.records[1].recvQueue.count = 0;
    ps.status.event.mutex.status = 0;
    EXPECT_TRUE(tabQueueWaitR(&reader)) << "a set event is taken at once";
    EXPECT_NE(__atomic_load_n(&ps.status.event.mutex.status, __ATOMIC_RELAXED), 0u) << "and consumed";
}

}  // namespace

namespace {

// Attaches a block of wPort (any port when wPort is negative) as soon as one arrived, or fails.
CodResult attachWhenThere(TabQueueReader* reader, CodInt32 wPort = -1)
{
    CodResult rc = 0;
    CodBool done = COD_FALSE;
    bool ok = waitFor([&] {
        rc = wPort < 0 ? tabQueueTryAttachR(reader, &done) : tabQueueTryAttachRByWport(reader, (CodUint16)wPort, &done);
        return rc != 0 || reader->buff != nullptr;
    });
    EXPECT_TRUE(ok) << "no block arrived";
    return rc;
}

using TabQueueExchangeNodesTest = TabQueueTwoNodeTest;

// A block handed over 250 ms after the start carries 250; attached at 400 ms, 150 goes to the
// latency of the reader's and the writer's port records. The head is on the wire as the block
// head's golden layout says, and the pages chained to a local block reach the reader's server.
TEST_F(TabQueueExchangeNodesTest, LocalBlockCarriesOpenTimeLatencyAndStatistics)
{
    TabQueueWriter* w = n1.writer();
    TabQueueReader* rd = n1.reader(2);
    OxiChannel* wch = w->channels[2];
    const CodUint32 queuedBefore = wch->memAccount.qMemAlloc;
    ChnBuff* buff = fill(w, 2, 7, 100, VmCacheList{11, 12, 2, 0});
    ASSERT_NE(buff, nullptr);
    setClockMs(250);
    ASSERT_EQ(tabQueueDetachW(w), 0);
    EXPECT_EQ(w->buffs[2], nullptr);
    for (TabQueueIOStat* s : {tabQueueGetPortStatW(&n1.queue, 0), tabQueueStatGetW(&n1.queue, 0, 2)}) {
        EXPECT_EQ(s->sendBlocks, 1u);
        EXPECT_EQ(s->rows, 7u);
        EXPECT_EQ(s->sendBytes, 100u);
    }
    EXPECT_EQ(tabQueueGetPortStatW(&n1.queue, 0)->openTime, 250u);
    EXPECT_EQ(n1.ctx.handshakes.load(), 0) << "a local pair has no handshake";

    setClockMs(400);
    CodBool done = COD_TRUE;
    ASSERT_EQ(tabQueueTryAttachR(rd, &done), 0);
    EXPECT_FALSE(done);
    ASSERT_EQ(rd->buff, buff) << "handed over by buffer";
    EXPECT_EQ(rd->route.wPort, 0);
    const CodUint8 wire[12] = {0, 0, 2, 0, 100, 0, 0, 0, 250, 0, 0, 0};
    EXPECT_EQ(memcmp(rd->buff->data, wire, sizeof(wire)), 0);
    EXPECT_EQ(headOf(rd->buff)->rows, 7);
    EXPECT_EQ(tabQueueGetPortStatR(&n1.queue, 2)->latency, 150u);
    EXPECT_EQ(tabQueueGetPortStatW(&n1.queue, 0)->latency, 150u);
    for (TabQueueIOStat* s : {tabQueueGetPortStatR(&n1.queue, 2), tabQueueStatGetR(&n1.queue, 2, 0)}) {
        EXPECT_EQ(s->sendBlocks, 1u);
        EXPECT_EQ(s->rows, 7u);
        EXPECT_EQ(s->sendBytes, 100u);
    }
    EXPECT_EQ(tabQueueStatGetR(&n1.queue, 2, 1)->sendBlocks, 0u);

    setClockMs(500);
    ASSERT_EQ(tabQueueDetachR(rd), 0);
    EXPECT_EQ(rd->buff, nullptr);
    EXPECT_EQ(tabQueueGetPortStatR(&n1.queue, 2)->openTime, 500u);
    EXPECT_EQ(wch->memAccount.qMemAlloc, queuedBefore) << "the buffer is back with its writer";
    std::vector<TabQueueVmCall> vm = n1.ctx.vm();
    ASSERT_EQ(vm.size(), 2u);
    EXPECT_EQ(vm[0].op, "moveOut");
    EXPECT_EQ(vm[1].op, "free");
    for (const TabQueueVmCall& c : vm) {
        EXPECT_EQ(c.vmStart, 11u);
        EXPECT_EQ(c.vmEnd, 12u);
        EXPECT_EQ(c.count, 2u);
    }
    // Nothing left: success with no block, and detaching nothing is harmless.
    ASSERT_EQ(tabQueueTryAttachR(rd, &done), 0);
    EXPECT_EQ(rd->buff, nullptr);
    EXPECT_EQ(tabQueueDetachR(rd), 0);
}

// After the reader port aborts: the attached block goes back from the reader, the writer's block
// is dropped with its pages, later attaches and messages succeed without a buffer or a send.
TEST_F(TabQueueExchangeNodesTest, AbortedReaderPortStopsTheWriterQuietly)
{
    TabQueueWriter* w = n1.writer();
    TabQueueReader* rd = n1.reader(3);
    OxiChannel* wch = w->channels[3];
    ASSERT_NE(fill(w, 3, 1, 8), nullptr);
    ASSERT_EQ(tabQueueDetachW(w), 0);
    ASSERT_EQ(attachWhenThere(rd), 0);
    ASSERT_NE(rd->buff, nullptr);
    ASSERT_NE(fill(w, 3, 4, 40, VmCacheList{21, 22, 1, 0}), nullptr);
    const CodUint64 writeSeq = wch->sender.writeSeq;

    ASSERT_EQ(tabQueueReaderAbortPort(rd, 0), 0);
    EXPECT_EQ(rd->buff, nullptr) << "the attached block is given back";
    EXPECT_TRUE(w->portStatus->isEofBitmap[0] & (1u << 3)) << "the writer learnt of the abort";
    EXPECT_EQ(w->workingReaderCount, 3);
    setClockMs(30);
    ASSERT_EQ(tabQueueDetachW(w), 0);
    EXPECT_EQ(w->buffs[3], nullptr);
    EXPECT_EQ(tabQueueGetPortStatW(&n1.queue, 0)->sendBlocks, 1u) << "the dropped block is not counted";
    EXPECT_EQ(tabQueueGetPortStatW(&n1.queue, 0)->openTime, 30u);
    EXPECT_EQ(wch->sender.writeSeq, writeSeq);
    std::vector<TabQueueVmCall> vm = n1.ctx.vm();
    ASSERT_FALSE(vm.empty());
    EXPECT_EQ(vm.back().op, "free");
    EXPECT_EQ(vm.back().vmStart, 21u);
    EXPECT_EQ(vm.back().count, 1u);

    CodBool aborted = COD_FALSE;
    EXPECT_EQ(tabQueueTryAttachW(w, &aborted), 0);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(w->buffs[3], nullptr);
    char msg[] = "late";
    EXPECT_EQ(tabQueueWriteMsg(w, TabQueueRoute{0, 3}, msg, 4), 0);
    EXPECT_EQ(wch->sender.writeSeq, writeSeq) << "nothing sent";
}

// A reader that aborts while it holds a local block took over that block's pages when it attached
// it: the abort frees them before the buffer goes back, as giving the block back would.
TEST_F(TabQueueExchangeNodesTest, AbortFreesThePagesOfTheAttachedBlock)
{
    TabQueueWriter* w = n1.writer();
    TabQueueReader* rd = n1.reader(2);
    ASSERT_NE(fill(w, 2, 3, 24, VmCacheList{31, 33, 3, 0}), nullptr);
    ASSERT_EQ(tabQueueDetachW(w), 0);
    ASSERT_EQ(attachWhenThere(rd, 0), 0);
    ASSERT_NE(rd->buff, nullptr);
    ASSERT_EQ(tabQueueReaderAbortPort(rd, 0), 0);
    EXPECT_EQ(rd->buff, nullptr);
    std::vector<TabQueueVmCall> vm = n1.ctx.vm();
    ASSERT_EQ(vm.size(), 2u);
    EXPECT_EQ(vm[0].op, "moveOut");
    EXPECT_EQ(vm[1].op, "free");
    EXPECT_EQ(vm[1].vmStart, 31u);
    EXPECT_EQ(vm[1].vmEnd, 33u);
    EXPECT_EQ(vm[1].count, 3u);
}

// The fullest non-empty block of a lower port goes; ties keep the lower port; target 0 does nothing.
TEST_F(TabQueueExchangeNodesTest, DetachAnotherPicksTheFullestLowerPort)
{
    TabQueueWriter* w = n1.writer();
    const CodUint16 rows[3] = {5, 9, 9};
    ChnBuff* buffs[3];
    for (CodUint16 r = 0; r < 3; r++) {
        buffs[r] = fill(w, r, rows[r], 16);
        ASSERT_NE(buffs[r], nullptr);
    }
    w->route.rPort = 3;
    ASSERT_EQ(tabQueueDetachAnotherW(w), 0);
    EXPECT_EQ(w->route.rPort, 3) << "the target is restored";
    EXPECT_EQ(w->buffs[0], buffs[0]);
    EXPECT_EQ(w->buffs[1], nullptr);
    EXPECT_EQ(w->buffs[2], buffs[2]);
    EXPECT_EQ(tabQueueStatGetW(&n1.queue, 0, 1)->rows, 9u);
    w->route.rPort = 0;
    ASSERT_EQ(tabQueueDetachAnotherW(w), 0);
    EXPECT_EQ(w->buffs[0], buffs[0]);
    EXPECT_EQ(w->buffs[2], buffs[2]);
    // An empty block does not count, however many rows it claims.
    headOf(buffs[0])->rows = 20;
    headOf(buffs[0])->dataSize = 0;
    w->route.rPort = 3;
    ASSERT_EQ(tabQueueDetachAnotherW(w), 0);
    EXPECT_EQ(w->buffs[0], buffs[0]);
    EXPECT_EQ(w->buffs[2], nullptr);
    ASSERT_EQ(tabQueueDetachAnotherW(w), 0) << "no candidate left";
    EXPECT_EQ(w->buffs[0], buffs[0]);
    // The remote block arrived whole on node 2.
    ASSERT_EQ(attachWhenThere(n2.reader(1)), 0);
    EXPECT_EQ(headOf(n2.reader(1)->buff)->rows, 9);
    EXPECT_EQ(tabQueueDetachR(n2.reader(1)), 0);
}

// The handshake runs once per remote pair, before its first block, and again after a failure;
// a chained large object is refused for a remote port and the block stays attached.
TEST_F(TabQueueExchangeNodesTest, RemoteBlocksHandshakeOnceAndRefuseChainedLobs)
{
    TabQueueWriter* w = n1.writer();
    OxiChannel* wch = w->channels[0];
    n1.ctx.failHandshakes = 1;
    ChnBuff* buff = fill(w, 0, 1, 10);
    ASSERT_NE(buff, nullptr);
    EXPECT_EQ(tabQueueDetachW(w), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: handshake refused by the test");
    EXPECT_EQ(w->buffs[0], buff) << "the block stays attached";
    EXPECT_FALSE(wch->isConnected);
    EXPECT_EQ(tabQueueGetPortStatW(&n1.queue, 0)->sendBlocks, 0u);
    ASSERT_EQ(tabQueueDetachW(w), 0);
    EXPECT_TRUE(wch->isConnected);
    for (CodUint16 seq = 2; seq <= 3; seq++) {
        ASSERT_NE(fill(w, 0, seq, 10), nullptr);
        ASSERT_EQ(tabQueueDetachW(w), 0);
    }
    EXPECT_EQ(n1.ctx.handshakes.load(), 2);
    {
        std::lock_guard<std::mutex> g(n1.ctx.mu);
        EXPECT_EQ(n1.ctx.handshakeEndpoints, (std::vector<CodUint16>{2, 2}));
        EXPECT_EQ(n1.ctx.writeSeqAtHandshake, (std::vector<CodUint32>{0, 0})) << "before the first block";
    }

    buff = fill(w, 0, 4, 10, VmCacheList{5, 6, 1, 0});
    ASSERT_NE(buff, nullptr);
    EXPECT_EQ(tabQueueDetachW(w), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"parallel outLine lob\" has not been implemented yet");
    EXPECT_EQ(w->buffs[0], buff);
    // Without pages the block goes, and no page id travels to the other node.
    headOf(buff)->vmCacheList = VmCacheList{5, 6, 0, 0};
    ASSERT_EQ(tabQueueDetachW(w), 0);
    EXPECT_EQ(n1.ctx.handshakes.load(), 2);

    TabQueueReader* rd = n2.reader(0);
    for (CodUint16 seq = 1; seq <= 4; seq++) {
        ASSERT_EQ(attachWhenThere(rd), 0);
        EXPECT_EQ(rd->route.wPort, 0);
        EXPECT_EQ(headOf(rd->buff)->rows, seq);
        ASSERT_EQ(tabQueueDetachR(rd), 0);
    }
    EXPECT_EQ(tabQueueStatGetR(&n2.queue, 0, 0)->sendBlocks, 4u);
    EXPECT_EQ(tabQueueStatGetR(&n2.queue, 0, 0)->rows, 10u);
    for (const TabQueueVmCall& c : n2.ctx.vm()) {
        EXPECT_EQ(c.vmStart + c.vmEnd + c.count, 0u) << c.op;
    }
}

// A block from another node whose head names another pair, carries large-object pages or claims
// more data than it holds is given back and fails; it never reaches moveOutVm or freeVm, and the
// good block behind it still arrives.
TEST_F(TabQueueExchangeNodesTest, RemoteBlocksNamingAnotherPairOrCarryingPagesAreRefused)
{
    OxiChannel* wch = n1.writer()->channels[0];  // writer 0 to reader 0 on node 2, driven by hand
    TabQueueReader* rd = n2.reader(0);
    struct Case {
        TabQueueRoute route;
        VmCacheList vm;
        CodUint32 dataSize;
        const char* message;
    } cases[] = {
        {{1, 0}, {}, 8, "internal error: data corrupted, table queue block route 1->0 on port 0->0"},
        {{0, 1}, {}, 8, "internal error: data corrupted, table queue block route 0->1 on port 0->0"},
        {{0, 0}, {3, 4, 1, 0}, 8, "internal error: data corrupted, table queue block with large objects from a remote port"},
        {{0, 0}, {3, 0, 0, 0}, 8, "internal error: data corrupted, table queue block with large objects from a remote port"},
        {{0, 0}, {}, 4096, "internal error: data corrupted, table queue block of 4096 bytes on port 0->0"},
        {{0, 0}, {}, 8, nullptr},
    };
    for (const Case& c : cases) {
        ChnSendFlag flag{};
        ChnBuff* buff = nullptr;
        ASSERT_EQ(chnAttachSendBuff(wch, flag, &buff), 0);
        ASSERT_NE(buff, nullptr);
        TabQueueBlockHead* head = headOf(buff);
        memset(head, 0, sizeof(*head));
        head->route = c.route;
        head->vmCacheList = c.vm;
        head->dataSize = c.dataSize;
        head->rows = 3;
        ASSERT_EQ(chnDetachSendBuff(wch, buff), 0);
        CodResult rc = attachWhenThere(rd, 0);
        if (c.message != nullptr) {
            EXPECT_EQ(rc, -1) << c.message;
            expectError(ERR_CMM_INTERNAL_ERROR, c.message);
            EXPECT_EQ(rd->buff, nullptr);
        } else {
            ASSERT_EQ(rc, 0);
            ASSERT_NE(rd->buff, nullptr);
            ASSERT_EQ(tabQueueDetachR(rd), 0);
        }
    }
    std::vector<TabQueueVmCall> vm = n2.ctx.vm();
    ASSERT_EQ(vm.size(), 2u) << "only the good block";
    EXPECT_EQ(tabQueueGetPortStatR(&n2.queue, 0)->sendBlocks, 1u);
    EXPECT_EQ(tabQueueStatGetR(&n2.queue, 0, 0)->rows, 3u);
    EXPECT_EQ(rd->channels[0]->receiver.copiedSeq, 6 * attr.mss) << "every refused block was given back";
}

// A local block whose head was changed after the hand-over is refused the same way and goes back
// to its writer.
TEST_F(TabQueueExchangeNodesTest, LocalBlockNamingAnotherPairIsGivenBack)
{
    TabQueueWriter* w = n1.writer();
    OxiChannel* wch = w->channels[2];
    const CodUint32 queuedBefore = wch->memAccount.qMemAlloc;
    ChnBuff* buff = fill(w, 2, 1, 8);
    ASSERT_NE(buff, nullptr);
    ASSERT_EQ(tabQueueDetachW(w), 0);
    headOf(buff)->route.rPort = 3;
    CodBool done = COD_FALSE;
    EXPECT_EQ(tabQueueTryAttachR(n1.reader(2), &done), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, table queue block route 0->3 on port 0->2");
    EXPECT_EQ(n1.reader(2)->buff, nullptr);
    EXPECT_EQ(wch->memAccount.qMemAlloc, queuedBefore);
    EXPECT_TRUE(n1.ctx.vm().empty());
    EXPECT_EQ(tabQueueGetPortStatR(&n1.queue, 2)->sendBlocks, 0u);
}

// End of stream from every writer, local and remote, ends every reader; blocks sent before the end
// are still read; one port's end shows on that port only.
TEST_F(TabQueueExchangeNodesTest, WriteEofEndsEveryReader)
{
    TabQueueWriter* w0 = n1.writer();
    ASSERT_NE(fill(w0, 2, 6, 8), nullptr);
    ASSERT_EQ(tabQueueDetachW(w0), 0);
    ASSERT_EQ(tabQueueWriteEof(w0), 0);
    TabQueueReader* rd = n1.reader(2);
    EXPECT_EQ(rd->workingWriterCount, 1);
    CodBool done = COD_TRUE;
    ASSERT_EQ(tabQueueTryAttachRByWport(rd, 1, &done), 0);
    EXPECT_FALSE(done);
    EXPECT_EQ(rd->buff, nullptr);
    ASSERT_EQ(tabQueueTryAttachRByWport(rd, 0, &done), 0);
    EXPECT_TRUE(done);
    ASSERT_NE(rd->buff, nullptr) << "the block sent before the end";
    EXPECT_EQ(headOf(rd->buff)->rows, 6);
    ASSERT_EQ(tabQueueDetachR(rd), 0);

    ASSERT_EQ(tabQueueWriteEof(n2.writer()), 0);
    for (TabQueueNode* n : {&n1, &n2}) {
        for (CodUint16 i = 0; i < 2; i++) {
            TabQueueReader* r = &n->queue.readers[i];
            ASSERT_TRUE(waitFor([&] { return __atomic_load_n(&r->workingWriterCount, __ATOMIC_ACQUIRE) == 0; }))
                << "reader port " << r->route.rPort;
            EXPECT_EQ(__atomic_load_n(&r->portStatus->isEofBitmap[0], __ATOMIC_ACQUIRE), 3u);
        }
    }
    expectReaderAtEnd(rd);
    EXPECT_EQ(tabQueueWriteEof(w0), 0) << "a second end does nothing";
    TabQueueWriter idle{};
    EXPECT_EQ(tabQueueWriteEof(&idle), 0) << "no channels";
}

// Messages outside blocks, local and remote; a read waiting for a message stops at the server's
// abort check.
TEST_F(TabQueueExchangeNodesTest, MessagesTravelOutsideBlocksAndStopAtTheAbortCheck)
{
    TabQueueWriter* w = n1.writer();
    char local[] = "hello";
    ASSERT_EQ(tabQueueWriteMsg(w, TabQueueRoute{0, 2}, local, 5), 0);
    tabQueueFlushWrite(w, 2);
    char got[32] = {};
    ASSERT_EQ(tabQueueReadMsg(n1.reader(2), TabQueueRoute{0, 2}, got, 5), 0);
    EXPECT_STREQ(got, "hello");
    char remote[] = "to the other node";
    ASSERT_EQ(tabQueueWriteMsg(w, TabQueueRoute{0, 1}, remote, sizeof(remote)), 0);
    tabQueueFlushWrite(w, 1);
    memset(got, 0, sizeof(got));
    ASSERT_EQ(tabQueueReadMsg(n2.reader(1), TabQueueRoute{0, 1}, got, sizeof(remote)), 0);
    EXPECT_STREQ(got, remote);

    n2.ctx.abortFlag = true;
    EXPECT_EQ(tabQueueReadMsg(n2.reader(1), TabQueueRoute{0, 1}, got, 4), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: aborted by the test");
    n2.ctx.abortFlag = false;
}

// One writer thread feeds the four reader ports of both nodes while four reader threads take
// blocks as they come and stop at the end of every stream: each port sees its blocks once, in order.
TEST_F(TabQueueExchangeNodesTest, ThreadsExchangeEveryBlockOnceInOrder)
{
    constexpr CodUint16 kPerPort = 60;
    std::atomic<bool> writerFailed{false};
    std::thread writer([&] {
        TabQueueWriter* w = n1.writer();
        for (CodUint32 i = 0; i < 4u * kPerPort && !writerFailed; i++) {
            CodUint16 r = (CodUint16)(i % 4);
            w->route.rPort = r;
            CodBool aborted = COD_FALSE;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (w->buffs[r] == nullptr) {
                if (tabQueueTryAttachW(w, &aborted) != 0 || aborted || std::chrono::steady_clock::now() > deadline) {
                    writerFailed = true;
                    break;
                }
                if (w->buffs[r] == nullptr) {
                    (void)tabQueueWaitW(w);
                }
            }
            if (writerFailed) {
                break;
            }
            TabQueueBlockHead* head = headOf(w->buffs[r]);
            head->rows = (CodUint16)(i / 4 + 1);
            head->dataSize = 8;
            if (tabQueueDetachW(w) != 0) {
                writerFailed = true;
            }
        }
        if (tabQueueWriteEof(w) != 0) {
            writerFailed = true;
        }
    });
    ASSERT_EQ(tabQueueWriteEof(n2.writer()), 0);
    struct Seen {
        std::vector<CodUint16> rows;
        bool failed = false;
    } seen[4];
    std::vector<std::thread> readers;
    for (CodUint16 port = 0; port < 4; port++) {
        TabQueueReader* rd = port < 2 ? n2.reader(port) : n1.reader(port);
        readers.emplace_back([rd, port, &seen] {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline) {
                CodBool done = COD_FALSE;
                if (tabQueueTryAttachR(rd, &done) != 0) {
                    seen[port].failed = true;
                    return;
                }
                if (rd->buff != nullptr) {
                    seen[port].rows.push_back(headOf(rd->buff)->rows);
                    if (rd->route.wPort != 0 || tabQueueDetachR(rd) != 0) {
                        seen[port].failed = true;
                        return;
                    }
                    continue;
                }
                if (done) {
                    return;  // every writer ended before the scan found nothing
                }
                TabQueueRoute route{};
                CodBool isEof = COD_FALSE;
                (void)tabQueueWaitReaderRoute(rd, &route, 0, &isEof);
            }
            seen[port].failed = true;
        });
    }
    writer.join();
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_FALSE(writerFailed);
    for (CodUint16 port = 0; port < 4; port++) {
        EXPECT_FALSE(seen[port].failed) << "reader port " << port;
        ASSERT_EQ(seen[port].rows.size(), kPerPort) << "reader port " << port;
        for (CodUint16 k = 0; k < kPerPort; k++) {
            EXPECT_EQ(seen[port].rows[k], k + 1) << "reader port " << port;
        }
    }
    EXPECT_EQ(tabQueueGetPortStatW(&n1.queue, 0)->sendBlocks, 4u * kPerPort);
    EXPECT_EQ(tabQueueGetPortStatR(&n2.queue, 1)->sendBlocks, kPerPort);
}

}  // namespace

namespace {

// The server copies the channels' counters into the pair records while blocks flow: the writer
// after each hand-over, the readers after each block, while the link thread and the peer writer
// update those counters. Once the streams ended, the records agree with what went through: a local
// pair counts every block on both ends, a remote pair's reader received every byte its writer sent.
TEST_F(TabQueueExchangeNodesTest, StatisticsCopiedWhileBlocksFlow)
{
    constexpr CodUint32 kPerPort = 200;
    constexpr CodUint16 kPorts[2] = {2, 0};  // local to writer 0, then remote
    std::atomic<bool> writerFailed{false};
    std::thread writer([&] {
        TabQueueWriter* w = n1.writer();
        for (CodUint32 i = 0; i < 2 * kPerPort && !writerFailed; i++) {
            CodUint16 r = kPorts[i % 2];
            w->route.rPort = r;
            CodBool aborted = COD_FALSE;
            CodUint32 idle = 0;
            while (w->buffs[r] == nullptr && !writerFailed) {
                if (tabQueueTryAttachW(w, &aborted) != 0 || aborted) {
                    writerFailed = true;
                } else if (w->buffs[r] == nullptr && !tabQueueWaitW(w) && ++idle > 50) {
                    writerFailed = true;
                }
            }
            if (writerFailed) {
                break;
            }
            headOf(w->buffs[r])->rows = 1;
            headOf(w->buffs[r])->dataSize = 64;
            writerFailed = writerFailed || tabQueueDetachW(w) != 0;
            tabQueueCopyWriterStat(w);
        }
        writerFailed = writerFailed || tabQueueWriteEof(w) != 0;
    });
    ASSERT_EQ(tabQueueWriteEof(n2.writer()), 0);
    CodUint32 taken[2] = {0, 0};
    std::vector<std::thread> readers;
    for (int k = 0; k < 2; k++) {
        TabQueueReader* rd = k == 0 ? n1.reader(kPorts[0]) : n2.reader(kPorts[1]);
        readers.emplace_back([rd, k, &taken] {
            CodUint32 idle = 0;
            for (;;) {
                CodBool done = COD_FALSE;
                if (tabQueueTryAttachR(rd, &done) != 0) {
                    return;
                }
                if (rd->buff != nullptr) {
                    taken[k]++;
                    (void)tabQueueDetachR(rd);
                    tabQueueCopyReaderStat(rd);
                } else if (done || (!tabQueueWaitR(rd) && ++idle > 50)) {
                    return;
                }
            }
        });
    }
    writer.join();
    for (std::thread& t : readers) {
        t.join();
    }
    ASSERT_FALSE(writerFailed);
    EXPECT_EQ(taken[0], kPerPort);
    EXPECT_EQ(taken[1], kPerPort);
    tabQueueCopyWriterStat(n1.writer());
    tabQueueCopyReaderStat(n1.reader(kPorts[0]));
    tabQueueCopyReaderStat(n2.reader(kPorts[1]));
    const TabQueueIOStat* localOut = tabQueueStatGetW(&n1.queue, 0, kPorts[0]);
    const TabQueueIOStat* localIn = tabQueueStatGetR(&n1.queue, kPorts[0], 0);
    EXPECT_EQ(localOut->sendBlocks, kPerPort);
    EXPECT_EQ(localIn->recvBlocks, kPerPort);
    EXPECT_EQ(localIn->recvBytes, localOut->sendBytes);
    const TabQueueIOStat* remoteOut = tabQueueStatGetW(&n1.queue, 0, kPorts[1]);
    const TabQueueIOStat* remoteIn = tabQueueStatGetR(&n2.queue, kPorts[1], 0);
    EXPECT_GT(remoteOut->sendBytes, 0u);
    EXPECT_EQ(remoteIn->recvBytes, remoteOut->sendBytes);
}

}  // namespace
