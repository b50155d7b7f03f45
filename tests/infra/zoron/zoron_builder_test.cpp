// The binary JSON builders: scalar documents, object and array builders, nesting on one buffer,
// key order, lazy values and the builder errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "number/oxi_number.h"
#include "zoron/oxi_zoron_builder.h"
#include "zoron_text_fixture.h"

namespace {

namespace zl = zorontest;

// Builds binary JSON documents through the object, array and scalar builders and compares the
// result byte for byte or as rendered text. A builder is created with a fixed element count,
// filled by pushes and closed by a finish, which hands the buffer to a Zoron; nested builders
// write into the outermost one's buffer and must be finished before their parent goes on. The
// fixture supplies borrowed text views and a helper that validates, copies and frees a finished
// document. A second fixture derives from it to size documents against ZORON_MAX_SIZE, so both
// share those helpers.
class ZoronBuilderTest : public ZoronTextTest {
protected:
    // The view borrows the string's bytes, so the string must outlive it and must not be changed
    // while the view is in use. The length comes from size(), so zero bytes inside the string
    // count.
    static CodText key(const std::string& s) { return CodText{const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0}; }
    // Literals live as long as the test: no temporary string in between.
    static CodText key(const char* s) { return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(std::strlen(s)), 0}; }

    // The document's bytes after checking that they validate.
    static Bytes take(Zoron* doc)
    {
        // The copy is made before zoronFree, as the bytes belong to the document. The check below
        // is an EXPECT, not an ASSERT, so a document that fails it is still freed.
        Bytes b(doc->data.ptr, doc->data.ptr + doc->data.len);
        EXPECT_EQ(zoronCheckData(doc), 0) << codGetLastErrorMsg();
        zoronFree(doc);
        return b;
    }
};

TEST_F(ZoronBuilderTest, ScalarDocumentsHaveTheirExactBytes)
{
    // One Zoron serves the whole test: take() frees it before the next build fills it again.
    Zoron doc{};
    std::string empty;
    CodText e = key(empty);
    // An empty string is still two bytes, the tag 0x03 and a length of 0.
    ASSERT_EQ(zoronBuildScalarString(sys(), &e, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x03, 0x00}));
    ASSERT_EQ(zoronBuildScalarNull(sys(), &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x06}));
    ASSERT_EQ(zoronBuildScalarBool(sys(), COD_TRUE, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x05, 0x01}));
    ASSERT_EQ(zoronBuildScalarTinyint(sys(), -2, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x07, 0xfe}));
    // Values wider than a byte are stored low byte first: 300 is 0x012c, hence 2c 01 after the
    // tag.
    ASSERT_EQ(zoronBuildScalarSmallint(sys(), 300, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x08, 0x2c, 0x01}));
    ASSERT_EQ(zoronBuildScalarInteger(sys(), 100000, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x09, 0xa0, 0x86, 0x01, 0x00}));
    // Floats are stored as their IEEE bits: 1.5f is 0x3fc00000, written from its low byte up.
    ASSERT_EQ(zoronBuildScalarFloat(sys(), 1.5f, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x0b, 0x00, 0x00, 0xc0, 0x3f}));
    // The sign fills the full eight bytes: -7 is f9 followed by seven ff.
    ASSERT_EQ(zoronBuildScalarBigint(sys(), -7, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x0a, 0xf9, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
    ASSERT_EQ(zoronBuildScalarDouble(sys(), 2.5, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x0c, 0, 0, 0, 0, 0, 0, 0x04, 0x40}));
    // One hour in microseconds, 3600000000, is 0xd693a400, and it is padded to eight bytes.
    ASSERT_EQ(zoronBuildScalarTime(sys(), 3600000000LL, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x10, 0x00, 0xa4, 0x93, 0xd6, 0x00, 0x00, 0x00, 0x00}));
    CodUint8 raw[] = {0xab};
    CodBytes bin{raw, 1, 0};
    // A binary has the same shape as a string, tag, length, bytes, under its own tag 0x0d.
    ASSERT_EQ(zoronBuildScalarBinary(sys(), &bin, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x0d, 0x01, 0xab}));
}

