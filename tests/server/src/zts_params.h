/*
 * zts_params.h
 *    The parameters of an execute request as the server reads them: the two-byte attribute of
 *    each parameter, then the rows in the row-value form, each streamed value after its row as
 *    chunks ended by an empty one, and the binding of each value to its marker by its type.
 *
 * Written apart from the client's encoders on purpose, from the wire layout alone.
 */
#ifndef ZTS_PARAMS_H
#define ZTS_PARAMS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct sqlite3_stmt sqlite3_stmt;

namespace zts {

struct ParamSet;

/*
 * Reads count attributes and rows rows (0 counts as 1) from the request bytes that follow the
 * statement fields (every packet of the request joined); false with err for any malformed value.
 * Numbers in lengths follow the announced order big.
 */
bool decodeParams(const uint8_t* p, size_t n, uint16_t count, uint16_t rows, bool big, ParamSet& ps,
                  std::string& err);

/*
 * Reads count attributes, then rows up to the end of the bytes, appending them to ps (one packet
 * of a batch insert); the attributes must equal those ps holds already.
 */
bool decodeParamRows(const uint8_t* p, size_t n, uint16_t count, bool big, ParamSet& ps, std::string& err);

// The bytes of the LOB a server locator names; false when it names none.
using LobLookup = std::function<bool(const std::string& locator, std::string& data)>;

// Binds one decoded value to marker idx (1-based) by its wire type; false with err. Without bind,
// only checks that it would bind.
bool bindParam(sqlite3_stmt* stmt, int idx, uint8_t type, bool isNull, const std::string& data, bool big,
               const LobLookup& lobs, std::string& err, bool bind = true);

}  // namespace zts

#endif
