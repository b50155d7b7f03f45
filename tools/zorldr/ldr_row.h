/*
 * ldr_row.h
 *    Row decoding: the fields of one CSV line turned into the bind values of one table row, with
 *    their bind types and sizes. Text values point into the reader's CSV block and stay valid
 *    until the row has been copied out; fixed-size values are converted in place.
 */
#ifndef LDR_ROW_H
#define LDR_ROW_H

#include <string.h>

#include "oxi_types.h"
#include "csv/oxi_csv.h"
#include "memory/oxi_allocator.h"
#include "variant/var_defs.h"
#include "variant/var_variant.h"
#include "ldr_load.h"

COD_EXTERN_C_BEGIN

#define LDR_BATCH_FIELD_LIMIT 65534u

struct StLdrLobMeta;
struct StList;

/* The decoded row of one reader ("reader env"). */
typedef struct StZorLdrMeta {
    CodBool isRowNull; /* still set after decoding: the line is discarded */
    CodUint16 outLineLobCnt;
    CodUint32 rowSize; /* sum of the values' bind sizes */
    CodUint32 colCount;
    LoadColumnDef** loadColumns; /* per table column, null when the column is not loaded */
    LdrLoadAttr loadAttr;
    struct StLdrLobMeta* lobMeta; /* outline LOB columns, filled by their own step */
    Variant* rowValue;            /* bindParamCnt values */
    struct StList* outLineLobFiles;
} ZorLdrMeta;

/* The row record of a reader for the table: "reader env", "LoadColumnDef*", "row values". */
CodResult ldrInitRowMeta(MemAllocator* ma, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                         ZorLdrMeta** meta);
/*
 * Decodes the cursor's current line into meta. -1 = bad line, its reason recorded as the thread's
 * error; isRowNull still set afterwards = the line carries no value and is discarded.
 */
CodResult ldrSetOneRow(VariantEnv* varEnv, LdrTableInfo* tableInfo, ZorLdrMeta* meta, CsvCursor* cursor);
CodUint8 ldrGetLoadColumnBindType(const LoadColumnDef* columnDef, const LdrLoadAttr* loadAttr);
/* The bytes a bound value of type takes in its buffer, from its indicator (-1: null). */
CodUint32 ldrGetBindSize(CodUint8 type, CodInt32 indicator);

/* Per value of every row: inline, a call costs more than the work. */

/* The bind size of a fixed-size type, 0 for the others. */
static inline CodUint32 ldrFixedBindSize(CodUint8 type)
{
    switch (type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
            return 1;
        case DTYPE_SMALLINT:
            return 2;
        case DTYPE_INTEGER:
        case DTYPE_FLOAT:
        case DTYPE_YM_INTERVAL:
            return 4;
        case DTYPE_BIGINT:
        case DTYPE_DOUBLE:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_DS_INTERVAL:
            return 8;
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_TIMESTAMP_TZ:
            return 12;
        case DTYPE_ROWID:
            return 16;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return 20;
        case DTYPE_UTINYINT:
        case DTYPE_USMALLINT:
        case DTYPE_UINTEGER:
        case DTYPE_UBIGINT:
        case DTYPE_SHORTDATE:
            /* As their signed counterparts: the size in the type catalogue. */
            return gTypeDeclSet.attrs[type].size;
        default:
            return 0;
    }
}

static inline CodUint32 ldrGetVarBindSize(const Variant* value)
{
    CodUint32 fixed = ldrFixedBindSize(value->type);
    if (fixed != 0) {
        return fixed;
    }
    if (value->isNull) {
        return 0;
    }
    CodUint32 len = value->vText.len;
    return value->type == DTYPE_RAW || value->type == DTYPE_BLOB ? len : len + 1;
}

/* Writes the value's bytes (bind size for fixed types, the data for texts); returns the count. */
static inline CodUint32 ldrCopyVarValue(CodChar* buffer, const Variant* value)
{
    CodUint32 fixed = ldrFixedBindSize(value->type);
    /* Copies of constant sizes for the usual widths. */
    switch (fixed) {
        case 0:
            break;
        case 1:
            memcpy(buffer, value->vArea, 1);
            return 1;
        case 2:
            memcpy(buffer, value->vArea, 2);
            return 2;
        case 4:
            memcpy(buffer, value->vArea, 4);
            return 4;
        case 8:
            memcpy(buffer, value->vArea, 8);
            return 8;
        default:
            memcpy(buffer, value->vArea, fixed);
            return fixed;
    }
    if (value->isNull) {
        return 0;
    }
    CodUint32 len = value->vText.len;
    if (len > 0) {
        memcpy(buffer, value->vText.str, len);
    }
    return len;
}

COD_EXTERN_C_END

#endif /* LDR_ROW_H */