TEST_F(ZoronBuilderTest, EmptyContainersFinishAtOnce)
{
    ZoronObjectBuilder o;
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 0, COD_FALSE, 0, &o), 0);
    Zoron doc{};
    ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
    // The size field does not count the tag or itself. With no members only the two-byte count
    // follows it, so the size is 2 in a document of 7 bytes.
    EXPECT_EQ(take(&doc), (Bytes{0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
    zoronObjectBuilderFree(&o);  // nothing left to free once finished
    ZoronArrayBuilder a;
    ASSERT_EQ(zoronArrayBuilderCreate(sys(), 0, 0, &a), 0);
    ASSERT_EQ(zoronArrayBuilderFinish(&a, &doc), 0);
    EXPECT_EQ(take(&doc), (Bytes{0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(ZoronBuilderTest, UnsortedKeysAreOrderedInTheOffsetTable)
{
    ZoronObjectBuilder o;
    // The third argument is COD_FALSE, so the keys may come in any order and the builder sorts
    // them itself.
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 2, COD_FALSE, 0, &o), 0);
    CodText b = key("b");
    CodText aa = key("aa");
    ASSERT_EQ(zoronObjectBuilderPushTinyint(&o, &b, 1), 0);
    ASSERT_EQ(zoronObjectBuilderPushTinyint(&o, &aa, 2), 0);
    Zoron doc{};
    ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
    EXPECT_EQ(take(&doc), kObjectBAA);

    // The same struct can be created anew without a free, because the finish above gave its buffer
    // to the document.
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 3, COD_FALSE, 0, &o), 0);
    CodText a = key("a");
    // Keys are ordered by length first and by bytes only among equal lengths, so "b", "aa", "a"
    // comes out as "a", "b", "aa" and not in dictionary order.
    for (CodText* k : {&b, &aa, &a}) {
        ASSERT_EQ(zoronObjectBuilderPushNull(&o, k), 0);
    }
    ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
    EXPECT_EQ(formatBytes(take(&doc)), R"({"a":null,"b":null,"aa":null})");
}

TEST_F(ZoronBuilderTest, TrustedOrderAndDuplicateKeysFailValidation)
{
    CodText b = key("b");
    CodText a = key("a");
    // Two ways to a bad key order: "b" then "a" under a promise that the keys are sorted, and "b"
    // twice without that promise.
    for (bool sorted : {true, false}) {
        ZoronObjectBuilder o;
        ASSERT_EQ(zoronObjectBuilderCreate(sys(), 2, sorted ? COD_TRUE : COD_FALSE, 0, &o), 0);
        ASSERT_EQ(zoronObjectBuilderPushNull(&o, &b), 0);
        ASSERT_EQ(zoronObjectBuilderPushNull(&o, sorted ? &a : &b), 0);
        Zoron doc{};
        // Finish succeeds in both rounds: it neither verifies the promised order nor looks for
        // equal keys. The validation that follows is what reports them.
        ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
        expectFailure(zoronCheckData(&doc), ERR_CMM_ZORON_INVALID_KEY, "unordered or duplicated zoron object keys");
        // Freed directly, since take() expects a document that validates.
        zoronFree(&doc);
    }
}

TEST_F(ZoronBuilderTest, CountsAreEnforced)
{
    ZoronObjectBuilder o;
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 2, COD_FALSE, 0, &o), 0);
    CodText a = key("a");
    CodText b = key("b");
    CodText c = key("c");
    ASSERT_EQ(zoronObjectBuilderPushBool(&o, &a, COD_TRUE), 0);
    ASSERT_EQ(zoronObjectBuilderPushBool(&o, &b, COD_FALSE), 0);
    // The count given at creation is an upper bound for pushes: with 2 declared, the third is
    // refused.
    expectFailure(zoronObjectBuilderPushBool(&o, &c, COD_TRUE), ERR_CMM_ZORON_REACHES_ELEMENT_COUNT,
                  "the number of elements reaches the element count(2)");
    // A builder that was never finished still owns its buffer, so the caller has to free it.
    zoronObjectBuilderFree(&o);

    ZoronArrayBuilder arr;
    ASSERT_EQ(zoronArrayBuilderCreate(sys(), 3, 0, &arr), 0);
    ASSERT_EQ(zoronArrayBuilderPushInteger(&arr, 1), 0);
    ASSERT_EQ(zoronArrayBuilderPushInteger(&arr, 2), 0);
    Zoron doc{};
    // The count is a lower bound as well: finishing with 2 of 3 elements fails. The buffer stays
    // with the builder, which is why it is freed below.
    expectFailure(zoronArrayBuilderFinish(&arr, &doc), ERR_CMM_ZORON_INCONSISTENT_ELEMENT_COUNT,
                  "inconsistent element count, expected 3, actual 2");
    zoronArrayBuilderFree(&arr);
}

