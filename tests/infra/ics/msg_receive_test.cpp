// Receivers and the link reader: bodies read from a TCP loopback peer.
#include <gtest/gtest.h>

#include "infra/ics/ics_fixture.h"
#include "memory/oxi_memory.h"

namespace {

// Checks how a message body gets from a socket into a message. A link reader holds the number of
// body bytes still expected and counts what it has read; the receive functions size a message from
// a given head, copy the head in and leave the offset at 28. Bytes already at hand can then be
// appended, and the receive call reads the rest through the link reader, into one buffer or block
// by block. Initialising must come first, and the appended bytes plus the reader's remain must add
// up to the head's size.
class LinkReadTest : public CleanErrorTest {};

TEST_F(LinkReadTest, ReadsWithinTheBodyAndCounts)
{
    // The peer sends 30 bytes but the reader's body is 20, so the data beyond it shows whether a
    // read goes too far.
    LoopbackLink link(counting(30, 1));
    ASSERT_TRUE(link.ok());
    IcsLinkReader reader = link.reader(20);
    Bytes got(20);
    EXPECT_EQ(icsLinkRead(&reader, got.data(), 0), 0);
    // Reads of size zero are not counted.
    EXPECT_EQ(reader.readTimes, 0u);
    ASSERT_EQ(icsLinkRead(&reader, got.data(), 5), 0);
    ASSERT_EQ(icsLinkRead(&reader, got.data() + 5, 10), 0);
    EXPECT_EQ(reader.readTimes, 2u);
    EXPECT_EQ(reader.readSize, 15u);
    EXPECT_EQ(reader.remain, 5u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 15), counting(15, 1));
    // Beyond the body: refused before the link is touched, the next bytes still there.
    EXPECT_EQ(icsLinkRead(&reader, got.data(), 6), -1);
    expectError(ERR_CMM_INVALID_MSG_SIZE, "invalid message size 6");
    EXPECT_EQ(reader.remain, 5u);
    // The 15 bytes read so far are all that left the link: what follows is 16 to 30, the last 5 of
    // the body and the 10 behind it.
    EXPECT_EQ(link.next(15), counting(15, 16));
}

TEST_F(LinkReadTest, SizeZeroNeverTouchesTheLink)
{
    // With a null link, any access would crash, so success proves that size zero returns first.
    IcsLinkReader reader{nullptr, nullptr, 0, 0, 0, 0};
    EXPECT_EQ(icsLinkRead(&reader, nullptr, 0), 0);
}

TEST_F(LinkReadTest, PeerClosingEarlyFailsTheRead)
{
    SocketPairLink link;
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(link.feed("abc", 3));
    // The peer ends its side after 3 of the 10 bytes, so the read meets the end of the stream.
    link.endFeed();
    IcsLinkReader reader = link.reader(10);
    char got[10];
    EXPECT_EQ(icsLinkRead(&reader, got, 10), -1);
    expectError(ERR_CMM_CONNECT_CLOSED, "connection is closed");
    // The counters move only for a complete read: the 3 bytes that arrived are not taken off
    // remain.
    EXPECT_EQ(reader.readTimes, 0u);
    EXPECT_EQ(reader.remain, 10u);
}

class ReceiveTest : public CleanErrorTest {
protected:
    TrackAlloc alloc;
};

TEST_F(ReceiveTest, ContiguousHeadGetsOneBuffer)
{
    Bytes body = counting(100, 1);
    LoopbackLink link(body);
    ASSERT_TRUE(link.ok());
    IcsMsgHead head = makeHead(128, true);
    IcsMsg msg;
    // The last argument is the block size; a continuous head ignores it, and all 128 bytes come
    // from a single allocation.
    ASSERT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 64), 0);
    EXPECT_EQ(alloc.sizes, std::vector<CodUint32>{128});
    EXPECT_EQ(msg.iovNum, 0u);
    EXPECT_EQ(msg.bufSize, 128u);
    EXPECT_EQ(msg.offset, 28u);
    EXPECT_EQ(memcmp(msg.buf, &head, 28), 0);
    IcsLinkReader reader = link.reader(100);
    ASSERT_EQ(icsMsgReceive(&msg, &reader), 0);
    // Receiving fills the bytes behind the head without leaving the offset at the end, so the
    // message is ready to be read from 28.
    EXPECT_EQ(msg.offset, 28u);
    EXPECT_EQ(reader.remain, 0u);
    EXPECT_EQ(reader.readTimes, 1u);
    Bytes bytes = messageBytes(&msg);
    EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), body);
}

