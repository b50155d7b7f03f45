/*
 * oxi_oxs_errors.h
 *    Codes of the server and SQL error table, one enumerator per code under the name of its row.
 *
 * The enumerators and the rows of gOXSErrDef come from the same generated rows
 * (oxi_oxs_err_rows.h, from oxi_oxs_err_table.md), so a name and its code cannot drift. The
 * client interface codes 8001 to 8077 are rows of this table too; their enumerators are those of
 * oxi_qac_errors.h, included here. A code that stands twice in the table has one enumerator.
 */
#ifndef OXI_OXS_ERRORS_H
#define OXI_OXS_ERRORS_H

#include "error/oxi_qac_errors.h"

typedef enum EnOXSErrorCode {
#define COD_ERR_ROW(code, name, fmt) name = code,
#define COD_ERR_ROW_AGAIN(code, name, fmt)
#define COD_ERR_ROW_QAC(code, name, fmt)
#include "error/oxi_oxs_err_rows.h"
#undef COD_ERR_ROW
#undef COD_ERR_ROW_AGAIN
#undef COD_ERR_ROW_QAC
} OXSErrorCode;

#endif /* OXI_OXS_ERRORS_H */
