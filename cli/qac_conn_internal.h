/*
 * qac_conn_internal.h
 *    The connection record, its state and settings, how it was made, and the small operations
 *    other parts of the library use when a link is lost.
 */
#ifndef QAC_CONN_INTERNAL_H
#define QAC_CONN_INTERNAL_H

#include "qacli.h"
#include "collection/oxi_array.h"
#include "collection/oxi_list.h"
#include "cs/oxi_link.h"
#include "lock/oxi_spinlock.h"
#include "qac_env_internal.h"
#include "qac_tls_internal.h"

COD_EXTERN_C_BEGIN

#define QAC_CONV_BUF_SIZE 131068
#define QAC_LOGON_INFO_SIZE 2048
#define QAC_COMPAT_VECTOR_SIZE 68
/*
 * The user name kept for logging in again: room for every name a login accepts, 128 bytes in the
 * server's set, even where the client's set writes a character up to four times as wide.
 */
#define QAC_USER_SIZE 513
#define QAC_PWD_SIZE 128
#define QAC_UDS_PATH_SIZE 108
#define QAC_UKEY_NAME_SIZE 68
#define QAC_UKEY_PIN_SIZE 128
#define QAC_MIN_PACKET_SIZE 65536u
#define QAC_MAX_PACKET_SIZE 33554432u
#define QAC_CHUNK_SIZE_UNKNOWN 0xFFFF
#define QAC_LOB_LIST_EXTENT 128
/* Each entry of updateKnlLobList refers to one locator. */
#define QAC_LOB_LIST_ITEM_SIZE sizeof(CodPointer)
#define QAC_LOGON_TIME_FORMAT "yyyy-mm-dd hh24:mi:ss.ff3"

/* Connection attributes addressed by number. */
#define QAC_ATTR_LOGONINFO 1
#define QAC_ATTR_STATEMENT_COUNT 5
#define QAC_ATTR_SERVER_OUTPUT 8
#define QAC_ATTR_NUMWIDTH 9
#define QAC_ATTR_AUTOTRACE 10
#define QAC_ATTR_TRANSACTION_IN_PROGRESS 13
#define QAC_ATTR_SERVER_OUT_CTX 16
#define QAC_ATTR_LOGON_TIME 19
#define QAC_ATTR_SERVER_COMPAT_VECTOR 20
#define QAC_ATTR_CLIENT_COMPAT_VECTOR 21
#define QAC_CONN_ATTR_LIMIT 22

typedef enum EnQacXstatus {
    QAC_XACT_IDLE = 0,
    QAC_XACT_OPEN = 1,
    QAC_XACT_PHASE1 = 2,
    QAC_XACT_END = 3,
} QacXstatus;

typedef enum EnConnectionMode {
    QAC_UNKNOWN_CONN_MODE = 0,
    QAC_STAND_ALONE_CONN_MODE = 1,
    QAC_PRIMARY_CONN_MODE = 2,
    QAC_LOAD_BALANCE_CONN_MODE = 3,
    QAC_STANDBY_CONN_MODE = 4,
    QAC_PRIMARY_LOAD_BALANCE_CONN_MODE = 5,
    QAC_STANDBY_LOAD_BALANCE_CONN_MODE = 6,
} ConnMode;

typedef enum EnQacTafMethod {
    QAC_TAF_METHOD_BASIC = 0,
    QAC_TAF_METHOD_PRECONNECT = 1,
} QacTafMethod;

typedef struct StQacTafConfig {
    CodBool tafOn;
    QacTafType tafType;
    QacTafMethod tafMethod;
    CodUint32 tafRetries;
    CodUint32 tafDelay; /* seconds */
} QacTafConfig;

/* Filled by the connect-string parser; user and password stay for failover to log in again. */
typedef struct StQacConnectionInfo {
    CodUint32 linkType;    /* the link layer's LinkType */
    ConnMode connMode;
    QacTafConfig tafConfig;
    List* tcpIpPorts;      /* "host:port" texts of 256 bytes, in connect-string order */
    CodUint32 curTcpConnId;
    CodChar user[QAC_USER_SIZE];
    CodChar pwd[QAC_PWD_SIZE];
    CodChar udsPath[QAC_UDS_PATH_SIZE];
    CodChar uKeyName[QAC_UKEY_NAME_SIZE];
    CodChar uKeyPin[QAC_UKEY_PIN_SIZE];
} QacConnectionInfo;

