/*
 * oxi_date_week.cpp
 *    Week numbers of the percent-token formats, which the model writer also prints.
 */
#include "utils/oxi_date_fmt.h"

namespace {

CodInt32 yearLength(CodInt32 year)
{
    return codIsLeapYear(year) ? 366 : 365;
}

}  // namespace

void codDateElmtWeekOfYear(CodUint32 dayOfYear, CodUint32 dayOfWeek, CodInt32 year, DateElementId elementId,
                           CodUint32* week)
{
    if (dayOfYear == 0) {
        *week = 0;
        return;
    }
    CodInt32 doy = static_cast<CodInt32>(dayOfYear);
    CodInt32 s = static_cast<CodInt32>(dayOfWeek);  // 1 = Sunday
    CodInt32 m = s == 1 ? 7 : s - 1;                 // 1 = Monday
    CodInt32 w = 0;
    switch (elementId) {
        case DATE_ELMT_WEEK_OF_YEAR_U:
            w = (doy - s + 7) / 7;
            break;
        case DATE_ELMT_WEEK_OF_YEAR_u:
            w = (doy - m + 10) / 7;
            break;
        case DATE_ELMT_WEEK_OF_YEAR_V:
            w = (doy - s + 7) / 7;
            if (w == 0) {
                w = (doy + yearLength(year - 1) - s + 7) / 7;
            }
            break;
        case DATE_ELMT_WEEK_OF_YEAR_v:
            if (m + yearLength(year) - doy < 4) {
                w = 1;
                break;
            }
            w = (doy - m + 10) / 7;
            if (w == 0) {
                w = (doy + yearLength(year - 1) - m + 10) / 7;
            }
            break;
        default:
            break;
    }
    *week = static_cast<CodUint32>(w);
}
