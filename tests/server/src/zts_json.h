/*
 * zts_json.h
 *    JSON text to the binary JSON document a JSON column holds, written apart from the client's
 *    parser and builders; the column triggers of zts_convert.h apply it to any text reaching a
 *    JSON column (a literal, a fixture row, a text parameter).
 */
#ifndef ZTS_JSON_H
#define ZTS_JSON_H

#include <string>
#include <string_view>

#include "zts_convert.h"

typedef struct sqlite3 sqlite3;

namespace zts {

// The binary document of a JSON text (numbers kept as decimal numbers); false with the fault.
bool jsonToBinary(std::string_view text, std::string& doc, ColumnFault& fault);

// zts_json(value): NULL and bytes as they are, any other value's text as its binary document.
void registerJsonFunction(sqlite3* db);

}  // namespace zts

#endif
