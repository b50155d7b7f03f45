/*
 * var_conv_number.cpp
 *    Conversions from BOOL, the integers, FLOAT, DOUBLE, NUMBER and BIT.
 *
 * One core per source family writes its result through an Out: into the value's union or a
 * work-stack block for the value form, into the caller's buffer for the stored-bytes form. The
 * stored-bytes form attaches the stored source to a Variant first, so both forms share the
 * arithmetic and differ only where their callers expect different errors or texts.
 */
#include "variant/var_conv_number.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "string/oxi_bytes.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "variant/var_attach.h"
#include "variant/var_conv_hot_internal.h"
#include "variant/var_conv_internal.h"
#include "variant/var_conv_lob.h"
#include "variant/var_sci_format.h"

namespace {

using varconv::bufferOverflow;
using varconv::charWidth;
using varconv::copyText;
using varconv::done;
using varconv::numericOverflow;
using varconv::Out;
using varconv::put;
using varconv::putBits;
using varconv::room;
using varconv::tooLarge;
using varconv::tooSmall;
using varconv::inRowLob;
using varconv::notImplemented;
using varconv::passOn;
using varconv::pushBlock;
using varconv::typeConvError;

// The range tests here and the index arithmetic below rest on the order of the type codes: four
// signed types from TINYINT to BIGINT, then the four unsigned ones in the same width order with no
// gap. A code inserted between them would shift widths, limits and error names together.
constexpr bool isInt(unsigned t)
{
    return t >= DTYPE_TINYINT && t <= DTYPE_UBIGINT;
}
// The signed half of that range. The templates test it at compile time, so each instantiation
// keeps only the checks its pair of types can fail.
constexpr bool isSigned(unsigned t)
{
    return t >= DTYPE_TINYINT && t <= DTYPE_BIGINT;
}
// 0 for 8 bits up to 3 for 64 bits.
constexpr unsigned widthIdx(unsigned t)
{
    // The remainder folds the unsigned half onto the signed one: UINTEGER lies six places after
    // TINYINT, 6 % 4 = 2, the same index as INTEGER.
    return (t - DTYPE_TINYINT) % 4;
}
// Width in bits, 8 shifted by the index: INTEGER has index 2, so 8 << 2 = 32. Range limits and the
// byte count written by putInteger both come from here.
constexpr unsigned bitsOf(unsigned t)
{
    return 8u << widthIdx(t);
}

// Target names for the range errors of integer and BIT sources, indexed by widthIdx. The spelling
// is part of the error text callers receive, so the tables differ on purpose and are not
// interchangeable.
const char* const kSignedName[4] = {"TINYINT", "SMALLINT", "INTEGER", "BIGINT"};
// Same index as the signed table. Which of the two an unsigned target uses depends on the source
// and on the form, see intToInt.
const char* const kUnsignedName[4] = {"TINYINT UNSIGNED", "SMALLINT UNSIGNED", "INT UNSIGNED", "BIGINT UNSIGNED"};
// Used by the FLOAT and DOUBLE range checks. This one is indexed by the distance from TINYINT, not
// by widthIdx, because it holds signed and unsigned names in one row of eight.
const char* const kLowerName[8] = {"tinyint",          "smallint",          "int",          "bigint",
                                   "unsigned tinyint", "unsigned smallint", "unsigned int", "unsigned bigint"};
// Completes refusals whose prefix already ends in "unsigned ", for BOOL and NUMBER sources in the
// stored-bytes form.
const char* const kByteUnsignedWord[4] = {"tinyint", "smallint", "integer", "bigint"};

// Kept out of line and marked cold so that the many template instantiations carry only a call for
// a refusal, not the formatting code.
__attribute__((noinline, cold)) CodResult notImplementedOf(const char* prefix, const char* word)
{
    // snprintf cuts at 63 characters. The longest pair passed here, "byte convert number to
    // unsigned " with "smallint", takes 40, so a much longer prefix would need a larger array.
    char feature[64];
    snprintf(feature, sizeof(feature), "%s%s", prefix, word);
    return notImplemented(feature);
}

// Writes without a range check, so callers must have proved that the value fits. Negative values
// work because the pattern is two's complement: -1 for SMALLINT is all ones in 64 bits, and the 16
// / 8 = 2 low bytes are still -1.
CodResult putInteger(Out o, unsigned dstType, CodUint64 bits)
{
    // Little-endian: the low bytes of the 64-bit pattern are the narrower value.
    return put(o, &bits, bitsOf(dstType) / 8);
}

// The whole structure is copied in both forms, so its sign field must already be settled;
// storedForm clears the sign of a zero before it gets here.
CodResult putNumber(Out o, const CodNumber& n)
{
    return put(o, &n, sizeof(CodNumber));
}

// Builds a NUMBER from sign and magnitude. Callers derive the magnitude as 0 - uv in unsigned
// arithmetic, which also works for the smallest BIGINT: its magnitude 2^63 has no positive signed
// form, and negating it as a signed value would overflow.
CodNumber integerNumber(CodUint64 magnitude, bool negative)
{
    CodNumber n;
    codNumberFromUint64(&n, magnitude);
    // Set after the conversion from the magnitude, which knows nothing of a sign. Callers pass
    // negative only for values below zero, so zero gets sign 0.
    n.sign = negative ? 1 : 0;
    return n;
}

// Decimal digits of a signed value in charset, into area bytes of work stack or the buffer.
CodResult intText(const VariantEnv* env, Out o, CodInt64 value, bool isUnsigned, CodUint32 area, CodUint16 charset)
{
    CodChar* buf;
    CodUint32 cap;
    // room hands back the place to write and its capacity for whichever form is running, so the
    // code below does not need to tell them apart.
    if (room(env, o, area, &buf, &cap) != 0) {
        return -1;
    }
    // The test on cap also protects the subtraction below: with a capacity of 0, buf + cap - 1
    // would lie before the buffer.
    if (charset != UTF16 && cap > 1) {
        // Decimal digits are the same bytes in every other set. The writers' rule is kept (the
        // text and a byte spare must fit); when it does not fit, the writer below reports it.
        std::to_chars_result r;
        // A UBIGINT travels as its bit pattern in a signed variable, so 2^64 - 1 arrives as -1 and
        // has to be cast back before its digits are made.
        if (isUnsigned) {
            r = std::to_chars(buf, buf + cap - 1, static_cast<CodUint64>(value));
        } else if (value == static_cast<CodInt32>(value)) {
            r = std::to_chars(buf, buf + cap - 1, static_cast<CodInt32>(value));
        } else {
            r = std::to_chars(buf, buf + cap - 1, value);
        }
        // to_chars writes no terminator and reports lack of room through ec, so the length is the
        // distance to r.ptr. On failure nothing is returned here; the writer below starts again at
        // buf and produces the error.
        if (r.ec == std::errc()) {
            return done(o, buf, static_cast<CodUint32>(r.ptr - buf));
        }
    }
    // Reached for UTF-16, where each digit is wider than a byte, and for buffers too small for the
    // quick path.
    CodText t = {buf, 0, 0};
    CodResult r = isUnsigned ? codTextFromUint(static_cast<CodUint64>(value), &t, buf, cap, charset)
                             : codTextFromInt(value, &t, buf, cap, charset);
    if (r != 0) {
        return passOn();
    }
    // The text is taken from t rather than from buf, since the writer describes its result there.
    return done(o, t.str, t.len);
}

// A text of the session charset converted into the national one, maxLen bytes at most.
CodResult nationalOf(const VariantEnv* env, Out o, const CodText* text, CodUint32 area)
{
    // The stored-bytes form converts straight into the caller's buffer and ignores area, which is
    // why its callers may pass 0. The value form needs area to be large enough for the converted
    // text.
    if (o.stored()) {
        CodUint32 len = 0;
        // A buffer of no bytes is reported as an overflow here, before the converter is asked to
        // write into it.
        if (o.cap() == 0) {
            return bufferOverflow();
        }
        if (codTextConvert(text, env->nCharset, reinterpret_cast<CodChar*>(o.out->data), o.cap(), &len,
                           env->charset) != 0) {
            return passOn();
        }
        // The size is set only after a successful conversion, so a failed one leaves the caller's
        // size untouched.
        o.out->size = len;
        return 0;
    }
    CodChar* buf;
    // The block comes from the work stack because the result has to outlive this call; a local
    // array would be gone when the caller reads the text.
    if (pushBlock(env, area, &buf) != 0) {
        return -1;
    }
    CodText nt = {buf, 0, 0};
    // area serves twice, as the size of the block and as the limit of the conversion, so the
    // converted text cannot run past what was pushed.
    if (codText2NText(text, env->charset, &nt, env->nCharset, area) != 0) {
        return passOn();
    }
    return done(o, nt.str, nt.len);
}

// A text as a temporary in-row CLOB (session charset) or NCLOB (national charset).
CodResult lobOf(const VariantEnv* env, Out o, const CodChar* str, CodUint32 len, bool national)
{
    // Writes through o.v only, which is null in the stored-bytes form. Each caller therefore
    // refuses that form before it gets here.
    if (national) {
        return inRowLob(env, str, len, false, charWidth(env->nCharset), o.v);
    }
    return inRowLob(env, str, len, true, 1, o.v);
}

// ---- integer and BOOL sources ----

// Integer to integer: widening copies, narrowing and sign changes are checked.
template <unsigned S, unsigned D>
CodResult intToInt(Out o, CodInt64 sv, CodUint64 uv)
{
    // The widths are compile-time constants, so widening within one signedness compiles to a plain
    // copy, and the other pairs keep only the comparisons that can fail.
    constexpr unsigned sb = bitsOf(S);
    constexpr unsigned db = bitsOf(D);
    constexpr unsigned di = widthIdx(D);
    if constexpr (isSigned(S)) {
        if constexpr (isSigned(D)) {
            if constexpr (db < sb) {
                // Largest value of the target; the smallest is written as -hi - 1. For INTEGER to
                // TINYINT hi is 127, so 128 is too large and -129 too small, while -128 passes.
                constexpr CodInt64 hi = (CodInt64{1} << (db - 1)) - 1;
                if (sv > hi) {
                    return tooLarge(kSignedName[di]);
                }
                if (sv < -hi - 1) {
                    return tooSmall(kSignedName[di]);
                }
            }
        } else if constexpr (db >= sb) {
            // A target at least as wide holds every non-negative source value, so only the sign
            // can fail. The error depends on the form: numeric overflow for values; for stored
            // bytes "less than" from 8 and 16 bit sources and "larger than" from 32 and 64 bit
            // ones.
            if (sv < 0) {
                if (!o.stored()) {
                    return numericOverflow();
                }
                return sb <= 16 ? tooSmall(kUnsignedName[di]) : tooLarge(kUnsignedName[di]);
            }
        } else {
            // Masking to the source width lets one comparison catch both ends. SMALLINT -1 becomes
            // 65535, above the UTINYINT limit of 255, and so does every other negative, since its
            // top bit alone exceeds the narrower range. The 64-bit mask is spelled out because
            // shifting by 64 is undefined.
            constexpr CodUint64 srcMask = sb == 64 ? ~CodUint64{0} : (CodUint64{1} << sb) - 1;
            constexpr CodUint64 hi = (CodUint64{1} << db) - 1;
            if ((static_cast<CodUint64>(sv) & srcMask) > hi) {
                return o.stored() ? tooLarge(kUnsignedName[di]) : numericOverflow();
            }
        }
        // Widening a negative value needs no extra step: sv is already sign-extended to 64 bits,
        // so the low bytes are right for any signed width.
        return putInteger(o, D, static_cast<CodUint64>(sv));
    } else {
        // An unsigned source cannot be too small, so only the upper limit is tested, and equal
        // widths need the test too: UTINYINT 200 does not fit TINYINT, whose limit is 127.
        if constexpr (isSigned(D)) {
            if constexpr (db <= sb) {
                constexpr CodUint64 hi = (CodUint64{1} << (db - 1)) - 1;
                if (uv > hi) {
                    return tooLarge(kSignedName[di]);
                }
            }
        } else if constexpr (db < sb) {
            // Unsigned narrowing, for example 255 for UTINYINT. The strict comparison lets the
            // limit itself pass.
            constexpr CodUint64 hi = (CodUint64{1} << db) - 1;
            if (uv > hi) {
                // The forms report the same failure differently. Stored bytes name the unsigned
                // type; values name the signed type of that width, except USMALLINT to UTINYINT,
                // which gives numeric overflow. UINTEGER 300 to UTINYINT is thus "TINYINT
                // UNSIGNED" in one form and "TINYINT" in the other.
                if (o.stored()) {
                    return tooLarge(kUnsignedName[di]);
                }
                if constexpr (S == DTYPE_USMALLINT && D == DTYPE_UTINYINT) {
                    return numericOverflow();
                }
                return tooLarge(kSignedName[di]);
            }
        }
        return putInteger(o, D, uv);
    }
}

// The source's value, read by its type known at compile time (UBIGINT as its bit pattern).
template <unsigned S>
CodInt64 signedOf(const Variant* v)
{
    // Any non-zero boolean byte becomes 1 here, so numeric targets receive only 0 or 1.
    if constexpr (S == DTYPE_BOOL) {
        return v->vBool != 0 ? 1 : 0;
    } else if constexpr (S == DTYPE_TINYINT) {
        return v->vInt8;
    } else if constexpr (S == DTYPE_SMALLINT) {
        return v->vInt16;
    } else if constexpr (S == DTYPE_INTEGER) {
        return v->vInt32;
    } else if constexpr (S == DTYPE_UTINYINT) {
        // The narrower unsigned types are zero-extended and stay non-negative in 64 bits; only a
        // UBIGINT can come out below zero, which is why callers look at the type before trusting
        // the sign.
        return v->vUint8;
    } else if constexpr (S == DTYPE_USMALLINT) {
        return v->vUint16;
    } else if constexpr (S == DTYPE_UINTEGER) {
        return v->vUint32;
    } else {
        return v->vInt64;
    }
}

// Bytes of the value form's text block: the widest text of the type, with its terminator.
constexpr CodUint32 textArea(unsigned s, bool national)
{
    // National sizes allow two bytes a character plus a two-byte terminator, rounded up. "-128"
    // needs 4 * 2 + 2 = 10 and gets 12, "-32768" needs 14 and gets 16, and the 20 characters of
    // the smallest BIGINT need 42 and get 48.
    if (national) {
        return s == DTYPE_TINYINT ? 12 : s == DTYPE_SMALLINT ? 16 : s == DTYPE_INTEGER ? 32 : 48;
    }
    // Sizes for digits of one byte: "-32768" with its terminator takes 7 of 8, "-2147483648" takes
    // 12 of 16, and the smallest BIGINT takes 21 of 24.
    switch (s) {
        case DTYPE_TINYINT:
        case DTYPE_UTINYINT:
        case DTYPE_SMALLINT:
        case DTYPE_USMALLINT:
            return 8;
        case DTYPE_INTEGER:
        case DTYPE_UINTEGER:
            return 16;
        case DTYPE_UBIGINT:
            return 48;
        default:
            return 24;
    }
}

// Converts a BOOL or integer source to target D. The value is read once and kept in two views,
// signed sv and unsigned uv of the same bits; each branch picks the view that is right for its
// source type.
template <unsigned S, unsigned D>
CodResult fromInteger(const VariantEnv* env, const Variant* src, Out o)
{
    CodInt64 sv = signedOf<S>(src);
    CodUint64 uv = static_cast<CodUint64>(sv);
    // A UBIGINT of 2^63 or more has a negative sv, so the sign is believed only when the source
    // type is not unsigned.
    constexpr bool isUnsignedSrc = S != DTYPE_BOOL && !isSigned(S);
    bool negative = !isUnsignedSrc && sv < 0;
    if constexpr (D == DTYPE_BOOL) {
        // Stored integers are read as a boolean's byte image: only 1 is TRUE there (2 and -1
        // are FALSE), while a value is TRUE whenever it is not zero.
        CodUint8 b = (o.stored() ? sv == 1 : sv != 0) ? 1 : 0;
        return put(o, &b, 1);
    } else if constexpr (isInt(D)) {
        // BOOL needs no range check because 0 and 1 fit every integer type. Only its stored form
        // to an unsigned target is refused.
        if constexpr (S == DTYPE_BOOL) {
            if (o.stored() && !isSigned(D)) {
                return notImplementedOf("byte convert bool to unsigned ", kByteUnsignedWord[widthIdx(D)]);
            }
            return putInteger(o, D, uv);
        } else {
            return intToInt<S, D>(o, sv, uv);
        }
    } else if constexpr (D == DTYPE_FLOAT) {
        // Unsigned sources convert from uv; taken from sv, a UBIGINT of 2^64 - 1 would become -1.
        // The DOUBLE branch follows the same rule.
        CodFloat f = isUnsignedSrc ? static_cast<CodFloat>(uv) : static_cast<CodFloat>(sv);
        return put(o, &f, sizeof(f));
    } else if constexpr (D == DTYPE_DOUBLE) {
        CodDouble f = isUnsignedSrc ? static_cast<CodDouble>(uv) : static_cast<CodDouble>(sv);
        return put(o, &f, sizeof(f));
    } else if constexpr (D == DTYPE_NUMBER) {
        // The magnitude is formed in unsigned arithmetic for the reason given at integerNumber: -5
        // becomes 5 with the negative flag, and the smallest BIGINT becomes 2^63.
        return putNumber(o, integerNumber(negative ? 0 - uv : uv, negative));
    } else if constexpr (D == DTYPE_BIT) {
        // The 64-bit pattern goes to putBits as it is, so a negative value is passed sign-extended
        // to all 64 bits whatever the width of its source.
        return putBits(env, o, uv);
    } else if constexpr (S == DTYPE_BOOL) {
        // "true" or "false"
        CodChar word[8];
        CodText t = {word, 0, 0};
        codBoolToBoolText(src->vBool != 0 ? COD_TRUE : COD_FALSE, &t);
        // The word is made in the session charset and converted afterwards for NVARCHAR. The area
        // of 10 is "false", five characters, at two bytes each.
        if constexpr (D == DTYPE_NVARCHAR) {
            return nationalOf(env, o, &t, 10);
        } else {
            return copyText(env, o, t.str, t.len);
        }
    } else if constexpr (D == DTYPE_VARCHAR) {
        return intText(env, o, sv, isUnsignedSrc, textArea(S, false), env->charset);
    } else if constexpr (D == DTYPE_NVARCHAR) {
        // Signedness is fixed to signed because the table pairs only signed integers with
        // NVARCHAR. A row for an unsigned source would have to pass isUnsignedSrc here, or large
        // UBIGINT values would print with a minus.
        return intText(env, o, sv, false, textArea(S, true), env->nCharset);
    } else {
        static_assert(D == DTYPE_CLOB || D == DTYPE_NCLOB);
        // Refused before any text is made, since lobOf can deliver only into a Variant.
        if (o.stored()) {
            return notImplementedOf("converting ", S == DTYPE_TINYINT    ? "tinyint bytes to clob"
                                                   : S == DTYPE_SMALLINT ? "smallint bytes to clob"
                                                   : S == DTYPE_INTEGER  ? "integer bytes to clob"
                                                                         : "bigint bytes to clob");
        }
        constexpr bool national = D == DTYPE_NCLOB;
        // Sized for the national case. The limit passed to the writer is 24 for the session
        // charset and 48 for the national one, matching the BIGINT entries of textArea, the widest
        // signed type that reaches this branch.
        CodChar buf[48];
        CodText t = {buf, 0, 0};
        if (codTextFromInt(sv, &t, buf, national ? 48 : 24, national ? env->nCharset : env->charset) != 0) {
            return passOn();
        }
        return lobOf(env, o, t.str, t.len, national);
    }
}

// ---- FLOAT and DOUBLE sources ----

constexpr double pow2(unsigned n)
{
    // Doubling keeps the result exact, as powers of two in this range are represented exactly in a
    // double.
    double v = 1.0;
    for (unsigned i = 0; i < n; i++) {
        v *= 2.0;
    }
    return v;
}

// NaN, then the target's range, on a value already made integral.
template <unsigned D>
CodResult checkFloatFitRange(double r)
{
    // hi is the first value that no longer fits, so it is compared with >=. The largest BIGINT,
    // 2^63 - 1, has no exact double and would round up to 2^63, while 2^63 itself is exact. For
    // INTEGER hi is 2147483648 and lo is -2147483648.
    constexpr unsigned n = bitsOf(D);
    constexpr double hi = isSigned(D) ? pow2(n - 1) : pow2(n);
    constexpr double lo = isSigned(D) ? -pow2(n - 1) : 0.0;
    // Has to come first: each comparison with NaN is false, so a NaN would pass both range tests
    // and reach a cast whose result is undefined. Infinities need no test of their own, the range
    // checks stop them.
    if (std::isnan(r)) {
        return typeConvError("not a valid number");
    }
    if (r >= hi) {
        return tooLarge(kLowerName[D - DTYPE_TINYINT]);
    }
    // For unsigned targets lo is 0.0, and negative zero is not below it. A value of -0.4 that was
    // rounded or cut to -0.0 therefore passes and is stored as 0.
    if (r < lo) {
        return tooSmall(kLowerName[D - DTYPE_TINYINT]);
    }
    return 0;
}

// Expects a value already made integral by the caller, who decides between rounding and cutting.
// The range is tested on that result, not on the original value.
template <unsigned D>
CodResult floatToInt(Out o, double r)
{
    if (checkFloatFitRange<D>(r) != 0) {
        return -1;
    }
    // A negative double must go through the signed type, because casting it directly to an
    // unsigned one is undefined. Unsigned targets are cast directly, since values from 2^63 up to
    // 2^64 would not fit the signed type.
    CodUint64 bits = isSigned(D) ? static_cast<CodUint64>(static_cast<CodInt64>(r)) : static_cast<CodUint64>(r);
    return putInteger(o, D, bits);
}

// Bytes a character of the sized number texts takes in the charset.
constexpr CodUint32 sciUnit(CodUint16 charset)
{
    return charset == UTF16 ? 2 : 1;
}

}  // namespace

