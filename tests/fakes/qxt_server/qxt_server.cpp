/*
 * qxt_server.cpp
 *    A stand-in external module server for the client's tests, written from the wire format with
 *    encoders of its own.
 *
 *    qxt_server -d DATA [-s SCRIPT]
 *
 * The script may also be named by the environment variable QXT_SERVER_SCRIPT (the client starts
 * the program with -d alone).
 *
 * Listens on DATA/instance/qxt.ipc (socket 0600 in a 0700 folder) and serves callers of its own
 * user only, one thread per connection. Answers HEART_BEAT, GET_KEY and the procedure commands
 * (CALL, FAST_CALL, DROP_LIBRARY, DROP_PROC), ends on SHUTDOWN, and answers every other command
 * with an error. The script file is read again before every request, so that a test can change
 * the behaviour of a running server; one directive a line, CMD being a command number or "*":
 *     delay CMD MS          wait before answering
 *     drop CMD              close the link instead of answering
 *     error CMD CODE TEXT   answer with that error
 *     reply CMD HEX         send exactly these bytes as the reply
 *     capture CMD FILE      write each such request, head and body, to FILE
 *     capture_append CMD FILE   the same, each request appended
 *     exit_after_heartbeats N   end after answering the N-th heartbeat
 *     proc NAME KEY OUT...  a procedure the module knows: CALL of NAME (or FAST_CALL with KEY)
 *                           answers KEY and the outputs, each ID:TYPE:HEX, ID:TYPE:null or
 *                           ID:in:N (the N-th input as it came); ID "ret" is the return value
 *     db FILE               the SQLite database that plays the remote database for DESCRIBE2,
 *                           QUERY, FETCH, CLOSE_QUERY and LOB
 *     items_per_reply N     at most N row values a reply (a row may end in the next one)
 *     lob_piece N           LOB pieces of at most N bytes (60000 without it)
 *     lob_per_reply N       at most N LOB bytes a reply, the rest on the next LOB request
 *     func NAME OBJTYPE ARG...  a remote function for FUNC_DESC, each ARG NAME:TYPE:POS:DIR:DEFAULT
 *     decimal_numbers       EXECUTE_SQL2 sends integers as 20-byte decimal numbers
 *     out_params N HEX      the end of an EXECUTE_SQL statement answers N output values, HEX
 *     stat_rows N           rows of OBJ_STAT, MEM_STAT and XACT_STAT (3 without it)
 *     exec_sink             EXECUTE_SQL answered at once with an empty success, nothing run
 *     synthetic_rows N      QUERY answers N rows, each projected column the 8-byte row number,
 *                           without a database (for measuring the client)
 * EXECUTE_SQL runs on SQLite with the parameter sets bound; without auto-commit it runs in the
 * transaction of its xid (a new one for an unknown xid), which COMMIT, ROLLBACK or RELEASE end.
 * A CALL of a procedure not listed fails with 7303 naming its library file; a request whose
 * body does not parse to its end fails with 410.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <mutex>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kHeartBeat = 1;
constexpr uint8_t kShutdown = 2;
constexpr uint8_t kGetKey = 20;
constexpr uint8_t kCall = 40;
constexpr uint8_t kFastCall = 41;
constexpr uint8_t kDropLibrary = 42;
constexpr uint8_t kDropProc = 43;
constexpr uint32_t kMaxPacket = 1048576;
constexpr int32_t kUnknownCommand = 7312;

std::string gSocketPath;
std::string gScriptPath;
std::atomic<uint32_t> gHeartbeats{0};

struct Action {
    uint32_t delayMs = 0;
    bool drop = false;
    bool error = false;
    int32_t code = 0;
    std::string text;
    std::vector<uint8_t> raw;
    bool hasRaw = false;
    uint32_t exitAfter = 0;
    std::string capture;
    std::vector<std::string> procs; /* the proc lines, words after "proc" */
    std::string db;                 /* the SQLite file that plays the remote database */
    uint32_t itemsPerReply = 0;     /* 0: as many values as maxDataSize admits */
    uint32_t lobPiece = 60000;
    uint32_t lobPerReply = 0;       /* 0: the whole LOB in one reply */
    std::vector<std::string> funcs; /* the func lines, words after "func" */
    bool decimalNumbers = false;    /* EXECUTE_SQL2 sends integers as 20-byte decimals */
    uint32_t outItems = 0;
    std::vector<uint8_t> outParams; /* output values of an EXECUTE_SQL statement end */
    uint32_t statRows = 3;
    bool captureAppend = false;
    bool execSink = false;          /* EXECUTE_SQL answered at once, nothing run */
    uint64_t syntheticRows = 0;     /* QUERY answers this many rows of 8-byte values, no database */
};

bool matches(const std::string& which, uint8_t cmd)
{
    return which == "*" || (!which.empty() && (uint32_t)atoi(which.c_str()) == cmd);
}

std::vector<uint8_t> fromHexDigits(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

/* What the script's text asks for cmd. */
Action parseScript(const std::string& text, uint8_t cmd)
{
    Action act;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        std::string which;
        words >> verb;
        if (verb == "exit_after_heartbeats") {
            words >> act.exitAfter;
            continue;
        }
        if (verb == "proc" || verb == "func") {
            std::string rest;
            std::getline(words, rest);
            (verb == "proc" ? act.procs : act.funcs).push_back(rest);
            continue;
        }
        if (verb == "db") {
            words >> act.db;
            continue;
        }
        if (verb == "exec_sink") {
            act.execSink = true;
            continue;
        }
        if (verb == "synthetic_rows") {
            words >> act.syntheticRows;
            continue;
        }
        if (verb == "decimal_numbers") {
            act.decimalNumbers = true;
            continue;
        }
        if (verb == "out_params") {
            std::string hex;
            words >> act.outItems >> hex;
            act.outParams = fromHexDigits(hex);
            continue;
        }
        if (verb == "stat_rows") {
            words >> act.statRows;
            continue;
        }
        if (verb == "items_per_reply") {
            words >> act.itemsPerReply;
            continue;
        }
        if (verb == "lob_piece") {
            words >> act.lobPiece;
            continue;
        }
        if (verb == "lob_per_reply") {
            words >> act.lobPerReply;
            continue;
        }
        words >> which;
        if (!matches(which, cmd)) {
            continue;
        }
        if (verb == "delay") {
            words >> act.delayMs;
        } else if (verb == "drop") {
            act.drop = true;
        } else if (verb == "error") {
            act.error = true;
            words >> act.code;
            std::getline(words, act.text);
            if (!act.text.empty() && act.text[0] == ' ') {
                act.text.erase(0, 1);
            }
        } else if (verb == "capture" || verb == "capture_append") {
            words >> act.capture;
            act.captureAppend = verb == "capture_append";
        } else if (verb == "reply") {
            std::string hex;
            words >> hex;
            act.hasRaw = true;
            act.raw = fromHexDigits(hex);
        }
    }
    return act;
}

