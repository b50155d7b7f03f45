// The client-server form of user-defined-type values: exact streams of the writer against bytes
// written out from the layout, flushing and nesting, the host's resources given back on failure,
// and the readers from memory and from a LOB over the same streams and over damaged ones.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "number/oxi_number_data.h"
#include "string/oxi_ascii_number.h"
#include "support/udt_cs_host.h"
#include "variant/var_variant.h"

namespace {

using udtcs::Host;

// Little-endian fields, as the writer's (x86-64) byte order puts them.
std::string u16(CodUint16 v)
{
    // The low byte goes first: u16(300) gives 0x2C 0x01. The braces build a string of exactly
    // these two characters, zero bytes included.
    return std::string{(char)(v & 0xFF), (char)(v >> 8)};
}
std::string u32(CodUint32 v)
{
    std::string s;
    for (int i = 0; i < 4; i++) {
        s += (char)((v >> (8 * i)) & 0xFF);
    }
    return s;
}
std::string u64(CodUint64 v)
{
    std::string s;
    for (int i = 0; i < 8; i++) {
        s += (char)((v >> (8 * i)) & 0xFF);
    }
    return s;
}
// Takes an int so that lengths and markers above 127, such as 0xFD, can be passed without a cast.
// The parentheses matter in the return: they choose the count-and-fill constructor, where braces
// would give a two-character string.
std::string byte(int b)
{
    return std::string(1, (char)b);
}
// Row head and properties.
std::string head(int rowType, CodUint32 count, CodUint64 toid, CodUint32 version = 3)
{
    // The parts add up to 1 + 1 + 4 + 4 + 8 = 18 bytes, the figure that the size sums in the tests
    // below start from. Version 3 is what the tests expect for values built without an explicit
    // version.
    return byte(rowType) + byte(0) + u32(count) + u32(version) + u64(toid);
}
// Puts the length prefix of a nested value before its bytes: one byte up to 250, 0xFB and two
// bytes up to 65535, 0xFC and four bytes beyond. A 23-byte object thus gets the single byte 23,
// and a 321-byte one gets 0xFB 0x41 0x01. Scalars follow another rule, where 252 still fits one
// byte and the two-byte form is marked 0xFD, so this helper must not be used for them.
std::string block(const std::string& nested)
{
    if (nested.size() < 251) {
        return byte((int)nested.size()) + nested;
    }
    if (nested.size() < 65536) {
        return byte(0xFB) + u16((CodUint16)nested.size()) + nested;
    }
    return byte(0xFC) + u32((CodUint32)nested.size()) + nested;
}

// Equal streams, or where they first differ (the streams are too long to print).
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want)
{
    if (got == want) {
        return ::testing::AssertionSuccess();
    }
    // Counts the common prefix. If one stream is merely the start of the other, this ends at the
    // shorter size, so "abc" against "abcd" reports a difference at 3.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        at++;
    }
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size() << ", first difference at "
                                         << at;
}

// One host serves a whole test as the source of values, the dictionary for reading and the counter
// of resources. What a test sets on it, such as failIn or maxMembers, stays in force for later
// calls until the test resets it.
class CsUdtTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(varInit(), 0);
        host_.checking();
    }
    // The writer's stream, with the host's resources checked to be all back.
    std::string write(Variant* v)
    {
        OxiCsUdtSrlzrCtx ctx;
        CodResult rc = host_.write(v, &ctx);
        // The balance is checked before the result is looked at, so a failed write has to give
        // back its stack entries and blocks just as a successful one does.
        EXPECT_EQ(host_.pushes, host_.pops);
        EXPECT_EQ(host_.liveBlocks(), 0u);
        if (rc != 0) {
            // Cannot be mistaken for a stream, since a stream starts with row type 0, 1 or 2 and
            // not with '<'.
            return "<failed>";
        }
        // On success the result is described by a temporary LOB coupon at lobHead, and the variant
        // in the context has to point at that same memory.
        const TempLobCoupon* c = reinterpret_cast<const TempLobCoupon*>(ctx.lobHead);
        EXPECT_EQ(ctx.varLob.type, DTYPE_BLOB);
        EXPECT_EQ(ctx.varLob.vLob.data, ctx.lobHead);
        EXPECT_EQ(c->head.couponSize, 40);
        EXPECT_EQ(c->head.varLobType, LOB_TEMP_COUPON);
        EXPECT_EQ(c->head.isInRow, 0);
        // One word carries two values: the end point in the low 16 bits and the stream's length
        // above them. For an 18-byte stream the upper part is 18.
        EXPECT_EQ(c->head.locator.word & 0xFFFF, Host::kEndPoint);
        EXPECT_EQ(c->head.locator.word >> 16, host_.output.size());
        EXPECT_EQ(c->cacheId, 0xFFFFFFFFu);
        return host_.output;
    }
    Host host_;
};

