/*
 * oxi_digit_fmt.cpp
 *    Number format models: element reading, verification, compilation, TO_CHAR and TO_NUMBER.
 *
 * Models and texts are read through the unit views of number/oxi_text_units_internal.h, so the
 * single-byte and UTF-16 members share one body. The separator map of a compiled model is a 64-bit
 * word read from its top: a model is refused before it could need more bits, and before its 8-bit
 * reading position could wrap.
 */
#include "number/oxi_digit_fmt.h"

#include <cmath>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_text_units_internal.h"
#include "string/oxi_ascii_number.h"
#include "string/oxi_charset.h"
#include "variant/var_sci_format.h"

using namespace zor::text;

// Reads number format models and applies them in both directions. fetchElement yields one element
// at a time to the checking pass (verifyDigitTypeFmt) and to the compiling pass
// (generateDigitFmt). For output, asciiNumericAsTextByFormat compiles the model, lets a converter
// reduce the value to digits and lengths in the FmtDataSet, fits the separator map to them and
// writes the text, right-aligned in a width set by the model alone. For input, the text is checked
// against the same map and rewritten as plain number text for the number reader. Writing uses up
// the map, so each conversion compiles its model afresh.
constexpr DigitFmtElement gDigitFmtElements[__DIGIT_ELMT_COUNT__] = {
    {DIGIT_ELMT_COMMA, 1, 1},     {DIGIT_ELMT_0, 1, 1},         {DIGIT_ELMT_9, 1, 1},
    {DIGIT_ELMT_C, 0, 7},         {DIGIT_ELMT_EEEE, 0, 5},      {DIGIT_ELMT_G, 1, 1},
    {DIGIT_ELMT_L, 0, 10},        {DIGIT_ELMT_MI, 0, 0},        {DIGIT_ELMT_PL, 0, 1},
    {DIGIT_ELMT_PR, 0, 1},        {DIGIT_ELMT_SG, 0, 1},        {DIGIT_ELMT_U, 0, 10},
    {DIGIT_ELMT_V, 0, 0},         {DIGIT_ELMT_X, 0, 1},         {DIGIT_ELMT_FM, 0, 0},
    {DIGIT_ELMT_FX, 0, 1},        {DIGIT_ELMT_UPPER_TH, 0, 1},  {DIGIT_ELMT_LOWER_TH, 0, 1},
    {DIGIT_ELMT_PERIOD, 1, 1},    {DIGIT_ELMT_D, 1, 1},         {DIGIT_ELMT_DOLLAR, 1, 1},
    {DIGIT_ELMT_SIGN, 1, 0},      {DIGIT_ELMT_UPPER_RN, 0, 15}, {DIGIT_ELMT_LOWER_RN, 0, 15},
    {DIGIT_ELMT_TM, 0, 64},       {DIGIT_ELMT_B, 0, 0},
};
static_assert(sizeof(gDigitFmtElements) / sizeof(gDigitFmtElements[0]) == __DIGIT_ELMT_COUNT__);

namespace {

// Greater than the number of digits a model can have, so comparing leadingZeroPosition with a
// digit count treats a model without '0' as having its first zero beyond the last digit.
constexpr CodUint8 kNoLeadingZero = 255;
// The map's next position: writers test this bit and shift the map left to move on.
constexpr CodUint64 kTopBit = 1ull << 63;

// Lookups use an id as the index. A row out of order breaks that, and so does the zero-filled row
// at the end of a table that is one short; either one stops the build.
constexpr bool idsInOrder()
{
    for (int i = 0; i < __DIGIT_ELMT_COUNT__; i++) {
        if (gDigitFmtElements[i].id != i) {
            return false;
        }
    }
    return true;
}
static_assert(idsInOrder(), "the element table is indexed by its ids");

CodResult raiseBadModel()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "invalid number format model");
    return -1;
}

CodResult raiseNotNumber()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
    return -1;
}

CodResult raiseInvalidDouble()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "invalid double");
    return -1;
}

inline bool isDigitElement(DigitFmtElementId e)
{
    return e == DIGIT_ELMT_0 || e == DIGIT_ELMT_9;
}

inline bool isSeparatorElement(DigitFmtElementId e)
{
    return e == DIGIT_ELMT_COMMA || e == DIGIT_ELMT_G;
}

inline bool isPeriodElement(DigitFmtElementId e)
{
    return e == DIGIT_ELMT_PERIOD || e == DIGIT_ELMT_D;
}

/* The decimal character and group separator of the view's width. */
template <class U>
void setDecimalUnit(DigitFmt& f, CodUint32 unit)
{
    if constexpr (U::kWide) {
        f.decimalCharacterUtf16 = static_cast<CodUint16>(unit);
    } else {
        f.decimalCharacter = static_cast<CodChar>(unit);
    }
}

template <class U>
void setGroupUnit(DigitFmt& f, CodUint32 unit)
{
    if constexpr (U::kWide) {
        f.groupSeparatorUtf16 = static_cast<CodUint16>(unit);
    } else {
        f.groupSeparator = static_cast<CodChar>(unit);
    }
}

template <class U>
CodUint32 decimalUnit(const DigitFmt& f)
{
    if constexpr (U::kWide) {
        return f.decimalCharacterUtf16;
    } else {
        // Goes through unsigned char so that a byte above 127 is not sign-extended where CodChar
        // is signed, and can still equal a unit read from a text.
        return static_cast<unsigned char>(f.decimalCharacter);
    }
}

template <class U>
CodUint32 groupUnit(const DigitFmt& f)
{
    if constexpr (U::kWide) {
        return f.groupSeparatorUtf16;
    } else {
        return static_cast<unsigned char>(f.groupSeparator);
    }
}

