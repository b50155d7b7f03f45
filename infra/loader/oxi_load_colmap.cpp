/*
 * oxi_load_colmap.cpp
 *    What the bulk loader asks of a parsed description once it knows the target table: the map
 *    from table columns to load columns, the link of each LOBFILE column to the FILLER field that
 *    names its files, and the three parts of a LOB location specifier field (path, offset, size).
 *
 * The location specifier readers run in the loader's reader threads on their own fields; they
 * keep no state. Paths come from the data files, so they are checked here: a path that climbs out
 * of its folder ("..") or is cut short by an empty or NUL-holding segment is refused before it
 * is joined to the input file's folder.
 */
#include <cstring>

#include "loader/oxi_loader.h"
#include "string/oxi_collation.h"

namespace {

CodText tableNameOf(const LoadTableDef* tableDef)
{
    CodText t{};
    t.str = tableDef->tabName;
    t.len = tableDef->tabLen;
    return t;
}

CodText bytesText(const CodBytes* fieldBytes, CodUint32 from, CodUint32 to)
{
    CodText t{};
    t.str = reinterpret_cast<CodChar*>(fieldBytes->data) + from;
    t.len = to > from ? to - from : 0;
    return t;
}

CodResult raiseFillerMissing(const LoadTableDef* tableDef, const LoadColumnDef* column)
{
    CodText table = tableNameOf(tableDef);
    COD_RAISE(ERR_OXL_SQLLDR2_FILLER_NOT_EXISTS, "column %s in table %s references a non-existent field",
              codErrT2S(&column->name.value), codErrT2SEx(&table));
    codSetPos(column->name.pos);
    return -1;
}

CodResult raiseInvalidPath(const CodText* name, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", codErrT2S(name), reason);
    return -1;
}

/*
 * The segments of a LOB file name: none may be "..", empty (a doubled or trailing "/", or an
 * empty name) or hold a NUL byte. The "/" that makes a name absolute opens no segment.
 */
CodResult checkLobPathSegments(const CodText* name)
{
    if (memchr(name->str, '\0', name->len) != nullptr) {
        return raiseInvalidPath(name, "lob path holds a NUL byte");
    }
    CodUint32 at = (name->len > 0 && name->str[0] == '/') ? 1 : 0;
    for (;;) {
        const CodChar* start = name->str + at;
        const void* slash = memchr(start, '/', name->len - at);
        CodUint32 segLen = slash != nullptr ? static_cast<CodUint32>(static_cast<const CodChar*>(slash) - start)
                                            : name->len - at;
        if (segLen == 0) {
            return raiseInvalidPath(name, "lob path has an empty segment");
        }
        if (segLen == 2 && start[0] == '.' && start[1] == '.') {
            return raiseInvalidPath(name, "lob path has a \"..\" segment");
        }
        if (slash == nullptr) {
            return 0;
        }
        at += segLen + 1;
    }
}

/* The text of a specifier part as a strict unsigned number; 4955 for anything else. */
CodResult readLlsNumber(const LoadColumnDef* columnDef, const CodText* text, CodUint16 charsetId, CodUint64* value)
{
    if (codText2Uint64(text, value, COD_TRUE, charsetId) == 0) {
        return 0;
    }
    codCleanError(); // the message below stands alone
    COD_RAISE(ERR_OXL_SQLLDR2_LLS_INVALID_OFFSET_SIZE, "lob location specifier for column %s invalid offset or length",
              codErrT2S(&columnDef->name.value));
    return -1;
}

}  // namespace

CodResult loadResetColUseFiller(LoadTableDef* tableDef, LoadColumnDef* loadColumn)
{
    ObjectArray* columns = tableDef->columnDefs;
    bool found = false;
    for (CodUint32 i = 0; i < columns->count; i++) {
        LoadColumnDef* filler = static_cast<LoadColumnDef*>(objArrayGet(columns, i));
        if (filler->lobFmt != LOAD_FILLER ||
            !codTextEqual(&filler->name.value, &loadColumn->fillerName->value, CASE_SENS, 0)) {
            continue;
        }
        if (found) {
            COD_RAISE(ERR_OXL_SQLLDR_DEF_COL_DUPLICATED, "column %s duplicated", codErrT2S(&filler->name.value));
            codSetPos(filler->name.pos);
            return -1;
        }
        found = true;
        loadColumn->fillerNum = static_cast<CodUint16>(i);
        loadColumn->csvOffset = filler->csvOffset;
    }
    return found ? 0 : raiseFillerMissing(tableDef, loadColumn);
}