// With no members the stream is the head alone. Objects and records share row type 0, arrays have
// 1 and tables 2. The type id has eight different bytes, so a swapped byte order would show, and
// version 9 differs from the default of 3, so a version that was not passed on would show too.
TEST_F(CsUdtTest, ObjectWithoutMembersIsEighteenBytes)
{
    struct Case {
        CodUint8 type;
        int rowType;
    };
    for (const Case& c : {Case{DTYPE_UDT_OBJECT, 0}, Case{DTYPE_RECORD, 0}}) {
        EXPECT_EQ(write(host_.object(c.type, 0x1122334455667788ull, {}, 9)), head(c.rowType, 0, 0x1122334455667788ull, 9));
    }
    EXPECT_EQ(write(host_.collection(DTYPE_UDT_ARRAY, 5, {})), head(1, 0, 5));
    EXPECT_EQ(write(host_.collection(DTYPE_UDT_TABLE, 5, {})), head(2, 0, 5));
    EXPECT_EQ(head(0, 0, 0).size(), 18u);
}

TEST_F(CsUdtTest, ScalarMembersByTheTable)
{
    CodNumber n{};
    CodText text = {const_cast<CodChar*>("-12.5"), 5, 0};
    ASSERT_EQ(asciiNumberFromText(&text, &n), 0);
    Variant* number = host_.variant(DTYPE_NUMBER);
    number->vNumber = n;
    // The expected number bytes come from the library's own encoder, so this test checks where the
    // encoded number is put and how it is prefixed, not the encoding itself.
    CodUint8 encoded[20];
    CodBytes enc = {encoded, 0, 0};
    codEncodeNumber(&n, &enc);

    // Two kinds of null with different bytes in the stream: a variant that is itself null is
    // written as length 0, while a value the host's property reports as null is written as 0xFF,
    // even though it holds a 5.
    Variant* nullInStream = host_.nullOf(DTYPE_INTEGER);
    Variant* nullByProperty = host_.integer(5);
    host_.nullByProperty.insert(nullByProperty);
    // The lengths stand on both sides of the limit for scalars: 252 is the last to fit the
    // one-byte prefix and 253 the first to need 0xFD and two bytes.
    const std::string s252(252, 'x'), s253(253, 'y'), s300(300, 'z');
    Variant* v = host_.object(DTYPE_UDT_OBJECT, 77,
                              {host_.integer(7), host_.varchar("abc"), host_.varchar(""), host_.varchar(s252),
                               host_.varchar(s253), host_.varchar(s300), nullInStream, nullByProperty, number,
                               host_.blob("LOCATOR")});
    // Built member by member in the order of the object above. The empty string and the null
    // integer both end up as a lone zero byte.
    std::string expected = head(0, 10, 77) + byte(4) + u32(7) + byte(3) + "abc" + byte(0) + byte(252) + s252 +
                           byte(0xFD) + u16(253) + s253 + byte(0xFD) + u16(300) + s300 + byte(0) + byte(0xFF) +
                           byte((int)enc.size) + std::string(reinterpret_cast<char*>(encoded), enc.size) + byte(7) +
                           "LOCATOR";
    ASSERT_TRUE(sameBytes(write(v), expected));

    // The stream holds no member types, so the reader takes them from the dictionary entry of type
    // id 77. The entry needs one type per member, in order, and null members count too.
    host_.dict[77] = {{DTYPE_INTEGER, DTYPE_VARCHAR, DTYPE_VARCHAR, DTYPE_VARCHAR, DTYPE_VARCHAR, DTYPE_VARCHAR,
                       DTYPE_INTEGER, DTYPE_INTEGER, DTYPE_NUMBER, DTYPE_BLOB}};
    // Three ways to read the same bytes: from memory, from a LOB, and from a LOB with its head in
    // the data. The last setting has no meaning for memory, so that pair is skipped.
    for (bool asLob : {false, true}) {
        for (bool headInData : {false, true}) {
            if (!asLob && headInData) {
                continue;
            }
            SCOPED_TRACE(std::string(asLob ? "LOB" : "memory") + (headInData ? " with head in data" : ""));
            Variant back{};
            ASSERT_EQ(host_.read(expected, false, &back, asLob, headInData), 0) << codGetLastErrorMsg();
            const VarRecord& r = back.vRecord;
            EXPECT_EQ(back.type, DTYPE_UDT_OBJECT);
            EXPECT_TRUE(r.isObject);
            ASSERT_EQ(r.count, 10);
            // The members array has one slot more than count: after members 0 to 9, slot 10 holds
            // the type id as a BIGINT. Code that walks the members must stop at count.
            EXPECT_EQ(r.members[10]->type, DTYPE_BIGINT);
            EXPECT_EQ(r.members[10]->vInt64, 77);
            EXPECT_EQ(r.members[0]->vInt32, 7);
            EXPECT_EQ(std::string(r.members[1]->vText.str, r.members[1]->vText.len), "abc");
            // Written as an empty string, but a zero length reads back as null, so the difference
            // between the two is lost in the stream.
            EXPECT_TRUE(r.members[2]->isNull);
            EXPECT_EQ(std::string(r.members[5]->vText.str, r.members[5]->vText.len), s300);
            EXPECT_TRUE(r.members[6]->isNull);
            EXPECT_TRUE(r.members[7]->isNull);
            EXPECT_EQ(r.members[8]->type, DTYPE_NUMBER);
            EXPECT_EQ(memcmp(&r.members[8]->vNumber, &n, sizeof(n)), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(r.members[9]->vLob.data), r.members[9]->vLob.size),
                      "LOCATOR");
            // The counters run on across the reads, so comparing them after each one shows which
            // way of reading left something open.
            EXPECT_EQ(host_.opens, host_.closes);
        }
    }
}

