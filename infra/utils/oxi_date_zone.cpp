/*
 * oxi_date_zone.cpp
 *    The text of a time-zone offset: "[+|-]hh:mm" to minutes east of UTC and back.
 */
#include "error/oxi_error_base.h"
#include "string/oxi_ascii.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_fmt.h"

namespace {

// Returns -1 itself, so a caller can raise the reason and leave in one return statement.
CodResult failConv(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

}  // namespace

// The sign is taken first and the rest is split at the colon into hour and minute; *bias is
// written only when both parts pass. "-05:30" gives -(5 * 60 + 30) = -330.
CodResult codText2Timezone(const CodText* text, CodInt16* bias)
{
    // A copy of the text's view, so trimming and skipping the sign leave the caller's text as it
    // was.
    CodText t = *text;
    asciiTrimLeft(&t);
    asciiTrimRight(&t);
    if (t.len == 0) {
        return failConv("time region not found");
    }
    bool negative = false;
    if (t.str[0] == '+' || t.str[0] == '-') {
        negative = t.str[0] == '-';
        t.str++;
        t.len--;
    }
    asciiTrimLeft(&t);
    CodText hourText;
    CodText minuteText;
    if (!codTextSplitNoTrim(&t, ':', &hourText, &minuteText)) {
        return failConv("missing format :");
    }
    asciiTrimRight(&hourText);
    if (hourText.len == 0) {
        return failConv("missing format :");
    }
    // The length counts leading zeros, so "008" is refused although its value would be in range.
    if (hourText.len > 2) {
        return failConv("TZH format length must be no more than 2");
    }
    CodUint32 hour;
    if (codText2Uint32(&hourText, &hour, COD_TRUE, ASCII) != 0) {
        guardErrorCode();
        return -1;
    }
    if (hour > 15) {
        COD_RAISE(ERR_CMM_TIME_ZONE_HOURE_RANGE, "time zone hour must be between -15 and 15");
        return -1;
    }
    asciiTrimLeft(&minuteText);
    if (minuteText.len > 2) {
        return failConv("TZM format length must be no more than 2");
    }
    CodUint32 minute;
    if (codText2Uint32(&minuteText, &minute, COD_TRUE, ASCII) != 0) {
        guardErrorCode();
        return -1;
    }
    if (minute > 59) {
        COD_RAISE(ERR_CMM_TIME_ZONE_MINUTE_RANGE, "time zone minute must be between -59 and 59");
        return -1;
    }
    // The sign covers hours and minutes together. The largest total, 15 * 60 + 59 = 959, fits
    // CodInt16.
    CodInt32 total = static_cast<CodInt32>(hour * 60 + minute);
    *bias = static_cast<CodInt16>(negative ? -total : total);
    return 0;
}

// Appends to text without emptying it first. A bias of -330 adds "-05:30", and 0 adds "+00:00".
CodResult codTimezone2Text(CodInt16 bias, CodText* text, CodUint32 maxLen)
{
    // Widened before the negation, so that even -32768 has a positive counterpart.
    CodUint32 a = static_cast<CodUint32>(bias < 0 ? -static_cast<CodInt32>(bias) : bias);
    if (codTextConcatChar(text, maxLen, bias < 0 ? '-' : '+') != 0 ||
        codTextConcatUint32(text, maxLen, a / 60, "%02u") != 0 || codTextConcatChar(text, maxLen, ':') != 0 ||
        codTextConcatUint32(text, maxLen, a % 60, "%02u") != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}
