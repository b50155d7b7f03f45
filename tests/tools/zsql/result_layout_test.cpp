// Result layout without a server: how each column type is sized and aligned, how COLUMN settings
// change a column, and the title, separator, row and statistics lines built from the descriptions.
#include <string>
#include <vector>

#include "zsql_fixture.h"

namespace {

class ResultLayoutTest : public ZsqlTest {
protected:
    void TearDown() override
    {
        gExecEnv.colPrintList = nullptr;
        if (list_ != nullptr) {
            listDestroyWithCb(list_);
            list_ = nullptr;
        }
        ZsqlTest::TearDown();
    }

    // Makes the COLUMN settings one entry: name with a character format of displaySize columns.
    void columnSetting(const char* name, CodInt16 displaySize)
    {
        auto alloc = [](CodPointer, CodUint32 size, CodPointer* out) -> CodResult {
            *out = calloc(1, size);
            return *out != nullptr ? 0 : -1;
        };
        auto release = [](CodPointer, CodPointer p) { free(p); };
        ASSERT_EQ(listCreateWithCb(alloc, release, nullptr, sizeof(ZsqlColumn), &list_), 0);
        CodPointer item = nullptr;
        ASSERT_EQ(listNewWithCb(list_, &item), 0);
        ZsqlColumn* c = static_cast<ZsqlColumn*>(item);
        strcpy(c->columnName, name);
        snprintf(c->format.formatStr, sizeof(c->format.formatStr), "A%d", displaySize);
        c->format.displaySize = displaySize;
        c->format.isNumeric = COD_FALSE;
        gExecEnv.colPrintList = list_;
    }

    // One column of the current result with its value (nullptr: NULL) in the binding buffer.
    void setColumn(CodUint32 i, const char* name, CodInt16 width, const std::string* value)
    {
        ZsqlColumnDesc* d = &gExecEnv.desc[i];
        memset(d, 0, sizeof(*d));
        d->column.name = name;
        d->colWidth = width;
        d->isFormatCompatible = COD_TRUE;
        d->bindSize = 4096;
        d->colValue = gExecEnv.bindColBuf + i * 4096;
        if (value != nullptr) {
            memcpy(d->colValue, value->data(), value->size());
            d->colValue[value->size()] = '\0';
            d->indicator = static_cast<CodInt32>(value->size());
        } else {
            d->indicator = -1;
        }
        gExecEnv.columnCount = static_cast<CodUint16>(i + 1);
    }

