// Node records and link pools without sockets: connection versions, the heartbeat rule on a
// hand-advanced clock, slot allocation and rotating borrowing, the throughput window, message
// limiting, link look-up and the block report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <mutex>

#include "adr/oxi_log.h"
#include "ics/ics_internal.h"
#include "ics_node_host.h"
#include "infra/error_fixture.h"
#include "ics/ics_protocol.h"
#include "memory/oxi_memory.h"
#include "support/ics_test_link.h"

using icstest::NodeHost;

namespace {

// Guards gLogLines, which link threads fill through captureLog while the test thread counts in it.
// Both are globals because the log callback is a plain function with no place for an object.
std::mutex gLogLock;
std::vector<std::pair<CodLogLevel, std::string>> gLogLines;

// Keeps what the run log would write: nothing from a thread that switched it off.
void captureLog(CodLogLevel level, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt, ...)
{
    if (g_logOff) {
        return;
    }
    // A line longer than 1023 characters is cut here, so a searched text must lie within that
    // length. The formatting is done before the lock is taken, which keeps other logging threads
    // waiting for the append alone.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(gLogLock);
    gLogLines.emplace_back(level, buf);
}

// Captures log lines from TRACE up while it lives.
class LogCapture {
public:
    // Remembers the level in force before raising it. Old lines are dropped before the callback
    // goes in, so nothing logged during this capture is lost. The line store is shared, so a
    // second capture made while one lives would empty the first one's lines.
    LogCapture() : level_(codGetLogLevel())
    {
        std::lock_guard<std::mutex> g(gLogLock);
        gLogLines.clear();
        codSetLogCallback(captureLog);
        codSetLogLevel(COD_LOG_LEVEL_TRACE);
    }
    // Takes the callback out before the level goes back, so no line is captured at the restored
    // level. The captured lines stay in the global until the next capture clears them.
    ~LogCapture()
    {
        codResetLogCallback();
        codSetLogLevel(level_);
    }
    // Counts lines of exactly this level that begin with start. rfind with position 0 can match at
    // the beginning and nowhere else, so it works as a prefix test without searching the rest of
    // the line.
    size_t count(CodLogLevel level, const std::string& start)
    {
        std::lock_guard<std::mutex> g(gLogLock);
        size_t n = 0;
        for (auto& l : gLogLines) {
            // The conditional binds more loosely than && and ==, so both tests together choose
            // between 1 and 0.
            n += l.first == level && l.second.rfind(start, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    // Lines of any level that hold part.
    size_t containing(const std::string& part)
    {
        std::lock_guard<std::mutex> g(gLogLock);
        size_t n = 0;
        for (auto& l : gLogLines) {
            // A line adds one however often it holds part, so the result is a number of lines, not
            // of matches.
            n += l.second.find(part) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    CodLogLevel level_;
};

// A manager on a clock the test moves, with node 2 known and active.
class IcsNodeFixture : public CleanErrorTest {
protected:
    // Level 0 gets three links per pool, and the entry {0, 1, 0} makes slot 0 of level 1 a
    // reserved one, as ReservedSlotOnlyByItsId checks for node 2. The profile takes just the
    // address of clock_; its contents are zeroed in the body, after host_ is built.
    IcsNodeFixture()
        : host_(1, [this](IcsProfile& p) {
              p.timer = &clock_;
              p.linkLevels[0] = 3;
              p.reserveLinkNum = 1;
              p.reserveLinks = IcsLinkId{0, 1, 0};
          })
    {
        memset(&clock_, 0, sizeof(clock_));
    }

    // The clock is set before the node is added, so times noted from then on start at 1000000 ms.
    // The host is not started here; a test that needs it running calls host_.start() itself. If an
    // assertion fails in here, gtest skips the test body, so tests may use node_ without a null
    // check.
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        setNow(1000000);
        ASSERT_EQ(icsAddNode(host_.mgr, 2, 2, "127.0.0.1:9"), 0);
        node_ = icsExtArrayObjTryGet(&host_.mgr->nodes, 2);
        ASSERT_NE(node_, nullptr);
        icsNodeActive(node_);
    }

    void setNow(CodUint64 ms)
    {
        // The clock field counts microseconds: setNow(1000000) stores 1000000000. The store is
        // atomic so that a reader on another thread sees a whole value, and relaxed because no
        // other data is published with it.
        __atomic_store_n(&clock_.monoTime, ms * 1000, __ATOMIC_RELAXED);
    }

    // Marks a receive slot in use with its last receive at ms.
    void received(CodUint64 ms)
    {
        // Writes straight into slot 0 of the level-0 receive pool with no allocation or socket, so
        // isUsed has to be set by hand along with the time.
        IcsLink* link = &node_->recvPool[0].icsLinks[0];
        link->isUsed = COD_TRUE;
        link->lastRecvTime = ms;
    }

    // Declared before host_ and so destroyed after it: the manager holds a pointer to this clock
    // for as long as it lives.
    CodTimer clock_;
    NodeHost host_;
    // Borrowed from the manager's node array and not freed here.
    IcsNode* node_ = nullptr;
};

}  // namespace

// Peer connection versions are 8 bits wide and compared with wrap-around. From 250 to 3 the
// distance modulo 256 is 9, a step forward; from 3 to 250 it is 247, which counts as 9 steps back.
// A newer version on a VALID node breaks the old connection once; an older or equal one changes
// nothing.
TEST_F(IcsNodeFixture, PeerConnectionVersionsWrap)
{
    struct Case {
        CodUint8 stored;
        CodUint8 received;
        bool newer;
    } cases[] = {{250, 3, true}, {3, 250, false}, {10, 11, true}, {11, 10, false}, {10, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.stored << " -> " << (int)c.received);
        // One node serves all cases, and a newer version leaves it INVALID with a disconnect
        // counted, so each case sets the state anew. The node version is 4 both here and in the
        // call, which leaves the peer's connection version as the one thing that differs.
        node_->connVersion.nodeVersion = 4;
        node_->connVersion.peerConnVersion = c.stored;
        node_->lastVersion.version = 0;
        node_->stat.disconnectTimes = 0;
        node_->stat.connState = ICS_CONN_STATE_VALID;
        IcsEvent ev;
        // Copied before the handshake changes the record: the event has to name the connection
        // that broke, not the one that replaces it.
        IcsConnVersion before = node_->connVersion;
        IcsConnVersion after = icsNodeHandshakeVer(node_, 4, c.received, &ev, nullptr);
        EXPECT_EQ(after.peerConnVersion, c.newer ? c.received : c.stored);
        EXPECT_EQ(node_->stat.disconnectTimes, c.newer ? 1u : 0u);
        EXPECT_EQ(ev.type, c.newer ? ICS_EVENT_TYPE_DISCONNECT : ICS_EVENT_TYPE_INVALID);
        if (c.newer) {
            EXPECT_EQ(ev.disconnect.connVersion.version, before.version);
            EXPECT_EQ(node_->stat.connState, ICS_CONN_STATE_INVALID);
        }
    }
}

// The peer comes back with node version 8 in place of 7 and the same connection version 1. The
// change of node version alone must end the old connection, and the same pair arriving again must
// not end it twice.
TEST_F(IcsNodeFixture, RestartedPeerWhileValidIsOneDisconnect)
{
    IcsEvent ev;
    // The node was not connected yet, so taking on the first versions yields no event.
    icsNodeHandshakeVer(node_, 7, 1, &ev, nullptr);
    EXPECT_EQ(ev.type, ICS_EVENT_TYPE_INVALID);
    IcsConnVersion old = node_->connVersion;
    ASSERT_FALSE(icsNodeSetConnState(node_, ICS_CONN_STATE_VALID, old));  // PENDING takes it quietly
    ASSERT_EQ(node_->stat.connState, ICS_CONN_STATE_VALID);
    // Stamped by hand with the version about to break, so that handling the event can be seen to
    // set CLOSE on a link of that connection.
    IcsLink* link = &node_->sendPool[0].icsLinks[1];
    link->connVersion = old;
    IcsConnVersion now = icsNodeHandshakeVer(node_, 8, 1, &ev, nullptr);
    ASSERT_EQ(ev.type, ICS_EVENT_TYPE_DISCONNECT);
    EXPECT_EQ(ev.disconnect.connVersion.version, old.version);
    EXPECT_EQ(now.nodeVersion, 8u);
    EXPECT_EQ(node_->stat.disconnectTimes, 1u);
    // Runs the event filled in by the handshake: afterwards the stamped link carries the CLOSE bit
    // and the host has counted one disconnect.
    icsHandleAndReportEvent(host_.mgr, node_, &ev);
    EXPECT_NE(icsLinkCtrl(link) & ICS_LINK_CTRL_CLOSE, 0);
    EXPECT_EQ(host_.eventCount(ICS_EVENT_TYPE_DISCONNECT), 1u);
    icsNodeHandshakeVer(node_, 8, 1, &ev, nullptr);
    EXPECT_EQ(ev.type, ICS_EVENT_TYPE_INVALID);
}

// Interval 3000 ms, limit 3 intervals. At 1003000 exactly 3000 ms have passed, which is not
// enough; 1003001 asks for a heartbeat, and 1006002 for the next, 3001 ms later. At 1008999 the
// silence is 8999 ms and still allowed; at 1009000 it reaches 9000 and breaks the connection.
// Heartbeats go on afterwards, at 1009500 and 1012501, without a second DISCONNECT.
TEST_F(IcsNodeFixture, HeartbeatRuleOnTheClock)
{
    LogCapture log;
    // Read before the break, to compare with the version in the DISCONNECT event.
    IcsConnVersion v = icsNodeConnVersion(node_);
    node_->stat.connState = ICS_CONN_STATE_VALID;
    received(1000000);
    IcsEvent ev;
    // (time, heartbeat asked, event)
    struct Step {
        CodUint64 now;
        bool heartbeat;
        EnIcsEventType event;
    } steps[] = {
        {1000000, false, ICS_EVENT_TYPE_INVALID},   {1003000, false, ICS_EVENT_TYPE_INVALID},
        {1003001, true, ICS_EVENT_TYPE_INVALID},    {1006002, true, ICS_EVENT_TYPE_INVALID},
        {1008999, false, ICS_EVENT_TYPE_INVALID},   {1009000, false, ICS_EVENT_TYPE_DISCONNECT},
        {1009500, true, ICS_EVENT_TYPE_INVALID},    {1011000, false, ICS_EVENT_TYPE_INVALID},
        {1012501, true, ICS_EVENT_TYPE_INVALID},
    };
    // The first check only notes the receive.
    node_->heartbeat.lastRecvTime = 0;
    // The steps share one heartbeat record, so their order matters: whether a heartbeat is due
    // depends on the times that earlier steps left behind.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(icsNodeHeartbeatCheck(node_, s.now, 3000, 3, &ev), s.heartbeat ? COD_TRUE : COD_FALSE);
        EXPECT_EQ(ev.type, s.event);
        if (s.event == ICS_EVENT_TYPE_DISCONNECT) {
            EXPECT_EQ(ev.disconnect.connVersion.version, v.version);
        }
    }
    EXPECT_EQ(node_->stat.disconnectTimes, 1u);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_ERROR, "[ICS] heartbeat broken for node 2"), 1u);
    // A receive newer than the break brings the node back: the next check reports CONNECT and logs
    // one INFO line. No heartbeat is due, as the link was heard 100 ms ago.
    received(1013000);
    ASSERT_FALSE(icsNodeHeartbeatCheck(node_, 1013100, 3000, 3, &ev));
    EXPECT_EQ(ev.type, ICS_EVENT_TYPE_CONNECT);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_INFO, "[ICS] heartbeat active for node 2, version ("), 1u);
}

