// Binary JSON rendered as bounded JSON text: every type plain and extended, compact and pretty
// layout, the limit, damaged documents, and the move of binary JSON into JSON LOB values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "support/general_doubles.h"
#include "support/var_test_host.h"
#include "support/zoron_layout.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_zoron_decode.h"
#include "variant/var_defs.h"

namespace {

namespace zl = zorontest;
using zl::Bytes;

// A NUMBER payload in the 20-byte record form.
Bytes num(CodUint64 coefficient, int exp, bool negative = false)
{
    CodNumber n{};
    n.value.item64[0] = coefficient;
    n.exp = static_cast<CodInt16>(exp);
    n.sign = negative ? 1 : 0;
    Bytes raw(sizeof(n));
    memcpy(raw.data(), &n, sizeof(n));
    return zl::number(raw);
}

Bytes flt(float v)
{
    CodUint32 bits;
    memcpy(&bits, &v, sizeof(bits));
    return zl::fixed(ZORON_TYPE_FLOAT, bits, 4);
}

class ZoronDecodeTest : public CleanErrorTest {
protected:
    static void SetUpTestSuite() { codInitDateEnv(); }

    // Renders with the flags; returns the text, or "ERR <code>" on failure (length kept in *len).
    static std::string render(const Bytes& doc, bool pretty = false, bool extended = false, bool noQuotes = false,
                              CodUint32 limit = 1 << 16)
    {
        std::vector<char> buf(limit + 1);
        Variant src{};
        src.type = DTYPE_JSON;
        src.vBytes.data = const_cast<CodUint8*>(doc.data());
        src.vBytes.size = static_cast<CodUint32>(doc.size());
        Variant dst{};
        dst.vText.str = buf.data();
        if (zoronDecode2String(&src, &dst, pretty, extended, noQuotes, limit) != 0) {
            std::string e = "ERR " + std::to_string(codGetErrorCode());
            codCleanError();
            return e;
        }
        return std::string(buf.data(), dst.vText.len);
    }
};

TEST_F(ZoronDecodeTest, ScalarsPlainAndExtended)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Bytes doc;
        const char* plain;
        const char* extended;
    } cases[] = {
        {zl::string("a/b\x7f\x1f\"\\\n\t\x08\x0c\r\xc3\xa9"), "\"a/b\\u007F\\u001F\\\"\\\\\\n\\t\\b\\f\\r\xc3\xa9\"",
         "\"a/b\\u007F\\u001F\\\"\\\\\\n\\t\\b\\f\\r\xc3\xa9\""},
        {num(1500, -3), "1.5", "{\"$numberDecimal\":\"1.5\"}"},
        {num(5, -2), "0.05", "{\"$numberDecimal\":\"0.05\"}"},
        {num(5, -1, true), "-0.5", "{\"$numberDecimal\":\"-0.5\"}"},
        {num(1, 0), "1", "1"},
        {num(1200, -2), "12", "12"},
        {num(1, 45), "1E+45", "{\"$numberDecimal\":\"1E+45\"}"},
        {num(15, 44), "1.5E+45", "{\"$numberDecimal\":\"1.5E+45\"}"},
        {num(1, 30), "1000000000000000000000000000000", "{\"$numberDecimal\":\"1000000000000000000000000000000\"}"},
        {num(9007199254740992ULL, 0), "9007199254740992", "{\"$numberLong\":\"9007199254740992\"}"},
        {zl::boolean(true), "true", "true"},
        {zl::boolean(false), "false", "false"},
        {zl::null(), "null", "null"},
        {zl::tinyint(-5), "-5", "-5"},
        {zl::smallint(-32768), "-32768", "-32768"},
        {zl::integer(2147483647), "2147483647", "2147483647"},
        {zl::bigint(9007199254740991LL), "9007199254740991", "9007199254740991"},
        {zl::bigint(-9007199254740992LL), "-9007199254740992", "{\"$numberLong\":\"-9007199254740992\"}"},
        {flt(1.5f), "1.5", "{\"$numberFloat\":\"1.5\"}"},
        {flt(0.1f), "0.100000001", "{\"$numberFloat\":\"0.100000001\"}"},
        {flt(inf), "\"Inf\"", "{\"$numberFloat\":\"Inf\"}"},
        {flt(-inf), "\"-Inf\"", "{\"$numberFloat\":\"-Inf\"}"},
        {zl::dbl(0.1), "0.10000000000000001", "0.10000000000000001"},
        {zl::dbl(nan), "\"Nan\"", "{\"$numberDouble\":\"Nan\"}"},
        {zl::binary(std::string("\x00\xff", 2)), "\"00FF\"", "{\"$binary\":\"AP8=\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render(c.doc), c.plain);
        EXPECT_EQ(render(c.doc, false, true), c.extended);
    }
    // Strings without their quotation marks; keys keep theirs.
    EXPECT_EQ(render(zl::string("a\"b"), false, false, true), "a\\\"b");
    EXPECT_EQ(render(zl::object({{"k", zl::string("v")}}), false, false, true), "{\"k\":v}");
}

