// Columns whose stored bytes are a conversion of the text or number given: RAW and BLOB decode a
// text as hexadecimal, BIT keeps the bytes of a number's value, and XMLTYPE keeps a text that
// looks like a number as the text, and a time stamp keeps its column's digits of a second; by a
// literal, an UPDATE, a text parameter or a fixture file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "qac_batch_internal.h"
#include "utils/oxi_date.h"

namespace {

using ConvertedColumnTest = ExecTest;

// Runs the same statements against both shared servers, so hexadecimal decoding is checked on a
// little-endian and a big-endian session. Each pass logs in at the top and disconnects at the
// bottom, because both passes use the fixture's one conn_.
TEST_F(ConvertedColumnTest, HexadecimalTextIsStoredAsItsBytes)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        SCOPED_TRACE(server == &littleServer() ? "little" : "big");
        login(*server);
        // The shared servers outlive a single test, so a table left behind by an earlier run is
        // dropped before the CREATE.
        run("DROP TABLE IF EXISTS hex_col");
        run("CREATE TABLE hex_col (id INTEGER, r RAW(3), b BLOB)");
        // An odd number of digits gets a leading zero: "ABC" becomes the two bytes 0A BC, not AB
        // C0, and "7" becomes 07. Lower-case digits decode like upper-case ones, and hex() gives
        // them back in upper case.
        const struct {
            const char* text;
            const char* stored;
        } cases[] = {
            {"ABFF", "ABFF"}, {"abff", "ABFF"}, {"ABC", "0ABC"}, {"0012", "0012"}, {"7", "07"}, {"", ""},
        };
        int id = 0;
        for (const auto& c : cases) {
            ++id;
            run("INSERT INTO hex_col VALUES (" + std::to_string(id) + ", '" + c.text + "', '" + c.text + "')");
        }
        run("INSERT INTO hex_col VALUES (20, X'00FF10', X'0102')");  // bytes stay bytes
        run("INSERT INTO hex_col VALUES (21, 12, 345)");             // a number is read as its text
        run("INSERT INTO hex_col VALUES (22, NULL, NULL)");
        // r is read twice: through hex(r), which shows the bytes as the server holds them, and
        // plain, which lets the client turn RAW into text when it fills the VARCHAR slot.
        Rows rows = select("SELECT id, hex(r), hex(b), r FROM hex_col ORDER BY id");
        ASSERT_EQ(rows.size(), std::size(cases) + 3);
        for (size_t i = 0; i < std::size(cases); i++) {
            SCOPED_TRACE(cases[i].text);
            EXPECT_EQ(rows[i][1], cases[i].stored);
            EXPECT_EQ(rows[i][2], cases[i].stored);
        }
        EXPECT_EQ(rows[0][3], "ABFF");  // the client's RAW to text conversion
        EXPECT_EQ(rows[std::size(cases)], (std::vector<std::string>{"20", "00FF10", "0102", "00FF10"}));
        // The number 345 is taken as the digits "345", so its bytes are 03 45. As a value in
        // binary it would have been 01 59.
        EXPECT_EQ(rows[std::size(cases) + 1], (std::vector<std::string>{"21", "12", "0345", "12"}));
        EXPECT_EQ(rows[std::size(cases) + 2], (std::vector<std::string>{"22", "", "", "NULL"}));

        run("UPDATE hex_col SET r = 'C0FFEE', b = 'DEADBEEF' WHERE id = 1");  // 3 bytes fit RAW(3)
        EXPECT_EQ(select("SELECT hex(r), hex(b) FROM hex_col WHERE id = 1"), (Rows{{"C0FFEE", "DEADBEEF"}}));
        // The limit counts decoded bytes, not digits. 'C0FFEE' has six digits and fits RAW(3)
        // above, while '01020304' decodes to four bytes and is one too many.
        refused("UPDATE hex_col SET r = '01020304' WHERE id = 1", 2281, "column value too big");
        qacDisconnect(conn_);
    }
}

