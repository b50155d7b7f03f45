/*
 * oxi_zoron_internal.h
 *    Helpers shared by the zoron readers and the validation: unaligned little-endian loads, the
 *    errors every bounded read raises, and the payload readers of each tag.
 *
 * Positions are 64-bit inside: a position plus a length read from the document can pass 4 GiB
 * and must not wrap into a small, seemingly valid one.
 */
#ifndef OXI_ZORON_INTERNAL_H
#define OXI_ZORON_INTERNAL_H

#include <array>
#include <cstring>

#include "zoron/oxi_zoron.h"

namespace zoron {

inline CodUint16 load16(const CodUint8* p)
{
    CodUint16 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline CodUint32 load32(const CodUint8* p)
{
    CodUint32 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline CodUint64 load64(const CodUint8* p)
{
    CodUint64 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

/* The byte a one-character escape after a backslash stands for in JSON text and JSON paths;
 * 0 for a character that is no such escape. */
constexpr std::array<CodUint8, 256> kSingleEscape = [] {
    std::array<CodUint8, 256> t{};
    t['"'] = '"';
    t['/'] = '/';
    t['\\'] = '\\';
    t['b'] = 0x08;
    t['f'] = 0x0C;
    t['n'] = 0x0A;
    t['r'] = 0x0D;
    t['t'] = 0x09;
    return t;
}();

inline bool tagIsValid(CodUint32 tag)
{
    return tag - 1u < 16u;
}

/* 702 with the view's length and the position or end that was needed; returns -1. */
CodResult raiseOutOfBounds(CodUint64 len, CodUint64 index);
/* 701 with the tag; returns -1. */
CodResult raiseInvalidType(CodUint32 tag);
/* 703 naming both types (701 when actual is not a valid tag); returns -1. */
CodResult raiseUnexpectedType(ZoronType expected, CodUint32 actual);
/* 717; returns -1. */
CodResult raiseInvalidNumber();

/* Bytes of a fixed-width payload, 0 for the other tags. */
inline CodUint32 fixedWidth(ZoronType type)
{
    constexpr CodUint8 kWidths[_ZORON_TYPE_COUNT_] = {0, 0, 0, 0, 0, 1, 0, 1, 2, 4, 8, 4, 8, 0, 8, 8, 8};
    return static_cast<CodUint32>(type) < _ZORON_TYPE_COUNT_ ? kWidths[type] : 0;
}

/*
 * The container at index (its size field) inside d, for entries of entryWidth bytes (4 for an
 * object's offsets, 5 for an array's entries): header, table and whole container must lie in d,
 * and the table inside the container. The view starts at the tag.
 */
CodResult readContainer(const ZoronData& d, CodUint64 index, CodUint32 entryWidth, ZoronData* view);
/* The varint and bytes of a string or binary at index; varintLen may be null. */
inline CodResult readCounted(const ZoronData& d, CodUint64 index, const CodUint8** bytes, CodUint32* size,
                             CodUint32* varintLen)
{
    if (index >= d.len) {
        return raiseOutOfBounds(d.len, index);
    }
    CodUint32 value = d.ptr[index];
    CodUint32 n = 1;
    // Most strings are shorter than 128 bytes: their varint is the one byte.
    if (value >= 0x80 && zoronVarintDecode(d.ptr + index, static_cast<CodUint32>(d.len - index), &value, &n) != 0) {
        return -1;
    }
    CodUint64 end = index + n + value;
    if (end > d.len) {
        return raiseOutOfBounds(d.len, end);
    }
    *bytes = d.ptr + index + n;
    *size = value;
    if (varintLen != nullptr) {
        *varintLen = n;
    }
    return 0;
}

/* zoronCompareKey on raw key bytes; short keys are compared without a call. */
inline CodInt32 compareKeys(const CodUint8* a, CodUint32 aLen, const CodUint8* b, CodUint32 bLen)
{
    if (aLen != bLen) {
        return aLen < bLen ? -1 : 1;
    }
    if (aLen > 16) {
        return std::memcmp(a, b, aLen);
    }
    for (CodUint32 i = 0; i < aLen; i++) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

/* zoronCheckValidUTF8 with the all-ASCII case of short texts decided inline. */
inline CodResult checkText(const CodUint8* p, CodUint32 n)
{
    if (n <= 16) {
        CodUint8 high = 0;
        for (CodUint32 i = 0; i < n; i++) {
            high |= p[i];
        }
        if (high < 0x80) {
            return 0;
        }
    }
    return zoronCheckValidUTF8(p, n);
}
/*
 * v as printf's "%.*g" writes it (precision 1 to 17, the C locale), into buf of at least 32 bytes;
 * returns the length. Infinities and NaN are written as std::to_chars writes them.
 */
CodUint32 formatGeneral(double v, int precision, char* buf);

/* The length byte (at most 20) and the bytes of a number at index, not decoded. */
CodResult readNumberBytes(const ZoronData& d, CodUint64 index, CodBytes* bytes);

}  // namespace zoron

#endif  // OXI_ZORON_INTERNAL_H
