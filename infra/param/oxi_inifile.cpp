/*
 * oxi_inifile.cpp
 *    Loading, updating and saving simple ini files.
 */
#include "param/oxi_inifile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "param/oxi_param_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_utf8.h"

namespace {

constexpr CodUint32 kMaxValueCopy = 262144;
constexpr char kBackupSuffix[] = ".bak";

CodResult sizeError(const IniFile* ini, CodInt64 size)
{
    COD_RAISE(ERR_CMM_INIFILE_ERROR, "ini file %s error, file size is %u, limitation is %u", ini->name,
              static_cast<CodUint32>(size), ini->bufSize);
    return -1;
}

CodResult execError(const char* action, const char* fileName)
{
    COD_RAISE(ERR_CMM_EXEC_INIFILE, "%s inifile %s error", action, fileName);
    return -1;
}

bool holdsAny(const CodText* text, const char* chars, size_t count)
{
    for (CodUint32 i = 0; i < text->len; i++) {
        if (memchr(chars, text->str[i], count) != nullptr) {
            return true;
        }
    }
    return false;
}

/*
 * A name or value that could add lines (or, for a name, move the "=") would change the file's
 * shape on the next load: refused before anything is touched.
 */
CodResult checkSetting(const CodText* name, const CodText* value)
{
    static const char kLineBreaks[] = {'\r', '\n', '\0'};
    static const char kNameBreaks[] = {'\r', '\n', '\0', '='};
    if (holdsAny(name, kNameBreaks, sizeof(kNameBreaks))) {
        COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(name),
                  "an ini name must not hold \"=\", a line break or a NUL");
        return -1;
    }
    if (holdsAny(value, kLineBreaks, sizeof(kLineBreaks))) {
        COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(value),
                  "an ini value must not hold a line break or a NUL");
        return -1;
    }
    return 0;
}

// Removes a temporary left by a failed save; the error record stays as the failure left it.
void dropTemp(const CodChar* temp)
{
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    (void)removeFile(temp);
    codRestoreError(code, depth, pos);
}

IniLine* lineAt(IniFile* ini, CodUint32 i)
{
    return static_cast<IniLine*>(listGet(ini->lines, i));
}

// Splits readBuf[0, size) at line feeds: no line after a final line feed, one for a leading one.
CodResult splitLines(IniFile* ini)
{
    CodChar* text = ini->readBuf;
    CodUint32 size = static_cast<CodUint32>(ini->size);
    CodUint32 start = paramByteOrderMarkLength(text, size);
    while (start < size) {
        CodChar* nl = static_cast<CodChar*>(memchr(text + start, '\n', size - start));
        CodUint32 end = nl != nullptr ? static_cast<CodUint32>(nl - text) : size;
        CodPointer item = nullptr;
        if (listNew(ini->lines, &item) != 0) {
            return execError("load", ini->name);
        }
        auto* line = static_cast<IniLine*>(item);
        memset(line, 0, sizeof(*line));
        line->text = {text + start, end - start, 0};
        line->type = INI_LINE_UNKNOWN;
        start = end + 1;
    }
    return 0;
}

/*
 * Moves every line after index first towards the end of readBuf by delta bytes, the last one
 * first, each followed by a line feed, and parses each again at its new place.
 */
void shiftLines(IniFile* ini, CodUint32 first, CodUint32 delta)
{
    for (CodUint32 i = ini->lines->count; i-- > first;) {
        IniLine* line = lineAt(ini, i);
        memmove(line->text.str + delta, line->text.str, line->text.len);
        line->text.str += delta;
        line->text.str[line->text.len] = '\n';
        (void)iniParseLine(line);  // parsed before: it parses the same
    }
}

CodResult updateLine(IniFile* ini, CodUint32 index, const CodText* value)
{
    IniLine* line = lineAt(ini, index);
    // The value ends its line: blanks or a carriage return after it are dropped with the old value.
    CodUint32 prefix = static_cast<CodUint32>(line->value.str - line->text.str);
    CodInt64 delta = static_cast<CodInt64>(prefix) + value->len - line->text.len;
    if (static_cast<CodInt64>(ini->size) + delta + 1 > ini->bufSize) {
        return sizeError(ini, ini->size + delta + 1);
    }
    bool isLast = index + 1 == ini->lines->count;
    if (isLast) {
        ini->size = static_cast<CodInt32>(ini->size + delta);
    } else if (delta >= 1) {
        IniLine* next = lineAt(ini, index + 1);
        CodInt64 gap = next->text.str - (line->text.str + line->text.len);
        // Lines always lie at least one byte apart (see appendLine), so the NUL after the new
        // value and the line feeds after moved lines fall into gaps.
        if (gap <= delta) {
            shiftLines(ini, index + 1, static_cast<CodUint32>(delta));
            ini->size = static_cast<CodInt32>(ini->size + delta);
        }
    }
    CodText dst = {line->value.str, 0, 0};
    if (codTextMove(value, &dst, kMaxValueCopy) != 0) {
        guardErrorCode();
        return -1;
    }
    dst.str[dst.len] = '\0';
    line->value = dst;
    line->text.len = prefix + dst.len;
    return 0;
}

