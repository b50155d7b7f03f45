/*
 * oxi_load_file.cpp
 *    File names of a control text: reading and resolving them (client and server rules), the
 *    default bad, discard and log names beside the input, INFILE wildcards, and the check that no
 *    two files of a load are the same file.
 *
 * Names are resolved in 256-byte buffers and end as NUL-terminated copies in the parser's memory.
 * The collision check compares files, not spellings: "x.csv" and "./x.csv" are one file, and so
 * are two links to it.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "io/oxi_device.h"
#include "io/oxi_file.h"
#include "loader/oxi_load_internal.h"
#include "string/oxi_collation.h"

using namespace oxi::loader;

namespace {

constexpr CodUint32 kNameBuf = LOAD_FILE_NAME_BUF_SIZE;

CodResult raiseFileName(const CodChar* name, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", name, reason);
    return -1;
}

const CodChar* lastByte(const CodChar* s, CodUint32 len, CodChar c)
{
    for (CodUint32 i = len; i > 0; i--) {
        if (s[i - 1] == c) {
            return s + i - 1;
        }
    }
    return nullptr;
}

/*
 * The base name of an input name: after the last "/", up to the last "." when that "." follows
 * the last "/". Both bytes are ASCII and never the trail byte of a supported multi-byte character.
 */
CodText baseName(const CodText& src)
{
    const CodChar* slash = lastByte(src.str, src.len, '/');
    const CodChar* start = slash != nullptr ? slash + 1 : src.str;
    const CodChar* end = src.str + src.len;
    const CodChar* dot = lastByte(src.str, src.len, '.');
    if (dot != nullptr && (slash == nullptr || dot > slash)) {
        end = dot;
    }
    return CodText{const_cast<CodChar*>(start), static_cast<CodUint32>(end - start), 0};
}

/*
 * The folder of name (before its last "/") into dir, at most 254 bytes; empty without one. A name
 * right under the root has the folder "/", not none: its bad file belongs beside it, not in the
 * current folder.
 */
CodResult folderOf(const CodChar* name, CodChar* dir)
{
    dir[0] = '\0';
    if (getFileLocateDir(name, static_cast<CodUint32>(strlen(name)), dir, kNameBuf - 1) != 0) {
        guardErrorCode();
        return -1;
    }
    if (dir[0] == '\0' && name[0] == '/') {
        dir[0] = '/';
        dir[1] = '\0';
    }
    return 0;
}

bool hasDotDotSegment(const CodChar* name)
{
    for (const CodChar* p = name; *p != '\0'; p++) {
        bool atStart = p == name || p[-1] == '/';
        if (atStart && p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) {
            return true;
        }
    }
    return false;
}

bool isServerForm(LoadFileForm form)
{
    return form == LOAD_SERVER_DATA_FILE || form == LOAD_SERVER_NOT_DATA_FILE;
}

CodResult resolveOnDevice(LoadParser* parser, CodChar* name)
{
    CodChar real[kNameBuf] = {0};
    if (getDeviceRealName(getDeviceType(name), name, parser->home, real) != 0) {
        guardErrorCode();
        return -1;
    }
    memcpy(name, real, kNameBuf);
    name[kNameBuf - 1] = '\0';
    return 0;
}

/*
 * Normalises a completed name into a new copy: the stored one may be shorter than the room
 * normalisation asks for, and one byte longer than a name (the joining "/" of a completed name
 * is not counted), which normalisation then refuses with its own error.
 */
CodResult normaliseName(LoadParser* parser, CodText* name)
{
    CodChar buf[kNameBuf + 1] = {0};
    if (name->len > kNameBuf) {
        return raiseFileName(name->str, "filename will be too long");
    }
    memcpy(buf, name->str, name->len);
    if (standardizeFilePath(buf, kNameBuf) != 0) {
        guardErrorCode();
        return -1;
    }
    return copyName(parser, buf, name);
}

}  // namespace

