/*
 * zsql_connect.cpp
 *    The connect and login dialogue: parses a logon text, asks for what is missing (the password
 *    without echo), connects within a number of attempts and shows the last-login information;
 *    the expired-password callback, the server-output printer and the disconnect.
 */
#include <ctype.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_safec.h"
#include "zsql_cmd_env.h"
#include "zsql_connect_internal.h"
#include "zsql_error.h"
#include "zsql_exec.h"
#include "zsql_print.h"

namespace {

// The input limits sit above the 64 bytes that credentialValid accepts. An unquoted name of 70
// letters is cut to 67 bytes by readLine, is still too long and gets refused, where a limit of 64
// would turn it into a different, acceptable name.
constexpr CodUint32 kUserMax = 67;
constexpr CodUint32 kPasswordMax = 127;
constexpr CodUint32 kUrlMax = 255;
constexpr CodUint32 kCredentialMax = 64;
constexpr CodUint32 kLogonTimeMax = 64;
constexpr CodUint32 kLoginSqlMax = 255;
constexpr CodUint32 kDigestBuf = 128;
constexpr QacConnAttr kAttrLogonInfo = static_cast<QacConnAttr>(1);
constexpr QacConnAttr kAttrServerOutput = static_cast<QacConnAttr>(8);
constexpr QacConnAttr kAttrNumwidth = static_cast<QacConnAttr>(9);
constexpr QacConnAttr kAttrAutotrace = static_cast<QacConnAttr>(10);
constexpr QacConnAttr kAttrLogonTime = static_cast<QacConnAttr>(19);
constexpr const CodChar* kRoleOptions = "SYSDBA|SYSOPER|SYSBACKUP";

PrintContext* out()
{
    return &gCmdEnv.print;
}

// The empty text is deliberate: ZSQLE_FROM_OXC takes the message from the error the library has
// recorded, so call this before anything that could replace that error.
void printServerError()
{
    zsqlError(ZSQLE_FROM_OXC, "%s", "");
}

std::string trimmed(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    // The cast keeps bytes above 127 from reaching the test as negative values. A text of blanks
    // alone ends with b == e and gives an empty string.
    while (b < e && oxiIsTrimChar(static_cast<CodUint8>(s[b]))) {
        b++;
    }
    while (e > b && oxiIsTrimChar(static_cast<CodUint8>(s[e - 1]))) {
        e--;
    }
    return s.substr(b, e - b);
}

// Index of the first c outside double quotes, or npos.
size_t findOutsideQuotes(const std::string& s, size_t from, bool (*stop)(char))
{
    // An opening quote that is never closed hides the rest of the text, so the result is then
    // npos.
    bool quoted = false;
    for (size_t i = from; i < s.size(); i++) {
        if (s[i] == '"') {
            quoted = !quoted;
        } else if (!quoted && stop(s[i])) {
            return i;
        }
    }
    return std::string::npos;
}

bool isBlank(char c)
{
    return oxiIsTrimChar(static_cast<CodUint8>(c)) != 0;
}

bool isAt(char c)
{
    return c == '@';
}

bool isSlash(char c)
{
    return c == '/';
}

// One line of at most max bytes, the rest of a longer one dropped up to its newline; false at the
// end of input. Read byte by byte, so that a NUL typed inside the line stays in it (and gets the
// text refused) instead of ending it early and making the next line the rest of this one.
bool readLine(std::string& line, CodUint32 max)
{
    line.clear();
    int c = fgetc(stdin);
    // Only an end of input before the first byte counts as the end. An empty line returns true
    // with an empty text, and a last line without its newline is still delivered.
    if (c == EOF) {
        return false;
    }
    for (; c != EOF && c != '\n'; c = fgetc(stdin)) {
        if (line.size() < max) {
            line.push_back(static_cast<char>(c));
        }
    }
    return true;
}

// The terminal's settings while a secret is read with its echo off, for the SIGTERM handler to
// put back: the shell ends at once there, and would leave the user's terminal without echo.
struct termios gEchoSaved;
// Set only after gEchoSaved is filled and cleared only after the terminal is restored, so a
// handler that sees it nonzero finds complete settings to put back.
volatile sig_atomic_t gEchoOff = 0;

// A line read with the terminal's echo off; the end of input gives an empty text.
void readSecret(std::string& line, CodUint32 max)
{
    struct termios saved;
    // tcgetattr fails when standard input is a pipe or a file. The secret is then read as an
    // ordinary line and the terminal steps are skipped.
    bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        gEchoSaved = saved;
        gEchoOff = 1;
        (void)tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    (void)readLine(line, max);
    if (tty) {
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        gEchoOff = 0;
    }
    (void)fputc('\n', stdout);
    (void)fflush(stdout);
}

// No double quote, or exactly two enclosing the text; at most 64 bytes inside the quotes. A NUL
// would end the text where the login reads it, so it is no credential.
bool credentialValid(const std::string& s)
{
    if (s.find('\0') != std::string::npos) {
        return false;
    }
    CodText t = {const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
    if (!codTextIsValidQuotes(&t)) {
        return false;
    }
    // The enclosing quotes do not count towards the limit: "ab" with its quotes is 4 bytes and
    // counts as 2. The size test keeps a lone quote from being taken for both ends of a pair.
    size_t inner = s.size() >= 2 && s.front() == '"' && s.back() == '"' ? s.size() - 2 : s.size();
    return inner <= kCredentialMax;
}

std::string withoutQuotes(const std::string& s)
{
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// The interrupt watchers cancel through the connection while this thread may close and free it:
// a cancel holds the guard shared, closing and freeing the handles hold it whole.
std::shared_mutex gConnGuard;

// The connection goes before the environment it was allocated from, and the null pointers make a
// second call do nothing. zsqlDisconnect calls this holding gConnGuard. The connect attempts call
// it without the guard, while isConnected is still 0 and zsqlCancelRunning therefore leaves hConn
// alone.
void freeHandles()
{
    if (gExecEnv.hConn != nullptr) {
        (void)qacFreeHandle(QAC_HANDLE_DBC, gExecEnv.hConn);
        gExecEnv.hConn = nullptr;
    }
    if (gExecEnv.hEnv != nullptr) {
        (void)qacFreeHandle(QAC_HANDLE_ENV, gExecEnv.hEnv);
        gExecEnv.hEnv = nullptr;
    }
}

// Used twice per connect: by prepareHandles before the login and by zsqlConnect after it. It stops
// at the first attribute that fails and leaves that error recorded for the caller to print or
// clear.
CodResult setSessionSwitches()
{
    // Local copies of a fixed type, so that the address and the size handed to the library agree
    // whatever type the settings fields have.
    QacUint32 autoCommit = gExecEnv.autoCommit;
    QacUint32 numwidth = gExecEnv.numwidth;
    if (qacSetConnAttr(gExecEnv.hConn, QAC_ATTR_AUTOCOMMIT, &autoCommit, sizeof(autoCommit)) != 0) {
        return -1;
    }
    // The callback's own address is the attribute value here, unlike the numeric switches, which
    // pass the address of a variable.
    if (gExecEnv.serverOutputOn &&
        qacSetConnAttr(gExecEnv.hConn, kAttrServerOutput, reinterpret_cast<QacVoid*>(&zsqlProcessServerOutput),
                       sizeof(QacPointer)) != 0) {
        return -1;
    }
    return qacSetConnAttr(gExecEnv.hConn, kAttrNumwidth, &numwidth, sizeof(numwidth));
}

// Allocates and configures the handles of one attempt; false after printing the error.
bool prepareHandles(ZsqlRoleType role)
{
    if (qacAllocHandle(QAC_HANDLE_ENV, nullptr, &gExecEnv.hEnv) != 0) {
        printServerError();
        return false;
    }
    const CodChar* driver = "ZORSQL";
    QacUint32 charset = 0;
    if (qacSetEnvAttr(gExecEnv.hEnv, QAC_ATTR_CLIENT_DRIVER, const_cast<CodChar*>(driver),
                      static_cast<QacInt32>(strlen(driver))) != 0 ||
        qacGetEnvAttr(gExecEnv.hEnv, QAC_ATTR_CHARSET_CODE, &charset, sizeof(charset), nullptr) != 0 ||
        qacAllocHandle(QAC_HANDLE_DBC, gExecEnv.hEnv, &gExecEnv.hConn) != 0) {
        // Printed before the handles are freed, while the error of the failed call is still the
        // recorded one.
        printServerError();
        freeHandles();
        return false;
    }
    // Kept for later text work: printLastLogin upper-cases the user name by this character set.
    gCmdEnv.charset = charset;
    QacUint32 autotrace = gExecEnv.autoTrace;
    CodUint8 credt = role == ZSQL_ROLE_TYPE_DBA ? 1 : 0;
    bool ok = setSessionSwitches() == 0 &&
              qacSetConnAttr(gExecEnv.hConn, kAttrAutotrace, &autotrace, sizeof(autotrace)) == 0;
    if (ok) {
        qacSetDigestCallback(gExecEnv.hConn, zsqlGetDigestCb);
        // The compatibility vector is sent only when it differs from DEFAULT, compared without
        // regard to case. A failure here or in the switches above drops both handles, so a false
        // return leaves nothing for the caller to free.
        ok = qacSetConnAttr(gExecEnv.hConn, QAC_ATTR_CREDT, &credt, sizeof(credt)) == 0 &&
             (strcasecmp(gExecEnv.compatVector, "DEFAULT") == 0 ||
              qacSetServerCompatVector(gExecEnv.hConn, gExecEnv.compatVector) == 0);
    }
    if (!ok) {
        printServerError();
        freeHandles();
        return false;
    }
    return true;
}

// ---- last-login lines ----

struct LoginRow {
    // Column texts in the order of the select list in printLastLogin. The first is the return
    // code, where "0" means a successful login; count tells how many are filled.
    std::string values[4];
    CodUint32 count = 0;
};

void echoLoginResult(const LoginRow& row, const std::string& v, CodUint32 failures)
{
    (void)row;
    (void)failures;
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, v != "0" ? "\nLast Failed login time: " : "\nLast Successful login time: ");
}

void echoLoginTime(const LoginRow& row, const std::string& v, CodUint32 failures)
{
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "%s ", v.c_str());
    // The failure count is shown only if the last attempt itself failed, since it describes the
    // run of failures ending there.
    if (row.values[0] != "0" && failures != 0) {
        zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "and the last %lu consecutive login attempts failed, ",
                     static_cast<unsigned long>(failures));
    }
}

