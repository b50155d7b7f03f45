/*
 * oxi_number_data.cpp
 *    Stored and column forms of decimal numbers, and comparisons on the bytes.
 *
 * The comparison reads every form through one view (sign, exponent, coefficient bytes without high
 * zero bytes) so that small integers, general shapes and raw records compare exactly against each
 * other without decoding in the common cases.
 */
#include "number/oxi_number_data.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_large_int_internal.h"

using namespace zor::num;

static_assert(sizeof(CodNumberData) == COD_NUMBER_DATA_MAX_SIZE);
static_assert(sizeof(ColumnAttr) == 8);
static_assert(sizeof(ColPlainNumber) == 20);
static_assert(sizeof(CodNumber) == COD_NUMBER_RAW_DATA_SIZE);

namespace {

constexpr CodUint8 kSignBit = 0x1;
constexpr CodUint8 kExpSignBit = 0x2;
constexpr CodUint32 kMaxDigits = 38;

inline u128 coefOf(const CodNumber& n)
{
    return load128(n.value);
}

inline void setNumber(CodNumber& n, u128 c, bool negative, CodInt32 exp)
{
    store128(n.value, c);
    if (c == 0) {
        n.sign = 0;
        n.exp = 0;
    } else {
        n.sign = negative ? 1 : 0;
        n.exp = static_cast<CodInt16>(exp);
    }
    n.unused = 0;
}

inline CodUint32 byteLength(u128 c)
{
    return (bitLength128(c) + 7) / 8;
}

/* Little-endian bytes to a value; at most 16 bytes. */
inline u128 loadBytes(const CodUint8* p, CodUint32 len)
{
    u128 v = 0;
    for (CodUint32 i = len; i > 0; i--) {
        v = (v << 8) | p[i - 1];
    }
    return v;
}

/* loadBytes for len up to 16 by overlapping word loads inside the len bytes (loadShort below 8). */
inline u128 loadShortBytes(const CodUint8* p, CodUint32 len)
{
    if (len < 8) {
        return loadShort(reinterpret_cast<const CodChar*>(p), len);
    }
    u64 lo;
    std::memcpy(&lo, p, 8);
    if (len == 8) {
        return lo;
    }
    // Of the last eight bytes, those lo already holds are shifted out.
    u64 top;
    std::memcpy(&top, p + len - 8, 8);
    return (static_cast<u128>(top >> (8 * (16 - len))) << 64) | lo;
}

inline void storeBytes(CodUint8* p, u128 v, CodUint32 len)
{
    for (CodUint32 i = 0; i < len; i++) {
        p[i] = static_cast<CodUint8>(v);
        v >>= 8;
    }
}

inline bool validLength(CodUint32 size)
{
    return size >= 1 && size <= COD_NUMBER_DATA_MAX_SIZE + 2 && size != COD_NUMBER_DATA_MAX_SIZE + 1;
}

void stripTrailingZeros(CodNumber& n)
{
    u128 c = coefOf(n);
    if (c == 0) {
        setNumber(n, 0, false, 0);
        return;
    }
    CodInt32 exp = n.exp;
    while (exp < INT16_MAX) {
        u128 r;
        u128 q = divPow10U128(c, 1, &r);
        if (r != 0) {
            break;
        }
        c = q;
        exp++;
    }
    setNumber(n, c, n.sign != 0, exp);
}

/*
 * One stored form as the comparison sees it. coef points at len little-endian bytes whose top
 * byte is not zero (len 0 for a zero); raw records are copied into own.
 */
struct View {
    bool valid;
    bool negative;
    CodInt32 exp;
    const CodUint8* coef;
    CodUint32 len;
    CodUint8 own[16];
};

void viewOf(const CodBytes& b, View& v)
{
    v.valid = validLength(b.size);
    v.negative = false;
    v.exp = 0;
    v.coef = b.data;
    v.len = 0;
    if (!v.valid) {
        return;
    }
    if (b.size <= 2) {
        v.len = b.size;
    } else if (b.size == COD_NUMBER_RAW_DATA_SIZE) {
        CodNumber n;
        std::memcpy(&n, b.data, sizeof(n));
        storeBytes(v.own, coefOf(n), 16);
        v.coef = v.own;
        v.len = 16;
        v.negative = n.sign != 0;
        v.exp = n.exp;
    } else {
        v.negative = (b.data[0] & kSignBit) != 0;
        v.exp = (b.data[0] & kExpSignBit) != 0 ? -static_cast<CodInt32>(b.data[1]) : b.data[1];
        v.coef = b.data + 2;
        v.len = b.size - 2;
    }
    while (v.len > 0 && v.coef[v.len - 1] == 0) {
        v.len--;
    }
    if (v.len == 0) {
        v.negative = false;  // a zero in any shape is plain zero
    }
}

/* Magnitudes of equal exponent: the longer coefficient is larger, then bytes from the top. */
CodInt32 cmpSameExp(const View& a, const View& b)
{
    if (a.len != b.len) {
        return a.len > b.len ? 1 : -1;
    }
    for (CodUint32 i = a.len; i > 0; i--) {
        if (a.coef[i - 1] != b.coef[i - 1]) {
            return a.coef[i - 1] > b.coef[i - 1] ? 1 : -1;
        }
    }
    return 0;
}

/*
 * |a| against |b| with a.exp < b.exp, both non-zero: b's coefficient is scaled by 10^g. Beyond 38
 * digits of gap b wins (a coefficient below 2^128 has at most 39 digits); byte lengths decide most
 * of the rest without arithmetic.
 */
CodInt32 cmpLowerExp(const View& a, const View& b)
{
    CodInt64 g = static_cast<CodInt64>(b.exp) - a.exp;
    if (g > static_cast<CodInt64>(kMaxDigits)) {
        return -1;
    }
    CodUint32 scaled = b.len + gDecimalExponentsBytes[g];
    if (a.len > scaled) {
        return 1;
    }
    if (a.len + 1 < scaled) {
        return -1;
    }
    CodLargeInt bc;
    store128(bc, loadBytes(b.coef, b.len));
    CodHugeInt scaledB;
    codPowLargeIntDecimal(&bc, static_cast<CodUint32>(g), &scaledB);
    u128 av = loadBytes(a.coef, a.len);
    if (highOf(scaledB) != 0) {
        return -1;
    }
    u128 bv = lowOf(scaledB);
    return av == bv ? 0 : (av > bv ? 1 : -1);
}

CodInt32 compareViews(const View& a, const View& b)
{
    if (!a.valid || !b.valid) {
        return a.valid == b.valid ? 0 : (a.valid ? 1 : -1);
    }
    if (a.len == 0 || b.len == 0) {
        if (a.len == b.len) {
            return 0;
        }
        return a.len == 0 ? (b.negative ? 1 : -1) : (a.negative ? -1 : 1);
    }
    if (a.negative != b.negative) {
        return a.negative ? -1 : 1;
    }
    CodInt32 mag;
    if (a.exp == b.exp) {
        mag = cmpSameExp(a, b);
    } else if (a.exp < b.exp) {
        mag = cmpLowerExp(a, b);
    } else {
        mag = -cmpLowerExp(b, a);
    }
    return a.negative ? -mag : mag;
}

/* Bytes of the fixed-point form for a precision; 0 for a precision outside 1..38. */
CodUint32 fixedWidth(CodUint8 precision)
{
    if (precision >= 1 && precision <= 9) {
        return 4;
    }
    if (precision >= 10 && precision <= 18) {
        return 8;
    }
    if (precision >= 19 && precision <= kMaxDigits) {
        return 16;
    }
    return 0;
}

CodResult raiseBadPrecision(CodUint8 precision)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s",
              precision == 0 ? "number column precision 0" : "number column precision above 38");
    return -1;
}

