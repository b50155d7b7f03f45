/*
 * oxi_number_text.cpp
 *    Decimal numbers to text: the full form and the width-limited (numwidth) form.
 *
 * The width form first rounds the number to what the width can show (codNumberScaleForSciFormat),
 * then chooses plain or scientific text and writes it directly into the caller's buffer. Digits
 * are rounded half up on the first digit left out; a carry that needs one more digit switches to
 * the 1.000E+XX form or to '#' fill.
 */
#include "number/oxi_number_text.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_digit_fmt.h"
#include "number/oxi_large_int_internal.h"
#include "string/oxi_charset.h"

using namespace zor::num;

namespace {

/* Room for the 39 digits of any coefficient and the NUL the writer puts behind them. */
constexpr CodUint32 kDigitBuf = 41;

/* The longest plain text the width form makes aside (longer ones take the general path). */
constexpr CodUint32 kPlainRoom = 64;

inline bool isZero(const CodNumber& n)
{
    return (n.value.item64[0] | n.value.item64[1]) == 0;
}

inline void put(CodText* out, CodChar c)
{
    out->str[out->len++] = c;
}

inline void putRun(CodText* out, const CodChar* s, CodUint32 n)
{
    std::memcpy(out->str + out->len, s, n);
    out->len += n;
}

inline void putRepeat(CodText* out, CodChar c, CodUint64 n)
{
    std::memset(out->str + out->len, c, n);
    out->len += static_cast<CodUint32>(n);
}

void fillHashes(CodText* out, CodUint32 width)
{
    out->len = 0;
    putRepeat(out, '#', width);
}

CodUint32 decimalDigits(CodUint64 v)
{
    CodUint32 d = 1;
    while (v >= 10) {
        v /= 10;
        d++;
    }
    return d;
}

/* |v| right-aligned in digits characters, padded with '0'. */
void putExponent(CodText* out, CodInt64 v, CodUint32 digits)
{
    CodUint64 a = v < 0 ? static_cast<CodUint64>(-v) : static_cast<CodUint64>(v);
    put(out, v < 0 ? '-' : '+');
    CodUint32 start = out->len;
    out->len += digits;
    for (CodUint32 i = digits; i > 0; i--) {
        out->str[start + i - 1] = static_cast<CodChar>('0' + a % 10);
        a /= 10;
    }
}

/* The exponent field: 2 digits, or 3 beyond +-99, or more when the value needs them. */
CodUint32 exponentDigits(CodInt64 v, CodUint32 least)
{
    CodUint32 d = decimalDigits(static_cast<CodUint64>(v < 0 ? -v : v));
    return d > least ? d : least;
}

void widenToUtf16(CodText* out)
{
    for (CodUint32 i = out->len; i > 0; i--) {
        out->str[2 * (i - 1)] = out->str[i - 1];
        out->str[2 * (i - 1) + 1] = 0;
    }
    out->len *= 2;
}

/* Plain or scientific text of the digits g (l of them, no trailing zeros when e < 0). */
void writeWidthForm(const CodChar* g, CodUint32 l, CodInt64 e, CodUint32 flagLen, CodUint32 w, bool force,
                    CodText* out)
{
    const CodInt64 f = flagLen;
    const CodInt64 i = l + e > 0 ? l + e : 0;
    const CodInt64 d = e < 0 ? -e : 0;
    CodText digits{const_cast<CodChar*>(g), l, 0};
    bool sci;
    if (force) {
        sci = true;
    } else if (i > 0 && f + i > w) {
        sci = w > 6;
    } else {
        sci = i == 0 && w > 6 && d > l + 4 && d + f + 1 > w;
    }
    out->len = 0;
    if (sci) {
        numberAsExpString(flagLen != 0, static_cast<CodInt32>(e), out, &digits, w);
        return;
    }
    if (e >= 0) {
        if (f + l + e > w) {
            if (w < f + 7) {
                fillHashes(out, w);
            } else {
                numberAsExpString(flagLen != 0, static_cast<CodInt32>(e), out, &digits, w);
            }
            return;
        }
        putRepeat(out, '-', flagLen);
        putRun(out, g, l);
        putRepeat(out, '0', static_cast<CodUint64>(e));
        return;
    }
    if (l > d) {
        if (f + i > w) {
            fillHashes(out, w);
            return;
        }
        putRepeat(out, '-', flagLen);
        putRun(out, g, static_cast<CodUint32>(i));
        if (w <= f + i + 1) {
            // No room for the point and a digit: the integer, rounded by the first fraction digit.
            if (g[i] >= '5' && codIntDecimalStringDoCarry(out, flagLen, 1)) {
                if (w > f + i) {
                    put(out, '0');
                } else {
                    numExpFormat1E(out, w, flagLen, static_cast<CodInt32>(i));
                }
            }
            return;
        }
        put(out, '.');
        const CodInt64 room = w - f - i - 1;
        const CodInt64 shown = room < d ? room : d;
        putRun(out, g + i, static_cast<CodUint32>(shown));
        if (shown < d) {
            if (g[i + shown] >= '5' && codIntDecimalStringDoCarry(out, flagLen, 1)) {
                numExpFormat1E(out, w, flagLen, static_cast<CodInt32>(i));
                return;
            }
            codRemoveTextDecimalEndZero(out);
        }
        return;
    }
    // Only a fraction: '.', its leading zeros, the digits; the integer zero is never written.
    const CodInt64 zeros = d - l;
    if (f + 1 + zeros >= w) {
        if (w > 0) {
            put(out, '0');  // a width of 0 holds nothing, not even this
        }
        return;
    }
    putRepeat(out, '-', flagLen);
    put(out, '.');
    putRepeat(out, '0', static_cast<CodUint64>(zeros));
    const CodInt64 room = w - f - 1 - zeros;
    const CodInt64 shown = room < l ? room : l;
    putRun(out, g, static_cast<CodUint32>(shown));
    if (shown < l) {
        // A carry through the point turns it into '1' and leaves only zeros behind: ".999" is "1".
        if (g[shown] >= '5') {
            codIntDecimalStringDoCarry(out, flagLen, 1);
        }
        codRemoveTextDecimalEndZero(out);
    }
}

/* writeDigits128 with the usual coefficients of up to 16 digits written inline. */
inline void writeCoefficient(u128 v, CodUint32 n, CodChar* p)
{
    if (n <= 16) {
        writeDigits16(static_cast<u64>(v), n, p);
    } else {
        writeDigits128(v, n, p);
    }
}

/*
 * The full form of a non-zero n when it fits with room to spare: the digits go straight from the
 * coefficient into out, lengths known before a byte is written. Gives exactly what the general
 * path gives for these values (no rounding can be due when even the untrimmed fraction fits with
 * a character to spare); false leaves everything else to it.
 */
bool plainText(const CodNumber& n, CodText* out, CodUint32 maxLen)
{
    const u128 v = load128(n.value);
    if (v == 0) {
        return false;
    }
    const CodUint32 l = digits128(v);
    const CodUint32 f = n.sign != 0 ? 1 : 0;
    const CodInt64 e = n.exp;
    CodChar* s = out->str;
    if (e >= 0) {
        const CodInt64 len = f + l + e;
        if (len > maxLen) {
            return false;
        }
        s[0] = '-';  // the first digit takes its place when positive
        writeCoefficient(v, l, s + f);
        fillBytes(s + f + l, '0', static_cast<CodUint32>(e));
        out->len = static_cast<CodUint32>(len);
        return true;
    }
    const auto d = static_cast<CodUint32>(-e);
    if (f + 1 + (l > d ? l : d) >= maxLen) {
        return false;
    }
    CodUint32 len;
    s[0] = '-';
    if (l > d) {
        // Integer digits, '.', fraction digits: all digits one place to the right, then the
        // integer digits (at most 38, as overlapping words) one place back.
        const CodUint32 i = l - d;
        CodChar* digits = s + f + 1;
        CodChar* to = digits - 1;
        writeCoefficient(v, l, digits);
        if (i >= 8) {
            // The last word is read before any store can reach it.
            u64 last;
            std::memcpy(&last, digits + i - 8, 8);
            for (CodUint32 k = 0; k + 8 < i; k += 8) {
                u64 w;
                std::memcpy(&w, digits + k, 8);
                storeWord(to + k, w);
            }
            storeWord(to + i - 8, last);
        } else {
            for (CodUint32 k = 0; k < i; k++) {
                to[k] = digits[k];
            }
        }
        digits[i - 1] = '.';
        len = f + 1 + l;
    } else {
        // Only a fraction: '.', its leading zeros, the digits; no integer zero.
        s[f] = '.';
        fillBytes(s + f + 1, '0', d - l);
        writeCoefficient(v, l, s + f + 1 + d - l);
        len = f + 1 + d;
    }
    // Trailing fraction zeros go, and the point with them when nothing follows it.
    while (s[len - 1] == '0') {
        len--;
    }
    if (s[len - 1] == '.') {
        len--;
    }
    out->len = len;
    return true;
}

}  // namespace

