// zortestd's answers as the client relies on them: login in every scheme, version refusal,
// expired password, statements, parameters, errors and warnings, output, rows across packets,
// byte order, cancel, the rewriting pass and its refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "number/oxi_number.h"
#include "number/oxi_number_data.h"
#include "number/oxi_number_text.h"
#include <openssl/ecdsa.h>
#include <openssl/pem.h>

#include "server/protocol_client.h"
#include "string/oxi_ascii_number.h"
#include "support/zortestd_fixture.h"

namespace {

// The server shared by the tests that need no options of their own. Rows and tables left on it are
// seen by whatever runs later, so tests that add rows to the fixture's tables delete them again.
uint16_t port() { return sharedTestServer().port(); }

// Turns the encoded bytes of a NUMBER value into decimal text. Comparing texts keeps all 38
// digits, which no built-in number type would. Null and undecodable bytes become marker texts, so
// a wrong value fails the comparison with something readable.
std::string numberText(const std::optional<Bytes>& v)
{
    if (!v) {
        return "<null>";
    }
    CodNumber n{};
    // The cast is needed because CodBytes holds a pointer to writable bytes; here it serves as
    // input for decoding.
    CodBytes b{const_cast<uint8_t*>(v->data()), uint32_t(v->size()), 0};
    char buf[128];
    if (codDecodeNumber(&b, &n) != 0 || codNumber2Str(&n, nullptr, nullptr, buf, sizeof buf) != 0) {
        return "<bad number>";
    }
    return buf;
}

// The reverse of numberText: a decimal text becomes a row value ready to append to a request, the
// length byte first and the encoded digits after it. The size starts at 0 and is set by the
// encoder.
Bytes numberParam(const char* text)
{
    CodNumber n{};
    CodText t{const_cast<char*>(text), uint32_t(strlen(text)), 0};
    EXPECT_EQ(asciiNumberFromText(&t, &n), 0);
    uint8_t data[24];
    CodBytes b{data, 0, 0};
    codNumberEncode(&n, &b);
    Bytes out{uint8_t(b.size)};
    out.insert(out.end(), data, data + b.size);
    return out;
}

TEST(ServerLogin, EverySchemeAndAnswerOfTheFixtureUsers)
{
    struct Case {
        const char* user;
        const char* password;
    };
    // The fixture's users differ in how their password is checked, so going through them covers
    // the login schemes. The last one is written in lower case, while other tests log the same
    // user in as DEMO.
    const Case cases[] = {{"SYSDBA", "demo_Pass1"}, {"GUOMI", "sm_Pass2"},      {"SHAONE", "old_Pass3"},
                          {"PLAINUSER", "plain_Pass4"}, {"SM4SHA", "four_Pass5"}, {"PLAINSYM", "sym_Pass6"},
                          {"demo", "demo"}};
    for (const Case& c : cases) {
        TestClient ok;
        EXPECT_TRUE(ok.login(port(), c.user, c.password)) << c.user;
        EXPECT_NE(ok.sid, 0) << c.user;
        TestClient bad;
        // One character more than the right password must be refused with the same code and text
        // whichever scheme the user has.
        EXPECT_FALSE(bad.login(port(), c.user, std::string(c.password) + "x")) << c.user;
        AckError e = bad.error(bad.lastAck);
        EXPECT_EQ(e.code, 2143u) << c.user;
        EXPECT_EQ(e.msg, "invalid username/password, login denied") << c.user;
    }
    TestClient unknown;
    EXPECT_FALSE(unknown.login(port(), "NOBODY", "x"));
    // A name that does not exist gets the code of a wrong password, so the code does not tell
    // which of the two was wrong.
    EXPECT_EQ(unknown.error(unknown.lastAck).code, 2143u);
    // The packet trace now holds the PLAIN schemes' passwords as they came: its owner's alone.
    std::error_code ec;
    // The permission bits are compared for equality: a single read bit for group or others makes
    // this fail, not only write access.
    auto perms = std::filesystem::status(sharedTestServer().tracePath(), ec).permissions();
    ASSERT_FALSE(ec);
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Started without a users file, the server refuses every login and the client hears no more than
// that: the server's log says why. A wrong password where there are users gets no such reason.
TEST(ServerLogin, ARefusalForWantOfAUsersFileIsExplainedInTheLog)
{
    ZorTestServer noUsers;
    ASSERT_TRUE(noUsers.start({"--users", ""}));  // the last --users counts: none
    const struct {
        ZorTestServer* server;
        const char* password;
        // The text ends with the line break, so ": login denied" matches only where no reason
        // follows it on the line.
        const char* logged;
    } cases[] = {{&noUsers, "demo", ": login denied: no users file (--users FILE)\n"},
                 {&sharedTestServer(), "wrong", ": login denied\n"}};
    for (const auto& c : cases) {
        // The shared server's log may already hold refusals from other tests. Only what was
        // written after this point is searched.
        size_t before = c.server->readLog().size();
        TestClient client;
        EXPECT_FALSE(client.login(c.server->port(), "DEMO", c.password)) << c.logged;
        EXPECT_EQ(client.error(client.lastAck).code, 2143u) << c.logged;
        std::string log = c.server->readLog().substr(before);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// The client announces 0x1000009 unless told otherwise, which is above the configured 0x1000005,
// and gets an ordinary error record. A second client announcing 0x1000001 gets in, and the
// acknowledgement repeats at byte 12 the version that was agreed on.
TEST(ServerLogin, VersionAboveTheConfiguredOneIsRefusedAndTheInitialOneAccepted)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--max-version", "0x1000005"}));
    TestClient first;
    EXPECT_FALSE(first.login(server.port(), "DEMO", "demo"));
    ASSERT_GE(first.lastAck.size(), 8u);
    ASSERT_EQ(first.lastAck[4], 1);
    AckError e = first.error(first.lastAck);
    EXPECT_EQ(e.code, 410u);
    EXPECT_EQ(e.msg, "protocol error, invalid login packet");
    TestClient retry;
    ASSERT_TRUE(retry.login(server.port(), "DEMO", "demo", 0x1000001));
    EXPECT_EQ(retry.num(retry.lastAck, 12, 4), 0x1000001u);
}

// The session list counts logged-in sessions only; a logout takes its session off before the
// client hears the answer, so the next look never finds it.
TEST(ServerLogin, SessionListHoldsLoggedInSessionsUntilTheirLogout)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    TestClient watcher;
    ASSERT_TRUE(watcher.login(server.port(), "DEMO", "demo"));
    // Asks over the watcher's own session, which is part of the count, so 1 is the lowest true
    // answer. A failed query gives 0 and cannot be mistaken for a count.
    auto sessions = [&] {
        ExecAck a = watcher.direct("SELECT zts_session_count() FROM dual");
        return a.result == 0 && a.values.size() == 1 && a.values[0] ? readLe(a.values[0]->data(), 8) : 0;
    };
    EXPECT_EQ(sessions(), 1u);
    TestClient refused;
    EXPECT_FALSE(refused.login(server.port(), "DEMO", "wrong"));
    EXPECT_EQ(sessions(), 1u);
    // Repeated because a session taken off too late would only show up when the watcher's query
    // happens to overtake it; a single round could pass by luck.
    for (int round = 0; round < 20; round++) {
        TestClient other;
        ASSERT_TRUE(other.login(server.port(), "DEMO", "demo"));
        EXPECT_EQ(sessions(), 2u);
        EXPECT_EQ(other.call(2, {}).size(), 8u);  // the logout's bare answer
        EXPECT_EQ(sessions(), 1u);
    }
}

// The refused login leaves the link open, and the next direct execution on it is taken as the new
// password, sent as plain text without any SQL around it. The change outlives the session, which
// is why the test has a server to itself.
TEST(ServerLogin, ExpiredPasswordIsReplacedByTheNextDirectExecution)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    TestClient c;
    EXPECT_FALSE(c.login(server.port(), "EXPIRED", "old_Pass7"));
    EXPECT_EQ(c.error(c.lastAck).code, 2239u);
    // The statement gets its answer, then one more packet: the login acknowledgement.
    ExecAck a = c.direct("new_Pass8");
    EXPECT_EQ(a.result, 0);
    Bytes loginAck;
    // The login acknowledgement is a packet beyond the statement's answer and has to be read from
    // the link directly, since call returns after one answer.
    ASSERT_TRUE(c.link().packet(loginAck));
    EXPECT_EQ(loginAck[5], 0);
    EXPECT_EQ(c.num(loginAck, 12, 4), 0x1000009u);
    TestClient again;
    EXPECT_TRUE(again.login(server.port(), "EXPIRED", "new_Pass8"));
    TestClient old;
    EXPECT_FALSE(old.login(server.port(), "EXPIRED", "old_Pass7"));
}

// Signs the login block with the fixture's SM2 key as a USB key does: SM3 of the block, then SM2
// of that digest; r and s right-aligned in 64 bytes each.
Bytes ukeySign(const std::string& clientRandom, const std::string& serverRandom)
{
    // Four fields of 32 bytes each. They start as zeros, and a shorter text leaves the rest of its
    // field so: "ZORDB LOGIN" takes 11 bytes and 21 zeros follow. A longer one is cut at 32, and
    // each replacement is as long as what it replaces, so the later fields stay in place.
    std::string block(128, '\0');
    auto place = [&](size_t at, const std::string& v) { block.replace(at, std::min<size_t>(v.size(), 32), v.substr(0, 32)); };
    place(0, "ZORDB LOGIN");
    place(32, clientRandom);
    place(64, serverRandom);
    place(96, "ZORDB SERVER");
    // EVP_PKEY_sign signs the bytes it is given and does no hashing of its own, so the digest is
    // made first. SM3 gives 32 bytes, the length passed below.
    std::string digest = rawcrypto::digest("SM3", block);
    FILE* f = fopen(ZTS_FIXTURE_DIR "/ukey_sm2.key", "r");
    EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) {
        fclose(f);
    }
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    unsigned char der[256];
    size_t derLen = sizeof der;
    EXPECT_EQ(EVP_PKEY_sign_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_sign(ctx, der, &derLen, reinterpret_cast<const unsigned char*>(digest.data()), 32), 1);
    // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets a copy and not the
    // array itself.
    const unsigned char* p = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(derLen));
    Bytes out(128, 0);
    // OpenSSL returns the signature as DER, while the server wants two plain numbers. The padding
    // goes in front: a 32-byte r ends up in bytes 32 to 63 and s in bytes 96 to 127.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 64);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 64, 64);
    // The two numbers belong to the signature object, so it can only be freed once both are copied
    // out.
    ECDSA_SIG_free(sig);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