/*
 * The script's actions for cmd, read again for every request (tests change it between them) but
 * parsed only when its text changed: the parse cost more than the requests it served.
 */
Action readScript(uint8_t cmd)
{
    if (gScriptPath.empty()) {
        return Action();
    }
    std::string text;
    int f = open(gScriptPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (f >= 0) {
        /* A short read of a regular file is its end: most scripts take one read. */
        char chunk[65536];
        ssize_t n;
        while ((n = read(f, chunk, sizeof(chunk))) > 0) {
            text.append(chunk, (size_t)n);
            if ((size_t)n < sizeof(chunk)) {
                break;
            }
        }
        close(f);
    }
    thread_local std::string lastText;
    thread_local std::map<uint8_t, Action> parsed;
    if (text != lastText) {
        lastText = text;
        parsed.clear();
    }
    auto it = parsed.find(cmd);
    if (it == parsed.end()) {
        it = parsed.emplace(cmd, parseScript(text, cmd)).first;
    }
    return it->second;
}

/* Moves all size bytes in one direction; false when the peer is gone. */
bool moveAll(int fd, void* buf, size_t size, bool out)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = out ? send(fd, p, size, MSG_NOSIGNAL) : read(fd, p, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool readAll(int fd, void* buf, size_t size)
{
    return moveAll(fd, buf, size, false);
}

bool writeAll(int fd, const void* buf, size_t size)
{
    return moveAll(fd, const_cast<void*>(buf), size, true);
}

/* A reply: head {size, cmd, result, 0, 0} and the body. */
bool sendReply(int fd, uint8_t cmd, int8_t result, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(8 + body.size());
    uint32_t size = (uint32_t)out.size();
    memcpy(out.data(), &size, 4);
    out[4] = cmd;
    out[5] = (uint8_t)result;
    if (!body.empty()) {
        memcpy(out.data() + 8, body.data(), body.size());
    }
    return writeAll(fd, out.data(), out.size());
}

/* A reply of two parts sent as one packet without joining them first. */
bool sendReplyParts(int fd, uint8_t cmd, const std::vector<uint8_t>& first, const uint8_t* second, size_t secondSize)
{
    uint8_t head[8] = {0};
    uint32_t size = (uint32_t)(8 + first.size() + secondSize);
    memcpy(head, &size, 4);
    head[4] = cmd;
    return writeAll(fd, head, 8) && writeAll(fd, first.data(), first.size()) &&
           (second == nullptr || secondSize == 0 || writeAll(fd, second, secondSize));
}

bool sendError(int fd, uint8_t cmd, int32_t code, const std::string& text)
{
    std::vector<uint8_t> body(8 + text.size() + 1);
    uint32_t len = (uint32_t)text.size() + 1;
    memcpy(body.data(), &code, 4);
    memcpy(body.data() + 4, &len, 4);
    memcpy(body.data() + 8, text.c_str(), text.size() + 1);
    return sendReply(fd, cmd, -1, body);
}

/* GET_KEY: u32 uid, then six length-prefixed fields; the key mixes them so that tests can tell links apart. */
bool answerGetKey(int fd, const std::vector<uint8_t>& body)
{
    uint64_t key = 1469598103934665603ull;
    size_t at = 4;
    if (body.size() < 4) {
        return sendError(fd, kGetKey, 410, "short GET_KEY request");
    }
    for (int field = 0; field < 6; field++) {
        uint32_t len;
        if (at + 4 > body.size()) {
            return sendError(fd, kGetKey, 410, "short GET_KEY request");
        }
        memcpy(&len, body.data() + at, 4);
        at += 4;
        if (len > body.size() - at) {
            return sendError(fd, kGetKey, 410, "short GET_KEY request");
        }
        for (uint32_t i = 0; i < len; i++) {
            key = (key ^ body[at + i]) * 1099511628211ull;
        }
        at += len;
    }
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &key, 8);
    return sendReply(fd, kGetKey, 0, out);
}

/* Reads a request body front to back; any read past its end marks it bad. */
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool bad = false;
    bool take(void* out, size_t n)
    {
        if (bad || n > b.size() - at) {
            bad = true;
            return false;
        }
        if (n > 0) {
            memcpy(out, b.data() + at, n);
        }
        at += n;
        return true;
    }
    uint64_t num(size_t n)
    {
        uint64_t v = 0;
        take(&v, n);
        return v;
    }
    std::string text2()
    {
        uint32_t len = (uint32_t)num(4);
        if (bad || len == 0 || len > b.size() - at || b[at + len - 1] != 0) {
            bad = true;
            return {};
        }
        std::string t(reinterpret_cast<const char*>(b.data() + at), len - 1);
        at += len;
        return t;
    }
};

struct Typed {
    uint8_t type = 0;
    bool null = false;
    std::vector<uint8_t> bytes;
};

void putTyped(std::vector<uint8_t>& out, const Typed& v)
{
    out.push_back(v.type);
    uint16_t len = v.null ? 0xFFFF : (uint16_t)v.bytes.size();
    out.push_back((uint8_t)len);
    out.push_back((uint8_t)(len >> 8));
    out.insert(out.end(), v.bytes.begin(), v.bytes.end());
}

/* The input block: count, character set, typed values up to the end of the body. */
std::vector<Typed> readInputs(Reader& r)
{
    uint16_t count = (uint16_t)r.num(2);
    r.num(2);
    std::vector<Typed> in;
    for (uint16_t i = 0; i < count && !r.bad; i++) {
        Typed v;
        v.type = (uint8_t)r.num(1);
        uint16_t len = (uint16_t)r.num(2);
        v.null = len == 0xFFFF;
        if (!v.null) {
            v.bytes.resize(len);
            r.take(v.bytes.data(), len);
        }
        in.push_back(v);
    }
    if (r.at != r.b.size()) {
        r.bad = true;
    }
    return in;
}

