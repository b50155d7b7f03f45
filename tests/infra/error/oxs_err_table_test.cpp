// The server and SQL error table: its rows, their order, registration and lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "infra/error/err_table_fixture.h"
#include "error/oxi_oxs_errors.h"

namespace {

// The rows as generated from the definition table, read through the same X-macro file.
std::vector<Row> generatedRows()
{
    // Row owns strings, while Lit holds pointers to literals. The rows can therefore expand into
    // one static array, from which the loop below builds the Row objects.
    struct Lit {
        CodUint32 code;
        CodUint32 enumValue;
        const char* name;
        const char* fmt;
    };
    // The row file uses three macro names. The two extra ones are mapped to COD_ERR_ROW, so each
    // entry yields a plain row at its own place, and the order here is the table's order.
    static const Lit kRows[] = {
#define COD_ERR_ROW(code, name, fmt) {code, static_cast<CodUint32>(name), #name, fmt},
#define COD_ERR_ROW_AGAIN COD_ERR_ROW
#define COD_ERR_ROW_QAC COD_ERR_ROW
#include "error/oxi_oxs_err_rows.h"
#undef COD_ERR_ROW
#undef COD_ERR_ROW_AGAIN
#undef COD_ERR_ROW_QAC
    };
    std::vector<Row> rows;
    for (const Lit& r : kRows) {
        rows.push_back(Row{r.code, r.enumValue, r.name, r.fmt});
    }
    return rows;
}

// Pointers into the constant table, in table order; the rows themselves are not copied, so a
// pointer stays valid after the vector is gone.
std::vector<const CodErrDef*> tableRows()
{
    std::vector<const CodErrDef*> rows;
    for (CodUint32 i = 0; i < oxiGetErrCount(); i++) {
        rows.push_back(oxiGetErrDef(i));
    }
    return rows;
}

// Returns the first match or null. For a code that stands twice this makes no difference, because
// the doubled rows are identical.
const CodErrDef* findRow(CodUint32 code)
{
    for (const CodErrDef* def : tableRows()) {
        if (def->code == code) {
            return def;
        }
    }
    return nullptr;
}

// Length of the printf conversion at fmt[at] ('%', flags, width, precision, length, letter); 0 if bad.
size_t conversionLength(const std::string& fmt, size_t at)
{
    // Parsing starts behind the percent sign. For "%ld" there are no flags or digits, then l and d
    // are taken, and the result is 3; "%%" gives 2.
    size_t i = at + 1;
    auto skip = [&](const char* set) {
        while (i < fmt.size() && std::strchr(set, fmt[i]) != nullptr) {
            i++;
        }
    };
    // Width and precision are accepted as digits. A star is in neither set, so a format that takes
    // its width from an argument counts as bad.
    skip("-+ #0");
    skip("0123456789");
    if (i < fmt.size() && fmt[i] == '.') {
        i++;
        skip("0123456789");
    }
    // The two-letter lengths come first. If "h" were tried before "hh", "%hhd" would lose one h
    // and then fail on the other.
    for (const char* len : {"hh", "ll", "h", "l", "z", "j", "t", "L"}) {
        if (fmt.compare(i, std::strlen(len), len) == 0) {
            i += std::strlen(len);
            break;
        }
    }
    // A percent sign at the very end of the format has no letter left to read and falls through to
    // 0.
    if (i < fmt.size() && std::strchr("diouxXeEfgGcsp%", fmt[i]) != nullptr) {
        return i + 1 - at;
    }
    return 0;
}

std::string prefixOf(const std::string& name)
{
    // The closing underscore keeps similar groups apart: ERR_BAK_ does not match a name that
    // starts with ERR_BAKARCH_, so the order of this list does not affect the result.
    static const char* const kPrefixes[] = {"ERR_BAKARCH_", "ERR_DISKCACHE_", "ERR_DATASET_", "ERR_MYSQL_", "ERR_COAST_",
                                            "ERR_QSPI_", "ERR_DSTB_", "ERR_RMAN_", "ERR_BAK_", "ERR_OXK_",
                                            "ERR_VLD_", "ERR_SWF_", "ERR_CRL_", "ERR_SWD_", "ERR_SPF_",
                                            "ERR_OXS_", "ERR_DPH_", "ERR_OXL_", "ERR_AXC_", "ERR_QFS_",
                                            "ERR_QCS_", "ERR_QXT_", "ERR_QAC_", "ERR_RES_", "ERR_HA_",
                                            "ERR_PL_", "ERR_RT_"};
    for (const char* p : kPrefixes) {
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // test for a prefix.
        if (name.rfind(p, 0) == 0) {
            return p;
        }
    }
    // The empty string means that no group is known for the name; GroupsHaveTheirRowCounts fails
    // on it.
    return "";
}

// A suite of its own on the shared fixture, so the registered list is empty before and after each
// test here as well.
class OxsErrTableTest : public RegisteredListTest {};

TEST_F(OxsErrTableTest, TableMatchesItsRowsAndEnumerators)
{
    std::vector<Row> rows = generatedRows();
    // The literal count is asserted on both sides, so a row lost from the row file is noticed even
    // though the table and the expected rows would still agree.
    ASSERT_EQ(oxiGetErrCount(), 2095u);
    ASSERT_EQ(rows.size(), 2095u);
    for (CodUint32 i = 0; i < rows.size(); i++) {
        const CodErrDef* def = oxiGetErrDef(i);
        ASSERT_NE(def, nullptr);
        // The lookup goes by index and returns the address inside the table, not a copy.
        EXPECT_EQ(def, &gOXSErrDef[i]);
        EXPECT_EQ(def->code, rows[i].code) << rows[i].name;
        EXPECT_EQ(rows[i].enumValue, rows[i].code) << rows[i].name;  // name and number agree
        EXPECT_EQ(def->name, rows[i].name);
        EXPECT_EQ(def->fmt, rows[i].fmt);
    }
    // The first index past the end and the largest unsigned value must both give null.
    EXPECT_EQ(oxiGetErrDef(2095), nullptr);
    EXPECT_EQ(oxiGetErrDef(0xFFFFFFFFu), nullptr);
    // The first row, the one that opens the second stretch, and the last.
    EXPECT_STREQ(oxiGetErrDef(0)->name, "ERR_DSTB_INVALID_SESSION");
    // The 128 ERR_DSTB_ rows fill indexes 0 to 127, so index 128 opens the next stretch.
    EXPECT_EQ(oxiGetErrDef(128)->code, 6511u);
    EXPECT_STREQ(oxiGetErrDef(128)->name, "ERR_RT_OX_ALLOC_ERROR");
    EXPECT_EQ(oxiGetErrDef(2094)->code, 2817u);
    // The enumerators that the infrastructure raised before the table stood keep their values.
    EXPECT_EQ(ERR_OXK_INVALID_FILE, 2005);
    EXPECT_EQ(ERR_OXS_LEXER_STACK_OVERFLOW, 4101);
    EXPECT_EQ(ERR_OXS_LEXER_MISSING_DOUBLE_QUOTE, 4129);
    EXPECT_EQ(ERR_OXL_SQLLDR_CSV_COL_ENCLOSURE_TERMINATOR_SAME, 4899);
    EXPECT_EQ(ERR_QFS_DISK_GET_SIZE, 5559);
    EXPECT_EQ(ERR_RES_WAIT_TIMEOUT, 8418);
    EXPECT_EQ(ERR_DATASET_COl_NOT_NULLABLE, 3208);  // the name keeps its lower-case letter
}

TEST_F(OxsErrTableTest, GroupsHaveTheirRowCounts)
{
    // These counts add up to the 2095 rows of the table. They count rows and not codes, so a code
    // that stands twice counts twice.
    const std::map<std::string, CodUint32> want = {
        {"ERR_DSTB_", 128}, {"ERR_OXK_", 587},   {"ERR_HA_", 80},    {"ERR_BAK_", 64},   {"ERR_BAKARCH_", 10},
        {"ERR_RMAN_", 6},   {"ERR_VLD_", 12},    {"ERR_DATASET_", 23}, {"ERR_SWF_", 7},  {"ERR_COAST_", 11},
        {"ERR_DISKCACHE_", 4}, {"ERR_CRL_", 3},  {"ERR_SWD_", 1},    {"ERR_SPF_", 18},   {"ERR_OXS_", 441},
        {"ERR_DPH_", 6},    {"ERR_OXL_", 104},   {"ERR_QAC_", 77},   {"ERR_PL_", 276},   {"ERR_AXC_", 35},
        {"ERR_QFS_", 84},   {"ERR_QCS_", 50},    {"ERR_RT_", 1},     {"ERR_QSPI_", 3},   {"ERR_QXT_", 35},
        {"ERR_RES_", 20},   {"ERR_MYSQL_", 9},
    };
    std::map<std::string, CodUint32> have;
    for (const CodErrDef* def : tableRows()) {
        std::string prefix = prefixOf(def->name);
        // Stops at a name of no known group, which would otherwise be counted under an empty key.
        ASSERT_FALSE(prefix.empty()) << def->name;
        have[prefix]++;
    }
    // Comparing whole maps also catches a group that is missing or one that is not expected.
    EXPECT_EQ(have, want);
}

// Rows follow the stretches in order, each in code order; a code inside several stretches of its
// group stands in the narrowest, and the few codes outside all of them beside the nearest one.
TEST_F(OxsErrTableTest, RowsFollowTheStretches)
{
    // A range of codes, both ends included, that one group fills in one piece of the table.
    struct Stretch {
        const char* prefix;
        CodUint32 first;
        CodUint32 last;
    };
    // Listed in table order and not in code order, since run i is compared with stretch i below.
    // Ranges may overlap: 2001 to 2843 of ERR_OXK_ also covers its 2652 to 2773 and 2802 to 2817.
    const Stretch stretches[] = {
        {"ERR_DSTB_", 1200, 1755},  {"ERR_RT_", 6511, 6511},      {"ERR_PL_", 6801, 6925},
        {"ERR_QSPI_", 7201, 7203},  {"ERR_QXT_", 7301, 7335},     {"ERR_OXK_", 2001, 2843},
        {"ERR_HA_", 2401, 2490},    {"ERR_BAK_", 2501, 2535},     {"ERR_BAKARCH_", 2539, 2548},
        {"ERR_BAK_", 2549, 2562},   {"ERR_RMAN_", 2570, 2575},    {"ERR_BAK_", 2576, 2607},
        {"ERR_OXK_", 2652, 2773},   {"ERR_VLD_", 3001, 3016},     {"ERR_DATASET_", 3201, 3224},
        {"ERR_SWF_", 3237, 3249},   {"ERR_COAST_", 3402, 3421},   {"ERR_DISKCACHE_", 3451, 3454},
        {"ERR_CRL_", 3504, 3508},   {"ERR_SWD_", 3601, 3601},     {"ERR_SPF_", 3703, 3732},
        {"ERR_OXS_", 4001, 4129},   {"ERR_DPH_", 4151, 4156},     {"ERR_OXS_", 4201, 4840},
        {"ERR_OXK_", 4841, 4841},   {"ERR_QAC_", 4842, 4842},     {"ERR_OXS_", 4843, 4846},
        {"ERR_OXK_", 4847, 4847},   {"ERR_OXS_", 4301, 4498},     {"ERR_OXL_", 4501, 4612},
        {"ERR_OXS_", 4801, 4848},   {"ERR_OXL_", 4851, 4898},     {"ERR_OXS_", 4901, 4943},
        {"ERR_OXL_", 4951, 4971},   {"ERR_PL_", 5201, 6822},      {"ERR_AXC_", 5401, 5453},
        {"ERR_QFS_", 5501, 5592},   {"ERR_QCS_", 5701, 5766},     {"ERR_OXS_", 6001, 6028},
        {"ERR_OXK_", 2307, 2309},   {"ERR_QAC_", 8001, 8077},     {"ERR_RES_", 8401, 8420},
        {"ERR_MYSQL_", 9401, 9409}, {"ERR_OXK_", 2802, 2817},
    };
    constexpr size_t kStretches = sizeof(stretches) / sizeof(stretches[0]);
    // Codes of a group that no stretch of it holds.
    const std::set<CodUint32> outside = {2536, 2537, 2538, 4849, 4899, 4944, 4945, 4946, 4947, 4948};

    // Cut the table into runs: a new run where the group changes or the code falls.
    std::vector<std::vector<const CodErrDef*>> runs;
    std::string prevPrefix;
    CodUint32 prevCode = 0;
    for (const CodErrDef* def : tableRows()) {
        std::string prefix = prefixOf(def->name);
        // The comparison is strict, so the two rows of a doubled code stay in one run.
        // Neighbouring stretches belong to different groups, so a code that falls inside a stretch
        // opens a surplus run and the count below no longer fits.
        if (runs.empty() || prefix != prevPrefix || def->code < prevCode) {
            runs.emplace_back();
        }
        runs.back().push_back(def);
        prevPrefix = prefix;
        prevCode = def->code;
    }
    // Must hold before runs and stretches are paired by index, and before runs 7 and 31 are read
    // at the end.
    ASSERT_EQ(runs.size(), kStretches);
    for (size_t i = 0; i < kStretches; i++) {
        const Stretch& s = stretches[i];
        for (const CodErrDef* def : runs[i]) {
            EXPECT_EQ(prefixOf(def->name), s.prefix) << def->name;
            if (outside.count(def->code) != 0) {
                // Beside the nearest stretch of its group: just past its end.
                EXPECT_GT(def->code, s.last) << def->name;
                // The distance is measured from the stretch's last code: 2538 is 3 past 2535, and
                // 4948 is 5 past 4943, which is the farthest.
                EXPECT_LE(def->code - s.last, 5u) << def->name;
                continue;
            }
            // For codes that are not in the outside set, both ends of the stretch are binding.
            EXPECT_GE(def->code, s.first) << def->name;
            EXPECT_LE(def->code, s.last) << def->name;
            for (size_t j = 0; j < kStretches; j++) {
                const Stretch& o = stretches[j];
                // Looks for another stretch of the same group that also holds this code; such a
                // stretch must be wider than the current one. Code 2671 lies in 2001 to 2843 and
                // in 2652 to 2773, so it has to stand in the second, whose span is 121 against
                // 842. The prefixes are C strings, hence strcmp.
                if (j != i && std::strcmp(o.prefix, s.prefix) == 0 && o.first <= def->code && def->code <= o.last) {
                    EXPECT_GT(o.last - o.first, s.last - s.first) << def->name << " belongs to a narrower stretch";
                }
            }
        }
    }
    // Confirms where the outside codes ended up: 2538 closes the run of the stretch that ends at
    // 2535, and 4899 the one that ends at 4898.
    EXPECT_EQ(runs[7].back()->code, 2538u);   // behind 2501 to 2535
    EXPECT_EQ(runs[31].back()->code, 4899u);  // behind 4851 to 4898
}

TEST_F(OxsErrTableTest, ThreeCodesStandTwiceAndNamesAreUnique)
{
    std::map<CodUint32, CodUint32> codeCount;
    std::map<std::string, CodUint32> nameCount;
    std::vector<const CodErrDef*> rows = tableRows();
    for (size_t i = 0; i < rows.size(); i++) {
        codeCount[rows[i]->code]++;
        nameCount[rows[i]->name]++;
        // Compares neighbours only, which is enough for doubled rows that stand together.
        if (i > 0 && rows[i]->code == rows[i - 1]->code) {
            // The doubled rows stand together and are identical.
            EXPECT_STREQ(rows[i]->name, rows[i - 1]->name);
            EXPECT_STREQ(rows[i]->fmt, rows[i - 1]->fmt);
        }
    }
    std::vector<CodUint32> doubled;
    for (const auto& [code, n] : codeCount) {
        EXPECT_LE(n, 2u) << code;
        if (n == 2) {
            doubled.push_back(code);
        }
    }
    // The map is walked in ascending order, so the doubled codes come out sorted and can be
    // compared with a fixed list.
    EXPECT_EQ(doubled, (std::vector<CodUint32>{2397, 2535, 2671}));
    // A code that stood twice under different names would add a name without adding a code.
    EXPECT_EQ(nameCount.size(), codeCount.size());  // one name per code
    // 2095 rows less the three repeats.
    EXPECT_EQ(codeCount.size(), 2092u);
}

TEST_F(OxsErrTableTest, TellingRows)
{
    struct Case {
        CodUint32 code;
        const char* name;
        const char* fmt;
    };
    // The expected names and texts are written out here. TableMatchesItsRowsAndEnumerators takes
    // its expectation from the row file, so a wrong text in that file would pass there but not
    // here.
    const Case cases[] = {
        {1200, "ERR_DSTB_INVALID_SESSION", "node: %u-%u failed to get session: %u"},
        {2001, "ERR_OXK_CREATE_DATABASE", "failed to create database, reason: %s"},
        {2059, "ERR_OXK_DBVERSION_INCOMPATIBLE",
         "control file version %d.%d.%d is incompatible with ZorvelDB version %d.%d.%d"},
        {2239, "ERR_OXK_PASSWORD_EXPIRED", "the password has expired"},
        {2397, "ERR_OXK_INVALID_YMINTERVAL", "cannot specify this interval with existing high bounds"},
        {2401, "ERR_HA_DEMOTE_ON_STANDBY", "converting to standby cannot be executed on standby database"},
        {2501, "ERR_BAK_RUNNING", "the %s is already in progress"},
        {2535, "ERR_BAK_INCR_RST_FAILED", "database incremental restore does not completed"},
        {2671, "ERR_OXK_OUTLINE_IS_BUSY", "outline %s is busy, try later"},
        {3001, "ERR_VLD_OUT_COLUMN_NOT_FOUND", "output column of access constraint is missing"},
        {3201, "ERR_DATASET_OVERFLOW", "dataset is overflow, capacity %u, rows %u"},
        {3402, "ERR_COAST_HEAP_ALLOC_MEMORY", "cannot allocate %ld bytes from heap allocator"},
        {3451, "ERR_DISKCACHE_VER_INCOMPATIBLE", "diskcache version incompatible, metadata version %u, current version %u"},
        {3505, "ERR_CRL_CALLBACK_NOT_REGISTER",
         "LSC table \"%s\" accessor is not registered, please make sure external lib \"libzor_col_executor.so\" "
         "already dlopen"},
        {3601, "ERR_SWD_ITEM_NOT_FOUND", "meta item not found"},
        {3703, "ERR_SPF_SLICE_NOT_EXIST", "slice not found"},
        {4001, "ERR_OXS_SQLPOOL_BUF_TOO_SMALL", "sql pool buffer too small"},
        {4151, "ERR_DPH_TOO_MANY_CONNECTIONS", "remote instance too many connections"},
        {4213, "ERR_OXS_PARSER_EXPRESSION_EXPECTED", "expression expected"},
        {4501, "ERR_OXL_OPTMZ_TOO_MANY_MAT", "too many materialized area"},
        {5201, "ERR_PL_IMPCUR_INVALID", "invalid implicit cursor"},
        {5401, "ERR_AXC_CLUSTER_MODE", "cannot start %s database in %s mode"},
        {5501, "ERR_QFS_NOT_OPEN", "QFS instance is not OPEN"},
        {5701, "ERR_QCS_CONSOLE_COMMAND_ERROR", "invalid qcs command, reason: %s"},
        {6511, "ERR_RT_OX_ALLOC_ERROR", "failed to allocate %d bytes, %s is not enough"},
        {7201, "ERR_QSPI_INIT_FAILED", "failed to initialize plug-in library %s, reason:%s"},
        {7301, "ERR_QXT_TIMEOUT", "external module timeout, reason: %s"},
        {7320, "ERR_QXT_SERVER_RUN_ERROR", "failed to run qxt_server, error no: %d"},
        {8001, "ERR_QAC_UNKNOWN_HANDLE_TYPE", "failed to allocate handler, unknown type %u"},
        {8002, "ERR_QAC_FUNCTION_SEQUENCE", "function sequence error"},
        {8006, "ERR_QAC_CONNECTION_RESET", "connection is reset"},
        {8012, "ERR_QAC_DISCONNECTION", "connection has been disconnected"},
        {8074, "ERR_QAC_VERSION_MISMATCH", "tool version mismatch"},
        {8401, "ERR_RES_CGROUP_ROOT_DIR_LENGTH_TOO_LONG", "resource control root dir %s is too long"},
        {9401, "ERR_MYSQL_INVALID_AUTO_COLUMN_DEFINED",
         "there can be only one auto column and it must be defined as a key"},
    };
    for (const Case& c : cases) {
        const CodErrDef* def = findRow(c.code);
        // Asserted because the next two lines dereference the row.
        ASSERT_NE(def, nullptr) << c.code;
        EXPECT_STREQ(def->name, c.name);
        EXPECT_STREQ(def->fmt, c.fmt);
    }
}

// Formats that raise sites quote: the row carries them exactly.
TEST_F(OxsErrTableTest, QuotedFormats)
{
    struct Case {
        CodUint32 code;
        const char* fmt;
    };
    // Details such as the missing blank after the comma in 8041, or %lu against %u, are part of
    // the expected text. The conversions have to fit the arguments that a raise passes.
    const Case cases[] = {
        {2005, "invalid file: %s, the reason: %s"},
        {2140, "partition bound value '%s' is invalid, expected size not more than %u, actual size is %u"},
        {4102, "invalid symbol %c"},
        {4115, "\"%s\" expected but missing"},
        {4889, "infile %s exists illegal data and offset is %lu"},
        {4963, "%s is out of range"},
        {4964, "sender count %d exceeds max thread count %d(CPU_EXTEND_FACTOR:8, DEGREE_OF_PARALLELISM:%d)"},
        {4967, "invalid parameter: %s(Hint: %s)"},
        {4970, "%s"},
        {5526, "invalid QFS home: %s"},
        {6028, "failed to process event statement, [%s] is not a valid argument"},
        {7325, "invalid argument id: %d"},
        {8041, "invalid charset code,the value must be one of ASCII GBK UTF8 ISO88591 GB18030."},
        {8413, "session has reached the maximum memory usage limit, alloc type %s, alloc size %lu, mem limit %lu, "
               "session cur size %lu"},
        {9407, "Unknown collation: %s"},
        // Never raised: no message.
        {8003, ""},
        {8020, ""},
        {8036, ""},
    };
    for (const Case& c : cases) {
        const CodErrDef* def = findRow(c.code);
        ASSERT_NE(def, nullptr) << c.code;
        EXPECT_STREQ(def->fmt, c.fmt) << c.code;
    }
}

TEST_F(OxsErrTableTest, FormatsAreSoundPrintfFormats)
{
    CodUint32 empty = 0;
    for (const CodErrDef* def : tableRows()) {
        std::string fmt = def->fmt;
        // Counts the rows without a message, so that a text lost by accident shows up in the total
        // below.
        empty += fmt.empty() ? 1 : 0;
        // The search goes on behind the whole conversion. The second sign of "%%" is therefore not
        // taken for the start of a new one.
        for (size_t at = fmt.find('%'); at != std::string::npos; at = fmt.find('%', at)) {
            size_t length = conversionLength(fmt, at);
            // Besides reporting the bad format, the ASSERT ends the loop: with a length of 0 the
            // position would not move.
            ASSERT_NE(length, 0u) << def->code << " " << fmt;
            at += length;
        }
        // codGetErrorMsg puts a line break between the entries of a chain, so one inside a message
        // would look like the start of another entry.
        EXPECT_EQ(fmt.find('\n'), std::string::npos) << def->code;
    }
    EXPECT_EQ(empty, 3u);  // 8003, 8020, 8036
}

TEST_F(OxsErrTableTest, ClientInterfaceRowsAreThoseOfItsOwnTable)
{
    CodUint32 seen = 0;
    for (CodUint32 i = 0; i < codGetQacErrCount(); i++) {
        const CodErrDef& qac = gQacErrDef[i];
        // Matched by code and not by index, because the two tables place these rows differently.
        const CodErrDef* def = findRow(qac.code);
        ASSERT_NE(def, nullptr) << qac.code;
        EXPECT_STREQ(def->name, qac.name);
        EXPECT_STREQ(def->fmt, qac.fmt);
        seen++;
    }
    // Shows that the loop really ran over the client table. The band 8001 to 8077 has 77 numbers,
    // and 8038 is not used, which leaves 76.
    EXPECT_EQ(seen, 76u);
    EXPECT_EQ(findRow(8038), nullptr);
    // 4842 is a client interface name outside that band.
    EXPECT_STREQ(findRow(4842)->name, "ERR_QAC_ENCRYPT_OBJ");
    EXPECT_EQ(ERR_QAC_ENCRYPT_OBJ, 4842);
}

TEST_F(OxsErrTableTest, RegisteredRowsAreTheTableSorted)
{
    ASSERT_EQ(codRegErrModOXS(), 0);
    std::vector<CodErrDef> list = registered();
    ASSERT_EQ(list.size(), 2095u);
    std::vector<Row> rows = generatedRows();
    // The table is far from code order, with 6511 standing before 2001, so the expected rows are
    // sorted first. The stable sort keeps the two rows of a doubled code in table order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(list[i].code, rows[i].code);
        EXPECT_EQ(list[i].name, rows[i].name);
        EXPECT_EQ(list[i].fmt, rows[i].fmt);
    }
    // The ends of the sorted list are the lowest and the highest code, not the first and last rows
    // of the table, whose last row is 2817.
    EXPECT_EQ(list.front().code, 1200u);
    EXPECT_EQ(list.back().code, 9409u);
    // The doubled codes are there twice after sorting.
    for (CodUint32 code : {2397u, 2535u, 2671u}) {
        // Registration must not merge equal codes: each of these three keeps both of its rows.
        EXPECT_EQ(std::count_if(list.begin(), list.end(), [code](const CodErrDef& d) { return d.code == code; }), 2)
            << code;
    }
    // Rows are copied; names and formats stay in the constant table.
    const CodErrDef* first = oxiGetErrDef(0);
    auto it = std::find_if(list.begin(), list.end(), [](const CodErrDef& d) { return d.code == 1200; });
    // Asserted before the iterator is dereferenced.
    ASSERT_NE(it, list.end());
    // Both sides are pointers, so this compares addresses and not text. The list shares its
    // strings with the constant table.
    EXPECT_EQ(it->name, first->name);
    EXPECT_EQ(it->fmt, first->fmt);
}