// The login takes two steps for this user. The first answer carries a random text from the server;
// the client signs it together with its own random text and sends both back, and only the reply to
// that decides the login. The second round changes one bit of the signature and must be refused
// like a wrong password.
TEST(ServerLogin, UsbKeyUserSignsTheServerRandom)
{
    for (bool good : {true, false}) {
        TestClient c;
        c.login(port(), "UKEYUSER", "key_Pass9");
        // The answer is acknowledged with the server random instead of the login.
        ASSERT_GE(c.lastAck.size(), 10u);
        ASSERT_EQ(c.lastAck[4], 16);
        ASSERT_EQ(c.lastAck[5], 0);
        // The body of this answer is a two-byte length at byte 8 and the random text from byte 10,
        // and the packet ends with it.
        uint16_t n = uint16_t(readLe(&c.lastAck[8], 2));
        ASSERT_EQ(c.lastAck.size(), 10u + n);
        std::string serverRandom(c.lastAck.begin() + 10, c.lastAck.end());
        std::string clientRandom = "0123456789ABCDEF0123456789ABCDEF";
        Bytes sig = ukeySign(clientRandom, serverRandom);
        if (!good) {
            // Byte 100 lies in the part that holds s, behind the padding, so the signature keeps
            // its form and is wrong in its value alone.
            sig[100] ^= 1;
        }
        Bytes body;
        // Each part is preceded by its length in two bytes: 32 for the client's random text, which
        // must be the one signed, and 128 for the signature.
        appendLe(body, 32, 2);
        appendText(body, clientRandom);
        appendLe(body, 128, 2);
        body.insert(body.end(), sig.begin(), sig.end());
        Bytes ack = c.call(26, body);
        ASSERT_GE(ack.size(), 8u);
        EXPECT_EQ(ack[4], 26);
        if (good) {
            EXPECT_EQ(ack[5], 0);
            // On success the answer holds the agreed version at byte 12, the same place as in an
            // ordinary login acknowledgement.
            EXPECT_EQ(readLe(&ack[12], 4), 0x1000009u);
        } else {
            EXPECT_EQ(int8_t(ack[5]), -1);
            EXPECT_EQ(c.error(ack).code, 2143u);
        }
    }
}