/* The reply of a listed procedure: its key and the outputs of its line. */
bool answerProc(int fd, uint8_t cmd, const std::string& line, const std::vector<Typed>& in)
{
    std::istringstream words(line);
    std::string name;
    uint64_t key = 0;
    words >> name >> key;
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &key, 8);
    std::vector<uint8_t> block;
    uint16_t count = 0;
    std::string item;
    while (words >> item) {
        size_t c1 = item.find(':');
        size_t c2 = item.find(':', c1 + 1);
        if (c1 == std::string::npos || c2 == std::string::npos) {
            return sendError(fd, cmd, 410, "bad proc line");
        }
        std::string id = item.substr(0, c1);
        std::string type = item.substr(c1 + 1, c2 - c1 - 1);
        std::string value = item.substr(c2 + 1);
        uint16_t argId = id == "ret" ? 0xFFFF : (uint16_t)atoi(id.c_str());
        Typed v;
        if (type == "in") {
            size_t n = (size_t)atoi(value.c_str());
            if (n >= in.size()) {
                return sendError(fd, cmd, 7321, "invalid out argument id");
            }
            v = in[n];
        } else {
            v.type = (uint8_t)atoi(type.c_str());
            v.null = value == "null";
            if (!v.null) {
                v.bytes = fromHexDigits(value);
            }
        }
        block.push_back((uint8_t)argId);
        block.push_back((uint8_t)(argId >> 8));
        putTyped(block, v);
        count++;
    }
    out.push_back((uint8_t)count);
    out.push_back((uint8_t)(count >> 8));
    out.insert(out.end(), block.begin(), block.end());
    return sendReply(fd, cmd, 0, out);
}

/* CALL and FAST_CALL: the body parsed whole, then the procedure looked up in the script. */
bool answerCall(int fd, uint8_t cmd, const std::vector<uint8_t>& body, const Action& act)
{
    Reader r{body};
    std::string name;
    std::string libFile;
    uint64_t key = 0;
    if (cmd == kCall) {
        r.num(4);
        r.text2();
        libFile = r.text2();
        name = r.text2();
        r.text2();
        uint32_t lang = (uint32_t)r.num(4);
        r.num(1);
        if (lang == 1) {
            r.text2();
            r.text2();
            r.num(8);
            r.num(8);
        } else if (lang != 0) {
            r.bad = true;
        }
    } else {
        key = r.num(8);
        name = r.text2();
    }
    std::vector<Typed> in = readInputs(r);
    if (r.bad) {
        return sendError(fd, cmd, 410, "malformed procedure call");
    }
    for (const std::string& line : act.procs) {
        std::istringstream words(line);
        std::string procName;
        uint64_t procKey = 0;
        words >> procName >> procKey;
        if (procName != name) {
            continue;
        }
        if (cmd == kFastCall && procKey != key) {
            return sendError(fd, cmd, 7308, "external object is invalidated");
        }
        return answerProc(fd, cmd, line, in);
    }
    return sendError(fd, cmd, 7303, "library file " + libFile + " not found");
}

bool answerDrop(int fd, uint8_t cmd, const std::vector<uint8_t>& body)
{
    Reader r{body};
    r.num(4);
    r.text2();
    if (r.bad || r.at != body.size()) {
        return sendError(fd, cmd, 410, "malformed drop request");
    }
    return sendReply(fd, cmd, 0, {});
}

void capture(const std::string& file, const uint8_t* head, const std::vector<uint8_t>& body, bool append)
{
    if (append) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(head), 8);
        out.write(reinterpret_cast<const char*>(body.data()), (std::streamsize)body.size());
        return;
    }
    std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head), 8);
        out.write(reinterpret_cast<const char*>(body.data()), (std::streamsize)body.size());
    }
    rename(tmp.c_str(), file.c_str());
}

/* ---- database links, played by a SQLite database ---- */

constexpr uint8_t kDescribe2 = 21;
constexpr uint8_t kQuery = 22;
constexpr uint8_t kFetch = 24;
constexpr uint8_t kCloseQuery = 25;
constexpr uint8_t kFuncDesc = 34;
constexpr uint8_t kLob = 35;
constexpr size_t kReqHead = 48;
constexpr size_t kAckHead = 32;

struct Column {
    std::string name;
    uint8_t type;
    uint16_t size;
};

/* A remote query in progress: its values encoded, the raw values for LOB reads. */
struct Stmt {
    std::vector<std::vector<uint8_t>> values; /* row by row, projected column by column */
    std::vector<std::vector<std::vector<uint8_t>>> raw; /* [row][column id] */
    std::vector<uint16_t> proj;
    size_t pos = 0;       /* values sent so far */
    size_t baseRow = 0;   /* the row in progress when the last reply began */
    bool hasLob = false;
    uint64_t synthetic = 0; /* rows made up as they are sent, in place of values */
};

std::mutex gStmtLock;
std::map<uint16_t, Stmt> gStmts;
uint16_t gNextStmt = 1;

uint8_t typeOf(const char* decl, uint16_t* size)
{
    std::string d = decl == nullptr ? "" : decl;
    for (char& c : d) {
        c = (char)toupper((unsigned char)c);
    }
    *size = 8;
    if (d.find("INT") != std::string::npos) {
        return 5;
    }
    if (d.find("REAL") != std::string::npos || d.find("DOUBLE") != std::string::npos) {
        return 11;
    }
    if (d == "CLOB" || d == "BLOB") {
        *size = 0;
        return d == "CLOB" ? 29 : 30;
    }
    size_t open = d.find('(');
    *size = open == std::string::npos ? 65534 : (uint16_t)atoi(d.c_str() + open + 1);
    return 26;
}

std::string quoted(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) {
        q += c;
        if (c == '"') {
            q += '"';
        }
    }
    return q + "\"";
}

bool describeTable(sqlite3* db, const std::string& table, std::vector<Column>& cols, std::string& err)
{
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT * FROM " + quoted(table);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        return false;
    }
    for (int i = 0; i < sqlite3_column_count(st); i++) {
        Column c;
        c.name = sqlite3_column_name(st, i);
        c.type = typeOf(sqlite3_column_decltype(st, i), &c.size);
        cols.push_back(c);
    }
    sqlite3_finalize(st);
    return true;
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back((uint8_t)v);
    out.push_back((uint8_t)(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        out.push_back((uint8_t)(v >> (8 * i)));
    }
}

