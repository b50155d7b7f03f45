// The channel record: wire head and constants, defaults, initialisation of the five kinds, the
// dispatch short cuts, ownership with backlog and deferred errors, waits; statistics and traces;
// buffers, shared blocks, spares and memory accounting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel/chn_internal.h"
#include "channel/chn_local_internal.h"
#include "utils/oxi_timer.h"
#include "chn_fixture.h"

namespace {

// Checks the channel record by driving it through its own calls, then reading back its fields, the
// pool usage in rsrc, the counters and the trace text. Many tests start from a bound local writer
// and reader made by localPair. The remote kinds are initialised singly, without a peer, and
// undone by dropRemote. A channel keeps a pointer to the fixture's attr, so a limit or the log
// switch changed there acts on live channels. Tests also set state, quotas and charges by hand to
// reach a branch directly, and such made-up values have to be put back before the channels are
// closed. ChnMemLowTest adds a quota group whose supply the test can cut off.
class ChnChannelTest : public ChnChannelBase {
protected:
    // Undoes a remote initialisation by hand (what the remote close would release).
    void dropRemote(OxiChannel* ch)
    {
        chnReleaseFreeLists(ch);
        // The amount is read from memQuota before the next line clears it. With the two swapped, 0
        // bytes would be handed back and the pool usage would stay raised.
        chnQuotaGive(ch, ch->memAccount.memQuota);
        ch->memAccount.memQuota = 0;
        ch->state = CHN_STATE_CLOSED;
    }
};

TEST_F(ChnChannelTest, PacketHeadAndConstants)
{
    struct Field {
        size_t offset;
        size_t expected;
    };
    // The offsets step by 4 up to 28, then go to 30 and 31. With the 32-byte total checked below,
    // the last field has a single byte and no tail padding follows it. Both ends of a link read
    // this layout, so a moved or widened field would break the exchange.
    const Field fields[] = {
        {offsetof(ChnPacketHead, srcId), 0},   {offsetof(ChnPacketHead, dstId), 4},
        {offsetof(ChnPacketHead, seq), 8},     {offsetof(ChnPacketHead, ackSeq), 12},
        {offsetof(ChnPacketHead, id), 16},     {offsetof(ChnPacketHead, ackId), 20},
        {offsetof(ChnPacketHead, window), 24}, {offsetof(ChnPacketHead, dataOffset), 28},
        {offsetof(ChnPacketHead, flag), 30},   {offsetof(ChnPacketHead, reserved), 31},
    };
    for (const Field& f : fields) {
        EXPECT_EQ(f.offset, f.expected);
    }
    EXPECT_EQ(sizeof(ChnPacketHead), 32u);
    // The single bits and value share storage, so bits set one by one can be compared with the
    // ready-made constants. Bits pile up, which is why value goes back to 0 before a new
    // combination is built.
    ChnPacketHeadFlag flag{};
    flag.isAck = 1;
    flag.isFin = 1;
    EXPECT_EQ(flag.value, gChnFinPktFlag);
    flag.value = 0;
    flag.isAck = flag.isSyn = flag.isFin = flag.isSpn = 1;
    EXPECT_EQ(flag.value, gChnRecvPktFlag);
    flag.value = 0;
    flag.isAck = flag.isAbort = 1;
    EXPECT_EQ(flag.value, gChnAbortPktFlag);
    EXPECT_EQ(gChnAckPktFlag, 0x01);
    flag.value = 0;
    flag.withoutPx = 1;
    EXPECT_EQ(flag.value, 0x80);
    // 1, 2 and 4 are separate bits, so the three can be combined in one field without hiding each
    // other.
    EXPECT_EQ(gChnNagleOffFlag, 1);
    EXPECT_EQ(gChnNagleCorkFlag, 2);
    EXPECT_EQ(gChnNaglePushFlag, 4);
    ChnSendFlag send{};
    send.noWait = 1;
    send.isEof = 1;
    // 5 is 4 + 1: the two flags take bits 0 and 2 between them, and bit 1 stays clear.
    EXPECT_EQ(send.value, 5u);
    ChnBuff b{};
    // The head starts 60 bytes into the padding and is 32 bytes long, so it ends at 92, exactly
    // the size of headPadding. Growing the head or the padding alone would break that fit.
    EXPECT_EQ((char*)&b.packetHead - b.headPadding, 60);
    EXPECT_EQ(sizeof(b.headPadding), 92u);

    // Listed in the order of the ChnOpType values, because gChnOps is indexed by kind. The loop
    // runs to CHN_OP_COUNT, so a new kind needs its name added here as well.
    const char* names[] = {"LOCAL WRITER", "LOCAL READER", "REMOTE READER", "REMOTE WRITER", "REMOTE WITHOUT TABQUEUE"};
    for (int i = 0; i < CHN_OP_COUNT; i++) {
        EXPECT_EQ(std::string(gChnOps[i].name.str, gChnOps[i].name.len), names[i]);
        EXPECT_NE(gChnOps[i].chnInit, nullptr);
    }
}

TEST_F(ChnChannelTest, DefaultsAndSetInitAttr)
{
    // The defaults live in one global, and chnGetInitAttr returns its address, not a copy. What
    // chnSetInitAttr changes would carry over into later tests, so the old contents are put back
    // at the end.
    const OxiChannelAttr saved = gInitChnAttr;
    OxiChannelAttr* d = chnGetInitAttr();
    ASSERT_EQ(d, &gInitChnAttr);
    EXPECT_EQ(d->mss, 65536u);
    EXPECT_EQ(d->maxBuffSize, 16777216u);
    EXPECT_EQ(d->maxSendMem, 16777216u);
    EXPECT_EQ(d->maxRecvMem, 16777216u);
    EXPECT_EQ(d->maxDelayAck, 200000u);
    EXPECT_EQ(d->maxRetries, 10u);
    EXPECT_EQ(d->notSentLowAt, 4294967295u);
    EXPECT_EQ(d->invalidRateLimit, 0u);
    EXPECT_EQ(d->sendTimeout, 9223372036854775807ull);
    EXPECT_EQ(d->recvTimeout, 9223372036854775807ull);
    EXPECT_EQ(d->queueCtx, nullptr);
    EXPECT_EQ(d->initCwnd, 2u);
    EXPECT_FALSE(d->isLogOn);
    EXPECT_EQ(d->memRsrc, nullptr);

    // A different number in each numeric field makes a value copied into the wrong place show up.
    OxiChannelAttr a{};
    a.mss = 1;
    a.maxBuffSize = 2;
    a.maxSendMem = 3;
    a.maxRecvMem = 4;
    a.maxDelayAck = 5;
    a.maxRetries = 6;
    a.notSentLowAt = 7;
    a.invalidRateLimit = 8;
    a.sendTimeout = 9;
    a.recvTimeout = 10;
    a.queueCtx = &a;
    a.initCwnd = 11;
    a.isLogOn = COD_TRUE;
    a.memRsrc = &rsrc;
    chnSetInitAttr(&a);
    EXPECT_EQ(d->mss, 1u);
    EXPECT_EQ(d->maxBuffSize, 2u);
    EXPECT_EQ(d->maxSendMem, 3u);
    EXPECT_EQ(d->maxRecvMem, 4u);
    EXPECT_EQ(d->maxDelayAck, 5u);
    EXPECT_EQ(d->maxRetries, 6u);
    EXPECT_EQ(d->notSentLowAt, 7u);
    EXPECT_EQ(d->sendTimeout, 9u);
    EXPECT_EQ(d->recvTimeout, 10u);
    EXPECT_EQ(d->initCwnd, 11u);
    // Ten fields were taken over above, but these four keep their defaults although a sets them to
    // 8, &a, COD_TRUE and &rsrc. The two pointers matter most: stored in the global, they would
    // outlive the objects they point to.
    EXPECT_EQ(d->invalidRateLimit, 0u);
    EXPECT_EQ(d->queueCtx, nullptr);
    EXPECT_FALSE(d->isLogOn);
    EXPECT_EQ(d->memRsrc, nullptr);
    gInitChnAttr = saved;
}

TEST_F(ChnChannelTest, InitialisationOfEachKind)
{
    const CodUint32 mss = attr.mss;
    OxiChannel* w = alloc();
    // A local writer starts with one spare block, so its first small write needs no allocation.
    ASSERT_EQ(chnInit(w, &attr, &pool.base.quotaGroup, CHN_OP_LOCAL_WRITER), 0);
    EXPECT_EQ(w->state, CHN_STATE_ESTABLISHED);
    EXPECT_EQ(w->opType, CHN_OP_LOCAL_WRITER);
    EXPECT_EQ(w->attr, &attr);
    EXPECT_EQ(w->sender.freeList.count, 1u);
    // freeListMem counts the block together with its ChnBuff record, while memQuota covers the mss
    // bytes alone. The two figures therefore differ by sizeof(ChnBuff) for one spare.
    EXPECT_EQ(w->memAccount.freeListMem, mss + sizeof(ChnBuff));
    EXPECT_EQ(w->memAccount.memQuota, mss);
    // With an mss of 4096 this is 2 x 4096 x 2 = 16384 bytes, or four blocks. The trace and trim
    // tests further down rely on that figure.
    EXPECT_EQ(w->memAccount.sendBuffSize, 2 * mss * 2);
    EXPECT_EQ(w->memAccount.rBuffSize, 2 * mss * 2);
    EXPECT_EQ(w->ack.ato, 40000u);
    EXPECT_EQ(w->ack.recvMss, 2048u);
    EXPECT_EQ(w->sender.sendWindow, 2u);
    EXPECT_EQ(w->sender.sendWindEnd, 2u);
    EXPECT_EQ(w->sender.ca.ssthresh, 2147483647u);
    EXPECT_EQ(w->sender.ca.congWindow, 2u);
    EXPECT_EQ(w->receiver.ssThresh, 2u);
    EXPECT_EQ(w->receiver.clampWindow, 2u);
    EXPECT_EQ(w->receiver.recvWindow, 2u);
    EXPECT_EQ(w->receiver.spaceEst.space, mss);
    EXPECT_EQ(w->rtoSample.mdevRtt, 1000000u);
    EXPECT_EQ(w->rtoSample.rto, 200000u);
    EXPECT_EQ(w->rtoSample.minRto, 200000u);
    EXPECT_EQ(w->repushTimer.base, &inst.timerBase);
    EXPECT_FALSE(chnIsWaitingPeer(w));
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], mss);

    OxiChannel* r = alloc();
    ASSERT_EQ(chnInit(r, &attr, &pool.base.quotaGroup, CHN_OP_LOCAL_READER), 0);
    EXPECT_EQ(r->state, CHN_STATE_ESTABLISHED);
    // A local reader gets no spare and takes no quota, since the buffers it receives point into
    // the writer's blocks.
    EXPECT_EQ(r->sender.freeList.count, 0u);
    EXPECT_EQ(r->memAccount.memQuota, 0u);
    // Binding fills in both directions, so one call serves the pair.
    chnBindLocal(w, r);
    EXPECT_EQ(w->peerChannel, r);
    EXPECT_EQ(r->peerChannel, w);

    for (ChnOpType kind : {CHN_OP_REMOTE_READER, CHN_OP_REMOTE_WRITER, CHN_OP_REMOTE_WITHOUT_TABQUEUE}) {
        OxiChannel* ch = alloc();
        ASSERT_EQ(chnInit(ch, &attr, &pool.base.quotaGroup, kind), 0);
        EXPECT_EQ(ch->state, CHN_STATE_ESTABLISHED);
        // A remote kind counts as established straight after chnInit, yet it still waits for its
        // peer, and the link number stays at 65535 until then. A local channel does not wait, as
        // checked for the writer above.
        EXPECT_TRUE(chnIsWaitingPeer(ch));
        EXPECT_EQ(ch->peer.link, 65535u);
        // The remote writer is set up like the local one, with one spare and one mss of quota. The
        // other two kinds, the one without a tab queue included, are given two receive buffers in
        // advance: 2 x 4096 = 8192 bytes of rBuffSize and of quota.
        if (kind == CHN_OP_REMOTE_WRITER) {
            EXPECT_EQ(ch->sender.freeList.count, 1u);
            EXPECT_EQ(ch->memAccount.memQuota, mss);
        } else {
            EXPECT_EQ(ch->memAccount.rBuffCount, 2u);
            EXPECT_EQ(ch->memAccount.rBuffSize, 2 * mss);
            EXPECT_EQ(ch->freeList.count, 2u);
            EXPECT_EQ(ch->memAccount.memQuota, 2 * mss);
        }
        const ChannelOp& row = gChnOps[kind];
        // The dispatch calls go through these slots, so an empty one would be a call through a
        // null pointer. The casts let functions of different signatures share one list. chnInit is
        // left out because the constants test checks it for all kinds.
        for (const void* slot : {(const void*)row.chnSendMsg, (const void*)row.chnRecvMsg,
                                 (const void*)row.chnAttachSendBuff, (const void*)row.chnDetachSendBuff,
                                 (const void*)row.chnAttachRecvBuff, (const void*)row.chnDetachRecvBuff,
                                 (const void*)row.chnWaitFinish, (const void*)row.chnClose,
                                 (const void*)row.chnAbort, (const void*)row.chnFinish}) {
            EXPECT_NE(slot, nullptr);
        }
        dropRemote(ch);
    }
}

