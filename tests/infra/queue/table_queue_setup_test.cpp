// Table queue set-up: attributes, building and freeing writers, readers, channels and
// statistics, wiring local and remote pairs at activation, statistics copies and stage-pipe groups.
#include <gtest/gtest.h>

#include <cmath>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "infra/queue/table_queue_fixture.h"

namespace {

using AllocDouble = TabQueueAllocDouble;

// The expected budgets fit a fixed number of blocks per reader-writer pair. With one side single
// and no broadcast it is ten, so 4 readers and 1 writer give 40 and 6 writers into 1 reader give
// 60. Many-to-many and both broadcast types get one, so 4 by 3 gives 12 and 5 by 7 gives 35.
TEST(TabQueueAttrTest, SetRWSetsCountsTypeAndBlockBudget)
{
    struct Case {
        TabQueueType type;
        CodUint16 r, w;
        CodUint32 maxBlocks;
    } cases[] = {
        {TAB_QUEUE_SINGLE_2_MULTI, 4, 1, 40},          {TAB_QUEUE_MULTI_2_MULTI, 4, 3, 12},
        {TAB_QUEUE_SINGLE_2_SINGLE, 1, 1, 10},         {TAB_QUEUE_MULTI_2_SINGLE, 1, 6, 60},
        {TAB_QUEUE_SINGLE_2_MULTI_BROADCAST, 5, 1, 5}, {TAB_QUEUE_MULTI_2_MULTI_BROADCAST, 5, 7, 35},
    };
    for (const Case& c : cases) {
        TabQueueAttr attr{};
        tabQueueAttrSetRW(&attr, c.r, c.w, c.type);
        EXPECT_EQ(attr.readerCount, c.r);
        EXPECT_EQ(attr.writerCount, c.w);
        EXPECT_EQ(attr.type, c.type);
        EXPECT_EQ(attr.maxBlocks, c.maxBlocks) << "type " << c.type;
    }
}

// The head sits in front of the row data in a channel buffer and is compared byte for byte, so
// moving or resizing a field breaks this test. Each multi-byte field gets a different value per
// byte where it matters: dataSize 0x05060708 must appear as 08 07 06 05 at offset 4.
TEST(TabQueueRecordTest, BlockHeadIsFortyLittleEndianBytes)
{
    TabQueueBlockHead head{};
    head.route = {0x0102, 0x0304};
    head.dataSize = 0x05060708;
    head.openTime = 250;
    head.rows = 0x090A;
    head.msgId = 0x0B0C;
    head.offset = 0x0D0E0F10;
    head.vmCacheList.vmStart = 0x11121314;
    head.vmCacheList.vmEnd = 0x15161718;
    head.vmCacheList.count = 2;
    // Bytes 20-23 and 36-39 belong to nothing assigned above and are expected to be zero. The page
    // list starts at byte 24 with vmStart, then vmEnd at 28 and count at 32.
    const CodUint8 golden[40] = {0x02, 0x01, 0x04, 0x03, 0x08, 0x07, 0x06, 0x05, 0xFA, 0, 0,    0,    0x0A, 0x09,
                                 0x0C, 0x0B, 0x10, 0x0F, 0x0E, 0x0D, 0,    0,    0,    0, 0x14, 0x13, 0x12, 0x11,
                                 0x18, 0x17, 0x16, 0x15, 2,    0,    0,    0,    0,    0, 0,    0};
    ASSERT_EQ(sizeof(head), 40u);
    EXPECT_EQ(memcmp(&head, golden, sizeof(golden)), 0);
    // These offsets pin the layout of the statistics record; a field added or widened before one
    // of them shifts it and fails here.
    EXPECT_EQ(offsetof(TabQueueIOStat, sendBytes), 24u);
    EXPECT_EQ(offsetof(TabQueueIOStat, recvBytes), 64u);
    EXPECT_EQ(offsetof(TabQueueIOStat, bandWidth), 92u);
    EXPECT_EQ(offsetof(TabQueueIOStat, rows), 112u);
}

// The node of the tests: reader ports 2-3 of 4 and writer port 0 of 2, on node 1 of two nodes.
class TabQueueSetupTest : public ChnRemoteBase {
protected:
    // Prepares the attributes and the queue's pointers but does not call tabQueueInit, because
    // tests change the attributes, the ports or the allocators first. The other node's readers are
    // on endpoint 7 and its writer on endpoint 9, two different numbers, so a mix-up of reader and
    // writer groups shows.
    void SetUp() override
    {
        ChnRemoteBase::SetUp();
        start();
        tabQueueTestAttr(&qattr, readerGroups, writerGroups, 7, 9);
        // Seventy columns do not fit one locator group of 64, so the reader's locator needs two
        // groups; the init test relies on that.
        decl.colCount = 70;
        decl.keyCount = 1;
        decl.colDef.attrs = &decl;
        qattr.valueMatDecl = &decl;
        timer.now = 5000000;
        // The value is wider than 32 bits on purpose: the statistics keep the low half, so their
        // start time is expected to be 7, while the queue's own startTime comes from now.
        timer.monoTime = 0x100000007ull;
        queue.chnAttr = &attr;
        queue.chnInst = &a.inst;
        queue.readerPorts = &localReaders;
        queue.writerPorts = &localWriters;
        queue.remoteOp = &remoteOp;
        queue.rAttachOp = &rOp;
        queue.wAttachOp = &wOp;
        queue.timer = &timer;
        queue.vmOp = &vmOp;
    }
    // Delivery stops before the close so that no packet is being delivered into channels while
    // they are torn down. Close comes before destroy, and the base tear-down comes last because
    // both the close and the channels still use its pool.
    void TearDown() override
    {
        if (!destroyed) {
            a.stopDelivery();
            b.stopDelivery();
            tabQueueClose(&queue, nullptr, &pool.base.quotaGroup);
            tabQueueDestroy(&queue, &rw.ma, &st.ma);
        }
        // Checked even when the test destroyed its queue itself, so every test must leave both
        // allocators balanced.
        EXPECT_TRUE(rw.live.empty());
        EXPECT_TRUE(st.live.empty());
        ChnRemoteBase::TearDown();
    }
    // Two functions with the same body, kept apart so that comparing the pointer in a channel's
    // callbacks tells whether it was wired with the reader's or the writer's operations.
    static CodInt32 readerAbort(CodPointer) { return 0; }
    static CodInt32 writerAbort(CodPointer) { return 0; }

