// The server's reading of parameter rows, from request bytes written out by hand: every value form,
// streams after their row in parameter order, both byte orders, and the malformed inputs it refuses.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "utils/oxi_date.h"
#include "zts_params.h"
#include "zts_session.h"
#include "zts_sql.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns pairs of hex digits into bytes and skips spaces, so "0401 1A" gives 04 01 1A. A space may
// stand between pairs but not inside one: the digits are taken two at a time from wherever the
// last pair ended.
Bytes fromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            i++;
            continue;
        }
        b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

// Feeds raw bytes to the server's own decoder. The bytes begin with two per parameter, its type
// and its direction, and the rows follow without any separator; count and rows come from outside
// because the bytes do not repeat them.
bool decode(const Bytes& b, uint16_t count, uint16_t rows, bool big, zts::ParamSet& ps, std::string& err)
{
    return zts::decodeParams(b.data(), b.size(), count, rows, big, ps, err);
}

// The seven attribute pairs are followed by only six values. Parameter 5 has direction 2, so the
// row holds no byte for it and the decoder must go straight from the end of parameter 4 to the
// length byte of parameter 6. Reading a value there would shift everything after it.
TEST(ServerParams, EveryValueFormOfOneRow)
{
    // INTEGER 1, NULL VARCHAR, short VARCHAR "ab", long RAW of 253 bytes, out parameter (no value),
    // TIMESTAMP_TZ, ROWID.
    std::string hex = "0401 1A01 1A01 1C01 0402 1201 2001";
    hex += "04 01000000";
    hex += "FF";
    hex += "02 6162";
    // 0xFD is not a length but announces a two-byte one, here FD 00, which is 253 in little-endian
    // order. A value of 253 bytes is therefore the shortest that cannot do with the single length
    // byte.
    hex += "FD FD00" + std::string(253 * 2, 'E');
    // Ten bytes: eight for the time stamp and two for the zone offset in minutes, 3C 00 being 60.
    hex += "0A 0100000000000000 3C00";
    hex += "10 0200000000000000 0300000000000000";
    zts::ParamSet ps;
    std::string err;
    ASSERT_TRUE(decode(fromHex(hex), 7, 1, false, ps, err)) << err;
    ASSERT_EQ(ps.rows.size(), 1u);
    const auto& row = ps.rows[0];
    EXPECT_EQ(ps.types, (std::vector<uint8_t>{4, 26, 26, 28, 4, 18, 32}));
    EXPECT_EQ(ps.directions[4], 2);
    EXPECT_FALSE(row[0].first);
    // The length is given explicitly because the expected bytes contain zeros, at which a plain
    // literal would end.
    EXPECT_EQ(row[0].second, std::string("\x01\x00\x00\x00", 4));
    EXPECT_TRUE(row[1].first);
    EXPECT_EQ(row[2].second, "ab");
    EXPECT_EQ(row[3].second, std::string(253, '\xEE'));
    // The out parameter still takes its place in the row, marked as null, so later values keep
    // their index.
    EXPECT_TRUE(row[4].first);
    EXPECT_EQ(row[5].second.size(), 10u);
    EXPECT_EQ(row[6].second.size(), 16u);
}

TEST(ServerParams, LongLengthFollowsTheAnnouncedOrder)
{
    // The two length bytes 00 FE mean 254 in big-endian order, which is just what follows, and
    // 0xFE00 = 65024 in little-endian order. The same bytes must thus pass with one order and fail
    // with the other.
    Bytes b = fromHex("1A01 FD 00FE" + std::string(254 * 2, '4'));
    zts::ParamSet big;
    std::string err;
    ASSERT_TRUE(decode(b, 1, 1, true, big, err)) << err;
    EXPECT_EQ(big.rows[0][0].second, std::string(254, 'D'));
    zts::ParamSet little;  // read as 0xFE00 bytes, which are not there
    EXPECT_FALSE(decode(b, 1, 1, false, little, err));
}

TEST(ServerParams, StreamsFollowTheirRowInParameterOrder)
{
    // Two rows; in row 1 parameters 1 and 3 are streamed; row 2 holds short values.
    std::string hex = "1A01 0401 1C01";
    // 0xFE in a row is a placeholder: the row goes on with the next parameter, here the integer 7,
    // and the streamed bytes come once the row is complete. A stream is a run of chunks with the
    // same length forms as values, closed by a chunk of length 0.
    hex += "FE 04 07000000 FE";
    hex += "03 616263 FD 0200 6465 00";  // parameter 1: "abc" + "de"
    hex += "01 FF 00";                   // parameter 3: one byte 0xFF
    // Row 2 starts right after the last stream of row 1. Its final 00 stands inside a row, so it
    // is an empty value and closes no stream.
    hex += "01 7A 04 08000000 00";
    zts::ParamSet ps;
    std::string err;
    ASSERT_TRUE(decode(fromHex(hex), 3, 2, false, ps, err)) << err;
    ASSERT_EQ(ps.rows.size(), 2u);
    EXPECT_EQ(ps.rows[0][0].second, "abcde");
    EXPECT_EQ(ps.rows[0][2].second, "\xFF");
    EXPECT_EQ(ps.rows[1][0].second, "z");
    // Length 0 gives an empty string that is not null; null has its own mark, 255.
    EXPECT_FALSE(ps.rows[1][2].first);
    EXPECT_EQ(ps.rows[1][2].second, "");
}

