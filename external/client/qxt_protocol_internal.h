/*
 * qxt_protocol_internal.h
 *    The requests and replies exchanged with the external module: commands, the statement heads,
 *    column groups and the value encodings.
 */
#ifndef QXT_PROTOCOL_INTERNAL_H
#define QXT_PROTOCOL_INTERNAL_H

#include "qxt_conn_internal.h"

COD_EXTERN_C_BEGIN

typedef enum EnQxtSystemCmd {
    QXT_CMD_HEART_BEAT = 1,
    QXT_CMD_SHUTDOWN = 2,
} EnQxtSystemCmd;

typedef enum EnDblinkCmd {
    DBLINK_CMD_GET_KEY = 20,
    DBLINK_CMD_DESCRIBE2 = 21,
    DBLINK_CMD_QUERY = 22,
    DBLINK_CMD_EXECUTE_SQL = 23,
    DBLINK_CMD_FETCH = 24,
    DBLINK_CMD_CLOSE_QUERY = 25,
    DBLINK_CMD_XA_START = 26,
    DBLINK_CMD_XA_PREPARE = 27,
    DBLINK_CMD_COMMIT = 28,
    DBLINK_CMD_ROLLBACK = 29,
    DBLINK_CMD_INVALIDATE = 30,
    DBLINK_CMD_OBJ_STAT = 31,
    DBLINK_CMD_MEM_STAT = 32,
    DBLINK_CMD_EXECUTE_SQL2 = 33,
    DBLINK_CMD_FUNC_DESC = 34,
    DBLINK_CMD_LOB = 35,
    DBLINK_CMD_RELEASE = 36,
    DBLINK_CMD_XACT_STAT = 37,
} EnDblinkCmd;

typedef enum EnExtProcCmd {
    EXTPROC_CMD_CALL = 40,
    EXTPROC_CMD_FAST_CALL = 41,
    EXTPROC_CMD_DROP_LIBRARY = 42,
    EXTPROC_CMD_DROP_PROC = 43,
} EnExtProcCmd;

typedef enum EnQlkStmtReqHeadType {
    QLK_STMT_REQ_DESR = 0,
    QLK_STMT_REQ_EXEC = 1,
    QLK_STMT_REQ_QUERY = 2,
    QLK_STMT_REQ_FUNC = 3,
    QLK_STMT_REQ_LOB = 4,
} EnQlkStmtReqHeadType;

typedef enum EnLobOpr {
    LOB_GET_LEN = 1,
    LOB_READ = 2,
    LOB_TRIM = 3,
    LOB_WRITE = 4,
    LOB_TMP_CREATE = 5,
    LOB_TMP_FREE = 6,
    LOB_OPEN = 7,
    LOB_CLOSE = 8,
    LOB_ISOPEN = 9,
    LOB_GET_CHUNK_SIZE = 10,
} LobOpr;

/* Bits of the exec control's flags. */
#define QLK_EXEC_FIRST_BATCH 0x01U
#define QLK_EXEC_STMT_END 0x02U
#define QLK_EXEC_AUTO_COMMIT 0x04U
#define QLK_EXEC_REUSE_CONN 0x08U
#define QLK_EXEC_SAVEPOINT 0x10U
#define QLK_EXEC_ROLLBACK_SAVEPOINT 0x20U

#define QLK_NEW_ID 0xFFFFU
#define QLK_NO_XID 0xFFFFFFFFU
#define QLK_COLUMN_GROUP_SIZE 64U
/* The value of a typed value's length that marks NULL, and the argument id of a return value. */
#define QXT_TYPED_NULL 0xFFFFU
#define QXT_RETURN_ARG_ID 0xFFFFU

typedef struct StQlkExecCtrl {
    CodUint16 paramCount;
    CodUint16 flags;
    CodUint32 paramsetSize;
    CodUint32 sqlLen;
} QlkExecCtrl;

typedef struct StQlkQueryCtrl {
    CodUint16 columnCount;
    CodUint16 colBegin;
} QlkQueryCtrl;

typedef struct StQlkExecQueryCtrl {
    CodUint16 columnCount;
    CodUint16 colBegin;
    CodUint32 sqlLen;
} QlkExecQueryCtrl;

typedef struct StQlkLobCtrl {
    CodUint32 lobByteOffset;
    CodUint32 lobCharOffset;
    CodUint32 rowOffset;
    CodUint16 columnId;
    CodUint8 lobOpr;
    CodUint8 reserved;
} QlkLobCtrl;

/* The statement request head, 48 bytes at packet offset 8. */
typedef struct StQlkStmtReqHead {
    CodUint64 linkKey;
    CodUint32 maxDataSize;
    CodUint32 xid;
    CodUint16 connId;
    CodUint16 stmtId;
    CodUint32 type;
    CodUint16 projColumnCount;
    CodUint8 isDstbMode;
    CodUint8 hasRemoteXact;
    CodUint8 reserved[4];
    union {
        QlkExecCtrl exec;
        QlkQueryCtrl query;
        QlkExecQueryCtrl execQuery;
        QlkLobCtrl lobCtrl;
        CodUint8 bytes[16];
    } ctrl;
} QlkStmtReqHead;

/* The statement reply head, 32 bytes at packet offset 8. */
typedef struct StQlkStmtAckHead {
    CodUint32 dataItems;
    CodUint32 dataSize;
    CodUint32 affectedRows;
    CodUint32 xid;
    CodUint16 connId;
    CodUint16 stmtId;
    CodUint16 colEnd;
    CodUint8 moreData;
    CodUint8 hasRemoteXact;
    CodUint8 hasOutParams;
    CodUint8 hasLobColumn;
    CodUint8 reserved[6];
} QlkStmtAckHead;