    TabQueuePort readerGroups[2]{};
    TabQueuePort writerGroups[2]{};
    // Endpoint 1, first port 2, two ports. These must agree with the second reader group and the
    // first writer group, or the queue's local ports would contradict its attributes.
    TabQueuePort localReaders{1, 2, 2, COD_FALSE};
    TabQueuePort localWriters{1, 0, 1, COD_FALSE};
    MatDecl decl{};
    TabQueueAttr qattr{};
    CodTimer timer{};
    TabQueueRemoteOp remoteOp{};
    TabQueueAttachOp rOp{readerAbort, nullptr, nullptr};
    TabQueueAttachOp wOp{writerAbort, nullptr, nullptr};
    TabQueueVmOp vmOp{};
    TabQueue queue{};
    // Readers and writers are allocated from rw and statistics from st, so memory released to the
    // wrong allocator is reported by the double that never gave it.
    AllocDouble rw;
    AllocDouble st;
    // Set by tests that destroy the queue themselves or never initialise it; tear-down then skips
    // stopping delivery, close and destroy, so a test with live channels has to do those steps on
    // its own.
    bool destroyed = false;
};

// State after init and before activation: ports, events, locators and the statistics tables exist,
// but no channel is established yet.
TEST_F(TabQueueSetupTest, InitBuildsWritersReadersAndStatistics)
{
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), 0);
    EXPECT_EQ(queue.attr.id, 33);
    EXPECT_EQ(queue.startTime, 5000000);
    TabQueueWriter* w = &queue.writers[0];
    EXPECT_EQ(w->route.wPort, 0);
    EXPECT_EQ(w->queue, &queue);
    // Status 0 means signalled and 1 means not. A writer starts signalled since it can begin to
    // send, whereas a reader has nothing to take until a block or an end notice arrives.
    EXPECT_EQ(__atomic_load_n(&w->portStatus->event.mutex.status, __ATOMIC_RELAXED), 0u) << "writer event set";
    for (int r = 0; r < 4; r++) {
        EXPECT_EQ(w->buffs[r], nullptr);
        EXPECT_NE(w->channels[r]->state, CHN_STATE_ESTABLISHED);
    }
    for (int i = 0; i < 2; i++) {
        TabQueueReader* rd = &queue.readers[i];
        EXPECT_EQ(rd->route.rPort, 2 + i);
        EXPECT_EQ(__atomic_load_n(&rd->portStatus->event.mutex.status, __ATOMIC_RELAXED), 1u) << "unsignalled";
        EXPECT_EQ(rd->locator.colCount, 70);
        EXPECT_EQ(rd->locator.keyCount, 1);
        // Seventy columns round up to two groups of 64, that is 128 slots, so index 127 below is
        // the last one that may be touched.
        EXPECT_EQ(rd->locator.groupCount, 2);
        EXPECT_EQ(rd->locator.colDef.attrs, &decl);
        matLocatorColumn(&rd->locator, 127)->size = 1;  // the last slot of the second group is writable
        EXPECT_EQ(rd->portAbortCount[1], 0u);
    }
    TabQueueStat& s = queue.stat;
    EXPECT_EQ(s.totalCount, 6);
    EXPECT_EQ(s.readerCount, 4);
    EXPECT_EQ(s.writerCount, 2);
    EXPECT_EQ(s.startTime, 7u);
    // Statistics list the reader ports first and the writer ports after them: readers 0-1 on
    // endpoint 7, readers 2-3 on 1, writer 0 on 1, writer 1 on 9.
    const CodUint16 endpoints[6] = {7, 7, 1, 1, 1, 9};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(s.endPoints[i], endpoints[i]) << i;
    }
    EXPECT_EQ(tabQueueGetPortStatR(&queue, 3), s.portStats[3]);
    // A writer port is found at readerCount plus its number, here 4 + 1 = 5. Within a port's row
    // the item index is the peer's port, so writer 1 to reader 3 is row 5, item 3.
    EXPECT_EQ(tabQueueGetPortStatW(&queue, 1), s.portStats[5]);
    EXPECT_EQ(tabQueueStatGetR(&queue, 2, 1), s.channelStatExtents[2].items[1]);
    EXPECT_EQ(tabQueueStatGetW(&queue, 1, 3), s.channelStatExtents[5].items[3]);
    EXPECT_EQ(tabQueueStatGetW(&queue, 1, 3)->rows, 0u);
}