// With no receive slot in use there is no receive time to measure from. The first check lets that
// pass; the second breaks the connection after just 1000 ms, well short of the 9000 ms limit. A
// heartbeat is still asked for 3001 ms after the first check, so a broken node goes on being
// probed.
TEST_F(IcsNodeFixture, NodeThatNeverHearsIsBrokenAtTheSecondCheck)
{
    node_->stat.connState = ICS_CONN_STATE_VALID;
    IcsEvent ev;
    EXPECT_FALSE(icsNodeHeartbeatCheck(node_, 1000000, 3000, 3, &ev));
    EXPECT_EQ(ev.type, ICS_EVENT_TYPE_INVALID);
    EXPECT_FALSE(icsNodeHeartbeatCheck(node_, 1001000, 3000, 3, &ev));
    EXPECT_EQ(ev.type, ICS_EVENT_TYPE_DISCONNECT);
    EXPECT_TRUE(icsNodeHeartbeatCheck(node_, 1003001, 3000, 3, &ev));
    EXPECT_EQ(ev.type, ICS_EVENT_TYPE_INVALID);
}

TEST_F(IcsNodeFixture, StartThatFindsTheNodeStartedKeepsItValid)
{
    // Another start finished while this one waited: nothing is connected, and the node does not
    // stay PENDING, which would hold every later start in its wait.
    node_->state = ICS_NODE_STATE_VALID;
    EXPECT_EQ(icsNodeTryStart(host_.mgr, node_, COD_FALSE), 0);
    EXPECT_EQ(node_->state, ICS_NODE_STATE_VALID);
    EXPECT_EQ(icsLinkPoolLinkCount(&node_->sendPool[0]), 0u);
    CodUint8 was = 0;
    // Claiming the start hands back the state it replaced and moves the node to PENDING. A second
    // claim fails while the first is held, so one start runs at a time. This is node_->state,
    // which is separate from the connection state in node_->stat.
    ASSERT_TRUE(icsNodeSetPending(node_, &was));
    EXPECT_EQ(was, ICS_NODE_STATE_VALID);
    EXPECT_FALSE(icsNodeSetPending(node_, &was));  // a start is under way
    EXPECT_TRUE(icsNodeSetValid(node_));
    EXPECT_FALSE(icsNodeSetValid(node_));  // only PENDING turns VALID
}

