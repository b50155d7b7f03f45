// Variant and its per-value services: the record layouts, attaching stored bytes and the
// registration of the attach procedures, the stored form, sizes, the partition hash, keeping
// work-stack results, signs and NULL members.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "collection/oxi_array.h"
#include "infra/error_fixture.h"
#include "memory/oxi_allocator.h"
#include "support/var_test_host.h"
#include "variant/var_attach.h"
#include "variant/var_variant.h"

namespace {

using vartest::setText;

// 32-bit FNV-1 over the bytes, as the partition hash is defined.
CodUint32 fnv1(std::vector<CodUint8> bytes)
{
    // Unsigned arithmetic wraps modulo 2^32, as the hash requires. Multiplying before the
    // exclusive or is what makes this FNV-1; the opposite order is FNV-1a and gives other values.
    CodUint32 h = 0x811C9DC5u;
    for (CodUint8 b : bytes) {
        h *= 16777619u;
        h ^= b;
    }
    return h;
}

// The variant is zeroed first, so it starts as a non-NULL value with an empty payload, and a test
// sets only the fields it is about.
Variant typed(int type)
{
    Variant v{};
    v.type = static_cast<CodUint8>(type);
    return v;
}

// The value is the coefficient times ten to the power exp, so number(150, -2) is 1.50. Only the
// lowest 64 bits of the coefficient are filled.
CodNumber number(CodUint64 coefficient, CodInt16 exp, bool negative = false)
{
    CodNumber n{};
    n.value.item64[0] = coefficient;
    n.sign = negative ? 1 : 0;
    n.exp = exp;
    return n;
}

// Fixes offsets and bit positions by number. Stored bytes are read through these records, so a
// moved field would change the meaning of existing data without a compile error.
TEST(VariantLayoutTest, RecordsAsDrawn)
{
    EXPECT_EQ(sizeof(Variant), 24u);
    EXPECT_EQ(offsetof(Variant, ctrl), 20u);
    Variant v{};
    v.type = DTYPE_VARCHAR;
    v.isNull = COD_TRUE;
    EXPECT_EQ(v.ctrl, 0x0100u | DTYPE_VARCHAR);  // type byte first, then the null flag
    EXPECT_EQ(offsetof(VarLob, size), 8u);
    EXPECT_EQ(offsetof(VarLob, cursor), 12u);
    EXPECT_EQ(offsetof(VarRecord, members), 8u);
    EXPECT_EQ(offsetof(VarVarray, limit), 16u);
    EXPECT_EQ(sizeof(VarRowId), 16u);
    EXPECT_EQ(sizeof(DateTimeFormat), 72u);

    // An in-row temporary LOB head of 5 data bytes, one byte per character, as calculated.
    VarLobHead head{};
    // The coupon size counts the 12 head bytes as well as the data, which gives the 17 in the
    // expected bytes.
    head.couponSize = 5 + 12;
    head.charLen = 1;
    head.isValidTempLob = 1;
    head.isInRow = 1;
    head.varLobType = LOB_TEMP_COUPON;
    head.isCalcTemp = 1;
    CodUint8 bytes[20];
    memcpy(bytes, &head, sizeof(bytes));
    const CodUint8 expected[12] = {0, 0, 0, 0, 0, 0, 0, 0, 17, 0, 0x09, 0x43};
    EXPECT_EQ(memcmp(bytes, expected, sizeof(expected)), 0);
    // Clearing this flag turns the last head byte from 0x43 into 0x03, so the flag is bit 0x40 of
    // that byte.
    head.isCalcTemp = 0;
    memcpy(bytes, &head, sizeof(bytes));
    EXPECT_EQ(bytes[11], 0x03);

    VarRowId rowId{};
    rowId.file = 5;
    rowId.block = 3;
    // The file number fills the low 6 bits and the block number starts right above them: 5 + 3 x
    // 64 = 197.
    EXPECT_EQ(rowId.value & 0xFFFFFFFFu, 5u | (3u << 6));
}

// Adds nothing to its base; it gives the attach tests a suite name of their own.
class AttachTest : public CleanErrorTest {};

TEST_F(AttachTest, ProceduresByType)
{
    struct Case {
        int type;
        VarAttach attach;
    } cases[] = {
        {DTYPE_BOOL, attachVarBool},
        {DTYPE_TINYINT, attachVarInt8},
        {DTYPE_SMALLINT, attachVarInt16},
        {DTYPE_INTEGER, attachVarInt32},
        {DTYPE_BIGINT, attachVarInt64},
        {DTYPE_UTINYINT, attachVarUint8},
        {DTYPE_USMALLINT, attachVarUint16},
        {DTYPE_UINTEGER, attachVarUint32},
        {DTYPE_UBIGINT, attachVarUint64},
        {DTYPE_FLOAT, attachVarFloat},
        {DTYPE_DOUBLE, attachVarDouble},
        {DTYPE_NUMBER, attachVarNumber},
        {DTYPE_DATE, attachVarDate},
        {DTYPE_SHORTTIME, attachVarShortTime},
        {DTYPE_TIMESTAMP, attachVarTimestamp},
        {DTYPE_TIMESTAMP_LTZ, attachVarTimestampLtz},
        {DTYPE_TIMESTAMP_TZ, attachVarTimestampTz},
        {DTYPE_YM_INTERVAL, attachVarYMInterval},
        {DTYPE_DS_INTERVAL, attachVarDSInterval},
        {DTYPE_CHAR, attachVarString},
        {DTYPE_NCHAR, attachVarString},
        {DTYPE_VARCHAR, attachVarString},
        {DTYPE_NVARCHAR, attachVarString},
        {DTYPE_RAW, attachVarBinary},
        {DTYPE_BIT, attachVarBinary},
        {DTYPE_CLOB, attachVarLob},
        {DTYPE_BLOB, attachVarLob},
        {DTYPE_JSON, attachVarLob},
        {DTYPE_XML, attachVarLob},
        {DTYPE_NCLOB, attachVarNLob},
        {DTYPE_ROWID, attachVarRowId},
        {DTYPE_UDT_OBJECT, attachUdtObject},
        {DTYPE_UDT_ARRAY, attachUdtVarray},
        {DTYPE_UDT_TABLE, attachUdtTable},
        {DTYPE_NUMERIC_FLOAT, attachVarNumber},
    };
    // Types that are missing from the table keep a null entry, so the loop below also proves that
    // they have no procedure. A newly registered type needs a row here.
    std::vector<CodPointer> expected(__DTYPE_COUNT__, nullptr);
    for (const Case& c : cases) {
        expected[c.type] = reinterpret_cast<CodPointer>(c.attach);
    }
    for (int t = 0; t < __DTYPE_COUNT__; t++) {
        EXPECT_EQ(gAttachArray.procs[t], expected[t]) << t;
    }
}

TEST_F(AttachTest, IntegersWidenBySign)
{
    // Narrow input is widened according to the target's signedness. The bytes 00 80 are 0x8000
    // with the low byte first, which is -32768 for a signed target and 32768 for an unsigned one.
    struct Case {
        VarAttach attach;
        std::vector<CodUint8> bytes;
        CodInt64 expected;  // read through the target's width below
        int width;
        bool isSigned;
    } cases[] = {
        {attachVarInt64, {0xFF, 0xFF, 0xFF, 0xFF}, -1, 8, true},
        {attachVarUint64, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295LL, 8, false},
        {attachVarInt64, {0x80}, -128, 8, true},
        {attachVarInt64, {1, 2, 3, 4, 5, 6, 7, 8}, 0x0807060504030201LL, 8, true},
        {attachVarInt32, {0x00, 0x80}, -32768, 4, true},
        {attachVarUint32, {0x00, 0x80}, 32768, 4, false},
        {attachVarInt16, {0xFE}, -2, 2, true},
        {attachVarUint16, {0xFE}, 254, 2, false},
        {attachVarInt16, {0x34, 0x12}, 0x1234, 2, true},
    };
    for (const Case& c : cases) {
        // The row is const, but CodBytes takes a mutable pointer, so the bytes are copied for the
        // call.
        std::vector<CodUint8> in = c.bytes;
        CodBytes bytes = {in.data(), static_cast<CodUint32>(in.size()), 0};
        Variant v{};
        // An arbitrary pattern, so that a procedure that touches the type or the null flag is
        // caught.
        v.ctrl = 0xA5A5A5A5u;
        ASSERT_EQ(c.attach(&bytes, &v), 0);
        // The union is read through the member the procedure wrote. An Int32 of -32768 read as
        // vInt64 would bring in the bytes beside it and give another number.
        CodInt64 got = c.width == 8   ? v.vInt64
                       : c.width == 4 ? (c.isSigned ? v.vInt32 : static_cast<CodInt64>(v.vUint32))
                                      : (c.isSigned ? v.vInt16 : static_cast<CodInt64>(v.vUint16));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(v.ctrl, 0xA5A5A5A5u);  // the control word is the caller's
    }
}

TEST_F(AttachTest, UnknownSizesRefused)
{
    // None of these sizes is a stored width the procedure accepts. An integer source may be
    // narrower than its target but not wider, a 4-byte float is not widened to a double, and a
    // zoned timestamp needs 12 bytes.
    struct Case {
        VarAttach attach;
        CodUint32 size;
    } cases[] = {
        {attachVarInt64, 3}, {attachVarUint64, 16}, {attachVarInt32, 8}, {attachVarUint32, 3},
        {attachVarInt16, 4}, {attachVarUint16, 0},  {attachVarDouble, 4}, {attachVarTimestampTz, 8},
    };
    // As long as the largest size in the table, so that no size given exceeds the real buffer.
    CodUint8 in[16] = {};
    for (const Case& c : cases) {
        CodBytes bytes = {in, c.size, 0};
        Variant v{};
        EXPECT_EQ(c.attach(&bytes, &v), -1);
        expectError(ERR_CMM_INTERNAL_ERROR, "internal error: invalid attach");
    }
}

TEST_F(AttachTest, AliasesAndImages)
{
    CodUint8 text[] = {'a', 'b', 'c'};
    CodBytes bytes = {text, 3, 7};
    Variant v{};
    ASSERT_EQ(attachVarString(&bytes, &v), 0);
    // The variant points at the input and holds no copy, so the input must outlive it.
    EXPECT_EQ(static_cast<CodChar*>(v.vText.str), reinterpret_cast<CodChar*>(text));
    EXPECT_EQ(v.vText.len, 3u);
    ASSERT_EQ(attachVarBinary(&bytes, &v), 0);
    // The third field of the byte descriptor, set to 7 above, is carried over as well.
    EXPECT_EQ(v.vBytes.reserved, 7u);
    // A non-null cursor is put in first; otherwise the check that attaching clears it would prove
    // nothing.
    v.vLob.cursor = &v;
    ASSERT_EQ(attachVarLob(&bytes, &v), 0);
    EXPECT_EQ(static_cast<CodUint8*>(v.vLob.data), text);
    EXPECT_EQ(v.vLob.size, 3u);
    EXPECT_EQ(static_cast<CodPointer>(v.vLob.cursor), nullptr);

    // The bias is a signed 16-bit number after the 8-byte stamp: C4 FF is 0xFFC4, which is -60.
    CodUint8 tz[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0xC4, 0xFF, 0, 0};  // stamp 1, bias -60
    CodBytes tzBytes = {tz, 12, 0};
    ASSERT_EQ(attachVarTimestampTz(&tzBytes, &v), 0);
    EXPECT_EQ(v.vTimestampZone.stamp, 1);
    EXPECT_EQ(v.vTimestampZone.bias, -60);

    // The stored form is only the 8-byte stamp, so the precision has to come from the caller and
    // must survive the attach.
    v.vTimestamp.precision = 3;
    CodUint8 stamp[8] = {0x10};
    CodBytes stampBytes = {stamp, 8, 0};
    ASSERT_EQ(attachVarTimestamp(&stampBytes, &v), 0);
    EXPECT_EQ(v.vTimestamp.stamp, 0x10);
    EXPECT_EQ(v.vTimestamp.precision, 3);  // left as it was
}

TEST_F(AttachTest, RegisteredOnce)
{
    // The registry is global to the process, so another test may already have called this. The
    // checks hold whether or not this is the first call.
    ASSERT_EQ(varInit(), 0);
    ASSERT_NE(gAttachArray.id, TYPE_PROC_ARRAY_UNREGISTERED);
    // The id is the position of the array in the registry.
    EXPECT_EQ(gTypeDeclSet.arrays[gAttachArray.id], &gAttachArray);
    // Read after the first call, so that the second one has to leave it unchanged.
    CodUint32 count = gTypeDeclSet.arrayCount;
    EXPECT_EQ(varInit(), 0);
    EXPECT_EQ(gTypeDeclSet.arrayCount, count);
}

TEST(VariantServicesTest, DetachGivesTheStoredForm)
{
    struct Case {
        int type;
        CodUint32 size;
    } fixed[] = {
        {DTYPE_BOOL, 1},      {DTYPE_TINYINT, 1},       {DTYPE_UTINYINT, 1},      {DTYPE_SMALLINT, 2},
        {DTYPE_USMALLINT, 2}, {DTYPE_INTEGER, 4},       {DTYPE_UINTEGER, 4},      {DTYPE_FLOAT, 4},
        {DTYPE_YM_INTERVAL, 4}, {DTYPE_BIGINT, 8},      {DTYPE_UBIGINT, 8},       {DTYPE_DOUBLE, 8},
        {DTYPE_DATE, 8},      {DTYPE_SHORTTIME, 8},     {DTYPE_TIMESTAMP, 8},     {DTYPE_TIMESTAMP_LTZ, 8},
        {DTYPE_DS_INTERVAL, 8}, {DTYPE_NUMBER, 20},     {DTYPE_NUMERIC_FLOAT, 20}, {DTYPE_TIMESTAMP_TZ, 12},
        {DTYPE_ROWID, 16},
    };
    for (const Case& c : fixed) {
        Variant v = typed(c.type);
        CodBytes bytes{};
        varDetach(&v, &bytes);
        // Values of fixed size are not copied: the bytes lie in the variant itself and are valid
        // only as long as it lives.
        EXPECT_EQ(bytes.data, v.vArea) << c.type;
        EXPECT_EQ(bytes.size, c.size) << c.type;
    }
    char text[] = "hello";
    // For these types detaching returns the payload pointer, not the variant's own area. setText
    // can fill in all four because their pointer and length share the same place in the union.
    for (int type : {DTYPE_VARCHAR, DTYPE_RAW, DTYPE_CLOB, DTYPE_BIT}) {
        Variant v = typed(type);
        setText(&v, text, 5);
        CodBytes bytes{};
        varDetach(&v, &bytes);
        EXPECT_EQ(static_cast<CodUint8*>(bytes.data), reinterpret_cast<CodUint8*>(text));
        EXPECT_EQ(bytes.size, 5u);
    }
}

TEST(VariantServicesTest, Sizes)
{
    CodUint8 b05[] = {0x05};
    CodUint8 b00[] = {0x00};
    CodUint8 bFF01[] = {0xFF, 0x01};
    // A BIT value is measured in significant bits, with the low byte first: 0x05 is 101 and gives
    // 3, FF 01 is 0x01FF and gives 9, and zero still counts as 1. The other types give bytes, and
    // the result has 16 bits, so a length of 0x12345 comes back as 0x2345. NULL does not change
    // the size of a fixed type, as the zoned timestamp shows.
    struct Case {
        int type;
        bool isNull;
        CodUint8* bytes;
        CodUint32 len;
        CodUint16 expected;
    } cases[] = {
        {DTYPE_BIT, false, b05, 1, 3},
        {DTYPE_BIT, false, b00, 1, 1},
        {DTYPE_BIT, false, bFF01, 2, 9},
        {DTYPE_VARCHAR, false, bFF01, 7, 7},
        {DTYPE_RAW, false, bFF01, 2, 2},
        {DTYPE_CLOB, true, nullptr, 0, 1},
        {DTYPE_CLOB, false, bFF01, 2, 8000},
        {DTYPE_JSON, false, bFF01, 2, 8000},
        {DTYPE_NUMBER, false, nullptr, 0, 20},
        {DTYPE_TIMESTAMP_TZ, true, nullptr, 0, 12},
        {DTYPE_UNKNOWN, true, nullptr, 0, 1},
        {DTYPE_UNKNOWN, false, nullptr, 0x12345, 0x2345},
        {DTYPE_RECORD, false, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        Variant v = typed(c.type);
        v.isNull = c.isNull;
        // Passing 7 for a 2-byte array works because the VARCHAR size is taken from the length and
        // the text itself is not read.
        setText(&v, reinterpret_cast<char*>(c.bytes), c.len);
        EXPECT_EQ(varGetSize(&v), c.expected) << c.type;
    }
}

TEST(VariantHashTest, IntegersByTheirWidenedBytes)
{
    // Values narrower than 4 bytes are widened to 4 by their own sign before hashing. So a TINYINT
    // of -1 and a UTINYINT of 255, which share the stored byte FF, hash differently. The 8-byte
    // types are hashed over all 8 bytes.
    struct Case {
        int type;
        CodInt64 value;
        std::vector<CodUint8> bytes;
    } cases[] = {
        {DTYPE_TINYINT, -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {DTYPE_UTINYINT, 255, {0xFF, 0x00, 0x00, 0x00}},
        {DTYPE_BOOL, 1, {0x01, 0x00, 0x00, 0x00}},
        {DTYPE_SMALLINT, -2, {0xFE, 0xFF, 0xFF, 0xFF}},
        {DTYPE_USMALLINT, 0xFFFE, {0xFE, 0xFF, 0x00, 0x00}},
        {DTYPE_INTEGER, 0x01020304, {0x04, 0x03, 0x02, 0x01}},
        {DTYPE_YM_INTERVAL, -13, {0xF3, 0xFF, 0xFF, 0xFF}},
        {DTYPE_BIGINT, -2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {DTYPE_DS_INTERVAL, 1, {0x01, 0, 0, 0, 0, 0, 0, 0}},
        {DTYPE_DATE, 0x0102, {0x02, 0x01, 0, 0, 0, 0, 0, 0}},
        {DTYPE_TIMESTAMP, 0x0102, {0x02, 0x01, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Variant v = typed(c.type);
        // The value goes in through the member of its own width, since the hash has to pick that
        // same member by type.
        switch (c.type) {
            case DTYPE_TINYINT:
                v.vInt8 = static_cast<CodInt8>(c.value);
                break;
            case DTYPE_UTINYINT:
            case DTYPE_BOOL:
                v.vUint8 = static_cast<CodUint8>(c.value);
                break;
            case DTYPE_SMALLINT:
                v.vInt16 = static_cast<CodInt16>(c.value);
                break;
            case DTYPE_USMALLINT:
                v.vUint16 = static_cast<CodUint16>(c.value);
                break;
            case DTYPE_INTEGER:
            case DTYPE_YM_INTERVAL:
                v.vInt32 = static_cast<CodInt32>(c.value);
                break;
            // Covers the types stored in 8 bytes: BIGINT, the day interval, DATE and TIMESTAMP.
            default:
                v.vInt64 = c.value;
                break;
        }
        // Bytes of the union beyond the value must not count.
        if (c.type == DTYPE_TINYINT || c.type == DTYPE_UTINYINT || c.type == DTYPE_BOOL) {
            v.vArea[1] = 0x77;
        }
        EXPECT_EQ(varHash(&v), fnv1(c.bytes)) << c.type;
    }
}

TEST(VariantHashTest, NumbersTextsAndUnhashed)
{
    Variant a = typed(DTYPE_NUMBER);
    // 150 x 10^-2 and 15 x 10^-1 are the same number, so trailing zeros must be removed before the
    // hash is taken. Otherwise equal values could land in different partitions.
    a.vNumber = number(150, -2);
    Variant b = typed(DTYPE_NUMBER);
    b.vNumber = number(15, -1);
    EXPECT_EQ(varHash(&a), varHash(&b));
    Variant zero1 = typed(DTYPE_NUMBER);
    zero1.vNumber = number(0, 0);
    Variant zero2 = typed(DTYPE_NUMBER);
    zero2.vNumber = number(0, -2);
    EXPECT_NE(varHash(&zero1), varHash(&zero2));  // a zero keeps its exponent

    char abc[] = "abc";
    for (int type : {DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_NVARCHAR, DTYPE_RAW, DTYPE_JSON}) {
        Variant v = typed(type);
        setText(&v, abc, 3);
        EXPECT_EQ(varHash(&v), fnv1({'a', 'b', 'c'})) << type;
    }
    // A trailing blank is hashed like any other character, even for CHAR, so texts that differ
    // only in padding get different hashes.
    Variant padded = typed(DTYPE_CHAR);
    char abcSpace[] = "abc ";
    setText(&padded, abcSpace, 4);
    EXPECT_NE(varHash(&padded), fnv1({'a', 'b', 'c'}));

    // Equal instants in different zones hash alike.
    Variant tz1 = typed(DTYPE_TIMESTAMP_TZ);
    // The stamp is local time in microseconds and the bias is in minutes: 10 hours less 60 minutes
    // is the 9 hours of the second value, which has bias 0.
    tz1.vTimestampZone.stamp = 3600000000LL * 10;
    tz1.vTimestampZone.bias = 60;
    Variant tz2 = typed(DTYPE_TIMESTAMP_TZ);
    tz2.vTimestampZone.stamp = 3600000000LL * 9;
    EXPECT_EQ(varHash(&tz1), varHash(&tz2));
    // A stored stamp far outside the date range still hashes (by the wrapped instant).
    tz1.vTimestampZone.stamp = INT64_MAX;
    // Taking off a bias of -60 adds 3600000000, or 0xD693A400, to the largest stamp. The sum wraps
    // to 0x80000000D693A3FF, and these are its bytes with the low one first.
    tz1.vTimestampZone.bias = -60;
    EXPECT_EQ(varHash(&tz1), fnv1({0xFF, 0xA3, 0x93, 0xD6, 0x00, 0x00, 0x00, 0x80}));

    Variant nullText = typed(DTYPE_VARCHAR);
    nullText.isNull = COD_TRUE;
    // All bits set is the answer for a value that is not hashed, whether because of NULL or
    // because of its type.
    EXPECT_EQ(varHash(&nullText), 0xFFFFFFFFu);
    for (int type : std::initializer_list<int>{DTYPE_BIT, DTYPE_ROWID, DTYPE_CLOB, DTYPE_BLOB, DTYPE_UDT_OBJECT, DTYPE_CURSOR, DTYPE_UNKNOWN,
                     DTYPE_SHORTDATE, DTYPE_UNUSED2, DTYPE_RECORD, 200}) {
        Variant v = typed(type);
        // A payload is supplied so that the result can only be due to the type.
        setText(&v, abc, 3);
        EXPECT_EQ(varHash(&v), 0xFFFFFFFFu) << type;
    }
    // The two zeros compare equal but differ in the sign bit, and the hash works on the bytes.
    Variant negZero = typed(DTYPE_DOUBLE);
    negZero.vDouble = -0.0;
    Variant posZero = typed(DTYPE_DOUBLE);
    EXPECT_NE(varHash(&negZero), varHash(&posZero));  // documented: normalise first
}

TEST(VariantServicesTest, KeepStackAbstract)
{
    // The stack grows downwards: keeping a value means lowering pushOffset until the value lies
    // above it. The new offset is 4 bytes below the start of the kept data, so a text at 100 gives
    // 96.
    char buffer[256];
    CodStack stack;
    codInitStack(buffer, sizeof(buffer), &stack);
    char outside[4] = "abc";
    struct Case {
        char* text;
        bool isNull;
        CodUint32 pushOffset;
        CodUint32 expected;
    } cases[] = {
        {buffer + 100, false, 200, 96},
        {outside, false, 200, 200},
        {buffer + 220, false, 200, 200},  // above pushOffset: already pushed
        {buffer + 100, true, 200, 200},   // a NULL has no payload
    };
    for (const Case& c : cases) {
        // Set again for each row, because a call that keeps something changes it.
        stack.pushOffset = c.pushOffset;
        Variant v = typed(DTYPE_VARCHAR);
        v.isNull = c.isNull;
        setText(&v, c.text, 3);
        varKeepStackAbstract(&stack, &v);
        EXPECT_EQ(stack.pushOffset, c.expected);
    }

    // A Variant on the stack itself is kept too.
    stack.pushOffset = 200;
    // Here the variant itself is the data to keep, as an INTEGER has no payload elsewhere: 160 - 4
    // = 156.
    auto* onStack = reinterpret_cast<Variant*>(buffer + 160);
    *onStack = typed(DTYPE_INTEGER);
    varKeepStackAbstract(&stack, onStack);
    EXPECT_EQ(stack.pushOffset, 156u);

    // A record: its member array and members, and a member's text.
    stack.pushOffset = 240;
    // The three parts lie at different depths, the pointer array at 200, the member at 120 and its
    // text at 60. The lowest one decides, so the offset ends at 60 - 4 = 56, and stopping at the
    // member would leave the text open to later pushes.
    auto** members = reinterpret_cast<Variant**>(buffer + 200);
    auto* member = reinterpret_cast<Variant*>(buffer + 120);
    *member = typed(DTYPE_VARCHAR);
    setText(member, buffer + 60, 2);
    members[0] = member;
    // The record header is a local outside the buffer, so only what it points to affects the
    // offset.
    Variant rec = typed(DTYPE_RECORD);
    rec.vRecord.count = 1;
    rec.vRecord.members = members;
    varKeepStackAbstract(&stack, &rec);
    EXPECT_EQ(stack.pushOffset, 56u);
}

TEST(VariantServicesTest, Signs)
{
    // The sign is that of a comparison with zero, not the sign bit: negative zero and NaN both
    // count as not negative.
    Variant v = typed(DTYPE_DOUBLE);
    v.vDouble = -0.0;
    EXPECT_FALSE(varIsNegative(&v));
    v.vDouble = std::nan("");
    EXPECT_FALSE(varIsNegative(&v));
    v.vDouble = -1e-300;
    EXPECT_TRUE(varIsNegative(&v));
    // Assigning a new variant clears the old payload along with the type, so no bytes of the
    // double remain.
    v = typed(DTYPE_FLOAT);
    v.vFloat = -1.0F;
    EXPECT_TRUE(varIsNegative(&v));
    v = typed(DTYPE_NUMBER);
    v.vNumber = number(1, -3, true);
    EXPECT_TRUE(varIsNegative(&v));
    // The top bit is set here, so reading the value as signed would wrongly make it negative.
    v = typed(DTYPE_UBIGINT);
    v.vUint64 = std::numeric_limits<CodUint64>::max();
    EXPECT_FALSE(varIsNegative(&v));
    for (int type : {DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_YM_INTERVAL, DTYPE_DS_INTERVAL}) {
        v = typed(type);
        // Setting all 8 bytes to FF makes the value -1 through the 1-, 2- and 4-byte members too,
        // so a single assignment serves the six types.
        v.vInt64 = -1;
        v.isNull = COD_TRUE;  // not consulted
        EXPECT_TRUE(varIsNegative(&v)) << type;
    }
    // A record has no sign, so the answer is false whatever its bytes hold.
    v = typed(DTYPE_RECORD);
    v.vInt64 = -1;
    EXPECT_FALSE(varIsNegative(&v));
}

// Allocation callback for the object array. The owner is not used, and a failed malloc is reported
// as -1 with a null pointer in out.
CodResult sysAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    (void)owner;
    *out = malloc(size);
    return *out != nullptr ? 0 : -1;
}

// Stands for the collection's own test for deleted members: a value of 1 in the unused field marks
// a member as deleted in this test.
CodBool isDeletedMarker(Variant* member)
{
    return member->unused == 1;
}

TEST(VariantServicesTest, NullMembers)
{
    Variant nullMember = typed(DTYPE_INTEGER);
    nullMember.isNull = COD_TRUE;
    Variant plain = typed(DTYPE_INTEGER);
    // The NULL stands second on purpose, so that a count of 1 hides it.
    Variant* members[2] = {&plain, &nullMember};

    Variant rec = typed(DTYPE_RECORD);
    rec.vRecord.count = 2;
    rec.vRecord.members = members;
    EXPECT_FALSE(varValueHasNull(&rec));  // not an object
    rec.vRecord.isObject = COD_TRUE;
    EXPECT_TRUE(varValueHasNull(&rec));
    rec.vRecord.count = 1;
    EXPECT_FALSE(varValueHasNull(&rec));

    ObjectArray array{};
    objArrayInit(&array, sysAlloc, nullptr);
    Variant deletedNull = typed(DTYPE_INTEGER);
    deletedNull.isNull = COD_TRUE;
    deletedNull.unused = 1;
    ASSERT_EQ(objArrayAdd(&array, &plain), 0);
    ASSERT_EQ(objArrayAdd(&array, &deletedNull), 0);
    VarrayMembers store{};
    // The table reaches its members through this store. The number of deletes has to be kept in
    // step with the marked members, because the callback is asked only when it is not 0.
    store.variants = &array;
    store.checkIsDeleted = isDeletedMarker;
    store.deleteCount = 1;
    Variant table = typed(DTYPE_UDT_TABLE);
    table.vArray.members = &store;
    table.vArray.limit = 0xFFFFFFFFu;
    EXPECT_TRUE(varTableMemberIsDelete(&store, 1));
    EXPECT_FALSE(varTableMemberIsDelete(&store, 0));
    EXPECT_FALSE(varValueHasNull(&table));  // the only NULL is deleted
    // Adds a NULL that is not marked as deleted, which is enough to change the answer.
    ASSERT_EQ(objArrayAdd(&array, &nullMember), 0);
    EXPECT_TRUE(varValueHasNull(&table));
    // The copy shares the same store, so later changes to the flags or to the delete count apply
    // to both variants.
    Variant varray = table;
    varray.type = DTYPE_UDT_ARRAY;
    EXPECT_TRUE(varValueHasNull(&varray));
    // For a varray the limit matters: with 10 in place of 0xFFFFFFFF the same members, NULL
    // included, are no longer reported.
    varray.vArray.limit = 10;
    EXPECT_FALSE(varValueHasNull(&varray));
    // The index-by flag turns the check off for the table, although the live NULL is still in it.
    store.flags = VARRAY_INDEX_BY_TABLE;
    EXPECT_FALSE(varValueHasNull(&table));
    store.deleteCount = 0;
    EXPECT_FALSE(varTableMemberIsDelete(&store, 1));  // no deletes: the callback is not asked
    // The store still points at the array, so neither collection may be used after this.
    objArrayDestroy(&array);

    // A value that is NULL itself counts as having a NULL, with no members involved.
    Variant nullValue = typed(DTYPE_VARCHAR);
    nullValue.isNull = COD_TRUE;
    EXPECT_TRUE(varValueHasNull(&nullValue));
    EXPECT_FALSE(varValueHasNull(&plain));
}

}  // namespace
