/*
 * zts_number.cpp
 *    Exact NUMBER rounding, arithmetic and sums on the NUMBER library.
 */
#include "zts_number.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "error/oxi_error_base.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "string/oxi_ascii_number.h"
#include "utils/oxi_date.h"
#include "zts_sql.h"

namespace zts {
namespace {

constexpr const char* kPrecisionMsg = "value is larger than specified precision allowed for this column";

enum class Kind { Null, Number, Other };

bool parse(std::string_view text, CodNumber& n)
{
    CodText t{const_cast<char*>(text.data()), uint32_t(text.size()), 0};
    if (asciiNumberFromText(&t, &n) != 0) {
        codCleanError();
        return false;
    }
    return true;
}

std::string_view textOf(sqlite3_value* v)
{
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return std::string_view(p != nullptr ? p : "", size_t(sqlite3_value_bytes(v)));
}

// A value as a decimal. A double stands for the decimal of its 15 digits: NUMBER values that SQLite
// holds as doubles came from decimals of at most 15 digits.
Kind numberOf(sqlite3_value* v, CodNumber& n)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        return Kind::Null;
    case SQLITE_INTEGER:
        codNumberFromInt64(&n, sqlite3_value_int64(v));
        return Kind::Number;
    case SQLITE_FLOAT: {
        double d = sqlite3_value_double(v);
        char buf[40];
        snprintf(buf, sizeof buf, "%.15g", d);
        return std::isfinite(d) && parse(buf, n) ? Kind::Number : Kind::Other;
    }
    case SQLITE_TEXT:
        return parse(textOf(v), n) ? Kind::Number : Kind::Other;
    default:
        return Kind::Other;
    }
}

// Digits from the first that is not zero; trailing zeros count for an integer, not for a fraction.
size_t significantDigits(const char* text)
{
    size_t digits = 0, trailingZeros = 0;
    for (const char* p = text; *p != '\0' && *p != 'e' && *p != 'E'; p++) {
        if (*p < '0' || *p > '9' || (digits == 0 && *p == '0')) {
            continue;
        }
        digits++;
        trailingZeros = *p == '0' ? trailingZeros + 1 : 0;
    }
    return strchr(text, '.') != nullptr ? digits - trailingZeros : digits;
}

/*
 * A result as the header says: an integer only where the operands were integers (a column's values
 * keep one type, which the first row's describes), a double of at most 15 digits, else the digits.
 */
void resultNumber(sqlite3_context* ctx, const CodNumber& n, bool integerOperands, bool quotient = false)
{
    char buf[160];
    if (codNumber2Str(&n, nullptr, nullptr, buf, sizeof buf) != 0) {
        codCleanError();
        sqlite3_result_error(ctx, "numeric overflow", -1);
        return;
    }
    size_t digits = significantDigits(buf);
    bool integral = strpbrk(buf, ".eE") == nullptr;
    if (integerOperands && integral && digits <= 18) {
        sqlite3_result_int64(ctx, strtoll(buf, nullptr, 10));
    } else if (digits <= 15 || (quotient && digits >= COD_NUMBER_MAX_DIGITS)) {
        sqlite3_result_double(ctx, strtod(buf, nullptr));
    } else {
        sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
    }
}

// An integer, or a text SQLite itself would read as one: arithmetic on such operands gives an
// integer, as SQLite's own does, so that a column of results keeps the type its first row shows.
bool integral(sqlite3_value* v)
{
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        return true;
    }
    if (sqlite3_value_type(v) != SQLITE_TEXT) {
        return false;
    }
    std::string_view t = textOf(v);
    size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size() || t.size() - i > 18) {
        return false;
    }
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9') {
            return false;
        }
    }
    return true;
}

enum Op { Add, Sub, Mul, Div };

// An operand that is no number leaves the operation to SQLite's own rules: integers stay integers
// while they fit, anything else is a double.
void nativeArithmetic(sqlite3_context* ctx, Op op, sqlite3_value* a, sqlite3_value* b)
{
    int ta = sqlite3_value_numeric_type(a), tb = sqlite3_value_numeric_type(b);
    if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER && op != Div) {
        int64_t x = sqlite3_value_int64(a), y = sqlite3_value_int64(b), r = 0;
        bool over = op == Add   ? __builtin_add_overflow(x, y, &r)
                    : op == Sub ? __builtin_sub_overflow(x, y, &r)
                                : __builtin_mul_overflow(x, y, &r);
        if (!over) {
            sqlite3_result_int64(ctx, r);
            return;
        }
    }
    double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
    sqlite3_result_double(ctx, op == Add ? x + y : op == Sub ? x - y : op == Mul ? x * y : x / y);
}

