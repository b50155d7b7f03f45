// Concatenation of typed values inside the test host: the result type of each pair, the declared
// result type, joined texts (padding kept, the 65534 limit), national results, LOB results built
// through the host, NULL operands and the operand tags of failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "string/oxi_charset.h"
#include "support/var_test_host.h"
#include "variant/var_concat.h"
#include "variant/var_convert.h"

namespace {

// Checks how concatenation picks its result type and joins its operands, by calling
// concludeCatDataType, varConcludeCatTypeDesc and varCat with a VarTestHost that the fixture
// builds anew for each test. Operands are Variants over strings held by the test body or LOBs made
// by the host, and results are read back as plain byte strings. Several tests compare the stack's
// push offset before and after, since varCat must leave it unchanged on success and on failure.
// National texts are compared as UTF-16LE bytes, which wide() makes by putting a zero byte after
// each ASCII character.
std::string wide(const std::string& ascii)
{
    std::string w;
    for (char c : ascii) {
        w.push_back(c);
        w.push_back('\0');
    }
    return w;
}

class ConcatTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // The session set is UTF8 and the national set UTF16; a test that needs another session
        // set replaces this host with its own.
        host = std::make_unique<vartest::VarTestHost>(1 << 20, COMPAT_MODE_ZORVEL, UTF8, UTF16);
    }

    // The Variant is set from the buffer of s, so each test keeps its string in a named local that
    // outlives the Variant. The non-const reference also stops a temporary from being passed.
    Variant text(CodUint8 type, std::string& s)
    {
        Variant v{};
        v.type = type;
        vartest::setText(&v, s.data(), static_cast<CodUint32>(s.size()));
        return v;
    }
    // The type matters even for a null, because the result type is concluded from both operand
    // types: a null VARCHAR with a null NCHAR gives a null NVARCHAR.
    static Variant nullOf(CodUint8 type)
    {
        Variant v{};
        v.type = type;
        v.isNull = COD_TRUE;
        return v;
    }
    // Built from pointer and length, so the zero bytes of UTF-16 text do not cut it short. It also
    // copies the result out before a later call can reuse the stack space.
    static std::string textOf(const Variant& v) { return std::string(v.vText.str, v.vText.len); }
    // Reads the character class from the head of a LOB record: 1 when the content has as many
    // characters as bytes, 0 otherwise. The head is copied out because the data pointer is to
    // plain bytes and need not be aligned for VarLobHead.
    static CodUint8 classOf(const Variant& v)
    {
        VarLobHead h;
        memcpy(&h, v.vLob.data, VAR_LOB_HEAD_SIZE);
        return h.charLen;
    }
    // The position up to which the stack is in use; equal values before and after a call show that
    // nothing stayed pushed.
    CodUint32 offset() const { return host->env()->stack->pushOffset; }

    std::unique_ptr<vartest::VarTestHost> host;
};

TEST_F(ConcatTest, ResultTypeOfEachPair)
{
    struct Case {
        int l, r, want;
    };
    // The rows pin three rules. Without a CLOB or NCLOB, the result is fixed-length only when both
    // operands are, and national when either is. With one, the left operand alone decides whether
    // the result is national, so NVARCHAR || CLOB is NCLOB but VARCHAR || NCLOB is CLOB. A BLOB
    // alone does not make a LOB result.
    const Case cases[] = {
        {DTYPE_CHAR, DTYPE_CHAR, DTYPE_CHAR},         {DTYPE_CHAR, DTYPE_VARCHAR, DTYPE_VARCHAR},
        {DTYPE_VARCHAR, DTYPE_NCHAR, DTYPE_NVARCHAR}, {DTYPE_NCHAR, DTYPE_CHAR, DTYPE_NCHAR},
        {DTYPE_CHAR, DTYPE_NCHAR, DTYPE_NCHAR},       {DTYPE_NVARCHAR, DTYPE_CLOB, DTYPE_NCLOB},
        {DTYPE_CLOB, DTYPE_NVARCHAR, DTYPE_CLOB},     {DTYPE_BLOB, DTYPE_VARCHAR, DTYPE_VARCHAR},
        {DTYPE_INTEGER, DTYPE_INTEGER, DTYPE_VARCHAR}, {DTYPE_INTEGER, DTYPE_CLOB, DTYPE_CLOB},
        {DTYPE_NCLOB, DTYPE_DATE, DTYPE_NCLOB},       {DTYPE_VARCHAR, DTYPE_NCLOB, DTYPE_CLOB},
        {DTYPE_NCLOB, DTYPE_CLOB, DTYPE_NCLOB},       {DTYPE_BLOB, DTYPE_BLOB, DTYPE_VARCHAR},
    };
    for (const Case& c : cases) {
        // Starts as a type that no row expects, so a call that leaves the output unset fails the
        // comparison.
        DataType got = DTYPE_UNKNOWN;
        concludeCatDataType(static_cast<DataType>(c.l), static_cast<DataType>(c.r), &got);
        EXPECT_EQ(got, c.want) << c.l << " || " << c.r;
    }
}

