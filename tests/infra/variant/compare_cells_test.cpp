// The ordering and equality tables hold exactly the cells of the listed rows: the lists below are
// written out from the rows of the native dialect and the second dialect's changes to them, and
// both tables must match them cell for cell.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "variant/var_compare.h"
#include "variant/var_equal.h"

namespace {

// Expands short word lists into sets of (left type, right type) pairs and holds the ordering and
// equality tables against them. parse turns one list of names into type numbers, nativeCells
// crosses the two lists of each row, and mySqlCells derives the second dialect from that result by
// dropping some types and adding mirrored pairs. The tests then check the lists by count and
// symmetry, walk the whole square of type numbers in both dialects, and pin the flat layout of the
// ordering table.
const std::map<std::string, unsigned>& typeIds()
{
    static const std::map<std::string, unsigned> ids = {
        {"BOOL", DTYPE_BOOL}, {"TINYINT", DTYPE_TINYINT}, {"SMALLINT", DTYPE_SMALLINT},
        {"INTEGER", DTYPE_INTEGER}, {"BIGINT", DTYPE_BIGINT}, {"UTINYINT", DTYPE_UTINYINT},
        {"USMALLINT", DTYPE_USMALLINT}, {"UINTEGER", DTYPE_UINTEGER}, {"UBIGINT", DTYPE_UBIGINT},
        {"FLOAT", DTYPE_FLOAT}, {"DOUBLE", DTYPE_DOUBLE}, {"NUMBER", DTYPE_NUMBER}, {"DATE", DTYPE_DATE},
        {"SHORTTIME", DTYPE_SHORTTIME}, {"TIMESTAMP", DTYPE_TIMESTAMP}, {"TIMESTAMP_LTZ", DTYPE_TIMESTAMP_LTZ},
        {"TIMESTAMP_TZ", DTYPE_TIMESTAMP_TZ}, {"YM_INTERVAL", DTYPE_YM_INTERVAL},
        {"DS_INTERVAL", DTYPE_DS_INTERVAL}, {"CHAR", DTYPE_CHAR}, {"NCHAR", DTYPE_NCHAR},
        {"VARCHAR", DTYPE_VARCHAR}, {"NVARCHAR", DTYPE_NVARCHAR}, {"RAW", DTYPE_RAW}, {"BIT", DTYPE_BIT},
        {"ROWID", DTYPE_ROWID}, {"UDT_OBJECT", DTYPE_UDT_OBJECT}, {"UDT_ARRAY", DTYPE_UDT_ARRAY},
        {"UDT_TABLE", DTYPE_UDT_TABLE}, {"NUMERIC_FLOAT", DTYPE_NUMERIC_FLOAT},
    };
    return ids;
}

// "INT8" stands for the eight integer types, "UINT4" for the four unsigned ones.
std::set<unsigned> parse(const std::string& words)
{
    std::set<unsigned> out;
    std::istringstream in(words);
    std::string w;
    while (in >> w) {
        if (w == "INT8") {
            // Relies on the eight integer types having consecutive numbers, the four signed before
            // the four unsigned; a type numbered in between would slip into the rows.
            for (unsigned t = DTYPE_TINYINT; t <= DTYPE_UBIGINT; t++) {
                out.insert(t);
            }
        } else if (w == "UINT4") {
            for (unsigned t = DTYPE_UTINYINT; t <= DTYPE_UBIGINT; t++) {
                out.insert(t);
            }
        } else {
            // A misspelt word is reported here by name, and at() then throws, so a typing error
            // cannot quietly shrink the expected set.
            EXPECT_TRUE(typeIds().count(w) == 1) << w;
            out.insert(typeIds().at(w));
        }
    }
    return out;
}

using Cells = std::set<std::pair<unsigned, unsigned>>;

// Left types | right types, as the native rows read.
const char* const kNativeRows[][2] = {
    {"BOOL", "BOOL INT8 CHAR NCHAR VARCHAR NVARCHAR BIT"},
    {"TINYINT SMALLINT INTEGER BIGINT", "BOOL INT8 FLOAT DOUBLE NUMBER CHAR NCHAR VARCHAR NVARCHAR BIT NUMERIC_FLOAT"},
    {"UINT4", "BOOL INT8 FLOAT DOUBLE NUMBER TIMESTAMP CHAR VARCHAR BIT"},
    {"FLOAT DOUBLE", "INT8 FLOAT DOUBLE NUMBER CHAR NCHAR VARCHAR NVARCHAR NUMERIC_FLOAT"},
    {"NUMBER", "INT8 FLOAT DOUBLE NUMBER CHAR NCHAR VARCHAR NVARCHAR BIT NUMERIC_FLOAT"},
    {"NUMERIC_FLOAT",
     "TINYINT SMALLINT INTEGER BIGINT FLOAT DOUBLE NUMBER CHAR NCHAR VARCHAR NVARCHAR BIT NUMERIC_FLOAT"},
    {"DATE", "DATE TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ CHAR NCHAR VARCHAR NVARCHAR"},
    {"SHORTTIME", "SHORTTIME DS_INTERVAL CHAR NCHAR VARCHAR NVARCHAR"},
    {"TIMESTAMP", "UINT4 DATE TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ CHAR NCHAR VARCHAR NVARCHAR"},
    {"TIMESTAMP_LTZ TIMESTAMP_TZ", "DATE TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ CHAR NCHAR VARCHAR NVARCHAR"},
    {"YM_INTERVAL", "YM_INTERVAL CHAR NCHAR VARCHAR NVARCHAR"},
    {"DS_INTERVAL", "SHORTTIME DS_INTERVAL CHAR NCHAR VARCHAR NVARCHAR"},
    {"CHAR VARCHAR",
     "BOOL INT8 FLOAT DOUBLE NUMBER DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ TIMESTAMP_TZ YM_INTERVAL DS_INTERVAL "
     "CHAR NCHAR VARCHAR NVARCHAR RAW BIT ROWID NUMERIC_FLOAT"},
    {"NCHAR NVARCHAR",
     "BOOL TINYINT SMALLINT INTEGER BIGINT FLOAT DOUBLE NUMBER DATE SHORTTIME TIMESTAMP TIMESTAMP_LTZ "
     "TIMESTAMP_TZ YM_INTERVAL DS_INTERVAL CHAR NCHAR VARCHAR NVARCHAR RAW BIT ROWID NUMERIC_FLOAT"},
    {"RAW ROWID", "CHAR NCHAR VARCHAR NVARCHAR RAW ROWID"},
    {"BIT", "BOOL INT8 NUMBER CHAR NCHAR VARCHAR NVARCHAR BIT NUMERIC_FLOAT"},
    {"UDT_OBJECT", "UDT_OBJECT"},
    {"UDT_ARRAY UDT_TABLE", "UDT_ARRAY UDT_TABLE"},
};

// Cells the second dialect adds, with their mirrors.
const char* const kMySqlAdded[][2] = {
    {"INT8", "DATE SHORTTIME"},
    {"TINYINT SMALLINT INTEGER BIGINT", "TIMESTAMP"},
    {"FLOAT DOUBLE NUMBER", "DATE TIMESTAMP"},
    {"DATE", "SHORTTIME"},
    {"BIT", "DATE"},
};

Cells nativeCells()
{
    // Crosses left and right words row by row: "RAW ROWID" against its six right types gives 2 * 6
    // = 12 cells. A pair named twice would count once, since the cells form a set.
    Cells cells;
    for (const auto& row : kNativeRows) {
        for (unsigned l : parse(row[0])) {
            for (unsigned r : parse(row[1])) {
                cells.insert({l, r});
            }
        }
    }
    return cells;
}

Cells mySqlCells()
{
    const std::set<unsigned> dropped = parse("TIMESTAMP_LTZ TIMESTAMP_TZ NUMERIC_FLOAT");
    Cells cells;
    // A native cell goes when either side is a dropped type, so its mirror goes too and the
    // remainder stays symmetric.
    for (const auto& c : nativeCells()) {
        if (dropped.count(c.first) == 0 && dropped.count(c.second) == 0) {
            cells.insert(c);
        }
    }
    for (const auto& row : kMySqlAdded) {
        for (unsigned l : parse(row[0])) {
            for (unsigned r : parse(row[1])) {
                // The added rows name one direction, so both are entered: DATE with SHORTTIME
                // becomes two cells.
                cells.insert({l, r});
                cells.insert({r, l});
            }
        }
    }
    return cells;
}

TEST(CompareCellsTest, ListsAreSymmetricWithTheStatedCounts)
{
    const Cells native = nativeCells();
    const Cells mysql = mySqlCells();
    // The second count follows from the first: 25 cells with NUMERIC_FLOAT on a side and 28 with a
    // zoned type go, and 56 come in, so 398 - 53 + 56 = 401. A change to a row must be followed
    // here.
    EXPECT_EQ(native.size(), 398u);
    EXPECT_EQ(mysql.size(), 401u);
    // The native rows spell out both directions by hand, so a forgotten mirror shows up here. The
    // second dialect's list needs no such loop, being built from this one by symmetric steps.
    for (const auto& c : native) {
        EXPECT_EQ(native.count({c.second, c.first}), 1u) << c.first << "," << c.second;
    }
}

TEST(CompareCellsTest, TablesHoldExactlyTheListedCells)
{
    // The position in this array is the dialect index of the tables: 0 native, 1 second dialect.
    const Cells lists[2] = {nativeCells(), mySqlCells()};
    for (unsigned m = 0; m < 2; m++) {
        // Covers type numbers that appear in no row as well, so a procedure set for an unlisted
        // type fails just as a missing one does.
        for (unsigned l = 0; l < __DTYPE_COUNT__; l++) {
            for (unsigned r = 0; r < __DTYPE_COUNT__; r++) {
                const bool listed = lists[m].count({l, r}) == 1;
                EXPECT_EQ(gCompProcs[m][l][r] != nullptr, listed) << "ordering " << m << ":" << l << "," << r;
                EXPECT_EQ(gEqualProcs[m][l][r] != nullptr, listed) << "equality " << m << ":" << l << "," << r;
                // The lookup functions must return the table's own entry, a null one included for
                // a refused pair.
                EXPECT_EQ(varGetCompareProc(static_cast<CompatMode>(m), static_cast<DataType>(l),
                                            static_cast<DataType>(r)),
                          gCompProcs[m][l][r]);
                EXPECT_EQ(varGetEqualProc(static_cast<CodUint8>(m), static_cast<DataType>(l),
                                          static_cast<DataType>(r)),
                          gEqualProcs[m][l][r]);
            }
        }
    }
}

// Fixes the layout for code that indexes the table as one run of pointers: dialect * 1681 + left *
// 41 + right, where 1681 is 41 * 41. Adding a type changes both factors.
TEST(CompareCellsTest, FlatIndexOfTheExportedTables)
{
    const CompareProc* flat = &gCompProcs[0][0][0];
    EXPECT_EQ(flat[1 * 1681 + DTYPE_DATE * 41 + DTYPE_INTEGER], gCompProcs[1][DTYPE_DATE][DTYPE_INTEGER]);
    EXPECT_NE(flat[1 * 1681 + DTYPE_DATE * 41 + DTYPE_INTEGER], nullptr);
    // DATE against INTEGER is a pair the second dialect adds, so the same offset without the 1681
    // step must hit an empty native cell. That tells the two dialect blocks apart.
    EXPECT_EQ(flat[0 * 1681 + DTYPE_DATE * 41 + DTYPE_INTEGER], nullptr);
}

}  // namespace
