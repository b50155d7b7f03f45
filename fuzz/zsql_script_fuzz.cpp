// The shell's readers of outside input: script lines through the command loop (statement and block
// assembly, comments, DEFINE, COLUMN, SET, SHOW, WHENEVER, EXIT and substitution), and the
// settings file's name=value items. Lines that would start programs, open or write files or
// reach the network ('!', '@', SPOOL, CONNECT) are left out; nothing is connected.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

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

bool leftOut(const std::string& line)
{
    size_t i = line.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) {
        return false;
    }
    const char* p = line.c_str() + i;
    return *p == '!' || *p == '@' || strncasecmp(p, "spo", 3) == 0 || strncasecmp(p, "conn", 4) == 0;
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