// Activation decides for each pair whether it is local or remote by comparing the peer port's
// endpoint with this node's, and then installs the callbacks of the side that owns the channel.
TEST_F(TabQueueSetupTest, ActiveWiresLocalAndRemotePairs)
{
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), 0);
    ASSERT_EQ(tabQueueActive(&queue, &pool.base.quotaGroup, 4, 2), 0);
    TabQueueWriter* w = &queue.writers[0];
    EXPECT_TRUE(w->isActive);
    EXPECT_EQ(w->workingReaderCount, 4);
    EXPECT_EQ(w->activeReaderCount, 4);
    for (CodUint16 r = 0; r < 4; r++) {
        OxiChannel* ch = w->channels[r];
        // Reader ports 2-3 are on this node, so writer 0 reaches them through local channels;
        // ports 0-1 are on endpoint 7 and need remote ones.
        EXPECT_EQ(ch->opType, r >= 2 ? CHN_OP_LOCAL_WRITER : CHN_OP_REMOTE_WRITER) << r;
        EXPECT_EQ(ch->tabQueueCb.owner, w);
        EXPECT_EQ(ch->tabQueueCb.wakeup, tabQueueWakeupWriter);
        // Each side gets only the notice it can act on: a writer hears of aborted readers, a
        // reader of ended writers. The other pointer stays null.
        EXPECT_EQ(ch->tabQueueCb.notifyReaderEof, nullptr);
        EXPECT_EQ(ch->tabQueueCb.notifyWriterAbort, tabQueueNotifyWriterAbort);
        EXPECT_EQ(ch->tabQueueCb.checkAbort, writerAbort);
        EXPECT_EQ(ch->remoteCtx.peerId.wPort, 0);
        EXPECT_EQ(ch->remoteCtx.peerId.rPort, r);
        if (r < 2) {
            EXPECT_EQ(ch->remoteCtx.qid, 33);
            EXPECT_EQ(ch->remoteCtx.remoteEndpoint, 7);
        }
    }
    for (CodUint16 i = 0; i < 2; i++) {
        TabQueueReader* rd = &queue.readers[i];
        EXPECT_TRUE(rd->isActive);
        EXPECT_FALSE(rd->isEof);
        EXPECT_EQ(rd->workingWriterCount, 2);
        OxiChannel* fromLocal = rd->channels[0];
        OxiChannel* fromRemote = rd->channels[1];
        EXPECT_EQ(fromLocal->opType, CHN_OP_LOCAL_READER);
        // A local pair must point at each other in both directions. Reader index i is port 2 + i,
        // hence the writer's channel 2 + i.
        EXPECT_EQ(fromLocal->peerChannel, w->channels[2 + i]);
        EXPECT_EQ(w->channels[2 + i]->peerChannel, fromLocal);
        EXPECT_EQ(fromRemote->opType, CHN_OP_REMOTE_READER);
        EXPECT_EQ(fromRemote->remoteCtx.qid, 33);
        EXPECT_EQ(fromRemote->remoteCtx.remoteEndpoint, 9);
        for (OxiChannel* ch : {fromLocal, fromRemote}) {
            EXPECT_EQ(ch->tabQueueCb.owner, rd);
            EXPECT_EQ(ch->tabQueueCb.wakeup, tabQueueWakeupReader);
            EXPECT_EQ(ch->tabQueueCb.notifyReaderEof, tabQueueNotifyReaderEof);
            EXPECT_EQ(ch->tabQueueCb.notifyWriterAbort, nullptr);
            EXPECT_EQ(ch->tabQueueCb.checkAbort, readerAbort);
            EXPECT_EQ(ch->remoteCtx.peerId.rPort, 2 + i);
        }
        EXPECT_EQ(fromLocal->remoteCtx.peerId.wPort, 0);
        EXPECT_EQ(fromRemote->remoteCtx.peerId.wPort, 1);
    }
}