CodResult appendLine(IniFile* ini, const CodText* name, const CodText* value)
{
    // A last line the file did not end with a line feed runs up to size: the new line starts one
    // byte later, so the terminators later written after either line never land on the other.
    CodUint32 at = static_cast<CodUint32>(ini->size);
    if (ini->lines->count > 0) {
        const IniLine* last = lineAt(ini, ini->lines->count - 1);
        if (last->text.str + last->text.len == ini->readBuf + at) {
            at++;
        }
    }
    CodInt64 need = static_cast<CodInt64>(at) + name->len + value->len + 4;
    if (need > ini->bufSize) {
        return sizeError(ini, need);
    }
    CodPointer item = nullptr;
    if (listNew(ini->lines, &item) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* line = static_cast<IniLine*>(item);
    memset(line, 0, sizeof(*line));
    if (at > static_cast<CodUint32>(ini->size)) {
        ini->readBuf[ini->size] = '\n';
    }
    CodChar* text = ini->readBuf + at;
    CodUint32 len = 0;
    memcpy(text + len, name->str, name->len);
    len += name->len;
    memcpy(text + len, " = ", 3);
    len += 3;
    memcpy(text + len, value->str, value->len);
    len += value->len;
    text[len] = '\0';
    line->text = {text, len, 0};
    if (iniParseLine(line) != 0) {
        guardErrorCode();
        return -1;
    }
    ini->size = static_cast<CodInt32>(at + len + 1);
    return 0;
}

CodResult setValueLocked(IniFile* ini, const CodText* name, const CodText* value)
{
    CodUint32 count = ini->lines->count;
    CodUint32 found = count;
    for (CodUint32 i = 0; i < count; i++) {
        IniLine* line = lineAt(ini, i);
        if (line->type == INI_LINE_ITEM && codTextEqual(&line->name, name, CASE_INS, ASCII)) {
            found = i;
            break;
        }
    }
    if ((found < count ? updateLine(ini, found, value) : appendLine(ini, name, value)) != 0) {
        return -1;
    }
    ini->writeSize = 0;
    // The mark stays in readBuf before the first line: the file keeps it as the user saved it.
    CodUint32 mark = paramByteOrderMarkLength(ini->readBuf, static_cast<CodUint32>(ini->size));
    if (mark > 0) {
        memcpy(ini->writeBuf, ini->readBuf, mark);
        ini->writeSize = static_cast<CodInt32>(mark);
    }
    for (CodUint32 i = 0; i < ini->lines->count; i++) {
        if (iniWriteLine(ini, &lineAt(ini, i)->text) != 0) {
            return -1;
        }
    }
    return iniSave(ini);
}

CodResult appendToWriteBuf(IniFile* ini, const CodChar* bytes, CodUint32 len)
{
    if (static_cast<CodUint64>(ini->writeSize) + len + 1 > ini->bufSize) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    memcpy(ini->writeBuf + ini->writeSize, bytes, len);
    ini->writeBuf[ini->writeSize + len] = '\n';
    ini->writeSize = static_cast<CodInt32>(ini->writeSize + len + 1);
    return 0;
}

}  // namespace

/*
 * An editor on Windows may save a UTF-8 file with a byte-order mark. It is no text of the first
 * line: left there it would glue itself to the first name, which then matches no setting.
 */
CodUint32 paramByteOrderMarkLength(const CodChar* text, CodUint32 size)
{
    return codGetLocalCharset() == UTF8 ? utf8ByteOrderMarkLength(text, size) : 0;
}

CodResult iniCreate(const CodChar* fileName, CodUint32 bufSize, IniFile* ini)
{
    memset(ini, 0, sizeof(*ini));
    ini->bufSize = bufSize;
    if (bufSize > 0) {
        CodPointer readBuf = nullptr;
        CodPointer writeBuf = nullptr;
        if (codSysAlloc(bufSize, &readBuf) != 0 || codSysAlloc(bufSize, &writeBuf) != 0) {
            codSysFree(readBuf);
            guardErrorCode();
            return -1;
        }
        ini->readBuf = static_cast<CodChar*>(readBuf);
        ini->writeBuf = static_cast<CodChar*>(writeBuf);
    }
    if (listCreate(codSysAllocCb, nullptr, sizeof(IniLine), &ini->lines) != 0 || iniLoadFile(ini, fileName) != 0) {
        guardErrorCode();
        iniDestroy(ini);
        return -1;
    }
    for (CodUint32 i = 0; i < ini->lines->count; i++) {
        if (iniParseLine(lineAt(ini, i)) != 0) {
            iniDestroy(ini);
            return -1;
        }
    }
    return 0;
}

