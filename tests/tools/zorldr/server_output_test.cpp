// Servers of version 0x1000006 and older: the rows a batch insert refused arrive as a server-output
// record, which the loader takes apart only inside the bytes the server sent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs/oxi_protocol.h"
#include "error/oxi_error_base.h"
#include "ldr_insert.h"
#include "loader_server_fixture.h"
#include "loader_support.h"
#include "qac_conn_internal.h"
#include "qac_request_internal.h"

namespace {

using ldrtest::LoaderRun;

// One record entry: u16 row, 8 unread bytes, u16 length, message.
std::string entry(uint16_t row, const std::string& msg, int lengthDelta = 0)
{
    std::string e(12, '\0');
    // lengthDelta changes only the announced length, never the bytes that follow: entry(2, "bc",
    // 1) announces 3 bytes and carries 2.
    uint16_t len = static_cast<uint16_t>(static_cast<int>(msg.size()) + lengthDelta);
    memcpy(&e[0], &row, 2);
    memcpy(&e[10], &len, 2);
    return e + msg;
}

// The count is written as given and not taken from the entries, so a test can build a record whose
// count disagrees with its content.
std::string record(uint32_t count, const std::vector<std::string>& entries)
{
    std::string r(4, '\0');
    memcpy(&r[0], &count, 4);
    for (const std::string& e : entries) {
        r += e;
    }
    return r;
}

// Runs the callback on a connection handle that is never connected: records are put into the
// connection's output cache and printed from there, and the tests read what was collected in ctx_.
class OldServerOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env_), 0);
        ASSERT_EQ(qacAllocHandle(QAC_HANDLE_DBC, env_, &conn_), 0);
        // The connection is given the address of ctx_, so tests may reset ctx_ by assignment but
        // the object itself must stay in place until the handle is freed.
        ASSERT_EQ(qacSetConnAttr(conn_, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUT_CTX), &ctx_, sizeof(CodPointer)),
                  0);
        // Set directly: switching output on would need a server.
        auto* conn = static_cast<QacConnection*>(conn_);
        conn->attr.serverOutput = ldrCopyServerOutput;
        conn->attr.serverCharset = static_cast<CodUint16>(conn->env->charset);
    }
    void TearDown() override
    {
        // The error array hangs off ctx_ and is released here by the fixture; the connection goes
        // before the environment it was allocated from.
        codSysFree(ctx_.errors);
        qacFreeHandle(QAC_HANDLE_DBC, conn_);
        qacFreeHandle(QAC_HANDLE_ENV, env_);
    }
    // Caches the record as one server-output packet and hands it to the callback.
    void deliver(const std::string& body)
    {
        // The 8 spare bytes lie behind the body and stay zero; they are not part of what the
        // packet claims to hold.
        std::vector<char> buf(CS_PACKET_HEAD_SIZE + body.size() + 8, '\0');
        CsPacket ack;
        csInitPacket(&ack, buf.data(), static_cast<CodUint32>(buf.size()), COD_FALSE);
        memcpy(buf.data() + CS_PACKET_HEAD_SIZE, body.data(), body.size());
        // The size covers head and body only, which marks where the sent bytes end, and the offset
        // skips the head so that reading starts at the record's count.
        ack.head->size = static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + body.size());
        ack.offset = CS_PACKET_HEAD_SIZE;
        ASSERT_EQ(qacCacheOutput(static_cast<QacConnection*>(conn_), &ack), 0);
        ASSERT_EQ(qacPrintOutput(conn_), 0);
    }
    QacHandle env_ = nullptr;
    QacHandle conn_ = nullptr;
    LdrServerOutCtx ctx_{};
};

TEST_F(OldServerOutput, EntriesAreTakenAndRecordsAddUp)
{
    // Three deliveries share one context: 2 + 1 + 0 entries give a count of 3, and the empty
    // record neither fails nor disturbs the earlier ones.
    deliver(record(2, {entry(3, "unique constraint violated"), entry(0, "")}));
    deliver(record(1, {entry(7, std::string(300, 'm'))}));
    deliver(record(0, {}));
    EXPECT_EQ(ctx_.failure, 0);
    ASSERT_EQ(ctx_.count, 3u);
    EXPECT_EQ(ctx_.errors[0].rowNum, 3u);
    EXPECT_STREQ(ctx_.errors[0].msg, "unique constraint violated");
    EXPECT_EQ(ctx_.errors[0].msgLen, 26u);
    EXPECT_EQ(ctx_.errors[1].rowNum, 0u);
    EXPECT_EQ(ctx_.errors[1].msgLen, 0u);
    // a message longer than 255 bytes is cut there
    EXPECT_EQ(ctx_.errors[2].rowNum, 7u);
    EXPECT_EQ(ctx_.errors[2].msgLen, 255u);
    // Building a string from msg stops at the terminator, so this also checks that a zero byte
    // follows the 255 kept.
    EXPECT_EQ(std::string(ctx_.errors[2].msg), std::string(255, 'm'));
}