// Used by the NUMBER to VARCHAR cell in its stored-bytes form and callable from outside. A room of
// 21 bytes gives a width of 20 characters in a set with one-byte digits and (21 - 1) / 2 = 10 in
// UTF-16. The length is set only on success.
CodResult varNumberIntoRoom(const CodNumber* n, CodUint16 charset, CodChar* out, CodUint32 room, CodUint32* len)
{
    // The width counts characters: UTF-16 text takes two bytes of the room for each.
    const CodUint32 width = room < 2 ? 0 : (room - 1) / sciUnit(charset);
    // Covers rooms of 0 and 1, where room - 1 must not be used as a width, and a UTF-16 room of 2,
    // where (2 - 1) / 2 leaves no whole character.
    if (width == 0) {
        return bufferOverflow();
    }
    // The descriptor points at the caller's memory, so the formatter writes the digits there
    // directly and no copy is needed.
    CodText t = {out, 0, 0};
    if (codNumber2TextSciFormat(n, &t, width, COD_FALSE, charset) != 0) {
        return passOn();
    }
    *len = t.len;
    return 0;
}

namespace {

// The FLOAT and DOUBLE widths are the text areas for the session charset in the value form, and
// the base from which the national and LOB sizes are derived.
constexpr CodUint32 kFloatTextWidth = 24;
constexpr CodUint32 kDoubleTextWidth = 32;
// Twice the FLOAT width, a fixed size, whereas the DOUBLE area is computed from the national
// charset's character width.
constexpr CodUint32 kFloatNTextArea = 48;

// Each type goes to its own formatter with its original value. A FLOAT is not widened first,
// because the widened double of 0.1 carries further digits that were never part of the FLOAT.
CodUint32 sciText(unsigned s, const Variant* src, CodChar* buf, CodUint32 cap, CodUint16 charset)
{
    return s == DTYPE_FLOAT ? varConvSciFormatFloat(buf, cap, src->vFloat, charset)
                            : varConvSciFormatDouble(buf, cap, src->vDouble, charset);
}

// Converts FLOAT and DOUBLE. Arithmetic runs on a double, which holds each FLOAT exactly; steps
// that depend on the source's own precision go back to src.
template <unsigned S, unsigned D>
CodResult fromBinFloat(const VariantEnv* env, const Variant* src, Out o)
{
    double v = S == DTYPE_FLOAT ? static_cast<double>(src->vFloat) : src->vDouble;
    if constexpr (isInt(D)) {
        // The two forms make the value integral differently: stored bytes are cut toward zero,
        // values are rounded with halves away from zero. 2.5 gives 2 and 3, and 127.5 to TINYINT
        // is 127 as stored bytes but too large as a value, because it rounds to 128 before the
        // range check.
        if (o.stored()) {
            return floatToInt<D>(o, std::trunc(v));
        }
        return floatToInt<D>(o, S == DTYPE_FLOAT ? static_cast<double>(roundf(src->vFloat)) : std::round(v));
    } else if constexpr (D == DTYPE_FLOAT) {
        CodFloat f = static_cast<CodFloat>(v);
        return put(o, &f, sizeof(f));
    } else if constexpr (D == DTYPE_DOUBLE) {
        return put(o, &v, sizeof(v));
    } else if constexpr (D == DTYPE_NUMBER) {
        CodNumber n;
        // The FLOAT converter receives the original vFloat and not v, so that it works from the
        // precision of the source type.
        CodResult r = S == DTYPE_FLOAT ? codNumberFromFloat(&n, src->vFloat) : codNumberFromDouble(&n, v);
        if (r != 0) {
            return passOn();
        }
        return putNumber(o, n);
    } else if constexpr (D == DTYPE_VARCHAR || D == DTYPE_NVARCHAR) {
        constexpr bool national = D == DTYPE_NVARCHAR;
        CodUint16 charset = national ? env->nCharset : env->charset;
        CodUint32 width = S == DTYPE_FLOAT ? kFloatTextWidth : kDoubleTextWidth;
        CodChar* buf;
        CodUint32 cap;
        // National text gets room for its width in characters: 48 bytes for FLOAT, the widest
        // character times 32 for DOUBLE, so that a two-byte set keeps every digit.
        CodUint32 area = width;
        // For a two-byte national set the DOUBLE area is 32 * 2 = 64 bytes. These areas matter to
        // the value form; the stored form is bounded by the caller's buffer.
        if (national) {
            area = S == DTYPE_FLOAT ? kFloatNTextArea : width * charWidth(charset);
        }
        if (room(env, o, area, &buf, &cap) != 0) {
            return -1;
        }
        CodUint32 len = sciText(S, src, buf, cap, charset);
        // The formatter signals failure through this marker instead of a length, so it has to be
        // tested before len is used.
        if (len == VAR_SCI_FORMAT_FAILED) {
            return typeConvError("type size is too small");
        }
        return done(o, buf, len);
    } else {
        static_assert(D == DTYPE_CLOB || D == DTYPE_NCLOB);
        constexpr bool national = D == DTYPE_NCLOB;
        // The refusal texts are spelled out one by one because their wording is not uniform: FLOAT
        // to NCLOB begins with "convert", the other three with "converting".
        if (o.stored()) {
            return notImplemented(S == DTYPE_FLOAT ? (national ? "convert float bytes to nclob"
                                                               : "converting float bytes to clob")
                                                   : (national ? "converting double bytes to nclob"
                                                               : "converting double bytes to clob"));
        }
        // Doubled for NCLOB to allow two bytes a character: 48 bytes for FLOAT and 64 for DOUBLE.
        constexpr CodUint32 width = (S == DTYPE_FLOAT ? kFloatTextWidth : kDoubleTextWidth) * (national ? 2 : 1);
        CodChar buf[width];
        CodUint32 len = sciText(S, src, buf, width, national ? env->nCharset : env->charset);
        // The length is also held against the array size, so lobOf is not handed more bytes than
        // buf contains. The two source types then raise different errors for the same failure.
        if (len == VAR_SCI_FORMAT_FAILED || len > width) {
            if (S == DTYPE_FLOAT) {
                COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "error in convertion from float to clob");
                return -1;
            }
            return typeConvError("type size is too small");
        }
        return lobOf(env, o, buf, len, national);
    }
}

