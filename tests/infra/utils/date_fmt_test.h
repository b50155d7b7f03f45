// Helpers of the date-time format model tests: values from fields and models run through the writers.
#ifndef TESTS_INFRA_UTILS_DATE_FMT_TEST_H
#define TESTS_INFRA_UTILS_DATE_FMT_TEST_H

#include <string>

#include "infra/error_fixture.h"
#include "infra/utils/date_values.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"

enum class Kind { Date, Stamp, StampTz, Time };

struct WriteOpts {
    CodInt16 bias = 0;
    bool allowT = false;
    CodUint32 maxLen = 256;
    const CodUint8* rows = nullptr;  // pre-parsed rows of the model
    CodUint8 rowCount = 0;
};

// The text written, or "#<code>" after a failure (the error stays in the record).
inline std::string writeValue(Kind kind, CodInt64 value, const char* model, const WriteOpts& o = WriteOpts{})
{
    char buf[512];
    CodText out = {buf, 0, 0};
    CodText fmt = {const_cast<CodChar*>(model), model == nullptr ? 0u : static_cast<CodUint32>(strlen(model)), 0};
    DateTimeElmtMember m{};
    m.fmt = model == nullptr ? nullptr : &fmt;
    m.arrayElmtId = const_cast<CodUint8*>(o.rows);
    m.elmtCount = o.rowCount;
    m.isAllowFmtT = o.allowT ? COD_TRUE : COD_FALSE;
    m.bias = o.bias;
    CodResult rc = -1;
    switch (kind) {
        case Kind::Date:
            rc = codDate2Text(value, &m, &out, o.maxLen);
            break;
        case Kind::Stamp:
            rc = codTimestamp2Text(value, &m, &out, o.maxLen);
            break;
        case Kind::StampTz:
            rc = codTimestampTz2Text(value, &m, &out, o.maxLen);
            break;
        case Kind::Time:
            rc = codShortTime2Text(value, &m, &out, o.maxLen);
            break;
    }
    if (rc != 0) {
        return "#" + std::to_string(codGetErrorCode());
    }
    return std::string(out.str, out.len);
}

class DateFmtTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        codInitDateEnv();
    }
};

#endif  // TESTS_INFRA_UTILS_DATE_FMT_TEST_H
