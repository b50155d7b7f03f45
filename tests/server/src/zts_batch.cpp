/*
 * zts_batch.cpp
 *    The batch insert of the substitute server: registering an insert into one table, taking its
 *    rows from every partition packet of one request and inserting them in one transaction, and
 *    the dictionary tables of partitioning that a fixture fills.
 */
#include "zts_batch.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "zts_params.h"
#include "zts_session.h"

namespace zts {
namespace {

// A batch insert runs here in two steps that share one entry of stmts_. Session::doBatchPrepare
// checks the table name, learns the columns from a SELECT, compiles an INSERT with one placeholder
// per column and marks the entry as a batch. Session::doBatchExecute needs that entry: it gathers
// the rows of the request's packets into one ParamSet, inserts them one by one and carries on past
// a refused row. The refusals are collected in an ExecResult and answered in the form the client's
// version reads.
constexpr uint32_t kErrProtocol = 410;
constexpr uint16_t kNoStmt = 0xFFFF;  // the client asks for a new statement
constexpr uint32_t kErrInvalidName = 2011;
constexpr uint32_t kErrDataType = 4401;
constexpr uint32_t kVersionErrors = 0x1000007;  // from here on the acknowledgement lists failed rows
// 2 + 1 + 1 + 4 + 8 bytes make the 16. doBatchExecute reads these fields one by one and then skips
// this many bytes, so the two must change together.
constexpr size_t kBatchHead = 16;               // stmtId, flags, 0, paramCnt, partId

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 is where char
// is signed.
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

// One part of [schema.]table: a double-quoted name without quotes inside, or a plain word.
bool namePart(std::string_view s, size_t& at)
{
    // A quoted part runs to the next quote, so "" and an unclosed quote are refused, and a doubled
    // quote ends the part instead of standing for one quote.
    if (at < s.size() && s[at] == '"') {
        size_t close = s.find('"', at + 1);
        if (close == std::string_view::npos || close == at + 1) {
            return false;
        }
        at = close + 1;
        return true;
    }
    size_t start = at;
    while (at < s.size() && nameChar(s[at])) {
        at++;
    }
    return at > start;
}

void skipBlanks(std::string_view s, size_t& at)
{
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) {
        at++;
    }
}

// Only names go into the statements built here: anything else is refused before SQL sees it.
// Blanks may stand around either part, as the client trims them.
bool validTableName(std::string_view s)
{
    size_t at = 0;
    skipBlanks(s, at);
    if (!namePart(s, at)) {
        return false;
    }
    skipBlanks(s, at);
    if (at < s.size() && s[at] == '.') {
        at++;
        skipBlanks(s, at);
        if (!namePart(s, at)) {
            return false;
        }
        skipBlanks(s, at);
    }
    // Whatever is left over makes the name invalid: for "T1 x" the scan stops at x, position 3 of
    // 4, while "A . B" is read to its end.
    return at == s.size();
}

}  // namespace

