/*
 * var_apply.cpp
 *    The appliers: a target column's precision, scale or length enforced on a converted value
 *    (rounding numbers and fractions, CHAR padding, cutting texts by whole characters, numbers
 *    re-rendered in scientific form to fit a VARCHAR), and the dispatch over gTypeApplyDesc.
 *
 * New texts go to a scratch block of the work stack (pushed and popped at once) unless a rule
 * says the block stays pushed; a text that does not change keeps pointing where it did.
 */
// The in-line varApplyConvDesc of the header stays out: this file defines the exported one.
#define VAR_CONVERT_DEFINES_APPLY
#include <cstring>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "number/oxi_number_text.h"
#include "string/oxi_bytes.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "variant/var_convert.h"
#include "variant/var_sci_format.h"
#include "variant/var_type_internal.h"

namespace {

// Byte ceilings that walk puts on a counted text: 65534 when isSoVarConv is set, 8000 otherwise.
// applyVarCharDesc also takes 65534 as its limit while a size is pending.
constexpr CodUint32 kSoColumnSize = 65534;
constexpr CodUint32 kColumnSize = 8000;

inline bool isSingleByte(CodUint16 charset)
{
    return gMaxCharWidth[charset] == 1;
}

CodResult typeConvError(const char* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

CodResult outOfRange()
{
    COD_RAISE(ERR_CMM_DATA_VALUE_OUT_OF_RANGE, "data value out of range");
    return -1;
}

// A scratch block: pushed and popped at once, intact until the next push.
CodResult scratch(const VariantEnv* env, CodUint32 size, CodChar** out)
{
    CodPointer p;
    if (codStackPush(env->stack, size, &p) != 0) {
        return -1;
    }
    // The early pop leaves nothing to release on a caller's error paths, but two scratch blocks
    // cannot be held at once: the second would reuse the bytes of the first.
    codStackPop(env->stack);
    *out = static_cast<CodChar*>(p);
    return 0;
}

void becomeNull(Variant* var)
{
    var->vInt64 = 0;
    var->isNull = COD_TRUE;
}

// The text padded with spaces to size bytes in a scratch block (the text may lie in the stack's
// free part, so the copy tolerates overlap).
CodResult padTo(const VariantEnv* env, Variant* var, CodUint32 size)
{
    CodChar* block;
    if (scratch(env, size, &block) != 0) {
        return -1;
    }
    if (var->vText.len > 0) {
        memmove(block, var->vText.str, var->vText.len);
    }
    // The subtraction is unsigned, so size must not be below the text length; applyCharDesc pads
    // only texts shorter than size. For "ab" and size 5, three spaces follow the two copied bytes.
    memset(block + var->vText.len, ' ', size - var->vText.len);
    var->vText.str = block;
    var->vText.len = size;
    return 0;
}

// Byte length of the whole characters that end within size; 0 when none does.
CodResult wholeCharsWithin(const CodText* text, CodUint32 size, CodUint16 charset, CodUint32* out)
{
    CodUint32 pos = 0;
    while (pos < text->len) {
        CodInt32 n;
        if (codNextCharLengthB(text, pos, &n, charset) != 0) {
            guardErrorCode();
            return -1;
        }
        // A character that would cross size is left out, and a length of zero or less also stops
        // the walk, as pos could not advance. With three-byte characters and size 8, pos goes 0,
        // 3, 6 and stops because 9 exceeds 8.
        if (n <= 0 || pos + static_cast<CodUint32>(n) > size) {
            break;
        }
        pos += static_cast<CodUint32>(n);
    }
    *out = pos;
    return 0;
}

// Cuts the text to size bytes by whole characters; NULL when no character fits.
CodResult cutText(Variant* var, CodUint32 size, CodUint16 charset)
{
    // With one byte per character no walk is needed. The length is simply set, which is a cut only
    // because both callers come here with a text longer than size.
    if (isSingleByte(charset)) {
        var->vText.len = size;
        return 0;
    }
    // walked on a copy of the descriptor: the value area is only 4-aligned
    const CodText text{var->vText.str, var->vText.len, 0};
    CodUint32 len;
    if (wholeCharsWithin(&text, size, charset, &len) != 0) {
        return -1;
    }
    if (len == 0) {
        becomeNull(var);
        return 0;
    }
    var->vText.len = len;
    return 0;
}

// The text walk of the character-counting appliers.
CodResult fetchText(const VariantEnv* env, const CodText* text, CodUint16 charset, StApplyNSpaceDescAssist* a)
{
    // A charset other than the environment's own is walked in fixed steps of two bytes; otherwise
    // n is replaced by the real length of each character.
    bool byUnits = charset != env->charset;
    CodUint32 pos = 0;
    // The walk stops early only when both limits are hit, since one alone leaves the other cut
    // position open.
    while (pos < text->len && !(a->isLimitedByCharCount && a->isLimitedByColumnSize)) {
        CodInt32 n = 2;
        if (!byUnits && codNextCharLengthB(text, pos, &n, charset) != 0) {
            guardErrorCode();
            return -1;
        }
        if (n <= 0) {
            break;
        }
        a->realCharCount++;
        // The recorded position is the start of the first character too many, hence the byte
        // length of those that fit. For "abc" and a target of 2, the count reaches 3 at pos 2, so
        // two bytes remain.
        if (!a->isLimitedByCharCount && a->realCharCount > a->targetCharCount) {
            a->lastCharPosWhenCharLimit = pos;
            a->isLimitedByCharCount = COD_TRUE;
        }
        if (!a->isLimitedByColumnSize && pos + static_cast<CodUint32>(n) > a->maxColumnSize) {
            a->lastCharPosWhenBytesLimit = pos;
            a->isLimitedByColumnSize = COD_TRUE;
        }
        pos += static_cast<CodUint32>(n);
    }
    return 0;
}

CodResult walk(const VariantEnv* env, const Variant* var, const ConvDesc* desc, CodUint16 charset,
               StApplyNSpaceDescAssist* a)
{
    *a = StApplyNSpaceDescAssist{};
    // Both positions start at the full length, so a limit that is never hit cannot win in
    // countedCut, which takes the smaller one.
    a->lastCharPosWhenBytesLimit = var->vText.len;
    a->lastCharPosWhenCharLimit = var->vText.len;
    a->targetCharCount = desc->typeDesc.extraVals.charLen;
    a->maxColumnSize = desc->isSoVarConv ? kSoColumnSize : kColumnSize;
    const CodText text{var->vText.str, var->vText.len, 0};  // the value area is only 4-aligned
    return fetchText(env, &text, charset, a);
}

// The cut of a text limited by its character count: the nearer of the two limits.
inline CodUint32 countedCut(const StApplyNSpaceDescAssist& a)
{
    // Take 6000 three-byte characters, a target of 5000 and a ceiling of 8000: the character limit
    // falls at byte 15000, the byte limit at 7998, so 7998 bytes are kept.
    return a.lastCharPosWhenBytesLimit < a.lastCharPosWhenCharLimit ? a.lastCharPosWhenBytesLimit
                                                                    : a.lastCharPosWhenCharLimit;
}

bool textHasE(const Variant* var)
{
    return memchr(var->vText.str, 'E', var->vText.len) != nullptr;
}

bool startsWithHash(const CodText* text, CodUint16 charset)
{
    // An empty rendering counts as a failed one, just like a text that begins with '#'. In UTF16
    // the mark is the byte 0x23 followed by 0, low byte first.
    if (text->len == 0) {
        return true;
    }
    if (charset == UTF16) {
        return text->len >= 2 && static_cast<CodUint8>(text->str[0]) == 0x23 && text->str[1] == 0;
    }
    return text->str[0] == '#';
}

/*
 * The source value of desc re-rendered in scientific notation in at most width characters of the
 * charset, into a scratch block; error 8 "type size is too small" when it cannot fit.
 */
CodResult renderScientific(const VariantEnv* env, Variant* var, const ConvDesc* desc, CodUint32 width, CodBool force,
                           CodUint16 charset)
{
    // Rendering starts from the source value, not from the text in var, so desc->variant must
    // still hold the number.
    const Variant* src = desc->variant;
    if (src == nullptr || src->isNull) {
        return typeConvError("type size is too small");
    }
    CodUint32 unit = charset == UTF16 ? 2 : 1;
    CodChar* block;
    // Room for width characters plus one spare byte: a width of 10 takes 21 bytes in UTF16 and 11
    // in other charsets.
    if (scratch(env, unit * width + 1, &block) != 0) {
        return -1;
    }
    CodText out = {block, 0, 0};
    switch (src->type) {
        case DTYPE_FLOAT:
        case DTYPE_DOUBLE: {
            CodUint32 n = src->type == DTYPE_FLOAT
                              ? varConvSciFormatFloat(block, unit * width + 1, src->vFloat, charset)
                              : varConvSciFormatDouble(block, unit * width + 1, src->vDouble, charset);
            if (n == VAR_SCI_FORMAT_FAILED) {
                return typeConvError("type size is too small");
            }
            out.len = n;
            break;
        }
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            if (codNumber2TextSciFormat(&src->vNumber, &out, width, force, charset) != 0) {
                // The formatter's own error is dropped so that callers get the same type size
                // error from each branch.
                codCleanCurError();
                return typeConvError("type size is too small");
            }
            break;
        // Source types without a case above, integers among them, have no scientific form here, so
        // a text of theirs that is too long ends in the error.
        default:
            return typeConvError("type size is too small");
    }
    if (startsWithHash(&out, charset)) {
        return typeConvError("type size is too small");
    }
    // The descriptor in var changes only after the checks have passed; a failed rendering leaves
    // its pointer and length alone.
    var->vText.str = out.str;
    var->vText.len = out.len;
    return 0;
}

}  // namespace

CodResult applyNoneDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    (void)env;
    (void)var;
    (void)desc;
    return 0;
}

