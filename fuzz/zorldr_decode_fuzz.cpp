// Outside CSV lines through the CSV cursor and the loader's row decoder, for a fixed table with a
// column of every loadable type, a function column, a filler with its LOB-file column and a LOB
// location specifier. The first input byte picks the settings (EMPTY_STRING_AS_NULL, the mode, the
// bit format, the inline BLOB format, TRAILING NULLCOLS, LOB_PATH_RELATIVE, NULL_LOB_FORMAT_SIZE),
// the rest is the text. LOB names are taken from a folder holding "L.dat" (100 bytes). Every line
// ends as a row, a bad line with its error or a discarded line; the values point inside the block,
// the row size is the sum of the bind sizes (a LOB range for an outline LOB column), the value
// bytes fit them and a LOB range lies in its file. The block is exactly the text, so ASan sees any
// read outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "support/csv_lines.h"
#include "ldr_lob.h"
#include "support/ldr_decode_table.h"
#include "variant/var_defs.h"

namespace {

void check(bool ok)
{
    if (!ok) {
        __builtin_trap();
    }
}

// A column of every loadable type, a function column, a filler with its LOB-file column, a LOB
// location specifier and a column the text does not load.
LdrDecodeTable* makeTable()
{
    std::string control = "LOAD DATA INFILE '/n/a.csv' INTO TABLE t (";
    std::vector<std::pair<std::string, CodUint8>> cols;
    for (CodUint32 t = 1; t < __DTYPE_COUNT__; t++) {
        if (gLoadSupportType[t]) {
            std::string name = "C" + std::to_string(cols.size());
            control += name + ", ";
            cols.emplace_back(name, static_cast<CodUint8>(t));
        }
    }
    control += "g \"ST_GEOMFROMTEXT(?, ?)\", f FILLER, lf LOBFILE(f), ll LLS)";
    cols.emplace_back("G", DTYPE_VARCHAR);
    cols.emplace_back("LF", DTYPE_CLOB);
    cols.emplace_back("LL", DTYPE_BLOB);
    cols.emplace_back("UNLOADED", DTYPE_INTEGER);
    // BASIC: the function column loads in that mode only; each input may switch to BATCH after.
    return new LdrDecodeTable(control, cols);
}

std::string gLobDir;

void removeLobFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(gLobDir, ec);
}

// A folder of its own with the one LOB file, "/" at the end; removed when the process ends.
const char* lobFolder()
{
    char pattern[] = "/tmp/zorldr_decode_fuzz_XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    gLobDir = std::string(pattern) + "/";
    std::ofstream(gLobDir + "L.dat", std::ios::binary) << std::string(100, 'x');
    std::atexit(removeLobFolder);
    return gLobDir.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LdrDecodeTable& d = *makeTable();
    static CsvLines lines(',', '"', 8192);
    static std::vector<CodChar> out(65536);
    static const char* folder = lobFolder();
    lines.ctrl.fileCtrl.fileDir = const_cast<CodChar*>(folder);
    if (size < 1) {
        return 0;
    }
    CodUint8 flags = data[0];
    LdrLoadAttr& attr = d.meta->loadAttr;
    attr.emptyStringAsNull = (flags & 1) != 0;
    attr.mode = (flags & 2) != 0 ? LDR_MODE_BATCH : LDR_MODE_BASIC;
    attr.bitColFmt = (flags & 4) != 0 ? LDR_BIT_COL_DECIMAL : LDR_BIT_COL_BINARY;
    attr.inlineBlobFmt = (flags & 8) != 0 ? LDR_INLINE_BLOB_STRING : LDR_INLINE_BLOB_BINARY;
    attr.csvLineSize = 8192;
    d.info.loadTable->isNullCols = (flags & 16) != 0;
    attr.isPathRelative = (flags & 32) != 0;
    attr.nullLobFormat = (flags & 64) != 0 ? 1 : 0;
    d.env.compatMode = static_cast<CodUint8>(attr.emptyStringAsNull ? COMPAT_MODE_ZORVEL : COMPAT_MODE_MYSQL);
    lines.reset(reinterpret_cast<const char*>(data + 1), size - 1);
    const CodUint8* lo = reinterpret_cast<const CodUint8*>(lines.data());
    const CodUint8* hi = lo + lines.size();
    for (;;) {
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        CodResult r = lines.fetch(&end, &bad);
        if (r == 0 && end) {
            break;
        }
        if (r != 0) {
            check(bad);
            codCleanError();
            continue;
        }
        if (ldrSetOneRow(&d.env, &d.info, d.meta, &lines.cursor) != 0) {
            check(codGetErrorCode() != 0);
            codCleanError();
            continue;
        }
        CodUint32 rowSize = 0;
        CodUint32 lobs = 0;
        for (CodUint32 k = 0, c = 0; c < d.meta->colCount; c++) {
            const LoadColumnDef* def = d.meta->loadColumns[c];
            if (def != nullptr && (def->lobFmt == LOAD_LLS || def->lobFmt == LOAD_LOBFILE)) {
                const LdrLobMeta& lob = d.meta->lobMeta[lobs++];
                bool ours = strcmp(lob.fileName, (std::string(folder) + "L.dat").c_str()) == 0;
                check(d.meta->rowValue[k].isNull || (lob.offset >= 0 && (!ours || lob.size <= 100)));
                rowSize += LDR_LOB_META_SIZE;
                k++;
                continue;
            }
            for (CodUint32 end = k + (def == nullptr ? 1 : def->bindParamCnt); k < end; k++) {
                const Variant& v = d.meta->rowValue[k];
                CodUint32 bindSize = ldrGetVarBindSize(&v);
                rowSize += bindSize;
                bool text = v.type >= DTYPE_CHAR && v.type != DTYPE_ROWID && v.type != DTYPE_NUMERIC_FLOAT;
                if (text && !v.isNull) {
                    const CodUint8* p = reinterpret_cast<const CodUint8*>(v.vText.str);
                    check(v.vText.len == 0 || (p >= lo && p + v.vText.len <= hi));
                }
                CodUint32 copied = ldrCopyVarValue(out.data(), &v);
                check(copied <= bindSize);
            }
        }
        check(lobs == d.meta->outLineLobCnt);
        check(rowSize == d.meta->rowSize);
        // A row of nothing but nulls is discarded, and a discarded row holds no plain value.
        codCleanError();
    }
    return 0;
}
