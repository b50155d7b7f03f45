/*
 * oxi_param_file.cpp
 *    The sectioned parameter file: loading, in-place updates and saving.
 *
 * An update builds the new text in a fresh buffer and parses it there before anything is
 * replaced, so a failed update leaves the record exactly as it was.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "param/oxi_param.h"
#include "param/oxi_param_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "utils/oxi_safec.h"

namespace {

// Added to the file's own name, so the backup lies in the same folder and the rename in saveLocked
// stays within one file system.
constexpr char kBackupSuffix[] = ".bak";
// An empty file would otherwise give halves of 0 bytes, with no room even for the closing NUL that
// readWhole stores.
constexpr CodUint32 kEmptyFileBufSize = 4096;

// The pointer leads into the array's own storage, so it must not be kept across a call that
// replaces or releases ini->lines, such as replaceText.
CodIniLine* lineAt(const CodIniFile* ini, CodUint32 i)
{
    return reinterpret_cast<CodIniLine*>(codDArrayAt(&ini->lines, i));
}

CodUint32 lineCount(const CodIniFile* ini)
{
    return codDArrayCount(&ini->lines);
}

// Raises the error and returns -1, so that callers can return its result directly. The size is the
// full number of bytes wanted, both halves included.
CodResult outOfMemory(const CodChar* what, CodUint64 size)
{
    COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", what, static_cast<long>(size));
    return -1;
}

// Serves both a line that cannot be parsed and a section header that repeats an earlier one. The
// whole trimmed line goes into the message.
CodResult badLine(const CodText* text)
{
    COD_RAISE(ERR_CMM_INIFILE_LINE, "error inifile text %s", codErrT2S(text));
    return -1;
}

// One buffer of two halves of bufSize bytes.
CodResult allocBuffer(CodUint32 bufSize, const CodChar* what, CodChar** buf)
{
    CodPointer p = nullptr;
    // The size is widened before it is doubled, so the product is not computed in 32 bits. The
    // allocator's error is cleared on failure and replaced by one that names what was being
    // allocated.
    if (codSysAlloc(static_cast<CodSize>(bufSize) * 2, &p) != 0) {
        codCleanCurError();
        return outOfMemory(what, static_cast<CodUint64>(bufSize) * 2);
    }
    *buf = static_cast<CodChar*>(p);
    return 0;
}

// Sets the four buffer fields together, because readBuf and writeBuf are only offsets into buf. It
// neither frees the old block nor adjusts views into it; the caller does both.
void setBuffer(CodIniFile* ini, CodChar* buf, CodUint32 bufSize)
{
    ini->buf = buf;
    ini->bufSize = bufSize;
    ini->readBuf = buf;
    ini->writeBuf = buf + bufSize;
}

// Adds a header's name to the list of sections, or fails when the name is there already, ignoring
// case: "[Log]" after "[log]" is refused. The unnamed entry that parseText puts first cannot
// clash, since parseLine rejects empty header names.
CodResult addSection(CodIniFile* ini, const CodIniLine* header)
{
    CodUint32 count = codDArrayCount(&ini->sections);
    for (CodUint32 i = 0; i < count; i++) {
        if (paramNameEqual(reinterpret_cast<CodText*>(codDArrayAt(&ini->sections, i)), &header->sectionName)) {
            return badLine(&header->text);
        }
    }
    if (codDArrayPushBackItem(&ini->sections, &header->sectionName) != 0) {
        return outOfMemory("ini section", sizeof(CodText));
    }
    return 0;
}

// Classifies a trimmed line; current is the section the lines below belong to.
CodResult parseLine(CodIniLine* line, CodText* current, CodUint16 charset)
{
    const CodText* t = &line->text;
    // Set before the line is classified, so comments and empty lines count as part of their
    // section too. findItem relies on this to find a section's last line.
    line->sectionName = *current;
    if (t->len == 0) {
        line->type = COD_INI_LINE_EMPTY;
        return 0;
    }
    if (t->str[0] == '#' || t->str[0] == ';') {
        line->type = COD_INI_LINE_COMMENT;
        return 0;
    }
    if (t->str[0] == '[') {
        // Starts after the "[" and still includes the "]", which is cut off once it has been
        // checked. For "[ log ]" the steps give " log ]", then " log ", then "log".
        CodText inner = {t->str + 1, t->len - 1, 0};
        if (t->len < 2 || t->str[t->len - 1] != ']') {
            return badLine(t);
        }
        inner.len--;
        codTextTrim(&inner, charset);
        if (inner.len == 0) {
            return badLine(t);
        }
        line->type = COD_INI_LINE_SECTION;
        line->sectionName = inner;
        *current = inner;
        return 0;
    }
    // The first "=" separates name from value, so a value may hold more of them: "opt=a=b" gives
    // the name "opt" and the value "a=b".
    CodChar* eq = static_cast<CodChar*>(memchr(t->str, '=', t->len));
    if (eq == nullptr) {
        return badLine(t);
    }
    CodUint32 nameLen = static_cast<CodUint32>(eq - t->str);
    line->name = {t->str, nameLen, 0};
    // The value takes what remains after the name and the "=". For "a = b", 5 bytes with the "="
    // at offset 2, that is 5 - 2 - 1 = 2 bytes, " b", which the trim below reduces to "b".
    line->value = {eq + 1, t->len - nameLen - 1, 0};
    codTextTrim(&line->name, charset);
    codTextTrim(&line->value, charset);
    line->type = COD_INI_LINE_ITEM;
    return 0;
}

// Splits readBuf[0, size) at line feeds into trimmed lines and parses them; lines and sections
// must be empty. No line follows a final line feed.
CodResult parseText(CodIniFile* ini)
{
    CodUint16 charset = static_cast<CodUint16>(codGetLocalCharset());
    // The unnamed section is an empty view at the start of readBuf rather than a null one, so it
    // can be moved with the buffer like any other view. It covers the lines before the first
    // header.
    CodText current = {ini->readBuf, 0, 0};
    if (codDArrayPushBackItem(&ini->sections, &current) != 0) {
        return outOfMemory("ini section", sizeof(CodText));
    }
    CodChar* text = ini->readBuf;
    CodUint32 size = static_cast<CodUint32>(ini->size);
    // The mark is stepped over and belongs to no line. As updates and saves assemble their text
    // from the lines, they write it without the mark.
    CodUint32 start = paramByteOrderMarkLength(text, size);
    while (start < size) {
        CodChar* nl = static_cast<CodChar*>(memchr(text + start, '\n', size - start));
        // A last line without a line feed ends at size. With "a=1\n" the line ends at 3 and start
        // becomes 4, which equals the size, so no empty line is added; "a=1\n\n" does yield one.
        CodUint32 end = nl != nullptr ? static_cast<CodUint32>(nl - text) : size;
        CodIniLine line = {};
        line.text = {text + start, end - start, 0};
        codTextTrim(&line.text, charset);
        if (parseLine(&line, &current, charset) != 0) {
            return -1;
        }
        // The section is checked before the line is stored. A failure at any point leaves lines
        // and sections partly filled, and the caller must release them.
        if (line.type == COD_INI_LINE_SECTION && addSection(ini, &line) != 0) {
            return -1;
        }
        if (codDArrayPushBackItem(&ini->lines, &line) != 0) {
            return outOfMemory("ini line", sizeof(CodIniLine));
        }
        start = end + 1;
    }
    return 0;
}

// Has to run before parseText fills the arrays and before releaseContent is used on the record.
void initArrays(CodIniFile* ini)
{
    codDArrayInit(&ini->lines, sizeof(CodIniLine), codMemGetSystemAlloc(), 0);
    codDArrayInit(&ini->sections, sizeof(CodText), codMemGetSystemAlloc(), 0);
}

// Frees all that the record owns except the record itself. The lines and sections are views into
// buf, so they go together with it, and the buffer fields are reset to keep them from pointing at
// freed memory.
void releaseContent(CodIniFile* ini)
{
    codDArrayRelease(&ini->lines);
    codDArrayRelease(&ini->sections);
    codSysFree(ini->buf);
    setBuffer(ini, nullptr, 0);
}

// Reads the file into a new buffer and sets size, leaving the parsing to the caller. On failure
// the record may already own the buffer, so the caller has to destroy it.
CodResult readWhole(CodIniFile* ini, const CodChar* fileName)
{
    CodInt32 fd = -1;
    // Opened for writing as well as reading, so loading already needs write permission on the
    // file.
    if (openFile(fileName, O_RDWR, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt64 size = getFileSize(fd);
    CodResult rc = 0;
    if (size < 0) {
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "get file size", codSysErrDesc(errno));
        rc = -1;
    } else if (size >= (1ll << 30)) {  // twice the size must fit a 32-bit half
        // The figure reported is four times the file size, because there are two halves and each
        // is twice the file: a file of 100 bytes takes halves of 200 and 400 bytes in all.
        rc = outOfMemory(fileName, static_cast<CodUint64>(size) * 4);
    } else {
        CodUint32 bufSize = size == 0 ? kEmptyFileBufSize : static_cast<CodUint32>(size) * 2;
        CodChar* buf = nullptr;
        rc = allocBuffer(bufSize, fileName, &buf);
        if (rc == 0) {
            setBuffer(ini, buf, bufSize);
            CodUint32 got = 0;
            if (readFile(fd, 0, ini->readBuf, static_cast<CodUint32>(size), &got) != 0) {
                guardErrorCode();
                rc = -1;
            }
            // The size is what was really read, which may be less than the size asked for. Each
            // half is at least one byte larger than the file, so the NUL fits.
            ini->size = static_cast<CodInt32>(got);
            ini->readBuf[got] = '\0';
        }
    }
    closeFile(fd);
    return rc;
}

CodResult backupName(const CodIniFile* ini, FileName backup)
{
    size_t len = strlen(ini->name);
    // sizeof counts the suffix's NUL, so this tests for 5 bytes beyond the name. The length in the
    // message leaves the NUL out.
    if (len + sizeof(kBackupSuffix) > sizeof(FileName)) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                  static_cast<CodUint32>(len + sizeof(kBackupSuffix) - 1), static_cast<CodUint32>(sizeof(FileName)));
        return -1;
    }
    memcpy(backup, ini->name, len);
    memcpy(backup + len, kBackupSuffix, sizeof(kBackupSuffix));
    return 0;
}

// Where a parameter is, or where it would go: just after the last line of its section (the
// header counts), or the end when the section has no lines. The unnamed section has no header:
// an item of it placed at the end would read back as one of the last named section, so with no
// lines it starts the file.
bool findItem(const CodIniFile* ini, const CodText* section, const CodText* name, CodUint32* index)
{
    CodUint32 count = lineCount(ini);
    // With lines "[a]", "x = 1", "[b]", a new item of section a gets index 2, just before "[b]".
    // For a section that does not occur the result stays at count, the end of the text.
    CodUint32 after = section->len == 0 ? 0 : count;
    for (CodUint32 i = 0; i < count; i++) {
        const CodIniLine* line = lineAt(ini, i);
        if (!paramNameEqual(&line->sectionName, section)) {
            continue;
        }
        // The first match wins. Only item lines are compared by name; the other lines of the
        // section just move the insertion point further down.
        if (line->type == COD_INI_LINE_ITEM && paramNameEqual(&line->name, name)) {
            *index = i;
            return true;
        }
        after = i + 1;
    }
    *index = after;
    return false;
}

// Appends bytes at *at; the caller sized the buffer.
void put(CodChar* out, CodUint32* at, const CodChar* bytes, CodUint32 len)
{
    if (len > 0) {
        memcpy(out + *at, bytes, len);
    }
    *at += len;
}

/*
 * The new text with the found line's value replaced (the line keeps everything before its value)
 * or, at index, the new lines inserted; written into text, which holds at least the returned
 * length computed by a first pass with text null.
 */
