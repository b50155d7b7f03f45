/*
 * oxi_zoron_format.cpp
 *    The JSON text writer of zoron documents and its two writers.
 */
#include "zoron/oxi_zoron_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number_text.h"
#include "utils/oxi_base64.h"
#include "utils/oxi_date_fmt.h"
#include "zoron/oxi_zoron_internal.h"
#include "zoron/oxi_zoron_payload_internal.h"
#include "zoron/oxi_zoron_text_internal.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

/* Largest integer that JSON readers hold exactly in a double. */
constexpr CodInt64 kMaxSafeInteger = 9007199254740991LL;

// Two literals of 100 spaces that the compiler joins into one. indentation() copies slices from
// its start, so nothing but spaces may stand here.
constexpr char kSpaces[] = "                                                                                                    "
                           "                                                                                                    ";
// The minus 1 leaves out the terminating NUL, which must not reach the output.
constexpr CodUint32 kSpaceCount = sizeof(kSpaces) - 1;
static_assert(kSpaceCount == 200, "SPACE_BUF holds 200 spaces");

constexpr char kHex[] = "0123456789ABCDEF";

/* The replacement of each byte inside a JSON string, or length 0 for none. */
struct Escape {
    // Six characters at most plus a zero. quotedAt copies six bytes whatever len says, so the
    // array may not become shorter than six.
    char text[7];
    CodUint8 len;
};

