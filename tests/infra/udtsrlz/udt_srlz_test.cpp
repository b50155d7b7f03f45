// The storage form of user-defined-type values: exact bytes of the writer against images written
// out from the layout, its size margins and errors, and the reader over the same images and over
// damaged ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "support/udt_store_host.h"

namespace {

using udtstore::Host;
using udtstore::Node;
using Bytes = std::vector<CodUint8>;

// Little-endian fields, as the writer's (x86-64) byte order puts them.
void u16(Bytes& b, CodUint16 v)
{
    // Appends to the buffer, low byte first: 251 becomes 0xFB 0x00.
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void u32(Bytes& b, CodUint32 v)
{
    for (int i = 0; i < 4; i++) {
        b.push_back((v >> (8 * i)) & 0xFF);
    }
}
void u64(Bytes& b, CodUint64 v)
{
    for (int i = 0; i < 8; i++) {
        b.push_back((v >> (8 * i)) & 0xFF);
    }
}
void text(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}
// Head, toid item and count item of a non-null value.
Bytes head(CodUint8 type, CodUint64 toid, CodUint32 count)
{
    // The type byte, the version byte 161, then two items each led by its length: 8 and the type
    // id, 4 and the member count. That makes 3 + 8 + 1 + 4 = 16 bytes, so the first member starts
    // at offset 16.
    Bytes b = {type, 161, 0x08};
    u64(b, toid);
    b.push_back(0x04);
    u32(b, count);
    return b;
}

// Holds one host per test and wraps the writer so that results can be compared as byte vectors.
// The host also keeps the dictionary, keyed by type id, from which the reader learns the member
// types.
class UdtStoreTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // The writer is given plain functions with no argument for the host, so they find it
        // through this static pointer. It has to be set before the first write, and one host at a
        // time can serve the writer.
        Host::gWriting = &host_;
    }
    void TearDown() override
    {
        // Cleared because the host goes away with the fixture and the static pointer would outlive
        // it.
        Host::gWriting = nullptr;
        CleanErrorTest::TearDown();
    }
    // The writer's output of v into a buffer of maxSize bytes, or empty on failure.
    Bytes write(Variant* v, CodUint32 maxSize = 1 << 20, int type = -1)
    {
        Bytes out(maxSize);
        CodUint32 len = 0;
        if (oxiUdtSerialize(v, out.data(), maxSize, Host::writerProcs, type >= 0 ? (CodUint8)type : v->type, &len) != 0) {
            return {};
        }
        EXPECT_LE(len, maxSize);
        out.resize(len);
        return out;
    }
    Host host_;
};

TEST_F(UdtStoreTest, NullAndEmptyValues)
{
    struct Case {
        CodUint8 type;
        bool isNull;
        Bytes expected;
    };
    // A null value is the type byte, 161 and 0xFF, with neither type id nor count. A record is
    // written with the object's type byte 36 in both forms.
    const Case cases[] = {
        {DTYPE_UDT_OBJECT, true, {36, 161, 0xFF}},
        {DTYPE_RECORD, true, {36, 161, 0xFF}},
        {DTYPE_UDT_ARRAY, true, {37, 161, 0xFF}},
        {DTYPE_UDT_TABLE, true, {38, 161, 0xFF}},
        {DTYPE_UDT_OBJECT, false, head(36, 0x0102030405060708ull, 0)},
        {DTYPE_RECORD, false, head(36, 0x0102030405060708ull, 0)},
        {DTYPE_UDT_TABLE, false, head(38, 0x0102030405060708ull, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.isNull ? " null" : ""));
        Variant* v = host_.composite(host_.node(c.type, 0x0102030405060708ull, c.isNull));
        EXPECT_EQ(write(v), c.expected) << codGetLastErrorMsg();

        Variant back{};
        ASSERT_EQ(host_.read(c.expected, &back), 0) << codGetLastErrorMsg();
        const Node* n = Host::nodeOf(&back);
        // Compared with the stored byte and not with the case's type: a top-level record reads
        // back as an object, since the image does not tell them apart.
        EXPECT_EQ(n->type, c.expected[0]);
        EXPECT_EQ(n->isNull, c.isNull);
        // A null image has no type id, so the reader hands on all ones in its place.
        EXPECT_EQ(n->toid, c.isNull ? ~0ull : 0x0102030405060708ull);
        EXPECT_TRUE(n->members.empty());
        EXPECT_EQ(n->super, nullptr);
    }
    EXPECT_EQ(head(36, 1, 0).size(), 16u);
}

