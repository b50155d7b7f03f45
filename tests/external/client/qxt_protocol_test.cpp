// Requests and replies of the module protocol against golden packets written from its tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qxt_module_fixture.h"
#include "qxt_protocol_internal.h"

namespace {

using Bytes = std::vector<CodUint8>;

// Builds the expected bytes field by field through chained calls. The u16 to u64 methods copy the
// value as it lies in host memory, and be16 and be32 swap it first, so the literal packets such as
// {8, 0, 0, 0} hold on a little-endian host, where "swapped" means big-endian.
struct Bytes8 {
    Bytes b;
    Bytes8& u8(CodUint8 v) { b.push_back(v); return *this; }
    Bytes8& u16(CodUint16 v) { return raw(&v, 2); }
    Bytes8& u32(CodUint32 v) { return raw(&v, 4); }
    Bytes8& u64(CodUint64 v) { return raw(&v, 8); }
    Bytes8& be16(CodUint16 v) { return u16(__builtin_bswap16(v)); }
    Bytes8& be32(CodUint32 v) { return u32(__builtin_bswap32(v)); }
    Bytes8& str(const std::string& s) { return raw(s.data(), s.size()); }
    Bytes8& zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
    Bytes8& raw(const void* p, size_t n)
    {
        // An empty vector may give a null data pointer, so zero bytes return before any pointer
        // work.
        if (n == 0) {
            return *this;
        }
        const CodUint8* c = static_cast<const CodUint8*>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// Owns the memory that p works in. p keeps a raw pointer into store, so a copied Packet would
// still write to the first one's buffer; the tests use each one in place.
struct Packet {
    std::vector<CodChar> store;
    CsPacket p;
    explicit Packet(CodUint32 size = 1 << 16, CodBool diff = COD_FALSE) : store(size + 8)
    {
        // Rounds the start up to a multiple of 8. An address ending in 3 becomes 3 + 7 = 10,
        // masked to 8, which skips 5 bytes. The skip is at most 7, which is why store has 8 bytes
        // more than size.
        csInitPacket(&p, reinterpret_cast<CodChar*>(((uintptr_t)store.data() + 7) & ~(uintptr_t)7), size, diff);
    }
    // Copies from the buffer's start to the offset, head included. That is the whole packet only
    // after writing; once receive has run, the offset is a read position instead.
    Bytes all() const { return Bytes(p.buf, p.buf + p.offset); }
    // A received reply: the head (size in host order) and the body.
    void receive(CodUint8 cmd, const Bytes& body)
    {
        // Clears the whole head so that nothing of an earlier packet stays in the bytes that are
        // not set below. The same Packet is often refilled case after case.
        memset(p.buf, 0, 8);
        if (!body.empty()) {
            memcpy(p.buf + 8, body.data(), body.size());
        }
        // The size covers the 8 head bytes too, and stays in host order even for a packet with
        // diff set. The body must fit the buffer, since nothing here checks it.
        p.head->size = 8 + (CodUint32)body.size();
        p.head->cmd = cmd;
        p.offset = 8;
    }
};

// Borrows the characters, so the string must outlive the result. The length leaves out the
// terminating zero, although the encoders count it on the wire.
CodText text(const char* s)
{
    return CodText{const_cast<CodChar*>(s), (CodUint32)strlen(s), 0};
}

// Checks the return code, the error code and the full message, then clears the error so that the
// next check can't pass on an old one.
void expect410(CodResult rc, const char* what)
{
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_UNKNOWN_PROTOCOL);
    EXPECT_EQ(std::string(codGetLastErrorMsg()), std::string("protocol error, ") + what);
    codCleanError();
}

TEST(QxtProtocol, RequestsMatchTheirGoldenPackets)
{
    Packet hb;
    qxtEncodeEmpty(&hb.p, QXT_CMD_HEART_BEAT);
    EXPECT_EQ(hb.all(), (Bytes{8, 0, 0, 0, 1, 0, 0, 0}));
    Packet sd(64, COD_TRUE);
    qxtEncodeEmpty(&sd.p, QXT_CMD_SHUTDOWN);
    EXPECT_EQ(sd.all(), (Bytes{0, 0, 0, 8, 2, 0, 0, 0}));  // size in the peer's order

    Packet gk;
    CodText link = text("L"), user = text("u"), none = text(""), conn = text("c");
    CodUint8 pw[2] = {1, 2};
    CodBytes password{pw, 2, 0}, empty{nullptr, 0, 0};
    ASSERT_EQ(qxtEncodeGetKey(&gk.p, 7, &link, &user, &password, &none, &empty, &conn), 0);
    Bytes8 g;
    // The size is 8 for the head, 4 for the number 7, then 6 + 6 + 6 + 5 + 4 + 6 for the
    // length-prefixed fields, 45 in all. A text counts its terminating zero, so "L" has length 2
    // and the empty text length 1; plain bytes have no terminator, so the empty password has
    // length 0.
    g.u32(45).u8(20).zeros(3).u32(7).u32(2).str("L").u8(0).u32(2).str("u").u8(0).u32(2).u8(1).u8(2)
        .u32(1).u8(0).u32(0).u32(2).str("c").u8(0);
    EXPECT_EQ(gk.all(), g.b);

    Packet cm;
    ASSERT_EQ(qxtEncodeXactEnd(&cm.p, DBLINK_CMD_COMMIT, 5, COD_TRUE), 0);
    EXPECT_EQ(cm.all(), (Bytes{13, 0, 0, 0, 28, 0, 0, 0, 5, 0, 0, 0, 1}));
    Packet rl;
    ASSERT_EQ(qxtEncodeRelease(&rl.p, 9), 0);
    EXPECT_EQ(rl.all(), (Bytes{12, 0, 0, 0, 36, 0, 0, 0, 9, 0, 0, 0}));
    Packet inv;
    ASSERT_EQ(qxtEncodeInvalidate(&inv.p, 0x1122334455667788ull, 3, 4, &link), 0);
    Bytes8 i;
    // Head, 64-bit number and two 32-bit numbers, then 6 for the link: 4 of length, the letter and
    // its zero byte.
    i.u32(8 + 8 + 4 + 4 + 6).u8(30).zeros(3).u64(0x1122334455667788ull).u32(3).u32(4).u32(2).str("L").u8(0);
    EXPECT_EQ(inv.all(), i.b);
    Packet dr;
    CodText name = text("lib1");
    ASSERT_EQ(qxtEncodeDrop(&dr.p, EXTPROC_CMD_DROP_LIBRARY, 11, &name), 0);
    Bytes8 d;
    d.u32(8 + 4 + 4 + 5).u8(42).zeros(3).u32(11).u32(5).str("lib1").u8(0);
    EXPECT_EQ(dr.all(), d.b);
}

TEST(QxtProtocol, StatementRequestHeadLayout)
{
    QlkStmtReqHead head;
    // The golden packet expects zeros in the four bytes before the control, so fields that aren't
    // set must start out cleared.
    memset(&head, 0, sizeof(head));
    head.linkKey = 0x0102030405060708ull;
    head.maxDataSize = 1048576;
    head.xid = 0xFFFFFFFF;
    head.connId = QLK_NEW_ID;
    head.stmtId = 0x1234;
    head.type = QLK_STMT_REQ_LOB;
    head.projColumnCount = 3;
    head.isDstbMode = 1;
    head.hasRemoteXact = 1;
    head.ctrl.lobCtrl = QlkLobCtrl{100, 50, 7, 2, LOB_READ, 0};
    Packet pk;
    qxtBeginRequest(&pk.p);
    ASSERT_EQ(qlkPutStmtReqHead(&pk.p, &head), 0);
    qxtEndRequest(&pk.p, DBLINK_CMD_LOB);
    Bytes8 g;
    // The head takes 32 bytes and its control 16, which with the 8 of the packet head makes 56.
    // QLK_NEW_ID travels as 0xFFFF and the LOB request type as 4.
    g.u32(56).u8(35).zeros(3).u64(0x0102030405060708ull).u32(1048576).u32(0xFFFFFFFF).u16(0xFFFF).u16(0x1234)
        .u32(4).u16(3).u8(1).u8(1).zeros(4).u32(100).u32(50).u32(7).u16(2).u8(2).u8(0);
    EXPECT_EQ(pk.all(), g.b);

    // The exec control.
    memset(&head.ctrl, 0, sizeof(head.ctrl));
    head.ctrl.exec = QlkExecCtrl{2, QLK_EXEC_FIRST_BATCH | QLK_EXEC_AUTO_COMMIT, 64, 12};
    Bytes8 e;
    // The two flags combine to 5. This control fills only 12 of the 16 bytes, and the last four
    // must be zero, which is why the control is cleared before it is reused.
    e.u16(2).u16(5).u32(64).u32(12).zeros(4);
    EXPECT_EQ(Bytes(head.ctrl.bytes, head.ctrl.bytes + 16), e.b);
}

TEST(QxtProtocol, ValueEncodingAtItsBoundaries)
{
    // lead is what must stand before the value. Up to 252 the length is a single byte; from 253 on
    // it is the marker 253 and a two-byte length in the packet's order. So 1000, which is 0x03E8,
    // gives 253, E8, 03, and 253 with diff set gives 253, 0, 253.
    struct Case {
        CodUint32 size;
        CodBool diff;
        Bytes lead;
    } cases[] = {
        {0, COD_FALSE, {0}},
        {252, COD_FALSE, {252}},
        {253, COD_FALSE, {253, 253, 0}},
        {253, COD_TRUE, {253, 0, 253}},
        {1000, COD_FALSE, {253, 0xE8, 0x03}},
        {65535, COD_TRUE, {253, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The largest case needs 8 + 3 + 65535 = 65546 bytes, more than the default buffer of
        // 65536.
        Packet pk(1 << 17, c.diff);
        qxtBeginRequest(&pk.p);
        Bytes value(c.size, 0x5A);
        ASSERT_EQ(qlkPutValue(&pk.p, value.data(), c.size), 0);
        Bytes got = pk.all();
        ASSERT_EQ(got.size(), 8 + c.lead.size() + c.size);
        EXPECT_EQ(Bytes(got.begin() + 8, got.begin() + 8 + (long)c.lead.size()), c.lead);
        // Turns the written packet into a received one: the size is set by hand, as qxtEndRequest
        // isn't called, and reading restarts behind the head.
        pk.p.head->size = pk.p.offset;
        pk.p.offset = 8;
        const CodUint8* data;
        CodUint32 size;
        CodBool isNull;
        ASSERT_EQ(qlkGetValue(&pk.p, &data, &size, &isNull), 0);
        EXPECT_FALSE(isNull);
        EXPECT_EQ(size, c.size);
    }
    Packet pk;
    qxtBeginRequest(&pk.p);
    ASSERT_EQ(qlkPutNullValue(&pk.p), 0);
    EXPECT_EQ(pk.all().back(), 255);
    Bytes big(65536);
    // 65536 is one more than the two-byte length can express, and it would not fit this packet's
    // buffer either.
    expect410(qlkPutValue(&pk.p, big.data(), 65536), "writing bytes exceed the limit of packet size");

    // Lengths that run past the reply.
    for (Bytes body : {Bytes{5, 1, 2}, Bytes{253, 10}, Bytes{254, 10, 0, 1}, Bytes{}}) {
        // In turn: five bytes announced but two present, a two-byte length cut to one byte, a 254
        // lead with three bytes after it, and no lead byte at all.
        pk.receive(24, body);
        const CodUint8* data;
        CodUint32 size;
        CodBool isNull;
        expect410(qlkGetValue(&pk.p, &data, &size, &isNull), "reading bytes exceed the packet actual size");
        // A failed read must consume nothing, even when the lead byte itself could be read.
        EXPECT_EQ(pk.p.offset, 8u);
    }
}

TEST(QxtProtocol, ColumnGroupsOfAtMost64)
{
    std::vector<std::string> names;
    std::vector<QlkColumn> cols(65);
    for (CodUint32 i = 0; i < 65; i++) {
        names.push_back("c" + std::to_string(i));
    }
    // A second loop is needed because names may move its strings while it grows, and short strings
    // keep their characters inside the object. Pointers taken in the first loop could dangle.
    for (CodUint32 i = 0; i < 65; i++) {
        cols[i].attr = QlkColumnAttr{4, 1, (CodUint16)i, 8, {9, 9}};
        cols[i].name = CodText{names[i].data(), (CodUint32)names[i].size(), 0};
    }
    Arena arena;
    QlkColumnGroup* groups = nullptr;
    ASSERT_EQ(qlkGroupColumns(&arena.mem, cols.data(), 65, &groups), 0);
    ASSERT_EQ(groups[0].count, 64);
    ASSERT_EQ(groups[1].count, 1);
    EXPECT_EQ(groups[0].nameOffsets[10], 20u);  // c0 .. c9 take two bytes each
    // "c10" is the first name of three bytes, so the next one starts at 20 + 3.
    EXPECT_EQ(groups[0].nameOffsets[11], 23u);
    EXPECT_EQ(std::string(groups[1].names.str, groups[1].names.len), "c64");
    Packet pk;
    qxtBeginRequest(&pk.p);
    ASSERT_EQ(qlkPutColumnGroups(&pk.p, groups, 2), 0);
    Bytes all = pk.all();
    CodUint16 first;
    memcpy(&first, all.data() + 8, 2);
    EXPECT_EQ(first, 64);

    // The smallest group, byte for byte.
    Packet one;
    qxtBeginRequest(&one.p);
    QlkColumnGroup* last = nullptr;
    ASSERT_EQ(qlkGroupColumns(&arena.mem, cols.data() + 64, 1, &last), 0);
    ASSERT_EQ(qlkPutColumnGroups(&one.p, last, 1), 0);
    Bytes8 g;
    // After the blanked head come the count, eight attribute bytes, the name's length 3, its
    // offset 0, and the names text with its own four-byte length. Unlike the request texts, names
    // carry no terminating zero.
    g.zeros(8).u16(1).u8(4).u8(1).u16(64).u16(8).u8(9).u8(9).u8(3).u16(0).u32(3).str("c64");
    Bytes oneAll = one.all();
    memset(oneAll.data(), 0, 8);
    EXPECT_EQ(oneAll, g.b);

    // Read back: 64 then 1.
    pk.p.head->size = pk.p.offset;
    pk.p.offset = 8;
    std::vector<QlkColumn> back(65);
    CodUint32 n1 = 0, n2 = 0;
    ASSERT_EQ(qlkGetColumnGroup(&pk.p, COD_FALSE, back.data(), 65, &n1), 0);
    // The first call leaves the offset at the second group, so the calls must run in this order.
    // The room passed is what is left of the array, here 1.
    ASSERT_EQ(qlkGetColumnGroup(&pk.p, COD_FALSE, back.data() + 64, 1, &n2), 0);
    EXPECT_EQ(n1, 64u);
    EXPECT_EQ(n2, 1u);
    EXPECT_EQ(std::string(back[64].name.str, back[64].name.len), "c64");
    EXPECT_EQ(std::string(back[10].name.str, back[10].name.len), "c10");
    EXPECT_EQ(back[10].attr.id, 10);
    EXPECT_EQ(pk.p.offset, pk.p.head->size);

    // A name longer than its one length byte cannot travel.
    std::string longName(256, 'n');
    cols[3].name = CodText{longName.data(), 256, 0};
    expect410(qlkGroupColumns(&arena.mem, cols.data(), 65, &groups), "writing bytes exceed the limit of packet size");
}

TEST(QxtProtocol, BrokenColumnGroupLeavesTheOffsetAtItsStart)
{
    // One good group of one column "ab", then a case's broken bytes in place of a second group.
    Bytes8 good;
    // This group is 2 + 8 + 1 + 2 + 4 + 2 = 19 bytes long, so the broken one starts at offset 27.
    good.u16(1).u8(4).u8(1).u16(0).u16(8).u16(0).u8(2).u16(0).u32(2).str("ab");
    struct Case {
        const char* name;
        Bytes8 group;
        const char* what;
    } cases[] = {
        {"count 0", Bytes8().u16(0), "invalid table description"},
        {"count over 64", Bytes8().u16(65), "invalid table description"},
        {"count over the room", Bytes8().u16(2).zeros(40), "invalid table description"},
        {"attributes cut", Bytes8().u16(1).zeros(5), "reading bytes exceed the packet actual size"},
        {"name offsets cut", Bytes8().u16(1).zeros(8).u8(1).u8(0), "reading bytes exceed the packet actual size"},
        {"names text cut", Bytes8().u16(1).zeros(8).u8(1).u16(0).u32(5).str("x"),
         "reading bytes exceed the packet actual size"},
        {"name beyond the names text", Bytes8().u16(1).zeros(8).u8(2).u16(1).u32(2).str("xy"),
         "invalid table description"},
    };
    // The array has room for one column, so a count of 2 fails although its 40 bytes would be
    // enough to read. In the last case offset 1 plus length 2 ends at 3, beyond a names text of 2
    // bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body = good.b;
        body.insert(body.end(), c.group.b.begin(), c.group.b.end());
        Packet pk;
        pk.receive(22, body);
        QlkColumn cols[1];
        CodUint32 n = 0;
        ASSERT_EQ(qlkGetColumnGroup(&pk.p, COD_FALSE, cols, 1, &n), 0) << codGetErrorMsg();
        CodUint32 start = pk.p.offset;
        EXPECT_EQ(start, 8u + (CodUint32)good.b.size());
        // By the time most of these cases fail, the count or more has been read, so the offset
        // must be put back rather than left where reading stopped.
        expect410(qlkGetColumnGroup(&pk.p, COD_FALSE, cols, 1, &n), c.what);
        EXPECT_EQ(pk.p.offset, start);
    }
}

// Builds the 32 bytes that open a statement reply, in host order: 16 of 32-bit numbers, 6 of
// 16-bit numbers, 4 single bytes and 6 zeros. The 77 is what the describe test expects back as
// xid.
Bytes ackHead(CodUint32 items, CodUint32 dataSize, CodUint8 moreData = 0)
{
    Bytes8 a;
    a.u32(items).u32(dataSize).u32(0).u32(77).u16(1).u16(2).u16(3).u8(moreData).u8(0).u8(0).u8(0).zeros(6);
    return a.b;
}

TEST(QxtProtocol, DescribeReply)
{
    Bytes8 good;
    // Only the two counts are swapped here. The acknowledgement head, the attributes and the name
    // offsets are in host order, and the checks below expect them back unchanged.
    good.raw(ackHead(0, 0).data(), 32).be32(2).be16(2).u8(4).u8(1).u16(0).u16(8).u16(0).u8(12).u8(0).u16(1).u16(8)
        .u16(0).u8(2).u8(1).u16(0).u16(2).u32(3).str("abc");
    Packet pk(4096, COD_TRUE);
    pk.receive(21, good.b);
    QlkStmtAckHead head;
    QlkColumn cols[4];
    CodUint32 count = 0;
    ASSERT_EQ(pk.p.diffEndian, COD_TRUE);
    // The names text's length prefix follows the peer's order as well.
    Bytes body = good.b;
    CodUint32 namesLen = __builtin_bswap32(3);
    // The last seven bytes are the four-byte length and "abc", so the length starts at size - 7.
    memcpy(body.data() + body.size() - 7, &namesLen, 4);
    pk.receive(21, body);
    ASSERT_EQ(qlkDecodeDescribeReply(&pk.p, &head, cols, 4, &count), 0) << codGetErrorMsg();
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(head.xid, 77u);
    EXPECT_EQ(std::string(cols[0].name.str, cols[0].name.len), "ab");
    EXPECT_EQ(std::string(cols[1].name.str, cols[1].name.len), "c");
    EXPECT_EQ(cols[1].attr.type, 12);

    Packet small;
    small.receive(21, Bytes(31, 0));  // 39 bytes in all
    expect410(qlkDecodeDescribeReply(&small.p, &head, cols, 4, &count), "reading bytes exceed the packet actual size");
    Bytes8 zero;
    zero.raw(ackHead(0, 0).data(), 32).u32(0);
    small.receive(21, zero.b);
    expect410(qlkDecodeDescribeReply(&small.p, &head, cols, 4, &count), "invalid table description");
    Bytes8 many;
    // Five columns against room for four fail with the size error, not the protocol error, and the
    // reply holds no group at all after the count.
    many.raw(ackHead(0, 0).data(), 32).u32(5);
    small.receive(21, many.b);
    EXPECT_EQ(qlkDecodeDescribeReply(&small.p, &head, cols, 4, &count), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_SIZE_TOO_LARGE);
    codCleanError();
    // A name offset beyond the names text.
    Bytes8 off;
    // Offset 2 plus length 2 ends at 4, beyond the three bytes of text.
    off.raw(ackHead(0, 0).data(), 32).u32(1).u16(1).zeros(8).u8(2).u16(2).u32(3).str("abc");
    small.receive(21, off.b);
    expect410(qlkDecodeDescribeReply(&small.p, &head, cols, 4, &count), "invalid table description");
}

TEST(QxtProtocol, OutputBlockAndTypedValues)
{
    Packet in;
    qxtBeginRequest(&in.p);
    CodUint8 four[4] = {1, 2, 3, 4};
    QxtTypedValue v{7, 4, four};
    QxtTypedValue null{7, QXT_TYPED_NULL, nullptr};
    ASSERT_EQ(qxtPutTypedValue(&in.p, &v), 0);
    ASSERT_EQ(qxtPutTypedValue(&in.p, &null), 0);
    Bytes8 g;
    // A typed value is a type byte, a two-byte length and the data. NULL is the length 0xFFFF with
    // nothing after it.
    g.zeros(8).u8(7).u16(4).u8(1).u8(2).u8(3).u8(4).u8(7).u16(0xFFFF);
    Bytes got = in.all();
    memset(got.data(), 0, 8);
    EXPECT_EQ(got, g.b);

    Bytes8 out;
    // Two values: id 1 with two bytes, then id 0xFFFF, the return value, which is NULL.
    out.be16(2).be16(1).u8(3).be16(2).u8(0xAA).u8(0xBB).be16(0xFFFF).u8(3).be16(0xFFFF);
    Packet pk(4096, COD_TRUE);
    pk.receive(40, out.b);
    CodUint16 count, id;
    QxtTypedValue a;
    ASSERT_EQ(qxtGetOutputCount(&pk.p, &count), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(qxtGetOutputValue(&pk.p, &id, &a), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(a.length, 2);
    EXPECT_EQ(a.data[1], 0xBB);
    ASSERT_EQ(qxtGetOutputValue(&pk.p, &id, &a), 0);
    EXPECT_EQ(id, QXT_RETURN_ARG_ID);
    EXPECT_EQ(a.length, QXT_TYPED_NULL);
    EXPECT_EQ(a.data, nullptr);
    // Both announced values are used up, so a third read runs into the packet's end.
    expect410(qxtGetOutputValue(&pk.p, &id, &a), "reading bytes exceed the packet actual size");

    Bytes8 cut;
    cut.be16(1).be16(1).u8(3).be16(9).u8(1);
    pk.receive(40, cut.b);
    ASSERT_EQ(qxtGetOutputCount(&pk.p, &count), 0);
    // A value running past the packet is the module's oversized packet, not a short read.
    EXPECT_EQ(qxtGetOutputValue(&pk.p, &id, &a), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_SIZE_TOO_LARGE);
    EXPECT_STREQ(codGetLastErrorMsg(), "the size of qxt packet is too large");
    codCleanError();
}

// Receives each LOB piece and appends it to the string passed as ctx; 0 reports success to the
// decoder.
CodResult collect(CodPointer ctx, const CodUint8* data, CodUint32 size)
{
    static_cast<std::string*>(ctx)->append(reinterpret_cast<const char*>(data), size);
    return 0;
}

TEST(QxtProtocol, LobReplyPieces)
{
    Bytes8 good;
    // After the head come the announced total 5 and the two next offsets, then the pieces, each
    // with its own length. Reading is complete when 3 + 2 reaches 5.
    good.raw(ackHead(0, 0, 1).data(), 32).u32(5).u32(100).u32(50).u8(3).str("abc").u8(2).str("de");
    Packet pk;
    pk.receive(35, good.b);
    QlkStmtAckHead head;
    QlkLobAck lob;
    std::string got;
    ASSERT_EQ(qlkDecodeLobReply(&pk.p, &head, &lob, collect, &got), 0);
    EXPECT_EQ(got, "abcde");
    EXPECT_EQ(head.moreData, 1);
    EXPECT_EQ(lob.nextByteOffset, 100u);
    EXPECT_EQ(lob.nextCharOffset, 50u);

    const Bytes bad[] = {
        Bytes{3, 'a', 'b', 'c', 3, 'd', 'e', 'f'},  // overshoots the announced 5
        Bytes{255},                                 // a NULL piece
        Bytes{0, 0, 0},                             // empty pieces never end
        Bytes{3, 'a', 'b', 'c'},                    // the reply ends first
    };
    for (const Bytes& pieces : bad) {
        Bytes8 b;
        b.raw(ackHead(0, 0).data(), 32).u32(5).u32(0).u32(0).raw(pieces.data(), pieces.size());
        pk.receive(35, b.b);
        // A bad reply may already have handed over its first piece before it fails, so the text is
        // emptied for each case.
        got.clear();
        expect410(qlkDecodeLobReply(&pk.p, &head, &lob, collect, &got), "reading bytes exceed the packet actual size");
    }
}

TEST(QxtProtocol, SmallReplies)
{
    Packet pk(64, COD_TRUE);
    Bytes8 key;
    // The key is swapped as a peer of the other byte order would send it, and must come back in
    // host order.
    key.u64(__builtin_bswap64(0x0102030405060708ull));
    pk.receive(20, key.b);
    QxtKey k;
    ASSERT_EQ(qxtDecodeKeyReply(&pk.p, &k), 0);
    EXPECT_EQ(k.value, 0x0102030405060708ull);
    pk.receive(20, Bytes(7, 0));
    expect410(qxtDecodeKeyReply(&pk.p, &k), "reading bytes exceed the packet actual size");

    Packet xa;
    xa.receive(26, Bytes{9, 0, 0, 0});
    CodUint32 xid = 0;
    ASSERT_EQ(qxtDecodeXaStartReply(&xa.p, &xid), 0);
    EXPECT_EQ(xid, 9u);
}

}  // namespace
