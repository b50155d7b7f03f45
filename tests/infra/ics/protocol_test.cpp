// Acknowledgement bodies at their wire offsets, and command numbers and names.
#include <gtest/gtest.h>

#include "collection/oxi_list.h"
#include "ics/ics_protocol.h"
#include "infra/ics/ics_fixture.h"
#include "memory/oxi_allocator.h"

namespace {

// A contiguous builder over its own 512 bytes, or a chain of 64-byte blocks.
class AckMsg {
public:
    // Both kinds of storage are built whichever is chosen, and each holds 512 bytes. The builder
    // keeps pointers into one of them, so an AckMsg must not be copied: the copy's builder would
    // write into the original.
    explicit AckMsg(bool chain = false) : blocks(8, 64), buf(512)
    {
        if (chain) {
            EXPECT_EQ(icsMsgBuilderInitIov(&builder, blocks.iovs.data(), 8), 0);
        } else {
            icsMsgBuilderInitFix(&builder, reinterpret_cast<CodChar*>(buf.data()), (CodUint32)buf.size());
        }
    }
    // Finishes the message and cuts off the 28-byte head, so offsets in the expected bytes count
    // from the start of the body. Positions in reader errors include the head.
    Bytes body()
    {
        Bytes bytes = messageBytes(icsMsgBuilderFinish(&builder));
        return Bytes(bytes.begin() + 28, bytes.end());
    }
    // Finishing again after body() is fine: the tests call both on one message. The reader points
    // into this object's storage, which has to outlive it.
    IcsMsgReader reader()
    {
        IcsMsgReader r;
        icsMsgReaderInit(&r, icsMsgBuilderFinish(&builder));
        return r;
    }
    Blocks blocks;
    Bytes buf;
    IcsMsgBuilder builder{};
};

// Gives each field a value of its own, so that two swapped fields would show. The 99 in errPos is
// a probe: the offset is not sent and reads back as 0. The text is borrowed, not copied, and must
// live until the ack is written.
DstbResultAck resultAck(CodInt32 retCode, const char* text)
{
    DstbResultAck ack{};
    ack.retCode = retCode;
    ack.errMsg.str = const_cast<CodChar*>(text);
    ack.errMsg.len = text != nullptr ? (CodUint32)strlen(text) : 0;
    ack.errPos = {3, 14, 99};
    ack.primaryNode = {1, 2};
    ack.term = 0x0102030405060708ull;
    ack.userMemCanAdjust = 1;
    ack.softMemNeed = 9;
    ack.hardMemNeed = 10;
    return ack;
}

class ProtocolTest : public CleanErrorTest {};

// On success the text and error position are left out: 4 bytes of return code, 8 for the primary
// node, 8 for the term, 8 + 8 for the memory needs and 1 for the flag make 37. Numbers go out
// lowest byte first, so the term begins with 08.
TEST_F(ProtocolTest, ResultAckOfSuccessTakes37Bytes)
{
    AckMsg m;
    DstbResultAck ack = resultAck(0, "ignored");
    ASSERT_EQ(icsMsgWriteResultAck(&m.builder, &ack), 0);
    EXPECT_EQ(m.body(), hexBytes("00 00 00 00 01 00 00 00 02 00 00 00 08 07 06 05 04 03 02 01"
                                 "09 00 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 01"));
    IcsMsgReader reader = m.reader();
    DstbResultAck got;
    // Fills the result with junk, so the null text and zero line checked below must have been set
    // by the reader.
    memset(&got, 0x5A, sizeof(got));
    ASSERT_EQ(icsMsgReadResultAck(&reader, &got), 0);
    EXPECT_EQ(got.retCode, 0);
    EXPECT_EQ(got.errMsg.str, nullptr);
    EXPECT_EQ(got.errPos.line, 0u);
    EXPECT_EQ(got.primaryNode.groupId, 1u);
    EXPECT_EQ(got.primaryNode.groupNodeId, 2u);
    EXPECT_EQ(got.term, 0x0102030405060708ull);
    EXPECT_EQ(got.softMemNeed, 9u);
    EXPECT_EQ(got.hardMemNeed, 10u);
    EXPECT_EQ(got.userMemCanAdjust, 1);
    EXPECT_EQ(reader.msg.offset, 28u + 37u);
}

// An error adds a 4-byte length, the text and 8 bytes of line and column after the return code: 37
// + 4 + 13 + 8 = 62.
TEST_F(ProtocolTest, ResultAckOfAnErrorCarriesTextAndPosition)
{
    AckMsg m;
    DstbResultAck ack = resultAck(-1, "syntax error!");
    ASSERT_EQ(icsMsgWriteResultAck(&m.builder, &ack), 0);
    EXPECT_EQ(m.body(), hexBytes("ff ff ff ff 0d 00 00 00 73 79 6e 74 61 78 20 65 72 72 6f 72 21"
                                 "03 00 00 00 0e 00 00 00 01 00 00 00 02 00 00 00 08 07 06 05 04 03 02 01"
                                 "09 00 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 01"));
    EXPECT_EQ(m.builder.msg->head->size, 28u + 62u);
    IcsMsgReader reader = m.reader();
    DstbResultAck got;
    ASSERT_EQ(icsMsgReadResultAck(&reader, &got), 0);
    EXPECT_EQ(got.retCode, -1);
    ASSERT_EQ(got.errMsg.len, 13u);
    // Offset 36 is the head (28) plus return code and length (4 + 4). As the text stays in the
    // message it has no end mark of its own and is valid only as long as the buffer, so it has to
    // be used together with its length.
    EXPECT_EQ(got.errMsg.str, reinterpret_cast<CodChar*>(m.buf.data()) + 36);  // in place, not copied
    EXPECT_EQ(std::string(got.errMsg.str, 13), "syntax error!");
    EXPECT_EQ(got.errPos.line, 3u);
    EXPECT_EQ(got.errPos.column, 14u);
    EXPECT_EQ(got.errPos.offset, 0u);
    EXPECT_EQ(got.hardMemNeed, 10u);

    AckMsg empty;
    ack = resultAck(7, nullptr);
    ASSERT_EQ(icsMsgWriteResultAck(&empty.builder, &ack), 0);
    // Without text the length is still sent, as 0, so the body is 62 - 13 = 49 bytes. got still
    // holds the earlier text here, so the null pointer below shows that the reader clears it.
    EXPECT_EQ(empty.body().size(), 49u);
    reader = empty.reader();
    ASSERT_EQ(icsMsgReadResultAck(&reader, &got), 0);
    EXPECT_EQ(got.retCode, 7);
    EXPECT_EQ(got.errMsg.str, nullptr);
    EXPECT_EQ(got.errMsg.len, 0u);
    EXPECT_EQ(got.errPos.line, 3u);
    EXPECT_EQ(got.errPos.column, 14u);
    EXPECT_EQ(got.term, 0x0102030405060708ull);
}

TEST_F(ProtocolTest, ResultAckTextMustLieInOneBlock)
{
    AckMsg m(true);
    std::string text(40, 'x');  // body offsets 36..75 cross the block end at 64
    DstbResultAck ack = resultAck(-1, text.c_str());
    ASSERT_EQ(icsMsgWriteResultAck(&m.builder, &ack), 0);
    IcsMsgReader reader = m.reader();
    DstbResultAck got;
    // The reader hands out a pointer into the message, which cannot span two blocks, so it fails
    // rather than copy the text together.
    EXPECT_EQ(icsMsgReadResultAck(&reader, &got), -1);
    expectError(ERR_CMM_DISCONTINUOUS_MEMORY, "discontinuous memory");
    EXPECT_EQ(got.retCode, -1);  // read before the failure

    AckMsg fits(true);
    ack = resultAck(-1, "in block zero");
    // Thirteen bytes from offset 36 end at 49, inside the first block of 64, so the same chain can
    // be read.
    ASSERT_EQ(icsMsgWriteResultAck(&fits.builder, &ack), 0);
    reader = fits.reader();
    ASSERT_EQ(icsMsgReadResultAck(&reader, &got), 0);
    EXPECT_EQ(std::string(got.errMsg.str, got.errMsg.len), "in block zero");
}

TEST_F(ProtocolTest, TruncatedAcksFailWithTheReadersError)
{
    struct Case {
        std::string hex;
        const char* message;
    };
    // Targets and limits include the 28-byte head. First case: the length 256 after 8 body bytes
    // gives 36 + 256 = 292 against a limit of 36. Second: the group id needs bytes 32 to 36, but
    // the message ends at 34. Third: an error with empty text still needs a line number, up to 40,
    // and the message ends at 36.
    const Case cases[] = {
        {"ff ff ff ff 00 01 00 00", "read continuous data of fix message overflow, target 292 limit 36"},
        {"00 00 00 00 01 00", "skip message read overflow, target 36 limit 34"},
        {"01 00 00 00 00 00 00 00", "skip message read overflow, target 40 limit 36"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        AckMsg m;
        Bytes body = hexBytes(c.hex);
        // Puts the bytes in through the raw writer, since icsMsgWriteResultAck would not produce a
        // message that is cut short.
        ASSERT_EQ(m.builder.writer->writeData(&m.builder.buffer, body.data(), (CodUint32)body.size()), 0);
        IcsMsgReader reader = m.reader();
        DstbResultAck got;
        EXPECT_EQ(icsMsgReadResultAck(&reader, &got), -1);
        expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, c.message);
    }
}

// Supplies a source list with two 24-byte entries and an empty target list of the same entry size,
// which the reader appends to. The entries are built from different start values, 0x10 and 0x30,
// so a wrong order would be noticed.
class DmlAckTest : public ProtocolTest {
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        ASSERT_EQ(listCreate(codSysAllocCb, nullptr, 24, &source), 0);
        ASSERT_EQ(listCreate(codSysAllocCb, nullptr, 24, &target), 0);
        for (CodUint8 i = 0; i < 2; i++) {
            CodPointer item = nullptr;
            ASSERT_EQ(listNew(source, &item), 0);
            Bytes bytes = counting(24, (CodUint8)(0x10 + 0x20 * i));
            memcpy(item, bytes.data(), 24);
        }
    }
    void TearDown() override
    {
        listDestroy(source);
        listDestroy(target);
        ProtocolTest::TearDown();
    }
    // The count is given apart from the list, so a test can make the two disagree. needLamport is
    // set and the bulk load flag left at 0, which tells the two flag bytes apart.
    DstbDmlAck ack(CodUint32 count, List* list)
    {
        DstbDmlAck a{};
        a.scn = 0x11;
        a.affectRows = 2;
        a.ssn = 3;
        a.groupId = 4;
        a.deltaBufferCount = count;
        a.deltaBufferInfoSize = 24;
        a.deltaBufferList = list;
        a.needLamport = COD_TRUE;
        return a;
    }
    List* source = nullptr;
    List* target = nullptr;
};

