// Two inter-node managers in one process on loopback: connecting, the handshake and messages.
#include <gtest/gtest.h>

#include "ics/ics.h"
#include "ics/ics_internal.h"
#include "ics_node_host.h"
#include "infra/error_fixture.h"
#include "support/loopback_peer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>
#include <unistd.h>

using icstest::NodeHost;

// icstest::pair leaves both hosts able to reach each other with no message delivered yet, while
// icstest::talking, used by other tests here, leaves one message in the second host's list. Tests
// that index messages() depend on that difference.
TEST(IcsService, MessageReachesThePeerIntact)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::pair(one, two);
    icstest::expectMessageArrives(one, two);
    // A first connection turns valid without a report on either side.
    EXPECT_EQ(one.eventCount(ICS_EVENT_TYPE_CONNECT), 0u);
    EXPECT_EQ(two.eventCount(ICS_EVENT_TYPE_CONNECT), 0u);
    // The version is read only after a message has arrived, because the call fails while no
    // connection is valid.
    IcsConnVersion v;
    EXPECT_EQ(icsGetNodeConnVersion(one.mgr, 2, &v), 0) << codGetLastErrorMsg();
    EXPECT_EQ(v.nodeVersion, 1u);
}

// Covers a reader that takes less than the body it was offered, then checks that the next messages
// are still cut at the right places.
TEST(IcsService, UnreadBodyIsDrainedAndShortMessagesArriveEmpty)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::pair(one, two);
    // Only 10 of the 100 body bytes are taken, so the manager has to discard the other 90 before
    // it can find the next head.
    two.setReadMode(NodeHost::ReadMode::kPrefix, 10);
    std::vector<CodUint8> first = icstest::pattern(100, 1);
    ASSERT_EQ(one.send(2, first), 0) << codGetLastErrorMsg();
    // The mode may change only after the first message was read; switching earlier could let that
    // message be read whole.
    ASSERT_TRUE(two.waitMessages(1));
    two.setReadMode(NodeHost::ReadMode::kAll);
    std::vector<CodUint8> second = icstest::pattern(60, 9);
    ASSERT_EQ(one.send(2, second, 40), 0) << codGetLastErrorMsg();
    ASSERT_EQ(one.send(2, {}, 41), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(two.waitMessages(3));
    std::vector<icstest::Received> got = two.messages();
    EXPECT_EQ(got[0].body, std::vector<CodUint8>(first.begin(), first.begin() + 10));
    EXPECT_EQ(got[1].head.cmd, 40u);
    EXPECT_EQ(got[1].body, second);
    EXPECT_EQ(got[2].head.cmd, 41u);
    // The head's size field counts the head itself, so a message without a body still reports 28.
    EXPECT_EQ(got[2].head.size, 28u);
    EXPECT_TRUE(got[2].body.empty());
}

TEST(IcsService, FailingReadMsgClosesOnlyThatLink)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::talking(one, two);
    two.setReadMode(NodeHost::ReadMode::kFailOnce);
    // Seed 2 marks the message whose read fails, and seed 3 below marks the later ones. The final
    // comparison can thus tell a retry that got through from the refused message.
    ASSERT_EQ(one.send(2, icstest::pattern(10, 2)), 0) << codGetLastErrorMsg();
    // The refused message is gone with its link, and so is whatever was sent before the sender
    // saw the link close; later sends find or make a working one.
    for (int i = 0; i < 100 && two.messages().size() < 2; i++) {
        // A send that returns 0 has not necessarily been read by the peer, so the loop checks
        // arrivals instead of trusting the result. It gives up after 100 rounds of at most 200 ms,
        // about 20 seconds.
        ASSERT_EQ(one.send(2, icstest::pattern(10, 3)), 0) << codGetLastErrorMsg();
        two.waitMessages(2, std::chrono::milliseconds(200));
    }
    ASSERT_GE(two.messages().size(), 2u);
    // Index 0 is the message from icstest::talking. The refused one was never recorded, so index 1
    // is the first to arrive after the failure.
    EXPECT_EQ(two.messages()[1].body, icstest::pattern(10, 3));
}

// The fixture supplies expectError, which compares both code and text. The plain TEST cases in
// this file compare by hand and call codCleanError themselves, so that no error is left over for
// the next check.
class IcsSendErrors : public CleanErrorTest {};