namespace {
inline CodResult numberDesc(Variant* var, const ConvDesc* desc)
{
    CodInt8 scale = desc->typeDesc.extraVals.scale;
    // A scale of -128 switches rounding off altogether: the precision is not enforced either.
    if (scale == -128) {
        return 0;
    }
    if (codNumberRound(&var->vNumber, desc->typeDesc.extraVals.precision, scale) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}
}  // namespace

CodResult applyNumberDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    (void)env;
    return numberDesc(var, desc);
}

CodResult applyMyNumberDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    return applyNumberDesc(env, var, desc);
}

CodResult applyNumericFloatDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    (void)env;
    if (codNumericFloatRound(&var->vNumber, desc->typeDesc.extraVals.precision) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult applyYMIntervalDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    (void)env;
    (void)var;
    if (desc->typeDesc.extraVals.precision > 9) {
        return typeConvError("the leading precision is too small");
    }
    return 0;
}

CodResult applyDSIntervalDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    (void)env;
    // The check is on the type the value came from, since var already holds an interval by now.
    // Only sources in the interval, time and string groups are accepted.
    CodUint32 group = getTypeGroup(desc->srcType);
    if ((group & (TYPE_GROUP_DS_INTERVAL | TYPE_GROUP_TIME | TYPE_GROUP_ANY_STRING)) == 0) {
        COD_RAISE(ERR_OXS_EXEC_DATA_TYPE_MISMATCH, "data type %s expected, but %s got", "DSNTERVAL",
                  getTypeName(desc->srcType));
        return -1;
    }
    CodUint8 leading = desc->typeDesc.extraVals.precision;
    CodInt8 fraction = desc->typeDesc.extraVals.scale;
    if (leading > 9 || fraction > 9) {
        return typeConvError("the leading precision is too small");
    }
    // The value counts microseconds, so six or more fraction digits leave nothing to round, and a
    // negative scale also means no rounding. What remains, 0 to 5, is a valid index into kUnits.
    if (fraction >= 6 || fraction < 0) {
        return 0;
    }
    static constexpr CodInt64 kUnits[] = {1000000, 100000, 10000, 1000, 100, 10};
    CodInt64 unit = kUnits[fraction];
    CodInt64 v = var->vDSInterval;
    bool negative = v < 0;
    // Rounding the magnitude moves halves away from zero for both signs, and the unsigned negation
    // is defined even for the lowest 64-bit value.
    CodUint64 mag = negative ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v);
    CodUint64 frac = mag % 1000000;
    // Two digits give a unit of 10000: for 1234567 the fraction 234567 becomes 230000, so the
    // value is 1230000. For 1999999 the fraction rounds to 1000000 and the value becomes 2000000.
    CodUint64 rounded = (frac + static_cast<CodUint64>(unit) / 2) / static_cast<CodUint64>(unit) * static_cast<CodUint64>(unit);
    mag = mag - frac + rounded; // a carry moves into the seconds
    var->vDSInterval = negative ? -static_cast<CodInt64>(mag) : static_cast<CodInt64>(mag);
    return 0;
}

