/*
 * var_equal.h
 *    Equality of typed values: the dispatch table gEqualProcs, with the same cells as the ordering
 *    table gCompProcs (var_compare.h), and the entry points around it.
 *
 * Equality is null-safe, compares texts byte for byte, and is defined for objects and nested
 * tables, which cannot be ordered. The table is constant and read without locks.
 */
#ifndef VAR_EQUAL_H
#define VAR_EQUAL_H

#include "oxi_types.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* 0 with *cmpResult true or false; -1 with the error set. Never called with a NULL operand. */
typedef CodResult (*EqualProc)(const VariantEnv* env, const Variant* v1, const Variant* v2, CodBool* cmpResult);

/* [compatMode][left][right]; flat index compatMode * 1681 + left * 41 + right. */
OXI_EXPORT extern const EqualProc gEqualProcs[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

/*
 * Whether v1 equals v2: NULL equals NULL and nothing else; a RECORD flagged as object counts as
 * UDT_OBJECT. Error 9 for a pair without a cell, a plain RECORD or an id above 40.
 */
OXI_EXPORT CodResult varEqual(const VariantEnv* env, const Variant* v1, const Variant* v2, CodBool* cmpResult);
/* The cell of gEqualProcs, or null; no bounds check (dialect below 2, ids below 41). */
OXI_EXPORT EqualProc varGetEqualProc(CodUint8 compatMode, DataType left, DataType right);
/*
 * Equality of two texts (or CLOB/NCLOB values) under collationId when that is not the server's
 * collation; every other case is varEqual. Error 9407 for an unknown collation.
 */
OXI_EXPORT CodResult varEqualByCollation(const VariantEnv* env, const Variant* v1, const Variant* v2,
                                         CodUint16 collationId, CodBool* isEqual);

COD_EXTERN_C_END

#endif /* VAR_EQUAL_H */