TEST_F(CsUdtTest, NestedValuesTakeTheirLengthPrefix)
{
    // Nested objects of 18 + 3 + 300 bytes (0xFB) and of 18 + 9 * (3 + 8000) bytes (0xFC, and
    // several flushes of the 8192-byte work buffer), a short one, and a null one.
    const std::string s300(300, 'm'), s8000(8000, 'q');
    Variant* mid = host_.object(DTYPE_UDT_OBJECT, 2, {host_.varchar(s300)});
    std::vector<Variant*> bigMembers;
    for (int i = 0; i < 9; i++) {
        bigMembers.push_back(host_.varchar(s8000));
    }
    Variant* big = host_.object(DTYPE_UDT_OBJECT, 3, bigMembers);
    Variant* small = host_.object(DTYPE_UDT_OBJECT, 4, {host_.integer(1)});
    Variant* none = host_.object(DTYPE_UDT_OBJECT, 4, {host_.integer(2)});
    // The object still holds an integer, but its property says null, so the stream gets the single
    // byte 0xFF and nothing of its head or member.
    host_.nullByProperty.insert(none);
    Variant* list = host_.collection(DTYPE_UDT_ARRAY, 6, {host_.integer(10), host_.integer(11)});
    Variant* top = host_.object(DTYPE_UDT_OBJECT, 1, {mid, big, small, none, list});

    std::string midBytes = head(0, 1, 2) + byte(0xFD) + u16(300) + s300;
    std::string bigBytes = head(0, 9, 3);
    for (int i = 0; i < 9; i++) {
        bigBytes += byte(0xFD) + u16(8000) + s8000;
    }
    std::string smallBytes = head(0, 1, 4) + byte(4) + u32(1);
    std::string listBytes = head(1, 2, 6) + byte(4) + u32(10) + byte(4) + u32(11);
    ASSERT_EQ(midBytes.size(), 321u);
    ASSERT_EQ(bigBytes.size(), 72045u);
    // The prefixes follow the nested sizes: 321 takes 0xFB, 72045 takes 0xFC, the small object of
    // 18 + 5 = 23 bytes and the list of 18 + 2 * 5 = 28 bytes take one byte each, and the null
    // object is 0xFF without a length.
    std::string expected = head(0, 5, 1) + byte(0xFB) + u16(321) + midBytes + byte(0xFC) + u32(72045) + bigBytes +
                           block(smallBytes) + byte(0xFF) + byte((int)listBytes.size()) + listBytes;
    ASSERT_TRUE(sameBytes(write(top), expected));

    // Entries are keyed by the type id in each nested head, so the small object and the null one
    // share entry 4. The list is declared as a table here while its row type says array; it still
    // reads back as an array. The 50 in entry 6 is the collection's limit.
    host_.dict[1] = {{DTYPE_UDT_OBJECT, DTYPE_UDT_OBJECT, DTYPE_UDT_OBJECT, DTYPE_UDT_OBJECT, DTYPE_UDT_TABLE}};
    host_.dict[2] = {{DTYPE_VARCHAR}};
    host_.dict[3] = {std::vector<CodUint8>(9, DTYPE_VARCHAR)};
    host_.dict[4] = {{DTYPE_INTEGER}};
    host_.dict[6] = {{DTYPE_INTEGER}, 50};
    for (bool asLob : {false, true}) {
        Variant back{};
        // Reads the expected bytes, not the writer's output, so the reader is tested against the
        // layout and not merely against its counterpart.
        ASSERT_EQ(host_.read(expected, false, &back, asLob), 0) << codGetLastErrorMsg();
        const VarRecord& r = back.vRecord;
        ASSERT_EQ(r.count, 5);
        EXPECT_EQ(r.members[0]->vRecord.count, 1);
        EXPECT_EQ(r.members[0]->vRecord.members[0]->vText.len, 300u);
        EXPECT_EQ(r.members[1]->vRecord.count, 9);
        EXPECT_EQ(r.members[1]->vRecord.members[8]->vText.len, 8000u);
        EXPECT_EQ(r.members[1]->vRecord.members[9]->vInt64, 3);  // the type id in the last slot
        // The object has one member, so its type id sits in slot 1.
        EXPECT_EQ(r.members[2]->vRecord.members[1]->vInt64, 4);
        EXPECT_TRUE(r.members[3]->isNull);
        EXPECT_EQ(r.members[4]->type, DTYPE_UDT_ARRAY);
        const VarVarray& a = r.members[4]->vArray;
        EXPECT_EQ(a.limit, 50u);
        ASSERT_EQ(a.members->variants->count, 2u);
        EXPECT_EQ(static_cast<Variant*>(objArrayGet2(a.members->variants, 1))->vInt32, 11);
        EXPECT_EQ(a.members->owner, &host_);
        EXPECT_EQ(host_.opens, host_.closes);
    }
}

