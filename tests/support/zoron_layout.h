// Lays out binary JSON documents byte by byte for tests, benchmarks and fuzz seeds, written from
// the format's tables and independent of the library's own code. Small golden documents are
// spelled out as bytes in the tests themselves; this helper builds the large and generated ones.
#ifndef TESTS_SUPPORT_ZORON_LAYOUT_H
#define TESTS_SUPPORT_ZORON_LAYOUT_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zorontest {

using Bytes = std::vector<uint8_t>;

inline void putLE(Bytes& b, uint64_t v, int width)
{
    for (int i = 0; i < width; i++) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

inline Bytes varint(uint32_t v)
{
    Bytes b;
    while (v >= 0x80) {
        b.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    b.push_back(static_cast<uint8_t>(v));
    return b;
}

inline Bytes counted(uint8_t tag, const std::string& s)
{
    Bytes b{tag};
    Bytes n = varint(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), n.begin(), n.end());
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

inline Bytes string(const std::string& s) { return counted(3, s); }
inline Bytes binary(const std::string& s) { return counted(13, s); }
inline Bytes null() { return Bytes{6}; }
inline Bytes boolean(bool v) { return Bytes{5, static_cast<uint8_t>(v ? 1 : 0)}; }

inline Bytes fixed(uint8_t tag, uint64_t v, int width)
{
    Bytes b{tag};
    putLE(b, v, width);
    return b;
}

inline Bytes tinyint(int8_t v) { return fixed(7, static_cast<uint8_t>(v), 1); }
inline Bytes smallint(int16_t v) { return fixed(8, static_cast<uint16_t>(v), 2); }
inline Bytes integer(int32_t v) { return fixed(9, static_cast<uint32_t>(v), 4); }
inline Bytes bigint(int64_t v) { return fixed(10, static_cast<uint64_t>(v), 8); }

inline Bytes dbl(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return fixed(12, bits, 8);
}

// A number payload of raw stored bytes.
inline Bytes number(const Bytes& stored)
{
    Bytes b{4, static_cast<uint8_t>(stored.size())};
    b.insert(b.end(), stored.begin(), stored.end());
    return b;
}

// A number payload with all 16 coefficient bytes: the general shape (flags 0, exponent 0), or the
// 20-byte record form with exponent 0.
inline Bytes wideNumber(unsigned __int128 coefficient, bool record)
{
    Bytes stored = record ? Bytes{} : Bytes{0, 0};
    for (int i = 0; i < 16; i++) {
        stored.push_back(static_cast<uint8_t>(coefficient >> (8 * i)));
    }
    if (record) {
        stored.insert(stored.end(), {0, 0, 0, 0});
    }
    return number(stored);
}

// A number payload in the 20-byte record form: coefficient digits x 10^exp, with the sign.
inline Bytes decimal(const std::string& digits, int exp, bool negative)
{
    unsigned __int128 c = 0;
    for (char d : digits) {
        c = c * 10 + static_cast<unsigned>(d - '0');
    }
    Bytes stored;
    for (int i = 0; i < 16; i++) {
        stored.push_back(static_cast<uint8_t>(c >> (8 * i)));
    }
    stored.push_back(negative ? 1 : 0);
    stored.push_back(0);
    putLE(stored, static_cast<uint16_t>(exp), 2);
    return number(stored);
}

// The positional text of digits x 10^exp (digits without leading zeros and, when exp < 0,
// ending in a non-zero digit): never an exponent, "0" before a leading point.
inline std::string positional(const std::string& digits, int exp, bool negative)
{
    std::string out = negative ? "-" : "";
    const int point = static_cast<int>(digits.size()) + exp;  // integer digits when positive
    if (exp >= 0) {
        out += digits + std::string(static_cast<size_t>(exp), '0');
    } else if (point > 0) {
        out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    } else {
        out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    }
    return out;
}

// The extended text of a number given by its plain text: an integral value within 64 bits as a
// BIGINT is written (wrapped as "$numberLong" beyond 2^53 - 1), every other one as "$numberDecimal".
inline std::string extendedNumber(const std::string& plain, bool integral)
{
    const bool negative = !plain.empty() && plain[0] == '-';
    const std::string digits = plain.substr(negative ? 1 : 0);
    if (integral && digits.size() <= 19) {
        __int128 v = 0;
        for (char d : digits) {
            v = v * 10 + (d - '0');
        }
        if (v <= (static_cast<__int128>(1) << 63) - (negative ? 0 : 1)) {
            return v <= 9007199254740991 ? plain : "{\"$numberLong\":\"" + plain + "\"}";
        }
    }
    return "{\"$numberDecimal\":\"" + plain + "\"}";
}

// 10^38, the largest coefficient a number has.
constexpr unsigned __int128 kPow38 = static_cast<unsigned __int128>(10000000000000000000ULL) * 10000000000000000000ULL;

// A byte of a string as JSON text writes it: the short escapes, \u00XX for the other control
// bytes and 0x7F, '/' escaped only where solidus says so.
inline std::string escapedByte(unsigned char c, bool solidus)
{
    switch (c) {
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\f': return "\\f";
        case '\r': return "\\r";
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '/': return solidus ? "\\/" : "/";
        default: break;
    }
    if (c < 0x20 || c == 0x7F) {
        const char* hex = "0123456789ABCDEF";
        return std::string("\\u00") + hex[c >> 4] + hex[c & 15];
    }
    return std::string(1, static_cast<char>(c));
}

inline std::string escapedText(const std::string& s, bool solidus)
{
    std::string out;
    for (unsigned char c : s) {
        out += escapedByte(c, solidus);
    }
    return out;
}

// Integers with the texts printf gives them: every digit count, one either side of each power of
// ten, both signs, the edges of 32 bits and of four-digit groups, and the ends of the 64-bit range.
inline std::vector<std::pair<int64_t, std::string>> integerTexts()
{
    std::vector<int64_t> values = {0,          4294967295LL, 4294967296LL, -4294967295LL, -4294967296LL,
                                   -4294967297LL, 2147483648LL, -2147483648LL, 12345678,   102030405,
                                   1000020003, INT64_MAX,    INT64_MIN,    INT64_MIN + 1};
    for (int64_t p = 1;; p *= 10) {
        for (int64_t v : {p - 1, p, p + 1}) {
            values.push_back(v);
            values.push_back(-v);
        }
        if (p > INT64_MAX / 10) {
            break;
        }
    }
    std::vector<std::pair<int64_t, std::string>> out;
    for (int64_t v : values) {
        out.emplace_back(v, std::to_string(v));
    }
    return out;
}

// Bytes the escape rules treat apart, and plain ones next to them in value.
inline constexpr unsigned char kSpecialBytes[] = {0x00, 0x01, 0x08, 0x0A, 0x1F, 0x20, '"', '/', '.', '0',
                                                  '[',  '\\', ']',  0x7E, 0x7F, 0x80, 0xC3, 0xFF};

// f(s) for each text of 0 to maxLen bytes 'k' with one special byte at each place, or none.
template <typename F>
void forEachOneSpecialText(size_t maxLen, F f)
{
    for (size_t len = 0; len <= maxLen; len++) {
        for (size_t at = 0; at <= len; at++) {
            for (unsigned char c : kSpecialBytes) {
                std::string s(len, 'k');
                if (at < len) {
                    s[at] = static_cast<char>(c);
                }
                f(s);
                if (at == len) {
                    break;  // the text without one is the same whatever the byte
                }
            }
        }
    }
}

inline bool keyLess(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size();
    }
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// Members in push order; the offset table is sorted by key (shorter first, then bytes).
inline Bytes object(const std::vector<std::pair<std::string, Bytes>>& members)
{
    const uint32_t count = static_cast<uint32_t>(members.size());
    Bytes records;
    std::vector<std::pair<std::string, uint32_t>> offsets;
    for (const auto& [key, value] : members) {
        offsets.emplace_back(key, 2 + 4 * count + static_cast<uint32_t>(records.size()));
        putLE(records, key.size(), 2);
        records.insert(records.end(), key.begin(), key.end());
        records.insert(records.end(), value.begin(), value.end());
    }
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) { return keyLess(a.first, b.first); });
    Bytes b{1};
    putLE(b, 2 + 4 * count + records.size(), 4);
    putLE(b, count, 2);
    for (const auto& o : offsets) {
        putLE(b, o.second, 4);
    }
    b.insert(b.end(), records.begin(), records.end());
    return b;
}

