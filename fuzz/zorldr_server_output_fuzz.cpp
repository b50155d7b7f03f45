// An old server's refusal record (server output: u32 count; per entry u16 row, 8 bytes, u16
// length, message) cached as the client caches a server-output packet and handed to the loader's
// callback. The first input byte picks the byte order, the rest is the record. Either the record is
// refused as a whole, or every entry it gave has a message of at most 255 bytes ending with a NUL.
// The record's copy is exactly its bytes and the NUL the cache adds, so ASan sees any read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cs/oxi_protocol.h"
#include "error/oxi_error_base.h"
#include "ldr_insert.h"
#include "qac_conn_internal.h"
#include "qac_request_internal.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

struct Handles {
    QacHandle env = nullptr;
    QacHandle conn = nullptr;
    Handles()
    {
        check(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env) == 0);
        check(qacAllocHandle(QAC_HANDLE_DBC, env, &conn) == 0);
        auto* c = static_cast<QacConnection*>(conn);
        c->attr.serverOutput = ldrCopyServerOutput;
        c->attr.serverCharset = static_cast<CodUint16>(c->env->charset);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Handles h;
    if (size < 1 || size > 65536) {
        return 0;
    }
    auto* conn = static_cast<QacConnection*>(h.conn);
    conn->link.diffEndian = (data[0] & 1) != 0 ? COD_TRUE : COD_FALSE;
    LdrServerOutCtx ctx{};
    check(qacSetConnAttr(h.conn, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUT_CTX), &ctx, sizeof(CodPointer)) == 0);
    std::vector<char> packet(CS_PACKET_HEAD_SIZE + size);
    CsPacket ack;
    csInitPacket(&ack, packet.data(), static_cast<CodUint32>(packet.size()), COD_FALSE);
    memcpy(packet.data() + CS_PACKET_HEAD_SIZE, data + 1, size - 1);
    ack.head->size = static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + size - 1);
    ack.offset = CS_PACKET_HEAD_SIZE;
    check(qacCacheOutput(conn, &ack) == 0);
    check(qacPrintOutput(h.conn) == 0);
    if (ctx.failure != 0) {
        check(ctx.count == 0 && ctx.errors == nullptr);
    }
    for (CodUint32 i = 0; i < ctx.count; i++) {
        check(ctx.errors[i].msgLen <= 255 && ctx.errors[i].msg[ctx.errors[i].msgLen] == '\0');
        check(ctx.errors[i].rowNum <= 0xFFFF);
    }
    codSysFree(ctx.errors);
    codCleanError();
    return 0;
}
