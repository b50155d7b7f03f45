/*
 * oxi_utf16.cpp
 *    UTF-16LE code-point decoding and encoding.
 */
#include "string/oxi_utf16.h"

namespace {

inline CodUint16 unitAt(const CodChar* p)
{
    const auto* b = reinterpret_cast<const CodUint8*>(p);
    return static_cast<CodUint16>(b[0] | (b[1] << 8));
}

inline void putUnit(CodChar* p, CodUint16 u)
{
    p[0] = static_cast<CodChar>(u & 0xFF);
    p[1] = static_cast<CodChar>(u >> 8);
}

}  // namespace

CodInt32 utf16ToUni(const CodChar* start, const CodChar* end, CodWChar* wc)
{
    *wc = 0;
    if (start > end) {
        return -2;
    }
    if (end - start < 2) {
        return -3;
    }
    CodUint16 u = unitAt(start);
    if (u < 0xD800 || u > 0xDFFF) {
        *wc = u;
        return 2;
    }
    if (end - start < 4) {
        return -4;
    }
    CodUint16 low = unitAt(start + 2);
    if (u > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
        return -1;
    }
    *wc = 0x10000 + ((static_cast<CodWChar>(u & 0x3FF)) << 10) + (low & 0x3FF);
    return 4;
}

CodInt32 utf16FromUni(CodWChar wc, CodChar* out)
{
    if (wc < 0x10000) {
        putUnit(out, static_cast<CodUint16>(wc));
        return 2;
    }
    if (wc > 0x10FFFF) {
        return 0;
    }
    CodWChar v = wc - 0x10000;
    putUnit(out, static_cast<CodUint16>(0xD800 | (v >> 10)));
    putUnit(out + 2, static_cast<CodUint16>(0xDC00 | (v & 0x3FF)));
    return 4;
}

CodUint8 utf16CharBoundary(const CodChar* str, CodUint32 offset)
{
    CodUint16 u = unitAt(str + offset);
    return (u >= 0xD800 && u <= 0xDBFF) ? 4 : 2;
}

CodUint32 utf16TrimInvalidChar(const CodChar* str, CodUint32 size)
{
    (void)str;
    return size & ~1U;
}
