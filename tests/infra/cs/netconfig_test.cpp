// Address lists: items with prefixes, their masks, duplicates, errors, and peers matched
// against the list.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <deque>
#include <string>
#include <vector>

#include "cs/oxi_netconfig.h"
#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"

namespace {

// The caller's side of loadNodes, which knows nothing of this type and reaches it through getItem
// and newItem with the list as an opaque pointer.
struct List {
    // A deque does not move its elements when one is appended, so item pointers already handed out
    // stay valid while the list grows. A vector could reallocate under them.
    std::deque<NetConfigItem> items;
    bool refuseNew = false;
};

// loadNodes is given no item count, so the null returned past the last index is what tells it
// where the list ends.
NetConfigItem* getItem(CodPointer list, CodUint32 index)
{
    auto* l = static_cast<List*>(list);
    return index < l->items.size() ? &l->items[index] : nullptr;
}

// Appends at once, and there is no callback to take an item back. A loader that must add nothing
// from a bad text therefore has to check the whole text before its first call here.
CodResult newItem(CodPointer list, NetConfigItem** item)
{
    auto* l = static_cast<List*>(list);
    if (l->refuseNew) {
        COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "list item", 64L);
        return -1;
    }
    l->items.emplace_back();
    // Fills the new item with a pattern, so a field that loadNodes forgets to set shows up as
    // garbage and not as a lucky zero.
    memset(&l->items.back(), 0x5A, sizeof(NetConfigItem));
    *item = &l->items.back();
    return 0;
}

std::string text(const SocketAddr& a)
{
    char buf[INET6_ADDRSTRLEN] = {};
    // Any family other than AF_INET is printed as IPv6. The buffer starts zeroed, so a failed
    // conversion gives an empty string that matches no expected address.
    inet_ntop(a.family, a.family == AF_INET ? static_cast<const void*>(&a.in4.sin_addr) : &a.in6.sin6_addr, buf,
              sizeof(buf));
    return buf;
}

// A link whose peer is at the numeric address ip.
CsLink peerAt(const char* ip)
{
    CsLink link{};
    SocketAddr& r = link.tcp.remote;
    if (inet_pton(AF_INET, ip, &r.in4.sin_addr) == 1) {
        r.family = r.in4.sin_family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, ip, &r.in6.sin6_addr), 1) << ip;
        r.family = r.in6.sin6_family = AF_INET6;
    }
    return link;
}

class NetConfigTest : public CleanErrorTest {};