TEST_F(ChnChannelTest, InitFailuresGiveTheQuotaBack)
{
    // The resource refuses: its error is passed on.
    quota.refuseNext = 1;
    OxiChannel* w = alloc();
    EXPECT_EQ(chnInit(w, &attr, &pool.base.quotaGroup, CHN_OP_LOCAL_WRITER), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    // The error stays set until it is cleared, and it must not be taken for one raised by the
    // cases below.
    codCleanError();
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], 0u);

    // The quota group refuses the block: 103 and nothing kept.
    MemTagQuotaGroup root;
    mTagInitRoot(&root);
    MemTagQuotaGroup child{};
    child.parent = &root;
    for (MemTagQuota& q : child.quotas) {
        // A limit of 0 keeps the empty child group from drawing on root, so no block can be had
        // from it, whatever the resource itself would grant.
        q.limit = 0;
    }
    struct Case {
        ChnOpType kind;
        const char* message;
    };
    // The two writers fail while setting up their sender, and the message says so. The reader
    // fails on its receive buffers and gives the shorter message.
    for (const Case& c : {Case{CHN_OP_LOCAL_WRITER, "no free block in PQ POOL, channel sender init failed"},
                          Case{CHN_OP_REMOTE_WRITER, "no free block in PQ POOL, channel sender init failed"},
                          Case{CHN_OP_REMOTE_READER, "no free block in PQ POOL, channel init failed"}}) {
        OxiChannel* ch = alloc();
        EXPECT_EQ(chnInit(ch, &attr, &child, c.kind), -1);
        expectError(ERR_CMM_ALLOC_MPOOL_BLOCK, c.message);
        // Usage at 0 shows that the failed init left nothing charged to the resource. The checks
        // below make sure the channel does not claim quota it no longer has, which a later close
        // would give back a second time.
        EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], 0u);
        EXPECT_EQ(ch->sender.freeList.count, 0u);
        EXPECT_EQ(ch->freeList.count, 0u);
        EXPECT_EQ(ch->memAccount.memQuota, 0u);
    }
}

