/*
 * zts_wire.h
 *    The substitute server's own framing: the 8-byte packet head, fields in the announced byte
 *    order, row values, the error record, and the bounded reader every request body goes through.
 *
 * Kept apart from the client's packet code on purpose: a mistake shared by both sides would pass
 * every round trip unnoticed.
 */
#ifndef ZTS_WIRE_H
#define ZTS_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zts {

enum Cmd : uint8_t {
    CMD_LOGIN = 1,
    CMD_LOGOUT = 2,
    CMD_PREPARE = 3,
    CMD_EXECUTE = 4,
    CMD_FETCH = 5,
    CMD_FREE_STMT = 6,
    CMD_COMMIT = 7,
    CMD_ROLLBACK = 8,
    CMD_MORE_DATA = 10,
    CMD_OUTPUT = 11,
    CMD_DIRECT_EXECUTE = 12,
    CMD_CANCEL_CURR = 13,
    CMD_SESSION_PARAM = 14,
    CMD_LOB = 15,
    CMD_DIGEST = 16,
    CMD_BATCH_PREPARE = 17,
    CMD_BATCH_EXECUTE = 18,
    CMD_FETCH_CURSOR = 19,
    CMD_CHANGE_USER = 20,
    CMD_RETURN_RESULT = 21,
    CMD_DEBUG = 24,
    CMD_PING = 25,
    CMD_SIGN = 26,
    CMD_XA = 27,
    CMD_CLIENT_INFO = 28,
};

constexpr size_t kHeadSize = 8;
constexpr size_t kGreetingSize = 16;
constexpr uint8_t kFlagMoreData = 0x01;

// Fixed-width integers in either order; "big" is the order announced in the greeting.
void putU16(uint8_t* p, uint16_t v, bool big);
void putU32(uint8_t* p, uint32_t v, bool big);
void putU64(uint8_t* p, uint64_t v, bool big);
uint16_t getU16(const uint8_t* p, bool big);
uint32_t getU32(const uint8_t* p, bool big);
uint64_t getU64(const uint8_t* p, bool big);

// The head of a packet as it stands on the wire.
struct Head {
    uint32_t size = 0;
    uint8_t cmd = 0;
    int8_t result = 0;
    uint8_t flags = 0;
    uint8_t cmdVer = 0;
};
Head decodeHead(const uint8_t* p, bool big);

/*
 * One packet being written: the head, then the body, never more than cap bytes. Writers return
 * false and write nothing when the value does not fit. Fields marked "server order" follow the
 * announced order; row values and the fields the client keeps as stored are little-endian, the
 * client's own order.
 */
class OutPacket {
public:
    OutPacket(size_t cap, bool big);

    void begin(uint8_t cmd, int8_t result = 0, uint8_t cmdVer = 0);
    size_t size() const { return buf_.size(); }
    size_t room() const { return cap_ - buf_.size(); }
    size_t cap() const { return cap_; }
    bool big() const { return big_; }

    bool u8(uint8_t v);
    bool u16(uint16_t v);
    bool u32(uint32_t v);
    bool u64(uint64_t v);
    bool raw(const void* data, size_t n);
    bool text0(std::string_view s);   // text and a terminating zero byte

    // Row values: 255 null, 0..252 short form, 253 with a u16 length (client order) above.
    bool rowNull();
    bool rowBytes(const void* data, size_t n);
    bool rowU16(uint16_t v);
    bool rowU32(uint32_t v);
    bool rowU64(uint64_t v);
    static size_t rowSize(size_t n) { return n <= 252 ? n + 1 : n + 3; }

    // The error or warning record: line, column, code, message length (server order), message.
    bool errorRecord(uint32_t line, uint32_t column, uint32_t code, std::string_view msg);

    void setMoreData(bool on);
    // Stores the size in the head; call once the body is complete.
    const std::vector<uint8_t>& finish();
    std::vector<uint8_t>& bytes() { return buf_; }

private:
    std::vector<uint8_t> buf_;
    size_t cap_;
    bool big_;
};

// A row value read from a request.
struct RowValue {
    enum Kind { Data, Null, Stream } kind = Data;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Bounded reader over a request body; every read past the end fails and moves nothing.
class Reader {
public:
    Reader(const uint8_t* p, size_t n, bool big) : p_(p), n_(n), big_(big) {}

    bool u8(uint8_t& v);
    bool u16(uint16_t& v);      // server order
    bool u32(uint32_t& v);
    bool u64(uint64_t& v);
    bool u16le(uint16_t& v);    // client order ("as stored")
    bool u32le(uint32_t& v);
    bool bytes(size_t n, const uint8_t*& out);
    bool lenText8(std::string& out);  // u8 length and bytes
    bool row(RowValue& v);
    bool skip(size_t n);
    size_t left() const { return n_ - off_; }
    size_t offset() const { return off_; }
    const uint8_t* here() const { return p_ + off_; }
    bool big() const { return big_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t off_ = 0;
    bool big_;
};

// Upper-case hexadecimal of bytes, for the packet trace and the logs.
std::string toHex(const uint8_t* p, size_t n);

}  // namespace zts

#endif