/* NLS characters replace those of 'D' (the first) and 'G' (the second) when the model has them. */
template <class U>
void applyNls(DigitFmt& f, const CodText* nlsParam)
{
    if (nlsParam == nullptr) {
        return;
    }
    // With ",." the model "9G999D99" gets ',' as decimal character and '.' as group separator. A
    // model written with the literal '.' and ',' elements keeps the defaults, because D and G are
    // counted apart from them.
    U nls(nlsParam);
    if (f.elmtsCount[DIGIT_ELMT_D] > 0 && nls.n >= 1) {
        setDecimalUnit<U>(f, nls.at(0));
    }
    if (f.elmtsCount[DIGIT_ELMT_G] > 0 && nls.n >= 2) {
        setGroupUnit<U>(f, nls.at(1));
    }
}

// Reads the element at *pos, ignoring case except for RN and TH, and moves *pos behind it; *done
// tells that it was the last. A caller starts at 0 and repeats until *done. A bad element leaves
// *element and *pos as they were.
template <class U>
CodResult fetchElement(const U& u, DigitFmtElementId* element, CodUint8* pos, CodBool* done)
{
    const CodUint32 n = u.n;
    const CodUint32 i = *pos;
    if (n > DIGIT_FMT_MAX_LEN || i >= n) {
        *done = COD_TRUE;
        return raiseBadModel();
    }
    // Gives 0 beyond the end, which is no letter, so a two-letter element cut off by the end of
    // the model is refused without a length test of its own.
    auto raw = [&u, n](CodUint32 k) -> CodUint32 { return k < n ? u.at(k) : 0; };
    const CodUint32 c0 = raw(i);
    const CodUint32 c1 = raw(i + 1);
    const CodUint32 up1 = upperUnit(c1);
    DigitFmtElementId e;
    CodUint32 len = 1;
    switch (upperUnit(c0)) {
        case '$': e = DIGIT_ELMT_DOLLAR; break;
        case ',': e = DIGIT_ELMT_COMMA; break;
        case '.': e = DIGIT_ELMT_PERIOD; break;
        case '0': e = DIGIT_ELMT_0; break;
        case '9': e = DIGIT_ELMT_9; break;
        case 'B': e = DIGIT_ELMT_B; break;
        case 'C': e = DIGIT_ELMT_C; break;
        case 'D': e = DIGIT_ELMT_D; break;
        case 'G': e = DIGIT_ELMT_G; break;
        case 'L': e = DIGIT_ELMT_L; break;
        case 'U': e = DIGIT_ELMT_U; break;
        case 'V': e = DIGIT_ELMT_V; break;
        case 'X': e = DIGIT_ELMT_X; break;
        case 'S':
            // S followed by G is read as SG, so the model cannot express a sign directly before
            // the group separator G.
            e = up1 == 'G' ? DIGIT_ELMT_SG : DIGIT_ELMT_SIGN;
            len = up1 == 'G' ? 2 : 1;
            break;
        case 'E':
            if (n - i < 4 || up1 != 'E' || upperUnit(raw(i + 2)) != 'E' || upperUnit(raw(i + 3)) != 'E') {
                return raiseBadModel();
            }
            e = DIGIT_ELMT_EEEE;
            len = 4;
            break;
        case 'F':
            if (up1 != 'M' && up1 != 'X') {
                return raiseBadModel();
            }
            e = up1 == 'M' ? DIGIT_ELMT_FM : DIGIT_ELMT_FX;
            len = 2;
            break;
        case 'M':
            if (up1 != 'I') {
                return raiseBadModel();
            }
            e = DIGIT_ELMT_MI;
            len = 2;
            break;
        case 'P':
            if (up1 != 'L' && up1 != 'R') {
                return raiseBadModel();
            }
            e = up1 == 'L' ? DIGIT_ELMT_PL : DIGIT_ELMT_PR;
            len = 2;
            break;
        case 'R':
            // Case-sensitive: 'RN' or 'rn' only.
            if (c0 == 'R' && c1 == 'N') {
                e = DIGIT_ELMT_UPPER_RN;
            } else if (c0 == 'r' && c1 == 'n') {
                e = DIGIT_ELMT_LOWER_RN;
            } else {
                return raiseBadModel();
            }
            len = 2;
            break;
        case 'T':
            if (up1 == 'M') {
                e = DIGIT_ELMT_TM;
            } else if (c0 == 'T' && c1 == 'H') {
                e = DIGIT_ELMT_UPPER_TH;
            } else if (c0 == 't' && c1 == 'h') {
                e = DIGIT_ELMT_LOWER_TH;
            } else {
                return raiseBadModel();
            }
            len = 2;
            break;
        default:
            return raiseBadModel();
    }
    *element = e;
    *pos = static_cast<CodUint8>(i + len);
    *done = i + len >= n ? COD_TRUE : COD_FALSE;
    return 0;
}