CodResult applyBitDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    CodUint32 bits = desc->typeDesc.size;
    // Widening before the multiplication keeps a large byte count from wrapping. A value that
    // already fits is not extended to the declared number of bits.
    if (static_cast<CodUint64>(var->vBits.size) * 8 <= bits) {
        return 0;
    }
    // Field by field, here and below: the value area is only 4-aligned.
    const CodBytes in = {var->vBits.data, var->vBits.size, 0};
    CodUint64 value;
    codBytesToInteger(&in, &value);
    // The high bits are dropped: 0xABCD in 12 bits becomes 0xBCD. From 64 bits on the mask is
    // skipped, because shifting a 64-bit one by 64 is undefined.
    if (bits < 64) {
        value &= (1ull << bits) - 1;
    }
    // Into a scratch block: the bytes may be the source's own (a stored row, a bound buffer),
    // which keeping fewer bits must not change.
    CodChar* block;
    if (scratch(env, sizeof(CodUint64), &block) != 0) {
        return -1;
    }
    CodBytes out = {reinterpret_cast<CodUint8*>(block), 0, var->vBits.reserved};
    codBytesFromInteger(&out, value);
    var->vBits.data = out.data;
    var->vBits.size = out.size;
    return 0;
}

CodResult applyMyShortTimeDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    (void)env;
    static constexpr CodInt64 kUnits[] = {1000000, 100000, 10000, 1000, 100, 10, 1};
    CodUint8 p = desc->typeDesc.extraVals.precision;
    // The clamp keeps the index inside kUnits, and the clamped precision is also the one stored in
    // the value.
    if (p > 6) {
        p = 6;
    }
    CodInt64 unit = kUnits[p];
    if (unit > 1) {
        CodInt64 t = var->vShortTime.stamp;
        CodInt64 mag = t < 0 ? -t : t;
        // Half a unit is added to the magnitude, so ties move away from zero: at precision 3,
        // -1500 gives 1500 + 500 = 2000 and ends as -2000.
        mag = (mag + unit / 2) / unit * unit;
        var->vShortTime.stamp = t < 0 ? -mag : mag;
    }
    var->vShortTime.precision = p;
    return 0;
}