TEST_F(CsUdtTest, CollectionsReadBackTheirElementsInOrder)
{
    std::vector<std::string> texts = {"1", "-2.5", "1e10"};
    std::vector<CodNumber> numbers(texts.size());
    // Row type 2 with four elements: the three numbers and the null added after the loop, which
    // takes a zero byte.
    std::string expected = head(2, 4, 8);
    std::vector<Variant*> elements;
    for (size_t i = 0; i < texts.size(); i++) {
        CodText t = {const_cast<CodChar*>(texts[i].c_str()), (CodUint32)texts[i].size(), 0};
        ASSERT_EQ(asciiNumberFromText(&t, &numbers[i]), 0);
        Variant* e = host_.variant(DTYPE_NUMBER);
        e->vNumber = numbers[i];
        elements.push_back(e);
        CodUint8 enc[20];
        CodBytes b = {enc, 0, 0};
        codEncodeNumber(&numbers[i], &b);
        expected += byte((int)b.size) + std::string(reinterpret_cast<char*>(enc), b.size);
    }
    elements.push_back(host_.nullOf(DTYPE_NUMBER));
    expected += byte(0);
    ASSERT_TRUE(sameBytes(write(host_.collection(DTYPE_UDT_TABLE, 8, elements)), expected));

    host_.dict[8] = {{DTYPE_NUMBER}, 100};
    Variant back{};
    // The second argument is true for a top-level collection and false for a top-level object.
    ASSERT_EQ(host_.read(expected, true, &back), 0) << codGetLastErrorMsg();
    // The value was written as a table, yet the reader gives it the array type.
    EXPECT_EQ(back.type, DTYPE_UDT_ARRAY);
    const VarrayMembers* m = back.vArray.members;
    ASSERT_EQ(m->variants->count, 4u);
    EXPECT_EQ(back.vArray.limit, 100u);
    // The definition is the dictionary's own entry, compared by address, and not a copy of it.
    EXPECT_EQ(back.vArray.udtDef, &host_.dict[8]);
    EXPECT_EQ(m->bifId, 0);
    EXPECT_EQ(m->flags, 0);
    EXPECT_EQ(m->deleteCount, 0u);
    for (size_t i = 0; i < numbers.size(); i++) {
        const Variant* e = static_cast<Variant*>(objArrayGet2(m->variants, (CodUint32)i));
        EXPECT_EQ(e->type, DTYPE_NUMBER);
        EXPECT_EQ(memcmp(&e->vNumber, &numbers[i], sizeof(CodNumber)), 0) << texts[i];
    }
    EXPECT_TRUE(static_cast<Variant*>(objArrayGet2(m->variants, 3))->isNull);

    // An empty collection still takes its element type, definition and limit from the dictionary.
    host_.dict[10] = {{DTYPE_INTEGER}, 5};
    Variant empty{};
    ASSERT_EQ(host_.read(head(2, 0, 10), true, &empty), 0) << codGetLastErrorMsg();
    EXPECT_EQ(empty.vArray.members->variants->count, 0u);
    EXPECT_EQ(empty.vArray.limit, 5u);
    EXPECT_EQ(empty.vArray.udtDef, &host_.dict[10]);

    // A null object element keeps its place among the others.
    host_.dict[9] = {{DTYPE_UDT_OBJECT}};
    host_.dict[4] = {{DTYPE_INTEGER}};
    // Each of the two objects is 18 + 5 = 23 bytes behind a one-byte length, with the lone 0xFF
    // between them.
    std::string objects =
        head(1, 3, 9) + block(head(0, 1, 4) + byte(4) + u32(1)) + byte(0xFF) + block(head(0, 1, 4) + byte(4) + u32(3));
    Variant arr{};
    ASSERT_EQ(host_.read(objects, true, &arr), 0) << codGetLastErrorMsg();
    ASSERT_EQ(arr.vArray.members->variants->count, 3u);
    // Index 1 must be null and index 2 must hold the 3. Had the null been dropped, the last object
    // would have moved up to index 1.
    EXPECT_TRUE(static_cast<Variant*>(objArrayGet2(arr.vArray.members->variants, 1))->isNull);
    EXPECT_EQ(static_cast<Variant*>(objArrayGet2(arr.vArray.members->variants, 2))->vRecord.members[0]->vInt32, 3);
}