// Elements are complete values; bool, null, tinyint, smallint, integer and float go into the entry.
inline Bytes array(const std::vector<Bytes>& elements)
{
    const uint32_t count = static_cast<uint32_t>(elements.size());
    Bytes entries;
    Bytes values;
    for (const Bytes& e : elements) {
        uint8_t tag = e[0];
        uint32_t word = 0;
        switch (tag) {
            case 5:
            case 7:
                word = static_cast<uint32_t>(static_cast<int32_t>(tag == 7 ? static_cast<int8_t>(e[1]) : e[1]));
                break;
            case 6:
                break;
            case 8:
                word = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(e[1] | (e[2] << 8))));
                break;
            case 9:
            case 11:
                word = e[1] | (e[2] << 8) | (e[3] << 16) | (static_cast<uint32_t>(e[4]) << 24);
                break;
            default:
                word = 2 + 5 * count + static_cast<uint32_t>(values.size());
                values.insert(values.end(), e.begin(), e.end());
                break;
        }
        entries.push_back(tag);
        putLE(entries, word, 4);
    }
    Bytes b{2};
    putLE(b, 2 + entries.size() + values.size(), 4);
    putLE(b, count, 2);
    b.insert(b.end(), entries.begin(), entries.end());
    b.insert(b.end(), values.begin(), values.end());
    return b;
}

}  // namespace zorontest

#endif  // TESTS_SUPPORT_ZORON_LAYOUT_H
