// varConvert and varConvertBytes: NULLs and empty strings, same-type copies, unsupported pairs,
// the work stack around a converter, buffer checks; the queries on the table; and the converters
// built so far.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "number/oxi_number.h"
#include "string/oxi_charset.h"
#include "support/var_test_host.h"
#include "variant/var_convert.h"

namespace {

using vartest::setText;

// Gives each test a host with its session settings and work stack. GoogleTest builds a new fixture
// per test, so a dialect, charset or NULL rule changed in one test does not reach the next.
class ConvertTest : public CleanErrorTest {
protected:
    vartest::VarTestHost host;

    // One conversion by f into a destination filled with 0x5A bytes (ctrl first when given): its
    // answer, error code and result; the error is cleared.
    struct Converted {
        // What the call returned: 0 on success, -1 on failure.
        CodResult ret;
        // Read right after the call, before the error is cleared; 0 when none was set.
        int code;
        // The whole destination, including bytes the call never wrote. A text result holds only a
        // pointer, so its characters must be copied out before the memory behind it is used again.
        Variant v;
    };
    // f gets the destination and makes the call under test. The 0x5A fill is the same each time,
    // so two runs can be compared byte by byte and a byte that only one of them writes shows up.
    template <typename F>
    static Converted convertInto(F f, const CodUint32* ctrl = nullptr)
    {
        Converted c;
        memset(&c.v, 0x5A, sizeof(c.v));
        // Set after the fill, which would wipe it. It is meant for converters called directly,
        // which find the target type already in the destination; varConvert puts it there itself.
        if (ctrl != nullptr) {
            c.v.ctrl = *ctrl;
        }
        c.ret = f(&c.v);
        // The code has to be taken before codCleanError resets it.
        c.code = codGetErrorCode();
        codCleanError();
        return c;
    }