CodUint32 buildText(const CodIniFile* ini, CodUint32 index, bool found, const CodText* section, const CodText* name,
                    const CodText* value, bool newSection, CodChar* text)
{
    CodUint32 at = 0;
    CodUint32 count = lineCount(ini);
    // With text null it only adds up lengths. Both passes run the same code, so the length
    // computed first is exactly what the second pass writes.
    auto emit = [&](const CodChar* bytes, CodUint32 len) {
        if (text != nullptr) {
            put(text, &at, bytes, len);
        } else {
            at += len;
        }
    };
    auto newline = [&] { emit("\n", 1); };
    // Runs one step past the last line so that an insertion at index == count, the end of the
    // file, takes the same path as one in the middle.
    for (CodUint32 i = 0; i <= count; i++) {
        if (!found && i == index) {
            if (newSection) {
                emit("[", 1);
                emit(section->str, section->len);
                emit("]", 1);
                newline();
            }
            emit(name->str, name->len);
            emit(" = ", 3);
            emit(value->str, value->len);
            newline();
        }
        if (i == count) {
            break;
        }
        const CodIniLine* line = lineAt(ini, i);
        if (found && i == index) {
            // Keeps the name's spelling and the spacing around "=" as they are in the file. In
            // "size = 10" the value starts at offset 7, so "size = " is copied and a new value 25
            // gives "size = 25".
            emit(line->text.str, static_cast<CodUint32>(line->value.str - line->text.str));
            emit(value->str, value->len);
        } else {
            emit(line->text.str, line->text.len);
        }
        // Every line gets a line feed, including a last one that had none, so text inserted later
        // starts on a line of its own.
        newline();
    }
    return at;
}

