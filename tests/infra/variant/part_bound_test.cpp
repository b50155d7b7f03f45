// Partition bounds: the encoded columns decoded with the offsets they leave (and truncated or lying
// bounds refused), and bound values fitted to partition columns in both dialects: padding, the
// length checks of error 2140 and their shown text, rounding and conversion to the column's type.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "number/oxi_number.h"
#include "string/oxi_charset.h"
#include "support/var_test_host.h"
#include "variant/var_convert.h"
#include "variant/var_part_bound.h"

namespace {

// Makes little-endian UTF-16 by giving each byte a zero high byte, which is right for ASCII input
// only.
std::string wide(const std::string& ascii)
{
    std::string w;
    for (char c : ascii) {
        w.push_back(c);
        w.push_back('\0');
    }
    return w;
}

// A bound record: size (little-endian), column count, then the columns as given.
std::vector<CodUint8> boundOf(CodUint8 cols, const std::string& body)
{
    // The head takes three bytes, so the first column starts at offset 3, where most of the tests
    // below begin.
    std::vector<CodUint8> b(3 + body.size());
    // The stored size includes the head: a body of 14 bytes gives 17, written as 0x11 0x00. The
    // cast keeps 16 bits, so a body may be at most 65532 bytes long.
    CodUint16 size = static_cast<CodUint16>(b.size());
    b[0] = static_cast<CodUint8>(size);
    b[1] = static_cast<CodUint8>(size >> 8);
    b[2] = cols;
    memcpy(b.data() + 3, body.data(), body.size());
    return b;
}

// Clearing the whole column leaves isChar at 0, which makes size a limit in bytes.
PartColumn bytesColumn(CodUint8 type, CodUint16 size)
{
    PartColumn c{};
    c.type = type;
    c.size = size;
    return c;
}

// Here charLen is the limit that counts. The callers pass a size of four bytes per character, so
// the byte size does not refuse a value first.
PartColumn charsColumn(CodUint8 type, CodUint16 charLen, CodUint16 size)
{
    PartColumn c{};
    c.type = type;
    c.isChar = 1;
    c.size = size;
    c.charLen = charLen;
    return c;
}

// Gives each test a host of the first dialect and small makers for the values to be fitted. A test
// for the other dialect calls useHost before it makes any value, because the call replaces the
// host together with its stack and environment.
class PartBoundTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        useHost(COMPAT_MODE_ZORVEL);
    }
    void useHost(CodUint8 mode)
    {
        host = std::make_unique<vartest::VarTestHost>(1 << 20, mode, UTF8, UTF16);
    }
    // The string comes in by reference because the variant is set from its bytes. Callers keep it
    // alive and unchanged while they use the variant.
    Variant text(CodUint8 type, std::string& s)
    {
        Variant v{};
        v.type = type;
        vartest::setText(&v, s.data(), static_cast<CodUint32>(s.size()));
        return v;
    }
    // Numbers are made by the library's own text conversion, so expected values are built in the
    // same way as converted ones. EXPECT is used because the ASSERT macros need a function that
    // returns void.
    Variant number(const char* digits)
    {
        std::string s = digits;
        Variant src = text(DTYPE_VARCHAR, s);
        Variant n{};
        EXPECT_EQ(varConvert(host->env(), &src, &n, DTYPE_NUMBER), 0);
        return n;
    }
    // Goes by the stored length and not by a terminator, so the zero bytes of national text are
    // kept.
    static std::string textOf(const Variant& v) { return std::string(v.vText.str, v.vText.len); }

    std::unique_ptr<vartest::VarTestHost> host;
};

