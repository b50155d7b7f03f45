/*
 * oxi_filter_range.cpp
 *    A range evaluated over a block, a zone map or one value; the search tables of sorted plain
 *    blocks; scan-range sets narrowed over sorted blocks and sorted zone maps, united and turned
 *    into bitmaps.
 */
#include "filter/oxi_filter_range.h"

#include <algorithm>
#include <cstring>

#include "bitops/oxi_bitpointer.h"
#include "filter/oxi_filter_internal.h"
#include "filter/oxi_plainfilter.h"
#include "string/oxi_string.h"

#define PLAIN_BS_TABLE(T) \
    const SpecVectorBSProc gPlain##T##BSProc[BS_TYPE_BUTT] = {plainBSAsc##T##LB, plainBSAsc##T##RB, \
                                                              plainBSDesc##T##LB, plainBSDesc##T##RB};
PLAIN_BS_TABLE(I32)
PLAIN_BS_TABLE(U32)
PLAIN_BS_TABLE(I64)
PLAIN_BS_TABLE(U64)
PLAIN_BS_TABLE(F32)
PLAIN_BS_TABLE(F64)
PLAIN_BS_TABLE(I128)
PLAIN_BS_TABLE(Number)
PLAIN_BS_TABLE(FixedBytes)
PLAIN_BS_TABLE(VarBytes)
#undef PLAIN_BS_TABLE

// BOOL I8 U8 I16 U16 I32 U32 I64 U64 FIXED VAR FLOAT DOUBLE NUMBER LOB N32 N64 N128 COL_LOB
const SpecVectorBSProc* const gPlainSortBsProc[TYPE_BUTT] = {
    nullptr,         nullptr,         nullptr,         nullptr,         nullptr,
    gPlainI32BSProc, gPlainU32BSProc, gPlainI64BSProc, gPlainU64BSProc, gPlainFixedBytesBSProc,
    gPlainVarBytesBSProc, gPlainF32BSProc, gPlainF64BSProc, gPlainNumberBSProc, nullptr,
    gPlainI32BSProc, gPlainI64BSProc, gPlainI128BSProc, nullptr,
};

namespace {

constexpr CodUint32 kTypeTextSize = 256;

CodFilterOp leftOpOf(const CodRangeValue& bound)
{
    return bound.closed ? FILTER_OP_GE : FILTER_OP_GT;
}

CodFilterOp rightOpOf(const CodRangeValue& bound)
{
    return bound.closed ? FILTER_OP_LE : FILTER_OP_LT;
}

CodResult compareInto(CodFilterOpProc* opProc, CodFilterOp op, CodFilterVector* vector, const CodRangeValue* bound,
                      CodUint64* bitmap)
{
    return filterVectorOpScalar(opProc, op, vector, bound->value, static_cast<CodInt32>(bound->length), bitmap);
}

// Every range type but POINT and SECTION: LIST is not implemented, any other is corrupt.
CodResult refuseRangeType(CodUint32 type)
{
    if (type == COS_RANGE_LIST) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "list range filter");
    } else {
        codReportInternalError(__FILE__, __LINE__, "unknown range type");
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error:  unknown range type %u", type);
    }
    return COD_ERROR;
}

// fmt names the block operation and carries one %u for the range type.
void raiseBlockRangeType(const CodChar* fmt, CodUint32 type)
{
    CodChar text[kTypeTextSize] = {};
    (void)codStrFormatTruncate(text, sizeof(text), fmt, type);
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", text);
}

void clearWords(const BitmapParam* bp)
{
    std::memset(bp->resultBitmap, 0, static_cast<size_t>(bp->bitmapWordsNum) * sizeof(CodUint64));
}