// IF NOT EXISTS lets the script run again on a filled database without touching its rows.
// USER_USERS calls zts_user(), so a connection that reads the view must have that function
// registered.
std::string batchDictionaryScript()
{
    // Plain tables, so that a fixture describes its partitioned tables with INSERTs.
    return "CREATE TABLE IF NOT EXISTS ALL_PART_TABLES (OWNER VARCHAR(68), TABLE_NAME VARCHAR(68),"
           " PARTITIONING_TYPE VARCHAR(16), PARTITION_COUNT INTEGER, PARTITIONING_KEY_COUNT INTEGER,"
           " SUBPARTITIONING_TYPE VARCHAR(16), SUBPARTITIONING_KEY_COUNT INTEGER, INTERVAL VARCHAR(1000));\n"
           "CREATE TABLE IF NOT EXISTS ALL_SUBPART_KEY_COLUMNS (OWNER VARCHAR(68), NAME VARCHAR(68),"
           " OBJECT_TYPE VARCHAR(16), COLUMN_NAME VARCHAR(68), COLUMN_POSITION INTEGER);\n"
           "CREATE TABLE IF NOT EXISTS ALL_TAB_PARTITIONS (TABLE_OWNER VARCHAR(68), TABLE_NAME VARCHAR(68),"
           " PARTITION_POSITION BIGINT, HIGH_VALUE VARCHAR(4000));\n"
           "CREATE TABLE IF NOT EXISTS ALL_TAB_SUBPARTITIONS (TABLE_OWNER VARCHAR(68), TABLE_NAME VARCHAR(68),"
           " PARTITION_POSITION BIGINT, SUBPARTITION_POSITION BIGINT, HIGH_VALUE VARCHAR(4000));\n"
           "CREATE TABLE IF NOT EXISTS IMU_ALL_TAB_PARTITIONS (TABLE_OWNER VARCHAR(68), TABLE_NAME VARCHAR(68),"
           " PARTITION_POSITION BIGINT, HIGH_VALUE_BIN RAW(4000));\n"
           "CREATE TABLE IF NOT EXISTS IMU_ALL_TAB_SUBPARTITIONS (TABLE_OWNER VARCHAR(68),"
           " TABLE_NAME VARCHAR(68), PARTITION_POSITION BIGINT, SUBPARTITION_POSITION BIGINT,"
           " HIGH_VALUE_BIN RAW(4000));\n"
           "CREATE VIEW IF NOT EXISTS USER_USERS AS SELECT upper(zts_user()) AS USERNAME;\n";
}

bool Session::doBatchPrepare(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t id, reserved;
    std::string name;
    if (!r.u16(id) || !r.u16(reserved) || !r.lenText8(name)) {
        return malformed("batch prepare request");
    }
    if (!validTableName(name)) {
        return sendError(CMD_BATCH_PREPARE, {kErrInvalidName, "invalid table name " + name.substr(0, 64)});
    }
    // The columns as a query of the table describes them; the table's errors are a prepare's.
    Stmt sel;
    sel.text = "SELECT * FROM " + name;
    SqlError e;
    if (!compile(sel, e)) {
        return sendError(CMD_BATCH_PREPARE, e);
    }
    describe(sel);
    // Just the column description is needed from the SELECT. It is finalized before the INSERT is
    // compiled, and sel.cols and sel.names live on in the local sel.
    sqlite3_finalize(sel.st);
    sel.st = nullptr;
    // A statement id sent by the client is reused, and its old statement is freed at this point. A
    // bad table name or a failed SELECT returned earlier and left that statement alone; a failure
    // from here on leaves the id without one.
    if (id != kNoStmt) {
        freeStmt(id);
    } else {
        id = newStmtId();
    }
    if (id == kNoStmt) {
        return sendError(CMD_BATCH_PREPARE, {4003, "too many open cursors"});
    }
    Stmt& s = stmts_[id];
    // Three columns give "INSERT INTO T VALUES (?, ?, ?)". No column list is written, so the
    // client's parameters must follow the table's column order.
    s.text = "INSERT INTO " + name + " VALUES (";
    for (size_t c = 0; c < sel.cols.size(); c++) {
        s.text += c == 0 ? "?" : ", ?";
    }
    s.text += ")";
    if (!compile(s, e)) {
        freeStmt(id);
        return sendError(CMD_BATCH_PREPARE, e);
    }
    // An INSERT has no result columns of its own, so the reply describes the table's columns,
    // taken over from the SELECT.
    s.cols = sel.cols;
    s.names = sel.names;
    s.paramNames.clear();
    s.described = true;
    s.batch = true;
    OutPacket p(cap_, big_);
    p.begin(CMD_BATCH_PREPARE);
    bool ok = p.u16(id) && p.u16(0) && p.u32(uint32_t(s.cols.size()));
    if (!ok || !putDescription(p, s, e)) {
        freeStmt(id);
        return sendError(CMD_BATCH_PREPARE, ok ? e : SqlError{kErrProtocol, "protocol error, packet size too small"});
    }
    descCmd_ = CMD_BATCH_PREPARE;
    return sendAck(p);
}