TEST_F(UdtStoreTest, SizeMarginsOfTheWriter)
{
    Variant* empty = host_.composite(host_.node(DTYPE_UDT_OBJECT, 5));
    Variant* null = host_.composite(host_.node(DTYPE_UDT_OBJECT, 5, true));
    Node* one = host_.node(DTYPE_UDT_OBJECT, 5);
    one->members.push_back(host_.scalar(DTYPE_VARCHAR, "abc"));
    Variant* withMember = host_.composite(one);
    struct Case {
        Variant* v;
        CodUint32 maxSize;
        bool fits;
    };
    // The room asked for is larger than the bytes written. An empty object is 16 bytes long but
    // needs 20, so 19 and even 16 are refused, while a null value needs exactly its 3. With the
    // member the image is 16 + 1 + 3 = 20 bytes, but the check asks for 16 + 3 + 5 = 24.
    const Case cases[] = {
        {empty, 20, true}, {empty, 19, false}, {empty, 16, false}, {empty, 2, false},
        {empty, 1, false}, {empty, 0, false},  {null, 3, true},    {null, 2, false},
        // 16 bytes, then 3 data bytes with their margin of 5.
        {withMember, 24, true}, {withMember, 23, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxSize);
        Bytes out = write(c.v, c.maxSize);
        if (c.fits) {
            EXPECT_FALSE(out.empty()) << codGetLastErrorMsg();
            EXPECT_EQ(codGetErrorCode(), 0);
        } else {
            EXPECT_TRUE(out.empty());
            // The message names the size of the whole buffer, as the failure is in the outermost
            // value.
            expectError(ERR_OXK_TOO_LARGE_ROW_SIZE, ("maximum number of row size is " + std::to_string(c.maxSize)).c_str());
        }
    }
}

TEST_F(UdtStoreTest, ScalarMembersTakeTheShortestPrefix)
{
    // Pairs on both sides of each limit: 250 is the last length in one byte, 251 the first with
    // 0xFB and two bytes, 65535 the last of those, and 65536 the first with 0xFC and four bytes.
    const std::string s250(250, 'a'), s251(251, 'b'), s65535(65535, 'c'), s65536(65536, 'd');
    Node* n = host_.node(DTYPE_UDT_OBJECT, 42);
    for (const std::string* s : {&s250, &s251, &s65535, &s65536}) {
        n->members.push_back(host_.scalar(DTYPE_VARCHAR, *s));
    }
    n->members.push_back(host_.scalar(DTYPE_VARCHAR, ""));
    n->members.push_back(host_.scalar(DTYPE_NUMBER, std::string("\x80\x01\x02", 3)));
    // The explicit length is needed because the data has zero bytes; without it the string would
    // end after the 7.
    n->members.push_back(host_.scalar(DTYPE_INTEGER, std::string("\x07\x00\x00\x00", 4)));

    Bytes expected = head(36, 42, 7);
    expected.push_back(250);
    text(expected, s250);
    expected.push_back(0xFB);
    u16(expected, 251);
    text(expected, s251);
    expected.push_back(0xFB);
    u16(expected, 65535);
    text(expected, s65535);
    expected.push_back(0xFC);
    u32(expected, 65536);
    text(expected, s65536);
    // The empty string is written as the null marker 0xFF, not as a length of 0.
    expected.push_back(0xFF);
    expected.insert(expected.end(), {3, 0x80, 0x01, 0x02});
    expected.insert(expected.end(), {4, 7, 0, 0, 0});
    EXPECT_EQ(write(host_.composite(n)), expected) << codGetLastErrorMsg();

    // The image holds lengths but no member types, so the entry for type id 42 must list all seven
    // in order, the null one included.
    host_.dict[42] = {DTYPE_VARCHAR, DTYPE_VARCHAR, DTYPE_VARCHAR, DTYPE_VARCHAR,
                      DTYPE_VARCHAR, DTYPE_NUMBER, DTYPE_INTEGER};
    Variant back{};
    ASSERT_EQ(host_.read(expected, &back), 0) << codGetLastErrorMsg();
    const Node* r = Host::nodeOf(&back);
    ASSERT_EQ(r->members.size(), 7u);
    EXPECT_EQ(Host::bytesOf(r->members[0]), s250);
    EXPECT_EQ(Host::bytesOf(r->members[1]), s251);
    EXPECT_EQ(Host::bytesOf(r->members[2]), s65535);
    EXPECT_EQ(Host::bytesOf(r->members[3]), s65536);
    EXPECT_TRUE(r->members[4]->isNull);  // the empty string comes back as null
    EXPECT_EQ(r->members[5]->type, DTYPE_NUMBER);
    EXPECT_EQ(Host::bytesOf(r->members[5]), std::string("\x80\x01\x02", 3));
    EXPECT_EQ(r->members[6]->type, DTYPE_INTEGER);
}