TEST_F(ChnChannelTest, DispatchShortCuts)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    int eofs = 0;
    r->tabQueueCb.ctx = &eofs;
    // The lambda captures nothing, so it converts to a plain function pointer. The counter reaches
    // it through ctx instead.
    r->tabQueueCb.notifyReaderEof = [](OxiChannel* ch) { ++*static_cast<int*>(ch->tabQueueCb.ctx); };
    // Finishing the writer marks both ends and calls the reader's callback from within the call.
    // No separate step on the reader is needed.
    EXPECT_EQ(chnFinish(w), 0);
    EXPECT_EQ(eofs, 1);
    EXPECT_TRUE(w->isFin);
    EXPECT_TRUE(r->isFin);
    // Finished already: nothing more reaches the reader.
    EXPECT_EQ(chnFinish(w), 0);
    EXPECT_EQ(eofs, 1);
    EXPECT_EQ(chnWaitFinish(w), 0);

    // The flag is set by hand, without an abort having run. If chnAbort went past its short cut,
    // the local abort would change the state checked below.
    w->isAbort = COD_TRUE;
    EXPECT_EQ(chnAbort(w), 0);
    EXPECT_EQ(w->state, CHN_STATE_ESTABLISHED); // the short cut did not reach the local abort
    w->isAbort = COD_FALSE;
    // Second way into the short cut: isAbort is clear again and the closed state alone must be
    // enough. The reader's flag staying false shows that the abort did not reach the peer.
    w->state = CHN_STATE_CLOSED;
    EXPECT_EQ(chnAbort(w), 0);
    EXPECT_EQ(chnWaitFinish(w), 0);
    EXPECT_FALSE(r->isAbort);
    w->state = CHN_STATE_ESTABLISHED;
    EXPECT_TRUE(chnIsAbnormal(r) == COD_FALSE);
}

TEST_F(ChnChannelTest, OwnershipDefersABackgroundErrorToTheUnlock)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    chnLock(r);
    EXPECT_EQ(r->owned, 1u);
    // A buffer that arrived while owned waits in the backlog; without the remote receive it is released.
    ChnBuff* b = nullptr;
    ASSERT_EQ(chnAllocBuff(r, &b), 0);
    // A list of one has head and tail on the same buffer and a count of 1. All three are set by
    // hand, because the unlock walks this queue to empty it.
    r->bkgRecvQueue.head = r->bkgRecvQueue.tail = b;
    r->bkgRecvQueue.count = 1;
    CodUint64 freedBefore = stat(CHN_STAT_BUFF_FREE);
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "link broke");
    // The error is taken from the current error code, so it has to be raised first. The channel
    // keeps its own copy in errCode, and the thread's error can be cleared right afterwards.
    chnBkgSetError(r);
    codCleanError();
    EXPECT_EQ(r->state, CHN_STATE_ESTABLISHED);
    EXPECT_EQ(r->errCode, ERR_CMM_INTERNAL_ERROR);
    // The unlock does the work put off while the channel was owned: it empties the backlog, closes
    // the channel for the stored error and clears taskFlag. Closing earlier would pull the state
    // away from under the owner.
    chnUnlock(r);
    EXPECT_EQ(r->state, CHN_STATE_CLOSED);
    EXPECT_EQ(r->owned, 0u);
    EXPECT_EQ(r->taskFlag, 0u);
    EXPECT_EQ(r->bkgRecvQueue.count, 0u);
    EXPECT_EQ(stat(CHN_STAT_BUFF_FREE), freedBefore + 1);

    // Not owned: the error closes at once.
    w->errCode = 0;
    codSetErrorCode(ERR_CMM_NOT_IMPLEMENTED);
    chnBkgSetError(w);
    codCleanError();
    EXPECT_EQ(w->state, CHN_STATE_CLOSED);
    EXPECT_EQ(w->errCode, ERR_CMM_NOT_IMPLEMENTED);
    // Closed ends still release what they hold.
    chnCloseLocal(w);
    chnCloseLocal(r);

    // The channel was unlocked above, so owned is 0 and one more unlock is a misuse that ends the
    // process. The death test runs it in a child process, and the test run goes on.
    EXPECT_DEATH(chnUnlock(r), "channel unlocked without its owner");
}