void echoLoginProgram(const LoginRow& row, const std::string& v, CodUint32 failures)
{
    (void)row;
    (void)failures;
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "Program: %s ", v.c_str());
}

void echoLoginClietMsg(const LoginRow& row, const std::string& v, CodUint32 failures)
{
    (void)row;
    (void)failures;
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "Client message: %s \n", v.c_str());
}

// One signature for all the printers, so that the table can be indexed by column number; most of
// them need only their own value.
typedef void (*EchoLoginFunc)(const LoginRow& row, const std::string& value, CodUint32 failures);

// The printers of the last-login row, in column order.
const EchoLoginFunc gEchoLogin[4] = {echoLoginResult, echoLoginTime, echoLoginProgram, echoLoginClietMsg};

bool runWithUser(const std::string& sql, CodChar* userBuf)
{
    return zsqlPrepareSql(sql.c_str()) == 0 &&
           qacBindParameter(gExecEnv.hStmt, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, userBuf, kUserMax + 1,
                            kUserMax + 1, nullptr) == 0 &&
           qacExecute(gExecEnv.hStmt) == 0;
}

// Consecutive failed attempts before this login, newest first; 0 when it cannot be read.
CodUint32 consecutiveFailures(const std::string& logonTime, CodChar* userBuf)
{
    std::string sql = logonTime.empty()
                          ? "select RETURN_CODE from USER_UNIFIED_AUDIT_TRAIL where ACTION = 'LOGON' order by "
                            "EVENT_TIMESTAMP desc"
                          : "select RETURN_CODE from USER_UNIFIED_AUDIT_TRAIL where ACTION = 'LOGON' and "
                            "EVENT_TIMESTAMP < '" +
                                logonTime + "' order by EVENT_TIMESTAMP desc";
    CodInt32 code = 0;
    // The size test comes first, so an overlong statement is never prepared. The bound variable
    // code is refilled by each qacFetch in the loop below.
    if (sql.size() > kLoginSqlMax || !runWithUser(sql, userBuf) ||
        qacBindColumn(gExecEnv.hStmt, 0, QAC_SQLT_INTEGER, &code, sizeof(code), nullptr) != 0) {
        return 0;
    }
    CodUint32 count = 0;
    for (;;) {
        QacUint32 rows = 0;
        if (qacFetch(gExecEnv.hStmt, &rows) != 0 || rows == 0) {
            break;
        }
        // Counts a run of nonzero codes up to the next zero. Codes 5, 7, 0, 5, newest first, give
        // 1, then 2, then stop at the zero: the result is 2. A failing fetch also ends the loop
        // and keeps the count so far.
        if (count == 0) {
            count = code != 0 ? 1 : 0;
        } else if (code == 0) {
            break;
        } else {
            count++;
        }
    }
    return count;
}