TEST(ServerParams, MalformedRowsAreRefused)
{
    // Each case spoils one thing in an otherwise plain request of one row, read in little-endian
    // order. The leading pair is the attribute, so "0401 02 0100" is an INTEGER sent in with 2
    // bytes where 4 are needed.
    struct Case {
        const char* what;
        std::string hex;
        uint16_t count;
    } cases[] = {
        {"INTEGER of 2 bytes", "0401 02 0100", 1},
        {"TIMESTAMP_TZ of 8 bytes", "1201 08 0100000000000000", 1},
        {"NUMBER of 21 bytes", "0C01 15" + std::string(42, '0'), 1},
        {"streamed INTEGER", "0401 FE", 1},
        {"value past the end", "1A01 05 6162", 1},
        {"long form without its length", "1A01 FD 01", 1},
        {"stream without its end", "1A01 FE 02 6162", 1},
        {"NULL inside a stream", "1A01 FE FF", 1},
        {"bytes after the rows", "0401 04 01000000 00", 1},
        {"unknown type", "1701 01 00", 1},
        {"bad direction", "0404 04 01000000", 1},
        {"attributes cut", "04", 1},
    };
    for (const Case& c : cases) {
        zts::ParamSet ps;
        std::string err;
        EXPECT_FALSE(decode(fromHex(c.hex), c.count, 1, false, ps, err)) << c.what;
        // A refusal must also leave a message, which is what the sender can be told.
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

TEST(ServerParams, BindingReadsTheTypesTheGenericBinderLacks)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The third marker goes through hex() because a ROWID is bound as bytes, which could not be
    // compared as text.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?, ?, hex(?), ?", -1, &st, nullptr), SQLITE_OK);
    std::string err;
    std::string utf16("h\0i\0", 4);
    // Two big-endian numbers of eight bytes, 2 and 3. Binding turns each half round by itself,
    // which the hex text 0200000000000000 0300000000000000 shows further down.
    std::string rowid = std::string("\x00\x00\x00\x00\x00\x00\x00\x02", 8) + std::string("\x00\x00\x00\x00\x00\x00\x00\x03", 8);
    // Stands in for the session's store of large objects: it knows the locator "L1" and fails for
    // others. The bound value is the locator, and what reaches SQLite is the text found under it.
    zts::LobLookup lobs = [](const std::string& loc, std::string& data) {
        if (loc != "L1") {
            return false;
        }
        data = "lob text";
        return true;
    };
    ASSERT_TRUE(zts::bindParam(st, 1, 27, false, utf16, true, lobs, err)) << err;
    // The bytes FF FE are read in big-endian order as 0xFFFE, the signed 16-bit value -2. In the
    // other order they would give -257. The UTF-16 text above is little-endian under the same
    // setting, so the order applies to numbers and not to text.
    ASSERT_TRUE(zts::bindParam(st, 2, 34, false, std::string("\xFF\xFE", 2), true, lobs, err)) << err;
    ASSERT_TRUE(zts::bindParam(st, 3, 32, false, rowid, true, lobs, err)) << err;
    ASSERT_TRUE(zts::bindParam(st, 4, 29, false, "L1", true, lobs, err)) << err;
    // Both refusals aim at markers that are bound already. The step below still returns "hi" and
    // "lob text", so a failed call must leave the earlier binding alone. Three bytes fail because
    // UTF-16 units take two each.
    EXPECT_FALSE(zts::bindParam(st, 4, 29, false, "L2", true, lobs, err));
    EXPECT_FALSE(zts::bindParam(st, 1, 27, false, std::string("h\0i", 3), true, lobs, err));
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "hi");
    EXPECT_EQ(sqlite3_column_int64(st, 1), -2);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "02000000000000000300000000000000");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)), "lob text");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// A date bound by a client (a loaded row) and the same day written as a literal are one value to