CodResult raiseTooLarge()
{
    COD_RAISE(ERR_CMM_NUMERIC_PREC_TOO_LARGE, "value is larger than specified precision allowed for this column");
    return -1;
}

CodResult raiseNotANumber()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
    return -1;
}

/* A signed integer of width bytes (4, 8, 16) as magnitude and sign. */
u128 readFixed(const CodUint8* data, CodUint32 width, bool* negative)
{
    if (width == 4) {
        CodInt32 v;
        std::memcpy(&v, data, 4);
        *negative = v < 0;
        return *negative ? static_cast<u128>(-static_cast<CodInt64>(v)) : static_cast<u128>(v);
    }
    if (width == 8) {
        CodInt64 v;
        std::memcpy(&v, data, 8);
        *negative = v < 0;
        return *negative ? static_cast<u128>(~static_cast<CodUint64>(v) + 1) : static_cast<u128>(v);
    }
    u128 v;
    std::memcpy(&v, data, 16);
    *negative = (v >> 127) != 0;
    return *negative ? ~v + 1 : v;
}

/*
 * A fixed-point column value as magnitude and sign. Sixteen bytes hold magnitudes past 10^38,
 * which no number has: refused as the stored forms refuse them.
 */
CodResult readFixedNumber(const CodUint8* data, CodUint32 width, bool* negative, u128* mag)
{
    *mag = readFixed(data, width, negative);
    return *mag > kPow10U128[kMaxDigits] ? raiseNotANumber() : 0;
}

