/*
 * ldr_lob.cpp
 *    Outline LOB columns, reader side. Readers never read LOB data: they only check that the range
 *    lies in the file and pass its description on in the row.
 */
#include "ldr_lob.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "adr/oxi_log.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_device.h"
#include "io/oxi_file.h"
#include "string/oxi_charset.h"
#include "ldr_reader.h"

// Turns the text of outline LOB columns into fixed-size descriptions holding file name and byte
// range. ldrSetMultiLobValue walks a row and, for each such column, resolves the name or location
// specifier, looks up the file's size, sets the range and notes the file in the reader's own list.
// ldrCollectLobFiles later merges those lists into the shared one, without duplicates. Errors come
// back as -1 with the error raised, and may leave a row partly converted.
static_assert(sizeof(LdrLobMeta) == LDR_LOB_META_SIZE, "a slot carries the description as it is");

namespace {

// The two limits agree: in a field of five bytes the last index is 4, the earliest place allowed
// for the closing slash.
const CodUint32 kLlsMinSize = 5;
const CodUint32 kLlsMinSlash = 4;

CodResult raiseBadRange(const LoadColumnDef* def)
{
    COD_RAISE(ERR_OXL_SQLLDR2_LLS_INVALID_OFFSET_SIZE, "lob location specifier for column %s invalid offset or length",
              codErrT2S(&def->name.value));
    return -1;
}

// The from < end test also covers a search starting right after a dot that was the last byte; the
// length passed to memchr can then never go negative and wrap to a huge size.
const CodChar* findByte(const CodChar* from, const CodChar* end, CodChar c)
{
    return from < end ? static_cast<const CodChar*>(memchr(from, c, static_cast<CodSize>(end - from))) : nullptr;
}

bool isBlank(CodChar c)
{
    return c == ' ' || c == '\t';
}

// [*from, *to) of the field without the blanks at either end.
void trimBlanks(const CodBytes* field, CodUint32* from, CodUint32* to)
{
    const CodChar* s = reinterpret_cast<const CodChar*>(field->data);
    // In a range of blanks only, this loop moves from up to to and the second one does nothing,
    // leaving an empty range.
    while (*from < *to && isBlank(s[*from])) {
        (*from)++;
    }
    while (*to > *from && isBlank(s[*to - 1])) {
        (*to)--;
    }
}

bool isOutlineLobColumn(const LoadColumnDef* def)
{
    return def->lobFmt == LOAD_LLS || def->lobFmt == LOAD_LOBFILE;
}

// LOAD_NO_LIMIT means null under either setting. LDR_LLS_NULL_SIZE_32 does so only when the null
// format is 1; otherwise it is an ordinary length, cut at the end of the file.
bool isNullLength(CodUint64 size, CodUint8 nullLobFormat)
{
    return size == LOAD_NO_LIMIT || (nullLobFormat == 1 && size == LDR_LLS_NULL_SIZE_32);
}

// The size of the file, opened only for that.
CodResult lobFileSize(const CodChar* path, CodUint64* size)
{
    DeviceType type = getDeviceType(path);
    // A folder opens for reading like a file, and only the sender's read would fail, ending the
    // whole load: refused here, it is its line's error like a file that is not there.
    struct stat st;
    // If stat itself fails, nothing is raised here: openDevice then meets the same path and
    // reports the error.
    if (type == DEVICE_FS && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", path, codSysErrDesc(EISDIR));
        return -1;
    }
    CodInt32 handle = -1;
    if (openDevice(type, path, IOM_READONLY, &handle) != 0) {
        guardErrorCode();
        return -1;
    }
    CodResult rc = getDeviceSize(type, handle, size);
    // Closed before the result is looked at, so the handle is released on failure too.
    closeDevice(type, handle);
    if (rc != 0) {
        guardErrorCode();
    }
    return rc;
}

// The byte range of one resolved value in lob against the file's size.
CodResult setLobRange(const LoadColumnDef* def, const LoadLLS* lls, LdrLobMeta* lob)
{
    CodUint64 fileSize = 0;
    if (lobFileSize(lob->fileName, &fileSize) != 0) {
        return -1;
    }
    // The whole file is the value, so lls is not used and may be left empty.
    if (def->lobFmt == LOAD_LOBFILE) {
        lob->offset = 0;
        lob->size = static_cast<CodInt64>(fileSize);
        return 0;
    }
    // An offset past the end can exceed the signed range; the sender would then read from a
    // negative position instead of finding the value empty.
    lob->offset = static_cast<CodInt64>(lls->offset < static_cast<CodUint64>(INT64_MAX) ? lls->offset : INT64_MAX);
    if (lls->offset < fileSize) {
        // Lengths run at most to the end of the file.
        CodUint64 room = fileSize - lls->offset;
        // In a file of 100 bytes, offset 10 with length 20 gives 30. Offset 90 with length 20 has
        // room for only 10 and gives 100. Comparing against room instead of adding first keeps a
        // huge length from overflowing. A length of 0 stores 0 whatever the offset.
        lob->size = lls->size == 0 ? 0 : static_cast<CodInt64>(lls->offset + (lls->size < room ? lls->size : room));
        return 0;
    }
    // At or past the end of the file only a zero length is accepted, as an empty value; any other
    // length is an error.
    if (lls->size == 0) {
        lob->size = 0;
        return 0;
    }
    COD_RAISE(ERR_OXL_SQLLDR2_LLS_INVALID_FILE, "failed to read lob file %s by lob location specifier for column %s",
              lob->fileName, codErrT2S(&def->name.value));
    return -1;
}

}  // namespace