/* One column of a column group: its attribute and its name (pointing into the packet when read). */
typedef QlkColumnDesc QlkColumn;

/* A typed value of a procedure block; a null data with length QXT_TYPED_NULL is NULL. */
typedef struct StQxtTypedValue {
    CodUint8 type;
    CodUint16 length;
    const CodUint8* data;
} QxtTypedValue;

/* ---- requests ---- */

/* A request with an empty body: the 8-byte head alone. */
void qxtEncodeEmpty(CsPacket* packet, CodUint8 cmd);
/* The statement request head, written whole (fields a command leaves unset as the caller left them). */
CodResult qlkPutStmtReqHead(CsPacket* packet, const QlkStmtReqHead* head);
/* Groups needed for count columns. */
#define QLK_COLUMN_GROUPS(count) (((count) + QLK_COLUMN_GROUP_SIZE - 1U) / QLK_COLUMN_GROUP_SIZE)
/*
 * The columns formed into groups of at most 64, allocated through mem, the names of a group back
 * to back in its own text; a name longer than 255 bytes cannot travel (410).
 */
CodResult qlkGroupColumns(const MemAllocator* mem, const QlkColumn* columns, CodUint32 count,
                          QlkColumnGroup** groups);
CodResult qlkPutColumnGroups(CsPacket* packet, const QlkColumnGroup* groups, CodUint32 groupCount);
/* A row value: one length byte below 253, 253 and a u16 in the peer's order above; NULL is 255. */
CodResult qlkPutValue(CsPacket* packet, const CodUint8* data, CodUint32 size);
CodResult qlkPutNullValue(CsPacket* packet);
/* A typed value of an input block: type, u16 length (65535 NULL), the bytes. */
CodResult qxtPutTypedValue(CsPacket* packet, const QxtTypedValue* value);
CodResult qxtEncodeGetKey(CsPacket* packet, CodUint32 uid, const CodText* linkName, const CodText* user,
                          const CodBytes* password, const CodText* authUser, const CodBytes* authPassword,
                          const CodText* connectString);
/* XA_PREPARE, COMMIT or ROLLBACK. */
CodResult qxtEncodeXactEnd(CsPacket* packet, CodUint8 cmd, CodUint32 xid, CodBool isLogOut);
CodResult qxtEncodeRelease(CsPacket* packet, CodUint32 xid);
CodResult qxtEncodeInvalidate(CsPacket* packet, CodUint64 remoteKey, CodUint32 uid, CodUint32 xid,
                              const CodText* linkName);
/* DROP_LIBRARY or DROP_PROC. */
CodResult qxtEncodeDrop(CsPacket* packet, CodUint8 cmd, CodUint32 uid, const CodText* name);

/* ---- replies: each reader stays inside the received bytes (410) ---- */

/* The u64 link key of a GET_KEY reply, in the peer's order. */
CodResult qxtDecodeKeyReply(CsPacket* packet, QxtKey* key);
/* The u32 xid of an XA_START reply. */
CodResult qxtDecodeXaStartReply(CsPacket* packet, CodUint32* xid);
/* The statement reply head: the reply holds at least 40 bytes; the offset ends behind it. */
CodResult qlkGetStmtAckHead(CsPacket* packet, QlkStmtAckHead* head);
/* A row value at the offset; *isNull for 255, else *data points into the packet. */
CodResult qlkGetValue(CsPacket* packet, const CodUint8** data, CodUint32* size, CodBool* isNull);
/*
 * One column group at the offset (u16 count in the peer's order when peerCounts); at most room
 * columns; names point into the packet. *count is set. A group that fails to read leaves the
 * offset where it began, not inside it.
 */
CodResult qlkGetColumnGroup(CsPacket* packet, CodBool peerCounts, QlkColumn* columns, CodUint32 room,
                            CodUint32* count);
/*
 * A DESCRIBE2 reply: the ack head, the column count (not 0) and its groups. columns holds room
 * entries; *count is the table's column count.
 */
CodResult qlkDecodeDescribeReply(CsPacket* packet, QlkStmtAckHead* head, QlkColumn* columns, CodUint32 room,
                                 CodUint32* count);
/* A typed value (u16 length in the peer's order); 7309 when its bytes run past the packet. */
CodResult qxtGetTypedValue(CsPacket* packet, QxtTypedValue* value);
/* The count of an output block (peer order); then qxtGetOutputValue that many times. */
CodResult qxtGetOutputCount(CsPacket* packet, CodUint16* count);
CodResult qxtGetOutputValue(CsPacket* packet, CodUint16* argId, QxtTypedValue* value);

/* The fixed part of a LOB reply after its ack head. */
typedef struct StQlkLobAck {
    CodUint32 lobBytes;
    CodUint32 nextByteOffset;
    CodUint32 nextCharOffset;
} QlkLobAck;
typedef CodResult (*QlkLobPieceFunc)(CodPointer ctx, const CodUint8* data, CodUint32 size);
/* A LOB reply: the ack head, the fixed part, then pieces until lobBytes bytes came, each handed to fn. */
CodResult qlkDecodeLobReply(CsPacket* packet, QlkStmtAckHead* head, QlkLobAck* lob, QlkLobPieceFunc fn,
                            CodPointer ctx);

COD_EXTERN_C_END

#endif /* QXT_PROTOCOL_INTERNAL_H */
