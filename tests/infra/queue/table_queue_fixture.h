// Table queue test support: an allocator double that must balance to zero, and two nodes of one
// queue joined by the link double. Node 1 hosts reader ports 2-3 and writer port 0, node 2 reader
// ports 0-1 and writer port 1, of 4 readers and 2 writers. Each node's writers and readers share a
// context that records the server's callbacks: handshakes, the large-object page lists handed to
// freeVm and moveOutVm, and an abort flag read by checkAbort.
#ifndef TESTS_INFRA_QUEUE_TABLE_QUEUE_FIXTURE_H
#define TESTS_INFRA_QUEUE_TABLE_QUEUE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "infra/channel/chn_remote_fixture.h"
#include "queue/oxi_table_queue.h"

// Counts what is live, can refuse the n-th request, and must balance to zero.
struct TabQueueAllocDouble {
    MemAllocator ma{this, &TabQueueAllocDouble::alloc, &TabQueueAllocDouble::release};
    std::map<CodPointer, CodUint32> live;
    CodInt32 refuseAt = -1;  // index of the request to refuse
    CodInt32 calls = 0;

    static CodResult alloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        auto* self = static_cast<TabQueueAllocDouble*>(owner);
        if (self->calls++ == self->refuseAt) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "refused by the test");
            return -1;
        }
        *out = malloc(size == 0 ? 1 : size);
        self->live[*out] = size;
        return 0;
    }
    static void release(CodPointer owner, CodPointer p)
    {
        auto* self = static_cast<TabQueueAllocDouble*>(owner);
        EXPECT_EQ(self->live.erase(p), 1u) << "freed memory the allocator never gave";
        free(p);
    }
};

// One vmOp call as the server saw it.
struct TabQueueVmCall {
    std::string op;
    CodUint32 vmStart, vmEnd, count;
};

// The server's side of one node: the context of its writers and readers.
struct TabQueueNodeCtx {
    std::atomic<CodInt32> handshakes{0};
    std::atomic<CodInt32> failHandshakes{0};  // the next that many handshakes fail
    std::vector<CodUint16> handshakeEndpoints;
    std::vector<CodUint32> writeSeqAtHandshake;  // of the channel being connected
    std::atomic<bool> abortFlag{false};
    std::mutex mu;
    std::vector<TabQueueVmCall> vmCalls;

    static CodResult handshake(CodPointer ctx, TabQueue* queue, CodUint16 remoteEndpoint)
    {
        auto* self = static_cast<TabQueueNodeCtx*>(ctx);
        self->handshakes++;
        std::lock_guard<std::mutex> g(self->mu);
        self->handshakeEndpoints.push_back(remoteEndpoint);
        if (queue->writers != nullptr) {
            TabQueueWriter* w = &queue->writers[0];
            self->writeSeqAtHandshake.push_back(w->channels[w->route.rPort]->sender.writeSeq);
        }
        if (self->failHandshakes > 0) {
            self->failHandshakes--;
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "handshake refused by the test");
            return -1;
        }
        return 0;
    }
    static CodInt32 checkAbort(CodPointer ctx)
    {
        if (static_cast<TabQueueNodeCtx*>(ctx)->abortFlag.load()) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "aborted by the test");
            return -1;
        }
        return 0;
    }
    static void record(CodPointer ctx, const char* op, const VmCacheList* list)
    {
        auto* self = static_cast<TabQueueNodeCtx*>(ctx);
        std::lock_guard<std::mutex> g(self->mu);
        self->vmCalls.push_back({op, list->vmStart, list->vmEnd, list->count});
    }
    static void freeVm(CodPointer ctx, VmCacheList* list) { record(ctx, "free", list); }
    static void moveOutVm(CodPointer ctx, VmCacheList* list) { record(ctx, "moveOut", list); }
    std::vector<TabQueueVmCall> vm()
    {
        std::lock_guard<std::mutex> g(mu);
        return vmCalls;
    }
};

// One node's queue with its doubles.
struct TabQueueNode {
    TabQueue queue{};
    TabQueuePort localReaders{};
    TabQueuePort localWriters{};
    TabQueueNodeCtx ctx;
    TabQueueRemoteOp remoteOp{TabQueueNodeCtx::handshake};
    TabQueueAttachOp rOp{TabQueueNodeCtx::checkAbort, nullptr, nullptr};
    TabQueueAttachOp wOp{TabQueueNodeCtx::checkAbort, nullptr, nullptr};
    TabQueueVmOp vmOp{TabQueueNodeCtx::freeVm, TabQueueNodeCtx::moveOutVm};
    TabQueueAllocDouble rw;
    TabQueueAllocDouble st;
    ChnLinkSide* side = nullptr;

    TabQueueWriter* writer() { return &queue.writers[0]; }
    TabQueueReader* reader(CodUint16 rPort) { return &queue.readers[rPort - localReaders.start]; }
};