TEST_F(TabQueueSetupTest, UnequalEndpointGroupsAreRefused)
{
    // The groups now hold 2 and 3 ports. Init fails partway, and as destroyed stays false,
    // tear-down also shows that close and destroy accept a queue whose init failed.
    readerGroups[1].count = 3;
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_PARAMETER);
    EXPECT_NE(strstr(codGetLastErrorMsg(), "invalid parameter, reason: table queue "
                                           "endpoint groups differ in size"),
              nullptr);
    codCleanError();
}

// Every allocation of the set-up refused in turn: the queue is freed completely each time.
TEST_F(TabQueueSetupTest, DestroyAfterAnyFailedAllocationFreesEverything)
{
    // Only copies of the fixture's queue are initialised here, so tear-down must leave the
    // original alone.
    destroyed = true;
    // A successful run counts the requests. The same double serves as both allocators, so one
    // running index covers reader, writer and statistics memory alike.
    AllocDouble probe;
    TabQueue full = queue;
    ASSERT_EQ(tabQueueInit(&full, &qattr, &probe.ma, &probe.ma, &pool.base), 0);
    CodInt32 total = probe.calls;
    tabQueueDestroy(&full, &probe.ma, &probe.ma);
    EXPECT_TRUE(probe.live.empty());
    for (CodInt32 n = 0; n < total; n++) {
        AllocDouble one;
        // The index starts at 0 and each round has a fresh double, so exactly the n-th request of
        // that init is refused.
        one.refuseAt = n;
        TabQueue q = queue;
        EXPECT_EQ(tabQueueInit(&q, &qattr, &one.ma, &one.ma, &pool.base), -1) << n;
        codCleanError();
        // A failed init leaves what it already built in the queue; the caller has to destroy it,
        // as is done here.
        tabQueueDestroy(&q, &one.ma, &one.ma);
        EXPECT_TRUE(one.live.empty()) << "refused request " << n;
    }
}

