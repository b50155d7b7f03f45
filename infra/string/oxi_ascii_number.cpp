/*
 * oxi_ascii_number.cpp
 *    Number text members of the collations: the readers of decimal numbers, doubles, unsigned
 *    integers and booleans, and the integer writers, for single-byte text and UTF-16 text.
 *
 * Each reader is written once over a unit view (number/oxi_text_units_internal.h) and
 * instantiated for bytes and for UTF-16 units, so both character sets accept exactly the same
 * texts. A UTF-16 unit counts as a digit, sign or letter only when it is that ASCII value.
 */
#include "string/oxi_ascii_number.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "charset/oxi_strtod.h"
#include "error/oxi_error_base.h"
#include "number/oxi_digit_fmt.h"
#include "number/oxi_large_int_internal.h"
#include "number/oxi_text_units_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"

using namespace zor::num;
using namespace zor::text;

const CodChar gMaxUint64Text[21] = "18446744073709551615";
const CodNumber gMaxUint64Number = {{{~0ull, 0}}, 0, 0, 0};

namespace {

constexpr CodUint32 kMaxDigits = 38;
constexpr CodInt64 kMaxExponent = 126;
constexpr CodInt64 kMinExponent = -129;

CodResult raiseNotNumber()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
    return -1;
}

CodResult raiseOverflow()
{
    COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
    return -1;
}

CodResult raiseUnderflow()
{
    COD_RAISE(ERR_CMM_NUMERIC_TOO_SMALL, "value is less than %s allowed", "NUMBER");
    return -1;
}

/* The error state before a tentative call, put back when its failure is replaced. */
struct ErrorMark {
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    void restore() const { codRestoreError(code, depth, pos); }
};

/* A run of digit units [first, end). */
struct Run {
    CodUint32 first;
    CodUint32 end;
    CodUint32 size() const { return end - first; }
};

/*
 * The significant digits of a number text: the integer run from its first non-zero digit, then
 * the fraction run without trailing zeros (the whole fraction run when the integer part is zero,
 * its leading zeros skipped). Value = (digits as an integer) * 10^exp. The first 38 digits are
 * accumulated as they are read; the 39th is kept for rounding, later ones only counted.
 */
struct Mantissa {
    u128 value;
    CodUint64 total;
    CodInt64 exp;
    CodUint32 roundDigit;  // the 39th digit, 0 when there is none
    bool lastIsZero;       // the 38th (or last) digit kept is 0
    bool negative;
    bool zero;
};

template <class U>
CodUint32 skipDigits(const U& u, CodUint32 i, CodUint32 end)
{
    if constexpr (!U::kWide) {
        // Eight bytes a step: one branch per word instead of one per digit.
        while (end - i >= 8) {
            CodUint64 w;
            std::memcpy(&w, u.p + i, 8);
            CodUint32 k = leadingDigitBytes(w);
            i += k;
            if (k < 8) {
                return i;
            }
        }
        if (i < end && end >= 8) {
            // The short tail as the top of the word that ends the text; the zero bytes shifted
            // in stop the count.
            CodUint64 w;
            std::memcpy(&w, u.p + end - 8, 8);
            return i + leadingDigitBytes(w >> (8 * (8 - (end - i))));
        }
    }
    while (i < end && isDigitUnit(u.at(i))) {
        i++;
    }
    return i;
}

/*
 * v * 10^n + the n digits of a byte run, n <= 38 in all: the first n % 8 digits from one word
 * read around them (inside the text), then whole words; no loop per digit.
 */
template <class U>
u128 wordRun(const U& u, Run r, u128 v)
{
    const CodChar* p = u.p + r.first;
    const CodChar* end = u.p + r.end;
    const CodUint32 head = r.size() % 8;
    if (head != 0) {
        CodUint64 w;
        CodUint64 x;
        if (r.first + 8 <= u.n) {
            std::memcpy(&w, p, 8);
            x = parseLowDigits(w, head);
        } else if (r.first + head >= 8) {
            std::memcpy(&w, p + head - 8, 8);
            x = parseTopDigits(w, head);
        } else {
            x = 0;
            for (CodUint32 k = 0; k < head; k++) {
                x = x * 10 + static_cast<CodUint64>(p[k] - '0');
            }
        }
        v = v * kPow10U128[head] + x;
        p += head;
    }
    for (; p < end; p += 8) {
        CodUint64 w;
        std::memcpy(&w, p, 8);
        v = v * 100000000u + parseEightDigits(w);
    }
    return v;
}