CodResult iniLoadFile(IniFile* ini, const CodChar* fileName)
{
    if (codStrCopy(fileName, ini->name, sizeof(ini->name)) != 0) {
        guardErrorCode();
        return -1;
    }
    // Read only: writing happens at a save, through a new file renamed over this one.
    CodInt32 fd = -1;
    if (openFile(fileName, O_RDONLY, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    // A folder opens read-only, and its seek end is no size: refused as a read-write open would.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        closeFile(fd);
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", fileName, codSysErrDesc(EISDIR));
        return -1;
    }
    CodInt64 size = getFileSize(fd);
    CodResult rc = 0;
    if (size < 0) {
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "get file size", codSysErrDesc(errno));
        rc = -1;
    } else if (size > ini->bufSize) {
        rc = sizeError(ini, size);
    } else {
        CodUint32 got = 0;
        if (readFile(fd, 0, ini->readBuf, static_cast<CodUint32>(size), &got) != 0) {
            guardErrorCode();
            rc = -1;
        }
        ini->size = static_cast<CodInt32>(got);
    }
    closeFile(fd);
    return rc == 0 ? splitLines(ini) : rc;
}

CodResult iniParseLine(IniLine* line)
{
    CodUint16 charset = static_cast<CodUint16>(codGetLocalCharset());
    CodText trimmed = line->text;
    codTextTrim(&trimmed, charset);
    if (trimmed.len == 0) {
        line->type = INI_LINE_EMPTY;
        return 0;
    }
    if (trimmed.str[0] == '#') {
        line->type = INI_LINE_COMMENT;
        return 0;
    }
    CodChar* eq = static_cast<CodChar*>(memchr(trimmed.str, '=', trimmed.len));
    if (eq == nullptr) {
        COD_RAISE(ERR_CMM_INIFILE_LINE, "error inifile text %s", codErrT2S(&trimmed));
        return -1;
    }
    CodUint32 nameLen = static_cast<CodUint32>(eq - trimmed.str);
    line->name = {trimmed.str, nameLen, 0};
    line->value = {eq + 1, trimmed.len - nameLen - 1, 0};
    codTextTrim(&line->name, charset);
    codTextTrim(&line->value, charset);
    line->type = INI_LINE_ITEM;
    return 0;
}

void iniDestroy(IniFile* ini)
{
    if (ini->lines != nullptr) {
        listDestroy(ini->lines);
        ini->lines = nullptr;
    }
    codSysFree(ini->readBuf);
    codSysFree(ini->writeBuf);
    ini->readBuf = nullptr;
    ini->writeBuf = nullptr;
}

CodResult iniSetValue(IniFile* ini, const CodText* name, const CodText* value)
{
    if (checkSetting(name, value) != 0) {
        return -1;
    }
    spinLock(&ini->lock, SPINLOCK_OTHERS);
    CodResult rc = setValueLocked(ini, name, value);
    spinUnlock(&ini->lock);
    return rc;
}

CodResult iniWriteLine(IniFile* ini, const CodText* line)
{
    return appendToWriteBuf(ini, line->str, line->len);
}

CodResult iniWriteLineStr(IniFile* ini, const CodChar* str)
{
    return appendToWriteBuf(ini, str, static_cast<CodUint32>(strlen(str)));
}

CodResult iniWriteEmptyLine(IniFile* ini)
{
    if (static_cast<CodUint64>(ini->writeSize) + 1 > ini->bufSize) {
        return sizeError(ini, static_cast<CodInt64>(ini->writeSize) + 1);
    }
    ini->writeBuf[ini->writeSize++] = '\n';
    return 0;
}

CodResult iniSave(IniFile* ini)
{
    FileName temp;
    size_t nameLen = strlen(ini->name);
    if (nameLen + sizeof(kBackupSuffix) > sizeof(temp)) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                  static_cast<CodUint32>(nameLen + sizeof(kBackupSuffix) - 1), static_cast<CodUint32>(sizeof(temp)));
        return -1;
    }
    memcpy(temp, ini->name, nameLen);
    memcpy(temp + nameLen, kBackupSuffix, sizeof(kBackupSuffix));

    CodInt32 fd = -1;
    if (createFile(temp, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    bool written = writeFile(fd, 0, ini->writeBuf, static_cast<CodUint32>(ini->writeSize)) == 0 && syncFile(fd) == 0;
    closeFile(fd);
    // The old file stays whole until the rename replaces it in one step.
    if (!written) {
        execError("save", temp);
        dropTemp(temp);
        return -1;
    }
    if (renameFile(temp, ini->name) != 0) {
        guardErrorCode();
        dropTemp(temp);
        return -1;
    }
    ini->writeSize = 0;
    return 0;
}
