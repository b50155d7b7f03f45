/*
 * zts_sql.cpp
 *    Rewriting pass, declared-type catalogue and value coding of the substitute server.
 */
#include "zts_sql.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "error/oxi_error_base.h"
#include "number/oxi_number.h"
#include "number/oxi_number_data.h"
#include "number/oxi_number_text.h"
#include "string/oxi_ascii_number.h"
#include "string/oxi_charset.h"
#include "utils/oxi_date.h"
#include "utils/oxi_interval.h"
#include "zts_catalog.h"
#include "zts_convert.h"
#include "zts_number.h"
#include "zts_ha.h"

namespace zts {
namespace {

struct Token {
    enum Kind { Space, Word, Quoted, String, Number, Punct } kind;
    size_t start;
    size_t len;
};

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

std::vector<Token> tokenize(std::string_view s)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char c = s[i];
        Token::Kind kind;
        if (std::isspace(static_cast<unsigned char>(c))) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
                i++;
            }
            kind = Token::Space;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n') {
                i++;
            }
            kind = Token::Space;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
            kind = Token::Space;
        } else if (c == '\'' || c == '"') {
            i++;
            while (i < s.size()) {
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    i++;
                    break;
                }
                i++;
            }
            kind = c == '\'' ? Token::String : Token::Quoted;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
                i++;
            }
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                size_t j = i + 1;
                if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
                    j++;
                }
                if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                    i = j;
                    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                        i++;
                    }
                }
            }
            kind = Token::Number;
        } else if (wordChar(c)) {
            while (i < s.size() && wordChar(s[i])) {
                i++;
            }
            kind = Token::Word;
        } else {
            i++;
            kind = Token::Punct;
        }
        out.push_back({kind, start, i - start});
    }
    return out;
}

std::string upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return u;
}

bool is(std::string_view text, const Token& t, const char* word)
{
    return t.kind == Token::Word && t.len == strlen(word) && strncasecmp(text.data() + t.start, word, t.len) == 0;
}

// Whether a sign after token before is unary: at the start, after an operator or a keyword.
bool unaryPosition(std::string_view text, const Token* before)
{
    if (before == nullptr) {
        return true;
    }
    if (before->kind == Token::Punct) {
        return text[before->start] != ')';
    }
    if (before->kind != Token::Word) {
        return false;
    }
    static const char* const keywords[] = {"SELECT", "VALUES", "AND",  "OR",   "WHERE", "THEN",    "ELSE",
                                           "WHEN",   "SET",    "BY",   "NOT",  "IN",    "IS",      "LIKE",
                                           "BETWEEN", "RETURN", "CASE", "DEFAULT", "HAVING", "ON"};
    for (const char* k : keywords) {
        if (is(text, *before, k)) {
            return true;
        }
    }
    return false;
}

size_t significantDigits(std::string_view lit)
{
    size_t end = lit.find_first_of("eE");
    std::string_view mant = lit.substr(0, end);
    std::string digits;
    for (char c : mant) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    size_t a = digits.find_first_not_of('0');
    if (a == std::string::npos) {
        return 0;
    }
    size_t b = digits.find_last_not_of('0');
    // Trailing zeros of an integer part count: 10^20 does not fit an integer either.
    return mant.find('.') == std::string_view::npos ? digits.size() - a : b - a + 1;
}

bool numberFromText(std::string_view text, CodNumber& n)
{
    CodText t{const_cast<char*>(text.data()), uint32_t(text.size()), 0};
    return asciiNumberFromText(&t, &n) == 0;
}

void putLe(std::vector<uint8_t>& out, uint64_t v, size_t width)
{
    out.push_back(uint8_t(width));
    for (size_t i = 0; i < width; i++) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

bool parseDate(std::string_view s, CodDate& d)
{
    int y = 0, mo = 0, day = 0, h = 0, mi = 0, sec = 0;
    unsigned frac = 0;
    char fracText[16] = {0};
    std::string text(s);
    int n = sscanf(text.c_str(), "%d-%d-%d%*[ T]%d:%d:%d.%15[0-9]", &y, &mo, &day, &h, &mi, &sec, fracText);
    if (n < 3 || y < 1 || y > 9999 || mo < 1 || mo > 12 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 59 ||
        h < 0 || mi < 0 || sec < 0) {
        return false;
    }
    std::string f(fracText);
    f.resize(6, '0');
    frac = unsigned(std::stoul(f));
    CodDateStruct ds{};
    ds.year = uint16_t(y);
    ds.month = uint8_t(mo);
    ds.day = uint8_t(day);
    ds.hour = uint16_t(h);
    ds.minute = uint8_t(mi);
    ds.second = uint8_t(sec);
    ds.fraction = frac;
    codGetDate(&d, &ds);
    return true;
}

}  // namespace

std::string dateText(CodDate d)
{
    CodDateStruct ds{};
    codGetDateStruct(d, &ds);
    char buf[64];
    if (ds.fraction != 0) {
        snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%06u", ds.year, ds.month, ds.day, ds.hour, ds.minute,
                 ds.second, ds.fraction);
    } else {
        snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", ds.year, ds.month, ds.day, ds.hour, ds.minute,
                 ds.second);
    }
    return buf;
}

namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Whether a date or time-stamp literal names a real day and time of day; a zone may follow.
bool validDateText(std::string_view s)
{
    std::string text(s);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, used = 0;
    if (sscanf(text.c_str(), "%5d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) {
        return false;
    }
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] + (mo == 2 && leapYear(y) ? 1 : 0)) {
        return false;
    }
    size_t at = text.find_first_not_of(" T", 10);
    if (at == std::string::npos) {
        return true;
    }
    int n = sscanf(text.c_str() + at, "%2d:%2d:%2d", &h, &mi, &sec);
    return n >= 2 && h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && sec >= 0 && sec <= 59;
}

}  // namespace

bool plainDateText(std::string_view s, CodDate& d)
{
    // A zone ("... +05:30", "... -03:00") has no place in a plain date-time.
    return s.size() >= 10 && s.find_first_not_of("0123456789-:. T") == std::string_view::npos &&
           s.find('-', 10) == std::string_view::npos && validDateText(s) && parseDate(s, d);
}

