/*
 * ldr_logger.cpp
 *    The load log, bad files and discard files.
 */
#include "ldr_logger.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <initializer_list>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "ldr_entry.h"
#include "utils/oxi_timer.h"

namespace {

// Collects log text and rejected input lines in memory buffers and writes them to the load log,
// the bad files and the discard files. A rejected line goes from zorLdrLogLineFromFile through
// attachSourceFile, which finds or opens the target, to copyLine and ldrWriteLine. The logger's
// lock covers the file registries and the error count, while each file's own lock covers its
// buffer and offset and, for discard files, the remaining allowance. Buffered text reaches the
// disk when a buffer runs out of room or its file is closed, so zorLdrLoggerExit has to run after
// the last message.
const CodUint32 kSpinAttr = SPINLOCK_TAB_QUEUE;
// vsnprintf keeps one byte of the buffer for the terminator, so this is the longest formatted
// message one buffer can hold.
const CodUint32 kMaxFormatted = LDR_LOG_BUF_SIZE - 1;

LoadDataDef* dataDefOf(ZorLdr* loader, const CsvCtrl* source)
{
    return static_cast<LoadDataDef*>(objArrayGet(loader->ldrCtx.context->dataDefs, source->id));
}

const CodChar* sourceName(const CsvCtrl* source)
{
    return source->fileCtrl.orgName != nullptr ? source->fileCtrl.orgName : source->fileCtrl.name;
}

// The source's file of the kind: attached once under the logger's lock, read without it.
LoadFile** sourceFileSlot(CsvCtrl* source, LdrLineType type)
{
    return type == LDR_LINE_BAD ? &source->badFile : &source->dscFile;
}

LoadFile* loadSourceFile(CsvCtrl* source, LdrLineType type)
{
    // Pairs with the release store in attachSourceFile: a thread that sees the pointer without the
    // lock also sees the file's handle and buffer set up.
    return __atomic_load_n(sourceFileSlot(source, type), __ATOMIC_ACQUIRE);
}

CodResult openLogFile(ZorLdrLogger* logger)
{
    // The log is created at its first message, with the log file's lock held. A failed open leaves
    // the handle at -1, so the next message tries again.
    if (logger->logFile.handle != -1) {
        return 0;
    }
    return ldrNewFile(&logger->logFile.handle, logger->fileName);
}

CodResult flushBuffer(LoadFile* file)
{
    if (file->bufOffset == 0) {
        return 0;
    }
    // On failure offset and bufOffset stay as they are, so the text is still buffered and a later
    // flush writes it to the same place.
    if (writeFile(file->handle, static_cast<CodInt64>(file->offset), file->buffer, file->bufOffset) != 0) {
        guardErrorCode();
        return -1;
    }
    file->offset += file->bufOffset;
    file->bufOffset = 0;
    return 0;
}

CodResult formatInto(LoadFile* file, const CodChar* format, va_list args, CodInt32* length)
{
    // n is the length the whole text needs, even when it was cut to the room left. bufOffset is
    // not moved, so the caller can still drop the text and format it again.
    CodInt32 n = vsnprintf(file->buffer + file->bufOffset, LDR_LOG_BUF_SIZE - file->bufOffset, format, args);
    if (n < 0) {
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "vsnprintf", errno);
        return -1;
    }
    *length = n;
    return 0;
}

bool sameText(const CodText* a, const CodText* b)
{
    return a->len == b->len && (a->len == 0 || memcmp(a->str, b->str, a->len) == 0);
}