template <class U>
void collect(const U& u, Run intRun, Run fracRun, CodInt64 writtenExp, bool negative, Mantissa& m)
{
    while (fracRun.end > fracRun.first && u.at(fracRun.end - 1) == '0') {
        fracRun.end--;
    }
    m.negative = negative;
    m.exp = writtenExp - fracRun.size();
    CodUint32 i = intRun.first;
    while (i < intRun.end && u.at(i) == '0') {
        i++;
    }
    Run runs[2] = {{i, intRun.end}, fracRun};
    if (i == intRun.end) {
        CodUint32 j = fracRun.first;
        while (j < fracRun.end && u.at(j) == '0') {
            j++;
        }
        runs[0] = {j, fracRun.end};
        runs[1] = {0, 0};
    }
    m.total = static_cast<CodUint64>(runs[0].size()) + runs[1].size();
    m.zero = m.total == 0;
    m.roundDigit = 0;
    m.lastIsZero = false;
    if constexpr (!U::kWide) {
        if (m.total <= kMaxDigits) {
            m.value = wordRun(u, runs[1], wordRun(u, runs[0], 0));
            const Run& last = runs[1].size() != 0 ? runs[1] : runs[0];
            m.lastIsZero = last.size() != 0 && u.p[last.end - 1] == '0';
            return;
        }
    }
    // Nineteen digits at a time into one word, one 128-bit multiply per word.
    u128 v = 0;
    CodUint64 word = 0;
    CodUint32 inWord = 0;
    CodUint32 kept = 0;
    for (const Run& r : runs) {
        if (kept > kMaxDigits) {
            break;  // the rounding digit came from an earlier run
        }
        CodUint32 k = r.first;
        if constexpr (!U::kWide) {
            while (r.end - k >= 8 && kept + 8 <= kMaxDigits && inWord + 8 <= 19) {
                CodUint64 w;
                std::memcpy(&w, u.p + k, 8);
                word = word * 100000000u + parseEightDigits(w);
                m.lastIsZero = u.p[k + 7] == '0';
                kept += 8;
                inWord += 8;
                k += 8;
                if (inWord == 19) {
                    v = v * kPow10U128[19] + word;
                    word = 0;
                    inWord = 0;
                }
            }
        }
        for (; k < r.end; k++) {
            CodUint32 d = u.at(k) - '0';
            if (kept == kMaxDigits) {
                // Only the digit right after the 38th rounds; counted as kept so that a fraction
                // run after a long integer run cannot take its place.
                m.roundDigit = d;
                kept++;
                break;
            }
            word = word * 10 + d;
            m.lastIsZero = d == 0;
            kept++;
            if (++inWord == 19) {
                v = v * kPow10U128[19] + word;
                word = 0;
                inWord = 0;
            }
        }
    }
    m.value = v * kPow10U128[inWord] + word;
}

/* Rounds to 38 digits, checks the range and writes n. */
CodResult finishNumber(const Mantissa& m, CodNumber* n, bool zeroOnUnderflow, bool normalize)
{
    if (m.zero) {
        std::memset(n, 0, sizeof(*n));
        return 0;
    }
    CodUint32 len = m.total > kMaxDigits ? kMaxDigits : static_cast<CodUint32>(m.total);
    // The total can be as large as the text; the exponent is clamped before the range test.
    CodInt64 exp = m.exp + static_cast<CodInt64>(m.total - len);
    u128 c = m.value;
    // Only a trailing zero digit can leave something to normalise; rounding may make one.
    bool trailingZero = m.lastIsZero;
    if (m.roundDigit >= 5) {
        c++;
        trailingZero = true;
        if (c == kPow10U128[kMaxDigits]) {
            c = kPow10U128[kMaxDigits - 1];
            exp++;
        }
    }
    exp = exp < INT16_MIN ? INT16_MIN : (exp > INT16_MAX ? INT16_MAX : exp);
    if (exp + len > kMaxExponent) {
        return raiseOverflow();
    }
    if (exp + len < kMinExponent) {
        if (!zeroOnUnderflow) {
            return raiseUnderflow();
        }
        std::memset(n, 0, sizeof(*n));
        return 0;
    }
    store128(n->value, c);
    n->sign = m.negative ? 1 : 0;
    n->unused = 0;
    n->exp = static_cast<CodInt16>(exp);
    if (normalize && exp < 0 && trailingZero) {
        codNumberNormalize(n);
    }
    return 0;
}