// Indexed by the byte value and built at compile time. Bytes from 0x80 up keep length 0, so UTF-8
// sequences pass through unchanged. The word test in quotedAt has to flag each byte that has an
// entry here; a byte it missed would be copied unescaped.
constexpr auto ESCAPE_TABLE = [] {
    std::array<Escape, 256> t{};
    for (int c = 0; c < 0x20; c++) {
        t[c] = Escape{{'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15], 0}, 6};
    }
    // These short forms replace entries the loop has just filled, so they have to come after it.
    t[0x08] = Escape{{'\\', 'b'}, 2};
    t[0x09] = Escape{{'\\', 't'}, 2};
    t[0x0A] = Escape{{'\\', 'n'}, 2};
    t[0x0C] = Escape{{'\\', 'f'}, 2};
    t[0x0D] = Escape{{'\\', 'r'}, 2};
    t['"'] = Escape{{'\\', '"'}, 2};
    // JSON also allows a bare slash and a bare 0x7F; this writer escapes both, and readers of its
    // output may see either form.
    t['/'] = Escape{{'\\', '/'}, 2};
    t['\\'] = Escape{{'\\', '\\'}, 2};
    t[0x7F] = Escape{{'\\', 'u', '0', '0', '7', 'F', 0}, 6};
    return t;
}();

// The length 24 is counted by hand and must follow the text. The parser reads typed time stamps
// and dates with this same format, so the two have to change together.
const CodText kIsoTimestamp = {const_cast<CodChar*>("yyyy-mm-ddThh24:mi:ss.ff"), 24, 0};
const CodText kIsoTime = {const_cast<CodChar*>("Thh24:mi:ss.ff"), 14, 0};

/* Capacities are multiples of 8 in 32 bits: a need past the largest of them cannot be met, and
 * growing to that largest would leave the write running past the buffer. */
constexpr CodUint64 kMaxMemCapacity = UINT32_MAX & ~7u;

// Makes the capacity at least need and leaves len alone. The new pointer lives in a local until
// the call succeeds, so on failure the writer's own buf and capacity fields stay as they were.
CodResult memGrow(ZoronMemWriter* w, CodUint64 need)
{
    // Tested before rounding: the limit is itself a multiple of 8, so a need that passes here
    // cannot be rounded up beyond it.
    if (need > kMaxMemCapacity) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    // Doubling keeps the number of copies low when text arrives in small pieces. With capacity
    // 128, a need of 130 gives max(136, 256, 128) = 256, while a need of 1000 gives 1000. A first
    // write of 5 bytes gives 128.
    CodUint64 newCap = std::max<CodUint64>({(need + 7) & ~7ULL, static_cast<CodUint64>(w->capacity) * 2, 128});
    // Doubling may pass 32 bits: a capacity of 2147483648 doubles to 4294967296 and is cut to
    // 4294967288. The cut value still covers need, because of the check at the top.
    newCap = std::min<CodUint64>(newCap, kMaxMemCapacity);
    CodPointer p = w->buf;
    // A null buffer means nothing was allocated yet, so there is no old block to extend.
    CodResult rc = p == nullptr ? codMemAlloc(w->owner, static_cast<CodUint32>(newCap), &p)
                                : codMemExtend(w->owner, &p, w->capacity, static_cast<CodUint32>(newCap), COD_TRUE);
    if (rc != 0) {
        guardErrorCode();
        return -1;
    }
    w->buf = static_cast<CodChar*>(p);
    w->capacity = static_cast<CodUint32>(newCap);
    return 0;
}

/* The text so far goes to the writer piece by piece; the memory writer is filled directly. */
class Out {
public:
    // The memory writer is recognised by its callback address, and the cast relies on ZoronWriter
    // being its first member. A writer with another callback gets its text through that callback,
    // even if it wraps a memory writer.
    explicit Out(ZoronWriter* w)
        : writer_(w), mem_(w->writeStr == zoronMemWriteStr ? reinterpret_cast<ZoronMemWriter*>(w) : nullptr)
    {
    }

    // Appends n bytes, or returns -1. The memory path takes the same steps as zoronMemWriteStr
    // without the indirect call, so a change to one belongs in the other too.
    CodResult put(const char* s, CodUint32 n)
    {
        if (mem_ == nullptr) {
            return writer_->writeStr(writer_, s, n);
        }
        // Summed in 64 bits, since len + n can pass 4 GiB and would wrap to a small number that
        // seems to fit.
        CodUint64 need = static_cast<CodUint64>(mem_->len) + n;
        if (need > mem_->capacity && memGrow(mem_, need) != 0) {
            return -1;
        }
        // An empty piece on a fresh writer gets here with buf still null, and memcpy must not be
        // given a null pointer even for zero bytes.
        if (n > 0) {
            std::memcpy(mem_->buf + mem_->len, s, n);
        }
        mem_->len += n;
        return 0;
    }

    // One store while there is room. A full memory buffer or another kind of writer falls through
    // to the general put, which grows or calls back.
    CodResult put(char c)
    {
        if (mem_ != nullptr && mem_->len < mem_->capacity) {
            mem_->buf[mem_->len++] = c;
            return 0;
        }
        return put(&c, 1);
    }

    /* Where up to n bytes can be written at once: the memory writer with that room left, which
     * then grows no more than the same text put piece by piece would; null otherwise. */
    char* room(CodUint64 n) const
    {
        // The sum is 64-bit because callers ask for worst cases such as 6 * n + 2. A fresh writer
        // has capacity 0, so a request for one byte or more gets null and the first text goes
        // through put, which allocates.
        if (mem_ == nullptr || static_cast<CodUint64>(mem_->len) + n > mem_->capacity) {
            return nullptr;
        }
        return mem_->buf + mem_->len;
    }

    /* The bytes written from room() up to end. */
    void wrote(const char* end) { mem_->len = static_cast<CodUint32>(end - mem_->buf); }

    // N counts the literal's terminating NUL: lit("true") has N = 5 and puts 4 bytes.
    template <size_t N>
    CodResult lit(const char (&s)[N])
    {
        return put(s, N - 1);
    }

private:
    ZoronWriter* writer_;
    // The same object as writer_ when that is the memory writer, else null; room() and wrote()
    // work only through it.
    ZoronMemWriter* mem_;
};

// Walks a value recursively and emits it as it goes. writeValue picks the method by type; object()
// and array() try inPlaceEntry for each entry and otherwise go through writeNestedEntryBegin, the
// key and member(), which calls writeValue again. The indent level and hasValue live in the
// caller's formatter, not here. Methods that return CodResult give 0 or -1, and the first -1 ends
// the walk.
class Writer {
public:
    Writer(ZoronFormatter* f, ZoronWriter* w) : f_(f), out_(w) {}
    CodResult writeValue(const ZoronValue& v);

private:
    CodResult indentation();
    CodResult newline();
    CodResult writeNestedEntryBegin(bool first);
    CodResult string(const CodUint8* p, CodUint32 n);
    CodResult quoted(const char* s, CodUint32 n);
    CodResult openWrap(ZoronType type);
    CodResult closeWrap();
    CodResult wrapped(ZoronType type, const char* text, CodUint32 n);
    CodResult writePlainNumber(const CodNumber& n, char* buf, CodUint32* len);
    CodResult number(const CodNumber& n);
    CodResult integer(CodInt64 v);
    CodResult bigint(CodInt64 v);
    CodResult floating(CodDouble v, int precision, bool isFloat);
    CodResult binary(const CodBytes& b);
    CodResult dateTime(ZoronType type, CodInt64 v);
    CodUint64 inPlaceBound(const ZoronValue& v) const;
    bool inPlaceEntry(bool first, const CodUint8* key, CodUint32 keyLen, const ZoronValue& v);
    CodResult member(const ZoronValue& v);
    CodResult delimiter();
    CodResult object(const ZoronObject& o);
    CodResult array(const ZoronArray& a);
    CodResult open(char c);
    CodResult close(char c);

    ZoronFormatter* f_;
    Out out_;
};

CodResult Writer::indentation()
{
    // Multiplied in 64 bits, as indent is a caller-set 32-bit number.
    CodUint64 n = static_cast<CodUint64>(f_->currentIndentLevel) * f_->indent;
    while (n > 0) {
        // Deep levels take several slices of the space buffer: level 150 with indent 2 needs 300
        // spaces, written as 200 and then 100.
        CodUint32 k = static_cast<CodUint32>(std::min<CodUint64>(n, kSpaceCount));
        if (out_.put(kSpaces, k) != 0) {
            return -1;
        }
        n -= k;
    }
    return 0;
}

// Indents by the level in force now, so callers must raise or lower currentIndentLevel before
// calling it.
CodResult Writer::newline()
{
    if (out_.put('\n') != 0) {
        return -1;
    }
    return indentation();
}

// The comma goes before an entry rather than after it, so the last entry needs no special case. In
// the pretty form the line break follows the comma.
CodResult Writer::writeNestedEntryBegin(bool first)
{
    if (f_->pretty) {
        return (first ? 0 : out_.put(',')) != 0 ? -1 : newline();
    }
    return first ? 0 : out_.put(',');
}

inline bool anyEscape8(CodUint64 x)
{
    return zoron::escapeMask8<true>(x) != 0;
}

/* The quoted text of n bytes at o, which has room for 6 * n + 2 bytes; its end. */
char* quotedAt(char* o, const CodUint8* p, CodUint32 n)
{
    *o++ = '"';
    if (n < 8) {
        // Keys and short values, the most of them, tested in one word when they need no escape.
        const CodUint64 x = zoron::loadShort(p, n);
        // Only the low n bits of the mask belong to the text: for n = 3 the filter is 7. For n = 0
        // it is 0, so an empty text takes this path and comes out as two quotes.
        if ((zoron::escapeMask8<true>(x) & ((1u << n) - 1)) == 0) {
            zoron::storeShort(o, x, n);
            o[n] = '"';
            return o + n + 1;
        }
    }
    // Start of the text after the quote. While o - text equals i, no escape has been written and
    // output and input positions still match.
    char* const text = o;
    CodUint32 i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            CodUint64 x;
            std::memcpy(&x, p + i, sizeof(x));
            if (!anyEscape8(x)) {
                std::memcpy(o, &x, sizeof(x));
                o += 8;
                i += 8;
                continue;
            }
        } else if (i >= 8 && static_cast<CodUint64>(o - text) == i) {
            // A tail after escape-free words: the last 8 bytes, the first of them written
            // again as they were.
            CodUint64 x;
            // For n = 13 the first word took bytes 0 to 7, so i = 8. Bytes 5 to 12 are loaded and
            // stored three bytes before o, then o advances by 5. After an escape the positions no
            // longer match and the store would land in the wrong place, hence the condition above.
            std::memcpy(&x, p + n - 8, sizeof(x));
            if (!anyEscape8(x)) {
                std::memcpy(o - (8 - (n - i)), &x, sizeof(x));
                o += n - i;
                break;
            }
        }
        // A word that holds an escape, or a tail, goes byte by byte for at most eight bytes; then
        // the word test is tried again.
        CodUint32 stop = i + 8 < n ? i + 8 : n;
        for (; i < stop; i++) {
            const Escape& e = ESCAPE_TABLE[p[i]];
            if (COD_LIKELY(e.len == 0)) {
                *o++ = static_cast<char>(p[i]);
            } else {
                // A fixed six-byte copy, of which only len bytes count; the following output
                // overwrites the rest. It stays inside the room because six bytes were reserved
                // for each input byte and earlier ones used no more than that.
                std::memcpy(o, e.text, 6);
                o += e.len;
            }
        }
    }
    *o++ = '"';
    return o;
}

