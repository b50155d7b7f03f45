// JSON path expressions: the parser's step chains and errors, and queries with and without a
// wrapper, item functions included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "infra/text_util.h"
#include "zoron/oxi_zoron_path.h"
#include "zoron_text_fixture.h"

namespace {

namespace zl = zorontest;

// Drives the path engine as a caller would: JSON text is parsed into a binary document and a path
// string into an expression, the query gathers matches into a result, and the result is written
// out as a new document. Table tests go through run, which folds that sequence into one string,
// either compact JSON or an error code. The binary form of the latest output stays in shared
// static storage for tests that care about encoding. Result and expression are released once the
// output exists.
class ZoronPathTest : public ZoronTextTest {
protected:
    // The view borrows the bytes of s without copying, so s must stay alive and unchanged while
    // the view is in use.
    static CodText text(const std::string& s) { return CodText{const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0}; }

    // The query's output as compact text, or "error <code>".
    static std::string run(const std::string& path, const std::string& json, bool wrap)
    {
        // Records what the expression and the result allocate, for the balance check at the end; a
        // return on bad JSON or a failed init skips that check.
        RecordingMemAlloc ra;
        OwnedDoc doc;
        if (parse(json, false, &doc) != 0) {
            return "bad json";
        }
        ZoronPathExpr expr;
        CodText t = text(path);
        if (zoronPathExprInit(&ra.alloc, &t, &expr) != 0) {
            return error();
        }
        ZoronPathQueryContext ctx{wrap ? ZORON_PATH_WITH_WRAPPER : ZORON_PATH_WITHOUT_WRAPPER};
        ZoronPathResult result;
        std::string out;
        if (zoronPathQuery(&ra.alloc, &expr, &ctx, &doc.doc, &result) != 0) {
            out = error();
        } else {
            OwnedDoc o;
            // The output comes from the system allocator, outside the recorded balance. The error
            // text is taken here, before the check below can overwrite the last error.
            out = zoronPathResultOutputZoron(&result, &ctx, sys(), &o.doc) != 0 ? error() : format(o.doc);
            lastBytes() = o.bytes();
            if (o.doc.data.ptr != nullptr) {
                // Whatever the query writes must be a document this system accepts back.
                EXPECT_EQ(zoronCheckData(&o.doc), 0) << path << " on " << json << ": " << codGetLastErrorMsg();
                codCleanError();
            }
        }
        zoronPathResultFree(&ra.alloc, &result);
        zoronPathExprFree(&ra.alloc, &expr);
        EXPECT_EQ(ra.rec.allocated.size(), ra.rec.freed.size()) << path;
        return out;
    }

    // Reads the code before clearing it, since the reverse order would lose it; without the
    // clearing it would linger into the next case.
    static std::string error()
    {
        std::string e = "error " + std::to_string(codGetErrorCode());
        codCleanError();
        return e;
    }

