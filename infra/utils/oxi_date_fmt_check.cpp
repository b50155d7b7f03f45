/*
 * oxi_date_fmt_check.cpp
 *    Checks a format model can be put through before use, its print-length estimate, and the
 *    pre-parsing of a model into row numbers of the element table.
 */
#include <string.h>

#include "error/oxi_error_base.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_defs.h"

namespace {

// A walk over a model's elements; a quoted literal is handed out as its DQUOTES row and skipped.
struct ModelWalk {
    // A copy of the caller's descriptor, so the walk moves its own pointer and length while the
    // model's bytes stay shared with the caller.
    CodText rest;
    const DateElement* elmt = nullptr;
    // Valid only after next() returned 1; before the first fetch and at the end of the model it is
    // 255, which is no row of the table.
    CodUint8 rowNo = DATE_ELEMENT_ROW_NONE;
    CodUint32 literalLen = 0;  // bytes inside the quotes of a DQUOTES element

    explicit ModelWalk(const CodText* format) : rest(*format) {}

    // 1 for an element, 0 at the end, -1 on an unknown element.
    int next()
    {
        CodBool isEnd;
        if (codFetchDateElement(&rest, &elmt, &isEnd, &rowNo) != 0) {
            return -1;
        }
        if (isEnd) {
            return 0;
        }
        // Cleared for every element, because codTimeFmtEvalMaxLen adds it each time and would
        // otherwise count one literal again for the elements after it.
        literalLen = 0;
        if (elmt->id == DATE_ELMT_DQUOTES) {
            // The fetch has already moved past the opening quote. For "at"HH24 the rest is
            // at"HH24, the closing quote is found at offset 2, so literalLen is 2, skip is 3 and
            // the walk goes on at HH24. Without a closing quote the whole rest is the literal and
            // the next call reports the end.
            const void* q = memchr(rest.str, '"', rest.len);
            literalLen = q == nullptr ? rest.len : static_cast<CodUint32>(static_cast<const CodChar*>(q) - rest.str);
            CodUint32 skip = q == nullptr ? literalLen : literalLen + 1;
            rest.str += skip;
            rest.len -= skip;
        }
        return 1;
    }

