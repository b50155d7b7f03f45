/*
 * ldr_row.h
 *    Row decoding: the fields of one CSV line turned into the bind values of one table row, with
 *    their bind types and sizes. Text values point into the reader's CSV block and stay valid
 *    until the row has been copied out; fixed-size values are converted in place.
 */
#ifndef LDR_ROW_H
#define LDR_ROW_H

#include "oxi_types.h"
#include "csv/oxi_csv.h"
#include "memory/oxi_allocator.h"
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
CodUint32 ldrGetVarBindSize(const Variant* value);
/* The bytes a bound value of type takes in its buffer, from its indicator (-1: null). */
CodUint32 ldrGetBindSize(CodUint8 type, CodInt32 indicator);
/* Writes the value's bytes (bind size for fixed types, the data for texts); returns the count. */
CodUint32 ldrCopyVarValue(CodChar* buffer, const Variant* value);

COD_EXTERN_C_END

#endif /* LDR_ROW_H */