TEST_F(ZoronBuilderTest, ParentIsBlockedWhileANestedBuilderIsOpen)
{
    ZoronObjectBuilder o;
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 2, COD_FALSE, 0, &o), 0);
    CodText list = key("list");
    CodText x = key("x");
    ZoronArrayBuilder inner;
    // From here until inner is finished, the parent accepts neither a push nor a finish.
    ASSERT_EQ(zoronObjectBuilderPushArray(&o, &list, 2, &inner), 0);
    expectFailure(zoronObjectBuilderPushInteger(&o, &x, 1), ERR_CMM_ZORON_INNER_UNCOMPLETED,
                  "inner builder is not finished");
    Zoron doc{};
    expectFailure(zoronObjectBuilderFinish(&o, &doc), ERR_CMM_ZORON_INNER_UNCOMPLETED, "inner builder is not finished");
    // The two refused calls changed nothing: inner goes on as before, and the same push of "x" to
    // the parent succeeds once inner is closed.
    ASSERT_EQ(zoronArrayBuilderPushString(&inner, &x), 0);
    ZoronObjectBuilder deepest;
    ASSERT_EQ(zoronArrayBuilderPushObject(&inner, 0, COD_TRUE, &deepest), 0);
    ASSERT_EQ(zoronObjectBuilderFinish(&deepest, &doc), 0);
    EXPECT_EQ(doc.owner, nullptr);  // a view into the shared buffer
    EXPECT_EQ(Bytes(doc.data.ptr, doc.data.ptr + doc.data.len), (Bytes{0x01, 0x02, 0, 0, 0, 0, 0}));
    // doc still holds the view of the deepest object and is overwritten without a free, since a
    // view owns nothing. Only finishing the outermost builder yields a document to free.
    ASSERT_EQ(zoronArrayBuilderFinish(&inner, &doc), 0);
    ASSERT_EQ(zoronObjectBuilderPushInteger(&o, &x, 1), 0);
    ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
    // "list" was pushed first, yet "x" leads because the shorter key sorts first.
    EXPECT_EQ(formatBytes(take(&doc)), R"({"x":1,"list":["x",{}]})");
}

// A finished outermost builder has handed its buffer and allocator to the document: every later
// push or finish is refused as coming from a builder that is no longer open.
TEST_F(ZoronBuilderTest, FinishedBuildersTakeNothingMore)
{
    CodText k = key("k");
    CodText s = key("some text");
    // A complete object from outside the builders, for the calls that copy a whole container.
    ZoronObject inner = objectOf(kObjectBAA);
    ZoronObjectBuilder nestedObj;
    ZoronArrayBuilder nestedArr;
    Zoron doc{};
    Zoron again{};
    using Call = std::function<CodResult()>;
    // The calls are passed as functions so that each runs inside the loop, and its error is
    // checked before the next call can replace it.
    auto expectRefused = [](const std::vector<std::pair<const char*, Call>>& calls) {
        for (const auto& [what, call] : calls) {
            SCOPED_TRACE(what);
            expectFailure(call(), ERR_CMM_ZORON_INNER_UNCOMPLETED, "inner builder is not finished");
        }
    };

    ZoronObjectBuilder o;
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 1, COD_FALSE, 0, &o), 0);
    ASSERT_EQ(zoronObjectBuilderPushNull(&o, &k), 0);
    ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
    // The count of 1 is already used up, but the error asked for is the one for a closed builder,
    // not the one for a full builder: the state is tested first.
    expectRefused({
        {"integer", [&] { return zoronObjectBuilderPushInteger(&o, &k, 1); }},
        {"bigint", [&] { return zoronObjectBuilderPushBigint(&o, &k, 1); }},
        {"string", [&] { return zoronObjectBuilderPushString(&o, &k, &s); }},
        {"null", [&] { return zoronObjectBuilderPushNull(&o, &k); }},
        {"full object", [&] { return zoronObjectBuilderPushFullObject(&o, &k, &inner); }},
        {"object", [&] { return zoronObjectBuilderPushObject(&o, &k, 0, COD_FALSE, &nestedObj); }},
        {"array", [&] { return zoronObjectBuilderPushArray(&o, &k, 0, &nestedArr); }},
        {"finish", [&] { return zoronObjectBuilderFinish(&o, &again); }},
    });
    // Freeing a finished builder must leave the document alone: doc is read only after this call.
    zoronObjectBuilderFree(&o);
    EXPECT_EQ(formatBytes(take(&doc)), R"({"k":null})");

    ZoronArrayBuilder a;
    ASSERT_EQ(zoronArrayBuilderCreate(sys(), 1, 0, &a), 0);
    ASSERT_EQ(zoronArrayBuilderPushNull(&a), 0);
    ASSERT_EQ(zoronArrayBuilderFinish(&a, &doc), 0);
    expectRefused({
        {"integer", [&] { return zoronArrayBuilderPushInteger(&a, 1); }},
        {"bigint", [&] { return zoronArrayBuilderPushBigint(&a, 1); }},
        {"string", [&] { return zoronArrayBuilderPushString(&a, &s); }},
        {"full object", [&] { return zoronArrayBuilderPushFullObject(&a, &inner); }},
        {"array", [&] { return zoronArrayBuilderPushArray(&a, 0, &nestedArr); }},
        {"finish", [&] { return zoronArrayBuilderFinish(&a, &again); }},
    });
    // As with the object builder, the free comes before the document is read, to show that the
    // array no longer holds the buffer.
    zoronArrayBuilderFree(&a);
    EXPECT_EQ(formatBytes(take(&doc)), "[null]");
}

