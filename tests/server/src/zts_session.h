/*
 * zts_session.h
 *    One link's session: greeting, login, session settings, and the statements it runs on its own
 *    SQLite connection.
 */
#ifndef ZTS_SESSION_H
#define ZTS_SESSION_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zts_auth.h"
#include "zts_ddl.h"
#include "zts_debug.h"
#include "zts_server.h"
#include "zts_sql.h"

typedef struct sqlite3_stmt sqlite3_stmt;

namespace zts {

// A server error as it goes back: code, message and, for SQL, where in the text.
struct SqlError {
    uint32_t code = 0;
    std::string msg;
    uint32_t line = 0;
    uint32_t column = 0;
};

struct Stmt {
    sqlite3_stmt* st = nullptr;  // none for statements the server runs itself
    std::string text;            // as the client sent it
    Rewritten rw;
    uint8_t kind = K_UNKNOWN;
    std::vector<ColType> cols;
    std::vector<std::string> names;
    std::vector<std::string> paramNames;
    bool described = false;
    bool recorded = false; // accepted and traced, never run
    bool hasRow = false;   // a stepped row not yet encoded
    bool done = true;      // no further rows
    std::vector<std::vector<uint8_t>> rowVals;  // the row being sent, one value a column
    size_t nextCol = 0;    // first value of rowVals not yet sent
    bool replay = false;       // the replayed result (zts_replay.cpp), no SQLite statement
    uint64_t replayNext = 0;   // replayed rows sent
    size_t replayPacket = 0;   // next packet of the replay cycle
    bool batch = false;        // a batch insert into one table (zts_batch.cpp)
    bool ddl = false;          // run by the DDL front end (zts_ddl.cpp)
    // The column each parameter goes into, where known (zts_discard.cpp); filled once.
    std::vector<std::optional<ColType>> targets;
    bool targetsKnown = false;
};

// Parameter values of one request: rows of (null, bytes) per parameter.
struct ParamSet {
    std::vector<uint8_t> types;
    std::vector<uint8_t> directions;
    std::vector<std::vector<std::pair<bool, std::string>>> rows;
};

// One XA request as read from CMD_XA.
struct XaRequest {
    uint8_t op = 0;
    uint32_t formatId = 0;
    uint32_t flags = 0;
    int32_t timeout = 0;
    std::string gtrid, bqual;
};

// An XA branch of the session; it owns the session's SQLite transaction while it lives.
struct XaBranch {
    enum State { Active, Ended, Prepared } state = Active;
    int64_t changesAtStart = 0;
    bool updated = false;
};

// What an execution produced besides its rows.
struct ExecResult {
    uint64_t affected = 0;
    bool rowCountsWanted = false;
    std::vector<uint32_t> rowCounts;  // affected rows per parameter row
    struct RowError {
        uint32_t row;
        uint32_t code;
        std::string msg;
    };
    std::vector<RowError> errors;                      // failed parameter rows, when asked to go on
    std::vector<std::vector<uint8_t>> outValues;       // one encoded value per out parameter
};

class Session {
public:
    Session(Server& srv, Link& link, uint32_t node = 0);
    ~Session();
    void run();
    // Called from a cancel link's thread.
    void interrupt();
    // The request is answered: a later cancel is for a later request.
    void endRequest();
    bool cancelled() const { return cancelled_.load(); }
    void addOutput(std::string line) { output_.push_back(std::move(line)); }
    void setWarning(uint32_t code, std::string msg);
    // zts_is_dba(): the acting user holds DBA rights, and so sees every row of the ALL_ views.
    bool actingIsDba();
    bool boundedWork() const { return srv_.settings().maxSteps > 0; }

private:
    // Login and session commands (zts_login.cpp).
    bool handleBeforeLogin(Message& m);
    bool doLogin(Message& m);
    bool doDigest(Message& m);
    bool doNewPassword(Message& m);
    bool doCancel(Message& m);
    bool doSign(Message& m);
    bool sendLoginAck(uint8_t cmd);
    // Takes the session out of the server's list and frees its LOBs; the link may stay.
    void endSession();
    bool doSessionParam(Message& m);
    // The acting user and the journal (zts_journal.cpp).
    bool doChangeUser(Message& m);
    void journalEntry(const char* kind, const std::string& text, uint32_t result);
    // The owner of what the session creates: the current schema when set, else the acting user.
    const std::string& owner() const { return schema_.empty() ? acting_ : schema_; }
    bool doClientInfo(Message& m);
    // cmdVer: the request's own, for a command that has versions.
    bool sendError(uint8_t cmd, const SqlError& e, uint8_t cmdVer = 0);
    bool sendBare(uint8_t cmd);
    bool malformed(const char* what);