TEST_F(UdtStoreTest, CompositeMembersAlwaysTakeTheLongPrefix)
{
    // A collection (toid 9) of an object (toid 7, one INTEGER) and a null object; a record member.
    Node* inner = host_.node(DTYPE_UDT_OBJECT, 7);
    inner->members.push_back(host_.scalar(DTYPE_INTEGER, std::string("\x2A\x00\x00\x00", 4)));
    Node* top = host_.node(DTYPE_UDT_ARRAY, 9);
    top->members.push_back(host_.composite(inner));
    // A null object inside a collection is still a nested value with a head of its own, not a bare
    // 0xFF.
    top->members.push_back(host_.composite(host_.node(DTYPE_UDT_OBJECT, 7, true)));
    Node* rec = host_.node(DTYPE_RECORD, 11);
    Node* outer = host_.node(DTYPE_UDT_OBJECT, 10);
    outer->members.push_back(host_.composite(top));
    outer->members.push_back(host_.composite(rec));

    // 16 + 5 = 21 bytes. That would fit a one-byte length, yet composite members get 0xFC and four
    // length bytes whatever their size.
    Bytes innerBytes = head(36, 7, 1);
    innerBytes.insert(innerBytes.end(), {4, 0x2A, 0, 0, 0});
    // Comes to 16 + (5 + 21) + (5 + 3) = 50 bytes. With the 16-byte record, the outer object is 16
    // + (5 + 50) + (5 + 16) = 92.
    Bytes topBytes = head(37, 9, 2);
    topBytes.push_back(0xFC);
    u32(topBytes, (CodUint32)innerBytes.size());
    topBytes.insert(topBytes.end(), innerBytes.begin(), innerBytes.end());
    topBytes.push_back(0xFC);
    u32(topBytes, 3);
    topBytes.insert(topBytes.end(), {36, 161, 0xFF});
    Bytes recBytes = head(36, 11, 0);
    Bytes expected = head(36, 10, 2);
    expected.push_back(0xFC);
    u32(expected, (CodUint32)topBytes.size());
    expected.insert(expected.end(), topBytes.begin(), topBytes.end());
    expected.push_back(0xFC);
    u32(expected, (CodUint32)recBytes.size());
    expected.insert(expected.end(), recBytes.begin(), recBytes.end());
    EXPECT_EQ(write(host_.composite(outer)), expected) << codGetLastErrorMsg();

    // There is no entry for the record's type id 11, as it has no members whose types would be
    // needed.
    host_.dict[10] = {DTYPE_UDT_ARRAY, DTYPE_RECORD};
    host_.dict[9] = {DTYPE_UDT_OBJECT};
    host_.dict[7] = {DTYPE_INTEGER};
    Variant back{};
    ASSERT_EQ(host_.read(expected, &back), 0) << codGetLastErrorMsg();
    const Node* r = Host::nodeOf(&back);
    ASSERT_EQ(r->members.size(), 2u);
    const Node* rTop = Host::nodeOf(r->members[0]);
    EXPECT_EQ(rTop->type, DTYPE_UDT_ARRAY);
    EXPECT_EQ(rTop->toid, 9u);
    // Each nested value must point at the one that directly holds it: the collection at the outer
    // object, and the inner object at the collection.
    EXPECT_EQ(rTop->super, r);
    ASSERT_EQ(rTop->members.size(), 2u);
    const Node* rInner = Host::nodeOf(rTop->members[0]);
    EXPECT_EQ(rInner->super, rTop);
    EXPECT_EQ(rInner->toid, 7u);
    ASSERT_EQ(rInner->members.size(), 1u);
    EXPECT_EQ(Host::bytesOf(rInner->members[0]), std::string("\x2A\x00\x00\x00", 4));
    EXPECT_TRUE(Host::nodeOf(rTop->members[1])->isNull);
    const Node* rRec = Host::nodeOf(r->members[1]);
    // Its stored type byte is 36 as for an object. The record type comes back because the outer
    // type's dictionary entry declares this member as a record.
    EXPECT_EQ(rRec->type, DTYPE_RECORD);
    EXPECT_EQ(rRec->toid, 11u);

    // A nested value that does not fit reports the room it was left.
    Bytes out(expected.size() - 1);
    CodUint32 len = 0;
    EXPECT_EQ(oxiUdtSerialize(host_.composite(outer), out.data(), (CodUint32)out.size(), Host::writerProcs,
                              DTYPE_UDT_OBJECT, &len),
              -1);
    EXPECT_EQ(codGetErrorCode(), ERR_OXK_TOO_LARGE_ROW_SIZE);
    // The message must not name the full 91 bytes, since the nested value that failed had only
    // part of them left.
    EXPECT_STRNE(codGetLastErrorMsg(), ("maximum number of row size is " + std::to_string(out.size())).c_str());
}

