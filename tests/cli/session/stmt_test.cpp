// Statement handles against zortestd: slot reuse, prepare with its descriptions (long texts over
// several packets, long descriptions fetched on demand), free on the server, and the local
// readers of statement type and parameter markers.
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_handle_internal.h"
#include "qac_stmt_internal.h"
#include "session_fixture.h"
#include "string/oxi_charset.h"

namespace {

class StmtTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        useStatementHandles();
    }
    void login(const ZorTestServer& server)
    {
        ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    }
    QacStatement* newStmt()
    {
        QacHandle stmt = nullptr;
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &stmt), 0) << codGetLastErrorMsg();
        return static_cast<QacStatement*>(stmt);
    }
    static QacColumn* column(QacStatement* s, CodUint32 i) { return static_cast<QacColumn*>(listGet(s->columns, i)); }
    static QacParam* param(QacStatement* s, CodUint32 i) { return static_cast<QacParam*>(listGet(s->params, i)); }
};

// Client packets of a command on the trace, with the more-data bit and the first ReqSqlLen word.
struct SentPacket {
    unsigned cmd;
    bool more;
    std::string hex;
};

std::vector<SentPacket> sentPackets(const ZorTestServer& server)
{
    std::vector<SentPacket> out;
    for (const TracedPacket& t : readTrace(server)) {
        if (t.fromClient && t.hex.size() >= 16) {
            out.push_back({t.cmd(), (std::stoul(t.hex.substr(12, 2), nullptr, 16) & 1) != 0, t.hex});
        }
    }
    return out;
}

TEST_F(StmtTest, AllocationReusesTheLowestFreedSlot)
{
    login(littleServer());
    QacStatement* s[3] = {newStmt(), newStmt(), newStmt()};
    for (CodUint16 i = 0; i < 3; i++) {
        EXPECT_EQ(s[i]->attr.id, i);
        EXPECT_EQ(s[i]->attr.serverId, QAC_STMT_ID_INVALID);
        EXPECT_EQ(s[i]->attr.rowsetSize, 1u);
        EXPECT_EQ(s[i]->attr.paramsetSize, 1u);
        EXPECT_EQ(s[i]->attr.phase, QAC_STMT_IDLE);
        EXPECT_EQ(s[i]->attr.csn, conn_->attr.csn);
    }
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s[1]), 0);
    EXPECT_EQ(conn_->stmtCount, 2u);
    QacStatement* again = newStmt();
    EXPECT_EQ(again->attr.id, 1u);
    EXPECT_EQ(conn_->stmtCount, 3u);
    // A freed low slot with live ones above: freeing the connection still reaches them all.
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s[0]), 0);

    QacHandle out = nullptr;
    EXPECT_EQ(qacAllocStmt(nullptr, &out), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_CONNECTION_INVALID));
    EXPECT_EQ(qacAllocStmt(env_, &out), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INPUT_HANDLE_INVALID));
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid input handle, expected QAC_HANDLE_DBC");
}

// The statement count is the program's to overwrite: a freed slot is taken again whatever it says,
// so a program that allocates and frees one statement at a time keeps a connection of one slot.
TEST_F(StmtTest, FreedSlotsAreReusedWhateverTheStatementCountSays)
{
    login(littleServer());
    QacStatement* kept = newStmt();
    for (CodUint32 count : {1000000U, 0U}) {
        ASSERT_EQ(qacSetConnAttr(conn_, static_cast<QacConnAttr>(QAC_ATTR_STATEMENT_COUNT), &count, sizeof(count)), 0);
        for (int i = 0; i < 5; i++) {
            QacStatement* s = newStmt();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->attr.id, 1u) << "count " << count << ", round " << i;
            ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        }
        EXPECT_EQ(conn_->stmts->count, 2u);
    }
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, kept), 0);
}