CodResult loadSetColMap(LoadTableDef* tableDef, CodUint32 colCnt, MemAllocator* ma, LdrGetKnlColId ldrGetKnlColId)
{
    CodUint16* map = nullptr;
    if (ma->alloc(ma->owner, colCnt * static_cast<CodUint32>(sizeof(CodUint16)), reinterpret_cast<CodPointer*>(&map)) !=
        0) {
        guardErrorCode();
        return -1;
    }
    for (CodUint32 k = 0; k < colCnt; k++) {
        map[k] = LOAD_NO_COLUMN;
    }
    tableDef->tabCol2LoadColMap = map;
    ObjectArray* columns = tableDef->columnDefs;
    for (CodUint32 i = 0; i < columns->count; i++) {
        LoadColumnDef* column = static_cast<LoadColumnDef*>(objArrayGet(columns, i));
        if (column->lobFmt != LOAD_LOBFILE) {
            continue;
        }
        // Without out-of-line LOB columns the link is skipped; such a column would read field 0.
        if (tableDef->outLineLobCnt == 0) {
            return raiseFillerMissing(tableDef, column);
        }
        if (loadResetColUseFiller(tableDef, column) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    for (CodUint32 k = 0; k < colCnt; k++) {
        for (CodUint32 i = 0; i < columns->count; i++) {
            LoadColumnDef* column = static_cast<LoadColumnDef*>(objArrayGet(columns, i));
            if (column->lobFmt == LOAD_FILLER || ldrGetKnlColId(column) != k) {
                continue;
            }
            if (map[k] != LOAD_NO_COLUMN) {
                COD_RAISE(ERR_OXL_SQLLDR_DEF_COL_DUPLICATED, "column %s duplicated", codErrT2S(&column->name.value));
                return -1;
            }
            map[k] = static_cast<CodUint16>(i);
            if (column->lobFmt == LOAD_LOBFILE) {
                LoadColumnDef* filler = static_cast<LoadColumnDef*>(objArrayGet(columns, column->fillerNum));
                column->csvOffset = filler->csvOffset;
            }
        }
    }
    return 0;
}

CodResult loadGetLLSPath(CodBytes* fieldBytes, CodChar* path, const CodChar* inFileDir, CodUint32 index,
                         CodBool allowAbsPath)
{
    CodText name = bytesText(fieldBytes, 0, index);
    bool absolute = index > 0 && (name.str[0] == '/' || name.str[0] == '+');
    CodUint32 dirLen = absolute ? 0 : static_cast<CodUint32>(strlen(inFileDir));
    if (dirLen + index > LOAD_MAX_FILE_NAME_LEN) {
        return raiseInvalidPath(&name, "filename path is too long");
    }
    if (absolute && !allowAbsPath) {
        COD_RAISE(ERR_OXL_SQLLDR2_LOB_PATH_RELATIVE, "the mode of lob path relative does not allow absolute lob path");
        return -1;
    }
    if (checkLobPathSegments(&name) != 0) {
        return -1;
    }
    memcpy(path, inFileDir, dirLen);
    memcpy(path + dirLen, name.str, index);
    path[dirLen + index] = '\0';
    return 0;
}

CodResult loadGetLLSOffset(const LoadColumnDef* columnDef, LoadLLS* loadLls, CodBytes* fieldBytes, CodUint32 index,
                           CodUint32 beginPos, CodUint16 charsetId)
{
    CodText text = bytesText(fieldBytes, beginPos, index);
    if (text.len == 0) {
        loadLls->offset = 0;
        return 0;
    }
    CodUint64 value = 0;
    if (readLlsNumber(columnDef, &text, charsetId, &value) != 0) {
        return -1;
    }
    // Written from 1, kept from 0.
    loadLls->offset = value != 0 ? value - 1 : 0;
    return 0;
}

CodResult loadGetLLSSize(const LoadColumnDef* columnDef, LoadLLS* loadLls, CodBytes* fieldBytes, CodUint32 index,
                         CodUint32 beginPos, CodUint16 charsetId)
{
    CodText text = bytesText(fieldBytes, beginPos, index);
    if (text.len == 0) {
        loadLls->size = 0;
        return 0;
    }
    // The sign comes first, then the zeros: "-01" is -1, while "00-1" is no number at all.
    bool negative = text.str[0] == '-';
    if (negative) {
        text.str++;
        text.len--;
    }
    while (text.len > 1 && text.str[0] == '0') {
        text.str++;
        text.len--;
    }
    CodUint64 value = 0;
    if (readLlsNumber(columnDef, &text, charsetId, &value) != 0) {
        return -1;
    }
    if (!negative) {
        loadLls->size = value;
        return 0;
    }
    if (value != 1) {
        COD_RAISE(ERR_OXL_SQLLDR2_LLS_INVALID_OFFSET_SIZE,
                  "lob location specifier for column %s invalid offset or length", codErrT2S(&columnDef->name.value));
        return -1;
    }
    loadLls->size = LOAD_NO_LIMIT; // -1: all bits set (the bulk loader's null value)
    return 0;
}
