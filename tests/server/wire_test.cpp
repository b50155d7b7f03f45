// The server's own framing, rewriting pass, type catalogue and login crypto, against bytes written
// out by hand and ciphertexts made with the openssl tool.
#include <gtest/gtest.h>

#include "zts_auth.h"
#include "zts_sql.h"
#include "zts_wire.h"

namespace {

using zts::OutPacket;
using zts::Reader;
using zts::RowValue;
using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "40d0" gives 0x40, 0xD0; a single digit left at the end is
// dropped by the loop condition.
Bytes fromHex(const std::string& hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return b;
}

// Makes the same packet in both orders. The length in the head, the u16 and the u32 turn with the
// order, while the row value keeps its low byte first.
TEST(ServerWire, HeadAndFieldsFollowTheAnnouncedOrderRowValuesStayLittleEndian)
{
    for (bool big : {false, true}) {
        OutPacket p(64, big);
        p.begin(zts::CMD_FETCH, 1, 2);
        ASSERT_TRUE(p.u16(0x0102));
        ASSERT_TRUE(p.u32(0x03040506));
        ASSERT_TRUE(p.rowU32(1));
        Bytes got = p.finish();
        // The total of 19 is the 8-byte head, 2 and 4 bytes of fields, and 5 for the row value,
        // which is its length byte 4 and then the four bytes of the number. The second half of the
        // head reads 5, 1, 0, 2 in both orders.
        Bytes want = big ? Bytes{0, 0, 0, 19, 5, 1, 0, 2, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 4, 1, 0, 0, 0}
                         : Bytes{19, 0, 0, 0, 5, 1, 0, 2, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 4, 1, 0, 0, 0};
        EXPECT_EQ(got, want) << "big " << big;
    }
}

TEST(ServerWire, RowBytesShortLongNullAndNoRoom)
{
    // The capacity is exactly the head and the two values: 252 bytes take one length byte (253 in
    // all), and 253 bytes take a marker and a two-byte length (256 in all). One byte less and the
    // second rowBytes would not fit.
    OutPacket p(8 + 253 + 256, false);
    p.begin(zts::CMD_EXECUTE);
    std::string s252(252, 'a'), s253(253, 'b');
    ASSERT_TRUE(p.rowBytes(s252.data(), 252));
    EXPECT_EQ(p.size(), 8u + 253u);
    EXPECT_EQ(p.bytes()[8], 252);
    ASSERT_TRUE(p.rowBytes(s253.data(), 253));
    EXPECT_EQ(p.size(), 8u + 253u + 256u);
    // The second value starts at 8 + 253 = 261. The first 253 is the marker of a long value, and
    // 253, 0 is its length, low byte first.
    EXPECT_EQ(Bytes(p.bytes().begin() + 261, p.bytes().begin() + 264), (Bytes{253, 253, 0}));
    // Full: nothing written, false.
    EXPECT_FALSE(p.rowNull());
    // Even an empty value needs its length byte, so it is refused too, and the size below shows
    // that no part of it was left behind.
    EXPECT_FALSE(p.rowBytes("", 0));
    EXPECT_EQ(p.size(), 8u + 253u + 256u);

    OutPacket q(16, false);
    q.begin(zts::CMD_EXECUTE);
    ASSERT_TRUE(q.rowNull());
    ASSERT_TRUE(q.rowBytes("", 0));
    // NULL is the single byte 255 and an empty string the length 0, so the two stay distinct on
    // the wire.
    EXPECT_EQ(Bytes(q.bytes().begin() + 8, q.bytes().end()), (Bytes{255, 0}));
}

// The record is three 32-bit numbers, a 32-bit text length and the text: 8 + 12 + 4 + 4 = 28
// bytes. 2012 is 0x07DC, which shows the byte order, and the -1 given to begin becomes the single
// byte 0xFF.
TEST(ServerWire, ErrorRecordInBothOrders)
{
    OutPacket le(64, false), be(64, true);
    for (OutPacket* p : {&le, &be}) {
        p->begin(zts::CMD_DIRECT_EXECUTE, -1);
        ASSERT_TRUE(p->errorRecord(2, 7, 2012, "gone"));
    }
    EXPECT_EQ(le.finish(), (Bytes{28, 0, 0, 0, 12, 0xFF, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 0xDC, 0x07, 0, 0, 4, 0, 0, 0,
                                  'g', 'o', 'n', 'e'}));
    EXPECT_EQ(be.finish(), (Bytes{0, 0, 0, 28, 12, 0xFF, 0, 0, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0x07, 0xDC, 0, 0, 0, 4,
                                  'g', 'o', 'n', 'e'}));
}

TEST(ServerWire, ReaderStopsAtTheEndAndMovesNothingOnFailure)
{
    // A long row value whose length (server order, big-endian here) runs past the body.
    Bytes body = {0x00, 0x05, 253, 0x00, 0x09, 'a', 'b'};
    Reader r(body.data(), body.size(), true);
    uint16_t v;
    ASSERT_TRUE(r.u16(v));
    EXPECT_EQ(v, 5);
    RowValue rv;
    // The marker 253 announces 9 bytes and only 2 follow. The reader must come back to offset 2,
    // before the marker, and not stay behind the length it has already looked at.
    EXPECT_FALSE(r.row(rv));
    EXPECT_EQ(r.offset(), 2u);
    uint64_t w;
    // Five bytes are left and eight are needed, so a plain field fails in the same way, with the
    // offset kept.
    EXPECT_FALSE(r.u64(w));
    EXPECT_EQ(r.offset(), 2u);

    // One byte each for NULL (255) and a streamed value (254), then a short value of two bytes;
    // the fourth read finds the end of the data.
    Bytes rows = {255, 254, 2, 'x', 'y'};
    Reader r2(rows.data(), rows.size(), false);
    ASSERT_TRUE(r2.row(rv));
    EXPECT_EQ(rv.kind, RowValue::Null);
    ASSERT_TRUE(r2.row(rv));
    EXPECT_EQ(rv.kind, RowValue::Stream);
    ASSERT_TRUE(r2.row(rv));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rv.data), rv.size), "xy");
    EXPECT_FALSE(r2.row(rv));
}

