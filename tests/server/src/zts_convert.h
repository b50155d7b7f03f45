/*
 * zts_convert.h
 *    Values converted as they are stored: every table's JSON, RAW, BLOB, BIT and interval columns get
 *    triggers that turn a text or number stored into them (a literal, a fixture row, a text
 *    parameter) into the bytes the column holds, as the system converts such a value; time-stamp
 *    columns of fewer than six digits of a second round what is stored to their digits.
 */
#ifndef ZTS_CONVERT_H
#define ZTS_CONVERT_H

#include <cstdint>
#include <string>
#include <string_view>

typedef struct sqlite3 sqlite3;

namespace zts {

// Why a value cannot be stored in its column: the system's error code and message.
struct ColumnFault {
    uint32_t code = 0;
    std::string msg;
};

// A fault as an SQLite function reports it, and back from a statement's error message.
std::string columnFaultText(const ColumnFault& f);
bool columnFaultFrom(const std::string& msg, ColumnFault& f);

// Hexadecimal text to bytes (an odd length reads as if led by '0'); false at any other character.
bool hexToBytes(std::string_view text, std::string& out);

// The functions the triggers call (zts_json, zts_hex, zts_bit); every connection needs them.
void registerColumnConverters(sqlite3* db);

/*
 * Every table's converted columns get triggers, and so do its NUMBER columns of declared
 * precision, which round to their scale; tables that lost one keep none. A table without
 * rowids gets none. dropColumnTriggers takes them all away, for a change of a table's columns,
 * which SQLite refuses while a trigger names a column.
 */
bool addColumnTriggers(sqlite3* db, std::string& err);
void dropColumnTriggers(sqlite3* db);

}  // namespace zts

#endif
