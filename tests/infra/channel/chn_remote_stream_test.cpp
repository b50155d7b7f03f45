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
    // exist and their port pairs are registered before its link delivers anything: a peer that is
    // up sooner sends its first packets (SYN, found by the port pair) at once, and one that found
    // no channel would be dropped, its writer waiting for an acknowledgement that never comes.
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
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        alarm(120);  // a hang ends the child, and with it the parent's reads
        std::string failed = runNode(&b, fds[1], 3, 1, toA, toB);
        if (!failed.empty()) {
            fprintf(stderr, "node 2: %s\n", failed.c_str());
        }
        _exit(failed.empty() ? 0 : 1);
    }
    close(fds[1]);
    EXPECT_EQ(runNode(&a, fds[0], 1, 3, toB, toA), "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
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
// unread (a SYN for ports nobody registered) is skipped whole, and the next frame is read from
// its own start.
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
    head.flag.isSyn = 1;
    head.dstId.wPort = 7;
    head.dstId.rPort = 8;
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
