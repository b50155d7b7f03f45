// A database node as the inter-node service's host in a test: it owns a manager on loopback,
// queues what readMsg receives and records the events, and waits for them with generous bounds.
#ifndef TESTS_INFRA_ICS_ICS_NODE_HOST_H
#define TESTS_INFRA_ICS_ICS_NODE_HOST_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ics/ics.h"
#include "ics/ics_link_thread.h"
#include "ics/ics_msg.h"
#include "thread/oxi_thread.h"

namespace icstest {

// Runs one node of the inter-node service inside a test and lets the test wait for what that node
// sees. The constructor creates the manager, start opens the listener, and pair introduces two
// nodes to each other. The service calls back through static functions that recover the NodeHost
// from the instance pointer, append to a vector under lock_ and notify cv_. The wait methods sleep
// on that condition variable, and the getters return copies taken under the same lock.
constexpr auto kEventWait = std::chrono::seconds(20);

// A message as readMsg took it. In kPrefix mode body can be shorter than head.size implies.
struct Received {
    IcsMsgHead head;
    std::vector<CodUint8> body;
    IcsConnVersion version;
};

// The manager keeps working with this object's address, given as instance and through threadM, so
// the host must stay in place; its mutex member already rules out copying.
class NodeHost {
public:
    // How readMsg treats a message: read the whole body, read only the first n bytes, or fail
    // once and then read whole bodies again.
    enum class ReadMode { kAll, kPrefix, kFailOnce };

    explicit NodeHost(CodUint32 id, const std::function<void(IcsProfile&)>& tweak = nullptr,
                      const std::string& address = "127.0.0.1:0")
    {
        EXPECT_EQ(codInitThreadManager(&threads_), 0);
        IcsProfile p;
        // Fields not set below stay zero: SSL is off and optional callbacks such as approveNode
        // are null unless tweak sets them.
        memset(&p, 0, sizeof(p));
        p.localId = id;
        p.startupVersion = 1;
        memcpy(p.clusterId, "cluster-one-0001", ICS_CLUSTER_ID_SIZE);
        snprintf(p.address, sizeof(p.address), "%s", address.c_str());
        p.netTimeout = 3000;
        p.heartbeatTimes = 3;
        p.linkMaxLevel = 2;
        p.linkLevels[0] = 2;
        p.linkLevels[1] = 1;
        p.readMsg = readMsg;
        p.reportEvent = reportEvent;
        p.cleanNodeRes = cleanNodeRes;
        p.threadM = &threads_;
        p.instance = this;
        // Runs after the defaults and before icsCreate, so a test can override any field.
        if (tweak) {
            tweak(p);
        }
        // Keeps the values after tweak; send and pair read localId from here.
        profile = p;
        // A gtest ASSERT cannot be used in a constructor, so a failure here is recorded and
        // construction continues.
        EXPECT_EQ(icsCreate(&p, &mgr), 0);
    }

    ~NodeHost()
    {
        // The manager goes first because it was given threads_, which must still exist while it
        // shuts down. The lock and vectors used by the callbacks are destroyed only after this
        // body.
        icsDestroy(mgr);
        codCloseThreadManager(&threads_);
        codDestroyThreadManager(&threads_);
    }

    void start()
    {
        ASSERT_EQ(icsStartup(mgr), 0) << codGetLastErrorMsg();
    }

    std::string address() const
    {
        // The default address asks for port 0, so the usable port is known only once start has
        // run.
        return icsGetLocalAddress(mgr);
    }

    // A message of cmd with body bytes, from this node to dst.
    CodResult send(CodUint16 dst, const std::vector<CodUint8>& body, CodUint16 cmd = 32, CodUint32 timeout = 10000,
                   CodUint16 level = 0)
    {
        // Sized exactly for head and body: 100 body bytes make a 128-byte message.
        std::vector<CodChar> buf(ICS_MSG_HEAD_SIZE + body.size());
        IcsMsgBuilder b;
        icsMsgBuilderInitFix(&b, buf.data(), (CodUint32)buf.size());
        b.msg->head->cmd = cmd;
        b.msg->head->srcNode = (CodUint16)profile.localId;
        b.msg->head->dstNode = dst;
        // An empty body skips the write, since data() of an empty vector may be null.
        if (!body.empty() && b.writer->writeData(&b.buffer, body.data(), (CodUint32)body.size()) != 0) {
            return -1;
        }
        return icsSend(mgr, level, icsMsgBuilderFinish(&b), timeout, ICS_ANY_LINK);
    }

    bool waitMessages(size_t count, std::chrono::milliseconds limit = kEventWait)
    {
        std::unique_lock<std::mutex> g(lock_);
        // Counts run from construction and are never reset, so waiting for a second message means
        // passing 2. False means the limit passed first.
        return cv_.wait_for(g, limit, [&] { return received_.size() >= count; });
    }

    bool waitEvents(EnIcsEventType type, size_t count)
    {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, kEventWait, [&] { return countLocked(type) >= count; });
    }

