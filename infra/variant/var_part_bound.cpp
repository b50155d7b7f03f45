/*
 * var_part_bound.cpp
 *    Decoding partition bounds and fitting bound and row values to a partition column.
 */
#include "variant/var_part_bound.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_interval.h"
#include "variant/var_attach.h"
#include "variant/var_conv_internal.h"
#include "variant/var_convert.h"
#include "variant/var_type_internal.h"

namespace {

using varconv::passOn;
using varconv::pushBlock;

// Assembled byte by byte, so the pointer needs no alignment and the host's byte order does not
// matter: bytes 34 12 (hex) read as 0x1234.
CodUint16 readLe16(const CodUint8* p)
{
    return static_cast<CodUint16>(p[0] | (p[1] << 8));
}

// The fixed -1 lets a caller raise the error and leave in one return statement.
CodResult invalidBound()
{
    COD_RAISE(ERR_OXK_INVALID_PART_BOUND, "invalid partition bound");
    return -1;
}

// Gives a view, not a copy: the result points at the value's own bytes, so changing its length
// leaves the value alone until setText writes it back.
CodText textOf(const Variant* v)
{
    CodText t{};
    t.str = v->vText.str;
    t.len = v->vText.len;
    return t;
}

// Only repoints the value; str must stay alive as long as the value is read.
void setText(Variant* v, CodChar* str, CodUint32 len)
{
    v->vText.str = str;
    v->vText.len = len;
}

// Error 2140 with the value's text in the session set: whole up to 20 bytes, else cut with "...".
CodResult tooLarge(const CodText& shown, CodUint16 charset, CodUint32 allowed, CodUint64 actual)
{
    // Both buffers start zeroed and have one byte beyond the shown length, so a text of exactly 20
    // bytes copied by memcpy is still terminated.
    char cut[PART_BOUND_SHOW_LEN + 1] = {0};
    char whole[PART_BOUND_SHOW_LEN + 1] = {0};
    const char* text = whole;
    if (shown.len > PART_BOUND_SHOW_LEN) {
        if (codStrnTailEllipsis(&shown, cut, PART_BOUND_SHOW_LEN, charset) != 0) {
            return passOn();
        }
        text = cut;
    } else if (shown.len != 0) {
        memcpy(whole, shown.str, shown.len);
    }
    COD_RAISE(ERR_OXK_BOUND_TOO_LARGE,
              "partition bound value '%s' is invalid, expected size not more than %u, actual size is %u", text,
              allowed, static_cast<CodUint32>(actual));
    return -1;
}

// A national text's overlong error, shown in the session set (twice the length is room enough).
CodResult nationalTooLarge(const VariantEnv* env, const CodText& ntext, CodUint16 ncharset, CodUint32 allowed,
                           CodUint64 actual)
{
    // The offset is saved before the push so that the scratch block is released again on both
    // paths below.
    CodUint32 saved = codStackSave(env->stack);
    CodChar* block = nullptr;
    if (pushBlock(env, ntext.len * 2, &block) != 0) {
        return -1;
    }
    CodText shown{};
    shown.str = block;
    if (codNText2Text(&ntext, ncharset, &shown, env->charset, ntext.len * 2) != 0) {
        codStackRestore(env->stack, saved);
        return passOn();
    }
    // The error must be raised before the stack is restored, because shown still points into the
    // block.
    CodResult ret = tooLarge(shown, env->charset, allowed, actual);
    codStackRestore(env->stack, saved);
    return ret;
}

// Pads the text to newLen bytes with fill in a new work-stack block that stays pushed.
CodResult padded(const VariantEnv* env, Variant* var, CodUint32 newLen, CodUint16 charset)
{
    // newLen counts bytes and must not be below the present length, or the copy would overrun the
    // block; the callers compare lengths first.
    CodText t = textOf(var);
    CodChar* block = nullptr;
    if (pushBlock(env, newLen, &block) != 0) {
        return -1;
    }
    if (t.len != 0) {
        memcpy(block, t.str, t.len);
    }
    CodText out{};
    out.str = block;
    out.len = t.len;
    codTextFill(&out, newLen, ' ', charset);
    setText(var, block, newLen);
    return 0;
}

// Indexed by DataType, so an entry's position is its meaning: NUMBER sits at 12, CHAR at 24,
// NUMERIC_FLOAT at 40. A null entry means the value is used as converted, without a further length
// or precision step.
const TypeProcArray kNativeBoundConvs = {
    TYPE_PROC_ARRAY_UNREGISTERED,
    {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(pbConvertNumber),      // NUMBER
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(pbConvertYMInterval),  // YM_INTERVAL
        reinterpret_cast<CodPointer>(pbConvertDSInterval),  // DS_INTERVAL
        nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(pbConvertChar),        // CHAR
        reinterpret_cast<CodPointer>(pbConvertNChar),       // NCHAR
        reinterpret_cast<CodPointer>(pbConvertVarchar),     // VARCHAR
        reinterpret_cast<CodPointer>(pbConvertNVarchar),    // NVARCHAR
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(pbConvertNumericFloat),  // NUMERIC_FLOAT
    },
};

// Differs from the native table only at CHAR and NCHAR, which share one converter that trims
// trailing spaces instead of padding.
const TypeProcArray kMyBoundConvs = {
    TYPE_PROC_ARRAY_UNREGISTERED,
    {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(pbConvertNumber),         // NUMBER
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(pbConvertYMInterval),     // YM_INTERVAL
        reinterpret_cast<CodPointer>(pbConvertDSInterval),     // DS_INTERVAL
        nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(myPbConvertCharOrNChar),  // CHAR
        reinterpret_cast<CodPointer>(myPbConvertCharOrNChar),  // NCHAR
        reinterpret_cast<CodPointer>(pbConvertVarchar),        // VARCHAR
        reinterpret_cast<CodPointer>(pbConvertNVarchar),       // NVARCHAR
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        reinterpret_cast<CodPointer>(pbConvertNumericFloat),   // NUMERIC_FLOAT
    },
};

// Decides which of the session's two character sets pbConvertVarVal hands to the converter.
bool isNationalColumn(unsigned t)
{
    return t == DTYPE_NCHAR || t == DTYPE_NVARCHAR || t == DTYPE_NCLOB;
}

}  // namespace

