// LOB columns of zortestd: described with their own types, handed out as locators of the LOB
// store with nothing prefetched and read through LOB requests; a LOB parameter stores the LOB's
// bytes, a literal its text (a JSON literal its binary document).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/protocol_client.h"
#include "support/zoron_layout.h"
#include "support/zortestd_fixture.h"

namespace {

constexpr uint8_t kCmdLob = 15;
constexpr uint8_t kOpRead = 2;
constexpr uint8_t kOpWrite = 4;
constexpr uint8_t kOpTmpCreate = 5;

struct LobAck {
    int8_t result = 0;
    AckError error;
    Bytes locator;
    Bytes data;
};

// One LOB request in the client's (little-endian) field order.
LobAck lobCall(TestClient& c, uint8_t op, uint8_t type, const Bytes& locator, uint32_t amount, uint64_t offset,
               const Bytes& data = {})
{
    Bytes b = {op, 0, type, uint8_t(locator.size())};
    appendLe(b, amount, 4);
    appendLe(b, offset, 8);
    b.insert(b.end(), locator.begin(), locator.end());
    b.insert(b.end(), data.begin(), data.end());
    Bytes p = c.call(kCmdLob, b);
    LobAck a;
    a.result = p.size() >= 8 ? int8_t(p[5]) : -2;
    if (a.result == -1) {
        a.error = c.error(p);
        return a;
    }
    if (p.size() < 24) {
        a.result = -2;
        return a;
    }
    size_t locLen = p[8];
    size_t dataLen = readLe(&p[12], 4);
    a.locator.assign(p.begin() + 24, p.begin() + 24 + locLen);
    a.data.assign(p.begin() + 24 + locLen, p.begin() + 24 + locLen + dataLen);
    return a;
}

// The locator of a LOB column value: the head (prefetch 0, locator length) then the locator.
Bytes locatorOf(const std::optional<Bytes>& v)
{
    if (!v || v->size() < 4 || readLe(v->data(), 2) != 0 || readLe(v->data() + 2, 2) != v->size() - 4) {
        return {};
    }
    return Bytes(v->begin() + 4, v->end());
}

// The whole LOB, read piece bytes at a time.
std::string readAll(TestClient& c, uint8_t type, const Bytes& loc, uint32_t piece = 3)
{
    std::string out;
    for (;;) {
        LobAck a = lobCall(c, kOpRead, type, loc, piece, out.size());
        if (a.result != 0 || a.data.empty()) {
            return a.result == 0 ? out : "<error " + std::to_string(a.error.code) + ">";
        }
        out.append(a.data.begin(), a.data.end());
    }
}

std::string utf16le(const std::u16string& s)
{
    std::string out;
    for (char16_t ch : s) {
        out += char(ch & 0xFF);
        out += char(ch >> 8);
    }
    return out;
}

TEST(ServerLobColumns, ColumnsAreDescribedByTheirTypesAndReadThroughLocators)
{
    TestClient c;
    ASSERT_TRUE(c.login(sharedTestServer().port(), "DEMO", "demo"));
    ASSERT_EQ(c.direct("CREATE TABLE lob_cols (id INTEGER, c CLOB, n NCLOB, b BLOB, j JSON, x XMLTYPE)").result, 0);
    ASSERT_EQ(c.direct("INSERT INTO lob_cols VALUES (1, 'clob text', 'nclob 文字', X'00FF10', '{\"a\":1}', '<a/>')")
                  .result,
              0);
    ASSERT_EQ(c.direct("INSERT INTO lob_cols VALUES (2, NULL, NULL, NULL, NULL, NULL)").result, 0);
    ExecAck a = c.direct("SELECT c, n, b, j, x FROM lob_cols ORDER BY id");
    zorontest::Bytes one = zorontest::object({{"a", zorontest::number({1})}});
    const std::string jsonDoc(one.begin(), one.end());
    ASSERT_EQ(a.result, 0) << (a.record ? a.record->msg : "");
    struct Col {
        uint8_t type;
        std::string content;
    } cols[] = {
        {29, "clob text"},
        {33, utf16le(u"nclob 文字")},  // a national LOB holds UTF-16
        {30, std::string("\x00\xFF\x10", 3)},
        {35, jsonDoc},  // a literal's text stored as its binary document
        {39, "<a/>"},
    };
    ASSERT_EQ(a.desc.size(), 5u);
    ASSERT_EQ(a.values.size(), 10u);
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.desc[i].type, cols[i].type);
        Bytes loc = locatorOf(a.values[i]);
        ASSERT_EQ(loc.size(), 80u);
        EXPECT_EQ(loc[0], 0);  // a stored LOB
        EXPECT_EQ(loc[1], cols[i].type);
        EXPECT_EQ(readLe(&loc[72], 8), cols[i].content.size());
        EXPECT_EQ(readAll(c, cols[i].type, loc), cols[i].content);
        EXPECT_FALSE(a.values[5 + i].has_value());  // a NULL stays a NULL, no locator
    }
    // A query's value is a copy of the row's: a write through its locator is refused.
    LobAck w = lobCall(c, kOpWrite, 29, locatorOf(a.values[0]), 1, 0, {'X'});
    EXPECT_EQ(w.result, -1);
    EXPECT_EQ(w.error.code, 2211u);
    EXPECT_EQ(c.text(c.direct("SELECT zts_lob_text(c) FROM lob_cols WHERE id = 1").values.at(0)), "clob text");

    // Before the lengths in the locator, a locator has 72 bytes.
    TestClient old;
    ASSERT_TRUE(old.login(sharedTestServer().port(), "DEMO", "demo", 0x1000001));
    ExecAck o = old.direct("SELECT b FROM lob_cols WHERE id = 1");
    ASSERT_EQ(o.result, 0);
    Bytes loc72 = locatorOf(o.values.at(0));
    ASSERT_EQ(loc72.size(), 72u);
    EXPECT_EQ(readAll(old, 30, loc72), std::string("\x00\xFF\x10", 3));
    ASSERT_EQ(c.direct("DROP TABLE lob_cols").result, 0);
}