TEST_F(ConcatTest, DeclaredResultType)
{
    TypeDesc l{};
    l.type = DTYPE_VARCHAR;
    l.size = 10;
    // Only the left side counts in characters here, as r keeps isChar at zero. The mixed pair must
    // come out in bytes, with the sizes added: 10 + 5 = 15.
    l.isChar = 1;
    l.extraVals.charLen = 10;
    TypeDesc r{};
    r.type = DTYPE_CHAR;
    r.size = 5;
    TypeDesc ret{};
    ASSERT_EQ(varConcludeCatTypeDesc(host->env(), &l, &r, &ret), 0);
    EXPECT_EQ(ret.type, DTYPE_VARCHAR);
    EXPECT_EQ(ret.size, 15);
    EXPECT_EQ(ret.isChar, 0);

    // Both counted in characters: so is the result.
    r.isChar = 1;
    r.extraVals.charLen = 5;
    ASSERT_EQ(varConcludeCatTypeDesc(host->env(), &l, &r, &ret), 0);
    EXPECT_EQ(ret.isChar, 1);
    EXPECT_EQ(ret.extraVals.charLen, 15);

    // A national result always counts in characters.
    TypeDesc n{};
    n.type = DTYPE_NVARCHAR;
    n.size = 8;
    n.isChar = 1;
    n.extraVals.charLen = 4;
    r.isChar = 0;
    ASSERT_EQ(varConcludeCatTypeDesc(host->env(), &n, &r, &ret), 0);
    EXPECT_EQ(ret.type, DTYPE_NVARCHAR);
    EXPECT_EQ(ret.isChar, 1);
    // Only a positive character length is required; the exact figure is left open.
    EXPECT_GT(ret.extraVals.charLen, 0);
}

TEST_F(ConcatTest, DeclaredTypeRefusesCompositeOperandsLeftFirst)
{
    struct Case {
        int l, r;
        const char* message;
    };
    // In the last row both operands are composite, and the message must name RECORD, the left one.
    const Case cases[] = {
        {DTYPE_UDT_OBJECT, DTYPE_VARCHAR, "inconsistent datatypes: expected CHAR got UDT_OBJECT"},
        {DTYPE_VARCHAR, DTYPE_CURSOR, "inconsistent datatypes: expected CHAR got CURSOR"},
        {DTYPE_RECORD, DTYPE_UDT_TABLE, "inconsistent datatypes: expected CHAR got RECORD"},
    };
    for (const Case& c : cases) {
        TypeDesc l{};
        l.type = static_cast<CodUint8>(c.l);
        TypeDesc r{};
        r.type = static_cast<CodUint8>(c.r);
        TypeDesc ret{};
        // A marker value: a refused pair must leave the caller's descriptor as it was.
        ret.size = 77;
        EXPECT_EQ(varConcludeCatTypeDesc(host->env(), &l, &r, &ret), -1);
        EXPECT_EQ(ret.size, 77);
        expectError(ERR_OXS_EXEC_INVALID_DATA_TYPE, c.message);
    }
}