// One good row is stored first; the statements after it try both to add a row and to change that
// one. The final SELECT has no WHERE, so a stray second row would show as well as a damaged first
// one.
TEST_F(ConvertedColumnTest, TextThatIsNoHexadecimalIsRefusedAndNothingStored)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS hex_bad");
    run("CREATE TABLE hex_bad (id INTEGER, r RAW(8), b BLOB)");
    run("INSERT INTO hex_bad VALUES (1, 'AB', 'CD')");
    // Each text breaks the rule in its own way: letters beyond F, a blank between digits, a 0x
    // prefix that is not skipped, the minus sign of a number read as text, and a bad last digit
    // after good ones, which must not leave a half-decoded value.
    for (const char* sql :
         {"INSERT INTO hex_bad VALUES (2, 'XY', NULL)", "INSERT INTO hex_bad VALUES (2, NULL, 'AB CD')",
          "INSERT INTO hex_bad VALUES (2, '0x12', NULL)", "INSERT INTO hex_bad VALUES (2, -1, NULL)",
          "UPDATE hex_bad SET r = 'ABG' WHERE id = 1", "UPDATE hex_bad SET b = 'G' WHERE id = 1"}) {
        refused(sql, 223, "invalid hex number");
    }
    EXPECT_EQ(select("SELECT id, hex(r), hex(b) FROM hex_bad"), (Rows{{"1", "AB", "CD"}}));
    qacDisconnect(conn_);
}

