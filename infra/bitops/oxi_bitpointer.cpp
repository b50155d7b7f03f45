/*
 * oxi_bitpointer.cpp
 *    Runs of bits addressed by a bit pointer, processed 32 bits at a time; only an unaligned head
 *    and the tail go bit by bit.
 */
#include "bitops/oxi_bitpointer.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "bits/oxi_bits.h"
#include "bits/oxi_bits_internal.h"

namespace {

// Words are read and written through copies: callers point into byte buffers.
inline CodUint32 loadWord(const CodUint32* p)
{
    CodUint32 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void storeWord(CodUint32* p, CodUint32 v)
{
    memcpy(p, &v, sizeof(v));
}

inline CodUint32 lowMask32(CodUint32 n)
{
    return n >= 32 ? ~0u : (1u << n) - 1u;
}

inline CodUint32 getBit(BitPtr p)
{
    return (loadWord(p.data) >> p.offset) & 1u;
}

inline void setBit(BitPtr p, CodUint32 value)
{
    CodUint32 w = loadWord(p.data);
    w = (w & ~(1u << p.offset)) | (value << p.offset);
    storeWord(p.data, w);
}

inline CodUint8* byteAddress(BitPtr p)
{
    return reinterpret_cast<CodUint8*>(p.data) + (p.offset >> 3);
}

inline CodUint64 lowMask64(CodUint32 n)
{
    return n >= 64 ? ~0ull : (1ull << n) - 1;
}

// Up to 32 bits from p, first bit lowest; the second word is read only when the run reaches it.
inline CodUint32 readRun(BitPtr p, CodUint32 n)
{
    CodUint64 w = loadWord(p.data);
    if (p.offset + n > 32) {
        w |= static_cast<CodUint64>(loadWord(p.data + 1)) << 32;
    }
    return static_cast<CodUint32>((w >> p.offset) & lowMask64(n));
}

// Stores up to 32 bits at p, keeping the other bits of the words it touches.
inline void writeRun(BitPtr p, CodUint32 n, CodUint32 value)
{
    CodUint64 m = lowMask64(n) << p.offset;
    CodUint64 v = (static_cast<CodUint64>(value) & lowMask64(n)) << p.offset;
    storeWord(p.data, (loadWord(p.data) & ~static_cast<CodUint32>(m)) | static_cast<CodUint32>(v));
    if (p.offset + n > 32) {
        storeWord(p.data + 1,
                  (loadWord(p.data + 1) & ~static_cast<CodUint32>(m >> 32)) | static_cast<CodUint32>(v >> 32));
    }
}

// The unaligned head or the tail of a copy, at most 32 bits at a time, advancing both pointers.
inline void copyShortRun(BitPtr* dest, BitPtr* source, CodUint32 count)
{
    while (count > 0) {
        CodUint32 n = count < 32 ? count : 32;
        writeRun(*dest, n, readRun(*source, n));
        bitPtrNext(dest, n);
        bitPtrNext(source, n);
        count -= n;
    }
}

void bitPtrFillWithValue(BitPtr ptr, CodUint32 count, CodUint32 value)
{
    CodUint32 fill = value != 0 ? ~0u : 0u;
    if (ptr.offset != 0 && count > 0) {
        CodUint32 head = 32 - ptr.offset < count ? 32 - ptr.offset : count;
        writeRun(ptr, head, fill);
        bitPtrNext(&ptr, head);
        count -= head;
    }
    for (CodUint32 i = count / 32; i > 0; i--) {
        storeWord(ptr.data++, fill);
    }
    CodUint32 rest = count % 32;
    if (rest != 0) {
        CodUint32 m = lowMask32(rest);
        storeWord(ptr.data, (loadWord(ptr.data) & ~m) | (fill & m));
    }
}

// Offsets of different phase within a byte: whole source words, each spread over two
// destination words at the destination's offset.
void fillFromShifted(BitPtr dest, BitPtr source, CodUint32 count)
{
    CodUint32 head = (32 - source.offset) & 31;
    head = head < count ? head : count;
    copyShortRun(&dest, &source, head);
    count -= head;
    CodUint32 words = count / 32;
    if (words > 0) {
        // Each source word fills its destination word from the offset up and the low bits of the
        // next: the byte routine's shifted copy writes exactly those bits.
        codCopyBits(reinterpret_cast<CodUint8*>(dest.data), dest.offset, reinterpret_cast<const CodUint8*>(source.data),
                    0, words * 32);
        dest.data += words;
        source.data += words;
    }
    copyShortRun(&dest, &source, count % 32);
}

// Offsets of the same phase: once the destination is byte-aligned the source is too.
void fillFromAligned(BitPtr dest, BitPtr source, CodUint32 count)
{
    CodUint32 head = (8 - (dest.offset & 7)) & 7;
    head = head < count ? head : count;
    copyShortRun(&dest, &source, head);
    count -= head;
    CodUint32 bytes = count / 8;
    if (bytes > 0) {
        memmove(byteAddress(dest), byteAddress(source), bytes);
        bitPtrNext(&dest, bytes * 8);
        bitPtrNext(&source, bytes * 8);
    }
    copyShortRun(&dest, &source, count % 8);
}

}  // namespace

void bitPtrNew(BitPtr* ptr, CodUint8* data, CodUint32 offset)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(data);
    CodUint32 dropped = static_cast<CodUint32>(address & 3u);
    ptr->data = reinterpret_cast<CodUint32*>(address - dropped);
    ptr->offset = 0;
    bitPtrNext(ptr, offset + dropped * 8);
}

