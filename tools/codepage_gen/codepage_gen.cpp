/*
 * codepage_gen.cpp
 *    Writes the five code-page files (iso88591, gbk, ucs, pinyin.sort, gb18030) at build time.
 *
 *    codepage_gen OUT_DIR UNIHAN_READINGS[.bz2]
 *
 * Unicode mappings come from the C library's iconv converters, case pairs from its wide case
 * mapping in the C.UTF-8 locale, and the pinyin order from the kMandarin readings of the Unihan
 * database (Unihan_Readings.txt). The file format is the one the code-page loader reads.
 */
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kNone = 0xFFFFFFFF;

[[noreturn]] void die(const std::string& what)
{
    fprintf(stderr, "codepage_gen: %s\n", what.c_str());
    exit(1);
}

void put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; k++) {
        b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

struct Page {
    uint8_t type = 0;  // 0 charset, 1 sort
    uint8_t dim = 0;
    uint8_t wordWidth = 0;
    const char* name = "";
    uint16_t id = 0;
    // case-fold index, case-fold map, to-Unicode index, to-Unicode map, from-Unicode index, map
    Bytes tables[6];
};

void writePage(const std::string& path, const Page& p)
{
    Bytes head(128, 0);
    head[0] = p.type;
    head[1] = 2;  // version
    head[2] = 0;  // little-endian
    strncpy(reinterpret_cast<char*>(head.data()) + 4, p.name, 59);
    put16(head, 64, p.id);
    head[66] = p.dim;
    head[67] = p.wordWidth;
    for (int t = 0; t < 6; t++) {
        put32(head, 68 + 4 * t, static_cast<uint32_t>(p.tables[t].size()));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        die("cannot write " + path);
    }
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    for (const Bytes& t : p.tables) {
        out.write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size()));
    }
    if (!out) {
        die("short write to " + path);
    }
}

// One iconv converter; each call converts exactly one character or fails.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            die(std::string("iconv cannot convert ") + from + " to " + to);
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool run(const uint8_t* in, size_t n, uint8_t* out, size_t cap, size_t* written)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* ip = reinterpret_cast<char*>(const_cast<uint8_t*>(in));
        size_t il = n;
        char* op = reinterpret_cast<char*>(out);
        size_t ol = cap;
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) {
            return false;
        }
        *written = cap - ol;
        return true;
    }

private:
    iconv_t cd_;
};

// Bytes of a set to one code point, and back.
struct Charset {
    Converter toUni;
    Converter fromUni;
    explicit Charset(const char* name) : toUni("UTF-32LE", name), fromUni(name, "UTF-32LE") {}

    uint32_t decode(const uint8_t* p, size_t n)
    {
        uint8_t out[16];
        size_t w = 0;
        if (!toUni.run(p, n, out, sizeof(out), &w) || w != 4) {
            return kNone;
        }
        return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    }

    // The bytes of a code point as a big-endian number and their count (0: no mapping).
    uint32_t encode(uint32_t cp, int* len)
    {
        uint8_t in[4] = {static_cast<uint8_t>(cp), static_cast<uint8_t>(cp >> 8), static_cast<uint8_t>(cp >> 16),
                         static_cast<uint8_t>(cp >> 24)};
        uint8_t out[16];
        size_t w = 0;
        *len = 0;
        if (!fromUni.run(in, 4, out, sizeof(out), &w) || w == 0 || w > 4) {
            return 0;
        }
        uint32_t v = 0;
        for (size_t k = 0; k < w; k++) {
            v = (v << 8) | out[k];
        }
        *len = static_cast<int>(w);
        return v;
    }
};

locale_t gLocale;

uint32_t upperOf(uint32_t cp)
{
    return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(cp), gLocale));
}

uint32_t lowerOf(uint32_t cp)
{
    return static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), gLocale));
}