// Purely informative: each failure returns without a message, and zsqlConnect clears whatever
// error is left behind. It runs its queries on the session's statement handle, so that handle must
// already exist.
void printLastLogin(const std::string& typedUser)
{
    CodChar timeBuf[kLogonTimeMax + 1] = {0};
    if (qacGetConnAttr(gExecEnv.hConn, kAttrLogonTime, timeBuf, sizeof(timeBuf), nullptr) != 0) {
        return;
    }
    std::string logonTime(timeBuf);
    // With a logon time the strict comparison keeps only records older than it; without one the
    // newest record is taken.
    std::string sql = logonTime.empty()
                          ? "select RETURN_CODE,EVENT_TIMESTAMP,CLIENT_PROGRAM_NAME,AUTHENTICATION_TYPE from "
                            "USER_UNIFIED_AUDIT_TRAIL where ACTION = 'LOGON' order by EVENT_TIMESTAMP desc limit 1"
                          : "select RETURN_CODE,EVENT_TIMESTAMP,CLIENT_PROGRAM_NAME,AUTHENTICATION_TYPE from "
                            "USER_UNIFIED_AUDIT_TRAIL where ACTION = 'LOGON' and EVENT_TIMESTAMP < '" +
                                logonTime + "' order by EVENT_TIMESTAMP desc limit 1";
    if (sql.size() > kLoginSqlMax) {
        return;
    }
    // The current user: as typed inside double quotes, else upper-cased.
    CodChar userBuf[kUserMax + 1] = {0};
    std::string user = withoutQuotes(typedUser);
    (void)codStrCopy(user.c_str(), userBuf, sizeof(userBuf));
    // Equal sizes mean that no quotes were removed. A typed bob stays 3 bytes and becomes BOB,
    // while "Bob" shrinks from 5 bytes to 3 and keeps its case.
    if (user.size() == typedUser.size()) {
        CodText t = {userBuf, static_cast<CodUint32>(strlen(userBuf)), 0};
        codTextUpper(&t, static_cast<CodUint16>(gCmdEnv.charset));
    }
    QacUint32 rows = 0;
    // The upper bound on columnCount protects values and gEchoLogin, both of which have four
    // entries.
    if (!runWithUser(sql, userBuf) || qacFetch(gExecEnv.hStmt, &rows) != 0 || rows == 0 ||
        gExecEnv.columnCount < 1 || gExecEnv.columnCount > 4) {
        return;
    }
    LoginRow row;
    row.count = gExecEnv.columnCount;
    // The texts are copied out of the column buffers because consecutiveFailures prepares another
    // statement on the same handle.
    for (CodUint32 i = 0; i < row.count; i++) {
        row.values[i] = gExecEnv.desc[i].colValue;
    }
    // The count needs the statement handle again, so it is read before anything is printed.
    CodUint32 failures = row.values[0] != "0" && row.count > 1 ? consecutiveFailures(logonTime, userBuf) : 0;
    for (CodUint32 i = 0; i < row.count; i++) {
        gEchoLogin[i](row, row.values[i], failures);
    }
}