    // Statements (zts_exec.cpp).
    bool handle(Message& m);
    // The session's turn among the database's writers, taken before its transaction's first write
    // and kept until the transaction ends; false with the lock error when the wait runs out.
    bool takeWriteTurn(SqlError& e);
    void leaveWriteTurn();
    bool doPrepare(Message& m);
    bool doExecute(Message& m, bool direct);
    bool doFetch(Message& m);
    bool doFreeStmt(Message& m);
    bool doTransaction(Message& m, bool commit);
    // Batch insert (zts_batch.cpp).
    bool doBatchPrepare(Message& m);
    bool doBatchExecute(Message& m);
    bool sendOldRefusals(const ExecResult& res);
    // Rows that are not stored still meet their columns' length limits (zts_discard.cpp).
    bool discardRefuses(Stmt& s, const ParamSet& ps, size_t row, SqlError& e);
    // The DDL front end's view of this session: who acts, whose objects, which schemas.
    DdlContext ddlContext();
    // LOB requests (zts_lob.cpp).
    bool doLob(Message& m);
    // Row value of a LOB column: the column's bytes as a fetched LOB of the store, by locator.
    bool encodeLobValue(sqlite3_stmt* st, int col, uint8_t type, std::vector<uint8_t>& out);
    bool openDatabase();
    bool readSql(Message& m, size_t& body, Reader& r, std::string& sql);
    bool readParams(const std::vector<uint8_t>& rest, uint16_t count, uint16_t rows, ParamSet& ps);
    bool compile(Stmt& s, SqlError& e);
    // Whether the table an UPDATE names is referred to by a foreign key.
    bool referenced(const Stmt& s);
    bool runSpecial(Stmt& s, SqlError& e, const ParamSet* ps = nullptr, ExecResult* res = nullptr);
    bool runBlock(Stmt& s, SqlError& e, const ParamSet* ps, ExecResult* res);
    bool runRows(Stmt& s, const ParamSet& ps, uint8_t flags, ExecResult& res, SqlError& e);
    // Hands the client an implicit result set and serves its cursor until it says go on.
    bool returnResult(const std::string& query, const ParamSet* ps, SqlError& e);
    bool doFetchCursor(Message& m);
    // The execute acknowledgement: prepare head (direct), execute head, description (direct), out
    // values, per-row counts and errors, then the first rows.
    bool sendExecAck(uint8_t cmd, uint16_t id, Stmt& s, bool withPrepare, const ExecResult& res, bool outputOn);
    bool step(Stmt& s, SqlError& e);
    void describe(Stmt& s);
    // Column descriptions and parameter names; what does not fit waits for CMD_MORE_DATA.
    bool putDescription(OutPacket& p, const Stmt& s, SqlError& e);
    bool putDescriptionLeft(OutPacket& p);
    bool doMoreDescription();
    bool fillRows(Stmt& s, OutPacket& p, uint32_t& rows, uint16_t& margin, bool& more, SqlError& e);
    bool flushOutput(bool wanted);
    // The replayed result (zts_replay.cpp): its execution sends no rows, its fetches cached packets.
    bool replayExecuted(Stmt& s, bool& more, SqlError& e);
    bool sendReplay(Stmt& s);
    SqlError sqliteError(const Stmt* s, int rc);
    bool sendAck(OutPacket& p);
    uint16_t newStmtId();
    void freeStmt(uint16_t id);
    uint8_t xactStatus() const;
    // Fills the 16-byte execute acknowledgement reserved at at.
    void putExecAck(uint8_t* at, uint32_t rows, uint16_t margin, uint64_t affected, bool more, uint16_t outCount = 0,
                    bool batchRows = false, bool batchErrors = false) const;

    Server& srv_;
    Link& link_;
    uint32_t node_;  // whose database: 0 the main listener's, g data-node group g
    bool big_;
    size_t cap_;
    sqlite3* db_ = nullptr;
    bool loggedIn_ = false;
    bool awaitingPassword_ = false;
    bool challenged_ = false;
    bool awaitingSign_ = false;
    std::string serverRandom_;
    std::string loginUser_;     // the user and program of the login under way, for the audit trail
    std::string loginProgram_;
    Challenge challenge_;
    uint32_t clientVersion_ = 0;
    bool background_ = false;  // a heartbeat's login: not counted as a user session
    uint16_t sid_ = 0;
    uint32_t skey_ = 0;
    std::mutex cancelMu_;  // orders cancels against the end of a request and the link's close
    std::atomic<bool> cancelled_{false};
    // A write runs inside an open transaction: a cancel must not interrupt the database, which
    // would take the whole transaction back; the statement is stopped by its own checks instead.
    bool keepsTransaction_ = false;  // guarded by cancelMu_
    bool writeTurn_ = false;
    std::map<uint16_t, Stmt> stmts_;
    std::map<std::string, std::string> params_;
    std::map<std::string, std::string> clientInfo_;
    std::vector<std::string> output_;
    bool hasWarning_ = false;
    SqlError warning_;
    int64_t logonTime_ = 0;
    std::string acting_;        // zts_user(): the login user until a CHANGE_USER
    std::string schema_;        // ALTER SESSION SET CURRENT_SCHEMA
    uint32_t lastCode_ = 0;     // the error code of the last error answer, for the journal
    std::string pendingSql_;    // the SQL text of the request being answered, for the journal
    bool open_ = true;
    std::vector<std::vector<uint8_t>> descLeft_;  // description values not yet sent
    uint8_t descCmd_ = CMD_PREPARE;
    std::vector<uint8_t> replayBuf_;  // the replayed packet being sent

    // The scripted debugger (zts_debug.cpp): a debugged execution of a scripted program, its requests.
    bool debuggable(const Stmt& s) const;
    bool debugStart(uint16_t id, const Stmt& s);
    bool takesDebugMore(const Message& m);
    bool doDebugMore();
    bool doDebug(Message& m);
    bool sendDebugAck(uint8_t debugCmd, uint16_t varCount, std::vector<std::vector<uint8_t>> records);
    bool endDebugRun();
    std::shared_ptr<DebugRun> debug_;

    // XA branches (zts_xa.cpp), keyed by global id, qualifier and format.
    bool doXa(Message& m);
    bool xaFail(const XaRequest& q, uint32_t code, const std::string& msg);
    void journalXa(const XaRequest& q, const std::string& result);
    std::map<std::string, XaBranch> xa_;
};

}  // namespace zts

#endif