// The order must follow the CompatMode numbering, since pbConvertVarVal indexes this with
// env->compatMode and dereferences the entry without a null test.
const TypeProcArray* const gBoundConvVector[__COMPAT_MODE_COUNT__] = {&kNativeBoundConvs, &kMyBoundConvs};

CodResult pbDecodeColumn(const VariantEnv* env, PartBound* bound, CodUint16* offset, DataType type, PartColVal* val)
{
    (void)env;
    // Reading goes through bytes from the start of the record because offsets are counted from
    // there, head included.
    const auto* base = reinterpret_cast<CodUint8*>(bound);
    CodUint32 size = readLe16(base);
    CodUint32 at = *offset;
    // An offset below 3 would point into the head, and one at size or beyond has no length byte
    // left to read.
    if (at < PART_BOUND_HEAD_SIZE || at >= size) {
        return invalidBound();
    }
    CodUint32 lead = base[at];
    // NULL and MAXVALUE are settled before type is checked, so they decode even for a type that
    // has no attach routine.
    if (lead == PART_BOUND_NULL) {
        val->type = PART_COL_VARIANT;
        val->variant.vInt64 = 0;
        val->variant.ctrl = 0;
        val->variant.type = static_cast<CodUint8>(type);
        val->variant.isNull = COD_TRUE;
        *offset = static_cast<CodUint16>(at + 1);
        return 0;
    }
    if (lead == PART_BOUND_MAXVALUE) {
        // The variant is left untouched here, so readers must look at val->type before using it.
        val->type = PART_COL_MAXVALUE;
        *offset = static_cast<CodUint16>(at + 1);
        return 0;
    }
    CodUint32 start = at + 1;
    CodUint32 n = lead;
    // The long form needs two more bytes for its length. With at = 3 and bytes 253, 0x2C, 0x01, n
    // becomes 300 and start 6, so the record must be at least 306 bytes long.
    if (lead == PART_BOUND_LONG) {
        if (at + 3 > size) {
            return invalidBound();
        }
        n = readLe16(base + at + 1);
        start = at + 3;
    }
    // The sum is taken in 32 bits and cannot wrap; once it is within size, itself a 16-bit value,
    // the narrowed offset stored at the end is exact.
    if (start + n > size) {
        return invalidBound();
    }
    if (type >= __DTYPE_COUNT__) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "unexpected datatype");
        return -1;
    }
    auto attach = reinterpret_cast<VarAttach>(gAttachArray.procs[type]);
    if (attach == nullptr) {
        return varconv::notImplemented(getTypeName(type));
    }
    // Decoding goes into a local first, so a failing attach leaves both val and *offset as they
    // were.
    Variant v{};
    v.type = static_cast<CodUint8>(type);
    CodBytes bytes{const_cast<CodUint8*>(base + start), n, 0};
    if (attach(&bytes, &v) != 0) {
        return passOn();
    }
    val->type = PART_COL_VARIANT;
    val->variant = v;
    *offset = static_cast<CodUint16>(start + n);
    return 0;
}

