/*
 * oxi_utilities.cpp
 *    Address and port validation, hexadecimal digits, sleeping and option parsing.
 */
#include "utils/oxi_utilities.h"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "cs/oxi_tcp.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

namespace {

constexpr size_t kMaxIpv4Len = 15;
constexpr size_t kMaxIpv6Len = 45;
constexpr size_t kMaxPortLen = 5;
constexpr size_t kMaxPartLen = 255;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A table value of 0 counts as no digit here, so the decimal digits, '0' among them, have to be
// tested on their own first.
bool isHexDigit(char c)
{
    return isDigit(c) || gHexCharDecimals[static_cast<CodUint8>(c)] != 0;
}

// Decimal digits only, at most maxDigits of them; canonical also refuses a leading zero, as
// printf never writes one.
bool parseDigits(std::string_view s, size_t maxDigits, bool canonical, CodUint32* value)
{
    // The length bound also keeps the sum below from overflowing: the callers pass 3 or 5, so v
    // stays at or below 99999. On failure value is left unwritten.
    if (s.empty() || s.size() > maxDigits || (canonical && s.size() > 1 && s[0] == '0')) {
        return false;
    }
    CodUint32 v = 0;
    for (char c : s) {
        if (!isDigit(c)) {
            return false;
        }
        v = v * 10 + static_cast<CodUint32>(c - '0');
    }
    *value = v;
    return true;
}

bool validIpv4(std::string_view s)
{
    // The first three parts end at a dot and the fourth takes the rest, so in "1.2.3.4.5" the
    // fourth part is "4.5" and fails on its dot. v is compared only after parseDigits has set it.
    for (int part = 0; part < 4; part++) {
        size_t dot = part < 3 ? s.find('.') : s.size();
        CodUint32 v;
        if (dot == std::string_view::npos || !parseDigits(s.substr(0, dot), 3, true, &v) || v > 255) {
            return false;
        }
        s.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return s.empty();
}

bool validPort(std::string_view s)
{
    // Leading zeros pass, so "00080" reads as 80. Five digits can still exceed the range, so 65536
    // to 99999 are refused by value.
    CodUint32 v;
    return parseDigits(s, kMaxPortLen, false, &v) && v < 65536;
}

bool validIpv6(std::string_view s)
{
    if (s.size() > kMaxIpv6Len) {
        return false;
    }
    // The mapped-address test takes a C string, while the view may end before the NUL, as a host
    // cut out of "[host]:port" does.
    std::string copy(s);
    if (tcpIsIPV4MapIPV6(copy.c_str())) {
        return true;
    }
    size_t doubleColon = s.find("::");
    if (s.find(":::") != std::string_view::npos ||
        (doubleColon != std::string_view::npos && s.find("::", doubleColon + 1) != std::string_view::npos)) {
        return false;
    }
    bool hasDouble = doubleColon != std::string_view::npos;
    // Leading colons go, so that "::1" starts at its group "1". For "::" alone nothing is left,
    // the loop below does not run and hasDouble decides.
    size_t start = s.find_first_not_of(':');
    s.remove_prefix(start == std::string_view::npos ? s.size() : start);

    // A link-local address must name its zone, which is cut off before the groups are checked.
    std::string_view first = s.substr(0, s.find(':'));
    if (first.size() == 4 && strncasecmp(first.data(), "fe80", 4) == 0) {
        // "fe80::1%eth0" goes on as "fe80::1". After another first group the zone is not cut off,
        // and its '%' makes the group fail.
        size_t zone = s.find('%');
        if (zone == std::string_view::npos || zone + 1 >= s.size()) {
            return false;
        }
        s = s.substr(0, zone);
    }

    int groups = 0;
    while (!s.empty()) {
        size_t colon = s.find(':');
        std::string_view group = s.substr(0, colon);
        // An empty group comes from "::" and is not counted: "1::2" gives "1", an empty one and
        // "2", with groups at 2.
        if (group.empty()) {
            if (!hasDouble) {
                return false;
            }
        } else {
            if (group.size() > 4 || ++groups > 8) {
                return false;
            }
            for (char c : group) {
                if (!isHexDigit(c)) {
                    return false;
                }
            }
        }
        if (colon == std::string_view::npos) {
            break;
        }
        s.remove_prefix(colon + 1);
        if (s.empty() && !hasDouble) {
            return false;  // a colon with nothing behind it
        }
    }
    return groups == 8 || hasDouble;
}

}  // namespace

CodBool codIsValidIPV4(const CodChar* ipaddr)
{
    return ipaddr != nullptr && validIpv4(ipaddr) ? COD_TRUE : COD_FALSE;
}

CodBool codIsValidIPv6(const CodChar* ipaddr)
{
    return ipaddr != nullptr && validIpv6(ipaddr) ? COD_TRUE : COD_FALSE;
}

CodBool codIsValidIPV4Port(const CodChar* ipaddrPort)
{
    if (ipaddrPort == nullptr) {
        return COD_FALSE;
    }
    std::string_view s(ipaddrPort);
    // The split is at the first colon; a second one lands in the port and fails there as no digit.
    size_t colon = s.find(':');
    if (colon == std::string_view::npos) {
        return COD_FALSE;
    }
    std::string_view host = s.substr(0, colon);
    std::string_view port = s.substr(colon + 1);
    if (host.size() > kMaxPartLen || port.size() > kMaxPartLen || host.size() > kMaxIpv4Len) {
        return COD_FALSE;
    }
    return validIpv4(host) && validPort(port) ? COD_TRUE : COD_FALSE;
}

CodBool CodPortStr2Uint32(const CodChar* str, CodUint32* port)
{
    CodText text;
    codStr2Text(str, &text);
    if (codText2Uint32(&text, port, COD_TRUE, ASCII) != 0) {
        // A failed conversion leaves an error behind; it is cleared so that the caller sees just
        // the false result.
        codCleanCurError();
        return COD_FALSE;
    }
    return COD_TRUE;
}

CodBool codIsValidIPV6Port(const CodChar* ipaddrPort)
{
    if (ipaddrPort == nullptr) {
        return COD_FALSE;
    }
    std::string_view s(ipaddrPort);
    size_t close = s.find(']');
    // The size test must come before s[close + 1] is read. In "[::1]:80" close is 4, so the host
    // is the 3 characters from 1 and the port starts at 6.
    if (s.empty() || s[0] != '[' || close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
        return COD_FALSE;
    }
    std::string_view host = s.substr(1, close - 1);
    std::string_view port = s.substr(close + 2);
    if (host.size() > kMaxIpv6Len) {
        return COD_FALSE;
    }
    return validIpv6(host) && validPort(port) ? COD_TRUE : COD_FALSE;
}

// 0xA7 gives 'a' and '7'; no NUL is written.
void codUint8ToHexStr(CodUint8 dec, CodChar* hex1, CodChar* hex2)
{
    constexpr char kDigits[] = "0123456789abcdef";
    *hex1 = kDigits[dec >> 4];
    *hex2 = kDigits[dec & 0xF];
}

void codSleep(CodUint32 ms)
{
    struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // A signal ends nanosleep early with the unslept time written into left, so the next call
    // sleeps just the remainder. Another error ends the wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

CodInt32 codGetOptLong(CodInt32 argc, CodChar* const* argv, const CodChar* shortOpts, const CodOption* longOpts,
                       CodInt32* longInd)
{
    return getopt_long(argc, argv, shortOpts, longOpts, longInd);
}

CodChar* codGetOptArg(void)
{
    // getopt_long keeps this pointer in process-wide state, so read it before the next
    // codGetOptLong call.
    return optarg;
}
