/*
 * oxi_bitvec.cpp
 *    The bit vector: single values through the 64-bit staging word, batches of whole groups of 32
 *    values straight through the pack and unpack drivers.
 */
#include "bitops/oxi_bitvec.h"

#include <cstdio>
#include <cstring>

#include "bitops/oxi_bitpack.h"
#include "bits/oxi_bits.h"
#include "error/oxi_error_base.h"

namespace {

constexpr CodUint32 kGroup = COD_BITPACK_GROUP_VALUES;

inline CodUint64 lowMask64(CodUint32 n)
{
    return n >= 64 ? ~0ull : (1ull << n) - 1;
}

inline CodUint64 streamPos(const CodBitVec* v)
{
    return static_cast<CodUint64>(v->bytePos) * 8 + v->bitPos;
}

// The 8 bytes from byte at, zeros past length (also when at is past it).
inline CodUint64 loadWordAt(const CodBitVec* v, CodUint32 at)
{
    CodUint64 w = 0;
    CodUint32 left = v->length > at ? v->length - at : 0;
    // A fixed-size copy is one load; only the last bytes of the stream need the short copy.
    if (COD_LIKELY(left >= 8)) {
        memcpy(&w, v->byteBuffer + at, 8);
    } else {
        memcpy(&w, v->byteBuffer + at, left);
    }
    return w;
}

inline void reload(CodBitVec* v)
{
    v->bitBuffer = loadWordAt(v, v->bytePos);
}

inline void checkRead(CodBitVec* v, CodUint32 bitsNum)
{
    if (COD_UNLIKELY(streamPos(v) + bitsNum > static_cast<CodUint64>(v->length) * 8)) {
        panicBitVecReadOutOfBound(bitsNum, v);
    }
}

// Stores the staged bytes at bytePos without moving; returns their number.
inline CodUint32 storeStaged(CodBitVec* v)
{
    CodUint32 bytes = (v->bitPos + 7) / 8;
    memcpy(v->byteBuffer + v->bytePos, &v->bitBuffer, bytes);
    return bytes;
}

inline CodUint32 packGroups(const CodUint32* batch, CodUint32 len, CodUint32 bitsNum, CodUint8* out)
{
    return codPack32(batch, len, bitsNum, out);
}

inline CodUint32 packGroups(const CodUint64* batch, CodUint32 len, CodUint32 bitsNum, CodUint8* out)
{
    return codPack64(batch, len, bitsNum, out);
}

inline CodUint32 unpackGroups(const CodUint8* in, CodUint32 bitsNum, CodUint32* batch, CodUint32 len)
{
    return codUnpack32(in, bitsNum, batch, len);
}

inline CodUint32 unpackGroups(const CodUint8* in, CodUint32 bitsNum, CodUint64* batch, CodUint32 len)
{
    return codUnpack64(in, bitsNum, batch, len);
}

template <typename Value>
CodUint32 appendBatch(CodBitVec* v, CodUint32 bitsNum, const Value* batch, CodUint32 batchLen)
{
    CodUint32 i = 0;
    if (v->bitPos > 0) {
        while (i < batchLen) {
            if (!codBitVecAppend64(v, bitsNum, batch[i])) {
                return i;
            }
            i++;
            if (v->bitPos == 0) {
                break;
            }
        }
    }
    // Whole groups only where the stream is at a byte boundary with nothing staged.
    if (v->bitPos == 0 && bitsNum <= COD_BITPACK_MAX_BITS && batchLen - i > kGroup) {
        CodUint32 groups = (batchLen - i) / kGroup;
        if (bitsNum > 0) {
            CodUint64 room = (static_cast<CodUint64>(v->capacity) - v->bytePos) * 8 / (kGroup * bitsNum);
            groups = room < groups ? static_cast<CodUint32>(room) : groups;
        }
        if (groups > 0) {
            CodUint32 n = packGroups(batch + i, groups * kGroup, bitsNum, v->byteBuffer + v->bytePos);
            i += n;
            v->bytePos += 4 * bitsNum * groups;
            v->length = v->bytePos;
        }
    }
    for (; i < batchLen; i++) {
        if (!codBitVecAppend64(v, bitsNum, batch[i])) {
            break;
        }
    }
    return i;
}

// The fewest values j >= 1 of bitsNum bits that take a stream at bit startBit (1 to 63) of its
// staging word to the start of a word: startBit + j * bitsNum a multiple of 64. 0 when none does.
CodUint32 firstAtWordStart(CodUint32 startBit, CodUint32 bitsNum)
{
    if (bitsNum == 0) {
        return 0;
    }
    // gcd(bitsNum, 64) = 2^shift; a step reaches a word start only in multiples of it.
    const CodUint32 shift = static_cast<CodUint32>(__builtin_ctz(bitsNum));
    const CodUint32 need = 64 - startBit;
    if (shift >= 6 || (need & ((1u << shift) - 1)) != 0) {
        return 0;
    }
    const CodUint32 modulus = 64u >> shift;
    const CodUint32 odd = bitsNum >> shift;
    // Inverse of an odd number modulo a power of two by Newton's steps (3, 6, 12 correct bits).
    CodUint32 inverse = odd;
    for (int step = 0; step < 3; step++) {
        inverse *= 2 - odd * inverse;
    }
    const CodUint32 j = (need >> shift) * inverse & (modulus - 1);
    return j == 0 ? modulus : j;
}

// Where a batch pop of count values leaves bytePos and bitPos when it pops singly until bitPos is
// back at 0 and then takes whole groups: one stream position has several (bytePos, bitPos) forms
// and callers see the fields, so the faster path below ends in the same form.
void placeAfterBatch(CodBitVec* v, CodUint32 startByte, CodUint32 startBit, CodUint32 bitsNum, CodUint32 count)
{
    CodUint64 k = 0;
    if (startBit > 0) {
        const CodUint32 j = firstAtWordStart(startBit, bitsNum);
        k = j > 0 && j <= count ? j : count;
    }
    CodUint64 bit = startBit + k * bitsNum;
    CodUint64 base = startByte + 8 * (bit / 64);
    bit %= 64;
    CodUint64 rest = count - k;
    if (bitsNum <= COD_BITPACK_MAX_BITS && rest >= kGroup) {
        const CodUint64 grouped = rest / kGroup * kGroup;
        base += grouped * bitsNum / 8;
        rest -= grouped;
    }
    bit += rest * bitsNum;
    v->bytePos = static_cast<CodUint32>(base + 8 * (bit / 64));
    v->bitPos = static_cast<CodUint32>(bit % 64);
    reload(v);
}

template <typename Value>
CodUint32 popBatch(CodBitVec* v, CodUint32 bitsNum, Value* batch, CodUint32 batchLen)
{
    CodUint64 end = static_cast<CodUint64>(v->length) * 8;
    CodUint64 pos = streamPos(v);
    CodUint64 left = end > pos ? end - pos : 0;
    if (bitsNum > left) {
        return 0;
    }
    CodUint32 count = batchLen;
    if (static_cast<CodUint64>(batchLen) * bitsNum > left) {
        count = static_cast<CodUint32>(left / bitsNum);
    }
    const CodUint32 startByte = v->bytePos;
    const CodUint32 startBit = v->bitPos;
    CodUint32 i = 0;
    CodUint64 value;
    // bitPos runs to 63 inside the staging word: only a position off a byte boundary needs single
    // pops before the groups can go to the unpacker.
    while (v->bitPos % 8 != 0 && i < count) {
        codBitVecPop64(v, bitsNum, &value);
        batch[i++] = static_cast<Value>(value);
    }
    if (bitsNum <= COD_BITPACK_MAX_BITS && count - i >= kGroup) {
        if (v->bitPos > 0) {
            v->bytePos += v->bitPos / 8;
            v->bitPos = 0;
        }
        CodUint32 k = unpackGroups(v->byteBuffer + v->bytePos, bitsNum, batch + i, count - i);
        i += k;
        v->bytePos += static_cast<CodUint32>(static_cast<CodUint64>(k) * bitsNum / 8);
        reload(v);
    }
    for (; i < count; i++) {
        codBitVecPop64(v, bitsNum, &value);
        batch[i] = static_cast<Value>(value);
    }
    placeAfterBatch(v, startByte, startBit, bitsNum, count);
    return count;
}

}  // namespace

