// Outside text as an address list ("netconfig" comes from the configuration): every item read
// has an address and a mask of one family, a failure records an error, and every peer test over
// the list read stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "cs/oxi_netconfig.h"
#include "error/oxi_error_base.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

NetConfigItem* getItem(CodPointer list, CodUint32 index)
{
    auto* items = static_cast<std::deque<NetConfigItem>*>(list);
    return index < items->size() ? &(*items)[index] : nullptr;
}

CodResult newItem(CodPointer list, NetConfigItem** item)
{
    auto* items = static_cast<std::deque<NetConfigItem>*>(list);
    items->emplace_back();
    *item = &items->back();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    codCleanError();
    std::deque<NetConfigItem> items;
    if (loadNodes(&items, getItem, newItem, text.c_str()) != 0) {
        check(codGetErrorCode() != 0);
    }
    for (const NetConfigItem& item : items) {
        check(item.addr.family == AF_INET || item.addr.family == AF_INET6);
        check(item.addr.family == item.maskAddr.family);
    }
    CsLink link{};
    link.tcp.remote.family = AF_INET6;
    link.tcp.remote.in6.sin6_addr.s6_addr[10] = 0xFF;
    link.tcp.remote.in6.sin6_addr.s6_addr[11] = 0xFF;
    link.tcp.remote.in6.sin6_addr.s6_addr[12] = 10;
    (void)netItemInList(&items, (CodUint32)items.size() + 1, getItem, &link);
    codCleanError();
    return 0;
}