void getNumberIntegerlenDeclen(const CodNumber* n, NumberForSciInfo* info)
{
    const CodInt32 p = static_cast<CodInt32>(codGetLargeIntDigits(&n->value));
    const CodInt32 e = n->exp;
    info->flagLen = (n->sign != 0 && !isZero(*n)) ? 1 : 0;
    info->exponent = e;
    info->precision = p;
    info->integerLen = p + e > 0 ? static_cast<CodUint32>(p + e) : 0;
    info->decimalLen = e < 0 ? static_cast<CodUint32>(-e) : 0;
}

CodInt32 codNumberScaleForSciFormat(const NumberForSciInfo* info, CodBool* needRound, CodUint32 numwidth)
{
    const CodInt64 f = info->flagLen;
    const CodInt64 i = info->integerLen;
    const CodInt64 d = info->decimalLen;
    const CodInt64 p = info->precision;
    const CodInt64 e = info->exponent;
    const CodInt64 w = numwidth;
    *needRound = COD_FALSE;
    CodInt64 s = 0;
    if (w < f + 7) {
        if (d > 0 && f + i + 1 < w && d > w - f - i) {
            s = w - f - i - 1;
            *needRound = COD_TRUE;
        }
    } else if (f + i > w) {
        // Scientific form: keep as many significant digits as it shows.
        CodInt64 m = i > 99 ? w - 6 : w - 5;
        CodInt64 k = m - f - i;
        if (e + k < p && (k >= 0 || e < f + i - m)) {
            s = k;
            *needRound = COD_TRUE;
        }
    } else if (f + i == w) {
        *needRound = d > 0 ? COD_TRUE : COD_FALSE;
    } else if (d == 0) {
        // an integer that fits
    } else if (i > 0) {
        CodInt64 r = w - 1 - f - i;
        if (d >= r) {
            s = r;
            *needRound = COD_TRUE;
        }
    } else if (d > w) {
        CodInt64 z = d - p;  // zeros after the point
        s = w > z ? z + w - f : z + w - f - (z > 99 ? 6 : 5);
        *needRound = d > s ? COD_TRUE : COD_FALSE;
    }
    return *needRound ? static_cast<CodInt32>(s) : 0;
}

