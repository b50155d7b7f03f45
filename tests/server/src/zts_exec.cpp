/*
 * zts_exec.cpp
 *    Prepare, execute with parameter rows, direct execute, fetch, free, commit and rollback of the
 *    substitute server, each on the link's own SQLite connection.
 */
#include <sqlite3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_defs.h"
#include "zts_audit.h"
#include "zts_dstb.h"
#include "zts_catalog.h"
#include "zts_convert.h"
#include "zts_ddl.h"
#include "zts_params.h"
#include "zts_replay.h"
#include "zts_session.h"

namespace zts {
namespace {

// The numbers put into error answers. sqliteError maps SQLite's failures to them, and the methods
// below set them directly for what they refuse themselves. Clients receive the numbers, so
// changing one changes what a client sees.
constexpr uint32_t kErrProtocol = 410;
constexpr uint32_t kErrCancel = 2094;
constexpr uint32_t kErrObjectNotFound = 2012;
constexpr uint32_t kErrObjectExists = 2013;
constexpr uint32_t kErrLockTimeout = 2024;
constexpr uint32_t kErrDuplicatedKey = 2030;
constexpr uint32_t kErrFkParentNotFound = 2033;
constexpr uint32_t kErrFkChildFound = 2034;
constexpr uint32_t kErrCheckViolated = 2254;
constexpr uint32_t kErrValueTooBig = 2281;
constexpr uint32_t kErrNumericTooLarge = 13;
constexpr uint32_t kErrNumericTooSmall = 24;
// The longest date-time format a session keeps: what a client's reload of the session holds.
constexpr size_t kMaxSessionFormat = 64;
constexpr uint32_t kErrNullValue = 4006;
constexpr uint32_t kErrInvalidDateString = 4275;
constexpr uint32_t kErrDivisionByZero = 11;
constexpr uint32_t kErrDateOverflow = 507;
constexpr uint32_t kErrNoOperatorMethod = 7;
constexpr uint32_t kErrInvalidNumber = 209;
constexpr uint32_t kErrPrecision = 25;
constexpr uint32_t kErrColumnNotFound = 2081;
constexpr uint32_t kErrUnexpectedWord = 4209;
constexpr uint32_t kErrInvalidStmt = 4440;
constexpr uint32_t kErrDataType = 4401;
// Means no statement id. A prepare or direct execute that carries it asks for a new id, and
// newStmtId returns it when none is free, so it is not handed out as an id itself.
constexpr uint16_t kNoStmt = 0xFFFF;

// Cuts blanks, tabs and line ends from both ends. A text of nothing else has no first character to
// keep and gives an empty string.
std::string trim(std::string s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Works byte by byte, so the result is as long as the input and an offset found in the upper-case
// copy holds in the original. runBlock and sqliteError cut and point into the original text that
// way.
std::string upperOf(std::string s)
{
    for (char& c : s) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// Whether a table's column was named in quotes with lower-case letters, which its heading keeps;
// the dictionary holds every column with its name's case as created.
bool quotedColumn(sqlite3* db, const char* table, const char* column)
{
    // A name without lower-case letters is settled here and costs no query.
    bool lower = false;
    for (const char* c = column; *c != '\0' && !lower; c++) {
        lower = std::islower(static_cast<unsigned char>(*c)) != 0;
    }
    if (!lower) {
        return false;
    }
    sqlite3_stmt* st = nullptr;
    bool found = sqlite3_prepare_v2(db, "SELECT 1 FROM zts_cat_tab_cols WHERE TABLE_NAME = ? AND COLUMN_NAME = ?", -1,
                                    &st, nullptr) == SQLITE_OK &&
                 sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC) == SQLITE_OK &&
                 sqlite3_bind_text(st, 2, column, -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

int authorize(void*, int action, const char* arg1, const char*, const char*, const char*)
{
    // The data folder holds only the server's own files, and settings stay the server's.
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
        return SQLITE_DENY;
    case SQLITE_PRAGMA:
        // A column added with a check has the existing rows checked, ALL_TAB_COLS lists the
        // columns of each table and a dropped table's references are looked up: these read and
        // change nothing. A constraint added to a table changes its definition (zts_ddl.cpp).
        if (arg1 != nullptr && (strcmp(arg1, "writable_schema") == 0 || strcmp(arg1, "schema_version") == 0)) {
            return ddlAddingConstraint() ? SQLITE_OK : SQLITE_DENY;
        }
        return arg1 != nullptr && (strcmp(arg1, "quick_check") == 0 || strcmp(arg1, "table_xinfo") == 0 ||
                                   strcmp(arg1, "foreign_key_list") == 0 || strcmp(arg1, "foreign_key_check") == 0)
                   ? SQLITE_OK
                   : SQLITE_DENY;
    default:
        return SQLITE_OK;
    }
}

// With two arguments the first is the code and the second the message; with one, it is the message
// and the code is 0. The last argument is thus the message in both forms.
void fnWarning(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    Session* s = static_cast<Session*>(sqlite3_user_data(ctx));
    uint32_t code = argc > 1 ? uint32_t(sqlite3_value_int64(argv[0])) : 0;
    const unsigned char* msg = sqlite3_value_text(argv[argc - 1]);
    s->setWarning(code, msg ? reinterpret_cast<const char*>(msg) : "");
    sqlite3_result_null(ctx);
}

// Adds the line to the session's output and returns NULL. A null text becomes an empty line.
void fnPutLine(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    Session* s = static_cast<Session*>(sqlite3_user_data(ctx));
    const unsigned char* text = sqlite3_value_text(argv[0]);
    s->addOutput(text ? reinterpret_cast<const char*>(text) : "");
    sqlite3_result_null(ctx);
}

// The number of sessions logged in, for tests of what a client leaves open.
void fnSessionCount(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int64(ctx, int64_t(static_cast<Server*>(sqlite3_user_data(ctx))->sessionCount()));
}

// The user data here is the Server, not the Session as in fnSleep, so the number is the same for
// whichever session asks.
void fnRowsDecoded(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int64(ctx, int64_t(static_cast<Server*>(sqlite3_user_data(ctx))->rowsDecoded()));
}

// The sum's 64 bits, read back as signed by the database.
void fnRowsChecksum(sqlite3_context* ctx, int, sqlite3_value**)
{
    sqlite3_result_int64(ctx, int64_t(static_cast<Server*>(sqlite3_user_data(ctx))->rowsChecksum()));
}

// Sleeps for the given milliseconds unless the request is cancelled first.
void fnSleep(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    Session* s = static_cast<Session*>(sqlite3_user_data(ctx));
    int64_t ms = s->boundedWork() ? 0 : sqlite3_value_int64(argv[0]);
    // Waits in slices of 10 ms so that a cancel is noticed within about one slice. A request for
    // 25 ms takes three slices, while the result is still the 25 asked for. With bounded work ms
    // is 0 and the loop is not entered.
    for (int64_t waited = 0; waited < ms; waited += 10) {
        if (s->cancelled()) {
            // A plain error ends only the statement; an interrupt of a write would end the
            // transaction around it too.
            sqlite3_result_error(ctx, "user requested cancel of current operation", -1);
            return;
        }
        usleep(10000);
    }
    sqlite3_result_int64(ctx, ms);
}

// Bounded work: a request that runs past the step limit is interrupted.
int stopWork(void*) { return 1; }

// Digits count as name characters, so ":1" is read as a marker just as ":name" is, and '$' and '#'
// stay inside a word.
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// Markers of a block (":name", ":1", "?") become SQLite's "?N", N counting markers from 1 in the
// order they stand; names receives each marker's name ("" for "?").
std::string numberMarkers(const std::string& text, std::vector<std::string>* names)
{
    // A repeated name gets a number of its own: ":a + ? + :a" becomes "?1 + ?2 + ?3", with the
    // names "a", "" and "a".
    std::string out;
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            // Texts and names in quotes are copied whole, so a colon or question mark inside is no
            // marker. A doubled quote reads as two quoted pieces side by side, which copies the
            // same bytes; an unclosed one runs to the end.
            size_t end = text.find(c, i + 1);
            end = end == std::string::npos ? text.size() : end + 1;
            out.append(text, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            size_t end = text.find('\n', i);
            end = end == std::string::npos ? text.size() : end;
            out.append(text, i, end - i);
            i = end;
        } else if (c == ':' && i + 1 < text.size() && isNameChar(text[i + 1]) && (i == 0 || text[i - 1] != ':')) {
            // An assignment's ":=" does not come here, because '=' is no name character; runBlock
            // later looks for it in the numbered text. The second colon of "::" is kept out by the
            // look at the character before it.
            size_t end = i + 1;
            while (end < text.size() && isNameChar(text[end])) {
                end++;
            }
            if (names != nullptr) {
                names->push_back(text.substr(i + 1, end - i - 1));
            }
            out += "?" + std::to_string(++n);
            i = end;
        } else if (c == '?') {
            if (names != nullptr) {
                names->push_back("");
            }
            out += "?" + std::to_string(++n);
            i++;
        } else {
            out.push_back(c);
            i++;
        }
    }
    return out;
}

// Binds the "?N" markers of st from parameter row 0 of ps (out-only parameters as NULL).
bool bindNumbered(sqlite3_stmt* st, const ParamSet* ps, bool big, std::string& err)
{
    // The count is the largest marker number, not the number of markers. A block's piece that
    // holds only ?3 has a count of 3 and no name for 1 and 2, which the loop skips.
    int count = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= count; i++) {
        const char* name = sqlite3_bind_parameter_name(st, i);
        if (name == nullptr || name[0] != '?') {
            continue;
        }
        size_t pos = size_t(atoi(name + 1));
        // A marker with no value in row 0 stays unbound, and SQLite reads an unbound marker as
        // NULL.
        if (ps == nullptr || ps->rows.empty() || pos == 0 || pos > ps->rows[0].size()) {
            continue;
        }
        const auto& v = ps->rows[0][pos - 1];
        bool isNull = v.first || ps->directions[pos - 1] == 2;
        if (!bindValue(st, i, ps->types[pos - 1], isNull, v.second, big, err)) {
            return false;
        }
    }
    return true;
}

// Whether an INSERT writes exactly one row for each parameter row: its only top-level VALUES is
// followed by one bracketed tuple and nothing else but blanks, comments and a semicolon.
bool insertsOneRow(const std::string& text)
{
    // Texts and names in quotes become blanks, comments too: what is left is the statement's shape.
    std::string shape(text.size(), ' ');
    // shape has the length of text, and what is skipped leaves blanks, so words on either side of
    // a comment do not run together. An unclosed quote or block comment gives false.
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        size_t end = i + 1;
        if (c == '\'' || c == '"') {
            end = text.find(c, i + 1);
            if (end == std::string::npos) {
                return false;
            }
            end++;
        } else if (text.compare(i, 2, "--") == 0) {
            // Without a line end find() returns npos, the largest size, and min() turns that into
            // the end of the text.
            end = std::min(text.find('\n', i), text.size());
        } else if (text.compare(i, 2, "/*") == 0) {
            end = text.find("*/", i + 2);
            if (end == std::string::npos) {
                return false;
            }
            end += 2;
        } else {
            shape[i] = c;
        }
        i = end;
    }
    // Looks for the word VALUES outside brackets. An INSERT from a SELECT has none and gives
    // false, and so does a second VALUES at that level or brackets that do not pair up.
    size_t tupleAt = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < shape.size();) {
        char c = shape[i];
        if (!isNameChar(c)) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            if (depth < 0) {
                return false;
            }
            i++;
            continue;
        }
        size_t end = i;
        while (end < shape.size() && isNameChar(shape[end])) {
            end++;
        }
        if (depth == 0 && end - i == 6 && strncasecmp(shape.c_str() + i, "VALUES", 6) == 0) {
            if (tupleAt != std::string::npos) {
                return false;
            }
            tupleAt = end;
        }
        i = end;
    }
    if (tupleAt == std::string::npos || depth != 0) {
        return false;
    }
    size_t open = shape.find_first_not_of(" \t\r\n", tupleAt);
    if (open == std::string::npos || shape[open] != '(') {
        return false;
    }
    size_t close = open;
    // Walks to the bracket that closes the tuple: for "(f(?), ?)" depth goes 1, 2, 1, 0. A tuple
    // after it, as in "VALUES (?), (?)", leaves a comma for the last test, which then gives false.
    for (depth = 0; close < shape.size(); close++) {
        depth += shape[close] == '(' ? 1 : shape[close] == ')' ? -1 : 0;
        if (depth == 0) {
            break;
        }
    }
    return shape.find_first_not_of(" \t\r\n;", close + 1) == std::string::npos;
}

