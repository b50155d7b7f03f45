/*
 * exp_args.cpp
 *    The export's argument text: option names, the command line, the configuration file and the
 *    query file, and the checks across options.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "collection/oxi_list.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "param/oxi_inifile.h"
#include "string/oxi_utf8.h"
#include "rowdump_internal.h"

namespace {

// Turns the export's option text into the parameter slots of a RowDumpEnv. rowDumpAllocExecEnv
// fills in the defaults, rowDumpDecodeArgsText cuts the command line into names and values and
// then reads the configuration and query files it was told of, and rowDumpVerifyArgsText checks
// the merged result, so they must run in that order. Names from the line and from the file resolve
// through the sorted token tables to an id, which also indexes the slots. Set-by-line and
// set-by-file flags in each slot let the command line win over the configuration file. A failing
// step returns -1 and ends the work.
struct ExpToken {
    CodUint32 id;
    const CodChar* name;
    const CodChar* key;
};

// Both sorted for binary search: long names and keys without regard to case, short names with it.
constexpr ExpToken gExpToken[] = {
    {EXP_BIT_FORMAT, "--BIT-FORMAT", "BIT-FORMAT"},
    {EXP_CHARACTER_SET, "--CHARACTER-SET", "CHARACTER-SET"},
    {EXP_CONFIG_FILE, "--CONFIG-FILE", "CONFIG-FILE"},
    {EXP_DATA_FORMAT, "--DATE-FORMAT", "DATE-FORMAT"},
    {EXP_EMPTY_STRING_AS_NULL, "--EMPTY-STRING-AS-NULL", "EMPTY-STRING-AS-NULL"},
    {EXP_FIELDS_ENCLOSED, "--FIELDS-ENCLOSED-BY", "FIELDS-ENCLOSED-BY"},
    {EXP_FIELDS_TERMINATED, "--FIELDS-TERMINATED-BY", "FIELDS-TERMINATED-BY"},
    {EXP_PATH, "--FILE", "FILE"},
    {EXP_FORMAT, "--FORMAT", "FORMAT"},
    {EXP_INLINE_LOB_FORMAT, "--INLINE-BLOB-FORMAT", "INLINE-BLOB-FORMAT"},
    {EXP_LINES_TERMINATED, "--LINES-TERMINATED-BY", "LINES-TERMINATED-BY"},
    {EXP_LOB, "--LOB", "LOB"},
    {EXP_LOGFILE, "--LOGFILE", "LOGFILE"},
    {EXP_LOGLEVEL, "--LOGLEVEL", "LOGLEVEL"},
    {EXP_OWNER, "--OWNER", "OWNER"},
    {EXP_PASSWORD, "--PASSWORD", "PASSWORD"},
    {EXP_QUERY, "--QUERY", "QUERY"},
    {EXP_QUERY_FILE, "--QUERY-FILE", "QUERY-FILE"},
    {EXP_QUERY_OUT_FILE, "--QUERY-OUT-FILE", "QUERY-OUT-FILE"},
    {EXP_HOST, "--SERVER-HOST", "SERVER-HOST"},
    {EXP_TABLE, "--TABLES", "TABLES"},
    {EXP_TIME_FORMAT, "--TIME-FORMAT", "TIME-FORMAT"},
    {EXP_TIMESTAMP_FORMAT, "--TIMESTAMP-FORMAT", "TIMESTAMP-FORMAT"},
    {EXP_TIMESTAMP_TZ_FORMAT, "--TIMESTAMP-TZ-FORMAT", "TIMESTAMP-TZ-FORMAT"},
    {EXP_PARALLEL, "--USE-THREADS", "USE-THREADS"},
    {EXP_USER, "--USER", "USER"},
};
// The same count bounds the binary search, so a new option needs both its enum value and a row
// here. Only the number is checked at build time, not the sort order.
static_assert(sizeof(gExpToken) / sizeof(gExpToken[0]) == EXP_PARAM_COUNT);

// Case separates -F (file) from -f (format), so the order is that of strcmp: capitals first, and a
// prefix such as -q before -qf. The keys are null because short names are not accepted in a
// configuration file.
constexpr ExpToken gExpSToken[] = {
    {EXP_PATH, "-F", nullptr},           {EXP_LOGFILE, "-L", nullptr},    {EXP_OWNER, "-O", nullptr},
    {EXP_TABLE, "-T", nullptr},          {EXP_CHARACTER_SET, "-ch", nullptr}, {EXP_FORMAT, "-f", nullptr},
    {EXP_PASSWORD, "-p", nullptr},       {EXP_QUERY, "-q", nullptr},      {EXP_QUERY_FILE, "-qf", nullptr},
    {EXP_QUERY_OUT_FILE, "-qo", nullptr}, {EXP_USER, "-u", nullptr},
};
// findParamId passes the same 11 as the search count; the two change together.
static_assert(sizeof(gExpSToken) / sizeof(gExpSToken[0]) == 11);

// Binary search that returns the token's id, or -1 when the name is absent. The withCase choice
// must match the order the table is sorted in, and byKey needs a table whose keys are set. Looking
// for -q among the 11 short names probes -f, -qf, -p and then finds -q at index 7.
CodInt32 searchTokens(const ExpToken* tokens, CodInt32 count, const CodChar* name, CodBool byKey, CodBool withCase)
{
    CodInt32 lo = 0;
    CodInt32 hi = count - 1;
    while (lo <= hi) {
        CodInt32 mid = (lo + hi) / 2;
        const CodChar* t = byKey ? tokens[mid].key : tokens[mid].name;
        int c = withCase ? strcmp(name, t) : strcasecmp(name, t);
        if (c == 0) {
            return static_cast<CodInt32>(tokens[mid].id);
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

// A configuration key is matched without dashes and in either case. A command-line name is tried
// as a long option first, then as a short one with exact case.
CodInt32 findParamId(const CodChar* name, CodBool byFile)
{
    if (byFile) {
        return searchTokens(gExpToken, EXP_PARAM_COUNT, name, COD_TRUE, COD_FALSE);
    }
    CodInt32 id = searchTokens(gExpToken, EXP_PARAM_COUNT, name, COD_FALSE, COD_FALSE);
    return id >= 0 ? id : searchTokens(gExpSToken, 11, name, COD_FALSE, COD_TRUE);
}

// Only the space character separates words; a tab counts as part of a word.
CodChar* skipBlanks(CodChar* p)
{
    while (*p == ' ') {
        p++;
    }
    return p;
}

CodChar* wordEnd(CodChar* p)
{
    while (*p != '\0' && *p != ' ') {
        p++;
    }
    return p;
}

// The id must come from a token lookup, as it indexes both the item table and the slots without a
// check. The flag is added only after the setter succeeds, and by OR, so that other bits in the
// type survive.
CodResult setParam(RowDumpEnv* env, CodUint32 id, const CodChar* value, CodUint32 flag)
{
    const ExpParamItem* item = &gExpParamItems[id];
    if (item->set(&env->params[id], env->mem, &item->name, value) != 0) {
        return -1;
    }
    env->params[id].type |= flag;
    return 0;
}

CodResult loadConfigFile(RowDumpEnv* env)
{
    const CodChar* path = expParamText(env->params, EXP_CONFIG_FILE);
    IniFile ini;
    memset(&ini, 0, sizeof(ini));
    if (iniCreate(path, EXP_CONFIG_BUF_SIZE, &ini) != 0) {
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    CodResult result = 0;
    CodBool hasPassword = COD_FALSE;
    // Errors leave the loop rather than the function, so that iniDestroy below runs for them too.
    for (CodUint32 i = 0; i < ini.lines->count && result == 0; i++) {
        const IniLine* line = static_cast<const IniLine*>(listGet(ini.lines, i));
        if (line->type != INI_LINE_ITEM) {
            continue;
        }
        CodChar key[EXP_FILE_NAME_SIZE];
        snprintf(key, sizeof(key), "%.*s", static_cast<int>(line->name.len), line->name.str);
        // A name that does not fit the buffer is refused outright, since its cut-off copy might
        // match a real key. The copy still serves for the message.
        CodInt32 id = line->name.len < sizeof(key) ? findParamId(key, COD_TRUE) : -1;
        if (id < 0) {
            rowDumpError(EXP_UNKNOWN_PARAM, "unknown parameter name '%s", key);
            result = -1;
            break;
        }
        // Noted before the skip below: a password in the file calls for strict permissions even
        // when the command line overrides it.
        hasPassword = hasPassword || id == EXP_PASSWORD;
        if ((env->params[id].type & EXP_PARAM_SET_BY_LINE) != 0) {
            continue;
        }
        CodPointer p = nullptr;
        // The value in the ini line is counted, not terminated, and the ini data is destroyed
        // before returning, so the setter gets a terminated copy from the environment's memory.
        if (rowDumpAllocMem(env->mem, line->value.len + 1, &p) != 0) {
            result = -1;
            break;
        }
        auto* value = static_cast<CodChar*>(p);
        memcpy(value, line->value.str, line->value.len);
        value[line->value.len] = '\0';
        result = setParam(env, static_cast<CodUint32>(id), value, EXP_PARAM_SET_BY_FILE);
    }
    iniDestroy(&ini);
    // Mode 0600 passes, while 0640 and 0644 are refused.
    struct stat st;
    // A password in a file others can read is a password told to them.
    if (result == 0 && hasPassword && stat(path, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        rowDumpError(EXP_INVALID_PARAM_VALUE,
                     "configuration file %s holds a password and must be readable by its owner only", path);
        result = -1;
    }
    return result;
}

// Reads the whole file and stores it as EXP_QUERY, so later steps find the query in one place
// whichever way it was given.
CodResult loadQueryFile(RowDumpEnv* env)
{
    const CodChar* path = expParamText(env->params, EXP_QUERY_FILE);
    CodInt32 fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", path, strerror(errno));
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    struct stat st;
    // Asking the open descriptor ties the type and size to the very file being read. The size must
    // be meaningful, because it sets both the limit check and the allocation.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", path, "not a regular file");
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    if (st.st_size > static_cast<off_t>(EXP_QUERY_MAX_SIZE)) {
        close(fd);
        rowDumpError(EXP_INVALID_PARAM_VALUE, "--query-file param over maxsize 2M");
        return -1;
    }
    CodPointer p = nullptr;
    if (rowDumpAllocMem(env->mem, static_cast<CodUint64>(st.st_size) + 1, &p) != 0) {
        close(fd);
        return -1;
    }
    auto* text = static_cast<CodChar*>(p);
    size_t done = 0;
    // A read may return fewer bytes than asked, so it repeats until the size is reached. An error
    // and an early end of file both leave done short, which is reported after the close.
    while (done < static_cast<size_t>(st.st_size)) {
        ssize_t n = read(fd, text + done, static_cast<size_t>(st.st_size) - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != static_cast<size_t>(st.st_size)) {
        COD_RAISE(ERR_CMM_READ_FILE, "read file failed");
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    text[done] = '\0';
    // A query saved by a Windows editor may start with a UTF-8 byte-order mark: no SQL text starts
    // with those bytes, and sent with the query they would make the server refuse its first word.
    text += utf8ByteOrderMarkLength(text, done);
    return setParam(env, EXP_QUERY, text, EXP_PARAM_SET_BY_FILE);
}

// An option never set and one set to empty text count alike.
CodBool emptyParam(const RowDumpParam* params, EnRowDumpParamNum id)
{
    const CodChar* v = expParamText(params, id);
    return v == nullptr || v[0] == '\0';
}

}  // namespace

// The environment lives in the caller's memory context, so a failed default returns without
// freeing it, and outEnv is written only on success.
CodResult rowDumpAllocExecEnv(RowDumpEnv** outEnv, ExpMemContext* mem)
{
    CodPointer p = nullptr;
    if (rowDumpAllocMem(mem, sizeof(RowDumpEnv), &p) != 0) {
        return -1;
    }
    memset(p, 0, sizeof(RowDumpEnv));
    auto* env = new (p) RowDumpEnv();
    env->mem = mem;
    env->lobFileNum = 0;
    env->spinLock = 0;
    for (CodUint32 i = 0; i < EXP_PARAM_COUNT; i++) {
        const ExpParamItem* item = &gExpParamItems[i];
        if (item->setDefault != nullptr &&
            item->setDefault(&env->params[i], mem, &item->name, item->defaultValue.str) != 0) {
            return -1;
        }
    }
    *outEnv = env;
    return 0;
}

CodResult rowDumpGetParamId(const CodChar* name, CodUint32* outId, CodBool byFile)
{
    CodInt32 id = findParamId(name, byFile);
    if (id < 0) {
        rowDumpError(EXP_UNKNOWN_PARAM, byFile ? "unknown parameter name '%s" : "unknown parameter name '%s'", name);
        return -1;
    }
    *outId = static_cast<CodUint32>(id);
    return 0;
}

// Works in place, writing terminators into text, so the buffer must be writable. For "-u bob -q
// select a from t -f csv" the pairs are -u with "bob", -q with "select a from t", and -f with
// "csv".
CodResult rowDumpDecodeArgsText(RowDumpEnv* env, CodChar* text)
{
    CodChar* p = skipBlanks(text);
    while (*p != '\0') {
        CodChar* name = p;
        CodChar* end = wordEnd(p);
        // Found before the name is terminated, because skipBlanks would stop at the new
        // terminator.
        CodChar* value = skipBlanks(end);
        if (*end != '\0') {
            *end = '\0';
        }
        if (*value == '\0') {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "the argument '%s' requires a value but none was supplied", name);
            return -1;
        }
        CodUint32 id = 0;
        if (rowDumpGetParamId(name, &id, COD_FALSE) != 0) {
            return -1;
        }
        CodChar* valueEnd = wordEnd(value);
        // A longer word starting with a dash is taken for the next option, so "-u -p x" reports -u
        // as lacking a value. A lone "-" is accepted as a value.
        if (value[0] == '-' && valueEnd - value > 1) {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "the argument '%s' requires a value but none was supplied", name);
            return -1;
        }
        // The value runs over the following words up to the next one that starts with "-", so a
        // query needs no quotes.
        CodChar* next = skipBlanks(valueEnd);
        // The position of the next word is taken before the terminator goes in at valueEnd. Blanks
        // between the words of a value stay as typed.
        while (*next != '\0' && *next != '-') {
            valueEnd = wordEnd(next);
            next = skipBlanks(valueEnd);
        }
        *valueEnd = '\0';
        if (setParam(env, id, value, EXP_PARAM_SET_BY_LINE) != 0) {
            return -1;
        }
        p = next;
    }
    // Read only after the whole line, so options placed behind --config-file still take precedence
    // over it.
    if (expParamGiven(env->params, EXP_CONFIG_FILE) && loadConfigFile(env) != 0) {
        return -1;
    }
    // Tested after the configuration file, which may itself name the query file. A query given
    // directly wins, and the file is then not opened.
    if (expParamGiven(env->params, EXP_QUERY_FILE) && !expParamGiven(env->params, EXP_QUERY)) {
        return loadQueryFile(env);
    }
    return 0;
}

CodResult rowDumpVerifyArgsText(RowDumpEnv* env)
{
    for (CodUint32 i = 0; i < EXP_PARAM_COUNT; i++) {
        const ExpParamItem* item = &gExpParamItems[i];
        if (item->check != nullptr && item->check(&item->name, &env->params[i]) != 0) {
            return -1;
        }
    }
    const RowDumpParam* params = env->params;
    const CodChar* enclosed = expParamText(params, EXP_FIELDS_ENCLOSED);
    const CodChar* fieldTerm = expParamText(params, EXP_FIELDS_TERMINATED);
    const CodChar* lineTerm = expParamText(params, EXP_LINES_TERMINATED);
    // Compared pairwise: with two equal marks, a reader of the output could not tell a field's end
    // from a line's end or an enclosing mark.
    if (strcmp(enclosed, fieldTerm) == 0 || strcmp(enclosed, lineTerm) == 0 || strcmp(fieldTerm, lineTerm) == 0) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "the value of csv config must be different");
        return -1;
    }
    if (strcasecmp(expParamText(params, EXP_LOB), "LLS") == 0 &&
        strcasecmp(expParamText(params, EXP_INLINE_LOB_FORMAT), "STRING") == 0) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "the value of --LOB conflicts with --INLINE-BLOB-FORMAT");
        return -1;
    }
    CodBool tables = expParamGiven(params, EXP_TABLE);
    CodBool query = expParamGiven(params, EXP_QUERY) || expParamGiven(params, EXP_QUERY_FILE);
    // With neither tables nor a query the table branch is taken too, so that the user is told
    // --TABLES is expected. A query alone goes to the other branch, where an owner is refused.
    if (tables || !query) {
        if (tables && query) {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "the value of --tables conflicts with --query or --query-file");
            return -1;
        }
        if (emptyParam(params, EXP_TABLE)) {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "%s expected", "--TABLES");
            return -1;
        }
        if (emptyParam(params, EXP_OWNER)) {
            rowDumpError(EXP_INVALID_PARAM_VALUE, "%s expected", "--OWNER");
            return -1;
        }
    } else if (expParamGiven(params, EXP_OWNER)) {
        rowDumpError(EXP_INVALID_PARAM_VALUE, "the value of --owner conflicts with --query or --query-file");
        return -1;
    }
    return 0;
}

// Must follow decoding, since a query from any source, including a query file, forces one thread
// over whatever --use-threads asked for.
void rowDumpAdjustArgsText(RowDumpEnv* env)
{
    if (expParamText(env->params, EXP_QUERY) != nullptr) {
        env->params[EXP_PARALLEL].num = 1;
        env->params[EXP_PARALLEL].type |= EXP_PARAM_UNIT32;
    }
}
