// Writing by a model where the writer puts numbers and separators down without checking each one:
// its text against references written apart from it, its errors and what it leaves when a buffer
// is short, with and without pre-parsed rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "infra/utils/date_fmt_test.h"

namespace {

constexpr CodInt64 kDay = COD_USECS_PER_DAY;

struct Written {
    CodResult rc;
    std::string text;  // what is in the output, on failure too
    CodError code;
    std::string message;
};

class DatePrintTest : public DateFmtTest {
protected:
    // Writes value by model within maxLen, from pre-parsed rows when preParsed.
    static Written write(Kind kind, CodInt64 value, const char* model, CodUint32 maxLen, bool preParsed,
                         bool allowT = false)
    {
        CodText fmt = {const_cast<CodChar*>(model), static_cast<CodUint32>(strlen(model)), 0};
        CodUint8 rows[DATE_ELMT_INFO_MAX];
        CodUint8 count = 0;
        if (preParsed) {
            EXPECT_EQ(codDateTimeConstFmtFetch(&fmt, rows, &count, DATE_ELMT_INFO_MAX - 1), 0) << model;
            EXPECT_GT(count, 0) << model;
        }
        std::vector<char> buf(maxLen + 16, '\x7f');
        CodText out = {buf.data(), 0, 0};
        DateTimeElmtMember m{};
        m.fmt = &fmt;
        m.arrayElmtId = preParsed ? rows : nullptr;
        m.elmtCount = count;
        m.isAllowFmtT = allowT ? COD_TRUE : COD_FALSE;
        m.bias = -330;
        Written w{};
        switch (kind) {
            case Kind::Date:
                w.rc = codDate2Text(value, &m, &out, maxLen);
                break;
            case Kind::Stamp:
                w.rc = codTimestamp2Text(value, &m, &out, maxLen);
                break;
            case Kind::StampTz:
                w.rc = codTimestampTz2Text(value, &m, &out, maxLen);
                break;
            case Kind::Time:
                w.rc = codShortTime2Text(value, &m, &out, maxLen);
                break;
        }
        w.text.assign(out.str, out.len);
        if (w.rc != 0) {
            w.code = codGetErrorCode();
            w.message = codGetLastErrorMsg();
            codCleanError();
        }
        return w;
    }
};

std::string format(const char* pattern, long long value)
{
    char buf[32];
    snprintf(buf, sizeof(buf), pattern, value);
    return buf;
}

// The fields of a day, kept by stepping one day at a time from the zero date.
struct SteppedDay {
    CodInt64 jd = COD_ZERO_DATE_JULIAN_DAY;
    unsigned year = 0, month = 0, day = 0, dayOfYear = 0;

    void next()
    {
        static const unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
        unsigned length = month == 0 ? 31 : kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0);
        jd++;
        dayOfYear++;
        if (day < length) {
            day++;
        } else if (month == 0 || month == 12) {
            year += month == 12 ? 1 : 0;
            month = 1;
            day = 1;
            dayOfYear = 1;
        } else {
            month++;
            day = 1;
        }
    }
};

// Every number element the writer puts down unchecked, with each separator between them.
constexpr const char* kNumberModel =
    "YYYY-MM-DD HH24:MI:SS.FF Y YY YYY RR RRRR CC D DDD W Q HH HH12 SSSSS FF3 FF9 [MM/DD\\HH24;MI_SS,]";

