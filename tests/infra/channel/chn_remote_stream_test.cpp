// Remote channels end to end over the link double: a stream arrives whole and in order through
// byte-stream reads and through whole-buffer attach and detach; the end of the stream, an abort
// and every injected link fault end cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chn_remote_fixture.h"
#include "support/stream_baselines.h"

#include <signal.h>
#include <sys/wait.h>

namespace {

std::vector<char> randomBytes(size_t n, CodUint64 seed)
{
    std::mt19937_64 rng(seed);
    std::vector<char> out(n);
    for (size_t i = 0; i < n; i += 8) {
        CodUint64 v = rng();
        memcpy(out.data() + i, &v, n - i < 8 ? n - i : 8);
    }
    return out;
}

class ChnRemoteStreamTest : public ChnRemoteBase {
protected:
    // Writes data in pieces of varying size, waits until it is on the link and sends the end.
    static void writeAll(OxiChannel* w, const std::vector<char>& data, CodResult* rc)
    {
        std::mt19937 rng(7);
        size_t at = 0;
        *rc = 0;
        while (at < data.size()) {
            size_t n = 1 + rng() % 20000;
            n = n < data.size() - at ? n : data.size() - at;
            if (chnSendMsg(w, data.data() + at, (CodUint32)n, ChnSendFlag{}) != 0) {
                *rc = -1;
                return;
            }
            at += n;
        }
        if (chnWaitFinish(w) != 0 || chnFinish(w) != 0) {
            *rc = -1;
        }
    }
};

TEST_F(ChnRemoteStreamTest, TenMegabytesArriveInOrderByStreamReads)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    const std::vector<char> data = randomBytes(10u << 20, 42);
    CodResult wrc = -2;
    std::thread writer([&] { writeAll(w, data, &wrc); });
    std::vector<char> got;
    std::vector<char> piece(7000);
    for (;;) {
        CodUint32 n = 0;
        ASSERT_EQ(chnRecvMsg(r, piece.data(), (CodUint32)piece.size(), &n), 0) << codGetErrorMsg();
        got.insert(got.end(), piece.begin(), piece.begin() + n);
        if (n < piece.size()) {
            break;
        }
    }
    writer.join();
    EXPECT_EQ(wrc, 0);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(r->isFin);
    EXPECT_EQ(r->receiver.recvDataBytes, data.size());
    EXPECT_EQ(w->sender.sendDataBytes, data.size());
    // The writer learnt the reader's id from its first packet and the reader learnt the writer's.
    EXPECT_EQ(w->peer.id.value, r->id.value);
    EXPECT_EQ(r->peer.id.value, w->id.value);
    EXPECT_TRUE(a.failures().empty());
    EXPECT_TRUE(b.failures().empty());
}

