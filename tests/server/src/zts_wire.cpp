/*
 * zts_wire.cpp
 *    Packet heads, ordered fields, row values and the bounded request reader of the substitute
 *    server.
 */
#include "zts_wire.h"

#include <cstring>

namespace zts {

// Turns integers, packet fields and row values into bytes and back, with the byte order chosen per
// call or per object. An OutPacket starts with a zeroed 8-byte head, grows as body writers append
// through raw, and gets its true size only in finish, so begin comes first and finish last. A
// Reader walks a borrowed request body with one offset, and its reads go through bytes, where the
// bound is checked. Row integers are written little-endian whatever the packet's order.
void putU16(uint8_t* p, uint16_t v, bool big)
{
    for (int i = 0; i < 2; i++) {
        p[big ? 1 - i : i] = uint8_t(v >> (8 * i));
    }
}

void putU32(uint8_t* p, uint32_t v, bool big)
{
    for (int i = 0; i < 4; i++) {
        // The index is mirrored for big order: 0x01020304 is stored as 01 02 03 04, otherwise as
        // 04 03 02 01.
        p[big ? 3 - i : i] = uint8_t(v >> (8 * i));
    }
}

void putU64(uint8_t* p, uint64_t v, bool big)
{
    for (int i = 0; i < 8; i++) {
        p[big ? 7 - i : i] = uint8_t(v >> (8 * i));
    }
}

uint16_t getU16(const uint8_t* p, bool big)
{
    uint16_t v = 0;
    for (int i = 0; i < 2; i++) {
        v |= uint16_t(p[big ? 1 - i : i]) << (8 * i);
    }
    return v;
}

uint32_t getU32(const uint8_t* p, bool big)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        v |= uint32_t(p[big ? 3 - i : i]) << (8 * i);
    }
    return v;
}

uint64_t getU64(const uint8_t* p, bool big)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        // The cast must come before the shift, since shifting a promoted int by 32 or more is
        // undefined.
        v |= uint64_t(p[big ? 7 - i : i]) << (8 * i);
    }
    return v;
}

// The caller must supply at least kHeadSize readable bytes; only the size field depends on the
// byte order.
Head decodeHead(const uint8_t* p, bool big)
{
    Head h;
    h.size = getU32(p, big);
    h.cmd = p[4];
    h.result = int8_t(p[5]);
    h.flags = p[6];
    h.cmdVer = p[7];
    return h;
}

// Raising a small cap to the head size keeps room() from wrapping below zero.
OutPacket::OutPacket(size_t cap, bool big) : cap_(cap < kHeadSize ? kHeadSize : cap), big_(big)
{
    buf_.reserve(cap_);
    begin(0);
}

// Drops any earlier body and clears the flags, so setMoreData has to follow this call.
void OutPacket::begin(uint8_t cmd, int8_t result, uint8_t cmdVer)
{
    buf_.assign(kHeadSize, 0);
    buf_[4] = cmd;
    buf_[5] = uint8_t(result);
    buf_[7] = cmdVer;
}

bool OutPacket::raw(const void* data, size_t n)
{
    if (n > room()) {
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + n);
    return true;
}

bool OutPacket::u8(uint8_t v) { return raw(&v, 1); }

bool OutPacket::u16(uint16_t v)
{
    uint8_t b[2];
    putU16(b, v, big_);
    return raw(b, 2);
}

bool OutPacket::u32(uint32_t v)
{
    uint8_t b[4];
    putU32(b, v, big_);
    return raw(b, 4);
}

bool OutPacket::u64(uint64_t v)
{
    uint8_t b[8];
    putU64(b, v, big_);
    return raw(b, 8);
}

// Room for the text and its zero is checked together, so a failure leaves no unterminated text
// behind.
bool OutPacket::text0(std::string_view s)
{
    if (s.size() + 1 > room()) {
        return false;
    }
    raw(s.data(), s.size());
    return u8(0);
}

bool OutPacket::rowNull() { return u8(255); }

bool OutPacket::rowBytes(const void* data, size_t n)
{
    // Checking prefix and data at once lets the writes below go unchecked.
    if (n > 65535 || rowSize(n) > room()) {
        return false;
    }
    if (n <= 252) {
        u8(uint8_t(n));
    } else {
        // Lengths from 253 up need the long form because 253 to 255 are markers as lead bytes. A
        // length of 300 gives 253, 44, 1 and takes 303 bytes in all.
        uint8_t b[3] = {253, 0, 0};
        putU16(b + 1, uint16_t(n), false);
        raw(b, 3);
    }
    return raw(data, n);
}