    bool waitCleaned(size_t count)
    {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, kEventWait, [&] { return cleaned_.size() >= count; });
    }

    std::vector<Received> messages()
    {
        std::lock_guard<std::mutex> g(lock_);
        return received_;
    }

    std::vector<IcsEvent> events()
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }

    size_t eventCount(EnIcsEventType type)
    {
        std::lock_guard<std::mutex> g(lock_);
        return countLocked(type);
    }

    std::vector<CodUint16> cleaned()
    {
        std::lock_guard<std::mutex> g(lock_);
        return cleaned_;
    }

    void setReadMode(ReadMode mode, CodUint32 prefix = 0)
    {
        std::lock_guard<std::mutex> g(lock_);
        mode_ = mode;
        prefix_ = prefix;
    }

    IcsProfile profile;
    IcsManager* mgr = nullptr;

private:
    size_t countLocked(EnIcsEventType type) const
    {
        // The caller must hold lock_; locking here would deadlock, as std::mutex is not recursive.
        size_t n = 0;
        for (const IcsEvent& e : events_) {
            n += e.type == type ? 1 : 0;
        }
        return n;
    }

    static CodResult readMsg(CodPointer instance, IcsMsgHead* head, IcsLinkReader* reader)
    {
        NodeHost* self = static_cast<NodeHost*>(instance);
        ReadMode mode;
        CodUint32 prefix;
        {
            // The mode is copied and the lock released before the body is read, so a slow peer
            // cannot block the waiting test or the other callbacks.
            std::lock_guard<std::mutex> g(self->lock_);
            mode = self->mode_;
            prefix = self->prefix_;
            // Switching back under the same lock makes exactly one message fail, even if two
            // arrive together.
            if (mode == ReadMode::kFailOnce) {
                self->mode_ = ReadMode::kAll;
            }
        }
        Received r;
        r.head = *head;
        r.version = icsLinkVersion(reader);
        // Returns before any body byte is read, and the message is not recorded.
        if (mode == ReadMode::kFailOnce) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "host refused the message");
            return -1;
        }
        // With 100 bytes remaining, a prefix of 10 reads 10 and a prefix of 200 reads 100.
        CodUint32 want = mode == ReadMode::kPrefix && prefix < reader->remain ? prefix : reader->remain;
        r.body.resize(want);
        if (icsLinkRead(reader, r.body.data(), want) != 0) {
            return -1;
        }
        std::lock_guard<std::mutex> g(self->lock_);
        self->received_.push_back(r);
        // Waiters for messages, events and cleaned nodes share cv_, so all are woken and each
        // rechecks its own condition.
        self->cv_.notify_all();
        return 0;
    }

    static void reportEvent(CodPointer instance, const IcsEvent* event)
    {
        NodeHost* self = static_cast<NodeHost*>(instance);
        std::lock_guard<std::mutex> g(self->lock_);
        self->events_.push_back(*event);
        self->cv_.notify_all();
    }

    static void cleanNodeRes(CodPointer instance, CodUint16 nodeId)
    {
        NodeHost* self = static_cast<NodeHost*>(instance);
        std::lock_guard<std::mutex> g(self->lock_);
        self->cleaned_.push_back(nodeId);
        self->cv_.notify_all();
    }

    CodThreadManager threads_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Received> received_;
    std::vector<IcsEvent> events_;
    std::vector<CodUint16> cleaned_;
    ReadMode mode_ = ReadMode::kAll;
    CodUint32 prefix_ = 0;
};

// Two started nodes that know each other.
inline void pair(NodeHost& a, NodeHost& b)
{
    // Both nodes start before addresses are exchanged, because each port is chosen at start-up.
    a.start();
    b.start();
    ASSERT_EQ(icsAddNode(a.mgr, b.profile.localId, b.profile.localId, b.address().c_str()), 0);
    ASSERT_EQ(icsAddNode(b.mgr, a.profile.localId, a.profile.localId, a.address().c_str()), 0);
}

// A deterministic body of n bytes.
inline std::vector<CodUint8> pattern(size_t n, CodUint8 seed);

// Two paired nodes after a first message from a to b has arrived (b's first received message).
inline void talking(NodeHost& a, NodeHost& b)
{
    pair(a, b);
    ASSERT_EQ(a.send((CodUint16)b.profile.localId, pattern(8, 1)), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(b.waitMessages(1));
}

inline std::vector<CodUint8> pattern(size_t n, CodUint8 seed)
{
    std::vector<CodUint8> v(n);
    for (size_t i = 0; i < n; i++) {
        // Wraps modulo 256: seed 3 at index 37 gives 262, stored as 6. Neighbouring bytes differ
        // by 7, so shifted data shows up.
        v[i] = (CodUint8)(seed + i * 7);
    }
    return v;
}

// a sends cmd 32 with a 100-byte body to b, which receives it whole as b's first message.
inline void expectMessageArrives(NodeHost& a, NodeHost& b)
{
    std::vector<CodUint8> body = pattern(100, 3);
    ASSERT_EQ(a.send((CodUint16)b.profile.localId, body), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(b.waitMessages(1));
    // Takes the first message ever received, so b must not have received one before this call.
    Received r = b.messages()[0];
    EXPECT_EQ(r.head.size, 128u);
    EXPECT_EQ(r.head.cmd, 32u);
    EXPECT_EQ(r.head.srcNode, a.profile.localId);
    EXPECT_EQ(r.head.dstNode, b.profile.localId);
    EXPECT_EQ(r.body, body);
}

}  // namespace icstest

#endif  // TESTS_INFRA_ICS_ICS_NODE_HOST_H