CodResult pbConvertColVal(const VariantEnv* env, PartColVal* val, PartColumn* col)
{
    if (val->type != PART_COL_VARIANT) {
        return 0;
    }
    return pbConvertVarVal(env, &val->variant, col);
}

// Works in two steps: a change of type where needed, then the column's own converter. The result
// can be NULL even for a non-NULL input, so callers should test isNull afterwards.
CodResult pbConvertVarVal(const VariantEnv* env, Variant* val, PartColumn* col)
{
    if (val->isNull) {
        return 0;
    }
    if (val->type != col->type) {
        Variant conv{};
        if (varConvert(env, val, &conv, static_cast<DataType>(col->type)) != 0) {
            return -1;
        }
        // For these types only vInt64 and ctrl are taken over; a type numbered below NUMBER that
        // kept data elsewhere would lose it here.
        if (conv.type < DTYPE_NUMBER || conv.type == DTYPE_DATE) {
            val->vInt64 = conv.vInt64;
            val->ctrl = conv.ctrl;
        } else {
            *val = conv;
        }
        varKeepStackAbstract(env->stack, val);
        if (val->isNull) {
            return 0;  // an empty text became NULL
        }
    }
    // A mode or type outside the tables skips the converter and still succeeds, with the value
    // only type-converted.
    if (env->compatMode < __COMPAT_MODE_COUNT__ && col->type < __DTYPE_COUNT__) {
        auto convert = reinterpret_cast<BoundConvert>(gBoundConvVector[env->compatMode]->procs[col->type]);
        CodUint16 charset = isNationalColumn(col->type) ? env->nCharset : env->charset;
        if (convert != nullptr && convert(env, val, col, charset) != 0) {
            return -1;
        }
    }
    // Repeated after the converter, which may have pointed the text at a newly pushed padding
    // block.
    varKeepStackAbstract(env->stack, val);
    return 0;
}

CodResult pbConvertNumber(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    (void)env;
    (void)envCharset;
    // Without a declared scale the number is kept as it is, and precision is not looked at either.
    if (col->scale == COL_NUMBER_NO_SCALE) {
        return 0;
    }
    return codNumberRound(&var->vNumber, col->precision, col->scale) != 0 ? passOn() : 0;
}

// Rounds in place by precision alone; the column's scale plays no part.
CodResult pbConvertNumericFloat(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    (void)env;
    (void)envCharset;
    return codNumericFloatRound(&var->vNumber, col->precision) != 0 ? passOn() : 0;
}