CodResult Writer::string(const CodUint8* p, CodUint32 n)
{
    // Room for the worst case (every byte six characters, and the quotes): no piece is checked.
    if (char* o = out_.room(6ULL * n + 2)) {
        out_.wrote(quotedAt(o, p, n));
        return 0;
    }
    if (out_.put('"') != 0) {
        return -1;
    }
    // Start of the bytes not yet written. Plain bytes are gathered into one piece and flushed at
    // an escape: for a"b the pieces are a, then \", then b.
    CodUint32 run = 0;
    for (CodUint32 i = 0; i < n; i++) {
        const Escape& e = ESCAPE_TABLE[p[i]];
        if (e.len == 0) {
            continue;
        }
        // The test i > run avoids an empty piece when two escapes stand side by side.
        if ((i > run && out_.put(reinterpret_cast<const char*>(p + run), i - run) != 0) || out_.put(e.text, e.len) != 0) {
            return -1;
        }
        run = i + 1;
    }
    if (n > run && out_.put(reinterpret_cast<const char*>(p + run), n - run) != 0) {
        return -1;
    }
    return out_.put('"');
}

// Writes s between quotes without looking for escapes, so callers may pass only text that needs
// none, such as digits, formatted dates and the names of the special floats.
CodResult Writer::quoted(const char* s, CodUint32 n)
{
    if (out_.put('"') != 0 || out_.put(s, n) != 0) {
        return -1;
    }
    return out_.put('"');
}