void printConnectBanner()
{
    if (out()->setSilent) {
        return;
    }
    // The attribute yields a pointer to the text, not a copy, hence the size of a pointer as the
    // buffer length.
    const CodChar* banner = nullptr;
    if (qacGetConnAttr(gExecEnv.hConn, kAttrLogonInfo, &banner, sizeof(banner), nullptr) != 0) {
        // A missing banner does not spoil the connection, so its error is dropped and must not
        // surface with a later command.
        codCleanCurError();
        return;
    }
    if (banner != nullptr && banner[0] != '\0') {
        zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "\nConnected to:\n%s\n\n", banner);
    } else {
        zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "Connected.\n");
    }
}

// What an echoed line shows in place of a password.
constexpr const CodChar* kHiddenSecret = "******";

// The words of a line: blanks end a word outside single or double quotes, and so does a ';'.
struct EchoWord {
    // Byte offsets into the line, with end one past the last byte, so end - begin is the length
    // and equal values mean an empty range.
    size_t begin;
    size_t end;
};

std::vector<EchoWord> echoWords(const std::string& s)
{
    std::vector<EchoWord> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (isBlank(s[i]) || s[i] == ';')) {
            i++;
        }
        if (i == s.size()) {
            break;
        }
        size_t b = i;
        // Holds the quote character that is open, or 0. Only the same character closes it, so an
        // apostrophe inside double quotes is plain text. An unclosed quote carries the word to the
        // end of the line.
        char quote = 0;
        for (; i < s.size(); i++) {
            char c = s[i];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (isBlank(c) || c == ';') {
                break;
            }
        }
        words.push_back({b, i});
    }
    return words;
}

