/*
 * oxi_path.cpp
 *    Configured file names resolved against a base directory, path normalisation, and the pieces
 *    of a path (leaf, directory, enclosing directories).
 */
#include <cstring>
#include <string_view>

#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_safec.h"

namespace {

// Turns configured file names into full, normalised paths and takes paths apart into leaf and
// directory pieces, writing into buffers the caller supplies. A name is trimmed, joined to its
// base directory and then rewritten by stdPath, which is also the last step for names on shared
// storage. joinInto does no bounds check, so lengths are tested before it is called. The splitting
// functions scan back from the end of the text and never look at the file system. This limit of
// 255 leaves one byte of a FileName for the NUL.
constexpr CodUint32 kMaxPathLen = COD_FILE_NAME_SIZE - 1;

CodResult raiseInvalidName(const CodChar* name, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", name, reason);
    return -1;
}

// The message is printed with %s, which needs a NUL-terminated string, so the counted text is
// converted first.
CodResult raiseInvalidName(const CodText* name, const CodChar* reason)
{
    return raiseInvalidName(codErrT2S(name), reason);
}

CodResult raiseDotDot()
{
    COD_RAISE(ERR_CMM_INVALID_DATAFILE_NAME, "the datafile name must not contain the string %s", "..");
    return -1;
}

// Joins the pieces into out (the caller has checked that they fit) and terminates it.
void joinInto(CodChar* out, std::initializer_list<std::string_view> pieces)
{
    // The pieces are copied one after another with memcpy, so none of them may lie inside out.
    for (std::string_view piece : pieces) {
        memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    *out = '\0';
}

// Index of the last "/" after the first character, or -1; the first character is never a separator.
CodInt64 lastSeparator(const CodChar* path, CodUint32 length)
{
    // Stops before index 0 and copes with length 0. "/a/b" gives 2, while "/a" gives -1 because
    // its only slash comes first.
    for (CodUint32 i = length; i > 1; i--) {
        if (path[i - 1] == '/') {
            return i - 1;
        }
    }
    return -1;
}

}  // namespace

CodResult getFileRealNameWithCapacity(const CodText* name, const CodChar* home, const CodChar* defaultPath,
                                      CodChar* realName, CodUint32 capacity)
{
    // Trimming works on a copy of the descriptor, so the caller's name keeps its pointer and
    // length.
    CodText trimmed = *name;
    codTextTrim(&trimmed, (CodUint16)codGetLocalCharset());
    if (trimmed.len >= COD_FILE_NAME_SIZE) {
        return raiseInvalidName(&trimmed, "filename is too long");
    }
    // Must come before the first write to realName and before capacity - 1, which would wrap to
    // 4294967295 for 0 and let every length pass.
    if (capacity == 0) {
        return raiseInvalidName(&trimmed, "filename is too long");
    }
    // An empty name succeeds with an empty result; home is not put in its place.
    if (trimmed.len == 0) {
        realName[0] = '\0';
        return 0;
    }
    std::string_view nm(trimmed.str, trimmed.len);
    CodChar first = nm[0];
    if (first == '/' || first == '+' || home == nullptr || home[0] == '\0') {
        // Cutting a name that does not fit would name another file: refuse it.
        if (nm.size() > capacity - 1) {
            return raiseInvalidName(&trimmed, "filename is too long");
        }
        joinInto(realName, {nm});
        return standardizeFilePath(realName, capacity);
    }
    std::string_view hm(home);
    // Also covers the marker case below, where the joined text is one character shorter than this
    // sum.
    if (hm.size() + nm.size() > capacity - 1) {
        return raiseInvalidName(&trimmed, "filename with home is too long");
    }
    // Tested before the marker case. It refuses names such as "..x" as well as "../x".
    if (nm.starts_with("..")) {
        return raiseDotDot();
    }
    // Only "?/..." and "./..." (or the marker alone) mean the base itself; "?x" is an ordinary
    // relative name, never a sibling of the base folder.
    if ((first == '?' || first == '.') && (nm.size() == 1 || nm[1] == '/')) {
        // Only the marker is dropped and its slash stays: with home "/opt/db", "?/a.dat" becomes
        // "/opt/db/a.dat", and "?" alone becomes home itself.
        joinInto(realName, {hm, nm.substr(1)});
    } else {
        std::string_view sub(defaultPath != nullptr ? defaultPath : "");
        // The default path adds length the first test did not count. "/opt/db", "/dbfiles/" and
        // "a.dat" make 21 characters, so capacity must be at least 22.
        if (hm.size() + sub.size() + nm.size() > capacity - 1) {
            return raiseInvalidName(&trimmed, "filename with default path is too long");
        }
        joinInto(realName, {hm, sub, nm});
    }
    return standardizeFilePath(realName, capacity);
}

CodResult getFileRealName(const CodText* name, const CodChar* home, const CodChar* defaultPath, CodChar* realName)
{
    return getFileRealNameWithCapacity(name, home, defaultPath, realName, COD_FILE_NAME_SIZE);
}

CodResult getFileRealName2(const CodChar* name, const CodChar* home, CodChar* realName)
{
    CodText text;
    codStr2Text(name, &text);
    return getFileRealNameWithCapacity(&text, home, COD_DEFAULT_FILE_SUBPATH, realName, COD_FILE_NAME_SIZE);
}

// Builds the result in a local buffer and copies it back at the end, so a refused path is left
// unchanged. The result is never longer than the input.
CodResult stdPath(CodChar* path, CodUint32 size, CodBool strip)
{
    CodUint32 len = (CodUint32)strlen(path);
    if (len >= kMaxPathLen) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", len,
                  kMaxPathLen);
        return -1;
    }
    FileName out;
    CodUint32 o = 0;
    for (CodUint32 i = 0; i < len; i++) {
        CodChar c = path[i];
        // Segments are judged only right after a kept slash, so a leading "./" stays. "a//b/./c"
        // becomes "a/b/c".
        if (o > 0 && out[o - 1] == '/') {
            if (c == '/') {
                continue;
            }
            // Looking ahead stays within the string, because path[i + 2] is read only when path[i
            // + 1] is a dot. Skipping both characters leaves out ending in a slash, so a following
            // "./" or "/" is dropped too.
            if (c == '.' && path[i + 1] == '/') {
                i++;
                continue;
            }
            if (c == '.' && path[i + 1] == '.' && path[i + 2] == '/') {
                COD_RAISE(ERR_CMM_INVALID_PATH_ERROR, "invalid file path %s", path);
                return -1;
            }
        }
        out[o++] = c;
    }
    if (strip) {
        while (o > 1 && out[o - 1] == '/') {
            o--;
        }
    }
    out[o] = '\0';
    // The loop catches ".." only when a slash follows it. This covers the final segment, or the
    // whole path when it has no slash.
    const CodChar* slash = strrchr(out, '/');
    const CodChar* last = slash != nullptr ? slash + 1 : out;
    if (last[0] == '.' && last[1] == '.') {
        return raiseDotDot();
    }
    return codStrCopy(out, path, size);
}

