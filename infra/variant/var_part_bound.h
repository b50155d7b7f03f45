/*
 * var_part_bound.h
 *    Partition bounds as the server sends them: decoding one bound column into a Variant, and
 *    bringing bound and row values to the partition column's declared type and length exactly as
 *    the server stores them, so that comparisons give the server's answer.
 *
 * Encoded bound: size (u16, whole record, little-endian), column count (u8), then per column a
 * length byte L: 254 NULL, 255 MAXVALUE, 253 a little-endian u16 length follows, 0-252 that many
 * bytes follow; the bytes are the column type's stored form. Decoded strings alias the bound's
 * bytes; converted and padded texts live on the work stack until the caller restores its offset.
 */
#ifndef VAR_PART_BOUND_H
#define VAR_PART_BOUND_H

#include "oxi_types.h"
#include "number/oxi_number_data.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

#define PART_BOUND_NULL 254u
#define PART_BOUND_MAXVALUE 255u
#define PART_BOUND_LONG 253u
/* Bytes before the first column. */
#define PART_BOUND_HEAD_SIZE 3u
/* Characters of a value shown in a bound error before the ellipsis. */
#define PART_BOUND_SHOW_LEN 20u

#pragma pack(push, 1)
/* The head of an encoded bound; the columns follow it. */
typedef struct StPartBound {
    CodUint16 size;
    CodUint8 cols;
} PartBound;
#pragma pack(pop)

typedef enum EnPartColType {
    PART_COL_MINVALUE = 0,
    PART_COL_VARIANT = 1,
    PART_COL_MAXVALUE = 2,
} PartColType;

typedef struct StPartColVal {
    PartColType type;
    Variant variant; /* for PART_COL_VARIANT */
} PartColVal;

/* A partition column's attributes. */
typedef ColumnAttr PartColumn;

typedef CodResult (*BoundConvert)(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);

/* [compatMode] the per-type bound converters (procs hold BoundConvert); never registered. */
OXI_EXPORT extern const TypeProcArray* const gBoundConvVector[__COMPAT_MODE_COUNT__];

/*
 * Decodes the column at byte *offset of the bound (counted from the record's start) as a value of
 * type and advances *offset past it. Every read is checked against the bound's size: a column
 * that runs past it is error 2128 and leaves *offset alone. Error 2 for a type above 40, 4 for a
 * type without a stored form.
 */
OXI_EXPORT CodResult pbDecodeColumn(const VariantEnv* env, PartBound* bound, CodUint16* offset, DataType type,
                                    PartColVal* val);
/* pbConvertVarVal on a decoded value; MINVALUE and MAXVALUE succeed unchanged. */
OXI_EXPORT CodResult pbConvertColVal(const VariantEnv* env, PartColVal* val, PartColumn* col);
/*
 * Converts a value to the column's type and applies the column's bound converter (rounding,
 * padding, the length check of error 2140); results stay pushed on the work stack.
 */
OXI_EXPORT CodResult pbConvertVarVal(const VariantEnv* env, Variant* val, PartColumn* col);

OXI_EXPORT CodResult pbConvertNumber(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);
OXI_EXPORT CodResult pbConvertNumericFloat(const VariantEnv* env, Variant* var, PartColumn* col,
                                           CodUint16 envCharset);
OXI_EXPORT CodResult pbConvertYMInterval(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);
OXI_EXPORT CodResult pbConvertDSInterval(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);
OXI_EXPORT CodResult pbConvertChar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);
OXI_EXPORT CodResult pbConvertNChar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);
OXI_EXPORT CodResult pbConvertVarchar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);
OXI_EXPORT CodResult pbConvertNVarchar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset);
OXI_EXPORT CodResult myPbConvertCharOrNChar(const VariantEnv* env, Variant* var, PartColumn* col,
                                            CodUint16 envCharset);

COD_EXTERN_C_END

#endif /* VAR_PART_BOUND_H */