    static Bytes& lastBytes()
    {
        static Bytes b;
        return b;
    }
};

// The root is the expression itself and later steps hang off next, so "$.a.b[0]" is four nodes:
// root, a, b and the index step.
TEST_F(ZoronPathTest, ExpressionsParseIntoSteps)
{
    RecordingMemAlloc ra;
    ZoronPathExpr e;
    std::string p = "$.a.b[0]";
    CodText t = text(p);
    ASSERT_EQ(zoronPathExprInit(&ra.alloc, &t, &e), 0);
    ASSERT_NE(e.next, nullptr);
    EXPECT_EQ(e.ty, ZORON_PATH_ROOT);
    EXPECT_EQ(e.next->ty, ZORON_PATH_OBJECT_STEP);
    EXPECT_EQ(str(e.next->field), "a");
    EXPECT_EQ(e.next->next->ty, ZORON_PATH_OBJECT_STEP);
    EXPECT_EQ(str(e.next->next->field), "b");
    const ZoronPathExpr* arr = e.next->next->next;
    EXPECT_EQ(arr->ty, ZORON_PATH_ARRAY_STEP);
    EXPECT_EQ(arr->inds.ty, ZORON_PATH_INDEX_SINGLE);
    EXPECT_EQ(arr->inds.start.index, 0u);
    EXPECT_EQ(arr->next, nullptr);
    zoronPathExprFree(&ra.alloc, &e);

    // Subscripts form a list of their own. An index counted from the end has backward 1 and its
    // distance in index: last - 2 gives 2, plain last gives 0.
    p = "$[1, last - 2, 5 to last]";
    t = text(p);
    ASSERT_EQ(zoronPathExprInit(&ra.alloc, &t, &e), 0);
    const ZoronPathIndices* it = &e.next->inds;
    EXPECT_EQ(it->ty, ZORON_PATH_INDEX_SINGLE);
    it = it->next;
    EXPECT_EQ(it->ty, ZORON_PATH_INDEX_SINGLE);
    EXPECT_EQ(it->start.backward, 1u);
    EXPECT_EQ(it->start.index, 2u);
    it = it->next;
    EXPECT_EQ(it->ty, ZORON_PATH_INDEX_TO);
    EXPECT_EQ(it->start.index, 5u);
    EXPECT_EQ(it->end.backward, 1u);
    EXPECT_EQ(it->end.index, 0u);
    EXPECT_EQ(it->next, nullptr);
    zoronPathExprFree(&ra.alloc, &e);

    p = "$.\"a\\nb\"..\"\\u00e9\".*";
    t = text(p);
    ASSERT_EQ(zoronPathExprInit(&ra.alloc, &t, &e), 0);
    EXPECT_EQ(str(e.next->field), "a\nb");
    EXPECT_EQ(e.next->field.aux, ZORON_OWNED_TEXT_MARK);
    EXPECT_EQ(e.next->next->ty, ZORON_PATH_DESCENDENT_STEP);
    EXPECT_EQ(str(e.next->next->field), "\xc3\xa9");
    EXPECT_EQ(e.next->next->next->field.str, nullptr);
    zoronPathExprFree(&ra.alloc, &e);

    p = "$.a.count( )";
    t = text(p);
    ASSERT_EQ(zoronPathExprInit(&ra.alloc, &t, &e), 0);
    EXPECT_EQ(e.next->next->ty, ZORON_PATH_FUNC_STEP);
    EXPECT_EQ(e.next->next->func, ZORON_PATH_FUNC_COUNT);
    zoronPathExprFree(&ra.alloc, &e);
    EXPECT_EQ(ra.rec.allocated.size(), ra.rec.freed.size());
}

TEST_F(ZoronPathTest, ValidAndInvalidExpressions)
{
    const char* valid[] = {"$", " $ ", "$ . a", "$.*", "$[*]", "$[last]", "$[last - 2]", "$[0 to last]", "$[3 to 1]",
                           "$[1, 3, 5 to 7]", "$[2147483647]", "$.\"a b\"", "$.\"a_b\"", "$.type()", "$[*].size()",
                           "$..a", "$..\"x\"", "$.a1b2"};
    for (const char* p : valid) {
        // Valid means no more than the absence of a syntax error: on an empty array "$..a" still
        // fails, with 722 for no match.
        EXPECT_NE(run(p, "[]", true), "error 721") << p;
    }
    // Near misses of the valid forms: tabs and newlines are not blanks, a wildcard stands alone in
    // its brackets, and unquoted names take no underscore or leading digit. 4294967296 and
    // 4294967300 would become 0 and 4 if cut to 32 bits, so they must be rejected before
    // narrowing.
    const char* invalid[] = {"", "a", "\t$", "$\t", "$\n.a", "$..*", "$[* ]", "$[*,1]", "$[1,*]", "$[lost]",
                             "$[last 2]", "$[1 2]", "$[2147483648]", "$[1", "$[", "$.", "$.\"ab", "$.\"a\\x\"",
                             "$.\"a\\u12\"", "$.type().a", "$.Type()", "$.length()", "$.\"type\"()", "$.a_b", "$.1a",
                             "$a", "$.a(", "$[1 to]", "$[-1]", "$[last-]", "$[1 tx 2]", "$[4294967296]",
                             "$[4294967300]", "$[last-4294967297]", "$[0 to 4294967297]"};
    for (const char* p : invalid) {
        EXPECT_EQ(run(p, "[]", true), "error 721") << p;
    }
    // A high surrogate with no low one after it is well-formed path syntax but no character, hence
    // a code other than 721.
    EXPECT_EQ(run("$.\"\\ud800\"", "[]", true), "error 720");
}

TEST_F(ZoronPathTest, ObjectAndArraySteps)
{
    struct Case {
        const char* path;
        const char* json;
        const char* wrapped;
    };
    // Members come out in key order, shorter keys first and then by bytes: b, aa, a are listed as
    // a, b, aa. Reversed bounds are swapped and clipped, so 3 to 1 on three elements selects 1 and
    // 2. A non-array acts as an array of one: for 1 to last-3 on 7 the span is -3 to 1, which
    // holds 0, while last-1 to last-2 spans -2 to -1 and misses it. Counting no matches gives
    // error 722, not 0.
    const Case cases[] = {
        {"$", R"({"a":[1,2]})", R"([{"a":[1,2]}])"},
        {"$.a", R"({"a":1})", "[1]"},
        {"$.a", R"([{"a":1},{"b":2},{"a":3},5])", "[1,3]"},
        {"$.a", "7", "error 722"},
        {"$.*", R"({"b":1,"aa":2,"a":3})", "[3,1,2]"},
        {"$.*", R"([{"b":1,"a":2},7,{"c":3}])", "[2,1,3]"},
        {"$[0]", "[10,20,30]", "[10]"},
        {"$[last]", "[10,20,30]", "[30]"},
        {"$[last-1]", "[10,20,30]", "[20]"},
        {"$[last-3]", "[10,20,30]", "error 722"},
        {"$[3 to 1]", "[10,20,30]", "[20,30]"},
        {"$[2, 0, 0]", "[10,20,30]", "[30,10,10]"},
        {"$[0 to 2147483647]", "[10,20,30]", "[10,20,30]"},
        {"$[1 to last-3]", "[10,20,30]", "[20,30]"},
        {"$[0]", "7", "[7]"},
        {"$[last]", "7", "[7]"},
        {"$[1]", "7", "error 722"},
        {"$[*]", "7", "[7]"},
        {"$[0, 0]", "7", "[7]"},
        {"$[1 to last-3]", "7", "[7]"},
        {"$[last-1 to last-2]", "7", "error 722"},
        {"$[*]", "[]", "error 722"},
        {"$.a[1].b", R"({"a":[{"b":1},{"b":"x"}]})", R"(["x"])"},
        {"$..a", R"({"a":{"a":1}})", R"([{"a":1},1])"},
        {"$..a", R"({"b":{"a":1}})", "error 722"},
        {"$..a", R"([{"a":1},[{"a":2}]])", "[1]"},
        {"$..a", R"({"a":0,"b":{"a":2,"c":[{"a":3}]}})", "[0,2,3]"},
        {"$..a", "[]", "error 722"},
        {"$.type()", R"({"x":1})", R"(["object"])"},
        {"$[*].type()", R"([1,"s",true,null,[],{}])", R"(["number","string","bool","null","array","object"])"},
        {"$[*].size()", "[[1,2],3]", "[2,1]"},
        {"$[*].count()", "[]", "error 722"},
        {"$[*].count()", "[1,2,3]", "[3]"},
        {"$.nothing.count()", "{}", "error 722"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.path, c.json, true), c.wrapped) << c.path << " on " << c.json;
    }
    // Run again because later cases in the loop have replaced the stored bytes. Text cannot show
    // the width: 2 and 1 would fit a tinyint but are stored as smallints.
    EXPECT_EQ(run("$[*].size()", "[[1,2],3]", true), "[2,1]");
    EXPECT_EQ(lastBytes(), zl::array({zl::smallint(2), zl::smallint(1)}));
}