    // A text value of the given type over s. The length comes from strlen, so "" gives a value of
    // length 0 that is not marked NULL.
    static Variant text(int type, const char* s)
    {
        Variant v{};
        v.type = static_cast<CodUint8>(type);
        setText(&v, const_cast<char*>(s), static_cast<CodUint32>(strlen(s)));
        return v;
    }
};

// A NULL source gives a NULL of the target's type, and no converter has to understand it.
TEST_F(ConvertTest, NullsKeepTheTargetType)
{
    Variant src{};
    src.type = DTYPE_INTEGER;
    src.isNull = COD_TRUE;
    // A leftover payload in the NULL source. The result must read 0, neither this 7 nor the 0x5A
    // fill, so the value part is cleared and not copied.
    src.vInt32 = 7;
    Variant dst;
    memset(&dst, 0x5A, sizeof(dst));
    ASSERT_EQ(varConvert(host.env(), &src, &dst, DTYPE_VARCHAR), 0);
    EXPECT_EQ(dst.type, DTYPE_VARCHAR);
    EXPECT_TRUE(dst.isNull);
    EXPECT_EQ(dst.vInt64, 0);

    // An empty string is NULL only when the session says so.
    Variant empty = text(DTYPE_VARCHAR, "");
    // The same empty text twice: with the flag on, it becomes a NULL NUMBER; with it off, it
    // reaches the converter, which finds no digits and fails.
    host.env()->emptyStringAsNull = COD_TRUE;
    ASSERT_EQ(varConvert(host.env(), &empty, &dst, DTYPE_NUMBER), 0);
    EXPECT_EQ(dst.type, DTYPE_NUMBER);
    EXPECT_TRUE(dst.isNull);
    host.env()->emptyStringAsNull = COD_FALSE;
    EXPECT_EQ(varConvert(host.env(), &empty, &dst, DTYPE_NUMBER), -1);  // the converter sees it
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
}

// A pair without a cell fails with one error code and a message that names both types. The cases
// cover an unknown target, an empty cell, an id beyond the table and sources that have no cells at
// all.
TEST_F(ConvertTest, UnsupportedPairs)
{
    struct Case {
        int src;
        int dst;
        // Records and objects share the type DTYPE_RECORD; this flag alone decides whether the
        // message says RECORD or UDT_OBJECT.
        bool isObject;
        const char* message;
    } cases[] = {
        {DTYPE_INTEGER, DTYPE_UNKNOWN, false, "illegal conversion from INTEGER to -"},
        {DTYPE_BOOL, DTYPE_DATE, false, "illegal conversion from BOOLEAN to DATE"},
        {DTYPE_RECORD, DTYPE_VARCHAR, false, "illegal conversion from RECORD to VARCHAR"},
        {DTYPE_RECORD, DTYPE_VARCHAR, true, "illegal conversion from UDT_OBJECT to VARCHAR"},
        {DTYPE_VARCHAR, 200, false, "illegal conversion from VARCHAR to DTYPE_INVALID"},
        {DTYPE_CURSOR, DTYPE_VARCHAR, false, "illegal conversion from CURSOR to VARCHAR"},
    };
    for (const Case& c : cases) {
        Variant src{};
        src.type = static_cast<CodUint8>(c.src);
        src.vRecord.isObject = c.isObject;
        Variant dst{};
        EXPECT_EQ(varConvert(host.env(), &src, &dst, static_cast<DataType>(c.dst)), -1);
        expectError(ERR_CMM_ILLEGAL_TYPECONV, c.message);
    }
    // The same pair is supported in one dialect only.
    Variant b{};
    b.type = DTYPE_BOOL;
    b.vBool = 1;
    Variant dst{};
    EXPECT_EQ(varConvert(host.env(), &b, &dst, DTYPE_DOUBLE), -1);
    expectError(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from BOOLEAN to DOUBLE");
    EXPECT_FALSE(varConvertable(host.env(), DTYPE_BOOL, DTYPE_DOUBLE));
    // The dialect is read from the environment at each call, so changing the field is enough: the
    // native table has no BOOL to DOUBLE cell, the MySQL one does.
    host.env()->compatMode = COMPAT_MODE_MYSQL;
    EXPECT_TRUE(varConvertable(host.env(), DTYPE_BOOL, DTYPE_DOUBLE));
}

TEST_F(ConvertTest, SameTypeIsACopy)
{
    // A same-type pair never reaches a cell, not even an empty one.
    Variant src = text(DTYPE_CURSOR, "");
    src.vCursor.id = 42;
    // A field that means nothing to the value, set to show that the copy takes the whole Variant,
    // as the memcmp below demands.
    src.unused = 3;
    Variant dst{};
    ASSERT_EQ(varConvert(host.env(), &src, &dst, DTYPE_CURSOR), 0);
    EXPECT_EQ(memcmp(&src, &dst, sizeof(src)), 0);
    Variant rec{};
    rec.type = DTYPE_RECORD;
    rec.vRecord.isObject = COD_TRUE;
    // The record is flagged as an object, so it already counts as the requested type and is
    // copied. The result carries DTYPE_UDT_OBJECT, the type asked for, not the DTYPE_RECORD of the
    // source.
    ASSERT_EQ(varConvert(host.env(), &rec, &dst, DTYPE_UDT_OBJECT), 0);
    EXPECT_EQ(dst.type, DTYPE_UDT_OBJECT);
    // With the flag cleared, the same value matches DTYPE_RECORD instead.
    rec.vRecord.isObject = COD_FALSE;
    ASSERT_EQ(varConvert(host.env(), &rec, &dst, static_cast<DataType>(DTYPE_RECORD)), 0);
    EXPECT_EQ(dst.type, DTYPE_RECORD);
    Variant unknown{};
    // Equal types are not enough here: UNKNOWN to UNKNOWN is refused, not copied.
    EXPECT_EQ(varConvert(host.env(), &unknown, &dst, DTYPE_UNKNOWN), -1);
    expectError(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from - to -");
}

// One sample each of widening an integer, carrying over a date and reading text as a number, plus
// a text that must be refused.
TEST_F(ConvertTest, BuiltConverters)
{
    Variant i{};
    i.type = DTYPE_INTEGER;
    i.vInt32 = -5;
    Variant dst{};
    // Set beforehand to show that a successful conversion clears the flag rather than leaving what
    // the destination held.
    dst.isNull = COD_TRUE;
    ASSERT_EQ(varConvert(host.env(), &i, &dst, DTYPE_BIGINT), 0);
    EXPECT_EQ(dst.type, DTYPE_BIGINT);
    EXPECT_FALSE(dst.isNull);
    EXPECT_EQ(dst.vInt64, -5);

    Variant d{};
    d.type = DTYPE_DATE;
    d.vDate = 1234567890123456LL;
    // Both types hold the same 64-bit count, so the number must come through unchanged.
    ASSERT_EQ(varConvert(host.env(), &d, &dst, DTYPE_TIMESTAMP), 0);
    EXPECT_EQ(dst.type, DTYPE_TIMESTAMP);
    EXPECT_EQ(dst.vTimestamp.stamp, 1234567890123456LL);

    Variant s = text(DTYPE_VARCHAR, "-12.50");
    ASSERT_EQ(varConvert(host.env(), &s, &dst, DTYPE_NUMBER), 0);
    // The expected number is built by hand: 125 with sign 1 for negative and exponent -1 is -12.5.
    // It is compared with codNumberCompare, by value, so the trailing zero of "-12.50" does not
    // matter.
    CodNumber expected{};
    expected.value.item64[0] = 125;
    expected.sign = 1;
    expected.exp = -1;
    EXPECT_EQ(codNumberCompare(&dst.vNumber, &expected), 0);
    // The digits are fine up to the x; a readable start must not be taken for the whole text.
    Variant bad = text(DTYPE_CHAR, "12x");
    EXPECT_EQ(varConvert(host.env(), &bad, &dst, DTYPE_NUMBER), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
}

// A text that fails to read as NUMBER, early or late in its digits, leaves the result as it was.
TEST_F(ConvertTest, FailedTextToNumberLeavesTheResultAsItWas)
{
    // Three destinations with different types, payloads and NULL flags, so a type, flag or digit
    // written too early changes at least some of them.
    Variant seed = text(DTYPE_VARCHAR, "-98765.4321");
    Variant number{};
    ASSERT_EQ(varConvert(host.env(), &seed, &number, DTYPE_NUMBER), 0);
    Variant integer{};
    integer.type = DTYPE_INTEGER;
    integer.vInt32 = 7;
    Variant null{};
    null.type = DTYPE_DATE;
    null.isNull = COD_TRUE;
    // Failures at different points: a second sign at once, a stray letter after two digits or
    // after 35, an exponent out of range or without digits, a second point, and blanks only.
    for (const char* bad : {"12x", "123456789012345678901234567890.12345z", "9e999999", "1e", "--1", "1.2.3", "   "}) {
        for (const Variant& before : {number, integer, null}) {
            SCOPED_TRACE(std::string(bad) + " over type " + std::to_string(before.type));
            Variant src = text(DTYPE_VARCHAR, bad);
            // Each attempt starts from a fresh copy, and the memcmp covers the entire Variant, so
            // even a digit stored before the error was noticed would be seen.
            Variant dst = before;
            EXPECT_EQ(varConvert(host.env(), &src, &dst, DTYPE_NUMBER), -1);
            EXPECT_NE(codGetErrorCode(), 0);
            codCleanError();
            EXPECT_EQ(memcmp(&dst, &before, sizeof(dst)), 0);
            // The direct entry for text to NUMBER has to keep the same promise as varConvert. It
            // is handed the destination the failed call above should have left untouched.
            EXPECT_EQ(varConvertTextNumber(host.env(), &src, &dst), -1);
            codCleanError();
            EXPECT_EQ(memcmp(&dst, &before, sizeof(dst)), 0);
        }
    }
}

// Records hold a variant after a 4-byte field (it is packed to 4): its text must still convert.
TEST_F(ConvertTest, TextOfAVariantOffEightByteAlignmentConverts)
{
    // The holder starts on a multiple of 8 and kind takes 4 bytes, which puts v at an address that
    // leaves 4 when divided by 8.
    struct alignas(8) Holder {
        CodUint32 kind;
        Variant v;
    } held{};
    // Without this offset the rest would pass and prove nothing, so the test stops here if the
    // layout ever changes.
    ASSERT_EQ(reinterpret_cast<CodUintPtr>(&held.v) % 8, 4u);
    held.v = text(DTYPE_VARCHAR, "-12.50");
    CodNumber expected{};
    expected.value.item64[0] = 125;
    expected.sign = 1;
    expected.exp = -1;
    Variant dst{};
    ASSERT_EQ(varConvert(host.env(), &held.v, &dst, DTYPE_NUMBER), 0);
    EXPECT_EQ(codNumberCompare(&dst.vNumber, &expected), 0);
}

// Converters may take blocks from the work stack; varConvert must put pushOffset back whether they
// succeed or fail, or each conversion would use up a little more of it.
TEST_F(ConvertTest, WorkStackRestoredAfterTheConverter)
{
    CodStack* stack = host.stack();
    CodUint32 before = stack->pushOffset;
    Variant i{};
    i.type = DTYPE_INTEGER;
    Variant dst{};
    ASSERT_EQ(varConvert(host.env(), &i, &dst, DTYPE_BIGINT), 0);
    EXPECT_EQ(stack->pushOffset, before);
    // A text result's block is given back too; the text stays readable until the next push.
    i.vInt32 = -42;
    ASSERT_EQ(varConvert(host.env(), &i, &dst, DTYPE_VARCHAR), 0);
    EXPECT_EQ(stack->pushOffset, before);
    EXPECT_EQ(std::string(dst.vText.str, dst.vText.len), "-42");
    // On failure as well.
    Variant n{};
    // The value 1 with exponent 40, that is 10 to the 40th, far too large for a BIT, so the
    // converter fails after it has been entered.
    n.type = DTYPE_NUMBER;
    n.vNumber.value.item64[0] = 1;
    n.vNumber.exp = 40;
    EXPECT_EQ(varConvert(host.env(), &n, &dst, DTYPE_BIT), -1);
    EXPECT_EQ(stack->pushOffset, before);
    codCleanError();
}

// varConvert takes the commonest pairs without their converters: every result, error and stack
// position must be what the pair's converter gives, in both dialects and every charset case.
TEST_F(ConvertTest, DirectPairsMatchTheirConverters)
{
    struct Src {
        int type;
        CodInt64 i;  // INTEGER or DATE
        const char* text;
    };
    // Integers around a sign change, a new digit and both 32-bit limits; dates at zero, on and
    // just off a multiple of 86400000000, and negative; texts with blanks, a negative zero, an
    // exponent out of range, too many digits and no digits.
    const Src sources[] = {
        {DTYPE_INTEGER, 0, nullptr},          {DTYPE_INTEGER, 7, nullptr},
        {DTYPE_INTEGER, -1, nullptr},         {DTYPE_INTEGER, 99, nullptr},
        {DTYPE_INTEGER, -100, nullptr},       {DTYPE_INTEGER, INT32_MAX, nullptr},
        {DTYPE_INTEGER, INT32_MIN, nullptr},  {DTYPE_DATE, 0, nullptr},
        {DTYPE_DATE, 86400000000LL, nullptr}, {DTYPE_DATE, -86400000001LL, nullptr},
        {DTYPE_DATE, 5400000000LL / 16, nullptr},
        {DTYPE_VARCHAR, 0, "12.50"},          {DTYPE_VARCHAR, 0, "-0"},
        {DTYPE_VARCHAR, 0, " 1e3 "},          {DTYPE_VARCHAR, 0, "abc"},
        {DTYPE_VARCHAR, 0, "1e999"},          {DTYPE_VARCHAR, 0, "123456789012345678901234567890123456789012"},
    };
    const int targets[] = {DTYPE_BIGINT, DTYPE_NUMBER, DTYPE_VARCHAR, DTYPE_TIMESTAMP};
    struct Setting {
        CodUint8 mode;
        CodUint16 charset;
        // When false, the environment gets no work stack at all, and the direct path must then
        // answer as the converter does.
        bool stack;
    };
    const Setting settings[] = {{COMPAT_MODE_ZORVEL, UTF8, true},
                                {COMPAT_MODE_MYSQL, UTF8, true},
                                {COMPAT_MODE_ZORVEL, UTF16, true},
                                {COMPAT_MODE_ZORVEL, UTF8, false}};
    VariantEnv* env = host.env();
    CodStack* stack = host.stack();
    for (const Setting& set : settings) {
        env->compatMode = set.mode;
        env->charset = set.charset;
        // The local variable still points to the host's stack, so its offset can be checked even
        // when the environment has none.
        env->stack = set.stack ? stack : nullptr;
        for (const Src& s : sources) {
            Variant src{};
            src.type = static_cast<CodUint8>(s.type);
            if (s.type == DTYPE_INTEGER) {
                src.vInt32 = static_cast<CodInt32>(s.i);
            } else if (s.type == DTYPE_DATE) {
                src.vDate = s.i;
            } else {
                setText(&src, const_cast<char*>(s.text), static_cast<CodUint32>(strlen(s.text)));
            }
            for (int target : targets) {
                VariantConverter conv =
                    varGetConverter(static_cast<CompatMode>(set.mode), static_cast<DataType>(s.type),
                                    static_cast<DataType>(target));
                // Skips pairs the dialect has no converter for, and same-type pairs, which
                // varConvert copies instead of converting.
                if (conv == nullptr || s.type == target) {
                    continue;
                }
                SCOPED_TRACE(std::to_string(set.mode) + "/" + std::to_string(set.charset) + "/" +
                             std::to_string(set.stack) + ": " + std::to_string(s.type) + " " +
                             (s.text != nullptr ? s.text : std::to_string(s.i)) + " -> " + std::to_string(target));
                // Kept so both runs can start from the same offset. The converter called directly
                // may leave its block pushed; varConvert is expected to give its block back.
                CodUint32 before = stack->pushOffset;
                // A converter called directly does not set the type itself, so the destination
                // must carry it beforehand.
                CodUint32 ctrl = static_cast<CodUint32>(target);
                Converted w = convertInto([&](Variant* d) { return conv(env, &src, d); }, &ctrl);
                CodResult wantRet = w.ret;
                Variant want = w.v;
                std::string wantText =
                    wantRet == 0 && target == DTYPE_VARCHAR ? std::string(want.vText.str, want.vText.len) : "";
                // Rewound only after the text was copied into wantText, since the next conversion
                // may write over the same memory.
                stack->pushOffset = before;

                DataType to = static_cast<DataType>(target);
                Converted g = convertInto([&](Variant* d) { return varConvert(env, &src, d, to); });
                Variant got = g.v;
                CodResult gotRet = g.ret;
                EXPECT_EQ(gotRet, wantRet);
                EXPECT_EQ(g.code, w.code);
                EXPECT_EQ(stack->pushOffset, before);
                if (wantRet != 0) {
                    // A failed conversion gives the result its own type back.
                    EXPECT_EQ(got.ctrl, 0x5A5A5A5Au);
                    continue;
                }
                EXPECT_EQ(got.type, target);
                EXPECT_FALSE(got.isNull);
                // Two text results may point to different places, so their characters are
                // compared. The other targets hold no pointer, and both runs began with the same
                // fill, so there every byte must match.
                if (target == DTYPE_VARCHAR) {
                    EXPECT_EQ(std::string(got.vText.str, got.vText.len), wantText);
                } else {
                    EXPECT_EQ(memcmp(&got, &want, sizeof(got)), 0);
                }
            }
        }
    }
}

// The appliers varApplyConvDesc takes in line give what the table's applier gives.
TEST_F(ConvertTest, DirectAppliersMatchTheTable)
{
    // a through the dispatch, b through the applier itself: the same answer and error.
    auto applyBoth = [this](Variant* a, Variant* b, ConvDesc* desc, ApplyDesc direct) {
        CodResult ra = varApplyConvDesc(host.env(), a, desc);
        int codeA = codGetErrorCode();
        // Clears the first error so that the code read after the second call can only come from
        // that call.
        codCleanError();
        CodResult rb = direct(host.env(), b, desc);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(codGetErrorCode(), codeA);
        codCleanError();
        return ra;
    };
    // 1.005 lies exactly between two values at scale 2, 99999.995 carries through all its digits
    // to 100000.00, and the last one has 20 digits before the point against a precision of 10.
    const char* numbers[] = {"1.005", "-123.456", "99999.995", "0", "12345678901234567890.5"};
    for (CodInt8 scale : {CodInt8{-128}, CodInt8{0}, CodInt8{2}}) {
        for (const char* t : numbers) {
            SCOPED_TRACE(std::string(t) + " scale " + std::to_string(scale));
            Variant a{};
            Variant src = text(DTYPE_VARCHAR, t);
            ASSERT_EQ(varConvert(host.env(), &src, &a, DTYPE_NUMBER), 0);
            // Copied after the conversion, so both appliers start from the same bytes.
            Variant b = a;
            ConvDesc desc{};
            desc.typeDesc.type = DTYPE_NUMBER;
            desc.typeDesc.extraVals.precision = 10;
            desc.typeDesc.extraVals.scale = scale;
            applyBoth(&a, &b, &desc, applyNumberDesc);
            // Checked whatever the answer was: after a failure, too, both ways must leave the same
            // bytes behind.
            EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
        }
    }
    struct Case {
        const char* text;
        // Limit for the text: "abc" fits in 5 and exactly fills 3, while "abcdef" needs 6 and
        // exceeds 5.
        CodUint16 size;
        bool isChar;
        // Marks the size as not settled yet; its case therefore passes a size of 0.
        bool pending;
        int srcType;
    };
    const Case cases[] = {{"abc", 5, false, false, DTYPE_VARCHAR}, {"abcdef", 5, false, false, DTYPE_VARCHAR},
                          {"abc", 3, false, false, DTYPE_VARCHAR}, {"1.5E+10", 20, false, false, DTYPE_NUMBER},
                          {"abc", 5, true, false, DTYPE_VARCHAR},  {"abc", 0, false, true, DTYPE_VARCHAR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Variant a = text(DTYPE_VARCHAR, c.text);
        Variant b = a;
        ConvDesc desc{};
        desc.typeDesc.type = DTYPE_VARCHAR;
        desc.typeDesc.size = c.size;
        desc.typeDesc.isChar = c.isChar;
        desc.isPendingSize = c.pending;
        desc.srcType = static_cast<DataType>(c.srcType);
        // The text is compared only on success; after a failure the equal answers and error codes
        // are what counts.
        if (applyBoth(&a, &b, &desc, applyVarCharDesc) == 0) {
            EXPECT_EQ(std::string(a.vText.str, a.vText.len), std::string(b.vText.str, b.vText.len));
        }
    }
}

// The header's in-line varConvert and varApplyConvDesc, forced in line (flatten), beside the
// exported ones whole: the same result bytes, return and error on every pair and case they take in
// line, in both dialects, with NULLs, empty texts under both session rules and odd isNull bytes.
__attribute__((flatten)) CodResult convertInLine(const VariantEnv* env, const Variant* src, Variant* dst, DataType t)
{
    return varConvert(env, src, dst, t);
}

__attribute__((flatten)) CodResult applyInLine(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    return varApplyConvDesc(env, var, desc);
}

// Runs each case through the exported function first and the in-line one second, from the same
// starting state. The exported answer is the expected one, so the test states no results of its
// own: it proves agreement, not correctness.
TEST_F(ConvertTest, InLineEntriesAnswerAsTheExported)
{
    VariantEnv* env = host.env();
    CodStack* stack = host.stack();
    const CodInt64 ints[] = {INT32_MIN, -1, 0, 7, INT32_MAX};
    const CodInt64 dates[] = {0, 86400000000LL * 3 + 1, -86400000000LL * 5, 1700000000000000LL + 250000};
    const char* texts[] = {"12.5", "", "x", " -3 ", "1e5"};
    int compared = 0;
    for (CodUint8 mode : {CodUint8{COMPAT_MODE_ZORVEL}, CodUint8{COMPAT_MODE_MYSQL}}) {
        for (CodBool emptyNull : {COD_FALSE, COD_TRUE}) {
            env->compatMode = mode;
            env->emptyStringAsNull = emptyNull;
            for (unsigned s = 0; s < VAR_CONV_INLINE_IDS; s++) {
                // Runs two ids past the in-line table to try its edge. The bounds test comes first
                // in the condition below, because gVarConvInline has no column for those two.
                for (unsigned t = 0; t < VAR_CONV_INLINE_IDS + 2; t++) {
                    // Every pair it takes in line, and the id just past them.
                    if (t < VAR_CONV_INLINE_IDS && gVarConvInline[s][t] == VAR_CONV_INLINE_OUT) {
                        continue;
                    }
                    // Past the edge the answer does not hang on many sources, so INTEGER alone
                    // stands for them.
                    if (t >= VAR_CONV_INLINE_IDS && s != DTYPE_INTEGER) {
                        continue;
                    }
                    std::vector<Variant> values;
                    // Adds each value three times, with isNull as given, 1 and 2. It works on its
                    // own copy, so the caller's value keeps its flag. Both entries must agree on
                    // what 2 means; the test does not say what that is.
                    auto add = [&](Variant v) {
                        v.type = static_cast<CodUint8>(s);
                        values.push_back(v);
                        v.isNull = 1;
                        values.push_back(v);
                        v.isNull = 2;
                        values.push_back(v);
                    };
                    if (s == DTYPE_CHAR || s == DTYPE_NCHAR || s == DTYPE_VARCHAR || s == DTYPE_NVARCHAR) {
                        for (const char* x : texts) {
                            add(text(static_cast<int>(s), x));
                        }
                    } else {
                        for (CodInt64 i : s == DTYPE_DATE ? std::vector<CodInt64>(std::begin(dates), std::end(dates))
                                                          : std::vector<CodInt64>(std::begin(ints), std::end(ints))) {
                            Variant v{};
                            // Writes all eight bytes. For an INTEGER the upper four then hold the
                            // sign: -1 fills the slot with FF bytes, 7 leaves the upper half zero.
                            v.vInt64 = s == DTYPE_INTEGER ? static_cast<CodInt64>(static_cast<CodInt32>(i)) : i;
                            add(v);
                        }
                    }
                    for (const Variant& src : values) {
                        SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(emptyNull) + ": " + std::to_string(s) +
                                     " null " + std::to_string(src.isNull) + " -> " + std::to_string(t));
                        CodUint32 before = stack->pushOffset;
                        DataType target = static_cast<DataType>(t);
                        Converted w = convertInto([&](Variant* d) { return varConvertOut(env, &src, d, target); });
                        // With both runs starting at the same offset, a text result is placed at
                        // the same address, so the memcmp below may include the pointer.
                        stack->pushOffset = before;
                        Converted g = convertInto([&](Variant* d) { return convertInLine(env, &src, d, target); });
                        EXPECT_EQ(g.ret, w.ret);
                        EXPECT_EQ(g.code, w.code);
                        EXPECT_EQ(stack->pushOffset, before);
                        EXPECT_EQ(memcmp(&g.v, &w.v, sizeof(g.v)), 0);
                        compared++;
                    }
                }
            }
        }
    }
    env->compatMode = COMPAT_MODE_ZORVEL;
    env->emptyStringAsNull = COD_FALSE;
    // Guards against a table that leaves no pair to compare.
    EXPECT_GT(compared, 0);

    // The appliers, both dialects: NUMBER rounding (and its overflow), VARCHAR fitting or not, NULLs.
    struct Apply {
        int type;
        // Written as text in every row; for a NUMBER row it is converted first, and the applier
        // then gets the number.
        const char* value;
        // Used by the VARCHAR rows; the NUMBER rows are limited by scale and a precision of 10.
        CodUint16 size;
        CodInt8 scale;
        bool isChar;
        bool pending;
        bool ignoreFill;
        int srcType;
    };
    // 12345678901.5 has 11 digits before the point against a precision of 10, which gives the
    // overflow. The last three rows keep text and size and differ only in ignoreFill and srcType,
    // so only those two can lead to another path.
    const Apply applies[] = {
        {DTYPE_NUMBER, "1.005", 10, 2, false, false, false, DTYPE_NUMBER},
        {DTYPE_NUMBER, "12345678901.5", 10, 2, false, false, false, DTYPE_NUMBER},
        {DTYPE_NUMBER, "-7.5", 10, -128, false, false, false, DTYPE_NUMBER},
        {DTYPE_VARCHAR, "abc", 5, 0, false, false, false, DTYPE_VARCHAR},
        {DTYPE_VARCHAR, "abcdef", 5, 0, false, false, false, DTYPE_VARCHAR},
        {DTYPE_VARCHAR, "abc", 5, 0, true, false, false, DTYPE_VARCHAR},
        {DTYPE_VARCHAR, "abc", 0, 0, false, true, false, DTYPE_VARCHAR},
        {DTYPE_VARCHAR, "1.5E+10", 20, 0, false, false, false, DTYPE_NUMBER},
        {DTYPE_VARCHAR, "1.5E+10", 20, 0, false, false, true, DTYPE_NUMBER},
        {DTYPE_VARCHAR, "1.5E+10", 20, 0, false, false, false, DTYPE_NUMERIC_FLOAT},
    };
    for (CodUint8 mode : {CodUint8{COMPAT_MODE_ZORVEL}, CodUint8{COMPAT_MODE_MYSQL}}) {
        env->compatMode = mode;
        for (const Apply& a : applies) {
            for (CodBool isNull : {COD_FALSE, COD_TRUE}) {
                SCOPED_TRACE(std::to_string(mode) + ": " + a.value + " null " + std::to_string(isNull));
                Variant v = text(DTYPE_VARCHAR, a.value);
                if (a.type == DTYPE_NUMBER) {
                    Variant n{};
                    // Goes through the exported function, so that the in-line code being tested
                    // has no part in preparing its own input.
                    ASSERT_EQ(varConvertOut(env, &v, &n, DTYPE_NUMBER), 0);
                    v = n;
                }
                // Set after the value is in place: the NULL keeps its payload, and the memcmp
                // below would show an entry that changed it.
                v.isNull = isNull;
                ConvDesc desc{};
                desc.typeDesc.type = static_cast<CodUint8>(a.type);
                desc.typeDesc.size = a.size;
                desc.typeDesc.isChar = a.isChar;
                desc.typeDesc.extraVals.precision = 10;
                desc.typeDesc.extraVals.scale = a.scale;
                desc.isPendingSize = a.pending;
                desc.ignoreFill = a.ignoreFill;
                desc.srcType = static_cast<DataType>(a.srcType);
                Variant want = v;
                Variant got = v;
                CodUint32 before = stack->pushOffset;
                CodResult wantRet = varApplyConvDescOut(env, &want, &desc);
                int wantCode = codGetErrorCode();
                // The characters are copied before the stack is rewound, because the second call
                // may write its text over them.
                std::string wantText = a.type == DTYPE_VARCHAR && wantRet == 0 && !want.isNull
                                           ? std::string(want.vText.str, want.vText.len)
                                           : "";
                codCleanError();
                stack->pushOffset = before;
                CodResult gotRet = applyInLine(env, &got, &desc);
                EXPECT_EQ(gotRet, wantRet);
                EXPECT_EQ(codGetErrorCode(), wantCode);
                codCleanError();
                // Numbers and NULLs are compared as bytes, even after a failure. A text is
                // compared by its characters and only on success, as an applier may place the new
                // text elsewhere.
                if (a.type == DTYPE_NUMBER || want.isNull) {
                    EXPECT_EQ(memcmp(&got, &want, sizeof(got)), 0);
                } else if (gotRet == 0) {
                    EXPECT_EQ(std::string(got.vText.str, got.vText.len), wantText);
                }
            }
        }
    }
    env->compatMode = COMPAT_MODE_ZORVEL;
}

// varConvertBytes works on stored values: a pointer, a size and a type given separately. The last
// argument is the room in the target buffer; the result's size is written to dst.
TEST_F(ConvertTest, StoredBytes)
{
    CodUint8 out[32];
    CodUint8 in[4] = {0xFB, 0xFF, 0xFF, 0xFF};  // INTEGER -5
    CodBytes src = {in, 4, 0};
    CodBytes dst = {out, 0, 0};
    ASSERT_EQ(varConvertBytes(nullptr, &src, DTYPE_INTEGER, &dst, DTYPE_BIGINT, sizeof(out)), 0);
    ASSERT_EQ(dst.size, 8u);
    // The sign has to be carried into the four new bytes; filling them with zero would give
    // 4294967291 instead of -5.
    const CodUint8 minusFive[8] = {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(out, minusFive, 8), 0);

    // 65535 is NULL and reaches no converter, whatever the pair.
    src.size = 65535;
    dst.size = 0;
    // The room is given as 0 and the call still succeeds, so a NULL is settled before the buffer
    // is checked.
    ASSERT_EQ(varConvertBytes(host.env(), &src, DTYPE_INTEGER, &dst, DTYPE_VARCHAR, 0), 0);
    EXPECT_EQ(dst.size, 65535u);
    src.size = 4;

    // A fixed-size target must fit the buffer.
    EXPECT_EQ(varConvertBytes(host.env(), &src, DTYPE_INTEGER, &dst, DTYPE_DOUBLE, 4), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : buffer size is too small");
    // One byte less than a BIGINT needs; the DATE case at the end shows that exactly 8 is enough
    // for an 8-byte target.
    EXPECT_EQ(varConvertBytes(host.env(), &src, DTYPE_INTEGER, &dst, DTYPE_BIGINT, 7), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : buffer size is too small");
    EXPECT_EQ(varConvertBytes(host.env(), &src, DTYPE_BOOL, &dst, DTYPE_DATE, 8), -1);
    expectError(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from BOOLEAN to DATE");
    // An id far beyond the 41 rows of the table; it must be answered by an error and never used as
    // an index.
    EXPECT_EQ(varConvertBytes(host.env(), &src, static_cast<DataType>(247), &dst, DTYPE_DATE, 8), -1);
    expectError(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from RECORD to DATE");

    // Text to NUMBER in the default environment's character set.
    char digits[] = "42";
    CodBytes textSrc = {reinterpret_cast<CodUint8*>(digits), 2, 0};
    ASSERT_EQ(varConvertBytes(nullptr, &textSrc, DTYPE_VARCHAR, &dst, DTYPE_NUMBER, sizeof(out)), 0);
    ASSERT_EQ(dst.size, 20u);
    CodNumber n;
    // Copied out instead of read in place, since a byte array need not be aligned for a CodNumber.
    // The value 42 is stored as 42 with exponent 0.
    memcpy(&n, out, sizeof(n));
    EXPECT_EQ(n.value.item64[0], 42u);
    EXPECT_EQ(n.exp, 0);
    // NUMERIC_FLOAT and ROWID targets are checked as well, though their ids are not below CHAR.
    for (int target : {DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT}) {
        EXPECT_EQ(varConvertBytes(nullptr, &textSrc, DTYPE_VARCHAR, &dst, static_cast<DataType>(target), 19), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : buffer size is too small");
    }
    EXPECT_EQ(varConvertBytes(nullptr, &textSrc, DTYPE_VARCHAR, &dst, DTYPE_ROWID, 15), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : buffer size is too small");

    // The bytes form no particular date. The test only wants them to arrive unchanged, with a
    // buffer that has not one byte to spare.
    CodUint8 date[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    CodBytes dateSrc = {date, 8, 0};
    ASSERT_EQ(varConvertBytes(host.env(), &dateSrc, DTYPE_DATE, &dst, DTYPE_TIMESTAMP, 8), 0);
    EXPECT_EQ(dst.size, 8u);
    EXPECT_EQ(memcmp(out, date, 8), 0);
}

// Questions about a pair that convert nothing: whether it can be converted, whether its cast
// default is on, and which converter it has.
TEST_F(ConvertTest, TableQueries)
{
    struct Case {
        int src;
        int dst;
        bool castDefault;
    } cases[] = {
        {DTYPE_VARCHAR, DTYPE_VARCHAR, false}, {DTYPE_DATE, DTYPE_DATE, true},       {DTYPE_CHAR, DTYPE_NUMBER, true},
        {DTYPE_BOOL, DTYPE_BOOL, true},        {DTYPE_YM_INTERVAL, DTYPE_YM_INTERVAL, true},
        {DTYPE_FLOAT, DTYPE_FLOAT, true},      {DTYPE_RAW, DTYPE_RAW, false},        {DTYPE_INTEGER, DTYPE_CHAR, false},
        {DTYPE_BOOL, DTYPE_DATE, false},       {DTYPE_INTEGER, 41, false},           {DTYPE_CLOB, DTYPE_CLOB, false},
    };
    for (const Case& c : cases) {
        // The answer is not simply the cell's flag. YM_INTERVAL to itself is true here though its
        // cell has the flag off, while VARCHAR to itself is false. Empty cells and the target id
        // 41 give false as well.
        EXPECT_EQ(castSupportDefault(host.env(), static_cast<DataType>(c.src), static_cast<DataType>(c.dst)) != 0,
                  c.castDefault)
            << c.src << " -> " << c.dst;
    }
    // CURSOR has no cells, yet it converts to itself because same-type pairs are copied. Two equal
    // ids of 41 are still refused two lines below, so the range counts before equality.
    EXPECT_TRUE(varConvertable(host.env(), DTYPE_CURSOR, DTYPE_CURSOR));
    EXPECT_FALSE(varConvertable(host.env(), DTYPE_CURSOR, DTYPE_VARCHAR));
    EXPECT_FALSE(varConvertable(host.env(), static_cast<DataType>(41), static_cast<DataType>(41)));
    // The lookup hands out the value form of the cell, not the one for stored bytes.
    EXPECT_EQ(varGetConverter(COMPAT_MODE_ZORVEL, DTYPE_INTEGER, DTYPE_BIGINT),
              gTypeConvs[0][DTYPE_INTEGER][DTYPE_BIGINT]->varConv);
    EXPECT_EQ(varGetConverter(COMPAT_MODE_ZORVEL, DTYPE_BOOL, DTYPE_DATE), nullptr);
    // An id outside the table gives the same nullptr as an empty cell, so a caller needs only one
    // check.
    EXPECT_EQ(varGetConverter(COMPAT_MODE_MYSQL, DTYPE_INTEGER, static_cast<DataType>(247)), nullptr);
}

TEST_F(ConvertTest, ApplyDispatch)
{
    ConvDesc desc{};
    Variant v{};
    // A record is not passed through untouched as types with nothing to apply are; it is an
    // internal error.
    v.type = DTYPE_RECORD;
    EXPECT_EQ(varApplyConvDesc(host.env(), &v, &desc), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: unexpected datatype");
    // A NULL is left alone: a CHAR(5) NULL is not padded.
    v = text(DTYPE_CHAR, "ab");
    v.isNull = COD_TRUE;
    desc.typeDesc.type = DTYPE_CHAR;
    desc.typeDesc.size = 5;
    ASSERT_EQ(varApplyConvDesc(host.env(), &v, &desc), 0);
    EXPECT_EQ(v.vText.len, 2u);
    v.isNull = COD_FALSE;
    host.env()->charset = 0;
    // Only the NULL flag and the charset have changed since the last call; now the two characters
    // get three blanks to reach the size of 5.
    ASSERT_EQ(varApplyConvDesc(host.env(), &v, &desc), 0);
    EXPECT_EQ(std::string(v.vText.str, v.vText.len), "ab   ");
    // The MySQL dialect applies nothing to CHAR.
    v = text(DTYPE_CHAR, "ab");
    host.env()->compatMode = COMPAT_MODE_MYSQL;
    // The descriptor still asks for a size of 5. The MySQL slot for CHAR is empty, so the call
    // succeeds and the length stays 2.
    ASSERT_EQ(varApplyConvDesc(host.env(), &v, &desc), 0);
    EXPECT_EQ(v.vText.len, 2u);
}

}  // namespace
