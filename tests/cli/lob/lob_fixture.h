// The LOB tests' server (two stored LOBs seeded) and connection, and a counter of LOB request
// packets.
#ifndef TESTS_CLI_LOB_LOB_FIXTURE_H
#define TESTS_CLI_LOB_LOB_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "cli/session/session_fixture.h"
#include "qac_lob_internal.h"
#include "qac_lob_rw_internal.h"
#include "support/zts_lob_locator.h"

// Stored LOB 1 is a CLOB, 2 a BLOB.
inline const std::string kStoredClob = "stored clob text";
inline const std::string kStoredBlob = "0123456789";

struct LobServerTag;

inline ZorTestServer& lobServer()
{
    return optionTestServer<LobServerTag>({"--stored-lob", "29:" + kStoredClob, "--stored-lob", "30:" + kStoredBlob});
}

// Locators a test takes, freed together before its connection goes.
struct LobDescs {
    QacLobLocator* alloc(QacConnection* conn, CodUint32 type)
    {
        QacLobLocator* loc = nullptr;
        EXPECT_EQ(qacLobDescAlloc(conn, type, &loc), 0) << codGetLastErrorMsg();
        locs.push_back(loc);
        return loc;
    }
    void freeAll()
    {
        for (QacLobLocator* loc : locs) {
            qacLobDescFree2(loc);
        }
        locs.clear();
    }
    std::vector<QacLobLocator*> locs;
};

class LobTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_EQ(connect(hostOf(lobServer()), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    }
    void TearDown() override
    {
        lobs_.freeAll();
        SessionTest::TearDown();
    }

    QacLobLocator* newLob(CodUint32 type) { return lobs_.alloc(conn_, type); }
    QacLobLocator* tempLob(CodUint32 type)
    {
        QacLobLocator* loc = newLob(type);
        EXPECT_EQ(qacLobCreateTemporary(conn_, loc), 0) << codGetLastErrorMsg();
        return loc;
    }
    // A locator filled the way fetch fills it.
    QacLobLocator* decoded(CodUint8 type, const std::string& prefetch, const std::vector<CodUint8>& locator)
    {
        QacLobLocator* loc = newLob(type);
        std::vector<CodUint8> v = lobColumn(prefetch, locator);
        EXPECT_EQ(qacLobDecodeColumn(conn_, v.data(), CodUint32(v.size()), type, loc), 0) << codGetLastErrorMsg();
        return loc;
    }
    void write(QacLobLocator* loc, const std::string& data)
    {
        CodUint64 n = data.size();
        ASSERT_EQ(qacLobWrite(conn_, loc, &n, data.data(), data.size()), 0) << codGetLastErrorMsg();
    }
    // Reads to the end in steps of step bytes.
    std::string readAll(QacLobLocator* loc, CodUint64 step = 4096)
    {
        std::string out;
        std::vector<char> buf(step);
        for (int guard = 0; guard < 1000000; guard++) {
            CodUint64 n = step;
            EXPECT_EQ(qacLobRead(conn_, loc, &n, buf.data(), step), 0) << codGetLastErrorMsg();
            if (n == 0) {
                break;
            }
            out.append(buf.data(), n);
        }
        return out;
    }
    // LOB request packets the client has sent so far (CMD_LOB first packets).
    size_t lobRequests() const
    {
        size_t n = 0;
        for (const TracedPacket& t : readTrace(lobServer())) {
            n += t.fromClient && t.cmd() == CMD_LOB ? 1 : 0;
        }
        return n;
    }
    // The newest LOB request's bytes as hex.
    std::string lastLobRequest() const
    {
        std::string hex;
        for (const TracedPacket& t : readTrace(lobServer())) {
            if (t.fromClient && t.cmd() == CMD_LOB) {
                hex = t.hex;
            }
        }
        return hex;
    }

    LobDescs lobs_;
};

#endif  // TESTS_CLI_LOB_LOB_FIXTURE_H
