// The JSON text writer: compact and pretty layout, plain and extended values, escapes, and the
// fixed and memory writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/general_doubles.h"
#include "zoron_text_fixture.h"

namespace {

namespace zl = zorontest;

class ZoronWriterTest : public ZoronTextTest {
protected:
    // Plain and extended compact text of one document.
    static std::pair<std::string, std::string> both(const Bytes& b)
    {
        return {formatBytes(b, false, false), formatBytes(b, false, true)};
    }
};

TEST_F(ZoronWriterTest, LayoutCompactAndPretty)
{
    const Bytes doc = zl::object({{"a", zl::tinyint(1)}, {"b", zl::array({zl::tinyint(1), zl::tinyint(2)})}});
    EXPECT_EQ(formatBytes(doc), R"({"a":1,"b":[1,2]})");
    EXPECT_EQ(formatBytes(doc, true), "{\n  \"a\" : 1,\n  \"b\" : \n  [\n    1,\n    2\n  ]\n}");
    const Bytes empty = zl::object({});
    EXPECT_EQ(formatBytes(empty), "{}");
    EXPECT_EQ(formatBytes(empty, true), "{\n}");
    EXPECT_EQ(formatBytes(zl::array({}), true), "[\n]");
    ZoronFormatter f;
    zoronFormatterNew(COD_TRUE, COD_FALSE, &f);
    f.newlineInEmpty = COD_FALSE;
    f.newlineInNested = COD_FALSE;
    ZoronMemWriter w = zoronMemWriterNew(sys());
    const Bytes nested = zl::object({{"e", zl::array({})}, {"o", zl::array({zl::object({})})}});
    Zoron d = docOf(nested);
    ASSERT_EQ(zoronFormat(&f, &d, &w.base), 0);
    EXPECT_EQ(std::string(w.buf, w.len), "{\n  \"e\" : [],\n  \"o\" : [\n    {}\n  ]\n}");
    zoronMemWriterFree(&w);
    // Arrays in arrays open on a line of their own.
    EXPECT_EQ(formatBytes(zl::array({zl::array({zl::null()})}), true), "[\n  \n  [\n    null\n  ]\n]");
}

TEST_F(ZoronWriterTest, DeepPrettyIndentationNeverRunsOut)
{
    std::string text = std::string(100, '[') + std::string(100, ']');
    Bytes b = parsed(text);
    ZoronFormatter f;
    zoronFormatterNew(COD_TRUE, COD_FALSE, &f);
    f.indent = 7;  // 700 spaces at the deepest level, past the 200-space buffer
    ZoronMemWriter w = zoronMemWriterNew(sys());
    Zoron d = docOf(b);
    ASSERT_EQ(zoronFormat(&f, &d, &w.base), 0);
    std::string out(w.buf, w.len);
    zoronMemWriterFree(&w);
    size_t deepest = out.find("\n" + std::string(99 * 7, ' ') + "[");
    ASSERT_NE(deepest, std::string::npos);
    EXPECT_EQ(out.find_first_not_of(' ', deepest + 1), deepest + 1 + 99 * 7);
}

TEST_F(ZoronWriterTest, StringsAreEscaped)
{
    EXPECT_EQ(formatBytes(zl::string("\x22\x2f\x5c\x01\x7f\xc3\xa9")), "\"\\\"\\/\\\\\\u0001\\u007F\xc3\xa9\"");
    EXPECT_EQ(formatBytes(zl::string(std::string("\b\t\n\f\r\x1f\0", 7))), "\"\\b\\t\\n\\f\\r\\u001F\\u0000\"");
    EXPECT_EQ(formatBytes(zl::object({{"k\"", zl::string("v")}})), "{\"k\\\"\":\"v\"}");
}

// Every escaped byte, and bytes next to them that are not, at every place of strings around the
// 8-byte steps, with integers between: a memory writer with room to spare (filled without a check
// per piece), one grown piece by piece and the fixed writer all write the escapes of the rules.
TEST_F(ZoronWriterTest, LongStringsEscapeEveryByteAtEveryPlace)
{
    for (size_t len = 1; len <= 35; len++) {
        for (size_t at = 0; at < len; at++) {
            for (unsigned char c : zl::kSpecialBytes) {
                std::string s(len, 'a');
                s[at] = static_cast<char>(c);
                s[len - 1 - at] = static_cast<char>(c);
                std::string want = "[-9223372036854775807,\"";
                for (unsigned char x : s) {
                    want += zl::escapedByte(x, true);
                }
                want += "\",7]";
                Bytes b = zl::array({zl::bigint(-9223372036854775807LL), zl::string(s), zl::tinyint(7)});
                Zoron d = docOf(b);
                SCOPED_TRACE(::testing::Message() << "length " << len << " at " << at << " byte " << int(c));
                EXPECT_EQ(format(d), want);

                ZoronFormatter f;
                zoronFormatterNew(COD_FALSE, COD_FALSE, &f);
                ZoronMemWriter roomy = zoronMemWriterNew(sys());
                ASSERT_EQ(zoronMemWriteStr(&roomy.base, std::string(1024, ' ').data(), 1024), 0);
                roomy.len = 0;
                ASSERT_EQ(zoronFormat(&f, &d, &roomy.base), 0);
                EXPECT_EQ(std::string(roomy.buf, roomy.len), want);
                EXPECT_EQ(roomy.capacity, 1024u);
                zoronMemWriterFree(&roomy);

                char fixed[512];
                ZoronFixedLenWriter w = zoronFixedLenWriterWithCapacity(fixed, sizeof(fixed));
                zoronFormatterNew(COD_FALSE, COD_FALSE, &f);
                ASSERT_EQ(zoronFormat(&f, &d, &w.base), 0);
                EXPECT_EQ(std::string(fixed, w.buf.len), want);
            }
        }
    }
}

// Keys and values shorter than a word and a little longer, with one special byte at each place
// or none: each byte of them is tested for an escape, the last one too.
TEST_F(ZoronWriterTest, ShortStringsEscapeTheirOneSpecialByte)
{
    zl::forEachOneSpecialText(17, [](const std::string& s) {
        const std::string text = zl::escapedText(s, true);
        EXPECT_EQ(formatBytes(zl::object({{s, zl::string(s)}})), "{\"" + text + "\":\"" + text + "\"}") << s;
    });
}

TEST_F(ZoronWriterTest, ScalarsPlainAndExtended)
{
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(both(zl::bigint(9007199254740991LL)), P("9007199254740991", "9007199254740991"));
    EXPECT_EQ(both(zl::bigint(9007199254740992LL)), P("9007199254740992", R"({"$numberLong":"9007199254740992"})"));
    EXPECT_EQ(both(zl::bigint(-9007199254740992LL)), P("-9007199254740992", R"({"$numberLong":"-9007199254740992"})"));
    EXPECT_EQ(both(parsed("9007199254740991")), P("9007199254740991", "9007199254740991"));
    EXPECT_EQ(both(parsed("9007199254740992")), P("9007199254740992", R"({"$numberLong":"9007199254740992"})"));
    EXPECT_EQ(both(parsed("0.5")), P("0.5", R"({"$numberDecimal":"0.5"})"));
    EXPECT_EQ(both(parsed("-0.5")), P("-0.5", R"({"$numberDecimal":"-0.5"})"));
    EXPECT_EQ(both(parsed("123456789012345678901234567890")),
              P("123456789012345678901234567890", R"({"$numberDecimal":"123456789012345678901234567890"})"));
    EXPECT_EQ(both(zl::dbl(0.1)), P("0.10000000000000001", "0.10000000000000001"));
    EXPECT_EQ(both(zl::dbl(std::nan(""))), P("\"Nan\"", R"({"$numberDouble":"Nan"})"));
    EXPECT_EQ(both(zl::dbl(-INFINITY)), P("\"-Inf\"", R"({"$numberDouble":"-Inf"})"));
    EXPECT_EQ(both(zl::fixed(11, 0x3dcccccd, 4)), P("0.100000001", R"({"$numberFloat":"0.100000001"})"));
    EXPECT_EQ(both(zl::fixed(11, 0x7f800000, 4)), P("\"Inf\"", R"({"$numberFloat":"Inf"})"));
    EXPECT_EQ(both(zl::tinyint(-5)), P("-5", "-5"));
    EXPECT_EQ(both(zl::smallint(300)), P("300", "300"));
    EXPECT_EQ(both(zl::integer(-100000)), P("-100000", "-100000"));
    EXPECT_EQ(both(zl::boolean(true)), P("true", "true"));
    EXPECT_EQ(both(zl::null()), P("null", "null"));
    EXPECT_EQ(both(zl::binary("\x01\x02\x03")), P("\"010203\"", R"({"$binary":"AQID"})"));
    EXPECT_EQ(both(zl::binary("")), P("\"\"", R"({"$binary":""})"));
    EXPECT_EQ(both(zl::fixed(14, 1000000, 8)), P("\"1970-01-01T00:00:01\"", R"({"$zorvelTimestamp":"1970-01-01T00:00:01"})"));
    EXPECT_EQ(both(zl::fixed(14, 1500000, 8)),
              P("\"1970-01-01T00:00:01.500000\"", R"({"$zorvelTimestamp":"1970-01-01T00:00:01.500000"})"));
    EXPECT_EQ(both(zl::fixed(15, 86400000000ULL, 8)), P("\"1970-01-02T00:00:00\"", R"({"$zorvelDate":"1970-01-02T00:00:00"})"));
    EXPECT_EQ(both(zl::fixed(16, 3600000000ULL, 8)), P("\"01:00:00\"", R"({"$zorvelTime":"01:00:00"})"));
    EXPECT_EQ(formatBytes(zl::bigint(9007199254740992LL), true, true), "{\n  \"$numberLong\" : \"9007199254740992\"\n}");
}

// Integers of every length, with the texts printf gives them.
TEST_F(ZoronWriterTest, IntegersOfEveryLengthKeepEveryDigit)
{
    for (const auto& [v, text] : zl::integerTexts()) {
        EXPECT_EQ(both(zl::bigint(v)).first, text);
    }
    EXPECT_EQ(both(zl::integer(INT32_MIN)).first, "-2147483648");
    EXPECT_EQ(both(zl::integer(INT32_MAX)).first, "2147483647");
}

// Every stored digit of a wide number is written in place: 16 to 38 digits, exponents that move
// the point through and past the digits, both signs (texts of up to 64 characters).
// Doubles are "%.17g" and floats "%.9g" as printf writes them, whatever path makes the digits.
TEST_F(ZoronWriterTest, DoublesAndFloatsMatchPrintf)
{
    for (const generaldoubles::Batch& b : generaldoubles::batches()) {
        EXPECT_EQ(formatBytes(b.doubles), b.doublesText);
        EXPECT_EQ(formatBytes(b.floats), b.floatsText);
    }
}

TEST_F(ZoronWriterTest, WideNumbersKeepEveryDigit)
{
    const std::string all = "12345678912345678912345678912345678912";  // no zero: nothing to trim
    for (int p = 16; p <= 38; p++) {
        const std::string digits = all.substr(0, static_cast<size_t>(p));
        for (int exp : {0, 1, 3, 60 - p, -1, -5, -p, -p - 2, 61 - 2 * p}) {
            for (bool negative : {false, true}) {
                SCOPED_TRACE(digits + "E" + std::to_string(exp) + (negative ? " negative" : ""));
                const std::string want = zl::positional(digits, exp, negative);
                if (want.size() > 64) {
                    continue;
                }
                EXPECT_EQ(both(zl::decimal(digits, exp, negative)),
                          std::make_pair(want, zl::extendedNumber(want, exp >= 0)));
            }
        }
    }
    EXPECT_EQ(both(parsed("123456789012345678901234567890123456789")).first, "123456789012345678901234567890123456790");
}

TEST_F(ZoronWriterTest, LongBinariesAreOneBase64Text)
{
    std::string raw(100, '\0');
    for (int i = 0; i < 100; i++) {
        raw[i] = static_cast<char>(i * 7);
    }
    std::string ext = formatBytes(zl::binary(raw), false, true);
    ASSERT_EQ(ext.size(), std::string(R"({"$binary":""})").size() + 136);
    std::string b64 = ext.substr(12, 136);
    EXPECT_EQ(b64.find('='), 134u);
    EXPECT_EQ(b64.substr(0, 8), "AAcOFRwj");
    Bytes back = parsed(ext, true);
    EXPECT_EQ(back, zl::binary(raw));
}

// A writer of any kind: its pieces are kept, and fed one by one to a memory writer of their own.
struct PieceWriter {
    ZoronWriter base;
    std::string text;
    ZoronMemWriter mem;
    static CodResult write(ZoronWriter* w, const CodChar* s, CodUint32 n)
    {
        PieceWriter* self = reinterpret_cast<PieceWriter*>(w);
        self->text.append(s, n);
        return zoronMemWriteStr(&self->mem.base, s, n);
    }
};

// Members and elements of the compact form are written whole when the memory writer has the room
// their longest text may take, piece by piece otherwise: a memory writer with room to spare, one
// grown from nothing, ones handed buffers of every size up to the text's and a writer of another
// kind all write the text of the rules, and the grown one grows as the same pieces put one by one
// grow a writer.
TEST_F(ZoronWriterTest, EveryWriterWritesTheSameCompactText)
{
    const Bytes doc = zl::object({
        {"a", zl::boolean(true)},
        {"b", zl::boolean(false)},
        {"n", zl::null()},
        {"t", zl::tinyint(-128)},
        {"s", zl::smallint(-32768)},
        {"i", zl::integer(-2147483647 - 1)},
        {"l", zl::bigint(9007199254740991LL)},
        {"L", zl::bigint(9007199254740992LL)},
        {"d", zl::dbl(0.5)},
        {"e", zl::string("q\"/\x01")},
        {"o", zl::object({})},
        {"r", zl::array({zl::tinyint(1), zl::string("x"), zl::null(), zl::array({}), zl::object({{"k", zl::string("v")}}),
                         zl::tinyint(-7), zl::bigint(123456789012LL), zl::boolean(false)})},
    });
    struct Case {
        bool extended;
        const char* delimiter;
        std::string want;
    };
    const std::string tail = R"("a":true,"b":false,"d":0.5,"e":"q\"\/\u0001","i":-2147483648,"l":9007199254740991,)"
                             R"("n":null,"o":{},"r":[1,"x",null,[],{"k":"v"},-7,123456789012,false],"s":-32768,"t":-128})";
    std::string spaced = tail;
    for (size_t at = 0; (at = spaced.find("\":", at)) != std::string::npos; at += 4) {
        spaced.replace(at, 2, "\" = ");
    }
    const Case cases[] = {
        {false, ":", R"({"L":9007199254740992,)" + tail},
        {true, ":", R"({"L":{"$numberLong":"9007199254740992"},)" + tail},
        {false, " = ", R"({"L" = 9007199254740992,)" + spaced},
        {true, " = ", R"({"L" = {"$numberLong" = "9007199254740992"},)" + spaced},
    };
    Zoron d = docOf(doc);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "extended " << c.extended << " delimiter '" << c.delimiter << "'");
        auto formatter = [&c] {
            ZoronFormatter f;
            zoronFormatterNew(COD_FALSE, c.extended ? COD_TRUE : COD_FALSE, &f);
            f.kvDelimiter = CodText{const_cast<CodChar*>(c.delimiter), static_cast<CodUint32>(std::strlen(c.delimiter)), 0};
            return f;
        };

        PieceWriter pieces{{PieceWriter::write}, {}, zoronMemWriterNew(sys())};
        ZoronFormatter f = formatter();
        ASSERT_EQ(zoronFormat(&f, &d, &pieces.base), 0);
        EXPECT_EQ(pieces.text, c.want);

        ZoronMemWriter grown = zoronMemWriterNew(sys());
        f = formatter();
        ASSERT_EQ(zoronFormat(&f, &d, &grown.base), 0);
        EXPECT_EQ(std::string(grown.buf, grown.len), c.want);
        EXPECT_EQ(grown.capacity, pieces.mem.capacity);

        ZoronMemWriter roomy = zoronMemWriterNew(sys());
        ASSERT_EQ(zoronMemWriteStr(&roomy.base, std::string(4096, ' ').data(), 4096), 0);
        roomy.len = 0;
        f = formatter();
        ASSERT_EQ(zoronFormat(&f, &d, &roomy.base), 0);
        EXPECT_EQ(std::string(roomy.buf, roomy.len), c.want);
        EXPECT_EQ(roomy.capacity, 4096u);

        // Handed buffers of every size up to the text's: none is written past its end.
        for (size_t size = 1; size <= c.want.size(); size++) {
            ZoronMemWriter given = zoronMemWriterNew(sys());
            CodPointer buf = nullptr;
            ASSERT_EQ(codMemAlloc(sys(), static_cast<CodUint32>(size), &buf), 0);
            given.buf = static_cast<CodChar*>(buf);
            given.capacity = static_cast<CodUint32>(size);
            f = formatter();
            ASSERT_EQ(zoronFormat(&f, &d, &given.base), 0);
            EXPECT_EQ(std::string(given.buf, given.len), c.want) << size;
            if (size == c.want.size()) {
                EXPECT_EQ(given.capacity, size);
            }
            zoronMemWriterFree(&given);
        }

        zoronMemWriterFree(&pieces.mem);
        zoronMemWriterFree(&grown);
        zoronMemWriterFree(&roomy);
    }
}