extern "C" {

const LoadParseFileName gLoadParseFileName[4] = {
    loadParseServerInFile,
    loadParseNonInFileName,
    loadParseClientOutFile,
    loadParseClientInFile,
};

CodResult loadSetOriginalName(LoadParser* parser, const LangText*, CodText* orgInFile, CodChar* originName)
{
    if (orgInFile == nullptr) {
        return 0;
    }
    return copyName(parser, originName, static_cast<CodUint32>(strnlen(originName, LOAD_MAX_FILE_NAME_LEN)),
                    orgInFile);
}

CodResult loadParseRelativeFileName(LoadParser* parser, CodChar* originName)
{
    if (originName[0] == '?') {
        if (resolveOnDevice(parser, originName) != 0) {
            return -1;
        }
    } else if (originName[0] == '.') {
        CodChar cwd[kNameBuf] = {0};
        CodChar joined[kNameBuf] = {0};
        if (getCwd(cwd, kNameBuf) != 0 || concatFilePath(cwd, originName, joined, kNameBuf) != 0) {
            guardErrorCode();
            return -1;
        }
        memcpy(originName, joined, kNameBuf);
    }
    if (standardizeFilePath(originName, kNameBuf) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult loadParseServerInFile(LoadParser* parser, LangText* fileName, CodText* orgInFile, CodChar* name)
{
    if (loadSetOriginalName(parser, fileName, orgInFile, name) != 0) {
        return -1;
    }
    return resolveOnDevice(parser, name);
}

CodResult loadParseNonInFileName(LoadParser* parser, LangText* fileName, CodText*, CodChar* name)
{
    if (name[0] == '?') {
        return resolveOnDevice(parser, name);
    }
    if (name[0] == '.') {
        COD_RAISE(ERR_OXS_PARSER_INVALID_FILE_NAME, "invalid file name");
        codSetPos(fileName->pos);
        return -1;
    }
    if (standardizeFilePath(name, kNameBuf) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult loadParseClientOutFile(LoadParser* parser, LangText*, CodText*, CodChar* name)
{
    return loadParseRelativeFileName(parser, name);
}

CodResult loadParseClientInFile(LoadParser* parser, LangText* fileName, CodText* orgInFile, CodChar* name)
{
    if (loadSetOriginalName(parser, fileName, orgInFile, name) != 0) {
        return -1;
    }
    return loadParseRelativeFileName(parser, name);
}

CodResult loadParseFile(LoadParser* parser, LangWord* word, LangText* fileName, CodText* orgInFile, LoadFileForm form)
{
    if (lexReadString(parser->lexer, word) != 0) {
        codCleanCurError();
        COD_RAISE(ERR_OXS_LEXER_STRING_EXPECTED, "string expected");
        codSetPos(word->itext[0].pos);
        return -1;
    }
    LangText written = *lexWordItem(word, 0);
    CodTextPos wordPos = written.pos;
    lexRemoveWrapper(&written);
    if (written.value.len == 0) {
        COD_RAISE(ERR_OXS_PARSER_INVALID_FILE_NAME, "invalid file name");
        codSetPos(wordPos);
        return -1;
    }
    fileName->pos = wordPos;
    CodChar name[kNameBuf] = {0};
    if (written.value.len > LOAD_MAX_FILE_NAME_LEN) {
        memcpy(name, written.value.str, LOAD_MAX_FILE_NAME_LEN);
        raiseFileName(name, "filename with home is too long");
        codSetPos(wordPos);
        return -1;
    }
    memcpy(name, written.value.str, written.value.len);
    if (gLoadParseFileName[form](parser, fileName, orgInFile, name) != 0) {
        guardErrorCode();
        return -1;
    }
    CodUint32 len = static_cast<CodUint32>(strnlen(name, LOAD_MAX_FILE_NAME_LEN));
    if (len == 0) {
        COD_RAISE(ERR_OXL_SQLLDR_INVALID_INFILE, "invalid infile");
        codSetPos(fileName->pos);
        return -1;
    }
    name[len] = '\0';
    // A server name must stay inside what the host allows: no way up, and the host sees it
    // before anything probes the file system with it.
    if (isServerForm(form) && hasDotDotSegment(name)) {
        COD_RAISE(ERR_OXS_PARSER_INVALID_FILE_NAME, "invalid file name");
        codSetPos(wordPos);
        return -1;
    }
    if (parser->checkFile != nullptr && (name[0] == '/' || name[0] == '+')) {
        if (parser->checkFile(parser, name, form) != 0) {
            guardErrorCode();
            codSetPos(wordPos);
            return -1;
        }
    }
    if (copyName(parser, name, len, &fileName->value) != 0) {
        return -1;
    }
    if ((form == LOAD_SERVER_DATA_FILE || form == LOAD_CLIENT_IN_FILE) && isDirectory(name)) {
        COD_RAISE(ERR_OXL_SQLLDR_INVALID_INFILE, "invalid infile");
        codSetPos(fileName->pos);
        return -1;
    }
    return 0;
}

CodResult loadGenFileName(LoadParser* parser, CodText inFile, CodText* file, CodText* suffix, CodChar* path,
                          CodUint32* len)
{
    CodText base = baseName(inFile);
    if (*len + base.len + suffix->len > LOAD_MAX_FILE_NAME_LEN) {
        CodChar folder[kNameBuf] = {0};
        memcpy(folder, path, *len < LOAD_MAX_FILE_NAME_LEN ? *len : LOAD_MAX_FILE_NAME_LEN);
        return raiseFileName(folder, "filename will be too long");
    }
    // One byte more than a name holds: the joining "/" is not counted against the limit.
    CodChar out[kNameBuf + 1] = {0};
    CodUint32 n = *len;
    memcpy(out, path, n);
    if (n > 0 && out[n - 1] != '/') {
        out[n++] = '/';
    }
    memcpy(out + n, base.str, base.len);
    n += base.len;
    memcpy(out + n, suffix->str, suffix->len);
    n += suffix->len;
    out[n] = '\0';
    *len = n;
    return copyName(parser, out, n, file);
}

CodResult loadGenFileNameWithPath(LoadParser* parser, CodText inFile, CodText* outFile, CodText* suffix)
{
    CodChar path[kNameBuf] = {0};
    CodUint32 len = outFile->len < LOAD_MAX_FILE_NAME_LEN ? outFile->len : LOAD_MAX_FILE_NAME_LEN;
    memcpy(path, outFile->str, len);
    if (loadGenFileName(parser, inFile, outFile, suffix, path, &len) != 0) {
        return -1;
    }
    return normaliseName(parser, outFile);
}

CodResult loadGenFilePath(LoadParser* parser, CodText inFile, CodText* file, CodText* suffix)
{
    CodChar result[kNameBuf + 1] = {0};
    if (file->str == nullptr) {
        CodChar dir[kNameBuf] = {0};
        if (folderOf(inFile.str, dir) != 0) {
            return -1;
        }
        CodUint32 len = static_cast<CodUint32>(strlen(dir));
        if (loadGenFileName(parser, inFile, file, suffix, dir, &len) != 0) {
            return -1;
        }
    } else if (isDirectory(file->str) || (file->len > 0 && file->str[file->len - 1] == '/')) {
        CodChar dir[kNameBuf] = {0};
        CodUint32 len = file->len < LOAD_MAX_FILE_NAME_LEN ? file->len : LOAD_MAX_FILE_NAME_LEN;
        memcpy(dir, file->str, len);
        if (loadGenFileName(parser, inFile, file, suffix, dir, &len) != 0) {
            return -1;
        }
    } else if (file->str[0] != '/') {
        CodChar dir[kNameBuf] = {0};
        if (folderOf(inFile.str, dir) != 0) {
            return -1;
        }
        CodUint32 dirLen = static_cast<CodUint32>(strlen(dir));
        if (dirLen > 0) {
            if (dirLen + 1 + file->len > LOAD_MAX_FILE_NAME_LEN) {
                return raiseFileName(dir, "filename will be too long");
            }
            memcpy(result, dir, dirLen);
            result[dirLen] = '/';
            memcpy(result + dirLen + 1, file->str, file->len);
            if (copyName(parser, result, dirLen + 1 + file->len, file) != 0) {
                return -1;
            }
        }
    }
    return normaliseName(parser, file);
}

/* ---- wildcards ---- */

CodResult loadIsFileNameFiltered(CodPointer ctx, CodChar* path, CodBool* isFiltered)
{
    LoadDataRegexpCtx* rc = static_cast<LoadDataRegexpCtx*>(ctx);
    *isFiltered = COD_TRUE;
    if (isDirectory(path)) {
        return 0;  // a folder is never an input, and the walk must not descend into it
    }
    std::string entry(path + rc->basePathLen);
    if (static_cast<CodInt64>(entry.size()) + rc->starNum < rc->regexpLen) {
        return 0;
    }
    // The pattern's own "%" and "_" were turned into "*" and "?": do the same to the name so
    // that they match only themselves.
    for (char& c : entry) {
        if (c == '%') {
            c = '*';
        } else if (c == '_') {
            c = '?';
        }
    }
    CodText name{entry.data(), static_cast<CodUint32>(entry.size()), 0};
    CodText pattern{rc->newRegexp, static_cast<CodUint32>(rc->regexpLen), 0};
    if (codTextLike(nullptr, &name, &pattern, rc->parser->charset)) {
        *isFiltered = COD_FALSE;
    }
    return 0;
}

/* The bad or discard name of one matched file, from the clause's own (kept when it is a plain file). */
static CodResult wildcardOutName(LoadParser* parser, CodText matched, CodText* out, const char* suffix)
{
    CodText sfx{const_cast<CodChar*>(suffix), static_cast<CodUint32>(strlen(suffix)), 0};
    if (out->str == nullptr) {
        return loadGenFilePath(parser, matched, out, &sfx);
    }
    if (isDirectory(out->str)) {
        return loadGenFileNameWithPath(parser, matched, out, &sfx);
    }
    return 0;
}

CodResult loadProcMatchedFiles(CodChar* fileName, CodPointer ctx)
{
    LoadDataRegexpCtx* rc = static_cast<LoadDataRegexpCtx*>(ctx);
    LoadParser* parser = rc->parser;
    if (isDirectory(fileName)) {
        return 0;
    }
    // A wildcard must not carry a load past the file limit that separate clauses meet.
    if (parser->loadParseCallBack->loadParseFileCnt(rc->dataDefs->count) != 0) {
        guardErrorCode();
        return -1;
    }
    LoadDataDef* def = nullptr;
    if (allocZero(parser, &def) != 0) {
        return -1;
    }
    *def = *rc->inputData;
    if (copyName(parser, fileName, &def->inFile.value) != 0) {
        return -1;
    }
    if (wildcardOutName(parser, def->inFile.value, &def->badFile.value, ".bad") != 0) {
        return -1;
    }
    if (def->hasDiscard && wildcardOutName(parser, def->inFile.value, &def->dscFile.value, ".dsc") != 0) {
        return -1;
    }
    if (objArrayAdd(rc->dataDefs, def) != 0) {
        guardErrorCode();
        return -1;
    }
    rc->matchNum++;
    return 0;
}

CodResult loadProcRegexpInputFiles(LoadParser* parser, ObjectArray* dataDefs, LoadDataDef* inputData)
{
    const CodChar* input = inputData->inFile.value.str;
    CodChar dir[kNameBuf] = {0};
    if (folderOf(input, dir) != 0) {
        return -1;
    }
    // The walk would hand a plain file to the procedure unfiltered: "x.csv/*.csv" must not load
    // x.csv, so a folder part that is not a folder is as good as missing.
    if (dir[0] == '\0' || !isDirectory(dir)) {
        return raiseFileName(input, "no such path");
    }
    CodUint32 dirLen = static_cast<CodUint32>(strlen(dir));
    // The pattern follows the folder's "/" (the root folder is that "/" itself).
    const CodChar* pattern = input + (dirLen == 1 && dir[0] == '/' ? 1 : dirLen + 1);
    CodUint32 patternLen = static_cast<CodUint32>(strlen(pattern));
    LoadDataRegexpCtx rc{};
    rc.parser = parser;
    rc.dataDefs = dataDefs;
    rc.inputData = inputData;
    rc.basePathLen = static_cast<CodInt32>(dirLen + 1);
    rc.regexpLen = static_cast<CodInt32>(patternLen);
    if (mctxAlloc(parser->memory, patternLen + 1, &rc.newRegexp) != 0) {
        guardErrorCode();
        return -1;
    }
    for (CodUint32 i = 0; i <= patternLen; i++) {
        CodChar c = pattern[i];
        switch (c) {
            case '*':
                rc.starNum++;
                c = '%';
                break;
            case '?':
                c = '_';
                break;
            case '%':
                c = '*';
                break;
            case '_':
                c = '?';
                break;
            default:
                break;
        }
        rc.newRegexp[i] = c;
    }
    if (processDir(dir, loadProcMatchedFiles, &rc, loadIsFileNameFiltered, &rc) != 0) {
        guardErrorCode();
        return -1;
    }
    if (rc.matchNum == 0) {
        printf("Warning: no files found for INFILE wildcard specification (%s).\n", input);
        fflush(stdout);
    }
    return 0;
}

}  // extern "C"

/* ---- collisions ---- */

namespace {

/* What identifies a file: its canonical absolute path, and device and inode when it exists. */
struct FileKey {
    const CodText* name = nullptr;  // null: no such file in the description
    std::string canonical;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

/* Lexical clean-up of an absolute path: repeated "/", "." and ".." segments. */
std::string lexicalAbsolute(const std::string& path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        out += "/" + p;
    }
    return out.empty() ? "/" : out;
}

std::string realOrSame(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : path;
}

FileKey keyOf(const CodText* name, const std::string& cwd)
{
    FileKey key;
    if (name == nullptr || name->str == nullptr || name->len == 0) {
        return key;
    }
    key.name = name;
    std::string path(name->str, name->len);
    if (path[0] == '+') {
        key.canonical = path;  // a distributed file-system name: its spelling is all there is
        return key;
    }
    if (path[0] != '/') {
        path = cwd + "/" + path;
    }
    path = lexicalAbsolute(path);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        key.exists = true;
        key.dev = st.st_dev;
        key.ino = st.st_ino;
        key.canonical = realOrSame(path);
        return key;
    }
    // Not there yet (a bad file to come): its folder may still be reached through a link.
    size_t slash = path.rfind('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string leaf = path.substr(slash + 1);
    std::string realDir = realOrSame(dir);
    key.canonical = realDir == "/" ? "/" + leaf : realDir + "/" + leaf;
    return key;
}

bool sameFile(const FileKey& a, const FileKey& b, CodUint16 charset)
{
    if (a.name == nullptr || b.name == nullptr) {
        return false;
    }
    if (codTextEqual(a.name, b.name, CASE_SENS, charset)) {
        return true;
    }
    if (a.exists && b.exists) {
        return a.dev == b.dev && a.ino == b.ino;
    }
    return a.canonical == b.canonical;
}

struct DefKeys {
    FileKey in;
    FileKey bad;
    FileKey dsc;
};

std::vector<DefKeys> keysOf(LoadContext* context, FileKey* log)
{
    CodChar cwdBuf[PATH_MAX] = {0};
    std::string cwd;
    if (getCwd(cwdBuf, sizeof(cwdBuf)) == 0) {
        cwd = cwdBuf;
    } else {
        codCleanCurError();  // relative names then compare as written below "/"
    }
    std::vector<DefKeys> keys;
    for (CodUint32 i = 0; context->dataDefs != nullptr && i < context->dataDefs->count; i++) {
        LoadDataDef* def = static_cast<LoadDataDef*>(objArrayGet(context->dataDefs, i));
        keys.push_back(DefKeys{keyOf(&def->inFile.value, cwd), keyOf(&def->badFile.value, cwd),
                               keyOf(&def->dscFile.value, cwd)});
    }
    if (log != nullptr) {
        *log = keyOf(&context->option[LOP_LOG].optionText, cwd);
    }
    return keys;
}

CodResult raiseSame(const FileKey& first)
{
    COD_RAISE(ERR_OXL_SQLLDR2_GEN_SAME_FILE, "infile %s runs the risk of generating files with same name",
              codErrT2S(first.name));
    return -1;
}

}  // namespace

extern "C" {

CodResult loadCheckDuplicateDataFileName(LoadContext* context, CodUint16 charset)
{
    std::vector<DefKeys> keys = keysOf(context, nullptr);
    for (size_t i = 0; i < keys.size(); i++) {
        for (size_t j = i + 1; j < keys.size(); j++) {
            if (sameFile(keys[i].in, keys[j].in, charset)) {
                COD_RAISE(ERR_OXL_SQLLDR_DEF_INFILE_DUPLICATED, "input file %s duplicated", codErrT2S(keys[i].in.name));
                return -1;
            }
        }
    }
    return 0;
}

CodResult loadCheckInFileBadDiscLogName(LoadContext* context, CodUint16 charset)
{
    FileKey log;
    std::vector<DefKeys> keys = keysOf(context, &log);
    for (const DefKeys& k : keys) {
        const std::pair<const FileKey*, const FileKey*> pairs[] = {
            {&k.in, &log}, {&k.bad, &log}, {&k.dsc, &log}, {&k.in, &k.bad}, {&k.in, &k.dsc}, {&k.bad, &k.dsc},
        };
        for (const auto& [a, b] : pairs) {
            if (sameFile(*a, *b, charset)) {
                return raiseSame(*a);
            }
        }
    }
    return 0;
}

CodResult loadCrossCheckInFileBadDiscName(LoadContext* context, CodUint16 charset, CodBool isServerLoad)
{
    std::vector<DefKeys> keys = keysOf(context, nullptr);
    for (size_t i = 0; i < keys.size(); i++) {
        for (size_t j = i + 1; j < keys.size(); j++) {
            const DefKeys& a = keys[i];
            const DefKeys& b = keys[j];
            const std::pair<const FileKey*, const FileKey*> pairs[] = {
                {&a.in, &b.bad}, {&a.in, &b.dsc}, {&a.bad, &b.dsc}, {&a.dsc, &b.bad},
                {&b.in, &a.bad}, {&b.in, &a.dsc}, {&b.bad, &a.dsc}, {&b.dsc, &a.bad},
            };
            for (const auto& [x, y] : pairs) {
                if (sameFile(*x, *y, charset)) {
                    return raiseSame(*x);
                }
            }
            // The bulk loader's inputs may share one bad and one discard file; the server's may not.
            if (isServerLoad && (sameFile(a.bad, b.bad, charset) || sameFile(a.dsc, b.dsc, charset))) {
                return raiseSame(sameFile(a.bad, b.bad, charset) ? a.bad : a.dsc);
            }
        }
    }
    return 0;
}

CodResult loadCheckDuplicateFileName(LoadContext* context, CodUint16 charset, CodBool isServerLoad)
{
    if (loadCheckDuplicateDataFileName(context, charset) != 0 || loadCheckInFileBadDiscLogName(context, charset) != 0 ||
        loadCrossCheckInFileBadDiscName(context, charset, isServerLoad) != 0) {
        return -1;
    }
    return 0;
}

}  // extern "C"