// Replaces the record's text and lines with the new text, parsed in a new buffer first.
CodResult replaceText(CodIniFile* ini, CodUint32 index, bool found, const CodText* section, const CodText* name,
                      const CodText* value, bool newSection)
{
    // The first pass only measures. The second, further down, must get the same arguments and an
    // unchanged record, or the text would not match the buffer.
    CodUint64 size = buildText(ini, index, found, section, name, value, newSection, nullptr);
    CodUint64 bufSize = ini->bufSize;
    // Keeps size below bufSize with room for the NUL. With 4096 bytes, a text of 4094 still fits,
    // while one of 4095 moves to halves of (4095 + 1) * 2 = 8192. The halves never shrink.
    if (size + 1 >= bufSize) {
        bufSize = (size + 1) * 2;
    }
    // Both halves together must stay within 32 bits, and the new write half must hold the text
    // that is carried over from the old one below.
    if (bufSize > UINT32_MAX / 2 || bufSize < static_cast<CodUint64>(ini->writeSize)) {
        return outOfMemory("ini read/write file buffer", bufSize * 2);
    }
    CodIniFile next = {};
    memcpy(next.name, ini->name, sizeof(next.name));
    initArrays(&next);
    CodChar* buf = nullptr;
    if (allocBuffer(static_cast<CodUint32>(bufSize), "ini read/write file buffer", &buf) != 0) {
        return -1;
    }
    setBuffer(&next, buf, static_cast<CodUint32>(bufSize));
    buildText(ini, index, found, section, name, value, newSection, next.readBuf);
    next.size = static_cast<CodInt32>(size);
    next.readBuf[size] = '\0';
    // Parsing the assembled text gives every line and section a view into the new buffer. The old
    // record is untouched up to here, so a failure has only next to release.
    if (parseText(&next) != 0) {
        releaseContent(&next);
        return -1;
    }
    if (ini->writeSize > 0) {
        memcpy(next.writeBuf, ini->writeBuf, static_cast<size_t>(ini->writeSize));
    }
    next.writeSize = ini->writeSize;
    // Comes after the last read of the old text, since section, name and value may be views into
    // it. The record then takes over the arrays and buffer of next, which must not be released as
    // well.
    releaseContent(ini);
    ini->lines = next.lines;
    ini->sections = next.sections;
    ini->size = next.size;
    setBuffer(ini, next.buf, next.bufSize);
    return 0;
}

