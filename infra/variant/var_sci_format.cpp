/*
 * var_sci_format.cpp
 *    Scientific text of FLOAT and DOUBLE values.
 *
 * The value is printed with every digit its type holds ("%.16E" or "%.8E", through std::to_chars,
 * which produces exactly the C library's digits without its locale and varargs cost), then cut to
 * the width by rwSciNotationStr: decimals kept, rounded half up on the first digit dropped, zeros
 * stripped, exponent widened to three digits.
 */
#include "variant/var_sci_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "number/oxi_number_text.h"
#include "string/oxi_charset.h"

namespace {

/* The constants of one type: digits printed after the point, and per sign the print limit and
 * the nominal length of the printed text. */
struct SciConsts {
    int digits;
    CodUint32 posLimit;
    CodUint32 posMaxLen;
    CodUint32 negLimit;
    CodUint32 negMaxLen;
};

constexpr SciConsts kDouble{16, 24, 23, 25, 24};
constexpr SciConsts kFloat{8, 16, 15, 17, 16};

/* Longest text any path writes: "-" 17 digits "." "E" sign 3 digits. */
constexpr CodUint32 kMaxText = 24;

/*
 * Rewrites the printed text src (nominal length maxLen) into dst keeping decimalLen digits after
 * the point within numWidth characters; VAR_SCI_FORMAT_FAILED when it cannot.
 */
CodUint32 rwSciNotationStr(const CodChar* src, CodUint32 maxLen, CodChar* dst, CodUint32 decimalLen,
                           CodUint32 numWidth)
{
    const CodChar* point = std::strchr(src, '.');
    if (point == nullptr) {
        return VAR_SCI_FORMAT_FAILED;
    }
    const CodUint32 p = static_cast<CodUint32>(point - src);
    if (p + decimalLen + 6 > numWidth) {
        return VAR_SCI_FORMAT_FAILED;
    }
    const CodUint32 flagLen = src[0] == '-' ? 1 : 0;
    CodText out{dst, p + decimalLen + 1, 0};
    std::memcpy(dst, src, out.len);
    bool carried = false;
    if (numWidth < maxLen && src[out.len] >= '5' && src[out.len] <= '9') {
        carried = codIntDecimalStringDoCarry(&out, flagLen, 1) != 0;
    }
    codRemoveTextDecimalEndZero(&out);
    if (dst[out.len - 1] == '.') {
        dst[out.len++] = '0';
    }
    const CodChar* e = std::strchr(src, 'E');
    if (e == nullptr || (e[1] != '+' && e[1] != '-')) {
        return VAR_SCI_FORMAT_FAILED;
    }
    const CodUint32 expLen = static_cast<CodUint32>(std::strlen(e + 2));
    if (expLen > 3 || out.len + 5 > numWidth) {
        return VAR_SCI_FORMAT_FAILED;
    }
    CodChar* q = dst + out.len;
    q[0] = 'E';
    q[1] = e[1];
    q[2] = q[3] = q[4] = '0';
    std::memcpy(q + 5 - expLen, e + 2, expLen);
    if (carried) {
        // 9.99E+005 rounded to 1.00: the exponent moves one up (a negative one one down).
        int v = (q[2] - '0') * 100 + (q[3] - '0') * 10 + (q[4] - '0');
        v = q[1] == '+' ? v + 1 : v - 1;
        if (v == 0) {
            q[1] = '+';
        }
        q[2] = static_cast<CodChar>('0' + v / 100);
        q[3] = static_cast<CodChar>('0' + v / 10 % 10);
        q[4] = static_cast<CodChar>('0' + v % 10);
    }
    return out.len + 5;
}

CodUint32 fillHashes(CodChar* dst, CodUint32 count)
{
    std::memset(dst, '#', count);
    return count;
}

/*
 * The text of a value whose whole decimal expansion has at most digits + 1 significant digits (an
 * integer, or an integer over a small power of two, as 0.125 or 121.625): printed at full width
 * such a value needs no rounding, so its text is those digits, read here from the exact integer
 * instead of printed and parsed again. 0 when the value is not of that kind.
 */
CodUint32 exactText(CodChar* dst, double value, int digits)
{
    CodUint64 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    CodUint64 m = bits & ((1ULL << 52) - 1);
    int e = biased - 1075;
    if (biased == 0) {
        e = -1074;  // subnormal: no hidden bit
    } else {
        m |= 1ULL << 52;
    }
    if (m == 0) {
        return 0;
    }
    const int zeros = __builtin_ctzll(m);
    m >>= zeros;
    e += zeros;
    // value = n / 10^k exactly: m * 2^e, or m * 5^-e over 10^-e.
    constexpr CodUint64 kLimit = 100000000000000000ULL;  // 10^17: more digits than any type prints
    CodUint64 n;
    int k = 0;
    if (e >= 0) {
        if (e >= 64 - (64 - __builtin_clzll(m)) || (m << e) >= kLimit) {
            return 0;
        }
        n = m << e;
    } else {
        k = -e;
        if (k > 27) {  // 5^28 passes 2^64
            return 0;
        }
        CodUint64 five = 1;
        for (int i = 0; i < k; i++) {
            five *= 5;
        }
        unsigned __int128 wide = static_cast<unsigned __int128>(m) * five;
        if (wide >= kLimit) {
            return 0;
        }
        n = static_cast<CodUint64>(wide);
    }
    CodChar d[20];
    int count = 0;
    for (CodUint64 x = n; x != 0; x /= 10) {
        d[count++] = static_cast<CodChar>('0' + x % 10);
    }
    // d holds the digits backwards; trailing zeros (at its front) are not significant.
    int low = 0;
    while (d[low] == '0') {
        low++;
    }
    if (count - low > digits + 1) {
        return 0;
    }
    const int exponent = count - 1 - k;
    CodUint32 len = 0;
    if (value < 0) {
        dst[len++] = '-';
    }
    dst[len++] = d[count - 1];
    dst[len++] = '.';
    if (count - 1 == low) {
        dst[len++] = '0';
    }
    for (int i = count - 2; i >= low; i--) {
        dst[len++] = d[i];
    }
    const int a = exponent < 0 ? -exponent : exponent;
    dst[len++] = 'E';
    dst[len++] = exponent < 0 ? '-' : '+';
    dst[len++] = static_cast<CodChar>('0' + a / 100);
    dst[len++] = static_cast<CodChar>('0' + a / 10 % 10);
    dst[len++] = static_cast<CodChar>('0' + a % 10);
    return len;
}

CodUint32 putWord(CodChar* dst, const char* word)
{
    CodUint32 n = static_cast<CodUint32>(std::strlen(word));
    std::memcpy(dst, word, n);
    return n;
}

/* The single-byte text of value for a buffer of bufSize bytes (at least 1) into dst (kMaxText). */
CodUint32 sciText(CodChar* dst, CodUint32 bufSize, double value, const SciConsts& k)
{
    const CodUint32 w = bufSize - 1;
    if (bufSize <= 3) {
        return value == 0.0 ? putWord(dst, "0") : fillHashes(dst, w);
    }
    if (std::isnan(value)) {
        return putWord(dst, "Nan");
    }
    if (std::isinf(value)) {
        if (value > 0) {
            return putWord(dst, "Inf");
        }
        return bufSize == 4 ? fillHashes(dst, 3) : putWord(dst, "-Inf");
    }
    if (value == 0.0) {
        return putWord(dst, "0");
    }
    if (w <= 7 || (value < 0 && w == 8)) {
        return fillHashes(dst, w);
    }
    const bool negative = value < 0;
    const CodUint32 limit = negative ? k.negLimit : k.posLimit;
    const CodUint32 maxLen = negative ? k.negMaxLen : k.posMaxLen;
    const CodUint32 decimalLen = (w < maxLen ? w : maxLen) - (negative ? 8 : 7);
    if (w >= maxLen) {
        if (CodUint32 n = exactText(dst, value, k.digits)) {
            return n;
        }
    }
    CodChar printed[32];
    std::to_chars_result r = std::to_chars(printed, printed + limit - 1, value, std::chars_format::scientific, k.digits);
    if (r.ec != std::errc()) {
        return VAR_SCI_FORMAT_FAILED;
    }
    *r.ptr = '\0';
    if (CodChar* e = std::strchr(printed, 'e')) {
        *e = 'E';
    }
    return rwSciNotationStr(printed, maxLen, dst, decimalLen, w);
}

CodUint32 sciFormat(CodChar* dstStr, CodUint32 bufSize, double value, CodUint16 charset, const SciConsts& k)
{
    if (bufSize == 0) {
        return VAR_SCI_FORMAT_FAILED;
    }
    if (charset != UTF16) {
        CodChar text[kMaxText];
        CodUint32 n = sciText(text, bufSize, value, k);
        if (n != VAR_SCI_FORMAT_FAILED) {
            std::memcpy(dstStr, text, n);
        }
        return n;
    }
    // Two bytes a character: the width is what fits the buffer as units.
    CodChar text[kMaxText];
    CodUint32 n = sciText(text, bufSize / 2 + 1, value, k);
    if (n == VAR_SCI_FORMAT_FAILED || 2 * n > bufSize) {
        return VAR_SCI_FORMAT_FAILED;
    }
    for (CodUint32 i = 0; i < n; i++) {
        dstStr[2 * i] = text[i];
        dstStr[2 * i + 1] = 0;
    }
    return 2 * n;
}

}  // namespace

CodUint32 varConvSciFormatDouble(CodChar* dstStr, CodUint32 bufSize, CodDouble value, CodUint16 charset)
{
    return sciFormat(dstStr, bufSize, value, charset, kDouble);
}

CodUint32 varConvSciFormatFloat(CodChar* dstStr, CodUint32 bufSize, CodFloat value, CodUint16 charset)
{
    return sciFormat(dstStr, bufSize, static_cast<double>(value), charset, kFloat);
}