// ---- NUMBER sources ----

constexpr CodUint32 kNumberTextArea = 40;
// Upper limit, in bytes of session charset text, for the intermediate text of the stored NUMBER to
// NVARCHAR conversion. The array there has one byte more, for the spare byte.
constexpr CodUint32 kNumberLocalText = 64;

bool isZero(const CodNumber& n)
{
    // Looks at the two 64-bit halves of the value and not at the sign, so a zero that carries a
    // sign still counts as zero. The BOOL target and the sign cleanup in storedForm rely on that.
    return n.value.item64[0] == 0 && n.value.item64[1] == 0;
}

// Formats with a fixed limit of kNumberTextArea and no size argument, so each buffer passed in
// must hold at least 40 bytes.
CodResult numberText(const CodNumber* n, CodChar* buf, CodText* t)
{
    *t = {buf, 0, 0};
    return codNumber2Text(n, nullptr, nullptr, t, kNumberTextArea) != 0 ? passOn() : 0;
}

// Narrowing is a template argument, so one body serves the signed, unsigned and floating targets.
// Range errors come from that function and are passed on; nothing is written to the destination
// unless it succeeds.
template <typename T, CodResult (*Narrow)(const CodNumber*, T*)>
CodResult narrowNumber(Out o, const CodNumber* n)
{
    T value;
    if (Narrow(n, &value) != 0) {
        return passOn();
    }
    return put(o, &value, sizeof(T));
}

