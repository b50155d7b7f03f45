/*
 * zts_json.cpp
 *    JSON text to binary JSON for JSON columns.
 *
 * Written from the document layout and the text grammar alone; the layout helpers are the test
 * tree's own, never the client library's builders.
 */
#include "zts_json.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "support/zoron_layout.h"
#include "zts_convert.h"
#include "zts_sql.h"

namespace zts {
namespace {

using zorontest::Bytes;

// Turns JSON text into the binary document in one forward pass, without an intermediate tree of
// the text. fnJson offers this to SQL and calls jsonToBinary, which runs a TextReader over the
// text and then checks the size of the result. Inside the reader, next() cuts tokens and value()
// builds the bytes of one value, recursing through array() and object(); numbers go through
// numberOf and storedNumber. The read position, line and depth are shared by all these steps. A
// step that returns false has already filled in the ColumnFault, so callers just pass the false
// up.
constexpr uint32_t kErrJsonSyntax = 712;
constexpr uint32_t kErrNesting = 710;
constexpr uint32_t kErrTooManyChildren = 713;
constexpr uint32_t kErrTooBig = 704;
constexpr uint32_t kErrStringTooLong = 705;
constexpr uint32_t kErrNumericOverflow = 12;
constexpr uint32_t kErrNumberTooSmall = 24;
// In bytes of the finished binary document, not of the text.
constexpr size_t kMaxDocument = 33554432;
constexpr size_t kMaxString = 268435455;
constexpr uint32_t kMaxDepth = 100;
// For an object this counts distinct keys.
constexpr size_t kMaxChildren = 65535;

enum class Tok { OpenObject, CloseObject, OpenArray, CloseArray, Comma, Colon, String, Number, True, False, Null };

// One token is reused across calls of next(), which clears the text first, so a caller that needs
// the text later must take it before reading on.
struct Token {
    Tok kind = Tok::Null;
    std::string text;  // a string's decoded bytes, or a number as written
};

// The map in object() uses this order both to sort members and to decide that two keys are the
// same.
struct KeyLess {
    bool operator()(const std::string& a, const std::string& b) const { return zorontest::keyLess(a, b); }
};

bool digit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// White space of the POSIX locale but the line feed, which the reader counts.
bool blank(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Gives -1 for anything else. Setting bit 0x20 folds A-F to a-f; digits are tested first because
// the folding would also turn some control characters into digits.
int hexDigit(uint8_t c)
{
    if (digit(c)) {
        return c - '0';
    }
    c = uint8_t(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Three bytes are enough, since the caller passes four hex digits at most and has refused
// surrogates. U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, uint32_t u)
{
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

/*
 * A number's stored form: 1 or 2 bytes for a small non-negative integer, else flags (sign,
 * exponent negative), the exponent's magnitude and the coefficient's bytes, low byte first.
 */
Bytes storedNumber(bool negative, unsigned __int128 coef, int exp)
{
    // Zero has no coefficient bytes in the loop below, so it gets its one-byte form here.
    if (coef == 0) {
        return {0};
    }
    Bytes bytes;
    for (unsigned __int128 c = coef; c != 0; c >>= 8) {
        bytes.push_back(uint8_t(c));
    }
    // Small values are multiplied out: coefficient 25 with exponent 1 is the single byte 250, and
    // 3 with exponent 2 is 300, stored as 2C 01. A product that needs more than two bytes falls
    // through to the long form, which has at least three bytes and so cannot be mistaken for a
    // short one.
    if (bytes.size() <= 2 && !negative && exp >= 0 && exp <= 5) {
        unsigned __int128 v = coef;
        for (int i = 0; i < exp; i++) {
            v *= 10;
        }
        if (v < 256) {
            return {uint8_t(v)};
        }
        if (v < 65536) {
            return {uint8_t(v), uint8_t(v >> 8)};
        }
    }
    // -1.5 arrives as coefficient 15 and exponent -1 and becomes 03 01 0F. The range checks in
    // numberOf keep the magnitude of the exponent within one byte.
    Bytes out = {uint8_t((negative ? 1 : 0) | (exp < 0 ? 2 : 0)), uint8_t(exp < 0 ? -exp : exp)};
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// The decimal number of a JSON number text (the grammar has checked its form).
bool numberOf(std::string_view t, Bytes& stored, ColumnFault& fault)
{
    size_t i = 0;
    bool negative = t[i] == '-';
    i += negative ? 1 : 0;
    std::string digits;
    while (i < t.size() && digit(uint8_t(t[i]))) {
        digits += t[i++];
    }
    std::string fraction;
    if (i < t.size() && t[i] == '.') {
        for (i++; i < t.size() && digit(uint8_t(t[i])); i++) {
            fraction += t[i];
        }
    }
    // Done before the exponent is worked out from the fraction's length, so 1.500 and 1.5 both
    // give digits 15 and exponent -1.
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    digits += fraction;
    // Leading zeros go, so that the digit count below means significant digits: 0.05 leaves 5 with
    // exponent -2.
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) {
        stored = {0};  // zero, whatever its sign and exponent
        return true;
    }
    digits.erase(0, lead);
    long written = 0;
    if (i < t.size()) {  // 'e' or 'E'
        // The grammar guarantees a digit after the letter and its optional sign, so the reads of
        // t[i] stay inside the text.
        i++;
        bool expNegative = t[i] == '-';
        i += t[i] == '-' || t[i] == '+' ? 1 : 0;
        // Leading zeros of the exponent do not count toward the three-digit limit; the last digit
        // is kept, so 1e000 still reads as 0.
        while (i + 1 < t.size() && t[i] == '0') {
            i++;
        }
        // Judged by length alone, before strtol: 1e1000 overflows and 1e-1000 is too small,
        // whatever the digits in front.
        if (t.size() - i > 3) {
            fault = expNegative ? ColumnFault{kErrNumberTooSmall, "value is less than NUMBER allowed"}
                                : ColumnFault{kErrNumericOverflow, "numeric overflow"};
            return false;
        }
        written = strtol(std::string(t.substr(i)).c_str(), nullptr, 10) * (expNegative ? -1 : 1);
    }
    // The digits are now a whole number, so each fraction digit lowers the exponent: 12.34e5 is
    // 1234 with exponent 3.
    long exp = written - long(fraction.size());
    if (digits.size() > 38) {
        // 38 digits kept, rounded half up by the next one.
        bool up = digits[38] >= '5';
        // Every digit cut off raises the exponent by one, which keeps the magnitude.
        exp += long(digits.size()) - 38;
        digits.resize(38);
        // Carries from the 38th digit leftward: a 9 turns to 0 and passes the carry on, any other
        // digit absorbs it and ends the loop.
        for (size_t k = 38; up && k-- > 0;) {
            up = digits[k] == '9';
            digits[k] = up ? '0' : char(digits[k] + 1);
        }
        // A carry still left means all 38 digits were 9. They become 1 and 37 zeros, with the
        // exponent one higher to make up for the digit dropped.
        if (up) {
            digits.resize(37);
            digits.insert(digits.begin(), '1');
            exp += 1;
        }
    }
    // A very long text can push the exponent far out; the clamp makes it fit an int, and clamped
    // values still fail the range checks below.
    exp = std::clamp(exp, -32768L, 32767L);
    long size = long(digits.size());
    // exp + size is the position of the decimal point, so the value lies below ten to that power.
    // 1e125 gives 126 and passes, 1e126 does not; at the other end 1e-130 passes and 1e-131 is
    // refused.
    if (exp + size > 126) {
        fault = {kErrNumericOverflow, "numeric overflow"};
        return false;
    }
    if (exp + size < -129) {
        fault = {kErrNumberTooSmall, "value is less than NUMBER allowed"};
        return false;
    }
    // At most 38 digits, which fit in 128 bits.
    unsigned __int128 coef = 0;
    for (char c : digits) {
        coef = coef * 10 + unsigned(c - '0');
    }
    // A fraction carries no trailing zero digits.
    while (exp < 0 && coef % 10 == 0) {
        // 1000e-2 goes from 1000 with exponent -2 to 10 with exponent 0. The loop stops at
        // exponent 0, so whole numbers keep their trailing zeros in the coefficient.
        coef /= 10;
        exp++;
    }
    stored = storedNumber(negative, coef, int(exp));
    return true;
}

// Reads one text once: position, line and depth are never reset. It keeps only a view of the text
// and a reference to the fault, so both must outlive it.
class TextReader {
public:
    TextReader(std::string_view src, ColumnFault& fault) : src_(src), fault_(fault) {}

    bool document(Bytes& out)
    {
        Token t;
        if (!next(t) || !value(t, out)) {
            return false;
        }
        // White space is skipped here rather than with next(), which treats the end of the text as
        // a fault.
        while (at_ < src_.size()) {
            uint8_t c = uint8_t(src_[at_++]);
            if (c == '\n') {
                newLine();
            } else if (!blank(c)) {
                return syntax("trailing characters");
            }
        }
        return true;
    }

private:
    // The column is the number of bytes read on the current line, so callers consume the offending
    // byte first to make the column point at it. For {x the fault is at column 2. It counts bytes,
    // not characters.
    bool syntax(const char* what)
    {
        char buf[160];
        snprintf(buf, sizeof buf, "JSON syntax error at line %u column %u: %s", line_, unsigned(at_ - lineStart_), what);
        fault_ = {kErrJsonSyntax, buf};
        return false;
    }

    // Moves to the end first, so the column reported is that of the last byte.
    bool atEnd(const char* what)
    {
        at_ = src_.size();
        return syntax(what);
    }

    // Call this only after the line feed has been consumed, as the next line starts at the current
    // position.
    void newLine()
    {
        line_++;
        lineStart_ = at_;
    }

    // Skips white space and reads one token. Running out of text is a fault, so call it only where
    // the grammar needs another token.
    bool next(Token& t)
    {
        t.text.clear();
        while (at_ < src_.size()) {
            uint8_t c = uint8_t(src_[at_++]);
            switch (c) {
            case '\n':
                newLine();
                continue;
            case '{':
                t.kind = Tok::OpenObject;
                return true;
            case '}':
                t.kind = Tok::CloseObject;
                return true;
            case '[':
                t.kind = Tok::OpenArray;
                return true;
            case ']':
                t.kind = Tok::CloseArray;
                return true;
            case ',':
                t.kind = Tok::Comma;
                return true;
            case ':':
                t.kind = Tok::Colon;
                return true;
            case '"':
                t.kind = Tok::String;
                return string(t.text);
            case 'f':
                t.kind = Tok::False;
                return literal("alse");
            case 't':
                t.kind = Tok::True;
                return literal("rue");
            case 'n':
                t.kind = Tok::Null;
                return literal("ull");
            default:
                if (c == '-' || digit(c)) {
                    t.kind = Tok::Number;
                    return number(t.text);
                }
                if (blank(c)) {
                    continue;
                }
                return syntax("invalid character");
            }
        }
        return syntax("EOF while parsing a value");
    }

    // The rest of true, false or null, in either case after the first letter.
    bool literal(std::string_view tail)
    {
        // Checked before comparing, so the loop cannot read past the end.
        if (src_.size() - at_ < tail.size()) {
            return atEnd("EOF while parsing a value");
        }
        for (size_t i = 0; i < tail.size(); i++) {
            // Bit 0x20 folds upper case, so tRUE is accepted; True is not, because next() matches
            // the first letter in lower case only.
            if (uint8_t(src_[at_ + i] | 0x20) != uint8_t(tail[i])) {
                // The position has not moved past the first letter, so that is the column
                // reported.
                return syntax("ident expected");
            }
        }
        at_ += tail.size();
        return true;
    }

    // Starts after the opening quote and ends after the closing one, adding the decoded bytes to
    // out.
    bool string(std::string& out)
    {
        for (;;) {
            if (at_ >= src_.size()) {
                return atEnd("EOF while parsing a string");
            }
            uint8_t c = uint8_t(src_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) {
                    return false;
                }
            } else if (c < 0x20) {
                // A raw line feed is counted before the fault is made, so it is reported at column
                // 0 of the following line.
                if (c == '\n') {
                    newLine();
                }
                return syntax("control character (\\\\u0000-\\\\u001F) found while parsing a string");
            } else if (c < 0x80) {
                out += char(c);
            } else if (!utf8(out)) {
                return false;
            }
        }
    }

    /*
     * A raw character from 0x80 up (its first byte already read): the server's parser takes only
     * well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF), as a document's
     * string must be readable text; the first byte that breaks the sequence is reported.
     */
    bool utf8(std::string& out)
    {
        size_t start = at_ - 1;
        uint8_t c = uint8_t(src_[start]);
        // The number of bytes still to come. Zero marks a byte that cannot start a sequence: a
        // continuation byte, C0 or C1, or anything from F5 up.
        size_t need = c < 0xC2 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF5 ? 3 : 0;
        // Only the second byte has special bounds: the raised lower ones after E0 and F0 shut out
        // overlong forms, the lowered upper ones after ED and F4 shut out surrogates and values
        // past U+10FFFF.
        uint8_t lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        uint8_t hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        if (need == 0) {
            return syntax("invalid character");
        }
        for (size_t k = 1; k <= need; k++) {
            if (start + k >= src_.size()) {
                return atEnd("EOF while parsing a string");  // cut by the end: the string never ends
            }
            uint8_t b = uint8_t(src_[start + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                // Steps past the bad byte so that the column names it.
                at_ = start + k + 1;
                return syntax("invalid character");
            }
        }
        // Appended only once the whole sequence has passed, so out never holds part of a
        // character.
        out.append(src_.substr(start, need + 1));
        at_ = start + need + 1;
        return true;
    }

    bool escape(std::string& out)
    {
        if (at_ >= src_.size()) {
            return atEnd("EOF while parsing a string");
        }
        uint8_t e = uint8_t(src_[at_++]);
        // Pairs of the letter after the backslash and the byte it stands for. The loop bound
        // leaves out the terminating zero.
        static const char singles[] = "\"\"//\\\\b\bf\fn\nr\rt\t";
        for (size_t i = 0; i + 1 < sizeof singles; i += 2) {
            if (e == uint8_t(singles[i])) {
                out += singles[i + 1];
                return true;
            }
        }
        if (e != 'u') {
            return syntax("invalid escape char found");
        }
        // Guarantees that the four reads below stay inside the text.
        if (src_.size() - at_ < 4) {
            return atEnd("EOF while parsing a string");
        }
        uint32_t u = 0;
        for (int i = 0; i < 4; i++) {
            int h = hexDigit(uint8_t(src_[at_++]));
            if (h < 0) {
                return syntax("invalid escape char found");
            }
            u = u << 4 | uint32_t(h);
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            return syntax("invalid escape char found");  // pairs are not combined
        }
        appendUtf8(out, u);
        return true;
    }

    // The number's text, from its first byte (already read) to its last.
    bool number(std::string& out)
    {
        size_t start = at_ - 1;
        auto digits = [&] {
            while (at_ < src_.size() && digit(uint8_t(src_[at_]))) {
                at_++;
            }
        };
        // At least one digit must come next.
        auto needDigit = [&] {
            if (at_ >= src_.size()) {
                return atEnd("EOF while parsing a value");
            }
            // The byte is consumed even when it is wrong, for the column, and the code after a
            // minus sign relies on finding the digit just behind the position.
            if (!digit(uint8_t(src_[at_++]))) {
                return syntax("invalid number");
            }
            return true;
        };
        uint8_t c = uint8_t(src_[start]);
        if (c == '-') {
            if (!needDigit()) {
                return false;
            }
            c = uint8_t(src_[at_ - 1]);
        }
        // A leading zero must stand alone: 0.5 is a number, while 01 fails at its second digit.
        if (c == '0') {
            if (at_ < src_.size() && digit(uint8_t(src_[at_]))) {
                at_++;
                return syntax("invalid number");
            }
        } else {
            digits();
        }
        if (at_ < src_.size() && src_[at_] == '.') {
            at_++;
            if (!needDigit()) {
                return false;
            }
            digits();
        }
        if (at_ < src_.size() && (src_[at_] == 'e' || src_[at_] == 'E')) {
            at_++;
            if (at_ < src_.size() && (src_[at_] == '+' || src_[at_] == '-')) {
                at_++;
            }
            if (!needDigit()) {
                return false;
            }
            digits();
        }
        // Stops at the first byte that cannot continue the number and leaves it unread. For 1x the
        // number is 1, and the x is refused by whatever reads next.
        out.assign(src_.substr(start, at_ - start));
        return true;
    }

    // Builds the value that starts with the token t, which the caller has already read, and for a
    // container reads on to its closing bracket.
    bool value(const Token& t, Bytes& out)
    {
        switch (t.kind) {
        case Tok::String:
            if (t.text.size() > kMaxString) {
                fault_ = {kErrStringTooLong, "zoron string is too long, length: " + std::to_string(t.text.size())};
                return false;
            }
            out = zorontest::string(t.text);
            return true;
        case Tok::Number: {
            Bytes stored;
            if (!numberOf(t.text, stored, fault_)) {
                return false;
            }
            out = zorontest::number(stored);
            return true;
        }
        case Tok::True:
        case Tok::False:
            out = zorontest::boolean(t.kind == Tok::True);
            return true;
        case Tok::Null:
            out = zorontest::null();
            return true;
        case Tok::OpenArray:
        case Tok::OpenObject: {
            // Also bounds the recursion: 100 open containers are accepted, the 101st is refused.
            if (++depth_ > kMaxDepth) {
                fault_ = {kErrNesting, "nesting too deeply"};
                return false;
            }
            bool ok = t.kind == Tok::OpenArray ? array(out) : object(out);
            // Lowered again on leaving, so siblings do not add up: [[],[]] reaches depth 2, not 3.
            depth_--;
            return ok;
        }
        // A closing bracket, comma or colon where a value must stand. The trailing comma in [1,]
        // ends here.
        default:
            return syntax("invalid character");
        }
    }

    bool tooManyChildren()
    {
        fault_ = {kErrTooManyChildren, "too many children in the current object or array"};
        return false;
    }

    bool array(Bytes& out)
    {
        std::vector<Bytes> items;
        Token t;
        if (!next(t)) {
            return false;
        }
        // A closing bracket is accepted only directly after the opening one or after a value.
        if (t.kind != Tok::CloseArray) {
            for (;;) {
                Bytes v;
                if (!value(t, v)) {
                    return false;
                }
                // Tested after the value is read, so a fault inside the first element over the
                // limit is reported instead of the count.
                if (items.size() >= kMaxChildren) {
                    return tooManyChildren();
                }
                items.push_back(std::move(v));
                if (!next(t)) {
                    return false;
                }
                if (t.kind == Tok::CloseArray) {
                    break;
                }
                if (t.kind != Tok::Comma) {
                    return syntax("`,` or `]` expected");
                }
                if (!next(t)) {
                    return false;
                }
            }
        }
        out = zorontest::array(items);
        return true;
    }

    // Members kept in key order; of a key given twice the last value stands.
    bool object(Bytes& out)
    {
        std::map<std::string, Bytes, KeyLess> members;
        Token t;
        if (!next(t)) {
            return false;
        }
        if (t.kind != Tok::CloseObject) {
            for (;;) {
                // Also catches a trailing comma, as in {"a":1,}, where the closing brace arrives
                // in place of a key.
                if (t.kind != Tok::String) {
                    return syntax("key must be a string");
                }
                std::string key = std::move(t.text);
                if (!next(t)) {
                    return false;
                }
                if (t.kind != Tok::Colon) {
                    return syntax("`:` expected");
                }
                Bytes v;
                if (!next(t) || !value(t, v)) {
                    return false;
                }
                auto found = members.find(key);
                // Replacing a value adds no member, so a repeated key is accepted even in a full
                // object. {"a":1,"a":2} keeps 2.
                if (found != members.end()) {
                    found->second = std::move(v);
                } else if (members.size() >= kMaxChildren) {
                    return tooManyChildren();
                } else {
                    members.emplace(std::move(key), std::move(v));
                }
                if (!next(t)) {
                    return false;
                }
                if (t.kind == Tok::CloseObject) {
                    break;
                }
                if (t.kind != Tok::Comma) {
                    return syntax("`,` or `}` expected");
                }
                if (!next(t)) {
                    return false;
                }
            }
        }
        // Walks the map in key order. The values are moved out; the keys are const in a map and
        // get copied.
        std::vector<std::pair<std::string, Bytes>> ordered(std::make_move_iterator(members.begin()),
                                                           std::make_move_iterator(members.end()));
        out = zorontest::object(ordered);
        return true;
    }

    std::string_view src_;
    ColumnFault& fault_;
    // Index of the next unread byte; the current token's last byte lies just before it.
    size_t at_ = 0;
    uint32_t line_ = 1;
    size_t lineStart_ = 0;
    // Arrays and objects now open.
    uint32_t depth_ = 0;
};

void fnJson(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    int type = sqlite3_value_type(argv[0]);
    // NULL stays NULL, and a blob is handed back as it is, without any check of its contents.
    if (type == SQLITE_NULL || type == SQLITE_BLOB) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    // Must come before sqlite3_value_bytes, which then gives the length of this UTF-8 text. A SQL
    // number is converted to text here, so 5 is read as the JSON number 5.
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    std::string doc;
    ColumnFault fault;
    if (!jsonToBinary(std::string_view(text ? text : "", size_t(sqlite3_value_bytes(argv[0]))), doc, fault)) {
        std::string msg = columnFaultText(fault);
        sqlite3_result_error(ctx, msg.c_str(), int(msg.size()));
        return;
    }
    // doc is local, so SQLite has to take its own copy.
    sqlite3_result_blob64(ctx, doc.data(), doc.size(), SQLITE_TRANSIENT);
}

}  // namespace

// doc is written only on success; on a fault it keeps what it held.
bool jsonToBinary(std::string_view text, std::string& doc, ColumnFault& fault)
{
    Bytes out;
    if (!TextReader(text, fault).document(out)) {
        return false;
    }
    // The size is known only once the document is built, so the limit does not cap the memory used
    // while reading.
    if (out.size() > kMaxDocument) {
        fault = {kErrTooBig, "zoron exceeds max size(" + std::to_string(kMaxDocument) + ")"};
        return false;
    }
    doc.assign(out.begin(), out.end());
    return true;
}

void registerJsonFunction(sqlite3* db)
{
    // Deterministic holds because the result depends on the argument alone. The registration
    // belongs to this connection, so each one that uses zts_json needs it.
    sqlite3_create_function(db, "zts_json", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, fnJson,
                            nullptr, nullptr);
}

}  // namespace zts
