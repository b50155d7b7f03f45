// A statement on a connection that needs no server, an in-memory stand-in for the LOB calls the
// conversions make (a value's prefetched bytes are the whole LOB), and packet buffers of any size.
#ifndef TESTS_CLI_VALUES_VALUES_FIXTURE_H
#define TESTS_CLI_VALUES_VALUES_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "cli/session/session_fixture.h"
#include "memory/oxi_allocator.h"
#include "qac_conv_internal.h"
#include "qac_param_internal.h"
#include "qac_stmt_internal.h"
#include "string/oxi_charset.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron/oxi_zoron_reader.h"

// What the LOB stand-in was asked.
struct FakeLobCalls {
    // Raised by fakeFreeTemporary and set back to 0 in SetUp, so a test reads the count of its own
    // run.
    int freeTemporary = 0;
    int reads = 0;
};

inline FakeLobCalls gFakeLob;

// A LOB value as the stand-in reads it: u16 prefetch length, u16 locator length (client order),
// the data, the locator.
inline std::string lobValue(const std::string& data, const std::string& locator = "")
{
    // Four zero bytes hold the two lengths. With data "abc" and a one-byte locator they become 3
    // and 1, and the value is 8 bytes long. Each length is cut to 16 bits, so data and locator
    // must stay below 65536 bytes for the header to match what follows.
    std::string v(4, '\0');
    CodUint16 a = static_cast<CodUint16>(data.size());
    CodUint16 b = static_cast<CodUint16>(locator.size());
    memcpy(&v[0], &a, 2);
    memcpy(&v[2], &b, 2);
    return v + data + locator;
}

// Reads the layout lobValue writes and copies the data into a cache owned by the locator, so later
// reads no longer need the value. The cache must be empty or hold a buffer of the same environment
// on entry, because it is freed before it is filled.
inline QacResult fakeDecodeColumn(QacConnection* conn, const CodUint8* value, CodUint32 size, CodUint8 lobType,
                                  QacLobLocator* loc)
{
    if (size < 4) {
        return qacProtocolError("invalid lob value");
    }
    CodUint16 prefetch, locLen;
    memcpy(&prefetch, value, 2);
    memcpy(&locLen, value + 2, 2);
    // With a prefetch of 3 and a locator of 1 the value must have at least 8 bytes; 7 are refused
    // and surplus bytes are ignored. The second test bounds the copy into loc->locator at the end.
    if (4U + prefetch + locLen > size || locLen > QAC_LOB_LOCATOR_SIZE) {
        return qacProtocolError("invalid lob value");
    }
    // A locator used for several rows still holds the buffer of the row before. It is freed after
    // the checks, so an invalid value leaves the old cache as it was.
    gQacConvOps.qacLobFreeCache(conn->env, &loc->cache);
    QacPointer buf = nullptr;
    // The extra byte keeps the request above zero for an empty LOB.
    if (qacAlloc(conn->env, prefetch + 1U, &buf) != 0) {
        return -1;
    }
    memcpy(buf, value + 4, prefetch);
    loc->cache.buf = static_cast<CodUint8*>(buf);
    loc->cache.bufSize = prefetch + 1U;
    loc->cache.len = prefetch;
    loc->cache.readPos = 0;
    loc->lobType = lobType;
    loc->conn = conn;
    loc->env = conn->env;
    loc->isValid = COD_TRUE;
    loc->length = prefetch;
    loc->locLen = static_cast<CodUint8>(locLen);
    // The inner type is the first locator byte, which exists just when the locator is not empty.
    loc->innerType = locLen != 0 ? value[4 + prefetch] : QAC_LOB_INNER_UNKNOWN;
    memcpy(loc->locator, value + 4 + prefetch, locLen);
    return 0;
}

// Hands out the cache piece by piece: with 5 bytes cached, three requests for 3 yield 3, 2 and 0.
// The last argument is ignored, so the caller must not ask for more than its buffer holds.
inline QacResult fakeLobRead(QacHandle, QacLobLocator* loc, CodUint64* bytes, QacPointer buf, CodUint64)
{
    gFakeLob.reads++;
    // The copy below is capped by this remainder, so readPos cannot pass len and the unsigned
    // subtraction does not wrap.
    CodUint64 left = loc->cache.len - loc->cache.readPos;
    CodUint64 n = *bytes < left ? *bytes : left;
    memcpy(buf, loc->cache.buf + loc->cache.readPos, n);
    loc->cache.readPos += static_cast<CodUint32>(n);
    *bytes = n;
    return 0;
}

inline CodBool fakeLobReadIsEof(QacHandle, QacLobLocator* loc)
{
    return loc->cache.readPos >= loc->cache.len;
}