TEST_F(ChnRemoteStreamTest, TenMegabytesArriveByWholeBuffers)
{
    start();
    OxiChannel *w, *r;
    pair(&w, &r, 3, 4, CHN_OP_REMOTE_WITHOUT_TABQUEUE);
    const std::vector<char> data = randomBytes(10u << 20, 43);
    // Whole-block sends: the payload is written straight into attached blocks.
    std::atomic<bool> writerDone{false};
    std::string writerError;
    std::thread writer([&] {
        size_t at = 0;
        while (at < data.size()) {
            ChnBuff* buff = nullptr;
            if (chnAttachSendBuff(w, ChnSendFlag{}, &buff) != 0 || buff == nullptr) {
                writerError = std::string("attach: ") + codGetErrorMsg();
                break;
            }
            memcpy(buff->data, data.data() + at, attr.mss);
            at += attr.mss;
            chnDetachSendBuff(w, buff);
        }
        if (writerError.empty() && (chnWaitFinish(w) != 0 || chnFinish(w) != 0)) {
            writerError = std::string("finish: ") + codGetErrorMsg();
        }
        writerDone = true;
    });
    // chnAttachRecvBuff answers at once: poll it until everything came or the writer gave up.
    std::vector<char> got;
    while (got.size() < data.size()) {
        ChnBuff* buff = chnAttachRecvBuff(r);
        if (buff == nullptr && writerDone && (CHN_LOAD(r->isFin) || !writerError.empty())) {
            // The FIN's link thread may own the reader and still be moving the last data out of
            // the backlog: taking the channel once waits for that before the final look.
            chnLock(r);
            chnUnlock(r);
            buff = chnAttachRecvBuff(r);
            if (buff == nullptr) {
                break;
            }
        }
        if (buff == nullptr) {
            std::this_thread::yield();
            continue;
        }
        got.insert(got.end(), buff->data, buff->data + buff->dataLen);
        ASSERT_EQ(chnDetachRecvBuff(r, buff), 0);
    }
    writer.join();
    EXPECT_EQ(writerError, "") << "writer unAck " << w->sender.unAckSeq << " next " << w->sender.nextSeq << " write "
                               << w->sender.writeSeq << " wnd " << w->sender.sendWindow << " wndEnd "
                               << w->sender.sendWindEnd << " unAckId " << w->sender.unAckId << " out "
                               << w->sender.packetsOut << " cwnd " << w->sender.ca.congWindow << " queued "
                               << w->sendQueue.count << " qMem " << w->memAccount.qMemAlloc << " limit "
                               << w->memAccount.sendBuffSize << " spares " << w->memAccount.freeListMem
                               << " pending " << w->sendSchedule.pending << "; reader next " << r->receiver.nextSeq
                               << " nextId " << r->receiver.nextId << " copiedId " << r->receiver.copiedId
                               << " ackId " << r->receiver.ackId << " rwnd " << r->receiver.recvWindow << " free "
                               << r->freeList.count << " bufs " << r->memAccount.rBuffCount << " state " << r->state;
    EXPECT_TRUE(got == data);
    EXPECT_EQ(r->receiver.copiedSeq, (CodUint32)data.size());
    for (const ChnSeenPacket& p : a.sent()) {
        EXPECT_EQ(p.head.flag.withoutPx, 1u);
        EXPECT_EQ(p.head.flag.isSpn, 0u);
    }
}

// The nodes as two processes over loopback TCP (the link double's socket mode): each node writes
// its stream to the other and reads the other's, and both check every byte.
class ChnRemoteSocketTest : public ChnRemoteStreamTest {
protected:
    // Starts side's node over fd with a writer to outPort and a reader from inPort. Its channels
    // exist and their port pairs are registered before its link delivers anything, so a peer that
    // is up sooner finds them with its first packets (SYN, found by the port pair).
    std::string openNode(ChnLinkSide* side, int fd, CodUint16 outPort, CodUint16 inPort, OxiChannel* ch[2])
    {
        side->useSocket(fd, attr.mss);
        ChnLinkCb cb = side->callbacks();
        if (chnStartup(&side->inst, &cb, nullptr, &pool, ChnLinkSide::kLinkHead, 1, 1) != 0) {
            return "startup failed";
        }
        side->inst.nodeId = side->node;
        if (chnAlloc(&side->inst, &pool.base, 2, ch) != 2 ||
            chnInit(ch[0], &attr, &pool.base.quotaGroup, CHN_OP_REMOTE_WRITER) != 0 ||
            chnInit(ch[1], &attr, &pool.base.quotaGroup, CHN_OP_REMOTE_READER) != 0) {
            return "channels not opened";
        }
        ch[0]->remoteCtx.peerId.wPort = outPort;
        ch[0]->remoteCtx.peerId.rPort = outPort + 1;
        ch[1]->remoteCtx.peerId.wPort = inPort;
        ch[1]->remoteCtx.peerId.rPort = inPort + 1;
        side->registerPort(outPort, outPort + 1, ch[0]);
        side->registerPort(inPort, inPort + 1, ch[1]);
        side->startDelivery();
        return "";
    }
    // Stops side's link once `ends` writer ends are on it; "" when nothing went wrong on the link.
    static std::string stopNode(ChnLinkSide* side, CodUint32 ends)
    {
        if (!side->stopAfterEnds(ends)) {
            return "the end never reached the link";
        }
        if (!side->failures().empty()) {
            return "delivery failed: " + side->failures().front().second;
        }
        return "";
    }
    static void releaseNode(ChnLinkSide* side, OxiChannel* ch[2])
    {
        for (int i = 0; i < 2; i++) {
            if (ch[i] != nullptr) {
                chnClose(ch[i]);
            }
        }
        if (ch[0] != nullptr) {
            chnFree(&side->inst, ch, 2);
        }
        chnDestroy(&side->inst);
    }
    // Runs node 2 in a child process over fds[1]; the child's result is its exit status.
    template <typename F>
    static pid_t runChild(int fds[2], F node)
    {
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            alarm(120); // a hang ends the child, and with it the parent's reads
            std::string failed = node();
            if (!failed.empty()) {
                fprintf(stderr, "node 2: %s\n", failed.c_str());
            }
            _exit(failed.empty() ? 0 : 1);
        }
        close(fds[1]);
        return child;
    }
    static void expectChildOk(pid_t child)
    {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    // Runs one node on side over fd until both streams are done; "" when every byte arrived.
    std::string runNode(ChnLinkSide* side, int fd, CodUint16 outPort, CodUint16 inPort, const std::vector<char>& out,
                        const std::vector<char>& in)
    {
        OxiChannel* ch[2] = {};
        std::string failed = openNode(side, fd, outPort, inPort, ch);
        CodUint32 ends = 0;
        if (failed.empty()) {
            CodResult wrc = -2;
            std::thread writer([&] { writeAll(ch[0], out, &wrc); });
            std::vector<char> got;
            std::vector<char> piece(9000);
            while (got.size() < in.size()) {
                CodUint32 n = 0;
                if (chnRecvMsg(ch[1], piece.data(), (CodUint32)piece.size(), &n) != 0 || n == 0) {
                    failed = std::string("read failed: ") + codGetErrorMsg();
                    break;
                }
                got.insert(got.end(), piece.begin(), piece.begin() + n);
            }
            writer.join();
            if (wrc == 0) {
                ends = 1;
            } else if (failed.empty()) {
                failed = "write failed";
            }
            if (failed.empty() && got != in) {
                failed = "bytes differ (" + std::to_string(got.size()) + " of " + std::to_string(in.size()) + ")";
            }
        }
        std::string stopped = stopNode(side, ends);
        if (failed.empty()) {
            failed = stopped;
        }
        releaseNode(side, ch);
        if (failed.empty() && rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL] != 0) {
            failed = "memory left after close";
        }
        return failed;
    }
};

