// Outside bytes as a server value of any type converted into a few bound client types: text,
// national text, an integer, bytes and a string object. Byte 0 picks the server type, byte 1 the
// client type and slot size, the rest is the value (for LOB types a prefetch head and the LOB's
// bytes, read back through an in-memory stand-in). Checks that no conversion writes outside its
// slot or reports more than it wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qac_conv_internal.h"
#include "string/oxi_charset.h"
#include "variant/var_defs.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        abort();
    }
}

// Reads a 2-byte length in host byte order, then that many LOB bytes, and copies them into a cache
// owned by the locator until freeCache releases it. On a little-endian machine 03 00 61 62 63
// gives a prefetch of 3 and passes the size check, as 2 + 3 is not above 5; one byte less is
// refused.
QacResult decodeColumn(QacConnection* conn, const CodUint8* value, CodUint32 size, CodUint8 lobType,
                       QacLobLocator* loc)
{
    CodUint16 prefetch = 0;
    if (size < 2) {
        return qacProtocolError("invalid lob value");
    }
    memcpy(&prefetch, value, 2);
    if (2U + prefetch > size) {
        return qacProtocolError("invalid lob value");
    }
    QacPointer buf = nullptr;
    // The extra byte keeps the request above zero when the prefetch is empty.
    if (qacAlloc(conn->env, prefetch + 1U, &buf) != 0) {
        return -1;
    }
    memcpy(buf, value + 2, prefetch);
    loc->cache = {prefetch + 1U, prefetch, 0, static_cast<CodUint8*>(buf)};
    loc->lobType = lobType;
    loc->conn = conn;
    loc->isValid = COD_TRUE;
    loc->length = prefetch;
    return 0;
}

// On entry *bytes is the amount wanted, on return the amount copied. With 10 bytes cached and 8
// read, a request for 5 copies 2 and moves readPos to 10, after which lobEof reports the end.
QacResult lobRead(QacHandle, QacLobLocator* loc, CodUint64* bytes, QacPointer buf, CodUint64)
{
    CodUint64 left = loc->cache.len - loc->cache.readPos;
    CodUint64 n = *bytes < left ? *bytes : left;
    memcpy(buf, loc->cache.buf + loc->cache.readPos, n);
    loc->cache.readPos += static_cast<CodUint32>(n);
    *bytes = n;
    return 0;
}

CodBool lobEof(QacHandle, QacLobLocator* loc)
{
    return loc->cache.readPos >= loc->cache.len;
}

QacResult lobLength(QacHandle, QacLobLocator* loc, CodUint64* length)
{
    *length = loc->cache.len;
    return 0;
}

QacResult freeTemporary(QacConnection*, QacLobLocator*)
{
    return 0;
}

// Resetting the whole cache clears the pointer, so a second call frees nothing.
void freeCache(QacEnv* env, QacCache* cache)
{
    if (cache->buf != nullptr) {
        qacFree(env, cache->buf);
    }
    *cache = QacCache{};
}

struct Home {
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    QacStatement* stmt = nullptr;
    Home()
    {
        QacHandle h = nullptr;
        if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0 || qacAllocStmt(conn, &h) != 0) {
            abort();
        }
        stmt = static_cast<QacStatement*>(h);
        env->charset = UTF8;
        conn->attr.serverCharset = UTF8;
        conn->connVer = CONN_VER_9;
        env->returnSuccessWithInfo = COD_TRUE;
        // The hooks are replaced as a set, because the readers and freeCache work on the cache
        // that decodeColumn fills.
        gQacConvOps.qacLobDecodeColumn = decodeColumn;
        gQacConvOps.qacLobRead = lobRead;
        gQacConvOps.qacLobReadIsEof = lobEof;
        gQacConvOps.qacLobGetLength = lobLength;
        gQacConvOps.qacLobDoFreeTemporary = freeTemporary;
        gQacConvOps.qacLobFreeCache = freeCache;
    }
};

// Pattern laid behind each slot; a changed byte there shows a write past the slot's end.
constexpr CodUint8 kGuard = 0xA5;
constexpr CodUint32 kGuardSize = 16;

struct Target {
    CodUint8 type;
    CodUint32 size;
};

const Target kTargets[] = {
    {QAC_SQLT_VARCHAR, 1},  {QAC_SQLT_VARCHAR, 9},   {QAC_SQLT_VARCHAR, 64}, {QAC_SQLT_CHAR2, 33},
    {QAC_SQLT_NVARCHAR2, 2}, {QAC_SQLT_NVARCHAR2, 30}, {QAC_SQLT_INTEGER, 4}, {QAC_SQLT_BIGINT, 8},
    {QAC_SQLT_BINARY, 7},   {QAC_SQLT_BINARY2, 40},  {QAC_SQLT_NUMBER, 20},  {QAC_SQLT_TIMESTAMP_TZ, 12},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Home home;
    if (size < 2) {
        return 0;
    }
    CodUint8 server = static_cast<CodUint8>(data[0] % QAC_CONV_SERVER_TYPES);
    if (server == DTYPE_CURSOR) {
        return 0;  // a cursor value opens a statement on the server
    }
    bool object = (data[1] & 0x80) != 0;
    // The low seven bits wrap round the table: 0x0D is 13, and 13 % 12 picks entry 1, a VARCHAR
    // slot of 9 bytes. With the high bit set (0x8D) only that entry's size is used.
    const Target& t = kTargets[(data[1] & 0x7F) % (sizeof(kTargets) / sizeof(kTargets[0]))];
    std::vector<CodUint8> value(data + 2, data + size);
    CodBytes v = {value.data(), static_cast<CodUint32>(value.size()), 0};
    // Positive and larger than any slot, so a successful text or binary conversion that leaves the
    // indicator unset fails the length check below.
    CodInt32 ind = 0x5A5A5A5A;
    if (object) {
        std::vector<CodChar> buf(t.size + kGuardSize, static_cast<CodChar>(kGuard));
        QacString str = {home.env, buf.data(), 0, t.size};
        QacString* slot = &str;
        // The slot holds a pointer to the string object, hence size 8; the next check catches a
        // conversion that replaces the pointer instead of filling the object.
        QacResult r = qacConvertValue(home.stmt, server, &v, COD_FALSE, QAC_SQLT_OBJSTRING, &slot, 8, &ind, nullptr);
        check(slot == &str);
        for (CodUint32 i = t.size; i < buf.size(); i++) {
            check(static_cast<CodUint8>(buf[i]) == kGuard);
        }
        if (r >= 0) {
            // Strictly less, so a one-byte buffer may only report an empty string.
            check(str.size < t.size);
        }
    } else {
        std::vector<CodUint8> slot(t.size + kGuardSize, kGuard);
        QacResult r = qacConvertValue(home.stmt, server, &v, COD_FALSE, t.type, slot.data(), t.size, &ind, nullptr);
        for (CodUint32 i = t.size; i < slot.size(); i++) {
            check(slot[i] == kGuard);
        }
        // Negative indicators carry no length to compare. The other target types rely on the guard
        // check alone.
        if (r >= 0 && ind >= 0 && (t.type == QAC_SQLT_VARCHAR || t.type == QAC_SQLT_CHAR2 || t.type == QAC_SQLT_BINARY ||
                                   t.type == QAC_SQLT_BINARY2)) {
            check(static_cast<CodUint32>(ind) <= t.size);
        }
    }
    // Drops the error of a refused value so that it does not carry into the next input.
    codCleanError();
    return 0;
}
