/*
 * oxi_error.cpp
 *    SQLSTATE values of error codes, for the client interface.
 */
#include "error/oxi_error_base.h"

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
