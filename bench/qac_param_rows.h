// The parameter rows the parameter benchmarks send, so that their figures describe the same bytes:
// 1000 rows of INTEGER, BIGINT, DOUBLE, NUMBER, DATE, TIMESTAMP, VARCHAR(30) in slots without
// indicators, and VARCHAR packed one value after another with indicators.
#ifndef BENCH_QAC_PARAM_ROWS_H
#define BENCH_QAC_PARAM_ROWS_H

#include <cstring>
#include <string>
#include <vector>

#include "number/oxi_number_data.h"
#include "qacli.h"

constexpr CodUint32 kSetRows = 1000;
constexpr CodInt32 kTextSize = 31;
constexpr CodInt32 kPackedSize = 64;

struct ParamRows {
    std::vector<CodInt32> ints;
    std::vector<CodInt64> bigs;
    std::vector<CodDouble> doubles;
    std::vector<CodNumber> numbers;
    std::vector<CodInt64> dates;
    std::vector<QacTimestampInside> stamps;
    std::vector<char> slots;   // kTextSize bytes a row
    std::string packed;        // values one after another, each terminated
    std::vector<CodInt32> packedInds;
    ParamRows()
        : ints(kSetRows), bigs(kSetRows), doubles(kSetRows), numbers(kSetRows), dates(kSetRows), stamps(kSetRows),
          slots(kSetRows * kTextSize, '\0'), packedInds(kSetRows)
    {
        for (CodUint32 r = 0; r < kSetRows; r++) {
            ints[r] = static_cast<CodInt32>(r * 7);
            bigs[r] = static_cast<CodInt64>(r) * 1000003;
            doubles[r] = r * 0.25;
            memset(&numbers[r], 0, sizeof(CodNumber));
            CodUint64 c = 1234567 + r;
            memcpy(&numbers[r].value, &c, 8);
            numbers[r].exp = -4;
            dates[r] = 1700000000000000LL + r;
            stamps[r] = QacTimestampInside{1700000000000000LL + r, 0, 0};
            std::string s = "name-" + std::to_string(r) + "-abcdefghij";
            memcpy(&slots[r * kTextSize], s.data(), s.size());
            std::string p = "city " + std::to_string(r % 97);
            packed += p + '\0';
            packedInds[r] = static_cast<CodInt32>(p.size());
        }
    }
};

// Binds the eight columns of rows to parameters 1 to 8 of stmt; the first failure ends it.
inline QacResult bindParamRows(QacHandle stmt, ParamRows& rows)
{
    struct Binding {
        CodUint32 type;
        void* value;
        CodInt32 size;
        CodInt32* ind;
    } const bindings[] = {
        {QAC_SQLT_INTEGER, rows.ints.data(), 4, nullptr},
        {QAC_SQLT_BIGINT, rows.bigs.data(), 8, nullptr},
        {QAC_SQLT_DOUBLE, rows.doubles.data(), 8, nullptr},
        {QAC_SQLT_NUMBER, rows.numbers.data(), 20, nullptr},
        {QAC_SQLT_DATE, rows.dates.data(), 8, nullptr},
        {QAC_SQLT_TIMESTAMP, rows.stamps.data(), 12, nullptr},
        {QAC_SQLT_VARCHAR, rows.slots.data(), kTextSize, nullptr},
        {QAC_SQLT_VARCHAR, rows.packed.data(), kPackedSize, rows.packedInds.data()},
    };
    for (CodUint16 i = 0; i < 8; i++) {
        const Binding& b = bindings[i];
        if (qacBindParameter(stmt, static_cast<CodUint16>(i + 1), QAC_PARAM_INPUT, b.type, b.value, b.size, b.size,
                             b.ind) != 0) {
            return -1;
        }
    }
    return 0;
}

// bindParamRows, then the parameter set size of the rows.
inline QacResult bindParamSet(QacHandle stmt, ParamRows& rows)
{
    CodUint32 setSize = kSetRows;
    return bindParamRows(stmt, rows) != 0 || qacSetStmtAttr(stmt, QAC_ATTR_PARAMSET_SIZE, &setSize, sizeof setSize) != 0
               ? -1
               : 0;
}

#endif