// Chooses between replacing a value, adding to a known section and adding a new one. The caller
// holds ini->lock.
CodResult updateLocked(CodIniFile* ini, const CodText* section, const CodText* name, const CodText* value)
{
    CodUint32 index = 0;
    bool found = findItem(ini, section, name, &index);
    if (found) {
        const CodText* old = &lineAt(ini, index)->value;
        // An equal value returns before anything is built, so views into the text stay valid. The
        // comparison is by bytes, so a change of case alone counts as a change.
        if (old->len == value->len && (value->len == 0 || memcmp(old->str, value->str, value->len) == 0)) {
            return 0;
        }
        return replaceText(ini, index, true, section, name, value, false);
    }
    bool sectionKnown = false;
    CodUint32 count = codDArrayCount(&ini->sections);
    for (CodUint32 i = 0; i < count && !sectionKnown; i++) {
        // The unnamed section is always in the list, so an item without a section is never given a
        // "[]" header, which parseLine would reject.
        sectionKnown = paramNameEqual(reinterpret_cast<CodText*>(codDArrayAt(&ini->sections, i)), section);
    }
    return replaceText(ini, index, false, section, name, value, !sectionKnown);
}

// Assembles every line and a line feed into writeBuf, growing the buffer when needed.
CodResult makeWriteBuffer(CodIniFile* ini)
{
    CodUint64 needed = 0;
    CodUint32 count = lineCount(ini);
    for (CodUint32 i = 0; i < count; i++) {
        needed += lineAt(ini, i)->text.len + 1;
    }
    if (needed > ini->bufSize) {
        CodUint64 bufSize = needed * 2;
        if (bufSize > UINT32_MAX / 2) {
            return outOfMemory("ini read/write file buffer", bufSize * 2);
        }
        CodChar* buf = nullptr;
        if (allocBuffer(static_cast<CodUint32>(bufSize), "ini read/write file buffer", &buf) != 0) {
            return -1;
        }
        // Every view moves with the read half.
        memcpy(buf, ini->readBuf, static_cast<size_t>(ini->size) + 1);
        CodChar* oldRead = ini->readBuf;
        auto move = [&](CodText* t) {
            // Name and value are null in lines that are not items and must stay so. The others
            // keep their offset: a view 7 bytes into the old half points 7 bytes into the new one.
            if (t->str != nullptr) {
                t->str = buf + (t->str - oldRead);
            }
        };
        for (CodUint32 i = 0; i < count; i++) {
            CodIniLine* line = lineAt(ini, i);
            move(&line->text);
            move(&line->sectionName);
            move(&line->name);
            move(&line->value);
        }
        for (CodUint32 i = 0; i < codDArrayCount(&ini->sections); i++) {
            move(reinterpret_cast<CodText*>(codDArrayAt(&ini->sections, i)));
        }
        // Only after all views have been moved, because their offsets are computed from the old
        // read half.
        codSysFree(ini->buf);
        setBuffer(ini, buf, static_cast<CodUint32>(bufSize));
    }
    CodUint32 at = 0;
    for (CodUint32 i = 0; i < count; i++) {
        const CodText* t = &lineAt(ini, i)->text;
        put(ini->writeBuf, &at, t->str, t->len);
        put(ini->writeBuf, &at, "\n", 1);
    }
    ini->writeSize = static_cast<CodInt32>(at);
    return 0;
}

