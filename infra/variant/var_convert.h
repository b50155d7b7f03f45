/*
 * var_convert.h
 *    Conversion dispatch: the table gTypeConvs of converter cells by [dialect][source][target],
 *    the entry points varConvert and varConvertBytes, the appliers gTypeApplyDesc that enforce a
 *    target column's precision, scale or length, declared-type arithmetic and the size estimators
 *    of values rendered as text.
 *
 * An empty cell means the pair is not supported (error 14). Every table is constant and read
 * without locks. Variable-size results lie on the environment's work stack (var_variant.h).
 */
#ifndef VAR_CONVERT_H
#define VAR_CONVERT_H

#include "oxi_types.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* Value to value; dst's type and isNull are set before the call, the converter writes the value. */
typedef CodResult (*VariantConverter)(const VariantEnv* env, const Variant* src, Variant* dst);
/* Stored form to stored form in dst->data (bufSize bytes); sets dst->size. */
typedef CodResult (*byteConverter)(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize);

/* One cell; one cell may sit in several places of the table. */
typedef struct StTypeConverter {
    VariantConverter varConv;
    byteConverter byteConv;
    CodBool castDefault;
} TypeConverter;

/* Declares one cell of a converter header's cell list: its two forms and the cell itself. */
#define VAR_CONV_DECLARE_CELL(var, bytes, cell, castDef)                                             \
    OXI_EXPORT CodResult var(const VariantEnv* env, const Variant* src, Variant* dst);                 \
    OXI_EXPORT CodResult bytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize); \
    OXI_EXPORT extern const TypeConverter cell;

#define CONV_DESC_SO_VAR_CONV 0x1u
#define CONV_DESC_IGNORE_FILL 0x2u
#define CONV_DESC_SKIP_TRUNC 0x4u

/* What an applier is told about the target column and the source. */
typedef struct StConvDesc {
    TypeDesc typeDesc; /* the target column */
    Variant* variant;  /* the source before conversion, for re-rendering numbers */
    DataType srcType;  /* 0 when unknown */
    CodBool isSrcConst;
    CodBool isPendingSize; /* the target's size is not fixed yet */
    union {
        CodUint8 flags;
        struct {
            CodUint8 isSoVarConv : 1;
            CodUint8 ignoreFill : 1;
            CodUint8 skipTrunc : 1;
            CodUint8 flagsReserved : 5;
        };
    };
    CodUint8 unused;
} ConvDesc;

typedef CodResult (*ApplyDesc)(const VariantEnv* env, Variant* var, ConvDesc* desc);

/* Work record of the character-counting appliers. */
typedef struct StApplyNSpaceDescAssist {
    CodUint32 lastCharPosWhenBytesLimit;
    CodUint32 lastCharPosWhenCharLimit;
    CodUint32 realCharCount;
    CodUint32 targetCharCount;
    CodUint32 maxColumnSize;
    CodBool isLimitedByColumnSize;
    CodBool isLimitedByCharCount;
    CodUint8 unused[2];
} StApplyNSpaceDescAssist;

/* [compatMode][source][target]; flat index compatMode * 1681 + source * 41 + target. */
OXI_EXPORT extern const TypeConverter* const gTypeConvs[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];
/* [compatMode][target]; empty cells apply nothing. */
OXI_EXPORT extern const ApplyDesc gTypeApplyDesc[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__];

/*
 * Converts src to dstType: a NULL (or, with emptyStringAsNull, an empty string) gives a NULL of
 * dstType, an equal type a copy, else the cell's converter; the work stack's push offset is
 * restored afterwards. Error 14 when there is no cell or dstType is 0.
 */
OXI_EXPORT CodResult varConvert(const VariantEnv* env, const Variant* src, Variant* dst, DataType dstType);
/*
 * Converts a stored value into dst->data (bufSize bytes). A source size of 65535 is NULL and
 * gives 65535. A null env converts in the native dialect with a default environment. Error 14
 * without a cell, 8 when a fixed-size target does not fit bufSize.
 */
OXI_EXPORT CodResult varConvertBytes(const VariantEnv* env, CodBytes* src, DataType srcType, CodBytes* dst,
                                     DataType dstType, CodUint32 bufSize);