// The right bound on min into the result; with both bounds finite the left bound on max into a
// temporary bitmap from the stack, ANDed in. The stack mark is restored on every way out.
CodResult filterSection(CodFilterOpProc* opProc, CodStackAllocator* stack, FilterParam* param, BitmapParam* bp)
{
    if (param->left->infinite) {
        return compareInto(opProc, param->rightOp, param->min, param->right, bp->resultBitmap);
    }
    if (param->right->infinite) {
        return compareInto(opProc, param->leftOp, param->max, param->left, bp->resultBitmap);
    }
    if (stack == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    const CodUint32 mark = stack->pfnSave(stack->ctx);
    CodChar* temp = nullptr;
    // A refused bitmap stays NULL: the comparison into it reports that, above the allocator's error.
    (void)stack->pfnAllocAlign(stack->ctx, bp->bitmapWordsNum * static_cast<CodUint32>(sizeof(CodUint64)), 8, &temp);
    auto* tempBitmap = reinterpret_cast<CodUint64*>(temp);
    if (compareInto(opProc, param->rightOp, param->min, param->right, bp->resultBitmap) != COD_SUCCESS ||
        compareInto(opProc, param->leftOp, param->max, param->left, tempBitmap) != COD_SUCCESS) {
        stack->pfnRestore(stack->ctx, mark);
        return COD_ERROR;
    }
    filterAnd(bp->resultBitmap, tempBitmap, static_cast<CodInt32>(bp->bitmapWordsNum));
    stack->pfnRestore(stack->ctx, mark);
    return COD_SUCCESS;
}

CodRangeValue infiniteBound()
{
    CodRangeValue bound{};
    bound.infinite = COD_TRUE;
    return bound;
}

// A copy cut to the zone map's prefix when it is that long or longer.
CodRangeValue cutToPrefix(const CodRangeValue& bound, bool* cut)
{
    CodRangeValue copy = bound;
    *cut = !bound.infinite && bound.length >= COD_ZONE_MAP_PREFIX;
    if (*cut) {
        copy.length = COD_ZONE_MAP_PREFIX;
    }
    return copy;
}

// A fixed-length zone-map value of exactly the prefix length may be a cut whose blank padding
// compares above the true value, so neither the drop nor the cover of its block can be decided.
bool mayHoldCutFixed(const CodFilterVector* vector)
{
    const CosTypeInfo& info = vector->decodeResult.meta.typeInfo;
    return info.dataType == TYPE_FIXED_BYTES && (info.bytesPerValue == 0 || info.bytesPerValue == COD_ZONE_MAP_PREFIX);
}

bool isCutFixed(const CodFilterVector* vector, CodUint32 i)
{
    const CosTypeInfo& info = vector->decodeResult.meta.typeInfo;
    if (info.bytesPerValue != 0) {
        return info.bytesPerValue == COD_ZONE_MAP_PREFIX;
    }
    const CodUint32* offsets = vector->decodeResult.vector.offsets;
    return offsets[i + 1] - offsets[i] == COD_ZONE_MAP_PREFIX;
}

// Whether some block's minimum or maximum may be a cut fixed-length value; decodes both vectors.
CodResult zoneMapHasCutFixed(CodFilterVector* blockMin, CodFilterVector* blockMax, bool* has)
{
    *has = false;
    if (blockMin->meta->typeInfo.dataType != TYPE_FIXED_BYTES) {
        return COD_SUCCESS;
    }
    if (filterDecodeVector(blockMin) != COD_SUCCESS || filterDecodeVector(blockMax) != COD_SUCCESS) {
        return COD_ERROR;
    }
    *has = mayHoldCutFixed(blockMin) || mayHoldCutFixed(blockMax);
    return COD_SUCCESS;
}

bool blockUndecided(const CodFilterVector* blockMin, const CodFilterVector* blockMax, CodUint32 b)
{
    return (mayHoldCutFixed(blockMin) && isCutFixed(blockMin, b)) ||
           (mayHoldCutFixed(blockMax) && isCutFixed(blockMax, b));
}

// Undecided blocks are selected (select) or not covered (!select).
CodResult settleUndecidedBlocks(CodFilterVector* blockMin, CodFilterVector* blockMax, BitmapParam* bp, bool select)
{
    bool has = false;
    if (zoneMapHasCutFixed(blockMin, blockMax, &has) != COD_SUCCESS) {
        return COD_ERROR;
    }
    if (!has) {
        return COD_SUCCESS;
    }
    const CodUint64 bits = static_cast<CodUint64>(bp->bitmapWordsNum) * 64;
    const CodUint32 n = static_cast<CodUint32>(std::min<CodUint64>(
        bits, std::min(blockMin->decodeResult.meta.valueCount, blockMax->decodeResult.meta.valueCount)));
    for (CodUint32 b = 0; b < n; b++) {
        if (blockUndecided(blockMin, blockMax, b)) {
            const CodUint64 bit = 1ULL << (b % 64);
            bp->resultBitmap[b / 64] = select ? (bp->resultBitmap[b / 64] | bit) : (bp->resultBitmap[b / 64] & ~bit);
        }
    }
    return COD_SUCCESS;
}

// Selection (a block may hold a match): the right bound on the minima, the left on the maxima; a
// left bound of 128 bytes or more is cut and taken as at least. Cover (every value matches): the
// right bound on the maxima, the left on the minima; a right bound of 128 bytes or more is cut and
// taken as strictly below, and a POINT that long covers nothing.
CodResult evaluateZoneMap(CodFilterOpProc* opProc, CodStackAllocator* stack, CodFilterRange* range,
                          CodFilterVector* blockMin, CodFilterVector* blockMax, BitmapParam* bp, bool cover)
{
    if (range == nullptr || bp == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    bool cut = false;
    CodRangeValue left;
    CodRangeValue right;
    FilterParam param{&left, FILTER_OP_GE, &right, FILTER_OP_LE, cover ? blockMax : blockMin,
                      cover ? blockMin : blockMax};
    if (range->type == COS_RANGE_POINT) {
        left = cutToPrefix(range->values[0], &cut);
        right = left;
        if (cover && cut) {
            clearWords(bp);
            return COD_SUCCESS;
        }
    } else if (range->type == COS_RANGE_SECTION) {
        left = cover ? range->values[0] : cutToPrefix(range->values[0], &cut);
        right = cover ? cutToPrefix(range->values[1], &cut) : range->values[1];
        param.leftOp = !cover && cut ? FILTER_OP_GE : leftOpOf(left);
        param.rightOp = cover && cut ? FILTER_OP_LT : rightOpOf(right);
    } else {
        raiseBlockRangeType(cover ? "filterCoverBlocks with type %u" : "filterBlocks with type %u", range->type);
        return COD_ERROR;
    }
    if (filterSection(opProc, stack, &param, bp) != COD_SUCCESS) {
        return COD_ERROR;
    }
    return settleUndecidedBlocks(blockMin, blockMax, bp, !cover);
}

}  // namespace

CodResult filterValues(CodFilterOpProc* opProc, CodStackAllocator* stack, CodFilterRange* range,
                       CodFilterVector* vector, CodUint32 bitmapWordsNum, CodUint64* resultBitmap)
{
    if (range == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    switch (range->type) {
        case COS_RANGE_POINT:
            return compareInto(opProc, FILTER_OP_EQ, vector, &range->values[0], resultBitmap);
        case COS_RANGE_SECTION: {
            FilterParam param{&range->values[0], leftOpOf(range->values[0]), &range->values[1],
                              rightOpOf(range->values[1]), vector, vector};
            BitmapParam bp{bitmapWordsNum, resultBitmap};
            return filterSection(opProc, stack, &param, &bp);
        }
        default:
            return refuseRangeType(range->type);
    }
}

CodResult filterZoneMap(CodFilterOpProc* opProc, CodStackAllocator* stack, CodFilterRange* range,
                        CodFilterVector* blockMin, CodFilterVector* blockMax, BitmapParam* bpParam)
{
    return evaluateZoneMap(opProc, stack, range, blockMin, blockMax, bpParam, false);
}

CodResult filterCoverZoneMap(CodFilterOpProc* opProc, CodStackAllocator* stack, CodFilterRange* range,
                             CodFilterVector* blockMin, CodFilterVector* blockMax, BitmapParam* bpParam)
{
    return evaluateZoneMap(opProc, stack, range, blockMin, blockMax, bpParam, true);
}

CodResult filterDefault(CodFilterOpProc* opProc, Variant* value, CodColumnFilter* filter,
                        CodStackAllocator* stackAllocator, ColumnAttr attr, CodBool* isMatch)
{
    if (value == nullptr || filter == nullptr || isMatch == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    if (filter->count > COD_FILTER_MAX_RANGES) {
        FILTER_INTERNAL_ERROR("column filter with more ranges than it holds");
        return COD_ERROR;
    }
    *isMatch = COD_FALSE;
    // A null value lies in no range; its payload bytes are not a value.
    if (value->isNull) {
        return COD_SUCCESS;
    }
    CodBytes bytes{};
    varDetach(value, &bytes);
    const DataType type = static_cast<DataType>(value->type);
    CodUint8 columnNumber[sizeof(ColPlainNumber)] = {};
    // A NUMERIC_FLOAT is held like a NUMBER and stored in the same column forms: its bytes are a
    // CodNumber, never the column's form, so it is converted too.
    if (type == DTYPE_NUMBER || type == DTYPE_NUMERIC_FLOAT) {
        // The conversion rounds its source: the caller's value stays as it was.
        CodNumber number;
        std::memcpy(&number, bytes.data, sizeof(number));
        CodBytes converted{columnNumber, 0, 0};
        if (codNumber2ColNumber(&number, &attr, &converted) != COD_SUCCESS) {
            return COD_ERROR;
        }
        bytes.data = columnNumber;
        bytes.size = converted.size;
    }
    const StorageDataType storage = dataType2CodDataType(type, attr.scale, attr.precision);
    if (storage == TYPE_BUTT) {
        return COD_ERROR;
    }
    CodUint32 offsets[2] = {0, bytes.size};
    CodFilterVector vector{};
    CosCodecMeta& meta = vector.decodeResult.meta;
    meta.typeInfo.codecType = type == DTYPE_BOOL ? CODEC_BOOL : CODEC_PLAIN;
    meta.typeInfo.dataType = storage;
    meta.typeInfo.scale = attr.scale;
    meta.typeInfo.precision = attr.precision;
    meta.valueCount = 1;
    vector.decodeResult.vector.offsets = offsets;
    vector.decodeResult.vector.data = bytes.data;
    vector.decodeResultFlag = COD_FILTER_VECTOR_DECODED;
    vector.meta = &meta;
    for (CodUint32 i = 0; i < filter->count; i++) {
        CodUint64 word = 0;
        if (filterValues(opProc, stackAllocator, filter->items[i], &vector, 1, &word) != COD_SUCCESS) {
            return COD_ERROR;
        }
        if ((word & 1) != 0) {
            *isMatch = COD_TRUE;
            return COD_SUCCESS;
        }
    }
    return COD_SUCCESS;
}

/* ---- sorted blocks and scan ranges ---- */

namespace {

CodResult filterGetSortedValueIndex(CodFilterVector* vector, const CodUint8* value, CodUint32 valueLen,
                                    CodUint32 begin, CodUint32 end, CodBool lb, CodUint32* index)
{
    if (filterDecodeVector(vector) != COD_SUCCESS) {
        return COD_ERROR;
    }
    const CosTypeInfo& info = vector->meta->typeInfo;
    const SpecVectorBSProc* table = info.dataType < TYPE_BUTT ? gPlainSortBsProc[info.dataType] : nullptr;
    if (table == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    // A search reads the scalar at its type's width: a shorter one is refused before.
    if (filterCheckScalar(info.dataType, valueLen, filterBoundWidth(info.dataType)) != COD_SUCCESS) {
        return COD_ERROR;
    }
    const bool asc = (vector->decodeResultFlag & COD_FILTER_VECTOR_ASC) != 0;
    const CodUint32 slot = asc ? (lb ? BS_ASC_LB : BS_ASC_RB) : (lb ? BS_DESC_LB : BS_DESC_RB);
    CodUint8 scaled[sizeof(ColPlainNumber)] = {};
    if (filterIsFixedScaleNumber(info.dataType)) {
        if (filterNumberToColumnForm(value, info.precision, info.scale, scaled, &valueLen) != COD_SUCCESS) {
            return COD_ERROR;
        }
        value = scaled;
    }
    *index = table[slot](vector, value, static_cast<CodInt32>(valueLen), begin, end);
    return COD_SUCCESS;
}

CodResult filterSortedValuesBySection(CodFilterVector* vector, const CodRangeValue* left, const CodRangeValue* right,
                                      CodFilterScanRangeSet* scanRange)
{
    const bool asc = (vector->decodeResultFlag & COD_FILTER_VECTOR_ASC) != 0;
    CodUint32 kept = 0;
    for (CodUint32 i = 0; i < scanRange->rangeCount && i < COD_FILTER_SCAN_RANGE_MAX; i++) {
        CodFilterScanRange r = scanRange->ranges[i];
        if (!left->infinite) {
            // Ascending: the left bound moves begin; descending: it moves end.
            const CodBool lb = asc ? left->closed : !left->closed;
            CodUint32 at = 0;
            if (filterGetSortedValueIndex(vector, left->value, left->length, r.begin, r.end, lb, &at) != COD_SUCCESS) {
                return COD_ERROR;
            }
            (asc ? r.begin : r.end) = at;
            if (r.begin >= r.end) {
                continue;
            }
        }
        if (!right->infinite) {
            const CodBool lb = asc ? !right->closed : right->closed;
            CodUint32 at = 0;
            if (filterGetSortedValueIndex(vector, right->value, right->length, r.begin, r.end, lb, &at) !=
                COD_SUCCESS) {
                return COD_ERROR;
            }
            (asc ? r.end : r.begin) = at;
            if (r.begin >= r.end) {
                continue;
            }
        }
        scanRange->ranges[kept++] = r;
    }
    scanRange->rangeCount = kept;
    return COD_SUCCESS;
}

// Blocks whose maximum reaches left and whose minimum is at most right; either may be NULL.
CodResult selectSortedBlocks(const CodRangeValue* left, const CodRangeValue* right, CodFilterVector* blockMin,
                             CodFilterVector* blockMax, CodFilterScanRangeSet* scanRange)
{
    const CodRangeValue inf = infiniteBound();
    if (left != nullptr && !left->infinite) {
        bool cut = false;
        CodRangeValue from = cutToPrefix(*left, &cut);
        if (cut) {
            from.closed = COD_TRUE;
        }
        if (filterSortedValuesBySection(blockMax, &from, &inf, scanRange) != COD_SUCCESS) {
            return COD_ERROR;
        }
        if (scanRange->rangeCount == 0) {
            return COD_SUCCESS;
        }
    }
    if (right != nullptr && !right->infinite) {
        return filterSortedValuesBySection(blockMin, &inf, right, scanRange);
    }
    return COD_SUCCESS;
}

// Blocks whose minimum lies at or above left and whose maximum at or below right.
CodResult coverSortedBlocks(const CodRangeValue* left, const CodRangeValue* right, CodFilterVector* blockMin,
                            CodFilterVector* blockMax, CodFilterScanRangeSet* scanRange)
{
    const CodRangeValue inf = infiniteBound();
    if (!left->infinite && filterSortedValuesBySection(blockMin, left, &inf, scanRange) != COD_SUCCESS) {
        return COD_ERROR;
    }
    if (scanRange->rangeCount == 0 || right->infinite) {
        return COD_SUCCESS;
    }
    bool cut = false;
    CodRangeValue to = cutToPrefix(*right, &cut);
    if (cut) {
        to.closed = COD_FALSE;
    }
    return filterSortedValuesBySection(blockMax, &inf, &to, scanRange);
}

void appendRange(CodFilterScanRangeSet* set, CodUint32 begin, CodUint32 end)
{
    if (begin < end && set->rangeCount < COD_FILTER_SCAN_RANGE_MAX) {
        set->ranges[set->rangeCount++] = {begin, end};
    }
}

// Narrows interval by interval where a zone map may hold cut fixed-length values, then widens a
// selection over every undecided block of its interval and splits a cover around them (pieces past
// the set's room are left uncovered).
template <typename Narrow>
CodResult narrowSortedBlocks(CodFilterVector* blockMin, CodFilterVector* blockMax, CodFilterScanRangeSet* scanRange,
                             bool select, Narrow narrow)
{
    bool has = false;
    if (zoneMapHasCutFixed(blockMin, blockMax, &has) != COD_SUCCESS) {
        return COD_ERROR;
    }
    if (!has) {
        return narrow(scanRange);
    }
    CodFilterScanRangeSet out{};
    for (CodUint32 i = 0; i < scanRange->rangeCount && i < COD_FILTER_SCAN_RANGE_MAX; i++) {
        const CodFilterScanRange whole = scanRange->ranges[i];
        CodFilterScanRangeSet one{};
        one.ranges[0] = whole;
        one.rangeCount = 1;
        if (narrow(&one) != COD_SUCCESS) {
            return COD_ERROR;
        }
        if (select) {
            CodUint32 begin = one.rangeCount != 0 ? one.ranges[0].begin : whole.end;
            CodUint32 end = one.rangeCount != 0 ? one.ranges[0].end : whole.begin;
            for (CodUint32 b = whole.begin; b < whole.end; b++) {
                if (blockUndecided(blockMin, blockMax, b)) {
                    begin = std::min(begin, b);
                    end = std::max(end, b + 1);
                }
            }
            appendRange(&out, begin, end);
            continue;
        }
        if (one.rangeCount == 0) {
            continue;
        }
        CodUint32 from = one.ranges[0].begin;
        for (CodUint32 b = from; b < one.ranges[0].end; b++) {
            if (blockUndecided(blockMin, blockMax, b)) {
                appendRange(&out, from, b);
                from = b + 1;
            }
        }
        appendRange(&out, from, one.ranges[0].end);
    }
    *scanRange = out;
    return COD_SUCCESS;
}

}  // namespace

CodBool canBlockBsFilter(CosCodecMeta* codecMeta)
{
    if (codecMeta == nullptr || codecMeta->typeInfo.codecType != CODEC_PLAIN) {
        return COD_FALSE;
    }
    const CodUint32 type = codecMeta->typeInfo.dataType;
    return type < TYPE_BUTT && gPlainSortBsProc[type] != nullptr ? COD_TRUE : COD_FALSE;
}

CodResult filterSortedValues(const CodFilterRange* range, CodFilterVector* vector, CodFilterScanRangeSet* scanRange)
{
    if (range == nullptr || vector == nullptr || scanRange == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    switch (range->type) {
        case COS_RANGE_POINT: {
            CodRangeValue point = range->values[0];
            point.closed = COD_TRUE;
            point.infinite = COD_FALSE;
            return filterSortedValuesBySection(vector, &point, &point, scanRange);
        }
        case COS_RANGE_SECTION:
            return filterSortedValuesBySection(vector, &range->values[0], &range->values[1], scanRange);
        default:
            return refuseRangeType(range->type);
    }
}

CodResult filterSortedBlocksBySection(const CodRangeValue* left, const CodRangeValue* right, CodFilterVector* blockMin,
                                      CodFilterVector* blockMax, CodFilterScanRangeSet* scanRange)
{
    if (left == nullptr || right == nullptr || blockMin == nullptr || blockMax == nullptr || scanRange == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    return narrowSortedBlocks(blockMin, blockMax, scanRange, true, [&](CodFilterScanRangeSet* set) -> CodResult {
        return selectSortedBlocks(left, right, blockMin, blockMax, set);
    });
}

CodResult filterSortedBlocks(CodFilterRange* range, CodFilterVector* blockMin, CodFilterVector* blockMax,
                             CodFilterScanRangeSet* scanRange)
{
    if (range == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    if (range->type == COS_RANGE_SECTION) {
        return filterSortedBlocksBySection(&range->values[0], &range->values[1], blockMin, blockMax, scanRange);
    }
    if (range->type != COS_RANGE_POINT) {
        raiseBlockRangeType("filterSortedBlocks with type %u", range->type);
        return COD_ERROR;
    }
    if (blockMin == nullptr || blockMax == nullptr || scanRange == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    bool cut = false;
    CodRangeValue v = cutToPrefix(range->values[0], &cut);
    v.closed = COD_TRUE;
    v.infinite = COD_FALSE;
    const CodRangeValue inf = infiniteBound();
    return narrowSortedBlocks(blockMin, blockMax, scanRange, true, [&](CodFilterScanRangeSet* set) -> CodResult {
        if (filterSortedValuesBySection(blockMin, &inf, &v, set) != COD_SUCCESS) {
            return COD_ERROR;
        }
        return set->rangeCount == 0 ? COD_SUCCESS : filterSortedValuesBySection(blockMax, &v, &inf, set);
    });
}

CodResult filterCoverSortedBlocks(CodFilterRange* range, CodFilterVector* blockMin, CodFilterVector* blockMax,
                                  CodFilterScanRangeSet* scanRange)
{
    if (range == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    if (range->type != COS_RANGE_POINT && range->type != COS_RANGE_SECTION) {
        raiseBlockRangeType("filterCoverBlocks with type %u", range->type);
        return COD_ERROR;
    }
    if (blockMin == nullptr || blockMax == nullptr || scanRange == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    if (range->type == COS_RANGE_POINT) {
        CodRangeValue v = range->values[0];
        if (v.length >= COD_ZONE_MAP_PREFIX) {
            scanRange->rangeCount = 0;
            return COD_SUCCESS;
        }
        v.closed = COD_TRUE;
        v.infinite = COD_FALSE;
        return narrowSortedBlocks(blockMin, blockMax, scanRange, false, [&](CodFilterScanRangeSet* set) {
            return coverSortedBlocks(&v, &v, blockMin, blockMax, set);
        });
    }
    return narrowSortedBlocks(blockMin, blockMax, scanRange, false, [&](CodFilterScanRangeSet* set) {
        return coverSortedBlocks(&range->values[0], &range->values[1], blockMin, blockMax, set);
    });
}

void filterScanRangeOr(CodFilterScanRangeSet* left, const CodFilterScanRangeSet* right)
{
    if (left == nullptr || right == nullptr) {
        return;
    }
    const CodUint32 nl = std::min<CodUint32>(left->rangeCount, COD_FILTER_SCAN_RANGE_MAX);
    const CodUint32 nr = std::min<CodUint32>(right->rangeCount, COD_FILTER_SCAN_RANGE_MAX);
    CodFilterScanRange all[2 * COD_FILTER_SCAN_RANGE_MAX];
    std::merge(left->ranges, left->ranges + nl, right->ranges, right->ranges + nr, all,
               [](const CodFilterScanRange& a, const CodFilterScanRange& b) { return a.begin < b.begin; });
    // Every interval that touches or overlaps the current one joins it, so no row is read twice.
    CodFilterScanRange merged[2 * COD_FILTER_SCAN_RANGE_MAX];
    CodUint32 count = 0;
    for (CodUint32 i = 0; i < nl + nr; i++) {
        if (all[i].begin >= all[i].end) {
            continue;
        }
        if (count != 0 && all[i].begin <= merged[count - 1].end) {
            merged[count - 1].end = std::max(merged[count - 1].end, all[i].end);
        } else {
            merged[count++] = all[i];
        }
    }
    // Too many for the set: join the two closest neighbours, which keeps every row in it.
    while (count > COD_FILTER_SCAN_RANGE_MAX) {
        CodUint32 at = 0;
        for (CodUint32 i = 1; i + 1 < count; i++) {
            if (merged[i + 1].begin - merged[i].end < merged[at + 1].begin - merged[at].end) {
                at = i;
            }
        }
        merged[at].end = merged[at + 1].end;
        std::copy(merged + at + 2, merged + count, merged + at + 1);
        count--;
    }
    std::copy(merged, merged + count, left->ranges);
    left->rangeCount = count;
}

void filterScanRange2Bitmap(const CodFilterScanRangeSet* scanRange, CodUint64* bitmap, CodUint32 bitmapWords)
{
    std::memset(bitmap, 0, static_cast<size_t>(bitmapWords) * sizeof(CodUint64));
    const CodUint64 bits = static_cast<CodUint64>(bitmapWords) * 64;
    BitPtr start;
    bitPtrNew(&start, reinterpret_cast<CodUint8*>(bitmap), 0);
    for (CodUint32 i = 0; i < scanRange->rangeCount && i < COD_FILTER_SCAN_RANGE_MAX; i++) {
        // An interval past the bitmap is cut at its end rather than written beyond it.
        const CodUint64 end = std::min<CodUint64>(scanRange->ranges[i].end, bits);
        const CodUint32 begin = scanRange->ranges[i].begin;
        if (begin >= end) {
            continue;
        }
        BitPtr at = start;
        bitPtrNext(&at, begin);
        bitPtrFillWithTrue(at, static_cast<CodUint32>(end - begin));
    }
}
