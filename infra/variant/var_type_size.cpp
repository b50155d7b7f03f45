/*
 * var_type_size.cpp
 *    Declared-type arithmetic: a string column's declared type when its type or character
 *    semantics change, the type a value becomes as text, widening a declared type to admit
 *    another, and the sizes of values rendered as text (also used by concatenation). Binary digit
 *    texts as integers for the tools' BIT columns.
 */
#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "utils/oxi_date_my.h"
#include "variant/var_convert.h"
#include "variant/var_type_internal.h"

namespace {

// Works out how many bytes or characters a value needs once it is declared as text, and from that
// the declared types of conversions and concatenations. Lengths are 16-bit, so results are
// computed wider and cut to this limit. The national and plain size functions share textChars for
// non-string types; the concatenation functions add up two of their results, and typeConvertToStr
// uses them too, but hands string sources to varStrTypeConvert. Character widths come from the
// environment's two charsets. The last functions choose a common type for two operands or a
// temporal type for a text.
constexpr CodUint32 kMaxSize = 65534;

// Takes 64 bits so that a product is compared before it is narrowed: 70000 becomes 65534 instead
// of wrapping to 4464. The cap itself must fit in 16 bits.
inline CodUint16 capped(CodUint64 v, CodUint64 cap = kMaxSize)
{
    return static_cast<CodUint16>(v < cap ? v : cap);
}

// The charset indexes the table unchecked, so it must be a valid charset id.
inline CodUint32 widthOf(CodUint16 charset)
{
    return gMaxCharWidth[charset];
}

// Without an environment the national charset counts as UTF16, and in sWidth the plain one as
// UTF8.
inline CodUint32 nWidth(const VariantEnv* env)
{
    return widthOf(env != nullptr ? env->nCharset : static_cast<CodUint16>(UTF16));
}

inline CodUint32 sWidth(const VariantEnv* env)
{
    return widthOf(env != nullptr ? env->charset : static_cast<CodUint16>(UTF8));
}

// Characters of a non-string value as text; 0 for the types without a fixed count.
CodUint16 textChars(unsigned type)
{
    // The integer widths leave room for the sign and the longest value: -128 takes 4, -2147483648
    // takes 11. Callers turn the 0 of an unlisted type into 8000.
    switch (type) {
        case DTYPE_BOOL:
            return 5;
        case DTYPE_TINYINT:
            return 4;
        case DTYPE_SMALLINT:
            return 6;
        case DTYPE_INTEGER:
            return 11;
        case DTYPE_BIGINT:
            return 20;
        case DTYPE_FLOAT:
        case DTYPE_DOUBLE:
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return 44;
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_TIMESTAMP_TZ:
        case DTYPE_BIT:
            return 64;
        case DTYPE_YM_INTERVAL:
        case DTYPE_DS_INTERVAL:
            return 30;
        case DTYPE_ROWID:
            return 43;
        default:
            return 0;
    }
}

inline bool isLob(unsigned t)
{
    return t == DTYPE_CLOB || t == DTYPE_BLOB || t == DTYPE_NCLOB || t == DTYPE_JSON || t == DTYPE_XML;
}

// Multiplies before dividing to keep the half: 3 gives 15 / 2 = 7, where 3 / 2 * 5 would give 5.
inline CodUint32 times25(CodUint32 v)
{
    return v * 5 / 2;  // the integer part of v x 2.5
}

}  // namespace

CodUint16 varEvalStringConvSize(const VariantEnv* env, const CodText* fmt, CodUint16 size, DataType type)
{
    (void)env;
    (void)fmt;
    unsigned t = type;
    if (t == DTYPE_UNKNOWN || varIsStringType(t)) {
        return size;
    }
    // Each byte becomes two hex digits. 32767 bytes give exactly 65534; from 32768 on the doubled
    // size no longer fits in 16 bits, so the limit is returned.
    if (t == DTYPE_RAW) {
        return size >= 32768 ? kMaxSize : static_cast<CodUint16>(2 * size);
    }
    if (isLob(t)) {
        return kMaxSize;
    }
    CodUint16 chars = textChars(t);
    return chars != 0 ? chars : 8000;
}

