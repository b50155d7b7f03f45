/*
 * var_oper.h
 *    The arithmetic operators of typed values: the operator cell and the [dialect][left][right]
 *    tables of cells that every operator (var_oper_add.h, var_oper_div.h) exports with its entry
 *    and type-deduction procedures.
 *
 * A table slot is null when the operator has no method for the pair; the tables are constant data
 * built at compile time and read without locks. An entry gives NULL (typed as the left operand)
 * when either operand is NULL, else runs the cell; a pair without a cell, or an id above 40, is
 * error 7 "no %s method for %s %s". Evaluation allocates nothing; only conversions of LOB operands
 * push on the work stack, which is back at its level when the procedure returns.
 */
#ifndef VAR_OPER_H
#define VAR_OPER_H

#include "oxi_types.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/*
 * Evaluates v1 op v2 into vResult: writes the value and its type id and returns 0, or records the
 * error and returns -1 (the result is then undefined). The operands are never modified.
 */
typedef CodResult (*VarianOperatorExec)(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);

/* One operator for one ordered pair of operand types. */
typedef struct StVariantOperator {
    DataType resultType;
    DataType resultType2; /* the type under promoteNumber, 0 when none */
    VarianOperatorExec exec;
} VariantOperator;

/* Flat slot of a cell: compatMode * 1681 + left * 41 + right. */
typedef const VariantOperator* const VarOperTable[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

/* The words an operator is named by in error 7. */
#define VAR_OPER_WORD_ADD "add"
#define VAR_OPER_WORD_SUB "sub"
#define VAR_OPER_WORD_MUL "mul"
#define VAR_OPER_WORD_DIV "div"
#define VAR_OPER_WORD_MOD "mod"
#define VAR_OPER_WORD_AND "bitand"
#define VAR_OPER_WORD_OR "bitor"
#define VAR_OPER_WORD_XOR "bitxor"
#define VAR_OPER_WORD_ROUND "round"

/* Declares the exported procedure of one cell of a list in var_oper_cells.h. */
#define VAR_OPER_DECLARE_CELL(name, mode, lType, rType) \
    OXI_EXPORT CodResult name(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);

COD_EXTERN_C_END

#endif /* VAR_OPER_H */
