/*
 * qac_connect.cpp
 *    qacConnect: the local socket, the service file, connect strings with their mode prefix,
 *    host list and "?" parameters, the stand-alone connect and the retry with the initial
 *    protocol version.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cs/oxi_tcp.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "io/oxi_file.h"
#include "param/oxi_inifile.h"
#include "qac_handle_internal.h"
#include "qac_request_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_safec.h"

namespace {

// Logs a connection in, choosing the way from the text it is given. qacConnect checks its
// arguments, ends an earlier session and tries to connect: an empty text goes to the local socket,
// another is first looked up in the service file and otherwise taken as the connect string itself.
// Parsing fills conn->connInfo with mode, host list and failover settings, and the mode then
// selects the stand-alone connect or a strategy from gQacConnOps. The session attributes are set
// up last, and only then is the connection marked connected. Steps that clean up after a failure
// keep the first error recorded.
constexpr CodChar kInvalidLoginPacket[] = "protocol error, invalid login packet";

// A mode prefix of a connect string; text includes the closing colon, so stripping its length
// leaves the host list.
struct Prefix {
    const CodChar* text;
    ConnMode mode;
};

// Matched in this order; none of them is the start of another because each ends with ":".
constexpr Prefix kPrefixes[] = {
    {"PRIMARY:", QAC_PRIMARY_CONN_MODE},
    {"LOADBALANCE:", QAC_LOAD_BALANCE_CONN_MODE},
    {"STANDBY:", QAC_STANDBY_CONN_MODE},
    {"STANDBYLOADBALANCE:", QAC_STANDBY_LOAD_BALANCE_CONN_MODE},
    {"PRIMARYLOADBALANCE:", QAC_PRIMARY_LOAD_BALANCE_CONN_MODE},
};

// A fixed set of characters rather than isspace, whose answer depends on the host program's
// locale.
bool isBlank(CodChar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Narrows the view only: the bytes stay where they are and nothing is copied, so the result lives
// as long as the text passed in. A text of blanks alone ends with length 0.
CodText trimmed(CodText t)
{
    while (t.len > 0 && isBlank(t.str[0])) {
        t.str++;
        t.len--;
    }
    while (t.len > 0 && isBlank(t.str[t.len - 1])) {
        t.len--;
    }
    return t;
}

// ASCII letters only: strncasecmp follows the host program's locale, where 'i' and 'I' need not
// be each other's case (Turkish).
bool equalsNoCase(const CodText& t, const CodChar* s)
{
    return codTextCompareStr(&t, s, CASE_INS) == 0;
}

// Copies at most size - 1 bytes and a NUL.
void copyCut(CodChar* out, CodUint32 size, const CodChar* text, CodUint32 len)
{
    // size must be at least 1, since size - 1 is unsigned and would wrap at 0. With size 128 and
    // len 200, 127 bytes are copied and the NUL goes to out[127].
    CodUint32 n = len < size - 1 ? len : size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

// The head of *rest up to sep; rest moves past it. False when rest is used up.
bool nextPart(CodText* rest, CodChar sep, CodText* part, bool* more)
{
    // Splitting "a:1,b:2" at ',' first gives "a:1" with more set and leaves "b:2"; the second call
    // finds no separator, gives "b:2" and clears more. A separator at the very end therefore
    // yields one last empty part, which the callers check like any other.
    const CodChar* at = static_cast<const CodChar*>(memchr(rest->str, sep, rest->len));
    if (at == nullptr) {
        *part = *rest;
        rest->str += rest->len;
        rest->len = 0;
        *more = false;
        return true;
    }
    part->str = rest->str;
    part->len = static_cast<CodUint32>(at - rest->str);
    rest->len -= part->len + 1;
    rest->str = const_cast<CodChar*>(at) + 1;
    *more = true;
    return true;
}

// Records the error and gives -1, so that a caller can return it directly.
QacResult badValue(const CodText& value, const CodChar* name)
{
    COD_RAISE(ERR_QAC_INVALID_CONN_PARAM_VALUE, "invalid connect param value: %s for %s", codErrT2S(&value), name);
    return -1;
}

// Sets one setting of info from a trimmed name and value, both compared without regard to case
// where they are keywords. A name given twice keeps the last value, and a name not given keeps the
// default that qacConnectNormally stored before parsing. An unknown name fails the whole connect
// string instead of being skipped.
QacResult applyParam(QacConnectionInfo* info, const CodText& name, const CodText& value)
{
    QacTafConfig* taf = &info->tafConfig;
    if (equalsNoCase(name, "FAILOVER")) {
        if (equalsNoCase(value, "ON")) {
            taf->tafOn = COD_TRUE;
        } else if (equalsNoCase(value, "OFF")) {
            taf->tafOn = COD_FALSE;
        } else {
            return badValue(value, "FAILOVER");
        }
    } else if (equalsNoCase(name, "FAILOVER_TYPE")) {
        if (equalsNoCase(value, "NONE")) {
            taf->tafType = QAC_TAF_TYPE_NONE;
        } else if (equalsNoCase(value, "SESSION")) {
            taf->tafType = QAC_TAF_TYPE_SESSION;
        } else if (equalsNoCase(value, "SELECT")) {
            taf->tafType = QAC_TAF_TYPE_SELECT;
        } else {
            return badValue(value, "FAILOVER_TYPE");
        }
    } else if (equalsNoCase(name, "FAILOVER_METHOD")) {
        if (equalsNoCase(value, "BASIC")) {
            taf->tafMethod = QAC_TAF_METHOD_BASIC;
        } else if (equalsNoCase(value, "PRECONNECT")) {
            // A known word without support gets its own error, apart from the one for a misspelt
            // value.
            return qacNotAvailable("taf support method PRECONNECT");
        } else {
            return badValue(value, "FAILOVER_METHOD");
        }
    } else if (equalsNoCase(name, "FAILOVER_RETRIES")) {
        return codText2Uint32(&value, &taf->tafRetries, COD_TRUE, ASCII);
    } else if (equalsNoCase(name, "FAILOVER_DELAY")) {
        return codText2Uint32(&value, &taf->tafDelay, COD_TRUE, ASCII);
    } else if (equalsNoCase(name, "UKEY_NAME")) {
        // A value longer than 67 bytes is cut here, not refused; the PIN below is likewise cut at
        // 127.
        copyCut(info->uKeyName, QAC_UKEY_NAME_SIZE, value.str, value.len);
    } else if (equalsNoCase(name, "UKEY_PIN")) {
        copyCut(info->uKeyPin, QAC_UKEY_PIN_SIZE, value.str, value.len);
    } else {
        COD_RAISE(ERR_QAC_INVALID_CONN_PARAM_NAME, "invalid connect param name: %s", codErrT2S(&name));
        return -1;
    }
    return 0;
}

// Adds one list item for each comma-separated host, in the order written, which is also the order
// curTcpConnId counts in. On failure the items added so far stay in the list; qacParseConnString
// frees it.
QacResult parseHosts(QacConnectionInfo* info, CodText hosts)
{
    bool more = true;
    while (more) {
        CodText host;
        (void)nextPart(&hosts, ',', &host, &more);
        CodPointer item = nullptr;
        if (listNewWithCb(info->tcpIpPorts, &item) != 0) {
            return -1;
        }
        CodChar* text = static_cast<CodChar*>(item);
        copyCut(text, QAC_HOST_ITEM_SIZE, host.str, host.len);
        // name and port are only scratch: the decoding serves as a check, so that a malformed host
        // fails the connect string before any server is contacted. The list keeps the text form.
        CodChar name[TCP_HOST_SIZE];
        CodUint16 port = 0;
        if (tcpDecodeUrl(text, name, &port) != 0) {
            return -1;
        }
    }
    return 0;
}

// Applies the "name=value" pairs in order. An empty pair has no '=' and is an error, so a connect
// string that ends in "?" or "&" is refused.
QacResult parseParams(QacConnectionInfo* info, CodText params)
{
    bool more = true;
    while (more) {
        CodText pair;
        (void)nextPart(&params, '&', &pair, &more);
        const CodChar* eq = static_cast<const CodChar*>(memchr(pair.str, '=', pair.len));
        if (eq == nullptr) {
            COD_RAISE(ERR_QAC_INVALID_CONN_PARAM_FORMAT, "invalid connect param format: %s", codErrT2S(&pair));
            return -1;
        }
        CodText name = {pair.str, static_cast<CodUint32>(eq - pair.str), 0};
        // Only the first '=' splits, so a value may contain more of them. For "FAILOVER=ON" the
        // name has 8 bytes and the value 11 - 8 - 1 = 2.
        CodText value = {const_cast<CodChar*>(eq) + 1, pair.len - name.len - 1, 0};
        if (applyParam(info, trimmed(name), trimmed(value)) != 0) {
            return -1;
        }
    }
    return 0;
}

// Connects to the first and only wanted host. On each failure the host list is freed; on success
// it stays in info together with the login, for failover to use.
QacResult connectStandAlone(QacConnection* conn, QacConnectionInfo* info, const CodText* user, CodText* password)
{
    // Points into the list item, so the list must not be freed while host is still in use.
    const CodChar* host = static_cast<const CodChar*>(listGet(info->tcpIpPorts, 0));
    if (qacDoConnect(conn, host, user, password) != 0) {
        csDisconnect(&conn->link);
        qacSetStmtInvalid(conn);
        qacFreeTcpIpPortList(info);
        return -1;
    }
    if (gQacConnOps.qacAddHeartBeat != nullptr) {
        if (gQacConnOps.qacAddHeartBeat(conn, host, user, password) != 0) {
            // From here on the server has a session, so a failure must log out as well as close
            // the socket.
            qacLogoutAndClose(conn);
            qacFreeTcpIpPortList(info);
            return -1;
        }
    } else if (conn->attr.isHbEnabled) {
        (void)qacNotAvailable("heartbeat");
        // Heartbeat was asked for but no operation is there to provide it, so the connect fails;
        // with heartbeat off, the empty slot is ignored.
        qacLogoutAndClose(conn);
        qacFreeTcpIpPortList(info);
        return -1;
    }
    qacKeepLogin(info, 0, user, password);
    return 0;
}

// Ends a connect whose mode needs an operation that gQacConnOps lacks, freeing the host list that
// the parser has just built.
QacResult missingStrategy(QacConnectionInfo* info, const CodChar* what)
{
    qacFreeTcpIpPortList(info);
    return qacNotAvailable(what);
}

// Takes a text argument of qacConnect: -2 up to its NUL.
QacResult takeText(const QacChar* text, CodInt16 len, CodText* out)
{
    if (len == -2) {
        if (text == nullptr) {
            return checkValueNotNull(text);
        }
        size_t n = strlen(text);
        out->str = const_cast<CodChar*>(text);
        out->len = static_cast<CodUint32>(n);
        return 0;
    }
    // -2 was dealt with above, so any other negative length is an error.
    if (len < 0) {
        COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", "text length");
        return -1;
    }
    if (len > 0 && text == nullptr) {
        return checkValueNotNull(text);
    }
    // An empty text may come without a pointer; the copies below still need one.
    static const CodChar kEmpty[] = "";
    out->str = const_cast<CodChar*>(len == 0 ? kEmpty : text);
    out->len = static_cast<CodUint32>(len);
    return 0;
}

// One complete attempt with the protocol version now in conn->connVer; qacConnect may call it a
// second time with another version.
QacResult connectOnce(QacConnection* conn, const CodText* url, const CodText* user, CodText* password)
{
    if (url->len == 0) {
        return qacConnectLocally(conn, user, password);
    }
    return qacConnectNormally(conn, url, user, password);
}

}  // namespace

// For failures after login. The logout and the close may record or clear errors of their own, so
// the error state is saved first and put back at the end: the caller then reports why the connect
// failed, not how the clean-up went.
void qacLogoutAndClose(QacConnection* conn)
{
    CodUint32 depth = codGetErrorStackDepth();
    CodError code = codGetErrorCode();
    CodTextPos pos = codGetErrorPos();
    (void)qacLogout(conn);
    qacDoDisconnect(conn);
    codRestoreError(code, depth, pos);
}

// To be called only once a connect has succeeded, because it clears the recorded error. hostId is
// the position in tcpIpPorts of the host that was connected. The password fits uncut, as
// qacConnect refuses one of 128 bytes or more.
void qacKeepLogin(QacConnectionInfo* info, CodUint32 hostId, const CodText* user, const CodText* password)
{
    codCleanError();
    info->curTcpConnId = hostId;
    copyCut(info->user, QAC_USER_SIZE, user->str, user->len);
    copyCut(info->pwd, QAC_PWD_SIZE, password->str, password->len);
}

// Looks name up among the items of the service file under the client's home, without regard to
// case; the first match wins. The value is cut to size - 1 bytes, so a caller that must notice an
// overlong one has to pass a buffer with room to spare. Without a home directory nothing is found.
CodBool qacLookupService(const CodChar* name, CodChar* out, CodUint32 size)
{
    if (gClientEnv.home == nullptr) {
        return COD_FALSE;
    }
    CodUint32 depth = codGetErrorStackDepth();
    CodError code = codGetErrorCode();
    CodTextPos pos = codGetErrorPos();
    FileName path;
    IniFile ini;
    memset(&ini, 0, sizeof(ini));
    CodBool found = COD_FALSE;
    if (getFileRealName2(QAC_SERVICE_INI_NAME, gClientEnv.home, path) == 0 &&
        iniCreate(path, QAC_SERVICE_INI_BUF_SIZE, &ini) == 0) {
        for (CodUint32 i = 0; i < ini.lines->count && !found; i++) {
            const IniLine* line = static_cast<const IniLine*>(listGet(ini.lines, i));
            if (line->type == INI_LINE_ITEM && equalsNoCase(line->name, name)) {
                copyCut(out, size, line->value.str, line->value.len);
                found = COD_TRUE;
            }
        }
        iniDestroy(&ini);
    }
    codRestoreError(code, depth, pos);  // a missing or unreadable file is no error
    return found;
}

// Takes the text apart from the outside in: blanks, mode prefix, then the "?" that separates hosts
// from parameters. The text is not changed, and the views into it are used only during the call.
// On success info owns a fresh host list; on failure it has none.
QacResult qacParseConnString(QacConnection* conn, const CodChar* text, QacConnectionInfo* info)
{
    CodText rest = trimmed(CodText{const_cast<CodChar*>(text), static_cast<CodUint32>(strlen(text)), 0});
    info->connMode = QAC_UNKNOWN_CONN_MODE;
    for (const Prefix& p : kPrefixes) {
        size_t n = strlen(p.text);
        if (rest.len >= n && codTextCompareStrHead(&rest, p.text, CASE_INS) == 0) {
            info->connMode = p.mode;
            rest.str += n;
            rest.len -= static_cast<CodUint32>(n);
            break;
        }
    }
    // The handle may have been connected before, so the list of the earlier connect string goes
    // first.
    qacFreeTcpIpPortList(info);
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &conn->env->memCallbacks, QAC_HOST_ITEM_SIZE, &info->tcpIpPorts) != 0) {
        return -1;
    }
    CodText hosts = rest;
    CodText params = {nullptr, 0, 0};
    const CodChar* question = static_cast<const CodChar*>(memchr(rest.str, '?', rest.len));
    if (question != nullptr) {
        // For "h1:1,h2:2?FAILOVER=ON", 21 bytes with the "?" at offset 9, hosts gets 9 bytes and
        // params 21 - 9 - 1 = 11.
        hosts.len = static_cast<CodUint32>(question - rest.str);
        params.str = const_cast<CodChar*>(question) + 1;
        params.len = rest.len - hosts.len - 1;
    }
    if (parseHosts(info, hosts) != 0 || (question != nullptr && parseParams(info, params) != 0)) {
        qacFreeTcpIpPortList(info);
        return -1;
    }
    // Without a prefix the number of hosts decides: one means stand-alone, several mean looking
    // for the primary. A prefix that was given stands even with a single host.
    if (info->connMode == QAC_UNKNOWN_CONN_MODE) {
        info->connMode = info->tcpIpPorts->count > 1 ? QAC_PRIMARY_CONN_MODE : QAC_STAND_ALONE_CONN_MODE;
    }
    return 0;
}

// Connects through the socket file below the data directory, with no host list and no heartbeat.
// Once the socket is open, a failed handshake or login closes it again.
QacResult qacConnectLocally(QacConnection* conn, const CodText* user, CodText* password)
{
    const CodChar* data = conn->env->data;
    if (data[0] == '\0') {
        COD_RAISE(ERR_OXS_ENV_VARIABLE, "failed to get environment %s", "ZORDB_DATA");
        return -1;
    }
    CodChar url[QAC_UDS_PATH_SIZE + 1];
    size_t need = strlen("UDS/") + strlen(data) + strlen(QAC_UDS_FOLDER) + strlen(QAC_UDS_FILE_NAME);
    // The "UDS/" head counts towards the limit too. At most 108 bytes pass, and with the NUL they
    // just fill url.
    if (need > QAC_UDS_PATH_SIZE) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    snprintf(url, sizeof(url), "UDS/%s%s%s", data, QAC_UDS_FOLDER, QAC_UDS_FILE_NAME);
    if (csConnect(url, &conn->link) != 0) {
        return -1;
    }
    // Only this path can log in by operating system user; qacConnectNormally refuses credt 1.
    CodUint8 method = conn->attr.credt == 1 ? CS_LOGIN_OS : CS_LOGIN_DIGEST;
    // The value returned here must go back to qacEndLoginWait on every way out, on failure as well
    // as on success.
    CodInt32 saved = qacBeginLoginWait(conn);
    if (qacHandShake(&conn->link, &conn->attr.packetSize, conn) != 0 ||
        qacInitConnection(conn, user, password, method) != 0) {
        qacEndLoginWait(conn, saved);
        csDisconnect(&conn->link);
        return -1;
    }
    qacEndLoginWait(conn, saved);
    return 0;
}

QacResult qacConnectNormally(QacConnection* conn, const CodText* url, const CodText* user, CodText* password)
{
    if (conn->attr.credt == 1) {
        COD_RAISE(ERR_OXK_USER_LOGIN_DENIED, "invalid username/password, login denied");
        return -1;
    }
    QacConnectionInfo* info = &conn->connInfo;
    // One byte past the longest connect string tells a longer one, which is refused whole: cut,
    // its last host would lose digits of its port or name and be another server.
    CodChar connStr[QAC_CONN_STRING_MAX + 2];
    // The lookup needs a NUL-terminated name, while a text passed with an explicit length need not
    // have one.
    CodChar* name = static_cast<CodChar*>(malloc(url->len + 1));
    if (name == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(url->len + 1),
                  "service name");
        return -1;
    }
    memcpy(name, url->str, url->len);
    name[url->len] = '\0';
    if (!qacLookupService(name, connStr, sizeof(connStr))) {
        CodText given = trimmed(*url);
        copyCut(connStr, sizeof(connStr), given.str, given.len);
    }
    free(name);
    if (strlen(connStr) > QAC_CONN_STRING_MAX) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }

    // Set anew for each connect, so that nothing from an earlier connect string on this handle
    // carries over. Unless parameters say otherwise, failover is off, with type SESSION, 5 retries
    // and a delay of 1 second.
    info->tafConfig = QacTafConfig{COD_FALSE, QAC_TAF_TYPE_SESSION, QAC_TAF_METHOD_BASIC, 5, 1};
    memset(info->uKeyName, 0, sizeof(info->uKeyName));
    // Unlike memset, explicit_bzero is not optimised away, so the earlier PIN really leaves
    // memory.
    explicit_bzero(info->uKeyPin, sizeof(info->uKeyPin));
    LinkType type = csGetLinkType(connStr);
    info->linkType = type;
    if (type == CS_LINK_UDS) {
        CodText trim = trimmed(CodText{connStr, static_cast<CodUint32>(strlen(connStr)), 0});
        // Ends the text in place inside connStr; trim.len never exceeds the old length, so the NUL
        // stays within the buffer.
        trim.str[trim.len] = '\0';
        if (codStrCopy(trim.str, info->udsPath, QAC_UDS_PATH_SIZE) != 0) {
            return -1;
        }
        return qacDoConnect(conn, info->udsPath, user, password);
    }
    if (type == CS_LINK_RDMA) {
        COD_RAISE(ERR_CMM_UNSUPPORT_LINK_TYPE, "unsupported link type %u", static_cast<CodUint32>(type));
        return -1;
    }
    if (qacParseConnString(conn, connStr, info) != 0) {
        return -1;
    }
    switch (info->connMode) {
        case QAC_STAND_ALONE_CONN_MODE:
            return connectStandAlone(conn, info, user, password);
        case QAC_PRIMARY_CONN_MODE:
        case QAC_STANDBY_CONN_MODE: {
            QacDatabaseRole role = info->connMode == QAC_PRIMARY_CONN_MODE ? ROLE_PRIMARY : ROLE_STANDBY;
            if (gQacConnOps.qacHaConnect == nullptr) {
                return missingStrategy(info, "high availability connect");
            }
            return gQacConnOps.qacHaConnect(conn, info, user, password, role);
        }
        case QAC_LOAD_BALANCE_CONN_MODE:
        case QAC_PRIMARY_LOAD_BALANCE_CONN_MODE:
        case QAC_STANDBY_LOAD_BALANCE_CONN_MODE: {
            // Plain load balancing accepts a server of any role; the two combined modes narrow the
            // choice to one.
            QacDatabaseRole role = info->connMode == QAC_LOAD_BALANCE_CONN_MODE           ? ROLE_NONE
                                   : info->connMode == QAC_PRIMARY_LOAD_BALANCE_CONN_MODE ? ROLE_PRIMARY
                                                                                          : ROLE_STANDBY;
            if (gQacConnOps.qacLoadBalanceConnect == nullptr) {
                return missingStrategy(info, "load balance connect");
            }
            return gQacConnOps.qacLoadBalanceConnect(conn, info, user, password, role);
        }
        // The parser leaves one of the six modes handled above, so this is reached only if a mode
        // is added there without a case here.
        default:
            qacFreeTcpIpPortList(info);
            COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", "connUrl parse error");
            return -1;
    }
}

// Every argument is checked before the old session is touched, so a call with bad arguments leaves
// an existing connection as it was. The handle can be connected repeatedly; a live session is
// logged out first.
QacResult qacConnect(QacHandle handle, const QacChar* url, CodInt16 urlLength, const QacChar* user,
                     CodInt16 userLength, const QacChar* password, CodInt16 passwordLength)
{
    if (checkHandleOfType(handle, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
        return -1;
    }
    QacConnection* conn = static_cast<QacConnection*>(handle);
    CodText urlText = {nullptr, 0, 0};
    CodText userText = {nullptr, 0, 0};
    CodText pwdText = {nullptr, 0, 0};
    if (takeText(url, urlLength, &urlText) != 0 || takeText(user, userLength, &userText) != 0 ||
        takeText(password, passwordLength, &pwdText) != 0) {
        return -1;
    }
    // A password is never cut: a shorter one would be a different password.
    if (pwdText.len >= QAC_PWD_SIZE) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    if (conn->attr.connected) {
        qacDisconnectWithLogout(conn, COD_TRUE);
    }
    // A socket can be open without a finished login, in which case there is no session to log out
    // and closing is enough.
    if (conn->link.connected) {
        csDisconnect(&conn->link);
    }
    conn->attr.connected = COD_FALSE;
    // The earlier session's transaction ended with it: kept, it would read as still open and make
    // the new session's first failover close it.
    conn->attr.xactStatus = QAC_XACT_IDLE;
    conn->connVer = CONN_VER_9;
    // The layers below take the password as a writable text, so they work on this copy and never
    // on the caller's memory. It must outlive the second attempt and is wiped right after it.
    CodChar pwd[QAC_PWD_SIZE];
    memcpy(pwd, pwdText.str, pwdText.len);
    pwd[pwdText.len] = '\0';
    CodText pwdCopy = {pwd, pwdText.len, 0};
    QacResult result = connectOnce(conn, &urlText, &userText, &pwdCopy);
    // Both the code and the exact message must match, since the same code may stand for other
    // protocol errors, which a retry would only hide. There is one retry at most.
    if (result != 0 && codGetErrorCode() == ERR_CMM_UNKNOWN_PROTOCOL &&
        strcmp(codGetLastErrorMsg(), kInvalidLoginPacket) == 0) {
        // An older server: once more with the initial protocol version.
        codCleanError();
        // Stays in force for the whole session; the next qacConnect begins with CONN_VER_9 again.
        conn->connVer = CONN_VER_INIT;
        result = connectOnce(conn, &urlText, &userText, &pwdCopy);
    }
    explicit_bzero(pwd, sizeof(pwd));
    if (result != 0) {
        return -1;
    }
    CodInt32 saved = qacBeginLoginWait(conn);
    if (qacInitConnAttrs(conn) != 0) {
        // The session is logged in on the server: end it rather than leave the socket open, and
        // leave the heartbeat, which would otherwise keep the handle after it is freed.
        if (gQacConnOps.qacDeleteHeartBeat != nullptr) {
            gQacConnOps.qacDeleteHeartBeat(conn, QAC_HB_CHAIN_REMOVE_SELF);
        }
        qacLogoutAndClose(conn);
        qacEndLoginWait(conn, saved);
        return -1;
    }
    qacEndLoginWait(conn, saved);
    // Raised only now that nothing can fail any more; statements and locators from before this
    // connect are recognised as stale by their older number.
    conn->attr.csn++;
    conn->lobPacket = nullptr;
    // Set last, so that a failed connect leaves it false and the next qacConnect does not try to
    // log out a session that never came about.
    conn->attr.connected = COD_TRUE;
    return 0;
}