// Walks one manager through the states in which a send is refused at once. The order matters: each
// step changes the registry or the manager's state that the next one depends on.
TEST_F(IcsSendErrors, DestinationsAndStates)
{
    NodeHost one(1);
    std::vector<CodUint8> body = icstest::pattern(4, 0);
    ASSERT_EQ(one.send(2, body), -1);
    expectError(ERR_CMM_ICS_NOT_STARTED, "ICS manager does not start");
    one.start();
    ASSERT_EQ(one.send(1, body), -1);
    expectError(ERR_CMM_INVALID_DESTINATION, "invalid destination 1");
    // Sending to the host's own id fails with the same code as an unknown node but raises no
    // event; only the unknown id 5 below produces NODE_MISS.
    EXPECT_TRUE(one.events().empty());
    ASSERT_EQ(one.send(5, body), -1);
    expectError(ERR_CMM_INVALID_DESTINATION, "invalid destination 5");
    ASSERT_EQ(one.events().size(), 1u);
    EXPECT_EQ(one.events()[0].type, ICS_EVENT_TYPE_NODE_MISS);
    EXPECT_EQ(one.events()[0].nodeMiss.nodeId, 5u);
    ASSERT_EQ(icsAddNode(one.mgr, 5, 5, "127.0.0.1:1"), 0);
    // The arguments after the body are command, timeout in milliseconds and link level. Levels
    // count from 0, and this profile has levels 0 and 1, so 2 is the first one refused.
    ASSERT_EQ(one.send(5, body, 32, 1000, 2), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: link level 2 out of range");
    ASSERT_EQ(icsRemoveNode(one.mgr, 5), 0);
    // A removed node is told apart from one that was never added: the same id 5 gave an invalid
    // destination earlier and now gives ERR_CMM_NODE_REMOVED.
    ASSERT_EQ(one.send(5, body), -1);
    expectError(ERR_CMM_NODE_REMOVED, "node(5) has been removed");
    // The count still includes the removed node, whereas the iteration below passes over it. The
    // count is therefore no measure of how many ids icsGetNextNodeId will return.
    EXPECT_EQ(icsGetNodeNum(one.mgr), 1u);
    // ICS_ALL_NODES is the starting value that asks for the first node.
    CodUint32 next = ICS_ALL_NODES;
    EXPECT_FALSE(icsGetNextNodeId(one.mgr, &next));
}

// A refused connection is not an immediate failure: the send keeps trying to connect until its own
// timeout has passed.
TEST_F(IcsSendErrors, RefusedAddressTimesOut)
{
    // A port bound and closed again: nothing listens there.
    std::string refused;
    {
        // The listener picks a port that was free a moment ago, and leaving the block closes it,
        // so the address is well formed but connections to it are refused.
        loopback::Listener l(AF_INET);
        ASSERT_TRUE(l.ok());
        refused = "127.0.0.1:" + std::to_string(l.port());
    }
    NodeHost one(1);
    one.start();
    ASSERT_EQ(icsAddNode(one.mgr, 2, 2, refused.c_str()), 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(one.send(2, icstest::pattern(4, 0), 32, 1000), -1);
    // The lower bound shows that the sender really retried for its 1000 ms; the 50 ms of slack
    // allow for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    expectError(ERR_CMM_SEND_TIMEOUT,
                "send message to node 2 with link level 0 timeout 1000ms, try reconnect timeout");

}

// With isInterruptResendWhenDisconnect set, a send to a node already known to be disconnected
// gives up early instead of using up its timeout. The error code stays ERR_CMM_SEND_TIMEOUT, and
// only the text tells the two cases apart.
TEST_F(IcsSendErrors, DisconnectedNodeInterruptsTheRetry)
{
    NodeHost hasty(1, [](IcsProfile& p) { p.isInterruptResendWhenDisconnect = 1; });
    auto two = std::make_unique<NodeHost>(2);
    icstest::talking(hasty, *two);
    two.reset();
    // The send must start after the loss was noticed; otherwise it could be written to a link that
    // still looks open and return 0.
    ASSERT_TRUE(hasty.waitEvents(ICS_EVENT_TYPE_DISCONNECT, 1));
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(hasty.send(2, icstest::pattern(4, 0), 32, 5000), -1);
    // The limit lies a full second under the 5000 ms timeout, so a send that ran to its end could
    // not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    expectError(ERR_CMM_SEND_TIMEOUT,
                "send message to node 2 with link level 0 timeout 5000ms, node disconnect and interrupt retry");
}

