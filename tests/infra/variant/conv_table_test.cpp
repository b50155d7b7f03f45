// The conversion table gTypeConvs, cell by cell, against the list of its cells written out here
// row by row (sources, native targets, those with cast default off, and what the MySQL dialect
// adds, drops, replaces and flags); the appliers' table; no cell without a converter of its own.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "infra/error_fixture.h"
#include "infra/variant/conv_cells.h"
#include "support/var_test_host.h"
#include "variant/var_conv_datetime.h"
#include "variant/var_conv_number.h"
#include "variant/var_conv_string.h"
#include "variant/var_convert.h"

namespace {

// Shorthand words a row may use for several type ids. "ALL" maps to the empty set, so parse would
// add nothing for it; expand recognises that word itself, before it calls parse.
const std::map<std::string, std::set<int>>& groups()
{
    // Built on the first call and returned by reference, so that an iterator from one call can be
    // compared with end() from another: both belong to the same map.
    static const std::map<std::string, std::set<int>> g = {
        {"INTS8", {2, 3, 4, 5, 6, 7, 8, 9}},
        {"SINTS", {2, 3, 4, 5}},
        {"UINTS", {6, 7, 8, 9}},
        {"STRINGS", {24, 25, 26, 27}},
        {"ALL", {}},
    };
    return g;
}

// Type names to ids, as plain numbers instead of the DTYPE constants, so the expected table does
// not move along when an enum value changes.
const std::map<std::string, int>& ids()
{
    static const std::map<std::string, int> m = {
        {"BOOL", 1},           {"TINYINT", 2},      {"SMALLINT", 3},      {"INTEGER", 4},      {"BIGINT", 5},
        {"UTINYINT", 6},       {"USMALLINT", 7},    {"UINTEGER", 8},      {"UBIGINT", 9},      {"FLOAT", 10},
        {"DOUBLE", 11},        {"NUMBER", 12},      {"DATE", 13},         {"SHORTTIME", 15},   {"TIMESTAMP", 16},
        {"TIMESTAMP_LTZ", 17}, {"TIMESTAMP_TZ", 18}, {"YM_INTERVAL", 19}, {"DS_INTERVAL", 20}, {"CHAR", 24},
        {"NCHAR", 25},         {"VARCHAR", 26},     {"NVARCHAR", 27},     {"RAW", 28},         {"CLOB", 29},
        {"BLOB", 30},          {"BIT", 31},         {"ROWID", 32},        {"NCLOB", 33},       {"JSON", 35},
        {"UDT_ARRAY", 37},     {"UDT_TABLE", 38},   {"XML", 39},          {"NUMERIC_FLOAT", 40},
    };
    return m;
}

// Reads a list of words parted by spaces into a set of ids. A word is looked up as a group first,
// then as a single name: "BOOL SINTS" gives 1, 2, 3, 4 and 5. Repeats merge in the set, and a null
// list reads like an empty one.
std::set<int> parse(const char* list)
{
    std::set<int> out;
    std::istringstream in(list != nullptr ? list : "");
    std::string word;
    while (in >> word) {
        auto g = groups().find(word);
        if (g != groups().end()) {
            out.insert(g->second.begin(), g->second.end());
            continue;
        }
        auto id = ids().find(word);
        // A misspelt name fails the test and shows the word, but EXPECT does not stop the
        // function, so the check below is still needed to keep end() from being dereferenced.
        EXPECT_NE(id, ids().end()) << word;
        if (id != ids().end()) {
            out.insert(id->second);
        }
    }
    return out;
}

// One row of the list. nativeOff "ALL": every native cell has cast default off. myOff, when given,
// is the whole row's off list in the MySQL dialect; else native cells keep their flag and the added
// ones are on but for myAddsOff.
struct Row {
    // Each source named here gets the same cells: the "FLOAT DOUBLE" row fills sources 10 and 11
    // alike.
    const char* sources;
    // Targets that have a cell in the native dialect. The MySQL dialect inherits them with their
    // flags, except those in myDrops.
    const char* native;
    // Looked up only for targets in native, so a name here that native lacks has no effect.
    const char* nativeOff;
    // Targets filled in the MySQL dialect only. They are written after the inherited ones, so a
    // target in both lists would take its flag from here.
    const char* myAdds;
    // Added targets whose cast default is off. It has no say in a row that gives myOff, which sets
    // every flag of that row again.
    const char* myAddsOff;
    // Native targets that have no cell in the MySQL dialect.
    const char* myDrops;
    // Targets whose cell must be a different object in the two dialects. expand does not read it;
    // OwnProceduresOfTheMySqlDialect does.
    const char* myOwn;
    // nullptr and "" are not the same: nullptr keeps the flags worked out so far, while "" would
    // turn every cell of the row on.
    const char* myOff;
};

// clang-format off
const Row kRows[] = {
    {"BOOL", "BOOL INTS8 NUMBER SHORTTIME STRINGS BIT NUMERIC_FLOAT", "SHORTTIME STRINGS BIT",
     "DOUBLE", "", "", "", nullptr},
    {"TINYINT", "BOOL INTS8 FLOAT DOUBLE NUMBER STRINGS CLOB BIT NCLOB NUMERIC_FLOAT", "STRINGS CLOB BIT NCLOB",
     "DATE SHORTTIME TIMESTAMP RAW", "RAW", "", "", nullptr},
    {"SMALLINT", "BOOL INTS8 FLOAT DOUBLE NUMBER STRINGS CLOB BIT NCLOB NUMERIC_FLOAT", "STRINGS CLOB BIT NCLOB",
     "DATE SHORTTIME TIMESTAMP RAW", "RAW", "", "", nullptr},
    {"INTEGER", "BOOL INTS8 FLOAT DOUBLE NUMBER STRINGS CLOB BIT NCLOB NUMERIC_FLOAT", "STRINGS CLOB BIT NCLOB",
     "DATE SHORTTIME TIMESTAMP RAW", "RAW", "", "", nullptr},
    {"BIGINT", "BOOL INTS8 FLOAT DOUBLE NUMBER STRINGS CLOB BIT NCLOB NUMERIC_FLOAT", "STRINGS CLOB BIT NCLOB",
     "DATE SHORTTIME TIMESTAMP RAW", "RAW", "", "", nullptr},
    {"UINTS", "BOOL INTS8 FLOAT DOUBLE NUMBER TIMESTAMP CHAR VARCHAR BIT", "TIMESTAMP CHAR VARCHAR BIT",
     "DATE SHORTTIME", "", "", "", nullptr},
    {"FLOAT DOUBLE", "INTS8 FLOAT DOUBLE NUMBER SHORTTIME STRINGS CLOB NCLOB NUMERIC_FLOAT",
     "SHORTTIME STRINGS CLOB NCLOB", "DATE TIMESTAMP RAW", "DATE RAW", "", "", nullptr},
    {"NUMBER", "BOOL INTS8 FLOAT DOUBLE NUMBER SHORTTIME STRINGS CLOB BIT NCLOB NUMERIC_FLOAT",
     "SHORTTIME STRINGS CLOB BIT NCLOB", "DATE TIMESTAMP RAW", "DATE TIMESTAMP RAW", "", "", nullptr},
    {"DATE", "DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ STRINGS", "STRINGS",
     "INTS8 FLOAT DOUBLE NUMBER RAW CLOB BLOB BIT", "", "", "DATE SHORTTIME TIMESTAMP CHAR VARCHAR",
     "NCHAR NVARCHAR RAW"},
    {"SHORTTIME", "DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ DS_INTERVAL STRINGS", "STRINGS",
     "INTS8 FLOAT DOUBLE NUMBER RAW", "", "", "DATE CHAR VARCHAR", "UINTS NCHAR NVARCHAR RAW"},
    {"TIMESTAMP", "UINTS DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ STRINGS", "STRINGS",
     "SINTS FLOAT DOUBLE NUMBER RAW", "", "", "DATE CHAR VARCHAR", "NCHAR NVARCHAR RAW"},
    {"TIMESTAMP_LTZ", "DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ STRINGS", "STRINGS",
     "RAW", "RAW", "", "", nullptr},
    {"TIMESTAMP_TZ", "DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ STRINGS", "STRINGS",
     "", "", "", "", nullptr},
    {"YM_INTERVAL", "YM_INTERVAL STRINGS", "ALL", "", "", "", "", nullptr},
    {"DS_INTERVAL", "SHORTTIME DS_INTERVAL STRINGS", "ALL", "", "", "", "", nullptr},
    {"CHAR VARCHAR",
     "BOOL INTS8 FLOAT DOUBLE NUMBER DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ YM_INTERVAL DS_INTERVAL "
     "STRINGS RAW CLOB BLOB BIT ROWID NCLOB JSON XML NUMERIC_FLOAT",
     "STRINGS RAW CLOB BLOB BIT ROWID NCLOB XML", "", "", "", "DATE SHORTTIME TIMESTAMP RAW BLOB",
     "STRINGS CLOB BIT ROWID NCLOB XML"},
    {"NCHAR NVARCHAR",
     "BOOL SINTS FLOAT DOUBLE NUMBER DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ YM_INTERVAL DS_INTERVAL "
     "STRINGS RAW CLOB BLOB BIT ROWID NCLOB JSON NUMERIC_FLOAT",
     "STRINGS RAW CLOB BLOB BIT ROWID NCLOB", "", "", "RAW BLOB", "", nullptr},
    {"RAW", "CHAR NCHAR VARCHAR NVARCHAR CLOB BLOB ROWID NCLOB JSON", "CHAR NCHAR VARCHAR NVARCHAR CLOB BLOB ROWID NCLOB",
     "INTS8 FLOAT DOUBLE NUMBER DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ", "", "NCHAR NVARCHAR",
     "CHAR VARCHAR CLOB BLOB", "CLOB ROWID NCLOB"},
    {"CLOB", "STRINGS NCLOB JSON XML", "ALL",
     "TINYINT SMALLINT INTEGER BIGINT NUMBER DATE SHORTTIME TIMESTAMP RAW BLOB", "RAW", "", "", nullptr},
    {"BLOB", "STRINGS RAW JSON", "ALL", "TINYINT SMALLINT INTEGER BIGINT NUMBER DATE SHORTTIME TIMESTAMP CLOB", "",
     "NCHAR NVARCHAR", "CHAR VARCHAR RAW", "JSON"},
    {"BIT", "BOOL INTS8 NUMBER STRINGS BIT NUMERIC_FLOAT", "ALL", "DOUBLE DATE RAW BLOB", "", "", "CHAR VARCHAR",
     "BOOL INTS8 NUMBER DATE NCHAR NVARCHAR BIT NUMERIC_FLOAT"},
    {"ROWID", "STRINGS RAW", "ALL", "", "", "", "", nullptr},
    {"NCLOB", "STRINGS CLOB JSON", "ALL", "", "", "", "", nullptr},
    {"JSON", "STRINGS RAW CLOB BLOB NCLOB", "CLOB BLOB NCLOB", "", "", "", "", nullptr},
    {"UDT_ARRAY", "UDT_TABLE", "ALL", "", "", "", "", nullptr},
    {"UDT_TABLE", "UDT_ARRAY", "ALL", "", "", "", "", nullptr},
    {"XML", "CHAR VARCHAR", "ALL", "", "", "", "", nullptr},
    {"NUMERIC_FLOAT",
     "BOOL TINYINT SMALLINT INTEGER BIGINT FLOAT DOUBLE NUMBER SHORTTIME STRINGS CLOB BIT NCLOB NUMERIC_FLOAT",
     "SHORTTIME STRINGS CLOB BIT NCLOB", "TIMESTAMP", "TIMESTAMP", "", "", nullptr},
};
// clang-format on

struct Expected {
    // Stays false for a pair that no row names, which makes the table test demand an empty cell
    // there.
    bool present = false;
    // Compared only where the cell is present.
    bool castDefault = false;
};

using Table = Expected[2][41][41];

// Fills the expected table from kRows. For each source the native cells come first, then their
// copies in the MySQL dialect less the dropped ones, then the added ones, and last the row's own
// off list. Cells are only ever switched to present, so the table must start out empty.
void expand(Table& t)
{
    for (const Row& row : kRows) {
        std::set<int> native = parse(row.native);
        // The word counts only when it is the entire entry; mixed with other names it would go
        // through parse and add nothing.
        bool nativeAllOff = std::string(row.nativeOff) == "ALL";
        std::set<int> nativeOff = nativeAllOff ? native : parse(row.nativeOff);
        std::set<int> adds = parse(row.myAdds);
        std::set<int> addsOff = parse(row.myAddsOff);
        std::set<int> drops = parse(row.myDrops);
        for (int s : parse(row.sources)) {
            for (int d : native) {
                // In the BOOL row SHORTTIME is in the off list, so [0][1][15] becomes present with
                // the flag off, while BIGINT, not in it, gives [0][1][5] with the flag on.
                t[0][s][d] = {true, nativeOff.count(d) == 0};
                if (drops.count(d) == 0) {
                    t[1][s][d] = t[0][s][d];
                }
            }
            // Only index 1 is written: BOOL to DOUBLE exists in the MySQL dialect and stays absent
            // in the native one.
            for (int d : adds) {
                t[1][s][d] = {true, addsOff.count(d) == 0};
            }
            // Has to come after the copies and the additions, since it sets the flag of both. DATE
            // to VARCHAR is off natively through STRINGS; the row's myOff names only NCHAR,
            // NVARCHAR and RAW, so in the MySQL dialect the same pair ends up on.
            if (row.myOff != nullptr) {
                std::set<int> myOff = parse(row.myOff);
                for (int d = 0; d < 41; d++) {
                    if (t[1][s][d].present) {
                        t[1][s][d].castDefault = myOff.count(d) == 0;
                    }
                }
            }
        }
    }
}

// Compares all 2 * 41 * 41 cells in both directions: a listed cell that is empty fails, and so
// does a filled cell that no row lists. The last check fixes the memory layout: 1681 is 41 * 41,
// one whole dialect, then come 24 rows of 41 and column 12.
TEST(ConvTableTest, EveryCellAsListed)
{
    // Static storage starts with every cell absent, as expand requires.
    static Table expected;
    expand(expected);
    int filled = 0;
    for (int m = 0; m < 2; m++) {
        for (int s = 0; s < 41; s++) {
            for (int d = 0; d < 41; d++) {
                const TypeConverter* cell = gTypeConvs[m][s][d];
                const Expected& e = expected[m][s][d];
                // Stops at the first difference in presence. Past this line a null cell is also
                // one the list leaves out, so skipping it hides nothing.
                ASSERT_EQ(cell != nullptr, e.present) << "mode " << m << " " << s << " -> " << d;
                if (cell == nullptr) {
                    continue;
                }
                filled++;
                EXPECT_EQ(cell->castDefault != 0, e.castDefault) << "mode " << m << " " << s << " -> " << d;
                // A cell needs both forms: one works on Variant values, the other on stored bytes.
                EXPECT_NE(cell->varConv, nullptr);
                EXPECT_NE(cell->byteConv, nullptr);
            }
        }
    }
    // Two empty tables would agree on every cell, so at least one filled cell must have been seen.
    EXPECT_GT(filled, 0);
    // The flat index the other tables share.
    EXPECT_EQ(&gTypeConvs[1][DTYPE_CHAR][DTYPE_NUMBER], &gTypeConvs[0][0][0] + 1681 + 24 * 41 + 12);
}

// Compares the addresses of the cells, not their behaviour. The check goes one way: a pair whose
// dialects differ but which is missing from myOwn is not reported.
TEST(ConvTableTest, OwnProceduresOfTheMySqlDialect)
{
    // Where the MySQL dialect has procedures of its own, its cell is not the native one.
    static Table expected;
    expand(expected);
    for (const Row& row : kRows) {
        for (int s : parse(row.sources)) {
            for (int d : parse(row.myOwn)) {
                EXPECT_NE(gTypeConvs[1][s][d], gTypeConvs[0][s][d]) << s << " -> " << d;
            }
        }
    }
}

// Pins a few cells to the exact converter objects, which the list above cannot do: it knows only
// presence and flags.
TEST(ConvTableTest, BuiltCells)
{
    // Both dialects point to the same object for this pair, the opposite of the myOwn pairs.
    EXPECT_EQ(gTypeConvs[0][DTYPE_INTEGER][DTYPE_BIGINT], &gConverterInt32Int64);
    EXPECT_EQ(gTypeConvs[1][DTYPE_INTEGER][DTYPE_BIGINT], &gConverterInt32Int64);
    EXPECT_EQ(gTypeConvs[0][DTYPE_DATE][DTYPE_TIMESTAMP], &gConverterDateTimestamp);
    // The character sources share one cell; a NUMERIC_FLOAT target uses the NUMBER one.
    for (int m = 0; m < 2; m++) {
        for (int s : {DTYPE_CHAR, DTYPE_VARCHAR}) {
            EXPECT_EQ(gTypeConvs[m][s][DTYPE_NUMBER], &gConverterStringNumber);
            EXPECT_EQ(gTypeConvs[m][s][DTYPE_NUMERIC_FLOAT], &gConverterStringNumber);
        }
    }
}

// Every cell of both dialects runs a converter of its own: on a plain value of its source, neither
// form answers that the conversion between the two types is not built. (LOB, JSON, XML and
// composite sources need a host's objects and are covered by their own tests.)
TEST(ConvTableTest, NoCellOfEitherDialectIsPending)
{
    // Sample values as text, in the form convcells::make reads for each source id. A source
    // missing here is built by hand further down or skipped.
    const std::map<int, const char*> samples = {
        {DTYPE_BOOL, "1"},      {DTYPE_TINYINT, "7"},    {DTYPE_SMALLINT, "7"},    {DTYPE_INTEGER, "7"},
        {DTYPE_BIGINT, "7"},    {DTYPE_UTINYINT, "7"},   {DTYPE_USMALLINT, "7"},   {DTYPE_UINTEGER, "7"},
        {DTYPE_UBIGINT, "7"},   {DTYPE_FLOAT, "7"},      {DTYPE_DOUBLE, "7"},      {DTYPE_NUMBER, "7"},
        {DTYPE_NUMERIC_FLOAT, "7"}, {DTYPE_BIT, "07"},   {DTYPE_DATE, "2024-03-05 00:00:00"},
        {DTYPE_SHORTTIME, "10:20:30"}, {DTYPE_TIMESTAMP, "2024-03-05 10:20:30"},
        {DTYPE_TIMESTAMP_LTZ, "2024-03-05 10:20:30"}, {DTYPE_TIMESTAMP_TZ, "2024-03-05 10:20:30 60"},
        {DTYPE_YM_INTERVAL, "14"}, {DTYPE_DS_INTERVAL, "3600000000"},
    };
    // These buffers stand outside the loops because a source value may point into them, as
    // vBytes.data does with raw, while every target is tried.
    char text[] = "7";
    char16_t ntext[] = u"7";
    CodUint8 raw[] = {0x07};
    // Looks for the two fixed parts of the message, since the type names between them vary. Other
    // errors do not count: a "7" refused as a DATE still proves that a converter ran.
    auto pending = [](const std::string& message) {
        return message.find("conversion from ") != std::string::npos &&
               message.find("has not been implemented yet") != std::string::npos;
    };
    int run = 0;
    for (CodUint8 mode = 0; mode < 2; mode++) {
        // A new host for each dialect, so the second pass starts with nothing left from the first.
        vartest::VarTestHost host{65536, mode};
        for (int s = 0; s < __DTYPE_COUNT__; s++) {
            convcells::Source src;
            if (samples.count(s) != 0) {
                src = convcells::make(s, samples.at(s));
                if (s == DTYPE_BIT) {
                    src.v.vBits.data = reinterpret_cast<CodUint8*>(src.payload.data());  // the copy's bytes
                }
            } else if (s == DTYPE_CHAR || s == DTYPE_VARCHAR) {
                src.v.type = static_cast<CodUint8>(s);
                vartest::setText(&src.v, text, 1);
            } else if (s == DTYPE_NCHAR || s == DTYPE_NVARCHAR) {
                src.v.type = static_cast<CodUint8>(s);
                // The length is in bytes: one char16_t takes 2.
                vartest::setText(&src.v, reinterpret_cast<char*>(ntext), 2);
            } else if (s == DTYPE_RAW) {
                src.v.type = DTYPE_RAW;
                src.v.vBytes.data = raw;
                src.v.vBytes.size = 1;
            } else {
                continue;
            }
            for (int d = 0; d < __DTYPE_COUNT__; d++) {
                // Same-type pairs are left out because varConvert copies them without reaching a
                // cell.
                if (gTypeConvs[mode][s][d] == nullptr || s == d) {
                    continue;
                }
                SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " " << s << " -> " << d);
                // The value form and the stored form are separate procedures of a cell, so one may
                // be built while the other is not; both are tried.
                EXPECT_FALSE(pending(convcells::viaValue(host.env(), src.v, d)));
                EXPECT_FALSE(pending(convcells::viaStored(host.env(), src.v, d)));
                run++;
            }
        }
    }
    // Fails if the skips above left no pair to try.
    EXPECT_GT(run, 0);
}