CodResult applyMyTimestampDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    (void)env;
    static constexpr CodInt64 kUnits[] = {1000000, 100000, 10000, 1000, 100, 10, 1};
    CodUint8 p = desc->typeDesc.extraVals.precision;
    if (p > 6) {
        p = 6;
    }
    // The fraction of the split time stamp lies in [0, 1000000) also before 1970.
    CodDate stamp = var->vTimestamp.stamp;
    CodInt64 frac = ((stamp % 1000000) + 1000000) % 1000000;
    // Time stamps are cut, not rounded as in applyMyShortTimeDesc, and always towards the past.
    // For stamp -1 and precision 3, frac is 999999, its kept part 999000, and the result -1000000
    // + 999000 = -1000.
    var->vTimestamp.stamp = stamp - frac + frac / kUnits[p] * kUnits[p];
    var->vTimestamp.precision = p;
    return 0;
}

CodResult applyMyRawDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    CodUint32 size = desc->typeDesc.size;
    // Only a pending size leads to padding with zero bytes; a value of at least that size is
    // returned as it is, never shortened.
    if (!desc->isPendingSize || var->vBytes.size >= size) {
        return 0;
    }
    varKeepStackAbstract(env->stack, var);
    CodPointer p;
    // Unlike a scratch block this one is not popped here, so later pushes do not overwrite the
    // value while the block stays on the stack.
    if (codStackPush(env->stack, size, &p) != 0) {
        return -1;
    }
    auto* block = static_cast<CodUint8*>(p);
    memset(block, 0, size);
    memcpy(block, var->vBytes.data, var->vBytes.size);
    var->vBytes.data = block;
    var->vBytes.size = size;
    return 0;
}