bool wordIs(const std::string& s, const EchoWord& w, const CodChar* name)
{
    size_t n = strlen(name);
    // The length is compared first because strncasecmp alone would accept a longer word: CONNECT
    // begins with CONN but is not that word.
    return w.end - w.begin == n && strncasecmp(s.data() + w.begin, name, n) == 0;
}

// The password of a CONNECT line's logon word, as zsqlParseLogon splits it; none: begin == end.
EchoWord connectPassword(const std::string& s, const EchoWord& logon)
{
    std::string word = s.substr(logon.begin, logon.end - logon.begin);
    size_t at = findOutsideQuotes(word, 0, isAt);
    size_t credEnd = at == std::string::npos ? word.size() : at;
    // Searching only before the '@' keeps a slash in the address from being taken for the
    // password's. In "connect scott/tiger@h" the word starts at 8, the slash is at 5 and the '@'
    // at 11 within it, which gives the range 14 to 19.
    size_t slash = findOutsideQuotes(word.substr(0, credEnd), 0, isSlash);
    if (slash == std::string::npos) {
        return {0, 0};
    }
    return {logon.begin + slash + 1, logon.begin + credEnd};
}

// The values of UKEY_PIN parameters in a CONNECT line's logon word: the USB key's PIN is as
// secret as the password. Split as the client library splits a connect string.
void connectPins(const std::string& s, const EchoWord& logon, std::vector<EchoWord>& secrets)
{
    std::string word = s.substr(logon.begin, logon.end - logon.begin);
    size_t at = findOutsideQuotes(word, 0, isAt);
    size_t question = at == std::string::npos ? std::string::npos : word.find('?', at + 1);
    // pos stands on the '?' or '&' before a parameter. For u/p@h?a=1&ukey_pin=22 the first pass
    // looks at 6 to 9 and finds the name a; the second starts at 10, finds '=' at 18 and records
    // 19 to 21 within the word.
    for (size_t pos = question; pos != std::string::npos && pos < word.size();) {
        pos++;
        // The last parameter has no '&' after it; min then turns npos into the word's end.
        size_t end = std::min(word.find('&', pos), word.size());
        size_t eq = word.find('=', pos);
        // eq < end rejects both a missing '=' and one that belongs to a later parameter.
        if (eq < end && strcasecmp(trimmed(word.substr(pos, eq - pos)).c_str(), "UKEY_PIN") == 0) {
            secrets.push_back({logon.begin + eq + 1, logon.begin + end});
        }
        pos = end;
    }
}

// The secrets of a CONNECT line, in the order of the text; none when the line is no CONNECT.
std::vector<EchoWord> connectSecrets(const std::string& s, const std::vector<EchoWord>& words)
{
    std::vector<EchoWord> secrets;
    if (words.size() >= 2 && (wordIs(s, words[0], "CONN") || wordIs(s, words[0], "CONNECT"))) {
        // May add an empty range when there is no password, so callers test end > begin. The
        // password lies before the '@' and the PINs after it, which keeps the list in ascending
        // order as zsqlHideSecrets needs.
        secrets.push_back(connectPassword(s, words[1]));
        connectPins(s, words[1], secrets);
    }
    return secrets;
}

}  // namespace