typedef struct StQacConnectionAttr {
    CodBool autoCommit;
    volatile CodBool connected;
    CodUint8 xactStatus;        /* QacXstatus */
    CodUint8 isoLevel;          /* QacTxnIsolation */
    CodUint16 sid;
    CodUint16 serverCharset;
    CodUint32 serverVersion;
    CodUint32 packetSize;
    CodUint32 csn;              /* raised by every connect; stale statements and locators are refused */
    CodUint32 sKey;
    CodUint32 numwidth;
    CodUint8 autoTrace;
    CodUint8 credt;
    volatile CodBool netIoError; /* written by a heartbeat thread */
    volatile CodBool inTafProcess;
    CodBool tafSucceed;
    CodBool isHbEnabled;
    CodBool isHbConn;
    QacServerOutput serverOutput;
    QacPointer serverOutCtx;
    CodDate lolgonTime;
    CodChar logonInfo[QAC_LOGON_INFO_SIZE];
    CodChar serverCompatVector[QAC_COMPAT_VECTOR_SIZE];
    CodChar clientSetCompatVector[QAC_COMPAT_VECTOR_SIZE];
} QacConnectionAttr;

#define QAC_RS_PACKET_POOL_SIZE 4U
#define QAC_RS_PACKET_OUTSIDE 0xFFFFFFFFU

/* A packet that keeps a statement's fetched rows while the connection's own packet is reused. */
typedef struct StResultSetPacket {
    CodUint32 id; /* slot in the pool, or QAC_RS_PACKET_OUTSIDE */
    CodBool isFree;
    CsPacket data; /* bound to packetSize bytes allocated with the record */
} ResultSetPacket;

typedef struct StResultSetPacketArray {
    CodUint32 count;
    ResultSetPacket* items[QAC_RS_PACKET_POOL_SIZE];
} ResultSetPacketArray;

/* One cached server-output line; text is NUL-terminated and owned by the cache. */
typedef struct StQacOutputLine {
    CodChar* text;
    CodUint32 len;
} QacOutputLine;

typedef struct StQacIconvContext {
    CodUint16 srcCharset;
    CodUint16 dstCharset;
    CodPointer handle; /* an open iconv descriptor, or null */
} QacIconvContext;

/*
 * The request a connection waits on, as the cancels of other threads see it. serial numbers the
 * requests (written by the owning thread only, never 0 once one was sent); waiting is the serial
 * a reader waits for (0: none); cancelled the last serial a cancel was sent for; abandoned the
 * last one given up; cancelFd the socket + 1 of a cancel still waiting for its answer (0: none).
 * A give-up shuts sockets down under lock, and no socket is closed while it is held, so the
 * shutdown never reaches a socket number that was closed and taken again.
 */
typedef struct StQacWaitState {
    SpinLock lock;
    CodUint32 serial;
    CodUint32 waiting;
    CodUint32 cancelled;
    CodUint32 abandoned;
    CodInt32 cancelFd;
} QacWaitState;

/*
 * A connection. stmtCount is the number of live statements, which a program may overwrite
 * (attribute 5); a freed statement's slot holds null until the next allocation reuses it, so walks
 * cover every slot of stmts and never take their bound from stmtCount. All memory comes through env.
 */
struct StQacConnection {
    QacHandleType type; /* QAC_HANDLE_DBC */
    CsLink link;        /* link.connected: a socket is open */
    CsPacket packet;    /* request and acknowledgement buffer of packetSize bytes, bound at connect */
    CodChar convBuf[QAC_CONV_BUF_SIZE];
    QacEnv* env;
    ObjectArray* stmts;
    CodUint32 stmtCount;
    CodUint32 connVer;
    QacConnectionAttr attr;
    CsPacket* lobPacket;    /* extra packets, made on first use */
    CsPacket* cursorPacket;
    QacGetDigestCB getDigest;
    OXI_SSL_CTX sslCtx;
    OXI_TLS_CTX tlcpCtx;
    QacHandle curStmt;
    List* updateKnlLobList;
    CodUint16 chunkSize;
    QacTafCallbackStruct tafCallback;
    QacConnectionInfo connInfo;
    List* output; /* QacOutputLine items, made on first use */
    ResultSetPacketArray rsPackets;
    QacIconvContext iconvContext;
    /*
     * A message's more-data packets went out and its last packet has not: any other request
     * would be read by the server as continuation data, so it closes the link instead.
     */
    CodBool moreDataPending;
    QacWaitState wait;
    QacLobLocator* lobs; /* the locators allocated on or filled under this connection */
    /*
     * While a login or a logout waits for an answer: the most milliseconds of silence it waits
     * through, and the word of its time-out error; 0 and null otherwise.
     */
    CodUint32 ackWaitMs;
    const CodChar* ackWaitWord;
};

