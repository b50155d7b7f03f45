/*
 * zts_login.cpp
 *    Session life, greeting and login (challenge, answer, expired password), cancel, session
 *    parameters, client information, ping and logout of the substitute server.
 */
#include <sqlite3.h>
#include <strings.h>
#include <sys/time.h>

#include "zts_audit.h"
#include "zts_catalog.h"
#include "zts_ha.h"
#include "zts_session.h"

namespace zts {
namespace {

constexpr uint32_t kConnVerInit = 0x1000001;
constexpr uint32_t kErrProtocol = 410;
constexpr uint32_t kErrLoginDenied = 2143;
constexpr uint32_t kErrPasswordExpired = 2239;
constexpr uint32_t kErrSessionNotExist = 6012;

}  // namespace

// Byte order and packet size are taken from the settings once, here. The parameters set below are
// the starting values that doSessionParam reports to the client.
Session::Session(Server& srv, Link& link, uint32_t node)
    : srv_(srv), link_(link), node_(node), big_(srv.settings().bigEndian), cap_(srv.settings().packetSize)
{
    params_["DATE_FORMAT"] = "YYYY-MM-DD HH24:MI:SS";
    params_["TIMESTAMP_FORMAT"] = "YYYY-MM-DD HH24:MI:SS.FF";
    params_["TIMESTAMP_TZ_FORMAT"] = "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM";
    params_["ISOLATION_LEVEL"] = "READ COMMITTED";
    params_["COMPAT_VECTOR"] = "";
}

Session::~Session()
{
    // Leaves the server's session list first, while the members and the database handle are still
    // whole.
    endSession();
    // Statements go before the connection: with one still alive, sqlite3_close_v2 would only put
    // the close off, and the open transaction would outlast the handover of the write turn.
    for (auto& [id, s] : stmts_) {
        sqlite3_finalize(s.st);
    }
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);  // rolls back what is open before the next writer's turn
    }
    srv_.writeTurns(node_).give(link_.id());
}

void Session::endSession()
{
    // A session number of 0 means that login never finished or that the session has already ended,
    // so a second call does nothing and haSessionLeft runs once for each haSessionJoined.
    if (sid_ != 0) {
        srv_.lobs().dropSession(sid_);
        srv_.removeSession(sid_);
        haSessionLeft(background_);
        sid_ = 0;
    }
}

// Marks the current request as cancelled. cancelMu_ is shared with endRequest and with the end of
// run, so the link can neither finish its request nor be closed between the test and the marking.
void Session::interrupt()
{
    std::lock_guard<std::mutex> g(cancelMu_);
    // A request that has reached the link is cancelled, started or not; a cancel that crossed the
    // answer of the last request finds none and must not end the next one.
    if (!link_.requestArriving()) {
        return;
    }
    cancelled_ = true;
    // Interrupting a write can make SQLite roll back the whole open transaction. When
    // keepsTransaction_ is set, only the flag is raised and the statement is not broken off.
    if (db_ != nullptr && !keepsTransaction_) {
        sqlite3_interrupt(db_);
    }
}

// Both marks are cleared under one lock, so a cancel sees either the old request or none, and its
// flag cannot leak into the next request.
void Session::endRequest()
{
    std::lock_guard<std::mutex> g(cancelMu_);
    cancelled_ = false;
    link_.clearStarted();
}

// There is one slot: a later warning replaces an earlier one.
void Session::setWarning(uint32_t code, std::string msg)
{
    hasWarning_ = true;
    warning_ = SqlError{code, std::move(msg), 0, 0};
}

// Serves one message at a time until the link ends, a handler returns false or open_ is cleared.
// An error answer alone does not end the loop, because sendError returns true once it is sent.
void Session::run()
{
    Message m;
    while (open_ && link_.read(m)) {
        bool ok = loggedIn_ ? handle(m) : handleBeforeLogin(m);
        // Runs after every request, failed ones included, and before the request is marked as
        // ended.
        leaveWriteTurn();
        endRequest();
        if (!ok) {
            break;
        }
    }
    // Closing under the lock keeps interrupt from asking a link that is being closed.
    std::lock_guard<std::mutex> g(cancelMu_);
    link_.close();
}