TEST_F(ChnChannelTest, LockWaitsForTheOwner)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    chnLock(w);
    // Atomic because both threads use it without the channel lock. 1 means the thread has started,
    // 2 means it got the lock.
    std::atomic<int> stage{0};
    std::thread other([&] {
        stage = 1;
        chnLock(w);
        stage = 2;
        chnUnlock(w);
    });
    while (stage.load() == 0) {
        std::this_thread::yield();
    }
    // This thread still owns w, so stage cannot be 2 here, however the threads are scheduled.
    EXPECT_EQ(stage.load(), 1);
    chnUnlock(w);
    // After the join stage has its final value, and the other thread's unlock has run before owned
    // is read.
    other.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(w->owned, 0u);
}

TEST_F(ChnChannelTest, AbnormalAbortCheckAndWait)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    int aborted = 0;
    w->tabQueueCb.ctx = &aborted;
    w->tabQueueCb.checkAbort = [](CodPointer ctx) -> CodInt32 { return *static_cast<int*>(ctx); };
    EXPECT_EQ(chnCheckAbnormalAbort(w), 0);
    aborted = 1;
    // An abort reported by the callback gives -1 without raising an error. The closed state below
    // gives the same -1 but does raise one, so a caller has to look at the error code to tell them
    // apart.
    EXPECT_EQ(chnCheckAbnormalAbort(w), -1);
    EXPECT_EQ(codGetErrorCode(), 0);
    // aborted is still 1 here, so the error below also shows that a closed channel is reported as
    // closed even when the callback would report an abort.
    w->state = CHN_STATE_CLOSED;
    EXPECT_EQ(chnCheckAbnormalAbort(w), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: channel closed when wait remote finish");
    w->state = CHN_STATE_ESTABLISHED;

    CodUint32 timeouts = 0;
    // No one signals the event, so the wait runs out: it returns 0 and adds one to timeouts. A
    // wait that is woken returns more than 0 and leaves the counter alone.
    EXPECT_EQ(chnWait(&w->memAccount.sendEvent, 2000, &timeouts), 0u);
    EXPECT_EQ(timeouts, 1u);
    // The wake-up comes before the wait and must not be lost. The event keeps it, and the next
    // wait returns at once instead of sitting out its long limit.
    chnWakeWriter(w);
    EXPECT_GT(chnWait(&w->memAccount.sendEvent, 60000000, &timeouts), 0u);
    EXPECT_EQ(timeouts, 1u);
    // Set by hand as a waiting reader would have it. chnWakeReader has to clear the flag as well
    // as signal the event.
    r->memAccount.hasNoData = COD_TRUE;
    chnWakeReader(r);
    EXPECT_FALSE(r->memAccount.hasNoData);
    EXPECT_GT(chnWait(&r->memAccount.recvEvent, 60000000, &timeouts), 0u);
}

/* ---- statistics and tracing ---- */

TEST_F(ChnChannelTest, LogCutsAndThenTakesNothing)
{
    std::vector<char> text(100, 'z');
    ChnLogBuff log{text.data(), 100, 0};
    const std::string line(150, 'a');
    chnLog(&log, "%s", line.c_str());
    // trueSize grows by the full 150 although 99 characters and the terminator fit. A fill level
    // at or above the size marks the buffer as full, and from then on neither text nor length is
    // added.
    EXPECT_EQ(log.trueSize, 150u);
    EXPECT_EQ(std::string(text.data()), std::string(99, 'a'));
    chnLog(&log, "%s", "more");
    EXPECT_EQ(log.trueSize, 150u);
    EXPECT_EQ(text[99], '\0');

    // No memory, no log at all and a size of 0 are all accepted and do nothing, so callers need
    // not check whether tracing is set up.
    ChnLogBuff empty{nullptr, 100, 0};
    chnLog(&empty, "%s", "x");
    chnLog(nullptr, "%s", "x");
    ChnLogBuff zero{text.data(), 0, 0};
    chnLog(&zero, "%s", "x");
    EXPECT_EQ(empty.trueSize + zero.trueSize, 0u);

    std::vector<char> two(64);
    ChnLogBuff log2{two.data(), 64, 0};
    // Text is added at trueSize, over the terminator of the previous call. After "a1" the level is
    // 2, and "b2" lands right behind it.
    chnLog(&log2, "a%d", 1);
    chnLog(&log2, "b%d", 2);
    EXPECT_STREQ(two.data(), "a1b2");
    EXPECT_EQ(log2.trueSize, 4u);
}

// The background senders and the link threads share the instance's trace buffer: no line's
// length may be lost from the fill level, and a full buffer is never written past its end.
TEST_F(ChnChannelTest, LogFromManyThreadsKeepsEveryLineAndItsBounds)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 20000;
    const std::string line = "0123456\n";
    struct Case {
        CodUint32 size;
        CodUint64 expected;
    };
    // The first buffer holds everything: 4 x 20000 lines of 8 bytes are 640000, plus 1 for the
    // terminator. The second has room for about 125 lines and fills up early; its expected 0 marks
    // the case where no exact total can be given.
    const Case cases[] = {
        {(CodUint32)(kThreads * kLines * line.size() + 1), (CodUint64)kThreads * kLines * line.size()},
        {1000, 0},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.size);
        ChnLogBuff log{text.data(), c.size, 0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&] {
                for (int i = 0; i < kLines; i++) {
                    chnLog(&log, "%s", line.c_str());
                }
            });
        }
        for (std::thread& th : threads) {
            th.join();
        }
        if (c.expected != 0) {
            EXPECT_EQ(log.trueSize, c.expected);
        } else {
            // Several threads may add their length around the moment the buffer fills, so the
            // final level depends on timing and just its lower bound is checked. text has exactly
            // c.size bytes, so a write past the end would leave the allocation.
            EXPECT_GE(log.trueSize, c.size);
        }
    }
}

