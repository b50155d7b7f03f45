/*
 * pump_internal.h
 *    The pump handle shared by export and import: its parameters, its own connection, the check
 *    of the server's release, the run log and the messages that reach the caller.
 */
#ifndef PUMP_INTERNAL_H
#define PUMP_INTERNAL_H

#include "qacli.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

#define PUMP_PARAM_STR_MAX 8192u
#define PUMP_PARAM_STR_BUF (PUMP_PARAM_STR_MAX + 1u)
#define PUMP_MSG_BUF_SIZE 4096u
#define PUMP_VERSION_WORD_MAX 67u
#define PUMP_LOG_PATH_MAX 256u
/* What the connection keeps of each login text. */
#define PUMP_URL_MAX 256u
#define PUMP_USER_MAX 68u
#define PUMP_PASSWORD_MAX 127u

/* The data types a parameter carries: never set, an integer, a text. */
#define PUMP_PARAM_UNSET 0
#define PUMP_PARAM_INTEGER 4
#define PUMP_PARAM_CHAR 24

typedef struct StPumpParam {
    CodUint8 type;
    CodUint32 bufLen;
    CodBool isUserSet;
    union {
        CodInt32 vInt32;
        CodInt64 vInt64;
        CodChar* vStr; /* owned by the handle; null after every run */
    } value;
} PumpParam;

typedef enum EnPumpTaskType { PUMP_TASK_LOAD = 0, PUMP_TASK_DUMP = 1 } PumpTaskType;

typedef struct StPumpParallelHandler {
    QacHandle hConn;
    QacHandle hStmt;
    PumpTaskType task;
} PumpParallelHandler;

typedef struct StExpContext ExpContext;

typedef struct StQacPump {
    QacHandleType type; /* 5 while alive: every handle record starts with its type */
    QacEnv* hEnv;       /* the caller's environment: its settings, never switched by the pump */
    QacEnv* hOwnEnv;    /* the environment of the pump's connection (character-set switches) */
    QacHandle hConn;
    QacHandle hStmt1;
    QacHandle hStmt2;
    QacHandle hStmt3;
    QacHandle hStmt4;
    CodUint16 parallelCount;
    CodBool termWithWarning; /* kept across releases */
    PumpParallelHandler* parallelHandlers;
    PumpParam params[__QAC_PUMP_PARAM_COUNT__];
    void* impContext;
    ExpContext* expContext;
    CodUint32 objectId;
    QacPumpMessageCB msgCb;
    void* msgCbContext;
} QacPump;

/* The clock handed to the run log. */
extern CodTimer gLogTimer;

/* Hooks of qacAllocHandle / qacFreeHandle type 5. */
QacResult qacAllocPump(QacEnv* hEnv, QacHandle* hPump);
QacResult qacFreePump(QacHandle hPump);

/* 8045 for null, 8015 for a handle that is no pump. */
CodResult pumpCheckHandle(QacHandle hPump);
/* Text value of a parameter, null when unset. */
const CodChar* pumpParamStr(const QacPump* pump, QacPumpParam id);
/* Integer value of a parameter, 0 when unset. */
CodInt32 pumpParamInt(const QacPump* pump, QacPumpParam id);
CodBool isSqlMode(const QacPump* pump);

/* Opens the pump's connection and statements; -1 with the callee's error. */
QacResult pumpInit(QacPump* pump, CodUint16 parallelCount, const CodChar* url, const CodChar* user,
                   const CodChar* password);
/* Frees connections, statements, contexts and every text parameter. Null is ignored. */
void pumpRelease(QacPump* pump);
/* 8074 unless the connection's login information names a release not older than the tool's. */
QacResult pumpCheckVersion(QacPump* pump);
/* The same check on a login-information text. */
QacResult pumpCheckVersionText(const CodChar* logonInfo, const CodChar* toolRelease);
/* The tool's release as four numbers ("1.0.0.0"). */
const CodChar* pumpToolRelease(void);
/* Starts the run log in logPath (null: no run log); 8064, 311 or 3 on failure. */
QacResult pumpInitRunLog(const CodChar* logPath, const CodChar* logLevel, const CodChar* currentFmt,
                         const CodChar* rotateFmt);

/* ---- messages ---- */

void pumpShowMessage(QacPump* pump, const CodChar* message);
void pumpShowLastError(QacPump* pump);
void pumpShowWarning(QacPump* pump, CodUint32 code, const CodChar* errorMsg, const CodChar* sql);
void pumpShowBatchInsertWarning(QacPump* pump, const CodChar* sql, const QacBatchError* batchError,
                                CodUint64 alreadyInserted);
void pumpRecordProgress(QacPump* pump, const CodChar* text, CodBool ifNeedLogging);
void pumpRecordProgressWithConv(QacPump* pump, const CodChar* text, CodBool ifNeedLogging);
/* The run log's last lines of an export or import ("export"/"import" as task) that ended with result. */
void pumpLogTermination(QacPump* pump, const CodChar* task, CodResult result);
/* Points *dest at src when the charsets are equal, else converts src into *dest (bufSize bytes). */
QacResult pumpConvArgs(const CodChar* src, CodChar** dest, CodUint32 bufSize, CodUint16 srcCharset,
                       CodUint16 dstCharset);
/* src converted into buf (bufSize bytes) as *dest; src itself when that fails or src is buf. */
void pumpConvInto(const CodChar* src, const CodChar** dest, CodChar* buf, CodUint32 bufSize, CodUint16 srcCharset,
                  CodUint16 dstCharset);
/* Sets the pump's environment character set to charset; *previous gets the one it had. */
QacResult pumpSwitchCharset(QacPump* pump, CodUint32 charset, CodUint32* previous);
/* Converts a message of the running context to the caller's charset; unchanged when that fails. */
void pumpConvErrCharset(QacPump* pump, const CodChar* src, const CodChar** dest);
/*
 * A statement as it may be shown or logged: the secret after IDENTIFIED BY [VALUES] becomes
 * "***". Writes at most bufSize bytes with the terminator into buf and returns buf.
 */
const CodChar* pumpMaskSecret(const CodChar* sql, CodChar* buf, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* PUMP_INTERNAL_H */
