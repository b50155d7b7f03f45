// zortestd --discard-rows: an INSERT of one VALUES row per parameter row is read, checked and
// counted, but nothing reaches the table; every other statement runs as without the option, and
// malformed or unbindable rows are refused as before.
#include <gtest/gtest.h>

#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

// Runs parameterised inserts against a server started with the discard option and compares what it
// acknowledges with what a later count(*) finds in the table. The fixture logs in and recreates
// the table before each test, and the tests then prepare a statement, send hand-built parameter
// rows and read the reply. Where a test needs per-row counts or row errors, it builds the request
// body itself and checks the reply at fixed byte offsets. The last tests read the server's
// decoded-row counter and checksum, and send ALTER statements that succeed even for a table that
// does not exist.
constexpr uint8_t kInteger = 4;
constexpr uint8_t kVarchar = 26;
constexpr uint8_t kNvarchar = 27;
constexpr uint8_t kNumber = 12;
constexpr uint8_t kClob = 29;

// Serves only as a template argument, giving this option set its own instantiation of
// optionTestServer.
struct DiscardTag {};
ZorTestServer& discardServer()
{
    return optionTestServer<DiscardTag>({"--discard-rows"});
}

// Attributes (INTEGER, VARCHAR) and one row per id, its note "n<id>".
Bytes intTextRows(const std::vector<uint32_t>& ids)
{
    // Each parameter has a two-byte attribute, its type code and then 1. The values follow row by
    // row, each behind a one-byte length, so id 5 becomes 4, 5 0 0 0, 2, 'n' '5'.
    Bytes b = {kInteger, 1, kVarchar, 1};
    for (uint32_t id : ids) {
        b.push_back(4);
        appendLe(b, id, 4);
        std::string note = "n" + std::to_string(id);
        b.push_back(uint8_t(note.size()));
        appendText(b, note);
    }
    return b;
}

// Returns UINT64_MAX when no value came back, so a failed query can never pass for an empty table.
// The count is read as eight little-endian bytes.
uint64_t countRows(TestClient& c, const std::string& table)
{
    ExecAck a = c.direct("SELECT count(*) FROM " + table);
    EXPECT_EQ(a.result, 0) << (a.record ? a.record->msg : "");
    if (a.values.empty() || !a.values[0]) {
        return UINT64_MAX;
    }
    return readLe(a.values[0]->data(), 8);
}

// Every test starts with its own login and an empty table, so stored counts can be compared with
// absolute numbers. A failed ASSERT here keeps the test body from running.
class DiscardRows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(discardServer().alive());
        ASSERT_TRUE(c.login(discardServer().port(), "DEMO", "demo"));
        c.direct("DROP TABLE IF EXISTS disc");
        ASSERT_EQ(c.direct("CREATE TABLE disc (id INTEGER, note VARCHAR(20))").result, 0);
    }
    TestClient c;
};

