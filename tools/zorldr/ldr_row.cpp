/*
 * ldr_row.cpp
 *    Decoding of one CSV line into the bind values of a row.
 */
#include "ldr_row.h"

#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "queue/oxi_table_queue.h"
#include "variant/var_conv_string.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"
#include "ldr_lob.h"

namespace {

// The embedded-enclosure flag of a field's status word.
const CodUint32 kEmbeddedQuoteMask = 0xFF000000u;

bool isFixedBindType(CodUint8 type)
{
    return type < DTYPE_CHAR || type == DTYPE_ROWID || type == DTYPE_NUMERIC_FLOAT;
}

// Inside this file without a call: the exported name may be interposed, so never inlined.
inline CodUint8 bindTypeOf(const LoadColumnDef* columnDef, const LdrLoadAttr* loadAttr)
{
    CodUint8 type = columnDef->dataType;
    if (columnDef->func != nullptr) {
        return DTYPE_VARCHAR;
    }
    if (columnDef->lobFmt != LOAD_NOT_LOB || type < DTYPE_CHAR || type == DTYPE_ROWID) {
        return type;
    }
    switch (type) {
        case DTYPE_NUMERIC_FLOAT:
            return DTYPE_NUMBER;
        case DTYPE_BIT:
            return DTYPE_BIGINT;
        case DTYPE_BLOB:
            return loadAttr->inlineBlobFmt == LDR_INLINE_BLOB_STRING ? DTYPE_VARCHAR : DTYPE_RAW;
        default:
            return DTYPE_VARCHAR;
    }
}

bool isLobType(CodUint8 type)
{
    return type == DTYPE_CLOB || type == DTYPE_BLOB || type == DTYPE_NCLOB;
}

// On a value cleared at the start of the line.
void setNullVarchar(Variant* v)
{
    v->type = DTYPE_VARCHAR;
    v->isNull = COD_TRUE;
}

CodResult raiseFieldEmpty(const LoadColumnDef* def, const LdrTableInfo* info)
{
    COD_RAISE(ERR_OXL_SQLLDR2_FILLER_IS_NULL, "the field that column %s in table %s references is empty",
              def->name.value.str, info->tableName.str);
    return -1;
}

CodResult raiseBadLls()
{
    COD_RAISE(ERR_OXL_SQLLDR2_LLS_IS_INVALID, "invalid lob location specifier");
    return -1;
}

// A field the line does not have.
CodResult missingField(const LoadColumnDef* def, const LdrTableInfo* info)
{
    if (def->lobFmt == LOAD_LOBFILE) {
        return raiseFieldEmpty(def, info);
    }
    if (def->lobFmt == LOAD_LLS) {
        return raiseBadLls();
    }
    COD_RAISE(ERR_OXL_SQLLDR_COLUMN_NUM_MISMATCH, "table column mismatch csv column");
    return -1;
}

// The field's view, its doubled enclosures collapsed once and for all in the cursor's own entry.
CodBytes* takeField(CsvCursor* cursor, CodUint32 index)
{
    CodBytes* field = matLocatorColumn(cursor->locator, index);
    if ((field->reserved & kEmbeddedQuoteMask) != 0) {
        csvRemoveEmbeddedQuote(field, cursor->ctrl->colEncloseChar);
        field->reserved &= ~kEmbeddedQuoteMask;
    }
    return field;
}

void setText(Variant* v, const CodBytes* field)
{
    // The value area is only 4-aligned: fill the text member by member.
    v->vText.str = reinterpret_cast<CodChar*>(field->data);
    v->vText.len = field->size;
    v->vText.aux = 0;
    v->isNull = COD_FALSE;
}

// Filler, location-specifier and LOB-file columns: the text is the specifier or the file name.
// A field with no bytes at all is empty whatever the setting; an enclosed empty one only when
// empty strings are nulls.
CodResult setLobFormatValue(const LoadColumnDef* def, const LdrTableInfo* info, const LdrLoadAttr* attr,
                            const CodBytes* field, Variant* v)
{
    bool empty = field->data == nullptr || (field->size == 0 && attr->emptyStringAsNull);
    if (!empty) {
        setText(v, field);
        return 0;
    }
    if (def->lobFmt == LOAD_LOBFILE) {
        return raiseFieldEmpty(def, info);
    }
    if (def->lobFmt == LOAD_LLS) {
        return raiseBadLls();
    }
    return 0;
}

// The field's text in v, converted where the column binds a fixed-size type.
CodResult convertValue(VariantEnv* env, const LoadColumnDef* def, const LdrLoadAttr* attr, const CodBytes* field,
                       Variant* v)
{
    CodUint8 type = def->dataType;
    if (def->func == nullptr && isFixedBindType(type)) {
        // Converted into v itself: copying a converted value over v stalls on the bytes just stored.
        Variant text{};  // as the row's values start: zeros, then a null VARCHAR
        setNullVarchar(&text);
        setText(&text, field);
        if (varConvert(env, &text, v, static_cast<DataType>(type)) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    setText(v, field);
    if (def->func != nullptr || type != DTYPE_BIT) {
        return 0;
    }
    if (attr->bitColFmt == LDR_BIT_COL_BINARY) {
        CodText text = {v->vText.str, v->vText.len, 0};
        CodInt64 bits = 0;
        if (varConvertBinText2Bigint(env, &text, &bits) != 0) {
            guardErrorCode();
            return -1;
        }
        v->vInt64 = bits;
    } else {
        Variant out;
        memset(&out, 0, sizeof(out));
        if (varConvStringInt64Floor(env, v, &out) != 0) {
            guardErrorCode();
            return -1;
        }
        v->vInt64 = out.vInt64;
    }
    v->type = DTYPE_BIGINT;
    v->isNull = COD_FALSE;
    return 0;
}

// One value of a loaded column from field number fieldNo (1-based).
CodResult setColumnValue(VariantEnv* env, const LdrTableInfo* info, ZorLdrMeta* meta, CsvCursor* cursor,
                         const LoadColumnDef* def, CodUint32 fieldNo, Variant* v)
{
    const LdrLoadAttr* attr = &meta->loadAttr;
    if (fieldNo > cursor->status.curColId) {
        return info->loadTable->isNullCols ? 0 : missingField(def, info);
    }
    const CodBytes* field = takeField(cursor, fieldNo - 1);
    if (def->lobFmt != LOAD_NOT_LOB) {
        return setLobFormatValue(def, info, attr, field, v);
    }
    // Nothing between the separators: the mark has no data, unlike any real field, so a field of
    // 65535 bytes is never taken for it.
    if (field->data == nullptr) {
        return 0;
    }
    CodUint32 limit = attr->mode == LDR_MODE_BATCH ? LDR_BATCH_FIELD_LIMIT : attr->csvLineSize;
    if (field->size > limit) {
        if (isLobType(def->dataType)) {
            COD_RAISE(ERR_OXL_SQLLDR2_LOB_SIZE_LIMIT, "string length is %d, import it as an outline lob",
                      static_cast<int>(field->size));
        } else {
            COD_RAISE(ERR_OXL_SQLLDR2_DATA_SIZE_LIMIT, "string length is %d, exceeding limit %d",
                      static_cast<int>(field->size), static_cast<int>(limit));
        }
        return -1;
    }
    if (field->size == 0 && attr->emptyStringAsNull) {
        return 0;
    }
    meta->isRowNull = COD_FALSE;
    return convertValue(env, def, attr, field, v);
}

}  // namespace

CodResult ldrInitRowMeta(MemAllocator* ma, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                         ZorLdrMeta** meta)
{
    CodPointer record = nullptr;
    CodPointer columns = nullptr;
    CodPointer values = nullptr;
    CodUint32 colCount = tableInfo->colCnt;
    // A table clause always has a column, but the record must not depend on it.
    CodUint32 valueCount = tableInfo->bindParamCnt > 0 ? tableInfo->bindParamCnt : 1;
    if (ldrMemAlloc0(ma, sizeof(ZorLdrMeta), &record, "reader env") != 0 ||
        ldrMemAlloc0(ma, (colCount > 0 ? colCount : 1) * static_cast<CodUint32>(sizeof(LoadColumnDef*)), &columns,
                     "LoadColumnDef*") != 0 ||
        ldrMemAlloc0(ma, valueCount * static_cast<CodUint32>(sizeof(Variant)), &values, "row values") != 0) {
        return -1;
    }
    auto* m = static_cast<ZorLdrMeta*>(record);
    m->loadColumns = static_cast<LoadColumnDef**>(columns);
    m->rowValue = static_cast<Variant*>(values);
    m->colCount = colCount;
    m->loadAttr = *loadAttr;
    const LoadTableDef* table = tableInfo->loadTable;
    m->outLineLobCnt = table->outLineLobCnt;
    if (m->outLineLobCnt > 0) {
        CodPointer lobs = nullptr;
        if (ldrMemAlloc0(ma, m->outLineLobCnt * LDR_LOB_META_SIZE, &lobs, "lob locator col") != 0 ||
            listCreate(ldrMemAllocCb, ma, LDR_LOB_FILE_NAME_SIZE, &m->outLineLobFiles) != 0) {
            guardErrorCode();
            return -1;
        }
        m->lobMeta = static_cast<LdrLobMeta*>(lobs);
    }
    for (CodUint32 i = 0; i < colCount; i++) {
        CodUint16 defIndex = table->tabCol2LoadColMap[i];
        m->loadColumns[i] = defIndex == LOAD_NO_COLUMN
                                ? nullptr
                                : static_cast<LoadColumnDef*>(objArrayGet(table->columnDefs, defIndex));
    }
    m->isRowNull = COD_TRUE;
    *meta = m;
    return 0;
}

CodResult ldrSetOneRow(VariantEnv* varEnv, LdrTableInfo* tableInfo, ZorLdrMeta* meta, CsvCursor* cursor)
{
    Variant* values = meta->rowValue;
    meta->isRowNull = COD_TRUE;
    meta->rowSize = 0;
    memset(values, 0, tableInfo->bindParamCnt * sizeof(Variant));
    CodUint32 k = 0;
    for (CodUint32 i = 0; i < meta->colCount; i++) {
        const LoadColumnDef* def = meta->loadColumns[i];
        if (def == nullptr) {
            setNullVarchar(&values[k]);
            k++;
            continue;
        }
        CodUint8 bindType = bindTypeOf(def, &meta->loadAttr);
        for (CodUint32 j = 0; j < def->bindParamCnt; j++) {
            Variant* v = &values[k];
            setNullVarchar(v);
            if (setColumnValue(varEnv, tableInfo, meta, cursor, def, def->csvOffset + j, v) != 0) {
                return -1;
            }
            v->type = bindType;
            meta->rowSize += ldrGetVarBindSize(v);
            k++;
        }
    }
    return meta->outLineLobCnt > 0 ? ldrSetMultiLobValue(tableInfo, meta, cursor) : 0;
}

CodUint8 ldrGetLoadColumnBindType(const LoadColumnDef* columnDef, const LdrLoadAttr* loadAttr)
{
    return bindTypeOf(columnDef, loadAttr);
}

CodUint32 ldrGetBindSize(CodUint8 type, CodInt32 indicator)
{
    CodUint32 fixed = ldrFixedBindSize(type);
    if (fixed != 0) {
        return fixed;
    }
    if (indicator < 0) {
        return 0;
    }
    CodUint32 len = static_cast<CodUint32>(indicator);
    return type == DTYPE_RAW || type == DTYPE_BLOB ? len : len + 1;
}
