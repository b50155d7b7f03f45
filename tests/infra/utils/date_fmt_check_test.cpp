// Checks and pre-parsing of format models, and the text of a time-zone offset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "infra/utils/date_fmt_test.h"
#include "variant/var_defs.h"

namespace {

// Exercises the routines that check a date format model, break it into rows of element ids or
// measure its longest output, and the pair that turns a zone offset into text and back. Most tests
// walk a table of cases, wrap each string with the helper below and compare the return code, the
// output and the recorded error. A refused input gives -1 and leaves its error in state outside
// the call, so the error is looked at before the next call is made. Output variables often start
// with an odd value, so that a call which writes nothing cannot pass.
CodText textOf(const char* s)
{
    // The text borrows the caller's characters and copies nothing, so the string must outlive it.
    // The length leaves out the terminating zero.
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

/* ---- repeated and conflicting elements ---- */

TEST_F(DateFmtTest, RepeatedOrConflictingElements)
{
    // Conflicts go by groups rather than by equal spelling: MM clashes with MON, and HH12 with HH.
    // Yet RR, YYYY and RRRR pass together, as do SS and SSSSS, while a second RR is refused. Case
    // does not matter, and words inside double quotes are not counted, so YYYY "YYYY MM MM" MM
    // passes.
    struct Case {
        const char* model;
        CodError code;  // 0: accepted
        const char* message;
    } cases[] = {
        {"YYYY-MM-DD HH24:MI:SS.FF", 0, nullptr},
        {"DD-MON-RR HH:MI:SS AM", 0, nullptr},
        {"YYYY \"YYYY MM MM\" MM", 0, nullptr},
        {"HH AM PM", 23, "the format code appears twice"},
        {"A.M. HH p.m.", 23, "the format code appears twice"},
        {"YYYY YY", 26, "year may only be specified once"},
        {"IYYY-MM-DD YYYY", 26, "year may only be specified once"},
        {"RR RR", 26, "year may only be specified once"},
        {"RRRR-MM RRRR", 26, "year may only be specified once"},
        {"RR YYYY RRRR", 0, nullptr},
        {"MM MON", 27, "month may only be specified once"},
        {"MONTH mm", 27, "month may only be specified once"},
        {"HH24 HH", 28, "hour may only be specified once"},
        {"HH12 HH", 28, "hour may only be specified once"},
        {"MI MI", 28, "hour may only be specified once"},
        {"SS SS", 28, "hour may only be specified once"},
        {"SSSSS SSSSS", 28, "hour may only be specified once"},
        {"SS SSSSS", 0, nullptr},
        {"HH24 AM", 30, "HH24 and AM/PM cannot be used at the same time"},
        {"P.M. HH24", 30, "HH24 and AM/PM cannot be used at the same time"},
        {"D DY", 37, "day of week may only be specified once"},
        {"DAY dy", 37, "day of week may only be specified once"},
        {"W", 8, "type convert error : this format is not allowed appear hear"},
        {"YYYY WW", 8, "type convert error : this format is not allowed appear hear"},
        {"IW", 8, "type convert error : this format is not allowed appear hear"},
        {"YYYY X", 8, "type convert error : unknown date format"},
    };
    for (const Case& c : cases) {
        CodText fmt = textOf(c.model);
        // This check takes only the model, with no data type, so W, WW and IW are refused here
        // whatever value they would be used with.
        CodResult rc = codTimeFmtCheckIsRepeat(&fmt);
        if (c.code == 0) {
            EXPECT_EQ(rc, 0) << c.model;
        } else {
            EXPECT_EQ(rc, -1) << c.model;
            expectError(c.code, c.message);
        }
    }
}

TEST_F(DateFmtTest, ValidVerifyByType)
{
    // The type limits which elements are allowed: FF is refused for DTYPE_DATE, and TZH for
    // DTYPE_TIMESTAMP. The count flag turns on the search for duplicates, so YYYY YYYY fails with
    // true and passes with false. Repeated separators are no duplicates, but HH and HH12 count as
    // the same element.
    struct Case {
        const char* model;
        bool count;
        CodUint32 type;
        const char* error;  // null: accepted
    } cases[] = {
        {"YYYY-MM-DD HH24:MI:SS", true, DTYPE_DATE, nullptr},
        {"YYYY-MM-DD HH24:MI:SS.FF", false, DTYPE_DATE, "type convert error : invalid date format"},
        {"HH24:MI:SS.FF3", false, DTYPE_TIMESTAMP, nullptr},
        {"YYYY TZH", false, DTYPE_TIMESTAMP, "type convert error : date format not recognized"},
        {"YYYY TZM", false, DTYPE_DATE, "type convert error : date format not recognized"},
        {"YYYY-MM-DD HH24:MI:SS.FF TZH:TZM", true, DTYPE_TIMESTAMP_TZ, nullptr},
        {"YYYY YYYY", true, DTYPE_TIMESTAMP, "the format code appears twice"},
        {"YYYY YYYY", false, DTYPE_TIMESTAMP, nullptr},
        {"YYYY - - MM", true, DTYPE_TIMESTAMP, nullptr},
        {"HH HH12", true, DTYPE_TIMESTAMP, "the format code appears twice"},
        {"YYYY?", true, DTYPE_TIMESTAMP, "type convert error : unknown date format"},
    };
    for (const Case& c : cases) {
        CodText fmt = textOf(c.model);
        // Both the record and the incomplete flag are optional outputs; null for each leaves a
        // pure check.
        CodResult rc = codTimeFmtValidVerify(&fmt, nullptr, c.count ? COD_TRUE : COD_FALSE, c.type, nullptr);
        if (c.error == nullptr) {
            EXPECT_EQ(rc, 0) << c.model;
        } else {
            EXPECT_EQ(rc, -1) << c.model;
            EXPECT_STREQ(codGetLastErrorMsg(), c.error) << c.model;
            // The message was read directly, so the error is cleared here to keep it from reaching
            // the next case.
            codCleanError();
        }
    }
}

TEST_F(DateFmtTest, IncompleteDateModels)
{
    // A model is complete when it has YYYY or SYYYY together with a month, and the day may be
    // absent: SYYYY-MON is complete, YYYY-DD is not. A further year element spoils it, so
    // YYYY-MM-DD RR is incomplete although YYYY-MM-DD alone is complete.
    struct Case {
        const char* model;
        bool incomplete;
    } cases[] = {
        {"YYYY-MM-DD", false}, {"SYYYY-MON", false}, {"yyyy month dd hh24", false}, {"YYYY-DD", true},
        {"MM-DD", true},       {"YY-MM-DD", true},   {"IYYY-MM", true},            {"YYYY-MM YY", true},
        {"RRRR-MM", true},     {"YYYY-MM I", true},  {"HH24:MI", true},            {"YYYY-MM-DD RR", true},
    };
    for (const Case& c : cases) {
        CodText fmt = textOf(c.model);
        // Starts as the opposite of the expected answer, so a call that leaves the flag alone
        // fails the case.
        CodBool incomplete = c.incomplete ? COD_FALSE : COD_TRUE;
        ASSERT_EQ(codTimeFmtValidVerify(&fmt, nullptr, COD_FALSE, DTYPE_TIMESTAMP, &incomplete), 0) << c.model;
        EXPECT_EQ(incomplete != 0, c.incomplete) << c.model;
    }
}

TEST_F(DateFmtTest, PreParsedRows)
{
    DateTimeElmtInfo info;
    memset(&info, 0x77, sizeof(info));
    CodText fmt = textOf("yyyy-mm-dd hh24:mi:ss.ff");
    ASSERT_EQ(codTimeFmtValidVerify(&fmt, &info, COD_TRUE, DTYPE_TIMESTAMP, nullptr), 0);
    // Separators take rows of their own: seven elements and six separators give 13 ids. The
    // closing 255 ends the list and is not part of elmtCount, hence the minus one below, while the
    // memcmp covers it too.
    const CodUint8 expected[] = {70, 2, 46, 2, 20, 0, 38, 7, 45, 7, 55, 5, 26, 255};
    ASSERT_EQ(info.elmtCount, sizeof(expected) - 1);
    EXPECT_EQ(memcmp(info.arrayElmtId, expected, sizeof(expected)), 0);

    // A quoted literal cannot be pre-parsed.
    CodText quoted = textOf("YYYY\"-\"MM");
    // The call still succeeds, so the return code does not show that there are no rows. A caller
    // has to look for the count of 0 or the 255 in the first row. The record still holds the ids
    // of the previous model, which makes the overwritten first row a real check.
    ASSERT_EQ(codTimeFmtValidVerify(&quoted, &info, COD_TRUE, DTYPE_TIMESTAMP, nullptr), 0);
    EXPECT_EQ(info.arrayElmtId[0], 255);
    EXPECT_EQ(info.elmtCount, 0);

    // 63 rows fit; the 64th is refused.
    std::string model(63, '-');
    CodText full = textOf(model.c_str());
    // Each hyphen becomes one row, so 63 of them fill indexes 0 to 62 and the end mark takes index
    // 63.
    ASSERT_EQ(codTimeFmtValidVerify(&full, &info, COD_FALSE, DTYPE_TIMESTAMP, nullptr), 0);
    EXPECT_EQ(info.elmtCount, 63);
    EXPECT_EQ(info.arrayElmtId[63], 255);
    model += "-";
    // The text is wrapped again because appending may move the string's buffer, which would leave
    // the earlier text pointing at freed memory.
    CodText tooLong = textOf(model.c_str());
    EXPECT_EQ(codTimeFmtValidVerify(&tooLong, &info, COD_FALSE, DTYPE_TIMESTAMP, nullptr), -1);
    expectError(ERR_CMM_DATE_FMT_TOO_LONG, "the date format is too long for the internal buffer");
    // Without the record the length does not matter.
    EXPECT_EQ(codTimeFmtValidVerify(&tooLong, nullptr, COD_FALSE, DTYPE_TIMESTAMP, nullptr), 0);
}

TEST_F(DateFmtTest, ConstFormatFetch)
{
    CodUint8 rows[8];
    CodUint8 count = 99;
    CodText fmt = textOf("yyyy-mm-dd");
    // The last argument is the room in rows. Five ids fit into 8, and the count must replace the
    // 99 it started with.
    ASSERT_EQ(codDateTimeConstFmtFetch(&fmt, rows, &count, 8), 0);
    const CodUint8 expected[] = {70, 2, 46, 2, 20};
    ASSERT_EQ(count, sizeof(expected));
    EXPECT_EQ(memcmp(rows, expected, sizeof(expected)), 0);

    // Too little room is not an error here, unlike the overlong model in the test above: five ids
    // do not fit into 4, so the call returns 0 with an empty list.
    ASSERT_EQ(codDateTimeConstFmtFetch(&fmt, rows, &count, 4), 0);
    EXPECT_EQ(rows[0], 255);
    EXPECT_EQ(count, 0);
    CodText quoted = textOf("yyyy\"x\"");
    ASSERT_EQ(codDateTimeConstFmtFetch(&quoted, rows, &count, 8), 0);
    EXPECT_EQ(rows[0], 255);
    EXPECT_EQ(count, 0);
    CodText bad = textOf("yyyy-?");
    EXPECT_EQ(codDateTimeConstFmtFetch(&bad, rows, &count, 8), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
}

TEST_F(DateFmtTest, PreParsedAndTextModelsWriteTheSame)
{
    const char* models[] = {
        "YYYY-MM-DD HH24:MI:SS.FF", "Day, DD Month YYYY HH12:MI:SS PM", "dy DY Dy mon Mon MON", "JSP jsp Jsp-J",
        "IW IYYY WW W Q DDD D", "a.m. A.M. am Am", "SSSSS FF3 FF9 CC", "YYYY\"quoted\"MM", "RR/RRRR;Y[YY]_YYY",
    };
    // The values include 4 October 1582, the last day before the Gregorian calendar began, and the
    // last day of year 9999 with a full fraction.
    CodDate values[] = {dateValue(2024, 3, 5, 14, 7, 9, 123456), dateValue(2021, 1, 1), dateValue(1582, 10, 4, 23, 59, 59),
                        dateValue(9999, 12, 31, 0, 0, 0, 999999)};
    for (const char* model : models) {
        CodText fmt = textOf(model);
        DateTimeElmtInfo info;
        // Duplicate counting stays off because some models repeat an element on purpose, such as
        // the one with three spellings of DY.
        ASSERT_EQ(codTimeFmtValidVerify(&fmt, &info, COD_FALSE, DTYPE_TIMESTAMP, nullptr), 0) << model;
        CodUint8 rows[64];
        CodUint8 count;
        ASSERT_EQ(codDateTimeConstFmtFetch(&fmt, rows, &count, 64), 0) << model;
        for (CodDate v : values) {
            // Writing from the model text gives the reference for both sets of rows. The model
            // with a quoted part yields no rows, so it shows that an empty list still leads to the
            // same output.
            std::string plain = writeValue(Kind::Stamp, v, model);
            WriteOpts pre;
            pre.rows = info.arrayElmtId;
            pre.rowCount = info.elmtCount;
            EXPECT_EQ(writeValue(Kind::Stamp, v, model, pre), plain) << model;
            pre.rows = rows;
            pre.rowCount = count;
            EXPECT_EQ(writeValue(Kind::Stamp, v, model, pre), plain) << model;
        }
    }
}

TEST_F(DateFmtTest, EvalMaxLen)
{
    // The length is the longest possible output, not that of a given value: DAY needs 9, as in
    // Wednesday. Quotes themselves take no room, so YYYY"abc" gives 4 + 3 = 7, and a quote left
    // open is accepted and counts its 3 characters.
    struct Case {
        const char* model;
        CodUint32 len;
    } cases[] = {{"YYYY-MM-DD", 10}, {"DAY", 9}, {"YYYY\"abc\"", 7}, {"\"abc", 3}, {"", 0},
                 {"YYYY-MM-DD HH24:MI:SS.FF TZH:TZM", 36}, {"JSP", 85}, {"DL", 54}};
    for (const Case& c : cases) {
        CodText fmt = textOf(c.model);
        CodUint32 len = 12345;
        ASSERT_EQ(codTimeFmtEvalMaxLen(&fmt, &len), 0) << c.model;
        EXPECT_EQ(len, c.len) << c.model;
    }
    CodText bad = textOf("YYYY-X");
    CodUint32 len;
    EXPECT_EQ(codTimeFmtEvalMaxLen(&bad, &len), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
}

/* ---- time-zone offset text ---- */

TEST_F(DateFmtTest, TextToTimezone)
{
    // The offset is in minutes and the sign covers both parts: - 3 : 30 gives -(3 * 60 + 30) =
    // -210. A missing sign means plus, and blanks or tabs around the sign and the numbers are
    // skipped.
    struct Case {
        const char* text;
        CodInt16 bias;
    } cases[] = {{"+05:45", 345}, {" - 3 : 30 ", -210}, {"08:00", 480}, {"-15:59", -959}, {"0:0", 0},
                 {"+00:00", 0},   {"\t+1 :05", 65}};
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        CodInt16 bias = 12345;
        ASSERT_EQ(codText2Timezone(&t, &bias), 0) << c.text;
        EXPECT_EQ(bias, c.bias) << c.text;
    }
}

TEST_F(DateFmtTest, TextToTimezoneErrors)
{
    // The digit count is tested before the range: 10:600 is refused for its length, 10:60 for its
    // value.
    struct Case {
        const char* text;
        CodError code;
        const char* message;
    } cases[] = {
        {"   ", 8, "type convert error : time region not found"},
        {"8", 8, "type convert error : missing format :"},
        {"+:30", 8, "type convert error : missing format :"},
        {"123:00", 8, "type convert error : TZH format length must be no more than 2"},
        {"16:00", 53, "time zone hour must be between -15 and 15"},
        {"-16:00", 53, "time zone hour must be between -15 and 15"},
        {"10:600", 8, "type convert error : TZM format length must be no more than 2"},
        {"10:60", 54, "time zone minute must be between -59 and 59"},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        CodInt16 bias = 7;
        EXPECT_EQ(codText2Timezone(&t, &bias), -1) << c.text;
        // A refused text must leave the caller's offset as it was.
        EXPECT_EQ(bias, 7) << c.text;
        expectError(c.code, c.message);
    }
    // Not a number: the strict number reader's own error.
    for (const char* text : {"a1:00", "1:x", "1:"}) {
        // An empty minute part, as in 1:, ends up at the number reader, whereas an empty hour part
        // is reported as a missing format.
        CodText t = textOf(text);
        CodInt16 bias;
        EXPECT_EQ(codText2Timezone(&t, &bias), -1) << text;
        EXPECT_EQ(codGetErrorCode(), 209u) << text;
        codCleanError();
    }
}

TEST_F(DateFmtTest, TimezoneToText)
{
    struct Case {
        CodInt16 bias;
        const char* text;
    } cases[] = {{480, "+08:00"}, {-210, "-03:30"}, {0, "+00:00"}, {-959, "-15:59"}, {345, "+05:45"}};
    for (const Case& c : cases) {
        char buf[16] = "ab";
        // The text already holds two characters, which shows that the offset is appended after
        // them rather than written over them.
        CodText t = {buf, 2, 0};
        ASSERT_EQ(codTimezone2Text(c.bias, &t, sizeof(buf)), 0);
        EXPECT_EQ(std::string(t.str, t.len), std::string("ab") + c.text);
    }
    char buf[8];
    CodText t = {buf, 0, 0};
    // The limit passed in decides, not the real buffer of 8. Six characters are needed, and limits
    // of 2 and 3 both fail, but with different errors.
    EXPECT_EQ(codTimezone2Text(480, &t, 2), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer overflow");
    // Resets the length so that the second call starts from an empty text, whatever the failed one
    // left behind.
    t.len = 0;
    EXPECT_EQ(codTimezone2Text(480, &t, 3), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
}

}  // namespace