std::string referenceText(const SteppedDay& c, unsigned secondOfDay, unsigned us)
{
    unsigned y = c.year;
    unsigned h = secondOfDay / 3600;
    unsigned mi = secondOfDay / 60 % 60;
    unsigned s = secondOfDay % 60;
    unsigned h12 = h % 12 == 0 ? 12 : h % 12;
    long long weekday = ((c.jd - 2440584) % 7 + 7) % 7 + 1;  // 1969-12-28 was a Sunday
    // The zero-date days count week of month 1 for day 0 too, and quarter 0 for month 0.
    unsigned weekOfMonth = c.day == 0 ? 1 : (c.day - 1) / 7 + 1;
    unsigned quarter = c.month == 0 ? 0 : (c.month - 1) / 3 + 1;
    std::string t = format("%04lld", y) + "-" + format("%02lld", c.month) + "-" + format("%02lld", c.day) + " " +
                    format("%02lld", h) + ":" + format("%02lld", mi) + ":" + format("%02lld", s) + "." +
                    format("%06lld", us);
    t += " " + format("%lld", y % 10) + " " + format("%02lld", y % 100) + " " + format("%03lld", y % 1000);
    t += " " + format("%02lld", y % 100) + " " + format("%04lld", y) + " " + format("%02lld", y / 100 + 1);
    t += " " + format("%lld", weekday) + " " + format("%03lld", c.dayOfYear) + " " + format("%lld", weekOfMonth);
    t += " " + format("%lld", quarter) + " " + format("%02lld", h12) + " " + format("%02lld", h12);
    t += " " + format("%05lld", secondOfDay) + " " + format("%03lld", us / 1000) + " " + format("%09lld", us * 1000LL);
    t += " [" + format("%02lld", c.month) + "/" + format("%02lld", c.day) + "\\" + format("%02lld", h) + ";" +
         format("%02lld", mi) + "_" + format("%02lld", s) + ",]";
    return t;
}

bool isLeapEdge(const SteppedDay& c)
{
    bool yearEdge = c.year <= 1 || c.year % 100 == 0 || c.year % 100 == 4 || c.year >= 9996;
    bool dayEdge = (c.month == 2 && c.day >= 28) || (c.month == 3 && c.day == 1) || (c.month == 12 && c.day == 31) ||
                   (c.month <= 1 && c.day <= 1);
    return yearEdge && dayEdge;
}

// A sweep of days over the whole range (the zero-part days, leap days and the ends included),
// each with its own time of day, against fields kept apart from the code under test.
TEST_F(DatePrintTest, NumberElementsOverTheRange)
{
    SteppedDay c;
    int checked = 0;
    for (;; c.next()) {
        bool last = c.year == 9999 && c.month == 12 && c.day == 31;
        if (c.jd % 173 != 0 && !isLeapEdge(c) && c.month != 0 && !last) {
            continue;
        }
        CodInt64 n = c.jd;
        unsigned secondOfDay = last ? 86399 : static_cast<unsigned>(n * 7919 % 86400);
        unsigned us = last ? 999999 : static_cast<unsigned>(n * 104729 % 1000000);
        CodDate v = (c.jd - COD_JULIAN_DAY_OF_EPOCH) * kDay + secondOfDay * 1000000LL + us;
        std::string expected = referenceText(c, secondOfDay, us);
        for (bool preParsed : {false, true}) {
            Written w = write(Kind::Stamp, v, kNumberModel, 256, preParsed);
            ASSERT_EQ(w.rc, 0) << c.jd << " " << w.message;
            ASSERT_EQ(w.text, expected) << c.jd << (preParsed ? " pre-parsed" : "");
        }
        checked++;
        if (last) {
            break;
        }
    }
    EXPECT_GT(checked, 20000);
}

