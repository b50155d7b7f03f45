/*
 * oxi_udt_srlz_internal.h
 *    What the two forms of user-defined-type values share inside the library.
 */
#ifndef OXI_UDT_SRLZ_INTERNAL_H
#define OXI_UDT_SRLZ_INTERNAL_H

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_defs.h"

/* 4229: a type without a form, or input that cannot be read. */
inline CodResult udtInvalidType()
{
    COD_RAISE(ERR_OXS_PARSER_INVALID_DATA_TYPE, "invalid datatype");
    return -1;
}

/* Objects, collections and records: the values that nest. */
inline bool udtIsComposite(CodUint8 type)
{
    return type == DTYPE_UDT_OBJECT || type == DTYPE_UDT_ARRAY || type == DTYPE_UDT_TABLE || type == DTYPE_RECORD;
}

#endif /* OXI_UDT_SRLZ_INTERNAL_H */