TEST_F(ZoronBuilderTest, AHundredContainersNestTheNextOneFails)
{
    // Sized once and never resized, so the addresses of the builders stay valid while they are
    // nested.
    std::vector<ZoronArrayBuilder> b(101);
    ASSERT_EQ(zoronArrayBuilderCreate(sys(), 1, 0, &b[0]), 0);
    for (int i = 1; i < 100; i++) {
        ASSERT_EQ(zoronArrayBuilderPushArray(&b[i - 1], 1, &b[i]), 0) << i;
    }
    // b[0] is level 1, so b[99] is level 100 and the array asked for here would be level 101.
    expectFailure(zoronArrayBuilderPushArray(&b[99], 1, &b[100]), ERR_CMM_ZORON_NESTING_TOO_DEEPLY,
                  "nesting too deeply");
    // Freeing the outermost builder is enough, as the 99 nested ones only write into its buffer.
    zoronArrayBuilderFree(&b[0]);

    ASSERT_EQ(zoronArrayBuilderCreate(sys(), 1, 0, &b[0]), 0);
    for (int i = 1; i < 100; i++) {
        ASSERT_EQ(zoronArrayBuilderPushArray(&b[i - 1], 1, &b[i]), 0) << i;
    }
    Zoron doc{};
    // Each array was declared with one element. For the outer 99 it is the nested array; the
    // innermost one gets this null.
    ASSERT_EQ(zoronArrayBuilderPushNull(&b[99]), 0);
    // Innermost first, because a parent cannot finish while its nested builder is open. The last
    // finish, of b[0], leaves the owning document in doc.
    for (int i = 99; i >= 0; i--) {
        ASSERT_EQ(zoronArrayBuilderFinish(&b[i], &doc), 0) << i;
    }
    // A level takes 12 bytes: 7 for tag, size and count, and 5 for its single entry. The null
    // lives in its entry and adds nothing, hence the 0.
    EXPECT_EQ(take(&doc).size(), 100u * 12 + 0u);
}