// A missing or empty field is an error, as there would be no file to name. The CodBytes record is
// copied because loadGetLLSPath takes a non-const pointer; the bytes stay shared with the field.
CodResult ldrProcLobFileName(const CodBytes* field, CodChar* outFileName, const LoadColumnDef* columnDef,
                             const LdrTableInfo* tableDef, const CodChar* baseDir, CodBool allowAbsolute)
{
    if (field == nullptr || field->data == nullptr || field->size == 0) {
        COD_RAISE(ERR_OXL_SQLLDR2_FILLER_IS_NULL, "the field that column %s in table %s references is empty",
                  codErrT2S(&columnDef->name.value), tableDef->tableName.str);
        return -1;
    }
    CodBytes name = *field;
    return loadGetLLSPath(&name, outFileName, baseDir, name.size, allowAbsolute);
}

// Splits name.ext.offset.length/ at its dots. In a.txt.10.20/ the dots are at 1, 5 and 8 and the
// slash at 11: the first 5 bytes are the path, 6 to 8 the offset 10, and 9 to 11 the length 20.
CodResult ldrGetLLSFieldInfo(LoadLLS* outRange, const CodBytes* field, const LoadColumnDef* columnDef,
                             const CodChar* baseDir, CodChar* outFileName, CodBool allowAbsolute)
{
    if (field == nullptr || field->data == nullptr || field->size < kLlsMinSize) {
        return raiseBadRange(columnDef);
    }
    const CodChar* start = reinterpret_cast<const CodChar*>(field->data);
    // The last slash closes the specifier, and whatever follows it is ignored. memrchr is given
    // the field's size, so the text needs no terminator.
    const CodChar* close = static_cast<const CodChar*>(memrchr(start, '/', field->size));
    if (close == nullptr || close - start < static_cast<CodInt64>(kLlsMinSlash)) {
        return raiseBadRange(columnDef);
    }
    const CodChar* prev = static_cast<const CodChar*>(memrchr(start, '/', static_cast<CodSize>(close - start)));
    // The search starts after the last folder slash, so dots in folder names do not count. The
    // file name itself must hold exactly one dot: a.b.txt.1.2/ would give txt as its offset.
    const CodChar* extDot = findByte(prev != nullptr ? prev + 1 : start, close, '.');
    const CodChar* offDot = extDot != nullptr ? findByte(extDot + 1, close, '.') : nullptr;
    const CodChar* lenDot = offDot != nullptr ? findByte(offDot + 1, close, '.') : nullptr;
    if (lenDot == nullptr) {
        return raiseBadRange(columnDef);
    }
    // A further dot also ends the length: a.txt.10.20.5/ still has length 20.
    const CodChar* lenEnd = findByte(lenDot + 1, close, '.');
    if (lenEnd == nullptr) {
        lenEnd = close;
    }
    CodBytes bytes = *field;
    if (loadGetLLSPath(&bytes, outFileName, baseDir, static_cast<CodUint32>(offDot - start), allowAbsolute) != 0) {
        return -1;
    }
    CodUint32 from = static_cast<CodUint32>(offDot + 1 - start);
    CodUint32 to = static_cast<CodUint32>(lenDot - start);
    trimBlanks(field, &from, &to);
    // The callee takes the end index before the start index, here and in the call for the length
    // below.
    if (loadGetLLSOffset(columnDef, outRange, &bytes, to, from, UTF8) != 0) {
        return -1;
    }
    from = static_cast<CodUint32>(lenDot + 1 - start);
    to = static_cast<CodUint32>(lenEnd - start);
    trimBlanks(field, &from, &to);
    return loadGetLLSSize(columnDef, outRange, &bytes, to, from, UTF8);
}

// Always returns -1; the column kind decides only which error is logged and raised.
CodResult ldrProcNullOutLineLob(CodUint32 threadId, const LoadColumnDef* columnDef, const LdrTableInfo* tableInfo)
{
    if (columnDef->lobFmt == LOAD_LOBFILE) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR2_FILLER_IS_NULL,
                "[READER %lu] the field that column %s in table %s references is empty",
                static_cast<unsigned long>(threadId), codErrT2S(&columnDef->name.value), tableInfo->tableName.str);
        COD_RAISE(ERR_OXL_SQLLDR2_FILLER_IS_NULL, "the field that column %s in table %s references is empty",
                  codErrT2S(&columnDef->name.value), tableInfo->tableName.str);
    } else {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR2_LLS_IS_INVALID, "[READER %lu] invalid lob location specifier",
                static_cast<unsigned long>(threadId));
        COD_RAISE(ERR_OXL_SQLLDR2_LLS_IS_INVALID, "invalid lob location specifier");
    }
    return -1;
}

