// The lineitem-like CSV of the benchmarks: keys, quantities, prices, flags, dates, instructions and
// a comment per line (16 fields), plain or with quoted fields that hold separators, doubled quotes
// and line ends. Shared by the CSV reader's benchmark and the loader's decode benchmark.
#ifndef TESTS_SUPPORT_LINEITEM_CSV_H
#define TESTS_SUPPORT_LINEITEM_CSV_H

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>

#include "oxi_types.h"

// One lineitem-like row: keys, quantities, prices, flags, dates, ship instructions and a comment.
inline void lineitemAppendRow(std::string& out, std::mt19937_64& rng, CodUint64 row, bool quoted)
{
    static const char* const instructs[] = {"DELIVER IN PERSON", "COLLECT COD", "NONE", "TAKE BACK RETURN"};
    static const char* const modes[] = {"REG AIR", "AIR", "RAIL", "SHIP", "TRUCK", "MAIL", "FOB"};
    static const char* const words[] = {"furiously", "carefully", "blithely", "regular", "final", "pending",
                                        "deposits", "accounts", "packages", "ironic", "slyly", "quickly"};
    char buf[256];
    CodUint64 r = rng();
    int n = snprintf(buf, sizeof(buf), "%llu,%llu,%llu,%llu,%llu,%llu.%02llu,0.%02llu,0.%02llu,%c,%c,"
                                       "199%llu-%02llu-%02llu,199%llu-%02llu-%02llu,199%llu-%02llu-%02llu,",
                     (unsigned long long)(row / 4 + 1), (unsigned long long)(r % 200000),
                     (unsigned long long)(r % 10000), (unsigned long long)(row % 7 + 1),
                     (unsigned long long)(r % 50 + 1), (unsigned long long)(r % 100000),
                     (unsigned long long)(r % 100), (unsigned long long)(r % 11), (unsigned long long)(r % 9),
                     "ANR"[r % 3], "OF"[r % 2], (unsigned long long)(r % 8 + 2), (unsigned long long)(r % 12 + 1),
                     (unsigned long long)(r % 28 + 1), (unsigned long long)((r >> 8) % 8 + 2),
                     (unsigned long long)((r >> 8) % 12 + 1), (unsigned long long)((r >> 8) % 28 + 1),
                     (unsigned long long)((r >> 16) % 8 + 2), (unsigned long long)((r >> 16) % 12 + 1),
                     (unsigned long long)((r >> 16) % 28 + 1));
    out.append(buf, (size_t)n);
    CodUint64 s = rng();
    std::string comment;
    for (int w = 0; w < 2 + (int)(s % 4); w++) {
        comment += (w == 0 ? "" : " ");
        comment += words[(s >> (4 * w + 8)) % 12];
    }
    if (!quoted) {
        out += instructs[s % 4];
        out += ",";
        out += modes[(s >> 2) % 7];
        out += ",";
        out += comment;
        out += "\n";
        return;
    }
    // Quoted fields with separators, doubled quotes and, now and then, a line end inside.
    out += "\"";
    out += instructs[s % 4];
    out += ", \"\"";
    out += modes[(s >> 2) % 7];
    out += "\"\"\",";
    out += modes[(s >> 2) % 7];
    out += ",\"";
    out += comment;
    out += (s >> 40) % 4 == 0 ? ",\nsee note" : ", ok";
    out += "\"\n";
}

// The path of a generated file of the kind, at least target bytes, written in /tmp when missing
// or shorter and kept there for later runs; empty when it cannot be written.
inline std::string lineitemCsvFile(bool quoted, CodUint64 target)
{
    std::string path = "/tmp/zor_csv_bench_" + std::string(quoted ? "quoted_" : "plain_") +
                       std::to_string(target >> 20) + ".csv";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && (CodUint64)st.st_size >= target) {
        return path;
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return "";
    }
    std::mt19937_64 rng(quoted ? 2 : 1);
    std::string chunk;
    CodUint64 written = 0;
    for (CodUint64 row = 0; written < target; row++) {
        lineitemAppendRow(chunk, rng, row, quoted);
        if (chunk.size() >= (1u << 20)) {
            fwrite(chunk.data(), 1, chunk.size(), f);
            written += chunk.size();
            chunk.clear();
        }
    }
    fclose(f);
    return path;
}

#endif  // TESTS_SUPPORT_LINEITEM_CSV_H