// For input after which the stream cannot be followed any more: the client gets no answer, and the
// false returned through the handler ends run. Faults that leave the session usable go through
// sendError instead.
bool Session::malformed(const char* what)
{
    logLine("link %llu: malformed packet: %s; link closed", (unsigned long long)link_.id(), what);
    open_ = false;
    return false;
}

// Returns false only when the link itself failed; a handler can pass the result straight on to
// run.
bool Session::sendAck(OutPacket& p)
{
    if (!link_.send(p)) {
        open_ = false;
        return false;
    }
    return true;
}

bool Session::sendBare(uint8_t cmd)
{
    OutPacket p(cap_, big_);
    p.begin(cmd);
    return sendAck(p);
}

// Sends the error in place of the acknowledgement and keeps its code in lastCode_. The result
// tells whether it was sent, not whether the request worked.
bool Session::sendError(uint8_t cmd, const SqlError& e, uint8_t cmdVer)
{
    lastCode_ = e.code;
    OutPacket p(cap_, big_);
    p.begin(cmd, -1, cmdVer);
    p.errorRecord(e.line, e.column, e.code, e.msg);
    return sendAck(p);
}

// Login runs in steps, each opened by a flag the step before has set: challenged_ by doLogin,
// awaitingSign_ by doDigest, awaitingPassword_ by doDigest or doSign. A command out of turn closes
// the link. Cancel and ping need no login.
bool Session::handleBeforeLogin(Message& m)
{
    switch (m.cmd) {
    case CMD_LOGIN:
        return doLogin(m);
    case CMD_DIGEST:
        if (!challenged_) {
            return malformed("answer without a login request");
        }
        return doDigest(m);
    // Before login, the only statement accepted is the one that sets a new password after the
    // expiry error.
    case CMD_DIRECT_EXECUTE:
        if (!awaitingPassword_) {
            return malformed("statement before login");
        }
        return doNewPassword(m);
    case CMD_SIGN:
        if (!awaitingSign_) {
            return malformed("signature without a USB-key challenge");
        }
        return doSign(m);
    case CMD_CANCEL_CURR:
        return doCancel(m);
    case CMD_PING:
        return sendBare(CMD_PING);
    default:
        return malformed("command before login");
    }
}

bool Session::doLogin(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint32_t version;
    uint8_t method, role, mode, flags;
    std::string user, osUser, host, program;
    if (!r.u32(version) || !r.u8(method) || !r.u8(role) || !r.u8(mode) || !r.u8(flags)) {
        return sendError(CMD_LOGIN, {kErrProtocol, "protocol error, invalid login packet"});
    }
    // A field that did not fit was left out by the client; what is there must be whole.
    if (r.left() > 0 && !r.lenText8(user)) {
        return sendError(CMD_LOGIN, {kErrProtocol, "protocol error, invalid login packet"});
    }
    (r.left() > 0 && r.lenText8(osUser)) && r.left() > 0 && r.lenText8(host) && r.left() > 0 && r.lenText8(program);
    // The unread optional fields above simply stay empty. The version is checked before anything
    // is stored in the session.
    if (version < kConnVerInit || version > srv_.settings().maxVersion) {
        logLine("link %llu: login version 0x%X refused", (unsigned long long)link_.id(), version);
        return sendError(CMD_LOGIN, {kErrProtocol, "protocol error, invalid login packet"});
    }
    // Kept for the whole session: it is returned in the login acknowledgement and decides the
    // locator size of fetched LOBs.
    clientVersion_ = version;
    background_ = (flags & 1) != 0;
    User u;
    // A user not found, or a method other than 1, gets no refusal of its own here; makeChallenge
    // is called with null and its result decides.
    bool found = method == 1 && srv_.users().find(user, u);
    // The audit rows of a refused login use the stored spelling of a known user and the typed name
    // of an unknown one.
    loginUser_ = found ? u.name : user;
    loginProgram_ = program;
    if (!makeChallenge(found ? &u : nullptr, challenge_)) {
        auditLogin(srv_.auditPath(), loginUser_, loginProgram_, kErrLoginDenied);
        return sendError(CMD_LOGIN, {kErrLoginDenied, "invalid username/password, login denied"});
    }
    challenged_ = true;
    OutPacket p(cap_, big_);
    p.begin(CMD_LOGIN);
    // Salt and key each follow their own 16-bit length; the chain stops at the first field that
    // does not fit.
    bool ok = p.u32(challenge_.encryVersion) && p.u32(challenge_.transVersion) &&
              p.u16(uint16_t(challenge_.salt.size())) && p.raw(challenge_.salt.data(), challenge_.salt.size()) &&
              p.u16(uint16_t(challenge_.secretKey.size())) &&
              p.raw(challenge_.secretKey.data(), challenge_.secretKey.size());
    if (!ok) {
        return sendError(CMD_LOGIN, {kErrProtocol, "protocol error, packet size too small"});
    }
    logLine("link %llu: login of %s from %s (%s)", (unsigned long long)link_.id(), user.c_str(), host.c_str(),
            program.c_str());
    return sendAck(p);
}

