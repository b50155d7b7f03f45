// Column sizing of result columns: bind size, display width and alignment by server type.
#include "zsql_fixture.h"

namespace {

// Runs a table of server types through zsqlGetColumnSize, with a zeroed descriptor for each row.
// The bind size comes back as the return value, while the display width is stored in the
// descriptor.
class ColumnSizeTest : public ZsqlTest {};

TEST_F(ColumnSizeTest, ByServerTypeNameAndNumwidth)
{
    struct Case {
        CodUint8 type;
        CodUint32 size;
        const char* name;
        CodUint32 bind;
        // The sign carries the alignment: numbers and cursors are negative here, the other types
        // positive. The magnitude stops at 64 although the bind size does not, so CHAR of 100
        // binds 101 but shows 64.
        CodInt16 width;
    };
    // A name longer than the type's own width widens the display but not the bind: the last row's
    // 30-byte name gives -30 with a bind size of 12.
    const Case cases[] = {
        {QAC_SQLT_TINYINT, 1, "T", 5, -5},
        {QAC_SQLT_SMALLINT, 2, "S", 8, -8},
        {QAC_SQLT_CURSOR, 0, "C", 8, -8},
        {QAC_SQLT_INTEGER, 4, "I", 12, -12},
        {QAC_SQLT_BIGINT, 8, "B", 21, -21},
        {QAC_SQLT_UBIGINT, 8, "U", 21, -21},
        {QAC_SQLT_NUMBER, 20, "N", 11, -11},
        {QAC_SQLT_DOUBLE, 8, "D", 11, -11},
        {QAC_SQLT_DATE, 8, "DT", 48, 48},
        {QAC_SQLT_TIMESTAMP_TZ, 12, "TS", 64, 64},
        {QAC_SQLT_YM_INTERVAL, 4, "YM", 15, 15},
        {QAC_SQLT_DS_INTERVAL, 8, "DS", 32, 32},
        {QAC_SQLT_VARCHAR, 10, "V", 13, 13},          // 10 x 1 -> 12, + 1
        {QAC_SQLT_CHAR, 100, "C", 101, 64},
        {25, 10, "NC", 41, 41},                       // national: 10 x 4
        {QAC_SQLT_BINARY, 7, "R", 17, 17},            // 14 -> 16, + 1
        {QAC_SQLT_CLOB, 0, "L", 32001, 64},
        {QAC_SQLT_BIT, 3, "BT", 4, 4},
        {QAC_SQLT_ROWID, 16, "RID", 44, 44},
        {QAC_SQLT_BOOL, 1, "BO", 20, 20},
        {14, 4, "SD", 20, 20},
        {QAC_SQLT_INTEGER, 4, "A_VERY_LONG_COLUMN_NAME_OF_30C", 12, -30},
    };
    for (const Case& c : cases) {
        ZsqlColumnDesc d = {};
        d.column.type = c.type;
        d.column.size = c.size;
        d.column.name = c.name;
        EXPECT_EQ(zsqlGetColumnSize(&d, 10, 1, 4), c.bind) << int(c.type);
        EXPECT_EQ(d.colWidth, c.width) << int(c.type);
        EXPECT_TRUE(d.isFormatCompatible);
        EXPECT_FALSE(d.isNameCompatible);
    }
    // A numwidth of 128 shows the same split for numbers: 128 + 1 = 129 to bind, and a width held
    // at 64.
    ZsqlColumnDesc d = {};
    d.column.type = QAC_SQLT_NUMBER;
    d.column.name = "N";
    EXPECT_EQ(zsqlGetColumnSize(&d, 128, 1, 1), 129u);
    EXPECT_EQ(d.colWidth, -64);
}

}  // namespace