// Each case is compared as whole text, so blanks count: what the pass removes or replaces can
// leave double blanks in the expected output, as after EXPLAIN QUERY PLAN.
TEST(ServerSql, RewritingPass)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The 20-digit numbers exceed SQLite's 64-bit integers and would lose digits as floating
    // point, so they become quoted text, while the 15-digit one stays. A minus after a comma is a
    // sign and goes inside the quotes; after the operand a it is a subtraction and becomes
    // zts_sub.
    const Case cases[] = {
        {"SELECT * FROM sysdba.dept", "SELECT * FROM dept"},
        {"SELECT d.dname FROM \"SYSDBA\".dept d", "SELECT d.dname FROM dept d"},
        {"SELECT t.x FROM other.t", "SELECT t.x FROM other.t"},
        {"SELECT 'sysdba.dept' FROM dual", "SELECT 'sysdba.dept' FROM dual"},
        {"INSERT INTO t VALUES (12345678901234567890, -99999999999999999999, 123456789012345)",
         "INSERT INTO t VALUES ('12345678901234567890', '-99999999999999999999', 123456789012345)"},
        {"SELECT a - 12345678901234567890 FROM t", "SELECT zts_sub(a , '12345678901234567890') FROM t"},
        {"CREATE TABLE t (n NUMBER(38), m number, c VARCHAR2(5))",
         "CREATE TABLE t (n NUMBER TEXT(38) COLLATE zts_number CONSTRAINT \"zts_num:n\" CHECK (zts_is_number(n, 38, 0)), "
         "m number TEXT COLLATE zts_number CONSTRAINT \"zts_num:m\" CHECK (zts_is_number(m)), "
         "c VARCHAR2(5) CONSTRAINT \"zts_len:c\" CHECK (length(CAST(c AS BLOB)) <= 5))"},
        {"CREATE TABLE t (id INT PRIMARY KEY, \"d\" DATE, s VARCHAR(3 CHAR) NOT NULL, PRIMARY KEY (id))",
         "CREATE TABLE t (id INT CONSTRAINT \"zts_int:INTEGER:id\" CHECK (zts_is_number(\"id\") AND "
         "(typeof(\"id\") NOT IN ('integer', 'real') OR \"id\" <= 2147483647)) CONSTRAINT \"zts_intlo:INTEGER:id\" "
         "CHECK (typeof(\"id\") NOT IN ('integer', 'real') OR \"id\" >= -2147483648) NOT NULL PRIMARY KEY, "
         "\"d\" DATE CONSTRAINT \"zts_date:d\" CHECK (\"d\" IS NULL OR zts_is_date(\"d\")), "
         "s VARCHAR CHARLEN(12 ) CONSTRAINT \"zts_len:s\" CHECK (length(s) <= 3) NOT NULL, PRIMARY KEY (id))"},
        // Arithmetic becomes exact calls in SQLite's order: * and / before + and -, left to right,
        // unary signs first; next to what the operands cannot be told from, it stays.
        {"SELECT a / b, a/-2, x/(y+1), x / f(y) * 2, t.a / s.b, 1 / '3' FROM t",
         "SELECT zts_div(a , b), zts_div(a,-2), zts_div(x,(zts_add(y,1))), zts_mul(zts_div(x , f(y)) , 2), "
         "zts_div(t.a , s.b), zts_div(1 , '3') FROM t"},
        {"SELECT a + b * c - -d, (a - b) - c, -x.y * 2, :p1 + ?, nvl(a, 0) + 1 FROM t WHERE n * 1000 > 5",
         "SELECT zts_sub(zts_add(a , zts_mul(b , c)) , zts_neg(d)), zts_sub((zts_sub(a , b)) , c), "
         "zts_mul(zts_neg(x.y) , 2), zts_add(:p1 , ?), zts_add(nvl(a, 0) , 1) FROM t WHERE zts_mul(n , 1000) > 5"},
        {"SELECT COUNT(*), t.*, a || b + 1, CASE WHEN a > 0 THEN a END - 1, d + INTERVAL '1' DAY, j->'x' FROM t",
         "SELECT COUNT(*), t.*, a || b + 1, CASE WHEN a > 0 THEN a END - 1, d + INTERVAL '1' DAY, j->'x' FROM t"},
        {"CREATE VIEW v AS SELECT a / b FROM t", "CREATE VIEW v AS SELECT a / b FROM t"},
        {"CREATE TABLE t (b VARCHAR2(4 BYTE))",
         "CREATE TABLE t (b VARCHAR2(4 ) CONSTRAINT \"zts_len:b\" CHECK (length(CAST(b AS BLOB)) <= 4))"},
        {"SELECT CAST(x AS NUMBER) FROM t", "SELECT CAST(x AS NUMBER) FROM t"},
        // SQLite takes a type's numbers after its last word only.
        {"ALTER TABLE t ADD z TIMESTAMP(2) WITH TIME ZONE", "ALTER TABLE t ADD z TIMESTAMP WITH TIME ZONE(2)"},
        {"ALTER TABLE t ADD l TIMESTAMP (0) WITH LOCAL TIME ZONE NOT NULL",
         "ALTER TABLE t ADD l TIMESTAMP  WITH LOCAL TIME ZONE(0) NOT NULL"},
        // Date literals take the form bound dates are kept in, so that the two compare equal.
        {"SELECT DATE '2024-01-02', TIMESTAMP '2024-01-02 03:04:05.5', TIMESTAMP '2024-01-02T03:04' FROM dual",
         "SELECT  '2024-01-02 00:00:00',  '2024-01-02 03:04:05.500000',  '2024-01-02 03:04:00' FROM dual"},
        {"SELECT TIMESTAMP '2024-01-02 03:04:05 +08:00' FROM dual",
         "SELECT  '2024-01-02 03:04:05 +08:00' FROM dual"},
        {"SELECT TIMESTAMP '2024-01-02 03:04:05 -12:00', TIMESTAMP '0001-01-01 00:00:00.5 -03:30' FROM dual",
         "SELECT  '2024-01-02 03:04:05 -12:00',  '0001-01-01 00:00:00.5 -03:30' FROM dual"},
        {"EXPLAIN PLAN FOR SELECT 1", "EXPLAIN QUERY PLAN   SELECT 1"},
        {"explain select 1", "EXPLAIN QUERY PLAN select 1"},
        {"-- sysdba.dept\nSELECT 1", "-- sysdba.dept\nSELECT 1"},
    };
    for (const Case& c : cases) {
        // The list names the schemas whose prefix is taken off, whatever the case and with or
        // without quotes; "other" is not in it, so other.t keeps its prefix.
        EXPECT_EQ(zts::rewriteSql(c.in, {"SYSDBA", "DEMO"}).sql, c.out) << c.in;
    }
    // Literals of days that do not exist are refused where they stand.
    const struct {
        const char* in;
        // The offset is that of the opening quote: "SELECT " and "DATE " are 7 + 5 = 12
        // characters. Zero is free to mean accepted because the keyword always stands before the
        // quote.
        size_t at;  // 0: accepted
    } literals[] = {
        {"SELECT DATE '2024-02-29' FROM dual", 0},
        {"SELECT DATE '2023-02-29' FROM dual", 12},
        {"SELECT DATE '2024-02-30' FROM dual", 12},
        {"SELECT 1 FROM dual WHERE d = DATE '2024-13-01'", 34},
        {"SELECT TIMESTAMP '2024-04-31 10:00:00' FROM dual", 17},
        {"SELECT TIMESTAMP '2024-04-30 24:00:00' FROM dual", 17},
        {"SELECT TIMESTAMP '2024-04-30 23:59:59.5' FROM dual", 0},
    };
    for (const auto& l : literals) {
        zts::Rewritten rw = zts::rewriteSql(l.in, {});
        // errorAt counts only when there is an error text, so an accepted literal is compared as
        // 0.
        EXPECT_EQ(rw.error.empty() ? 0 : rw.errorAt, l.at) << l.in;
    }
}