TEST_F(IcsNodeFixture, AddingAKnownNodeUpdatesItAndReAddingReusesTheRecord)
{
    LogCapture log;
    // Its control bits show whether an update told the node's links to close.
    IcsLink* slot = &node_->sendPool[0].icsLinks[0];
    // The same address: a known full id stays, an unknown one (all one bits) takes a given one.
    ASSERT_EQ(icsAddNode(host_.mgr, 2, 55, "127.0.0.1:9"), 0);
    EXPECT_EQ(node_->fullId, 2u);
    // Puts the id back to unknown by hand. An unknown id offered to it leaves it unknown; then 56
    // is taken, whereas 55 was ignored above because 2 was already known.
    node_->fullId = ~0ULL;
    ASSERT_EQ(icsAddNode(host_.mgr, 2, ~0ULL, "127.0.0.1:9"), 0);
    EXPECT_EQ(node_->fullId, ~0ULL);
    ASSERT_EQ(icsAddNode(host_.mgr, 2, 56, "127.0.0.1:9"), 0);
    EXPECT_EQ(node_->fullId, 56u);
    EXPECT_EQ(icsLinkCtrl(slot), 0u);
    // Another address: logged, and every link told to close so that it is rebuilt there.
    ASSERT_EQ(icsAddNode(host_.mgr, 2, 56, "node-a:9"), 0);
    EXPECT_STREQ(node_->address, "node-a:9");
    EXPECT_EQ(log.count(COD_LOG_LEVEL_INFO, "[ICS] node 2 change address to node-a:9"), 1u);
    EXPECT_NE(icsLinkCtrl(slot) & ICS_LINK_CTRL_CLOSE, 0u);
    // Clears the CLOSE bit left by the address change, so the check after the next update shows
    // that update's effect alone.
    slot->ctrl = 0;
    // Letter case is no change.
    ASSERT_EQ(icsAddNode(host_.mgr, 2, 56, "NODE-A:9"), 0);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_INFO, "[ICS] node 2 change address to"), 1u);
    EXPECT_EQ(icsLinkCtrl(slot), 0u);

    // Removal only marks the record; adding the node again brings that record back, PENDING.
    ASSERT_EQ(icsRemoveNode(host_.mgr, 2), 0);
    EXPECT_EQ(node_->stat.connState, ICS_CONN_STATE_REMOVE);
    // The record stays at the same place through removal and re-adding, so node_ remains usable
    // throughout this test.
    EXPECT_EQ(icsExtArrayObjTryGet(&host_.mgr->nodes, 2), node_);
    ASSERT_EQ(icsAddNode(host_.mgr, 2, 57, "127.0.0.1:7"), 0);
    EXPECT_EQ(icsExtArrayObjTryGet(&host_.mgr->nodes, 2), node_);
    EXPECT_EQ(node_->stat.connState, ICS_CONN_STATE_PENDING);
    EXPECT_EQ(node_->fullId, 57u);
    EXPECT_STREQ(node_->address, "127.0.0.1:7");
    // The node brought back counts once, not as a second node.
    EXPECT_EQ(icsGetNodeNum(host_.mgr), 1u);
}