TEST_F(ChnChannelTest, PrintAndBufferTraceFollowTheChannelsSwitch)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    std::vector<char> text(8192);
    ChnLogBuff log{text.data(), (CodUint32)text.size(), 0};
    // chnTraceBuff has no log argument and finds the buffer through the instance, while chnPrint
    // is handed it directly.
    inst.logBuff = &log;
    ChnBuff b{};
    // The packet head is reached through head, so a hand-made buffer must have it pointing at its
    // own packetHead.
    b.head = (CodChar*)&b.packetHead;
    chnPrint(w, &log);
    chnTraceBuff(w, &b, "xmit");
    EXPECT_EQ(log.trueSize, 0u);

    attr.isLogOn = COD_TRUE;
    chnPrint(w, &log);
    std::string out(text.data());
    std::vector<std::string> lines;
    // Cuts the text at each newline and steps over it. This counts on chnPrint ending its last
    // line with a newline too.
    for (size_t pos = 0; pos < out.size();) {
        size_t nl = out.find('\n', pos);
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    ASSERT_EQ(lines.size(), 23u);
    // The peer's 65535, 16777215 and 255 are all ones in 16, 24 and 8 bits: an address that was
    // not filled in, as a local pair has no remote end.
    EXPECT_EQ(lines[0], " channel 0.0.0  ->  65535.16777215.255");
    EXPECT_EQ(lines[1].substr(0, 43), " send byte 0               0               ");
    // Nothing has been sent, so the ratios in these two lines have no data and print as nan. Their
    // exact layout is therefore not compared.
    EXPECT_NE(lines[1].find("nan"), std::string::npos);
    EXPECT_NE(lines[2].find("nan"), std::string::npos);
    EXPECT_EQ(lines[7], " send mem  buff 16384 alloc 0");
    EXPECT_EQ(lines[10], " send wnd  window 2 end 2 max 0 mss 4096");
    EXPECT_EQ(lines[11], " send ca   state 0 cwnd 2 ssthresh 2147483647 p_cwnd 0 p_ssthresh 0 ss_times 0");
    EXPECT_EQ(lines[12], " send rto  rtt 66666 srtt 0 mdev_rtt 1000000 s_mdev_rtt 0 rto 200000 ato 40000");
    EXPECT_EQ(lines[20], " recv wnd  window 2 ssthresh 2 clamp 2 mss 2048");
    EXPECT_EQ(lines[22], " recv spc  space 4096 seq 0 time 0");

    // Setting the level back to 0 makes the next line start at the front, and its terminator hides
    // what is left of the old text.
    log.trueSize = 0;
    b.ctrl.srcNode = 3;
    b.ctrl.dstNode = 4;
    b.packetHead.srcId.value = 5;
    b.packetHead.dstId.value = 6;
    b.len = 40;
    b.ctrl.seq = 7;
    b.ctrl.endSeq = 15;
    b.ctrl.id = 9;
    chnTraceBuff(w, &b, "xmit");
    // The source is printed as node.id, 3.5, but the destination as id.node, 6.4. The figures from
    // sendBuff onwards describe the channel rather than the buffer, which is why they show the
    // writer's initial values.
    EXPECT_STREQ(text.data(), "chnTraceBuff xmit 3.5->6.4 len 40 seq 7 endSeq 15 ackSeq 0 id 9 ackId 0 sendBuff 16384 "
                              "qMem 0 recvBuff 16384 rMem 0 bkgCount 0 unAckId 0 sendWnd 2 sendWndEnd 2\n");
    attr.isLogOn = COD_FALSE;
    // log is a local, so the instance must let go of it before the test returns, or a later trace
    // would write into destroyed memory.
    inst.logBuff = nullptr;
}

TEST_F(ChnChannelTest, LatencyAccountingAddsToTheKindLeft)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    w->latencyType = CHN_LATENCY_BUSY;
    // Moves the start 5000 microseconds back instead of sleeping. The clock is cut to 32 bits, but
    // unsigned subtraction wraps, so the difference is still right across an overflow.
    w->latencyStart = (CodUint32)codGetNowMicroSecs() - 5000;
    chnLatencySwitch(w, CHN_LATENCY_RWND_LIMITED);
    // At least 5000, since real time passes too. Time is booked on the kind being left, at the
    // moment of the switch, so the new kind still stands at 0.
    EXPECT_GE(w->latencyStat[CHN_LATENCY_BUSY], 5000u);
    EXPECT_EQ(w->latencyType, CHN_LATENCY_RWND_LIMITED);
    EXPECT_EQ(w->latencyStat[CHN_LATENCY_RWND_LIMITED], 0u);
}

TEST_F(ChnChannelTest, PacketAndTimerTraces)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    std::vector<char> text(1024);
    ChnLogBuff log{text.data(), (CodUint32)text.size(), 0};
    inst.logBuff = &log;
    ChnPacketHead h{};
    h.srcId.value = 1;
    h.dstId.value = 2;
    h.seq = 3;
    h.ackSeq = 4;
    h.id = 5;
    h.ackId = 6;
    h.window = 7;
    h.flag.value = gChnFinPktFlag;
    chnTracePacket(w, &h, "channel look up");
    chnTraceTimer(w);
    EXPECT_EQ(log.trueSize, 0u);
    attr.isLogOn = COD_TRUE;
    chnTracePacket(w, &h, "channel look up");
    // The flag was set to the finish constant, which is ack plus fin, hence syn 0 ack 1 fin 1.
    EXPECT_STREQ(text.data(), "chnTracePacket channel look up 1->2 seq 3 ackSeq 4 id 5 ackId 6 wnd 7 flag[syn 0 ack 1 fin 1]\n");
    log.trueSize = 0;
    w->node = 9;
    w->sendSchedule.pending = 4;
    w->sender.writeSeq = 77;
    chnTraceTimer(w);
    std::string line(text.data());
    // The address after 0x changes from run to run, so the start and the rest of the line are
    // checked separately. rfind with position 0 matches at the very beginning or not at all.
    EXPECT_EQ(line.rfind("chnTrace 0x", 0), 0u);
    // node 9, pending 4 and writeSeq 77 were set by hand to show which field feeds which place:
    // pending is printed as the timeout.
    EXPECT_NE(line.find(" 9.0.0 -> 65535.16777215.255 [timeout 4], state 1, sender unAckSeq 0 nextSeq 0 writeSeq 77 "
                        "writeId 0 unAckId 0 packetsOut 0 sendQueueCount 0, receiver winUpdateSeq 0 nextSeq 0 "
                        "copiedSeq 0 recvQueueCount 0\n"),
              std::string::npos)
        << line;
    attr.isLogOn = COD_FALSE;
    inst.logBuff = nullptr;
}

