/*
 * ldr_params.cpp
 *    The loader's command line turned into its settings: the login argument, then the
 *    KEYWORD=value pairs read by the SQL lexer from the arguments joined with blanks.
 */
#include "ldr_params.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "io/oxi_file.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_utf8.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_os_stat.h"
#include "variant/var_defs.h"

namespace {

constexpr CodUint32 kMiB = 1048576u;
constexpr CodUint32 kKiB = 1024u;
// The constant is 64 bits wide so that a product with it is computed in 64 bits; 1024 GiB is 2^40
// and would not fit in 32.
constexpr CodUint64 kGiB = 1073741824u;

// The length comes from sizeof less the terminating zero, so text has to be a string literal; a
// pointer would give the size of the pointer.
#define LDR_TOKEN(text, id, namable) {{const_cast<CodChar*>(text), sizeof(text) - 1, 0}, 0, (id), 0, (namable)}

// The rows must stay sorted by byte value, because the keyword lookup is a binary search. '_' is
// 0x5F and 'S' is 0x53, so SENDERS comes before SENDER_TIMEOUT and TIMESTAMP_FORMAT before
// TIME_FORMAT. The ids are independent of the position.
LangToken gLdrTokens[__LDR_PARAM_COUNT__] = {
    LDR_TOKEN("BATCH_SIZE", LDR_BATCH_SIZE, COD_TRUE),
    LDR_TOKEN("BIT_FORMAT", LDR_BIT_FORMAT, COD_TRUE),
    LDR_TOKEN("CHARACTER_SET", LDR_CHARACTER_SET, COD_TRUE),
    LDR_TOKEN("CONN_POOL_SIZE", LDR_CONN_POOL_SIZE, COD_TRUE),
    LDR_TOKEN("CONTROL_FILE", LDR_CTRL_FILE, COD_TRUE),
    LDR_TOKEN("CONTROL_TEXT", LDR_CTRL_TEXT, COD_TRUE),
    LDR_TOKEN("CSV_CHUNK_SIZE", LDR_CSV_CHUNK_SIZE, COD_TRUE),
    LDR_TOKEN("CSV_LINE_SIZE", LDR_CSV_LINE_SIZE, COD_TRUE),
    LDR_TOKEN("DATE_FORMAT", LDR_DATE_FORMAT, COD_TRUE),
    LDR_TOKEN("DELETE", LDR_DELETE, COD_TRUE),
    LDR_TOKEN("EMPTY_STRING_AS_NULL", LDR_EMPTY_STRING_AS_NULL, COD_TRUE),
    LDR_TOKEN("GIS_SRID", LDR_GIS_SRID, COD_TRUE),
    LDR_TOKEN("INLINE_BLOB_FORMAT", LDR_INLINE_BLOB_FORMAT, COD_TRUE),
    LDR_TOKEN("LOG_LEVEL", LDR_LOG_LEVEL, COD_TRUE),
    LDR_TOKEN("LOG_PATH", LDR_LOG_PATH, COD_TRUE),
    LDR_TOKEN("MAX_MEM_SIZE", LDR_MAX_MEM_SIZE, COD_TRUE),
    LDR_TOKEN("MODE", LDR_MODE, COD_TRUE),
    LDR_TOKEN("NULL", LDR_NULL, COD_FALSE),
    LDR_TOKEN("PACKET_SIZE", LDR_PACKET_SIZE, COD_TRUE),
    LDR_TOKEN("PASSWORD", LDR_PASSWORD, COD_TRUE),
    LDR_TOKEN("PROGRESS", LDR_PROGRESS, COD_TRUE),
    LDR_TOKEN("SENDERS", LDR_SENDER_COUNT, COD_TRUE),
    LDR_TOKEN("SENDER_TIMEOUT", LDR_SENDER_TIMEOUT, COD_TRUE),
    LDR_TOKEN("SLICE_POLICY", LDR_SLICE_POLICY, COD_TRUE),
    LDR_TOKEN("TIMESTAMP_FORMAT", LDR_TIMESTAMP_FORMAT, COD_TRUE),
    LDR_TOKEN("TIMESTAMP_TZ_FORMAT", LDR_TIMESTAMP_TZ_FORMAT, COD_TRUE),
    LDR_TOKEN("TIME_FORMAT", LDR_TIME_FORMAT, COD_TRUE),
    LDR_TOKEN("URL", LDR_URL, COD_TRUE),
    LDR_TOKEN("USER", LDR_USER, COD_TRUE),
};

#undef LDR_TOKEN

// Command line text is lexed, upper-cased and turned into numbers in the local character set; a
// CHARACTER_SET argument does not change how the arguments themselves are read.
CodUint16 charset()
{
    return static_cast<CodUint16>(codGetLocalCharset());
}

// Gives the order of the key relative to the row: -1 before, 0 equal, 1 after. Letters are folded
// on the key's side alone, so a lower-case row in the table could not be matched.
CodInt32 compareToken(const CodBsMemberSet* set, const void* target, CodUint32 index)
{
    const LangToken* tokens = static_cast<const LangToken*>(set->owner);
    // The table is in upper case: the key is compared the same way, so that '_' sorts after letters.
    const CodText* key = static_cast<const CodText*>(target);
    const CodText& row = tokens[index].text;
    CodUint32 n = key->len < row.len ? key->len : row.len;
    for (CodUint32 i = 0; i < n; i++) {
        // Bytes are compared unsigned, so a byte above 127 in the key sorts after the letters
        // instead of turning negative.
        CodUint8 a = static_cast<CodUint8>(key->str[i]);
        if (a >= 'a' && a <= 'z') {
            a = static_cast<CodUint8>(a - 'a' + 'A');
        }
        CodUint8 b = static_cast<CodUint8>(row.str[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    // With the common part equal, the shorter text sorts first: SENDER against SENDERS gives -1,
    // so a prefix of a keyword is not taken for the keyword.
    return key->len == row.len ? 0 : (key->len < row.len ? -1 : 1);
}

CodResult toUint32(CodText value, CodUint32* out)
{
    if (codText2Uint32(&value, out, COD_FALSE, charset()) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Upper-cases the word in place (quotes stay) and gives the index of the matching choice, or -1.
CodInt32 matchWord(CodText* value, std::initializer_list<const CodChar*> choices)
{
    // The CodText is the caller's, and its bytes lie in the joined argument buffer, so the
    // upper-cased form is also what a later error message shows.
    codTextUpper(value, charset());
    CodInt32 i = 0;
    for (const CodChar* c : choices) {
        // A case-sensitive comparison is enough because the word is already in upper case; the
        // choices must therefore be written in upper case too.
        if (codTextCompareStr(value, c, CASE_SENS) == 0) {
            return i;
        }
        i++;
    }
    return -1;
}

// Returns -1 after recording the error, so that a setter can return the call directly.
CodResult invalidChoice(const CodChar* name, const CodChar* expect)
{
    COD_RAISE(ERR_OXL_SQLLDR2_CLI_INVALID_PARAMETER, "invalid parameter %s, expect %s", name, expect);
    return -1;
}

// A word setting of two choices: the first word gives first, the second second.
template <typename T>
CodResult setChoice(CodText value, const CodChar* name, const CodChar* expect, const CodChar* word0, T first,
                    const CodChar* word1, T second, T* out)
{
    CodInt32 i = matchWord(&value, {word0, word1});
    if (i < 0) {
        // On a wrong word the setting keeps its earlier value.
        return invalidChoice(name, expect);
    }
    *out = i == 0 ? first : second;
    return 0;
}

// A number with a range error of its own: raise records it with its literal format.
// The value stored is the number times scale.
template <typename Raise>
CodResult setRanged(CodText value, CodUint32 low, CodUint32 high, CodUint32* out, Raise raise, CodUint32 scale = 1)
{
    CodUint32 v = 0;
    if (toUint32(value, &v) != 0) {
        return -1;
    }
    // Both bounds are allowed values and apply to the number as typed, before scaling. The caller
    // must choose high so that high times scale fits in 32 bits, since the product is not checked.
    if (v < low || v > high) {
        raise();
        return -1;
    }
    *out = v * scale;
    return 0;
}

// Despite the name, this is the whole setter: it stores the scaled number and returns 0 when the
// value is in range, and raises an error naming the keyword when it is not.
CodResult outOfRange(CodText value, CodUint32 low, CodUint32 high, CodUint32* out, const CodChar* name,
                     CodUint32 scale = 1)
{
    return setRanged(
        value, low, high, out, [name] { COD_RAISE(ERR_OXL_SQLLDR2_CLI_INVALID_INPUT_NUM, "%s is out of range", name); },
        scale);
}

// The size is in bytes and must include room for the terminating zero, which the caller writes.
// The memory belongs to the allocator and is not released here, even when a later step fails.
CodResult allocText(MemAllocator* ma, CodUint32 size, CodChar** out)
{
    CodPointer p = nullptr;
    if (ma->alloc(ma->owner, size, &p) != 0) {
        guardErrorCode();
        return -1;
    }
    *out = static_cast<CodChar*>(p);
    return 0;
}

CodResult invalidFormat(const CodChar* reason)
{
    // The error left by the failed format check is dropped first, so that the reason given here is
    // the one reported.
    codCleanCurError();
    COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
    return -1;
}

CodResult setDateTimeFormat(CodText* field, MemAllocator* ma, CodText value, const CodChar* reason)
{
    // The text is stored before it is checked, so a rejected format stays in the field; the -1
    // returned ends the parsing.
    if (ldrSetParamString(field, ma, value) != 0) {
        return -1;
    }
    codInitDateEnv();
    if (codCheckElementIndex(field) != 0) {
        return invalidFormat(reason);
    }
    return 0;
}

// Malformed logins share this one message, which quotes nothing of the login because the text may
// contain the password.
CodResult loginFormatError()
{
    COD_RAISE(ERR_OXL_SQLLDR_CLI_GET_USER, "invalid user/password format");
    return -1;
}

// Zeroes the bytes of the arguments that the span [from, from + len) of the joined text came from.
void wipeArgs(CodInt32 argCount, CodChar** args, const CodUint32* starts, CodUint32 from, CodUint32 len)
{
    // Each argument covers [start, end) of the joined text, and the part it shares with the span
    // is zeroed. With "PASSWORD=ab" at 0 and "cd" at 12, a span from 9 of length 2 clears bytes 9
    // and 10 of the first; for the second, lo is 12 and hi is 11, so nothing is touched. The
    // blanks between arguments belong to none of them.
    for (CodInt32 i = 0; i < argCount; i++) {
        CodUint32 start = starts[i];
        CodUint32 end = start + static_cast<CodUint32>(strlen(args[i]));
        CodUint32 lo = from > start ? from : start;
        CodUint32 hi = from + len < end ? from + len : end;
        if (lo < hi) {
            memset(args[i] + (lo - start), 0, hi - lo);
        }
    }
}

// The argument of the joined text that the byte at offset came from.
CodInt32 argOf(CodInt32 argCount, const CodUint32* starts, CodUint32 offset)
{
    // The starts ascend, so the walk stops at the last argument that begins at or before offset.
    // With starts 0 and 12, offset 11 (the joining blank) still gives 0 and offset 12 gives 1.
    CodInt32 i = 0;
    while (i + 1 < argCount && starts[i + 1] <= offset) {
        i++;
    }
    return i;
}

// An argument right after the login or a PASSWORD value that is no KEYWORD=value pair is most
// likely the rest of a password the shell split at a blank: it is never shown.
const CodChar* unknownKeywordText(const CodChar* buf, CodUint32 len, CodInt32 argCount, const CodUint32* starts,
                                  CodInt32 afterPassword, const CodText* key)
{
    // The key has to point into buf, because its distance from buf is what identifies the
    // argument.
    CodInt32 arg = argOf(argCount, starts, static_cast<CodUint32>(key->str - buf));
    if (arg != afterPassword) {
        return codErrT2S(key);
    }
    CodUint32 end = arg + 1 < argCount ? starts[arg + 1] : len;
    // The search covers the whole argument, not just the key: "MODEL=X" is shown as a mistyped
    // keyword, while a bare "cd" is masked.
    return memchr(buf + starts[arg], '=', end - starts[arg]) != nullptr ? codErrT2S(key) : "******";
}

}  // namespace

// The lexer gets the same table that the binary search uses, so both work from one list of
// keywords.
LangTokenSet gLdrTokenSet = {nullptr, gLdrTokens, __LDR_PARAM_COUNT__};

// Indexed by the keyword's id, not by its row in gLdrTokens: DELETE is row 9 there, but its setter
// is entry 25 here. A new keyword needs its setter at the place of its id. The null entry belongs
// to NULL, and ldrParseLoadParams tests for it before calling.
const LdrSetParamValue gLdrSetParamValues[__LDR_PARAM_COUNT__] = {
    ldrSetBatchSize,       ldrSetParamCharset,      ldrSetCtrlFile,        ldrSetCtrlText,
    ldrSetLoadMode,        nullptr,                 ldrSetPacketSize,      ldrSetConnPoolSize,
    ldrSetPasswd,          ldrSetUrl,               ldrSetUser,            ldrSetCsvChunkSize,
    ldrSetSenderCount,     ldrSetInlineBlobFmt,     ldrSetProgressMode,    ldrSetRunLogPath,
    ldrSetRunLogLevel,     ldrSetSlicePolicy,       ldrSetCsvLineSize,     ldrSetGisSrid,
    ldrSetDateFormat,      ldrSetTimeFormat,        ldrSetTimestampFormat, ldrSetMaxMemSize,
    ldrSetBitColFormat,    ldrSetDelete,            ldrSetEmptyStringAsNull, ldrSetTimestampTzFormat,
    ldrSetSenderTimeout,
};

// Fills in the settings that have a default; the login parts and the control file or text are not
// touched. The texts point at string literals, so they may be replaced but must not be written to
// or freed.
void ldrSetDefaultParams(LdrParams* params)
{
    auto text = [](const CodChar* s) { return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0}; };
    params->batchSize = 4032;
    params->charset = LDR_CHARSET_NOT_GIVEN;
    params->packetSize = 131072;
    // The setters of connPoolSize and senderCount refuse 0, so a 0 left in either shows that the
    // command line gave no value.
    params->connPoolSize = 0;
    params->senderCount = 0;
    // The CSV sizes are held in bytes, as their setters store them: 128 MiB is 134217728 and 126
    // KiB is 129024.
    params->csvChunkSize = 128 * kMiB;
    params->csvLineSize = 126 * kKiB;
    params->gisSrid = 0;
    params->dateFormat = text("yyyy-mm-dd hh24:mi:ss");
    params->timeFormat = text("hh24:mi:ss.ff");
    params->timestampFormat = text("yyyy-mm-dd hh24:mi:ss.ff");
    params->timestampTzFormat = text("yyyy-mm-dd hh24:mi:ss.ff tzh:tzm");
    params->logPath = text("./");
    params->logLevel = text("INFO");
    params->mode = LDR_MODE_BATCH;
    params->progress = LDR_PROGRESS_NULL;
    params->inlineBlobFmt = LDR_INLINE_BLOB_BINARY;
    params->slicePolicy = LDR_ALLOC_SLICE_SEQUENCE;
    params->isNullLobEmpty = COD_FALSE;
    // Held in GiB, not in bytes, unlike the CSV sizes.
    params->maxMemSize = 40;
    params->bitColFmt = LDR_BIT_COL_BINARY;
    params->deleteFile = COD_FALSE;
    params->emptyStringAsNull = COD_TRUE;
    params->senderTimeout = 30;
}

CodResult ldrSetParamString(CodText* field, MemAllocator* ma, CodText value)
{
    // Only the first byte is tested; when it is a quote, the first and the last byte are both
    // dropped, so 'abc' goes from length 5 to length 3.
    if (value.len > 0 && (value.str[0] == '\'' || value.str[0] == '"')) {
        // A lone quote leaves nothing rather than a negative length.
        value.str++;
        value.len = value.len >= 2 ? value.len - 2 : 0;
    }
    // The value must be copied because it lies in the joined argument buffer, and a password there
    // is zeroed as soon as its setter returns. The field changes only after the allocation has
    // succeeded.
    CodChar* copy = nullptr;
    if (allocText(ma, value.len + 1, &copy) != 0) {
        return -1;
    }
    memcpy(copy, value.str, value.len);
    copy[value.len] = '\0';
    field->str = copy;
    field->len = value.len;
    return 0;
}

CodResult ldrSetBatchSize(LdrParams* params, MemAllocator*, CodText value)
{
    return setRanged(value, 1, 65535, &params->batchSize,
                     [] { COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_BATCH_SIZE, "batch size is out of range"); });
}

CodResult ldrSetParamCharset(LdrParams* params, MemAllocator*, CodText value)
{
    // The quotes are removed here because this setter keeps just the id and does not go through
    // ldrSetParamString.
    if (value.len > 0 && (value.str[0] == '\'' || value.str[0] == '"')) {
        value.str++;
        value.len = value.len >= 2 ? value.len - 2 : 0;
    }
    CodUint16 id = 0;
    if (codGetValidCharsetId(&value, &id) != 0) {
        codCleanCurError();
        COD_RAISE(ERR_QAC_CHARSET_INVALID, "invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030.");
        return -1;
    }
    params->charset = id;
    return 0;
}

CodResult ldrSetCtrlFile(LdrParams* params, MemAllocator* ma, CodText value)
{
    CodChar name[LDR_MAX_CTRL_FILE_NAME];
    // A name of exactly LDR_MAX_CTRL_FILE_NAME bytes is refused as well, since the terminating
    // zero needs the last place.
    if (value.len >= LDR_MAX_CTRL_FILE_NAME) {
        COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", codErrT2S(&value), "filename is too long");
        return -1;
    }
    memcpy(name, value.str, value.len);
    name[value.len] = '\0';
    CodChar path[LDR_MAX_CTRL_FILE_NAME];
    if (getFileRealName2(name, getenv("ZORDB_DATA"), path) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt32 fd = -1;
    if (openFile(path, 0, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt64 size = getFileSize(fd);
    // UINT32_MAX itself is excluded so that the size plus one for the terminating zero still fits
    // in 32 bits: 4294967294 is the largest size accepted.
    if (size < 0 || size >= static_cast<CodInt64>(UINT32_MAX)) {
        closeFile(fd);
        COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", path, "file size is invalid");
        return -1;
    }
    CodChar* text = nullptr;
    if (allocText(ma, static_cast<CodUint32>(size) + 1, &text) != 0) {
        closeFile(fd);
        return -1;
    }
    CodUint32 done = 0;
    // A read may return fewer bytes than asked for, so reading goes on from done. If the file has
    // become shorter since its size was taken, a read of 0 bytes ends the loop and the text is
    // what was read up to then.
    while (done < static_cast<CodUint32>(size)) {
        CodUint32 got = 0;
        if (readFile(fd, done, text + done, static_cast<CodUint32>(size) - done, &got) != 0) {
            guardErrorCode();
            closeFile(fd);
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    closeFile(fd);
    text[done] = '\0';
    // A control file saved by a Windows editor may start with a UTF-8 byte-order mark; no control
    // text starts with those bytes, and left there they hide the LOAD keyword.
    text += utf8ByteOrderMarkLength(text, done);
    params->ctrlFile.str = text;
    // Measured after the byte-order mark is skipped, so the mark is not counted; a zero byte
    // inside the file ends the text there. The stored pointer may lie past the start of the
    // allocation, so it must not be handed back to the allocator as a block.
    params->ctrlFile.len = static_cast<CodUint32>(strlen(text));
    return 0;
}

CodResult ldrSetCtrlText(LdrParams* params, MemAllocator* ma, CodText value)
{
    return ldrSetParamString(&params->ctrlText, ma, value);
}

CodResult ldrSetLoadMode(LdrParams* params, MemAllocator*, CodText value)
{
    switch (matchWord(&value, {"BATCH", "BASIC", "ADVANCE"})) {
        case 0:
            params->mode = LDR_MODE_BATCH;
            return 0;
        case 1:
            params->mode = LDR_MODE_BASIC;
            return 0;
        // ADVANCE is in the list so that it gets an error of its own instead of being reported as
        // an invalid mode.
        case 2:
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "zorldr advance mode");
            return -1;
        default:
            COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_MODE, "invalid mode %s", codErrT2S(&value));
            return -1;
    }
}

CodResult ldrSetPacketSize(LdrParams* params, MemAllocator*, CodText value)
{
    // No scale is given, so the number is stored as typed, from 65536 to 524288 inclusive.
    return setRanged(value, 65536, 524288, &params->packetSize,
                     [] { COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_PACK_SIZE, "packet size is out of range"); });
}

CodResult ldrSetConnPoolSize(LdrParams* params, MemAllocator*, CodText value)
{
    return setRanged(value, 1, 32, &params->connPoolSize, [] {
        COD_RAISE(ERR_OXL_SQLLDR_CLI_INVALID_CONN_POOL_SIZE, "connection pool size is out of range");
    });
}

CodResult ldrSetPasswd(LdrParams* params, MemAllocator* ma, CodText value)
{
    // The copy made here is the one that stays: ldrParseLoadParams then zeroes the value in its
    // buffer and in the arguments.
    return ldrSetParamString(&params->passwd, ma, value);
}

CodResult ldrSetUrl(LdrParams* params, MemAllocator* ma, CodText value)
{
    return ldrSetParamString(&params->url, ma, value);
}

CodResult ldrSetUser(LdrParams* params, MemAllocator* ma, CodText value)
{
    return ldrSetParamString(&params->user, ma, value);
}

CodResult ldrSetCsvChunkSize(LdrParams* params, MemAllocator*, CodText value)
{
    // Typed in MiB and stored in bytes. 4095 is the highest value whose product fits in 32 bits
    // (4293918720); 4096 would wrap to 0.
    return outOfRange(value, 16, 4095, &params->csvChunkSize, "CSV_CHUNK_SIZE", kMiB);
}

CodResult ldrSetSenderCount(LdrParams* params, MemAllocator*, CodText value)
{
    return outOfRange(value, 1, 128, &params->senderCount, "SENDERS");
}

CodResult ldrSetInlineBlobFmt(LdrParams* params, MemAllocator*, CodText value)
{
    return setChoice(value, "INLINE_BLOB_FORMAT", "[BINARY,STRING]", "BINARY", LDR_INLINE_BLOB_BINARY, "STRING",
                     LDR_INLINE_BLOB_STRING, &params->inlineBlobFmt);
}

CodResult ldrSetProgressMode(LdrParams* params, MemAllocator*, CodText value)
{
    return setChoice(value, "PROGRESS", "[NULL,DETAIL]", "NULL", LDR_PROGRESS_NULL, "DETAIL", LDR_PROGRESS_DETAIL,
                     &params->progress);
}

CodResult ldrSetRunLogPath(LdrParams* params, MemAllocator* ma, CodText value)
{
    if (ldrSetParamString(&params->logPath, ma, value) != 0) {
        return -1;
    }
    // The test runs on the stored copy, which is unquoted and zero-terminated; the value from the
    // lexer is neither of these for certain.
    if (!isDirectory(params->logPath.str)) {
        COD_RAISE(ERR_CMM_INVALID_PATH_ERROR, "invalid file path %s", params->logPath.str);
        return -1;
    }
    return 0;
}

CodResult ldrSetRunLogLevel(LdrParams* params, MemAllocator* ma, CodText value)
{
    // The level is kept as text, and no check of the word is made at this point.
    return ldrSetParamString(&params->logLevel, ma, value);
}

CodResult ldrSetSlicePolicy(LdrParams* params, MemAllocator*, CodText value)
{
    return setChoice(value, "SLICE_POLICY", "[SEQUENCE,RANDOM]", "SEQUENCE", LDR_ALLOC_SLICE_SEQUENCE, "RANDOM",
                     LDR_ALLOC_SLICE_RANDOM, &params->slicePolicy);
}

CodResult ldrSetCsvLineSize(LdrParams* params, MemAllocator*, CodText value)
{
    // Typed in KiB and stored in bytes; the upper bound gives 1073741824, which fits in 32 bits.
    return outOfRange(value, 1, 1048576, &params->csvLineSize, "CSV_LINE_SIZE", kKiB);
}

CodResult ldrSetGisSrid(LdrParams* params, MemAllocator*, CodText value)
{
    return outOfRange(value, 0, 2147483647u, &params->gisSrid, "GIS_SRID");
}

CodResult ldrSetDateFormat(LdrParams* params, MemAllocator* ma, CodText value)
{
    return setDateTimeFormat(&params->dateFormat, ma, value, "invalid date format");
}

CodResult ldrSetTimeFormat(LdrParams* params, MemAllocator* ma, CodText value)
{
    return setDateTimeFormat(&params->timeFormat, ma, value, "invalid time format");
}

CodResult ldrSetTimestampFormat(LdrParams* params, MemAllocator* ma, CodText value)
{
    return setDateTimeFormat(&params->timestampFormat, ma, value, "invalid timestamp format");
}

CodResult ldrSetMaxMemSize(LdrParams* params, MemAllocator*, CodText value)
{
    // A local takes the number first, so that maxMemSize keeps its earlier value when the memory
    // check refuses the new one.
    CodUint32 v = 0;
    if (outOfRange(value, 1, 1024, &v, "MAX_MEM_SIZE") != 0) {
        return -1;
    }
    CodUint64 total = getOsMemory();
    // UINT64_MAX stands for an unknown memory size and skips the check. Equality is refused too:
    // on a machine reporting exactly 64 GiB, 64 fails and 63 passes.
    if (total != UINT64_MAX && static_cast<CodUint64>(v) * kGiB >= total) {
        COD_RAISE(ERR_OXL_SQLLDR2_CLI_INVALID_PARAMETER_ACTION, "invalid parameter: %s(Hint: %s)",
                  "MAX_MEM_SIZE exceeds os available memory", "use `free` to get os memory info");
        return -1;
    }
    params->maxMemSize = v;
    return 0;
}

CodResult ldrSetBitColFormat(LdrParams* params, MemAllocator*, CodText value)
{
    return setChoice(value, "BIT_FORMAT", "[DECIMAL,BINARY]", "BINARY", LDR_BIT_COL_BINARY, "DECIMAL",
                     LDR_BIT_COL_DECIMAL, &params->bitColFmt);
}

CodResult ldrSetDelete(LdrParams* params, MemAllocator*, CodText value)
{
    // The casts give both values the type of the field, because the template deduces one T from
    // all three.
    return setChoice(value, "DELETE", "[TRUE,FALSE]", "TRUE", static_cast<CodBool>(COD_TRUE), "FALSE",
                     static_cast<CodBool>(COD_FALSE), &params->deleteFile);
}

CodResult ldrSetEmptyStringAsNull(LdrParams* params, MemAllocator*, CodText value)
{
    // Matched here rather than through setChoice, because a wrong word raises a different error
    // for this keyword.
    CodInt32 i = matchWord(&value, {"TRUE", "FALSE"});
    if (i < 0) {
        COD_RAISE(ERR_OXL_SQLLDR2_CLI_INVALID_INPUT_NUM, "%s is out of range", "EMPTY_STRING_AS_NULL");
        return -1;
    }
    params->emptyStringAsNull = i == 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult ldrSetTimestampTzFormat(LdrParams* params, MemAllocator* ma, CodText value)
{
    if (ldrSetParamString(&params->timestampTzFormat, ma, value) != 0) {
        return -1;
    }
    codInitDateEnv();
    // The info structure is there only because the call fills it in; just the return codes count.
    // A format that is invalid for the type and one that repeats an element end in the same error.
    DateTimeElmtInfo info{};
    if (codTimeFmtValidVerify(&params->timestampTzFormat, &info, COD_TRUE, DTYPE_TIMESTAMP_TZ, nullptr) != 0 ||
        codTimeFmtCheckIsRepeat(&params->timestampTzFormat) != 0) {
        return invalidFormat("invalid timestamp tz format");
    }
    return 0;
}

CodResult ldrSetSenderTimeout(LdrParams* params, MemAllocator*, CodText value)
{
    // Here 0 is an accepted value, unlike for SENDERS.
    return outOfRange(value, 0, 86400, &params->senderTimeout, "SENDER_TIMEOUT");
}

// Joins the arguments into one text and applies the pairs in order, so a keyword given twice keeps
// its last value. A failure stops at once, with the pairs before it already applied. The starts
// array maps an offset in the joined text back to its argument, which is needed to wipe passwords
// and to mask their remains.
CodResult ldrParseLoadParams(LdrParams* params, CodInt32 argCount, CodChar** args, MemAllocator* ma)
{
    CodChar* buf = nullptr;
    if (allocText(ma, LDR_ARGS_BUF_SIZE, &buf) != 0) {
        return -1;
    }
    CodUint32* starts = nullptr;
    if (argCount > 0) {
        CodPointer p = nullptr;
        if (ma->alloc(ma->owner, static_cast<CodUint32>(sizeof(CodUint32)) * static_cast<CodUint32>(argCount), &p) != 0) {
            guardErrorCode();
            return -1;
        }
        starts = static_cast<CodUint32*>(p);
    }
    CodUint32 len = 0;
    for (CodInt32 i = 0; i < argCount; i++) {
        size_t n = strlen(args[i]);
        // Each argument needs its bytes plus a blank, and one more byte is held back for the final
        // zero. Since len stays at or below the buffer size minus 1, the unsigned subtraction
        // cannot wrap.
        if (n + 1 > LDR_ARGS_BUF_SIZE - 1 - len) {
            COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
            return -1;
        }
        starts[i] = len;
        memcpy(buf + len, args[i], n);
        len += static_cast<CodUint32>(n);
        buf[len++] = ' ';
    }
    buf[len] = '\0';
    CodText joined = {buf, len, 0};
    Lexer lexer;
    lexInit(&lexer, &joined, &gLdrTokenSet, charset(), nullptr, COD_FALSE);
    // The table is passed as the set's owner, which compareToken casts back to LangToken rows.
    CodBsMemberSet set = {gLdrTokens, nullptr, __LDR_PARAM_COUNT__};
    CodInt32 afterPassword = 0;  // the first argument follows the login
    for (;;) {
        LangWord word{};
        if (lexRead(&lexer, &word) != 0) {
            guardErrorCode();
            return -1;
        }
        if (word.type == LWORD_EOF) {
            return 0;
        }
        CodText key = word.itext[0].value;
        CodUint32 at = codBinarySearch(&set, &key, compareToken, nullptr);
        if (at == UINT32_MAX) {
            COD_RAISE(ERR_OXL_SQLLDR_CLI_UNKNOWN_KEYWORD, "unrecognized keyword '%s'",
                      unknownKeywordText(buf, len, argCount, starts, afterPassword, &key));
            return -1;
        }
        // The row found is turned into the id here; using the row itself as the index would call
        // another keyword's setter.
        CodUint32 id = gLdrTokens[at].id;
        if (lexReadExpected(&lexer, "=") != 0) {
            guardErrorCode();
            return -1;
        }
        LangWord value{};
        if (lexReadWord(&lexer, &value) != 0) {
            guardErrorCode();
            return -1;
        }
        CodText v = value.itext[0].value;
        if (gLdrSetParamValues[id] == nullptr) {
            // NULL stands in the keyword table but takes no value.
            COD_RAISE(ERR_OXL_SQLLDR_CLI_UNKNOWN_KEYWORD, "unrecognized keyword '%s'", codErrT2S(&key));
            return -1;
        }
        CodResult r = gLdrSetParamValues[id](params, ma, v);
        // Done before the setter's result is looked at, so the password is wiped even when storing
        // it failed, but after the call, because the setter copies from these bytes.
        if (id == LDR_PASSWORD) {
            CodUint32 from = static_cast<CodUint32>(v.str - buf);
            // The argument after the one holding the value's last byte. For "PASSWORD=ab", "cd",
            // the value starts at 9 with length 2, so offset 10 gives argument 0 and afterPassword
            // becomes 1; "cd" is then read as a keyword and reported as "******". An empty value
            // uses its own offset, which avoids going below it.
            afterPassword = argOf(argCount, starts, from + (v.len > 0 ? v.len - 1 : 0)) + 1;
            wipeArgs(argCount, args, starts, from, v.len);
            memset(v.str, 0, v.len);
        }
        if (r != 0) {
            guardErrorCode();
            return -1;
        }
    }
}

// Takes the login from args[0], which must exist and be writable, then hands the other arguments
// to ldrParseLoadParams. Those are read afterwards, so USER, PASSWORD or URL given as keywords
// replace the parts of the login.
CodResult zorParseLoadParams(LdrParams* params, MemAllocator* ma, CodInt32 argCount, CodChar** args)
{
    CodChar* login = args[0];
    size_t n = strlen(login);
    if (n == 0) {
        return loginFormatError();
    }
    // Looks for the first '/' outside double quotes with at least one byte before it. In "a/b"/p,
    // typed with its quotes, the slash at 2 is passed over and the one at 5 is taken. A login
    // without such a slash, or with nothing after it, is refused before params is touched.
    bool quoted = false;
    size_t slash = n;
    for (size_t i = 0; i < n; i++) {
        if (login[i] == '"') {
            quoted = !quoted;
        } else if (login[i] == '/' && !quoted && i > 0) {
            slash = i;
            break;
        }
    }
    if (slash == n || slash == n - 1) {
        return loginFormatError();
    }
    ldrSetDefaultParams(params);
    CodChar* copy = nullptr;
    if (allocText(ma, static_cast<CodUint32>(n) + 1, &copy) != 0) {
        return -1;
    }
    // The login is copied with its terminating zero and the argument is then cleared. User,
    // password and URL are set to point into this copy, so it has to live as long as params.
    memcpy(copy, login, n + 1);
    memset(login, 0, n);

    CodText rest = {copy, static_cast<CodUint32>(n), 0};
    CodText account;
    (void)codTextFetchWord(&rest, '@', &account, COD_TRUE, charset());
    if (account.len == 0) {
        return loginFormatError();
    }
    // The URL limit leaves room for the terminating zero, whereas the user and password limits
    // further down are themselves allowed lengths.
    if (rest.len >= LDR_MAX_URL_LEN) {
        COD_RAISE(ERR_OXL_SQLLDR_CLI_GET_URL, "invalid server URL");
        return -1;
    }
    CodText user;
    (void)codTextFetchWord(&account, '/', &user, COD_TRUE, charset());
    // Taking the user off account leaves the password in it: for u/p@h:1611, account is u/p and
    // rest is h:1611, and then user is u and passwd is p.
    CodText passwd = account;
    if (passwd.len == 0 || user.len == 0 || user.len > LDR_MAX_USER_LEN) {
        return loginFormatError();
    }
    // The length is taken before the quotes are removed, so they count towards the limit.
    if (passwd.len > LDR_MAX_PASSWD_LEN) {
        COD_RAISE(ERR_OXL_SQLLDR_CLI_GET_PASSWORD, "the password length is too long");
        return -1;
    }
    if (passwd.str[0] == '"') {
        // Only the text as given must not be empty: a pair of quotes gives an empty password, and
        // a lone quote leaves nothing rather than a negative length.
        passwd.str++;
        passwd.len = passwd.len >= 2 ? passwd.len - 2 : 0;
    }
    // The zeros go in only after all the splitting, because they overwrite separators in the copy:
    // in u/p@h the '/' and the '@', and for a quoted password its closing quote.
    user.str[user.len] = '\0';
    passwd.str[passwd.len] = '\0';
    rest.str[rest.len] = '\0';
    params->user = user;
    params->passwd = passwd;
    params->url = rest;
    // The login is left out, so index 0 in ldrParseLoadParams is the argument right after it,
    // which is what its initial afterPassword relies on.
    return ldrParseLoadParams(params, argCount - 1, args + 1, ma);
}
