// The operator tables against their result tables, written here row by row as they are given:
// "lefts: rights>result[/result2]; ..." with native(rights) copying the native row's cells.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "variant/var_oper_add.h"
#include "variant/var_oper_bit.h"
#include "variant/var_oper_div.h"
#include "variant/var_oper_mod.h"
#include "variant/var_oper_mul.h"
#include "variant/var_oper_neg.h"
#include "variant/var_oper_sub.h"

namespace {

using Ids = std::vector<unsigned>;

// Maps the row vocabulary to type ids. A word may stand for one type or for a group, and both
// sides of a row as well as its result go through this one map. The result words used below are
// all single-type words, because parse takes just the first id of a result.
const std::map<std::string, Ids>& groups()
{
    // A function-local static, so the map is built on the first call, and the iterators and
    // references taken from it later stay valid across calls.
    static const std::map<std::string, Ids> g = {
        {"T8", {DTYPE_TINYINT}},
        {"T16", {DTYPE_SMALLINT}},
        {"T32", {DTYPE_INTEGER}},
        {"T64", {DTYPE_BIGINT}},
        {"U8", {DTYPE_UTINYINT}},
        {"U16", {DTYPE_USMALLINT}},
        {"U32", {DTYPE_UINTEGER}},
        {"U64", {DTYPE_UBIGINT}},
        {"SIGNED", {DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT}},
        {"UNSIGNED", {DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER, DTYPE_UBIGINT}},
        {"INTS",
         {DTYPE_TINYINT, DTYPE_SMALLINT, DTYPE_INTEGER, DTYPE_BIGINT, DTYPE_UTINYINT, DTYPE_USMALLINT, DTYPE_UINTEGER,
          DTYPE_UBIGINT}},
        {"FLT", {DTYPE_FLOAT}},
        {"DBL", {DTYPE_DOUBLE}},
        {"NUM", {DTYPE_NUMBER}},
        {"NUMF", {DTYPE_NUMERIC_FLOAT}},
        {"NUMS", {DTYPE_NUMBER, DTYPE_NUMERIC_FLOAT}},
        {"DATE", {DTYPE_DATE}},
        {"TIME", {DTYPE_SHORTTIME}},
        {"TS", {DTYPE_TIMESTAMP}},
        {"LTZ", {DTYPE_TIMESTAMP_LTZ}},
        {"TZ", {DTYPE_TIMESTAMP_TZ}},
        {"DATES", {DTYPE_DATE, DTYPE_TIMESTAMP, DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ}},
        {"YM", {DTYPE_YM_INTERVAL}},
        {"DS", {DTYPE_DS_INTERVAL}},
        {"STR", {DTYPE_CHAR, DTYPE_VARCHAR}},
        {"NSTR", {DTYPE_NCHAR, DTYPE_NVARCHAR}},
        {"RAW", {DTYPE_RAW}},
        {"LOB", {DTYPE_CLOB, DTYPE_BLOB}},
        {"BIT", {DTYPE_BIT}},
    };
    return g;
}

// Splits on whitespace and joins the ids of the words in the order written, without removing
// repeats: "T8 STR" gives TINYINT, CHAR, VARCHAR. A word that is not in groups() records a failure
// and adds no ids, so the rest of the row is still read.
Ids idsOf(const std::string& words)
{
    Ids out;
    std::istringstream in(words);
    std::string w;
    while (in >> w) {
        auto it = groups().find(w);
        EXPECT_NE(it, groups().end()) << w;
        if (it != groups().end()) {
            out.insert(out.end(), it->second.begin(), it->second.end());
        }
    }
    return out;
}

// The expected types of one table slot. A result2 of 0 means the row gave no second type, and
// expectTable then requires the cell's own resultType2 to be 0 as well.
struct Cell {
    unsigned result;
    unsigned result2;
    bool operator==(const Cell& o) const { return result == o.result && result2 == o.result2; }
};

using Half = std::map<std::pair<unsigned, unsigned>, Cell>;

// Strips spaces only, not tabs or newlines. The npos test has to come before the arithmetic: for a
// blank string b is npos, and substr at that position would throw.
std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(' ');
    const auto e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// rows: "LEFTS: RIGHTS>RES[/RES2]; native(RIGHTS); ..."
Half parse(const std::vector<std::string>& rows, const Half* native)
{
    // Pairs that no row mentions stay out of the map, and expectTable reads absence as "this slot
    // must be null". Leaving a pair out of the rows is therefore a statement about the table, not
    // a gap in the test.
    Half half;
    for (const std::string& row : rows) {
        // The first colon ends the list of left types. Several rows may share a left type and add
        // up: in kAddNative the T8 row gives the integer columns and the SIGNED row adds FLT, DBL,
        // NUMS and the others for the same type.
        const auto colon = row.find(':');
        const Ids lefts = idsOf(row.substr(0, colon));
        std::istringstream parts(row.substr(colon + 1));
        std::string part;
        while (std::getline(parts, part, ';')) {
            part = trim(part);
            // The offsets are the length of "native(" (7) and that length plus the closing
            // parenthesis (8). "native(YM)" has 10 characters, so substr(7, 2) yields "YM".
            // Trimming beforehand matters, since a leading space would defeat the prefix test and
            // a trailing one would shift the end.
            if (part.rfind("native(", 0) == 0) {
                const Ids rights = idsOf(part.substr(7, part.size() - 8));
                for (unsigned l : lefts) {
                    for (unsigned r : rights) {
                        auto it = native->find({l, r});
                        // A pair the native half lacks is skipped without complaint and so stays
                        // expected null. In kAddMy, "U8 U16: native(... NUMS ...)" copies the
                        // NUMBER column but nothing for NUMERIC_FLOAT, which the native unsigned
                        // rows do not have. The pointer must be non-null for any row set that uses
                        // native().
                        if (it != native->end()) {
                            // Assignment replaces whatever an earlier part gave for the pair,
                            // whereas the plain parts below keep the first value and report a
                            // conflict. Hence native(...) comes first in the rows that mix both
                            // kinds.
                            half[{l, r}] = it->second;
                        }
                    }
                }
                continue;
            }
            const auto gt = part.find('>');
            const Ids rights = idsOf(part.substr(0, gt));
            std::string res = part.substr(gt + 1);
            std::string res2;
            if (const auto slash = res.find('/'); slash != std::string::npos) {
                res2 = res.substr(slash + 1);
                res = res.substr(0, slash);
            }
            // "T64>T64/NUM" gives {DTYPE_BIGINT, DTYPE_NUMBER}; "T8>T16" gives {DTYPE_SMALLINT,
            // 0}. An unknown or empty result word leaves idsOf empty, and at(0) then throws, which
            // ends the test instead of comparing against a made-up type.
            const Cell cell{idsOf(res).at(0), res2.empty() ? 0u : idsOf(res2).at(0)};
            for (unsigned l : lefts) {
                for (unsigned r : rights) {
                    // emplace does not overwrite, so a pair written twice is accepted only when
                    // both results agree; a contradiction inside the rows shows up here, before
                    // any table is looked at.
                    auto [it, fresh] = half.emplace(std::make_pair(l, r), cell);
                    EXPECT_TRUE(fresh || it->second == cell) << row << " pair " << l << "," << r;
                }
            }
        }
    }
    return half;
}

// Compares one dialect's half of a table with the expected map in both directions, visiting every
// one of the 41 x 41 slots, so an extra cell fails just as a lacking one does. The array reference
// fixes the dimensions at compile time; the indexes are mode, left type, right type.
void expectTable(const VariantOperator* const (&table)[2][41][41], const Half& expected, unsigned mode,
                 const char* name)
{
    int mismatches = 0;
    for (unsigned l = 0; l < 41; l++) {
        for (unsigned r = 0; r < 41; r++) {
            const VariantOperator* cell = table[mode][l][r];
            auto it = expected.find({l, r});
            if (it == expected.end()) {
                EXPECT_EQ(cell, nullptr) << name << " mode " << mode << " has an extra cell " << getTypeName(DataType(l))
                                         << " / " << getTypeName(DataType(r));
                // Counts only slots whose presence is wrong. Differences in result types are
                // reported by their own expectations below and do not enter this count.
                mismatches += cell != nullptr;
                continue;
            }
            // This branch must leave the iteration, because the checks after it dereference cell.
            if (cell == nullptr) {
                ADD_FAILURE() << name << " mode " << mode << " lacks " << getTypeName(DataType(l)) << " / "
                              << getTypeName(DataType(r));
                mismatches++;
                continue;
            }
            EXPECT_EQ(unsigned(cell->resultType), it->second.result)
                << name << " mode " << mode << " " << l << "," << r;
            EXPECT_EQ(unsigned(cell->resultType2), it->second.result2)
                << name << " mode " << mode << " " << l << "," << r;
            EXPECT_NE(cell->exec, nullptr);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Order matters within a pair: the left type picks the row and the right type the column. The
// native DATE row has no unsigned columns and no DATE column, so DATE + U8 and DATE + DATE must be
// null here, while the second dialect gives them U32 and T64.
const std::vector<std::string> kAddNative = {
    "T8: T8>T16; T16>T32; T32>T64; T64>T64/NUM; U8 U16>U32; U32 U64>U64",
    "T16: T8 T16>T32; T32>T64; T64>T64/NUM; U8 U16>U32; U32 U64>U64",
    "T32: T8 T16 T32>T64; T64>T64/NUM; UNSIGNED>U64",
    "T64: SIGNED>T64/NUM; UNSIGNED>U64",
    "SIGNED: FLT>FLT; DBL>DBL; NUMS TIME STR NSTR>NUM; DATES>DATE",
    "U8 U16: T8 T16 U8 U16>U32; T32 T64 U32 U64 TIME TS>U64; FLT>FLT; DBL>DBL; NUM STR>NUM",
    "U32 U64: INTS TIME TS>U64; FLT>FLT; DBL>DBL; NUM STR>NUM",
    "FLT: INTS FLT NUMS STR NSTR>FLT; DBL TIME>DBL; DATES>DATE",
    "DBL: INTS FLT DBL NUMS TIME STR NSTR>DBL; DATES>DATE",
    "NUM: INTS NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL; DATES>DATE",
    "NUMF: SIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL; DATES>DATE",
    "DATE: SIGNED FLT DBL NUMS YM DS STR NSTR>DATE; TIME>TS",
    "TIME: SIGNED NUMS TIME>NUM; UNSIGNED>U64; FLT DBL STR>DBL; DATE TS>TS; LTZ>LTZ; TZ>TZ; DS>TIME",
    "TS: SIGNED FLT DBL NUMS STR NSTR>DATE; UNSIGNED>U64; TIME YM DS>TS",
    "LTZ: SIGNED FLT DBL NUMS STR NSTR>DATE; TIME YM DS>LTZ",
    "TZ: SIGNED FLT DBL NUMS STR NSTR>DATE; TIME YM DS>TZ",
    "YM: DATE>DATE; TS>TS; LTZ>LTZ; TZ>TZ; YM>YM",
    "DS: DATE>DATE; TIME>TIME; TS>TS; LTZ>LTZ; TZ>TZ; DS>DS",
    "STR: INTS NUMS STR NSTR>NUM; FLT>FLT; DBL TIME>DBL; DATES>DATE",
    "NSTR: SIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL>DBL; DATES>DATE",
};

// The complete second half, not a list of additions, since some native pairs change or disappear.
// DATE + T32 is DATE natively and T64 here; NUMF + DATE exists natively and is absent here; no row
// names LTZ or TZ on either side, so all their slots must be null.
const std::vector<std::string> kAddMy = {
    "T8 T16 T32: native(INTS FLT DBL NUMS TIME STR NSTR); DATE>T64; TS>NUM; RAW>DBL",
    "T64: native(INTS FLT DBL NUMS TIME STR NSTR); DATE>T64/NUM; TS>NUM; RAW>DBL",
    "U8 U16: native(INTS FLT DBL NUMS TIME TS STR NSTR); DATE>U32",
    "U32 U64: native(INTS FLT DBL NUMS TIME TS STR NSTR); DATE>U64",
    "FLT DBL: native(INTS FLT DBL NUMS STR NSTR TIME); DATE TS RAW>DBL",
    "NUM: native(INTS NUMS TIME STR NSTR FLT DBL); TS>NUM; DATE>NUM; RAW>DBL",
    "NUMF: native(INTS FLT DBL NUMS TIME STR NSTR)",
    "DATE: T8 T16 T32 DATE>T64; T64>T64/NUM; U8 U16>U32; U32 U64 BIT>U64; FLT DBL STR LOB>DBL; NUM TIME TS>NUM; "
    "YM DS NSTR RAW>DATE",
    "TIME: native(INTS FLT DBL NUMS STR NSTR); DATE TIME TS>NUM; DS>TIME",
    "TS: SIGNED NUM DATE TIME TS>NUM; UNSIGNED>U64; FLT DBL STR>DBL; YM DS>TS; NSTR RAW>DATE",
    "YM: DATE>DATE; TS>TS; YM>YM",
    "DS: DATE>DATE; TIME>TIME; TS>TS; DS>DS",
    "STR: native(INTS FLT DBL NUMS STR NSTR); DATE TIME TS RAW>DBL",
    "NSTR: native(INTS FLT DBL NUMS STR NSTR); DATE TS>DATE",
    "RAW: SIGNED FLT DBL NUM STR RAW LOB>DBL; DATE TS>DATE",
    "LOB: DATE RAW>DBL",
    "BIT: DATE>U64",
};

// Subtraction is not symmetric: DATE - YM yields DATE, but YM - DATE has no cell, as the interval
// rows hold only the interval itself. Two DATEs give NUM, while a DATE and a TS give DS.
const std::vector<std::string> kSubNative = {
    "T8: T8>T16; T16>T32; T32>T64; T64>T64/NUM; U8 U16>U32; U32 U64>U64",
    "T16: T8 T16>T32; T32>T64; T64>T64/NUM; U8 U16>U32; U32 U64>U64",
    "T32: T8 T16 T32>T64; T64>T64/NUM; UNSIGNED>U64",
    "T64: SIGNED>T64/NUM; UNSIGNED>U64",
    "SIGNED: FLT>FLT; DBL>DBL; NUMS TIME STR NSTR>NUM",
    "U8 U16: T8 T16 U8 U16>U32; T32 T64 U32 U64 TIME TS>U64; FLT>FLT; DBL>DBL; NUMS STR>NUM",
    "U32 U64: INTS TIME TS>U64; FLT>FLT; DBL>DBL; NUMS STR>NUM",
    "FLT: INTS FLT NUMS STR NSTR>FLT; DBL TIME>DBL",
    "DBL: INTS FLT DBL NUMS TIME STR NSTR>DBL",
    "NUMS: INTS NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "DATE: SIGNED FLT DBL NUMS YM DS STR NSTR>DATE; DATE>NUM; TIME>TS; TS LTZ TZ>DS",
    "TIME: SIGNED NUMS>NUM; UNSIGNED>U64; FLT DBL STR>DBL; TIME>DS; DS>TIME",
    "TS: SIGNED FLT DBL NUMS STR NSTR>DATE; UNSIGNED>U64; DATES>DS; TIME YM DS>TS",
    "LTZ: SIGNED FLT DBL NUMS STR NSTR>DATE; DATES>DS; TIME YM DS>LTZ",
    "TZ: SIGNED FLT DBL NUMS STR NSTR>DATE; DATES>DS; TIME YM DS>TZ",
    "YM: YM>YM",
    "DS: DS>DS",
    "STR: INTS NUMS STR NSTR>NUM; FLT>FLT; DBL TIME>DBL",
    "NSTR: SIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL>DBL",
};

// Complete like kAddMy. NUMBER and NUMERIC_FLOAT part ways in the DATE row: DATE - NUM gives NUM
// but DATE - NUMF gives DATE, so those two slots cannot share a record. "native(YM)" and
// "native(DS)" keep the single native cell of each interval row.
const std::vector<std::string> kSubMy = {
    "T8 T16 T32 T64: native(INTS FLT DBL NUMS TIME STR NSTR); DATE>T64; TS>NUM; RAW>DBL",
    "U8 U16: native(INTS FLT DBL NUMS TIME TS STR NSTR); DATE>U32",
    "U32 U64: native(INTS FLT DBL NUMS TIME TS STR NSTR); DATE>U64",
    "FLT DBL: native(INTS FLT DBL NUMS TIME STR NSTR); DATE TS RAW>DBL",
    "NUM: native(INTS FLT DBL NUMS TIME STR NSTR); DATE TS>NUM; RAW>DBL",
    "NUMF: native(INTS FLT DBL NUMS TIME STR NSTR); TS>NUM",
    "DATE: T8 T16 T32 DATE>T64; T64>T64/NUM; U8 U16>U32; U32 U64 BIT>U64; FLT DBL STR LOB>DBL; NUM TIME TS>NUM; "
    "NUMF YM DS NSTR>DATE",
    "TIME: native(INTS FLT DBL NUMS STR NSTR); TIME TS>NUM; DATE>T32/NUM; DS>TIME",
    "TS: SIGNED NUMS DATE TIME TS>NUM; UNSIGNED>U64; FLT DBL STR>DBL; YM DS>TS; NSTR>DATE",
    "YM: native(YM)",
    "DS: native(DS)",
    "STR: native(INTS FLT DBL NUMS TIME STR NSTR); DATE TS RAW>DBL",
    "NSTR: native(INTS FLT DBL NUMS STR NSTR)",
    "RAW: SIGNED FLT DBL NUM STR RAW LOB>DBL",
    "LOB: DATE RAW>DBL",
    "BIT: DATE>U64",
};

// An interval may stand on either side of a signed integer, a floating type, a number or a string,
// and the result keeps the interval's type. Unsigned integers are left out of that on both sides.
// DATE appears in no row, and TS pairs only with unsigned integers.
const std::vector<std::string> kMulNative = {
    "T8: T8>T16; T16>T32; T32>T64; T64>T64/NUM; U8 U16>U32; U32 U64>U64",
    "T16: T8 T16>T32; T32>T64; T64>T64/NUM; U8 U16>U32; U32 U64>U64",
    "T32: T8 T16 T32>T64; T64>T64/NUM; UNSIGNED>U64",
    "T64: SIGNED>T64/NUM; UNSIGNED>U64",
    "SIGNED: FLT>FLT; DBL>DBL; NUMS TIME STR NSTR>NUM; YM>YM; DS>DS",
    "U8 U16: T8 T16 U8 U16>U32; T32 T64 U32 U64>U64; FLT>FLT; DBL>DBL; NUM STR>NUM; TIME TS>U64",
    "U32 U64: INTS TIME TS>U64; FLT>FLT; DBL>DBL; NUM STR>NUM",
    "FLT: INTS FLT NUMS STR NSTR>FLT; DBL TIME>DBL; YM>YM; DS>DS",
    "DBL: INTS FLT DBL NUMS TIME STR NSTR>DBL; YM>YM; DS>DS",
    "NUM: INTS NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL; YM>YM; DS>DS",
    "NUMF: SIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL; YM>YM; DS>DS",
    "TIME: SIGNED NUMS TIME>NUM; UNSIGNED>U64; FLT DBL STR>DBL",
    "TS: UNSIGNED>U64",
    "YM: SIGNED FLT DBL NUMS STR NSTR>YM",
    "DS: SIGNED FLT DBL NUMS STR NSTR>DS",
    "STR: INTS NUMS STR NSTR>NUM; FLT>FLT; DBL TIME>DBL; YM>YM; DS>DS",
    "NSTR: SIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL>DBL; YM>YM; DS>DS",
};

// Holds only pairs that kMulNative lacks; expectNativeAndAdded fails on an overlap. The rows
// expand to 83 pairs, which is the step from 317 native cells to 400. A pair that becomes native
// must be removed here.
const std::vector<std::string> kMulMyAdded = {
    "SIGNED: DATE>T64; TS>T64/NUM; RAW>DBL",
    "UNSIGNED: DATE>U64",
    "FLT DBL: DATE TS RAW>DBL",
    "NUM: DATE TS>NUM; RAW>DBL",
    "NUMF: TS>NUM",
    "DATE: SIGNED>T64; UNSIGNED>U64; FLT DBL>DBL; NUM>NUM; DATE>T64; TIME TS>T64/NUM; STR LOB>DBL; BIT>U64",
    "TIME: DATE TS>T64/NUM",
    "TS: SIGNED>T64/NUM; FLT DBL>DBL; NUMS>NUM; DATE TIME TS>T64/NUM; STR>DBL",
    "STR: DATE TS RAW>DBL",
    "RAW: SIGNED FLT DBL NUM STR RAW LOB>DBL",
    "LOB: DATE RAW>DBL",
    "BIT: DATE>U64",
};

// The result follows the dividend's sign: T8 by U8 gives T32, but U8 by T8 gives U32, and likewise
// T8 by U32 gives T64 while U32 by T8 gives U64. Multiplication gives the unsigned type for both
// orders. There are no interval rows.
const std::vector<std::string> kModNative = {
    "T8: T8>T16; T16>T32; T32>T64; T64>T64/NUM; U8 U16>T32; U32 U64>T64",
    "T16: T8 T16>T32; T32>T64; T64>T64/NUM; U8 U16>T32; U32 U64>T64",
    "T32: T8 T16 T32>T64; T64>T64/NUM; UNSIGNED>T64",
    "T64: SIGNED>T64/NUM; UNSIGNED>T64",
    "SIGNED: FLT>FLT; DBL>DBL; NUMS TIME STR NSTR>NUM",
    "U8 U16: T8 T16 U8 U16>U32; T32 T64 U32 U64>U64; FLT>FLT; DBL>DBL; NUM STR>NUM; TIME TS>U64",
    "U32 U64: INTS TIME TS>U64; FLT>FLT; DBL>DBL; NUM STR>NUM",
    "FLT: INTS FLT NUMS STR NSTR>FLT; DBL TIME>DBL",
    "DBL: INTS FLT DBL NUMS TIME STR NSTR>DBL",
    "NUM: INTS NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "NUMF: SIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "TIME: SIGNED NUMS TIME>NUM; UNSIGNED>T64; FLT DBL STR>DBL",
    "TS: UNSIGNED>T64",
    "STR: INTS NUMS STR NSTR>NUM; FLT>FLT; DBL TIME>DBL",
    "NSTR: SIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL>DBL",
};

// These rows expand to 84 pairs, one more than the multiplication's: TS by RAW has a cell here,
// and its mirror RAW by TS has none.
const std::vector<std::string> kModMyAdded = {
    "SIGNED: DATE>T64; TS>T64/NUM; RAW>DBL",
    "UNSIGNED: DATE>U64",
    "FLT DBL: DATE TS RAW>DBL",
    "NUM: DATE TS>NUM; RAW>DBL",
    "NUMF: TS>NUM",
    "DATE: INTS DATE BIT>T64; FLT DBL STR LOB>DBL; NUM>NUM; TIME>T32/NUM; TS>T64/NUM",
    "TIME: DATE>T32/NUM; TS>T64/NUM",
    "TS: SIGNED DATE TIME TS>T64/NUM; NUMS>NUM; FLT DBL STR RAW>DBL",
    "STR: DATE TS RAW>DBL",
    "RAW: SIGNED FLT DBL NUM STR RAW LOB>DBL",
    "LOB: DATE RAW>DBL",
    "BIT: DATE>T64",
};

// Integer by integer gives NUM whatever the widths, unlike the widening results of the other
// arithmetic tables. Intervals occur only as the dividend, so no row has a YM or DS column.
const std::vector<std::string> kDivNative = {
    "SIGNED: SIGNED UNSIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "UNSIGNED: SIGNED UNSIGNED NUM TIME TS STR>NUM; FLT>FLT; DBL>DBL",
    "FLT: SIGNED UNSIGNED FLT NUMS STR NSTR>FLT; DBL TIME>DBL",
    "DBL: SIGNED UNSIGNED FLT DBL NUMS TIME STR NSTR>DBL",
    "NUM: SIGNED UNSIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "NUMF: SIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "TIME: SIGNED UNSIGNED NUMS TIME>NUM; FLT DBL STR NSTR>DBL",
    "TS: UNSIGNED>NUM",
    "YM: SIGNED FLT DBL NUMS STR NSTR>YM",
    "DS: SIGNED FLT DBL NUMS STR NSTR>DS",
    "STR: SIGNED UNSIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL TIME>DBL",
    "NSTR: SIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL TIME>DBL",
};

// Expands to 83 pairs, the step from 297 to 380. DATE by TS is the one added pair with a second
// result type; the reverse, TS by DATE, is plain NUM.
const std::vector<std::string> kDivMyAdded = {
    "SIGNED: DATE TS>NUM; RAW>DBL",
    "UNSIGNED: DATE>NUM",
    "FLT DBL: DATE TS RAW>DBL",
    "NUM: DATE TS>NUM; RAW>DBL",
    "NUMF: TS>NUM",
    "DATE: SIGNED UNSIGNED NUM DATE TIME BIT>NUM; TS>T64/NUM; FLT DBL STR LOB>DBL",
    "TIME: DATE TS>NUM",
    "TS: SIGNED NUM NUMF DATE TIME TS>NUM; FLT DBL STR>DBL",
    "STR: DATE TS RAW>DBL",
    "RAW: SIGNED FLT DBL NUM STR RAW LOB>DBL",
    "LOB: DATE RAW>DBL",
    "BIT: DATE>NUM",
};

// One list for both dialects. The signed rows widen up to T64, and T64 as dividend gives NUM with
// no second type. Intervals are divided only by their own kind and give T64, pairs that kDivNative
// does not have, while its interval-by-number pairs are absent here.
const std::vector<std::string> kDivTrunc = {
    "T8: T8>T16; T16>T32; T32 T64>T64",
    "T16: T8 T16>T32; T32 T64>T64",
    "T32: SIGNED>T64",
    "T64: SIGNED>NUM",
    "SIGNED: UNSIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "UNSIGNED: SIGNED UNSIGNED NUM TIME TS STR>NUM; FLT>FLT; DBL>DBL",
    "FLT: SIGNED UNSIGNED FLT NUMS STR NSTR>FLT; DBL>DBL; TIME>FLT",
    "DBL: SIGNED UNSIGNED FLT DBL NUMS TIME STR NSTR>DBL",
    "NUM: SIGNED UNSIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "NUMF: SIGNED NUMS TIME STR NSTR>NUM; FLT>FLT; DBL>DBL",
    "TIME: SIGNED UNSIGNED NUMS TIME>NUM; FLT>FLT; DBL>DBL; STR NSTR>NUM",
    "TS: UNSIGNED>NUM",
    "YM: YM>T64",
    "DS: DS>T64",
    "STR: SIGNED UNSIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL>DBL; TIME>NUM",
    "NSTR: SIGNED NUMS STR NSTR>NUM; FLT>FLT; DBL>DBL; TIME>NUM",
};

// Counts filled slots, not distinct records, so CHAR and VARCHAR count twice even when one record
// serves both. The totals are a check on the rows themselves: a pair left out of both the rows and
// the table would pass expectTable and fail only here.
unsigned filled(const VariantOperator* const (&table)[2][41][41], unsigned mode)
{
    unsigned n = 0;
    for (unsigned l = 0; l < 41; l++) {
        for (unsigned r = 0; r < 41; r++) {
            n += table[mode][l][r] != nullptr;
        }
    }
    return n;
}

// A table whose second dialect has every native cell plus the added rows, with its cell counts.
void expectNativeAndAdded(const VariantOperator* const (&table)[2][41][41], const std::vector<std::string>& nativeRows,
                          const std::vector<std::string>& addedRows, const char* name, unsigned nativeCount,
                          unsigned myCount)
{
    const Half native = parse(nativeRows, nullptr);
    Half my = native;
    for (const auto& [pair, cell] : parse(addedRows, nullptr)) {
        // emplace leaves the native cell in place when the pair exists already, so without this
        // check a redundant or contradicting added row would go unnoticed until the counts were
        // compared.
        EXPECT_TRUE(my.emplace(pair, cell).second) << name << ": an added pair is native already";
    }
    expectTable(table, native, COMPAT_MODE_ZORVEL, name);
    expectTable(table, my, COMPAT_MODE_MYSQL, name);
    EXPECT_EQ(filled(table, COMPAT_MODE_ZORVEL), nativeCount) << name;
    EXPECT_EQ(filled(table, COMPAT_MODE_MYSQL), myCount) << name;
}

}  // namespace

TEST(OperTables, AdditionMatchesItsResultTablesInBothDialects)
{
    // Must be parsed before the second dialect's rows, whose native(...) parts copy out of this
    // map.
    const Half native = parse(kAddNative, nullptr);
    expectTable(gAddOpers, native, COMPAT_MODE_ZORVEL, "add");
    expectTable(gAddOpers, parse(kAddMy, &native), COMPAT_MODE_MYSQL, "add");
}

TEST(OperTables, DivisionHasItsNativeCellsAndTheSecondDialectsAddedPairs)
{
    // 297 native cells plus the 83 pairs of kDivMyAdded make 380.
    expectNativeAndAdded(gDivOpers, kDivNative, kDivMyAdded, "div", 297, 380);
}

TEST(OperTables, IntegerDivisionHalvesAreEqualAndBorrowTheDivisionsProcedures)
{
    const Half expected = parse(kDivTrunc, nullptr);
    expectTable(gDivTruncOpers, expected, COMPAT_MODE_ZORVEL, "divtrunc");
    expectTable(gDivTruncOpers, expected, COMPAT_MODE_MYSQL, "divtrunc");
    EXPECT_EQ(filled(gDivTruncOpers, COMPAT_MODE_ZORVEL), 275u);
    for (unsigned l = 0; l < 41; l++) {
        for (unsigned r = 0; r < 41; r++) {
            const VariantOperator* my = gDivTruncOpers[1][l][r];
            const VariantOperator* own = gDivTruncOpers[0][l][r];
            const VariantOperator* div = gDivOpers[0][l][r];
            // A range test on the ids, which relies on the four signed integer types being
            // numbered without other types between them.
            const bool signedPair = l >= DTYPE_TINYINT && l <= DTYPE_BIGINT && r >= DTYPE_TINYINT && r <= DTYPE_BIGINT;
            // Fatal on purpose: once own and my are known to be null together, testing own alone
            // is enough for the dereferences that follow.
            ASSERT_EQ(own == nullptr, my == nullptr) << l << "," << r;
            if (own != nullptr) {
                EXPECT_EQ(own->resultType, my->resultType);
                EXPECT_EQ(own->resultType2, my->resultType2);
                EXPECT_EQ(own->exec, my->exec);
            }
            // Only the procedure is compared, because result types may differ for a borrowed one:
            // FLT by TIME is FLT here and DBL in the division. Signed pairs are excluded as they
            // have procedures of their own, and the interval pairs drop out because the division
            // has no cell for them.
            if (own != nullptr && div != nullptr && !signedPair) {
                EXPECT_EQ(own->exec, div->exec) << "borrowed " << l << "," << r;
            }
        }
    }
}

TEST(OperTables, SubtractionMatchesItsResultTablesInBothDialects)
{
    const Half native = parse(kSubNative, nullptr);
    expectTable(gSubOpers, native, COMPAT_MODE_ZORVEL, "sub");
    expectTable(gSubOpers, parse(kSubMy, &native), COMPAT_MODE_MYSQL, "sub");
}

TEST(OperTables, RoundHasCellsForIntegerDigitsOnlyAndTheSameInBothDialects)
{
    // The left type is the value and the right type the digits, so T32 is the only column. The
    // rows expand to 4 signed, 4 unsigned, 2 floating and 6 number and string types, 16 in all.
    const Half expected = parse({"T8: T32>T16", "T16: T32>T32", "T32 T64: T32>T64", "UNSIGNED: T32>U64",
                                 "FLT DBL: T32>DBL", "NUMS STR NSTR: T32>NUM"},
                                nullptr);
    expectTable(gRoundOper, expected, COMPAT_MODE_ZORVEL, "round");
    expectTable(gRoundOper, expected, COMPAT_MODE_MYSQL, "round");
    EXPECT_EQ(filled(gRoundOper, COMPAT_MODE_ZORVEL), 16u);
}

TEST(OperTables, MultiplicationHasItsNativeCellsAndTheSecondDialectsAddedPairs)
{
    expectNativeAndAdded(gMulOpers, kMulNative, kMulMyAdded, "mul", 317, 400);
    for (unsigned l = 0; l < 41; l++) {
        for (unsigned r = 0; r < 41; r++) {
            // Added pairs have no native cell to compare with and are passed over. Result types
            // were compared by the call above, so the procedure is what is left to check.
            if (gMulOpers[0][l][r] != nullptr) {
                EXPECT_EQ(gMulOpers[0][l][r]->exec, gMulOpers[1][l][r]->exec) << "the same cell " << l << "," << r;
            }
        }
    }
}

TEST(OperTables, ModuloHasItsNativeCellsAndTheSecondDialectsAddedPairs)
{
    // 269 native cells plus the 84 pairs of kModMyAdded make 353.
    expectNativeAndAdded(gModOpers, kModNative, kModMyAdded, "mod", 269, 353);
}

TEST(OperTables, BitwiseOperatorsShareTheirCellsAndTypes)
{
    // Types are the same for and, or and xor, so one set of rows serves all three tables. An
    // unsigned integer on either side makes the result U64; the other native pairs give T64.
    const Half native = parse({"SIGNED NUMS STR NSTR: SIGNED NUMS STR NSTR BIT TIME>T64",
                               "SIGNED NUM STR: UNSIGNED>U64",
                               "BIT: SIGNED NUMS STR NSTR BIT>T64; UNSIGNED>U64",
                               "UNSIGNED: INTS FLT DBL NUM TIME TS STR BIT>U64",
                               "FLT DBL: UNSIGNED>U64; TIME>T64",
                               "TIME: SIGNED NUMS STR NSTR FLT DBL TIME>T64; UNSIGNED>U64",
                               "TS: UNSIGNED>U64"},
                              nullptr);
    Half my = native;
    for (const auto& [pair, cell] :
         parse({"DATE: INTS FLT DBL NUM DATE TIME TS STR LOB BIT>U64",
                "INTS FLT DBL NUM TIME TS STR LOB BIT: DATE>U64", "TIME: TS>U64", "TS: TIME>U64"},
               nullptr)) {
        // The return value is not checked here, but an added pair that is native already would
        // leave the map short: 258 native pairs and 39 added ones must reach the 297 asserted
        // below.
        my.emplace(pair, cell);
    }
    // the unsigned rows and columns stop short of NCHAR, NVARCHAR and NUMERIC_FLOAT
    for (unsigned u = DTYPE_UTINYINT; u <= DTYPE_UBIGINT; u++) {
        // The rows above already imply these nulls. Spelling them out for one table guards the
        // rows as well, which could otherwise gain such a pair together with the table.
        for (unsigned t : {DTYPE_NCHAR, DTYPE_NVARCHAR, DTYPE_NUMERIC_FLOAT}) {
            EXPECT_EQ(gAndOpers[0][u][t], nullptr);
            EXPECT_EQ(gAndOpers[0][t][u], nullptr);
        }
    }
    // Pointers to the whole arrays, so that dereferencing one restores the full dimensions
    // expectTable and filled require.
    for (auto* table : {&gAndOpers, &gOrOpers, &gXorOpers}) {
        expectTable(*table, native, COMPAT_MODE_ZORVEL, "bit");
        expectTable(*table, my, COMPAT_MODE_MYSQL, "bit");
        EXPECT_EQ(filled(*table, COMPAT_MODE_ZORVEL), 258u);
        EXPECT_EQ(filled(*table, COMPAT_MODE_MYSQL), 297u);
    }
}

namespace {

// The type word of a cell procedure's name; a native TIMESTAMP beside an unsigned integer is
// "TimeStamp", elsewhere "Timestamp".
std::string typeWord(unsigned t, unsigned other, bool native)
{
    // Types that one cell serves have the same word, so CHAR and VARCHAR lead to one procedure
    // name. Types without a word, such as the two timestamps with a zone, make at() throw; the
    // multiplication and division rows contain neither.
    static const std::map<unsigned, std::string> words = {
        {DTYPE_TINYINT, "Int8"},          {DTYPE_SMALLINT, "Int16"},        {DTYPE_INTEGER, "Int32"},
        {DTYPE_BIGINT, "Int64"},          {DTYPE_UTINYINT, "Uint8"},        {DTYPE_USMALLINT, "Uint16"},
        {DTYPE_UINTEGER, "Uint32"},       {DTYPE_UBIGINT, "Uint64"},        {DTYPE_FLOAT, "Float"},
        {DTYPE_DOUBLE, "Double"},         {DTYPE_NUMBER, "Number"},         {DTYPE_NUMERIC_FLOAT, "Number"},
        {DTYPE_DATE, "Date"},             {DTYPE_SHORTTIME, "ShortTime"},   {DTYPE_TIMESTAMP, "Timestamp"},
        {DTYPE_YM_INTERVAL, "YMInterval"}, {DTYPE_DS_INTERVAL, "DSInterval"}, {DTYPE_CHAR, "String"},
        {DTYPE_VARCHAR, "String"},        {DTYPE_NCHAR, "NString"},         {DTYPE_NVARCHAR, "NString"},
        {DTYPE_RAW, "Raw"},               {DTYPE_CLOB, "Clob"},             {DTYPE_BLOB, "Clob"},
        {DTYPE_BIT, "Bit"},
    };
    if (t == DTYPE_TIMESTAMP && native && other >= DTYPE_UTINYINT && other <= DTYPE_UBIGINT) {
        return "TimeStamp";
    }
    return words.at(t);
}

// One procedure with a sample slot that holds a cell for it. The slot is only checked for being
// filled; the remaining slots of the same procedure are found through typeWord.
struct NamedCell {
    const char* name;
    unsigned mode;
    unsigned left;
    unsigned right;
    VarianOperatorExec exec;
};

// Expands one entry of a cell list into a NamedCell. The name is used twice, as text and as the
// function itself, so an entry that names no procedure of the right signature does not compile.
#define NAMED_CELL(name, mode, lType, rType) {#name, mode, lType, rType, name},
const NamedCell kMulNamed[] = {VAR_MUL_CELLS(NAMED_CELL)};
const NamedCell kDivNamed[] = {VAR_DIV_CELLS(NAMED_CELL)};
const NamedCell kDivTruncNamed[] = {VAR_DIV_TRUNC_CELLS(NAMED_CELL)};
#undef NAMED_CELL

// Every cell of the table has its procedure under the name of its two type words (a cell shared by
// several types once), "My" for a second-dialect cell; with an own-cell filter only the integer
// division's own cells are named (the signed pairs varDivTrunc..., the interval pairs varDiv...).
template <unsigned N>
void expectNamedCells(VarOperTable& table, const NamedCell (&named)[N], const std::string& op,
                      bool (*own)(unsigned, unsigned))
{
    std::map<std::string, const NamedCell*> byName;
    for (const NamedCell& c : named) {
        EXPECT_TRUE(byName.emplace(c.name, &c).second) << c.name << " twice";
        EXPECT_NE(table[c.mode][c.left][c.right], nullptr) << c.name;
    }
    // Collects the names reached from the table, to be set against the names in the list at the
    // end.
    std::map<std::string, unsigned> seen;
    for (unsigned m = 0; m < 2; m++) {
        for (unsigned l = 0; l < 41; l++) {
            for (unsigned r = 0; r < 41; r++) {
                if (table[m][l][r] == nullptr || (own != nullptr && !own(l, r))) {
                    continue;
                }
                // Asked of half 0 even when m is 1, because a native pair keeps its native name in
                // the second half, including the "TimeStamp" spelling.
                const bool native = table[0][l][r] != nullptr;
                // U8 by TS in the multiplication is native and gives "varMulUint8TimeStamp"; DATE
                // by T8 exists only in the second half and gives "varMyMulDateInt8". With a
                // filter, op is not used: a signed left type gives "varDivTrunc", an interval
                // "varDiv".
                const std::string prefix = own != nullptr ? (l <= DTYPE_BIGINT ? "varDivTrunc" : "varDiv")
                                                          : std::string(native ? "var" : "varMy") + op;
                const std::string key = prefix + typeWord(l, r, native) + typeWord(r, l, native);
                auto it = byName.find(key);
                ASSERT_NE(it, byName.end()) << "no procedure named " << key;
                seen[key]++;
            }
        }
    }
    // Each name in seen was found in byName, so equal sizes mean that the two sets are the same
    // and no listed procedure is left without a slot.
    EXPECT_EQ(seen.size(), byName.size()) << "every named procedure names a cell";
}

// Selects 18 slots per half: the 16 signed pairs and each interval by itself. The other integer
// division cells borrow the division's procedures and are therefore not looked up by name.
bool ownTruncCell(unsigned l, unsigned r)
{
    const auto isSignedId = [](unsigned t) { return t >= DTYPE_TINYINT && t <= DTYPE_BIGINT; };
    return (isSignedId(l) && isSignedId(r)) || (l == r && (l == DTYPE_YM_INTERVAL || l == DTYPE_DS_INTERVAL));
}

}  // namespace

TEST(OperTables, MultiplicationAndDivisionCellsHaveTheirNamedProcedures)
{
    expectNamedCells(gMulOpers, kMulNamed, "Mul", nullptr);
    expectNamedCells(gDivOpers, kDivNamed, "Div", nullptr);
    expectNamedCells(gDivTruncOpers, kDivTruncNamed, "DivTrunc", ownTruncCell);
}

namespace {

// Maps the second type of each pair that can share a cell to the first, and leaves other types as
// they are, so applying it to both sides of a slot gives the slot whose record should serve it.
unsigned servedBy(unsigned t)
{
    switch (t) {
        case DTYPE_VARCHAR: return DTYPE_CHAR;
        case DTYPE_NVARCHAR: return DTYPE_NCHAR;
        case DTYPE_NUMERIC_FLOAT: return DTYPE_NUMBER;
        case DTYPE_BLOB: return DTYPE_CLOB;
        default: return t;
    }
}

// False when either slot is empty, so a pair whose partner slot has no cell is not asked to share
// a record.
bool sameTypes(const VariantOperator* a, const VariantOperator* b)
{
    return a != nullptr && b != nullptr && a->resultType == b->resultType && a->resultType2 == b->resultType2;
}

}  // namespace

// One cell serves CHAR and VARCHAR, NCHAR and NVARCHAR, NUMBER and NUMERIC_FLOAT, CLOB and BLOB, and
// the second dialect points to the native record of every pair it evaluates as the native one:
// the same record, not a copy. Where a count of records is given, it is the count of distinct ones.
TEST(OperTables, SlotsOfOneCellShareItsRecord)
{
    struct Table {
        const char* name;
        VarOperTable* table;
        // False for add and sub, whose second dialect drops some native pairs and gives others a
        // different result.
        bool myKeepsEveryNative; // the second dialect holds every native pair with the very same cell
        unsigned records;        // 0: no count given
    } tables[] = {
        {"add", &gAddOpers, false, 0},     {"sub", &gSubOpers, false, 0},  {"mul", &gMulOpers, true, 0},
        {"div", &gDivOpers, true, 0},      {"divtrunc", &gDivTruncOpers, true, 0},
        // the modulo matrix has 266 distinct pairs of type words (its count of 263 is three short)
        {"mod", &gModOpers, true, 266},    {"and", &gAndOpers, true, 222}, {"or", &gOrOpers, true, 222},
        {"xor", &gXorOpers, true, 222},    {"round", &gRoundOper, true, 13},
    };
    for (const Table& t : tables) {
        // One set for both halves, so a native record that the second dialect points to is counted
        // once. For round, 16 filled slots reduce to 13 records, as the number and the two string
        // kinds each serve two types.
        std::set<const VariantOperator*> records;
        for (unsigned m = 0; m < 2; m++) {
            for (unsigned l = 0; l < 41; l++) {
                for (unsigned r = 0; r < 41; r++) {
                    const VariantOperator* cell = (*t.table)[m][l][r];
                    if (cell == nullptr) {
                        continue;
                    }
                    records.insert(cell);
                    const VariantOperator* serving = (*t.table)[m][servedBy(l)][servedBy(r)];
                    // Sharing is required only where the types agree. In the second dialect's
                    // subtraction DATE by NUMF gives DATE and DATE by NUM gives NUM, so that slot
                    // rightly has a record of its own.
                    if (sameTypes(cell, serving)) {
                        EXPECT_EQ(cell, serving) << t.name << " " << m << ":" << l << "," << r;
                    }
                    const VariantOperator* native = (*t.table)[0][l][r];
                    if (m == 1 && native != nullptr && t.myKeepsEveryNative) {
                        EXPECT_EQ(cell, native) << t.name << " " << l << "," << r;
                    }
                }
            }
        }
        if (t.records != 0) {
            EXPECT_EQ(records.size(), t.records) << t.name;
        }
    }
    // the second dialect's own evaluation of a pair is a record of its own
    EXPECT_NE(gAddOpers[1][DTYPE_DATE][DTYPE_INTEGER], gAddOpers[0][DTYPE_DATE][DTYPE_INTEGER]);
    // INTEGER + NUMBER comes from a native(...) part of kAddMy, so it must be the native record
    // itself. The loop does not check this for addition, whose myKeepsEveryNative is false.
    EXPECT_EQ(gAddOpers[1][DTYPE_INTEGER][DTYPE_NUMBER], gAddOpers[0][DTYPE_INTEGER][DTYPE_NUMBER]);
}