/* [sign] digits, then '.' and digits when withFraction, from i: the sign and the two digit runs
 * (either may be empty); returns the position after them. */
template <class U>
CodUint32 scanMantissa(const U& u, CodUint32 i, CodUint32 end, bool withFraction, bool* negative, Run* intRun,
                       Run* fracRun)
{
    *negative = false;
    if (i < end && (u.at(i) == '+' || u.at(i) == '-')) {
        *negative = u.at(i) == '-';
        i++;
    }
    *intRun = {i, skipDigits(u, i, end)};
    i = intRun->end;
    *fracRun = {i, i};
    if (withFraction && i < end && u.at(i) == '.') {
        *fracRun = {i + 1, skipDigits(u, i + 1, end)};
        i = fracRun->end;
    }
    return i;
}

inline bool isExponentMark(CodUint32 unit)
{
    return unit == 'E' || unit == 'e';
}

/* From the 'E' at i: [sign] digits; the sign and the digit run (maybe empty); returns the position after them. */
template <class U>
CodUint32 scanExponent(const U& u, CodUint32 i, CodUint32 end, bool* negative, Run* run)
{
    i++;
    *negative = false;
    if (i < end && (u.at(i) == '+' || u.at(i) == '-')) {
        *negative = u.at(i) == '-';
        i++;
    }
    *run = {i, skipDigits(u, i, end)};
    return run->end;
}

/* The value of a run of exponent digits, saturating far beyond any usable exponent. */
template <class U>
CodInt64 exponentValue(const U& u, Run r)
{
    CodInt64 v = 0;
    for (CodUint32 k = r.first; k < r.end; k++) {
        v = v * 10 + (u.at(k) - '0');
        if (v > 1000000000) {
            return 1000000000;
        }
    }
    return v;
}

/* Eight bytes of the text from i, bytes at and beyond n reading as zero (never a digit). */
inline CodUint64 wordAt(const CodChar* s, CodUint32 n, CodUint32 i)
{
    CodUint64 w = 0;
    if (i + 8 <= n) {
        std::memcpy(&w, s + i, 8);
    } else if (n >= 8) {
        // The word that ends the text, shifted so that byte i comes first.
        std::memcpy(&w, s + n - 8, 8);
        w = i < n ? w >> (8 * (8 - (n - i))) : 0;
    } else if (i < n) {
        w = loadShort(s + i, n - i);
    }
    return w;
}

/*
 * The digits from *i onto v (v * 10^count + their value, modulo 2^128) a word at a time, the scan
 * and the value in the same pass; *i moves past them. Returns how many there were.
 */
inline CodUint32 readDigitRun(const CodChar* s, CodUint32 n, CodUint32* i, u128* v)
{
    const CodUint32 start = *i;
    for (;;) {
        CodUint64 w = wordAt(s, n, *i);
        CodUint32 k = leadingDigitBytes(w);
        if (k == 8) {
            *v = *v * 100000000u + parseEightDigits(w);
            *i += 8;
            continue;
        }
        if (k != 0) {
            *v = *v * static_cast<CodUint64>(kPow10U128[k]) + parseLowDigits(w, k);
            *i += k;
        }
        return *i - start;
    }
}

/*
 * The usual shape of a number text, [sign] digits [. digits] [E [sign] 1 to 3 digits] with at
 * most 38 significant digits, no blanks, no leading zero before other integer digits and no
 * trailing fraction zero, read in one pass. False, with nothing written or raised, for any other
 * text: the general reader takes it, and gives the same result for these.
 */
