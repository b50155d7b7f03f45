/*
 * oxi_zoron.cpp
 *    The zoron routines shared by readers, builders and the text parser: type names, varints,
 *    key order, the UTF-8 check, the output buffer and the owned texts of the parser.
 */
#include "zoron/oxi_zoron.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number_data.h"
#include "zoron/oxi_zoron_internal.h"
#include "zoron/oxi_zoron_text_internal.h"

namespace {

// Builds a type name at compile time. The const_cast only fits the literal into CodText's
// non-const field; the characters are read-only and must not be written through the result.
constexpr CodText nameOf(const char* s, CodUint32 len)
{
    return CodText{const_cast<CodChar*>(s), len, 0};
}

// Indexed by the ZoronType tag, so the order here has to follow the enum. Slot 0 holds a null text
// and doubles as the answer for tags out of range.
constexpr std::array<CodText, _ZORON_TYPE_COUNT_> kTypeNames = {
    CodText{nullptr, 0, 0},     nameOf("object", 6),   nameOf("array", 5),     nameOf("string", 6),
    nameOf("number", 6),        nameOf("bool", 4),     nameOf("null", 4),      nameOf("tinyint", 7),
    nameOf("smallint", 8),      nameOf("integer", 7),  nameOf("bigint", 6),    nameOf("float", 5),
    nameOf("double", 6),        nameOf("binary", 6),   nameOf("timestamp", 9), nameOf("date", 4),
    nameOf("time", 4),
};
// Catches a tag added to the enum without a name, which would otherwise be a silent null entry. It
// checks the count only, not the order.
static_assert(kTypeNames.size() == 17, "one name per tag");

// The top bit of each of eight bytes. A word that ANDs to zero with it holds only bytes below
// 0x80, that is, plain ASCII.
constexpr CodUint64 kHighBits = 0x8080808080808080ULL;

CodResult invalidText()
{
    COD_RAISE(ERR_CMM_ZORON_INVALID_UNICODE, "invalid zoron string data");
    return -1;
}

// True for bytes of the form 10xxxxxx, 0x80 to 0xBF, the only ones that may follow a UTF-8 lead
// byte.
bool isContinuation(CodUint8 b)
{
    return (b & 0xC0) == 0x80;
}

/* Grows an owned text's block to newCap bytes, keeping its contents. */
CodResult growText(CodText* dst, const CodMemAlloc* alloc, CodUint32 newCap, CodUint32* cap)
{
    // The call works on a copy of the pointer, so dst and *cap take new values only after the
    // extension succeeded.
    CodPointer p = dst->str;
    if (codMemExtend(alloc, &p, *cap, newCap, COD_TRUE) != 0) {
        guardErrorCode();
        return -1;
    }
    dst->str = static_cast<CodChar*>(p);
    *cap = newCap;
    return 0;
}

/* Appends a varint length and the bytes into room the caller reserved. */
void pushCounted(ZoronBuf* buf, const void* data, CodUint32 len)
{
    CodUint32 n = 0;
    zoronVarintEncode(len, buf->ptr + buf->len, &n);
    // An empty text may carry a null pointer, which memcpy must not get even for zero bytes. The
    // length byte 0 is still written.
    if (len > 0) {
        std::memcpy(buf->ptr + buf->len + n, data, len);
    }
    buf->len += n + len;
}

}  // namespace

namespace zoron {

// Raises the error and returns -1, as the other raise helpers do, so that a caller can report and
// leave in one return statement. Both values are narrowed to match the %d format.
CodResult raiseOutOfBounds(CodUint64 len, CodUint64 index)
{
    COD_RAISE(ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, "index out of bounds in zoron: the len is %d but the index is %d",
              static_cast<CodInt32>(len), static_cast<CodInt32>(index));
    return -1;
}

CodResult raiseInvalidType(CodUint32 tag)
{
    COD_RAISE(ERR_CMM_ZORON_INVALID_TYPE, "invalid zoron type value: %d", static_cast<CodInt32>(tag));
    return -1;
}

CodResult raiseUnexpectedType(ZoronType expected, CodUint32 actual)
{
    // A tag outside the enum has no name to print, so it is reported as an invalid type instead of
    // a mismatch.
    if (!tagIsValid(actual)) {
        return raiseInvalidType(actual);
    }
    COD_RAISE(ERR_CMM_ZORON_UNEXPECTED_TYPE, "zoron type mismatched, expect %s, but actual %s", zoronTypeName(expected),
              zoronTypeName(static_cast<ZoronType>(actual)));
    return -1;
}

CodResult raiseInvalidNumber()
{
    COD_RAISE(ERR_CMM_ZORON_INVALID_NUMBER, "invalid zoron number data");
    return -1;
}

}  // namespace zoron