// Checks the slots of gTypeApplyDesc for both dialects, then the lookup through varGetApplier. An
// empty slot and applyNoneDesc are different things in the table, though the lookup answers
// applyNoneDesc for an empty native slot.
TEST(ApplyTableTest, AppliersByTarget)
{
    struct Case {
        int type;
        // Expected content of slot [0][type]; nullptr means the slot is empty.
        ApplyDesc native;
        ApplyDesc mysql;
    } cases[] = {
        {DTYPE_BOOL, applyNoneDesc, nullptr},
        {DTYPE_TINYINT, applyNoneDesc, nullptr},
        {DTYPE_SMALLINT, applyNoneDesc, nullptr},
        {DTYPE_INTEGER, applyNoneDesc, nullptr},
        {DTYPE_BIGINT, applyNoneDesc, nullptr},
        {DTYPE_FLOAT, applyNoneDesc, nullptr},
        {DTYPE_DOUBLE, applyNoneDesc, nullptr},
        {DTYPE_DATE, applyNoneDesc, nullptr},
        {DTYPE_SHORTTIME, applyNoneDesc, applyMyShortTimeDesc},
        {DTYPE_NUMBER, applyNumberDesc, applyMyNumberDesc},
        {DTYPE_TIMESTAMP, nullptr, applyMyTimestampDesc},
        {DTYPE_YM_INTERVAL, applyYMIntervalDesc, nullptr},
        {DTYPE_DS_INTERVAL, applyDSIntervalDesc, nullptr},
        {DTYPE_CHAR, applyCharDesc, nullptr},
        {DTYPE_NCHAR, applyNCharDesc, nullptr},
        {DTYPE_VARCHAR, applyVarCharDesc, nullptr},
        {DTYPE_NVARCHAR, applyNVarCharDesc, nullptr},
        {DTYPE_RAW, applyRawDesc, applyMyRawDesc},
        {DTYPE_BIT, applyBitDesc, nullptr},
        {DTYPE_NUMERIC_FLOAT, applyNumericFloatDesc, nullptr},
    };
    std::set<int> listed;
    for (const Case& c : cases) {
        // Remembered so that the loop after this one can demand empty slots for every other id.
        listed.insert(c.type);
        EXPECT_EQ(gTypeApplyDesc[0][c.type], c.native) << c.type;
        EXPECT_EQ(gTypeApplyDesc[1][c.type], c.mysql) << c.type;
    }
    for (int t = 0; t < 41; t++) {
        if (listed.count(t) == 0) {
            EXPECT_EQ(gTypeApplyDesc[0][t], nullptr) << t;
            EXPECT_EQ(gTypeApplyDesc[1][t], nullptr) << t;
            EXPECT_EQ(varGetApplier(static_cast<DataType>(t)), applyNoneDesc) << t;
        }
    }
    EXPECT_EQ(varGetApplier(DTYPE_CHAR), applyCharDesc);
    // The MySQL slot for TIMESTAMP holds applyMyTimestampDesc, yet the lookup, which takes no
    // dialect, answers from the empty native slot.
    EXPECT_EQ(varGetApplier(DTYPE_TIMESTAMP), applyNoneDesc);
    // 41 is the first id past the table. It gives nullptr rather than applyNoneDesc, so a caller
    // can tell a bad id from a type with nothing to apply.
    EXPECT_EQ(varGetApplier(static_cast<DataType>(41)), nullptr);
}

}  // namespace