/* The value encoding: a length byte below 253, 253 and a u16 above, 255 for NULL. */
std::vector<uint8_t> encodeValue(const std::vector<uint8_t>* v)
{
    std::vector<uint8_t> out;
    if (v == nullptr) {
        out.push_back(255);
        return out;
    }
    if (v->size() <= 252) {
        out.push_back((uint8_t)v->size());
    } else {
        out.push_back(253);
        put16(out, (uint16_t)v->size());
    }
    out.insert(out.end(), v->begin(), v->end());
    return out;
}

std::vector<uint8_t> ackHead(uint32_t items, uint32_t size, uint16_t stmt, uint16_t colEnd, bool more, bool hasLob)
{
    std::vector<uint8_t> h(kAckHead, 0);
    memcpy(h.data(), &items, 4);
    memcpy(h.data() + 4, &size, 4);
    uint32_t xid = 7;
    memcpy(h.data() + 12, &xid, 4);
    uint16_t conn = 1;
    memcpy(h.data() + 16, &conn, 2);
    memcpy(h.data() + 18, &stmt, 2);
    memcpy(h.data() + 20, &colEnd, 2);
    h[22] = more ? 1 : 0;
    h[25] = hasLob ? 1 : 0;
    return h;
}

sqlite3* openDb(const Action& act)
{
    sqlite3* db = nullptr;
    if (act.db.empty() || sqlite3_open_v2(act.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool answerDescribe(int fd, const std::vector<uint8_t>& body, const Action& act)
{
    Reader r{body};
    uint8_t head[kReqHead];
    r.take(head, kReqHead);
    std::string table = r.text2();
    if (r.bad || r.at != body.size() || head[20] != 0) {
        return sendError(fd, kDescribe2, 410, "malformed DESCRIBE2 request");
    }
    sqlite3* db = openDb(act);
    std::vector<Column> cols;
    std::string err = "no database";
    bool ok = db != nullptr && describeTable(db, table, cols, err);
    sqlite3_close(db);
    if (!ok) {
        return sendError(fd, kDescribe2, 7313, "database driver error: " + err);
    }
    std::vector<uint8_t> out = ackHead(0, 0, 0xFFFF, 0xFFFF, false, false);
    put32(out, (uint32_t)cols.size());
    for (size_t first = 0; first < cols.size(); first += 64) {
        size_t n = std::min<size_t>(64, cols.size() - first);
        put16(out, (uint16_t)n);
        for (size_t i = 0; i < n; i++) {
            const Column& c = cols[first + i];
            out.push_back(c.type);
            out.push_back(1);
            put16(out, (uint16_t)(first + i));
            put16(out, c.size);
            out.push_back(0);
            out.push_back(0);
        }
        std::string names;
        for (size_t i = 0; i < n; i++) {
            out.push_back((uint8_t)cols[first + i].name.size());
        }
        for (size_t i = 0; i < n; i++) {
            put16(out, (uint16_t)names.size());
            names += cols[first + i].name;
        }
        put32(out, (uint32_t)names.size());
        out.insert(out.end(), names.begin(), names.end());
    }
    return sendReply(fd, kDescribe2, 0, out);
}

/*
 * A reply of a synthetic query: its head and n made-up values, each its 8-byte row number, from
 * item pos on, made whole before the first byte goes out. A reply trickled out a slice at a time
 * wakes the peer for each slice, and on a machine where a wake-up is dear that, not the peer's own
 * work, would set the pace; the plain socket the peer is compared with sends ready bytes too.
 */
bool sendSynthetic(int fd, uint8_t cmd, const std::vector<uint8_t>& ack, size_t pos, size_t n, size_t proj)
{
    thread_local std::vector<uint8_t> out;
    out.resize(8 + ack.size() + n * 9);
    uint32_t size = (uint32_t)out.size();
    memset(out.data(), 0, 8);
    memcpy(out.data(), &size, 4);
    out[4] = cmd;
    memcpy(out.data() + 8, ack.data(), ack.size());
    uint64_t row = pos / proj;
    size_t column = pos % proj;
    uint8_t* p = out.data() + 8 + ack.size();
    for (size_t i = 0; i < n; i++, p += 9) {
        p[0] = 8;
        memcpy(p + 1, &row, 8);
        if (++column == proj) {
            column = 0;
            row++;
        }
    }
    return writeAll(fd, out.data(), out.size());
}

/* The next reply of a query: values up to maxDataSize bytes (and the script's item limit). */
bool sendRows(int fd, uint8_t cmd, uint16_t id, Stmt& st, uint32_t maxDataSize, const Action& act)
{
    size_t proj = st.proj.empty() ? 1 : st.proj.size();
    st.baseRow = st.pos / proj;
    if (st.synthetic > 0) {
        size_t total = st.synthetic * proj;
        size_t n = std::min<size_t>(total - st.pos, maxDataSize / 9);
        if (act.itemsPerReply > 0) {
            n = std::min<size_t>(n, act.itemsPerReply);
        }
        size_t from = st.pos;
        st.pos += n;
        std::vector<uint8_t> out =
            ackHead((uint32_t)n, (uint32_t)(n * 9), id, (uint16_t)(st.pos % proj), st.pos < total, st.hasLob);
        return sendSynthetic(fd, cmd, out, from, n, proj);
    }
    std::vector<uint8_t> data;
    uint32_t items = 0;
    size_t total = st.values.size();
    while (st.pos < total) {
        const std::vector<uint8_t>& v = st.values[st.pos];
        if (data.size() + v.size() > maxDataSize || (act.itemsPerReply > 0 && items >= act.itemsPerReply)) {
            break;
        }
        data.insert(data.end(), v.begin(), v.end());
        st.pos++;
        items++;
    }
    bool more = st.pos < total;
    std::vector<uint8_t> out = ackHead(items, (uint32_t)data.size(), id, (uint16_t)(st.pos % proj), more, st.hasLob);
    return sendReplyParts(fd, cmd, out, data.data(), data.size());
}

bool answerQuery(int fd, const std::vector<uint8_t>& body, const Action& act)
{
    Reader r{body};
    uint8_t head[kReqHead];
    r.take(head, kReqHead);
    uint32_t maxDataSize;
    uint16_t projCount, columnCount, colBegin;
    memcpy(&maxDataSize, head + 8, 4);
    memcpy(&projCount, head + 24, 2);
    memcpy(&columnCount, head + 32, 2);
    memcpy(&colBegin, head + 34, 2);
    std::vector<Column> sent;
    while (!r.bad && sent.size() < columnCount) {
        uint16_t n = (uint16_t)r.num(2);
        if (n == 0 || n > 64) {
            r.bad = true;
            break;
        }
        std::vector<uint8_t> attrs(8u * n), lens(n), offs(2u * n);
        r.take(attrs.data(), attrs.size());
        r.take(lens.data(), lens.size());
        r.take(offs.data(), offs.size());
        uint32_t namesLen = (uint32_t)r.num(4);
        std::string names(namesLen, '\0');
        r.take(names.data(), namesLen);
        for (uint16_t i = 0; i < n && !r.bad; i++) {
            uint16_t off = (uint16_t)(offs[2u * i] | (offs[2u * i + 1] << 8));
            if ((size_t)off + lens[i] > names.size()) {
                r.bad = true;
                break;
            }
            sent.push_back(Column{names.substr(off, lens[i]), attrs[8u * i], 0});
        }
    }
    auto text = [&r]() {
        uint32_t len = (uint32_t)r.num(4);
        std::string t;
        if (!r.bad && len <= r.b.size() - r.at) {
            t.assign(reinterpret_cast<const char*>(r.b.data() + r.at), len);
        }
        r.at += len;
        if (r.at > r.b.size()) {
            r.bad = true;
        }
        return t;
    };
    std::string table = text();
    text();
    std::string filter = text();
    std::vector<uint16_t> proj;
    for (uint16_t i = 0; i < projCount && !r.bad; i++) {
        proj.push_back((uint16_t)r.num(2));
    }
    if (r.bad || r.at != body.size() || head[20] != 2 || colBegin != 0xFFFF || sent.size() != columnCount) {
        return sendError(fd, kQuery, 410, "malformed QUERY request");
    }
    if (act.syntheticRows > 0) {
        Stmt st;
        st.proj = proj;
        st.synthetic = act.syntheticRows;
        std::lock_guard<std::mutex> guard(gStmtLock);
        uint16_t id = gNextStmt++;
        Stmt& kept = gStmts[id] = st;
        return sendRows(fd, kQuery, id, kept, maxDataSize, act);
    }
    std::string sql = "SELECT ";
    for (size_t i = 0; i < proj.size(); i++) {
        if (proj[i] >= sent.size()) {
            return sendError(fd, kQuery, 410, "projected column out of range");
        }
        sql += (i > 0 ? ", " : "") + quoted(sent[proj[i]].name);
    }
    if (proj.empty()) {
        sql += "1";
    }
    sql += " FROM " + quoted(table);
    if (!filter.empty()) {
        sql += " WHERE " + filter;
    }
    sqlite3* db = openDb(act);
    sqlite3_stmt* q = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) {
        std::string err = db == nullptr ? "no database" : sqlite3_errmsg(db);
        sqlite3_close(db);
        return sendError(fd, kQuery, 7313, "database driver error: " + err);
    }
    Stmt st;
    st.proj = proj;
    for (uint16_t id : proj) {
        st.hasLob = st.hasLob || sent[id].type == 29 || sent[id].type == 30;
    }
    while (sqlite3_step(q) == SQLITE_ROW) {
        std::vector<std::vector<uint8_t>> raw(sent.size());
        for (size_t i = 0; i < proj.size() || (proj.empty() && i == 0); i++) {
            bool isNull = !proj.empty() && sqlite3_column_type(q, (int)i) == SQLITE_NULL;
            std::vector<uint8_t> bytes;
            uint8_t type = proj.empty() ? 5 : sent[proj[i]].type;
            if (!isNull && (type == 5 || type == 11)) {
                int64_t iv = sqlite3_column_int64(q, (int)i);
                double dv = sqlite3_column_double(q, (int)i);
                bytes.resize(8);
                memcpy(bytes.data(), type == 5 ? (const void*)&iv : (const void*)&dv, 8);
            } else if (!isNull) {
                const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(q, (int)i));
                bytes.assign(p, p + sqlite3_column_bytes(q, (int)i));
            }
            if (!proj.empty()) {
                raw[proj[i]] = bytes;
            }
            bool lob = type == 29 || type == 30;
            /* A LOB column carries nothing in the row: it is read with LOB requests. */
            std::vector<uint8_t> none;
            st.values.push_back(encodeValue(isNull ? nullptr : (lob ? &none : &bytes)));
        }
        st.raw.push_back(raw);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    std::lock_guard<std::mutex> guard(gStmtLock);
    uint16_t id = gNextStmt++;
    Stmt& kept = gStmts[id] = st;
    return sendRows(fd, kQuery, id, kept, maxDataSize, act);
}

/* FETCH, CLOSE_QUERY and LOB name their statement in the request head. */
bool answerStmt(int fd, uint8_t cmd, const std::vector<uint8_t>& body, const Action& act)
{
    if (body.size() != kReqHead) {
        return sendError(fd, cmd, 410, "malformed statement request");
    }
    uint32_t maxDataSize, type;
    uint16_t stmt, colBegin;
    memcpy(&maxDataSize, body.data() + 8, 4);
    memcpy(&stmt, body.data() + 18, 2);
    memcpy(&type, body.data() + 20, 4);
    memcpy(&colBegin, body.data() + 34, 2);
    std::lock_guard<std::mutex> guard(gStmtLock);
    auto it = gStmts.find(stmt);
    if (it == gStmts.end()) {
        return sendError(fd, cmd, 7312, "object not exist");
    }
    Stmt& st = it->second;
    size_t proj = st.proj.empty() ? 1 : st.proj.size();
    if (cmd == kCloseQuery) {
        gStmts.erase(it);
        return sendReply(fd, cmd, 0, {});
    }
    if (cmd == kFetch) {
        if (type != 2 || colBegin != st.pos % proj) {
            return sendError(fd, cmd, 410, "FETCH out of step");
        }
        return sendRows(fd, cmd, stmt, st, maxDataSize, act);
    }
    uint32_t byteOffset, rowOffset;
    uint16_t columnId;
    memcpy(&byteOffset, body.data() + 32, 4);
    memcpy(&rowOffset, body.data() + 40, 4);
    memcpy(&columnId, body.data() + 44, 2);
    size_t row = st.baseRow + rowOffset;
    if (type != 4 || body[46] != 2 || row >= st.raw.size() || columnId >= st.raw[row].size()) {
        return sendError(fd, cmd, 410, "LOB request out of range");
    }
    const std::vector<uint8_t>& lob = st.raw[row][columnId];
    size_t from = std::min<size_t>(byteOffset, lob.size());
    size_t n = lob.size() - from;
    if (act.lobPerReply > 0 && n > act.lobPerReply) {
        n = act.lobPerReply;
    }
    std::vector<uint8_t> out = ackHead(0, 0, stmt, 0, from + n < lob.size(), true);
    put32(out, (uint32_t)n);
    put32(out, (uint32_t)(from + n));
    put32(out, (uint32_t)(from + n));
    for (size_t at = from; at < from + n;) {
        size_t piece = std::min<size_t>(std::max<uint32_t>(act.lobPiece, 1), from + n - at);
        std::vector<uint8_t> part(lob.begin() + (long)at, lob.begin() + (long)(at + piece));
        std::vector<uint8_t> enc = encodeValue(&part);
        out.insert(out.end(), enc.begin(), enc.end());
        at += piece;
    }
    return sendReply(fd, cmd, 0, out);
}

bool answerFuncDesc(int fd, const std::vector<uint8_t>& body, const Action& act)
{
    Reader r{body};
    uint8_t head[kReqHead];
    r.take(head, kReqHead);
    std::string name = r.text2();
    r.num(2);
    if (r.bad || r.at != body.size() || head[20] != 3) {
        return sendError(fd, kFuncDesc, 410, "malformed FUNC_DESC request");
    }
    for (const std::string& line : act.funcs) {
        std::istringstream words(line);
        std::string fname;
        int objType = 0;
        words >> fname >> objType;
        if (fname != name) {
            continue;
        }
        std::vector<std::string> args;
        std::string a;
        while (words >> a) {
            args.push_back(a);
        }
        std::vector<uint8_t> out = ackHead(0, 0, 0xFFFF, 0, false, false);
        out[23] = 1;
        out.push_back((uint8_t)objType);
        put32(out, (uint32_t)args.size());
        for (size_t i = 0; i < args.size(); i++) {
            std::istringstream parts(args[i]);
            std::string field[5];
            for (std::string& f : field) {
                std::getline(parts, f, ':');
            }
            put32(out, (uint32_t)field[0].size());
            out.insert(out.end(), field[0].begin(), field[0].end());
            out.push_back((uint8_t)atoi(field[1].c_str()));
            out.push_back(1);
            put16(out, (uint16_t)i);
            put16(out, 0);
            put16(out, 0);
            put16(out, (uint16_t)atoi(field[2].c_str()));
            out.push_back((uint8_t)atoi(field[3].c_str()));
            out.push_back((uint8_t)atoi(field[4].c_str()));
        }
        return sendReply(fd, kFuncDesc, 0, out);
    }
    return sendError(fd, kFuncDesc, 7312, "object not exist");
}

/* ---- execution and transactions ---- */

constexpr uint8_t kExecuteSql = 23;
constexpr uint8_t kXaStart = 26;
constexpr uint8_t kXaPrepare = 27;
constexpr uint8_t kCommit = 28;
constexpr uint8_t kRollback = 29;
constexpr uint8_t kInvalidate = 30;
constexpr uint8_t kObjStat = 31;
constexpr uint8_t kMemStat = 32;
constexpr uint8_t kExecuteSql2 = 33;
constexpr uint8_t kRelease = 36;
constexpr uint8_t kXactStat = 37;
constexpr uint32_t kNoXid = 0xFFFFFFFF;

/* Open remote transactions: one SQLite connection each, inside BEGIN. */
std::map<uint32_t, sqlite3*> gXacts;
uint32_t gNextXid = 100;

sqlite3* openWritable(const Action& act)
{
    sqlite3* db = nullptr;
    if (act.db.empty() || sqlite3_open(act.db.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    return db;
}

/* A new transaction; its xid, or kNoXid without a database. Called under gStmtLock. */
uint32_t beginXact(const Action& act)
{
    sqlite3* db = openWritable(act);
    if (db == nullptr || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return kNoXid;
    }
    uint32_t xid = gNextXid++;
    gXacts[xid] = db;
    return xid;
}

/* One value of a parameter set in the value encoding; false past the end. */
bool readValue(Reader& r, bool* isNull, std::vector<uint8_t>& bytes)
{
    uint8_t lead = (uint8_t)r.num(1);
    *isNull = lead == 255;
    if (r.bad || *isNull) {
        return !r.bad;
    }
    size_t len = lead;
    if (lead >= 253) {
        len = (size_t)r.num(2);
    }
    bytes.resize(len);
    return r.take(bytes.data(), len);
}

bool answerExecute(int fd, const std::vector<uint8_t>& body, const Action& act)
{
    if (act.execSink) {
        return sendReply(fd, kExecuteSql, 0, ackHead(0, 0, 9, 0, false, false));
    }
    Reader r{body};
    uint8_t head[kReqHead];
    r.take(head, kReqHead);
    uint32_t xid, paramsetSize, sqlLen;
    uint16_t paramCount, flags;
    memcpy(&xid, head + 12, 4);
    memcpy(&paramCount, head + 32, 2);
    memcpy(&flags, head + 34, 2);
    memcpy(&paramsetSize, head + 36, 4);
    memcpy(&sqlLen, head + 40, 4);
    std::vector<uint8_t> descs(8u * paramCount);
    r.take(descs.data(), descs.size());
    std::string sql(sqlLen, '\0');
    r.take(sql.data(), sqlLen);
    std::vector<std::vector<std::pair<bool, std::vector<uint8_t>>>> sets(paramsetSize);
    for (auto& set : sets) {
        for (uint16_t i = 0; i < paramCount && !r.bad; i++) {
            bool isNull = false;
            std::vector<uint8_t> bytes;
            readValue(r, &isNull, bytes);
            set.emplace_back(isNull, bytes);
        }
    }
    if (r.bad || r.at != body.size() || head[20] != 1) {
        return sendError(fd, kExecuteSql, 410, "malformed EXECUTE_SQL request");
    }
    std::lock_guard<std::mutex> guard(gStmtLock);
    bool autoCommit = (flags & 0x04) != 0;
    sqlite3* db = nullptr;
    if (autoCommit) {
        db = openWritable(act);
    } else {
        if (xid == kNoXid || gXacts.count(xid) == 0) {
            xid = beginXact(act);
        }
        db = xid == kNoXid ? nullptr : gXacts[xid];
    }
    if (db == nullptr) {
        return sendError(fd, kExecuteSql, 7313, "database driver error: no database");
    }
    sqlite3_stmt* st = nullptr;
    std::string err;
    uint32_t affected = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &st, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
    }
    // A statement without parameters runs once, whatever the set count says.
    size_t runs = paramCount == 0 ? 1 : sets.size();
    for (size_t s = 0; err.empty() && s < runs; s++) {
        sqlite3_reset(st);
        for (uint16_t i = 0; i < paramCount; i++) {
            const auto& v = sets[s][i];
            uint8_t type = descs[8u * i + 2];
            int at = i + 1;
            if (v.first) {
                sqlite3_bind_null(st, at);
            } else if ((type >= 1 && type <= 9) && v.second.size() <= 8) {
                int64_t n = 0;
                memcpy(&n, v.second.data(), v.second.size());
                if (v.second.size() < 8 && (v.second.back() & 0x80) && type <= 5) {
                    n |= -(int64_t)1 << (8 * v.second.size());
                }
                sqlite3_bind_int64(st, at, n);
            } else if (type == 11 && v.second.size() == 8) {
                double d;
                memcpy(&d, v.second.data(), 8);
                sqlite3_bind_double(st, at, d);
            } else if (type >= 24 && type <= 27) {
                sqlite3_bind_text(st, at, reinterpret_cast<const char*>(v.second.data()), (int)v.second.size(),
                                  SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_blob(st, at, v.second.data(), (int)v.second.size(), SQLITE_TRANSIENT);
            }
        }
        int stepped = sqlite3_step(st);
        if (stepped != SQLITE_DONE && stepped != SQLITE_ROW) {
            err = sqlite3_errmsg(db);
        }
        affected += (uint32_t)sqlite3_changes(db);
        if (paramCount == 0) {
            break;
        }
    }
    sqlite3_finalize(st);
    if (autoCommit) {
        sqlite3_close(db);
    }
    if (!err.empty()) {
        return sendError(fd, kExecuteSql, 7313, "database driver error: " + err);
    }
    bool stmtEnd = (flags & 0x02) != 0;
    std::vector<uint8_t> out = ackHead(0, 0, 9, 0, false, false);
    memcpy(out.data() + 8, &affected, 4);
    uint32_t ackXid = autoCommit ? kNoXid : xid;
    memcpy(out.data() + 12, &ackXid, 4);
    out[23] = autoCommit ? 0 : 1;
    if (stmtEnd && !act.outParams.empty()) {
        uint32_t size = (uint32_t)act.outParams.size();
        memcpy(out.data(), &act.outItems, 4);
        memcpy(out.data() + 4, &size, 4);
        out[24] = 1;
        out.insert(out.end(), act.outParams.begin(), act.outParams.end());
    }
    return sendReply(fd, kExecuteSql, 0, out);
}

bool answerExecute2(int fd, const std::vector<uint8_t>& body, const Action& act)
{
    if (body.size() < kReqHead) {
        return sendError(fd, kExecuteSql2, 410, "malformed EXECUTE_SQL2 request");
    }
    uint32_t sqlLen;
    memcpy(&sqlLen, body.data() + 36, 4);
    if (body.size() != kReqHead + sqlLen) {
        return sendError(fd, kExecuteSql2, 410, "malformed EXECUTE_SQL2 request");
    }
    std::string sql(body.begin() + kReqHead, body.end());
    sqlite3* db = openDb(act);
    sqlite3_stmt* q = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &q, nullptr) != SQLITE_OK) {
        std::string err = db == nullptr ? "no database" : sqlite3_errmsg(db);
        sqlite3_close(db);
        return sendError(fd, kExecuteSql2, 7313, "database driver error: " + err);
    }
    Stmt st;
    int cols = sqlite3_column_count(q);
    for (int i = 0; i < cols; i++) {
        st.proj.push_back((uint16_t)i);
    }
    while (sqlite3_step(q) == SQLITE_ROW) {
        for (int i = 0; i < cols; i++) {
            int kind = sqlite3_column_type(q, i);
            std::vector<uint8_t> bytes;
            if (kind == SQLITE_INTEGER && act.decimalNumbers) {
                /* The 20-byte decimal: a 128-bit coefficient, sign byte, spare byte, exponent. */
                int64_t n = sqlite3_column_int64(q, i);
                uint64_t mag = n < 0 ? (uint64_t)(-(n + 1)) + 1 : (uint64_t)n;
                bytes.assign(20, 0);
                memcpy(bytes.data(), &mag, 8);
                bytes[16] = n < 0 ? 1 : 0;
            } else if (kind == SQLITE_INTEGER) {
                int64_t n = sqlite3_column_int64(q, i);
                bytes.resize(8);
                memcpy(bytes.data(), &n, 8);
            } else if (kind != SQLITE_NULL) {
                const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(q, i));
                bytes.assign(p, p + sqlite3_column_bytes(q, i));
            }
            st.values.push_back(encodeValue(kind == SQLITE_NULL ? nullptr : &bytes));
        }
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    std::lock_guard<std::mutex> guard(gStmtLock);
    uint16_t id = gNextStmt++;
    Stmt& kept = gStmts[id] = st;
    return sendRows(fd, kExecuteSql2, id, kept, 1048576, act);
}

/* XA_PREPARE, COMMIT, ROLLBACK and RELEASE end or keep the transaction of their xid. */
bool answerXact(int fd, uint8_t cmd, const std::vector<uint8_t>& body)
{
    Reader r{body};
    uint32_t xid = (uint32_t)r.num(4);
    if (cmd != kRelease) {
        r.num(1);
    }
    if (r.bad || r.at != body.size()) {
        return sendError(fd, cmd, 410, "malformed transaction request");
    }
    std::lock_guard<std::mutex> guard(gStmtLock);
    auto it = gXacts.find(xid);
    if (it == gXacts.end()) {
        return sendError(fd, cmd, 7312, "object not exist");
    }
    if (cmd != kXaPrepare) {
        const char* end = cmd == kCommit ? "COMMIT" : "ROLLBACK";
        if (sqlite3_exec(it->second, end, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::string err = sqlite3_errmsg(it->second);
            return sendError(fd, cmd, 7313, "database driver error: " + err);
        }
        sqlite3_close(it->second);
        gXacts.erase(it);
    }
    return sendReply(fd, cmd, 0, {});
}

bool answerXaStart(int fd, const Action& act)
{
    std::lock_guard<std::mutex> guard(gStmtLock);
    uint32_t xid = beginXact(act);
    if (xid == kNoXid) {
        return sendError(fd, kXaStart, 7313, "database driver error: no database");
    }
    std::vector<uint8_t> out;
    put32(out, xid);
    return sendReply(fd, kXaStart, 0, out);
}

bool answerInvalidate(int fd, const std::vector<uint8_t>& body)
{
    Reader r{body};
    r.num(8);
    r.num(4);
    r.num(4);
    r.text2();
    if (r.bad || r.at != body.size()) {
        return sendError(fd, kInvalidate, 410, "malformed INVALIDATE request");
    }
    return sendReply(fd, kInvalidate, 0, {});
}

/* A statistics view: the row count and that many rows of 16 bytes, each naming the view and row. */
bool answerStat(int fd, uint8_t cmd, const Action& act)
{
    std::vector<uint8_t> out;
    put32(out, act.statRows);
    for (uint32_t i = 0; i < act.statRows; i++) {
        put32(out, cmd);
        put32(out, i);
        put32(out, 0);
        put32(out, 0);
    }
    return sendReply(fd, cmd, 0, out);
}

void serve(int fd)
{
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t head[8];
        if (!readAll(fd, head, 8)) {
            break;
        }
        uint32_t size;
        memcpy(&size, head, 4);
        if (size < 8 || size > kMaxPacket) {
            break;
        }
        /* One body buffer per connection, grown as needed: requests of a megabyte come in streams. */
        body.resize(size - 8);
        if (!body.empty() && !readAll(fd, body.data(), body.size())) {
            break;
        }
        uint8_t cmd = head[4];
        Action act = readScript(cmd);
        if (!act.capture.empty()) {
            capture(act.capture, head, body, act.captureAppend);
        }
        if (cmd == kShutdown) {
            unlink(gSocketPath.c_str());
            _exit(0);
        }
        if (act.delayMs > 0) {
            usleep(act.delayMs * 1000);
        }
        if (act.drop) {
            break;
        }
        bool ok;
        if (act.hasRaw) {
            ok = writeAll(fd, act.raw.data(), act.raw.size());
        } else if (act.error) {
            ok = sendError(fd, cmd, act.code, act.text);
        } else if (cmd == kHeartBeat) {
            ok = sendReply(fd, cmd, 0, {});
        } else if (cmd == kGetKey) {
            ok = answerGetKey(fd, body);
        } else if (cmd == kCall || cmd == kFastCall) {
            ok = answerCall(fd, cmd, body, act);
        } else if (cmd == kDropLibrary || cmd == kDropProc) {
            ok = answerDrop(fd, cmd, body);
        } else if (cmd == kDescribe2) {
            ok = answerDescribe(fd, body, act);
        } else if (cmd == kQuery) {
            ok = answerQuery(fd, body, act);
        } else if (cmd == kFetch || cmd == kCloseQuery || cmd == kLob) {
            ok = answerStmt(fd, cmd, body, act);
        } else if (cmd == kFuncDesc) {
            ok = answerFuncDesc(fd, body, act);
        } else if (cmd == kExecuteSql) {
            ok = answerExecute(fd, body, act);
        } else if (cmd == kExecuteSql2) {
            ok = answerExecute2(fd, body, act);
        } else if (cmd == kXaPrepare || cmd == kCommit || cmd == kRollback || cmd == kRelease) {
            ok = answerXact(fd, cmd, body);
        } else if (cmd == kXaStart) {
            ok = answerXaStart(fd, act);
        } else if (cmd == kInvalidate) {
            ok = answerInvalidate(fd, body);
        } else if (cmd == kObjStat || cmd == kMemStat || cmd == kXactStat) {
            ok = answerStat(fd, cmd, act);
        } else {
            ok = sendError(fd, cmd, kUnknownCommand, "unknown command " + std::to_string(cmd));
        }
        if (cmd == kHeartBeat) {
            uint32_t n = ++gHeartbeats;
            if (act.exitAfter > 0 && n >= act.exitAfter) {
                unlink(gSocketPath.c_str());
                _exit(0);
            }
        }
        if (!ok) {
            break;
        }
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    // A test that dies must not leave its module behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string data;
    int opt;
    while ((opt = getopt(argc, argv, "d:s:")) != -1) {
        if (opt == 'd') {
            data = optarg;
        } else if (opt == 's') {
            gScriptPath = optarg;
        } else {
            fprintf(stderr, "usage: qxt_server -d DATA [-s SCRIPT]\n");
            return 2;
        }
    }
    if (data.empty()) {
        fprintf(stderr, "usage: qxt_server -d DATA [-s SCRIPT]\n");
        return 2;
    }
    if (gScriptPath.empty()) {
        const char* script = getenv("QXT_SERVER_SCRIPT");
        if (script != nullptr) {
            gScriptPath = script;
        }
    }
    std::string dir = data + "/instance";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        perror("mkdir");
        return 1;
    }
    gSocketPath = dir + "/qxt.ipc";
    int lsn = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    /* Bound and listening under another name first: the socket appears only once it accepts. */
    std::string bound = gSocketPath + ".new";
    if (bound.size() >= sizeof(addr.sun_path)) {
        fprintf(stderr, "socket path too long\n");
        return 1;
    }
    memcpy(addr.sun_path, bound.c_str(), bound.size() + 1);
    unlink(bound.c_str());
    mode_t old = umask(0177);
    int rc = bind(lsn, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    umask(old);
    if (rc != 0 || listen(lsn, 64) != 0 || rename(bound.c_str(), gSocketPath.c_str()) != 0) {
        perror("bind");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    for (;;) {
        int fd = accept4(lsn, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        struct ucred cred;
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(fd);
            continue;
        }
        std::thread(serve, fd).detach();
    }
}
