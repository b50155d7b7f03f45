/*
 * oxi_qac_errors.h
 *    Codes of the client interface (8001 to 8077, 8038 unassigned) and their definition rows.
 *
 * The client library raises them with the row's message format as a literal; the rows are the
 * vocabulary for listing and lookup. Three codes (8003, 8020, 8036) are never raised and have an
 * empty message.
 */
#ifndef OXI_QAC_ERRORS_H
#define OXI_QAC_ERRORS_H

#include "oxi_types.h"
#include "error/oxi_error_base.h"

COD_EXTERN_C_BEGIN

typedef enum EnQacErrorCode {
#define COD_ERR_ROW(code, name, fmt) name = code,
#include "error/oxi_qac_err_rows.h"
#undef COD_ERR_ROW
} QacErrorCode;

/* The 76 rows in code order. */
OXI_EXPORT extern const CodErrDef gQacErrDef[];
/* 76. */
OXI_EXPORT CodUint32 codGetQacErrCount(void);

COD_EXTERN_C_END

#endif /* OXI_QAC_ERRORS_H */