TEST_F(ReceiveTest, BlockHeadGetsAChainFilledBlockByBlock)
{
    Bytes body = counting(122, 1);
    LoopbackLink link(body);
    ASSERT_TRUE(link.ok());
    IcsMsgHead head = makeHead(150, false);
    IcsMsg msg;
    // 150 bytes in blocks of 64 round up to three blocks, 192 bytes in all.
    ASSERT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 64), 0);
    EXPECT_EQ(msg.iovNum, 3u);
    EXPECT_EQ(msg.bufSize, 192u);
    IcsLinkReader reader = link.reader(122);
    ASSERT_EQ(icsMsgReceive(&msg, &reader), 0);
    EXPECT_EQ(reader.readTimes, 3u);  // 36, 64 and 22 bytes: never across a block's end
    EXPECT_EQ(msg.offset, 28u);
    Bytes bytes = messageBytes(&msg);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 28), Bytes((CodUint8*)&head, (CodUint8*)&head + 28));
    EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), body);

    IcsMsgReader msgReader;
    icsMsgReaderInit(&msgReader, &msg);
    Bytes got(122);
    // The received chain works with the ordinary message reader, here with one read across all
    // three blocks.
    ASSERT_EQ(msgReader.readData(&msgReader, got.data(), 122), 0);
    EXPECT_EQ(got, body);
}

TEST_F(ReceiveTest, HeadSizeOutsideTheBoundsIsRefusedBeforeAnyAllocation)
{
    struct Case {
        CodUint32 size;
        bool continuous;
        const char* message;
    };
    // The cases sit just outside the permitted range, 28 to ICS_MAX_MSG_SIZE, and at the two ends
    // of the 32-bit range.
    const Case cases[] = {
        {0, true, "invalid message size 0"},
        {27, false, "invalid message size 27"},
        {ICS_MAX_MSG_SIZE + 1, true, "invalid message size 67108865"},
        {0xFFFFFFFFu, false, "invalid message size 4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        IcsMsgHead head = makeHead(c.size, c.continuous);
        IcsMsg msg{};
        EXPECT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 64), -1);
        expectError(ERR_CMM_INVALID_MSG_SIZE, c.message);
        CodChar buf[64];
        // The sizes above the limit do not fit this buffer either, yet the error names the invalid
        // size, so the range is checked before the buffer.
        EXPECT_EQ(icsMsgReceiveInitFix(&msg, &head, buf, sizeof(buf)), -1);
        expectError(ERR_CMM_INVALID_MSG_SIZE, c.message);
    }
    EXPECT_EQ(alloc.calls, 0);
    IcsMsgHead head = makeHead(ICS_MAX_MSG_SIZE, true);
    IcsMsg msg{};
    alloc.maxSize = 0;  // the largest size gets as far as its allocation
    EXPECT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 64), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 67108864 bytes for test");
}

TEST_F(ReceiveTest, FixReceiveAndBlockSizeChecks)
{
    CodChar buf[100];
    IcsMsgHead head = makeHead(200, true);
    IcsMsg msg{};
    EXPECT_EQ(icsMsgReceiveInitFix(&msg, &head, buf, sizeof(buf)), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "init fix receive message overflow, target 200 limit 100");
    // A message as large as the buffer is accepted, and the buffer is used in place.
    head.size = 100;
    ASSERT_EQ(icsMsgReceiveInitFix(&msg, &head, buf, sizeof(buf)), 0);
    EXPECT_EQ(msg.offset, 28u);
    EXPECT_EQ(msg.buf, buf);

    // The block size matters only for a chain, so the head has to drop continuous before the
    // checks below can be reached.
    head.continuous = 0;
    EXPECT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 27), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: block size of ctx for ics message is too small");
    // 4097 blocks of 28 bytes would be needed.
    head.size = 4097 * 28;
    // 4097 * 28 = 114716 bytes is far below the largest message size; it is the number of blocks
    // that is refused.
    EXPECT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 28), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "extend iov overflow, target 4097 limit 4096");
}

