/*
 * oxi_zoron_decode.cpp
 *    Bounded JSON text of binary JSON values, and binary JSON moved into JSON LOB values.
 *
 * One pass over the document, appending straight into the caller's buffer. Every position read
 * from the document is checked against the view it was found in (the zoron bounded-read helpers),
 * so a damaged document fails instead of reading outside its bytes; values that share bytes can
 * only repeat text, and the text is bounded by its limit.
 */
#include "utils/oxi_zoron_decode.h"

#include <array>
#include <cstring>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "memory/oxi_memory_ex.h"
#include "number/oxi_number_data.h"
#include "number/oxi_number_text.h"
#include "string/oxi_charset.h"
#include "utils/oxi_base64.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_defs.h"
#include "zoron/oxi_zoron_internal.h"
#include "zoron/oxi_zoron_payload_internal.h"
#include "zoron/oxi_zoron_text_internal.h"

namespace {

using zoron::load16;
using zoron::load32;
using zoron::load64;

// Indexed by ZoronType, so the entries must follow that enumeration's order. A null entry is a
// type that has no "$" wrapper and must not be passed to openWrap.
constexpr const CodChar* kExtendKeys[_ZORON_TYPE_COUNT_] = {
    nullptr,           nullptr,           nullptr,           nullptr,           "$numberDecimal",
    nullptr,           nullptr,           "$numberByte",     "$numberShort",    "$numberInt",
    "$numberLong",     "$numberFloat",    "$numberDouble",   "$binary",         "$zorvelTimestamp",
    "$zorvelDate",     "$zorvelTime"};

// Indexed by ZoronSingleEscape, the value zoronGetEscapeOrder returns; a change of that
// enumeration's order must be repeated here.
constexpr CodChar kEscapeAscii[ESCAPE_COUNT] = {0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x2F, 0x22, 0x5C};

// The second field is the literal's length and has to be changed with it: 24 characters here, 14
// in the time model. The const_cast only satisfies CodText; the literals must not be written to.
CodText gISO8601TimestampFormat = {const_cast<CodChar*>("yyyy-mm-ddThh24:mi:ss.ff"), 24, 0};
// A date uses the same model as a timestamp, time of day included.
CodText gISO8601DateFormat = {const_cast<CodChar*>("yyyy-mm-ddThh24:mi:ss.ff"), 24, 0};
CodText gISO8601TimeFormat = {const_cast<CodChar*>("Thh24:mi:ss.ff"), 14, 0};

/* A model split into its element rows once, so that each value skips the element look-up. */
struct ParsedModel {
    CodUint8 rows[32];
    // 0 when the model could not be split; dateTime then hands over the format text without rows.
    CodUint8 count;
};

// The table is built on the first call, and the language makes concurrent first calls wait for it.
// which is 0 for timestamp, 1 for date and 2 for time, in the order of models below.
const ParsedModel& parsedModel(int which)
{
    static const std::array<ParsedModel, 3> kModels = [] {
        const CodText* models[3] = {&gISO8601TimestampFormat, &gISO8601DateFormat, &gISO8601TimeFormat};
        std::array<ParsedModel, 3> m{};
        for (int i = 0; i < 3; i++) {
            if (codDateTimeConstFmtFetch(models[i], m[i].rows, &m[i].count, sizeof(m[i].rows)) != 0) {
                // A failed split is no failure of the value being printed, so its error is cleared
                // and the zero count selects the slower way through the format text.
                codCleanCurError();
                m[i].count = 0;
            }
        }
        return m;
    }();
    return kModels[which];
}

// Largest BIGINT that JSON readers hold exactly in a double.
constexpr CodInt64 kMaxSafeInteger = 9007199254740991LL;

// Room for the longest date-time text of the models above.
constexpr CodUint32 kDateTextMax = 64;

constexpr char kHexDigits[] = "0123456789ABCDEF";

/* The escape text of each byte; length 0 passes the byte unchanged. */
struct EscapeTable {
    // Six characters are the longest escape. escaped copies six bytes whatever the length, so each
    // row must be at least that wide.
    CodChar text[256][7];
    CodUint8 len[256];
};

// Built at compile time. Control bytes and 0x7F get the six-character form first, then bytes with
// a short form are overwritten. Bytes from 0x80 up keep length 0, so multi-byte characters pass
// through unchanged.
constexpr EscapeTable makeEscapes()
{
    EscapeTable t{};
    auto setU = [&t](unsigned c) {
        const char u[6] = {'\\', 'u', '0', '0', kHexDigits[(c >> 4) & 0xF], kHexDigits[c & 0xF]};
        for (int i = 0; i < 6; i++) {
            t.text[c][i] = u[i];
        }
        t.len[c] = 6;
    };
    for (unsigned c = 0; c < 0x20; c++) {
        setU(c);
    }
    setU(0x7F);
    auto set2 = [&t](unsigned c, char letter) {
        t.text[c][0] = '\\';
        t.text[c][1] = letter;
        t.len[c] = 2;
    };
    set2(0x08, 'b');
    set2(0x09, 't');
    set2(0x0A, 'n');
    set2(0x0C, 'f');
    set2(0x0D, 'r');
    set2(0x22, '"');
    set2(0x5C, '\\');
    return t;
}

constexpr EscapeTable kEscapes = makeEscapes();

// The error paths are kept out of line so that the small put functions stay cheap to inline. The
// -1 lets a caller raise and return in one statement.
__attribute__((noinline, cold)) CodResult overflow()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

__attribute__((noinline, cold)) CodResult unknownTag()
{
    COD_RAISE(ERR_OXS_JSON_INVALID_DECODE_TYPE, "decode error, must be a JSON variable");
    return -1;
}

// Appends the text of one value to ctx->dstText, with value, object, array and member calling each
// other for nested data. Each step returns 0 or -1, and -1 is passed straight up, so a failed run
// leaves the text written so far. The nesting depth lives in the context, not in this class. The
// length must never exceed max_, as later room calculations subtract the two.
class Renderer {
public:
    explicit Renderer(ZoronReadContext* ctx) : ctx_(ctx), out_(ctx->dstText), max_(ctx->strMaxLen) {}