TEST_F(ChnRemoteSocketTest, TwoProcessesStreamBothWaysOverLoopbackTcp)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    const std::vector<char> toB = randomBytes(4u << 20, 11);
    const std::vector<char> toA = randomBytes((3u << 20) + 5, 12);
    pid_t child = runChild(fds, [&] { return runNode(&b, fds[1], 3, 1, toA, toB); });
    ASSERT_GE(child, 0);
    EXPECT_EQ(runNode(&a, fds[0], 1, 3, toB, toA), "");
    expectChildOk(child);
}

// chnFinish only hands the writer's end to the background sender. When that sender is slow and
// the node begins to stop before it writes, the end must still reach the peer, whose reader
// otherwise waits for it until its time-out.
TEST_F(ChnRemoteSocketTest, TheWritersEndReachesThePeerWhenItsNodeStops)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    a.useSocket(fds[0], attr.mss);
    b.useSocket(fds[1], attr.mss);
    a.faults.holdEndsUntilStop = true;
    attr.recvTimeout = 3000000;
    start();
    OxiChannel *w, *r;
    pair(&w, &r);
    const std::vector<char> data = randomBytes(10000, 5);
    CodResult wrc = -2;
    writeAll(w, data, &wrc);
    ASSERT_EQ(wrc, 0);
    bool endWritten = false;
    std::thread stopA([&] { endWritten = a.stopAfterEnds(1); });
    // Larger than the stream: the read returns at the end, or fails at its time-out.
    std::vector<char> got(data.size() + 1);
    CodUint32 n = 0;
    EXPECT_EQ(chnRecvMsg(r, got.data(), (CodUint32)got.size(), &n), 0) << codGetErrorMsg();
    EXPECT_TRUE(r->isFin);
    got.resize(n);
    EXPECT_TRUE(got == data);
    b.stopDelivery();
    stopA.join();
    EXPECT_TRUE(endWritten);
    EXPECT_TRUE(a.failures().empty());
    EXPECT_TRUE(b.failures().empty());
}

