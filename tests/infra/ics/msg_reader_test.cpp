// Readers, the modifier and the typed values of inter-node messages.
#include <gtest/gtest.h>

#include "infra/ics/ics_fixture.h"
#include "support/typed_sample.h"

namespace {

// One finished message with body bytes 1, 2, 3, ... contiguous or in blocks of 64 bytes.
class FinishedMsg {
public:
    // Both stores are set up whatever the layout, and the builder uses one of them. The message's
    // bytes stay in these members, so the object must outlive its readers. A chained body can have
    // up to 4 * 64 - 28 = 228 bytes. EXPECT is used because gtest's ASSERT macros return from the
    // function and do not compile in a constructor.
    FinishedMsg(bool chain, CodUint32 body) : blocks(4, 64), buf(300)
    {
        if (chain) {
            EXPECT_EQ(icsMsgBuilderInitIov(&builder, blocks.iovs.data(), 4), 0);
        } else {
            icsMsgBuilderInitFix(&builder, reinterpret_cast<CodChar*>(buf.data()), (CodUint32)buf.size());
        }
        Bytes bytes = counting(body, 1);
        EXPECT_EQ(builder.writer->writeData(&builder.buffer, bytes.data(), body), 0);
        msg = icsMsgBuilderFinish(&builder);
    }
    Blocks blocks;
    Bytes buf;
    IcsMsgBuilder builder{};
    IcsMsg* msg = nullptr;
};

// The parameter picks the layout: true for a chain, false for one buffer. Both must act alike
// apart from the wording of errors.
class MsgReaderTest : public CleanErrorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MsgReaderTest, ReadsStopAtHeadSize)
{
    // The size is 28 + 72 = 100, while either store has more room, so an overflow at 101 proves
    // that the limit is the head's size and not the capacity.
    FinishedMsg m(GetParam(), 72);
    IcsMsgReader reader;
    icsMsgReaderInit(&reader, m.msg);
    EXPECT_EQ(reader.msg.offset, 28u);
    Bytes got(72);
    // In the chain this one read crosses the block end at 64 and has to be put together from two
    // blocks.
    ASSERT_EQ(reader.readData(&reader, got.data(), 72), 0);
    EXPECT_EQ(got, counting(72, 1));
    CodUint8 one = 0xEE;
    EXPECT_EQ(reader.readData(&reader, &one, 1), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "skip message read overflow, target 101 limit 100");
    // A refused read leaves the destination untouched and does not move the offset; reading zero
    // bytes at the very end still succeeds.
    EXPECT_EQ(one, 0xEE);
    EXPECT_EQ(reader.readData(&reader, &one, 0), 0);
    EXPECT_EQ(reader.msg.offset, 100u);
    // The reader's offset is its own.
    EXPECT_EQ(m.msg->offset, 100u);
    // A second reader on the same message starts at 28 again, so its first byte is 1.
    IcsMsgReader again;
    icsMsgReaderInit(&again, m.msg);
    EXPECT_EQ(icsMsgReadUint8(&again, &one), 0);
    EXPECT_EQ(one, 1);
}

TEST_P(MsgReaderTest, ContinuousPtrPointsInPlaceWithoutAdvancing)
{
    // The message ends at 128, which is also the end of block 1, so the last bytes lie in one
    // piece in both layouts.
    FinishedMsg m(GetParam(), 100);
    IcsMsgReader reader;
    icsMsgReaderInit(&reader, m.msg);
    CodPointer at = nullptr;
    ASSERT_EQ(reader.continuousPtr(&reader, 8, &at), 0);
    EXPECT_EQ(static_cast<CodUint8*>(at)[0], 1);
    EXPECT_EQ(reader.msg.offset, 28u);
    // Moves straight to 8 bytes before the end; the body byte here is 120 - 28 + 1 = 93.
    reader.msg.offset = 120;
    // In the chain these 9 bytes would also leave the block, but the overflow is reported, so the
    // message end is checked before continuity.
    EXPECT_EQ(reader.continuousPtr(&reader, 9, &at), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, GetParam()
                                                 ? "read continuous data of iov message overflow, target 129 limit 128"
                                                 : "read continuous data of fix message overflow, target 129 limit 128");
    ASSERT_EQ(reader.continuousPtr(&reader, 8, &at), 0);
    EXPECT_EQ(static_cast<CodUint8*>(at)[7], 100);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MsgReaderTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Chain" : "Contiguous"; });

TEST(MsgChainReaderTest, ContinuousPtrStaysInOneBlock)
{
    codCleanError();
    // 178 bytes: blocks 0 and 1 are full and block 2 holds 50, so the refusals below come from
    // block ends and not from the message's end.
    FinishedMsg m(true, 150);
    IcsMsgReader reader;
    icsMsgReaderInit(&reader, m.msg);
    Bytes skip(32);
    ASSERT_EQ(reader.readData(&reader, skip.data(), 32), 0);
    CodPointer at = nullptr;
    EXPECT_EQ(reader.continuousPtr(&reader, 8, &at), -1);  // offset 60: bytes 60..67 cross 64
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_DISCONTINUOUS_MEMORY);
    EXPECT_STREQ(codGetLastErrorMsg(), "discontinuous memory");
    codCleanError();
    // The refused call did not move the offset, so 4 more bytes bring it from 60 to 64.
    ASSERT_EQ(reader.readData(&reader, skip.data(), 4), 0);
    ASSERT_EQ(reader.continuousPtr(&reader, 8, &at), 0);  // offset 64: the start of block 1
    // The pointer is the block's own address: nothing was copied, and it is valid only as long as
    // the block.
    EXPECT_EQ(at, m.blocks.iovs[1].buf);
    EXPECT_EQ(static_cast<CodUint8*>(at)[0], 64 - 28 + 1);
    // 64 + 65 = 129 is well within the 178 bytes of the message, but no run longer than a block
    // can be continuous.
    EXPECT_EQ(reader.continuousPtr(&reader, 65, &at), -1);  // more than a block
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_DISCONTINUOUS_MEMORY);
    codCleanError();
}