TEST_F(IcsSendErrors, NetTimeoutBounds)
{
    NodeHost one(1);
    // The bound is inclusive: 999 is refused and 1000, the smallest value allowed, is accepted.
    ASSERT_EQ(icsUpdateNetTimeout(one.mgr, 999), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: timeout value is too small");
    EXPECT_EQ(icsUpdateNetTimeout(one.mgr, 1000), 0);
    IcsConnVersion v;
    ASSERT_EQ(icsGetNodeConnVersion(one.mgr, 1, &v), -1);
    // The call fails for the host's own id but fills in the version all the same, so the output
    // can be read even after -1.
    EXPECT_EQ(v.nodeVersion, 1u);
    expectError(ERR_CMM_INVALID_DESTINATION, "invalid destination 1");
}

// Runs on a manager that is never started: adding, updating, removing and iterating over nodes
// work on the registry alone and need no listener or monitor.
TEST(IcsRegistry, AddUpdateRemoveAndReAdd)
{
    NodeHost one(1);
    ASSERT_EQ(icsAddNode(one.mgr, 2, ~0ULL, "127.0.0.1:5000"), 0);
    // Adding an id that exists updates its entry and returns 0, so node 2 is still counted once.
    ASSERT_EQ(icsAddNode(one.mgr, 2, 77, "127.0.0.1:5000"), 0);
    ASSERT_EQ(icsAddNode(one.mgr, 3, 3, "127.0.0.1:5001"), 0);
    // Adding the host's own id succeeds without creating an entry. That is why the count below is
    // 2, for nodes 2 and 3, and why the odd address does no harm.
    ASSERT_EQ(icsAddNode(one.mgr, 1, 1, "ignored"), 0);
    EXPECT_EQ(icsGetNodeNum(one.mgr), 2u);
    EXPECT_TRUE(icsNodeUrlIsEQ(one.mgr, 2, "127.0.0.1:5000"));
    ASSERT_EQ(icsAddNode(one.mgr, 2, 77, "127.0.0.1:5009"), 0);
    EXPECT_TRUE(icsNodeUrlIsEQ(one.mgr, 2, "127.0.0.1:5009"));
    ASSERT_EQ(icsRemoveNode(one.mgr, 2), 0);
    // Removing a node twice is allowed, so callers need not remember whether they already did it.
    ASSERT_EQ(icsRemoveNode(one.mgr, 2), 0);
    CodUint32 id = ICS_ALL_NODES;
    // The call moves id forward in place. Starting from ICS_ALL_NODES it passes over the removed
    // node 2 and stops at 3, and the next call finds nothing more.
    ASSERT_TRUE(icsGetNextNodeId(one.mgr, &id));
    EXPECT_EQ(id, 3u);
    EXPECT_FALSE(icsGetNextNodeId(one.mgr, &id));
    EXPECT_EQ(icsTriggerStartNode(one.mgr, 2), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_NODE_REMOVED);
    codCleanError();
    // Adding a removed id brings the same entry back into use with the new address. The count
    // stays at 2, and the node is neither active nor pending until something starts it.
    ASSERT_EQ(icsAddNode(one.mgr, 2, 77, "127.0.0.1:5010"), 0);
    EXPECT_EQ(icsGetNodeNum(one.mgr), 2u);
    EXPECT_TRUE(icsNodeUrlIsEQ(one.mgr, 2, "127.0.0.1:5010"));
    EXPECT_FALSE(icsIsNodeActiveOrPending(one.mgr, 2));
    // The trigger only records a request, so it succeeds without a running monitor, and the node
    // counts as pending from that moment.
    EXPECT_EQ(icsTriggerStartNode(one.mgr, 2), 0);
    EXPECT_TRUE(icsIsNodeActiveOrPending(one.mgr, 2));
    EXPECT_EQ(icsTriggerStartNode(one.mgr, 9), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid destination 9");
    codCleanError();
    IcsLinkId link = {2, 0, 0};
    EXPECT_EQ(icsTakeLink(one.mgr, link, 10, nullptr), -1);
    codCleanError();
}

TEST(IcsService, TriggeredStopCleansOnce)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::talking(one, two);
    // The trigger returns before the stop is carried out, but the stopping flag is already set
    // when it does, so the check on the next line needs no wait.
    icsTriggerStopNode(one.mgr, 2);
    EXPECT_TRUE(icsIsNodeStopping(one.mgr, 2));
    ASSERT_TRUE(one.waitCleaned(1));
    // cleanNodeRes runs before the stop is over; the flag clears right after it.
    for (int i = 0; i < 2000 && icsIsNodeStopping(one.mgr, 2); i++) {
        usleep(1000);
    }
    EXPECT_FALSE(icsIsNodeStopping(one.mgr, 2));
    // Comparing the whole list, not just its last entry, proves that the cleanup callback ran
    // exactly once and for node 2.
    EXPECT_EQ(one.cleaned(), std::vector<CodUint16>{2});
    EXPECT_FALSE(icsIsNodeActiveOrPending(one.mgr, 2));
}

// A stop the host asked the monitor for is over once the node is removed or stopped by hand
// first: the host hears of it once, and the node takes messages again instead of staying
// "stopping" for good.
TEST(IcsService, TriggeredStopOvertakenByRemovalOrStopEnds)
{
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "remove" : "stop");
        NodeHost one(1);
        NodeHost two(2);
        icstest::talking(one, two);
        // The request is followed at once by a removal or a direct stop, so the monitor may or may
        // not have begun its work. Both outcomes must give one cleanup and a cleared flag.
        icsTriggerStopNode(one.mgr, 2);
        if (remove) {
            ASSERT_EQ(icsRemoveNode(one.mgr, 2), 0) << codGetLastErrorMsg();
        } else {
            ASSERT_EQ(icsStopNode(one.mgr, 2), 0) << codGetLastErrorMsg();
        }
        ASSERT_TRUE(one.waitCleaned(1));
        for (int i = 0; i < 20000 && icsIsNodeStopping(one.mgr, 2); i++) {
            usleep(1000);
        }
        EXPECT_FALSE(icsIsNodeStopping(one.mgr, 2));
        if (remove) {
            // After a removal the node must be registered again, because a send to a removed node
            // is refused. After a plain stop the entry is still there.
            ASSERT_EQ(icsAddNode(one.mgr, 2, 2, two.address().c_str()), 0);
        }
        ASSERT_EQ(one.send(2, icstest::pattern(8, 6)), 0) << codGetLastErrorMsg();
        // Two messages are expected in total: the one from icstest::talking and the one just sent.
        ASSERT_TRUE(two.waitMessages(2));
        EXPECT_EQ(two.messages().back().body, icstest::pattern(8, 6));
        EXPECT_EQ(one.cleaned(), std::vector<CodUint16>{2});
    }
}

