// Builders of inter-node messages: the head on the wire, the three buffer forms and finishing.
#include <gtest/gtest.h>

#include "infra/ics/ics_fixture.h"

namespace {

// Drives the message builders over their three buffer forms: one fixed buffer, a chain of blocks
// supplied by the caller, and a chain that grows through an allocation callback. A test
// initialises a builder, which leaves the write offset at 28 behind the head, then writes through
// the typed functions or the builder's writer table. Finishing stores the offset as the size in
// the head and, for a chain, cuts the iovec in which the message ends. The tests then compare the
// gathered bytes, the iovec lengths or the exact error text. Refused calls are followed by checks
// that counts, offsets or allocations did not move.
class MsgBuilderTest : public CleanErrorTest {};

TEST_F(MsgBuilderTest, HeadFieldsLieAtTheirWireOffsets)
{
    CodChar buf[64];
    IcsMsgBuilder builder;
    icsMsgBuilderInitFix(&builder, buf, sizeof(buf));
    IcsMsgHead* head = builder.msg->head;
    // Multi-byte fields appear low byte first in the expected bytes, so cmd 0x1234 is 34 12 at
    // offset 4. Byte 7 is shared: continuous is bit 0 and flag is bit 1, which makes 03 here.
    head->cmd = 0x1234;
    head->cmdVer = 5;
    head->flag = 1;
    head->srcNode = 0x0102;
    head->dstNode = 0x0304;
    // Distinct values show that smartData fills bytes 12 to 27 in order and that the body starts
    // right behind it.
    for (int i = 0; i < 16; i++) {
        head->smartData[i] = (CodUint8)i;
    }
    // Four body bytes bring the size to 28 + 4 = 32, the 20 00 00 00 at the front.
    ASSERT_EQ(icsMsgWriteInt32(&builder, 0x11223344), 0);
    IcsMsg* msg = icsMsgBuilderFinish(&builder);
    EXPECT_EQ(messageBytes(msg), hexBytes("20 00 00 00 34 12 05 03 02 01 04 03"
                                          "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
                                          "44 33 22 11"));

    // A chain clears continuous and keeps what the caller put in the other head bytes.
    Blocks blocks(2, 32);
    // The head lies over the start of block 0, so these bytes are head fields set before the
    // builder exists: 6 is cmdVer, 7 holds the two bits, 8 is the low byte of srcNode. Of 0x03
    // only the continuous bit goes, leaving 02; the untouched ee bytes show that the builder does
    // not zero the head.
    blocks.store[0][6] = 9;
    blocks.store[0][7] = 0x03;
    blocks.store[0][8] = 0x44;
    ASSERT_EQ(icsMsgBuilderInitIov(&builder, blocks.iovs.data(), 2), 0);
    msg = icsMsgBuilderFinish(&builder);
    EXPECT_EQ(messageBytes(msg), hexBytes("1c 00 00 00 ee ee 09 02 44 ee ee ee"
                                          "ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee"));
}

TEST_F(MsgBuilderTest, FixedBuilderStopsAtItsBuffer)
{
    // Exactly the head's size, so a message without a body fits and the first body byte is already
    // too much.
    CodChar buf[28];
    IcsMsgBuilder builder;
    icsMsgBuilderInitFix(&builder, buf, sizeof(buf));
    IcsMsg* msg = icsMsgBuilderFinish(&builder);
    EXPECT_EQ(msg->head->size, 28u);
    EXPECT_EQ(msg->head->continuous, 1);
    EXPECT_EQ(msg->iovNum, 0u);

    // The typed writers reserve their space first, so their error speaks of reserving; a direct
    // writeData call does its own check and reports preparing instead.
    EXPECT_EQ(icsMsgWriteInt8(&builder, 1), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of fix message overflow, target 29 limit 28");
    CodUint8 byte = 1;
    EXPECT_EQ(builder.writer->writeData(&builder.buffer, &byte, 1), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "prepare message space overflow, target 29 limit 28");
    // In 32 bits, 28 + 0xFFFFFFFF would wrap to 27 and pass the limit of 28. The expected target
    // is the largest 32-bit value, so the sum must be held at that ceiling.
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 0xFFFFFFFFu), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of fix message overflow, target 4294967295 limit 28");
    // Refused calls leave the offset and the finished size alone, so the message is still usable.
    EXPECT_EQ(msg->offset, 28u);
    EXPECT_EQ(msg->head->size, 28u);
}

// Replacing rewrites bytes that exist already; its limit is the write offset, not the room in the
// buffer.
TEST_F(MsgBuilderTest, ReplaceDataEndsWithinTheBytesWritten)
{
    struct Case {
        bool chain;
        const char* message;
    };
    for (const Case& c : {Case{false, "replace data of fix message overflow, target 37 limit 36"},
                          Case{true, "replace data of iov message overflow, target 37 limit 36"}}) {
        SCOPED_TRACE(c.chain);
        CodChar buf[64];
        Blocks blocks(2, 32);
        IcsMsgBuilder builder;
        if (c.chain) {
            ASSERT_EQ(icsMsgBuilderInitIov(&builder, blocks.iovs.data(), 2), 0);
        } else {
            icsMsgBuilderInitFix(&builder, buf, sizeof(buf));
        }
        // Eight zero bytes occupy 28 to 35, which puts the offset at 36 while both layouts still
        // have room up to 64.
        ASSERT_EQ(icsMsgWriteUint64(&builder, 0), 0);
        CodUint32 value = 0xAABBCCDD;
        // Bytes 30..33 cross the chain's block boundary at 32.
        ASSERT_EQ(builder.writer->replaceData(&builder.buffer, 30, &value, 4), 0);
        // 33 + 4 = 37 passes the 36 bytes written, although the buffer itself could hold it.
        EXPECT_EQ(builder.writer->replaceData(&builder.buffer, 33, &value, 4), -1);
        expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, c.message);
        IcsMsg* msg = icsMsgBuilderFinish(&builder);
        Bytes bytes = messageBytes(msg);
        // Message bytes 30 to 33 are body bytes 2 to 5, so two zeros stay on either side of the
        // value.
        EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), hexBytes("00 00 dd cc bb aa 00 00"));
    }
}

