/*
 * zsql_entry.cpp
 *    The shell's start: the libraries' build tag, the signal handlers, the two environments and
 *    the command line (logon text, /NOLOG, -S, -compat, -c, -f, @script).
 */
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "oxi_inc.h"
#include "error/oxi_error_base.h"
#include "process/oxi_process.h"
#include "thread/oxi_thread.h"
#include "zsql_cmd_env.h"
#include "zsql_command_internal.h"
#include "zsql_connect_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"

namespace {

// Compiled into every deliverable; the libraries must carry the same tag.
const CodChar* const kBuildTag = OXI_VERSION;
constexpr CodUint32 kConnectRetries = 3;
constexpr CodUint32 kWatchStack = 262144;
constexpr CodUint32 kWatchPollMs = 100;

// The interrupt handler only posts; a watcher thread sends the cancel, which needs a
// connection and allocation that a handler must not touch. Two watchers: while one waits for a
// server that does not answer, the other takes the second interrupt, whose cancel gives the
// statement up.
constexpr int kWatchers = 2;
sem_t gInterrupt;
CodThread gWatchers[kWatchers];
CodBool gWatcherStarted[kWatchers] = {};

void watchInterrupts(CodThread* thread)
{
    while (!codIsThreadStopped(thread)) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += static_cast<long>(kWatchPollMs) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        if (sem_timedwait(&gInterrupt, &until) != 0) {
            continue;
        }
        zsqlCancelRunning();
    }
}