// One prepared INSERT is executed three times with a VARCHAR bound to both the RAW and the BLOB
// marker. The server has to decode the text at execute time, since the statement itself holds no
// literal to look at.
TEST_F(ConvertedColumnTest, ATextParameterIsDecoded)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS hex_par");
    run("CREATE TABLE hex_par (id INTEGER, r RAW(8), b BLOB)");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO hex_par VALUES (?, ?, ?)", -2), 0) << codGetLastErrorMsg();
    // executeWithText binds the addresses of its own parameters and executes before it returns.
    // Those addresses are dead afterwards, so every further execution has to go through this
    // helper, which binds all three markers again.
    auto insert = [&](CodInt32 id, std::string text) { return executeWithText(s, id, std::move(text), 3); };
    ASSERT_EQ(insert(1, "ABFF"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(insert(2, "123"), 0) << codGetLastErrorMsg();
    // The bad digit is the third of four, so decoding has already begun when it is met. The SELECT
    // below shows that row 3 was not stored even in part.
    EXPECT_EQ(insert(3, "12Z4"), -1);
    EXPECT_EQ(codGetErrorCode(), 223u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid hex number");
    codCleanError();
    EXPECT_EQ(select("SELECT id, hex(r), hex(b) FROM hex_par ORDER BY id"),
              (Rows{{"1", "ABFF", "ABFF"}, {"2", "0123", "0123"}}));
    qacDisconnect(conn_);
}

// Values are compared through hex(v), which shows the stored byte order. For example 300 is 0x012C
// and is stored as 2C 01, and a negative value takes all eight bytes: -7.9 loses its fraction,
// becomes -7 and is stored as F9 followed by seven FF.
TEST_F(ConvertedColumnTest, BitKeepsTheBytesOfTheValue)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS bit_col");
    // This table is created near the end of the test; it is dropped here so that the later CREATE
    // does not meet one from an earlier run.
    run("DROP TABLE IF EXISTS bit_cut");
    run("CREATE TABLE bit_col (id INTEGER, v BIT)");
    // Least significant byte first, as few bytes as hold the value; a fraction is dropped.
    const struct {
        // SQL source pasted into the INSERT as it stands, quotes included, so 5 and '5' reach the
        // server as a number and as a text.
        const char* literal;
        const char* stored;
    } cases[] = {
        {"5", "05"},          {"'5'", "05"},   {"0", "00"},     {"300", "2C01"},
        {"' 42 '", "2A"},     {"7.9", "07"},   {"'-7.9'", "F9FFFFFFFFFFFFFF"},
        {"-1", "FFFFFFFFFFFFFFFF"}, {"9223372036854775807", "FFFFFFFFFFFFFF7F"}, {"X'0102'", "0102"},
    };
    int id = 0;
    for (const auto& c : cases) {
        // The ids count up from 1 in the order of the cases. Later steps rely on that: id 4 is the
        // value 300 and id 10 is X'0102'.
        run("INSERT INTO bit_col VALUES (" + std::to_string(++id) + ", " + c.literal + ")");
    }
    Rows rows = select("SELECT hex(v) FROM bit_col ORDER BY id");
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(rows[i][0], cases[i].stored) << cases[i].literal;
    }
    // The client shows the bits of the value.
    EXPECT_EQ(select("SELECT v FROM bit_col WHERE id IN (4, 10) ORDER BY id"), (Rows{{"100101100"}, {"1000000001"}}));
    // Row 1 now holds 6 instead of 5. The last check of this test looks for this 06 to prove that
    // a refused UPDATE changed nothing.
    run("UPDATE bit_col SET v = 6 WHERE id = 1");
    EXPECT_EQ(select("SELECT hex(v) FROM bit_col WHERE id = 1"), (Rows{{"06"}}));

    // A BIGINT parameter and a text parameter store the value's bytes too.
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "UPDATE bit_col SET v = ? WHERE id = 2", -2), 0) << codGetLastErrorMsg();
    // 65536 is 0x010000, the smallest value that needs a third byte, so the eight bytes bound here
    // must come out as the three bytes 00 00 01.
    CodInt64 big = 65536;
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &big, 8, 8, nullptr), 0);
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(select("SELECT hex(v) FROM bit_col WHERE id = 2"), (Rows{{"000001"}}));

    // A declared bit count keeps the low bits of every value, a parameter's bytes too.
    run("CREATE TABLE bit_cut (id INTEGER, v BIT(4))");
    // 21 is binary 10101; its low four bits are 0101, stored as 05. In the next row X'FF01' is the
    // value 0x01FF with the low byte first, so 0F remains.
    run("INSERT INTO bit_cut VALUES (1, 21)");
    run("INSERT INTO bit_cut VALUES (2, X'FF01')");
    QacStatement* cut = newStmt();
    ASSERT_EQ(qacPrepare(cut, "INSERT INTO bit_cut VALUES (3, ?)", -2), 0) << codGetLastErrorMsg();
    // Low byte first this is 0x011A. Four bits keep only the A, so the second byte disappears and
    // 0A is stored.
    CodUint8 bits[2] = {0x1A, 0x01};
    ASSERT_EQ(qacBindParameter(cut, 1, QAC_PARAM_INPUT, QAC_SQLT_BIT, bits, 2, 2, nullptr), 0);
    ASSERT_EQ(qacExecute(cut), 0) << codGetLastErrorMsg();
    EXPECT_EQ(select("SELECT hex(v) FROM bit_cut ORDER BY id"), (Rows{{"05"}, {"0F"}, {"0A"}}));

    refused("INSERT INTO bit_col VALUES (99, 'five')", 8, "type convert error : not a valid number");
    // The text is a valid number, unlike 'five', but it lies beyond 9223372036854775807. The two
    // failures therefore carry different codes.
    refused("UPDATE bit_col SET v = '1e30' WHERE id = 1", 13, "value is larger than BIGINT allowed");
    // The CASE yields NULL for every row but id 1 and max() skips NULLs, so one query gives both
    // the row count and the value of row 1.
    EXPECT_EQ(select("SELECT count(*), hex(max(CASE WHEN id = 1 THEN v END)) FROM bit_col"),
              (Rows{{std::to_string(std::size(cases)), "06"}}));
    qacDisconnect(conn_);
}