TEST_F(ConcatTest, StringsKeepPaddingAndTakeTheConcludedType)
{
    std::string ab = "ab ";
    std::string c = "c";
    // CHAR with a trailing blank, which must survive in the middle of "ab c" and at the end of
    // "cab ".
    Variant l = text(DTYPE_CHAR, ab);
    Variant r = text(DTYPE_CHAR, c);
    Variant res{};
    CodUint32 before = offset();
    ASSERT_EQ(varCat(host->env(), &l, &r, &res), 0);
    EXPECT_EQ(res.type, DTYPE_CHAR);
    EXPECT_FALSE(res.isNull);
    EXPECT_EQ(textOf(res), "ab c");
    EXPECT_EQ(offset(), before);  // the result lies in the free part

    // One VARCHAR operand is enough to turn the result from CHAR to VARCHAR.
    Variant v = text(DTYPE_VARCHAR, c);
    ASSERT_EQ(varCat(host->env(), &v, &l, &res), 0);
    EXPECT_EQ(res.type, DTYPE_VARCHAR);
    EXPECT_EQ(textOf(res), "cab ");

    std::string empty;
    Variant e = text(DTYPE_VARCHAR, empty);
    // The same Variant serves as both operands. Two empty texts give an empty text and not a null,
    // in contrast to the null operands tested further down.
    ASSERT_EQ(varCat(host->env(), &e, &e, &res), 0);
    EXPECT_FALSE(res.isNull);
    EXPECT_EQ(res.vText.len, 0u);
}

TEST_F(ConcatTest, NationalResultsConvertTheOtherOperand)
{
    std::string ab = "ab";
    std::string c = wide("c");
    // Here the left operand is the one to convert: "ab" is widened to four bytes and joined to the
    // two bytes of the national "c".
    Variant l = text(DTYPE_VARCHAR, ab);
    Variant r = text(DTYPE_NCHAR, c);
    Variant res{};
    ASSERT_EQ(varCat(host->env(), &l, &r, &res), 0);
    EXPECT_EQ(res.type, DTYPE_NVARCHAR);
    EXPECT_EQ(textOf(res), wide("abc"));

    // The converted left operand stays intact while the right one is converted.
    Variant rr = text(DTYPE_VARCHAR, ab);
    Variant ll = text(DTYPE_NCHAR, c);
    Variant chars = text(DTYPE_CHAR, ab);
    ASSERT_EQ(varCat(host->env(), &chars, &ll, &res), 0);
    EXPECT_EQ(res.type, DTYPE_NCHAR);
    EXPECT_EQ(textOf(res), wide("abc"));
    // The sides are swapped, so now the right operand needs the conversion and the left one is
    // used as it is.
    ASSERT_EQ(varCat(host->env(), &ll, &rr, &res), 0);
    EXPECT_EQ(textOf(res), wide("cab"));
}

TEST_F(ConcatTest, JoinedTextLimit)
{
    // Each text fits the limit alone, but 40000 + 30000 = 70000 is past 65534, so only the joined
    // length can fail. The other pair gives 60000 and must pass.
    std::string a(40000, 'a');
    std::string b(30000, 'b');
    std::string c(30000, 'c');
    Variant va = text(DTYPE_VARCHAR, a);
    Variant vb = text(DTYPE_VARCHAR, b);
    Variant vc = text(DTYPE_VARCHAR, c);
    Variant res{};
    // A type that varCat would not produce here, so a result touched by the failing call shows up.
    res.type = DTYPE_BOOL;
    CodUint32 before = offset();
    EXPECT_EQ(varCat(host->env(), &va, &vb, &res), -1);
    // The middle tag marks a failure of the concatenation itself, as opposed to the left and right
    // tags for an operand that cannot be converted.
    EXPECT_EQ(gErrorInfo.operTag, OPER_ERROR_MIDDLE);
    expectError(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "variant size exceeding limit 65534");
    EXPECT_EQ(res.type, DTYPE_BOOL);  // the result is left as it was
    EXPECT_EQ(offset(), before);

    // Run after the failure on the same host and result, which also shows that the failed call
    // left both usable.
    ASSERT_EQ(varCat(host->env(), &vb, &vc, &res), 0);
    EXPECT_EQ(res.vText.len, 60000u);
    EXPECT_EQ(textOf(res), b + c);
}

