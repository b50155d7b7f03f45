// URLs and addresses of links: kinds, host and port, IPv6 scopes and numeric addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>
#include <string>

#include "cs/oxi_link.h"
#include "cs/oxi_tcp.h"
#include "infra/error_fixture.h"

namespace {

// Adds nothing to CleanErrorTest but a suite name, so each test runs with that fixture's set-up
// and tear-down of the error record.
class AddressTest : public CleanErrorTest {};

TEST_F(AddressTest, LinkKinds)
{
    struct Case {
        const char* url;
        LinkType type;
    };
    // The prefix is matched in either case and after leading blanks, but it needs its slash: "UDS"
    // alone and "xUDS/a" fall through to TCP, as does an empty URL.
    const Case cases[] = {
        {"UDS/tmp/s.ipc", CS_LINK_UDS},   {"uds/tmp/s.ipc", CS_LINK_UDS}, {"  Uds/x  ", CS_LINK_UDS},
        {"RDMA/10.0.0.1:5", CS_LINK_RDMA}, {"rdma/", CS_LINK_RDMA},        {"127.0.0.1:1688", CS_LINK_TCP},
        {"[::1]:1688", CS_LINK_TCP},       {"UDS", CS_LINK_TCP},           {"", CS_LINK_TCP},
        {"xUDS/a", CS_LINK_TCP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(csGetLinkType(c.url), c.type) << c.url;
    }
    // The prefix goes together with one slash, so this path becomes relative; an absolute path
    // needs a second slash, as in the next case.
    EXPECT_STREQ(csGetUdsFileName("uds/tmp/s.ipc"), "tmp/s.ipc");
    EXPECT_STREQ(csGetUdsFileName(" UDS//run/zordb.ipc"), "/run/zordb.ipc");
}

TEST_F(AddressTest, DecodeUrl)
{
    struct Case {
        const char* url;
        const char* host;
        CodUint16 port;
    };
    const Case cases[] = {
        {"127.0.0.1:1688", "127.0.0.1", 1688},
        {":1688", "", 1688},
        {"[::1]:1688", "::1", 1688},
        {"[fe80::1%lo]:65535", "fe80::1%lo", 65535},
        {"[::1]xyz:7", "::1", 7},  // characters between "]" and ":" are skipped
        {"db.example:0", "db.example", 0},
    };
    for (const Case& c : cases) {
        // The host and port start with wrong values, so the cases with an empty host or port 0
        // pass only if the call really writes them.
        CodChar host[TCP_HOST_SIZE] = "junk";
        CodUint16 port = 1;
        ASSERT_EQ(tcpDecodeUrl(c.url, host, &port), 0) << c.url << ": " << codGetLastErrorMsg();
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST_F(AddressTest, DecodeUrlRefusals)
{
    // One character more than the longest plain host accepted, which is the 249 of fitV4. In
    // brackets even 249 characters are refused.
    std::string longHost(250, 'h');
    std::string longV6 = "[" + std::string(249, 'a') + "]:1";
    std::string fitV4 = std::string(249, 'h') + ":1";
    struct Case {
        std::string url;
        const char* family;
    };
    // The family named in the message follows the opening bracket, not the validity of the host:
    // "[::1]" merely lacks a port and is reported as IPV6, "localhost" as IPV4.
    const Case cases[] = {
        {"[::1]", "IPV6"},  {"[]:1688", "IPV6"},      {"[::1:1688", "IPV6"}, {longV6, "IPV6"},
        {"localhost", "IPV4"}, {longHost + ":1", "IPV4"},
    };
    for (const Case& c : cases) {
        CodChar host[TCP_HOST_SIZE];
        CodUint16 port;
        EXPECT_EQ(tcpDecodeUrl(c.url.c_str(), host, &port), -1) << c.url;
        std::string message = "address " + c.url + " is an invalid " + c.family + " URL/Ip address/hostname";
        expectError(ERR_CMM_INVALID_IPADDR, message.c_str());
    }
    CodChar host[TCP_HOST_SIZE];
    CodUint16 port;
    ASSERT_EQ(tcpDecodeUrl(fitV4.c_str(), host, &port), 0) << "249 characters of host fit";
    EXPECT_EQ(strlen(host), 249U);
    // An empty port, one above 65535, a sign, trailing letters and a leading blank. Only the
    // presence of an error is checked, and it is cleared so that the next round cannot pass on an
    // old code.
    for (const char* url : {"h:", "h:65536", "h:-1", "h:12a", "h: 80"}) {
        EXPECT_EQ(tcpDecodeUrl(url, host, &port), -1) << url;
        EXPECT_NE(codGetErrorCode(), 0U) << url;
        codCleanError();
    }
}

TEST_F(AddressTest, SeparatorPosition)
{
    CodInt32 pos = -1;
    ASSERT_EQ(tcpPosOfSeparator("[::1]:80", &pos), 0);
    // Positions count from 0: in "[::1]:80" the bracket closes at 4 and the separator follows at
    // 5. Without brackets the first colon counts, so "a:b:c" gives 1.
    EXPECT_EQ(pos, 5);
    ASSERT_EQ(tcpPosOfSeparator("a:b:c", &pos), 0);
    EXPECT_EQ(pos, 1);
    // This is stricter than tcpDecodeUrl, which skips characters between the bracket and the
    // colon; here the colon must follow at once.
    for (const char* url : {"[::1]x:80", "[:]:80", "[::1]", "nocolon"}) {
        EXPECT_EQ(tcpPosOfSeparator(url, &pos), -1) << url;
        EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_INVALID_IPADDR) << url;
        codCleanError();
    }
    // The colon stands at index 249, which is refused here although tcpDecodeUrl accepts a URL of
    // the same shape.
    std::string far = std::string(249, 'h') + ":1";
    EXPECT_EQ(tcpPosOfSeparator(far.c_str(), &pos), -1);
    expectError(ERR_CMM_INVALID_IPADDR, ("address " + far + " is an invalid IPV4 URL/Ip address/hostname").c_str());
}

TEST_F(AddressTest, LinkLocalScopes)
{
    // Interface indexes differ between machines, so the expected scope is looked up; 0 would mean
    // that there is no such interface.
    CodUint32 lo = if_nametoindex("lo");
    ASSERT_NE(lo, 0U);
    char host[TCP_HOST_SIZE] = "fe80::1%lo";
    CodUint32 scope = 99;
    ASSERT_EQ(tcpIpv6LinkLocal(host, &scope), 0);
    EXPECT_STREQ(host, "fe80::1");
    EXPECT_EQ(scope, lo);

    strcpy(host, "FE80::abcd%lo");
    ASSERT_EQ(tcpIpv6LinkLocal(host, &scope), 0);
    EXPECT_STREQ(host, "FE80::abcd");

    // scope still holds the index of lo from the call before, so the 0 below proves that an
    // address without a zone resets it.
    strcpy(host, "::1");
    ASSERT_EQ(tcpIpv6LinkLocal(host, &scope), 0);
    EXPECT_EQ(scope, 0U);
    EXPECT_STREQ(host, "::1");

    // A zone is accepted only on a link-local address and only for an existing interface: "::1"
    // and "2001:db8::1" are not link-local, "fe80" is no full address, and the last names an
    // unknown interface.
    for (const char* bad : {"::1%lo", "fe80%lo", "2001:db8::1%lo", "fe80::1%no_such_if"}) {
        strcpy(host, bad);
        EXPECT_EQ(tcpIpv6LinkLocal(host, &scope), -1) << bad;
        expectError(ERR_CMM_INVALID_IPADDR,
                    (std::string("address ") + bad + " is an invalid IPV6 URL/Ip address/hostname").c_str());
        EXPECT_STREQ(host, bad) << "left as it was";
    }
}

TEST_F(AddressTest, NumericAddresses)
{
    EXPECT_EQ(getInetVersion("10.0.0.1"), AF_INET);
    EXPECT_EQ(getInetVersion(" ::1 "), AF_INET6);
    // A host name counts as IPv4, so AF_INET does not promise a numeric address.
    EXPECT_EQ(getInetVersion("host.name"), AF_INET);

    SocketAddr addr;
    ASSERT_EQ(sockHost2Addr("127.0.0.1", 1688, &addr), 0);
    EXPECT_EQ(addr.family, AF_INET);
    // The length is that of the structure for the family: 16 bytes for sockaddr_in, and 28 for
    // sockaddr_in6 below.
    EXPECT_EQ(addr.saLen, 16U);
    EXPECT_EQ(addr.in4.sin_port, htons(1688));
    EXPECT_EQ(addr.in4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    ASSERT_EQ(sockHost2Addr("fe80::2%lo", 9, &addr), 0);
    EXPECT_EQ(addr.family, AF_INET6);
    EXPECT_EQ(addr.saLen, 28U);
    EXPECT_EQ(addr.in6.sin6_scope_id, if_nametoindex("lo"));
    EXPECT_EQ(addr.in6.sin6_port, htons(9));
    EXPECT_EQ(addr.in6.sin6_addr.s6_addr[0], 0xFE);

    // 300 exceeds the 255 that one part of an IPv4 address can hold; in the next case "g" is no
    // hexadecimal digit.
    ASSERT_EQ(sockHost2Addr("300.1.1.1", 1, &addr), -1);
    expectError(ERR_CMM_INVALID_IPADDR, "address 300.1.1.1 is an invalid IPV4 URL/Ip address/hostname");
    ASSERT_EQ(sockHost2Addr("::g", 1, &addr), -1);
    expectError(ERR_CMM_INVALID_IPADDR, "address ::g is an invalid IPV6 URL/Ip address/hostname");

    CsLink link = {};
    link.tcp.remote = addr;
    ASSERT_EQ(sockHost2Addr("::1", 4242, &link.tcp.remote), 0);
    // The address stores the port in network order, while this call returns it in host order for
    // both families.
    EXPECT_EQ(tcpGetRemotePort(&link), 4242);
    ASSERT_EQ(sockHost2Addr("127.0.0.1", 80, &link.tcp.remote), 0);
    EXPECT_EQ(tcpGetRemotePort(&link), 80);
    // A family without ports yields 0 and no error.
    link.tcp.remote.family = AF_UNIX;
    EXPECT_EQ(tcpGetRemotePort(&link), 0);
}

}  // namespace