TEST_F(StmtTest, PrepareReadsColumnsAndParameterNames)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        QacStatement* s = newStmt();
        ASSERT_EQ(qacPrepare(s, "SELECT 1 AS one, 'x' AS two FROM dual WHERE 1 = :a AND 2 = ?", -2), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(s->attr.phase, QAC_STMT_PREPARED);
        EXPECT_NE(s->attr.serverId, QAC_STMT_ID_INVALID);
        EXPECT_EQ(s->attr.columnCount, 2u);
        EXPECT_EQ(s->attr.paramCount, 2u);
        CodUint32 type = 0;
        EXPECT_EQ(qacGetInnerSqlType(s, &type), 0);
        EXPECT_EQ(type, static_cast<CodUint32>(CS_SQLTYPE_QUERY));
        EXPECT_EQ(gQacSqlTypeMap[type], static_cast<CodUint32>(QAC_SQLTYPE_QUERY));
        EXPECT_STREQ(column(s, 0)->name, "ONE");
        EXPECT_EQ(column(s, 0)->nameLen, 3u);
        EXPECT_EQ(column(s, 0)->attr.id, 0u);
        EXPECT_EQ(column(s, 1)->attr.id, 1u);  // converted from the server's order
        EXPECT_STREQ(column(s, 1)->name, "TWO");
        EXPECT_STREQ(param(s, 0)->name, "a");
        EXPECT_EQ(param(s, 0)->nameLen, 1u);
        EXPECT_STREQ(param(s, 1)->name, "");  // "?" has no name
        EXPECT_STREQ(s->sqlStr, "SELECT 1 AS one, 'x' AS two FROM dual WHERE 1 = :a AND 2 = ?");
        // Preparing again keeps the server id and rebuilds the lists.
        CodUint16 id = s->attr.serverId;
        ASSERT_EQ(qacPrepare(s, "SELECT 3 FROM dual", 18), 0) << codGetLastErrorMsg();
        EXPECT_EQ(s->attr.serverId, id);
        EXPECT_EQ(s->attr.columnCount, 1u);
        EXPECT_EQ(s->params, nullptr);
        // A refused text leaves the statement idle with the server's error.
        EXPECT_EQ(qacPrepare(s, "SELEKT 1", -2), -1);
        EXPECT_EQ(codGetErrorCode(), 4209u);
        EXPECT_EQ(s->attr.phase, QAC_STMT_IDLE);
        qacDisconnect(conn_);
    }
}