// The writer's node is up and its first packets are on the link before the reader's node opens:
// they wait there until the reader's channels can take them.
TEST_F(ChnRemoteSocketTest, FirstPacketsWaitForAPeerThatOpensLater)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    attr.recvTimeout = 3000000;
    OxiChannel* chA[2] = {};
    OxiChannel* chB[2] = {};
    ASSERT_EQ(openNode(&a, fds[0], 1, 3, chA), "");
    const std::vector<char> data = randomBytes(10000, 6);
    CodResult wrc = -2;
    writeAll(chA[0], data, &wrc);
    EXPECT_EQ(wrc, 0);
    EXPECT_EQ(openNode(&b, fds[1], 3, 1, chB), "");
    std::vector<char> got(data.size() + 1);
    CodUint32 n = 0;
    EXPECT_EQ(chnRecvMsg(chB[1], got.data(), (CodUint32)got.size(), &n), 0) << codGetErrorMsg();
    got.resize(n);
    EXPECT_TRUE(got == data);
    std::string stoppedA;
    std::thread stopA([&] { stoppedA = stopNode(&a, wrc == 0 ? 1 : 0); });
    EXPECT_EQ(stopNode(&b, 0), "");
    stopA.join();
    EXPECT_EQ(stoppedA, "");
    releaseNode(&a, chA);
    releaseNode(&b, chB);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], 0u);
}

// Losing nothing and waiting without end, between two processes: packets that arrive before
// their reader is registered, a reader that stops reading, ends still queued when a node goes.
class ChnRemoteEndsTest : public ChnRemoteSocketTest {
protected:
    // Starts side's node over fd; its link delivers only once startDelivery is called.
    std::string startNode(ChnLinkSide* side, int fd)
    {
        side->useSocket(fd, attr.mss);
        ChnLinkCb cb = side->callbacks();
        if (chnStartup(&side->inst, &cb, nullptr, &pool, ChnLinkSide::kLinkHead, 1, 1) != 0) {
            return "startup failed";
        }
        side->inst.nodeId = side->node;
        return "";
    }
    // A channel of kind for the port pair (wPort, wPort + 1), which side's lookup answers only
    // when registered.
    OxiChannel* openOn(ChnLinkSide* side, ChnOpType kind, CodUint16 wPort, bool registered)
    {
        OxiChannel* ch = nullptr;
        if (chnAlloc(&side->inst, &pool.base, 1, &ch) != 1) {
            return nullptr;
        }
        if (chnInit(ch, &attr, &pool.base.quotaGroup, kind) != 0) {
            chnFree(&side->inst, &ch, 1);
            return nullptr;
        }
        ch->remoteCtx.peerId.wPort = wPort;
        ch->remoteCtx.peerId.rPort = (CodUint16)(wPort + 1);
        if (registered) {
            side->registerPort(wPort, (CodUint16)(wPort + 1), ch);
        }
        return ch;
    }
    // Closes and frees chs; "" when their memory went back.
    std::string closeAll(ChnLinkSide* side, std::vector<OxiChannel*> chs)
    {
        for (OxiChannel* ch : chs) {
            chnClose(ch);
            chnFree(&side->inst, &ch, 1);
        }
        return rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL] == 0 ? "" : "memory left after close";
    }
    // Node 2's part, over fd: readers for the port pairs of wPorts (registered only when
    // `registered`), its link delivering, body run on the readers; then the node goes. "" when
    // all went well.
    template <typename F>
    std::string readerNode(int fd, std::vector<CodUint16> wPorts, bool registered, F body)
    {
        std::string failed = startNode(&b, fd);
        if (!failed.empty()) {
            return failed;
        }
        std::vector<OxiChannel*> readers;
        for (CodUint16 port : wPorts) {
            OxiChannel* r = openOn(&b, CHN_OP_REMOTE_READER, port, registered);
            if (r == nullptr) {
                failed = "reader not opened";
            } else {
                readers.push_back(r);
            }
        }
        b.startDelivery();
        if (failed.empty()) {
            failed = body(readers);
        }
        b.stopDelivery();
        std::string closed = closeAll(&b, readers);
        chnDestroy(&b.inst);
        return failed.empty() ? closed : failed;
    }
    // Reads r to its end, which must come after exactly `expected`.
    static std::string readToEnd(OxiChannel* r, const std::vector<char>& expected)
    {
        std::vector<char> got(expected.size() + 1);
        CodUint32 n = 0;
        if (chnRecvMsg(r, got.data(), (CodUint32)got.size(), &n) != 0) {
            return std::string("read failed: ") + codGetErrorMsg();
        }
        got.resize(n);
        if (got != expected) {
            return "bytes differ (" + std::to_string(n) + " of " + std::to_string(expected.size()) + ")";
        }
        return CHN_LOAD(r->isFin) ? "" : "no end";
    }
};