CodBool zoronTypeIsValid(ZoronType type)
{
    return zoron::tagIsValid(static_cast<CodUint32>(type)) ? COD_TRUE : COD_FALSE;
}

// Never returns null: an unknown tag yields slot 0, whose str is null. Callers of zoronTypeName
// therefore get a null pointer for such a tag and must check before printing it.
const CodText* zoronTypeNameText(ZoronType type)
{
    return &kTypeNames[static_cast<CodUint32>(type) < kTypeNames.size() ? type : 0];
}

const CodChar* zoronTypeName(ZoronType type)
{
    return zoronTypeNameText(type)->str;
}

// Writes seven bits per byte, lowest group first, with the top bit set on every byte but the last.
// For example 300 (0x12C) gives 0xAC, then 0x02. The caller provides the room; nothing is checked
// here.
void zoronVarintEncode(CodUint32 value, CodUint8* buf, CodUint32* encodedLen)
{
    CodUint32 n = 0;
    while (value >= 0x80) {
        buf[n++] = static_cast<CodUint8>(value | 0x80);
        value >>= 7;
    }
    buf[n++] = static_cast<CodUint8>(value);
    *encodedLen = n;
}

// Reverses zoronVarintEncode: 0xAC 0x02 gives 0x2C | 2 << 7 = 300. On failure value and decodedLen
// are left untouched. Input that ends inside a varint is an out-of-bounds error, while one that
// still continues at the maximum length is an invalid varint.
CodResult zoronVarintDecode(const CodUint8* buf, CodUint32 len, CodUint32* value, CodUint32* decodedLen)
{
    if (len == 0) {
        return zoron::raiseOutOfBounds(0, 0);
    }
    // Values below 128 take one byte and need no loop.
    if (buf[0] < 0x80) {
        *value = buf[0];
        *decodedLen = 1;
        return 0;
    }
    CodUint32 v = buf[0] & 0x7F;
    for (CodUint32 i = 1; i < ZORON_MAX_VARINT_LEN; i++) {
        if (i >= len) {
            return zoron::raiseOutOfBounds(len, i);
        }
        v |= static_cast<CodUint32>(buf[i] & 0x7F) << (7 * i);
        if (buf[i] < 0x80) {
            *value = v;
            *decodedLen = i + 1;
            return 0;
        }
    }
    COD_RAISE(ERR_CMM_ZORON_INVALID_VARINT, "invalid varint in zoron");
    return -1;
}

// Keys are handed over as unsigned bytes, so bytes from 0x80 up do not turn negative where CodChar
// is signed.
CodInt32 zoronCompareKey(const CodText* left, const CodText* right)
{
    return zoron::compareKeys(reinterpret_cast<const CodUint8*>(left->str), left->len,
                              reinterpret_cast<const CodUint8*>(right->str), right->len);
}