// The shared file of the path in the registry, made and opened at its first line.
CodResult findOrCreateFile(ZorLdr* loader, ObjectArray* registry, CodText* path, LoadFile** out)
{
    // Reusing the open file matters for more than memory: ldrNewFile empties what it opens, so
    // opening the same path for a second input file would wipe the lines already written. Paths
    // match by their text alone.
    for (CodUint32 i = 0; i < registry->count; i++) {
        auto* record = static_cast<LoadLogFile*>(objArrayGet(registry, i));
        if (sameText(record->fileName, path)) {
            *out = record->loadFile;
            return 0;
        }
    }
    MemAllocator* ma = &loader->memCtx.memAlloc;
    CodPointer record = nullptr;
    CodPointer file = nullptr;
    CodPointer buffer = nullptr;
    if (ldrMemAlloc0(ma, sizeof(LoadLogFile), &record, "load log file") != 0 ||
        ldrMemAlloc0(ma, sizeof(LoadFile), &file, "load file") != 0 ||
        ldrMemAlloc(ma, LDR_LOG_BUF_SIZE, &buffer, "load file buf") != 0) {
        return -1;
    }
    auto* loadFile = static_cast<LoadFile*>(file);
    loadFile->buffer = static_cast<CodChar*>(buffer);
    // Zeroed memory would read as descriptor 0, which ldrCloseLoadFile would take for an open
    // file.
    loadFile->handle = -1;
    if (ldrNewFile(&loadFile->handle, path->str) != 0) {
        loadFile->handle = -1;
        return -1;
    }
    auto* r = static_cast<LoadLogFile*>(record);
    r->loadFile = loadFile;
    // Keeps the caller's pointer, here into the LoadDataDef, so the definition must live as long
    // as the registry.
    r->fileName = path;
    if (objArrayAdd(registry, r) != 0) {
        guardErrorCode();
        (void)ldrCloseLoadFile(loadFile);
        return -1;
    }
    *out = loadFile;
    return 0;
}

CodResult attachSourceFile(ZorLdr* loader, CsvCtrl* source, LoadDataDef* def, LdrLineType type, LoadFile** out)
{
    ZorLdrLogger* logger = loader->logger;
    spinLock(&logger->lock, kSpinAttr);
    // Read under the lock, so of several threads that bring the first line of a source, one opens
    // the file and the others find it here.
    LoadFile* file = loadSourceFile(source, type);
    CodResult result = 0;
    if (file == nullptr) {
        ObjectArray* registry = type == LDR_LINE_BAD ? logger->badFiles : logger->dscFiles;
        CodText* path = type == LDR_LINE_BAD ? &def->badFile.value : &def->dscFile.value;
        result = findOrCreateFile(loader, registry, path, &file);
        if (result == 0) {
            __atomic_store_n(sourceFileSlot(source, type), file, __ATOMIC_RELEASE);
        }
    }
    // Released before copyLine takes the file's lock, so a thread does not hold both locks at
    // once.
    spinUnlock(&logger->lock);
    *out = file;
    return result;
}

