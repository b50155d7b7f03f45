/*
 * oxi_netconfig.cpp
 *    Address lists: parsing items with prefixes into address and mask, and matching peers.
 */
#include "cs/oxi_netconfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cs/oxi_tcp.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"

namespace {

// Turns a comma-separated address list into address and mask pairs, and tests peers against them.
// loadNodes cuts and parses the whole text into a local vector, then appends through the caller's
// callbacks what the list does not hold yet. netItemInList later reads the same list through the
// same kind of getter and compares the bits each mask sets. Addresses and masks stay in network
// byte order, so both families are compared byte by byte with one loop. Nothing here locks the
// list.
constexpr CodUint32 kAddrLimit = TCP_HOST_SIZE - 1;

std::string_view trim(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

CodResult invalidIp(const std::string& what)
{
    COD_RAISE(ERR_OXS_INVALID_IPADDR, "failed to load netconfig: address %s is invalid", what.c_str());
    return -1;
}

CodResult invalidAddress(const char* address, const char* family)
{
    COD_RAISE(ERR_CMM_INVALID_IPADDR, "address %s is an invalid %s URL/Ip address/hostname", address, family);
    return -1;
}

// A decimal number of at most limit; false for anything else (no sign, no blanks, no overflow).
bool parsePrefix(std::string_view text, CodUint32 limit, CodUint32* value)
{
    // Three digits are enough for 128 and keep the sum at 999 or less, so it cannot overflow.
    // Leading zeros count as digits: "008" gives 8, but "0008" is refused.
    if (text.empty() || text.size() > 3) {
        return false;
    }
    CodUint32 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (CodUint32)(c - '0');
    }
    *value = v;
    return v <= limit;
}

// Takes the address in host order and clears the whole record first, so port and padding are zero.
// It builds both IPv4 masks and unwrapped peer addresses.
void setV4(SocketAddr* a, CodUint32 hostOrder)
{
    memset(a, 0, sizeof(*a));
    a->in4.sin_family = AF_INET;
    a->in4.sin_addr.s_addr = htonl(hostOrder);
    a->family = AF_INET;
    a->saLen = sizeof(struct sockaddr_in);
}

// Anything but AF_INET is read as IPv6, so callers must make sure of the family first.
const CodUint8* addrBytes(const SocketAddr& a)
{
    return a.family == AF_INET ? reinterpret_cast<const CodUint8*>(&a.in4.sin_addr)
                               : reinterpret_cast<const CodUint8*>(&a.in6.sin6_addr);
}

size_t addrSize(const SocketAddr& a)
{
    return a.family == AF_INET ? sizeof(struct in_addr) : sizeof(struct in6_addr);
}

bool sameItem(const NetConfigItem& x, const NetConfigItem& y)
{
    return x.addr.family == y.addr.family && memcmp(addrBytes(x.addr), addrBytes(y.addr), addrSize(x.addr)) == 0 &&
           memcmp(addrBytes(x.maskAddr), addrBytes(y.maskAddr), addrSize(x.maskAddr)) == 0;
}

// Parses one list item into addr and mask.
CodResult parseItem(std::string_view itemText, NetConfigItem* out)
{
    const std::string item(itemText);
    size_t slash = itemText.find('/');
    // Without a slash, find gives npos and substr takes the whole item, so the prefix keeps its
    // full-length default and the item matches a single address.
    std::string_view addrText = itemText.substr(0, slash);
    if (addrText.size() > kAddrLimit) {
        return invalidIp(std::string(addrText));
    }
    CodChar host[TCP_HOST_SIZE];
    // copy adds no terminator, so it is set by hand; the length check above leaves room for it.
    addrText.copy(host, addrText.size());
    host[addrText.size()] = '\0';
    memset(out, 0, sizeof(*out));
    SocketAddr* addr = &out->addr;
    if (getInetVersion(host) == AF_INET6) {
        CodUint32 scopeId = 0;
        if (tcpIpv6LinkLocal(host, &scopeId) != 0) {
            return -1;
        }
        if (inet_pton(AF_INET6, host, &addr->in6.sin6_addr) != 1) {
            return invalidIp(host);
        }
        addr->in6.sin6_family = AF_INET6;
        // The scope id is kept with the address, but neither the duplicate test nor the peer match
        // looks at it.
        addr->in6.sin6_scope_id = scopeId;
        addr->family = AF_INET6;
        addr->saLen = sizeof(struct sockaddr_in6);
        CodUint32 prefix = 128;
        if (slash != std::string_view::npos && !parsePrefix(itemText.substr(slash + 1), 128, &prefix)) {
            codCleanError();
            return invalidAddress(item.c_str(), "");
        }
        CodChar maskText[NET_IPV6_MASK_TEXT_SIZE];
        // The mask goes through text and inet_pton, which puts it in network order like the
        // address. The cast cannot cut the value, as prefix is at most 128 here.
        tcpIpv6IntPre2Char((CodUint8)prefix, maskText);
        SocketAddr* mask = &out->maskAddr;
        if (inet_pton(AF_INET6, maskText, &mask->in6.sin6_addr) != 1) {
            return invalidAddress(maskText, "Ipv6 Prefix");
        }
        mask->in6.sin6_family = AF_INET6;
        mask->family = AF_INET6;
        mask->saLen = sizeof(struct sockaddr_in6);
        return 0;
    }
    if (inet_pton(AF_INET, host, &addr->in4.sin_addr) != 1) {
        return invalidIp(host);
    }
    addr->in4.sin_family = AF_INET;
    addr->family = AF_INET;
    addr->saLen = sizeof(struct sockaddr_in);
    CodUint32 prefix = 32;
    if (slash != std::string_view::npos && !parsePrefix(itemText.substr(slash + 1), 32, &prefix)) {
        codCleanError();
        return invalidIp(item);
    }
    // A shift by 32 is undefined, so the empty mask is spelled out.
    setV4(&out->maskAddr, prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix));
    return 0;
}