CodResult zoronCheckValidUTF8(const CodUint8* data, CodUint32 length)
{
    CodUint32 i = 0;
    while (i < length) {
        // Keys and strings are mostly ASCII: skip it eight bytes at a time.
        while (length - i >= 8 && (zoron::load64(data + i) & kHighBits) == 0) {
            i += 8;
        }
        // The skip above may end exactly at the end of the data, where data[i] would be out of
        // range.
        if (i >= length) {
            break;
        }
        CodUint8 c = data[i];
        if (c < 0x80) {
            i++;
            continue;
        }
        // Bytes left after the lead byte. Each branch tests it before looking at continuation
        // bytes, so a sequence cut off at the end fails without reading past the data.
        CodUint32 rest = length - i - 1;
        if ((c & 0xE0) == 0xC0) {
            // Overlong two-byte forms are kept: stored documents may hold them.
            if (rest < 1 || !isContinuation(data[i + 1])) {
                return invalidText();
            }
            i += 2;
        } else if ((c & 0xF0) == 0xE0) {
            if (rest < 2 || !isContinuation(data[i + 1]) || !isContinuation(data[i + 2])) {
                return invalidText();
            }
            CodUint32 cp = ((c & 0x0Fu) << 12) | ((data[i + 1] & 0x3Fu) << 6) | (data[i + 2] & 0x3Fu);
            // UTF-16 surrogates are not characters. ED A0 80, for instance, decodes to 0xD800 and
            // is refused.
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                return invalidText();
            }
            i += 3;
        } else if ((c & 0xF8) == 0xF0) {
            // Characters beyond the Basic Multilingual Plane, as valid JSON text may hold them.
            if (rest < 3 || !isContinuation(data[i + 1]) || !isContinuation(data[i + 2]) ||
                !isContinuation(data[i + 3])) {
                return invalidText();
            }
            CodUint32 cp = ((c & 0x07u) << 18) | ((data[i + 1] & 0x3Fu) << 12) | ((data[i + 2] & 0x3Fu) << 6) |
                           (data[i + 3] & 0x3Fu);
            // Four bytes can express more than Unicode holds: F4 90 80 80 decodes to 0x110000, one
            // past the last code point.
            if (cp > 0x10FFFF) {
                return invalidText();
            }
            i += 4;
        } else {
            // A continuation byte without a lead byte, or a byte from 0xF8 up, cannot start a
            // character.
            return invalidText();
        }
    }
    return 0;
}

ZoronBuf zoronBufNew(CodMemAlloc* owner)
{
    return ZoronBuf{owner, nullptr, 0, 0};
}

// Wraps the given block without copying it. With a null owner the buffer merely borrows the
// memory, and zoronBufFree will not release it.
ZoronBuf zoronBufFromRaw(CodMemAlloc* owner, CodUint8* ptr, CodUint32 capacity, CodUint32 len)
{
    return ZoronBuf{owner, ptr, capacity, len};
}

// A size of 0 allocates nothing and leaves the first block to zoronBufReserve. On failure *buf is
// not written.
CodResult zoronBufWithCapacity(CodMemAlloc* owner, CodUint32 initialSize, ZoronBuf* buf)
{
    if (initialSize == 0) {
        *buf = zoronBufNew(owner);
        return 0;
    }
    CodPointer p = nullptr;
    if (codMemAlloc(owner, initialSize, &p) != 0) {
        guardErrorCode();
        return -1;
    }
    *buf = ZoronBuf{owner, static_cast<CodUint8*>(p), initialSize, 0};
    return 0;
}

// Makes room for additionalSize bytes after len. The push functions write without checking
// capacity, so this has to come first, covering the length prefix as well as the data. The block
// may move, which invalidates earlier pointers into it.
CodResult zoronBufReserve(ZoronBuf* buf, CodUint32 additionalSize)
{
    // Summed in 64 bits, so a huge additionalSize cannot wrap around and slip under the limit.
    CodUint64 need = static_cast<CodUint64>(buf->len) + additionalSize;
    // The limit first: a buffer that grew by doubling may hold more than any document may fill.
    if (need > ZORON_MAX_SIZE) {
        COD_RAISE(ERR_CMM_ZORON_EXCEEDS_MAX_SIZE, "zoron exceeds max size(%d)", static_cast<CodInt32>(ZORON_MAX_SIZE));
        return -1;
    }
    if (buf->capacity >= need) {
        return 0;
    }
    // At least double, to keep repeated small appends cheap, or the need rounded up to 8 if that
    // is more. Capacity 100 and need 120 give 200; capacity 16 and need 60 give 64.
    CodUint64 newCapacity = std::max<CodUint64>((need + 7) & ~7ULL, static_cast<CodUint64>(buf->capacity) * 2);
    CodPointer p = buf->ptr;
    CodResult rc;
    // With no contents to keep, a fresh block avoids a copy. The old one is freed only after the
    // allocation succeeded, so a failure leaves the buffer as it was.
    if (buf->len == 0) {
        rc = codMemAlloc(buf->owner, static_cast<CodUint32>(newCapacity), &p);
        if (rc == 0 && buf->ptr != nullptr) {
            codMemFree(buf->owner, buf->ptr);
        }
    } else {
        rc = codMemExtend(buf->owner, &p, buf->capacity, static_cast<CodUint32>(newCapacity), COD_TRUE);
    }
    if (rc != 0) {
        guardErrorCode();
        return -1;
    }
    buf->ptr = static_cast<CodUint8*>(p);
    buf->capacity = static_cast<CodUint32>(newCapacity);
    return 0;
}