TEST_F(DiscardRows, OneRowInsertsAreCountedNotStoredAndOtherStatementsRun)
{
    // The first four statements have one VALUES row and differ in case, placeholders, comments and
    // in brackets or keywords inside literals, none of which may hide that. The fifth has two
    // VALUES rows, so two parameter rows give 2 * 2 = 4 stored rows. The UPDATE affects 0 because
    // the table is empty by then.
    struct Case {
        const char* sql;
        uint64_t affected;  // for the two parameter rows 1 and 2
        uint64_t stored;
    } cases[] = {
        {"INSERT INTO disc (id, note) VALUES (:1, :2)", 2, 0},
        {"insert into disc values (?, ?);", 2, 0},
        {"INSERT INTO disc VALUES (:id, :note || ')') -- values (", 2, 0},
        {"INSERT INTO disc VALUES (:1, 'VALUES (' || :2) /* ), ( */ ;", 2, 0},
        {"INSERT INTO disc VALUES (:1, :2), (:1 + 10, :2)", 4, 4},
        {"INSERT INTO disc SELECT :1, :2", 2, 2},
        {"INSERT INTO disc SELECT * FROM (VALUES (:1, :2))", 2, 2},
        {"UPDATE disc SET note = :2 WHERE id = :1", 0, 0},
    };
    for (const Case& k : cases) {
        ExecAck p = c.prepare(k.sql);
        ASSERT_EQ(p.result, 0) << k.sql << ": " << (p.record ? p.record->msg : "");
        ExecAck e = c.execute(p.stmtId, intTextRows({1, 2}), 2, 2);
        ASSERT_EQ(e.result, 0) << k.sql << ": " << (e.record ? e.record->msg : "");
        EXPECT_EQ(e.affected, k.affected) << k.sql;
        EXPECT_EQ(countRows(c, "disc"), k.stored) << k.sql;
        // Empties the table so that the next case's stored count starts from zero.
        c.direct("DELETE FROM disc");
    }
    // Direct execution with parameters is discarded too; an INSERT without them is stored.
    ExecAck d = c.direct("INSERT INTO disc VALUES (?, ?)", 1, intTextRows({5}), 2, 1);
    ASSERT_EQ(d.result, 0) << (d.record ? d.record->msg : "");
    EXPECT_EQ(d.affected, 1u);
    EXPECT_EQ(countRows(c, "disc"), 0u);
    EXPECT_EQ(c.direct("INSERT INTO disc VALUES (7, 'kept')").affected, 1u);
    EXPECT_EQ(countRows(c, "disc"), 1u);
}

TEST_F(DiscardRows, PerRowCountsOfAThousandRowSet)
{
    ExecAck p = c.prepare("INSERT INTO disc VALUES (:1, :2)");
    ASSERT_EQ(p.result, 0);
    std::vector<uint32_t> ids(1000);
    for (uint32_t i = 0; i < ids.size(); i++) {
        ids[i] = i;
    }
    Bytes body = c.execBody("", 1 | 4, p.stmtId, 2, 1000, false);  // autocommit, counts per row
    Bytes rows = intTextRows(ids);
    body.insert(body.end(), rows.begin(), rows.end());
    Bytes ack = c.call(4, body);
    // The smallest reply that can be read here has 8 bytes, then 16, then the 4-byte number of
    // counts at offset 24.
    ASSERT_GE(ack.size(), 8u + 16u + 4u);
    ASSERT_EQ(int8_t(ack[5]), 0);
    uint64_t bits = readLe(&ack[16], 8);
    // The low 40 bits of this word hold the affected total and bit 45 is a flag, so the total has
    // to be masked out.
    EXPECT_EQ(bits & 0xFFFFFFFFFFull, 1000u);
    EXPECT_TRUE((bits >> 45) & 1);  // counts per row follow
    ASSERT_EQ(readLe(&ack[24], 4), 1000u);
    // One 4-byte count per row: 1000 * 4 = 4000 bytes after the first 28, and nothing behind them.
    ASSERT_EQ(ack.size(), 28u + 4000u);
    for (size_t r = 0; r < 1000; r++) {
        ASSERT_EQ(readLe(&ack[28 + 4 * r], 4), 1u) << r;
    }
    EXPECT_EQ(countRows(c, "disc"), 0u);
}

