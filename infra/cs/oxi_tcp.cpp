/*
 * oxi_tcp.cpp
 *    TCP links: process set-up and address helpers.
 */
#include "cs/oxi_tcp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "lock/oxi_spinlock.h"

namespace {

SpinLock gTcpInitLock = 0;
std::atomic<bool> gTcpInited{false};

}  // namespace

CodResult tcpInit(void)
{
    if (gTcpInited.load(std::memory_order_acquire)) {
        return 0;
    }
    spinLock(&gTcpInitLock, SPINLOCK_OTHERS);
    if (!gTcpInited.load(std::memory_order_relaxed)) {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
        gTcpInited.store(true, std::memory_order_release);
    }
    spinUnlock(&gTcpInitLock);
    return 0;
}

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
        snprintf(buf, size, "%%%s", name);
    } else {
        buf[0] = '\0';
    }
}
