// Declared-type arithmetic and the sizes of values rendered as text; binary digit texts.
#include <gtest/gtest.h>

#include <string>

#include "infra/error_fixture.h"
#include "string/oxi_charset.h"
#include "support/var_test_host.h"
#include "variant/var_convert.h"

namespace {

// Checks how many bytes or characters a declared type needs once it is turned into text, joined to
// another operand or changed to another string type, and how texts are read as bit patterns or as
// points in time. Descriptors built by decl go into the sizing functions together with the
// environment of one host, and the results are compared with literal numbers. Those numbers follow
// from the host's two character sets and from 16-bit size fields, which is why large results stop
// at 65534 bytes or 32767 characters. The host is a fixture member, so gtest builds a new one for
// each test.
class TypeSizeTest : public CleanErrorTest {
protected:
    // The expected sizes depend on this pair: a character takes up to 4 bytes in UTF8, and a
    // national one takes 2 in UTF16. With another pair the literals in the tests below would no
    // longer hold.
    vartest::VarTestHost host{4096, COMPAT_MODE_ZORVEL, UTF8, UTF16};

    // Fields without an argument stay 0. The size and charLen are stored as given and not checked
    // against each other, so a test can leave one at 0 to show which of them a function reads.
    static TypeDesc decl(int type, CodUint16 size, bool isChar = false, CodUint16 charLen = 0)
    {
        TypeDesc d{};
        d.type = static_cast<CodUint8>(type);
        d.size = size;
        d.isChar = isChar ? 1 : 0;
        d.extraVals.charLen = charLen;
        return d;
    }
};

// A VARCHAR of 100 bytes gives 100 x 2.5 = 250 national characters, so 500 bytes. A CHAR of 30000
// would need 150000 and is held at 65534, the largest even 16-bit value. Types with a fixed text
// width simply double it, as INTEGER goes from 11 to 22, while the 8000 of the remaining types is
// the same in both columns.
TEST_F(TypeSizeTest, StringConvSizes)
{
    struct Case {
        int type;
        CodUint16 size;
        CodUint16 text;
        CodUint16 national;  // with a national width of 2
    } cases[] = {
        {DTYPE_UNKNOWN, 7, 7, 7},       {DTYPE_VARCHAR, 100, 100, 500},  {DTYPE_CHAR, 30000, 30000, 65534},
        {DTYPE_NVARCHAR, 9, 9, 9},      {DTYPE_BOOL, 0, 5, 10},          {DTYPE_TINYINT, 0, 4, 8},
        {DTYPE_SMALLINT, 0, 6, 12},     {DTYPE_INTEGER, 0, 11, 22},      {DTYPE_BIGINT, 0, 20, 40},
        {DTYPE_UTINYINT, 0, 8000, 8000}, {DTYPE_UBIGINT, 0, 8000, 8000}, {DTYPE_DOUBLE, 0, 44, 88},
        {DTYPE_NUMERIC_FLOAT, 0, 44, 88}, {DTYPE_TIMESTAMP_TZ, 0, 64, 128}, {DTYPE_BIT, 0, 64, 128},
        {DTYPE_DS_INTERVAL, 0, 30, 60}, {DTYPE_RAW, 40000, 65534, 65534}, {DTYPE_RAW, 10, 20, 40},
        {DTYPE_CLOB, 0, 65534, 65534},  {DTYPE_XML, 0, 65534, 65534},    {DTYPE_ROWID, 0, 43, 86},
        {DTYPE_CURSOR, 0, 8000, 8000},  {DTYPE_UDT_TABLE, 0, 8000, 8000}, {47, 0, 8000, 8000},
    };
    for (const Case& c : cases) {
        // The first two arguments are null, so the plain text size of the listed types has to come
        // from the type and the declared size alone.
        EXPECT_EQ(varEvalStringConvSize(nullptr, nullptr, c.size, static_cast<DataType>(c.type)), c.text) << c.type;
        EXPECT_EQ(varEvalNStringConvSize(host.env(), c.size, static_cast<DataType>(c.type)), c.national) << c.type;
    }
}

// Results count characters, not bytes, so the limit is 32767, half of 65534. A CHAR of 30000 bytes
// gives 75000 and is cut to that limit. RAW doubles because a byte is written as two hexadecimal
// digits. The NCHAR row has size 0, so its result can only come from charLen.
TEST_F(TypeSizeTest, NationalCharLengths)
{
    struct Case {
        int type;
        bool isChar;
        CodUint16 size;
        CodUint16 charLen;
        CodUint16 expected;
    } cases[] = {
        {DTYPE_UNKNOWN, false, 9, 0, 9},       {DTYPE_BOOL, false, 0, 0, 5},
        {DTYPE_INTEGER, false, 0, 0, 11},      {DTYPE_DATE, false, 0, 0, 64},
        {DTYPE_YM_INTERVAL, false, 0, 0, 30},  {DTYPE_ROWID, false, 0, 0, 43},
        {DTYPE_VARCHAR, false, 100, 0, 250},   {DTYPE_VARCHAR, true, 400, 100, 1000},  // UTF-8: 4 x 100 x 2.5
        {DTYPE_CHAR, false, 30000, 0, 32767},  {DTYPE_NCHAR, true, 0, 40000, 32767},
        {DTYPE_RAW, false, 10, 0, 20},         {DTYPE_BLOB, false, 0, 0, 32767},
        {DTYPE_UBIGINT, false, 0, 0, 8000},    {60, false, 0, 0, 8000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(varEvalNStringConvCharLen(host.env(), c.isChar, c.size, c.charLen, static_cast<DataType>(c.type)),
                  c.expected)
            << c.type;
    }
}

TEST_F(TypeSizeTest, DeclaredSizesAndConcatenation)
{
    // 40000 national characters of 2 bytes would be 80000, more than a 16-bit size can hold, so
    // the result is capped.
    TypeDesc nv = decl(DTYPE_NVARCHAR, 0, true, 40000);
    EXPECT_EQ(varEvalStrTypeSize(host.env(), &nv), 65534);
    // With character semantics the size comes from charLen: 10 characters of up to 4 bytes are 40,
    // although the size field is 0.
    TypeDesc vc = decl(DTYPE_VARCHAR, 0, true, 10);
    EXPECT_EQ(varEvalStrTypeSize(host.env(), &vc), 40);
    TypeDesc vb = decl(DTYPE_VARCHAR, 100);
    EXPECT_EQ(varEvalStrTypeSize(host.env(), &vb), 100);
    // A type that is not a string keeps its declared size; no text width is applied here.
    TypeDesc num = decl(DTYPE_NUMBER, 20);
    EXPECT_EQ(varEvalStrTypeSize(host.env(), &num), 20);

    // An operand that is not a string counts with its text width instead of its 4 stored bytes:
    // 100 + 11 = 111.
    TypeDesc i = decl(DTYPE_INTEGER, 4);
    EXPECT_EQ(varEvalCatSize(host.env(), &vb, &i), 111);
    // The sum of 130000 would wrap around in 16 bits, so it has to be capped before it is
    // narrowed.
    TypeDesc big = decl(DTYPE_VARCHAR, 65000);
    EXPECT_EQ(varEvalCatSize(host.env(), &big, &big), 65534);
    // One national operand makes the whole result national, so the 11 characters of the INTEGER
    // cost 2 bytes each.
    TypeDesc n = decl(DTYPE_NVARCHAR, 20, true, 10);
    EXPECT_EQ(varEvalCatSize(host.env(), &n, &i), 20 + 22);
    TypeDesc c1 = decl(DTYPE_CHAR, 0, true, 3);
    TypeDesc c2 = decl(DTYPE_VARCHAR, 0, true, 4);
    EXPECT_EQ(varEvalCatCharLen(host.env(), &c1, &c2), 7);
    EXPECT_EQ(varEvalCatCharLen(host.env(), &n, &i), 10 + 11);
}

// From 10 bytes to national the steps are 10 x 2.5 = 25 characters, then 25 x 2 = 50 bytes. For a
// CHAR of 10 characters the 40 bytes are the base, giving 100 characters and 200 bytes. In the
// other direction 10 national characters become 40 bytes, or 40 characters of up to 4 bytes, which
// is 160.
TEST_F(TypeSizeTest, StringTypeChanges)
{
    struct Case {
        TypeDesc src;
        int dstType;
        bool dstCharUsed;
        TypeDesc expected;
    } cases[] = {
        // the same: a copy
        {decl(DTYPE_VARCHAR, 10), DTYPE_VARCHAR, false, decl(DTYPE_VARCHAR, 10)},
        // string to string of the same semantics: the type only
        {decl(DTYPE_CHAR, 10), DTYPE_VARCHAR, false, decl(DTYPE_VARCHAR, 10)},
        // bytes to national: characters, 2.5 per byte, the national width each
        {decl(DTYPE_VARCHAR, 10), DTYPE_NVARCHAR, true, decl(DTYPE_NVARCHAR, 50, true, 25)},
        // bytes to characters: one character per byte, the widest character each
        {decl(DTYPE_VARCHAR, 10), DTYPE_VARCHAR, true, decl(DTYPE_VARCHAR, 40, true, 10)},
        // characters to bytes
        {decl(DTYPE_CHAR, 40, true, 10), DTYPE_VARCHAR, false, decl(DTYPE_VARCHAR, 40)},
        // characters to national
        {decl(DTYPE_CHAR, 40, true, 10), DTYPE_NCHAR, true, decl(DTYPE_NCHAR, 200, true, 100)},
        // national to character semantics
        {decl(DTYPE_NVARCHAR, 20, true, 10), DTYPE_VARCHAR, true, decl(DTYPE_VARCHAR, 160, true, 40)},
        {decl(DTYPE_NVARCHAR, 20, true, 10), DTYPE_VARCHAR, false, decl(DTYPE_VARCHAR, 40)},
    };
    for (const Case& c : cases) {
        // The target starts with a type and a size that no row expects, so a call that fails to
        // set either of them is noticed.
        TypeDesc dst = decl(DTYPE_UNKNOWN, 1);
        varStrTypeConvert(host.env(), &c.src, &dst, static_cast<DataType>(c.dstType), c.dstCharUsed);
        EXPECT_EQ(dst.type, c.expected.type);
        EXPECT_EQ(dst.size, c.expected.size) << int(c.src.type) << " -> " << c.dstType;
        EXPECT_EQ(dst.isChar, c.expected.isChar) << int(c.src.type) << " -> " << c.dstType;
        EXPECT_EQ(dst.extraVals.charLen, c.expected.extraVals.charLen) << int(c.src.type) << " -> " << c.dstType;
    }
    // Left as it was.
    TypeDesc dst = decl(DTYPE_UNKNOWN, 1);
    // A NUMBER is not a string type, and that alone makes the call below leave the target's type
    // untouched.
    TypeDesc num = decl(DTYPE_NUMBER, 20);
    varStrTypeConvert(host.env(), &num, &dst, DTYPE_VARCHAR, COD_FALSE);
    EXPECT_EQ(dst.type, DTYPE_UNKNOWN);

    // A value's type as text.
    TypeDesc out{};
    // A NUMBER takes up to 44 characters as text. The same out descriptor serves three calls, so
    // each call has to overwrite what the one before it left.
    typeConvertToStr(host.env(), &num, &out, DTYPE_VARCHAR, COD_FALSE);
    EXPECT_EQ(out.type, DTYPE_VARCHAR);
    EXPECT_EQ(out.size, 44);
    EXPECT_EQ(out.extraVals.charLen, 0);
    // Character semantics keep the 44 as charLen and make the size 44 x 4 = 176.
    typeConvertToStr(host.env(), &num, &out, DTYPE_VARCHAR, COD_TRUE);
    EXPECT_EQ(out.extraVals.charLen, 44);
    EXPECT_EQ(out.size, 176);
    EXPECT_EQ(out.isChar, 1);
    // A national target has character semantics even though the flag is false: 44 characters of 2
    // bytes are 88.
    typeConvertToStr(host.env(), &num, &out, DTYPE_NVARCHAR, COD_FALSE);
    EXPECT_EQ(out.size, 88);
    EXPECT_EQ(out.extraVals.charLen, 44);
    EXPECT_EQ(out.isChar, 1);
}

TEST_F(TypeSizeTest, AdjustAndPromote)
{
    CodUint8 t = DTYPE_CHAR;
    CodUint16 size = 10;
    // The type and size behind the pointers are both input and result. Two string types meet at
    // VARCHAR with the larger size.
    varAdjust(DTYPE_VARCHAR, &t, 100, &size);
    EXPECT_EQ(t, DTYPE_VARCHAR);
    EXPECT_EQ(size, 100);
    // The first call changed both variables, so they are set back before the next pair. CHAR and
    // INTEGER meet at NUMBER with its size of 20.
    t = DTYPE_CHAR;
    size = 10;
    varAdjust(DTYPE_INTEGER, &t, 4, &size);
    EXPECT_EQ(t, DTYPE_NUMBER);
    EXPECT_EQ(size, 20);

    DataType dst = DTYPE_UNKNOWN;
    EXPECT_FALSE(dataTypePromoteOrConvert(host.env(), DTYPE_INTEGER, static_cast<DataType>(41), &dst));
    EXPECT_FALSE(dataTypePromoteOrConvert(host.env(), DTYPE_DATE, DTYPE_BOOL, &dst));
    // This has to stop the test on failure, since dst holds a result only when the call returns
    // true.
    ASSERT_TRUE(dataTypePromoteOrConvert(host.env(), DTYPE_XML, DTYPE_VARCHAR, &dst));
    EXPECT_EQ(dst, DTYPE_XML);
}

// The digits are taken as a 64-bit two's complement pattern, so 64 ones give -1 and a one followed
// by 63 zeros gives the smallest value. Surrounding blanks are not digits: " 101 " is 4 + 1 = 5.
TEST_F(TypeSizeTest, BinaryTexts)
{
    struct Case {
        std::string text;
        CodInt64 expected;
    } cases[] = {
        {" 101 ", 5},
        {"0", 0},
        {std::string(64, '1'), -1},
        {"1" + std::string(63, '0'), INT64_MIN},
    };
    for (Case& c : cases) {
        CodText t = {c.text.data(), static_cast<CodUint32>(c.text.size()), 0};
        CodInt64 v = 0;
        ASSERT_EQ(varConvertBinText2Bigint(host.env(), &t, &v), 0) << c.text;
        EXPECT_EQ(v, c.expected);
    }
    // A text of blanks is reported as '', so the message quotes the text after trimming. 65 digits
    // fail on their count, although each digit is valid.
    struct Failure {
        std::string text;
        CodError code;
        const char* message;
    } failures[] = {
        {"", ERR_CMM_INVALID_NUMBER, "invalid string '', reason: invalid binary string"},
        {"   ", ERR_CMM_INVALID_NUMBER, "invalid string '', reason: invalid binary string"},
        {std::string(65, '1'), ERR_CMM_EXCEEDING_BIT_RANGE, "value exceeding bit range allowed"},
        {"12", ERR_CMM_INVALID_NUMBER, "invalid string '12', reason: binary string should only contain '0' or '1'"},
    };
    for (Failure& f : failures) {
        CodText t = {f.text.data(), static_cast<CodUint32>(f.text.size()), 0};
        // The starting value 99 shows that a failed conversion leaves the caller's variable alone.
        CodInt64 v = 99;
        EXPECT_EQ(varConvertBinText2Bigint(host.env(), &t, &v), -1);
        EXPECT_EQ(v, 99);
        expectError(f.code, f.message);
    }
}

// Hours may go beyond one day, as 838:59:59 still counts as a time. The function returns a type
// even for a text it cannot read, and that fallback is TIMESTAMP.
TEST_F(TypeSizeTest, TextsAsPointsInTime)
{
    struct Case {
        const char* text;
        CodUint8 type;
    } cases[] = {
        {"12:34:56", DTYPE_SHORTTIME},
        {"838:59:59", DTYPE_SHORTTIME},
        {"2024-02-29", DTYPE_DATE},
        {"2024-02-29 10:11:12", DTYPE_TIMESTAMP},
        {"0000-00-00", DTYPE_TIMESTAMP},  // the zero date is off in this session
        {"no time at all", DTYPE_TIMESTAMP},
    };
    for (const Case& c : cases) {
        CodText t = {const_cast<CodChar*>(c.text), static_cast<CodUint32>(strlen(c.text)), 0};
        EXPECT_EQ(myGetStringTimeType(host.env(), &t), c.type) << c.text;
        // Trying a text against a format may fail inside the function, but no error may remain on
        // the stack for the caller.
        EXPECT_EQ(codGetErrorStackDepth(), 0u) << c.text;
    }
}

}  // namespace
