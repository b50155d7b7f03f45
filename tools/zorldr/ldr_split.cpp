/*
 * ldr_split.cpp
 *    Split mode's target files, and removal of the loaded input files.
 */
#include "ldr_split.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "adr/oxi_log.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_file.h"
#include "loader/oxi_loader.h"
#include "qac_batch_internal.h"
#include "ldr_dstb.h"
#include "ldr_load.h"

namespace {

// Longest text a name slot can hold: 255 characters, with the 256th byte kept for the ending NUL.
const CodUint32 kNameMax = LDR_SPLIT_NAME_SIZE - 1;

CodResult tooLong()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

// Adds len bytes at the end of name and ends it with NUL again. name->str must have
// LDR_SPLIT_NAME_SIZE bytes and name->len must already be right, as writing starts there. A piece
// that does not fit leaves name as it was.
CodResult append(CodText* name, const CodChar* piece, CodUint32 len)
{
    // Compared by subtraction so that a huge len cannot wrap a sum; name->len never exceeds
    // kNameMax here, so the difference cannot go below zero. With 250 characters in the name, a
    // piece of 5 fits and one of 6 is refused.
    if (len > kNameMax - name->len) {
        return tooLong();
    }
    memcpy(name->str + name->len, piece, len);
    name->len += len;
    name->str[name->len] = '\0';
    return 0;
}

CodResult appendText(CodText* name, const CodChar* piece)
{
    return append(name, piece, static_cast<CodUint32>(strlen(piece)));
}

CodResult appendNumber(CodText* name, CodUint64 n)
{
    // A 64-bit number has at most 20 decimal digits, so 24 bytes hold it with its NUL and snprintf
    // never cuts it.
    CodChar digits[24];
    int len = snprintf(digits, sizeof(digits), "%lu", static_cast<unsigned long>(n));
    return append(name, digits, static_cast<CodUint32>(len));
}

// path is printed by length because it may be a whole input file name of which only the first len
// bytes are the folder. The path goes to the log only; the raised error gives just the limit.
CodResult dirTooLong(const CodChar* path, CodUint32 len)
{
    COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_DIR_TOO_LONG, "[CONTROLLER] directory path %.*s is too long, must less than %u",
            static_cast<int>(len), path, LDR_SPLIT_DIR_MAX);
    COD_RAISE(ERR_OXL_SQLLDR_DIR_TOO_LONG, "directory path is too long, must less than %u", LDR_SPLIT_DIR_MAX);
    return -1;
}

CodResult folderRefused(const CodChar* path, const CodChar* why)
{
    COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_CREATE_DIRECTORY, "[CONTROLLER] failed to create directory %s, %s", path, why);
    COD_RAISE(ERR_CMM_CREATE_DIRECTORY, "failed to create directory %s, %s", path, why);
    return -1;
}

// The folder every target lives in, ending with '/'; empty for the current directory.
CodResult baseDirectory(const LoadTableDef* table, const LoadDataDef* firstInput, CodText* base)
{
    base->len = 0;
    base->str[0] = '\0';
    const CodText& dir = table->splitDirPath.value;
    if (dir.str != nullptr && dir.len > 0) {
        // The limit is >= here because a '/' may still have to be added: 253 characters plus '/'
        // give 254. The input's folder below already includes its '/', so there a length of
        // exactly 254 passes.
        if (dir.len >= LDR_SPLIT_DIR_MAX) {
            return dirTooLong(dir.str, dir.len);
        }
        if (append(base, dir.str, dir.len) != 0) {
            return -1;
        }
        // "/data" becomes "/data/" and "/data/" stays as it is, so callers can put a file or
        // folder name straight after base.
        return dir.str[dir.len - 1] == '/' ? 0 : append(base, "/", 1);
    }
    // Without a configured folder the targets go beside the first input; the folders of further
    // inputs play no part.
    const CodText& in = firstInput->inFile.value;
    // With its trailing '/'; 0 when the name has no folder, which leaves the current directory.
    CodUint32 len = getFilePathLen(in.str, in.len);
    if (len > LDR_SPLIT_DIR_MAX) {
        return dirTooLong(in.str, len);
    }
    return append(base, in.str, len);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device, so both must match. This finds hard links,
    // and links that stat has followed, which a comparison of names would miss.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

CodResult sameNameRisk(const CodChar* file)
{
    COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR2_GEN_SAME_FILE,
            "[CONTROLLER] infile %s runs the risk of generating files with same name", file);
    COD_RAISE(ERR_OXL_SQLLDR2_GEN_SAME_FILE, "infile %s runs the risk of generating files with same name", file);
    return -1;
}