// Indexed by ZoronType, so the order must follow that enum. Types without a wrapper hold null, and
// openWrap takes strlen of the entry: it may be called only for types that have a key. The names
// must match the parser's table of extended keys, or zoronParse would leave the wrapper as an
// ordinary object.
constexpr const char* kExtendKeys[_ZORON_TYPE_COUNT_] = {
    nullptr,        nullptr,         nullptr,           nullptr,        "$numberDecimal", nullptr,
    nullptr,        "$numberByte",   "$numberShort",    "$numberInt",   "$numberLong",    "$numberFloat",
    "$numberDouble", "$binary",      "$zorvelTimestamp", "$zorvelDate", "$zorvelTime"};

/* The single-member "$" object around a value: its opening up to the delimiter, and its end. */
CodResult Writer::openWrap(ZoronType type)
{
    // Raised first, so that in the pretty form the key stands one level deeper than the brace. A
    // compact result looks like {"$numberLong":"9007199254740992"}.
    f_->currentIndentLevel++;
    f_->hasValue = COD_FALSE;
    const char* key = kExtendKeys[type];
    if (out_.put('{') != 0 || writeNestedEntryBegin(true) != 0 ||
        string(reinterpret_cast<const CodUint8*>(key), static_cast<CodUint32>(std::strlen(key))) != 0) {
        return -1;
    }
    return out_.put(f_->kvDelimiter.str, f_->kvDelimiter.len);
}

CodResult Writer::closeWrap()
{
    // Lowered before the line break, so the closing brace lines up with the line that holds the
    // opening one. A wrapper has a member, so newlineInEmpty plays no part here.
    f_->currentIndentLevel--;
    f_->hasValue = COD_TRUE;
    if (f_->pretty && newline() != 0) {
        return -1;
    }
    return out_.put('}');
}

CodResult Writer::wrapped(ZoronType type, const char* text, CodUint32 n)
{
    if (openWrap(type) != 0 || quoted(text, n) != 0) {
        return -1;
    }
    return closeWrap();
}

// Turns the number into digits and adds the zero JSON requires before a leading point. buf must
// have room for one character more than the converted text.
CodResult Writer::writePlainNumber(const CodNumber& n, char* buf, CodUint32* len)
{
    char text[72];
    CodText t{text, 0, 0};
    if (codNumber2Text(&n, nullptr, nullptr, &t, 64) != 0) {
        guardErrorCode();
        return -1;
    }
    CodUint32 k = 0;
    if (t.len > 0 && text[0] == '.') {
        buf[k++] = '0';
    } else if (t.len > 1 && text[0] == '-' && text[1] == '.') {
        // For -.5 this writes the sign and the zero, then copies from the point on: -0.5, with a
        // length of 2 + 3 - 1 = 4.
        buf[k++] = '-';
        buf[k++] = '0';
        std::memcpy(buf + k, text + 1, t.len - 1);
        *len = k + t.len - 1;
        return 0;
    }
    std::memcpy(buf + k, text, t.len);
    *len = k + t.len;
    return 0;
}

// In extended mode an integral value that fits 64 bits goes through bigint() and may come out
// bare: 5 stays 5. Fractions and larger integers become $numberDecimal text, so 0.5 gives
// {"$numberDecimal":"0.5"}.
CodResult Writer::number(const CodNumber& n)
{
    char buf[80];
    CodUint32 len = 0;
    if (f_->extended && codNumberIsInteger(&n)) {
        // The conversion below may fail just because the value is too large, which is no error
        // here. The state is saved so that such a failure leaves no trace and an earlier error is
        // kept.
        CodError code = codGetErrorCode();
        CodUint32 depth = codGetErrorStackDepth();
        CodTextPos pos = codGetErrorPos();
        CodInt64 v = 0;
        if (codNumberToInt64(&n, &v) == 0) {
            return bigint(v);
        }
        codRestoreError(code, depth, pos);
    }
    if (writePlainNumber(n, buf, &len) != 0) {
        return -1;
    }
    return f_->extended ? wrapped(ZORON_TYPE_NUMBER, buf, len) : out_.put(buf, len);
}