// Suppression is kept per node and per kind of error. The first SEND error at 1000000 is let
// through; one 30000 ms later is held back, while RECV has its own window and passes. Clearing the
// SEND entry lets the next one through at 1030000, which opens a new window, and 60001 ms later
// that one has run out.
TEST_F(IcsNodeFixture, RepeatedErrorsAreLimitedPerKind)
{
    EXPECT_FALSE(icsNodeIsLogSuppress(node_, ICS_LOG_SEND));
    setNow(1030000);
    EXPECT_TRUE(icsNodeIsLogSuppress(node_, ICS_LOG_SEND));
    EXPECT_FALSE(icsNodeIsLogSuppress(node_, ICS_LOG_RECV));
    icsNodeClearLogSuppress(node_, ICS_LOG_SEND);
    EXPECT_FALSE(icsNodeIsLogSuppress(node_, ICS_LOG_SEND));
    setNow(1090001);
    EXPECT_FALSE(icsNodeIsLogSuppress(node_, ICS_LOG_SEND));
}

// Having a slot and being idle are separate things. icsLinkAlloc takes a slot, icsLinkPoolPushFree
// makes its link available for borrowing, and icsLinkRelease gives the slot back.
TEST_F(IcsNodeFixture, AllocationAndRotatingBorrow)
{
    IcsLinkPool* pool = &node_->sendPool[0];
    IcsLink* links[3];
    // Each link is pushed as free at once, yet the next allocation takes the following slot: a
    // free link still occupies its slot. That is why the fourth allocation fails although three
    // links stand idle.
    for (CodUint16 i = 0; i < 3; i++) {
        ASSERT_EQ(icsLinkAlloc(pool, ICS_ANY_LINK, &links[i]), 0);
        EXPECT_EQ(links[i]->id, i);
        EXPECT_EQ(links[i]->state, ICS_LINK_STATE_HANDSHAKE);
        icsLinkPoolPushFree(pool, links[i]);
    }
    IcsLink* extra = nullptr;
    ASSERT_EQ(icsLinkAlloc(pool, ICS_ANY_LINK, &extra), -1);
    expectError(ERR_CMM_CONNECT_NUM_LIMIT, "number of connections exceeds the limit, current: 3 max: 3");
    std::vector<CodUint16> order;
    // Each link is given back before the next borrow, so link 0 would be available every time. The
    // order 0, 1, 2, 0, 1 shows that borrowing moves on to the next link instead of reusing the
    // first free one.
    for (int i = 0; i < 5; i++) {
        IcsLink* got = icsLinkGetIdle(pool, ICS_ANY_LINK);
        ASSERT_NE(got, nullptr);
        order.push_back(got->id);
        icsLinkPoolPushFree(pool, got);
    }
    EXPECT_EQ(order, (std::vector<CodUint16>{0, 1, 2, 0, 1}));
    // A link told to close stays in the pool but is not lent.
    icsLinkSetCtrl(links[2], ICS_LINK_CTRL_CLOSE);
    // After the five borrows it is link 2's turn. It is closing, so this call returns null even
    // though links 0 and 1 are idle; a null here does not mean that the pool is empty.
    EXPECT_EQ(icsLinkGetIdle(pool, ICS_ANY_LINK), nullptr);
    icsLinkRelease(links[1]);
    EXPECT_EQ(links[1]->state, ICS_LINK_STATE_INIT);
    // Slot 1 is free by now, but a request for a given id does not fall back on another slot.
    EXPECT_EQ(icsLinkAlloc(pool, 0, &extra), -1);
    expectError(ERR_CMM_LINK_IN_USE, "ICS link 2_0_0 already in use");
    // STOP on a released slot keeps it from being allocated, and the error differs from that of a
    // slot in use.
    icsLinkSetCtrl(links[1], ICS_LINK_CTRL_STOP);
    EXPECT_EQ(icsLinkAlloc(pool, 1, &extra), -1);
    expectError(ERR_CMM_CONNECT_CLOSED, "connection is closed");
}

TEST_F(IcsNodeFixture, ReservedSlotOnlyByItsId)
{
    IcsLinkPool* pool = &node_->sendPool[1];
    ASSERT_EQ(pool->maxLinkCount, 1u);
    EXPECT_TRUE(pool->icsLinks[0].isReserved);
    IcsLink* link = nullptr;
    // The pool's single slot is reserved, so a request for any link finds nothing and fails,
    // though the slot is unused. Asking for id 0 then succeeds.
    ASSERT_EQ(icsLinkAlloc(pool, ICS_ANY_LINK, &link), -1);
    codCleanError();
    ASSERT_EQ(icsLinkAlloc(pool, 0, &link), 0);
    icsLinkPoolPushFree(pool, link);
    // The same rule holds for borrowing: the link is idle, but is lent only to a caller that names
    // its id.
    EXPECT_EQ(icsLinkGetIdle(pool, ICS_ANY_LINK), nullptr);
    EXPECT_EQ(icsLinkGetIdle(pool, 0), link);
    IcsLinkId other = {2, 0, 0};
    IcsLink* taken = nullptr;
    host_.start();
    ASSERT_EQ(icsTakeLink(host_.mgr, other, 10, &taken), -1);
    expectError(ERR_CMM_TAKE_LINK, "take the link 2_0_0 failed: not reserved");
    // Node 1 is the host itself, so it cannot be a destination.
    IcsLinkId local = {1, 1, 0};
    ASSERT_EQ(icsTakeLink(host_.mgr, local, 10, &taken), -1);
    expectError(ERR_CMM_INVALID_DESTINATION, "invalid destination 1");
    // 70000 does not fit in the 16 bits a message head has for a node. Cut to that width it would
    // become 4464; the error has to name the full number.
    IcsLinkId big = {70000, 1, 0};
    ASSERT_EQ(icsTakeLink(host_.mgr, big, 10, &taken), -1);
    expectError(ERR_CMM_INVALID_DESTINATION, "invalid destination 70000");
    // The slot never had a socket: give it back before the shutdown waits for its handshake.
    icsLinkRelease(link);
}