// Words, quoted names whole and single punctuation of a statement; false for a text in quotes or
// a comment, which a plain INSERT of markers has none of.
bool plainTokens(const std::string& t, std::vector<std::string>& out)
{
    for (size_t i = 0; i < t.size();) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (isspace(c)) {
            i++;
        } else if (c == '"') {
            // A quoted name stays one token with its quotes, so insertTargets can put it into a
            // query unchanged. The name "a""b" ends at its last quote; a name that is not closed
            // makes the whole answer false.
            size_t end = i + 1;
            while (end < t.size() && !(t[end] == '"' && (end + 1 >= t.size() || t[end + 1] != '"'))) {
                end += t[end] == '"' ? 2 : 1;  // a doubled quote stays inside the name
            }
            if (end >= t.size()) {
                return false;
            }
            out.push_back(t.substr(i, end + 1 - i));
            i = end + 1;
        } else if (isNameChar(char(c))) {
            size_t end = i;
            while (end < t.size() && isNameChar(t[end])) {
                end++;
            }
            out.push_back(t.substr(i, end - i));
            i = end;
        } else if (c == '\'' || t.compare(i, 2, "--") == 0 || t.compare(i, 2, "/*") == 0) {
            return false;
        } else {
            out.push_back(std::string(1, char(c)));
            i++;
        }
    }
    return true;
}