CodBool codIntDecimalStringDoCarry(CodText* out, CodUint32 flagLen, CodUint32 carry)
{
    if (carry == 0 || out->len <= flagLen) {
        return COD_FALSE;
    }
    CodChar* s = out->str;
    for (CodUint32 k = out->len - 1; k > flagLen; k--) {
        if (s[k] == '.') {
            continue;
        }
        if (s[k] != '9') {
            s[k]++;
            return COD_FALSE;
        }
        s[k] = '0';
    }
    if (s[flagLen] == '.') {
        s[flagLen] = '1';
        return COD_FALSE;
    }
    if (s[flagLen] == '9') {
        s[flagLen] = '1';
        return COD_TRUE;
    }
    s[flagLen]++;
    return COD_FALSE;
}

void codRemoveTextDecimalEndZero(CodText* out)
{
    while (out->len > 1 && out->str[out->len - 1] == '0') {
        out->len--;
    }
}

void numExpFormat1E(CodText* out, CodUint32 width, CodUint32 flagLen, CodInt32 exponent)
{
    const CodUint32 e = exponentDigits(exponent, (exponent >= 100 || exponent <= -100) ? 3 : 2);
    out->len = 0;
    if (static_cast<CodUint64>(flagLen) + e + 4 >= width) {
        fillHashes(out, width);
        return;
    }
    putRepeat(out, '-', flagLen);
    put(out, '1');
    put(out, '.');
    putRepeat(out, '0', width - 4 - flagLen - e);
    put(out, 'E');
    putExponent(out, exponent, e);
}

void numberAsExpString(CodBool negative, CodInt32 exponent, CodText* out, const CodText* digits, CodUint32 width)
{
    const CodChar* g = digits->str;
    const CodUint32 l = digits->len;
    const CodUint32 f = negative ? 1 : 0;
    const CodInt64 x = static_cast<CodInt64>(exponent) + l;  // the leading digit stands for 10^(x-1)
    const CodUint32 ed = exponentDigits(x - 1, (x - 1 >= -99 && x - 1 <= 99) ? 2 : 3);
    out->len = 0;
    if (width < 5 + f + ed) {
        fillHashes(out, width);
        return;
    }
    bool zero = true;
    for (CodUint32 k = 0; k < l && zero; k++) {
        zero = g[k] == '0';
    }
    if (zero) {
        put(out, '0');
        return;
    }
    const CodUint32 nf = width - f - ed - 4;
    putRepeat(out, '-', f);
    put(out, g[0]);
    put(out, '.');
    const CodUint32 have = l - 1 < nf ? l - 1 : nf;
    putRun(out, g + 1, have);
    putRepeat(out, '0', nf - have);
    if (l - 1 > nf && g[1 + nf] >= '5' && codIntDecimalStringDoCarry(out, f, 1)) {
        numExpFormat1E(out, width, f, static_cast<CodInt32>(x));
        return;
    }
    put(out, 'E');
    putExponent(out, x - 1, ed);
}

