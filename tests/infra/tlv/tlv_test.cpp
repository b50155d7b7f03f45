// TLV operation tables: the plain instance, the black hole, the message instance and the
// decoding of fixed-capacity strings.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "ics/ics_msg.h"
#include "infra/error_fixture.h"
#include "support/typed_sample.h"
#include "tlv/oxi_tlv.h"

namespace {

using Bytes = std::vector<CodUint8>;

class TlvTest : public CleanErrorTest {};

TEST_F(TlvTest, SlotsInTheirOrder)
{
    const size_t p = sizeof(CodPointer);
    const std::vector<size_t> writer = {
        offsetof(TlvWriter, skipInt32),    offsetof(TlvWriter, writeInt32At), offsetof(TlvWriter, writeUint16AndUint8),
        offsetof(TlvWriter, writeInt8),    offsetof(TlvWriter, writeInt16),   offsetof(TlvWriter, writeInt32),
        offsetof(TlvWriter, writeInt64),   offsetof(TlvWriter, writeUint8),   offsetof(TlvWriter, writeUint16),
        offsetof(TlvWriter, writeUint32),  offsetof(TlvWriter, writeUint64),  offsetof(TlvWriter, writeFloat),
        offsetof(TlvWriter, writeDouble),  offsetof(TlvWriter, writeBytes),   offsetof(TlvWriter, writeLongBytes)};
    const std::vector<size_t> reader = {
        offsetof(TlvReader, readUint16AndUint8), offsetof(TlvReader, readInt8),   offsetof(TlvReader, readInt16),
        offsetof(TlvReader, readInt32),          offsetof(TlvReader, readInt64),  offsetof(TlvReader, readUint8),
        offsetof(TlvReader, readUint16),         offsetof(TlvReader, readUint32), offsetof(TlvReader, readUint64),
        offsetof(TlvReader, readFloat),          offsetof(TlvReader, readDouble), offsetof(TlvReader, readBytes),
        offsetof(TlvReader, readLongBytes)};
    // Together with the offsets below this fixes each table as a plain row of pointers, with no
    // padding or extra member. A new slot means changing these counts and the lists above.
    EXPECT_EQ(sizeof(TlvWriter), 15 * p);
    EXPECT_EQ(sizeof(TlvReader), 13 * p);
    for (size_t i = 0; i < writer.size(); i++) {
        EXPECT_EQ(writer[i], i * p) << i;
    }
    for (size_t i = 0; i < reader.size(); i++) {
        EXPECT_EQ(reader[i], i * p) << i;
    }
    // Every slot of every instance is filled.
    for (const TlvWriter* w : {tlvGetPlainWriter(), tlvGetBlackHoleWriter(), icsMsgGetTlvWriter()}) {
        // Walking the table as an array relies on the layout just checked: slot i lies exactly i
        // pointers from the start.
        const CodPointer* slots = reinterpret_cast<const CodPointer*>(w);
        for (int i = 0; i < 15; i++) {
            EXPECT_NE(slots[i], nullptr) << i;
        }
    }
    for (const TlvReader* r : {tlvGetPlainReader(), icsMsgGetTlvReader()}) {
        const CodPointer* slots = reinterpret_cast<const CodPointer*>(r);
        for (int i = 0; i < 13; i++) {
            EXPECT_NE(slots[i], nullptr) << i;
        }
    }
}

// A plain writer over the first size bytes of a buffer that has a guard byte behind them.
struct PlainOut {
    // ctx points into the store's own memory, so a copied PlainOut would go on writing into the
    // original. bufEnd stops one byte short of the store's end, which leaves the 0xEE byte out of
    // the writer's reach.
    explicit PlainOut(size_t size) : store(size + 1, 0xEE)
    {
        ctx.buf = reinterpret_cast<CodChar*>(store.data());
        ctx.bufEnd = ctx.buf + size;
        ctx.currentPos = ctx.buf;
    }
    // The length comes from how far currentPos has moved, so a failed write that moved it would
    // show up here as extra bytes.
    Bytes written() const { return Bytes(store.begin(), store.begin() + (ctx.currentPos - ctx.buf)); }
    Bytes store;
    TlvPlainWriter ctx{};
};

TEST_F(TlvTest, PlainWriterStopsAtItsEnd)
{
    const TlvWriter* w = tlvGetPlainWriter();
    // Seven bytes hold one 4-byte value and then the 3 bytes of writeUint16AndUint8, with nothing
    // to spare.
    PlainOut out(7);
    ASSERT_EQ(w->writeInt32(&out.ctx, 0x01020304), 0);
    EXPECT_EQ(w->writeInt32(&out.ctx, 5), -1);  // 3 bytes left
    expectError(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    // The failed write has not moved the position, so the smaller write that follows still finds
    // its 3 bytes.
    EXPECT_EQ(out.ctx.currentPos, out.ctx.buf + 4);
    ASSERT_EQ(w->writeUint16AndUint8(&out.ctx, 0x1234, 7), 0);  // fills it exactly
    EXPECT_EQ(out.ctx.currentPos, out.ctx.bufEnd);
    EXPECT_EQ(w->writeBytes(&out.ctx, "x", 0), 0);  // nothing, even at the end
    EXPECT_EQ(w->writeInt8(&out.ctx, 1), -1);
    expectError(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    // A negative length must be refused as such and not pass for a huge unsigned one.
    EXPECT_EQ(w->writeLongBytes(&out.ctx, "x", -1), -1);
    expectError(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    // Low bytes come first: 0x01020304 is stored as 04 03 02 01 and 0x1234 as 34 12.
    EXPECT_EQ(out.written(), (Bytes{0x04, 0x03, 0x02, 0x01, 0x34, 0x12, 0x07}));
    // The guard byte behind the buffer still has its fill value, so none of the refused writes ran
    // over the end.
    EXPECT_EQ(out.store[7], 0xEE);
}

TEST_F(TlvTest, EveryValueInMachineOrderOneAfterTheOther)
{
    const TlvWriter* w = tlvGetPlainWriter();
    PlainOut out(64);
    const TypedSample v;
    ASSERT_EQ(w->writeInt8(&out.ctx, v.i8), 0);
    ASSERT_EQ(w->writeInt16(&out.ctx, v.i16), 0);
    ASSERT_EQ(w->writeInt32(&out.ctx, v.i32), 0);
    ASSERT_EQ(w->writeInt64(&out.ctx, v.i64), 0);
    ASSERT_EQ(w->writeUint8(&out.ctx, v.u8), 0);
    ASSERT_EQ(w->writeUint16(&out.ctx, v.u16), 0);
    ASSERT_EQ(w->writeUint32(&out.ctx, v.u32), 0);
    ASSERT_EQ(w->writeUint64(&out.ctx, v.u64), 0);
    ASSERT_EQ(w->writeFloat(&out.ctx, v.f), 0);
    ASSERT_EQ(w->writeDouble(&out.ctx, v.d), 0);
    ASSERT_EQ(w->writeBytes(&out.ctx, "ab", 2), 0);
    ASSERT_EQ(w->writeLongBytes(&out.ctx, "cde", 3), 0);
    Bytes expected = typedSampleBytes();
    // The texts go in as bare bytes, with neither a length in front nor a NUL behind; whoever
    // reads them must know the lengths.
    expected.insert(expected.end(), {'a', 'b', 'c', 'd', 'e'});
    EXPECT_EQ(out.written(), expected);

    const TlvReader* r = tlvGetPlainReader();
    // The three members are the start, the end (one past the last byte) and the current position,
    // which begins at the start.
    TlvPlainReader in{reinterpret_cast<const CodChar*>(expected.data()),
                      reinterpret_cast<const CodChar*>(expected.data() + expected.size()),
                      reinterpret_cast<const CodChar*>(expected.data())};
    // Starts from zeros, so that the values compared below can only have come from the reads.
    TypedSample got{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    char text[5];
    ASSERT_EQ(r->readInt8(&in, &got.i8) | r->readInt16(&in, &got.i16) | r->readInt32(&in, &got.i32) |
                  r->readInt64(&in, &got.i64) | r->readUint8(&in, &got.u8) | r->readUint16(&in, &got.u16) |
                  r->readUint32(&in, &got.u32) | r->readUint64(&in, &got.u64) | r->readFloat(&in, &got.f) |
                  r->readDouble(&in, &got.d) | r->readBytes(&in, text, 2) | r->readLongBytes(&in, text + 2, 3),
              0);
    expectTypedSample(got);
    EXPECT_EQ(std::string(text, 5), "abcde");
}

TEST_F(TlvTest, PlainReaderLeavesPositionAndOutputOnFailure)
{
    const TlvReader* r = tlvGetPlainReader();
    const CodUint8 bytes[] = {0x34, 0x12, 0x07};
    const CodChar* start = reinterpret_cast<const CodChar*>(bytes);
    TlvPlainReader in{start, start + 3, start};
    CodUint16 u16 = 0;
    CodUint8 u8 = 0;
    ASSERT_EQ(r->readUint16AndUint8(&in, &u16, &u8), 0);
    // The bytes 34 12 make 0x1234, which is 4660.
    EXPECT_EQ(u16, 4660);
    EXPECT_EQ(u8, 7);

    // Steps back so that 2 of the 3 bytes are left: too few for the 4-byte value and also for the
    // 3-byte pair below.
    in.currentPos = start + 1;
    CodInt32 i32 = 77;
    EXPECT_EQ(r->readInt32(&in, &i32), -1);
    expectError(ERR_CMM_TLV_READ_OUT_OF_BOUNDARY, "read TLV data out of boundary");
    EXPECT_EQ(i32, 77);
    EXPECT_EQ(in.currentPos, start + 1);
    u16 = 1;
    u8 = 2;
    // Two bytes would do for the 16-bit half alone. The size of the pair is checked as a whole
    // before anything is stored, so neither output changes.
    EXPECT_EQ(r->readUint16AndUint8(&in, &u16, &u8), -1);
    expectError(ERR_CMM_TLV_READ_OUT_OF_BOUNDARY, "read TLV data out of boundary");
    EXPECT_EQ(u16, 1);
    EXPECT_EQ(u8, 2);
    char sink[4];
    EXPECT_EQ(r->readLongBytes(&in, sink, -1), -1);
    expectError(ERR_CMM_TLV_READ_OUT_OF_BOUNDARY, "read TLV data out of boundary");
    // The failed reads have used up nothing: the 2 bytes are still there, and reading them lands
    // exactly on the end. There a read of length 0 still succeeds.
    EXPECT_EQ(r->readBytes(&in, sink, 2), 0);
    EXPECT_EQ(r->readBytes(&in, sink, 0), 0);
    EXPECT_EQ(in.currentPos, in.bufEnd);
}

TEST_F(TlvTest, SkippedLengthFilledInLater)
{
    // Plain instance: the position is the address of the 4 bytes.
    const TlvWriter* w = tlvGetPlainWriter();
    PlainOut out(16);
    CodUint64 pos = 0;
    ASSERT_EQ(w->skipInt32(&out.ctx, &pos), 0);
    EXPECT_EQ(pos, (CodUint64)(uintptr_t)out.ctx.buf);
    ASSERT_EQ(w->writeInt8(&out.ctx, 0x55), 0);
    // Filling in the length leaves the current position alone, which is why five bytes and not
    // nine count as written below.
    ASSERT_EQ(w->writeInt32At(&out.ctx, pos, 1), 0);
    EXPECT_EQ(out.written(), (Bytes{0x01, 0x00, 0x00, 0x00, 0x55}));

    // Message instance: the position is a message offset.
    CodChar buf[64];
    IcsMsgBuilder builder;
    icsMsgBuilderInitFix(&builder, buf, sizeof(buf));
    const TlvWriter* mw = icsMsgGetTlvWriter();
    ASSERT_EQ(mw->skipInt32(&builder, &pos), 0);
    // The message's head takes up the first 28 bytes, so this is where the first value of a new
    // message goes.
    EXPECT_EQ(pos, 28u);
    ASSERT_EQ(mw->writeInt8(&builder, 0x55), 0);
    ASSERT_EQ(mw->writeInt32At(&builder, pos, 1), 0);
    IcsMsg* msg = icsMsgBuilderFinish(&builder);
    // 28 bytes of head, 4 of the skipped value and 1 for 0x55 make 33.
    EXPECT_EQ(msg->head->size, 33u);
    EXPECT_EQ(Bytes(buf + 28, buf + 33), (Bytes{0x01, 0x00, 0x00, 0x00, 0x55}));
}

TEST_F(TlvTest, PlainWriteAtRefusesPositionsOutsideTheBytesWritten)
{
    const TlvWriter* w = tlvGetPlainWriter();
    // Room for the 2 bytes written first and the 4 skipped after them, so the second skip finds
    // the buffer full.
    PlainOut out(6);
    ASSERT_EQ(w->writeUint16(&out.ctx, 9), 0);
    CodUint64 pos = 0;
    EXPECT_EQ(w->skipInt32(&out.ctx, &pos), 0);
    CodUint64 failedPos = 0;
    EXPECT_EQ(w->skipInt32(&out.ctx, &failedPos), -1);  // no room, yet the position is given
    expectError(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    EXPECT_EQ(failedPos, (CodUint64)(uintptr_t)out.ctx.bufEnd);
    // The position sits at the very end, so the 4 bytes would lie wholly behind the buffer.
    EXPECT_EQ(w->writeInt32At(&out.ctx, failedPos, 1), -1);
    expectError(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    // pos is 2 bytes into the buffer. One further on, the value would cover bytes 3 to 6, and byte
    // 6 is the guard.
    EXPECT_EQ(w->writeInt32At(&out.ctx, pos + 1, 1), -1);
    expectError(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    // The lower bound is checked too: one byte before the buffer is refused.
    EXPECT_EQ(w->writeInt32At(&out.ctx, (CodUint64)(uintptr_t)out.ctx.buf - 1, 1), -1);
    expectError(ERR_CMM_TLV_WRITE_OUT_OF_BOUNDARY, "write TLV data out of boundary");
    EXPECT_EQ(out.store[6], 0xEE);
    // The 4 bytes end exactly at the current position, the last place still allowed. The value -1
    // shows up as four ff bytes.
    EXPECT_EQ(w->writeInt32At(&out.ctx, pos, -1), 0);
    EXPECT_EQ(out.written(), (Bytes{0x09, 0x00, 0xff, 0xff, 0xff, 0xff}));
}

TEST_F(TlvTest, BlackHoleTakesEverything)
{
    const TlvWriter* w = tlvGetBlackHoleWriter();
    std::vector<char> big(100000, 'x');
    // The black hole does not touch its context, so null will do, and no length is too large for
    // it.
    EXPECT_EQ(w->writeLongBytes(nullptr, big.data(), 100000), 0);
    CodUint64 pos = 12345;
    EXPECT_EQ(w->skipInt32(nullptr, &pos), 0);
    // Unlike the plain instance, this one leaves the position as it was; the caller's old value
    // stays and writeInt32At accepts it.
    EXPECT_EQ(pos, 12345u);
    // Each call gives 0 on success, so the combined value is 0 only if all of them succeeded.
    // Their order does not matter, as nothing is stored.
    EXPECT_EQ(w->writeInt32At(nullptr, pos, 1) | w->writeUint16AndUint8(nullptr, 1, 2) | w->writeInt8(nullptr, 1) |
                  w->writeInt16(nullptr, 1) | w->writeInt32(nullptr, 1) | w->writeInt64(nullptr, 1) |
                  w->writeUint8(nullptr, 1) | w->writeUint16(nullptr, 1) | w->writeUint32(nullptr, 1) |
                  w->writeUint64(nullptr, 1) | w->writeFloat(nullptr, 1) | w->writeDouble(nullptr, 1) |
                  w->writeBytes(nullptr, big.data(), 65535),
              0);
    EXPECT_EQ(codGetErrorCode(), 0);
}

TEST_F(TlvTest, MessageInstanceWritesThroughTheBuilderAndReadsThroughTheReader)
{
    std::vector<std::vector<CodUint8>> store(3, std::vector<CodUint8>(32));
    CsIov iovs[3];
    for (int i = 0; i < 3; i++) {
        // Three blocks of 32 bytes give the limit of 96 named in the overflow message below.
        iovs[i] = {store[i].data(), 32};
    }
    IcsMsgBuilder builder;
    ASSERT_EQ(icsMsgBuilderInitIov(&builder, iovs, 3), 0);
    const TlvWriter* w = icsMsgGetTlvWriter();
    ASSERT_EQ(w->writeUint16AndUint8(&builder, 0xBEEF, 0x42), 0);
    // The head and the 3 bytes before it end at 31, so the h fills block 0 and the other four
    // letters go into block 1.
    ASSERT_EQ(w->writeBytes(&builder, "hello", 5), 0);  // crosses into block 1
    ASSERT_EQ(w->writeLongBytes(&builder, "world", 5), 0);
    ASSERT_EQ(w->writeDouble(&builder, 0.5), 0);
    EXPECT_EQ(w->writeLongBytes(&builder, "x", -1), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_MSG_BUFFER_OVERFLOW);
    codCleanError();
    // 49 bytes are in use and 60 more would make 109, which is over the 96 available. The write is
    // refused whole and not cut.
    EXPECT_EQ(w->writeLongBytes(&builder, std::string(60, 'z').c_str(), 60), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of iov message overflow, target 109 limit 96");
    IcsMsg* msg = icsMsgBuilderFinish(&builder);
    // 28 + 3 + 5 + 5 + 8 = 49: the two refused writes have added nothing to the message.
    EXPECT_EQ(msg->head->size, 49u);

    IcsMsgReader reader;
    icsMsgReaderInit(&reader, msg);
    const TlvReader* r = icsMsgGetTlvReader();
    CodUint16 u16 = 0;
    CodUint8 u8 = 0;
    char text[10];
    double d = 0;
    ASSERT_EQ(r->readUint16AndUint8(&reader, &u16, &u8), 0);
    ASSERT_EQ(r->readBytes(&reader, text, 5), 0);
    ASSERT_EQ(r->readLongBytes(&reader, text + 5, 5), 0);
    ASSERT_EQ(r->readDouble(&reader, &d), 0);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(u8, 0x42);
    EXPECT_EQ(std::string(text, 10), "helloworld");
    EXPECT_EQ(d, 0.5);
    CodInt8 i8;
    // All 49 bytes have been read, so even a single byte would go past the message's size.
    EXPECT_EQ(r->readInt8(&reader, &i8), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "skip message read overflow, target 50 limit 49");
    EXPECT_EQ(r->readLongBytes(&reader, text, -1), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_MSG_BUFFER_OVERFLOW);
}

TEST_F(TlvTest, FixedStringCarriesItsNul)
{
    // One row of the table: the raw bytes, the expected result and error code, the text on success
    // (null where the output is not looked at), and what remain should be afterwards.
    struct Case {
        Bytes input;
        CodResult result;
        CodError code;
        const char* text;
        CodInt32 remain;
    };
    // A 2-byte length, low byte first, counts the letters and the NUL: 6 for abcde. The refused
    // rows are, in order: 9 bytes for a buffer of 8, a last byte that is not NUL, a length of 0
    // with no place for the NUL, a text cut short, and a length cut short. Success takes 2 plus
    // the length off remain, a failure after the length takes 2, and an unreadable length takes
    // nothing.
    const Case cases[] = {
        {{6, 0, 'a', 'b', 'c', 'd', 'e', 0}, 0, 0, "abcde", 100 - 8},
        {{1, 0, 0}, 0, 0, "", 100 - 3},
        {{8, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, 0, 0, "abcdefg", 100 - 10},
        {{9, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}, -1, ERR_CMM_TLV_INVALID_DATA, nullptr, 98},
        {{6, 0, 'a', 'b', 'c', 'd', 'e', 'f'}, -1, ERR_CMM_TLV_INVALID_DATA, nullptr, 98},
        {{0, 0}, -1, ERR_CMM_TLV_INVALID_DATA, nullptr, 98},
        {{6, 0, 'a', 'b'}, -1, ERR_CMM_TLV_READ_OUT_OF_BOUNDARY, nullptr, 98},
        {{6}, -1, ERR_CMM_TLV_READ_OUT_OF_BOUNDARY, nullptr, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        const CodChar* start = reinterpret_cast<const CodChar*>(c.input.data());
        TlvPlainReader in{start, start + c.input.size(), start};
        // Both counters start at 100, more than any row holds, so in the two short rows it is the
        // reader's own end that stops the decoding and not remain.
        TlvDecoder decoder{&in, tlvGetPlainReader(), 100, 100};
        // Eight bytes make seven letters and a NUL the longest text that fits, which the abcdefg
        // row uses to the full.
        char text[8];
        EXPECT_EQ(tlvDecodeFixedString(&decoder, text, sizeof(text)), c.result);
        EXPECT_EQ(codGetErrorCode(), c.code);
        if (c.code == ERR_CMM_TLV_INVALID_DATA) {
            EXPECT_STREQ(codGetLastErrorMsg(), "invalid TLV data");
        }
        if (c.text != nullptr) {
            EXPECT_STREQ(text, c.text);
        }
        EXPECT_EQ(decoder.remain, c.remain);
        // Only remain is counted down; length keeps the size the decoder started with.
        EXPECT_EQ(decoder.length, 100);
        // Clears the error so that the next row's code is its own and not left over from this one.
        codCleanError();
    }
}

}  // namespace