// A short supply of channels is given back and reported with the side that ran short.
TEST_F(TabQueueSetupTest, TooFewChannelsFailsAndGivesThemBack)
{
    for (bool writerSide : {true, false}) {
        // Three free records and no room to grow: the first writer asks for four, a reader for two.
        OxiChannel* three[3];
        // Allocating and freeing three channels puts them on the free list, where the init below
        // will find them.
        ASSERT_EQ(chnAlloc(&a.inst, &pool.base, 3, three), 3u);
        chnFree(&a.inst, three, 3);
        CodUint32 savedCount = a.inst.pool.count;
        CodUint32 savedHwm = a.inst.pool.hwm;
        CodUint32 freeBefore = a.inst.pool.freeCount;
        TabQueue q = queue;
        TabQueueAttr qa = qattr;
        if (!writerSide) {
            // Without local writer ports no writer is built, so the readers are the first to ask
            // for channels. Four writers make each reader ask for four, one more than the three
            // that are free.
            q.writerPorts = nullptr;
            qa.writerCount = 4;  // each reader asks for four
            // Two groups of two cover writer ports 0-1 and 2-3, which matches the count of four
            // and keeps the groups equal in size, so init gets past that check. The copied
            // attributes still point at the fixture's arrays, hence the reset at the end of the
            // loop.
            writerGroups[0].count = 2;
            writerGroups[1] = {9, 2, 2, COD_FALSE};
        }
        // With both counters above the limit the pool cannot grow, and only the free list can
        // serve the request. The real values must be restored before the pool is used again.
        a.inst.pool.count = CHN_MAX_HWM + 1;
        a.inst.pool.hwm = CHN_MAX_HWM + 1;
        EXPECT_EQ(tabQueueInit(&q, &qa, &rw.ma, &st.ma, &pool.base), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_OXS_EXEC_PARALLEL_LACK_RES);
        EXPECT_NE(strstr(codGetLastErrorMsg(), writerSide ? "parallel execution resource write channel is busy"
                                                          : "parallel execution resource read channel is busy"),
                  nullptr)
            << codGetLastErrorMsg();
        codCleanError();
        // Compared before the destroy, so it is the failing init itself that has to return a
        // partial batch.
        EXPECT_EQ(a.inst.pool.freeCount, freeBefore) << "the channels obtained are back";
        a.inst.pool.count = savedCount;
        a.inst.pool.hwm = savedHwm;
        tabQueueDestroy(&q, &rw.ma, &st.ma);
        EXPECT_TRUE(rw.live.empty());
        EXPECT_TRUE(st.live.empty());
        writerGroups[0] = {1, 0, 1, COD_FALSE};
        writerGroups[1] = {9, 1, 1, COD_FALSE};
    }
    destroyed = true;
}

