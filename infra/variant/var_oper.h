/*
 * var_oper.h
 *    The arithmetic operators of typed values: the operator cell, the [dialect][left][right] tables
 *    of cells, and the entry and type-deduction procedures every operator shares.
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

/*
 * The shared procedures, on the operator's table and word. usePromote says whether the operator's
 * deduction takes resultType2 under promoteNumber (addition, subtraction, multiplication, modulo).
 */
OXI_EXPORT CodResult varOperEval(VarOperTable* table, const CodChar* word, VariantEnv* vEnv, Variant* v1, Variant* v2,
                                 Variant* vResult);
/* The cell, or null when the pair has none or either id is above 40. */
OXI_EXPORT CodPointer varOperGetCell(VarOperTable* table, CompatMode compatMode, DataType lType, DataType rType);
/* 0 for an UNKNOWN operand; error 7 without a cell. */
OXI_EXPORT CodResult varOperGetDataType(VarOperTable* table, const CodChar* word, CodBool usePromote,
                                        const VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
/* Error 5258 for an id above 40, 7 without a cell; writes only retType->type. */
OXI_EXPORT CodResult varOperConcludeTypeDesc(VarOperTable* table, const CodChar* word, CodBool usePromote,
                                             const VariantEnv* vEnv, const TypeDesc* lType, const TypeDesc* rType,
                                             TypeDesc* retType);
/*
 * The lowest partner id whose cell's resultType is target (any cell when target is 0); 0 when
 * none. srcType 0 gives target, or VARCHAR when target is 0 too.
 */
OXI_EXPORT void varOperRededuceDataType(VarOperTable* table, const VariantEnv* vEnv, DataType srcType, CodBool isleftType,
                                        DataType target, DataType* retType);
/* Records error 7 for the pair (type names of the catalogue); always -1. */
OXI_EXPORT CodResult varOperNoMethod(const CodChar* word, CodUint32 lType, CodUint32 rType);

COD_EXTERN_C_END

#endif /* VAR_OPER_H */