// Stops of one node that overlap (two by hand, or one by hand while the monitor runs a requested
// one) while a sender keeps opening links again: each ends, and the node still takes messages.
TEST(IcsService, OverlappingStopsOfANodeAllEnd)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::talking(one, two);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) {
            (void)one.send(2, icstest::pattern(20, 1), 32, 200);
            codCleanError();
        }
    });
    std::mutex lock;
    std::condition_variable cv;
    int ended = 0;
    auto stopper = [&](bool trigger) {
        // trigger is captured by value because it is a parameter of the outer lambda, which
        // returns while the thread is still starting. The other captures are locals of the test
        // and outlive the threads, which are joined in each round.
        return std::thread([&, trigger] {
            if (trigger) {
                icsTriggerStopNode(one.mgr, 2);
            }
            (void)icsStopNode(one.mgr, 2);
            codCleanError();
            std::lock_guard<std::mutex> g(lock);
            ended++;
            cv.notify_all();
        });
    };
    for (int round = 0; round < 20; round++) {
        std::thread a = stopper(false);
        // Even rounds overlap two direct stops. Odd rounds have the second thread ask the monitor
        // for a stop first, so that three stops may overlap.
        std::thread b = stopper(round % 2 == 1);
        std::unique_lock<std::mutex> g(lock);
        // ended is never reset, so the target grows by two per round: 2 after round 0 and 40 after
        // round 19. The predicate is tested before waiting, so a stopper that finished earlier is
        // not missed.
        if (!cv.wait_for(g, std::chrono::seconds(60), [&] { return ended == 2 * (round + 1); })) {
            // A join that waits for ever cannot be taken back: end the binary instead of hanging.
            ADD_FAILURE() << "a stop of node 2 did not end in round " << round;
            // _exit skips the flushing of stdio buffers, so the failure text has to be pushed out
            // first or it would be lost.
            fflush(stdout);
            _exit(1);
        }
        g.unlock();
        a.join();
        b.join();
    }
    sending = false;
    sender.join();
    for (int i = 0; i < 20000 && icsIsNodeStopping(one.mgr, 2); i++) {
        usleep(1000);
    }
    // The sender's last messages may still be on other links: this one need not come last.
    ASSERT_EQ(one.send(2, icstest::pattern(8, 7), 33), 0) << codGetLastErrorMsg();
    bool arrived = false;
    for (int i = 0; i < 20000 && !arrived; i++) {
        for (const icstest::Received& r : two.messages()) {
            arrived = arrived || (r.head.cmd == 33 && r.body == icstest::pattern(8, 7));
        }
        if (!arrived) {
            // Asking for one message more than are present serves as a wait of at most 1 ms that
            // ends early on an arrival. The result is not needed because the loop looks through
            // the list again.
            two.waitMessages(two.messages().size() + 1, std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(arrived);
}

// Send links the node's record holds at every level.
static CodUint32 sendLinks(NodeHost& host, CodUint32 nodeId)
{
    IcsNode* node = icsExtArrayObjTryGet(&host.mgr->nodes, nodeId);
    CodUint32 n = 0;
    // sendPool has one entry per link level, so the profile of the same host gives the bound. For
    // an id without a record the loop does not run and the count is 0.
    for (CodUint16 i = 0; node != nullptr && i < host.profile.linkMaxLevel; i++) {
        n += icsLinkPoolLinkCount(&node->sendPool[i]);
    }
    return n;
}

// A node the host stopped, by hand or through the monitor, opens its send links again when the
// host starts it, by hand or through the monitor: the stop leaves it as a node to start anew.
TEST(IcsService, StoppedNodeStartsAgain)
{
    struct Case {
        bool triggerStop;
        bool triggerStart;
    };
    // Covers the four pairings of direct and triggered calls. Each case builds new hosts, so no
    // link or pending request carries over.
    for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.triggerStop ? "trigger" : "stop") + " then " + (c.triggerStart ? "trigger" : "start"));
        NodeHost one(1);
        NodeHost two(2);
        icstest::pair(one, two);
        ASSERT_EQ(icsStartNode(one.mgr, 2), 0) << codGetLastErrorMsg();
        // A start opens two send links under this profile. The same number has to be there after
        // the restart, with 0 in between to show that the stop really closed them.
        ASSERT_EQ(sendLinks(one, 2), 2u);
        if (c.triggerStop) {
            icsTriggerStopNode(one.mgr, 2);
            ASSERT_TRUE(one.waitCleaned(1));
            for (int i = 0; i < 20000 && icsIsNodeStopping(one.mgr, 2); i++) {
                usleep(1000);
            }
            ASSERT_FALSE(icsIsNodeStopping(one.mgr, 2));
        } else {
            ASSERT_EQ(icsStopNode(one.mgr, 2), 0) << codGetLastErrorMsg();
        }
        EXPECT_EQ(sendLinks(one, 2), 0u);
        if (c.triggerStart) {
            ASSERT_EQ(icsTriggerStartNode(one.mgr, 2), 0) << codGetLastErrorMsg();
            // A triggered start is carried out later by the monitor, so the links are polled for;
            // icsStartNode in the other branch has opened them by the time it returns.
            for (int i = 0; i < 20000 && sendLinks(one, 2) < 2; i++) {
                usleep(1000);
            }
        } else {
            ASSERT_EQ(icsStartNode(one.mgr, 2), 0) << codGetLastErrorMsg();
        }
        EXPECT_EQ(sendLinks(one, 2), 2u);
        ASSERT_EQ(one.send(2, icstest::pattern(8, 4)), 0) << codGetLastErrorMsg();
        ASSERT_TRUE(two.waitMessages(1));
    }
}