// The three stored numbers include 38 digits in both signs. A server that passed them through a
// double or a 64-bit integer would change their last digits, so the texts are compared in full.
TEST(ServerSql, QueryDescriptionTypesAndExactNumbers)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "SYSDBA", "demo_Pass1"));
    ExecAck a = c.direct("SELECT id, val, note FROM SYSDBA.big_numbers ORDER BY id");
    ASSERT_EQ(a.result, 0) << (a.record ? a.record->msg : "");
    EXPECT_EQ(a.kind, 1);
    ASSERT_EQ(a.desc.size(), 3u);
    EXPECT_EQ(a.desc[0].type, 4);  // INTEGER
    EXPECT_EQ(a.desc[1].type, 12);  // NUMBER(38)
    EXPECT_EQ(a.desc[1].precision, 38);
    EXPECT_EQ(a.desc[2].type, 26);
    EXPECT_EQ(a.desc[2].size, 40);
    EXPECT_EQ(a.desc[1].name, "VAL");
    ASSERT_EQ(a.batchRows, 3u);
    // Three rows of three columns in one flat list: the val column sits at 1, 4 and 7.
    ASSERT_EQ(a.values.size(), 9u);
    EXPECT_EQ(*a.values[0], (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(numberText(a.values[1]), "12345678901234567890123456789012345678");
    EXPECT_EQ(numberText(a.values[4]), "-99999999999999999999999999999999999999");
    EXPECT_EQ(numberText(a.values[7]), "42");

    // A 38-digit parameter goes in and comes back digit for digit.
    Bytes params = {12, 1, 4, 1};
    Bytes v = numberParam("-11111111112222222222333333333344444444");
    params.insert(params.end(), v.begin(), v.end());
    // The integer's value: the length byte 4, then 100 in four bytes. It comes second because the
    // row follows the order of the markers, val before id, not the order of the table's columns.
    appendLe(params, 4, 1);
    appendLe(params, 100, 4);
    ExecAck ins = c.direct("INSERT INTO big_numbers (val, id) VALUES (?, ?)", 1, params, 2);
    ASSERT_EQ(ins.result, 0) << (ins.record ? ins.record->msg : "");
    EXPECT_EQ(ins.affected, 1u);
    ExecAck back = c.direct("SELECT val FROM big_numbers WHERE id = 100");
    ASSERT_EQ(back.values.size(), 1u);
    EXPECT_EQ(numberText(back.values[0]), "-11111111112222222222333333333344444444");
    // Takes the row off the shared server again, so that a later count of this table still finds
    // three.
    c.direct("DELETE FROM big_numbers WHERE id = 100");
}

TEST(ServerSql, PrepareExecuteParameterRowsAndTransactions)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "SYSDBA", "demo_Pass1"));
    // Two named markers and a plain one make three parameters; names and question marks may be
    // mixed in one statement.
    ExecAck p = c.prepare("INSERT INTO dept (deptno, dname, loc) VALUES (:no, :name, ?)");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.kind, 2);
    EXPECT_EQ(p.params, 3);
    // Two rows; a fourth value beyond the markers is ignored.
    Bytes params = {4, 1, 26, 1, 26, 1, 26, 1};
    // Each row takes 19 bytes: 5 for the number, 11 for the ten-letter name, 1 for the null and 2
    // for the surplus "z". If the server stopped reading at the third value, the second row would
    // start in the wrong place.
    for (auto [no, name] : {std::pair{91, "NINETY-ONE"}, std::pair{92, "NINETY-TWO"}}) {
        params.push_back(4);
        appendLe(params, uint32_t(no), 4);
        params.push_back(uint8_t(strlen(name)));
        appendText(params, name);
        params.push_back(255);
        params.push_back(1);
        params.push_back('z');
    }
    // Autocommit off: the rows stay in an open transaction until rolled back.
    ExecAck e = c.execute(p.stmtId, params, 4, 2, 0);
    ASSERT_EQ(e.result, 0) << (e.record ? e.record->msg : "");
    EXPECT_EQ(e.affected, 2u);
    EXPECT_EQ(e.xact, 1);
    // Read in the same session and with autocommit off, so the two uncommitted rows are visible
    // and the rollback that follows still has them to undo.
    ExecAck count = c.direct("SELECT count(*) FROM dept WHERE deptno > 90", 0);
    EXPECT_EQ(*count.values[0], (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.call(8, {})[5], 0);  // rollback
    count = c.direct("SELECT count(*) FROM dept WHERE deptno > 90");
    EXPECT_EQ(*count.values[0], (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
    // Again, committed this time.
    e = c.execute(p.stmtId, params, 4, 2, 0);
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(c.call(7, {})[5], 0);
    // The condition on loc also shows that the 255 in the third place arrived as a null, and that
    // the surplus fourth value did not land there.
    count = c.direct("SELECT count(*) FROM dept WHERE deptno > 90 AND loc IS NULL");
    EXPECT_EQ(*count.values[0], (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
    c.direct("DELETE FROM dept WHERE deptno > 90");
    Bytes freeBody;
    appendLe(freeBody, p.stmtId, 2);
    appendLe(freeBody, 0, 2);
    // The whole answer is its head: length 8, command 6, result 0. After it the id is no longer
    // known, and executing it must give an error instead of running the old statement.
    EXPECT_EQ(c.call(6, freeBody), (Bytes{8, 0, 0, 0, 6, 0, 0, 0}));
    ExecAck gone = c.execute(p.stmtId);
    EXPECT_EQ(gone.result, -1);
}

TEST(ServerSql, ErrorsCarryCodeLineAndColumnAndTheSessionGoesOn)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "SYSDBA", "demo_Pass1"));
    struct Case {
        const char* sql;
        uint32_t code;
        uint32_t line, column;
    };
    const Case cases[] = {
        {"SELECT *\n  FROM no_such_table", 2012, 2, 8},
        {"SELECT dname\nFROM dept\nWHERE nothere = 1", 2081, 3, 7},
        {"SELECT * FORM dept", 4209, 1, 10},
        {"INSERT INTO dept VALUES (10, 'X', 'Y')", 2030, 0, 0},
        {"SELECT 1 FROM dual; DROP TABLE dept", 4440, 1, 20},
        {"PRAGMA journal_mode", 4440, 1, 1},
        {"ATTACH DATABASE '/tmp/x.db' AS x", 4440, 1, 1},
    };
    for (const Case& k : cases) {
        ExecAck a = c.direct(k.sql);
        ASSERT_EQ(a.result, -1) << k.sql;
        EXPECT_EQ(a.record->code, k.code) << k.sql << ": " << a.record->msg;
        EXPECT_EQ(a.record->line, k.line) << k.sql;
        EXPECT_EQ(a.record->column, k.column) << k.sql;
    }
    // The table must still be there with its rows: the DROP behind the semicolon has not run, and
    // seven errors in a row have not ended the session.
    ExecAck after = c.direct("SELECT dname FROM dept WHERE deptno = 10");
    ASSERT_EQ(after.values.size(), 1u);
    EXPECT_EQ(c.text(after.values[0]), "ACCOUNTING");
}

TEST(ServerSql, WarningsServerOutputAndSessionSettings)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    // With result 1 the record comes first and the rows still follow, so both the warning and the
    // two values must be found in one answer.
    ExecAck w = c.direct("SELECT raise_warning(7001, 'careful'), 5 FROM dual");
    ASSERT_EQ(w.result, 1);
    EXPECT_EQ(w.record->code, 7001u);
    EXPECT_EQ(w.record->msg, "careful");
    ASSERT_EQ(w.values.size(), 2u);
    EXPECT_EQ(*w.values[1], (Bytes{5, 0, 0, 0, 0, 0, 0, 0}));

    // Output comes before the statement's answer, only when the client asks for it.
    ExecAck b = c.direct("BEGIN DBMS_OUTPUT.PUT_LINE('hello ' || 'world'); DBMS_OUTPUT.PUT_LINE(6*7); END;", 0x03);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.kind, 7);
    EXPECT_EQ(c.output, (std::vector<std::string>{"hello world", "42"}));
    c.output.clear();
    // Same kind of block, but without the bit 0x02 in the flags: the lines are written and none is
    // sent. The list was cleared before, because it keeps growing over the calls.
    c.direct("BEGIN DBMS_OUTPUT.PUT_LINE('unseen'); END;", 0x01);
    EXPECT_TRUE(c.output.empty());

    ExecAck alter = c.direct("ALTER SESSION SET DATE_FORMAT = 'YYYY/MM/DD'");
    EXPECT_EQ(alter.result, 0);
    EXPECT_EQ(alter.kind, 37);
    Bytes params = c.call(14, {});
    std::string all(params.begin(), params.end());
    // Names and values are stored with a length byte in front: 11 for DATE_FORMAT and 10 for
    // YYYY/MM/DD. The literal is split after \x0B because the D and the A that follow are hex
    // digits themselves and would be read as part of the escape.
    EXPECT_NE(all.find(std::string("\x0B" "DATE_FORMAT\x0A" "YYYY/MM/DD")), std::string::npos);
    // A format the client could not hold or read is refused and the session keeps the one it had.
    struct BadFormat {
        std::string sql;
        uint32_t code;
    };
    // Four ways to fail: an unknown word, a fraction in a format for dates without one, a field
    // given twice, and a text of 65 characters. The codes differ, so a client can tell an unusable
    // format from one that is too long.
    for (const BadFormat& bad : {BadFormat{"ALTER SESSION SET DATE_FORMAT = 'BOGUS'", 8},
                                 BadFormat{"ALTER SESSION SET DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF'", 8},
                                 BadFormat{"ALTER SESSION SET TIMESTAMP_FORMAT = 'YYYY YYYY'", 23},
                                 BadFormat{"ALTER SESSION SET DATE_FORMAT = '" + std::string(65, 'D') + "'", 50}}) {
        ExecAck refused = c.direct(bad.sql);
        ASSERT_EQ(refused.result, -1) << bad.sql;
        EXPECT_EQ(refused.record->code, bad.code) << bad.sql << ": " << refused.record->msg;
    }
    // Read again after the refusals, because a server that stored the format first and checked it
    // later would still have answered with the errors.
    Bytes kept = c.call(14, {});
    EXPECT_NE(std::string(kept.begin(), kept.end()).find(std::string("\x0B" "DATE_FORMAT\x0A" "YYYY/MM/DD")),
              std::string::npos);
    EXPECT_EQ(c.direct("ALTER SESSION SET TIMESTAMP_TZ_FORMAT = 'YYYY-MM-DD HH24:MI:SS.FF TZH:TZM'").result, 0);

    ExecAck plan = c.direct("EXPLAIN PLAN FOR SELECT * FROM emp WHERE empno = 7839");
    EXPECT_EQ(plan.result, 0);
    EXPECT_GT(plan.values.size(), 0u);
}

