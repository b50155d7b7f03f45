/*
 * zts_sql.h
 *    The SQL front end of the substitute server over SQLite: the rewriting pass for what SQLite
 *    lacks, the catalogue of declared column types and their wire types, and the value coding
 *    between SQLite values and row values.
 */
#ifndef ZTS_SQL_H
#define ZTS_SQL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oxi_types.h"
#include "zts_wire.h"

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace zts {

// Wire type ids of the values this server sends.
enum WireType : uint8_t {
    T_BOOL = 1,
    T_TINYINT = 2,
    T_SMALLINT = 3,
    T_INTEGER = 4,
    T_BIGINT = 5,
    T_UTINYINT = 6,
    T_USMALLINT = 7,
    T_UINTEGER = 8,
    T_UBIGINT = 9,
    T_FLOAT = 10,
    T_DOUBLE = 11,
    T_NUMBER = 12,
    T_DATE = 13,
    T_SHORTTIME = 15,
    T_TIMESTAMP = 16,
    T_TIMESTAMP_LTZ = 17,
    T_TIMESTAMP_TZ = 18,
    T_YM_INTERVAL = 19,
    T_DS_INTERVAL = 20,
    T_CHAR = 24,
    T_VARCHAR = 26,
    T_NVARCHAR = 27,
    T_RAW = 28,
    T_CLOB = 29,
    T_BLOB = 30,
    T_BIT = 31,
    T_ROWID = 32,
    T_NCLOB = 33,
    T_JSON = 35,
    T_UDT_OBJECT = 36,
    T_XML = 39,
};

// Column types whose values live in the LOB store and travel as locators.
inline bool isLobType(uint8_t type)
{
    return type == T_CLOB || type == T_BLOB || type == T_NCLOB || type == T_JSON || type == T_XML;
}

// Statement kinds as the client reads them from a prepare acknowledgement.
enum SqlKind : uint8_t {
    K_UNKNOWN = 0,
    K_QUERY = 1,
    K_INSERT = 2,
    K_UPDATE = 3,
    K_DELETE = 4,
    K_MERGE = 5,
    K_WITH = 6,
    K_ANONYMOUS_BLOCK = 7,
    K_ALTER_SESSION = 37,
    K_GRANT = 69,
    K_REVOKE = 70,
    K_COMMIT = 129,
    K_ROLLBACK = 130,
    K_CREATE = 144,
    K_ALTER = 152,
    K_DROP = 160,
};

struct ColType {
    uint8_t type = T_VARCHAR;
    uint16_t size = 4000;
    uint8_t precision = 0;
    int8_t scale = 0;
    bool nullable = true;
    bool invisible = false;
    bool isChar = false;     // size counts characters
    std::string udtSchema{}; // a user-defined object type's owner and name
    std::string udtName{};
};

// The collation and functions that the rewritten statements and the tables they make rely on;
// every connection to the database needs them.
void registerSqlFunctions(sqlite3* db);

/* A date-time as bound dates are kept, "YYYY-MM-DD HH:MI:SS[.FFFFFF]". */
std::string dateText(CodDate d);
/* A text of that form (or shorter) naming a real day and time of day, without a zone, parsed. */
bool plainDateText(std::string_view s, CodDate& d);

// The wire type of a declared column type (SQLite's decltype), or of a value without one.
ColType typeFromDecl(const char* decl);
ColType typeFromValue(int sqliteType);
// Whether a double goes into a NUMBER without loss of its 15 digits.
bool fitsNumber(double d);

// The first words of a statement, upper case, comments and blanks skipped.
std::vector<std::string> firstWords(std::string_view sql, size_t count);
// Statements of the bulk loader that only the packet trace keeps: a table's logging mode and the
// flush of the global time stamp.
bool isRecordedOnly(std::string_view sql);
uint8_t sqlKind(std::string_view sql);

/*
 * The rewritten text and, for error positions, pairs (offset in the output, offset in the input)
 * at every token start. Rewrites: SCHEMA.TABLE names of known schemas lose the schema, NUMBER
 * columns of CREATE and ALTER keep their digits exact as texts compared as numbers, sized texts
 * check their length and dates their day, RAW, JSON and XMLTYPE columns lose numeric affinity
 * (a RAW column's length counts its decoded bytes), key columns are not null, DATE 'x' and TIMESTAMP 'x'
 * literals become texts (an impossible day is an error), numeric literals of more than 15 digits
 * become texts, arithmetic becomes calls of the exact NUMBER functions (zts_number.h) and the
 * right operand of a "/" left as it is is checked for zero, EXPLAIN [PLAN FOR] becomes
 * EXPLAIN QUERY PLAN, SYSDATE and SYSTIMESTAMP become the current time.
 */
struct Rewritten {
    std::string sql;
    std::vector<std::pair<size_t, size_t>> map;
    std::string error;   // a literal the system refuses, with its offset in the input
    size_t errorAt = 0;
    size_t sourceOffset(size_t out) const;
    // The input text of an output span that begins and ends at token bounds (a column heading
    // SQLite took from the output); out itself when it is none.
    std::string sourceText(std::string_view in, std::string_view out) const;
};
Rewritten rewriteSql(std::string_view in, const std::vector<std::string>& schemas);
// An interval text, "[+|-]Y-M" or "[+|-]D HH:MI:SS[.F]", read by the interval library in a
// column's shape (its leading and fraction digits) into the count of months or microseconds the
// column keeps. On failure the library's error is left set.
CodResult intervalFromText(std::string_view s, bool yearToMonth, uint8_t precision, uint8_t fraction, int64_t& out);
// Appended, with its count, to the second and later markers of one name, which rewriteSql makes
// parameters of their own.
inline constexpr const char* kMarkerRepeat = "_zts_repeat";

// Statements of a script or of a block body, split at semicolons outside texts and brackets.
std::vector<std::string> splitStatements(std::string_view sql);

// 1-based line and column of a byte offset of text.
void lineColumn(std::string_view text, size_t offset, uint32_t& line, uint32_t& column);

// Row value of column col of the current row in the column's wire type; false with err.
bool encodeValue(sqlite3_stmt* stmt, int col, const ColType& t, std::vector<uint8_t>& out, std::string& err);

// Binds one parameter (1-based idx) from its row value; data holds the value's bytes. Without
// bind, only checks that it would bind.
bool bindValue(sqlite3_stmt* stmt, int idx, uint8_t type, bool isNull, const std::string& data, bool big,
               std::string& err, bool bind = true);

}  // namespace zts

#endif