// the server, whatever fraction digits or time the literal leaves out; a stamp with a time zone
// keeps its zone's offset either way.
TEST(ServerParams, BoundDatesEqualTheirLiterals)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The zone is given in minutes, +05:30 being 5 * 60 + 30 = 330, and matters to the
    // TIMESTAMP_TZ rows alone. Fractions are in microseconds, so ".5" in a literal stands beside
    // 500000.
    const struct {
        uint8_t type;
        int year, month, day, hour, minute, second, micros;
        const char* literal;
        int16_t zoneMinutes = 0;
    } cases[] = {
        {zts::T_DATE, 2024, 1, 2, 0, 0, 0, 0, "DATE '2024-01-02'"},
        {zts::T_TIMESTAMP, 2024, 1, 2, 3, 4, 5, 500000, "TIMESTAMP '2024-01-02 03:04:05.5'"},
        {zts::T_TIMESTAMP, 1999, 12, 31, 23, 59, 0, 0, "TIMESTAMP '1999-12-31 23:59'"},
        {zts::T_TIMESTAMP_TZ, 2024, 2, 29, 23, 59, 59, 123456, "TIMESTAMP '2024-02-29 23:59:59.123456 +05:30'", 330},
        {zts::T_TIMESTAMP_TZ, 2024, 1, 2, 3, 4, 5, 0, "TIMESTAMP '2024-01-02 03:04:05 -12:00'", -720},
    };
    for (const auto& c : cases) {
        // The literal goes through the server's rewriting while the marker is bound, so the two
        // ways a date can reach the server meet in one comparison done by SQLite.
        zts::Rewritten rw = zts::rewriteSql(std::string("SELECT ? = ") + c.literal, {});
        ASSERT_TRUE(rw.error.empty()) << c.literal;
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, rw.sql.c_str(), -1, &st, nullptr), SQLITE_OK) << rw.sql;
        CodDateStruct ds{};
        ds.year = CodUint16(c.year);
        ds.month = CodUint8(c.month);
        ds.day = CodUint8(c.day);
        ds.hour = CodUint16(c.hour);
        ds.minute = CodUint8(c.minute);
        ds.second = CodUint8(c.second);
        ds.fraction = CodUint32(c.micros);
        CodDate d = 0;
        codGetDate(&d, &ds);
        std::string bytes(reinterpret_cast<const char*>(&d), 8);
        // Only this type carries two more bytes behind the eight of the date, as in a request.
        if (c.type == zts::T_TIMESTAMP_TZ) {
            bytes.append(reinterpret_cast<const char*>(&c.zoneMinutes), 2);
        }
        std::string err;
        zts::LobLookup noLobs = [](const std::string&, std::string&) { return false; };
        ASSERT_TRUE(zts::bindParam(st, 1, c.type, false, bytes, false, noLobs, err)) << err;
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // Equality gives 1. A null on either side would read as 0 here and fail as well.
        EXPECT_EQ(sqlite3_column_int(st, 0), 1) << c.literal << " as " << rw.sql;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

}  // namespace

// SQLite stores a bound NaN as NULL and reads the text "Inf" as 0; a BINARY_DOUBLE or BINARY_FLOAT
// column must give back what was stored, NaN and infinities too, and ordinary values untouched.
TEST(ServerParams, FloatingColumnsKeepNaNAndInfinities)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (k INTEGER, d BINARY_DOUBLE)", nullptr, nullptr, nullptr), SQLITE_OK);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float finf = std::numeric_limits<float>::infinity();
    // The raw bytes of a value in the machine's own order, the form in which a client's row would
    // hold it.
    auto bytesOf = [](const auto& v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    const struct {
        uint8_t type;
        std::string bytes;
        double expected;  // NaN compares by its class
    } cases[] = {
        {zts::T_DOUBLE, bytesOf(nan), nan},     {zts::T_DOUBLE, bytesOf(inf), inf},
        {zts::T_DOUBLE, bytesOf(-inf), -inf},   {zts::T_FLOAT, bytesOf(-finf), -inf},
        {zts::T_VARCHAR, "Inf", inf},           {zts::T_VARCHAR, "-Inf", -inf},
        {zts::T_DOUBLE, bytesOf(1.5), 1.5},     {zts::T_VARCHAR, "2.25", 2.25},
    };
    sqlite3_stmt* ins = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &ins, nullptr), SQLITE_OK);
    // The index becomes the key k, so the ordered read below meets the rows in the order of the
    // table above and can walk both side by side.
    for (size_t i = 0; i < std::size(cases); i++) {
        std::string err;
        ASSERT_EQ(sqlite3_bind_int64(ins, 1, int64_t(i)), SQLITE_OK);
        ASSERT_TRUE(zts::bindValue(ins, 2, cases[i].type, false, cases[i].bytes, false, err)) << err;
        ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
        // A statement that has been stepped must be reset before SQLite accepts new bindings for
        // it.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_stmt* sel = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT d FROM t ORDER BY k", -1, &sel, nullptr), SQLITE_OK);
    for (const auto& c : cases) {
        ASSERT_EQ(sqlite3_step(sel), SQLITE_ROW);
        // Each stored value is read back in both widths. The finite ones, 1.5 and 2.25, are exact
        // in a float too, so one expected value serves both.
        for (uint8_t type : {zts::T_DOUBLE, zts::T_FLOAT}) {
            zts::ColType t;
            t.type = type;
            std::vector<uint8_t> out;
            std::string err;
            ASSERT_TRUE(zts::encodeValue(sel, 0, t, out, err)) << err;
            // A length byte, then the value's bytes (a NULL is the one byte 255).
            ASSERT_EQ(out.size(), type == zts::T_DOUBLE ? 9u : 5u) << c.expected;
            double got;
            if (type == zts::T_DOUBLE) {
                // The value starts at offset 1, behind its length byte, where it need not be
                // aligned; hence the copy.
                memcpy(&got, out.data() + 1, 8);
            } else {
                float f;
                memcpy(&f, out.data() + 1, 4);
                got = f;
            }
            // A NaN is unequal even to itself, so it is recognised by its class instead of
            // compared.
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_EQ(got, c.expected);
            }
        }
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
}