TEST(ServerLobColumns, ATemporaryLobParameterStoresItsBytes)
{
    TestClient c;
    ASSERT_TRUE(c.login(sharedTestServer().port(), "DEMO", "demo"));
    ASSERT_EQ(c.direct("CREATE TABLE lob_param (id INTEGER, c CLOB, b BLOB, j JSON)").result, 0);
    std::string text(20000, 'x');
    text.back() = 'y';
    LobAck made = lobCall(c, kOpTmpCreate, 29, {}, 0, 0);
    ASSERT_EQ(made.result, 0);
    LobAck w = lobCall(c, kOpWrite, 29, made.locator, uint32_t(text.size() / 2), 0,
                       Bytes(text.begin(), text.begin() + long(text.size() / 2)));
    ASSERT_EQ(w.result, 0) << w.error.msg;
    w = lobCall(c, kOpWrite, 29, w.locator, uint32_t(text.size() / 2), UINT64_MAX,
                Bytes(text.begin() + long(text.size() / 2), text.end()));
    ASSERT_EQ(w.result, 0) << w.error.msg;
    LobAck blob = lobCall(c, kOpTmpCreate, 30, {}, 0, 0);
    ASSERT_EQ(lobCall(c, kOpWrite, 30, blob.locator, 2, 0, {0, 7}).result, 0);
    // A JSON LOB's bytes are a binary document, kept byte for byte.
    const Bytes doc = {0x01, 0x00, 0xFF, 0x7B};
    LobAck json = lobCall(c, kOpTmpCreate, 35, {}, 0, 0);
    ASSERT_EQ(lobCall(c, kOpWrite, 35, json.locator, uint32_t(doc.size()), 0, doc).result, 0);

    // Parameters: a CLOB, a BLOB and a JSON LOB, each value its locator.
    Bytes params = {29, 1, 30, 1, 35, 1};
    for (const Bytes* loc : {&w.locator, &blob.locator, &json.locator}) {
        params.push_back(uint8_t(loc->size()));
        params.insert(params.end(), loc->begin(), loc->end());
    }
    ExecAck ins = c.direct("INSERT INTO lob_param VALUES (1, ?, ?, ?)", 1, params, 3);
    ASSERT_EQ(ins.result, 0) << (ins.record ? ins.record->msg : "");
    EXPECT_EQ(ins.affected, 1u);

    ExecAck q = c.direct("SELECT c, b, j, length(zts_lob_text(c)) FROM lob_param");
    ASSERT_EQ(q.result, 0);
    ASSERT_EQ(q.values.size(), 4u);
    EXPECT_EQ(readAll(c, 29, locatorOf(q.values[0]), 3000), text);
    EXPECT_EQ(readAll(c, 30, locatorOf(q.values[1])), std::string("\x00\x07", 2));
    EXPECT_EQ(readAll(c, 35, locatorOf(q.values[2])), std::string(doc.begin(), doc.end()));
    EXPECT_EQ(*q.values[3], (Bytes{0x20, 0x4E, 0, 0, 0, 0, 0, 0}));  // 20000 as a BIGINT
    ASSERT_EQ(c.direct("DROP TABLE lob_param").result, 0);
}

}  // namespace
