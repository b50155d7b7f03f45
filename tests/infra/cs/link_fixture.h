// Links against real sockets: a fixture that opens links, packets over aligned buffers, and the
// far ends the tests talk to.
#ifndef TESTS_INFRA_CS_LINK_FIXTURE_H
#define TESTS_INFRA_CS_LINK_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs/oxi_link.h"
#include "cs/oxi_protocol.h"
#include "cs/oxi_tcp.h"
#include "infra/error_fixture.h"
#include "support/loopback_peer.h"

// A packet over an 8-byte-aligned buffer of exactly size bytes.
struct TestPacket {
    explicit TestPacket(CodUint32 size, CodBool diffEndian = COD_FALSE) : store((size + 7) / 8 + 1)
    {
        csInitPacket(&p, reinterpret_cast<CodChar*>(store.data()), size, diffEndian);
        csBeginWrite(&p);
    }
    std::vector<CodUint64> store;
    CsPacket p{};
};

// Sends one empty request of command cmd and reads its answer: the answer's command byte, or -1.
inline int exchange(CsLink* link, CodUint8 cmd)
{
    TestPacket req(64, link->diffEndian);
    req.p.head->cmd = cmd;
    csEndWrite(&req.p);
    if (link->sendPacket(link, &req.p) != 0) {
        return -1;
    }
    TestPacket ack(64, link->diffEndian);
    if (link->recvPacket(link, &ack.p) != 0) {
        return -1;
    }
    return ack.p.head->size == 8 ? ack.p.head->cmd : -1;
}

// A link closed when it goes out of scope; declare it after the peer it talks to, so that the
// peer sees the connection end before it is joined.
struct OpenLink {
    OpenLink() { link.tcp.fd = -1; }
    ~OpenLink() { csDisconnect(&link); }
    OpenLink(const OpenLink&) = delete;
    OpenLink& operator=(const OpenLink&) = delete;
    CsLink* operator->() { return &link; }
    CsLink link{};
};

class LinkTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        tcpInit();
    }
    static ::testing::AssertionResult connect(const std::string& url, OpenLink& open)
    {
        if (csConnect(url.c_str(), &open.link) != 0) {
            return ::testing::AssertionFailure() << url << ": " << codGetLastErrorMsg();
        }
        return ::testing::AssertionSuccess();
    }
    // tcpConnect with settings; the link is marked connected as csConnect would.
    static ::testing::AssertionResult connectWith(CodUint16 port, const SocketAttr& attr, OpenLink& open)
    {
        open.link.type = CS_LINK_TCP;
        if (tcpConnect("127.0.0.1", port, &attr, &open.link) != 0) {
            return ::testing::AssertionFailure() << codGetLastErrorMsg();
        }
        open.link.connected = COD_TRUE;
        return ::testing::AssertionSuccess();
    }
    static std::string tcpUrl(const loopback::Listener& listener)
    {
        return "127.0.0.1:" + std::to_string(listener.port());
    }
    // A port on which nobody listens.
    static CodUint16 closedPort()
    {
        loopback::Listener gone(AF_INET);
        return gone.port();
    }
};

#endif  // TESTS_INFRA_CS_LINK_FIXTURE_H