CodUint16 varEvalNStringConvSize(const VariantEnv* env, CodUint16 size, DataType type)
{
    unsigned t = type;
    // Unknown ids get the flat 8000, which is not multiplied by the character width.
    if (t >= __DTYPE_COUNT__) {
        return 8000;
    }
    if (t == DTYPE_UNKNOWN || varIsNationalType(t)) {
        return size;
    }
    CodUint64 chars;
    // A plain string is allowed 2.5 national characters per byte. With a national width of 2,
    // VARCHAR of size 10 gives 25 characters and, at the end, 50 bytes.
    if (varIsCharVarcharType(t)) {
        chars = capped(times25(size));
    } else if (t == DTYPE_RAW) {
        chars = capped(2ull * size);
    } else if (isLob(t)) {
        chars = kMaxSize;
    } else {
        chars = textChars(t);
        if (chars == 0) {
            return 8000;
        }
    }
    return capped(chars * nWidth(env));
}

CodUint16 varEvalNStringConvCharLen(const VariantEnv* env, CodBool isChar, CodUint16 size, CodUint16 charLen,
                                    DataType type)
{
    unsigned t = type;
    // The largest character count whose bytes still fit the limit: a width of 4 gives 16383. The
    // width must not be zero.
    CodUint32 cap = kMaxSize / nWidth(env);
    if (t >= __DTYPE_COUNT__) {
        return 8000;
    }
    if (t == DTYPE_UNKNOWN) {
        return size;
    }
    if (t == DTYPE_BOOL) {
        return capped(5, cap);
    }
    if (varIsCharVarcharType(t)) {
        // With character semantics the length is first turned into bytes: 10 characters of width 3
        // are 30 bytes, hence 75 national characters. With byte semantics the size is used
        // directly.
        CodUint64 chars = isChar ? times25(sWidth(env) * charLen) : times25(size);
        return capped(chars, cap);
    }
    if (varIsNationalType(t)) {
        return capped(charLen, cap);
    }
    if (t == DTYPE_RAW) {
        return capped(capped(2ull * size), cap);
    }
    if (isLob(t)) {
        return capped(kMaxSize, cap);
    }
    CodUint16 chars = textChars(t);
    return chars != 0 ? chars : 8000;
}

CodUint16 varEvalStrTypeSize(const VariantEnv* env, const TypeDesc* src)
{
    unsigned t = src->type;
    if (t > DTYPE_INVALID_ROW || !varIsStringType(t)) {
        return src->size;
    }
    // National types are measured in characters whatever isChar says; the others only when isChar
    // is set. Otherwise size is already in bytes and is only capped.
    if (varIsNationalType(t)) {
        return capped(static_cast<CodUint64>(nWidth(env)) * src->extraVals.charLen);
    }
    if (src->isChar) {
        return capped(static_cast<CodUint64>(sWidth(env)) * src->extraVals.charLen);
    }
    return capped(src->size);
}

CodUint16 varEvalCatSize(const VariantEnv* env, const TypeDesc* desc1, const TypeDesc* desc2)
{
    // One national operand makes the whole result national, so both sides are then measured as
    // national text. With a national width of 2, VARCHAR of size 10 and NVARCHAR of size 20 give
    // 50 + 20 = 70.
    if (!varIsNationalType(desc1->type) && !varIsNationalType(desc2->type)) {
        CodUint64 sum = static_cast<CodUint64>(varEvalStringConvSize(env, nullptr, desc1->size, static_cast<DataType>(desc1->type))) +
                        varEvalStringConvSize(env, nullptr, desc2->size, static_cast<DataType>(desc2->type));
        return capped(sum);
    }
    CodUint64 sum = static_cast<CodUint64>(varEvalNStringConvSize(env, desc1->size, static_cast<DataType>(desc1->type))) +
                    varEvalNStringConvSize(env, desc2->size, static_cast<DataType>(desc2->type));
    return capped(sum);
}

CodUint16 varEvalCatCharLen(const VariantEnv* env, const TypeDesc* desc1, const TypeDesc* desc2)
{
    // For two plain strings the lengths pass through varEvalStringConvSize unchanged and are just
    // added, while a non-string operand contributes its text width. The national case below is
    // capped in characters, not bytes.
    if (!varIsNationalType(desc1->type) && !varIsNationalType(desc2->type)) {
        CodUint64 sum =
            static_cast<CodUint64>(
                varEvalStringConvSize(env, nullptr, desc1->extraVals.charLen, static_cast<DataType>(desc1->type))) +
            varEvalStringConvSize(env, nullptr, desc2->extraVals.charLen, static_cast<DataType>(desc2->type));
        return capped(sum);
    }
    CodUint64 sum = static_cast<CodUint64>(varEvalNStringConvCharLen(env, desc1->isChar, desc1->size,
                                                                     desc1->extraVals.charLen,
                                                                     static_cast<DataType>(desc1->type))) +
                    varEvalNStringConvCharLen(env, desc2->isChar, desc2->size, desc2->extraVals.charLen,
                                              static_cast<DataType>(desc2->type));
    return capped(sum, kMaxSize / nWidth(env));
}