/* Writes the magnitude (below 10^precision) with its sign in two's complement. */
void writeFixed(CodUint8* data, CodUint32 width, u128 mag, bool negative)
{
    u128 v = negative ? ~mag + 1 : mag;
    if (width == 4) {
        CodUint32 w = static_cast<CodUint32>(v);
        std::memcpy(data, &w, 4);
    } else if (width == 8) {
        CodUint64 w = static_cast<CodUint64>(v);
        std::memcpy(data, &w, 8);
    } else {
        std::memcpy(data, &v, 16);
    }
}

/* Rounds src to the column scale as the column writers do (nothing for a zero or a matching exponent). */
CodResult roundToColumnScale(CodNumber* src, CodInt8 scale)
{
    if (scale == COL_NUMBER_NO_SCALE || coefOf(*src) == 0 || src->exp + scale == 0) {
        return 0;
    }
    if (codNumberRound(src, kMaxDigits, scale) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

void plainFrom(const CodNumber& n, ColPlainNumber& p)
{
    u128 c = coefOf(n);
    store128(p.intVal, c);
    p.scale = c == 0 ? 0 : static_cast<CodInt16>(-n.exp);
    p.negative = (c != 0 && n.sign != 0) ? 1 : 0;
    p.reserve = 0;
}

/* Two signed integers stored at any address. */
template <typename T>
CodInt32 cmpStored(const CodUint8* left, const CodUint8* right)
{
    T l;
    T r;
    std::memcpy(&l, left, sizeof(T));
    std::memcpy(&r, right, sizeof(T));
    return l == r ? 0 : (l > r ? 1 : -1);
}

void numberFromPlain(const ColPlainNumber& p, CodNumber& n)
{
    setNumber(n, load128(p.intVal), p.negative != 0, -static_cast<CodInt32>(p.scale));
}

}  // namespace

void codEncodeNumber(const CodNumber* n, CodBytes* out)
{
    const u128 c = coefOf(*n);
    CodUint8* d = out->data;
    if (c == 0) {
        d[0] = 0;
        out->size = 1;
        return;
    }
    const CodUint32 len = byteLength(c);
    if (len <= 2 && n->sign == 0 && n->exp >= 0 && n->exp <= 5) {
        // 65535 * 10^5 still fits 64 bits.
        CodUint64 v = static_cast<CodUint64>(c) * static_cast<CodUint64>(kPow10U128[n->exp]);
        if (v < 256) {
            d[0] = static_cast<CodUint8>(v);
            out->size = 1;
            return;
        }
        if (v < 65536) {
            d[0] = static_cast<CodUint8>(v);
            d[1] = static_cast<CodUint8>(v >> 8);
            out->size = 2;
            return;
        }
    }
    const bool expNegative = n->exp < 0;
    d[0] = static_cast<CodUint8>((n->sign != 0 ? kSignBit : 0) | (expNegative ? kExpSignBit : 0));
    d[1] = static_cast<CodUint8>(expNegative ? -n->exp : n->exp);
    if ((c >> 64) == 0) {
        // Most coefficients fit one word: it goes in one store (the room holds 18 bytes), its
        // bytes past len are zeros past the form's size.
        const CodUint64 low = static_cast<CodUint64>(c);
        std::memcpy(d + 2, &low, sizeof(low));
    } else {
        storeBytes(d + 2, c, len);
    }
    out->size = len + 2;
}

CodBool codNumberDataFits(const CodBytes* data)
{
    // Fifteen coefficient bytes stay below 2^120 < 10^38: only the widest forms need a look.
    u128 c;
    if (data->size == COD_NUMBER_DATA_MAX_SIZE) {
        c = loadBytes(data->data + 2, 16);
    } else if (data->size == COD_NUMBER_RAW_DATA_SIZE) {
        c = loadBytes(data->data, 16);
    } else {
        return COD_TRUE;
    }
    return c <= kPow10U128[38] ? COD_TRUE : COD_FALSE;
}

CodResult codDecodeNumber(const CodBytes* data, CodNumber* n)
{
    const CodUint32 size = data->size;
    const CodUint8* d = data->data;
    if (!validLength(size) || !codNumberDataFits(data)) {
        return raiseNotANumber();
    }
    if (size <= 2) {
        store128(n->value, loadShortBytes(d, size));
        n->sign = 0;
        n->exp = 0;
    } else if (size == COD_NUMBER_RAW_DATA_SIZE) {
        std::memcpy(n, d, sizeof(*n));
    } else {
        store128(n->value, loadShortBytes(d + 2, size - 2));
        n->sign = (d[0] & kSignBit) != 0 ? 1 : 0;
        n->exp = static_cast<CodInt16>((d[0] & kExpSignBit) != 0 ? -static_cast<CodInt32>(d[1]) : d[1]);
    }
    n->unused = 0;
    return 0;
}

void codNumberEncode(CodNumber* n, CodBytes* out)
{
    stripTrailingZeros(*n);
    codEncodeNumber(n, out);
}

CodInt32 codNumberDataCompare(const CodBytes* a, const CodBytes* b)
{
    // The common case, two small integers, needs no view.
    if (a->size - 1u < 2u && b->size - 1u < 2u) {
        CodUint32 av = a->size == 1 ? a->data[0] : a->data[0] | (a->data[1] << 8);
        CodUint32 bv = b->size == 1 ? b->data[0] : b->data[0] | (b->data[1] << 8);
        return av == bv ? 0 : (av > bv ? 1 : -1);
    }
    View va;
    View vb;
    viewOf(*a, va);
    viewOf(*b, vb);
    return compareViews(va, vb);
}

CodInt32 cmpSimpleNumberData(const CodBytes* s, const CodBytes* b)
{
    return codNumberDataCompare(s, b);
}

void codNumberCol2RowSize(const CodUint8* data, CodUint16* size)
{
    while (*size > 3 && data[*size - 1] == 0) {
        (*size)--;
    }
}

void codNumberCol2RowHeader(CodUint8* data, CodUint16* size)
{
    if ((*size == 3 || *size == 4) && data[0] == 0 && data[1] == 0) {
        std::memmove(data, data + 2, *size - 2u);
        *size = static_cast<CodUint16>(*size - 2);
    }
}

CodResult codNumber2ColPlainNumber(CodNumber* src, CodInt8 scale, CodBytes* dest)
{
    if (roundToColumnScale(src, scale) != 0) {
        return -1;
    }
    ColPlainNumber p;
    plainFrom(*src, p);
    std::memcpy(dest->data, &p, sizeof(p));
    dest->size = sizeof(p);
    return 0;
}

CodResult codNumber2ColNumber(CodNumber* src, const ColumnAttr* attr, CodBytes* dest)
{
    if (attr->scale == COL_NUMBER_NO_SCALE) {
        return codNumber2ColPlainNumber(src, COL_NUMBER_NO_SCALE, dest);
    }
    const CodUint32 width = fixedWidth(attr->precision);
    if (width == 0) {
        return raiseBadPrecision(attr->precision);
    }
    if (roundToColumnScale(src, attr->scale) != 0) {
        return -1;
    }
    const u128 c = coefOf(*src);
    // Only the low 32 or 64 bits are written: a value beyond the precision would be cut silently.
    if (c >= kPow10U128[attr->precision]) {
        return raiseTooLarge();
    }
    writeFixed(dest->data, width, c, c != 0 && src->sign != 0);
    dest->size = width;
    return 0;
}

CodResult colNumber2CodNumber(const CodUint8* data, const ColumnAttr* attr, CodNumber* n)
{
    if (attr->scale == COL_NUMBER_NO_SCALE) {
        ColPlainNumber p;
        std::memcpy(&p, data, sizeof(p));
        numberFromPlain(p, *n);
        return 0;
    }
    const CodUint32 width = fixedWidth(attr->precision);
    if (width == 0) {
        return raiseBadPrecision(attr->precision);
    }
    bool negative;
    u128 mag;
    if (readFixedNumber(data, width, &negative, &mag) != 0) {
        return -1;
    }
    setNumber(*n, mag, negative, -attr->scale);
    return 0;
}

CodResult codColNumber2Row(const CodUint8* data, const ColumnAttr* attr, CodBytes* out)
{
    CodNumber n;
    if (colNumber2CodNumber(data, attr, &n) != 0) {
        return -1;
    }
    codNumberEncode(&n, out);
    return 0;
}

CodResult codColPlainNumber2Row(const CodUint8* data, const ColumnAttr* /* attr */, CodBytes* out)
{
    ColPlainNumber p;
    std::memcpy(&p, data, sizeof(p));
    CodNumber n;
    numberFromPlain(p, n);
    codNumberEncode(&n, out);
    return 0;
}

CodResult codColNumber2ColPlainNumber(const CodUint8* src, CodUint8 precision, CodInt8 scale, ColPlainNumber* dst)
{
    if (scale == COL_NUMBER_NO_SCALE) {
        std::memcpy(dst, src, sizeof(*dst));
        if (load128(dst->intVal) == 0) {
            dst->scale = 0;
            dst->negative = 0;
        }
        return 0;
    }
    const CodUint32 width = fixedWidth(precision);
    if (width == 0) {
        return raiseBadPrecision(precision);
    }
    bool negative;
    u128 mag;
    if (readFixedNumber(src, width, &negative, &mag) != 0) {
        return -1;
    }
    store128(dst->intVal, mag);
    dst->scale = mag == 0 ? 0 : scale;
    dst->negative = mag != 0 && negative ? 1 : 0;
    dst->reserve = 0;
    return 0;
}

CodResult codColPlainNumber2colNumber(const ColPlainNumber* src, CodUint8 precision, CodInt8 scale, CodBytes* dest)
{
    if (scale == COL_NUMBER_NO_SCALE) {
        std::memcpy(dest->data, src, sizeof(*src));
        dest->size = sizeof(*src);
        return 0;
    }
    const CodUint32 width = fixedWidth(precision);
    if (width == 0) {
        return raiseBadPrecision(precision);
    }
    const u128 mag = load128(src->intVal);
    if (mag >= kPow10U128[precision]) {
        return raiseTooLarge();
    }
    writeFixed(dest->data, width, mag, mag != 0 && src->negative != 0);
    dest->size = width;
    return 0;
}

CodInt32 codColPlainNumberCmp(const ColPlainNumber* a, const ColPlainNumber* b)
{
    if (a->negative != b->negative) {
        return a->negative != 0 ? -1 : 1;
    }
    const u128 av = load128(a->intVal);
    const u128 bv = load128(b->intVal);
    CodInt32 mag = av == bv ? 0 : (av > bv ? 1 : -1);
    return a->negative != 0 ? -mag : mag;
}

CodInt32 codColNumberCmp(const CodUint8* left, const CodUint8* right, CodUint32 len)
{
    switch (len) {
        case 4:
            return cmpStored<CodInt32>(left, right);
        case 8:
            return cmpStored<CodInt64>(left, right);
        case 16:
            return cmpStored<__int128>(left, right);
        case 20: {
            ColPlainNumber lp, rp;
            std::memcpy(&lp, left, sizeof(lp));
            std::memcpy(&rp, right, sizeof(rp));
            CodNumber l, r;
            numberFromPlain(lp, l);
            numberFromPlain(rp, r);
            return codNumberCompare(&l, &r);
        }
        default:
            return 0;
    }
}