CodResult syncFolder(const CodChar* path)
{
    FileName dir;
    if (getFileLocateDir(path, static_cast<CodUint32>(strlen(path)), dir, sizeof(dir)) != 0) {
        guardErrorCode();
        return -1;
    }
    // A path without a folder part gives an empty dir, which stands for the current folder.
    CodInt32 fd = open(dir[0] != '\0' ? dir : ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", dir, codSysErrDesc(errno));
        return -1;
    }
    CodResult rc = syncFile(fd);
    closeFile(fd);
    if (rc != 0) {
        guardErrorCode();
    }
    return rc;
}

// The new text goes to "<file>.bak", reaches the disk, and replaces the file in one rename; the
// folder is synchronised so the rename itself survives a crash.
CodResult saveLocked(CodIniFile* ini)
{
    FileName backup;
    if (backupName(ini, backup) != 0 || makeWriteBuffer(ini) != 0) {
        return -1;
    }
    // A backup left by an earlier save would make the exclusive create below fail with EEXIST.
    if (fileExists(backup) && removeFile(backup) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt32 fd;
    do {
        // O_EXCL ensures that the text goes into a newly created file. The mode 0640 is still
        // reduced by the process's umask.
        fd = open(backup, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", backup, codSysErrDesc(errno));
        return -1;
    }
    // The sync comes before the rename; otherwise a crash could leave the file's name on data that
    // never reached the disk.
    bool written = writeFile(fd, 0, ini->writeBuf, static_cast<CodUint32>(ini->writeSize)) == 0 && syncFile(fd) == 0;
    closeFile(fd);
    if (!written) {
        // The errors of the write or sync give way to the single save error that callers are told
        // to expect.
        codCleanError();
        COD_RAISE(ERR_CMM_INIFILE_SAVE_ERROR, "failed to save file, file name is %s", backup);
        (void)unlink(backup);
        return -1;
    }
    if (renameFile(backup, ini->name) != 0) {
        guardErrorCode();
        (void)unlink(backup);
        return -1;
    }
    ini->writeSize = 0;
    // By now the file has been replaced, so an error from here means that the rename may not be
    // durable, not that the old text is still in place.
    return syncFolder(ini->name);
}

}  // namespace

// Builds the record step by step and hands it out only when the file has been read and parsed;
// *out is not written on failure.
CodResult codIniCreate(const CodChar* fileName, CodIniFile** out)
{
    CodPointer p = nullptr;
    if (codSysAlloc(sizeof(CodIniFile), &p) != 0) {
        codCleanCurError();
        return outOfMemory("CodIniFile", sizeof(CodIniFile));
    }
    auto* ini = static_cast<CodIniFile*>(p);
    // With every field zero, each failure below can pass the partly built record to codIniDestroy.
    memset(ini, 0, sizeof(*ini));
    initArrays(ini);
    if (codStrCopy(fileName, ini->name, sizeof(ini->name)) != 0) {
        guardErrorCode();
        codIniDestroy(ini);
        return -1;
    }
    // A save interrupted after the old file was gone left only the backup: it is the file.
    FileName backup;
    if (backupName(ini, backup) != 0) {
        codIniDestroy(ini);
        return -1;
    }
    // Applies only when the file itself is missing. If both exist, the file is loaded and the
    // backup stays until the next save removes it.
    if (!fileExists(fileName) && fileExists(backup) && renameFile(backup, fileName) != 0) {
        guardErrorCode();
        codIniDestroy(ini);
        return -1;
    }
    if (readWhole(ini, fileName) != 0 || parseText(ini) != 0) {
        codIniDestroy(ini);
        return -1;
    }
    *out = ini;
    return 0;
}

void codIniDestroy(CodIniFile* ini)
{
    if (ini == nullptr) {
        return;
    }
    releaseContent(ini);
    codSysFree(ini);
}

CodResult codIniSetParamValue(CodParamCtx* ctx)
{
    CodIniFile* ini = ctx->iniFile;
    for (CodUint32 i = 0; i < lineCount(ini); i++) {
        // A copy of the views, not of the text, which must stay in place while the value is
        // applied.
        CodIniLine line = *lineAt(ini, i);
        if (line.type != COD_INI_LINE_ITEM) {
            continue;
        }
        // Without the SPFILE bit the values just read are not written back to the file. Items
        // applied before a failure stay applied.
        if (codSetParamValueByName(ctx, &line.sectionName, &line.name, &line.value,
                                   COD_PARAM_SCOPE_MEMORY | COD_PARAM_SCOPE_INIT) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult codIniUpdateFile(CodIniFile* ini, const CodText* section, const CodText* name, const CodText* value)
{
    if (paramCheckSetting(name, value) != 0) {
        return -1;
    }
    // A line break inside the name would split the "[section]" line in two when the new text is
    // parsed.
    for (CodUint32 i = 0; i < section->len; i++) {
        CodChar c = section->str[i];
        if (c == '\r' || c == '\n' || c == '\0' || c == ']') {
            COD_RAISE(ERR_CMM_PARAMETER_INVALID_SECTION, "invalid section %s, expect %s", codErrT2S(section),
                      "a name without \"]\", a line break or a NUL");
            return -1;
        }
    }
    spinLock(&ini->lock, SPINLOCK_INIFILE);
    CodResult rc = updateLocked(ini, section, name, value);
    spinUnlock(&ini->lock);
    return rc;
}

// Copies under the lock, because an update may free the buffer behind a view. On false, value is
// left as it was; on true, no NUL is added after the bytes.
CodBool codIniGetParamValueByName(CodParamCtx* ctx, const CodText* section, const CodText* name, CodText* value,
                                  CodUint32 bufSize)
{
    CodIniFile* ini = ctx->iniFile;
    if (ini == nullptr) {
        return false;
    }
    spinLock(&ini->lock, SPINLOCK_INIFILE);
    CodUint32 index = 0;
    bool found = findItem(ini, section, name, &index);
    const CodText* v = found ? &lineAt(ini, index)->value : nullptr;
    // A value of exactly bufSize bytes fits, since no room is needed for a terminator.
    bool fits = found && v->len <= bufSize;
    if (fits) {
        if (v->len > 0) {
            memcpy(value->str, v->str, v->len);
        }
        value->len = v->len;
    }
    spinUnlock(&ini->lock);
    return fits;
}

CodResult codIniSaveFile(CodParamCtx* ctx)
{
    CodIniFile* ini = ctx->iniFile;
    if (ini == nullptr) {
        COD_RAISE(ERR_CMM_PARAMETER_INI_NOT_LOAD, "ini file has not been loaded, please load ini file first");
        return -1;
    }
    spinLock(&ini->lock, SPINLOCK_INIFILE);
    CodResult rc = saveLocked(ini);
    spinUnlock(&ini->lock);
    return rc;
}

CodResult codReadIniFile(CodParamCtx* ctx, CodUint32 bufSize, CodUint32* length, CodChar* buffer)
{
    CodIniFile* ini = ctx->iniFile;
    if (ini == nullptr) {
        COD_RAISE(ERR_CMM_PARAMETER_INI_NOT_LOAD, "ini file has not been loaded, please load ini file first");
        return -1;
    }
    spinLock(&ini->lock, SPINLOCK_INIFILE);
    CodUint32 at = 0;
    // Reads the lines rather than writeBuf, so updates not yet saved are included. With bufSize 5
    // and a first line "a = 1", the 5 bytes are copied, the line feed is left out and *length is
    // 5.
    for (CodUint32 i = 0; i < lineCount(ini) && at < bufSize; i++) {
        const CodText* t = &lineAt(ini, i)->text;
        CodUint32 n = t->len < bufSize - at ? t->len : bufSize - at;
        put(buffer, &at, t->str, n);
        if (at < bufSize) {
            put(buffer, &at, "\n", 1);
        }
    }
    spinUnlock(&ini->lock);
    *length = at;
    return 0;
}