TEST_F(ConcatTest, NullOperands)
{
    Variant n1 = nullOf(DTYPE_VARCHAR);
    Variant n2 = nullOf(DTYPE_NCHAR);
    Variant res{};
    // The result is null only when both operands are, and it still gets the concluded type.
    ASSERT_EQ(varCat(host->env(), &n1, &n2, &res), 0);
    EXPECT_TRUE(res.isNull);
    EXPECT_EQ(res.type, DTYPE_NVARCHAR);

    std::string x = "x";
    Variant vx = text(DTYPE_CHAR, x);
    // A single null adds no text, but its type still counts: CHAR with a null VARCHAR gives
    // VARCHAR.
    ASSERT_EQ(varCat(host->env(), &vx, &n1, &res), 0);
    EXPECT_FALSE(res.isNull);
    EXPECT_EQ(res.type, DTYPE_VARCHAR);
    EXPECT_EQ(textOf(res), "x");

    // The null national operand makes the result national, so the remaining "x" has to be widened
    // although nothing is joined to it.
    ASSERT_EQ(varCat(host->env(), &n2, &vx, &res), 0);
    EXPECT_EQ(res.type, DTYPE_NCHAR);
    EXPECT_EQ(textOf(res), wide("x"));
}

TEST_F(ConcatTest, NullWithIntegerGivesItsText)
{
    Variant n = nullOf(DTYPE_VARCHAR);
    Variant five{};
    five.type = DTYPE_INTEGER;
    five.vInt32 = 5;
    Variant res{};
    ASSERT_EQ(varCat(host->env(), &n, &five, &res), 0) << codGetLastErrorMsg();
    EXPECT_EQ(res.type, DTYPE_VARCHAR);
    EXPECT_EQ(textOf(res), "5");

    // A LOB result the integer does not convert to is built through the host.
    Variant nclob = nullOf(DTYPE_CLOB);
    ASSERT_EQ(varCat(host->env(), &five, &nclob, &res), 0);
    EXPECT_EQ(res.type, DTYPE_CLOB);
    EXPECT_EQ(host->lobBytes(res.vLob), "5");
    // The one piece, "5", has one byte and one character; the null operand does not pull the class
    // down to 0.
    EXPECT_EQ(classOf(res), 1);
}

TEST_F(ConcatTest, FailedOperandConversionIsTagged)
{
    // A cursor has no text form, so its conversion fails on whichever side it stands, and the tag
    // must name that side.
    Variant cursor{};
    cursor.type = DTYPE_CURSOR;
    std::string x = "x";
    Variant vx = text(DTYPE_VARCHAR, x);
    Variant res{};
    CodUint32 before = offset();
    EXPECT_EQ(varCat(host->env(), &vx, &cursor, &res), -1);
    EXPECT_EQ(gErrorInfo.operTag, OPER_ERROR_RIGHT);
    // The tag is checked before the error is cleared, and the clearing keeps this failure apart
    // from the next one.
    codCleanError();
    EXPECT_EQ(varCat(host->env(), &cursor, &vx, &res), -1);
    EXPECT_EQ(gErrorInfo.operTag, OPER_ERROR_LEFT);
    codCleanError();
    EXPECT_EQ(offset(), before);
}

