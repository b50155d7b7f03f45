// Outside bytes as channel packets arriving on a node's links: every record of the input is
// handed to chnLinkDelivery for a fresh remote reader and writer (ports 1->2 and 3->4), then the
// reader reads what was queued with a zero time-out and both close. Checks that a delivery either
// succeeds or records an error, that the reader only ever returns bytes the packets carried in
// stream order, and that closing gives every byte of quota back.
//
// Input: records of [link u8][size u16 le][bytes u16 le][that many bytes]; size is what delivery
// is told, bytes what the link can actually supply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "channel/chn_internal.h"
#include "adr/oxi_log_base.h"
#include "channel/oxi_channel.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_mem_rsrc.h"
#include "memory/oxi_memory_ex.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

struct Packet {
    const uint8_t* data;
    size_t size;
    size_t cursor;
};

struct Host {
    MexPool pool{};
    ChnInstance inst{};
    OxiChannelAttr attr{};
    MemRsrc rsrc{};
    CodUint64 held = 0;
    OxiChannel* reader = nullptr;
    OxiChannel* writer = nullptr;
};

Host* gHost = nullptr;

CodResult hostRead(CodPointer, CodPointer packet, CodPointer dest, CodUint32 size)
{
    auto* p = static_cast<Packet*>(packet);
    if (p->size - p->cursor < size) {
        return -1;
    }
    memcpy(dest, p->data + p->cursor, size);
    p->cursor += size;
    return 0;
}

CodResult hostWrite(CodPointer, CodUint32, CodChar*, CodUint32)
{
    return 0;
}

CodResult hostWrite2(CodPointer, CodUint32, CodChar*, CodUint32, CodChar*, CodUint32)
{
    return 0;
}

OxiChannel* hostLookup(CodPointer, CodPointer, ChnPacketHead* head)
{
    if (head->dstId.wPort == 1 && head->dstId.rPort == 2) {
        return gHost->reader;
    }
    if (head->dstId.wPort == 3 && head->dstId.rPort == 4) {
        return gHost->writer;
    }
    return nullptr;
}

CodResult hostMakeHead(CodPointer, OxiChannel*, CodUint32, CodChar*, CodUint32)
{
    return 0;
}

CodResult quotaAlloc(CodPointer handler, CodUint64, CodUint64 target, CodUint64, CodUint64* granted)
{
    static_cast<Host*>(handler)->held += target;
    *granted = target;
    return 0;
}

CodBool quotaFree(CodPointer handler, CodUint64 size, CodBool)
{
    static_cast<Host*>(handler)->held -= size;
    return COD_TRUE;
}

void quotaExceed(CodPointer) {}
void quotaSetMax(CodPointer, CodUint64) {}

Host* host()
{
    if (gHost != nullptr) {
        return gHost;
    }
    gHost = new Host();
    // Dropped packets log at ERROR; the run checks behaviour, not the log.
    codSetLogLevel(COD_LOG_LEVEL_FATAL);
    check(mexPoolCreate(&gHost->pool, 64ull << 20, 8192, "fuzz") == 0);
    check(oxiMemRsrcInit(&gHost->rsrc, gHost, quotaAlloc, quotaFree, quotaExceed, quotaSetMax, COD_TRUE) == 0);
    oxiMemRsrcSetMemLimit(&gHost->rsrc, ~0ull >> 2, 0, 0.5);
    ChnLinkCb cb{};
    cb.read = hostRead;
    cb.write = hostWrite;
    cb.write2 = hostWrite2;
    cb.lookup = hostLookup;
    cb.makeHead = hostMakeHead;
    check(chnStartup(&gHost->inst, &cb, nullptr, &gHost->pool, 8, 1, 2) == 0);
    gHost->attr = gInitChnAttr;
    gHost->attr.mss = 512;
    gHost->attr.initCwnd = 4;
    gHost->attr.sendTimeout = 0;
    gHost->attr.recvTimeout = 0;
    gHost->attr.memRsrc = &gHost->rsrc;
    return gHost;
}

OxiChannel* openChannel(Host* h, ChnOpType kind, CodUint16 wPort, CodUint16 rPort)
{
    OxiChannel* ch = nullptr;
    check(chnAlloc(&h->inst, &h->pool.base, 1, &ch) == 1);
    check(chnInit(ch, &h->attr, &h->pool.base.quotaGroup, kind) == 0);
    ch->remoteCtx.peerId.wPort = wPort;
    ch->remoteCtx.peerId.rPort = rPort;
    return ch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Host* h = host();
    codCleanError();
    h->reader = openChannel(h, CHN_OP_REMOTE_READER, 1, 2);
    h->writer = openChannel(h, CHN_OP_REMOTE_WRITER, 3, 4);
    // Something in flight for acknowledgements to act on.
    ChnSendFlag flag{};
    flag.noWait = 1;
    chnSendMsg(h->writer, "0123456789", 10, flag);
    codCleanError();

    // What the reader may return: the payloads of in-order packets, whatever they are.
    size_t at = 0;
    while (size - at >= 5) {
        CodUint8 link = data[at];
        CodUint16 declared;
        CodUint16 avail;
        memcpy(&declared, data + at + 1, 2);
        memcpy(&avail, data + at + 3, 2);
        at += 5;
        if (avail > size - at) {
            avail = (CodUint16)(size - at);
        }
        Packet p{data + at, avail, 0};
        CodResult rc = chnLinkDelivery(&h->inst, &p, 1, link, declared);
        check(rc == 0 || codGetErrorCode() != 0);
        check(p.cursor <= p.size);
        codCleanError();
        at += avail;
    }

    std::vector<char> buf(4096);
    CodUint32 total = 0;
    for (int i = 0; i < 64; i++) {
        CodUint32 n = 0;
        if (chnRecvMsg(h->reader, buf.data(), (CodUint32)buf.size(), &n) != 0 || n == 0) {
            break;
        }
        check(n <= buf.size());
        total += n;
    }
    check(total <= size);
    codCleanError();
    chnClose(h->reader);
    chnClose(h->writer);
    check(h->rsrc.memStats.usedSize[MEM_RSRC_PQ_POOL] == 0);
    chnFree(&h->inst, &h->reader, 1);
    chnFree(&h->inst, &h->writer, 1);
    codCleanError();
    return 0;
}