// One offset is carried through four calls, each starting where the last one stopped. The byte
// 0xfe is a NULL and 0xff is MAXVALUE, each one byte long. A small first byte is the length
// itself, and 0xfd announces a two-byte length, low byte first. The offset goes 3, 4, 5, then 9
// after 1 + 3 bytes, then 17 after 3 + 5 bytes, which is the size of the whole bound.
TEST_F(PartBoundTest, DecodesEachLengthFormAndLeavesTheOffsets)
{
    // The length 9 is given because the literal contains a zero byte that would end it early. The
    // literal is split before abc because those letters are hex digits and would be read as part
    // of the escape.
    std::string body = std::string("\xfe\xff\x03" "abc" "\xfd\x05\x00", 9) + "hello";
    std::vector<CodUint8> b = boundOf(4, body);
    auto* bound = reinterpret_cast<PartBound*>(b.data());
    CodUint16 offset = 3;
    PartColVal v{};

    ASSERT_EQ(pbDecodeColumn(host->env(), bound, &offset, DTYPE_VARCHAR, &v), 0);
    EXPECT_EQ(v.type, PART_COL_VARIANT);
    EXPECT_TRUE(v.variant.isNull);
    EXPECT_EQ(v.variant.type, DTYPE_VARCHAR);
    EXPECT_EQ(offset, 4);

    ASSERT_EQ(pbDecodeColumn(host->env(), bound, &offset, DTYPE_VARCHAR, &v), 0);
    EXPECT_EQ(v.type, PART_COL_MAXVALUE);
    EXPECT_EQ(offset, 5);

    ASSERT_EQ(pbDecodeColumn(host->env(), bound, &offset, DTYPE_VARCHAR, &v), 0);
    EXPECT_EQ(v.type, PART_COL_VARIANT);
    EXPECT_FALSE(v.variant.isNull);
    EXPECT_EQ(textOf(v.variant), "abc");
    EXPECT_EQ(offset, 9);

    ASSERT_EQ(pbDecodeColumn(host->env(), bound, &offset, DTYPE_VARCHAR, &v), 0);
    EXPECT_EQ(textOf(v.variant), "hello");
    EXPECT_EQ(offset, 17);
}

TEST_F(PartBoundTest, DecodesFixedTypesFromTheirStoredForm)
{
    // A length of 4 is followed by the integer, low byte first: 0x2a is 42. The offset ends at 3 +
    // 1 + 4 = 8.
    std::string body("\x04\x2a\x00\x00\x00", 5);
    std::vector<CodUint8> b = boundOf(1, body);
    CodUint16 offset = 3;
    PartColVal v{};
    ASSERT_EQ(pbDecodeColumn(host->env(), reinterpret_cast<PartBound*>(b.data()), &offset, DTYPE_INTEGER, &v), 0);
    EXPECT_EQ(v.variant.type, DTYPE_INTEGER);
    EXPECT_EQ(v.variant.vInt32, 42);
    EXPECT_EQ(offset, 8);
}

// Each body fails one check. A length of 5 with two bytes behind it would run past the end, 0xfd
// needs two length bytes and has one, and 0xffff claims 65535 bytes where three follow. The offset
// 5 equals the size of a bound with a two-byte body, so no column is left there, and the offset 1
// points into the head.
TEST_F(PartBoundTest, RefusesTruncatedAndLyingBoundsWithoutMoving)
{
    struct Case {
        const char* name;
        std::string body;
        CodUint16 start;
    };
    const Case cases[] = {
        {"short length past the end", std::string("\x05" "ab", 3), 3},
        {"long length cut", std::string("\xfd\x05", 2), 3},
        {"long length lies", std::string("\xfd\xff\xff" "abc", 6), 3},
        {"offset at the end", std::string("\x01" "a", 2), 5},
        {"offset inside the head", std::string("\x01" "a", 2), 1},
    };
    for (const Case& c : cases) {
        std::vector<CodUint8> b = boundOf(1, c.body);
        CodUint16 offset = c.start;
        PartColVal v{};
        // Preset to a kind that no case can decode to, so the check below shows that a refused
        // column leaves the output alone, just as it leaves the offset.
        v.type = PART_COL_MINVALUE;
        EXPECT_EQ(pbDecodeColumn(host->env(), reinterpret_cast<PartBound*>(b.data()), &offset, DTYPE_VARCHAR, &v),
                  -1)
            << c.name;
        EXPECT_EQ(offset, c.start) << c.name;
        EXPECT_EQ(v.type, PART_COL_MINVALUE) << c.name;
        expectError(ERR_OXK_INVALID_PART_BOUND, "invalid partition bound");
    }
}

