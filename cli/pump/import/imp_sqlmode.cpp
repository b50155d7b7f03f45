/*
 * imp_sqlmode.cpp
 *    The SQL-file mode of the import: the statements of a dump written as a script instead of
 *    being run. The script is built beside the dump and only a complete one takes its final name;
 *    the dump itself is never removed.
 */
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error/oxi_cmm_errors.h"
#include "imp_context_internal.h"
#include "imp_exec_internal.h"
#include "io/oxi_file.h"
#include "pump/export/exp_text_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"

namespace {

// Appends at sqlModeOffset, which moves on only after writeFile succeeds, so a failed write leaves
// the offset where the failed piece began.
CodResult doWriteSqlModeSql(ImpContext* ctx, const CodChar* text, size_t len)
{
    ImpSqlModeCtx* m = &ctx->impSqlModeCtx;
    // The limit is tested before the cast to 32 bits, which could otherwise cut the length and
    // write only part of the text.
    if (len > 0x7FFFFFFFu ||
        writeFile(m->hd, m->sqlModeOffset, text, static_cast<CodUint32>(len)) != 0) {
        guardErrorCode();
        return -1;
    }
    m->sqlModeOffset += static_cast<CodInt64>(len);
    return 0;
}

// The statement in the script's character set: *out points at text itself when no conversion is
// needed, else at the converted bytes.
CodResult execSqlModeGetOutputSql(ImpContext* ctx, const std::string& text, const CodChar** out, size_t* len)
{
    ImpSqlModeCtx* m = &ctx->impSqlModeCtx;
    *out = text.data();
    *len = text.size();
    if (!m->convert) {
        return 0;
    }
    CodText in = {const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    CodUint32 converted = 0;
    // outBuf is reused by each conversion, so the bytes *out points at must be written before the
    // next statement is converted.
    if (codTextConvert(&in, m->outCharset, m->outBuf.data(), static_cast<CodUint32>(m->outBuf.size()), &converted,
                       ctx->summary.charset) != 0) {
        guardErrorCode();
        return -1;
    }
    *out = m->outBuf.data();
    *len = converted;
    return 0;
}

// The statement and its terminator, written whole.
CodResult writeStatement(ImpContext* ctx, const CodChar* sql, const CodChar* terminator)
{
    size_t len = std::strlen(sql);
    size_t end = std::strlen(terminator);
    // The limit counts the terminator and applies to the text before conversion: with "\n/\n", a
    // statement of IMP_SQL_BUF_SIZE - 3 bytes still passes and one byte more is refused.
    if (len + end > IMP_SQL_BUF_SIZE) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    // Joined before the conversion, so that the terminator is converted too and both parts go out
    // in a single write.
    std::string statement;
    statement.reserve(len + end);
    statement.append(sql, len).append(terminator, end);
    const CodChar* out = nullptr;
    size_t outLen = 0;
    return execSqlModeGetOutputSql(ctx, statement, &out, &outLen) != 0 ? -1 : doWriteSqlModeSql(ctx, out, outLen);
}

CodResult execSqlModeSQL(ImpContext* ctx, const CodChar* sql)
{
    return writeStatement(ctx, sql, ";\n");
}

// No table is created here, so none can turn out to exist already: the object is never reported as
// one to ignore.
CodResult execSqlModeTableDefSQL(ImpContext* ctx, const CodChar* sql, const ImpTableDesc*, CodBool* ignoreCurrObj)
{
    *ignoreCurrObj = COD_FALSE;
    return writeStatement(ctx, sql, ";\n");
}

// A program unit holds ";" of its own, so a "/" alone on its line ends it in the script.
CodResult execSqlModePLSQL(ImpContext* ctx, const CodChar* sql)
{
    return writeStatement(ctx, sql, "\n/\n");
}

// Takes the schema name from the stream, makes it the current schema and owner, and writes the
// statement that switches the script's session to it.
CodResult trySqlModeSwitchOwner(ImpContext* ctx)
{
    if (impReadName(&ctx->stream, ctx->currSchema) != 0) {
        return -1;
    }
    // Dependent types are kept once per owner: the owner changes with the schema here too.
    std::memcpy(ctx->currOwner, ctx->currSchema, DUMP_NAME_SIZE);
    // PUBLIC, in any letter case, gets no statement: the script's session keeps the schema set
    // before, while currSchema and currOwner already say PUBLIC.
    if (strcasecmp(ctx->currSchema, "PUBLIC") == 0) {
        return 0;
    }
    // The fixed text takes 35 of the 64 extra bytes, the rest being for the quotes. Both appends
    // stop at sizeof(buf) - 1, which keeps a byte for the terminator set below.
    CodChar buf[DUMP_NAME_SIZE + 64];
    CodText sql = {buf, 0, 0};
    if (codTextConcatStr(&sql, sizeof(buf) - 1, "ALTER SESSION SET CURRENT_SCHEMA = ") != 0 ||
        quoteIdent(&sql, sizeof(buf) - 1, ctx->currSchema) != 0) {
        return -1;
    }
    buf[sql.len] = '\0';
    return execSqlModeSQL(ctx, buf);
}

// Writes nothing: a grant handed to this callback leaves no line in the script.
CodResult execSqlModeGrant(ImpContext*, const CodChar*, const CodChar*, const CodChar*)
{
    return 0;
}

void impSqlModeRecordProgress(ImpContext*, const CodChar*) {}

// The list is read only to move the stream past it; without the read the next record would start
// in the middle of this one.
CodResult checkSqlModeTablespaces(ImpContext* ctx)
{
    CodText spaces = {};
    return impReadString2(&ctx->stream, &spaces);
}

// No server is asked, so the answer is always "not found"; it serves both the role and the user
// slot of the table below.
CodResult checkSqlModeRoleOrUser(ImpContext*, const CodChar*, CodBool* found)
{
    *found = COD_FALSE;
    return 0;
}

CodResult impSqlModeHandleErr(ImpContext*, const CodChar*)
{
    return 0;
}

// For "a.dmp" this gives "a.dmp.sql.tmp" while writing and "a.dmp.sql" when complete. Both stand
// in the dump's directory, so the final rename stays within it.
std::string scriptName(const CodChar* dumpFile, bool tmp)
{
    return std::string(dumpFile) + (tmp ? ".sql.tmp" : ".sql");
}

}  // namespace

// The entries are matched to the fields of ImpCallback by position, so their order must follow
// that type.
const ImpCallback gSQLModeCallBack = {
    execSqlModeSQL,           execSqlModeTableDefSQL,   execSqlModePLSQL,       trySqlModeSwitchOwner,
    execSqlModeGrant,         impSqlModeRecordProgress, impSqlModeRecordProgress, checkSqlModeTablespaces,
    checkSqlModeRoleOrUser,   checkSqlModeRoleOrUser,   impSqlModeHandleErr,
};

// The context is switched to SQL mode only once the file is open; a failure before that leaves it
// as it was. The descriptor is closed by dealOutFileWhenInSqlMode.
CodResult impSqlModeOpen(ImpContext* ctx, const CodChar* dumpFile)
{
    std::string tmp = scriptName(dumpFile, true);
    // The script holds the dump's password verifiers: readable by its owner only, never
    // written through a link planted under its name.
    if (unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        COD_RAISE(ERR_CMM_REMOVE_FILE, "failed to remove file %s, %s", tmp.c_str(), codSysErrDesc(errno));
        return -1;
    }
    CodInt32 fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", tmp.c_str(), codSysErrDesc(errno));
        return -1;
    }
    ctx->impSqlModeCtx.isSqlMode = COD_TRUE;
    ctx->impSqlModeCtx.hd = fd;
    ctx->impSqlModeCtx.sqlModeOffset = 0;
    ctx->mode = IMP_MODE_SQL;
    // Follows the login user's rights rather than FROMUSER, so hasDBAPriv must be known before
    // this call.
    ctx->importOther = ctx->hasDBAPriv;
    ctx->callback = &gSQLModeCallBack;
    return 0;
}