// With packets of 128 bytes eleven rows need several fetches. Without the option a packet ends at
// a row's end and the margin stays 0; with --split-rows a row may begin in one packet and end in
// the next. In both cases the values put one after another must be the same.
TEST(ServerSql, RowsFillPacketsWholeOrCutBetweenColumns)
{
    for (bool split : {false, true}) {
        ZorTestServer server;
        std::vector<std::string> opts = {"--packet-size", "128"};
        if (split) {
            opts.push_back("--split-rows");
        }
        ASSERT_TRUE(server.start(opts));
        TestClient c;
        ASSERT_TRUE(c.login(server.port(), "DEMO", "demo"));
        ExecAck a = c.direct("SELECT ename, job, hiredate FROM emp ORDER BY empno");
        ASSERT_EQ(a.result, 0) << (a.record ? a.record->msg : "");
        std::vector<std::optional<Bytes>> values = a.values;
        uint32_t rows = a.batchRows;
        bool cut = a.margin != 0;
        bool more = a.moreRows;
        int packets = 1;
        // The limit keeps a server that claims more rows forever from hanging the test.
        while (more && packets < 100) {
            ExecAck f = c.fetch(a.stmtId);
            ASSERT_EQ(f.result, 0);
            // Appending is enough to mend a cut row: the next packet goes on with the column at
            // which the last one stopped, so the flat list stays in order.
            values.insert(values.end(), f.values.begin(), f.values.end());
            rows += f.batchRows;
            cut = cut || f.margin != 0;
            if (!split) {
                EXPECT_EQ(f.margin, 0);
            }
            more = f.moreRows;
            packets++;
        }
        EXPECT_GE(packets, 3) << "split " << split;
        EXPECT_EQ(rows, 11u) << "split " << split;
        EXPECT_EQ(cut, split);
        // Eleven rows of three columns. Value 31 is 10 * 3 + 1, the job in the last row, and value
        // 32 its date, eight bytes long.
        ASSERT_EQ(values.size(), 33u);
        EXPECT_EQ(c.text(values[0]), "SMITH");
        EXPECT_EQ(c.text(values[31]), "CLERK");
        EXPECT_EQ(values[32]->size(), 8u);
    }
}

TEST(ServerSql, RequestsLongerThanAPacketAndStreamedParameters)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "256"}));
    TestClient c;
    ASSERT_TRUE(c.login(server.port(), "DEMO", "demo"));
    // A text of 600 bytes: three packets, each with its own length word, the last without more data.
    std::string literal(560, 'q');
    // 15 + 560 + 16 = 591 bytes of text, cut into pieces of 200, 240 and 151. Their length words
    // are 401, 481 and 302: twice the length, plus 1 while more text follows.
    std::string sql = "SELECT length('" + literal + "') + ? FROM dual";
    Bytes first, second, third;
    appendLe(first, 0xFFFF, 2);
    // The rest of the fixed part after the statement id: flags 1, one parameter, one row and four
    // zeros. It is sent once; the later packets start directly with their length word.
    first.insert(first.end(), {1, 0, 1, 0, 1, 0, 0, 0, 0, 0});
    size_t a = 200, b = 240;
    appendLe(first, (a << 1) | 1, 4);
    appendText(first, sql.substr(0, a));
    appendLe(second, (b << 1) | 1, 4);
    appendText(second, sql.substr(a, b));
    appendLe(third, (sql.size() - a - b) << 1, 4);
    appendText(third, sql.substr(a + b));
    // The parameter attribute and its row follow the text in the last packet.
    third.insert(third.end(), {4, 1, 4, 2, 0, 0, 0});
    // The last argument marks a packet that is not the end of its request. The server does not
    // answer it, so these are sent without waiting; the rest travels under command 10, and reading
    // an answer here would block.
    ASSERT_TRUE(c.link().send(request(12, first, false, 1)));
    ASSERT_TRUE(c.link().send(request(10, second, false, 1)));
    ExecAck r = c.parse(c.call(10, third), true);
    ASSERT_EQ(r.result, 0) << (r.record ? r.record->msg : "");
    ASSERT_EQ(r.values.size(), 1u);
    // 560 characters and the parameter 2 give 562 = 0x0232, low byte first. A lost or doubled
    // piece of text would change the length.
    EXPECT_EQ(*r.values[0], (Bytes{0x32, 0x02, 0, 0, 0, 0, 0, 0}));  // 562

    // A streamed text: the marker in the row, then chunks after it, ended by an empty chunk, over
    // two packets of which only the last is answered.
    ExecAck p = c.prepare("SELECT length(?) || ':' || substr(?, 1, 3) FROM dual");
    ASSERT_EQ(p.result, 0);
    Bytes one, two;
    appendLe(one, p.stmtId, 2);
    // After the fixed part and two attributes the row reads: 0xFE for the streamed first
    // parameter, then 3 bytes "abc" for the second. The stream begins only after that, with a
    // chunk of 200; the second packet adds 240 and the closing 0, which makes 440.
    one.insert(one.end(), {1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 26, 1, 26, 1, 0xFE, 3, 'a', 'b', 'c', 200});
    appendText(one, std::string(200, 'x'));
    two.push_back(240);
    appendText(two, std::string(240, 'y'));
    two.push_back(0);
    ASSERT_TRUE(c.link().send(request(4, one, false, 1)));
    ExecAck e = c.parse(c.call(10, two), false);
    ASSERT_EQ(e.result, 0) << (e.record ? e.record->msg : "");
    ASSERT_EQ(e.values.size(), 1u);
    EXPECT_EQ(c.text(e.values[0]), "440:abc");
}

TEST(ServerSql, DescriptionLongerThanAPacketContinuesOnMoreData)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "96"}));
    TestClient c;
    ASSERT_TRUE(c.login(server.port(), "DEMO", "demo"));
    // Preparing and executing directly put different things in front of the descriptions, so the
    // continuation is tried for both.
    for (bool direct : {false, true}) {
        std::string sql = "SELECT * FROM emp WHERE empno = ?";
        Bytes b;
        if (direct) {
            b = c.execBody(sql, 1, 0xFFFF, 1, 1, true);
            b.insert(b.end(), {4, 1, 4});
            appendLe(b, 7839, 4);
        } else {
            appendLe(b, 0xFFFF, 2);
            appendLe(b, 0, 2);
            appendLe(b, sql.size() << 1, 4);
            appendText(b, sql);
        }
        // Ask with the same packet as CMD_MORE_DATA until eight descriptions and a name are read.
        Bytes ack = c.call(direct ? 12 : 3, b);
        ASSERT_GE(ack.size(), 16u);
        ASSERT_EQ(ack[5], 0);
        uint16_t stmt = uint16_t(readLe(&ack[8], 2));
        // Behind the 8-byte head come 8 bytes of statement id, counts and kind. A direct execution
        // adds 16 bytes of row figures, so its descriptions start at 32 instead of 16.
        size_t at = direct ? 32 : 16;
        std::vector<std::string> names;
        int packets = 1;
        while (names.size() < 9 && packets < 20) {
            // The end of a packet is looked for only between entries, so the loop relies on each
            // entry being whole within one packet. To go on, the packet just received is sent back
            // with its command byte set to 10, and the next piece starts after a new 8-byte head.
            if (at >= ack.size()) {
                Bytes back = ack;
                back[4] = 10;
                ASSERT_TRUE(c.link().send(back));
                ASSERT_TRUE(c.link().packet(ack));
                at = 8;
                packets++;
                continue;
            }
            uint8_t len = ack[at++];
            // 255 is the entry of a parameter without a name and has no bytes after it. It is the
            // ninth and last entry, as the statement's only marker is a question mark.
            if (len == 255) {
                names.push_back("<null>");
                continue;
            }
            // The first eight entries describe columns, with nine bytes of fields before the name;
            // an entry after them is a parameter and consists of the name alone.
            names.push_back(names.size() < 8 ? std::string(ack.begin() + at + 9, ack.begin() + at + len)
                                             : std::string(ack.begin() + at, ack.begin() + at + len));
            at += len;
        }
        EXPECT_GE(packets, 2);
        EXPECT_EQ(names, (std::vector<std::string>{"EMPNO", "ENAME", "JOB", "MGR", "HIREDATE", "SAL", "COMM",
                                                   "DEPTNO", "<null>"}));
        if (direct) {
            // The rows follow in fetches.
            ExecAck f = c.fetch(stmt);
            // The direct execution has already run; its one row was held back while the
            // descriptions were under way and is complete in the first fetch.
            ASSERT_EQ(f.result, 0);
            EXPECT_EQ(f.batchRows, 1u);
            ASSERT_EQ(f.values.size(), 8u);
            EXPECT_EQ(c.text(f.values[1]), "KING");
        }
    }
}

