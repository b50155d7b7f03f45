// JSON columns end to end: text that reaches a JSON column by a literal, an UPDATE, a text
// parameter or a fixture file is stored as its binary document and comes back through the client's
// JSON-to-text conversion; a text that is no JSON is refused and nothing is stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <utility>

#include "cli/exec/exec_fixture.h"

namespace {

// Each test sends JSON to the server as SQL or as a bound text, selects it back and compares the
// client's rendering with an exact expected string. The round trip table drives the first test,
// where a row's position ties an entry to its result. Later tests cover refusals, a parameter,
// altered tables and a server loading a file. They need a login before the first statement, and
// the table is made anew after a drop because the servers are shared between tests and most tables
// are left behind.
class JsonColumnTest : public ExecTest {
protected:
    // The literal of a text: its quotes doubled.
    static std::string literal(const std::string& text)
    {
        // Without the doubling, the quote in the entry holding "it's" would end the SQL literal
        // early; it is sent as it''s. Backslashes pass unchanged, so JSON escapes reach the server
        // as written.
        std::string out = "'";
        for (char c : text) {
            out += c == '\'' ? std::string("''") : std::string(1, c);
        }
        return out + "'";
    }
};

// JSON text in, the client's rendering of the stored document out.
const struct {
    // JSON as a user may write it, with spaces, unsorted or repeated keys, escapes and exponents.
    // It goes through literal() before it enters the SQL.
    const char* text;
    const char* shown;
} kRoundTrips[] = {
    {"{\"b\":[1,2.5,-3],\"a\":{\"x\":null}}", "{\"a\":{\"x\":null},\"b\":[1,2.5,-3]}"},
    {" [ true , false , null ] ", "[true,false,null]"},
    {"{\"k\":{\"k\":{\"k\":[[{\"deep\":\"yes\"}]]}}}", "{\"k\":{\"k\":{\"k\":[[{\"deep\":\"yes\"}]]}}}"},
    {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
    {"\"tab\\tquote\\\"slash\\/back\\\\\"", "\"tab\\tquote\\\"slash/back\\\\\""},
    {"[\"\\u00e9t\\u00E9 \xE6\x96\x87\xE5\xAD\x97\",\"it's\"]", "[\"\xC3\xA9t\xC3\xA9 \xE6\x96\x87\xE5\xAD\x97\",\"it's\"]"},
    {"[0,-0,7,255,256,65536,-1,100,12300]", "[0,0,7,255,256,65536,-1,100,12300]"},
    {"[1.50,0.05,-0.001,3.14159265358979]", "[1.5,0.05,-0.001,3.14159265358979]"},
    {"[1e6,2.5E+10,1.0e3,-7e-7,100e-2]", "[1000000,25000000000,1000,-0.0000007,1]"},
    {"[9223372036854775808,12345678901234567890123456789012345678]",
     "[9223372036854775808,12345678901234567890123456789012345678]"},
    {"100000000000000000001", "100000000000000000001"},
    // wide numbers keep every stored digit: 39 digits are kept as 38 with exponent 1
    {"123456789012345678901234567890123456789", "123456789012345678901234567890123456790"},
    {"[-1234567890123456789,0.1234567890123456789012345678901234567,-98765432109876543.21e-30,1.2345678901234567e25]",
     "[-1234567890123456789,0.1234567890123456789012345678901234567,-0.00000000000009876543210987654321,"
     "12345678901234567000000000]"},
    {"{\"n\":-12345678901234567890123456789.012345678}", "{\"n\":-12345678901234567890123456789.012345678}"},
    {"1.2345678901234567890123456789012345678e60", "1.2345678901234567890123456789012345678E+60"},
    {"0.1", "0.1"},
    {"true", "true"},
    {"null", "null"},
    {"\"\"", "\"\""},
};

TEST_F(JsonColumnTest, LiteralsAndUpdatesAreStoredAsDocuments)
{
    // The same table runs against both servers, so an entry that survives in only one of them
    // fails under the trace naming that server.
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        SCOPED_TRACE(server == &littleServer() ? "little" : "big");
        login(*server);
        run("DROP TABLE IF EXISTS json_col");
        run("CREATE TABLE json_col (id INTEGER, j JSON)");
        int id = 0;
        for (const auto& c : kRoundTrips) {
            // The id is raised before use, so entry i is stored under id i + 1 and ORDER BY id
            // returns the rows in table order.
            run("INSERT INTO json_col VALUES (" + std::to_string(++id) + ", " + literal(c.text) + ")");
        }
        // Id 100 sorts behind the entries as long as the table has fewer than 100 of them; the
        // check on rows.back() relies on that.
        run("INSERT INTO json_col VALUES (100, NULL)");
        Rows rows = select("SELECT id, j FROM json_col ORDER BY id");
        // An ASSERT, because the loop below indexes rows by table position and would read past the
        // end if a row were lost.
        ASSERT_EQ(rows.size(), std::size(kRoundTrips) + 1);
        for (size_t i = 0; i < std::size(kRoundTrips); i++) {
            SCOPED_TRACE(kRoundTrips[i].text);
            EXPECT_EQ(rows[i][1], kRoundTrips[i].shown);
        }
        // An SQL NULL shows as NULL, while the JSON document null in the table shows as lower-case
        // null; the two must stay distinct.
        EXPECT_EQ(rows.back(), (std::vector<std::string>{"100", "NULL"}));

        // Rows 1 and 2 are overwritten only after their inserted values were compared above.
        run("UPDATE json_col SET j = '{\"updated\":[1,\"two\"]}' WHERE id = 1");
        run("UPDATE json_col SET j = 42 WHERE id = 2");  // a number literal is JSON text too
        EXPECT_EQ(select("SELECT j FROM json_col WHERE id < 3 ORDER BY id"),
                  (Rows{{"{\"updated\":[1,\"two\"]}"}, {"42"}}));
        qacDisconnect(conn_);
    }
}

TEST_F(JsonColumnTest, TextThatIsNoJsonIsRefusedAndNothingStored)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS json_bad");
    run("CREATE TABLE json_bad (id INTEGER, j JSON)");
    // This row gives the failing UPDATE a target and lets the last select show that its old
    // document survived.
    run("INSERT INTO json_bad VALUES (1, '[1]')");
    const struct {
        const char* sql;
        // Malformed text gives 712, while well-formed JSON whose number is out of range gives a
        // numeric code instead: 12 for 1e1000 and 24 for 1e-1000.
        CodError code;
        const char* msg;
    } cases[] = {
        {"INSERT INTO json_bad VALUES (2, '{\"a\":}')", 712, "JSON syntax error at line 1 column 6: invalid character"},
        {"INSERT INTO json_bad VALUES (2, '')", 712, "JSON syntax error at line 1 column 0: EOF while parsing a value"},
        {"INSERT INTO json_bad VALUES (2, 'not json')", 712, "JSON syntax error at line 1 column 1: ident expected"},
        {"INSERT INTO json_bad VALUES (2, '[1,\n2 3]')", 712, "JSON syntax error at line 2 column 3: `,` or `]` expected"},
        {"INSERT INTO json_bad VALUES (2, '1e1000')", 12, "numeric overflow"},
        {"INSERT INTO json_bad VALUES (2, '1e-1000')", 24, "value is less than NUMBER allowed"},
        // a string that is no UTF-8 would be stored where no reader could take it back
        {"INSERT INTO json_bad VALUES (2, '{\"k\":\"a\xFF\"}')", 712,
         "JSON syntax error at line 1 column 8: invalid character"},
        {"UPDATE json_bad SET j = '{\"a\":1' WHERE id = 1", 712,
         "JSON syntax error at line 1 column 6: EOF while parsing a value"},
    };
    for (const auto& c : cases) {
        refused(c.sql, c.code, c.msg);
    }
    // One select covers both kinds of refusal: a row with id 2 would mean an INSERT left something
    // behind, and a changed document would mean the UPDATE did.
    EXPECT_EQ(select("SELECT id, j FROM json_bad"), (Rows{{"1", "[1]"}}));
    qacDisconnect(conn_);
}