CodDate toSecond(CodDate d)
{
    CodDate rest = d % COD_USECS_PER_SECOND;
    return d - (rest < 0 ? rest + COD_USECS_PER_SECOND : rest);
}

/*
 * Dates are kept as their texts, which SQLite alone would read as the number of their year. With
 * one, the server's rules hold: a date moves by a number of days (a DATE to the second, a time
 * stamp keeping its fraction), and a date less a date is their distance in days, both taken to the
 * second. False when neither operand is a date.
 */
bool dateArithmetic(sqlite3_context* ctx, Op op, sqlite3_value* a, sqlite3_value* b, Kind ka, Kind kb)
{
    CodDate da = 0, db = 0;
    bool isDateA = ka == Kind::Other && sqlite3_value_type(a) == SQLITE_TEXT && plainDateText(textOf(a), da);
    bool isDateB = kb == Kind::Other && sqlite3_value_type(b) == SQLITE_TEXT && plainDateText(textOf(b), db);
    if (!isDateA && !isDateB) {
        return false;
    }
    if (isDateA && isDateB) {
        if (op == Add) {
            sqlite3_result_error(ctx, "no add method for DATE DATE", -1);
            return true;
        }
        CodNumber distance{}, perDay{}, days{};
        codNumberFromInt64(&distance, toSecond(da) - toSecond(db));
        codNumberFromInt64(&perDay, COD_USECS_PER_DAY);
        codNumberDiv(&distance, &perDay, &days);
        resultNumber(ctx, days, true, true);
        return true;
    }
    if (isDateB && op == Sub) {
        sqlite3_result_error(ctx, "no sub method for NUMBER DATE", -1);
        return true;
    }
    sqlite3_value* count = isDateA ? b : a;
    if ((isDateA ? kb : ka) != Kind::Number) {
        notANumber(ctx, count);
        return true;
    }
    CodDate d = isDateA ? da : db;
    double n = sqlite3_value_double(count);
    bool stamp = d % COD_USECS_PER_SECOND != 0;
    CodResult rc = stamp ? (op == Add ? codTimestampIncrease : codTimestampDecrease)(&d, n, COD_FALSE, COD_FALSE)
                         : (op == Add ? codDateIncrease : codDateDecrease)(&d, n, COD_FALSE, COD_FALSE);
    if (rc != 0) {
        codCleanError();
        sqlite3_result_error(ctx, "date/timestamp value overflow", -1);
        return true;
    }
    std::string text = dateText(d);
    sqlite3_result_text(ctx, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return true;
}

void arithmetic(sqlite3_context* ctx, sqlite3_value** argv)
{
    Op op = Op(reinterpret_cast<intptr_t>(sqlite3_user_data(ctx)));
    CodNumber a{}, b{}, r{}, zero{};
    codNumberFromInt64(&zero, 0);
    Kind ka = numberOf(argv[0], a);
    Kind kb = numberOf(argv[1], b);
    if (op == Div) {
        // The divisor is checked first, as the system does, a null dividend or not.
        if (kb == Kind::Other && sqlite3_value_numeric_type(argv[1]) != SQLITE_FLOAT) {
            notANumber(ctx, argv[1]);
            return;
        }
        if (kb == Kind::Number && codNumberCompare(&b, &zero) == 0) {
            sqlite3_result_error(ctx, "divided by zero", -1);
            return;
        }
    }
    if (ka == Kind::Null || kb == Kind::Null) {
        sqlite3_result_null(ctx);
        return;
    }
    if (ka == Kind::Other || kb == Kind::Other) {
        if ((op == Add || op == Sub) && dateArithmetic(ctx, op, argv[0], argv[1], ka, kb)) {
            return;
        }
        nativeArithmetic(ctx, op, argv[0], argv[1]);
        return;
    }
    CodResult rc = op == Add   ? codNumberAdd(&a, &b, &r)
                   : op == Sub ? codNumberSub(&a, &b, &r)
                   : op == Mul ? codNumberMul(&a, &b, &r)
                               : codNumberDiv(&a, &b, &r);
    if (rc != 0) {
        codCleanError();  // beyond any number: a double, as SQLite gives
        nativeArithmetic(ctx, op, argv[0], argv[1]);
        return;
    }
    resultNumber(ctx, r, op != Div && integral(argv[0]) && integral(argv[1]), op == Div);
}

void negate(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    CodNumber n{}, zero{}, r{};
    codNumberFromInt64(&zero, 0);
    switch (numberOf(argv[0], n)) {
    case Kind::Null:
        sqlite3_result_null(ctx);
        return;
    case Kind::Other:
        sqlite3_result_double(ctx, -sqlite3_value_double(argv[0]));
        return;
    case Kind::Number:
        break;
    }
    if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER && sqlite3_value_int64(argv[0]) != INT64_MIN) {
        sqlite3_result_int64(ctx, -sqlite3_value_int64(argv[0]));
        return;
    }
    codNumberSub(&zero, &n, &r);
    resultNumber(ctx, r, integral(argv[0]));
}

