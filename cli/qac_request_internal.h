/*
 * qac_request_internal.h
 *    The conversation with the server: command codes and protocol versions, the request and
 *    acknowledgement loop, the greeting and login, connect strings and the service file, logout,
 *    the session parameters and client information, and the cancel over a second link.
 *
 * Every request after the greeting goes through qacRequest. Numbers in request and
 * acknowledgement bodies travel in the server's byte order unless a layout says "as stored".
 */
#ifndef QAC_REQUEST_INTERNAL_H
#define QAC_REQUEST_INTERNAL_H

#include "qac_conn_internal.h"
#include "thread/oxi_thread.h"

COD_EXTERN_C_BEGIN

typedef enum EnCsCommand {
    CMD_NONE = 0,
    CMD_LOGIN = 1,
    CMD_LOGOUT = 2,
    CMD_PREPARE = 3,
    CMD_EXECUTE = 4,
    CMD_FETCH = 5,
    CMD_FREE_STMT = 6,
    CMD_COMMIT = 7,
    CMD_ROLLBACK = 8,
    CMD_2PC_PREPARE = 9,
    CMD_MORE_DATA = 10,
    CMD_OUTPUT = 11,
    CMD_DIRECT_EXECUTE = 12,
    CMD_CANCEL_CURR = 13,
    CMD_SESSION_PARAM = 14,
    CMD_LOB = 15,
    CMD_DIGEST = 16,
    CMD_BATCH_PREPARE = 17,
    CMD_BATCH_EXECUTE = 18,
    CMD_FETCH_CURSOR = 19,
    CMD_CHANGE_USER = 20,
    CMD_RETURN_RESULT = 21,
    CMD_DEBUG = 24,
    CMD_PING = 25,
    CMD_SIGN = 26,
    CMD_XA = 27,
    CMD_CLIENT_INFO = 28,
    CMD_HA_LOGIN = 65,
    CMD_HA_ACK = 66,
    CMD_HA_REDO_SEND = 67,
    CMD_HA_HEARTBEAT = 68,
    CMD_HA_SWITCH_FILE = 69,
    CMD_HA_INIT_SENDPOINT = 70,
    CMD_HA_BACKUP = 71,
    CMD_HA_ARCH_FETCH = 72,
    CMD_HA_ARCH_HEAD = 73,
    CMD_HA_ARCH_BREAKPOINT = 74,
    CMD_HA_ARCH_DATA = 75,
    CMD_HA_SCF_REQ = 76,
    CMD_HA_SCF_FETCH_RESP = 77,
    CMD_HA_SCF_DATA = 78,
    CMD_HA_DEMOTE_STATUS = 79,
    CMD_HA_LOGIC_STANDBY = 80,
    CMD_HA_CONTROL = 96,
    CMD_DUPLICATE_SPC = 97,
    CMD_LOGIC_LOG = 98,
    __CMD_COUNT__ = 99,
} CsCommand;

typedef enum EnConnVersions {
    CONN_VER_INIT = 0x1000001,
    CONN_VER_2 = 0x1000002,
    CONN_VER_3 = 0x1000003,
    CONN_VER_4 = 0x1000004,
    CONN_VER_5 = 0x1000005,
    CONN_VER_6 = 0x1000006,
    CONN_VER_7 = 0x1000007,
    CONN_VER_8 = 0x1000008,
    CONN_VER_9 = 0x1000009,
    __CONN_VER_INVALID__ = 0x100000A,
} ConnVersions;

/* The record that opens an error or warning acknowledgement; the message follows it. */
typedef struct StAckError {
    CodUint32 line;
    CodUint32 column;
    CodUint32 errCode;
    CodUint32 msgLen;
} AckError;

typedef enum EnCsEncryMode {
    CS_ENCRYPTMODE_NONE = 0,
    CS_ENCRYPTMODE_LOGIN_SECURITY = 1,
    CS_ENCRYPTMODE_SSL = 2,
    CS_ENCRYPTMODE_TLCP = 3,
} CsEncryMode;

typedef enum EnCsLogInMethod {
    CS_LOGIN_DIGEST = 1,
    CS_LOGIN_OS = 2,
} CsLogInMethod;

typedef enum EnConnServerMode {
    SHARED_MODE = 0,
    DEDICATE_MODE = 1,
} ConnServerMode;

/* The greeting the server sends first on every link. */
typedef struct StAckConn {
    CodUint8 isBigEndian;
    CodUint8 encryMode;
    CodInt16 charset;
    CodUint32 packetSize;
    CodUint64 anchorNumber;
} AckConn;

