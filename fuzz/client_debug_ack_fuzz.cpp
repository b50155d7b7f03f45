// Outside bytes as a CMD_DEBUG acknowledgement taken by the debugger client, in either protocol
// layout and byte order (byte 0), then every position, frame and variable read back through the
// getters. The body lies in an allocation of its exact size, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qac_debug_internal.h"
#include "qacli.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

QacEnv* env()
{
    static QacEnv* e = [] {
        QacEnv* made = nullptr;
        check(qacAllocEnv(&made) == 0);
        return made;
    }();
    return e;
}

void readBack(QacHandle h, const QacDebug* d)
{
    char buf[24];
    QacInt32 len = 0;
    for (QacUint32 attr = 0; attr <= 6; attr++) {
        (void)qacPdbgGetRunningAttrs(h, attr, buf, sizeof(buf), &len);
        for (QacUint32 i = 0; i <= d->frameCount; i++) {
            (void)qacPdbgGetFrameAttrs(h, i, attr, buf, sizeof(buf), &len);
        }
        for (QacUint32 i = 0; i <= d->variantCount; i++) {
            (void)qacPdbgGetVarAttrs(h, i, attr, buf, sizeof(buf), &len);
        }
    }
    for (QacUint32 i = 0; i < d->variantCount; i++) {
        QacInt32 ind = 0;
        if (qacPdbgGetVarValue(h, i, QAC_SQLT_VARCHAR, buf, sizeof(buf), &ind) == 0) {
            check(ind < static_cast<QacInt32>(sizeof(buf)));
        }
        (void)qacPdbgGetVarValue(h, i, QAC_SQLT_BIGINT, buf, 8, &ind);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static QacConnection* conn = [] {
        QacConnection* made = nullptr;
        check(qacAllocConn(env(), &made) == 0);
        return made;
    }();
    conn->connVer = (data[0] & 1) != 0 ? CONN_VER_9 : CONN_VER_7;
    conn->attr.serverCharset = 2;
    // No link: an answer that needs another packet fails as on a closed connection.
    conn->attr.connected = COD_FALSE;
    QacHandle handle = nullptr;
    check(qacAllocStmt(conn, &handle) == 0);
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    size_t n = size - 1;
    std::unique_ptr<char[]> buf(new char[CS_PACKET_HEAD_SIZE + n]);
    memset(buf.get(), 0, CS_PACKET_HEAD_SIZE);
    memcpy(buf.get() + CS_PACKET_HEAD_SIZE, data + 1, n);
    CsPacket packet;
    csInitPacket(&packet, buf.get(), static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + n), (data[0] & 2) != 0);
    packet.head->cmd = 24;
    packet.head->size = static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + n);
    QacDebugBreakpoint bp = {1, 1, 1, QAC_DBG_BP_ID_NONE};
    if (qacProcDebugAck(stmt, &packet, &bp) == 0) {
        conn->attr.connected = COD_TRUE;
        readBack(handle, stmt->debug);
        conn->attr.connected = COD_FALSE;
    } else {
        check(codGetErrorCode() != 0);
    }
    codCleanError();
    (void)qacFreeStmt(stmt, COD_FALSE);
    codCleanError();
    return 0;
}