TEST_F(ZoronBuilderTest, SmallScalarsTakeOnlyTheirEntry)
{
    ZoronArrayBuilder a;
    ASSERT_EQ(zoronArrayBuilderCreate(sys(), 5, 0, &a), 0);
    ASSERT_EQ(zoronArrayBuilderPushBool(&a, COD_TRUE), 0);
    ASSERT_EQ(zoronArrayBuilderPushTinyint(&a, 7), 0);
    ASSERT_EQ(zoronArrayBuilderPushSmallint(&a, -2), 0);
    ASSERT_EQ(zoronArrayBuilderPushFloat(&a, 1.5f), 0);
    // Eight bytes do not fit the entry's four-byte word, so the word holds an offset and the value
    // follows the table.
    ASSERT_EQ(zoronArrayBuilderPushBigint(&a, 1), 0);
    Zoron doc{};
    ASSERT_EQ(zoronArrayBuilderFinish(&a, &doc), 0);
    // Offsets count from the count field, at byte 5. The table ends at 7 + 5 * 5 = 32, so the
    // bigint's offset is 32 - 5 = 27. The size is 2 for the count, 25 for the entries and 9 for
    // the bigint, 36 in all.
    const Bytes expected = {
        0x02, 0x24, 0x00, 0x00, 0x00, 0x05, 0x00,  // size 36, count 5
        0x05, 0x01, 0x00, 0x00, 0x00,              // true
        0x07, 0x07, 0x00, 0x00, 0x00,              // 7
        0x08, 0xfe, 0xff, 0xff, 0xff,              // -2, sign-extended
        0x0b, 0x00, 0x00, 0xc0, 0x3f,              // 1.5f
        0x0a, 0x1b, 0x00, 0x00, 0x00,              // bigint at 27
        0x0a, 0x01, 0, 0, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(take(&doc), expected);
}

TEST_F(ZoronBuilderTest, LazyValuesAndFullContainersAreCopied)
{
    const Bytes source = zl::object({{"t", zl::fixed(14, 1700000000000000ULL, 8)},
                                     {"arr", kMixedArray},
                                     {"o", kObjectBAA}});
    ZoronObject src = objectOf(source);
    ZoronObjectBuilder o;
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 3, COD_FALSE, 0, &o), 0);
    // The names follow the order of the members in source. Sorting touches only the offset table,
    // so another push order would lay out the records differently and the byte comparison would
    // fail.
    for (const char* name : {"t", "arr", "o"}) {
        CodText k = key(name);
        ZoronLazyValue lazy;
        CodBool found = COD_FALSE;
        ASSERT_EQ(zoronObjectGetLazyValue(&src, &k, &found, &lazy), 0);
        ASSERT_EQ(zoronObjectBuilderPushLazyValue(&o, &k, &lazy), 0) << name;
    }
    Zoron doc{};
    ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
    EXPECT_EQ(take(&doc), source);

    // Every element of the mixed array, inline or not, copied through its lazy value.
    ZoronArray mixed = arrayOf(kMixedArray);
    ZoronArrayBuilder a;
    // The count is taken from the source array, since finish accepts only exactly as many elements
    // as were declared.
    ASSERT_EQ(zoronArrayBuilderCreate(sys(), zoronArrayGetElementCount(&mixed), 0, &a), 0);
    for (CodUint32 i = 0; i < zoronArrayGetElementCount(&mixed); i++) {
        ZoronLazyValue lazy;
        ASSERT_EQ(zoronArrayGetLazyValue(&mixed, i, &lazy), 0);
        ASSERT_EQ(zoronArrayBuilderPushLazyValue(&a, &lazy), 0) << i;
    }
    ASSERT_EQ(zoronArrayBuilderFinish(&a, &doc), 0);
    EXPECT_EQ(take(&doc), kMixedArray);

    // Made by hand with type 0, which is no zoron type, so the push has to refuse it instead of
    // copying.
    ZoronLazyValue bad{zoronDataNew(kObjectBAA.data(), 1, 0), 0, static_cast<ZoronType>(0), COD_FALSE};
    ASSERT_EQ(zoronArrayBuilderCreate(sys(), 1, 0, &a), 0);
    expectFailure(zoronArrayBuilderPushLazyValue(&a, &bad), ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: 0");
    zoronArrayBuilderFree(&a);
}