TEST(MsgModifierTest, OverwritesInPlaceWithinHeadSize)
{
    for (bool chain : {false, true}) {
        SCOPED_TRACE(chain);
        codCleanError();
        // 50 body bytes end the message at 78, inside block 1 of the chain.
        FinishedMsg m(chain, 50);
        IcsMsgModifier modifier;
        icsMsgModifierInit(&modifier, m.msg);
        ASSERT_EQ(icsMsgModifierSkip(&modifier, 32), 0);  // offset 60
        CodUint32 value = 0xA1B2C3D4;
        ASSERT_EQ(icsMsgModify(&modifier, &value, 4), 0);  // bytes 60..63
        ASSERT_EQ(icsMsgModify(&modifier, &value, 4), 0);  // 64..67, block 1 of the chain
        // The modifier keeps its own position; the message's size and offset stay as finishing
        // left them.
        EXPECT_EQ(m.msg->head->size, 78u);
        EXPECT_EQ(m.msg->offset, 78u);
        Bytes bytes = messageBytes(m.msg);
        // Bytes 58 to 69: the neighbours 1f 20 and 29 2a are the old body values 31, 32, 41 and
        // 42, so exactly eight bytes changed.
        EXPECT_EQ(Bytes(bytes.begin() + 58, bytes.begin() + 70), hexBytes("1f 20 d4 c3 b2 a1 d4 c3 b2 a1 29 2a"));
        // The position is 68, so 11 bytes reach 79. The length is larger than value itself, so the
        // refusal has to come before any copy.
        EXPECT_EQ(icsMsgModify(&modifier, &value, 11), -1);
        EXPECT_STREQ(codGetLastErrorMsg(), "modify message overflow, target 79 limit 78");
        EXPECT_EQ(icsMsgModifierSkip(&modifier, 11), -1);
        EXPECT_STREQ(codGetLastErrorMsg(), "skip message modify overflow, target 79 limit 78");
        // Neither refusal moved the position: 68 + 10 lands exactly on the end at 78.
        EXPECT_EQ(icsMsgModifierSkip(&modifier, 10), 0);
        codCleanError();
    }
}

TEST(MsgTypedValueTest, WrittenUnalignedInMachineOrderAcrossBlocks)
{
    codCleanError();
    Blocks blocks(3, 32);
    IcsMsgBuilder builder;
    ASSERT_EQ(icsMsgBuilderInitIov(&builder, blocks.iovs.data(), 3), 0);
    const TypedSample v;
    // These first two values take bytes 28 to 30, which puts all that follow at unaligned offsets.
    ASSERT_EQ(icsMsgWriteInt8(&builder, v.i8), 0);
    ASSERT_EQ(icsMsgWriteInt16(&builder, v.i16), 0);
    ASSERT_EQ(icsMsgWriteInt32(&builder, v.i32), 0);  // crosses the first block's end
    ASSERT_EQ(icsMsgWriteInt64(&builder, v.i64), 0);
    ASSERT_EQ(icsMsgWriteUint8(&builder, v.u8), 0);
    ASSERT_EQ(icsMsgWriteUint16(&builder, v.u16), 0);
    ASSERT_EQ(icsMsgWriteUint32(&builder, v.u32), 0);
    ASSERT_EQ(icsMsgWriteUint64(&builder, v.u64), 0);
    ASSERT_EQ(icsMsgWriteFloat(&builder, v.f), 0);
    // The double takes bytes 62 to 69 and crosses the second block's end at 64. The ten values are
    // 42 bytes, so the message ends at 70.
    ASSERT_EQ(icsMsgWriteDouble(&builder, v.d), 0);
    IcsMsg* msg = icsMsgBuilderFinish(&builder);
    Bytes bytes = messageBytes(msg);
    EXPECT_EQ(Bytes(bytes.begin() + 28, bytes.end()), typedSampleBytes());

    IcsMsgReader reader;
    icsMsgReaderInit(&reader, msg);
    // Starts from zeros, because a default TypedSample already holds the expected values and would
    // hide a read that stored nothing.
    TypedSample got{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(icsMsgReadInt8(&reader, &got.i8) | icsMsgReadInt16(&reader, &got.i16) |
                  icsMsgReadInt32(&reader, &got.i32) | icsMsgReadInt64(&reader, &got.i64) |
                  icsMsgReadUint8(&reader, &got.u8) | icsMsgReadUint16(&reader, &got.u16) |
                  icsMsgReadUint32(&reader, &got.u32) | icsMsgReadUint64(&reader, &got.u64) |
                  icsMsgReadFloat(&reader, &got.f) | icsMsgReadDouble(&reader, &got.d),
              0);
    expectTypedSample(got);
    // Reading stops at byte 70, although the third block's storage goes on to 96.
    EXPECT_EQ(icsMsgReadUint8(&reader, &got.u8), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "skip message read overflow, target 71 limit 70");
    codCleanError();
}

}  // namespace