// Every precision, for fractions of each digit count, in ordinary and ISO text.
TEST_F(DatePrintTest, EveryFractionalPrecision)
{
    const char* models[] = {"FF", "FF1", "FF2", "FF3", "FF4", "FF5", "FF6", "FF7", "FF8", "FF9"};
    const unsigned fractions[] = {0, 1, 9, 10, 99, 100, 999, 1000, 12345, 99999, 100000, 123456, 500000, 999999};
    CodDate midnight = dateValue(2024, 2, 29);
    for (unsigned us : fractions) {
        std::string six = format("%06lld", us);
        for (int p = 0; p <= 9; p++) {
            int digits = p == 0 ? 6 : p;
            std::string expected = digits <= 6 ? six.substr(0, digits) : six + std::string(digits - 6, '0');
            std::string plain = std::string("SS.") + models[p];
            std::string iso = std::string("THH24:MI:SS.") + models[p];
            for (bool preParsed : {false, true}) {
                Written w = write(Kind::Stamp, midnight + 7000000 + us, plain.c_str(), 64, preParsed);
                EXPECT_EQ(w.text, "07." + expected) << plain << " " << us;
                // ISO text leaves out a zero fraction and its dot, whatever the precision.
                w = write(Kind::Stamp, midnight + 7000000 + us, iso.c_str(), 64, preParsed, true);
                EXPECT_EQ(w.text, us == 0 ? std::string("T00:00:07") : "T00:00:07." + expected) << iso << " " << us;
                // Only a dot right before the fraction goes; one further back stays, and so do the digits.
                std::string later = std::string("T:SS.MI") + models[p];
                w = write(Kind::Stamp, midnight + 7000000 + us, later.c_str(), 64, preParsed, true);
                EXPECT_EQ(w.text, "T:07.00" + expected) << later << " " << us;
                // A time of day prints no T, and drops the zero fraction the same way.
                w = write(Kind::Time, 7000000 + us, iso.c_str(), 64, preParsed, true);
                EXPECT_EQ(w.text, us == 0 ? std::string("00:00:07") : "00:00:07." + expected) << iso << " " << us;
            }
        }
    }
}

// The same elements run unchecked in one place and checked in another; the flags they leave decide
// what a DATE, a time of day and an ISO text accept afterwards.
TEST_F(DatePrintTest, FlagsTheElementsLeave)
{
    struct Case {
        Kind kind;
        const char* model;
        bool allowT;
        const char* expected;  // "#" and the code on failure
    } cases[] = {
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS.FF3", false, "#8"},
        {Kind::Date, "YYYY-MM-DDTHH24:MI:SS.FF3", true, "2024-02-29T13:05:07.042"},
        {Kind::Date, "YYYY-MM-DDTHH24:MI:SS.FF3", false, "#8"},
        {Kind::Time, "HH24:MI:SS.FF", false, "13:05:07.042000"},
        {Kind::Time, "HH24:MI:SS DD", false, "#8"},
        {Kind::Time, "CC", false, "#8"},
        {Kind::Time, "Q", false, "#8"},
        {Kind::Time, "SSSSS HH12 HH", false, "47107 01 01"},
        {Kind::Stamp, "YYYY-MM-DD.FF", true, "2024-02-29.042000"},
        {Kind::Stamp, "T-.FF", true, "T-.042000"},
        {Kind::Stamp, "iyyy yyyy IYYY Yyyy", false, "2024 2024 2024 2024"},
    };
    CodDate v = dateValue(2024, 2, 29, 13, 5, 7, 42000);
    CodInt64 t = v - dateValue(2024, 2, 29);
    for (const Case& c : cases) {
        for (bool preParsed : {false, true}) {
            Written w = write(c.kind, c.kind == Kind::Time ? t : v, c.model, 64, preParsed, c.allowT);
            std::string got = w.rc == 0 ? w.text : "#" + std::to_string(w.code);
            EXPECT_EQ(got, c.expected) << c.model << (preParsed ? " pre-parsed" : "");
        }
    }
}

