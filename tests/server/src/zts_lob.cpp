/*
 * zts_lob.cpp
 *    The LOB store and the LOB command: lengths, chunk size, temporary LOBs, reads, writes as
 *    single requests, chunk streams or another LOB, trims and closes.
 *
 * The request fields travel in the client's own order (little-endian here), the acknowledgement
 * fields in the announced order.
 */
#include "zts_lob.h"

#include <algorithm>
#include <cstring>

#include <sqlite3.h>

#include "zts_session.h"

namespace zts {
namespace {

constexpr uint32_t kErrProtocol = 410;
constexpr uint32_t kErrInvalidLocator = 2211;
// An offset with all bits set makes OP_WRITE append at the end of the data, whatever the LOB's
// type.
constexpr uint64_t kOffsetEnd = UINT64_MAX;
constexpr uint8_t kTypeClob = 29;
constexpr uint8_t kTypeNclob = 33;
constexpr uint8_t kTypeXml = 39;
// Clients at or below this version get the 72-byte locator from encodeLobValue, which has no
// length field.
constexpr uint32_t kConnVerInit = 0x1000001;

// These values arrive as the first byte of the request; doLob answers an unlisted one with a
// protocol error and leaves the session running.
enum LobOp : uint8_t {
    OP_GET_LEN = 1,
    OP_READ = 2,
    OP_TRIM = 3,
    OP_WRITE = 4,
    OP_TMP_CREATE = 5,
    OP_TMP_FREE = 6,
    OP_OPEN = 7,
    OP_CLOSE = 8,
    OP_ISOPEN = 9,
    OP_GET_CHUNK_SIZE = 10,
};

// Flag bits of the request's second byte. OP_WRITE tests the LOB-source bit before the stream bit,
// so the first wins when both are set; the character bit matters only to OP_GET_LEN.
constexpr uint8_t kBitDataIsLob = 0x01;
constexpr uint8_t kBitStream = 0x02;
constexpr uint8_t kBitChars = 0x04;

// Builds the number from the highest byte down, so neither the host's byte order nor the alignment
// of p matters: bytes 01 02 followed by six zeros give 0x0201, which is 513.
uint64_t le64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) {
        v = v << 8 | p[i];
    }
    return v;
}

void putLe64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; i++) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// Bytes of the character at p (at most left), in a set; 1 for anything it does not know.
size_t charBytes(const uint8_t* p, size_t left, uint16_t charset, bool utf16)
{
    // The second byte is the high half of a little-endian unit; D8 to DB there marks the first
    // half of a surrogate pair, so both units count as one character of 4 bytes.
    if (utf16) {
        if (left >= 4 && (p[1] & 0xFC) == 0xD8) {
            return 4;
        }
        // A lone last byte counts as a character of its own, which keeps a scan from stepping past
        // the end.
        return std::min<size_t>(2, left);
    }
    size_t n = 1;
    if (charset == 2) {
        // The lead byte alone decides the width. A stray continuation byte (0x80 to 0xBF) counts
        // as one byte, so damaged text still moves a scan forward.
        n = p[0] < 0x80 ? 1 : p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 1;
    } else if ((charset == 1 || charset == 5) && p[0] >= 0x81 && left >= 2) {
        // In set 5 a second byte from 0x30 to 0x39 marks the four-byte form: 81 30 starts 4 bytes,
        // 81 40 starts 2.
        n = charset == 5 && p[1] >= 0x30 && p[1] <= 0x39 ? 4 : 2;
    }
    // A character cut off by the end of the data is shortened to what is left. With left at 1 or
    // more the result is at least 1, which the loops of the callers need to finish.
    return std::min(n, left);
}

// Each step skips one character and adds one to n. In set 2 the bytes 41 C3 A9 move pos from 0 to
// 1 to 3, giving 2 characters.
uint64_t charsIn(const uint8_t* p, size_t len, uint16_t charset, bool utf16)
{
    uint64_t n = 0;
    for (size_t pos = 0; pos < len; n++) {
        pos += charBytes(p + pos, len - pos, charset, utf16);
    }
    return n;
}

