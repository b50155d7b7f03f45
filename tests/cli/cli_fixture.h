// The client library's process state made fresh for each test: the default environment zeroed
// (so the next allocation initialises the process again), the operation tables empty, a home of
// its own whose settings file a test writes, and a counting stand-in for the security engine.
#ifndef TESTS_CLI_CLI_FIXTURE_H
#define TESTS_CLI_CLI_FIXTURE_H

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "error/oxi_qac_errors.h"
#include "infra/error_fixture.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "qac_conn_internal.h"
#include "qac_env_internal.h"
#include "qac_handle_internal.h"
#include "qac_request_internal.h"
#include "qac_tls_internal.h"
#include "qacli.h"

// What the security engine was asked, by the stand-in below.
struct EngineCalls {
    int inits = 0;
    int closes = 0;
    int ukeyCloses = 0;
    CodUint8 lastType = 0;
    bool failInit = false;
};

inline EngineCalls gEngineCalls;

inline CodResult fakeEngineInit(CodUint8 type)
{
    gEngineCalls.inits++;
    gEngineCalls.lastType = type;
    return gEngineCalls.failInit ? -1 : 0;
}

inline void fakeEngineClose()
{
    gEngineCalls.closes++;
}

// The engine's names: "OPENSSL" 1, "GMSSL" 2, "PCIE" 3, any case; 0 otherwise.
inline CodInt32 fakeEngineTypeByName(const CodChar* name)
{
    static const char* const kNames[] = {"OPENSSL", "GMSSL", "PCIE"};
    for (CodUint32 i = 0; i < 3; i++) {
        if (strcasecmp(name, kNames[i]) == 0) {
            return static_cast<CodInt32>(i + 1);
        }
    }
    return 0;
}

inline void fakeUKeyClose()
{
    gEngineCalls.ukeyCloses++;
}

// Links conn to a scripted peer on port as a login leaves it: connected at CONN_VER_9, its packet
// in buf (the caller's), the last acknowledgement read lying in the packet.
inline void attachScriptedLink(QacConnection* conn, uint16_t port, bool big, std::vector<char>& buf)
{
    ASSERT_EQ(csConnect(("127.0.0.1:" + std::to_string(port)).c_str(), &conn->link), 0);
    conn->link.diffEndian = big;
    conn->attr.packetSize = 65536;
    buf.assign(65536 + 8, 0);
    CodChar* aligned = reinterpret_cast<CodChar*>((reinterpret_cast<uintptr_t>(buf.data()) + 7) & ~uintptr_t(7));
    csInitPacket(&conn->packet, aligned, 65536, big);
    conn->attr.serverCharset = static_cast<CodUint16>(conn->env->charset);
    conn->attr.connected = COD_TRUE;
    conn->connVer = CONN_VER_9;
    csBeginWrite(&conn->packet);
    csEndWrite(&conn->packet);
    if (big) {
        conn->packet.head->size = 8;
    }
}

// Undoes attachScriptedLink before the connection is freed.
inline void detachScriptedLink(QacConnection* conn)
{
    conn->packet.buf = nullptr;  // the test's own buffer
    if (conn->attr.connected) {
        qacDisconnectWithLogout(conn, COD_FALSE);
    }
    csDisconnect(&conn->link);
}

class CliTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        memset(static_cast<void*>(&gClientEnv), 0, sizeof(gClientEnv));
        gQacEngineOps = QacEngineOps{fakeEngineInit, fakeEngineClose, fakeEngineTypeByName, fakeUKeyClose};
        gQacHandleOps = QacHandleOps{};
        gQacConnOps = QacConnOps{};
        gQacTlsOps = QacTlsOps{};
        gEngineCalls = EngineCalls{};
        std::filesystem::create_directories(home_ / "client");
    }
    void TearDown() override
    {
        gQacEngineOps = QacEngineOps{};
        gQacHandleOps = QacHandleOps{};
        gQacConnOps = QacConnOps{};
        gQacTlsOps = QacTlsOps{};
        memset(static_cast<void*>(&gClientEnv), 0, sizeof(gClientEnv));
        CleanErrorTest::TearDown();
    }

    // Writes the client settings file with the given permission bits.
    std::string writeSettings(const std::string& text, mode_t mode = 0600) const
    {
        std::string path = home_.write("client/zorc_env.ini", text);
        chmod(path.c_str(), mode);
        return path;
    }

    // A new environment; fails the test when there is none.
    QacEnv* newEnv()
    {
        QacEnv* env = nullptr;
        EXPECT_EQ(qacAllocEnv(&env), 0) << codGetLastErrorMsg();
        return env;
    }

    QacConnection* newConn(QacEnv* env)
    {
        QacConnection* conn = nullptr;
        EXPECT_EQ(qacAllocConn(env, &conn), 0) << codGetLastErrorMsg();
        return conn;
    }

    TempDir home_;
    ScopedEnv homeVar_{"ZORDB_HOME", home_.path().c_str()};
    ScopedEnv dataVar_{"ZORDB_DATA", nullptr};
};

#endif  // TESTS_CLI_CLI_FIXTURE_H