TEST_F(MsgBuilderTest, IovBuilderRefusesBlocksItCannotUse)
{
    IcsMsgBuilder builder;
    // One byte less than the head: the head must lie whole in block 0, since it is reached through
    // a plain pointer.
    Blocks small(2, 27);
    EXPECT_EQ(icsMsgBuilderInitIov(&builder, small.iovs.data(), 2), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: size of iov is too small");
    EXPECT_EQ(icsMsgBuilderInitIov(&builder, small.iovs.data(), 0), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: size of iov is too small");
    Blocks mixed(3, 32);
    // Only the last of three blocks differs, and by one byte, so a check that stopped earlier
    // would let the chain through.
    mixed.iovs[2].bufSize = 31;
    EXPECT_EQ(icsMsgBuilderInitIov(&builder, mixed.iovs.data(), 3), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: size of iov is different");
}

TEST_F(MsgBuilderTest, IovBuilderScattersAndFinishCutsTheLastBlock)
{
    struct Case {
        CodUint32 blocks;
        CodUint32 body;
        std::vector<CodUint64> lengths;  // after finishing
    };
    // Bodies follow the 28 head bytes, so the three messages end at 78, 96 and 64. With blocks of
    // 32, the end falls in block 2 at 14, behind the last block, and at the very start of block 2,
    // which therefore gets length 0 while block 3 keeps 32.
    const Case cases[] = {
        {3, 50, {32, 32, 14}},   // ends inside block 2: cut to 78 mod 32
        {3, 68, {32, 32, 32}},   // ends exactly behind the last block: nothing to cut
        {4, 36, {32, 32, 0, 32}}, // more blocks than filled: the one after the end gets 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Blocks blocks(c.blocks, 32);
        IcsMsgBuilder builder;
        ASSERT_EQ(icsMsgBuilderInitIov(&builder, blocks.iovs.data(), c.blocks), 0);
        // Before finishing, bufSize is the capacity of the whole chain, not the length of one
        // block.
        EXPECT_EQ(builder.msg->bufSize, 32u * c.blocks);
        Bytes body = counting(c.body, 1);
        // A single write spans several blocks: its first 4 bytes fill block 0 up to 32 and the
        // rest goes on in block 1.
        ASSERT_EQ(builder.writer->writeData(&builder.buffer, body.data(), c.body), 0);
        IcsMsg* msg = icsMsgBuilderFinish(&builder);
        EXPECT_EQ(msg->head->size, 28 + c.body);
        EXPECT_EQ(msg->head->continuous, 0);
        std::vector<CodUint64> lengths;
        for (const CsIov& iov : blocks.iovs) {
            lengths.push_back(iov.bufSize);
        }
        EXPECT_EQ(lengths, c.lengths);
        Bytes bytes = messageBytes(msg);
        EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), body);
    }

    Blocks blocks(3, 32);
    IcsMsgBuilder builder;
    ASSERT_EQ(icsMsgBuilderInitIov(&builder, blocks.iovs.data(), 3), 0);
    // The caller's chain cannot grow, so extending only checks the room: 28 + 69 = 97 is past 96,
    // while 68 fits exactly.
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 69), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of iov message overflow, target 97 limit 96");
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 68), 0);
}

