// The loader's row decoding on one thread, fields already split by the CSV cursor: the lines of the
// CSV benchmark's lineitem-like file (ZOR_LDR_DECODE_BENCH_MB megabytes, 64 by default, kept in
// /tmp) into the row record and the bytes ldrCopyVarValue writes (BM_LdrDecodeRows), side by side
// with the same fields turned into the same binary forms by strtoll, strtod and strptime + timegm
// (BM_LibcDecodeRows). Both report CSV bytes per second and the time per field.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "support/csv_lines.h"
#include "support/ldr_decode_table.h"
#include "support/lineitem_csv.h"
#include "variant/var_defs.h"

namespace {

constexpr CodUint32 kFields = 16;

// The order has to match the fields of a line, because the libc loop uses the same index k for
// kColumns[k] and for the k-th view.
const std::vector<std::pair<std::string, CodUint8>>& kColumns = ldrLineitemColumns();

// The file's lines split once: kFields views per line, into the text kept here.
struct SplitLines {
    // The views point into this buffer, so it is filled before the split and must not change
    // afterwards: a reallocation would leave them dangling.
    std::string text;
    std::vector<CodBytes> views;
    CodUint64 lines = 0;
    CsvLines csv;
    std::string error;

    SplitLines()
    {
        const char* mb = getenv("ZOR_LDR_DECODE_BENCH_MB");
        // The shift turns megabytes into bytes: 64 << 20 is 67108864. The cast to 64 bits comes
        // first, so sizes of 4096 MB and up do not overflow.
        std::string path = lineitemCsvFile(false, (CodUint64)(mb != nullptr ? atoll(mb) : 64) << 20);
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (text.empty()) {
            error = "cannot write or read the lineitem file";
            return;
        }
        csv.reset(text);
        for (;;) {
            CodBool end = COD_FALSE;
            CodBool bad = COD_FALSE;
            // Both the end of the file and a bad line can come through here. No fields together
            // with the end flag is the normal end; any other failure, or a count other than 16,
            // sets error and gives up the split.
            if (csv.fetch(&end, &bad) != 0 || csv.fieldCount() != kFields) {
                if (csv.fieldCount() == 0 && end) {
                    break;
                }
                error = "unexpected line in the lineitem file";
                return;
            }
            // Leaving before the push keeps views exactly lines * kFields long, which the indexing
            // in both benchmarks relies on.
            if (end) {
                break;
            }
            for (CodUint32 f = 0; f < kFields; f++) {
                views.push_back(csv.field(f));
            }
            lines++;
        }
    }
};

// The file is read and split on the first call, ahead of the timed loops, and both benchmarks then
// work on the same views. A failed split stays in error, which each of them tests before it
// starts.
SplitLines& splitLines()
{
    static SplitLines s;
    return s;
}

void report(benchmark::State& state, const SplitLines& s)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.text.size());
    // The library multiplies the fields of one pass by the iterations, divides by the time and
    // inverts the result. With 1000 lines, 10 iterations in 0.016 s give 160000 / 0.016 = 10
    // million fields a second, shown as 100 ns per field.
    state.counters["per_field"] = benchmark::Counter((double)(s.lines * kFields),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    state.counters["lines"] = (double)s.lines;
}

