/*
 * oxi_filter_internal.h
 *    What the filter sources share and do not export: the block decode on first need and the
 *    typed comparators of the default path.
 */
#ifndef OXI_FILTER_INTERNAL_H
#define OXI_FILTER_INTERNAL_H

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "filter/oxi_filter.h"

/* Internal error 2 "internal error: <text>", through the runtime's internal-error report first. */
#define FILTER_INTERNAL_ERROR(text)                                       \
    do {                                                                  \
        codReportInternalError(__FILE__, __LINE__, (text));               \
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", (text));  \
    } while (0)

/* A range the filters can judge exactly: POINT and SECTION; -1 with error 4 or 2 otherwise. Only the
 * building of a scan filter calls it; declared here so that its LIST branch, which the refusals keep
 * from that call, can be tested. */
CodResult isRangeAccurate(const CodFilterRange* range);

/* Decodes the block into decodeResult unless bit COD_FILTER_VECTOR_DECODED says it is; -1 on failure. */
CodResult filterDecodeVector(CodFilterVector* vector);

/* The order and equality comparators of the default path; any type above the table compares bytes. */
CodCompareProc filterGetCompareProc(CodUint32 type);
CodEqProc filterGetEqProc(CodUint32 type);

/* Decimal numbers held as scaled integers of 32, 64 or 128 bits. */
constexpr bool filterIsFixedScaleNumber(CodUint32 type)
{
    return type == TYPE_NUMBER32 || type == TYPE_NUMBER64 || type == TYPE_NUMBER128;
}

/* The width of every decoded value of an integer, floating-point or fixed-scale number type; 0 otherwise. */
constexpr CodUint32 filterNaturalWidth(CodUint32 type)
{
    switch (type) {
        case TYPE_INT8:
        case TYPE_UINT8: return 1;
        case TYPE_INT16:
        case TYPE_UINT16: return 2;
        case TYPE_INT32:
        case TYPE_UINT32:
        case TYPE_FLOAT:
        case TYPE_NUMBER32: return 4;
        case TYPE_INT64:
        case TYPE_UINT64:
        case TYPE_DOUBLE:
        case TYPE_NUMBER64: return 8;
        case TYPE_NUMBER128: return 16;
        default: return 0;
    }
}

/* The bytes of a scalar in a range bound's value form: a ColPlainNumber for every number type, one
 * byte for a boolean, the type's width otherwise; 0 for bytes of any length. */
constexpr CodUint32 filterBoundWidth(CodUint32 type)
{
    if (type == TYPE_NUMBER || filterIsFixedScaleNumber(type)) {
        return sizeof(ColPlainNumber);
    }
    return type == TYPE_BOOL ? 1 : filterNaturalWidth(type);
}

/* The bytes a default comparator of the type reads from each side; 0 where it keeps to the lengths. */
constexpr CodUint32 filterCompareWidth(CodUint32 type)
{
    return type == TYPE_NUMBER ? sizeof(ColPlainNumber) : filterNaturalWidth(type);
}

/* A fixed-scale number bound (a 20-byte ColPlainNumber at the column's scale) in the column's scaled
 * integer form of 4, 8 or 16 bytes, written to out (room for 20 bytes); a magnitude of more digits
 * than the column holds is written as 10^precision with its sign. -1 with the error recorded when
 * the precision has no integer form. */
CodResult filterNumberToColumnForm(const CodUint8* value, CodUint8 precision, CodInt8 scale, CodUint8* out,
                                   CodUint32* outLen);

/* Internal error 2 naming the widths when a scalar of length bytes is shorter than need; -1 then. */
CodResult filterCheckScalar(CodUint32 type, CodUint64 length, CodUint32 need);

#endif /* OXI_FILTER_INTERNAL_H */