// SQLite names a column after the rewritten text, which the client never wrote. sourceText has to
// lead that name back to the client's own words, so zts_div(7,2) gives 7/2, while an alias or a
// plain column name comes back as it is.
TEST(ServerSql, HeadingsAreTheSelectItemsAsWritten)
{
    const struct {
        const char* in;
        const char* span;  // as SQLite names the column
        const char* heading;
    } cases[] = {
        {"SELECT SYSDATE FROM dual", "strftime('%Y-%m-%d %H:%M:%f','now','localtime')", "SYSDATE"},
        {"SELECT 7/2, x FROM t", "zts_div(7,2)", "7/2"},
        {"SELECT 7/2, x FROM t", "x", "x"},
        {"SELECT a   /  (b + 1) AS q FROM t", "q", "q"},
        {"SELECT statistic# FROM v$sql_trace", "\"statistic#\"", "statistic#"},
    };
    for (const auto& c : cases) {
        zts::Rewritten rw = zts::rewriteSql(c.in, {});
        EXPECT_EQ(rw.sourceText(c.in, c.span), c.heading) << c.in;
    }
}

TEST(ServerSql, ErrorOffsetsMapBackToTheClientsText)
{
    std::string in = "SELECT *\nFROM sysdba.nothing";
    zts::Rewritten rw = zts::rewriteSql(in, {"SYSDBA"});
    ASSERT_EQ(rw.sql, "SELECT *\nFROM nothing");
    size_t at = rw.sql.find("nothing");
    uint32_t line, column;
    zts::lineColumn(in, rw.sourceOffset(at), line, column);
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(column, 13u);
}