// A name the server keeps within its 128 bytes may grow past the name buffer in the client's
// character set: it keeps its leading whole characters, and the prepare goes on.
TEST_F(StmtTest, NamesWiderInTheClientSetKeepTheirWholeLeadingCharacters)
{
    login(littleServer());
    conn_->attr.serverCharset = GBK;  // the text goes out in two-byte characters, comes back in three
    std::string wide;
    for (int i = 0; i < 64; i++) {
        wide += "\xE5\x95\x8A";
    }
    QacStatement* s = newStmt();
    const std::string sql = "SELECT 1 AS \"" + wide + "\", 2 AS short_one FROM dual";
    ASSERT_EQ(qacPrepare(s, sql.c_str(), -2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(column(s, 0)->nameLen, 135u);
    EXPECT_EQ(std::string(column(s, 0)->name), wide.substr(0, 135));
    EXPECT_STREQ(column(s, 1)->name, "SHORT_ONE");
    // A buffer's worth less one byte: the last character no longer fits whole.
    s = newStmt();
    const std::string odd = "SELECT 1 AS \"A" + wide + "\" FROM dual";
    ASSERT_EQ(qacPrepare(s, odd.c_str(), -2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(column(s, 0)->nameLen, 133u);
    EXPECT_EQ(std::string(column(s, 0)->name), "A" + wide.substr(0, 132));
}

TEST_F(StmtTest, PrepareRefusesBadHandlesAndALostConnection)
{
    login(littleServer());
    QacStatement* s = newStmt();
    EXPECT_EQ(qacPrepare(nullptr, "SELECT 1 FROM dual", -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
    EXPECT_EQ(qacPrepare(s, nullptr, -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
    EXPECT_EQ(qacPrepare(conn_, "SELECT 1 FROM dual", -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INPUT_HANDLE_INVALID));
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid input handle, expected QAC_HANDLE_STMT");
    EXPECT_EQ(qacPrepare(s, "SELECT 1 FROM dual", -5), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_ILLEGAL_ATTR_VALUE));
    qacDisconnect(conn_);
    EXPECT_EQ(qacPrepare(s, "SELECT 1 FROM dual", -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
}

TEST_F(StmtTest, LongTextGoesOutInMoreDataPacketsAndLongDescriptionsAreFetched)
{
    for (const char* order : {"little", "big"}) {
        SCOPED_TRACE(order);
        ZorTestServer server;
        std::vector<std::string> args{"--packet-size", "65536"};
        if (std::string(order) == "big") {
            args.push_back("--big-endian");
        }
        ASSERT_TRUE(server.start(args));
        login(server);
        ASSERT_EQ(conn_->attr.packetSize, 65536u);
        // Text for three packets; 700 columns of long names for two description packets.
        std::string sql = "SELECT ";
        for (int i = 0; i < 700; i++) {
            char name[16];
            snprintf(name, sizeof(name), "%04d", i);
            sql += std::string(i ? ", " : "") + "1 AS c" + std::string(110, 'x') + name;
        }
        sql += " FROM dual /*" + std::string(2 * 65536 + 1000 - sql.size(), '-') + "*/";
        QacStatement* s = newStmt();
        ASSERT_EQ(qacPrepare(s, sql.c_str(), static_cast<QacInt32>(sql.size())), 0) << codGetLastErrorMsg();
        ASSERT_EQ(s->attr.columnCount, 700u);
        EXPECT_EQ(std::string(column(s, 699)->name), "C" + std::string(110, 'X') + "0699");
        EXPECT_EQ(column(s, 699)->attr.id, 699u);

        std::vector<SentPacket> sent;
        for (const SentPacket& p : sentPackets(server)) {
            if (p.cmd == CMD_PREPARE || p.cmd == CMD_MORE_DATA) {
                sent.push_back(p);
            }
        }
        // PREPARE+more, MORE_DATA+more, MORE_DATA: the text; then MORE_DATA for the description.
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[0].cmd, unsigned(CMD_PREPARE));
        EXPECT_TRUE(sent[0].more);
        EXPECT_EQ(sent[1].cmd, unsigned(CMD_MORE_DATA));
        EXPECT_TRUE(sent[1].more);
        EXPECT_EQ(sent[2].cmd, unsigned(CMD_MORE_DATA));
        EXPECT_FALSE(sent[2].more);
        EXPECT_EQ(sent[3].cmd, unsigned(CMD_MORE_DATA));
        // hasMore is the lowest bit of ReqSqlLen: after the 4-byte prepare head in the first
        // packet, at the body's start in the others.
        auto hasMore = [&](const std::string& hex, size_t at) {
            std::string word = hex.substr(at, 8);
            std::string low = std::string(order) == "big" ? word.substr(6, 2) : word.substr(0, 2);
            return (std::stoul(low, nullptr, 16) & 1) != 0;
        };
        EXPECT_TRUE(hasMore(sent[0].hex, 24));
        EXPECT_TRUE(hasMore(sent[1].hex, 16));
        EXPECT_FALSE(hasMore(sent[2].hex, 16));
        qacDisconnect(conn_);
    }
}

TEST_F(StmtTest, EmptyTextSendsOneEmptyLengthWord)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    login(server);
    QacStatement* s = newStmt();
    (void)qacPrepare(s, "", -2);
    std::vector<SentPacket> sent = sentPackets(server);
    ASSERT_FALSE(sent.empty());
    const SentPacket& p = sent.back();
    ASSERT_EQ(p.cmd, unsigned(CMD_PREPARE));
    EXPECT_FALSE(p.more);
    // Head of 16 bytes, statement id FFFF, reserved, ReqSqlLen 0.
    EXPECT_EQ(p.hex, "1000000003000000FFFF000000000000");
}

TEST_F(StmtTest, FreeSendsOneFreeRequestPerPreparedStatement)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    login(server);
    QacStatement* never = newStmt();
    QacStatement* prepared = newStmt();
    ASSERT_EQ(qacPrepare(prepared, "SELECT 1 FROM dual", -2), 0) << codGetLastErrorMsg();
    CodUint16 id = prepared->attr.serverId;
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, never), 0);
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, prepared), 0);
    int frees = 0;
    for (const SentPacket& p : sentPackets(server)) {
        if (p.cmd == CMD_FREE_STMT) {
            frees++;
            char expect[5];
            snprintf(expect, sizeof(expect), "%02X%02X", id & 0xFF, id >> 8);
            EXPECT_EQ(p.hex.substr(0, 8), "0C000000");
            EXPECT_EQ(p.hex.substr(16, 4), expect);
        }
    }
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(conn_->stmtCount, 0u);
}

TEST_F(StmtTest, MarkerCountFollowsTheStatement)
{
    struct Case {
        const char* sql;
        CodUint16 count;
    } cases[] = {
        {"SELECT * FROM t WHERE a = :a AND b = ? OR c = :b", 3},
        {"BEGIN x := 1; END;", 0},
        {"CREATE TABLE t AS SELECT :a, ? FROM dual", 0},
        {"explain SELECT :a FROM dual", 0},
        {"ALTER SESSION SET x = :y", 0},
        {"SELECT f(:a, (?)) FROM t", 2},
        {"SELECT ':a', '?' FROM t -- :c\n WHERE d = ?", 1},
        {"INSERT INTO t VALUES (:1, :2, :3)", 3},
        // Members whose name starts with a D, which after a dot would scan as a number with its suffix.
        {"SELECT COUNT(*) FROM dept d WHERE d.deptno = ?", 1},
        {"UPDATE emp e SET e.sal = ? WHERE e.deptno = :d AND e.ename = ?", 3},
        {"BEGIN DBMS_OUTPUT.DISABLE(?); pkg.Do(:a); END;", 2},
        {"SELECT t .dname FROM t WHERE a = .5 AND b = 1.5d AND c = ?", 1},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        CodUint16 count = 99;
        EXPECT_EQ(qacGetSqlParamCount(c.sql, -2, &count), 0) << codGetLastErrorMsg();
        EXPECT_EQ(count, c.count);
    }
    CodUint16 count = 0;
    EXPECT_EQ(qacGetSqlParamCount(nullptr, -2, &count), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
}

TEST_F(StmtTest, LocalStatementTypeIsTheFirstKeyword)
{
    struct Case {
        const char* sql;
        CodUint16 type;
    } cases[] = {
        {"WITH x AS (SELECT 1 FROM dual) SELECT * FROM x", QAC_LOCAL_SQLTYPE_WITH},
        {"  select 1 from dual", QAC_LOCAL_SQLTYPE_SELECT},
        {"GRANT dba TO u", QAC_LOCAL_SQLTYPE_UNKNOWN},
        {"declare x int; begin null; end;", QAC_LOCAL_SQLTYPE_DECLARE},
        {"Rollback", QAC_LOCAL_SQLTYPE_ROLLBACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        CodUint16 type = 99;
        EXPECT_EQ(qacLocalGetSqlType(c.sql, static_cast<CodUint32>(strlen(c.sql)), &type), 0) << codGetLastErrorMsg();
        EXPECT_EQ(type, c.type);
    }
    CodUint16 type = 0;
    EXPECT_EQ(qacLocalGetSqlType(nullptr, 0, &type), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
}

// The local readers take their words without an allocator: a dotted name of more than four parts
// is refused, never read into memory the word does not own.
TEST_F(StmtTest, LocalReadersRefuseDottedNamesOfMoreThanFourParts)
{
    const char* sql = "a.b.c.d.e.f := 1";
    CodUint16 type = 99;
    EXPECT_EQ(qacLocalGetSqlType(sql, static_cast<CodUint32>(strlen(sql)), &type), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_OXS_LEXER_TOO_MANY_NAME_MEMBERS));
    EXPECT_EQ(type, 99);
    codCleanError();
    // Past the first word the markers are read part by part: a long name there costs nothing.
    CodUint16 count = 7;
    EXPECT_EQ(qacGetSqlParamCount("SELECT a.b.c.d.e.f.g FROM t WHERE x = :p", -2, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(codGetErrorCode(), 0u);
}

TEST_F(StmtTest, ParameterNamesAsWritten)
{
    QacPointer list = nullptr;
    ASSERT_EQ(qacParseSqlParams(env_, &list, "UPDATE t SET a = :alpha WHERE b = ? AND c = :b", -2), 0);
    CodUint32 count = 0;
    EXPECT_EQ(qacGetParamListCount(list, &count), 0);
    ASSERT_EQ(count, 3u);
    char buf[16];
    QacInt32 len = 0;
    const char* names[] = {":alpha", "?", ":b"};
    for (CodUint16 i = 0; i < 3; i++) {
        ASSERT_EQ(qacGetParamName(list, i, buf, sizeof(buf), &len), 0);
        EXPECT_STREQ(buf, names[i]);
        EXPECT_EQ(len, static_cast<QacInt32>(strlen(names[i])));
    }
    EXPECT_EQ(qacGetParamName(list, 3, buf, sizeof(buf), &len), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_BOUND_TOO_LARGE));
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "partition bound value 'index' is invalid, expected size not more than 3, actual size is 3");
    // The name and its NUL must fit.
    EXPECT_EQ(qacGetParamName(list, 0, buf, 6, &len), -1);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "partition bound value ':alpha' is invalid, expected size not more than 6, actual size is 6");
    EXPECT_EQ(qacGetParamName(list, 0, buf, 7, nullptr), 0);
    EXPECT_EQ(qacFreeParamList(list), 0);
    EXPECT_EQ(qacFreeParamList(nullptr), 0);
    EXPECT_EQ(qacParseSqlParams(nullptr, &list, "SELECT 1", -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
}

}  // namespace
