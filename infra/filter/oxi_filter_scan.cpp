/*
 * oxi_filter_scan.cpp
 *    Building a scan filter: the refusal checks, the one-allocation copies of a column's ranges
 *    (POINTs first), the alignment of fixed-scale number bounds to the column, and accuracy.
 */
#include <cstddef>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "filter/oxi_filter.h"
#include "filter/oxi_filter_internal.h"
#include "number/oxi_large_int.h"
#include "number/oxi_number.h"

namespace {

// The values a range of its type reads; 0 for a type nothing copies.
CodUint32 neededValues(const CodFilterRange* range)
{
    return range->type == COS_RANGE_POINT ? 1 : (range->type == COS_RANGE_SECTION ? 2 : 0);
}

// A refusal leaves the scan filter as it was: the server then evaluates the column itself.
bool isRefused(const ColumnFilterAssist* assist)
{
    if (assist->size > COD_FILTER_MAX_RANGES || assist->filter->filterMode == COD_FILTER_NONE ||
        assist->def->dataType == TYPE_COL_LOB) {
        return true;
    }
    // A fixed-scale NUMBER column judges every range later and fails on one of no known type.
    const bool judged = assist->def->dataType == TYPE_NUMBER && assist->def->scale != COL_NUMBER_NO_SCALE;
    for (CodUint32 i = 0; i < assist->size; i++) {
        const CodFilterRange* range = assist->ranges[i];
        // A range too short for its type cannot be read; refusing keeps the scan exact.
        if (range == nullptr || range->type == COS_RANGE_LIST || range->count < neededValues(range)) {
            return true;
        }
        // Nothing copies a range of no known type, and the ranges are ORed: leaving it out would
        // lose the rows it matches.
        if (neededValues(range) == 0 && !judged) {
            return true;
        }
    }
    return false;
}

bool hasNullBound(const CodFilterRange* range)
{
    for (CodUint32 i = 0; i < neededValues(range); i++) {
        if (range->values[i].null) {
            return true;
        }
    }
    return false;
}

// Bounds of a fixed-scale column are read whole as ColPlainNumbers to align them: a shorter finite
// bound of a range that is kept is an internal error, found before anything changes.
CodResult checkNumberBounds(const ColumnFilterAssist* assist)
{
    const CodUint32 type = assist->def->dataType;
    if (!filterIsFixedScaleNumber(type)) {
        return COD_SUCCESS;
    }
    for (CodUint32 i = 0; i < assist->size; i++) {
        const CodFilterRange* range = assist->ranges[i];
        if (hasNullBound(range)) {
            continue;
        }
        for (CodUint32 v = 0; v < neededValues(range); v++) {
            const CodRangeValue& bound = range->values[v];
            if (!bound.infinite && filterCheckScalar(type, bound.length, sizeof(ColPlainNumber)) != COD_SUCCESS) {
                return COD_ERROR;
            }
        }
    }
    return COD_SUCCESS;
}

void freeRanges(CodScanFilter* filter, CodColumnFilter* column)
{
    for (CodUint16 i = 0; i < column->count; i++) {
        filter->allocator->pfnFree(filter->allocator->ctx, column->items[i]);
        column->items[i] = nullptr;
    }
    column->count = 0;
    column->eqCount = 0;
}

// Rewrites a finite bound of a fixed-scale column at the column's scale; bound->closed may change.
void alignNumberRange(const CodFilterColDef* def, CodRangeType type, bool isLeft, const ColPlainNumber* src,
                      CodRangeValue* bound)
{
    CodNumber n{};
    n.value = src->intVal;
    n.sign = src->negative != 0 ? 1 : 0;
    n.exp = static_cast<CodInt16>(-src->scale);
    CodBool overflow = COD_FALSE;
    CodInt32 direction = codNumberForceAlign(&n, def->precision, def->scale, &overflow);
    auto* dst = reinterpret_cast<ColPlainNumber*>(bound->value);
    if (direction != 0 && type == COS_RANGE_POINT) {
        // One more digit than the column holds: no column value equals it. No number has more
        // than 38 digits, whatever the column claims.
        const CodUint32 digits = def->precision > COD_NUMBER_MAX_DIGITS ? COD_NUMBER_MAX_DIGITS : def->precision;
        const CodHugeInt& pow = gDecimalExponents[digits];
        dst->intVal.item64[0] = pow.item64[0];
        dst->intVal.item64[1] = pow.item64[1];
        dst->scale = def->scale;
        dst->negative = src->negative != 0 ? 1 : 0;
        dst->reserve = 0;
    } else {
        CodBytes out{bound->value, 0, 0};
        (void)codNumber2ColPlainNumber(&n, def->scale, &out);
        if (direction != 0) {
            bound->closed = isLeft ? (direction > 0) : (direction < 0);
        }
    }
    bound->length = sizeof(ColPlainNumber);
}

// The bytes a bound takes in its range's copy. An unbounded side's length is not the server's to
// fill, so it takes none; the bounds a fixed-scale column aligns keep room for a whole number.
CodUint64 boundRoom(const CodFilterColDef* def, const CodFilterRange* src, CodUint32 i)
{
    const CodRangeValue& bound = src->values[i];
    const CodUint64 length = bound.infinite ? 0 : bound.length;
    if (filterIsFixedScaleNumber(def->dataType) && i < neededValues(src) && length < sizeof(ColPlainNumber)) {
        return sizeof(ColPlainNumber);
    }
    return length;
}

// One allocation: header, values, then the room of every bound in value order.
CodResult copyRange(CodMemAllocator* allocator, const CodFilterColDef* def, const CodFilterRange* src,
                    CodFilterRange** out)
{
    const bool aligned = filterIsFixedScaleNumber(def->dataType);
    const CodUint64 header = offsetof(CodFilterRange, values) + static_cast<CodUint64>(src->count) * sizeof(CodRangeValue);
    CodUint64 total = header;
    for (CodUint32 i = 0; i < src->count; i++) {
        total += boundRoom(def, src, i);
    }
    if (total > UINT32_MAX) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "range too large");
        return COD_ERROR;
    }
    CodPointer mem = nullptr;
    if (allocator->pfnAlloc(allocator->ctx, static_cast<CodUint32>(total), &mem) != COD_SUCCESS || mem == nullptr) {
        return COD_ERROR;
    }
    auto* range = static_cast<CodFilterRange*>(mem);
    range->type = src->type;
    range->count = src->count;
    CodUint8* bytes = static_cast<CodUint8*>(mem) + header;
    for (CodUint32 i = 0; i < src->count; i++) {
        const CodRangeValue& from = src->values[i];
        CodRangeValue& to = range->values[i];
        to = from;
        to.value = bytes;
        if (from.infinite) {
            to.length = 0;
        }
        const bool finite = !from.null && !from.infinite;
        const CodUint64 room = boundRoom(def, src, i);
        if (aligned && i < neededValues(src)) {
            bytes += room;
            if (finite) {
                ColPlainNumber bound;
                std::memcpy(&bound, from.value, sizeof(bound));
                alignNumberRange(def, src->type, i == 0, &bound, &to);
            }
            continue;
        }
        if (finite && from.length > 0) {
            std::memcpy(bytes, from.value, from.length);
        }
        bytes += room;
    }
    *out = range;
    return COD_SUCCESS;
}