// The reader's node links up before its reader is registered: the writer's first packets (data
// and end, all with SYN) find no channel there, are kept, and reach the reader once it reads.
TEST_F(ChnRemoteEndsTest, PacketsBeforeTheReadersRegistrationAreKept)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    attr.recvTimeout = 3000000;
    const std::vector<char> data = randomBytes(10000, 7);
    pid_t child = runChild(fds, [&] {
        return readerNode(fds[1], {1}, false, [&](std::vector<OxiChannel*>& readers) -> std::string {
            if (!waitFor([&] { return stat(b, CHN_STAT_INVALID_ROUTE) >= 1; })) {
                return "nothing arrived";
            }
            b.registerPort(1, 2, readers[0]);
            return readToEnd(readers[0], data);
        });
    });
    ASSERT_GE(child, 0);
    ASSERT_EQ(startNode(&a, fds[0]), "");
    OxiChannel* w = openOn(&a, CHN_OP_REMOTE_WRITER, 1, true);
    ASSERT_NE(w, nullptr);
    a.startDelivery();
    CodResult wrc = -2;
    writeAll(w, data, &wrc);
    EXPECT_EQ(wrc, 0);
    EXPECT_EQ(stopNode(&a, wrc == 0 ? 1 : 0), "");
    EXPECT_EQ(closeAll(&a, {w}), "");
    chnDestroy(&a.inst);
    expectChildOk(child);
}

// The reader stops reading without closing: its window stays shut, and the writer's wait for
// the end ends at the channel's send time-out with the writer's time-out error.
TEST_F(ChnRemoteEndsTest, AReaderThatStallsEndsTheWritersWaitAtItsTimeOut)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = runChild(fds, [&] {
        close(done[1]);
        // The reader never reads: the node only waits for the writer's node to be done.
        return readerNode(fds[1], {1}, true, [&](std::vector<OxiChannel*>&) -> std::string {
            char c = 0;
            return read(done[0], &c, 1) == 1 ? "" : "the writer's node did not finish";
        });
    });
    ASSERT_GE(child, 0);
    close(done[0]);
    ASSERT_EQ(startNode(&a, fds[0]), "");
    OxiChannel* w = openOn(&a, CHN_OP_REMOTE_WRITER, 1, true);
    ASSERT_NE(w, nullptr);
    // A wait that never ends would hang the test: the owner gives up after many slices instead,
    // which the error check below tells apart from the time-out.
    static std::atomic<CodUint32> checks{0};
    checks = 0;
    w->tabQueueCb.checkAbort = [](CodPointer) -> CodInt32 { return ++checks > 500 ? 1 : 0; };
    a.startDelivery();
    const std::vector<char> data = randomBytes(6 * attr.mss, 8);
    EXPECT_EQ(chnSendMsg(w, data.data(), (CodUint32)data.size(), ChnSendFlag{}), 0) << codGetErrorMsg();
    attr.sendTimeout = 100000;
    EXPECT_EQ(chnWaitFinish(w), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel wait write memory failed");
    codCleanError();
    EXPECT_FALSE(chnIsAbnormal(w));
    EXPECT_EQ(write(done[1], "x", 1), 1);
    close(done[1]);
    a.stopDelivery();
    EXPECT_EQ(closeAll(&a, {w}), "");
    chnDestroy(&a.inst);
    expectChildOk(child);
}