// Compiles a model in one pass. The map gets a 0 for each digit and a 1 for each separator, in
// model order. "9,990.00" gives 0100000, numDigitBeforePeriod 4, numDigitAfterPeriod 2 and
// leadingZeroPosition 4, since its first '0' is the fourth digit, counted from 1. An element that
// the table marks as not implemented fails with an error of its own.
template <class U>
CodResult generateDigitFmt(const CodText* format, DigitFmt* fmt)
{
    std::memset(fmt, 0, sizeof(*fmt));
    fmt->leadingZeroPosition = kNoLeadingZero;
    setDecimalUnit<U>(*fmt, '.');
    setGroupUnit<U>(*fmt, ',');
    U u(format);
    // An empty model is valid here and compiles to no positions, with the default characters.
    if (u.n == 0) {
        return 0;
    }
    if (u.n > DIGIT_FMT_MAX_LEN) {
        return raiseBadModel();
    }
    CodUint8 pos = 0;
    CodBool done = COD_FALSE;
    CodUint32 digits = 0;
    CodUint32 nines = 0;
    CodUint32 bits = 0;
    CodUint64 map = 0;
    bool first = true;
    bool period = false;
    while (!done) {
        DigitFmtElementId e;
        if (fetchElement(u, &e, &pos, &done) != 0) {
            return -1;
        }
        if (!gDigitFmtElements[e].isImplemented) {
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                      "to_char/to_number format digit element");
            return -1;
        }
        fmt->elmtsCount[e]++;
        if (isDigitElement(e) || isSeparatorElement(e)) {
            // Tested before the shift, so no position is pushed out of the top of the map.
            if (bits == DIGIT_FMT_MAX_POSITIONS) {
                return raiseBadModel();
            }
            map = (map << 1) | (isSeparatorElement(e) ? 1 : 0);
            bits++;
        }
        if (isDigitElement(e)) {
            digits++;
            if (e == DIGIT_ELMT_9) {
                nines++;
            } else if (fmt->leadingZeroPosition == kNoLeadingZero) {
                fmt->leadingZeroPosition = static_cast<CodUint8>(digits);
            }
        } else if (isPeriodElement(e)) {
            period = true;
            fmt->lengthOfNonZero = static_cast<CodUint8>(nines);
            fmt->numDigitBeforePeriod = static_cast<CodUint8>(digits);
        } else if (e == DIGIT_ELMT_SIGN && first) {
            // Only an S that is the very first element counts as leading; otherwise signPosition
            // stays false and the sign is written at the end.
            fmt->signPosition = COD_TRUE;
        }
        first = false;
    }
    // Moves the first position to the top bit: the 7 bits of "9,990.00" are shifted by 57. With no
    // positions the shift would be as wide as the word, which the language leaves undefined.
    fmt->groupSeparatorMap = bits == 0 ? 0 : map << (DIGIT_FMT_MAX_POSITIONS - bits);
    fmt->periodFmtAppear = period ? COD_TRUE : COD_FALSE;
    if (!period) {
        fmt->numDigitBeforePeriod = static_cast<CodUint8>(digits);
        fmt->numDigitAfterPeriod = 0;
    } else {
        fmt->numDigitAfterPeriod = static_cast<CodUint8>(digits - fmt->numDigitBeforePeriod);
    }
    return 0;
}

// Checks how the elements of a model combine and computes the output width; *evalSize is written
// on success only. Elements that are not implemented pass here and are refused when the model is
// compiled.
template <class U>
CodResult verifyDigitTypeFmt(const CodText* format, CodUint32* evalSize)
{
    U u(format);
    if (u.n == 0 || u.n > DIGIT_FMT_MAX_LEN) {
        return raiseBadModel();
    }
    CodUint32 counts[__DIGIT_ELMT_COUNT__] = {};
    CodUint8 count8[__DIGIT_ELMT_COUNT__] = {};
    CodUint8 pos = 0;
    CodBool done = COD_FALSE;
    CodUint32 index = 0;
    CodUint32 signIndex = 0;
    bool digitSeen = false;
    bool periodSeen = false;
    bool misplacedSeparator = false;
    while (!done) {
        DigitFmtElementId e;
        if (fetchElement(u, &e, &pos, &done) != 0) {
            return -1;
        }
        counts[e]++;
        if (e == DIGIT_ELMT_SIGN) {
            signIndex = index;
        }
        if (isDigitElement(e)) {
            digitSeen = true;
        } else if (isSeparatorElement(e)) {
            // A separator needs a digit before it and no decimal character before it: ",999" and
            // "9.9,9" are both refused.
            misplacedSeparator = misplacedSeparator || !digitSeen || periodSeen;
        } else if (isPeriodElement(e)) {
            periodSeen = true;
        }
        index++;
    }
    static constexpr DigitFmtElementId kOnce[] = {DIGIT_ELMT_PERIOD,   DIGIT_ELMT_D,        DIGIT_ELMT_DOLLAR,
                                                  DIGIT_ELMT_SIGN,     DIGIT_ELMT_UPPER_RN, DIGIT_ELMT_LOWER_RN,
                                                  DIGIT_ELMT_TM,       DIGIT_ELMT_B};
    for (DigitFmtElementId e : kOnce) {
        if (counts[e] > 1) {
            return raiseBadModel();
        }
    }
    // signIndex counts elements, not characters. In "999S" it is 3 and index ends at 4, so S is
    // last and accepted; "9S9" is refused.
    if (counts[DIGIT_ELMT_SIGN] == 1 && signIndex != 0 && signIndex != index - 1) {
        return raiseBadModel();
    }
    const CodUint32 separators = counts[DIGIT_ELMT_COMMA] + counts[DIGIT_ELMT_G];
    // '.' and D share one place in a model, ',' and G cannot be mixed, and a separator cannot
    // appear together with EEEE.
    if (misplacedSeparator || counts[DIGIT_ELMT_PERIOD] + counts[DIGIT_ELMT_D] > 1 ||
        (counts[DIGIT_ELMT_COMMA] > 0 && counts[DIGIT_ELMT_G] > 0) || (separators > 0 && counts[DIGIT_ELMT_EEEE] > 0)) {
        return raiseBadModel();
    }
    // A model has at most 255 characters, so every count fits the 8-bit form.
    for (int k = 0; k < __DIGIT_ELMT_COUNT__; k++) {
        count8[k] = static_cast<CodUint8>(counts[k]);
    }
    CodUint32 size;
    codCalDigitFmtReturnLength(count8, &size);
    if (size > DIGIT_FMT_TEXT_SIZE) {
        return raiseBadModel();
    }
    *evalSize = size;
    return 0;
}