/* ---- buffers and memory ---- */

TEST_F(ChnChannelTest, CheckSpaceGrowsTheLimitWithinQuotaAndWakesTheWriter)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    const CodUint32 mss = attr.mss;
    // Takes effect on the existing channel because it reads attr through its pointer. 20 blocks
    // leave room for the 16 wanted below, so the cap does not interfere yet.
    attr.maxSendMem = 20 * mss;
    w->sender.ca.congWindow = 8;
    w->memAccount.hasNoSpace = COD_TRUE;
    const CodUint64 usedBefore = rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL];
    chnCheckSpace(w);
    // 8 x mss x 2, with the missing quota taken.
    EXPECT_EQ(w->memAccount.sendBuffSize, 16 * mss);
    EXPECT_EQ(w->memAccount.memQuota, 16ull * mss);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], usedBefore + 15ull * mss);
    EXPECT_FALSE(w->memAccount.hasNoSpace);
    CodUint32 timeouts = 0;
    EXPECT_GT(chnWait(&w->memAccount.sendEvent, 60000000, &timeouts), 0u);

    // Capped by maxSendMem; a refused request leaves the limit at the quota held.
    w->sender.ca.congWindow = 100;
    // A window of 100 would ask for 200 blocks and is cut to 20. Refusing the next quota request,
    // with the resource's limit held at its present quota, keeps even those from being granted.
    quota.refuseNext = 1;
    oxiMemRsrcSetMemLimit(&rsrc, rsrc.memStats.quota, 0, 0.5);
    chnCheckSpace(w);
    // The refusal is not passed on as an error, since the writer can go on with a smaller limit.
    // That limit must equal the quota held, or the writer could fill memory no quota stands
    // behind.
    EXPECT_EQ(codGetErrorCode(), 0);
    EXPECT_LE(w->memAccount.sendBuffSize, 20 * mss);
    EXPECT_EQ(w->memAccount.sendBuffSize, w->memAccount.memQuota);
    oxiMemRsrcSetMemLimit(&rsrc, ~0ull >> 2, 0, 0.5);

    // Nothing in flight may grow it, but the writer's memory is full: no wake-up, and the time
    // counts as limited by the send buffer.
    w->sender.packetsOut = 1000;
    w->memAccount.qMemAlloc = w->memAccount.sendBuffSize;
    w->memAccount.hasNoSpace = COD_TRUE;
    w->latencyType = CHN_LATENCY_BUSY;
    chnCheckSpace(w);
    EXPECT_TRUE(w->memAccount.hasNoSpace);
    EXPECT_EQ(w->latencyType, CHN_LATENCY_SNDBUFF_LIMITED);
    // With the charge gone there is space again, and the time counts as busy once more.
    w->memAccount.qMemAlloc = 0;
    chnCheckSpace(w);
    EXPECT_EQ(w->latencyType, CHN_LATENCY_BUSY);
    w->sender.packetsOut = 0;
}


TEST_F(ChnChannelTest, ADestructorRunsOnce)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    ChnBuff* b = chnAllocSendBuff(w);
    ASSERT_NE(b, nullptr);
    // The record itself is charged as soon as it is allocated, before it holds any data.
    EXPECT_EQ(w->memAccount.qMemAlloc, sizeof(ChnBuff));
    chnBuffDestruct(w, b);
    // The second call must find the destructor already used up. Taking the charge off twice would
    // push qMemAlloc below zero and spoil the later checks for space.
    chnBuffDestruct(w, b);
    EXPECT_EQ(w->memAccount.qMemAlloc, 0u);
    // One more reference, so the first chnFreeBuff drops a user and the second releases the
    // buffer. Neither may touch the charge, which the destructor has settled already.
    chnBuffGet(b);
    chnFreeBuff(w, &w->mctx, b);
    EXPECT_EQ(w->memAccount.qMemAlloc, 0u);
    chnFreeBuff(w, &w->mctx, b);
}

TEST_F(ChnChannelTest, SendBuffersShareBlocksAndSparesComeBack)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    const CodUint32 mss = attr.mss;
    std::string data(mss, 'd');
    ChnSendFlag flag{};
    // Two small writes share the block that was the writer's first spare.
    ASSERT_EQ(chnSendMsg(w, data.data(), 100, flag), 0);
    EXPECT_EQ(w->sender.freeList.count, 0u);
    ASSERT_EQ(chnSendMsg(w, data.data(), 200, flag), 0);
    // Two writes give two buffers, though they lie in one block: bytes 0 to 99 and 100 to 299. The
    // next write would start at 300, which is the writer's own offset.
    ChnBuff* first = chnAttachRecvBuff(r);
    ChnBuff* second = chnAttachRecvBuff(r);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->frag.data, second->frag.data);
    EXPECT_EQ(first->frag.offset, 0u);
    EXPECT_EQ(second->frag.offset, 100u);
    EXPECT_EQ(second->data, first->data + 100);
    EXPECT_EQ(first->frag.data->refCount, 3); // the writer and two buffers
    EXPECT_EQ(w->sender.frag.offset, 300u);

    // The rest of the block in one write: the writer gives the block up.
    ASSERT_EQ(chnSendMsg(w, data.data(), mss - 300, flag), 0);
    EXPECT_EQ(w->sender.frag.data, nullptr);
    ChnBuff* third = chnAttachRecvBuff(r);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->dataLen, mss - 300);
    EXPECT_EQ(first->frag.data->refCount, 3);

    // Giving the buffers back: only the last user of the block parks it as a spare.
    CodUint64 blockFrees = stat(CHN_STAT_BLOCK_FREE);
    EXPECT_EQ(chnDetachRecvBuff(r, first), 0);
    EXPECT_EQ(chnDetachRecvBuff(r, second), 0);
    EXPECT_EQ(w->sender.freeList.count, 0u);
    // The buffer is given back through the reader, yet the block returns to the freeList of the
    // writer it came from. It is kept and not freed, so the block-free counter does not move.
    EXPECT_EQ(chnDetachRecvBuff(r, third), 0);
    EXPECT_EQ(w->sender.freeList.count, 1u);
    EXPECT_EQ(w->memAccount.freeListMem, mss + sizeof(ChnBuff));
    EXPECT_EQ(w->memAccount.qMemAlloc, 0u);
    EXPECT_EQ(stat(CHN_STAT_BLOCK_FREE), blockFrees);

    // A write of exactly mss fills one block and leaves no current block.
    ASSERT_EQ(chnSendMsg(w, data.data(), mss, flag), 0);
    EXPECT_EQ(w->sender.frag.data, nullptr);
    EXPECT_EQ(w->sender.freeList.count, 0u);
    ChnBuff* whole = chnAttachRecvBuff(r);
    ASSERT_NE(whole, nullptr);
    // On a closed writer the last buffer of a block frees it.
    w->state = CHN_STATE_CLOSED;
    EXPECT_EQ(chnDetachRecvBuff(r, whole), 0);
    EXPECT_EQ(stat(CHN_STAT_BLOCK_FREE), blockFrees + 1);
    EXPECT_EQ(w->sender.freeList.count, 0u);
    w->state = CHN_STATE_ESTABLISHED;
}