// Appends the varint length and then the bytes. The caller must have reserved room for both; only
// the length limit is checked here, before anything is written.
CodResult zoronBufPushString(ZoronBuf* buf, const CodText* text)
{
    if (text->len > ZORON_MAX_VARINT_VALUE) {
        COD_RAISE(ERR_CMM_ZORON_STRING_TOO_LONG, "zoron string is too long, length: %d", static_cast<CodInt32>(text->len));
        return -1;
    }
    pushCounted(buf, text->str, text->len);
    return 0;
}

CodResult zoronBufPushBinary(ZoronBuf* buf, const CodBytes* bytes)
{
    if (bytes->size > ZORON_MAX_VARINT_VALUE) {
        COD_RAISE(ERR_CMM_ZORON_BINARY_TOO_LONG, "zoron binary is too long, length: %d", static_cast<CodInt32>(bytes->size));
        return -1;
    }
    pushCounted(buf, bytes->data, bytes->size);
    return 0;
}

CodResult zoronBufPushNumber(ZoronBuf* buf, const CodNumber* number)
{
    CodUint8* at = buf->ptr + buf->len;
    // The encoder writes one byte further on, leaving at[0] for the size, which is known only
    // afterwards. A number thus has a one-byte length, not a varint.
    CodBytes out{at + 1, 0, 0};
    codEncodeNumber(number, &out);
    at[0] = static_cast<CodUint8>(out.size);
    buf->len += 1 + out.size;
    return 0;
}

// Hands the block and its owner to doc without copying. The buffer is left empty and ownerless, so
// a later zoronBufFree on it does nothing. Whatever doc held before is overwritten, not freed.
void zoronBufMoveToZoron(ZoronBuf* buf, Zoron* doc)
{
    doc->owner = buf->owner;
    doc->data = ZoronData{buf->ptr, buf->len, buf->capacity};
    *buf = ZoronBuf{nullptr, nullptr, 0, 0};
}

// May be called repeatedly, since the pointer is cleared. A block with a null owner is only
// forgotten. The owner itself stays set, so the buffer can be filled again.
void zoronBufFree(ZoronBuf* buf)
{
    if (buf->ptr == nullptr) {
        return;
    }
    if (buf->owner != nullptr) {
        codMemFree(buf->owner, buf->ptr);
    }
    buf->ptr = nullptr;
    buf->capacity = 0;
    buf->len = 0;
}

// Copies a text into a block of its own, so that it can be appended to. On entry *capacity is the
// least size wanted, on return the real one: 0 wanted and 5 characters give 8. The former str is
// not freed, and on failure s is unchanged.
CodResult jsonStringToOwned(CodText* s, const CodMemAlloc* owner, CodUint32* capacity)
{
    // An empty text still gets a block, so that appending to it always has room to double.
    CodUint64 cap = std::max<CodUint64>({*capacity, s->len, 1});
    cap = (cap + 7) & ~7ULL;
    CodPointer p = nullptr;
    if (codMemAlloc(owner, static_cast<CodUint32>(cap), &p) != 0) {
        guardErrorCode();
        return -1;
    }
    if (s->len > 0) {
        std::memcpy(p, s->str, s->len);
    }
    *capacity = static_cast<CodUint32>(cap);
    s->str = static_cast<CodChar*>(p);
    // Marks the text as having its own block, as opposed to one that points into memory held
    // elsewhere.
    s->aux = ZORON_OWNED_TEXT_MARK;
    return 0;
}