// Variant is packed to 4, so the caller's record may hold the collection 4 bytes off an 8-byte
// boundary (after a 32-bit member): the reader fills it as it fills an aligned one.
TEST_F(CsUdtTest, CollectionReadIntoAValueOffAnEightByteBoundary)
{
    struct alignas(8) Slot {
        CodUint32 before;
        Variant v;
    };
    // The four bytes of the first member put the value at offset 4. If the packing of Variant
    // changed, the offset could become 8 and the test would pass without testing anything, so the
    // build stops instead.
    static_assert(offsetof(Slot, v) % 8 == 4, "the value sits off an 8-byte boundary");
    host_.dict[10] = {{DTYPE_INTEGER}, 5};
    Slot slot{};
    ASSERT_EQ(host_.read(head(2, 0, 10), true, &slot.v), 0) << codGetLastErrorMsg();
    // read out by value: a reference to the pointer member would itself be misaligned
    const CodPointer udtDef = slot.v.vArray.udtDef;
    const VarrayMembers* members = slot.v.vArray.members;
    EXPECT_EQ(slot.v.type, DTYPE_UDT_ARRAY);
    EXPECT_EQ(udtDef, &host_.dict[10]);
    EXPECT_EQ(slot.v.vArray.limit, 5u);
    EXPECT_EQ(members->variants->count, 0u);
}