TEST_F(ChnChannelTest, TrimKeepsWhatTheLimitLeavesRoomFor)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    for (int i = 0; i < 5; i++) {
        // Five more on top of the one from chnInit make six.
        ASSERT_TRUE(chnAddSpareBlock(w));
    }
    EXPECT_EQ(w->sender.freeList.count, 6u);
    // sendBuffSize 4 blocks, nothing queued: 4 - 1 kept.
    chnAdjustSendBuff(w);
    EXPECT_EQ(w->sender.freeList.count, 3u);
    EXPECT_EQ(w->memAccount.freeListMem, 3 * (attr.mss + sizeof(ChnBuff)));
    // No room at all: still one kept.
    w->memAccount.qMemAlloc = w->memAccount.sendBuffSize;
    chnAdjustSendBuff(w);
    EXPECT_EQ(w->sender.freeList.count, 1u);
    w->memAccount.qMemAlloc = 0;
}

// Once everything is acknowledged the spares are all a writer holds: trimming must leave room
// for one more record with its block, or the writer waits for space that never comes.
TEST_F(ChnChannelTest, TrimLeavesRoomWhenSparesFillTheLimit)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    const CodUint32 blocks = 78;
    // Counted by blocks alone, blocks - 1 spares would be kept; with their records they overfill.
    ASSERT_GT((blocks - 1) * (attr.mss + sizeof(ChnBuff)) + sizeof(ChnBuff), blocks * attr.mss);
    w->memAccount.sendBuffSize = blocks * attr.mss;
    while (w->sender.freeList.count < blocks - 1) {
        ASSERT_TRUE(chnAddSpareBlock(w));
    }
    chnAdjustSendBuff(w);
    // The limit is compared with what the writer really holds, records included, and not with a
    // number of blocks.
    EXPECT_LE(chnWriterUsed(w), w->memAccount.sendBuffSize);
    // Guards against trimming too much. It allows for the blocks taken up by the records plus one
    // for rounding: if a record had 256 bytes, 78 x 256 / 4096 is 4, and at least 77 - 4 - 1 = 72
    // spares must remain.
    EXPECT_GE(w->sender.freeList.count, blocks - 1 - (blocks * sizeof(ChnBuff)) / attr.mss - 1);
    ChnSendFlag flag{};
    // Without noWait a lack of room would hang the test. With it the attach still returns 0 but
    // leaves buff null, hence the two separate checks.
    flag.noWait = 1;
    ChnBuff* buff = nullptr;
    ASSERT_EQ(chnAttachSendBuff(w, flag, &buff), 0);
    ASSERT_NE(buff, nullptr);
    memset(buff->data, 'a', attr.mss);
    // No length is given, so detaching sends the block whole, and the reader sees mss bytes.
    ASSERT_EQ(chnDetachSendBuff(w, buff), 0);
    ChnBuff* got = chnAttachRecvBuff(r);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->dataLen, attr.mss);
    EXPECT_EQ(chnDetachRecvBuff(r, got), 0);
}

TEST_F(ChnChannelTest, QuotaTopUpTakesExactlyTheMissingBytes)
{
    OxiChannel *w, *r;
    localPair(&w, &r);
    const CodUint64 before = rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL];
    // The second argument is the total wanted, not the amount to add. Asking for what is already
    // held takes nothing.
    ASSERT_EQ(chnQuotaTopUp(w, w->memAccount.memQuota), 0);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], before);
    ASSERT_EQ(chnQuotaTopUp(w, w->memAccount.memQuota + 1234), 0);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], before + 1234);
    EXPECT_EQ(w->memAccount.memQuota, attr.mss + 1234u);
    quota.refuseNext = 1;
    oxiMemRsrcSetMemLimit(&rsrc, rsrc.memStats.quota, 0, 0.5);
    // Unlike chnCheckSpace, a failed top-up leaves its error set for the caller. memQuota must
    // stay as it was, since the close gives back exactly that amount.
    EXPECT_EQ(chnQuotaTopUp(w, w->memAccount.memQuota + (1ull << 40)), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    EXPECT_EQ(w->memAccount.memQuota, attr.mss + 1234u);
}

// A child quota group whose parent the test controls: the memory-low condition reads the parent.
class ChnMemLowTest : public ChnChannelTest {
protected:
    void SetUp() override
    {
        ChnChannelTest::SetUp();
        mTagInitRoot(&root);
        root.quotas[MEM_TAG_PQ_POOL].maxQuota = 64ll << 20;
        root.quotas[MEM_TAG_PQ_POOL].quota = 64ll << 20;
        child.parent = &root;
        for (MemTagQuota& q : child.quotas) {
            // Without a limit the child can draw on root, so the channels under test get their
            // blocks until a test closes this off.
            q.limit = MEM_TAG_UNLIMITED;
        }
    }
    // The low value is one byte under 16 MiB, a quarter of the 64 MiB maxQuota; the other is half
    // of it. Changing root is enough, as the condition looks at the parent.
    void setLow(bool low) { root.quotas[MEM_TAG_PQ_POOL].quota = low ? (16ll << 20) - 1 : 32ll << 20; }

    MemTagQuotaGroup root{};
    MemTagQuotaGroup child{};
};