// The fixed part takes 34 bytes: 8 + 8 + 4 + 4 for the numbers, 1 + 1 for the flags, 4 + 4 for
// count and entry size. Two entries of 24 bytes bring it to 82.
TEST_F(DmlAckTest, TwoDeltaBuffersTake82Bytes)
{
    AckMsg m;
    DstbDmlAck written = ack(2, source);
    ASSERT_EQ(icsMsgWriteDmlAck(&m.builder, &written), 0);
    Bytes body = m.body();
    ASSERT_EQ(body.size(), 82u);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 34),
              hexBytes("11 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 04 00 00 00 01 00"
                       "02 00 00 00 18 00 00 00"));
    EXPECT_EQ(Bytes(body.begin() + 34, body.begin() + 58), counting(24, 0x10));
    EXPECT_EQ(Bytes(body.begin() + 58, body.end()), counting(24, 0x30));

    IcsMsgReader reader = m.reader();
    DstbDmlAck got{};
    // The reader fills a list that the caller provides, so it has to be set before the call.
    got.deltaBufferList = target;
    ASSERT_EQ(icsMsgReadDmlAck(&reader, &got), 0);
    EXPECT_EQ(got.scn, 0x11u);
    EXPECT_EQ(got.affectRows, 2u);
    EXPECT_EQ(got.ssn, 3u);
    EXPECT_EQ(got.groupId, 4u);
    EXPECT_TRUE(got.needLamport);
    EXPECT_FALSE(got.isBulkloadParticipant);
    EXPECT_EQ(got.deltaBufferCount, 2u);
    ASSERT_EQ(target->count, 2u);
    EXPECT_EQ(memcmp(listGet(target, 0), listGet(source, 0), 24), 0);
    EXPECT_EQ(memcmp(listGet(target, 1), listGet(source, 1), 24), 0);
}

