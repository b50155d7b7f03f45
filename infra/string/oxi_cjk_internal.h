/*
 * oxi_cjk_internal.h
 *    The byte rules and Unicode decoding of GBK and GB18030, inline for the sets' own operations
 *    and for the conversion loops of the collations. Internal to the library.
 */
#ifndef OXI_CJK_INTERNAL_H
#define OXI_CJK_INTERNAL_H

#include "oxi_types.h"
#include "codepage/oxi_codepage.h"

namespace oxi::text::cjk {

constexpr CodUint32 kNoIndex = 0xFFFFFFFF;
constexpr CodUint32 kFourByteBmpBase = 23940;   // first index of the four-byte forms led by 0x81-0x84
constexpr CodUint32 kFourByteSuppBase = 74340;  // first index of the four-byte forms led by 0x90-0xE3

inline bool isLead(CodUint8 b)
{
    return b >= 0x81 && b <= 0xFE;
}

inline bool isTrail(CodUint8 b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE);
}

inline bool isDigit(CodUint8 b)
{
    return b >= 0x30 && b <= 0x39;
}

inline bool twoByteAt(const CodUint8* p, const CodUint8* end)
{
    return end - p >= 2 && isLead(p[0]) && isTrail(p[1]);
}

// Index of a two-byte character: 190 trail bytes per lead.
inline CodUint32 twoByteIndex(const CodUint8* p)
{
    return (p[0] - 0x81U) * 190U + (p[1] - 0x40U) - (p[1] >= 0x80 ? 1U : 0U);
}

// Four-byte offset: 12600 per lead, 1260 per second byte, 10 per third byte.
inline CodUint32 fourByteOffset(const CodUint8* p, CodUint8 leadBase)
{
    return (p[0] - leadBase) * 12600U + (p[1] - 0x30U) * 1260U + (p[2] - 0x81U) * 10U + (p[3] - 0x30U);
}

// A loaded to-Unicode table (16-bit entries), or none (size 0) when the code page is not loaded.
struct UniTable {
    const CodUint8* map;
    CodUint32 size;

    explicit UniTable(const Codepage& cp)
        : map(cp.toUniMap), size(cp.isInitalized && cp.toUniMap != nullptr ? cp.head.toUnicodeMapSize : 0)
    {
    }

    // The code point at index; "?" without an entry.
    CodWChar at(CodUint32 index) const
    {
        if (2ULL * index + 2 > size) {
            return '?';
        }
        CodWChar v = static_cast<CodWChar>(map[2ULL * index] | (map[2ULL * index + 1] << 8));
        return v != 0 ? v : '?';
    }
};

// GBK: a two-byte character through the table (2 bytes), any other byte as its own value (1).
inline CodInt32 gbkDecode(const UniTable& table, const CodUint8* p, const CodUint8* end, CodWChar* wc)
{
    if (p >= end) {
        *wc = 0;
        return -1;
    }
    if (!twoByteAt(p, end)) {
        *wc = p[0];
        return 1;
    }
    *wc = table.at(twoByteIndex(p));
    return 2;
}

/*
 * GB18030 character length: 1, 2 or 4; -11 nothing left or a byte from 0x80 as the last byte,
 * -12 fewer than 4 bytes for a form that needs them, -1 any other ill-formed start.
 */
inline CodInt32 gb18030CharLen(const CodUint8* p, const CodUint8* end)
{
    ptrdiff_t left = end - p;
    if (left <= 0) {
        return -11;
    }
    if (p[0] < 0x80) {
        return 1;
    }
    if (left == 1) {
        return -11;
    }
    if (isLead(p[0])) {
        if (isTrail(p[1])) {
            return 2;
        }
        if (left >= 4 && isDigit(p[1]) && isLead(p[2]) && isDigit(p[3])) {
            return 4;
        }
    }
    return left < 4 ? -12 : -1;
}

// Code-page index of a GB18030 character of n bytes (n from gb18030CharLen), or kNoIndex.
inline CodUint32 gb18030Index(const CodUint8* p, CodInt32 n)
{
    if (n == 2) {
        return twoByteIndex(p);
    }
    if (n == 4) {
        if (p[0] <= 0x84) {
            return fourByteOffset(p, 0x81) + kFourByteBmpBase;
        }
        if (p[0] >= 0x90 && p[0] <= 0xE3) {
            return fourByteOffset(p, 0x90) + kFourByteSuppBase;
        }
    }
    return kNoIndex;
}

/*
 * GB18030 to a code point: the four-byte forms led by 0x90-0xE3 computed (past U+10FFFF "?"),
 * the others through the table ("?" without an entry; one byte for a lead without an index).
 */
inline CodInt32 gb18030Decode(const UniTable& table, const CodUint8* p, const CodUint8* end, CodWChar* wc)
{
    CodInt32 n = gb18030CharLen(p, end);
    if (n <= 0) {
        *wc = 0;
        return n;
    }
    if (n == 1) {
        *wc = p[0];
        return 1;
    }
    if (n == 4 && p[0] >= 0x90 && p[0] <= 0xE3) {
        CodWChar cp = fourByteOffset(p, 0x90) + 0x10000;
        *wc = cp <= 0x10FFFF ? cp : '?';
        return 4;
    }
    CodUint32 index = gb18030Index(p, n);
    if (index == kNoIndex) {
        *wc = '?';
        return 1;
    }
    *wc = table.at(index);
    return n;
}

}  // namespace oxi::text::cjk

#endif /* OXI_CJK_INTERNAL_H */