bool quickTextAsNumber(const CodChar* s, CodUint32 n, CodNumber* out, bool zeroOnUnderflow, CodResult* rc)
{
    if (n == 0) {
        return false;
    }
    CodUint32 i = 0;
    const bool negative = s[0] == '-';
    i += (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i + 1 < n && s[i] == '0' && s[i + 1] == '.') {
        i++;  // "0.ddd" reads as ".ddd"
    }
    u128 v = 0;
    CodUint32 intDigits = 0;
    if (i < n && s[i] != '0') {
        intDigits = readDigitRun(s, n, &i, &v);
    }
    const CodUint32 intEnd = i;
    CodUint32 fracDigits = 0;
    CodUint32 fracZeros = 0;
    if (i < n && s[i] == '.') {
        i++;
        if (intDigits == 0) {
            while (i < n && s[i] == '0') {
                i++;
                fracZeros++;
            }
        }
        fracDigits = readDigitRun(s, n, &i, &v);
    }
    const CodUint32 total = intDigits + fracDigits;
    // Zeros, leading integer zeros, trailing fraction zeros, and long texts go the general way.
    if (total == 0 || total > kMaxDigits || (fracDigits != 0 && s[i - 1] == '0')) {
        return false;
    }
    // A fraction here ends in a non-zero digit; only integer digits can end in a zero.
    const bool lastIsZero = fracDigits == 0 && s[intEnd - 1] == '0';
    CodInt64 exp = 0;
    if (i < n) {
        if ((s[i] | 0x20) != 'e') {
            return false;
        }
        i++;
        bool expNegative = false;
        if (i < n && (s[i] == '-' || s[i] == '+')) {
            expNegative = s[i] == '-';
            i++;
        }
        const CodUint32 first = i;
        while (i < n && i - first < 4 && isDigitUnit(static_cast<unsigned char>(s[i]))) {
            exp = exp * 10 + (s[i] - '0');
            i++;
        }
        if (i == first || i - first > 3 || i != n) {
            return false;
        }
        exp = expNegative ? -exp : exp;
    }
    Mantissa m;
    m.value = v;
    m.total = total;
    m.exp = exp - fracZeros - fracDigits;
    m.roundDigit = 0;
    m.lastIsZero = lastIsZero;
    m.negative = negative;
    m.zero = false;
    *rc = finishNumber(m, out, zeroOnUnderflow, true);
    return true;
}

template <class U>
CodResult textAsNumber(const U& u, CodNumber* n, bool zeroOnUnderflow)
{
    if constexpr (!U::kWide) {
        if (CodResult rc; quickTextAsNumber(u.p, u.n, n, zeroOnUnderflow, &rc)) {
            return rc;
        }
    }
    CodUint32 i = 0;
    CodUint32 end = u.n;
    u.trim(i, end);
    if (i == end) {
        return raiseNotNumber();
    }
    bool negative;
    Run intRun;
    Run fracRun;
    i = scanMantissa(u, i, end, true, &negative, &intRun, &fracRun);
    if (intRun.size() == 0 && fracRun.size() == 0) {
        return raiseNotNumber();
    }
    Run expRun{i, i};
    bool expNegative = false;
    if (i < end && (!isExponentMark(u.at(i)) || scanExponent(u, i, end, &expNegative, &expRun) != end ||
                    expRun.size() == 0)) {
        return raiseNotNumber();
    }
    Mantissa m;
    collect(u, intRun, fracRun, 0, negative, m);
    if (m.zero) {
        return finishNumber(m, n, zeroOnUnderflow, true);  // any exponent goes with a zero
    }
    while (expRun.size() > 0 && u.at(expRun.first) == '0') {
        expRun.first++;
    }
    if (expRun.size() > 3) {
        if (!expNegative) {
            return raiseOverflow();
        }
        if (!zeroOnUnderflow) {
            return raiseUnderflow();
        }
        std::memset(n, 0, sizeof(*n));
        return 0;
    }
    CodInt64 e = exponentValue(u, expRun);
    m.exp += expNegative ? -e : e;
    return finishNumber(m, n, zeroOnUnderflow, true);
}