TEST_F(ZoronPathTest, WithoutWrapperOneResultIsTheDocument)
{
    EXPECT_EQ(run("$", R"({"a":[1,2]})", false), R"({"a":[1,2]})");
    EXPECT_EQ(run("$.a", R"({"a":"x"})", false), "\"x\"");
    // Without a wrapper there is room for one value: two matches give 723, none gives 722, and an
    // item function is refused with 724.
    EXPECT_EQ(run("$[*]", "[1,2]", false), "error 723");
    EXPECT_EQ(run("$.b", R"({"a":1})", false), "error 722");
    EXPECT_EQ(run("$.type()", R"({"x":1})", false), "error 724");
    // An element stored in its entry comes out as a complete scalar.
    OwnedDoc doc;
    ASSERT_EQ(parse("[true,-3,1.5,null,\"s\"]", true, &doc), 0);
    const Bytes expected[] = {zl::boolean(true), zl::tinyint(-3), zl::dbl(1.5), zl::null(), zl::string("s")};
    for (int i = 0; i < 5; i++) {
        ZoronPathExpr expr;
        std::string p = "$[" + std::to_string(i) + "]";
        CodText t = text(p);
        ASSERT_EQ(zoronPathExprInit(sys(), &t, &expr), 0);
        ZoronPathQueryContext ctx{ZORON_PATH_WITHOUT_WRAPPER};
        ZoronPathResult result;
        ASSERT_EQ(zoronPathQuery(sys(), &expr, &ctx, &doc.doc, &result), 0);
        EXPECT_TRUE(zoronPathResultIsSingle(&result));
        EXPECT_FALSE(zoronPathResultIsEmpty(&result));
        OwnedDoc out;
        ASSERT_EQ(zoronPathResultOutputZoron(&result, &ctx, sys(), &out.doc), 0);
        EXPECT_EQ(out.bytes(), expected[i]) << i;
        EXPECT_EQ(zoronCheckData(&out.doc), 0);
        zoronPathResultFree(sys(), &result);
        zoronPathExprFree(sys(), &expr);
    }
    ZoronPathResult empty{};
    EXPECT_TRUE(zoronPathResultIsEmpty(&empty));
    EXPECT_FALSE(zoronPathResultIsSingle(&empty));
}

