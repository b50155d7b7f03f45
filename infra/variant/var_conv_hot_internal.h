/*
 * var_conv_hot_internal.h
 *    The value forms of the pairs nearly every fetch and bind takes (INTEGER to BIGINT, NUMBER and
 *    VARCHAR, DATE to TIMESTAMP, VARCHAR to NUMBER), in line. Their cells and varConvert's direct
 *    path share them: the common conversions skip the table's indirect call, the results stay one.
 */
#ifndef VAR_CONV_HOT_INTERNAL_H
#define VAR_CONV_HOT_INTERNAL_H

#include "collection/oxi_stack.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_digit_pairs_internal.h"
#include "variant/var_conv_internal.h"

namespace varconv {

#define VAR_CONV_HOT inline __attribute__((always_inline))

// The decimal digits of u ending just before end, two at a time; the first digit is returned.
template <typename U>
VAR_CONV_HOT CodChar* digitsBack(CodChar* end, U u)
{
    while (u >= 100) {
        unsigned pair = static_cast<unsigned>(u % 100) * 2;
        u /= 100;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    }
    if (u >= 10) {
        unsigned pair = static_cast<unsigned>(u) * 2;
        *--end = kDigitPairs[pair + 1];
        *--end = kDigitPairs[pair];
    } else {
        *--end = static_cast<CodChar>('0' + u);
    }
    return end;
}

VAR_CONV_HOT void hotInt32Int64(const Variant* src, Variant* dst)
{
    dst->vInt64 = src->vInt32;
}

// An integer's NUMBER, field by field into the result: a record built aside and copied stalls
// on its load.
VAR_CONV_HOT void hotIntegerNumber(CodUint64 magnitude, bool negative, Variant* dst)
{
    CodNumber* n = &dst->vNumber;
    n->value.item64[0] = magnitude;
    n->value.item64[1] = 0;
    n->sign = negative ? 1 : 0;
    n->unused = 0;
    n->exp = 0;
}

// An integer's digits straight into a pushed block of area bytes, backwards from its end less a
// byte spare (the area always holds them): no text built aside, no copy. The block stays pushed;
// the caller pops it as it pops every converter's blocks.
template <typename U>
VAR_CONV_HOT CodResult hotIntegerText(const VariantEnv* env, U magnitude, bool negative, CodUint32 area,
                                      Variant* dst)
{
    CodPointer block;
    if (env->stack == nullptr || codStackPush(env->stack, area, &block) != 0) {
        return pushBlock(env, area, reinterpret_cast<CodChar**>(&block));  // its error
    }
    CodChar* end = static_cast<CodChar*>(block) + area - 1;
    CodChar* first = digitsBack(end, magnitude);
    if (negative) {
        *--first = '-';
    }
    dst->vText.str = first;
    dst->vText.len = static_cast<CodUint32>(end - first);
    return 0;
}

// INTEGER's text block: "-2147483648" and the spare fit.
constexpr CodUint32 kInt32TextArea = 16;

VAR_CONV_HOT CodResult hotInt32Text(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodInt32 v = src->vInt32;
    CodUint32 mag = v < 0 ? 0u - static_cast<CodUint32>(v) : static_cast<CodUint32>(v);
    return hotIntegerText(env, mag, v < 0, kInt32TextArea, dst);
}

// A DATE has no precision of its own: six digits when it holds a fraction, else none, as for a
// stored stamp. Left unset, the result would show whatever precision the destination held.
VAR_CONV_HOT CodUint8 hotDatePrecision(CodDate d)
{
    return d % 1000000 != 0 ? 6 : 0;
}

VAR_CONV_HOT void hotDateTimestamp(const Variant* src, Variant* dst)
{
    CodDate s = src->vDate;
    dst->vTimestamp.stamp = s;
    dst->vTimestamp.precision = hotDatePrecision(s);
}

// A text's NUMBER in charset, straight into out: a record read aside and copied stalls on its
// load. On an error out is undefined.
VAR_CONV_HOT CodResult hotTextNumber(const CodText* t, CodUint16 charset, CodNumber* out)
{
    if (codNumberFromText(t, nullptr, nullptr, out, charset) != 0) {
        return passOn();
    }
    return 0;
}

#undef VAR_CONV_HOT

}  // namespace varconv

#endif /* VAR_CONV_HOT_INTERNAL_H */