TEST_F(CsUdtTest, WriterFailuresGiveEverythingBack)
{
    // A scalar cannot be the top-level value; it is refused as an invalid datatype.
    EXPECT_EQ(write(host_.integer(1)), "<failed>");
    expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
    Variant* inner = host_.object(DTYPE_UDT_OBJECT, 2, {host_.varchar("in")});
    // The value has to lead the writer through each callback named below. The text of 9000 bytes
    // is larger than the 8192-byte work buffer, so bytes must be handed on before the value is
    // finished, and there are a nested object and a LOB as well.
    Variant* top = host_.object(DTYPE_UDT_OBJECT, 1, {host_.varchar(std::string(9000, 'f')), inner,
                                                      host_.blob("L"), host_.integer(4)});
    for (const char* where : {"getProperty", "stackPush", "appendBytes", "append", "varLobGetLengthb", "moveVmList",
                              "prepareLobData"}) {
        SCOPED_TRACE(where);
        // The named callback fails with an internal error that carries its name, which must reach
        // the caller unchanged. The checks in write() show that nothing is held after stopping at
        // that point.
        host_.failIn = where;
        EXPECT_EQ(write(top), "<failed>");
        expectError(ERR_CMM_INTERNAL_ERROR, (std::string("internal error: ") + where).c_str());
    }
    // Without this the last callback would go on failing and hide the invalid datatype errors
    // expected below.
    host_.failIn.clear();
    // An index-by table holds a tree, not an element array.
    Variant* indexBy = host_.collection(DTYPE_UDT_TABLE, 5, {host_.integer(1)});
    indexBy->vArray.members->flags = VARRAY_INDEX_BY_TABLE;
    EXPECT_EQ(write(indexBy), "<failed>");
    expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
    // A member count beyond the members the value holds.
    host_.props[inner].memCount = 2;
    EXPECT_EQ(write(top), "<failed>");
    expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
}