// Splits user[/password][@address] [AS role]: the first word ends at a blank outside quotes, the
// address is cut off at the '@', then the role is read, and last the credentials are split. Quotes
// stay on the user and password. On false the message is already printed and logon may be partly
// filled, so it must not be used.
bool zsqlParseLogon(std::string text, ZsqlLogon& logon)
{
    if (!text.empty() && text.back() == ';') {
        text.pop_back();
    }
    text = trimmed(text);
    size_t end = findOutsideQuotes(text, 0, isBlank);
    std::string word = text.substr(0, end);
    if (word.empty()) {
        zsqlError(ZSQLE_CONNECTION_ERROR, "logon text expected");
        return false;
    }
    std::string cred = word;
    size_t at = findOutsideQuotes(word, 0, isAt);
    if (at != std::string::npos) {
        cred = word.substr(0, at);
        logon.url = word.substr(at + 1);
        if (cred.empty()) {
            zsqlError(ZSQLE_CONNECTION_ERROR, "invalid option");
            logon.url.clear();
        }
    }
    if (logon.url.size() > kUrlMax) {
        // A cut address would reach another server: refused whole.
        zsqlError(ZSQLE_CONNECTION_ERROR, "invalid option");
        return false;
    }
    std::string rest = end == std::string::npos ? std::string() : trimmed(text.substr(end));
    if (!rest.empty()) {
        size_t asEnd = findOutsideQuotes(rest, 0, isBlank);
        if (strcasecmp(rest.substr(0, asEnd).c_str(), "AS") != 0) {
            zsqlError(ZSQLE_CONNECTION_ERROR, "AS expected");
            return false;
        }
        // rest is shortened as each word is consumed; whatever remains after the role is refused
        // as unexpected text.
        rest = asEnd == std::string::npos ? std::string() : trimmed(rest.substr(asEnd));
        size_t roleEnd = findOutsideQuotes(rest, 0, isBlank);
        std::string roleWord = rest.substr(0, roleEnd);
        if (strcasecmp(roleWord.c_str(), "SYSDBA") == 0) {
            logon.role = ZSQL_ROLE_TYPE_DBA;
        } else if (strcasecmp(roleWord.c_str(), "SYSOPER") == 0) {
            logon.role = ZSQL_ROLE_TYPE_OPER;
        } else if (strcasecmp(roleWord.c_str(), "SYSBACKUP") == 0) {
            logon.role = ZSQL_ROLE_TYPE_BACKUP;
        } else {
            zsqlError(ZSQLE_CONNECTION_ERROR, "%s expected", kRoleOptions);
            return false;
        }
        rest = roleEnd == std::string::npos ? std::string() : trimmed(rest.substr(roleEnd));
        if (!rest.empty()) {
            zsqlError(ZSQLE_CONNECTION_ERROR, "unexpected text '%s' occurs", rest.c_str());
            return false;
        }
    }
    // The first slash outside quotes separates the two, and later ones belong to the password:
    // a/b/c gives user a and password b/c. Without a slash the password is left as it was, which
    // lets zsqlConnect ask for it.
    size_t slash = findOutsideQuotes(cred, 0, isSlash);
    logon.user = cred.substr(0, slash);
    if (slash != std::string::npos) {
        logon.password = cred.substr(slash + 1);
    }
    return true;
}

// Gives the offset of the first secret that is not empty. That is a UKEY_PIN value when the logon
// word has no password, and -1 means that the line holds neither.
long zsqlConnectPasswordAt(const std::string& line)
{
    for (const EchoWord& secret : connectSecrets(line, echoWords(line))) {
        if (secret.end > secret.begin) {
            return static_cast<long>(secret.begin);
        }
    }
    return -1;
}

// Returns a copy for display and leaves the line itself untouched. It gathers the ranges of
// CONNECT secrets first, then those after the key words, and replaces them all at the end.
std::string zsqlHideSecrets(const std::string& line)
{
    std::vector<EchoWord> words = echoWords(line);
    std::vector<EchoWord> secrets = connectSecrets(line, words);
    // IDENTIFIED BY [VALUES] sets a password or its verifier; a backup names its key after
    // IDENTIFIED alone and a restore after DECRYPTION, as on the -c command line.
    bool backup = !words.empty() && wordIs(line, words[0], "BACKUP");
    bool restore = !words.empty() && wordIs(line, words[0], "RESTORE");
    for (size_t i = 0; i < words.size(); i++) {
        bool identified = wordIs(line, words[i], "IDENTIFIED");
        if (!identified && !(restore && wordIs(line, words[i], "DECRYPTION"))) {
            continue;
        }
        size_t k = i + 1;
        bool by = k < words.size() && wordIs(line, words[k], "BY");
        k += by ? 1 : 0;
        // IDENTIFIED without BY introduces a secret only on a BACKUP line; elsewhere the next word
        // is left visible.
        if (identified && !by && !backup) {
            continue;
        }
        // VALUES is skipped only if another word follows. "identified by values x" hides x, while
        // in "identified by values" the word values is itself taken as the secret.
        k += k + 1 < words.size() && wordIs(line, words[k], "VALUES") ? 1 : 0;
        if (k < words.size()) {
            secrets.push_back(words[k]);
            // Resumes after the hidden word, so a password that happens to read IDENTIFIED does
            // not start another match.
            i = k;
        }
    }
    std::string out = line;
    // Replaced from the last to the first, because the mask may differ in length from the secret:
    // hiding the 5 bytes of tiger makes the text one byte longer and would shift the offsets of
    // what follows. The mask's fixed length also hides how long the secret was.
    for (size_t j = secrets.size(); j-- > 0;) {
        if (secrets[j].end > secrets[j].begin) {
            out.replace(secrets[j].begin, secrets[j].end - secrets[j].begin, kHiddenSecret);
        }
    }
    return out;
}