// Converts NUMBER to target D. The value is not rounded or checked here: integer and floating
// targets leave that to the number library, and text targets choose a formatter by form.
template <unsigned D>
CodResult fromNumber(const VariantEnv* env, const Variant* src, Out o)
{
    const CodNumber* n = &src->vNumber;
    if constexpr (D == DTYPE_BOOL) {
        CodUint8 b = isZero(*n) ? 0 : 1;
        return put(o, &b, 1);
    } else if constexpr (D == DTYPE_TINYINT) {
        return narrowNumber<CodInt8, codNumberToInt8>(o, n);
    } else if constexpr (D == DTYPE_SMALLINT) {
        return narrowNumber<CodInt16, codNumberToInt16>(o, n);
    } else if constexpr (D == DTYPE_INTEGER) {
        return narrowNumber<CodInt32, codNumberToInt32>(o, n);
    } else if constexpr (D == DTYPE_BIGINT) {
        return narrowNumber<CodInt64, codNumberToInt64>(o, n);
    } else if constexpr (isInt(D)) {
        // The signed integer targets were handled above in both forms; the unsigned ones exist
        // only in the value form.
        if (o.stored()) {
            return notImplementedOf("byte convert number to unsigned ", kByteUnsignedWord[widthIdx(D)]);
        }
        if constexpr (D == DTYPE_UTINYINT) {
            return narrowNumber<CodUint8, codNumberToUint8>(o, n);
        } else if constexpr (D == DTYPE_USMALLINT) {
            return narrowNumber<CodUint16, codNumberToUint16>(o, n);
        } else if constexpr (D == DTYPE_UINTEGER) {
            return narrowNumber<CodUint32, codNumberToUint32>(o, n);
        } else {
            return narrowNumber<CodUint64, codNumberToUint64>(o, n);
        }
    } else if constexpr (D == DTYPE_FLOAT) {
        return narrowNumber<CodFloat, codNumberToFloat>(o, n);
    } else if constexpr (D == DTYPE_DOUBLE) {
        return narrowNumber<CodDouble, codNumberToDouble>(o, n);
    } else if constexpr (D == DTYPE_NUMBER) {
        return putNumber(o, *n);
    } else if constexpr (D == DTYPE_BIT) {
        CodInt64 v;
        // The fraction is dropped before the bits are taken. When the value does not fit 64 bits,
        // the stored form keeps the library's error and the value form replaces it.
        if (codNumberToInt64Truncate(n, &v) != 0) {
            if (o.stored()) {
                return passOn();
            }
            // The library's error is cleared first, so that the BIT range error is the one the
            // caller finds.
            codCleanCurError();
            COD_RAISE(ERR_CMM_EXCEEDING_BIT_RANGE, "value exceeding bit range allowed");
            return -1;
        }
        // A negative value keeps its two's complement pattern, as with integer sources.
        return putBits(env, o, static_cast<CodUint64>(v));
    } else if constexpr (D == DTYPE_VARCHAR) {
        // The forms use different formatters. Stored bytes are fitted to the width the caller's
        // buffer allows, values get the plain text within a 40-byte work-stack block.
        if (o.stored()) {
            CodChar* out = reinterpret_cast<CodChar*>(o.out->data);
            CodUint32 len;
            if (varNumberIntoRoom(n, env->charset, out, o.cap(), &len) != 0) {
                return -1;
            }
            return done(o, out, len);
        }
        CodChar* buf;
        if (pushBlock(env, kNumberTextArea, &buf) != 0) {
            return -1;
        }
        CodText t;
        if (numberText(n, buf, &t) != 0) {
            return -1;
        }
        return done(o, t.str, t.len);
    } else if constexpr (D == DTYPE_NVARCHAR) {
        // Both forms write the digits here in the session charset first and let nationalOf convert
        // them, so the width is counted in session characters.
        CodChar local[kNumberLocalText + 1];
        CodText t = {local, 0, 0};
        if (o.stored()) {
            const CodUint32 unit = sciUnit(env->charset);
            // With a capacity of 0 the subtraction wraps to a huge number and the minimum gives
            // 64. That does no harm because the capacity is tested below, before width is used. A
            // capacity of 21 gives 20 bytes, hence 20 characters, or 10 when the session charset
            // is UTF-16.
            CodUint32 width = o.cap() - 1 < kNumberLocalText ? o.cap() - 1 : kNumberLocalText;
            width /= unit;
            if (o.cap() < 2 || width == 0) {
                return bufferOverflow();
            }
            if (codNumber2TextSciFormat(n, &t, width, COD_FALSE, env->charset) != 0) {
                return passOn();
            }
            // The width bounded only the session text. The national text may need more bytes, and
            // nationalOf holds it to the real capacity of the buffer.
            return nationalOf(env, o, &t, 0);
        }
        if (numberText(n, local, &t) != 0) {
            return -1;
        }
        // Two bytes for each byte of session text, rounded up to a multiple of 4: a length of 5
        // gives (10 + 3) / 4 * 4 = 12.
        return nationalOf(env, o, &t, (2 * t.len + 3) / 4 * 4);
    } else {
        static_assert(D == DTYPE_CLOB || D == DTYPE_NCLOB);
        constexpr bool national = D == DTYPE_NCLOB;
        if (o.stored()) {
            return notImplemented(national ? "converting number bytes to nclob" : "converting number bytes to clob");
        }
        // Exactly the limit numberText formats with.
        CodChar buf[kNumberTextArea];
        CodText t;
        if (numberText(n, buf, &t) != 0) {
            return -1;
        }
        if constexpr (!national) {
            return lobOf(env, o, t.str, t.len, false);
        } else {
            // The conversion below may write 80 bytes, two for each of the 40 that numberText
            // allows, and the array keeps 4 beyond that.
            CodChar wide[84];
            CodText nt = {wide, 0, 0};
            if (codText2NText(&t, env->charset, &nt, env->nCharset, 80) != 0) {
                return passOn();
            }
            return lobOf(env, o, nt.str, nt.len, true);
        }
    }
}

