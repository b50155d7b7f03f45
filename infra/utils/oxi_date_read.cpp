/*
 * oxi_date_read.cpp
 *    Reading date-time text by a format model: the walk over the model, the cutting of each
 *    element's value from the text, the element readers, the defaults from today's date and the
 *    final checks.
 *
 * Nothing here allocates except the national-text entry points. Values are read with a strict
 * digit reader of its own (digits only, no blank or sign), which is what the strict unsigned text
 * readers accept; the walk raises no error on its way, so a successful read costs no error record.
 */
#include "utils/oxi_date_read.h"

#include <stdlib.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "utils/oxi_date_fmt_internal.h"
#include "utils/oxi_date_read_internal.h"
#include "utils/oxi_timer.h"

namespace {

constexpr CodUint32 kJulianDayMax = 5373484;
constexpr CodUint32 kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

CodResult failConv(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

CodResult literalMismatch()
{
    return failConv("literal does not match format string");
}

CodResult raise(CodError code, const CodChar* message)
{
    COD_RAISE(code, "%s", message);
    return -1;
}

constexpr bool splitChar(CodUint8 c)
{
    return c == ' ' || c == ',' || c == '-' || c == '\\' || c == '/' || c == '.' || c == ';' || c == ':' ||
           c == '_' || c == '[' || c == ']';
}

struct SplitTable {
    bool v[256];
    constexpr SplitTable() : v()
    {
        for (int c = 0; c < 256; c++) {
            v[c] = splitChar(static_cast<CodUint8>(c));
        }
    }
};
constexpr SplitTable kSplit;

inline bool isSplit(CodChar c)
{
    return kSplit.v[static_cast<CodUint8>(c)];
}

inline bool isSeparatorId(DateElementId id)
{
    return id <= DATE_ELMT_RIGHT_SQR_BRACKET;
}

inline bool isMeridiem(DateElementId id)
{
    return id >= DATE_ELMT_AM && id <= DATE_ELMT_PM_DOT;
}

inline bool isFraction(DateElementId id)
{
    return id >= DATE_ELMT_FRACTION && id <= DATE_ELMT_FRACTION9;
}

inline void advance(CodText* t, CodUint32 n)
{
    t->str += n;
    t->len -= n;
}

inline void skipBlanks(CodText* t)
{
    while (t->len > 0 && t->str[0] == ' ') {
        advance(t, 1);
    }
}

inline void trimBlanks(CodText* t)
{
    skipBlanks(t);
    while (t->len > 0 && t->str[t->len - 1] == ' ') {
        t->len--;
    }
}

// 1..maxDigits decimal digits and nothing else, with a value of at most 32 bits.
inline bool readDigits(const CodText* t, CodUint32 maxDigits, CodUint32* value)
{
    if (t->len == 0 || t->len > maxDigits) {
        return false;
    }
    CodUint64 v = 0;
    for (CodUint32 i = 0; i < t->len; i++) {
        CodUint32 d = static_cast<CodUint8>(t->str[i]) - static_cast<CodUint32>('0');
        if (d > 9) {
            return false;
        }
        v = v * 10 + d;
        if (v > 0xFFFFFFFFULL) {
            return false;
        }
    }
    *value = static_cast<CodUint32>(v);
    return true;
}

inline CodUint8 upper(CodChar c)
{
    CodUint8 u = static_cast<CodUint8>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<CodUint8>(u - 'a' + 'A') : u;
}

// t equals the upper-case word w in any case.
bool equalsWord(const CodText* t, const CodText& w)
{
    if (t->len != w.len) {
        return false;
    }
    for (CodUint32 i = 0; i < w.len; i++) {
        if (upper(t->str[i]) != static_cast<CodUint8>(w.str[i])) {
            return false;
        }
    }
    return true;
}

// 1-based index of t among the upper-case words, or 0.
CodUint32 findWord(const CodText* t, const CodText* words, CodUint32 count)
{
    for (CodUint32 i = 0; i < count; i++) {
        if (equalsWord(t, words[i])) {
            return i + 1;
        }
    }
    return 0;
}

void today(CodDateStruct* out)
{
    memset(out, 0, sizeof(*out));
    codGetShortDateStruct(codSysdate(), out);
}

CodUint32 yearLength(CodInt32 year)
{
    return codIsLeapYear(year) ? 366 : 365;
}

CodUint32 monthLength(CodInt32 year, CodUint32 month)
{
    return gMonthDayArray[codIsLeapYear(year) ? 1 : 0][month - 1];
}

// Month and day of a day of year (1 .. the year's length).
void dayOfYearToDate(CodInt32 year, CodUint32 dayOfYear, CodUint32* month, CodUint32* day)
{
    const CodUint8* lengths = gMonthDayArray[codIsLeapYear(year) ? 1 : 0];
    CodUint32 m = 0;
    while (m < 11 && dayOfYear > lengths[m]) {
        dayOfYear -= lengths[m];
        m++;
    }
    *month = m + 1;
    *day = dayOfYear;
}

/*
 * The fields of a Julian day number under the rule of dateToJulianDay: the Julian calendar up to
 * day 2299160 (1582-10-04), the Gregorian from 2299161 (1582-10-15). Years before 1 count
 * astronomically (0 is 1 BC).
 */
void julianDayToFields(CodInt64 jd, CodInt32* year, CodInt32* month, CodInt32* day)
{
    if (jd >= 2299161) {
        julianToDate(jd, year, month, day);
        return;
    }
    // The Julian calendar's inverse on whole numbers; jd >= 1 keeps every term non-negative.
    CodInt64 b = jd + 1524;
    CodInt64 c = (b * 100 - 12210) / 36525;
    CodInt64 d = c * 36525 / 100;
    CodInt64 e = (b - d) * 10000 / 306001;
    *day = static_cast<CodInt32>(b - d - e * 306001 / 10000);
    *month = static_cast<CodInt32>(e < 14 ? e - 1 : e - 13);
    *year = static_cast<CodInt32>(*month > 2 ? c - 4716 : c - 4715);
}

/* ---- the element readers ---- */

// The element's validator; inside the full range nothing can fail, so the call is saved.
inline CodResult verify(CodUint32 v, DateElementId id, CodBool zero)
{
    const DateValidator& range = gDateValidators[id];
    if (v >= range.minVal && v <= range.maxVal) {
        return 0;
    }
    return datetimeVerify(v, id, zero);
}

CodResult readMeridiem(const CodText* value, CodDateFormatMatched* m, DateElementId id)
{
    if (m->amPmMatched || m->amPmMatchedFmt) {
        return raise(ERR_CMM_PARAMETER_APPERAS_TWICE, "the format code appears twice");
    }
    if (m->hh24Matched) {
        return raise(ERR_CMM_HH24_WITH_AM_PM, "HH24 and AM/PM cannot be used at the same time");
    }
    static const CodText kWords[2][2] = {
        {{const_cast<CodChar*>("AM"), 2, 0}, {const_cast<CodChar*>("PM"), 2, 0}},
        {{const_cast<CodChar*>("A.M."), 4, 0}, {const_cast<CodChar*>("P.M."), 4, 0}},
    };
    const int dot = (id == DATE_ELMT_AM_DOT || id == DATE_ELMT_PM_DOT) ? 1 : 0;
    bool pm;
    if (equalsWord(value, kWords[dot][0])) {
        pm = false;
    } else if (equalsWord(value, kWords[dot][1])) {
        pm = true;
    } else {
        return raise(ERR_CMM_AM_PM_REQUIRED, "AM/A.M. or PM/P.M. is required");
    }
    m->amPmMatched = COD_TRUE;
    m->pmMatched = pm ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult readYear(CodDateStruct* ds, const CodText* value, CodDateFormatMatched* m, CodTransDateStruct* trans,
                   const DateTimeFormatCtx* ctx, const DateElement* elmt)
{
    const DateElementId id = elmt->id;
    if (elmt->text.str[0] == 'I') {
        return failConv("format code cannot appear in date input format");
    }
    const bool rr = id == DATE_ELMT_RYEAR2 || id == DATE_ELMT_RYEAR4;
    if (!rr && m->yYearMatched) {
        return raise(ERR_CMM_YEAR_FORMAT_APPEARS_MORE, "year may only be specified once");
    }
    const CodUint32 maxDigits = id == DATE_ELMT_YEAR1 ? 1 : id == DATE_ELMT_YEAR3 ? 3 : 9;
    CodUint32 v;
    if (!readDigits(value, maxDigits, &v)) {
        return literalMismatch();
    }
    const CodUint32 len = value->len;
    CodUint32 year = v;
    if (id == DATE_ELMT_YEAR4) {
        if (len >= 5 && v <= 9999) {
            return literalMismatch();
        }
    } else if (id == DATE_ELMT_YEAR1 || id == DATE_ELMT_YEAR3 || len <= 2) {
        CodDateStruct now;
        today(&now);
        const CodUint32 cur = now.year;
        if (id == DATE_ELMT_YEAR1) {
            year = cur / 10 * 10 + v;
        } else if (id == DATE_ELMT_YEAR3) {
            year = cur / 1000 * 1000 + v;
        } else if (!rr || len == 1) {
            year = cur / 100 * 100 + v;
        } else {
            const CodUint32 c = cur / 100 * 100;
            const bool lowNow = cur % 100 < 50;
            if (v < 50) {
                year = lowNow ? c + v : c + 100 + v;
            } else {
                year = lowNow ? c - 100 + v : c + v;
            }
        }
    }
    if (verify(year, id, (ctx->enableZeroDate || ctx->enableZeroInDate) ? COD_TRUE : COD_FALSE) != 0) {
        return -1;
    }
    ds->year = static_cast<CodUint16>(year);
    trans->yearLen = static_cast<CodUint8>(len);
    if (rr) {
        if (id == DATE_ELMT_RYEAR2) {
            m->rYear2Matched = COD_TRUE;
        } else {
            m->rYear4Matched = COD_TRUE;
        }
        m->yYearLastMatched = COD_FALSE;
    } else {
        m->yYearMatched = COD_TRUE;
        m->yYearLastMatched = COD_TRUE;
    }
    return 0;
}

CodResult readMonth(CodDateStruct* ds, const CodText* value, CodDateFormatMatched* m, CodBool zero, DateElementId id)
{
    if (m->monthMatched) {
        return raise(ERR_CMM_MONTH_FORMAT_APPEARS_MORE, "month may only be specified once");
    }
    CodUint32 v = 0;
    const bool numeric = id == DATE_ELMT_MONTH1 || id == DATE_ELMT_MONTH2;
    if (!numeric || !readDigits(value, 2, &v)) {
        v = findWord(value, gMonthNamesUpper, 12);
        if (v == 0) {
            v = findWord(value, gMonthAbbrNamesUpper, 12);
        }
        if (v == 0) {
            return literalMismatch();
        }
    }
    if (verify(v, id, zero) != 0) {
        return -1;
    }
    ds->month = static_cast<CodUint8>(v);
    m->monthMatched = COD_TRUE;
    return 0;
}

CodResult readWeekday(CodDateStruct* ds, const CodText* value, CodDateFormatMatched* m, CodBool zero,
                      DateElementId id)
{
    if (m->dayWeekMatched) {
        return raise(ERR_CMM_DAY_WEEK_APPEARS_MORE, "day of week may only be specified once");
    }
    CodUint32 v;
    if (id == DATE_ELMT_DAY_OF_WEEK) {
        if (!readDigits(value, 1, &v)) {
            return literalMismatch();
        }
    } else {
        v = findWord(value, id == DATE_ELMT_DAY_NAME ? gDayNamesUpper : gDayAbbrNamesUpper, 7);
        if (v == 0) {
            return literalMismatch();
        }
    }
    if (verify(v, id, zero) != 0) {
        return -1;
    }
    if (id == DATE_ELMT_DAY_OF_WEEK) {
        ds->dayOfWeek = static_cast<CodUint8>(v);
    } else {
        ds->weekName = static_cast<CodUint8>(v);
    }
    m->dayWeekMatched = COD_TRUE;
    return 0;
}

CodResult readJulian(const CodText* value, CodDateFormatMatched* m, CodTransDateStruct* trans)
{
    if (m->dayYearMatched) {
        return failConv("julian dates do not support days of the year");
    }
    // The day number has no digit limit of its own: a padded "02460000" is a day, "10000000" out of range.
    CodUint32 v;
    if (!readDigits(value, value->len, &v)) {
        return literalMismatch();
    }
    if (v < 1 || v > kJulianDayMax) {
        return failConv("not a valid julian day");
    }
    CodInt32 year;
    CodInt32 month;
    CodInt32 day;
    julianDayToFields(v, &year, &month, &day);
    if (year == 0) {
        return failConv("the year value must be between -4713 and +9999 and not 0");
    }
    trans->year = static_cast<CodInt16>(year);
    trans->month = static_cast<CodUint8>(month);
    trans->day = static_cast<CodUint8>(day);
    m->julianMatched = COD_TRUE;
    return 0;
}

// Seven digits make the microseconds, rounded at the seventh; further digits only need to be digits.
CodResult readFraction(CodDateStruct* ds, const CodText* value, const DateTimeFormatCtx* ctx, DateElementId id)
{
    if (ctx->isDate && !ctx->isIsoFormat) {
        return literalMismatch();
    }
    const CodUint32 maxDigits = id == DATE_ELMT_FRACTION ? 9 : static_cast<CodUint32>(id - DATE_ELMT_FRACTION);
    CodUint32 v;
    if (!readDigits(value, maxDigits, &v)) {
        return literalMismatch();
    }
    if (verify(v, id, COD_FALSE) != 0) {
        return -1;
    }
    const CodUint32 len = value->len;
    const CodUint32 seven = len <= 7 ? v * kPow10[7 - len] : v / kPow10[len - 7];
    ds->fraction = seven / 10 + (seven % 10 >= 5 ? 1 : 0);
    return 0;
}

// A number of at most maxDigits digits through the element's validator.
inline CodResult readNumber(const CodText* value, CodUint32 maxDigits, DateElementId id, CodBool zero, CodUint32* v)
{
    if (!readDigits(value, maxDigits, v)) {
        return literalMismatch();
    }
    return verify(*v, id, zero);
}

// A number into its field, the element then marked as met.
template <typename T>
CodResult readInto(const CodText* value, CodUint32 maxDigits, DateElementId id, CodBool zero, T* field, CodBool* met)
{
    CodUint32 v;
    if (readNumber(value, maxDigits, id, zero, &v) != 0) {
        return -1;
    }
    *field = static_cast<T>(v);
    *met = COD_TRUE;
    return 0;
}

}  // namespace

CodBool isDateSplitChar(CodChar c)
{
    return isSplit(c) ? COD_TRUE : COD_FALSE;
}

CodResult datetimeVerify(CodUint32 value, DateElementId elmt, CodBool enableZero)
{
    return codDateElmtCheckValue(elmt, value, enableZero, enableZero);
}

CodResult codDateMatchElmt(CodDateStruct* ds, const CodText* valueText, CodDateFormatMatched* dfMatched,
                           CodTransDateStruct* transDs, DateTimeFormatCtx* ctx, const DateElement* elmt)
{
    const DateElementId id = elmt->id;
    const CodBool zero = (ctx->enableZeroDate || ctx->enableZeroInDate) ? COD_TRUE : COD_FALSE;
    CodDateFormatMatched* m = dfMatched;
    CodUint32 v;
    if (isSeparatorId(id) || id == DATE_ELMT_DQUOTES) {
        return 0;
    }
    if (isFraction(id)) {
        if (readFraction(ds, valueText, ctx, id) != 0) {
            return -1;
        }
        ctx->isFractionMatch = 1;
        return 0;
    }
    switch (id) {
        case DATE_ELMT_AM:
        case DATE_ELMT_AM_DOT:
        case DATE_ELMT_PM:
        case DATE_ELMT_PM_DOT:
            return readMeridiem(valueText, m, id);
        case DATE_ELMT_YEAR1:
        case DATE_ELMT_YEAR2:
        case DATE_ELMT_YEAR3:
        case DATE_ELMT_YEAR4:
        case DATE_ELMT_RYEAR2:
        case DATE_ELMT_RYEAR4:
            return readYear(ds, valueText, m, transDs, ctx, elmt);
        case DATE_ELMT_MONTH1:
        case DATE_ELMT_MONTH2:
        case DATE_ELMT_MONTH_ABBR_NAME:
        case DATE_ELMT_MONTH_NAME:
            return readMonth(ds, valueText, m, zero, id);
        case DATE_ELMT_DAY1:
        case DATE_ELMT_DAY2:
            return readInto(valueText, 2, id, zero, &ds->day, &m->dayMatched);
        case DATE_ELMT_DAY_OF_YEAR:
            if (m->julianMatched) {
                return failConv("julian dates do not support days of the year");
            }
            if (readNumber(valueText, 3, id, zero, &v) != 0) {
                return -1;
            }
            ds->dayOfYear = static_cast<CodUint16>(v);
            m->dayYearMatched = COD_TRUE;
            return 0;
        case DATE_ELMT_DAY_OF_WEEK:
        case DATE_ELMT_DAY_NAME:
        case DATE_ELMT_DAY_ABBR_NAME:
            return readWeekday(ds, valueText, m, zero, id);
        case DATE_ELMT_DAY_JULIAN:
            return readJulian(valueText, m, transDs);
        case DATE_ELMT_HOUR12_1:
        case DATE_ELMT_HOUR12_2:
        case DATE_ELMT_HOUR24_1:
        case DATE_ELMT_HOUR24_2: {
            const bool h24 = id == DATE_ELMT_HOUR24_1 || id == DATE_ELMT_HOUR24_2;
            if (m->hourMatched) {
                return raise(ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once");
            }
            if (h24 && (m->amPmMatched || m->amPmMatchedFmt)) {
                return raise(ERR_CMM_HH24_WITH_AM_PM, "HH24 and AM/PM cannot be used at the same time");
            }
            if (readNumber(valueText, 2, id, zero, &v) != 0) {
                return -1;
            }
            ds->hour = static_cast<CodUint16>(v);
            m->hourMatched = COD_TRUE;
            if (h24) {
                m->hh24Matched = COD_TRUE;
            }
            return 0;
        }
        case DATE_ELMT_MINUTE:
            return readInto(valueText, 2, id, zero, &ds->minute, &m->minuteMatched);
        case DATE_ELMT_SECOND:
            return readInto(valueText, 2, id, zero, &ds->second, &m->secondMatched);
        case DATE_ELMT_SECOND_OF_DAY:
            return readInto(valueText, 5, id, zero, &ds->secondOfDay, &m->secondDayMatched);
        case DATE_ELMT_TIMEZONE_HOUR:
        case DATE_ELMT_TIMEZONE_MINUTE:
            if (!ctx->isAllowTimezone) {
                return failConv("date format not recognized");
            }
            if (readNumber(valueText, 2, id, zero, &v) != 0) {
                return -1;
            }
            ctx->isTimezoneSet = 1;
            if (id == DATE_ELMT_TIMEZONE_HOUR) {
                ds->timezoneHour = static_cast<CodInt8>(v);
                ctx->isTzhSet = 1;
            } else {
                ds->timezoneMinute = static_cast<CodInt8>(v);
                ctx->isTzmSet = 1;
            }
            return 0;
        case DATE_ELMT_T:
            if (!ctx->isAllowFmtT) {
                return failConv("unknown date format");
            }
            ctx->isIsoFormat = 1;
            m->isIsoFormat = COD_TRUE;
            m->isoNeedTimeFields = COD_TRUE;
            if (ctx->dateTimeText != nullptr) {
                CodText* rest = ctx->dateTimeText;
                trimBlanks(rest);
                if (rest->len > 0 && rest->str[rest->len - 1] == 'Z') {
                    rest->len--;
                }
            }
            return 0;
        case DATE_ELMT_WEEK_OF_YEAR:
            return failConv("format code cannot appear in date input format");
        default:
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%.*s\" has not been implemented yet",
                      static_cast<int>(elmt->text.len), elmt->text.str);
            return -1;
    }
}

CodResult codFmtAllowedWithNoValue(CodDateFormatMatched* dfMatched, DateTimeFormatCtx* ctx, DateElementId elmt)
{
    CodDateFormatMatched* m = dfMatched;
    if (isSeparatorId(elmt) || elmt == DATE_ELMT_SECOND_OF_DAY || elmt == DATE_ELMT_DQUOTES) {
        return 0;
    }
    if (isMeridiem(elmt)) {
        if (m->amPmMatched || m->amPmMatchedFmt) {
            return raise(ERR_CMM_PARAMETER_APPERAS_TWICE, "the format code appears twice");
        }
        if (m->hh24Matched) {
            return raise(ERR_CMM_HH24_WITH_AM_PM, "HH24 and AM/PM cannot be used at the same time");
        }
        m->amPmMatchedFmt = COD_TRUE;
        return 0;
    }
    if (isFraction(elmt)) {
        return (ctx->isDate && !ctx->isIsoFormat) ? literalMismatch() : 0;
    }
    switch (elmt) {
        case DATE_ELMT_HOUR12_1:
        case DATE_ELMT_HOUR12_2:
        case DATE_ELMT_HOUR24_1:
        case DATE_ELMT_HOUR24_2: {
            const bool h24 = elmt == DATE_ELMT_HOUR24_1 || elmt == DATE_ELMT_HOUR24_2;
            if (m->hourMatched) {
                return raise(ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once");
            }
            if (h24) {
                if (m->amPmMatched || m->amPmMatchedFmt) {
                    return raise(ERR_CMM_HH24_WITH_AM_PM, "HH24 and AM/PM cannot be used at the same time");
                }
                if (m->isoNeedTimeFields) {
                    return failConv("time field is missing");
                }
                m->hh24Matched = COD_TRUE;
            }
            m->hourMatched = COD_TRUE;
            return 0;
        }
        case DATE_ELMT_MINUTE:
        case DATE_ELMT_SECOND:
            return m->isoNeedTimeFields ? failConv("time field is missing") : 0;
        case DATE_ELMT_TIMEZONE_HOUR:
        case DATE_ELMT_TIMEZONE_MINUTE:
            return ctx->isAllowTimezone ? 0 : failConv("date format not recognized");
        case DATE_ELMT_T:
            if (!ctx->isAllowFmtT) {
                return failConv("unknown date format");
            }
            ctx->isIsoFormat = 1;
            m->isIsoFormat = COD_TRUE;
            if (ctx->isShortTime) {
                m->isoNeedTimeFields = COD_TRUE;
            }
            return 0;
        default:
            return literalMismatch();
    }
}

CodResult checkZeroDate(const CodDateStruct* ds, const CodDateFormatMatched* dfMatched, CodBool enableZeroDate,
                        CodBool enableZeroInDate)
{
    const CodDateFormatMatched* m = dfMatched;
    bool allowed = true;
    if (ds->year == 0 && ds->month == 0 && ds->day == 0 && m->yYearMatched && m->monthMatched && m->dayMatched) {
        allowed = enableZeroDate != 0;
    } else if ((m->monthMatched && ds->month == 0) || (m->dayMatched && ds->day == 0) ||
               (m->yYearMatched && ds->year == 0)) {
        allowed = enableZeroInDate != 0;
    }
    if (!allowed) {
        return raise(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    }
    return 0;
}

CodResult codDayFmtVerify(const CodDateStruct* ds, const CodTransDateStruct* transDs, const CodDate* date,
                          CodDateFormatMatched dfMatched)
{
    if (ds->month >= 1 && ds->month <= 12 && ds->day > monthLength(ds->year, ds->month)) {
        return failConv("not a valid day");
    }
    if (dfMatched.dayWeekMatched) {
        const CodUint32 weekday = static_cast<CodUint32>(codGetDayOfWeek(*date) + 1);
        const CodUint32 read = ds->weekName != 0 ? ds->weekName : ds->dayOfWeek;
        return read == weekday ? 0 : failConv("not a valid day");
    }
    // The built fields are needed only by the checks below; most models have none of them.
    if (!dfMatched.dayYearMatched && !dfMatched.julianMatched && !(dfMatched.secondDayMatched && ds->secondOfDay != 0)) {
        return 0;
    }
    CodDateStruct built;
    memset(&built, 0, sizeof(built));
    codGetDateStruct(*date, &built);
    if (dfMatched.dayYearMatched) {
        CodUint32 month;
        CodUint32 day;
        dayOfYearToDate(ds->year, ds->dayOfYear, &month, &day);
        return (built.month == month && built.day == day) ? 0 : failConv("not a valid day");
    }
    if (dfMatched.julianMatched) {
        const bool yearGiven = dfMatched.yYearMatched || dfMatched.rYear2Matched || dfMatched.rYear4Matched;
        if (built.month != transDs->month || built.day != transDs->day ||
            (yearGiven && static_cast<CodInt32>(built.year) != transDs->year)) {
            return failConv("not a valid julian day");
        }
        return 0;
    }
    if (dfMatched.secondDayMatched && ds->secondOfDay != 0) {
        const CodUint32 s = ds->secondOfDay;
        if (built.hour != s / 3600 || built.minute != s / 60 % 60 || built.second != s % 60) {
            return failConv("not a valid second");
        }
    }
    return 0;
}

/* ---- the walk ---- */

namespace {

// What follows an element in the model; it decides how much input the element's value takes.
enum class Next { End, Separator, Literal, Element };

enum class Target { Date, Stamp, StampTz, Time };

struct ReadState {
    DateTimeFormatCtx ctx;
    CodDateFormatMatched m;
    CodDateStruct ds;
    CodTransDateStruct trans;
    CodText input;
    CodText model;  // the rest of the model text (not used with pre-parsed rows)
    bool shortPath; // well-formed text may take the short walk
};

// The input width of an element followed directly by another element.
CodUint32 fixedWidth(const DateElement* e)
{
    switch (e->id) {
        case DATE_ELMT_DAY_JULIAN:
        case DATE_ELMT_FRACTION7:
            return 7;
        case DATE_ELMT_FRACTION:
        case DATE_ELMT_FRACTION9:
            return 9;
        case DATE_ELMT_FRACTION1:
            return 1;
        case DATE_ELMT_FRACTION3:
            return 3;
        case DATE_ELMT_FRACTION4:
            return 4;
        case DATE_ELMT_FRACTION5:
            return 5;
        case DATE_ELMT_FRACTION6:
            return 6;
        case DATE_ELMT_FRACTION8:
            return 8;
        case DATE_ELMT_FRACTION2:
        case DATE_ELMT_HOUR12_1:
        case DATE_ELMT_HOUR12_2:
        case DATE_ELMT_HOUR24_1:
        case DATE_ELMT_HOUR24_2:
        case DATE_ELMT_TIMEZONE_HOUR:
        case DATE_ELMT_TIMEZONE_MINUTE:
            return 2;
        default:
            return e->text.len;
    }
}

inline CodUint32 firstSplit(const CodText* t)
{
    CodUint32 i = 0;
    while (i < t->len && !isSplit(t->str[i])) {
        i++;
    }
    return i;
}

/*
 * How many input bytes the element's value takes; false for a last value holding a separator.
 * zone: the conversion reads a zone, whose '+' ends the value before it ("12+01:00").
 */
inline bool valueLength(const CodText* in, const DateElement* e, Next next, bool preParsed, bool zone, CodUint32* n)
{
    if (next == Next::Separator) {
        // Up to the input's next separator, the common case, which needs no fixed width.
        *n = firstSplit(in);
        if (zone && *n > 1) {
            const void* plus = memchr(in->str + 1, '+', *n - 1);
            if (plus != nullptr) {
                *n = static_cast<CodUint32>(static_cast<const CodChar*>(plus) - in->str);
                return true;
            }
        }
        if (*n < in->len) {
            return true;
        }
    } else if (next == Next::End) {
        *n = in->len;
        return firstSplit(in) == in->len;
    }
    const bool plus = in->str[0] == '+';
    CodUint32 width = fixedWidth(e) + (plus ? 1 : 0);
    if (width > in->len) {
        width = in->len;
    }
    if (next == Next::Literal) {
        CodUint32 k = plus ? 1 : 0;
        while (k < width && static_cast<CodUint8>(in->str[k] - '0') <= 9) {
            k++;
        }
        *n = k;
    } else if (next == Next::Element && preParsed) {
        CodText window = {in->str, width, 0};
        *n = firstSplit(&window);
    } else {
        *n = width;  // directly followed by an element, or a separator the input lacks
    }
    return true;
}

// The quoted literal at the head of the model: compared with the input, then skipped in both.
CodResult readLiteral(ReadState* st, bool inputLeft)
{
    CodText* model = &st->model;
    const void* q = memchr(model->str, '"', model->len);
    const CodUint32 n = q == nullptr ? model->len : static_cast<CodUint32>(static_cast<const CodChar*>(q) - model->str);
    CodText literal = {model->str, n, 0};
    advance(model, q == nullptr ? n : n + 1);
    if (!inputLeft) {
        return 0;
    }
    trimBlanks(&literal);
    if (st->input.len < literal.len || memcmp(st->input.str, literal.str, literal.len) != 0) {
        return failConv("dequotes does not match format string");
    }
    advance(&st->input, literal.len);
    return 0;
}

CodResult noValue(ReadState* st, const DateElement* e, bool preParsed)
{
    if (e->id == DATE_ELMT_DQUOTES && !preParsed) {
        return readLiteral(st, false);
    }
    return codFmtAllowedWithNoValue(&st->m, &st->ctx, e->id);
}

// From byte i to the end, the input is a zone's hours and minutes: digits, maybe a separator and digits.
bool zoneShaped(const CodText* in, CodUint32 i)
{
    auto digits = [in, &i] {
        const CodUint32 from = i;
        while (i < in->len && static_cast<CodUint8>(in->str[i] - '0') <= 9) {
            i++;
        }
        return i > from;
    };
    if (!digits()) {
        return false;
    }
    if (i < in->len && in->str[i] != ' ' && isSplit(in->str[i])) {
        i++;
        return digits() && i == in->len;
    }
    return i == in->len;
}

/*
 * True when the input, past its blanks, opens the zone: a '+', or a '-' after a blank (the blank
 * separator before TZH takes that blank and leaves the '-' to TZH). A '-' right at the head is the
 * zone's when nothing but a zone follows it, unless the model's separator here is itself a '-'
 * (hyphenSeparator). Without a sign, hours and minutes after a blank ("10:11:12 08:00") are the
 * zone too: taken for a fraction they would give .08 and a zone of +00:00, with the minutes lost.
 */
bool zoneAhead(const CodText* in, bool hyphenSeparator)
{
    CodUint32 i = 0;
    while (i < in->len && in->str[i] == ' ') {
        i++;
    }
    if (i == in->len) {
        return false;
    }
    if (in->str[i] == '+') {
        return true;
    }
    if (in->str[i] == '-') {
        return i > 0 || (!hyphenSeparator && zoneShaped(in, 1));
    }
    if (i == 0 || !zoneShaped(in, i)) {
        return false;
    }
    // A lone number stays a fraction: only hours with their minutes are surely the zone.
    while (i < in->len && static_cast<CodUint8>(in->str[i] - '0') <= 9) {
        i++;
    }
    return i < in->len;
}

inline bool hyphenElement(const DateElement* e)
{
    return e->text.len == 1 && e->text.str[0] == '-';
}

/*
 * Reads one element: cuts its value from the input and hands it to its reader. fractionGap: the
 * element is a fraction, or the separator before one, with only separators left before TZH.
 */
CodResult readElement(ReadState* st, const DateElement* e, Next next, bool nextIsTzh, bool preParsed,
                      bool fractionGap)
{
    CodText* in = &st->input;
    const DateElementId id = e->id;
    if (in->len == 0) {
        return noValue(st, e, preParsed);
    }
    // The zone is never a fraction: a fraction left out before the zone takes nothing, not even the
    // blank that the separator before TZH needs.
    if (fractionGap && st->ctx.isAllowTimezone && zoneAhead(in, hyphenElement(e))) {
        if (isSeparatorId(id)) {
            st->m.isStrictMatch = COD_FALSE;
            return 0;
        }
        return noValue(st, e, preParsed);
    }
    // A blank separator before TZH must take the blank itself, leaving a '-' to TZH.
    if (!(nextIsTzh && st->ctx.isAllowTimezone)) {
        skipBlanks(in);
        if (in->len == 0) {
            return noValue(st, e, preParsed);
        }
    }
    const CodChar head = in->str[0];
    if (isSplit(head)) {
        if (isSeparatorId(id)) {
            // A blank before TZH met by a '-' with only a zone after it: the '-' is the zone's sign.
            if (head == '-' && nextIsTzh && st->ctx.isAllowTimezone && e->id == DATE_ELMT_BLANK &&
                zoneShaped(in, 1)) {
                st->m.isStrictMatch = COD_FALSE;
                return 0;
            }
            advance(in, 1);
            return 0;
        }
        if (head == ' ') {
            advance(in, 1);
            return noValue(st, e, preParsed);
        }
        if (id == DATE_ELMT_TIMEZONE_HOUR && head == '-') {
            advance(in, 1);
            st->ctx.isTimezoneNegtive = COD_TRUE;
            if (in->len == 0) {
                return noValue(st, e, preParsed);
            }
        } else if (id != DATE_ELMT_DQUOTES) {
            return literalMismatch();
        }
    } else if (isSeparatorId(id)) {
        st->m.isStrictMatch = COD_FALSE;
        return 0;
    }
    if (isMeridiem(id)) {
        const CodUint32 n = e->text.len < in->len ? e->text.len : in->len;
        CodText value = {in->str, n, 0};
        advance(in, n);
        return codDateMatchElmt(&st->ds, &value, &st->m, &st->trans, &st->ctx, e);
    }
    if (id == DATE_ELMT_DQUOTES) {
        return readLiteral(st, true);
    }
    if (id == DATE_ELMT_T) {
        if (in->str[0] != 'T') {
            return noValue(st, e, preParsed);
        }
        advance(in, 1);
        CodText value = {in->str - 1, 1, 0};
        return codDateMatchElmt(&st->ds, &value, &st->m, &st->trans, &st->ctx, e);
    }
    CodUint32 n;
    if (!valueLength(in, e, next, preParsed, st->ctx.isAllowTimezone != 0, &n)) {
        return literalMismatch();
    }
    if (n == 0) {
        return literalMismatch();
    }
    CodText value = {in->str, n, 0};
    advance(in, n);
    if (value.str[0] == '+') {
        if (st->ctx.isTimezoneNegtive) {
            return failConv("a non-numeric character was found where a numeric was expected");
        }
        advance(&value, 1);
    }
    trimBlanks(&value);
    if (value.len == 0) {
        return noValue(st, e, preParsed);
    }
    return codDateMatchElmt(&st->ds, &value, &st->m, &st->trans, &st->ctx, e);
}

bool startsWithTzh(const CodText* model)
{
    return model->len >= 3 && upper(model->str[0]) == 'T' && upper(model->str[1]) == 'Z' &&
           upper(model->str[2]) == 'H';
}

// Only separators, then TZH.
bool zoneFollows(const CodText* model)
{
    CodText rest = *model;
    while (rest.len > 0 && isSplit(rest.str[0])) {
        advance(&rest, 1);
    }
    return startsWithTzh(&rest);
}

// The model after element e: is e a fraction, or the separator before one, with the zone next?
bool fractionGapInModel(const DateElement* e, const CodText* model)
{
    if (isFraction(e->id)) {
        return zoneFollows(model);
    }
    if (!isSeparatorId(e->id) || model->len < 2 || upper(model->str[0]) != 'F' || upper(model->str[1]) != 'F') {
        return false;
    }
    CodText rest = *model;
    advance(&rest, rest.len > 2 && rest.str[2] >= '1' && rest.str[2] <= '9' ? 3 : 2);
    return zoneFollows(&rest);
}

// As fractionGapInModel, over pre-parsed rows from row i.
bool fractionGapInRows(const CodUint8* rows, CodUint32 count, CodUint32 i)
{
    auto idAt = [&](CodUint32 k) {
        return k < count && rows[k] < DATE_ELEMENT_ROW_COUNT ? gDateElements[rows[k]].id : __DATE_ELMT_COUNT__;
    };
    CodUint32 k = i;
    if (isSeparatorId(idAt(k)) && isFraction(idAt(k + 1))) {
        k++;
    }
    if (!isFraction(idAt(k))) {
        return false;
    }
    for (k++; isSeparatorId(idAt(k)); k++) {
    }
    return idAt(k) == DATE_ELMT_TIMEZONE_HOUR;
}

Next nextOfModel(const CodText* model)
{
    if (model->len == 0) {
        return Next::End;
    }
    if (model->str[0] == '"') {
        return Next::Literal;
    }
    return isSplit(model->str[0]) ? Next::Separator : Next::Element;
}

// The model text, element by element, with the repeated-element count.
CodResult walkModel(ReadState* st)
{
    CodUint64 seen[2] = {0, 0};
    for (;;) {
        const DateElement* e;
        CodBool isEnd;
        CodUint8 rowNo;
        if (codFetchDateElement(&st->model, &e, &isEnd, &rowNo) != 0) {
            return -1;
        }
        if (isEnd) {
            return st->input.len == 0 ? 0 : literalMismatch();
        }
        const CodUint32 id = e->id;
        if (id > DATE_ELMT_DQUOTES) {
            const CodUint64 bit = 1ULL << (id & 63);
            if ((seen[id >> 6] & bit) != 0) {
                return raise(ERR_CMM_PARAMETER_APPERAS_TWICE, "the format code appears twice");
            }
            seen[id >> 6] |= bit;
        }
        if (readElement(st, e, nextOfModel(&st->model), startsWithTzh(&st->model), false,
                        fractionGapInModel(e, &st->model)) != 0) {
            return -1;
        }
    }
}

// The pre-parsed rows; they hold no quoted literal, so the model text is never needed.
CodResult walkRows(ReadState* st, const CodUint8* rows, CodUint32 count)
{
    for (CodUint32 i = 0; i < count && rows[i] < DATE_ELEMENT_ROW_COUNT; i++) {
        const DateElement* e = &gDateElements[rows[i]];
        Next next = Next::End;
        bool nextIsTzh = false;
        if (i + 1 < count && rows[i + 1] < DATE_ELEMENT_ROW_COUNT) {
            const DateElementId nid = gDateElements[rows[i + 1]].id;
            next = isSeparatorId(nid) ? Next::Separator : nid == DATE_ELMT_DQUOTES ? Next::Literal : Next::Element;
            nextIsTzh = nid == DATE_ELMT_TIMEZONE_HOUR;
        }
        const bool gap = fractionGapInRows(rows, count, i);
        // The usual separator meeting a separator other than a blank: what readElement would do.
        if (isSeparatorId(e->id) && st->input.len > 0 && st->input.str[0] != ' ' && isSplit(st->input.str[0]) &&
            !(nextIsTzh && st->ctx.isAllowTimezone) && !(gap && st->ctx.isAllowTimezone && zoneAhead(&st->input, hyphenElement(e)))) {
            advance(&st->input, 1);
            continue;
        }
        if (readElement(st, e, next, nextIsTzh, true, gap) != 0) {
            return -1;
        }
    }
    return st->input.len == 0 ? 0 : literalMismatch();
}

void initState(ReadState* st, const CodText* text, const DateTimeElmtMember* member, Target target, bool shortPath)
{
    st->shortPath = shortPath;
    // Member by member: one memset of the whole state costs more than the rest of a short read.
    st->ctx = DateTimeFormatCtx{};
    st->m = CodDateFormatMatched{};
    st->ds = CodDateStruct{};
    st->trans = CodTransDateStruct{};
    st->input = *text;
    while (st->input.len > 0 && st->input.str[st->input.len - 1] == ' ') {
        st->input.len--;
    }
    st->model = *member->fmt;
    st->ctx.currFmt = &st->model;
    st->ctx.dateTimeText = &st->input;
    st->ctx.bias = member->bias;
    st->ctx.isAllowFmtT = member->isAllowFmtT ? 1 : 0;
    st->ctx.enableZeroDate = member->enableZeroDate ? 1 : 0;
    st->ctx.enableZeroInDate = member->enableZeroInDate ? 1 : 0;
    if (target == Target::Time) {
        st->ctx.isShortTime = 1;
    } else {
        st->ctx.isAllowTimezone = member->isAllowTimezone ? 1 : 0;
        st->ctx.isDate = member->isDate ? 1 : 0;
    }
    st->m.isStrictMatch = COD_TRUE;
}

// Elements whose value is a plain run of digits when the text is well formed.
bool digitElement(DateElementId id)
{
    switch (id) {
        case DATE_ELMT_YEAR1:
        case DATE_ELMT_YEAR2:
        case DATE_ELMT_YEAR3:
        case DATE_ELMT_YEAR4:
        case DATE_ELMT_RYEAR2:
        case DATE_ELMT_RYEAR4:
        case DATE_ELMT_MONTH2:
        case DATE_ELMT_DAY2:
        case DATE_ELMT_DAY_OF_YEAR:
        case DATE_ELMT_DAY_OF_WEEK:
        case DATE_ELMT_DAY_JULIAN:
        case DATE_ELMT_HOUR12_2:
        case DATE_ELMT_HOUR24_2:
        case DATE_ELMT_MINUTE:
        case DATE_ELMT_SECOND:
        case DATE_ELMT_SECOND_OF_DAY:
            return true;
        default:
            return isFraction(id);
    }
}

// Rest: the text ended after a number that a separator follows in the model; the elements from
// *rest on read no value, as the full walk reads them.
enum class Fast { Done, Failed, Leave, Rest };

// A minute or second of at most two digits below 60.
inline bool storeSixty(CodUint32 n, CodUint32 v, CodUint8* field, CodBool* met)
{
    if (n > 2 || v > 59) {
        return false;
    }
    *field = static_cast<CodUint8>(v);
    *met = COD_TRUE;
    return true;
}

/*
 * Stores a number of n digits (n <= 9 keeps v exact) the way its reader would, when it plainly
 * passes that reader: the common fields, in range, met for the first time. False leaves the
 * value to the reader, which decides every other case.
 */
inline bool storePlainNumber(ReadState* st, const DateElement* e, CodUint32 n, CodUint32 v)
{
    CodDateFormatMatched& m = st->m;
    switch (e->id) {
        case DATE_ELMT_YEAR4:
            if (e->text.str[0] == 'I' || m.yYearMatched || n > 4 || v < 1) {
                return false;
            }
            st->ds.year = static_cast<CodUint16>(v);
            st->trans.yearLen = static_cast<CodUint8>(n);
            m.yYearMatched = COD_TRUE;
            m.yYearLastMatched = COD_TRUE;
            return true;
        case DATE_ELMT_MONTH2:
            if (m.monthMatched || n > 2 || v < 1 || v > 12) {
                return false;
            }
            st->ds.month = static_cast<CodUint8>(v);
            m.monthMatched = COD_TRUE;
            return true;
        case DATE_ELMT_DAY2:
            if (n > 2 || v < 1 || v > 31) {
                return false;
            }
            st->ds.day = static_cast<CodUint8>(v);
            m.dayMatched = COD_TRUE;
            return true;
        case DATE_ELMT_HOUR24_2:
            if (m.hourMatched || m.amPmMatched || m.amPmMatchedFmt || n > 2 || v > 23) {
                return false;
            }
            st->ds.hour = static_cast<CodUint16>(v);
            m.hourMatched = COD_TRUE;
            m.hh24Matched = COD_TRUE;
            return true;
        case DATE_ELMT_MINUTE:
            return storeSixty(n, v, &st->ds.minute, &m.minuteMatched);
        case DATE_ELMT_SECOND:
            return storeSixty(n, v, &st->ds.second, &m.secondMatched);
        default:
            return false;
    }
}

/*
 * The pre-parsed rows over a well-formed text: runs of digits, each closed by a separator
 * character, with nothing left over. On such a text every step is the one readElement takes
 * (blanks skipped, a separator element taking one separator character or marking the match not
 * strict), so the readers see the same values in the same order. A text that ends after such a
 * number, the model going on (a date without its time), leaves the rest of the rows to read no
 * value. Any other text (signs, names, zones, missing parts inside or extra parts, elements
 * followed directly by elements) is left to the full walk, from the start.
 */
Fast fastRows(ReadState* st, const CodUint8* rows, CodUint32 count, CodUint32* rest)
{
    CodText* in = &st->input;
    for (CodUint32 i = 0; i < count && rows[i] < DATE_ELEMENT_ROW_COUNT; i++) {
        const DateElement* e = &gDateElements[rows[i]];
        const bool last = i + 1 == count || rows[i + 1] >= DATE_ELEMENT_ROW_COUNT;
        const DateElementId nextId = last ? DATE_ELMT_BLANK : gDateElements[rows[i + 1]].id;
        if (!last && nextId == DATE_ELMT_TIMEZONE_HOUR) {
            return Fast::Leave;
        }
        skipBlanks(in);
        if (in->len == 0) {
            return Fast::Leave;
        }
        if (isSeparatorId(e->id)) {
            if (isSplit(in->str[0])) {
                advance(in, 1);
            } else {
                st->m.isStrictMatch = COD_FALSE;
            }
            continue;
        }
        if (!digitElement(e->id) || static_cast<CodUint8>(in->str[0] - '0') > 9) {
            return Fast::Leave;
        }
        CodUint32 n = 1;
        CodUint32 v = static_cast<CodUint32>(in->str[0] - '0');
        while (n < in->len && static_cast<CodUint8>(in->str[n] - '0') <= 9) {
            v = v * 10 + static_cast<CodUint32>(in->str[n] - '0');
            n++;
        }
        // A date without its time: only a number the plain store takes in full, so that the state
        // is the one the full walk holds there.
        if (!last && n == in->len && isSeparatorId(nextId)) {
            if (!storePlainNumber(st, e, n, v)) {
                return Fast::Leave;
            }
            advance(in, n);
            *rest = i + 1;
            return Fast::Rest;
        }
        if (last ? n != in->len : (n == in->len || !isSplit(in->str[n]) || !isSeparatorId(nextId))) {
            return Fast::Leave;
        }
        CodText value = {in->str, n, 0};
        advance(in, n);
        if (!storePlainNumber(st, e, n, v) &&
            codDateMatchElmt(&st->ds, &value, &st->m, &st->trans, &st->ctx, e) != 0) {
            return Fast::Failed;
        }
    }
    return in->len == 0 ? Fast::Done : Fast::Leave;
}

/*
 * The rows of a model text that reads exactly as its rows would: no quoted literal, no repeated
 * element, no unknown element, at most 63 elements. False for any other model, without an error.
 */
bool modelRows(const CodText* model, CodUint8* rows, CodUint32* count)
{
    CodText rest = *model;
    CodUint64 seen[2] = {0, 0};
    CodUint32 n = 0;
    for (;;) {
        const DateElement* e;
        CodBool isEnd;
        CodUint8 rowNo;
        if (rest.len > 0 && (static_cast<CodUint8>(rest.str[0]) >= 128 || rest.str[0] == '"')) {
            return false;
        }
        if (rest.len > 0 && gDateElementIndex[upper(rest.str[0])] == DATE_ELEMENT_INDEX_NONE) {
            return false;
        }
        if (codFetchDateElement(&rest, &e, &isEnd, &rowNo) != 0) {
            codCleanCurError();
            return false;
        }
        if (isEnd) {
            *count = n;
            return true;
        }
        const CodUint32 id = e->id;
        const CodUint64 bit = 1ULL << (id & 63);
        if (n == DATE_ELMT_INFO_MAX - 1 || (id > DATE_ELMT_DQUOTES && (seen[id >> 6] & bit) != 0)) {
            return false;
        }
        seen[id >> 6] |= bit;
        rows[n++] = rowNo;
    }
}

// The rows from `from` on when the input is used up: what either full walk does there (the rows
// of a model text hold no quoted literal and no repeated element), each read with no value.
CodResult restWithNoValue(ReadState* st, const CodUint8* rows, CodUint32 count, CodUint32 from)
{
    for (CodUint32 i = from; i < count && rows[i] < DATE_ELEMENT_ROW_COUNT; i++) {
        if (codFmtAllowedWithNoValue(&st->m, &st->ctx, gDateElements[rows[i]].id) != 0) {
            return -1;
        }
    }
    return 0;
}

// The short walk over rows, else the full one from the start.
template <typename Full>
CodResult walkFastFirst(ReadState* st, const CodUint8* rows, CodUint32 count, Full full)
{
    const ReadState start = *st;
    CodUint32 rest = 0;
    switch (fastRows(st, rows, count, &rest)) {
        case Fast::Done:
            return 0;
        case Fast::Failed:
            return -1;
        case Fast::Rest:
            return restWithNoValue(st, rows, count, rest);
        case Fast::Leave:
            break;
    }
    *st = start;
    st->ctx.currFmt = &st->model;
    st->ctx.dateTimeText = &st->input;
    return full();
}

CodResult walk(ReadState* st, const DateTimeElmtMember* member)
{
    if (member->arrayElmtId != nullptr && member->arrayElmtId[0] < DATE_ELEMENT_ROW_NONE) {
        const CodUint8* rows = member->arrayElmtId;
        const CodUint32 count = member->elmtCount;
        if (!st->shortPath) {
            return walkRows(st, rows, count);
        }
        return walkFastFirst(st, rows, count, [st, rows, count] { return walkRows(st, rows, count); });
    }
    CodUint8 rows[DATE_ELMT_INFO_MAX];
    CodUint32 count;
    if (st->shortPath && modelRows(&st->model, rows, &count)) {
        return walkFastFirst(st, rows, count, [st] { return walkModel(st); });
    }
    return walkModel(st);
}

// Hour, minute and second from SSSSS, each unless given by its own element.
void applySecondOfDay(ReadState* st)
{
    if (!st->m.secondDayMatched) {
        return;
    }
    const CodUint32 s = st->ds.secondOfDay;
    if (!st->m.hourMatched) {
        st->ds.hour = static_cast<CodUint16>(s / 3600);
    }
    if (!st->m.minuteMatched) {
        st->ds.minute = static_cast<CodUint8>(s / 60 % 60);
    }
    if (!st->m.secondMatched) {
        st->ds.second = static_cast<CodUint8>(s % 60);
    }
}

void applyMeridiem(ReadState* st)
{
    if (st->m.pmMatched) {
        if (st->ds.hour != 12) {
            st->ds.hour = static_cast<CodUint16>(st->ds.hour + 12);
        }
    } else if (st->m.amPmMatched && st->ds.hour == 12) {
        st->ds.hour = 0;
    }
}

// The parts the text left out, from J, DDD, SSSSS and today's local date.
CodResult setCurrentDate(ReadState* st)
{
    CodDateStruct& ds = st->ds;
    const CodDateFormatMatched& m = st->m;
    if (ds.year == 0 && ds.month == 0 && ds.day == 0 && m.yYearMatched && m.monthMatched && m.dayMatched) {
        return 0;
    }
    const bool yearGiven = m.yYearMatched || m.rYear2Matched || m.rYear4Matched;
    CodDateStruct now;
    memset(&now, 0, sizeof(now));
    if (ds.year == 0 || ds.month == 0) {
        today(&now);
    }
    if (ds.year == 0 && !yearGiven) {
        const CodInt32 jy = st->trans.year;
        ds.year = static_cast<CodUint16>(m.julianMatched ? (jy < 0 ? -jy : jy) : now.year);
    }
    if (m.julianMatched && yearGiven && st->trans.yearLen < 10) {
        ds.year = static_cast<CodUint16>(ds.year % kPow10[st->trans.yearLen]);
    }
    CodUint32 dddMonth = 0;
    CodUint32 dddDay = 0;
    if (m.dayYearMatched) {
        if (ds.dayOfYear > yearLength(ds.year)) {
            return failConv("not a valid day");
        }
        dayOfYearToDate(ds.year, ds.dayOfYear, &dddMonth, &dddDay);
    }
    applySecondOfDay(st);
    if (ds.month == 0 && !m.monthMatched) {
        ds.month = static_cast<CodUint8>(m.julianMatched ? st->trans.month : m.dayYearMatched ? dddMonth : now.month);
    }
    if (ds.day == 0 && !m.dayMatched) {
        ds.day = static_cast<CodUint8>(m.julianMatched ? st->trans.day : m.dayYearMatched ? dddDay : 1);
    }
    return 0;
}

struct DateResult {
    CodDate value;
    CodInt16 bias;
};

CodResult doConvText2Datetime(const CodText* text, const DateTimeElmtMember* member, Target target, bool forFunc,
                              CodBool* isVolatile, DateResult* out, bool shortPath = true)
{
    ReadState st;
    initState(&st, text, member, target, shortPath);
    if (walk(&st, member) != 0) {
        guardErrorCode();
        return -1;
    }
    if (st.m.isIsoFormat && !st.m.isStrictMatch) {
        return failConv("literal does not match ISO format string");
    }
    if (st.ctx.isDate) {
        st.ds.fraction = 0;
    }
    if (setCurrentDate(&st) != 0) {
        return -1;
    }
    applyMeridiem(&st);
    CodDate value;
    codGetDate(&value, &st.ds);
    out->value = value;
    if (forFunc) {
        if (checkDateOverFlow(&value, member->enableZeroDate, member->enableZeroInDate) != 0) {
            guardErrorCode();
            return -1;
        }
    } else {
        if (checkZeroDate(&st.ds, &st.m, member->enableZeroDate, member->enableZeroInDate) != 0) {
            return -1;
        }
        // A fraction rounded up at 9999-12-31 23:59:59 would carry past the last valid value.
        if (value >= COD_DATE_END_VALUE) {
            return raise(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
        }
    }
    if (codDayFmtVerify(&st.ds, &st.trans, &value, st.m) != 0) {
        return -1;
    }
    if (isVolatile != nullptr && st.m.yYearLastMatched && st.m.monthMatched) {
        *isVolatile = COD_FALSE;
    }
    out->bias = member->bias;
    if (st.ctx.isAllowTimezone && (st.ctx.isTzhSet || st.ctx.isTzmSet)) {
        const CodInt32 incoming = member->bias;
        const CodInt32 a = incoming < 0 ? -incoming : incoming;
        const CodInt32 h = st.ctx.isTzhSet ? st.ds.timezoneHour : a / 60;
        const CodInt32 mi = st.ctx.isTzmSet ? st.ds.timezoneMinute : a % 60;
        const bool negative = st.ctx.isTzhSet ? st.ctx.isTimezoneNegtive != 0 : incoming < 0;
        out->bias = static_cast<CodInt16>(negative ? -(h * 60 + mi) : h * 60 + mi);
    }
    return 0;
}

CodResult doConvText2ShortTime(const CodText* text, const DateTimeElmtMember* member, CodShortTime* time,
                               bool shortPath = true)
{
    ReadState st;
    initState(&st, text, member, Target::Time, shortPath);
    if (walk(&st, member) != 0) {
        guardErrorCode();
        return -1;
    }
    if (st.m.isIsoFormat && !st.m.isStrictMatch) {
        return failConv("literal does not match ISO format string");
    }
    applySecondOfDay(&st);
    applyMeridiem(&st);
    if (codGetTime(time, &st.ds) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

void setUp(DateTimeElmtMember* member, const CodText* model, bool isDate, bool allowZone)
{
    codDateUseDefaultModel(member, model);
    member->isDate = isDate ? COD_TRUE : COD_FALSE;
    if (allowZone) {
        member->isAllowTimezone = COD_TRUE;
    }
}

CodResult readStamp(const CodText* text, DateTimeElmtMember* member, Target target, bool forFunc,
                    CodBool* isVolatile, CodDate* value)
{
    DateResult r;
    if (doConvText2Datetime(text, member, target, forFunc, isVolatile, &r) != 0) {
        return -1;
    }
    *value = r.value;
    return 0;
}

// The UTF-16 text in basicCharset, in a work buffer the caller frees.
CodResult narrowText(const CodText* text, CodUint16 basicCharset, CodText* narrow)
{
    CodChar* work = codDateAllocWorkBuffer();
    if (work == nullptr) {
        return -1;
    }
    *narrow = CodText{work, 0, 0};
    if (codNText2Text(text, UTF16, narrow, basicCharset, COD_DATE_NTEXT_WORK_SIZE) != 0) {
        free(work);
        narrow->str = nullptr;
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Runs read on the narrowed text and frees the work buffer on every way out.
template <typename Read>
CodResult withNarrowText(const CodText* text, CodUint16 basicCharset, Read read)
{
    CodText narrow;
    if (narrowText(text, basicCharset, &narrow) != 0) {
        return -1;
    }
    CodResult r = read(&narrow);
    free(narrow.str);
    return r;
}

}  // namespace

CodResult codText2Date(const CodText* text, DateTimeElmtMember* member, CodDate* date)
{
    setUp(member, &gDefaultDateFormat, true, false);
    return readStamp(text, member, Target::Date, false, nullptr, date);
}

CodResult codText2Timestamp(const CodText* text, DateTimeElmtMember* member, CodDate* stamp)
{
    setUp(member, &gDefaultTimestampFormat, false, false);
    return readStamp(text, member, Target::Stamp, false, nullptr, stamp);
}

CodResult codText2TimestampTz(const CodText* text, DateTimeElmtMember* member, CodDate* stamp, CodInt16* bias)
{
    setUp(member, &gDefaultTimestampTzFormat, false, true);
    member->bias = *bias;
    DateResult r;
    if (doConvText2Datetime(text, member, Target::StampTz, false, nullptr, &r) != 0) {
        return -1;
    }
    member->bias = r.bias;
    *stamp = r.value;
    *bias = r.bias;
    return 0;
}

CodResult codText2ShortTime(const CodText* text, DateTimeElmtMember* member, CodShortTime* time)
{
    codDateUseDefaultModel(member, &gDefaultShortTimeFormat);
    return doConvText2ShortTime(text, member, time);
}

CodResult codText2DateForFunc(const CodText* text, DateTimeElmtMember* member, CodDate* date, CodBool* isVolatile)
{
    setUp(member, &gDefaultDateFormat, true, false);
    return readStamp(text, member, Target::Date, true, isVolatile, date);
}

CodResult codText2TimestampForFunc(const CodText* text, DateTimeElmtMember* member, CodDate* stamp,
                                   CodBool* isVolatile)
{
    setUp(member, &gDefaultTimestampFormat, false, false);
    return readStamp(text, member, Target::Stamp, true, isVolatile, stamp);
}

CodResult codNText2Date(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member, CodDate* date)
{
    return withNarrowText(text, basicCharset, [&](const CodText* t) { return codText2Date(t, member, date); });
}

CodResult codNText2Timestamp(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member, CodDate* stamp)
{
    return withNarrowText(text, basicCharset, [&](const CodText* t) { return codText2Timestamp(t, member, stamp); });
}

CodResult codNText2TimestampTz(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member,
                               CodDate* stamp, CodInt16* bias)
{
    return withNarrowText(text, basicCharset,
                          [&](const CodText* t) { return codText2TimestampTz(t, member, stamp, bias); });
}

CodResult codNText2ShortTime(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member,
                             CodShortTime* time)
{
    return withNarrowText(text, basicCharset, [&](const CodText* t) { return codText2ShortTime(t, member, time); });
}

CodResult codDateReadFullWalk(const CodText* text, DateTimeElmtMember* member, CodDateReadTarget target,
                              CodInt64* value, CodInt16* bias)
{
    static const CodText* const kDefaults[4] = {&gDefaultDateFormat, &gDefaultTimestampFormat,
                                                &gDefaultTimestampTzFormat, &gDefaultShortTimeFormat};
    if (target == COD_DATE_READ_TIME) {
        codDateUseDefaultModel(member, kDefaults[target]);
        return doConvText2ShortTime(text, member, value, false);
    }
    setUp(member, kDefaults[target], target == COD_DATE_READ_DATE, target == COD_DATE_READ_STAMP_TZ);
    if (target == COD_DATE_READ_STAMP_TZ) {
        member->bias = *bias;
    }
    DateResult r;
    if (doConvText2Datetime(text, member, static_cast<Target>(target), false, nullptr, &r, false) != 0) {
        return -1;
    }
    *value = r.value;
    if (target == COD_DATE_READ_STAMP_TZ) {
        *bias = r.bias;
    }
    return 0;
}