template <class U>
CodResult truncTextAsNumber(const U& u, CodNumber* n, bool withFraction)
{
    CodUint32 i = 0;
    CodUint32 end = u.n;
    u.trim(i, end);
    // A UTF-16 trim keeps one unit: a lone blank is still a blank text.
    if (i == end || (end - i == 1 && isBlankUnit(u.at(i)))) {
        return raiseNotNumber();
    }
    bool negative;
    Run intRun;
    Run fracRun;
    i = scanMantissa(u, i, end, withFraction, &negative, &intRun, &fracRun);
    CodInt64 exp = 0;
    if (withFraction) {
        // An exponent counts only when complete; otherwise the digits so far stand.
        if (i < end && isExponentMark(u.at(i)) && (intRun.size() > 0 || fracRun.size() > 0)) {
            Run expRun;
            bool expNegative;
            scanExponent(u, i, end, &expNegative, &expRun);
            if (expRun.size() > 0) {
                CodInt64 e = exponentValue(u, expRun);
                exp = expNegative ? -e : e;
            }
        }
    }
    Mantissa m;
    collect(u, intRun, fracRun, exp, negative, m);
    return finishNumber(m, n, false, false);
}

template <class U>
CodResult text2Double(const U& u, CodDouble* value)
{
    CodUint32 i = 0;
    CodUint32 end = u.n;
    u.trim(i, end);
    if (i == end) {
        return raiseNotNumber();
    }
    strtodResult r;
    double d;
    if constexpr (!U::kWide) {
        r = codStrtoDouble(u.p + i, u.p + end, &d, FORMAT_GENERAL);
    } else {
        // Units sit at any address: narrow them; a unit beyond ASCII cannot belong to a number.
        CodUint32 len = end - i;
        CodChar local[256];
        std::unique_ptr<CodChar, decltype(&std::free)> heap(nullptr, &std::free);
        CodChar* buf = local;
        if (len > sizeof(local)) {
            heap.reset(static_cast<CodChar*>(std::malloc(len)));
            if (heap == nullptr) {
                COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(len),
                          "number text");
                return -1;
            }
            buf = heap.get();
        }
        for (CodUint32 k = 0; k < len; k++) {
            CodUint32 unit = u.at(i + k);
            if (unit >= 0x80) {
                return raiseNotNumber();
            }
            buf[k] = static_cast<CodChar>(unit);
        }
        r = codStrtoDouble(buf, buf + len, &d, FORMAT_GENERAL);
    }
    if (r.ec != 0) {
        return raiseNotNumber();
    }
    *value = d;
    return 0;
}

/* Narrows a double to float the way the hardware does (an infinity beyond the range), +0 for zero. */
CodFloat narrowToFloat(CodDouble d)
{
    // Beyond the largest float plus half an ulp the value rounds to infinity.
    constexpr double kFloatOverflow = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
    if (d >= kFloatOverflow) {
        return __builtin_inff();
    }
    if (d <= -kFloatOverflow) {
        return -__builtin_inff();
    }
    CodFloat f = static_cast<CodFloat>(d);
    return f == 0.0f ? 0.0f : f;
}

template <class U>
CodResult floatFromText(const U& u, CodFloat* value)
{
    CodDouble d;
    if (text2Double(u, &d) != 0) {
        return -1;
    }
    *value = narrowToFloat(d);
    return 0;
}

CodResult raiseInvalidUint(const CodText* text, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(text), reason);
    return -1;
}

CodResult raiseUintTooLarge(const CodChar* typeName)
{
    COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", typeName);
    return -1;
}

constexpr const CodChar* kUint64Name = "64 bits unsigned integer";
constexpr const CodChar* kBadUint64 = "invalid unsigned 64 bits integer";

/*
 * The second, exact reading of the lenient form: digits, '.' and digits, an exponent; no blanks
 * or signs. The dropped digits of a negative net exponent must be zeros.
 */