TEST_F(OxsErrTableTest, RegistersBesideTheInfrastructureTable)
{
    ASSERT_EQ(codRegErrModCMM(), 0);
    ASSERT_EQ(codRegErrModOXS(), 0);
    std::vector<CodErrDef> list = registered();
    // Registering the second table adds to the list and leaves the first table's rows in it.
    ASSERT_EQ(list.size(), 238u + 2095u);
    // Checks the order over the whole list, not just within each table's share.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const CodErrDef& a, const CodErrDef& b) { return a.code < b.code; }));
    // Index 237 is the last of the 238 infrastructure rows, so the two tables meet between 237 and
    // 238 without mixing.
    EXPECT_EQ(list[237].code, 724u);  // the infrastructure codes all stand below the server's
    EXPECT_EQ(list[238].code, 1200u);
}

// A raise with a code of the table and its row's format gives the row's text.
TEST_F(OxsErrTableTest, RaisedMessageIsTheRowFilledIn)
{
    // The raise site passes the format itself; the test shows that the code and the text recorded
    // this way agree with the table's row.
    COD_RAISE(ERR_QXT_SERVER_RUN_ERROR, "failed to run qxt_server, error no: %d", 13);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(7320));
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to run qxt_server, error no: 13");
    // The recorded code leads back to its row, so a name can be found for an error after it was
    // raised.
    EXPECT_STREQ(findRow(codGetErrorCode())->name, "ERR_QXT_SERVER_RUN_ERROR");
}

}  // namespace