bool sameWord(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// For INSERT INTO table [(columns)] VALUES (items): the query of the named columns (all of them
// without a list) and, per parameter marker, the index of the column it alone fills, or -1.
bool insertTargets(const std::string& text, std::string& query, std::vector<int>& columnOf)
{
    // "INSERT INTO t (a, b, c) VALUES (?, f(?), ?)" gives the query "SELECT a, b, c FROM t" and
    // the indexes 0, -1, 2. The second marker stands inside a call, so its value is not what the
    // column receives.
    std::vector<std::string> tk;
    if (!plainTokens(text, tk) || tk.size() < 4 || !sameWord(tk[0], "INSERT") || !sameWord(tk[1], "INTO")) {
        return false;
    }
    size_t i = 2;
    std::string table;
    // A qualified name arrives as separate tokens and is joined again: "s", "." and "t" become
    // "s.t".
    for (; i < tk.size() && tk[i] != "(" && !sameWord(tk[i], "VALUES"); i++) {
        table += tk[i];
    }
    std::string columns;
    if (i < tk.size() && tk[i] == "(") {
        for (i++; i < tk.size() && tk[i] != ")"; i++) {
            columns += tk[i] == "," ? ", " : tk[i];
        }
        i++;
    }
    if (table.empty() || i + 1 >= tk.size() || !sameWord(tk[i], "VALUES") || tk[i + 1] != "(") {
        return false;
    }
    query = "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " + table;
    int depth = 0;
    int item = 0;
    // The tuple's opening bracket is stepped over, so depth 0 means directly inside the tuple, and
    // the bracket that closes it takes depth to -1 and ends the loop.
    size_t itemStart = i + 2;
    for (i += 2; i < tk.size() && depth >= 0; i++) {
        const std::string& w = tk[i];
        if (w == "?") {
            bool alone = depth == 0 && i == itemStart && i + 1 < tk.size() && (tk[i + 1] == "," || tk[i + 1] == ")");
            columnOf.push_back(alone ? item : -1);
        } else if (w == "(") {
            depth++;
        } else if (w == ")") {
            depth--;
        } else if (w == "," && depth == 0) {
            item++;
            itemStart = i + 1;
        }
    }
    return true;
}

// Characters of UTF-8 text: every byte but the continuation bytes.
size_t utf8Chars(const std::string& s)
{
    size_t n = 0;
    for (unsigned char c : s) {
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

}  // namespace

bool Session::openDatabase()
{
    if (db_ != nullptr) {
        return true;
    }
    // Without the create flag a missing file is an error and not a new empty database. NOMUTEX
    // leaves out SQLite's own locking, so one thread at a time may work with the connection.
    if (sqlite3_open_v2(srv_.dbPath(node_).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        logLine("link %llu: cannot open the database: %s", (unsigned long long)link_.id(), sqlite3_errmsg(db_));
        return false;
    }
    // SQLite's wait for another connection's lock gets the same limit as the wait in
    // takeWriteTurn; sqliteError reports its expiry as a lock timeout too.
    sqlite3_busy_timeout(db_, int(srv_.settings().lockTimeoutMs));
    // A commit waits for no disk flush: the write turn is held only as long as the work itself.
    // The log still keeps the database whole should the process die; only a power cut could lose
    // the last commits of a test server.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    std::string sysErr;
    // Before the authorizer, which keeps pragmas and attachments from the users' statements.
    if (sqlite3_exec(db_, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK ||
        !attachAuditStore(db_, srv_.auditPath()) || !attachSysDictionary(db_, srv_.sysPath(node_), false, sysErr)) {
        logLine("link %llu: cannot set up the session's database: %s", (unsigned long long)link_.id(),
                sqlite3_errmsg(db_));
        return false;
    }
    // Set after the attachments above, which stay in place; a further ATTACH on this connection
    // then fails.
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    registerSqlFunctions(db_);
    // SQLite picks a function by name and number of arguments, so the two forms are registered
    // separately with the same callback.
    sqlite3_create_function(db_, "raise_warning", 1, SQLITE_UTF8, this, fnWarning, nullptr, nullptr);
    sqlite3_create_function(db_, "raise_warning", 2, SQLITE_UTF8, this, fnWarning, nullptr, nullptr);
    sqlite3_create_function(db_, "put_line", 1, SQLITE_UTF8, this, fnPutLine, nullptr, nullptr);
    sqlite3_create_function(db_, "zts_sleep", 1, SQLITE_UTF8, this, fnSleep, nullptr, nullptr);
    sqlite3_create_function(db_, "zts_session_count", 0, SQLITE_UTF8, &srv_, fnSessionCount, nullptr, nullptr);
    sqlite3_create_function(db_, "zts_rows_decoded", 0, SQLITE_UTF8, &srv_, fnRowsDecoded, nullptr, nullptr);
    sqlite3_create_function(db_, "zts_rows_checksum", 0, SQLITE_UTF8, &srv_, fnRowsChecksum, nullptr, nullptr);
    sqlite3_set_authorizer(db_, authorize, nullptr);
    // No value longer than a packet can carry is of use; this also bounds what one request holds.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, 64 << 20);
    if (srv_.settings().maxSteps > 0) {
        // stopWork returns 1 on its first call, so a statement is interrupted after about maxSteps
        // steps of SQLite's machine, and sqliteError reports that as a cancel. The cap of 2^30
        // keeps the setting within int.
        sqlite3_progress_handler(db_, int(std::min<uint64_t>(srv_.settings().maxSteps, 1u << 30)), stopWork, this);
    }
    return true;
}

// Gets the node's write turn for this link, or fills e. A link that already holds it returns at
// once, so the later writes of one transaction do not queue again.
bool Session::takeWriteTurn(SqlError& e)
{
    if (writeTurn_) {
        return true;
    }
    writeTurn_ = srv_.writeTurns(node_).take(link_.id(), srv_.settings().lockTimeoutMs,
                                             [this] { return cancelled_.load(); });
    if (!writeTurn_) {
        // take() gives no reason for failing; cancelled_ tells a cancelled wait from one that ran
        // out of time.
        e = cancelled_ ? SqlError{kErrCancel, "user requested cancel of current operation", 0, 0}
                       : SqlError{kErrLockTimeout, "lock timeout", 0, 0};
    }
    return writeTurn_;
}

// Gives the turn back only when no transaction is open: uncommitted work keeps other writers
// waiting until its commit or rollback. Calling it without the turn does nothing.
void Session::leaveWriteTurn()
{
    if (writeTurn_ && (db_ == nullptr || sqlite3_get_autocommit(db_))) {
        srv_.writeTurns(node_).give(link_.id());
        writeTurn_ = false;
    }
}

// Serves one request. The warning and output left by the previous one are dropped first, so an
// answer carries only its own. Logout returns false once the link is to end.
bool Session::handle(Message& m)
{
    hasWarning_ = false;
    output_.clear();
    // A pending cancel refuses these commands, while commit, rollback and free still go through,
    // so a client can clean up after its cancel.
    bool runsStatement = m.cmd == CMD_PREPARE || m.cmd == CMD_EXECUTE || m.cmd == CMD_DIRECT_EXECUTE ||
                         m.cmd == CMD_FETCH || m.cmd == CMD_FETCH_CURSOR;
    if (cancelled_ && runsStatement) {
        return sendError(m.cmd, {kErrCancel, "user requested cancel of current operation"});
    }
    // More-data goes on with a description while records are left. Only without any does the
    // debugger get to claim the message.
    if (m.cmd == CMD_MORE_DATA && !descLeft_.empty()) {
        return doMoreDescription();
    }
    if (takesDebugMore(m)) {
        return doDebugMore();
    }
    descLeft_.clear();  // any other request ends a description the client stopped reading
    switch (m.cmd) {
    case CMD_SESSION_PARAM:
        return doSessionParam(m);
    case CMD_CLIENT_INFO:
        return doClientInfo(m);
    case CMD_PING:
        return sendBare(CMD_PING);
    case CMD_LOGOUT:
        // Gone from the session list before the client hears so: a client that logged out never
        // finds its session still listed.
        endSession();
        sendBare(CMD_LOGOUT);
        if (link_.silent()) {
            return true;  // a server that stopped answering keeps the link until the client drops it
        }
        open_ = false;
        return false;
    case CMD_PREPARE:
    case CMD_DIRECT_EXECUTE: {
        // doPrepare and doExecute fill pendingSql_ once they have read the text, so a malformed
        // request stays empty and writes no journal entry. A statement that fails to compile is
        // still written, with its code.
        pendingSql_.clear();
        lastCode_ = 0;
        bool ok = m.cmd == CMD_PREPARE ? doPrepare(m) : doExecute(m, true);
        if (!pendingSql_.empty()) {
            journalEntry("sql", pendingSql_, lastCode_);
        }
        return ok;
    }
    case CMD_EXECUTE:
        return doExecute(m, false);
    case CMD_CHANGE_USER:
        return doChangeUser(m);
    case CMD_FETCH:
        return doFetch(m);
    case CMD_FETCH_CURSOR:
        return doFetchCursor(m);
    case CMD_FREE_STMT:
        return doFreeStmt(m);
    case CMD_COMMIT:
        return doTransaction(m, true);
    case CMD_ROLLBACK:
        return doTransaction(m, false);
    case CMD_CANCEL_CURR:
        return doCancel(m);
    case CMD_XA:
        return doXa(m);
    case CMD_LOB:
        return doLob(m);
    case CMD_BATCH_PREPARE:
        return doBatchPrepare(m);
    case CMD_BATCH_EXECUTE:
        return doBatchExecute(m);
    case CMD_DEBUG:
        return doDebug(m);
    default:
        return sendError(m.cmd, {kErrProtocol, "protocol error, unsupported command " + std::to_string(m.cmd)});
    }
}

// Reads a text that may run over several bodies. The low bit of the length word says that more
// follows and the rest is the byte count: 21 is 10 bytes with more to come, 20 is 10 bytes and the
// end. body and r are left just behind the text, where doExecute reads on.
bool Session::readSql(Message& m, size_t& body, Reader& r, std::string& sql)
{
    for (;;) {
        uint32_t lenWord;
        const uint8_t* p;
        if (!r.u32(lenWord) || !r.bytes(lenWord >> 1, p)) {
            return false;
        }
        sql.append(reinterpret_cast<const char*>(p), lenWord >> 1);
        if ((lenWord & 1) == 0) {
            return true;
        }
        // The next piece starts with a length word of its own at the start of the next body. A
        // promised piece that is not there makes the request malformed.
        if (++body >= m.bodies.size()) {
            return false;
        }
        r = Reader(m.bodies[body].data(), m.bodies[body].size(), big_);
    }
}

// The decoder's message goes to the log only; the caller answers the client with its own
// malformed().
bool Session::readParams(const std::vector<uint8_t>& rest, uint16_t count, uint16_t rows, ParamSet& ps)
{
    std::string err;
    if (!decodeParams(rest.data(), rest.size(), count, rows, big_, ps, err)) {
        logLine("link %llu: parameter rows: %s", (unsigned long long)link_.id(), err.c_str());
        return false;
    }
    return true;
}

// Turns the connection's last failure into the code and text a client gets. The tests go from the
// particular to the general and the first match wins, so their order matters.
SqlError Session::sqliteError(const Stmt* s, int rc)
{
    SqlError e;
    // Both are taken now because referenced(), called further down, runs a query on the same
    // connection and replaces them.
    int ext = sqlite3_extended_errcode(db_);
    e.msg = sqlite3_errmsg(db_);
    // A cancel wins over whatever SQLite reported, which covers the plain error zts_sleep raises
    // when it is cancelled.
    if (rc == SQLITE_INTERRUPT || ext == SQLITE_INTERRUPT || cancelled_) {
        e.code = kErrCancel;
        e.msg = "user requested cancel of current operation";
        return e;
    }
    // Extended codes keep the primary code in their low byte, so SQLITE_BUSY_SNAPSHOT (517, or 5 +
    // 2 * 256) counts as busy too.
    if ((ext & 0xFF) == SQLITE_BUSY) {
        // Another session's transaction held the data past the lock wait.
        e.code = kErrLockTimeout;
        e.msg = "lock timeout";
        return e;
    }
    // A value that reached a converted column and does not convert: the converter's own error.
    ColumnFault fault;
    if (columnFaultFrom(e.msg, fault)) {
        e.code = fault.code;
        e.msg = fault.msg;
        return e;
    }
    // An integer beyond its column's type: the constraint's name carries the type and the side.
    size_t low = e.msg.find("zts_intlo:");
    size_t high = e.msg.find("zts_int:");
    if (ext == SQLITE_CONSTRAINT_CHECK && (low != std::string::npos || high != std::string::npos)) {
        // 10 and 8 are the lengths of the two prefixes, and the type's name runs to the next
        // colon: "zts_int:INTEGER:" gives "value is larger than INTEGER allowed".
        size_t from = low != std::string::npos ? low + 10 : high + 8;
        std::string type = e.msg.substr(from, e.msg.find(':', from) - from);
        e.code = low != std::string::npos ? kErrNumericTooSmall : kErrNumericTooLarge;
        e.msg = std::string(low != std::string::npos ? "value is less than " : "value is larger than ") + type +
                " allowed";
        return e;
    }
    // Refused rows: the constraints the declared types became are named after their rule.
    static const struct {
        // A row matches when the extended code is equal and name occurs in the message. An empty
        // name occurs in every message, so the zts_len: and zts_date: rows must stand before the
        // general check row. A null msg keeps SQLite's text.
        int ext;
        const char* name;
        uint32_t code;
        const char* msg;
    } refusals[] = {
        {SQLITE_CONSTRAINT_CHECK, "zts_len:", kErrValueTooBig, "column value too big"},
        {SQLITE_CONSTRAINT_CHECK, "zts_date:", kErrInvalidDateString, "invalid date string"},
        {SQLITE_CONSTRAINT_CHECK, "", kErrCheckViolated, "check constraint violate"},
        {SQLITE_CONSTRAINT_NOTNULL, "", kErrNullValue, "null value"},
        {SQLITE_ERROR, "divided by zero", kErrDivisionByZero, "divided by zero"},
        {SQLITE_ERROR, "date/timestamp value overflow", kErrDateOverflow, "date/timestamp value overflow"},
        {SQLITE_ERROR, " method for ", kErrNoOperatorMethod, nullptr},  // the message names the operation
        {SQLITE_ERROR, "invalid string '", kErrInvalidNumber, nullptr},  // the message names the value
        {SQLITE_ERROR, "value is larger than specified precision allowed for this column", kErrPrecision, nullptr},
    };
    for (const auto& r : refusals) {
        if (ext == r.ext && e.msg.find(r.name) != std::string::npos) {
            e.code = r.code;
            e.msg = r.msg != nullptr ? r.msg : e.msg;
            return e;
        }
    }
    if (ext == SQLITE_CONSTRAINT_FOREIGNKEY) {
        // A deleted row, or an updated row of a table that keys refer to, still has children.
        bool parent = s != nullptr && (s->kind == K_DELETE || (s->kind == K_UPDATE && referenced(*s)));
        e.code = parent ? kErrFkChildFound : kErrFkParentNotFound;
        e.msg = parent ? "fk child found" : "fk parent not found";
        return e;
    }
    if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY) {
        e.code = kErrDuplicatedKey;
    } else if (e.msg.find("no such table") != std::string::npos) {
        e.code = kErrObjectNotFound;
    } else if (e.msg.find("no such column") != std::string::npos) {
        e.code = kErrColumnNotFound;
    } else if (e.msg.find("already exists") != std::string::npos) {
        e.code = kErrObjectExists;
    } else if (e.msg.find("syntax error") != std::string::npos || e.msg.find("incomplete input") != std::string::npos) {
        e.code = kErrUnexpectedWord;
    } else {
        e.code = kErrInvalidStmt;
    }
    // The offset counts bytes of the rewritten statement; sourceOffset takes it back to the user's
    // text before it becomes a line and column. It is -1 when SQLite knows no place.
    int off = sqlite3_error_offset(db_);
    if (s != nullptr && off >= 0) {
        lineColumn(s->text, s->rw.sourceOffset(size_t(off)), e.line, e.column);
    } else if (s != nullptr && e.code == kErrObjectNotFound) {
        // SQLite gives no place for a missing table: point at its first mention.
        std::string name = upperOf(e.msg.substr(e.msg.rfind(' ') + 1));
        // The name is the last word of SQLite's message: "no such table: emp" gives "EMP", sought
        // in the upper-cased text.
        size_t at = upperOf(s->text).find(name);
        if (!name.empty() && at != std::string::npos) {
            lineColumn(s->text, at, e.line, e.column);
        }
    }
    return e;
}

// SQLite's ALTER TABLE ... ADD of a column with a check reads the table as a query would and
// announces that query's column: a definition has no result all the same.
int resultColumns(const Stmt& s)
{
    bool definition = s.kind == K_CREATE || s.kind == K_ALTER || s.kind == K_DROP;
    return definition ? 0 : sqlite3_column_count(s.st);
}

bool Session::referenced(const Stmt& s)
{
    std::vector<std::string> w = firstWords(s.text, 2);
    sqlite3_stmt* st = nullptr;
    bool found = w.size() == 2 &&
                 sqlite3_prepare_v2(db_,
                                    "SELECT 1 FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE"
                                    " m.type = 'table' AND upper(f.\"table\") = upper(?)",
                                    -1, &st, nullptr) == SQLITE_OK &&
                 sqlite3_bind_text(st, 1, w[1].c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                 sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

// Decides how a statement will run. SQLite's statements get s.st; the others get a flag or just
// their kind, and runRows hands them to runSpecial because s.st is null. On false e holds the
// refusal and nothing compiled is left in s.st.
bool Session::compile(Stmt& s, SqlError& e)
{
    s.kind = sqlKind(s.text);
    // Configured outcomes come before the other tests, so they also apply to statements the server
    // would otherwise run.
    if (const Outcome* o = findOutcome(srv_.outcomes(), s.text)) {
        e = {o->code, o->msg, 0, 0};
        return false;
    }
    if (srv_.settings().replay && isReplayQuery(s.text)) {
        // There is no SQLite statement to describe, so the columns are set here, and described
        // keeps describe() from looking for one.
        s.replay = true;
        s.described = true;
        replayColumns(s.cols, s.names);
        return true;
    }
    if (isRecordedOnly(s.text)) {
        s.recorded = true;
        return true;
    }
    std::vector<std::string> w = firstWords(s.text, 1);
    // SHUTDOWN succeeds and the server stays up, so that a test can go on with it.
    if (s.kind == K_ALTER_SESSION || s.kind == K_ANONYMOUS_BLOCK || s.kind == K_COMMIT || s.kind == K_ROLLBACK ||
        (!w.empty() && w[0] == "SHUTDOWN")) {
        return true;
    }
    if (!w.empty() && (w[0] == "VACUUM" || w[0] == "ATTACH" || w[0] == "DETACH" || w[0] == "PRAGMA")) {
        e = {kErrInvalidStmt, "statement " + w[0] + " is not allowed", 1, 1};
        return false;
    }
    CatalogRefusal why;
    bool lbac = srv_.settings().lbac && challenge_.user.name != srv_.settings().noLbacUser;
    if (catalogRefuses(s.text, catalogIsDba(db_, challenge_.user.name, challenge_.user.dba), lbac, why)) {
        e = {why.code, why.msg, 0, 0};
        return false;
    }
    if (ddlClaims(s.text)) {
        s.ddl = true;
        return true;
    }
    // The catalogue's rewrite comes first and rewriteSql works on its result. s.rw keeps the
    // mapping back to the user's text, which error places and column headings need.
    std::vector<std::string> schemas = catalogSchemas(db_, srv_.users().names());
    s.rw = rewriteSql(catalogRewrite(s.text, schemas), schemas);
    if (!s.rw.error.empty()) {
        e = {kErrInvalidDateString, s.rw.error, 0, 0};
        lineColumn(s.text, s.rw.errorAt, e.line, e.column);
        return false;
    }
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, s.rw.sql.c_str(), int(s.rw.sql.size()), &s.st, &tail);
    if (rc != SQLITE_OK) {
        e = sqliteError(&s, rc);
        return false;
    }
    // SQLite compiles the first statement of a text and points tail at the rest. A second
    // statement there is refused, at its own line and column, as it would otherwise be dropped
    // without a word.
    if (tail != nullptr && !splitStatements(tail).empty()) {
        sqlite3_finalize(s.st);
        s.st = nullptr;
        uint32_t line, col;
        lineColumn(s.text, s.rw.sourceOffset(size_t(tail - s.rw.sql.c_str())), line, col);
        e = {kErrInvalidStmt, "one statement a request", line, col};
        return false;
    }
    return true;
}

// Moves the statement on by one row. True with hasRow means a row is ready to read, true with done
// means the end, and false means an error in e and a statement that has been reset.
bool Session::step(Stmt& s, SqlError& e)
{
    // An interrupt of a connection with nothing running is lost: a cancel that came first ends here.
    int rc = cancelled_ ? SQLITE_INTERRUPT : sqlite3_step(s.st);
    if (rc == SQLITE_ROW) {
        s.hasRow = true;
        s.done = false;
        return true;
    }
    s.hasRow = false;
    s.done = true;
    if (rc == SQLITE_DONE) {
        return true;
    }
    e = sqliteError(&s, rc);
    sqlite3_reset(s.st);
    return false;
}

namespace {

// A session's date-time formats are checked when set, as the date library reads them: a client
// reloads the session's parameters after every ALTER SESSION into a buffer of 64 bytes and reads
// its values with these models, so a format it cannot hold or read would fail every later
// statement of the session.
bool dateFormatAccepted(const std::string& name, const std::string& value, SqlError& e)
{
    // Only these three parameters are checked; other names pass with whatever value they have. The
    // length counts bytes, so 64 still passes and 65 does not.
    static const std::pair<const char*, CodUint32> kinds[] = {
        {"DATE_FORMAT", DTYPE_DATE}, {"TIMESTAMP_FORMAT", DTYPE_TIMESTAMP}, {"TIMESTAMP_TZ_FORMAT", DTYPE_TIMESTAMP_TZ}};
    for (const auto& [param, type] : kinds) {
        if (name != param) {
            continue;
        }
        if (value.size() > kMaxSessionFormat) {
            e = {ERR_CMM_DATE_FMT_TOO_LONG, "the date format is too long for the internal buffer", 0, 0};
            return false;
        }
        CodText format{const_cast<char*>(value.data()), (CodUint32)value.size(), 0};
        if (codTimeFmtValidVerify(&format, nullptr, COD_TRUE, type, nullptr) != 0 ||
            codTimeFmtCheckIsRepeat(&format) != 0) {
            // The code and text are copied out before codCleanError() clears them.
            e = {(uint32_t)codGetErrorCode(), codGetLastErrorMsg(), 0, 0};
            codCleanError();
            return false;
        }
    }
    return true;
}

// A block that only switches or writes server output changes no data: it must not take the write
// turn, or every session enabling its output at login would wait for another's open transaction.
bool onlyTalks(const Stmt& s)
{
    if (s.kind != K_ANONYMOUS_BLOCK) {
        return false;
    }
    std::string up = upperOf(s.text);
    // "BEGIN DBMS_OUTPUT.ENABLE(1000); END;" leaves one piece that starts with "DBMS_OUTPUT.", so
    // the answer is true; an INSERT beside it makes it false. A block without a proper BEGIN and
    // END is false too and waits for the turn like a write.
    size_t begin = up.find("BEGIN");
    size_t end = up.rfind("END");
    if (begin == std::string::npos || end == std::string::npos || end < begin + 5) {
        return false;
    }
    for (const std::string& piece : splitStatements(std::string_view(up).substr(begin + 5, end - begin - 5))) {
        std::string u = trim(piece);
        if (!u.empty() && u.rfind("DBMS_OUTPUT.", 0) != 0 && u != "NULL") {
            return false;
        }
    }
    return true;
}

}  // namespace

// Runs what has no compiled SQLite statement: session settings, commit and rollback, blocks and
// the definitions ddlRun handles. ps and res matter to blocks alone; runBlock calls back without
// them for the pieces of a block.
bool Session::runSpecial(Stmt& s, SqlError& e, const ParamSet* ps, ExecResult* res)
{
    if (s.recorded) {
        return true;
    }
    switch (s.kind) {
    case K_ALTER_SESSION: {
        std::string text = s.text;
        size_t set = upperOf(text).find("SET");
        size_t eq = text.find('=');
        if (set == std::string::npos || eq == std::string::npos || eq < set) {
            e = {kErrUnexpectedWord, "ALTER SESSION SET name = value expected", 1, 1};
            return false;
        }
        // "alter session set date_format = 'YYYY-MM-DD';" gives the name DATE_FORMAT and, once the
        // semicolon and then the quotes are off, the value YYYY-MM-DD.
        std::string name = upperOf(trim(text.substr(set + 3, eq - set - 3)));
        std::string value = trim(text.substr(eq + 1));
        while (!value.empty() && (value.back() == ';' || value.back() == '/')) {
            value = trim(value.substr(0, value.size() - 1));
        }
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        // Checked before it is stored, so a refused format leaves the earlier value in force.
        if (!dateFormatAccepted(name, value, e)) {
            return false;
        }
        params_[name] = value;
        if (name == "CURRENT_SCHEMA") {
            // A schema name in double quotes keeps its case and loses the quotes; a bare one is
            // taken in upper case.
            schema_ = value.size() >= 2 && value.front() == '"' && value.back() == '"'
                          ? value.substr(1, value.size() - 2)
                          : upperOf(value);
        }
        return true;
    }
    case K_COMMIT:
    case K_ROLLBACK: {
        // ROLLBACK TO takes back only the work after its savepoint; the transaction goes on.
        std::vector<std::string> w = firstWords(s.text, 4);
        if (s.kind == K_ROLLBACK && w.size() > 1 && w[1] == "TO") {
            // The word SAVEPOINT is optional: in "ROLLBACK TO SAVEPOINT S1" the name is word 3, in
            // "ROLLBACK TO S1" word 2. The name is put in quotes below, so one that contains a
            // quote is refused.
            size_t at = w.size() > 2 && w[2] == "SAVEPOINT" ? 3 : 2;
            if (at >= w.size() || w[at].find('"') != std::string::npos) {
                e = {kErrUnexpectedWord, "savepoint name expected", 1, 1};
                return false;
            }
            if (sqlite3_exec(db_, ("ROLLBACK TO \"" + w[at] + "\"").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                e = sqliteError(nullptr, SQLITE_ERROR);
                return false;
            }
            return true;
        }
        // With no transaction open there is nothing to end, and the statement succeeds; SQLite
        // itself would report an error.
        if (!sqlite3_get_autocommit(db_) &&
            sqlite3_exec(db_, s.kind == K_COMMIT ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
            e = sqliteError(nullptr, SQLITE_ERROR);
            return false;
        }
        return true;
    }
    case K_ANONYMOUS_BLOCK:
        return runBlock(s, e, ps, res);
    default:
        // What compile accepted without a flag, such as SHUTDOWN, ends here as a success with
        // nothing done.
        if (s.ddl) {
            DdlContext ctx = ddlContext();
            if (!ddlRun(ctx, s.text, e.code, e.msg)) {
                e.line = e.column = 0;
                return false;
            }
        }
        return true;
    }
}

// Built anew for each use, so the list of schemas and the DBA right are those of the moment.
DdlContext Session::ddlContext()
{
    return DdlContext{db_, &srv_.users(), acting_, owner(), catalogSchemas(db_, srv_.users().names()),
                      catalogIsDba(db_, challenge_.user.name, challenge_.user.dba)};
}

// Runs a block piece by piece, each compiled on its own. The first failure ends the block, and the
// pieces before it are not taken back here. A block that starts with anything but BEGIN is
// refused.
bool Session::runBlock(Stmt& s, SqlError& e, const ParamSet* ps, ExecResult* res)
{
    std::string up = upperOf(s.text);
    std::vector<std::string> w = firstWords(s.text, 1);
    size_t begin = up.find("BEGIN");
    size_t end = up.rfind("END");
    if (w.empty() || w[0] != "BEGIN" || end == std::string::npos || end < begin) {
        e = {kErrInvalidStmt, "only BEGIN ... END blocks are supported", 1, 1};
        return false;
    }
    // Markers are numbered before the body is split, so the numbers count through the whole block
    // and match the positions in ps whichever piece a marker stands in.
    std::string body = numberMarkers(s.text.substr(begin + 5, end - begin - 5), nullptr);
    for (const std::string& piece : splitStatements(body)) {
        std::string stmt = trim(piece);
        std::string u = upperOf(stmt);
        auto args = [&]() {
            // Takes what lies between the first opening and the last closing bracket, so a nested
            // call stays whole: PUT_LINE(f(1)) gives "f(1)".
            size_t a = stmt.find('('), b = stmt.rfind(')');
            return a == std::string::npos || b == std::string::npos || b < a ? std::string()
                                                                              : stmt.substr(a + 1, b - a - 1);
        };
        std::string sql;
        size_t assign = stmt.find(":=");
        size_t into = u.rfind(" INTO ?");
        std::vector<int> targets;  // out parameters the row's columns go to
        // An assignment becomes a query with one target: ":x := 1 + 2" arrives as "?1 := 1 + 2"
        // and runs as "SELECT 1 + 2", its column going to parameter 1.
        if (stmt[0] == '?' && assign != std::string::npos) {
            targets.push_back(atoi(stmt.c_str() + 1));
            sql = "SELECT " + stmt.substr(assign + 2);
        } else if (u.rfind("SELECT ", 0) == 0 && into != std::string::npos) {
            // From INTO on the text is read as targets: "SELECT a, b FROM t INTO ?1, ?2" runs
            // "SELECT a, b FROM t" and sends its columns to parameters 1 and 2. Adding 6 steps
            // over " INTO " to the first marker.
            for (const char* t = stmt.c_str() + into + 6; *t != '\0'; t++) {
                if (*t == '?') {
                    targets.push_back(atoi(t + 1));
                }
            }
            sql = stmt.substr(0, into);
        } else if (u.rfind("DBMS_SQL.RETURN_RESULT", 0) == 0) {
            if (!returnResult(trim(args()), ps, e)) {
                return false;
            }
            continue;
        } else if (u.rfind("DBMS_OUTPUT.PUT_LINE", 0) == 0) {
            sql = "SELECT put_line(" + args() + ")";
        } else if (u.rfind("DBMS_OUTPUT.", 0) == 0 || u == "NULL") {
            continue;  // enabling output is the client's choice of callback
        } else if (u.rfind("DBMS_LOCK.SLEEP", 0) == 0) {
            // The block gives seconds and zts_sleep takes milliseconds, so 0.5 becomes 500. The
            // brackets keep a sum in the argument together before it is multiplied.
            sql = "SELECT zts_sleep((" + args() + ") * 1000)";
        } else {
            sql = stmt;
        }
        Stmt inner;
        inner.text = sql;
        bool ok = compile(inner, e);
        if (ok && inner.st != nullptr) {
            std::string err;
            if (!bindNumbered(inner.st, ps, big_, err)) {
                e = {kErrDataType, err, 0, 0};
                ok = false;
            }
        }
        if (ok && inner.st != nullptr && !targets.empty()) {
            // Values for out parameters, each in the parameter's own type.
            ok = step(inner, e);
            for (size_t i = 0; ok && res != nullptr && ps != nullptr && i < targets.size(); i++) {
                size_t target = size_t(targets[i]);
                if (target == 0 || target > ps->types.size()) {
                    continue;
                }
                ColType t;
                t.type = ps->types[target - 1];
                std::vector<uint8_t> v;
                std::string err;
                // With no row, or fewer columns than targets, the parameter gets the single byte
                // 255 in place of an encoded value.
                if (!inner.hasRow || int(i) >= sqlite3_column_count(inner.st)) {
                    v.push_back(255);
                } else if (!encodeValue(inner.st, int(i), t, v, err)) {
                    e = {kErrDataType, err, 0, 0};
                    ok = false;
                }
                // One slot for each parameter, so a value is found by its position; slots left
                // empty are passed over by sendExecAck.
                res->outValues.resize(ps->types.size());
                res->outValues[target - 1] = v;
            }
        } else if (ok && inner.st != nullptr) {
            // A piece without targets runs to its end, and rows it returns are read and dropped.
            do {
                ok = step(inner, e);
            } while (ok && inner.hasRow);
        } else if (ok) {
            ok = runSpecial(inner, e);
        }
        // inner is not kept in stmts_, where freeStmt would find it, so it is finalized here
        // whether the piece succeeded or not.
        sqlite3_finalize(inner.st);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Makes the length check that a row would meet on being written, for rows that are only read. True
// means the row is refused, with the reason in e.
bool Session::discardRefuses(Stmt& s, const ParamSet& ps, size_t row, SqlError& e)
{
    if (!s.targetsKnown) {
        // Set before the lookup, so a statement whose columns cannot be worked out is not tried
        // again for each row; its rows then pass without this check.
        s.targetsKnown = true;
        if (s.batch) {
            s.targets.assign(s.cols.begin(), s.cols.end());
        } else {
            std::string query;
            std::vector<int> columnOf;
            Stmt sel;
            SqlError ignored;
            if (insertTargets(s.text, query, columnOf)) {
                sel.text = query;
                if (compile(sel, ignored)) {
                    // The query is compiled for its column types alone. A parameter that does not
                    // fill one column by itself gets no type and is not checked.
                    describe(sel);
                    for (int c : columnOf) {
                        bool known = c >= 0 && size_t(c) < sel.cols.size();
                        s.targets.push_back(known ? std::optional<ColType>(sel.cols[size_t(c)]) : std::nullopt);
                    }
                }
                sqlite3_finalize(sel.st);
            }
        }
    }
    const auto& values = ps.rows[row];
    for (size_t i = 0; i < values.size() && i < s.targets.size(); i++) {
        const std::optional<ColType>& col = s.targets[i];
        uint8_t wire = ps.types[i];
        // Only texts sent to text columns are measured; nulls, out-only parameters and other types
        // are passed over.
        if (!col || values[i].first || ps.directions[i] == 2 ||
            (col->type != T_CHAR && col->type != T_VARCHAR && col->type != T_NVARCHAR) ||
            (wire != T_CHAR && wire != T_VARCHAR && wire != T_NVARCHAR)) {
            continue;
        }
        // A column counted in characters is measured in characters, others in bytes: "né" is 2
        // characters but 3 bytes, so it fits a size of 2 only in the first case.
        size_t length = col->isChar ? utf8Chars(values[i].second) : values[i].second.size();
        if (length > col->size) {
            e = {kErrValueTooBig, "column value too big", 0, 0};
            return true;
        }
    }
    return false;
}

// Runs the statement once for each parameter row, or once when there are none. The steps come in a
// fixed order: the write turn, the commit a definition forces, BEGIN, the rows, the closing COMMIT
// or ROLLBACK, then the upkeep of catalogue and triggers. A query is stepped to its first row
// only; fillRows reads the rest.
bool Session::runRows(Stmt& s, const ParamSet& ps, uint8_t flags, ExecResult& res, SqlError& e)
{
    // Bit 1 asks for autocommit, 4 for the row counts and 8 for going on after a refused row, so
    // flags of 9 mean autocommit and go on. doExecute reads the bits 2 and 0x80 itself.
    bool autoCommit = (flags & 1) != 0;
    bool goOn = (flags & 8) != 0;
    res = ExecResult{};
    res.rowCountsWanted = (flags & 4) != 0;
    if (s.replay) {
        return true;
    }
    bool query = s.st != nullptr && resultColumns(s) > 0;
    // What is not known to be a query or mere output counts as a write, so it takes the turn and
    // opens a transaction.
    bool writes = s.kind != K_QUERY && s.kind != K_WITH && !query && !onlyTalks(s);
    // A definition commits on its own, as the system's do: the open transaction first, then the
    // definition itself, so no later rollback or closed session takes a created table or a grant away.
    bool definition = s.kind == K_CREATE || s.kind == K_ALTER || s.kind == K_DROP || s.kind == K_GRANT ||
                      s.kind == K_REVOKE;
    // Rows read and checked in full but never written: the client's side of a bulk insert alone.
    bool discard = srv_.settings().discardRows && s.kind == K_INSERT && !query && !ps.rows.empty() &&
                   s.st != nullptr && insertsOneRow(s.text);
    bool endsOrSets = s.kind == K_COMMIT || s.kind == K_ROLLBACK || s.kind == K_ALTER_SESSION;
    if (writes && !endsOrSets && !discard && !takeWriteTurn(e)) {
        return false;
    }
    if (definition && !sqlite3_get_autocommit(db_) && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        e = sqliteError(nullptr, SQLITE_ERROR);
        return false;
    }
    // The rows of one array execution in autocommit go in as one transaction: the write turn is
    // then held once, briefly, rather than once a row. A refused row ends the execution but takes
    // nothing back, as when each row committed alone.
    bool arrayOnItsOwn = autoCommit && writes && !definition && ps.rows.size() > 1 && s.st != nullptr && !discard &&
                         sqlite3_get_autocommit(db_);
    // Without autocommit the first write opens the transaction. Later ones find it open and must
    // not send BEGIN again, which SQLite refuses inside a transaction.
    if ((!autoCommit || arrayOnItsOwn) && writes && !definition && sqlite3_get_autocommit(db_)) {
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    }
    // Counted before the rows run, so rows that are refused later are in the count too.
    if (s.kind == K_INSERT && !ps.rows.empty()) {
        srv_.countDecodedRows(ps);
    }
    // A cancel of a write in a transaction ends the statement alone: the work before it stays.
    struct KeepTransaction {
        Session& self;
        explicit KeepTransaction(Session& s, bool on) : self(s)
        {
            // The flag changes only under cancelMu_. The guard is made after the BEGIN above,
            // since its condition looks at whether a transaction is open.
            std::lock_guard<std::mutex> g(self.cancelMu_);
            self.keepsTransaction_ = on;
        }
        // Clears the flag on each way out of runRows from here on, the early return for a refused
        // drop included.
        ~KeepTransaction()
        {
            std::lock_guard<std::mutex> g(self.cancelMu_);
            self.keepsTransaction_ = false;
        }
    } keep(*this, writes && !arrayOnItsOwn && !sqlite3_get_autocommit(db_));
    bool ok = true;
    if (s.kind == K_DROP && s.st != nullptr) {
        DdlContext ctx = ddlContext();
        // Asked before the statement is stepped, while the table is still there.
        if (ddlDropRefused(ctx, s.text, e.code, e.msg)) {
            return false;
        }
    }
    if (s.kind == K_ALTER) {
        dropColumnTriggers(db_);  // put back below, for the columns the table has then
    }
    if (s.st == nullptr) {
        ok = runSpecial(s, e, &ps, &res);
    } else {
        // Without parameter rows the statement still runs once, with nothing bound.
        size_t rows = ps.rows.empty() ? 1 : ps.rows.size();
        // A LOB parameter names a LOB of the store by its locator (an implicit upload, say).
        LobLookup lobs = [this](const std::string& loc, std::string& data) {
            return srv_.lobs().with(reinterpret_cast<const uint8_t*>(loc.data()), loc.size(), sid_,
                                    [&](Lob& lob) { data.assign(lob.data.begin(), lob.data.end()); });
        };
        for (size_t r = 0; r < rows && ok; r++) {
            if (!discard) {
                // The reset makes the statement accept bindings again. Clearing them matters for
                // out-only parameters, which are skipped below and would otherwise keep the value
                // of an earlier run.
                sqlite3_reset(s.st);
                sqlite3_clear_bindings(s.st);
            }
            // A row that an earlier execution left half sent is dropped, or fillRows would send
            // its remaining columns as part of the new result.
            s.rowVals.clear();
            s.nextCol = 0;
            bool rowOk = true;
            if (!ps.rows.empty()) {
                for (size_t i = 0; i < ps.rows[r].size() && rowOk; i++) {
                    std::string err;
                    if (ps.directions[i] == 2) {
                        continue;
                    }
                    // A discarded row's values are checked as binding would, not bound.
                    if (!bindParam(s.st, int(i + 1), ps.types[i], ps.rows[r][i].first, ps.rows[r][i].second, big_,
                                   lobs, err, !discard)) {
                        e = {kErrDataType, err, 0, 0};
                        rowOk = false;
                    }
                }
            }
            if (rowOk && discard && discardRefuses(s, ps, r, e)) {
                rowOk = false;
            } else if (rowOk && discard) {
                res.affected++;
                res.rowCounts.push_back(1);
                continue;
            }
            if (rowOk) {
                rowOk = step(s, e);
            }
            uint32_t changed = 0;
            if (rowOk && !query) {
                while (rowOk && s.hasRow) {
                    rowOk = step(s, e);
                }
                // Read only after the statement has run to its end, since SQLite sets the number
                // when a write finishes. A failed row counts 0.
                changed = rowOk ? uint32_t(sqlite3_changes(db_)) : 0;
                res.affected += changed;
            }
            if (!query) {
                res.rowCounts.push_back(changed);
            }
            // With three inserted rows of which the second is refused, the counts are 1, 0, 1 and
            // errors holds one entry for row 1, counted from 0. A cancel stops the loop even so.
            if (!rowOk && goOn && !query && !cancelled_) {
                res.errors.push_back({uint32_t(r), e.code, e.msg});
                e = SqlError{};
                continue;
            }
            ok = rowOk;
        }
    }
    if ((autoCommit || definition) && !sqlite3_get_autocommit(db_)) {
        // An array in its own transaction is committed even after a refused row, which keeps the
        // rows before it. Other failed work is rolled back.
        if (sqlite3_exec(db_, ok || arrayOnItsOwn ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK && ok) {
            e = sqliteError(nullptr, SQLITE_ERROR);
            ok = false;
        }
    }
    if (ok && s.kind == K_ALTER && s.st != nullptr && firstWords(s.text, 2) == std::vector<std::string>{"ALTER", "TABLE"}) {
        DdlContext ctx = ddlContext();
        ok = ddlRecordAddedColumn(ctx, s.text, e.code, e.msg);
    }
    if (ok && s.kind == K_DROP && s.st != nullptr &&
        (firstWords(s.text, 2) == std::vector<std::string>{"DROP", "TABLE"} ||
         firstWords(s.text, 2) == std::vector<std::string>{"DROP", "VIEW"})) {
        // The storage is gone; the catalogue must not go on showing the table or view.
        DdlContext ctx = ddlContext();
        ok = ddlForgetDropped(ctx, s.text, e.code, e.msg);
    }
    std::string convErr;
    // The triggers are put back after a failed ALTER too, because they were dropped before it ran.
    // That is why ok stands last in the condition: it only decides whether a trigger error is
    // reported, so the statement's own error is not overwritten.
    if ((s.kind == K_CREATE || s.kind == K_ALTER) && !addColumnTriggers(db_, convErr) && ok) {
        e = {kErrInvalidStmt, convErr, 0, 0};
        ok = false;
    }
    return ok;
}

// Fills the columns, headings and parameter names once; later calls return at once. A block has no
// compiled statement and gets only the names of its markers.
void Session::describe(Stmt& s)
{
    if (!s.described && s.st == nullptr && s.kind == K_ANONYMOUS_BLOCK) {
        s.described = true;
        // Called for the names alone; the numbered text is dropped, since runBlock numbers the
        // body again when it runs.
        numberMarkers(s.text, &s.paramNames);
        return;
    }
    if (s.described || s.st == nullptr) {
        return;
    }
    s.described = true;
    int n = resultColumns(s);
    // A computed column has no declared type: its type is the first row's. Described before it
    // runs, a query without parameters is stepped to its first row and back, so that the column
    // has the same type then as when it has run.
    bool undeclared = false;
    for (int c = 0; c < n; c++) {
        undeclared = undeclared || sqlite3_column_decltype(s.st, c) == nullptr;
    }
    // Not when a function of the session acts as it runs (output, warnings, waiting).
    std::string text = upperOf(s.text);
    bool acts = false;
    for (const char* fn : {"PUT_LINE", "RAISE_WARNING", "ZTS_SLEEP"}) {
        acts = acts || text.find(fn) != std::string::npos;
    }
    bool peeked = false;
    // A statement already on a row is not stepped, as that would lose the row. One with parameters
    // is left alone because they are not bound yet, and one that writes because looking must
    // change nothing.
    if (undeclared && !acts && !s.hasRow && (s.kind == K_QUERY || s.kind == K_WITH) && sqlite3_stmt_readonly(s.st) &&
        sqlite3_bind_parameter_count(s.st) == 0) {
        peeked = sqlite3_step(s.st) == SQLITE_ROW;
        if (!peeked) {
            sqlite3_reset(s.st);
        }
    }
    bool rowThere = s.hasRow || peeked;
    for (int c = 0; c < n; c++) {
        const char* decl = sqlite3_column_decltype(s.st, c);
        int valueType = rowThere ? sqlite3_column_type(s.st, c) : SQLITE_NULL;
        s.cols.push_back(decl != nullptr ? typeFromDecl(decl) : typeFromValue(valueType));
        if (decl == nullptr && valueType == SQLITE_FLOAT && fitsNumber(sqlite3_column_double(s.st, c))) {
            // Arithmetic on numbers gives a number, shown as one rather than as a double.
            s.cols.back() = typeFromDecl("NUMBER");
        }
        const char* heading = sqlite3_column_name(s.st, c);
        // With neither a declared type nor a value to go by, a heading that integerHeading accepts
        // makes the column BIGINT.
        if (decl == nullptr && valueType == SQLITE_NULL && heading != nullptr && integerHeading(heading)) {
            s.cols.back() = typeFromDecl("BIGINT");
        }
        const char* table = sqlite3_column_table_name(s.st, c);
        const char* origin = sqlite3_column_origin_name(s.st, c);
        int notNull = 0, key = 0;
        if (table != nullptr && origin != nullptr &&
            sqlite3_table_column_metadata(db_, sqlite3_column_database_name(s.st, c), table, origin, nullptr,
                                          nullptr, &notNull, &key, nullptr) == SQLITE_OK) {
            // A key column is reported as not nullable even when its definition does not say NOT
            // NULL. Computed columns have no origin and keep what typeFromDecl or typeFromValue
            // gave.
            s.cols.back().nullable = notNull == 0 && key == 0;
        }
        // A heading is the select item as written, not as rewritten; a column of a table is its
        // own name, found nowhere else in the text (a table may be named like it).
        const char* name = sqlite3_column_name(s.st, c);
        bool column = name != nullptr && origin != nullptr && strcasecmp(name, origin) == 0;
        if (column && quotedColumn(db_, table, origin)) {
            s.names.push_back(origin);
        } else {
            s.names.push_back(upperOf(column ? std::string(name) : s.rw.sourceText(s.text, name ? name : "")));
        }
    }
    if (peeked) {
        // Back to the start, so that the execution returns the peeked row again as its first.
        sqlite3_reset(s.st);
    }
    int np = sqlite3_bind_parameter_count(s.st);
    for (int i = 1; i <= np; i++) {
        const char* name = sqlite3_bind_parameter_name(s.st, i);
        // A named marker loses its leading sign, and "?" or "?N" gives an empty name. Text from
        // the last kMarkerRepeat on is cut off, so it does not show in the name a client gets.
        std::string bare = name != nullptr && name[0] != '?' ? name + 1 : "";
        size_t repeat = bare.rfind(kMarkerRepeat);
        s.paramNames.push_back(repeat == std::string::npos ? bare : bare.substr(0, repeat));
    }
}

// Makes one record for each column and parameter, queues them in descLeft_ and puts as many as fit
// into p. What is left goes out when the client sends CMD_MORE_DATA.
bool Session::putDescription(OutPacket& p, const Stmt& s, SqlError& e)
{
    descLeft_.clear();
    for (size_t c = 0; c < s.cols.size(); c++) {
        const ColType& t = s.cols[c];
        std::string name = s.names[c].substr(0, 128);
        // Two bytes of position, two of size, one each for type, precision, scale, flags and name
        // length, then the name: "ID" makes 11 bytes. Cutting names to 128 bytes keeps their
        // length within one byte.
        std::vector<uint8_t> d(8 + 1 + name.size());
        putU16(d.data(), uint16_t(c), big_);
        putU16(d.data() + 2, t.size, big_);
        d[4] = t.type;
        d[5] = t.precision;
        d[6] = uint8_t(t.scale);
        d[7] = uint8_t((t.nullable ? 1 : 0) | (t.invisible ? 2 : 0) | (t.isChar ? 4 : 0));
        d[8] = uint8_t(name.size());
        memcpy(d.data() + 9, name.data(), name.size());
        if (t.type == T_UDT_OBJECT) {
            for (const std::string* part : {&t.udtSchema, &t.udtName}) {
                d.push_back(uint8_t(part->size()));
                d.insert(d.end(), part->begin(), part->end());
            }
        }
        // The length in front does not count itself, so the 11 bytes for "ID" go out as 12.
        d.insert(d.begin(), uint8_t(d.size()));
        descLeft_.push_back(std::move(d));
    }
    for (const std::string& name : s.paramNames) {
        std::vector<uint8_t> d{name.empty() ? uint8_t(255) : uint8_t(name.size())};
        d.insert(d.end(), name.begin(), name.end());
        descLeft_.push_back(std::move(d));
    }
    for (const std::vector<uint8_t>& d : descLeft_) {
        // Records are not split, so one larger than an empty packet's room could not be sent at
        // all and the queue would not empty.
        if (d.size() > cap_ - kHeadSize) {
            descLeft_.clear();
            e = {kErrProtocol, "protocol error, description exceeds the packet size", 0, 0};
            return false;
        }
    }
    putDescriptionLeft(p);
    return true;
}

// Moves whole records from the queue into p until one does not fit; true when none is left.
bool Session::putDescriptionLeft(OutPacket& p)
{
    size_t n = 0;
    while (n < descLeft_.size() && p.raw(descLeft_[n].data(), descLeft_[n].size())) {
        n++;
    }
    descLeft_.erase(descLeft_.begin(), descLeft_.begin() + long(n));
    return descLeft_.empty();
}

bool Session::doMoreDescription()
{
    // The client read to the end of the packet and sent it back for the rest.
    OutPacket p(cap_, big_);
    // Continues under the command whose answer began the description, kept in descCmd_.
    p.begin(descCmd_);
    putDescriptionLeft(p);
    return sendAck(p);
}

// Fills p until it is full or the result ends. rows counts the rows completed here, margin the
// columns sent of a row cut at the end, and more tells the client to fetch again. A row not yet
// sent in full waits in s.rowVals, with s.nextCol at its first unsent column.
bool Session::fillRows(Stmt& s, OutPacket& p, uint32_t& rows, uint16_t& margin, bool& more, SqlError& e)
{
    rows = 0;
    margin = 0;
    more = false;
    if (s.replay) {
        return replayExecuted(s, more, e);
    }
    // The room of a new packet behind its head and the 16 bytes that putExecAck fills.
    const size_t freshRoom = cap_ - kHeadSize - 16;
    for (;;) {
        if (s.rowVals.empty()) {
            // The execution or doFetchCursor may already have stepped to a row; that row is taken
            // before stepping on.
            if (!s.hasRow) {
                if (s.done) {
                    return true;
                }
                if (!step(s, e)) {
                    return false;
                }
                if (!s.hasRow) {
                    return true;
                }
            }
            s.rowVals.assign(s.cols.size(), {});
            for (size_t c = 0; c < s.cols.size(); c++) {
                std::string err;
                if (isLobType(s.cols[c].type) ? !encodeLobValue(s.st, int(c), s.cols[c].type, s.rowVals[c])
                                              : !encodeValue(s.st, int(c), s.cols[c], s.rowVals[c], err)) {
                    s.rowVals.clear();
                    e = {kErrDataType, err, 0, 0};
                    return false;
                }
            }
            // The values are now copied into rowVals, so the row counts as read and the next pass
            // steps on.
            s.nextCol = 0;
            s.hasRow = false;
        }
        size_t need = 0;
        for (size_t c = s.nextCol; c < s.rowVals.size(); c++) {
            need += s.rowVals[c].size();
        }
        if (need <= p.room()) {
            for (size_t c = s.nextCol; c < s.rowVals.size(); c++) {
                p.raw(s.rowVals[c].data(), s.rowVals[c].size());
            }
            // A row begun in an earlier packet is counted here, where it ends.
            rows++;
            s.rowVals.clear();
            continue;
        }
        more = true;
        if (!srv_.settings().splitRows && need <= freshRoom) {
            return true;  // the row goes whole into the next packet
        }
        // Cut the row between columns; the values sent so far are counted from column 0.
        size_t placed = 0;
        // With values of 10, 20 and 50 bytes and 40 bytes of room, the first two go in and margin
        // becomes 2. The next packet starts with the third value.
        while (s.nextCol < s.rowVals.size() && s.rowVals[s.nextCol].size() <= p.room()) {
            p.raw(s.rowVals[s.nextCol].data(), s.rowVals[s.nextCol].size());
            s.nextCol++;
            placed++;
        }
        // A value that would not fit an empty packet either ends the result with an error; asking
        // for more would bring the client back to the same place.
        if (placed == 0 && s.rowVals[s.nextCol].size() > freshRoom) {
            e = {kErrDataType, "value of column " + std::to_string(s.nextCol + 1) + " exceeds the packet size", 0, 0};
            return false;
        }
        // When no value fitted, margin is 0 and the row goes on in the next packet.
        margin = placed > 0 ? uint16_t(s.nextCol) : 0;
        return true;
    }
}

uint8_t Session::xactStatus() const { return sqlite3_get_autocommit(db_) ? 0 : 1; }

// Writes the 16 bytes reserved at the start of an answer, after the rows are in, because only then
// are their number and the margin known.
void Session::putExecAck(uint8_t* at, uint32_t rows, uint16_t margin, uint64_t affected, bool more,
                         uint16_t outCount, bool batchRows, bool batchErrors) const
{
    putU32(at, rows, big_);
    putU16(at + 4, outCount, big_);
    putU16(at + 6, margin, big_);
    // The low 40 bits hold the affected rows, bit 40 an open transaction, 44 more rows, 45 row
    // counts and 46 row errors. Three rows changed inside a transaction give 2^40 + 3. The mask
    // keeps a larger count out of the flag bits.
    putU64(at + 8,
           (affected & 0xFFFFFFFFFFull) | (uint64_t(xactStatus()) << 40) | (uint64_t(more) << 44) |
               (uint64_t(batchRows) << 45) | (uint64_t(batchErrors) << 46),
           big_);
}

// Sends the lines as packets of their own, ahead of the answer the caller sends next. A line
// longer than a packet's room is cut there. Lines that are not wanted are dropped.
bool Session::flushOutput(bool wanted)
{
    if (wanted) {
        for (const std::string& line : output_) {
            OutPacket p(cap_, big_);
            p.begin(CMD_OUTPUT);
            p.raw(line.data(), std::min(line.size(), p.room()));
            if (!sendAck(p)) {
                return false;
            }
        }
    }
    output_.clear();
    return true;
}

// Gives the lowest free id from 1 on, so a freed id is soon used again, or kNoStmt when none is
// left.
uint16_t Session::newStmtId()
{
    for (uint16_t id = 1; id < kNoStmt; id++) {
        if (stmts_.find(id) == stmts_.end()) {
            return id;
        }
    }
    return kNoStmt;
}

// An unknown id is ignored. Statements without a compiled form pass too, since finalizing a null
// statement does nothing.
void Session::freeStmt(uint16_t id)
{
    auto it = stmts_.find(id);
    if (it != stmts_.end()) {
        sqlite3_finalize(it->second.st);
        stmts_.erase(it);
    }
}

bool Session::doPrepare(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t id, reserved;
    std::string sql;
    size_t body = 0;
    if (!r.u16(id) || !r.u16(reserved) || !readSql(m, body, r, sql)) {
        return malformed("prepare request");
    }
    pendingSql_ = sql;
    // A prepare on an id in use replaces its statement; the old one is finalized first, or it
    // would be lost when the entry is overwritten.
    if (id != kNoStmt) {
        freeStmt(id);
    } else {
        id = newStmtId();
    }
    if (id == kNoStmt) {
        return sendError(CMD_PREPARE, {4003, "too many open cursors"});
    }
    // This creates the entry, so the failures below have to free it again.
    Stmt& s = stmts_[id];
    s.text = sql;
    SqlError e;
    if (!compile(s, e)) {
        freeStmt(id);
        return sendError(CMD_PREPARE, e);
    }
    describe(s);
    OutPacket p(cap_, big_);
    p.begin(CMD_PREPARE);
    bool ok = p.u16(id) && p.u16(uint16_t(s.cols.size())) && p.u16(uint16_t(s.paramNames.size())) && p.u8(s.kind) &&
              p.u8(0);
    if (!ok || !putDescription(p, s, e)) {
        freeStmt(id);
        return sendError(CMD_PREPARE, ok ? e : SqlError{kErrProtocol, "protocol error, packet size too small"});
    }
    descCmd_ = CMD_PREPARE;
    return sendAck(p);
}

// Serves both forms of execution. The direct one compiles its text first and answers with the
// statement's head and description as well; the other needs an id that was prepared before.
bool Session::doExecute(Message& m, bool direct)
{
    uint8_t cmd = direct ? CMD_DIRECT_EXECUTE : CMD_EXECUTE;
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t id, paramCount, paramsetSize;
    uint8_t flags, bulk;
    uint32_t prefetch;
    std::string sql;
    size_t body = 0;
    if (!r.u16(id) || !r.u8(flags) || !r.u8(bulk) || !r.u16(paramCount) || !r.u16(paramsetSize) ||
        !r.u32(prefetch) || (direct && !readSql(m, body, r, sql))) {
        return malformed("execute request");
    }
    if (direct) {
        pendingSql_ = sql;
    }
    // Parameter rows begin right behind the text and may run on over further bodies, so they are
    // joined into one buffer for decoding.
    std::vector<uint8_t> rest(r.here(), r.here() + r.left());
    for (size_t b = body + 1; b < m.bodies.size(); b++) {
        rest.insert(rest.end(), m.bodies[b].begin(), m.bodies[b].end());
    }
    ParamSet ps;
    // Decoded before the id is touched, so a malformed request leaves an earlier statement under
    // that id in place.
    if (paramCount > 0 && !readParams(rest, paramCount, paramsetSize, ps)) {
        return malformed("parameter rows");
    }
    bool autoCommit = (flags & 1) != 0;
    bool outputOn = (flags & 2) != 0;
    SqlError e;
    if (direct) {
        if (id != kNoStmt) {
            freeStmt(id);
        } else {
            id = newStmtId();
        }
        if (id == kNoStmt) {
            return sendError(cmd, {4003, "too many open cursors"});
        }
        Stmt& s = stmts_[id];
        s.text = sql;
        if (!compile(s, e)) {
            freeStmt(id);
            return flushOutput(outputOn) && sendError(cmd, e);
        }
    }
    auto it = stmts_.find(id);
    if (it == stmts_.end()) {
        return sendError(cmd, {kErrInvalidStmt, "statement " + std::to_string(id) + " is not prepared"});
    }
    Stmt& s = it->second;
    if ((flags & 0x80) != 0 && !direct && debuggable(s)) {
        return debugStart(id, s);  // stops at the program's first line
    }
    ExecResult res;
    if (!runRows(s, ps, flags, res, e)) {
        // A direct statement that failed leaves no entry behind, while a prepared one stays for
        // another try.
        if (direct) {
            freeStmt(id);
        }
        return flushOutput(outputOn) && sendError(cmd, e);
    }
    (void)autoCommit;
    // Described after the run: a computed column can then take its type from the first row the
    // statement stands on.
    describe(s);
    return sendExecAck(cmd, id, s, direct, res, outputOn);
}

// Builds the answer in this order: the warning, the statement's head, 16 reserved bytes, the
// description, the out values, the row counts and errors, and then as many rows as fit.
bool Session::sendExecAck(uint8_t cmd, uint16_t id, Stmt& s, bool withPrepare, const ExecResult& res, bool outputOn)
{
    SqlError e;
    OutPacket p(cap_, big_);
    p.begin(cmd, hasWarning_ ? 1 : 0);
    if (hasWarning_) {
        p.errorRecord(warning_.line, warning_.column, warning_.code, warning_.msg);
    }
    if (withPrepare) {
        p.u16(id);
        p.u16(uint16_t(s.cols.size()));
        p.u16(uint16_t(s.paramNames.size()));
        p.u8(s.kind);
        p.u8(0);
    }
    // Remembers where the 16 bytes start; putExecAck fills them at the end.
    size_t ackAt = p.size();
    bool ok = p.u64(0) && p.u64(0);
    if (!ok || (withPrepare && !putDescription(p, s, e))) {
        return flushOutput(outputOn) &&
               sendError(cmd, ok ? e : SqlError{kErrProtocol, "protocol error, packet size too small"});
    }
    descCmd_ = cmd;
    uint16_t outCount = 0;
    for (const std::vector<uint8_t>& v : res.outValues) {
        if (!v.empty()) {
            ok = ok && p.raw(v.data(), v.size());
            outCount++;
        }
    }
    // Row errors bring the row counts along even when the client did not ask for them.
    bool batchRows = res.rowCountsWanted || !res.errors.empty();
    bool batchErrors = !res.errors.empty();
    if (batchRows) {
        ok = ok && p.u32(uint32_t(res.rowCounts.size()));
        for (uint32_t c : res.rowCounts) {
            ok = ok && p.u32(c);
        }
        if (batchErrors && !res.rowCounts.empty()) {
            ok = ok && p.u32(uint32_t(res.errors.size()));
            for (const ExecResult::RowError& err : res.errors) {
                ok = ok && p.u32(err.row) && p.u32(err.code) && p.u32(uint32_t(err.msg.size())) &&
                     p.raw(err.msg.data(), err.msg.size());
            }
        }
    }
    // Out values and row counts have to follow a complete description in this one packet. If part
    // of the description is still queued, they would stand in the middle of it, so the answer
    // becomes an error.
    if (!ok || (withPrepare && !descLeft_.empty() && (outCount > 0 || batchRows))) {
        return flushOutput(outputOn) &&
               sendError(cmd, SqlError{kErrProtocol, "protocol error, acknowledgement exceeds the packet size"});
    }
    uint32_t rows = 0;
    uint16_t margin = 0;
    bool more = false;
    if (!descLeft_.empty()) {
        more = !s.cols.empty();  // the rows wait for fetches after the rest of the description
    } else if (!s.cols.empty() && !fillRows(s, p, rows, margin, more, e)) {
        return flushOutput(outputOn) && sendError(cmd, e);
    }
    putExecAck(p.bytes().data() + ackAt, rows, margin, res.affected, more, outCount, batchRows, batchErrors);
    return flushOutput(outputOn) && sendAck(p);
}

// Opens a query of a running block as a cursor of its own, sends its id and then serves the
// client's requests on it until a more-data head arrives. The cursor stays in stmts_ for the
// client to free.
bool Session::returnResult(const std::string& query, const ParamSet* ps, SqlError& e)
{
    uint16_t id = newStmtId();
    if (id == kNoStmt) {
        e = {4003, "too many open cursors", 0, 0};
        return false;
    }
    Stmt& c = stmts_[id];
    c.text = query;  // its markers were numbered with the block's
    if (!compile(c, e)) {
        freeStmt(id);
        return false;
    }
    std::string err;
    // Text that compiles to no SQLite statement, or to one without columns, is refused as well as
    // a value that does not bind.
    if (c.st == nullptr || sqlite3_column_count(c.st) == 0 || !bindNumbered(c.st, ps, big_, err)) {
        freeStmt(id);
        e = {kErrInvalidStmt, err.empty() ? "a returned result must be a query" : err, 0, 0};
        return false;
    }
    OutPacket p(cap_, big_);
    p.begin(CMD_RETURN_RESULT);
    p.u16(id);
    if (!sendAck(p)) {
        return false;
    }
    // The client opens and reads the cursor now; a bare more-data head lets the block go on.
    // Those answers carry no output of their own, and the lines the block printed so far wait
    // for the block's own answer.
    struct KeepOutput {
        // The session's own output_, which handing out an answer would empty through flushOutput.
        std::vector<std::string>& out;
        std::vector<std::string> saved;
        // A moved-from vector may still hold something, so it is cleared to start empty.
        explicit KeepOutput(std::vector<std::string>& o) : out(o), saved(std::move(o)) { out.clear(); }
        ~KeepOutput()
        {
            // The lines set aside go first, then those added meanwhile, which keeps the order in
            // which they were printed.
            saved.insert(saved.end(), out.begin(), out.end());
            out = std::move(saved);
        }
    } keep(output_);
    for (;;) {
        Message m;
        // The block cannot go on without its client, so a lost link closes the session and ends
        // the block with an error.
        if (!link_.read(m, true)) {
            open_ = false;
            e = {kErrProtocol, "link ended inside an implicit result", 0, 0};
            return false;
        }
        bool served = true;
        switch (m.cmd) {
        case CMD_MORE_DATA:
            return true;
        case CMD_FETCH_CURSOR:
            served = doFetchCursor(m);
            break;
        case CMD_FETCH:
            served = doFetch(m);
            break;
        case CMD_FREE_STMT:
            served = doFreeStmt(m);
            break;
        default:
            // Other commands get an error and the loop goes on, so no second statement starts in
            // the middle of the block.
            served = sendError(m.cmd, {kErrProtocol, "protocol error, unexpected command " +
                                                         std::to_string(m.cmd) + " inside an implicit result"});
            break;
        }
        if (!served) {
            open_ = false;
            e = {kErrProtocol, "link ended inside an implicit result", 0, 0};
            return false;
        }
    }
}

bool Session::doFetchCursor(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t id, paramCount, paramsetSize;
    uint8_t flags, bulk;
    uint32_t prefetch;
    if (!r.u16(id) || !r.u8(flags) || !r.u8(bulk) || !r.u16(paramCount) || !r.u16(paramsetSize) || !r.u32(prefetch)) {
        return malformed("cursor request");
    }
    auto it = stmts_.find(id);
    if (it == stmts_.end() || it->second.st == nullptr) {
        return sendError(CMD_FETCH_CURSOR, {kErrInvalidStmt, "cursor " + std::to_string(id) + " is not open"});
    }
    Stmt& s = it->second;
    SqlError e;
    // Stepped before it is described, so computed columns take their type from the first row.
    // hasRow stays set, and fillRows sends that row first.
    if (!s.described && !step(s, e)) {
        return sendError(CMD_FETCH_CURSOR, e);
    }
    describe(s);
    // The block has already bound the cursor's parameters, so the answer announces none.
    s.paramNames.clear();
    return sendExecAck(CMD_FETCH_CURSOR, id, s, true, ExecResult{}, false);
}

bool Session::doFetch(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t id;
    if (!r.u16(id)) {
        return malformed("fetch request");
    }
    auto it = stmts_.find(id);
    if (it != stmts_.end() && it->second.replay) {
        return sendReplay(it->second);
    }
    if (it == stmts_.end() || it->second.st == nullptr || it->second.cols.empty()) {
        return sendError(CMD_FETCH, {kErrInvalidStmt, "statement " + std::to_string(id) + " has no result"});
    }
    OutPacket p(cap_, big_);
    p.begin(CMD_FETCH);
    // The two zero words hold the place for the row count and flags, as in sendExecAck; nothing is
    // reported as affected by a fetch.
    size_t ackAt = p.size();
    p.u64(0);
    p.u64(0);
    uint32_t rows = 0;
    uint16_t margin = 0;
    bool more = false;
    SqlError e;
    if (!fillRows(it->second, p, rows, margin, more, e)) {
        return sendError(CMD_FETCH, e);
    }
    putExecAck(p.bytes().data() + ackAt, rows, margin, 0, more);
    return sendAck(p);
}

bool Session::doFreeStmt(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t id;
    if (!r.u16(id)) {
        return malformed("free request");
    }
    // Freeing an id that is not in use is answered as a success too.
    freeStmt(id);
    return sendBare(CMD_FREE_STMT);
}

bool Session::doTransaction(Message& m, bool commit)
{
    // As with the statements COMMIT and ROLLBACK in runSpecial, having no open transaction is a
    // success, because SQLite would refuse to end one that is not there.
    if (!sqlite3_get_autocommit(db_) &&
        sqlite3_exec(db_, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return sendError(m.cmd, sqliteError(nullptr, SQLITE_ERROR));
    }
    return sendBare(m.cmd);
}

}  // namespace zts