TEST_F(UdtStoreTest, WriterRefusesOtherTypesAndPassesCallbackErrors)
{
    Node* n = host_.node(DTYPE_UDT_OBJECT, 1);
    n->members.push_back(host_.scalar(DTYPE_VARCHAR, "x"));
    Variant* v = host_.composite(n);
    // The value is a proper object; only the type passed with it is wrong. 39 lies just past the
    // table's 38, and 246 just below the record's 247, so a range check that is off by one would
    // show.
    for (CodUint8 type : {(CodUint8)DTYPE_VARCHAR, (CodUint8)DTYPE_BLOB, (CodUint8)0, (CodUint8)39, (CodUint8)246}) {
        EXPECT_TRUE(write(v, 1024, type).empty()) << (int)type;
        expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
    }
    Node* bad = host_.node(DTYPE_UDT_OBJECT, 1);
    // An object is accepted as such, but a member of type 0 has no stored form, so the whole write
    // fails with the same error.
    bad->members.push_back(host_.scalar(0, "x"));
    EXPECT_TRUE(write(host_.composite(bad)).empty());
    expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
    for (const char* where : {"getProperty", "getMemberType", "getScalarMemBytes"}) {
        // The callback's own error has to come through as it is, without being replaced by an
        // invalid datatype or size error.
        host_.failIn = where;
        EXPECT_TRUE(write(v).empty()) << where;
        expectError(ERR_CMM_INTERNAL_ERROR, (std::string("internal error: ") + where).c_str());
    }
}

// A member whose stored bytes claim a size near 4 GiB: the room asked for must not wrap round
// to a few bytes and let the copy run past the buffer.
CodResult hugeScalarBytes(Variant* member, CodBytes* bytes)
{
    // The pointer is valid only for the few bytes of the variant itself, so the writer must refuse
    // by the size before it copies anything.
    bytes->data = reinterpret_cast<CodUint8*>(member);
    // 4294967293. With the margin of 5 added in 32 bits the sum would wrap to 2 and seem to fit.
    bytes->size = UINT32_MAX - 2;
    return 0;
}

void hugeMemberProcs(CsUdtSrlzrProc* p)
{
    // Takes the host's full set of callbacks and then replaces one, so the order matters: the
    // other way round the replacement would be overwritten.
    Host::writerProcs(p);
    p->getScalarMemBytes = hugeScalarBytes;
}

TEST_F(UdtStoreTest, MemberSizeNearTheLimitDoesNotWrapTheRoomCheck)
{
    Node* n = host_.node(DTYPE_UDT_OBJECT, 1);
    n->members.push_back(host_.scalar(DTYPE_VARCHAR, "x"));
    // The buffer has 64 bytes, but the writer is told 32. The upper half keeps its 0xAA as long as
    // nothing is written past the stated size.
    Bytes out(64, 0xAA);
    CodUint32 len = 0;
    EXPECT_EQ(oxiUdtSerialize(host_.composite(n), out.data(), 32, hugeMemberProcs, DTYPE_UDT_OBJECT, &len), -1);
    expectError(ERR_OXK_TOO_LARGE_ROW_SIZE, "maximum number of row size is 32");
    for (size_t i = 32; i < out.size(); i++) {
        ASSERT_EQ(out[i], 0xAA) << i;
    }
}

