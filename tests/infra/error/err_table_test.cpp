// The infrastructure error table, the registered list and the SQLSTATE mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "adr/oxi_fault.h"
#include "error/oxi_error_base.h"
#include "infra/error/err_table_fixture.h"

namespace {

// The rows as generated from the definition table, read through the same X-macro file.
std::vector<Row> generatedRows()
{
    // Each entry of the row file expands to one push_back, so the vector keeps the file's order.
    // The cast takes the enumerator's value and #name its spelling, which lets a test catch a row
    // whose number and enumerator disagree.
    std::vector<Row> rows;
#define COD_ERR_ROW(code, name, fmt) rows.push_back(Row{code, static_cast<CodUint32>(name), #name, fmt});
#include "error/oxi_cmm_err_rows_internal.h"
#undef COD_ERR_ROW
    return rows;
}

// Gives these tests a suite name of their own; the cleanup before and after each test comes from
// the base class.
class ErrTableTest : public RegisteredListTest {};

TEST_F(ErrTableTest, TableMatchesItsRowsAndEnumerators)
{
    std::vector<Row> rows = generatedRows();
    // An ASSERT, because the loop below pairs table and rows by index and a size mismatch would
    // make each later comparison meaningless.
    ASSERT_EQ(codGetErrCount(), rows.size());
    EXPECT_EQ(rows.size(), 238u);
    for (CodUint32 i = 0; i < rows.size(); i++) {
        const CodErrDef* def = codGetErrDef(i);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->code, rows[i].code) << rows[i].name;
        EXPECT_EQ(rows[i].enumValue, rows[i].code) << rows[i].name;  // name and number agree
        // One side is a std::string, so this compares the text and not the addresses.
        EXPECT_EQ(def->name, rows[i].name);
        EXPECT_EQ(def->fmt, rows[i].fmt);
    }
    const CodErrDef* last = codGetErrDef(codGetErrCount() - 1);
    EXPECT_EQ(last->code, 724u);
    EXPECT_STREQ(last->name, "ERR_CMM_ZORON_PATH_EXPR_FUNC_NEEDS_WRAP");
    // The count itself is the first index past the end and must give null.
    EXPECT_EQ(codGetErrDef(codGetErrCount()), nullptr);
}

TEST_F(ErrTableTest, BandsAndOrder)
{
    std::set<CodUint32> codes;
    std::set<std::string> names;
    CodUint32 band = 0;
    CodUint32 prev = 0;
    std::vector<CodUint32> outOfOrder;
    for (CodUint32 i = 0; i < codGetErrCount(); i++) {
        const CodErrDef* def = codGetErrDef(i);
        // insert().second is false when the value is already in the set, so a repeated code or
        // name fails on its second row.
        EXPECT_TRUE(codes.insert(def->code).second) << def->code;
        EXPECT_TRUE(names.insert(def->name).second) << def->name;
        EXPECT_EQ(std::string(def->name).rfind("ERR_CMM_", 0), 0u) << def->name;
        bool opener = def->code % 100 == 0;
        EXPECT_EQ(def->fmt[0] == '\0', opener) << def->code;  // only band openers have no message
        // The band is the code divided by 100, so 620 is in band 6. The i == 0 test is needed
        // because band starts at 0, which is also the first row's band; without it the first row
        // would skip the opener check.
        if (def->code / 100 != band || i == 0) {
            // A band starts with its opener, and bands come in order 0 to 7.
            EXPECT_TRUE(opener) << def->code;
            EXPECT_EQ(def->code / 100, i == 0 ? 0u : band + 1);
            band = def->code / 100;
        } else if (def->code < prev) {
            // Records just the row where the code falls. In the sequence 621, 622, 620 that is
            // 620, and the row behind it is then compared with 620.
            outOfOrder.push_back(def->code);
        }
        prev = def->code;
    }
    EXPECT_EQ(band, 7u);
    // Codes rise within every band, except 620, which stands behind 621 and 622.
    EXPECT_EQ(outOfOrder, (std::vector<CodUint32>{620}));
    CodUint32 at621 = 0;
    while (codGetErrDef(at621)->code != 621) {
        at621++;
    }
    EXPECT_EQ(codGetErrDef(at621 + 1)->code, 622u);
    EXPECT_EQ(codGetErrDef(at621 + 2)->code, 620u);
}