TEST(IcsService, PeerLossIsReportedOnce)
{
    NodeHost one(1);
    auto two = std::make_unique<NodeHost>(2);
    icstest::pair(one, *two);
    ASSERT_EQ(one.send(2, icstest::pattern(8, 1)), 0) << codGetLastErrorMsg();
    // Traffic in both directions gives the pair links each way. The peer's end then breaks several
    // links at once, which must still add up to a single DISCONNECT event.
    ASSERT_EQ(two->send(1, icstest::pattern(8, 2)), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(one.waitMessages(1));
    IcsConnVersion before;
    // The version has to be saved while the connection is valid, so that the event can be shown to
    // name the generation that ended.
    ASSERT_EQ(icsGetNodeConnVersion(one.mgr, 2, &before), 0);
    two.reset();
    ASSERT_TRUE(one.waitEvents(ICS_EVENT_TYPE_DISCONNECT, 1));
    std::vector<IcsEvent> events = one.events();
    ASSERT_EQ(one.eventCount(ICS_EVENT_TYPE_DISCONNECT), 1u);
    EXPECT_EQ(events.back().disconnect.nodeId, 2u);
    EXPECT_EQ(events.back().disconnect.connVersion.version, before.version);
}

TEST(IcsService, RestartedPeerEndsTheOldGeneration)
{
    NodeHost one(1);
    auto two = std::make_unique<NodeHost>(2);
    icstest::talking(one, *two);
    IcsConnVersion old;
    ASSERT_EQ(icsGetNodeConnVersion(one.mgr, 2, &old), 0);
    two.reset();
    ASSERT_TRUE(one.waitEvents(ICS_EVENT_TYPE_DISCONNECT, 1));
    // The new host takes the same node id with a startup version of 2, which is how its peer can
    // tell a restart from a reconnect.
    two = std::make_unique<NodeHost>(2, [](IcsProfile& p) { p.startupVersion = 2; });
    two->start();
    ASSERT_EQ(icsAddNode(two->mgr, 1, 1, one.address().c_str()), 0);
    // Node 2 is still registered at host one, so this add replaces its stored address with that of
    // the new host. Without it, host one would keep trying the old address.
    ASSERT_EQ(icsAddNode(one.mgr, 2, 2, two->address().c_str()), 0);
    ASSERT_EQ(one.send(2, icstest::pattern(8, 5)), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(two->waitMessages(1));
    EXPECT_EQ(two->messages()[0].body, icstest::pattern(8, 5));
    IcsConnVersion now;
    ASSERT_EQ(icsGetNodeConnVersion(one.mgr, 2, &now), 0) << codGetLastErrorMsg();
    EXPECT_EQ(now.nodeVersion, 2u);
    EXPECT_NE(now.version, old.version);
}

TEST(IcsService, LocalSocketNodes)
{
    // mkdtemp writes the generated name into its argument, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/ics_uds_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string a = std::string("UDS/") + dir + "/one.sock";
    std::string b = std::string("UDS/") + dir + "/two.sock";
    {
        // The inner block ends the hosts before the paths are unlinked, so the sockets are no
        // longer in use by then. rmdir needs the directory to be empty, hence the order of the
        // cleanup.
        NodeHost one(1, nullptr, a);
        NodeHost two(2, nullptr, b);
        icstest::pair(one, two);
        ASSERT_EQ(one.send(2, icstest::pattern(300, 4)), 0) << codGetLastErrorMsg();
        ASSERT_TRUE(two.waitMessages(1));
        EXPECT_EQ(two.messages()[0].body, icstest::pattern(300, 4));
    }
    unlink((std::string(dir) + "/one.sock").c_str());
    unlink((std::string(dir) + "/two.sock").c_str());
    rmdir(dir);
}

// Messages sent back to back on one link reach the receiving thread together: each must still come
// out whole and in order, whatever its size next to the receive buffer's, and whether its reader
// takes the body or leaves most of it to be drained.
TEST(IcsService, BackToBackMessagesOfEverySizeArriveWholeAndInOrder)
{
    // The sizes are for bodies, and the 28-byte head comes on top: 8164 makes a message of exactly
    // 8192 bytes, and 16355, 16356 and 16357 make 16383, 16384 and 16385. The short and empty ones
    // at the end follow right after a 70000-byte body, where a wrong position in the stream would
    // show.
    const std::vector<size_t> sizes = {0, 1, 60, 8163, 8164, 8192, 16355, 16356, 16357, 16384, 20000, 70000, 3, 0, 500};
    for (NodeHost::ReadMode mode : {NodeHost::ReadMode::kAll, NodeHost::ReadMode::kPrefix}) {
        SCOPED_TRACE(mode == NodeHost::ReadMode::kAll ? "whole bodies" : "10-byte prefixes");
        NodeHost one(1);
        NodeHost two(2);
        icstest::pair(one, two);
        two.setReadMode(mode, 10);
        for (size_t i = 0; i < sizes.size(); i++) {
            // Level 1 has a single link: the order sent is the order read.
            ASSERT_EQ(one.send(2, icstest::pattern(sizes[i], (CodUint8)(i + 1)), (CodUint16)(100 + i), 10000, 1), 0)
                << codGetLastErrorMsg();
        }
        ASSERT_TRUE(two.waitMessages(sizes.size()));
        std::vector<icstest::Received> got = two.messages();
        ASSERT_EQ(got.size(), sizes.size());
        for (size_t i = 0; i < sizes.size(); i++) {
            std::vector<CodUint8> want = icstest::pattern(sizes[i], (CodUint8)(i + 1));
            // Bodies of 10 bytes or less fit in the prefix and are expected whole; longer ones are
            // cut to their first 10 bytes. The head must still report the full size, such as 28 +
            // 60 = 88.
            if (mode == NodeHost::ReadMode::kPrefix && want.size() > 10) {
                want.resize(10);
            }
            EXPECT_EQ(got[i].head.cmd, 100 + i) << "message " << i;
            EXPECT_EQ(got[i].head.size, ICS_MSG_HEAD_SIZE + sizes[i]) << "message " << i;
            EXPECT_EQ(got[i].body, want) << "message " << i << " of " << sizes[i] << " bytes";
        }
    }
}

// A chain's blocks past the end of its message (spare caller blocks, room reserved ahead and left
// empty) stay home: the peer takes the head's size, and anything more would be read as the next
// message's head.
TEST(IcsService, ChainBlocksPastTheEndAreNotSent)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::pair(one, two);
    // These messages are built directly rather than through NodeHost::send, so the command and
    // both node ids have to be set by hand.
    auto heads = [&](IcsMsg* msg, CodUint16 cmd) {
        msg->head->cmd = cmd;
        msg->head->srcNode = 1;
        msg->head->dstNode = 2;
    };
    // Four caller blocks of 64 bytes; 100 body bytes end exactly at the second block's end.
    std::vector<std::vector<CodChar>> blocks(4, std::vector<CodChar>(64, (CodChar)0xEE));
    std::vector<CsIov> iovs(4);
    for (size_t i = 0; i < 4; i++) {
        iovs[i].buf = blocks[i].data();
        iovs[i].bufSize = 64;
    }
    // The head takes 28 bytes of the first block, so 28 + 100 = 128 bytes fill two blocks of 64.
    // The other two still hold 0xEE, which would turn up in the stream if they were sent.
    std::vector<CodUint8> first = icstest::pattern(100, 5);
    IcsMsgBuilder fixed;
    ASSERT_EQ(icsMsgBuilderInitIov(&fixed, iovs.data(), 4), 0);
    ASSERT_EQ(fixed.writer->writeData(&fixed.buffer, first.data(), (CodUint32)first.size()), 0);
    IcsMsg* m1 = icsMsgBuilderFinish(&fixed);
    heads(m1, 50);
    // A growing chain with room reserved for 300 more bytes, of which 10 are written.
    struct Heap {
        static CodResult alloc(CodPointer, CodUint32 size, CodPointer* out)
        {
            *out = malloc(size);
            memset(*out, 0xEE, size);
            return *out != nullptr ? 0 : -1;
        }
        static void release(CodPointer, CodPointer p) { free(p); }
    };
    std::vector<CodUint8> second = icstest::pattern(10, 9);
    IcsMsgBuilder growing;
    ASSERT_EQ(icsMsgBuilderInitAutoScaleNeedFree(&growing, 64, nullptr, Heap::alloc, Heap::release), 0);
    // The message itself is only 28 + 10 = 38 bytes, so nearly all of the reserved room stays
    // unused behind it.
    ASSERT_EQ(icsMsgBuilderAutoExtend(&growing, 300), 0);
    ASSERT_EQ(growing.writer->writeData(&growing.buffer, second.data(), (CodUint32)second.size()), 0);
    IcsMsg* m2 = icsMsgBuilderFinish(&growing);
    heads(m2, 51);
    // Level 1 has a single link: what the first two leave behind would reach the third.
    ASSERT_EQ(icsSend(one.mgr, 1, m1, 10000, ICS_ANY_LINK), 0) << codGetLastErrorMsg();
    ASSERT_EQ(icsSend(one.mgr, 1, m2, 10000, ICS_ANY_LINK), 0) << codGetLastErrorMsg();
    std::vector<CodUint8> third = icstest::pattern(40, 1);
    ASSERT_EQ(one.send(2, third, 52, 10000, 1), 0) << codGetLastErrorMsg();
    // The chain may be released only after icsSend has returned, because m2 lives in blocks that
    // came from Heap::alloc. m2 must not be used after this.
    growing.writer->release(&growing.buffer);
    ASSERT_TRUE(two.waitMessages(3));
    std::vector<icstest::Received> got = two.messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].head.cmd, 50u);
    EXPECT_EQ(got[0].body, first);
    EXPECT_EQ(got[1].head.cmd, 51u);
    EXPECT_EQ(got[1].body, second);
    EXPECT_EQ(got[2].head.cmd, 52u);
    EXPECT_EQ(got[2].body, third);
    EXPECT_EQ(two.eventCount(ICS_EVENT_TYPE_DISCONNECT), 0u);
}