// Whether a plain decimal text has no more fraction digits than scale: most values need no rounding,
// and a bulk load should not pay for a full conversion of each.
bool withinScale(std::string_view t, int scale)
{
    size_t i = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    size_t dot = std::string_view::npos;
    for (; i < t.size(); i++) {
        if (t[i] == '.' && dot == std::string_view::npos) {
            dot = i;
        } else if (t[i] < '0' || t[i] > '9') {
            return false;
        }
    }
    size_t fraction = dot == std::string_view::npos ? 0 : t.size() - dot - 1;
    return scale >= 0 && fraction <= size_t(scale);
}

// zts_num_rounds(value, precision, scale): whether the value changes when its column rounds it.
void fnRounds(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    int type = sqlite3_value_type(argv[0]);
    int scale = sqlite3_value_int(argv[2]);
    if (type == SQLITE_NULL || (type == SQLITE_INTEGER && scale >= 0) ||
        (type == SQLITE_TEXT && withinScale(textOf(argv[0]), scale))) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    CodNumber n{};
    if (numberOf(argv[0], n) != Kind::Number) {
        sqlite3_result_int(ctx, 0);  // the column's check refuses it
        return;
    }
    CodNumber rounded = n;
    if (codNumberRound(&rounded, uint32_t(sqlite3_value_int(argv[1])), scale) != 0) {
        codCleanError();
        sqlite3_result_int(ctx, 0);
        return;
    }
    // A text in another form (an exponent, a plus sign) is written plainly too.
    sqlite3_result_int(ctx, codNumberCompare(&n, &rounded) != 0 || type != SQLITE_INTEGER ? 1 : 0);
}

// zts_num_round(value, precision, scale): the value as its column keeps it, half away from zero.
void fnRound(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    CodNumber n{};
    if (numberOf(argv[0], n) != Kind::Number) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    char buf[160];
    if (codNumberRound(&n, uint32_t(sqlite3_value_int(argv[1])), sqlite3_value_int(argv[2])) != 0) {
        codCleanError();
        sqlite3_result_error(ctx, kPrecisionMsg, -1);
        return;
    }
    if (codNumber2Str(&n, nullptr, nullptr, buf, sizeof buf) != 0) {
        codCleanError();
        sqlite3_result_error(ctx, "numeric overflow", -1);
        return;
    }
    sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

/*
 * SUM and AVG: integers add up as integers while they fit, other numbers as decimals; a value that
 * is no number (a double beyond any number, a text) adds up as a double and makes the result one.
 */
struct Sum {
    int64_t count;
    int64_t ints;
    CodNumber decimals;
    double others;
    bool anyDecimal;
    bool anyOther;
};

void addInts(Sum& s, int64_t v, bool add)
{
    int64_t r;
    if (!(add ? __builtin_add_overflow(s.ints, v, &r) : __builtin_sub_overflow(s.ints, v, &r))) {
        s.ints = r;
        return;
    }
    CodNumber n{}, sum{};
    codNumberFromInt64(&n, v);
    if ((add ? codNumberAdd(&s.decimals, &n, &sum) : codNumberSub(&s.decimals, &n, &sum)) == 0) {
        s.decimals = sum;
    } else {
        codCleanError();
    }
    s.anyDecimal = true;
}

void sumStep(sqlite3_context* ctx, sqlite3_value* v, bool add)
{
    auto* s = static_cast<Sum*>(sqlite3_aggregate_context(ctx, sizeof(Sum)));
    if (s == nullptr) {
        sqlite3_result_error_nomem(ctx);
        return;
    }
    CodNumber n{};
    Kind k = numberOf(v, n);
    if (k == Kind::Null) {
        return;
    }
    s->count += add ? 1 : -1;
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        addInts(*s, sqlite3_value_int64(v), add);
        return;
    }
    CodNumber sum{};
    if (k == Kind::Number &&
        (add ? codNumberAdd(&s->decimals, &n, &sum) : codNumberSub(&s->decimals, &n, &sum)) == 0) {
        s->decimals = sum;
        s->anyDecimal = true;
        return;
    }
    codCleanError();
    s->others += add ? sqlite3_value_double(v) : -sqlite3_value_double(v);
    s->anyOther = true;
}