// ---- BIT sources ----

constexpr CodUint32 kBitDecimalArea = 24;

// Reads the bytes as a 64-bit integer and returns the pattern as signed, so a value with its top
// bit set is negative in the numeric and decimal text conversions that use it.
CodInt64 bitValue(const Variant* src)
{
    // copied field by field: the value area is only 4-aligned
    const CodBytes bits{src->vBits.data, src->vBits.size, 0};
    CodUint64 u = 0;
    codBytesToInteger(&bits, &u);
    return static_cast<CodInt64>(u);
}

// Binary digits of at most the first 8 bytes (those that make the value).
CodUint32 bitBinText(const Variant* src, CodChar* buf64)
{
    // A copy of the descriptor, so shortening it leaves the source's size alone. Eight bytes give
    // at most 64 digits, which is what callers must provide.
    CodBytes view = src->vBits;
    if (view.size > 8) {
        view.size = 8;
    }
    CodText t = {buf64, 0, 0};
    codBytesToBinText(&view, &t);
    return t.len;
}

// Range check for a BIT value, which arrives as a signed 64-bit number whatever the target. Both
// forms give the same errors here, unlike intToInt.
template <unsigned D>
CodResult bitToInt(Out o, CodInt64 v)
{
    constexpr unsigned di = widthIdx(D);
    if constexpr (isSigned(D)) {
        if constexpr (D != DTYPE_BIGINT) {
            constexpr CodInt64 hi = (CodInt64{1} << (bitsOf(D) - 1)) - 1;
            if (v > hi) {
                return tooLarge(kSignedName[di]);
            }
            if (v < -hi - 1) {
                return tooSmall(kSignedName[di]);
            }
        }
    } else {
        // UBIGINT is left out because its limit would need a shift by 64. For UINTEGER hi is 2^32
        // - 1, which the signed type holds.
        if constexpr (D != DTYPE_UBIGINT) {
            constexpr CodInt64 hi = (CodInt64{1} << bitsOf(D)) - 1;
            if (v > hi) {
                return tooLarge(kUnsignedName[di]);
            }
        }
        // Applies to UBIGINT as well: a BIT whose 64-bit pattern has the top bit set is read as
        // negative and refused as too small.
        if (v < 0) {
            return tooSmall(kUnsignedName[di]);
        }
    }
    return putInteger(o, D, static_cast<CodUint64>(v));
}