// The kind comes from the first words, past blanks and comments and in either case. ALTER needs a
// second word, since ALTER SESSION has a kind of its own, and an empty text is K_UNKNOWN.
TEST(ServerSql, KindsAndStatementSplitting)
{
    EXPECT_EQ(zts::sqlKind("  select 1"), zts::K_QUERY);
    EXPECT_EQ(zts::sqlKind("/* c */ WITH a AS (SELECT 1) SELECT * FROM a"), zts::K_WITH);
    EXPECT_EQ(zts::sqlKind("alter session set x = 1"), zts::K_ALTER_SESSION);
    EXPECT_EQ(zts::sqlKind("ALTER TABLE t ADD c INT"), zts::K_ALTER);
    EXPECT_EQ(zts::sqlKind("BEGIN NULL; END;"), zts::K_ANONYMOUS_BLOCK);
    EXPECT_EQ(zts::sqlKind("GRANT x"), zts::K_GRANT);
    EXPECT_EQ(zts::sqlKind(""), zts::K_UNKNOWN);
    // Semicolons inside quotes or parentheses do not split. The separators go but the blanks
    // around a statement stay, and the comment after the last semicolon makes no fourth part.
    auto parts = zts::splitStatements("a; 'x;y' ; (b;c);  -- done\n");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "a");
    EXPECT_EQ(parts[1], " 'x;y' ");
    EXPECT_EQ(parts[2], " (b;c)");
}