bool countsChars(uint8_t type)
{
    return type == kTypeClob || type == kTypeNclob || type == kTypeXml;
}

}  // namespace

// Ids only go up and are not given out again after an erase, so the locator of a freed LOB finds
// nothing rather than a newer LOB.
uint64_t LobStore::create(uint8_t kind, uint8_t type, uint16_t owner, std::vector<uint8_t> data, bool fetched)
{
    std::lock_guard<std::mutex> lock(mu_);
    uint64_t id = next_++;
    Lob& lob = lobs_[id];
    lob.id = id;
    lob.kind = kind;
    lob.type = type;
    lob.owner = owner;
    lob.fetched = fetched;
    lob.data = std::move(data);
    return id;
}

// Takes no lock itself: with and dropTemp hold mu_ around the call, and the pointer is good only
// while they do.
Lob* LobStore::find(const uint8_t* locator, size_t len, uint16_t session)
{
    // The id ends at byte 15, so 16 bytes are enough to look a LOB up. The length at byte 72 is
    // not read back, and a locator from before a write still works.
    if (len < 16 || locator[2] != 'Z' || locator[3] != 'L') {
        return nullptr;
    }
    auto it = lobs_.find(le64(locator + 8));
    if (it == lobs_.end()) {
        return nullptr;
    }
    Lob& lob = it->second;
    if (lob.kind != locator[0] || lob.type != locator[1] || (lob.kind == kLobTemp && lob.owner != session)) {
        return nullptr;
    }
    return &lob;
}

// f runs with mu_ held, and the mutex is not recursive: calling create, with or dropTemp from
// inside f would deadlock. The static locator functions take no lock and may be used there. The
// Lob reference must not be kept after f returns.
bool LobStore::with(const uint8_t* locator, size_t len, uint16_t session, const std::function<void(Lob&)>& f)
{
    std::lock_guard<std::mutex> lock(mu_);
    Lob* lob = find(locator, len, session);
    if (lob == nullptr) {
        return false;
    }
    f(*lob);
    return true;
}

bool LobStore::dropTemp(const uint8_t* locator, size_t len, uint16_t session)
{
    std::lock_guard<std::mutex> lock(mu_);
    Lob* lob = find(locator, len, session);
    if (lob == nullptr || lob->kind != kLobTemp) {
        return false;
    }
    lobs_.erase(lob->id);
    return true;
}

void LobStore::dropSession(uint16_t session)
{
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = lobs_.begin(); it != lobs_.end();) {
        const Lob& lob = it->second;
        // erase returns the iterator after the removed entry, so the loop goes on without touching
        // a freed node. A stored LOB that was not fetched stays, whoever its owner is.
        it = (lob.kind == kLobTemp || lob.fetched) && lob.owner == session ? lobs_.erase(it) : std::next(it);
    }
}

// Takes the length from the data as it is now, so a changed LOB needs a new locator for the client
// to see its new length.
void LobStore::locator(const Lob& lob, size_t len, uint8_t* out)
{
    locator(lob.kind, lob.type, lob.id, lob.data.size(), len, out);
}

void LobStore::locator(uint8_t kind, uint8_t type, uint64_t id, uint64_t length, size_t len, uint8_t* out)
{
    // Clearing first gives the reserved bytes their zeros. The id is written whatever len is, so
    // out needs at least 16 bytes.
    memset(out, 0, len);
    out[0] = kind;
    out[1] = type;
    out[2] = 'Z';
    out[3] = 'L';
    putLe64(out + 8, id);
    if (len >= kLocatorSize) {
        putLe64(out + 72, length);
    }
}

// Returns a distance from the given start, not a position in the data. Text has no index, so each
// call walks the characters one by one from there.
size_t lobCharsToBytes(const Lob& lob, uint16_t charset, size_t chars, size_t from)
{
    if (!countsChars(lob.type)) {
        // Both ends are held to the data size: with 10 bytes, from 8 and chars 5, this is 10 - 8 =
        // 2, and a start beyond the end gives 0.
        return std::min(from + chars, lob.data.size()) - std::min(from, lob.data.size());
    }
    bool utf16 = lob.type == kTypeNclob;
    size_t pos = from;
    for (size_t i = 0; i < chars && pos < lob.data.size(); i++) {
        pos += charBytes(lob.data.data() + pos, lob.data.size() - pos, charset, utf16);
    }
    return pos - from;
}