TEST_F(TabQueueSetupTest, CopyStatFillsRecordsOfEstablishedChannels)
{
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), 0);
    ASSERT_EQ(tabQueueActive(&queue, &pool.base.quotaGroup, 4, 2), 0);
    // Channel 1 leads to reader port 1 on the other node. The sender counters set below differ
    // from one another, as do the receiver counters, so a copy into the wrong field shows.
    OxiChannel* ch = queue.writers[0].channels[1];
    // Only the low 32 bits reach the record: 0x500000009 is expected as 9.
    ch->mostRecentTimestamp = 0x500000009ull;
    ch->sender.sendDataBytes = 123456;
    ch->sender.dataSegsOut = 7;
    ch->sender.segsOut = 9;
    ch->sender.maxSendWindow = 11;
    ch->sender.ca.congWindow = 12;
    ch->sender.ca.ssTimes = 2;
    ch->sender.totalRwndLimited = 3;
    ch->sender.ca.totalCwndLimited = 4;
    ch->sender.waits = 5;
    ch->sender.timeouts = 6;
    ch->rtoSample.rto = 200000;
    ch->receiver.recvDataBytes = 77;
    ch->receiver.dataPacketsIn = 8;
    ch->receiver.packetsIn = 10;
    ch->receiver.recvWindow = 13;
    ch->receiver.waits = 14;
    ch->receiver.timeouts = 15;
    tabQueueCopyWriterStat(&queue.writers[0]);
    TabQueueIOStat* s = tabQueueStatGetW(&queue, 0, 1);
    EXPECT_EQ(s->activeTime, 9u);
    EXPECT_EQ(s->sendBytes, 123456u);
    EXPECT_EQ(s->sendBlocks, 7u);
    // sendAcks takes the count of all segments sent, 9, not the 2 that remain after subtracting
    // the 7 data segments.
    EXPECT_EQ(s->sendAcks, 9u);
    EXPECT_EQ(s->sendWin, 11u);
    EXPECT_EQ(s->congWin, 12u);
    EXPECT_EQ(s->slowStarts, 2u);
    EXPECT_EQ(s->sendWinLimited, 3u);
    EXPECT_EQ(s->congWinLimited, 4u);
    EXPECT_EQ(s->waits, 5u);
    EXPECT_EQ(s->timeouts, 6u);
    EXPECT_EQ(s->rtt, 200000u);
    // The bandwidth is derived from the same 200000 that is reported as rtt: 4096 * 1000000 / 1024
    // / 1024 is 3906.25, and divided by 200000 it gives 0.01953125.
    EXPECT_EQ(s->bandWidth, (CodFloat)(4096.0 * 1000000 / 1024 / 1024 / 200000));
    EXPECT_EQ(s->recvBytes, 77u);
    EXPECT_EQ(s->recvBlocks, 8u);
    EXPECT_EQ(s->recvAcks, 10u);
    EXPECT_EQ(s->recvWin, 13u);
    EXPECT_EQ(s->dataWaits, 14u);
    EXPECT_EQ(s->dataTimeouts, 15u);
    // The buffer sizes are the channel's current limits, not the attributes' ceilings.
    EXPECT_EQ(s->sendBuffSize, ch->memAccount.sendBuffSize);
    EXPECT_EQ(s->sendBuffSize, 2 * attr.mss * attr.initCwnd);
    EXPECT_NE(s->sendBuffSize, attr.maxSendMem);
    OxiChannel* remoteIn = queue.readers[0].channels[1];
    ASSERT_EQ(remoteIn->opType, CHN_OP_REMOTE_READER);
    tabQueueCopyReaderStat(&queue.readers[0]);
    // Reader index 0 is port 2, so its remote channel from writer port 1 is recorded at row 2,
    // item 1.
    EXPECT_EQ(tabQueueStatGetR(&queue, 2, 1)->recvBuffSize, remoteIn->memAccount.rBuffSize);
    EXPECT_EQ(tabQueueStatGetR(&queue, 2, 1)->recvBuffSize, attr.initCwnd * attr.mss);
    tabQueueCopyReaderStat(&queue.readers[0]);
    EXPECT_EQ(tabQueueStatGetR(&queue, 2, 0)->sendBytes, queue.readers[0].channels[0]->sender.sendDataBytes);
}