TEST_F(ErrTableTest, MessagesKeepTheirQuotesAndBackslashes)
{
    struct Case {
        CodUint32 code;
        const char* fmt;
    };
    // Spacing is part of the expected text: the double blank before "parameter id" and the
    // trailing blank of the enum message must survive in the table.
    const Case cases[] = {
        {ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet"},
        {ERR_CMM_NOT_SUPPORTED, "\"%s\" has not been supported"},
        {ERR_CMM_UNI_PARAM_INVALID, "'\\' must be followed by four hexdecimal characters or another '\\'"},
        {ERR_CMM_PARAMETER_GET_ITEM_BY_ID,
         "failed to get parameter name by id of unit, section \"%s\", unit \"%s\",  parameter id \"%u\" does not "
         "exist"},
        {ERR_CMM_INVALID_ENUM_VALUE, "invalid enum value %s for %s "},
        {ERR_CMM_BOOL_INVALID_VALUE, "bool string must be \"TRUE\" or \"FALSE\""},
        {ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]"},
        {ERR_CMM_MEMORY_BASE, ""},
    };
    for (const Case& c : cases) {
        const CodErrDef* found = nullptr;
        for (CodUint32 i = 0; i < codGetErrCount(); i++) {
            if (codGetErrDef(i)->code == c.code) {
                // The search runs on after a hit, which is harmless as long as codes are unique,
                // as BandsAndOrder checks.
                found = codGetErrDef(i);
            }
        }
        ASSERT_NE(found, nullptr) << c.code;
        EXPECT_STREQ(found->fmt, c.fmt);
    }
}

TEST_F(ErrTableTest, RegisteredRowsAreTheTableSorted)
{
    ASSERT_EQ(codRegErrModCMM(), 0);
    std::vector<CodErrDef> list = registered();
    std::vector<Row> rows = generatedRows();
    // The list is sorted by code but the table is not quite, since 620 stands behind 622, so the
    // expected rows must be sorted first.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.code < b.code; });
    ASSERT_EQ(list.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(list[i].code, rows[i].code);
        EXPECT_EQ(list[i].name, rows[i].name);
        EXPECT_EQ(list[i].fmt, rows[i].fmt);
    }
    // Rows are copied; names and formats stay in the constant table.
    EXPECT_EQ(list[0].name, gCMMErrDef[0].name);
}

TEST_F(ErrTableTest, RegisteringTwiceKeepsEveryRowTwice)
{
    ASSERT_EQ(codRegErrModCMM(), 0);
    ASSERT_EQ(codRegErrModCMM(), 0);
    std::vector<CodErrDef> list = registered();
    // A second registration adds its rows again instead of replacing or refusing them: 2 * 238 =
    // 476.
    ASSERT_EQ(list.size(), 2 * 238u);
    for (size_t i = 1; i < list.size(); i++) {
        EXPECT_LE(list[i - 1].code, list[i].code);
    }
    // With each code present exactly twice, sorting puts equal codes at indexes 0 and 1, 2 and 3,
    // and so on.
    for (size_t i = 0; i < list.size(); i += 2) {
        EXPECT_EQ(list[i].code, list[i + 1].code);
    }
}

TEST_F(ErrTableTest, TablesMixAndUnregisterEmpties)
{
    // The larger code comes first, and 150 falls between the infrastructure codes, so the final
    // order is right only if rows of different tables are sorted together.
    CodErrDef extra[] = {{9000, "EXTRA_LAST", "x"}, {150, "EXTRA_MID", "y"}};
    ASSERT_EQ(codRegErrorDef(extra, 2), 0);
    ASSERT_EQ(codRegErrModFault(), 0);
    ASSERT_EQ(codRegErrModCMM(), 0);
    std::vector<CodErrDef> list = registered();
    ASSERT_EQ(list.size(), 2 + 25 + 238u);
    EXPECT_EQ(list.back().code, 9000u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const CodErrDef& a, const CodErrDef& b) { return a.code < b.code; }));
    codUnRegErrorDef();
    // Unregistering drops the rows of all three tables at once, whichever call added them.
    EXPECT_TRUE(registered().empty());
    CodErrDef a = {5, "", ""}, b = {7, "", ""};
    // The comparator follows the qsort convention: negative, positive or zero by code.
    EXPECT_LT(codErrDefCmp(&a, &b), 0);
    EXPECT_GT(codErrDefCmp(&b, &a), 0);
    EXPECT_EQ(codErrDefCmp(&a, &a), 0);
}

TEST(SqlStateTest, Mapping)
{
    struct Case {
        CodError code;
        const char* state;
    };
    // Neighbouring codes get different states: 104 gives 03000, 105 gives HY000 and 109 gives
    // 03000 again, so the mapping cannot be reduced to the code's hundreds.
    const Case cases[] = {
        {0, "00000"},   {4, "0A000"},   {101, "03000"}, {102, "03000"}, {103, "03000"}, {104, "03000"},
        {105, "HY000"}, {109, "03000"}, {110, "HY000"}, {301, "04000"}, {302, "04000"}, {303, "HY000"},
        {401, "08000"}, {402, "08000"}, {403, "HY000"}, {404, "08000"}, {405, "HY000"}, {2, "HY000"},
        {8413, "HY000"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(oxeGetSqlState(c.code), c.state) << c.code;
    }
}

}  // namespace
