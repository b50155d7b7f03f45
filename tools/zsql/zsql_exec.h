/*
 * zsql_exec.h
 *    The shell's execution environment (handles, switches, the column descriptions of the current
 *    result and the one column binding buffer), SQL execution with result printing, and the
 *    connect and login dialogue.
 *
 * One record, gExecEnv, used by the shell's one thread. Every result column is bound as VARCHAR
 * text into the binding buffer, which only grows. Functions that fail print their message
 * through zsqlError and return -1.
 */
#ifndef ZSQL_EXEC_H
#define ZSQL_EXEC_H

#include "oxi_types.h"
#include "collection/oxi_list.h"
#include "qacli.h"

COD_EXTERN_C_BEGIN

#define ZSQL_MAX_COLUMNS 4096u
#define ZSQL_BIND_BUF_SIZE 1048576u
#define ZSQL_DEFAULT_NUMWIDTH 10u
#define ZSQL_COMPAT_VECTOR_SIZE 68u
/* "EXPLAIN " in front of a traced statement in the substitution buffer. */
#define ZSQL_EXPLAIN_PREFIX "EXPLAIN "
#define ZSQL_EXPLAIN_PREFIX_LEN 8u

/* AUTOTRACE values: bit 0 statistics, bit 1 explain, bit 2 the result rows. */
typedef enum EnAutotStatus {
    AUTOT_OFF = 0,
    AUTOT_ONLY_STAT = 1,
    AUTOT_ONLY_EXP = 2,
    AUTOT_EXP_STAT = 3,
    AUTOT_ONLY_RES = 4,
    AUTOT_RES_STAT = 5,
    AUTOT_RES_EXP = 6,
    AUTOT_ON = 7,
} EnAutotStatus;

#define AUTOT_STAT_BIT 1u
#define AUTOT_EXP_BIT 2u
#define AUTOT_RES_BIT 4u

typedef enum EnZsqlServerType {
    SVR_NONE = 0, /* not yet known on this connection */
    SVR_SINGLE = 1,
    SVR_DSTB = 2, /* distributed */
} ZsqlServerType;

typedef enum EnZsqlRoleType {
    ZSQL_ROLE_TYPE_NONE = -1,
    ZSQL_ROLE_TYPE_DBA = 0,    /* SYSDBA */
    ZSQL_ROLE_TYPE_OPER = 1,   /* SYSOPER */
    ZSQL_ROLE_TYPE_BACKUP = 2, /* SYSBACKUP */
} ZsqlRoleType;

typedef struct StZsqlColumnDesc ZsqlColumnDesc;
/* DESCRIBE's fill of one output cell for column colId of the described statement. */
typedef CodResult (*ZsqlGetColDescCb)(ZsqlColumnDesc* column, const void* colDescPlus, CodUint32 colId);

struct StZsqlColumnDesc {
    QacColumnDesc column;
    CodUint8 isChar; /* the declared length counts characters */
    CodUint32 charSize;
    CodChar* colValue;  /* its place in the binding buffer */
    CodInt16 colWidth;  /* display width; negative: right-aligned */
    CodBool isFormatCompatible;
    CodBool isNameCompatible; /* a COLUMN setting names it */
    CodUint32 bindSize;
    ZsqlGetColDescCb getColDescCb;
    CodInt32 indicator; /* value length, -1 for NULL */
};

typedef struct StZsqlExecEnv {
    QacHandle hEnv;
    QacHandle hConn;
    QacHandle hStmt;
    CodUint16 isConnected : 1;
    CodUint16 autoCommit : 1;
    CodUint16 serverOutputOn : 1;
    CodUint16 autoTrace : 3; /* EnAutotStatus */
    CodUint16 autoTraceLast : 1;
    CodUint16 autoTraceExecStat : 1;
    CodUint16 autoTraceNotShowRes : 1;
    CodUint16 autoTraceExecExpl : 1;
    CodUint16 columnCount;
    CodUint32 numwidth;
    ZsqlColumnDesc desc[ZSQL_MAX_COLUMNS];
    CodChar* bindColBuf;
    CodUint32 bindColOffset;
    CodUint32 bindBufSize;
    CodUint32 autoTraceTotalRows;
    CodUint8 serverType; /* ZsqlServerType */
    CodUint8 hasColPrint;
    List* colPrintList; /* ZsqlColumn entries of COLUMN */
    CodChar compatVector[ZSQL_COMPAT_VECTOR_SIZE];
} ZsqlExecEnv;

extern ZsqlExecEnv gExecEnv;

/* ---- environment ---- */

/* Allocates the 1 MiB binding buffer and sets the defaults; error 1 when it cannot. */
CodResult zsqlInitExecEnv(void);
void zsqlReleaseExecEnv(void);

/* ---- execution and printing ---- */

/* Substitution, timing, then a plain or traced run of one statement. */
void zsqlExec(CodText* sql);
/* One server exchange with printing; the result also goes to sqlRet of whenError. */
CodResult zsqlExecuteSql(const CodChar* text, CodUint32 len);
/* Prepares sql and binds every column (not executed); -1 without printing. */
CodResult zsqlPrepareSql(const CodChar* sql);
CodResult zsqlBindAllColumns(void);
/* Bind size of one column; its display width and alignment go into desc. */
CodUint32 zsqlGetColumnSize(ZsqlColumnDesc* desc, CodUint32 numwidth, CodUint32 maxRatio, CodUint32 maxNRatio);
void zsqlPrintColumnTitles(CodUint32 pFlag, CodUint32 count, ZsqlColumnDesc* columns);
/* One row of the current result (statistics: value, then name); the line waits in the buffer. */
void zsqlPrintResLine(void);
void zsqlPrintStatLine(void);
typedef void (*ZsqlPrintLineFunc)(void);
/* Prints rows while the last fetch returned some; *rows is that count, *totalRows counts them. */
CodResult zsqlFetchRows(ZsqlPrintLineFunc printLine, CodUint32* rows, CodUint32* totalRows);

/* ---- connect and login ---- */

/*
 * Logs on from a logon text: user[/password][@url] [AS SYSDBA|SYSOPER|SYSBACKUP]. execImmediate
 * (-c, -f): no banner and no last-login lines; retry: the number of attempts.
 */
void zsqlConnect(const CodText* args, CodBool execImmediate, CodUint32 retry);
void zsqlDisconnect(void);
/* Cancels the running statement, if any, on the open connection; the connection is not closed or
 * freed meanwhile. Called by the interrupt watchers. */
void zsqlCancelRunning(void);
/* Puts the terminal's echo back when a password is being read; safe in a signal handler. */
void zsqlRestoreTerminal(void);
/* Asks for a new password when the server reports an expired one: 0, or -1 with the error. */
QacResult zsqlGetDigestCb(QacChar* digest, QacUint16 len);
/* Prints one server output line while srvout is on. */
QacResult zsqlProcessServerOutput(QacHandle hConn, const QacChar* message);

COD_EXTERN_C_END

#endif /* ZSQL_EXEC_H */