// Reads type, size, precision and scale out of a column's declared type, including the forms the
// rewriting pass produces, such as a time zone type with its digits after the last word.
TEST(ServerSql, DeclaredTypeCatalogue)
{
    struct Case {
        const char* decl;
        uint8_t type;
        uint16_t size;
        uint8_t precision;
        int8_t scale;
    };
    // A bare NUMBER has scale -128, which tells it from NUMBER(38) with scale 0. A bare TIMESTAMP
    // gets precision 6, but an explicit 0 is kept. An unknown name falls back to T_VARCHAR of
    // 4000, and upper or lower case makes no difference.
    const Case cases[] = {
        {"NUMBER BLOB(38)", zts::T_NUMBER, 18, 38, 0}, {"number blob(7,2)", zts::T_NUMBER, 18, 7, 2},
        {"NUMBER", zts::T_NUMBER, 18, 0, -128},        {"INTEGER", zts::T_INTEGER, 4, 0, 0},
        {"BIGINT", zts::T_BIGINT, 8, 0, 0},            {"VARCHAR2(14)", zts::T_VARCHAR, 14, 0, 0},
        {"CHAR(3)", zts::T_CHAR, 3, 0, 0},             {"DATE", zts::T_DATE, 8, 0, 0},
        {"TIMESTAMP", zts::T_TIMESTAMP, 8, 6, 0},      {"RAW(16)", zts::T_RAW, 16, 0, 0},
        {"TIMESTAMP(0)", zts::T_TIMESTAMP, 8, 0, 0},   {"TIMESTAMP WITH TIME ZONE(3)", zts::T_TIMESTAMP_TZ, 10, 3, 0},
        {"TIMESTAMP WITH LOCAL TIME ZONE(9)", zts::T_TIMESTAMP_LTZ, 8, 9, 0},
        {"DOUBLE", zts::T_DOUBLE, 8, 0, 0},            {"whatever", zts::T_VARCHAR, 4000, 0, 0},
        {"CLOB", zts::T_CLOB, 4000, 0, 0},             {"nclob", zts::T_NCLOB, 4000, 0, 0},
        {"BLOB", zts::T_BLOB, 4000, 0, 0},             {"JSON", zts::T_JSON, 4000, 0, 0},
        {"XMLTYPE", zts::T_XML, 4000, 0, 0},           {"TEXT", zts::T_VARCHAR, 65534, 0, 0},
    };
    for (const Case& c : cases) {
        zts::ColType t = zts::typeFromDecl(c.decl);
        EXPECT_EQ(t.type, c.type) << c.decl;
        EXPECT_EQ(t.size, c.size) << c.decl;
        EXPECT_EQ(t.precision, c.precision) << c.decl;
        EXPECT_EQ(t.scale, c.scale) << c.decl;
    }
}