TEST_F(DiscardRows, UnbindableValuesFailAsWithoutTheOption)
{
    ExecAck p = c.prepare("INSERT INTO disc VALUES (:1, :2)");
    ASSERT_EQ(p.result, 0);
    // Checked as binding checks them, though never bound.
    struct Case {
        Bytes row;
        const char* msg;
    } cases[] = {
        // NATIONAL text of an odd byte count is not UTF-16.
        {{kInteger, 1, kNvarchar, 1, 4, 1, 0, 0, 0, 3, 'a', 0, 'b'}, "not UTF-16"},
        // A LOB locator the server never gave.
        {{kInteger, 1, kClob, 1, 4, 1, 0, 0, 0, 4, 'n', 'o', 'n', 'e'}, "names no LOB"},
    };
    for (const Case& k : cases) {
        ExecAck e = c.execute(p.stmtId, k.row, 2, 1);
        ASSERT_EQ(e.result, -1) << k.msg;
        EXPECT_EQ(e.record->code, 4401u);
        EXPECT_NE(e.record->msg.find(k.msg), std::string::npos) << e.record->msg;
    }
    // Going on past failed rows: the good ones are counted, the bad one reported.
    Bytes mixed = {kInteger, 1, kNvarchar, 1};
    for (int r = 0; r < 3; r++) {
        // Rows 0 and 2 carry the two bytes of a UTF-16 'y', while row 1 carries a single byte and
        // so cannot be bound.
        mixed.insert(mixed.end(), {4, uint8_t(r), 0, 0, 0});
        if (r == 1) {
            mixed.insert(mixed.end(), {1, 'x'});
        } else {
            mixed.insert(mixed.end(), {2, 'y', 0});
        }
    }
    // Adding 8 to the flags asks the server to go on past failed rows; the reply then has result 0
    // and lists the errors.
    Bytes body = c.execBody("", 1 | 4 | 8, p.stmtId, 2, 3, false);
    body.insert(body.end(), mixed.begin(), mixed.end());
    Bytes ack = c.call(4, body);
    ASSERT_GE(ack.size(), 28u + 12u + 16u);
    ASSERT_EQ(int8_t(ack[5]), 0);
    EXPECT_EQ(readLe(&ack[16], 8) & 0xFFFFFFFFFFull, 2u);
    ASSERT_EQ(readLe(&ack[24], 4), 3u);
    EXPECT_EQ(readLe(&ack[28], 4), 1u);
    EXPECT_EQ(readLe(&ack[32], 4), 0u);
    EXPECT_EQ(readLe(&ack[36], 4), 1u);
    // The error list follows the three counts, at 28 + 3 * 4 = 40. Its row number counts from 0,
    // unlike the log text in the next test, which counts from 1.
    ASSERT_EQ(readLe(&ack[40], 4), 1u);  // one row error: row 1, 4401
    EXPECT_EQ(readLe(&ack[44], 4), 1u);
    EXPECT_EQ(readLe(&ack[48], 4), 4401u);
    EXPECT_EQ(countRows(c, "disc"), 0u);
}

TEST_F(DiscardRows, MalformedRowsStillCloseTheLink)
{
    ExecAck p = c.prepare("INSERT INTO disc VALUES (:1, :2)");
    ASSERT_EQ(p.result, 0);
    // Row 2 holds a NUMBER of 21 bytes, which no NUMBER is.
    Bytes rows = {kInteger, 1, kNumber, 1, 4, 1, 0, 0, 0, 1, 0x80, 4, 2, 0, 0, 0, 21};
    // Supplies all 21 announced bytes, so the row is complete and only the length of its NUMBER is
    // wrong.
    rows.insert(rows.end(), 21, 0x11);
    Bytes body = c.execBody("", 1, p.stmtId, 2, 2, false);
    body.insert(body.end(), rows.begin(), rows.end());
    // Sent on the bare link because the expected outcome is a closed connection, not a reply to
    // parse.
    ASSERT_TRUE(c.link().send(request(4, body)));
    EXPECT_TRUE(c.link().closedByPeer());
    EXPECT_NE(discardServer().readLog().find("row 2 parameter 2 has 21 bytes"), std::string::npos)
        << discardServer().readLog();
    EXPECT_TRUE(discardServer().alive());
    // The first client's link is gone, so the count needs a new login, which also shows that the
    // server still accepts connections.
    TestClient after;
    ASSERT_TRUE(after.login(discardServer().port(), "DEMO", "demo"));
    EXPECT_EQ(countRows(after, "disc"), 0u);
}

}  // namespace