    CodResult value(const ZoronData& d, CodUint64 pos);
    CodResult member(const ZoronData& d, CodUint64 at);

private:
    CodResult put(const void* p, CodUint32 n)
    {
        // Added in 64 bits, so that a large n cannot wrap round and pass. Text that fills the
        // buffer exactly is accepted, and no NUL is added, so out_->len alone marks the end.
        if (static_cast<CodUint64>(out_->len) + n > max_) {
            return overflow();
        }
        memcpy(out_->str + out_->len, p, n);
        out_->len += n;
        return 0;
    }
    CodResult put(char c)
    {
        if (out_->len >= max_) {
            return overflow();
        }
        out_->str[out_->len++] = c;
        return 0;
    }
    // For strings known only at run time, such as the wrapper keys; s must not be null.
    CodResult putLiteral(const char* s) { return put(s, static_cast<CodUint32>(strlen(s))); }
    // A literal's length is known here, so its copy is a store or two rather than a call.
    template <size_t N>
    CodResult lit(const char (&s)[N])
    {
        // N counts the literal's NUL, which is left out.
        return put(s, N - 1);
    }
    CodResult boolean(bool v) { return v ? lit("true") : lit("false"); }
    CodResult indent(CodUint32 levels)
    {
        // Two blanks a level, so depth 3 gives 6.
        CodUint64 n = 2ULL * levels;
        if (out_->len + n > max_) {
            return overflow();
        }
        memset(out_->str + out_->len, ' ', n);
        out_->len += static_cast<CodUint32>(n);
        return 0;
    }
    // Succeeds without writing when the output is not pretty, so callers can chain it
    // unconditionally.
    CodResult newline() { return ctx_->isPretty ? put('\n') : 0; }

    CodResult escaped(const CodUint8* p, CodUint32 n);
    CodResult quotedString(const CodUint8* p, CodUint32 n, bool quotes);
    CodResult openWrap(ZoronType type);
    CodResult closeWrap();
    CodResult int64Text(CodInt64 v);
    CodResult bigint(CodInt64 v);
    CodResult floating(double v, int precision, bool isFloat);
    CodResult number(const CodBytes& stored);
    CodResult numberText(const CodNumber& n);
    CodResult binary(const CodUint8* p, CodUint32 n);
    CodResult dateTime(ZoronType type, CodInt64 v);
    CodResult scalar(ZoronType type, const CodUint8* payload);
    CodResult inlineScalar(ZoronType type, CodUint32 word);
    CodResult object(const ZoronData& view);
    CodResult array(const ZoronData& view);
    CodResult enter();