void codBitVecInit(CodUint8* buffer, CodUint32 capacity, CodUint32 length, CodBitVec* bitVec)
{
    bitVec->byteBuffer = buffer;
    bitVec->capacity = capacity;
    bitVec->length = length;
    bitVec->bitBuffer = 0;
    if (length == 0) {
        bitVec->bytePos = 0;
        bitVec->bitPos = 0;
        bitVec->readOnly = COD_FALSE;
        return;
    }
    bitVec->readOnly = COD_TRUE;
    codBitVecSeek(bitVec, 0);
}

void codBitVecSeek(CodBitVec* bitVec, CodUint32 bitPos)
{
    bitVec->bytePos = bitPos / 8;
    bitVec->bitPos = bitPos % 8;
    reload(bitVec);
}

void codBitVecNext(CodBitVec* bitVec, CodUint32 bitsNum)
{
    checkRead(bitVec, bitsNum);
    CodUint64 t = static_cast<CodUint64>(bitVec->bitPos) + bitsNum;
    bitVec->bytePos += static_cast<CodUint32>(t / 8);
    bitVec->bitPos = static_cast<CodUint32>(t % 8);
    reload(bitVec);
}

CodBool codBitVecAppend64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64 bits)
{
    if (streamPos(bitVec) + bitsNum > static_cast<CodUint64>(bitVec->capacity) * 8) {
        return COD_FALSE;
    }
    if (bitsNum == 0) {
        return COD_TRUE;
    }
    bits &= lowMask64(bitsNum);
    bitVec->bitBuffer |= bits << bitVec->bitPos;
    bitVec->bitPos += bitsNum;
    if (bitVec->bitPos >= 64) {
        memcpy(bitVec->byteBuffer + bitVec->bytePos, &bitVec->bitBuffer, sizeof(bitVec->bitBuffer));
        bitVec->bytePos += 8;
        bitVec->length = bitVec->bytePos;
        bitVec->bitPos -= 64;
        bitVec->bitBuffer = bitVec->bitPos == 0 ? 0 : bits >> (bitsNum - bitVec->bitPos);
    }
    return COD_TRUE;
}