namespace {

// Rows decoded and their checksum, as two unsigned numbers.
std::pair<uint64_t, uint64_t> decoded(TestClient& c)
{
    ExecAck a = c.direct("SELECT zts_rows_decoded(), zts_rows_checksum() FROM dual");
    EXPECT_EQ(a.result, 0) << (a.record ? a.record->msg : "");
    if (a.values.size() < 2 || !a.values[0] || !a.values[1]) {
        // An impossible row count marks a failed read, so that missing values are not
        // dereferenced.
        return {UINT64_MAX, 0};
    }
    return {readLe(a.values[0]->data(), 8), readLe(a.values[1]->data(), 8)};
}

TEST_F(DiscardRows, DecodedRowsCountedWithAnOrderIndependentChecksum)
{
    ExecAck p = c.prepare("INSERT INTO disc VALUES (:1, :2)");
    ASSERT_EQ(p.result, 0);
    // Only differences between readings are compared, so whatever was counted earlier does not
    // matter.
    std::pair<uint64_t, uint64_t> before = decoded(c);
    ASSERT_EQ(c.execute(p.stmtId, intTextRows({1, 2, 3}), 2, 3).result, 0);
    std::pair<uint64_t, uint64_t> forward = decoded(c);
    // The same three rows in the order 3, 1, 2.
    ASSERT_EQ(c.execute(p.stmtId, intTextRows({3, 1, 2}), 2, 3).result, 0);
    std::pair<uint64_t, uint64_t> reversed = decoded(c);
    EXPECT_EQ(forward.first - before.first, 3u);
    EXPECT_EQ(reversed.first - forward.first, 3u);
    EXPECT_NE(forward.second, before.second);
    // Equal rows must move the checksum by the same amount from any starting value. Unsigned
    // subtraction keeps this true even if the sum wraps.
    EXPECT_EQ(forward.second - before.second, reversed.second - forward.second);
    // One changed row, 4 in place of 3, must move the checksum by a different amount.
    ASSERT_EQ(c.execute(p.stmtId, intTextRows({1, 2, 4}), 2, 3).result, 0);
    std::pair<uint64_t, uint64_t> other = decoded(c);
    EXPECT_NE(other.second - reversed.second, forward.second - before.second);
    // statements without parameter rows, and queries, count nothing
    c.direct("INSERT INTO disc VALUES (7, 'kept')");
    EXPECT_EQ(decoded(c).first, other.first);
}

TEST_F(DiscardRows, LoggingAndTimeStampStatementsAreOnlyRecorded)
{
    // The first table does not exist, so result 0 shows that the statement was not run against it.
    // The others vary schema, quoting, case and a trailing semicolon.
    for (const char* sql : {"ALTER TABLE no_such_table NOLOGGING", "ALTER TABLE DEMO.\"disc\" LOGGING ASYNC",
                            "alter system flush gts", "ALTER TABLE disc NOLOGGING;"}) {
        ExecAck a = c.direct(sql);
        EXPECT_EQ(a.result, 0) << sql << ": " << (a.record ? a.record->msg : "");
    }
    // other ALTER statements still run
    EXPECT_NE(c.direct("ALTER TABLE no_such_table ADD COLUMN x INTEGER").result, 0);
    // Near matches are not swallowed: LOGGING without ASYNC and FLUSH without its object both
    // still fail.
    EXPECT_NE(c.direct("ALTER TABLE disc LOGGING").result, 0);
    EXPECT_NE(c.direct("ALTER SYSTEM FLUSH").result, 0);
    EXPECT_EQ(c.direct("ALTER TABLE disc ADD COLUMN x INTEGER").result, 0);
    // Selecting the new column proves that the ALTER before it really ran.
    EXPECT_EQ(c.direct("SELECT x FROM disc").result, 0);
    std::string trace = discardServer().readTrace();
    EXPECT_NE(trace.find("616C7465722073797374656D20666C75736820677473"), std::string::npos); // as sent
}

}  // namespace
