/*
 * var_compare.h
 *    Three-way comparison of typed values: the dispatch table gCompProcs of one procedure per
 *    orderable pair of types, by [dialect][left type][right type], and the entry points around it.
 *
 * An empty cell means the pair cannot be ordered (error 9). The table is constant and read without
 * locks; a procedure's temporaries live on the environment's work stack for one call only.
 */
#ifndef VAR_COMPARE_H
#define VAR_COMPARE_H

#include "oxi_types.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/*
 * Orders left against right: 0 with a negative, zero or positive *cmpResult (exactly -1, 0 or 1
 * except for texts, which pass on their collation's sign); -1 with the error set and *cmpResult
 * unwritten. Never called with a NULL operand.
 */
typedef CodResult (*CompareProc)(const VariantEnv* env, const Variant* left, const Variant* right,
                                 CodInt32* cmpResult);

/* [compatMode][left][right]; flat index compatMode * 1681 + left * 41 + right. */
OXI_EXPORT extern const CompareProc gCompProcs[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

/*
 * Orders v1 against v2: a NULL orders after every value and two NULLs are equal (whatever the
 * types); else the cell's procedure decides. Error 9 for a pair without a cell or an id above 40.
 */
OXI_EXPORT CodResult varCompare(const VariantEnv* env, const Variant* v1, const Variant* v2, CodInt32* cmpResult);
/* The cell of gCompProcs, or null; no bounds check (dialect below 2, ids below 41). */
OXI_EXPORT CompareProc varGetCompareProc(CompatMode compatMode, DataType left, DataType right);
/*
 * Values of the two declared types can be ordered in the env's dialect. UNKNOWN stands for a type
 * not known yet: it is comparable with any type that has a cell on the matching side.
 */
OXI_EXPORT CodBool varIsTypeInComp(VariantEnv* env, DataType left, DataType right);
OXI_EXPORT CodBool varIsComparable(VariantEnv* env, DataType left, DataType right);
/*
 * The date-time type and session format text is read under when compared with a value of the
 * pair: *retType is DATE and false when neither type is a date-time one (fmt untouched).
 */
OXI_EXPORT CodBool varSetDateTimeFmt(VariantEnv* varEnv, DataType left, DataType right, DataType* retType,
                                     CodText** fmt);
/*
 * Orders the two values as VARCHAR texts under the collation varCollation, or as varCompare does
 * when useCollationFunc is false. Error 9407 for an unknown collation; the work stack is restored.
 */
OXI_EXPORT CodResult varCompareByCollation(const VariantEnv* env, const Variant* v1, const Variant* v2,
                                           CodUint16 varCollation, CodBool useCollationFunc, CodInt32* cmpResult);

COD_EXTERN_C_END

#endif /* VAR_COMPARE_H */