// Ids run through the send pool first and then the receive pool. With three links in each at level
// 0, ids 0 to 2 are send slots and 3 to 5 receive slots, so id 4 is receive slot 1 and id 6 is out
// of range. Levels 0 and 1 exist; level 2 does not.
TEST_F(IcsNodeFixture, LinkIdsByLevel)
{
    IcsLink* link = nullptr;
    ASSERT_EQ(icsGetLinkById(host_.mgr, IcsLinkId{2, 0, 2}, &link), 0);
    EXPECT_EQ(link, &node_->sendPool[0].icsLinks[2]);
    ASSERT_EQ(icsGetLinkById(host_.mgr, IcsLinkId{2, 0, 4}, &link), 0);
    EXPECT_EQ(link, &node_->recvPool[0].icsLinks[1]);
    ASSERT_EQ(icsGetLinkById(host_.mgr, IcsLinkId{2, 0, 6}, &link), -1);
    expectError(ERR_CMM_INVALID_LINK_ID, "invalid link id 2_0_6");
    ASSERT_EQ(icsGetLinkById(host_.mgr, IcsLinkId{2, 2, 0}, &link), -1);
    expectError(ERR_CMM_INVALID_LINK_ID, "invalid link id 2_2_0");
}

TEST(IcsPoolSend, BorrowedLinksHoldTheSenderAndAShutdownStopClearsTheSlots)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::pair(one, two);
    // Level 1 has one link per pool.
    ASSERT_EQ(one.send(2, icstest::pattern(8, 1), 32, 10000, 1), 0) << codGetLastErrorMsg();
    IcsNode* node = icsExtArrayObjTryGet(&one.mgr->nodes, 2);
    ASSERT_NE(node, nullptr);
    IcsLinkPool* pool = &node->sendPool[1];
    ASSERT_EQ(icsLinkPoolLinkCount(pool), 1u);
    IcsLink* held = nullptr;
    // Takes the pool's one link away, so the next send at level 1 has nothing to borrow and must
    // wait out its whole timeout.
    ASSERT_TRUE(icsLinkPoolPopFree(pool, 1000, &held, ICS_ANY_LINK));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(one.send(2, icstest::pattern(8, 2), 32, 1000, 1), -1);
    // The lower bound leaves 50 ms of slack under the 1000 ms timeout, since the wait may be
    // measured on another clock than this one.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SEND_TIMEOUT);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "send message to node 2 with link level 1 timeout 1000ms, wait free link or reconnect timeout");
    codCleanError();
    // Without this the pool would stay empty and the next send would time out as well.
    icsLinkPoolPushFree(pool, held);
    ASSERT_EQ(one.send(2, icstest::pattern(8, 3), 32, 10000, 1), 0) << codGetLastErrorMsg();

    // A shutdown stop ends the slot's thread, which cleans the link; then the bits are cleared
    // and the slot takes a new link with a new thread.
    icsLinkPoolStop(pool, COD_TRUE, nullptr);
    EXPECT_EQ(icsLinkPoolLinkCount(pool), 0u);
    EXPECT_EQ(icsLinkCtrl(&pool->icsLinks[0]), 0u);
    EXPECT_FALSE(icsLoad(pool->icsLinks[0].isThreadStart));
    ASSERT_EQ(one.send(2, icstest::pattern(8, 4), 32, 10000, 1), 0) << codGetLastErrorMsg();
    // Four sends were tried, but the second timed out without a link, so three messages arrive.
    EXPECT_TRUE(two.waitMessages(3));
}

// True when size bytes at p lie in one of the context's blocks.
bool inContext(MemoryContext* ctx, const void* p, size_t size)
{
    const CodChar* at = static_cast<const CodChar*>(p);
    for (MpoolBlockCtrl* b = ctx->blocks.head; b != nullptr; b = b->next) {
        const CodChar* data = mpoolBlockData(b);
        // The whole range must fit in one block. Blocks are separate pieces of memory, so checking
        // the start address alone would accept an object that runs past the end.
        if (at >= data && at + size <= data + ctx->pool->blockSize) {
            return true;
        }
    }
    return false;
}