void fnSumStep(sqlite3_context* ctx, int, sqlite3_value** argv) { sumStep(ctx, argv[0], true); }
void fnSumInverse(sqlite3_context* ctx, int, sqlite3_value** argv) { sumStep(ctx, argv[0], false); }

void sumResult(sqlite3_context* ctx, bool average)
{
    auto* s = static_cast<Sum*>(sqlite3_aggregate_context(ctx, 0));
    if (s == nullptr || s->count == 0) {
        sqlite3_result_null(ctx);
        return;
    }
    if (!average && !s->anyDecimal && !s->anyOther) {
        sqlite3_result_int64(ctx, s->ints);
        return;
    }
    CodNumber ints{}, total{};
    codNumberFromInt64(&ints, s->ints);
    if (codNumberAdd(&s->decimals, &ints, &total) != 0) {
        codCleanError();
        sqlite3_result_error(ctx, "numeric overflow", -1);
        return;
    }
    if (s->anyOther) {
        double d = 0;
        codNumberToDouble(&total, &d);
        d += s->others;
        sqlite3_result_double(ctx, average ? d / double(s->count) : d);
        return;
    }
    if (!average) {
        resultNumber(ctx, total, false);
        return;
    }
    CodNumber count{}, mean{};
    codNumberFromInt64(&count, s->count);
    if (codNumberDiv(&total, &count, &mean) != 0) {
        codCleanError();
        sqlite3_result_error(ctx, "numeric overflow", -1);
        return;
    }
    resultNumber(ctx, mean, false, true);
}

void fnSumValue(sqlite3_context* ctx) { sumResult(ctx, false); }
void fnAvgValue(sqlite3_context* ctx) { sumResult(ctx, true); }

}  // namespace

void notANumber(sqlite3_context* ctx, sqlite3_value* v)
{
    std::string msg = "invalid string '" + std::string(textOf(v).substr(0, 64)) + "', reason: not a number";
    sqlite3_result_error(ctx, msg.c_str(), int(msg.size()));
}

std::string numberRoundingTriggers(const std::string& table, const std::string& column, const ColType& type)
{
    if (type.type != T_NUMBER || type.precision == 0) {
        return {};
    }
    auto quoted = [](const std::string& name) {
        std::string q = "\"";
        for (char c : name) {
            q += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        return q + "\"";
    };
    std::string t = quoted(table);
    std::string c = quoted(column);
    std::string args = "NEW." + c + ", " + std::to_string(type.precision) + ", " + std::to_string(type.scale);
    std::string body = " WHEN zts_num_rounds(" + args + ") BEGIN UPDATE " + t + " SET " + c + " = zts_num_round(" +
                       args + ") WHERE rowid = NEW.rowid; END;";
    std::string name = table + "." + column;
    return "CREATE TRIGGER IF NOT EXISTS " + quoted("zts_num_insert:" + name) + " AFTER INSERT ON " + t + body +
           "CREATE TRIGGER IF NOT EXISTS " + quoted("zts_num_update:" + name) + " AFTER UPDATE OF " + c + " ON " + t +
           body;
}

void registerNumberFunctions(sqlite3* db)
{
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    const struct {
        const char* name;
        Op op;
    } ops[] = {{"zts_add", Add}, {"zts_sub", Sub}, {"zts_mul", Mul}, {"zts_div", Div}};
    for (const auto& o : ops) {
        sqlite3_create_function(db, o.name, 2, kFlags, reinterpret_cast<void*>(intptr_t(o.op)),
                                [](sqlite3_context* ctx, int, sqlite3_value** argv) { arithmetic(ctx, argv); },
                                nullptr, nullptr);
    }
    sqlite3_create_function(db, "zts_neg", 1, kFlags, nullptr, negate, nullptr, nullptr);
    sqlite3_create_function(db, "zts_num_round", 3, kFlags, nullptr, fnRound, nullptr, nullptr);
    sqlite3_create_function(db, "zts_num_rounds", 3, kFlags, nullptr, fnRounds, nullptr, nullptr);
    // SQLite's own sum and avg give way to these, as aggregates and as window functions.
    sqlite3_create_window_function(db, "sum", 1, kFlags, nullptr, fnSumStep, fnSumValue, fnSumValue, fnSumInverse,
                                   nullptr);
    sqlite3_create_window_function(db, "avg", 1, kFlags, nullptr, fnSumStep, fnAvgValue, fnAvgValue, fnSumInverse,
                                   nullptr);
}

}  // namespace zts