CodResult exactUnsigned(const CodText* text, CodUint64* value)
{
    ByteUnits u(text);
    const CodUint32 end = u.n;
    Run intRun{0, skipDigits(u, 0, end)};
    CodUint32 i = intRun.end;
    Run fracRun{i, i};
    if (i < end && u.at(i) == '.') {
        fracRun = {i + 1, skipDigits(u, i + 1, end)};
        i = fracRun.end;
    }
    CodInt64 exp = 0;
    if (i < end && isExponentMark(u.at(i))) {
        bool expNegative;
        Run expRun;
        i = scanExponent(u, i, end, &expNegative, &expRun);
        if (expRun.size() == 0) {
            return raiseInvalidUint(text, kBadUint64);
        }
        CodInt64 e = exponentValue(u, expRun);
        exp = expNegative ? -e : e;
    }
    if (i != end) {
        return raiseInvalidUint(text, kBadUint64);
    }
    while (fracRun.end > fracRun.first && u.at(fracRun.end - 1) == '0') {
        fracRun.end--;
    }
    exp -= fracRun.size();
    const CodUint64 total = static_cast<CodUint64>(intRun.size()) + fracRun.size();
    const CodUint64 dropped = exp < 0 ? static_cast<CodUint64>(-exp) : 0;
    const CodUint64 keep = total > dropped ? total - dropped : 0;
    CodUint64 v = 0;
    CodUint64 index = 0;
    for (const Run& r : {intRun, fracRun}) {
        for (CodUint32 k = r.first; k < r.end; k++, index++) {
            CodUint32 d = u.at(k) - '0';
            if (index >= keep) {
                if (d != 0) {
                    return raiseInvalidUint(text, kBadUint64);
                }
            } else if (v > (~0ull - d) / 10) {
                return raiseUintTooLarge(kUint64Name);
            } else {
                v = v * 10 + d;
            }
        }
    }
    for (CodInt64 k = 0; k < exp && v != 0; k++) {
        if (v > ~0ull / 10) {
            return raiseUintTooLarge(kUint64Name);
        }
        v *= 10;
    }
    *value = v;
    return 0;
}

template <typename T>
CodResult text2NarrowUint(const CodText* text, T* value, CodBool isStrict, const CodChar* typeName)
{
    CodUint64 v;
    if (asciiText2Uint64(text, &v, isStrict) != 0) {
        return -1;
    }
    if (v > static_cast<T>(~static_cast<T>(0))) {
        return raiseUintTooLarge(typeName);
    }
    *value = static_cast<T>(v);
    return 0;
}

/*
 * The national text converted into a buffer of kCap bytes of the local character set, then read
 * by the ASCII member: a longer text fails in the conversion (229). The local set rather than
 * ASCII, whose conversion would drop the characters it cannot hold ("1\u00e92" would read as 12).
 */
template <typename T, CodResult (*Ascii)(const CodText*, T*, CodBool), CodUint32 kCap>
CodResult utf16Text2Uint(const CodText* text, T* value, CodBool isStrict)
{
    CodChar buf[kCap];
    CodText narrow{buf, 0, 0};
    if (codNText2Text(text, UTF16, &narrow, static_cast<CodUint16>(codGetLocalCharset()), kCap) != 0) {
        guardErrorCode();
        return -1;
    }
    return Ascii(&narrow, value, isStrict);
}

template <class U>
CodResult boolFromBoolText(const U& u, CodBool* value)
{
    struct Word {
        const char* text;
        CodBool value;
    };
    static constexpr Word kWords[] = {
        {"1", 1}, {"T", 1}, {"TRUE", 1}, {"Y", 1}, {"YES", 1}, {"ON", 1},
        {"0", 0}, {"F", 0}, {"FALSE", 0}, {"N", 0}, {"NO", 0}, {"OFF", 0},
    };
    CodUint32 i = 0;
    CodUint32 end = u.n;
    u.trim(i, end);
    const CodUint32 len = end - i;
    for (const Word& w : kWords) {
        if (std::strlen(w.text) != len) {
            continue;
        }
        CodUint32 k = 0;
        while (k < len && upperUnit(u.at(i + k)) == static_cast<CodUint32>(w.text[k])) {
            k++;
        }
        if (k == len) {
            *value = w.value;
            return 0;
        }
    }
    COD_RAISE(ERR_CMM_STRING_ERROR, "invalid string, reason: %s", "invalid boolean string");
    return -1;
}