// 40000 does not fit 16 signed bits and would read as -25536 if narrowed, so it is stored as an
// integer. The range 0 to 32766 selects 32767 elements, the largest smallint, and pins the other
// side of the limit.
TEST_F(ZoronPathTest, CountsPastASmallintAreIntegers)
{
    std::string json = "[0";
    for (int i = 1; i < 40000; i++) {
        json += ",0";
    }
    json += "]";
    EXPECT_EQ(run("$.size()", json, true), "[40000]");
    EXPECT_EQ(lastBytes(), zl::array({zl::integer(40000)}));
    EXPECT_EQ(run("$[*].count()", json, true), "[40000]");
    EXPECT_EQ(lastBytes(), zl::array({zl::integer(40000)}));
    EXPECT_EQ(run("$[0 to 32766].count()", json, true), "[32767]");
    EXPECT_EQ(lastBytes(), zl::array({zl::smallint(32767)}));
}

// A result nested as deep as a document may be cannot go inside the wrapper's array: that would
// make a document one level deeper than any reader or validator accepts.
TEST_F(ZoronPathTest, WrappingKeepsTheNestingLimit)
{
    // The depth is levels times the brackets in open, so 50 levels of the mixed form are 100 deep.
    auto nested = [](const std::string& open, const std::string& close, int levels) {
        std::string s;
        for (int i = 0; i < levels; i++) {
            s += open;
        }
        s += "1";
        for (int i = 0; i < levels; i++) {
            s += close;
        }
        return s;
    };
    const std::string arrays = nested("[", "]", 100);
    const std::string objects = nested("{\"a\":", "}", 100);
    const std::string mixed = nested("{\"a\":[", "]}", 50);
    struct Case {
        const char* path;
        const std::string& json;
        bool wrap;
        std::string expected;
    };
    // The inputs are 100 deep, so a wrapper around the whole makes 101 and fails with 710.
    // Stepping inside first leaves 99, and wrapping brings that back to 100, which passes. "$[*]"
    // takes an object as a single element and so keeps its full depth. Size and count yield plain
    // numbers, whatever the input's depth.
    const Case cases[] = {
        {"$", arrays, true, "error 710"},
        {"$[*]", objects, true, "error 710"},
        {"$[0, 0]", mixed, true, "error 710"},
        {"$..b", objects, true, "error 722"},
        {"$", arrays, false, arrays},
        {"$", objects, false, objects},
        {"$[0]", arrays, true, "[" + nested("[", "]", 99) + "]"},
        {"$.a", objects, true, "[" + nested("{\"a\":", "}", 99) + "]"},
        {"$.a", mixed, true, "[[" + nested("{\"a\":[", "]}", 49) + "]]"},
        {"$.size()", arrays, true, "[1]"},
        {"$..a.count()", objects, true, "[100]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.path, c.json, c.wrap), c.expected) << c.path << " on " << c.json.substr(0, 12);
    }
}

TEST_F(ZoronPathTest, EmptyOrDamagedDocumentsFail)
{
    ZoronPathQueryContext ctx{ZORON_PATH_WITH_WRAPPER};
    ZoronPathResult result;
    Zoron empty{};
    // The expression can be null because the document is examined first; both failures come from
    // its tag, one missing and one invalid.
    expectFailure(zoronPathQuery(sys(), nullptr, &ctx, &empty, &result), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS,
                  outOfBounds(0, 0));
    const Bytes bad = {0x20};
    Zoron d = docOf(bad);
    expectFailure(zoronPathQuery(sys(), nullptr, &ctx, &d, &result), ERR_CMM_ZORON_INVALID_TYPE,
                  "invalid zoron type value: 32");
}

}  // namespace