void varStrTypeConvert(const VariantEnv* env, const TypeDesc* src, TypeDesc* dst, DataType dstType,
                       CodBool dstCharUsed)
{
    // The steps are ordered so that src and dst may be the same descriptor: what is still needed
    // from src is read before the field holding it is overwritten. Keep that order when changing a
    // branch.
    unsigned s = src->type;
    unsigned d = dstType;
    bool sameSemantics = (src->isChar != 0) == (dstCharUsed != 0);
    CodUint32 w = sWidth(env);
    CodUint32 wn = nWidth(env);
    if (s == d && sameSemantics) {
        *dst = *src;
        return;
    }
    // Within one family and the same semantics the lengths stay right, so only the type id
    // changes.
    if (sameSemantics && ((varIsCharVarcharType(s) && varIsCharVarcharType(d)) || (varIsNationalType(s) && varIsNationalType(d)))) {
        *dst = *src;
        dst->type = static_cast<CodUint8>(d);
        return;
    }
    if (varIsCharVarcharType(s)) {
        if (varIsNationalType(d)) {
            // Computed before the copy. National types count in characters, so isChar is set
            // whatever dstCharUsed says; type, isChar and charLen must be in place before
            // varEvalStrTypeSize reads them for the size.
            CodUint32 chars = src->isChar ? times25(w * src->extraVals.charLen) : times25(src->size);
            *dst = *src;
            dst->type = static_cast<CodUint8>(d);
            dst->isChar = 1;
            dst->extraVals.charLen = capped(chars, kMaxSize / wn);
            dst->size = varEvalStrTypeSize(env, dst);
            return;
        }
        // Every byte may turn out to be a character of its own, so the byte size becomes the
        // character length: 10 bytes with a width of 4 give charLen 10 and size 40.
        if (!src->isChar) {
            *dst = *src;
            dst->type = static_cast<CodUint8>(d);
            dst->isChar = dstCharUsed ? 1 : 0;
            dst->extraVals.charLen = src->size;
            dst->size = capped(static_cast<CodUint64>(w) * src->size);
            return;
        }
        // From characters to bytes: 10 characters of width 3 become 30 bytes. The size is taken
        // before charLen is cleared.
        if (varIsCharVarcharType(d) && !dstCharUsed) {
            *dst = *src;
            dst->type = static_cast<CodUint8>(d);
            dst->isChar = 0;
            dst->size = capped(static_cast<CodUint64>(w) * src->extraVals.charLen);
            dst->extraVals.charLen = 0;
        }
        return;
    }
    if (varIsNationalType(s) && varIsCharVarcharType(d)) {
        *dst = *src;
        dst->type = static_cast<CodUint8>(d);
        // Each national character is allowed w plain ones: 10 characters with w = 3 give 30. With
        // character semantics the size multiplies by the width once more and becomes 90; with byte
        // semantics 30 is the size itself.
        CodUint64 chars = static_cast<CodUint64>(w) * src->extraVals.charLen;
        if (dstCharUsed) {
            dst->isChar = 1;
            dst->extraVals.charLen = chars >= 65535 ? kMaxSize : static_cast<CodUint16>(chars);
            dst->size = varEvalStrTypeSize(env, dst);
        } else {
            dst->isChar = 0;
            dst->extraVals.charLen = 0;
            dst->size = capped(chars);
        }
    }
}

void typeConvertToStr(const VariantEnv* env, TypeDesc* src, TypeDesc* dst, DataType dstType, CodBool dstCharUsed)
{
    unsigned s = src->type;
    if (varIsStringType(s)) {
        varStrTypeConvert(env, src, dst, dstType, dstCharUsed);
        return;
    }
    // A copy, so that the source's size and length survive writing dst when both are one
    // descriptor.
    TypeDesc from = *src;
    auto srcType = static_cast<DataType>(s);
    *dst = from;
    dst->type = static_cast<CodUint8>(dstType);
    if (varIsNationalType(dstType)) {
        dst->size = varEvalNStringConvSize(env, from.size, srcType);
        dst->extraVals.charLen =
            varEvalNStringConvCharLen(env, from.isChar, from.size, from.extraVals.charLen, srcType);
        dst->isChar = 1;
        return;
    }
    dst->isChar = dstCharUsed ? 1 : 0;
    CodUint16 chars = varEvalStringConvSize(env, nullptr, from.size, srcType);
    if (!dstCharUsed) {
        dst->size = chars;
        dst->extraVals.charLen = 0;
    } else {
        dst->extraVals.charLen = chars;
        // With character semantics the text width is the character length and the bytes follow
        // from it: INTEGER gives 11 characters and, with a width of 3, 33 bytes.
        CodUint64 size = static_cast<CodUint64>(sWidth(env)) * chars;
        dst->size = size >= 65535 ? kMaxSize : static_cast<CodUint16>(size);
    }
}