// Servers before the error list told the refused rows as one server-output record: u32 count;
// per entry u16 row, u32 code, 4 zero bytes, u16 length, message. Entries that do not fit in
// the packet are left out.
bool Session::sendOldRefusals(const ExecResult& res)
{
    if (res.errors.empty()) {
        return true;
    }
    OutPacket p(cap_, big_);
    p.begin(CMD_OUTPUT);
    // The first four bytes are kept for the count, which is known only after the loop has found
    // how many entries fit.
    std::vector<uint8_t> record(4);
    uint32_t count = 0;
    for (const ExecResult::RowError& err : res.errors) {
        std::string msg = err.msg.substr(0, 65535);
        // The entry starts as 12 zero bytes, and bytes 6 to 9 stay zero. A message of 20 bytes
        // makes an entry of 32.
        std::vector<uint8_t> entry(12);
        putU16(entry.data(), uint16_t(err.row), big_);
        putU32(entry.data() + 2, err.code, big_);
        putU16(entry.data() + 10, uint16_t(msg.size()), big_);
        entry.insert(entry.end(), msg.begin(), msg.end());
        if (record.size() + entry.size() > p.room()) {
            break;
        }
        record.insert(record.end(), entry.begin(), entry.end());
        count++;
    }
    putU32(record.data(), count, big_);
    p.raw(record.data(), record.size());
    return sendAck(p);
}

