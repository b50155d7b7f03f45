// Result rows of mixed ASCII and Chinese text printed through the shell's output path to
// /dev/null: padding by display width, one write per line. Beside it, the same bytes already
// padded written with fwrite, the ceiling for any printer that writes line by line.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "string/oxi_charset.h"
#include "zsql_cmd_env.h"
#include "zsql_exec.h"
#include "zsql_print.h"

namespace {

constexpr int kRows = 1000000;

struct Row {
    std::string values[4];
};

// Four columns: a right-aligned number, an ASCII name, Chinese text, and both mixed.
std::vector<Row> makeRows()
{
    static const char* const kHan[] = {"\xE4\xB8\xAD\xE6\x96\x87", "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93",
                                       "\xE5\x8C\x97\xE4\xBA\xAC\xE5\xB8\x82", "\xE6\xB5\x8B\xE8\xAF\x95"};
    static const char* const kAscii[] = {"SMITH", "ALLEN", "WARD", "JONES", "MARTIN", "BLAKE", "CLARK"};
    std::vector<Row> rows(64);
    for (size_t i = 0; i < rows.size(); i++) {
        rows[i].values[0] = std::to_string(7000 + i * 37);
        rows[i].values[1] = kAscii[i % 7];
        rows[i].values[2] = std::string(kHan[i % 4]) + kHan[(i + 1) % 4];
        rows[i].values[3] = std::string("dept-") + kHan[(i + 2) % 4] + "-" + std::to_string(i);
    }
    return rows;
}

void setUp(FILE* devnull)
{
    memset(static_cast<void*>(&gCmdEnv), 0, sizeof(gCmdEnv));
    zsqlInitPrint(&gCmdEnv.print);
    gCmdEnv.print.file = devnull;
    gCmdEnv.charset = UTF8;
    memset(static_cast<void*>(&gExecEnv), 0, sizeof(gExecEnv));
    static const CodInt16 kWidths[4] = {-11, 13, 33, 41};
    static const char* const kNames[4] = {"EMPNO", "ENAME", "CITY", "NOTE"};
    gExecEnv.columnCount = 4;
    for (int c = 0; c < 4; c++) {
        gExecEnv.desc[c].column.name = kNames[c];
        gExecEnv.desc[c].colWidth = kWidths[c];
        gExecEnv.desc[c].bindSize = 64;
        gExecEnv.desc[c].isFormatCompatible = COD_TRUE;
    }
}

void BM_ShellOutputPath(benchmark::State& state)
{
    FILE* devnull = fopen("/dev/null", "w");
    setUp(devnull);
    std::vector<Row> rows = makeRows();
    for (auto _ : state) {
        for (int r = 0; r < kRows; r++) {
            Row& row = rows[static_cast<size_t>(r) & 63];
            for (int c = 0; c < 4; c++) {
                gExecEnv.desc[c].colValue = row.values[c].data();
                gExecEnv.desc[c].indicator = static_cast<CodInt32>(row.values[c].size());
            }
            // As the fetch loop ends each row: its newline, then one write.
            zsqlPrintResLine();
            zsqlAppend(&gCmdEnv.print, "\n", 1);
            zsqlFlush(&gCmdEnv.print);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    zsqlReleasePrint(&gCmdEnv.print);
    fclose(devnull);
}
BENCHMARK(BM_ShellOutputPath)->Unit(benchmark::kMillisecond);

void BM_PrePaddedFwrite(benchmark::State& state)
{
    FILE* devnull = fopen("/dev/null", "w");
    setUp(devnull);
    std::vector<Row> rows = makeRows();
    // The lines the shell prints, captured once.
    std::vector<std::string> lines;
    char* data = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&data, &size);
    gCmdEnv.print.file = mem;
    for (Row& row : rows) {
        for (int c = 0; c < 4; c++) {
            gExecEnv.desc[c].colValue = row.values[c].data();
            gExecEnv.desc[c].indicator = static_cast<CodInt32>(row.values[c].size());
        }
        size_t before = size;
        zsqlPrintResLine();
        zsqlAppend(&gCmdEnv.print, "\n", 1);
        zsqlFlush(&gCmdEnv.print);
        lines.emplace_back(data + before, size - before);
    }
    fclose(mem);
    free(data);
    for (auto _ : state) {
        for (int r = 0; r < kRows; r++) {
            const std::string& line = lines[static_cast<size_t>(r) & 63];
            fwrite(line.data(), 1, line.size(), devnull);
            fflush(devnull);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    zsqlReleasePrint(&gCmdEnv.print);
    fclose(devnull);
}
BENCHMARK(BM_PrePaddedFwrite)->Unit(benchmark::kMillisecond);

}  // namespace
