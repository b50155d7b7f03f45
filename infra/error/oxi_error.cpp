/*
 * oxi_error.cpp
 *    The server and SQL error table, and SQLSTATE values of error codes for the client interface.
 */
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"

// Builds the server and SQL error table by expanding one row list twice, first into entries of
// code, name and format, then into compile-time checks that each enumerator equals its row's
// number. Registration hands the whole table to the shared definition list, while the count and
// position lookups read the table directly. The SQLSTATE lookup stands apart: it is a plain switch
// that reads no table.
#define COD_ERR_ROW(code, name, fmt) {code, #name, fmt},
#define COD_ERR_ROW_AGAIN COD_ERR_ROW
#define COD_ERR_ROW_QAC COD_ERR_ROW
const CodErrDef gOXSErrDef[] = {
#include "error/oxi_oxs_err_rows.h"
};
#undef COD_ERR_ROW
#undef COD_ERR_ROW_AGAIN
#undef COD_ERR_ROW_QAC

namespace {

// Every row's number is its enumerator's value, the client interface rows' too.
#define COD_ERR_ROW(code, name, fmt) static_assert((name) == (code), #name);
#define COD_ERR_ROW_AGAIN COD_ERR_ROW
#define COD_ERR_ROW_QAC COD_ERR_ROW
#include "error/oxi_oxs_err_rows.h"
#undef COD_ERR_ROW
#undef COD_ERR_ROW_AGAIN
#undef COD_ERR_ROW_QAC

constexpr CodUint32 kOXSErrCount = sizeof(gOXSErrDef) / sizeof(gOXSErrDef[0]);
static_assert(kOXSErrCount == 2095, "the server and SQL table has 2095 rows");

}  // namespace

CodResult codRegErrModOXS(void)
{
    return codRegErrorDef(gOXSErrDef, kOXSErrCount);
}

CodUint32 oxiGetErrCount(void)
{
    return kOXSErrCount;
}

const CodErrDef* oxiGetErrDef(CodUint32 pos)
{
    // The position is a row index, not an error code: 0 to 2094 give a row, 2095 and above give
    // null.
    return pos < kOXSErrCount ? &gOXSErrDef[pos] : nullptr;
}

const CodChar* oxeGetSqlState(CodError code)
{
    switch (code) {
        case 0:
            return "00000";
        case ERR_CMM_NOT_IMPLEMENTED:
            return "0A000";
        case ERR_CMM_ALLOC_MEMORY:
        case ERR_CMM_CREATE_MEMORY_OBJECT:
        case ERR_CMM_ALLOC_MPOOL_BLOCK:
        case ERR_CMM_ALLOC_MCTX_MEM:
        case ERR_CMM_WORKSTACK_OVERFLOW:
            return "03000";
        case ERR_CMM_FILE_OPER:
        case ERR_CMM_INVALID_FILENAME:
            return "04000";
        case ERR_CMM_INIT_TCP_ENV:
        case ERR_CMM_SOCKET_ERROR:
        case ERR_CMM_INVALID_IPADDR:
            return "08000";
        default:
            return "HY000";
    }
}