// Appends one 16-bit code unit as one to three UTF-8 bytes, growing the block as needed. The text
// must already own its block, with *cap as its size and len not above it.
CodResult jsonStringPushUnicode(CodText* dst, const CodMemAlloc* alloc, CodUint16 unicode, CodUint32* cap)
{
    CodUint8 bytes[3];
    CodUint32 n = 0;
    if (unicode < 0x80) {
        // Doubles the block; the len + 1 covers an empty text, where doubling would stay at 0.
        if (dst->len >= *cap && growText(dst, alloc, std::max(dst->len * 2, dst->len + 1), cap) != 0) {
            return -1;
        }
        dst->str[dst->len++] = static_cast<CodChar>(unicode);
        return 0;
    }
    // Half of a surrogate pair has no UTF-8 form of its own. It is refused before dst is touched.
    if (unicode >= 0xD800 && unicode <= 0xDFFF) {
        COD_RAISE(ERR_CMM_ZORON_INVALID_UNICODE_ESCAPE, "input contains invalid unicode escape");
        return -1;
    }
    if (unicode < 0x800) {
        // Two bytes carry 5 + 6 bits: U+00E9 becomes C3 A9.
        bytes[0] = static_cast<CodUint8>(0xC0 | (unicode >> 6));
        bytes[1] = static_cast<CodUint8>(0x80 | (unicode & 0x3F));
        n = 2;
    } else {
        bytes[0] = static_cast<CodUint8>(0xE0 | (unicode >> 12));
        bytes[1] = static_cast<CodUint8>(0x80 | ((unicode >> 6) & 0x3F));
        bytes[2] = static_cast<CodUint8>(0x80 | (unicode & 0x3F));
        n = 3;
    }
    if (*cap - dst->len < n && growText(dst, alloc, dst->len + n, cap) != 0) {
        return -1;
    }
    std::memcpy(dst->str + dst->len, bytes, n);
    dst->len += n;
    return 0;
}

namespace zoron {

namespace {

using u128 = unsigned __int128;

// 10^0 to 10^38, the last power of ten that fits in 128 bits.
constexpr auto kPow10s = [] {
    std::array<u128, 39> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); i++) {
        t[i] = t[i - 1] * 10;
    }
    return t;
}();

/* The p significant digits of |v| rounded half to even, and the decimal exponent of the first,
 * computed exactly as m * 2^e2 * 10^k in 128 bits; false where that does not fit. */
bool roundedDigits(double v, int p, CodUint64* digits, int* exp10)
{
    // Splits v into m * 2^e2. The exponent mask drops the sign, so the digits are those of |v|. v
    // must be finite and not zero, which formatGeneral checks.
    CodUint64 bits = std::bit_cast<CodUint64>(v);
    CodUint64 m = bits & ((1ULL << 52) - 1);
    int be = static_cast<int>(bits >> 52 & 0x7FF);
    // Subnormals have no implicit leading bit and share the exponent of the smallest normal
    // numbers.
    if (be == 0) {
        be = 1;
    } else {
        m |= 1ULL << 52;
    }
    int e2 = be - 1075;
    int top = 63 - std::countl_zero(m) + e2; /* floor(log2 |v|) */
    // 78913 / 2^18 approximates log10(2). The power of two lies at or below |v|, so the guess can
    // be one too small: 12 has top 3 and x 0, although its exponent is 1.
    int x = static_cast<int>(static_cast<CodInt64>(top) * 78913 >> 18); /* floor(log10 2^top) */
    for (int tries = 0; tries < 3; tries++) {
        // Scales |v| so that its integer part has exactly p digits, if x is right.
        int k = p - 1 - x;
        if (k > 38 || k < -38) {
            return false;
        }
        /* |v| * 10^k = num / den */
        u128 num = m;
        int shift = 0; /* den = 2^shift * 10^-k */
        if (e2 >= 0) {
            // m has at most 53 bits, so a shift of up to 74 keeps it within 127.
            if (e2 > 127 - 53 || (num << e2) >> e2 != num) {
                return false;
            }
            num <<= e2;
        } else {
            shift = -e2;
        }
        if (k > 0) {
            u128 f = kPow10s[k];
            if (num > ~static_cast<u128>(0) / f) {
                return false;
            }
            num *= f;
        }
        u128 q;
        bool above;
        bool half;
        if (k >= 0) {
            if (shift > 127) {
                return false;
            }
            q = shift == 0 ? num : num >> shift;
            u128 rem = shift == 0 ? 0 : num & ((static_cast<u128>(1) << shift) - 1);
            u128 halfway = shift == 0 ? 0 : static_cast<u128>(1) << (shift - 1);
            above = shift != 0 && rem > halfway;
            half = shift != 0 && rem == halfway;
        } else {
            // Dividing by both a power of two and a power of ten is left to the caller's fallback.
            if (shift > 0) {
                return false;
            }
            u128 den = kPow10s[-k];
            q = num / den;
            u128 rem = num - q * den;
            above = rem * 2 > den;
            half = rem * 2 == den;
        }
        // Too many digits means x was too small, so the scaling is redone. For 12 with p = 3, x =
        // 0 gives 1200, which is not below 1000; x = 1 then gives 120.
        if (q >= static_cast<u128>(kPow10s[p])) {
            x++;
            continue;
        }
        if (q < static_cast<u128>(kPow10s[p - 1])) {
            x--;
            continue;
        }
        // Ties go to the even digit: with p = 1, 2.5 gives 2 and 3.5 gives 4.
        if (above || (half && (q & 1) != 0)) {
            q++;
        }
        // Rounding up may carry into a new digit: 9.996 with p = 3 goes from 999 to 1000, stored
        // as 100 with exponent 1.
        if (q == static_cast<u128>(kPow10s[p])) {
            q /= 10;
            x++;
        }
        *digits = static_cast<CodUint64>(q);
        *exp10 = x;
        return true;
    }
    return false;
}

}  // namespace