TEST_F(DmlAckTest, CountsFromThePeerAreCheckedBeforeAnyEntryIsAppended)
{
    struct Case {
        CodUint32 count;
        CodUint32 infoSize;
        CodError code;
        const char* message;
    };
    // The entries start at 28 + 34 = 62 and the message ends at 110. Size 32 would overrun a
    // 24-byte list entry. Three entries need 62 + 72 = 134. 0x40000000 entries of 24 bytes come to
    // a multiple of 2^32, which 32-bit arithmetic would turn into 0 and let pass; the error shows
    // the target held at 4294967295 instead.
    const Case cases[] = {
        {1, 32, ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: delta buffer info size 32 above list entry size 24"},
        {3, 24, ERR_CMM_MSG_BUFFER_OVERFLOW, "skip message read overflow, target 134 limit 110"},
        {0x40000000, 24, ERR_CMM_MSG_BUFFER_OVERFLOW, "skip message read overflow, target 4294967295 limit 110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        AckMsg m;
        DstbDmlAck written = ack(2, source);
        ASSERT_EQ(icsMsgWriteDmlAck(&m.builder, &written), 0);
        // Rewrite count and block size in place.
        IcsMsgModifier modifier;
        icsMsgModifierInit(&modifier, icsMsgBuilderFinish(&m.builder));
        // Skips the 26 body bytes before the count; the entry size follows right after it, so the
        // two writes need no further skip.
        ASSERT_EQ(icsMsgModifierSkip(&modifier, 26), 0);
        ASSERT_EQ(icsMsgModify(&modifier, &c.count, 4), 0);
        ASSERT_EQ(icsMsgModify(&modifier, &c.infoSize, 4), 0);
        IcsMsgReader reader = m.reader();
        DstbDmlAck got{};
        got.deltaBufferList = target;
        EXPECT_EQ(icsMsgReadDmlAck(&reader, &got), -1);
        expectError(c.code, c.message);
        // The target is shared by the cases, so it must still be empty after each refusal.
        EXPECT_EQ(target->count, 0u);
    }
}

// A reader that expects no delta buffers passes no list; a peer's count must not reach it,
// whatever block size comes with the count.
TEST_F(DmlAckTest, ReaderWithoutAListRefusesDeltaBuffers)
{
    struct Case {
        CodUint32 count;
        CodUint32 infoSize;
    };
    // Blocks of 0 bytes need no room in the message, so a length check alone would not stop them.
    // With one block of 24 bytes the message is too short as well, yet the missing list is the
    // error reported, so that check comes first.
    const Case cases[] = {{1, 0}, {3, 0}, {1, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " blocks of " << c.infoSize);
        AckMsg m;
        // Written with count 0, which the writer accepts; the count is then changed in place to
        // what a peer might claim.
        DstbDmlAck written = ack(0, source);
        written.deltaBufferInfoSize = c.infoSize;
        ASSERT_EQ(icsMsgWriteDmlAck(&m.builder, &written), 0);
        IcsMsgModifier modifier;
        icsMsgModifierInit(&modifier, icsMsgBuilderFinish(&m.builder));
        ASSERT_EQ(icsMsgModifierSkip(&modifier, 26), 0);
        ASSERT_EQ(icsMsgModify(&modifier, &c.count, 4), 0);
        IcsMsgReader reader = m.reader();
        DstbDmlAck got{};
        EXPECT_EQ(icsMsgReadDmlAck(&reader, &got), -1);
        expectError(ERR_CMM_POINTER_NULL, "null pointer");
        // The count has been stored by the time the read fails, so a caller must go by the result
        // and not by this field.
        EXPECT_EQ(got.deltaBufferCount, c.count);
    }
    // Without delta buffers no list is needed.
    AckMsg m;
    DstbDmlAck written = ack(0, nullptr);
    ASSERT_EQ(icsMsgWriteDmlAck(&m.builder, &written), 0);
    IcsMsgReader reader = m.reader();
    DstbDmlAck got{};
    EXPECT_EQ(icsMsgReadDmlAck(&reader, &got), 0);
    EXPECT_EQ(got.scn, 0x11u);
}

TEST_F(DmlAckTest, WriterRefusesMoreBuffersThanTheListHolds)
{
    AckMsg m;
    DstbDmlAck written = ack(3, source);
    EXPECT_EQ(icsMsgWriteDmlAck(&m.builder, &written), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: delta buffer count 3 above list count 2");
    // The offset still stands right after the head: the count is compared with the list before a
    // byte of the body is written.
    EXPECT_EQ(m.builder.msg->offset, 28u);
}

TEST_F(ProtocolTest, DclAckIsItsScn)
{
    AckMsg m;
    DclAckMsg ack{0x0102030405060708ull};
    ASSERT_EQ(icsMsgWriteDclAck(&m.builder, &ack), 0);
    EXPECT_EQ(m.body(), hexBytes("08 07 06 05 04 03 02 01"));
    IcsMsgReader reader = m.reader();
    DclAckMsg got{99};
    ASSERT_EQ(icsMsgReadDclAck(&reader, &got), 0);
    EXPECT_EQ(got.scn, 0x0102030405060708ull);
    // The single value was used up by the first read, so the second would end at 36 + 8 = 44, past
    // the limit of 36. It also overwrites the earlier scn with 0, so a failed read does not keep
    // the old value.
    EXPECT_EQ(icsMsgReadDclAck(&reader, &got), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "skip message read overflow, target 44 limit 36");
    EXPECT_EQ(got.scn, 0u);
}

TEST_F(ProtocolTest, WritersStopAtAFullMessage)
{
    // Room for the head and 12 body bytes: the return code and primary node fit exactly up to 40,
    // and the 8-byte term would end at 48.
    CodChar buf[40];
    IcsMsgBuilder builder;
    icsMsgBuilderInitFix(&builder, buf, sizeof(buf));
    DstbResultAck ack = resultAck(0, nullptr);
    EXPECT_EQ(icsMsgWriteResultAck(&builder, &ack), -1);
    expectError(ERR_CMM_MSG_BUFFER_OVERFLOW, "reserve space of fix message overflow, target 48 limit 40");
}

TEST(CommandTest, NumbersAndNames)
{
    struct Case {
        CodUint16 cmd;
        const char* name;
    };
    // Unnamed numbers get one of two texts: below 32 they are unknown inner commands, from 32 up
    // plain unknown ones. Some commands that have a constant, such as ICS_CMD_LOAD_DATA_OIDS, have
    // no name and fall under the second.
    const Case cases[] = {
        {ICS_CMD_INVALID, "invalid"},
        {ICS_CMD_HEARTBEAT, "heartbeat"},
        {ICS_CMD_HEARTBEAT_ACK, "heartbeat ack"},
        {ICS_CMD_TRACE, "trace"},
        {ICS_CMD_TRACE_ACK, "trace ack"},
        {5, "unknown inner cmd"},
        {31, "unknown inner cmd"},
        {ICS_CMD_EXECUTE_START, "execute start"},
        {ICS_CMD_DIN_CONNECT, "din connect"},
        {ICS_CMD_DPH_INNER, "dispatcher inner"},
        {ICS_CMD_DPH_NET, "dispatcher net command"},
        {ICS_CMD_DPH_WORKER, "dispatcher worker command"},
        {ICS_CMD_TABQ, "table queue"},
        {ICS_CMD_DPH_BACK, "dispatcher back command"},
        {ICS_CMD_DATA_BUS, "stats data bus"},
        {ICS_CMD_DATA_LOB, "data lob"},
        {41, "unknown cmd"},
        {ICS_CMD_CM_REGISTER, "cm register"},
        {ICS_CMD_CM_REGISTER_ACK, "cm register ack"},
        {ICS_CMD_CM_PULL, "cm pull"},
        {ICS_CMD_CM_PULL_ACK, "cm pull ack"},
        {ICS_CMD_CM_PUSH, "cm push"},
        {ICS_CMD_CM_PUSH_ACK, "cm push ack"},
        {ICS_CMD_CM_NOTIFY, "cm notify"},
        {ICS_CMD_CM_NOTIFY_ACK, "cm notify ack"},
        {ICS_CMD_CM_PROBE, "cm probe"},
        {ICS_CMD_CM_PROBE_ACK, "cm probe ack"},
        {ICS_CMD_TASK, "task"},
        {ICS_CMD_TASK_ACK, "task ack"},
        {ICS_CMD_TASK_CUSTOM, "task custom"},
        {ICS_CMD_TASK_CUSTOM_ACK, "task custom ack"},
        {ICS_CMD_MM_START, "mm start"},
        {ICS_CMD_PUBLISH, "pub msg"},
        {ICS_CMD_SYN_GTS, "syn gts"},
        {ICS_CMD_PUBLISH_ACK, "pub ack msg"},
        {ICS_CMD_LOAD_DATA_OIDS, "unknown cmd"},
        {ICS_CMD_LOAD_DATA_OIDS_ACK, "unknown cmd"},
        {ICS_CMD_FETCH_DV_2PCPENDING, "fetch dv 2pcpending"},
        {ICS_CMD_FETCH_DV_2PCPENDING_ACK, "fetch dv 2pcpending ack"},
        {ICS_CMD_FETCH_INCOMPLETE_PENDING, "fetch incomplete pending"},
        {ICS_CMD_FETCH_INCOMPLETE_PENDING_ACK, "fetch incomplete pending ack"},
        {ICS_CMD_XA_PENDING_PROC_RESULT, "xa pending proc result"},
        {ICS_CMD_XA_PENDING_PROC_RESULT_ACK, "xa pending proc result ack"},
        {ICS_CMD_META_AGENT_DC, "unknown cmd"},
        {ICS_CMD_META_AGENT_CHUNK_SET_ACK, "unknown cmd"},
        {__ICS_CMD_COUNT__, "unknown cmd"},
        {65535, "unknown cmd"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(icsCommandName(c.cmd), c.name) << c.cmd;
    }

    // The numbering the peers share.
    const std::vector<int> numbers = {
        ICS_CMD_EXECUTE_START, ICS_CMD_DIN_CONNECT, ICS_CMD_DPH_INNER, ICS_CMD_DPH_NET, ICS_CMD_DPH_WORKER,
        ICS_CMD_TABQ, ICS_CMD_DPH_BACK, ICS_CMD_DATA_BUS, ICS_CMD_DATA_LOB, ICS_CMD_CM_REGISTER,
        ICS_CMD_CM_REGISTER_ACK, ICS_CMD_CM_PULL, ICS_CMD_CM_PULL_ACK, ICS_CMD_CM_PUSH, ICS_CMD_CM_PUSH_ACK,
        ICS_CMD_CM_NOTIFY, ICS_CMD_CM_NOTIFY_ACK, ICS_CMD_CM_PROBE, ICS_CMD_CM_PROBE_ACK, ICS_CMD_TASK,
        ICS_CMD_TASK_ACK, ICS_CMD_TASK_CUSTOM, ICS_CMD_TASK_CUSTOM_ACK, ICS_CMD_MM_START, ICS_CMD_PUBLISH,
        ICS_CMD_SYN_GTS, ICS_CMD_PUBLISH_ACK, ICS_CMD_LOAD_DATA_OIDS, ICS_CMD_LOAD_DATA_OIDS_ACK,
        ICS_CMD_FETCH_DV_2PCPENDING, ICS_CMD_FETCH_DV_2PCPENDING_ACK, ICS_CMD_FETCH_INCOMPLETE_PENDING,
        ICS_CMD_FETCH_INCOMPLETE_PENDING_ACK, ICS_CMD_XA_PENDING_PROC_RESULT, ICS_CMD_XA_PENDING_PROC_RESULT_ACK,
        ICS_CMD_META_AGENT_DC, ICS_CMD_META_AGENT_DC_ACK, ICS_CMD_META_AGENT_CHUNK, ICS_CMD_META_AGENT_CHUNK_ACK,
        ICS_CMD_META_AGENT_SLICE, ICS_CMD_META_AGENT_SLICE_ACK, ICS_CMD_META_AGENT_DBM, ICS_CMD_META_AGENT_DBM_ACK,
        ICS_CMD_META_AGENT_PN_ROUTE_PULL, ICS_CMD_META_AGENT_PN_ROUTE_PULL_ACK, ICS_CMD_META_AGENT_NOTIFY,
        ICS_CMD_META_AGENT_NOTIFY_ACK, ICS_CMD_META_AGENT_CHUNK_SET, ICS_CMD_META_AGENT_CHUNK_SET_ACK,
        __ICS_CMD_COUNT__};
    // Written out as plain numbers, so a constant added in the middle of a run shows up here as a
    // shift of those after it. The final 374 is the count constant, one past the last command.
    const std::vector<int> expected = {32,  33,  34,  35,  36,  37,  38,  39,  40,  60,  61,  62,  63,
                                       64,  65,  66,  67,  68,  69,  80,  81,  82,  83,  90,  161, 169,
                                       174, 175, 176, 300, 301, 302, 303, 304, 305, 360, 361, 362, 363,
                                       364, 365, 366, 367, 368, 369, 370, 371, 372, 373, 374};
    EXPECT_EQ(numbers, expected);
    // The inner commands own the numbers 0 to 31, which makes 32 the first host command.
    EXPECT_EQ(__ICS_CMD_RESERVED_COUNT__, 32);
}

}  // namespace