// Attributes of a queue of 4 readers and 2 writers over two endpoints, with the other node's
// endpoint numbers given: reader ports 0-1 and writer port 1 live there, the rest on endpoint 1.
// A reader every writer has ended: attaching finds nothing more, and its routes report the end.
inline void expectReaderAtEnd(TabQueueReader* r)
{
    CodBool done = COD_FALSE;
    ASSERT_EQ(tabQueueTryAttachR(r, &done), 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(r->buff, nullptr);
    TabQueueRoute route{};
    CodBool isEof = COD_FALSE;
    EXPECT_FALSE(tabQueueWaitReaderRoute(r, &route, 0, &isEof));
    EXPECT_TRUE(isEof);
}

inline void tabQueueTestAttr(TabQueueAttr* qattr, TabQueuePort readerGroups[2], TabQueuePort writerGroups[2],
                             CodUint16 otherReaders, CodUint16 otherWriter)
{
    readerGroups[0] = {otherReaders, 0, 2, COD_FALSE};
    readerGroups[1] = {1, 2, 2, COD_FALSE};
    writerGroups[0] = {1, 0, 1, COD_FALSE};
    writerGroups[1] = {otherWriter, 1, 1, COD_FALSE};
    tabQueueAttrSetRW(qattr, 4, 2, TAB_QUEUE_MULTI_2_MULTI);
    qattr->id = 33;
    qattr->hasRemoteNode = COD_TRUE;
    qattr->readerEndpoints = readerGroups;
    qattr->readerEndpointCount = 2;
    qattr->writerEndpoints = writerGroups;
    qattr->writerEndpointCount = 2;
}

class TabQueueTwoNodeTest : public ChnRemoteBase {
protected:
    static constexpr CodDate kStart = 5000000;  // the clock at set-up, microseconds

    void SetUp() override
    {
        ChnRemoteBase::SetUp();
        start();
        tabQueueTestAttr(&qattr, readerGroups, writerGroups, 2, 2);
        qattr.hasLobType = COD_TRUE;
        timer.now = kStart;
        setUpNode(&n1, &a, {1, 2, 2, COD_FALSE}, {1, 0, 1, COD_FALSE});
        setUpNode(&n2, &b, {2, 0, 2, COD_FALSE}, {2, 1, 1, COD_FALSE});
    }
    void TearDown() override
    {
        a.stopDelivery();
        b.stopDelivery();
        for (TabQueueNode* n : {&n1, &n2}) {
            tabQueueClose(&n->queue, &n->ctx, &pool.base.quotaGroup);
            tabQueueDestroy(&n->queue, &n->rw.ma, &n->st.ma);
            EXPECT_TRUE(n->rw.live.empty());
            EXPECT_TRUE(n->st.live.empty());
        }
        ChnRemoteBase::TearDown();
    }
    void setUpNode(TabQueueNode* n, ChnLinkSide* side, TabQueuePort readers, TabQueuePort writers)
    {
        n->side = side;
        n->localReaders = readers;
        n->localWriters = writers;
        TabQueue& q = n->queue;
        q.chnAttr = &attr;
        q.chnInst = &side->inst;
        q.readerPorts = &n->localReaders;
        q.writerPorts = &n->localWriters;
        q.remoteOp = &n->remoteOp;
        q.rAttachOp = &n->rOp;
        q.wAttachOp = &n->wOp;
        q.timer = &timer;
        q.vmOp = &n->vmOp;
        ASSERT_EQ(tabQueueInit(&q, &qattr, &n->rw.ma, &n->st.ma, &pool.base), 0);
        for (CodUint16 i = 0; i < readers.count; i++) {
            q.readers[i].ctx = &n->ctx;
        }
        for (CodUint16 i = 0; i < writers.count; i++) {
            q.writers[i].ctx = &n->ctx;
        }
        ASSERT_EQ(tabQueueActive(&q, &pool.base.quotaGroup, 4, 2), 0);
        // The link double routes a pair's first packets by its ports.
        for (CodUint16 i = 0; i < writers.count; i++) {
            for (CodUint16 r = 0; r < 4; r++) {
                OxiChannel* ch = q.writers[i].channels[r];
                if (ch->opType == CHN_OP_REMOTE_WRITER) {
                    side->registerPort(ch->remoteCtx.peerId.wPort, r, ch);
                }
            }
        }
        for (CodUint16 i = 0; i < readers.count; i++) {
            for (CodUint16 w = 0; w < 2; w++) {
                OxiChannel* ch = q.readers[i].channels[w];
                if (ch->opType == CHN_OP_REMOTE_READER) {
                    side->registerPort(w, ch->remoteCtx.peerId.rPort, ch);
                }
            }
        }
    }
    // Attaches a block for rPort and fills its head as the server would.
    ChnBuff* fill(TabQueueWriter* w, CodUint16 rPort, CodUint16 rows, CodUint32 dataSize, VmCacheList vm = {})
    {
        w->route.rPort = rPort;
        CodBool aborted = COD_TRUE;
        EXPECT_EQ(tabQueueTryAttachW(w, &aborted), 0);
        EXPECT_FALSE(aborted);
        ChnBuff* buff = w->buffs[rPort];
        EXPECT_NE(buff, nullptr);
        if (buff == nullptr) {
            return nullptr;
        }
        auto* head = reinterpret_cast<TabQueueBlockHead*>(buff->data);
        head->rows = rows;
        head->dataSize = dataSize;
        head->vmCacheList = vm;
        memset(head->data, 'r', dataSize);
        return buff;
    }
    void setClockMs(CodUint32 ms) { __atomic_store_n(&timer.now, kStart + (CodDate)ms * 1000, __ATOMIC_RELAXED); }

    TabQueuePort readerGroups[2]{};
    TabQueuePort writerGroups[2]{};
    TabQueueAttr qattr{};
    CodTimer timer{};
    TabQueueNode n1;  // node 1: readers 2-3, writer 0
    TabQueueNode n2;  // node 2: readers 0-1, writer 1
};

#endif  // TESTS_INFRA_QUEUE_TABLE_QUEUE_FIXTURE_H