// Copies the kept ranges of one type in request order. A failed allocation ends the copying: the
// column keeps the copies made so far, its counts matching them, and the caller returns the error.
CodResult copyRangesOfType(ColumnFilterAssist* assist, CodColumnFilter* column, CodRangeType type)
{
    CodScanFilter* filter = assist->filter;
    for (CodUint32 i = 0; i < assist->size; i++) {
        const CodFilterRange* range = assist->ranges[i];
        if (range->type != type || hasNullBound(range)) {
            continue;
        }
        if (copyRange(filter->allocator, assist->def, range, &column->items[column->count]) != COD_SUCCESS) {
            column->items[column->count] = nullptr;
            return COD_ERROR;
        }
        column->count++;
        if (type == COS_RANGE_POINT) {
            column->eqCount++;
        }
    }
    return COD_SUCCESS;
}

CodColumnFilter* findColumn(CodScanFilter* filter, CodUint16 columnId)
{
    for (CodUint16 i = 0; i < filter->count; i++) {
        if (filter->items[i].columnId == columnId) {
            return &filter->items[i];
        }
    }
    return nullptr;
}

bool checkArguments(const ColumnFilterAssist* assist, const CodBool* accepted)
{
    if (assist == nullptr || accepted == nullptr || assist->ranges == nullptr || assist->filter == nullptr ||
        assist->def == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return false;
    }
    return true;
}

}  // namespace