TEST_F(JsonColumnTest, ATextParameterIsStoredAsADocument)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS json_par");
    run("CREATE TABLE json_par (id INTEGER, j JSON)");
    QacStatement* s = newStmt();
    // Prepared once and executed three times, so the refused third execute comes after two good
    // ones on the same statement.
    ASSERT_EQ(qacPrepare(s, "INSERT INTO json_par VALUES (?, ?)", -2), 0) << codGetLastErrorMsg();
    // One row per execute: the JSON text bound as a VARCHAR.
    auto insert = [&](CodInt32 id, std::string text) { return executeWithText(s, id, std::move(text), 2); };
    ASSERT_EQ(insert(1, "{\"z\":true,\"y\":[]}"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(insert(2, "[\"p\\u00e9\",-1.25,12345678901234567890]"), 0) << codGetLastErrorMsg();
    // The text is well formed for a VARCHAR and fails only as JSON, so the error has to come out
    // of the execute.
    EXPECT_EQ(insert(3, "{oops}"), -1);
    EXPECT_EQ(codGetErrorCode(), 712u);
    EXPECT_STREQ(codGetLastErrorMsg(), "JSON syntax error at line 1 column 2: invalid character");
    // The expected error is cleared so that it can't be mistaken for the cause of a later failure,
    // whose message is read from the same place.
    codCleanError();
    // Row 3 must be missing, and the escape in row 2 comes back as the two UTF-8 bytes of the
    // character.
    EXPECT_EQ(select("SELECT id, j FROM json_par ORDER BY id"),
              (Rows{{"1", "{\"y\":[],\"z\":true}"}, {"2", "[\"p\xC3\xA9\",-1.25,12345678901234567890]"}}));
    qacDisconnect(conn_);
}

TEST_F(JsonColumnTest, ColumnsAddedRenamedAndDroppedKeepTheirConversion)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS json_alt");
    run("CREATE TABLE json_alt (id INTEGER, j JSON, note VARCHAR(10))");
    // The new JSON column lands behind a VARCHAR, so JSON columns now stand second and fourth with
    // plain text between them.
    run("ALTER TABLE json_alt ADD COLUMN k JSON");
    run("INSERT INTO json_alt (id, j, k) VALUES (1, '[1]', '{\"k\":2}')");
    // From here the JSON column is written under its new name; a conversion tied to the old name
    // would stop working at the next INSERT.
    run("ALTER TABLE json_alt RENAME COLUMN j TO jj");
    run("INSERT INTO json_alt (id, jj) VALUES (2, '[3]')");
    // Dropping k and then note leaves the first JSON column as the last one, and the UPDATE that
    // follows must still convert its text.
    run("ALTER TABLE json_alt DROP COLUMN k");
    run("ALTER TABLE json_alt DROP COLUMN note");
    run("UPDATE json_alt SET jj = '\"four\"' WHERE id = 1");
    EXPECT_EQ(select("SELECT id, jj FROM json_alt ORDER BY id"), (Rows{{"1", "\"four\""}, {"2", "[3]"}}));
    run("ALTER TABLE json_alt RENAME TO json_alt2");
    // No column list is given, so the two values must match exactly the columns left after the
    // drops, id and jj.
    run("INSERT INTO json_alt2 VALUES (3, '{}')");
    EXPECT_EQ(select("SELECT jj FROM json_alt2 WHERE id = 3"), (Rows{{"{}"}}));
    run("DROP TABLE json_alt2");
    qacDisconnect(conn_);
}