// With every buffer size up to the text's own, the writer stops at the first element that does not
// fit: the elements before it stay in the output, a number fails with 8 and anything else with 215.
TEST_F(DatePrintTest, BuffersTooShort)
{
    struct Piece {
        const char* text;
        bool number;
    };
    struct Case {
        Kind kind;
        const char* model;
        bool allowT;
        std::vector<Piece> pieces;
        bool wholeSecond = false;  // the value without its 42 ms
    };
    // 2024-02-29 13:05:07.042 (a Thursday, day 60); 0000-00-00 is the zero date.
    const Case cases[] = {
        {Kind::Stamp,
         "YYYY-MM-DDTHH24:MI:SS.FF",
         true,
         {{"2024", true}, {"-", false}, {"02", true}, {"-", false}, {"29", true}, {"T", false}, {"13", true},
          {":", false}, {"05", true}, {":", false}, {"07", true}, {".", false}, {"042000", true}}},
        {Kind::Stamp,
         "Y YYY DDD D W Q CC SSSSS FF9 HH",
         false,
         {{"4", true}, {" ", false}, {"024", true}, {" ", false}, {"060", true}, {" ", false}, {"5", true},
          {" ", false}, {"5", true}, {" ", false}, {"1", true}, {" ", false}, {"21", true}, {" ", false},
          {"47107", true}, {" ", false}, {"042000000", true}, {" ", false}, {"01", true}}},
        {Kind::Stamp,
         "YYYY\"x\"MON DD",
         false,
         {{"2024", true}, {"x", false}, {"FEB", false}, {" ", false}, {"29", true}}},
        {Kind::Time, "THH24:MI", true, {{"13", true}, {":", false}, {"05", true}}},
        // A zero fraction after a dot further back is printed.
        {Kind::Stamp,
         "T:SS.MIFF",
         true,
         {{"T", false}, {":", false}, {"07", true}, {".", false}, {"05", true}, {"000000", true}},
         true},
    };
    CodDate v = dateValue(2024, 2, 29, 13, 5, 7, 42000);
    CodInt64 t = v - dateValue(2024, 2, 29);
    for (const Case& c : cases) {
        std::string full;
        for (const Piece& p : c.pieces) {
            full += p.text;
        }
        CodInt64 value = c.kind == Kind::Time ? t : v - (c.wholeSecond ? 42000 : 0);
        for (CodUint32 maxLen = 0; maxLen <= full.size(); maxLen++) {
            std::string left;
            const Piece* failing = nullptr;
            for (const Piece& p : c.pieces) {
                if (left.size() + strlen(p.text) > maxLen) {
                    failing = &p;
                    break;
                }
                left += p.text;
            }
            for (bool preParsed : {false, true}) {
                if (preParsed && strchr(c.model, '"') != nullptr) {
                    continue;  // a model with a literal is not pre-parsed
                }
                Written w = write(c.kind, value, c.model, maxLen, preParsed, c.allowT);
                std::string where = std::string(c.model) + " in " + std::to_string(maxLen) + (preParsed ? " pre" : "");
                EXPECT_EQ(w.text, left) << where;
                if (failing == nullptr) {
                    EXPECT_EQ(w.rc, 0) << where;
                } else if (failing->number) {
                    EXPECT_EQ(w.rc, -1) << where;
                    EXPECT_EQ(w.code, ERR_CMM_TYPECONV_ERROR) << where;
                    EXPECT_EQ(w.message, "type convert error : conversion buffer overflow") << where;
                } else {
                    EXPECT_EQ(w.rc, -1) << where;
                    EXPECT_EQ(w.code, ERR_CMM_MEMORY_OVERFLOW) << where;
                    EXPECT_EQ(w.message, "length of concat texts exceeds the buffer limit") << where;
                }
            }
        }
    }
    // The dot of an ISO text needs its room before the zero fraction takes it back out.
    Written w = write(Kind::Stamp, dateValue(2024, 2, 29, 13, 5, 7), "YYYY-MM-DDTHH24:MI:SS.FF", 19, true, true);
    EXPECT_EQ(w.text, "2024-02-29T13:05:07");
    EXPECT_EQ(w.code, ERR_CMM_MEMORY_OVERFLOW);
    w = write(Kind::Stamp, dateValue(2024, 2, 29, 13, 5, 7), "YYYY-MM-DDTHH24:MI:SS.FF", 20, true, true);
    EXPECT_EQ(w.rc, 0);
    EXPECT_EQ(w.text, "2024-02-29T13:05:07");
}

}  // namespace