// Gives each test its own recording allocator and a zeroed builder. The allocator logs sizes,
// calls and live blocks, and can be told to fail at a given call.
class AutoScaleTest : public CleanErrorTest {
protected:
    TrackAlloc alloc;
    IcsMsgBuilder builder{};

    // Opens the growth state of the auto-scale buffer, so that tests can check the array's
    // capacity or set up sizes too large to allocate.
    IcsAutoScaleBuffer& state() { return builder.buffer.autoScale; }
};

TEST_F(AutoScaleTest, GrowsByBlocksAndDoublesItsArray)
{
    // Initialising makes two allocations, in this order: the iovec array with 8 entries, then the
    // first block. Later tests count on that order when they choose which call fails.
    ASSERT_EQ(icsMsgBuilderInitAutoScale(&builder, 1024, &alloc, TrackAlloc::alloc), 0);
    EXPECT_EQ(alloc.sizes, (std::vector<CodUint32>{8 * sizeof(CsIov), 1024}));
    EXPECT_EQ(builder.msg->iovNum, 1u);
    EXPECT_EQ(builder.msg->bufSize, 1024u);
    EXPECT_EQ(builder.msg->offset, 28u);
    EXPECT_EQ(builder.msg->buf, builder.msg->iovs[0].buf);

    Bytes body = counting(5000, 7);
    // 5028 bytes need five blocks of 1024, as four hold only 4096. The array still has room, so it
    // is not replaced.
    ASSERT_EQ(builder.writer->writeData(&builder.buffer, body.data(), 5000), 0);
    EXPECT_EQ(builder.msg->iovNum, 5u);
    EXPECT_EQ(state().iovsSize, 8u);
    EXPECT_EQ(builder.msg->bufSize, 5120u);

    // 8 blocks in use, a 9th needed: the array doubles to 16 entries.
    ASSERT_EQ(icsMsgBuilderAutoExtend(&builder, 8 * 1024 - 5028), 0);
    // The target was 5028 + 3164 = 8192, exactly eight blocks. Reserving does not move the offset,
    // so the next call starts from 5028 again and one byte more asks for a ninth block.
    EXPECT_EQ(builder.msg->iovNum, 8u);
    EXPECT_EQ(state().iovsSize, 8u);
    ASSERT_EQ(icsMsgBuilderAutoExtend(&builder, 8 * 1024 - 5028 + 1), 0);
    EXPECT_EQ(builder.msg->iovNum, 9u);
    EXPECT_EQ(state().iovsSize, 16u);

    IcsMsg* msg = icsMsgBuilderFinish(&builder);
    EXPECT_EQ(msg->head->size, 5028u);
    // The end lies in block 4, at 5028 - 4096 = 932. The reserved blocks behind it stay in the
    // chain with their full length, so a user of the chain has to go by the head's size.
    EXPECT_EQ(msg->iovs[4].bufSize, 5028u % 1024);
    EXPECT_EQ(msg->iovs[5].bufSize, 1024u);
    Bytes bytes = messageBytes(msg);
    EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), body);
}

