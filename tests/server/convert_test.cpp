// The hexadecimal text a RAW or BLOB column decodes, a converter's fault carried through an
// SQLite error message, and the interval texts a column's value is read from.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "zts_convert.h"
#include "zts_sql.h"

namespace {

// Compares the bytes only for accepted texts, so what out holds after a refusal is left open.
// Digits of either case pass, and an empty text is valid and gives no bytes, while a 0x prefix, a
// sign or a blank at either end is refused.
TEST(ServerConvert, HexadecimalTextToBytes)
{
    struct Case {
        const char* text;
        bool ok;
        // A std::string rather than a C string, because expected bytes may be zero: "0000" must
        // give two NUL bytes, which a plain literal would cut to nothing.
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"ABFF", true, "\xAB\xFF"},
        {"abFf09", true, "\xAB\xFF\x09"},
        {"7", true, "\x07"},
        {"ABC", true, std::string("\x0A\xBC", 2)},  // an odd length reads as if led by '0'
        {"0000", true, std::string(2, '\0')},
        {"AG", false, ""},
        {"0x12", false, ""},
        {" 12", false, ""},
        {"12 ", false, ""},
        {"-1", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(zts::hexToBytes(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
}

// The fault is turned into text, put behind a prefix such as SQLite might add, and read back with
// code and message intact, so the reader has to find it anywhere in the message. Plain text
// without the encoded form must give false, even when it resembles a fault's message.
TEST(ServerConvert, AFaultSurvivesTheTripThroughAnSqliteMessage)
{
    zts::ColumnFault in{712, "JSON syntax error at line 1 column 3: invalid character"};
    zts::ColumnFault out;
    ASSERT_TRUE(zts::columnFaultFrom("error in trigger x: " + zts::columnFaultText(in), out));
    EXPECT_EQ(out.code, in.code);
    EXPECT_EQ(out.msg, in.msg);
    EXPECT_FALSE(zts::columnFaultFrom("JSON syntax error", out));
}

// An interval written as text (an INSERT's literal) goes out as the months or microseconds its
// text form names; a count stored as a number goes out as it is.
TEST(ServerConvert, IntervalTextsGoOutAsTheirCounts)
{
    // Day intervals count in microseconds. One day is 86,400,000,000, beyond 32 bits, hence the
    // 64-bit constants.
    const int64_t kSecond = 1000000, kDay = 86400 * kSecond;
    // For "3 04:05:06.789" the count is 3 days plus 14,706 seconds plus 789,000, or
    // 273,906,789,000. The rows also fix the edges: a minus sign counts even before zero days,
    // exactly 100000000 days passes but one microsecond more fails, and months run from 0 to 11,
    // so "2-11" is 35 and "2-12" is refused.
    struct Case {
        uint8_t type;
        const char* text;  // nullptr: the number itself is stored
        bool ok;
        int64_t count;
    } cases[] = {
        {zts::T_DS_INTERVAL, "3 04:05:06.789", true, 3 * kDay + ((4 * 60 + 5) * 60 + 6) * kSecond + 789000},
        {zts::T_DS_INTERVAL, "-0 00:00:00.000001", true, -1},
        {zts::T_DS_INTERVAL, " +12 00:00:00 ", true, 12 * kDay},
        {zts::T_DS_INTERVAL, "12", false, 0},
        {zts::T_DS_INTERVAL, "1 00:00:00.0000005", true, kDay + 1},
        {zts::T_DS_INTERVAL, "100000000 00:00:00", true, 100000000 * kDay},
        {zts::T_DS_INTERVAL, "100000000 00:00:00.000001", false, 0},
        {zts::T_DS_INTERVAL, "3 24:00:00", false, 0},
        {zts::T_DS_INTERVAL, "3 04:05", false, 0},
        {zts::T_DS_INTERVAL, "3.5", false, 0},
        {zts::T_DS_INTERVAL, "3 04:05:06.", false, 0},
        {zts::T_DS_INTERVAL, nullptr, true, 7},
        {zts::T_YM_INTERVAL, "2-11", true, 35},
        {zts::T_YM_INTERVAL, "-99-0", true, -99 * 12},
        {zts::T_YM_INTERVAL, "+178000000-00", true, 178000000LL * 12},
        {zts::T_YM_INTERVAL, "+178000000-01", false, 0},
        {zts::T_YM_INTERVAL, "2-12", false, 0},
        {zts::T_YM_INTERVAL, "2", false, 0},
        {zts::T_YM_INTERVAL, nullptr, true, -5},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const Case& c : cases) {
        sqlite3_stmt* st = nullptr;
        // A bare parameter has no column affinity, so the value reaches encodeValue with the
        // storage class it was bound with, text or integer.
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1", -1, &st, nullptr), SQLITE_OK);
        if (c.text != nullptr) {
            sqlite3_bind_text(st, 1, c.text, -1, SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(st, 1, c.count);
        }
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        zts::ColType t;
        t.type = c.type;
        std::vector<uint8_t> out;
        std::string err;
        std::string label = c.text != nullptr ? c.text : std::to_string(c.count);
        ASSERT_EQ(zts::encodeValue(st, 0, t, out, err), c.ok) << label << ": " << err;
        if (c.ok) {
            // The encoded value is one length byte followed by the count, lowest byte first: 4
            // bytes for months, 8 for microseconds.
            size_t width = c.type == zts::T_YM_INTERVAL ? 4 : 8;
            ASSERT_EQ(out.size(), 1 + width) << label;
            EXPECT_EQ(out[0], width) << label;
            uint64_t v = 0;
            for (size_t i = 0; i < width; i++) {
                v |= uint64_t(out[1 + i]) << (8 * i);
            }
            // The 4-byte form has to pass through int32_t to regain its sign: -5 arrives as FB FF
            // FF FF, which would otherwise read as 4294967291.
            int64_t count = width == 4 ? int64_t(int32_t(uint32_t(v))) : int64_t(v);
            EXPECT_EQ(count, c.count) << label;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// A literal stored into an interval column is read in that column's own shape: a value the
// column cannot hold is refused by the INSERT itself (not later, by every SELECT of the table),
// and a fraction beyond the column's digits is rounded.
TEST(ServerConvert, IntervalLiteralsAreCheckedWhenStored)
{
    const int64_t kSecond = 1000000, kDay = 86400 * kSecond;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    zts::registerColumnConverters(db);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (ym INTERVAL YEAR(2), ds INTERVAL DAY(2, 3))", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    std::string err;
    // Comes after CREATE TABLE, since a trigger can only be attached to a table that exists.
    ASSERT_TRUE(zts::addColumnTriggers(db, err)) << err;
    // YEAR(2) limits the value, not the digits written: "001-01" is 13 months, "123-01" is
    // refused. DAY(2, 3) keeps milliseconds, so .12345 becomes 123000 and .1235 becomes 124000,
    // and 23:59:59.9996 carries into the next day. Each refused row has one bad column, so the
    // fault can come from that one alone.
    struct Case {
        const char* ym;
        const char* ds;
        const char* fault;  // nullptr: stored
        int64_t months;
        int64_t micros;
    } cases[] = {
        {"+01-02", "1 02:03:04.5", nullptr, 14, kDay + ((2 * 60 + 3) * 60 + 4) * kSecond + 500000},
        {" - 1 - 11 ", "0 00:00:00.12345", nullptr, -23, 123000},
        {"001-01", "0 00:00:00.1235", nullptr, 13, 124000},
        {"0-0", "1 23:59:59.9996", nullptr, 0, 2 * kDay},
        {"1-12", "0 00:00:00", "not a valid month", 0, 0},
        {"123-01", "0 00:00:00", "the leading precision is too small", 0, 0},
        {"0-0", "1 24:00:00", "not a valid hour", 0, 0},
        {"0-0", "1 00:00:00.", "the interval is invalid", 0, 0},
        {"0-0", "100 00:00:00", "the leading precision is too small", 0, 0},
    };
    for (const Case& c : cases) {
        // Leaves the table empty so that the SELECT below can only meet this case's row.
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_text(st, 1, c.ym, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, c.ds, -1, SQLITE_STATIC);
        int rc = sqlite3_step(st);
        // Copied before the statement is finalized, because SQLite may overwrite its message
        // buffer on later calls.
        std::string msg = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        std::string label = std::string(c.ym) + " / " + c.ds;
        if (c.fault != nullptr) {
            ASSERT_NE(rc, SQLITE_DONE) << label;
            zts::ColumnFault f;
            ASSERT_TRUE(zts::columnFaultFrom(msg, f)) << label << ": " << msg;
            EXPECT_EQ(f.code, 8u) << label;
            EXPECT_NE(f.msg.find(c.fault), std::string::npos) << label << ": " << f.msg;
            continue;
        }
        ASSERT_EQ(rc, SQLITE_DONE) << label << ": " << msg;
        // The storage class is checked along with the number, because sqlite3_column_int64
        // converts text by its leading digits: an unconverted "1 02:03:04.5" would quietly read as
        // 1.
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(ym), ym, typeof(ds), ds FROM t", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "integer") << label;
        EXPECT_EQ(sqlite3_column_int64(st, 1), c.months) << label;
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "integer") << label;
        EXPECT_EQ(sqlite3_column_int64(st, 3), c.micros) << label;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

}  // namespace