CodResult codNumber2TextSciFormat(const CodNumber* n, CodText* out, CodUint32 numwidth, CodBool force,
                                  CodUint16 charset)
{
    // A number whose plain text fits the width with a character to spare is neither rounded nor
    // given an exponent: the width form is that text, made from the coefficient's digits aside (the
    // full form's writer works past the text's end) and copied.
    CodChar plain[kPlainRoom];
    CodText made{plain, 0, 0};
    if (force == 0 && plainText(*n, &made, numwidth < kPlainRoom ? numwidth : kPlainRoom)) {
        std::memcpy(out->str, plain, made.len);
        out->len = made.len;
        if (charset == UTF16) {
            widenToUtf16(out);
        }
        return 0;
    }
    CodNumber copy = *n;
    if (isZero(copy)) {
        copy.sign = 0;
        copy.exp = 0;
    }
    NumberForSciInfo info;
    getNumberIntegerlenDeclen(&copy, &info);
    CodBool needRound;
    CodInt32 scale = codNumberScaleForSciFormat(&info, &needRound, numwidth);
    if (needRound && !isZero(copy)) {
        if (codNumberRound(&copy, static_cast<CodUint32>(info.precision), scale) != 0) {
            guardErrorCode();
            return -1;
        }
        getNumberIntegerlenDeclen(&copy, &info);
    }
    CodChar buf[kDigitBuf];
    CodUint32 l;
    const CodChar* g = codLargeInt2Str(&copy.value, buf, sizeof(buf), &l);
    CodInt64 e = copy.exp;
    while (e < 0 && l > 1 && g[l - 1] == '0') {
        l--;
        e++;
    }
    writeWidthForm(g, l, e, info.flagLen, numwidth, force != 0, out);
    if (charset == UTF16) {
        widenToUtf16(out);
    }
    return 0;
}

CodResult codNumber2Text(const CodNumber* n, const CodText* format, const CodText* nlsParam, CodText* out,
                         CodUint32 maxLen)
{
    if (format != nullptr) {
        FmtDataSet ds;
        ds.convertNumberInfo = fmtConvFuncNumber;
        return asciiNumericAsTextByFormat(n, &ds, format, nlsParam, out, maxLen);
    }
    if (plainText(*n, out, maxLen)) {
        return 0;
    }
    if (n->exp < 0 && !isZero(*n)) {
        return codNumber2TextSciFormat(n, out, maxLen, COD_FALSE, ASCII);
    }
    const bool zero = isZero(*n);
    const bool negative = n->sign != 0 && !zero;
    const CodInt64 exp = zero ? 0 : n->exp;
    CodChar buf[kDigitBuf];
    CodUint32 l;
    const CodChar* g = codLargeInt2Str(&n->value, buf, sizeof(buf), &l);
    out->len = 0;
    if ((negative ? 1 : 0) + l + exp > maxLen) {
        CodText digits{const_cast<CodChar*>(g), l, 0};
        numberAsExpString(negative, static_cast<CodInt32>(exp), out, &digits, maxLen);
        return 0;
    }
    putRepeat(out, '-', negative ? 1 : 0);
    putRun(out, g, l);
    putRepeat(out, '0', static_cast<CodUint64>(exp));
    return 0;
}

CodResult codNumber2Str(const CodNumber* n, const CodText* format, const CodText* nlsParam, CodChar* buf,
                        CodUint32 maxLen)
{
    if (maxLen == 0) {
        COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)", 1u,
                  0u);
        return -1;
    }
    CodText out{buf, 0, 0};
    if (codNumber2Text(n, format, nlsParam, &out, maxLen - 1) != 0) {
        guardErrorCode();
        return -1;
    }
    buf[out.len] = '\0';
    return 0;
}

CodResult codUint32ToLeastNStr(CodUint32 value, CodChar* buf, CodUint32 capacity, CodUint32 least,
                               CodUint32* realLen)
{
    const CodUint32 digits = value == 0 ? 0 : decimalDigits(value);
    const CodUint32 len = digits > least ? digits : least;
    if (len > capacity) {
        COD_RAISE(ERR_CMM_CONVERT_STRING, "string conversion failed");
        return -1;
    }
    for (CodUint32 k = len; k > 0; k--) {
        buf[k - 1] = static_cast<CodChar>('0' + value % 10);
        value /= 10;
    }
    *realLen = len;
    return 0;
}