bool OutPacket::rowU16(uint16_t v)
{
    uint8_t b[2];
    putU16(b, v, false);
    return rowBytes(b, 2);
}

bool OutPacket::rowU32(uint32_t v)
{
    uint8_t b[4];
    putU32(b, v, false);
    return rowBytes(b, 4);
}

bool OutPacket::rowU64(uint64_t v)
{
    uint8_t b[8];
    putU64(b, v, false);
    return rowBytes(b, 8);
}

bool OutPacket::errorRecord(uint32_t line, uint32_t column, uint32_t code, std::string_view msg)
{
    // A long message is cut to the space left after the four 4-byte fields, and the length sent is
    // the cut one. With 50 bytes of room, 34 bytes of message remain.
    if (16 + msg.size() > room()) {
        msg = msg.substr(0, room() < 16 ? 0 : room() - 16);
        if (room() < 16) {
            return false;
        }
    }
    u32(line);
    u32(column);
    u32(code);
    u32(uint32_t(msg.size()));
    return raw(msg.data(), msg.size());
}

void OutPacket::setMoreData(bool on)
{
    buf_[6] = on ? (buf_[6] | kFlagMoreData) : (buf_[6] & ~kFlagMoreData);
}

// The size counts the head too. The returned reference is to the packet's own buffer, which the
// next begin overwrites.
const std::vector<uint8_t>& OutPacket::finish()
{
    putU32(buf_.data(), uint32_t(buf_.size()), big_);
    return buf_;
}

bool Reader::bytes(size_t n, const uint8_t*& out)
{
    // Comparing with left() avoids the overflow that adding a huge n to the offset could cause.
    if (n > left()) {
        return false;
    }
    // The pointer refers into the request body, so it is valid only as long as that body.
    out = p_ + off_;
    off_ += n;
    return true;
}

bool Reader::skip(size_t n)
{
    const uint8_t* unused;
    return bytes(n, unused);
}

bool Reader::u8(uint8_t& v)
{
    const uint8_t* p;
    if (!bytes(1, p)) {
        return false;
    }
    v = *p;
    return true;
}

bool Reader::u16(uint16_t& v)
{
    const uint8_t* p;
    if (!bytes(2, p)) {
        return false;
    }
    v = getU16(p, big_);
    return true;
}

bool Reader::u32(uint32_t& v)
{
    const uint8_t* p;
    if (!bytes(4, p)) {
        return false;
    }
    v = getU32(p, big_);
    return true;
}

bool Reader::u64(uint64_t& v)
{
    const uint8_t* p;
    if (!bytes(8, p)) {
        return false;
    }
    v = getU64(p, big_);
    return true;
}

bool Reader::u16le(uint16_t& v)
{
    const uint8_t* p;
    if (!bytes(2, p)) {
        return false;
    }
    v = getU16(p, false);
    return true;
}

bool Reader::u32le(uint32_t& v)
{
    const uint8_t* p;
    if (!bytes(4, p)) {
        return false;
    }
    v = getU32(p, false);
    return true;
}

bool Reader::lenText8(std::string& out)
{
    size_t start = off_;
    uint8_t n;
    const uint8_t* p;
    if (!u8(n) || !bytes(n, p)) {
        // The length byte may already be consumed, so the offset goes back to it.
        off_ = start;
        return false;
    }
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
}

// A Data value points into the request body without copying; Null and Stream consume just the lead
// byte and keep a null pointer and zero size. On failure the offset returns to the lead byte,
// though v may already have been reset.
bool Reader::row(RowValue& v)
{
    size_t start = off_;
    uint8_t lead;
    if (!u8(lead)) {
        return false;
    }
    v = RowValue{};
    if (lead == 255) {
        v.kind = RowValue::Null;
        return true;
    }
    if (lead == 254) {
        v.kind = RowValue::Stream;
        return true;
    }
    size_t n = lead;
    if (lead == 253) {
        // Parameter rows carry this length in the server's order.
        uint16_t len;
        if (!u16(len)) {
            off_ = start;
            return false;
        }
        n = len;
    }
    if (!bytes(n, v.data)) {
        off_ = start;
        return false;
    }
    v.size = n;
    return true;
}

std::string toHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        // High half first, so byte 47 becomes "2F".
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

}  // namespace zts