TEST_F(ReceiveTest, ReceiveAfterAppendReadsOnlyTheRest)
{
    Bytes body = counting(40, 1);
    // The link carries only body bytes 11 to 40, as if the first ten had already arrived with the
    // head.
    LoopbackLink link(Bytes(body.begin() + 10, body.end()));
    ASSERT_TRUE(link.ok());
    for (bool continuous : {true, false}) {
        SCOPED_TRACE(continuous);
        IcsMsgHead head = makeHead(68, continuous);
        IcsMsg msg;
        ASSERT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 32), 0);
        // Appending copies behind the head and moves the offset to 28 + 10 = 38, where receiving
        // will go on.
        ASSERT_EQ(icsMsgReceiveAppend(&msg, body.data(), 10), 0);
        EXPECT_EQ(msg.offset, 38u);
        // Appended bytes and remain that do not add up: refused before the link is read.
        IcsLinkReader wrong = link.reader(40);
        // 38 + 40 = 78 does not match the head's 68. Reading on would take 10 bytes that belong to
        // whatever follows on the link.
        EXPECT_EQ(icsMsgReceive(&msg, &wrong), -1);
        expectError(ERR_CMM_INVALID_MSG_SIZE, "invalid message size 78");
        EXPECT_EQ(wrong.readTimes, 0u);
        // The link holds the 30 bytes just once, so one layout can read them; the continuous pass
        // ends with the refusal.
        if (!continuous) {
            IcsLinkReader rest = link.reader(30);
            ASSERT_EQ(icsMsgReceive(&msg, &rest), 0);
            EXPECT_EQ(rest.readSize, 30u);
            Bytes bytes = messageBytes(&msg);
            EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), body);
        }
    }
    IcsMsgHead head = makeHead(40, true);
    IcsMsg msg;
    ASSERT_EQ(icsMsgReceiveInit(&msg, &alloc, &head, TrackAlloc::alloc, 32), 0);
    // The head leaves room for 12 body bytes; 13 would reach 41, and the refused append does not
    // move the offset.
    EXPECT_EQ(icsMsgReceiveAppend(&msg, body.data(), 13), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "append receive message overflow, target 41 limit 40");
    EXPECT_EQ(msg.offset, 28u);
}

// Adds a memory pool and a context made from it. The context goes first in TearDown, as its memory
// comes from the pool.
class MemCtxReceiveTest : public ReceiveTest {
protected:
    void SetUp() override
    {
        ReceiveTest::SetUp();
        ASSERT_EQ(mpoolCreate(16, 256, MEM_RSRC_OTHERS, "ics receive", &pool), 0);
        ASSERT_EQ(mctxCreate(&pool, &mctx), 0);
    }
    void TearDown() override
    {
        mctxDestroy(mctx);
        mpoolDestroy(&pool);
        ReceiveTest::TearDown();
    }
    MemoryPool pool{};
    MemoryContext* mctx = nullptr;
};

TEST_F(MemCtxReceiveTest, WrapperReadsTheBodyInEitherLayout)
{
    struct Case {
        bool continuous;
        CodUint32 body;
        CodUint32 blocks;
    };
    // With blocks of 256 bytes, the second message of 28 + 600 = 628 bytes needs three; a
    // continuous message has no iovecs.
    const Case cases[] = {{true, 200, 0}, {false, 600, 3}};
    // Both bodies go over one link back to back, so reading a byte too many or too few of the
    // first would shift the second.
    Bytes sent;
    for (const Case& c : cases) {
        Bytes body = counting(c.body, 3);
        sent.insert(sent.end(), body.begin(), body.end());
    }
    LoopbackLink link(sent);
    ASSERT_TRUE(link.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.continuous);
        IcsMsgHead head = makeHead(28 + c.body, c.continuous);
        IcsMsg msg;
        // A new reader for each message limits it to its own body.
        IcsLinkReader reader = link.reader(c.body);
        // The wrapper does the initialising and the receiving in one call, with the message's
        // memory taken from the context.
        ASSERT_EQ(icsMsgReceiveMemCtxWrapper(&msg, mctx, &head, &reader), 0);
        EXPECT_EQ(msg.iovNum, c.blocks);
        if (!c.continuous) {
            // The caller passes no block size here; the blocks take the size of the pool's.
            EXPECT_EQ(msg.iovs[0].bufSize, pool.blockSize);
        }
        EXPECT_EQ(msg.offset, 28u);
        Bytes bytes = messageBytes(&msg);
        EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), counting(c.body, 3));
    }
    // A head smaller than 28 bytes fails through the wrapper with the same error as in the
    // separate calls.
    IcsMsgHead head = makeHead(20, false);
    IcsMsg msg;
    IcsLinkReader reader = link.reader(0);
    EXPECT_EQ(icsMsgReceiveMemCtxWrapper(&msg, mctx, &head, &reader), -1);
    expectError(ERR_CMM_INVALID_MSG_SIZE, "invalid message size 20");
}

}  // namespace