// '0012.50' is the telling case: a pass through a number would lose the leading zeros and the last
// zero and leave 12.5. typeof(x) shows in addition that the stored value itself is a text.
TEST_F(ConvertedColumnTest, XmlKeepsATextThatLooksLikeANumber)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS xml_col");
    run("CREATE TABLE xml_col (id INTEGER, x XMLTYPE)");
    run("INSERT INTO xml_col VALUES (1, '123')");
    run("INSERT INTO xml_col VALUES (2, '0012.50')");
    run("INSERT INTO xml_col VALUES (3, '<a>1</a>')");
    EXPECT_EQ(select("SELECT id, typeof(x), x || '' FROM xml_col ORDER BY id"),
              (Rows{{"1", "text", "123"}, {"2", "text", "0012.50"}, {"3", "text", "<a>1</a>"}}));
    qacDisconnect(conn_);
}

// LOB columns bound as text, read through the LOB calls: a BLOB as two hexadecimal digits a byte, as
// many bytes as the slot holds beside its terminator; a CLOB as the whole characters that fit. A cut
// value, with success-with-info asked for, makes the fetch answer 1 with error 8065.
TEST_F(ConvertedColumnTest, LobColumnsIntoTextSlotsKeepWhatFits)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS lob_txt");
    run("CREATE TABLE lob_txt (id INTEGER, b BLOB, c CLOB)");
    run("INSERT INTO lob_txt VALUES (1, X'01AB00FF10', 'a\xC3\xA9')");
    env_->returnSuccessWithInfo = COD_TRUE;
    // One width serves both columns. The BLOB has 5 bytes, so width 11 holds its 10 digits and the
    // terminator, and width 9 holds 4 bytes. The CLOB takes 3 bytes; in width 3 only 2 are free
    // after the terminator, and since its second character needs 2 bytes after the 'a', that
    // character is left out whole.
    const struct {
        CodInt32 width;
        const char* b;
        const char* c;
        QacResult ret;
    } cases[] = {
        {11, "01AB00FF10", "a\xC3\xA9", 0},
        {9, "01AB00FF", "a\xC3\xA9", 1},
        {3, "01", "a", 1},
        {1, "", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        QacStatement* q = newStmt();
        ASSERT_EQ(qacDirectExecute(q, "SELECT b, c FROM lob_txt", -2), 0) << codGetLastErrorMsg();
        char b[16];
        char t[16];
        // 77 matches none of the expected lengths, so an indicator that the fetch did not write is
        // noticed.
        CodInt32 bInd = 77;
        CodInt32 tInd = 77;
        ASSERT_EQ(qacBindColumn(q, 0, QAC_SQLT_VARCHAR, b, c.width, &bInd), 0);
        ASSERT_EQ(qacBindColumn(q, 1, QAC_SQLT_VARCHAR, t, c.width, &tInd), 0);
        CodUint32 got = 0;
        // Clears what an earlier call may have left, so that the 8065 checked below comes from
        // this fetch.
        codCleanError();
        ASSERT_EQ(qacFetch(q, &got), c.ret) << codGetLastErrorMsg();
        EXPECT_EQ(got, 1u);
        if (c.ret == 1) {
            EXPECT_EQ(codGetErrorCode(), 8065u);
        }
        EXPECT_STREQ(b, c.b);
        // The indicator gives the length of the text put into the slot, not that of the full
        // value: in width 9 it is 8 although the BLOB has 10 digits.
        EXPECT_EQ(bInd, static_cast<CodInt32>(strlen(c.b)));
        EXPECT_STREQ(t, c.c);
        EXPECT_EQ(tInd, static_cast<CodInt32>(strlen(c.c)));
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
    }
    qacDisconnect(conn_);
}

