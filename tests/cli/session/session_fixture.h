// A client environment with the real security engine, connections to zortestd (little- and
// big-endian servers shared by the test binary, or a server of a test's own), and the small
// drivers the tests use in place of the statement layer.
#ifndef TESTS_CLI_SESSION_SESSION_FIXTURE_H
#define TESTS_CLI_SESSION_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "qac_handle_internal.h"
#include "qac_request_internal.h"
#include "qac_stmt_internal.h"
#include "security/oxi_engine.h"
#include "support/zortestd_fixture.h"

// The link layer's TLS operations as the library fills them (the client fixture empties the table).
inline const QacTlsOps kLinkTlsOps = gQacTlsOps;

inline ZorTestServer& littleServer()
{
    return sharedTestServer();
}

struct BigServerTag;

inline ZorTestServer& bigServer()
{
    return optionTestServer<BigServerTag>({"--big-endian"});
}

inline std::string hostOf(const ZorTestServer& s)
{
    return "127.0.0.1:" + std::to_string(s.port());
}

// Direct execution as the statement layer sends it: the 12-byte execute head (statement id
// 0xFFFF, flags, no parameters, one row), the SQL length word (length << 1) and the text.
inline QacResult directExec(QacConnection* c, const std::string& sql, CodUint32 timeout = 0, CodUint8 flags = 0)
{
    CsPacket* p = &c->packet;
    csBeginWrite(p);
    csPutInt16(p, static_cast<CodInt16>(0xFFFF));
    csPutInt8(p, static_cast<CodInt8>(flags));
    csPutInt8(p, 0);
    csPutInt16(p, 0);
    csPutInt16(p, 1);
    csPutInt32(p, 0);
    csPutInt32(p, static_cast<CodInt32>(sql.size() << 1));
    csWriteData(p, sql.data(), static_cast<CodUint32>(sql.size()));
    csEndWrite(p);
    return qacRequest(c, c->attr.csn, CMD_DIRECT_EXECUTE, p, p, timeout);
}

// The packets of the trace: link id, direction and bytes.
struct TracedPacket {
    unsigned long long link;
    bool fromClient;
    std::string hex;
    unsigned cmd() const { return hex.size() >= 10 ? std::stoul(hex.substr(8, 2), nullptr, 16) : 0; }
};

inline std::vector<TracedPacket> readTrace(const ZorTestServer& s)
{
    std::vector<TracedPacket> out;
    std::istringstream in(s.readTrace());
    TracedPacket t;
    std::string dir;
    while (in >> t.link >> dir >> t.hex) {
        t.fromClient = dir == "<";
        out.push_back(t);
    }
    return out;
}

inline std::string hexOf(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

class SessionTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        gQacEngineOps = QacEngineOps{oxiEncryptEngineInit, oxiEncryptEngineClose, oxiGetEngineTypeByName, nullptr};
        env_ = newEnv();
        conn_ = newConn(env_);
    }
    void TearDown() override
    {
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        CliTest::TearDown();
    }

    // Statement handles: the handle code reaches the statement code through these slots.
    static void useStatementHandles()
    {
        gQacHandleOps.qacAllocStmt = qacAllocStmt;
        gQacHandleOps.qacFreeStmt = qacFreeStmt;
        gQacHandleOps.qacSetStmtServerId = qacSetStmtServerId;
    }

    QacResult connect(const std::string& url, const std::string& user, const std::string& pwd)
    {
        return qacConnect(conn_, url.c_str(), static_cast<CodInt16>(url.size()), user.c_str(), -2, pwd.c_str(), -2);
    }

    QacEnv* env_ = nullptr;
    QacConnection* conn_ = nullptr;
};

#endif  // TESTS_CLI_SESSION_SESSION_FIXTURE_H