// Starting every link of a node also opens its reserved slot, which then waits for its taker:
// plain sends never borrow it, and the start counts as finished.
TEST(IcsService, StartAllLinksOpensTheReservedSlotForItsTaker)
{
    auto tweak = [](IcsProfile& p) {
        p.isStartAllLinks = 1;
        p.reserveLinkNum = 1;
        // The reserved slot is link 1 of level 0. The node id in it is 0, yet the slot is held
        // back for node 2 as well, as the checks below show.
        p.reserveLinks = IcsLinkId{0, 0, 1};
    };
    NodeHost one(1, tweak);
    NodeHost two(2, tweak);
    icstest::pair(one, two);
    ASSERT_EQ(icsStartNode(one.mgr, 2), 0) << codGetLastErrorMsg();
    IcsNode* node = icsExtArrayObjTryGet(&one.mgr->nodes, 2);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(icsNodeIsStartFinish(node));
    // The reserved slot counts as a link once it is open: level 0 has its ordinary link and the
    // reserved one, and level 1 has its single link.
    EXPECT_EQ(icsLinkPoolLinkCount(&node->sendPool[0]), 2u);
    EXPECT_EQ(icsLinkPoolLinkCount(&node->sendPool[1]), 1u);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(one.send(2, icstest::pattern(8, (CodUint8)i)), 0) << codGetLastErrorMsg();
    }
    ASSERT_TRUE(two.waitMessages(4));
    // Four sends at level 0 have gone out, and all of them used link 0, so the reserved link's
    // packet counter is still zero.
    EXPECT_EQ(icsLoad(node->sendPool[0].icsLinks[1].sendPackets), 0u);
    IcsLink* taken = nullptr;
    // Naming the slot explicitly is the way to get it. The link belongs to its taker until
    // icsReturnLink gives it back.
    ASSERT_EQ(icsTakeLink(one.mgr, IcsLinkId{2, 0, 1}, 1000, &taken), 0) << codGetLastErrorMsg();
    EXPECT_EQ(taken, &node->sendPool[0].icsLinks[1]);
    icsReturnLink(taken);
}