#define QAC_GREETING_SIZE 16U
#define QAC_GREETING_WAIT_MS 5000
#define QAC_ACK_WAIT_MS 10000
#define QAC_TIMEOUT_STEP_MS 1000
/* The longest wait for a logout's answer when the link sets no time-out of its own. */
#define QAC_LOGOUT_WAIT_MS 60000U
/* The longest silence a login waits through when the link sets no time-out of its own. */
#define QAC_LOGIN_WAIT_MS 60000U
#define QAC_LOGIN_TEXT_MAX 128U
#define QAC_OS_USER_BUF_SIZE 68U
#define QAC_HOST_BUF_SIZE 256U
/* Room for the path of the running program, of which the login sends the file name. */
#define QAC_PROGRAM_PATH_SIZE 4096U
#define QAC_UKEY_BLOCK_SIZE 128U
#define QAC_UKEY_FIELD_SIZE 32U
#define QAC_SERVICE_INI_NAME "?/client/zorc_service.ini"
#define QAC_SERVICE_INI_BUF_SIZE 131072U
#define QAC_CONN_STRING_MAX 255U
#define QAC_HOST_ITEM_SIZE 256U
#define QAC_UDS_FILE_NAME "zordb.ipc"
#define QAC_UDS_FOLDER "/instance/"
#define QAC_CANCEL_BUF_SIZE 1024U
#define QAC_CLIENT_INFO_COUNT 5U
#define QAC_TERMINAL_BUF_SIZE 256U

/* The server identify number of the greeting, compared byte for byte as stored. */
extern const CodUint8 gQacServerIdentify[8];
/* The two fixed texts of the block a USB key signs at login. */
extern const CodChar gQacUKeySid[];
extern const CodChar gQacUKeyServerId[];

/* ---- request and acknowledgement loop ---- */

/* Records 410 "protocol error, %s" with reason; -1. */
QacResult qacProtocolError(const CodChar* reason);

/*
 * Stamps and sends request as cmd and reads acknowledgements into ack until the one that answers
 * it. 8006 when csn is not the connection's; 410 for a bad result byte or command version.
 * A request with the more-data flag returns 0 after its send.
 */
QacResult qacRequest(QacConnection* conn, CodUint32 csn, CodUint8 cmd, CsPacket* request, CsPacket* ack,
                     CodUint32 timeout);
/* Tells the server to go on after an implicit result set (no acknowledgement). */
QacResult qacExitRemoteReturnResultLoop(QacConnection* conn, CsPacket* ack);
QacResult qacReadAckPacket(QacConnection* conn, CsPacket* ack);
QacResult qacReadAckPacketWithTimeout(QacConnection* conn, CsPacket* ack, CodBool* timeoutSet, CodUint32 timeout);
/* Waits in 1 s steps; once timeout seconds passed, cancels once and sets timeoutSet. */
QacResult qacDoReadAckPacketWithTimeout(QacConnection* conn, CsPacket* ack, CodUint32 timeout, CodBool* timeoutSet);
void qacDiscardRemain(QacConnection* conn, CsPacket* ack);
/*
 * Gives up the request numbered serial, from any thread: a reader waiting on it, or coming to
 * wait on it, fails at once with 406 "connection is closed", and a cancel still waiting for its
 * answer ends as well. The request's thread then closes the connection.
 */
void qacAbandonRequest(QacConnection* conn, CodUint32 serial);
/* Makes fd the socket of a cancel of request serial; false when that request was given up. */
CodBool qacHoldCancelSocket(QacConnection* conn, CodUint32 serial, CodInt32 fd);
/* Forgets fd as a cancel's socket; called before it is closed. */
void qacReleaseCancelSocket(QacConnection* conn, CodInt32 fd);
/* The error record at ack's offset becomes the caller's error with the server's code; -1. */
QacResult qacProcessErrorInfo(QacConnection* conn, CsPacket* ack);
/* A packet of packetSize bytes from the environment; freed with qacFreePacket. */
QacResult qacAllocPacket(QacConnection* conn, CsPacket** packet);
void qacFreePacket(QacConnection* conn, CsPacket* packet);
/* The protocol version of a login acknowledgement into connVer. */
QacResult qacSetConnVer(QacConnection* conn, CsPacket* packet);
/* The command version of CMD_LOB at a protocol version. */
CodUint8 qacLobCmdVersion(CodUint32 connVer);

/* ---- greeting, login, logout ---- */