// Channels that a background failure closed (a broken link, out-of-order data) or that an abort
// closed still go through the close: every buffer and all the quota come back.
TEST_F(TabQueueSetupTest, CloseReleasesChannelsClosedBeforeIt)
{
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), 0);
    ASSERT_EQ(tabQueueActive(&queue, &pool.base.quotaGroup, 4, 2), 0);
    OxiChannel* remoteOut = queue.writers[0].channels[0];
    OxiChannel* remoteIn = queue.readers[0].channels[1];
    ASSERT_EQ(remoteOut->opType, CHN_OP_REMOTE_WRITER);
    ASSERT_EQ(remoteIn->opType, CHN_OP_REMOTE_READER);
    for (OxiChannel* ch : {remoteOut, remoteIn}) {
        // The error is raised just before the channel is marked as failed and cleaned right after,
        // so it does not linger into the next round or the checks.
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "link broke");
        chnBkgSetError(ch);
        codCleanError();
        ASSERT_TRUE(chnIsAbnormal(ch));
        // The failed channel still holds quota; otherwise the zero expected after the close would
        // prove nothing.
        ASSERT_GT(ch->memAccount.memQuota, 0u);
    }
    ASSERT_EQ(chnAbort(queue.readers[1].channels[0]), 0);  // a local pair, closed by its abort
    // Taken before the close, so the later comparison shows that the close really freed blocks and
    // did not merely find none.
    const CodUint64 blocksBefore = pqTag().totalFreeTimes;
    // Tear-down skips this once destroyed is set, so the test stops delivery itself before
    // closing.
    a.stopDelivery();
    b.stopDelivery();
    tabQueueClose(&queue, nullptr, &pool.base.quotaGroup);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], 0u);
    EXPECT_EQ(remoteOut->memAccount.memQuota, 0u);
    EXPECT_EQ(remoteIn->memAccount.rBuffCount, 0u);
    EXPECT_GT(pqTag().totalFreeTimes, blocksBefore);
    EXPECT_EQ(pqTag().totalAllocSize - pqTag().totalFreeSize, 0);
    tabQueueDestroy(&queue, &rw.ma, &st.ma);
    destroyed = true;
}

// A peer port on another node while the queue declares none is the server's program error.
TEST_F(TabQueueSetupTest, ARemotePeerWithoutRemoteNodesIsFatal)
{
    qattr.hasRemoteNode = COD_FALSE;
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), 0);
    // The death check runs activation in a child process. In this process the queue stays
    // initialised but not activated, and tear-down closes it in that state.
    EXPECT_DEATH(tabQueueActive(&queue, &pool.base.quotaGroup, 4, 2),
                 "table queue peer port is remote without remote nodes");
}

// A duplicated end notice or abort notice counts its port once and always sets the event.
TEST_F(TabQueueSetupTest, DuplicatedNoticesCountOnce)
{
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), 0);
    ASSERT_EQ(tabQueueActive(&queue, &pool.base.quotaGroup, 4, 2), 0);
    TabQueueReader* rd = &queue.readers[0];
    for (int i = 0; i < 2; i++) {
        // Channel 1 comes from writer port 1, so bit 1 is set and the bitmap reads 2. The bit
        // guards the counter: the second notice finds it set and leaves workingWriterCount at 1
        // instead of 0, which would end the reader early.
        tabQueueNotifyReaderEof(rd->channels[1]);
    }
    EXPECT_EQ(rd->workingWriterCount, 1);
    EXPECT_EQ(rd->portStatus->isEofBitmap[0], 2u);
    EXPECT_EQ(__atomic_load_n(&rd->portStatus->event.mutex.status, __ATOMIC_RELAXED), 0u);
    TabQueueWriter* w = &queue.writers[0];
    for (int i = 0; i < 2; i++) {
        // The same guard on the writer's side: reader port 3 sets bit 3, value 8, and the count
        // drops once from 4 to 3.
        tabQueueNotifyWriterAbort(w->channels[3]);
    }
    EXPECT_EQ(w->workingReaderCount, 3);
    EXPECT_EQ(w->portStatus->isEofBitmap[0], 8u);
}