// Needs the dump's summary already read, since its character set decides about conversion. A null
// name selects callerCharset.
CodResult impSqlModeSetCharset(ImpContext* ctx, const CodChar* name, CodUint32 callerCharset)
{
    ImpSqlModeCtx* m = &ctx->impSqlModeCtx;
    m->outCharset = static_cast<CodUint16>(callerCharset);
    if (name != nullptr) {
        CodText text;
        codStr2Text(name, &text);
        if (codGetValidCharsetId(&text, &m->outCharset) != 0) {
            return -1;
        }
    }
    m->convert = m->outCharset != ctx->summary.charset ? COD_TRUE : COD_FALSE;
    if (m->convert) {
        m->outBuf.resize(IMP_SQL_OUT_BUF_SIZE);
    }
    return 0;
}

// Ends the script whatever the outcome of the import: result is the import's own, and a failure
// there or in the close removes the temporary file and returns -1.
CodResult dealOutFileWhenInSqlMode(ImpContext* ctx, CodResult result, const CodChar* dumpFile)
{
    ImpSqlModeCtx* m = &ctx->impSqlModeCtx;
    std::string tmp = scriptName(dumpFile, true);
    CodResult rc = m->hd >= 0 ? closeFile2(m->hd) : 0;
    // Forgotten at once, so that a second call cannot close a descriptor number that may by then
    // belong to another file.
    m->hd = -1;
    if (result != 0 || rc != 0) {
        (void)unlink(tmp.c_str());
        return -1;
    }
    if (renameFile(tmp.c_str(), scriptName(dumpFile, false).c_str()) != 0) {
        guardErrorCode();
        (void)unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
