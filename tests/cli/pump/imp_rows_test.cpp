// The column list of a table's rows and the batch sizes it allows: counts no row could be read
// against are refused, wide strings go one row at a time, and the binding buffer grows in whole
// 2 MiB units when not even one row fits.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "error/oxi_qac_errors.h"
#include "cli/pump/imp_stream_fixture.h"
#include "pump/import/imp_rows_internal.h"

namespace {

class ImpRowsTest : public ImpStreamFixture {
protected:
    ImpBindingColumn columns_[IMP_MAX_COLUMNS]{};
};

TEST_F(ImpRowsTest, ColumnListWithItsWideSizes)
{
    open(raw<CodUint16>(3) + "\x02" + raw<CodUint16>(4) + "\x1a" + raw<CodUint16>(65535) + raw<CodUint32>(70000) +
         "\x1d" + raw<CodUint16>(0));
    CodUint16 count = 0;
    ASSERT_EQ(impReadColumnList(&stream_, &count, columns_), 0) << codGetLastErrorMsg();
    ASSERT_EQ(count, 3);
    EXPECT_EQ(columns_[0].type, 2);
    EXPECT_EQ(columns_[0].size, 4u);
    EXPECT_EQ(columns_[1].type, 26);
    EXPECT_EQ(columns_[1].size, 70000u);
    EXPECT_EQ(columns_[2].size, 0u);
}

TEST_F(ImpRowsTest, ColumnCountsNoRowFitsAreRefused)
{
    struct Case {
        std::string file;
        const char* message;
    } cases[] = {
        {raw<CodUint16>(0), "invalid file format, number of column is mismatched"},
        {raw<CodUint16>(IMP_MAX_COLUMNS + 1), "invalid file format, number of column is mismatched"},
        {raw<CodUint16>(2) + "\x02" + raw<CodUint16>(4), "invalid file format, unexpected EOF found"},
        {raw<CodUint16>(1) + "\x1a" + raw<CodUint16>(65535) + "\x01", "invalid file format, no more data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        open(c.file);
        CodUint16 count = 0;
        EXPECT_EQ(impReadColumnList(&stream_, &count, columns_), -1);
        expectError(static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT), c.message);
    }
}

TEST_F(ImpRowsTest, BatchSizes)
{
    struct Case {
        std::vector<std::pair<CodUint8, CodUint32>> columns;
        CodUint64 bufSize;
        CodUint32 rows;
        CodUint64 grownTo;
    } cases[] = {
        {{{2, 4}}, IMP_BIND_BUF_UNIT, 1024, IMP_BIND_BUF_UNIT},                  // capped
        {{{26, 4092}}, IMP_BIND_BUF_UNIT, 512, IMP_BIND_BUF_UNIT},               // 2 MiB / 4096
        {{{26, 65535}, {2, 4}}, IMP_BIND_BUF_UNIT, 1, IMP_BIND_BUF_UNIT},        // wide VARCHAR
        {{{26, 70000}}, IMP_BIND_BUF_UNIT, 1, IMP_BIND_BUF_UNIT},
        {{{24, 65535}}, IMP_BIND_BUF_UNIT, 1, IMP_BIND_BUF_UNIT},                // wide CHAR
        {{{26, 65534}}, IMP_BIND_BUF_UNIT, 31, IMP_BIND_BUF_UNIT},               // 65534 still batches
        {{{25, 70000}}, IMP_BIND_BUF_UNIT, 29, IMP_BIND_BUF_UNIT},               // NCHAR is not named
        {{{28, 70000}}, IMP_BIND_BUF_UNIT, 1, IMP_BIND_BUF_UNIT},                // wide RAW
        {{{30, 65535}}, IMP_BIND_BUF_UNIT, 31, IMP_BIND_BUF_UNIT},               // a BLOB is no string
        {{{26, 3000000}, {2, 4}}, IMP_BIND_BUF_UNIT, 1, 2 * IMP_BIND_BUF_UNIT},  // grown by whole units
        {{{29, 5000000}}, IMP_BIND_BUF_UNIT, 1, 3 * IMP_BIND_BUF_UNIT},
    };
    for (const Case& c : cases) {
        CodUint16 n = 0;
        for (const auto& [type, size] : c.columns) {
            columns_[n++] = ImpBindingColumn{type, nullptr, nullptr, 0, size};
        }
        CodUint64 bufSize = c.bufSize;
        SCOPED_TRACE(c.columns.front().second);
        EXPECT_EQ(impBatchSize(columns_, n, &bufSize), c.rows);
        EXPECT_EQ(bufSize, c.grownTo);
    }
}

// Each column takes its value area and then its indicators (4 bytes a row), each starting on 8
// bytes. Text and bytes take the declared size a row. The client reads any other value at its
// type's own width, and a LOB's slot holds one locator pointer: a file declaring such a column
// narrower must not make the reads run into the next area or past the buffer.
TEST_F(ImpRowsTest, BindingAreasHoldEveryRowsValueAndIndicator)
{
    struct Case {
        const char* what;
        std::vector<std::pair<CodUint8, CodUint32>> columns;
        CodUint32 batch;
        CodUint64 bytes;
    } cases[] = {
        {"integer", {{4, 4}}, 1024, 4096 + 4096},
        {"odd width", {{26, 3003}, {4, 4}}, 695, 2087088 + 2784 + 2784 + 2784},
        {"clob as exported", {{29, 8}}, 1024, 8192 + 4096},
        {"json as exported", {{35, 24}}, 3, 24 + 16},
        {"number as exported", {{12, 20}}, 3, 64 + 16},
        {"number declared narrow", {{12, 8}}, 3, 64 + 16},
        {"timestamp declared narrow", {{16, 4}}, 2, 24 + 8},
        {"date declared empty", {{13, 0}}, 1, 8 + 8},
        {"unsigned byte as exported", {{6, 24}}, 2, 48 + 8},
        {"blob declared narrow", {{30, 1}}, 1024, 8192 + 4096},
        {"nclob declared empty", {{33, 0}}, 3, 24 + 16},
        {"xml declared narrow", {{39, 2}}, 1, 8 + 8},
        {"raw declared empty", {{28, 0}}, 5, 0 + 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodUint16 n = 0;
        for (const auto& [type, size] : c.columns) {
            columns_[n++] = ImpBindingColumn{type, nullptr, nullptr, 0, size};
        }
        EXPECT_EQ(impBindAreasSize(columns_, n, c.batch), c.bytes);
    }
}

}  // namespace
