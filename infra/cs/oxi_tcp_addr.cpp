/*
 * oxi_tcp_addr.cpp
 *    TCP addresses: URL decoding, IPv6 link-local scopes, numeric addresses and interface names.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "cs/oxi_tcp.h"
#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_safec.h"

namespace {

// Hosts end before this index; a longer one could not be copied with its terminator.
constexpr CodUint32 kHostLimit = TCP_HOST_SIZE - 1;

// Takes the address for the message only; callers with a null address pass an empty text, as "%s"
// must not get a null pointer.
CodResult invalidAddress(const CodChar* address, const CodChar* family)
{
    COD_RAISE(ERR_CMM_INVALID_IPADDR, "address %s is an invalid %s URL/Ip address/hostname", address, family);
    return -1;
}

}  // namespace

CodBool tcpIsIPV4MapIPV6(const CodChar* ip)
{
    struct in6_addr addr;
    if (ip == nullptr || inet_pton(AF_INET6, ip, &addr) != 1) {
        return COD_FALSE;
    }
    return IN6_IS_ADDR_V4MAPPED(&addr) ? COD_TRUE : COD_FALSE;
}

void tcpIdx2Interface(CodUint32 index, CodChar* buf, CodUint32 size)
{
    if (buf == nullptr || size == 0) {
        return;
    }
    char name[IF_NAMESIZE];
    if (index != 0 && if_indextoname(index, name) != nullptr) {
        // "%%" prints one percent sign, so an interface eth0 gives "%eth0", ready to append to an
        // address. A buf that is too small gets a cut but terminated text.
        snprintf(buf, size, "%%%s", name);
    } else {
        buf[0] = '\0';
    }
}

CodInt32 getInetVersion(const CodChar* host)
{
    if (host == nullptr) {
        return AF_INET;
    }
    CodText text = {const_cast<CodChar*>(host), (CodUint32)strlen(host), 0};
    codTextTrim(&text, ASCII);
    return memchr(text.str, ':', text.len) != nullptr ? AF_INET6 : AF_INET;
}

CodResult tcpPosOfSeparator(const CodChar* url, CodInt32* pos)
{
    if (url == nullptr) {
        return invalidAddress("", "IPV4");
    }
    if (url[0] == '[') {
        const CodChar* close = strchr(url, ']');
        CodSize at = close != nullptr ? (CodSize)(close - url) : 0;
        // The closing bracket must be at index 3 or later, which leaves room for at least "::",
        // and the colon must follow it directly. For "[::1]:80" the bracket is at 4 and pos
        // becomes 5. On failure pos is left untouched.
        if (close == nullptr || at < 3 || at > 248 || close[1] != ':') {
            return invalidAddress(url, "IPV6");
        }
        *pos = (CodInt32)at + 1;
        return 0;
    }
    const CodChar* colon = strchr(url, ':');
    if (colon == nullptr || colon - url >= 249) {
        return invalidAddress(url, "IPV4");
    }
    *pos = (CodInt32)(colon - url);
    return 0;
}

CodResult tcpDecodeUrl(const CodChar* url, CodChar* host, CodUint16* port)
{
    if (url == nullptr) {
        return invalidAddress("", "IPV4");
    }
    const CodChar* hostStart = url;
    const CodChar* hostEnd;
    const CodChar* colon;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. In
    // "[::1]:1611" the host runs from index 1 up to the bracket at 4, giving "::1", and the search
    // for the port's colon starts at the bracket. Without brackets the first colon splits the URL.
    if (url[0] == '[') {
        hostStart = url + 1;
        hostEnd = strchr(url, ']');
        if (hostEnd == nullptr || (CodSize)(hostEnd - url) > kHostLimit || hostEnd == hostStart) {
            return invalidAddress(url, "IPV6");
        }
        colon = strchr(hostEnd, ':');
        if (colon == nullptr) {
            return invalidAddress(url, "IPV6");
        }
    } else {
        colon = strchr(url, ':');
        if (colon == nullptr || (CodSize)(colon - url) > kHostLimit) {
            return invalidAddress(url, "IPV4");
        }
        hostEnd = colon;
    }
    CodSize hostLen = (CodSize)(hostEnd - hostStart);
    // The limits above keep hostLen at 249 or less, so host and terminator fit in TCP_HOST_SIZE
    // bytes. host is written before the port is converted, so it is already filled when a bad port
    // makes the call fail.
    memcpy(host, hostStart, hostLen);
    host[hostLen] = '\0';
    CodText portText = {const_cast<CodChar*>(colon + 1), (CodUint32)strlen(colon + 1), 0};
    return codText2Uint16(&portText, port, COD_TRUE, ASCII);
}

// Changes host in place: with eth0 as interface 2, "fe80::1%eth0" becomes "fe80::1" and scopeId 2.
// The suffix has to go because inet_pton does not accept it. It is cut only after the checks, so
// an error still shows the address as given.
CodResult tcpIpv6LinkLocal(CodChar* host, CodUint32* scopeId)
{
    *scopeId = 0;
    CodSize len = codSafeStrLen(host, TCP_HOST_SIZE);
    CodChar* percent = static_cast<CodChar*>(memchr(host, '%', len));
    if (percent == nullptr) {
        return 0;
    }
    if (strlen(host) < 8 || strncasecmp(host, "FE80", 4) != 0) {
        return invalidAddress(host, "IPV6");
    }
    CodUint32 index = if_nametoindex(percent + 1);
    if (index == 0) {
        // An unknown interface would only fail later, at connect, without naming the address.
        return invalidAddress(host, "IPV6");
    }
    *percent = '\0';
    *scopeId = index;
    return 0;
}

// Numeric addresses only, nothing is looked up: "localhost" has no colon, is tried as IPv4 and
// fails. After a failure family and saLen are still 0 from the memset.
CodResult sockHost2Addr(const CodChar* host, CodUint16 port, SocketAddr* addr)
{
    memset(addr, 0, sizeof(*addr));
    if (host == nullptr) {
        return invalidAddress("", "IPV4");
    }
    if (getInetVersion(host) == AF_INET6) {
        // tcpIpv6LinkLocal cuts its argument, so it works on a copy; host stays whole for the
        // caller and for the error messages.
        CodChar ip[TCP_HOST_SIZE];
        CodUint32 scopeId = 0;
        if (codSafeStrCpy(ip, sizeof(ip), host) == 0 && host[0] != '\0') {
            return invalidAddress(host, "IPV6");
        }
        if (tcpIpv6LinkLocal(ip, &scopeId) != 0) {
            return -1;
        }
        if (inet_pton(AF_INET6, ip, &addr->in6.sin6_addr) != 1) {
            return invalidAddress(host, "IPV6");
        }
        addr->in6.sin6_family = AF_INET6;
        addr->in6.sin6_port = htons(port);
        // A link-local address can exist on several interfaces, so the scope id is needed to pick
        // the one to use; it is 0 for addresses without a suffix.
        addr->in6.sin6_scope_id = scopeId;
        addr->family = AF_INET6;
        addr->saLen = sizeof(struct sockaddr_in6);
        return 0;
    }
    if (inet_pton(AF_INET, host, &addr->in4.sin_addr) != 1) {
        return invalidAddress(host, "IPV4");
    }
    addr->in4.sin_family = AF_INET;
    addr->in4.sin_port = htons(port);
    addr->family = AF_INET;
    addr->saLen = sizeof(struct sockaddr_in);
    return 0;
}

CodUint16 tcpGetRemotePort(const CsLink* link)
{
    // Relies on ports being stored in network order, as sockHost2Addr and tcpConnect do. A local
    // socket has no port and gives 0.
    const SocketAddr& remote = link->tcp.remote;
    if (remote.family == AF_INET) {
        return ntohs(remote.in4.sin_port);
    }
    if (remote.family == AF_INET6) {
        return ntohs(remote.in6.sin6_port);
    }
    return 0;
}