CodResult Writer::integer(CodInt64 v)
{
    // The longest 64-bit value, -9223372036854775808, has 20 characters.
    if (char* o = out_.room(20)) {
        out_.wrote(zoron::decimal(o, v));
        return 0;
    }
    char buf[32];
    return out_.put(buf, static_cast<CodUint32>(zoron::decimal(buf, v) - buf));
}

// Extended mode turns integers beyond 9007199254740991 in either direction into quoted $numberLong
// text, because a reader that keeps numbers as doubles could round them. Plain mode writes the
// bare digits whatever the size.
CodResult Writer::bigint(CodInt64 v)
{
    if (!f_->extended || (v >= -kMaxSafeInteger && v <= kMaxSafeInteger)) {
        return integer(v);
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return wrapped(ZORON_TYPE_BIGINT, buf, static_cast<CodUint32>(r.ptr - buf));
}

/* "%.9g" or "%.17lg"; NaN and the infinities are the strings Nan, Inf and -Inf. */
CodResult Writer::floating(CodDouble v, int precision, bool isFloat)
{
    char buf[40];
    CodUint32 n;
    bool finite = std::isfinite(v);
    // NaN is tested first: it is not finite and v < 0 is false for it, so the next branch would
    // call it Inf.
    if (std::isnan(v)) {
        std::memcpy(buf, "Nan", 3);
        n = 3;
    } else if (!finite) {
        n = v < 0 ? 4 : 3;
        std::memcpy(buf, v < 0 ? "-Inf" : "Inf", n);
    } else {
        n = zoron::formatGeneral(v, precision, buf);
    }
    // A float is wrapped in extended mode even when finite, since a bare number would be read back
    // as another type. A finite double stays bare; an infinite one becomes
    // {"$numberDouble":"Inf"}.
    if (f_->extended && (isFloat || !finite)) {
        return wrapped(isFloat ? ZORON_TYPE_FLOAT : ZORON_TYPE_DOUBLE, buf, n);
    }
    // JSON has no number for NaN or the infinities, so plain mode writes them as strings.
    return finite ? out_.put(buf, n) : quoted(buf, n);
}

// Plain mode gives a string of upper-case hex digits, extended mode a $binary wrapper around
// base64 text. Empty data gives an empty string in both.
CodResult Writer::binary(const CodBytes& b)
{
    if (!f_->extended) {
        if (out_.put('"') != 0) {
            return -1;
        }
        // Holds the digits of 32 bytes. The size must stay even, because the loop checks for room
        // once per byte and then stores two digits. 100 bytes go out as pieces of 64, 64, 64 and 8
        // characters.
        char pair[64];
        for (CodUint32 i = 0; i < b.size;) {
            CodUint32 k = 0;
            for (; k < sizeof(pair) && i < b.size; i++) {
                pair[k++] = kHex[b.data[i] >> 4];
                pair[k++] = kHex[b.data[i] & 15];
            }
            if (out_.put(pair, k) != 0) {
                return -1;
            }
        }
        return out_.put('"');
    }
    if (openWrap(ZORON_TYPE_BINARY) != 0 || out_.put('"') != 0) {
        return -1;
    }
    // 48 bytes at a time make 64 characters without padding, so the pieces join into one text.
    for (CodUint32 i = 0; i < b.size; i += 48) {
        char piece[68];
        CodText t{piece, 0, 0};
        // Only the last part can be shorter than 48 bytes and carry padding: 50 bytes make one
        // part of 48 (64 characters) and one of 2 (4 characters).
        CodBytes part{b.data + i, std::min<CodUint32>(48, b.size - i), 0};
        if (codBase64EncodeFromBytes(&part, &t, sizeof(piece)) != 0) {
            guardErrorCode();
            return -1;
        }
        if (out_.put(piece, t.len) != 0) {
            return -1;
        }
    }
    return out_.put('"') != 0 ? -1 : closeWrap();
}

CodResult Writer::dateTime(ZoronType type, CodInt64 v)
{
    char buf[72];
    CodText t{buf, 0, 0};
    DateTimeElmtMember m{};
    // The parser sets the same flag with the same formats when it reads these values back.
    m.isAllowFmtT = COD_TRUE;
    CodResult rc;
    if (type == ZORON_TYPE_TIMESTAMP) {
        m.fmt = &kIsoTimestamp;
        rc = codTimestamp2Text(v, &m, &t, 64);
    } else if (type == ZORON_TYPE_DATE) {
        // A date is written with the time stamp's format, so its time of day is kept in the text.
        m.fmt = &kIsoTimestamp;
        rc = codDate2Text(v, &m, &t, 64);
    } else {
        m.fmt = &kIsoTime;
        rc = codShortTime2Text(v, &m, &t, 64);
    }
    if (rc != 0) {
        guardErrorCode();
        return -1;
    }
    return f_->extended ? wrapped(type, buf, t.len) : quoted(buf, t.len);
}

CodResult Writer::open(char c)
{
    // Raised before the first entry so that the entries' line breaks use the inner level. hasValue
    // starts again for this container, and close() reads it to tell an empty one.
    f_->currentIndentLevel++;
    f_->hasValue = COD_FALSE;
    return out_.put(c);
}

CodResult Writer::close(char c)
{
    f_->currentIndentLevel--;
    // The level is already lowered, so the bracket lines up with the container's own line. With
    // newlineInEmpty off, an empty container closes at once, as in [].
    if (f_->pretty && (f_->newlineInEmpty || f_->hasValue) && newline() != 0) {
        return -1;
    }
    // Now speaks for the enclosing container, which has just received this one as a value.
    f_->hasValue = COD_TRUE;
    return out_.put(c);
}

/* A member's or element's value after its start and key: a nested container on a line of its own. */
CodResult Writer::member(const ZoronValue& v)
{
    bool nested = v.type == ZORON_TYPE_OBJECT || v.type == ZORON_TYPE_ARRAY;
    // In an array this break follows the one writeNestedEntryBegin has already written, so a line
    // with only the indentation stands before the nested bracket.
    if (nested && f_->pretty && f_->newlineInNested && newline() != 0) {
        return -1;
    }
    if (writeValue(v) != 0) {
        return -1;
    }
    // Scalars do not touch the flag themselves; without this a container of scalars would look
    // empty to close().
    f_->hasValue = COD_TRUE;
    return 0;
}

CodResult Writer::delimiter()
{
    const CodText& d = f_->kvDelimiter;
    // The compact delimiter is one character by default and takes the short path of put.
    return d.len == 1 ? out_.put(d.str[0]) : out_.put(d.str, d.len);
}

/* v's text at o, for a value inPlaceBound gave room for; its end. */
char* inPlace(char* o, const ZoronValue& v)
{
    switch (v.type) {
        case ZORON_TYPE_STRING:
            return quotedAt(o, reinterpret_cast<const CodUint8*>(v.string.str), v.string.len);
        case ZORON_TYPE_BOOL:
            if (v.boolean != 0) {
                std::memcpy(o, "true", 4);
                return o + 4;
            }
            std::memcpy(o, "false", 5);
            return o + 5;
        case ZORON_TYPE_NULL:
            std::memcpy(o, "null", 4);
            return o + 4;
        case ZORON_TYPE_TINYINT:
            return zoron::decimal(o, v.tinyint);
        case ZORON_TYPE_SMALLINT:
            return zoron::decimal(o, v.smallint);
        case ZORON_TYPE_INTEGER:
            return zoron::decimal(o, v.integer);
        // Only BIGINT reaches this, because inPlaceBound gives the types without a case here a
        // bound of 0. A type given a bound there needs its own case here, or its payload would be
        // read as a BIGINT.
        default:
            return zoron::decimal(o, v.bigint);
    }
}

/* The most bytes v's text takes when an entry of the compact form is written in place; 0 for the
 * values written piece by piece: containers, and those a "$" wrap or a conversion may hold. */
CodUint64 Writer::inPlaceBound(const ZoronValue& v) const
{
    switch (v.type) {
        case ZORON_TYPE_STRING:
            return 6ULL * v.string.len + 2;
        case ZORON_TYPE_BOOL:
        case ZORON_TYPE_NULL:
            return 5;
        case ZORON_TYPE_TINYINT:
        case ZORON_TYPE_SMALLINT:
        case ZORON_TYPE_INTEGER:
            return 20;
        case ZORON_TYPE_BIGINT:
            // An extended value outside the range needs the $numberLong wrapper, so it is left to
            // bigint().
            return !f_->extended || (v.bigint >= -kMaxSafeInteger && v.bigint <= kMaxSafeInteger) ? 20 : 0;
        default:
            return 0;
    }
}

/*
 * A member (with its key) or an element of the compact form written with one check of the room
 * its whole text may take, when it has that room; false for one to be written piece by piece.
 * Where the room is short the pieces grow the buffer as they always did.
 */
bool Writer::inPlaceEntry(bool first, const CodUint8* key, CodUint32 keyLen, const ZoronValue& v)
{
    // Line breaks and indentation are not part of the bound below.
    if (f_->pretty) {
        return false;
    }
    const CodUint64 bound = inPlaceBound(v);
    if (bound == 0) {
        return false;
    }
    const CodText& d = f_->kvDelimiter;
    // The 1 is for the comma, counted even for a first entry. Key id, delimiter : and an INTEGER
    // ask for 1 + 14 + 1 + 20 = 36 bytes, though ,"id":7 uses only 7. The test is on the pointer:
    // null means an array element, while an empty key of an object is still written.
    char* o = out_.room(1 + (key != nullptr ? 6ULL * keyLen + 2 + d.len : 0) + bound);
    if (o == nullptr) {
        return false;
    }
    if (!first) {
        *o++ = ',';
    }
    if (key != nullptr) {
        o = quotedAt(o, key, keyLen);
        if (d.len == 1) {
            *o++ = d.str[0];
        } else {
            std::memcpy(o, d.str, d.len);
            o += d.len;
        }
    }
    // The writer's length moves only here, once the whole entry stands in the buffer; the earlier
    // returns of false therefore leave nothing behind for the piecewise path to repeat.
    out_.wrote(inPlace(o, v));
    f_->hasValue = COD_TRUE;
    return true;
}

/* Members and elements are read as the reader's iterators read them, with the same checks and
 * errors, but inline: the walk is most of the work on documents of small values. */
CodResult Writer::object(const ZoronObject& o)
{
    if (open('{') != 0) {
        return -1;
    }
    const CodUint32 count = o.data.aux;
    for (CodUint32 i = 0; i < count; i++) {
        const CodUint8* key = nullptr;
        CodUint32 keyLen = 0;
        CodUint32 vti = 0;
        ZoronValue v;
        // The offset table holds 4 bytes per member. keyAt yields the key and the position of the
        // value, which readValueAt then uses, so their order is fixed.
        if (zoron::keyAt(&o, zoron::load32(o.keyOffsets + 4 * i), &key, &keyLen, &vti) != 0 ||
            zoron::readValueAt(o.data, vti, &v) != 0) {
            return -1;
        }
        if (inPlaceEntry(i == 0, key, keyLen, v)) {
            continue;
        }
        if (writeNestedEntryBegin(i == 0) != 0 || string(key, keyLen) != 0 || delimiter() != 0 || member(v) != 0) {
            return -1;
        }
    }
    return close('}');
}

CodResult Writer::array(const ZoronArray& a)
{
    if (open('[') != 0) {
        return -1;
    }
    const CodUint32 count = a.data.aux;
    for (CodUint32 i = 0; i < count; i++) {
        CodUint32 tag = 0;
        CodUint32 word = 0;
        ZoronValue v;
        if (zoron::entryAt(&a, i, &tag, &word) != 0) {
            return -1;
        }
        // Inline values sit in the entry's word itself; for the other tags the word is an offset
        // to the payload.
        if (zoron::isInlineTag(tag)) {
            // Offsets count from the container's count field, which lies 5 bytes after its start
            // (one tag byte and four of size): a word of 12 means byte 17. The sum is 64-bit so
            // that a large word cannot wrap.
            zoron::inlineValue(tag, word, &v);
        } else if (zoron::readValueAt(a.data, 5ULL + word, &v) != 0) {
            return -1;
        }
        if (inPlaceEntry(i == 0, nullptr, 0, v)) {
            continue;
        }
        if (writeNestedEntryBegin(i == 0) != 0 || member(v) != 0) {
            return -1;
        }
    }
    return close(']');
}

// The one place that maps a type to its JSON form, entered for the root and again for each value
// inPlaceEntry declines. TINYINT, SMALLINT and INTEGER are written bare even in extended mode.
CodResult Writer::writeValue(const ZoronValue& v)
{
    switch (v.type) {
        case ZORON_TYPE_OBJECT:
            return object(v.object);
        case ZORON_TYPE_ARRAY:
            return array(v.array);
        case ZORON_TYPE_STRING:
            return string(reinterpret_cast<const CodUint8*>(v.string.str), v.string.len);
        case ZORON_TYPE_NUMBER:
            return number(v.number);
        case ZORON_TYPE_BOOL:
            return v.boolean != 0 ? out_.lit("true") : out_.lit("false");
        case ZORON_TYPE_NULL:
            return out_.lit("null");
        case ZORON_TYPE_TINYINT:
            return integer(v.tinyint);
        case ZORON_TYPE_SMALLINT:
            return integer(v.smallint);
        case ZORON_TYPE_INTEGER:
            return integer(v.integer);
        case ZORON_TYPE_BIGINT:
            return bigint(v.bigint);
        case ZORON_TYPE_FLOAT:
            // Nine significant digits are enough to read a float back exactly, and seventeen a
            // double.
            return floating(static_cast<CodDouble>(v.floatVal), 9, true);
        case ZORON_TYPE_DOUBLE:
            return floating(v.doubleVal, 17, false);
        case ZORON_TYPE_BINARY:
            return binary(v.binary);
        case ZORON_TYPE_TIMESTAMP:
            return dateTime(ZORON_TYPE_TIMESTAMP, v.timestamp);
        case ZORON_TYPE_DATE:
            return dateTime(ZORON_TYPE_DATE, v.date);
        case ZORON_TYPE_TIME:
            return dateTime(ZORON_TYPE_TIME, v.time);
        default:
            COD_RAISE(ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: %d", static_cast<CodInt32>(v.type));
            return -1;
    }
}

}  // namespace

void zoronFormatterNew(CodBool pretty, CodBool extended, ZoronFormatter* formatter)
{
    formatter->pretty = pretty;
    formatter->extended = extended;
    formatter->newlineInEmpty = COD_TRUE;
    formatter->newlineInNested = COD_TRUE;
    formatter->indent = 2;
    // The delimiters are string literals, so the formatter owns nothing to free. The lengths 3 and
    // 1 must match the texts.
    formatter->kvDelimiter = pretty ? CodText{const_cast<CodChar*>(" : "), 3, 0} : CodText{const_cast<CodChar*>(":"), 1, 0};
    // zoronFormat starts from this level without resetting it; a successful run brings it back to
    // where it was, as each raise has its matching lowering.
    formatter->currentIndentLevel = 0;
    formatter->hasValue = COD_FALSE;
}

CodResult zoronFormat(ZoronFormatter* fmt, const Zoron* zoron, ZoronWriter* writer)
{
    ZoronValue v{};
    // The root is read before anything is written, so a failure here leaves the writer untouched.
    if (zoronGetValue(zoron, &v) != 0) {
        return -1;
    }
    Writer w(fmt, writer);
    return w.writeValue(v);
}

ZoronFixedLenWriter zoronFixedLenWriterNew(CodText buf)
{
    return zoronFixedLenWriterWithCapacity(buf.str, buf.aux);
}

ZoronFixedLenWriter zoronFixedLenWriterWithCapacity(CodChar* str, CodUint32 capacity)
{
    ZoronFixedLenWriter w{};
    w.base.writeStr = zoronFixedLenWriteStr;
    // Length 0: writing starts at the beginning of str, over whatever it held.
    w.buf = CodText{str, 0, 0};
    w.capacity = capacity;
    return w;
}

CodResult zoronFixedLenWriteStr(ZoronWriter* writer, const CodChar* str, CodUint32 len)
{
    ZoronFixedLenWriter* w = reinterpret_cast<ZoronFixedLenWriter*>(writer);
    CodUint64 need = static_cast<CodUint64>(w->buf.len) + len;
    // Decided for the piece as a whole, before any byte is copied. The reported length is what
    // this piece would have needed, not the length of the full document, and it is capped to fit
    // 32 bits.
    if (need > w->capacity) {
        COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)",
                  static_cast<CodUint32>(std::min<CodUint64>(need, UINT32_MAX)), w->capacity);
        return -1;
    }
    if (len > 0) {
        std::memcpy(w->buf.str + w->buf.len, str, len);
    }
    w->buf.len += len;
    return 0;
}

