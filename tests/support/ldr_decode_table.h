// A loader's load record over a control text and a table made by hand, with a reader's conversion
// context and row record, ready for the row decoder. Shared by the loader's decode fuzz target and
// its decode benchmark; the tests build theirs in their fixture.
#ifndef TESTS_SUPPORT_LDR_DECODE_TABLE_H
#define TESTS_SUPPORT_LDR_DECODE_TABLE_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_entry.h"
#include "ldr_reader.h"
#include "ldr_row.h"
#include "string/oxi_charset.h"
#include "variant/var_defs.h"

struct LdrDecodeTable {
    ZorLdr loader{};
    LdrTableInfo info{};
    std::vector<LdrColumn> columns;
    VariantEnv env{};
    ZorLdrMeta* meta = nullptr;
    std::string control;
    std::string dateFormat;

    // control is the whole LOAD DATA text; cols the table's columns in table order. Any failure
    // aborts: the callers have no way to go on without the table.
    LdrDecodeTable(std::string controlText, const std::vector<std::pair<std::string, CodUint8>>& cols,
                   LdrMode mode = LDR_MODE_BASIC, std::string date = "")
        : control(std::move(controlText)), dateFormat(std::move(date))
    {
        need(zorLdrInitMemCtx(&loader) == 0);
        LdrParams& params = loader.ldrCtx.params;
        ldrSetDefaultParams(&params);
        params.mode = mode;
        if (!dateFormat.empty()) {
            params.dateFormat = CodText{dateFormat.data(), static_cast<CodUint32>(dateFormat.size()), 0};
        }
        params.ctrlText = CodText{control.data(), static_cast<CodUint32>(control.size()), 0};
        need(ldrPrepareControl(&loader, UTF8) == 0);
        for (const auto& c : cols) {
            LdrColumn col{};
            memcpy(col.name, c.first.data(), c.first.size());
            col.nameLen = static_cast<CodUint8>(c.first.size());
            col.attr.type = c.second;
            col.attr.id = static_cast<CodUint16>(columns.size());
            columns.push_back(col);
        }
        info.columns = columns.data();
        info.colCnt = static_cast<CodUint32>(columns.size());
        info.loadTable = static_cast<LoadTableDef*>(objArrayGet(loader.ldrCtx.context->tableDefs, 0));
        info.tableName = CodText{const_cast<CodChar*>("T"), 1, 0};
        need(ldrSetColumnBinds(&info, &loader.memCtx.memAlloc) == 0);
        loader.execCtx.tableInfo = info;
        need(ldrInitVarEnv(&env, &loader.memCtx.memAlloc, &loader.execCtx, COD_TRUE) == 0);
        need(ldrInitRowMeta(&loader.memCtx.memAlloc, &info, &loader.execCtx.attr, &meta) == 0);
        codCleanError();
    }
    LdrDecodeTable(const LdrDecodeTable&) = delete;
    LdrDecodeTable& operator=(const LdrDecodeTable&) = delete;

    static void need(bool ok)
    {
        if (!ok) {
            abort();
        }
    }
};

// The table of the lineitem-like CSV (tests/support/lineitem_csv.h), one column per field.
inline const std::vector<std::pair<std::string, CodUint8>>& ldrLineitemColumns()
{
    static const std::vector<std::pair<std::string, CodUint8>> columns = {
        {"L_ORDERKEY", DTYPE_BIGINT},    {"L_PARTKEY", DTYPE_BIGINT},       {"L_SUPPKEY", DTYPE_BIGINT},
        {"L_LINENUMBER", DTYPE_INTEGER}, {"L_QUANTITY", DTYPE_NUMBER},      {"L_EXTENDEDPRICE", DTYPE_NUMBER},
        {"L_DISCOUNT", DTYPE_NUMBER},    {"L_TAX", DTYPE_NUMBER},           {"L_RETURNFLAG", DTYPE_CHAR},
        {"L_LINESTATUS", DTYPE_CHAR},    {"L_SHIPDATE", DTYPE_DATE},        {"L_COMMITDATE", DTYPE_DATE},
        {"L_RECEIPTDATE", DTYPE_DATE},   {"L_SHIPINSTRUCT", DTYPE_VARCHAR}, {"L_SHIPMODE", DTYPE_VARCHAR},
        {"L_COMMENT", DTYPE_VARCHAR}};
    return columns;
}

#endif  // TESTS_SUPPORT_LDR_DECODE_TABLE_H