TEST(IcsNodeMemory, NodesLiveInContextsOfTheHostsPool)
{
    // Both pools are declared outside the inner block because the managers use them and must be
    // gone before the pools are destroyed.
    MemoryPool pool{};
    ASSERT_EQ(mpoolCreate(16, 65536, MEM_RSRC_OTHERS, "ics nodes", &pool), 0);
    MemoryPool tiny{};
    ASSERT_EQ(mpoolCreate(4, 1024, MEM_RSRC_OTHERS, "ics tiny", &tiny), 0);
    {
        NodeHost one(1, [&](IcsProfile& p) { p.pool = &pool; });
        // Read after the host is built, so a drop in free blocks comes from adding the node and
        // not from setting up the manager.
        CodUint32 before = pool.freeBlocks.count;
        ASSERT_EQ(icsAddNode(one.mgr, 2, 2, "127.0.0.1:9"), 0);
        IcsNode* node = icsExtArrayObjTryGet(&one.mgr->nodes, 2);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->mctx, nullptr);
        EXPECT_LT(pool.freeBlocks.count, before);
        EXPECT_TRUE(inContext(node->mctx, node, sizeof(IcsNode)));
        for (CodUint16 level = 0; level < 2; level++) {
            EXPECT_TRUE(inContext(node->mctx, node->sendPool[level].icsLinks,
                                  node->sendPool[level].maxLinkCount * sizeof(IcsLink)));
            EXPECT_TRUE(inContext(node->mctx, node->recvPool[level].icsLinks,
                                  node->recvPool[level].maxLinkCount * sizeof(IcsLink)));
        }
        EXPECT_EQ(node->stat.connState, ICS_CONN_STATE_PENDING);

        // A pool whose blocks cannot hold a record: the allocator's error, and the context given back.
        NodeHost small(1, [&](IcsProfile& p) { p.pool = &tiny; });
        // The failed add must bring the pool back to this count; a context left behind would keep
        // a block on every failed attempt.
        CodUint32 tinyFree = tiny.freeBlocks.count;
        EXPECT_EQ(icsAddNode(small.mgr, 2, 2, "127.0.0.1:9"), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MCTX_MEM);
        codCleanError();
        EXPECT_EQ(tiny.freeBlocks.count, tinyFree);
        // A node whose record could not be allocated must not be counted either.
        EXPECT_EQ(icsGetNodeNum(small.mgr), 0u);
    }
    // The managers are gone; their nodes' contexts go with the host's pool.
    mpoolDestroy(&pool);
    mpoolDestroy(&tiny);
}

TEST(IcsLinkThread, LevelZeroThreadsWriteNoRunLog)
{
    LogCapture log;
    {
        // Both hosts are declared after log and inside this block, so they shut down while the
        // capture is still on and their threads' last lines are caught.
        NodeHost one(1);
        NodeHost two(2);
        icstest::pair(one, two);
        // One message on each level makes sure that link threads of both levels have run.
        ASSERT_EQ(one.send(2, icstest::pattern(10, 1), 32, 10000, 0), 0) << codGetLastErrorMsg();
        ASSERT_EQ(one.send(2, icstest::pattern(10, 2), 32, 10000, 1), 0) << codGetLastErrorMsg();
        ASSERT_TRUE(two.waitMessages(2));
    }  // both shut down: every link thread has ended
    // Level 1 threads log their loops; level 0 threads, on both sides, not a line while they run.
    EXPECT_GE(log.containing("ics service loop for link ICS_SEND2_1_0 start"), 1u);
    EXPECT_GE(log.containing("ics service loop for link ICS_RECV1_1_0 start"), 1u);
    // The left side counts every line that names a level-0 send link, the right side just the
    // closing lines of slots 0 and 1. They are equal only if no other line was written. The names
    // carry the peer's number, so node 1 sends on ICS_SEND2 and node 2 receives on ICS_RECV1.
    EXPECT_EQ(log.containing("ICS_SEND2_0_"), log.containing("ICS_SEND2_0_0 thread terminated") +
                                              log.containing("ICS_SEND2_0_1 thread terminated"));
    EXPECT_EQ(log.containing("ICS_RECV1_0_"), log.containing("ICS_RECV1_0_0 thread terminated") +
                                              log.containing("ICS_RECV1_0_1 thread terminated"));
    EXPECT_EQ(log.containing("ics service loop for link ICS_SEND2_0_"), 0u);
    // The log is back on for a thread's last line.
    EXPECT_EQ(log.containing("ICS_SEND2_0_0 thread terminated"), 1u);
}

// The figures fit slots of five seconds. Times 1000, 1002 and 1003 share a slot, which counts once
// it is over: 100 + 50 = 150 at 1006. The 10 added at 1011 make it 160 at 1016. By 1086, 75
// seconds after the last entry, everything has aged out of the window.
TEST(IcsThroughput, TwelveSlotWindow)
{
    IcsThroughput tp;
    memset(&tp, 0, sizeof(tp));
    icsThroughputIncrease(&tp, 1000, 100);
    icsThroughputIncrease(&tp, 1002, 50);
    EXPECT_EQ(icsThroughputCalcSum(&tp, 1003), 0u);  // the current slot is not counted
    EXPECT_EQ(icsThroughputCalcSum(&tp, 1006), 150u);
    icsThroughputIncrease(&tp, 1011, 10);
    EXPECT_EQ(icsThroughputCalcSum(&tp, 1016), 160u);
    EXPECT_EQ(icsThroughputCalcSum(&tp, 1086), 0u);
    IcsThroughput pool;
    memset(&pool, 0, sizeof(pool));
    // Folding moves a link's figures into the pool's: the pool then reports the 7, and the source
    // is reset, so folding it again cannot count them twice.
    icsThroughputIncrease(&tp, 1090, 7);
    icsThroughputFold(&pool, &tp, 1096);
    EXPECT_EQ(icsThroughputCalcSum(&pool, 1096), 7u);
    EXPECT_EQ(tp.timeInSec, 0u);
}