/* The decimal digits of magnitude, '-' first when negative, ending at end; returns the start. */
CodChar* writeInteger(CodUint64 magnitude, bool negative, CodChar* end)
{
    CodChar* p = end;
    do {
        *--p = static_cast<CodChar>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
        *--p = '-';
    }
    return p;
}

CodResult raiseFormatOverflow(CodUint32 length, CodUint32 bufLen)
{
    COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)", length,
              bufLen > 0 ? bufLen - 1 : 0);
    return -1;
}

CodResult asciiFromInteger(CodUint64 magnitude, bool negative, CodText* out, CodChar* buf, CodUint32 bufLen)
{
    CodChar tmp[24];
    CodChar* first = writeInteger(magnitude, negative, tmp + sizeof(tmp));
    CodUint32 len = static_cast<CodUint32>(tmp + sizeof(tmp) - first);
    if (len >= bufLen) {
        return raiseFormatOverflow(len, bufLen);
    }
    std::memcpy(buf, first, len);
    buf[len] = '\0';
    out->str = buf;
    out->len = len;
    return 0;
}

CodResult utf16FromInteger(CodUint64 magnitude, bool negative, CodText* out, CodChar* buf, CodUint32 bufLen)
{
    CodChar tmp[24];
    CodChar* first = writeInteger(magnitude, negative, tmp + sizeof(tmp));
    CodUint32 units = static_cast<CodUint32>(tmp + sizeof(tmp) - first);
    if (2 * units > bufLen) {
        return raiseFormatOverflow(2 * units, bufLen);
    }
    for (CodUint32 k = 0; k < units; k++) {
        buf[2 * k] = first[k];
        buf[2 * k + 1] = 0;
    }
    out->str = buf;
    out->len = 2 * units;
    return 0;
}

CodUint64 magnitudeOf(CodInt64 v)
{
    return v < 0 ? ~static_cast<CodUint64>(v) + 1 : static_cast<CodUint64>(v);
}


}  // namespace

CodResult asciiTextAsNumber(const CodText* text, CodNumber* n, CodBool zeroOnUnderflow)
{
    return textAsNumber(ByteUnits(text), n, zeroOnUnderflow != 0);
}

CodResult utf16TextAsNumber(const CodText* text, CodNumber* n, CodBool zeroOnUnderflow)
{
    return textAsNumber(Utf16Units(text), n, zeroOnUnderflow != 0);
}

CodResult asciiNumberFromText(const CodText* text, CodNumber* n)
{
    return textAsNumber(ByteUnits(text), n, false);
}

CodResult utf16NumberFromText(const CodText* text, CodNumber* n)
{
    return textAsNumber(Utf16Units(text), n, false);
}

CodResult asciiNumberFromTruncText(const CodText* text, CodNumber* n, CodBool withFraction)
{
    return truncTextAsNumber(ByteUnits(text), n, withFraction != 0);
}

CodResult utf16NumberFromTruncText(const CodText* text, CodNumber* n, CodBool withFraction)
{
    return truncTextAsNumber(Utf16Units(text), n, withFraction != 0);
}

CodResult asciiText2Double(const CodText* text, CodDouble* value)
{
    return text2Double(ByteUnits(text), value);
}

CodResult utf16Text2Double(const CodText* text, CodDouble* value)
{
    return text2Double(Utf16Units(text), value);
}

CodResult asciiDoubleFromText(const CodText* text, CodDouble* value)
{
    return asciiText2Double(text, value);
}

CodResult utf16DoubleFromText(const CodText* text, CodDouble* value)
{
    return utf16Text2Double(text, value);
}

CodResult asciiFloatFromText(const CodText* text, CodFloat* value)
{
    return floatFromText(ByteUnits(text), value);
}

CodResult utf16FloatFromText(const CodText* text, CodFloat* value)
{
    return floatFromText(Utf16Units(text), value);
}

