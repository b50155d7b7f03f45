/*
 * qac_debug_internal.h
 *    The PL debugger client's per-statement state, the CMD_DEBUG request and acknowledgement
 *    layouts of both protocol generations, and the operations the execute path calls.
 */
#ifndef QAC_DEBUG_INTERNAL_H
#define QAC_DEBUG_INTERNAL_H

#include "qac_stmt_internal.h"

COD_EXTERN_C_BEGIN

#define QAC_DBG_CLASS_NAME_SIZE 68U
#define QAC_DBG_METHOD_NAME_SIZE 136U
#define QAC_DBG_VAR_NAME_SIZE 68U
#define QAC_DBG_BP_ID_NONE 0xFFFFFFFFU
/* The fixed frame and variable records of the layout below CONN_VER_8. */
#define QAC_DBG_OLD_RECORD_SIZE 29U

/* The argument of a request; sent as stored from CONN_VER_8 on. */
typedef struct StDebuggerContext {
    CodUint64 oid;
    CodUint16 subId;
    CodUint16 reserved;
    CodUint32 var; /* line number, version or breakpoint id */
} DebuggerContext;

/* Request heads: below CONN_VER_8 (12 bytes) and from it on (4 bytes). */
typedef struct StReqDebug {
    CodUint16 stmtId;
    CodUint8 debugCmd;
    CodUint8 reserved1;
    CodUint32 reqLen;
    CodUint32 reserved;
} ReqDebug;

typedef struct StReqDebug2 {
    CodUint16 stmtId;
    CodUint8 debugCmd;
    CodUint8 varCount;
} ReqDebug2;

/* Acknowledgement heads: below CONN_VER_8 (8 bytes) and from it on (4 bytes). */
typedef struct StAckDebug {
    CodUint8 debugCmd;
    CodUint8 debugStatus;
    CodUint16 reserved;
    CodUint32 varCount;
} AckDebug;

typedef struct StAckDebug2 {
    CodUint8 debugCmd;
    CodUint8 debugStatus;
    CodUint16 varCount;
} AckDebug2;

typedef struct StDebugFrameInfo {
    CodUint64 objectId;
    CodUint16 subProgramId;
    CodUint16 stackNo;
    CodUint32 lineNo;
} DebugFrameInfo;

typedef struct StDebugVariantInfo {
    CodUint32 blockNo;
    CodUint8 type;
    CodUint8 isGlobal;
    CodUint16 reserved;
} DebugVariantInfo;

typedef struct StQacDebugFrameInfo {
    DebugFrameInfo frameInfo;
    CodUint32 classNameLen;
    CodUint32 methodNameLen;
    CodChar className[QAC_DBG_CLASS_NAME_SIZE];
    CodChar methodName[QAC_DBG_METHOD_NAME_SIZE];
} QacDebugFrameInfo;

typedef struct StQacDebugVariant {
    DebugVariantInfo varInfo;
    CodUint32 variantNameLen;
    CodChar variantName[QAC_DBG_VAR_NAME_SIZE];
    CodBytes value; /* owned; size 0 for a null */
} QacDebugVariant;

typedef struct StQacDebugBreakpoint {
    CodUint64 objectId;
    CodUint16 subProgramId;
    CodUint32 lineNo;
    CodUint32 bpId; /* QAC_DBG_BP_ID_NONE until the server gave one */
} QacDebugBreakpoint;

typedef struct StQacDebugRunningInfo {
    CodUint32 status; /* QAC_DBG_STATUS_* */
    QacDebugFrameInfo currentFrame;
} QacDebugRunningInfo;

/* Lists are arrays from the environment's allocator; a list of no items is none. */
struct StQacDebug {
    QacDebugRunningInfo runningInfo;
    QacDebugBreakpoint* breakpoints;
    CodUint32 breakpointCount;
    CodUint32 breakpointCapacity;
    QacDebugVariant* variants;
    CodUint32 variantCount;
    QacDebugFrameInfo* frames;
    CodUint32 frameCount;
};

/* Connected (8012) and debugging on (8068 "off"). */
QacResult qacCheckDebugOn(QacStatement* stmt);
/* Sends command cmd with ctx (commands 7, 8, 11) and takes its answer; ackValue as for qacProcDebugAck. */
QacResult qacRequestDebug(QacStatement* stmt, CodUint8 cmd, const DebuggerContext* ctx, QacPointer ackValue);
/*
 * Takes a CMD_DEBUG acknowledgement in packet (read from its body); for DBG_CMD_ADD_BP ackValue is
 * the QacDebugBreakpoint that receives the id (or null). Malformed answers are 410 and close the
 * connection.
 */
OXI_EXPORT QacResult qacProcDebugAck(QacStatement* stmt, CsPacket* packet, QacPointer ackValue);
/* The debugged execution of the prepared statement. */
QacResult qacDebugStart(QacStatement* stmt);
/* Aborts a running debug session, then frees the state; for qacFreeStmt. */
void qacFreeStmtDebug(QacStatement* stmt);

COD_EXTERN_C_END

#endif /* QAC_DEBUG_INTERNAL_H */