TEST(ServerSql, BigEndianServerOrdersHeadsAndBodiesButNotRowValues)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--big-endian"}));
    RawLink raw;
    // A bare link, because the client reads the greeting without showing it. The byte order is
    // visible there already: these bytes start 01 00 00 02, while the trace of a server without
    // the option is searched for 00 00 02 00.
    ASSERT_TRUE(raw.connect(server.port()));
    Bytes greeting;
    ASSERT_TRUE(raw.read(16, greeting));
    EXPECT_EQ(Bytes(greeting.begin(), greeting.begin() + 8), (Bytes{1, 0, 0, 2, 0, 2, 0, 0}));

    // The client is told the order as well, since it uses it for all lengths, ids and counts it
    // writes and reads.
    TestClient c(true);
    ASSERT_TRUE(c.login(server.port(), "PLAINSYM", "sym_Pass6"));
    ExecAck a = c.direct("SELECT deptno + 0, dname FROM dept WHERE deptno = 30");
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.batchRows, 1u);
    EXPECT_EQ(a.desc[1].size, 14);
    EXPECT_EQ(*a.values[0], (Bytes{30, 0, 0, 0, 0, 0, 0, 0}));  // the client's order
    // A parameter integer arrives in the server's order.
    Bytes params = {4, 1, 4, 0, 0, 0, 20};
    ExecAck p = c.direct("SELECT dname FROM dept WHERE deptno = ?", 1, params, 1);
    // The four bytes 00 00 00 14 must be understood as 20. Read in the other order they would be
    // 335544320 and no department would match.
    ASSERT_EQ(p.values.size(), 1u);
    EXPECT_EQ(c.text(p.values[0]), "RESEARCH");
}

// Sends a cancel for session sid on a second link and returns its answer.
Bytes cancelOn(uint16_t sid, uint32_t key)
{
    // A cancel needs no login: the session id and the key that the session got at its login are
    // enough, and the running request blocks its own link. The greeting has to be read first, as
    // it arrives before any answer. The link goes to the shared server, so only sessions of that
    // server can be cancelled this way.
    RawLink second;
    EXPECT_TRUE(second.connect(port()));
    Bytes greeting, ack;
    EXPECT_TRUE(second.read(16, greeting));
    Bytes body;
    appendLe(body, sid, 2);
    appendLe(body, 0, 2);
    appendLe(body, key, 4);
    EXPECT_TRUE(second.send(request(13, body)));
    EXPECT_TRUE(second.packet(ack));
    return ack;
}

TEST(ServerCancel, SecondLinkEndsTheRunningRequestWith2094)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    // Written by the runner and polled by the main thread, hence atomic. Until the join the
    // client's link belongs to the runner alone; the main thread only reads the id and key, which
    // no longer change after the login.
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        ExecAck a = c.direct("SELECT zts_sleep(60000) FROM dual");
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.record ? a.record->code : 0, 2094u);
        finished = true;
    });
    auto cancel = [&](uint32_t key) { return cancelOn(c.sid, key); };
    // Sent before the right one, while the sleeping query is started or about to start. One wrong
    // bit in the key must be refused, or anyone who guessed an id could stop the session's work.
    Bytes refused = cancel(c.skey ^ 1);
    EXPECT_EQ(int8_t(refused[5]), -1);
    EXPECT_EQ(c.error(refused).code, 6012u);
    // The runner may not have sent its request yet: cancel until it ends.
    for (int i = 0; i < 200 && !finished; i++) {
        EXPECT_EQ(cancel(c.skey), (Bytes{8, 0, 0, 0, 13, 0, 0, 0}));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    runner.join();
    EXPECT_TRUE(finished);
    // The session itself must survive and take the next statement.
    ExecAck after = c.direct("SELECT 1 FROM dual");
    EXPECT_EQ(after.result, 0);
}

