/*
 * zsql_cmd_env.cpp
 *    The command environment: its buffers and defaults, reading input lines, and the client
 *    library's transaction calls as the shell uses them.
 */
#include <stdlib.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"
#include "zsql_setting_internal.h"

// Sets up and frees the one record the shell keeps its state in, and reads input lines into it.
// Two allocations are split in half: lineBuf holds the current line and the WHENEVER clause,
// sqlBuf the statement and its substituted copy. zsqlInitCmdEnv has to run before a line is read,
// because zsqlReadLine copies into lineBuf; zsqlReleaseCmdEnv undoes it and is also the cleanup of
// a setup that fails halfway.
ZsqlCommandEnv gCmdEnv;

namespace {

CodChar gPrompt[] = ZSQL_PROMPT;

// A line longer than the line buffer lives here until the next read.
CodChar* gLongLine = nullptr;
size_t gLongLineSize = 0;

void* allocOrReport(size_t size, const CodChar* what)
{
    void* p = malloc(size);
    if (p == nullptr) {
        zsqlError(ZSQLE_ALLOC_MEMORY, "can't allocate %lu bytes for %s", static_cast<unsigned long>(size), what);
    }
    return p;
}

} // namespace

CodResult zsqlInitCmdEnv(void)
{
    ZsqlCommandEnv* e = &gCmdEnv;
    e->lineBuf = static_cast<CodChar*>(allocOrReport(ZSQL_LINE_BUF_SIZE, "command line buffer"));
    if (e->lineBuf == nullptr) {
        return -1;
    }
    e->sqlBuf = static_cast<CodChar*>(allocOrReport(ZSQL_SQL_BUF_SIZE, "sql buffer"));
    if (e->sqlBuf == nullptr) {
        zsqlReleaseCmdEnv();
        return -1;
    }
    e->fmtBuf = static_cast<CodChar*>(allocOrReport(ZSQL_FMT_BUF_SIZE, "out buffer"));
    if (e->fmtBuf == nullptr) {
        zsqlReleaseCmdEnv();
        return -1;
    }
    e->lineBuf[0] = '\0';
    e->fmtBuf[0] = '\0';
    // Second half of the one allocation: 4194304 bytes are two areas of 2097152, so subSqlBuf is
    // never freed by itself.
    e->subSqlBuf = e->sqlBuf + ZSQL_SQL_SIZE;
    e->home = getenv("ZORDB_HOME");
    e->promotStr = gPrompt;
    e->sql = {e->sqlBuf, 0, 0};
    e->line = {e->lineBuf, 0, 0};
    e->cmdType = ZSQL_CMD_TYPE_NONE;
    e->cmdId = ZSQL_CMD_SQL;
    e->cmdSubId = ZSQL_SUBCMD_NONE;
    e->lineNum = 1;
    e->exitCode = 0;
    e->isClosed = false;
    e->timing = false;
    e->nolog = false;
    e->isCancel = false;
    e->isExecuting = false;
    e->directExecute = true;
    e->multiComment = false;
    e->define = true;
    e->charset = codGetLocalCharset();
    e->whenError.whenErrorBuf = e->lineBuf + ZSQL_LINE_SIZE;
    e->whenError.whenErrorBuf[0] = '\0';
    e->whenError.sqlErrorCode = 0;
    e->whenError.sqlRet = 0;
    e->whenError.isSet = false;
    e->fileNested.curFilePath = nullptr;
    e->fileNested.nestedDepth = 0;
    e->lastlogininfo = false;
    // Applied after the defaults above, so that what the file sets is not overwritten by them.
    if (zsqlLoadSettingsFile() != 0) {
        zsqlReleaseCmdEnv();
        return -1;
    }
    if (zsqlInitUdv(&e->udv) != 0) {
        zsqlReleaseCmdEnv();
        return -1;
    }
    return 0;
}

void zsqlReleaseCmdEnv(void)
{
    ZsqlCommandEnv* e = &gCmdEnv;
    zsqlReleaseUdv(&e->udv);
    free(e->lineBuf);
    free(e->sqlBuf);
    free(e->fmtBuf);
    e->lineBuf = nullptr;
    e->sqlBuf = nullptr;
    e->subSqlBuf = nullptr;
    e->fmtBuf = nullptr;
    e->sql = {nullptr, 0, 0};
    e->line = {nullptr, 0, 0};
    e->whenError.whenErrorBuf = nullptr;
    zsqlReleaseLongLine();
}

CodUint32 zsqlGetCharset(void)
{
    return gCmdEnv.charset;
}

CodBool zsqlReadLine(FILE* file, CodText* line)
{
    char* buf = gLongLine;
    size_t size = gLongLineSize;
    ssize_t n = getline(&buf, &size, file);
    // getline may have moved or grown the buffer even when it reports the end of input, so both
    // values are stored before n is looked at.
    gLongLine = buf;
    gLongLineSize = size;
    if (n < 0) {
        line->len = 0;
        return false;
    }
    // The newline counts in n. At most 32767 bytes and the NUL go into the first half of lineBuf,
    // which keeps the WHENEVER clause behind it intact; a line of 32768 bytes stays in getline's
    // buffer.
    if (static_cast<size_t>(n) < ZSQL_LINE_SIZE) {
        memcpy(gCmdEnv.lineBuf, buf, static_cast<size_t>(n));
        gCmdEnv.lineBuf[n] = '\0';
        *line = {gCmdEnv.lineBuf, static_cast<CodUint32>(n), 0};
    } else {
        *line = {buf, static_cast<CodUint32>(n), 0};
    }
    return true;
}

void zsqlReleaseLongLine(void)
{
    free(gLongLine);
    gLongLine = nullptr;
    gLongLineSize = 0;
}

CodResult zsqlEndTransaction(CodBool commit)
{
    // Prints nothing on failure; doZsqlExit reports the error itself.
    QacResult r = commit ? qacCommit(gExecEnv.hConn) : qacRollback(gExecEnv.hConn);
    return r == 0 ? 0 : -1;
}