QacResult zsqlProcessServerOutput(QacHandle hConn, const QacChar* message)
{
    (void)hConn;
    if ((out()->oFlag & ZSQL_PRINT_SRVOUT) != 0 && message != nullptr) {
        // One line each: a line that arrives without its newline gets one.
        size_t n = strlen(message);
        // The test n > 0 keeps an empty message from reading before its start; such a message
        // prints as an empty line.
        zsqlPrintf(out(), n > 0 && message[n - 1] == '\n' ? "%s" : "%s\n", message);
    }
    return 0;
}

// Registered by prepareHandles. It first shows the error that made the library ask, then reads the
// new password twice and writes it, without quotes, into digest. On refusal it raises an error and
// returns -1, leaving the printing to whoever handles the failed call.
QacResult zsqlGetDigestCb(QacChar* digest, QacUint16 len)
{
    printServerError();
    std::string first;
    std::string second;
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "please input new password: ");
    readSecret(first, kDigestBuf - 1);
    first = trimmed(first);
    zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "retype new password: ");
    readSecret(second, kDigestBuf - 1);
    second = trimmed(second);
    if (first.empty() || second.empty() || !credentialValid(first) || !credentialValid(second)) {
        COD_RAISE(ERR_QAC_PASSWORD_INVALID, "invalid password");
        return -1;
    }
    // Compared as typed, before the quotes are removed, so "ab" in quotes and a bare ab count as
    // different.
    if (first != second) {
        COD_RAISE(ERR_QAC_PASSWORD_NOT_MATCH, "new passwords do not match");
        return -1;
    }
    std::string pw = withoutQuotes(first);
    // The copy is bounded by the smaller of the caller's length and 128. A zero length is refused
    // before digest is touched, and a failed copy is reported as an invalid password.
    CodUint32 cap = len < kDigestBuf ? len : kDigestBuf;
    if (cap == 0 || codStrCopy(pw.c_str(), digest, cap) != 0) {
        COD_RAISE(ERR_QAC_PASSWORD_INVALID, "invalid password");
        return -1;
    }
    return 0;
}

// Called from a signal handler, so it does no more than test the flag and call tcsetattr, which
// POSIX allows there.
void zsqlRestoreTerminal(void)
{
    if (gEchoOff != 0) {
        (void)tcsetattr(STDIN_FILENO, TCSANOW, &gEchoSaved);
    }
}

void zsqlCancelRunning(void)
{
    // While this shared hold lasts, zsqlDisconnect cannot free hConn between the isConnected test
    // and the cancel.
    std::shared_lock<std::shared_mutex> hold(gConnGuard);
    if (__atomic_load_n(&gCmdEnv.isExecuting, __ATOMIC_ACQUIRE) && gExecEnv.isConnected) {
        if (qacCancel(gExecEnv.hConn) != 0) {
            // A failed cancel is ignored; its error is cleared so that it does not linger in the
            // watcher.
            codCleanError();
        }
    }
}

// Takes gConnGuard exclusively, so the caller must not hold it already: the mutex is not
// recursive. The statement is freed first, then the session is closed, then its handles go. With
// nothing open the call has no effect, which lets zsqlConnect run it unconditionally.
void zsqlDisconnect(void)
{
    std::unique_lock<std::shared_mutex> hold(gConnGuard);
    if (gExecEnv.hStmt != nullptr) {
        (void)qacFreeHandle(QAC_HANDLE_STMT, gExecEnv.hStmt);
        gExecEnv.hStmt = nullptr;
    }
    if (gExecEnv.isConnected) {
        qacDisconnect(gExecEnv.hConn);
    }
    gExecEnv.isConnected = 0;
    freeHandles();
}