TEST_F(ChnMemLowTest, OneEpisodeIsCountedOnce)
{
    OxiChannel* r = alloc();
    ASSERT_EQ(chnInit(r, &attr, &child, CHN_OP_LOCAL_READER), 0);
    EXPECT_FALSE(chnUpdateMemLow(r));
    setLow(true);
    EXPECT_TRUE(chnUpdateMemLow(r));
    // Asked twice within one episode, the answer is yes both times but the counter moves once.
    // memLowStartTime tells a running episode from a new one: it is set when memory gets low and
    // goes back to 0 when that ends.
    EXPECT_TRUE(chnUpdateMemLow(r));
    EXPECT_EQ(stat(CHN_STAT_MEMORY_PRESURES), 1u);
    EXPECT_NE(inst.memLowStartTime, 0u);
    setLow(false);
    EXPECT_FALSE(chnUpdateMemLow(r));
    EXPECT_EQ(inst.memLowStartTime, 0u);
    setLow(true);
    EXPECT_TRUE(chnUpdateMemLow(r));
    EXPECT_EQ(stat(CHN_STAT_MEMORY_PRESURES), 2u);
    setLow(false);
    // Ends the second episode, so that no start time is left behind on the instance.
    chnUpdateMemLow(r);
}

TEST_F(ChnMemLowTest, ANoWaitAttachWithoutMemoryForARecordReturnsWithoutABuffer)
{
    // All three channels are initialised while the group can still supply blocks; with the quota
    // cut first, chnInit itself would fail.
    OxiChannel* w = alloc();
    OxiChannel* r = alloc();
    ASSERT_EQ(chnInit(w, &attr, &child, CHN_OP_LOCAL_WRITER), 0);
    ASSERT_EQ(chnInit(r, &attr, &child, CHN_OP_LOCAL_READER), 0);
    chnBindLocal(w, r);
    OxiChannel* remote = alloc();
    ASSERT_EQ(chnInit(remote, &attr, &child, CHN_OP_REMOTE_WRITER), 0);
    // The quota group refuses every allocation: no buffer record can be had.
    for (MemTagQuota& q : child.quotas) {
        // Two steps cut the supply: a limit equal to maxQuota stops the group from drawing on its
        // parent, and a quota of 0 takes away what it has left. The old quota is remembered, so
        // later releases add to the right figure.
        q.limit = q.maxQuota;
    }
    CodInt64 spare = child.quotas[MEM_TAG_PQ_POOL].quota;
    child.quotas[MEM_TAG_PQ_POOL].quota = 0;
    ChnSendFlag flag{};
    flag.noWait = 1;
    for (OxiChannel* ch : {w, remote}) {
        SCOPED_TRACE(ch->opType);
        ChnBuff* buff = nullptr;
        // Running out of memory is not a failure for a caller that will not wait: the result is 0
        // with no buffer and no error. The caller has to test buff, and ooms records what
        // happened.
        EXPECT_EQ(chnAttachSendBuff(ch, flag, &buff), 0);
        EXPECT_EQ(buff, nullptr);
        EXPECT_EQ(ch->sender.ooms, 1u);
        EXPECT_EQ(codGetErrorCode(), 0);
    }
    child.quotas[MEM_TAG_PQ_POOL].quota = spare;
    dropRemote(remote);
    chnUpdateMemLow(w);
}

TEST_F(ChnMemLowTest, ReceiveBuffersGrowAndAreDroppedWhileMemoryIsLow)
{
    OxiChannel* r = alloc();
    ASSERT_EQ(chnInit(r, &attr, &child, CHN_OP_REMOTE_READER), 0);
    ASSERT_EQ(r->memAccount.rBuffCount, 2u);
    CodUint64 allocs = stat(CHN_STAT_RECV_MEM_ALLOC);
    // Quota for the two additional buffers is secured first: 2 held and 2 more make 4 blocks.
    ASSERT_EQ(chnQuotaTopUp(r, r->memAccount.memQuota + 2 * attr.mss), 0);
    // The number is the count to reach, not the count to add. Going from 2 to 4 therefore
    // allocates two.
    chnExpandRecvBuff(r, 4);
    EXPECT_EQ(r->memAccount.rBuffCount, 4u);
    EXPECT_EQ(r->memAccount.rBuffSize, 4 * attr.mss);
    EXPECT_EQ(r->freeList.count, 4u);
    EXPECT_EQ(stat(CHN_STAT_RECV_MEM_ALLOC), allocs + 2);

    // Growth that the quota group refuses: stops, counts an oom, leaves no error.
    for (MemTagQuota& q : child.quotas) {
        q.limit = q.maxQuota;
    }
    CodInt64 spare = child.quotas[MEM_TAG_PQ_POOL].quota;
    child.quotas[MEM_TAG_PQ_POOL].quota = 0;
    // Two more are wanted, but the first refusal ends the attempt, so ooms goes up by one and not
    // by two.
    chnExpandRecvBuff(r, 6);
    EXPECT_EQ(r->memAccount.rBuffCount, 4u);
    EXPECT_EQ(r->receiver.ooms, 1u);
    EXPECT_EQ(codGetErrorCode(), 0);
    child.quotas[MEM_TAG_PQ_POOL].quota = spare;

    // Two buffers taken as if received; released while memory is low, the one above ssThresh (2)
    // leaves the channel, the next returns to freeList.
    ChnBuff* got[2];
    for (ChnBuff*& b : got) {
        b = chnListFirst(&r->freeList);
        chnListUnlink(&r->freeList, b);
        // A received buffer carries this destructor and a charge of trueLen. Both are set by hand,
        // because chnFreeRecvBuff takes the charge off again and decides whether the buffer stays
        // with the channel.
        b->destructor = chnFreeRecvBuff;
        r->memAccount.rMemAlloc = r->memAccount.rMemAlloc + b->trueLen;
    }
    setLow(true);
    const CodUint64 usedBefore = rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL];
    // rBuffCount goes from 4 to 3, and one mss of quota returns to the resource at the same time.
    chnFreeBuff(r, &r->mctx, got[0]);
    EXPECT_EQ(r->memAccount.rBuffCount, 3u);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL], usedBefore - attr.mss);
    chnFreeBuff(r, &r->mctx, got[1]);
    EXPECT_EQ(r->memAccount.rBuffCount, 2u);
    setLow(false);
    // Two buffers were left here after the loop took two out. The number has not changed while
    // rBuffCount fell from 4 to 2, so neither released buffer came back to the list.
    EXPECT_EQ(r->freeList.count, 2u);
    EXPECT_EQ(r->memAccount.rMemAlloc, 0u);
    dropRemote(r);
    chnUpdateMemLow(r);
}

} // namespace