// Converts BIT to target D. My changes one case only, VARCHAR in the stored-bytes form; the other
// branches ignore it.
template <unsigned D, bool My>
CodResult fromBit(const VariantEnv* env, const Variant* src, Out o)
{
    CodInt64 v = bitValue(src);
    if constexpr (D == DTYPE_BOOL) {
        CodUint8 b = 0;
        // Looks at the bytes themselves and not at v, which covers no more than 64 bits. A long
        // BIT with a single set bit anywhere is TRUE, and an empty one is FALSE.
        for (CodUint32 i = 0; i < src->vBits.size; i++) {
            b |= src->vBits.data[i] != 0 ? 1 : 0;
        }
        return put(o, &b, 1);
    } else if constexpr (isInt(D)) {
        return bitToInt<D>(o, v);
    } else if constexpr (D == DTYPE_NUMBER) {
        CodUint64 u = static_cast<CodUint64>(v);
        // Same sign and magnitude split as for integers: a pattern of 64 ones is -1, so the
        // magnitude is 1 and the sign is negative.
        return putNumber(o, integerNumber(v < 0 ? 0 - u : u, v < 0));
    } else if constexpr (D == DTYPE_DOUBLE) {
        CodDouble d = static_cast<CodDouble>(v);
        return put(o, &d, sizeof(d));
    } else if constexpr (D == DTYPE_BIT) {
        if (o.stored()) {
            // The stored copy is cut to the buffer and reports no error: 10 bytes into a buffer of
            // 8 store the first 8.
            CodUint32 n = src->vBits.size < o.cap() ? src->vBits.size : o.cap();
            // An empty BIT may come without a data pointer, and memcpy must not be given a null
            // one even for a length of 0. The value form below has the same guard.
            if (n != 0) {
                memcpy(o.out->data, src->vBits.data, n);
            }
            o.out->size = n;
            return 0;
        }
        CodChar* block;
        // Rounded up to a multiple of 4: 5 bytes take a block of 8. The result gets its own copy
        // and does not point into the source.
        if (pushBlock(env, (src->vBits.size + 3) / 4 * 4, &block) != 0) {
            return -1;
        }
        if (src->vBits.size != 0) {
            memcpy(block, src->vBits.data, src->vBits.size);
        }
        o.v->vBits.data = reinterpret_cast<CodUint8*>(block);
        o.v->vBits.size = src->vBits.size;
        return 0;
    } else if constexpr (D == DTYPE_VARCHAR) {
        // The value form prints the number in decimal, so a BIT worth 5 becomes "5". The stored
        // form does not: it gives the raw bytes when My is set and binary digits otherwise.
        if (!o.stored()) {
            return intText(env, o, v, false, kBitDecimalArea, env->charset);
        }
        if constexpr (My) {
            return copyText(env, o, reinterpret_cast<const CodChar*>(src->vBits.data), src->vBits.size);
        } else {
            // 64 is the most bitBinText can write, one digit for each bit of 8 bytes.
            CodChar digits[64];
            return copyText(env, o, digits, bitBinText(src, digits));
        }
    } else if constexpr (D == DTYPE_NVARCHAR) {
        CodChar local[kBitDecimalArea];
        CodText t = {local, 0, 0};
        // The same split as for VARCHAR, binary digits for stored bytes and decimal for values,
        // but My plays no part. The text is made first and then converted to the national charset.
        if (o.stored()) {
            CodChar digits[64];
            t = {digits, bitBinText(src, digits), 0};
            return nationalOf(env, o, &t, 0);
        }
        if (codTextFromInt(v, &t, local, sizeof(local), env->charset) != 0) {
            return passOn();
        }
        // Twice the decimal buffer, 48 bytes, so each byte of the session text may become two.
        return nationalOf(env, o, &t, 2 * kBitDecimalArea);
    } else if constexpr (D == DTYPE_RAW) {
        // RAW receives the decimal text of the value in both forms, not the bytes of the BIT.
        return intText(env, o, v, false, kBitDecimalArea, env->charset);
    } else {
        static_assert(D == DTYPE_BLOB);
        if (o.stored()) {
            return notImplemented("converting raw bytes to blob");
        }
        // The bytes are relabelled as RAW in a temporary Variant so that the RAW to BLOB converter
        // can do the work. It takes a value destination, hence the refusal of the stored form
        // above.
        Variant raw{};
        raw.type = DTYPE_RAW;
        raw.vBytes = src->vBits;
        return varMyConvRawBlob(env, &raw, o.v);
    }
}