CodResult isRangeAccurate(const CodFilterRange* range)
{
    switch (range->type) {
        case COS_RANGE_POINT:
        case COS_RANGE_SECTION:
            return COD_SUCCESS;
        case COS_RANGE_LIST:
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "list range filter");
            return COD_ERROR;
        default:
            FILTER_INTERNAL_ERROR("unknown range type");
            return COD_ERROR;
    }
}

CodResult filterCreateScanFilter(CodMemAllocator* allocator, CodFilterMode filterMode, CodScanFilter** filter)
{
    if (allocator == nullptr || filter == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    CodPointer mem = nullptr;
    if (allocator->pfnAlloc(allocator->ctx, sizeof(CodScanFilter), &mem) != COD_SUCCESS || mem == nullptr) {
        return COD_ERROR;
    }
    auto* created = static_cast<CodScanFilter*>(mem);
    std::memset(created, 0, sizeof(*created));
    created->allocator = allocator;
    created->filterMode = filterMode;
    *filter = created;
    return COD_SUCCESS;
}

void filterDestroyScanFilter(CodScanFilter* filter)
{
    if (filter == nullptr) {
        return;
    }
    for (CodUint16 i = 0; i < filter->count; i++) {
        freeRanges(filter, &filter->items[i]);
    }
    filter->allocator->pfnFree(filter->allocator->ctx, filter);
}

CodResult filterIsAccept(ColumnFilterAssist* assist, CodBool* accepted)
{
    if (!checkArguments(assist, accepted)) {
        return COD_ERROR;
    }
    if (isRefused(assist)) {
        *accepted = COD_FALSE;
    }
    return COD_SUCCESS;
}

CodResult filterSetColumnFilter(ColumnFilterAssist* assist, CodBool* accepted)
{
    if (!checkArguments(assist, accepted)) {
        return COD_ERROR;
    }
    CodScanFilter* filter = assist->filter;
    if (isRefused(assist)) {
        *accepted = COD_FALSE;
        return COD_SUCCESS;
    }
    if (checkNumberBounds(assist) != COD_SUCCESS) {
        return COD_ERROR;
    }
    CodColumnFilter* column = findColumn(filter, assist->columnId);
    if (column == nullptr) {
        if (filter->count >= COD_FILTER_MAX_COLUMNS) {
            *accepted = COD_FALSE;
            return COD_SUCCESS;
        }
        column = &filter->items[filter->count++];
        column->columnId = assist->columnId;
        column->count = 0;
        column->eqCount = 0;
    }
    freeRanges(filter, column);
    if (copyRangesOfType(assist, column, COS_RANGE_POINT) != COD_SUCCESS ||
        copyRangesOfType(assist, column, COS_RANGE_SECTION) != COD_SUCCESS) {
        return COD_ERROR;
    }
    const CodFilterColDef* def = assist->def;
    CodBool accurate = COD_TRUE;
    if (def->dataType == TYPE_NUMBER && def->scale == COL_NUMBER_NO_SCALE) {
        accurate = COD_FALSE;
    }
    if (filter->filterMode == COD_FILTER_BLOCK) {
        accurate = COD_FALSE;
    }
    if (def->dataType == TYPE_NUMBER && def->scale != COL_NUMBER_NO_SCALE) {
        for (CodUint32 i = 0; i < assist->size; i++) {
            if (isRangeAccurate(assist->ranges[i]) != COD_SUCCESS) {
                return COD_ERROR;
            }
        }
    }
    column->isAccurate = accurate;
    if (column->count == 0 && !column->hasIsNull) {
        filter->mismatched = COD_TRUE;
    }
    column->pushOnly = assist->pushOnly;
    *accepted = accurate;
    return COD_SUCCESS;
}
