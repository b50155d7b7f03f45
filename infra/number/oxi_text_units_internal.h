/*
 * oxi_text_units_internal.h
 *    Number text read unit by unit: single bytes, or little-endian UTF-16 units at any byte
 *    address. The number readers and the format models are written once over these two views.
 *
 * Blanks are NUL, TAB, LF, CR and space; a UTF-16 unit is a blank only when it is one of these
 * values (a unit such as 0x0120 is not). Trimming a byte view can empty it; trimming a UTF-16 view
 * always keeps one unit, as the national character set's trims do.
 */
#ifndef OXI_TEXT_UNITS_INTERNAL_H
#define OXI_TEXT_UNITS_INTERNAL_H

#include <cstring>

#include "oxi_types.h"
#include "string/oxi_utf16.h"

namespace zor::text {

inline bool isBlankUnit(CodUint32 unit)
{
    return unit == 0 || unit == '\t' || unit == '\n' || unit == '\r' || unit == ' ';
}

inline bool isDigitUnit(CodUint32 unit)
{
    return unit - '0' < 10u;
}

/* Upper-cases an ASCII letter unit; anything else is returned unchanged. */
inline CodUint32 upperUnit(CodUint32 unit)
{
    return unit - 'a' < 26u ? unit - 32 : unit;
}

/* The unit at index i of a UTF-16 text whose bytes may sit at any address. */
inline CodUint16 utf16UnitAt(const CodChar* bytes, CodUint32 i)
{
    CodUint16 u;
    std::memcpy(&u, bytes + 2 * static_cast<CodSize>(i), 2);
    return u;
}

/* Drops blank units at both ends of [*first, *end), one unit always staying (the national set's trims). */
inline void trimUtf16Units(const CodChar* bytes, CodUint32* first, CodUint32* end)
{
    CodText t = {const_cast<CodChar*>(bytes) + 2 * static_cast<CodSize>(*first), 2 * (*end - *first), 0};
    utf16TrimLeft(&t);
    utf16TrimRight(&t);
    *first = static_cast<CodUint32>((t.str - bytes) / 2);
    *end = *first + t.len / 2;
}

/* A single-byte text as units: n bytes. */
struct ByteUnits {
    static constexpr bool kWide = false;
    const CodChar* p;
    CodUint32 n;

    explicit ByteUnits(const CodText* t) : p(t != nullptr ? t->str : nullptr), n(t != nullptr ? t->len : 0) {}
    ByteUnits(const CodChar* s, CodUint32 len) : p(s), n(len) {}
    CodUint32 at(CodUint32 i) const { return static_cast<unsigned char>(p[i]); }
    /* Blanks at the start. */
    void trimLeft(CodUint32& first, CodUint32 end) const
    {
        while (first < end && isBlankUnit(at(first))) {
            first++;
        }
    }
    /* Blanks at both ends; may empty the range. */
    void trim(CodUint32& first, CodUint32& end) const
    {
        trimLeft(first, end);
        while (end > first && isBlankUnit(at(end - 1))) {
            end--;
        }
    }
};

/* A UTF-16 text as units: len / 2 units (an odd last byte is no unit). */
struct Utf16Units {
    static constexpr bool kWide = true;
    const CodChar* p;
    CodUint32 n;

    explicit Utf16Units(const CodText* t) : p(t != nullptr ? t->str : nullptr), n(t != nullptr ? t->len / 2 : 0) {}
    Utf16Units(const CodChar* s, CodUint32 units) : p(s), n(units) {}
    CodUint32 at(CodUint32 i) const { return utf16UnitAt(p, i); }
    /* Blank units at the start, the last unit always staying. */
    void trimLeft(CodUint32& first, CodUint32 end) const
    {
        if (end > first) {
            CodText t = {const_cast<CodChar*>(p) + 2 * static_cast<CodSize>(first), 2 * (end - first), 0};
            utf16TrimLeft(&t);
            first = static_cast<CodUint32>((t.str - p) / 2);
        }
    }
    /* Blank units at both ends, one unit always staying. */
    void trim(CodUint32& first, CodUint32& end) const
    {
        if (end > first) {
            trimUtf16Units(p, &first, &end);
        }
    }
};

}  // namespace zor::text

#endif /* OXI_TEXT_UNITS_INTERNAL_H */