// ---- the two forms ----

template <unsigned S, unsigned D, bool My>
CodResult convert(const VariantEnv* env, const Variant* src, Out o)
{
    // Picks the core by source family at compile time. BOOL and the integers share the last
    // branch, and My is handed on to BIT sources only.
    if constexpr (S == DTYPE_BIT) {
        return fromBit<D, My>(env, src, o);
    } else if constexpr (S == DTYPE_NUMBER) {
        return fromNumber<D>(env, src, o);
    } else if constexpr (S == DTYPE_FLOAT || S == DTYPE_DOUBLE) {
        return fromBinFloat<S, D>(env, src, o);
    } else {
        return fromInteger<S, D>(env, src, o);
    }
}

// Direct route for integer values to NUMBER, with the same sign and magnitude split as fromInteger
// but without going through an Out. It has no failure path.
template <unsigned S>
CodResult integerToNumber(const Variant* src, Variant* dst)
{
    CodInt64 sv = signedOf<S>(src);
    CodUint64 uv = static_cast<CodUint64>(sv);
    bool negative = isSigned(S) && sv < 0;
    varconv::hotIntegerNumber(negative ? 0 - uv : uv, negative, dst);
    return 0;
}

// Direct route for integer values to VARCHAR, used when the session charset is not UTF-16. It
// passes textArea along so that the block has the same size as on the general route.
template <unsigned S>
CodResult integerToText(const VariantEnv* env, const Variant* src, Variant* dst)
{
    if constexpr (S == DTYPE_INTEGER) {
        // Ties the size used by the INTEGER routine to textArea; changing one without the other
        // stops the build.
        static_assert(textArea(S, false) == varconv::kInt32TextArea);
        return varconv::hotInt32Text(env, src, dst);
    } else {
        CodInt64 sv = signedOf<S>(src);
        CodUint64 uv = static_cast<CodUint64>(sv);
        bool negative = isSigned(S) && sv < 0;
        CodUint64 mag = negative ? 0 - uv : uv;
        // Types of up to 32 bits pass a 32-bit magnitude, which selects the narrower arithmetic.
        // Nothing is lost: SMALLINT -32768 gives 32768, and the largest UINTEGER still fits.
        if constexpr (bitsOf(S) <= 32) {
            return varconv::hotIntegerText(env, static_cast<CodUint32>(mag), negative, textArea(S, false), dst);
        } else {
            return varconv::hotIntegerText(env, mag, negative, textArea(S, false), dst);
        }
    }
}

