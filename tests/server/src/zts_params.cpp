/*
 * zts_params.cpp
 *    Decoding and binding of the parameter rows of an execute request.
 */
#include "zts_params.h"

#include <sqlite3.h>

#include <cstring>

#include "zts_session.h"

namespace zts {
namespace {

// Turns the parameter bytes of a request into a ParamSet and later hands single values to SQLite.
// readAttrs fills the types and directions, readRow then uses them to read one row at a time
// through readValue, and streamed values are completed from the chunks behind their row.
// decodeParams expects a given number of rows, while decodeParamRows reads on to the end of its
// packet and adds to the rows already there. Values stay raw bytes until bindParam, which reads
// fixed offsets and so depends on the sizes readRow has checked.
constexpr uint8_t kDirOutput = 2;
constexpr uint8_t kLeadLong = 253;
constexpr uint8_t kLeadStream = 254;
constexpr uint8_t kLeadNull = 255;
constexpr uint8_t kCursor = 34;
constexpr uint8_t kXml = 39;

// The exact size of a fixed type's value, 0 for a type of variable size.
size_t fixedSize(uint8_t type)
{
    switch (type) {
    case T_BOOL:
    case T_TINYINT:
    case T_UTINYINT:
        return 1;
    case T_SMALLINT:
    case T_USMALLINT:
    case kCursor:
        return 2;
    case T_INTEGER:
    case T_UINTEGER:
    case T_FLOAT:
    case T_YM_INTERVAL:
        return 4;
    case T_BIGINT:
    case T_UBIGINT:
    case T_DOUBLE:
    case T_DATE:
    case T_SHORTTIME:
    case T_TIMESTAMP:
    case T_TIMESTAMP_LTZ:
    case T_DS_INTERVAL:
        return 8;
    case T_TIMESTAMP_TZ:
        return 10;
    case T_ROWID:
        return 16;
    default:
        // Zero covers both variable and unrecognised types, so known() has to test the variable
        // ones by name.
        return 0;
    }
}

// A stream marker is accepted for these types alone. A LOB value is a locator that bindParam looks
// up, so it has no use for chunks.
bool streamable(uint8_t type)
{
    return type == T_CHAR || type == T_VARCHAR || type == T_NVARCHAR || type == T_RAW;
}

bool isLob(uint8_t type)
{
    return type == T_CLOB || type == T_BLOB || type == T_NCLOB || type == T_JSON || type == kXml;
}

// T_NUMBER and T_BIT are listed by hand because fixedSize gives 0 for them and they belong to
// neither group.
bool known(uint8_t type)
{
    return fixedSize(type) != 0 || streamable(type) || isLob(type) || type == T_NUMBER || type == T_BIT;
}

// One value: 255 NULL, 254 stream marker, 253 with a u16 length, else the length.
bool readValue(Reader& r, uint8_t& lead, std::string& out, std::string& err)
{
    if (!r.u8(lead)) {
        err = "row value missing";
        return false;
    }
    // Both leads stand alone with no bytes behind them, so out keeps what it held and the caller
    // must decide by lead.
    if (lead == kLeadNull || lead == kLeadStream) {
        return true;
    }
    // A lead of 0 to 252 is itself the length: 5 means five bytes follow, and 0 is an empty value,
    // which is not the same as NULL. A value of 300 bytes comes as 253, the u16 300, then the
    // bytes.
    size_t n = lead;
    if (lead == kLeadLong) {
        uint16_t len;
        if (!r.u16(len)) {
            err = "long value without its length";
            return false;
        }
        n = len;
    }
    const uint8_t* p;
    if (!r.bytes(n, p)) {
        err = "row value runs past the request";
        return false;
    }
    out.assign(reinterpret_cast<const char*>(p), n);
    return true;
}

}  // namespace

namespace {

// Appends to ps, so the types and directions must be empty on entry; otherwise the row reader
// would see too many parameters.
bool readAttrs(Reader& r, uint16_t count, ParamSet& ps, std::string& err)
{
    for (uint16_t i = 0; i < count; i++) {
        uint8_t type, dir;
        if (!r.u8(type) || !r.u8(dir)) {
            err = "parameter attributes missing";
            return false;
        }
        if (dir < 1 || dir > 3) {
            err = "parameter " + std::to_string(i + 1) + " has direction " + std::to_string(dir);
            return false;
        }
        ps.types.push_back(type);
        ps.directions.push_back(dir);
    }
    return true;
}

// One row of the attributes' parameters (row: its number for messages), streams included.
bool readRow(Reader& r, uint32_t row, ParamSet& ps, std::string& err)
{
    // Each value starts as NULL, so output parameters and NULL leads can simply be skipped and
    // still keep their place; the index of a value is the index of its parameter.
    uint16_t count = uint16_t(ps.types.size());
    std::vector<std::pair<bool, std::string>> values(count, {true, std::string()});
    std::vector<uint16_t> streams;
    for (uint16_t i = 0; i < count; i++) {
        if (ps.directions[i] == kDirOutput) {
            continue;  // output parameters send nothing
        }
        uint8_t type = ps.types[i];
        // Named only for an error: building it for every value would cost more than the reading.
        auto where = [&] { return "row " + std::to_string(row + 1) + " parameter " + std::to_string(i + 1); };
        if (!known(type)) {
            err = where() + " has type " + std::to_string(type);
            return false;
        }
        uint8_t lead;
        std::string data;
        if (!readValue(r, lead, data, err)) {
            err = where() + ": " + err;
            return false;
        }
        if (lead == kLeadNull) {
            continue;
        }
        if (lead == kLeadStream) {
            if (!streamable(type)) {
                err = where() + " is streamed but its type cannot be";
                return false;
            }
            // Not NULL from here on: a stream whose first chunk is the empty one gives an empty
            // value.
            values[i] = {false, std::string()};
            streams.push_back(i);
            continue;
        }
        size_t fixed = fixedSize(type);
        // The fixed sizes are enforced here because bindParam reads without looking at the length,
        // such as 16 bytes for a T_ROWID. A NUMBER must have 1 to 20 bytes.
        if ((fixed != 0 && data.size() != fixed) || (type == T_NUMBER && (data.empty() || data.size() > 20))) {
            err = where() + " has " + std::to_string(data.size()) + " bytes";
            return false;
        }
        values[i] = {false, std::move(data)};
    }
    // Each streamed value follows the row as chunks of 1 to 65534 bytes, ended by an empty one.
    for (uint16_t i : streams) {
        for (;;) {
            uint8_t lead;
            std::string chunk;
            if (!readValue(r, lead, chunk, err)) {
                err = "stream of parameter " + std::to_string(i + 1) + ": " + err;
                return false;
            }
            // A chunk can be neither NULL nor another stream, and 65535, the largest length a u16
            // can state, is one above the limit.
            if (lead == kLeadNull || lead == kLeadStream || chunk.size() == 65535) {
                err = "stream of parameter " + std::to_string(i + 1) + " holds a bad chunk";
                return false;
            }
            if (chunk.empty()) {
                break;
            }
            values[i].second += chunk;
        }
    }
    // The row is added once it is complete, streams included, so an error leaves just the earlier
    // rows in ps.
    ps.rows.push_back(std::move(values));
    return true;
}

}  // namespace

// Expects an empty ps, since both the attributes and the rows are appended. After false it may
// hold the part decoded before the error.
bool decodeParams(const uint8_t* p, size_t n, uint16_t count, uint16_t rows, bool big, ParamSet& ps,
                  std::string& err)
{
    Reader r(p, n, big);
    if (!readAttrs(r, count, ps, err)) {
        return false;
    }
    for (uint32_t row = 0; row < (rows == 0 ? 1u : rows); row++) {
        if (!readRow(r, row, ps, err)) {
            return false;
        }
    }
    // Left-over bytes mean that the row count or a length disagrees with what was sent, so the
    // request is refused as a whole.
    if (r.left() != 0) {
        err = std::to_string(r.left()) + " bytes after the last parameter row";
        return false;
    }
    return true;
}

bool decodeParamRows(const uint8_t* p, size_t n, uint16_t count, bool big, ParamSet& ps, std::string& err)
{
    Reader r(p, n, big);
    // Read into a set of its own, so that the attributes of a later packet can be compared with
    // those in ps instead of being added to them.
    ParamSet attrs;
    if (!readAttrs(r, count, attrs, err)) {
        return false;
    }
    if (!ps.types.empty() && (ps.types != attrs.types || ps.directions != attrs.directions)) {
        err = "parameter attributes differ between packets";
        return false;
    }
    ps.types = attrs.types;
    ps.directions = attrs.directions;
    while (r.left() != 0) {
        // The row number continues from the packets before: with 100 rows held, an error in the
        // next one names row 101.
        if (!readRow(r, uint32_t(ps.rows.size()), ps, err)) {
            return false;
        }
    }
    return true;
}

bool bindParam(sqlite3_stmt* stmt, int idx, uint8_t type, bool isNull, const std::string& data, bool big,
               const LobLookup& lobs, std::string& err, bool bind)
{
    // For NULL or a marker the statement does not have, the bytes are not looked at here and no
    // LOB is looked up; bindValue settles the result.
    if (isNull || idx > sqlite3_bind_parameter_count(stmt)) {
        return bindValue(stmt, idx, type, isNull, data, big, err, bind);
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    int rc = SQLITE_OK;
    switch (type) {
    case kCursor:
        if (bind) {
            rc = sqlite3_bind_int64(stmt, idx, int16_t(getU16(p, big)));
        }
        break;
    case T_ROWID: {
        // Two 64-bit words in the announced order, kept in the client's (little-endian) order.
        uint8_t local[16];
        putU64(local, getU64(p, big), false);
        putU64(local + 8, getU64(p + 8, big), false);
        if (bind) {
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because local is
            // gone when this case ends.
            rc = sqlite3_bind_blob(stmt, idx, local, 16, SQLITE_TRANSIENT);
        }
        break;
    }
    case T_NVARCHAR:
        // National text arrives as the client holds it: UTF-16, low byte first.
        if (data.size() % 2 != 0) {
            err = "parameter " + std::to_string(idx) + " is not UTF-16";
            return false;
        }
        if (bind) {
            rc = sqlite3_bind_text64(stmt, idx, data.data(), data.size(), SQLITE_TRANSIENT, SQLITE_UTF16LE);
        }
        break;
    case T_CLOB:
    case T_BLOB:
    case T_NCLOB:
    case T_JSON:
    case kXml: {
        std::string bytes;
        // The lookup runs even when nothing is to be bound, so a mere check also finds a locator
        // that names no LOB. An empty lobs function counts as not found.
        if (!lobs || !lobs(data, bytes)) {
            err = "parameter " + std::to_string(idx) + " names no LOB";
            return false;
        }
        // A JSON LOB holds the binary document: kept as bytes, as a BLOB's.
        bool binary = type == T_BLOB || type == T_JSON;
        if (!bind) {
            break;
        }
        // The bytes of an NCLOB are UTF-16 with the low byte first; CLOB and XML text is bound as
        // UTF-8.
        rc = binary ? sqlite3_bind_blob64(stmt, idx, bytes.data(), bytes.size(), SQLITE_TRANSIENT)
                    : sqlite3_bind_text64(stmt, idx, bytes.data(), bytes.size(), SQLITE_TRANSIENT,
                                          type == T_NCLOB ? SQLITE_UTF16LE : SQLITE_UTF8);
        break;
    }
    default:
        return bindValue(stmt, idx, type, isNull, data, big, err, bind);
    }
    // Without bind, rc is still SQLITE_OK here and the check succeeds.
    if (rc != SQLITE_OK) {
        err = sqlite3_errstr(rc);
        return false;
    }
    return true;
}

}  // namespace zts