// The error of the first broken member or element, as the reader's iterators raise it.
void walkError(const ZoronValue& v, CodError* code, std::string* message)
{
    CodBool has = COD_FALSE;
    ZoronValue child{};
    if (v.type == ZORON_TYPE_OBJECT) {
        ZoronObjectIter it = zoronObjectIterNew(&v.object);
        for (CodText key{}; zoronObjectIterNextEntry(&it, &has, &key, &child) == 0 && has;) {
            walkError(child, code, message);
            if (*code != 0) {
                return;
            }
        }
    } else if (v.type == ZORON_TYPE_ARRAY) {
        ZoronArrayIter it = zoronArrayIterNew(&v.array);
        while (zoronArrayIterNextValue(&it, &has, &child) == 0 && has) {
            walkError(child, code, message);
            if (*code != 0) {
                return;
            }
        }
    } else {
        return;
    }
    if (has) {
        *code = codGetErrorCode();
        *message = codGetLastErrorMsg();
        codCleanError();
    }
}

// A broken member or element stops the text with the error reading it through the reader raises.
TEST_F(ZoronWriterTest, BrokenDocumentsFailAsTheReaderDoes)
{
    std::vector<Bytes> broken;
    Bytes badMemberTag = zl::object({{"a", zl::tinyint(1)}, {"b", Bytes{0x7F}}});
    broken.push_back(badMemberTag);
    Bytes badEntryTag = zl::array({zl::tinyint(1), zl::tinyint(2)});
    badEntryTag[7 + 5] = 0x30;  // the second entry's tag
    broken.push_back(badEntryTag);
    broken.push_back(zl::object({{"s", Bytes{3, 100, 'x'}}}));  // a string running past its object
    Bytes longKey = zl::object({{"abc", zl::tinyint(1)}});
    longKey[11] = 0xFF;  // the key's length
    longKey[12] = 0xFF;
    broken.push_back(longKey);
    Bytes bigChild = zl::array({zl::string("x"), zl::object({})});
    bigChild[bigChild.size() - 6] = 0x40;  // the nested object's size
    broken.push_back(bigChild);
    broken.push_back(zl::array({zl::array({zl::null(), zl::bigint(1)}), zl::object({{"z", Bytes{10, 1, 2}}})}));
    for (size_t i = 0; i < broken.size(); i++) {
        SCOPED_TRACE(::testing::Message() << "document " << i);
        Zoron d = docOf(broken[i]);
        ZoronValue top{};
        ASSERT_EQ(zoronGetValue(&d, &top), 0);
        CodError code = 0;
        std::string message;
        walkError(top, &code, &message);
        ASSERT_NE(code, 0) << "the reader read the whole document";
        for (bool extended : {false, true}) {
            ZoronFormatter f;
            zoronFormatterNew(COD_FALSE, extended ? COD_TRUE : COD_FALSE, &f);
            ZoronMemWriter w = zoronMemWriterNew(sys());
            expectFailure(zoronFormat(&f, &d, &w.base), code, message);
            zoronMemWriterFree(&w);
        }
    }
}