CodResult varConvertBinText2Bigint(const VariantEnv* env, CodText* src, CodInt64* dest)
{
    // Trimming works on a copy of the descriptor, so the caller's text keeps its bounds.
    CodText text = *src;
    codTextTrim(&text, env->charset);
    if (text.len == 0) {
        COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(&text), "invalid binary string");
        return -1;
    }
    if (text.len > 64) {
        COD_RAISE(ERR_CMM_EXCEEDING_BIT_RANGE, "value exceeding bit range allowed");
        return -1;
    }
    CodUint64 value = 0;
    CodUint64 power = 1;
    // Goes from the last digit to the first, doubling the weight: \"101\" gives 1 + 0 + 4 = 5.
    // After a 64th digit power wraps to 0 but is not used again, and 64 ones come out as -1 in the
    // signed result.
    for (CodUint32 i = text.len; i > 0; i--, power <<= 1) {
        CodChar c = text.str[i - 1];
        if (c == '1') {
            value += power;
        } else if (c != '0') {
            COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(&text),
                      "binary string should only contain '0' or '1'");
            return -1;
        }
    }
    *dest = static_cast<CodInt64>(value);
    return 0;
}

CodBool dataTypePromoteOrConvert(const VariantEnv* varEnv, DataType lType, DataType rType, DataType* dstType)
{
    if (static_cast<unsigned>(lType) >= __DTYPE_COUNT__ || static_cast<unsigned>(rType) >= __DTYPE_COUNT__) {
        return COD_FALSE;
    }
    // Promotion is tried first; failing that, the left type wins if the right one can be converted
    // to it, so the order of the arguments matters.
    if (dataTypeOneWayPromote(varEnv, lType, rType, dstType)) {
        return COD_TRUE;
    }
    if (varConvertable(varEnv, rType, lType)) {
        *dstType = lType;
        return COD_TRUE;
    }
    return COD_FALSE;
}

CodBool varAdjust(CodUint8 src, CodUint8* dst, CodUint16 srcSize, CodUint16* dstSize)
{
    // Saved because adjustDataTypeGroup may overwrite *dst, while the old size can only be
    // measured with the old type.
    CodUint8 old = *dst;
    CodBool changed = adjustDataTypeGroup(src, dst, COD_FALSE);
    unsigned t = *dst;
    if (t >= DTYPE_INVALID_ROW) {
        *dstSize = 0;
    } else if ((getTypeGroup(static_cast<DataType>(t)) & TYPE_GROUP_VAR_LEN) != 0) {
        // Both sides are measured as text and the larger is kept: an INTEGER source against a
        // VARCHAR of 20 compares 11 with 20 and stays at 20.
        CodUint16 a = varEvalStringConvSize(nullptr, nullptr, srcSize, static_cast<DataType>(src));
        CodUint16 b = varEvalStringConvSize(nullptr, nullptr, *dstSize, static_cast<DataType>(old));
        *dstSize = a > b ? a : b;
    } else {
        *dstSize = static_cast<CodUint16>(gTypeDeclSet.attrs[t].size);
    }
    return changed;
}

CodUint8 myGetStringTimeType(const VariantEnv* env, const CodText* text)
{
    CodShortTime time = 0;
    // Tries the strictest reading first: time, then date, with the failed attempt's error cleared
    // each time so that it does not reach the caller. The parsed values are thrown away. TIMESTAMP
    // is the answer for whatever is left, without checking that the text is one.
    if (convMyTimeTextToShortTime(text, &time, COD_FALSE, COD_TRUE, env->charset) == 0) {
        return DTYPE_SHORTTIME;
    }
    codCleanCurError();
    CodDateStruct ds = {};
    MyShortTimeElmt elmt = {env->charset, env->enableZeroDate, env->enableZeroInDate};
    if (convMyDateTextToDate(text, &ds, env->charset, COD_FALSE, &elmt) == 0) {
        return DTYPE_DATE;
    }
    codCleanCurError();
    return DTYPE_TIMESTAMP;
}