bool Session::doBatchExecute(Message& m)
{
    ParamSet ps;
    uint16_t id = kNoStmt;
    for (size_t b = 0; b < m.bodies.size(); b++) {
        const std::vector<uint8_t>& body = m.bodies[b];
        Reader r(body.data(), body.size(), big_);
        uint16_t stmtId;
        uint8_t flags, zero;
        uint32_t paramCnt;
        uint64_t partId;
        // The packets of one request must name the same statement, and paramCnt must fit 16 bits
        // because it is narrowed to uint16_t for decodeParamRows.
        if (!r.u16(stmtId) || !r.u8(flags) || !r.u8(zero) || !r.u32(paramCnt) || !r.u64(partId) ||
            paramCnt > 0xFFFF || (b > 0 && stmtId != id)) {
            return malformed("batch execute packet head");
        }
        id = stmtId;
        std::string err;
        // The head has been read in full by now, so the body holds at least 16 bytes and the
        // unsigned subtraction cannot wrap. The same ps goes to every packet, and a refused row is
        // reported by its index in ps.rows.
        if (!decodeParamRows(body.data() + kBatchHead, body.size() - kBatchHead, uint16_t(paramCnt), big_, ps, err)) {
            logLine("link %llu: batch rows: %s", (unsigned long long)link_.id(), err.c_str());
            return malformed("batch execute rows");
        }
    }
    auto it = stmts_.find(id);
    if (it == stmts_.end() || !it->second.batch) {
        return sendError(CMD_BATCH_EXECUTE, {4440, "statement " + std::to_string(id) + " is not a batch insert"});
    }
    Stmt& s = it->second;
    // The types are compared only when there are rows; a request without rows opens no transaction
    // and is acknowledged with no refusals.
    if (!ps.rows.empty() && ps.types.size() != size_t(sqlite3_bind_parameter_count(s.st))) {
        return sendError(CMD_BATCH_EXECUTE, {kErrDataType, "parameter count differs from the table's columns"});
    }
    srv_.countDecodedRows(ps);
    ExecResult res;
    if (srv_.settings().discardRows) {
        for (size_t row = 0; row < ps.rows.size(); row++) {
            SqlError e;
            if (discardRefuses(s, ps, row, e)) {
                res.errors.push_back({uint32_t(row), e.code, e.msg});
            } else {
                res.affected++;
            }
        }
    } else if (!ps.rows.empty()) {
        SqlError turn;
        if (!takeWriteTurn(turn)) {
            return sendError(CMD_BATCH_EXECUTE, turn);
        }
        // With autocommit off a transaction is already open, and the rows join it: the COMMIT
        // below is then left out, and the outcome rests with whoever ends that transaction.
        bool began = sqlite3_get_autocommit(db_) != 0;
        if (began && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
            return sendError(CMD_BATCH_EXECUTE, sqliteError(nullptr, SQLITE_ERROR));
        }
        LobLookup lobs = [this](const std::string& loc, std::string& data) {
            return srv_.lobs().with(reinterpret_cast<const uint8_t*>(loc.data()), loc.size(), sid_,
                                    [&](Lob& lob) { data.assign(lob.data.begin(), lob.data.end()); });
        };
        for (size_t row = 0; row < ps.rows.size(); row++) {
            // sqlite3_reset keeps the old bindings. Without the clear, a parameter skipped for
            // direction 2 would insert the previous row's value instead of NULL.
            sqlite3_reset(s.st);
            sqlite3_clear_bindings(s.st);
            SqlError e;
            bool ok = true;
            for (size_t i = 0; i < ps.rows[row].size() && ok; i++) {
                std::string err;
                if (ps.directions[i] != 2 && !bindParam(s.st, int(i + 1), ps.types[i], ps.rows[row][i].first,
                                                        ps.rows[row][i].second, big_, lobs, err)) {
                    e = {kErrDataType, err, 0, 0};
                    ok = false;
                }
            }
            // A row whose binding failed is not stepped. It is recorded and the loop goes on, so
            // the good rows around it are still inserted.
            ok = ok && step(s, e);
            if (!ok) {
                res.errors.push_back({uint32_t(row), e.code, e.msg});
            } else {
                res.affected++;
            }
        }
        sqlite3_reset(s.st);
        if (began && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            // The error is taken before the ROLLBACK, since a later call on the connection can
            // replace SQLite's last error.
            SqlError e = sqliteError(nullptr, SQLITE_ERROR);
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return sendError(CMD_BATCH_EXECUTE, e);
        }
    }
    OutPacket p(cap_, big_);
    p.begin(CMD_BATCH_EXECUTE);
    // Old clients get the refusals as a separate output record first, then this acknowledgement
    // without a count or entries.
    if (clientVersion_ < kVersionErrors) {
        return sendOldRefusals(res) && sendAck(p);
    }
    // Entries that do not fit go on in further packets, each but the last with the more-data flag.
    p.u32(uint32_t(res.errors.size()));
    for (const ExecResult::RowError& err : res.errors) {
        std::string msg = err.msg.substr(0, 65534);
        std::vector<uint8_t> entry(6);
        putU16(entry.data(), uint16_t(err.row), big_);
        putU32(entry.data() + 2, err.code, big_);
        // Up to 252 bytes the length is one byte; above that comes the mark 253 and two bytes, low
        // byte first. A message of 300 bytes is sent as 253, 44, 1.
        if (msg.size() <= 252) {
            entry.push_back(uint8_t(msg.size()));
        } else {
            entry.push_back(253);
            entry.push_back(uint8_t(msg.size()));  // the client reads this length in its own order
            entry.push_back(uint8_t(msg.size() >> 8));
        }
        entry.insert(entry.end(), msg.begin(), msg.end());
        // The count went out in the first packet with the total of all entries, so a further
        // packet begins directly with an entry.
        if (!p.raw(entry.data(), entry.size())) {
            p.setMoreData(true);
            if (!sendAck(p)) {
                return false;
            }
            p = OutPacket(cap_, big_);
            p.begin(CMD_BATCH_EXECUTE);
            p.raw(entry.data(), std::min(entry.size(), p.room()));
        }
    }
    return sendAck(p);
}

}  // namespace zts