/* Reads and checks the greeting; with a connection, sets its charset and starts TLS or TLCP. */
QacResult qacHandShake(CsLink* link, CodUint32* packetSize, QacConnection* conn);
/* As qacHandShake, waiting at most waitMs for the greeting. */
QacResult qacHandShakeWithin(CsLink* link, CodUint32* packetSize, QacConnection* conn, CodUint32 waitMs);
/* password holds at least QAC_PWD_SIZE bytes; the expired-password flow may replace it. */
QacResult qacInitConnection(QacConnection* conn, const CodText* user, CodText* password, CodUint8 method);
QacResult qacReqLogin(QacConnection* conn, const CodText* user, CodUint8 method);
QacResult qacAuthDigest(QacConnection* conn, CodText* password);
/* The answer enciphered under key, or copied with a NUL when no security engine is loaded. */
QacResult qacAuthSymEncryDigest(const CodChar* key, const CodUint8* data, CodUint32 size, CodUint8* out,
                                CodUint32* outSize, CodInt32 version);
QacResult qacAlterDigest(QacConnection* conn, CodText* password);
QacResult qacDoConnect(QacConnection* conn, const CodChar* url, const CodText* user, CodText* password);
/* The most milliseconds of silence a login waits through when the link sets no time-out. */
extern CodUint32 gQacLoginWaitMs;
/*
 * Bounds every wait of a login on conn's freshly connected link, greeting and session setup
 * included, by the link's time-out or else gQacLoginWaitMs: a silent server fails it with 413.
 * Returns the link's own time-out, which qacEndLoginWait puts back.
 */
CodInt32 qacBeginLoginWait(QacConnection* conn);
void qacEndLoginWait(QacConnection* conn, CodInt32 saved);
QacResult qacLogout(QacConnection* conn);
/* Closes the link, sending a logout first only when logout is set; nothing when not connected. */
OXI_EXPORT void qacDisconnectWithLogout(QacConnection* conn, CodBool logout);

/* ---- connect ---- */

/* Ends a session that is logged in but not yet marked connected; the error that led here stays. */
void qacLogoutAndClose(QacConnection* conn);
/* A connect to host hostId succeeded: clears the error record and keeps what failover logs in with. */
void qacKeepLogin(QacConnectionInfo* info, CodUint32 hostId, const CodText* user, const CodText* password);

QacResult qacConnectLocally(QacConnection* conn, const CodText* user, CodText* password);
QacResult qacConnectNormally(QacConnection* conn, const CodText* url, const CodText* user, CodText* password);
/*
 * Parses a connect string (prefix, hosts, "?" parameters) into info: 8056, 8057, 8058, 4, the
 * host decoder's or the number conversion's error; the host list is freed on failure.
 */
QacResult qacParseConnString(QacConnection* conn, const CodChar* text, QacConnectionInfo* info);
/* The service file's connect string for name into out (size bytes); false when there is none. */
CodBool qacLookupService(const CodChar* name, CodChar* out, CodUint32 size);

/* ---- session ---- */

QacResult qacInitConnAttrs(QacConnection* conn);
QacResult qacLoadSessionParameters(QacConnection* conn);
QacResult qacSendClientInfo(QacConnection* conn);

/* ---- server output, ping, result-set packets ---- */

/* The overall wait of a cancel for the server's answer, in milliseconds. */
#define QAC_CANCEL_WAIT_LIMIT_MS 60000U
/* The cancel's overall wait; a setting so that tests need not wait a minute. */
extern CodUint32 gQacCancelWaitLimitMs;

QacResult qacCacheOutput(QacConnection* conn, CsPacket* ack);
QacResult qacProcessServerOutput(QacConnection* conn, CodText* message);
void qacFreeOutputStrBuf(QacEnv* env, List* output);
QacResult qacSetSrvOutPut(QacConnection* conn, CodBool onOrOff);
/* thread may be null; its closed flag ends the wait with 0. */
QacResult qacPing(QacConnection* conn, CodThread* thread);
QacResult qacGetResultSetPacket(QacConnection* conn, ResultSetPacket** packet);
void qacReleaseResultSetPacket(QacConnection* conn, ResultSetPacket* packet);
QacResult qacGetCacheRsPacket(QacConnection* conn, ResultSetPacket** packet);
/* Frees every pooled packet, in use or not. */
void qacFreeResultSetPackets(QacConnection* conn);

COD_EXTERN_C_END

#endif /* QAC_REQUEST_INTERNAL_H */