// A member of a finished nested builder is a view into the buffer the parent writes to; pushing
// it (as key or value) into the parent grows that buffer, and the copy must come from the moved
// bytes, not from the freed ones.
TEST_F(ZoronBuilderTest, MembersOfAFinishedNestedBuilderCopyIntoItsParent)
{
    // Long enough that one more copy cannot fit the room left in the parent's buffer; the loops
    // below check this.
    const std::string text(100, 'x');
    const std::vector<CodUint8> raw(100, 0xab);
    std::string hex;  // the binary as the plain writer spells it
    for (size_t i = 0; i < raw.size(); i++) {
        hex += "AB";
    }
    const std::string inner = "{\"b\":\"" + hex + "\",\"s\":\"" + text + "\"}";
    // The nested object {"b": binary, "s": string} is written into the parent's buffer, which then
    // has too little room left for the push that follows.
    struct Source {
        ZoronObject object;
        CodText s;
        CodBytes b;
        ZoronLazyValue lazyS;
        ZoronLazyValue lazyB;
    };
    // Closes the nested object and then reads its members back. What lands in src are views into
    // the parent's buffer, so they hold only until that buffer moves.
    auto fill = [&](ZoronObjectBuilder* nested, Source* src) {
        CodText kb = key("b");
        CodText ks = key("s");
        CodText t{const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
        CodBytes b{const_cast<CodUint8*>(raw.data()), static_cast<CodUint32>(raw.size()), 0};
        ASSERT_EQ(zoronObjectBuilderPushBinary(nested, &kb, &b), 0);
        ASSERT_EQ(zoronObjectBuilderPushString(nested, &ks, &t), 0);
        Zoron view{};
        // Needed before the members can be read, and also to unblock the parent for the push under
        // test.
        ASSERT_EQ(zoronObjectBuilderFinish(nested, &view), 0);
        ASSERT_EQ(zoronGetObject(&view, &src->object), 0);
        CodBool found = COD_FALSE;
        ASSERT_EQ(zoronObjectGetString(&src->object, &ks, &found, &src->s), 0);
        ASSERT_EQ(zoronObjectGetBinary(&src->object, &kb, &found, &src->b), 0);
        ASSERT_EQ(zoronObjectGetLazyValue(&src->object, &ks, &found, &src->lazyS), 0);
        ASSERT_EQ(zoronObjectGetLazyValue(&src->object, &kb, &found, &src->lazyB), 0);
    };

    using ObjectPush = CodResult (*)(ZoronObjectBuilder*, const CodText*, Source&);
    struct ObjectCase {
        const char* what;
        // A plain function pointer suffices, as the lambdas in the table capture nothing and get
        // what they need as arguments.
        ObjectPush push;
        std::string copy;  // the copied member's text, key and value
    };
    const std::string quoted = "\"" + text + "\"";
    const ObjectCase objectCases[] = {
        {"string",
         [](ZoronObjectBuilder* o, const CodText* k, Source& s) { return zoronObjectBuilderPushString(o, k, &s.s); },
         "\"copy\":" + quoted},
        {"binary",
         [](ZoronObjectBuilder* o, const CodText* k, Source& s) { return zoronObjectBuilderPushBinary(o, k, &s.b); },
         "\"copy\":\"" + hex + "\""},
        {"lazy string",
         [](ZoronObjectBuilder* o, const CodText* k, Source& s) {
             return zoronObjectBuilderPushLazyValue(o, k, &s.lazyS);
         },
         "\"copy\":" + quoted},
        {"lazy binary",
         [](ZoronObjectBuilder* o, const CodText* k, Source& s) {
             return zoronObjectBuilderPushLazyValue(o, k, &s.lazyB);
         },
         "\"copy\":\"" + hex + "\""},
        {"key",
         [](ZoronObjectBuilder* o, const CodText*, Source& s) { return zoronObjectBuilderPushBool(o, &s.s, COD_TRUE); },
         quoted + ":true"},
        {"key of a full object",
         [](ZoronObjectBuilder* o, const CodText*, Source& s) {
             // The hardest case: key and value both lie in the buffer that is about to move, so
             // both have to be found again after it grows.
             return zoronObjectBuilderPushFullObject(o, &s.s, &s.object);
         },
         quoted + ":" + inner},
    };
    for (const ObjectCase& c : objectCases) {
        SCOPED_TRACE(c.what);
        ZoronObjectBuilder outer;
        ASSERT_EQ(zoronObjectBuilderCreate(sys(), 2, COD_FALSE, 8, &outer), 0);
        CodText kin = key("in");
        ZoronObjectBuilder nested;
        ASSERT_EQ(zoronObjectBuilderPushObject(&outer, &kin, 2, COD_FALSE, &nested), 0);
        Source src{};
        fill(&nested, &src);
        // Guards the test itself: if the text still fitted, the buffer would not move and the push
        // would prove nothing.
        EXPECT_LT(outer.buf->capacity - outer.buf->len, text.size()) << "the push must grow the buffer";
        CodText kcopy = key("copy");
        ASSERT_EQ(c.push(&outer, &kcopy, src), 0) << codGetLastErrorMsg();
        Zoron doc{};
        ASSERT_EQ(zoronObjectBuilderFinish(&outer, &doc), 0);
        // "in" comes first in every case, because it is shorter than "copy" and than the 100-byte
        // key.
        EXPECT_EQ(format(doc), "{\"in\":" + inner + "," + c.copy + "}");
        // Called for its validation and its free; the returned bytes are not needed.
        take(&doc);
    }

    using ArrayPush = CodResult (*)(ZoronArrayBuilder*, Source&);
    struct ArrayCase {
        const char* what;
        ArrayPush push;
        std::string copy;
    };
    const ArrayCase arrayCases[] = {
        {"string", [](ZoronArrayBuilder* a, Source& s) { return zoronArrayBuilderPushString(a, &s.s); }, quoted},
        {"binary", [](ZoronArrayBuilder* a, Source& s) { return zoronArrayBuilderPushBinary(a, &s.b); },
         "\"" + hex + "\""},
        {"lazy string", [](ZoronArrayBuilder* a, Source& s) { return zoronArrayBuilderPushLazyValue(a, &s.lazyS); },
         quoted},
        {"lazy binary", [](ZoronArrayBuilder* a, Source& s) { return zoronArrayBuilderPushLazyValue(a, &s.lazyB); },
         "\"" + hex + "\""},
    };
    // The same check for arrays, where there is no key to copy and the elements keep their push
    // order.
    for (const ArrayCase& c : arrayCases) {
        SCOPED_TRACE(c.what);
        ZoronArrayBuilder outer;
        ASSERT_EQ(zoronArrayBuilderCreate(sys(), 2, 8, &outer), 0);
        ZoronObjectBuilder nested;
        ASSERT_EQ(zoronArrayBuilderPushObject(&outer, 2, COD_FALSE, &nested), 0);
        Source src{};
        fill(&nested, &src);
        EXPECT_LT(outer.buf->capacity - outer.buf->len, text.size()) << "the push must grow the buffer";
        ASSERT_EQ(c.push(&outer, src), 0) << codGetLastErrorMsg();
        Zoron doc{};
        ASSERT_EQ(zoronArrayBuilderFinish(&outer, &doc), 0);
        EXPECT_EQ(format(doc), "[" + inner + "," + c.copy + "]");
        take(&doc);
    }
}

TEST_F(ZoronBuilderTest, OverlongKeysAreRefusedNotCut)
{
    // One byte more than the two-byte key length can hold. Cut to 16 bits, 65536 would become 0
    // and the key would be stored as empty.
    std::string longKey(65536, 'k');
    CodText k = key(longKey);
    ZoronObjectBuilder o;
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 1, COD_FALSE, 0, &o), 0);
    expectFailure(zoronObjectBuilderPushNull(&o, &k), ERR_CMM_INVALID_PARAMETER,
                  "invalid parameter, reason: zoron object key longer than 65535 bytes");
    zoronObjectBuilderFree(&o);
    longKey.pop_back();
    // The view keeps its own length, so it is made again after the string has shrunk to 65535
    // bytes.
    k = key(longKey);
    ASSERT_EQ(zoronObjectBuilderCreate(sys(), 1, COD_FALSE, 0, &o), 0);
    ASSERT_EQ(zoronObjectBuilderPushNull(&o, &k), 0);
    Zoron doc{};
    ASSERT_EQ(zoronObjectBuilderFinish(&o, &doc), 0);
    // Header 7, one key offset 4, key length 2, the key itself, and 1 for the null's tag: 65549
    // bytes.
    EXPECT_EQ(take(&doc).size(), 7u + 4 + 2 + 65535 + 1);
}