TEST(IcsService, ManyThreadsSendAtOnce)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::pair(one, two);
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; t++) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                // Both command and length depend on the thread, so a receiver can check one
                // against the other: command 102 has to come with 202 bytes. Order across threads
                // is not checked, since the messages may travel on different links.
                if (one.send(2, icstest::pattern(200 + t, (CodUint8)i), (CodUint16)(100 + t)) != 0) {
                    failures++;
                }
            }
        });
    }
    for (auto& s : senders) {
        s.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(two.waitMessages(kThreads * kEach));
    for (const icstest::Received& r : two.messages()) {
        int t = r.head.cmd - 100;
        ASSERT_EQ(r.body.size(), (size_t)(200 + t));
    }
}

TEST(IcsStatistics, NodeServiceAndLinkCounters)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::pair(one, two);
    ASSERT_EQ(one.send(2, icstest::pattern(100, 1)), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(two.waitMessages(1));
    IcsNodeStat ns;
    ASSERT_EQ(icsGetNodeStat(one.mgr, 2, &ns), 0);
    EXPECT_TRUE(ns.isActive);
    EXPECT_EQ(ns.connState, 1u);
    EXPECT_GE(ns.sendPackets, 2u);  // the heartbeat that proved the peer, then the message
    // 128 is the 28-byte head plus the 100-byte body, and the other 28 is the heartbeat, which is
    // a bare head. Lower bounds are used because more heartbeats may have been sent by now.
    EXPECT_GE(ns.sendBytes, 128u + 28u);
    EXPECT_GE(ns.linkCount, 2u);
    EXPECT_STREQ(ns.addr, two.address().c_str());
    IcsStat all;
    ASSERT_EQ(icsGetStat(one.mgr, &all), 0);
    EXPECT_EQ(all.nodeNum, 1u);
    EXPECT_GE(all.linkCount, 2u);
    // The thread count follows the number of links, with two threads on top that do not depend on
    // it.
    EXPECT_EQ(all.threadNum, all.linkCount + 2);
    IcsLinkStat ls;
    IcsLinkId id = {2, 0, 0};
    ASSERT_EQ(icsGetLinkStat(one.mgr, id, &ls), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ls.peerId, 2u);
    EXPECT_EQ(std::string(ls.peerAddr), two.address());
    EXPECT_GE(ls.sendPackets, 1u);
    EXPECT_GE(ls.recvQueueSize, 0);
    EXPECT_GE(ls.lastSendTime, ls.linkCreateTime);
    id.linkId = 4;
    ASSERT_EQ(icsGetLinkStat(one.mgr, id, &ls), -1);
    // Link ids are printed as node, level and link, joined by underscores.
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid link id 2_0_4");
    codCleanError();
    ASSERT_EQ(icsGetNodeStat(one.mgr, 9, &ns), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid destination 9");
    codCleanError();
}

TEST(IcsStatistics, TraceProbe)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::talking(one, two);
    std::vector<CodChar> buf(1000, 'q');
    IcsTraceParam param;
    memset(&param, 0, sizeof(param));
    param.linkId = IcsLinkId{ICS_ALL_NODES, ICS_ALL_LEVELS, ICS_ANY_LINK};
    param.packetSize = 1000;
    param.buf = buf.data();
    // An interrupt callback that returns true ends the trigger before it probes a link. The call
    // still returns 0, so the zero trace time below is what shows that nothing was sent.
    param.interrupt = [](CodPointer) -> CodBool { return COD_TRUE; };
    ASSERT_EQ(icsTraceTrigger(one.mgr, &param), 0);
    IcsLinkStat ls;
    ASSERT_EQ(icsGetLinkStat(one.mgr, IcsLinkId{2, 0, 0}, &ls), 0);
    EXPECT_EQ(ls.hbTraceTime, 0u);
    param.interrupt = nullptr;
    param.linkId = IcsLinkId{2, 0, ICS_ANY_LINK};
    ASSERT_EQ(icsTraceTrigger(one.mgr, &param), 0) << codGetLastErrorMsg();
    // The answer to a probe comes back asynchronously, so the response time is polled until it is
    // no longer zero, for about 5 seconds.
    for (int i = 0; i < 5000; i++) {
        ASSERT_EQ(icsGetLinkStat(one.mgr, IcsLinkId{2, 0, 0}, &ls), 0);
        if (ls.hbResponseTime != 0) {
            break;
        }
        usleep(1000);
    }
    EXPECT_GT(ls.hbTraceTime, 0u);
    EXPECT_GE(ls.hbResponseTime, ls.hbTraceTime);
    param.linkId = IcsLinkId{2, 5, ICS_ANY_LINK};
    ASSERT_EQ(icsTraceTrigger(one.mgr, &param), -1);
    // ICS_ANY_LINK appears as 65535, its plain 16-bit value. The wildcard for the link does not
    // excuse the level, which is checked on its own.
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid link id 2_5_65535");
    codCleanError();
    param.linkId = IcsLinkId{2, 0, ICS_ANY_LINK};
    // A probe has to hold at least a message head, so 27 bytes is just too small.
    param.packetSize = ICS_MSG_HEAD_SIZE - 1;
    ASSERT_EQ(icsTraceTrigger(one.mgr, &param), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_PARAMETER);
    codCleanError();
    // The traces' bodies were drained: messages still arrive whole.
    ASSERT_EQ(one.send(2, icstest::pattern(30, 6)), 0) << codGetLastErrorMsg();
    // Probes are not handed to the host as messages: the list holds the one from icstest::talking
    // and the one just sent.
    ASSERT_TRUE(two.waitMessages(2));
    EXPECT_EQ(two.messages()[1].body, icstest::pattern(30, 6));
}