    List* list_ = nullptr;
};

std::string sp(size_t n)
{
    return std::string(n, ' ');
}

std::string dashes(size_t n)
{
    return std::string(n, '-');
}

TEST_F(ResultLayoutTest, ColumnSizeByType)
{
    struct Case {
        CodUint8 type;
        CodUint32 size;
        CodUint32 numwidth;
        CodUint32 maxRatio;
        CodUint32 maxNRatio;
        CodUint32 bind;
        CodInt16 colWidth; // negative: right-aligned
    };
    const std::vector<Case> cases = {
        {2, 1, 10, 1, 1, 5, -5},           // TINYINT
        {3, 2, 10, 1, 1, 8, -8},           // SMALLINT
        {34, 4, 10, 1, 1, 8, -8},          // CURSOR
        {4, 4, 10, 1, 1, 12, -12},         // INTEGER
        {5, 8, 10, 1, 1, 21, -21},         // BIGINT
        {9, 8, 10, 1, 1, 21, -21},         // UBIGINT
        {10, 4, 10, 1, 1, 11, -11},        // FLOAT: NUMWIDTH + 1
        {11, 8, 20, 1, 1, 21, -21},        // DOUBLE
        {12, 22, 10, 1, 1, 11, -11},       // NUMBER with NUMWIDTH 10
        {12, 22, 2, 1, 1, 3, -3},          // NUMBER with NUMWIDTH 2
        {12, 22, 128, 1, 1, 129, -64},     // never wider than 64
        {40, 22, 63, 1, 1, 64, -64},       // NUMERIC_FLOAT
        {13, 7, 10, 1, 1, 48, 48},         // DATE
        {16, 8, 10, 1, 1, 64, 64},         // TIMESTAMP
        {17, 8, 10, 1, 1, 64, 64},         // TIMESTAMP_LTZ
        {18, 10, 10, 1, 1, 64, 64},        // TIMESTAMP_TZ
        {19, 4, 10, 1, 1, 15, 15},         // YM_INTERVAL
        {20, 8, 10, 1, 1, 32, 32},         // DS_INTERVAL
        {24, 10, 10, 3, 1, 33, 33},        // CHAR(10), 3 bytes a character: 30 -> 32, + 1
        {26, 1, 10, 1, 1, 5, 5},           // VARCHAR(1): 1 -> 4, + 1
        {26, 100, 10, 1, 1, 101, 64},      // VARCHAR(100)
        {26, 8, 10, 4, 2, 33, 33},         // the national ratio is not used
        {25, 5, 10, 1, 2, 13, 13},         // NCHAR(5), 2 bytes a character: 10 -> 12, + 1
        {27, 30, 10, 1, 4, 121, 64},       // NVARCHAR(30)
        {28, 3, 10, 1, 1, 9, 9},           // RAW(3): 6 -> 8, + 1
        {29, 4000, 10, 1, 1, 32001, 64},   // CLOB
        {30, 4000, 10, 1, 1, 32001, 64},   // BLOB
        {33, 4000, 10, 1, 1, 32001, 64},   // NCLOB
        {35, 4000, 10, 1, 1, 32001, 64},   // JSON
        {39, 4000, 10, 1, 1, 32001, 64},   // XML
        {31, 1, 10, 1, 1, 2, 2},           // BIT(1): size + 1
        {31, 100, 10, 1, 1, 101, 64},      // BIT(100)
        {32, 16, 10, 1, 1, 44, 44},        // ROWID
        {1, 1, 10, 1, 1, 20, 20},          // BOOL
        {6, 1, 10, 1, 1, 20, 20},          // UTINYINT: not right-aligned
        {7, 2, 10, 1, 1, 20, 20},          // USMALLINT
        {8, 4, 10, 1, 1, 20, 20},          // UINTEGER
        {14, 4, 10, 1, 1, 20, 20},         // SHORTDATE
        {15, 8, 10, 1, 1, 20, 20},         // SHORTTIME
        {36, 8, 10, 1, 1, 20, 20},
        {38, 8, 10, 1, 1, 20, 20},
        {41, 8, 10, 1, 1, 20, 20},
        {200, 8, 10, 1, 1, 20, 20},
    };
    for (const Case& c : cases) {
        ZsqlColumnDesc d = {};
        d.column.name = "C";
        d.column.type = c.type;
        d.column.size = c.size;
        EXPECT_EQ(zsqlGetColumnSize(&d, c.numwidth, c.maxRatio, c.maxNRatio), c.bind) << "type " << int(c.type);
        EXPECT_EQ(d.colWidth, c.colWidth) << "type " << int(c.type);
        EXPECT_TRUE(d.isFormatCompatible);
        EXPECT_FALSE(d.isNameCompatible);
    }
    EXPECT_EQ(gExecEnv.hasColPrint, 0);
}

TEST_F(ResultLayoutTest, NameWiderThanTheValue)
{
    const std::string name30(30, 'N');
    const std::string name50(50, 'D');
    const std::string name70(70, 'L');
    struct Case {
        CodUint8 type;
        const std::string* name;
        CodUint32 bind;
        CodInt16 colWidth;
    };
    const std::vector<Case> cases = {
        {12, &name30, 11, -30},    // a NUMBER named with 30 characters is 30 wide, still right-aligned
        {13, &name50, 48, 50},     // the bind size stays that of the type
        {29, &name50, 32001, 64},  // a name narrower than the width changes nothing
        {29, &name70, 32001, 70},
    };
    for (const Case& c : cases) {
        ZsqlColumnDesc d = {};
        d.column.name = c.name->c_str();
        d.column.type = c.type;
        d.column.size = 22;
        EXPECT_EQ(zsqlGetColumnSize(&d, 10, 1, 1), c.bind) << *c.name;
        EXPECT_EQ(d.colWidth, c.colWidth) << *c.name;
    }
}

TEST_F(ResultLayoutTest, ColumnSettingChangesTheMatchingColumn)
{
    columnSetting("ename", 5);
    struct Case {
        const char* name;
        CodUint8 type;
        bool nameCompatible;
        bool formatCompatible;
        CodInt16 colWidth;
    };
    const std::vector<Case> cases = {
        {"ENAME", 26, true, true, 5},     // a left-aligned column takes the display size
        {"Ename", 13, true, true, 5},     // names compared without regard to case
        {"ENAME", 12, true, false, -11},  // a number cannot take a character format; keeps its width
        {"JOB", 26, false, true, 13},     // another name is left alone
    };
    for (const Case& c : cases) {
        gExecEnv.hasColPrint = 0;
        ZsqlColumnDesc d = {};
        d.column.name = c.name;
        d.column.type = c.type;
        d.column.size = 10;
        (void)zsqlGetColumnSize(&d, 10, 1, 1);
        EXPECT_EQ(static_cast<bool>(d.isNameCompatible), c.nameCompatible) << c.name << " type " << int(c.type);
        EXPECT_EQ(static_cast<bool>(d.isFormatCompatible), c.formatCompatible) << c.name << " type " << int(c.type);
        EXPECT_EQ(d.colWidth, c.colWidth) << c.name << " type " << int(c.type);
        EXPECT_EQ(gExecEnv.hasColPrint != 0, c.nameCompatible) << c.name;
    }
}

TEST_F(ResultLayoutTest, TitleAndSeparatorLines)
{
    const std::string one = "1";
    setColumn(0, "B", 2, &one);
    setColumn(1, "N", -11, &one);
    zsqlPrintColumnTitles(ZSQL_PRINT_HEADING, gExecEnv.columnCount, gExecEnv.desc);
    // Without COLUMN settings a separator run is at least 4 long.
    EXPECT_EQ(printed(), "B " + sp(1) + sp(10) + "N" + " \n" + dashes(4) + " " + dashes(11) + " \n");

    // With COLUMN settings the run is the width itself.
    columnSetting("other", 8);
    zsqlPrintColumnTitles(ZSQL_PRINT_HEADING, gExecEnv.columnCount, gExecEnv.desc);
    EXPECT_EQ(printed(), "B " + sp(1) + sp(10) + "N" + " \n" + dashes(2) + " " + dashes(11) + " \n");

    // Printed only while the flag asked for is on.
    ctx()->oFlag &= ~ZSQL_PRINT_HEADING;
    zsqlPrintColumnTitles(ZSQL_PRINT_HEADING, gExecEnv.columnCount, gExecEnv.desc);
    EXPECT_EQ(printed(), "");
    zsqlPrintColumnTitles(ZSQL_PRINT_MSG, gExecEnv.columnCount, gExecEnv.desc);
    EXPECT_NE(printed(), "");

    // The statistics head replaces both lines.
    gExecEnv.autoTraceExecStat = 1;
    zsqlPrintColumnTitles(ZSQL_PRINT_MSG, gExecEnv.columnCount, gExecEnv.desc);
    EXPECT_EQ(printed(), "Statistics\n" + dashes(100) + "\n");
    gExecEnv.autoTraceExecStat = 0;
}

TEST_F(ResultLayoutTest, TitleCutToAColumnSetting)
{
    // A COLUMN setting narrower than the name cuts the title to its width.
    columnSetting("DNAME", 3);
    ZsqlColumnDesc d = {};
    d.column.name = "DNAME";
    d.column.type = 26;
    d.column.size = 14;
    (void)zsqlGetColumnSize(&d, 10, 1, 1);
    zsqlPrintColumnTitles(ZSQL_PRINT_HEADING, 1, &d);
    EXPECT_EQ(printed(), "DNA \n--- \n");
}

TEST_F(ResultLayoutTest, RowLines)
{
    const std::string han3 = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";  // six columns in UTF8
    const std::string num = "123";
    const std::string name = "ACCOUNTING";
    struct Case {
        const std::string* value; // nullptr: NULL
        CodInt16 width;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {nullptr, 10, sp(10)},              // NULL: blanks of the width
        {nullptr, -11, sp(11)},
        {&num, -11, sp(8) + "123"},          // right-aligned: 8 leading blanks
        {&han3, 10, han3 + sp(4)},           // by display width: 4 blanks
        {&name, 17, name + sp(7)},
        {&name, 5, name},                    // a value wider than its column is not cut
    };
    for (CodUint32 i = 0; i < cases.size(); i++) {
        setColumn(i, "C", cases[i].width, cases[i].value);
    }
    zsqlPrintResLine();
    zsqlFlush(ctx());
    std::string expected;
    for (CodUint32 i = 0; i < cases.size(); i++) {
        expected += cases[i].expected + (i + 1 < cases.size() ? " " : "");
    }
    EXPECT_EQ(printed(), expected);
}

TEST_F(ResultLayoutTest, RowLinesUnderColumnSettings)
{
    const std::string name = "ACCOUNTING";
    const std::string num = "10";
    columnSetting("DNAME", 5);
    setColumn(0, "DEPTNO", -11, &num);
    setColumn(1, "DNAME", 5, &name);
    setColumn(2, "LOC", 8, &num);
    gExecEnv.desc[0].isFormatCompatible = COD_FALSE;  // a number under a character format
    gExecEnv.desc[1].isNameCompatible = COD_TRUE;
    gExecEnv.hasColPrint = 1;
    zsqlPrintResLine();
    zsqlFlush(ctx());
    // The incompatible column is masked with '#'; the named one is cut to its width.
    EXPECT_EQ(printed(), std::string(11, '#') + " ACCOU " + "10" + sp(6));
}

TEST_F(ResultLayoutTest, StatisticsLinePrintsValueThenName)
{
    const std::string statNo = "7";
    const std::string statName = "parse count";
    const std::string value = "1";
    setColumn(0, "STATISTIC#", -11, &statNo);
    setColumn(1, "STATISTIC_NAME", 64, &statName);
    setColumn(2, "VALUE", -21, &value);
    zsqlPrintStatLine();
    zsqlFlush(ctx());
    EXPECT_EQ(printed(), sp(20) + "1 " + statName + sp(64 - statName.size()));
}

}  // namespace