TEST_F(ZoronWriterTest, FixedWriterNeverCutsAPiece)
{
    char buf[16] = {};
    ZoronFixedLenWriter w = zoronFixedLenWriterNew(CodText{buf, 0, 10});
    ZoronFormatter f;
    zoronFormatterNew(COD_FALSE, COD_FALSE, &f);
    Bytes b = zl::array({zl::tinyint(1), zl::string("abcdefghijkl")});
    Zoron d = docOf(b);
    expectFailure(zoronFormat(&f, &d, &w.base), ERR_CMM_FORMAT_STR_OVERFLOW,
                  "the formatted string length(16) is longer than the buffer size(10)");
    EXPECT_EQ(std::string(buf, w.buf.len), "[1,\"");

    char big[64] = {};
    w = zoronFixedLenWriterWithCapacity(big, sizeof(big));
    zoronFormatterNew(COD_FALSE, COD_FALSE, &f);
    ASSERT_EQ(zoronFormat(&f, &d, &w.base), 0);
    EXPECT_EQ(std::string(big, w.buf.len), "[1,\"abcdefghijkl\"]");
}

TEST_F(ZoronWriterTest, MemoryWriterGrowsGeometrically)
{
    ZoronMemWriter w = zoronMemWriterNew(sys());
    ASSERT_EQ(zoronMemWriteStr(&w.base, "hello", 5), 0);
    EXPECT_EQ(w.capacity, 128u);
    zoronMemWriterFree(&w);
    EXPECT_EQ(w.buf, nullptr);
    std::string big(300, 'x');
    ASSERT_EQ(zoronMemWriteStr(&w.base, big.data(), 300), 0);
    EXPECT_EQ(w.capacity, 304u);
    ASSERT_EQ(zoronMemWriteStr(&w.base, "yyyyy", 5), 0);
    EXPECT_EQ(w.capacity, 608u);
    EXPECT_EQ(std::string(w.buf, w.len), big + "yyyyy");
    zoronMemWriterFree(&w);

    RecordingMemAlloc ra;
    ra.rec.failAfter = 0;
    ZoronMemWriter failing = zoronMemWriterNew(&ra.alloc);
    expectFailure(zoronMemWriteStr(&failing.base, "x", 1), ERR_CMM_ALLOC_MEMORY, "cannot allocate 128 bytes for test");

    // Near 4 GiB no 32-bit capacity holds the text: the write fails before asking for memory and
    // never runs past the buffer it has.
    const CodUint32 nearFull = 0xFFFFFFF0u;
    const CodUint32 writes[] = {9, 10, 16};
    for (CodUint32 n : writes) {
        char held[8] = {};
        ZoronMemWriter full = zoronMemWriterNew(&ra.alloc);
        full.buf = held;
        full.capacity = nearFull;
        full.len = nearFull;
        expectFailure(zoronMemWriteStr(&full.base, "0123456789abcdef", n), ERR_CMM_MEMORY_OVERFLOW,
                      "length of concat texts exceeds the buffer limit");
        EXPECT_EQ(full.len, nearFull) << n;
        EXPECT_EQ(full.buf, held) << n;
    }
    EXPECT_TRUE(ra.rec.allocated.empty());
}

}  // namespace
