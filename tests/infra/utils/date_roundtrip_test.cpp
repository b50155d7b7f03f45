// Property: a value written by a model and read back by the same model is the value again, for the
// default models and a table of others, through the model text and through its pre-parsed rows.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "infra/utils/date_read_test.h"
#include "variant/var_defs.h"

namespace {

// A table of models drives one parameterized test. For each row it draws values between the row's
// year bounds, cuts them down to the finest part the model can write, and sends them through
// writeValue and then readValue. When codTimeFmtValidVerify yields rows for the model, the same
// text is read a second time with those rows. The seed is fixed, so a failing row draws the same
// values on the next run.
constexpr int kValuesPerModel = 1500;

struct Model {
    Kind kind;
    const char* model;  // null: the default model of the kind
    // Must not be finer than the model's text: FF3 keeps milliseconds, so its row has 1000. A
    // smaller unit would leave digits that the text drops, and the comparison would fail.
    CodInt64 unit;      // the finest part the model writes, in microseconds
    // Both years are inclusive, and Time rows ignore them. Two-digit years come back only within
    // the hundred years the reader picks around the pinned 2024: 1950 to 2049 for RR, 2000 to 2099
    // for YY.
    unsigned firstYear;
    unsigned lastYear;
    bool allowT;
};

constexpr CodInt64 kSecond = COD_USECS_PER_SECOND;
constexpr CodInt64 kMinute = COD_USECS_PER_MINUTE;
constexpr CodInt64 kDay = COD_USECS_PER_DAY;

const Model kModels[] = {
    {Kind::Date, nullptr, kSecond, 1, 9999, false},
    {Kind::Stamp, nullptr, 1, 1, 9999, false},
    {Kind::StampTz, nullptr, 1, 1, 9999, false},
    {Kind::Time, nullptr, 1, 0, 0, false},
    {Kind::Stamp, "YYYY-MM-DD", kDay, 1, 9999, false},
    {Kind::Date, "DD/MM/YYYY HH24:MI:SS", kSecond, 1, 9999, false},
    {Kind::Stamp, "YYYYMMDDHH24MISSFF6", 1, 1000, 9999, false},
    {Kind::Stamp, "DD-MON-YYYY HH12:MI:SS.FF3 AM", 1000, 1, 9999, false},
    {Kind::Stamp, "Month DD YYYY HH24:MI", kMinute, 1, 9999, false},
    {Kind::Date, "DY, DD MON YYYY HH24:MI:SS", kSecond, 1, 9999, false},
    {Kind::Date, "Day DD Month YYYY", kDay, 1, 9999, false},
    {Kind::Stamp, "J SSSSS", kSecond, 1, 9999, false},
    {Kind::Stamp, "YYYY-DDD HH24:MI:SS.FF", 1, 1, 9999, false},
    {Kind::Stamp, "RR-MM-DD HH24:MI", kMinute, 1950, 2049, false},
    {Kind::Stamp, "YY.MM.DD", kDay, 2000, 2099, false},
    {Kind::Stamp, "yyyy-mm-dd\"T\"hh24:mi:ss", kSecond, 1, 9999, false},
    {Kind::Stamp, "YYYY-MM-DDTHH24:MI:SS.FF", 1, 1, 9999, true},
    {Kind::StampTz, "YYYY-MM-DD HH24:MI:SS TZH:TZM", kSecond, 1, 9999, false},
    {Kind::Time, "HH:MI:SS AM", kSecond, 0, 0, false},
    {Kind::Time, "SSSSS.FF", 1, 0, 0, false},
    {Kind::Time, "HH24MISSFF2", 10000, 0, 0, false},
};

// The remainder of % takes the sign of v, so a negative value needs m added. For v = -1 and m =
// 1000 this gives 999, and the caller's cut lands on -1000, not on 0. m must be positive.
CodInt64 floorMod(CodInt64 v, CodInt64 m)
{
    CodInt64 r = v % m;
    return r < 0 ? r + m : r;
}

class DateRoundTripTest : public DateReadTest, public ::testing::WithParamInterface<Model> {};

TEST_P(DateRoundTripTest, WriteThenReadGivesTheValue)
{
    const Model& m = GetParam();
    std::mt19937_64 rng(20240615);
    const CodInt64 lo = m.kind == Kind::Time ? 0 : dateValue(m.firstYear, 1, 1);
    // Exclusive bound, hence hi - 1 in the distribution, whose range is closed.
    const CodInt64 hi = m.kind == Kind::Time ? kDay : dateValue(m.lastYear + 1, 1, 1);
    std::uniform_int_distribution<CodInt64> pick(lo, hi - 1);
    std::uniform_int_distribution<int> zone(-959, 959);

    DateTimeElmtInfo info{};
    bool preParsed = false;
    // The default model has no text to verify, so it is tested only without rows. info lives
    // outside the loop because the reads take their rows from it.
    if (m.model != nullptr) {
        CodText fmt = {const_cast<CodChar*>(m.model), static_cast<CodUint32>(strlen(m.model)), 0};
        ASSERT_EQ(codTimeFmtValidVerify(&fmt, &info, COD_TRUE, DTYPE_TIMESTAMP_TZ, nullptr), 0) << m.model;
        preParsed = info.elmtCount > 0;
    }
    int failures = 0;
    // Stops a broken model from flooding the log. A value that fails both reads counts twice, so
    // three such values are enough to stop.
    for (int i = 0; i < kValuesPerModel && failures < 5; i++) {
        CodInt64 v = pick(rng);
        v -= floorMod(v, m.unit);
        WriteOpts w;
        w.allowT = m.allowT;
        w.bias = m.kind == Kind::StampTz ? static_cast<CodInt16>(zone(rng)) : 0;
        const std::string text = writeValue(m.kind, v, m.model, w);
        ASSERT_NE(text[0], '#') << "write " << v << ": " << codGetLastErrorMsg();
        ReadOpts r;
        r.allowT = m.allowT;
        ReadResult got = readValue(m.kind, text.c_str(), m.model, r);
        // The bias is compared just for StampTz. The read options leave it at 0, so a nonzero zone
        // has to come from the text.
        const bool same = got.rc == 0 && got.value == v && (m.kind != Kind::StampTz || got.bias == w.bias);
        EXPECT_TRUE(same) << (m.model ? m.model : "(default)") << " <- " << text << ": " << got.value << " for " << v
                          << ", bias " << got.bias << " for " << w.bias << " " << codGetLastErrorMsg();
        if (preParsed) {
            r.rows = info.arrayElmtId;
            r.rowCount = info.elmtCount;
            ReadResult pre = readValue(m.kind, text.c_str(), m.model, r);
            EXPECT_TRUE(pre.rc == 0 && pre.value == v) << "pre-parsed " << m.model << " <- " << text;
            failures += pre.rc == 0 && pre.value == v ? 0 : 1;
        }
        failures += same ? 0 : 1;
        // Clears the error record so that a message printed for the next value is not left over
        // from this one.
        codCleanError();
    }
}

// Test names must be unique and may not hold the punctuation of a model, so the row index and the
// kind are used, as in 0_Date or 4_Stamp. Inserting a row renumbers those after it.
std::string modelName(const ::testing::TestParamInfo<Model>& info)
{
    // Indexed by the numeric value of Kind, so the words must follow the order of that enum.
    static const char* kinds[] = {"Date", "Stamp", "StampTz", "Time"};
    std::string name = std::to_string(info.index) + "_" + kinds[static_cast<int>(info.param.kind)];
    return name;
}

INSTANTIATE_TEST_SUITE_P(Models, DateRoundTripTest, ::testing::ValuesIn(kModels), modelName);

}  // namespace