CodResult applyCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    CodUint16 charset = env->charset;
    if (desc->typeDesc.isChar && charset != ASCII && charset != ISO88591) {
        return applyNSpaceCharDesc(env, var, desc, charset);
    }
    CodUint32 size = desc->typeDesc.size;
    CodUint32 len = var->vText.len;
    if (len == size) {
        return 0;
    }
    if (len < size) {
        return desc->ignoreFill ? 0 : padTo(env, var, size);
    }
    if (desc->typeDesc.type == DTYPE_RAW) {
        return outOfRange();
    }
    // This test comes before skipTrunc, so a value from a non-string source that is too long fails
    // even when truncation is switched off. applyVarCharDesc tests skipTrunc first.
    if (desc->srcType != DTYPE_UNKNOWN && !varIsStringType(desc->srcType)) {
        return typeConvError("type size is too small");
    }
    if (desc->skipTrunc) {
        return 0;
    }
    if (cutText(var, size, charset) != 0) {
        return -1;
    }
    // A cut by whole characters can end short of the column: three-byte characters in 8 bytes
    // leave 6, and padTo adds two spaces. A value that became NULL must not be padded.
    if (var->isNull || var->vText.len == size) {
        return 0;
    }
    return padTo(env, var, size);
}

CodResult applyNCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    return applyNSpaceCharDesc(env, var, desc, env->nCharset);
}

CodResult applyNSpaceCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc, CodUint16 charset)
{
    StApplyNSpaceDescAssist a;
    if (walk(env, var, desc, charset, &a) != 0) {
        return -1;
    }
    // The character limit is tested first because countedCut covers the byte limit too. The branch
    // after it handles texts over the byte ceiling alone and cuts them whatever their source type.
    if (a.isLimitedByCharCount) {
        if (desc->typeDesc.type == DTYPE_RAW) {
            return outOfRange();
        }
        if (desc->srcType != DTYPE_UNKNOWN && !varIsStringType(desc->srcType)) {
            return typeConvError("type size is too small");
        }
        if (!desc->skipTrunc) {
            var->vText.len = countedCut(a);
        }
        return 0;
    }
    if (a.isLimitedByColumnSize) {
        if (!desc->skipTrunc) {
            var->vText.len = a.lastCharPosWhenBytesLimit;
        }
        return 0;
    }
    CodUint32 len = var->vText.len;
    // Neither limit was hit here, so the walk was not stopped by them, and the subtraction below
    // cannot go under zero.
    if (a.targetCharCount <= a.realCharCount || len == a.maxColumnSize || desc->ignoreFill) {
        return 0;
    }
    CodUint32 missing = a.targetCharCount - a.realCharCount;
    bool national = varIsNationalType(var->type);
    CodUint32 padded;
    if (national) {
        // A national type is filled to a fixed byte length, the widest character times the
        // declared length: 10 characters at width 2 give 20 bytes.
        padded = static_cast<CodUint32>(gMaxCharWidth[env->nCharset]) * desc->typeDesc.extraVals.charLen;
        if (len >= padded) {
            return 0;
        }
    } else {
        // Other types get one byte per missing character, up to the ceiling: 3 characters in 9
        // bytes with a declared length of 5 give 9 + 2 = 11 bytes.
        padded = len + missing < a.maxColumnSize ? len + missing : a.maxColumnSize;
    }
    CodStack* stack = env->stack;
    // The offset is taken before varKeepStackAbstract and put back on failure and success alike,
    // which undoes the push as well. The padded text then lies in the free part of the stack, like
    // a scratch block, and lasts until the next push.
    CodUint32 saved = stack->pushOffset;
    varKeepStackAbstract(stack, var);
    CodPointer p;
    if (codStackPush(stack, padded, &p) != 0) {
        stack->pushOffset = saved;
        return -1;
    }
    CodText text = {static_cast<CodChar*>(p), len, 0};
    if (len > 0) {
        memmove(text.str, var->vText.str, len);
    }
    if (national) {
        codTextFill(&text, padded, ' ', env->nCharset);
    } else {
        memset(text.str + len, ' ', padded - len);
    }
    text.len = padded;
    var->vText.str = text.str;
    var->vText.len = text.len;
    stack->pushOffset = saved;
    return 0;
}

