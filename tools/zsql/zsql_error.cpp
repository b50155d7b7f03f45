/*
 * zsql_error.cpp
 *    Messages of the shell, of the client library and of the server; banner, usage and HELP.
 */
#include "zsql_error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "error/oxi_error_base.h"
#include "qacli.h"
#include "string/oxi_string.h"
#include "zsql_cmd_env.h"

namespace {

// Prints what the shell says about itself and its errors: messages, banner, usage text and help
// topics, all through the print context in gCmdEnv, which has to be initialised first. zsqlError
// takes one of two paths: the shell's own ids format the caller's text, while ZSQLE_FROM_OXC
// ignores that text, reads the client library's last error and keeps its code in
// gCmdEnv.whenError. On a terminal both paths make control characters visible, and both finish by
// dropping the current error entry.
constexpr const CodChar* kProduct = "ZorvelDB ";

constexpr const CodChar* kUsage =
    "Usage 1: zorsql -H | -V\n"
    "\n"
    "    -H\t\t  show version and help\n"
    "    -V\t\t  show version\n"
    "\n"
    "Usage 2: zorsql [ [-S] [{logon | /nolog}] [<option> | <start>] ]\n"
    "\n"
    "  -S\t\t  set silent mode\n"
    "\n"
    "  <logon> is: {<username>[/<password>][@<connect_identifier>] | / }\n"
    "\t      [AS {SYSDBA | SYSOPER | SYSBACKUP}]\n"
    "\n"
    "    /nolog\t  start zorsql console only\n"
    "\n"
    "  <option> is [ -c \"SQL\" | -f [-e] filename]\n"
    "    -c\t\t  run only single command and exit\n"
    "    -f\t\t  execute commands from file, then exit\n"
    "    -e\t\t  echo commands sent to server\n"
    "\n"
    "  <start> is @filename[.ext]\n"
    "\n"
    "    Runs the specified SQL script from the local file system (filename.ext)\n";

PrintContext* out()
{
    return &gCmdEnv.print;
}

// False while no output file is set, so fileno is not reached with a null pointer.
bool toTerminal()
{
    FILE* f = out()->file;
    return f != nullptr && isatty(fileno(f)) != 0;
}

// A message for a terminal with its control characters shown as ^X (DEL as ^?): typed ones, such
// as the escape sequence of an arrow key, would otherwise move the cursor or garble later lines.
// Line feeds and tabs are the message's own layout and stay.
std::string visible(const CodChar* text)
{
    std::string shown;
    for (const CodChar* p = text; *p != '\0'; p++) {
        // The unsigned type matters: as a signed char, a byte of 0x80 or more would be negative,
        // pass the c < 0x20 test and break up multibyte text.
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            shown += '^';
            // Flipping bit 0x40 gives the caret letter: ESC 0x1B becomes 0x5B, shown as ^[, and
            // DEL 0x7F becomes 0x3F, shown as ^?.
            shown += static_cast<char>(c ^ 0x40);
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// The formatted message, shown visibly.
std::string visibleFormat(const CodChar* format, va_list args)
{
    va_list again;
    // The measuring call uses up its argument list, so it gets a copy and args stays fresh for the
    // real formatting.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n < 0) {
        return std::string();
    }
    // Sized without the terminator; the second call may still write size() + 1 bytes because a
    // std::string keeps room for its closing NUL.
    std::string text(static_cast<size_t>(n), '\0');
    (void)vsnprintf(text.data(), text.size() + 1, format, args);
    return visible(text.c_str());
}

}  // namespace

const CodChar* zsqlReleaseText(void)
{
    // One release text for the whole build: the client library's, without the product name.
    const CodChar* v = qacGetSoftwareVersion();
    size_t n = strlen(kProduct);
    // A text that lacks the product prefix is returned whole. The result points into the library's
    // string, so the caller must not free it.
    return strncmp(v, kProduct, n) == 0 ? v + n : v;
}

void zsqlError(ZsqlErrorId id, const CodChar* format, ...)
{
    PrintContext* ctx = out();
    if (id != ZSQLE_FROM_OXC) {
        zsqlPrintfIf(ctx, ZSQL_PRINT_MSG, "ZORSQL-%05d ", static_cast<int>(id));
        va_list args;
        va_start(args, format);
        if (toTerminal()) {
            (void)zsqlPrintf(ctx, "%s", visibleFormat(format, args).c_str());
        } else {
            (void)zsqlvPrintf(ctx, format, args);
        }
        va_end(args);
        zsqlPrintfIf(ctx, ZSQL_PRINT_MSG, "\n");
    } else {
        QacInt32 code = 0;
        QacChar* message = nullptr;
        QacTextPos pos = {0, 0};
        qacGetLastError(&code, &message, nullptr, &pos);
        const QacChar* msg = message != nullptr ? message : "";
        std::string shown;
        // shown is declared outside this block because msg points into it until the message has
        // been printed.
        if (toTerminal()) {
            shown = visible(msg);
            msg = shown.c_str();
        }
        // A line number of 0 means that no position is known, and the [line:column] part is left
        // out.
        if (pos.line > 0) {
            zsqlPrintfIf(ctx, ZSQL_PRINT_MSG, "\n[%d:%d]ZOR-%05d %s\n\n", pos.line, pos.column, code, msg);
        } else {
            zsqlPrintfIf(ctx, ZSQL_PRINT_MSG, "\nZOR-%05d %s\n\n", code, msg);
        }
        // Only library and server errors set this code; the shell's own messages leave the earlier
        // value in place.
        gCmdEnv.whenError.sqlErrorCode = code;
    }
    codCleanCurError();
}

void zsqlPrintVersion(void)
{
    if (!out()->setSilent) {
        zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "ZorvelDB SQL %s\n", zsqlReleaseText());
    }
}