// The message kept is cut to 255 bytes, but the next entry starts after the whole message sent.
TEST_F(OldServerOutput, AnEntryAfterACutMessageIsReadWhereItStarts)
{
    // 256 is the smallest length that gets cut. Advancing by the 255 kept bytes would start the
    // next entry on the last 'm' and misread its row and length.
    deliver(record(2, {entry(4, std::string(256, 'm')), entry(9, "after")}));
    EXPECT_EQ(ctx_.failure, 0);
    ASSERT_EQ(ctx_.count, 2u);
    EXPECT_EQ(ctx_.errors[0].msgLen, 255u);
    EXPECT_EQ(ctx_.errors[1].rowNum, 9u);
    EXPECT_EQ(ctx_.errors[1].msgLen, 5u);
    EXPECT_STREQ(ctx_.errors[1].msg, "after");
}

TEST_F(OldServerOutput, ARecordThatRunsPastItsBytesTakesNothing)
{
    // Each body breaks at a different point: 2 bytes where the count needs 4, a third entry that
    // is absent, 11 bytes of a 12-byte entry head, a length of 3 with 2 bytes left, and a count
    // far beyond the single entry sent.
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"shorter than its count", std::string("\x01\x00", 2)},
        {"more entries counted than sent", record(3, {entry(1, "a"), entry(2, "b")})},
        {"an entry head cut off", record(1, {entry(1, "a").substr(0, 11)})},
        {"a message longer than the record", record(2, {entry(1, "a"), entry(2, "bc", 1)})},
        {"a count no record can hold", record(0xFFFFFFFFu, {entry(1, "a")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, the 410 left by one case would let the next one pass unearned.
        ctx_ = LdrServerOutCtx{};
        deliver(c.body);
        EXPECT_EQ(ctx_.failure, 410);
        // Some bodies begin with a well-formed entry, and even that one must not be kept: a record
        // is taken whole or not at all.
        EXPECT_EQ(ctx_.count, 0u);
        EXPECT_EQ(ctx_.errors, nullptr);
    }
}

// A text the callback cannot find among the cached lines has no known length: it is refused.
TEST_F(OldServerOutput, ATextWithoutItsCachedLineIsRefused)
{
    std::string body = record(1, {entry(1, "a")});
    // The body is passed straight to the callback without going through the output cache, so even
    // a well-formed record is turned down.
    EXPECT_EQ(ldrCopyServerOutput(conn_, body.data()), -1);
    EXPECT_EQ(ctx_.failure, 410);
    EXPECT_EQ(ctx_.count, 0u);
}

// zortestd speaking as a server of version 0x1000006, in both byte orders.
struct OldTag {};
// A separate tag type gives the big-endian options their own instantiation of optionTestServer
// instead of sharing the one for OldTag.
struct OldBigTag {};
ZorTestServer& oldServer()
{
    return optionTestServer<OldTag>({"--max-version", "0x1000006"});
}
ZorTestServer& oldBigServer()
{
    return optionTestServer<OldBigTag>({"--max-version", "0x1000006", "--big-endian"});
}

class OldServerLoad : public ldrtest::LoaderOnServer {
protected:
    static CodInt32 rows(ZorTestServer& server)
    {
        ZorLdrHandle h{};
        connect(&h, server);
        // Starting at -1 keeps a failed query from looking like an empty table.
        CodInt32 n = -1;
        EXPECT_EQ(ldrQueryGetCount(h.stmt, "SELECT COUNT(*) FROM old_ref", &n), 0) << codGetLastErrorMsg();
        ldrDisconnect(&h, COD_TRUE);
        return n;
    }
};

TEST_F(OldServerLoad, RowsRefusedByAnOldServerGoToTheBadFile)
{
    struct Case {
        ZorTestServer* server;
        const char* charset;
    } cases[] = {{&oldServer(), "CHARACTER_SET=UTF8"}, {&oldBigServer(), "CHARACTER_SET=UTF8"}, {&oldServer(), "CHARACTER_SET=GBK"}};
    for (const Case& c : cases) {
        ZorTestServer* server = c.server;
        SCOPED_TRACE(c.charset);
        ASSERT_TRUE(server->alive());
        // The row with id 2 is in place before the load, so the unique index refuses exactly the
        // second of the three input lines.
        sql({"DROP TABLE IF EXISTS old_ref", "CREATE TABLE old_ref (id INTEGER, name VARCHAR(10))",
             "CREATE UNIQUE INDEX old_ref_id ON old_ref(id)", "INSERT INTO old_ref VALUES (2, 'x')"},
            *server);
        write("a.csv", "1,one\n2,two\n3,three\n");
        LoaderRun r = load("LOAD DATA INFILE 'a.csv' BADFILE 'a.bad' INTO TABLE old_ref (id, name)", {"MODE=BATCH", c.charset},
                           *server);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("2 rows successfully loaded."), std::string::npos) << r.output;
        // The row inserted beforehand plus the two loaded ones, ids 1 and 3.
        EXPECT_EQ(rows(*server), 3);
        EXPECT_EQ(read("a.bad"), "2,two\n");
        std::string log = read("a.log");
        // The first line, "1,one" with its newline, takes 6 bytes, so the refused line starts at
        // the 7th byte of the file.
        EXPECT_NE(log.find("infile a.csv offset 7 is rejected by table OLD_REF because\n"), std::string::npos) << log;
        sql({"DROP TABLE old_ref"}, *server);
    }
}

}  // namespace