uint64_t lobCharCount(const Lob& lob, uint16_t charset)
{
    if (!countsChars(lob.type)) {
        return lob.data.size();
    }
    return charsIn(lob.data.data(), lob.data.size(), charset, lob.type == kTypeNclob);
}

// Puts a copy of the column value into the store as a fetched LOB and writes only its locator to
// the row. NULL is the single byte 255; otherwise a length byte, a zero, the locator length and
// the locator follow, so the length byte is 84 for 80 bytes and 76 for 72.
bool Session::encodeLobValue(sqlite3_stmt* st, int col, uint8_t type, std::vector<uint8_t>& out)
{
    int kind = sqlite3_column_type(st, col);
    if (kind == SQLITE_NULL) {
        out.push_back(255);
        return true;
    }
    // Ask for the bytes in the LOB's own form before their length: the call may convert the value.
    const uint8_t* p;
    size_t n;
    if (type == T_NCLOB) {
        p = static_cast<const uint8_t*>(sqlite3_column_text16(st, col));  // native order: low byte first here
        n = size_t(sqlite3_column_bytes16(st, col));
    } else if (type == T_BLOB || type == T_JSON) {
        p = static_cast<const uint8_t*>(sqlite3_column_blob(st, col));
        n = size_t(sqlite3_column_bytes(st, col));
    } else {
        p = sqlite3_column_text(st, col);
        n = size_t(sqlite3_column_bytes(st, col));
    }
    // SQLite's pointer lasts only until the statement moves on or the value is converted, while
    // the client reads the LOB later; the store needs its own copy.
    std::vector<uint8_t> data(p, p + n);
    uint64_t id = srv_.lobs().create(kLobStored, type, sid_, std::move(data), true);
    // Nothing prefetched: the client reads the LOB through the locator, in pieces.
    size_t locLen = clientVersion_ <= kConnVerInit ? kLocatorSizeInit : kLocatorSize;
    uint8_t loc[kLocatorSize];
    LobStore::locator(kLobStored, type, id, n, locLen, loc);
    out.push_back(uint8_t(4 + locLen));
    uint8_t head[4];
    // These two numbers use the session's byte order, unlike the numbers inside the locator, which
    // stay little-endian.
    putU16(head, 0, big_);
    putU16(head + 2, uint16_t(locLen), big_);
    out.insert(out.end(), head, head + 4);
    out.insert(out.end(), loc, loc + locLen);
    return true;
}

