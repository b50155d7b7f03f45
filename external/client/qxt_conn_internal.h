/*
 * qxt_conn_internal.h
 *    Connections to the external module: a fixed pool handed out through eight spin-locked
 *    stripes, the remote call, and the packet put and get functions every request and reply is
 *    built with.
 */
#ifndef QXT_CONN_INTERNAL_H
#define QXT_CONN_INTERNAL_H

#include "cs/oxi_link.h"
#include "cs/oxi_protocol.h"
#include "io/disk/oxi_disk.h" /* IdList, the free list of ids */
#include "qxt_client.h"

COD_EXTERN_C_BEGIN

#define QXT_PACKET_BUF_SIZE 1048576U
#define QXT_MIN_CONNS 16U
#define QXT_POOL_STRIPES 8U
#define QXT_NO_CONN 0xFFFFFFFFU
/* The session id of the supervision thread, which alone uses connection 0. */
#define QXT_DAEMON_SID 0xFFFFFFFFU
/* The remote call's step between checks for a reply, a cancel and the limit. */
#define QXT_CALL_STEP_MS 10U
/* Head and fixed part of an error reply: code i32, msgLen u32. */
#define QXT_ERROR_ACK_SIZE 16U

typedef struct StQxtConn {
    alignas(8) CodChar sendBuf[QXT_PACKET_BUF_SIZE];
    alignas(8) CodChar recvBuf[QXT_PACKET_BUF_SIZE];
    QxtEnv* env;
    CodUint32 id;
    CodUint32 next;
    CsLink link;
    CsPacket sendPacket;
    CsPacket recvPacket;
    CodUint32 serverAge;
} QxtConn;

/* Padded so that the stripes' locks never share a cache line. */
typedef union UnQxtConnPool {
    struct {
        SpinLock lock;
        IdList list;
    };
    CodUint8 padding[128];
} QxtConnPool;

typedef struct StQxtConnMngr {
    CodUint32 count;
    QxtConn* items;
    QxtConnPool pools[QXT_POOL_STRIPES];
} QxtConnMngr;

typedef struct StQxtErrorAck {
    CodInt32 code;
    CodUint32 msgLen;
} QxtErrorAck;

CodResult qxtCreateConnMngr(QxtEnv* env);
void qxtDestroyConnMngr(QxtEnv* env);
/* A free pooled connection, waiting up to timeout ms in passes over the stripes; 7301 after that. */
CodResult qxtAllocConn(QxtEnv* env, CodUint32 sid, CodUint32 timeout, QxtConn** conn);
void qxtReleaseConn(QxtConn* conn);
/*
 * A connection ready for a request: connection 0 for QXT_DAEMON_SID, a pooled one otherwise;
 * (re)connected when it is not connected, was connected to an older module process or has bytes
 * waiting that answer no request (a module out of step). 7317 when the module cannot be reached
 * (a pooled connection goes back to its stripe).
 */
CodResult qxtGetConn(QxtEnv* env, CodUint32 sid, CodUint32 timeout, QxtConn** conn);
/*
 * The connect-or-reconnect step of qxtGetConn on a connection already taken: kept as it is when
 * connected under the current module age with nothing waiting on it. 7317 on failure, a pooled
 * connection given back.
 */
CodResult qxtCheckConn(QxtEnv* env, QxtConn* conn);
CsPacket* qxtGetSendPacket(QxtConn* conn);
CsPacket* qxtGetRecvPacket(QxtConn* conn);
/*
 * The remote call: sends the send packet and waits for the reply in 10-ms steps, checking the
 * limit (timeout 0 waits without one) and, with a handler, the caller's cancel. A failure to
 * send, wait or receive, a time-out or a cancel drops the link; an error reply keeps it.
 */
CodResult doRemoteCall(CodPointer handler, QxtConn* conn, CodUint32 timeout);
/* The remote call, its failures as they are. */
CodResult qxtDirectCall(CodPointer handler, QxtConn* conn, CodUint32 timeout);
/* The same, adding 7318 to every failure but 2017 and 7308. */
CodResult qxtCall(CodPointer handler, QxtConn* conn, CodUint32 timeout);
/*
 * qxtCall without a time-out for a request ended in the send packet (offset at its end) whose body
 * goes on with size bytes at body, sent from where they lie; the head's size is made to count
 * them. 410 and nothing sent when the whole would not fit the send packet.
 */
CodResult qxtCallWithBody(CodPointer handler, QxtConn* conn, const void* body, CodUint32 size);
/*
 * Where the body of a successful reply goes on once its first lead bytes are in the receive
 * packet: place (given the packet so far and the body bytes still to come) returns where the
 * next *count of them go, or null (or *count 0) to leave the whole reply in the packet. The rest
 * of the reply goes to the packet where it would have lain.
 */
typedef struct StQxtReplyPlacer {
    CodUint32 lead;
    CodUint8* (*place)(CodPointer ctx, const CsPacket* packet, CodUint32 rest, CodUint32* count);
    CodPointer ctx;
} QxtReplyPlacer;
/* qxtCall without a time-out whose reply's body may be received in part where the placer says. */
CodResult qxtCallPlaced(CodPointer handler, QxtConn* conn, const QxtReplyPlacer* placer);

/*
 * The body of an error reply, recorded as the current error with its code and text; always -1.
 * 410 when the reply is shorter than 16 bytes or than 16 plus its message length.
 */
CodResult qxtReadErrorAck(CsPacket* packet);

/* ---- building a request ---- */

/* Clears the head and starts the body at offset 8. */
void qxtBeginRequest(CsPacket* packet);
/* Stores the size (in the peer's order) and the command; flags and version stay 0. */
void qxtEndRequest(CsPacket* packet, CodUint8 cmd);

/* ---- packet functions: 0, or -1 with 410 ---- */

CodResult qxtPutInt8(CsPacket* packet, CodInt8 value);
CodResult qxtPutBool(CsPacket* packet, CodBool value);
CodResult qxtPutInt16(CsPacket* packet, CodInt16 value);
CodResult qxtPutInt32(CsPacket* packet, CodInt32 value);
CodResult qxtPutInt64(CsPacket* packet, CodInt64 value);
CodResult qxtPutText(CsPacket* packet, const CodText* text);
CodResult qxtPutText2(CsPacket* packet, const CodText* text);
CodResult qxtPutBytes(CsPacket* packet, const CodBytes* bytes);
CodResult qxtPutData(CsPacket* packet, const void* data, CodUint32 size);

CodResult qxtGetInt8(CsPacket* packet, CodInt8* value);
CodResult qxtGetBool(CsPacket* packet, CodBool* value);
CodResult qxtGetInt16(CsPacket* packet, CodInt16* value);
CodResult qxtGetInt32(CsPacket* packet, CodInt32* value);
CodResult qxtGetInt64(CsPacket* packet, CodInt64* value);
CodResult qxtGetKey(CsPacket* packet, QxtKey* key);
/* The text points into the packet. */
CodResult qxtGetText(CsPacket* packet, CodText* text);
CodResult qxtGetBytes(CsPacket* packet, CodBytes* bytes);
/* The length excludes the NUL, which must be there. */
CodResult qxtGetText2(CsPacket* packet, CodText* text);
CodResult qxtGetData(CsPacket* packet, void* data, CodUint32 size);

COD_EXTERN_C_END

#endif /* QXT_CONN_INTERNAL_H */
