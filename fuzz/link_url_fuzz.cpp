// Outside text as a link URL (connect strings come from users): its kind, the local-socket path,
// host and port, the separator, the link-local scope and the numeric address. Checks that the host
// always fits its buffer with the terminator, that the separator found is a ":", and that every
// failure records an error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cs/oxi_link.h"
#include "cs/oxi_tcp.h"
#include "error/oxi_error_base.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string url(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    codCleanError();
    LinkType type = csGetLinkType(url.c_str());
    check(type == CS_LINK_TCP || type == CS_LINK_UDS || type == CS_LINK_RDMA);
    if (type == CS_LINK_UDS) {
        const CodChar* path = csGetUdsFileName(url.c_str());
        check(path >= url.c_str() && path <= url.c_str() + url.size());
    }

    CodInt32 pos = -1;
    if (tcpPosOfSeparator(url.c_str(), &pos) == 0) {
        check(pos >= 0 && (size_t)pos < url.size() && url[pos] == ':');
    } else {
        check(codGetErrorCode() == ERR_CMM_INVALID_IPADDR);
    }
    codCleanError();

    // Guard bytes behind the host buffer catch a write past its end.
    CodChar host[TCP_HOST_SIZE + 8];
    memset(host, 0x7E, sizeof(host));
    CodUint16 port = 0;
    if (tcpDecodeUrl(url.c_str(), host, &port) == 0) {
        check(strnlen(host, TCP_HOST_SIZE) < TCP_HOST_SIZE);
        for (size_t i = TCP_HOST_SIZE; i < sizeof(host); i++) {
            check(host[i] == 0x7E);
        }
        CodUint32 scope = 0;
        std::string before = host;
        if (tcpIpv6LinkLocal(host, &scope) == 0) {
            check(strlen(host) <= before.size());
        } else {
            check(codGetErrorCode() == ERR_CMM_INVALID_IPADDR && before == host);
        }
        codCleanError();
        SocketAddr addr;
        if (sockHost2Addr(before.c_str(), port, &addr) == 0) {
            check(addr.saLen == 16 || addr.saLen == 28);
        } else {
            check(codGetErrorCode() == ERR_CMM_INVALID_IPADDR);
        }
    } else {
        check(codGetErrorCode() != 0);
    }
    codCleanError();
    return 0;
}