void BM_LdrDecodeRows(benchmark::State& state)
{
    SplitLines& s = splitLines();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // Static because the library may call this function several times while it settles the
    // iteration count; the statement is then parsed once.
    static LdrDecodeTable table("LOAD DATA INFILE '/n/a.csv' INTO TABLE lineitem (l_orderkey, l_partkey, l_suppkey, "
                                "l_linenumber, l_quantity, l_extendedprice, l_discount, l_tax, l_returnflag, "
                                "l_linestatus, l_shipdate, l_commitdate, l_receiptdate, l_shipinstruct, l_shipmode, "
                                "l_comment)",
                                kColumns, LDR_MODE_BATCH, "yyyy-mm-dd");
    // The cursor's field locator points at each line's stored views in turn.
    CodBytes* group = nullptr;
    // It holds the address of group, not its value, so assigning group in the loop moves the
    // cursor to another line without touching the locator.
    MatColumnLocator locator = {&group, kFields, kFields, 1, {0, 0, 0}, {}};
    CsvCursor cursor;
    memset(&cursor, 0, sizeof(cursor));
    cursor.ctrl = &s.csv.ctrl;
    cursor.locator = &locator;
    std::vector<CodChar> row(1 << 16);
    CodUint64 bytes = 0;
    CodUint64 failed = 0;
    for (auto _ : state) {
        for (CodUint64 i = 0; i < s.lines; i++) {
            group = &s.views[i * kFields];
            cursor.status.value = kFields;
            // A line that fails adds no bytes and leaves the error state cleared for the next one.
            // The loop goes on, but a single failure discards the whole result below.
            if (ldrSetOneRow(&table.env, &table.info, table.meta, &cursor) != 0) {
                codCleanError();
                failed++;
                continue;
            }
            CodUint32 off = 0;
            for (CodUint32 k = 0; k < table.info.bindParamCnt; k++) {
                // The return value is the number of bytes written, so the values of a row lie end
                // to end from the start of the buffer, and the next row overwrites them.
                off += ldrCopyVarValue(row.data() + off, &table.meta->rowValue[k]);
            }
            bytes += off;
        }
        benchmark::DoNotOptimize(row.data());
    }
    if (failed != 0) {
        state.SkipWithError("lines failed to decode");
        return;
    }
    report(state, s);
    // bytes has grown over all iterations, so this is the size of one pass over the file, not of
    // one row.
    state.counters["row_bytes"] = (double)bytes / (double)state.iterations();
}

void BM_LibcDecodeRows(benchmark::State& state)
{
    SplitLines& s = splitLines();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<CodChar> row(1 << 16);
    CodUint64 bytes = 0;
    CodUint64 failed = 0;
    for (auto _ : state) {
        for (CodUint64 i = 0; i < s.lines; i++) {
            const CodBytes* f = &s.views[i * kFields];
            CodChar* out = row.data();
            for (CodUint32 k = 0; k < kFields; k++) {
                // The number and date parsers get no length; they stop at the first character that
                // cannot belong to the value, such as the separator behind the field.
                const char* p = (const char*)f[k].data;
                switch (kColumns[k].second) {
                    case DTYPE_BIGINT: {
                        long long v = strtoll(p, nullptr, 10);
                        // Copied bytewise because out can be unaligned after a 4-byte integer or a
                        // text of any length.
                        memcpy(out, &v, 8);
                        out += 8;
                        break;
                    }
                    case DTYPE_INTEGER: {
                        int v = (int)strtoll(p, nullptr, 10);
                        memcpy(out, &v, 4);
                        out += 4;
                        break;
                    }
                    case DTYPE_NUMBER: {
                        double v = strtod(p, nullptr);
                        memcpy(out, &v, 8);
                        out += 8;
                        break;
                    }
                    case DTYPE_DATE: {
                        struct tm tm;
                        // strptime sets just the members its format names; the zeroed hours,
                        // minutes and seconds make timegm return midnight.
                        memset(&tm, 0, sizeof(tm));
                        if (strptime(p, "%Y-%m-%d", &tm) == nullptr) {
                            failed++;
                        }
                        // Seconds become microseconds: 1970-01-02 is 86400 s, stored as
                        // 86400000000.
                        long long v = (long long)timegm(&tm) * 1000000;
                        memcpy(out, &v, 8);
                        out += 8;
                        break;
                    }
                    default:
                        memcpy(out, p, f[k].size);
                        out += f[k].size;
                        break;
                }
            }
            bytes += (CodUint64)(out - row.data());
        }
        benchmark::DoNotOptimize(row.data());
    }
    if (failed != 0) {
        state.SkipWithError("dates failed to parse");
        return;
    }
    report(state, s);
    state.counters["row_bytes"] = (double)bytes / (double)state.iterations();
}

}  // namespace

BENCHMARK(BM_LdrDecodeRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibcDecodeRows)->Unit(benchmark::kMillisecond);