/* Drops k digit positions from the top of the map, with every separator before the first kept one. */
CodUint64 dropDigitPositions(CodUint64 map, CodUint32 k)
{
    if (k == 0) {
        return map;
    }
    // Separators passed on the way are shifted out without being counted. For "9,999", map 01000,
    // dropping one digit first leaves 1000; the second loop then removes the separator and leaves
    // 000, so that 999 is not written as ",999".
    for (CodUint32 dropped = 0; dropped < k; map <<= 1) {
        dropped += (map & kTopBit) == 0 ? 1 : 0;
    }
    while ((map & kTopBit) != 0) {
        map <<= 1;
    }
    return map;
}

inline bool bitAt(CodUint64 map, CodUint32 k)
{
    return ((map << k) & kTopBit) != 0;
}

// Writes to tempStr pass this bound, so the functions that build the text need no length checks of
// their own, only a test of the result.
inline CodResult putChar(FmtDataSet* ds, CodChar c)
{
    if (ds->offset >= DIGIT_FMT_TEXT_SIZE) {
        return raiseBadModel();
    }
    ds->tempStr[ds->offset++] = c;
    return 0;
}

/* Separators at the top of the map, written and dropped. */
CodResult putSeparators(FmtDataSet* ds)
{
    while ((ds->digitFmt.groupSeparatorMap & kTopBit) != 0) {
        if (putChar(ds, ds->digitFmt.groupSeparator) != 0) {
            return -1;
        }
        ds->digitFmt.groupSeparatorMap <<= 1;
    }
    return 0;
}

/* Zero handling common to both value kinds: "no digits" or a lone 0, by the model. */
void setZeroInfo(FmtDataSet* ds)
{
    const DigitFmt& f = ds->digitFmt;
    // Zero is written as "0" under "999", and as "0.00" under "90.99" but ".00" under "99.99",
    // where no '0' stands before the point. Clearing numberInfo also removes the sign, so a
    // negative value that rounds to zero gets no minus.
    const bool zeroBeforePoint = f.leadingZeroPosition <= f.numDigitBeforePeriod;
    const bool noDigits = f.numDigitBeforePeriod + f.numDigitAfterPeriod == 0 ||
                          (f.numDigitAfterPeriod > 0 && !zeroBeforePoint);
    std::memset(&ds->numberInfo, 0, sizeof(ds->numberInfo));
    ds->baseStartPos = 0;
    ds->baseLen = noDigits ? 0 : 1;
    ds->baseStr[0] = '0';
    ds->numberInfo.integerLen = ds->baseLen;
    ds->numberInfo.precision = static_cast<CodInt32>(ds->baseLen);
}

/* Digits g (l of them, value g * 10^e) into ds, trailing fraction zeros dropped. */
void setDigitInfo(FmtDataSet* ds, const CodChar* g, CodUint32 l, CodInt64 e, bool negative)
{
    // 12.50 arrives as 1250 with e -2 and becomes 125 with e -1: integerLen 2, decimalLen 1. 0.05
    // is 5 with e -2: integerLen 0, decimalLen 2. With a positive e there are fewer digits than
    // integerLen, as 12 with e 2 for 1200; the writer supplies the missing zeros.
    while (e < 0 && l > 1 && g[l - 1] == '0') {
        l--;
        e++;
    }
    std::memmove(ds->baseStr, g, l);
    ds->baseLen = l;
    ds->baseStartPos = 0;
    NumberForSciInfo& info = ds->numberInfo;
    info.flagLen = negative ? 1 : 0;
    info.exponent = static_cast<CodInt32>(e);
    info.precision = static_cast<CodInt32>(l);
    info.scale = 0;
    info.integerLen = l + e > 0 ? static_cast<CodUint32>(l + e) : 0;
    info.decimalLen = e < 0 ? static_cast<CodUint32>(-e) : 0;
}

/* The text of one value into tempStr: sign, '$', zeros and digits through the separator map, the
 * decimal character, the fraction and its trailing zeros. */
CodResult writeByModel(FmtDataSet* ds)
{
    const DigitFmt& f = ds->digitFmt;
    const NumberForSciInfo& info = ds->numberInfo;
    const bool hasSign = f.elmtsCount[DIGIT_ELMT_SIGN] > 0;
    // Without S only a minus is written, ahead of the '$'; with S, zero and positive values get a
    // '+' as well.
    if (!hasSign && info.flagLen != 0 && putChar(ds, '-') != 0) {
        return -1;
    }
    if (hasSign && f.signPosition && asciiTryGenerateTextSign(ds) != 0) {
        return -1;
    }
    if (f.elmtsCount[DIGIT_ELMT_DOLLAR] > 0 && putChar(ds, '$') != 0) {
        return -1;
    }
    // Leading zeros and the value's own digits go through one map, the second call continuing
    // where the first stopped. The last putSeparators writes a separator that stands after the
    // final integer digit, as in "99,".
    if (asciiTryGenerateTextWithComma(ds, f.numOfLeadingZero, COD_TRUE) != 0 ||
        asciiTryGenerateTextWithComma(ds, info.integerLen, COD_FALSE) != 0 || putSeparators(ds) != 0) {
        return -1;
    }
    if (f.periodFmtAppear && putChar(ds, f.decimalCharacter) != 0) {
        return -1;
    }
    // The fraction: its leading zeros, then the digits left in baseStr.
    const CodUint32 left = ds->baseLen > ds->baseStartPos ? ds->baseLen - ds->baseStartPos : 0;
    // For 0.05 one digit is left and decimalLen is 2, so one '0' is written before the 5. For 1200
    // held as 12, baseStartPos has already passed baseLen, which is why left is not a bare
    // subtraction.
    const CodUint32 shown = left < info.decimalLen ? left : info.decimalLen;
    for (CodUint32 k = shown; k < info.decimalLen; k++) {
        if (putChar(ds, '0') != 0) {
            return -1;
        }
    }
    for (CodUint32 k = 0; k < shown; k++) {
        if (putChar(ds, ds->baseStr[ds->baseStartPos + k]) != 0) {
            return -1;
        }
    }
    for (CodUint32 k = 0; k < f.numOfTrailZero; k++) {
        if (putChar(ds, '0') != 0) {
            return -1;
        }
    }
    if (hasSign && !f.signPosition && asciiTryGenerateTextSign(ds) != 0) {
        return -1;
    }
    return 0;
}