TEST_F(JsonColumnTest, AFixtureFileStoresDocuments)
{
    std::string path = std::string(testing::TempDir()) + "/json_fixture.sql";
    {
        // The inner block closes the stream, which flushes the file before the server is started
        // on it.
        std::ofstream f(path);
        f << "CREATE TABLE json_fix (id INTEGER, j JSON);\n"
             "INSERT INTO json_fix VALUES (1, '{\"name\":\"caf\xC3\xA9\",\"tags\":[\"a\",\"b\"],\"n\":1.5e2}');\n"
             "INSERT INTO json_fix VALUES (2, '[]');\n"
             "UPDATE json_fix SET j = '{\"fixed\":true}' WHERE id = 2;\n";
    }
    // The fixture is named on the command line at start, so this test runs a server of its own
    // rather than a shared one.
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fixture", path}));
    login(server);
    // Documents loaded from the file follow the same rules as those sent by a client: keys are
    // sorted and 1.5e2 reads as 150. Row 2 shows that an UPDATE in the file is applied after its
    // INSERT.
    EXPECT_EQ(select("SELECT id, j FROM json_fix ORDER BY id"),
              (Rows{{"1", "{\"n\":150,\"name\":\"caf\xC3\xA9\",\"tags\":[\"a\",\"b\"]}"}, {"2", "{\"fixed\":true}"}}));
    qacDisconnect(conn_);
    server.stop();

    // A fixture row that is no JSON keeps the server from coming up.
    {
        // Opening the same path again truncates it, so nothing of the good fixture remains.
        std::ofstream f(path);
        f << "CREATE TABLE json_fix (id INTEGER, j JSON);\nINSERT INTO json_fix VALUES (1, '{bad');\n";
    }
    ZorTestServer refused;
    EXPECT_FALSE(refused.start({"--fixture", path}));
    // Removed only after the second start has read it.
    std::remove(path.c_str());
}

}  // namespace