bool isSurrogate(uint32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

// ---- ISO-8859-1: one byte, direct tables ----

Page iso88591()
{
    Charset cs("ISO-8859-1");
    Page p;
    p.dim = 1;
    p.wordWidth = 1;
    p.name = "ISO-8859-1";
    p.id = 0;
    Bytes& fold = p.tables[1];
    Bytes& toUni = p.tables[3];
    Bytes& fromUni = p.tables[5];
    fold.assign(512, 0);
    toUni.assign(512, 0);
    fromUni.assign(256, 0);
    for (uint32_t b = 0; b < 256; b++) {
        uint8_t byte = static_cast<uint8_t>(b);
        uint32_t cp = cs.decode(&byte, 1);
        if (cp == kNone) {
            die("ISO-8859-1 byte without a code point");
        }
        put16(toUni, 2 * b, cp);
        if (cp < 256) {
            fromUni[cp] = byte;
        }
        uint32_t up = upperOf(cp);
        uint32_t low = lowerOf(cp);
        fold[2 * b] = up < 256 ? static_cast<uint8_t>(up) : byte;
        fold[2 * b + 1] = low < 256 ? static_cast<uint8_t>(low) : byte;
    }
    return p;
}

// ---- two-level index: 256 top entries, blocks of 256 positions ----

// Builds an index over 16-bit keys: present(high) says which blocks exist, element(key) which
// element a key of a present block names.
template <typename Present, typename Element>
Bytes twoLevelIndex(Present present, Element element)
{
    Bytes index(1024, 0);
    for (uint32_t high = 0; high < 256; high++) {
        if (!present(high)) {
            continue;
        }
        size_t block = index.size();
        index.resize(block + 1024, 0);
        put32(index, 4 * high, static_cast<uint32_t>(block));
        for (uint32_t low = 0; low < 256; low++) {
            put32(index, block + 4 * low, element((high << 8) | low));
        }
    }
    return index;
}

// ---- GBK ----

bool gbkTrail(uint32_t b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

uint32_t gbkIndex(uint32_t lead, uint32_t trail)
{
    return (lead - 0x81) * 190 + (trail - 0x40) - (trail >= 0x80 ? 1 : 0);
}

Page gbk()
{
    Charset cs("GBK");
    Page p;
    p.dim = 2;
    p.wordWidth = 2;
    p.name = "GBK";
    p.id = 1;
    std::map<uint32_t, uint32_t> uniOf;  // two-byte code -> code point
    Bytes& toUni = p.tables[3];
    toUni.assign(2 * 23940, 0);
    for (uint32_t lead = 0x81; lead <= 0xFE; lead++) {
        for (uint32_t trail = 0x40; trail <= 0xFE; trail++) {
            if (!gbkTrail(trail)) {
                continue;
            }
            uint8_t in[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
            uint32_t cp = cs.decode(in, 2);
            if (cp == kNone || cp > 0xFFFF) {
                continue;
            }
            put16(toUni, 2 * gbkIndex(lead, trail), cp);
            uniOf[(lead << 8) | trail] = cp;
        }
    }
    // Case pairs of the two-byte characters whose other case GBK also holds as two bytes.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> cased;
    auto gbkOf = [&cs](uint32_t cp, uint32_t self) {
        int len = 0;
        uint32_t v = cs.encode(cp, &len);
        return len == 2 ? v : self;
    };
    for (const auto& [code, cp] : uniOf) {
        uint32_t up = gbkOf(upperOf(cp), code);
        uint32_t low = gbkOf(lowerOf(cp), code);
        if (up != code || low != code) {
            cased[code] = {up, low};
        }
    }
    std::vector<bool> hasCase(256, false);
    for (const auto& entry : cased) {
        hasCase[entry.first >> 8] = true;
    }
    // Elements: for each present block, 256 pairs in low-byte order (a code without case maps to
    // itself both ways).
    Bytes& fold = p.tables[1];
    std::vector<uint32_t> firstElement(256, 0);
    uint32_t elements = 0;
    for (uint32_t high = 0; high < 256; high++) {
        if (!hasCase[high]) {
            continue;
        }
        firstElement[high] = elements;
        for (uint32_t low = 0; low < 256; low++) {
            uint32_t code = (high << 8) | low;
            auto it = cased.find(code);
            uint32_t up = it != cased.end() ? it->second.first : code;
            uint32_t lw = it != cased.end() ? it->second.second : code;
            fold.resize(fold.size() + 4);
            put16(fold, fold.size() - 4, up);
            put16(fold, fold.size() - 2, lw);
        }
        elements += 256;
    }
    p.tables[0] = twoLevelIndex([&](uint32_t high) { return hasCase[high]; },
                                [&](uint32_t key) { return firstElement[key >> 8] + (key & 0xFF); });
    // From Unicode: element 0 counts as a mapping whatever it holds, so it is left unused;
    // element 1 (value 0) is "no mapping"; the mapped codes follow.
    std::vector<uint32_t> codeOf(0x10000, 0);
    for (const auto& [code, cp] : uniOf) {
        if (cp >= 0x80 && codeOf[cp] == 0) {
            int len = 0;
            uint32_t back = cs.encode(cp, &len);
            codeOf[cp] = len == 2 ? back : code;
        }
    }
    Bytes& fromUni = p.tables[5];
    fromUni.assign(4, 0);
    std::vector<uint32_t> elementOf(0x10000, 1);
    std::vector<bool> hasMapping(256, false);
    for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
        if (codeOf[cp] == 0) {
            continue;
        }
        elementOf[cp] = static_cast<uint32_t>(fromUni.size() / 2);
        fromUni.resize(fromUni.size() + 2);
        put16(fromUni, fromUni.size() - 2, codeOf[cp]);
        hasMapping[cp >> 8] = true;
    }
    p.tables[4] = twoLevelIndex([&](uint32_t high) { return hasMapping[high]; },
                                [&](uint32_t key) { return elementOf[key]; });
    return p;
}

// ---- UCS: a case pair for every code point up to 0xFFFF ----

Page ucs()
{
    Page p;
    p.dim = 2;
    p.wordWidth = 2;
    p.name = "UCS";
    p.id = 2;
    Bytes& fold = p.tables[1];
    fold.assign(4 * 0x10000, 0);
    for (uint32_t cp = 0; cp <= 0xFFFF; cp++) {
        uint32_t up = isSurrogate(cp) ? cp : upperOf(cp);
        uint32_t low = isSurrogate(cp) ? cp : lowerOf(cp);
        put16(fold, 4 * cp, up <= 0xFFFF ? up : cp);
        put16(fold, 4 * cp + 2, low <= 0xFFFF ? low : cp);
    }
    return p;
}

// ---- pinyin weights ----

struct Reading {
    std::string syllable;  // letters, "v" for u with umlaut
    int tone = 5;
};

// Letters and tone of the first reading: tone marks become a number, u with umlaut "v".
Reading parseReading(const std::string& text)
{
    static const std::map<uint32_t, std::pair<char, int>> marks = {
        {0x101, {'a', 1}}, {0xE1, {'a', 2}},  {0x1CE, {'a', 3}}, {0xE0, {'a', 4}},  {0x113, {'e', 1}},
        {0xE9, {'e', 2}},  {0x11B, {'e', 3}}, {0xE8, {'e', 4}},  {0x12B, {'i', 1}}, {0xED, {'i', 2}},
        {0x1D0, {'i', 3}}, {0xEC, {'i', 4}},  {0x14D, {'o', 1}}, {0xF3, {'o', 2}},  {0x1D2, {'o', 3}},
        {0xF2, {'o', 4}},  {0x16B, {'u', 1}}, {0xFA, {'u', 2}},  {0x1D4, {'u', 3}}, {0xF9, {'u', 4}},
        {0x1D6, {'v', 1}}, {0x1D8, {'v', 2}}, {0x1DA, {'v', 3}}, {0x1DC, {'v', 4}}, {0xFC, {'v', 0}},
        {0x144, {'n', 2}}, {0x148, {'n', 3}}, {0x1F9, {'n', 4}}, {0x1E3F, {'m', 2}}, {0xEA, {'e', 0}},
        {0x304, {0, 1}},   {0x301, {0, 2}},   {0x30C, {0, 3}},   {0x300, {0, 4}},
    };
    Reading r;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p < end && *p != ' ') {
        uint32_t cp = *p;
        int n = 1;
        if (cp >= 0xF0) {
            n = 4;
            cp &= 0x07;
        } else if (cp >= 0xE0) {
            n = 3;
            cp &= 0x0F;
        } else if (cp >= 0xC0) {
            n = 2;
            cp &= 0x1F;
        }
        for (int k = 1; k < n && p + k < end; k++) {
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        p += n;
        if (cp < 0x80) {
            r.syllable.push_back(static_cast<char>(cp));
            continue;
        }
        auto it = marks.find(cp);
        if (it == marks.end()) {
            continue;
        }
        if (it->second.first != 0) {
            r.syllable.push_back(it->second.first);
        }
        if (it->second.second != 0) {
            r.tone = it->second.second;
        }
    }
    return r;
}

// Weights are ranks: the code points below the CJK blocks without a reading keep their own value,
// those with a reading follow in pinyin order (syllable, tone, code point), the rest after them;
// an upper-case letter takes the weight of its lower case.
// The readings file, unpacked through bzip2 when it is compressed.
std::string readAll(const std::string& path)
{
    bool packed = path.size() > 4 && path.compare(path.size() - 4, 4, ".bz2") == 0;
    std::string cmd = "bzip2 -dc '" + path + "'";
    FILE* f = packed ? popen(cmd.c_str(), "r") : fopen(path.c_str(), "r");
    if (f == nullptr) {
        die("cannot read " + path);
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        text.append(buf, n);
    }
    int rc = packed ? pclose(f) : fclose(f);
    if (rc != 0) {
        die("cannot read " + path);
    }
    return text;
}

Page pinyinSort(const std::string& readingsPath)
{
    std::istringstream in(readAll(readingsPath));
    std::map<uint32_t, Reading> readings;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("U+", 0) != 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string code;
        std::string field;
        if (!std::getline(fields, code, '\t') || !std::getline(fields, field, '\t') || field != "kMandarin") {
            continue;
        }
        std::string value;
        std::getline(fields, value);
        uint32_t cp = static_cast<uint32_t>(strtoul(code.c_str() + 2, nullptr, 16));
        if (cp <= 0xFFFF) {
            readings[cp] = parseReading(value);
        }
    }
    if (readings.empty()) {
        die("no kMandarin readings in " + readingsPath);
    }
    using Key = std::tuple<int, std::string, int, uint32_t>;
    std::vector<Key> order;
    order.reserve(0x10000);
    for (uint32_t cp = 0; cp <= 0xFFFF; cp++) {
        auto it = readings.find(cp);
        if (it != readings.end()) {
            order.emplace_back(1, it->second.syllable, it->second.tone, cp);
        } else {
            order.emplace_back(cp < 0x3400 ? 0 : 2, std::string(), 0, cp);
        }
    }
    std::sort(order.begin(), order.end());
    Page p;
    p.type = 1;
    p.dim = 2;
    p.wordWidth = 2;
    p.name = "PINYIN";
    p.id = 3;
    Bytes& weights = p.tables[1];
    weights.assign(2 * 0x10000, 0);
    std::vector<uint32_t> weight(0x10000);
    for (uint32_t rank = 0; rank < order.size(); rank++) {
        weight[std::get<3>(order[rank])] = rank;
    }
    // The cases of a letter share its lower-case weight: the case-insensitive pinyin order sees
    // one letter, the case-sensitive one tells them apart by code point.
    for (uint32_t cp = 0; cp <= 0xFFFF; cp++) {
        uint32_t low = isSurrogate(cp) ? cp : lowerOf(cp);
        put16(weights, 2 * cp, weight[low <= 0xFFFF ? low : cp]);
    }
    return p;
}

// ---- GB18030: its own case and from-Unicode layout ----

constexpr uint32_t kGbBlock = 9216;
constexpr uint32_t kGbBlocks = 123;
constexpr uint32_t kBmpIndexes = 74340;  // two-byte forms and four-byte forms led by 0x81-0x84

// The bytes of a code-page index (two-byte forms, then four-byte forms).
void gbBytes(uint32_t index, uint8_t* out, size_t* n)
{
    if (index < 23940) {
        uint32_t r = index % 190;
        out[0] = static_cast<uint8_t>(0x81 + index / 190);
        out[1] = static_cast<uint8_t>(0x40 + r + (r >= 0x3F ? 1 : 0));
        *n = 2;
        return;
    }
    uint32_t q = index < kBmpIndexes ? index - 23940 : index - kBmpIndexes;
    out[0] = static_cast<uint8_t>((index < kBmpIndexes ? 0x81 : 0x90) + q / 12600);
    out[1] = static_cast<uint8_t>(0x30 + q % 12600 / 1260);
    out[2] = static_cast<uint8_t>(0x81 + q % 1260 / 10);
    out[3] = static_cast<uint8_t>(0x30 + q % 10);
    *n = 4;
}

// Code-page index of GB18030 bytes given as a big-endian number of len bytes.
uint32_t gbIndexOf(uint32_t v, int len)
{
    if (len == 2) {
        return gbkIndex(v >> 8, v & 0xFF);
    }
    if (len != 4) {
        return kNone;
    }
    uint32_t b1 = v >> 24;
    uint32_t rest = ((v >> 16 & 0xFF) - 0x30) * 1260 + ((v >> 8 & 0xFF) - 0x81) * 10 + ((v & 0xFF) - 0x30);
    if (b1 >= 0x81 && b1 <= 0x84) {
        return (b1 - 0x81) * 12600 + rest + 23940;
    }
    if (b1 >= 0x90 && b1 <= 0xE3) {
        return (b1 - 0x90) * 12600 + rest + kBmpIndexes;
    }
    return kNone;
}

Page gb18030()
{
    Charset cs("GB18030");
    Page p;
    p.dim = 2;
    p.wordWidth = 4;
    p.name = "GB18030";
    p.id = 4;
    Bytes& toUni = p.tables[3];
    toUni.assign(2 * kBmpIndexes, 0);
    for (uint32_t index = 0; index < kBmpIndexes; index++) {
        uint8_t in[4];
        size_t n = 0;
        gbBytes(index, in, &n);
        uint32_t cp = cs.decode(in, n);
        if (cp != kNone && cp <= 0xFFFF) {
            put16(toUni, 2 * index, cp);
        }
    }
    Bytes& fromUni = p.tables[5];
    fromUni.assign(4 * (0x10000 - 0x80 - 0x800), 0);
    for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
        if (isSurrogate(cp)) {
            continue;
        }
        int len = 0;
        uint32_t v = cs.encode(cp, &len);
        put32(fromUni, 4 * (cp < 0xD800 ? cp - 128 : cp - 2176), len > 0 ? v : 0);
    }
    // Case pairs (the other case's bytes big-endian, 0 for none) at the code-page index of every
    // character whose case maps to another character.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t cp = 0x80; cp <= 0x10FFFF; cp++) {
        if (isSurrogate(cp)) {
            continue;
        }
        uint32_t up = upperOf(cp);
        uint32_t low = lowerOf(cp);
        if (up == cp && low == cp) {
            continue;
        }
        int len = 0;
        uint32_t self = cs.encode(cp, &len);
        uint32_t index = len > 1 ? gbIndexOf(self, len) : kNone;
        if (index == kNone || index >= kGbBlock * kGbBlocks) {
            continue;
        }
        int ulen = 0;
        int llen = 0;
        uint32_t uv = up != cp ? cs.encode(up, &ulen) : 0;
        uint32_t lv = low != cp ? cs.encode(low, &llen) : 0;
        if (uv != 0 || lv != 0) {
            pairs[index] = {uv, lv};
        }
    }
    Bytes& blockOf = p.tables[0];
    blockOf.assign(4 * kGbBlocks, 0);
    Bytes& fold = p.tables[1];
    uint32_t blocks = 0;
    for (const auto& entry : pairs) {
        uint32_t block = entry.first / kGbBlock;
        uint32_t number = blockOf[4 * block] | (blockOf[4 * block + 1] << 8);
        if (number == 0) {
            number = ++blocks;
            put32(blockOf, 4 * block, number);
            fold.resize(fold.size() + 8 * kGbBlock, 0);
        }
        size_t at = 8 * (static_cast<size_t>(number - 1) * kGbBlock + entry.first % kGbBlock);
        put32(fold, at, entry.second.first);
        put32(fold, at + 4, entry.second.second);
    }
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        die("usage: codepage_gen OUT_DIR UNIHAN_READINGS");
    }
    gLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (gLocale == static_cast<locale_t>(nullptr)) {
        die("the C.UTF-8 locale is not available");
    }
    std::string dir = argv[1];
    writePage(dir + "/iso88591", iso88591());
    writePage(dir + "/gbk", gbk());
    writePage(dir + "/ucs", ucs());
    writePage(dir + "/pinyin.sort", pinyinSort(argv[2]));
    writePage(dir + "/gb18030", gb18030());
    freelocale(gLocale);
    return 0;
}