/* The session's dialect has a conversion (equal ids always); false for ids above 40. */
OXI_EXPORT CodBool varConvertable(const VariantEnv* env, DataType srcType, DataType dstType);
/* The cell's castDefault; equal ids: true for numbers, date-times, BOOL and intervals. */
OXI_EXPORT CodBool castSupportDefault(const VariantEnv* env, DataType srcType, DataType dstType);
/* The cell's value converter, or null. */
OXI_EXPORT VariantConverter varGetConverter(CompatMode compatMode, DataType srcType, DataType dstType);
/* The native applier of the type (applyNoneDesc for an empty cell); null for ids above 40. */
OXI_EXPORT ApplyDesc varGetApplier(DataType type);
/* Applies the target column to a converted value; a NULL is left alone; error 2 for ids above 40. */
OXI_EXPORT CodResult varApplyConvDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);

/* ---- appliers ---- */

OXI_EXPORT CodResult applyNoneDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Rounds to the target's precision and scale unless the scale is -128. */
OXI_EXPORT CodResult applyNumberDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyMyNumberDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyNumericFloatDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Checks the leading precision only. */
OXI_EXPORT CodResult applyYMIntervalDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Rounds the microseconds to the target's fraction digits; error 4401 for a source of another kind. */
OXI_EXPORT CodResult applyDSIntervalDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Keeps the low size bits. */
OXI_EXPORT CodResult applyBitDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyMyShortTimeDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Truncates the fraction. */
OXI_EXPORT CodResult applyMyTimestampDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Zero-pads a short value of a pending size; the block stays pushed. */
OXI_EXPORT CodResult applyMyRawDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Blank-pads or cuts a CHAR to its size (by characters when counted in characters). */
OXI_EXPORT CodResult applyCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyNCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyNSpaceCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc, CodUint16 charset);
/* Cuts a VARCHAR to its size or re-renders a number in scientific form to fit. */
OXI_EXPORT CodResult applyVarCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyRawDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyNVarCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc);
OXI_EXPORT CodResult applyNSpaceVarCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc,
                                            CodUint16 charset);

/* ---- declared types and sizes ---- */

/* The declared type when a string column's type or character semantics change. */
OXI_EXPORT void varStrTypeConvert(const VariantEnv* env, const TypeDesc* src, TypeDesc* dst, DataType dstType,
                                  CodBool dstCharUsed);
/* The declared string type a value of src's type becomes as text. */
OXI_EXPORT void typeConvertToStr(const VariantEnv* env, TypeDesc* src, TypeDesc* dst, DataType dstType,
                                 CodBool dstCharUsed);
/*
 * A text of '0' and '1' digits (blanks trimmed) as a 64-bit integer; error 209 for an empty text
 * or another digit, 31 for more than 64 digits.
 */
OXI_EXPORT CodResult varConvertBinText2Bigint(const VariantEnv* env, CodText* src, CodInt64* dest);
/*
 * The second dialect's reading of a text as a point in time: SHORTTIME when it reads as a time,
 * else DATE when it reads as a date under the session's zero-date flags, else TIMESTAMP. Leaves
 * no error behind.
 */
OXI_EXPORT CodUint8 myGetStringTimeType(const VariantEnv* env, const CodText* text);
/* The one-way type, else lType when rType converts to it; false when neither. */
OXI_EXPORT CodBool dataTypePromoteOrConvert(const VariantEnv* varEnv, DataType lType, DataType rType,
                                            DataType* dstType);
/* Widens a declared type and its size to admit values of src; false when the type did not change. */
OXI_EXPORT CodBool varAdjust(CodUint8 src, CodUint8* dst, CodUint16 srcSize, CodUint16* dstSize);
/* Bytes of a value of type and declared size as ordinary text (env and fmt are not read). */
OXI_EXPORT CodUint16 varEvalStringConvSize(const VariantEnv* env, const CodText* fmt, CodUint16 size, DataType type);
/* Bytes of a value as national text. */
OXI_EXPORT CodUint16 varEvalNStringConvSize(const VariantEnv* env, CodUint16 size, DataType type);
/* Characters of a value as national text. */
OXI_EXPORT CodUint16 varEvalNStringConvCharLen(const VariantEnv* env, CodBool isChar, CodUint16 size,
                                               CodUint16 charLen, DataType type);
/* Bytes of a declared string type. */
OXI_EXPORT CodUint16 varEvalStrTypeSize(const VariantEnv* env, const TypeDesc* src);
/* Bytes of the concatenation of two declared types. */
OXI_EXPORT CodUint16 varEvalCatSize(const VariantEnv* env, const TypeDesc* desc1, const TypeDesc* desc2);
/* Characters of the concatenation of two declared types. */
OXI_EXPORT CodUint16 varEvalCatCharLen(const VariantEnv* env, const TypeDesc* desc1, const TypeDesc* desc2);

COD_EXTERN_C_END

#endif /* VAR_CONVERT_H */
