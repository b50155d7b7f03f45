/*
 * zts_lob.h
 *    The substitute server's LOB store: stored LOBs shared by every session and temporary LOBs
 *    owned by one, each found by the locator the client holds.
 *
 * Locator layout (80 bytes; 72 on the first protocol version, without the length):
 *   0 kind (0 stored, 1 temporary), 1 LOB type, 2-3 "ZL", 4-7 zero, 8-15 id, 16-71 zero,
 *   72-79 byte length. Numbers are little-endian, the order the client keeps row values in.
 */
#ifndef ZTS_LOB_H
#define ZTS_LOB_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace zts {

constexpr uint8_t kLobStored = 0;
constexpr uint8_t kLobTemp = 1;
constexpr size_t kLocatorSize = 80;
constexpr size_t kLocatorSizeInit = 72;
constexpr uint16_t kLobChunkSize = 8192;

struct Lob {
    uint64_t id = 0;
    uint8_t kind = kLobStored;
    uint8_t type = 0;    // the client's LOB type id (29 CLOB, 30 BLOB, 33 NCLOB, 35 JSON, 39 XML)
    uint16_t owner = 0;  // session of a temporary or fetched LOB
    bool fetched = false; // a column value a query handed out: read only, gone with its session
    std::vector<uint8_t> data;
};

class LobStore {
public:
    // A new LOB; its id.
    uint64_t create(uint8_t kind, uint8_t type, uint16_t owner, std::vector<uint8_t> data, bool fetched = false);
    /*
     * Runs f on the LOB a locator names, under the store's lock. False when the locator is too
     * short, names no LOB, a LOB of another kind or type, or another session's temporary.
     */
    bool with(const uint8_t* locator, size_t len, uint16_t session, const std::function<void(Lob&)>& f);
    // Frees a temporary LOB of the session; false when there is none.
    bool dropTemp(const uint8_t* locator, size_t len, uint16_t session);
    // Frees every temporary and fetched LOB of a session that ends.
    void dropSession(uint16_t session);
    // Writes the locator of a LOB (len 72 or 80 bytes) into out.
    static void locator(const Lob& lob, size_t len, uint8_t* out);
    static void locator(uint8_t kind, uint8_t type, uint64_t id, uint64_t length, size_t len, uint8_t* out);

private:
    Lob* find(const uint8_t* locator, size_t len, uint16_t session);

    std::mutex mu_;
    std::map<uint64_t, Lob> lobs_;
    uint64_t next_ = 1;
};

// Byte length of the first characters of a LOB's data: CLOB and XML in the server's set, NCLOB
// in UTF-16; every other type counts bytes. Stops at the end.
size_t lobCharsToBytes(const Lob& lob, uint16_t charset, size_t chars, size_t from = 0);
// Characters of the whole LOB.
uint64_t lobCharCount(const Lob& lob, uint16_t charset);

}  // namespace zts

#endif