    // Borrowed from the caller, like the text it points to. Its depth and currOffset are updated
    // as the document is walked.
    ZoronReadContext* ctx_;
    CodText* out_;
    CodUint32 max_;
};

// '/' passes unescaped in this text.
inline bool anyEscape8(CodUint64 x)
{
    return zoron::escapeMask8<false>(x) != 0;
}

// Writes n bytes with their JSON escapes, without quotation marks. If six characters for each byte
// would fit, it writes with no further checks, eight bytes at a time where nothing needs escaping.
// Otherwise the slower loop at the end checks each piece, since the real text may still fit: 100
// plain bytes go into 200 free ones although 600 are not there.
CodResult Renderer::escaped(const CodUint8* p, CodUint32 n)
{
    // Room for the worst case (every byte six characters): write without checking each piece.
    if (static_cast<CodUint64>(out_->len) + 6ULL * n <= max_) {
        CodChar* o = out_->str + out_->len;
        if (n < 8) {
            // Keys and short values, the most of them, tested in one word when they need no escape.
            const CodUint64 x = zoron::loadShort(p, n);
            // The mask has one bit for each byte, and n = 3 keeps the lowest three, so the filler
            // bytes behind a short text cannot count as escapes.
            if ((zoron::escapeMask8<false>(x) & ((1u << n) - 1)) == 0) {
                zoron::storeShort(o, x, n);
                out_->len += n;
                return 0;
            }
        }
        // Start of this text. While o - text equals i, no escape has made the output longer than
        // the input.
        CodChar* const text = o;
        CodUint32 i = 0;
        while (i < n) {
            if (i + 8 <= n) {
                CodUint64 x;
                memcpy(&x, p + i, sizeof(x));
                if (!anyEscape8(x)) {
                    memcpy(o, &x, sizeof(x));
                    o += 8;
                    i += 8;
                    continue;
                }
            } else if (i >= 8 && static_cast<CodUint64>(o - text) == i) {
                // A tail after escape-free words: the last 8 bytes, the first of them written
                // again as they were.
                CodUint64 x;
                memcpy(&x, p + n - 8, sizeof(x));
                if (!anyEscape8(x)) {
                    // With n = 11 and i = 8, the word holds bytes 3 to 10 and is stored at o - 5,
                    // which is output position 3. Bytes 3 to 7 are rewritten with the same values,
                    // and o advances by 3.
                    memcpy(o - (8 - (n - i)), &x, sizeof(x));
                    o += n - i;
                    break;
                }
            }
            // After a word that holds an escape, up to eight bytes go one by one, and then whole
            // words are tried again.
            CodUint32 stop = i + 8 < n ? i + 8 : n;
            for (; i < stop; i++) {
                CodUint8 e = kEscapes.len[p[i]];
                if (COD_LIKELY(e == 0)) {
                    *o++ = static_cast<CodChar>(p[i]);
                } else {
                    // A fixed size of six makes the copy cheap. For a shorter escape the surplus
                    // is overwritten by the next output or lies beyond the final length; the room
                    // reserved above covers it.
                    memcpy(o, kEscapes.text[p[i]], 6);
                    o += e;
                }
            }
        }
        out_->len = static_cast<CodUint32>(o - out_->str);
        return 0;
    }
    // start marks the first byte not yet written. A plain run is held back until an escape or the
    // end, so 'ab', line feed, 'cd' takes three pieces: "ab", "\n" and "cd".
    CodUint32 start = 0;
    for (CodUint32 i = 0; i < n; i++) {
        CodUint8 e = kEscapes.len[p[i]];
        if (COD_LIKELY(e == 0)) {
            continue;
        }
        if (put(p + start, i - start) != 0 || put(kEscapes.text[p[i]], e) != 0) {
            return -1;
        }
        start = i + 1;
    }
    return put(p + start, n - start);
}

// Without quotes the bytes are still escaped. Only string values can come without them; member
// keys ask for them each time.
CodResult Renderer::quotedString(const CodUint8* p, CodUint32 n, bool quotes)
{
    if (quotes && put('"') != 0) {
        return -1;
    }
    if (escaped(p, n) != 0) {
        return -1;
    }
    return quotes ? put('"') : 0;
}

// The "$" object up to the opening quotation mark of its value.
CodResult Renderer::openWrap(ZoronType type)
{
    if (put('{') != 0) {
        return -1;
    }
    // The inner line is indented one level deeper, but depth itself is not raised, so a wrapper
    // does not count towards the nesting limit.
    if (ctx_->isPretty && (put('\n') != 0 || indent(ctx_->depth + 1u) != 0)) {
        return -1;
    }
    // The key is read with strlen, so type must have a non-null entry in kExtendKeys.
    if (put('"') != 0 || putLiteral(kExtendKeys[type]) != 0) {
        return -1;
    }
    return ctx_->isPretty ? lit("\" : \"") : lit("\":\"");
}

// Must follow a successful openWrap at the same depth: it closes the value's quotation mark and,
// in pretty output, puts the brace on a line of its own.
CodResult Renderer::closeWrap()
{
    if (put('"') != 0) {
        return -1;
    }
    if (ctx_->isPretty && (put('\n') != 0 || indent(ctx_->depth) != 0)) {
        return -1;
    }
    return put('}');
}

CodResult Renderer::int64Text(CodInt64 v)
{
    // The longest text is "-9223372036854775808", 20 characters. zoron::decimal returns the end of
    // what it wrote, so the difference is the length.
    char buf[24];
    return put(buf, static_cast<CodUint32>(zoron::decimal(buf, v) - buf));
}

// In extended output 9007199254740991 stays a plain number, while 9007199254740992 is wrapped as a
// quoted string, because readers that use doubles could change it. Whole NUMBER values come
// through here too.
CodResult Renderer::bigint(CodInt64 v)
{
    if (!ctx_->extended || (v >= -kMaxSafeInteger && v <= kMaxSafeInteger)) {
        return int64Text(v);
    }
    if (openWrap(ZORON_TYPE_BIGINT) != 0 || int64Text(v) != 0) {
        return -1;
    }
    return closeWrap();
}

// "%.9g" or "%.17g", with inf and nan spelled Inf and Nan.
CodResult Renderer::floating(double v, int precision, bool isFloat)
{
    char buf[40];
    // The callers pass 9 digits for a float and 17 for a double, enough to read the same binary
    // value back.
    CodUint32 n = zoron::formatGeneral(v, precision, buf);
    bool finite = __builtin_isfinite(v);
    if (!finite) {
        // Only the first letter is raised, hence the break: "nan" becomes "Nan". Looking at two
        // characters lets "-inf" pass its sign and become "-Inf".
        for (CodUint32 i = 0; i < 2 && i < n; i++) {
            if (buf[i] == 'i' || buf[i] == 'n') {
                buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
                break;
            }
        }
    }
    // In extended output each float is wrapped, but a double only when it is infinite or not a
    // number. A finite double is what a plain JSON number is read as anyway.
    bool wrap = ctx_->extended && (isFloat || !finite);
    if (wrap) {
        if (openWrap(isFloat ? ZORON_TYPE_FLOAT : ZORON_TYPE_DOUBLE) != 0 || put(buf, n) != 0) {
            return -1;
        }
        return closeWrap();
    }
    // JSON has no number for infinity or NaN, so outside a wrapper these are written as quoted
    // strings.
    if (finite) {
        return put(buf, n);
    }
    if (put('"') != 0 || put(buf, n) != 0) {
        return -1;
    }
    return put('"');
}

// A value the number does not fit into 64 bits must leave no error behind.
bool numberToInt64Quietly(const CodNumber& n, CodInt64* v)
{
    if (!codNumberIsInteger(&n)) {
        return false;
    }
    // The error state is noted before the conversion and put back after a failure, so an error
    // already pending survives and the new one vanishes. A whole number such as 1E30 takes this
    // way and is then printed by numberText.
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    if (codNumberToInt64(&n, v) == 0) {
        return true;
    }
    codRestoreError(code, depth, pos);
    return false;
}

// Fraction digits after dropping the coefficient's trailing zeros that lie in the fraction.
CodUint32 significantFractionDigits(const CodNumber& n, CodUint32 decimalLen)
{
    // The coefficient is joined from two 64-bit halves, the high one in item64[1]. A coefficient
    // of 12500 with 4 fraction digits, that is 1.2500, becomes 125 with 2.
    unsigned __int128 c = (static_cast<unsigned __int128>(n.value.item64[1]) << 64) | n.value.item64[0];
    while (decimalLen > 0 && c != 0 && c % 10 == 0) {
        c /= 10;
        decimalLen--;
    }
    return decimalLen;
}

// Prints a number that is not a 64-bit integer. Up to 40 integer and 40 fraction digits it uses
// the plain form, beyond that the scientific one, which is then shortened. Both forms share the
// last step, which adds a zero before a leading point.
CodResult Renderer::numberText(const CodNumber& n)
{
    NumberForSciInfo info;
    getNumberIntegerlenDeclen(&n, &info);
    CodUint32 decimalLen = significantFractionDigits(n, info.decimalLen);
    char buf[96];
    // The text starts one byte into buf, so that a '0' can be put in front later without moving
    // it.
    CodText t{buf + 1, 0, 0};
    if (info.integerLen <= 40 && decimalLen <= 40) {
        // The width covers the digits, flagLen and, if a fraction is left, the point: 2 integer
        // and 2 fraction digits with flagLen 0 give 5. The trailing zeros dropped above are thus
        // not asked for.
        CodUint32 width = info.integerLen + decimalLen + info.flagLen + (decimalLen > 0 ? 1 : 0);
        if (codNumber2Text(&n, nullptr, nullptr, &t, width) != 0) {
            guardErrorCode();
            return -1;
        }
    } else {
        if (codNumber2TextSciFormat(&n, &t, 64, COD_TRUE, ASCII) != 0) {
            guardErrorCode();
            return -1;
        }
        // Trailing zeros of the mantissa, a point left at its end, one leading zero of the exponent.
        char* e = static_cast<char*>(memchr(t.str, 'E', t.len));
        // "1.2500E+05" has ePos 6 and mEnd 4. "E+" moves to position 4 and the digit "5" to 6,
        // which gives "1.25E+5" with length 7.
        if (e != nullptr) {
            CodUint32 ePos = static_cast<CodUint32>(e - t.str);
            CodUint32 mEnd = ePos;
            // Zeros are dropped only behind a point; without one they belong to the integer part
            // and carry its size.
            if (memchr(t.str, '.', ePos) != nullptr) {
                while (mEnd > 0 && t.str[mEnd - 1] == '0') {
                    mEnd--;
                }
                if (mEnd > 0 && t.str[mEnd - 1] == '.') {
                    mEnd--;
                }
            }
            CodUint32 expStart = ePos + 1;
            if (expStart < t.len && (t.str[expStart] == '+' || t.str[expStart] == '-')) {
                expStart++;
            }
            // The zero goes only if another character follows it, so an exponent of a single 0
            // keeps its digit.
            CodUint32 cut = expStart + 1 < t.len && t.str[expStart] == '0' ? 1 : 0;
            // mantissa, 'E' and sign, then the exponent digits without the cut zero
            memmove(t.str + mEnd, t.str + ePos, expStart - ePos);
            CodUint32 at = mEnd + (expStart - ePos);
            memmove(t.str + at, t.str + expStart + cut, t.len - expStart - cut);
            t.len = at + (t.len - expStart - cut);
        }
    }
    // No number starts with a decimal point.
    if (t.len > 0 && t.str[0] == '.') {
        // ".5" becomes "0.5" by stepping back into the spare byte; "-.5" below becomes "-0.5" with
        // the sign moved into that byte.
        t.str--;
        t.str[0] = '0';
        t.len++;
    } else if (t.len > 1 && t.str[0] == '-' && t.str[1] == '.') {
        t.str--;
        t.str[0] = '-';
        t.str[1] = '0';
        t.len++;
    }
    return put(t.str, t.len);
}

// Whole values that fit 64 bits are printed as BIGINT, so in extended output they are wrapped only
// outside the safe range. Other numbers are wrapped each time there, which keeps their decimal
// digits from being read as a double.
CodResult Renderer::number(const CodBytes& stored)
{
    CodNumber n;
    if (codDecodeNumber(&stored, &n) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt64 v;
    if (numberToInt64Quietly(n, &v)) {
        return bigint(v);
    }
    if (ctx_->extended && openWrap(ZORON_TYPE_NUMBER) != 0) {
        return -1;
    }
    if (numberText(n) != 0) {
        return -1;
    }
    return ctx_->extended ? closeWrap() : 0;
}

CodResult Renderer::binary(const CodUint8* p, CodUint32 n)
{
    // Extended output carries the bytes as Base64 in a wrapper, the plain one as a string of
    // hexadecimal digits.
    if (ctx_->extended) {
        if (openWrap(ZORON_TYPE_BINARY) != 0) {
            return -1;
        }
        CodText src{reinterpret_cast<CodChar*>(const_cast<CodUint8*>(p)), n, 0};
        if (codBase64EncodeFromText(&src, out_, max_) != 0) {
            guardErrorCode();
            return -1;
        }
        return closeWrap();
    }
    if (put('"') != 0) {
        return -1;
    }
    // Room for all digits is checked once, in 64 bits, so the loop can write unchecked. The bytes
    // AB 01 give "AB01".
    if (static_cast<CodUint64>(out_->len) + 2ULL * n > max_) {
        return overflow();
    }
    CodChar* o = out_->str + out_->len;
    for (CodUint32 i = 0; i < n; i++) {
        o[2 * i] = kHexDigits[p[i] >> 4];
        o[2 * i + 1] = kHexDigits[p[i] & 0xF];
    }
    out_->len += 2 * n;
    return put('"');
}

CodResult Renderer::dateTime(ZoronType type, CodInt64 v)
{
    if (ctx_->extended) {
        if (openWrap(type) != 0) {
            return -1;
        }
    } else if (put('"') != 0) {
        return -1;
    }
    // member tells the printer the model: always by its format text, and also by the ready-split
    // rows when there are any.
    DateTimeElmtMember member{};
    member.isAllowFmtT = COD_TRUE;
    const ParsedModel& model = parsedModel(type == ZORON_TYPE_TIMESTAMP ? 0 : (type == ZORON_TYPE_DATE ? 1 : 2));
    if (model.count > 0) {
        member.arrayElmtId = const_cast<CodUint8*>(model.rows);
        member.elmtCount = model.count;
    }
    // A text cut by the limit must fail as every other piece does (215), not with the date-time
    // printer's own overflow error: the client takes 215 for a cut value and any other for a failure.
    // Where the longest text fits, it is printed straight into the room.
    char local[kDateTextMax];
    // Cannot wrap below zero, because out_->len never exceeds max_.
    CodUint32 room = max_ - out_->len;
    const bool direct = room >= kDateTextMax;
    CodText t{direct ? out_->str + out_->len : local, 0, 0};
    CodResult rc;
    if (type == ZORON_TYPE_TIMESTAMP) {
        member.fmt = &gISO8601TimestampFormat;
        rc = codTimestamp2Text(v, &member, &t, kDateTextMax);
    } else if (type == ZORON_TYPE_DATE) {
        member.fmt = &gISO8601DateFormat;
        rc = codDate2Text(v, &member, &t, kDateTextMax);
    } else {
        member.fmt = &gISO8601TimeFormat;
        rc = codShortTime2Text(v, &member, &t, kDateTextMax);
    }
    if (rc != 0) {
        guardErrorCode();
        return -1;
    }
    // A directly printed text is already in place and only its length is added. The local copy
    // goes through put, whose limit check raises the error wanted for a cut value.
    if (direct) {
        out_->len += t.len;
    } else if (put(local, t.len) != 0) {
        return -1;
    }
    return ctx_->extended ? closeWrap() : put('"');
}

// A fixed-width payload (its bytes are known to be there).
CodResult Renderer::scalar(ZoronType type, const CodUint8* payload)
{
    // The caller must have made sure that the type's full width is readable at payload. The signed
    // casts matter: a TINYINT byte 0xFF prints as -1, not 255.
    switch (type) {
        case ZORON_TYPE_BOOL:
            return boolean(payload[0] != 0);
        case ZORON_TYPE_TINYINT:
            return int64Text(static_cast<CodInt8>(payload[0]));
        case ZORON_TYPE_SMALLINT:
            return int64Text(static_cast<CodInt16>(load16(payload)));
        case ZORON_TYPE_INTEGER:
            return int64Text(static_cast<CodInt32>(load32(payload)));
        case ZORON_TYPE_BIGINT:
            return bigint(static_cast<CodInt64>(load64(payload)));
        case ZORON_TYPE_FLOAT: {
            CodFloat f;
            // Copied rather than read through a cast pointer, since a payload can start at any
            // address.
            memcpy(&f, payload, sizeof(f));
            return floating(f, 9, true);
        }
        case ZORON_TYPE_DOUBLE: {
            CodDouble d;
            memcpy(&d, payload, sizeof(d));
            return floating(d, 17, false);
        }
        // The callers have ruled out unknown tags, so what is left here is a date-time type with
        // an 8-byte payload.
        default:
            return dateTime(type, static_cast<CodInt64>(load64(payload)));
    }
}

// An array entry of an inline type: the word holds the value (low bytes, little-endian).
CodResult Renderer::inlineScalar(ZoronType type, CodUint32 word)
{
    // The word is turned back into payload bytes so that scalar can read it. An inline type must
    // therefore fit into 4 bytes; one that scalar reads as 8 would run past this array.
    CodUint8 bytes[4];
    memcpy(bytes, &word, sizeof(bytes));
    if (type == ZORON_TYPE_BOOL) {
        return boolean(word != 0);
    }
    return type == ZORON_TYPE_NULL ? lit("null") : scalar(type, bytes);
}

CodResult Renderer::enter()
{
    // The limit also bounds the recursion, as each container takes further calls on the thread's
    // stack. object and array lower the depth again when they finish; after an error it stays as
    // it was.
    if (ctx_->depth + 1u > ZORON_MAX_DEPTH) {
        COD_RAISE(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
        return -1;
    }
    ctx_->depth++;
    return 0;
}

CodResult Renderer::object(const ZoronData& view)
{
    if (put('{') != 0 || newline() != 0 || enter() != 0) {
        return -1;
    }
    const CodUint32 count = view.aux;
    // view.aux is the member count, and the table behind the header has one 4-byte offset for
    // each. readContainer was given that width, so the table needs no check of its own here.
    const CodUint8* offsets = view.ptr + ZORON_CONTAINER_HEADER_LEN;
    for (CodUint32 i = 0; i < count; i++) {
        if (ctx_->isPretty && indent(ctx_->depth) != 0) {
            return -1;
        }
        // A stored offset counts from 5 bytes into the view, so 20 means position 25. The sum is
        // made in 64 bits, so that a damaged offset near the 32-bit limit cannot wrap to a small
        // one and pass member's check.
        if (member(view, static_cast<CodUint64>(load32(offsets + 4 * i)) + 5) != 0) {
            return -1;
        }
        // The comma stands between members only, while in pretty output a line feed also follows
        // the last, so that the closing brace gets its own line.
        if ((i + 1 < count && put(',') != 0) || newline() != 0) {
            return -1;
        }
    }
    // Lowered before the closing brace is indented, which puts the brace level with the opening
    // one.
    ctx_->depth--;
    if (ctx_->isPretty && indent(ctx_->depth) != 0) {
        return -1;
    }
    return put('}');
}

CodResult Renderer::array(const ZoronData& view)
{
    if (put('[') != 0 || enter() != 0 || newline() != 0) {
        return -1;
    }
    const CodUint32 count = view.aux;
    for (CodUint32 i = 0; i < count; i++) {
        // An entry is a tag byte and a 4-byte word. For an inline type the word is the value
        // itself, for the others an offset counted as in object.
        const CodUint8* entry = view.ptr + ZORON_CONTAINER_HEADER_LEN + ZORON_ARRAY_ENTRY_LEN * i;
        CodUint32 tag = entry[0];
        CodUint32 word = load32(entry + 1);
        if (ctx_->isPretty && indent(ctx_->depth) != 0) {
            return -1;
        }
        CodResult rc;
        if (zoron::isInlineTag(tag)) {
            rc = inlineScalar(static_cast<ZoronType>(tag), word);
        } else {
            // Checked before the cast, since other bytes are no ZoronType.
            if (!zoron::tagIsValid(tag)) {
                return unknownTag();
            }
            CodUint64 pos = static_cast<CodUint64>(word) + 5;
            // The position must be known to lie inside the view before its tag is read. That tag
            // has to repeat the one in the entry; a difference means a damaged document.
            if (pos >= view.len) {
                return zoron::raiseOutOfBounds(view.len, pos + 1);
            }
            if (view.ptr[pos] != tag) {
                return zoron::raiseUnexpectedType(static_cast<ZoronType>(tag), view.ptr[pos]);
            }
            rc = value(view, pos);
        }
        if (rc != 0 || (i + 1 < count && put(',') != 0) || newline() != 0) {
            return -1;
        }
    }
    ctx_->depth--;
    if (ctx_->isPretty && indent(ctx_->depth) != 0) {
        return -1;
    }
    return put(']');
}

// Renders the value whose tag byte is at pos in d. Containers are opened as a new view, and
// everything below them is checked against that narrower view, not against the whole document.
CodResult Renderer::value(const ZoronData& d, CodUint64 pos)
{
    if (pos >= d.len) {
        return zoron::raiseOutOfBounds(d.len, pos + 1);
    }
    // Kept as a number until it is known to be a tag: other bytes are no ZoronType.
    const CodUint32 tag = d.ptr[pos];
    // Counted from the start of the whole document, even when d is a nested view.
    ctx_->currOffset = static_cast<CodUint32>(d.ptr + pos - ctx_->zoronHead);
    switch (tag) {
        case ZORON_TYPE_OBJECT:
        case ZORON_TYPE_ARRAY: {
            ZoronData view{};
            // Size of one table entry: an offset alone for an object, tag and word for an array.
            // It has to match what object and array step by.
            CodUint32 width = tag == ZORON_TYPE_OBJECT ? 4 : ZORON_ARRAY_ENTRY_LEN;
            if (zoron::readContainer(d, pos + 1, width, &view) != 0) {
                return -1;
            }
            return tag == ZORON_TYPE_OBJECT ? object(view) : array(view);
        }
        case ZORON_TYPE_STRING:
        case ZORON_TYPE_BINARY: {
            const CodUint8* bytes = nullptr;
            CodUint32 size = 0;
            if (zoron::readCounted(d, pos + 1, &bytes, &size, nullptr) != 0) {
                return -1;
            }
            // noNeedDquotes drops the quotation marks of each string value printed in this run,
            // nested ones too, but not those of keys.
            return tag == ZORON_TYPE_STRING ? quotedString(bytes, size, !ctx_->noNeedDquotes) : binary(bytes, size);
        }
        case ZORON_TYPE_NUMBER: {
            CodBytes stored{};
            if (zoron::readNumberBytes(d, pos + 1, &stored) != 0) {
                return -1;
            }
            return number(stored);
        }
        case ZORON_TYPE_NULL:
            return lit("null");
        default: {
            if (!zoron::tagIsValid(tag)) {
                return unknownTag();
            }
            const ZoronType type = static_cast<ZoronType>(tag);
            CodUint32 width = zoron::fixedWidth(type);
            // Each remaining type has a fixed width, so one check here covers all reads in scalar.
            // pos is 64 bits wide, so the sum cannot wrap.
            if (pos + 1 + width > d.len) {
                return zoron::raiseOutOfBounds(d.len, pos + 1 + width);
            }
            return scalar(type, d.ptr + pos + 1);
        }
    }
}

// The member record at `at` inside the object view d: key, separator, value.
CodResult Renderer::member(const ZoronData& d, CodUint64 at)
{
    // The record is a 2-byte key length, the key, then the value's tag. With at = 30 and a key of
    // 4 bytes, the key is at 32 to 35 and the tag at 36.
    if (at + 2 > d.len) {
        return zoron::raiseOutOfBounds(d.len, at + 2);
    }
    CodUint32 keyLen = load16(d.ptr + at);
    CodUint64 tagPos = at + 2 + keyLen;
    // The tag lies behind the key, so this one check covers the key's bytes as well.
    if (tagPos >= d.len) {
        return zoron::raiseOutOfBounds(d.len, tagPos + 1);
    }
    if (quotedString(d.ptr + at + 2, keyLen, true) != 0) {
        return -1;
    }
    if ((ctx_->isPretty ? lit(" : ") : put(':')) != 0) {
        return -1;
    }
    CodUint8 tag = d.ptr[tagPos];
    // In pretty output a container value opens on a line of its own at the member's indentation;
    // other values stay behind the key.
    if (ctx_->isPretty && (tag == ZORON_TYPE_OBJECT || tag == ZORON_TYPE_ARRAY) &&
        (put('\n') != 0 || indent(ctx_->depth) != 0)) {
        return -1;
    }
    return value(d, tagPos);
}

}  // namespace

// Appends to rCtx->dstText from its current length. zoronBuf must point into the document: at a
// value's tag, or at a member's key length when isObjMember is set, and then the key is printed
// too.
CodResult zoronReadBinaryAsText(ZoronReadContext* rCtx, CodUint8* zoronBuf, CodBool isObjMember)
{
    // The range is checked before the subtraction below, which would otherwise give a huge
    // position for a pointer in front of the document.
    if (zoronBuf < rCtx->zoronHead || zoronBuf >= rCtx->zoronHead + rCtx->zoronLen) {
        return zoron::raiseOutOfBounds(rCtx->zoronLen, zoronBuf < rCtx->zoronHead ? 0 : rCtx->zoronLen + 1ULL);
    }
    CodUint64 pos = static_cast<CodUint64>(zoronBuf - rCtx->zoronHead);
    ZoronData doc{rCtx->zoronHead, rCtx->zoronLen, 0};
    Renderer r(rCtx);
    return isObjMember ? r.member(doc, pos) : r.value(doc, pos);
}

// dstVar->vText.str must already point to a buffer of at least maxLength bytes. A null source
// gives a null VARCHAR; otherwise only vText.len is written here.
CodResult zoronDecode2String(const Variant* srcVar, Variant* dstVar, CodBool pretty, CodBool extended,
                             CodBool isNoNeedDquotes, CodUint32 maxLength)
{
    if (srcVar->isNull) {
        dstVar->vInt64 = 0;
        dstVar->ctrl = 0;
        dstVar->type = DTYPE_VARCHAR;
        dstVar->isNull = COD_TRUE;
        return 0;
    }
    CodText text{dstVar->vText.str, 0, 0};
    ZoronReadContext ctx{};
    ctx.dstText = &text;
    ctx.zoronHead = srcVar->vBytes.data;
    ctx.zoronLen = srcVar->vBytes.size;
    ctx.strMaxLen = maxLength;
    ctx.isPretty = pretty;
    ctx.extended = extended;
    ctx.noNeedDquotes = isNoNeedDquotes;
    // An empty value has no tag to read, so it is reported as one byte needed where none is there.
    CodResult rc = ctx.zoronLen == 0 ? zoron::raiseOutOfBounds(0, 1)
                                     : zoronReadBinaryAsText(&ctx, ctx.zoronHead, COD_FALSE);
    // Set on failure too, so the caller can tell how much text was written before the error.
    dstVar->vText.len = text.len;
    return rc;
}

CodResult zoronBinaryDecode(CodBytes* codBytes, CodChar* buf, CodUint32 maxLen, CodUint32* realLen)
{
    if (codBytes->size == 0) {
        buf[0] = '\0';
        return 0;
    }
    // The text is built in the caller's buffer without a closing NUL; its end is known from the
    // length handed back, which is set after a failure as well.
    CodText text{buf, 0, 0};
    ZoronReadContext ctx{};
    ctx.dstText = &text;
    ctx.zoronHead = codBytes->data;
    ctx.zoronLen = codBytes->size;
    ctx.strMaxLen = maxLen;
    CodResult rc = zoronReadBinaryAsText(&ctx, ctx.zoronHead, COD_FALSE);
    *realLen = text.len;
    return rc;
}

// Puts the document's bytes into the LOB form. A small one becomes a single in-row record of head
// and data in a block of the work stack. A larger one goes into a temporary LOB that the host
// creates and fills through its callbacks.
CodResult moveBinJson2LobJson(const VariantEnv* env, const Variant* src, Variant* dst)
{
    if (src->isNull) {
        dst->vInt64 = 0;
        dst->ctrl = 0;
        dst->type = src->type;
        dst->isNull = COD_TRUE;
        return 0;
    }
    CodStack* stack = env->stack;
    if (stack == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no work stack for a JSON LOB");
        return -1;
    }
    const CodUint32 n = src->vBytes.size;
    const CodUint32 saved = codStackSave(stack);
    CodPointer block = nullptr;
    // The 4000 bytes include the head. The limit also guarantees that couponSize below fits into
    // its 16 bits.
    if (static_cast<CodUint64>(n) + VAR_LOB_HEAD_SIZE <= 4000) {
        if (codStackPush(stack, n + VAR_LOB_HEAD_SIZE, &block) != 0) {
            return -1;
        }
        VarLobHead head{};
        head.couponSize = static_cast<CodUint16>(n + VAR_LOB_HEAD_SIZE);
        head.isInRow = 1;
        head.charLen = 1;
        CodUint8* record = static_cast<CodUint8*>(block);
        memcpy(record, &head, VAR_LOB_HEAD_SIZE);
        // An empty document may come with a null data pointer, which memcpy must not be given.
        if (n > 0) {
            memcpy(record + VAR_LOB_HEAD_SIZE, src->vBytes.data, n);
        }
        dst->vLob.data = record;
        dst->vLob.size = n + VAR_LOB_HEAD_SIZE;
        dst->vLob.cursor = nullptr;
    } else {
        const VarCallbackSet* cb = env->callbackSet;
        if (cb == nullptr || cb->lobCreateTemp == nullptr || cb->lobAppend == nullptr) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no host to keep a JSON LOB");
            return -1;
        }
        if (codStackPush(stack, VAR_LOB_TEMP_SIZE, &block) != 0) {
            return -1;
        }
        // The host gets a cleared block, so what it does not fill in reads as zero.
        memset(block, 0, VAR_LOB_TEMP_SIZE);
        VarLob lob{static_cast<CodUint8*>(block), VAR_LOB_TEMP_SIZE, nullptr};
        if (cb->lobCreateTemp(env->oxlHandler, &lob) != 0) {
            guardErrorCode();
            codStackRestore(stack, saved);
            return -1;
        }
        Variant raw{};
        raw.type = DTYPE_RAW;
        raw.vBytes.data = src->vBytes.data;
        raw.vBytes.size = n;
        // The bytes go in as a RAW variant, and only after lobCreateTemp has set up the LOB. A
        // failure at either step gives the stack block back.
        if (cb->lobAppend(env->oxlHandler, &raw, &lob) != 0) {
            guardErrorCode();
            codStackRestore(stack, saved);
            return -1;
        }
        // The head is read back after the append and only charLen is changed, so what the host
        // wrote there is kept. It is copied in and out because the block is handled as plain
        // bytes.
        VarLobHead head;
        memcpy(&head, lob.data, VAR_LOB_HEAD_SIZE);
        head.charLen = 1;
        memcpy(lob.data, &head, VAR_LOB_HEAD_SIZE);
        // Taken from lob rather than from block, because the callbacks were given lob by address
        // and may have changed it.
        dst->vLob.data = lob.data;
        dst->vLob.size = VAR_LOB_TEMP_SIZE;
        dst->vLob.cursor = lob.cursor;
    }
    codStackRestore(stack, saved);
    dst->ctrl = 0;
    dst->type = src->type;
    return 0;
}

// Nothing is copied: the variant points at the document's own bytes, which must outlive it and
// must not be changed through it.
void oxiZoron2Variant(ZoronData* zoronData, Variant* retValue)
{
    retValue->vLob.data = const_cast<CodUint8*>(zoronData->ptr);
    retValue->vLob.size = zoronData->len;
    retValue->vLob.cursor = nullptr;
    retValue->ctrl = 0;
    retValue->type = DTYPE_JSON;
}

// The table has one entry for each ZoronType; the null ones must be skipped before a comparison.
const CodChar* const* zoronGetJsonExtendKeys(void)
{
    return kExtendKeys;
}

CodChar oxiGetZoronEscapeAscii(ZoronSingleEscape escape)
{
    // The cast turns a negative value into a large one, so one comparison covers both ends.
    // ESCAPE_COUNT, the result for an unknown letter, gives 0.
    return static_cast<unsigned>(escape) < ESCAPE_COUNT ? kEscapeAscii[escape] : 0;
}

// c is the character behind the backslash. ESCAPE_COUNT means no single-character escape, which
// includes 'u', so a caller has to handle that form itself.
ZoronSingleEscape zoronGetEscapeOrder(CodChar c)
{
    switch (c) {
        case 'b':
            return ESCAPE_BACKSPACE;
        case 't':
            return ESCAPE_HORIZONTAL_TABULATION;
        case 'n':
            return ESCAPE_NEW_LINE;
        case 'f':
            return ESCAPE_FORM_FEED;
        case 'r':
            return ESCAPE_CARRAGE_RETURN;
        case '/':
            return ESCAPE_SOLIDUS;
        case '"':
            return ESCAPE_QUOTATION_MARK;
        case '\\':
            return ESCAPE_REVERSE_SOLIDUS;
        default:
            return ESCAPE_COUNT;
    }
}

// Each byte carries 7 bits, the lowest group first, and a set top bit means that another byte
// follows. AC 02 gives 0x2C + (2 << 7) = 300 with lenSize 2. There is no size parameter, so buf
// must be readable up to its last length byte.
CodUint32 zoronDecodeStrLen(const CodUint8* buf, CodUint32* lenSize)
{
    CodUint32 value = 0;
    CodUint32 i = 0;
    // Stops after the longest allowed form even if the top bit is still set; lenSize is then
    // ZORON_MAX_VARINT_LEN.
    for (; i < ZORON_MAX_VARINT_LEN; i++) {
        value |= static_cast<CodUint32>(buf[i] & 0x7F) << (7 * i);
        if ((buf[i] & 0x80) == 0) {
            i++;
            break;
        }
    }
    *lenSize = i;
    return value;
}

// The counterpart of zoronDecodeStrLen: each byte holds 7 bits, so the steps are at 2^7, 2^14 and
// 2^21, and 300 needs 2 bytes. 255 is no size but marks a length too large to store, so test for
// it before adding.
CodUint8 zoronGetSizeOfStringLen(CodUint32 len)
{
    if (len < 128) {
        return 1;
    }
    if (len < 16384) {
        return 2;
    }
    if (len < 2097152) {
        return 3;
    }
    return len < ZORON_MAX_VARINT_VALUE ? 4 : 255;
}

// Frees the buffer but not the MemBuffer record. The fields are cleared, so a second call does
// nothing; the buffer must come from the same context.
void zoronReleaseMemBuffer(MexContext* context, MemBuffer* memBuffer)
{
    if (memBuffer == nullptr || memBuffer->buffer == nullptr) {
        return;
    }
    mexFree(context, memBuffer->buffer);
    memBuffer->buffer = nullptr;
    memBuffer->size = 0;
    memBuffer->offset = 0;
}