// Writes v in the style of printf's %g and returns the length, without a terminating zero. buf
// needs room for 32 characters. Zero, infinities, NaN, unusual precisions and values roundedDigits
// cannot do exactly go to std::to_chars.
CodUint32 formatGeneral(double v, int precision, char* buf)
{
    CodUint64 d = 0;
    int x = 0;
    if (v == 0 || !std::isfinite(v) || precision < 1 || precision > 17 || !roundedDigits(v, precision, &d, &x)) {
        auto r = std::to_chars(buf, buf + 32, v, std::chars_format::general, precision);
        return static_cast<CodUint32>(r.ptr - buf);
    }
    char digits[20];
    int i = precision;
    // Fills the digits from the right, two at a time; an odd precision leaves one leading digit
    // for the step after the loop.
    for (; i >= 2; i -= 2) {
        std::memcpy(digits + i - 2, kDigitPairs + 2 * (d % 100), 2);
        d /= 100;
    }
    if (i == 1) {
        digits[0] = static_cast<char>('0' + d);
    }
    int n = precision; /* significant digits left once trailing zeros go */
    while (n > 1 && digits[n - 1] == '0') {
        n--;
    }
    char* o = buf;
    if (std::signbit(v)) {
        *o++ = '-';
    }
    // The %g rule: plain notation for exponents from -4 up to precision - 1, scientific otherwise.
    // With precision 6, 100000 stays plain and 1000000 becomes 1e+06.
    if (x >= -4 && x < precision) {
        if (x < 0) {
            *o++ = '0';
            *o++ = '.';
            // One zero for each place between the point and the first digit: 0.00012 has x = -4
            // and gets three.
            for (int i = -1; i > x; i--) {
                *o++ = '0';
            }
            std::memcpy(o, digits, static_cast<size_t>(n));
            o += n;
        } else {
            int whole = x + 1;
            // The stripped zeros count again when they stand before the point: 1200 keeps the
            // digits 12 and gets two zeros back.
            if (n <= whole) {
                std::memcpy(o, digits, static_cast<size_t>(n));
                std::memset(o + n, '0', static_cast<size_t>(whole - n));
                o += whole;
            } else {
                std::memcpy(o, digits, static_cast<size_t>(whole));
                o += whole;
                *o++ = '.';
                std::memcpy(o, digits + whole, static_cast<size_t>(n - whole));
                o += n - whole;
            }
        }
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        *o++ = x < 0 ? '-' : '+';
        int a = x < 0 ? -x : x;
        // The exponent has at least two digits, and a third only from 100 up.
        if (a >= 100) {
            *o++ = static_cast<char>('0' + a / 100);
        }
        *o++ = static_cast<char>('0' + a / 10 % 10);
        *o++ = static_cast<char>('0' + a % 10);
    }
    return static_cast<CodUint32>(o - buf);
}

}  // namespace zoron