    bool writtenIso() const { return gDateElements[rowNo].text.str[0] == 'I'; }
};

// The message goes in as an argument of "%s", so a percent sign in it is not read as a format. The
// -1 lets a caller raise and return in one statement.
CodResult raise(CodError code, const CodChar* message)
{
    COD_RAISE(code, "%s", message);
    return -1;
}

CodResult failConv(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

bool isFraction(DateElementId id)
{
    // Relies on the fraction ids standing together in DateElementId, from FRACTION to FRACTION9.
    return id >= DATE_ELMT_FRACTION && id <= DATE_ELMT_FRACTION9;
}

bool isMonth(DateElementId id)
{
    // Covers ids 62 to 66. MONTH_QUARTER and MONTH_DAY come after that range, so a caller that
    // wants MONTH_DAY must test for it as well.
    return id >= DATE_ELMT_MONTH1 && id <= DATE_ELMT_MONTH_NAME_FIRST_UPPER;
}

}  // namespace

// Maps each element to a family and fails when a family turns up a second time; elements without a
// family may repeat here. The first problem met in model order decides which error is raised.
CodResult codTimeFmtCheckIsRepeat(const CodText* format)
{
    enum Family { MERIDIEM, YEAR, RR, RRRR, DAY_OF_WEEK, HOUR, MINUTE, SECOND, SECOND_OF_DAY, MONTH, FAMILIES };
    // Indexed by Family, so the rows must keep the order of the enum above.
    static constexpr struct {
        CodError code;
        const CodChar* message;
    } kRepeat[FAMILIES] = {
        {ERR_CMM_PARAMETER_APPERAS_TWICE, "the format code appears twice"},
        {ERR_CMM_YEAR_FORMAT_APPEARS_MORE, "year may only be specified once"},
        {ERR_CMM_YEAR_FORMAT_APPEARS_MORE, "year may only be specified once"},
        {ERR_CMM_YEAR_FORMAT_APPEARS_MORE, "year may only be specified once"},
        {ERR_CMM_DAY_WEEK_APPEARS_MORE, "day of week may only be specified once"},
        {ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once"},
        {ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once"},
        {ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once"},
        {ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once"},
        {ERR_CMM_MONTH_FORMAT_APPEARS_MORE, "month may only be specified once"},
    };
    bool seen[FAMILIES] = {};
    // Kept apart from seen[HOUR], which HOUR12_2 sets too, and a 12-hour element may stand beside
    // a meridiem.
    bool hh24 = false;
    ModelWalk walk(format);
    for (int r; (r = walk.next()) != 0;) {
        if (r < 0) {
            guardErrorCode();
            return -1;
        }
        DateElementId id = walk.elmt->id;
        int family = -1;
        switch (id) {
            case DATE_ELMT_AM:
            case DATE_ELMT_AM_DOT:
            case DATE_ELMT_PM:
            case DATE_ELMT_PM_DOT:
                // Catches HH24 before the meridiem; the HOUR24_2 case catches the opposite order.
                if (hh24) {
                    return raise(ERR_CMM_HH24_WITH_AM_PM, "HH24 and AM/PM cannot be used at the same time");
                }
                family = MERIDIEM;
                break;
            case DATE_ELMT_YEAR1:
            case DATE_ELMT_YEAR2:
            case DATE_ELMT_YEAR3:
            case DATE_ELMT_YEAR:
            case DATE_ELMT_YEAR4:
                family = YEAR;
                break;
            case DATE_ELMT_RYEAR2:
                family = RR;
                break;
            case DATE_ELMT_RYEAR4:
                family = RRRR;
                break;
            case DATE_ELMT_DAY_OF_WEEK:
            case DATE_ELMT_DAY_NAME:
            case DATE_ELMT_DAY_ABBR_NAME:
                family = DAY_OF_WEEK;
                break;
            case DATE_ELMT_HOUR24_2:
                if (seen[MERIDIEM]) {
                    return raise(ERR_CMM_HH24_WITH_AM_PM, "HH24 and AM/PM cannot be used at the same time");
                }
                hh24 = true;
                family = HOUR;
                break;
            case DATE_ELMT_HOUR12_2:
                family = HOUR;
                break;
            case DATE_ELMT_MINUTE:
                family = MINUTE;
                break;
            case DATE_ELMT_SECOND:
                family = SECOND;
                break;
            case DATE_ELMT_SECOND_OF_DAY:
                family = SECOND_OF_DAY;
                break;
            case DATE_ELMT_MONTH2:
            case DATE_ELMT_MONTH_ABBR_NAME:
            case DATE_ELMT_MONTH_NAME:
                family = MONTH;
                break;
            case DATE_ELMT_WEEK_OF_MONTH:
            case DATE_ELMT_WEEK_OF_YEAR:
                // Refused on first sight, not only when repeated.
                return failConv("this format is not allowed appear hear");
            default:
                break;
        }
        if (family >= 0) {
            if (seen[family]) {
                return raise(kRepeat[family].code, kRepeat[family].message);
            }
            seen[family] = true;
        }
    }
    return 0;
}

// One walk does the checks, collects row numbers when elmtInfo is given, and notes which year and
// month elements occur. On failure elmtInfo may be partly filled with its count not set, so use it
// only after a 0 result.
CodResult codTimeFmtValidVerify(const CodText* format, DateTimeElmtInfo* elmtInfo, CodBool isVerifyCount,
                                CodUint32 vrfType, CodBool* isInCompleteDate)
{
    bool idSeen[__DATE_ELMT_COUNT__] = {};
    bool hasFullYear = false;
    bool hasMonth = false;
    bool hasOtherYear = false;
    bool hasLiteral = false;
    CodUint32 count = 0;
    ModelWalk walk(format);
    for (int r; (r = walk.next()) != 0;) {
        if (r < 0) {
            guardErrorCode();
            return -1;
        }
        DateElementId id = walk.elmt->id;
        // Ids up to DQUOTES are separators and literals, which may repeat. Anything above is
        // counted by id, so two spellings with one id count as a repeat while YYYY and YY do not.
        if (isVerifyCount && id > DATE_ELMT_DQUOTES) {
            if (idSeen[id]) {
                return raise(ERR_CMM_PARAMETER_APPERAS_TWICE, "the format code appears twice");
            }
            idSeen[id] = true;
        }
        if (vrfType == DTYPE_DATE && isFraction(id)) {
            return failConv("invalid date format");
        }
        if (vrfType != DTYPE_TIMESTAMP_TZ && (id == DATE_ELMT_TIMEZONE_HOUR || id == DATE_ELMT_TIMEZONE_MINUTE)) {
            return failConv("date format not recognized");
        }
        // Row numbers cannot carry the text of a literal, so collecting stops at the first one;
        // the other checks still run over the rest of the model.
        if (elmtInfo != nullptr && !hasLiteral) {
            if (id == DATE_ELMT_DQUOTES) {
                hasLiteral = true;
            } else if (count == DATE_ELMT_INFO_MAX - 1) {
                // Reached by the 64th element: 63 rows fit, and the last entry is kept for the
                // terminator written after the loop.
                return raise(ERR_CMM_DATE_FMT_TOO_LONG, "the date format is too long for the internal buffer");
            } else {
                elmtInfo->arrayElmtId[count++] = walk.rowNo;
            }
        }
        switch (id) {
            case DATE_ELMT_YEAR4:
                // The ISO spelling shares the id of YYYY but counts as another year, which makes
                // the date incomplete.
                if (walk.writtenIso()) {
                    hasOtherYear = true;
                } else {
                    hasFullYear = true;
                }
                break;
            case DATE_ELMT_YEAR1:
            case DATE_ELMT_YEAR2:
            case DATE_ELMT_YEAR3:
            case DATE_ELMT_YEAR:
            case DATE_ELMT_RYEAR2:
            case DATE_ELMT_RYEAR4:
                hasOtherYear = true;
                break;
            default:
                if (isMonth(id) || id == DATE_ELMT_MONTH_DAY) {
                    hasMonth = true;
                }
                break;
        }
    }
    if (elmtInfo != nullptr) {
        if (hasLiteral) {
            // Row 255 first and a count of 0 mark the model as not pre-parsed.
            elmtInfo->arrayElmtId[0] = DATE_ELEMENT_ROW_NONE;
            elmtInfo->elmtCount = 0;
        } else {
            elmtInfo->arrayElmtId[count] = DATE_ELEMENT_ROW_NONE;
            elmtInfo->elmtCount = static_cast<CodUint8>(count);
        }
    }
    // YYYY-MM counts as complete, since the day is not asked for; MM-DD does not, nor does a model
    // that adds a second kind of year such as RR.
    if (isInCompleteDate != nullptr) {
        *isInCompleteDate = (hasFullYear && hasMonth && !hasOtherYear) ? COD_FALSE : COD_TRUE;
    }
    return 0;
}

CodResult codTimeFmtEvalMaxLen(const CodText* format, CodUint32* maxLen)
{
    CodUint32 total = 0;
    ModelWalk walk(format);
    for (int r; (r = walk.next()) != 0;) {
        if (r < 0) {
            guardErrorCode();
            return -1;
        }
        // A literal adds its own length on top of the evalLen of its DQUOTES row.
        total += walk.elmt->evalLen + walk.literalLen;
    }
    *maxLen = total;
    return 0;
}

CodResult codDateTimeConstFmtFetch(const CodText* format, CodUint8* rowNos, CodUint8* count, CodUint32 maxCount)
{
    CodUint32 n = 0;
    bool usable = true;
    ModelWalk walk(format);
    for (int r; (r = walk.next()) != 0;) {
        if (r < 0) {
            guardErrorCode();
            return -1;
        }
        if (walk.elmt->id == DATE_ELMT_DQUOTES || n >= maxCount) {
            // The walk goes on after this, so an unknown element later in the model still fails
            // the call.
            usable = false;
            continue;
        }
        rowNos[n++] = walk.rowNo;
    }
    // With maxCount 0 there is no entry to mark, and n is still 0.
    if (!usable && maxCount > 0) {
        rowNos[0] = DATE_ELEMENT_ROW_NONE;
        n = 0;
    }
    *count = static_cast<CodUint8>(n);
    return 0;
}