TEST_F(ConcatTest, LobResultsAreBuiltThroughTheHost)
{
    Variant clob = host->keptLob(DTYPE_CLOB, "hello ");
    std::string world = "world";
    Variant w = text(DTYPE_VARCHAR, world);
    Variant res{};
    CodUint32 before = offset();
    ASSERT_EQ(varCat(host->env(), &clob, &w, &res), 0);
    EXPECT_EQ(res.type, DTYPE_CLOB);
    EXPECT_FALSE(res.isNull);
    EXPECT_EQ(host->lobBytes(res.vLob), "hello world");
    EXPECT_EQ(classOf(res), 0);  // the kept source's class is 0: the AND is 0
    // The result is one temporary LOB with one append for each operand, two in all.
    EXPECT_EQ(host->calls().lobCreateTemp, 1);
    EXPECT_EQ(host->calls().lobAppend, 2);
    EXPECT_EQ(offset(), before);

    // A piece of ASCII text has as many characters as bytes (class 1), Chinese text fewer (class 0).
    Variant ascii = host->inRowLob(DTYPE_CLOB, "");
    VarLobHead h;
    // The head is patched by hand to class 1, so the class of the result depends on the appended
    // text alone: 1 AND 1 is 1 for "en", 1 AND 0 is 0 for the Chinese text.
    memcpy(&h, ascii.vLob.data, VAR_LOB_HEAD_SIZE);
    h.charLen = 1;
    memcpy(ascii.vLob.data, &h, VAR_LOB_HEAD_SIZE);
    // One character in three UTF-8 bytes.
    std::string zh = "\xe4\xb8\xad";
    std::string en = "en";
    Variant z = text(DTYPE_VARCHAR, zh);
    Variant e = text(DTYPE_VARCHAR, en);
    ASSERT_EQ(varCat(host->env(), &ascii, &e, &res), 0);
    EXPECT_EQ(host->lobBytes(res.vLob), "en");
    EXPECT_EQ(classOf(res), 1);
    ASSERT_EQ(varCat(host->env(), &ascii, &z, &res), 0);
    EXPECT_EQ(host->lobBytes(res.vLob), zh);
    EXPECT_EQ(classOf(res), 0);
}

TEST_F(ConcatTest, NationalLobResults)
{
    std::string ab = wide("ab");
    Variant n = text(DTYPE_NVARCHAR, ab);
    Variant clob = host->keptLob(DTYPE_CLOB, "cd");
    Variant res{};
    // national text || CLOB is NCLOB: the CLOB is converted to the national set.
    ASSERT_EQ(varCat(host->env(), &n, &clob, &res), 0);
    // The left operand decides: the same two values in the other order, below, give a CLOB.
    EXPECT_EQ(res.type, DTYPE_NCLOB);
    EXPECT_EQ(host->lobBytes(res.vLob), wide("abcd"));

    // CLOB || national text stays CLOB: the national text comes back to the session set.
    ASSERT_EQ(varCat(host->env(), &clob, &n, &res), 0);
    EXPECT_EQ(res.type, DTYPE_CLOB);
    EXPECT_EQ(host->lobBytes(res.vLob), "cdab");
}

// A BLOB past the text limit still joins a CLOB result (its record is appended, never read as text);
// a national result takes a BLOB's text, as no conversion leads from BLOB to NCLOB.
TEST_F(ConcatTest, BlobOperandsOfLobResults)
{
    // Longer than the 65534 bytes a joined text may have, so reading this BLOB as text on the way
    // would fail.
    const std::string big(70000, 'q');
    struct Case {
        const char* name;
        Variant l, r;
        CodUint8 type;
        std::string want;
    };
    // In the third row the null NCLOB stands on the right, so the result is a plain CLOB holding
    // just the BLOB's bytes. In the last row the bytes "AB" are taken as text and widened, which
    // gives six bytes with the "n" before them.
    const Case cases[] = {
        {"big BLOB || CLOB", host->keptLob(DTYPE_BLOB, big), host->keptLob(DTYPE_CLOB, "c"), DTYPE_CLOB, big + "c"},
        {"CLOB || big BLOB", host->keptLob(DTYPE_CLOB, "c"), host->keptLob(DTYPE_BLOB, big), DTYPE_CLOB, "c" + big},
        {"big BLOB || NULL NCLOB", host->keptLob(DTYPE_BLOB, big), nullOf(DTYPE_NCLOB), DTYPE_CLOB, big},
        {"NCLOB || BLOB", host->keptLob(DTYPE_NCLOB, wide("n")), host->keptLob(DTYPE_BLOB, "AB"), DTYPE_NCLOB,
         wide("nAB")},
    };
    for (const Case& c : cases) {
        Variant l = c.l;
        Variant r = c.r;
        Variant res{};
        CodUint32 before = offset();
        ASSERT_EQ(varCat(host->env(), &l, &r, &res), 0) << c.name << ": " << codGetLastErrorMsg();
        EXPECT_EQ(res.type, c.type) << c.name;
        EXPECT_EQ(host->lobBytes(res.vLob), c.want) << c.name;
        EXPECT_EQ(offset(), before) << c.name;
    }
}

