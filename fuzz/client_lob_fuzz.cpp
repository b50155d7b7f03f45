// Outside bytes as the client's LOB code meets them; the first byte chooses where they go.
// 0: a LOB acknowledgement (the second byte gives the operation, the server's byte order and the
// protocol version). 1: a LOB column value decoded into a locator. 2: a LOB value that came
// whole with its row, read back sequentially in small steps and from offsets, converted from the
// server's UTF-8 to GBK or UTF-16. Checks that a parsed locator never exceeds its 80 bytes, that
// data handed back lies inside the packet, that a refused value leaves the locator as it was and
// that reads never deliver more than asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qac_lob_internal.h"
#include "string/oxi_charset.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

struct Client {
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    Client()
    {
        setenv("ZORDB_HOME", "/tmp", 1);
        check(qacAllocEnv(&env) == 0 && qacAllocConn(env, &conn) == 0);
        conn->attr.packetSize = 4096;
        conn->attr.csn = 1;
        conn->attr.connected = COD_TRUE;
        conn->attr.serverCharset = UTF8;
        conn->chunkSize = 64;
        check(qacAllocPacket(conn, &conn->lobPacket) == 0);
    }
};

const CodUint32 kVersions[] = {CONN_VER_INIT, CONN_VER_2, CONN_VER_4, CONN_VER_5, CONN_VER_9};

void ack(Client& c, const uint8_t* data, size_t size, uint8_t sel)
{
    static const CodUint8 kOps[] = {LOB_GET_LEN, LOB_READ, LOB_TRIM, LOB_WRITE, LOB_TMP_CREATE, LOB_CLOSE};
    CodUint8 opr = kOps[sel % 6];
    c.conn->connVer = kVersions[(sel >> 3) % 5];
    CsPacket* p = c.conn->lobPacket;
    p->diffEndian = (sel & 0x80) != 0;
    size_t n = size < p->bufSize - 8 ? size : p->bufSize - 8;
    csBeginWrite(p);
    memcpy(p->buf + 8, data, n);
    p->head->size = CodUint32(8 + n);
    p->head->cmd = CMD_LOB;
    p->offset = 8;
    QacLobLocator* loc = nullptr;
    check(qacLobDescAlloc(c.conn, QAC_SQLT_BLOB, &loc) == 0);
    loc->locLen = 80;
    CodBytes bytes{};
    CodUint64 amt = 0;
    if (qacLobProcessAck(c.conn, loc, &bytes, &amt, opr) == 0) {
        check(loc->locLen == 80 || loc->locLen <= 80);
        if (bytes.size > 0) {
            check(bytes.data >= reinterpret_cast<CodUint8*>(p->buf) + 8 &&
                  bytes.data + bytes.size <= reinterpret_cast<CodUint8*>(p->buf) + 8 + n);
        }
    } else {
        check(codGetErrorCode() != 0);
    }
    codCleanError();
    qacLobDescFree2(loc);
}

void decode(Client& c, const uint8_t* data, size_t size, uint8_t sel)
{
    c.conn->connVer = kVersions[sel % 5];
    QacLobLocator* loc = nullptr;
    check(qacLobDescAlloc(c.conn, QAC_SQLT_CLOB, &loc) == 0);
    if (qacLobDecodeColumn(c.conn, data, CodUint32(size), QAC_SQLT_CLOB, loc) == 0) {
        check(loc->isValid);
        check(loc->locLen == QAC_LOB_LOC_LEN_NONE || loc->locLen <= QAC_LOB_LOCATOR_SIZE);
        check(loc->cache.len <= loc->cache.bufSize);
    } else {
        check(!loc->isValid && loc->locLen == QAC_LOB_LOC_LEN_NONE && loc->cache.buf == nullptr);
        codCleanError();
    }
    qacLobDescFree2(loc);
}

void readInline(Client& c, const uint8_t* data, size_t size, uint8_t sel)
{
    c.conn->connVer = CONN_VER_9;
    c.env->charset = (sel & 1) != 0 ? GBK : UTF16;
    size = size > 60000 ? 60000 : size;
    std::vector<CodUint8> value(4 + size);
    value[0] = CodUint8(size);
    value[1] = CodUint8(size >> 8);
    memcpy(value.data() + 4, data, size);
    QacLobLocator* loc = nullptr;
    check(qacLobDescAlloc(c.conn, QAC_SQLT_CLOB, &loc) == 0);
    check(qacLobDecodeColumn(c.conn, value.data(), CodUint32(value.size()), QAC_SQLT_CLOB, loc) == 0);
    CodUint64 step = 1 + (sel >> 1) % 13;
    std::vector<CodUint8> out(step);
    for (size_t guard = 0; guard < size * 4 + 8; guard++) {
        CodUint64 n = step;
        if (qacLobRead(c.conn, loc, &n, out.data(), step) != 0) {
            codCleanError();
            break;
        }
        check(n <= step);
        if (n == 0) {
            break;
        }
    }
    CodUint64 bytes = step;
    CodUint64 chars = (sel >> 4) % 3;
    CodUint64 offset = 1 + (sel >> 6);
    if (qacLobRead2(c.conn, loc, &bytes, &chars, offset, out.data(), step) == 0) {
        check(bytes <= step);
    } else {
        codCleanError();
    }
    qacLobDescFree2(loc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Client client;
    if (size < 2) {
        return 0;
    }
    switch (data[0] % 3) {
        case 0:
            ack(client, data + 2, size - 2, data[1]);
            break;
        case 1:
            decode(client, data + 2, size - 2, data[1]);
            break;
        default:
            readInline(client, data + 2, size - 2, data[1]);
            break;
    }
    return 0;
}