TEST_F(UdtStoreTest, ReaderRefusesDamagedImages)
{
    host_.dict[1] = {DTYPE_VARCHAR, DTYPE_UDT_OBJECT};
    host_.dict[2] = {DTYPE_UDT_OBJECT};
    // The layout the offsets below refer to, 27 bytes in all: head at 0 to 15, the text's length
    // at 16 and its letters at 17 and 18, 0xFC at 19, the nested length at 20 to 23, and a null
    // object at 24 to 26.
    Bytes good = head(36, 1, 2);
    good.insert(good.end(), {2, 'h', 'i', 0xFC});
    u32(good, 3);
    good.insert(good.end(), {36, 161, 0xFF});
    {
        Variant back{};
        ASSERT_EQ(host_.read(good, &back), 0) << codGetLastErrorMsg();
    }

    // Overwrites bytes of a copy from the given offset and keeps the size, so everything after the
    // changed bytes stays where it was.
    auto with = [&](size_t at, std::initializer_list<CodUint8> bytes) {
        Bytes b = good;
        size_t i = at;
        for (CodUint8 x : bytes) {
            b[i++] = x;
        }
        return b;
    };
    // The type id item is one byte short and says so itself. The count item after it is well
    // formed, so the reader must insist on 8 and not just skip what the length says.
    Bytes shortToid = {36, 161, 0x07, 1, 2, 3, 4, 5, 6, 7, 0x04, 0, 0, 0, 0};
    Bytes nullCount = {36, 161, 0x08, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    Bytes noCount = {36, 161, 0x08, 1, 0, 0, 0, 0, 0, 0, 0};
    Bytes hugeCount = head(36, 1, 0xFFFFFFFFu);
    // Type 2 has a single object member, so the next three images vary what stands in its place: a
    // length of 0, a bare 0xFF, and a nested value of one byte. A null object has to come as a
    // three-byte image, which is why 0xFF alone is refused here while it is right for a scalar.
    Bytes emptyNested = head(36, 2, 1);
    emptyNested.push_back(0x00);
    Bytes nullNested = head(36, 2, 1);
    nullNested.push_back(0xFF);
    Bytes oneByteNested = head(36, 2, 1);
    oneByteNested.insert(oneByteNested.end(), {0x01, 36});
    // Here the input ends inside a length: one of the two bytes after 0xFB, and below it two of
    // the four after 0xFC.
    Bytes cutU16 = head(36, 1, 1);
    cutU16.insert(cutU16.end(), {0xFB, 0x01});
    Bytes cutU32 = head(36, 1, 1);
    cutU32.insert(cutU32.end(), {0xFC, 0x01, 0x00});
    // Nesting deeper than the reader follows: 300 objects each holding the next.
    Bytes deep = {36, 161, 0xFF};
    host_.dict[3] = {DTYPE_UDT_OBJECT};
    for (int i = 0; i < 300; i++) {
        Bytes outer = head(36, 3, 1);
        outer.push_back(0xFC);
        u32(outer, (CodUint32)deep.size());
        outer.insert(outer.end(), deep.begin(), deep.end());
        deep = outer;
    }
    // Writing 200 at offset 16 makes the text longer than the whole image. Writing 4 at offset 20
    // makes the nested value claim four bytes where three are left.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"version", with(1, {160})},
        // Only 36, 37 and 38 are ever written as the type byte: a record is stored as an object.
        {"type byte of no composite type", with(0, {4})},
        {"type byte 0", with(0, {0})},
        {"type byte of a record", with(0, {247})},
        {"type byte of a null value", {26, 161, 0xFF}},
        {"one byte", {36}},
        {"toid item of 7 bytes", shortToid},
        {"null count", nullCount},
        {"no count", noCount},
        {"count beyond the input", hugeCount},
        {"cut before the last member", Bytes(good.begin(), good.end() - 1)},
        {"member longer than the input", with(16, {200})},
        {"empty composite member", emptyNested},
        {"null composite member", nullNested},
        {"composite member without its head", oneByteNested},
        {"cut u16 length", cutU16},
        {"cut u32 length", cutU32},
        {"nested length past its parent", with(20, {0x04})},
        {"nesting too deep", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new value for each case, so nothing left by a refused image reaches the next one.
        Variant back{};
        EXPECT_EQ(host_.read(c.bytes, &back), -1);
        expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
    }

    // Empty bytes do nothing at all.
    host_.inits = 0;
    Variant untouched{};
    EXPECT_EQ(host_.read({}, &untouched), 0);
    EXPECT_EQ(host_.inits, 0);
    EXPECT_EQ(untouched.vObject, nullptr);

    for (const char* where : {"udtInit", "udtAlloc", "getScalarMemV", "addMember", "getMemType"}) {
        host_.failIn = where;
        Variant back{};
        // The good image has both a scalar and a composite member, so a single read passes through
        // all five callbacks.
        EXPECT_EQ(host_.read(good, &back), -1) << where;
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR) << where;
        // Only the code is compared, so the error is cleared by hand before the next callback is
        // tried.
        codCleanError();
    }
}

}  // namespace