TEST_F(ZoronBuilderTest, AllocationFailuresLeaveNothingBehind)
{
    // Moves the failing allocation one step later per round, so that creation, growth and, if
    // enough allocations are allowed, full success are passed through.
    for (int failAfter = 0; failAfter < 4; failAfter++) {
        RecordingMemAlloc ra;
        ra.rec.failAfter = failAfter;
        ZoronObjectBuilder o;
        CodResult rc = zoronObjectBuilderCreate(&ra.alloc, 1, COD_FALSE, 8, &o);
        // Far larger than what the builder starts with, so the push has to allocate again.
        std::string big(4096, 'x');
        CodText k = key("k");
        CodText v = key(big);
        Zoron doc{};
        if (rc == 0) {
            rc = zoronObjectBuilderPushString(&o, &k, &v);
        }
        if (rc == 0) {
            rc = zoronObjectBuilderFinish(&o, &doc);
        }
        if (rc != 0) {
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MEMORY) << failAfter;
            codCleanError();
            // At 0 the very first allocation fails, so creation itself failed and there is no open
            // builder to free. In later rounds the builder still holds its buffer.
            if (failAfter > 0) {
                zoronObjectBuilderFree(&o);
            }
        } else {
            zoronFree(&doc);
        }
        // Whichever step failed, the allocator must have seen as many frees as allocations.
        EXPECT_EQ(ra.rec.allocated.size(), ra.rec.freed.size()) << failAfter;
    }
}

}  // namespace

namespace {

// A document may fill the size limit to the byte, whatever its last value: the builders take the
// room each value needs, not the most a value of its kind could need.
class ZoronAtTheLimitTest : public ZoronBuilderTest {
protected:
    enum Last { kNumber, kEmptyObject, kString };

    // {"a": <filler string of fill bytes>, "z": <last>} built in that order; its length, or 0
    // with the error left recorded.
    static CodUint64 buildObject(CodUint32 fill, Last last)
    {
        std::string filler(fill, 'x');
        CodText f = key(filler);
        ZoronObjectBuilder b{};
        // COD_TRUE is justified here, as "a" is pushed before "z".
        if (zoronObjectBuilderCreate(sys(), 2, COD_TRUE, 0, &b) != 0) {
            return 0;
        }
        Zoron doc{};
        if (zoronObjectBuilderPushString(&b, &kA, &f) != 0 || pushLast(&b, last) != 0 ||
            zoronObjectBuilderFinish(&b, &doc) != 0) {
            // The error must survive this free: the caller reads it after getting the 0.
            zoronObjectBuilderFree(&b);
            return 0;
        }
        return checkedLength(&doc);
    }