// The caller must already have checked width against the room in out.
CodResult fillHashes(const CodUint32 width, CodText* out)
{
    std::memset(out->str, '#', width);
    out->len = width;
    return 0;
}

template <class U>
CodResult numberFromTextByFormat(const CodText* text, const CodText* format, const CodText* nlsParam, CodNumber* n);

/*
 * Checks text against the model and writes the plain number text it stands for: a sign, the
 * digits and '.' for the decimal character (the NLS one included, so that the reader knows it).
 */
template <class U>
CodResult tryVerifyTextByFormat(const U& u, const DigitFmt& f, CodChar* plain, CodUint32* plainLen)
{
    CodUint32 i = 0;
    CodUint32 end = u.n;
    u.trimLeft(i, end);
    const CodUint32 start = i;
    // A unit of the text gives at most one character of plain, so this limit also keeps plain
    // within DIGIT_FMT_TEXT_SIZE.
    if (end == i || end - i >= DIGIT_FMT_TEXT_SIZE) {
        return raiseNotNumber();
    }
    bool negative = false;
    bool leadSign = false;
    bool trailSign = false;
    CodUint32 c = u.at(i);
    // One sign is taken off, from the front or else from the end; a second one fails in the digit
    // loop. A '$' is accepted after a leading sign, not before it: "-$12" can pass, "$-12" cannot.
    if (c == '+' || c == '-') {
        leadSign = true;
        negative = c == '-';
        i++;
    } else if (u.at(end - 1) == '+' || u.at(end - 1) == '-') {
        trailSign = true;
        negative = u.at(end - 1) == '-';
        end--;
    }
    bool dollar = false;
    if (i < end && u.at(i) == '$') {
        dollar = true;
        i++;
    }
    const CodUint32 dec = decimalUnit<U>(f);
    const CodUint32 group = groupUnit<U>(f);
    CodUint32 len = 0;
    if (negative) {
        plain[len++] = '-';
    }
    const CodUint32 firstOut = len;
    CodUint32 intDigits = 0;
    CodUint32 fracDigits = 0;
    bool point = false;
    // The same pattern as the model's map, but right-aligned and for the integer part only.
    // textBits goes on counting when many separators push bits out of the word, so the comparison
    // of lengths below still refuses such a text.
    CodUint64 textMap = 0;
    CodUint32 textBits = 0;
    for (CodUint32 k = i; k < end; k++) {
        c = u.at(k);
        if (isDigitUnit(c)) {
            plain[len++] = static_cast<CodChar>(c);
            if (point) {
                fracDigits++;
            } else {
                intDigits++;
                textMap = textMap << 1;
                textBits++;
            }
        } else if (c == dec && !point) {
            point = true;
            plain[len++] = '.';
        } else if (c == group && !point) {
            textMap = (textMap << 1) | 1;
            textBits++;
        } else {
            return raiseNotNumber();
        }
    }
    const CodUint32 before = f.numDigitBeforePeriod;
    if (intDigits > before || fracDigits > f.numDigitAfterPeriod) {
        return raiseNotNumber();
    }
    // From the model's first '0' up to the point, digits are compulsory: "9099" has before 4 and
    // leadingZeroPosition 2, so at least 3 integer digits are needed.
    if (f.leadingZeroPosition <= before && intDigits < before - f.leadingZeroPosition + 1u) {
        return raiseNotNumber();
    }
    // The model's integer positions (with the separators up to the point), less the ones the text
    // leaves out, must show the text's own pattern of digits and separators.
    const CodUint64 modelMap = f.groupSeparatorMap;
    const CodUint32 totalBits = f.elmtsCount[DIGIT_ELMT_0] + f.elmtsCount[DIGIT_ELMT_9] +
                                f.elmtsCount[DIGIT_ELMT_COMMA] + f.elmtsCount[DIGIT_ELMT_G];
    CodUint32 modelBits = 0;
    // The map has no mark for the point, so the scan finds it by stopping at the first digit after
    // the integer ones. "9,999.99" has map 0100000 and before 4, which gives modelBits 5.
    for (CodUint32 seen = 0; modelBits < totalBits; modelBits++) {
        if (!bitAt(modelMap, modelBits)) {
            if (seen == before) {
                break;
            }
            seen++;
        }
    }
    const CodUint32 drop = before - intDigits;
    CodUint32 skipped = 0;
    // Under "9,999.99" the text "999.5" leaves out one position: the digit and then its separator
    // are skipped, and the remaining 000 equals the text's pattern. "1,234.5" keeps all 5 bits,
    // 01000. "1234.5" has 4 bits against 5 and is refused.
    for (CodUint32 dropped = 0; dropped < drop; skipped++) {
        dropped += bitAt(modelMap, skipped) ? 0 : 1;
    }
    while (drop > 0 && skipped < modelBits && bitAt(modelMap, skipped)) {
        skipped++;
    }
    const CodUint32 keptBits = modelBits - skipped;
    const CodUint64 kept = keptBits == 0 ? 0 : (modelMap << skipped) >> (DIGIT_FMT_MAX_POSITIONS - keptBits);
    if (keptBits != textBits || kept != textMap) {
        return raiseNotNumber();
    }
    // With S in the model the text must carry a sign, even if it is '+', on the side where the
    // model has it. Without S, a leading '-' is the only sign allowed.
    const bool hasS = f.elmtsCount[DIGIT_ELMT_SIGN] > 0;
    if (!hasS) {
        if (trailSign || (leadSign && !negative)) {
            return raiseNotNumber();
        }
    } else if (f.signPosition ? !leadSign : (!trailSign || end == start)) {
        return raiseNotNumber();
    }
    if (dollar != (f.elmtsCount[DIGIT_ELMT_DOLLAR] > 0)) {
        return raiseNotNumber();
    }
    if (len == firstOut) {
        return raiseNotNumber();
    }
    // A lone decimal character stands for zero and is handed to the number reader as "0".
    if (len == firstOut + 1 && plain[firstOut] == '.') {
        plain[firstOut] = '0';
    }
    *plainLen = len;
    return 0;
}