// Allocates nothing: buf stays null and capacity 0 until the first non-empty write, which reserves
// at least 128 bytes from owner.
ZoronMemWriter zoronMemWriterNew(CodMemAlloc* owner)
{
    ZoronMemWriter w{};
    w.base.writeStr = zoronMemWriteStr;
    w.owner = owner;
    return w;
}

// The callback of the memory writer. Its address also marks the type, since Out compares against
// it to fill the buffer directly.
CodResult zoronMemWriteStr(ZoronWriter* writer, const CodChar* str, CodUint32 len)
{
    ZoronMemWriter* w = reinterpret_cast<ZoronMemWriter*>(writer);
    CodUint64 need = static_cast<CodUint64>(w->len) + len;
    if (need > w->capacity && memGrow(w, need) != 0) {
        return -1;
    }
    if (len > 0) {
        std::memcpy(w->buf + w->len, str, len);
    }
    w->len += len;
    return 0;
}

void zoronMemWriterFree(ZoronMemWriter* writer)
{
    if (writer->buf != nullptr && writer->owner != nullptr) {
        codMemFree(writer->owner, writer->buf);
    }
    // Clearing the fields makes a second call do nothing. The owner and callback are kept, so the
    // writer can be filled again from empty.
    writer->buf = nullptr;
    writer->capacity = 0;
    writer->len = 0;
}
