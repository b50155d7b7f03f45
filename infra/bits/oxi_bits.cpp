/*
 * oxi_bits.cpp
 *    Bit ranges on byte arrays and 64-bit-word bitmaps.
 */
#include "bits/oxi_bits.h"

#include <bit>
#include <cstring>

namespace {

inline CodUint8 lowMask8(CodUint32 n)
{
    return static_cast<CodUint8>((1u << n) - 1u);
}

inline CodUint64 load64(const CodUint8* p)
{
    CodUint64 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void store64(CodUint8* p, CodUint64 v)
{
    memcpy(p, &v, sizeof(v));
}

// The 64 source bits from bit pos on; reads a ninth byte only when pos is not byte-aligned.
inline CodUint64 gather64(const CodUint8* src, CodUint32 pos)
{
    const CodUint8* p = src + (pos >> 3);
    CodUint32 s = pos & 7;
    CodUint64 lo = load64(p);
    return s == 0 ? lo : (lo >> s) | (static_cast<CodUint64>(p[8]) << (64 - s));
}

// Fills dst bytes 0 to count - 1 from bit d up with the source bits from srcPos on; byte count
// takes the low d bits of the last group. Runs of eight bytes go as one 64-bit word, which touches
// no byte outside the run: the run's tail always follows those bytes.
void copyWholeBytes(CodUint8* dst, CodUint32 d, const CodUint8* src, CodUint32 srcPos, CodUint32 count)
{
    CodUint32 i = 0;
    if (d == 0) {
        if ((srcPos & 7) == 0) {
            memmove(dst, src + (srcPos >> 3), count);
            return;
        }
        for (; i + 8 <= count; i += 8) {
            store64(dst + i, gather64(src, srcPos + 8 * i));
        }
        for (; i < count; i++) {
            dst[i] = codGetBits8(src, srcPos + 8 * i, 8);
        }
        return;
    }
    CodUint8 keep = lowMask8(d);
    for (; i + 8 <= count; i += 8) {
        CodUint64 g = gather64(src, srcPos + 8 * i);
        store64(dst + i, (load64(dst + i) & keep) | (g << d));
        dst[i + 8] = static_cast<CodUint8>((dst[i + 8] & ~keep) | (g >> (64 - d)));
    }
    for (; i < count; i++) {
        CodUint32 g = codGetBits8(src, srcPos + 8 * i, 8);
        dst[i] = static_cast<CodUint8>((dst[i] & keep) | (g << d));
        dst[i + 1] = static_cast<CodUint8>((dst[i + 1] & ~keep) | (g >> (8 - d)));
    }
}

}  // namespace

void codSetRangeBits(CodUint8* dstBits, CodUint32 pos, CodUint32 num)
{
    if (num == 0) {
        return;
    }
    CodUint8* p = dstBits + (pos >> 3);
    CodUint32 s = pos & 7;
    if (s != 0) {
        CodUint32 head = 8 - s < num ? 8 - s : num;
        *p++ |= static_cast<CodUint8>(lowMask8(head) << s);
        num -= head;
        if (num == 0) {
            return;
        }
    }
    if (num > 8) {
        CodUint32 full = (num - 1) / 8;
        memset(p, 0xFF, full);
        p += full;
        num -= full * 8;
    }
    *p |= static_cast<CodUint8>((1u << num) - 1u);
}

CodUint8 codGetBits8(const CodUint8* bits, CodUint32 pos, CodUint32 bitsNum)
{
    const CodUint8* p = bits + (pos >> 3);
    CodUint32 s = pos & 7;
    CodUint32 first = static_cast<CodUint32>(*p) >> s;
    if (s + bitsNum < 8) {
        return static_cast<CodUint8>(first & lowMask8(bitsNum));
    }
    if (s + bitsNum == 8) {
        return static_cast<CodUint8>(first);
    }
    CodUint32 high = p[1] & lowMask8(s + bitsNum - 8);
    return static_cast<CodUint8>(first | (high << (8 - s)));
}

void codCopyBits(CodUint8* dstBits, CodUint32 dstBeginPos, const CodUint8* srcBits, CodUint32 srcBeginPos,
                 CodUint32 num)
{
    if (num == 0) {
        return;
    }
    CodUint8* dst = dstBits + (dstBeginPos >> 3);
    CodUint32 d = dstBeginPos & 7;
    if (num > 8) {
        CodUint32 full = (num - 1) / 8;
        copyWholeBytes(dst, d, srcBits, srcBeginPos, full);
        dst += full;
        srcBeginPos += full * 8;
        num -= full * 8;
    }
    // The last 1 to 8 bits, merged into one byte or split over two.
    CodUint32 g = codGetBits8(srcBits, srcBeginPos, num);
    if (d + num <= 8) {
        CodUint32 m = static_cast<CodUint32>(lowMask8(num)) << d;
        dst[0] = static_cast<CodUint8>((dst[0] & ~m) | (g << d));
        return;
    }
    CodUint8 keep = lowMask8(d);
    dst[0] = static_cast<CodUint8>((dst[0] & keep) | (g << d));
    CodUint8 highMask = lowMask8(d + num - 8);
    dst[1] = static_cast<CodUint8>((dst[1] & ~highMask) | ((g >> (8 - d)) & highMask));
}

void codInitBitmap(CodUint64* bitmap, CodUint32 itemCount)
{
    CodUint32 full = itemCount / 64;
    for (CodUint32 i = 0; i < full; i++) {
        bitmap[i] = ~0ull;
    }
    CodUint32 rest = itemCount % 64;
    if (rest != 0) {
        bitmap[full] = (1ull << rest) - 1;
    }
}

CodInt32 codCalcCardinality(const CodUint64* bitmap, CodUint32 bitmapWordsNum)
{
    CodInt32 count = 0;
    for (CodUint32 i = 0; i < bitmapWordsNum; i++) {
        count += std::popcount(bitmap[i]);
    }
    return count;
}