CodResult readPiece(const CsvCtrl* source, CodUint64 offset, CodChar* buffer, CodUint32 size)
{
    if (csvReadFile(source->fileCtrl.type, source->fileCtrl.handle, static_cast<CodInt64>(offset), buffer, size) !=
        0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Whether the last byte written to a bad or discard file is not a line feed. Those files are only
// written out when their buffer is full, so a flushed buffer still ends with the file's last byte.
bool endsInsideLine(const LoadFile* file)
{
    if (file->bufOffset > 0) {
        return file->buffer[file->bufOffset - 1] != '\n';
    }
    return file->offset > 0 && file->buffer[LDR_LOG_BUF_SIZE - 1] != '\n';
}

// Several input files may share one bad or discard file, and the last line of an input file may
// have no line feed: a line copied behind such a line starts on a line of its own, else the two
// would read back as one record. Called under the target's lock.
CodResult separateLine(LoadFile* target)
{
    return endsInsideLine(target) ? ldrWriteLine(target, "\n", 1) : 0;
}

// A line that fits the buffer is read outside the lock; a longer one keeps the file's lock from its
// first piece to its last, so that no other line lands inside it.
CodResult copyLine(const CsvCtrl* source, LoadFile* target, CodChar* buffer, CodUint32 bufferSize, CodUint64 offset,
                   CodUint32 length)
{
    if (length <= bufferSize) {
        // The caller's buffer is filled before the lock is taken, so threads must not share one
        // buffer. Reading first also keeps file reads out of the spin lock.
        if (readPiece(source, offset, buffer, length) != 0) {
            return -1;
        }
        spinLock(&target->lock, kSpinAttr);
        CodResult result = separateLine(target);
        if (result == 0) {
            result = ldrWriteLine(target, buffer, length);
        }
        spinUnlock(&target->lock);
        return result;
    }
    spinLock(&target->lock, kSpinAttr);
    CodResult result = separateLine(target);
    for (CodUint32 done = 0; done < length && result == 0;) {
        // With a buffer of 1000 bytes, a line of 2500 goes over in pieces of 1000, 1000 and 500.
        CodUint32 piece = length - done < bufferSize ? length - done : bufferSize;
        result = readPiece(source, offset + done, buffer, piece);
        if (result == 0) {
            result = ldrWriteLine(target, buffer, piece);
        }
        done += piece;
    }
    spinUnlock(&target->lock);
    return result;
}

CodResult logFuncColumn(ZorLdrLogger* logger, const LdrColumn* col, const LoadColumnDef* def)
{
    CodChar text[LDR_FUNC_TEXT_SIZE];
    if (ldrGetColFuncText(def, text, sizeof(text)) != 0) {
        return -1;
    }
    return zorLdrLogFormatMsg(logger, "%-64s   %s\n", col->name, text);
}

CodResult logColumnMap(ZorLdrLogger* logger, const LdrTableInfo* info)
{
    const LoadTableDef* table = info->loadTable;
    for (CodUint32 i = 0; i < info->colCnt; i++) {
        const LdrColumn* col = &info->columns[i];
        // Maps the table column's position to its load column; LOAD_NO_COLUMN marks a column
        // without one, which is logged as NULL.
        CodUint16 defIndex = table->tabCol2LoadColMap[i];
        CodResult result;
        if (defIndex == LOAD_NO_COLUMN) {
            result = zorLdrLogFormatMsg(logger, "%-64s   NULL\n", col->name);
        } else {
            auto* def = static_cast<const LoadColumnDef*>(objArrayGet(table->columnDefs, defIndex));
            result = def->func == nullptr ? zorLdrLogFormatMsg(logger, "%-64s   %d\n", col->name, def->csvOffset)
                                          : logFuncColumn(logger, col, def);
        }
        if (result != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult logDataFiles(ZorLdrLogger* logger, ObjectArray* dataDefs)
{
    if (zorLdrLogFormatMsg(logger, "\nTotal %d data files:\n", static_cast<CodInt32>(dataDefs->count)) != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < dataDefs->count; i++) {
        auto* def = static_cast<const LoadDataDef*>(objArrayGet(dataDefs, i));
        const CodChar* dsc = def->dscFile.value.str != nullptr ? def->dscFile.value.str : "not specified";
        if (zorLdrLogFormatMsg(logger, "\nData File:     %s\n", def->inFile.value.str) != 0 ||
            zorLdrLogFormatMsg(logger, "Bad File:      %s\n", def->badFile.value.str) != 0) {
            return -1;
        }
        // Prints allowDsc and not dscMax, because dscMax is counted down as lines are discarded
        // and would show only what is left.
        CodResult result = def->allowDsc == LOAD_NO_LIMIT
                               ? zorLdrLogFormatMsg(logger, "Discard File:  %s (Discards allow: %s)\n", dsc, "ALL")
                               : zorLdrLogFormatMsg(logger, "Discard File:  %s (Discards allow: %d)\n", dsc,
                                                    static_cast<CodInt32>(def->allowDsc));
        if (result != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Opens or creates the file for reading and writing and empties it. The handle is set only on
// success, so a caller's -1 survives a failure.
CodResult ldrNewFile(CodInt32* handle, const CodChar* path)
{
    // Never through a link: the files are written with the user's rights, at paths of the text.
    CodInt32 fd = -1;
    if (openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt64 size = getFileSize(fd);
    // An empty or new file needs no truncation. A negative size means the size call failed, and it
    // is tested first so that truncFile is not tried then.
    if (size != 0 && (size < 0 || truncFile(fd, 0) != 0)) {
        if (size < 0) {
            COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "lseek", errno);
        }
        guardErrorCode();
        closeFile(fd);
        return -1;
    }
    *handle = fd;
    return 0;
}

// Takes no lock itself, so the caller must hold the file's lock where threads share the file. Text
// may exceed the room left: with 10 bytes free, a 25-byte text fills the buffer with 10, flushes
// it and puts the other 15 at the start.
CodResult ldrWriteLine(LoadFile* file, const CodChar* bytes, CodUint32 length)
{
    while (length > 0) {
        // Room is 0 only after an earlier flush failed; then nothing is copied and the flush below
        // is tried again.
        CodUint32 room = LDR_LOG_BUF_SIZE - file->bufOffset;
        CodUint32 n = length < room ? length : room;
        memcpy(file->buffer + file->bufOffset, bytes, n);
        file->bufOffset += n;
        bytes += n;
        length -= n;
        if (file->bufOffset == LDR_LOG_BUF_SIZE && flushBuffer(file) != 0) {
            return -1;
        }
    }
    return 0;
}

// Writes out the rest of the buffer and closes the descriptor even if that write fails; the result
// is that of the write. A second call finds -1 and does nothing. No lock is taken, so writers must
// be finished.
CodResult ldrCloseLoadFile(LoadFile* file)
{
    if (file->handle == -1) {
        return 0;
    }
    CodResult result = flushBuffer(file);
    closeFile(file->handle);
    file->handle = -1;
    return result;
}

CodResult zorLdrInitLoadLogger(ZorLdr* loader, CodText* logFileName)
{
    if (logFileName->len >= sizeof(FileName)) {
        COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %.*s is invalid because %s", static_cast<int>(logFileName->len),
                  logFileName->str, "its length exceeds 255");
        return -1;
    }
    MemAllocator* ma = &loader->memCtx.memAlloc;
    CodPointer record = nullptr;
    CodPointer buffer = nullptr;
    if (ldrMemAlloc0(ma, sizeof(ZorLdrLogger), &record, "ldr logger") != 0 ||
        ldrMemAlloc(ma, LDR_LOG_BUF_SIZE, &buffer, "ldr logger buf") != 0) {
        return -1;
    }
    auto* logger = static_cast<ZorLdrLogger*>(record);
    memcpy(logger->fileName, logFileName->str, logFileName->len);
    logger->fileName[logFileName->len] = '\0';
    logger->logFile.handle = -1;
    logger->logFile.buffer = static_cast<CodChar*>(buffer);
    LoadContext* context = loader->ldrCtx.context;
    // Without a load context there is no error option to read, and the count is bounded only by
    // the largest 32-bit value.
    logger->maxErrors = context != nullptr ? context->option[LOP_ERRORS].optionNum : 0xFFFFFFFFu;
    if (objArrayCreate(ldrMemAllocCb, ma, &logger->badFiles) != 0 ||
        objArrayCreate(ldrMemAllocCb, ma, &logger->dscFiles) != 0) {
        guardErrorCode();
        return -1;
    }
    loader->logger = logger;
    return 0;
}

CodResult zorLdrLogMsg(ZorLdrLogger* logger, const CodChar* text, CodUint32 length)
{
    spinLock(&logger->logFile.lock, kSpinAttr);
    CodResult result = openLogFile(logger) != 0 ? -1 : ldrWriteLine(&logger->logFile, text, length);
    spinUnlock(&logger->logFile.lock);
    return result;
}

CodResult zorLdrLogFormatMsg(ZorLdrLogger* logger, const CodChar* format, ...)
{
    LoadFile* file = &logger->logFile;
    spinLock(&file->lock, kSpinAttr);
    CodResult result = openLogFile(logger);
    CodInt32 n = 0;
    if (result == 0) {
        va_list args;
        va_start(args, format);
        result = formatInto(file, format, args, &n);
        va_end(args);
    }
    // n leaves out the terminator, so reaching the end exactly is also too long: with 10 bytes of
    // room, 9 characters fit and 10 do not.
    if (result == 0 && file->bufOffset + static_cast<CodUint32>(n) >= LDR_LOG_BUF_SIZE) {
        // It did not fit behind the buffered text: write that out and format again at the start.
        result = flushBuffer(file);
        if (result == 0) {
            va_list args;
            // The first pass used up its argument list, so a new one is started.
            va_start(args, format);
            result = formatInto(file, format, args, &n);
            va_end(args);
        }
        // Even the empty buffer was too small: only the characters that were stored are counted,
        // and the rest of the message is cut.
        if (static_cast<CodUint32>(n) > kMaxFormatted) {
            n = static_cast<CodInt32>(kMaxFormatted);
        }
    }
    if (result == 0) {
        // Only here does the text become part of the buffer; after a failure the next message
        // overwrites it.
        file->bufOffset += static_cast<CodUint32>(n);
    }
    spinUnlock(&file->lock);
    return result;
}

// Builds the message in the caller's buffer, which needs at least LDR_MSG_BUF_SIZE - 1 bytes.
// reason is used for bad lines only.
CodResult zorLdrLogErrorMsg(ZorLdr* loader, CodChar* buffer, CsvCtrl* source, CodUint64 offset, LdrLineType type,
                            const CodChar* reason)
{
    const CodText* table = &loader->execCtx.tableInfo.tableName;
    CodInt32 n = type == LDR_LINE_BAD
                     ? snprintf(buffer, LDR_MSG_BUF_SIZE - 1, "infile %s offset %lu is rejected by table %.*s because\n%s.\n",
                                sourceName(source), static_cast<unsigned long>(offset), static_cast<int>(table->len),
                                table->str, reason)
                     : snprintf(buffer, LDR_MSG_BUF_SIZE - 1,
                                "infile %s offset %lu is discarded by table %.*s because\nall columns were null.\n",
                                sourceName(source), static_cast<unsigned long>(offset), static_cast<int>(table->len),
                                table->str);
    if (n < 0) {
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "vsnprintf", errno);
        return -1;
    }
    // snprintf returns the length before cutting, so it is capped before that many bytes are taken
    // from the buffer. A message over the cap loses its closing line feed.
    CodUint32 length = static_cast<CodUint32>(n) < LDR_LOG_LINE_MSG_MAX ? static_cast<CodUint32>(n) : LDR_LOG_LINE_MSG_MAX;
    return zorLdrLogMsg(loader->logger, buffer, length);
}

CodResult zorLdrCheckLineLimit(ZorLdr* loader, CsvCtrl* source, LdrLineType type)
{
    if (type == LDR_LINE_BAD) {
        ZorLdrLogger* logger = loader->logger;
        spinLock(&logger->lock, kSpinAttr);
        // Returns -1 once the limit is reached: with a limit of 50 the check passes at 49 counted
        // errors and fails at 50. A limit of 0 fails at once.
        CodResult result = logger->currErrors < logger->maxErrors ? 0 : -1;
        spinUnlock(&logger->lock);
        return result;
    }
    LoadDataDef* def = dataDefOf(loader, source);
    LoadFile* file = loadSourceFile(source, LDR_LINE_DISCARD);
    if (file == nullptr) {
        // Nothing copied yet: an allowance of none stops the first line already.
        return def->dscFile.value.str != nullptr && __atomic_load_n(&def->dscMax, __ATOMIC_RELAXED) == 0 ? -1 : 0;
    }
    spinLock(&file->lock, kSpinAttr);
    CodResult result = def->dscMax == 0 ? -1 : 0;
    spinUnlock(&file->lock);
    return result;
}

CodResult zorLdrLogLineFromFile(ZorLdr* loader, CsvCtrl* source, CodChar* buffer, CodUint32 bufferSize,
                                CodUint64 offset, CodUint32 length, LdrLineType type)
{
    LoadDataDef* def = dataDefOf(loader, source);
    if (type == LDR_LINE_DISCARD && def->dscFile.value.str == nullptr) {
        return 0;
    }
    LoadFile* target = nullptr;
    if (attachSourceFile(loader, source, def, type, &target) != 0) {
        return -1;
    }
    // An empty line copies nothing but still creates the file and is counted below. A line that
    // failed to copy is not counted.
    if (length > 0 && copyLine(source, target, buffer, bufferSize, offset, length) != 0) {
        return -1;
    }
    if (type == LDR_LINE_BAD) {
        ZorLdrLogger* logger = loader->logger;
        spinLock(&logger->lock, kSpinAttr);
        logger->currErrors++;
        spinUnlock(&logger->lock);
    } else {
        // zorLdrCheckLineLimit takes the same lock to read dscMax. From an allowance of 2, two
        // discarded lines bring it to 0 and the next check returns -1.
        spinLock(&target->lock, kSpinAttr);
        // Never below 0: all ones would read as no limit at all.
        if (def->dscMax != 0 && def->dscMax != LOAD_NO_LIMIT) {
            __atomic_store_n(&def->dscMax, def->dscMax - 1, __ATOMIC_RELAXED);
        }
        spinUnlock(&target->lock);
    }
    return 0;
}

CodResult zorLdrLogDiscardLimit(ZorLdrLogger* logger, const CodChar* fileName)
{
    CodChar text[LDR_MSG_BUF_SIZE];
    CodInt32 n = snprintf(text, sizeof(text), "Discard lines reach limit - Terminate processing on infile (%s).\n\n",
                          fileName);
    if (n < 0) {
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "vsnprintf", errno);
        return -1;
    }
    CodUint32 length = static_cast<CodUint32>(n) < sizeof(text) - 1 ? static_cast<CodUint32>(n) : sizeof(text) - 1;
    return zorLdrLogMsg(logger, text, length);
}

// Closing is what writes out the text still in the buffers. No lock is taken, so the threads that
// log have to be done. A null arg means there is no logger to close.
void zorLdrLoggerExit(CodPointer arg, CodResult)
{
    auto* logger = static_cast<ZorLdrLogger*>(arg);
    if (logger == nullptr) {
        return;
    }
    (void)ldrCloseLoadFile(&logger->logFile);
    for (ObjectArray* registry : {logger->badFiles, logger->dscFiles}) {
        for (CodUint32 i = 0; registry != nullptr && i < registry->count; i++) {
            (void)ldrCloseLoadFile(static_cast<LoadLogFile*>(objArrayGet(registry, i))->loadFile);
        }
    }
}

CodResult ldrGetColFuncText(const LoadColumnDef* def, CodChar* buffer, CodUint32 size)
{
    return ldrFormatColFunc(def, buffer, size, COD_FALSE);
}

// Puts a comma after each argument and then turns the last comma into the closing bracket. With
// csvOffset 3 and the arguments bind, bind and the text 2, a function f gives f(3,4,2), or
// f(?,?,2) with bindAsMarker.
CodResult ldrFormatColFunc(const LoadColumnDef* def, CodChar* buffer, CodUint32 size, CodBool bindAsMarker)
{
    const LoadColumnFunc* func = def->func;
    CodUint32 used = 0;
    auto append = [&](const CodChar* text, CodUint32 len) {
        // Refuses a text that would leave no byte for the terminator, so a size of 8 holds 7
        // characters at most.
        if (used + len >= size) {
            return false;
        }
        memcpy(buffer + used, text, len);
        used += len;
        buffer[used] = '\0';
        return true;
    };
    bool fits = append(func->name, static_cast<CodUint32>(strlen(func->name))) && append("(", 1);
    CodUint32 bindArgs = 0;
    CodUint32 argCount = func->args != nullptr ? func->args->count : 0;
    for (CodUint32 i = 0; fits && i < argCount; i++) {
        auto* arg = static_cast<const LoadFuncArg*>(objArrayGet(func->args, i));
        if (arg->type == LOAD_FUNC_ARG_BIND_PARAM && bindAsMarker) {
            bindArgs++;
            fits = append("?", 1);
        } else if (arg->type == LOAD_FUNC_ARG_BIND_PARAM) {
            CodChar number[16];
            // Bind arguments take successive input fields from csvOffset on; fixed arguments do
            // not advance the count.
            CodInt32 n = snprintf(number, sizeof(number), "%d", static_cast<CodInt32>(def->csvOffset + bindArgs));
            bindArgs++;
            fits = append(number, static_cast<CodUint32>(n));
        } else {
            fits = append(arg->data, arg->len);
        }
        fits = fits && append(",", 1);
    }
    // Without arguments there is no comma to replace, and overwriting the last character would
    // destroy the opening bracket.
    if (fits && argCount == 0) {
        fits = append(")", 1);
    } else if (fits) {
        buffer[used - 1] = ')';
    }
    if (!fits) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    return 0;
}

CodResult zorLdrLogHeader(ZorLdr* loader, CodDate now)
{
    ZorLdrLogger* logger = loader->logger;
    const LdrTableInfo* info = &loader->execCtx.tableInfo;
    CodChar release[LDR_RELEASE_TEXT_SIZE];
    zorLdrReleaseText(release, sizeof(release));
    // now counts microseconds: the quotient is the seconds, and the remainder divided by 1000
    // gives the milliseconds printed below, so 345678 prints as 345.
    time_t seconds = static_cast<time_t>(now / 1000000);
    struct tm local;
    if (!codLocalTm(seconds, &local)) {
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "localtime_r", errno);
        return -1;
    }
    if (zorLdrLogFormatMsg(logger, "%s%s\n", "ZorvelDB Loader ", release) != 0 ||
        zorLdrLogFormatMsg(logger, "Production on %4u-%02u-%02u %02u:%02u:%02u.%03u\n",
                           static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                           static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                           static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                           static_cast<unsigned>(now % 1000000 / 1000)) != 0 ||
        zorLdrLogFormatMsg(logger, "\nTable %.*s:\n", static_cast<int>(info->tableName.len), info->tableName.str) != 0 ||
        zorLdrLogFormatMsg(logger, "column_name   %66s\n", "infile_column") != 0 || logColumnMap(logger, info) != 0) {
        return -1;
    }
    return zorLdrLogMsg(logger, "\n", 1);
}

CodResult zorLdrLogSummary(ZorLdr* loader, const LdrRowsCount* rows)
{
    ZorLdrLogger* logger = loader->logger;
    const CodText* table = &loader->execCtx.tableInfo.tableName;
    if (logDataFiles(logger, loader->ldrCtx.context->dataDefs) != 0 ||
        zorLdrLogFormatMsg(logger, "\nTable %.*s:\n", static_cast<int>(table->len), table->str) != 0 ||
        zorLdrLogFormatMsg(logger, "  %lu logical rows read.\n", static_cast<unsigned long>(rows->read)) != 0) {
        return -1;
    }
    // In a split run insert and bad count the rows split and not split, and the lines on discarded
    // and pending rows are left out.
    if (loader->execCtx.attr.isSplit) {
        if (zorLdrLogFormatMsg(logger, "  %lu rows successfully split.\n", static_cast<unsigned long>(rows->insert)) !=
                0 ||
            zorLdrLogFormatMsg(logger, "  %lu rows not split due to partition error.\n",
                               static_cast<unsigned long>(rows->bad)) != 0) {
            return -1;
        }
        return 0;
    }
    CodUint64 settled = rows->insert + rows->bad + rows->discard;
    // Rows read but not settled yet: 1000 read with 900 inserted, 20 bad and 5 discarded leave 75.
    // The comparison keeps the unsigned difference from wrapping when settled is larger.
    CodUint64 pending = rows->read > settled ? rows->read - settled : 0;
    if (zorLdrLogFormatMsg(logger, "  %lu rows successfully loaded.\n", static_cast<unsigned long>(rows->insert)) != 0 ||
        zorLdrLogFormatMsg(logger, "  %lu rows not loaded due to data errors.\n",
                           static_cast<unsigned long>(rows->bad)) != 0 ||
        zorLdrLogFormatMsg(logger, "  %lu rows not loaded because all fields were null.\n",
                           static_cast<unsigned long>(rows->discard)) != 0 ||
        zorLdrLogFormatMsg(logger, "  %lu rows not loaded because cached in memory or not committed yet.\n",
                           static_cast<unsigned long>(pending)) != 0) {
        return -1;
    }
    return 0;
}