/* The role a server of several must have to be chosen. */
typedef enum EnQacDatabaseRole {
    ROLE_NONE = 0,
    ROLE_PRIMARY = 1,
    ROLE_STANDBY = 2,
} QacDatabaseRole;

/*
 * The transaction, server output, heartbeat, failover and statement operations a
 * connection reaches. Their own files fill gQacConnOps; a null slot is an operation that is not
 * available, and the caller says what happens then.
 */
typedef struct StQacConnOps {
    /* Runs the session statement that sets the isolation level. */
    QacResult (*qacSetTxnIsolation)(QacConnection* conn, CodUint32 level);
    /* Switches server output on or off. */
    QacResult (*qacEnableServerOutput)(QacConnection* conn, CodBool on);
    /* Takes the connection out of its heartbeat entry (mode 1: itself). */
    void (*qacDeleteHeartBeat)(QacConnection* conn, CodUint32 mode);
    /* Failover: may the request of cmd run; a lost link found by the caller or by a heartbeat. */
    QacResult (*qacTafSucceedCheckReq)(QacConnection* conn, CodUint8 cmd);
    QacResult (*qacProcessNetIoErrorBySelf)(QacConnection* conn, CodUint8 cmd);
    QacResult (*qacProcessNetIoErrorByHeartBeat)(QacConnection* conn, CodUint8 cmd);
    /* First connect by database role, or by load (ROLE_NONE: any). */
    QacResult (*qacHaConnect)(QacConnection* conn, QacConnectionInfo* info, const CodText* user, CodText* password,
                              QacDatabaseRole role);
    QacResult (*qacLoadBalanceConnect)(QacConnection* conn, QacConnectionInfo* info, const CodText* user,
                                       CodText* password, QacDatabaseRole role);
    /* Joins the heartbeat of the server named by a host item. */
    QacResult (*qacAddHeartBeat)(QacConnection* conn, const CodChar* hostItem, const CodText* user,
                                 const CodText* password);
    /* Caches one server-output acknowledgement, read from its offset. */
    QacResult (*qacCacheOutput)(QacConnection* conn, CsPacket* ack);
    /*
     * Makes and describes the statement of an implicit result set and attaches it to the current
     * statement; *hasUdt with the error recorded when its columns cannot be carried.
     */
    QacResult (*qacAttachReturnResult)(QacConnection* conn, CodUint16 serverStmtId, CodBool* hasUdt);
    /* Direct execution of a text (length -2: up to its NUL) on a statement. */
    QacResult (*qacDirectExecute)(QacHandle stmt, const CodChar* text, CodInt32 len);
} QacConnOps;

extern QacConnOps gQacConnOps;

/* netIoError is written by heartbeat threads while the owner reads and clears it. */
static inline CodBool qacNetIoError(const QacConnection* conn)
{
    return __atomic_load_n(&conn->attr.netIoError, __ATOMIC_ACQUIRE);
}
static inline void qacSetNetIoError(QacConnection* conn, CodBool on)
{
    __atomic_store_n(&conn->attr.netIoError, on, __ATOMIC_RELEASE);
}

/* Marks every statement as not prepared on the server. */
void qacSetStmtInvalid(QacConnection* conn);
/* Closes the link (no logout), then qacSetStmtInvalid. */
void qacDoDisconnect(QacConnection* conn);
/* Leaves the heartbeat entry and frees the host list. */
void qacReleaseConnResource(QacConnection* conn);
void qacFreeTcpIpPortList(QacConnectionInfo* info);

COD_EXTERN_C_END

#endif /* QAC_CONN_INTERNAL_H */