CodResult asciiText2Uint64(const CodText* text, CodUint64* value, CodBool isStrict)
{
    const CodUint32 len = text->len;
    if (len == 0) {
        return raiseInvalidUint(text, "null string");
    }
    if (isStrict) {
        if (len > 20 || (len == 20 && std::memcmp(text->str, gMaxUint64Text, 20) > 0)) {
            return raiseUintTooLarge(kUint64Name);
        }
        CodUint64 v = 0;
        for (CodUint32 k = 0; k < len; k++) {
            CodUint32 d = static_cast<unsigned char>(text->str[k]) - '0';
            if (d > 9) {
                return raiseInvalidUint(text, kBadUint64);
            }
            v = v * 10 + d;
        }
        *value = v;
        return 0;
    }
    CodNumber n;
    ErrorMark mark;
    if (asciiTextAsNumber(text, &n, COD_FALSE) != 0) {
        mark.restore();
        return raiseInvalidUint(text, kBadUint64);
    }
    const bool isZero = (n.value.item64[0] | n.value.item64[1]) == 0;
    if ((n.sign != 0 && !isZero) || !codNumberIsInteger(&n)) {
        return raiseInvalidUint(text, kBadUint64);
    }
    CodInt32 cmp = codNumberCompare(&n, &gMaxUint64Number);
    if (cmp > 0) {
        return raiseUintTooLarge(kUint64Name);
    }
    if (cmp == 0) {
        *value = ~0ull;
        return 0;
    }
    return exactUnsigned(text, value);
}

CodResult asciiText2Uint32(const CodText* text, CodUint32* value, CodBool isStrict)
{
    return text2NarrowUint(text, value, isStrict, "32 bits unsigned integer");
}

CodResult asciiText2Uint16(const CodText* text, CodUint16* value, CodBool isStrict)
{
    return text2NarrowUint(text, value, isStrict, "16 bits unsigned integer");
}

CodResult asciiText2Uint8(const CodText* text, CodUint8* value, CodBool isStrict)
{
    return text2NarrowUint(text, value, isStrict, "8 bits unsigned integer");
}

CodResult utf16Text2Uint64(const CodText* text, CodUint64* value, CodBool isStrict)
{
    return utf16Text2Uint<CodUint64, asciiText2Uint64, 20>(text, value, isStrict);
}

CodResult utf16Text2Uint32(const CodText* text, CodUint32* value, CodBool isStrict)
{
    return utf16Text2Uint<CodUint32, asciiText2Uint32, 10>(text, value, isStrict);
}

CodResult utf16Text2Uint16(const CodText* text, CodUint16* value, CodBool isStrict)
{
    return utf16Text2Uint<CodUint16, asciiText2Uint16, 5>(text, value, isStrict);
}

CodResult utf16Text2Uint8(const CodText* text, CodUint8* value, CodBool isStrict)
{
    return utf16Text2Uint<CodUint8, asciiText2Uint8, 3>(text, value, isStrict);
}

CodResult asciiBoolFromBoolText(const CodText* text, CodBool* value)
{
    return boolFromBoolText(ByteUnits(text), value);
}

CodResult utf16BoolFromBoolText(const CodText* text, CodBool* value)
{
    return boolFromBoolText(Utf16Units(text), value);
}

CodResult asciiFromInt(CodInt64 value, CodText* out, CodChar* buf, CodUint32 bufLen)
{
    return asciiFromInteger(magnitudeOf(value), value < 0, out, buf, bufLen);
}

CodResult asciiFromUint(CodUint64 value, CodText* out, CodChar* buf, CodUint32 bufLen)
{
    return asciiFromInteger(value, false, out, buf, bufLen);
}

CodResult utf16FromInt(CodInt64 value, CodText* out, CodChar* buf, CodUint32 bufLen)
{
    return utf16FromInteger(magnitudeOf(value), value < 0, out, buf, bufLen);
}

CodResult utf16FromUint(CodUint64 value, CodText* out, CodChar* buf, CodUint32 bufLen)
{
    return utf16FromInteger(value, false, out, buf, bufLen);
}

CodResult codNumberFromStr(const CodChar* str, const CodText* format, const CodText* nlsParam, CodNumber* n,
                           CodUint16 charset)
{
    CodText text{const_cast<CodChar*>(str), 0, 0};
    if (charset == UTF16) {
        while (utf16UnitAt(str, text.len / 2) != 0) {
            text.len += 2;
        }
    } else {
        text.len = static_cast<CodUint32>(std::strlen(str));
    }
    if (codNumberFromText(&text, format, nlsParam, n, charset) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}
