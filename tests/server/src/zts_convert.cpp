/*
 * zts_convert.cpp
 *    The column triggers that convert a stored text or number, and the RAW and BIT converters
 *    they call (JSON's lives in zts_json.cpp).
 */
#include "zts_convert.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "error/oxi_error_base.h"
#include "number/oxi_number.h"
#include "string/oxi_ascii_number.h"
#include "utils/oxi_date.h"
#include "zts_json.h"
#include "zts_number.h"
#include "zts_sql.h"

namespace zts {
namespace {

constexpr uint32_t kErrInvalidHex = 223;
constexpr const char* kFaultTag = "zts column fault ";

// The function a column type's triggers call; a trigger is named after it, the table and the column.
struct Converter {
    uint8_t type;
    const char* fn;
};
constexpr Converter kConverters[] = {{T_JSON, "zts_json"},          {T_RAW, "zts_hex"},
                                     {T_BLOB, "zts_hex"},          {T_BIT, "zts_bit"},
                                     {T_YM_INTERVAL, "zts_interval"}, {T_DS_INTERVAL, "zts_interval"},
                                     {T_TIMESTAMP, "zts_stamp"},   {T_TIMESTAMP_TZ, "zts_stamp"},
                                     {T_TIMESTAMP_LTZ, "zts_stamp"}};

const char* converterOf(uint8_t type)
{
    for (const Converter& c : kConverters) {
        if (c.type == type) {
            return c.fn;
        }
    }
    return nullptr;
}

void resultFault(sqlite3_context* ctx, const ColumnFault& f)
{
    std::string msg = columnFaultText(f);
    sqlite3_result_error(ctx, msg.c_str(), int(msg.size()));
}

std::string_view textOf(sqlite3_value* v)
{
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p != nullptr ? p : "", size_t(sqlite3_value_bytes(v)));
}

// zts_hex(value): NULL and bytes as they are, any other value's text decoded as hexadecimal.
void fnHex(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL || type == SQLITE_BLOB) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    std::string bytes;
    if (!hexToBytes(textOf(argv[0]), bytes)) {
        resultFault(ctx, {kErrInvalidHex, "invalid hex number"});
        return;
    }
    sqlite3_result_blob64(ctx, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

// zts_bit(value [, bits]): a number or the number of a text as the bytes of its 64-bit value with
// the fraction dropped, least significant first, no leading zero bytes. With the column's declared
// bit count only that many low bits stay, of bytes too; without it bytes stay as they are.
void fnBit(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL || (type == SQLITE_BLOB && argc < 2)) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    uint64_t u = 0;
    if (type == SQLITE_BLOB) {
        const auto* p = static_cast<const uint8_t*>(sqlite3_value_blob(argv[0]));
        int n = std::min(sqlite3_value_bytes(argv[0]), 8);  // bytes beyond the eighth add nothing
        for (int i = n - 1; i >= 0; i--) {
            u = u << 8 | p[i];
        }
    } else {
        std::string_view text = textOf(argv[0]);
        CodText t{const_cast<char*>(text.data()), uint32_t(text.size()), 0};
        CodNumber n{};
        CodInt64 v = 0;
        if (asciiNumberFromText(&t, &n) != 0 || codNumberToInt64Truncate(&n, &v) != 0) {
            ColumnFault f{uint32_t(codGetErrorCode()), codGetLastErrorMsg()};
            codCleanError();
            resultFault(ctx, f);
            return;
        }
        u = uint64_t(v);
    }
    int bits = argc < 2 ? 64 : sqlite3_value_int(argv[1]);
    if (bits > 0 && bits < 64) {
        u &= (uint64_t(1) << bits) - 1;
    }
    uint8_t bytes[8];
    int size = 0;
    for (; size == 0 || u != 0; u >>= 8) {
        bytes[size++] = uint8_t(u);
    }
    sqlite3_result_blob(ctx, bytes, size, SQLITE_TRANSIENT);
}

// zts_interval(text, yearToMonth, leading digits, fraction digits): an interval literal read in
// the column's own shape, so that a value the column cannot hold (too many leading digits, an hour
// of 24, a bad fraction) is refused when stored, as the system refuses it, and a fraction beyond
// the column's digits is rounded; the count of months or microseconds is what the column keeps.
void fnInterval(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    int64_t count = 0;
    if (intervalFromText(textOf(argv[0]), sqlite3_value_int(argv[1]) != 0, uint8_t(sqlite3_value_int(argv[2])),
                         uint8_t(sqlite3_value_int(argv[3])), count) != 0) {
        ColumnFault f{uint32_t(codGetErrorCode()), codGetLastErrorMsg()};
        codCleanError();
        resultFault(ctx, f);
        return;
    }
    sqlite3_result_int64(ctx, count);
}

// zts_stamp(text, fraction digits): a time stamp as a column of fewer than six digits of a second
// keeps it, rounded half up, a carry running on into the seconds, minutes and days; a zone written
// after the stamp stays. A text that is no time stamp is left to the column's own checks.
void fnStamp(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    std::string_view text = textOf(argv[0]);
    int digits = sqlite3_value_int(argv[1]);
    std::string_view zone;
    std::string_view stamp = text;
    size_t sign = text.find_last_of("+-");
    if (sign != std::string_view::npos && sign > 10 && text.find(':', sign) != std::string_view::npos) {
        zone = text.substr(sign);
        stamp = text.substr(0, stamp.find_last_not_of(' ', sign - 1) + 1);
    }
    CodDate d;
    if (digits < 0 || digits >= 6 || !plainDateText(stamp, d)) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    int64_t unit = 1;
    for (int i = digits; i < 6; i++) {
        unit *= 10;
    }
    int64_t steps = d / unit - (d % unit < 0 ? 1 : 0);  // down, before 1970 too
    CodDate rounded = (steps + (d - steps * unit >= unit / 2 ? 1 : 0)) * unit;
    if (rounded > COD_DATE_MAX_VALUE) {
        resultFault(ctx, {ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow"});
        return;
    }
    std::string out = dateText(rounded);
    if (!zone.empty()) {
        out += ' ';
        out += zone;
    }
    sqlite3_result_text(ctx, out.c_str(), int(out.size()), SQLITE_TRANSIENT);
}

std::string quoted(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) {
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return q + "\"";
}

// The rows of a query as texts of its first two columns (the second empty when there is none).
std::vector<std::pair<std::string, std::string>> rowsOf(sqlite3* db, const char* sql, const std::string& arg = {})
{
    std::vector<std::pair<std::string, std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        if (!arg.empty()) {
            sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
        }
        bool two = sqlite3_column_count(st) > 1;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const char* first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const char* second = two ? reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) : nullptr;
            if (first != nullptr) {
                out.emplace_back(first, second != nullptr ? second : "");
            }
        }
    }
    sqlite3_finalize(st);
    return out;
}

}  // namespace