namespace {
// A text within a fixed size counted in bytes, from no number: left as it is.
inline bool varCharFits(const Variant* var, const ConvDesc* desc)
{
    // A text from a number passes only under ignoreFill, because applyVarCharDesc may have to
    // render it again.
    return !desc->typeDesc.isChar && !desc->isPendingSize && var->vText.len <= desc->typeDesc.size &&
           (desc->ignoreFill || !varIsNumberType(desc->srcType));
}
}  // namespace

CodResult applyVarCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    // The common case first.
    if (varCharFits(var, desc)) {
        return 0;
    }
    CodUint16 charset = env->charset;
    if (desc->typeDesc.isChar && !isSingleByte(charset)) {
        return applyNSpaceVarCharDesc(env, var, desc, charset);
    }
    CodUint32 size = desc->typeDesc.size;
    CodUint32 limit = desc->isPendingSize ? kSoColumnSize : size;
    CodUint32 len = var->vText.len;
    if (len == limit) {
        return 0;
    }
    if (len < limit) {
        // A number text with an E that leaves room in the column is rendered again from the
        // source, with the column's size as width. A size of 0 gives no width, so the text stays.
        if (desc->ignoreFill || !varIsNumberType(desc->srcType) || !textHasE(var) || size == 0) {
            return 0;
        }
        return renderScientific(env, var, desc, size, COD_FALSE, charset);
    }
    if (desc->typeDesc.type == DTYPE_RAW) {
        return outOfRange();
    }
    if (desc->skipTrunc) {
        return 0;
    }
    if (desc->srcType == DTYPE_UNKNOWN || varIsStringType(desc->srcType)) {
        return cutText(var, limit, charset);
    }
    // A number is never cut like a string, since dropping digits changes its value: 1234567 cut to
    // four bytes would read 1234. It is rendered anew, but only for a VARCHAR target and a source
    // that is not constant.
    if (desc->typeDesc.type != DTYPE_VARCHAR || desc->isSrcConst) {
        return typeConvError("type size is too small");
    }
    return renderScientific(env, var, desc, limit, COD_TRUE, charset);
}

// RAW shares the VARCHAR path, where a descriptor of type RAW turns a value that is too long into
// an out of range error instead of a cut.
CodResult applyRawDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    return applyVarCharDesc(env, var, desc);
}

CodResult applyNVarCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    return applyNSpaceVarCharDesc(env, var, desc, env->nCharset);
}

CodResult applyNSpaceVarCharDesc(const VariantEnv* env, Variant* var, ConvDesc* desc, CodUint16 charset)
{
    StApplyNSpaceDescAssist a;
    if (walk(env, var, desc, charset, &a) != 0) {
        return -1;
    }
    if (a.isLimitedByCharCount && !desc->skipTrunc) {
        if (desc->srcType == DTYPE_UNKNOWN || varIsStringType(desc->srcType)) {
            var->vText.len = countedCut(a);
            return 0;
        }
        unsigned target = desc->typeDesc.type;
        if (!(target == DTYPE_VARCHAR || (target == DTYPE_NVARCHAR && !desc->isSrcConst))) {
            return typeConvError("type size is too small");
        }
        CodUint16 targetCharset = varIsNationalType(target) ? env->nCharset : env->charset;
        return renderScientific(env, var, desc, desc->typeDesc.extraVals.charLen, COD_TRUE, targetCharset);
    }
    if (a.isLimitedByColumnSize && !desc->skipTrunc) {
        var->vText.len = a.lastCharPosWhenBytesLimit;
        return 0;
    }
    if (!desc->ignoreFill && a.realCharCount < desc->typeDesc.extraVals.charLen && varIsNumberType(desc->srcType) &&
        textHasE(var) && desc->typeDesc.size != 0) {
        return renderScientific(env, var, desc, desc->typeDesc.size, COD_FALSE, charset);
    }
    return 0;
}