// Keys and values of every length around a word and two, with one special byte at each place or
// none: each byte is tested for an escape, the last ones too, whichever way the text is copied.
TEST_F(ZoronDecodeTest, StringsEscapeEachSpecialByteAtEveryPlace)
{
    zl::forEachOneSpecialText(20, [](const std::string& s) {
        const std::string text = zl::escapedText(s, false);
        EXPECT_EQ(render(zl::object({{s, zl::string(s)}})), "{\"" + text + "\":\"" + text + "\"}") << s;
    });
}

// Integers of every length, with the texts printf gives them.
TEST_F(ZoronDecodeTest, IntegersOfEveryLengthKeepEveryDigit)
{
    for (const auto& [v, text] : zl::integerTexts()) {
        EXPECT_EQ(render(zl::bigint(v)), text);
    }
}

// Every stored digit of a wide number is written: 16 to 38 digits placed by exponents from deep in
// the fraction to past 40 integer digits (where the scientific form starts), both signs.
// Doubles are "%.17g" and floats "%.9g" as printf writes them, whatever path makes the digits.
TEST_F(ZoronDecodeTest, DoublesAndFloatsMatchPrintf)
{
    for (const generaldoubles::Batch& b : generaldoubles::batches()) {
        EXPECT_EQ(render(b.doubles, false, false, false, 1 << 17), b.doublesText);
        EXPECT_EQ(render(b.floats, false, false, false, 1 << 17), b.floatsText);
    }
}

TEST_F(ZoronDecodeTest, WideNumbersKeepEveryDigit)
{
    const std::string all = "12345678912345678912345678912345678912";  // no zero: nothing to trim
    for (int p = 16; p <= 38; p++) {
        const std::string digits = all.substr(0, static_cast<size_t>(p));
        for (int exp : {0, 1, 3, 40 - p, 41 - p, 60, -1, -5, -p, -p - 2, -40, -41, -70}) {
            for (bool negative : {false, true}) {
                SCOPED_TRACE(digits + "E" + std::to_string(exp) + (negative ? " negative" : ""));
                std::string want;
                if (p + exp <= 40 && -exp <= 40) {
                    want = zl::positional(digits, exp, negative);
                } else {
                    const int x = p + exp - 1;
                    want = std::string(negative ? "-" : "") + digits[0] + "." + digits.substr(1) + "E" +
                           (x < 0 ? "-" : "+") + std::to_string(std::abs(x));
                }
                const Bytes doc = zl::decimal(digits, exp, negative);
                EXPECT_EQ(render(doc), want);
                EXPECT_EQ(render(doc, false, true), zl::extendedNumber(want, exp >= 0));
            }
        }
    }
    // 39 digits kept as 38 with exponent 1.
    EXPECT_EQ(render(zl::decimal("12345678901234567890123456789012345679", 1, false)),
              "123456789012345678901234567890123456790");
    EXPECT_EQ(render(zl::decimal("12345678901234567890123456789012345679", -20, true)),
              "-123456789012345678.90123456789012345679");
}