bool alreadyListed(CodPointer list, NetGetItem getItem, const NetConfigItem& candidate)
{
    // The getter's null is the only end of this loop, so it must return null past the last item.
    for (CodUint32 i = 0;; i++) {
        const NetConfigItem* item = getItem(list, i);
        if (item == nullptr) {
            return false;
        }
        if (sameItem(*item, candidate)) {
            return true;
        }
    }
}

// The peer's address, an IPv4-mapped IPv6 one as the IPv4 address inside it.
SocketAddr peerAddress(const SocketAddr& remote)
{
    SocketAddr peer = remote;
    // An IPv6 socket that also takes IPv4 clients reports them as ::ffff:10.1.2.3. Without the
    // unwrapping, the family test in netItemInList would skip every IPv4 item for them.
    if (remote.family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&remote.in6.sin6_addr)) {
        CodUint32 v4;
        memcpy(&v4, &remote.in6.sin6_addr.s6_addr[12], sizeof(v4));
        setV4(&peer, ntohl(v4));
    }
    return peer;
}

}  // namespace

void tcpIpv6IntPre2Char(CodUint8 prefix, CodChar* text)
{
    // The digit for 0 to 3 leading one bits in a group of four: 0000, 1000, 1100, 1110.
    static const char kPartial[] = {'0', '8', 'C', 'E'};
    CodUint32 bits = prefix > 128 ? 128 : prefix;
    char digits[32];
    CodUint32 full = bits / 4;
    for (CodUint32 i = 0; i < 32; i++) {
        // Prefix 10 gives full = 2 and a remainder of 2, so the digits are F, F, C and then zeros:
        // FFC0:0000 and so on. With 128, full is 32 and no partial digit is written.
        digits[i] = i < full ? 'F' : (i == full ? kPartial[bits % 4] : '0');
    }
    CodUint32 at = 0;
    for (CodUint32 i = 0; i < 32; i++) {
        if (i > 0 && i % 4 == 0) {
            text[at++] = ':';
        }
        text[at++] = digits[i];
    }
    text[at] = '\0';
}

CodResult loadNodes(CodPointer list, NetGetItem getItem, NetListNewItem newItem, const CodChar* text)
{
    std::string_view rest = trim(text == nullptr ? std::string_view() : std::string_view(text));
    // The loop below stops once nothing is left after a comma, so a closing comma would pass
    // unnoticed without this test. An empty text is no error and adds nothing.
    if (!rest.empty() && rest.back() == ',') {
        codCleanError();
        return invalidIp("");
    }
    // Every item is read before the first is appended: a list refused for a bad item must not
    // come back holding the good items before it, which would let those peers in.
    std::vector<NetConfigItem> items;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        // Blanks around each item are dropped. An empty item between two commas reaches parseItem
        // as an empty address and fails the list.
        std::string_view itemText = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        items.emplace_back();
        if (parseItem(itemText, &items.back()) != 0) {
            return -1;
        }
    }
    for (const NetConfigItem& parsed : items) {
        // Since the list grows as this loop runs, the test also catches an item repeated within
        // the same text.
        if (alreadyListed(list, getItem, parsed)) {
            continue;
        }
        NetConfigItem* slot = nullptr;
        // A failure here leaves the items appended earlier in this loop in the list.
        if (newItem(list, &slot) != 0) {
            return -1;
        }
        *slot = parsed;
    }
    return 0;
}

CodBool netItemInList(CodPointer list, CodUint32 count, NetGetItem getItem, const CsLink* link)
{
    const SocketAddr peer = peerAddress(link->tcp.remote);
    // A peer without an IP address, such as one on a local socket, matches no item.
    if (peer.family != AF_INET && peer.family != AF_INET6) {
        return COD_FALSE;
    }
    const CodUint8* peerBytes = addrBytes(peer);
    for (CodUint32 i = 0; i < count; i++) {
        const NetConfigItem* item = getItem(list, i);
        if (item == nullptr) {
            break;
        }
        if (item->addr.family != peer.family) {
            continue;
        }
        const CodUint8* a = addrBytes(item->addr);
        const CodUint8* m = addrBytes(item->maskAddr);
        bool inside = true;
        for (size_t b = 0; b < addrSize(peer) && inside; b++) {
            inside = ((a[b] ^ peerBytes[b]) & m[b]) == 0;
        }
        if (inside) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}