// A cancelled write inside a transaction is taken back alone: the rows written before it in the
// transaction stay, and a commit keeps them.
TEST(ServerCancel, CancelledWriteInATransactionLeavesTheEarlierWork)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    ASSERT_EQ(c.direct("CREATE TABLE cancel_in_xact (id INT, note VARCHAR(20))").result, 0);
    // Flags 0 leave these two rows in an open transaction, the earlier work that the cancel must
    // not touch.
    ASSERT_EQ(c.direct("INSERT INTO cancel_in_xact VALUES (1, 'a'), (2, 'b')", 0).result, 0);
    std::atomic<bool> finished{false};
    std::thread runner([&] {
        // The first row is changed before the second one waits.
        ExecAck a = c.direct("UPDATE cancel_in_xact SET note = 'changed' || "
                             "zts_sleep(CASE WHEN id = 2 THEN 60000 ELSE 0 END)",
                             0);
        EXPECT_EQ(a.result, -1);
        EXPECT_EQ(a.record ? a.record->code : 0, 2094u);
        finished = true;
    });
    // A cancel that comes before the update has started is dropped, so it is repeated until the
    // runner reports the error. The client is used again only after the join.
    for (int i = 0; i < 200 && !finished; i++) {
        cancelOn(c.sid, c.skey);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    runner.join();
    ExecAck open = c.direct("SELECT note FROM cancel_in_xact ORDER BY id", 0);
    // The first row would read as changed if the cancelled update had been undone only in part,
    // and the list would be empty if the whole transaction had gone. The state 1 shows that it is
    // still open.
    EXPECT_EQ(texts(c, open), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(open.xact, 1);
    EXPECT_EQ(c.call(7, {})[5], 0);  // commit
    // A second session sees committed rows only, so it proves that the commit kept the rows.
    TestClient other;
    ASSERT_TRUE(other.login(port(), "DEMO", "demo"));
    EXPECT_EQ(texts(other, other.direct("SELECT note FROM cancel_in_xact ORDER BY id")),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(other.direct("DROP TABLE cancel_in_xact").result, 0);
}

// A cancel that arrives while the request is still on its way ends it before it starts; a cancel
// with no request under way is dropped and does not end the next one.
TEST(ServerCancel, ACancelBeforeTheStatementStartsEndsIt)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    ASSERT_EQ(c.direct("CREATE TABLE cancelled_early (a INT)").result, 0);
    auto cancel = [&]() { return cancelOn(c.sid, c.skey); };
    const Bytes done = {8, 0, 0, 0, 13, 0, 0, 0};
    // Nothing runs: the cancel is answered and forgotten.
    EXPECT_EQ(cancel(), done);
    // The cancel sent just before found no request. Had the server remembered it, this insert
    // would fail with 2094.
    EXPECT_EQ(c.direct("INSERT INTO cancelled_early VALUES (1)").result, 0);

    // The request comes in two packets; the cancel is answered between them.
    const std::string sql = "INSERT INTO cancelled_early VALUES (2)";
    // Written out by hand because the client's own function builds a text in one piece, with the
    // lowest bit of the length at 0. Half of the 38 bytes go into each packet: the length words
    // are 39, with more to follow, and 38.
    Bytes first;
    c.put(first, 0xFFFF, 2);
    first.push_back(1);  // auto-commit
    first.push_back(0);
    c.put(first, 0, 2);
    c.put(first, 1, 2);
    c.put(first, 0, 4);
    size_t half = sql.size() / 2;
    c.put(first, (uint32_t(half) << 1) | 1, 4);
    appendText(first, sql.substr(0, half));
    Bytes second;
    c.put(second, uint32_t(sql.size() - half) << 1, 4);
    appendText(second, sql.substr(half));
    // A cancel that overtakes the first packet finds no request: wait until the server has read it.
    auto received = [&]() {
        // Counts how often the body of the first packet stands in the server's trace, which holds
        // packets as hex in capitals. Seeing it there is the only sign that the server has it,
        // since an unfinished request gets no answer.
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        for (uint8_t b : first) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        std::string trace = sharedTestServer().readTrace();
        size_t n = 0;
        for (size_t at = trace.find(hex); at != std::string::npos; at = trace.find(hex, at + 1)) {
            n++;
        }
        return n;
    };
    // Counted before sending, so that an equal packet already in the trace is not taken for this
    // one.
    size_t before = received();
    ASSERT_TRUE(c.link().send(request(12, first, false, 1)));
    // The wait ends after 30 seconds at the latest, and the check behind it turns a timeout into a
    // failure instead of a cancel sent too early.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GT(received(), before);
    EXPECT_EQ(cancel(), done);
    ASSERT_TRUE(c.link().send(request(12, second)));
    Bytes ack;
    // The answer comes only after the second packet. It is read from the link directly because
    // both packets were sent without call.
    ASSERT_TRUE(c.link().packet(ack));
    ExecAck a = c.parse(ack, true);
    ASSERT_EQ(a.result, -1);
    EXPECT_EQ(a.record->code, 2094u);
    EXPECT_EQ(a.record->msg, "user requested cancel of current operation");
    // The cancel ended that request only.
    EXPECT_EQ(c.direct("SELECT 1 FROM dual").result, 0);
    ExecAck rows = c.direct("SELECT a FROM cancelled_early");
    ASSERT_EQ(rows.result, 0);
    // One row, from the insert before: the cancelled insert has written nothing, though its text
    // was complete in the end.
    EXPECT_EQ(rows.values.size(), 1u);
}

// The greeting itself is plain, and its second byte tells the client to start TLS on the same
// link. The login and the query then run inside it without any change to the packets.
TEST(ServerTls, GreetingModeTwoSwitchesTheLinkToTls)
{
    ZorTestServer server;
    std::string dir = ZTS_FIXTURE_DIR;
    ASSERT_TRUE(server.start({"--tls", "--cert", dir + "/tls_server.crt", "--key", dir + "/tls_server.key"}));
    TestClient c;
    ASSERT_TRUE(c.login(server.port(), "SYSDBA", "demo_Pass1"));
    ExecAck a = c.direct("SELECT dname FROM dept WHERE deptno = 40");
    ASSERT_EQ(a.values.size(), 1u);
    EXPECT_EQ(c.text(a.values[0]), "OPERATIONS");
    // Plain bytes after the greeting are no TLS handshake: that link is closed, the server stays.
    RawLink plain;
    ASSERT_TRUE(plain.connect(server.port()));
    Bytes greeting;
    ASSERT_TRUE(plain.read(16, greeting));
    EXPECT_EQ(greeting[1], 2);
    ASSERT_TRUE(plain.send(request(25, {})));
    // The server must close the link instead of answering the plain request, and that failed
    // handshake must not take the process down with it.
    EXPECT_TRUE(plain.closedByPeer());
    EXPECT_TRUE(server.alive());
}

TEST(ServerFiles, LocalSocketAndNothingButItsOwnFilesInTheDataFolder)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--ipc"}));
    TestClient c;
    ASSERT_TRUE(c.login(server.port(), "DEMO", "demo"));
    // The results are not looked at. What counts is which files exist afterwards: neither the
    // attached name nor the copy may have appeared in the data folder.
    c.direct("CREATE TABLE scratch (a INT)");
    c.direct("ATTACH DATABASE 'elsewhere.db' AS other");
    c.direct("VACUUM INTO 'copy.db'");
    for (const auto& e : std::filesystem::directory_iterator(server.dataDir())) {
        std::string name = e.path().filename().string();
        bool own = false;
        // Three databases, each with the -wal and -shm files that SQLite keeps beside a database
        // in write-ahead mode. These two may come and go, so the check allows them without asking
        // for them.
        for (const char* db : {"zortestd.db", "zortestd_audit.db", "zortestd_sys.db"}) {
            own = own || name == db || name == std::string(db) + "-wal" || name == std::string(db) + "-shm";
        }
        EXPECT_TRUE(own || name == "zordb.ipc") << name;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::string path = server.dataDir() + "/zordb.ipc";
    // One more than the length, to copy the closing zero too. The path has to fit into sun_path,
    // which is about a hundred bytes long.
    memcpy(un.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    char greeting[16];
    // MSG_WAITALL waits for all 16 bytes; a stream socket may otherwise hand over a part of them.
    EXPECT_EQ(recv(fd, greeting, 16, MSG_WAITALL), 16);
    EXPECT_EQ(std::string(greeting + 8, 8), "ZORDBSRV");
    close(fd);
    // The trace holds every packet in hex, received ones marked "<", sent ones ">".
    std::string trace = server.readTrace();
    EXPECT_NE(trace.find(" > 00000200"), std::string::npos);
    EXPECT_NE(trace.find(" < "), std::string::npos);
}

// A row that breaks a declared type or constraint is refused with the server's error and nothing of
// it is kept; a division by zero is an error, not a null.
TEST(ServerRules, RefusedRowsGetTheServersErrorAndLeaveTheTablesAsTheyWere)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    // The integer columns are filled up to or close to their limits, so that a step of one is
    // enough to leave the range later. The invisible column h can be written because the insert
    // names it.
    for (const char* setup :
         {"CREATE TABLE rules_parent (id NUMBER(10) PRIMARY KEY, name VARCHAR2(5) NOT NULL, day DATE)",
          "CREATE TABLE rules_child (id NUMBER(10) PRIMARY KEY, parent_id NUMBER(10) REFERENCES rules_parent (id))",
          "INSERT INTO rules_parent VALUES (1, 'abc', DATE '2024-02-29')", "INSERT INTO rules_child VALUES (1, 1)",
          "CREATE TABLE rules_alter (id INT, chars VARCHAR2(2 CHAR))", "INSERT INTO rules_alter VALUES (1, NULL)",
          "ALTER TABLE rules_alter ADD note VARCHAR(3)",
          "CREATE TABLE rules_ints (t TINYINT, s SMALLINT, i INTEGER, b BIGINT, u UINTEGER, h INT INVISIBLE)",
          "INSERT INTO rules_ints (t, s, i, b, u, h) "
          "VALUES (127, -32768, 2147483647, -9223372036854775807, 4294967295, 1)"}) {
        ExecAck a = c.direct(setup);
        ASSERT_EQ(a.result, 0) << setup << ": " << (a.record ? a.record->msg : "");
    }
    // The lengths differ in their unit. The two Chinese characters take six bytes and are too big
    // for VARCHAR2(5), while the column of 2 CHAR accepts the same text further down. 12345678901
    // has eleven digits and breaks NUMBER(10), and 29 February exists in 2024 but not in 2023.
    const struct {
        const char* sql;
        uint32_t code;
        const char* msg;
    } refused[] = {
        {"INSERT INTO rules_parent VALUES (2, 'abcdef', NULL)", 2281, "column value too big"},
        {"INSERT INTO rules_parent VALUES (2, '\xE5\x8C\x97\xE4\xBA\xAC', NULL)", 2281, "column value too big"},
        {"UPDATE rules_parent SET name = name || 'def' WHERE id = 1", 2281, "column value too big"},
        {"INSERT INTO rules_parent VALUES (2, 'b', DATE '2024-02-30')", 4275, "invalid date string"},
        {"INSERT INTO rules_parent VALUES (2, 'b', '2023-02-29')", 4275, "invalid date string"},
        {"UPDATE rules_parent SET day = '2024-04-31 10:00:00' WHERE id = 1", 4275, "invalid date string"},
        {"INSERT INTO rules_parent VALUES (2, NULL, NULL)", 4006, "null value"},
        {"INSERT INTO rules_parent (name) VALUES ('b')", 4006, "null value"},
        {"INSERT INTO rules_child VALUES (2, 99)", 2033, "fk parent not found"},
        {"UPDATE rules_child SET parent_id = 98", 2033, "fk parent not found"},
        {"DELETE FROM rules_parent WHERE id = 1", 2034, "fk child found"},
        {"INSERT INTO rules_child VALUES ('three', 1)", 209, "invalid string 'three', reason: not a number"},
        {"UPDATE rules_child SET parent_id = '1x'", 209, "invalid string '1x', reason: not a number"},
        {"INSERT INTO rules_child VALUES (12345678901, NULL)", 25,
         "value is larger than specified precision allowed for this column"},
        {"UPDATE rules_alter SET note = 'long'", 2281, "column value too big"},
        {"UPDATE rules_alter SET chars = 'abc'", 2281, "column value too big"},
        {"INSERT INTO rules_ints (i) VALUES (99999999999)", 13, "value is larger than INTEGER allowed"},
        {"INSERT INTO rules_ints (i) VALUES (-2147483649)", 24, "value is less than INTEGER allowed"},
        {"INSERT INTO rules_ints (s) VALUES (70000)", 13, "value is larger than SMALLINT allowed"},
        {"INSERT INTO rules_ints (t) VALUES (128)", 13, "value is larger than TINYINT allowed"},
        {"INSERT INTO rules_ints (b) VALUES (99999999999999999999)", 13, "value is larger than BIGINT allowed"},
        {"INSERT INTO rules_ints (u) VALUES (-1)", 24, "value is less than UINTEGER allowed"},
        {"INSERT INTO rules_ints (b) VALUES (-99999999999999999999)", 24, "value is less than BIGINT allowed"},
        {"UPDATE rules_ints SET i = i + 1", 13, "value is larger than INTEGER allowed"},
        {"UPDATE rules_ints SET h = 2147483648", 13, "value is larger than INTEGER allowed"},
        {"INSERT INTO rules_ints (i) VALUES ('abc')", 209, "invalid string 'abc', reason: not a number"},
        {"SELECT 1/0 FROM dual", 11, "divided by zero"},
        {"SELECT id / (id - 1) FROM rules_parent", 11, "divided by zero"},
        {"SELECT 1 / 'x' FROM dual", 209, "invalid string 'x', reason: not a number"},
    };
    for (const auto& r : refused) {
        ExecAck a = c.direct(r.sql);
        ASSERT_EQ(a.result, -1) << r.sql;
        EXPECT_EQ(a.record->code, r.code) << r.sql;
        EXPECT_EQ(a.record->msg, r.msg) << r.sql;
    }
    // The join finds its row only if the child still points at parent 1 and that parent is still
    // there, which the refused updates and the refused delete would have changed.
    ExecAck kept = c.direct("SELECT p.name, p.day, h.id FROM rules_parent p JOIN rules_child h ON h.parent_id = p.id");
    ASSERT_EQ(kept.result, 0);
    ASSERT_EQ(kept.values.size(), 3u);
    EXPECT_EQ(c.text(kept.values[0]), "abc");
    // A length in characters is described so, with its flag: the client sizes its buffers from it.
    ExecAck chars = c.prepare("SELECT chars FROM rules_alter");
    ASSERT_EQ(chars.desc.size(), 1u);
    EXPECT_EQ(chars.desc[0].size, 2u);
    EXPECT_TRUE(chars.desc[0].isChar);
    // What fits exactly is taken.
    for (const char* fits : {"INSERT INTO rules_parent VALUES (2, 'abcde', '2024-02-29 23:59:59')",
                             "INSERT INTO rules_parent VALUES (3, '\xE5\x8C\x97', NULL)",
                             "INSERT INTO rules_child VALUES (2, NULL)", "DELETE FROM rules_parent WHERE id = 3",
                             "UPDATE rules_alter SET chars = '\xE5\x8C\x97\xE4\xBA\xAC'"}) {
        // Several refused inserts used id 2 in both tables. If one of them had left its row
        // behind, these would now fail on the primary key.
        EXPECT_EQ(c.direct(fits).result, 0) << fits;
    }
}

// NUMBER columns compare, sort and group as numbers whatever form a value came in, and every
// digit stays; arithmetic on them gives numbers.
TEST(ServerRules, NumbersCompareSortAndComputeAsNumbers)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    // The id is a text column, so its values can be compared as texts. The values of n come as
    // integer, text and fraction, and the one with 20 digits is beyond a 64-bit integer and would
    // lose digits in a double.
    for (const char* setup : {"CREATE TABLE rules_num (id VARCHAR(2), n NUMBER(38), price NUMBER(10,2))",
                              "INSERT INTO rules_num VALUES (1, 9, 38.5)",
                              "INSERT INTO rules_num VALUES (2, '10', 89)",
                              "INSERT INTO rules_num VALUES (3, 1234567890123456, 259.9)",
                              "INSERT INTO rules_num VALUES (4, 12345678901234567890, 12.75)",
                              "INSERT INTO rules_num VALUES (5, -0.5, '0.1')"}) {
        ASSERT_EQ(c.direct(setup).result, 0) << setup;
    }
    // Returns the values of a query with one column. The type in the description decides how they
    // are read: 12 is decoded as a number, others are taken as text, so a query giving a binary
    // integer would come out as raw bytes.
    auto column = [&](const std::string& sql) {
        ExecAck a = c.direct(sql);
        EXPECT_EQ(a.result, 0) << sql;
        std::vector<std::string> out;
        for (const auto& v : a.values) {
            out.push_back(a.desc.empty() || a.desc[0].type != 12 ? c.text(v) : numberText(v));
        }
        return out;
    };
    using V = std::vector<std::string>;
    // Sorted as texts, 10 would come before 9. The order 5, 1, 2, 3, 4 belongs to -0.5, 9, 10 and
    // the two long numbers.
    EXPECT_EQ(column("SELECT id FROM rules_num ORDER BY n"), (V{"5", "1", "2", "3", "4"}));
    EXPECT_EQ(column("SELECT id FROM rules_num ORDER BY price DESC"), (V{"3", "2", "1", "4", "5"}));
    EXPECT_EQ(column("SELECT id FROM rules_num WHERE n > 100 ORDER BY id"), (V{"3", "4"}));
    EXPECT_EQ(column("SELECT id FROM rules_num WHERE n = 10"), (V{"2"}));
    EXPECT_EQ(column("SELECT id FROM rules_num WHERE n = '10.0'"), (V{"2"}));
    EXPECT_EQ(column("SELECT id FROM rules_num WHERE n BETWEEN 5 AND 1234567890123456 ORDER BY id"),
              (V{"1", "2", "3"}));
    EXPECT_EQ(column("SELECT n FROM rules_num WHERE id = 4"), (V{"12345678901234567890"}));
    EXPECT_EQ(column("SELECT MAX(n) FROM rules_num"), (V{"12345678901234567890"}));
    // SQLite divides two integers to an integer and would give 3.
    EXPECT_EQ(column("SELECT 7/2 FROM dual"), (V{"3.5"}));
    EXPECT_EQ(column("SELECT price * 2 FROM rules_num WHERE id = 1"), (V{"77"}));
    // 38.5 + 89 + 259.9 + 12.75 + 0.1 = 400.25 exactly. Added as doubles the sum could end in
    // stray digits.
    EXPECT_EQ(column("SELECT SUM(price) FROM rules_num"), (V{"400.25"}));
    EXPECT_EQ(column("SELECT price / 4 FROM rules_num WHERE id = 2"), (V{"22.25"}));
    // More decimals than the scale are rounded as the column holds them; too many digits are refused.
    ASSERT_EQ(c.direct("INSERT INTO rules_num VALUES (6, 6, 1.005)").result, 0);
    // The nearest double to 1.005 lies just below it and would round to 1.00; only decimal
    // rounding gives 1.01.
    EXPECT_EQ(column("SELECT price FROM rules_num WHERE id = 6"), (V{"1.01"}));
    // NUMBER(10,2) leaves eight digits before the point and this value has nine.
    ExecAck wide = c.direct("INSERT INTO rules_num VALUES (7, 7, 123456789.5)");
    ASSERT_EQ(wide.result, -1);
    EXPECT_EQ(wide.record->code, 25u);
    // A double beyond any number stays a double.
    ExecAck huge = c.direct("SELECT 1e200 * 1e100 FROM dual");
    ASSERT_EQ(huge.result, 0);
    ASSERT_EQ(huge.desc.size(), 1u);
    EXPECT_EQ(huge.desc[0].type, 11);
}