TEST_F(CsUdtTest, ReadersRefuseWhatTheyCannotRead)
{
    host_.dict[1] = {{DTYPE_INTEGER, DTYPE_UDT_OBJECT}};
    host_.dict[2] = {{DTYPE_INTEGER}};
    // 18 + 5 = 23 bytes, so the good stream below has 18 + 5 + 1 + 23 = 47. The shortened cases
    // are cut from it.
    const std::string inner = head(0, 1, 2) + byte(4) + u32(5);
    const std::string good = head(0, 2, 1) + byte(4) + u32(7) + block(inner);
    {
        Variant back{};
        // The undamaged stream must read first, so that the refusals below can be put down to the
        // damage and not to the dictionary.
        ASSERT_EQ(host_.read(good, false, &back), 0) << codGetLastErrorMsg();
    }
    host_.dict[3] = {{DTYPE_UDT_OBJECT}};
    // Starts from an object with no members and wraps it 300 times in an object of type 3, whose
    // single member is an object. Every length is right, so the depth is the one thing to refuse.
    std::string deep = head(0, 0, 4);
    host_.dict[4] = {{}};
    for (int i = 0; i < 300; i++) {
        deep = head(0, 1, 3) + block(deep);
    }
    // Cutting at 10 leaves the head without its type id (1 + 1 + 4 + 4 bytes are kept). Cutting at
    // 21 keeps the 18-byte head, the length byte and two of the integer's four bytes. Dropping the
    // last byte leaves the nested block one short of its stated 23. The cuts are repeated through
    // a LOB, where the input arrives by another route.
    const struct {
        const char* what;
        std::string bytes;
        bool asLob;
    } cases[] = {
        {"one byte", "x", false},
        {"properties cut", good.substr(0, 10), false},
        {"properties cut in a LOB", good.substr(0, 10), true},
        {"member cut", good.substr(0, 21), false},
        {"member cut in a LOB", good.substr(0, 21), true},
        {"nested block cut", good.substr(0, good.size() - 1), false},
        {"nested block cut in a LOB", good.substr(0, good.size() - 1), true},
        {"count differs from the dictionary", head(0, 1, 1) + byte(4) + u32(7), false},
        {"count beyond the input", head(0, 70000, 1) + byte(4), false},
        {"nested length past its parent", head(0, 2, 1) + byte(4) + u32(7) + byte(0xFB) + u16(60000) + inner, false},
        {"nested length past the end of a LOB", head(0, 2, 1) + byte(4) + u32(7) + byte(0xFC) + u32(0xF0000000u) + inner,
         true},
        {"nested block without its head", head(0, 2, 1) + byte(4) + u32(7) + byte(1) + byte(0), false},
        {"nesting too deep", deep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant back{};
        EXPECT_EQ(host_.read(c.bytes, false, &back, c.asLob), -1);
        expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
        EXPECT_EQ(host_.opens, host_.closes);
    }

    // A type that has a name but no reader is reported as not implemented, with that name in the
    // message.
    host_.dict[5] = {{DTYPE_UNUSED1}};
    Variant back{};
    EXPECT_EQ(host_.read(head(0, 1, 5) + byte(1) + "x", false, &back), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED,
                (std::string("feature \"") + getTypeName(DTYPE_UNUSED1) + "\" has not been implemented yet").c_str());
    // A type number the reader does not know at all is an internal error instead, since it comes
    // from the dictionary and not from the stream.
    host_.dict[6] = {{100}};
    EXPECT_EQ(host_.read(head(0, 1, 6) + byte(1) + "x", false, &back), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unexpected datatype");

    // The good stream's outer object has two members, one more than the host now accepts.
    host_.maxMembers = 1;
    EXPECT_EQ(host_.read(good, false, &back), -1);
    expectError(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
    // The same refusal, but now the failure must surface as an internal error in place of the
    // invalid datatype.
    host_.refuseSilently = true;
    EXPECT_EQ(host_.read(good, false, &back), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    // Only the error code was compared, so the error is cleared by hand before the next cases.
    codCleanError();
    // Lifts the member limit again; otherwise the reads below could be refused for it before
    // reaching the callback under test.
    host_.maxMembers = 100000;

    for (const char* where : {"openDictByFather", "readVarLob"}) {
        host_.failIn = where;
        // Read as a LOB, because readVarLob has no part in reading from memory.
        EXPECT_EQ(host_.read(good, false, &back, true), -1) << where;
        expectError(ERR_CMM_INTERNAL_ERROR, (std::string("internal error: ") + where).c_str());
    }
    EXPECT_EQ(host_.opens, host_.closes);
}

}  // namespace
