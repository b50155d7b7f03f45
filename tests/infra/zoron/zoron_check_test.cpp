// Validation of untrusted binary JSON documents: what passes, and the first fault of each kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/text_util.h"
#include "zoron/oxi_zoron_check.h"
#include "zoron_fixture.h"

namespace {

namespace zl = zorontest;

class ZoronCheckTest : public ZoronTest {
protected:
    static CodResult check(const Bytes& b)
    {
        Zoron doc = docOf(b);
        return zoronCheckData(&doc);
    }

    static void expectValid(const Bytes& b, const std::string& what)
    {
        EXPECT_EQ(check(b), 0) << what << ": " << codGetLastErrorMsg();
        codCleanError();
    }

    static void expectInvalid(const Bytes& b, CodError code, const std::string& message)
    {
        expectFailure(check(b), code, message);
    }

    static std::string lengths(int declared, int actual)
    {
        return "zoron data length " + std::to_string(declared) + " mismatch the actual data length " +
               std::to_string(actual);
    }

    // count arrays, each the only element of the one around it.
    static Bytes nestedArrays(int count)
    {
        Bytes inner = zl::array({});
        for (int i = 1; i < count; i++) {
            inner = zl::array({inner});
        }
        return inner;
    }
};

TEST_F(ZoronCheckTest, WellFormedDocumentsPass)
{
    expectValid({0x06}, "null");
    expectValid({0x05, 0x01}, "true");
    expectValid({0x05, 0x7f}, "any bool byte");
    expectValid({0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, "empty object");
    expectValid({0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, "empty array");
    expectValid(kObjectBAA, "object");
    expectValid(kMixedArray, "array of every type");
    expectValid({0x03, 0x00}, "empty string");
    expectValid({0x04, 0x01, 0x00}, "number zero");
    expectValid({0x0d, 0x02, 0xff, 0x00}, "binary");
    expectValid(zl::string("\xf0\x9f\x98\x80 and \xc0\x80"), "four-byte and overlong text");
    expectValid(zl::object({{"a", zl::object({{"b", kMixedArray}, {"c", kObjectBAA}})}, {"d", zl::array({kObjectBAA})}}),
                "nested");
    // Keys are not checked as text.
    expectValid(zl::object({{"\xff\xfe", zl::null()}}), "binary key");
}

TEST_F(ZoronCheckTest, TheRootMustFillTheDocument)
{
    Bytes longer = kObjectBAA;
    longer.push_back(0x00);
    expectInvalid(longer, ERR_CMM_ZORON_DATA_LENGTH_MISMATCHED, lengths(26, 27));
    struct Case {
        Bytes doc;
        int declared;
    };
    const Case cases[] = {
        {{0x06, 0x00}, 1},
        {{0x05, 0x01, 0x00}, 2},
        {{0x05}, 2},
        {{0x08, 0x01}, 3},
        {{0x09, 0x01, 0x02, 0x03, 0x04, 0x05}, 5},
        {{0x0a, 0x01}, 9},
        {{0x0b, 0x01, 0x02, 0x03, 0x04, 0x05}, 5},
        {{0x03, 0x01, 'a', 'b'}, 3},
        {{0x0d, 0x00, 0x00}, 2},
        {{0x04, 0x01, 0x05, 0x06}, 3},
    };
    for (const Case& c : cases) {
        expectInvalid(c.doc, ERR_CMM_ZORON_DATA_LENGTH_MISMATCHED, lengths(c.declared, static_cast<int>(c.doc.size())));
    }
    // The declared size must fit before it is compared.
    expectInvalid({0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(7, 8));
    expectInvalid({}, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(0, 0));
    expectInvalid({0x00}, ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 0");
    expectInvalid({0x11, 0x00}, ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 17");
    expectInvalid({0x04}, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(1, 2));
    expectInvalid({0x03, 0x05, 'a'}, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(3, 7));
    expectInvalid({0x03, 0x80, 0x80, 0x80, 0x80}, ERR_CMM_ZORON_INVALID_VARINT, "invalid varint in zoron");
}

TEST_F(ZoronCheckTest, KeysMustAscendStrictly)
{
    // Offset table of {"b":1,"aa":2} swapped: "aa" listed before "b".
    Bytes descending = kObjectBAA;
    std::swap(descending[7], descending[11]);
    expectInvalid(descending, ERR_CMM_ZORON_INVALID_KEY, "unordered or duplicated zoron object keys");
    // Both offsets naming the same record: equal keys.
    Bytes equal = kObjectBAA;
    equal[11] = 0x0a;
    expectInvalid(equal, ERR_CMM_ZORON_INVALID_KEY, "unordered or duplicated zoron object keys");
    expectInvalid(zl::object({{"k", zl::null()}, {"k", zl::null()}}), ERR_CMM_ZORON_INVALID_KEY,
                  "unordered or duplicated zoron object keys");
    // Equal keys deep inside are found too.
    expectInvalid(zl::array({zl::object({{"x", zl::null()}}), zl::object({{"y", zl::null()}, {"y", zl::null()}})}),
                  ERR_CMM_ZORON_INVALID_KEY, "unordered or duplicated zoron object keys");
    expectValid(zl::object({{"only", zl::null()}}), "one member");
}

TEST_F(ZoronCheckTest, NestingStopsAtOneHundredLevels)
{
    expectValid(nestedArrays(100), "100 arrays");
    expectInvalid(nestedArrays(101), ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
    Bytes objects = zl::object({});
    for (int i = 1; i < 101; i++) {
        objects = zl::object({{"k", objects}});
    }
    expectInvalid(objects, ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
}

TEST_F(ZoronCheckTest, DateTimesMustLieInRange)
{
    struct Case {
        CodUint8 tag;
        CodInt64 value;
        bool valid;
    };
    const Case cases[] = {
        {14, 0, true},
        {15, 0, true},
        {16, 0, true},
        {14, -62135596800000000LL, true},
        {14, -62135596800000001LL, false},
        {15, 253402300799999999LL, true},
        {15, 253402300800000000LL, false},
        {16, 86399999999LL, true},
        {16, 86400000000LL, false},
        {16, -1, false},
    };
    for (const Case& c : cases) {
        for (bool nested : {false, true}) {
            Bytes value = zl::fixed(c.tag, static_cast<CodUint64>(c.value), 8);
            Bytes doc = nested ? zl::array({zl::null(), value}) : value;
            CodResult rc = check(doc);
            EXPECT_EQ(rc, c.valid ? 0 : -1) << int(c.tag) << " " << c.value << (nested ? " nested" : "");
            if (!c.valid) {
                expectError(ERR_CMM_ZORON_INVALID_DATETIME, "");  // raised by code alone
            }
            codCleanError();
        }
    }
}

TEST_F(ZoronCheckTest, NumbersAreCheckedBeforeAndAfterTheirBytes)
{
    expectInvalid({0x04, 0x15}, ERR_CMM_ZORON_INVALID_NUMBER, "invalid zoron number data");  // before its bytes
    Bytes nested = zl::object({{"n", {0x04, 0x15}}});
    expectInvalid(nested, ERR_CMM_ZORON_INVALID_NUMBER, "invalid zoron number data");
    expectInvalid(zl::array({{0x04, 0x05, 0x01}}), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(3, 7));
    // Lengths no stored form has cannot be read later, so they are refused here too: a root value
    // by the number decoder, a member as the damaged number data it is.
    Bytes nineteen = {0x04, 0x13};
    nineteen.resize(2 + 19, 0x01);
    for (const Bytes& doc : {Bytes{0x04, 0x00}, nineteen}) {
        expectInvalid(doc, ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
    }
    for (const Bytes& doc : {zl::object({{"n", {0x04, 0x00}}}), zl::object({{"n", nineteen}}), zl::array({nineteen}),
                             zl::array({zl::null(), Bytes{0x04, 0x00}})}) {
        expectInvalid(doc, ERR_CMM_ZORON_INVALID_NUMBER, "invalid zoron number data");
    }
    Bytes raw = {0x04, 0x14};
    raw.resize(2 + 20, 0x00);
    expectValid(zl::array({raw}), "raw 20-byte form");
}

// Sixteen coefficient bytes hold 39 digits; past 10^38 no number has them, and a document that
// passes must render.
TEST_F(ZoronCheckTest, CoefficientsPastThirtyEightDigitsAreRefused)
{
    for (bool record : {false, true}) {
        for (unsigned __int128 c : {zl::kPow38 + 1, ~static_cast<unsigned __int128>(0)}) {
            Bytes wide = zl::wideNumber(c, record);
            for (const Bytes& doc : {wide, zl::object({{"n", wide}}), zl::array({zl::null(), wide})}) {
                expectInvalid(doc, ERR_CMM_ZORON_INVALID_NUMBER, "invalid zoron number data");
            }
        }
        Bytes widest = zl::wideNumber(zl::kPow38, record);
        expectValid(widest, "10^38");
        expectValid(zl::object({{"n", widest}}), "10^38 in an object");
    }
}

TEST_F(ZoronCheckTest, StringsMustBeValidText)
{
    const std::string bad[] = {"\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xc3", "\xff"};
    for (const std::string& s : bad) {
        expectInvalid(zl::string(s), ERR_CMM_ZORON_INVALID_UNICODE, "invalid zoron string data");
        expectInvalid(zl::object({{"s", zl::string(s)}}), ERR_CMM_ZORON_INVALID_UNICODE, "invalid zoron string data");
        expectInvalid(zl::array({zl::string(s)}), ERR_CMM_ZORON_INVALID_UNICODE, "invalid zoron string data");
    }
    // Binaries are not text.
    expectValid(zl::array({zl::binary("\xff\xfe")}), "binary");
}

TEST_F(ZoronCheckTest, MembersAreBoundedByTheirContainer)
{
    // {"k": "abc"} whose string claims 4 bytes: the object ends first.
    Bytes obj = zl::object({{"k", zl::string("abc")}});
    obj.back() = 'c';
    obj[obj.size() - 4] = 0x04;
    expectInvalid(obj, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(5, 6));  // from the member's tag
    // A nested object whose declared size runs past its parent, though not past the document.
    Bytes inner = zl::object({});
    Bytes outer = zl::array({inner, zl::string("padding")});
    outer[18] = 20;  // the inner object's size: 2 -> 20
    expectInvalid(outer, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(16, 25));
    // A key record running past the object.
    Bytes key = kObjectBAA;
    key[20] = 0x10;
    expectInvalid(key, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(26, 38));
    // A key offset pointing past the object.
    Bytes offset = kObjectBAA;
    offset[7] = 0x40;
    expectInvalid(offset, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(26, 71));
    // A member with an invalid tag.
    Bytes tag = kObjectBAA;
    tag[18] = 0x20;
    expectInvalid(tag, ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 32");
    // A fixed-width member cut off by the object's end.
    Bytes cut = zl::object({{"i", zl::integer(7)}});
    cut[1] -= 1;
    cut.pop_back();
    expectInvalid(cut, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(4, 5));
}

TEST_F(ZoronCheckTest, ArrayEntriesMustMatchTheirValues)
{
    Bytes wrong = kMixedArray;
    wrong[37] = 0x0a;  // the string's entry says bigint
    expectInvalid(wrong, ERR_CMM_ZORON_UNEXPECTED_TYPE, mismatch("bigint", "string"));
    Bytes invalidEntry = kMixedArray;
    invalidEntry[7] = 0x13;
    expectInvalid(invalidEntry, ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 19");
    Bytes past = kMixedArray;
    past[38] = 0x98;  // the string's offset at the array's very end
    expectInvalid(past, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(157, 158));
    // Inline entries hold their value in the word: any word passes.
    Bytes inlineWord = kMixedArray;
    inlineWord[8] = 0x55;
    expectValid(inlineWord, "bool word");
}

TEST_F(ZoronCheckTest, ATableMustLieInsideItsContainer)
{
    // An array of two entries whose size says it ends after the first: the second entry would be
    // read from the next value's bytes.
    Bytes inner = zl::array({zl::null(), zl::null()});
    Bytes doc = zl::array({inner, zl::string("0123456789")});
    doc[18] = 0x07;  // size 12 -> 7
    expectInvalid(doc, ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(12, 17));
}

// Values that share bytes: every level's two entries point at one array below, so a walk that
// did not count would visit 2^60 values. The byte budget stops it at once.
TEST_F(ZoronCheckTest, SharedValuesExhaustTheBudget)
{
    const int levels = 60;
    Bytes doc = zl::array({});
    for (int i = 0; i < levels; i++) {
        Bytes outer = {0x02};
        zl::putLE(outer, 2 + 10 + doc.size(), 4);
        zl::putLE(outer, 2, 2);
        for (int e = 0; e < 2; e++) {
            outer.push_back(0x02);
            zl::putLE(outer, 12, 4);  // both at the same inner array
        }
        outer.insert(outer.end(), doc.begin(), doc.end());
        doc = outer;
    }
    ASSERT_LT(doc.size(), 1100u);
    EXPECT_EQ(check(doc), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ZORON_DATA_LENGTH_MISMATCHED);
    codCleanError();

    // One shared pair is enough.
    Bytes pair = zl::array({zl::string("shared")});
    pair[5] = 2;
    pair.insert(pair.begin() + 12, {0x03, 0x0c, 0x00, 0x00, 0x00});
    pair[1] += 5;
    pair[8] = 12;
    expectInvalid(pair, ERR_CMM_ZORON_DATA_LENGTH_MISMATCHED, lengths(33, 25));
}

TEST_F(ZoronCheckTest, MemberViewsCheckAlone)
{
    ZoronObject o = objectOf(kObjectBAA);
    EXPECT_EQ(zoronObjectCheck(&o, 0), 0);
    expectFailure(zoronObjectCheck(&o, 100), ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
    ZoronArray a = arrayOf(kMixedArray);
    EXPECT_EQ(zoronArrayCheck(&a, 0), 0);
    ZoronLazyValue lazy{};
    for (CodUint32 i = 0; i < 16; i++) {
        ASSERT_EQ(zoronArrayGetLazyValue(&a, i, &lazy), 0);
        EXPECT_EQ(zoronLazyValueCheck(&lazy, 1), 0) << i;
    }
    Bytes wrong = kMixedArray;
    wrong[37] = 0x0a;
    ZoronArray w = arrayOf(wrong);
    ASSERT_EQ(zoronArrayGetLazyValue(&w, 6, &lazy), 0);
    expectFailure(zoronLazyValueCheck(&lazy, 1), ERR_CMM_ZORON_UNEXPECTED_TYPE, mismatch("bigint", "string"));
    CodText k = textOf("b");
    CodBool found = COD_FALSE;
    ASSERT_EQ(zoronObjectGetLazyValue(&o, &k, &found, &lazy), 0);
    EXPECT_EQ(zoronLazyValueCheck(&lazy, 1), 0);
    ZoronLazyValue empty{};
    expectFailure(zoronLazyValueCheck(&empty, 0), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(0, 0));
}

}  // namespace