// Dates are kept as texts, which SQLite's own arithmetic reads as their year: a date plus one
// came out as 2025. A date moves by days and a date less a date is their distance in days.
TEST(ServerRules, DateArithmeticCountsDays)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    for (const char* setup : {"CREATE TABLE rules_dates (id NUMBER(2), a DATE, b DATE, t TIMESTAMP)",
                              "INSERT INTO rules_dates VALUES (1, DATE '2024-01-15', DATE '2024-04-02', "
                              "TIMESTAMP '2024-01-15 10:00:00.5')",
                              "INSERT INTO rules_dates VALUES (2, DATE '2024-02-28', NULL, NULL)"}) {
        ASSERT_EQ(c.direct(setup).result, 0) << setup;
    }
    // From 15 January to 2 April 2024 there are 16 + 29 + 31 + 2 = 78 days, the leap day included.
    // The time stamp lies 10 hours after the date, 36000 / 86400 = .416666666666667, where its
    // half second is left out. A null operand gives null and no error.
    const struct {
        const char* sql;
        const char* value;
    } cases[] = {
        {"SELECT b - a FROM rules_dates WHERE id = 1", "78"},
        {"SELECT a - b FROM rules_dates WHERE id = 1", "-78"},
        {"SELECT a + 1 FROM rules_dates WHERE id = 2", "2024-02-29 00:00:00"},
        {"SELECT 2 + a FROM rules_dates WHERE id = 2", "2024-03-01 00:00:00"},
        {"SELECT a - 59 FROM rules_dates WHERE id = 2", "2023-12-31 00:00:00"},
        {"SELECT a + 0.5 FROM rules_dates WHERE id = 1", "2024-01-15 12:00:00"},
        {"SELECT a + '1' FROM rules_dates WHERE id = 1", "2024-01-16 00:00:00"},
        // A time stamp keeps its fraction; a distance is taken to the second.
        {"SELECT t + 1 FROM rules_dates WHERE id = 1", "2024-01-16 10:00:00.500000"},
        {"SELECT t - a FROM rules_dates WHERE id = 1", ".416666666666667"},
        {"SELECT MAX(b) - MIN(a) FROM rules_dates", "78"},
        {"SELECT DATE '2024-03-01' - DATE '2024-02-01' FROM dual", "29"},
        {"SELECT b - a FROM rules_dates WHERE id = 2", "<null>"},
    };
    for (const auto& k : cases) {
        ExecAck r = c.direct(k.sql);
        ASSERT_EQ(r.result, 0) << k.sql << ": " << (r.record ? r.record->msg : "");
        ASSERT_EQ(r.values.size(), 1u) << k.sql;
        std::string got = c.text(r.values[0]);
        // The distance of two dates may arrive as NUMBER or as BIGINT, depending on the
        // expression, and both become decimal text. The check for null comes before the bytes are
        // touched, as an empty value has none.
        if (r.desc[0].type == 12) {
            got = numberText(r.values[0]);
        } else if (r.desc[0].type == 5 && got != "<null>") {  // BIGINT, a whole number of days
            int64_t v = 0;
            memcpy(&v, r.values[0]->data(), sizeof v);
            got = std::to_string(v);
        }
        EXPECT_EQ(got, k.value) << k.sql;
    }
    // The message names the two types in the order written. Subtracting a date from a number has
    // no meaning, although adding one to it has. Four million days are almost 11000 years, which
    // leads past the year 9999.
    const struct {
        const char* sql;
        uint32_t code;
        const char* msg;
    } refused[] = {
        {"SELECT a + b FROM rules_dates WHERE id = 1", 7, "no add method for DATE DATE"},
        {"SELECT 1 - a FROM rules_dates WHERE id = 1", 7, "no sub method for NUMBER DATE"},
        {"SELECT a + 'x' FROM rules_dates WHERE id = 1", 209, "invalid string 'x', reason: not a number"},
        {"SELECT a + 4000000 FROM rules_dates WHERE id = 1", 507, "date/timestamp value overflow"},
    };
    for (const auto& r : refused) {
        ExecAck a = c.direct(r.sql);
        ASSERT_EQ(a.result, -1) << r.sql;
        EXPECT_EQ(a.record->code, r.code) << r.sql;
        EXPECT_EQ(a.record->msg, r.msg) << r.sql;
    }
}