// Entry of each value cell. Frequent pairs leave early through the direct routines, the rest go to
// convert; both ways must give the same result, so a change to one core has to be made in the
// other as well.
template <unsigned S, unsigned D, bool My>
CodResult valueForm(const VariantEnv* env, const Variant* src, Variant* dst)
{
    if constexpr (S == DTYPE_INTEGER && D == DTYPE_BIGINT) {
        varconv::hotInt32Int64(src, dst);
        return 0;
    } else if constexpr (isInt(S) && D == DTYPE_NUMBER) {
        return integerToNumber<S>(src, dst);
    } else if constexpr (isInt(S) && D == DTYPE_VARCHAR) {
        // The charset is known only at run time, so this test cannot be part of the template. With
        // UTF-16 control falls through to convert and intText, whose writers take the charset.
        if (env->charset != UTF16) {
            return integerToText<S>(env, src, dst);
        }
    }
    // An Out with a Variant and no buffer selects the value form in the cores.
    return convert<S, D, My>(env, src, Out{dst, nullptr, 0});
}

// Entry of each stored-bytes cell. The stored source is turned into a Variant of type S, and the
// same cores then write into dst, limited by bufSize.
template <unsigned S, unsigned D, bool My>
CodResult storedForm(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    Variant v;
    // Nothing has been written to dst at this point, so a source that cannot be attached leaves
    // the target as it was.
    if (varconv::attachStored(S, src, &v) != 0) {
        return -1;
    }
    if constexpr (S == DTYPE_NUMBER) {
        // A stored zero may carry a sign. It is cleared here so that the copy to NUMBER and the
        // text conversions start from a plain zero.
        if (isZero(v.vNumber)) {
            v.vNumber.sign = 0;
        }
    }
    // Null in place of the Variant and a real dst select the stored-bytes form, with bufSize as
    // the capacity.
    return convert<S, D, My>(env, &v, Out{nullptr, dst, bufSize});
}

// The cell's own name decides the My flag at compile time: gMyConverterBitString has 'M' and 'y'
// in the second and third places, gConverterBitString has 'C'. Renaming a cell can therefore
// change what it does.
constexpr bool isMyCell(const char* name)
{
    return name[1] == 'M' && name[2] == 'y';
}

}  // namespace

// The macros from here to W_Blob turn the source and target words of the table into type codes, by
// pasting W_ in front of a word. A row with a word not listed here does not compile.
#define W_Bool DTYPE_BOOL
#define W_Int8 DTYPE_TINYINT
#define W_Int16 DTYPE_SMALLINT
#define W_Int32 DTYPE_INTEGER
#define W_Int64 DTYPE_BIGINT
#define W_Uint8 DTYPE_UTINYINT
#define W_Uint16 DTYPE_USMALLINT
#define W_Uint32 DTYPE_UINTEGER
#define W_Uint64 DTYPE_UBIGINT
#define W_Float DTYPE_FLOAT
#define W_Double DTYPE_DOUBLE
#define W_Number DTYPE_NUMBER
#define W_Bit DTYPE_BIT
#define W_String DTYPE_VARCHAR
#define W_NString DTYPE_NVARCHAR
#define W_Clob DTYPE_CLOB
#define W_NClob DTYPE_NCLOB
#define W_Raw DTYPE_RAW
#define W_Blob DTYPE_BLOB

// Turns one table row into two functions and the cell that holds them with its castDefault. The
// functions are thin, so each row amounts to one instantiation of valueForm and one of storedForm.
// A const object at namespace scope is local to its file in C++ unless an earlier declaration
// makes it extern, so a cell's visibility elsewhere rests on how the header declares it.
#define VAR_CONV_NUMBER_DEFINE(var, bytes, cell, s, d, castDef)                                     \
    CodResult var(const VariantEnv* env, const Variant* src, Variant* dst)                          \
    {                                                                                               \
        return valueForm<W_##s, W_##d, isMyCell(#cell)>(env, src, dst);                             \
    }                                                                                               \
    CodResult bytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)         \
    {                                                                                               \
        return storedForm<W_##s, W_##d, isMyCell(#cell)>(env, src, dst, bufSize);                   \
    }                                                                                               \
    const TypeConverter cell = {var, bytes, castDef};
// Pairs the table does not list are never instantiated, and several cores count on that. A new row
// whose target a core does not handle runs into the static_assert in its last branch.
VAR_CONV_NUMBER_CELLS(VAR_CONV_NUMBER_DEFINE)
#undef VAR_CONV_NUMBER_DEFINE

CodResult varConvFloatInt64Trunc(const VariantEnv* env, const Variant* src, Variant* dst)
{
    (void)env;
    // Cuts toward zero where the FLOAT to BIGINT cell rounds: 2.9 gives 2 here and 3 there, -2.9
    // gives -2 and -3. Widening to double first is exact and does not change the result.
    return floatToInt<DTYPE_BIGINT>(Out{dst, nullptr, 0}, std::trunc(static_cast<double>(src->vFloat)));
}

// The DOUBLE counterpart. NaN and out-of-range values fail in floatToInt exactly as they do for
// the cells.
CodResult varConvDoubleInt64Trunc(const VariantEnv* env, const Variant* src, Variant* dst)
{
    (void)env;
    return floatToInt<DTYPE_BIGINT>(Out{dst, nullptr, 0}, std::trunc(src->vDouble));
}

// Goes through a temporary BIT so that bitBinText can produce the digits. The limit of 8 bytes
// there never cuts anything, as a BIGINT has no more.
CodResult varConvInt64BinString(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodUint8 bytes[8];
    Variant bits{};
    bits.type = DTYPE_BIT;
    bits.vBits = {bytes, 0, 0};
    // Must run before the block is pushed, because it sets the size from which the block is
    // computed.
    codBytesFromInteger(&bits.vBits, static_cast<CodUint64>(src->vInt64));
    CodChar* block;
    // Eight digits for each byte and 4 bytes more: one byte takes 12, eight bytes take 68.
    if (pushBlock(env, 8 * bits.vBits.size + 4, &block) != 0) {
        return -1;
    }
    // Only the text pointer and length are set; the type of dst is left alone. The digits live on
    // the work stack, so they last as long as that block does.
    dst->vText.str = block;
    dst->vText.len = bitBinText(&bits, block);
    return 0;
}