    // [<filler string>, 12345]
    static CodUint64 buildArray(CodUint32 fill)
    {
        std::string filler(fill, 'x');
        CodText f = key(filler);
        CodNumber n;
        codNumberFromInt64(&n, 12345);
        ZoronArrayBuilder b{};
        if (zoronArrayBuilderCreate(sys(), 2, 0, &b) != 0) {
            return 0;
        }
        Zoron doc{};
        // The calls stop at the first failure, so the recorded error is that of the step that hit
        // the limit.
        if (zoronArrayBuilderPushString(&b, &f) != 0 || zoronArrayBuilderPushNumber(&b, &n) != 0 ||
            zoronArrayBuilderFinish(&b, &doc) != 0) {
            zoronArrayBuilderFree(&b);
            return 0;
        }
        return checkedLength(&doc);
    }

    // The same document as buildObject makes with kNumber, but produced by the parser from text.
    static CodUint64 parseObject(CodUint32 fill)
    {
        OwnedDoc d;
        if (parse("{\"a\":\"" + std::string(fill, 'x') + "\",\"z\":12345}", false, &d) != 0) {
            return 0;
        }
        EXPECT_EQ(zoronCheckData(&d.doc), 0) << codGetLastErrorMsg();
        return d.doc.data.len;
    }

    // Every way: a small document first tells the fixed part, then fills are chosen to end the
    // document at the limit, just under it and one byte past it.
    template <typename Build>
    static void expectFillsToTheByte(Build build)
    {
        const CodUint32 small = 1u << 22;  // the filler's varint has its longest form from here on
        CodUint64 base = build(small);
        ASSERT_NE(base, 0u) << codGetLastErrorMsg();
        // What remains is the overhead that does not depend on the filler. It stays the same for
        // larger fills only because the length prefix no longer grows.
        const CodUint64 fixed = base - small;
        for (CodUint64 below : {0, 1, 7, 19, 20, 21}) {
            SCOPED_TRACE(below);
            // Solves for the filler: with fixed = 32 and below = 7, a fill of ZORON_MAX_SIZE - 39
            // gives a document of ZORON_MAX_SIZE - 7 bytes.
            CodUint64 len = build(static_cast<CodUint32>(ZORON_MAX_SIZE - below - fixed));
            EXPECT_EQ(len, ZORON_MAX_SIZE - below) << codGetLastErrorMsg();
            codCleanError();
        }
        // One byte too many must fail, and with the size error; 0 alone would not tell it from
        // another failure.
        EXPECT_EQ(build(static_cast<CodUint32>(ZORON_MAX_SIZE + 1 - fixed)), 0u);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_ZORON_EXCEEDS_MAX_SIZE);
        codCleanError();
    }

private:
    // Views of string literals, which live as long as the program, so sharing them between tests
    // is fine.
    static inline CodText kA = key("a");
    static inline CodText kZ = key("z");

    static CodResult pushLast(ZoronObjectBuilder* b, Last last)
    {
        switch (last) {
            case kNumber: {
                CodNumber n;
                codNumberFromInt64(&n, 12345);
                return zoronObjectBuilderPushNumber(b, &kZ, &n);
            }
            case kEmptyObject: {
                ZoronObjectBuilder inner{};
                Zoron innerDoc{};
                // The nested object must be finished even though it is empty, or the parent would
                // refuse its own finish. innerDoc is only a view and is not freed.
                return zoronObjectBuilderPushObject(b, &kZ, 0, COD_TRUE, &inner) != 0
                           ? -1
                           : zoronObjectBuilderFinish(&inner, &innerDoc);
            }
            default: {
                CodText s = key("last");
                return zoronObjectBuilderPushString(b, &kZ, &s);
            }
        }
    }

    static CodUint64 checkedLength(Zoron* doc)
    {
        // Read before the free, for the caller gets only the length.
        CodUint64 len = doc->data.len;
        EXPECT_EQ(zoronCheckData(doc), 0) << codGetLastErrorMsg();
        zoronFree(doc);
        return len;
    }
};

TEST_F(ZoronAtTheLimitTest, BuiltDocumentsFillTheLimitToTheByte)
{
    // The three kinds differ in how their size comes about: an encoded number, a nested container
    // and a string with a length prefix.
    for (Last last : {kNumber, kEmptyObject, kString}) {
        SCOPED_TRACE(static_cast<int>(last));
        // The lambda binds the kind of the last value, so expectFillsToTheByte has to vary only
        // the fill.
        expectFillsToTheByte([last](CodUint32 fill) { return buildObject(fill, last); });
    }
    expectFillsToTheByte(buildArray);
}

TEST_F(ZoronAtTheLimitTest, ParsedDocumentsFillTheLimitToTheByte)
{
    expectFillsToTheByte(parseObject);
}

}  // namespace