// Whether file is the target by name, or is the file the name already stands for.
bool isTarget(const CodText& file, const CodText* name, const struct stat* target)
{
    struct stat st;
    // The names are compared first, which needs no file to exist. The second test runs only when
    // the target exists, and an input or output that stat cannot reach counts as a different file.
    return file.str != nullptr && ((file.len == name->len && memcmp(file.str, name->str, name->len) == 0) ||
                                   (target != nullptr && stat(file.str, &st) == 0 && sameFile(st, *target)));
}

// 4958 when an input file is the target.
CodResult checkInputClash(ObjectArray* dataDefs, const CodText* name, const struct stat* target)
{
    for (CodUint32 i = 0; i < dataDefs->count; i++) {
        const CodText& in = static_cast<LoadDataDef*>(objArrayGet(dataDefs, i))->inFile.value;
        if (isTarget(in, name, target)) {
            return sameNameRisk(in.str);
        }
    }
    return 0;
}

/*
 * 4958 when an input, or a bad, discard or log file the load writes, is the target: the load log
 * and the bad lines would be written over the split lines, which the summary still counts as split.
 */
CodResult checkTargetName(const LoadContext* context, CodBool silent, const CodText* name)
{
    struct stat st;
    // target stays null when nothing can be found under the name, and then only the names are
    // compared. stat follows links, so a target name that is a link to an input is recognised too.
    const struct stat* target = stat(name->str, &st) == 0 ? &st : nullptr;
    if (checkInputClash(context->dataDefs, name, target) != 0) {
        return -1;
    }
    // For a silent load only the inputs are compared; the bad, discard and log names are not
    // looked at.
    if (silent) {
        return 0;
    }
    for (CodUint32 i = 0; i < context->dataDefs->count; i++) {
        const LoadDataDef* def = static_cast<LoadDataDef*>(objArrayGet(context->dataDefs, i));
        for (const CodText* out : {&def->badFile.value, &def->dscFile.value}) {
            if (isTarget(*out, name, target)) {
                return sameNameRisk(out->str);
            }
        }
    }
    const CodText& log = context->option[LOP_LOG].optionText;
    // An unset log name needs no test here, since isTarget answers false for a null string.
    return isTarget(log, name, target) ? sameNameRisk(log.str) : 0;
}

/*
 * 4958 when an input file lies in a group folder that a split before left: the folder goes with
 * all it holds, and the input with it although the split reads it to the end.
 */
CodResult checkInputsOutside(ObjectArray* dataDefs, const CodChar* folder)
{
    CodChar dir[PATH_MAX];
    // realpath gives an absolute path with links, ".." and the trailing '/' resolved, so both
    // sides can be compared as text. A folder that does not resolve gives nothing to compare, and
    // the check passes.
    if (realpath(folder, dir) == nullptr) {
        return 0;
    }
    size_t len = strlen(dir);
    for (CodUint32 i = 0; i < dataDefs->count; i++) {
        const CodText& in = static_cast<LoadDataDef*>(objArrayGet(dataDefs, i))->inFile.value;
        CodChar path[PATH_MAX];
        // The '/' test after the prefix keeps neighbours apart: with dir "/d/g1" (len 5),
        // "/d/g1/a.csv" is inside, while "/d/g10/a.csv" has '0' at position 5 and is not. An input
        // that cannot be resolved is passed over.
        if (realpath(in.str, path) != nullptr && strncmp(path, dir, len) == 0 && path[len] == '/') {
            return sameNameRisk(in.str);
        }
    }
    return 0;
}