TEST_F(IcsNodeFixture, BlockedReceiveIsReportedOnce)
{
    LogCapture log;
    IcsLinkPool* pool = &node_->recvPool[0];
    IcsLink* link = nullptr;
    ASSERT_EQ(icsLinkAlloc(pool, ICS_ANY_LINK, &link), 0);
    IcsLinkDebugInfo* dbg = &link->recvDebugInfo;
    // An even sequence number marks a complete record, and one that differs from loggedSeqNum has
    // not been reported yet.
    dbg->currSeqNum = 2;
    dbg->loggedSeqNum = 0;
    dbg->startTime = 1000000;
    dbg->cmd = 40;
    dbg->size = 99;
    // 4999 ms after the start the operation is not reported; at 12000 ms it is. The second check
    // at that time stays silent because this sequence number has been logged.
    setNow(1004999);
    icsLinkPoolCheck(pool);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_WARN, "[ICS] receiving block"), 0u);
    setNow(1012000);
    icsLinkPoolCheck(pool);
    icsLinkPoolCheck(pool);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_WARN,
                        "[ICS] receiving block 12000ms for link 2_0_0, smart data(unknown) cmd [40, unknown] size 99"),
              1u);
    // An operation still being written (odd sequence) is not read.
    dbg->currSeqNum = 3;
    icsLinkPoolCheck(pool);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_WARN, "[ICS] receiving block"), 1u);
    // The send side has its own record with its own sequence number. The receive record is still
    // odd and so skipped, which leaves the send line as the one new warning. The clock has not
    // moved, hence 12000 ms again.
    link->sendDebugInfo.currSeqNum = 2;
    link->sendDebugInfo.startTime = 1000000;
    link->sendDebugInfo.threadId = 77;
    link->sendDebugInfo.cmd = 41;
    link->sendDebugInfo.size = 5;
    icsLinkPoolCheck(pool);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_WARN, "[ICS] sending block 12000ms for link 2_0_0, thread 77 cmd [41, unknown] size 5"),
              1u);
}

// Messages the node's receive links took in so far.
static CodUint64 receivedPackets(IcsNode* node)
{
    CodUint64 n = 0;
    for (CodUint16 l = 0; l < node->mgr->profile.linkMaxLevel; l++) {
        IcsLinkPool* p = &node->recvPool[l];
        for (CodUint16 i = 0; i < p->maxLinkCount; i++) {
            // Link threads raise these counters while the test polls, so each is read with an
            // atomic load. The sum is not one snapshot over all links, which is enough for seeing
            // it grow.
            n += icsLoad(p->icsLinks[i].recvPackets);
        }
    }
    return n;
}

TEST(IcsInner, HeartbeatAndTraceAreAnswered)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::talking(one, two);
    IcsNode* node = icsExtArrayObjTryGet(&one.mgr->nodes, 2);
    ASSERT_NE(node, nullptr);
    IcsLink* sent = nullptr;
    // The trace has to go out on a link that is up, and carries that link's id and trace number,
    // so a started one is picked first.
    for (CodUint16 i = 0; i < node->sendPool[0].maxLinkCount && sent == nullptr; i++) {
        if (icsLoad(node->sendPool[0].icsLinks[i].state) == ICS_LINK_STATE_STARTED) {
            sent = &node->sendPool[0].icsLinks[i];
        }
    }
    ASSERT_NE(sent, nullptr);
    CodUint64 before = receivedPackets(node);
    icsQuickHeartbeat(one.mgr, 2, COD_FALSE);
    // Polls once a millisecond for about five seconds at most. The answer is an inner message that
    // the host does not see, so the packet counters are what shows it.
    for (int i = 0; i < 5000 && receivedPackets(node) == before; i++) {
        usleep(1000);
    }
    EXPECT_GT(receivedPackets(node), before);

    std::vector<CodChar> buf(1000, 'x');
    IcsMsg trace;
    IcsLinkId id = {2, 0, sent->id};
    icsPackTraceMsg(&trace, buf.data(), 1000, id, icsLoad(sent->traceId), COD_FALSE);
    __atomic_fetch_add(&sent->traceId, 1, __ATOMIC_RELAXED);  // as the probe does once the trace is out
    // The nodes are filled in by hand because the message goes straight to icsSend rather than
    // through the host helper.
    trace.head->srcNode = 1;
    trace.head->dstNode = 2;
    // Names the link to use, since the trace carries that link's id and another one would not
    // match it.
    ASSERT_EQ(icsSend(one.mgr, 0, &trace, 5000, sent->id), 0) << codGetLastErrorMsg();
    for (int i = 0; i < 5000 && icsLoad(sent->hbResponseTime) == 0; i++) {
        usleep(1000);
    }
    EXPECT_GE(icsLoad(sent->hbResponseTime), icsLoad(sent->hbTraceTime));
    EXPECT_GT(icsLoad(sent->hbTraceTime), 0u);
    // The trace's body was drained: host messages still arrive intact.
    ASSERT_EQ(one.send(2, icstest::pattern(30, 6)), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(two.waitMessages(2));
    EXPECT_EQ(two.messages()[1].body, icstest::pattern(30, 6));
}

