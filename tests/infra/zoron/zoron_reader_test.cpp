// Readers of binary JSON in place: the document getters, objects by key, arrays by index, lazy
// values and iterators, on golden documents and on damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "infra/text_util.h"
#include "zoron_fixture.h"

namespace {

namespace zl = zorontest;

// Checks that values are read out of binary JSON bytes in place, with results in out-parameters
// and a nonzero return for failure. Byte vectors, written by hand or assembled by builders, are
// wrapped in documents, objects and arrays that borrow the storage, so a vector has to outlive the
// views made from it. The same value is reached by several routes, such as typed getters, lazy
// values and iterators, and the routes have to agree. Damaged copies then check that a wrong tag,
// length or offset ends in a specific error and not in a read past the view.
class ZoronReaderTest : public ZoronTest {
protected:
    // The root read by a document getter that must succeed.
    template <typename T>
    static T rootAs(const Bytes& b, CodResult (*get)(const Zoron*, T*))
    {
        Zoron doc = docOf(b);
        T v{};
        EXPECT_EQ(get(&doc, &v), 0) << codGetLastErrorMsg();
        return v;
    }
};

TEST_F(ZoronReaderTest, TypedDocumentGettersCheckTheRootTag)
{
    Bytes null = {0x06};
    Zoron doc = docOf(null);
    CodBool b = COD_FALSE;
    // A null document is a lone tag byte. The checked getter compares the tag first and reports
    // the mismatch; the unchecked one below goes straight to the payload at position 1 and fails
    // on bounds, since the length is 1 too.
    expectFailure(zoronGetBool(&doc, &b), ERR_CMM_ZORON_UNEXPECTED_TYPE, mismatch("bool", "null"));
    CodBool isNull = COD_FALSE;
    ASSERT_EQ(zoronIsNull(&doc, &isNull), 0);
    EXPECT_TRUE(isNull);
    expectFailure(zoronGetBoolUnchecked(&doc, &b), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(1, 1));

    Bytes empty;
    Zoron none = docOf(empty);
    ZoronType type;
    // With no bytes there is no tag to read, so even the type queries fail. The pair in the
    // message is the length available, then the position wanted.
    expectFailure(zoronGetType(&none, &type), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(0, 0));
    expectFailure(zoronCheckType(&none, ZORON_TYPE_NULL, &isNull), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(0, 0));
    expectFailure(zoronGetBool(&none, &b), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(0, 0));

    Bytes bad = {0x11};
    Zoron invalid = docOf(bad);
    expectFailure(zoronGetType(&invalid, &type), ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 17");
    expectFailure(zoronGetBool(&invalid, &b), ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 17");
    CodBool isType = COD_TRUE;
    ASSERT_EQ(zoronCheckType(&invalid, ZORON_TYPE_NULL, &isType), 0);  // the tag is only compared
    EXPECT_FALSE(isType);

    Bytes t = {0x05, 0x01};
    Zoron truth = docOf(t);
    ASSERT_EQ(zoronGetBool(&truth, &b), 0);
    EXPECT_TRUE(b);
    Bytes seven = {0x05, 0x07};  // any byte but 0 is true
    Zoron seventh = docOf(seven);
    ASSERT_EQ(zoronGetBool(&seventh, &b), 0);
    EXPECT_TRUE(b);
}

// Every scalar root, read by its checked and unchecked getter.
TEST_F(ZoronReaderTest, ScalarRootsReadBack)
{
    // Payloads are little-endian and follow the tag byte: fe ff is -2, a0 86 01 00 is 0x000186a0 =
    // 100000, and 00 00 c0 3f is 0x3fc00000, the float 1.5. Strings, binaries and numbers put a
    // length between tag and content.
    Bytes tiny = {0x07, 0xfb};
    Bytes small = {0x08, 0xfe, 0xff};
    Bytes integer = {0x09, 0xa0, 0x86, 0x01, 0x00};
    Bytes big = {0x0a, 0xf9, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Bytes flt = {0x0b, 0x00, 0x00, 0xc0, 0x3f};
    Bytes dbl = {0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40};
    Bytes date = {0x0f, 0x00, 0x60, 0xd7, 0x1d, 0x14, 0x00, 0x00, 0x00};
    Bytes time = {0x10, 0x00, 0xa4, 0x93, 0xd6, 0x00, 0x00, 0x00, 0x00};
    Bytes str = {0x03, 0x02, 'h', 'i'};
    Bytes bin = {0x0d, 0x01, 0xab};
    // Two payload bytes, 2c 01, form the coefficient 0x012c = 300; sign and exponent read back as
    // 0.
    Bytes num = {0x04, 0x02, 0x2c, 0x01};

    EXPECT_EQ(rootAs(tiny, zoronGetTinyint), -5);
    EXPECT_EQ(rootAs(small, zoronGetSmallint), -2);
    EXPECT_EQ(rootAs(integer, zoronGetInteger), 100000);
    EXPECT_EQ(rootAs(big, zoronGetBigint), -7);
    EXPECT_EQ(rootAs(big, zoronGetTimestampUnchecked), -7);  // read as a bigint, tag unseen
    EXPECT_EQ(rootAs(flt, zoronGetFloat), 1.5f);
    EXPECT_EQ(rootAs(dbl, zoronGetDouble), 2.5);
    EXPECT_EQ(rootAs(date, zoronGetDate), 86400000000LL);
    EXPECT_EQ(rootAs(time, zoronGetTime), 3600000000LL);
    Zoron d = docOf(big);
    CodDate stamp = 0;
    expectFailure(zoronGetTimestamp(&d, &stamp), ERR_CMM_ZORON_UNEXPECTED_TYPE, mismatch("timestamp", "bigint"));
    d = docOf(str);
    CodText text{};
    ASSERT_EQ(zoronGetString(&d, &text), 0);
    EXPECT_EQ(text.str, reinterpret_cast<const CodChar*>(str.data() + 2));  // a view, not a copy
    EXPECT_EQ(text.len, 2u);
    d = docOf(bin);
    CodBytes bytes{};
    ASSERT_EQ(zoronGetBinary(&d, &bytes), 0);
    ASSERT_EQ(bytes.size, 1u);
    EXPECT_EQ(bytes.data[0], 0xab);
    d = docOf(num);
    CodNumber n{};
    ASSERT_EQ(zoronGetNumber(&d, &n), 0);
    EXPECT_EQ(n.value.item64[0], 300u);
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(n.exp, 0);

    // Unchecked getters need the payload's bytes and report the payload's position.
    Bytes shortInt = {0x09, 0x01, 0x02};
    d = docOf(shortInt);
    CodInt32 i32 = 0;
    CodInt64 i64 = 0;
    expectFailure(zoronGetIntegerUnchecked(&d, &i32), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(3, 1));
    expectFailure(zoronGetBigintUnchecked(&d, &i64), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(3, 1));
}

TEST_F(ZoronReaderTest, KeyLookupIsABinarySearchInKeyOrder)
{
    // The 26 bytes are a 7-byte header, two 4-byte offsets, the record of "b" at 15 and that of
    // "aa" at 20. A record is a 16-bit key length, the key, a tag and the value: 2 + 1 + 1 + 1 = 5
    // bytes and 2 + 2 + 1 + 1 = 6.
    ZoronObject o = objectOf(kObjectBAA);
    EXPECT_EQ(zoronObjectGetElementCount(&o), 2);
    EXPECT_EQ(zoronObjectGetDataLength(&o), 26u);
    struct Case {
        const char* key;
        bool found;
        CodInt8 value;
    };
    // Shorter keys sort first, so "aaa" belongs after both stored keys, while "c" and "ab" share a
    // stored key's length and miss on the bytes.
    const Case cases[] = {{"aa", true, 2}, {"b", true, 1}, {"c", false, 0}, {"", false, 0}, {"ab", false, 0}, {"aaa", false, 0}};
    for (const Case& c : cases) {
        CodText key = textOf(c.key);
        // Both outputs start with telling values: found with the opposite of the expectation, v
        // with 99, which no member holds.
        CodBool found = !c.found;
        CodInt8 v = 99;
        ASSERT_EQ(zoronObjectGetTinyint(&o, &key, &found, &v), 0) << c.key;
        EXPECT_EQ(found, c.found) << c.key;
        EXPECT_EQ(v, c.found ? c.value : 99) << c.key;  // untouched when missing
    }

    // The search starts in the middle: with the record of "b" damaged, "aa" is still found at once.
    Bytes damaged = kObjectBAA;
    // The key length of "b" becomes 0xffff, so its key would end at 15 + 2 + 65535 = 65552 in a
    // view of 26. "aa" is met first and ends the search; looking for the shorter "b" has to go on
    // to the damaged record.
    damaged[15] = 0xff;
    damaged[16] = 0xff;
    ZoronObject d = objectOf(damaged);
    CodText aa = textOf("aa");
    CodText b = textOf("b");
    CodBool found = COD_FALSE;
    ASSERT_EQ(zoronObjectContainsKey(&d, &aa, &found), 0);
    EXPECT_TRUE(found);
    expectFailure(zoronObjectContainsKey(&d, &b, &found), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(26, 65552));
}

TEST_F(ZoronReaderTest, ObjectMembersAreTypeChecked)
{
    ZoronObject o = objectOf(kObjectBAA);
    CodText b = textOf("b");
    CodText missing = textOf("zz");
    CodBool found = COD_FALSE;
    CodInt32 i32 = 42;
    // Getters do not widen: a tinyint asked for as an integer is an error, though the value would
    // fit. A missing key, in contrast, is a success with found false and the output unchanged.
    expectFailure(zoronObjectGetInteger(&o, &b, &found, &i32), ERR_CMM_ZORON_UNEXPECTED_TYPE,
                  mismatch("integer", "tinyint"));
    ASSERT_EQ(zoronObjectGetInteger(&o, &missing, &found, &i32), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(i32, 42);

    ZoronType type = ZORON_TYPE_INVALID;
    ASSERT_EQ(zoronObjectGetType(&o, &b, &found, &type), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(type, ZORON_TYPE_TINYINT);
    CodBool isType = COD_FALSE;
    ASSERT_EQ(zoronObjectCheckType(&o, &b, ZORON_TYPE_TINYINT, &found, &isType), 0);
    EXPECT_TRUE(isType);
    ASSERT_EQ(zoronObjectIsNull(&o, &b, &found, &isType), 0);
    EXPECT_FALSE(isType);
    CodUint32 valueIndex = 0;
    ASSERT_EQ(zoronObjectCheckTypeAndGetValueIndex(&o, &b, ZORON_TYPE_TINYINT, &found, &valueIndex), 0);
    EXPECT_EQ(valueIndex, 19u);  // record at 15: length, 'b', tag at 18
    ZoronValue v{};
    ASSERT_EQ(zoronObjectGetValue(&o, &b, &found, &v), 0);
    EXPECT_EQ(v.type, ZORON_TYPE_TINYINT);
    EXPECT_EQ(v.tinyint, 1);

    // A key too long to be stored is absent, not cut to 16 bits (which would find "b" here), and
    // asking for it is no error.
    std::string longKey(65536 + 1, 'b');
    CodText lk = textOf(longKey);
    found = COD_TRUE;
    ASSERT_EQ(zoronObjectContainsKey(&o, &lk, &found), 0);
    EXPECT_FALSE(found);
    CodInt8 untouched = 42;
    ASSERT_EQ(zoronObjectGetTinyint(&o, &lk, &found, &untouched), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(untouched, 42);
    // 65535 is the longest length a 16-bit field can state, so this key could be stored and is
    // simply not there.
    std::string maxKey(65535, 'b');
    CodText mk = textOf(maxKey);
    ASSERT_EQ(zoronObjectContainsKey(&o, &mk, &found), 0);
    EXPECT_FALSE(found);
}

TEST_F(ZoronReaderTest, NestedMembersOfEveryType)
{
    // Members are given in no particular order; the builder arranges the offset table on which the
    // lookups rely. fixed(14, 1000, 8) writes an eight-byte value under tag 14, read back below as
    // a timestamp. The binary holds a zero byte, hence a string built with an explicit length.
    Bytes doc = zl::object({
        {"arr", kMixedArray},
        {"obj", kObjectBAA},
        {"s", zl::string("text")},
        {"n", zl::null()},
        {"num", zl::number({0x03, 0x02, 0x0f, 0x27})},  // -99.99: sign and negative exponent, 9999
        {"bin", zl::binary(std::string("\x00\x01", 2))},
        {"big", zl::bigint(-1)},
        {"ts", zl::fixed(14, 1000, 8)},
    });
    ZoronObject o = objectOf(doc);
    CodBool found = COD_FALSE;
    CodText k = textOf("obj");
    ZoronObject inner{};
    ASSERT_EQ(zoronObjectGetObject(&o, &k, &found, &inner), 0);
    ASSERT_TRUE(found);
    // The inner view spans the whole container, tag and header included, so it equals the bytes it
    // was built from.
    EXPECT_EQ(Bytes(inner.data.ptr, inner.data.ptr + inner.data.len), kObjectBAA);
    k = textOf("arr");
    ZoronArray arr{};
    ASSERT_EQ(zoronObjectGetArray(&o, &k, &found, &arr), 0);
    EXPECT_EQ(zoronArrayGetElementCount(&arr), 16);
    EXPECT_EQ(zoronArrayGetDataLength(&arr), kMixedArray.size());
    k = textOf("s");
    CodText s{};
    ASSERT_EQ(zoronObjectGetString(&o, &k, &found, &s), 0);
    EXPECT_EQ(str(s), "text");
    k = textOf("num");
    CodNumber n{};
    ASSERT_EQ(zoronObjectGetNumber(&o, &k, &found, &n), 0);
    // 0f 27 is 0x270f = 9999; with sign 1 and exponent -2 that makes -99.99.
    EXPECT_EQ(n.value.item64[0], 9999u);
    EXPECT_EQ(n.sign, 1);
    EXPECT_EQ(n.exp, -2);
    k = textOf("bin");
    CodBytes bin{};
    ASSERT_EQ(zoronObjectGetBinary(&o, &k, &found, &bin), 0);
    EXPECT_EQ(bin.size, 2u);
    k = textOf("big");
    CodInt64 big = 0;
    ASSERT_EQ(zoronObjectGetBigint(&o, &k, &found, &big), 0);
    EXPECT_EQ(big, -1);
    k = textOf("ts");
    CodDate ts = 0;
    ASSERT_EQ(zoronObjectGetTimestamp(&o, &k, &found, &ts), 0);
    EXPECT_EQ(ts, 1000);
    k = textOf("n");
    CodBool isNull = COD_FALSE;
    ASSERT_EQ(zoronObjectIsNull(&o, &k, &found, &isNull), 0);
    EXPECT_TRUE(isNull);

    ZoronLazyValue lazy{};
    k = textOf("s");
    ASSERT_EQ(zoronObjectGetLazyValue(&o, &k, &found, &lazy), 0);
    EXPECT_EQ(lazy.type, ZORON_TYPE_STRING);
    EXPECT_FALSE(lazy.isArrayMember);
    EXPECT_EQ(lazy.data.ptr + lazy.data.len, o.data.ptr + o.data.len);  // runs to the object's end
    ASSERT_EQ(zoronLazyGetString(&lazy, &s), 0);
    EXPECT_EQ(str(s), "text");
    k = textOf("nothing");
    // The scalar getters leave their output alone on a missing key, but this one resets it, so the
    // value kept from "s" is gone.
    ASSERT_EQ(zoronObjectGetLazyValue(&o, &k, &found, &lazy), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(lazy.type, ZORON_TYPE_INVALID);
    EXPECT_EQ(lazy.data.ptr, nullptr);
    EXPECT_EQ(lazy.data.len, 0u);
}

TEST_F(ZoronReaderTest, ArrayElementsByIndexEntryAndLazyValue)
{
    ZoronArray a = arrayOf(kMixedArray);
    struct Case {
        ZoronType type;
        std::string shown;  // what the value reads as
    };
    // Row i describes element i of the golden array, so the order must match it. A bool prints as
    // a number, a binary as hex, a number by its coefficient and a container by its element count,
    // which is 0 for both at the end.
    const Case cases[] = {
        {ZORON_TYPE_BOOL, "1"},        {ZORON_TYPE_NULL, ""},          {ZORON_TYPE_TINYINT, "-5"},
        {ZORON_TYPE_SMALLINT, "-2"},   {ZORON_TYPE_INTEGER, "100000"}, {ZORON_TYPE_FLOAT, "1.5"},
        {ZORON_TYPE_STRING, "hi"},     {ZORON_TYPE_BIGINT, "-7"},      {ZORON_TYPE_DOUBLE, "2.5"},
        {ZORON_TYPE_BINARY, "ab"},     {ZORON_TYPE_NUMBER, "300"},     {ZORON_TYPE_TIMESTAMP, "0"},
        {ZORON_TYPE_DATE, "86400000000"}, {ZORON_TYPE_TIME, "3600000000"}, {ZORON_TYPE_OBJECT, "0"},
        {ZORON_TYPE_ARRAY, "0"},
    };
    // The value through the typed array getter, the lazy getter and zoronArrayGetValue, shown as text.
    auto shownByGetters = [&](CodInt32 i, ZoronType type, const ZoronLazyValue& lazy, const ZoronValue& v,
                              std::string* viaArray, std::string* viaLazy, std::string* viaValue) {
        // Fills two separate variables, so neither getter can pass on what the other wrote, and
        // renders them and the field of v with the same function. Their type is that of the field
        // with const and reference removed, since a const reference could not be filled.
        auto both = [&](auto arrayGet, auto lazyGet, auto show, const auto& fromValue) {
            std::remove_cvref_t<decltype(fromValue)> x{}, y{};
            EXPECT_EQ(arrayGet(&a, i, &x), 0) << i;
            EXPECT_EQ(lazyGet(&lazy, &y), 0) << i;
            *viaArray = show(x), *viaLazy = show(y), *viaValue = show(fromValue);
        };
        auto num = [](auto x) { return std::to_string(x); };
        // std::to_string would give 1.500000 for 1.5; the test library's printer gives the short
        // form the table holds.
        auto printed = [](auto x) { return testing::PrintToString(x); };
        auto text = [](const CodText& t) { return str(t); };
        // Knows one value, the single byte ab; anything else becomes "?" and fails the comparison.
        auto hex = [](const CodBytes& b) { return b.size == 1 && b.data[0] == 0xab ? std::string("ab") : "?"; };
        auto coefficient = [](const CodNumber& n) { return std::to_string(n.value.item64[0]); };
        auto members = [](const auto& c) { return std::to_string(c.data.aux); };
        switch (type) {
            case ZORON_TYPE_BOOL:
                return both(zoronArrayGetBool, zoronLazyGetBool, num, v.boolean);
            case ZORON_TYPE_NULL:
                *viaArray = *viaLazy = *viaValue = "";
                return;
            case ZORON_TYPE_TINYINT:
                return both(zoronArrayGetTinyint, zoronLazyGetTinyint, num, v.tinyint);
            case ZORON_TYPE_SMALLINT:
                return both(zoronArrayGetSmallint, zoronLazyGetSmallint, num, v.smallint);
            case ZORON_TYPE_INTEGER:
                return both(zoronArrayGetInteger, zoronLazyGetInteger, num, v.integer);
            case ZORON_TYPE_FLOAT:
                return both(zoronArrayGetFloat, zoronLazyGetFloat, printed, v.floatVal);
            case ZORON_TYPE_STRING:
                return both(zoronArrayGetString, zoronLazyGetString, text, v.string);
            case ZORON_TYPE_BIGINT:
                return both(zoronArrayGetBigint, zoronLazyGetBigint, num, v.bigint);
            case ZORON_TYPE_DOUBLE:
                return both(zoronArrayGetDouble, zoronLazyGetDouble, printed, v.doubleVal);
            case ZORON_TYPE_BINARY:
                return both(zoronArrayGetBinary, zoronLazyGetBinary, hex, v.binary);
            case ZORON_TYPE_NUMBER:
                return both(zoronArrayGetNumber, zoronLazyGetNumber, coefficient, v.number);
            case ZORON_TYPE_TIMESTAMP:
                return both(zoronArrayGetTimestamp, zoronLazyGetTimestamp, num, v.timestamp);
            case ZORON_TYPE_DATE:
                return both(zoronArrayGetDate, zoronLazyGetDate, num, v.date);
            case ZORON_TYPE_TIME:
                return both(zoronArrayGetTime, zoronLazyGetTime, num, v.time);
            case ZORON_TYPE_OBJECT:
                return both(zoronArrayGetObject, zoronLazyGetObject, members, v.object);
            case ZORON_TYPE_ARRAY:
                return both(zoronArrayGetArray, zoronLazyGetArray, members, v.array);
            default:
                // FAIL returns from the lambda alone; the loop goes on and compares three strings
                // left empty.
                FAIL() << i;
        }
    };
    ZoronArrayIter iter = zoronArrayIterNew(&a);
    for (CodInt32 i = 0; i < 16; i++) {
        const Case& c = cases[i];
        ZoronType type;
        ASSERT_EQ(zoronArrayGetType(&a, i, &type), 0);
        EXPECT_EQ(type, c.type) << i;
        ZoronLazyValue lazy{};
        ASSERT_EQ(zoronArrayGetLazyValue(&a, static_cast<CodUint32>(i), &lazy), 0);
        EXPECT_TRUE(lazy.isArrayMember);
        EXPECT_EQ(lazy.type, c.type);
        ZoronValue v{};
        ASSERT_EQ(zoronArrayGetValue(&a, i, &v), 0);
        EXPECT_EQ(v.type, c.type);
        std::string viaArray, viaLazy, viaValue;
        shownByGetters(i, c.type, lazy, v, &viaArray, &viaLazy, &viaValue);
        EXPECT_EQ(viaArray, c.shown) << i;
        EXPECT_EQ(viaLazy, c.shown) << i;
        EXPECT_EQ(viaValue, c.shown) << i;
        // The iterators hand out the same elements in order.
        ASSERT_TRUE(zoronArrayIterHasNext(&iter));
        CodBool has = COD_FALSE;
        ZoronLazyValue fromIter{};
        // The lazy variant advances a copy; running it on iter would skip an element before the
        // value variant below.
        ZoronArrayIter copy = iter;
        ASSERT_EQ(zoronArrayIterNextLazyValue(&copy, &has, &fromIter), 0);
        EXPECT_EQ(fromIter.valuePos, lazy.valuePos);
        ZoronValue iv{};
        ASSERT_EQ(zoronArrayIterNextValue(&iter, &has, &iv), 0);
        ASSERT_TRUE(has);
        EXPECT_EQ(iv.type, c.type);
    }
    EXPECT_FALSE(zoronArrayIterHasNext(&iter));
    CodBool has = COD_TRUE;
    ZoronValue v{};
    // Past the last element Next still succeeds and reports the end through has, which starts true
    // to make the write visible.
    ASSERT_EQ(zoronArrayIterNextValue(&iter, &has, &v), 0);
    EXPECT_FALSE(has);
}

TEST_F(ZoronReaderTest, ArrayIndexesOutsideTheCountAndTypeMismatches)
{
    ZoronArray a = arrayOf(kMixedArray);
    CodInt32 i32 = 0;
    // For an array index the first number is the element count, not the byte length, and a
    // negative index is reported as given, not as a large unsigned one.
    expectFailure(zoronArrayGetInteger(&a, -1, &i32), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(16, -1));
    expectFailure(zoronArrayGetInteger(&a, 16, &i32), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(16, 16));
    ZoronLazyValue lazy{};
    expectFailure(zoronArrayGetLazyValue(&a, 16, &lazy), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(16, 16));
    expectFailure(zoronArrayGetInteger(&a, 2, &i32), ERR_CMM_ZORON_UNEXPECTED_TYPE, mismatch("integer", "tinyint"));
    CodBool isNull = COD_FALSE;
    ASSERT_EQ(zoronArrayIsNull(&a, 1, &isNull), 0);
    EXPECT_TRUE(isNull);
    CodBool isType = COD_TRUE;
    ASSERT_EQ(zoronArrayCheckType(&a, 0, ZORON_TYPE_INTEGER, &isType), 0);
    EXPECT_FALSE(isType);
    ZoronType type;
    CodUint32 word = 0;
    // The entry's word for a smallint is the value sign-extended to 32 bits: -2 is fffffffe.
    ASSERT_EQ(zoronArrayGetValueEntry(&a, 3, &type, &word), 0);
    EXPECT_EQ(type, ZORON_TYPE_SMALLINT);
    EXPECT_EQ(word, 0xfffffffeu);

    // A lazy member asked for another type than its entry's: its word is not taken for the value.
    ASSERT_EQ(zoronArrayGetLazyValue(&a, 7, &lazy), 0);  // bigint, out of line
    // A bigint's word is an offset, not the value; returning it as an integer would give a
    // plausible wrong number.
    expectFailure(zoronLazyGetInteger(&lazy, &i32), ERR_CMM_ZORON_UNEXPECTED_TYPE, mismatch("integer", "bigint"));

    // An entry with an invalid tag.
    Bytes bad = kMixedArray;
    // Byte 7 is the tag of the first entry, right after the header of tag, 32-bit size and 16-bit
    // count.
    bad[7] = 0x00;
    ZoronArray b = arrayOf(bad);
    expectFailure(zoronArrayGetType(&b, 0, &type), ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 0");
    ZoronValue v{};
    ZoronArrayIter iter = zoronArrayIterNew(&b);
    CodBool has = COD_FALSE;
    EXPECT_EQ(zoronArrayIterNextValue(&iter, &has, &v), -1);
    codCleanError();
    EXPECT_EQ(iter.index, 0);  // a failed Next leaves the index
}

TEST_F(ZoronReaderTest, DamagedOffsetsStayInsideTheView)
{
    // The string entry's offset pointed past the array's end.
    Bytes bad = kMixedArray;
    // Entries are a tag and a 4-byte word from byte 7 on, so element 6 starts at 7 + 6 * 5 = 37
    // and its offset at 38. Offsets count from byte 5, after tag and size: 0xf0 = 240 lands at 245
    // in a view of 157.
    bad[38] = 0xf0;
    ZoronArray a = arrayOf(bad);
    CodText s{};
    // The typed getter takes the type from the entry and asks for the string's length at 246; the
    // value and lazy reads below report the tag's position, 245.
    expectFailure(zoronArrayGetString(&a, 6, &s), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(157, 246));
    ZoronValue v{};
    expectFailure(zoronArrayGetValue(&a, 6, &v), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(157, 245));
    ZoronLazyValue lazy{};
    ASSERT_EQ(zoronArrayGetLazyValue(&a, 6, &lazy), 0);  // made from the entry alone
    expectFailure(zoronLazyGetString(&lazy, &s), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(157, 245));
    // Pointing at the very end leaves nothing to read.
    bad[38] = 0x98;
    // 0x98 = 152, and 152 + 5 = 157 is exactly the end. The view left for the string has no bytes,
    // hence the pair of zeros.
    a = arrayOf(bad);
    ASSERT_EQ(zoronArrayGetLazyValue(&a, 6, &lazy), 0);
    expectFailure(zoronLazyGetString(&lazy, &s), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(0, 0));

    // A string whose length runs past the document, and a container larger than its view.
    Bytes str = {0x03, 0x05, 'a', 'b'};
    Zoron d = docOf(str);
    expectFailure(zoronGetString(&d, &s), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(4, 7));
    // The size field counts what follows tag and size, so 16 means 5 + 16 = 21 bytes in all.
    Bytes obj = {0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    d = docOf(obj);
    ZoronObject o{};
    expectFailure(zoronGetObject(&d, &o), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(7, 21));
    // The stated size fits, 5 + 2 = 7, but a count of 1 needs a 5-byte entry that ends at 12. Size
    // and count therefore need separate checks.
    Bytes table = {0x02, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00};  // one entry, no room for it
    d = docOf(table);
    ZoronArray arr{};
    expectFailure(zoronGetArray(&d, &arr), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(7, 12));
    Bytes header = {0x01, 0x02, 0x00, 0x00};
    d = docOf(header);
    expectFailure(zoronGetObject(&d, &o), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(4, 7));
}

// Number payloads no number has: longer than twenty bytes, or sixteen coefficient bytes past 10^38
// (39 digits) in the general shape or the record form.
TEST_F(ZoronReaderTest, NumbersLongerThanTwentyBytesOrThirtyEightDigitsFailInEveryFamily)
{
    // 0x15 = 21, one more than the longest payload allowed. The bytes are really there, so the
    // failure is about the number and not about bounds.
    Bytes tooLong = {0x04, 0x15};
    tooLong.resize(2 + 21, 0x01);
    const std::string msg = "invalid zoron number data";
    // A bad number goes in as a root, an object member and an array element, because these getters
    // are separate entry points that have to apply the same limit.
    for (const Bytes& bad : {tooLong, zl::wideNumber(zl::kPow38 + 1, false), zl::wideNumber(zl::kPow38 + 1, true)}) {
        CodNumber n{};
        Zoron d = docOf(bad);
        expectFailure(zoronGetNumber(&d, &n), ERR_CMM_ZORON_INVALID_NUMBER, msg);
        Bytes obj = zl::object({{"n", bad}});
        ZoronObject o = objectOf(obj);
        CodText k = textOf("n");
        CodBool found = COD_FALSE;
        expectFailure(zoronObjectGetNumber(&o, &k, &found, &n), ERR_CMM_ZORON_INVALID_NUMBER, msg);
        ZoronValue v{};
        expectFailure(zoronObjectGetValue(&o, &k, &found, &v), ERR_CMM_ZORON_INVALID_NUMBER, msg);
        Bytes arr = zl::array({bad});
        ZoronArray a = arrayOf(arr);
        expectFailure(zoronArrayGetNumber(&a, 0, &n), ERR_CMM_ZORON_INVALID_NUMBER, msg);
        ZoronLazyValue lazy{};
        // Making a lazy value does not judge the number, so this step succeeds and the error waits
        // for the read.
        ASSERT_EQ(zoronArrayGetLazyValue(&a, 0, &lazy), 0);
        expectFailure(zoronLazyGetNumber(&lazy, &n), ERR_CMM_ZORON_INVALID_NUMBER, msg);
        ASSERT_EQ(zoronObjectGetLazyValue(&o, &k, &found, &lazy), 0);
        expectFailure(zoronLazyGetNumber(&lazy, &n), ERR_CMM_ZORON_INVALID_NUMBER, msg);
    }
    // 10^38 is a number's coefficient and reads in both forms.
    for (bool record : {false, true}) {
        Bytes widest = zl::wideNumber(zl::kPow38, record);
        Zoron d = docOf(widest);
        CodNumber n{};
        ASSERT_EQ(zoronGetNumber(&d, &n), 0) << codGetLastErrorMsg();
        // 10^38 is above 2^64, so the coefficient takes two words, the low one first.
        EXPECT_EQ(n.value.item64[0], static_cast<CodUint64>(zl::kPow38));
        EXPECT_EQ(n.value.item64[1], static_cast<CodUint64>(zl::kPow38 >> 64));
    }
}

TEST_F(ZoronReaderTest, SmallintMinusTwoReadsBackThroughEveryForm)
{
    // Size 7 is the count's 2 bytes plus one 5-byte entry. The value sits in the entry itself,
    // widened to four bytes by sign extension, and its low half, fe ff, is the smallint.
    Bytes arr = {0x02, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0xfe, 0xff, 0xff, 0xff};
    ZoronArray a = arrayOf(arr);
    CodInt16 s = 0;
    ASSERT_EQ(zoronArrayGetSmallint(&a, 0, &s), 0);
    EXPECT_EQ(s, -2);
    ZoronValue v{};
    ASSERT_EQ(zoronArrayGetValue(&a, 0, &v), 0);
    EXPECT_EQ(v.smallint, -2);
    ZoronLazyValue lazy{};
    ASSERT_EQ(zoronArrayGetLazyValue(&a, 0, &lazy), 0);
    s = 0;
    ASSERT_EQ(zoronLazyGetSmallint(&lazy, &s), 0);
    EXPECT_EQ(s, -2);
}

TEST_F(ZoronReaderTest, ObjectIteratorsWalkInKeyOrder)
{
    Bytes doc = zl::object({{"b", zl::tinyint(1)}, {"aa", zl::string("x")}, {"a", zl::null()}});
    // Pushed "b", "aa", "a": the offset table lists "a", "b", "aa".
    ZoronObject o = objectOf(doc);
    const char* keys[] = {"a", "b", "aa"};
    const ZoronType types[] = {ZORON_TYPE_NULL, ZORON_TYPE_TINYINT, ZORON_TYPE_STRING};

    // An iterator keeps its own position, so four can walk the same object side by side.
    ZoronObjectIter entries = zoronObjectIterNew(&o);
    ZoronObjectIter justKeys = zoronObjectIterNew(&o);
    ZoronObjectIter values = zoronObjectIterNew(&o);
    ZoronObjectIter lazies = zoronObjectIterNew(&o);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(zoronObjectIterHasNext(&entries));
        CodBool has = COD_FALSE;
        CodText key{};
        ZoronValue v{};
        ASSERT_EQ(zoronObjectIterNextEntry(&entries, &has, &key, &v), 0);
        ASSERT_TRUE(has);
        EXPECT_EQ(str(key), keys[i]);
        EXPECT_EQ(v.type, types[i]);
        ASSERT_EQ(zoronObjectIterNextKey(&justKeys, &has, &key), 0);
        EXPECT_EQ(str(key), keys[i]);
        ASSERT_EQ(zoronObjectIterNextValue(&values, &has, &v), 0);
        EXPECT_EQ(v.type, types[i]);
        ZoronLazyValue lazy{};
        ASSERT_EQ(zoronObjectIterNextKeyAndLazyValue(&lazies, &has, &key, &lazy), 0);
        EXPECT_EQ(str(key), keys[i]);
        EXPECT_EQ(lazy.type, types[i]);
        ZoronLazyValue nth{};
        // Position in the offset table and iteration order are the same, so the n-th lazy value
        // must begin at the same byte as the iterator's.
        ASSERT_EQ(zoronObjectGetNthLazyValue(&o, static_cast<CodUint16>(i), &nth), 0);
        EXPECT_EQ(nth.data.ptr, lazy.data.ptr);
    }
    CodBool has = COD_TRUE;
    CodText key{};
    // The keys have run out, and Next succeeds with has false. Access by number has no such
    // ending: index 3 of 3 fails below.
    ASSERT_EQ(zoronObjectIterNextKey(&justKeys, &has, &key), 0);
    EXPECT_FALSE(has);
    EXPECT_FALSE(zoronObjectIterHasNext(&entries));
    ZoronLazyValue nth{};
    expectFailure(zoronObjectGetNthLazyValue(&o, 3, &nth), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(3, 3));
}

TEST_F(ZoronReaderTest, ValueViewsOnAnyData)
{
    // The bounded readers work on any view: here the middle of a larger buffer.
    Bytes buf = {0xee, 0x03, 0x82, 0x01};
    buf.resize(4 + 130, 'q');
    ZoronData d = zoronDataNew(buf.data(), static_cast<CodUint32>(buf.size()), 0);
    CodText s{};
    CodUint32 varintLen = 0;
    // The typed readers take the position after the tag, here 2, and report how many bytes the
    // length took; zoronDataReadValue below starts on the tag at 1.
    ASSERT_EQ(zoronDataReadString(&d, 2, &s, &varintLen), 0);
    EXPECT_EQ(varintLen, 2u);
    EXPECT_EQ(s.len, 130u);
    ZoronValue v{};
    ASSERT_EQ(zoronDataReadValue(&d, 1, &v), 0);
    EXPECT_EQ(v.type, ZORON_TYPE_STRING);
    EXPECT_EQ(v.string.len, 130u);
    CodBytes b{};
    // A binary has the same length-and-bytes layout, so the string's bytes read as one too. The
    // last argument may be null when the size of the length is not needed.
    ASSERT_EQ(zoronDataReadBinary(&d, 2, &b, nullptr), 0);
    EXPECT_EQ(b.size, 130u);
    expectFailure(zoronDataReadValue(&d, 0, &v), ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 238");
    expectFailure(zoronDataReadValue(&d, 134, &v), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(134, 134));
    ZoronLazyValue lazy{};
    ASSERT_EQ(zoronDataReadLazyValue(&d, 1, &lazy), 0);
    // A lazy view runs from its tag to the end of the data: 134 - 1 = 133 bytes.
    EXPECT_EQ(lazy.data.len, 133u);
    EXPECT_EQ(lazy.type, ZORON_TYPE_STRING);

    Bytes obj = {0x00};
    obj.insert(obj.end(), kObjectBAA.begin(), kObjectBAA.end());
    ZoronData od = zoronDataNew(obj.data(), static_cast<CodUint32>(obj.size()), 0);
    ZoronObject o{};
    // The tag is at 1, so the position passed is 2, yet the resulting view begins at the tag. The
    // key offsets follow the 7-byte header, at 1 + 7 = 8.
    ASSERT_EQ(zoronDataReadObject(&od, 2, &o), 0);
    EXPECT_EQ(o.data.ptr, obj.data() + 1);
    EXPECT_EQ(o.keyOffsets, obj.data() + 8);
    Bytes arr = {0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    ZoronData ad = zoronDataNew(arr.data(), 7, 0);
    ZoronArray a{};
    ASSERT_EQ(zoronDataReadArray(&ad, 1, &a), 0);
    EXPECT_EQ(a.data.aux, 0u);
    EXPECT_EQ(a.data.len, 7u);
}

}  // namespace

namespace {

// The 16-bit count at its limit: every key of a full object is found, and the neighbours not.
TEST_F(ZoronReaderTest, FullObjectFindsEveryKey)
{
    std::vector<std::pair<std::string, Bytes>> members;
    // Keys are pushed from the highest number down, so finding them depends on the builder's
    // sorting and not on the order of insertion.
    for (int i = 65534; i >= 0; i--) {
        members.emplace_back("k" + std::to_string(i), zorontest::integer(i));
    }
    Bytes doc = zorontest::object(members);
    ZoronObject o = objectOf(doc);
    ASSERT_EQ(zoronObjectGetElementCount(&o), 65535);
    for (int i = 0; i < 65535; i++) {
        std::string key = "k" + std::to_string(i);
        CodText k = textOf(key);
        CodBool found = COD_FALSE;
        CodInt32 v = -1;
        ASSERT_EQ(zoronObjectGetInteger(&o, &k, &found, &v), 0);
        // ASSERT ends the test at the first miss; a broken search could otherwise report thousands
        // of failures.
        ASSERT_TRUE(found) << key;
        ASSERT_EQ(v, i);
    }
    // "k" is shorter than the stored keys and "l99999" sorts after those of its own length;
    // "k65535" is one past the last, and "k00" and "k-1" have a stored key's length but not its
    // bytes.
    for (const char* absent : {"k", "k65535", "k-1", "j0", "l99999", "k00"}) {
        CodText k = textOf(absent);
        CodBool found = COD_TRUE;
        ASSERT_EQ(zoronObjectContainsKey(&o, &k, &found), 0);
        EXPECT_FALSE(found) << absent;
    }
}

}  // namespace