TEST_F(AutoScaleTest, RefusesChainsPastItsLimits)
{
    ASSERT_EQ(icsMsgBuilderInitAutoScale(&builder, 1024, &alloc, TrackAlloc::alloc), 0);
    int callsBefore = alloc.calls;
    // The target is 4096 * 1024 + 1 bytes, one byte into block 4097. The block count is checked up
    // front, so the allocator is not called at all.
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 4096 * 1024 + 1 - 28), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "extend iov overflow, target 4097 limit 4096");
    EXPECT_EQ(alloc.calls, callsBefore);
    // The limit itself is allowed. Doubling from 8 entries reaches 4096 exactly, so the array and
    // the block count end at the same number.
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 4096 * 1024 - 28), 0);
    EXPECT_EQ(builder.msg->iovNum, 4096u);
    EXPECT_EQ(state().iovsSize, 4096u);
}

TEST_F(AutoScaleTest, DoublingPastTheLimitFailsWithTheDoubledCount)
{
    ASSERT_EQ(icsMsgBuilderInitAutoScale(&builder, 32, &alloc, TrackAlloc::alloc), 0);
    // A full array of 3000 entries, every block in use.
    Blocks blocks(3000, 32);
    IcsMsg* msg = builder.msg;
    // The builder's own array is swapped for a full one, and the counts, capacity and offset are
    // set to agree with it: 3000 * 32 = 96000 bytes, all used.
    msg->iovs = blocks.iovs.data();
    msg->iovNum = 3000;
    state().iovsSize = 3000;
    msg->bufSize = 3000 * 32;
    msg->offset = msg->bufSize;
    // One byte needs just block 3001, which is under the limit, but the full array would have to
    // double to 6000 entries. The error reports that doubled count.
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 1), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "extend iov overflow, target 6000 limit 4096");
    EXPECT_EQ(msg->iovNum, 3000u);
}

TEST_F(AutoScaleTest, ChainNeverPassesThirtyTwoBits)
{
    ASSERT_EQ(icsMsgBuilderInitAutoScale(&builder, 1024, &alloc, TrackAlloc::alloc), 0);
    // One block of 2 GiB (stated, not allocated) and 2 GiB more asked: bufSize would wrap to 0.
    state().extendSize = 0x80000000u;
    builder.msg->iovs[0].bufSize = 0x80000000u;
    builder.msg->bufSize = 0x80000000u;
    builder.msg->offset = 0x80000000u;
    // A low cap in the allocator keeps a failing test from really asking for 2 GiB.
    alloc.maxSize = 1 << 20;
    int callsBefore = alloc.calls;
    // 2 GiB + 2 GiB is 2^32, two blocks. The limit of 1 is the number of whole 2 GiB blocks whose
    // total still fits in 32 bits, and it takes the place of the usual 4096.
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 0x80000000u), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "extend iov overflow, target 2 limit 1");
    EXPECT_EQ(alloc.calls, callsBefore);
    EXPECT_EQ(builder.msg->bufSize, 0x80000000u);
}

TEST_F(AutoScaleTest, FailedAllocationsKeepWhatWasAdded)
{
    // The first block fails: the array goes back when there is a free operation.
    alloc.failAt = 1;
    // Allocations count from 0: call 0 is the array and call 1 the first block. The array must be
    // freed here because the failed builder gives the caller nothing to release.
    EXPECT_EQ(icsMsgBuilderInitAutoScaleNeedFree(&builder, 64, &alloc, TrackAlloc::alloc, TrackAlloc::free), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 64 bytes for test");
    EXPECT_TRUE(alloc.live.empty());

    TrackAlloc noFree;
    noFree.failAt = 1;
    EXPECT_EQ(icsMsgBuilderInitAutoScale(&builder, 64, &noFree, TrackAlloc::alloc), -1);
    codCleanError();
    // Without a free operation the array stays with the allocator's owner, who has to reclaim it.
    EXPECT_EQ(noFree.live.size(), 1u);

    // The third new block fails: the two before it stay in the chain.
    TrackAlloc later;
    ASSERT_EQ(icsMsgBuilderInitAutoScale(&builder, 64, &later, TrackAlloc::alloc), 0);
    // Initialising used calls 0 and 1, so the extension's blocks are calls 2, 3 and 4, and the
    // last of these fails.
    later.failAt = later.calls + 2;
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 64 * 4 - 28), -1);
    expectError(ERR_CMM_ALLOC_MEMORY, "cannot allocate 64 bytes for test");
    // iovNum and bufSize grow together as blocks arrive: 1 + 2 blocks of 64 bytes are 192. A
    // failed extension thus leaves a consistent, longer chain.
    EXPECT_EQ(builder.msg->iovNum, 3u);
    EXPECT_EQ(builder.msg->bufSize, 192u);
}

