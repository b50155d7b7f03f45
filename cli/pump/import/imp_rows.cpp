/*
 * imp_rows.cpp
 *    The column list of a table's rows and the batch size it allows.
 */
#include "imp_rows_internal.h"

#include "error/oxi_qac_errors.h"
#include "pump/pump_dump_internal.h"

namespace {

constexpr CodUint8 kTypeChar = 24;
constexpr CodUint8 kTypeVarchar = 26;
constexpr CodUint8 kTypeRaw = 28;
constexpr CodUint32 kMaxBatchedStringSize = 65534;

}  // namespace

CodResult impReadColumnList(ImpStream* stream, CodUint16* colCount, ImpBindingColumn* columns)
{
    if (impReadUint16(stream, colCount) != 0) {
        return -1;
    }
    if (*colCount == 0 || *colCount > IMP_MAX_COLUMNS) {
        COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", "number of column is mismatched");
        return -1;
    }
    for (CodUint16 i = 0; i < *colCount; ++i) {
        ImpBindingColumn* c = &columns[i];
        CodUint16 size = 0;
        *c = ImpBindingColumn{};
        if (impReadUint8(stream, &c->type) != 0 || impReadUint16(stream, &size) != 0) {
            return -1;
        }
        c->size = size;
        if (size == DUMP_COLUMN_SIZE_ESCAPE && impReadUint32(stream, &c->size) != 0) {
            return -1;
        }
    }
    return 0;
}

CodUint32 impBatchSize(const ImpBindingColumn* columns, CodUint16 colCount, CodUint64* bufSize)
{
    CodUint64 rowWidth = 0;
    bool oneRow = false;
    for (CodUint16 i = 0; i < colCount; ++i) {
        rowWidth += 4u + static_cast<CodUint64>(columns[i].size);
        CodUint8 t = columns[i].type;
        oneRow = oneRow || ((t == kTypeChar || t == kTypeVarchar || t == kTypeRaw) && columns[i].size > kMaxBatchedStringSize);
    }
    CodUint64 rows = rowWidth == 0 ? IMP_MAX_BATCH_ROWS : *bufSize / rowWidth;
    if (rows == 0) {
        *bufSize = (rowWidth + IMP_BIND_BUF_UNIT - 1) / IMP_BIND_BUF_UNIT * IMP_BIND_BUF_UNIT;
        rows = *bufSize / rowWidth;
    }
    if (rows > IMP_MAX_BATCH_ROWS) {
        rows = IMP_MAX_BATCH_ROWS;
    }
    return oneRow ? 1u : static_cast<CodUint32>(rows);
}
