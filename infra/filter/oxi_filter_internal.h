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

/* A range the filters can judge exactly: POINT and SECTION; -1 with error 4 or 2 otherwise. */
CodResult filterIsRangeAccurate(const CodFilterRange* range);

/* Decodes the block into decodeResult unless bit COD_FILTER_VECTOR_DECODED says it is; -1 on failure. */
CodResult filterDecodeVector(CodFilterVector* vector);

/* The order and equality comparators of the default path; any type above the table compares bytes. */
CodCompareProc filterGetCompareProc(CodUint32 type);
CodEqProc filterGetEqProc(CodUint32 type);

#endif /* OXI_FILTER_INTERNAL_H */