// Two refusals are kept apart: an id outside the types is an internal error, while CURSOR is a
// known type without support. The offset is the same variable in both calls and must still be 3 at
// the end.
TEST_F(PartBoundTest, RefusesTypesWithoutAStoredForm)
{
    std::vector<CodUint8> b = boundOf(1, std::string("\x01x", 2));
    CodUint16 offset = 3;
    PartColVal v{};
    EXPECT_EQ(pbDecodeColumn(host->env(), reinterpret_cast<PartBound*>(b.data()), &offset, static_cast<DataType>(41),
                             &v),
              -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unexpected datatype");
    EXPECT_EQ(pbDecodeColumn(host->env(), reinterpret_cast<PartBound*>(b.data()), &offset, DTYPE_CURSOR, &v), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"CURSOR\" has not been implemented yet");
    EXPECT_EQ(offset, 3);
}

// Fixed-length columns are filled up with spaces, variable-length ones are only checked. The limit
// is counted in bytes or in characters as the column says, and the refusal reports both numbers in
// that unit.
TEST_F(PartBoundTest, CharColumnsArePaddedOrRefused)
{
    struct Case {
        const char* name;
        PartColumn col;
        std::string value;
        std::string want;  // empty: refused with message
        const char* message;
    };
    // One three-byte character in a column of three characters gets two spaces, 5 bytes in all.
    // Ten such characters pass a limit of 10 although they take 30 bytes. The 25-letter value is
    // shown as its first 17 letters and three dots, 20 characters together, while the shorter
    // values are shown whole.
    const Case cases[] = {
        {"bytes padded", bytesColumn(DTYPE_CHAR, 5), "ab", "ab   ", nullptr},
        {"bytes exact", bytesColumn(DTYPE_CHAR, 5), "abcde", "abcde", nullptr},
        {"bytes too long", bytesColumn(DTYPE_CHAR, 5), "abcdef", "",
         "partition bound value 'abcdef' is invalid, expected size not more than 5, actual size is 6"},
        {"characters padded", charsColumn(DTYPE_CHAR, 3, 12), "\xe4\xb8\xad", "\xe4\xb8\xad  ", nullptr},
        {"characters too many", charsColumn(DTYPE_CHAR, 2, 8), "abc", "",
         "partition bound value 'abc' is invalid, expected size not more than 2, actual size is 3"},
        {"varchar bytes", bytesColumn(DTYPE_VARCHAR, 4), "abcd", "abcd", nullptr},
        {"varchar too long shown cut", bytesColumn(DTYPE_VARCHAR, 10), "abcdefghijklmnopqrstuvwxy", "",
         "partition bound value 'abcdefghijklmnopq...' is invalid, expected size not more than 10, actual size is "
         "25"},
        {"varchar of ten three-byte characters", charsColumn(DTYPE_VARCHAR, 10, 40),
         "\xe4\xb8\x80\xe4\xb8\x81\xe4\xb8\x82\xe4\xb8\x83\xe4\xb8\x84\xe4\xb8\x85\xe4\xb8\x86\xe4\xb8\x87\xe4\xb8"
         "\x88\xe4\xb8\x89",
         "\xe4\xb8\x80\xe4\xb8\x81\xe4\xb8\x82\xe4\xb8\x83\xe4\xb8\x84\xe4\xb8\x85\xe4\xb8\x86\xe4\xb8\x87\xe4\xb8"
         "\x88\xe4\xb8\x89",
         nullptr},
        {"varchar characters too many", charsColumn(DTYPE_VARCHAR, 2, 8), "\xe4\xb8\x80\xe4\xb8\x81\xe4\xb8\x82", "",
         "partition bound value '\xe4\xb8\x80\xe4\xb8\x81\xe4\xb8\x82' is invalid, expected size not more than 2, "
         "actual size is 3"},
    };
    for (const Case& c : cases) {
        // The cases are const, but the call takes writable pointers, so the text and the column
        // are copied first.
        std::string value = c.value;
        Variant v = text(c.col.type, value);
        PartColumn col = c.col;
        // Space the conversion takes on the host's stack is given back after each case. The
        // restore has to stay behind the comparison, since the padded text may lie in that space.
        CodUint32 saved = codStackSave(host->stack());
        if (c.message == nullptr) {
            ASSERT_EQ(pbConvertVarVal(host->env(), &v, &col), 0) << c.name;
            EXPECT_EQ(textOf(v), c.want) << c.name;
        } else {
            EXPECT_EQ(pbConvertVarVal(host->env(), &v, &col), -1) << c.name;
            expectError(ERR_OXK_BOUND_TOO_LARGE, c.message);
        }
        codStackRestore(host->stack(), saved);
    }
}

// The size is in bytes: "ab" takes 4 of the 8, so two spaces of two bytes each are added. The
// refused value is counted in its own form, 12 bytes for six letters, but shown in the message as
// session text.
TEST_F(PartBoundTest, NationalColumnsPadWithNationalSpacesAndShowSessionText)
{
    std::string ab = wide("ab");
    Variant v = text(DTYPE_NCHAR, ab);
    PartColumn nchar = bytesColumn(DTYPE_NCHAR, 8);
    ASSERT_EQ(pbConvertVarVal(host->env(), &v, &nchar), 0);
    EXPECT_EQ(textOf(v), wide("ab  "));

    std::string longer = wide("abcdef");
    Variant n = text(DTYPE_NVARCHAR, longer);
    PartColumn nvarchar = bytesColumn(DTYPE_NVARCHAR, 8);
    EXPECT_EQ(pbConvertVarVal(host->env(), &n, &nvarchar), -1);
    expectError(ERR_OXK_BOUND_TOO_LARGE,
                "partition bound value 'abcdef' is invalid, expected size not more than 8, actual size is 12");
    Variant nc = text(DTYPE_NCHAR, longer);
    EXPECT_EQ(pbConvertVarVal(host->env(), &nc, &nchar), -1);
    expectError(ERR_OXK_BOUND_TOO_LARGE,
                "partition bound value 'abcdef' is invalid, expected size not more than 8, actual size is 12");
}

// Trailing spaces go before the length is checked: "ab" with four spaces is 6 characters, yet it
// fits a column of 3 and is not padded again. "abcd" with two spaces is still 4 after trimming and
// is refused, with the trimmed text and length in the message.
TEST_F(PartBoundTest, SecondDialectTrimsCharAndEmptiesToNull)
{
    useHost(COMPAT_MODE_MYSQL);
    std::string padded = "ab    ";
    Variant v = text(DTYPE_CHAR, padded);
    PartColumn col = charsColumn(DTYPE_CHAR, 3, 12);
    ASSERT_EQ(pbConvertVarVal(host->env(), &v, &col), 0);
    EXPECT_EQ(textOf(v), "ab");
    EXPECT_FALSE(v.isNull);

    std::string spaces = "   ";
    Variant s = text(DTYPE_CHAR, spaces);
    ASSERT_EQ(pbConvertVarVal(host->env(), &s, &col), 0);
    EXPECT_FALSE(s.isNull);  // without emptyStringAsNull an empty text stays
    EXPECT_EQ(s.vText.len, 0u);
    host->env()->emptyStringAsNull = COD_TRUE;
    // A fresh variant is needed because the first conversion has already emptied the other one.
    Variant s2 = text(DTYPE_CHAR, spaces);
    ASSERT_EQ(pbConvertVarVal(host->env(), &s2, &col), 0);
    EXPECT_TRUE(s2.isNull);

    std::string four = "abcd  ";
    Variant f = text(DTYPE_CHAR, four);
    EXPECT_EQ(pbConvertVarVal(host->env(), &f, &col), -1);
    expectError(ERR_OXK_BOUND_TOO_LARGE,
                "partition bound value 'abcd' is invalid, expected size not more than 3, actual size is 4");
}

// With a scale of 2 the value 1.235 becomes 1.24 and not 1.23. The comparison is by value, so it
// does not depend on how the number is stored.
TEST_F(PartBoundTest, NumbersAreRoundedToTheColumnScale)
{
    Variant v = number("1.235");
    PartColumn col{};
    col.type = DTYPE_NUMBER;
    col.precision = 5;
    col.scale = 2;
    ASSERT_EQ(pbConvertVarVal(host->env(), &v, &col), 0);
    Variant want = number("1.24");
    EXPECT_EQ(codNumberCompare(&v.vNumber, &want.vNumber), 0);

    Variant keep = number("1.235");
    // A scale of -128 means that none is set, so the value must come through without rounding.
    col.scale = -128;
    ASSERT_EQ(pbConvertVarVal(host->env(), &keep, &col), 0);
    Variant same = number("1.235");
    EXPECT_EQ(codNumberCompare(&keep.vNumber, &same.vNumber), 0);
}

// The text is turned into the column's type and then fitted like a value that had it from the
// start. When the conversion fails, the variant must keep its old type, so a caller does not find
// a half-converted value.
TEST_F(PartBoundTest, ValuesOfAnotherTypeAreConvertedFirst)
{
    std::string digits = "123";
    Variant v = text(DTYPE_VARCHAR, digits);
    PartColumn col{};
    col.type = DTYPE_NUMBER;
    col.precision = 5;
    col.scale = 0;
    ASSERT_EQ(pbConvertVarVal(host->env(), &v, &col), 0);
    EXPECT_EQ(v.type, DTYPE_NUMBER);
    Variant want = number("123");
    EXPECT_EQ(codNumberCompare(&v.vNumber, &want.vNumber), 0);

    std::string bad = "x1";
    Variant b = text(DTYPE_VARCHAR, bad);
    CodUint8 before = b.type;
    EXPECT_EQ(pbConvertVarVal(host->env(), &b, &col), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    EXPECT_EQ(b.type, before);
}

// A wider integer is accepted as long as its value fits. 7 does, while 2^40 is above the INTEGER
// limit of 2^31 - 1 and must be an error instead of being cut to its low 32 bits.
TEST_F(PartBoundTest, BigintBoundForAnIntegerColumn)
{
    Variant v{};
    v.type = DTYPE_BIGINT;
    v.vInt64 = 7;
    PartColumn col = bytesColumn(DTYPE_INTEGER, 4);
    ASSERT_EQ(pbConvertVarVal(host->env(), &v, &col), 0);
    EXPECT_EQ(v.type, DTYPE_INTEGER);
    EXPECT_EQ(v.vInt32, 7);
    Variant big{};
    big.type = DTYPE_BIGINT;
    big.vInt64 = 1ll << 40;
    EXPECT_EQ(pbConvertVarVal(host->env(), &big, &col), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
}

// MAXVALUE has no value to fit, so the column's type and size do not matter. A NULL stays NULL and
// is not padded to the five spaces that a CHAR column of that size would give an empty text.
TEST_F(PartBoundTest, MinAndMaxValuesPassUnchanged)
{
    PartColVal max{};
    max.type = PART_COL_MAXVALUE;
    PartColumn col = bytesColumn(DTYPE_CHAR, 5);
    EXPECT_EQ(pbConvertColVal(host->env(), &max, &col), 0);
    EXPECT_EQ(max.type, PART_COL_MAXVALUE);
    PartColVal nul{};
    nul.type = PART_COL_VARIANT;
    nul.variant.type = DTYPE_CHAR;
    nul.variant.isNull = COD_TRUE;
    EXPECT_EQ(pbConvertColVal(host->env(), &nul, &col), 0);
    EXPECT_TRUE(nul.variant.isNull);
}

}  // namespace