// Checks the answer to the challenge and picks the next step: the USB-key signature, a new
// password, or the end of the login. The key comes first, so a user with both a key and an expired
// password meets the expiry in doSign.
bool Session::doDigest(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t n;
    const uint8_t* answer;
    if (!r.u16le(n) || !r.bytes(n, answer)) {
        return malformed("answer length beyond the packet");
    }
    // Cleared before the check, so a challenge takes one answer; after a refusal the client must
    // send a new login request.
    challenged_ = false;
    if (!checkAnswer(challenge_, answer, n)) {
        // The client hears only the refusal; a server started without users says here why.
        logLine("link %llu: login denied%s", (unsigned long long)link_.id(),
                srv_.settings().usersFile.empty() ? ": no users file (--users FILE)" : "");
        auditLogin(srv_.auditPath(), loginUser_, loginProgram_, kErrLoginDenied);
        return sendError(CMD_DIGEST, {kErrLoginDenied, "invalid username/password, login denied"});
    }
    if (!challenge_.user.ukeyPublic.empty()) {
        // The USB key must sign a block that holds this random.
        serverRandom_ = randomHex(32);
        // If no random could be made, the flag stays false and a signature that follows is
        // rejected as out of turn.
        awaitingSign_ = !serverRandom_.empty();
        OutPacket p(cap_, big_);
        p.begin(CMD_DIGEST);
        p.u16(uint16_t(serverRandom_.size()));
        p.raw(serverRandom_.data(), serverRandom_.size());
        return sendAck(p);
    }
    if (challenge_.user.expired) {
        // The error is also the invitation to change the password: the link stays open, and the
        // flag lets the next CMD_DIRECT_EXECUTE reach doNewPassword.
        awaitingPassword_ = true;
        return sendError(CMD_DIGEST, {kErrPasswordExpired, "the password has expired"});
    }
    return sendLoginAck(CMD_DIGEST);
}

bool Session::doSign(Message& m)
{
    // Both lengths travel as stored, in the client's order.
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t randomLen, sigLen;
    const uint8_t* clientRandom;
    const uint8_t* signature;
    // The signature must be exactly 128 bytes, because verifyUkeySignature gets only a pointer and
    // no length.
    if (!r.u16le(randomLen) || !r.bytes(randomLen, clientRandom) || !r.u16le(sigLen) || sigLen != 128 ||
        !r.bytes(sigLen, signature)) {
        return malformed("signature request");
    }
    // One try for each random: after a refusal the login has to start again.
    awaitingSign_ = false;
    // The block is rebuilt here from the client's random and the one sent by doDigest, so a
    // signature made for another login's random does not match.
    std::string block = ukeySignedBlock(std::string_view(reinterpret_cast<const char*>(clientRandom), randomLen),
                                        serverRandom_);
    if (!verifyUkeySignature(challenge_.user.ukeyPublic, block, signature)) {
        logLine("link %llu: USB-key signature refused", (unsigned long long)link_.id());
        auditLogin(srv_.auditPath(), loginUser_, loginProgram_, kErrLoginDenied);
        return sendError(CMD_SIGN, {kErrLoginDenied, "invalid username/password, login denied"});
    }
    if (challenge_.user.expired) {
        awaitingPassword_ = true;
        return sendError(CMD_SIGN, {kErrPasswordExpired, "the password has expired"});
    }
    return sendLoginAck(CMD_SIGN);
}