// With a model, both text widths end in asciiTextAsNumber, because the check rewrites the text in
// plain characters. Without one, the reader for the text's own width takes it directly and the NLS
// characters play no part.
template <class U>
CodResult numberFromTextByFormat(const CodText* text, const CodText* format, const CodText* nlsParam, CodNumber* n)
{
    U u(text);
    if (u.n == 0) {
        return raiseNotNumber();
    }
    if (format == nullptr || format->len == 0) {
        CodResult r = U::kWide ? utf16TextAsNumber(text, n, COD_TRUE) : asciiTextAsNumber(text, n, COD_TRUE);
        return r;
    }
    DigitFmt f;
    if (generateDigitFmt<U>(format, &f) != 0) {
        guardErrorCode();
        return -1;
    }
    applyNls<U>(f, nlsParam);
    CodChar plain[DIGIT_FMT_TEXT_SIZE + 1];
    CodUint32 plainLen;
    if (tryVerifyTextByFormat(u, f, plain, &plainLen) != 0) {
        return -1;
    }
    CodText p{plain, plainLen, 0};
    if (asciiTextAsNumber(&p, n, COD_TRUE) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

}  // namespace

// The unsigned cast puts negative ids out of range as well, so they give false instead of indexing
// the table.
CodBool oxiDigitFmtIsImplemented(DigitFmtElementId id)
{
    return static_cast<CodUint32>(id) < __DIGIT_ELMT_COUNT__ ? gDigitFmtElements[id].isImplemented : COD_FALSE;
}

CodResult asciiFetchDigitElmt(const CodText* format, DigitFmtElementId* element, CodUint8* pos, CodBool* done)
{
    return fetchElement(ByteUnits(format), element, pos, done);
}

CodResult utf16FetchDigitElmt(const CodText* format, DigitFmtElementId* element, CodUint8* pos, CodBool* done)
{
    return fetchElement(Utf16Units(format), element, pos, done);
}

CodResult asciiGenerateDigitFmt(const CodText* format, DigitFmt* fmt)
{
    return generateDigitFmt<ByteUnits>(format, fmt);
}

CodResult utf16GenerateDigitFmt(const CodText* format, DigitFmt* fmt)
{
    return generateDigitFmt<Utf16Units>(format, fmt);
}

CodResult asciiVerifyDigitTypeFmt(const CodText* format, CodUint32* evalSize)
{
    return verifyDigitTypeFmt<ByteUnits>(format, evalSize);
}

CodResult utf16VerifyDigitTypeFmt(const CodText* format, CodUint32* evalSize)
{
    return verifyDigitTypeFmt<Utf16Units>(format, evalSize);
}

// RN and TM have fixed widths, whatever else the model contains. Otherwise the width is 1 for a
// sign plus the table length of each element: "$9,990.00" gives 1 + 9 = 10. S has length 0 in the
// table because the initial 1 already covers it.
void codCalDigitFmtReturnLength(const CodUint8* elmtsCount, CodUint32* evalSize)
{
    if (elmtsCount[DIGIT_ELMT_UPPER_RN] > 0 || elmtsCount[DIGIT_ELMT_LOWER_RN] > 0) {
        *evalSize = 15;
        return;
    }
    if (elmtsCount[DIGIT_ELMT_TM] > 0) {
        *evalSize = 64;
        return;
    }
    CodUint32 size = 1;  // the place of a sign
    for (int k = 0; k < __DIGIT_ELMT_COUNT__; k++) {
        size += static_cast<CodUint32>(elmtsCount[k]) * gDigitFmtElements[k].returnLength;
    }
    *evalSize = size;
}

// Expects integerLen to be no more than numDigitBeforePeriod; asciiNumericAsTextByFormat turns
// larger values into '#' first. Afterwards the map begins at the first position that will be
// written, so it no longer describes the whole model.
void codAdjustDigitFmtByNumberInfo(DigitFmt* fmt, const NumberForSciInfo* info)
{
    const CodUint32 before = fmt->numDigitBeforePeriod;
    const CodUint32 intLen = info->integerLen;
    const CodUint32 lz = fmt->leadingZeroPosition;
    fmt->numOfLeadingZero = 0;
    if (before > intLen) {
        if (lz <= before - intLen) {
            // For 12 under "0,999" there are 4 - 2 - 1 + 1 = 2 zeros and nothing is dropped, which
            // gives "0,012". For 5 under "9099" there are 2 zeros and one dropped position, which
            // gives "005".
            fmt->numOfLeadingZero = static_cast<CodUint8>(before - intLen - lz + 1);
            fmt->groupSeparatorMap = dropDigitPositions(fmt->groupSeparatorMap, lz - 1);
        } else {
            // For 12 under "9,999" two digit positions go, together with the separator between
            // them, and "12" is written.
            fmt->groupSeparatorMap = dropDigitPositions(fmt->groupSeparatorMap, before - intLen);
        }
    }
    fmt->numOfTrailZero =
        fmt->numDigitAfterPeriod > info->decimalLen ? static_cast<CodUint8>(fmt->numDigitAfterPeriod - info->decimalLen)
                                                    : 0;
}

// Writes count digits, each after the separators due before it, and moves the map past each one.
// With zeroFill the value's own digits are left unread for the next call.
CodResult asciiTryGenerateTextWithComma(FmtDataSet* ds, CodUint32 count, CodBool zeroFill)
{
    for (CodUint32 k = 0; k < count; k++) {
        if (putSeparators(ds) != 0) {
            return -1;
        }
        CodChar digit = '0';
        if (!zeroFill) {
            if (ds->baseStartPos < ds->baseLen) {
                digit = ds->baseStr[ds->baseStartPos];
            }
            // Advances even beyond baseLen: 1200 held as "12" writes 1 and 2, then two zeros.
            ds->baseStartPos++;
        }
        if (putChar(ds, digit) != 0) {
            return -1;
        }
        ds->digitFmt.groupSeparatorMap <<= 1;
    }
    return 0;
}

CodResult asciiTryGenerateTextSign(FmtDataSet* ds)
{
    return putChar(ds, ds->numberInfo.flagLen != 0 ? '-' : '+');
}

CodResult fmtConvFuncNumber(FmtDataSet* ds, const void* value, CodUint32 /* numWidth */)
{
    // Works on a copy, because rounding below changes it.
    CodNumber n = *static_cast<const CodNumber*>(value);
    const CodUint32 after = ds->digitFmt.numDigitAfterPeriod;
    const bool zero = (n.value.item64[0] | n.value.item64[1]) == 0;
    if (!zero && n.exp < 0 && static_cast<CodUint32>(-n.exp) > after) {
        if (codNumberRound(&n, COD_NUMBER_MAX_DIGITS, static_cast<CodInt32>(after)) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    // Tested after the rounding, which can itself give zero, as for 0.004 with two fraction
    // digits.
    if ((n.value.item64[0] | n.value.item64[1]) == 0) {
        setZeroInfo(ds);
        return 0;
    }
    CodChar buf[48];
    CodUint32 l;
    const CodChar* g = codLargeInt2Str(&n.value, buf, sizeof(buf), &l);
    setDigitInfo(ds, g, l, n.exp, n.sign != 0);
    return 0;
}

// Takes the digits from the scientific text of the absolute value and keeps the sign apart, so the
// digits begin at text[0]. A text that begins with '#', '-', 'I' or 'N' is refused as an invalid
// double.
CodResult fmtConvFuncDouble(FmtDataSet* ds, const void* value, CodUint32 numWidth)
{
    const CodDouble v = *static_cast<const CodDouble*>(value);
    CodChar text[DIGIT_FMT_TEXT_SIZE];
    const CodUint32 size = numWidth < sizeof(text) ? numWidth : sizeof(text);
    const CodUint32 n = varConvSciFormatDouble(text, size, std::fabs(v), ASCII);
    if (n == VAR_SCI_FORMAT_FAILED || n == 0 || text[0] == '#' || text[0] == '-' || text[0] == 'I' ||
        text[0] == 'N') {
        return raiseInvalidDouble();
    }
    if (n == 1 && text[0] == '0') {
        setZeroInfo(ds);
        return 0;
    }
    const CodChar* e = static_cast<const CodChar*>(std::memchr(text, 'E', n));
    // The exponent must be E, a sign and exactly three digits, because the fixed offsets below
    // rely on that form.
    if (e == nullptr || e + 5 != text + n) {
        return raiseInvalidDouble();
    }
    // d.ddd...E+XXX: the digits without the point, and the exponent of the last one.
    CodChar g[24];
    CodUint32 l = 0;
    for (const CodChar* p = text; p < e; p++) {
        if (*p != '.') {
            g[l++] = *p;
        }
    }
    CodInt64 x = (e[2] - '0') * 100 + (e[3] - '0') * 10 + (e[4] - '0');
    // g is read as a whole number, so the exponent drops by the digits after the first: 1.25E+002
    // gives 125 with exp 2 - 2 = 0.
    CodInt64 exp = (e[1] == '-' ? -x : x) - (l - 1);
    const CodInt64 after = ds->digitFmt.numDigitAfterPeriod;
    if (exp < 0 && -exp > after) {
        // Half up to the model's fraction digits; a carry through every digit adds a '1' in front.
        CodInt64 keep = l + exp + after;
        // keep is the number of digits that stay. For 1.256 with two fraction digits, g is 1256,
        // exp is -3 and keep is 3, so the 6 turns 125 into 126. For 0.0006 keep is -1: no digit
        // stays, nothing rounds up and the value becomes zero.
        bool up = keep >= 0 && keep < l && g[keep] >= '5';
        l = keep > 0 ? static_cast<CodUint32>(keep) : 0;
        exp = -after;
        CodInt64 k = l;
        while (up && k > 0) {
            if (g[k - 1] == '9') {
                g[--k] = '0';
            } else {
                g[k - 1]++;
                up = false;
            }
        }
        if (up) {
            // Reached when nines carried all the way or no digit was kept. 9.996 goes from 999 to
            // 000 to 1000 with exp -2, which is 10; 0.006 becomes a single 1 with exp -2, which is
            // 0.01.
            std::memmove(g + 1, g, l);
            g[0] = '1';
            l++;
        }
        bool allZero = true;
        for (CodUint32 k2 = 0; k2 < l && allZero; k2++) {
            allZero = g[k2] == '0';
        }
        if (allZero) {
            setZeroInfo(ds);
            return 0;
        }
    }
    setDigitInfo(ds, g, l, exp, v < 0);
    return 0;
}

// The caller sets ds->convertNumberInfo before the call. The result is padded on the left to the
// model's width: 1234.5 under "$9,990.00" becomes one space and "$1,234.50", 10 characters. An
// empty model gives empty text.
CodResult asciiNumericAsTextByFormat(const void* value, FmtDataSet* ds, const CodText* format,
                                     const CodText* nlsParam, CodText* out, CodUint32 maxLen)
{
    if (format == nullptr || format->len == 0) {
        out->len = 0;
        return 0;
    }
    DigitFmt& f = ds->digitFmt;
    if (asciiGenerateDigitFmt(format, &f) != 0) {
        guardErrorCode();
        return -1;
    }
    applyNls<ByteUnits>(f, nlsParam);
    CodUint32 size;
    codCalDigitFmtReturnLength(f.elmtsCount, &size);
    if (size > maxLen) {
        return raiseBadModel();
    }
    ds->offset = 0;
    if (ds->convertNumberInfo(ds, value, DIGIT_FMT_TEXT_SIZE) != 0) {
        guardErrorCode();
        return -1;
    }
    const NumberForSciInfo& info = ds->numberInfo;
    // Too many integer digits give a row of '#', not an error. This comes before the model is
    // fitted, which expects the integer part to have room.
    if (info.integerLen > f.numDigitBeforePeriod) {
        return fillHashes(size, out);
    }
    codAdjustDigitFmtByNumberInfo(&f, &info);
    if (writeByModel(ds) != 0) {
        return -1;
    }
    // Keeps the unsigned subtraction for pad from wrapping.
    if (ds->offset > size) {
        return raiseBadModel();
    }
    const CodUint32 pad = size - ds->offset;
    std::memset(out->str, ' ', pad);
    std::memcpy(out->str + pad, ds->tempStr, ds->offset);
    out->len = size;
    return 0;
}

// numWidth is the room in out here; the converter is given DIGIT_FMT_TEXT_SIZE as its width
// instead.
CodResult doubleAsTextByFormat(const CodDouble* value, const CodText* format, const CodText* nlsParam, CodText* out,
                               CodUint32 numWidth)
{
    FmtDataSet ds;
    ds.convertNumberInfo = fmtConvFuncDouble;
    return asciiNumericAsTextByFormat(value, &ds, format, nlsParam, out, numWidth);
}

// Writes '#' over the full width that a value would take under the same model. NLS characters are
// not needed, as no separator is written.
CodResult asciiFillTextForInvalidValue(const CodText* format, CodText* out, CodUint32 maxLen)
{
    if (format == nullptr || format->len == 0) {
        out->len = 0;
        return 0;
    }
    DigitFmt f;
    if (asciiGenerateDigitFmt(format, &f) != 0) {
        guardErrorCode();
        return -1;
    }
    CodUint32 size;
    codCalDigitFmtReturnLength(f.elmtsCount, &size);
    if (size > maxLen) {
        return raiseBadModel();
    }
    return fillHashes(size, out);
}

CodResult asciiNumberFromTextByFormat(const CodText* text, const CodText* format, const CodText* nlsParam,
                                      CodNumber* n)
{
    return numberFromTextByFormat<ByteUnits>(text, format, nlsParam, n);
}

CodResult utf16NumberFromTextByFormat(const CodText* text, const CodText* format, const CodText* nlsParam,
                                      CodNumber* n)
{
    return numberFromTextByFormat<Utf16Units>(text, format, nlsParam, n);
}

// fmt must come from utf16GenerateDigitFmt: the decimal and group characters are read from its
// UTF-16 fields, which the single-byte compiler leaves at 0. plain needs room for
// DIGIT_FMT_TEXT_SIZE characters and gets no terminating zero.
CodResult utf16TryVerifyTextByFormat(const CodText* text, const DigitFmt* fmt, CodChar* plain, CodUint32* plainLen)
{
    return tryVerifyTextByFormat(Utf16Units(text), *fmt, plain, plainLen);
}

// Tells whether a number fits a model, by rules like those for text but without writing any. On
// success *dst is an unchanged copy of *src, neither rounded nor normalized.
CodResult codNumberAdjustByFormat(const CodText* format, const CodNumber* src, CodNumber* dst)
{
    if (format == nullptr || format->len == 0) {
        *dst = *src;
        return 0;
    }
    DigitFmt f;
    if (asciiGenerateDigitFmt(format, &f) != 0) {
        guardErrorCode();
        return -1;
    }
    // Fraction digits are counted without trailing zeros.
    CodNumber m = *src;
    if ((m.value.item64[0] | m.value.item64[1]) == 0) {
        // Clears a sign or exponent that a zero may still carry, so that it is measured as plain
        // 0.
        std::memset(&m, 0, sizeof(m));
    } else if (m.exp < 0) {
        codNumberNormalize(&m);
    }
    NumberForSciInfo info;
    getNumberIntegerlenDeclen(&m, &info);
    const bool negative = info.flagLen != 0;
    const bool hasS = f.elmtsCount[DIGIT_ELMT_SIGN] > 0;
    const CodUint32 before = f.numDigitBeforePeriod;
    // A bare number brings no '$' or separator, and a sign only in front and only when negative,
    // so models that ask for more are refused. Under "099" 123 fits and 12 does not, as three
    // integer digits are compulsory; under "99.9" 1.25 has one fraction digit too many.
    const bool fits = f.elmtsCount[DIGIT_ELMT_DOLLAR] == 0 && f.elmtsCount[DIGIT_ELMT_COMMA] == 0 &&
                      f.elmtsCount[DIGIT_ELMT_G] == 0 && (!hasS || (f.signPosition && negative)) &&
                      info.integerLen <= before &&
                      (f.leadingZeroPosition > before || info.integerLen >= before - f.leadingZeroPosition + 1u) &&
                      info.decimalLen <= f.numDigitAfterPeriod;
    if (!fits) {
        return raiseNotNumber();
    }
    *dst = *src;
    return 0;
}
