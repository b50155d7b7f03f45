// The shell's readers of outside input: script lines through the command loop (statement and block
// assembly, comments, DEFINE, COLUMN, SET, SHOW, WHENEVER, EXIT and substitution), and the
// settings file's name=value items. Lines that would start programs, open or write files or
// reach the network ('!', '@', SPOOL, CONNECT) are left out; nothing is connected.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "string/oxi_utf8.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_exec.h"

namespace {

CodUint32 gStartFlags = 0;

// The environments are built once; each input starts from the state a new shell has.
bool setUp()
{
    if (zsqlInitPrint(&gCmdEnv.print) != 0) {
        return false;
    }
    gCmdEnv.print.file = fopen("/dev/null", "w");
    gStartFlags = gCmdEnv.print.oFlag;
    return gCmdEnv.print.file != nullptr && zsqlInitExecEnv() == 0 && zsqlInitCmdEnv() == 0;
}

void resetState()
{
    ZsqlCommandEnv* e = &gCmdEnv;
    e->print.oFlag = gStartFlags;
    e->print.interactive = COD_FALSE;
    e->print.setSilent = COD_TRUE;
    e->print.offset = 0;
    e->sql.len = 0;
    e->cmdType = ZSQL_CMD_TYPE_NONE;
    e->cmdSubId = ZSQL_SUBCMD_NONE;
    e->lineNum = 1;
    e->exitCode = 0;
    e->isClosed = COD_FALSE;
    e->multiComment = COD_FALSE;
    e->define = COD_TRUE;
    e->whenError.isSet = COD_FALSE;
    e->whenError.sqlRet = 0;
    zsqlColumnClearAll();
    zsqlReleaseUdv(&e->udv);
    (void)zsqlInitUdv(&e->udv);
}

bool startsLeftOut(const std::string& line, size_t from)
{
    // Trimmed as the shell trims its lines.
    CodText t = {const_cast<CodChar*>(line.c_str()) + from, static_cast<CodUint32>(line.size() - from), 0};
    utf8TrimLeft(&t);
    if (t.len == 0) {
        return false;
    }
    const char* p = t.str;
    return *p == '!' || *p == '@' || strncasecmp(p, "spo", 3) == 0 || strncasecmp(p, "conn", 4) == 0;
}

// Shell commands, script files, spools and connections touch the machine, not the parser. The shell
// reads a line's command behind a comment that ends on it, so every place a comment ends counts as
// a line start too (a "@/dev/stdout" there once left the target reading its own output forever).
bool leftOut(const std::string& line)
{
    if (startsLeftOut(line, 0)) {
        return true;
    }
    for (size_t end = line.find("*/"); end != std::string::npos; end = line.find("*/", end + 2)) {
        if (startsLeftOut(line, end + 2)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = setUp();
    if (!ready || size == 0) {
        return 0;
    }
    resetState();
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] == 0) {
        // one settings-file item
        size_t eq = text.find('=');
        std::string name = text.substr(0, eq);
        std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
        CodText n = {name.data(), static_cast<CodUint32>(name.size()), 0};
        CodText v = {value.data(), static_cast<CodUint32>(value.size()), 0};
        (void)zsqlSetSysVar(&n, &v);
    } else {
        size_t start = 0;
        while (start < text.size() && !gCmdEnv.isClosed) {
            size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            std::string line = text.substr(start, end - start);
            start = end;
            if (leftOut(line) || line.size() >= ZSQL_LINE_SIZE) {
                continue;
            }
            memcpy(gCmdEnv.lineBuf, line.data(), line.size());
            gCmdEnv.line = {gCmdEnv.lineBuf, static_cast<CodUint32>(line.size()), 0};
            zsqlProcessLine(COD_FALSE);
            if (gCmdEnv.cmdType == ZSQL_CMD_TYPE_NONE) {
                gCmdEnv.lineNum = 1;
            }
        }
    }
    codCleanError();
    return 0;
}