// Looks the user up afresh on each call, so a change of acting_ or of the user's entry counts at
// once. For an unknown name the flag passed on is false and u is not read.
bool Session::actingIsDba()
{
    User u;
    return catalogIsDba(db_, acting_, srv_.users().find(acting_, u) && u.dba);
}

// The common end of the three ways to log in; cmd is the command being answered, as the client
// waits for that one. The database is opened first because the functions below are registered on
// it.
bool Session::sendLoginAck(uint8_t cmd)
{
    if (!openDatabase()) {
        return sendError(cmd, {kErrLoginDenied, "cannot open the database"});
    }
    sid_ = srv_.addSession(this, skey_);
    // No number was given, so sid_ stays 0 and endSession will have nothing to undo.
    if (sid_ == 0) {
        return sendError(cmd, {6004, "too many sessions"});
    }
    haSessionJoined(background_);
    acting_ = challenge_.user.name;
    // Passes the address of acting_, not a copy. The destructor closes the database in its body,
    // before the members go away.
    registerSessionUser(db_, &acting_);
    // SQLite takes a plain function pointer, so the lambda captures nothing and gets the session
    // back through the user data.
    sqlite3_create_function(
        db_, "zts_is_dba", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, this,
        [](sqlite3_context* ctx, int, sqlite3_value**) {
            sqlite3_result_int(ctx, static_cast<Session*>(sqlite3_user_data(ctx))->actingIsDba() ? 1 : 0);
        },
        nullptr, nullptr);
    // The login's own audit row carries the logon time, so that "before the logon" excludes it.
    logonTime_ = auditLogin(srv_.auditPath(), challenge_.user.name, loginProgram_, 0);
    // From the next message on, run calls handle instead of handleBeforeLogin.
    loggedIn_ = true;
    OutPacket p(cap_, big_);
    p.begin(cmd);
    p.u16(sid_);
    p.u16(0);
    p.u32(clientVersion_);
    p.u32(skey_);
    const Settings& settings = srv_.settings();
    // With no logonInfoUser set, the configured text goes to everyone; with one set, only to that
    // user. The others, and an empty text, get the default greeting.
    bool own = settings.logonInfoUser.empty() || settings.logonInfoUser == challenge_.user.name;
    // The conditional makes a temporary string, and binding it to the reference keeps it alive
    // until the function ends.
    const std::string& info = own ? settings.logonInfo : std::string();
    p.text0(info.empty() ? "Connected to the substitute test server as " + challenge_.user.name + ", Release " +
                               kServerRelease
                         : info);
    journalEntry("login", challenge_.user.name, 0);
    return sendAck(p);
}

bool Session::doNewPassword(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    std::string password;
    size_t body = 0;
    // Passes over 12 bytes of the request, then lets readSql collect the text, which may run on
    // through further bodies of the message.
    if (!r.skip(12) || !readSql(m, body, r, password)) {
        return malformed("new password request");
    }
    // Cleared before the change is tried, so a refused password cannot simply be sent again; the
    // login starts over.
    awaitingPassword_ = false;
    if (!srv_.users().setPassword(challenge_.user.name, password)) {
        return sendError(CMD_DIRECT_EXECUTE, {kErrLoginDenied, "invalid username/password, login denied"});
    }
    // The statement gets its own answer; the login acknowledgement follows it.
    OutPacket p(cap_, big_);
    p.begin(CMD_DIRECT_EXECUTE);
    // The answer has fixed values, since no statement was run or kept.
    p.u16(0xFFFF);
    p.u16(0);
    p.u16(0);
    p.u8(K_ALTER);
    p.u8(0);
    p.u32(0);
    p.u16(0);
    p.u16(0);
    p.u64(0);
    if (!sendAck(p)) {
        return false;
    }
    // Expiry is not tested a second time; the password has just been set.
    return sendLoginAck(CMD_DIRECT_EXECUTE);
}

