/*
 * oxi_bitfilter.cpp
 *    BIT_RLE_HYBRID comparisons on the runs: an RLE run is one comparison, a packed run too narrow
 *    to reach the target is one skip, other packed runs are compared 32 values at a time, the
 *    values checked to lie inside the block first.
 */
#include <cstring>

#include "filter/oxi_bitfilter.h"
#include "filter/oxi_filter_internal.h"
#include "filter/oxi_plainfilter_internal.h"
#include "string/oxi_string.h"

namespace {

using plainfilter::decide;

// The bit vector keeps 32-bit bit positions.
constexpr CodUint32 kMaxEncodeSize = 1u << 29;

// The answer for a run whose every value is below the target.
constexpr CodUint32 unreachedAnswer(int o)
{
    return (o == plainfilter::kLt || o == plainfilter::kLe) ? 1 : 0;
}

// The block's fields come from disk: each refusal records internal error 2 with its text.
template <class... Args>
CodResult corrupt(const char* format, Args... args)
{
    CodChar text[8192];
    if (codStrFormat(text, sizeof(text), format, args...) != COD_SUCCESS) {
        return COD_ERROR;
    }
    FILTER_INTERNAL_ERROR(text);
    return COD_ERROR;
}

void appendSame(CodBitVec* result, CodUint32 count, CodUint32 bit)
{
    const CodUint64 bits = bit != 0 ? ~0ULL : 0;
    for (; count >= 64; count -= 64) {
        codBitVecAppend64(result, 64, bits);
    }
    if (count > 0) {
        codBitVecAppend64(result, count, bits);
    }
}

template <int O>
CodResult bitEntry(CodFilterVector* vector, const CodUint8* value, CodBitVec* result)
{
    if (vector->decodeContext.getSliceRawPtr == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    CodUint32 target;
    std::memcpy(&target, value, sizeof(target));
    const CodUint32 valueCount = vector->meta->valueCount;
    const CodUint32 encodeSize = vector->meta->encodeSize;
    if (valueCount == 0) {
        return COD_SUCCESS;
    }
    if (encodeSize >= kMaxEncodeSize) {
        return corrupt("data corrupted, invalid encodeSize %u", encodeSize);
    }
    CodUint8* block = vector->decodeContext.getSliceRawPtr(vector->extentData) + vector->blockOffset;
    CodBitVec data{};
    if (encodeSize > 0) {
        codBitVecInit(block, encodeSize, encodeSize, &data);
    }
    const CodUint64 endBit = static_cast<CodUint64>(encodeSize) * 8;
    CodUint32 decodeNum = 0;
    // Every field is checked against the block's end before it is read: the bit vector ends the
    // process on a read past its length.
    auto fits = [&](CodUint64 bits) { return static_cast<CodUint64>(data.bytePos) * 8 + data.bitPos + bits <= endBit; };
    auto pastEnd = [&] {
        return corrupt("data corrupted, run past block end, encodeSize %d decodeNum %d", static_cast<CodInt32>(encodeSize),
                       static_cast<CodInt32>(decodeNum));
    };
    while (decodeNum < valueCount) {
        if (!fits(8)) {
            return pastEnd();
        }
        CodUint32 head;
        codBitVecPick32(&data, 8, &head);
        if ((head & 1) != 0) {
            if (!fits(16)) {
                return pastEnd();
            }
            CodUint32 bitsNum;
            CodUint32 groups;
            codBitVecPop32(&data, 8, &bitsNum);
            bitsNum >>= 1;
            if (bitsNum > 32) {
                return corrupt("data corrupted, invalid bitsNum %d, valueCount %d decodeNum %d",
                               static_cast<CodInt32>(bitsNum), static_cast<CodInt32>(valueCount),
                               static_cast<CodInt32>(decodeNum));
            }
            codBitVecPop32(&data, 8, &groups);
            const CodUint32 left = valueCount - decodeNum;
            const CodUint32 n = 8 * groups < left ? 8 * groups : left;
            if (!fits(static_cast<CodUint64>(n) * bitsNum)) {
                return pastEnd();
            }
            if (bitsNum < 32 && (target >> bitsNum) != 0) {
                codBitVecNext(&data, n * bitsNum);
                appendSame(result, n, unreachedAnswer(O));
                decodeNum += n;
                continue;
            }
            // Up to 32 values per pop, their bits appended as one word.
            CodUint32 batch[32];
            for (CodUint32 i = 0; i < n;) {
                const CodUint32 take = n - i < 32 ? n - i : 32;
                codBitVecPopBatch32(&data, bitsNum, batch, take);
                CodUint32 word = 0;
                for (CodUint32 j = 0; j < take; j++) {
                    word |= static_cast<CodUint32>(decide<O>(batch[j], target)) << j;
                }
                codBitVecAppend32(result, take, word);
                decodeNum += take;
                i += take;
            }
        } else {
            if (!fits(32)) {
                return pastEnd();
            }
            CodUint32 word;
            codBitVecPop32(&data, 32, &word);
            const CodUint32 rleNum = word >> 1;
            if (rleNum > valueCount - decodeNum) {
                return corrupt("data corrupted, invalid rleNum %d, valueCount %d decodeNum %d",
                               static_cast<CodInt32>(rleNum), static_cast<CodInt32>(valueCount),
                               static_cast<CodInt32>(decodeNum));
            }
            if (!fits(32)) {
                return pastEnd();
            }
            CodUint32 rleValue32;
            codBitVecPop32(&data, 32, &rleValue32);
            appendSame(result, rleNum, decide<O>(rleValue32, target) ? 1 : 0);
            decodeNum += rleNum;
        }
    }
    return COD_SUCCESS;
}

}  // namespace

#define BIT_ENTRY(NAME, O)                                                                 \
    CodResult NAME(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* resultBitVec) \
    {                                                                                      \
        return bitEntry<O>(vector, value, resultBitVec);                                   \
    }
BIT_ENTRY(bitLtU32, plainfilter::kLt)
BIT_ENTRY(bitLeU32, plainfilter::kLe)
BIT_ENTRY(bitEqU32, plainfilter::kEq)
BIT_ENTRY(bitGtU32, plainfilter::kGt)
BIT_ENTRY(bitGeU32, plainfilter::kGe)
#undef BIT_ENTRY