TEST_F(ConcatTest, NationalResultsInSessionsOfByteSets)
{
    // Where iconv makes the session text national, its copy fills an exact-size block.
    for (CodUint16 charset : {GBK, ISO88591, GB18030}) {
        // Adds the charset to the message of a failing check, which would otherwise not tell the
        // passes apart.
        SCOPED_TRACE(charset);
        // Replaces the fixture's host; LOBs and results of a pass belong to that pass's host and
        // are not carried into the next.
        host = std::make_unique<vartest::VarTestHost>(1 << 20, COMPAT_MODE_ZORVEL, charset, UTF16);
        std::string c = wide("c");
        std::string ab = "ab";
        Variant n = text(DTYPE_NCHAR, c);
        Variant chars = text(DTYPE_CHAR, ab);
        Variant res{};
        ASSERT_EQ(varCat(host->env(), &n, &chars, &res), 0) << codGetLastErrorMsg();
        EXPECT_EQ(res.type, DTYPE_NCHAR);
        EXPECT_EQ(textOf(res), wide("cab"));
        // national text || CLOB is NCLOB; the VARCHAR piece before it is made national too
        Variant v = text(DTYPE_VARCHAR, ab);
        Variant nclob = host->keptLob(DTYPE_NCLOB, wide("d"));
        ASSERT_EQ(varCat(host->env(), &nclob, &v, &res), 0) << codGetLastErrorMsg();
        EXPECT_EQ(res.type, DTYPE_NCLOB);
        EXPECT_EQ(host->lobBytes(res.vLob), wide("dab"));
    }
}

TEST_F(ConcatTest, EmptyTextAddsNothingUnderEmptyStringAsNull)
{
    // Set on this test's host alone; SetUp gives the next test a fresh one.
    host->env()->emptyStringAsNull = COD_TRUE;
    std::string x = wide("x");
    Variant nclob = host->keptLob(DTYPE_NCLOB, x);
    std::string empty;
    Variant e = text(DTYPE_VARCHAR, empty);
    Variant res{};
    ASSERT_EQ(varCat(host->env(), &nclob, &e, &res), 0);
    EXPECT_EQ(res.type, DTYPE_NCLOB);
    EXPECT_EQ(host->lobBytes(res.vLob), x);
    // One append, for the NCLOB; the empty text is skipped rather than appended with length zero.
    EXPECT_EQ(host->calls().lobAppend, 1);
}

TEST_F(ConcatTest, LobResultWithoutHostFails)
{
    // Without the callbacks a LOB result has nowhere to be built, so varCat must fail before it
    // looks at either operand, and with the stack offset unchanged.
    host->detachCallbacks();
    std::string x = "x";
    Variant vx = text(DTYPE_VARCHAR, x);
    Variant cl = text(DTYPE_VARCHAR, x);
    cl.type = DTYPE_CLOB;  // never read: the host check comes first
    Variant res{};
    CodUint32 before = offset();
    EXPECT_EQ(varCat(host->env(), &cl, &vx, &res), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: no host to keep LOB values");
    EXPECT_EQ(offset(), before);
}

}  // namespace
