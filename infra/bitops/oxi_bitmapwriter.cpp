/*
 * oxi_bitmapwriter.cpp
 *    The fixed-capacity bitmap with its kept count of set bits.
 */
#include "bitops/oxi_bitmapwriter.h"

#include <cstddef>
#include <cstdio>

#include "adr/oxi_blackbox.h"
#include "bits/oxi_bits_internal.h"
#include "error/oxi_error_base.h"

namespace {

// The bit area, addressed from the header: it runs past the declared 8 bytes.
inline CodUint8* bitsOf(CodBitmapWriter* writer)
{
    return reinterpret_cast<CodUint8*>(writer) + offsetof(CodBitmapWriter, data);
}

// The writer's bits up to the bad position go into the black box beside the message.
[[noreturn]] void writeOutOfBound(CodBitmapWriter* writer, CodUint32 pos)
{
    char message[128];
    snprintf(message, sizeof(message), "bitmap out of bound write pos: %d bitWriter{ capacity: %d, cardinality: %d }",
             static_cast<CodInt32>(pos), static_cast<CodInt32>(writer->capacity),
             static_cast<CodInt32>(writer->cardinality));
    CodUint32 bits = pos < writer->capacity ? pos : writer->capacity;
    if (bbxPrepare(COD_TRUE) == 0) {
        bbxDumpMemory(bitsOf(writer), (bits + 7) / 8);
    }
    codFatalAssert(__FILE__, __LINE__, message);
}

// Changes one bit already checked against the capacity; returns its old value.
inline CodUint32 putBit(CodBitmapWriter* writer, CodUint32 pos, CodUint32 value)
{
    CodUint8* byte = bitsOf(writer) + (pos >> 3);
    CodUint32 mask = 1u << (pos & 7);
    CodUint32 old = (*byte & mask) != 0 ? 1u : 0u;
    *byte = static_cast<CodUint8>(value != 0 ? (*byte | mask) : (*byte & ~mask));
    return old;
}

}  // namespace

void codCreateBitmap(CodBitmapWriter* writer, CodUint32 capacity)
{
    writer->capacity = capacity;
    codClearBitmap(writer);
}

void codSetBitmap(CodBitmapWriter* writer, CodUint32 pos)
{
    if (COD_UNLIKELY(pos >= writer->capacity)) {
        writeOutOfBound(writer, pos);
    }
    if (putBit(writer, pos, 1) == 0 && writer->cardinality != COD_BITMAP_CARDINALITY_STALE) {
        writer->cardinality++;
    }
}

void codUnsetBitmap(CodBitmapWriter* writer, CodUint32 pos)
{
    if (COD_UNLIKELY(pos >= writer->capacity)) {
        writeOutOfBound(writer, pos);
    }
    if (putBit(writer, pos, 0) == 1 && writer->cardinality != COD_BITMAP_CARDINALITY_STALE) {
        writer->cardinality--;
    }
}

void codSetRangeBitmap(CodBitmapWriter* writer, CodUint32 pos, CodUint32 num)
{
    // The whole range is checked first, so a range that runs past the capacity writes nothing.
    if (COD_UNLIKELY(num > 0 && static_cast<CodUint64>(pos) + num > writer->capacity)) {
        writeOutOfBound(writer, pos >= writer->capacity ? pos : writer->capacity);
    }
    CodUint32 head = (8 - (pos & 7)) & 7;
    head = head < num ? head : num;
    for (CodUint32 i = 0; i < head; i++) {
        codSetBitmap(writer, pos++);
    }
    num -= head;
    if (num > 8) {
        CodUint32 full = (num - 1) / 8;
        memset(bitsOf(writer) + (pos >> 3), 0xFF, full);
        pos += full * 8;
        num -= full * 8;
    }
    for (CodUint32 i = 0; i < num; i++) {
        codSetBitmap(writer, pos++);
    }
    writer->cardinality = COD_BITMAP_CARDINALITY_STALE;
}

CodUint32 codCalcBitmapCardinality(CodBitmapWriter* writer)
{
    if (writer->cardinality != COD_BITMAP_CARDINALITY_STALE) {
        return writer->cardinality;
    }
    CodUint32 words = static_cast<CodUint32>((static_cast<CodUint64>(writer->capacity) + 63) / 64);
    CodUint32 count = static_cast<CodUint32>(bits::countBits64(bitsOf(writer), words));
    writer->cardinality = count;
    return count;
}