// Works without a login: session number and key from the request name the session to stop, the
// same two values that sendLoginAck gave its client.
bool Session::doCancel(Message& m)
{
    // The cancel body travels in the client's order.
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t sid, zero;
    uint32_t key;
    if (!r.u16le(sid) || !r.u16le(zero) || !r.u32le(key)) {
        return malformed("cancel request");
    }
    if (srv_.settings().fault == Fault::SilentCancel) {
        return true;  // the cancel link stays open and unanswered
    }
    // False means that no session was cancelled. The client gets an error, and this link stays
    // usable.
    if (!srv_.cancel(sid, key)) {
        return sendError(CMD_CANCEL_CURR, {kErrSessionNotExist, "session does not exist"});
    }
    return sendBare(CMD_CANCEL_CURR);
}

bool Session::doSessionParam(Message&)
{
    // The request carries the bytes of the last acknowledgement; nothing in it is read.
    OutPacket p(cap_, big_);
    p.begin(CMD_SESSION_PARAM);
    // The count is known only at the end, so a zero holds its place here and is overwritten below.
    uint16_t count = 0;
    p.u16(0);
    // A pair that does not fit is left out; the count says what was sent.
    // The client reads the name length as a signed byte.
    auto fixed = [&](const std::string& name, const void* v, size_t n) {
        // A pair needs one length byte, the name and the encoded value. Testing the whole size
        // first means a pair is never written in part, and a shorter one later may still fit.
        if (name.size() <= 127 && 1 + name.size() + OutPacket::rowSize(n) <= p.room() && n <= 65535) {
            p.u8(uint8_t(name.size()));
            p.raw(name.data(), name.size());
            p.rowBytes(v, n);
            count++;
        }
    };
    // The settable parameters go first, so in a small packet the fixed ones below are the more
    // likely to be left out.
    for (auto& [name, value] : params_) {
        fixed(name, value.data(), value.size());
    }
    uint8_t ncharset[2] = {4, 0};  // UTF-16, as stored
    fixed("NCHARSET", ncharset, 2);
    uint8_t zero = 0;
    fixed("NO_ZERO_DATE", &zero, 1);
    fixed("NO_ZERO_IN_DATE", &zero, 1);
    uint8_t logon[8];
    // Written low byte first whatever the session's byte order, unlike the count below.
    putU64(logon, uint64_t(logonTime_), false);
    fixed("LOGON_TIME", logon, 8);
    // Overwrites the placeholder, which is the first field after the packet head.
    putU16(p.bytes().data() + kHeadSize, count, big_);
    return sendAck(p);
}

bool Session::doClientInfo(Message& m)
{
    Reader r(m.bodies[0].data(), m.bodies[0].size(), big_);
    uint16_t count;
    if (!r.u16le(count)) {
        return malformed("client information count");
    }
    // Pairs that did not fit were left out without changing the count.
    for (uint16_t i = 0; i < count && r.left() > 0; i++) {
        RowValue name, value;
        // A broken pair closes the link, but the pairs read before it have already been stored.
        if (!r.row(name) || !r.row(value)) {
            return malformed("client information pair");
        }
        // A pair with a NULL name or value is passed over and leaves an earlier value of that name
        // in place; a repeated name takes the latest value.
        if (name.kind == RowValue::Data && value.kind == RowValue::Data) {
            clientInfo_[std::string(reinterpret_cast<const char*>(name.data), name.size)] =
                std::string(reinterpret_cast<const char*>(value.data), value.size);
        }
    }
    return sendBare(CMD_CLIENT_INFO);
}

}  // namespace zts