TEST_F(ZoronDecodeTest, DateTimes)
{
    // 2024-03-05 14:07:09.123456 and the same day at midnight; a time of day.
    const CodInt64 day = 19787LL * 86400000000LL;
    const CodInt64 time = ((14 * 60 + 7) * 60 + 9) * 1000000LL;
    EXPECT_EQ(render(zl::fixed(ZORON_TYPE_TIMESTAMP, day + time + 123456, 8)), "\"2024-03-05T14:07:09.123456\"");
    EXPECT_EQ(render(zl::fixed(ZORON_TYPE_DATE, day, 8)), "\"2024-03-05T00:00:00\"");
    EXPECT_EQ(render(zl::fixed(ZORON_TYPE_TIME, time, 8)), "\"14:07:09\"");
    EXPECT_EQ(render(zl::fixed(ZORON_TYPE_DATE, day, 8), false, true), "{\"$zorvelDate\":\"2024-03-05T00:00:00\"}");
    EXPECT_EQ(render(zl::fixed(ZORON_TYPE_TIME, time, 8), true, true), "{\n  \"$zorvelTime\" : \"14:07:09\"\n}");
    // A time stamp out of range is the date writer's error.
    EXPECT_NE(render(zl::fixed(ZORON_TYPE_TIMESTAMP, static_cast<CodUint64>(INT64_MAX), 8)).rfind("ERR ", 0), std::string::npos);
}

TEST_F(ZoronDecodeTest, Layout)
{
    Bytes doc = zl::object({{"b", zl::array({zl::integer(1), zl::string("x"), zl::object({}), zl::array({})})},
                            {"a", zl::null()},
                            {"cc", zl::object({{"d", zl::boolean(true)}})}});
    EXPECT_EQ(render(doc), "{\"a\":null,\"b\":[1,\"x\",{},[]],\"cc\":{\"d\":true}}");
    EXPECT_EQ(render(doc, true),
              "{\n"
              "  \"a\" : null,\n"
              "  \"b\" : \n"
              "  [\n"
              "    1,\n"
              "    \"x\",\n"
              "    {\n"
              "    },\n"
              "    [\n"
              "    ]\n"
              "  ],\n"
              "  \"cc\" : \n"
              "  {\n"
              "    \"d\" : true\n"
              "  }\n"
              "}");
    // Inline array entries of every inline type.
    EXPECT_EQ(render(zl::array({zl::boolean(false), zl::null(), zl::tinyint(-1), zl::smallint(-300), flt(2.5f),
                                zl::bigint(-7), zl::dbl(2.5)})),
              "[false,null,-1,-300,2.5,-7,2.5]");
    // A nested extended value indents one level deeper than its member.
    EXPECT_EQ(render(zl::object({{"f", flt(1.0f)}}), true, true),
              "{\n  \"f\" : {\n    \"$numberFloat\" : \"1\"\n  }\n}");
}