namespace {

// NUMBER columns hold their values as texts in this order, so that 16 digits and more stay exact
// and still compare as numbers; a text that is no number sorts after every number.
// A plain decimal of at most 15 significant digits as a double: such doubles keep the decimals'
// order and equality, and reading them is much cheaper than a full number.
bool shortDecimal(const char* p, int n, double& out)
{
    char buf[40];
    if (n <= 0 || n >= int(sizeof buf)) {
        return false;
    }
    int i = p[0] == '-' || p[0] == '+' ? 1 : 0;
    int digits = 0, dots = 0;
    bool leading = true;
    for (int j = i; j < n; j++) {
        if (p[j] == '.') {
            dots++;
        } else if (p[j] >= '0' && p[j] <= '9') {
            leading = leading && p[j] == '0';
            digits += leading ? 0 : 1;
        } else {
            return false;
        }
    }
    if (dots > 1 || digits > 15 || n - i - dots == 0) {
        return false;
    }
    memcpy(buf, p, size_t(n));
    buf[n] = '\0';
    out = strtod(buf, nullptr);
    return true;
}

int collateNumber(void*, int n1, const void* p1, int n2, const void* p2)
{
    double da, db;
    if (shortDecimal(static_cast<const char*>(p1), n1, da) && shortDecimal(static_cast<const char*>(p2), n2, db)) {
        return da < db ? -1 : da > db ? 1 : 0;
    }
    CodNumber a{}, b{};
    bool numA = numberFromText(std::string_view(static_cast<const char*>(p1), size_t(n1)), a);
    bool numB = numberFromText(std::string_view(static_cast<const char*>(p2), size_t(n2)), b);
    if (numA && numB) {
        int c = codNumberCompare(&a, &b);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (numA != numB) {
        return numA ? -1 : 1;
    }
    int c = memcmp(p1, p2, size_t(std::min(n1, n2)));
    return c != 0 ? c : n1 - n2;
}

// The right operand of a division: zero is an error, and an integer becomes a double so that
// 7/2 is 3.5 as in the system's SQL.
void fnDivisor(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    switch (sqlite3_value_numeric_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        break;
    default:
        notANumber(ctx, argv[0]);
        return;
    }
    double d = sqlite3_value_double(argv[0]);
    if (d == 0) {
        sqlite3_result_error(ctx, "divided by zero", -1);
        return;
    }
    sqlite3_result_double(ctx, d);
}

void fnIsDate(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const unsigned char* text = sqlite3_value_text(argv[0]);
    bool ok = text != nullptr &&
              validDateText(std::string_view(reinterpret_cast<const char*>(text), size_t(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_int(ctx, ok ? 1 : 0);
}

// Whether a value may stand in a NUMBER column; a text that is no number is refused with its own
// error, as the system's conversion refuses it.
void fnIsNumber(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    int type = sqlite3_value_type(argv[0]);
    if (type == SQLITE_NULL || type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    std::string_view v(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), size_t(sqlite3_value_bytes(argv[0])));
    CodNumber n{};
    if (type == SQLITE_TEXT && numberFromText(v, n)) {
        if (argc == 3 && codNumberRound(&n, uint32_t(sqlite3_value_int(argv[1])), sqlite3_value_int(argv[2])) != 0) {
            sqlite3_result_error(ctx, "value is larger than specified precision allowed for this column", -1);
            return;
        }
        sqlite3_result_int(ctx, 1);
        return;
    }
    notANumber(ctx, argv[0]);
}

// DECODE(expr, search, result [, search, result]... [, default]): the first search equal to expr
// (a null equal to a null) gives its result; none gives the default or a null.
void fnDecode(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc < 3) {
        sqlite3_result_error(ctx, "DECODE needs an expression, a search and a result", -1);
        return;
    }
    sqlite3_value* e = argv[0];
    for (int i = 1; i + 1 < argc; i += 2) {
        sqlite3_value* s = argv[i];
        bool eNull = sqlite3_value_type(e) == SQLITE_NULL;
        bool sNull = sqlite3_value_type(s) == SQLITE_NULL;
        bool equal = false;
        if (eNull || sNull) {
            equal = eNull && sNull;
        } else if (sqlite3_value_type(e) == SQLITE_TEXT || sqlite3_value_type(s) == SQLITE_TEXT) {
            int n = sqlite3_value_bytes(e);
            const unsigned char* a = sqlite3_value_text(e);
            const unsigned char* b = sqlite3_value_text(s);
            equal = n == sqlite3_value_bytes(s) && memcmp(a, b, size_t(n)) == 0;
        } else {
            equal = sqlite3_value_double(e) == sqlite3_value_double(s);
        }
        if (equal) {
            sqlite3_result_value(ctx, argv[i + 1]);
            return;
        }
    }
    if (argc % 2 == 0) {
        sqlite3_result_value(ctx, argv[argc - 1]);
    } else {
        sqlite3_result_null(ctx);
    }
}

void fnLobText(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_result_value(ctx, argv[0]);
}

// A geometry is kept as its text with the reference system in front, enough to show what arrived.
void fnGeomFromText(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string srid = argc > 1 ? std::to_string(sqlite3_value_int64(argv[1])) : "0";
    std::string out = "SRID=" + srid + ";" + text;
    sqlite3_result_text(ctx, out.data(), int(out.size()), SQLITE_TRANSIENT);
}


/*
 * Arithmetic on numbers is exact: +, -, *, / and a unary minus become calls of zts_add, zts_sub,
 * zts_mul, zts_div and zts_neg (zts_number.cpp), with SQLite's precedence and left-to-right order
 * kept. Operands are found on the tokens alone; an operator next to anything not understood here
 * (CASE ... END, INTERVAL '1' DAY, ||, %, ->) is left as it is.
 */
class ExactArithmetic {
public:
    ExactArithmetic(std::string_view in, const std::vector<Token>& toks, const std::vector<size_t>& sig,
                    std::vector<std::string>& before, std::vector<std::string>& after)
        : in_(in), toks_(toks), sig_(sig), before_(before), after_(after)
    {
    }

    // The text of the operator at significant index k when it becomes part of a call; empty when
    // it stays as it is.
    std::string rewrite(size_t k)
    {
        const char c = in_[tok(k).start];
        if (punct(k + 1, '>') || punct(k + 1, '=')) {
            return {};
        }
        bool binary = k > 0 && endsOperand(k - 1);
        if (!binary) {
            return c == '-' ? negation(k) : std::string();
        }
        bool additive = c == '+' || c == '-';
        size_t first = operandFirst(k - 1);
        while (first != npos && first >= 2 && (multiplicative(first - 1) || (additive && additiveAt(first - 1))) &&
               endsOperand(first - 2)) {
            first = operandFirst(first - 2);
        }
        size_t last = operandLast(k + 1);
        while (additive && last != npos && multiplicative(last + 1)) {
            last = operandLast(last + 2);
        }
        if (first == npos || last == npos || (first > 0 && foreign(first - 1)) || foreign(last + 1)) {
            return {};
        }
        const char* fn = c == '+' ? "zts_add(" : c == '-' ? "zts_sub(" : c == '*' ? "zts_mul(" : "zts_div(";
        before_[sig_[first]] = fn + before_[sig_[first]];
        after_[sig_[last]] += ")";
        return ",";
    }

private:
    static constexpr size_t npos = std::string::npos;

    const Token& tok(size_t k) const { return toks_[sig_[k]]; }
    bool punct(size_t k, char c) const { return k < sig_.size() && tok(k).kind == Token::Punct && in_[tok(k).start] == c; }
    bool multiplicative(size_t k) const { return punct(k, '*') || punct(k, '/'); }
    bool additiveAt(size_t k) const { return punct(k, '+') || punct(k, '-'); }
    // Operators of other precedence than SQLite gives + and *, next to which an operand ends unclear.
    bool foreign(size_t k) const { return punct(k, '|') || punct(k, '%') || (k < sig_.size() && tok(k).kind == Token::String); }
    bool wordLike(size_t k) const
    {
        return k < sig_.size() && (tok(k).kind == Token::Quoted || (tok(k).kind == Token::Word && !keyword(k)));
    }

    // DATE or TIMESTAMP, which a string after it makes a literal.
    bool dateWord(size_t k) const { return k < sig_.size() && (is(in_, tok(k), "DATE") || is(in_, tok(k), "TIMESTAMP")); }

    bool keyword(size_t k) const
    {
        static const char* const words[] = {
            "SELECT", "DISTINCT", "ALL",   "FROM",  "WHERE",  "AND",   "OR",      "NOT",    "THEN",  "ELSE",
            "WHEN",   "END",      "CASE",  "SET",   "BY",     "IN",    "IS",      "LIKE",   "BETWEEN", "RETURN",
            "DEFAULT", "HAVING",  "ON",    "AS",    "VALUES", "INTO",  "UNION",   "MINUS",  "EXCEPT", "INTERSECT",
            "ORDER",  "GROUP",    "LIMIT", "OFFSET", "JOIN",  "USING", "EXISTS",  "INTERVAL", "PRIOR", "ESCAPE",
            "ASC",    "DESC",     "NULLS", "WITH",  "OVER",   "PARTITION", "ROWS", "RANGE", "FETCH", "FOR"};
        for (const char* w : words) {
            if (is(in_, tok(k), w)) {
                return true;
            }
        }
        return false;
    }

    // Whether an operand ends at k, so that an operator after it is binary.
    bool endsOperand(size_t k) const
    {
        const Token& t = tok(k);
        return t.kind == Token::Number || t.kind == Token::String || wordLike(k) || punct(k, ')') || punct(k, '?');
    }

    size_t matching(size_t k, int step) const
    {
        int depth = 0;
        for (size_t i = k; i < sig_.size(); i += size_t(step)) {
            depth += punct(i, '(') ? step : punct(i, ')') ? -step : 0;
            if (depth == 0) {
                return i;
            }
            if (i == 0 && step < 0) {
                break;
            }
        }
        return npos;
    }

    // The first significant index of the operand (with its unary signs) that ends at k.
    size_t operandFirst(size_t k) const
    {
        size_t first;
        if (punct(k, ')')) {
            first = matching(k, -1);
            if (first != npos && first > 0 && wordLike(first - 1)) {
                first--;  // a function's name
            }
        } else if (tok(k).kind == Token::String && k >= 1 && dateWord(k - 1)) {
            first = k - 1;  // a date or time-stamp literal
        } else if (wordLike(k) || tok(k).kind == Token::Number || tok(k).kind == Token::String || punct(k, '?')) {
            first = k;
        } else {
            return npos;
        }
        if (first == npos) {
            return npos;
        }
        while (first >= 2 && punct(first - 1, '.') && wordLike(first - 2)) {
            first -= 2;
        }
        if (first >= 1 && (punct(first - 1, ':') || punct(first - 1, '?'))) {
            first--;
        }
        while (first >= 1 && additiveAt(first - 1) && (first == 1 || !endsOperand(first - 2))) {
            first--;
        }
        return first;
    }

    // The last significant index of the operand (after its unary signs) that starts at k.
    size_t operandLast(size_t k) const
    {
        while (additiveAt(k)) {
            k++;
        }
        if (k >= sig_.size()) {
            return npos;
        }
        size_t last = npos;
        if (punct(k, '(')) {
            last = matching(k, 1);
        } else if (punct(k, ':') || punct(k, '?')) {
            last = k + 1 < sig_.size() && (wordLike(k + 1) || tok(k + 1).kind == Token::Number) ? k + 1 : k;
            last = punct(k, ':') && last == k ? npos : last;
        } else if (dateWord(k) && k + 1 < sig_.size() && tok(k + 1).kind == Token::String) {
            last = k + 1;
        } else if (wordLike(k)) {
            last = k;
            while (punct(last + 1, '.') && wordLike(last + 2)) {
                last += 2;
            }
            if (punct(last + 1, '(')) {
                last = matching(last + 1, 1);
            }
        } else if (tok(k).kind == Token::Number || tok(k).kind == Token::String) {
            last = k;
        }
        if (last == npos || (last + 1 < sig_.size() && tok(last + 1).kind == Token::Number)) {
            return npos;
        }
        return last;
    }

    std::string negation(size_t k)
    {
        size_t last = operandLast(k + 1);
        if (k + 1 >= sig_.size() || tok(k + 1).kind == Token::Number || additiveAt(k + 1) || last == npos ||
            foreign(last + 1)) {
            return {};
        }
        after_[sig_[last]] += ")";
        return "zts_neg(";
    }

    std::string_view in_;
    const std::vector<Token>& toks_;
    const std::vector<size_t>& sig_;
    std::vector<std::string>& before_;
    std::vector<std::string>& after_;
};
}  // namespace

bool fitsNumber(double d)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.15g", d);
    CodNumber n{};
    return std::isfinite(d) && numberFromText(buf, n);
}

void registerSqlFunctions(sqlite3* db)
{
    registerColumnConverters(db);  // the triggers of converted columns call them
    registerNumberFunctions(db);
    sqlite3_create_function(db, "zts_is_number", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            fnIsNumber, nullptr, nullptr);
    sqlite3_create_function(db, "zts_is_date", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            fnIsDate, nullptr, nullptr);
    sqlite3_create_collation(db, "zts_number", SQLITE_UTF8, nullptr, collateNumber);
    sqlite3_create_function(db, "decode", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, fnDecode,
                            nullptr, nullptr);
    // The table keeps a LOB column's bytes; the store gets them when a query hands out a locator.
    sqlite3_create_function(db, "zts_lob_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            fnLobText, nullptr, nullptr);
    sqlite3_create_function(db, "zts_divisor", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            fnDivisor, nullptr, nullptr);
    for (int argc = 1; argc <= 2; argc++) {
        for (const char* name : {"st_geomfromtext", "st_geometryfromtext"}) {
            sqlite3_create_function(db, name, argc, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    fnGeomFromText, nullptr, nullptr);
        }
    }
    registerHaFunctions(db);
    registerCatalogFunctions(db);
}

namespace {

// The span of a select item runs up to the next token, so comments between the item and that
// token come with it; a heading holds the item alone (a "--" comment would even break its line).
std::string_view withoutTrailingComments(std::string_view text)
{
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            size_t nl = text.find('\n', i);
            i = nl == std::string_view::npos ? text.size() : nl + 1;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t close = text.find("*/", i + 2);
            i = close == std::string_view::npos ? text.size() : close + 2;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
        } else if (c == '\'' || c == '"' || c == '`') {
            size_t close = text.find(c, i + 1);
            while (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == c) {
                close = text.find(c, close + 2);
            }
            i = close == std::string_view::npos ? text.size() : close + 1;
            end = i;
        } else {
            end = ++i;
        }
    }
    return text.substr(0, end);
}

}  // namespace

std::string Rewritten::sourceText(std::string_view in, std::string_view out) const
{
    size_t at = sql.find(out);
    while (at != std::string::npos) {
        auto start = std::find_if(map.begin(), map.end(), [&](const auto& m) { return m.first == at; });
        auto end = std::find_if(map.begin(), map.end(), [&](const auto& m) { return m.first == at + out.size(); });
        if (start != map.end() && (end != map.end() || at + out.size() == sql.size())) {
            size_t from = start->second;
            size_t to = end != map.end() ? end->second : in.size();
            return std::string(withoutTrailingComments(in.substr(from, to - from)));
        }
        at = sql.find(out, at + 1);
    }
    return std::string(out);
}

ColType typeFromDecl(const char* decl)
{
    ColType t;
    if (decl == nullptr) {
        return t;
    }
    std::string d = upper(decl);
    std::string name = d.substr(0, d.find('('));
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    int a = -1, b = 0;
    size_t paren = d.find('(');
    if (paren != std::string::npos) {
        sscanf(d.c_str() + paren + 1, "%d , %d", &a, &b);
    }
    std::string first = name.substr(0, name.find(' '));
    t.invisible = (" " + d + " ").find(" INVISIBLE ") != std::string::npos;
    if (first == "ST_GEOMETRY" || first.rfind("UDT_", 0) == 0) {
        // User-defined object types: the geometry type of the system, or any UDT_<name>.
        t.type = T_UDT_OBJECT;
        t.size = 8000;
        t.udtSchema = first == "ST_GEOMETRY" ? "SYS" : "PUBLIC";
        t.udtName = first == "ST_GEOMETRY" ? first : first.substr(4);
        return t;
    }
    auto sized = [&](uint8_t type, int dflt) {
        t.type = type;
        t.size = uint16_t(std::clamp(a > 0 ? a : dflt, 1, 65534));
    };
    if (first == "NUMBER" || first == "NUMERIC" || first == "DECIMAL" || first == "DEC") {
        t.type = T_NUMBER;
        t.size = 18;
        t.precision = uint8_t(a > 0 && a <= 38 ? a : 0);
        // A NUMBER declared without precision has no scale either, which a description tells by -128.
        t.scale = int8_t(a <= 0 ? -128 : b >= -84 && b <= 127 ? b : 0);
    } else if (first == "INT" || first == "INTEGER") {
        t.type = T_INTEGER;
        t.size = 4;
    } else if (first == "BIGINT") {
        t.type = T_BIGINT;
        t.size = 8;
    } else if (first == "SMALLINT") {
        t.type = T_SMALLINT;
        t.size = 2;
    } else if (first == "TINYINT") {
        t.type = T_TINYINT;
        t.size = 1;
    } else if (first == "BOOL" || first == "BOOLEAN") {
        t.type = T_BOOL;
        t.size = 1;
    } else if (first == "FLOAT" || first == "BINARY_FLOAT") {
        t.type = T_FLOAT;
        t.size = 4;
    } else if (first == "DOUBLE" || first == "REAL" || first == "BINARY_DOUBLE") {
        t.type = T_DOUBLE;
        t.size = 8;
    } else if (first == "DATE") {
        t.type = T_DATE;
        t.size = 8;
    } else if (first == "TIMESTAMP" || first == "DATETIME") {
        bool local = d.find("LOCAL") != std::string::npos;
        bool zone = d.find("TIME ZONE") != std::string::npos;
        t.type = local ? T_TIMESTAMP_LTZ : zone ? T_TIMESTAMP_TZ : T_TIMESTAMP;
        t.size = t.type == T_TIMESTAMP_TZ ? 10 : 8;
        // The declared digits of the fraction of a second, 6 unless declared.
        t.precision = uint8_t(std::clamp(a >= 0 ? a : 6, 0, 9));
    } else if (first == "TIME") {
        t.type = T_SHORTTIME;
        t.size = 8;
    } else if (first == "INTERVAL") {
        bool ym = d.find("YEAR") != std::string::npos;
        t.type = ym ? T_YM_INTERVAL : T_DS_INTERVAL;
        t.size = ym ? 4 : 8;
        // Stored as INTERVAL YEAR(p) or INTERVAL DAY(p, s); the leading field's digits are 2 and the
        // second's fraction digits 6 unless declared.
        t.precision = uint8_t(std::clamp(a >= 0 ? a : 2, 0, 9));
        t.scale = ym ? 0 : int8_t(std::clamp(a >= 0 && paren != std::string::npos && d.find(',', paren) != std::string::npos ? b : 6, 0, 9));
    } else if (first == "UTINYINT" || first == "USMALLINT" || first == "UINTEGER" || first == "UBIGINT") {
        static const std::pair<const char*, std::pair<uint8_t, uint16_t>> unsignedTypes[] = {
            {"UTINYINT", {T_UTINYINT, 1}},
            {"USMALLINT", {T_USMALLINT, 2}},
            {"UINTEGER", {T_UINTEGER, 4}},
            {"UBIGINT", {T_UBIGINT, 8}},
        };
        for (auto& [n, ts] : unsignedTypes) {
            if (first == n) {
                t.type = ts.first;
                t.size = ts.second;
            }
        }
    } else if (first == "BIT") {
        // A plain BIT keeps all 64 bits of its value, so it is described as BIT(64).
        sized(T_BIT, 64);
    } else if (first == "ROWID") {
        t.type = T_ROWID;
        t.size = 16;
    } else if (first == "CHAR" || first == "NCHAR" || first == "CHARACTER") {
        sized(T_CHAR, 1);
        if (name.find(" CHARLEN") != std::string::npos) {
            t.isChar = true;
            t.size = uint16_t(std::max(1, a / 4));
        }
    } else if (first == "VARCHAR" || first == "VARCHAR2" || first == "NVARCHAR" || first == "NVARCHAR2" ||
               first == "STRING") {
        sized(T_VARCHAR, 4000);
        if (name.find(" CHARLEN") != std::string::npos) {
            t.isChar = true;
            t.size = uint16_t(std::max(1, a / 4));
        }
    } else if (first == "TEXT") {
        sized(T_VARCHAR, 65534);
    } else if (first == "RAW" || first == "BINARY" || first == "VARBINARY") {
        sized(T_RAW, 2000);
    } else if (first == "CLOB" || first == "NCLOB" || first == "BLOB" || first == "JSON" || first == "XMLTYPE") {
        t.type = first == "CLOB" ? T_CLOB : first == "NCLOB" ? T_NCLOB : first == "BLOB" ? T_BLOB
                 : first == "JSON"                        ? T_JSON
                                                          : T_XML;
        t.size = 4000;
    }
    return t;
}

ColType typeFromValue(int sqliteType)
{
    ColType t;
    switch (sqliteType) {
    case SQLITE_INTEGER:
        t.type = T_BIGINT;
        t.size = 8;
        break;
    case SQLITE_FLOAT:
        t.type = T_DOUBLE;
        t.size = 8;
        break;
    case SQLITE_BLOB:
        t.type = T_RAW;
        t.size = 2000;
        break;
    default:
        break;
    }
    return t;
}

bool isRecordedOnly(std::string_view sql)
{
    // Every token, so that a table name with its owner or in quotes is passed over whole.
    std::vector<std::string> w;
    for (const Token& t : tokenize(sql)) {
        if (t.kind != Token::Space) {
            w.push_back(upper(sql.substr(t.start, t.len)));
        }
    }
    while (!w.empty() && (w.back() == ";" || w.back() == "/")) {
        w.pop_back();
    }
    if (w.size() == 4 && w[0] == "ALTER" && w[1] == "SYSTEM" && w[2] == "FLUSH" && w[3] == "GTS") {
        return true;
    }
    if (w.size() < 4 || w[0] != "ALTER" || w[1] != "TABLE") {
        return false;
    }
    return w.back() == "NOLOGGING" || (w[w.size() - 2] == "LOGGING" && w.back() == "ASYNC");
}

std::vector<std::string> firstWords(std::string_view sql, size_t count)
{
    std::vector<std::string> out;
    for (const Token& t : tokenize(sql)) {
        if (out.size() >= count) {
            break;
        }
        if (t.kind == Token::Space) {
            continue;
        }
        if (t.kind != Token::Word) {
            break;
        }
        out.push_back(upper(sql.substr(t.start, t.len)));
    }
    return out;
}

uint8_t sqlKind(std::string_view sql)
{
    std::vector<std::string> w = firstWords(sql, 2);
    if (w.empty()) {
        return K_UNKNOWN;
    }
    static const std::pair<const char*, uint8_t> kinds[] = {
        {"SELECT", K_QUERY},   {"WITH", K_WITH},         {"EXPLAIN", K_QUERY},     {"VALUES", K_QUERY},
        {"INSERT", K_INSERT},  {"REPLACE", K_INSERT},    {"UPDATE", K_UPDATE},     {"DELETE", K_DELETE},
        {"MERGE", K_MERGE},    {"BEGIN", K_ANONYMOUS_BLOCK}, {"DECLARE", K_ANONYMOUS_BLOCK},
        {"GRANT", K_GRANT},    {"REVOKE", K_REVOKE},     {"COMMIT", K_COMMIT},     {"ROLLBACK", K_ROLLBACK},
        {"CREATE", K_CREATE},  {"DROP", K_DROP},         {"TRUNCATE", K_DROP},
    };
    if (w[0] == "ALTER") {
        return w.size() > 1 && w[1] == "SESSION" ? K_ALTER_SESSION : K_ALTER;
    }
    for (auto& [name, kind] : kinds) {
        if (w[0] == name) {
            return kind;
        }
    }
    return K_UNKNOWN;
}

size_t Rewritten::sourceOffset(size_t out) const
{
    size_t in = 0;
    for (auto& [o, i] : map) {
        if (o > out) {
            break;
        }
        in = i + (out - o);
    }
    return in;
}

// [OFFSET m ROW[S]] FETCH FIRST|NEXT [n] ROW[S] ONLY, and OFFSET m ROW[S] alone, as SQLite's
// LIMIT n OFFSET m (n 1 when not given, -1 for no limit) in place of the clause's words; false
// with nothing changed when the words at k are not such a clause.
template <typename Set>
bool rowLimit(std::string_view in, const std::vector<Token>& toks, const std::vector<size_t>& sig, size_t& k, Set set)
{
    auto word = [&](size_t j, const char* w) { return j < sig.size() && is(in, toks[sig[j]], w); };
    auto number = [&](size_t j) { return j < sig.size() && toks[sig[j]].kind == Token::Number; };
    auto rows = [&](size_t j) { return word(j, "ROW") || word(j, "ROWS"); };
    size_t j = k;
    std::string offset;
    if (word(j, "OFFSET")) {
        if (!number(j + 1) || !rows(j + 2)) {
            return false;
        }
        offset = std::string(in.substr(toks[sig[j + 1]].start, toks[sig[j + 1]].len));
        j += 3;
    }
    std::string limit = "-1";
    if (word(j, "FETCH") && (word(j + 1, "FIRST") || word(j + 1, "NEXT"))) {
        size_t at = j + 2;
        limit = number(at) ? std::string(in.substr(toks[sig[at]].start, toks[sig[at]].len)) : "1";
        at += number(at) ? 1 : 0;
        if (!rows(at) || !word(at + 1, "ONLY")) {
            return false;
        }
        j = at + 2;
    } else if (offset.empty()) {
        return false;
    }
    for (size_t x = k; x < j; x++) {
        set(sig[x], "");
    }
    set(sig[k], "LIMIT " + limit + (offset.empty() ? "" : " OFFSET " + offset));
    k = j - 1;
    return true;
}

namespace {

// The least and the largest value an integer column type holds; null for other types.
// UBIGINT is left out: its values above the signed range are kept as texts.
const std::pair<const char*, const char*>* integerRange(const std::string& type)
{
    static const std::pair<const char*, std::pair<const char*, const char*>> ranges[] = {
        {"TINYINT", {"-128", "127"}},
        {"SMALLINT", {"-32768", "32767"}},
        {"INT", {"-2147483648", "2147483647"}},
        {"INTEGER", {"-2147483648", "2147483647"}},
        {"BIGINT", {"-9223372036854775808", "9223372036854775807"}},
        {"UTINYINT", {"0", "255"}},
        {"USMALLINT", {"0", "65535"}},
        {"UINTEGER", {"0", "4294967295"}},
    };
    for (const auto& [name, range] : ranges) {
        if (type == name) {
            return &range;
        }
    }
    return nullptr;
}

}  // namespace

Rewritten rewriteSql(std::string_view in, const std::vector<std::string>& schemas)
{
    std::vector<Token> toks = tokenize(in);
    std::vector<size_t> sig;  // indexes of the tokens that are not blanks or comments
    for (size_t i = 0; i < toks.size(); i++) {
        if (toks[i].kind != Token::Space) {
            sig.push_back(i);
        }
    }
    auto text = [&](size_t ti) { return in.substr(toks[ti].start, toks[ti].len); };
    bool ddl = !sig.empty() && (is(in, toks[sig[0]], "CREATE") || is(in, toks[sig[0]], "ALTER"));

    // Per token: its replacement, or no entry to keep it.
    std::vector<std::string> repl(toks.size());
    std::vector<bool> replaced(toks.size(), false);
    auto set = [&](size_t ti, std::string r) {
        repl[ti] = std::move(r);
        replaced[ti] = true;
    };
    // Text put before and after a token, whatever becomes of the token itself.
    std::vector<std::string> before(toks.size()), after(toks.size());
    Rewritten r;
    auto punctAt = [&](size_t k, char c) {
        return k < sig.size() && toks[sig[k]].kind == Token::Punct && in[toks[sig[k]].start] == c;
    };
    // The significant index of the bracket that closes the one at k0, or npos.
    auto closeOf = [&](size_t k0) {
        int depth = 0;
        for (size_t k = k0; k < sig.size(); k++) {
            depth += punctAt(k, '(') ? 1 : punctAt(k, ')') ? -1 : 0;
            if (depth == 0) {
                return k;
            }
        }
        return std::string::npos;
    };
    // The last significant index of the operand that starts at k, or npos when it is not simple.
    auto operandEnd = [&](size_t k) {
        while (punctAt(k, '-') || punctAt(k, '+')) {
            k++;
        }
        if (k >= sig.size()) {
            return std::string::npos;
        }
        const Token& o = toks[sig[k]];
        if (punctAt(k, '(')) {
            return closeOf(k);
        }
        if (o.kind == Token::Word && punctAt(k + 1, '(')) {
            return closeOf(k + 1);
        }
        if (o.kind == Token::Word && (is(in, o, "CASE") || is(in, o, "DATE") || is(in, o, "TIMESTAMP"))) {
            return std::string::npos;
        }
        if (o.kind == Token::Word || o.kind == Token::Quoted) {
            while (punctAt(k + 1, '.') && k + 2 < sig.size() &&
                   (toks[sig[k + 2]].kind == Token::Word || toks[sig[k + 2]].kind == Token::Quoted)) {
                k += 2;
            }
            return k;
        }
        return o.kind == Token::Number || o.kind == Token::String ? k : std::string::npos;
    };
    ExactArithmetic arithmetic(in, toks, sig, before, after);
    std::map<std::string, int, std::less<>> markerUses;
    for (size_t k = 0; k < sig.size(); k++) {
        size_t ti = sig[k];
        const Token& t = toks[ti];
        const Token* next = k + 1 < sig.size() ? &toks[sig[k + 1]] : nullptr;
        const Token* prev = k > 0 ? &toks[sig[k - 1]] : nullptr;
        if (!ddl && punctAt(k, ':') && next != nullptr && sig[k + 1] == ti + 1 &&
            (next->kind == Token::Word || next->kind == Token::Number) && !(prev != nullptr && punctAt(k - 1, ':'))) {
            // Each marker is a parameter of its own, as the client counts them; SQLite would make
            // one of every marker of a name. A repeated name is told apart by a suffix that the
            // description drops again.
            std::string name(text(sig[k + 1]));
            int uses = ++markerUses[name];
            if (uses > 1) {
                set(sig[k + 1], name + kMarkerRepeat + std::to_string(uses));
            }
            k++;
            continue;
        }
        if (k == 0 && is(in, t, "EXPLAIN")) {
            if (next && is(in, *next, "PLAN") && k + 2 < sig.size() && is(in, toks[sig[k + 2]], "FOR")) {
                set(ti, "EXPLAIN QUERY PLAN");
                set(sig[k + 1], "");
                set(sig[k + 2], "");
                k += 2;
            } else if (!(next && is(in, *next, "QUERY"))) {
                set(ti, "EXPLAIN QUERY PLAN");
            }
            continue;
        }
        if (t.kind == Token::Word && text(ti).find('#') != std::string_view::npos) {
            // Names such as STATISTIC# are plain words to the system; SQLite needs them quoted.
            std::string quoted(1, '"');
            quoted.append(text(ti)).push_back('"');
            set(ti, quoted);
            continue;
        }
        if (t.kind == Token::Number && significantDigits(text(ti)) > 15) {
            // A unary sign goes inside the text, or it would turn the text into a double again.
            std::string sign;
            if (prev && prev->kind == Token::Punct && (in[prev->start] == '-' || in[prev->start] == '+') &&
                unaryPosition(in, k >= 2 ? &toks[sig[k - 2]] : nullptr)) {
                sign = std::string(1, in[prev->start]);
                set(sig[k - 1], "");
            }
            set(ti, "'" + sign + std::string(text(ti)) + "'");
            continue;
        }
        if ((is(in, t, "DATE") || is(in, t, "TIMESTAMP")) && next && next->kind == Token::String &&
            !(prev && prev->kind == Token::Word && ddl)) {
            std::string_view lit = in.substr(next->start + 1, next->len >= 2 ? next->len - 2 : 0);
            if (r.error.empty() && !validDateText(lit)) {
                r.error = "invalid date string";
                r.errorAt = next->start;
            }
            set(ti, "");
            // Bound dates are kept in the canonical text; a literal written shorter ('2024-01-02',
            // '...:03.5') must be kept the same way, or it would not compare equal to them.
            // A literal with a zone keeps it, as written.
            CodDate d;
            if (plainDateText(lit, d)) {
                set(sig[k + 1], "'" + dateText(d) + "'");
                k++;
            }
            continue;
        }
        if (!ddl && t.kind == Token::Punct && (in[t.start] == '+' || in[t.start] == '-' || in[t.start] == '*' || in[t.start] == '/')) {
            std::string call = arithmetic.rewrite(k);
            if (!call.empty()) {
                set(ti, call);
                continue;
            }
        }
        if (!ddl && t.kind == Token::Punct && in[t.start] == '/' && prev) {
            size_t end = operandEnd(k + 1);
            if (end != std::string::npos) {
                before[sig[k + 1]] = "zts_divisor(" + before[sig[k + 1]];
                after[sig[end]] += ")";
            }
            continue;
        }
        const Token* prev2 = k > 1 ? &toks[sig[k - 2]] : nullptr;
        bool columnType = ddl && t.kind == Token::Word && prev &&
                          (prev->kind == Token::Word || prev->kind == Token::Quoted) && !is(in, *prev, "AS") &&
                          prev2 != nullptr &&
                          (punctAt(k - 2, '(') || punctAt(k - 2, ',') || is(in, *prev2, "ADD") ||
                           is(in, *prev2, "COLUMN")) &&
                          !(next && next->kind == Token::String);
        if (columnType) {
            // The declared type's rules become constraints named after the column, which the errors
            // of a refused row are told apart by.
            std::string col(text(sig[k - 1]));
            std::string bare = prev->kind == Token::Quoted ? col.substr(1, col.size() - 2) : col;
            std::string escaped;
            for (char c : bare) {
                escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
            size_t typeEnd = punctAt(k + 1, '(') ? closeOf(k + 1) : k;
            std::string u = upper(text(ti));
            static const char* const sizedTypes[] = {"VARCHAR", "VARCHAR2", "NVARCHAR", "NVARCHAR2", "CHAR",
                                                     "NCHAR",   "CHARACTER", "STRING", "RAW",      "BINARY",
                                                     "VARBINARY"};
            bool sized = std::any_of(std::begin(sizedTypes), std::end(sizedTypes), [&](const char* n) { return u == n; });
            bool raw = u == "RAW" || u == "BINARY" || u == "VARBINARY";
            if (raw) {
                // No numeric affinity: SQLite would make 12 of the hexadecimal text '0012' before
                // the text reaches the RAW triggers.
                set(ti, std::string(text(ti)) + " BLOB");
            }
            if (sized && typeEnd != k && typeEnd != std::string::npos && toks[sig[k + 2]].kind == Token::Number) {
                bool chars = k + 3 < typeEnd && is(in, toks[sig[k + 3]], "CHAR");
                if (k + 3 < typeEnd && (chars || is(in, toks[sig[k + 3]], "BYTE"))) {
                    set(sig[k + 3], "");  // SQLite's types take numbers only
                }
                if (chars) {
                    // Stored with room for the characters in UTF-8; the type keeps a mark so that
                    // the description gives the length in characters.
                    long n = strtol(std::string(text(sig[k + 2])).c_str(), nullptr, 10);
                    set(sig[k + 2], std::to_string(std::clamp(n, 1L, 16383L) * 4));
                    set(ti, std::string(text(ti)) + " CHARLEN");
                }
                // A RAW column's limit counts the bytes of a hexadecimal text, which a trigger
                // decodes only after the check.
                after[sig[typeEnd]] += " CONSTRAINT \"zts_len:" + escaped + "\" CHECK (length(" +
                                       (chars ? col : raw ? "zts_hex(" + col + ")" : "CAST(" + col + " AS BLOB)") +
                                       ") <= " + std::string(text(sig[k + 2])) + ")";
            } else if (const auto* range = integerRange(u); range != nullptr) {
                // SQLite keeps any integer, and a text that is no number: either would come back
                // cut to the declared width, or as 0. The constraints' names carry the type and
                // the side, for the error's text.
                std::string quotedCol = "\"" + escaped + "\"";  // a name such as STATISTIC# needs the quotes
                // INVISIBLE is kept as a word of the declared type: the constraints go behind it.
                bool invisible = typeEnd + 1 < sig.size() && is(in, toks[sig[typeEnd + 1]], "INVISIBLE");
                size_t at = invisible ? typeEnd + 1 : typeEnd;
                std::string typeName = u == "INT" ? "INTEGER" : u;
                std::string numeric = "typeof(" + quotedCol + ") NOT IN ('integer', 'real') OR " + quotedCol;
                after[sig[at]] += " CONSTRAINT \"zts_int:" + typeName + ":" + escaped + "\" CHECK (zts_is_number(" +
                                  quotedCol + ") AND (" + numeric + " <= " + range->second + ")) CONSTRAINT \"zts_intlo:" +
                                  typeName + ":" + escaped + "\" CHECK (" + numeric + " >= " + range->first + ")";
            } else if (u == "TIMESTAMP" && typeEnd != k && typeEnd != std::string::npos && typeEnd + 1 < sig.size() &&
                       is(in, toks[sig[typeEnd + 1]], "WITH")) {
                // SQLite reads a type's numbers after all of its words only: the digits of a second
                // of TIMESTAMP(p) WITH [LOCAL] TIME ZONE go behind ZONE.
                size_t zone = typeEnd + 1;
                while (zone < sig.size() && zone <= typeEnd + 4 && !is(in, toks[sig[zone]], "ZONE")) {
                    zone++;
                }
                if (zone < sig.size() && zone <= typeEnd + 4) {
                    std::string digits;
                    for (size_t j = k + 1; j <= typeEnd; j++) {
                        digits += text(sig[j]);
                        set(sig[j], "");
                    }
                    after[sig[zone]] += digits;
                }
            } else if ((u == "DATE" || u == "TIMESTAMP") && typeEnd != std::string::npos &&
                       !(typeEnd + 1 < sig.size() && (is(in, toks[sig[typeEnd + 1]], "WITH")))) {
                after[sig[typeEnd]] +=
                    " CONSTRAINT \"zts_date:" + escaped + "\" CHECK (" + col + " IS NULL OR zts_is_date(" + col + "))";
            } else if ((u == "NUMBER" || u == "NUMERIC" || u == "DECIMAL") && typeEnd != std::string::npos) {
                // Texts keep every digit; the collation compares and sorts them as numbers.
                // A declared precision and scale are checked as the value goes in.
                std::string limits;
                if (typeEnd != k && toks[sig[k + 2]].kind == Token::Number) {
                    std::string scale = "0";
                    if (punctAt(k + 3, ',') && k + 4 < typeEnd) {
                        bool minus = punctAt(k + 4, '-');
                        size_t at = k + 4 + (minus ? 1 : 0);
                        if (at < typeEnd && toks[sig[at]].kind == Token::Number) {
                            scale = (minus ? "-" : "") + std::string(text(sig[at]));
                        }
                    }
                    limits = ", " + std::string(text(sig[k + 2])) + ", " + scale;
                }
                set(ti, std::string(text(ti)) + " TEXT");
                after[sig[typeEnd]] += " COLLATE zts_number CONSTRAINT \"zts_num:" + escaped + "\" CHECK (zts_is_number(" +
                                       col + limits + "))";
                continue;
            } else if (u == "JSON") {
                // No numeric affinity: SQLite would make a double of a text such as '1e400' or of
                // a long integer before the text reaches the JSON triggers.
                set(ti, std::string(text(ti)) + " BLOB");
                continue;
            } else if (u == "XMLTYPE") {
                // A document is a text: '123' stays the text it was given.
                set(ti, std::string(text(ti)) + " TEXT");
                continue;
            }
        }
        if (ddl && is(in, t, "PRIMARY") && next && is(in, *next, "KEY") && !punctAt(k + 2, '(')) {
            // A key column is never null, as in the system; SQLite would let it be.
            before[ti] = "NOT NULL " + before[ti];
            continue;
        }
        if (!ddl && (is(in, t, "OFFSET") || is(in, t, "FETCH")) && rowLimit(in, toks, sig, k, set)) {
            continue;
        }
        if (is(in, t, "SYSDATE") || is(in, t, "SYSTIMESTAMP")) {
            set(ti, "strftime('%Y-%m-%d %H:%M:%f','now','localtime')");
            continue;
        }
        if (ddl && (is(in, t, "NUMBER") || is(in, t, "NUMERIC") || is(in, t, "DECIMAL")) && prev &&
            (prev->kind == Token::Word || prev->kind == Token::Quoted) && !is(in, *prev, "AS")) {
            // No numeric affinity: SQLite would turn more than 15 digits into a double.
            set(ti, std::string(text(ti)) + " BLOB");
            continue;
        }
        if ((t.kind == Token::Word || t.kind == Token::Quoted) && next && next->kind == Token::Punct &&
            in[next->start] == '.' && k + 2 < sig.size() &&
            (toks[sig[k + 2]].kind == Token::Word || toks[sig[k + 2]].kind == Token::Quoted)) {
            std::string name(text(ti));
            if (t.kind == Token::Quoted) {
                name = name.substr(1, name.size() - 2);
            }
            bool schema = std::any_of(schemas.begin(), schemas.end(), [&](const std::string& s) {
                return t.kind == Token::Quoted ? s == name : strcasecmp(s.c_str(), name.c_str()) == 0;
            });
            if (schema) {
                set(ti, "");
                set(sig[k + 1], "");
                k += 1;
                continue;
            }
        }
    }
    for (size_t i = 0; i < toks.size(); i++) {
        r.map.emplace_back(r.sql.size(), toks[i].start);
        r.sql += before[i];
        if (replaced[i]) {
            r.sql += repl[i];
        } else {
            r.sql += text(i);
        }
        r.sql += after[i];
    }
    return r;
}

std::vector<std::string> splitStatements(std::string_view sql)
{
    std::vector<std::string> out;
    int depth = 0;
    size_t start = 0;
    for (const Token& t : tokenize(sql)) {
        if (t.kind != Token::Punct) {
            continue;
        }
        char c = sql[t.start];
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (c == ';' && depth <= 0) {
            out.emplace_back(sql.substr(start, t.start - start));
            start = t.start + 1;
        }
    }
    out.emplace_back(sql.substr(start));
    // Drop pieces that hold nothing but blanks and comments.
    std::vector<std::string> kept;
    for (std::string& s : out) {
        bool empty = true;
        for (const Token& t : tokenize(s)) {
            empty = empty && t.kind == Token::Space;
        }
        if (!empty) {
            kept.push_back(std::move(s));
        }
    }
    return kept;
}

void lineColumn(std::string_view text, size_t offset, uint32_t& line, uint32_t& column)
{
    line = 1;
    column = 1;
    for (size_t i = 0; i < offset && i < text.size(); i++) {
        if (text[i] == '\n') {
            line++;
            column = 1;
        } else {
            column++;
        }
    }
}

CodResult intervalFromText(std::string_view s, bool yearToMonth, uint8_t precision, uint8_t fraction, int64_t& out)
{
    CodText text{const_cast<char*>(s.data()), uint32_t(s.size()), 0};
    CodIntervalAssist shape{};
    shape.startElmt = yearToMonth ? CodUint8(YMI_YEAR) : CodUint8(DSI_DAY);
    shape.endElmt = yearToMonth ? CodUint8(YMI_MONTH) : CodUint8(DSI_SECOND);
    shape.precision = precision;
    shape.fraction = fraction;
    if (yearToMonth) {
        CodYMInterval v = 0;
        CodResult rc = codText2YMInterval(&text, UTF8, &shape, &v);
        out = v;
        return rc;
    }
    CodDSInterval v = 0;
    CodResult rc = codText2DSInterval(&text, UTF8, &shape, &v);
    out = v;
    return rc;
}

// SQLite keeps no NaN (it stores NULL) and reads "Inf" as 0, so such values are kept as texts and
// read back here; any other text is read as SQLite reads it.
namespace {
double storedDouble(sqlite3_stmt* stmt, int col, int st)
{
    if (st == SQLITE_TEXT) {
        const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        char* end = nullptr;
        double d = strtod(s, &end);
        if (end != s && *end == '\0' && !std::isfinite(d)) {
            return d;
        }
    }
    return sqlite3_column_double(stmt, col);
}

int bindDouble(sqlite3_stmt* stmt, int idx, double d)
{
    return std::isnan(d) ? sqlite3_bind_text(stmt, idx, "NaN", 3, SQLITE_STATIC) : sqlite3_bind_double(stmt, idx, d);
}
}  // namespace

bool encodeValue(sqlite3_stmt* stmt, int col, const ColType& t, std::vector<uint8_t>& out, std::string& err)
{
    int st = sqlite3_column_type(stmt, col);
    if (st == SQLITE_NULL) {
        out.push_back(255);
        return true;
    }
    switch (t.type) {
    case T_NUMBER: {
        CodNumber n{};
        bool ok;
        if (st == SQLITE_INTEGER) {
            std::string s = std::to_string(sqlite3_column_int64(stmt, col));
            ok = numberFromText(s, n);
        } else if (st == SQLITE_FLOAT) {
            // Only values that arrived as doubles are stored as doubles; 15 digits give them back.
            char buf[64];
            snprintf(buf, sizeof buf, "%.15g", sqlite3_column_double(stmt, col));
            ok = numberFromText(buf, n);
        } else {
            const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            ok = st == SQLITE_TEXT && numberFromText(std::string_view(s, size_t(sqlite3_column_bytes(stmt, col))), n);
        }
        if (!ok) {
            err = "invalid number in column " + std::to_string(col + 1);
            return false;
        }
        // A declared scale shows the value as the column holds it (stored as it came).
        CodNumber rounded = n;
        if (t.precision > 0 && codNumberRound(&rounded, t.precision, t.scale) == 0) {
            n = rounded;
        }
        uint8_t data[24] = {0};
        CodBytes b{data, 0, 0};
        codNumberEncode(&n, &b);
        out.push_back(uint8_t(b.size));
        out.insert(out.end(), data, data + b.size);
        return true;
    }
    case T_BOOL:
    case T_TINYINT:
        putLe(out, uint64_t(sqlite3_column_int64(stmt, col)), 1);
        return true;
    case T_SMALLINT:
        putLe(out, uint64_t(sqlite3_column_int64(stmt, col)), 2);
        return true;
    case T_INTEGER:
        putLe(out, uint64_t(sqlite3_column_int64(stmt, col)), 4);
        return true;
    case T_BIGINT:
    case T_UBIGINT:
        putLe(out, uint64_t(sqlite3_column_int64(stmt, col)), 8);
        return true;
    case T_DS_INTERVAL:
    case T_YM_INTERVAL: {
        int64_t v = sqlite3_column_int64(stmt, col);
        // A text (stored before its column read texts when stored) is read in the widest shape.
        bool ym = t.type == T_YM_INTERVAL;
        if (st == SQLITE_TEXT &&
            intervalFromText(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)), ym, 9, ym ? 0 : 6, v) != 0) {
            codCleanError();
            err = "invalid interval in column " + std::to_string(col + 1);
            return false;
        }
        putLe(out, uint64_t(v), t.type == T_YM_INTERVAL ? 4 : 8);
        return true;
    }
    case T_UTINYINT:
        putLe(out, uint64_t(sqlite3_column_int64(stmt, col)), 1);
        return true;
    case T_USMALLINT:
        putLe(out, uint64_t(sqlite3_column_int64(stmt, col)), 2);
        return true;
    case T_UINTEGER:
        putLe(out, uint64_t(sqlite3_column_int64(stmt, col)), 4);
        return true;
    case T_SHORTTIME: {
        // Microseconds since midnight, from "hh:mi:ss[.ffffff]" or a number.
        int64_t us = sqlite3_column_int64(stmt, col);
        if (st == SQLITE_TEXT) {
            int h = 0, mi = 0, sec = 0;
            char frac[16] = {0};
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
            if (sscanf(text, "%d:%d:%d.%15[0-9]", &h, &mi, &sec, frac) < 3) {
                err = "invalid time in column " + std::to_string(col + 1);
                return false;
            }
            std::string f(frac);
            f.resize(6, '0');
            us = ((int64_t(h) * 60 + mi) * 60 + sec) * 1000000 + int64_t(std::stoul(f));
        }
        putLe(out, uint64_t(us), 8);
        return true;
    }
    case T_TIMESTAMP_TZ: {
        // The stamp, then the zone's offset in minutes: "+hh:mi" after the time, else 0.
        CodDate d;
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        std::string v = st == SQLITE_TEXT ? std::string(text) : std::string();
        int16_t bias = 0;
        size_t sign = v.find_last_of("+-");
        if (sign != std::string::npos && sign > 10 && v.find(':', sign) != std::string::npos) {
            int hh = 0, mm = 0;
            sscanf(v.c_str() + sign + 1, "%d:%d", &hh, &mm);
            bias = int16_t((hh * 60 + mm) * (v[sign] == '-' ? -1 : 1));
            v = v.substr(0, sign);
        }
        if (st != SQLITE_TEXT || !parseDate(v, d)) {
            err = "invalid date in column " + std::to_string(col + 1);
            return false;
        }
        out.push_back(10);
        for (size_t i = 0; i < 8; i++) {
            out.push_back(uint8_t(uint64_t(d) >> (8 * i)));
        }
        out.push_back(uint8_t(uint16_t(bias)));
        out.push_back(uint8_t(uint16_t(bias) >> 8));
        return true;
    }
    case T_FLOAT: {
        float f = float(storedDouble(stmt, col, st));
        uint32_t bits;
        memcpy(&bits, &f, 4);
        putLe(out, bits, 4);
        return true;
    }
    case T_DOUBLE: {
        double d = storedDouble(stmt, col, st);
        uint64_t bits;
        memcpy(&bits, &d, 8);
        putLe(out, bits, 8);
        return true;
    }
    case T_DATE:
    case T_TIMESTAMP:
    case T_TIMESTAMP_LTZ: {
        CodDate d;
        const char* s = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        if (st != SQLITE_TEXT || !parseDate(s, d)) {
            err = "invalid date in column " + std::to_string(col + 1);
            return false;
        }
        putLe(out, uint64_t(d), 8);
        return true;
    }
    default: {
        // Ask for the bytes in the form wanted before their length: the call may convert the value.
        bool binary = t.type == T_RAW || t.type == T_BIT || t.type == T_ROWID;
        const uint8_t* p = binary ? static_cast<const uint8_t*>(sqlite3_column_blob(stmt, col))
                                  : sqlite3_column_text(stmt, col);
        size_t n = size_t(sqlite3_column_bytes(stmt, col));
        if (n > 65535) {
            err = "value of column " + std::to_string(col + 1) + " is too long";
            return false;
        }
        if (n <= 252) {
            out.push_back(uint8_t(n));
        } else {
            out.push_back(253);
            out.push_back(uint8_t(n));
            out.push_back(uint8_t(n >> 8));
        }
        out.insert(out.end(), p, p + n);
        return true;
    }
    }
}