CodBool codBitVecAppend32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32 bits)
{
    return codBitVecAppend64(bitVec, bitsNum, bits);
}

CodUint32 codBitVecAppendBatch32(CodBitVec* bitVec, CodUint32 bitsNum, const CodUint32* batch, CodUint32 batchLen)
{
    return appendBatch(bitVec, bitsNum, batch, batchLen);
}

CodUint32 codBitVecAppendBatch64(CodBitVec* bitVec, CodUint32 bitsNum, const CodUint64* batch, CodUint32 batchLen)
{
    return appendBatch(bitVec, bitsNum, batch, batchLen);
}

void codBitVecAppendBools(CodBitVec* bitVec, CodUint32 valueNum, CodBool value)
{
    // Only the bits that fit: a run longer than the room left stops at the capacity.
    CodUint64 room = static_cast<CodUint64>(bitVec->capacity) * 8 - streamPos(bitVec);
    CodUint32 num = room < valueNum ? static_cast<CodUint32>(room) : valueNum;
    CodUint64 chunk = value != 0 ? ~0ull : 0ull;
    for (; num > 64; num -= 64) {
        codBitVecAppend64(bitVec, 64, chunk);
    }
    if (num > 0) {
        codBitVecAppend64(bitVec, num, chunk);
    }
}

CodUint32 codBitVecCopy(CodBitVec* bitVec, const CodUint8* srcBits, CodUint32 srcBeginPos, CodUint32 num)
{
    CodUint64 p = streamPos(bitVec);
    CodUint64 room = static_cast<CodUint64>(bitVec->capacity) * 8 - p;
    CodUint32 n = room < num ? static_cast<CodUint32>(room) : num;
    if (bitVec->bitPos > 0) {
        storeStaged(bitVec);
    }
    codCopyBits(bitVec->byteBuffer, static_cast<CodUint32>(p), srcBits, srcBeginPos, n);
    CodUint64 t = static_cast<CodUint64>(bitVec->bitPos) + n;
    bitVec->bytePos += static_cast<CodUint32>(t / 8);
    bitVec->bitPos = static_cast<CodUint32>(t % 8);
    bitVec->length = bitVec->bytePos;
    // Later appends go on inside the byte the copy ended in.
    bitVec->bitBuffer = bitVec->bitPos > 0 ? bitVec->byteBuffer[bitVec->bytePos] : 0;
    return n;
}