// A time stamp column keeps the digits of a second it declares (6 unless declared), rounded half
// up, a carry running on into the seconds, the minutes and the day; by a literal, an UPDATE, an
// array of bound stamps and a batch insert alike. Its description gives the digits as the precision.
TEST_F(ConvertedColumnTest, TimestampsKeepTheDigitsOfASecondTheirColumnDeclares)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS stamp_digits");
    run("CREATE TABLE stamp_digits (id INTEGER, t3 TIMESTAMP(3), t0 TIMESTAMP(0), t6 TIMESTAMP, "
        "z2 TIMESTAMP(2) WITH TIME ZONE, l1 TIMESTAMP(1) WITH LOCAL TIME ZONE)");
    // The client prints six digits of a second whatever the column keeps. Digits past the sixth
    // are cut before any rounding, so .123456789 gives .123456 in t6. Rounding to fewer digits
    // carries: .96 becomes the next full second in t0 and l1, here 29 February of a leap year, but
    // stays .96 in t3.
    const struct {
        const char* value;
        const char* t3;
        const char* t0;
        const char* t6;
        const char* z2;  // in the zone +05:30
        const char* l1;
    } cases[] = {
        {"2024-01-02 03:04:05.123456789", "2024-01-02 03:04:05.123000", "2024-01-02 03:04:05.000000",
         "2024-01-02 03:04:05.123456", "2024-01-02 03:04:05.120000", "2024-01-02 03:04:05.100000"},
        {"2024-01-02 03:04:05.1235", "2024-01-02 03:04:05.124000", "2024-01-02 03:04:05.000000",
         "2024-01-02 03:04:05.123500", "2024-01-02 03:04:05.120000", "2024-01-02 03:04:05.100000"},
        {"2024-12-31 23:59:59.9995", "2025-01-01 00:00:00.000000", "2025-01-01 00:00:00.000000",
         "2024-12-31 23:59:59.999500", "2025-01-01 00:00:00.000000", "2025-01-01 00:00:00.000000"},
        {"2024-02-28 23:59:59.45", "2024-02-28 23:59:59.450000", "2024-02-28 23:59:59.000000",
         "2024-02-28 23:59:59.450000", "2024-02-28 23:59:59.450000", "2024-02-28 23:59:59.500000"},
        {"2024-02-28 23:59:59.96", "2024-02-28 23:59:59.960000", "2024-02-29 00:00:00.000000",
         "2024-02-28 23:59:59.960000", "2024-02-28 23:59:59.960000", "2024-02-29 00:00:00.000000"},
        {"1969-12-31 23:59:59.5", "1969-12-31 23:59:59.500000", "1970-01-01 00:00:00.000000",
         "1969-12-31 23:59:59.500000", "1969-12-31 23:59:59.500000", "1969-12-31 23:59:59.500000"},
        {"2024-01-02 03:04:05", "2024-01-02 03:04:05.000000", "2024-01-02 03:04:05.000000",
         "2024-01-02 03:04:05.000000", "2024-01-02 03:04:05.000000", "2024-01-02 03:04:05.000000"},
    };
    constexpr size_t kRows = std::size(cases);
    // The zone offset in minutes: 5 * 60 + 30 = 330, the same +05:30 that zoned() writes into the
    // literals.
    constexpr CodInt16 kZone = 330;
    auto literal = [](const char* v) { return std::string("TIMESTAMP '") + v + "'"; };
    auto zoned = [](const char* v) { return std::string("TIMESTAMP '") + v + " +05:30'"; };
    int id = 0;
    for (const auto& c : cases) {
        ++id;
        std::string l = literal(c.value);
        run("INSERT INTO stamp_digits VALUES (" + std::to_string(id) + ", " + l + ", " + l + ", " + l + ", " +
            zoned(c.value) + ", " + l + ")");
        // The UPDATE path starts from a row whose stamps were never given, so the values found
        // later under ids 101 and up can only come from the SET below.
        run("INSERT INTO stamp_digits (id) VALUES (" + std::to_string(100 + id) + ")");
        run("UPDATE stamp_digits SET t3 = " + l + ", t0 = " + l + ", t6 = " + l + ", z2 = " + zoned(c.value) +
            ", l1 = " + l + " WHERE id = " + std::to_string(100 + id));
    }
    // The client's stamps hold microseconds: digits beyond the sixth are gone before they are sent.
    std::vector<CodInt32> ids(kRows);
    std::vector<QacTimestampInside> stamps(kRows), zones(kRows);
    for (size_t i = 0; i < kRows; i++) {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
        char frac[16] = {0};
        // Six fields are enough, because the last case has no fraction. The width 15 leaves the
        // last byte of frac for the terminator.
        ASSERT_GE(sscanf(cases[i].value, "%d-%d-%d %d:%d:%d.%15[0-9]", &y, &mo, &d, &h, &mi, &sec, frac), 6);
        std::string f(frac);
        // Makes the fraction a count of microseconds: "5" is padded to "500000", and "123456789"
        // is cut to "123456".
        f.resize(6, '0');
        CodDateStruct ds{};
        ds.year = CodUint16(y);
        ds.month = CodUint8(mo);
        ds.day = CodUint8(d);
        ds.hour = CodUint16(h);
        ds.minute = CodUint8(mi);
        ds.second = CodUint8(sec);
        ds.fraction = CodUint32(std::stoul(f));
        CodDate stamp = 0;
        codGetDate(&stamp, &ds);
        // Each way of storing has its own block of ids: from 1 by literal, from 101 by UPDATE,
        // from 201 by bound array and from 301 by batch insert.
        ids[i] = CodInt32(200 + i + 1);
        stamps[i] = {stamp, 0, 0};
        zones[i] = {stamp, kZone, 0};
    }
    // Shared by the prepared INSERT and the batch insert. The arrays are bound by address, so they
    // must stay in place until the execute. Each element of stamps and zones takes 12 bytes, which
    // is the step from one row's value to the next.
    auto bindStamps = [&](QacStatement* s) {
        ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, ids.data(), 4, 4, nullptr), 0);
        for (QacUint16 p : {2, 3, 4}) {
            ASSERT_EQ(qacBindParameter(s, p, QAC_PARAM_INPUT, QAC_SQLT_TIMESTAMP, stamps.data(), 12, 12, nullptr), 0);
        }
        ASSERT_EQ(qacBindParameter(s, 5, QAC_PARAM_INPUT, QAC_SQLT_TIMESTAMP_TZ, zones.data(), 12, 12, nullptr), 0);
        ASSERT_EQ(qacBindParameter(s, 6, QAC_PARAM_INPUT, QAC_SQLT_TIMESTAMP_LTZ, stamps.data(), 12, 12, nullptr),
                  0);
        s->attr.paramsetSize = CodUint32(kRows);
    };
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO stamp_digits VALUES (?, ?, ?, ?, ?, ?)", -2), 0) << codGetLastErrorMsg();
    bindStamps(s);
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s->ackExec.affectedRows, kRows);
    // The same stamps by a batch insert.
    for (size_t i = 0; i < kRows; i++) {
        ids[i] = CodInt32(300 + i + 1);
    }
    QacStatement* batch = newStmt();
    // The batch insert is given a table name instead of an INSERT statement; the six bound
    // parameters supply the table's columns in order.
    ASSERT_EQ(qacBatchInsertPrepare(batch, "STAMP_DIGITS"), 0) << codGetLastErrorMsg();
    bindStamps(batch);
    ASSERT_EQ(qacBatchInsertExecute(batch), 0) << codGetLastErrorMsg();

    for (int base : {0, 100, 200, 300}) {
        // Half-open id ranges separate the four blocks: base 100 takes 101 to 200, so rows 101 to
        // 107 are compared with the same expectations as rows 1 to 7.
        Rows rows = select("SELECT t3, t0, t6, z2, l1 FROM stamp_digits WHERE id > " + std::to_string(base) +
                           " AND id <= " + std::to_string(base + 100) + " ORDER BY id");
        ASSERT_EQ(rows.size(), kRows) << base;
        for (size_t i = 0; i < kRows; i++) {
            SCOPED_TRACE(std::string(cases[i].value) + " from " + std::to_string(base));
            EXPECT_EQ(rows[i], (std::vector<std::string>{cases[i].t3, cases[i].t0, cases[i].t6,
                                                         std::string(cases[i].z2) + " +05:30", cases[i].l1}));
        }
    }
    // The stored value is the rounded one: it is found by it.
    EXPECT_EQ(select("SELECT count(*) FROM stamp_digits WHERE t3 = TIMESTAMP '2024-01-02 03:04:05.124'"),
              (Rows{{"4"}}));

    // A round-up past the last second of the range is refused and stores nothing.
    refused("INSERT INTO stamp_digits (id, t3) VALUES (400, TIMESTAMP '9999-12-31 23:59:59.9995')", 507,
            "date/timestamp value overflow");
    EXPECT_EQ(select("SELECT count(*) FROM stamp_digits WHERE id = 400"), (Rows{{"0"}}));
    // .9994 rounds down to .999 and needs no carry, so the last second of the range itself can
    // still be stored.
    run("INSERT INTO stamp_digits (id, t3) VALUES (401, TIMESTAMP '9999-12-31 23:59:59.9994')");
    EXPECT_EQ(select("SELECT t3 FROM stamp_digits WHERE id = 401"), (Rows{{"9999-12-31 23:59:59.999000"}}));

    // A column added later declares its digits the same way, before WITH TIME ZONE too.
    run("ALTER TABLE stamp_digits ADD z1 TIMESTAMP(1) WITH TIME ZONE");
    run("UPDATE stamp_digits SET z1 = TIMESTAMP '2024-01-02 03:04:05.16 +01:00' WHERE id = 1");
    EXPECT_EQ(select("SELECT z1 FROM stamp_digits WHERE id = 1"), (Rows{{"2024-01-02 03:04:05.200000 +01:00"}}));

    QacStatement* q = newStmt();
    // The statement is prepared but not executed; the column descriptions are available from then
    // on. The digits array follows the order of the select list, with the added column z1 last.
    ASSERT_EQ(qacPrepare(q, "SELECT t3, t0, t6, z2, l1, z1 FROM stamp_digits", -2), 0) << codGetLastErrorMsg();
    const CodUint8 digits[] = {3, 0, 6, 2, 1, 1};
    for (QacUint16 c = 0; c < std::size(digits); c++) {
        QacColumnDesc desc{};
        ASSERT_EQ(qacDescribeCol2(q, c, &desc), 0) << codGetLastErrorMsg();
        EXPECT_EQ(desc.precision, digits[c]) << desc.name;
    }
    qacDisconnect(conn_);
}