// Rows are dialects and columns are type ids, both by position, so a new type id needs its entry
// at the same place in both rows. Where an entry is null, varApplyConvDescOut leaves the value
// unchanged.
constinit const ApplyDesc gTypeApplyDesc[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__] = {
    {
        nullptr,               // UNKNOWN
        applyNoneDesc,         // BOOL
        applyNoneDesc,         // TINYINT
        applyNoneDesc,         // SMALLINT
        applyNoneDesc,         // INTEGER
        applyNoneDesc,         // BIGINT
        nullptr,               // UTINYINT
        nullptr,               // USMALLINT
        nullptr,               // UINTEGER
        nullptr,               // UBIGINT
        applyNoneDesc,         // FLOAT
        applyNoneDesc,         // DOUBLE
        applyNumberDesc,       // NUMBER
        applyNoneDesc,         // DATE
        nullptr,               // SHORTDATE
        applyNoneDesc,         // SHORTTIME
        nullptr,               // TIMESTAMP
        nullptr,               // TIMESTAMP_LTZ
        nullptr,               // TIMESTAMP_TZ
        applyYMIntervalDesc,   // YM_INTERVAL
        applyDSIntervalDesc,   // DS_INTERVAL
        nullptr,               // UNUSED1
        nullptr,               // UNUSED2
        nullptr,               // UNUSED3
        applyCharDesc,         // CHAR
        applyNCharDesc,        // NCHAR
        applyVarCharDesc,      // VARCHAR
        applyNVarCharDesc,     // NVARCHAR
        applyRawDesc,          // RAW
        nullptr,               // CLOB
        nullptr,               // BLOB
        applyBitDesc,          // BIT
        nullptr,               // ROWID
        nullptr,               // NCLOB
        nullptr,               // CURSOR
        nullptr,               // JSON
        nullptr,               // UDT_OBJECT
        nullptr,               // UDT_ARRAY
        nullptr,               // UDT_TABLE
        nullptr,               // XML
        applyNumericFloatDesc, // NUMERIC_FLOAT
    },
    {
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        applyMyNumberDesc,    // NUMBER
        nullptr, nullptr,
        applyMyShortTimeDesc, // SHORTTIME
        applyMyTimestampDesc, // TIMESTAMP
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        applyMyRawDesc,       // RAW
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    },
};

ApplyDesc varGetApplier(DataType type)
{
    unsigned t = type;
    if (t >= __DTYPE_COUNT__) {
        return nullptr;
    }
    // Only the COMPAT_MODE_ZORVEL row is read, and an empty entry becomes applyNoneDesc, so a null
    // result can only mean a type id out of range.
    ApplyDesc f = gTypeApplyDesc[COMPAT_MODE_ZORVEL][t];
    return f != nullptr ? f : applyNoneDesc;
}

CodResult varApplyNumberFailed(void)
{
    guardErrorCode();
    return -1;
}

CodResult varApplyConvDesc(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    return varApplyConvDescOut(env, var, desc);
}

CodResult varApplyConvDescOut(const VariantEnv* env, Variant* var, ConvDesc* desc)
{
    // The applier is chosen by the value's own type, not by the target type in desc. The range
    // check must come before the table lookup, and NULL values return before any applier runs.
    unsigned t = var->type;
    if (t >= __DTYPE_COUNT__) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "unexpected datatype");
        return -1;
    }
    if (var->isNull) {
        return 0;
    }
    ApplyDesc f = gTypeApplyDesc[env->compatMode][t];
    // The appliers of nearly every bound or fetched column in line: a number, a text that fits.
    if (f == applyNumberDesc) {
        return numberDesc(var, desc);
    }
    if (f == applyVarCharDesc && varCharFits(var, desc)) {
        return 0;
    }
    return f != nullptr ? f(env, var, desc) : 0;
}