// A folder the loader made before is emptied by removing it; any other one is left alone.
CodResult makeGroupFolder(const CodChar* folder)
{
    struct stat st;
    if (lstat(folder, &st) == 0) {
        // folder already ends with '/', so the marker name is simply joined on. The size covers
        // the longest folder name, the marker and one NUL, as sizeof of the literal counts its own
        // NUL.
        CodChar marker[LDR_SPLIT_NAME_SIZE + sizeof(LDR_SPLIT_MARKER)];
        snprintf(marker, sizeof(marker), "%s%s", folder, LDR_SPLIT_MARKER);
        struct stat ms;
        // Only a directory holding the marker as a regular file gets past this point; removeDir
        // below takes the contents with it, so loosening this test would let a user's own folder
        // be deleted.
        if (!S_ISDIR(st.st_mode) || lstat(marker, &ms) != 0 || !S_ISREG(ms.st_mode)) {
            return folderRefused(folder, "it exists and was not made by zorldr");
        }
        if (removeDir(folder) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    if (createDir(folder) != 0) {
        guardErrorCode();
        return -1;
    }
    CodChar marker[LDR_SPLIT_NAME_SIZE + sizeof(LDR_SPLIT_MARKER)];
    snprintf(marker, sizeof(marker), "%s%s", folder, LDR_SPLIT_MARKER);
    CodInt32 fd = -1;
    // The empty marker is what allows a later split to replace this folder. O_EXCL makes the open
    // fail if something already has that name.
    if (openFile(marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    closeFile(fd);
    return 0;
}

// Each array is one block of fixed slots of LDR_SPLIT_NAME_SIZE bytes, indexed like partFiles for
// data and lob, and by group for folders. A null lob or folders pointer also tells the code that
// this kind of target is not in use.
struct TargetNames {
    CodChar* data;  // LDR_SPLIT_NAME_SIZE bytes per target
    CodChar* lob;   // the same for the LOB path files, or null
    CodChar* folders; // LOAD_SPLIT_NODE_PART: one per group
};

CodText nameAt(CodChar* names, CodUint32 i)
{
    // Slot i starts at i * 256, so slot 3 is at byte 768; the product is taken in 64 bits. The
    // length is not stored but measured, so the slot must have been filled and NUL-ended before.
    CodChar* s = names + static_cast<CodUint64>(i) * LDR_SPLIT_NAME_SIZE;
    return CodText{s, static_cast<CodUint32>(strlen(s)), 0};
}

CodResult buildNames(const LdrSplitCtx* ctx, const ZorLdrDstbInfo* dstb, const CodText* base, TargetNames* names)
{
    CodUint32 groups = dstb != nullptr ? dstb->dnGroupCount : 0;
    // Targets lie group after group. With 3 groups and 4 partitions there are 12 targets and
    // perGroup is 4, so target 7 is partition 3 (7 % 4) of group 1 (7 / 4). setSplitType refuses a
    // count of 0, so groups is not zero in this division.
    CodUint32 perGroup = ctx->splitType == LOAD_SPLIT_NODE_PART ? ctx->partFileCnt / groups : 0;
    for (CodUint32 i = 0; i < ctx->partFileCnt; i++) {
        for (int lob = 0; lob < (names->lob != nullptr ? 2 : 1); lob++) {
            CodChar* s = (lob ? names->lob : names->data) + static_cast<CodUint64>(i) * LDR_SPLIT_NAME_SIZE;
            CodText name{s, 0, 0};
            // The slots come from ldrMemAlloc without being cleared, and the name generator
            // appends, so each slot must start as an empty string.
            s[0] = '\0';
            const CodChar* suffix = lob ? "_lob_path.csv" : ".csv";
            CodResult r;
            if (ctx->splitType == LOAD_SPLIT_NODE_PART) {
                CodText folder = nameAt(names->folders, i / perGroup);
                // The group is already in the folder name, so the file is named by partition
                // alone, such as "3.csv" and "3_lob_path.csv".
                r = ldrGenTargetPartFileName(dstb, folder.str, i % perGroup, suffix, COD_FALSE, &name);
            } else {
                // With one file per group the name holds group id and address; for the partition
                // and single-file types it is just the index, so an unpartitioned table gives
                // "0.csv".
                r = ldrGenTargetPartFileName(dstb, base->str, i, suffix, ctx->splitType == LOAD_SPLIT_NODE, &name);
            }
            if (r != 0) {
                return -1;
            }
        }
    }
    return 0;
}

CodResult allocBuffers(LdrSplitCtx* ctx, MemAllocator* ma)
{
    // Three targets give 12 buffers, 24 MiB. The buffers belong to no target in particular: all go
    // into one pool, from which the LOB path files draw as well without adding to the count.
    CodUint64 count = static_cast<CodUint64>(ctx->partFileCnt) * LDR_SPLIT_BUFFERS_PER_FILE;
    for (CodUint64 i = 0; i < count; i++) {
        CodPointer rec = nullptr;
        CodPointer data = nullptr;
        if (ldrMemAlloc0(ma, sizeof(LoadFileBuffer), &rec, "file buffer ctrl") != 0 ||
            ldrMemAlloc(ma, LDR_SPLIT_BUFFER_SIZE, &data, "file buffer") != 0) {
            return -1;
        }
        // The control block holds a std::atomic, so it is constructed in place rather than used as
        // raw zeroed memory.
        auto* b = new (rec) LoadFileBuffer{};
        b->data = static_cast<CodChar*>(data);
        b->size = LDR_SPLIT_BUFFER_SIZE;
        b->next = ctx->fbHead;
        ctx->fbHead = b;
        // The list is changed without fbLock and with relaxed order, which holds only because this
        // runs before any reader starts.
        ctx->fbCount.fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

CodResult allocFiles(MemAllocator* ma, CodUint32 count, const CodChar* what, LoadTableFile** out)
{
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, count * static_cast<CodUint32>(sizeof(LoadTableFile)), &p, what) != 0) {
        return -1;
    }
    *out = static_cast<LoadTableFile*>(p);
    // 0 is a valid descriptor, so zeroed memory would look like an open file. With -1 everywhere,
    // ldrCloseSplitFiles can skip the targets that were never opened when creation stops halfway.
    for (CodUint32 i = 0; i < count; i++) {
        (*out)[i].fileHandle = -1;
    }
    return 0;
}

CodResult setSplitType(ZorLdr* loader, const QacBatInsInfo* info, LdrSplitCtx* ctx)
{
    const QacBatchPartCtx* part = info != nullptr && info->partCtx.type != PART_NONE ? &info->partCtx : nullptr;
    // When childPart is set, its count is taken in place of the parent's. A table without
    // partitions counts as one part, so splitting by node and partition still gives one file in
    // each group folder.
    CodUint64 parts = part == nullptr ? 1 : (part->childPart != nullptr ? part->childPart->partCnt : part->partCnt);
    CodUint64 count = 1;
    if (loader->execCtx.runningNode == RUNNING_CN) {
        CodUint64 groups = loader->instance.dstbInfo->dnGroupCount;
        ctx->splitType = loader->execCtx.attr.isSplitToPart ? LOAD_SPLIT_NODE_PART : LOAD_SPLIT_NODE;
        count = ctx->splitType == LOAD_SPLIT_NODE_PART ? groups * parts : groups;
    } else if (part != nullptr) {
        ctx->splitType = LOAD_SPLIT_PART;
        count = parts;
    } else {
        ctx->splitType = LOAD_SPLIT_NONE;
    }
    // Every target holds buffers of 2 MiB: a count that overflows their number is no real table's.
    if (count > UINT32_MAX / (LDR_SPLIT_BUFFERS_PER_FILE * LDR_SPLIT_NAME_SIZE)) {
        // The limit is 4294967295 / (4 * 256) = 4194303 targets. Below it both the number of
        // buffers and the size of a name array fit in 32 bits, which the later 32-bit products
        // rely on.
        COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_VALUE, "invalid value, %s is %d", "part file count", -1);
        return -1;
    }
    // No group or no partition leaves no file for any line, and no group count to share targets by.
    if (count == 0) {
        COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_VALUE, "invalid value, %s is %d", "part file count", 0);
        return -1;
    }
    ctx->partFileCnt = static_cast<CodUint32>(count);
    return 0;
}

}  // namespace

CodBool ldrIsSafeGroupAddr(const CodChar* addr)
{
    // Only the whole names "." and ".." are refused; "..x" is an ordinary name and passes, while
    // "a/b" fails for its '/'.
    return addr[0] != '\0' && strchr(addr, '/') == nullptr && strcmp(addr, ".") != 0 && strcmp(addr, "..") != 0;
}

CodResult ldrGenTargetPartFileName(const ZorLdrDstbInfo* dstb, const CodChar* prefix, CodUint32 index,
                                   const CodChar* suffix, CodBool byNode, CodText* name)
{
    // Pieces are added to what name already holds, so the caller sets its length to 0 first. When
    // a later piece does not fit, the earlier ones stay in name.
    if (prefix != nullptr && appendText(name, prefix) != 0) {
        return -1;
    }
    if (byNode) {
        // Group id 7 with address "dn1", prefix "out/" and suffix ".csv" gives "out/7_dn1.csv".
        // Only this branch reads dstb, so it may be null when byNode is false; index must be below
        // the group count.
        if (appendNumber(name, dstb->dnGroupIds[index]) != 0 || append(name, "_", 1) != 0 ||
            appendText(name, ldrDstbGroupAddr(dstb, index)) != 0) {
            return -1;
        }
    } else if (appendNumber(name, index) != 0) {
        return -1;
    }
    return appendText(name, suffix);
}

CodResult ldrCreateSplitPartFile(ObjectArray* dataDefs, LoadTableFile* file, CodText* name, CodUint16)
{
    // A clash by name is found before the open, so nothing is created for it. Identity can be
    // tested only once the file is open, hence the null target here and the second check below.
    if (checkInputClash(dataDefs, name, nullptr) != 0) {
        return -1;
    }
    CodInt32 fd = -1;
    // O_TRUNC is left out on purpose of order: the file may turn out to be an input under another
    // name, and must keep its contents until the check on the open descriptor has passed.
    if (openFile(name->str, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    struct stat st;
    // fstat looks at the file really opened, not at whatever the name stands for by now. Pipes,
    // devices and the like are refused because buffers are written at fixed offsets.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        closeFile(fd);
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", name->str, "not a regular file");
        return -1;
    }
    // The order matters: the identity check comes first and stops the truncation when it fails. A
    // new or empty file needs no truncation.
    if (checkInputClash(dataDefs, name, &st) != 0 || (st.st_size > 0 && truncFile(fd, 0) != 0)) {
        guardErrorCode();
        closeFile(fd);
        return -1;
    }
    // Stored only after every check, so a refused target keeps its -1 and its descriptor is closed
    // here, not a second time by ldrCloseSplitFiles.
    file->fileHandle = fd;
    file->fileOffset = 0;
    return 0;
}

// Works in stages: counts and memory, then all names, then all checks, and only then folders and
// files. A failure returns at once without undoing earlier stages; files opened so far stay in ctx
// with their handles.
CodResult ldrCreatePartFilesCtx(ZorLdr* loader, QacBatInsInfo* info)
{
    LdrSplitCtx* ctx = loader->splitCtx;
    MemAllocator* ma = &loader->memCtx.memAlloc;
    const LoadTableDef* table = loader->execCtx.tableInfo.loadTable;
    ObjectArray* dataDefs = loader->ldrCtx.context->dataDefs;
    const ZorLdrDstbInfo* dstb = loader->execCtx.runningNode == RUNNING_CN ? loader->instance.dstbInfo : nullptr;
    // setSplitType must run first, as the other calls size their memory by partFileCnt.
    // lobPartFiles is allocated only for a table with outline LOB columns, and its being non-null
    // later decides whether LOB path files are named and created.
    if (setSplitType(loader, info, ctx) != 0 || allocBuffers(ctx, ma) != 0 ||
        allocFiles(ma, ctx->partFileCnt, "part file count", &ctx->partFiles) != 0 ||
        (table->outLineLobCnt > 0 &&
         allocFiles(ma, ctx->partFileCnt, "part lob file count", &ctx->lobPartFiles) != 0)) {
        return -1;
    }
    // Addresses are the dictionary's: each must be one plain name, or a target could land elsewhere.
    for (CodUint32 g = 0; dstb != nullptr && g < dstb->dnGroupCount; g++) {
        if (!ldrIsSafeGroupAddr(ldrDstbGroupAddr(dstb, g))) {
            return folderRefused(ldrDstbGroupAddr(dstb, g), "the group address is not a plain name");
        }
    }
    CodPointer p = nullptr;
    if (ldrMemAlloc(ma, LDR_SPLIT_NAME_SIZE, &p, "split base dir") != 0) {
        return -1;
    }
    CodText base{static_cast<CodChar*>(p), 0, 0};
    // Reads data definition 0, so the load must have at least one.
    if (baseDirectory(table, static_cast<LoadDataDef*>(objArrayGet(dataDefs, 0)), &base) != 0) {
        return -1;
    }
    TargetNames names{};
    CodUint32 namesSize = ctx->partFileCnt * LDR_SPLIT_NAME_SIZE;
    if (ldrMemAlloc(ma, namesSize, &p, "split file names") != 0) {
        return -1;
    }
    names.data = static_cast<CodChar*>(p);
    if (ctx->lobPartFiles != nullptr) {
        if (ldrMemAlloc(ma, namesSize, &p, "split file names") != 0) {
            return -1;
        }
        names.lob = static_cast<CodChar*>(p);
    }
    if (ctx->splitType == LOAD_SPLIT_NODE_PART) {
        if (ldrMemAlloc(ma, dstb->dnGroupCount * LDR_SPLIT_NAME_SIZE, &p, "split group folders") != 0) {
            return -1;
        }
        names.folders = static_cast<CodChar*>(p);
        for (CodUint32 g = 0; g < dstb->dnGroupCount; g++) {
            // Each folder name is base, address and '/', such as "out/dn1/", ready to serve as the
            // prefix of the file names in it.
            CodText folder{names.folders + static_cast<CodUint64>(g) * LDR_SPLIT_NAME_SIZE, 0, 0};
            folder.str[0] = '\0';
            if (appendText(&folder, base.str) != 0 || appendText(&folder, ldrDstbGroupAddr(dstb, g)) != 0 ||
                append(&folder, "/", 1) != 0) {
                return -1;
            }
        }
    }
    if (buildNames(ctx, dstb, &base, &names) != 0) {
        return -1;
    }
    // Every name is checked against the inputs and outputs before anything is made or emptied.
    const LoadContext* context = loader->ldrCtx.context;
    CodBool silent = loader->execCtx.attr.isSilent;
    for (CodUint32 i = 0; i < ctx->partFileCnt; i++) {
        CodText data = nameAt(names.data, i);
        CodText lob = names.lob != nullptr ? nameAt(names.lob, i) : CodText{};
        if (checkTargetName(context, silent, &data) != 0 ||
            (names.lob != nullptr && checkTargetName(context, silent, &lob) != 0)) {
            return -1;
        }
    }
    // A separate pass before makeGroupFolder: an input found in the last group's folder must stop
    // the split while the first group's folder still has its contents.
    for (CodUint32 g = 0; names.folders != nullptr && g < dstb->dnGroupCount; g++) {
        if (checkInputsOutside(dataDefs, nameAt(names.folders, g).str) != 0) {
            return -1;
        }
    }
    for (CodUint32 g = 0; names.folders != nullptr && g < dstb->dnGroupCount; g++) {
        if (makeGroupFolder(nameAt(names.folders, g).str) != 0) {
            return -1;
        }
    }
    CodUint32 perGroup = ctx->splitType == LOAD_SPLIT_NODE_PART ? ctx->partFileCnt / dstb->dnGroupCount : 0;
    CodUint16 charset = loader->execCtx.attr.dataCharset;
    for (CodUint32 i = 0; i < ctx->partFileCnt; i++) {
        // The same layout as in buildNames: with 4 partitions per group, target 7 gets partNum 3.
        // For the other split types partNum is the target's own index.
        CodUint32 partNum = perGroup > 0 ? i % perGroup : i;
        ctx->partFiles[i].partNum = partNum;
        CodText data = nameAt(names.data, i);
        if (ldrCreateSplitPartFile(dataDefs, &ctx->partFiles[i], &data, charset) != 0) {
            return -1;
        }
        if (names.lob != nullptr) {
            // Data and LOB path targets share index and partNum, so ldrSplitFileLoop can use one
            // key for both arrays.
            ctx->lobPartFiles[i].partNum = partNum;
            CodText lob = nameAt(names.lob, i);
            if (ldrCreateSplitPartFile(dataDefs, &ctx->lobPartFiles[i], &lob, charset) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

namespace {

void removeNamed(const CodChar* name)
{
    if (removeFile(name) != 0) {
        // The load is done: a file left behind is reported, never turned into the load's error.
        codCleanError();
        printf("file %s delete failed\n", name);
    }
}

}  // namespace

void ldrDeleteCsvFiles(CodPointer context, CodResult result)
{
    // After a failed load every input stays where it is.
    if (result != 0) {
        return;
    }
    ObjectArray* dataDefs = static_cast<LoadContext*>(context)->dataDefs;
    for (CodUint32 i = 0; i < dataDefs->count; i++) {
        removeNamed(static_cast<LoadDataDef*>(objArrayGet(dataDefs, i))->inFile.value.str);
    }
}

void ldrDeleteOutlineLobFiles(CodPointer lobFileNames, CodResult result)
{
    auto* names = static_cast<List*>(lobFileNames);
    // A null list is accepted and means there is nothing to remove.
    if (result != 0 || names == nullptr) {
        return;
    }
    for (CodUint32 i = 0; i < names->count; i++) {
        removeNamed(static_cast<const CodChar*>(listGet(names, i)));
    }
}