// Two writers end while their node's sender is stuck in a write: the first end is in that write,
// the second waits behind it in the sender's queue when the node is destroyed. Both reach the
// readers. The writers' node takes nothing in, so nothing reaches it while it goes.
TEST_F(ChnRemoteEndsTest, DestroyWritesTheEndsStillQueued)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    attr.recvTimeout = 3000000;
    const std::vector<char> data1 = randomBytes(1000, 9);
    const std::vector<char> data2 = randomBytes(1500, 10);
    pid_t child = runChild(fds, [&] {
        return readerNode(fds[1], {1, 3}, true, [&](std::vector<OxiChannel*>& readers) {
            std::string first = readToEnd(readers[0], data1);
            std::string second = readToEnd(readers[1], data2);
            return first.empty() ? second : first;
        });
    });
    ASSERT_GE(child, 0);
    a.faults.holdEndsUntilStop = true;
    ASSERT_EQ(startNode(&a, fds[0]), "");
    OxiChannel* w1 = openOn(&a, CHN_OP_REMOTE_WRITER, 1, true);
    OxiChannel* w2 = openOn(&a, CHN_OP_REMOTE_WRITER, 3, true);
    ASSERT_TRUE(w1 != nullptr && w2 != nullptr);
    ASSERT_EQ(chnSendMsg(w1, data1.data(), (CodUint32)data1.size(), ChnSendFlag{}), 0);
    ASSERT_EQ(chnSendMsg(w2, data2.data(), (CodUint32)data2.size(), ChnSendFlag{}), 0);
    ASSERT_EQ(chnWaitFinish(w1), 0);
    ASSERT_EQ(chnWaitFinish(w2), 0);
    ASSERT_EQ(chnFinish(w1), 0);
    ASSERT_TRUE(waitFor([&] { return a.writes() == 3; }));
    ASSERT_EQ(chnFinish(w2), 0);
    EXPECT_EQ(closeAll(&a, {w1, w2}), "");
    const volatile CodBool* stopAsked = &a.inst.bkgSenders[0].thread.closed;
    std::thread destroyer([&] { chnDestroy(&a.inst); });
    EXPECT_TRUE(waitFor([&] { return __atomic_load_n(stopAsked, __ATOMIC_ACQUIRE); }));
    a.releaseEnds();
    destroyer.join();
    a.stopDelivery();
    expectChildOk(child);
}

// A frame length above link head + channel head + mss is refused before anything is read or
// allocated for it, and ends the link; the smallest frames pass to delivery.
TEST_F(ChnRemoteSocketTest, FrameLengthsAboveTheBoundAreRefused)
{
    const CodUint32 bound = ChnLinkSide::kLinkHead + (CodUint32)sizeof(ChnPacketHead) + attr.mss;
    for (CodUint32 len : {bound + 1, 0xFFFFFFFFu, ChnLinkSide::kLinkHead - 1}) {
        SCOPED_TRACE(len);
        int fds[2];
        ASSERT_TRUE(baseline::tcpPair(fds));
        ChnLinkSide side;
        side.useSocket(fds[1], attr.mss);
        side.startDelivery();
        ASSERT_TRUE(loopback::writeAll(fds[0], &len, sizeof(len)));
        std::vector<char> body(bound + 1, 0);
        loopback::writeAll(fds[0], body.data(), body.size());
        shutdown(fds[0], SHUT_WR);
        side.stopDelivery();
        close(fds[0]);
        auto failures = side.failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first, ERR_CMM_RECV_FAIL);
        EXPECT_NE(failures[0].second.find("frame of " + std::to_string(len) + " bytes refused"), std::string::npos);
    }
}

// Delivery reads a payload from the socket only when it takes the packet: a packet it drops
// unread (addressed to a channel id that names no record) is skipped whole, and the next frame
// is read from its own start.
TEST_F(ChnRemoteSocketTest, AnUnreadPayloadIsSkippedToTheNextFrame)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    a.useSocket(fds[1], attr.mss);
    ChnLinkCb cb = a.callbacks();
    ASSERT_EQ(chnStartup(&a.inst, &cb, nullptr, &pool, ChnLinkSide::kLinkHead, 1, 1), 0);
    a.startDelivery();
    const CodUint32 payload = 100;
    CodUint32 frame = ChnLinkSide::kLinkHead + (CodUint32)sizeof(ChnPacketHead) + payload;
    std::vector<char> bytes(sizeof(frame) + frame, (char)0xFF);
    CodUint16 node = 2;
    CodUint16 link = 0;
    CodUint32 packetLen = frame - ChnLinkSide::kLinkHead;
    memcpy(bytes.data(), &frame, 4);
    memcpy(bytes.data() + 4, &node, 2);
    memcpy(bytes.data() + 6, &link, 2);
    memcpy(bytes.data() + 8, &packetLen, 4);
    ChnPacketHead head{};
    head.flag.isAck = 1;
    head.dstId.value = 5000;
    memcpy(bytes.data() + 12, &head, sizeof(head));
    const CodUint32 refused = ChnLinkSide::kLinkHead + (CodUint32)sizeof(ChnPacketHead) + attr.mss + 1;
    ASSERT_TRUE(loopback::writeAll(fds[0], bytes.data(), bytes.size()));
    ASSERT_TRUE(loopback::writeAll(fds[0], &refused, sizeof(refused)));
    shutdown(fds[0], SHUT_WR);
    a.stopDelivery();
    close(fds[0]);
    EXPECT_EQ(stat(a, CHN_STAT_INVALID_ROUTE), 1u);
    auto failures = a.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].second.find("frame of " + std::to_string(refused) + " bytes refused"), std::string::npos)
        << failures[0].second;
    chnDestroy(&a.inst);
}