CodBool bitPtrGetBitVal(BitPtr ptr, CodUint32 position)
{
    bitPtrNext(&ptr, position);
    return static_cast<CodBool>(getBit(ptr));
}

void bitPtrFillValue(BitPtr ptr, CodUint32 position, CodBool value)
{
    bitPtrNext(&ptr, position);
    setBit(ptr, value != 0 ? 1u : 0u);
}

void bitPtrFillWithTrue(BitPtr ptr, CodUint32 count)
{
    bitPtrFillWithValue(ptr, count, 1);
}

void bitPtrFillWithFalse(BitPtr ptr, CodUint32 count)
{
    bitPtrFillWithValue(ptr, count, 0);
}

void bitPtrFillFrom(BitPtr dest, BitPtr source, CodUint32 count)
{
    if (((dest.offset ^ source.offset) & 7) != 0) {
        fillFromShifted(dest, source, count);
    } else {
        fillFromAligned(dest, source, count);
    }
}

void bitPtrTransferTo(CodBool* dest, BitPtr source, CodUint32 count)
{
    CodUint32 i = 0;
    for (; source.offset != 0 && i < count; i++) {
        dest[i] = static_cast<CodBool>(getBit(source));
        bitPtrNext(&source, 1);
    }
    for (; count - i >= 32; i += 32) {
        CodUint32 w = loadWord(source.data++);
        for (CodUint32 b = 0; b < 32; b++) {
            dest[i + b] = static_cast<CodBool>((w >> b) & 1u);
        }
    }
    if (i < count) {
        CodUint32 w = loadWord(source.data);
        for (CodUint32 b = 0; i < count; i++, b++) {
            dest[i] = static_cast<CodBool>((w >> b) & 1u);
        }
    }
}

CodUint32 bitPtrPopCount(BitPtr source, CodUint32 bitCount)
{
    CodUint32 count = 0;
    if (source.offset != 0 && bitCount > 0) {
        CodUint32 head = 32 - source.offset < bitCount ? 32 - source.offset : bitCount;
        count += static_cast<CodUint32>(std::popcount((loadWord(source.data) >> source.offset) & lowMask32(head)));
        bitCount -= head;
        source.data++;
    }
    const CodUint32* p = source.data;
    CodUint32 words = bitCount / 32;
    count += static_cast<CodUint32>(bits::countBits64(reinterpret_cast<const CodUint8*>(p), words / 2));
    if (words % 2 != 0) {
        count += static_cast<CodUint32>(std::popcount(loadWord(p + words - 1)));
    }
    CodUint32 rest = bitCount % 32;
    if (rest != 0) {
        count += static_cast<CodUint32>(std::popcount(loadWord(p + words) & lowMask32(rest)));
    }
    return count;
}

CodBool bitPtrCmp(BitPtr p1, BitPtr p2, CodUint32 size)
{
    if (p1.data == nullptr) {
        return static_cast<CodBool>(p2.data == nullptr);
    }
    if (p2.data == nullptr) {
        return COD_FALSE;
    }
    for (; size >= 32; size -= 32) {
        if (readRun(p1, 32) != readRun(p2, 32)) {
            return COD_FALSE;
        }
        bitPtrNext(&p1, 32);
        bitPtrNext(&p2, 32);
    }
    if (size == 0) {
        return COD_TRUE;
    }
    return static_cast<CodBool>(readRun(p1, size) == readRun(p2, size));
}
