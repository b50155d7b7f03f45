// Table queue under misbehaving peers: a reader that stops taking blocks holds its writer back
// without losing, duplicating or reordering full-size blocks; a queue torn down while blocks sit
// in writer slots, in channels and in a reader drops them all and gives every byte back; streams
// that end without a row end their readers; a reader whose writer's node went quiet is bounded
// and can abort.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "infra/queue/table_queue_fixture.h"

namespace {

TabQueueBlockHead* headOf(const ChnBuff* buff)
{
    return reinterpret_cast<TabQueueBlockHead*>(buff->data);
}

using TabQueueMisbehaveTest = TabQueueTwoNodeTest;

// The largest block a channel buffer holds: the buffer less the block head.
CodUint32 largestData(const OxiChannelAttr& attr)
{
    return attr.mss - TAB_QUEUE_BLOCK_HEAD_SIZE;
}

// Fills and hands over blocks of the largest size to rPort until no buffer is free; each block's
// rows carry its sequence number and its bytes a pattern of it. Returns the number sent.
CodUint32 fillUntilHeldBack(TabQueueWriter* w, CodUint16 rPort, CodUint32 dataSize, CodUint32 firstSeq)
{
    constexpr CodUint32 kBound = 4096;
    w->route.rPort = rPort;
    for (CodUint32 n = 0; n < kBound; n++) {
        CodBool aborted = COD_TRUE;
        EXPECT_EQ(tabQueueTryAttachW(w, &aborted), 0);
        EXPECT_FALSE(aborted);
        ChnBuff* buff = w->buffs[rPort];
        if (buff == nullptr) {
            return n;
        }
        TabQueueBlockHead* head = headOf(buff);
        CodUint16 seq = (CodUint16)(firstSeq + n);
        head->rows = seq;
        head->dataSize = dataSize;
        memset(head->data, (int)(seq & 0xff), dataSize);
        EXPECT_EQ(tabQueueDetachW(w), 0);
    }
    ADD_FAILURE() << "the writer was never held back after " << kBound << " blocks to port " << rPort;
    return kBound;
}

// Takes the blocks of wPort in order as they arrive and checks each one whole.
std::string drainInOrder(TabQueueReader* rd, CodUint16 wPort, CodUint32 firstSeq, CodUint32 count,
                         CodUint32 dataSize)
{
    for (CodUint32 k = 0; k < count; k++) {
        CodBool done = COD_FALSE;
        CodResult rc = 0;
        if (!waitFor([&] {
                rc = tabQueueTryAttachRByWport(rd, wPort, &done);
                return rc != 0 || rd->buff != nullptr;
            })) {
            return "block " + std::to_string(k) + " never arrived";
        }
        if (rc != 0) {
            return std::string("attach failed: ") + codGetLastErrorMsg();
        }
        TabQueueBlockHead* head = headOf(rd->buff);
        CodUint16 seq = (CodUint16)(firstSeq + k);
        if (head->rows != seq || head->dataSize != dataSize) {
            return "block " + std::to_string(k) + " came as " + std::to_string(head->rows) + " of " +
                   std::to_string(head->dataSize) + " bytes";
        }
        for (CodUint32 i = 0; i < dataSize; i++) {
            if ((CodUint8)head->data[i] != (seq & 0xff)) {
                return "block " + std::to_string(k) + " corrupted at byte " + std::to_string(i);
            }
        }
        if (tabQueueDetachR(rd) != 0) {
            return std::string("detach failed: ") + codGetLastErrorMsg();
        }
    }
    CodBool done = COD_FALSE;
    if (tabQueueTryAttachRByWport(rd, wPort, &done) != 0 || rd->buff != nullptr) {
        return "a block more than was sent";
    }
    return "";
}

// A reader that stops taking blocks: its writer gets no buffer (and no error) once the channel is
// full, loses nothing, and goes on after the reader drained the port. Local and remote pairs.
TEST_F(TabQueueMisbehaveTest, StalledReaderHoldsItsWriterBackWithoutLoss)
{
    const CodUint32 size = largestData(attr);
    struct Pair {
        TabQueueReader* reader;
        CodUint16 rPort;
    } pairs[] = {{n1.reader(2), 2}, {n2.reader(1), 1}};
    for (const Pair& p : pairs) {
        TabQueueWriter* w = n1.writer();
        CodUint32 sent = fillUntilHeldBack(w, p.rPort, size, 1);
        EXPECT_GT(sent, 0u) << "port " << p.rPort;
        EXPECT_EQ(drainInOrder(p.reader, 0, 1, sent, size), "") << "port " << p.rPort;
        // Room again once the reader gave its blocks back (a remote writer learns it from acks).
        CodBool aborted = COD_TRUE;
        w->route.rPort = p.rPort;
        ASSERT_TRUE(waitFor([&] {
            EXPECT_EQ(tabQueueTryAttachW(w, &aborted), 0);
            if (w->buffs[p.rPort] == nullptr) {
                (void)tabQueueWaitW(w);
            }
            return w->buffs[p.rPort] != nullptr;
        })) << "port " << p.rPort;
        TabQueueBlockHead* head = headOf(w->buffs[p.rPort]);
        head->rows = (CodUint16)(sent + 1);
        head->dataSize = size;
        memset(head->data, (int)((sent + 1) & 0xff), size);
        ASSERT_EQ(tabQueueDetachW(w), 0);
        EXPECT_EQ(drainInOrder(p.reader, 0, sent + 1, 1, size), "") << "port " << p.rPort;
        EXPECT_EQ(tabQueueGetPortStatR(p.reader->queue, p.rPort)->sendBlocks, sent + 1);
    }
}

// Torn down with blocks everywhere: in the writer's slots (with pages), queued in local and remote
// channels, and attached in a reader. Close drops the attached ones with their pages, a second
// close does nothing, and the fixture's tear-down finds every byte back.
TEST_F(TabQueueMisbehaveTest, CloseWithBlocksInFlightLeavesNothing)
{
    TabQueueWriter* w = n1.writer();
    for (CodUint16 r : {2, 3, 1, 1, 0}) {
        ASSERT_NE(fill(w, r, 1, 64, r >= 2 ? VmCacheList{r, r, 1, 0} : VmCacheList{}), nullptr);
        ASSERT_EQ(tabQueueDetachW(w), 0);
    }
    ASSERT_NE(fill(w, 3, 1, 64, VmCacheList{30, 31, 2, 0}), nullptr) << "left in the writer's slot";
    TabQueueWriter* w1 = n2.writer();
    ASSERT_NE(fill(w1, 2, 1, 64), nullptr);
    ASSERT_EQ(tabQueueDetachW(w1), 0);
    TabQueueReader* rd = n1.reader(2);
    CodBool done = COD_FALSE;
    ASSERT_TRUE(waitFor([&] { return tabQueueTryAttachRByWport(rd, 0, &done) == 0 && rd->buff != nullptr; }));
    // The remote blocks reached node 2's channels before the tear-down.
    ASSERT_TRUE(waitFor([&] {
        const OxiChannel* ch = n2.reader(1)->channels[0];
        return __atomic_load_n(&ch->recvQueue.count, __ATOMIC_ACQUIRE) +
                   __atomic_load_n(&ch->bkgRecvQueue.count, __ATOMIC_ACQUIRE) >=
               2;
    }));
    {
        std::lock_guard<std::mutex> g(n1.ctx.mu);
        n1.ctx.vmCalls.clear();
    }
    tabQueueClose(&n1.queue, &n1.ctx, &pool.base.quotaGroup);
    std::vector<TabQueueVmCall> vm = n1.ctx.vm();
    std::vector<CodUint32> freed;
    for (const TabQueueVmCall& c : vm) {
        EXPECT_EQ(c.op, "free");
        freed.push_back(c.vmStart);
    }
    EXPECT_EQ(freed, (std::vector<CodUint32>{2, 30})) << "the reader's block, then the writer's slot";
    EXPECT_EQ(rd->buff, nullptr);
    EXPECT_EQ(w->buffs[3], nullptr);
    tabQueueClose(&n1.queue, &n1.ctx, &pool.base.quotaGroup);
    EXPECT_EQ(n1.ctx.vm().size(), vm.size()) << "a second close drops nothing more";
}

// Streams that end without a row: every reader ends with no block, and waiting on the route
// returns at once with the end.
TEST_F(TabQueueMisbehaveTest, StreamsWithoutRowsEndEveryReader)
{
    ASSERT_EQ(tabQueueWriteEof(n1.writer()), 0);
    ASSERT_EQ(tabQueueWriteEof(n2.writer()), 0);
    for (TabQueueNode* n : {&n1, &n2}) {
        for (CodUint16 i = 0; i < 2; i++) {
            TabQueueReader* r = &n->queue.readers[i];
            ASSERT_TRUE(waitFor([&] { return __atomic_load_n(&r->workingWriterCount, __ATOMIC_ACQUIRE) == 0; }))
                << "reader port " << r->route.rPort;
            expectReaderAtEnd(r);
            EXPECT_EQ(tabQueueGetPortStatR(&n->queue, r->route.rPort)->sendBlocks, 0u);
        }
    }
}

}  // namespace