// Compares with every stored name, so a file used by many rows is listed once. The list's items
// must have room for LDR_LOB_FILE_NAME_SIZE bytes.
CodResult ldrCacheOutlineLobFile(List* list, const CodChar* fileName)
{
    for (CodUint32 i = 0; i < list->count; i++) {
        if (strcmp(static_cast<const CodChar*>(listGet(list, i)), fileName) == 0) {
            return 0;
        }
    }
    CodPointer item = nullptr;
    if (listNew(list, &item) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(item, 0, LDR_LOB_FILE_NAME_SIZE);
    snprintf(static_cast<CodChar*>(item), LDR_LOB_FILE_NAME_SIZE, "%s", fileName);
    return 0;
}

// Reads the readers' lists without a lock, so no reader may still be adding to its own. Without a
// shared list there is nothing to collect, and that counts as success.
CodResult ldrCollectLobFiles(LdrReaderCtx* readerCtx)
{
    if (readerCtx->outLineLobFiles == nullptr) {
        return 0;
    }
    for (CodUint32 r = 0; r < readerCtx->count; r++) {
        const ZorLdrMeta* meta = readerCtx->readers[r].meta;
        List* files = meta != nullptr ? meta->outLineLobFiles : nullptr;
        for (CodUint32 i = 0; files != nullptr && i < files->count; i++) {
            if (ldrCacheOutlineLobFile(readerCtx->outLineLobFiles, static_cast<const CodChar*>(listGet(files, i))) !=
                0) {
                return -1;
            }
        }
    }
    return 0;
}

CodResult ldrSetMultiLobValue(LdrTableInfo* tableInfo, ZorLdrMeta* meta, CsvCursor* cursor)
{
    const CodChar* baseDir = cursor->ctrl != nullptr && cursor->ctrl->fileCtrl.fileDir != nullptr
                                 ? cursor->ctrl->fileCtrl.fileDir
                                 : "";
    // LOB_PATH_RELATIVE keeps every LOB file under the CSV file's folder.
    CodBool allowAbsolute = meta->loadAttr.isPathRelative ? COD_FALSE : COD_TRUE;
    // b runs over the bound values and l over the LOB descriptions. A column without a definition
    // takes one value, others take bindParamCnt. After one undefined column and one with two
    // parameters, a LOB column finds its value at index 3 and its description at index 0.
    CodUint32 b = 0;
    CodUint32 l = 0;
    for (CodUint32 i = 0; i < meta->colCount; i++) {
        const LoadColumnDef* def = meta->loadColumns[i];
        if (def == nullptr || !isOutlineLobColumn(def)) {
            b += def == nullptr ? 1 : def->bindParamCnt;
            continue;
        }
        Variant* v = &meta->rowValue[b++];
        LdrLobMeta* lob = &meta->lobMeta[l++];
        memset(lob, 0, sizeof(*lob));
        // The row carries the description, not the field's text.
        meta->rowSize += LDR_LOB_META_SIZE - ldrGetVarBindSize(v);
        CodBytes field = {};
        // A null field stays as an empty CodBytes, which both functions below refuse with an
        // error.
        if (!v->isNull) {
            field.data = reinterpret_cast<CodUint8*>(v->vText.str);
            field.size = v->vText.len;
        }
        LoadLLS lls = {};
        if (def->lobFmt == LOAD_LOBFILE) {
            if (ldrProcLobFileName(&field, lob->fileName, def, tableInfo, baseDir, allowAbsolute) != 0) {
                return -1;
            }
        } else {
            if (ldrGetLLSFieldInfo(&lls, &field, def, baseDir, lob->fileName, allowAbsolute) != 0) {
                return -1;
            }
            // A null value reads no file, so its name is not one of the files the load read.
            if (isNullLength(lls.size, meta->loadAttr.nullLobFormat)) {
                // The type changes from the field's text to the column's own. isRowNull is left
                // alone, so a null LOB does not by itself make the row count as having data.
                v->isNull = COD_TRUE;
                v->type = def->dataType;
                continue;
            }
        }
        if (setLobRange(def, &lls, lob) != 0) {
            return -1;
        }
        v->isNull = COD_FALSE;
        v->type = def->dataType;
        meta->isRowNull = COD_FALSE;
        // Added only after the range was accepted, so a file whose range was refused does not
        // enter the list through that value.
        if (meta->outLineLobFiles != nullptr && ldrCacheOutlineLobFile(meta->outLineLobFiles, lob->fileName) != 0) {
            return -1;
        }
    }
    return 0;
}