bool bindValue(sqlite3_stmt* stmt, int idx, uint8_t type, bool isNull, const std::string& data, bool big,
               std::string& err, bool bind)
{
    if (idx > sqlite3_bind_parameter_count(stmt)) {
        return true;  // values beyond the markers are ignored
    }
    if (isNull) {
        return !bind || sqlite3_bind_null(stmt, idx) == SQLITE_OK;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    auto fixed = [&](size_t width) {
        if (n != width) {
            err = "parameter " + std::to_string(idx) + " has " + std::to_string(n) + " bytes, expected " +
                  std::to_string(width);
            return false;
        }
        return true;
    };
    auto intOf = [&](bool isSigned) -> int64_t {
        uint64_t v = n == 1 ? p[0] : n == 2 ? getU16(p, big) : n == 4 ? getU32(p, big) : getU64(p, big);
        if (!isSigned) {
            return int64_t(v);
        }
        return n == 1 ? int8_t(v) : n == 2 ? int16_t(v) : n == 4 ? int32_t(v) : int64_t(v);
    };
    // Checked alone, a value is not turned into SQLite's form.
    auto put = [&](auto f) { return bind ? f() : SQLITE_OK; };
    int rc;
    switch (type) {
    case T_BOOL:
    case T_TINYINT:
    case T_UTINYINT:
        if (!fixed(1)) {
            return false;
        }
        rc = put([&] { return sqlite3_bind_int64(stmt, idx, intOf(type != T_UTINYINT)); });
        break;
    case T_SMALLINT:
    case T_USMALLINT:
        if (!fixed(2)) {
            return false;
        }
        rc = put([&] { return sqlite3_bind_int64(stmt, idx, intOf(type == T_SMALLINT)); });
        break;
    case T_INTEGER:
    case T_UINTEGER:
    case T_YM_INTERVAL:
        if (!fixed(4)) {
            return false;
        }
        rc = put([&] { return sqlite3_bind_int64(stmt, idx, intOf(type != T_UINTEGER)); });
        break;
    case T_BIGINT:
    case T_DS_INTERVAL:
    case T_SHORTTIME:
        if (!fixed(8)) {
            return false;
        }
        rc = put([&] { return sqlite3_bind_int64(stmt, idx, intOf(true)); });
        break;
    case T_UBIGINT: {
        if (!fixed(8)) {
            return false;
        }
        uint64_t v = getU64(p, big);
        rc = put([&] {
            return v > uint64_t(INT64_MAX) ? sqlite3_bind_text(stmt, idx, std::to_string(v).c_str(), -1, SQLITE_TRANSIENT)
                                           : sqlite3_bind_int64(stmt, idx, int64_t(v));
        });
        break;
    }
    case T_FLOAT: {
        if (!fixed(4)) {
            return false;
        }
        float f;
        memcpy(&f, p, 4);  // floats travel as the client holds them
        rc = put([&] { return bindDouble(stmt, idx, f); });
        break;
    }
    case T_DOUBLE: {
        if (!fixed(8)) {
            return false;
        }
        double d;
        memcpy(&d, p, 8);
        rc = put([&] { return bindDouble(stmt, idx, d); });
        break;
    }
    case T_NUMBER: {
        CodNumber num{};
        CodBytes b{const_cast<uint8_t*>(p), uint32_t(n), 0};
        char text[128];
        if (codDecodeNumber(&b, &num) != 0 || (bind && codNumber2Str(&num, nullptr, nullptr, text, sizeof text) != 0)) {
            err = "parameter " + std::to_string(idx) + " is not a valid number";
            return false;
        }
        if (!bind) {
            return true;
        }
        std::string s(text);
        bool integral = s.find_first_of(".eE") == std::string::npos;
        int64_t iv;
        if (integral && s.size() <= 18) {
            iv = std::stoll(s);
            rc = sqlite3_bind_int64(stmt, idx, iv);
        } else if (!integral && significantDigits(s) <= 15) {
            rc = sqlite3_bind_double(stmt, idx, std::stod(s));
        } else {
            rc = sqlite3_bind_text(stmt, idx, s.c_str(), -1, SQLITE_TRANSIENT);  // exact digits
        }
        break;
    }
    case T_DATE:
    case T_TIMESTAMP:
    case T_TIMESTAMP_LTZ:
    case T_TIMESTAMP_TZ: {
        if (n != 8 && !(type == T_TIMESTAMP_TZ && n == 10)) {
            err = "parameter " + std::to_string(idx) + " is not a valid date";
            return false;
        }
        rc = put([&] {
            std::string s = dateText(CodDate(getU64(p, big)));
            if (n == 10) {
                // The zone's offset in minutes follows the stamp; kept as the text a literal gives.
                int offset = int16_t(getU16(p + 8, big));
                char zone[16];
                snprintf(zone, sizeof zone, " %c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                         std::abs(offset) % 60);
                s += zone;
            }
            return sqlite3_bind_text(stmt, idx, s.c_str(), -1, SQLITE_TRANSIENT);
        });
        break;
    }
    case T_CHAR:
    case T_VARCHAR:
    case T_NVARCHAR:
        rc = put([&] { return sqlite3_bind_text(stmt, idx, data.data(), int(n), SQLITE_TRANSIENT); });
        break;
    case T_RAW:
    case T_BIT:
    case T_ROWID:
        rc = put([&] { return sqlite3_bind_blob(stmt, idx, data.data(), int(n), SQLITE_TRANSIENT); });
        break;
    default:
        err = "parameter type " + std::to_string(type) + " is not supported";
        return false;
    }
    if (rc != SQLITE_OK) {
        err = sqlite3_errstr(rc);
        return false;
    }
    return true;
}

}  // namespace zts