// The expected bytes come from another implementation, so an error made the same way in
// enciphering and deciphering would still show. The first argument chooses the direction, true for
// enciphering.
TEST(ServerAuth, CiphersMatchTheOpensslTool)
{
    std::string out;
    ASSERT_TRUE(zts::aesCbcZero(true, "0123456789ABCDEF", "ABCDEF0123456789", out));
    // A text of exactly 16 bytes gives 16 bytes, with no block of filling added.
    EXPECT_EQ(Bytes(out.begin(), out.end()), fromHex("40d0157c3e009279b735630bcb1389b3"));
    // A short last block is filled with zero bytes; deciphering stops at the first zero.
    ASSERT_TRUE(zts::aesCbcZero(true, "0123456789ABCDEFxyz", "pw", out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), fromHex("7e1964c25455790c00c48f6b1c011ccf"));
    std::string back;
    // The text was enciphered with a 19-character key and is read back with its first 16
    // characters, so only those 16 take part.
    ASSERT_TRUE(zts::aesCbcZero(false, "0123456789ABCDEF", out, back));
    EXPECT_EQ(back, "pw");
    // Five bytes are not a whole number of 16-byte blocks, so deciphering has to refuse them.
    EXPECT_FALSE(zts::aesCbcZero(false, "0123456789ABCDEF", "short", back));
    // PKCS#7 always adds filling, so here a full 16-byte text grows by a whole block to 32 bytes.
    ASSERT_TRUE(zts::sm4CbcPkcs7(true, "0123456789ABCDEF", "ABCDEF0123456789", out));
    EXPECT_EQ(Bytes(out.begin(), out.end()),
              fromHex("eef09a0eb48850ac60f949262293f5726c6cc1eef7d8772e77752cb9d0a4e154"));
}

// Plays both sides of the login for each fixture user: the server code makes the challenge, the
// loop computes the client's answer from the password, and checkAnswer must take that answer and
// refuse a changed one. The users differ in digest scheme and cipher, so each branch below needs a
// user of its kind in the file.
TEST(ServerAuth, FixtureDigestsMadeByTheOpensslToolVerify)
{
    zts::Users users;
    std::string err;
    ASSERT_TRUE(users.load(ZTS_FIXTURE_DIR "/users.conf", err)) << err;
    struct Case {
        const char* user;
        const char* password;
    };
    const Case cases[] = {{"SYSDBA", "demo_Pass1"}, {"guomi", "sm_Pass2"},      {"SHAONE", "old_Pass3"},
                          {"PLAINUSER", "plain_Pass4"}, {"SM4SHA", "four_Pass5"}, {"PLAINSYM", "sym_Pass6"}};
    for (const Case& c : cases) {
        zts::User u;
        ASSERT_TRUE(users.find(c.user, u)) << c.user;
        zts::Challenge ch;
        ASSERT_TRUE(zts::makeChallenge(&u, ch)) << c.user;
        // The client's side: salted digest, then the answer under the challenge's key material.
        std::string key = zts::saltedDigest(u.scheme, c.password, ch.salt);
        std::string answer;
        // With Sm4 the digest itself is the key and the challenge's secretKey is the text to
        // encipher. With Plain the password goes as it is. Otherwise the digest first opens
        // secretKey, and the secret inside is the key that enciphers the password.
        if (u.sym == zts::Sym::Sm4) {
            ASSERT_TRUE(zts::sm4CbcPkcs7(true, key, ch.secretKey, answer));
        } else if (u.sym == zts::Sym::Plain) {
            answer = c.password;
        } else {
            std::string secret;
            ASSERT_TRUE(zts::aesCbcZero(false, key, ch.secretKey, secret));
            ASSERT_TRUE(zts::aesCbcZero(true, secret, c.password, answer));
        }
        EXPECT_TRUE(zts::checkAnswer(ch, reinterpret_cast<const uint8_t*>(answer.data()), answer.size())) << c.user;
        std::string wrong = answer;
        // Flipping one bit keeps the length, so the refusal must come from the content and not
        // from a size check.
        wrong[0] = char(wrong[0] ^ 1);
        EXPECT_FALSE(zts::checkAnswer(ch, reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size())) << c.user;
    }
    // An unknown user gets a challenge like any other and never passes.
    zts::Challenge decoy;
    // A null user stands for a name that was not found. The challenge must still be made, with a
    // 20-byte salt, so that the login can go on to its answer and fail there.
    ASSERT_TRUE(zts::makeChallenge(nullptr, decoy));
    EXPECT_EQ(decoy.salt.size(), 20u);
    EXPECT_FALSE(zts::checkAnswer(decoy, reinterpret_cast<const uint8_t*>("x"), 1));
}

}  // namespace