TEST_F(NetConfigTest, Ipv6MaskText)
{
    struct Case {
        CodUint8 prefix;
        const char* mask;
    };
    // Prefix 10 is one full byte and two bits, FF then C0. Prefix 67 is four full groups and three
    // bits, so the fifth group is E000. A prefix above 128, such as 200, gives the full mask.
    const Case cases[] = {
        {0, "0000:0000:0000:0000:0000:0000:0000:0000"},   {1, "8000:0000:0000:0000:0000:0000:0000:0000"},
        {10, "FFC0:0000:0000:0000:0000:0000:0000:0000"},  {64, "FFFF:FFFF:FFFF:FFFF:0000:0000:0000:0000"},
        {67, "FFFF:FFFF:FFFF:FFFF:E000:0000:0000:0000"},  {127, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFE"},
        {128, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"}, {200, "FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"},
    };
    for (const Case& c : cases) {
        // One byte more than the declared text size; the '#' in it must survive, or the conversion
        // has written past its buffer.
        char out[NET_IPV6_MASK_TEXT_SIZE + 1];
        memset(out, '#', sizeof(out));
        tcpIpv6IntPre2Char(c.prefix, out);
        EXPECT_STREQ(out, c.mask) << (int)c.prefix;
        EXPECT_EQ(out[NET_IPV6_MASK_TEXT_SIZE], '#');
    }
}

TEST_F(NetConfigTest, ItemsGetTheirMasks)
{
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> items;  // address, mask
    };
    const Case cases[] = {
        {"10.1.2.3", {{"10.1.2.3", "255.255.255.255"}}},
        {"  10.0.0.0/8 ,192.168.1.0/24\t", {{"10.0.0.0", "255.0.0.0"}, {"192.168.1.0", "255.255.255.0"}}},
        {"0.0.0.0/0", {{"0.0.0.0", "0.0.0.0"}}},
        {"10.0.0.0/8,10.0.0.0/8", {{"10.0.0.0", "255.0.0.0"}}},
        {"10.0.0.0/8,10.0.0.0/16", {{"10.0.0.0", "255.0.0.0"}, {"10.0.0.0", "255.255.0.0"}}},
        {"fe80::/10", {{"fe80::", "ffc0::"}}},
        {"::1", {{"::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}}},
        {"2001:db8::/32,2001:db8::/32", {{"2001:db8::", "ffff:ffff::"}}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        List list;
        ASSERT_EQ(loadNodes(&list, getItem, newItem, c.text), 0) << codGetLastErrorMsg();
        // Must stop the test on a mismatch, since the loop below indexes both lists up to the
        // expected size.
        ASSERT_EQ(list.items.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); i++) {
            EXPECT_EQ(text(list.items[i].addr), c.items[i].first);
            EXPECT_EQ(text(list.items[i].maskAddr), c.items[i].second);
            EXPECT_EQ(list.items[i].addr.family, list.items[i].maskAddr.family);
        }
    }
}

TEST_F(NetConfigTest, ItemsAlreadyInTheListAreSkipped)
{
    List list;
    ASSERT_EQ(loadNodes(&list, getItem, newItem, "10.0.0.0/8"), 0);
    ASSERT_EQ(loadNodes(&list, getItem, newItem, "10.0.0.0/8,11.0.0.0/8"), 0);
    EXPECT_EQ(list.items.size(), 2u);
}

TEST_F(NetConfigTest, BadItemsFail)
{
    struct Case {
        const char* text;
        CodError code;
        const char* message;
    };
    // A trailing or doubled comma makes an empty item, which is refused although wholly empty text
    // is accepted. 4294967304 is 2^32 + 8 and would pass as /8 if the prefix wrapped in 32 bits.
    // For IPv6 the prefix is split off first: a bad address is quoted without it, and a bad prefix
    // gives a different error code.
    const Case cases[] = {
        {"10.0.0.0/8,", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address  is invalid"},
        {"10.0.0.0/33", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address 10.0.0.0/33 is invalid"},
        {"10.0.0.0/", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address 10.0.0.0/ is invalid"},
        {"10.0.0.0/-1", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address 10.0.0.0/-1 is invalid"},
        {"10.0.0.0/0x8", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address 10.0.0.0/0x8 is invalid"},
        {"10.0.0.0/4294967304", ERR_OXS_INVALID_IPADDR,
         "failed to load netconfig: address 10.0.0.0/4294967304 is invalid"},
        {"10.0.0", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address 10.0.0 is invalid"},
        {"host.example", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address host.example is invalid"},
        {"10.0.0.1,,10.0.0.2", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address  is invalid"},
        {"10.0.0.0/8,fe80::/10,10.0.0.300", ERR_OXS_INVALID_IPADDR,
         "failed to load netconfig: address 10.0.0.300 is invalid"},
        {"::g/64", ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address ::g is invalid"},
        {"fe80::/129", ERR_CMM_INVALID_IPADDR, "address fe80::/129 is an invalid  URL/Ip address/hostname"},
        {"fe80::/x", ERR_CMM_INVALID_IPADDR, "address fe80::/x is an invalid  URL/Ip address/hostname"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        List list;
        EXPECT_EQ(loadNodes(&list, getItem, newItem, c.text), -1);
        expectError(c.code, c.message);
        // A refused list adds none of its items, not even the good ones before the bad one.
        EXPECT_TRUE(list.items.empty());
    }
    // Far longer than any address text, so it must be refused without overrunning a buffer meant
    // for one address.
    const std::string longAddress(300, '1');
    List list;
    EXPECT_EQ(loadNodes(&list, getItem, newItem, longAddress.c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_OXS_INVALID_IPADDR);
    // Clears the recorded error, so the next check cannot pass on a leftover from this one.
    codCleanError();

    list.refuseNew = true;
    // The text is good, so the failure comes from newItem, and the error it raised must reach the
    // caller unchanged.
    EXPECT_EQ(loadNodes(&list, getItem, newItem, "10.0.0.0/8"), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_MEMORY);
}

TEST_F(NetConfigTest, PeersInsideTheList)
{
    List list;
    ASSERT_EQ(loadNodes(&list, getItem, newItem, "10.0.0.0/8,fe80::/10,192.168.7.7"), 0);
    struct Case {
        const char* peer;
        bool inside;
    };
    const Case cases[] = {
        {"10.200.1.1", true},     {"10.0.0.0", true},   {"11.0.0.1", false},      {"9.255.255.255", false},
        {"192.168.7.7", true},    {"192.168.7.8", false}, {"fe80::1", true},      {"febf:ffff::1", true},
        {"fec0::1", false},       {"::1", false},       {"::ffff:10.1.1.1", true}, {"::ffff:11.1.1.1", false},
        {"::10.1.1.1", false},
    };
    for (const Case& c : cases) {
        CsLink link = peerAt(c.peer);
        EXPECT_EQ(netItemInList(&list, (CodUint32)list.items.size(), getItem, &link), c.inside) << c.peer;
    }
    // Only the first count items take part.
    CsLink link = peerAt("192.168.7.7");
    EXPECT_FALSE(netItemInList(&list, 2, getItem, &link));

    List v4only;
    ASSERT_EQ(loadNodes(&v4only, getItem, newItem, "10.0.0.0/8"), 0);
    // The last peer ends in the bytes 0A 00 00 01, the same as 10.0.0.1. It is not a mapped
    // address, so it must not match the IPv4 item.
    for (const char* peer : {"fe80::1", "::1", "2001:db8::a00:1"}) {
        CsLink v6 = peerAt(peer);
        EXPECT_FALSE(netItemInList(&v4only, 1, getItem, &v6)) << peer;
    }
    CsLink local{};
    // A peer that is neither IPv4 nor IPv6 matches nothing.
    local.tcp.remote.family = AF_UNIX;
    EXPECT_FALSE(netItemInList(&v4only, 1, getItem, &local));
}

}  // namespace