TEST_F(AutoScaleTest, ReleaseFreesEverythingOnlyWithAFreeOperation)
{
    ASSERT_EQ(icsMsgBuilderInitAutoScaleNeedFree(&builder, 256, &alloc, TrackAlloc::alloc, TrackAlloc::free), 0);
    Bytes body = counting(3000);
    // 3028 bytes take 12 blocks of 256, more than the first array's 8 entries, so by now the array
    // has 16.
    ASSERT_EQ(builder.writer->writeData(&builder.buffer, body.data(), 3000), 0);
    // 3028 + 1000 = 4028 bytes take 16 blocks, which just fills those 16 entries.
    ASSERT_EQ(icsMsgBuilderAutoExtend(&builder, 1000), 0);  // the array grows and the old one goes
    EXPECT_EQ(alloc.frees, 1);
    builder.writer->release(&builder.buffer);
    EXPECT_TRUE(alloc.live.empty());
    // Release clears both pointers, which is what makes calling it again harmless.
    EXPECT_EQ(builder.msg->iovs, nullptr);
    EXPECT_EQ(builder.msg->buf, nullptr);
    builder.writer->release(&builder.buffer);  // a second release finds nothing to free

    TrackAlloc keep;
    ASSERT_EQ(icsMsgBuilderInitAutoScale(&builder, 256, &keep, TrackAlloc::alloc), 0);
    ASSERT_EQ(icsMsgBuilderAutoExtend(&builder, 3000), 0);
    builder.writer->release(&builder.buffer);
    EXPECT_EQ(keep.frees, 0);
    // Fourteen pieces stay live: 12 blocks for 3028 bytes, and both the 8-entry array and the
    // 16-entry one that replaced it.
    EXPECT_EQ(keep.live.size(), 1u + 13u);
}

TEST_F(AutoScaleTest, WritesAfterFinishingInBlockZeroStayInTheBlock)
{
    // Finishing cuts the first iovec to the message's length, and the block size with it.
    ASSERT_EQ(icsMsgBuilderInitAutoScale(&builder, 1024, &alloc, TrackAlloc::alloc), 0);
    ASSERT_EQ(icsMsgWriteUint64(&builder, 1), 0);
    IcsMsg* msg = icsMsgBuilderFinish(&builder);
    EXPECT_EQ(msg->iovs[0].bufSize, 36u);
    EXPECT_EQ(icsMsgWriteInt8(&builder, 1), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of iov message overflow, target 37 limit 36");
    // Even a request that would normally add blocks is refused: once block 0 is cut to 36, the
    // chain takes no more bytes and no new blocks.
    EXPECT_EQ(icsMsgBuilderAutoExtend(&builder, 5000), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of iov message overflow, target 5036 limit 36");
    EXPECT_EQ(msg->iovNum, 1u);

    Blocks blocks(1, 64);
    IcsMsgBuilder fixed;
    ASSERT_EQ(icsMsgBuilderInitIov(&fixed, blocks.iovs.data(), 1), 0);
    // A message with no body cuts the caller's 64-byte block to 28, so one more byte is refused
    // here too.
    icsMsgBuilderFinish(&fixed);
    EXPECT_EQ(icsMsgWriteInt8(&fixed, 1), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of iov message overflow, target 29 limit 28");
}

TEST_F(AutoScaleTest, BlockSmallerThanTheHeadIsRefused)
{
    // The size check comes before the first allocation, so a refused builder leaves nothing to
    // free.
    EXPECT_EQ(icsMsgBuilderInitAutoScale(&builder, 27, &alloc, TrackAlloc::alloc), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: block size of ctx for ics message is too small");
    EXPECT_EQ(alloc.calls, 0);
}

}  // namespace