std::string columnFaultText(const ColumnFault& f)
{
    return kFaultTag + std::to_string(f.code) + ": " + f.msg;
}

bool columnFaultFrom(const std::string& msg, ColumnFault& f)
{
    size_t at = msg.find(kFaultTag);
    if (at == std::string::npos) {
        return false;
    }
    const char* p = msg.c_str() + at + strlen(kFaultTag);
    char* end = nullptr;
    f.code = uint32_t(strtoul(p, &end, 10));
    f.msg = end != nullptr && strncmp(end, ": ", 2) == 0 ? std::string(end + 2) : std::string();
    return true;
}

bool hexToBytes(std::string_view text, std::string& out)
{
    auto nibble = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    out.assign((text.size() + 1) / 2, '\0');
    size_t at = text.size() % 2;  // the first character alone gives the first byte
    for (size_t i = 0; i < text.size(); i++) {
        int v = nibble(text[i]);
        if (v < 0) {
            return false;
        }
        size_t pos = i + at;
        out[pos / 2] = char(out[pos / 2] | (pos % 2 == 0 ? v << 4 : v));
    }
    return true;
}

void registerColumnConverters(sqlite3* db)
{
    registerJsonFunction(db);
    sqlite3_create_function(db, "zts_hex", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, fnHex,
                            nullptr, nullptr);
    sqlite3_create_function(db, "zts_bit", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, fnBit,
                            nullptr, nullptr);
    sqlite3_create_function(db, "zts_interval", 4, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            fnInterval, nullptr, nullptr);
    sqlite3_create_function(db, "zts_stamp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            fnStamp, nullptr, nullptr);
}

bool addColumnTriggers(sqlite3* db, std::string& err)
{
    // A table without rowids has no row to update in place: its columns are left as stored.
    auto tables = rowsOf(db, "SELECT name FROM sqlite_master WHERE type = 'table'"
                             " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                             " AND upper(sql) NOT LIKE '%WITHOUT%ROWID%'");
    for (const auto& table : tables) {
        for (const auto& [col, decl] : rowsOf(db, "SELECT name, type FROM pragma_table_xinfo(?1)", table.first)) {
            ColType type = typeFromDecl(decl.c_str());
            std::string rounding = numberRoundingTriggers(table.first, col, type);
            if (!rounding.empty() && sqlite3_exec(db, rounding.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                err = sqlite3_errmsg(db);
                return false;
            }
            const char* fn = converterOf(type.type);
            bool stamp = type.type == T_TIMESTAMP || type.type == T_TIMESTAMP_TZ || type.type == T_TIMESTAMP_LTZ;
            if (fn == nullptr || (stamp && type.precision >= 6)) {
                continue;  // a stamp holds microseconds: six digits and more keep all of them
            }
            std::string t = quoted(table.first);
            std::string c = quoted(col);
            std::string kinds = "'text', 'integer', 'real'";
            std::string value = "NEW." + c;
            if (type.type == T_BIT && decl.find('(') != std::string::npos) {
                // A declared bit count cuts every value, bytes too.
                kinds += ", 'blob'";
                value += ", " + std::to_string(type.size);
            }
            if (type.type == T_YM_INTERVAL || type.type == T_DS_INTERVAL) {
                // A bound value is already a count; only a literal is read in the column's shape.
                kinds = "'text'";
                value += ", " + std::to_string(type.type == T_YM_INTERVAL ? 1 : 0) + ", " +
                         std::to_string(type.precision) + ", " + std::to_string(type.scale);
            }
            if (stamp) {
                // Literals and bound stamps alike are stored as texts.
                kinds = "'text'";
                value += ", " + std::to_string(type.precision);
            }
            std::string body = " WHEN typeof(NEW." + c + ") IN (" + kinds + ") BEGIN UPDATE " + t + " SET " + c +
                               " = " + fn + "(" + value + ") WHERE rowid = NEW.rowid; END";
            std::string name = table.first + "." + col;
            std::string sql = "CREATE TRIGGER IF NOT EXISTS " + quoted(std::string(fn) + "_insert:" + name) +
                              " AFTER INSERT ON " + t + body + ";" + "CREATE TRIGGER IF NOT EXISTS " +
                              quoted(std::string(fn) + "_update:" + name) + " AFTER UPDATE OF " + c + " ON " + t +
                              body + ";";
            char* msg = nullptr;
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
                err = msg != nullptr ? msg : "cannot add the triggers of " + table.first;
                sqlite3_free(msg);
                return false;
            }
        }
    }
    return true;
}

void dropColumnTriggers(sqlite3* db)
{
    for (const auto& trigger : rowsOf(db, "SELECT name FROM sqlite_master WHERE type = 'trigger'"
                                                 " AND (name LIKE 'zts\\_json\\_%' ESCAPE '\\'"
                                                 " OR name LIKE 'zts\\_hex\\_%' ESCAPE '\\'"
                                                 " OR name LIKE 'zts\\_bit\\_%' ESCAPE '\\'"
                                                 " OR name LIKE 'zts\\_interval\\_%' ESCAPE '\\'"
                                                 " OR name LIKE 'zts\\_stamp\\_%' ESCAPE '\\'"
                                                 " OR name LIKE 'zts\\_num\\_%' ESCAPE '\\')")) {
        sqlite3_exec(db, ("DROP TRIGGER IF EXISTS " + quoted(trigger.first)).c_str(), nullptr, nullptr, nullptr);
    }
}

}  // namespace zts