CodResult standardizeFilePath(CodChar* path, CodUint32 size)
{
    return stdPath(path, size, COD_FALSE);
}

CodResult standardizeFilePathStrip(CodChar* path, CodUint32 size)
{
    return stdPath(path, size, COD_TRUE);
}

// name is both input and output: one that starts with "+" is kept and normalised after configName
// is checked, any other is replaced by the prefix plus configName.
CodResult getFileShareName(const CodChar* configName, CodChar* name)
{
    std::string_view cfg(configName);
    if (name[0] == '+') {
        if (cfg.size() <= 1 || cfg.back() == '/') {
            return raiseInvalidName(configName, "filename is unclear");
        }
        size_t slash = cfg.rfind('/');
        std::string_view last = slash == std::string_view::npos ? cfg : cfg.substr(slash + 1);
        if (last.size() >= 32) {
            return raiseInvalidName(configName, "filename is too long");
        }
        return standardizeFilePath(name, COD_FILE_NAME_SIZE);
    }
    if (!cfg.empty() && (cfg[0] == '+' || cfg[0] == '/' || cfg[0] == '?' || cfg[0] == '.')) {
        return raiseInvalidName(configName, "database is in cluster mode");
    }
    if (cfg.empty()) {
        return raiseInvalidName(configName, "filename is unclear");
    }
    // The prefix has 13 characters, so the joined name has at most 44 and fits a FileName.
    if (cfg.size() > 31) {
        return raiseInvalidName(configName, "filename is too long");
    }
    joinInto(name, {COD_SHARE_FILE_PREFIX, cfg});
    return standardizeFilePath(name, COD_FILE_NAME_SIZE);
}

CodResult getFileRelativeName(const CodText* name, const CodChar* home, CodUint32 homeSize, CodChar* relName)
{
    CodUint32 homeLen = (CodUint32)strnlen(home, homeSize);
    CodText head = {name->str, homeLen, 0};
    CodText homeText = {(CodChar*)home, homeLen, 0};
    // The length test comes first because str[homeLen] and the comparison read that far. The slash
    // test keeps "/opt/dbx/a" from passing as a file under "/opt/db".
    if (name->len <= homeLen || name->str[homeLen] != '/' ||
        !codTextEqual(&head, &homeText, CASE_INS, (CodUint16)codGetLocalCharset())) {
        return raiseInvalidName(name, "file path must be in the ZORDB_DATA when migration mode is on");
    }
    CodUint32 restLen = name->len - homeLen;
    if (restLen + 1 > kMaxPathLen) {
        return raiseInvalidName(name, "filename is too long");
    }
    // "/opt/db/dbfiles/a.dat" under "/opt/db" becomes "?/dbfiles/a.dat". No capacity is passed, so
    // relName must have room for 256 bytes.
    relName[0] = '?';
    memcpy(relName + 1, name->str + homeLen, restLen);
    relName[restLen + 1] = '\0';
    return 0;
}

