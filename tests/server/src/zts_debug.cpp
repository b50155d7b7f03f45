/*
 * zts_debug.cpp
 *    The scripted PL debugger: a debugged execution of a call of a scripted program stops at the
 *    program's first stop; CMD_DEBUG requests walk the stops (into, over, out, to a breakpoint),
 *    keep the session's breakpoints and show the stop's variables and frames, in the compact
 *    layout from version 8 on and in the older one below it.
 *
 * Script lines (a line whose first mark is '#' is a comment):
 *    program OBJ SUB VERSION CLASS METHOD     a program; a call of CLASS.METHOD runs it ('-' no class)
 *    stop                                     the next stop of the last program
 *    frame OBJ SUB LINE CLASS METHOD          a frame of the stop, the current one first
 *    var NAME BLOCK TYPE GLOBAL VALUE...      a variable of the stop; VALUE "null" for none
 *    vars COUNT PREFIX BLOCK TYPE             COUNT variables PREFIX1.., valued 1..COUNT
 *    fault DEBUGCMD bad-cmd|bad-count|short   that request of the program is answered malformed
 */
#include "zts_debug.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "zts_session.h"

namespace zts {

namespace {

constexpr uint32_t kConnVer8 = 0x1000008;
constexpr uint32_t kErrProtocol = 410;
constexpr uint32_t kErrDropped = 5215;
constexpr uint32_t kErrNotDebugging = 4440;
constexpr size_t kOldRecord = 29;
constexpr size_t kMaxRecord = 80 << 10;  // the longest name and value and the fixed part

enum DbgCmd : uint8_t {
    DBG_START = 1,
    DBG_CONTINUE = 2,
    DBG_STEP_INTO = 3,
    DBG_STEP_NEXT = 4,
    DBG_STEP_OUT = 5,
    DBG_ABORT = 6,
    DBG_ADD_BP = 7,
    DBG_DEL_BP = 8,
    DBG_SHOW_VARS = 9,
    DBG_SHOW_FRAMES = 10,
    DBG_CHECK_VERSION = 11,
};

enum class DebugFault { None, BadCmd, BadCount, Short };

struct Frame {
    uint64_t obj = 0;
    uint16_t sub = 0;
    uint32_t line = 0;
    std::string cls, method;
};

struct Var {
    std::string name;
    uint32_t block = 0;
    uint8_t type = T_VARCHAR;
    bool global = false;
    std::vector<uint8_t> value;  // the row value as sent
};

struct Stop {
    std::vector<Frame> frames;
    std::vector<Var> vars;
};

struct Program {
    uint64_t obj = 0;
    uint16_t sub = 0;
    uint32_t version = 0;
    std::string call;  // CLASS.METHOD, upper case
    std::vector<Stop> stops;
    uint8_t faultCmd = 0;
    DebugFault fault = DebugFault::None;
};

// Read once before the first session starts, then only read.
std::vector<Program> gPrograms;

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

std::string upper(std::string s)
{
    for (char& c : s) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The row value of a scripted text in the variable's type, through the server's own encoders.
bool encodeScripted(sqlite3* db, const std::string& text, uint8_t type, std::vector<uint8_t>& out, std::string& err)
{
    if (text == "null") {
        out = {255};
        return true;
    }
    if (isLobType(type)) {
        type = T_VARCHAR;  // a LOB variable's value travels as its text
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT ?1", -1, &st, nullptr) != SQLITE_OK) {
        err = sqlite3_errmsg(db);
        return false;
    }
    char* end = nullptr;
    long long n = strtoll(text.c_str(), &end, 10);
    bool integer = !text.empty() && *end == '\0' && type != T_VARCHAR && type != T_CHAR;
    if (integer) {
        sqlite3_bind_int64(st, 1, n);
    } else {
        sqlite3_bind_text(st, 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
    }
    ColType t;
    t.type = type;
    bool ok = sqlite3_step(st) == SQLITE_ROW && encodeValue(st, 0, t, out, err);
    sqlite3_finalize(st);
    return ok;
}

bool typeOf(const std::string& name, uint8_t& type)
{
    static const std::pair<const char*, uint8_t> types[] = {
        {"BOOLEAN", T_BOOL}, {"INTEGER", T_INTEGER}, {"BIGINT", T_BIGINT}, {"DOUBLE", T_DOUBLE},
        {"NUMBER", T_NUMBER}, {"DATE", T_DATE},      {"CHAR", T_CHAR},     {"VARCHAR", T_VARCHAR},
        {"RAW", T_RAW},       {"CLOB", T_CLOB},      {"BLOB", T_BLOB},     {"JSON", T_JSON},
    };
    for (const auto& [n, t] : types) {
        if (name == n) {
            type = t;
            return true;
        }
    }
    return false;
}

bool parseLine(sqlite3* db, const std::string& line, std::string& err)
{
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) {
        return true;
    }
    static const char* const directives[] = {"program", "stop", "fault", "frame", "var", "vars"};
    if (std::find(std::begin(directives), std::end(directives), word) == std::end(directives)) {
        err = "unknown directive " + word;
        return false;
    }
    if (word == "program") {
        Program p;
        unsigned long long obj = 0;
        unsigned sub = 0, version = 0;
        std::string cls, method;
        if (!(in >> obj >> sub >> version >> cls >> method) || sub > 0xFFFF) {
            err = "program OBJ SUB VERSION CLASS METHOD expected";
            return false;
        }
        p.obj = obj;
        p.sub = uint16_t(sub);
        p.version = version;
        p.call = upper(cls == "-" ? method : cls + "." + method);
        gPrograms.push_back(std::move(p));
        return true;
    }
    if (gPrograms.empty()) {
        err = word + " before the first program";
        return false;
    }
    Program& p = gPrograms.back();
    if (word == "stop") {
        p.stops.emplace_back();
        return true;
    }
    if (word == "fault") {
        unsigned cmd = 0;
        std::string kind;
        if (!(in >> cmd >> kind) || cmd > 255) {
            err = "fault DEBUGCMD KIND expected";
            return false;
        }
        p.faultCmd = uint8_t(cmd);
        p.fault = kind == "bad-cmd" ? DebugFault::BadCmd : kind == "bad-count" ? DebugFault::BadCount
                : kind == "short"   ? DebugFault::Short  : DebugFault::None;
        if (p.fault == DebugFault::None) {
            err = "unknown fault " + kind;
            return false;
        }
        return true;
    }
    if (p.stops.empty()) {
        err = word + " before the program's first stop";
        return false;
    }
    Stop& s = p.stops.back();
    if (word == "frame") {
        Frame f;
        unsigned long long obj = 0;
        unsigned sub = 0;
        if (!(in >> obj >> sub >> f.line >> f.cls >> f.method) || sub > 0xFFFF) {
            err = "frame OBJ SUB LINE CLASS METHOD expected";
            return false;
        }
        f.obj = obj;
        f.sub = uint16_t(sub);
        f.cls = f.cls == "-" ? "" : f.cls;
        f.method = f.method == "-" ? "" : f.method;
        s.frames.push_back(std::move(f));
        return true;
    }
    Var v;
    std::string typeName, value;
    unsigned global = 0;
    unsigned count = 1;
    bool series = word == "vars";
    if (series ? !(in >> count >> v.name >> v.block >> typeName) || count > 65535
               : !(in >> v.name >> v.block >> typeName >> global) || !std::getline(in >> std::ws, value)) {
        err = series ? "vars COUNT PREFIX BLOCK TYPE expected" : "var NAME BLOCK TYPE GLOBAL VALUE expected";
        return false;
    }
    if (!typeOf(typeName, v.type)) {
        err = "unknown type " + typeName;
        return false;
    }
    v.global = global != 0;
    for (unsigned i = 1; i <= count; i++) {
        Var one = v;
        if (series) {
            one.name += std::to_string(i);
            value = std::to_string(i);
        }
        if (!encodeScripted(db, value, v.type, one.value, err)) {
            return false;
        }
        if (one.value.size() > kMaxRecord / 2) {
            err = "value of " + one.name + " too long";
            return false;
        }
        s.vars.push_back(std::move(one));
    }
    return true;
}

const Program* programCalled(const std::string& text)
{
    std::string up = upper(text);
    for (const Program& p : gPrograms) {
        for (size_t at = up.find(p.call); at != std::string::npos; at = up.find(p.call, at + 1)) {
            size_t end = at + p.call.size();
            if ((at == 0 || !isNameChar(up[at - 1])) && (end == up.size() || !isNameChar(up[end]))) {
                return p.stops.empty() ? nullptr : &p;
            }
        }
    }
    return nullptr;
}

}  // namespace

struct DebugRun {
    struct Breakpoint {
        uint32_t id;
        uint64_t obj;
        uint16_t sub;
        uint32_t line;
    };
    const Program* prog = nullptr;  // none once the program ended
    size_t at = 0;
    uint16_t stmtId = 0;
    std::vector<Breakpoint> bps;
    uint32_t nextBpId = 1;
    std::vector<std::vector<uint8_t>> left;  // records waiting for the client's CMD_MORE_DATA
};

bool parseDebugOption(const std::string& arg, const char* value, Settings& s, std::string&)
{
    if (arg != "--debug-script") {
        return false;
    }
    s.debugScript = value;
    return true;
}

bool loadDebugScript(sqlite3* db, const Settings& s, std::string& err)
{
    if (s.debugScript.empty()) {
        return true;
    }
    std::ifstream in(s.debugScript);
    if (!in) {
        err = "cannot read debug script " + s.debugScript;
        return false;
    }
    gPrograms.clear();
    std::string line;
    for (size_t n = 1; std::getline(in, line); n++) {
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') {
            continue;
        }
        if (!parseLine(db, line, err)) {
            err = "debug script line " + std::to_string(n) + ": " + err;
            return false;
        }
    }
    // Versions for the older clients' check, as rows of the catalogue's source table. The script
    // names no owner: its programs are the system's.
    for (const Program& p : gPrograms) {
        size_t dot = p.call.find('.');
        std::string name = dot == std::string::npos ? p.call : p.call.substr(0, dot);
        const char* type = dot == std::string::npos ? "PROCEDURE" : "PACKAGE BODY";
        sqlite3_stmt* del = nullptr;
        sqlite3_stmt* ins = nullptr;
        bool ok = sqlite3_prepare_v2(db, "DELETE FROM zts_cat_source WHERE \"OBJ#\" = ?", -1, &del, nullptr) ==
                      SQLITE_OK &&
                  sqlite3_prepare_v2(db, "INSERT INTO zts_cat_source (OWNER, NAME, TYPE, \"OBJ#\", VERSION)"
                                         " VALUES ('SYSDBA', ?, ?, ?, ?)",
                                     -1, &ins, nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_int64(del, 1, int64_t(p.obj));
            sqlite3_bind_text(ins, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, type, -1, SQLITE_STATIC);
            sqlite3_bind_int64(ins, 3, int64_t(p.obj));
            sqlite3_bind_int64(ins, 4, p.version);
            ok = sqlite3_step(del) == SQLITE_DONE && sqlite3_step(ins) == SQLITE_DONE;
        }
        sqlite3_finalize(del);
        sqlite3_finalize(ins);
        if (!ok) {
            err = std::string("cannot write the programs' source rows: ") + sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

bool Session::debuggable(const Stmt& s) const
{
    return programCalled(s.text) != nullptr;
}

namespace {

// One record of an acknowledgement, fields written in the server's order unless said otherwise.
class Record {
public:
    // Built whole whatever the packet size; sendDebugAck refuses a record no packet holds. One
    // writer serves the records of an answer in turn.
    explicit Record(bool big) : p_(kMaxRecord, big) {}
    OutPacket& out() { return p_; }
    void start() { p_.begin(CMD_DEBUG); }
    std::vector<uint8_t> take() { return {p_.bytes().begin() + kHeadSize, p_.bytes().end()}; }
    // Little-endian fields, the client's own order: kept as stored.
    void le(uint64_t v, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            p_.u8(uint8_t(v >> (8 * i)));
        }
    }
    void name(const std::string& s)
    {
        if (s.empty()) {
            p_.rowNull();
        } else {
            p_.rowBytes(s.data(), std::min<size_t>(s.size(), 4000));
        }
    }

private:
    OutPacket p_;
};

std::vector<uint8_t> frameRecord(Record& r, const Frame& f, uint16_t stackNo, bool compact)
{
    r.start();
    bool big = r.out().big();
    if (compact) {
        r.le(f.obj, 8);
        r.le(f.sub, 2);
        r.le(stackNo, 2);
        r.le(f.line, 4);
        r.name(f.cls);
        r.name(f.method);
        return r.take();
    }
    // An anonymous block's frame has no object and names its method in a row value.
    bool block = f.obj == 0;
    uint8_t fixed[kOldRecord] = {};
    putU16(fixed, stackNo, big);
    putU16(fixed + 6, f.sub, big);
    putU64(fixed + 8, f.obj, big);
    putU32(fixed + 16, f.line, big);
    fixed[24] = block ? T_VARCHAR : 0;
    std::string cls = f.cls.substr(0, 255);
    fixed[28] = uint8_t(cls.size());
    r.out().raw(fixed, sizeof fixed);
    r.out().raw(cls.data(), cls.size());
    if (block) {
        r.name(f.method);
    }
    return r.take();
}

std::vector<uint8_t> varRecord(Record& r, const Var& v, bool compact)
{
    r.start();
    bool big = r.out().big();
    if (compact) {
        r.le(v.block, 4);
        r.le(v.type, 1);
        r.le(v.global ? 1 : 0, 1);
        r.le(0, 2);
        r.name(v.name);
    } else {
        uint8_t fixed[kOldRecord] = {};
        putU32(fixed, v.block, big);
        fixed[4] = v.global ? 1 : 0;
        fixed[24] = v.type;
        std::string name = v.name.substr(0, 255);
        fixed[28] = uint8_t(name.size());
        r.out().raw(fixed, sizeof fixed);
        r.out().raw(name.data(), name.size());
    }
    r.out().raw(v.value.data(), v.value.size());
    return r.take();
}

size_t depthOf(const Stop& s)
{
    return s.frames.size();
}

bool atBreakpoint(const DebugRun& run, const Stop& s)
{
    if (s.frames.empty()) {
        return false;
    }
    const Frame& f = s.frames.front();
    for (const DebugRun::Breakpoint& bp : run.bps) {
        if (bp.obj == f.obj && bp.sub == f.sub && bp.line == f.line) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Session::debugStart(uint16_t id, const Stmt& s)
{
    debug_ = std::make_shared<DebugRun>();
    debug_->prog = programCalled(s.text);
    debug_->stmtId = id;
    return sendDebugAck(DBG_START, 0, {});
}

bool Session::takesDebugMore(const Message& m)
{
    if (debug_ == nullptr || debug_->left.empty()) {
        return false;
    }
    if (m.cmd == CMD_MORE_DATA) {
        return true;
    }
    debug_->left.clear();  // the client stopped reading the answer
    return false;
}

bool Session::doDebugMore()
{
    OutPacket p(cap_, big_);
    p.begin(CMD_DEBUG);
    std::vector<std::vector<uint8_t>>& left = debug_->left;
    size_t n = 0;
    while (n < left.size() && p.raw(left[n].data(), left[n].size())) {
        n++;
    }
    left.erase(left.begin(), left.begin() + long(n));
    return sendAck(p);
}

// The acknowledgement of debugCmd: its head, then the records, in as many packets as they need.
bool Session::sendDebugAck(uint8_t debugCmd, uint16_t varCount, std::vector<std::vector<uint8_t>> records)
{
    DebugRun& run = *debug_;
    bool compact = clientVersion_ >= kConnVer8;
    const Program* prog = run.prog;
    DebugFault fault = prog != nullptr && prog->faultCmd == debugCmd ? prog->fault : DebugFault::None;
    uint8_t sentCmd = fault == DebugFault::BadCmd ? 99 : debugCmd;
    if (fault == DebugFault::BadCount) {
        varCount++;
    }
    if (debugCmd >= DBG_START && debugCmd <= DBG_STEP_OUT) {
        const Stop& stop = prog->stops[run.at];
        Frame none;
        Record r(big_);
        records.push_back(frameRecord(r, stop.frames.empty() ? none : stop.frames.front(), 0, compact));
    }
    if (fault == DebugFault::Short && !records.empty()) {
        records.resize(1);
        records[0].resize(records[0].size() / 2);
    }
    OutPacket p(cap_, big_);
    p.begin(CMD_DEBUG);
    bool ok = compact ? p.u8(sentCmd) && p.u8(1) && p.u16(varCount)
                      : p.u8(sentCmd) && p.u8(1) && p.u16(0) && p.u32(varCount);
    // A record goes whole into one packet: one that no packet holds fails before anything is sent.
    for (const std::vector<uint8_t>& rec : records) {
        ok = ok && rec.size() <= cap_ - kHeadSize;
    }
    if (!ok) {
        debug_.reset();
        return sendError(CMD_DEBUG, {kErrProtocol, "protocol error, debug record exceeds the packet size"});
    }
    size_t n = 0;
    while (n < records.size() && p.raw(records[n].data(), records[n].size())) {
        n++;
    }
    records.erase(records.begin(), records.begin() + long(n));
    if (!compact) {
        run.left = std::move(records);  // sent when the client asks with CMD_MORE_DATA
        return sendAck(p);
    }
    while (!records.empty()) {
        p.setMoreData(true);
        if (!sendAck(p)) {
            return false;
        }
        p.begin(CMD_DEBUG);
        n = 0;
        while (n < records.size() && p.raw(records[n].data(), records[n].size())) {
            n++;
        }
        records.erase(records.begin(), records.begin() + long(n));
    }
    return sendAck(p);
}

// The program ran to its end or was aborted: the execution's own acknowledgement answers.
bool Session::endDebugRun()
{
    uint16_t id = debug_->stmtId;
    debug_.reset();
    auto it = stmts_.find(id);
    if (it == stmts_.end()) {
        return sendError(CMD_EXECUTE, {kErrNotDebugging, "statement " + std::to_string(id) + " is not prepared"});
    }
    return sendExecAck(CMD_EXECUTE, id, it->second, false, ExecResult{}, false);
}

bool Session::doDebug(Message& m)
{
    bool compact = clientVersion_ >= kConnVer8;
    std::vector<uint8_t> body;
    for (const std::vector<uint8_t>& b : m.bodies) {
        body.insert(body.end(), b.begin(), b.end());
    }
    Reader r(body.data(), body.size(), big_);
    uint16_t stmtId = 0;
    uint8_t cmd = 0, count = 0;
    if (!r.u16le(stmtId) || !r.u8(cmd) || !r.u8(count) || (!compact && !r.skip(8))) {
        return malformed("debug request");
    }
    // The argument: as stored from version 8 on, each field in the server's order below it.
    uint64_t oid = 0;
    uint16_t subId = 0;
    uint32_t var = 0;
    const uint8_t* ctx = nullptr;
    bool withCtx = cmd == DBG_ADD_BP || cmd == DBG_CHECK_VERSION;
    if (withCtx && compact) {
        if (!r.bytes(16, ctx)) {
            return malformed("debug request argument");
        }
        oid = getU64(ctx, false);
        subId = getU16(ctx + 8, false);
        var = getU32(ctx + 12, false);
    } else if (withCtx && (!r.u64(oid) || !r.u16(subId) || !r.u32(var))) {
        return malformed("debug request argument");
    } else if (cmd == DBG_DEL_BP && !r.u32(var)) {
        return malformed("debug request argument");
    }
    if (debug_ == nullptr || debug_->prog == nullptr || debug_->stmtId != stmtId) {
        return sendError(CMD_DEBUG, {kErrNotDebugging, "statement " + std::to_string(stmtId) + " is not debugged"});
    }
    DebugRun& run = *debug_;
    run.left.clear();
    const Program& prog = *run.prog;
    const Stop& here = prog.stops[run.at];
    auto moveTo = [&](auto wanted) {
        for (size_t next = run.at + 1; next < prog.stops.size(); next++) {
            if (wanted(prog.stops[next])) {
                run.at = next;
                return sendDebugAck(cmd, 0, {});
            }
        }
        return endDebugRun();
    };
    switch (cmd) {
    case DBG_CONTINUE:
        return moveTo([&](const Stop& s) { return atBreakpoint(run, s); });
    case DBG_STEP_INTO:
        return moveTo([](const Stop&) { return true; });
    case DBG_STEP_NEXT:
        return moveTo([&](const Stop& s) { return depthOf(s) <= depthOf(here); });
    case DBG_STEP_OUT:
        return moveTo([&](const Stop& s) { return depthOf(s) < depthOf(here); });
    case DBG_ABORT:
        return endDebugRun();
    case DBG_ADD_BP: {
        run.bps.push_back({run.nextBpId++, oid, subId, var});
        Record rec(big_);
        rec.start();
        if (!compact) {
            rec.out().raw(std::vector<uint8_t>(kOldRecord, 0).data(), kOldRecord);
        }
        uint8_t id[4];
        putU32(id, run.bps.back().id, false);  // as stored
        rec.out().rowBytes(id, sizeof id);
        return sendDebugAck(cmd, 1, {rec.take()});
    }
    case DBG_DEL_BP:
        for (auto it = run.bps.begin(); it != run.bps.end(); ++it) {
            if (it->id == var) {
                run.bps.erase(it);
                break;
            }
        }
        return sendDebugAck(cmd, 0, {});
    case DBG_SHOW_VARS: {
        std::vector<std::vector<uint8_t>> records;
        Record r(big_);
        for (const Var& v : here.vars) {
            records.push_back(varRecord(r, v, compact));
        }
        // The count read before the records are handed over: argument order is unspecified.
        uint16_t count = uint16_t(records.size());
        return sendDebugAck(cmd, count, std::move(records));
    }
    case DBG_SHOW_FRAMES: {
        // The older layout carries the current frame only.
        std::vector<std::vector<uint8_t>> records;
        Record r(big_);
        for (size_t i = 0; i < here.frames.size() && (compact || i == 0); i++) {
            records.push_back(frameRecord(r, here.frames[i], uint16_t(i), compact));
        }
        // The count read before the records are handed over: argument order is unspecified.
        uint16_t count = uint16_t(records.size());
        return sendDebugAck(cmd, count, std::move(records));
    }
    case DBG_CHECK_VERSION:
        if (oid != prog.obj || subId != prog.sub || var != prog.version) {
            debug_.reset();
            return sendError(CMD_DEBUG, {kErrDropped, "stored-object has been dropped or altered"});
        }
        return sendDebugAck(cmd, 0, {});
    default:
        return sendError(CMD_DEBUG, {kErrProtocol, "protocol error, invalid debug command " + std::to_string(cmd)});
    }
}

}  // namespace zts