// A reader abort acts once per port; the local writer sees the reader port as aborted.
TEST_F(TabQueueSetupTest, ReaderAbortActsOncePerPort)
{
    ASSERT_EQ(tabQueueInit(&queue, &qattr, &rw.ma, &st.ma, &pool.base), 0);
    ASSERT_EQ(tabQueueActive(&queue, &pool.base.quotaGroup, 4, 2), 0);
    TabQueueReader* rd = &queue.readers[0];
    EXPECT_EQ(tabQueueReaderAbortPort(rd, 0), 0);
    EXPECT_TRUE(rd->channels[0]->isAbort);
    EXPECT_EQ(tabQueueReaderAbortPort(rd, 0), 0) << "a second call does nothing";
    // The counter goes up on every call, also on those that do nothing, and only the first one
    // aborts the channel. Aborting the whole reader then visits both ports, giving 3 for port 0
    // and 1 for port 1.
    EXPECT_EQ(rd->portAbortCount[0], 2u);
    EXPECT_EQ(tabQueueReaderAbort(rd), 0);
    EXPECT_EQ(rd->portAbortCount[0], 3u);
    EXPECT_EQ(rd->portAbortCount[1], 1u);
    EXPECT_FALSE(rd->isAbortFailed);
    TabQueueReader idle{};
    EXPECT_EQ(tabQueueReaderAbort(&idle), 0) << "no channels: nothing to abort";
}

// Looks a pipe up among the groups: the result is the index of the match, whose description is
// copied to the last argument, or the largest 32-bit value if there is none.
TEST(TabQueueGroupTest, NodePipesMatchOnlyExactly)
{
    AllocDouble ma;
    ObjectArray groups{};
    objArrayInitWithCb(&groups, AllocDouble::alloc, AllocDouble::release, &ma);
    GroupDesc none{};
    StagePipe probe{STAGE_PIPE_NODE, 4, 2};
    EXPECT_EQ(getGroupFromPipe(&groups, &probe, &none), 4294967295u) << "empty array";
    GroupDesc g0{{STAGE_PIPE_GROUP, 4, 0}, GROUP_STRATEGY_ALL_ENDPOINT};
    GroupDesc g1{{STAGE_PIPE_NODE, 4, 1}, GROUP_STRATEGY_SINGLE_ENDPOINT};
    GroupDesc g2{{STAGE_PIPE_NODE, 4, 2}, GROUP_STRATEGY_LOCAL_ENDPOINT};
    for (GroupDesc* g : {&g0, &g1, &g2}) {
        ASSERT_EQ(objArrayAdd(&groups, g), 0);
    }
    GroupDesc dst{};
    // The first entry has another type and the second another groupNodeId, so the match is index
    // 2, not the first node pipe of the same stage.
    EXPECT_EQ(getGroupFromPipe(&groups, &probe, &dst), 2u);
    EXPECT_EQ(dst.strategy, GROUP_STRATEGY_LOCAL_ENDPOINT);
    EXPECT_EQ(dst.pipe.groupNodeId, 2u);
    StagePipe other{STAGE_PIPE_NODE, 4, 3};
    EXPECT_EQ(getGroupFromPipe(&groups, &other, &dst), 4294967295u);
    StagePipe group{STAGE_PIPE_GROUP, 4, 99};  // a group pipe ignores groupNodeId
    // 99 is stored nowhere, yet the group pipe at index 0 matches since type and the second field
    // agree.
    EXPECT_EQ(getGroupFromPipe(&groups, &group, &dst), 0u);
    EXPECT_TRUE(isSameStagePipe(&g0.pipe, &group));
    EXPECT_FALSE(isSameStagePipe(&g1.pipe, &g2.pipe));
    objArrayDestroyWithCb(&groups);
}

}  // namespace