// Reads the fixed request fields, runs one operation through the store and builds one
// acknowledgement at the end. The callbacks only fill the locals amount, data, outLoc and
// readOnly, so nothing is sent while the store is locked.
bool Session::doLob(Message& m)
{
    const std::vector<uint8_t>& body = m.bodies[0];
    Reader r(body.data(), body.size(), big_);
    uint8_t op, bits, type, locLen;
    uint32_t reqLen;
    const uint8_t* offsetBytes;
    const uint8_t* loc;
    if (!r.u8(op) || !r.u8(bits) || !r.u8(type) || !r.u8(locLen) || !r.u32le(reqLen) || !r.bytes(8, offsetBytes) ||
        !r.bytes(locLen, loc)) {
        return sendError(CMD_LOB, {kErrProtocol, "protocol error, invalid lob packet"}, m.cmdVer);
    }
    uint64_t offset = le64(offsetBytes);
    uint16_t charset = srv_.settings().charset;
    size_t ackLocLen = m.cmdVer == 0 ? kLocatorSizeInit : kLocatorSize;
    LobStore& store = srv_.lobs();

    uint8_t outLoc[kLocatorSize] = {0};
    size_t outLocLen = 0;
    uint64_t amount = 0;
    std::vector<uint8_t> data;
    bool hasData = false;
    // Sent whenever ok ends up false, that is, when the store did not accept the locator.
    SqlError err{kErrInvalidLocator, "invalid lob locator"};
    bool ok = true;
    // A query's column values are copies: writing one would change no row.
    bool readOnly = false;

    switch (op) {
    case OP_TMP_CREATE: {
        // The locator in the request is not looked at. The new one is built from a local empty
        // Lob, because the stored entry may be touched only under the store's lock.
        uint64_t id = store.create(kLobTemp, type, sid_, {});
        Lob made;
        made.id = id;
        made.kind = kLobTemp;
        made.type = type;
        LobStore::locator(made, ackLocLen, outLoc);
        outLocLen = ackLocLen;
        break;
    }
    case OP_GET_CHUNK_SIZE:
        ok = store.with(loc, locLen, sid_, [&](Lob&) { amount = kLobChunkSize; });
        break;
    case OP_GET_LEN:
        ok = store.with(loc, locLen, sid_, [&](Lob& lob) {
            amount = (bits & kBitChars) != 0 ? lobCharCount(lob, charset) : lob.data.size();
        });
        break;
    case OP_READ: {
        // What does not fit into one acknowledgement is left for the next read.
        size_t room = cap_ - kHeadSize - 16;
        // The 16 bytes kept out of room are the fixed acknowledgement fields: 1 + 1 + 2 + 4 + 8.
        // Offset and length count bytes here for all types. With 10000 bytes stored, offset 9000
        // and 8192 asked, 1000 come back; an offset past the end gives an empty success.
        ok = store.with(loc, locLen, sid_, [&](Lob& lob) {
            size_t from = std::min<uint64_t>(offset, lob.data.size());
            size_t n = std::min<size_t>({reqLen, lob.data.size() - from, room});
            data.assign(lob.data.begin() + from, lob.data.begin() + from + n);
            amount = n;
        });
        hasData = true;
        break;
    }
    case OP_TRIM:
        ok = store.with(loc, locLen, sid_, [&](Lob& lob) {
            if (lob.fetched) {
                readOnly = true;
                return;
            }
            // The offset field holds how much to keep, in characters for text types. The count
            // stops at the end of the data, so resize never grows the LOB. In set 2, keeping 2
            // characters of 61 C3 A9 62 leaves 3 bytes.
            size_t keep = lobCharsToBytes(lob, charset, offset);
            lob.data.resize(keep);
            amount = lob.data.size();
            LobStore::locator(lob, ackLocLen, outLoc);
        });
        outLocLen = ackLocLen;
        break;
    case OP_WRITE: {
        std::vector<uint8_t> in;
        if ((bits & kBitDataIsLob) != 0) {
            const uint8_t* src;
            if (reqLen != kLocatorSize || !r.bytes(kLocatorSize, src)) {
                return sendError(CMD_LOB, {kErrProtocol, "protocol error, invalid lob packet"}, m.cmdVer);
            }
            std::vector<uint8_t> copy;
            // The source is copied out in a call of its own, since two with calls cannot be
            // nested. This also lets a LOB be written into itself.
            bool found = store.with(src, kLocatorSize, sid_, [&](Lob& lob) { copy = lob.data; });
            if (!found) {
                return sendError(CMD_LOB, err, m.cmdVer);
            }
            in = std::move(copy);
        } else if ((bits & kBitStream) != 0) {
            // Chunks follow the request to the end of the message, ended by an empty one.
            std::vector<uint8_t> rest(r.here(), r.here() + r.left());
            // The packet bodies are joined before parsing, so a chunk may start in one packet and
            // end in the next.
            for (size_t i = 1; i < m.bodies.size(); i++) {
                rest.insert(rest.end(), m.bodies[i].begin(), m.bodies[i].end());
            }
            Reader s(rest.data(), rest.size(), big_);
            for (;;) {
                RowValue v;
                if (!s.row(v) || v.kind != RowValue::Data) {
                    return sendError(CMD_LOB, {kErrProtocol, "protocol error, invalid lob stream"}, m.cmdVer);
                }
                if (v.size == 0) {
                    break;
                }
                in.insert(in.end(), v.data, v.data + v.size);
            }
            // The announced length must match the sum of the chunks: 10000 is met by chunks of
            // 8192 and 1808 and then the empty one. Nothing has been written yet when this fails.
            if (in.size() != reqLen) {
                return sendError(CMD_LOB, {kErrProtocol, "protocol error, invalid lob stream"}, m.cmdVer);
            }
        } else {
            const uint8_t* p;
            if (!r.bytes(reqLen, p)) {
                return sendError(CMD_LOB, {kErrProtocol, "protocol error, invalid lob packet"}, m.cmdVer);
            }
            in.assign(p, p + reqLen);
        }
        ok = store.with(loc, locLen, sid_, [&](Lob& lob) {
            if (lob.fetched) {
                readOnly = true;
                return;
            }
            bool chars = offset != kOffsetEnd && (lob.type == kTypeClob || lob.type == kTypeNclob);
            size_t at = offset == kOffsetEnd ? lob.data.size()
                        : chars              ? lobCharsToBytes(lob, charset, offset)
                                             : std::min<uint64_t>(offset, lob.data.size());
            // Characters take the place of as many characters, whatever the widths of either, so
            // that a write inside a text never leaves part of a character behind.
            size_t replaced = std::min(in.size(), lob.data.size() - at);
            // The byte count set above fits byte writes and appends: 5 bytes written at 8 of 10
            // replace 2 and the LOB grows to 13. For characters it is worked out anew: one 1-byte
            // character over a 2-byte one replaces 2 bytes, and the LOB shrinks by one.
            if (chars) {
                uint64_t written = charsIn(in.data(), in.size(), charset, lob.type == kTypeNclob);
                replaced = lobCharsToBytes(lob, charset, written, at);
            }
            // The erase must come before the insert, as the replaced range is measured on the old
            // data. When appending, the range is empty.
            lob.data.erase(lob.data.begin() + long(at), lob.data.begin() + long(at + replaced));
            lob.data.insert(lob.data.begin() + long(at), in.begin(), in.end());
            amount = lob.data.size();
            LobStore::locator(lob, ackLocLen, outLoc);
        });
        outLocLen = ackLocLen;
        break;
    }
    case OP_CLOSE:
    case OP_TMP_FREE:
        // The locator is checked first so that closing a stored LOB succeeds although dropTemp
        // then frees nothing. For a temporary LOB, close and free do the same thing.
        ok = store.with(loc, locLen, sid_, [](Lob&) {});
        if (ok) {
            store.dropTemp(loc, locLen, sid_);
        }
        break;
    // Lob keeps no open state, so both operations only check the locator and are acknowledged with
    // amount 0.
    case OP_OPEN:
    case OP_ISOPEN:
        ok = store.with(loc, locLen, sid_, [](Lob&) {});
        break;
    default:
        return sendError(CMD_LOB, {kErrProtocol, "protocol error, unknown lob operation " + std::to_string(op)}, m.cmdVer);
    }
    if (!ok) {
        return sendError(CMD_LOB, err, m.cmdVer);
    }
    // Must come before the acknowledgement: the callback returned early, and outLoc is still all
    // zeros although outLocLen is set.
    if (readOnly) {
        return sendError(CMD_LOB, {kErrInvalidLocator, "invalid lob locator, the lob is read only"}, m.cmdVer);
    }
    OutPacket p(cap_, big_);
    p.begin(CMD_LOB, 0, m.cmdVer);
    // The chain stops at the first field that does not fit. Operations that return no locator send
    // a locator length of 0 and no locator bytes.
    bool fits = p.u8(uint8_t(outLocLen)) && p.u8(hasData ? 1 : 0) && p.u16(0) && p.u32(uint32_t(data.size())) &&
                p.u64(amount) && p.raw(outLoc, outLocLen) && p.raw(data.data(), data.size());
    if (!fits) {
        return sendError(CMD_LOB, {kErrProtocol, "protocol error, lob acknowledgement too long"}, m.cmdVer);
    }
    return sendAck(p);
}

}  // namespace zts