inline QacResult fakeLobGetLength(QacHandle, QacLobLocator* loc, CodUint64* length)
{
    *length = loc->cache.len;
    return 0;
}

// The cache stays allocated here; fakeFreeCache releases it separately.
inline QacResult fakeFreeTemporary(QacConnection*, QacLobLocator* loc)
{
    gFakeLob.freeTemporary++;
    loc->isValid = COD_FALSE;
    return 0;
}

// Clearing the whole struct makes a second call harmless, as the buffer pointer is then null.
inline void fakeFreeCache(QacEnv* env, QacCache* cache)
{
    if (cache->buf != nullptr) {
        qacFree(env, cache->buf);
    }
    *cache = QacCache{};
}

// String and raw objects over a buffer of the test's own.
struct TestString {
    // The object points into mem, so use it in place: a copy would still refer to the buffer and
    // the object of the original.
    explicit TestString(CodUint32 capacity) : mem(capacity, 'x') { obj = {nullptr, mem.data(), 0, capacity}; }
    std::string mem;
    QacString obj;
    QacString* ptr = &obj;
};

struct TestRaw {
    explicit TestRaw(CodUint32 capacity) : mem(capacity, 'x')
    {
        obj = {nullptr, reinterpret_cast<CodUint8*>(mem.data()), 0, capacity};
    }
    std::string mem;
    QacRaw obj;
    QacRaw* ptr = &obj;
};

// The bytes of a hexadecimal text; blanks between them are skipped.
inline std::string unhex(const std::string& hex)
{
    // A pair of digits must stay together: "41" is one byte, while "4 1" gives the two bytes 04
    // and 01.
    std::string out;
    for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            i++;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The binary JSON document of a JSON text, written by the document parser.
inline std::string jsonDoc(const char* json)
{
    Zoron doc{};
    std::string out;
    CodText text = {const_cast<CodChar*>(json), static_cast<CodUint32>(strlen(json)), 0};
    if (zoronParse(&text, COD_FALSE, codMemGetSystemAlloc(), codMemGetSystemAlloc(), &doc) == 0) {
        // The bytes are copied out before zoronFree releases them. A text that does not parse
        // gives an empty string.
        out.assign(reinterpret_cast<const char*>(doc.data.ptr), doc.data.len);
        zoronFree(&doc);
    }
    return out;
}

// An 8-byte aligned packet buffer of size bytes.
class PacketBuf {
public:
    // Rounds up to whole 64-bit words, which gives the alignment: 13 bytes take 2 words. The
    // packet points into mem_, so a copy would share the buffer of the original.
    explicit PacketBuf(CodUint32 size, bool diffEndian = false) : mem_((size + 7) / 8)
    {
        csInitPacket(&packet, reinterpret_cast<CodChar*>(mem_.data()), size, diffEndian);
        csBeginWrite(&packet);
    }
    // Body bytes written so far as upper-case hexadecimal.
    std::string bodyHex() const { return hexOf(std::string(packet.buf + CS_PACKET_HEAD_SIZE, packet.offset - CS_PACKET_HEAD_SIZE)); }
    std::string body() const { return std::string(packet.buf + CS_PACKET_HEAD_SIZE, packet.offset - CS_PACKET_HEAD_SIZE); }
    CsPacket packet{};

private:
    std::vector<CodUint64> mem_;
};

class ValuesTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        saved_ = gQacConvOps;
        gQacConvOps.qacLobDecodeColumn = fakeDecodeColumn;
        gQacConvOps.qacLobRead = fakeLobRead;
        gQacConvOps.qacLobReadIsEof = fakeLobReadIsEof;
        gQacConvOps.qacLobGetLength = fakeLobGetLength;
        gQacConvOps.qacLobDoFreeTemporary = fakeFreeTemporary;
        gQacConvOps.qacLobFreeCache = fakeFreeCache;
        gFakeLob = FakeLobCalls{};
        env_->charset = UTF8;
        conn_->attr.serverCharset = UTF8;
        conn_->connVer = CONN_VER_9;
        QacHandle h = nullptr;
        ASSERT_EQ(qacAllocStmt(conn_, &h), 0) << codGetLastErrorMsg();
        stmt_ = static_cast<QacStatement*>(h);
    }
    void TearDown() override
    {
        gQacConvOps = saved_;
        // The statement is null when SetUp stopped early. It was allocated on conn_, so it goes
        // before the base class cleans up.
        if (stmt_ != nullptr) {
            qacFreeStmt(stmt_, COD_FALSE);
        }
        SessionTest::TearDown();
    }

    QacStatement* stmt_ = nullptr;
    QacConvOps saved_{};
};

#endif  // TESTS_CLI_VALUES_VALUES_FIXTURE_H
