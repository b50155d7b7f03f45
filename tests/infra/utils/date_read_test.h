// Helpers of the date-time reader tests: text read by a model, with today pinned.
#ifndef TESTS_INFRA_UTILS_DATE_READ_TEST_H
#define TESTS_INFRA_UTILS_DATE_READ_TEST_H

#include <cstring>

#include "infra/scoped_env.h"
#include "infra/utils/date_fmt_test.h"
#include "infra/utils/pinned_clock.h"
#include "utils/oxi_date_read.h"

struct ReadOpts {
    bool allowT = false;
    bool zeroDate = false;
    bool zeroInDate = false;
    CodInt16 bias = 0;               // the zone taken when the text names none
    const CodUint8* rows = nullptr;  // pre-parsed rows of the model
    CodUint8 rowCount = 0;
};

struct ReadResult {
    CodResult rc;
    CodInt64 value;
    CodInt16 bias;
};

// Reads text by model (null: the default model); after a failure the error stays in the record.
inline ReadResult readValue(Kind kind, const char* text, const char* model, const ReadOpts& o = ReadOpts{})
{
    CodText in = {const_cast<CodChar*>(text), static_cast<CodUint32>(strlen(text)), 0};
    CodText fmt = {const_cast<CodChar*>(model), model == nullptr ? 0u : static_cast<CodUint32>(strlen(model)), 0};
    DateTimeElmtMember m{};
    m.fmt = model == nullptr ? nullptr : &fmt;
    m.arrayElmtId = const_cast<CodUint8*>(o.rows);
    m.elmtCount = o.rowCount;
    m.isAllowFmtT = o.allowT ? COD_TRUE : COD_FALSE;
    m.enableZeroDate = o.zeroDate ? COD_TRUE : COD_FALSE;
    m.enableZeroInDate = o.zeroInDate ? COD_TRUE : COD_FALSE;
    ReadResult r{-1, 0, o.bias};
    switch (kind) {
        case Kind::Date:
            r.rc = codText2Date(&in, &m, &r.value);
            break;
        case Kind::Stamp:
            r.rc = codText2Timestamp(&in, &m, &r.value);
            break;
        case Kind::StampTz:
            r.rc = codText2TimestampTz(&in, &m, &r.value, &r.bias);
            break;
        case Kind::Time:
            r.rc = codText2ShortTime(&in, &m, &r.value);
            break;
    }
    return r;
}

// Today is 2024-06-15 10:00:00 in a UTC local zone, unless a test pins another day.
class DateReadTest : public DateFmtTest {
protected:
    ScopedEnv tz_{"TZ", "UTC0"};
    PinnedClock clock_{dateValue(2024, 6, 15, 10)};
};

#endif  // TESTS_INFRA_UTILS_DATE_READ_TEST_H
