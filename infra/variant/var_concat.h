/*
 * var_concat.h
 *    The string concatenation operator of typed values: the result type of two operand types,
 *    the declared result type, and varCat joining two values into a character string or a
 *    character LOB.
 *
 * A string result lies in the work stack's free part, a LOB result's 44-byte locator block
 * likewise: the caller keeps it (varKeepStackAbstract) before its next push. A LOB result's data
 * belongs to the host (the environment's LOB callbacks).
 */
#ifndef VAR_CONCAT_H
#define VAR_CONCAT_H

#include "oxi_types.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* Longest joined text. */
#define VAR_CAT_MAX_TEXT 65534u
/* Work-stack room of a concatenated LOB's locator. */
#define VAR_CAT_LOB_LOCATOR_SIZE 44u

/* Work record of one LOB concatenation. */
typedef struct StVarCatLobAssist {
    VariantEnv* env;
    CodUint16 charset; /* the session set, the national one for an NCLOB result */
    CodBool isResNationalChar;
    CodUint8 resultType; /* CLOB or NCLOB */
    CodUint8 tmpDstType; /* VARCHAR or NVARCHAR: what operands become first */
    CodUint8 unused[3];
} StVarCatLobAssist;

/* The result type of left || right (CLOB and NCLOB count as LOBs, BLOB does not). */
OXI_EXPORT void concludeCatDataType(DataType leftType, DataType rightType, DataType* retType);
/* Stores srcType in retType when it is not 0. */
OXI_EXPORT void varRededuceCatDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType,
                                       DataType target, DataType* retType);
/* The declared type of a concatenation; error 4423 for user-defined, record or cursor operands. */
OXI_EXPORT CodResult varConcludeCatTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
/*
 * v1 || v2. Texts longer than 65534 bytes together fail with error 4008; a failed operand
 * conversion carries the operand tag (1 left, 3 right). A LOB result needs the host's LOB
 * callbacks (error 2 without them).
 */
OXI_EXPORT CodResult varCat(VariantEnv* env, Variant* v1, Variant* v2, Variant* vResult);

COD_EXTERN_C_END

#endif /* VAR_CONCAT_H */
