// A table made by hand, a control text's columns bound to it, the row record and the conversion
// context of a reader: lines go through the CSV cursor and the row decoder.
#ifndef TESTS_TOOLS_ZORLDR_ROW_DECODE_FIXTURE_H
#define TESTS_TOOLS_ZORLDR_ROW_DECODE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_reader.h"
#include "ldr_row.h"
#include "load_record_fixture.h"
#include "support/csv_lines.h"

namespace ldrtest {

struct TableCol {
    std::string name;
    CodUint8 type;
};

class RowDecodeTest : public LoadRecordTest {
protected:
    // The table t(cols) loaded by the column list (after INTO TABLE t, e.g. "TRAILING NULLCOLS (a, b)"),
    // under the settings params() holds.
    void setTable(const std::string& clause, const std::vector<TableCol>& cols)
    {
        setLoad("LOAD DATA INFILE '/n/a.csv' INTO TABLE t " + clause, cols);
    }
    // The same for a whole control text.
    void setLoad(const std::string& control, const std::vector<TableCol>& cols)
    {
        LdrParams saved = params();
        reset();
        params() = saved;
        ASSERT_EQ(prepare(control), 0) << error();
        info_ = LdrTableInfo{};
        cols_.assign(cols.size(), LdrColumn{});
        for (size_t i = 0; i < cols.size(); i++) {
            memcpy(cols_[i].name, cols[i].name.data(), cols[i].name.size());
            cols_[i].nameLen = static_cast<CodUint8>(cols[i].name.size());
            cols_[i].attr.type = cols[i].type;
            cols_[i].attr.id = static_cast<CodUint16>(i);
            if (cols[i].type == DTYPE_UDT_OBJECT) {
                // The one object type the loader takes: a geometry.
                memcpy(cols_[i].udtName, "ST_GEOMETRY", 11);
                cols_[i].udtNameLen = 11;
            }
        }
        info_.columns = cols_.data();
        info_.colCnt = static_cast<CodUint32>(cols_.size());
        info_.loadTable = table();
        info_.tableName = CodText{const_cast<CodChar*>("T"), 1, 0};
        ASSERT_EQ(ldrSetColumnBinds(&info_, ma()), 0) << error();
        loader_.execCtx.tableInfo = info_;
        varEnv_ = VariantEnv{};
        ASSERT_EQ(ldrInitVarEnv(&varEnv_, ma(), &loader_.execCtx, COD_TRUE), 0) << error();
        ASSERT_EQ(ldrInitRowMeta(ma(), &info_, &attr(), &meta_), 0) << error();
    }
    // Decodes the first line of text; the error, when it fails, stays recorded.
    CodResult decode(const std::string& text)
    {
        lines_.reset(text);
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        EXPECT_EQ(lines_.fetch(&end, &bad), 0);
        EXPECT_FALSE(end);
        codCleanError();
        return ldrSetOneRow(&varEnv_, &info_, meta_, &lines_.cursor);
    }
    const Variant& value(CodUint32 k) const { return meta_->rowValue[k]; }
    std::string text(CodUint32 k) const { return std::string(value(k).vText.str, value(k).vText.len); }

    LdrTableInfo info_{};
    std::vector<LdrColumn> cols_;
    VariantEnv varEnv_{};
    ZorLdrMeta* meta_ = nullptr;
    CsvLines lines_;
};

}  // namespace ldrtest

#endif