// Reads on the link are buffered: heads are taken from what one read brought in, and a payload
// read also takes the next frame's head. Frames of every size around those bounds (empty, a head's
// worth, the read buffer's size, above it), arriving in pieces that split lengths, heads and
// payloads anywhere, are each delivered once and keep the link in step with the frame bounds:
// the frame after them is the one refused, by its own length.
TEST_F(ChnRemoteSocketTest, FramesSplitAnywhereStayInStep)
{
    const CodUint32 head = ChnLinkSide::kLinkHead + (CodUint32)sizeof(ChnPacketHead);
    const CodUint32 refused = head + attr.mss + 1;
    std::vector<char> stream;
    CodUint32 frames = 0;
    for (CodUint32 payload : {0u, 1u, 3u, 4u, 5u, 43u, 44u, 45u, 4011u, 4052u, 4055u, 4056u, 4057u, 4095u, 4096u,
                              0u, 4096u, 1u}) {
        CodUint32 frame = head + payload;
        CodUint16 node = 2;
        CodUint16 link = 0;
        CodUint32 packetLen = frame - ChnLinkSide::kLinkHead;
        ChnPacketHead ph{};
        ph.flag.isAck = 1;
        ph.dstId.value = 5000 + frames;
        size_t at = stream.size();
        stream.resize(at + sizeof(frame) + frame, (char)(0x30 + frames));
        memcpy(stream.data() + at, &frame, 4);
        memcpy(stream.data() + at + 4, &node, 2);
        memcpy(stream.data() + at + 6, &link, 2);
        memcpy(stream.data() + at + 8, &packetLen, 4);
        memcpy(stream.data() + at + 12, &ph, sizeof(ph));
        frames++;
    }
    stream.insert(stream.end(), (const char*)&refused, (const char*)&refused + sizeof(refused));
    for (size_t piece : {(size_t)1, (size_t)7, (size_t)45, (size_t)4099, stream.size()}) {
        SCOPED_TRACE(piece);
        int fds[2];
        ASSERT_TRUE(baseline::tcpPair(fds));
        int one = 1;
        setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        ChnLinkSide side;
        side.useSocket(fds[1], attr.mss);
        ChnLinkCb cb = side.callbacks();
        ASSERT_EQ(chnStartup(&side.inst, &cb, nullptr, &pool, ChnLinkSide::kLinkHead, 1, 1), 0);
        side.startDelivery();
        for (size_t at = 0; at < stream.size(); at += piece) {
            size_t n = piece < stream.size() - at ? piece : stream.size() - at;
            ASSERT_TRUE(loopback::writeAll(fds[0], stream.data() + at, n));
        }
        shutdown(fds[0], SHUT_WR);
        side.stopDelivery();
        close(fds[0]);
        EXPECT_EQ(stat(side, CHN_STAT_INVALID_ROUTE), frames);
        auto failures = side.failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].second.find("frame of " + std::to_string(refused) + " bytes refused"), std::string::npos)
            << failures[0].second;
        chnDestroy(&side.inst);
    }
}

// Closing a channel after its node stopped still writes (the close packet); in socket mode that
// write is dropped like one into a stopped FIFO, never sent to a peer object that is not there.
TEST_F(ChnRemoteSocketTest, WritesAfterTheStopAreDropped)
{
    int fds[2];
    ASSERT_TRUE(baseline::tcpPair(fds));
    ChnLinkSide side;
    side.useSocket(fds[1], attr.mss);
    side.startDelivery();
    shutdown(fds[0], SHUT_WR);
    side.stopDelivery();
    ChnLinkCb cb = side.callbacks();
    char packet[ChnLinkSide::kLinkHead + sizeof(ChnPacketHead) + 16] = {};
    EXPECT_EQ(cb.write(cb.ctx, 0, packet, sizeof(packet)), 0);
    char rest = 0;
    EXPECT_EQ(recv(fds[0], &rest, 1, 0), 0);  // nothing arrived after the end of the stream
    close(fds[0]);
}

} // namespace
