/*
 * zts_json.h
 *    JSON text to the binary JSON document a JSON column holds, written apart from the client's
 *    parser and builders, and the triggers that turn any text reaching a JSON column (a literal,
 *    a fixture row, a text parameter) into that document as it is stored.
 */
#ifndef ZTS_JSON_H
#define ZTS_JSON_H

#include <cstdint>
#include <string>
#include <string_view>

typedef struct sqlite3 sqlite3;

namespace zts {

// Why a text is no JSON document: the system's error code and message.
struct JsonFault {
    uint32_t code = 0;
    std::string msg;
};

// The binary document of a JSON text (numbers kept as decimal numbers); false with the fault.
bool jsonToBinary(std::string_view text, std::string& doc, JsonFault& fault);

// A fault as an SQLite function reports it, and back from a statement's error message.
std::string jsonFaultText(const JsonFault& f);
bool jsonFaultFrom(const std::string& msg, JsonFault& f);

// zts_json(value): NULL and bytes as they are, any other value's text as its binary document.
void registerJsonFunction(sqlite3* db);

/*
 * Every table's JSON columns get triggers converting a text stored into them; tables that lost
 * one keep none. dropJsonTriggers takes them all away, for a change of a table's columns, which
 * SQLite refuses while a trigger names a column.
 */
bool addJsonTriggers(sqlite3* db, std::string& err);
void dropJsonTriggers(sqlite3* db);

}  // namespace zts

#endif