CodResult pbConvertYMInterval(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    (void)env;
    (void)envCharset;
    // A check only: the interval is never changed, just accepted or refused.
    return codYMICheckPrecision(var->vYMInterval, col->precision) != 0 ? passOn() : 0;
}

CodResult pbConvertDSInterval(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    (void)env;
    (void)envCharset;
    // The check works on a copy through a pointer and may adjust it, so the value is replaced only
    // after success.
    CodDSInterval v = var->vDSInterval;
    if (codDSICheckPrecision(&v, col->precision, static_cast<CodUint32>(col->scale)) != 0) {
        return passOn();
    }
    var->vDSInterval = v;
    return 0;
}

// Checks the length without padding or trimming. The limit is charLen characters when isChar is
// set, otherwise size bytes: three characters of three bytes each pass a limit of 5 characters but
// fail one of 5 bytes, with 9 reported as the actual size.
CodResult pbConvertVarchar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    (void)env;
    CodText t = textOf(var);
    if (col->isChar) {
        CodUint64 chars = codTextLength(&t, envCharset);
        return chars > col->charLen ? tooLarge(t, envCharset, col->charLen, chars) : 0;
    }
    return t.len > col->size ? tooLarge(t, envCharset, col->size, t.len) : 0;
}

// The limit is size in bytes whatever isChar says; env is needed because the error text must be
// converted to the session's set.
CodResult pbConvertNVarchar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    CodText t = textOf(var);
    return t.len > col->size ? nationalTooLarge(env, t, envCharset, col->size, t.len) : 0;
}

CodResult pbConvertChar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    CodText t = textOf(var);
    if (col->isChar) {
        CodUint64 chars = codTextLength(&t, envCharset);
        if (chars > col->charLen) {
            return tooLarge(t, envCharset, col->charLen, chars);
        }
        if (chars == col->charLen) {
            return 0;
        }
        // Each missing character is filled by a one-byte space, so the byte length grows by the
        // number missing: 2 characters in 6 bytes for a charLen of 5 give 6 + 3 = 9 bytes.
        return padded(env, var, t.len + static_cast<CodUint32>(col->charLen - chars), envCharset);
    }
    if (t.len > col->size) {
        return tooLarge(t, envCharset, col->size, t.len);
    }
    // A text already at full length keeps its own storage, and only a shorter one takes a stack
    // block.
    return t.len == col->size ? 0 : padded(env, var, col->size, envCharset);
}

// Both the check and the padding go by size in bytes; isChar and charLen are not consulted.
CodResult pbConvertNChar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    CodText t = textOf(var);
    if (t.len > col->size) {
        return nationalTooLarge(env, t, envCharset, col->size, t.len);
    }
    return t.len == col->size ? 0 : padded(env, var, col->size, envCharset);
}

CodResult myPbConvertCharOrNChar(const VariantEnv* env, Variant* var, PartColumn* col, CodUint16 envCharset)
{
    CodText t = textOf(var);
    // Trimming comes before counting, so trailing spaces never make a value too long: "ab"
    // followed by three spaces fits a charLen of 2.
    codTextTrimCharRight(&t, ' ', envCharset);
    CodUint64 chars = codTextLength(&t, envCharset);
    // The limit is in characters for CHAR and NCHAR alike; the type only decides whether the error
    // text must first be converted from the national set.
    if (chars > col->charLen) {
        if (col->type == DTYPE_NCHAR) {
            return nationalTooLarge(env, t, envCharset, col->charLen, chars);
        }
        return tooLarge(t, envCharset, col->charLen, chars);
    }
    // Only the length shrinks, so no stack block is needed.
    setText(var, t.str, t.len);
    // A value made up only of spaces has been trimmed to length 0 and becomes NULL when the
    // session treats empty strings that way.
    if (t.len == 0 && env->emptyStringAsNull) {
        var->vInt64 = 0;
        var->isNull = COD_TRUE;
    }
    return 0;
}