// Parses the logon text, drops the old session, then loops until a login succeeds or the attempts
// run out. retry is the total number of tries, not of repeats. execImmediate suppresses the
// last-login lines and the banner.
void zsqlConnect(const CodText* args, CodBool execImmediate, CodUint32 retry)
{
    std::string text = args != nullptr && args->str != nullptr ? std::string(args->str, args->len) : std::string();
    // An empty text is quietly accepted when no login is wanted or one exists already; otherwise
    // it goes on to zsqlParseLogon, which refuses it with a message.
    if (text.empty() && (gCmdEnv.nolog || gExecEnv.isConnected)) {
        return;
    }
    // A new statement run starts from a clean trace state; the switches themselves survive.
    gExecEnv.autoTraceLast = 0;
    gExecEnv.autoTraceExecStat = 0;
    gExecEnv.autoTraceNotShowRes = 0;
    gExecEnv.autoTraceExecExpl = 0;
    gExecEnv.autoTraceTotalRows = 0;
    ZsqlLogon logon;
    // Parsed before the disconnect, so a mistyped logon text leaves the current session in place.
    if (!zsqlParseLogon(text, logon)) {
        return;
    }
    zsqlDisconnect();

    std::string user = logon.user;
    std::string password = logon.password;
    bool retryable = true;
    // Each continue below uses up an attempt, including those for an empty or malformed credential
    // that never reached the server.
    for (CodUint32 attempts = 0;; attempts++) {
        if (attempts > 0) {
            zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "\n\n");
        }
        // With retry 3 the tries run at attempts 0, 1 and 2, and the next pass reports 3 attempts.
        // A failure that is not retryable on the first try ends at the second pass, reporting 1.
        if (retry == 0 || attempts >= retry || !retryable) {
            zsqlError(ZSQLE_CONNECTION_ERROR, "unable to CONNECT to Server after %u attempts", attempts);
            gCmdEnv.isClosed = COD_TRUE;
            return;
        }
        // The first pass asks only for the missing half of a logon; later passes ask for both
        // again. A bare "/" leaves both empty, so nothing is asked and the empty pair goes to the
        // library as it stands.
        bool askUser = attempts > 0 || (user.empty() && !password.empty());
        bool askPassword = attempts > 0 || (!user.empty() && password.empty());
        if (askUser) {
            if (!out()->setSilent) {
                zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "please input user name: ");
            }
            // Leaves at once at the end of input, since another pass would only meet the same end.
            if (!readLine(user, kUserMax)) {
                return;
            }
            user = trimmed(user);
            if (user.empty()) {
                zsqlError(ZSQLE_CONNECTION_ERROR, "invalid username/password; logon denied");
                continue;
            }
        }
        if (askPassword) {
            if (!out()->setSilent) {
                zsqlPrintfIf(out(), ZSQL_PRINT_MSG, "please input password: ");
            }
            readSecret(password, kPasswordMax);
            password = trimmed(password);
            // readSecret also gives an empty text at the end of input, so that case is handled
            // here as well.
            if (password.empty()) {
                zsqlError(ZSQLE_NULL_PASSWD, "null password given; logon denied");
                user.clear();
                continue;
            }
        }
        // The pair is checked unless both are empty, which is the logon without credentials.
        if ((!user.empty() || !password.empty()) && (!credentialValid(user) || !credentialValid(password))) {
            zsqlError(ZSQLE_CONNECTION_ERROR, "invalid username/password; logon denied");
            user.clear();
            password.clear();
            continue;
        }
        // Only the password loses its quotes; the user name goes to the library with them, and
        // printLastLogin later relies on them.
        std::string plain = withoutQuotes(password);
        retryable = true;
        if (!prepareHandles(logon.role)) {
            continue;
        }
        // The narrowing casts cannot overflow: zsqlParseLogon limits the address to 255 bytes, and
        // credentialValid limits a name or password to 64 plus its quotes.
        if (qacConnect(gExecEnv.hConn, logon.url.c_str(), static_cast<CodInt16>(logon.url.size()), user.c_str(),
                       static_cast<CodInt16>(user.size()), plain.c_str(), static_cast<CodInt16>(plain.size())) != 0) {
            QacInt32 code = 0;
            // The code is fetched before printing and freeing, while the login's error is still
            // recorded. Only a denied login is worth asking again; with another error, new
            // credentials would not help, so the next pass gives up.
            qacGetLastError(&code, nullptr, nullptr, nullptr);
            retryable = code == ERR_OXK_USER_LOGIN_DENIED;
            printServerError();
            gCmdEnv.whenError.sqlRet = -1;
            freeHandles();
            user.clear();
            password.clear();
            continue;
        }
        if (qacAllocHandle(QAC_HANDLE_STMT, gExecEnv.hConn, &gExecEnv.hStmt) != 0) {
            printServerError();
            qacDisconnect(gExecEnv.hConn);
            freeHandles();
            continue;
        }
        {
            // Set last and under the guard: zsqlCancelRunning takes this flag as its sign that
            // hConn may be used.
            std::unique_lock<std::shared_mutex> hold(gConnGuard);
            gExecEnv.isConnected = 1;
        }
        gExecEnv.serverType = SVR_NONE;
        // Sent again now that the session exists. A failure is not a reason to give up a working
        // login, so its error is cleared.
        if (setSessionSwitches() != 0) {
            codCleanCurError();
        }
        gCmdEnv.whenError.sqlRet = 0;
        break;
    }
    if (execImmediate) {
        return;
    }
    if (gCmdEnv.lastlogininfo) {
        // Takes the name as typed, quotes included, because they decide whether it is upper-cased.
        printLastLogin(user);
        codCleanError();
    }
    printConnectBanner();
}