// The same conversions must hold for statements the server runs from a file while it starts,
// before any client has logged in. The fixture is a start option, so the test needs servers of its
// own.
TEST_F(ConvertedColumnTest, AFixtureFileStoresConvertedValues)
{
    std::string path = std::string(testing::TempDir()) + "/converted_fixture.sql";
    {
        // The inner block closes the stream before the server starts, so the whole text is on disk
        // when the server reads it.
        std::ofstream f(path);
        f << "CREATE TABLE conv_fix (id INTEGER, r RAW(4), b BLOB, v BIT, x XMLTYPE);\n"
             "INSERT INTO conv_fix VALUES (1, 'ABFF', '0102', 5, '007');\n"
             "UPDATE conv_fix SET b = 'beef' WHERE id = 1;\n";
    }
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fixture", path}));
    login(server);
    EXPECT_EQ(select("SELECT hex(r), hex(b), hex(v), x || '' FROM conv_fix"), (Rows{{"ABFF", "BEEF", "05", "007"}}));
    qacDisconnect(conn_);
    server.stop();

    // A fixture row that is no hexadecimal text keeps the server from coming up.
    {
        // Opening the path again empties the file, so the second server sees only these two
        // statements.
        std::ofstream f(path);
        f << "CREATE TABLE conv_fix (id INTEGER, r RAW(4));\nINSERT INTO conv_fix VALUES (1, 'ABFG');\n";
    }
    // Inside this test the name now means the server and hides the fixture's refused() helper.
    ZorTestServer refused;
    EXPECT_FALSE(refused.start({"--fixture", path}));
    std::remove(path.c_str());
}

}  // namespace