namespace {

// Bytes of a head from src to dst of cmd and whole size, followed by body.
std::vector<CodUint8> wireMessage(CodUint16 src, CodUint16 dst, CodUint16 cmd, CodUint32 size,
                                  const std::vector<CodUint8>& body)
{
    IcsMsgHead head;
    memset(&head, 0, sizeof(head));
    // The size is taken as given and not worked out from body, so a test can send a head that lies
    // about its length. For an honest message it is 28 plus the body, such as 40 for 12 bytes.
    head.size = size;
    head.cmd = cmd;
    head.srcNode = src;
    head.dstNode = dst;
    std::vector<CodUint8> out(sizeof(head));
    memcpy(out.data(), &head, sizeof(head));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

// Runs icsRecvMsg in the test's own thread, one message per call, on a link that reads from a
// socket pair instead of a network peer. pair_ is destroyed before the base's host_, so the tests
// release their link themselves at the end.
class IcsRecvFixture : public IcsNodeFixture {
protected:
    // Slot 0 of node 2's level-0 receive pool, reading what the test feeds into pair_.
    IcsLink* wire()
    {
        IcsLink* link = nullptr;
        EXPECT_EQ(icsLinkAlloc(&node_->recvPool[0], ICS_ANY_LINK, &link), 0);
        // The link borrows the pair's stream and is set to STARTED by hand, which skips the
        // handshake that a newly allocated link would wait for.
        link->cs = pair_.slot.cs;
        link->state = ICS_LINK_STATE_STARTED;
        return link;
    }

    // A failed assertion leaves only this function; the calling test carries on.
    void feed(const std::vector<CodUint8>& bytes) { ASSERT_TRUE(pair_.feed(bytes.data(), bytes.size())); }

    SocketPairLink pair_;
};

TEST_F(IcsRecvFixture, ImpossibleSizesCloseTheLinkBeforeReading)
{
    // 0 and 27 are smaller than the 28-byte head itself; the other two lie above the upper limit,
    // the last being the largest 32-bit value.
    for (CodUint32 size : {0u, 27u, ICS_MAX_MSG_SIZE + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        // Each size gets its own pair and link, as the previous link was told to close.
        SocketPairLink pair;
        IcsLink* link = nullptr;
        ASSERT_EQ(icsLinkAlloc(&node_->recvPool[0], ICS_ANY_LINK, &link), 0);
        link->cs = pair.slot.cs;
        // No body follows the head, so the refusal has to come from the head alone; a receiver
        // that first tried to read the claimed size would wait for bytes that never come.
        std::vector<CodUint8> bytes = wireMessage(2, 1, 32, size, {});
        ASSERT_TRUE(pair.feed(bytes.data(), bytes.size()));
        ASSERT_EQ(icsRecvMsg(link), -1);
        std::string text = "invalid message size " + std::to_string(size);
        expectError(ERR_CMM_INVALID_MSG_SIZE, text.c_str());
        EXPECT_NE(icsLinkCtrl(link) & ICS_LINK_CTRL_CLOSE, 0);
        EXPECT_TRUE(host_.messages().empty());
        icsLinkRelease(link);
    }
}

// A message that names the wrong source or destination is read to its end and dropped with result
// 0, so the link stays usable. If its body were left in the stream, those bytes would be taken for
// the next head.
TEST_F(IcsRecvFixture, MessagesNamingOtherNodesAreDrainedAndCounted)
{
    IcsLink* link = wire();
    feed(wireMessage(3, 1, 32, 40, icstest::pattern(12, 1)));  // another source
    feed(wireMessage(2, 4, 32, 30, icstest::pattern(2, 2)));   // another destination
    feed(wireMessage(2, 1, 33, 33, icstest::pattern(5, 3)));
    ASSERT_EQ(icsRecvMsg(link), 0);
    ASSERT_EQ(icsRecvMsg(link), 0);
    EXPECT_TRUE(host_.messages().empty());
    EXPECT_EQ(node_->stat.dropPackets, 2u);
    ASSERT_EQ(icsRecvMsg(link), 0) << codGetLastErrorMsg();
    ASSERT_EQ(host_.messages().size(), 1u);
    EXPECT_EQ(host_.messages()[0].head.cmd, 33u);
    EXPECT_EQ(host_.messages()[0].body, icstest::pattern(5, 3));
    // Dropped messages count as received too: 3 packets and 40 + 30 + 33 = 103 bytes.
    EXPECT_EQ(link->recvPackets, 3u);
    EXPECT_EQ(link->recvBytes, 103u);
    icsLinkRelease(link);
}

// An error from the host's reader is treated as fatal for the link: icsRecvMsg returns -1, sets
// CLOSE and logs the host's reason once.
TEST_F(IcsRecvFixture, FailingHostClosesTheLink)
{
    LogCapture log;
    IcsLink* link = wire();
    host_.setReadMode(NodeHost::ReadMode::kFailOnce);
    feed(wireMessage(2, 1, 32, 38, icstest::pattern(10, 1)));
    ASSERT_EQ(icsRecvMsg(link), -1);
    EXPECT_NE(icsLinkCtrl(link) & ICS_LINK_CTRL_CLOSE, 0);
    EXPECT_EQ(log.count(COD_LOG_LEVEL_ERROR,
                        "[ICS] fatal network error: invalid parameter, reason: host refused the message, close the "
                        "link 2_0_0"),
              1u);
    codCleanError();
    icsLinkRelease(link);
}

// Commands below 32 are handled or skipped inside the layer. The trace of 28 + 972 bytes and the
// unknown command 17 with its 32 bytes must both be drained, or the bare 28-byte host message at
// the end would not be found at its place in the stream.
TEST_F(IcsRecvFixture, InnerMessagesNeverReachTheHost)
{
    IcsLink* link = wire();
    std::vector<CodUint8> trace = wireMessage(2, 1, ICS_CMD_TRACE, 1000, icstest::pattern(972, 0));
    feed(trace);
    feed(wireMessage(2, 1, ICS_CMD_HEARTBEAT_ACK, 28, {}));
    feed(wireMessage(2, 1, 17, 60, icstest::pattern(32, 0)));  // unknown inner command
    feed(wireMessage(2, 1, 32, 28, {}));
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(icsRecvMsg(link), 0) << i << codGetLastErrorMsg();
    }
    ASSERT_EQ(host_.messages().size(), 1u);
    EXPECT_EQ(host_.messages()[0].head.size, 28u);
    icsLinkRelease(link);
}