CodResult concatFilePath(const CodChar* dir, const CodChar* name, CodChar* out, CodUint32 capacity)
{
    std::string_view d(dir);
    std::string_view n(name);
    std::string_view sep = d.empty() || d.back() != '/' ? "/" : "";
    if (n.starts_with('/')) {
        n.remove_prefix(1);
    }
    // Equality is refused too, since the NUL needs a byte of its own.
    if (capacity <= d.size() + sep.size() + n.size()) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    joinInto(out, {d, sep, n});
    return 0;
}

void getFileLeafName(const CodChar* path, CodChar* leafName)
{
    CodUint32 len = (CodUint32)strlen(path);
    CodInt64 slash = lastSeparator(path, len);
    leafName[0] = '\0';
    // Without a separator slash is -1, so the copy starts at index 0 and takes the whole path:
    // "/a" gives "/a".
    codSafeStrCpy(leafName, COD_FILE_NAME_SIZE, path + slash + 1);
}

CodResult getFileLocateDir(const CodChar* path, CodUint32 length, CodChar* dir, CodUint32 capacity)
{
    CodInt64 slash = lastSeparator(path, length);
    if (slash < 0) {
        return 0;
    }
    // slash is also the length of the directory text, which needs one more byte for the NUL.
    if ((CodUint64)slash >= capacity) {
        COD_RAISE(ERR_CMM_MEMORY_COPY, "failed to memory copy of %s, src = %p, size = %ld, dst = %p, size = %ld",
                  "get locate dir", (const void*)path, (long)slash, (void*)dir, (long)capacity);
        return -1;
    }
    memcpy(dir, path, (size_t)slash);
    dir[slash] = '\0';
    return 0;
}

CodUint32 getFilePathLen(const CodChar* path, CodUint32 length)
{
    CodInt64 slash = lastSeparator(path, length);
    return slash < 0 ? 0 : (CodUint32)slash + 1;
}

CodUint16 getFileRootLen(const CodChar* path, CodUint32 length, CodUint32 level)
{
    CodUint32 seen = 0;
    // i is one more than the index it tests, so it is the length including that slash. For
    // "/a/b/c.dat", level 1 gives 5, level 2 gives 3 and level 3 gives 65535.
    for (CodUint32 i = length; i > 1; i--) {
        if (path[i - 1] == '/' && ++seen == level) {
            // Lengths from 65535 up fall together with the value for "none".
            return i > UINT16_MAX - 1 ? UINT16_MAX : (CodUint16)i;
        }
    }
    return UINT16_MAX;
}

CodResult fileGetUpperDirs(const CodChar* path, CodUint32 length, CodUint32 depth, FileName* dirs)
{
    CodUint32 found = 0;
    for (CodUint32 i = length; i > 1 && found < depth; i--) {
        if (path[i - 1] != '/') {
            continue;
        }
        // Directories get shorter as the scan goes back, so only the first can be too long, and
        // then no entry has been written. "/a/b/c.dat" with depth 3 gives "/a/b", "/a" and an
        // empty entry.
        CodUint32 dirLen = i - 1;
        if (dirLen >= COD_FILE_NAME_SIZE) {
            COD_RAISE(ERR_CMM_MEMORY_COPY, "failed to memory copy of %s, src = %p, size = %ld, dst = %p, size = %ld",
                      "get upper dirs", (const void*)path, (long)dirLen, (void*)dirs[found],
                      (long)COD_FILE_NAME_SIZE);
            return -1;
        }
        memcpy(dirs[found], path, dirLen);
        dirs[found][dirLen] = '\0';
        found++;
    }
    for (; found < depth; found++) {
        dirs[found][0] = '\0';
    }
    return 0;
}

CodBool isParentPath(const CodChar* fileName, const CodChar* path)
{
    size_t pathLen = strlen(path);
    if (strlen(fileName) <= pathLen || strncmp(fileName, path, pathLen) != 0) {
        return COD_FALSE;
    }
    // fileName is longer than path here, so index pathLen is still a character of it. "/a/b" is
    // not a parent of "/a/bc", because a "c" follows the prefix.
    return (pathLen > 0 && path[pathLen - 1] == '/') || fileName[pathLen] == '/';
}