void codBitVecAsPtr(CodBitVec* bitVec, CodUint32* length)
{
    if (bitVec->bitPos > 0) {
        bitVec->bytePos += storeStaged(bitVec);
        bitVec->length = bitVec->bytePos;
        bitVec->bitPos = 0;
        bitVec->bitBuffer = 0;
    }
    *length = bitVec->length;
}

void codBitVecFinish(CodBitVec* bitVec)
{
    CodUint32 length;
    codBitVecAsPtr(bitVec, &length);
    bitVec->readOnly = COD_TRUE;
}

void codBitVecPop64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64* bits)
{
    checkRead(bitVec, bitsNum);
    if (bitsNum == 0) {
        *bits = 0;
        return;
    }
    CodUint32 at = bitVec->bitPos;
    if (at + bitsNum <= 63) {
        *bits = (bitVec->bitBuffer >> at) & lowMask64(bitsNum);
        bitVec->bitPos = at + bitsNum;
        return;
    }
    CodUint64 value = bitVec->bitBuffer >> at;
    bitVec->bytePos += 8;
    bitVec->bitPos = at + bitsNum - 64;
    reload(bitVec);
    if (bitVec->bitPos > 0) {
        value |= (bitVec->bitBuffer & lowMask64(bitVec->bitPos)) << (bitsNum - bitVec->bitPos);
    }
    *bits = value;
}

void codBitVecPop32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32* bits)
{
    CodUint64 value;
    codBitVecPop64(bitVec, bitsNum, &value);
    *bits = static_cast<CodUint32>(value);
}

void codBitVecPick64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64* bits)
{
    checkRead(bitVec, bitsNum);
    if (bitsNum == 0) {
        *bits = 0;
        return;
    }
    CodUint32 at = bitVec->bitPos;
    if (at + bitsNum <= 63) {
        *bits = (bitVec->bitBuffer >> at) & lowMask64(bitsNum);
        return;
    }
    CodUint64 value = bitVec->bitBuffer >> at;
    CodUint32 rest = at + bitsNum - 64;
    if (rest > 0) {
        value |= (loadWordAt(bitVec, bitVec->bytePos + 8) & lowMask64(rest)) << (bitsNum - rest);
    }
    *bits = value;
}

void codBitVecPick32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32* bits)
{
    CodUint64 value;
    codBitVecPick64(bitVec, bitsNum, &value);
    *bits = static_cast<CodUint32>(value);
}

CodUint32 codBitVecPopBatch32(CodBitVec* bitVec, CodUint32 bitsNum, CodUint32* batch, CodUint32 batchLen)
{
    return popBatch(bitVec, bitsNum, batch, batchLen);
}

CodUint32 codBitVecPopBatch64(CodBitVec* bitVec, CodUint32 bitsNum, CodUint64* batch, CodUint32 batchLen)
{
    return popBatch(bitVec, bitsNum, batch, batchLen);
}

void panicBitVecReadOutOfBound(CodUint32 readNum, const CodBitVec* vec)
{
    char message[192];
    snprintf(message, sizeof(message),
             "bitVec read out of bound, read %d bits from vector, bitVec: { bitPos: %d, bytePos: %d, capacity: %d, "
             "length: %d, readOnly:%d }",
             static_cast<CodInt32>(readNum), static_cast<CodInt32>(vec->bitPos), static_cast<CodInt32>(vec->bytePos),
             static_cast<CodInt32>(vec->capacity), static_cast<CodInt32>(vec->length),
             static_cast<CodInt32>(vec->readOnly));
    codFatalAssert(__FILE__, __LINE__, message);
}