// A query's description gives the select items as written and which columns are never null.
TEST(ServerRules, DescriptionHeadingsAsWrittenAndNotNull)
{
    TestClient c;
    ASSERT_TRUE(c.login(port(), "DEMO", "demo"));
    // Plain columns report what the table declares, so empno and ename are never null and comm may
    // be. Expressions are reported as nullable even where they cannot be null, such as 7/2. A
    // heading is the text of the expression unless an alias replaces it.
    ExecAck a = c.prepare("SELECT empno, ename, comm, SYSDATE, 7/2, sal / 2 AS half FROM emp");
    ASSERT_EQ(a.result, 0);
    const struct {
        const char* name;
        bool nullable;
    } expected[] = {{"EMPNO", false}, {"ENAME", false}, {"COMM", true},
                    {"SYSDATE", true}, {"7/2", true},     {"HALF", true}};
    ASSERT_EQ(a.desc.size(), std::size(expected));
    for (size_t i = 0; i < a.desc.size(); i++) {
        EXPECT_EQ(a.desc[i].name, expected[i].name);
        EXPECT_EQ(a.desc[i].nullable, expected[i].nullable) << expected[i].name;
    }
    // A column created with a quoted name keeps its case; an unquoted one is upper case however
    // it is written.
    ASSERT_EQ(c.direct("CREATE TABLE \"Mixed_h\" (id NUMBER(6), \"col x\" VARCHAR(10), \"Lower\" INT, \"UP\" INT)").result,
              0);
    // The star and the written list must give the same headings: Id comes out as ID, and the
    // unquoted up finds the column created as "UP", because unquoted names are turned to upper
    // case before they are looked up.
    for (const char* sql : {"SELECT * FROM \"Mixed_h\"", "SELECT Id, \"col x\", \"Lower\", up FROM \"Mixed_h\""}) {
        ExecAck m = c.prepare(sql);
        ASSERT_EQ(m.result, 0) << sql;
        std::vector<std::string> names;
        for (const auto& d : m.desc) {
            names.push_back(d.name);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"ID", "col x", "Lower", "UP"})) << sql;
    }
}

}  // namespace
