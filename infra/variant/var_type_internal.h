/*
 * var_type_internal.h
 *    Type-id tests shared by the conversion files.
 */
#ifndef VAR_TYPE_INTERNAL_H
#define VAR_TYPE_INTERNAL_H

#include "variant/var_defs.h"

/* CHAR, NCHAR, VARCHAR or NVARCHAR. */
static inline bool varIsStringType(unsigned t)
{
    return t == DTYPE_CHAR || t == DTYPE_NCHAR || t == DTYPE_VARCHAR || t == DTYPE_NVARCHAR;
}

/* NCHAR or NVARCHAR. */
static inline bool varIsNationalType(unsigned t)
{
    return t == DTYPE_NCHAR || t == DTYPE_NVARCHAR;
}

/* CHAR or VARCHAR. */
static inline bool varIsCharVarcharType(unsigned t)
{
    return t == DTYPE_CHAR || t == DTYPE_VARCHAR;
}

/* NUMBER or NUMERIC_FLOAT. */
static inline bool varIsNumberType(unsigned t)
{
    return t == DTYPE_NUMBER || t == DTYPE_NUMERIC_FLOAT;
}

#endif /* VAR_TYPE_INTERNAL_H */