TEST_F(ZoronDecodeTest, LimitAndEmptyDocument)
{
    EXPECT_EQ(render(num(1, 0), false, false, false, 0), "ERR 215");
    // "ab" with room for 3: the quotation mark and both letters stand, the closing one does not.
    Bytes ab = zl::string("ab");
    CodBytes bytes{ab.data(), static_cast<CodUint32>(ab.size()), 0};
    char buf[8];
    CodUint32 len = 99;
    EXPECT_EQ(zoronBinaryDecode(&bytes, buf, 3, &len), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(buf, 3), "\"ab");
    ASSERT_EQ(zoronBinaryDecode(&bytes, buf, 4, &len), 0);
    EXPECT_EQ(std::string(buf, len), "\"ab\"");

    CodBytes empty{nullptr, 0, 0};
    buf[0] = 'x';
    len = 99;
    EXPECT_EQ(zoronBinaryDecode(&empty, buf, 8, &len), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(len, 99u);

    // Every limit below the full length fails with 215, none writes past it.
    Bytes doc = zl::object({{"k", zl::array({zl::dbl(1.25), zl::string("v\n"), num(125, -2)})}});
    const std::string full = render(doc, true, true);
    for (CodUint32 limit = 0; limit < full.size(); limit++) {
        EXPECT_EQ(render(doc, true, true, false, limit), "ERR 215") << limit;
    }
}

// The client takes 215 for a value cut at its buffer and any other error for a failed fetch, so a
// limit that falls inside a date-time text must be 215 too, with the text before it kept.
TEST_F(ZoronDecodeTest, LimitInsideDateTimeTextIsACut)
{
    const CodInt64 day = 19787LL * 86400000000LL;
    const CodInt64 time = ((14 * 60 + 7) * 60 + 9) * 1000000LL;
    const Bytes values[] = {zl::fixed(ZORON_TYPE_TIMESTAMP, day + time + 123456, 8), zl::fixed(ZORON_TYPE_DATE, day, 8),
                            zl::fixed(ZORON_TYPE_TIME, time, 8)};
    for (const Bytes& v : values) {
        for (bool extended : {false, true}) {
            Bytes doc = zl::array({zl::string("x"), v});
            const std::string full = render(doc, false, extended);
            ASSERT_EQ(full.rfind("[\"x\",", 0), 0u) << full;
            for (CodUint32 limit = 0; limit < full.size(); limit++) {
                if (!extended) {
                    // The client's entry renders plain, and reports the length it reached.
                    std::vector<char> buf(limit + 1);
                    CodBytes bytes{doc.data(), static_cast<CodUint32>(doc.size()), 0};
                    CodUint32 len = 0;
                    ASSERT_EQ(zoronBinaryDecode(&bytes, buf.data(), limit, &len), -1) << full << " " << limit;
                    EXPECT_EQ(codGetErrorCode(), ERR_CMM_MEMORY_OVERFLOW) << full << " " << limit;
                    codCleanError();
                    EXPECT_LE(len, limit);
                    EXPECT_EQ(std::string(buf.data(), len), full.substr(0, len));
                }
                EXPECT_EQ(render(doc, false, extended, false, limit), "ERR 215") << full << " " << limit;
            }
        }
    }
}

TEST_F(ZoronDecodeTest, NullSourceAndReadContext)
{
    Variant src{};
    src.type = DTYPE_JSON;
    src.isNull = COD_TRUE;
    Variant dst{};
    ASSERT_EQ(zoronDecode2String(&src, &dst, COD_FALSE, COD_FALSE, COD_FALSE, 10), 0);
    EXPECT_TRUE(dst.isNull);
    EXPECT_EQ(dst.type, DTYPE_VARCHAR);

    // A member rendered on its own: key first.
    Bytes obj = zl::object({{"key", zl::integer(7)}});
    char buf[32];
    CodText text{buf, 0, 0};
    ZoronReadContext ctx{};
    ctx.dstText = &text;
    ctx.zoronHead = obj.data();
    ctx.zoronLen = static_cast<CodUint32>(obj.size());
    ctx.strMaxLen = sizeof(buf);
    ASSERT_EQ(zoronReadBinaryAsText(&ctx, obj.data() + 11, COD_TRUE), 0);
    EXPECT_EQ(std::string(buf, text.len), "\"key\":7");
    // A position outside the document is refused.
    EXPECT_EQ(zoronReadBinaryAsText(&ctx, obj.data() + obj.size(), COD_FALSE), -1);
    codCleanError();
}

TEST_F(ZoronDecodeTest, DamagedDocumentsFail)
{
    Bytes good = zl::object({{"a", zl::array({zl::string("x"), zl::bigint(5)})}});
    // Every cut of a valid document fails cleanly.
    for (size_t n = 1; n < good.size(); n++) {
        Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
        EXPECT_EQ(render(cut).rfind("ERR ", 0), 0u) << n;
    }
    EXPECT_EQ(render(Bytes{0}), "ERR 4477");
    EXPECT_EQ(render(Bytes{17}), "ERR 4477");
    EXPECT_EQ(render(zl::array({Bytes{5, 1}})) , "[true]");
    Bytes badEntry = zl::array({zl::string("x")});
    badEntry[7] = ZORON_TYPE_BINARY;  // the entry's tag disagrees with the value's
    EXPECT_EQ(render(badEntry), "ERR 703");
    Bytes badOffset = zl::object({{"a", zl::null()}});
    badOffset[7] = 0xF0;  // the key record's offset points past the object
    EXPECT_EQ(render(badOffset), "ERR 702");
    // Nesting beyond 100 levels.
    Bytes deep = zl::array({});
    for (int i = 0; i < 120; i++) {
        deep = zl::array({deep});
    }
    EXPECT_EQ(render(deep), "ERR 710");
    // A coefficient past 38 digits is no number's: refused as number data, at the root or inside.
    for (bool record : {false, true}) {
        Bytes wide = zl::wideNumber(zl::kPow38 + 1, record);
        EXPECT_EQ(render(wide), "ERR 717") << record;
        EXPECT_EQ(render(zl::array({wide}), false, true), "ERR 717") << record;
        EXPECT_EQ(render(zl::wideNumber(zl::kPow38, record)), "1" + std::string(38, '0')) << record;
    }
}

TEST_F(ZoronDecodeTest, MoveIntoLob)
{
    vartest::VarTestHost host;
    for (CodUint32 n : {0u, 3988u, 3989u, 10000u}) {
        std::string bytes(n, '\x06');
        Variant src{};
        src.type = DTYPE_JSON;
        src.vBytes.data = reinterpret_cast<CodUint8*>(bytes.data());
        src.vBytes.size = n;
        Variant dst{};
        CodUint32 before = host.stack()->pushOffset;
        ASSERT_EQ(moveBinJson2LobJson(host.env(), &src, &dst), 0) << n;
        EXPECT_EQ(host.stack()->pushOffset, before);
        EXPECT_EQ(dst.type, DTYPE_JSON);
        EXPECT_FALSE(dst.isNull);
        VarLobHead head;
        memcpy(&head, dst.vLob.data, VAR_LOB_HEAD_SIZE);
        EXPECT_EQ(head.charLen, 1);
        bool inRow = n + 12 <= 4000;
        EXPECT_EQ(head.isInRow, inRow ? 1 : 0) << n;
        EXPECT_EQ(dst.vLob.size, inRow ? n + 12 : 40u);
        if (inRow) {
            EXPECT_EQ(head.couponSize, n + 12);
        }
        EXPECT_EQ(host.lobBytes(dst.vLob), bytes);
    }
    EXPECT_EQ(host.calls().lobCreateTemp, 2);
    EXPECT_EQ(host.calls().lobAppend, 2);

    Variant nul{};
    nul.type = DTYPE_JSON;
    nul.isNull = COD_TRUE;
    Variant dst{};
    ASSERT_EQ(moveBinJson2LobJson(host.env(), &nul, &dst), 0);
    EXPECT_TRUE(dst.isNull);
    EXPECT_EQ(dst.type, DTYPE_JSON);

    vartest::VarTestHost small(64);
    std::string bytes(100, 'x');
    Variant src{};
    src.type = DTYPE_JSON;
    src.vBytes.data = reinterpret_cast<CodUint8*>(bytes.data());
    src.vBytes.size = 100;
    EXPECT_EQ(moveBinJson2LobJson(small.env(), &src, &dst), -1);
    expectError(ERR_CMM_WORKSTACK_OVERFLOW, "work stack overflow, try to push 116 bytes");
    EXPECT_EQ(small.stack()->pushOffset, 64u);
}

TEST_F(ZoronDecodeTest, SmallHelpers)
{
    const char letters[] = "btnfr/\"\\";
    for (int i = 0; i < ESCAPE_COUNT; i++) {
        EXPECT_EQ(zoronGetEscapeOrder(letters[i]), i);
    }
    EXPECT_EQ(zoronGetEscapeOrder('x'), ESCAPE_COUNT);
    const char chars[] = {0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x2F, 0x22, 0x5C};
    for (int i = 0; i < ESCAPE_COUNT; i++) {
        EXPECT_EQ(oxiGetZoronEscapeAscii(static_cast<ZoronSingleEscape>(i)), chars[i]);
    }
    EXPECT_STREQ(zoronGetJsonExtendKeys()[ZORON_TYPE_TIMESTAMP], "$zorvelTimestamp");
    EXPECT_EQ(zoronGetJsonExtendKeys()[ZORON_TYPE_STRING], nullptr);
    struct Case {
        CodUint32 len;
        CodUint8 size;
    } cases[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {2097151, 3}, {2097152, 4}, {268435454, 4},
                 {268435455, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(zoronGetSizeOfStringLen(c.len), c.size) << c.len;
        if (c.size != 255) {
            Bytes v = zl::varint(c.len);
            CodUint32 used = 0;
            EXPECT_EQ(zoronDecodeStrLen(v.data(), &used), c.len);
            EXPECT_EQ(used, c.size);
        }
    }
    Bytes doc = zl::string("x");
    ZoronData data{doc.data(), static_cast<CodUint32>(doc.size()), 0};
    Variant v{};
    oxiZoron2Variant(&data, &v);
    EXPECT_EQ(v.type, DTYPE_JSON);
    EXPECT_FALSE(v.isNull);
    EXPECT_EQ(v.vLob.data, doc.data());
    EXPECT_EQ(v.vLob.size, doc.size());
}

}  // namespace