void installSignals()
{
    sem_init(&gInterrupt, 0, 0);
    for (int i = 0; i < kWatchers; i++) {
        codInitThread(nullptr, &gWatchers[i], watchInterrupts, kWatchStack, nullptr, "ZSQL_CANCEL");
        gWatcherStarted[i] = codStartThread(&gWatchers[i]) == 0;
        if (!gWatcherStarted[i]) {
            codCleanError();
        }
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = zsqlHandleSigint;
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = zsqlHandleSigterm;
    sigaction(SIGTERM, &sa, nullptr);
    // A spool file or redirected output that reaches the file size limit is a write error, which
    // the shell ignores; the default action would end the shell in the middle of a script.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &sa, nullptr);
}

void stopWatcher()
{
    for (int i = 0; i < kWatchers; i++) {
        if (gWatcherStarted[i]) {
            codStopThread(&gWatchers[i]);
            gWatcherStarted[i] = false;
        }
    }
    sem_destroy(&gInterrupt);
}

CodBool argIs(const char* arg, const char* word)
{
    return strcasecmp(arg, word) == 0;
}

CodText logonText()
{
    return gCmdEnv.line;
}

void clearLine()
{
    gCmdEnv.line.str = gCmdEnv.lineBuf;
    gCmdEnv.line.len = 0;
}

void runLoopIf(CodBool condition)
{
    if (condition && !gCmdEnv.isClosed) {
        zsqlCommand();
    }
}

// Banner, first connection with up to three attempts, then the loop.
void start()
{
    zsqlPrintVersion();
    CodText logon = logonText();
    zsqlConnect(&logon, false, kConnectRetries);
    runLoopIf(gExecEnv.isConnected || gCmdEnv.nolog || gCmdEnv.print.setSilent);
}

// Case-insensitive search; the offset of needle in hay, or -1.
long findNoCase(const CodChar* hay, CodUint32 len, const char* needle)
{
    size_t n = strlen(needle);
    for (CodUint32 i = 0; i + n <= len; i++) {
        if (strncasecmp(hay + i, needle, n) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long findCase(const CodChar* hay, CodUint32 len, const char* needle)
{
    size_t n = strlen(needle);
    for (CodUint32 i = 0; i + n <= len; i++) {
        if (memcmp(hay + i, needle, n) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Where the password of a -c text starts, or -1 when it holds none.
long maskStart(const CodChar* text, CodUint32 len)
{
    if (len >= 7 && strncasecmp(text, " backup", 7) == 0) {
        long at = findCase(text, len, "identified");
        if (at >= 0) {
            return at + 10 + 1;
        }
    }
    if (len >= 8 && strncasecmp(text, " restore", 8) == 0) {
        long at = findCase(text, len, "decryption");
        if (at >= 0) {
            return at + 10 + 1;
        }
    }
    // Any statement that sets a password: IDENTIFIED, blanks, BY.
    for (long from = 0; from < static_cast<long>(len);) {
        long at = findNoCase(text + from, len - static_cast<CodUint32>(from), "identified");
        if (at < 0) {
            break;
        }
        at += from;
        CodUint32 i = static_cast<CodUint32>(at) + 10;
        CodUint32 blanks = 0;
        while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            i++;
            blanks++;
        }
        if (blanks > 0 && i + 2 <= len && strncasecmp(text + i, "by", 2) == 0) {
            return at + 10 + 1;
        }
        from = at + 10;
    }
    // A CONNECT names its password in its logon word: blanked from there to the end.
    return zsqlConnectPasswordAt(std::string(text, len));
}

// A logon that did not connect means nothing -c or -f was asked to run ran: the caller must see a
// failure, whatever the script's own exit rules would have said. Without a logon text that holds
// too, unless the command loop follows and its own input decides the status.
void failedLogon(const CodText& logon, bool loopFollows)
{
    if (!gExecEnv.isConnected && (logon.len > 0 || !loopFollows)) {
        gCmdEnv.exitCode = 1;
    }
}

// A command line the shell does not understand runs nothing: the usage text, and a failure for
// the caller, who asked for something that did not run. The same status ends every other
// command-line error that leaves nothing run (-compat, a -c text too long).
void usageError()
{
    zsqlPrintCmdHelp();
    gCmdEnv.exitCode = 1;
}

// Runs the -c text: one line that runs at once.
void runCommandOption(char** argv, int first, int argc)
{
    gExecEnv.autoCommit = 1;
    CodText logon = logonText();
    zsqlConnect(&logon, true, 1);
    if (!gExecEnv.isConnected) {
        // /NOLOG opens no connection and says nothing of it: the text is not run, and the user
        // is told why.
        if (gCmdEnv.nolog) {
            zsqlError(ZSQLE_NOT_CONNECTED, "connection is not established");
        }
        failedLogon(logon, false);
        return;
    }
    clearLine();
    for (int i = first; i < argc; i++) {
        if (zsqlConcatArg(argv[i]) != 0) {
            zsqlDisconnect();
            gCmdEnv.exitCode = 1;
            return;
        }
    }
    zsqlMaskArgs(argv + first, argc - first, gCmdEnv.line.str, gCmdEnv.line.len);
    zsqlExecLine();
    zsqlDisconnect();
    gCmdEnv.isClosed = true;
}

void runFileOption(const char* file)
{
    CodText logon = logonText();
    zsqlConnect(&logon, true, 1);
    if (gExecEnv.isConnected) {
        CodText name = {const_cast<CodChar*>(file), static_cast<CodUint32>(strlen(file)), 0};
        // A file that cannot be read ran nothing; errors inside one that ran keep its exit rules.
        if (zsqlLoadFile(&name) != 0) {
            gCmdEnv.exitCode = 1;
        } else if (gCmdEnv.isCancel && !gCmdEnv.isClosed) {
            // Ctrl-C stopped the script before its end (or cut its last statement short): the
            // caller sees the status of an interrupted process, never the 0 of a finished run.
            gCmdEnv.exitCode = 128 + SIGINT;
        }
        zsqlDisconnect();
        gCmdEnv.isClosed = true;
        return;
    }
    failedLogon(logon, gCmdEnv.nolog || gCmdEnv.print.setSilent);
    runLoopIf(gCmdEnv.nolog || gCmdEnv.print.setSilent);
    gCmdEnv.isClosed = true;
}

void runScriptOption(const char* arg)
{
    gCmdEnv.isClosed = false;
    zsqlPrintVersion();
    CodText logon = logonText();
    zsqlConnect(&logon, false, 1);
    // The script runs whole whether or not the logon went through (it may well connect by
    // itself): the failed logon's end of the shell waits until after it, and a CONNECT in the
    // script lifts it as a typed one would.
    CodBool closedByLogon = gCmdEnv.isClosed;
    gCmdEnv.isClosed = false;
    CodText name = {const_cast<CodChar*>(arg + 1), static_cast<CodUint32>(strlen(arg + 1)), 0};
    zsqlExecLoadFile(&name);
    if (closedByLogon && !gExecEnv.isConnected) {
        gCmdEnv.isClosed = true;
    }
    runLoopIf(gExecEnv.isConnected || gCmdEnv.nolog || gCmdEnv.print.setSilent);
}

void readOptions(int argc, char** argv, int p)
{
    if (argIs(argv[p], "-c") && p + 1 < argc) {
        runCommandOption(argv, p + 1, argc);
        return;
    }
    if (argIs(argv[p], "-f")) {
        int f = p + 1;
        if (f < argc && argIs(argv[f], "-e")) {
            gCmdEnv.print.oFlag |= ZSQL_PRINT_ECHO;
            f++;
        }
        if (f == argc - 1) {
            runFileOption(argv[f]);
            return;
        }
    } else if (argv[p][0] == '@' && p == argc - 1) {
        runScriptOption(argv[p]);
        return;
    }
    usageError();
}

// Reads the arguments and runs the chosen mode.
void runArguments(int argc, char** argv)
{
    if (argc < 2) {
        zsqlPrintVersion();
        CodText empty = {gCmdEnv.lineBuf, 0, 0};
        zsqlConnect(&empty, false, kConnectRetries);
        zsqlCommand();
        return;
    }
    if (argIs(argv[1], "-V")) {
        zsqlPrintVersion();
        return;
    }
    if (argIs(argv[1], "-H")) {
        zsqlPrintCmdHelp();
        return;
    }
    clearLine();
    int p = 1;
    if (argIs(argv[1], "-S") || argIs(argv[1], "-SILENT")) {
        gCmdEnv.print.setSilent = true;
        p = 2;
        if (p >= argc) {
            start();
            return;
        }
    }
    if (argIs(argv[p], "-compat")) {
        if (p + 1 >= argc) {
            zsqlError(ZSQLE_INVALID_PARAM, "compat cannot be null");
            gCmdEnv.exitCode = 1;
            return;
        }
        static const CodChar kName[] = "COMPAT_VECTOR";
        CodText name = {const_cast<CodChar*>(kName), sizeof(kName) - 1, 0};
        CodText value = {argv[p + 1], static_cast<CodUint32>(strlen(argv[p + 1])), 0};
        if (zsqlSetSysVar(&name, &value) != 0) {
            gCmdEnv.exitCode = 1;
            return;
        }
        p += 2;
        if (p >= argc) {
            start();
            return;
        }
    }
    if (argv[p][0] == '-') {
        readOptions(argc, argv, p);
        return;
    }
    if (argIs(argv[p], "/NOLOG")) {
        gCmdEnv.nolog = true;
        if (p + 1 >= argc) {
            start();
            return;
        }
        readOptions(argc, argv, p + 1);
        return;
    }
    if (zsqlConcatArg(argv[p]) != 0) {
        usageError();
        return;
    }
    // The logon text may carry a password: the process listing must not show it.
    memset(argv[p], 0, strlen(argv[p]));
    p++;
    if (p < argc && argIs(argv[p], "AS")) {
        if (p + 1 >= argc || zsqlConcatArg("AS") != 0 || zsqlConcatArg(argv[p + 1]) != 0) {
            usageError();
            return;
        }
        p += 2;
    }
    if (p >= argc) {
        start();
        return;
    }
    readOptions(argc, argv, p);
}

} // namespace

void zsqlMaskArgs(char** args, int count, const CodChar* joined, CodUint32 joinedLen)
{
    long start = maskStart(joined, joinedLen);
    if (start < 0) {
        return;
    }
    long offset = 0;
    for (int i = 0; i < count; i++) {
        long len = static_cast<long>(strlen(args[i]));
        for (long j = 0; j < len; j++) {
            if (offset + j >= start) {
                args[i][j] = ' ';
            }
        }
        offset += len + 1;
    }
}

void zsqlHandleSigint(int)
{
    gCmdEnv.isCancel = true;
    sem_post(&gInterrupt);
}

// Whatever was running was cut short: the caller sees the status of a process ended by SIGTERM,
// never the 0 that would report a finished run.
void zsqlHandleSigterm(int)
{
    zsqlRestoreTerminal();
    _exit(143);
}

CodResult zsqlConcatArg(const CodChar* str)
{
    CodText* line = &gCmdEnv.line;
    CodUint32 n = static_cast<CodUint32>(strlen(str));
    if (line->len + n + 1 > ZSQL_LINE_SIZE) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        zsqlError(ZSQLE_INPUT_LEN, "input too long, must be less than %d characters", static_cast<int>(ZSQL_LINE_SIZE));
        codCleanError();
        return -1;
    }
    memcpy(line->str + line->len, str, n);
    line->len += n;
    line->str[line->len++] = ' ';
    return 0;
}

int zsqlMain(int argc, char** argv)
{
    // Started with standard output closed, the server's socket would take descriptor 1 and the
    // results would be sent to the server as a malformed request.
    oxiHoldStdDescriptors();
    if (zsqlInitPrint(&gCmdEnv.print) != 0) {
        return -1;
    }
    if (strcasecmp(kBuildTag, oxiGetVersion()) != 0) {
        zsqlError(ZSQLE_INVALID_LIB, "the linking library INFRA is invalid");
        zsqlReleasePrint(&gCmdEnv.print);
        return 1;
    }
    if (strcasecmp(kBuildTag, qacGetVersion()) != 0) {
        zsqlError(ZSQLE_INVALID_LIB, "the linking library CLI is invalid");
        zsqlReleasePrint(&gCmdEnv.print);
        return 1;
    }
    installSignals();
    // The execution environment first: its defaults are what the settings file then changes.
    if (zsqlInitExecEnv() != 0 || zsqlInitCmdEnv() != 0) {
        stopWatcher();
        zsqlReleaseExecEnv();
        zsqlReleasePrint(&gCmdEnv.print);
        return -1;
    }
    runArguments(argc, argv);
    stopWatcher();
    zsqlDisconnect();
    zsqlSpoolClose();
    zsqlColumnClearAll();
    zsqlReleaseCmdEnv();
    zsqlReleaseExecEnv();
    zsqlFlush(&gCmdEnv.print);
    zsqlReleasePrint(&gCmdEnv.print);
    return gCmdEnv.exitCode;
}
