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
/* varConvert whole, out of line: what the in-line varConvert below calls off its pairs. */
OXI_EXPORT CodResult varConvertOut(const VariantEnv* env, const Variant* src, Variant* dst, DataType dstType);
/* A present, non-empty text's NUMBER in env->charset into dst (its type byte already set). */
OXI_EXPORT CodResult varConvertTextNumber(const VariantEnv* env, const Variant* src, Variant* dst);
/* A present INTEGER's text into dst (its type byte already set), as its cell converts it. */
OXI_EXPORT CodResult varConvertInt32Text(const VariantEnv* env, const Variant* src, Variant* dst);

/* What varConvert does in line for a pair; VAR_CONV_INLINE_OUT leaves it to varConvertOut. */
enum {
    VAR_CONV_INLINE_OUT = 0,
    VAR_CONV_INLINE_COPY,      /* equal types other than the texts */
    VAR_CONV_INLINE_COPY_TEXT, /* equal text types: copied unless empty with emptyStringAsNull */
    VAR_CONV_INLINE_INT32_INT64,
    VAR_CONV_INLINE_INT32_NUMBER,
    VAR_CONV_INLINE_DATE_TIMESTAMP,
    VAR_CONV_INLINE_DATE_TIMESTAMP_NATIVE, /* DATE_TIMESTAMP in the native dialect only */
    VAR_CONV_INLINE_TEXT_NUMBER,
    VAR_CONV_INLINE_INT32_TEXT
};
/*
 * [source][target] in every dialect, found from the cells of gTypeConvs: a pair whose cells
 * differ by dialect goes out unless its kind says the dialect it holds for. Rows and columns are
 * padded to 64 (VAR_CONV_INLINE_OUT) so that one compare bounds both ids.
 */
#define VAR_CONV_INLINE_IDS 64
OXI_EXPORT extern const CodUint8 gVarConvInline[VAR_CONV_INLINE_IDS][VAR_CONV_INLINE_IDS];

#ifndef VAR_CONVERT_DEFINES_ENTRY
/*
 * The pairs nearly every row takes, in the caller: one exported call per value would cost more
 * than their work. Defined for in-lining only; the exported varConvert is the same conversion.
 */
extern inline __attribute__((gnu_inline)) CodResult varConvert(const VariantEnv* env, const Variant* src, Variant* dst,
                                                               DataType dstType)
{
    /* The type byte with isNull above it: one compare passes a present value and both ids. */
    unsigned key = src->ctrl & 0xFFFFu;
    unsigned target = (unsigned)dstType;
    if ((key | target) < VAR_CONV_INLINE_IDS) {
        switch (gVarConvInline[key][target]) {
            case VAR_CONV_INLINE_COPY:
                *dst = *src;
                return 0;
            case VAR_CONV_INLINE_COPY_TEXT:
                if (src->vText.len == 0 && env->emptyStringAsNull) {
                    break;
                }
                *dst = *src;
                return 0;
            case VAR_CONV_INLINE_INT32_INT64:
                dst->ctrl = target;
                dst->vInt64 = src->vInt32;
                return 0;
            case VAR_CONV_INLINE_INT32_NUMBER: {
                /* The NUMBER's sign, unused and exp bytes and ctrl fill the value's last eight
                   bytes: one store for them instead of four. */
                CodInt64 v = src->vInt32;
                CodUint64 tail = (CodUint64)(v < 0) | (CodUint64)target << 32;
                dst->vNumber.value.item64[0] = (CodUint64)(v < 0 ? -v : v);
                dst->vNumber.value.item64[1] = 0;
                __builtin_memcpy((CodChar*)dst + __builtin_offsetof(Variant, vNumber.sign), &tail, sizeof tail);
                return 0;
            }
            case VAR_CONV_INLINE_DATE_TIMESTAMP_NATIVE:
                if (env->compatMode != COMPAT_MODE_ZORVEL) {
                    break;
                }
                /* fall through */
            case VAR_CONV_INLINE_DATE_TIMESTAMP: {
                /* A DATE has no precision: six digits when it holds a fraction, else none. */
                CodDate d = src->vDate;
                dst->ctrl = target;
                dst->vTimestamp.stamp = d;
                dst->vTimestamp.precision = d % 1000000 != 0 ? 6 : 0;
                return 0;
            }
            case VAR_CONV_INLINE_TEXT_NUMBER:
                if (src->vText.len == 0 && env->emptyStringAsNull) {
                    break;
                }
                /* The type only once the text has read: a failure leaves the result as it was. */
                if (varConvertTextNumber(env, src, dst) != 0) {
                    return -1;
                }
                dst->ctrl = target;
                return 0;
            case VAR_CONV_INLINE_INT32_TEXT:
                dst->ctrl = target;
                return varConvertInt32Text(env, src, dst);
            case VAR_CONV_INLINE_OUT:
                break;
            default:
                __builtin_unreachable(); /* the table holds the kinds above only */
        }
    }
    return varConvertOut(env, src, dst, dstType);
}
#endif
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
/* varApplyConvDesc whole, out of line: what the in-line varApplyConvDesc below calls off its cases. */
OXI_EXPORT CodResult varApplyConvDescOut(const VariantEnv* env, Variant* var, ConvDesc* desc);
/* Passes on a failed rounding of a NUMBER to its column; -1. */
OXI_EXPORT CodResult varApplyNumberFailed(void);

#ifndef VAR_CONVERT_DEFINES_APPLY
/*
 * A NUMBER's rounding and a VARCHAR that fits its column in the caller: the applied columns of
 * nearly every bind and fetch. Defined for in-lining only; the exported one applies the same.
 */
extern inline __attribute__((gnu_inline)) CodResult varApplyConvDesc(const VariantEnv* env, Variant* var,
                                                                     ConvDesc* desc)
{
    unsigned key = var->ctrl & 0xFFFFu; /* as in varConvert: a NULL is not DTYPE_* */
    if (key == DTYPE_NUMBER) {
        /* Both dialects' NUMBER appliers round alike. */
        CodInt8 scale = desc->typeDesc.extraVals.scale;
        if (scale == -128) {
            return 0;
        }
        return codNumberRound(&var->vNumber, desc->typeDesc.extraVals.precision, scale) == 0 ? 0
                                                                                            : varApplyNumberFailed();
    }
    if (key == DTYPE_VARCHAR && env->compatMode == COMPAT_MODE_ZORVEL && !desc->typeDesc.isChar &&
        !desc->isPendingSize && var->vText.len <= desc->typeDesc.size &&
        (desc->ignoreFill || (desc->srcType != DTYPE_NUMBER && desc->srcType != DTYPE_NUMERIC_FLOAT))) {
        return 0;
    }
    return varApplyConvDescOut(env, var, desc);
}
#endif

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