void zsqlPrintCmdHelp(void)
{
    zsqlPrintVersion();
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "%s\n", kUsage);
}

void zsqlHelp(const CodText* args)
{
    PrintContext* ctx = out();
    // A copy of the pointer and length, so trimming below leaves the caller's args as they were;
    // null args count as an empty topic.
    CodText topic = args != nullptr ? *args : CodText{nullptr, 0, 0};
    while (topic.len > 0 && oxiIsTrimChar(static_cast<CodUint8>(topic.str[0]))) {
        topic.str++;
        topic.len--;
    }
    while (topic.len > 0 && oxiIsTrimChar(static_cast<CodUint8>(topic.str[topic.len - 1]))) {
        topic.len--;
    }
    // The lengths must be equal too, so "set" matches SET but "SE" and "SETS" do not.
    auto is = [&](const char* word) { return topic.len == strlen(word) && strncasecmp(topic.str, word, topic.len) == 0; };
    if (topic.len == 0) {
        zsqlPrintfIf(ctx, ZSQL_PRINT_MSG, " HELP\n ---\n HELP|? [topic]\n");
    } else if (is("SET")) {
        zsqlPrintfIf(ctx, ZSQL_PRINT_MSG,
                     " SET\n ---\n\n SET a system variable to alter current environment for current session\n\n"
                     " SET system_variable value\n\n");
        for (CodUint32 i = 0; i < zsqlSysVarCount(); i++) {
            zsqlPrintfIf(ctx, ZSQL_PRINT_MSG, "  %s\n", zsqlSysVarName(i));
        }
        zsqlPrintfIf(ctx, ZSQL_PRINT_MSG, "\n");
    } else if (is("SHOW")) {
        zsqlPrintfIf(ctx, ZSQL_PRINT_MSG,
                     " SHOW\n ----\n\n Show the value of system variable, or the environment\n\n SHO[W] option\n\n"
                     "  system_variable\n\n");
    } else {
        zsqlError(ZSQLE_HELP, "this topic was not found.");
    }
}