TEST(IcsService, DisconnectAllAndLinkIteration)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::talking(one, two);
    IcsLinkId id = {ICS_ALL_NODES, ICS_ALL_LEVELS, 0};
    std::vector<std::string> links;
    // The call advances id in place through nodes, levels and links, so the same variable has to
    // be passed back unchanged each time.
    while (icsGetNextLinkId(one.mgr, &id)) {
        links.push_back(std::to_string(id.nodeId) + "_" + std::to_string(id.linkLevel) + "_" + std::to_string(id.linkId));
    }
    // Node 2's first send link and the receive link it made to answer the heartbeat, at least.
    ASSERT_GE(links.size(), 2u);
    EXPECT_EQ(links[0], "2_0_0");
    IcsConnVersion before;
    ASSERT_EQ(icsGetNodeConnVersion(one.mgr, 2, &before), 0);
    icsDisconnect(one.mgr);
    IcsConnVersion after;
    ASSERT_EQ(icsGetNodeConnVersion(one.mgr, 2, &after), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "connection is closed");
    codCleanError();
    // The generation counter is 8 bits wide and wraps from 255 to 0. The cast is needed because
    // the addition is done in int and would give 256. The value is filled in although the call
    // above returned -1.
    EXPECT_EQ(after.localConnVersion, (CodUint8)(before.localConnVersion + 1));
    // A disconnect that the host asks for itself is not reported to it as an event; only the loss
    // of a peer is.
    EXPECT_TRUE(one.events().empty());
    // The links come back; the peer sees a newer generation of node 1's connection.
    for (int i = 0; i < 100 && two.messages().size() < 2; i++) {
        ASSERT_EQ(one.send(2, icstest::pattern(9, 9)), 0) << codGetLastErrorMsg();
        two.waitMessages(2, std::chrono::milliseconds(200));
    }
    ASSERT_GE(two.messages().size(), 2u);
    EXPECT_EQ(two.messages().back().body, icstest::pattern(9, 9));
}

TEST(IcsService, EmptyNodeAddressIsRefused)
{
    NodeHost one(1);
    one.start();
    ASSERT_EQ(icsAddNode(one.mgr, 2, 2, ""), 0);
    // icsAddNode stored the address without checking it, so a bad one comes to light only when the
    // node is started.
    ASSERT_EQ(icsStartNode(one.mgr, 2), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_IPADDR);
    EXPECT_STREQ(codGetLastErrorMsg(), "address  is an invalid node address URL/Ip address/hostname");
    codCleanError();
    // Starting the host's own id returns 0, while stopping an id that was never added is an error.
    ASSERT_EQ(icsStartNode(one.mgr, 1), 0);
    ASSERT_EQ(icsStopNode(one.mgr, 7), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid destination 7");
    codCleanError();
}

// The peer goes away while several threads are sending large messages to it: every sender ends
// within its timeout, every message the peer took arrived whole, and a send after the loss fails
// with the send timeout rather than hanging or reporting success.
TEST(IcsService, SendsInFlightWhenThePeerGoesAllEnd)
{
    NodeHost one(1);
    auto two = std::make_unique<NodeHost>(2);
    icstest::talking(one, *two);
    constexpr int kThreads = 4;
    constexpr CodUint32 kSize = 64 * 1024;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; t++) {
        senders.emplace_back([&, t] {
            for (int i = 0; !stop && i < 10000; i++) {
                // Each sender has its own 16 seeds: thread 2 uses 32 to 47, so its message 17 gets
                // 2 * 16 + 1 = 33. The highest is 63, which fits in the 8-bit seed.
                if (one.send(2, icstest::pattern(kSize, (CodUint8)(t * 16 + i % 16)), (CodUint16)(100 + t), 1000) != 0) {
                    codCleanError();
                    return;
                }
                sent++;
            }
        });
    }
    bool flowing = two->waitMessages(3 + kThreads);  // the talk's message, then at least one per sender
    // The messages are copied out before the reset, because they go away with the host.
    std::vector<icstest::Received> got = two->messages();
    two.reset();
    stop = true;
    // The joins come before any ASSERT, which would return from the test and destroy threads that
    // are still joinable, ending the whole program. That is why the result of the wait was kept in
    // flowing.
    for (auto& s : senders) {
        s.join();
    }
    ASSERT_TRUE(flowing);
    for (size_t k = 1; k < got.size(); k++) {
        int t = got[k].head.cmd - 100;
        ASSERT_EQ(got[k].body.size(), kSize) << "message " << k;
        // The expected body is rebuilt from the seed found in its first byte, so no record is
        // needed of which seeds arrived. Any mixing of two messages inside one body breaks the
        // pattern.
        EXPECT_EQ(got[k].body, icstest::pattern(kSize, got[k].body[0])) << "message " << k << " of sender " << t;
    }
    ASSERT_TRUE(one.waitEvents(ICS_EVENT_TYPE_DISCONNECT, 1));
    EXPECT_EQ(one.send(2, icstest::pattern(8, 1), 32, 300), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SEND_TIMEOUT) << codGetLastErrorMsg();
    // Only the timeout part of the text is compared, because the reason that follows it can vary
    // with how the retry ended.
    EXPECT_NE(strstr(codGetLastErrorMsg(), "timeout 300ms"), nullptr) << codGetLastErrorMsg();
    codCleanError();
    // The failed send after the loss must not report the same disconnect a second time.
    EXPECT_EQ(one.eventCount(ICS_EVENT_TYPE_DISCONNECT), 1u);
}
